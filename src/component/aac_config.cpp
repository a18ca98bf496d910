/*
 * Reads the first two bytes of an AAC AudioSpecificConfig into profile, rate, channels and mask,
 * then derives the ADTS frequency index from the rate. Values outside the tables leave the
 * matching members as they were initialised.
 */
#include "component/aac_config.h"

#include "flv/big_endian.h"

#include <array>
#include <cstddef>

namespace {

constexpr std::array<std::int32_t, 12> kSampleRates = {96000, 88200, 64000, 48000, 44100, 32000,
                                                       24000, 22050, 16000, 12000, 11025, 8000};

// By channel configuration 1 to 8.
constexpr std::array<std::int32_t, 8> kChannels = {1, 2, 3, 4, 5, 6, 8, 0};
constexpr std::array<std::uint32_t, 8> kChannelMasks = {0x3, 0x3, 0x7, 0x107, 0x37, 0x3F, 0x63F, 0};

// ADTS profile by audio object type 1 to 9.
constexpr std::array<std::int32_t, 9> kProfiles = {0, 1, 2, 1, 0, 1, 2, 3, 1};

// Lowest rate of each ADTS sampling frequency index 0 to 10; lower rates give 11.
constexpr std::array<int, 11> kAdtsThresholds = {92017, 75132, 55426, 46009, 37566, 27713,
                                                 23004, 18783, 13856, 11502, 9391};

}  // namespace

CAACConfig::CAACConfig(const std::vector<std::uint8_t>& config) {
  if (config.size() < 2) return;
  // The first 13 bits: object type (5), frequency index (4), channel configuration (4).
  const unsigned bits = (static_cast<unsigned>(config[0]) << 8) | config[1];
  const unsigned objectType = bits >> 11;
  const unsigned frequencyIndex = (bits >> 7) & 0xFu;
  const unsigned channelConfig = (bits >> 3) & 0xFu;

  if (objectType >= 1 && objectType <= kProfiles.size()) profile = kProfiles[objectType - 1];
  if (frequencyIndex < kSampleRates.size()) sampleRate = kSampleRates[frequencyIndex];
  if (channelConfig >= 1 && channelConfig <= kChannels.size()) {
    channels = kChannels[channelConfig - 1];
    channelMask = kChannelMasks[channelConfig - 1];
  }
  bitsPerSample = 16;
  frequencyRate_ = sampleRate;
  frequencyIndex_ = AdtsFrequencyIndex(sampleRate);
}

// The thresholds fall, so the first one reached is the nearest index: 44100 passes 46009 by and
// stops at 37566, index 4. This also places rates that are not in kSampleRates, such as 47000 at
// index 3.
int AdtsFrequencyIndex(int sampleRate) {
  for (std::size_t i = 0; i < kAdtsThresholds.size(); ++i) {
    if (sampleRate >= kAdtsThresholds[i]) return static_cast<int>(i);
  }
  return 11;
}
