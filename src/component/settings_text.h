// The settings text a host hands over, kept as UTF-8: half the room of its
// UTF-16 form, and the form the XML parser reads in place. The base64 of
// the index archive, most of a text the component wrote, is decoded as it
// arrives and kept as bytes: a quarter less room than its characters, and
// no parse over them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class CSettingsText {
 public:
  CSettingsText() = default;
  explicit CSettingsText(std::u16string_view text) { Assign(text); }
  CSettingsText(const CSettingsText& other);
  CSettingsText& operator=(const CSettingsText& other);
  CSettingsText(CSettingsText&&) noexcept = default;
  CSettingsText& operator=(CSettingsText&&) noexcept = default;

  // Replaces the text by the UTF-8 form of a UTF-16 one (an unpaired
  // surrogate becomes U+FFFD). The content of the first CDATA section that
  // is not empty and is exactly the base64 text SettingsXmlWriter::
  // AddBinaryCData writes for some bytes is kept as those bytes instead,
  // the section left empty. The earlier text stays when this throws.
  void Assign(std::u16string_view text);
  CSettingsText& operator=(std::u16string_view text) {
    Assign(text);
    return *this;
  }

  bool empty() const { return utf8_.empty(); }
  // Hands the whole UTF-8 text over (a cut section written back) and leaves
  // this one empty.
  std::string TakeUtf8();
  void swap(CSettingsText& other) noexcept;

  // Whether a section was cut out of the text.
  bool HasCutSection() const { return cutBytes_ != nullptr; }
  // The text with the cut section left empty.
  const std::string& KeptUtf8() const { return utf8_; }
  // Where the cut section's content was: a byte offset into KeptUtf8(),
  // just after its "<![CDATA[".
  std::size_t CutAt() const { return cutAt_; }
  // The bytes the cut section's base64 stood for.
  std::string_view CutBytes() const { return std::string_view(cutBytes_.get(), cutSize_); }

  // True when the whole text is the UTF-8 form of that UTF-16 text.
  friend bool operator==(const CSettingsText& a, std::u16string_view b);

 private:
  // The whole UTF-8 text.
  std::string Whole() const;

  std::string utf8_;
  // Room that is written before it is read, so not zeroed first.
  std::unique_ptr<char[]> cutBytes_;
  std::size_t cutSize_ = 0;
  std::size_t cutAt_ = 0;
};
