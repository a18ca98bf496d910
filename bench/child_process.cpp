/*
 * Runs a program to its end and reports its wall time, exit code and peak memory, the last taken
 * from the kernel's accounting for that one child. PeakMemory keeps the largest such figure under
 * each row name and compares rows by it.
 */
#include "child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

extern char** environ;

namespace bench {

ChildRun RunChild(const std::vector<std::string>& argv) {
  // The pointers refer to the strings in argv, which must hold at least the program name; the null
  // marks the end of the list.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  ChildRun run;
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  run.started = true;
  int status = 0;
  rusage usage{};
  // If the wait fails, exitCode is still -1, so the run does not look like a success.
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A child ended by a signal gives -1, which no exit status (0 to 255) can equal.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peakKiB = usage.ru_maxrss;  // KiB on Linux
  return run;
}

void PeakMemory::Note(const std::string& row, long kib) {
  // A row not seen before starts at 0.
  long& peak = peakKiB_[row];
  peak = std::max(peak, kib);
}

void PeakMemory::PrintRatios(std::ostream& out, const std::vector<Ratio>& ratios) const {
  const auto of = [&](const std::string& row) {
    const auto it = peakKiB_.find(row);
    // Zero stands for a row without a figure and leads to n/a below.
    return it != peakKiB_.end() ? it->second : 0L;
  };
  for (const Ratio& ratio : ratios) {
    const long num = of(ratio.numerator);
    const long den = of(ratio.denominator);
    char line[256];
    if (num > 0 && den > 0) {
      std::snprintf(line, sizeof line, "memory %s / %s: %.2fx (%.1f / %.1f MiB)\n", ratio.numerator.c_str(),
                    ratio.denominator.c_str(), static_cast<double>(num) / den, num / 1024.0, den / 1024.0);
    } else {
      std::snprintf(line, sizeof line, "memory %s / %s: n/a\n", ratio.numerator.c_str(), ratio.denominator.c_str());
    }
    out << line;
  }
}

}  // namespace bench
