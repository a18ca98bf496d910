// The settings XML: MIME base64, the writer, the produced text, and reading
// texts of every shape back.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "component/base64.h"
#include "component/index_archive.h"
#include "component/settings_text.h"
#include "index_sample.h"
#include "object/flv_file3.h"
#include "settings/settings_xml.h"
#include "support/component_module.h"
#include "support/temp_file.h"

namespace {

// Plain base64 without line breaks, one bit at a time: a reference that
// shares nothing with the encoder under test.
std::string ReferenceBase64(const std::vector<std::uint8_t>& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  const std::size_t bits = bytes.size() * 8;
  // Each step turns six bits, highest first, into one character. The last step may start inside
  // the data and run past its end, which is how the incomplete group gets its character.
  for (std::size_t at = 0; at < bits; at += 6) {
    unsigned value = 0;
    for (std::size_t b = at; b < at + 6; ++b) {
      // Bit b is counted from the top of byte b / 8, and bits past the end read as zero. For "f"
      // (01100110) the two steps give 011001 = 25, 'Z', and 100000 = 32, 'g', which the padding
      // makes "Zg==".
      const bool set = b < bits && ((bytes[b / 8] >> (7 - b % 8)) & 1) != 0;
      value = (value << 1) | (set ? 1u : 0u);
    }
    // Six shifts from zero keep value below 64, so it is a valid index into the alphabet.
    out.push_back(alphabet[value]);
  }
  while (out.size() % 4 != 0) out.push_back('=');
  return out;
}

// The bytes depend on their index alone, so a shorter pattern is a prefix of a longer one: 11, 48,
// 85 and so on, modulo 256. As 37 is odd, the values repeat only after 256 bytes, and a longer
// pattern holds all byte values, zero and those from 0x80 on included.
std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return bytes;
}

// The encoder appends UTF-16 text; it is converted here so that it can be compared with narrow
// literals and with the reference. For an empty vector data() may be null, and the encoder gets it
// with a size of 0.
std::string Encode(const std::vector<std::uint8_t>& bytes) {
  std::u16string text;
  AppendBase64Mime(text, bytes.data(), bytes.size());
  return Utf16ToUtf8(text);
}

// Built from the range, not from a C string, so zero bytes stay in and the length is kept.
std::string AsString(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A full line is 19 groups, 57 bytes in 76 characters. Of 100 bytes 43 are left, 14 groups and one
// byte, which make 15 groups or 60 characters, the last one ending in "==".
TEST(Base64, HundredBytesMakeAFullLineAndALastLineOfSixty) {
  const std::string text = Encode(Pattern(100));
  // An ASSERT, because the substr calls below would throw on a text shorter than their start.
  ASSERT_EQ(text.size(), 76u + 2 + 60);
  EXPECT_EQ(text.substr(76, 2), "\r\n");
  // The search starts behind the first CR LF, at 76 + 2, and shows that the last, incomplete line
  // gets no line break.
  EXPECT_EQ(text.find('\r', 78), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 2), "==");
  EXPECT_EQ(text.substr(0, 76) + text.substr(78), ReferenceBase64(Pattern(100)));
}

TEST(Base64, LinesOfNineteenGroupsAgreeWithTheReference) {
  // The sizes lie around the edges of a group (3) and of one and two lines (57 and 114). At 56 and
  // 113 the last line also has 76 characters, but its last group is padded.
  for (const std::size_t n : {0, 1, 2, 3, 4, 56, 57, 58, 59, 113, 114, 115, 1000}) {
    SCOPED_TRACE(n);
    const std::vector<std::uint8_t> bytes = Pattern(n);
    const std::string reference = ReferenceBase64(bytes);
    // Every full line of complete groups ends with CR LF; the rest is the last line.
    const std::size_t fullLines = n / 3 / 19;
    std::string expected;
    // With n = 57 there is one full line, so the text ends in CR LF with nothing behind it. With n
    // = 56, 56 / 3 / 19 is 0 and the same 76 characters get no line break.
    for (std::size_t line = 0; line < fullLines; ++line) expected += reference.substr(76 * line, 76) + "\r\n";
    expected += reference.substr(76 * fullLines);
    const std::string text = Encode(bytes);
    EXPECT_EQ(text, expected);
    // The length computed beforehand has to count the line breaks too: 78 for 57 bytes, 76 for 56.
    EXPECT_EQ(text.size(), Base64MimeLength(n));
    EXPECT_EQ(DecodeBase64(Utf8ToUtf16(text)), AsString(bytes));
  }
}

