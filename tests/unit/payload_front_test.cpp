// Reading only the front of audio and video payloads: an envelope that defers
// its media data, and ReadFront, which must end where Read ends and report
// the data length Read would give.
#include <gtest/gtest.h>

#include <vector>

#include "flv/flv_elements.h"
#include "flv/script_data.h"
#include "support/amf0_builder.h"
#include "support/flv_builder.h"
#include "support/temp_file.h"

namespace {

struct Input {
  explicit Input(const FlvBytes& bytes) : file(bytes, ".flv") { EXPECT_TRUE(stream.Open(file.Bstr())); }
  TempFile file;
  CFlashInputStream stream;
};

FlvBytes Count(std::size_t n) {
  FlvBytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
  return bytes;
}

// What a whole read of the payload after the envelope gives.
struct Whole {
  bool ok;
  std::int64_t end;
  std::int32_t dataLength;
  FlvBytes data;
};

template <typename Payload>
Whole ReadWhole(const FlvBytes& file) {
  Input in(file);
  CFLV_TemplateData tag;
  const bool ok = tag.Read(in.stream);
  auto* payload = static_cast<Payload*>(tag.GetData());
  return {ok, in.stream.GetPosition(), payload->dataLength,
          FlvBytes(payload->data, payload->data + payload->dataLength)};
}

struct FrontCase {
  const char* name;
  int tagType;
  FlvBytes data;      // after the flags byte
  std::size_t drop;   // bytes cut from the end of the file
  std::uint32_t keep;
};

class PayloadFront : public testing::TestWithParam<FrontCase> {};

template <typename Payload>
void CheckFront(const FrontCase& c) {
  FlvBuilder flv;
  if (c.tagType == 8) {
    flv.AudioTag(0, AudioFlags(10, 3, 1, 1), c.data);
  } else {
    flv.VideoTag(0, 1, 7, c.data);
  }
  flv.U32(0xDDCCBBAA).DropLast(c.drop);
  const Whole whole = ReadWhole<Payload>(flv.Bytes());

  Input in(flv.Bytes());
  CFLV_TemplateData tag;
  tag.deferData = true;
  ASSERT_TRUE(tag.Read(in.stream));
  auto* payload = static_cast<Payload*>(tag.GetData());
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(in.stream.GetPosition(), 11);
  EXPECT_EQ(payload->payloadSize, static_cast<std::int32_t>(c.data.size() + 1));
  std::int32_t fileLength = -1;
  const bool ok = payload->ReadFront(in.stream, c.keep, fileLength);
  ASSERT_EQ(ok, whole.ok);
  if (!ok) return;
  EXPECT_EQ(in.stream.GetPosition(), whole.end);
  EXPECT_EQ(fileLength, whole.dataLength);
  const auto kept = std::min<std::int32_t>(whole.dataLength, static_cast<std::int32_t>(c.keep));
  ASSERT_EQ(payload->dataLength, kept);
  EXPECT_TRUE(std::equal(payload->data, payload->data + kept, whole.data.begin()));
}

TEST_P(PayloadFront, EndsWhereReadEndsAndTellsTheLength) {
  const FrontCase& c = GetParam();
  if (c.tagType == 8) {
    CheckFront<CFLV_AudioData>(c);
  } else {
    CheckFront<CFLV_VideoData>(c);
  }
}

const FrontCase kFrontCases[] = {
    {"audio_longer_than_kept", 8, Count(300), 0, 1},
    {"audio_shorter_than_kept", 8, Count(3), 0, 5},
    {"audio_exactly_kept", 8, Count(5), 0, 5},
    {"audio_keep_nothing", 8, Count(40), 0, 0},
    {"audio_without_data", 8, {}, 0, 1},
    {"audio_cut_after_kept", 8, Count(300), 104, 1},
    {"audio_cut_inside_kept", 8, Count(300), 303, 5},
    {"audio_cut_at_flags", 8, Count(300), 304, 5},
    {"audio_flags_missing", 8, Count(300), 305, 5},
    {"video_longer_than_kept", 9, Count(5000), 0, 5},
    {"video_shorter_than_kept", 9, Count(4), 0, 5},
    {"video_without_data", 9, {}, 0, 5},
    {"video_cut_after_kept", 9, Count(5000), 2004, 5},
    {"video_cut_at_flags", 9, Count(5000), 5004, 5},
    {"video_flags_missing", 9, Count(5000), 5005, 5},
};
INSTANTIATE_TEST_SUITE_P(Elements, PayloadFront, testing::ValuesIn(kFrontCases),
                         [](const testing::TestParamInfo<FrontCase>& info) { return std::string(info.param.name); });

TEST(PayloadFront, DeferringLeavesScriptAndUnknownTagsAlone) {
  const FlvBytes body = amf0::Body("onMetaData", amf0::EcmaArray({{"duration", amf0::Number(2.5)}}));
  FlvBuilder flv;
  flv.ScriptTag(0, body).Tag(0x28, 0, Count(20)).VideoTag(0, 1, 2, Count(9));
  Input in(flv.Bytes());
  CFLV_TemplateData tag;
  tag.deferData = true;
  ASSERT_TRUE(tag.Read(in.stream));
  auto* script = static_cast<CFLV_ScriptData*>(tag.GetData());
  ASSERT_EQ(script->ItemCount(), 1u);
  EXPECT_EQ(in.stream.GetPosition(), static_cast<std::int64_t>(11 + body.size()));
  in.stream.SetPosition(in.stream.GetPosition() + 4);
  ASSERT_TRUE(tag.Read(in.stream));
  EXPECT_EQ(tag.GetData(), nullptr);
  EXPECT_EQ(in.stream.GetPosition(), static_cast<std::int64_t>(11 + body.size() + 4 + 11 + 20));
  in.stream.SetPosition(in.stream.GetPosition() + 4);
  const std::int64_t videoData = in.stream.GetPosition() + 11;
  ASSERT_TRUE(tag.Read(in.stream));
  EXPECT_EQ(in.stream.GetPosition(), videoData);
  auto* video = static_cast<CFLV_VideoData*>(tag.GetData());
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->dataLength, 0);
  // The deferred payload can still be read whole.
  ASSERT_TRUE(video->Read(in.stream));
  EXPECT_EQ(video->dataLength, 9);
  EXPECT_EQ(video->codecId, 2);
}

}  // namespace
