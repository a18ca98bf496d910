// AAC configuration: the first 13 bits through the three tables, values
// outside them, and ADTS headers.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "component/aac_config.h"

namespace {

// The first two configuration bytes for object type, frequency index and
// channel configuration, with the three bits after them set to catch reads past 13 bits.
std::vector<std::uint8_t> Config(unsigned objectType, unsigned frequencyIndex, unsigned channelConfig) {
  const unsigned bits = (objectType << 11) | (frequencyIndex << 7) | (channelConfig << 3) | 0x7u;
  return {static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
}

std::array<std::uint8_t, 7> Adts(const CAACConfig& c, int frameLength) {
  std::array<std::uint8_t, 7> out{};
  c.WriteAdtsHeader(out.data(), frameLength);
  return out;
}

TEST(AacConfig, StereoAt44100) {
  const CAACConfig c({0x12, 0x10});
  EXPECT_EQ(c.profile, 1);
  EXPECT_EQ(c.sampleRate, 44100);
  EXPECT_EQ(c.channels, 2);
  EXPECT_EQ(c.channelMask, 0x3u);
  EXPECT_EQ(c.bitsPerSample, 16);
  EXPECT_EQ(CAACConfig({0x11, 0x90}).sampleRate, 48000);
}

TEST(AacConfig, BytesAfterTheFirstThirteenBitsAreIgnored) {
  const CAACConfig c({0x12, 0x17, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(c.profile, 1);
  EXPECT_EQ(c.sampleRate, 44100);
  EXPECT_EQ(c.channels, 2);
}

TEST(AacConfig, ProfileByObjectType) {
  // Index = object type 0 to 31; 0 and 10 upwards are outside the table.
  const int expected[32] = {0, 0, 1, 2, 1, 0, 1, 2, 3, 1};
  for (unsigned type = 0; type < 32; ++type) {
    SCOPED_TRACE(type);
    EXPECT_EQ(CAACConfig(Config(type, 4, 2)).profile, expected[type]);
  }
}

TEST(AacConfig, SampleRateByFrequencyIndex) {
  const int expected[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                            16000, 12000, 11025, 8000,  0,     0,     0,     0};
  for (unsigned index = 0; index < 16; ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(CAACConfig(Config(2, index, 2)).sampleRate, expected[index]);
  }
}

TEST(AacConfig, ChannelsAndMaskByChannelConfiguration) {
  const int channels[16] = {0, 1, 2, 3, 4, 5, 6, 8, 0};
  const std::uint32_t masks[16] = {0, 0x3, 0x3, 0x7, 0x107, 0x37, 0x3F, 0x63F, 0};
  for (unsigned config = 0; config < 16; ++config) {
    SCOPED_TRACE(config);
    const CAACConfig c(Config(2, 4, config));
    EXPECT_EQ(c.channels, channels[config]);
    EXPECT_EQ(c.channelMask, masks[config]);
  }
}

TEST(AacConfig, ShortConfigurationGivesDefinedValues) {
  const std::vector<std::vector<std::uint8_t>> configs = {{}, {0x12}};
  for (const auto& bytes : configs) {
    SCOPED_TRACE(bytes.size());
    const CAACConfig c(bytes);
    EXPECT_EQ(c.profile, 0);
    EXPECT_EQ(c.sampleRate, 0);
    EXPECT_EQ(c.channels, 0);
    EXPECT_EQ(c.channelMask, 0u);
    EXPECT_EQ(c.bitsPerSample, 16);
  }
}

TEST(AacConfig, AdtsHeader) {
  const CAACConfig stereo44({0x12, 0x10});
  EXPECT_EQ(Adts(stereo44, 7), (std::array<std::uint8_t, 7>{0xFF, 0xF1, 0x50, 0x80, 0x00, 0xFF, 0xFC}));
  // Profile 2, 48000 Hz, 8 channels (configuration 7), the largest frame length.
  const CAACConfig eight48(Config(3, 3, 7));
  EXPECT_EQ(Adts(eight48, 0x1FFF), (std::array<std::uint8_t, 7>{0xFF, 0xF1, 0x8D, 0xC3, 0xFF, 0xFF, 0xFC}));
  // A length wider than 13 bits keeps to its field.
  EXPECT_EQ(Adts(stereo44, 0x2000 + 7), Adts(stereo44, 7));
}

TEST(AacConfig, AdtsHeaderCarriesTheFrequencyIndexOfTheCurrentRate) {
  // Index = the configuration's frequency index; 12 to 15 give no rate.
  const int expected[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 11, 11, 11, 11};
  CAACConfig changed(Config(2, 4, 2));
  for (unsigned index = 0; index < 16; ++index) {
    SCOPED_TRACE(index);
    const CAACConfig c(Config(2, index, 2));
    EXPECT_EQ((Adts(c, 7)[2] >> 2) & 0xF, expected[index]);
    // A rate set after the configuration was read counts, not the one it gave.
    changed.sampleRate = c.sampleRate;
    EXPECT_EQ((Adts(changed, 7)[2] >> 2) & 0xF, expected[index]);
  }
  changed.sampleRate = 44100;
  EXPECT_EQ((Adts(changed, 7)[2] >> 2) & 0xF, 4);
}

TEST(AacConfig, AdtsHeaderOverwritesExactlySevenBytes) {
  std::array<std::uint8_t, 9> buffer;
  buffer.fill(0xAA);
  CAACConfig({0x12, 0x10}).WriteAdtsHeader(buffer.data(), 7);
  EXPECT_EQ(buffer, (std::array<std::uint8_t, 9>{0xFF, 0xF1, 0x50, 0x80, 0x00, 0xFF, 0xFC, 0xAA, 0xAA}));
}

TEST(AacConfig, AdtsChannelConfiguration) {
  struct Case {
    int channels;
    std::uint8_t byte2Low, byte3High;  // the three channel bits straddle bytes 2 and 3
  };
  const Case cases[] = {{0, 0, 0}, {1, 0, 0x40}, {2, 0, 0x80}, {5, 1, 0x40}, {6, 1, 0x80}, {7, 0, 0},
                        {8, 1, 0xC0}, {-1, 0, 0}};
  CAACConfig c({0x12, 0x10});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.channels);
    c.channels = k.channels;
    const auto h = Adts(c, 7);
    EXPECT_EQ(h[2] & 0x01, k.byte2Low);
    EXPECT_EQ(h[3] & 0xC0, k.byte3High);
  }
}

TEST(AacConfig, AdtsFrequencyIndexThresholds) {
  struct Case {
    int rate, index;
  };
  const Case cases[] = {
      {96000, 0}, {92017, 0}, {92016, 1}, {88200, 1}, {75132, 1}, {75131, 2}, {64000, 2}, {55426, 2},
      {55425, 3}, {48000, 3}, {46009, 3}, {46008, 4}, {44100, 4}, {37566, 4}, {32000, 5}, {27713, 5},
      {24000, 6}, {23004, 6}, {22050, 7}, {18783, 7}, {16000, 8}, {13856, 8}, {12000, 9}, {11502, 9},
      {11025, 10}, {9391, 10}, {9390, 11}, {8000, 11}, {0, 11}, {-5, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(AdtsFrequencyIndex(c.rate), c.index);
  }
  // The header carries the index derived from the rate.
  CAACConfig c({0x12, 0x10});
  c.sampleRate = 22050;
  EXPECT_EQ((Adts(c, 7)[2] >> 2) & 0xF, 7);
}

}  // namespace
