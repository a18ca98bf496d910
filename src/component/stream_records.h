// The per-stream records of the component and their index entries.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "component/aac_config.h"
#include "component/fourcc.h"
#include "component/unlocked_field.h"
#include "component/wave_format.h"
#include "flv/mp3_parser.h"
#include "host/host_interfaces.h"
#include "platform/heap.h"
#include "streams/heap_buffer.h"

// One indexed video tag. The two 4-byte fields sit together so that the
// entry has no padding (32 bytes, not 40): the index holds one per frame.
// The archive names the fields one by one, so its bytes do not follow this
// order.
struct _StreamDataVideo {
  std::uint64_t filePosition = 0;  // first byte of the tag (its TagType)
  double time = 0.0;               // ms
  double duration = 0.0;           // ms
  std::uint32_t dataLength = 0;    // payload after the one-byte video header
  std::int32_t frameType = 0;      // 1 key, 2 inter, 3 disposable inter

  bool operator==(const _StreamDataVideo&) const = default;
};
static_assert(sizeof(_StreamDataVideo) == 32);

// One indexed audio tag.
struct _StreamDataAudio {
  std::uint64_t filePosition = 0;
  std::uint32_t dataLength = 0;  // payload after the one-byte audio header
  double time = 0.0;
  double duration = 0.0;

  bool operator==(const _StreamDataAudio&) const = default;
};

struct _VideoStream {
  // Read and written by the unlocked track, time and duration properties.
  CUnlockedField<std::int32_t> trackNumber = -1;
  CUnlockedField<std::int32_t> tracksCount = 0;
  VARIANT_BOOL discontinuity = 0;
  VARIANT_BOOL compressed = 0;
  std::int32_t hostCodecId = 0;
  std::uint32_t fourCC = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  double frameRate = 0.0;
  std::int32_t dataRate = 0;  // bit/s
  double frameDuration = 0.0;
  std::uint64_t totalBytes = 0;
  CUnlockedField<double> currentTime = 0.0;
  CUnlockedField<double> duration = 0.0;
  std::uint32_t entryCount = 0;
  std::uint32_t currentIndex = 0;
  ComPtr<IHostVideoCodec> codec;
  ComPtr<IHostVideoFormat> format;
  std::vector<_StreamDataVideo> entries;
  ComPtr<IHostVideoFrame> lastFrame;
};

struct _AudioStream {
  // Read and written by the unlocked track, time and duration properties.
  CUnlockedField<std::int32_t> trackNumber = -1;
  CUnlockedField<std::int32_t> tracksCount = 0;
  VARIANT_BOOL discontinuity = 0;
  VARIANT_BOOL compressed = 0;
  std::uint32_t formatTag = 0;
  std::int32_t sampleRate = 0;
  std::int32_t channels = 0;
  std::int32_t bitsPerSample = 0;
  std::uint32_t channelMask = 0;
  std::int32_t dataRate = 0;
  std::uint64_t totalBytes = 0;
  CUnlockedField<double> currentTime = 0.0;
  CUnlockedField<double> duration = 0.0;
  std::uint32_t currentIndex = 0;
  std::uint32_t entryCount = 0;
  ComPtr<IHostAudioCodec> codec;
  ComPtr<IHostAudioFormat> format;
  std::array<std::uint8_t, kWaveFormatBlockSize> waveFormat{};
  std::vector<_StreamDataAudio> entries;
  std::int32_t carryCapacity = 0;
  std::int32_t carryLength = 0;
  HeapBuffer carryBuffer;
  CMP3Parser mp3Parser;
  std::unique_ptr<CAACConfig> aacConfig;
};