TEST(Base64, KnownAnswers) {
  // The inputs grow by one byte at a time and so pass twice through the three endings: no padding,
  // two '=' and one '='.
  const std::pair<const char*, const char*> rows[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                      {"foo", "Zm9v"},  {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                      {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : rows) {
    SCOPED_TRACE(plain);
    const std::string p(plain);
    EXPECT_EQ(Encode(std::vector<std::uint8_t>(p.begin(), p.end())), encoded);
    EXPECT_EQ(DecodeBase64(Utf8ToUtf16(encoded)), p);
  }
}

TEST(Base64, DecodingSkipsEverythingOutsideTheAlphabet) {
  // All rows hold the same eight alphabet characters. Padding in the middle does not end the
  // decoding. Units must be compared at full width: U+0141, U+015A and U+4E2F cut to their low
  // bytes would be 'A', 'Z' and '/', and would add bits to the result.
  const std::u16string rows[] = {u"Zm9vYmFy", u"Zm9v\r\nYmFy", u"Zm9v\nYmFy\n", u" Z m 9 v\tYm\rFy ",
                                 u"Zm9v==YmFy", u"Zm9v\u00e9Ym\uff21Fy\u2028", u"*Zm9v-YmFy.!",
                                 // low bytes that are alphabet characters
                                 u"Zm9v\u0141\u015aYmFy\u4e2f"};
  for (const std::u16string& row : rows) {
    SCOPED_TRACE(Utf16ToUtf8(row));
    EXPECT_EQ(DecodeBase64(row), "foobar");
  }
  // Bits that do not make a whole byte are dropped.
  EXPECT_EQ(DecodeBase64(u"Z"), "");
  // Two characters carry 12 bits, 011001 and 100110: the first eight are 'f', the remaining 0110
  // are dropped although they are not zero. One character has just six bits and gives nothing.
  EXPECT_EQ(DecodeBase64(u"Zm"), "f");
}

TEST(Base64, PiecesAndEightBitTextDecodeAsTheWholeText) {
  const std::u16string rows[] = {Utf8ToUtf16(Encode(Pattern(1000))), u"Zm9v\r\nYmFy", u" Z m 9 v\tYm\rFy ",
                                 u"Zm9v==YmFy", u"Zm9v\u00e9Ym\uff21Fy\u2028", u"Zm"};
  for (const std::u16string& row : rows) {
    SCOPED_TRACE(Utf16ToUtf8(row).substr(0, 40));
    const std::string whole = DecodeBase64(row);
    const std::string utf8 = Utf16ToUtf8(row);
    // In UTF-8 a character beyond ASCII becomes bytes from 0x80 on, none of them in the alphabet,
    // so skipping them gives the same bytes as skipping the single wide unit.
    Base64Decoder eightBit;
    eightBit.Add(utf8);
    EXPECT_EQ(eightBit.Take(), whole);
    // Short rows are cut at each position, the end included; the long one at every seventh, which
    // still moves the cut through all four places of a group, as 7 and 4 have no common factor.
    for (std::size_t cut = 0; cut <= row.size(); cut += row.size() > 100 ? 7 : 1) {
      Base64Decoder decoder;
      const std::u16string_view text = row;
      decoder.Add(text.substr(0, cut));
      // An empty 8-bit piece between two 16-bit ones adds nothing, and it must not disturb the
      // bits held over from the piece before.
      decoder.Add(std::string_view(utf8).substr(0, 0));
      // Five is not a multiple of four, so the two ends of this piece fall at different places in
      // a group and bits have to be carried from one Add to the next. Near the end substr shortens
      // the piece by itself.
      decoder.Add(text.substr(cut, 5));
      // The start is limited to the size because substr throws when it starts beyond the end.
      decoder.Add(text.substr(std::min(cut + 5, text.size())));
      EXPECT_EQ(decoder.Take(), whole) << "cut at " << cut;
      // Take starts over.
      EXPECT_EQ(decoder.Take(), "");
    }
  }
}

// What the canonical decoder takes always encodes back to exactly those
// characters: the writer's layout whole, nothing that it would not write.
TEST(Base64, CanonicalDecodingTakesTheWritersLayoutAndNothingElse) {
  // Both ways of decoding whole lines give the same.
  const auto decode = [](std::u16string_view text, std::string& bytes) {
    // Three bytes for four units, plus four, so there is real storage behind data() even for an
    // empty text.
    std::vector<char> room(text.size() / 4 * 3 + 4);
    std::size_t size = 0;
    const std::size_t taken = DecodeCanonicalBase64Mime(text, room.data(), size);
    // Just the reported size is compared, as a whole std::string, since the decoded bytes can
    // contain zeros.
    bytes.assign(room.data(), size);
    std::vector<char> portable(room.size());
    std::size_t portableSize = 0;
    // Each text in this test therefore goes through both decoders. EXPECT is used because ASSERT
    // returns without a value, which a lambda with a result does not allow.
    EXPECT_EQ(DecodeCanonicalBase64MimePortably(text, portable.data(), portableSize), taken);
    EXPECT_EQ(std::string(portable.data(), portableSize), bytes);
    return taken;
  };
  const auto encode = [](const std::string& bytes) {
    std::u16string text;
    AppendBase64Mime(text, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return text;
  };
  for (const std::size_t n : {0, 1, 2, 3, 4, 5, 56, 57, 58, 59, 112, 113, 114, 115, 116, 1000, 1001, 1002}) {
    SCOPED_TRACE(n);
    const std::string bytes = AsString(Pattern(n));
    std::string decoded;
    // The "]]>" is what follows the base64 in a CDATA section. The decoder must stop right before
    // it and report the length of the encoding alone.
    EXPECT_EQ(decode(encode(bytes) + u"]]>", decoded), Base64MimeLength(n));
    EXPECT_EQ(decoded, bytes);
  }
  const std::u16string line = encode(AsString(Pattern(57)));  // 76 characters and CR LF
  const std::u16string groups = line.substr(0, 76);
  // Here taken counts UTF-16 units from the start of text, line breaks and padding included.
  struct Row {
    const char* name;
    std::u16string text;
    std::size_t taken;
  };
  // The counts follow from encoding back. Nineteen complete groups would be written with CR LF, so
  // without it the last group is refused and 18 × 4 = 72 units remain; a padded nineteenth group
  // gets no CR LF, so there 76 are taken. In "Zh==" the 'h' is 33 (100001), whose low four bits
  // are not zero; the writer would have put 'g'. A wide unit at index 10 spoils the group at 8 to
  // 11, so 8 units are taken.
  const Row rows[] = {
      {"padding bits set, one byte", u"Zh==", 0},
      {"padding bits set, two bytes", u"Zm9=", 0},
      {"padding short", u"Zg=]]>", 0},
      {"padding in the middle", u"Zg==Zm9v", 4},
      {"a group cut short", u"Zm9vYm", 4},
      {"nineteen groups without CR LF", groups + u"Zm9v", 72},
      {"LF alone", groups + u"\nZm9v", 72},
      {"CR alone", groups + u"\rZm9v", 72},
      {"LF after another character", groups + u" \nZm9v", 72},
      {"a line break too early", u"Zm9v\r\nZm9v", 4},
      {"a padded group before CR LF", groups.substr(0, 72) + u"Zg==\r\n", 76},
      {"after a full line, a padded group", line + u"Zg==", 82},
      {"a blank first", u" Zm9v", 0},
      {"units beyond 8 bits whose low byte is in the alphabet", u"Zm9v\u015aYmFy", 4},
      {"such a unit in a full line", groups.substr(0, 10) + u"\u0141" + groups.substr(11) + u"\r\n" + line, 8},
      {"a unit from 0x8000 on in a full line", groups.substr(0, 20) + u"\u8041" + groups.substr(21) + u"\r\n" + line, 20},
      {"two full lines, then junk", line + line + u"*", 156},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string decoded;
    EXPECT_EQ(decode(row.text, decoded), row.taken);
    // This is the rule the decoder keeps for all input: whatever it takes, the encoder writes
    // again character for character.
    EXPECT_EQ(encode(decoded), row.text.substr(0, row.taken));
  }
  // Random texts of alphabet characters, padding, line breaks and others.
  std::mt19937 random(15);
  // Characters listed twice are drawn twice as often. In g, A, Q and w the low four bits are zero,
  // so they can stand in front of "==" in a canonical text, and padded groups that are accepted do
  // come up.
  const std::u16string units = u"AZaz09+/gAQw==\r\n\r\n\u0141 ";
  for (int i = 0; i < 3000; ++i) {
    // Even rounds damage a real encoding, odd ones build a short text from nothing.
    std::u16string text = i % 2 == 0 ? encode(AsString(Pattern(random() % 300))) : u"";
    const std::size_t canonical = text.size();
    for (std::size_t k = random() % 12; k > 0; --k) {
      text.insert(random() % (text.size() + 1), 1, units[random() % units.size()]);
    }
    std::string decoded;
    const std::size_t taken = decode(text, decoded);
    // The ASSERT ends the test at the first failure and prints the text, as thousands more would
    // follow.
    ASSERT_EQ(encode(decoded), text.substr(0, taken)) << Utf16ToUtf8(text);
    // Insertions only make the text longer, so an equal size means none was made. The text is then
    // the writer's own, or empty, and must be taken whole; otherwise a decoder that took nothing
    // would pass.
    if (text.size() == canonical) {
      ASSERT_EQ(taken, canonical);
    }
  }
}

TEST(SettingsXmlWriter, PiecesAndEscaping) {
  SettingsXmlWriter w;
  w.OpenTag(u"A");
  w.AddElement(u"P", u"x&y<z>\"");
  // In element text '&' and '<' are escaped while '>' and '"' stay as they are; in an attribute
  // value the quote is escaped as well. An empty value gives the short form <E/>.
  w.AddElement(u"E", u"");
  w.AddIntElement(u"N", 10);
  // The sign comes after the prefix and the digits are lower case: -255 in base 16 between "0x"
  // and "!" gives "0x-ff!".
  w.AddIntElement(u"H", -255, 16, u"0x", u"!");
  // With true the tag stays open for attributes, and EndAttributes writes its '>'. The calls have
  // to come in that order, before any content.
  w.OpenTag(u"T", true);
  w.AddAttribute(u"k", u"a\"&<");
  w.EndAttributes();
  w.CloseTag(u"T");
  w.AddBinaryCData(reinterpret_cast<const std::uint8_t*>("foo"), 3);
  w.CloseTag(u"A");
  const std::string expected =
      "<A><P>x&amp;y&lt;z>\"</P><E/><N>10</N><H>0x-ff!</H><T k=\"a&quot;&amp;&lt;\"></T>"
      "<![CDATA[Zm9v]]></A>";
  EXPECT_EQ(Utf16ToUtf8(w.Text()), expected);
  // Text leaves the content in place, so Take still returns the same; after Take the writer is
  // empty.
  EXPECT_EQ(Utf16ToUtf8(w.Take()), expected);
  EXPECT_TRUE(w.Text().empty());
}

// An object with a state to archive, as after an open.
struct OpenObject {
  OpenObject() {
    EXPECT_EQ(CreateLinkedFLVFile3(IID_IFLVFile3, file.put_void()), S_OK);
    FillSampleState(Impl().State(), 20, 30);
  }
  // The body of a destructor runs before the members are destroyed, so status is 0 by the time the
  // pointer releases the object.
  ~OpenObject() { Impl().State().status = 0; }
  // The cast is unchecked: it relies on CreateLinkedFLVFile3 having made a CFLVFile3, and file
  // must not be null. The reference is valid as long as this OpenObject holds the object.
  CFLVFile3& Impl() { return *static_cast<CFLVFile3*>(file.get()); }
  ComPtr<IFLVFile3> file;
};

// Stays UTF-16, with the writer's line breaks, so that it can be put straight into the XML texts
// of the tests.
std::u16string Base64Of(const std::string& bytes) {
  std::u16string text;
  AppendBase64Mime(text, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return text;
}

// Besides giving expected bytes, this is how the tests compare states: equal archives stand for
// equal archived fields. A failed save is recorded against the running test, and whatever bytes
// there are come back.
std::string ArchiveOf(const CFLVFileState& s) {
  std::string bytes;
  EXPECT_TRUE(SaveIndexArchive(s, bytes));
  return bytes;
}

TEST(MakeSettingsXml, TheTextIsExactlyThePieces) {
  OpenObject object;
  // Taken once, before the loop sets fileName, and used for all rows. The test therefore also
  // shows that the file name has no influence on the archive.
  const std::u16string archive64 = Base64Of(ArchiveOf(object.Impl().State()));
  const std::u16string tail =
      u"<FileSpecific><VodaVUV><![CDATA[" + archive64 + u"]]></VodaVUV></FileSpecific></MediaFileSettingsXML>";
  const std::u16string head = u"<MediaFileSettingsXML><VideoFileType>10</VideoFileType>";
  ASSERT_EQ(head.size(), 55u);
  struct Row {
    std::u16string path;
    std::u16string element;
  };
  // An empty path still gets its element, in the short form. In the last row '&' and '<' are
  // escaped, while '>', the backslashes and the accented letters go through unchanged.
  const Row rows[] = {
      {u"", u"<VideoFilePath/>"},
      {u"/media/clip.flv", u"<VideoFilePath>/media/clip.flv</VideoFilePath>"},
      {u"C:\\R&D\\<new> \u00e9t\u00e9.flv", u"<VideoFilePath>C:\\R&amp;D\\&lt;new> \u00e9t\u00e9.flv</VideoFilePath>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Utf16ToUtf8(row.path));
    object.Impl().State().fileName = CBstr(row.path);
    // The text starts out non-empty so that appending to it instead of replacing it would show.
    std::u16string text = u"stale";
    ASSERT_EQ(object.Impl().MakeSettingsXml(text), S_OK);
    EXPECT_EQ(text, head + row.element + tail);
  }
}

TEST(MakeSettingsXml, TheTextParsesWithTheExpectedChildrenAndRestores) {
  OpenObject object;
  // The ampersand has to be escaped on writing and come back as a plain '&' from the parser.
  object.Impl().State().fileName = CBstr(std::u16string_view(u"a&b.flv"));
  std::u16string text;
  ASSERT_EQ(object.Impl().MakeSettingsXml(text), S_OK);

  pugi::xml_document doc;
  // pugixml is a parser apart from SettingsXmlReader, so a mistake shared by the writer and the
  // reader would still show here.
  ASSERT_TRUE(doc.load_string(Utf16ToUtf8(text).c_str()));
  const pugi::xml_node root = doc.first_child();
  EXPECT_STREQ(root.name(), "MediaFileSettingsXML");
  std::vector<std::string> children;
  for (const pugi::xml_node child : root.children()) children.emplace_back(child.name());
  EXPECT_EQ(children, (std::vector<std::string>{"VideoFileType", "VideoFilePath", "FileSpecific"}));
  EXPECT_STREQ(root.child_value("VideoFileType"), "10");
  EXPECT_STREQ(root.child_value("VideoFilePath"), "a&b.flv");

  // Starts from a fresh state, so what the comparison finds in it was put there by the restore.
  CFLVFileState restored;
  EXPECT_TRUE(RestoreFromSettingsXml(restored, text));
  ExpectArchivedFieldsEqual(object.Impl().State(), restored);
}

TEST(SettingsXmlReader, SelectsChildrenOfTheFirstNode) {
  SettingsXmlReader reader;
  ASSERT_TRUE(reader.LoadXml(u"<R><A><B>one<![CDATA[two]]><C>three</C></B></A><B>x</B></R>"));
  // Only direct children count: the root's own B is found, not the earlier one inside A.
  EXPECT_EQ(reader.GetChildText(u"B", u"-"), u"x");
  EXPECT_EQ(reader.GetChildText(u"Z", u"fallback"), u"fallback");
  EXPECT_FALSE(reader.SelectChild(u"Z"));
  // Names are compared with their case. A failed selection also leaves the position alone, since A
  // can still be selected from the root afterwards.
  EXPECT_FALSE(reader.SelectChild(u"a"));
  ASSERT_TRUE(reader.SelectChild(u"A"));
  // The text of an element joins its character data, its CDATA sections and the text of nested
  // elements, in document order.
  EXPECT_EQ(reader.GetChildText(u"B", u"-"), u"onetwothree");
  EXPECT_EQ(reader.DecodeChildBase64(u"B"), DecodeBase64(u"onetwothree"));
  EXPECT_EQ(reader.DecodeChildBase64(u"Z"), "");
  // Decoded over the document's own text, which goes with it.
  EXPECT_EQ(reader.TakeChildBase64(u"B"), DecodeBase64(u"onetwothree"));
  // Taking the bytes uses up the document, so nothing can be selected and texts fall back to the
  // default until the next LoadXml.
  EXPECT_FALSE(reader.SelectChild(u"A"));
  EXPECT_EQ(reader.GetChildText(u"B", u"-"), u"-");
  ASSERT_TRUE(reader.LoadXml(u"<R><A>Zm9v<![CDATA[YmFy]]></A></R>"));
  EXPECT_EQ(reader.TakeChildBase64(u"A"), "foobar");
  EXPECT_FALSE(reader.LoadXml(u""));
  EXPECT_FALSE(reader.LoadXml(u"<R><A></R>"));
  EXPECT_FALSE(reader.SelectChild(u"A"));
}

// Decoded over the text itself, pieces of it give the bytes the text gives,
// and the decoder then starts over in room of its own.
TEST(Base64, PiecesDecodeOverTheirOwnText) {
  const std::string mime = Encode(Pattern(1000));
  const std::string rows[] = {mime, "Zm9v\r\nYmFy", " Z m 9 v\tYm\rFy ", "Zm9v==YmFy", "Zm9v\xC3\xA9YmFy", "Zm", ""};
  for (const std::string& row : rows) {
    SCOPED_TRACE(row.substr(0, 40));
    const std::string whole = DecodeBase64(Utf8ToUtf16(row));
    for (std::size_t cut = 0; cut <= row.size(); cut += row.size() > 100 ? 7 : 1) {
      // Around the pieces, text that is not theirs: a gap between them too.
      std::string text = "<x>" + row.substr(0, cut) + "]]>" + row.substr(cut) + "</x>";
      // The pieces are cut from this view, made before the decoder gets text, and not from text
      // itself, which is empty by the end.
      const std::string_view view = text;
      Base64Decoder decoder(text);
      // Skips "<x>", the first piece and the "]]>" between the pieces: for a cut at 2 the rest
      // starts at 8.
      const std::size_t restAt = 3 + cut + 3;
      const std::size_t restSize = row.size() - cut;
      const std::size_t second = std::min<std::size_t>(5, restSize);
      decoder.Add(view.substr(3, cut));
      decoder.Add(view.substr(restAt, second));
      decoder.Add(view.substr(restAt + second, restSize - second));
      EXPECT_EQ(decoder.Take(), whole) << "cut at " << cut;
      EXPECT_TRUE(text.empty());
      decoder.Add(std::string_view("Zm9v"));
      EXPECT_EQ(decoder.Take(), "foo");
    }
  }
}

// Texts are narrowed a block of ASCII units at a time: characters beyond
// ASCII anywhere, at block edges and in surrogate pairs, come back whole.
TEST(SettingsXmlReader, TextBeyondAsciiAnywhereReadsBack) {
  const std::u16string ascii(100, u'a');
  // These take two, three, four and three bytes in UTF-8. U+FFFD is also what converters commonly
  // put in place of bad input, so here it has to survive as ordinary text.
  const std::u16string others[] = {u"\u00e9", u"\u4e2d", u"\U0001F600", u"\uFFFD"};
  for (const std::u16string& other : others) {
    // Counted from the start of the document, 25 to 27 are units 31 to 33, and 57 and 58 are units
    // 63 and 64, so the character falls on both sides of multiples of 32. At 25 the surrogate pair
    // lies across units 31 and 32.
    for (const std::size_t at : {0u, 1u, 25u, 26u, 27u, 57u, 58u, 99u, 100u}) {  // the text starts at unit 6
      SCOPED_TRACE(testing::Message() << Utf16ToUtf8(other) << " at " << at);
      const std::u16string text = ascii.substr(0, at) + other + ascii.substr(at);
      SettingsXmlReader reader;
      ASSERT_TRUE(reader.LoadXml(u"<R><A>" + text + u"</A></R>"));
      EXPECT_EQ(reader.GetChildText(u"A", u"-"), text);
    }
  }
}

// Replaces the first occurrence of what in text.
std::u16string Replace(std::u16string text, std::u16string_view what, std::u16string_view with) {
  const std::size_t at = text.find(what);
  // A missing string is recorded as a failure but does not end the test; the check below then
  // keeps replace from throwing on npos, and the text comes back unchanged.
  EXPECT_NE(at, std::u16string::npos);
  if (at != std::u16string::npos) text.replace(at, what.size(), with);
  return text;
}

// Builds the smallest settings text the restore needs, without a VideoFilePath. The content goes
// in unescaped, so callers can pass markup such as CDATA sections, entities or nested elements.
std::u16string Texts(std::u16string_view root, std::u16string_view vuv) {
  return u"<" + std::u16string(root) + u"><VideoFileType>10</VideoFileType><FileSpecific><VodaVUV>" +
         std::u16string(vuv) + u"</VodaVUV></FileSpecific></" + std::u16string(root) + u">";
}

TEST(RestoreFromSettingsXml, TextsOfEveryShape) {
  OpenObject object;
  std::u16string good;
  ASSERT_EQ(object.Impl().MakeSettingsXml(good), S_OK);
  const std::string archive = ArchiveOf(object.Impl().State());
  const std::u16string b64 = Base64Of(archive);
  // The same archive in three other layouts: without line breaks, with LF alone, and with a tab
  // and two blanks after each LF. The decoder skips all of these, so they must restore.
  std::u16string oneLine, lfOnly, spaced;
  for (const char16_t c : b64) {
    if (c != u'\r' && c != u'\n') oneLine.push_back(c);
    if (c != u'\r') lfOnly.push_back(c);
    spaced.push_back(c);
    if (c == u'\n') spaced.append(u"\t  ");
  }
  const std::u16string half = oneLine.substr(0, oneLine.size() / 2);
  // Another platform's archive: a 4-byte length in front of the signature.
  const std::u16string narrow = Base64Of(archive.substr(0, 4) + archive.substr(8));
  // The file holds base64 that would restore if it were read, so a parser that followed the
  // external entity would turn that row usable. Narrowing the units is lossless, as base64 is
  // ASCII.
  TempFile external(std::vector<std::uint8_t>(oneLine.begin(), oneLine.end()), ".txt");
  const std::u16string externalPath = Utf8ToUtf16(external.Path());
  // The archive at the bottom of a deep nest of elements.
  std::u16string nest;
  // At 100000 levels, code that recursed once per element to collect the text would need as many
  // stack frames.
  for (int i = 0; i < 100000; ++i) nest += u"<x>";
  nest += u"<![CDATA[" + b64 + u"]]>";
  for (int i = 0; i < 100000; ++i) nest += u"</x>";

  struct Row {
    const char* name;
    std::u16string text;
    bool usable;
  };
  // The children are looked for under the first node of the document. White space in front of the
  // root is no node and does no harm, but a comment, a processing instruction or a declaration
  // takes that first place, and the restore fails.
  const Row rows[] = {
      {"as made", good, true},
      {"another root name", Texts(u"Other", u"<![CDATA[" + b64 + u"]]>"), true},
      {"white space before the root", u"\r\n  " + good, true},
      {"one line", Texts(u"R", u"<![CDATA[" + oneLine + u"]]>"), true},
      {"LF line breaks", Texts(u"R", u"<![CDATA[" + lfOnly + u"]]>"), true},
      {"indented lines", Texts(u"R", u"\n  <![CDATA[\n" + spaced + u"\n]]>\n"), true},
      {"character data", Texts(u"R", oneLine), true},
      {"split in two sections", Texts(u"R", u"<![CDATA[" + half + u"]]><![CDATA[" + oneLine.substr(half.size()) + u"]]>"),
       true},
      {"comment before the root", u"<!-- kept -->" + good, false},
      {"processing instruction before the root", u"<?app x?>" + good, false},
      {"declaration before the root", u"<?xml version=\"1.0\"?>" + good, false},
      {"no FileSpecific", Replace(Replace(good, u"<FileSpecific>", u"<Other>"), u"</FileSpecific>", u"</Other>"), false},
      {"FileSpecific one level down", u"<R><X>" + good + u"</X></R>", false},
      {"no VodaVUV", Replace(Replace(good, u"<VodaVUV>", u"<Voda>"), u"</VodaVUV>", u"</Voda>"), false},
      {"empty VodaVUV", Texts(u"R", u""), false},
      {"empty CDATA", Texts(u"R", u"<![CDATA[]]>"), false},
      {"truncated base64", Texts(u"R", u"<![CDATA[" + half + u"]]>"), false},
      {"foreign base64", Texts(u"R", u"<![CDATA[SGVsbG8sIHdvcmxkIQ==]]>"), false},
      {"another platform's archive", Texts(u"R", u"<![CDATA[" + narrow + u"]]>"), false},
      {"not well formed", good.substr(0, good.size() - 3), false},
      {"not XML", u"VodaVUV", false},
      {"empty", u"", false},
      {"deeply nested", Texts(u"R", nest), true},
      {"internal entity", u"<!DOCTYPE R [<!ENTITY e \"" + oneLine + u"\">]>" + Texts(u"R", u"&e;"), false},
      {"external entity",
       u"<!DOCTYPE R [<!ENTITY e SYSTEM \"file://" + externalPath + u"\">]>" + Texts(u"R", u"&e;"), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CFLVFileState target;
    // The target starts with a state of its own, unlike the one in the archive. The last check can
    // then tell a restore that replaced it from a failed one, which must leave it as it was.
    FillSampleState(target, 1, 1);
    const std::string before = ArchiveOf(target);
    // Failed restores write their reason to standard error; it is captured and dropped here to
    // keep the test output readable.
    testing::internal::CaptureStderr();
    const bool usable = RestoreFromSettingsXml(target, row.text);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(usable, row.usable);
    EXPECT_EQ(ArchiveOf(target), usable ? archive : before);
  }
}

TEST(RestoreFromSettingsXml, EntitiesAreLeftAsWritten) {
  SettingsXmlReader reader;
  ASSERT_TRUE(reader.LoadXml(u"<!DOCTYPE R [<!ENTITY e \"QUJD\"><!ENTITY f SYSTEM \"/etc/hostname\">]>"
                             u"<R><FileSpecific><VodaVUV>&e;&f;&amp;</VodaVUV></FileSpecific></R>"));
  ASSERT_TRUE(reader.SelectChild(u"FileSpecific"));
  // Neither the internal nor the external entity is expanded: their references stay in the text as
  // written. The predefined &amp; does become '&'.
  EXPECT_EQ(reader.GetChildText(u"VodaVUV", u""), u"&e;&f;&");
}

TEST(RestoreFromSettingsXml, AFailedRestoreSaysWhyOnStandardError) {
  CFLVFileState target;
  testing::internal::CaptureStderr();
  // The base64 itself is well formed and gives three bytes, so it is the archive that gets
  // refused.
  EXPECT_FALSE(RestoreFromSettingsXml(target, Texts(u"R", u"<![CDATA[AAAA]]>")));
  EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
}

// --- The archive section cut out of a text as it arrives ---

// What the whole text, parsed, gives for the archive: found or not, and its
// bytes.
struct WholeTextArchive {
  bool found = false;
  std::string bytes;
};
WholeTextArchive ArchiveOfWholeText(std::u16string_view text) {
  SettingsXmlReader reader;
  WholeTextArchive archive;
  // Found asks just for a text that parses and a FileSpecific element. Without a VodaVUV it stays
  // true and the bytes are empty.
  archive.found = reader.LoadUtf8(Utf16ToUtf8(text)) && reader.SelectChild(u"FileSpecific");
  if (archive.found) archive.bytes = reader.DecodeChildBase64(u"VodaVUV");
  return archive;
}

// The text is kept exactly, and the archive found is the one the whole text
// gives; fromCut tells whether the cut bytes were taken as they are.
void ExpectSameArchive(std::u16string_view text, bool& cut, bool& fromCut) {
  CSettingsText kept(text);
  cut = kept.HasCutSection();
  EXPECT_TRUE(kept == text);
  // A second object, because Take gives its text away and kept is still needed below.
  EXPECT_EQ(CSettingsText(text).TakeUtf8(), Utf16ToUtf8(text));
  if (cut) {
    // CutAt is the offset in the UTF-8 text where the section's content was removed. The 9
    // characters of "<![CDATA[" stand before it and the 3 of "]]>" after it, 12 together.
    EXPECT_EQ(kept.KeptUtf8().substr(kept.CutAt() - 9, 12), "<![CDATA[]]>");
  }
  const WholeTextArchive whole = ArchiveOfWholeText(text);
  SettingsArchive archive;
  EXPECT_EQ(FindSettingsArchive(kept, archive), whole.found);
  fromCut = archive.fromCutSection;
  if (whole.found) {
    EXPECT_EQ(archive.Bytes(), whole.bytes);
  }
}

std::u16string Section(std::u16string_view base64) { return u"<![CDATA[" + std::u16string(base64) + u"]]>"; }

TEST(SettingsText, TheSectionIsTakenAsDecodedOnlyWhereTheWholeTextGivesTheSameArchive) {
  // 400 bytes are seven full lines of 57 and one byte more, so the text has 7 × 78 + 4 = 550
  // characters and ends in a line of a single padded group.
  const std::u16string b64 = Base64Of(AsString(Pattern(400)));
  // Another length than the first archive, so taking one for the other shows in the bytes.
  const std::u16string other = Base64Of(AsString(Pattern(7)));
  const std::u16string section = Section(b64);
  const std::u16string good = Texts(u"R", section);
  std::u16string oneLine, lfOnly;
  for (const char16_t c : b64) {
    if (c != u'\r' && c != u'\n') oneLine.push_back(c);
    if (c != u'\r') lfOnly.push_back(c);
  }
  // 400 bytes end in a group of one byte, "w==" after its first character.
  ASSERT_EQ(b64.substr(b64.size() - 2), u"==");
  // The character before the padding is replaced by 'x', 49 or 110001. Its low four bits are not
  // all zero, so the writer could not have produced this group.
  const std::u16string paddingBitsSet = b64.substr(0, b64.size() - 3) + u"x==";
  const std::u16string specific = u"<R><FileSpecific><VodaVUV>";
  const std::u16string end = u"</VodaVUV></FileSpecific></R>";
  // Here cut tells that a section was taken out of the text on arrival, and fromCut that its
  // decoded bytes then served as the archive. The second needs the first.
  struct Row {
    const char* name;
    std::u16string text;
    bool cut;
    bool fromCut;
  };
  // A section is cut for its layout, wherever it stands, and the place decides later. Its bytes
  // are used where it alone gives the element's content, apart from white space, empty sections
  // and wrapping elements. Text beside it, a comment around it or another element leads back to
  // parsing. The last rows differ from the writer's layout or lack the closing "]]>", so nothing
  // is cut.
  const Row rows[] = {
      {"as written", good, true, true},
      {"one element further down", Texts(u"R", u"<x>" + section + u"</x>"), true, true},
      {"white space around the section", Texts(u"R", u"\r\n  " + section + u"\r\n"), true, true},
      {"an empty section before it", Texts(u"R", u"<![CDATA[]]>" + section), true, true},
      {"line breaks of the markup CR LF",
       u"<R>\r\n<FileSpecific>\r\n<VodaVUV>" + section + u"</VodaVUV>\r\n</FileSpecific>\r\n</R>\r\n", true, true},
      {"beyond ASCII before and after",
       u"<R><!-- \u00e9 --><FileSpecific>\u65e5<VodaVUV>" + section + u"</VodaVUV>\U0001F600</FileSpecific></R>", true,
       true},
      {"beyond ASCII in the markup",
       u"<R d=\"\u00e9\U0001F600\"><FileSpecific><VodaVUV>" + section + end + u"<!--\u65e5-->", true, true},
      {"a lone surrogate before", u"<R><!--\xD800--><FileSpecific><VodaVUV>" + section + end, true, true},
      {"text beside the section", Texts(u"R", u"QUJD" + section), true, false},
      {"an entity beside the section", Texts(u"R", section + u"&amp;"), true, false},
      {"a second section", Texts(u"R", section + Section(other)), true, false},
      {"in a comment before", u"<R><!-- " + section + u" --><FileSpecific><VodaVUV>" + Section(other) + end, true,
       false},
      {"in a comment, an empty section where the archive is read",
       u"<R><!-- " + section + u" --><FileSpecific><VodaVUV><![CDATA[]]>" + end, true, false},
      {"in a processing instruction", u"<R><?app " + section + u"?><FileSpecific><VodaVUV>" + Section(other) + end,
       true, false},
      {"in an attribute", u"<R a=\"" + section + u"\"><FileSpecific><VodaVUV>" + Section(other) + end, true, false},
      {"in the document type", u"<!DOCTYPE R [<!ENTITY e \"" + section + u"\">]>" + Texts(u"R", u"&e;"), true, false},
      {"in another element", u"<R><FileSpecific><Other>" + section + u"</Other><VodaVUV>" + Section(other) + end, true,
       false},
      {"in a later VodaVUV", specific + u"QUJD</VodaVUV><VodaVUV>" + section + end, true, false},
      {"in a later FileSpecific", specific + u"QUJD</VodaVUV></FileSpecific><FileSpecific><VodaVUV>" + section + end,
       true, false},
      {"under a first node that is a comment", u"<!-- -->" + good, true, false},
      {"the section alone", section, true, false},
      {"one line", Texts(u"R", Section(oneLine)), false, false},
      {"LF line breaks", Texts(u"R", Section(lfOnly)), false, false},
      {"padding bits set", Texts(u"R", Section(paddingBitsSet)), false, false},
      {"beyond ASCII inside", Texts(u"R", Section(b64.substr(0, 100) + u"\u00e9" + b64.substr(100))), false, false},
      {"not closed", specific + u"<![CDATA[" + b64, false, false},
      {"closed by ]] alone", specific + u"<![CDATA[" + b64 + u"]]</VodaVUV></FileSpecific></R>", false, false},
      {"empty", u"", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    bool cut = false, fromCut = false;
    ExpectSameArchive(row.text, cut, fromCut);
    EXPECT_EQ(cut, row.cut);
    EXPECT_EQ(fromCut, row.fromCut);
  }
}

// Texts put together at random from pieces of markup, sections and text.
TEST(SettingsText, RandomTextsGiveTheArchiveOfTheWholeText) {
  // Many pieces are unbalanced on purpose: an inserted "<!-- " or "<?p " can swallow the good
  // section, and a lone "]]>" can end it early.
  const std::u16string pieces[] = {Section(Base64Of(AsString(Pattern(200)))),
                                   Section(Base64Of(AsString(Pattern(2)))),
                                   u"<![CDATA[]]>",
                                   u"<![CDATA[",
                                   u"]]>",
                                   u"<!-- ",
                                   u" -->",
                                   u"<?p ",
                                   u"?>",
                                   u"<x>",
                                   u"</x>",
                                   u"<FileSpecific>",
                                   u"</FileSpecific>",
                                   u"<VodaVUV>",
                                   u"</VodaVUV>",
                                   u"QUJD",
                                   u"&amp;",
                                   u"\r\n",
                                   u" a=\"",
                                   u"\"",
                                   u"\u00e9",
                                   u"\xD800",
                                   u"Zg==",
                                   u">"};
  std::mt19937 random(3);
  int fromCut = 0, cutOnly = 0;
  for (int i = 0; i < 4000; ++i) {
    std::u16string text = u"<R><FileSpecific><VodaVUV>" + pieces[0] + u"</VodaVUV></FileSpecific></R>";
    for (std::size_t k = random() % 4; k > 0; --k) {
      // The position can lie inside a tag or inside the base64, so many texts are not well formed.
      // For those both ways have to agree that there is no archive.
      text.insert(random() % (text.size() + 1), pieces[random() % std::size(pieces)]);
    }
    SCOPED_TRACE(Utf16ToUtf8(text));
    bool cut = false, taken = false;
    ExpectSameArchive(text, cut, taken);
    // The expectations in the helper do not stop this loop, so it is left at the first text that
    // fails.
    if (HasFailure()) break;
    fromCut += taken ? 1 : 0;
    cutOnly += cut && !taken ? 1 : 0;
  }
  // Both outcomes of a cut were met often.
  EXPECT_GT(fromCut, 400);
  EXPECT_GT(cutOnly, 400);
}

}  // namespace
