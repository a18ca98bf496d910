// AMF0 byte builders for tests: each returns the bytes of one value (marker
// and content) or of one piece of a script-data body, so a test states its
// input in a few lines. Integers and doubles are big-endian; text is taken
// as the bytes given.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "support/byte_cat.h"

namespace amf0 {

using Bytes = std::vector<std::uint8_t>;

// A named value of an object or ECMA array: name (UI16 length, text), value.
struct Prop {
  std::string name;
  Bytes value;
};

using ::Cat;

// Raw fields without a marker.
Bytes U16(std::uint16_t value);
Bytes U32(std::uint32_t value);
Bytes Double(double value);
// UI16 byte length, then the bytes: a property name or a string's content.
Bytes ShortText(std::string_view text);

Bytes Number(double value);
// The Boolean marker and the byte as given (any value, not only 0 and 1).
Bytes Boolean(std::uint8_t byte);
Bytes String(std::string_view text);
Bytes MovieClip(std::string_view text);
Bytes LongString(std::string_view text);
Bytes Null();
Bytes Undefined();
Bytes Reference(std::uint16_t index);
Bytes Date(double milliseconds, std::int16_t timeZone);
// A bare marker byte with nothing after it (unsupported markers, 09 alone).
Bytes Marker(std::uint8_t marker);
// The end of an object: an empty name and marker 09 (00 00 09).
Bytes ObjectEnd();
// A name and a value, as they follow each other in an object or array.
Bytes Property(const Prop& property);

// 03, the properties, then 00 00 09 unless terminated is false.
Bytes Object(const std::vector<Prop>& properties, bool terminated = true);
// 08, the count, the properties; no end marker unless terminated is true.
Bytes EcmaArray(const std::vector<Prop>& properties, std::uint32_t count, bool terminated = false);
// 08 with the true number of properties, no end marker.
Bytes EcmaArray(const std::vector<Prop>& properties);
// 0A, the count, the values.
Bytes StrictArray(const std::vector<Bytes>& values, std::uint32_t count);
Bytes StrictArray(const std::vector<Bytes>& values);

// A whole script-data body: 02, the name (UI16 length, text), the value,
// then 00 00 09 unless terminated is false.
Bytes Body(std::string_view name, const Bytes& value, bool terminated = true);

}  // namespace amf0
