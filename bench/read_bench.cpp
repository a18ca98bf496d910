// Times, in one run and on the same large files as open_bench: reading every
// compressed video frame and audio tag through the component against
// FFmpeg's packet loop, and 100 seeks to random times (key frame before, one
// frame read after each) against FFmpeg's seeks; prints the ratios.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "bench_component.h"
#include "bench_files.h"
#include "bench_harness.h"
#include "platform/bstr.h"
#include "refhost/refhost.h"
#include "voziridarud3/voziridarud3.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSeeks = 100;
// Fixed so that repeated runs, and both sides of a run, seek to the same places; another seed
// changes the workload and makes new times incomparable with earlier ones.
constexpr unsigned kSeed = 20240601;
constexpr LONG kSeekKeyBefore = 1;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The cast to unsigned prints the bit pattern of a negative failure code, so E_FAIL reads
// 0x80004005. The text takes 10 characters and a terminator, which fits the 16 bytes.
std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The same seek targets for both sides: fractions of the duration.
std::vector<double> SeekFractions() {
  // Seeded anew on each call, so every repetition of either seek row gets the identical list; a
  // generator kept between calls would give each repetition other targets.
  std::mt19937 random(kSeed);
  std::uniform_real_distribution<double> fraction(0.0, 1.0);
  std::vector<double> out(kSeeks);
  for (double& f : out) f = fraction(random);
  return out;
}

// Returns an open file with both compressed switches on, or an empty pointer with the reason in
// error. Callers test the pointer, not the text.
ComPtr<IFLVFile3> OpenComponent(const std::string& path, std::string& error) {
  ComPtr<IFLVFile3> file;
  const HRESULT created = bench::CreateComponent(file);
  if (FAILED(created) || !file) {
    error = "cannot create the component: " + Hex(created);
    return {};
  }
  CBstr name(Utf8ToUtf16(path));
  const HRESULT hr = file->OpenFile(name.get());
  if (FAILED(hr)) {
    error = "OpenFile returned " + Hex(hr);
    return {};
  }
  file->put_CompressedVideo(VARIANT_TRUE);
  file->put_CompressedAudio(VARIANT_TRUE);
  return file;
}

// OpenFile, then every compressed frame and tag; all timed, as the packet
// loop below times its open too.
bench::Sample ComponentReadRow(const std::string& path) {
  const auto start = Clock::now();
  std::string error;
  // Creating the component falls inside the timed span here, whereas ComponentSeekRow calls the
  // same helper before its clock starts.
  auto file = OpenComponent(path, error);
  if (!file) return bench::Failed(error);
  std::uint64_t frames = 0, tags = 0;
  for (;;) {
    ComPtr<IUnknown> frame;
    const HRESULT hr = file->ReadVideo(frame.put());
    if (FAILED(hr)) return bench::Failed("ReadVideo returned " + Hex(hr));
    // Success with a null pointer marks the end of the video, so the HRESULT has to be tested
    // first: a failed read also leaves no frame and would otherwise pass for a normal end.
    if (!frame) break;
    ++frames;
  }
  // Audio is drained only after all the video, so the file's tags are not taken in their
  // interleaved order as the packet loop takes them.
  for (;;) {
    ComPtr<IUnknown> buffer;
    const HRESULT hr = file->ReadAudioSamples(0, buffer.put());
    if (FAILED(hr)) return bench::Failed("ReadAudioSamples returned " + Hex(hr));
    if (!buffer) break;
    ++tags;
  }
  // Closed before the clock stops, to match avformat_close_input in the FFmpeg row.
  file->CloseFile();
  const auto stop = Clock::now();
  bench::Sample sample;
  sample.seconds = Seconds(stop - start);
  sample.detail = std::to_string(frames) + " frames, " + std::to_string(tags) + " tags";
  return sample;
}

// avformat_open_input, av_read_frame until the end, close: all timed.
bench::Sample LibavformatReadRow(const std::string& path) {
  const auto start = Clock::now();
  AVFormatContext* context = nullptr;
  int result = avformat_open_input(&context, path.c_str(), nullptr, nullptr);
  // A failed avformat_open_input frees the context itself, so nothing is left to close on this
  // path.
  if (result < 0) return bench::Failed("avformat_open_input: " + AvError(result));
  AVPacket* packet = av_packet_alloc();
  std::uint64_t packets = 0;
  while ((result = av_read_frame(context, packet)) >= 0) {
    ++packets;
    // Drops the packet's reference to its data; the one AVPacket is reused for the next read.
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&context);
  const auto stop = Clock::now();
  // The loop ends on any negative code, and only AVERROR_EOF means the whole file was read.
  // Checking after the cleanup keeps a read error from leaking the packet or the context.
  if (result != AVERROR_EOF) return bench::Failed("av_read_frame: " + AvError(result));
  bench::Sample sample;
  sample.seconds = Seconds(stop - start);
  sample.detail = std::to_string(packets) + " packets";
  return sample;
}

