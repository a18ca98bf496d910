// Reopening the sample files from their settings XML: through `flv3 info
// --save-settings / --settings`, and in process with the reference host's
// real decoders, the restored open delivers what the scanned one did.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/variant.h"
#include "refhost/refhost.h"
#include "support/component_module.h"
#include "support/flv3_program.h"
#include "support/json_value.h"
#include "support/run_process.h"
#include "support/temp_file.h"
#include "voziridarud3/voziridarud3.h"

namespace {

// Checks that settings saved after one open of an FLV file let a later open skip the scan and
// still report and decode the same streams. The first tests start the command line program, parse
// its JSON output and read "scanned" to learn which way the file was opened. Unusable or foreign
// settings must lead back to a scan, while settings files that cannot be read or written must fail
// the command. The last test works on the COM objects directly and compares decoded bytes, taking
// the settings after one open and handing them over before the next.
const std::string kDataDir = VOZI_TEST_DATA_DIR;
const char* const kSamples[] = {"h264_aac.flv", "h263_mp3.flv", "screen.flv",
                                "mp3_only.flv", "aac_only.flv", "demo.flv"};

// Recurses through the nested items. Key order counts, and numbers must match exactly, with no
// tolerance. Comparing the item counts first is what makes b.items[i] valid in the loop below.
bool SameJson(const JsonValue& a, const JsonValue& b) {
  if (a.type != b.type || a.boolean != b.boolean || a.number != b.number || a.string != b.string || a.keys != b.keys ||
      a.items.size() != b.items.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    if (!SameJson(a.items[i], b.items[i])) return false;
  }
  return true;
}

// The stream object without its bit rate.
JsonValue WithoutBitRate(JsonValue stream) {
  // Keys and items are parallel lists, so both lose the same index: with "bitRate" at keys[1],
  // items[1] goes too. Erasing only one would pair every later key with the wrong value. The
  // parameter is a copy, so the caller's object keeps its bit rate.
  for (std::size_t i = 0; i < stream.keys.size(); ++i) {
    if (stream.keys[i] == "bitRate") {
      stream.keys.erase(stream.keys.begin() + static_cast<std::ptrdiff_t>(i));
      stream.items.erase(stream.items.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  return stream;
}

// Uses EXPECT because ASSERT cannot return from a function that yields a value. After a failed
// parse the caller gets a default JsonValue, so tests that go on to look up members assert
// IsObject() first.
JsonValue Info(const ProcessResult& r) {
  EXPECT_EQ(r.exitCode, 0) << r.err;
  auto parsed = ParseJson(r.out);
  EXPECT_TRUE(parsed && parsed->IsObject()) << r.out;
  return parsed ? *parsed : JsonValue{};
}

// A missing or non-boolean "scanned" records a failure as well as returning false, so
// EXPECT_FALSE(Scanned(...)) cannot pass on output that lacks the member.
bool Scanned(const JsonValue& info) {
  const JsonValue* scanned = info.Find("scanned");
  EXPECT_TRUE(scanned != nullptr && scanned->type == JsonValue::Type::kBool);
  return scanned != nullptr && scanned->boolean;
}

TEST(Flv3Reopen, SavedSettingsReopenEverySampleWithoutAScan) {
  for (const char* name : kSamples) {
    SCOPED_TRACE(name);
    const std::string path = kDataDir + "/" + name;
    TempFile settings(".xml");
    const JsonValue first = Info(Flv3({"info", path, "--json", "--no-progress", "--save-settings", settings.Path()}));
    ASSERT_TRUE(first.IsObject());
    EXPECT_TRUE(Scanned(first));
    const std::vector<std::uint8_t> saved = settings.Read();
    // The path is expected verbatim between the tags, and the text must begin at byte 0 with
    // nothing in front of the root element.
    const std::string head = "<MediaFileSettingsXML><VideoFileType>10</VideoFileType><VideoFilePath>" + path +
                             "</VideoFilePath><FileSpecific><VodaVUV><![CDATA[";
    EXPECT_EQ(std::string(saved.begin(), saved.end()).substr(0, head.size()), head);

    const JsonValue second = Info(Flv3({"info", path, "--json", "--no-progress", "--settings", settings.Path()}));
    ASSERT_TRUE(second.IsObject());
    EXPECT_FALSE(Scanned(second));
    EXPECT_EQ(second.Find("progressEvents")->number, 0.0);
    EXPECT_EQ(second.Find("status")->number, 1.0);
    // The video bit rate is not archived: a restore derives it from the index
    // where the scan may have taken the metadata's.
    for (const char* stream : {"video", "audio"}) {
      SCOPED_TRACE(stream);
      const JsonValue& a = *first.Find(stream);
      const JsonValue& b = *second.Find(stream);
      // Only a video object on both sides gets the exception. A file without video has no object
      // here, and then the two values are compared whole, as audio always is.
      if (std::string(stream) == "video" && a.IsObject() && b.IsObject()) {
        EXPECT_TRUE(SameJson(WithoutBitRate(a), WithoutBitRate(b)));
        // The bit rate left out of the comparison must still be present and positive after a
        // restore.
        EXPECT_GT(b.Find("bitRate")->number, 0.0);
      } else {
        EXPECT_TRUE(SameJson(a, b));
      }
    }
  }
}

TEST(Flv3Reopen, SettingsThatDoNotRestoreLeadToAScan) {
  const std::string path = kDataDir + "/h264_aac.flv";
  TempFile good(".xml");
  Info(Flv3({"info", path, "--json", "--no-progress", "--save-settings", good.Path()}));
  const std::vector<std::uint8_t> text = good.Read();
  // Guards the cases below, which cut the text in half and edit it near its end.
  ASSERT_GT(text.size(), 200u);
  // Empty text, text that is not XML, and the first half of a good file, which stops before the
  // closing tags. None of them may fail the command: each run must exit with 0 and report a scan.
  const std::vector<std::vector<std::uint8_t>> rows = {
      {},
      {'g', 'a', 'r', 'b', 'a', 'g', 'e'},
      std::vector<std::uint8_t>(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(text.size() / 2)),
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.size());
    TempFile broken(row, ".xml");
    const JsonValue info = Info(Flv3({"info", path, "--json", "--no-progress", "--settings", broken.Path()}));
    ASSERT_TRUE(info.IsObject());
    EXPECT_TRUE(Scanned(info));
    EXPECT_EQ(info.Find("status")->number, 1.0);
  }
  // A text with a byte-order mark in front, as an editor may save it, still restores.
  const std::string marked = "\xEF\xBB\xBF" + std::string(text.begin(), text.end());
  TempFile withMark(std::vector<std::uint8_t>(marked.begin(), marked.end()), ".xml");
  EXPECT_FALSE(Scanned(Info(Flv3({"info", path, "--json", "--no-progress", "--settings", withMark.Path()}))));
  // Text beyond ASCII, here in a comment after the root, is read as UTF-8.
  const std::string accented = std::string(text.begin(), text.end()) + "<!-- \xC3\xA9\xE4\xB8\xAD -->";
  TempFile withAccents(std::vector<std::uint8_t>(accented.begin(), accented.end()), ".xml");
  EXPECT_FALSE(Scanned(Info(Flv3({"info", path, "--json", "--no-progress", "--settings", withAccents.Path()}))));
  // Also inside the base64, where the decoder skips it: every byte before and
  // after it must arrive in place for the archive to restore.
  std::string inside(text.begin(), text.end());
  // Puts the two bytes of one accented character 150 bytes before the end of the CDATA section, so
  // the payload must be longer than that. Without "]]>" the position would be far past the end and
  // insert would throw.
  inside.insert(inside.find("]]>") - 150, "\xC3\xA9");
  TempFile withInside(std::vector<std::uint8_t>(inside.begin(), inside.end()), ".xml");
  EXPECT_FALSE(Scanned(Info(Flv3({"info", path, "--json", "--no-progress", "--settings", withInside.Path()}))));
}

// The settings of one sample handed to another: the index does not fit, the
// file is scanned and its own streams are reported.
TEST(Flv3Reopen, SettingsOfAnotherFileLeadToAScanOfThisOne) {
  TempFile other(".xml");
  Info(Flv3({"info", kDataDir + "/demo.flv", "--json", "--no-progress", "--save-settings", other.Path()}));
  for (const char* name : {"h264_aac.flv", "h263_mp3.flv", "screen.flv", "mp3_only.flv"}) {
    SCOPED_TRACE(name);
    const std::string path = kDataDir + "/" + name;
    // The baseline is a run without settings. Both runs scan, so the bit rate is compared here
    // too.
    const JsonValue plain = Info(Flv3({"info", path, "--json", "--no-progress"}));
    const JsonValue info = Info(Flv3({"info", path, "--json", "--no-progress", "--settings", other.Path()}));
    ASSERT_TRUE(info.IsObject());
    EXPECT_TRUE(Scanned(info));
    for (const char* stream : {"video", "audio"}) {
      const JsonValue* mine = info.Find(stream);
      const JsonValue* scanned = plain.Find(stream);
      ASSERT_TRUE(mine != nullptr && scanned != nullptr);
      ASSERT_EQ(mine->type, scanned->type) << stream;
      // Equal types and keys make the two item lists line up, so the loop can index both with i.
      ASSERT_EQ(mine->keys, scanned->keys) << stream;
      for (std::size_t i = 0; i < mine->items.size(); ++i) {
        EXPECT_EQ(mine->items[i].number, scanned->items[i].number) << stream << "." << mine->keys[i];
        EXPECT_EQ(mine->items[i].string, scanned->items[i].string) << stream << "." << mine->keys[i];
      }
    }
  }
}

TEST(Flv3Reopen, SettingsFilesThatCannotBeUsedFailTheCommand) {
  const std::string path = kDataDir + "/h264_aac.flv";
  TempFile missing(".xml");
  TempFile unopenable(".flv");
  struct Row {
    const char* name;
    std::vector<std::string> args;
  };
  // The last row reads from one absent path and names another for the output: a failed open must
  // not leave a settings file behind, which the check after the loop confirms.
  const Row rows[] = {
      {"settings to read that do not exist", {"info", path, "--settings", missing.Path()}},
      {"settings to write into a missing folder", {"info", path, "--save-settings", missing.Path() + "/no/s.xml"}},
      {"settings of a file that does not open", {"info", unopenable.Path(), "--save-settings", missing.Path()}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ProcessResult r = Flv3(row.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(r.err.empty());
  }
  EXPECT_TRUE(missing.Read().empty());
}

TEST(Flv3Reopen, TheDemoReopensFromItsSettingsWithoutAScan) {
  TempFile folder("");
  const ProcessResult r = Flv3({"demo", "--out", folder.Path()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::size_t section = r.out.find("== reopening with settings.xml\nscan    ");
  ASSERT_NE(section, std::string::npos) << r.out;
  // Searching from the section's start keeps a similar line earlier in the output from satisfying
  // the check.
  EXPECT_NE(r.out.find(" ms, no scan\n", section), std::string::npos) << r.out.substr(section);
  const std::vector<std::uint8_t> settings = ReadFileBytes(folder.Path() + "/settings.xml");
  // rfind with position 0 can match only at the start, so this is a "starts with" test.
  EXPECT_EQ(std::string(settings.begin(), settings.end()).rfind("<MediaFileSettingsXML>", 0), 0u);
  std::filesystem::remove_all(folder.Path());
}

// --- In process, with the reference host's decoders ---

ComPtr<IFLVFile3> NewFile() {
  ComPtr<IFLVFile3> file;
  EXPECT_EQ(CreateFLVFile3FromModule(IID_IFLVFile3, file.put_void()), S_OK);
  return file;
}

// Start time and bytes of every decoded picture, then of every decoded audio
// buffer, read to the end.
std::vector<std::pair<double, std::vector<std::uint8_t>>> DecodeAll(IFLVFile3* file) {
  std::vector<std::pair<double, std::vector<std::uint8_t>>> out;
  // The limit ends the loop even if the reader never reports an end. Any result other than S_OK,
  // or a null frame, stops reading.
  for (int i = 0; i < 1000; ++i) {
    ComPtr<IUnknown> frame;
    if (file->ReadVideo(frame.put()) != S_OK || !frame) break;
    auto sample = frame.As<IHostSample>();
    if (!sample) break;
    double start = 0;
    BYTE* data = nullptr;
    LONG size = 0;
    sample->get_StartTime(&start);
    sample->get_Data(&data);
    sample->get_Size(&size);
    // For a picture the capacity replaces the size just read, so this must come after get_Size and
    // before the copy.
    if (auto picture = frame.As<IHostPictureFrame>()) picture->get_Capacity(&size);
    out.emplace_back(start,
                     data != nullptr ? std::vector<std::uint8_t>(data, data + size) : std::vector<std::uint8_t>());
  }
  for (int i = 0; i < 1000; ++i) {
    ComPtr<IUnknown> buffer;
    // Buffers are compared one by one, so both runs have to ask with the same argument.
    if (file->ReadAudio(100.0, buffer.put()) != S_OK || !buffer) break;
    auto sample = buffer.As<IHostSample>();
    if (!sample) break;
    double start = 0;
    BYTE* data = nullptr;
    LONG size = 0;
    sample->get_StartTime(&start);
    sample->get_Data(&data);
    sample->get_Size(&size);
    out.emplace_back(start,
                     data != nullptr ? std::vector<std::uint8_t>(data, data + size) : std::vector<std::uint8_t>());
  }
  return out;
}

TEST(Reopen, ARestoredSampleDecodesAsTheScannedOne) {
  // Registered before the first OpenFile, so that the decoders are available when the files are
  // opened.
  refhost::RegisterRefHostClasses();
  for (const char* name : kSamples) {
    SCOPED_TRACE(name);
    CBstr path(Utf8ToUtf16(kDataDir + "/" + name));
    CBstr parameter(u"MediaFileSettingsXML");

    auto scanned = NewFile();
    ASSERT_EQ(scanned->OpenFile(path.get()), S_OK);
    CVariant text;
    // The settings are read while the file is open, since they describe what this open found.
    ASSERT_EQ(scanned->GetAddParam(parameter.get(), text.put()), S_OK);
    const auto expected = DecodeAll(scanned.get());
    scanned->CloseFile();
    // Without this, two runs that decoded nothing would count as equal.
    ASSERT_FALSE(expected.empty());

    auto restored = NewFile();
    // The settings must be in place before OpenFile, which is where they take the place of a scan.
    ASSERT_EQ(restored->SetAddParam(parameter.get(), text), S_OK);
    ASSERT_EQ(restored->OpenFile(path.get()), S_OK);
    // Start times and bytes must match exactly and in order. Nothing here asks whether a scan ran;
    // the tests of the program cover that.
    EXPECT_TRUE(DecodeAll(restored.get()) == expected);
  }
}

}  // namespace
