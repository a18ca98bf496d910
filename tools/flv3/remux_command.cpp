// flv3 remux IN OUT [--json] [--progress|--no-progress]: copies the samples
// of IN as they are stored into a new FLV file OUT, through two component
// objects: one reads IN with both compressed switches set, the other writes
// OUT with the reader's formats and both compressed switches set.
#include <CLI/CLI.hpp>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "commands.h"
#include "component_session.h"
#include "host/host_interfaces.h"
#include "failure.h"
#include "progress_bar.h"
#include "stream_copy.h"

namespace flv3 {

namespace {

struct RemuxOptions {
  std::string input;
  std::string output;
  bool json = false;
  bool progress = false;
  bool noProgress = false;
};

// The compressed frames of the reader. The black frame that reading puts in
// front of a stream starting later than 0 is no sample of the file, so it is
// skipped: the written stream starts with the first stored frame, at its
// time.
class CompressedVideo final : public CopySource {
 public:
  explicit CompressedVideo(IFLVFile3& reader) : reader_(reader) {}

  bool Next(CopyItem& item, std::optional<CallResult>& failure) override {
    for (;;) {
      ComPtr<IUnknown> object;
      const CallResult r = CallWithFailureInfo([&] { return reader_.ReadVideo(object.put()); });
      if (FAILED(r.hr)) {
        failure = r;
        return false;
      }
      if (!object) return false;
      ComPtr<IHostVideoFrame> frame = object.As<IHostVideoFrame>();
      LONG kind = 0;
      if (frame) frame->get_Kind(&kind);
      if (kind != kHostKindCompressed) continue;
      double time = 0.0;
      frame->get_StartTime(&time);
      // frame holds a reference of its own: object's is handed on.
      item = CopyItem{std::move(object), time};
      return true;
    }
  }

 private:
  IFLVFile3& reader_;
};

// The audio tags of the reader, one per read. A read of count 0 stamps its
// buffer from the start of the stream (StartTime + Duration is the tag's
// time), so each buffer is given the time up to the next tag as its
// Duration, which is what the writer adds up into the tag times.
class CompressedAudio final : public CopySource {
 public:
  explicit CompressedAudio(IFLVFile3& reader) : reader_(reader) {}

  bool Next(CopyItem& item, std::optional<CallResult>& failure) override {
    if (!started_) {
      started_ = true;
      haveAhead_ = Read(ahead_, failure);
    }
    if (!haveAhead_) return false;
    // The tag read ahead becomes item (the written one goes now); its
    // buffer is kept for the stamp, which needs the tag after it.
    ComPtr<IHostAudioBuffer> buffer = std::move(ahead_.buffer);
    item = std::move(ahead_.item);
    haveAhead_ = Read(ahead_, failure);
    if (failure) return false;
    double duration = lastDuration_;
    if (haveAhead_) {
      duration = ahead_.item.time - item.time;
    } else {
      // The last tag lasts to the end of the stream, if the stream says so.
      double end = 0.0;
      reader_.get_audioDuration(&end);
      if (end > item.time) duration = end - item.time;
    }
    lastDuration_ = duration;
    buffer->put_Duration(duration);
    return true;
  }

 private:
  // A buffer read ahead, kept as the interface it is stamped through.
  struct Tag {
    CopyItem item;
    ComPtr<IHostAudioBuffer> buffer;
  };

