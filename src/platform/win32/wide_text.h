// UTF-8 <-> UTF-16 for Win32 calls that take wide strings.
#pragma once

#include <string>

namespace win32_text {

// Invalid sequences become U+FFFD / the replacement bytes, as the system does.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const wchar_t* utf16, int length = -1);

}  // namespace win32_text
