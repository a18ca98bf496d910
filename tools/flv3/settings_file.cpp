#include "settings_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <string_view>

#include "file_names.h"
#include "output_file.h"
#include "platform/bstr.h"

namespace flv3 {

namespace {
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Widens the n bytes that lie in the upper half of text's own buffer (bytes
// n to 2n - 1) into its n units for as long as they are ASCII, from the
// front: unit i takes bytes 2i and 2i + 1, below the bytes not yet read,
// and each block is read whole before it is written. Returns the units
// widened: n for an ASCII text, else a count from which on the bytes are
// still in place.
std::size_t WidenAsciiInPlace(OLECHAR* text, std::size_t n) {
  const auto* in = reinterpret_cast<const unsigned char*>(text) + n;
  constexpr std::size_t kBlock = 64;
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    unsigned char narrow[kBlock];
    std::memcpy(narrow, in + i, kBlock);
    unsigned char any = 0;
    for (const unsigned char c : narrow) any |= c;
    if (any >= 0x80) return i;
    OLECHAR wide[kBlock];
    for (std::size_t k = 0; k < kBlock; ++k) wide[k] = narrow[k];
    std::memcpy(text + i, wide, sizeof wide);
  }
  for (; i < n && in[i] < 0x80; ++i) text[i] = in[i];
  return i;
}
}  // namespace

bool ReadSettingsFile(const std::string& path, CBstr& text, std::string& error) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary | std::ios::ate);
  if (!in) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  const std::streamoff size = in.tellg();
  if (size < 0 || static_cast<std::uint64_t>(size) > std::numeric_limits<UINT>::max() / 2) {
    error = "cannot read " + path + ": not a settings file of a usable size";
    return false;
  }
  in.seekg(0);
  // The file is read at its size in one read, into the text's own buffer.
  const auto n = static_cast<UINT>(size);
  CBstr wide = CBstr::Attach(SysAllocStringLen(nullptr, n));
  if (wide.get() == nullptr) {
    error = "cannot read " + path + ": out of memory";
    return false;
  }
  char* bytes = reinterpret_cast<char*>(wide.get()) + n;
  in.read(bytes, static_cast<std::streamsize>(n));
  if (in.bad() || in.gcount() != static_cast<std::streamsize>(n)) {
    error = "cannot read " + path;
    return false;
  }
  const std::size_t ascii = WidenAsciiInPlace(wide.get(), n);
  if (ascii == n) {
    text = std::move(wide);
    return true;
  }
  // The widened start is the start of the bytes.
  std::string copy(ascii, '\0');
  for (std::size_t i = 0; i < ascii; ++i) copy[i] = static_cast<char>(wide.get()[i]);
  copy.append(bytes + ascii, n - ascii);
  std::string_view utf8 = copy;
  // Any other text (a byte-order mark included) is converted from a copy.
  if (utf8.starts_with(kUtf8Bom)) utf8.remove_prefix(kUtf8Bom.size());
  const std::u16string converted = Utf8ToUtf16(utf8);
  text = CBstr(converted);
  if (text.get() == nullptr) {
    error = "cannot read " + path + ": out of memory";
    return false;
  }
  return true;
}

bool WriteSettingsFile(const std::string& target, const std::u16string& text, std::string& error) {
  return WriteOutput(target, error, [&](const std::string& path, std::string& why) {
    errno = 0;
    std::ofstream out(PathFromUtf8(path), std::ios::binary | std::ios::trunc);
    if (!out) {
      why = CannotWrite(target);
      return false;
    }
    const std::string bytes = Utf16ToUtf8(text);
    errno = 0;
    out << bytes;
    out.close();
    if (!out) {
      why = CannotWrite(target);
      return false;
    }
    return true;
  });
}

}  // namespace flv3
