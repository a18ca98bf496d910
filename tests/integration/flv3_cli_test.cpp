// The flv3 command-line host, run as a program: exit statuses, the JSON
// object of `info` and its escaping.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/flv3_program.h"
#include "support/json_value.h"
#include "support/run_process.h"
#include "support/temp_file.h"
#include "support/temp_folder.h"

namespace {

const std::string kDataDir = VOZI_TEST_DATA_DIR;

// JSON has a single number type, held here as a double, so being an integer is a matter of having
// no fraction: 2.0 passes, 2.5 and null do not.
bool IsIntegral(const JsonValue& v) { return v.IsNumber() && std::floor(v.number) == v.number; }
bool IsNumberOrNull(const JsonValue& v) { return v.IsNumber() || v.IsNull(); }

void ExpectVideoObject(const JsonValue& video) {
  // ASSERT leaves only this helper, not the test that called it. The lookups below depend on it,
  // but the caller runs on.
  ASSERT_TRUE(video.IsObject());
  for (const char* key : {"tracksCount", "trackNumber", "width", "height", "frameRate", "bitRate", "durationMs"}) {
    const JsonValue* v = video.Find(key);
    ASSERT_NE(v, nullptr) << "video." << key;
    EXPECT_TRUE(IsNumberOrNull(*v)) << "video." << key;
  }
  const JsonValue* fourCC = video.Find("fourCC");
  ASSERT_NE(fourCC, nullptr);
  // A FourCC is either unknown (null) or exactly four characters, never an empty string.
  EXPECT_TRUE(fourCC->IsNull() || (fourCC->IsString() && fourCC->string.size() == 4));
}

void ExpectAudioObject(const JsonValue& audio) {
  ASSERT_TRUE(audio.IsObject());
  for (const char* key :
       {"tracksCount", "trackNumber", "formatTag", "sampleRate", "channels", "bitsPerSample", "bitRate", "durationMs"}) {
    const JsonValue* v = audio.Find(key);
    ASSERT_NE(v, nullptr) << "audio." << key;
    EXPECT_TRUE(IsNumberOrNull(*v)) << "audio." << key;
  }
}

// Every key of the info object with its type; returns the parsed object.
JsonValue ExpectInfoObject(const std::string& text) {
  const auto parsed = ParseJson(text);
  // ASSERT macros work only in functions returning void. This one returns a value, so it uses
  // EXPECT and returns by hand.
  EXPECT_TRUE(parsed.has_value()) << "not one JSON text: " << text;
  // Gives a default value, so callers assert that the result is an object before they look up keys
  // in it.
  if (!parsed) return {};
  const JsonValue& info = *parsed;
  EXPECT_TRUE(info.IsObject());
  const char* keys[] = {"file", "status", "hresult", "message", "openMs", "video", "audio"};
  for (const char* key : keys) EXPECT_NE(info.Find(key), nullptr) << "missing " << key;
  // The loop above has reported each missing key. This one leaves before the code below would
  // dereference a null pointer from Find.
  for (const char* key : keys) {
    if (info.Find(key) == nullptr) return info;
  }
  EXPECT_TRUE(info.Find("file")->IsString());
  EXPECT_TRUE(IsIntegral(*info.Find("status")));
  const JsonValue& hr = *info.Find("hresult");
  EXPECT_TRUE(IsIntegral(hr) && hr.number >= -2147483648.0 && hr.number <= 2147483647.0) << "hresult is an int32";
  EXPECT_TRUE(info.Find("message")->IsString() || info.Find("message")->IsNull());
  EXPECT_TRUE(info.Find("openMs")->IsNumber() && info.Find("openMs")->number >= 0.0);
  if (!info.Find("video")->IsNull()) ExpectVideoObject(*info.Find("video"));
  if (!info.Find("audio")->IsNull()) ExpectAudioObject(*info.Find("audio"));
  // What the scan repaired: counts, or null when the file did not open.
  for (const char* key : {"timestampResets", "resyncs", "skippedBytes"}) {
    const JsonValue* v = info.Find(key);
    EXPECT_NE(v, nullptr) << "missing " << key;
    if (v == nullptr) continue;
    EXPECT_TRUE(v->IsNull() || IsIntegral(*v)) << key;
    // The repair counts are null exactly when status is 0: a file that opened must give numbers,
    // even if they are all 0, and one that did not must give none.
    EXPECT_EQ(v->IsNull(), info.Find("status")->number == 0.0) << key;
  }
  return info;
}

TEST(Flv3Cli, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"no-such-command"},
      {"info"},
      {"info", "--no-such-option", "a.flv"},
      {"info", "a.flv", "b.flv"},
      {"info", "--progress", "--no-progress", "a.flv"},
  };
  for (const auto& args : cases) {
    const ProcessResult r = Flv3(args);
    const std::string line = CommandLine(args);
    EXPECT_EQ(r.exitCode, 2) << line;
    EXPECT_FALSE(r.err.empty()) << line;
    // Usage errors go to stderr only; a script reading stdout must not find the start of an object
    // there.
    EXPECT_EQ(r.out.find('{'), std::string::npos) << line;
  }
}

