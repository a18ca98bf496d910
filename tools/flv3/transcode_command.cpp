// flv3 transcode IN OUT [--video h263|h264|screen] [--audio pcm|mp3|aac]
//                       [--fps N] [--json] [--progress|--no-progress]:
// decodes IN through one component object (both compressed switches off)
// and writes OUT through another, whose encoders compress the pictures and
// the PCM into the chosen formats; the writer's frame slots convert the
// frame rate.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "commands.h"
#include "component_session.h"
#include "host/host_ids.h"
#include "host/host_interfaces.h"
#include "platform/class_table.h"
#include "failure.h"
#include "option_checks.h"
#include "progress_bar.h"
#include "refhost/video_codec.h"
#include "stream_copy.h"

namespace flv3 {

namespace {

// The default codec names must be keys of the target maps below, since they are looked up there
// when the user names none.
struct TranscodeOptions {
  std::string input;
  std::string output;
  std::string video = "h264";
  std::string audio = "aac";
  double fps = 0.0;  // 0: the source's
  int bFrames = 0;
  bool json = false;
  bool progress = false;
  bool noProgress = false;
};

// The format class to create for a codec name and the FourCC to set on it. Two codecs may share a
// class and differ only in the code, as h263 and screen do.
struct VideoTarget {
  const CLSID* clsid;
  const char* fourCC;
};
// The names must cover all that the --video check lets through: RunTranscode looks them up with
// at(), which throws for an unknown key.
const std::map<std::string, VideoTarget> kVideoTargets = {
    {"h263", {&CLSID_HostVideoFormat, "H263"}},
    {"h264", {&CLSID_HostAvcVideoFormat, "AVC1"}},
    {"screen", {&CLSID_HostVideoFormat, "SCRE"}},
};

// The audio counterpart, with the values that RunTranscode writes into the new format object.
struct AudioTarget {
  const CLSID* clsid;
  LONG formatTag;
  LONG bitRate;  // bit/s; 0 for PCM
  LONG maxChannels;
};
// The same names are listed again in the --audio check, so a new codec has to be added in both
// places.
const std::map<std::string, AudioTarget> kAudioTargets = {
    {"pcm", {&CLSID_HostPcmAudioFormat, 1, 0, 2}},
    {"mp3", {&CLSID_HostMp3AudioFormat, 0x55, 128000, 2}},
    {"aac", {&CLSID_HostAacAudioFormat, 0xA106, 128000, 2}},
};

// Packs the first character into the lowest byte, so "AVC1" becomes 0x31435641. The string needs
// at least four characters. The unsigned casts stop a negative char from spreading into the higher
// bytes and keep the shift by 24 out of a sign bit.
LONG FourCC(const char* s) {
  return static_cast<LONG>(static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) |
                           static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
                           static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 16 |
                           static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])) << 24);
}

template <typename T>
ComPtr<T> CopyOf(IFLVFile3& file, HRESULT (STDMETHODCALLTYPE IOrvoVideoFileTemplate::*getter)(IUnknown**)) {
  ComPtr<IUnknown> copy;
  // All ways of getting no format end in a null pointer, which the caller tests once.
  if (FAILED((file.*getter)(copy.put())) || !copy) return {};
  return copy.template As<T>();
}

template <typename T>
ComPtr<T> NewFormat(const CLSID& clsid) {
  ComPtr<T> format;
  // The result code is not kept: when creation fails CoCreateInstance sets the pointer to null,
  // and the caller tests for that.
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IidOf<T>(), format.put_void());
  return format;
}

// The next decoded sample of a read: false at the end of the stream (no
// sample, or one without the sample interface) and for a failed read, which
// goes to failure.
template <typename Sample, typename Read>
bool NextDecoded(Read&& read, CopyItem& item, std::optional<CallResult>& failure) {
  ComPtr<IUnknown> object;
  const CallResult r = CallWithFailureInfo([&] { return read(object.put()); });
  if (FAILED(r.hr)) {
    failure = r;
    return false;
  }
  // This is a second reference to the same object, so the start time can be read through it while
  // object itself is moved into the item below.
  ComPtr<Sample> sample = object.As<Sample>();
  if (!sample) return false;
  double time = 0.0;
  sample->get_StartTime(&time);
  // The item is replaced only when a sample was decoded; on the other paths it is left as it was.
  item = CopyItem{std::move(object), time};
  return true;
}

