// flv3 demo [--out DIR] [--sample FILE]: the tour of the component on the
// bundled demo file: what the file holds, its packets, a thumbnail at one
// seek point in each seek mode, the decoded audio, and a reopen from the
// settings XML without a scan, all written to one folder named at the end.
#include <CLI/CLI.hpp>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "component_session.h"
#include "failure.h"
#include "file_names.h"
#include "json_writer.h"
#include "media_reading.h"
#include "output_file.h"
#include "platform/module_loader.h"
#include "settings_file.h"
#include "stream_info.h"

#ifndef FLV3_SAMPLE_DIR
#define FLV3_SAMPLE_DIR ""
#endif

namespace flv3 {

namespace {

namespace fs = std::filesystem;

constexpr const char* kSampleName = "demo.flv";
// Between the key frames at 2023 and 3023 ms, so the three modes differ.
constexpr double kSeekPoint = 2500.0;

struct DemoOptions {
  std::string out;
  std::string sample;
  bool json = false;
};

// The bundled sample: beside the program, where an installed tree keeps it
// (share/flv3 beside bin), or, for a program run from its build folder, in
// the source tree it was built from.
std::optional<fs::path> FindSample() {
  std::vector<fs::path> candidates;
  std::error_code ec;
  const std::string self = ProgramFileName();
  if (!self.empty()) {
    const fs::path dir = PathFromUtf8(self).parent_path();
    candidates.push_back(dir / kSampleName);
    candidates.push_back(dir / ".." / "share" / "flv3" / kSampleName);
  }
  if (*FLV3_SAMPLE_DIR != '\0') candidates.push_back(fs::path(FLV3_SAMPLE_DIR) / kSampleName);
  for (const fs::path& candidate : candidates) {
    if (fs::is_regular_file(candidate, ec)) return fs::weakly_canonical(candidate, ec);
  }
  return std::nullopt;
}

fs::path NewOutputFolder() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char name[64];
  std::strftime(name, sizeof name, "flv3-demo-%Y%m%d-%H%M%S", &local);
  return fs::current_path() / name;
}

bool WriteText(const fs::path& target, const std::string& text) {
  std::string error;
  return WriteOutput(Utf8FromPath(target), error, [&](const std::string& path, std::string&) {
    std::ofstream out(PathFromUtf8(path), std::ios::binary);
    out << text;
    out.close();
    return static_cast<bool>(out);
  });
}

// The sample the tour runs on: the one given, else the bundled one.
std::optional<fs::path> DemoSample(const DemoOptions& options) {
  fs::path sample;
  if (!options.sample.empty()) {
    sample = options.sample;
  } else if (auto found = FindSample()) {
    sample = *found;
  } else {
    FailureLine() << "cannot find " << kSampleName << "; name it with --sample FILE";
    return std::nullopt;
  }
  std::error_code ec;
  if (!fs::is_regular_file(sample, ec)) {
    FailureLine() << "no such file: " << Utf8FromPath(sample);
    return std::nullopt;
  }
  return sample;
}

// The tour over one open file: each step writes its file into the folder,
// tells what it did (unless the tour is not shown) and marks a failure in
// the exit status without stopping the others.
class DemoTour {
 public:
  DemoTour(const fs::path& sample, const fs::path& folder, ComponentSession& session, const OpenOutcome& open,
           std::ostream& tour)
      : sample_(sample), folder_(folder), session_(session), file_(*session.File()), open_(open), tour_(tour) {}

  // 1. What the file holds.
  void ShowStreams() {
    const auto video = DescribeVideo(file_);
    audio_ = DescribeAudio(file_);
    tour_ << "== " << Utf8FromPath(sample_) << " (opened in " << open_.openMs << " ms)\n"
          << "video   " << (video ? VideoSummary(*video) : "none") << '\n'
          << "audio   " << (audio_ ? AudioSummary(*audio_) : "none") << '\n';
    std::ostringstream text;
    JsonWriter json(text);
    json.BeginObject();
    json.Key("file").String(Utf8FromPath(sample_));
    json.Key("video");
    WriteVideoJson(json, video);
    json.Key("audio");
    WriteAudioJson(json, audio_);
    json.EndObject();
    text << '\n';
    Keep("info.json", WriteText(folder_ / "info.json", text.str()));
  }

  // The settings XML of this open, taken before any reading moves the
  // position it records; the reopen step uses it.
  void SaveSettings() {
    const CallResult made = session_.GetSettingsXml(settings_);
    if (FAILED(made.hr)) return Fail(made, "no settings XML: " + DescribeFailure(made));
    std::string error;
    if (!WriteSettingsFile(Utf8FromPath((folder_ / "settings.xml")), settings_, error)) return Fail(std::nullopt, error);
    written_.push_back("settings.xml");
  }

  // 2. Every compressed frame and tag.
  void ListPackets() {
    const PacketReport packets = ReadPackets(file_);
    tour_ << "\n== packets\n" << PacketsSummary(packets);
    std::ostringstream text;
    JsonWriter json(text);
    WritePacketsJson(json, packets);
    text << '\n';
    Keep("packets.json", WriteText(folder_ / "packets.json", text.str()));
  }

