// Reading an open file as a host does, for the packets, thumb, audio and
// demo subcommands: every compressed sample in order, one decoded picture
// after a seek, decoded PCM over a time range; and writing what was read
// as PNG and WAV files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "component_session.h"
#include "json_writer.h"
#include "voziridarud3/voziridarud3.h"

namespace flv3 {

// One delivered video frame: a compressed sample ("frame") or a picture the
// component made up, such as the black frame before the first one ("black").
struct VideoPacket {
  double start = 0.0;
  double duration = 0.0;
  std::int64_t size = 0;  // the sample's bytes
  bool key = false;
  bool black = false;
  std::int32_t cts = 0;  // composition offset, ms: presentation minus decoding time
};

// One audio tag as stored; size counts the bytes after the wave header.
struct AudioPacket {
  double start = 0.0;
  double duration = 0.0;
  std::int64_t size = 0;
};

struct PacketReport {
  std::vector<VideoPacket> video;
  std::vector<AudioPacket> audio;
  // The first read that failed, when one did; reading stopped there.
  std::optional<CallResult> videoFailure;
  std::optional<CallResult> audioFailure;
};

// Sets CompressedVideo, then reads ReadVideo until it gives nothing, handing
// each packet to each as it comes; the failed read, if one ended it.
std::optional<CallResult> ReadVideoPackets(IFLVFile3& file, const std::function<void(const VideoPacket&)>& each);
// Sets CompressedAudio, then reads ReadAudioSamples(0) until it gives
// nothing, as ReadVideoPackets.
std::optional<CallResult> ReadAudioPackets(IFLVFile3& file, const std::function<void(const AudioPacket&)>& each);

// Sets both compressed switches, then keeps every packet of both streams.
PacketReport ReadPackets(IFLVFile3& file);

// {"start","duration","size","key","kind"[,"cts"]}: "cts" only where it is not 0.
void WritePacketJson(JsonWriter& json, const VideoPacket& packet);
// {"start","duration","size"}
void WritePacketJson(JsonWriter& json, const AudioPacket& packet);
// {"video": [video packets...], "audio": [audio packets...]}
void WritePacketsJson(JsonWriter& json, const PacketReport& report);

// Counts, key frames, bytes and time ranges, added up packet by packet.
struct PacketTotals {
  void Add(const VideoPacket& packet);
  void Add(const AudioPacket& packet);
  std::int64_t videoFrames = 0, keys = 0, black = 0, videoBytes = 0;
  std::int64_t audioTags = 0, audioBytes = 0;
  double videoEnd = 0.0, audioEnd = 0.0;
};

// The totals in a few lines.
std::string PacketsSummary(const PacketTotals& totals);
std::string PacketsSummary(const PacketReport& report);

// A decoded picture as tightly packed 8-bit RGB rows, top to bottom.
struct Picture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> rgb;
  double start = 0.0;
  double duration = 0.0;
};

// Decoded delivery, SeekMode mode, Seek(atMs), one ReadVideo. Nothing (and
// the call's result in failure) when no picture came.
std::optional<Picture> TakePicture(IFLVFile3& file, double atMs, std::int32_t mode, CallResult& failure);

// Writes an 8-bit RGB PNG; false with a reason in error.
bool WritePng(const std::string& path, const Picture& picture, std::string& error);

// Decoded audio: the wave header of the first buffer and what was decoded.
struct DecodedAudio {
  std::vector<std::uint8_t> header;  // WAVEFORMATEX, 18 or 40 bytes
  std::uint64_t pcmBytes = 0;
  double startMs = 0.0;
  double durationMs = 0.0;
  std::int32_t sampleRate = 0;
  std::int32_t channels = 0;
  std::int32_t bitsPerSample = 0;
};

// Receives the samples of each decoded buffer as it arrives (audio has the
// header and format by then); false stops the decoding.
using PcmSink = std::function<bool(const DecodedAudio& audio, const std::uint8_t* pcm, std::size_t size)>;

// Decoded delivery; with fromMs a Seek there first; ReadAudio in steps of
// stepMs until the stream ends or toMs is reached, each buffer's samples
// handed to sink and let go. Nothing (and the call's result in failure)
// when the file has no audio, a read fails first or the sink stops. The
// audio read so far, with the failure, when a later read fails.
std::optional<DecodedAudio> DecodeAudio(IFLVFile3& file, std::optional<double> fromMs, std::optional<double> toMs,
                                        CallResult& failure, const PcmSink& sink, double stepMs = 100.0);

// DecodeAudio into a RIFF WAVE file at target with the buffers' own format,
// written as the samples arrive and put in place only when complete. A
// range whose samples a WAV file cannot hold is refused before anything is
// written. Nothing, with a reason in error (a file failure) or in failure
// (a call), when no file was written.
std::optional<DecodedAudio> DecodeAudioToWav(IFLVFile3& file, std::optional<double> fromMs,
                                             std::optional<double> toMs, const std::string& target,
                                             CallResult& failure, std::string& error);

}  // namespace flv3
