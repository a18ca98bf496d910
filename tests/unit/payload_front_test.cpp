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
// CTest lists the parameter: print the case name, not the struct's bytes.
void PrintTo(const FrontCase& c, std::ostream* os) { *os << c.name; }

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

// What one envelope Read gives, as far as a reader can see it.
struct TagRead {
  bool ok;
  std::int64_t end;
  int tagType;
  std::uint32_t timestamp, dataSize;
  std::vector<std::int32_t> fields;  // the payload's fields; empty without a payload
  FlvBytes data;

  bool operator==(const TagRead&) const = default;
};

TagRead Seen(bool ok, const CFLV_TemplateData& tag, const CFlashInputStream& stream) {
  TagRead r{ok, stream.GetPosition(), tag.GetTagType(), tag.timestamp, tag.dataSize, {}, {}};
  if (const auto* a = dynamic_cast<const CFLV_AudioData*>(tag.GetData())) {
    r.fields = {1, a->payloadSize, a->soundFormat, a->soundRate, a->soundSize, a->soundType, a->dataLength};
    r.data.assign(a->data, a->data + a->dataLength);
  } else if (const auto* v = dynamic_cast<const CFLV_VideoData*>(tag.GetData())) {
    r.fields = {2, v->payloadSize, v->frameType, v->codecId, v->dataLength};
    r.data.assign(v->data, v->data + v->dataLength);
  } else if (dynamic_cast<const CFLV_ScriptData*>(tag.GetData()) != nullptr) {
    r.fields = {3};
  }
  return r;
}

// An envelope that keeps its payloads reads every tag as a new envelope
// would: the fields a tag does not set are those of a new element, not those
// of the tag before.
TEST(PayloadFront, ReusedPayloadsReadAsNewOnes) {
  FlvBuilder flv;
  flv.VideoTag(0, 2, 7, Count(40))
      .VideoTag(40, 5, 12, Count(3))  // flags 0x5C: frame type and codec id stay as they were
      .AudioTag(0, AudioFlags(10, 1, 0, 0), Count(60))
      .AudioTag(23, AudioFlags(2, 3, 1, 1), {})  // no data: its flags byte is the last StreamID byte
      .ScriptTag(50, amf0::Body("onMetaData", amf0::EcmaArray({{"duration", amf0::Number(1)}})))
      .Tag(0x28, 60, Count(7))
      .AudioTag(70, 0x00, Count(2))  // reserved rate bits read as they are
      .VideoTag(80, 1, 4, Count(500))
      .VideoTag(90, 3, 2, Count(100), TagOptions().NoPreviousTagSize())
      .DropLast(30);
  // Each tag is read by the kept envelope and by a new one from the same place.
  Input reused(flv.Bytes());
  CFLV_TemplateData kept;
  kept.reusePayloads = true;
  const CFlashObject* keptVideo = nullptr;
  int tags = 0;
  for (;;) {
    SCOPED_TRACE(tags);
    const std::int64_t start = reused.stream.GetPosition();
    Input fresh(flv.Bytes());
    ASSERT_TRUE(fresh.stream.SetPosition(start));
    // The envelope's own fields carry over in both (a failed read keeps them).
    CFLV_TemplateData tag;
    tag.tagType = kept.tagType;
    tag.timestamp = kept.timestamp;
    tag.dataSize = kept.dataSize;
    const bool freshOk = tag.Read(fresh.stream);
    const bool keptOk = kept.Read(reused.stream);
    EXPECT_EQ(Seen(keptOk, kept, reused.stream), Seen(freshOk, tag, fresh.stream));
    if (kept.GetTagType() == 9 && kept.GetData() != nullptr) {
      // One video element serves every video tag.
      if (keptVideo == nullptr) keptVideo = kept.GetData();
      EXPECT_EQ(kept.GetData(), keptVideo);
    }
    if (!keptOk) break;
    ++tags;
    std::uint32_t previousTagSize = 0;
    reused.stream.ReadTyped(previousTagSize, UI32, 0);
  }
  EXPECT_EQ(tags, 9);  // the last one cut short by the end of the file
}

}  // namespace

