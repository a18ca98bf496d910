// Locating the public tools (flvmeta, ffprobe, ffmpeg) that tests run.
#pragma once

#include <string>

// The path of the program on PATH; the name itself when it is not found.
std::string FindProgram(const std::string& name);
