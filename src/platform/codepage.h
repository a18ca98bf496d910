// Conversion between 8-bit text in the thread's ANSI code page and UTF-16.
// The thread's ANSI code page is the codeset of its LC_CTYPE locale; bytes
// that do not convert become U+FFFD, characters that do not convert '?'.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

std::u16string AnsiToUtf16(std::string_view bytes);
std::string Utf16ToAnsi(std::u16string_view text);
// Byte length of the text's ANSI form.
std::size_t AnsiLength(std::u16string_view text);
