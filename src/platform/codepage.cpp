/*
 * Converts between UTF-16 and the thread's 8-bit text, asking for the codeset name on each call,
 * so a locale change takes effect at the next conversion. The name is sorted into UTF-8, Latin-1
 * and ASCII, which need no iconv, and the rest, which goes to iconv under its unaltered name. Both
 * directions replace what fails and carry on, so neither returns an error.
 */
#include "platform/codepage.h"

#include <cctype>
#include <iconv.h>
#include <langinfo.h>

#include "platform/bstr.h"

namespace {

enum class Codeset { Ascii, Utf8, Latin1, Other };

// nl_langinfo answers for the thread's locale (uselocale) and falls back to
// the global one; nl_langinfo_l cannot be handed LC_GLOBAL_LOCALE, which is
// what uselocale reports for a thread that never chose a locale.
std::string CurrentCodesetName() {
  const char* name = nl_langinfo(CODESET);
  return name ? name : "";
}

// Case, hyphens and underscores are dropped before comparing, so "ISO-8859-1" and "iso88591" both
// become ISO88591. The dot stays, which is why ANSI_X3.4-1968 is matched as ANSIX3.41968. An empty
// name counts as ASCII.
Codeset Classify(const std::string& name) {
  std::string n;
  for (char c : name) {
    if (c != '-' && c != '_') n.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  if (n == "UTF8") return Codeset::Utf8;
  if (n == "ISO88591" || n == "LATIN1") return Codeset::Latin1;
  if (n == "ANSIX3.41968" || n == "ASCII" || n == "USASCII" || n.empty()) return Codeset::Ascii;
  return Codeset::Other;
}

std::u16string IconvToUtf16(const std::string& codeset, std::string_view bytes) {
  std::u16string out;
  iconv_t cd = iconv_open("UTF-16LE", codeset.c_str());
  // Without a converter, ASCII still gets through and each byte from 0x80 up becomes U+FFFD.
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (unsigned char c : bytes) out.push_back(c < 0x80 ? c : 0xFFFD);
    return out;
  }
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Eight bytes hold four UTF-16 units, so iconv often stops because the output is full; that -1
    // comes with input consumed, and the loop goes on from there.
    char outbuf[8];
    char* in = const_cast<char*>(bytes.data() + i);
    std::size_t inLeft = bytes.size() - i;
    char* o = outbuf;
    std::size_t outLeft = sizeof(outbuf);
    // One character at a time keeps the replacement exact for each bad byte.
    const std::size_t before = inLeft;
    const std::size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    const std::size_t produced = sizeof(outbuf) - outLeft;
    for (std::size_t k = 0; k + 1 < produced; k += 2) {
      out.push_back(static_cast<char16_t>(static_cast<unsigned char>(outbuf[k]) |
                                          (static_cast<unsigned char>(outbuf[k + 1]) << 8)));
    }
    // A failure with nothing consumed means that a bad or cut-off sequence starts at i. One byte
    // is replaced, the shift state is reset, and the next pass tries again from the byte after.
    if (r == static_cast<std::size_t>(-1) && before == inLeft) {
      if (produced == 0) {
        out.push_back(0xFFFD);
        ++i;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        continue;
      }
    }
    i += before - inLeft;
  }
  iconv_close(cd);
  return out;
}

std::string IconvFromUtf16(const std::string& codeset, std::u16string_view text) {
  std::string out;
  iconv_t cd = iconv_open(codeset.c_str(), "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    char inbuf[4];
    std::size_t units = 1;
    // A high surrogate goes in with the unit after it, so U+1F600 (D83D DE00) is one input of four
    // bytes, 3D D8 00 DE, and gives one '?' if the codeset lacks it.
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size()) units = 2;
    for (std::size_t u = 0; u < units; ++u) {
      inbuf[2 * u] = static_cast<char>(text[i + u] & 0xFF);
      inbuf[2 * u + 1] = static_cast<char>(text[i + u] >> 8);
    }
    char outbuf[16];
    char* in = inbuf;
    std::size_t inLeft = units * 2;
    char* o = outbuf;
    std::size_t outLeft = sizeof(outbuf);
    if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<std::size_t>(-1)) {
      out.push_back('?');
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    } else {
      out.append(outbuf, sizeof(outbuf) - outLeft);
    }
    i += units - 1;
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::u16string AnsiToUtf16(std::string_view bytes) {
  const std::string name = CurrentCodesetName();
  switch (Classify(name)) {
    case Codeset::Utf8:
      return Utf8ToUtf16(bytes);
    case Codeset::Latin1: {
      std::u16string out;
      out.reserve(bytes.size());
      for (unsigned char c : bytes) out.push_back(c);
      return out;
    }
    case Codeset::Ascii: {
      std::u16string out;
      out.reserve(bytes.size());
      for (unsigned char c : bytes) out.push_back(c < 0x80 ? c : 0xFFFD);
      return out;
    }
    case Codeset::Other:
      break;
  }
  return IconvToUtf16(name, bytes);
}

std::string Utf16ToAnsi(std::u16string_view text) {
  const std::string name = CurrentCodesetName();
  switch (Classify(name)) {
    case Codeset::Utf8:
      return Utf16ToUtf8(text);
    case Codeset::Latin1: {
      std::string out;
      out.reserve(text.size());
      // Each unit is tested by itself, so a surrogate pair gives two '?' here.
      for (char16_t c : text) out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
      return out;
    }
    case Codeset::Ascii: {
      std::string out;
      out.reserve(text.size());
      for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
      return out;
    }
    case Codeset::Other:
      break;
  }
  return IconvFromUtf16(name, text);
}

// Runs the whole conversion and discards the text, so it costs as much as Utf16ToAnsi; no
// terminator is counted.
std::size_t AnsiLength(std::u16string_view text) { return Utf16ToAnsi(text).size(); }
