// The FLV elements: header, tag envelope and the audio and video payloads,
// read from bytes stated with the builder, written and read back.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "flv/flv_elements.h"
#include "flv/script_data.h"
#include "support/flv_builder.h"
#include "support/stream_files.h"
#include "support/temp_file.h"
#include "writing/tag_write.h"

namespace {

// A file with the given bytes, opened for reading.
struct Input : OpenedInput {
  using OpenedInput::OpenedInput;
  std::uint32_t ReadU32() {
    std::uint32_t v = 0;
    EXPECT_TRUE(stream.ReadTyped(v, UI32, 0));
    return v;
  }
};

FlvBytes DataOf(const std::uint8_t* data, std::int32_t length) {
  return data == nullptr ? FlvBytes() : FlvBytes(data, data + length);
}

std::u16string NameOf(const CFlashObject& object) {
  CBstr name = CBstr::Attach(object.GetName());
  return std::u16string(name.View());
}

// --- Header ---

TEST(FlvHeader, ReadsFieldsWithoutValidating) {
  struct Case {
    FlvBytes bytes;
    const char* signature;
    std::uint8_t version;
    bool audio;
    bool video;
    std::uint32_t dataOffset;
  };
  const Case cases[] = {
      {FlvBuilder().RawHeader(0x05).Bytes(), "FLV", 1, true, true, 9},
      {FlvBuilder().RawHeader(0x04).Bytes(), "FLV", 1, true, false, 9},
      {FlvBuilder().RawHeader(0x01, "ABC", 7, 0x10).Bytes(), "ABC", 7, false, true, 0x10},
      {FlvBuilder().RawHeader(0xFA, "FLV", 1, 0).Bytes(), "FLV", 1, false, false, 0},  // other bits ignored
  };
  for (const Case& c : cases) {
    Input in(c.bytes);
    CFLV_Header header;
    ASSERT_TRUE(header.Read(in.stream));
    EXPECT_EQ(std::string(header.signature, header.signature + 3), c.signature);
    EXPECT_EQ(header.version, c.version);
    EXPECT_EQ(header.flags, c.bytes[4]);
    EXPECT_EQ(header.hasAudio != 0, c.audio);
    EXPECT_EQ(header.hasVideo != 0, c.video);
    EXPECT_EQ(header.dataOffset, c.dataOffset);
    EXPECT_EQ(in.stream.GetPosition(), 9);
  }
  // The masked bits themselves are kept.
  Input in({0x46, 0x4C, 0x56, 0x01, 0x05, 0x00, 0x00, 0x00, 0x09});
  CFLV_Header header;
  ASSERT_TRUE(header.Read(in.stream));
  EXPECT_EQ(header.hasAudio, 4);
  EXPECT_EQ(header.hasVideo, 1);
}

// A header cut short fails only when a field gets no byte at all; what was
// read before the failure stays.
TEST(FlvHeader, TruncatedHeaders) {
  const FlvBytes full = FlvBuilder().RawHeader(0x05, "XYZ", 2, 0x01020304).Bytes();
  for (std::size_t n = 0; n <= full.size(); ++n) {
    Input in(FlvBytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)));
    CFLV_Header header;
    header.hasAudio = 77;
    // DataOffset is two 2-byte halves: the read holds while the second half
    // gets at least one byte.
    EXPECT_EQ(header.Read(in.stream), n >= 8) << n;
    if (n >= 3) {
      EXPECT_EQ(header.signature[2], 'Z') << n;
    }
    EXPECT_EQ(header.hasAudio, n >= 5 ? 4 : 77) << n;
    if (n == 8) {
      EXPECT_EQ(header.dataOffset, 0x01020300u);
    }
  }
}

TEST(FlvHeader, WritesFlagsFromTheTracks) {
  struct Case {
    std::int32_t audio;
    std::int32_t video;
    std::uint8_t flags;
  };
  for (const Case& c : {Case{1, 1, 0x05}, Case{4, 0, 0x04}, Case{0, -1, 0x01}, Case{0, 0, 0x00}}) {
    CFLV_Header header;
    header.flags = 0xFF;  // rebuilt on every write
    header.hasAudio = c.audio;
    header.hasVideo = c.video;
    const FlvBytes bytes = WrittenBytes([&](CFlashOutputStream& out) {
      EXPECT_TRUE(header.Write(out));
      EXPECT_EQ(out.GetPosition(), 9);
    });
    EXPECT_EQ(bytes, FlvBuilder().RawHeader(c.flags).Bytes());
    EXPECT_EQ(header.flags, c.flags);
  }
  CFLV_Header header;
  header.hasAudio = 1;
  header.hasVideo = 1;
  const FlvBytes bytes = WrittenBytes([&](CFlashOutputStream& out) { header.Write(out); });
  EXPECT_EQ(bytes, (FlvBytes{0x46, 0x4C, 0x56, 0x01, 0x05, 0x00, 0x00, 0x00, 0x09}));
}

TEST(FlvHeader, RoundTripAndClone) {
  CFLV_Header header;
  header.signature[0] = 'Q';
  header.version = 3;
  header.dataOffset = 0xA0B0C0D0;
  header.hasAudio = 1;
  header.payloadSize = 5;
  const FlvBytes bytes = WrittenBytes([&](CFlashOutputStream& out) { EXPECT_TRUE(header.Write(out)); });
  Input in(bytes);
  CFLV_Header back;
  ASSERT_TRUE(back.Read(in.stream));
  EXPECT_EQ(back.signature[0], 'Q');
  EXPECT_EQ(back.version, 3);
  EXPECT_EQ(back.dataOffset, 0xA0B0C0D0u);
  EXPECT_NE(back.hasAudio, 0);
  EXPECT_EQ(back.hasVideo, 0);

  std::unique_ptr<CFlashObject> copy(header.Clone());
  auto* clone = dynamic_cast<CFLV_Header*>(copy.get());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->signature[0], 'Q');
  EXPECT_EQ(clone->version, 3);
  EXPECT_EQ(clone->flags, header.flags);
  EXPECT_EQ(clone->dataOffset, 0xA0B0C0D0u);
  EXPECT_EQ(clone->hasAudio, 1);
  EXPECT_EQ(clone->payloadSize, 5);
}

