// AMF0 script data: the value model (object, value, property, string) and
// the payload element CFLV_ScriptData, which keeps a flat list of named
// numbers and booleans.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "flv/flv_elements.h"
#include "platform/bstr.h"
#include "platform/variant.h"

// AMF0 type markers.
enum ScriptDataType : std::int32_t {
  kAmfNumber = 0,
  kAmfBoolean = 1,
  kAmfString = 2,
  kAmfObject = 3,
  kAmfMovieClip = 4,
  kAmfNull = 5,
  kAmfUndefined = 6,
  kAmfReference = 7,
  kAmfEcmaArray = 8,
  kAmfObjectEnd = 9,
  kAmfStrictArray = 10,
  kAmfDate = 11,
  kAmfLongString = 12,
};

// Nesting of objects and arrays deeper than this fails the read.
constexpr int kScriptDataMaxDepth = 64;

// An AMF0 string: UI16 (short) or UI32 (long) byte length, then ANSI text.
class ScriptDataString {
 public:
  ScriptDataString() = default;
  ScriptDataString(const ScriptDataString& other);
  ScriptDataString& operator=(const ScriptDataString& other);

  // Copies text, sets isLong and the length of the text's ANSI form.
  void Set(BSTR text, int isLong);
  // A new copy of the text; the caller frees it.
  BSTR GetText() const;
  // Reads the length and the text; a length beyond end fails.
  bool Read(CFlashInputStream& stream, std::int64_t end);
  bool Write(CFlashOutputStream& stream) const;
  std::int32_t GetSize() const;

  std::int32_t isLong = 0;
  std::uint32_t length = 0;
  CBstr text;
};

class ScriptDataProperty;

// One AMF0 value of any kind.
class ScriptDataValue {
 public:
  ScriptDataValue() = default;
  ScriptDataValue(const ScriptDataValue&) = delete;
  ScriptDataValue& operator=(const ScriptDataValue&) = delete;
  ~ScriptDataValue();

  // 1 a value was read, -1 an object-end marker, 0 a failure. end is the
  // absolute position where the tag's data ends; depth counts the nesting.
  int Read(CFlashInputStream& stream, std::int64_t end, int depth = 0);
  bool Write(CFlashOutputStream& stream) const;
  std::int32_t GetSize() const;
  // Appends (taking ownership) and makes the value an ECMA array.
  void AddProperty(ScriptDataProperty* property);
  // The property at index, or null.
  ScriptDataProperty* GetProperty(std::size_t index) const;

  std::int32_t type = kAmfUndefined;
  double number = 0.0;
  bool boolean = false;
  ScriptDataString string;
  std::vector<std::unique_ptr<ScriptDataProperty>> properties;
};

// A named value inside an object or array.
class ScriptDataProperty {
 public:
  int Read(CFlashInputStream& stream, std::int64_t end, int depth = 0);
  std::int32_t GetSize() const;
  BSTR GetName() const;

  ScriptDataString name;
  ScriptDataValue value;
};

// The name and the value of one script-data body.
class ScriptDataObject {
 public:
  virtual ~ScriptDataObject() = default;
  bool Read(CFlashInputStream& stream, std::int64_t end);
  bool Write(CFlashOutputStream& stream) const;
  std::int32_t GetSize() const;
  BSTR GetName() const;

  ScriptDataString name;
  std::unique_ptr<ScriptDataValue> value;
};

// A flattened metadata value: a name and a VARIANT (VT_R8 or VT_BOOL when read).
struct ScriptDataItem {
  ScriptDataItem() = default;
  ScriptDataItem(const char16_t* itemName, const VARIANT& itemValue);
  ScriptDataItem(const ScriptDataItem& other);
  ScriptDataItem& operator=(const ScriptDataItem& other);
  ~ScriptDataItem() = default;

  CBstr name;
  CVariant value;
};

// The payload of a script-data tag.
class CFLV_ScriptData final : public CFlashObject {
 public:
  CFLV_ScriptData() = default;
  CFLV_ScriptData(const CFLV_ScriptData& other);
  CFLV_ScriptData& operator=(const CFLV_ScriptData&) = delete;
  ~CFLV_ScriptData() override = default;

  BSTR GetName() const override;
  CFlashObject* Clone() const override;
  std::int32_t GetSize() const override;
  bool Write(CFlashOutputStream& stream) override;
  // Parses the body within payloadSize bytes and flattens it into items;
  // leaves the stream at the end of the data on success.
  bool Read(CFlashInputStream& stream) override;

  // index -1 appends; 0..count-1 inserts before; returns the new count, or
  // -1 (nothing inserted) for any other index.
  int AddItem(const ScriptDataItem& item, int index);
  // Points out at the item (index 0xFFFFFFFF: the last); false when absent.
  bool GetItem(ScriptDataItem*& out, std::uint32_t index);
  std::uint32_t ItemCount() const { return static_cast<std::uint32_t>(items.size()); }

  CBstr name;
  std::vector<ScriptDataItem> items;
};
