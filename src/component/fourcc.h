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

// The code with each byte in 'a'..'z' lowered by 0x20 (the stored value is
// not changed). All four bytes at once, as the readers and writers compare
// codes for every frame: in the low seven bits of each byte, adding 0x1F
// sets the top bit from 'a' (0x61) on and adding 0x05 from 0x7B on, with no
// carry into the next byte; bytes with their own top bit set are no letters.
constexpr std::uint32_t UpperFourCC(std::uint32_t code) {
  const std::uint32_t low = code & 0x7F7F7F7Fu;
  const std::uint32_t letters = (low + 0x1F1F1F1Fu) & ~(low + 0x05050505u) & ~code & 0x80808080u;
  return code - (letters >> 2);
}

// Compares ignoring the case of letters.
constexpr bool FourCCEqualsIgnoreCase(std::uint32_t code, const char (&text)[5]) {
  return UpperFourCC(code) == UpperFourCC(MakeFourCC(text));
}
