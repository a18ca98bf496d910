// Times flv3 as a whole process against FFmpeg on FLV files FFmpeg made
// (bench/make_h264_flv.sh writes the two the figures are measured on):
// opening (`info`), reopening from saved settings (`info --settings`) and
// a decoded thumbnail after a seek (`thumb --mode 0`), the decoded audio as
// WAV (`audio`) and a stream copy (`remux` against `ffmpeg -c copy` and
// `cp`), with peak memory. Other
// builds of flv3 (--remux-variant) add remux rows of their own, so that a
// build choice such as the writer's buffer size is measured in the same run.
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "bench_harness.h"
#include "child_process.h"

namespace {

bench::PeakMemory g_peaks;

using Command = std::function<std::vector<std::string>(const std::string& path)>;

// A row that runs the command made for the file and checks its exit status;
// prepare, when given, runs first, untimed.
bench::RowRunner ChildRow(const std::string& name, Command command, std::function<void()> prepare = {}) {
  return [name, command, prepare](const std::string& path) {
    if (prepare) prepare();
    const std::vector<std::string> argv = command(path);
    const bench::ChildRun run = bench::RunChild(argv);
    if (!run.started) return bench::Failed("cannot start " + argv[0]);
    if (run.exitCode != 0) return bench::Failed("exit status " + std::to_string(run.exitCode));
    g_peaks.Note(name, run.peakKiB);
    bench::Sample sample;
    sample.seconds = run.seconds;
    sample.detail = "peak RSS " + std::to_string(run.peakKiB / 1024) + " MiB";
    return sample;
  };
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Times flv3 info, info --settings, packets, thumb, audio and remux against FFmpeg on FFmpeg-made FLV files"};
  std::vector<std::string> files;
  const std::string copyPath = (std::filesystem::temp_directory_path() / "vozi_cli_bench_copy.flv").string();
  int reps = 5;
  double thumbAtSeconds = 301.0;
  std::vector<std::string> variants;
  // Copies start from an empty output and a page cache with nothing left to
  // write back, so that no row pays for the writeback of the one before.
  const std::string wavPath = (std::filesystem::temp_directory_path() / "vozi_cli_bench_audio.wav").string();
  const auto freshWav = [&wav = wavPath] {
    std::error_code ec;
    std::filesystem::remove(wav, ec);
    sync();
  };
  const auto freshOutput = [&copy = copyPath] {
    std::error_code ec;
    std::filesystem::remove(copy, ec);
    sync();
  };
  app.add_option("FILES", files, "FLV files (bench/make_h264_flv.sh makes big.flv and many.flv)")->required();
  app.add_option("--reps", reps, "Timed runs of each row on each file")->check(CLI::PositiveNumber);
  app.add_option("--thumb-at", thumbAtSeconds, "Time of the thumbnail, in seconds");
  app.add_option("--remux-variant", variants, "Another flv3 build whose remux is timed too (repeatable)");
  CLI11_PARSE(app, argc, argv);

  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  const std::string png = (temp / "vozi_cli_bench_thumb.png").string();
  const std::string& copy = copyPath;
  const std::string at = std::to_string(static_cast<long long>(thumbAtSeconds * 1000.0));
  const std::string atSeconds = std::to_string(thumbAtSeconds);
  std::vector<bench::Ratio> ratios = {
      {"flv3 info", "ffmpeg -f null"}, {"flv3 info --settings", "flv3 info"}, {"flv3 thumb", "ffmpeg thumb"},
      {"flv3 packets --json", "ffprobe packets"}, {"flv3 audio", "ffmpeg wav"},
      {"flv3 remux", "cp"},            {"flv3 remux", "ffmpeg copy"},
  };
  for (const std::string& variant : variants) ratios.push_back({"remux " + variant, "cp"});

  std::cout << "cli_bench: " << reps << " runs per row, each a child process; times are wall clock, memory the "
            << "child's peak resident set\n";
  int status = 0;
  for (const std::string& file : files) {
    const std::string settings = (temp / (std::filesystem::path(file).filename().string() + ".settings.xml")).string();
    std::vector<bench::Row> rows = {
        {"flv3 info", ChildRow("flv3 info", [](const std::string& p) {
           return std::vector<std::string>{VOZI_FLV3_PATH, "info", p, "--no-progress"};
         })},
        {"flv3 info --settings", ChildRow("flv3 info --settings", [settings](const std::string& p) {
           return std::vector<std::string>{VOZI_FLV3_PATH, "info", p, "--no-progress", "--settings", settings};
         })},
        {"ffmpeg -f null", ChildRow("ffmpeg -f null", [](const std::string& p) {
           return std::vector<std::string>{"ffmpeg", "-nostdin", "-v", "error", "-i", p, "-c", "copy", "-f", "null", "-"};
         })},
        {"flv3 packets --json", ChildRow("flv3 packets --json", [](const std::string& p) {
           return std::vector<std::string>{VOZI_FLV3_PATH, "packets", p, "--json"};
         })},
        {"ffprobe packets", ChildRow("ffprobe packets", [](const std::string& p) {
           return std::vector<std::string>{"ffprobe", "-v", "error", "-show_packets", "-of", "json", p};
         })},
        {"flv3 thumb", ChildRow("flv3 thumb", [at, png](const std::string& p) {
           return std::vector<std::string>{VOZI_FLV3_PATH, "thumb", p, "--at", at, "--mode", "0", "-o", png};
         })},
        {"ffmpeg thumb", ChildRow("ffmpeg thumb", [atSeconds, png](const std::string& p) {
           return std::vector<std::string>{"ffmpeg", "-nostdin", "-v", "error", "-y", "-ss", atSeconds,
                                           "-i", p, "-frames:v", "1", png};
         })},
        {"flv3 audio", ChildRow("flv3 audio", [&wav = wavPath](const std::string& p) {
           return std::vector<std::string>{VOZI_FLV3_PATH, "audio", p, "-o", wav};
         }, freshWav)},
        {"ffmpeg wav", ChildRow("ffmpeg wav", [&wav = wavPath](const std::string& p) {
           return std::vector<std::string>{"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", p, "-vn", wav};
         }, freshWav)},
        {"flv3 remux", ChildRow("flv3 remux", [copy](const std::string& p) {
           return std::vector<std::string>{VOZI_FLV3_PATH, "remux", p, copy, "--no-progress"};
         }, freshOutput)},
        {"ffmpeg copy", ChildRow("ffmpeg copy", [copy](const std::string& p) {
           return std::vector<std::string>{"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", p, "-c", "copy",
                                           "-f", "flv", copy};
         }, freshOutput)},
        {"cp", ChildRow("cp", [copy](const std::string& p) { return std::vector<std::string>{"cp", p, copy}; },
                        freshOutput)},
    };
    for (const std::string& variant : variants) {
      const std::string name = "remux " + variant;
      rows.push_back({name, ChildRow(name, [variant, copy](const std::string& p) {
                        return std::vector<std::string>{variant, "remux", p, copy, "--no-progress"};
                      }, freshOutput)});
    }
    // The settings of an untimed open; reading the file once warms the cache.
    const bench::ChildRun saved =
        bench::RunChild({VOZI_FLV3_PATH, "info", file, "--no-progress", "--save-settings", settings});
    if (saved.exitCode != 0) {
      std::cerr << "cli_bench: cannot open " << file << '\n';
      status = 1;
      continue;
    }
    g_peaks.Clear();
    const auto results = bench::RunRows(rows, file, reps);
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file, ec);
    bench::PrintResults(std::cout, file, ec ? 0 : bytes, results, ratios);
    g_peaks.PrintRatios(std::cout, ratios);
    for (const bench::RowResult& r : results) {
      if (!r.Ok()) status = 1;
    }
    std::filesystem::remove(settings, ec);
  }
  std::error_code ec;
  std::filesystem::remove(png, ec);
  std::filesystem::remove(copy, ec);
  std::filesystem::remove(wavPath, ec);
  return status;
}
