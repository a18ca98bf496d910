#include "bench_files.h"

#include <filesystem>
#include <iostream>

namespace bench {

std::vector<BenchFile> BenchFiles(const std::string& folder, std::uint64_t bigMegabytes, std::uint64_t smallTags) {
  return {
      {"big tags", folder + "/vozi_bench_big_" + std::to_string(bigMegabytes) + "MiB.flv",
       BigTagsShape(bigMegabytes << 20)},
      {"small tags", folder + "/vozi_bench_small_" + std::to_string(smallTags) + "tags.flv", SmallTagsShape(smallTags)},
  };
}

bool EnsureBenchFile(const BenchFile& file, bool regenerate, std::string* error) {
  std::error_code ec;
  if (!regenerate && std::filesystem::is_regular_file(file.path, ec)) return true;
  std::cerr << "writing " << file.path << " ..." << std::flush;
  LargeFlvSummary summary;
  if (!WriteLargeFlv(file.path, file.shape, &summary, error)) {
    std::cerr << " failed\n";
    std::filesystem::remove(file.path, ec);
    return false;
  }
  std::cerr << ' ' << summary.bytes << " bytes, " << summary.videoTags << " video and " << summary.audioTags
            << " audio tags, " << summary.durationMs / 1000.0 << " s\n";
  return true;
}

}  // namespace bench
