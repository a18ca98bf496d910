// Runs a program without a shell and collects what it writes.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
  // The exit status; -1 when the program could not start or died by a signal.
  int exitCode = -1;
  std::string out;
  std::string err;
};

// argv[0] is the program's path; the arguments reach it unchanged (no shell).
ProcessResult RunProcess(const std::vector<std::string>& argv);
