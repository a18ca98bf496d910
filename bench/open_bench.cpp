// Times, in one run and on the same large files: OpenFile through the
// component (reference host registered), FFmpeg's demuxer reading every
// packet, and a plain read of the whole file; prints the ratios.
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "bench_files.h"
#include "bench_harness.h"
#include "platform/bstr.h"
#include "platform/error_info.h"
#include "refhost/refhost.h"
#include "voziridarud3/voziridarud3.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// The description of the thread's error information, taken and cleared.
std::string TakeErrorDescription() {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return "no error information";
  CBstr description;
  if (FAILED(info->GetDescription(description.put()))) return "no description";
  return Utf16ToUtf8(description.View());
}

// OpenFile alone is timed; creating the object and closing the file are not.
bench::Sample OpenFileRow(const std::string& path) {
  ComPtr<IFLVFile3> file;
  const HRESULT created = VoziCreateFLVFile3(IID_IFLVFile3, file.put_void());
  if (FAILED(created) || !file) return bench::Failed("cannot create the component: " + Hex(created));
  CBstr name(Utf8ToUtf16(path));
  SetErrorInfo(0, nullptr);
  const auto start = Clock::now();
  const HRESULT hr = file->OpenFile(name.get());
  const auto stop = Clock::now();
  if (FAILED(hr)) return bench::Failed("OpenFile returned " + Hex(hr) + " (" + TakeErrorDescription() + ")");
  LONG video = 0;
  LONG audio = 0;
  double videoMs = 0.0;
  file->get_videoTracksCount(&video);
  file->get_audioTracksCount(&audio);
  file->get_videoDuration(&videoMs);
  file->CloseFile();
  bench::Sample sample;
  sample.seconds = Seconds(stop - start);
  sample.detail = std::to_string(video) + " video, " + std::to_string(audio) + " audio track(s), video " +
                  std::to_string(static_cast<long long>(videoMs)) + " ms";
  return sample;
}

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// avformat_open_input, then av_read_frame until the end, then close: all timed.
bench::Sample LibavformatRow(const std::string& path) {
  const auto start = Clock::now();
  AVFormatContext* context = nullptr;
  int result = avformat_open_input(&context, path.c_str(), nullptr, nullptr);
  if (result < 0) return bench::Failed("avformat_open_input: " + AvError(result));
  AVPacket* packet = av_packet_alloc();
  std::uint64_t packets = 0;
  while ((result = av_read_frame(context, packet)) >= 0) {
    ++packets;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&context);
  const auto stop = Clock::now();
  if (result != AVERROR_EOF) return bench::Failed("av_read_frame: " + AvError(result));
  bench::Sample sample;
  sample.seconds = Seconds(stop - start);
  sample.detail = std::to_string(packets) + " packets";
  return sample;
}

// What `cat FILE > /dev/null` does: read the whole file, 1 MiB at a time.
bench::Sample ReadAllRow(const std::string& path) {
  std::vector<char> buffer(1 << 20);
  const auto start = Clock::now();
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return bench::Failed("cannot open " + path);
  std::uint64_t total = 0;
  ssize_t n = 0;
  while ((n = read(fd, buffer.data(), buffer.size())) > 0) total += static_cast<std::uint64_t>(n);
  close(fd);
  const auto stop = Clock::now();
  if (n < 0) return bench::Failed("read failed");
  bench::Sample sample;
  sample.seconds = Seconds(stop - start);
  sample.detail = std::to_string(total) + " bytes";
  return sample;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Times OpenFile against FFmpeg's demuxer and a plain read of the same large FLV files"};
  std::string dir;
  int reps = 5;
  std::uint64_t bigMegabytes = 300;
  std::uint64_t smallTags = 400000;
  bool regenerate = false;
  bool remove = false;
  app.add_option("DIR", dir, "Folder for the generated files (default: $TMPDIR or /tmp)");
  app.add_option("--reps", reps, "Timed runs of each row on each file")->check(CLI::PositiveNumber);
  app.add_option("--big-mib", bigMegabytes, "Size of the big-tag file in MiB")->check(CLI::PositiveNumber);
  app.add_option("--small-tags", smallTags, "Tags in the small-tag file")->check(CLI::PositiveNumber);
  app.add_flag("--regenerate", regenerate, "Write the files even when they exist");
  app.add_flag("--remove", remove, "Delete the files afterwards");
  CLI11_PARSE(app, argc, argv);

  av_log_set_level(AV_LOG_ERROR);
  refhost::RegisterRefHostClasses();

  // Rows and ratios: add a row (reading every frame, seeking, remuxing ...)
  // here and name it in a ratio.
  const std::vector<bench::Row> rows = {
      {"OpenFile", OpenFileRow},
      {"libavformat", LibavformatRow},
      {"cat", ReadAllRow},
  };
  const std::vector<bench::Ratio> ratios = {
      {"OpenFile", "libavformat"},
      {"OpenFile", "cat"},
  };

  std::cout << "open_bench: " << reps << " runs per row, FFmpeg " << av_version_info()
            << "; every file is read once first, so all rows see a warm page cache\n";
  int status = 0;
  for (const bench::BenchFile& file : bench::BenchFiles(bench::BenchFolder(dir), bigMegabytes, smallTags)) {
    std::string error;
    if (!bench::EnsureBenchFile(file, regenerate, &error)) {
      std::cerr << "open_bench: " << error << '\n';
      status = 1;
      continue;
    }
    ReadAllRow(file.path);
    const auto results = bench::RunRows(rows, file.path, reps);
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file.path, ec);
    bench::PrintResults(std::cout, file.label + ": " + file.path, ec ? 0 : bytes, results, ratios);
    for (const bench::RowResult& r : results) {
      if (!r.Ok()) status = 1;
    }
    if (remove) std::filesystem::remove(file.path, ec);
  }
  if (status != 0) std::cout << "\nopen_bench: some rows failed; their ratios are n/a\n";
  return status;
}