// Every picture the reader delivers, the black frame of a leading gap
// included: it keeps the pictures in time with the audio.
class DecodedVideo final : public CopySource {
 public:
  // Only a reference is kept, so the reader has to outlive this source.
  explicit DecodedVideo(IFLVFile3& reader) : reader_(reader) {}

  bool Next(CopyItem& item, std::optional<CallResult>& failure) override {
    return NextDecoded<IHostVideoFrame>([&](IUnknown** out) { return reader_.ReadVideo(out); }, item, failure);
  }

 private:
  IFLVFile3& reader_;
};

// PCM of the reader in buffers of samples sample frames.
class DecodedAudio final : public CopySource {
 public:
  // The buffer size is fixed for the whole copy and is passed to each read.
  DecodedAudio(IFLVFile3& reader, LONG samples) : reader_(reader), samples_(samples) {}

  bool Next(CopyItem& item, std::optional<CallResult>& failure) override {
    return NextDecoded<IHostAudioBuffer>([&](IUnknown** out) { return reader_.ReadAudioSamples(samples_, out); }, item,
                                         failure);
  }

 private:
  IFLVFile3& reader_;
  LONG samples_;
};

// Sets up one object to decode and one to encode, gives the writer its formats, then lets the
// shared copy functions do the work. The input checks and formats come before the output file, so
// an input that cannot be used ends the command before any output is created.
int RunTranscode(const TranscodeOptions& options) {
  if (RefuseOutputOverInput(options.input, options.output)) return kExitUsage;
  // Taken before the files are opened, so the reported time covers opening, copying and closing.
  const auto began = std::chrono::steady_clock::now();
  // A setting of the encoder library and not of the writer object, so it is made before either
  // component is created.
  refhost::SetAvcEncoderBFrames(options.bFrames);
  ComponentSession reading;
  ComponentSession writing;
  if (!OpenCopy(options.input, reading, writing)) return kExitFailure;
  ProgressBar bar(ProgressWanted(ProgressModeOf(options.progress, options.noProgress)), "transcoding");
  IFLVFile3& reader = *reading.File();
  IFLVFile3& writer = *writing.File();

  LONG videoTracks = 0, audioTracks = 0;
  reader.get_videoTracksCount(&videoTracks);
  reader.get_audioTracksCount(&audioTracks);
  // At most one track per stream is written: an input with 3 video tracks gives 1, and one with
  // none gives 0. The same test later decides whether a source or null goes to CopyStreams.
  writer.put_videoTracksCount(videoTracks != 0 ? 1 : 0);
  writer.put_audioTracksCount(audioTracks != 0 ? 1 : 0);

  if (videoTracks != 0) {
    // Only the size and frame rate are taken from the source; the class and the FourCC come from
    // the chosen codec.
    const ComPtr<IHostVideoFormat> source = CopyOf<IHostVideoFormat>(reader, &IOrvoVideoFileTemplate::get_videoFormat);
    const VideoTarget& target = kVideoTargets.at(options.video);
    ComPtr<IHostVideoFormat> format = NewFormat<IHostVideoFormat>(*target.clsid);
    if (!source || !format) {
      FailureLine() << "no video format to start from";
      return kExitFailure;
    }
    LONG width = 0, height = 0;
    double fps = 0.0;
    source->get_Width(&width);
    source->get_Height(&height);
    source->get_FrameRate(&fps);
    format->put_FourCC(FourCC(target.fourCC));
    // The default of 0 keeps the source's rate. With a 30 fps source, --fps 15 writes 15 and no
    // option writes 30.
    format->put_FrameRate(options.fps > 0 ? options.fps : fps);
    format->put_Width(width);
    format->put_Height(height);
    writer.put_videoFormat(format.get());
  }
  // Declared outside the block because the buffer size below needs it: 44100 Hz gives 4410 sample
  // frames, or 100 ms. Without audio it stays 0 and the size becomes 1, but then no audio is read.
  LONG audioRate = 0;
  if (audioTracks != 0) {
    const ComPtr<IHostAudioFormat> source = CopyOf<IHostAudioFormat>(reader, &IOrvoVideoFileTemplate::get_audioFormat);
    const AudioTarget& target = kAudioTargets.at(options.audio);
    ComPtr<IHostAudioFormat> format = NewFormat<IHostAudioFormat>(*target.clsid);
    if (!source || !format) {
      FailureLine() << "no audio format to start from";
      return kExitFailure;
    }
    LONG channels = 0;
    source->get_SampleRate(&audioRate);
    source->get_Channels(&channels);
    format->put_FormatTag(target.formatTag);
    format->put_SampleRate(audioRate);
    // Brings the channel count into the range the target takes: 6 becomes 2, and 0 becomes 1.
    format->put_Channels(std::clamp<LONG>(channels, 1, target.maxChannels));
    // Each audio target is set to 16 bits, whatever the source reports.
    format->put_BitsPerSample(16);
    format->put_BitRate(target.bitRate);
    writer.put_audioFormat(format.get());
  }

  // Holds the temporary file that the writer fills; the target itself is put in place only when
  // ReportCopy commits.
  OutputFile output(options.output);
  if (!StartOutput(writer, options.output, output)) return kExitFailure;
  const double total = CopyLength(reader);
  // A tenth of a second of PCM per buffer.
  const LONG samples = std::max<LONG>(audioRate / 10, 1);
  DecodedVideo video(reader);
  DecodedAudio audio(reader, samples);
  // A missing stream is passed as null. The bar gets whole percents: 1500 of 3000 ms gives 50, and
  // a total of 0 gives 0 in place of a division by zero.
  CopyOutcome copied = CopyStreams(writer, videoTracks != 0 ? &video : nullptr, audioTracks != 0 ? &audio : nullptr,
                                   [&](double t) { bar.Update(total > 0 ? static_cast<int>(t * 100 / total) : 0); });
  // Must come before ReportCopy, so that the file is closed when it is committed and a failed
  // close still prevents the commit.
  CloseCopy(writer, reader, copied);
  // The bar ends before the summary or failure line is printed, so the two do not mix.
  bar.Finish();
  return ReportCopy("transcode", options.input, output, copied, began, options.json);
}

}  // namespace

