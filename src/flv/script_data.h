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
  // Deep copies; raise std::bad_alloc when the text cannot be copied.
  ScriptDataString(const ScriptDataString& other);
  ScriptDataString& operator=(const ScriptDataString& other);

  // Copies text, sets isLong and the byte length of the text's ANSI form (up
  // to its first NUL). Raises std::bad_alloc.
  void Set(BSTR text, int isLong);
  // A new copy of the text (null for the empty text); the caller frees it.
  // Raises std::bad_alloc.
  BSTR GetText() const;
  // Reads the length and the text; false when a field cannot be read or the
  // length runs past end (checked before anything is allocated). A length of
  // 0 leaves the text as it was.
  bool Read(CFlashInputStream& stream, std::int64_t end);
  // Writes the length prefix (also for an empty text) and the text.
  bool Write(CFlashOutputStream& stream) const;
  // Bytes Write produces: 2 or 4 plus length.
  std::int32_t GetSize() const;

  std::int32_t isLong = 0;   // 0: UI16 length in the file; 1: UI32
  std::uint32_t length = 0;  // byte length of the ANSI form in the file
  CBstr text;                // null means the empty text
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
  // absolute position where the tag's data ends; depth is the number of
  // objects and arrays around the value (a container at kScriptDataMaxDepth
  // fails). Lists stop at end whatever their count says.
  int Read(CFlashInputStream& stream, std::int64_t end, int depth = 0);
  // Writes the marker and the content in AMF0 form (ECMA arrays without an
  // end marker of their own); kinds that keep no content write zeros.
  bool Write(CFlashOutputStream& stream) const;
  // Bytes Write produces.
  std::int32_t GetSize() const;
  // Appends (taking ownership; null is ignored) and makes the value an ECMA
  // array.
  void AddProperty(ScriptDataProperty* property);
  // The property at index, or null.
  ScriptDataProperty* GetProperty(std::size_t index) const;

  std::int32_t type = kAmfUndefined;  // the ScriptDataType marker
  double number = 0.0;
  bool boolean = false;
  ScriptDataString string;  // String, MovieClip and LongString content
  // Object, ECMA array and strict array content (a strict array holds the
  // properties of its elements).
  std::vector<std::unique_ptr<ScriptDataProperty>> properties;
};

// A named value inside an object or array.
class ScriptDataProperty {
 public:
  // Reads the name, then the value at depth; results as ScriptDataValue::Read.
  int Read(CFlashInputStream& stream, std::int64_t end, int depth = 0);
  // Bytes of the name and the value.
  std::int32_t GetSize() const;
  // A new copy of the name; the caller frees it.
  BSTR GetName() const;

  ScriptDataString name;
  ScriptDataValue value;
};

// The name and the value of one script-data body.
class ScriptDataObject {
 public:
  virtual ~ScriptDataObject() = default;
  // Skips the name's marker, reads the name and the value (created when
  // absent); the trailing end marker is not read.
  bool Read(CFlashInputStream& stream, std::int64_t end);
  // Writes 02, the name, the value (Undefined when absent) and 00 00 09.
  bool Write(CFlashOutputStream& stream) const;
  // Bytes Write produces.
  std::int32_t GetSize() const;
  // A new copy of the name; the caller frees it.
  BSTR GetName() const;

  ScriptDataString name;
  std::unique_ptr<ScriptDataValue> value;  // created by Read when absent
};

// A flattened metadata value: a name and a VARIANT (VT_R8 or VT_BOOL when read).
struct ScriptDataItem {
  ScriptDataItem() = default;
  // Copies the name and the value (deep); raises std::bad_alloc.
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
  // Copies the name and every item; raises std::bad_alloc.
  CFLV_ScriptData(const CFLV_ScriptData& other);
  CFLV_ScriptData& operator=(const CFLV_ScriptData&) = delete;
  ~CFLV_ScriptData() override = default;

  // "Script Data".
  BSTR GetName() const override;
  // A copy of the name and the items; null when memory runs out.
  std::unique_ptr<CFlashObject> Clone() const override;
  // Bytes Write produces for the name and the items.
  std::int32_t GetSize() const override;
  // Writes 02, name, then 08, count, the items as properties (VT_I4 and VT_R8
  // numbers, VT_BOOL booleans, anything else an empty name and Undefined),
  // or 06 when there are no items, then 00 00 09. Writer failures propagate.
  bool Write(CFlashOutputStream& stream) override;
  // Parses the body within payloadSize bytes and flattens its numbers and
  // booleans (and those one level down in objects and strict arrays) into
  // items; leaves the stream at the end of the data on success. Any failure
  // returns false with items empty and name unchanged.
  bool Read(CFlashInputStream& stream) override;

  // index -1 appends; 0..count-1 inserts before; returns the new count, or
  // -1 (nothing inserted) for any other index.
  int AddItem(const ScriptDataItem& item, int index);
  // Points out at the item (index 0xFFFFFFFF: the last); false when absent.
  bool GetItem(ScriptDataItem*& out, std::uint32_t index);
  // Number of items.
  std::uint32_t ItemCount() const { return static_cast<std::uint32_t>(items.size()); }

  CBstr name;                        // the body's name, such as "onMetaData"
  std::vector<ScriptDataItem> items;  // the flattened values, in file order
};
