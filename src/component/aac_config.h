// AAC AudioSpecificConfig as the stream description needs it, and ADTS
// headers for the host's AAC objects.
#pragma once

#include <cstdint>
#include <vector>

class CAACConfig {
 public:
  // Reads the first 13 bits of the configuration. Bytes missing or values
  // outside the tables give 0 for the affected fields; nothing outside the
  // bytes or the tables is read.
  explicit CAACConfig(const std::vector<std::uint8_t>& config);

  // Writes the 7-byte ADTS header (no CRC) for a frame of frameLength bytes
  // (header included) over the first 7 bytes of buffer.
  void WriteAdtsHeader(std::uint8_t* buffer, int frameLength) const;

  std::int32_t sampleRate = 0;
  std::int32_t bitsPerSample = 16;
  std::int32_t channels = 0;
  std::uint32_t channelMask = 0;
  std::int32_t profile = 0;
};

// Sampling frequency index for a rate by the ADTS thresholds.
int AdtsFrequencyIndex(int sampleRate);