  // 3. One seek point, three modes.
  void TakeThumbnails() {
    tour_ << "\n== thumbnails, seeking to " << kSeekPoint << " ms\n";
    const char* modeNames[] = {"exact (decode up to the time)", "key frame before", "key frame after"};
    for (int mode = 0; mode < 3; ++mode) {
      CallResult failure;
      const auto picture = TakePicture(file_, kSeekPoint, mode, failure);
      const std::string name = "thumb-mode" + std::to_string(mode) + ".png";
      std::string error;
      if (!picture) {
        Fail(failure, "mode " + std::to_string(mode) + ": " + DescribeFailure(failure));
      } else if (!WritePng(Utf8FromPath((folder_ / name)), *picture, error)) {
        Fail(std::nullopt, error);
      } else {
        written_.push_back(name);
        tour_ << "mode " << mode << "  " << modeNames[mode] << ": the frame at " << picture->start << " ms, "
              << picture->width << "x" << picture->height << " -> " << name << '\n';
      }
    }
  }

  // 4. The decoded audio from the start.
  void DecodeAudio() {
    if (!audio_) return;
    CallResult failure;
    std::string error;
    const auto pcm = DecodeAudioToWav(file_, 0.0, std::nullopt, Utf8FromPath((folder_ / "audio.wav")), failure, error);
    if (!pcm) return Fail(failure, "audio: " + (error.empty() ? DescribeFailure(failure) : error));
    written_.push_back("audio.wav");
    tour_ << "\n== audio\n"
          << pcm->durationMs << " ms of PCM, " << pcm->sampleRate << " Hz, " << pcm->channels << " channels, "
          << pcm->bitsPerSample << " bits -> audio.wav\n";
  }

  // 5. A second object opens the file with the settings XML: the index is
  // restored from the text and the file is not scanned.
  void Reopen() {
    if (settings_.empty()) return;
    ComponentSession again;
    const HRESULT createdAgain = again.Create();
    const CallResult given =
        SUCCEEDED(createdAgain) ? again.SetSettingsXml(settings_) : CallResult{createdAgain, std::nullopt};
    const OpenOutcome reopen = SUCCEEDED(given.hr) ? again.Open(Utf8FromPath(sample_), {}) : OpenOutcome{given};
    if (FAILED(reopen.result.hr)) return Fail(reopen.result, "reopen: " + DescribeFailure(reopen.result));
    const auto video2 = DescribeVideo(*again.File());
    const auto audio2 = DescribeAudio(*again.File());
    tour_ << "\n== reopening with settings.xml\n"
          << "scan    " << open_.openMs << " ms, " << open_.progressEvents << " progress events\n"
          << "restore " << reopen.openMs << " ms, "
          << (reopen.Scanned() ? "the settings did not restore: scanned" : "no scan") << '\n'
          << "video   " << (video2 ? VideoSummary(*video2) : "none") << '\n'
          << "audio   " << (audio2 ? AudioSummary(*audio2) : "none") << '\n';
  }

  // The files written, as a line of the tour and, with --json, one object.
  int Finish(bool json) {
    const std::string where = Utf8FromPath(fs::absolute(folder_));
    tour_ << "\nwrote " << written_.size() << " files to " << where << '\n';
    if (json) {
      JsonWriter out(std::cout);
      out.BeginObject();
      out.Key("sample").String(Utf8FromPath(sample_));
      out.Key("folder").String(where);
      out.Key("files").BeginArray();
      for (const std::string& name : written_) out.String(name);
      out.EndArray();
      out.EndObject();
      std::cout << '\n';
    }
    return status_;
  }

 private:
  void Keep(const char* name, bool ok) {
    if (ok) written_.push_back(name);
  }
  // A failure of a call (its HRESULT goes with the line) or, without one,
  // of a file.
  void Fail(const std::optional<CallResult>& call, const std::string& message) {
    if (call) {
      FailureLine(*call) << message;
    } else {
      FailureLine() << message;
    }
    status_ = kExitFailure;
  }

  const fs::path& sample_;
  const fs::path& folder_;
  ComponentSession& session_;
  IFLVFile3& file_;
  const OpenOutcome& open_;
  std::ostream& tour_;
  std::optional<AudioDescription> audio_;
  std::u16string settings_;
  std::vector<std::string> written_;
  int status_ = kExitOk;
};

int RunDemo(const DemoOptions& options) {
  const auto sample = DemoSample(options);
  if (!sample) return kExitFailure;
  std::error_code ec;
  const fs::path folder = options.out.empty() ? NewOutputFolder() : PathFromUtf8(options.out);
  fs::create_directories(folder, ec);
  if (ec) {
    FailureLine() << "cannot create " << Utf8FromPath(folder) << ": " << ec.message();
    return kExitFailure;
  }
  ComponentSession session;
  const HRESULT created = session.Create();
  if (FAILED(created)) {
    FailureLine(created) << "cannot create the component: " << FormatHResult(created);
    return kExitFailure;
  }
  const OpenOutcome open = session.Open(sample->string(), {});
  if (FAILED(open.result.hr)) {
    FailureLine(open.result) << "cannot open " << sample->string() << ": " << DescribeFailure(open.result);
    return kExitFailure;
  }
  // With --json the tour is not shown; one object names what was written.
  std::ostream discarded(nullptr);
  DemoTour tour(*sample, folder, session, open, options.json ? discarded : std::cout);
  tour.ShowStreams();
  tour.SaveSettings();
  tour.ListPackets();
  tour.TakeThumbnails();
  tour.DecodeAudio();
  tour.Reopen();
  return tour.Finish(options.json);
}

}  // namespace

CommandRunner DefineDemoCommand(CLI::App& command) {
  auto options = std::make_shared<DemoOptions>();
  command.add_option("--out", options->out, "Folder to write into (default: a new flv3-demo-<time> folder here)");
  command.add_option("--sample", options->sample, "FLV file to use instead of the bundled demo.flv");
  command.add_flag("--json", options->json, "Print one JSON object naming the files instead of the tour");
  return [options] { return RunDemo(*options); };
}

}  // namespace flv3
