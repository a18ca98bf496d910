// The index archive: content and layout, determinism, round trips, and
// archives that must not restore.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "component/index_archive.h"
#include "index_sample.h"

// --- Allocation probe ---
// While armed, the largest single allocation on this thread is noted and
// requests above the limit are refused, so a loader that sizes an array by an
// unchecked count shows up without taking the machine's memory. Under the
// address sanitizer, which owns operator new, the probe is off.
namespace {
thread_local bool gProbeArmed = false;
thread_local std::size_t gLargestAllocation = 0;
constexpr std::size_t kProbeLimit = std::size_t{16} << 20;
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kProbeWorks = false;
#else
constexpr bool kProbeWorks = true;
// The other forms of the library's operator new and delete forward to these.
// They pair malloc with free, which the compiler cannot see through the
// inlined operator calls.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (gProbeArmed) {
    gLargestAllocation = std::max(gLargestAllocation, size);
    if (size > kProbeLimit) throw std::bad_alloc();
  }
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
#endif

namespace {

struct AllocationProbe {
  AllocationProbe() {
    gLargestAllocation = 0;
    gProbeArmed = true;
  }
  ~AllocationProbe() { gProbeArmed = false; }
  std::size_t Largest() const { return gLargestAllocation; }
};

// Little-endian bytes with the widths of the archive's tables.
struct Le {
  std::string bytes;
  Le& U(std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
    return *this;
  }
  Le& D(double value) { return U(std::bit_cast<std::uint64_t>(value), 8); }
  Le& Raw(const std::vector<std::uint8_t>& raw) {
    bytes.append(raw.begin(), raw.end());
    return *this;
  }
};

std::string VideoFields(const _VideoStream& v) {
  return Le()
      .U(static_cast<std::uint32_t>(v.trackNumber), 4)
      .U(static_cast<std::uint32_t>(v.tracksCount), 4)
      .U(static_cast<std::uint16_t>(v.discontinuity), 2)
      .U(static_cast<std::uint16_t>(v.compressed), 2)
      .U(static_cast<std::uint32_t>(v.hostCodecId), 4)
      .U(v.fourCC, 4)
      .U(static_cast<std::uint32_t>(v.width), 4)
      .U(static_cast<std::uint32_t>(v.height), 4)
      .D(v.frameRate)
      .U(v.totalBytes, 8)
      .D(v.currentTime)
      .D(v.duration)
      .U(v.entryCount, 4)
      .U(v.currentIndex, 4)
      .bytes;
}

std::string AudioFields(const _AudioStream& a) {
  return Le()
      .U(static_cast<std::uint32_t>(a.trackNumber), 4)
      .U(static_cast<std::uint32_t>(a.tracksCount), 4)
      .U(static_cast<std::uint16_t>(a.discontinuity), 2)
      .U(static_cast<std::uint16_t>(a.compressed), 2)
      .U(a.formatTag, 4)
      .U(static_cast<std::uint32_t>(a.sampleRate), 4)
      .U(static_cast<std::uint32_t>(a.channels), 4)
      .U(static_cast<std::uint32_t>(a.bitsPerSample), 4)
      .U(a.channelMask, 4)
      .U(static_cast<std::uint32_t>(a.dataRate), 4)
      .U(a.totalBytes, 8)
      .D(a.duration)
      .U(a.entryCount, 4)
      .U(a.currentIndex, 4)
      .bytes;
}

std::string VideoEntries(const std::vector<_StreamDataVideo>& entries) {
  Le le;
  for (const auto& e : entries) {
    le.U(e.filePosition, 8).U(e.dataLength, 4).D(e.time).D(e.duration).U(static_cast<std::uint32_t>(e.frameType), 4);
  }
  return le.bytes;
}

std::string AudioEntries(const std::vector<_StreamDataAudio>& entries) {
  Le le;
  for (const auto& e : entries) le.U(e.filePosition, 8).U(e.dataLength, 4).D(e.time).D(e.duration);
  return le.bytes;
}

// The tail: both byte arrays (count, bytes) and lastKeyFrameTime.
std::string Tail(const CFLVFileState& s) {
  const auto config = [](Le& le, const std::optional<std::vector<std::uint8_t>>& bytes) {
    le.U(bytes ? bytes->size() : 0, 4);
    if (bytes) le.Raw(*bytes);
  };
  Le le;
  config(le, s.videoConfig);
  config(le, s.audioConfig);
  le.D(s.lastKeyFrameTime);
  return le.bytes;
}

std::size_t FindOnce(const std::string& haystack, const std::string& needle) {
  const std::size_t at = haystack.find(needle);
  EXPECT_NE(at, std::string::npos);
  EXPECT_EQ(haystack.find(needle, at + 1), std::string::npos) << "found twice";
  return at;
}

// Where the pieces of an archive of a state with video and audio entries lie.
// classInfo is the size of the library's class information, written once per
// class in front of the class's first object.
struct ArchiveMap {
  std::size_t classInfo = 0;
  std::size_t videoFields = 0, videoCount = 0, videoEntries = 0;
  std::size_t audioFields = 0, audioCount = 0, audioEntries = 0;
  std::size_t videoConfigCount = 0, audioConfigCount = 0;
};

ArchiveMap MapArchive(const std::string& bytes, const CFLVFileState& s) {
  ArchiveMap m;
  m.videoFields = FindOnce(bytes, VideoFields(s.videoStream));
  m.videoEntries = FindOnce(bytes, VideoEntries(s.videoStream.entries));
  m.audioFields = FindOnce(bytes, AudioFields(s.audioStream));
  m.audioEntries = FindOnce(bytes, AudioEntries(s.audioStream.entries));
  const std::size_t videoEnd = m.videoFields + 68;
  // Between the fields and the first entry: the array's class information,
  // its count, the entry class's information.
  m.classInfo = (m.videoEntries - videoEnd - 4) / 2;
  m.videoCount = videoEnd + m.classInfo;
  m.audioCount = m.audioFields + 60 + m.classInfo;
  m.videoConfigCount = bytes.size() - Tail(s).size();
  m.audioConfigCount = m.videoConfigCount + 4 + (s.videoConfig ? s.videoConfig->size() : 0);
  return m;
}

std::uint32_t Get32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}
void Put32(std::string& bytes, std::size_t at, std::uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }

