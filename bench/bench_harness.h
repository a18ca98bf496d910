// A small timing harness: rows (ways of reading a file) run a few times on
// each file, interleaved, then a table of medians and the ratios asked for.
// A new row is a name and a function; a new ratio is a pair of row names.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace bench {

// One run of a row on one file.
struct Sample {
  bool ok = true;
  // The time of the work the row measures (a row may leave set-up out).
  double seconds = 0.0;
  // What the run did, e.g. "3761 packets"; shown beside the times.
  std::string detail;
  // Why it failed, when ok is false.
  std::string error;
};

Sample Failed(std::string error);

using RowRunner = std::function<Sample(const std::string& path)>;

struct Row {
  std::string name;
  RowRunner run;
};

// Prints median(numerator) / median(denominator) for each file.
struct Ratio {
  std::string numerator;
  std::string denominator;
};

struct RowResult {
  std::string name;
  std::vector<double> seconds;
  std::string detail;
  std::string error;  // set when a run failed; the row then stopped

  bool Ok() const { return error.empty() && !seconds.empty(); }
  double Median() const;
  double Best() const;
};

// Runs every row reps times on path, all rows once per repetition so that
// drifts of the machine spread over all of them. A row that fails is not
// run again.
std::vector<RowResult> RunRows(const std::vector<Row>& rows, const std::string& path, int reps);

// The table for one file and its ratios; a ratio whose rows failed says why.
void PrintResults(std::ostream& out, const std::string& title, std::uint64_t fileBytes,
                  const std::vector<RowResult>& results, const std::vector<Ratio>& ratios);

}  // namespace bench
