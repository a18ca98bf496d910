// Writes the benchmark's large FLV files into a folder (the command line's,
// else $TMPDIR, else /tmp) and prints their paths.
#include <CLI/CLI.hpp>

#include <iostream>

#include "bench_files.h"

int main(int argc, char** argv) {
  CLI::App app{"Writes the large synthetic FLV files of the benchmarks"};
  std::string dir;
  std::uint64_t bigMegabytes = 300;
  std::uint64_t smallTags = 400000;
  app.add_option("DIR", dir, "Folder for the files (default: $TMPDIR or /tmp)");
  app.add_option("--big-mib", bigMegabytes, "Size of the big-tag file in MiB")->check(CLI::PositiveNumber);
  app.add_option("--small-tags", smallTags, "Tags in the small-tag file")->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);

  for (const auto& file : bench::BenchFiles(bench::BenchFolder(dir), bigMegabytes, smallTags)) {
    std::string error;
    if (!bench::EnsureBenchFile(file, true, &error)) {
      std::cerr << "make_large_flv: " << error << '\n';
      return 1;
    }
    std::cout << file.path << '\n';
  }
  return 0;
}
