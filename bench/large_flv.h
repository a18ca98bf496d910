// Writes large synthetic FLV files for the benchmarks: a real FLV header,
// an onMetaData tag (duration and filesize patched at the end, as a muxer
// does), Sorenson H.263-flagged video tags that begin with a picture header,
// and MP3-flagged audio tags made of MPEG-1 Layer III frames with valid frame
// headers, every tag followed by its correct PreviousTagSize. Payload bytes
// after the headers are filler; nothing here is meant to decode.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

struct LargeFlvShape {
  // Stop once the file holds this many bytes (0: no limit).
  std::uint64_t targetBytes = 0;
  // Stop once this many audio and video tags are written (0: no limit).
  std::uint64_t targetTags = 0;
  // Mean payload of an inter frame; key frames (every 25th) are 2.5 times
  // larger, and every size varies by up to a quarter either way.
  std::uint32_t videoPayloadBytes = 0;
  // MP3 frames in one audio tag and their bit rate (32 or 128 kbit/s;
  // 44100 Hz stereo either way).
  std::uint32_t mp3FramesPerTag = 1;
  std::uint32_t mp3KbitPerSecond = 128;
};

// A few big tags: 25 fps video of about 150 KiB a frame, one second of MP3 at
// 128 kbit/s per audio tag, until targetBytes.
LargeFlvShape BigTagsShape(std::uint64_t targetBytes);
// Many small tags: video of about 250 bytes a frame and one 32 kbit/s MP3
// frame per audio tag, until targetTags.
LargeFlvShape SmallTagsShape(std::uint64_t targetTags);

struct LargeFlvSummary {
  std::uint64_t bytes = 0;
  std::uint64_t videoTags = 0;
  std::uint64_t audioTags = 0;
  double durationMs = 0.0;
};

// Writes the file; false with a reason in error when it cannot be written.
// The same shape always gives the same bytes.
bool WriteLargeFlv(const std::string& path, const LargeFlvShape& shape, LargeFlvSummary* summary, std::string* error);

// The folder for generated files: dir when given, else $TMPDIR, else /tmp.
std::string BenchFolder(const std::string& dir);

}  // namespace bench
