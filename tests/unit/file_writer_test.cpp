// The buffered file writer: what stays in the buffer and what reaches the
// file, positions and sizes, and write failures that keep the bytes.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "streams/file_writer.h"
#include "support/file_size_limit.h"
#include "support/temp_file.h"

namespace {

using NFileWriter::CBufferedFileWriter;
using Bytes = std::vector<std::uint8_t>;

Bytes Pattern(std::size_t n) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), std::uint8_t{1});
  return b;
}

template <typename Call>
void ExpectWriterFailure(Call&& call) {
  try {
    call();
    ADD_FAILURE() << "no failure raised";
  } catch (int failure) {
    EXPECT_EQ(failure, 1);
  }
}

// Writes through a 10-byte buffer: the file receives whole buffers only when
// a later write needs room.
TEST(FileWriter, BufferBoundaries) {
  struct Case {
    std::vector<std::size_t> writes;
    std::size_t onDisk;
    std::size_t buffered;
  };
  const Case cases[] = {
      {{25}, 20, 5},          // two full buffers go out during the call
      {{10}, 0, 10},          // exactly full stays in memory
      {{10, 1}, 10, 1},       // until the next write needs room
      {{20}, 10, 10},
      {{9, 2}, 10, 1},
      {{3, 3, 3, 3}, 10, 2},
      {{0, 4}, 0, 4},
  };
  for (const Case& c : cases) {
    TempFile file(".bin");
    std::size_t total = 0;
    for (std::size_t n : c.writes) total += n;
    const Bytes data = Pattern(total);
    CBufferedFileWriter writer(file.Bstr(), 10);
    std::size_t done = 0;
    for (std::size_t n : c.writes) {
      writer.Write(data.data() + done, n);
      done += n;
    }
    EXPECT_EQ(writer.BufferedBytes(), c.buffered);
    EXPECT_EQ(file.Read(), Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(c.onDisk)));
    std::uint64_t position = 0;
    std::uint64_t size = 0;
    writer.GetPosition(position);
    writer.GetSize(size);
    EXPECT_EQ(position, total);
    EXPECT_EQ(size, total);
    writer.Flush();
    EXPECT_EQ(writer.BufferedBytes(), 0u);
    EXPECT_EQ(file.Read(), data);
  }
}

// Large writes at every alignment, across buffer boundaries, arrive byte
// for byte.
TEST(FileWriter, LargeWritesKeepEveryByte) {
  TempFile file(".bin");
  const std::vector<std::size_t> writes = {3, 40000, 70001, 17, 65536, 99999, 1};
  std::size_t total = 0;
  for (std::size_t n : writes) total += n;
  Bytes data(total);
  for (std::size_t i = 0; i < total; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  {
    CBufferedFileWriter writer(file.Bstr(), 100000);
    std::size_t done = 0;
    for (std::size_t n : writes) {
      writer.Write(data.data() + done, n);
      done += n;
    }
    EXPECT_EQ(writer.BufferedBytes(), total % 100000);
  }
  EXPECT_EQ(file.Read(), data);
}

// Only the low 32 bits of the size are allocated, and they are the capacity
// the writer fills.
TEST(FileWriter, BufferSizeBeyond32Bits) {
  TempFile file(".bin");
  CBufferedFileWriter writer(file.Bstr(), (std::uint64_t{1} << 32) + 10);
  const Bytes data = Pattern(25);
  writer.Write(data.data(), data.size());
  EXPECT_EQ(writer.BufferedBytes(), 5u);
  EXPECT_EQ(file.Read().size(), 20u);
}

TEST(FileWriter, PositionAndSizeBeforeAndAfterSeek) {
  TempFile file(".bin");
  {
    CBufferedFileWriter writer(file.Bstr(), 4096);
    const Bytes hundred = Pattern(100);
    writer.Write(hundred.data(), hundred.size());
    std::uint64_t position = 0;
    std::uint64_t size = 0;
    writer.GetPosition(position);
    writer.GetSize(size);
    EXPECT_EQ(position, 100u);
    EXPECT_EQ(size, 100u);
    EXPECT_TRUE(file.Read().empty());

    const Bytes rest(900, 0x77);
    writer.Write(rest.data(), rest.size());
    writer.Seek(0, SeekOrigin::Begin);  // flushes the 1,000 bytes first
    EXPECT_EQ(file.Read().size(), 1000u);
    const Bytes thirteen(13, 0xEE);
    writer.Write(thirteen.data(), thirteen.size());
    writer.GetPosition(position);
    writer.GetSize(size);
    EXPECT_EQ(position, 13u);
    EXPECT_EQ(size, 1000u);  // bytes buffered behind a seek are not counted
  }  // the destructor flushes
  const Bytes bytes = file.Read();
  ASSERT_EQ(bytes.size(), 1000u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 13), Bytes(13, 0xEE));
  EXPECT_EQ(bytes[13], 14);
}

