// The settings text a host hands over, kept as UTF-8: half the room of its
// UTF-16 form, and the form the XML parser reads in place.
#pragma once

#include <string>
#include <string_view>

class CSettingsText {
 public:
  CSettingsText() = default;
  explicit CSettingsText(std::u16string_view text) { Assign(text); }

  // Replaces the text by the UTF-8 form of a UTF-16 one (an unpaired
  // surrogate becomes U+FFFD). The earlier text stays when this throws.
  void Assign(std::u16string_view text);
  CSettingsText& operator=(std::u16string_view text) {
    Assign(text);
    return *this;
  }

  bool empty() const { return utf8_.empty(); }
  // Hands the UTF-8 text over and leaves this one empty.
  std::string TakeUtf8() {
    std::string out;
    out.swap(utf8_);
    return out;
  }
  void swap(CSettingsText& other) noexcept { utf8_.swap(other.utf8_); }

  // True when the text is the UTF-8 form of that UTF-16 text.
  friend bool operator==(const CSettingsText& a, std::u16string_view b);

 private:
  std::string utf8_;
};
