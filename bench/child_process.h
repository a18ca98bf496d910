// Benchmark rows that run a program as a child process: its wall time,
// process start included, and its peak resident memory.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "bench_harness.h"

namespace bench {

struct ChildRun {
  bool started = false;
  int exitCode = -1;
  double seconds = 0.0;
  long peakKiB = 0;
};

// Runs argv (searched on PATH) with its output sent to /dev/null; times it
// and takes its resource usage from wait4.
ChildRun RunChild(const std::vector<std::string>& argv);

// The largest peak resident memory of each row's runs.
class PeakMemory {
 public:
  void Note(const std::string& row, long kib);
  void Clear() { peakKiB_.clear(); }
  // "memory A / B: 0.42x (10.0 / 24.0 MiB)" for each ratio, n/a without both.
  void PrintRatios(std::ostream& out, const std::vector<Ratio>& ratios) const;

 private:
  std::map<std::string, long> peakKiB_;
};

}  // namespace bench
