// The two benchmark files and how open_bench and make_large_flv agree on
// their names: the shape is in the name, so an existing file is reused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "large_flv.h"

namespace bench {

struct BenchFile {
  std::string label;  // "big tags", "small tags"
  std::string path;
  LargeFlvShape shape;
};

// The big-tag file of about bigMegabytes MiB and the small-tag file of
// smallTags tags, in folder.
std::vector<BenchFile> BenchFiles(const std::string& folder, std::uint64_t bigMegabytes, std::uint64_t smallTags);

// Writes the file unless it exists (or always, with regenerate); false with
// a reason in error on failure. Progress goes to stderr.
bool EnsureBenchFile(const BenchFile& file, bool regenerate, std::string* error);

// The command line every benchmark takes: where the files go, their shapes
// and how often each row runs.
struct BenchOptions {
  std::string dir;
  int reps = 5;
  std::uint64_t bigMegabytes = 300;
  std::uint64_t smallTags = 400000;
  bool regenerate = false;
  bool remove = false;
};
// Declares those options on app; --remove only when offerRemove is set.
void AddBenchOptions(CLI::App& app, BenchOptions& options, bool offerRemove);

}  // namespace bench
