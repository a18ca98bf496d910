// flv3 thumb FILE --at MS [--mode 0|1|2] -o OUT.png [--json]: seeks, decodes
// one picture and writes it as a PNG file.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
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

// Filled by the command-line parser. The file, time and output are required there, so only the
// defaults of mode and json ever take effect.
struct ThumbOptions {
  std::string file;
  double at = 0.0;
  int mode = 0;
  std::string output;
  bool json = false;
};

int RunThumb(const ThumbOptions& options) {
  // Comes before anything is opened or written, so an output that names the input cannot overwrite
  // it.
  if (RefuseOutputOverInput(options.file, options.output)) return kExitUsage;
  ComponentSession session;
  if (!session.CreateAndOpen(options.file)) return kExitFailure;
  CallResult failure;
  // An empty result means failure, with the reason in failure; otherwise the picture carries its
  // own start time and size.
  const auto picture = TakePicture(*session.File(), options.at, options.mode, failure);
  if (!picture) {
    FailureLine(failure) << "no picture at " << options.at << " ms: " << DescribeFailure(failure);
    return kExitFailure;
  }
  std::string error;
  // Success is printed only after the file is written, so a failed write leaves standard output
  // empty.
  if (!WritePng(options.output, *picture, error)) {
    FailureLine() << error;
    return kExitFailure;
  }
  if (options.json) {
    JsonWriter json(std::cout);
    json.BeginObject();
    json.Key("output").String(options.output);
    json.Key("at").Double(options.at);
    json.Key("mode").Int(options.mode);
    // The time of the frame that was found, which can differ from the requested time in "at",
    // above all in the key frame modes.
    json.Key("start").Double(picture->start);
    json.Key("duration").Double(picture->duration);
    json.Key("width").Int(picture->width);
    json.Key("height").Int(picture->height);
    json.EndObject();
    std::cout << '\n';
  } else {
    std::cout << "wrote " << options.output << ": " << picture->width << "x" << picture->height << ", the frame at "
              << picture->start << " ms (" << picture->duration << " ms)\n";
  }
  return kExitOk;
}

}  // namespace

CommandRunner DefineThumbCommand(CLI::App& command) {
  // The parser stores into these fields after this function has returned, and the runner reads
  // them later. The shared pointer captured by the runner keeps them alive for both.
  auto options = std::make_shared<ThumbOptions>();
  command.add_option("FILE", options->file, "FLV file to open")->required();
  command.add_option("--at", options->at, "Time to seek to, in milliseconds")
      ->required()
      ->check(TimeInMs());
  // The range is enforced while parsing, so RunThumb passes the mode on unchecked.
  command.add_option("--mode", options->mode, "Seek mode: 0 exact, 1 key frame before, 2 key frame after")
      ->check(CLI::Range(0, 2));
  command.add_option("-o,--output", options->output, "PNG file to write")->required();
  command.add_flag("--json", options->json, "Print one JSON object with the picture's times and size");
  return [options] { return RunThumb(*options); };
}

}  // namespace flv3
