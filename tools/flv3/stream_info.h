// What the component reports about an open file's streams, read through its
// interface and through copies of its format objects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json_writer.h"
#include "voziridarud3/voziridarud3.h"

namespace flv3 {

// Each field is absent when its getter failed; the format fields are also
// absent when the component handed out no format copy.
struct VideoDescription {
  std::optional<std::int64_t> tracksCount;
  std::optional<std::int64_t> trackNumber;
  std::optional<double> durationMs;
  std::optional<std::int64_t> fourCC;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::optional<double> frameRate;
  std::optional<std::int64_t> bitRate;
};

struct AudioDescription {
  std::optional<std::int64_t> tracksCount;
  std::optional<std::int64_t> trackNumber;
  std::optional<double> durationMs;
  std::optional<std::int64_t> formatTag;
  std::optional<std::int64_t> sampleRate;
  std::optional<std::int64_t> channels;
  std::optional<std::int64_t> bitsPerSample;
  std::optional<std::int64_t> bitRate;
};

// None when the stream's track count reads 0 (no such stream).
std::optional<VideoDescription> DescribeVideo(IFLVFile3& file);
std::optional<AudioDescription> DescribeAudio(IFLVFile3& file);

// The four characters of a FourCC, the first from the lowest byte; bytes
// outside printable ASCII show as '.'.
std::string FourCCToString(std::uint32_t fourCC);

// The stream as a JSON object, or null for none.
void WriteVideoJson(JsonWriter& json, const std::optional<VideoDescription>& video);
void WriteAudioJson(JsonWriter& json, const std::optional<AudioDescription>& audio);

// One readable line, e.g. "AVC1 320x240, 25 fps, 55617 bit/s, 2983 ms (track 0 of 1)".
std::string VideoSummary(const VideoDescription& video);
std::string AudioSummary(const AudioDescription& audio);

}  // namespace flv3
