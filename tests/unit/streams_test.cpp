// The byte streams: typed reads and writes in both byte orders, short reads
// at the end of the file, repositioning, text, closed streams and the writer
// failure surfacing through the output stream.
#include <gtest/gtest.h>

#include <cstring>
#include <variant>
#include <vector>

#include "platform/bstr.h"
#include "streams/flash_stream.h"
#include "support/scoped_locale.h"
#include "support/stream_files.h"
#include "support/temp_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// --- Reading integers ---

struct IntReadCase {
  const char* name;
  Bytes file;
  int type;
  // For integers a nonzero flag asks for the low byte first; the table uses 7 as well as 1, so the
  // test is for nonzero and not for the value 1.
  int flag;
  bool ok;
  // What the variable holds after the call, on failure too: 0xDEADBEEF here means that the read
  // must not have stored anything.
  std::uint32_t value;
  // Where the stream stands afterwards. A failed read may still have moved it by the bytes it got.
  std::int64_t position;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in a
// failure in place of the raw bytes of the struct.
void PrintTo(const IntReadCase& c, std::ostream* os) { *os << c.name; }

class IntRead : public testing::TestWithParam<IntReadCase> {};

TEST_P(IntRead, StoresValueResultAndPosition) {
  const IntReadCase& c = GetParam();
  OpenedInput in(c.file);
  // The preset tells an output left alone from one set to zero, which are different outcomes in
  // the table.
  std::uint32_t value = 0xDEADBEEF;
  EXPECT_EQ(in.stream.ReadTyped(value, c.type, c.flag), c.ok);
  EXPECT_EQ(value, c.value);
  EXPECT_EQ(in.stream.GetPosition(), c.position);
}

// A missing byte is a later one in the file, so its place in the value depends on the order: a
// lone 0xAB gives 0xAB00 with the high byte first and 0x00AB with the low byte first. A 32-bit
// read is judged by its second half: with three bytes left that half gets one byte and the read
// succeeds, with two or one it gets none and the read fails, yet the first half is still stored.
const IntReadCase kIntReads[] = {
    {"ui8", {0xAB, 0xCD}, UI8, 0, true, 0xAB, 1},
    {"si8_not_sign_extended", {0xFF}, SI8, 0, true, 0xFF, 1},
    {"ui16_big", {0x12, 0x34}, UI16, 0, true, 0x1234, 2},
    {"ui16_little", {0x12, 0x34}, UI16, 1, true, 0x3412, 2},
    {"si16_not_sign_extended", {0xFF, 0xFE}, SI16, 0, true, 0xFFFE, 2},
    {"ui24_big", {0x12, 0x34, 0x56}, UI24, 0, true, 0x123456, 3},
    {"ui24_little", {0x12, 0x34, 0x56}, UI24, 7, true, 0x563412, 3},
    {"si24", {0x80, 0x00, 0x01}, SI24, 0, true, 0x800001, 3},
    {"ui32_big", {0x12, 0x34, 0x56, 0x78}, UI32, 0, true, 0x12345678, 4},
    {"ui32_little", {0x12, 0x34, 0x56, 0x78}, UI32, 1, true, 0x78563412, 4},
    {"si32", {0xFF, 0xFF, 0xFF, 0xFE}, SI32, 0, true, 0xFFFFFFFE, 4},
    // Short reads: the missing bytes count as zero.
    {"ui16_one_byte_left", {0xAB}, UI16, 0, true, 0xAB00, 1},
    {"ui16_little_one_byte_left", {0xAB}, UI16, 1, true, 0x00AB, 1},
    {"ui24_two_bytes_left", {0x12, 0x34}, UI24, 0, true, 0x123400, 2},
    {"ui32_three_bytes_left", {0x12, 0x34, 0x56}, UI32, 0, true, 0x12345600, 3},
    // The second half delivers nothing: failure, though two bytes were used.
    {"ui32_two_bytes_left", {0x12, 0x34}, UI32, 0, false, 0x12340000, 2},
    {"ui32_one_byte_left", {0x12}, UI32, 0, false, 0x12000000, 1},
    {"ui8_at_end", {}, UI8, 0, false, 0, 0},
    {"ui16_at_end", {}, UI16, 0, false, 0, 0},
    {"ui24_at_end", {}, UI24, 0, false, 0, 0},
    {"ui32_at_end", {}, UI32, 0, false, 0, 0},
    // An unknown code reads nothing and leaves the output alone.
    {"unknown_code", {0x01, 0x02}, 9, 0, false, 0xDEADBEEF, 0},
    {"negative_code", {0x01, 0x02}, -1, 0, false, 0xDEADBEEF, 0},
};

// The case name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Streams, IntRead, testing::ValuesIn(kIntReads),
                         [](const testing::TestParamInfo<IntReadCase>& info) { return info.param.name; });

