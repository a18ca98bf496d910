// Reading an indexed tag: only a tag of the asked type gives a payload, its
// data left in the file where it lies wholly within it.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include <unistd.h>

#include "flv/flv_constants.h"
#include "flv/flv_elements.h"
#include "reading/tag_payload.h"
#include "support/flv_builder.h"
#include "support/temp_file.h"

namespace {

struct Expected {
  const char* name;
  std::uint8_t type;       // the type byte written
  std::size_t dataBytes;   // payload bytes after the flags byte
};

// lend: each read goes through one envelope that lends its element, as the
// reading subsystem reads; else through a fresh plain envelope per tag.
template <typename Payload>
void CheckEveryTag(const std::vector<Expected>& tags, int wanted, bool lend) {
  FlvBuilder b;
  b.Header(true, true);
  std::vector<std::uint64_t> positions;
  for (const Expected& t : tags) {
    positions.push_back(b.Size());
    FlvBytes payload(1 + t.dataBytes, 0x5A);
    payload[0] = 0xAF;
    b.Tag(t.type, 40, payload);
  }
  TempFile file(b.Bytes(), ".flv");
  CFlashInputStream stream;
  ASSERT_TRUE(stream.Open(file.Bstr()));
  IndexedTag<Payload> lent;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    SCOPED_TRACE(tags[i].name);
    CFLV_TemplateData plain;
    CFLV_TemplateData& tag = lend ? lent.tag : plain;
    DirectData direct;
    Payload* payload = ReadIndexedTag<Payload>(&stream, positions[i], tag, direct);
    if (tags[i].type != wanted) {
      EXPECT_EQ(payload, nullptr);
      continue;
    }
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(static_cast<CFlashObject*>(payload), tag.GetData());
    if (lend) {
      EXPECT_EQ(payload, &lent.element);
    }
    EXPECT_EQ(direct.position, static_cast<std::int64_t>(positions[i] + flv::kTagHeaderSize + 1));
    EXPECT_EQ(direct.length, static_cast<std::int32_t>(tags[i].dataBytes));
  }
}

TEST(TagPayload, OnlyATagOfTheAskedTypeGivesAPayload) {
  const std::vector<Expected> tags = {
      {"audio", flv::kTagAudio, 30}, {"video", flv::kTagVideo, 50}, {"script", flv::kTagScript, 20},
      {"unknown type", 0x0F, 25},    {"filtered audio", 0x28, 30},  {"video again", flv::kTagVideo, 3},
      {"audio again", flv::kTagAudio, 7},
  };
  for (const bool lend : {false, true}) {
    SCOPED_TRACE(lend ? "lent element" : "element per tag");
    CheckEveryTag<CFLV_AudioData>(tags, flv::kTagAudio, lend);
    CheckEveryTag<CFLV_VideoData>(tags, flv::kTagVideo, lend);
  }
}

// A lent element read again holds nothing of the tag before: a video tag
// without data keeps the fields it has, which must be those of a new one.
TEST(TagPayload, ALentElementStartsEveryTagAsANewOne) {
  FlvBuilder b;
  b.Header(true, true);
  const std::uint64_t inter = b.Size();
  b.Tag(flv::kTagVideo, 40, FlvBytes{0x27});  // inter frame, AVC, no data after the flags
  const std::uint64_t empty = b.Size();
  b.Tag(flv::kTagVideo, 80, FlvBytes{});
  TempFile file(b.Bytes(), ".flv");
  CFlashInputStream stream;
  ASSERT_TRUE(stream.Open(file.Bstr()));

  IndexedTag<CFLV_VideoData> read;
  DirectData direct;
  const CFLV_VideoData* first = ReadIndexedTag<CFLV_VideoData>(&stream, inter, read.tag, direct);
  ASSERT_EQ(first, &read.element);
  EXPECT_EQ(first->frameType, flv::kFrameInter);
  EXPECT_EQ(first->codecId, flv::kCodecAvc);

  const CFLV_VideoData fresh;
  const CFLV_VideoData* second = ReadIndexedTag<CFLV_VideoData>(&stream, empty, read.tag, direct);
  ASSERT_EQ(second, &read.element);
  EXPECT_EQ(second->frameType, fresh.frameType);
  EXPECT_EQ(second->codecId, fresh.codecId);
  EXPECT_EQ(second->payloadSize, 0);
  EXPECT_EQ(second->dataLength, 0);
}

TEST(TagPayload, NoStreamGivesNoPayload) {
  CFLV_TemplateData tag;
  DirectData direct;
  EXPECT_EQ(ReadIndexedTag<CFLV_AudioData>(nullptr, 13, tag, direct), nullptr);
  EXPECT_EQ(direct.position, -1);
}

