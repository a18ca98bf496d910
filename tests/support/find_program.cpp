/*
 * Searches the directories of PATH from left to right and returns the first regular file with the
 * given name.
 */
#include "support/find_program.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t at = 0;
  while (at <= dirs.size()) {
    // After the last entry find returns npos; cutting it to the length puts at past the end, which
    // stops the loop.
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(at, end - at)) / name;
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate.string();
    at = end + 1;
  }
  return name;
}