std::string Save(const CFLVFileState& s) {
  std::string bytes;
  EXPECT_TRUE(SaveIndexArchive(s, bytes));
  return bytes;
}

TEST(IndexArchive, FieldsOrdersAndWidthsAreTheArchiveLayout) {
  CFLVFileState s;
  FillSampleState(s);
  const std::string bytes = Save(s);
  // The library's standard header: default flags. The signature's length
  // is as wide as the platform's size type (4 bytes on 32-bit Windows).
  constexpr std::size_t kLengthWidth = sizeof(std::size_t);
  ASSERT_GT(bytes.size(), kLengthWidth + 22);
  EXPECT_EQ(Get32(bytes, 0), 22u);
  EXPECT_EQ(bytes.substr(kLengthWidth, 22), "serialization::archive");

  const ArchiveMap m = MapArchive(bytes, s);
  ASSERT_GT(m.classInfo, 0u);
  const std::string zeros(m.classInfo, '\0');
  // The component object, then the video record, each behind its class
  // information: not tracked, version 0.
  EXPECT_EQ(bytes.substr(m.videoFields - 2 * m.classInfo, 2 * m.classInfo), zeros + zeros);
  EXPECT_EQ(bytes.substr(m.videoCount - m.classInfo, m.classInfo), zeros);
  EXPECT_EQ(Get32(bytes, m.videoCount), 3u);
  EXPECT_EQ(bytes.substr(m.videoCount + 4, m.classInfo), zeros);
  EXPECT_EQ(m.videoCount + 4 + m.classInfo, m.videoEntries);
  // The audio record follows the video entries; its entries follow it the same way.
  EXPECT_EQ(m.videoEntries + 3 * 32 + m.classInfo, m.audioFields);
  EXPECT_EQ(Get32(bytes, m.audioCount), 4u);
  EXPECT_EQ(m.audioCount + 4 + m.classInfo, m.audioEntries);
  // Then the byte-array class, once for both arrays, and lastKeyFrameTime.
  EXPECT_EQ(m.audioEntries + 4 * 28 + m.classInfo, m.videoConfigCount);
  EXPECT_EQ(bytes.substr(m.videoConfigCount), Tail(s));
}

TEST(IndexArchive, RestoresIntoAFreshStateAndKeepsWhatIsNotArchived) {
  CFLVFileState source;
  FillSampleState(source, 5, 7);
  CFLVFileState restored;
  RestoreIndexArchive(restored, Save(source));
  ExpectArchivedFieldsEqual(source, restored);
  // Reading resumes video where the archive was made; audio is not archived.
  EXPECT_EQ(restored.videoStream.currentIndex, 1u);
  EXPECT_EQ(restored.videoStream.currentTime, 1234.5);
  EXPECT_EQ(restored.audioStream.currentTime, 0.0);
  EXPECT_EQ(restored.videoStream.dataRate, 0);
  EXPECT_EQ(restored.videoStream.frameDuration, 0.0);
  EXPECT_EQ(restored.status, 0);
  EXPECT_EQ(restored.seekMode, 0);
}