// Opened untimed; timed: 100 times SeekMode 1, Seek, one ReadVideo.
bench::Sample ComponentSeekRow(const std::string& path) {
  std::string error;
  auto file = OpenComponent(path, error);
  if (!file) return bench::Failed(error);
  file->put_SeekMode(kSeekKeyBefore);
  // Stays 0 if the getter leaves it alone, and every seek then goes to time 0.
  double duration = 0.0;
  file->get_videoDuration(&duration);
  const std::vector<double> fractions = SeekFractions();
  std::uint64_t bytes = 0;
  const auto start = Clock::now();
  for (double f : fractions) {
    file->Seek(f * duration);
    ComPtr<IUnknown> frame;
    if (FAILED(file->ReadVideo(frame.put())) || !frame) return bench::Failed("no frame after a seek");
    // Sizes are summed only for frames that offer IHostSample; the query and get_Size are part of
    // the timed work.
    if (auto sample = frame.As<IHostSample>()) {
      LONG size = 0;
      sample->get_Size(&size);
      bytes += static_cast<std::uint64_t>(size);
    }
  }
  const auto stop = Clock::now();
  bench::Sample sample;
  sample.seconds = Seconds(stop - start);
  sample.detail = std::to_string(kSeeks) + " seeks, " + std::to_string(bytes) + " bytes of frames";
  return sample;
}

// Opened (with the stream probe) untimed; timed: 100 times av_seek_frame to
// the key frame before, one av_read_frame. Without an index in the file the
// demuxer finds key frames by reading, and keeps what it found.
bench::Sample LibavformatSeekRow(const std::string& path) {
  AVFormatContext* context = nullptr;
  int result = avformat_open_input(&context, path.c_str(), nullptr, nullptr);
  if (result < 0) return bench::Failed("avformat_open_input: " + AvError(result));
  // The FLV demuxer makes its streams from the first packets; a seek needs them.
  if ((result = avformat_find_stream_info(context, nullptr)) < 0) {
    // The open succeeded by now, so this error path has to close the context.
    avformat_close_input(&context);
    return bench::Failed("avformat_find_stream_info: " + AvError(result));
  }
  // In AV_TIME_BASE units, microseconds. An unknown duration is a negative value and becomes 0,
  // which sends every seek to the start.
  const double duration = context->duration > 0 ? static_cast<double>(context->duration) : 0.0;
  const std::vector<double> fractions = SeekFractions();
  AVPacket* packet = av_packet_alloc();
  std::uint64_t bytes = 0;
  // Errors inside the loop are stored and break out, so that one cleanup after it frees the packet
  // and the context on both paths.
  std::string failure;
  const auto start = Clock::now();
  for (double f : fractions) {
    // With stream index -1, av_seek_frame takes the target in microseconds: fraction 0.25 of a 40
    // s file gives 0.25 * 40000000 = 10000000.
    const auto target = static_cast<std::int64_t>(f * duration);
    result = av_seek_frame(context, -1, target, AVSEEK_FLAG_BACKWARD);
    if (result < 0) {
      failure = "av_seek_frame: " + AvError(result);
      break;
    }
    if ((result = av_read_frame(context, packet)) < 0) {
      failure = "av_read_frame after a seek: " + AvError(result);
      break;
    }
    // Read before the unref, which resets the size to 0. The packet can come from either stream,
    // so this total need not equal the component row's, which counts video frames only.
    bytes += static_cast<std::uint64_t>(packet->size);
    av_packet_unref(packet);
  }
  const auto stop = Clock::now();
  av_packet_free(&packet);
  avformat_close_input(&context);
  if (!failure.empty()) return bench::Failed(failure);
  bench::Sample sample;
  sample.seconds = Seconds(stop - start);
  sample.detail = std::to_string(kSeeks) + " seeks, " + std::to_string(bytes) + " bytes of packets";
  return sample;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Times reading every compressed sample and seeking against FFmpeg's demuxer"};
  bench::BenchOptions options;
  // Unlike its sibling benchmarks, this main passes false and never reads options.remove, so the
  // generated files stay in the folder.
  bench::AddBenchOptions(app, options, false);
  CLI11_PARSE(app, argc, argv);

  av_log_set_level(AV_LOG_ERROR);
  refhost::RegisterRefHostClasses();

  const std::vector<bench::Row> rows = {
      {"ReadAll", ComponentReadRow},
      {"avReadAll", LibavformatReadRow},
      {"Seek100", ComponentSeekRow},
      {"avSeek100", LibavformatSeekRow},
  };
  // Each pair refers to rows by the names given above; rename both together.
  const std::vector<bench::Ratio> ratios = {
      {"ReadAll", "avReadAll"},
      {"Seek100", "avSeek100"},
  };

  std::cout << "read_bench: " << options.reps << " runs per row, FFmpeg " << av_version_info()
            << "; seeks in mode 1 to " << kSeeks << " random times (seed " << kSeed << ")\n";
  int status = 0;
  for (const bench::BenchFile& file : bench::BenchFiles(bench::BenchFolder(options.dir), options.bigMegabytes, options.smallTags)) {
    std::string error;
    if (!bench::EnsureBenchFile(file, options.regenerate, &error)) {
      std::cerr << "read_bench: " << error << '\n';
      status = 1;
      // One file that cannot be made does not stop the others, but the exit status stays 1.
      continue;
    }
    const auto results = bench::RunRows(rows, file.path, options.reps);
    std::error_code ec;
    // The error_code overload does not throw; if the size cannot be read, PrintResults gets 0.
    const auto bytes = std::filesystem::file_size(file.path, ec);
    bench::PrintResults(std::cout, file.label + ": " + file.path, ec ? 0 : bytes, results, ratios);
    for (const bench::RowResult& r : results) {
      if (!r.Ok()) status = 1;
    }
  }
  if (status != 0) std::cout << "\nread_bench: some rows failed; their ratios are n/a\n";
  return status;
}
