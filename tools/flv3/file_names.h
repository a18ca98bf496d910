// File names as flv3 holds them: UTF-8 text on every system. The C and C++
// libraries' narrow file functions take the ANSI code page on Windows, so
// every file flv3 names itself goes through these.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace flv3 {

std::filesystem::path PathFromUtf8(const std::string& name);
std::string Utf8FromPath(const std::filesystem::path& path);
// std::fopen of a UTF-8 name.
std::FILE* OpenFileUtf8(const std::string& name, const char* mode);

#ifdef _WIN32
// The program's arguments, given as UTF-16 by the system, as UTF-8.
std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv);
#endif

}  // namespace flv3
