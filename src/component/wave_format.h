// The wave format tags this system handles and the fields of the
// WAVEFORMATEX header that audio formats and buffers carry.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Size of the wave-format block: an 18-byte header plus at most 162 extra bytes.
constexpr std::size_t kWaveFormatBlockSize = 180;
constexpr std::size_t kWaveFormatHeaderSize = 18;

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