// --- Names, defaults, sizes ---

TEST(FlvElements, NamesDefaultsAndSizes) {
  CFLV_Header header;
  CFLV_TemplateData envelope;
  CFLV_AudioData audio;
  CFLV_VideoData video;
  EXPECT_EQ(NameOf(header), u"Header");
  EXPECT_EQ(NameOf(envelope), u"Template Data");
  EXPECT_EQ(NameOf(audio), u"Audio Data");
  EXPECT_EQ(NameOf(video), u"Video Data");
  EXPECT_EQ(NameOf(CFLV_ScriptData()), u"Script Data");

  EXPECT_EQ(header.GetSize(), 0);
  EXPECT_EQ(header.dataOffset, 9u);
  EXPECT_EQ(envelope.GetTagType(), 18);
  EXPECT_EQ(envelope.GetData(), nullptr);
  EXPECT_EQ(audio.GetSize(), 1);
  EXPECT_EQ(video.GetSize(), 1);
  EXPECT_EQ((std::vector<int>{audio.soundFormat, audio.soundRate, audio.soundSize, audio.soundType}),
            (std::vector<int>{2, 3, 1, 1}));
  EXPECT_EQ(video.frameType, 1);
  EXPECT_EQ(video.codecId, 2);

  std::vector<std::uint8_t> bytes(99);
  video.data = bytes.data();
  video.dataLength = 99;
  EXPECT_EQ(video.GetSize(), 100);
  audio.data = bytes.data();
  audio.dataLength = 98;
  EXPECT_EQ(audio.GetSize(), 99);
}

// --- Envelope reading ---

TEST(FlvTag, ReadsAudioTag) {
  Input in(FlvBuilder().AudioTag(0x123456, AudioFlags(10, 3, 1, 1), {0x01, 0x21, 0x10}).Bytes());
  CFLV_TemplateData tag;
  ASSERT_TRUE(tag.Read(in.stream));
  EXPECT_EQ(tag.GetTagType(), 8);
  EXPECT_EQ(tag.dataSize, 4u);
  EXPECT_EQ(tag.timestamp, 0x123456u);
  auto* audio = dynamic_cast<CFLV_AudioData*>(tag.GetData());
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->payloadSize, 4);
  EXPECT_EQ(audio->soundFormat, 10);
  EXPECT_EQ(audio->soundRate, 3);
  EXPECT_EQ(audio->soundSize, 1);
  EXPECT_EQ(audio->soundType, 1);
  EXPECT_EQ(DataOf(audio->data, audio->dataLength), (FlvBytes{0x01, 0x21, 0x10}));
  EXPECT_EQ(in.ReadU32(), 15u);  // the stream stands at the PreviousTagSize
}

TEST(FlvTag, ExtendedTimestamp) {
  for (const std::uint32_t ts : {0x01000000u, 0xFF123456u, 0x00FFFFFFu}) {
    Input in(FlvBuilder().VideoTag(ts, 1, 2, {0xAA}).Bytes());
    CFLV_TemplateData tag;
    ASSERT_TRUE(tag.Read(in.stream));
    EXPECT_EQ(tag.timestamp, ts);
  }
  Input in(FlvBuilder().Raw({9, 0, 0, 1, 0, 0, 0, 0x01, 0, 0, 0, 0x12}).Bytes());
  CFLV_TemplateData tag;
  ASSERT_TRUE(tag.Read(in.stream));
  EXPECT_EQ(tag.timestamp, 16777216u);
}

// Only the three whole type bytes are known; any other byte (reserved or
// filter bits set) is skipped with its data.
TEST(FlvTag, UnknownTypesAreSkipped) {
  for (const std::uint8_t type : {0x00, 0x28, 0x29, 0x32, 0x07, 0xFF}) {
    Input in(FlvBuilder().Tag(type, 100, {1, 2, 3, 4, 5}).Bytes());
    CFLV_TemplateData tag;
    ASSERT_TRUE(tag.Read(in.stream)) << int(type);
    EXPECT_EQ(tag.GetData(), nullptr);
    EXPECT_EQ(tag.GetTagType(), 18);
    EXPECT_EQ(tag.dataSize, 5u);
    EXPECT_EQ(tag.timestamp, 100u);
    EXPECT_EQ(in.ReadU32(), 16u);
  }
}

TEST(FlvTag, ScriptTagAttachesScriptData) {
  Input in(FlvBuilder().ScriptTag(0, {0x02, 0x00, 0x01, 'x', 0x05}).Bytes());
  CFLV_TemplateData tag;
  tag.Read(in.stream);  // the script body is not this element's business
  EXPECT_EQ(tag.GetTagType(), 18);
  auto* script = dynamic_cast<CFLV_ScriptData*>(tag.GetData());
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(script->payloadSize, 5);
}

// An audio tag without data: two StreamID bytes are skipped and the audio
// element takes the third as its flags byte, so the tag still ends after its
// 11-byte header.
TEST(FlvTag, AudioWithoutData) {
  struct Case {
    std::uint32_t streamId;
    std::vector<int> fields;
  };
  for (const Case& c : {Case{0, {0, 0, 0, 0}}, Case{0x0000AF, {10, 3, 1, 1}}}) {
    Input in(FlvBuilder().Tag(8, 7, {}, TagOptions().StreamId(c.streamId)).Bytes());
    CFLV_TemplateData tag;
    ASSERT_TRUE(tag.Read(in.stream));
    auto* audio = dynamic_cast<CFLV_AudioData*>(tag.GetData());
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ((std::vector<int>{audio->soundFormat, audio->soundRate, audio->soundSize, audio->soundType}),
              c.fields);
    EXPECT_EQ(audio->dataLength, 0);
    EXPECT_EQ(in.stream.GetPosition(), 11);
    EXPECT_EQ(in.ReadU32(), 11u);
  }
}

