// The input stream's read-ahead: every read, position and failure is what an
// unbuffered stream gives, across fetch boundaries, skips in both directions,
// large reads and reopening, while small fields cost few system reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "streams/flash_stream.h"
#include "support/io_counters.h"
#include "support/temp_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Pattern(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  std::uint32_t x = seed;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

constexpr std::int64_t kBufferSize = CFlashInputStream::kReadBufferSize;

// One step: move to `to` (when set), then read `count` bytes.
struct Step {
  std::optional<std::int64_t> to;
  std::uint32_t count;
};

TEST(StreamReadAhead, ReadsAndPositionsAreThoseOfTheFile) {
  const std::int64_t size = 3 * kBufferSize + 1234;
  const Bytes content = Pattern(static_cast<std::size_t>(size), 7);
  TempFile file(content, ".bin");
  const Step steps[] = {
      {std::nullopt, 1},
      {std::nullopt, 10},
      {kBufferSize - 3, 8},                 // across the end of a fetch
      {kBufferSize + 100, 5000},            // a skip of less than a fetch
      {10, 20},                             // back to the start
      {2 * kBufferSize + 5, 3},             // a long skip
      {std::nullopt, static_cast<std::uint32_t>(kBufferSize)},  // a large read
      {std::nullopt, 30},                   // what followed it
      {2 * kBufferSize, 2},                 // back into what was fetched
      {std::nullopt, 700},
      {size - kBufferSize - 9, static_cast<std::uint32_t>(kBufferSize) + 50},  // a large read cut by the end
      {size - kBufferSize - 20, 15},
      {size - 5, 100},                      // short read at the end
      {std::nullopt, 4},                    // nothing left
      {size + 50, 1},                       // clamped to the end
      {0, static_cast<std::uint32_t>(size + 10)},  // the whole file in one read
  };
  CFlashInputStream stream;
  ASSERT_TRUE(stream.Open(file.Bstr()));
  std::int64_t model = 0;
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(index++);
    if (step.to) {
      EXPECT_TRUE(stream.SetPosition(*step.to));
      model = std::min(std::max<std::int64_t>(*step.to, 0), size);
    }
    ASSERT_EQ(stream.GetPosition(), model);
    Bytes got(step.count, 0xEE);
    std::uint32_t read = 99;
    EXPECT_TRUE(stream.ReadBytes(got.data(), step.count, read));
    const auto expected = static_cast<std::uint32_t>(std::min<std::int64_t>(step.count, size - model));
    ASSERT_EQ(read, expected);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + read, content.begin() + model));
    model += read;
    EXPECT_EQ(stream.GetPosition(), model);
  }
}

TEST(StreamReadAhead, ManySkipsAndReadsMatchTheFile) {
  const std::int64_t size = 5 * kBufferSize + 77;
  const Bytes content = Pattern(static_cast<std::size_t>(size), 11);
  TempFile file(content, ".bin");
  CFlashInputStream stream;
  ASSERT_TRUE(stream.Open(file.Bstr()));
  std::uint32_t x = 12345;
  auto next = [&x](std::uint32_t bound) {
    x = x * 1103515245u + 12345u;
    return (x >> 8) % bound;
  };
  std::int64_t model = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::uint32_t kind = next(10);
    if (kind < 3) {
      // Skips of every reach, forward and back.
      const std::int64_t reach[] = {1, 17, 600, 5000, kBufferSize, 3 * kBufferSize};
      const std::int64_t distance = reach[next(6)] * (next(4) == 0 ? -1 : 1);
      EXPECT_TRUE(stream.SetPosition(model + distance));
      model = std::min(std::max<std::int64_t>(model + distance, 0), size);
    }
    const std::uint32_t counts[] = {1, 2, 3, 4, 11, 100, 4000, 70000};
    const std::uint32_t count = counts[next(8)];
    Bytes got(count);
    std::uint32_t read = 0;
    ASSERT_TRUE(stream.ReadBytes(got.data(), count, read));
    const auto expected = static_cast<std::uint32_t>(std::min<std::int64_t>(count, size - model));
    ASSERT_EQ(read, expected) << i;
    ASSERT_TRUE(std::equal(got.begin(), got.begin() + read, content.begin() + model)) << i;
    model += read;
    ASSERT_EQ(stream.GetPosition(), model) << i;
  }
}

