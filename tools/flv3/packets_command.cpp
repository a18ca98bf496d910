// flv3 packets FILE [--json]: every compressed video frame and audio tag the
// component delivers, in order, with times, sizes and key flags.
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

namespace flv3 {

namespace {

struct PacketsOptions {
  std::string file;
  bool json = false;
};

// The stderr line of each stream whose reading stopped; true when one did.
bool ReportReadFailures(const std::optional<CallResult>& video, const std::optional<CallResult>& audio) {
  // Iterates over addresses, not copies, so that comparing with &video tells which stream the
  // failure belongs to. Both failures are reported, video first.
  for (const auto* failure : {&video, &audio}) {
    if (!*failure) continue;
    FailureLine(**failure) << "reading " << (failure == &video ? "video" : "audio")
                           << " stopped: " << DescribeFailure(**failure);
  }
  return video || audio;
}

// Every packet is printed as it is read: the output never waits for, nor
// holds, the whole listing.
int RunPackets(const PacketsOptions& options) {
  ComponentSession session;
  if (!session.CreateAndOpen(options.file)) return kExitFailure;
  IFLVFile3& file = *session.File();
  // Both switches are set before the first read, since the callbacks below list packets as stored.
  file.put_CompressedVideo(VARIANT_TRUE);
  file.put_CompressedAudio(VARIANT_TRUE);
  // A failure is kept rather than returned at once: when video stops early, the audio is still
  // read and listed, and the reports follow afterwards.
  std::optional<CallResult> videoFailure;
  std::optional<CallResult> audioFailure;
  bool readFailed = false;
  if (options.json) {
    JsonWriter json(std::cout);
    json.BeginObject();
    json.Key("video").BeginArray();
    // The callback writes into the array that is open at that moment, so each read has to stay
    // between its BeginArray and EndArray.
    videoFailure = ReadVideoPackets(file, [&](const VideoPacket& p) { WritePacketJson(json, p); });
    json.EndArray();
    json.Key("audio").BeginArray();
    audioFailure = ReadAudioPackets(file, [&](const AudioPacket& p) { WritePacketJson(json, p); });
    json.EndArray();
    readFailed = ReportReadFailures(videoFailure, audioFailure);
    // The failure fields belong to the outer object, so they go in before EndObject. A stopped
    // read thus still gives a complete JSON object, with the packets read so far.
    if (readFailed) WriteFailureFields(json, kExitFailure, FirstFailure());
    json.EndObject();
    std::cout << '\n';
  } else {
    PacketTotals totals;
    std::cout << "stream  start_ms  duration_ms  size  key  kind\n";
    videoFailure = ReadVideoPackets(file, [&](const VideoPacket& p) {
      totals.Add(p);
      std::cout << "video   " << p.start << "  " << p.duration << "  " << p.size << "  " << (p.key ? "K" : "-")
                << "  " << (p.black ? "black" : "frame") << '\n';
    });
    audioFailure = ReadAudioPackets(file, [&](const AudioPacket& p) {
      totals.Add(p);
      std::cout << "audio   " << p.start << "  " << p.duration << "  " << p.size << '\n';
    });
    // After a failed read the summary covers only the packets that were delivered before it
    // stopped.
    std::cout << PacketsSummary(totals);
    readFailed = ReportReadFailures(videoFailure, audioFailure);
  }
  // Buffered output may fail only when it is flushed, for example on a full disk; testing the
  // stream without this flush could return success for a cut-off listing.
  std::cout.flush();
  if (!std::cout) {
    FailureLine() << "cannot write the listing";
    return kExitFailure;
  }
  return readFailed ? kExitFailure : kExitOk;
}

}  // namespace

CommandRunner DefinePacketsCommand(CLI::App& command) {
  // CLI11 fills these fields during parsing, after this function has returned. The runner captures
  // the shared pointer, which keeps them alive until it is called.
  auto options = std::make_shared<PacketsOptions>();
  command.add_option("FILE", options->file, "FLV file to open")->required();
  command.add_flag("--json", options->json, "Print one JSON object instead of a listing");
  return [options] { return RunPackets(*options); };
}

}  // namespace flv3