CommandRunner DefineTranscodeCommand(CLI::App& command) {
  // Shared for the same reason as in the other commands: the parser fills it after this function
  // returns, and the runner keeps it alive.
  auto options = std::make_shared<TranscodeOptions>();
  command.add_option("IN", options->input, "FLV file to read")->required();
  command.add_option("OUT", options->output, "FLV file to write")->required();
  command.add_option("--video", options->video, "Video codec to encode: h263, h264 or screen (default h264)")
      ->check(VideoCodecToWrite());
  command.add_option("--audio", options->audio, "Audio codec to encode: pcm, mp3 or aac (default aac)")
      ->check(CLI::IsMember({"pcm", "mp3", "aac"}));
  command.add_option("--fps", options->fps, "Frame rate to write (default: the source's)")
      ->check(FrameRate());
  command.add_option("--bframes", options->bFrames, "B-frames the H.264 encoder may use (default 0)")
      ->check(CLI::Range(0, 16));
  command.add_flag("--json", options->json, "Print one JSON object instead of a summary");
  auto* progress = command.add_flag("--progress", options->progress, "Show the progress bar even when stderr is not a terminal");
  auto* noProgress = command.add_flag("--no-progress", options->noProgress, "Never show the progress bar");
  // Giving both flags is refused while parsing, so at most one of the two is true when
  // RunTranscode picks the progress mode.
  progress->excludes(noProgress);
  return [options] { return RunTranscode(*options); };
}

}  // namespace flv3