// A video tag without data reads no flags byte: the defaults stay and the
// stream stays at the end of the tag.
TEST(FlvTag, VideoWithoutData) {
  Input in(FlvBuilder().Tag(9, 7, {}).Bytes());
  CFLV_TemplateData tag;
  ASSERT_TRUE(tag.Read(in.stream));
  auto* video = dynamic_cast<CFLV_VideoData*>(tag.GetData());
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->frameType, 1);
  EXPECT_EQ(video->codecId, 2);
  EXPECT_EQ(video->dataLength, 0);
  EXPECT_EQ(in.stream.GetPosition(), 11);
}

// An envelope reused after an audio tag keeps tagType 8 for an unknown tag,
// yet that tag has no audio element to take a StreamID byte: all three are
// skipped, and the next tag is found where it is.
TEST(FlvTag, ReusedEnvelopeSkipsUnknownTagWithoutData) {
  Input in(FlvBuilder().AudioTag(0, 0x2F, {1}).Tag(0x28, 0, {}).VideoTag(40, 2, 7, {9}).Bytes());
  CFLV_TemplateData tag;
  ASSERT_TRUE(tag.Read(in.stream));
  in.ReadU32();
  ASSERT_TRUE(tag.Read(in.stream));
  EXPECT_EQ(tag.GetData(), nullptr);
  EXPECT_EQ(tag.GetTagType(), 8);
  EXPECT_EQ(in.ReadU32(), 11u);
  ASSERT_TRUE(tag.Read(in.stream));
  EXPECT_EQ(tag.GetTagType(), 9);
  EXPECT_EQ(tag.timestamp, 40u);
}

TEST(FlvTag, EndOfFileAndTruncatedTags) {
  {
    Input in(FlvBytes{});
    CFLV_TemplateData tag;
    tag.dataSize = 1234;
    EXPECT_FALSE(tag.Read(in.stream));
    EXPECT_EQ(tag.dataSize, 1234u);  // untouched when TagType is missing
    EXPECT_EQ(tag.GetData(), nullptr);
  }
  {
    // Type byte only: the payload made for it stays attached.
    Input in({0x08});
    CFLV_TemplateData tag;
    EXPECT_FALSE(tag.Read(in.stream));
    EXPECT_EQ(tag.GetTagType(), 8);
    EXPECT_NE(dynamic_cast<CFLV_AudioData*>(tag.GetData()), nullptr);
  }
  {
    // DataSize read, timestamp missing: the new DataSize stays.
    Input in({0x09, 0x00, 0x00, 0x05});
    CFLV_TemplateData tag;
    EXPECT_FALSE(tag.Read(in.stream));
    EXPECT_EQ(tag.dataSize, 5u);
  }
  {
    // A whole tag header, but no payload byte at all.
    Input in(FlvBuilder().AudioTag(0, 0xAF, {1, 2, 3, 4}, TagOptions().NoPreviousTagSize()).DropLast(5).Bytes());
    CFLV_TemplateData tag;
    EXPECT_FALSE(tag.Read(in.stream));
  }
  {
    // A payload cut short by the end of the file reads what is there.
    Input in(FlvBuilder().VideoTag(0, 1, 7, {1, 2, 3, 4, 5, 6}, TagOptions().NoPreviousTagSize()).DropLast(2).Bytes());
    CFLV_TemplateData tag;
    ASSERT_TRUE(tag.Read(in.stream));
    auto* video = dynamic_cast<CFLV_VideoData*>(tag.GetData());
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(DataOf(video->data, video->dataLength), (FlvBytes{1, 2, 3, 4}));
  }
  {
    // An unknown tag whose data runs past the end stops at the end.
    Input in(FlvBuilder().Tag(0x28, 0, {1, 2}, TagOptions().DataSize(5000)).Bytes());
    CFLV_TemplateData tag;
    ASSERT_TRUE(tag.Read(in.stream));
    EXPECT_EQ(in.stream.GetPosition(), in.stream.GetSize());
    EXPECT_FALSE(tag.Read(in.stream));
  }
}

// Reading tag after tag the way a scan does: envelope, PreviousTagSize, until
// the envelope reports the end.
TEST(FlvTag, ScanOfAWholeFile) {
  const FlvBytes bytes = FlvBuilder()
                             .Header(true, true)
                             .VideoTag(0, 1, 7, AvcPayload(0, 0, {1, 0x64, 0, 0x1F}))
                             .AudioTag(0, AudioFlags(10, 3, 1, 1), AacPayload(0, {0x12, 0x10}))
                             .VideoTag(40, 2, 7, AvcPayload(1, 80, {0x41, 0x9A}))
                             .Tag(0x28, 50, {7})
                             .AudioTag(0x01000000, AudioFlags(2, 3, 1, 0), {0xFF, 0xFB})
                             .Bytes();
  Input in(bytes);
  CFLV_Header header;
  ASSERT_TRUE(header.Read(in.stream));
  ASSERT_TRUE(in.stream.Skip(UI32));
  std::vector<int> types;
  std::vector<std::uint32_t> times;
  CFLV_TemplateData tag;
  while (tag.Read(in.stream)) {
    types.push_back(tag.GetData() != nullptr ? tag.GetTagType() : 0);
    times.push_back(tag.timestamp);
    std::uint32_t previous = 0;
    EXPECT_TRUE(in.stream.ReadTyped(previous, UI32, 0));
    EXPECT_EQ(previous, tag.dataSize + 11);
  }
  EXPECT_EQ(types, (std::vector<int>{9, 8, 9, 0, 8}));
  EXPECT_EQ(times, (std::vector<std::uint32_t>{0, 0, 40, 50, 0x01000000}));
  EXPECT_EQ(in.stream.GetPosition(), static_cast<std::int64_t>(bytes.size()));
}

