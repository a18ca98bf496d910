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

// Decodes base64, skipping every character outside the alphabet (line
// breaks, blanks and "=" included); trailing bits that do not make a whole
// byte are dropped.
std::string DecodeBase64(std::u16string_view text);
