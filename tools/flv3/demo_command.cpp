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
#include "json_writer.h"
#include "media_reading.h"
#include "output_file.h"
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
};

// The bundled sample: beside the program, in the source tree relative to
// the build folder, or where the build was configured from.
std::optional<fs::path> FindSample() {
  std::vector<fs::path> candidates;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path dir = self.parent_path();
    candidates.push_back(dir / kSampleName);
    candidates.push_back(dir / "../../../tests/data" / kSampleName);
    candidates.push_back(dir / "../share/flv3" / kSampleName);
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
    std::cerr << "flv3: cannot find " << kSampleName << "; name it with --sample FILE\n";
    return kExitFailure;
  }
  std::error_code ec;
  if (!fs::is_regular_file(sample, ec)) {
    std::cerr << "flv3: no such file: " << sample.string() << '\n';
    return kExitFailure;
  }
  const fs::path folder = options.out.empty() ? NewOutputFolder() : fs::path(options.out);
  fs::create_directories(folder, ec);
  if (ec) {
    std::cerr << "flv3: cannot create " << folder.string() << ": " << ec.message() << '\n';
    return kExitFailure;
  }

  ComponentSession session;
  const HRESULT created = session.Create();
  if (FAILED(created)) {
    std::cerr << "flv3: cannot create the component: " << FormatHResult(created) << '\n';
    return kExitFailure;
  }
  const OpenOutcome open = session.Open(sample.string(), {});
  if (FAILED(open.result.hr)) {
    std::cerr << "flv3: cannot open " << sample.string() << ": " << DescribeFailure(open.result) << '\n';
    return kExitFailure;
  }
  IFLVFile3& file = *session.File();
  std::vector<std::string> written;
  int status = kExitOk;

  // 1. What the file holds.
  const auto video = DescribeVideo(file);
  const auto audio = DescribeAudio(file);
  std::cout << "== " << sample.string() << " (opened in " << open.openMs << " ms)\n"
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
    std::cerr << "flv3: no settings XML: " << DescribeFailure(made) << '\n';
    status = kExitFailure;
  } else {
    std::string error;
    if (WriteSettingsFile((folder / "settings.xml").string(), settings, error)) {
      written.push_back("settings.xml");
    } else {
      std::cerr << "flv3: " << error << '\n';
      status = kExitFailure;
    }
  }

  // 2. Every compressed frame and tag.
  const PacketReport packets = ReadPackets(file);
  std::cout << "\n== packets\n" << PacketsSummary(packets);
  {
    std::ostringstream text;
    JsonWriter json(text);
    WritePacketsJson(json, packets);
    text << '\n';
    if (WriteText(folder / "packets.json", text.str())) written.push_back("packets.json");
  }

  // 3. One seek point, three modes.
  std::cout << "\n== thumbnails, seeking to " << kSeekPoint << " ms\n";
  const char* modeNames[] = {"exact (decode up to the time)", "key frame before", "key frame after"};
  for (int mode = 0; mode < 3; ++mode) {
    CallResult failure;
    const auto picture = TakePicture(file, kSeekPoint, mode, failure);
    const std::string name = "thumb-mode" + std::to_string(mode) + ".png";
    std::string error;
    if (!picture) {
      std::cerr << "flv3: mode " << mode << ": " << DescribeFailure(failure) << '\n';
      status = kExitFailure;
    } else if (!WritePng((folder / name).string(), *picture, error)) {
      std::cerr << "flv3: " << error << '\n';
      status = kExitFailure;
    } else {
      written.push_back(name);
      std::cout << "mode " << mode << "  " << modeNames[mode] << ": the frame at " << picture->start << " ms, "
                << picture->width << "x" << picture->height << " -> " << name << '\n';
    }
  }

  // 4. The decoded audio from the start.
  if (audio) {
    CallResult failure;
    std::string error;
    const auto pcm = DecodeAudioToWav(file, 0.0, std::nullopt, (folder / "audio.wav").string(), failure, error);
    if (!pcm) {
      std::cerr << "flv3: audio: " << (error.empty() ? DescribeFailure(failure) : error) << '\n';
      status = kExitFailure;
    } else {
      written.push_back("audio.wav");
      std::cout << "\n== audio\n"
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
      std::cerr << "flv3: reopen: " << DescribeFailure(reopen.result) << '\n';
      status = kExitFailure;
    } else {
      const auto video2 = DescribeVideo(*again.File());
      const auto audio2 = DescribeAudio(*again.File());
      std::cout << "\n== reopening with settings.xml\n"
                << "scan    " << open.openMs << " ms, " << open.progressEvents << " progress events\n"
                << "restore " << reopen.openMs << " ms, "
                << (reopen.Scanned() ? "the settings did not restore: scanned" : "no scan") << '\n'
                << "video   " << (video2 ? VideoSummary(*video2) : "none") << '\n'
                << "audio   " << (audio2 ? AudioSummary(*audio2) : "none") << '\n';
    }
  }

  std::cout << "\nwrote " << written.size() << " files to " << fs::absolute(folder).string() << '\n';
  return status;
}

}  // namespace

CommandRunner DefineDemoCommand(CLI::App& command) {
  auto options = std::make_shared<DemoOptions>();
  command.add_option("--out", options->out, "Folder to write into (default: a new flv3-demo-<time> folder here)");
  command.add_option("--sample", options->sample, "FLV file to use instead of the bundled demo.flv");
  return [options] { return RunDemo(*options); };
}

}  // namespace flv3
