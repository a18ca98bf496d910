// AMF0 script data: reading every marker into the flat item list, the
// bounds on bad input, writing onMetaData bodies, and the item list rules.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "flv/script_data.h"
#include "support/amf0_builder.h"
#include "support/scoped_locale.h"
#include "support/temp_file.h"

namespace {

using amf0::Bytes;
using amf0::Prop;

// One item as the tests compare it: name, VARIANT type and the number or
// the VARIANT_BOOL value.
struct Flat {
  // The UTF-8 form of the item's name, so that expected lists can be written with plain string
  // literals.
  std::string name;
  int vt = VT_EMPTY;
  double value = 0.0;
  // Defaulted member by member, so value is compared as a double: exact, and a NaN is unequal even
  // to itself. Items relies on this.
  friend bool operator==(const Flat&, const Flat&) = default;
  // Lets gtest print a readable list when two vectors of Flat differ.
  friend std::ostream& operator<<(std::ostream& os, const Flat& f) {
    return os << "{" << f.name << ", vt " << f.vt << ", " << f.value << "}";
  }
};

// Flattens an element's items, in list order, for comparison with expected values.
std::vector<Flat> Items(const CFLV_ScriptData& element) {
  std::vector<Flat> out;
  for (const ScriptDataItem& item : element.items) {
    // The value starts as NaN and is replaced only for VT_R8 and VT_BOOL. An item of another type
    // therefore equals no Flat, and any list comparison that includes it fails.
    Flat f{Utf16ToUtf8(item.name.View()), item.value.vt, std::nan("")};
    if (item.value.vt == VT_R8) f.value = item.value.dblVal;
    // boolVal is a signed 16-bit number, so VARIANT_TRUE becomes -1.0 and VARIANT_FALSE 0.0. A
    // stored 1 would give 1.0 and not match Bool(name, true).
    if (item.value.vt == VT_BOOL) f.value = item.value.boolVal;
    out.push_back(f);
  }
  return out;
}

Flat R8(const char* name, double value) { return {name, VT_R8, value}; }
// The -1.0 is VARIANT_TRUE as Items converts it; 1.0 would match no properly stored true.
Flat Bool(const char* name, bool value) { return {name, VT_BOOL, value ? -1.0 : 0.0}; }

// Bytes before the payload, so that a read must work from its own start.
constexpr std::int64_t kLead = 13;

// What a read returned and where it left the stream, which are checked separately: a read can
// succeed and still stop too early or too late.
struct ReadOutcome {
  bool ok;
  std::int64_t position;  // relative to the payload's start
};

// Reads payload (followed in the file by trailing) as a script-data payload
// of payloadSize bytes (default: the payload's length).
ReadOutcome ReadPayload(CFLV_ScriptData& element, const Bytes& payload, const Bytes& trailing = {},
                        std::int64_t payloadSize = -1) {
  // The file is 13 bytes of 0xEE, the payload, then trailing. A read that took the payload's size
  // as an absolute end in the file would stop 13 bytes short.
  const TempFile file(amf0::Cat({Bytes(kLead, 0xEE), payload, trailing}), ".flv");
  CFlashInputStream stream;
  EXPECT_TRUE(stream.Open(file.Bstr()));
  EXPECT_TRUE(stream.SetPosition(kLead));
  // The size must be set before Read, which takes the tag's limit from the element and not from
  // the file. Any negative argument means the payload's real length; tests pass a smaller one to
  // cut a payload or a larger one to claim data that is not there.
  element.payloadSize = static_cast<std::int32_t>(payloadSize < 0 ? payload.size() : payloadSize);
  const bool ok = element.Read(stream);
  // Subtracting the lead makes the result comparable with payload.size(): a 40-byte payload read
  // whole ends at file position 53 and is reported as 40.
  return {ok, stream.GetPosition() - kLead};
}

CVariant MakeR8(double value) {
  CVariant v;
  v.vt = VT_R8;
  v.dblVal = value;
  return v;
}
CVariant MakeI4(LONG value) {
  CVariant v;
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}
// Takes the raw VARIANT_BOOL and not a bool, so that a test can store 1, which is neither
// VARIANT_TRUE nor VARIANT_FALSE.
CVariant MakeBool(VARIANT_BOOL value) {
  CVariant v;
  v.vt = VT_BOOL;
  v.boolVal = value;
  return v;
}
// The variant needs a string from SysAllocString, because VariantClear releases a VT_BSTR with
// SysFreeString; a pointer to the literal itself must not be stored here.
CVariant MakeBstr(const char16_t* text) {
  CVariant v;
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

// Writes the element to a temporary file and returns the bytes found there. The result of Write
// goes to ok when the caller passes one; otherwise it is dropped and only the bytes tell of a
// failure.
Bytes WriteToFile(CFLV_ScriptData& element, bool* ok = nullptr) {
  const TempFile file(".flv");
  {
    // The stream lives in its own scope and is closed before the file is read back, so no output
    // is still pending and no handle is open at that point.
    CFlashOutputStream out(file.Bstr());
    const bool written = element.Write(out);
    if (ok != nullptr) *ok = written;
    out.Close();
  }
  return file.Read();
}

// --- Reading ---

struct ReadCase {
  const char* label;
  Bytes payload;
  Bytes trailing;  // in the file after the payload, outside the tag's data
  std::vector<Flat> expected;
};

// Reads a payload named onMetaData into a fresh element and checks the result, the name, the items
// and the end position. The position must be exactly the payload's length, so neither unread bytes
// nor a step into trailing goes unnoticed.
void ExpectReads(const ReadCase& c) {
  SCOPED_TRACE(c.label);
  CFLV_ScriptData element;
  const ReadOutcome r = ReadPayload(element, c.payload, c.trailing);
  // A fatal failure only leaves this helper; the caller's loop goes on with the next case.
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(element.name.View(), u"onMetaData");
  EXPECT_EQ(Items(element), c.expected);
  EXPECT_EQ(r.position, static_cast<std::int64_t>(c.payload.size()));
}

// Stands after the payload in the file. Reading even one byte of it moves the position past
// payload.size() and fails ExpectReads.
const Bytes kPreviousTagSize = amf0::U32(0x12345678);

TEST(ScriptDataRead, DurationExampleWithAndWithoutCount) {
  const Prop duration{"duration", amf0::Number(10.0)};
  // The data is the same for both counts, and so must the items be: a count of 0 does not mean an
  // empty array, the end marker closes the list instead.
  for (std::uint32_t count : {1u, 0u}) {
    const Bytes body = amf0::Body("onMetaData", amf0::EcmaArray({duration}, count));
    // 02 00 0A "onMetaData" 08 <count> 00 08 "duration" 00 40 24 00.. 00 00 09
    ASSERT_EQ(body.size(), 3u + 10 + 5 + 2 + 8 + 9 + 3);
    ExpectReads({count == 1 ? "count 1" : "count 0", body, kPreviousTagSize, {R8("duration", 10.0)}});
  }
}

// Each kind of value in a metadata array, followed by a number that is only
// read right when the value before it consumed exactly its own bytes.
TEST(ScriptDataRead, EveryMarkerInMetadata) {
  using namespace amf0;
  // items holds what the value under test adds to the flat list. It is empty for kinds that are
  // read past but not kept, such as strings, null and dates.
  const struct {
    const char* label;
    Bytes value;
    std::vector<Flat> items;
  } cases[] = {
      {"number", Number(2.5), {R8("v", 2.5)}},
      {"boolean 0", Boolean(0x00), {Bool("v", false)}},
      {"boolean 1", Boolean(0x01), {Bool("v", true)}},
      {"boolean 2 is true", Boolean(0x02), {Bool("v", true)}},
      {"string", String("abc"), {}},
      {"empty string", String(""), {}},
      {"movie clip", MovieClip("clip"), {}},
      {"long string", LongString("a long text"), {}},
      {"null", Null(), {}},
      {"undefined", Undefined(), {}},
      {"reference skips 2 bytes", Reference(0x1234), {}},
      {"date skips 10 bytes", Date(1.5e12, -60), {}},
      {"marker 0x11 consumes nothing more", Marker(0x11), {}},
      {"marker 0xFF consumes nothing more", Marker(0xFF), {}},
      {"nested ECMA array", EcmaArray({{"n", Number(3)}}), {}},
      {"object holding a and b", Object({{"a", Number(1)}, {"b", Boolean(1)}}), {R8("a", 1), Bool("b", true)}},
      {"object of strict arrays of numbers", Object({{"s", StrictArray({Number(1), Number(2)})}}), {}},
      {"object of an object (one level only)", Object({{"o", Object({{"deep", Number(1)}})}}), {}},
      {"object of strings", Object({{"s", String("x")}}), {}},
      {"strict array of numbers", StrictArray({Number(1), String("x")}), {}},
      {"strict array of objects, an end marker element",
       StrictArray({Object({{"x", Number(1)}}), Marker(0x09), Object({{"y", Boolean(0)}})}),
       {R8("x", 1), Bool("y", false)}},
  };
  for (const auto& c : cases) {
    std::vector<Flat> expected = c.items;
    // If a date consumed 8 bytes instead of 10, its last two would be taken as the next name's
    // length, and the item "after" would not come out as 7.
    expected.push_back(R8("after", 7.0));
    ExpectReads({c.label, Body("onMetaData", EcmaArray({{"v", c.value}, {"after", Number(7.0)}})), kPreviousTagSize,
                 expected});
  }
}

// Body values other than the usual array, array counts that do not match
// the data, and lists cut by the end of the tag's data (the bytes after it
// would parse as more properties).
TEST(ScriptDataRead, BodyShapesAndCounts) {
  using namespace amf0;
  // A complete extra property, placed behind an array whose count is already used up; a second "a"
  // in the result would show that the count was ignored.
  const Bytes a = Property({"a", Number(1)});
  // Well-formed data that lies outside the tag. An item "z" in the result would mean the read
  // crossed the tag's end.
  const Bytes beyond = Cat({Property({"z", Number(9)}), ObjectEnd()});
  const ReadCase cases[] = {
      {"object body", Body("onMetaData", Object({{"a", Number(1)}, {"b", Boolean(0)}}), false), {},
       {R8("a", 1), Bool("b", false)}},
      {"number body", Body("onMetaData", Number(1)), {}, {}},
      {"strict array body", Body("onMetaData", StrictArray({Object({{"x", Number(2)}})})), {}, {R8("x", 2)}},
      {"end marker before the count: read on to the end",
       Body("onMetaData", Cat({Marker(0x08), U32(2), ObjectEnd(), Property({"b", Number(2)})})), {}, {R8("b", 2)}},
      {"count reached: the rest is not read", Body("onMetaData", Cat({EcmaArray({{"a", Number(1)}}), a})), {},
       {R8("a", 1)}},
      {"ECMA count 0 cut by the end", Body("onMetaData", EcmaArray({{"a", Number(1)}}, 0), false), beyond,
       {R8("a", 1)}},
      {"object cut by the end", Body("onMetaData", Object({{"a", Number(1)}}, false), false), beyond, {R8("a", 1)}},
      {"ECMA count beyond the data", Body("onMetaData", EcmaArray({{"a", Number(1)}}, 0xFFFFFFFF), false), beyond,
       {R8("a", 1)}},
      {"strict array count beyond the data",
       Body("onMetaData", StrictArray({Object({{"x", Number(2)}})}, 0xFFFFFFFF), false), Object({{"z", Number(9)}}),
       {R8("x", 2)}},
  };
  for (const ReadCase& c : cases) ExpectReads(c);
}

// A failed read leaves items empty and the name as it was.
TEST(ScriptDataRead, BadInputFails) {
  using namespace amf0;
  // The body's name alone, complete and valid, so that cases built on it fail in the value and not
  // in the name.
  const Bytes name = Cat({Marker(0x02), ShortText("onMetaData")});
  // Valid as a whole. With a payload size of 5 the tag ends after the marker, the two length bytes
  // and "on", although the file holds the rest.
  const Bytes duration = Body("onMetaData", EcmaArray({{"duration", Number(10)}}));
  const struct {
    const char* label;
    Bytes payload;
    std::int64_t payloadSize;  // -1: the payload's length
  } cases[] = {
      {"no data", {}, -1},
      {"name length beyond the data", Cat({Marker(0x02), U16(0xFFFF), {'o', 'n'}}), -1},
      {"name cut by the tag's end, bytes in the file", duration, 5},
      {"string length beyond the tag's end", Body("m", EcmaArray({{"s", Cat({Marker(0x02), U16(40), {'a'}})}})), -1},
      {"long string length 0xFFFFFFFF", Body("m", EcmaArray({{"s", Cat({Marker(0x0C), U32(0xFFFFFFFF), {'a'}})}})),
       -1},
      {"no value marker", name, -1},
      {"count cut short", Cat({name, {0x08, 0x00}}), -1},
      {"number cut by the end of the file", Cat({name, {0x00, 0x40}}), -1},
      {"property without a value", Cat({name, Object({}, false), ShortText("a")}), -1},
      {"count beyond a tag that claims more than the file",
       Body("m", EcmaArray({{"a", Number(1)}}, 0xFFFFFFFF), false), 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CFLV_ScriptData element;
    element.name = CBstr(u"old");
    // The old item makes the later check mean something: Read has to clear the list itself, even
    // when it fails. AddItem returns the new count, hence 1.
    ASSERT_EQ(element.AddItem(ScriptDataItem(u"stale", MakeR8(1)), -1), 1);
    EXPECT_FALSE(ReadPayload(element, c.payload, {}, c.payloadSize).ok);
    EXPECT_TRUE(element.items.empty());
    EXPECT_EQ(element.name.View(), u"old");
  }
}

// levels containers, each holding the next; the innermost holds a number.
Bytes Nested(std::uint8_t kind, int levels) {
  using namespace amf0;
  // Built from the inside out: each pass wraps the value so far in one more container. Two levels
  // of strict array give an array holding an array holding the number 1, and zero levels give the
  // bare number.
  Bytes value = Number(1);
  for (int i = 0; i < levels; ++i) {
    switch (kind) {
      case kAmfObject:
        value = Object({{"x", value}});
        break;
      case kAmfEcmaArray:
        value = EcmaArray({{"x", value}});
        break;
      // Strict arrays, and any kind not named above.
      default:
        value = StrictArray({value});
        break;
    }
  }
  return Body("onMetaData", value);
}

// Checks both sides of the limit for each container kind: exactly kScriptDataMaxDepth levels are
// read to the last byte, one more fails.
TEST(ScriptDataRead, NestingIsBounded) {
  for (std::uint8_t kind : {kAmfObject, kAmfEcmaArray, kAmfStrictArray}) {
    SCOPED_TRACE(static_cast<int>(kind));
    CFLV_ScriptData element;
    const Bytes deepest = Nested(kind, kScriptDataMaxDepth);
    const ReadOutcome ok = ReadPayload(element, deepest);
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.position, static_cast<std::int64_t>(deepest.size()));
    EXPECT_FALSE(ReadPayload(element, Nested(kind, kScriptDataMaxDepth + 1)).ok);
  }
  // Far deeper than any stack would take if the depth were unbounded.
  Bytes deep = amf0::Cat({{0x02}, amf0::ShortText("m")});
  // Each 5-byte group is a strict array header with count 1, so each array holds the next:
  // 1,000,000 bytes of nesting without a final value.
  for (int i = 0; i < 200000; ++i) deep.insert(deep.end(), {0x0A, 0x00, 0x00, 0x00, 0x01});
  CFLV_ScriptData element;
  EXPECT_FALSE(ReadPayload(element, deep).ok);
}

// --- Writing ---

TEST(ScriptDataWrite, OnMetaDataBytesAndSize) {
  using namespace amf0;
  // value is the AMF0 value expected after the name, built independently of the writer under test.
  struct Case {
    const char* label;
    std::vector<ScriptDataItem> items;
    Bytes value;
  };
  const Case cases[] = {
      {"no items", {}, Undefined()},
      {"one number", {ScriptDataItem(u"duration", MakeR8(10.0))}, EcmaArray({{"duration", Number(10.0)}})},
      {"integer as number", {ScriptDataItem(u"width", MakeI4(-640))}, EcmaArray({{"width", Number(-640)}})},
      {"VT_BSTR: empty name, undefined", {ScriptDataItem(u"title", MakeBstr(u"text"))}, EcmaArray({{"", Undefined()}})},
      {"booleans: true only for VARIANT_TRUE",
       {ScriptDataItem(u"t", MakeBool(VARIANT_TRUE)), ScriptDataItem(u"one", MakeBool(1)),
        ScriptDataItem(u"f", MakeBool(VARIANT_FALSE))},
       EcmaArray({{"t", Boolean(1)}, {"one", Boolean(0)}, {"f", Boolean(0)}})},
      {"mixed kinds in order",
       {ScriptDataItem(u"a", MakeR8(0.5)), ScriptDataItem(u"e", CVariant()), ScriptDataItem(u"b", MakeBool(VARIANT_TRUE))},
       EcmaArray({{"a", Number(0.5)}, {"", Undefined()}, {"b", Boolean(1)}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CFLV_ScriptData element;
    element.name = CBstr(u"onMetaData");
    for (const ScriptDataItem& item : c.items) element.AddItem(item, -1);
    const Bytes expected = Body("onMetaData", c.value);
    bool ok = false;
    EXPECT_EQ(WriteToFile(element, &ok), expected);
    EXPECT_TRUE(ok);
    // GetSize must agree with the bytes really written, not just with the item count.
    EXPECT_EQ(element.GetSize(), static_cast<std::int32_t>(expected.size()));
  }
}

TEST(ScriptDataWrite, RoundTrip) {
  CFLV_ScriptData element;
  element.name = CBstr(u"onMetaData");
  element.AddItem(ScriptDataItem(u"duration", MakeR8(12.345)), -1);
  element.AddItem(ScriptDataItem(u"width", MakeI4(640)), -1);
  element.AddItem(ScriptDataItem(u"stereo", MakeBool(VARIANT_TRUE)), -1);
  element.AddItem(ScriptDataItem(u"hasVideo", MakeBool(VARIANT_FALSE)), -1);
  // The sum below comes to 78 bytes; each property is a 2-byte length, the name, and 9 bytes for a
  // number or 2 for a boolean.
  const Bytes written = WriteToFile(element);
  // 1 + 12 for the name, 5 for the array head, the properties, 3 for the end.
  EXPECT_EQ(written.size(), 1u + 12 + 5 + (10 + 9) + (7 + 9) + (8 + 2) + (10 + 2) + 3);

  CFLV_ScriptData back;
  ASSERT_TRUE(ReadPayload(back, written).ok);
  EXPECT_EQ(back.name.View(), u"onMetaData");
  // The width went in as VT_I4 but comes back as VT_R8, since it is written as an AMF0 number.
  const std::vector<Flat> expected = {R8("duration", 12.345), R8("width", 640), Bool("stereo", true),
                                      Bool("hasVideo", false)};
  EXPECT_EQ(Items(back), expected);
}

// Names are counted in bytes of the thread's ANSI code page, not in UTF-16
// characters.
TEST(ScriptDataWrite, NameLengthIsTheAnsiByteLength) {
  // Has to stay in force for writing, GetSize and reading back alike, as all of them depend on the
  // same code page.
  ScopedLocale utf8({"C.UTF-8"});
  if (!utf8.Ok()) GTEST_SKIP() << "no UTF-8 locale";
  {
    CFLV_ScriptData element;
    element.name = CBstr(u"m\u00E9ta");  // 5 bytes in UTF-8
    element.AddItem(ScriptDataItem(u"gr\u00F6\u00DFe", MakeR8(3)), -1);  // 7 bytes
    const Bytes written = WriteToFile(element);
    // The literal is split before "e" because a hex escape takes every hex digit that follows:
    // "\x9Fe" would be one escape.
    EXPECT_EQ(written, amf0::Body("m\xC3\xA9ta", amf0::EcmaArray({{"gr\xC3\xB6\xC3\x9F" "e", amf0::Number(3)}})));
    EXPECT_EQ(element.GetSize(), static_cast<std::int32_t>(written.size()));
    CFLV_ScriptData back;
    ASSERT_TRUE(ReadPayload(back, written).ok);
    EXPECT_EQ(back.name.View(), u"m\u00E9ta");
    ASSERT_EQ(back.items.size(), 1u);
    EXPECT_EQ(back.items[0].name.View(), u"gr\u00F6\u00DFe");
  }
}

// The stream was never opened. Even an empty string has to report the failure.
TEST(ScriptDataWrite, ClosedStreamFails) {
  CFlashOutputStream closed;
  CFLV_ScriptData element;
  EXPECT_FALSE(element.Write(closed));
  ScriptDataString empty;
  EXPECT_FALSE(empty.Write(closed));
}

// The value model writes every kind in a form that reads back as the same
// kind, and counts exactly what it writes.
TEST(ScriptDataValueModel, EveryKindWritesWhatItCounts) {
  const std::int32_t kinds[] = {kAmfNumber, kAmfBoolean, kAmfString,      kAmfObject,    kAmfMovieClip,
                                kAmfNull,   kAmfUndefined, kAmfReference, kAmfEcmaArray, kAmfObjectEnd,
                                kAmfStrictArray, kAmfDate, kAmfLongString, 13,           0xFF};
  for (std::int32_t kind : kinds) {
    SCOPED_TRACE(kind);
    // Every field is filled whatever the kind, so each kind finds the content it may need when
    // written.
    ScriptDataValue value;
    value.number = 2.0;
    value.boolean = true;
    // The flag is 1 only for the long string kind, whose length field has 4 bytes instead of 2.
    value.string.Set(CBstr(u"text").get(), kind == kAmfLongString ? 1 : 0);
    auto property = std::make_unique<ScriptDataProperty>();
    property->name.Set(CBstr(u"p").get(), 0);
    property->value.type = kAmfNumber;
    // release() gives up the pointer, so the test must not use or delete the property afterwards.
    value.AddProperty(property.release());
    value.type = kind;

    const TempFile file(".bin");
    {
      CFlashOutputStream out(file.Bstr());
      EXPECT_TRUE(value.Write(out));
      out.Close();
    }
    const Bytes bytes = file.Read();
    EXPECT_EQ(static_cast<std::int32_t>(bytes.size()), value.GetSize());

    CFlashInputStream in;
    ASSERT_TRUE(in.Open(file.Bstr()));
    ScriptDataValue back;
    // The second argument is the position where the data ends. An end marker is reported as -1 and
    // not as 1, so a caller can tell it from a value.
    EXPECT_EQ(back.Read(in, static_cast<std::int64_t>(bytes.size())), kind == kAmfObjectEnd ? -1 : 1);
    EXPECT_EQ(back.type, kind);
    EXPECT_EQ(in.GetPosition(), static_cast<std::int64_t>(bytes.size()));
  }
}

// --- The item list ---

TEST(ScriptDataItems, AddItemAndGetItem) {
  CFLV_ScriptData element;
  ScriptDataItem* found = nullptr;
  // 0xFFFFFFFF asks for the last item, which an empty list does not have.
  EXPECT_FALSE(element.GetItem(found, 0xFFFFFFFF));
  EXPECT_FALSE(element.GetItem(found, 0));

  EXPECT_EQ(element.AddItem(ScriptDataItem(u"first", MakeR8(1)), -1), 1);
  // Index 1 equals the count here and is refused: appending takes -1, and other indexes must name
  // an existing item.
  EXPECT_EQ(element.AddItem(ScriptDataItem(u"x", MakeR8(9)), 1), -1);
  EXPECT_EQ(element.AddItem(ScriptDataItem(u"x", MakeR8(9)), -2), -1);
  EXPECT_EQ(element.ItemCount(), 1u);
  EXPECT_EQ(element.AddItem(ScriptDataItem(u"front", MakeR8(0)), 0), 2);
  EXPECT_EQ(element.AddItem(ScriptDataItem(u"last", MakeBool(VARIANT_TRUE)), -1), 3);
  // Inserts before the item now at index 1: front, first, last becomes front, middle, first, last.
  EXPECT_EQ(element.AddItem(ScriptDataItem(u"middle", MakeR8(0.5)), 1), 4);
  const std::vector<Flat> expected = {R8("front", 0), R8("middle", 0.5), R8("first", 1), Bool("last", true)};
  EXPECT_EQ(Items(element), expected);

  ASSERT_TRUE(element.GetItem(found, 0xFFFFFFFF));
  // Compares addresses: GetItem hands out the list's own item, not a copy.
  EXPECT_EQ(found, &element.items[3]);
  ASSERT_TRUE(element.GetItem(found, 1));
  EXPECT_EQ(found, &element.items[1]);
  // Reset so that the check after the failed call shows that it left the pointer alone.
  found = nullptr;
  EXPECT_FALSE(element.GetItem(found, 4));
  EXPECT_EQ(found, nullptr);
}

TEST(ScriptDataItems, CloneCopiesNameAndItemsDeeply) {
  CFLV_ScriptData element;
  element.name = CBstr(u"onMetaData");
  element.payloadSize = 77;
  element.AddItem(ScriptDataItem(u"title", MakeBstr(u"original")), -1);
  element.AddItem(ScriptDataItem(u"duration", MakeR8(4)), -1);

  std::unique_ptr<CFlashObject> clone(element.Clone());
  ASSERT_NE(clone, nullptr);
  // Attach takes over the string GetName returns, so it is freed with kind.
  const CBstr kind = CBstr::Attach(clone->GetName());
  EXPECT_EQ(kind.View(), u"Script Data");
  auto& copy = static_cast<CFLV_ScriptData&>(*clone);

  // Changing the source leaves the copy's own strings alone.
  element.name = CBstr(u"changed");
  // Frees the source's string. Had the clone shared the pointer, the check for "original" below
  // would read freed memory.
  VariantClear(&element.items[0].value);
  element.items[0].name = CBstr(u"gone");
  EXPECT_EQ(copy.name.View(), u"onMetaData");
  EXPECT_EQ(copy.payloadSize, 77);
  ASSERT_EQ(copy.items.size(), 2u);
  EXPECT_EQ(copy.items[0].name.View(), u"title");
  ASSERT_EQ(copy.items[0].value.vt, VT_BSTR);
  EXPECT_EQ(std::u16string_view(AsU16(copy.items[0].value.bstrVal)), u"original");
  // Only the second item is compared through Items; the first is a VT_BSTR, whose NaN would match
  // nothing.
  EXPECT_EQ(Items(copy)[1], R8("duration", 4));
}

}  // namespace
