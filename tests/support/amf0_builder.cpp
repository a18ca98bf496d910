/*
 * Builds AMF0 bytes by plain concatenation, with no shared state. The raw fields feed the typed
 * values, mostly through WithMarker, and finished values nest inside objects, arrays and bodies.
 * Counts and end markers passed in are not checked against the content, so a test can also build
 * malformed input.
 */
#include "support/amf0_builder.h"

#include <cstring>

namespace amf0 {

namespace {
// The piece must not be out itself, since a vector cannot insert a range of its own elements.
void Append(Bytes& out, const Bytes& piece) { out.insert(out.end(), piece.begin(), piece.end()); }
Bytes WithMarker(std::uint8_t marker, const Bytes& content) {
  Bytes out{marker};
  Append(out, content);
  return out;
}
}  // namespace

Bytes U16(std::uint16_t value) { return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}; }

Bytes U32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// Copies the bit pattern, then shifts from the top byte down, so host byte order does not matter:
// 1.0 gives 3F F0 and six zero bytes.
Bytes Double(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  Bytes out;
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
  return out;
}

// Text must fit a 16-bit length, at most 65535 bytes; LongString takes more. Empty text gives just
// 00 00.
Bytes ShortText(std::string_view text) {
  Bytes out = U16(static_cast<std::uint16_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

Bytes Number(double value) { return WithMarker(0x00, Double(value)); }
Bytes Boolean(std::uint8_t byte) { return {0x01, byte}; }
Bytes String(std::string_view text) { return WithMarker(0x02, ShortText(text)); }
Bytes MovieClip(std::string_view text) { return WithMarker(0x04, ShortText(text)); }

Bytes LongString(std::string_view text) {
  Bytes out = WithMarker(0x0C, U32(static_cast<std::uint32_t>(text.size())));
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

Bytes Null() { return {0x05}; }
Bytes Undefined() { return {0x06}; }
Bytes Reference(std::uint16_t index) { return WithMarker(0x07, U16(index)); }
// The cast keeps the two's complement bits: -60 is written as FF C4.
Bytes Date(double milliseconds, std::int16_t timeZone) {
  return WithMarker(0x0B, Cat({Double(milliseconds), U16(static_cast<std::uint16_t>(timeZone))}));
}
Bytes Marker(std::uint8_t marker) { return {marker}; }
Bytes ObjectEnd() { return {0x00, 0x00, 0x09}; }
Bytes Property(const Prop& property) { return Cat({ShortText(property.name), property.value}); }

Bytes Object(const std::vector<Prop>& properties, bool terminated) {
  Bytes out{0x03};
  for (const Prop& property : properties) Append(out, Property(property));
  if (terminated) Append(out, ObjectEnd());
  return out;
}

// The count is written as given, even when it differs from the number of properties.
Bytes EcmaArray(const std::vector<Prop>& properties, std::uint32_t count, bool terminated) {
  Bytes out = WithMarker(0x08, U32(count));
  for (const Prop& property : properties) Append(out, Property(property));
  if (terminated) Append(out, ObjectEnd());
  return out;
}

Bytes EcmaArray(const std::vector<Prop>& properties) {
  return EcmaArray(properties, static_cast<std::uint32_t>(properties.size()), false);
}

Bytes StrictArray(const std::vector<Bytes>& values, std::uint32_t count) {
  Bytes out = WithMarker(0x0A, U32(count));
  for (const Bytes& value : values) Append(out, value);
  return out;
}

Bytes StrictArray(const std::vector<Bytes>& values) {
  return StrictArray(values, static_cast<std::uint32_t>(values.size()));
}

// The end marker here is the body's own: an Object value with its default end makes the body
// finish 00 00 09 00 00 09.
Bytes Body(std::string_view name, const Bytes& value, bool terminated) {
  Bytes out = Cat({Marker(0x02), ShortText(name), value});
  if (terminated) Append(out, ObjectEnd());
  return out;
}

}  // namespace amf0
