// flv3 packets FILE [--json]: every compressed video frame and audio tag the
// component delivers, in order, with times, sizes and key flags.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <string>

#include "commands.h"
#include "component_session.h"
#include "json_writer.h"
#include "media_reading.h"

namespace flv3 {

namespace {

struct PacketsOptions {
  std::string file;
  bool json = false;
};

void PrintListing(const PacketReport& report) {
  std::cout << "stream  start_ms  duration_ms  size  key  kind\n";
  for (const VideoPacket& p : report.video) {
    std::cout << "video   " << p.start << "  " << p.duration << "  " << p.size << "  " << (p.key ? "K" : "-") << "  "
              << (p.black ? "black" : "frame") << '\n';
  }
  for (const AudioPacket& p : report.audio) {
    std::cout << "audio   " << p.start << "  " << p.duration << "  " << p.size << '\n';
  }
  std::cout << PacketsSummary(report);
}

int RunPackets(const PacketsOptions& options) {
  ComponentSession session;
  if (!session.CreateAndOpen(options.file)) return kExitFailure;
  const PacketReport report = ReadPackets(*session.File());
  if (options.json) {
    JsonWriter json(std::cout);
    WritePacketsJson(json, report);
    std::cout << '\n';
  } else {
    PrintListing(report);
  }
  int status = kExitOk;
  for (const auto* failure : {&report.videoFailure, &report.audioFailure}) {
    if (!*failure) continue;
    std::cerr << "flv3: reading " << (failure == &report.videoFailure ? "video" : "audio")
              << " stopped: " << DescribeFailure(**failure) << '\n';
    status = kExitFailure;
  }
  return status;
}

}  // namespace

CommandRunner DefinePacketsCommand(CLI::App& command) {
  auto options = std::make_shared<PacketsOptions>();
  command.add_option("FILE", options->file, "FLV file to open")->required();
  command.add_flag("--json", options->json, "Print one JSON object instead of a listing");
  return [options] { return RunPackets(*options); };
}

}  // namespace flv3
