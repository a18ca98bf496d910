// Times, in one run and on the same large files: OpenFile through the
// component (reference host registered), OpenFile restoring the index from
// the settings XML of an earlier open, FFmpeg's demuxer reading every packet,
// and a plain read of the whole file; prints the ratios.
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "bench_component.h"
#include "bench_files.h"
#include "bench_harness.h"
#include "platform/bstr.h"
#include "platform/error_info.h"
#include "platform/variant.h"
#include "refhost/com_object.h"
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

// The audio and video tags of an FLV file, from a walk over its tag
// headers: the entries of the component's index.
std::size_t CountAudioVideoTags(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return 0;
  std::size_t tags = 0;
  unsigned char header[11];
  if (std::fread(header, 1, 9, in) == 9 && std::fseek(in, 4, SEEK_CUR) == 0) {
    while (std::fread(header, 1, 11, in) == 11) {
      const long size = (long{header[1]} << 16) | (long{header[2]} << 8) | long{header[3]};
      const int type = header[0] & 0x1F;
      if (type == 8 || type == 9) ++tags;
      if (std::fseek(in, size + 4, SEEK_CUR) != 0) break;
    }
  }
  std::fclose(in);
  return tags;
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
  const HRESULT created = bench::CreateComponent(file);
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

// Counts ProcessVideoFile events: only a scan fires them.
class ProgressCounter final : public refhost::ComObject<IDispatch> {
 public:
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    ++events;
    return S_OK;
  }
  int events = 0;

 protected:
  IUnknown* Find(REFIID riid) override { return riid == DIID__IFLVFile3Events ? Identity() : nullptr; }
};

// The settings XML of a file, made once per file by a scan that is not timed.
struct SavedSettings {
  CBstr text;
  std::size_t entries = 0;  // video and audio index entries it carries
  std::string error;
};

const SavedSettings& SettingsOf(const std::string& path) {
  static std::map<std::string, SavedSettings> cache;
  auto [at, added] = cache.try_emplace(path);
  SavedSettings& saved = at->second;
  if (!added) return saved;
  ComPtr<IFLVFile3> file;
  const HRESULT created = bench::CreateComponent(file);
  if (FAILED(created) || !file) {
    saved.error = "cannot create the component: " + Hex(created);
    return saved;
  }
  CBstr name(Utf8ToUtf16(path));
  CBstr parameter(u"MediaFileSettingsXML");
  CVariant value;
  HRESULT hr = file->OpenFile(name.get());
  if (SUCCEEDED(hr)) hr = file->GetAddParam(parameter.get(), value.put());
  if (FAILED(hr) || value.vt != VT_BSTR) {
    saved.error = "no settings XML: " + Hex(hr) + " (" + TakeErrorDescription() + ")";
    return saved;
  }
  saved.entries = CountAudioVideoTags(path);
  saved.text = CBstr::Attach(value.bstrVal);
  value.vt = VT_EMPTY;
  file->CloseFile();
  return saved;
}

