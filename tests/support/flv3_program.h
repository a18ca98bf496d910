// The built flv3 program, run by the integration tests that include this
// (their target defines VOZI_FLV3_PATH).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/run_process.h"

inline const std::string kFlv3 = VOZI_FLV3_PATH;

// flv3 with args, without a shell.
inline ProcessResult Flv3(std::vector<std::string> args) {
  args.insert(args.begin(), kFlv3);
  return RunProcess(args);
}

// args as one line, for failure messages.
inline std::string CommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) line += a + " ";
  return line;
}