namespace {

// The scan's read of a whole buffered tag at once leaves the envelope, its
// element and the stream as the envelope's Read, the element's ReadFront and
// the PreviousTagSize read one by one, and declines every tag it cannot
// take that way (then nothing moves).
TEST(PayloadFront, ABufferedTagReadAtOnceIsReadAsFieldByField) {
  constexpr std::uint32_t kAudioKeep = 1;
  constexpr std::uint32_t kVideoKeep = 5;
  constexpr std::uint32_t kWholeFormat = flv::kSoundFormatMp3;
  struct Row {
    const char* name;
    std::uint8_t type;
    std::size_t payloadBytes;  // flags byte included
    std::uint32_t timestamp;
    bool atOnce;
    std::uint8_t flags = 0;  // the payload's first byte, when not AAC / an AVC key frame
  };
  const Row rows[] = {
      {"first audio: no element yet", flv::kTagAudio, 30, 0, false},
      {"first video: no element yet, a short front", flv::kTagVideo, 3, 40, false},
      {"audio", flv::kTagAudio, 30, 23, true},
      {"audio, flags only", flv::kTagAudio, 1, 46, true},
      {"audio without payload", flv::kTagAudio, 0, 47, false},
      {"video, a front larger than the element's buffer", flv::kTagVideo, 40, 80, false},
      {"video", flv::kTagVideo, 40, 0x01ABCDEF, true},
      {"video, short front", flv::kTagVideo, 4, 120, true},
      {"video without payload", flv::kTagVideo, 0, 160, false},
      {"unknown type", 0x0F, 30, 0, false},
      {"audio after them", flv::kTagAudio, 9, 200, true},
      {"video, larger than the read-ahead", flv::kTagVideo, 70000, 240, false},
      {"audio, wrong PreviousTagSize", flv::kTagAudio, 9, 280, true},
      {"MP3 audio, read whole by the caller", flv::kTagAudio, 9, 300, false, 0x2F},
      {"video, the last: no PreviousTagSize", flv::kTagVideo, 12, 320, false},
  };
  FlvBuilder b;
  b.Header(true, true);
  std::vector<std::uint64_t> starts;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    starts.push_back(b.Size());
    FlvBytes payload = Count(r.payloadBytes);
    if (!payload.empty()) payload[0] = r.flags != 0 ? r.flags : r.type == flv::kTagAudio ? 0xAF : 0x17;
    TagOptions options;
    if (i + 1 == std::size(rows)) options.NoPreviousTagSize();
    b.Tag(r.type, r.timestamp, payload, options);
    if (std::string_view(r.name).find("wrong PreviousTagSize") != std::string_view::npos) {
      b.DropLast(4).U32(3);
    }
  }
  Input byFields(b.Bytes());
  Input atOnce(b.Bytes());
  byFields.stream.SetPosition(static_cast<std::int64_t>(starts[0]));
  atOnce.stream.SetPosition(static_cast<std::int64_t>(starts[0]));
  CFLV_TemplateData fieldTag;
  CFLV_TemplateData onceTag;
  for (CFLV_TemplateData* t : {&fieldTag, &onceTag}) {
    t->deferData = true;
    t->reusePayloads = true;
  }
  // Each tag's read in the field-by-field way; false at the first read that fails.
  const auto readByFields = [](CFLV_TemplateData& tag, CFlashInputStream& stream, std::int32_t& length,
                               std::uint32_t& previous) {
    // Read takes script data whole and passes over unknown tags.
    if (!tag.Read(stream)) return false;
    bool ok = true;
    if (tag.GetData() != nullptr && tag.GetTagType() == flv::kTagAudio) {
      ok = static_cast<CFLV_AudioData*>(tag.GetData())->ReadFront(stream, kAudioKeep, length);
    } else if (tag.GetData() != nullptr && tag.GetTagType() == flv::kTagVideo) {
      ok = static_cast<CFLV_VideoData*>(tag.GetData())->ReadFront(stream, kVideoKeep, length);
    }
    return ok && stream.ReadTyped(previous, UI32, 0);
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.name);
    ASSERT_EQ(byFields.stream.GetPosition(), static_cast<std::int64_t>(starts[i]));
    ASSERT_EQ(atOnce.stream.GetPosition(), static_cast<std::int64_t>(starts[i]));
    std::int32_t fieldLength = -1;
    std::uint32_t fieldPrevious = 0;
    const bool fieldOk = readByFields(fieldTag, byFields.stream, fieldLength, fieldPrevious);
    std::int32_t onceLength = -1;
    std::uint32_t oncePrevious = 0;
    const bool took = onceTag.ReadBufferedTagFront(atOnce.stream, kAudioKeep, kVideoKeep, kWholeFormat, onceLength,
                                                   oncePrevious);
    EXPECT_EQ(took, r.atOnce);
    if (!took) {
      EXPECT_EQ(atOnce.stream.GetPosition(), static_cast<std::int64_t>(starts[i]));
      readByFields(onceTag, atOnce.stream, onceLength, oncePrevious);
      continue;
    }
    ASSERT_TRUE(fieldOk);
    EXPECT_EQ(atOnce.stream.GetPosition(), byFields.stream.GetPosition());
    EXPECT_EQ(onceLength, fieldLength);
    EXPECT_EQ(oncePrevious, fieldPrevious);
    EXPECT_EQ(onceTag.GetTagType(), fieldTag.GetTagType());
    EXPECT_EQ(onceTag.dataSize, fieldTag.dataSize);
    EXPECT_EQ(onceTag.timestamp, fieldTag.timestamp);
    const auto* once = static_cast<const CFLV_MediaData*>(onceTag.GetData());
    const auto* field = static_cast<const CFLV_MediaData*>(fieldTag.GetData());
    ASSERT_NE(once, nullptr);
    EXPECT_EQ(once->payloadSize, field->payloadSize);
    EXPECT_EQ(FlvBytes(once->data, once->data + once->dataLength),
              FlvBytes(field->data, field->data + field->dataLength));
    if (r.type == flv::kTagAudio) {
      const auto& a = *static_cast<const CFLV_AudioData*>(once);
      const auto& f = *static_cast<const CFLV_AudioData*>(field);
      EXPECT_EQ(std::vector<int>({a.soundFormat, a.soundRate, a.soundSize, a.soundType}),
                std::vector<int>({f.soundFormat, f.soundRate, f.soundSize, f.soundType}));
    } else {
      const auto& v = *static_cast<const CFLV_VideoData*>(once);
      const auto& f = *static_cast<const CFLV_VideoData*>(field);
      EXPECT_EQ(v.frameType, f.frameType);
      EXPECT_EQ(v.codecId, f.codecId);
    }
  }
}

}  // namespace
