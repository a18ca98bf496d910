// Four-character codes and their comparisons.
#pragma once

#include <cstdint>

// Four-character code with the first character in the lowest byte.
constexpr std::uint32_t MakeFourCC(const char (&s)[5]) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[0])) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[1])) << 8) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[2])) << 16) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[3])) << 24);
}

// The code with each byte in 'a'..'z' lowered by 0x20 (the stored value is not changed).
constexpr std::uint32_t UpperFourCC(std::uint32_t code) {
  std::uint32_t out = 0;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t b = (code >> (8 * i)) & 0xFF;
    if (b >= 0x61 && b <= 0x7A) b -= 0x20;
    out |= b << (8 * i);
  }
  return out;
}

// Compares ignoring the case of letters.
constexpr bool FourCCEqualsIgnoreCase(std::uint32_t code, const char (&text)[5]) {
  return UpperFourCC(code) == UpperFourCC(MakeFourCC(text));
}