TEST(IndexArchive, ByteArraysRestoreAsPresentArrays) {
  using Bytes = std::optional<std::vector<std::uint8_t>>;
  struct Row {
    const char* name;
    Bytes saved;
    Bytes restored;
  };
  const Row rows[] = {
      {"absent", std::nullopt, std::vector<std::uint8_t>{}},
      {"empty", std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{}},
      {"bytes", std::vector<std::uint8_t>{0, 1, 0xFF}, std::vector<std::uint8_t>{0, 1, 0xFF}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CFLVFileState source;
    FillSampleState(source, 0, 0);
    source.videoConfig = row.saved;
    source.audioConfig = row.saved;
    const std::string bytes = Save(source);
    EXPECT_EQ(Get32(bytes, bytes.size() - Tail(source).size()), row.saved ? row.saved->size() : 0);
    CFLVFileState restored;
    RestoreIndexArchive(restored, bytes);
    EXPECT_EQ(restored.videoConfig, row.restored);
    EXPECT_EQ(restored.audioConfig, row.restored);
  }
}

TEST(IndexArchive, ArchivesOfTheSameStateAreEqual) {
  CFLVFileState s;
  FillSampleState(s, 50, 60);
  const std::string first = Save(s);
  EXPECT_EQ(Save(s), first);
  CFLVFileState restored;
  RestoreIndexArchive(restored, first);
  EXPECT_EQ(Save(restored), first);
}

// Entries after the first are loaded in bulk, a few thousand at a time:
// counts around those pieces restore every entry in its place.
TEST(IndexArchive, ManyEntriesRestoreInPlace) {
  for (const std::size_t count : {1u, 2u, 2048u, 2049u, 2050u, 6200u}) {
    SCOPED_TRACE(count);
    CFLVFileState source;
    FillSampleState(source, count, count + 1);
    const std::string bytes = Save(source);
    CFLVFileState restored;
    RestoreIndexArchive(restored, bytes);
    ExpectArchivedFieldsEqual(source, restored);
    EXPECT_EQ(Save(restored), bytes);
  }
}

TEST(IndexArchive, EveryShortenedArchiveFailsAndLeavesTheTargetAsItWas) {
  CFLVFileState source;
  FillSampleState(source, 3, 4);
  const std::string bytes = Save(source);
  const ArchiveMap m = MapArchive(bytes, source);

  CFLVFileState target;
  FillSampleState(target, 1, 1);
  target.videoStream.duration = 55.0;
  target.videoConfig.reset();
  const std::string before = Save(target);

  // A cut inside the audio entries, after the whole video record was read.
  EXPECT_THROW(RestoreIndexArchive(target, bytes.substr(0, m.audioEntries + 28 + 10)), std::exception);
  EXPECT_EQ(Save(target), before);
  EXPECT_EQ(target.videoStream.duration, 55.0);
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_THROW(RestoreIndexArchive(target, bytes.substr(0, length)), std::exception);
  }
  EXPECT_EQ(Save(target), before);
}

TEST(IndexArchive, CountsLargerThanTheArchiveFailWithoutAllocatingForThem) {
  CFLVFileState source;
  FillSampleState(source, 3, 4);
  const std::string bytes = Save(source);
  const ArchiveMap m = MapArchive(bytes, source);
  struct Row {
    const char* name;
    std::size_t at;
  };
  const Row rows[] = {{"video entries", m.videoCount},
                      {"audio entries", m.audioCount},
                      {"video config", m.videoConfigCount},
                      {"audio config", m.audioConfigCount}};
  for (const Row& row : rows) {
    for (const std::uint32_t count : {0xFFFFFFFFu, 0x01000000u, static_cast<std::uint32_t>(bytes.size())}) {
      SCOPED_TRACE(std::string(row.name) + " " + std::to_string(count));
      std::string patched = bytes;
      Put32(patched, row.at, count);
      CFLVFileState target;
      AllocationProbe probe;
      EXPECT_THROW(RestoreIndexArchive(target, patched), std::exception);
      if (kProbeWorks) {
        EXPECT_LT(probe.Largest(), 64u * 1024);
      }
      EXPECT_TRUE(target.videoStream.entries.empty());
    }
  }
  // The probe does see an array sized by a count that the archive holds.
  CFLVFileState big;
  FillSampleState(big, 5000, 0);
  const std::string bigBytes = Save(big);
  CFLVFileState target;
  AllocationProbe probe;
  RestoreIndexArchive(target, bigBytes);
  if (kProbeWorks) {
    EXPECT_GE(probe.Largest(), 5000 * sizeof(_StreamDataVideo));
  }
}

TEST(IndexArchive, ForeignHeadersDoNotRestore) {
  CFLVFileState source;
  FillSampleState(source);
  const std::string bytes = Save(source);
  std::string laterVersion = bytes;
  laterVersion[30] = static_cast<char>(0x7F);
  std::string otherSignature = bytes;
  otherSignature[8] = 'S';
  std::string hugeSignature = bytes;
  Put32(hugeSignature, 0, 0x7FFFFFF0u);
  // A platform with a 4-byte length in front of the signature.
  const std::string narrowLength = bytes.substr(0, 4) + bytes.substr(8);
  const std::string rows[] = {"", "x", std::string(7, '\0'), laterVersion, otherSignature, hugeSignature, narrowLength};
  for (const std::string& row : rows) {
    SCOPED_TRACE(row.size());
    CFLVFileState target;
    AllocationProbe probe;
    EXPECT_THROW(RestoreIndexArchive(target, row), std::exception);
    if (kProbeWorks) {
      EXPECT_LT(probe.Largest(), 64u * 1024);
    }
  }
}

}  // namespace
