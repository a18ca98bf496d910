#include "component/settings_text.h"

#include <cstddef>

#include "component/large_block.h"
#include "platform/bstr.h"

namespace {

// The UTF-8 form of a text. A text the component made is ASCII throughout,
// which narrows a block of units at a time; from the first other character
// on, the text goes through the full conversion.
std::string ToUtf8(std::u16string_view text) {
  constexpr std::size_t kBlock = 32;
  std::string out;
  ReserveLargeBlock(out, text.size());
  out.resize(text.size());
  const char16_t* in = text.data();
  char* o = out.data();
  std::size_t i = 0;
  for (; i + kBlock <= text.size(); i += kBlock) {
    char16_t any = 0;
    for (std::size_t k = 0; k < kBlock; ++k) any |= in[i + k];
    if (any >= 0x80) break;
    for (std::size_t k = 0; k < kBlock; ++k) o[i + k] = static_cast<char>(in[i + k]);
  }
  for (; i < text.size() && in[i] < 0x80; ++i) o[i] = static_cast<char>(in[i]);
  if (i == text.size()) return out;
  out.resize(i);
  out += Utf16ToUtf8(text.substr(i));
  return out;
}

}  // namespace

void CSettingsText::Assign(std::u16string_view text) {
  std::string utf8 = ToUtf8(text);
  utf8_.swap(utf8);
}

bool operator==(const CSettingsText& a, std::u16string_view b) { return a.utf8_ == ToUtf8(b); }
