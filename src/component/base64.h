// Base64 with the standard alphabet and "=" padding: the MIME line form for
// writing, and a lenient decoder for reading settings texts back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Characters that AppendBase64Mime writes for size bytes, line breaks included.
std::size_t Base64MimeLength(std::size_t size);

// Appends the base64 text of the bytes: 19 complete 3-byte groups (76
// characters) to a line, CR LF after every full line, the remaining groups
// and the padded final group on a last line without CR LF.
void AppendBase64Mime(std::u16string& out, const std::uint8_t* data, std::size_t size);
// The same text as 8-bit characters.
void AppendBase64Mime(std::string& out, const std::uint8_t* data, std::size_t size);

// Decodes text from its start for as long as it is laid out exactly as
// AppendBase64Mime lays out bytes: whole lines with CR LF, a shorter last
// line, the padded final group with its unused bits zero. The bytes go to
// out, which has room for text.size() / 4 * 3 + 4 bytes (the spare ones are
// written over). Returns the characters taken, bytes the bytes they make:
// AppendBase64Mime of those bytes is exactly those characters. Whole lines
// go through SSSE3 where the processor has it.
std::size_t DecodeCanonicalBase64Mime(std::u16string_view text, char* out, std::size_t& bytes);
// The same without vector instructions (what other processors run).
std::size_t DecodeCanonicalBase64MimePortably(std::u16string_view text, char* out, std::size_t& bytes);

// Decodes base64 handed over in pieces, skipping every character outside
// the alphabet (line breaks, blanks and "=" included); trailing bits that do
// not make a whole byte are dropped by Take.
class Base64Decoder {
 public:
  Base64Decoder() = default;
  // Decodes over text itself, from its start: every byte lands at or before
  // the characters it comes from, so 8-bit pieces that lie in text, each
  // after the one before, need no room of their own. Take then hands text
  // over, cut to the bytes.
  explicit Base64Decoder(std::string& text) : out_(&text), inPlace_(true) {}
  Base64Decoder(const Base64Decoder&) = delete;
  Base64Decoder& operator=(const Base64Decoder&) = delete;

  void Add(std::u16string_view text);
  // 8-bit text: ASCII, UTF-8 or a single-byte code page. Bytes from 0x80 on
  // are never alphabet characters, so UTF-8 text decodes to the bytes its
  // UTF-16 form would.
  void Add(std::string_view text);
  // The bytes so far; the decoder starts over (in room of its own).
  std::string Take();

 private:
  template <typename Char>
  void AddChars(const Char* p, const Char* end);

  std::string own_;
  std::string* out_ = &own_;
  bool inPlace_ = false;
  std::size_t size_ = 0;  // bytes decoded into *out_
  std::uint32_t bits_ = 0;
  int pending_ = 0;  // bits in bits_ not yet written
};

// Decodes the whole text with a Base64Decoder.
std::string DecodeBase64(std::u16string_view text);
