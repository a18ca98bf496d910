// A small streaming JSON writer: compact output, strings escaped so that any
// byte sequence yields valid JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace flv3 {

// Escapes text as the inside of a JSON string: quote, backslash and control
// characters are escaped; valid UTF-8 passes through; each byte of an invalid
// UTF-8 sequence becomes U+FFFD.
std::string JsonEscape(std::string_view text);

class JsonWriter {
 public:
  // Writes to out's buffer directly (a listing is many small writes, and
  // each through the stream would pay for its checks).
  explicit JsonWriter(std::ostream& out) : out_(*out.rdbuf()) {}

  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // Names the next value inside an object.
  JsonWriter& Key(std::string_view name);

  JsonWriter& String(std::string_view text);
  JsonWriter& Int(std::int64_t value);
  // Shortest form that reads back as the same double; NaN and infinities,
  // which JSON cannot hold, are written as null.
  JsonWriter& Double(double value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();

  // Members whose value may be absent (written as null).
  JsonWriter& IntField(std::string_view name, const std::optional<std::int64_t>& value);
  JsonWriter& DoubleField(std::string_view name, const std::optional<double>& value);
  JsonWriter& StringField(std::string_view name, const std::optional<std::string>& value);

 private:
  // Writes the comma that separates this value from the one before.
  void BeforeValue();
  void Put(char c) { out_.sputc(c); }
  void Put(std::string_view text) { out_.sputn(text.data(), static_cast<std::streamsize>(text.size())); }
  // text escaped, between quotes.
  void PutQuoted(std::string_view text);

  std::streambuf& out_;
  // One entry per open object or array: whether it has a member yet.
  std::vector<bool> hasMember_;
  bool afterKey_ = false;
};

}  // namespace flv3
