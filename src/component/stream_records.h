// The per-stream records of the component and their index entries, and the
// plain state of the component object that the subsystems work on.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "component/aac_config.h"
#include "component/unlocked_field.h"
#include "host/host_interfaces.h"
#include "platform/bstr.h"
#include "platform/heap.h"
#include "platform/mutex.h"
#include "reading/mp3_parser.h"
#include "streams/flash_stream.h"
#include "streams/heap_buffer.h"

// Four-character code with the first character in the lowest byte.
constexpr std::uint32_t MakeFourCC(const char (&s)[5]) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[0])) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[1])) << 8) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[2])) << 16) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[3])) << 24);
}

// Wave format tags of the audio formats this system handles.
constexpr std::uint32_t kWaveFormatPcm = 1;
constexpr std::uint32_t kWaveFormatMp3 = 0x0055;
constexpr std::uint32_t kWaveFormatAac = 0xA106;
constexpr std::uint32_t kWaveFormatAlaw = 0x0006;
constexpr std::uint32_t kWaveFormatMulaw = 0x0007;
constexpr std::uint32_t kWaveFormatSpeex = 0xA109;
// No tag is registered for these two; ours are two letters, "SF" (Flash
// ADPCM, as FFmpeg's WAV tables call it) and "NM" (Nellymoser).
constexpr std::uint32_t kWaveFormatFlashAdpcm = 0x5346;
constexpr std::uint32_t kWaveFormatNellymoser = 0x4E4D;

// One indexed video tag.
struct _StreamDataVideo {
  std::uint64_t filePosition = 0;  // first byte of the tag (its TagType)
  std::uint32_t dataLength = 0;    // payload after the one-byte video header
  double time = 0.0;               // ms
  double duration = 0.0;           // ms
  std::int32_t frameType = 0;      // 1 key, 2 inter, 3 disposable inter

  bool operator==(const _StreamDataVideo&) const = default;
};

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

// Size of the wave-format block: an 18-byte header plus at most 162 extra bytes.
constexpr std::size_t kWaveFormatBlockSize = 180;
constexpr std::size_t kWaveFormatHeaderSize = 18;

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

// Little-endian fields of the WAVEFORMATEX header at the front of a block.
struct WaveHeaderView {
  static std::uint16_t Get16(const std::uint8_t* p, std::size_t offset) {
    return static_cast<std::uint16_t>(p[offset] | (p[offset + 1] << 8));
  }
  static std::uint32_t Get32(const std::uint8_t* p, std::size_t offset) {
    return static_cast<std::uint32_t>(p[offset]) | (static_cast<std::uint32_t>(p[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(p[offset + 2]) << 16) | (static_cast<std::uint32_t>(p[offset + 3]) << 24);
  }
  static void Put16(std::uint8_t* p, std::size_t offset, std::uint32_t v) {
    p[offset] = static_cast<std::uint8_t>(v);
    p[offset + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  static void Put32(std::uint8_t* p, std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
};
// Offsets of the WAVEFORMATEX fields.
enum WaveField : std::size_t {
  kWaveTag = 0,
  kWaveChannels = 2,
  kWaveSamplesPerSec = 4,
  kWaveAvgBytesPerSec = 8,
  kWaveBlockAlign = 12,
  kWaveBitsPerSample = 14,
  kWaveExtraSize = 16,
};

// The stream description a file is being written with: what the metadata,
// the tag headers and the encoder drain of that file read. Kept apart from
// the records, in which the host may already describe the next file.
struct _WritingDescription {
  std::int32_t videoTracksCount = 0;
  std::int32_t hostCodecId = 0;
  std::uint32_t fourCC = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  double frameRate = 0.0;
  std::int32_t videoDataRate = 0;
  VARIANT_BOOL videoCompressed = 0;
  std::int32_t audioTracksCount = 0;
  std::uint32_t formatTag = 0;
  std::int32_t sampleRate = 0;
  std::int32_t channels = 0;
  std::int32_t bitsPerSample = 0;
  std::int32_t audioDataRate = 0;
  VARIANT_BOOL audioCompressed = 0;
};

// Damage the scan repaired on its way through a file.
struct _ScanRepairs {
  std::uint32_t timestampResets = 0;  // timestamps that started again, shifted to go on
  std::uint32_t resyncs = 0;          // impossible tag headers the scan found its way past
  std::uint64_t skippedBytes = 0;     // bytes passed over by those resyncs
};

// What the object's file is open for: the values get_Status reports. The
// field holding it stays a plain LONG-sized integer, as get_Status hands
// it out.
enum FileStatus : std::int32_t {
  kStatusClosed = 0,
  kStatusReading = 1,
  kStatusWriting = 2,
};

// Everything the component object holds besides its COM bookkeeping.
struct CFLVFileState {
  MutexHandle mutex = nullptr;
  std::optional<std::vector<std::uint8_t>> videoConfig;
  std::optional<std::vector<std::uint8_t>> audioConfig;
  CBstr fileName;
  std::uint64_t metaDataPosition = 0;
  std::int32_t status = kStatusClosed;  // a FileStatus
  std::int32_t seekMode = 0;
  _VideoStream videoStream;
  _AudioStream audioStream;
  std::unique_ptr<CFlashOutputStream> outputStream;
  std::unique_ptr<CFlashInputStream> inputStream;
  std::vector<std::uint32_t> availableAudioTags;
  std::vector<std::uint32_t> availableVideoFourCCs;
  std::u16string settingsXml;
  bool settingsXmlGiven = false;
  double lastKeyFrameTime = 0.0;
  // Writing compressed AAC: the sequence header built from the first ADTS
  // header has been written.
  bool aacSequenceHeaderWritten = false;
  // Writing: the video encoder has been given pictures since the file was
  // created, so it may still hold samples back at the close.
  bool videoEncoderFed = false;
  // Writing: the wave header of the last buffer handed to the audio encoder;
  // the end-of-stream buffer at the close carries the same one. Empty: the
  // encoder was given nothing.
  std::vector<std::uint8_t> audioEncoderInputHeader;
  // Writing: the description of the open output file as of its last write.
  _WritingDescription writtenDescription;
  // What the scan of the open file repaired. Not archived: a restored index
  // reports none.
  _ScanRepairs scanRepairs;
  // Writing: some bytes meant for the open output file did not reach it; the
  // file is incomplete and CloseFile says so.
  bool writeFailed = false;
};
