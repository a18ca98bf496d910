/*
 * Streams JSON text in the order the calls come, keeping no document in memory, so whatever has
 * been put out cannot be taken back. The nesting is held in hasMember_, a stack that the Begin
 * calls push and the End calls pop, while afterKey_ ties a key to the value that follows it.
 * BeforeValue reads both to decide on a comma, so each value or key goes through it exactly once.
 * Callers must pair every Begin with its End and follow every Key with one value.
 */
#include "json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace flv3 {

namespace {

// Length of the valid UTF-8 sequence at the start of text, 0 when invalid
// (overlong forms, surrogates and values above U+10FFFF are invalid).
std::size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t value = 0;
  // 0xC0 and 0xC1 could only begin overlong two-byte forms, so the range starts at 0xC2 and length
  // 2 needs no check further down.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop: a sequence cut off by the end of text would otherwise be read past
  // its end.
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) return 0;
  if (length == 4 && (value < 0x10000 || value > 0x10FFFF)) return 0;
  return length;
}

}  // namespace

std::string JsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = Utf8SequenceLength(text.substr(i));
      if (length == 0) {
        out += "\xEF\xBF\xBD";
        // Only one byte is skipped, so the next is judged afresh: E2 82 41 gives two replacement
        // characters and then "A".
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out;
}

void JsonWriter::BeforeValue() {
  if (afterKey_) {
    // The comma, if one was due, went out before the key.
    afterKey_ = false;
    return;
  }
  if (!hasMember_.empty()) {
    // At the top level the stack is empty and no comma is ever written.
    if (hasMember_.back()) Put(',');
    hasMember_.back() = true;
  }
}

void JsonWriter::PutQuoted(std::string_view text) {
  Put('"');
  // Keys and most values are plain ASCII that needs no escaping.
  const bool plain = std::all_of(text.begin(), text.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
  });
  if (plain) {
    Put(text);
  } else {
    Put(JsonEscape(text));
  }
  Put('"');
}

JsonWriter& JsonWriter::BeginObject() {
  BeforeValue();
  Put('{');
  hasMember_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  // The parent was marked as having a member when this object began, so popping is enough. The
  // stack must not be empty here.
  hasMember_.pop_back();
  Put('}');
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  BeforeValue();
  Put('[');
  hasMember_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  hasMember_.pop_back();
  Put(']');
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
  BeforeValue();
  PutQuoted(name);
  Put(':');
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
  BeforeValue();
  PutQuoted(text);
  return *this;
}

JsonWriter& JsonWriter::Int(std::int64_t value) {
  BeforeValue();
  char text[24];
  // to_chars ignores the locale and adds no terminator, so the length comes from result.ptr.
  const auto result = std::to_chars(text, text + sizeof text, value);
  Put(std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
  return *this;
}

JsonWriter& JsonWriter::Double(double value) {
  // Tested before BeforeValue because Null calls it too; a second call would put a comma between
  // key and value.
  if (!std::isfinite(value)) return Null();
  BeforeValue();
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  Put(std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  BeforeValue();
  Put(value ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  Put("null");
  return *this;
}

JsonWriter& JsonWriter::IntField(std::string_view name, const std::optional<std::int64_t>& value) {
  Key(name);
  return value ? Int(*value) : Null();
}

JsonWriter& JsonWriter::DoubleField(std::string_view name, const std::optional<double>& value) {
  Key(name);
  return value ? Double(*value) : Null();
}

JsonWriter& JsonWriter::StringField(std::string_view name, const std::optional<std::string>& value) {
  Key(name);
  return value ? String(*value) : Null();
}

}  // namespace flv3
