// MPEG audio frame parser used while a file is scanned: fixes the stream's
// parameters from the first valid header and measures every frame found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class CMP3Parser {
 public:
  // One four-byte MPEG audio frame header, taken big-endian. What the scan
  // asks of every position it tries is defined here, so that it inlines.
  class CFrameHeader {
   public:
    virtual ~CFrameHeader() = default;
    // Takes four bytes, the first in the top bits.
    void SetBytes(const std::uint8_t* bytes) {
      header = (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
               (static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
    }
    // Sync bits set and no reserved or unusable field value.
    bool IsValid() const {
      const std::uint32_t version = (header >> kVersionShift) & 3u;
      const std::uint32_t bitRateIndex = (header >> kBitRateShift) & 15u;
      const std::uint32_t sampleRateIndex = (header >> kSampleRateShift) & 3u;
      const std::uint32_t emphasis = header & 3u;
      return header > kSyncMinimum && version != kVersionReserved && GetLayer() != kLayerReserved &&
             bitRateIndex != kBitRateFree && bitRateIndex != kBitRateBad && sampleRateIndex != kSampleRateReserved &&
             emphasis != kEmphasisReserved;
    }
    // 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5, 0 reserved.
    int GetVersion() const;
    // Samples per second; 0 for the reserved version.
    int GetSampleRate() const {
      return kSampleRates[(header >> kVersionShift) & 3u][(header >> kSampleRateShift) & 3u];
    }
    // Kilobits per second; 0 for the free and bad indexes.
    int GetBitRate() const;
    // 1 for single channel, else 2.
    int GetChannels() const;
    // The raw layer field: 3 Layer I, 2 Layer II, 1 Layer III, 0 reserved.
    int GetLayer() const { return static_cast<int>((header >> kLayerShift) & 3u); }
    // 1 when the frame carries a padding byte.
    int GetPadding() const { return static_cast<int>((header >> kPaddingShift) & 1u); }

    std::uint32_t header = 0;

   private:
    // Bit fields, counted from the least significant bit, and the values
    // that make a header unusable.
    static constexpr std::uint32_t kSyncMinimum = 0xFFDFFFFFu;  // every header with 11 sync bits set is above it
    static constexpr int kVersionShift = 19;
    static constexpr int kLayerShift = 17;
    static constexpr int kBitRateShift = 12;
    static constexpr int kSampleRateShift = 10;
    static constexpr int kPaddingShift = 9;
    static constexpr int kChannelModeShift = 6;
    static constexpr std::uint32_t kVersionReserved = 1;
    static constexpr int kLayerReserved = 0;
    static constexpr std::uint32_t kBitRateFree = 0;
    static constexpr std::uint32_t kBitRateBad = 15;
    static constexpr std::uint32_t kSampleRateReserved = 3;
    static constexpr std::uint32_t kEmphasisReserved = 2;
    static constexpr std::uint32_t kChannelModeMono = 3;
    // Samples per second by version field and sample-rate index.
    static constexpr int kSampleRates[4][4] = {
        {11025, 12000, 8000, 0},   // MPEG-2.5
        {0, 0, 0, 0},              // reserved
        {22050, 24000, 16000, 0},  // MPEG-2
        {44100, 48000, 32000, 0},  // MPEG-1
    };
  };

  // Frames found in one payload: their duration, and where their lengths
  // end in frameLengths. The lengths of all calls lie in that one table, in
  // call order, each call's after the previous call's, so that a call
  // costs no allocation of its own.
  struct FrameTableEntry {
    double duration = 0.0;
    std::size_t lengthsEnd = 0;
  };

  CMP3Parser();
  CMP3Parser(const CMP3Parser&) = delete;
  CMP3Parser& operator=(const CMP3Parser&) = delete;
  ~CMP3Parser();

  // Empties the totals and the frame table; the stream takes the given parameters.
  void Reset(int sampleRate, int channels);
  // Walks the frames of one payload; returns their duration in milliseconds.
  // A header whose frame length would be unusable (0, negative, overflowing)
  // counts as not found, so the scan always moves on and ends; the average
  // bit rate is kept as it is while no frame has been found.
  double Scan(const std::uint8_t* data, std::uint32_t count);

  // The stream's parameters, fixed by the first valid header after a reset.
  int GetSampleRate() const { return sampleRate; }
  int GetChannels() const { return channels; }
  // The frame lengths of frame-table entry i, in the order found.
  std::span<const std::uint32_t> FrameLengths(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : frameTable[i - 1].lengthsEnd;
    return std::span<const std::uint32_t>(frameLengths).subspan(begin, frameTable[i].lengthsEnd - begin);
  }

  std::int32_t frameCount = 0;
  std::int32_t versionNumber = 0;
  std::int32_t sampleRate = 0;
  std::int32_t channels = 0;
  std::int32_t layer = 0;
  std::int32_t bitRate = 0;  // bit/s: the first header's, then the running average
  std::uint64_t totalBytes = 0;
  std::vector<FrameTableEntry> frameTable;  // one entry per Scan call
  std::vector<std::uint32_t> frameLengths;  // every frame since the reset
  double totalDuration = 0.0;
  std::unique_ptr<CFrameHeader> headerObject;
};
