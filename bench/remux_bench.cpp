// Times, in one run and on the same large files: `flv3 remux` (the
// component reading with both compressed switches set and a second one
// writing), `ffmpeg -c copy -f flv` and `cp`, each as a child process, with
// the peak resident memory of each child; prints the ratios of both.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "bench_files.h"
#include "bench_harness.h"
#include "child_process.h"

namespace {

using bench::ChildRun;
using bench::RunChild;

// Peak resident memory of every row's runs.
bench::PeakMemory g_peaks;

// A row that runs a command copying path into out.
bench::RowRunner CopyRow(const std::string& name, const std::string& out,
                         std::vector<std::string> (*command)(const std::string& in, const std::string& out)) {
  return [name, out, command](const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(out, ec);
    const ChildRun run = RunChild(command(path, out));
    if (!run.started) return bench::Failed("cannot start " + command(path, out)[0]);
    if (run.exitCode != 0) return bench::Failed("exit status " + std::to_string(run.exitCode));
    const auto bytes = std::filesystem::file_size(out, ec);
    if (ec) return bench::Failed("no output file");
    g_peaks.Note(name, run.peakKiB);
    bench::Sample sample;
    sample.seconds = run.seconds;
    char detail[96];
    std::snprintf(detail, sizeof detail, "peak RSS %.1f MiB, %llu bytes out", run.peakKiB / 1024.0,
                  static_cast<unsigned long long>(bytes));
    sample.detail = detail;
    return sample;
  };
}

std::vector<std::string> Flv3Remux(const std::string& in, const std::string& out) {
  return {VOZI_FLV3_PATH, "remux", in, out, "--no-progress"};
}
std::vector<std::string> FfmpegCopy(const std::string& in, const std::string& out) {
  return {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in, "-c", "copy", "-f", "flv", out};
}
std::vector<std::string> Cp(const std::string& in, const std::string& out) { return {"cp", in, out}; }

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Times flv3 remux against ffmpeg -c copy and cp on the same large FLV files, with peak memory"};
  bench::BenchOptions options;
  bench::AddBenchOptions(app, options, true);
  CLI11_PARSE(app, argc, argv);

  const std::string folder = bench::BenchFolder(options.dir);
  const std::string out = (std::filesystem::path(folder) / "vozi_bench_remux_out.flv").string();
  const std::vector<bench::Row> rows = {
      {"flv3 remux", CopyRow("flv3 remux", out, Flv3Remux)},
      {"ffmpeg copy", CopyRow("ffmpeg copy", out, FfmpegCopy)},
      {"cp", CopyRow("cp", out, Cp)},
  };
  const std::vector<bench::Ratio> ratios = {
      {"flv3 remux", "ffmpeg copy"},
      {"flv3 remux", "cp"},
  };

  std::cout << "remux_bench: " << options.reps << " runs per row, each a child process writing " << out
            << "; times are wall clock, memory the child's peak resident set\n";
  int status = 0;
  for (const bench::BenchFile& file : bench::BenchFiles(folder, options.bigMegabytes, options.smallTags)) {
    std::string error;
    if (!bench::EnsureBenchFile(file, options.regenerate, &error)) {
      std::cerr << "remux_bench: " << error << '\n';
      status = 1;
      continue;
    }
    g_peaks.Clear();
    // Warm the page cache so that every row reads from memory.
    RunChild(Cp(file.path, out));
    const auto results = bench::RunRows(rows, file.path, options.reps);
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file.path, ec);
    bench::PrintResults(std::cout, file.label + ": " + file.path, ec ? 0 : bytes, results, ratios);
    g_peaks.PrintRatios(std::cout, ratios);
    for (const bench::RowResult& r : results) {
      if (!r.Ok()) status = 1;
    }
    if (options.remove) std::filesystem::remove(file.path, ec);
  }
  std::error_code ec;
  std::filesystem::remove(out, ec);
  if (status != 0) std::cout << "\nremux_bench: some rows failed; their ratios are n/a\n";
  return status;
}
