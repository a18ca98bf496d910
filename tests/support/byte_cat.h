// Joining byte strings, for tests that state their input piece by piece.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

// The pieces joined in order.
inline std::vector<std::uint8_t> Cat(std::initializer_list<std::vector<std::uint8_t>> pieces) {
  std::vector<std::uint8_t> out;
  for (const auto& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}
