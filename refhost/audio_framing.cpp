/*
 * Works out frame sizes from header bits alone and builds ADTS headers for raw AAC frames. The
 * functions keep no state and don't depend on each other. Both length functions return 0 for a
 * missing, short or invalid header, and a nonzero result may exceed size, so the caller must check
 * that the whole frame has arrived.
 */
#include "refhost/audio_framing.h"

namespace refhost {

std::size_t MpegAudioFrameLength(const BYTE* b, std::size_t size) {
  if (b == nullptr || size < 4 || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return 0;
  const int version = (b[1] >> 3) & 3;  // 0 MPEG 2.5, 1 reserved, 2 MPEG 2, 3 MPEG 1
  const int layer = (b[1] >> 1) & 3;    // 1 layer III, 2 layer II, 3 layer I
  const int bitrateIndex = b[2] >> 4;
  const int rateIndex = (b[2] >> 2) & 3;
  const int padding = (b[2] >> 1) & 1;
  if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return 0;

  static constexpr int kBitrates[5][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG 1 layer I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG 1 layer II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG 1 layer III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG 2 layer I
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG 2 layers II, III
  };
  static constexpr int kRates[3] = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  // Layer bits run backwards (3 is layer I), so MPEG 1 layer III gives row 3 - 1 = 2.
  const int table = mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4);
  const long bitrate = kBitrates[table][bitrateIndex] * 1000L;
  const long rate = kRates[rateIndex] >> (mpeg1 ? 0 : (version == 2 ? 1 : 2));
  if (layer == 3) return static_cast<std::size_t>((12 * bitrate / rate + padding) * 4);
  const long perFrame = (layer == 1 && !mpeg1) ? 72 : 144;  // layer III of MPEG 2 and 2.5 has half the samples
  // MPEG 1 layer III at 128 kbit/s and 44100 Hz: 144 * 128000 / 44100 = 417, or 418 with padding.
  return static_cast<std::size_t>(perFrame * bitrate / rate + padding);
}

std::size_t AdtsFrameLength(const BYTE* b, std::size_t size) {
  // The mask ignores the MPEG version and CRC bits but requires layer 0, which
  // MpegAudioFrameLength rejects, so no header passes both.
  if (b == nullptr || size < 7 || b[0] != 0xFF || (b[1] & 0xF6) != 0xF0) return 0;
  const std::size_t length =
      (static_cast<std::size_t>(b[3] & 0x03) << 11) | (static_cast<std::size_t>(b[4]) << 3) | (b[5] >> 5);
  const std::size_t header = (b[1] & 0x01) ? 7 : 9;
  return length < header ? 0 : length;
}

std::optional<std::array<BYTE, 7>> AdtsHeaderFor(const std::vector<BYTE>& asc, std::size_t rawLength) {
  if (asc.size() < 2) return std::nullopt;
  const int objectType = asc[0] >> 3;
  const int rateIndex = ((asc[0] & 0x07) << 1) | (asc[1] >> 7);
  const int channelConfig = (asc[1] >> 3) & 0x0F;
  const std::size_t length = rawLength + 7;
  // These limits match the header's field widths: two bits of profile, three of channels, 13 of
  // length, header included.
  if (objectType < 1 || objectType > 4 || rateIndex > 12 || channelConfig > 7 || length > 0x1FFF) return std::nullopt;
  const int profile = objectType - 1;
  std::array<BYTE, 7> h{};
  h[0] = 0xFF;
  h[1] = 0xF1;  // MPEG-4, layer 0, no CRC
  h[2] = static_cast<BYTE>((profile << 6) | (rateIndex << 2) | (channelConfig >> 2));
  h[3] = static_cast<BYTE>(((channelConfig & 3) << 6) | (length >> 11));
  h[4] = static_cast<BYTE>((length >> 3) & 0xFF);
  h[5] = static_cast<BYTE>(((length & 7) << 5) | 0x1F);  // buffer fullness 0x7FF: variable rate
  h[6] = 0xFC;
  return h;
}

}  // namespace refhost
