// Reading an indexed tag: only a tag of the asked type gives a payload, its
// data left in the file where it lies wholly within it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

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

}  // namespace