TEST(StreamReadAhead, TypedFieldsAcrossAFetchBoundary) {
  Bytes content = Pattern(static_cast<std::size_t>(kBufferSize + 16), 3);
  content[kBufferSize - 2] = 0x12;
  content[kBufferSize - 1] = 0x34;
  content[kBufferSize] = 0x56;
  content[kBufferSize + 1] = 0x78;
  TempFile file(content, ".bin");
  CFlashInputStream stream;
  ASSERT_TRUE(stream.Open(file.Bstr()));
  std::uint8_t first = 0;
  ASSERT_TRUE(stream.ReadTyped(first, UI8, 0));
  EXPECT_EQ(first, content[0]);
  ASSERT_TRUE(stream.SetPosition(kBufferSize - 2));
  std::uint32_t value = 0;
  ASSERT_TRUE(stream.ReadTyped(value, UI32, 0));
  EXPECT_EQ(value, 0x12345678u);
  EXPECT_EQ(stream.GetPosition(), kBufferSize + 2);
}

TEST(StreamReadAhead, ReopeningForgetsWhatWasFetched) {
  TempFile first(Bytes(100, 0xAA), ".bin");
  TempFile second(Bytes(100, 0xBB), ".bin");
  CFlashInputStream stream;
  ASSERT_TRUE(stream.Open(first.Bstr()));
  std::uint8_t byte = 0;
  ASSERT_TRUE(stream.ReadTyped(byte, UI8, 0));
  EXPECT_EQ(byte, 0xAA);
  ASSERT_TRUE(stream.Open(second.Bstr()));
  ASSERT_TRUE(stream.ReadTyped(byte, UI8, 0));
  EXPECT_EQ(byte, 0xBB);
  // A closed stream refuses moves and reads as before.
  stream.Close();
  EXPECT_FALSE(stream.SetPosition(5));
  std::uint32_t read = 7;
  EXPECT_FALSE(stream.ReadBytes(&byte, 1, read));
  EXPECT_EQ(read, 7u);
}

TEST(StreamReadAhead, PeekShowsTheBytesAheadWithoutMoving) {
  const std::int64_t size = 2 * kBufferSize + 100;
  const Bytes content = Pattern(static_cast<std::size_t>(size), 9);
  TempFile file(content, ".bin");
  CFlashInputStream stream;
  EXPECT_EQ(stream.Peek(1), nullptr);  // closed
  ASSERT_TRUE(stream.Open(file.Bstr()));
  struct Case {
    std::int64_t at;
    std::uint32_t count;
    bool whole;  // all count bytes lie before the end
  };
  const Case cases[] = {
      {0, 11, true},
      {5, 1, true},
      {kBufferSize - 4, 11, true},  // across the end of a fetch
      {kBufferSize + 3000, 4, true},
      {2 * kBufferSize, static_cast<std::uint32_t>(kBufferSize) / 2, false},
      {size - 11, 11, true},
      {size - 10, 11, false},  // fewer left than asked for
      {size, 1, false},
      {100, 0, false},
      {0, static_cast<std::uint32_t>(kBufferSize) + 1, false},  // more than the read-ahead holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.at << " " << c.count);
    ASSERT_TRUE(stream.SetPosition(c.at));
    const std::uint8_t* bytes = stream.Peek(c.count);
    EXPECT_EQ(stream.GetPosition(), c.at);
    if (!c.whole) {
      EXPECT_EQ(bytes, nullptr);
      continue;
    }
    ASSERT_NE(bytes, nullptr);
    EXPECT_TRUE(std::equal(bytes, bytes + c.count, content.begin() + c.at));
    stream.Advance(c.count);
    EXPECT_EQ(stream.GetPosition(), c.at + c.count);
    // Reads after a Peek see the file as before.
    std::uint8_t next = 0;
    if (c.at + c.count < size) {
      ASSERT_TRUE(stream.ReadTyped(next, UI8, 0));
      EXPECT_EQ(next, content[static_cast<std::size_t>(c.at + c.count)]);
    }
  }
  // What a failed Peek leaves behind does not change what a read gives.
  ASSERT_TRUE(stream.SetPosition(size - 3));
  EXPECT_EQ(stream.Peek(8), nullptr);
  std::uint32_t value = 0;
  EXPECT_TRUE(stream.ReadTyped(value, UI32, 0));
  EXPECT_EQ(value, (static_cast<std::uint32_t>(content[size - 3]) << 24) | (content[size - 2] << 16) |
                       (content[size - 1] << 8));
  EXPECT_EQ(stream.GetPosition(), size);
}