TEST(Flv3Cli, HelpSucceedsAndListsInfo) {
  const ProcessResult r = Flv3({"--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("info"), std::string::npos);
}

TEST(Flv3Cli, MissingFileFailsWithEveryKeyAndTheNameEscaped) {
  // Quotes, a backslash, control characters and non-ASCII text in the name
  // must come back unchanged through the JSON string.
  TempFile missing(" \"quoted\" back\\slash\nline\ttab\x01 \xC3\xA9t\xC3\xA9.flv");
  const ProcessResult r = Flv3({"info", missing.Path(), "--json", "--no-progress"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_FALSE(r.err.empty());
  const JsonValue info = ExpectInfoObject(r.out);
  ASSERT_TRUE(info.IsObject());
  // Compared after parsing, so the name has passed through the program's escaping and back. One
  // wrongly escaped character breaks either the parse or this equality.
  EXPECT_EQ(info.Find("file")->string, missing.Path());
  // The system's reason, found before the component is asked, with the
  // HRESULT a Windows host gets for it (ERROR_FILE_NOT_FOUND).
  EXPECT_EQ(info.Find("hresult")->number, -2147024894.0);
  // The same code in its two forms: 0x80070002 is 2147942402 unsigned, and less 2^32 that is
  // -2147024894, the signed number checked above.
  EXPECT_EQ(info.Find("hresultHex")->string, "0x80070002");
  EXPECT_EQ(info.Find("message")->string, "no such file");
  EXPECT_EQ(info.Find("status")->number, 0.0);
  EXPECT_TRUE(info.Find("video")->IsNull());
  EXPECT_TRUE(info.Find("audio")->IsNull());
}

TEST(Flv3Cli, MissingFileWithoutJsonReportsOnStderrOnly) {
  TempFile missing(".flv");
  const ProcessResult r = Flv3({"info", missing.Path()});
  EXPECT_EQ(r.exitCode, 1);
  // Without --json a failure leaves stdout empty, so piped output never contains an error text.
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_NE(r.err.find(missing.Path()), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("0x80070002 no such file"), std::string::npos) << r.err;
}

TEST(Flv3Cli, SampleFileJsonHasEveryKey) {
  const std::string path = kDataDir + "/h264_aac.flv";
  // The progress bar is asked for along with JSON to show that the two do not mix: the bar is
  // looked for in stderr, while stdout must still parse as one JSON text.
  const ProcessResult r = Flv3({"info", path, "--json", "--progress"});
  const JsonValue info = ExpectInfoObject(r.out);
  ASSERT_TRUE(info.IsObject());
  EXPECT_EQ(info.Find("file")->string, path);
  EXPECT_EQ(info.Find("hresult")->number, 0.0);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(info.Find("status")->number, 1.0);
  EXPECT_NE(r.err.find("100%"), std::string::npos) << "progress bar: " << r.err;
  const JsonValue& video = *info.Find("video");
  const JsonValue& audio = *info.Find("audio");
  ASSERT_TRUE(video.IsObject());
  ASSERT_TRUE(audio.IsObject());
  EXPECT_EQ(video.Find("tracksCount")->number, 1.0);
  // Track numbers count from 0, so the only track of a file has number 0 while tracksCount is 1.
  EXPECT_EQ(video.Find("trackNumber")->number, 0.0);
  EXPECT_EQ(audio.Find("tracksCount")->number, 1.0);
  EXPECT_EQ(audio.Find("trackNumber")->number, 0.0);
  // A sound file needs no repair.
  for (const char* key : {"timestampResets", "resyncs", "skippedBytes"}) EXPECT_EQ(info.Find(key)->number, 0.0) << key;
  EXPECT_EQ(video.Find("fourCC")->string, "AVC1");
  EXPECT_EQ(video.Find("width")->number, 320.0);
  EXPECT_EQ(video.Find("height")->number, 240.0);
  // JSON has no hexadecimal numbers, so the tag is printed as 41222.
  EXPECT_EQ(audio.Find("formatTag")->number, static_cast<double>(0xA106));
  EXPECT_EQ(audio.Find("sampleRate")->number, 44100.0);
  EXPECT_EQ(audio.Find("channels")->number, 2.0);
}

}  // namespace

namespace {

// A UTF-8 name as a path, on every system (a std::string is the ANSI code
// page's on Windows).
std::filesystem::path Utf8Path(const std::string& name) {
  // The char8_t string makes the path constructor read the bytes as UTF-8. The cast changes only
  // the type, not the bytes.
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(name.data()), name.size()));
}

}  // namespace

// Names beyond ASCII reach the files whole: flv3 takes its arguments and
// names its files as UTF-8 text on every system.
TEST(Flv3Cli, FileNamesBeyondAsciiAreReadAndWritten) {
  namespace fs = std::filesystem;
  // The folder is fresh, so the count of its entries at the end covers just what this test and its
  // flv3 runs put there.
  TempFolder folder;
  const std::string base = folder.Path() + "/d\xC3\xA9mo \xE6\x97\xA5\xE6\x9C\xAC";  // "démo 日本"
  const std::string input = base + ".flv";
  fs::copy_file(Utf8Path(kDataDir + "/demo.flv"), Utf8Path(input));

  const ProcessResult info = Flv3({"info", input, "--json", "--no-progress"});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  const JsonValue described = ExpectInfoObject(info.out);
  EXPECT_EQ(described.Find("file")->string, input);
  EXPECT_FALSE(described.Find("video")->IsNull());

  const std::string copy = base + " \xC3\xBC.flv";
  const std::string plainCopy = folder.Path() + "/plain.flv";
  ASSERT_EQ(Flv3({"remux", input, copy, "--no-progress"}).exitCode, 0);
  ASSERT_EQ(Flv3({"remux", kDataDir + "/demo.flv", plainCopy, "--no-progress"}).exitCode, 0);
  // Both copies come from the same content, one through non-ASCII names and one through plain
  // ones. Equal sizes show that the name made no difference to what was written.
  EXPECT_EQ(fs::file_size(Utf8Path(copy)), fs::file_size(Utf8Path(plainCopy)));

  // Each row pairs a command line with the file it must write. Both read the remuxed copy, so a
  // name that flv3 wrote itself is opened again as input.
  for (const auto& [args, written] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"thumb", copy, "--at", "1000", "-o", base + ".png"}, base + ".png"},
           {{"audio", copy, "-o", base + ".wav"}, base + ".wav"},
       }) {
    const ProcessResult r = Flv3(args);
    EXPECT_EQ(r.exitCode, 0) << CommandLine(args) << r.err;
    std::error_code ec;
    EXPECT_GT(fs::file_size(Utf8Path(written), ec), 0u) << written;
  }
  // Only the files named above: no temporary one left behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(Utf8Path(folder.Path()))) ++entries;
  // The input, its remuxed copy, the plain copy, the PNG and the WAV. A leftover temporary file
  // would make it six.
  EXPECT_EQ(entries, 5u);
}
