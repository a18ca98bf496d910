// Four-character codes: case-blind comparison, byte by byte.
#include <gtest/gtest.h>

#include <cstdint>

#include "component/fourcc.h"

namespace {

// Every byte value in every place of the code, beside other bytes that
// are letters, no letters or have the top bit set: only 'a'..'z' change,
// each by itself.
TEST(FourCC, UpperLowersTheLettersOfEachByteAlone) {
  const std::uint8_t neighbours[] = {0x00, 0x40, 0x5B, 0x60, 0x61, 0x7A, 0x7B, 0x7F, 0x80, 0xE1, 0xFA, 0xFF};
  for (const std::uint8_t around : neighbours) {
    for (int place = 0; place < 4; ++place) {
      for (int value = 0; value < 256; ++value) {
        std::uint32_t code = 0;
        std::uint32_t expected = 0;
        for (int i = 0; i < 4; ++i) {
          const std::uint32_t b = i == place ? static_cast<std::uint32_t>(value) : around;
          code |= b << (8 * i);
          expected |= (b >= 'a' && b <= 'z' ? b - 0x20 : b) << (8 * i);
        }
        ASSERT_EQ(UpperFourCC(code), expected) << std::hex << code;
      }
    }
  }
  EXPECT_TRUE(FourCCEqualsIgnoreCase(MakeFourCC("avc1"), "AVC1"));
  EXPECT_FALSE(FourCCEqualsIgnoreCase(MakeFourCC("AVC2"), "AVC1"));
  // 0xC1 is no 'A' in any case.
  EXPECT_FALSE(FourCCEqualsIgnoreCase(0x314356C1u, "AVC1"));
}

}  // namespace
