// The Win32 backends of the platform layer: files (sharing, positioned
// reads, 64-bit positions, UTF-16 paths), the thread's ANSI code page and
// the process heap.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/heap.h"
#include "support/scoped_locale.h"

namespace {

namespace fs = std::filesystem;

// A file path under the temporary folder, removed when the object goes.
class TempPath {
 public:
  explicit TempPath(const std::u16string& name) : path_(fs::temp_directory_path() / fs::path(name)) {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  ~TempPath() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  const char16_t* Get() const {
    text_ = path_.u16string();
    return text_.c_str();
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
  mutable std::u16string text_;
};

void WriteAll(CPlatformFile& file, const std::string& bytes) {
  std::uint32_t written = 0;
  ASSERT_TRUE(file.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), written));
  ASSERT_EQ(written, bytes.size());
}

TEST(Win32File, WriterSharesReadingOnly) {
  TempPath path(u"vozi_win32_share.bin");
  CPlatformFile writer;
  ASSERT_TRUE(writer.CreateForWrite(AsOle(path.Get())));
  WriteAll(writer, "abc");

  // A reader may open the file being written; a second writer may not.
  CPlatformFile reader;
  EXPECT_TRUE(reader.OpenForRead(AsOle(path.Get())));
  CPlatformFile second;
  EXPECT_FALSE(second.CreateForWrite(AsOle(path.Get())));
  EXPECT_FALSE(second.IsOpen());
  reader.Close();
  writer.Close();

  // A file open for reading stays shared for writing: it can be recreated.
  ASSERT_TRUE(reader.OpenForRead(AsOle(path.Get())));
  EXPECT_TRUE(second.CreateForWrite(AsOle(path.Get())));
  std::int64_t size = -1;
  ASSERT_TRUE(reader.GetSize(size));
  EXPECT_EQ(size, 0);  // truncated by the create
}

TEST(Win32File, ReadsSeeksAndSizes) {
  TempPath path(u"vozi_win32_read.bin");
  {
    CPlatformFile writer;
    ASSERT_TRUE(writer.CreateForWrite(AsOle(path.Get())));
    WriteAll(writer, "0123456789");
  }
  CPlatformFile file;
  ASSERT_TRUE(file.OpenForRead(AsOle(path.Get())));
  std::int64_t size = 0;
  ASSERT_TRUE(file.GetSize(size));
  EXPECT_EQ(size, 10);

  char buffer[16] = {};
  std::uint32_t got = 0;
  ASSERT_TRUE(file.Read(buffer, 4, got));
  EXPECT_EQ(std::string(buffer, got), "0123");
  std::int64_t at = -1;
  ASSERT_TRUE(file.Seek(-2, SeekOrigin::End, &at));
  EXPECT_EQ(at, 8);
  ASSERT_TRUE(file.Read(buffer, sizeof buffer, got));  // short at the end
  EXPECT_EQ(std::string(buffer, got), "89");
  ASSERT_TRUE(file.Read(buffer, sizeof buffer, got));
  EXPECT_EQ(got, 0u);
  ASSERT_TRUE(file.Seek(-3, SeekOrigin::Current, &at));
  EXPECT_EQ(at, 7);
  EXPECT_FALSE(file.Seek(-1, SeekOrigin::Begin));
  ASSERT_TRUE(file.Seek(std::int64_t{5} << 32, SeekOrigin::Begin, &at));  // past the end is allowed
  EXPECT_EQ(at, std::int64_t{5} << 32);

  struct Case {
    std::int64_t offset;
    std::uint32_t count;
    bool ok;
    std::string bytes;
  };
  const Case cases[] = {
      {0, 3, true, "012"}, {7, 10, true, "789"}, {10, 4, true, ""},
      {std::int64_t{1} << 33, 4, true, ""}, {-1, 4, false, ""},
  };
  for (const Case& c : cases) {
    got = 99;
    EXPECT_EQ(file.ReadAt(c.offset, buffer, c.count, got), c.ok) << c.offset;
    EXPECT_EQ(std::string(buffer, got), c.bytes) << c.offset;
  }
  // Without a scattering read on a cached file, the first part only.
  char second[4] = {'x', 'x', 'x', 'x'};
  ASSERT_TRUE(file.ReadAtScattered(2, buffer, 3, second, 4, got));
  EXPECT_EQ(std::string(buffer, got), "234");
  EXPECT_EQ(std::string(second, 4), "xxxx");
}

TEST(Win32File, OpeningFailures) {
  TempPath missing(u"vozi_win32_missing.bin");
  const std::u16string folder = fs::temp_directory_path().u16string();
  CPlatformFile file;
  EXPECT_FALSE(file.OpenForRead(AsOle(missing.Get())));
  EXPECT_FALSE(file.OpenForRead(AsOle(folder.c_str())));
  EXPECT_FALSE(file.CreateForWrite(AsOle(folder.c_str())));
  EXPECT_FALSE(file.OpenForRead(AsOle(u"")));
  EXPECT_FALSE(file.OpenForRead(nullptr));
  EXPECT_FALSE(file.IsOpen());
  std::uint32_t got = 1;
  char byte = 0;
  EXPECT_FALSE(file.Read(&byte, 1, got));
  EXPECT_EQ(got, 0u);
  std::int64_t size = 1;
  EXPECT_FALSE(file.GetSize(size));
  EXPECT_FALSE(file.Seek(0, SeekOrigin::Begin));
}

// Paths are UTF-16 and reach the system unchanged.
TEST(Win32File, UnicodePathsAndMoves) {
  TempPath path(u"vozi_\u00E9\u20AC\u65E5\u672C.bin");
  CPlatformFile writer;
  ASSERT_TRUE(writer.CreateForWrite(AsOle(path.Get())));
  WriteAll(writer, "xyz");
  CPlatformFile moved(std::move(writer));
  EXPECT_FALSE(writer.IsOpen());  // NOLINT: moved-from is closed
  WriteAll(moved, "!");
  moved.Close();
  EXPECT_TRUE(fs::exists(path.Path()));
  EXPECT_EQ(fs::file_size(path.Path()), 4u);

  CPlatformFile reader;
  ASSERT_TRUE(reader.OpenForRead(AsOle(path.Get())));
  CPlatformFile other;
  other = std::move(reader);
  char buffer[8];
  std::uint32_t got = 0;
  ASSERT_TRUE(other.Read(buffer, sizeof buffer, got));
  EXPECT_EQ(std::string(buffer, got), "xyz!");
}

// --- The thread's ANSI code page ---

struct CodePageCase {
  std::string bytes;
  std::u16string text;
};

void ExpectRoundTrips(const std::vector<CodePageCase>& cases) {
  for (const CodePageCase& c : cases) {
    EXPECT_EQ(AnsiToUtf16(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(Utf16ToAnsi(c.text), c.bytes) << c.bytes;
    EXPECT_EQ(AnsiLength(c.text), c.bytes.size()) << c.bytes;
  }
}

TEST(Win32CodePage, FollowsTheThreadLocale) {
  {
    ScopedLocale western({"en-US"});
    ASSERT_TRUE(western.Ok());
    ExpectRoundTrips({{"caf\xE9", u"caf\u00E9"}, {"\x80", u"\u20AC"}, {"", u""}});
    EXPECT_EQ(Utf16ToAnsi(u"a\u0430\u65E5"), "a??");  // not in the code page
  }
  {
    ScopedLocale cyrillic({"ru-RU"});
    ASSERT_TRUE(cyrillic.Ok());
    ExpectRoundTrips({{"\xE0\xE1", u"\u0430\u0431"}, {"\x88", u"\u20AC"}});
    // The system's best fit first, '?' where there is none.
    EXPECT_EQ(Utf16ToAnsi(u"\u00E9\u65E5"), "e?");
  }
  {
    ScopedLocale japanese({"ja-JP"});
    ASSERT_TRUE(japanese.Ok());
    ExpectRoundTrips({{"\x93\xFA\x96\x7B", u"\u65E5\u672C"}, {"a\x82\xA0", u"a\u3042"}});
  }
}

TEST(Win32CodePage, EachThreadHasItsOwn) {
  ScopedLocale cyrillic({"ru-RU"});
  ASSERT_TRUE(cyrillic.Ok());
  std::u16string other;
  std::thread western([&] {
    ScopedLocale locale({"en-US"});
    if (locale.Ok()) other = AnsiToUtf16("\xE0");
  });
  western.join();
  EXPECT_EQ(other, u"\u00E0");
  EXPECT_EQ(AnsiToUtf16("\xE0"), u"\u0430");
}

// --- The process heap ---

TEST(Win32Heap, ZeroedPlainAndEmptyBlocks) {
  constexpr std::size_t kBytes = 1u << 20;
  auto* zeroed = static_cast<unsigned char*>(ProcessHeapAlloc(kBytes, true));
  ASSERT_NE(zeroed, nullptr);
  bool zero = true;
  for (std::size_t i = 0; i < kBytes; ++i) zero = zero && zeroed[i] == 0;
  EXPECT_TRUE(zero);
  std::memset(zeroed, 0xAB, kBytes);
  ProcessHeapFree(zeroed);

  void* empty = ProcessHeapAlloc(0);
  EXPECT_NE(empty, nullptr);  // a block of its own, as for any size
  ProcessHeapFree(empty);
  ProcessHeapFree(nullptr);
  EXPECT_EQ(ProcessHeapAlloc(std::size_t{0xFFFFFFF0u}), nullptr);  // more than a 32-bit process has
}

}  // namespace
