/*
 * Ties the name of each generated FLV file to the shape it is written with, so that a file already
 * on disk can be used again instead of being rewritten.
 */
#include "bench_files.h"

#include <filesystem>
#include <iostream>

namespace bench {

std::vector<BenchFile> BenchFiles(const std::string& folder, std::uint64_t bigMegabytes, std::uint64_t smallTags) {
  // The shift by 20 turns MiB into bytes: 300 gives a target of 314572800.
  return {
      {"big tags", folder + "/vozi_bench_big_" + std::to_string(bigMegabytes) + "MiB.flv",
       BigTagsShape(bigMegabytes << 20)},
      {"small tags", folder + "/vozi_bench_small_" + std::to_string(smallTags) + "tags.flv", SmallTagsShape(smallTags)},
  };
}

bool EnsureBenchFile(const BenchFile& file, bool regenerate, std::string* error) {
  std::error_code ec;
  // Size and contents are not compared. A lookup that fails counts as no file, so the file is
  // written.
  if (!regenerate && std::filesystem::is_regular_file(file.path, ec)) return true;
  std::cerr << "writing " << file.path << " ..." << std::flush;
  LargeFlvSummary summary;
  if (!WriteLargeFlv(file.path, file.shape, &summary, error)) {
    std::cerr << " failed\n";
    // A partial file left here would pass the existence check on the next run.
    std::filesystem::remove(file.path, ec);
    return false;
  }
  std::cerr << ' ' << summary.bytes << " bytes, " << summary.videoTags << " video and " << summary.audioTags
            << " audio tags, " << summary.durationMs / 1000.0 << " s\n";
  return true;
}

void AddBenchOptions(CLI::App& app, BenchOptions& options, bool offerRemove) {
  // CLI11 keeps references to the fields, so options must outlive the parse.
  app.add_option("DIR", options.dir, "Folder for the generated files (default: $TMPDIR or /tmp)");
  app.add_option("--reps", options.reps, "Timed runs of each row on each file")->check(CLI::PositiveNumber);
  app.add_option("--big-mib", options.bigMegabytes, "Size of the big-tag file in MiB")->check(CLI::PositiveNumber);
  app.add_option("--small-tags", options.smallTags, "Tags in the small-tag file")->check(CLI::PositiveNumber);
  app.add_flag("--regenerate", options.regenerate, "Write the files even when they exist");
  if (offerRemove) app.add_flag("--remove", options.remove, "Delete the generated files afterwards");
}

}  // namespace bench
