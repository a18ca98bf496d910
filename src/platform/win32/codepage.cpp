#include "platform/codepage.h"

#include <windows.h>

#include <climits>
#include <new>

// CP_THREAD_ACP is the code page of the thread's locale. Without error flags
// the system turns bytes that do not convert into U+FFFD (or the code page's
// default character) and characters that do not convert into '?'.
namespace {

int CheckedLength(std::size_t size) {
  // A text this long cannot be held twice in a 32-bit process anyway.
  if (size > static_cast<std::size_t>(INT_MAX)) throw std::bad_alloc();
  return static_cast<int>(size);
}

int AnsiBytes(std::u16string_view text, char* out, int capacity) {
  return WideCharToMultiByte(CP_THREAD_ACP, 0, reinterpret_cast<const wchar_t*>(text.data()),
                             CheckedLength(text.size()), out, capacity, nullptr, nullptr);
}

}  // namespace

std::u16string AnsiToUtf16(std::string_view bytes) {
  if (bytes.empty()) return {};
  const int length = CheckedLength(bytes.size());
  const int units = MultiByteToWideChar(CP_THREAD_ACP, 0, bytes.data(), length, nullptr, 0);
  std::u16string out(static_cast<std::size_t>(units > 0 ? units : 0), u'\0');
  if (units > 0) {
    MultiByteToWideChar(CP_THREAD_ACP, 0, bytes.data(), length, reinterpret_cast<wchar_t*>(out.data()), units);
  }
  return out;
}

std::string Utf16ToAnsi(std::u16string_view text) {
  if (text.empty()) return {};
  const int size = AnsiBytes(text, nullptr, 0);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) AnsiBytes(text, out.data(), size);
  return out;
}

std::size_t AnsiLength(std::u16string_view text) {
  if (text.empty()) return 0;
  const int size = AnsiBytes(text, nullptr, 0);
  return static_cast<std::size_t>(size > 0 ? size : 0);
}
