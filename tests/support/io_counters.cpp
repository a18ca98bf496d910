/*
 * Asks the system how many read operations this process has made: GetProcessIoCounters on Windows,
 * the syscr entry of /proc/self/io elsewhere.
 */
#include "support/io_counters.h"

#if defined(_WIN32)

#include <windows.h>

std::optional<long> ReadSystemCalls() {
  IO_COUNTERS counters{};
  if (!GetProcessIoCounters(GetCurrentProcess(), &counters)) return std::nullopt;
  // A system that keeps no counters answers zeros: nothing to compare then.
  if (counters.ReadOperationCount == 0 && counters.ReadTransferCount == 0) return std::nullopt;
  return static_cast<long>(counters.ReadOperationCount);
}

#else

#include <fstream>
#include <string>

std::optional<long> ReadSystemCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long value = 0;
  // If the file cannot be opened, the first extraction fails and the result is empty.
  while (io >> key >> value) {
    if (key == "syscr:") return value;
  }
  return std::nullopt;
}

#endif
