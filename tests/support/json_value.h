// A strict JSON reader for tests that check what tools print.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct JsonValue {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

  Type type = Type::kNull;
  bool boolean = false;
  double number = 0.0;
  std::string string;  // UTF-8
  std::vector<JsonValue> items;   // array elements, or object values
  std::vector<std::string> keys;  // object member names, parallel to items

  bool IsNull() const { return type == Type::kNull; }
  bool IsNumber() const { return type == Type::kNumber; }
  bool IsString() const { return type == Type::kString; }
  bool IsObject() const { return type == Type::kObject; }
  // The member named key of an object; null when absent or not an object.
  const JsonValue* Find(std::string_view key) const;
};

// Parses exactly one JSON text (surrounding whitespace allowed). None on any
// deviation from the grammar, on a duplicate member name, on nesting deeper
// than 64 or on an escape that is not valid UTF-16.
std::optional<JsonValue> ParseJson(std::string_view text);
