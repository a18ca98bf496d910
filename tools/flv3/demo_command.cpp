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
    const fs::path dir = fs::path(self).parent_path();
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
  localtime_r(&now, &local);
  char name[64];
  std::strftime(name, sizeof name, "flv3-demo-%Y%m%d-%H%M%S", &local);
  return fs::current_path() / name;
}

bool WriteText(const fs::path& target, const std::string& text) {
  std::string error;
  return WriteOutput(target.string(), error, [&](const std::string& path, std::string&) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    return static_cast<bool>(out);
  });
}

int RunDemo(const DemoOptions& options) {
  fs::path sample;
  if (!options.sample.empty()) {
    sample = options.sample;
  } else if (auto found = FindSample()) {
    sample = *found;
  } else {
    FailureLine() << "cannot find " << kSampleName << "; name it with --sample FILE";
    return kExitFailure;
  }
  std::error_code ec;
  if (!fs::is_regular_file(sample, ec)) {
    FailureLine() << "no such file: " << sample.string();
    return kExitFailure;
  }
  const fs::path folder = options.out.empty() ? NewOutputFolder() : fs::path(options.out);
  fs::create_directories(folder, ec);
  if (ec) {
    FailureLine() << "cannot create " << folder.string() << ": " << ec.message();
    return kExitFailure;
  }

  ComponentSession session;
  const HRESULT created = session.Create();
  if (FAILED(created)) {
    FailureLine(created) << "cannot create the component: " << FormatHResult(created);
    return kExitFailure;
  }
  const OpenOutcome open = session.Open(sample.string(), {});
  if (FAILED(open.result.hr)) {
    FailureLine(open.result) << "cannot open " << sample.string() << ": " << DescribeFailure(open.result);
    return kExitFailure;
  }
  IFLVFile3& file = *session.File();
  std::vector<std::string> written;
  // With --json the tour is not shown; one object names what was written.
  std::ostream discarded(nullptr);
  std::ostream& tour = options.json ? discarded : std::cout;
  int status = kExitOk;

  // 1. What the file holds.
  const auto video = DescribeVideo(file);
  const auto audio = DescribeAudio(file);
  tour << "== " << sample.string() << " (opened in " << open.openMs << " ms)\n"
            << "video   " << (video ? VideoSummary(*video) : "none") << '\n'
            << "audio   " << (audio ? AudioSummary(*audio) : "none") << '\n';
  {
    std::ostringstream text;
    JsonWriter json(text);
    json.BeginObject();
    json.Key("file").String(sample.string());
    json.Key("video");
    WriteVideoJson(json, video);
    json.Key("audio");
    WriteAudioJson(json, audio);
    json.EndObject();
    text << '\n';
    if (WriteText(folder / "info.json", text.str())) written.push_back("info.json");
  }

  // The settings XML of this open, taken before any reading moves the
  // position it records; step 5 reopens the file from it.
  std::u16string settings;
  const CallResult made = session.GetSettingsXml(settings);
  if (FAILED(made.hr)) {
    FailureLine(made) << "no settings XML: " << DescribeFailure(made);
    status = kExitFailure;
  } else {
    std::string error;
    if (WriteSettingsFile((folder / "settings.xml").string(), settings, error)) {
      written.push_back("settings.xml");
    } else {
      FailureLine() << error;
      status = kExitFailure;
    }
  }

  // 2. Every compressed frame and tag.
  const PacketReport packets = ReadPackets(file);
  tour << "\n== packets\n" << PacketsSummary(packets);
  {
    std::ostringstream text;
    JsonWriter json(text);
    WritePacketsJson(json, packets);
    text << '\n';
    if (WriteText(folder / "packets.json", text.str())) written.push_back("packets.json");
  }

  // 3. One seek point, three modes.
  tour << "\n== thumbnails, seeking to " << kSeekPoint << " ms\n";
  const char* modeNames[] = {"exact (decode up to the time)", "key frame before", "key frame after"};
  for (int mode = 0; mode < 3; ++mode) {
    CallResult failure;
    const auto picture = TakePicture(file, kSeekPoint, mode, failure);
    const std::string name = "thumb-mode" + std::to_string(mode) + ".png";
    std::string error;
    if (!picture) {
      FailureLine(failure) << "mode " << mode << ": " << DescribeFailure(failure);
      status = kExitFailure;
    } else if (!WritePng((folder / name).string(), *picture, error)) {
      FailureLine() << error;
      status = kExitFailure;
    } else {
      written.push_back(name);
      tour << "mode " << mode << "  " << modeNames[mode] << ": the frame at " << picture->start << " ms, "
                << picture->width << "x" << picture->height << " -> " << name << '\n';
    }
  }

  // 4. The decoded audio from the start.
  if (audio) {
    CallResult failure;
    std::string error;
    const auto pcm = DecodeAudioToWav(file, 0.0, std::nullopt, (folder / "audio.wav").string(), failure, error);
    if (!pcm) {
      FailureLine(failure) << "audio: " << (error.empty() ? DescribeFailure(failure) : error);
      status = kExitFailure;
    } else {
      written.push_back("audio.wav");
      tour << "\n== audio\n"
                << pcm->durationMs << " ms of PCM, " << pcm->sampleRate << " Hz, " << pcm->channels << " channels, "
                << pcm->bitsPerSample << " bits -> audio.wav\n";
    }
  }

  // 5. A second object opens the file with the settings XML: the index is
  // restored from the text and the file is not scanned.
  if (!settings.empty()) {
    ComponentSession again;
    const HRESULT createdAgain = again.Create();
    const CallResult given =
        SUCCEEDED(createdAgain) ? again.SetSettingsXml(settings) : CallResult{createdAgain, std::nullopt};
    const OpenOutcome reopen = SUCCEEDED(given.hr) ? again.Open(sample.string(), {}) : OpenOutcome{given};
    if (FAILED(reopen.result.hr)) {
      FailureLine(reopen.result) << "reopen: " << DescribeFailure(reopen.result);
      status = kExitFailure;
    } else {
      const auto video2 = DescribeVideo(*again.File());
      const auto audio2 = DescribeAudio(*again.File());
      tour << "\n== reopening with settings.xml\n"
                << "scan    " << open.openMs << " ms, " << open.progressEvents << " progress events\n"
                << "restore " << reopen.openMs << " ms, "
                << (reopen.Scanned() ? "the settings did not restore: scanned" : "no scan") << '\n'
                << "video   " << (video2 ? VideoSummary(*video2) : "none") << '\n'
                << "audio   " << (audio2 ? AudioSummary(*audio2) : "none") << '\n';
    }
  }

  tour << "\nwrote " << written.size() << " files to " << fs::absolute(folder).string() << '\n';
  if (options.json) {
    JsonWriter json(std::cout);
    json.BeginObject();
    json.Key("sample").String(sample.string());
    json.Key("folder").String(fs::absolute(folder).string());
    json.Key("files").BeginArray();
    for (const std::string& name : written) json.String(name);
    json.EndArray();
    json.EndObject();
    std::cout << '\n';
  }
  return status;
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
