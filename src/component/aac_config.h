// AAC AudioSpecificConfig as the stream description needs it, and ADTS
// headers for the host's AAC objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "flv/big_endian.h"

// ADTS header of an AAC frame (no CRC): the 12-bit sync word, then over
// bytes 2 and 3 the profile (2 bits), the sampling frequency index (4), a
// private bit and the channel configuration (3).
constexpr std::size_t kAdtsHeaderSize = 7;
constexpr std::uint8_t kAdtsSyncByte = 0xFF;
constexpr std::uint8_t kAdtsSyncLowMask = 0xF0;
constexpr int kAdtsProfileShift = 6;
constexpr unsigned kAdtsProfileMask = 0x3;
constexpr int kAdtsFrequencyShift = 2;
constexpr unsigned kAdtsFrequencyMask = 0xF;
constexpr unsigned kAdtsChannelHighMask = 0x1;
constexpr int kAdtsChannelHighShift = 2;
constexpr int kAdtsChannelLowShift = 6;
constexpr unsigned kAdtsChannelLowMask = 0x3;

// The first two bytes of an AudioSpecificConfig: object type (5 bits),
// sampling frequency index (4), channel configuration (4).
constexpr int kAscObjectTypeShift = 11;
constexpr int kAscFrequencyShift = 7;
constexpr int kAscChannelShift = 3;

class CAACConfig {
 public:
  // Reads the first 13 bits of the configuration. Bytes missing or values
  // outside the tables give 0 for the affected fields; nothing outside the
  // bytes or the tables is read.
  explicit CAACConfig(const std::vector<std::uint8_t>& config);

  // Writes the 7-byte ADTS header (no CRC) for a frame of frameLength bytes
  // (header included) over the first 7 bytes of buffer. Inline, below: it
  // is written for every AAC tag read.
  void WriteAdtsHeader(std::uint8_t* buffer, int frameLength) const;

  std::int32_t sampleRate = 0;
  std::int32_t bitsPerSample = 16;
  std::int32_t channels = 0;
  std::uint32_t channelMask = 0;
  std::int32_t profile = 0;

 private:
  // The frequency index of the rate the configuration gave, so the header
  // of each frame need not search the thresholds.
  std::int32_t frequencyRate_ = 0;
  int frequencyIndex_ = 11;
};

// Sampling frequency index for a rate by the ADTS thresholds.
int AdtsFrequencyIndex(int sampleRate);

inline void CAACConfig::WriteAdtsHeader(std::uint8_t* buffer, int frameLength) const {
  std::uint32_t channelConfig = 0;
  if (channels >= 1 && channels <= 6) {
    channelConfig = static_cast<std::uint32_t>(channels);
  } else if (channels == 8) {
    channelConfig = 7;
  }
  // Written once per audio sample read, so the fields go straight into
  // their bytes; each value keeps to its field's low bits. The rate is
  // almost always the one the configuration gave.
  const int frequencyIndex = sampleRate == frequencyRate_ ? frequencyIndex_ : AdtsFrequencyIndex(sampleRate);
  const std::uint32_t profileBits = static_cast<std::uint32_t>(profile) & 0x3u;
  const std::uint32_t frequency = static_cast<std::uint32_t>(frequencyIndex) & 0xFu;
  const std::uint32_t length = static_cast<std::uint32_t>(frameLength) & 0x1FFFu;
  buffer[0] = 0xFF;  // syncword
  buffer[1] = 0xF1;  // syncword, ID 0, layer 0, protection absent
  // Bytes 2 to 5 as one word: profile, frequency index, private bit 0, the
  // channel configuration over bytes 2 and 3; original/copy, home,
  // copyright bit and start 0; the frame length; buffer fullness 0x7FF
  // begins.
  flv::PutBigEndian32(buffer + 2, profileBits << 30 | frequency << 26 | channelConfig << 22 | length << 5 | 0x1Fu);
  buffer[6] = 0xFC;  // the end of buffer fullness; one raw data block (0)
}