// Deferred reads, the way the scan (kept elements) and the indexed reads
// (lent elements) make them: every tag leaves the stream at its first data
// byte, but an audio tag without data at its last StreamID byte, and the
// attached element starts as a new one.
TEST(FlvTag, DeferredReadsStopAtTheData) {
  struct Tag {
    int type;
    std::uint32_t timestamp;
    FlvBytes data;
  };
  const std::vector<Tag> tags = {{8, 0, {0xAF, 1, 2}}, {8, 20, {}},       {9, 40, {0x17, 0, 0, 0, 0, 5}},
                                 {9, 80, {}},          {8, 0x01000002, {0x2F, 9}}, {9, 120, {0x27, 1}}};
  FlvBuilder builder;
  for (const Tag& t : tags) builder.Tag(t.type, t.timestamp, t.data, TagOptions().StreamId(0x0000AF));
  const FlvBytes bytes = builder.Bytes();
  for (const bool lent : {false, true}) {
    SCOPED_TRACE(lent ? "lent elements" : "kept elements");
    Input in(bytes);
    CFLV_AudioData audio;
    CFLV_VideoData video;
    CFLV_TemplateData tag;
    tag.deferData = true;
    if (lent) {
      tag.LendPayload(audio);
      tag.LendPayload(video);
    } else {
      tag.reusePayloads = true;
    }
    std::int64_t start = 0;
    for (std::size_t i = 0; i < tags.size(); ++i) {
      SCOPED_TRACE(i);
      const Tag& t = tags[i];
      ASSERT_TRUE(tag.Read(in.stream));
      EXPECT_EQ(tag.GetTagType(), t.type);
      EXPECT_EQ(tag.timestamp, t.timestamp);
      EXPECT_EQ(tag.dataSize, t.data.size());
      ASSERT_NE(tag.GetData(), nullptr);
      if (lent) {
        EXPECT_EQ(tag.GetData(), t.type == 8 ? static_cast<CFlashObject*>(&audio) : &video);
      }
      EXPECT_EQ(tag.GetData()->payloadSize, static_cast<std::int32_t>(t.data.size()));
      EXPECT_EQ(static_cast<CFLV_MediaData*>(tag.GetData())->dataLength, 0);
      if (t.type == 8) {
        EXPECT_EQ(static_cast<CFLV_AudioData*>(tag.GetData())->soundFormat, CFLV_AudioData().soundFormat);
      }
      const bool audioWithoutData = t.type == 8 && t.data.empty();
      EXPECT_EQ(in.stream.GetPosition(), start + (audioWithoutData ? 10 : 11));
      // A reader leaves the data as a scan does; the next tag follows the size.
      if (t.type == 8) static_cast<CFLV_AudioData*>(tag.GetData())->soundFormat = 10;
      start += 11 + static_cast<std::int64_t>(t.data.size()) + 4;
      in.stream.SetPosition(start);
    }
    EXPECT_FALSE(tag.Read(in.stream));
  }
}

// --- Payload reading ---

TEST(FlvPayload, AudioFlagsByte) {
  struct Case {
    std::uint8_t flags;
    std::vector<int> fields;
  };
  const Case cases[] = {
      {0xAF, {10, 3, 1, 1}}, {0x2E, {2, 3, 1, 0}}, {0x00, {0, 0, 0, 0}}, {0xF5, {15, 1, 0, 1}}, {0x32, {3, 0, 1, 0}}};
  for (const Case& c : cases) {
    Input in({c.flags, 0xEE});
    CFLV_AudioData audio;
    audio.payloadSize = 2;
    ASSERT_TRUE(audio.Read(in.stream));
    EXPECT_EQ((std::vector<int>{audio.soundFormat, audio.soundRate, audio.soundSize, audio.soundType}), c.fields);
    EXPECT_EQ(DataOf(audio.data, audio.dataLength), FlvBytes{0xEE});
  }
}

// Known frame types and codec ids are taken; others keep the field.
TEST(FlvPayload, VideoFlagsByte) {
  struct Case {
    std::uint8_t flags;
    int frameType;
    int codecId;
  };
  const Case cases[] = {
      {0x17, 1, 7}, {0x22, 2, 2}, {0x36, 3, 6}, {0x24, 2, 4}, {0x15, 1, 5}, {0x13, 1, 3},
      {0x5C, 9, 9}, {0x01, 9, 9}, {0x48, 9, 9}, {0x0F, 9, 9}, {0xF0, 9, 9}, {0x41, 9, 9},
  };
  for (const Case& c : cases) {
    Input in({c.flags});
    CFLV_VideoData video;
    video.frameType = 9;
    video.codecId = 9;
    video.payloadSize = 1;
    ASSERT_TRUE(video.Read(in.stream));
    EXPECT_EQ(video.frameType, c.frameType) << std::hex << int(c.flags);
    EXPECT_EQ(video.codecId, c.codecId) << std::hex << int(c.flags);
    EXPECT_EQ(video.dataLength, 0);
  }
}