// An indexed read for the host gives what ReadIndexedTag gives: the same
// data left in the file (then without an element) or the same element, the
// stream where that read leaves it, and the same reread once the file has
// shrunk under the data left there.
template <typename Payload>
FlvBytes DataOf(const Payload& payload) {
  if (payload.dataLength <= 0) return {};
  return FlvBytes(payload.data, payload.data + payload.dataLength);
}

template <typename Payload>
void CheckIndexedPayload(std::uint8_t wanted) {
  struct Case {
    const char* name;
    std::uint8_t type;
    std::uint32_t payloadBytes;  // flags byte included
    std::optional<int> end;      // where the file ends, from the end of the tag's payload (none: it goes on)
    bool found;                  // a payload is read
    bool leftInFile;             // its data stays in the file
  };
  const std::uint8_t other = wanted == flv::kTagAudio ? flv::kTagVideo : flv::kTagAudio;
  const std::vector<Case> cases = {
      {"data", wanted, 40, std::nullopt, true, true},
      {"more data than the read-ahead", wanted, 100000, std::nullopt, true, true},
      {"one data byte", wanted, 2, std::nullopt, true, true},
      {"flags byte only", wanted, 1, std::nullopt, true, false},
      {"no payload", wanted, 0, std::nullopt, true, false},
      {"other type", other, 40, std::nullopt, false, false},
      {"script", flv::kTagScript, 40, std::nullopt, false, false},
      {"data ends the file", wanted, 30, 0, true, true},
      {"data cut short", wanted, 30, -1, true, false},
      {"header and flags cut short", wanted, 30, -31, false, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    FlvBuilder b;
    b.Header(true, true);
    b.Tag(flv::kTagVideo, 0, FlvBytes(70, 0x33));  // a tag before, so that the read is not at the start
    const std::uint64_t position = b.Size();
    FlvBytes payload(c.payloadBytes);
    for (std::size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<std::uint8_t>(0x17 + 3 * k + i);
    b.Tag(c.type, 40, payload);
    b.Tag(flv::kTagAudio, 80, FlvBytes(9, 0xAF));
    FlvBytes bytes = b.Bytes();
    if (c.end) bytes.resize(position + flv::kTagHeaderSize + c.payloadBytes + *c.end);
    TempFile file(bytes, ".flv");
    CFlashInputStream oldStream;
    CFlashInputStream newStream;
    ASSERT_TRUE(oldStream.Open(file.Bstr()));
    ASSERT_TRUE(newStream.Open(file.Bstr()));
    IndexedTag<Payload> old;
    DirectData oldDirect;
    Payload* oldPayload = ReadIndexedTag<Payload>(&oldStream, position, old.tag, oldDirect);
    IndexedPayload<Payload> read;
    const bool found = read.Read(&newStream, position);
    ASSERT_EQ(found, oldPayload != nullptr);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(read.direct.position, oldDirect.position);
    EXPECT_EQ(read.direct.length, oldDirect.length);
    EXPECT_EQ(newStream.GetPosition(), oldStream.GetPosition());
    if (!found) continue;
    EXPECT_EQ(read.element == nullptr, c.leftInFile);
    if (read.element != nullptr) {
      EXPECT_EQ(DataOf(*read.element), DataOf(*oldPayload));
    }
    if (read.direct.position < 0) continue;
    // The file shrinks under the data: two bytes of it are gone.
    ASSERT_EQ(::truncate(file.Path().c_str(), static_cast<off_t>(read.direct.position + read.direct.length - 2)), 0);
    ASSERT_EQ(read.Reread(newStream), RereadPayload(oldStream, *oldPayload, oldDirect));
    ASSERT_NE(read.element, nullptr);
    EXPECT_EQ(read.element->payloadSize, oldPayload->payloadSize);
    EXPECT_EQ(DataOf(*read.element), DataOf(*oldPayload));
    // Data still in the read-ahead is read from there.
    const bool fromFile = c.payloadBytes > CFlashInputStream::kReadBufferSize;
    EXPECT_EQ(read.element->dataLength, read.direct.length - (fromFile ? 2 : 0));
    EXPECT_EQ(newStream.GetPosition(), oldStream.GetPosition());
  }
}

TEST(TagPayload, AnIndexedReadForTheHostGivesWhatTheTagReadGives) {
  CheckIndexedPayload<CFLV_AudioData>(flv::kTagAudio);
  CheckIndexedPayload<CFLV_VideoData>(flv::kTagVideo);
}

}  // namespace