  // The next tag into tag; false at the stream's end or on a failure.
  bool Read(Tag& tag, std::optional<CallResult>& failure) {
    ComPtr<IUnknown> object;
    const CallResult r = CallWithFailureInfo([&] { return reader_.ReadAudioSamples(0, object.put()); });
    if (FAILED(r.hr)) {
      failure = r;
      return false;
    }
    ComPtr<IHostAudioBuffer> buffer = object.As<IHostAudioBuffer>();
    if (!buffer) return false;
    double start = 0.0, duration = 0.0;
    buffer->get_StartTime(&start);
    buffer->get_Duration(&duration);
    // Before a stream's first tag a read of count 0 answers a header with no
    // audio and no time, again and again: such a stream cannot be copied tag
    // by tag. Only a buffer without time needs its size looked at.
    bool empty = false;
    if (duration == 0.0) {
      LONG size = 0;
      buffer->get_Size(&size);
      empty = size <= kWaveHeaderBytes;
    }
    if (empty && emptyBefore_) {
      failure = CallResult{E_FAIL, "the audio starts after 0: reading by tags gives nothing before the first one"};
      return false;
    }
    emptyBefore_ = empty;
    tag.item.sample = std::move(object);
    tag.item.time = start + duration;
    tag.buffer = std::move(buffer);
    return true;
  }

  static constexpr LONG kWaveHeaderBytes = 18;
  bool emptyBefore_ = false;
  IFLVFile3& reader_;
  bool started_ = false;
  Tag ahead_;
  bool haveAhead_ = false;
  double lastDuration_ = 0.0;
};

int RunRemux(const RemuxOptions& options) {
  if (RefuseOutputOverInput(options.input, options.output)) return kExitUsage;
  const auto began = std::chrono::steady_clock::now();
  ComponentSession reading;
  ComponentSession writing;
  if (!OpenCopy(options.input, reading, writing)) return kExitFailure;
  const bool showProgress = ProgressWanted(ProgressModeOf(options.progress, options.noProgress));
  ProgressBar bar(showProgress, "remuxing");
  IFLVFile3& reader = *reading.File();
  IFLVFile3& writer = *writing.File();
  reader.put_CompressedVideo(VARIANT_TRUE);
  reader.put_CompressedAudio(VARIANT_TRUE);

  LONG videoTracks = 0, audioTracks = 0;
  reader.get_videoTracksCount(&videoTracks);
  reader.get_audioTracksCount(&audioTracks);
  writer.put_videoTracksCount(videoTracks);
  writer.put_audioTracksCount(audioTracks);
  if (videoTracks != 0) {
    ComPtr<IUnknown> format;
    reader.get_videoFormat(format.put());
    writer.put_videoFormat(format.get());
  }
  if (audioTracks != 0) {
    ComPtr<IUnknown> format;
    reader.get_audioFormat(format.put());
    writer.put_audioFormat(format.get());
  }
  writer.put_CompressedVideo(VARIANT_TRUE);
  writer.put_CompressedAudio(VARIANT_TRUE);

  OutputFile output(options.output);
  if (!StartOutput(writer, options.output, output)) return kExitFailure;
  const double total = CopyLength(reader);
  CompressedVideo video(reader);
  CompressedAudio audio(reader);
  CopyOutcome copied =
      CopyStreams(writer, videoTracks != 0 ? &video : nullptr, audioTracks != 0 ? &audio : nullptr,
                  showProgress ? [&](double t) { bar.Update(total > 0 ? static_cast<int>(t * 100 / total) : 0); }
                               : std::function<void(double)>{},
                  CopyTimes::kAsInTheSource);
  CloseCopy(writer, reader, copied);
  bar.Finish();
  return ReportCopy("remux", options.input, output, copied, began, options.json);
}

}  // namespace

CommandRunner DefineRemuxCommand(CLI::App& command) {
  auto options = std::make_shared<RemuxOptions>();
  command.add_option("IN", options->input, "FLV file to read")->required();
  command.add_option("OUT", options->output, "FLV file to write")->required();
  command.add_flag("--json", options->json, "Print one JSON object instead of a summary");
  auto* progress = command.add_flag("--progress", options->progress, "Show the progress bar even when stderr is not a terminal");
  auto* noProgress = command.add_flag("--no-progress", options->noProgress, "Never show the progress bar");
  progress->excludes(noProgress);
  return [options] { return RunRemux(*options); };
}

}  // namespace flv3
