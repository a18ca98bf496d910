/*
 * Builds the wave header for decoded PCM in two steps. Channel count and channel mask are settled
 * first; then the header's form, block alignment and byte rate are derived from the settled count,
 * not from the stream's own.
 */
#include "reading/pcm_wave_header.h"

#include <bit>

namespace {

constexpr std::uint16_t kFormatExtensible = 0xFFFE;
constexpr std::uint8_t kPcmSubformat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                            0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Mask for c channels when the given mask does not fit (index c - 1).
constexpr std::uint32_t kDefaultMask[8] = {0x1, 0x3, 0xB, 0x33, 0x37, 0x3F, 0x637, 0x63F};

// Channels and mask used when no mask is given, for c = 3..12 (index c - 3).
constexpr std::int32_t kChannelsWithoutMask[10] = {3, 3, 4, 4, 5, 5, 6, 6, 7, 8};
// Each mask has as many bits set as the count at the same index above: 7 channels become 5 with
// 0x37.
constexpr std::uint32_t kMaskWithoutMask[10] = {0xB, 0x7, 0xF, 0x33, 0x37, 0x3B, 0x3F, 0x633, 0x637, 0x63F};

}  // namespace

std::vector<std::uint8_t> MakePcmWaveHeader(const _AudioStream& stream) {
  std::int32_t c = stream.channels;
  std::uint32_t m = stream.channelMask;
  if (m != 0) {
    // A mask of 0x3 for 6 channels has two bits set, so 0x3F replaces it; the range check keeps
    // the index inside the table.
    if (std::popcount(m & 0x3FFFFu) != c && c >= 1 && c <= 8) m = kDefaultMask[c - 1];
  } else {
    m = 3;
    if (c >= 3 && c <= 12) {
      m = kMaskWithoutMask[c - 3];
      c = kChannelsWithoutMask[c - 3];
    }
  }
  const bool extensible = c > 2;
  std::vector<std::uint8_t> h(extensible ? 40 : 18, 0);
  std::uint8_t* p = h.data();
  const std::uint32_t bits = static_cast<std::uint32_t>(stream.bitsPerSample);
  const std::uint32_t blockAlign = static_cast<std::uint32_t>(c) * bits / 8;
  WaveHeaderView::Put16(p, kWaveTag, extensible ? kFormatExtensible : kWaveFormatPcm);
  WaveHeaderView::Put16(p, kWaveChannels, static_cast<std::uint32_t>(c));
  WaveHeaderView::Put32(p, kWaveSamplesPerSec, static_cast<std::uint32_t>(stream.sampleRate));
  WaveHeaderView::Put32(p, kWaveAvgBytesPerSec, blockAlign * static_cast<std::uint32_t>(stream.sampleRate));
  WaveHeaderView::Put16(p, kWaveBlockAlign, blockAlign);
  WaveHeaderView::Put16(p, kWaveBitsPerSample, bits);
  if (extensible) {
    // The 22 bytes are 2 for the valid bits, 4 for the mask and 16 for the subformat.
    WaveHeaderView::Put16(p, kWaveExtraSize, 22);
    WaveHeaderView::Put16(p, 18, bits);  // valid bits per sample
    WaveHeaderView::Put32(p, 20, m);
    std::copy(std::begin(kPcmSubformat), std::end(kPcmSubformat), p + 24);
  }
  return h;
}