TEST(StreamRead, ByteAndBooleanForms) {
  // The 2 checks that the boolean form takes a nonzero byte other than 1 as true.
  OpenedInput in({0x00, 0x02, 0x80});
  bool b = true;
  EXPECT_TRUE(in.stream.ReadTyped(b, UI8, 0));
  EXPECT_FALSE(b);
  EXPECT_TRUE(in.stream.ReadTyped(b, UI8, 0));
  EXPECT_TRUE(b);
  std::uint8_t byte = 0;
  EXPECT_TRUE(in.stream.ReadTyped(byte, UI8, 0));
  EXPECT_EQ(byte, 0x80);

  // At the end: failure with zero stored.
  byte = 0x55;
  // Both outputs are preset to the opposite of what is expected, so a read that stored nothing
  // would show.
  b = true;
  EXPECT_FALSE(in.stream.ReadTyped(byte, UI8, 0));
  EXPECT_EQ(byte, 0);
  EXPECT_FALSE(in.stream.ReadTyped(b, UI8, 0));
  EXPECT_FALSE(b);

  // Unknown code: the byte form is untouched, the boolean form stores false.
  in.stream.SetPosition(0);
  byte = 0x55;
  b = true;
  EXPECT_FALSE(in.stream.ReadTyped(byte, 12, 0));
  EXPECT_EQ(byte, 0x55);
  EXPECT_FALSE(in.stream.ReadTyped(b, 12, 0));
  EXPECT_FALSE(b);
  // Neither read with the unknown code 12 may consume a byte, whatever it stored.
  EXPECT_EQ(in.stream.GetPosition(), 0);
}

// --- Doubles ---

const Bytes kOneBigEndian = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
// 1.0 is 0x3FF0000000000000 in IEEE 754; here its lowest byte comes first, as a little-endian
// machine holds it in memory.
const Bytes kOneMemoryOrder = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};

// The flag has the opposite sense to the one it has for integers: for a double, 1 means high byte
// first and 0 means low byte first. Code that passes one flag for both kinds of field gets mixed
// orders.
TEST(StreamDouble, ReadsBothByteOrders) {
  struct Case {
    Bytes file;
    int flag;
  };
  for (const Case& c : {Case{kOneBigEndian, 1}, Case{kOneMemoryOrder, 0}}) {
    OpenedInput in(c.file);
    double d = 0.0;
    EXPECT_TRUE(in.stream.ReadTyped(d, DOUBLE64, c.flag));
    EXPECT_EQ(d, 1.0);
    EXPECT_EQ(in.stream.GetPosition(), 8);
  }
}

TEST(StreamDouble, ShortAndFailedReads) {
  {
    // Big-endian, only the upper half present: the second half fails.
    OpenedInput in({0x3F, 0xF0, 0, 0});
    // The upper half 0x3FF00000 with a zero lower half is exactly 1.0, so the output holds a
    // plausible number although the read returns false. Only the result tells the two apart.
    double d = 5.0;
    EXPECT_FALSE(in.stream.ReadTyped(d, DOUBLE64, 1));
    EXPECT_EQ(d, 1.0);
    EXPECT_EQ(in.stream.GetPosition(), 4);
  }
  {
    // Memory order, six bytes present: succeeds with the rest zero.
    OpenedInput in({0, 0, 0, 0, 0, 0});
    // The two missing bytes are the highest ones, with sign and exponent. They must be cleared and
    // not left over from the 5.0 stored before.
    double d = 5.0;
    EXPECT_TRUE(in.stream.ReadTyped(d, DOUBLE64, 0));
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(in.stream.GetPosition(), 6);
  }
  {
    OpenedInput in({});
    double d = 5.0;
    EXPECT_FALSE(in.stream.ReadTyped(d, DOUBLE64, 0));
    EXPECT_EQ(d, 0.0);
    // Set again because the read at the end stored zero; an unknown code must leave the 5.0 as it
    // is.
    d = 5.0;
    EXPECT_FALSE(in.stream.ReadTyped(d, 9, 0));
    EXPECT_EQ(d, 5.0);
  }
}