// The buffer grows to twice the need and is reused while large enough.
template <typename Element>
void ExpectBufferReuse() {
  FlvBytes bytes;
  for (const std::size_t size : {101, 150, 300, 20}) {
    bytes.push_back(0x17);
    for (std::size_t i = 1; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(size + i));
  }
  Input in(bytes);
  Element element;
  struct Step {
    std::int32_t payloadSize;
    std::int32_t capacity;
    bool reused;
  };
  const std::uint8_t* previous = nullptr;
  for (const Step& s : {Step{101, 200, false}, Step{150, 200, true}, Step{300, 598, false}, Step{20, 598, true}}) {
    element.payloadSize = s.payloadSize;
    ASSERT_TRUE(element.Read(in.stream));
    EXPECT_EQ(element.dataCapacity, s.capacity);
    EXPECT_EQ(element.dataLength, s.payloadSize - 1);
    if (s.reused) {
      EXPECT_EQ(element.data, previous);
    }
    EXPECT_EQ(element.data[0], static_cast<std::uint8_t>(s.payloadSize + 1));
    EXPECT_EQ(element.data[s.payloadSize - 2], static_cast<std::uint8_t>(2 * s.payloadSize - 1));
    previous = element.data;
  }
}

TEST(FlvPayload, AudioBufferReuse) { ExpectBufferReuse<CFLV_AudioData>(); }
TEST(FlvPayload, VideoBufferReuse) { ExpectBufferReuse<CFLV_VideoData>(); }

// Borrowed bytes (capacity 0) are never freed: a read takes its own buffer
// and leaves them alone.
TEST(FlvPayload, BorrowedDataIsNeverFreed) {
  std::uint8_t lent[4] = {1, 2, 3, 4};
  Input in({0xAF, 9, 8});
  CFLV_AudioData audio;
  audio.data = lent;
  audio.dataLength = 4;
  audio.payloadSize = 3;
  ASSERT_TRUE(audio.Read(in.stream));
  EXPECT_NE(audio.data, lent);
  EXPECT_EQ(audio.dataCapacity, 4);
  EXPECT_EQ(DataOf(audio.data, audio.dataLength), (FlvBytes{9, 8}));
  EXPECT_EQ(FlvBytes(lent, lent + 4), (FlvBytes{1, 2, 3, 4}));

  CFLV_VideoData video;
  video.data = lent;  // destroyed without freeing it
  video.dataLength = 4;
}

TEST(FlvPayload, FailedReadKeepsEarlierValues) {
  Input in({0xAF, 1, 2, 3});
  CFLV_AudioData audio;
  audio.payloadSize = 4;
  ASSERT_TRUE(audio.Read(in.stream));
  ASSERT_EQ(audio.dataLength, 3);
  audio.payloadSize = 50;
  EXPECT_FALSE(audio.Read(in.stream));  // at the end: no flags byte
  EXPECT_EQ(audio.dataLength, 3);
  EXPECT_EQ(audio.soundFormat, 10);
  EXPECT_EQ(audio.dataCapacity, 6);

  CFLV_VideoData video;
  video.payloadSize = 5;
  EXPECT_FALSE(video.Read(in.stream));
  EXPECT_EQ(video.dataLength, 0);
  EXPECT_EQ(video.codecId, 2);
}

// --- Writing ---

TEST(FlvTag, WritesVideoTagBytes) {
  FlvBytes data(99);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  auto* video = new CFLV_VideoData();
  video->frameType = 2;
  video->codecId = 7;
  video->data = data.data();  // borrowed: written without a copy
  video->dataLength = 99;
  CFLV_TemplateData tag;
  tag.SetData(video, 9);
  tag.timestamp = 0x01000203;
  EXPECT_EQ(video->GetSize(), 100);
  EXPECT_EQ(tag.GetSize(), 111);
  const FlvBytes bytes = WrittenBytes([&](CFlashOutputStream& out) {
    EXPECT_TRUE(tag.Write(out));
    EXPECT_EQ(out.GetPosition(), 111);
  });
  EXPECT_EQ(bytes, FlvBuilder().VideoTag(0x01000203, 2, 7, data, TagOptions().NoPreviousTagSize()).Bytes());
  EXPECT_EQ(FlvBytes(bytes.begin(), bytes.begin() + 8), (FlvBytes{0x09, 0x00, 0x00, 0x64, 0x00, 0x02, 0x03, 0x01}));
}

TEST(FlvTag, WritesExtendedTimestamp) {
  auto* audio = new CFLV_AudioData();
  CFLV_TemplateData tag;
  tag.SetData(audio, 8);
  tag.timestamp = 16777216;
  const FlvBytes bytes = WrittenBytes([&](CFlashOutputStream& out) { EXPECT_TRUE(tag.Write(out)); });
  ASSERT_EQ(bytes.size(), 12u);
  EXPECT_EQ(FlvBytes(bytes.begin() + 4, bytes.begin() + 8), (FlvBytes{0x00, 0x00, 0x00, 0x01}));
  EXPECT_EQ(bytes[11], 0x2F);  // the default flags: MP3, 44 kHz, 16-bit, stereo
}

// A borrowed prefix goes out between the flags byte and the data, as if it
// were the start of the data.
TEST(FlvTag, WritesPrefixBeforeTheData) {
  const FlvBytes prefix = {0x01, 0x00, 0x00, 0x00};
  const FlvBytes data = {0x65, 0x88, 0x84};
  FlvBytes joined = prefix;
  joined.insert(joined.end(), data.begin(), data.end());
  for (bool audio : {false, true}) {
    SCOPED_TRACE(audio ? "audio" : "video");
    CFLV_TemplateData tag;
    if (audio) {
      auto* payload = new CFLV_AudioData();
      payload->prefix = prefix.data();
      payload->prefixLength = static_cast<std::int32_t>(prefix.size());
      payload->data = const_cast<std::uint8_t*>(data.data());
      payload->dataLength = static_cast<std::int32_t>(data.size());
      tag.SetData(payload, 8);
    } else {
      auto* payload = new CFLV_VideoData();
      payload->codecId = 7;
      payload->prefix = prefix.data();
      payload->prefixLength = static_cast<std::int32_t>(prefix.size());
      payload->data = const_cast<std::uint8_t*>(data.data());
      payload->dataLength = static_cast<std::int32_t>(data.size());
      tag.SetData(payload, 9);
    }
    EXPECT_EQ(tag.GetSize(), 11 + 1 + 7);
    const FlvBytes bytes = WrittenBytes([&](CFlashOutputStream& out) {
      EXPECT_TRUE(tag.Write(out));
      EXPECT_EQ(out.GetPosition(), 19);
    });
    const FlvBytes expected = audio ? FlvBuilder().AudioTag(0, 0x2F, joined, TagOptions().NoPreviousTagSize()).Bytes()
                                    : FlvBuilder().VideoTag(0, 1, 7, joined, TagOptions().NoPreviousTagSize()).Bytes();
    EXPECT_EQ(bytes, expected);

    // A clone writes the same bytes from data of its own.
    std::unique_ptr<CFlashObject> copy(tag.GetData()->Clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetSize(), 8);
    const auto* video = dynamic_cast<const CFLV_VideoData*>(copy.get());
    const auto* sound = dynamic_cast<const CFLV_AudioData*>(copy.get());
    EXPECT_EQ(audio ? DataOf(sound->data, sound->dataLength) : DataOf(video->data, video->dataLength), joined);
  }
}