TEST(StreamReadAhead, SmallFieldsCostFewSystemReads) {
  const Bytes content = Pattern(200000, 5);
  TempFile file(content, ".bin");
  CFlashInputStream stream;
  ASSERT_TRUE(stream.Open(file.Bstr()));
  const auto before = ReadSystemCalls();
  if (!before) GTEST_SKIP() << "no read counter here";
  std::uint32_t sum = 0;
  for (int i = 0; i < 20000; ++i) {
    std::uint32_t value = 0;
    ASSERT_TRUE(stream.ReadTyped(value, i % 2 ? UI32 : UI24, 0));
    sum += value;
    if (i % 10 == 0) stream.SetPosition(stream.GetPosition() + 3);  // skips as the scan makes them
  }
  const long calls = *ReadSystemCalls() - *before;
  // 200 kB in fetches of 64 KiB, not one read per field.
  EXPECT_LE(calls, 10) << sum;
}

// The layout of interleaved files: a large video payload that the scan
// skips, then two audio tags of a few hundred bytes and the next video
// header. One fetch after each skip reaches all three headers.
TEST(StreamReadAhead, OneReadAfterASkipReachesTheNextHeaders) {
  constexpr int kGroups = 200;
  constexpr std::int64_t kVideo = 100000;
  constexpr std::int64_t kAudio = 400;
  constexpr std::int64_t kGroup = kVideo + 2 * kAudio;
  const Bytes content = Pattern(static_cast<std::size_t>(kGroups * kGroup + 64), 13);
  TempFile file(content, ".bin");
  CFlashInputStream stream;
  ASSERT_TRUE(stream.Open(file.Bstr()));
  const auto before = ReadSystemCalls();
  if (!before) GTEST_SKIP() << "no read counter in /proc/self/io";
  for (int g = 0; g < kGroups; ++g) {
    for (const std::int64_t at : {kVideo, kVideo + kAudio, kGroup}) {
      const std::int64_t pos = g * kGroup + at;
      ASSERT_TRUE(stream.SetPosition(pos));
      Bytes header(13);
      std::uint32_t read = 0;
      ASSERT_TRUE(stream.ReadBytes(header.data(), 13, read));
      ASSERT_EQ(read, 13u);
      ASSERT_TRUE(std::equal(header.begin(), header.end(), content.begin() + pos)) << g;
    }
  }
  const long calls = *ReadSystemCalls() - *before;
  EXPECT_LE(calls, kGroups + 5);
}

// The layout of a remux: the reader reads a video tag's header, its payload
// (straight into the caller's buffer), then the audio tag that follows and
// the next video header. The payload's read brings those along.
TEST(StreamReadAhead, ALargeReadBringsWhatFollowsAlong) {
  constexpr int kGroups = 200;
  constexpr std::int64_t kHeader = 11;
  constexpr std::int64_t kVideo = 100000;
  constexpr std::int64_t kAudio = 400;
  constexpr std::int64_t kGroup = kHeader + kVideo + kAudio;
  const Bytes content = Pattern(static_cast<std::size_t>(kGroups * kGroup + kHeader), 17);
  TempFile file(content, ".bin");
  CFlashInputStream stream;
  ASSERT_TRUE(stream.Open(file.Bstr()));
  [[maybe_unused]] const auto before = ReadSystemCalls();
  Bytes payload(kVideo);
  for (int g = 0; g < kGroups; ++g) {
    for (const std::int64_t count : {kHeader, kVideo, kAudio}) {
      const std::int64_t at = stream.GetPosition();
      std::uint32_t read = 0;
      ASSERT_TRUE(stream.ReadBytes(payload.data(), static_cast<std::uint32_t>(count), read));
      ASSERT_EQ(read, count);
      ASSERT_TRUE(std::equal(payload.begin(), payload.begin() + count, content.begin() + at)) << g;
    }
  }
#if !defined(_WIN32)
  // One read per group; Windows has no scattering read on a cached file.
  if (!before) GTEST_SKIP() << "no read counter in /proc/self/io";
  EXPECT_LE(*ReadSystemCalls() - *before, kGroups + 5);
#endif
}

}  // namespace