// --- Writing ---

using WriteValue = std::variant<std::int32_t, std::uint32_t, std::uint8_t, double>;

struct WriteCase {
  const char* name;
  WriteValue value;
  int type;
  int flag;
  // Also gives the position and size expected after the write, since each case starts with an
  // empty stream.
  Bytes expected;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class TypedWrite : public testing::TestWithParam<WriteCase> {};

// The visitor is generic so that WriteTyped gets the value in the type the variant holds.
// Converting to a common type first would hide the differences between signed, unsigned, byte and
// double input.
bool WriteOne(CFlashOutputStream& stream, const WriteValue& value, int type, int flag) {
  return std::visit([&](auto v) { return stream.WriteTyped(v, type, flag); }, value);
}

TEST_P(TypedWrite, WritesBytesAndAdvances) {
  const WriteCase& c = GetParam();
  const Bytes bytes = WrittenBytes([&](CFlashOutputStream& out) {
    // This holds for the unknown code too: writing with it succeeds and adds no bytes, while
    // reading with it fails.
    EXPECT_TRUE(WriteOne(out, c.value, c.type, c.flag));
    EXPECT_EQ(out.GetPosition(), static_cast<std::int64_t>(c.expected.size()));
    EXPECT_EQ(out.GetSize(), static_cast<std::int64_t>(c.expected.size()));
  });
  EXPECT_EQ(bytes, c.expected);
}

// Integers narrower than the value keep its low bytes: 0x12345678 as 24 bits gives 34 56 78.
// Doubles are cut first and then narrowed: -2.9 becomes -2, whose low byte is 0xFE. Into a double
// field the source type matters: the signed -1 becomes -1.0 (BF F0 ...), while the unsigned
// 0xFFFFFFFF becomes 4294967295.0 (41 EF ...).
const WriteCase kWrites[] = {
    {"ui8_low_byte", std::int32_t{0x12345678}, UI8, 0, {0x78}},
    {"ui16_big", std::int32_t{0x12345678}, UI16, 0, {0x56, 0x78}},
    {"ui16_little", std::int32_t{0x12345678}, UI16, 1, {0x78, 0x56}},
    {"si16_as_ui16", std::int32_t{-1}, SI16, 0, {0xFF, 0xFF}},
    {"ui24_big", std::int32_t{0x12345678}, UI24, 0, {0x34, 0x56, 0x78}},
    {"ui24_flag_ignored", std::uint32_t{0x123456}, UI24, 1, {0x12, 0x34, 0x56}},
    {"ui32_big", std::uint32_t{0x12345678}, UI32, 0, {0x12, 0x34, 0x56, 0x78}},
    {"ui32_little", std::uint32_t{0x12345678}, UI32, 1, {0x78, 0x56, 0x34, 0x12}},
    {"si32_negative", std::int32_t{-2}, SI32, 0, {0xFF, 0xFF, 0xFF, 0xFE}},
    {"byte_zero_extended", std::uint8_t{0xAB}, UI32, 0, {0x00, 0x00, 0x00, 0xAB}},
    // Doubles into integer fields are truncated toward zero.
    {"double_minus_1_5_ui16", -1.5, UI16, 0, {0xFF, 0xFF}},
    {"double_2_9_ui8", 2.9, UI8, 0, {0x02}},
    {"double_minus_2_9_ui8", -2.9, UI8, 0, {0xFE}},
    {"double_ui32", 305419896.75, UI32, 0, {0x12, 0x34, 0x56, 0x78}},
    {"double_big_endian", 1.0, DOUBLE64, 1, kOneBigEndian},
    {"double_memory_order", 1.0, DOUBLE64, 0, kOneMemoryOrder},
    {"int_as_double", std::int32_t{-1}, DOUBLE64, 1, {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
    {"unsigned_as_double", std::uint32_t{0xFFFFFFFF}, DOUBLE64, 1, {0x41, 0xEF, 0xFF, 0xFF, 0xFF, 0xE0, 0, 0}},
    {"byte_as_double", std::uint8_t{1}, DOUBLE64, 1, kOneBigEndian},
    {"unknown_code", std::int32_t{7}, 9, 0, {}},
};

INSTANTIATE_TEST_SUITE_P(Streams, TypedWrite, testing::ValuesIn(kWrites),
                         [](const testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

// What the output stream writes, the input stream reads back, for every
// width and both flags.
TEST(StreamRoundTrip, EveryWidthAndFlag) {
  struct Field {
    int type;
    int flag;
    std::uint32_t value;
  };
  // UI24 stands here with flag 0 only. The writer ignores the flag at that width and the reader
  // obeys it, so 0xABCDEF written with flag 1 would come back as 0xEFCDAB. The signed codes return
  // their bits without sign extension, which is why unsigned values can be compared.
  const Field fields[] = {{UI8, 0, 0xA5},         {UI16, 0, 0xBEEF},     {UI16, 1, 0xBEEF},
                          {UI24, 0, 0xABCDEF},    {UI32, 0, 0xCAFEBABE}, {UI32, 1, 0xCAFEBABE},
                          {SI32, 1, 0x80000001u}, {SI16, 0, 0x8001},     {SI8, 1, 0x7F}};
  // Values that need every bit to survive: 5e-324 has only the lowest bit set, 1e300 has a large
  // exponent, and 0.1 has no exact binary form. The comparison below is therefore exact.
  const double doubles[] = {-2.5, 1e300, 5e-324, 0.1};
  TempFile file(".bin");
  {
    CFlashOutputStream out(file.Bstr());
    for (const Field& f : fields) ASSERT_TRUE(out.WriteTyped(f.value, f.type, f.flag));
    for (const double d : doubles) {
      ASSERT_TRUE(out.WriteTyped(d, DOUBLE64, 0));
      ASSERT_TRUE(out.WriteTyped(d, DOUBLE64, 1));
    }
    // The output is buffered, so it must be closed before the file is read. An explicit close also
    // raises a write failure, which the destructor would swallow.
    out.Close();
  }
  CFlashInputStream in;
  ASSERT_TRUE(in.Open(file.Bstr()));
  for (const Field& f : fields) {
    std::uint32_t v = 0;
    EXPECT_TRUE(in.ReadTyped(v, f.type, f.flag));
    EXPECT_EQ(v, f.value) << "type " << f.type << " flag " << f.flag;
  }
  for (const double d : doubles) {
    for (const int flag : {0, 1}) {
      double v = 0.0;
      EXPECT_TRUE(in.ReadTyped(v, DOUBLE64, flag));
      EXPECT_EQ(v, d) << "flag " << flag;
    }
  }
  // Each read must use exactly as many bytes as its write produced: 23 for the integer fields and
  // 64 for the eight doubles, 87 in all.
  EXPECT_EQ(in.GetPosition(), in.GetSize());
}

// --- Positions ---

TEST(StreamPosition, InputClampsAndSkips) {
  OpenedInput in({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(in.stream.GetSize(), 10);
  // A target outside the file is not an error: the move returns true and lands on the nearer end.
  EXPECT_TRUE(in.stream.SetPosition(-5));
  EXPECT_EQ(in.stream.GetPosition(), 0);
  EXPECT_TRUE(in.stream.SetPosition(100));
  EXPECT_EQ(in.stream.GetPosition(), 10);
  EXPECT_TRUE(in.stream.SetPosition(4));
  // Skip takes a type code and not a byte count. 9 is no known code, so the call succeeds without
  // moving.
  EXPECT_TRUE(in.stream.Skip(9));
  EXPECT_EQ(in.stream.GetPosition(), 4);
  EXPECT_TRUE(in.stream.Skip(UI24));
  EXPECT_EQ(in.stream.GetPosition(), 7);
  // Eight bytes from position 7 would be 15, which is clamped to the size of 10.
  EXPECT_TRUE(in.stream.Skip(DOUBLE64));
  EXPECT_EQ(in.stream.GetPosition(), 10);
  EXPECT_TRUE(in.stream.Seek(2));
  // The file pointer really moved: the next read sees byte 2.
  std::uint32_t v = 0;
  EXPECT_TRUE(in.stream.ReadTyped(v, UI8, 0));
  EXPECT_EQ(v, 2u);
}

TEST(StreamPosition, ReadAtEndLeavesPositionAndBytesRead) {
  OpenedInput in({0x01});
  std::uint8_t buffer[4];
  std::uint32_t got = 99;
  EXPECT_TRUE(in.stream.ReadBytes(buffer, 4, got));
  EXPECT_EQ(got, 1u);
  // With nothing left ReadBytes still returns true and reports zero bytes, where ReadTyped would
  // return false. A loop over ReadBytes must stop on the count and not on the result.
  EXPECT_TRUE(in.stream.ReadBytes(buffer, 4, got));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(in.stream.GetPosition(), 1);
}

TEST(StreamPosition, OutputSizeCountsOverwrites) {
  TempFile file(".bin");
  {
    CFlashOutputStream out(file.Bstr());
    const Bytes hundred(100, 0xAA);
    const Bytes thirteen(13, 0xBB);
    ASSERT_TRUE(out.WriteBytes(hundred.data(), 100));
    ASSERT_TRUE(out.SetPosition(0));
    ASSERT_TRUE(out.WriteBytes(thirteen.data(), 13));
    // The size is the sum of the bytes written, 100 + 13, and not the length of the file, which
    // stays 100. The position does follow the overwrite and stands at 13.
    EXPECT_EQ(out.GetSize(), 113);
    EXPECT_EQ(out.GetPosition(), 13);
    // Clamped to the size, which now exceeds the file.
    EXPECT_TRUE(out.SetPosition(500));
    EXPECT_EQ(out.GetPosition(), 113);
    out.Close();
  }
  Bytes expected(100, 0xAA);
  std::fill(expected.begin(), expected.begin() + 13, 0xBB);
  EXPECT_EQ(file.Read(), expected);
}

// --- Text ---

TEST(StreamText, ReadString) {
  struct Case {
    Bytes file;
    std::uint32_t length;
    bool ok;
    std::u16string text;
    std::int64_t position;
  };
  // The position counts the bytes consumed and not the characters returned: the text cut at the
  // NUL has two characters, but all five bytes are used up. A length of zero fails without
  // reading.
  const Case cases[] = {
      {{'a', 'b', 'c'}, 0, false, u"", 0},
      {{'a', 'b', 'c'}, 3, true, u"abc", 3},
      {{'A', 'B', 0, 'C', 'D'}, 5, true, u"AB", 5},  // cut at the NUL
      {{'x', 'y'}, 10, true, u"xy", 2},                // cut by the end of the file
      {{'x', 'y'}, 0xFFFFFFFF, true, u"xy", 2},        // a length no buffer should be sized by
      {{}, 4, false, u"", 0},
  };
  for (const Case& c : cases) {
    OpenedInput in(c.file);
    // Starts with a text so that the failing cases show it replaced by an empty one, never kept
    // and never null.
    BSTR text = SysAllocString(u"old");
    EXPECT_EQ(in.stream.ReadString(text, c.length), c.ok);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(AsU16(text), SysStringLen(text)), c.text);
    EXPECT_EQ(in.stream.GetPosition(), c.position);
    SysFreeString(text);
  }
}

TEST(StreamText, LongTextsAndGrownFiles) {
  // Longer than any single read the stream makes for text.
  Bytes longText(70000, 'q');
  longText.push_back('!');
  OpenedInput in(longText);
  CBstr text;
  // The length asked for is far beyond the file, so the text has to grow with what is really read.
  // The final '!' checked below shows that the tail after the 70000 equal characters is not lost.
  EXPECT_TRUE(in.stream.ReadString(*text.put(), 0xFFFFFFF0));
  EXPECT_EQ(text.Length(), 70001u);
  EXPECT_EQ(text.View().back(), u'!');
  EXPECT_EQ(in.stream.GetPosition(), 70001);

  // Another process appends after the open: the new bytes are read too.
  OpenedInput grown({'a', 'b'});
  // Rewrites the file with more bytes while the stream stays open; the stream saw a size of 2 when
  // it was opened.
  grown.file.Write({'a', 'b', 'c', 'd', 'e', 'f'});
  std::uint8_t skip[3];
  std::uint32_t got = 0;
  ASSERT_TRUE(grown.stream.ReadBytes(skip, 3, got));
  ASSERT_EQ(grown.stream.GetPosition(), 3);  // past the size seen at open
  // The read may not be limited by the size seen at open minus the position, which is 2 - 3 = -1
  // here. It has to go on until the file gives no more.
  EXPECT_TRUE(grown.stream.ReadString(*text.put(), 0xFFFFFFFF));
  EXPECT_EQ(text.View(), u"def");
}

TEST(StreamText, ConvertsWithThreadCodePage) {
  // The conversion follows the current locale, so the expected bytes hold only under UTF-8.
  ScopedLocale utf8({"C.UTF-8", "C.utf8", "en_US.UTF-8"});
  if (!utf8.Ok()) GTEST_SKIP() << "no UTF-8 locale";
  // C3 A9 is one character in UTF-8, so the three bytes asked for give two characters: the length
  // counts bytes.
  OpenedInput in({0xC3, 0xA9, 'x'});
  BSTR text = nullptr;
  EXPECT_TRUE(in.stream.ReadString(text, 3));
  EXPECT_EQ(std::u16string(AsU16(text), SysStringLen(text)), u"\u00E9x");
  SysFreeString(text);

  const Bytes bytes = WrittenBytes([](CFlashOutputStream& out) {
    CBstr e(u"\u00E9!");
    EXPECT_TRUE(out.WriteString(e.get()));
    EXPECT_EQ(out.GetPosition(), 3);
  });
  EXPECT_EQ(bytes, (Bytes{0xC3, 0xA9, '!'}));
}

TEST(StreamText, WriteCharsAndString) {
  const Bytes bytes = WrittenBytes([](CFlashOutputStream& out) {
    EXPECT_TRUE(out.WriteChars("ab"));
    // A null text counts as empty: success, with nothing written.
    EXPECT_TRUE(out.WriteString(nullptr));
    const char16_t withNul[] = {u'C', 0, u'D'};
    // The length is passed explicitly, since a NUL-terminated form would lose the D before the
    // call under test sees it.
    CBstr text(std::u16string_view(withNul, 3));
    EXPECT_TRUE(out.WriteString(text.get()));  // up to the first NUL
    EXPECT_EQ(text.Length(), 3u);              // the caller's text is left alone
    EXPECT_TRUE(out.WriteChars(""));
  });
  EXPECT_EQ(bytes, (Bytes{'a', 'b', 'C'}));
}

// --- Closed streams and failures ---

TEST(StreamClosed, ReadsAndWritesFail) {
  CFlashInputStream in;
  EXPECT_FALSE(in.IsOpen());
  std::uint8_t buffer[2];
  std::uint32_t got = 77;
  EXPECT_FALSE(in.ReadBytes(buffer, 2, got));
  // A closed stream leaves the count alone and does not clear it, so a caller must check the
  // result before using the count.
  EXPECT_EQ(got, 77u);
  std::uint32_t v = 0;
  EXPECT_FALSE(in.ReadTyped(v, UI16, 0));
  EXPECT_FALSE(in.Open(AsOle(u"/nonexistent-folder/missing.flv")));
  EXPECT_FALSE(in.IsOpen());

  TempFile file(".bin");
  CFlashOutputStream out(file.Bstr());
  ASSERT_TRUE(out.WriteBytes("abcd", 4));
  out.Close();
  EXPECT_FALSE(out.IsOpen());
  // Closing resets size and position to zero, so a caller that needs the final size has to ask
  // before Close.
  EXPECT_EQ(out.GetSize(), 0);
  EXPECT_EQ(out.GetPosition(), 0);
  EXPECT_FALSE(out.WriteBytes("x", 1));
  EXPECT_FALSE(out.WriteTyped(std::int32_t{1}, UI32, 0));
  EXPECT_FALSE(out.WriteTyped(1.0, DOUBLE64, 1));
  EXPECT_FALSE(out.WriteChars("x"));
  std::uint32_t written = 0;
  EXPECT_FALSE(out.WriteBlock("xy", 2, written));
  EXPECT_EQ(out.GetSize(), 0);
  EXPECT_EQ(out.GetPosition(), 0);
  // The bytes written before the close are in the file, and none of the refused writes added to
  // them.
  EXPECT_EQ(file.Read(), (Bytes{'a', 'b', 'c', 'd'}));
}

TEST(StreamClosed, OutputThatCannotBeCreatedRaises) {
  try {
    // The constructor raises an int when the file can't be created, so no stream object exists
    // afterwards. This differs from the input stream, whose Open returns false.
    CFlashOutputStream out(AsOle(u"/nonexistent-folder/out.flv"));
    FAIL() << "no failure raised";
  } catch (int failure) {
    EXPECT_EQ(failure, 1);
  }
}

TEST(StreamClosed, ReopeningInputStartsOver) {
  TempFile first({1, 2, 3}, ".bin");
  TempFile second({9}, ".bin");
  CFlashInputStream in;
  ASSERT_TRUE(in.Open(first.Bstr()));
  // Position 2 lies beyond the end of the second file, which has one byte, so a position kept
  // across Open would show.
  in.SetPosition(2);
  ASSERT_TRUE(in.Open(second.Bstr()));
  EXPECT_EQ(in.GetPosition(), 0);
  EXPECT_EQ(in.GetSize(), 1);
  std::uint8_t b = 0;
  EXPECT_TRUE(in.ReadTyped(b, UI8, 0));
  EXPECT_EQ(b, 9);
}

// Two pieces written as one block: both or, on a failure, no move at all.
TEST(StreamWriteBlock, TwoPiecesAsOneBlock) {
  TempFile file(".bin");
  {
    CFlashOutputStream out(file.Bstr());
    std::uint32_t written = 0;
    EXPECT_TRUE(out.WriteBlock("ab", 2, "cde", 3, written));
    EXPECT_EQ(written, 5u);
    // A null second piece is allowed when its length is zero.
    EXPECT_TRUE(out.WriteBlock("f", 1, nullptr, 0, written));
    EXPECT_EQ(out.GetPosition(), 6);
    EXPECT_EQ(out.GetSize(), 6);
    out.Close();
    EXPECT_FALSE(out.WriteBlock("x", 1, "y", 1, written));
  }
  EXPECT_EQ(file.Read(), (std::vector<std::uint8_t>{'a', 'b', 'c', 'd', 'e', 'f'}));

  // On Linux this device can be opened, but each write to it fails for lack of space.
  CFlashOutputStream full(AsOle(u"/dev/full"));
  // This piece alone has the size of the buffer, so together with the two bytes of "ab" the block
  // cannot simply stay buffered and has to reach the device.
  const std::vector<std::uint8_t> big(CFlashOutputStream::kBufferSize, 0x5A);
  std::uint32_t written = 99;
  EXPECT_FALSE(full.WriteBlock("ab", 2, big.data(), static_cast<std::uint32_t>(big.size()), written));
  EXPECT_EQ(written, 0u);
  // The two bytes of the first piece would have fitted into the buffer, yet they must not count
  // either.
  EXPECT_EQ(full.GetPosition(), 0);
}

// A device that refuses every write: the failure shows only when the writer
// touches the file, and only WriteBlock turns it into false.
TEST(StreamWriteFailure, SurfacesFromFlushingCalls) {
  // Checks that the call raises the int 1. A call that returns normally is recorded as a failure,
  // and the test goes on.
  const auto expectFailure = [](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "no failure raised";
    } catch (int failure) {
      EXPECT_EQ(failure, 1);
    }
  };
  {
    CFlashOutputStream out(AsOle(u"/dev/full"));
    EXPECT_TRUE(out.WriteBytes("abc", 3));  // buffered, no failure yet
    // Moving has to write out the pending bytes first, which fails here; the position stays at 3
    // as if the move had not been asked for.
    expectFailure([&] { out.SetPosition(0); });
    EXPECT_EQ(out.GetPosition(), 3);
    // Close raises the failure but still leaves the stream closed, so it need not be called again.
    expectFailure([&] { out.Close(); });
    EXPECT_FALSE(out.IsOpen());
  }
  {
    CFlashOutputStream out(AsOle(u"/dev/full"));
    // More than the buffer holds: the write that needs room fails.
    const std::vector<std::uint8_t> big(CFlashOutputStream::kBufferSize + 1, 0x5A);
    std::uint32_t written = 99;
    EXPECT_FALSE(out.WriteBlock(big.data(), static_cast<std::uint32_t>(big.size()), written));
    EXPECT_EQ(written, 0u);
    // After the failed block even a one-byte write raises, through WriteBytes and WriteTyped
    // alike, where WriteBlock reported false.
    expectFailure([&] { out.WriteBytes(big.data(), 1); });
    expectFailure([&] { out.WriteTyped(std::int32_t{1}, UI8, 0); });
  }  // the destructor swallows the last failure
}

}  // namespace
