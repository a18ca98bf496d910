// Big-endian fields read from bytes already in memory (a tag header taken
// whole from the read-ahead, a chunk searched for the next tag).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace flv {

// The unsigned value of the width (1 to 4) bytes at p, most significant first.
inline std::uint32_t BigEndian(const std::uint8_t* p, int width) {
  std::uint32_t value = 0;
  for (int i = 0; i < width; ++i) value = value << 8 | p[i];
  return value;
}

// Written out, so that the compiler sees one load and a byte swap; the
// scans decode two or three of them for every tag.
inline std::uint32_t BigEndian24(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}
inline std::uint32_t BigEndian32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Stores value at out, most significant byte first, as one word (byte
// stores are not merged into one where they sit among other stores).
inline void PutBigEndian32(std::uint8_t* out, std::uint32_t value) {
#if defined(__GNUC__)
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap32(value);
  std::memcpy(out, &value, sizeof value);
#else
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
#endif
}

}  // namespace flv