// Write then read back through the envelope, for each payload kind.
TEST(FlvTag, RoundTrips) {
  const FlvBytes aac = {0x01, 0x21, 0x00, 0x49, 0x90};
  const FlvBytes avc = {0x01, 0x00, 0x00, 0x50, 0x65, 0x88, 0x84};
  TempFile file(".flv");
  {
    CFlashOutputStream out(file.Bstr());
    CFLV_TemplateData audioTag;
    auto* audio = new CFLV_AudioData();
    audio->soundFormat = 10;
    audio->soundRate = 2;
    audio->soundSize = 0;
    audio->soundType = 1;
    audio->data = const_cast<std::uint8_t*>(aac.data());
    audio->dataLength = static_cast<std::int32_t>(aac.size());
    audioTag.SetData(audio, 0);
    audioTag.timestamp = 0xFEDCBA98;
    ASSERT_TRUE(audioTag.Write(out));
    out.WriteTyped(static_cast<std::uint32_t>(audioTag.GetSize()), UI32, 0);

    CFLV_TemplateData videoTag;
    auto* video = new CFLV_VideoData();
    video->frameType = 3;
    video->codecId = 4;
    video->data = const_cast<std::uint8_t*>(avc.data());
    video->dataLength = static_cast<std::int32_t>(avc.size());
    videoTag.SetData(video, 0);
    videoTag.timestamp = 33;
    ASSERT_TRUE(videoTag.Write(out));
    out.WriteTyped(static_cast<std::uint32_t>(videoTag.GetSize()), UI32, 0);
    out.Close();
  }
  Input in(file.Read());
  CFLV_TemplateData tag;
  ASSERT_TRUE(tag.Read(in.stream));
  EXPECT_EQ(tag.GetTagType(), 8);
  EXPECT_EQ(tag.timestamp, 0xFEDCBA98u);
  EXPECT_EQ(tag.dataSize, aac.size() + 1);
  auto* audio = dynamic_cast<CFLV_AudioData*>(tag.GetData());
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ((std::vector<int>{audio->soundFormat, audio->soundRate, audio->soundSize, audio->soundType}),
            (std::vector<int>{10, 2, 0, 1}));
  EXPECT_EQ(DataOf(audio->data, audio->dataLength), aac);
  EXPECT_EQ(in.ReadU32(), 11 + aac.size() + 1);

  ASSERT_TRUE(tag.Read(in.stream));
  EXPECT_EQ(tag.GetTagType(), 9);
  EXPECT_EQ(tag.timestamp, 33u);
  auto* video = dynamic_cast<CFLV_VideoData*>(tag.GetData());
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->frameType, 3);
  EXPECT_EQ(video->codecId, 4);
  EXPECT_EQ(DataOf(video->data, video->dataLength), avc);
  EXPECT_EQ(in.ReadU32(), 11 + avc.size() + 1);
  EXPECT_FALSE(tag.Read(in.stream));
}

// DataSize has 24 bits: a payload of 16 MiB or more is refused whole
// instead of being announced with a wrapped size.
TEST(FlvTag, RefusesPayloadsDataSizeCannotHold) {
  std::vector<std::uint8_t> big(16777215, 0x5A);
  struct Case {
    std::int32_t dataLength;
    bool ok;
  };
  for (const Case& c : {Case{16777215, false}, Case{16777214, true}}) {
    auto* video = new CFLV_VideoData();
    video->data = big.data();
    video->dataLength = c.dataLength;
    CFLV_TemplateData tag;
    tag.SetData(video, 9);
    TempFile file(".flv");
    {
      CFlashOutputStream out(file.Bstr());
      EXPECT_EQ(tag.Write(out), c.ok);
      EXPECT_EQ(out.GetPosition(), c.ok ? 11 + 16777215 : 0);
      out.Close();
    }
    const FlvBytes bytes = file.Read();
    if (c.ok) {
      EXPECT_EQ(FlvBytes(bytes.begin(), bytes.begin() + 4), (FlvBytes{0x09, 0xFF, 0xFF, 0xFF}));
    } else {
      EXPECT_TRUE(bytes.empty());
    }
  }
}

TEST(FlvTag, WriteFailures) {
  CFLV_TemplateData empty;
  TempFile file(".flv");
  CFlashOutputStream out(file.Bstr());
  EXPECT_FALSE(empty.Write(out));  // no payload
  EXPECT_EQ(out.GetPosition(), 0);

  CFLV_TemplateData tag;
  tag.SetData(new CFLV_AudioData(), 8);
  out.Close();
  EXPECT_FALSE(tag.Write(out));  // closed stream

  // The payload's data hits a full disk: a false result, not a failure.
  std::vector<std::uint8_t> big(CFlashOutputStream::kBufferSize, 1);
  auto* video = new CFLV_VideoData();
  video->data = big.data();
  video->dataLength = static_cast<std::int32_t>(big.size());
  CFLV_TemplateData bigTag;
  bigTag.SetData(video, 9);
  CFlashOutputStream full(AsOle(u"/dev/full"));
  EXPECT_FALSE(bigTag.Write(full));
}

