// flv3 audio FILE -o OUT.wav [--from MS] [--to MS] [--json]: decodes the
// audio through the component and writes it as a WAV file.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "commands.h"
#include "component_session.h"
#include "failure.h"
#include "json_writer.h"
#include "media_reading.h"
#include "option_checks.h"
#include "output_file.h"

namespace flv3 {

namespace {

// The two times are optional so that a missing option differs from 0 ms; both are handed on to the
// decoder as they are.
struct AudioOptions {
  std::string file;
  std::string output;
  std::optional<double> from;
  std::optional<double> to;
  bool json = false;
};

int RunAudio(const AudioOptions& options) {
  // Compared only when both are given. Equal times pass: --from 500 --to 500 goes on, while --from
  // 500 --to 400 ends with status 2 before anything is opened.
  if (options.from && options.to && *options.to < *options.from) {
    FailureLine() << "--to " << *options.to << " is before --from " << *options.from;
    return kExitUsage;
  }
  if (RefuseOutputOverInput(options.file, options.output)) return kExitUsage;
  ComponentSession session;
  if (!session.CreateAndOpen(options.file)) return kExitFailure;
  // Two ways to learn of trouble: error holds a ready text and is preferred when not empty,
  // otherwise failure holds the call's result. failure can also be set when audio was returned,
  // which is the early stop handled below.
  CallResult failure;
  std::string error;
  const auto audio = DecodeAudioToWav(*session.File(), options.from, options.to, options.output, failure, error);
  if (!audio) {
    if (!error.empty()) {
      FailureLine() << error;
    } else {
      FailureLine(failure) << "no audio: " << DescribeFailure(failure);
    }
    return kExitFailure;
  }
  // Bytes of one sample for all channels: 2 channels at 16 bits give 2 * 2 = 4, so 176400 bytes
  // are 44100 frames. Zero channels or fewer than 8 bits give 0, which the next line keeps out of
  // the division.
  const std::uint64_t frameBytes = static_cast<std::uint64_t>(audio->channels) * (audio->bitsPerSample / 8);
  const std::uint64_t frames = frameBytes > 0 ? audio->pcmBytes / frameBytes : 0;
  // What was decoded before a failure is written all the same; the result
  // says that it stops early.
  const bool stoppedEarly = failure.hr != S_OK;
  if (stoppedEarly) FailureLine(failure) << "reading stopped early: " << DescribeFailure(failure);
  if (options.json) {
    JsonWriter json(std::cout);
    json.BeginObject();
    json.Key("output").String(options.output);
    json.Key("sampleRate").Int(audio->sampleRate);
    json.Key("channels").Int(audio->channels);
    json.Key("bitsPerSample").Int(audio->bitsPerSample);
    json.Key("frames").Int(static_cast<std::int64_t>(frames));
    json.Key("startMs").Double(audio->startMs);
    json.Key("durationMs").Double(audio->durationMs);
    if (stoppedEarly) WriteFailureFields(json, kExitFailure, FirstFailure());
    json.EndObject();
    std::cout << '\n';
  } else {
    std::cout << "wrote " << options.output << ": " << frames << " sample frames, " << audio->sampleRate << " Hz, "
              << audio->channels << " channels, " << audio->bitsPerSample << " bits, from " << audio->startMs
              << " ms for " << audio->durationMs << " ms\n";
  }
  // An early stop yields status 1 even though the WAV file and the report were written, so scripts
  // can tell a partial result.
  return stoppedEarly ? kExitFailure : kExitOk;
}

}  // namespace

CommandRunner DefineAudioCommand(CLI::App& command) {
  auto options = std::make_shared<AudioOptions>();
  command.add_option("FILE", options->file, "FLV file to open")->required();
  command.add_option("-o,--output", options->output, "WAV file to write")->required();
  command.add_option("--from", options->from, "Seek here first, in milliseconds")->check(TimeInMs());
  command.add_option("--to", options->to, "Stop at this time, in milliseconds")->check(TimeInMs());
  command.add_flag("--json", options->json, "Print one JSON object describing what was written");
  // CLI11 fills the options during parsing, after this function has returned; the captured
  // shared_ptr keeps them alive until the runner is called.
  return [options] { return RunAudio(*options); };
}

}  // namespace flv3
