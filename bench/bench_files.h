// The two benchmark files and how open_bench and make_large_flv agree on
// their names: the shape is in the name, so an existing file is reused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace bench
