// The MPEG audio parser and the AAC configuration with its ADTS writer.
// Input: one byte n (low 4 bits), n configuration bytes, two bytes of frame
// length, one byte r of rate/channels for the parser reset, then MP3 data
// cut into Scan calls at every 0xFF 0xFE pair (so frames cross calls).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "component/aac_config.h"
#include "flv/mp3_parser.h"

namespace {

void FuzzAac(const std::vector<std::uint8_t>& config, int frameLength) {
  const CAACConfig aac(config);
  if (aac.channels < 0 || aac.channels > 8 || aac.sampleRate < 0 || aac.sampleRate > 96000) __builtin_trap();
  std::uint8_t header[8] = {0, 0, 0, 0, 0, 0, 0, 0x5A};
  aac.WriteAdtsHeader(header, frameLength);
  // Seven bytes and no more; the sync word and the length field as asked.
  if (header[7] != 0x5A) __builtin_trap();
  if (header[0] != 0xFF || (header[1] & 0xF0) != 0xF0) __builtin_trap();
  const int written = ((header[3] & 0x03) << 11) | (header[4] << 3) | (header[5] >> 5);
  if (written != (frameLength & 0x1FFF)) __builtin_trap();
  if (AdtsFrequencyIndex(aac.sampleRate) < 0 || AdtsFrequencyIndex(aac.sampleRate) > 15) __builtin_trap();
}

void FuzzMp3(int reset, const std::uint8_t* data, std::size_t size) {
  static const int kRates[4] = {0, 44100, 22050, 11025};
  CMP3Parser parser;
  parser.Reset(kRates[reset & 3], (reset >> 2) & 3);
  std::size_t begin = 0;
  std::size_t calls = 0;
  for (std::size_t i = 0;; ++i) {
    const bool end = i >= size;
    if (!end && !(i + 1 < size && data[i] == 0xFF && data[i + 1] == 0xFE)) continue;
    const double d = parser.Scan(data + begin, static_cast<std::uint32_t>(i - begin));
    if (!(d >= 0.0) || d > 1e12) __builtin_trap();
    for (std::uint32_t length : parser.FrameLengths(calls)) {
      if (length == 0) __builtin_trap();
    }
    ++calls;
    if (end) break;
    begin = i + 2;
    i = begin - 1;
  }
  if (parser.frameTable.size() != calls || parser.frameCount < 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t n = data[0] & 15u;
  if (size < 1 + n + 3) return 0;
  std::vector<std::uint8_t> config(data + 1, data + 1 + n);
  const int frameLength = (data[1 + n] << 8) | data[2 + n];
  FuzzAac(config, frameLength);
  FuzzMp3(data[3 + n], data + 4 + n, size - 4 - n);
  return 0;
}
