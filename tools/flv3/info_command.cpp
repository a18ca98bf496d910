// flv3 info FILE [--json] [--progress|--no-progress] [--settings IN.xml]
// [--save-settings OUT.xml]: opens the file through the component and prints
// what it reports about the streams; the settings XML of an earlier open
// spares the scan, and the one of this open can be kept for the next.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "commands.h"
#include "component_session.h"
#include "failure.h"
#include "json_writer.h"
#include "output_file.h"
#include "progress_bar.h"
#include "settings_file.h"
#include "stream_info.h"
#include "platform/bstr.h"
#include "platform/variant.h"

namespace flv3 {

namespace {

struct InfoOptions {
  std::string file;
  bool json = false;
  bool progress = false;
  bool noProgress = false;
  std::string settings;      // read before OpenFile
  std::string saveSettings;  // written after it
};

// What the scan repaired, as the component reports it through additional
// parameters of its own names.
struct Repairs {
  // Empty means the component gave no count, which is different from a count of zero.
  std::optional<std::int64_t> timestampResets;
  std::optional<std::int64_t> resyncs;
  std::optional<std::int64_t> skippedBytes;
};

// A count the component reports under name; nothing when it reports none
// (a file that did not open).
std::optional<std::int64_t> ReportedCount(IFLVFile3& file, const char16_t* name) {
  CBstr parameter(name);
  CVariant value;
  if (FAILED(file.GetAddParam(parameter.get(), &value))) return std::nullopt;
  // Only the two unsigned types count as an answer. Reading ulVal keeps large counts positive:
  // 3000000000 stays 3000000000, where the signed lVal would give -1294967296.
  if (value.vt == VT_UI4) return static_cast<std::int64_t>(value.ulVal);
  if (value.vt == VT_UI8) return static_cast<std::int64_t>(value.ullVal);
  return std::nullopt;
}

Repairs ReadRepairs(IFLVFile3& file) {
  return {ReportedCount(file, u"ScanTimestampResets"), ReportedCount(file, u"ScanResyncs"),
          ReportedCount(file, u"ScanSkippedBytes")};
}

// Also used for a failed open: hresult and message then carry the failure, and a stream or count
// that is missing is passed on as an empty optional.
void PrintJson(const InfoOptions& options, LONG status, const OpenOutcome& open,
               const std::optional<VideoDescription>& video, const std::optional<AudioDescription>& audio,
               const Repairs& repairs) {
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
  json.Key("scanned").Bool(open.Scanned());
  json.IntField("timestampResets", repairs.timestampResets);
  json.IntField("resyncs", repairs.resyncs);
  json.IntField("skippedBytes", repairs.skippedBytes);
  json.EndObject();
  std::cout << '\n';
}

// Called only after a successful open, so it has no failure to show; the caller reports that on
// stderr instead.
void PrintSummary(const InfoOptions& options, LONG status, const OpenOutcome& open,
                  const std::optional<VideoDescription>& video, const std::optional<AudioDescription>& audio) {
  std::cout << "file    " << options.file << '\n'
            << "opened  in " << open.openMs << " ms, status " << status << ", "
            << (open.Scanned() ? "scanned" : "index restored from the settings") << '\n'
            << "video   " << (video ? VideoSummary(*video) : "none") << '\n'
            << "audio   " << (audio ? AudioSummary(*audio) : "none") << '\n';
}

// Runs in a fixed order: create the component, hand over earlier settings, open, print, then save
// the new settings. Each failing step writes a failure line and ends the run, except that a failed
// open still prints its JSON object first.
int RunInfo(const InfoOptions& options) {
  // Checked before anything is opened or written, so that saving the settings cannot replace the
  // FLV file being read.
  if (!options.saveSettings.empty() && RefuseOutputOverInput(options.file, options.saveSettings)) return kExitUsage;
  ComponentSession session;
  const HRESULT created = session.Create();
  if (FAILED(created)) {
    FailureLine(created) << "cannot create the component: " << FormatHResult(created);
    return kExitFailure;
  }
  // The settings have to reach the component before Open, because they are what lets it restore
  // the index instead of scanning. Settings that cannot be read or are refused end the run; there
  // is no fallback to a plain scan.
  if (!options.settings.empty()) {
    CBstr text;
    std::string error;
    if (!ReadSettingsFile(options.settings, text, error)) {
      FailureLine() << error;
      return kExitFailure;
    }
    // The string is moved into the call, so text must not be used after this.
    const CallResult given = session.SetSettingsXml(std::move(text));
    if (FAILED(given.hr)) {
      FailureLine(given) << "the component refused the settings: " << DescribeFailure(given);
      return kExitFailure;
    }
  }

  ProgressBar bar(ProgressWanted(ProgressModeOf(options.progress, options.noProgress)), "opening");
  // The handler only draws the percentage and ignores the id. Its constant false means the open is
  // never cancelled from here.
  const OpenOutcome open = session.Open(options.file, [&](LONG, LONG percent) {
    bar.Update(percent);
    return false;
  });
  // Closes the bar before the summary or a failure line is printed.
  bar.Finish();

  IFLVFile3& file = *session.File();
  // The result of get_Status is not checked; the initial zero is what gets printed if the call
  // stores nothing.
  LONG status = 0;
  file.get_Status(&status);
  const auto video = DescribeVideo(file);
  const auto audio = DescribeAudio(file);

  // The JSON object is printed whether or not the open succeeded, so a reader of stdout gets the
  // status and hresult either way. The text summary appears only on success.
  if (options.json) {
    PrintJson(options, status, open, video, audio, ReadRepairs(file));
  } else if (SUCCEEDED(open.result.hr)) {
    PrintSummary(options, status, open, video, audio);
  }
  // Comes after the JSON output, so a failed open still ends with a failure line and kExitFailure,
  // and no settings are saved from it.
  if (FAILED(open.result.hr)) {
    FailureLine(open.result) << "cannot open " << options.file << ": " << DescribeFailure(open.result);
    return kExitFailure;
  }
  // The result is already on stdout by now; a failure here adds a failure line and changes the
  // exit status.
  if (!options.saveSettings.empty()) {
    std::u16string text;
    const CallResult made = session.GetSettingsXml(text);
    std::string error;
    if (FAILED(made.hr)) {
      FailureLine(made) << "no settings for " << options.file << ": " << DescribeFailure(made);
      return kExitFailure;
    }
    if (!WriteSettingsFile(options.saveSettings, text, error)) {
      FailureLine() << error;
      return kExitFailure;
    }
  }
  return kExitOk;
}

}  // namespace

CommandRunner DefineInfoCommand(CLI::App& command) {
  // Shared because the parser fills these fields after this function has returned, and the runner
  // reads them later still; the lambda's copy of the pointer keeps them alive.
  auto options = std::make_shared<InfoOptions>();
  command.add_option("FILE", options->file, "FLV file to open")->required();
  command.add_flag("--json", options->json, "Print one JSON object instead of a summary");
  auto* progress = command.add_flag("--progress", options->progress, "Show the progress bar even when stderr is not a terminal");
  auto* noProgress = command.add_flag("--no-progress", options->noProgress, "Never show the progress bar");
  // Giving both flags is a parse error, so at most one of the two is true when RunInfo passes them
  // to ProgressModeOf.
  progress->excludes(noProgress);
  command.add_option("--settings", options->settings,
                     "Settings XML of an earlier open (UTF-8), handed to the component before opening");
  command.add_option("--save-settings", options->saveSettings,
                     "Write the settings XML of this open (UTF-8), for a later --settings");
  return [options] { return RunInfo(*options); };
}

}  // namespace flv3
