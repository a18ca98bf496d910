// The buffered file writer: what stays in the buffer and what reaches the
// file, positions and sizes, and write failures that keep the bytes.
#include <gtest/gtest.h>

#include <csignal>
#include <numeric>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#endif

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
// for byte. A write of 64 KiB or more goes to the file at once, with what
// was buffered before it, up to the last multiple of 64 KiB in the file;
// the rest of it is buffered. A smaller one goes through the buffer.
TEST(FileWriter, LargeWritesKeepEveryByte) {
  struct Step {
    std::size_t write;
    std::size_t onDisk;
    std::size_t buffered;
  };
  const Step steps[] = {
      {3, 0, 3},
      {40000, 0, 40003},         // fits
      {70001, 65536, 44468},     // out with the 40,003 before it, up to 64 KiB
      {17, 65536, 44485},
      {86587, 196608, 0},        // ends on a multiple of 64 KiB: nothing stays
      {65536, 262144, 0},        // the smallest that goes out at once
      {1, 262144, 1},
      {65535, 262144, 65536},    // one byte less goes through the buffer
      {70000, 393216, 4464},
      {60000, 393216, 64464},
      {60000, 393216, 124464},
      {60000, 524288, 53392},    // a full buffer out, the rest buffered
      {300000, 851968, 25712},   // more than the buffer holds
  };
  std::size_t total = 0;
  for (const Step& step : steps) total += step.write;
  Bytes data(total);
  for (std::size_t i = 0; i < total; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  TempFile file(".bin");
  {
    CBufferedFileWriter writer(file.Bstr(), 131072);
    std::size_t done = 0;
    for (const Step& step : steps) {
      writer.Write(data.data() + done, step.write);
      done += step.write;
      EXPECT_EQ(writer.BufferedBytes(), step.buffered) << done;
      EXPECT_EQ(file.Read(), Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(step.onDisk))) << done;
      std::uint64_t position = 0;
      writer.GetPosition(position);
      EXPECT_EQ(position, done);
    }
  }
  EXPECT_EQ(file.Read(), data);

  // A buffer smaller than what would stay: all of the write goes out.
  TempFile small(".bin");
  CBufferedFileWriter writer(small.Bstr(), 10);
  writer.Write(data.data(), 3);
  writer.Write(data.data() + 3, 70000);
  EXPECT_EQ(writer.BufferedBytes(), 0u);
  EXPECT_EQ(small.Read(), Bytes(data.begin(), data.begin() + 70003));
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

// A large write that cannot go out at once goes through the buffer: it is
// buffered where it fits and raises the failure only when the buffer must
// be written out, as any write.
TEST(FileWriter, FailedLargeWritesGoThroughTheBuffer) {
  const Bytes data = Pattern(200000);
  {
    CBufferedFileWriter writer(AsOle(u"/dev/full"), 100000);
    writer.Write(data.data(), 6);
    writer.Write(data.data() + 6, 70000);  // fits: no failure yet
    EXPECT_EQ(writer.BufferedBytes(), 70006u);
    ExpectWriterFailure([&] { writer.Write(data.data(), 70000); });
    EXPECT_EQ(writer.BufferedBytes(), 100000u);
    ExpectWriterFailure([&] { writer.Flush(); });
    EXPECT_EQ(writer.BufferedBytes(), 100000u);
  }
  CBufferedFileWriter small(AsOle(u"/dev/full"), 10);
  small.Write(data.data(), 6);
  ExpectWriterFailure([&] { small.Write(data.data(), 65536); });
  EXPECT_EQ(small.BufferedBytes(), 10u);
}

#if !defined(_WIN32)
// A signal that reaches a gathered write waiting on a full pipe cuts it
// short; the rest goes out in further calls, in order, wherever the cut
// falls (inside the first part, or past it into the second).
TEST(FileWriter, GatheredWriteGoesOnAfterAShortWrite) {
  struct sigaction wake {};
  wake.sa_handler = [](int) {};  // no SA_RESTART: the write returns what it wrote
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGUSR1, &wake, &before), 0);
  Bytes data(200000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  for (const std::uint32_t first : {0u, 30000u, 100000u}) {
    TempFile fifo(".fifo");
    ASSERT_EQ(mkfifo(fifo.Path().c_str(), 0600), 0);
    const pthread_t writerThread = pthread_self();
    Bytes received;
    std::thread reader([&] {
      const int fd = open(fifo.Path().c_str(), O_RDONLY);
      if (fd < 0) return;
      // Wait until the writer fills the pipe and must wait inside the call.
      const int capacity = fcntl(fd, F_GETPIPE_SZ);
      int queued = 0;
      while (ioctl(fd, FIONREAD, &queued) == 0 && queued < capacity) std::this_thread::yield();
      pthread_kill(writerThread, SIGUSR1);
      std::uint8_t chunk[8192];
      for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) received.insert(received.end(), chunk, chunk + n);
      close(fd);
    });
    CPlatformFile pipe;
    std::uint64_t written = 0;
    const bool created = pipe.CreateForWrite(fifo.Bstr());
    EXPECT_TRUE(created && pipe.WriteGathered(data.data(), first, data.data() + first,
                                              static_cast<std::uint32_t>(data.size()) - first, written));
    pipe.Close();
    reader.join();
    EXPECT_EQ(written, data.size()) << first;
    EXPECT_TRUE(received == data) << first;
  }
  sigaction(SIGUSR1, &before, nullptr);
}

// A file-size limit cuts a gathered write short: the part that went out is
// reported, and the writer puts the file pointer back before it writes the
// same bytes through its buffer, so that they land where they belong.
TEST(FileWriter, ShortGatheredWriteGoesBackAndThroughTheBuffer) {
  TempFile file(".bin");
  const Bytes data = Pattern(240000);
  const Bytes allowed(data.begin(), data.begin() + 150000);
  ScopedFileSizeLimit limit(150000);
  {
    CPlatformFile raw;
    std::uint64_t written = 0;
    ASSERT_TRUE(raw.CreateForWrite(file.Bstr()));
    EXPECT_FALSE(raw.WriteGathered(data.data(), 100000, data.data() + 100000, 60000, written));
    EXPECT_EQ(written, 150000u);
  }
  EXPECT_EQ(file.Read(), allowed);
  CBufferedFileWriter writer(file.Bstr(), 100000);
  writer.Write(data.data(), 40000);
  ExpectWriterFailure([&] { writer.Write(data.data() + 40000, 200000); });
  // The first buffer went to the start of the file; the second does not fit
  // under the limit and stays. Had the file pointer stayed after the 150,000
  // bytes that went out at first, no buffer would have gone out and the
  // position would be 250,000.
  std::uint64_t position = 0;
  writer.GetPosition(position);
  EXPECT_EQ(writer.BufferedBytes(), 100000u);
  EXPECT_EQ(position, 200000u);
  EXPECT_EQ(file.Read(), allowed);
}
#endif

}  // namespace