// A whole tag written by the writers' path, from its pieces: the bytes of
// the envelope's Write followed by the PreviousTagSize, for either payload,
// with and without a prefix or data, with an extended timestamp.
TEST(FlvTag, WholeTagWritesTheEnvelopesBytes) {
  const FlvBytes prefix = {0x01, 0x00, 0x00, 0x2A};
  FlvBytes data(20000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  struct Row {
    const char* name;
    bool audio;
    std::size_t prefixLength, dataLength;
    std::uint32_t timestamp;
  };
  const Row rows[] = {{"audio", true, 1, 300, 40}, {"audio without prefix", true, 0, 5, 0x01020304},
                      {"audio without data", true, 0, 0, 7}, {"video", false, 4, 300, 0xFF000001},
                      {"video, prefix only", false, 4, 0, 3},     {"video, 16 KiB less a byte", false, 4, 16383, 9},
                      {"audio, 16 KiB", true, 1, 16384, 11},        {"video, 20,000 bytes", false, 4, 20000, 12}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto fill = [&](CFLV_MediaData& payload) {
      payload.data = row.dataLength > 0 ? data.data() : nullptr;
      payload.dataLength = static_cast<std::int32_t>(row.dataLength);
      payload.prefix = row.prefixLength > 0 ? prefix.data() : nullptr;
      payload.prefixLength = static_cast<std::int32_t>(row.prefixLength);
    };
    CFLV_AudioData audio;
    audio.soundFormat = 10;
    audio.soundType = 0;
    CFLV_VideoData video;
    video.frameType = 2;
    video.codecId = 7;
    fill(audio);
    fill(video);
    const FlvBytes fieldByField = WrittenBytes([&](CFlashOutputStream& out) {
      for (int i = 0; i < 2; ++i) {
        CFLV_TemplateData tag;
        tag.tagType = row.audio ? 8 : 9;
        tag.payload = row.audio ? static_cast<CFlashObject*>(&audio) : &video;
        tag.timestamp = row.timestamp;
        EXPECT_TRUE(tag.Write(out));
        EXPECT_TRUE(out.WriteTyped(static_cast<std::uint32_t>(tag.GetSize()), UI32, 0));
        tag.payload = nullptr;
      }
    });
    // Twice, so that the second tag goes in behind bytes already buffered.
    const FlvBytes ofPieces = WrittenBytes([&](CFlashOutputStream& out) {
      const std::span<const std::uint8_t> front(prefix.data(), row.prefixLength);
      const std::uint8_t* body = row.dataLength > 0 ? data.data() : nullptr;
      const auto length = static_cast<std::uint32_t>(row.dataLength);
      for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(row.audio
                        ? WriteTagOfPieces<CFLV_AudioData>(out, audio.FlagsByte(), front, body, length, row.timestamp)
                        : WriteTagOfPieces<CFLV_VideoData>(out, video.FlagsByte(), front, body, length, row.timestamp));
      }
    });
    EXPECT_EQ(ofPieces, fieldByField);
    EXPECT_EQ(ofPieces.size(), 2 * (11 + 1 + row.prefixLength + row.dataLength + 4));
  }
}

// A tag goes into the writer's buffer in one piece only when all of it
// fits; otherwise a failing write-out surfaces where the field-by-field
// writes meet it: from the header or the size as the writer failure, from
// the data as a false result. The same for an audio and a video tag,
// whose element on the envelope's path then writes the same flags byte.
TEST(FlvTag, WholeTagFailsWhereTheFieldsWould) {
  const FlvBytes prefix = {0x01, 0x00, 0x00, 0x00};
  const FlvBytes data(20, 0x44);
  constexpr std::uint32_t kTagBytes = 11 + 1 + 4 + 20 + 4;
  enum class Outcome { kWritten, kFalse, kRaised };
  struct Row {
    const char* name;
    std::uint32_t room;
    Outcome outcome;
    std::int64_t advance;  // the stream's move past the filler
  };
  const Row rows[] = {{"all of it fits", kTagBytes, Outcome::kWritten, kTagBytes},
                      {"the size's last byte does not fit", kTagBytes - 1, Outcome::kRaised, kTagBytes - 4},
                      {"the data's last byte does not fit", kTagBytes - 5, Outcome::kFalse, 12},
                      {"the header does not fit", 5, Outcome::kRaised, 0}};
  const std::vector<std::uint8_t> filler(CFlashOutputStream::kBufferSize, 0x11);
  // Each way of writing the tag, with a flags byte of video frame type 6
  // and codec 12 (no known ones), or of sound format 6, rate 3, size 0,
  // type 0, which must come out unchanged.
  constexpr std::uint8_t kFlags = 0x6C;
  const std::function<bool(CFlashOutputStream&)> writes[] = {
      [&](CFlashOutputStream& out) {
        return WriteTagOfPieces<CFLV_AudioData>(out, kFlags, prefix, data.data(),
                                                static_cast<std::uint32_t>(data.size()), 0);
      },
      [&](CFlashOutputStream& out) {
        return WriteTagOfPieces<CFLV_VideoData>(out, kFlags, prefix, data.data(),
                                                static_cast<std::uint32_t>(data.size()), 0);
      },
  };
  for (std::size_t w = 0; w < std::size(writes); ++w) {
    const auto& write = writes[w];
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + ", write " + std::to_string(w));
      {
        // /dev/full refuses what goes out; the file keeps what did.
        CFlashOutputStream full(AsOle(u"/dev/full"));
        const auto fillerBytes = static_cast<std::uint32_t>(CFlashOutputStream::kBufferSize - row.room);
        ASSERT_TRUE(full.WriteBytes(filler.data(), fillerBytes));  // buffered: nothing has gone out
        Outcome outcome = Outcome::kRaised;
        try {
          outcome = write(full) ? Outcome::kWritten : Outcome::kFalse;
        } catch (int failure) {
          EXPECT_EQ(failure, 1);
        }
        EXPECT_EQ(outcome, row.outcome);
        EXPECT_EQ(full.GetPosition(), fillerBytes + row.advance);
      }  // the destructor swallows the failing flush
      // The same where write-outs succeed: the whole tag, by whichever path.
      const std::size_t at = CFlashOutputStream::kBufferSize - row.room;
      const FlvBytes written = WrittenBytes([&](CFlashOutputStream& out) {
        EXPECT_TRUE(out.WriteBytes(filler.data(), static_cast<std::uint32_t>(at)));
        EXPECT_TRUE(write(out));
      });
      ASSERT_EQ(written.size(), at + kTagBytes);
      EXPECT_EQ(written[at + 11], kFlags);
      EXPECT_EQ(FlvBytes(written.begin() + at + 12, written.begin() + at + 16), prefix);
      EXPECT_EQ(FlvBytes(written.begin() + at + 16, written.begin() + at + 36), data);
    }
  }
}

