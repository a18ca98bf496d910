#include "component/settings_text.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "component/base64.h"
#include "component/large_block.h"
#include "platform/bstr.h"
#include "platform/heap.h"

namespace {

constexpr std::u16string_view kCDataOpen = u"<![CDATA[";
constexpr std::u16string_view kCDataClose = u"]]>";

// Appends the UTF-8 form of a text. A text the component made is ASCII
// throughout, which narrows a block of units at a time; from the first
// other character on, the text goes through the full conversion.
void AppendUtf8(std::string& out, std::u16string_view text) {
  constexpr std::size_t kBlock = 32;
  const std::size_t start = out.size();
  ReserveLargeBlock(out, start + text.size());
  out.resize(start + text.size());
  const char16_t* in = text.data();
  char* o = out.data() + start;
  std::size_t i = 0;
  for (; i + kBlock <= text.size(); i += kBlock) {
    char16_t any = 0;
    for (std::size_t k = 0; k < kBlock; ++k) any |= in[i + k];
    if (any >= 0x80) break;
    for (std::size_t k = 0; k < kBlock; ++k) o[i + k] = static_cast<char>(in[i + k]);
  }
  for (; i < text.size() && in[i] < 0x80; ++i) o[i] = static_cast<char>(in[i]);
  if (i == text.size()) return;
  out.resize(start + i);
  out += Utf16ToUtf8(text.substr(i));
}

}  // namespace

void CSettingsText::Assign(std::u16string_view text) {
  CSettingsText next;
  // The first section whose content is all of the writer's base64 up to its
  // "]]>". Whatever the decoder takes is base64 characters and line breaks,
  // so no later section begins inside it and the search goes on behind it.
  std::size_t from = 0;
  std::size_t open = 0;
  while ((open = text.find(kCDataOpen, from)) != std::u16string_view::npos) {
    const std::size_t begin = open + kCDataOpen.size();
    const std::u16string_view rest = text.substr(begin);
    if (!next.cutBytes_) {
      // Room for the longest content any later section can have, too.
      const std::size_t room = rest.size() / 4 * 3 + 4;
      next.cutBytes_.reset(new char[room]);
      ProcessHeapPreferLargePages(next.cutBytes_.get(), room);
    }
    std::size_t bytes = 0;
    const std::size_t taken = DecodeCanonicalBase64Mime(rest, next.cutBytes_.get(), bytes);
    if (taken != 0 && rest.substr(taken).starts_with(kCDataClose)) {
      next.cutSize_ = bytes;
      AppendUtf8(next.utf8_, text.substr(0, begin));
      next.cutAt_ = next.utf8_.size();
      AppendUtf8(next.utf8_, rest.substr(taken));
      swap(next);
      return;
    }
    from = begin + taken;
  }
  next.cutBytes_.reset();
  AppendUtf8(next.utf8_, text);
  swap(next);
}

CSettingsText::CSettingsText(const CSettingsText& other)
    : utf8_(other.utf8_), cutSize_(other.cutSize_), cutAt_(other.cutAt_) {
  if (other.cutBytes_) {
    cutBytes_.reset(new char[cutSize_ + 1]);
    std::memcpy(cutBytes_.get(), other.cutBytes_.get(), cutSize_);
  }
}

CSettingsText& CSettingsText::operator=(const CSettingsText& other) {
  CSettingsText copy(other);
  swap(copy);
  return *this;
}

std::string CSettingsText::Whole() const {
  if (!HasCutSection()) return utf8_;
  std::string whole;
  ReserveLargeBlock(whole, utf8_.size() + Base64MimeLength(cutSize_));
  whole.append(utf8_, 0, cutAt_);
  AppendBase64Mime(whole, reinterpret_cast<const std::uint8_t*>(cutBytes_.get()), cutSize_);
  whole.append(utf8_, cutAt_);
  return whole;
}

std::string CSettingsText::TakeUtf8() {
  std::string out = HasCutSection() ? Whole() : std::move(utf8_);
  CSettingsText empty;
  swap(empty);
  return out;
}

void CSettingsText::swap(CSettingsText& other) noexcept {
  utf8_.swap(other.utf8_);
  cutBytes_.swap(other.cutBytes_);
  std::swap(cutSize_, other.cutSize_);
  std::swap(cutAt_, other.cutAt_);
}

bool operator==(const CSettingsText& a, std::u16string_view b) {
  std::string utf8;
  AppendUtf8(utf8, b);
  return a.Whole() == utf8;
}