TEST(FileWriter, CreatingTruncatesAndMissingFolderRaises) {
  TempFile file(Bytes(50, 1), ".bin");
  { CBufferedFileWriter writer(file.Bstr(), 16); }
  EXPECT_TRUE(file.Read().empty());
  ExpectWriterFailure([] { CBufferedFileWriter writer(AsOle(u"/nonexistent-folder/x.bin"), 16); });
}

// Every write to this device fails: each call that reaches the file raises
// the writer failure, and the bytes stay buffered for another try.
TEST(FileWriter, FailedWritesKeepTheBytes) {
  CBufferedFileWriter writer(AsOle(u"/dev/full"), 10);
  const Bytes data = Pattern(16);
  writer.Write(data.data(), 6);
  EXPECT_EQ(writer.BufferedBytes(), 6u);
  ExpectWriterFailure([&] { writer.Flush(); });
  EXPECT_EQ(writer.BufferedBytes(), 6u);
  ExpectWriterFailure([&] { writer.Seek(0, SeekOrigin::Begin); });
  EXPECT_EQ(writer.BufferedBytes(), 6u);
  // Fills the buffer, then fails when it needs room.
  ExpectWriterFailure([&] { writer.Write(data.data() + 6, 10); });
  EXPECT_EQ(writer.BufferedBytes(), 10u);
  ExpectWriterFailure([&] { writer.Write(data.data(), 1); });
  EXPECT_EQ(writer.BufferedBytes(), 10u);
  ExpectWriterFailure([&] { writer.Flush(); });
  EXPECT_EQ(writer.BufferedBytes(), 10u);
}  // destruction tries once more and swallows the failure

// A buffer of several megabytes goes out in several system writes; one that
// the file cannot take whole (here a file-size limit part-way through it)
// leaves the file pointer where the buffered bytes belong and keeps them
// all, so the next try writes each byte once, at its place.
TEST(FileWriter, AWriteOutCutShortPartWayIsWrittenAgainWhole) {
  if (!ScopedFileSizeLimit::kSupported) GTEST_SKIP() << "no file-size limit here";
  TempFile file(Bytes{}, ".bin");
  const Bytes data = Pattern(3 * 1048576 + 5);
  {
    CBufferedFileWriter writer(file.Bstr(), 2 * 1048576);
    writer.Write(data.data(), 100);  // the first write-out begins at 0
    {
      ScopedFileSizeLimit limit(1048576 + 4097);
      ExpectWriterFailure([&] { writer.Write(data.data() + 100, data.size() - 100); });
      EXPECT_EQ(writer.BufferedBytes(), 2u * 1048576);
      EXPECT_EQ(file.Read().size(), 1048576u + 4097);  // what went out before the cut stays there
      std::uint64_t position = 0;
      writer.GetPosition(position);
      EXPECT_EQ(position, 2u * 1048576);
    }
    writer.Write(data.data() + 2 * 1048576, data.size() - 2 * 1048576);
    writer.Flush();
  }
  EXPECT_EQ(file.Read(), data);
}

}  // namespace