// --- Attaching payloads ---

TEST(FlvTag, SetDataNamesTheType) {
  struct Case {
    std::function<CFlashObject*()> make;
    int argument;
    int expected;
  };
  const Case cases[] = {
      {[] { return new CFLV_VideoData(); }, 8, 9},
      {[] { return new CFLV_AudioData(); }, 18, 8},
      {[] { return new CFLV_ScriptData(); }, 9, 18},
      {[] { return new CFLV_Header(); }, 9, 9},  // any other name keeps the argument
      {[] { return new CFLV_TemplateData(); }, 8, 8},
      {[] { return nullptr; }, 8, 18},
  };
  for (const Case& c : cases) {
    CFLV_TemplateData tag;
    CFlashObject* payload = c.make();
    tag.SetData(payload, c.argument);
    EXPECT_EQ(tag.GetTagType(), c.expected);
    EXPECT_EQ(tag.GetData(), payload);
  }
}

TEST(FlvTag, DetachingHandsThePayloadBack) {
  auto audio = std::make_unique<CFLV_AudioData>();
  CFLV_TemplateData tag;
  tag.SetData(audio.get(), 8);
  tag.SetData(nullptr, 9);  // detach: the envelope no longer owns it
  EXPECT_EQ(tag.GetData(), nullptr);
  EXPECT_EQ(tag.GetTagType(), 18);
  EXPECT_EQ(audio->soundFormat, 2);
}

// --- Cloning ---

TEST(FlvClone, PayloadsOwnTheirCopy) {
  std::uint8_t lent[3] = {4, 5, 6};
  CFLV_AudioData audio;
  audio.soundFormat = 10;
  audio.soundRate = 1;
  audio.soundSize = 0;
  audio.soundType = 0;
  audio.payloadSize = 4;
  audio.data = lent;
  audio.dataLength = 3;
  std::unique_ptr<CFlashObject> audioCopy(audio.Clone());
  auto* a = dynamic_cast<CFLV_AudioData*>(audioCopy.get());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ((std::vector<int>{a->soundFormat, a->soundRate, a->soundSize, a->soundType, a->payloadSize}),
            (std::vector<int>{10, 1, 0, 0, 4}));
  EXPECT_NE(a->data, lent);
  EXPECT_GT(a->dataCapacity, 0);
  lent[0] = 99;
  EXPECT_EQ(DataOf(a->data, a->dataLength), (FlvBytes{4, 5, 6}));

  CFLV_VideoData video;
  video.frameType = 3;
  video.codecId = 6;
  std::unique_ptr<CFlashObject> videoCopy(video.Clone());
  auto* v = dynamic_cast<CFLV_VideoData*>(videoCopy.get());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->frameType, 3);
  EXPECT_EQ(v->codecId, 6);
  EXPECT_EQ(v->data, nullptr);
  EXPECT_EQ(v->dataLength, 0);
}

TEST(FlvClone, EnvelopeClonesItsPayload) {
  Input in(FlvBuilder().VideoTag(0x02000001, 2, 4, {1, 2, 3}).Bytes());
  CFLV_TemplateData tag;
  ASSERT_TRUE(tag.Read(in.stream));
  std::unique_ptr<CFlashObject> copy(tag.Clone());
  auto* clone = dynamic_cast<CFLV_TemplateData*>(copy.get());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetTagType(), 9);
  EXPECT_EQ(clone->timestamp, 0x02000001u);
  EXPECT_EQ(clone->dataSize, 4u);
  auto* original = dynamic_cast<CFLV_VideoData*>(tag.GetData());
  auto* video = dynamic_cast<CFLV_VideoData*>(clone->GetData());
  ASSERT_NE(video, nullptr);
  EXPECT_NE(video, original);
  EXPECT_NE(video->data, original->data);
  EXPECT_EQ(video->codecId, 4);
  EXPECT_EQ(DataOf(video->data, video->dataLength), (FlvBytes{1, 2, 3}));
  tag.Read(in.stream);  // the source drops its payload; the clone keeps its own
  EXPECT_EQ(DataOf(video->data, video->dataLength), (FlvBytes{1, 2, 3}));

  CFLV_TemplateData bare;
  std::unique_ptr<CFlashObject> bareCopy(bare.Clone());
  ASSERT_NE(bareCopy, nullptr);
  EXPECT_EQ(static_cast<CFLV_TemplateData*>(bareCopy.get())->GetData(), nullptr);
}

}  // namespace
