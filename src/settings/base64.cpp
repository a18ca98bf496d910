/*
 * Converts bytes to base64 text in lines and back; the length calculation and the appender share
 * one line width, so the reserved size matches what is written.
 */
#include "settings/base64.h"

#include <array>

namespace {

constexpr char16_t kAlphabet[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kGroupsPerLine = 19;

// Value of each ASCII character in the alphabet, -1 for the rest.
constexpr std::array<std::int8_t, 128> kValues = [] {
  std::array<std::int8_t, 128> values{};
  // Zero is the value of 'A', so unused slots need -1 to be told apart.
  values.fill(-1);
  for (std::int8_t i = 0; i < 64; ++i) values[kAlphabet[i]] = i;
  return values;
}();

void AppendGroup(std::u16string& out, std::uint32_t bits, std::size_t characters) {
  for (std::size_t i = 0; i < 4; ++i) {
    out.push_back(i < characters ? kAlphabet[(bits >> (18 - 6 * i)) & 0x3F] : u'=');
  }
}

}  // namespace

std::size_t Base64MimeLength(std::size_t size) {
  const std::size_t groups = size / 3;
  // For 58 bytes: 19 full groups and a remainder give 20 * 4 characters plus one CR LF, 82 in all.
  return (groups + (size % 3 != 0 ? 1 : 0)) * 4 + groups / kGroupsPerLine * 2;
}

void AppendBase64Mime(std::u16string& out, const std::uint8_t* data, std::size_t size) {
  out.reserve(out.size() + Base64MimeLength(size));
  const std::size_t groups = size / 3;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::uint8_t* p = data + 3 * g;
    AppendGroup(out, (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2], 4);
    if ((g + 1) % kGroupsPerLine == 0) out.append(u"\r\n");
  }
  const std::uint8_t* tail = data + 3 * groups;
  switch (size % 3) {
    case 1:
      AppendGroup(out, std::uint32_t{tail[0]} << 16, 2);
      break;
    case 2:
      AppendGroup(out, (std::uint32_t{tail[0]} << 16) | (std::uint32_t{tail[1]} << 8), 3);
      break;
    default:
      break;
  }
}

std::string DecodeBase64(std::u16string_view text) {
  std::string out;
  // The extra 2 covers unpadded input: 7 characters reserve 5 bytes and decode to 5.
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int pending = 0;
  for (const char16_t c : text) {
    // The bound is tested first because the character indexes a table of 128 entries.
    if (c >= kValues.size() || kValues[c] < 0) continue;
    bits = (bits << 6) | static_cast<std::uint32_t>(kValues[c]);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out.push_back(static_cast<char>((bits >> pending) & 0xFF));
      // Drops the bits already written, so at most 12 are ever held: 6 left over plus 6 new.
      bits &= (1u << pending) - 1;
    }
  }
  return out;
}