// SetAddParam with the file's settings XML and OpenFile, both timed, on a new
// object; a run that scans after all fails the row.
bench::Sample OpenWithSettingsRow(const std::string& path) {
  const SavedSettings& saved = SettingsOf(path);
  if (!saved.error.empty()) return bench::Failed(saved.error);
  ComPtr<IFLVFile3> file;
  const HRESULT created = bench::CreateComponent(file);
  if (FAILED(created) || !file) return bench::Failed("cannot create the component: " + Hex(created));
  auto counter = ComPtr<ProgressCounter>::Attach(new ProgressCounter());
  ComPtr<IConnectionPoint> point;
  DWORD cookie = 0;
  auto container = file.As<IConnectionPointContainer>();
  if (!container || FAILED(container->FindConnectionPoint(DIID__IFLVFile3Events, point.put())) ||
      FAILED(point->Advise(counter->Identity(), &cookie))) {
    return bench::Failed("cannot connect to the progress event");
  }
  CBstr name(Utf8ToUtf16(path));
  CBstr parameter(u"MediaFileSettingsXML");
  VARIANT text;  // lends the cached string: SetAddParam keeps its own copy
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = saved.text.get();
  SetErrorInfo(0, nullptr);
  const auto start = Clock::now();
  HRESULT hr = file->SetAddParam(parameter.get(), text);
  if (SUCCEEDED(hr)) hr = file->OpenFile(name.get());
  const auto stop = Clock::now();
  if (FAILED(hr)) return bench::Failed("OpenFile returned " + Hex(hr) + " (" + TakeErrorDescription() + ")");
  if (counter->events != 0) return bench::Failed("the settings XML did not restore: OpenFile scanned");
  file->CloseFile();
  point->Unadvise(cookie);
  bench::Sample sample;
  sample.seconds = Seconds(stop - start);
  char detail[96];
  std::snprintf(detail, sizeof detail, "%zu index entries, settings XML of %.1f MiB", saved.entries,
                SysStringLen(saved.text.get()) * 2 / 1048576.0);
  sample.detail = detail;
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

// The median time of the restoring and of the scanning open per index entry.
void PrintPerEntryCost(std::ostream& out, const std::vector<bench::RowResult>& results, std::size_t entries) {
  const auto find = [&](const char* name) -> const bench::RowResult* {
    for (const bench::RowResult& r : results) {
      if (r.name == name && r.Ok()) return &r;
    }
    return nullptr;
  };
  const bench::RowResult* restore = find("OpenFile+xml");
  const bench::RowResult* scan = find("OpenFile");
  if (restore == nullptr || entries == 0) return;
  char line[160];
  std::snprintf(line, sizeof line, "per index entry (%zu): restore %.1f ns", entries,
                restore->Median() * 1e9 / static_cast<double>(entries));
  out << line;
  if (scan != nullptr) {
    std::snprintf(line, sizeof line, ", scan %.1f ns", scan->Median() * 1e9 / static_cast<double>(entries));
    out << line;
  }
  out << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Times OpenFile against FFmpeg's demuxer and a plain read of the same large FLV files"};
  bench::BenchOptions options;
  bench::AddBenchOptions(app, options, true);
  CLI11_PARSE(app, argc, argv);

  av_log_set_level(AV_LOG_ERROR);
  refhost::RegisterRefHostClasses();

  // Rows and ratios: add a row (reading every frame, seeking, remuxing ...)
  // here and name it in a ratio.
  const std::vector<bench::Row> rows = {
      {"OpenFile", OpenFileRow},
      {"OpenFile+xml", OpenWithSettingsRow},
      {"libavformat", LibavformatRow},
      {"cat", ReadAllRow},
  };
  const std::vector<bench::Ratio> ratios = {
      {"OpenFile", "libavformat"},
      {"OpenFile", "cat"},
      {"OpenFile+xml", "OpenFile"},
      {"OpenFile+xml", "cat"},
  };

  std::cout << "open_bench: " << options.reps << " runs per row, FFmpeg " << av_version_info()
            << "; every file is read once first, so all rows see a warm page cache\n";
  int status = 0;
  for (const bench::BenchFile& file : bench::BenchFiles(bench::BenchFolder(options.dir), options.bigMegabytes, options.smallTags)) {
    std::string error;
    if (!bench::EnsureBenchFile(file, options.regenerate, &error)) {
      std::cerr << "open_bench: " << error << '\n';
      status = 1;
      continue;
    }
    ReadAllRow(file.path);
    const auto results = bench::RunRows(rows, file.path, options.reps);
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file.path, ec);
    bench::PrintResults(std::cout, file.label + ": " + file.path, ec ? 0 : bytes, results, ratios);
    PrintPerEntryCost(std::cout, results, SettingsOf(file.path).entries);
    for (const bench::RowResult& r : results) {
      if (!r.Ok()) status = 1;
    }
    if (options.remove) std::filesystem::remove(file.path, ec);
  }
  if (status != 0) std::cout << "\nopen_bench: some rows failed; their ratios are n/a\n";
  return status;
}
