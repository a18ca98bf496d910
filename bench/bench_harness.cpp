/*
 * Times a set of rows on one file and prints what came out. RunRows keeps one RowResult per row,
 * at the same index, and adds a time to it in each repetition. The error text in that result both
 * stops a failed row and later makes PrintResults show it as failed. Ratios find their rows by
 * name and compare medians.
 */
#include "bench_harness.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace bench {

Sample Failed(std::string error) {
  Sample s;
  s.ok = false;
  s.error = std::move(error);
  return s;
}

double RowResult::Median() const {
  // Sorts a copy, so seconds stays in run order. An even count averages the middle two: 1, 2, 3
  // and 10 give 2.5.
  if (seconds.empty()) return 0.0;
  std::vector<double> sorted = seconds;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t mid = sorted.size() / 2;
  return sorted.size() % 2 == 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2.0;
}

double RowResult::Best() const { return seconds.empty() ? 0.0 : *std::min_element(seconds.begin(), seconds.end()); }

std::vector<RowResult> RunRows(const std::vector<Row>& rows, const std::string& path, int reps) {
  std::vector<RowResult> results;
  for (const Row& row : rows) results.push_back(RowResult{row.name, {}, {}, {}});
  for (int rep = 0; rep < reps; ++rep) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      RowResult& result = results[i];
      if (!result.error.empty()) continue;
      Sample sample = rows[i].run(path);
      if (!sample.ok) {
        // The error text is also the stop mark tested above, so a failure without a message still
        // needs some text. Times from earlier good runs stay, but Ok() is false from here on.
        result.error = sample.error.empty() ? "failed" : sample.error;
        continue;
      }
      result.seconds.push_back(sample.seconds);
      // The table shows the detail of the last good run.
      result.detail = sample.detail;
    }
  }
  return results;
}

namespace {

const RowResult* FindRow(const std::vector<RowResult>& results, const std::string& name) {
  for (const RowResult& r : results) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

}  // namespace

void PrintResults(std::ostream& out, const std::string& title, std::uint64_t fileBytes,
                  const std::vector<RowResult>& results, const std::vector<Ratio>& ratios) {
  char line[512];
  std::snprintf(line, sizeof line, "\n== %s (%.1f MiB)\n", title.c_str(), fileBytes / 1048576.0);
  out << line;
  std::snprintf(line, sizeof line, "%-14s %6s %12s %12s %10s  %s\n", "row", "runs", "median ms", "best ms", "MiB/s",
                "detail");
  out << line;
  for (const RowResult& r : results) {
    if (!r.Ok()) {
      std::snprintf(line, sizeof line, "%-14s FAILED: %s\n", r.name.c_str(), r.error.c_str());
      out << line;
      continue;
    }
    const double median = r.Median();
    // 300 MiB with a median of 0.5 s prints 600; a zero median prints 0 instead of dividing by it.
    const double rate = median > 0.0 ? fileBytes / 1048576.0 / median : 0.0;
    std::snprintf(line, sizeof line, "%-14s %6zu %12.2f %12.2f %10.0f  %s\n", r.name.c_str(), r.seconds.size(),
                  median * 1e3, r.Best() * 1e3, rate, r.detail.c_str());
    out << line;
  }
  for (const Ratio& ratio : ratios) {
    const RowResult* num = FindRow(results, ratio.numerator);
    const RowResult* den = FindRow(results, ratio.denominator);
    std::string value;
    // The order matters: the pointers are tested before they are used, and the median before it
    // divides. If both rows failed, the numerator is named.
    if (num == nullptr || den == nullptr) {
      value = "n/a (no such row)";
    } else if (!num->Ok() || !den->Ok()) {
      value = "n/a (" + (!num->Ok() ? num->name : den->name) + " failed)";
    } else if (den->Median() <= 0.0) {
      value = "n/a (zero time)";
    } else {
      char number[32];
      std::snprintf(number, sizeof number, "%.2fx", num->Median() / den->Median());
      value = number;
    }
    std::snprintf(line, sizeof line, "ratio %s / %s: %s\n", ratio.numerator.c_str(), ratio.denominator.c_str(),
                  value.c_str());
    out << line;
  }
}

}  // namespace bench
