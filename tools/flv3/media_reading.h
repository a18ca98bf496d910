// Reading an open file as a host does, for the packets, thumb, audio and
// demo subcommands: every compressed sample in order, one decoded picture
// after a seek, decoded PCM over a time range; and writing what was read
// as PNG and WAV files.
#pragma once

#include <cstdint>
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

// Sets CompressedVideo and CompressedAudio, then reads ReadVideo until it
// gives nothing and ReadAudioSamples(0) until it gives nothing.
PacketReport ReadPackets(IFLVFile3& file);

// {"video": [{"start","duration","size","key","kind"[,"cts"]}...], "audio": [{"start","duration","size"}...]};
// "cts" only where it is not 0.
void WritePacketsJson(JsonWriter& json, const PacketReport& report);

// Counts, key frames, bytes and time ranges in a few lines.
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

// Decoded PCM: the wave header of the first buffer and the samples of all.
struct DecodedAudio {
  std::vector<std::uint8_t> header;  // WAVEFORMATEX, 18 or 40 bytes
  std::vector<std::uint8_t> pcm;
  double startMs = 0.0;
  double durationMs = 0.0;
  std::int32_t sampleRate = 0;
  std::int32_t channels = 0;
  std::int32_t bitsPerSample = 0;
};

// Decoded delivery; with fromMs a Seek there first; ReadAudio in steps of
// stepMs until the stream ends or toMs is reached. Nothing (and the call's
// result in failure) when the file has no audio or a read fails first.
std::optional<DecodedAudio> DecodeAudio(IFLVFile3& file, std::optional<double> fromMs, std::optional<double> toMs,
                                        CallResult& failure, double stepMs = 100.0);

// Writes a RIFF WAVE file with the buffer's own format; false with a reason.
bool WriteWav(const std::string& path, const DecodedAudio& audio, std::string& error);

}  // namespace flv3
