// MPEG audio frame parser used while a file is scanned: fixes the stream's
// parameters from the first valid header and measures every frame found.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class CMP3Parser {
 public:
  // One four-byte MPEG audio frame header, taken big-endian.
  class CFrameHeader {
   public:
    virtual ~CFrameHeader() = default;
    void SetBytes(const std::uint8_t* bytes);
    bool IsValid() const;
    // 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5, 0 reserved.
    int GetVersion() const;
    int GetSampleRate() const;
    // Kilobits per second; 0 for the free and bad indexes.
    int GetBitRate() const;
    int GetChannels() const;
    int GetLayer() const;
    int GetPadding() const;

    std::uint32_t header = 0;
  };

  // Frames found in one payload.
  struct FrameTableEntry {
    double duration = 0.0;
    std::vector<std::uint32_t> lengths;
  };

  CMP3Parser();
  CMP3Parser(const CMP3Parser&) = delete;
  CMP3Parser& operator=(const CMP3Parser&) = delete;
  ~CMP3Parser();

  void Reset(int sampleRate, int channels);
  // Walks the frames of one payload; returns their duration in milliseconds.
  double Scan(const std::uint8_t* data, std::uint32_t count);

  int GetSampleRate() const { return sampleRate; }
  int GetChannels() const { return channels; }

  std::int32_t frameCount = 0;
  std::int32_t versionNumber = 0;
  std::int32_t sampleRate = 0;
  std::int32_t channels = 0;
  std::int32_t layer = 0;
  std::int32_t bitRate = 0;
  std::uint64_t totalBytes = 0;
  std::vector<FrameTableEntry> frameTable;
  double totalDuration = 0.0;
  std::unique_ptr<CFrameHeader> headerObject;
};
