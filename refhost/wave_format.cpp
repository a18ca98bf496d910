/*
 * Turns wave headers into bytes and back, and builds the header that precedes decoded PCM samples.
 * ParseWaveFormat and SerializeWaveFormat walk the same field order through the little-endian
 * helpers, so a change to one has to be matched in the other. PcmBufferBytes chains the writing
 * side: PcmWaveFormat picks the plain or extensible form, SerializeWaveFormat flattens it, and the
 * samples follow directly.
 */
#include "refhost/wave_format.h"

#include <bit>
#include <cstring>

namespace refhost {
namespace {

// 00000001-0000-0010-8000-00AA00389B71 as stored in a wave header.
constexpr BYTE kPcmSubformat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                    0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

WORD Read16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
// Each byte is widened to DWORD before its shift, since a top byte of 0x80 or more shifted by 24
// as an int would reach the sign bit.
DWORD Read32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
         (static_cast<DWORD>(p[3]) << 24);
}
void Put16(std::vector<BYTE>& out, WORD v) {
  out.push_back(static_cast<BYTE>(v));
  out.push_back(static_cast<BYTE>(v >> 8));
}
void Put32(std::vector<BYTE>& out, DWORD v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

}  // namespace

std::optional<DWORD> WaveFormat::ExtensibleChannelMask() const {
  // 22 extra bytes are valid bits (2), mask (4) and subformat (16), which puts the mask at offset
  // 2 and the subformat at 6.
  if (formatTag != kWaveFormatExtensible || extra.size() < 22) return std::nullopt;
  return Read32(extra.data() + 2);
}

bool WaveFormat::IsPcm() const {
  if (formatTag == kWaveFormatPcm) return true;
  return formatTag == kWaveFormatExtensible && extra.size() >= 22 &&
         std::memcmp(extra.data() + 6, kPcmSubformat, sizeof(kPcmSubformat)) == 0;
}

std::optional<WaveFormat> ParseWaveFormat(const BYTE* bytes, std::size_t size) {
  if (bytes == nullptr || size < kWaveHeaderSize) return std::nullopt;
  const std::size_t extraSize = Read16(bytes + 16);
  // The size check above keeps this subtraction from wrapping. With 40 bytes, 22 announced extra
  // bytes just fit; with 39 the header is refused. Bytes after the header are allowed and ignored.
  if (extraSize > size - kWaveHeaderSize) return std::nullopt;
  WaveFormat f;
  f.formatTag = Read16(bytes);
  f.channels = Read16(bytes + 2);
  f.samplesPerSec = Read32(bytes + 4);
  f.avgBytesPerSec = Read32(bytes + 8);
  f.blockAlign = Read16(bytes + 12);
  f.bitsPerSample = Read16(bytes + 14);
  f.extra.assign(bytes + kWaveHeaderSize, bytes + kWaveHeaderSize + extraSize);
  return f;
}

std::vector<BYTE> SerializeWaveFormat(const WaveFormat& f) {
  std::vector<BYTE> out;
  out.reserve(f.Length());
  Put16(out, f.formatTag);
  Put16(out, f.channels);
  Put32(out, f.samplesPerSec);
  Put32(out, f.avgBytesPerSec);
  Put16(out, f.blockAlign);
  Put16(out, f.bitsPerSample);
  Put16(out, static_cast<WORD>(f.extra.size()));
  out.insert(out.end(), f.extra.begin(), f.extra.end());
  return out;
}

DWORD FittingChannelMask(int channels, DWORD mask) {
  if (mask != 0 && std::popcount(mask) == channels) return mask;
  // Front left/right, centre, LFE, back and side pairs in the usual order.
  static constexpr DWORD kDefaults[] = {0x0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
  if (channels >= 0 && channels < static_cast<int>(std::size(kDefaults))) return kDefaults[channels];
  // Nine or more channels take the lowest bits, so 9 gives 0x1FF; 32 and up are answered apart
  // because shifting a 32-bit value by 32 is undefined.
  return channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
}

WaveFormat PcmWaveFormat(int sampleRate, int channels, int bitsPerSample, DWORD channelMask) {
  WaveFormat f;
  f.channels = static_cast<WORD>(channels);
  f.samplesPerSec = static_cast<DWORD>(sampleRate);
  f.bitsPerSample = static_cast<WORD>(bitsPerSample);
  f.blockAlign = static_cast<WORD>(channels * bitsPerSample / 8);
  // Six channels of 16 bits at 48000 Hz give a block of 12 bytes and 576000 bytes per second.
  f.avgBytesPerSec = static_cast<DWORD>(f.blockAlign) * f.samplesPerSec;
  if (channels <= 2) {
    f.formatTag = kWaveFormatPcm;
    return f;
  }
  f.formatTag = kWaveFormatExtensible;
  Put16(f.extra, static_cast<WORD>(bitsPerSample));
  Put32(f.extra, FittingChannelMask(channels, channelMask));
  f.extra.insert(f.extra.end(), std::begin(kPcmSubformat), std::end(kPcmSubformat));
  return f;
}

std::vector<BYTE> PcmBufferBytes(int sampleRate, int channels, int bitsPerSample, DWORD channelMask,
                                 const std::vector<BYTE>& samples) {
  std::vector<BYTE> out = SerializeWaveFormat(PcmWaveFormat(sampleRate, channels, bitsPerSample, channelMask));
  out.insert(out.end(), samples.begin(), samples.end());
  return out;
}

}  // namespace refhost
