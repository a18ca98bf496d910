/*
 * Converts text between UTF-8 and UTF-16 in two system calls, the first measuring the result and
 * the second filling a string of that size.
 */
#include "platform/win32/wide_text.h"

#include <windows.h>

namespace win32_text {

std::wstring Widen(const std::string& utf8) {
  const int size = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
  return out;
}

std::string Narrow(const wchar_t* utf16, int length) {
  if (utf16 == nullptr) return {};
  // With length -1, "abc" measures 4 bytes, and the last is dropped below; an explicit length adds
  // no NUL.
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, utf16, length, out.data(), n, nullptr, nullptr);
  // A length of -1 counts the terminating NUL.
  if (length < 0 && !out.empty()) out.pop_back();
  return out;
}

}  // namespace win32_text
