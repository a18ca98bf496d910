// flv3 info FILE [--json] [--progress|--no-progress]: opens the file through
// the component and prints what it reports about the streams.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <string>

#include "commands.h"
#include "component_session.h"
#include "json_writer.h"
#include "progress_bar.h"
#include "stream_info.h"

namespace flv3 {

namespace {

struct InfoOptions {
  std::string file;
  bool json = false;
  bool progress = false;
  bool noProgress = false;
};

void PrintJson(const InfoOptions& options, LONG status, const OpenOutcome& open,
               const std::optional<VideoDescription>& video, const std::optional<AudioDescription>& audio) {
  JsonWriter json(std::cout);
  json.BeginObject();
  json.Key("file").String(options.file);
  json.Key("status").Int(status);
  json.Key("hresult").Int(open.result.hr);
  json.StringField("message", open.result.message);
  json.Key("openMs").Double(open.openMs);
  json.Key("video");
  WriteVideoJson(json, video);
  json.Key("audio");
  WriteAudioJson(json, audio);
  json.Key("hresultHex").String(FormatHResult(open.result.hr));
  json.Key("progressEvents").Int(open.progressEvents);
  json.EndObject();
  std::cout << '\n';
}

void PrintSummary(const InfoOptions& options, LONG status, const OpenOutcome& open,
                  const std::optional<VideoDescription>& video, const std::optional<AudioDescription>& audio) {
  std::cout << "file    " << options.file << '\n'
            << "opened  in " << open.openMs << " ms, status " << status << '\n'
            << "video   " << (video ? VideoSummary(*video) : "none") << '\n'
            << "audio   " << (audio ? AudioSummary(*audio) : "none") << '\n';
}

int RunInfo(const InfoOptions& options) {
  ComponentSession session;
  const HRESULT created = session.Create();
  if (FAILED(created)) {
    std::cerr << "flv3: cannot create the component: " << FormatHResult(created) << '\n';
    return kExitFailure;
  }

  const ProgressMode mode = options.progress ? ProgressMode::kOn
                            : options.noProgress ? ProgressMode::kOff
                                                 : ProgressMode::kAuto;
  ProgressBar bar(ProgressWanted(mode), "opening");
  const OpenOutcome open = session.Open(options.file, [&](LONG, LONG percent) {
    bar.Update(percent);
    return false;
  });
  bar.Finish();

  IFLVFile3& file = *session.File();
  LONG status = 0;
  file.get_Status(&status);
  const auto video = DescribeVideo(file);
  const auto audio = DescribeAudio(file);

  if (options.json) {
    PrintJson(options, status, open, video, audio);
  } else if (SUCCEEDED(open.result.hr)) {
    PrintSummary(options, status, open, video, audio);
  }
  if (FAILED(open.result.hr)) {
    std::cerr << "flv3: cannot open " << options.file << ": " << DescribeFailure(open.result) << '\n';
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

CommandRunner DefineInfoCommand(CLI::App& command) {
  auto options = std::make_shared<InfoOptions>();
  command.add_option("FILE", options->file, "FLV file to open")->required();
  command.add_flag("--json", options->json, "Print one JSON object instead of a summary");
  auto* progress = command.add_flag("--progress", options->progress, "Show the progress bar even when stderr is not a terminal");
  auto* noProgress = command.add_flag("--no-progress", options->noProgress, "Never show the progress bar");
  progress->excludes(noProgress);
  return [options] { return RunInfo(*options); };
}

}  // namespace flv3
