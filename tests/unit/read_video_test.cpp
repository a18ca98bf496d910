// Reading video: the leading black frame, the bytes removed per codec, the
// marks of compressed samples, decoded delivery through the codec, even VP6
// sizes, durations, concealment, the end of the stream, damaged index
// entries and the VP6 size probe at open. Small built files, fake codecs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "reading_support.h"
#include "support/com_helpers.h"

namespace reading_test {
namespace {

const FlvBytes kMeta64x48 = Meta({{"width", 64}, {"height", 48}, {"framerate", 25}});

ComPtr<IHostVideoFormat> VideoFormatCopy(const ComPtr<IFLVFile3>& file) {
  ComPtr<IUnknown> copy;
  file->get_videoFormat(copy.put());
  return copy.As<IHostVideoFormat>();
}

// A compressed frame of the reference host that refuses every FourCC.
class FourCCRefusingFrame final : public ForwardingCompressedFrame {
 public:
  using ForwardingCompressedFrame::ForwardingCompressedFrame;
  HRESULT STDMETHODCALLTYPE put_FourCC(LONG) override { return E_INVALIDARG; }
};

using ReadVideoTest = ReadingTest;

TEST_F(ReadVideoTest, LeadingGapIsOneBlackFrameOfTheStoredSize) {
  struct Row {
    std::uint32_t firstTag;
    double indexShift;  // added to every index time after opening
    bool black;
  };
  for (const Row& row : {Row{500, 0.0, true}, Row{0, 0.7, false}}) {
    SCOPED_TRACE(row.firstTag + row.indexShift);
    video_.reset();
    video_.emplace();
    FlvBuilder flv;
    flv.Header(false, true).ScriptTag(0, kMeta64x48);
    AddVideo(flv, Tags(kH263, Every(row.firstTag, 40, 3)));
    auto file = OpenNew(flv);
    for (auto& e : State(file).videoStream.entries) e.time += row.indexShift;
    const double t0 = row.firstTag + row.indexShift;

    Frame first = ReadFrame(file);
    ASSERT_EQ(first.hr, S_OK);
    ASSERT_TRUE(first.object);
    if (row.black) {
      EXPECT_TRUE(first.IsPicture());
      EXPECT_TRUE(first.black);
      EXPECT_EQ(first.width, 64);
      EXPECT_EQ(first.height, 48);
      EXPECT_EQ(first.start, 0.0);
      EXPECT_EQ(first.duration, t0);
      EXPECT_EQ(VideoTime(file), t0);
      EXPECT_TRUE(video()->inputs.empty());
      // A black frame is not a picture to repeat.
      EXPECT_FALSE(State(file).videoStream.lastFrame);
      first = ReadFrame(file);
      EXPECT_EQ(first.start, t0);
    } else {
      EXPECT_EQ(first.start, 0.0);
    }
    EXPECT_EQ(first.number, 0);
    EXPECT_EQ(first.duration, 40.0);
  }
}

TEST_F(ReadVideoTest, CompressedSamplesLoseTheCodecHeaderAndCarryTheirMarks) {
  struct Row {
    const char* name;
    int codecId;
    FlvBytes prefix;
    std::size_t removed;
    std::optional<std::uint32_t> fourCC;
  };
  const Row rows[] = {
      {"AVC1", kAvc, {0x01, 0x00, 0x00, 0x00}, 4, MakeFourCC("AVC1")},
      {"AVC1 of 3 bytes", kAvc, {0x01}, 0, MakeFourCC("AVC1")},
      {"VP6A", kVp6Alpha, {0x0C, 0x00, 0x01, 0x22}, 4, MakeFourCC("VP6A")},
      {"VP6A of 3 bytes", kVp6Alpha, {0x0C}, 0, MakeFourCC("VP6A")},
      {"VP6F", kVp6, {0x00}, 1, MakeFourCC("VP6F")},
      {"H263", kH263, {}, 0, MakeFourCC("H263")},
      {"SCRE", kScreen, {}, 0, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const VideoTags tags = Tags(row.codecId, Every(0, 40, 2), 2, row.prefix);
    FlvBuilder flv;
    flv.Header(false, true).ScriptTag(0, kMeta64x48);
    AddVideo(flv, tags);
    auto file = OpenNew(flv);
    ASSERT_EQ(file->put_CompressedVideo(VARIANT_TRUE), S_OK);
    for (std::size_t i = 0; i < 2; ++i) {
      const Frame f = ReadFrame(file);
      ASSERT_EQ(f.hr, S_OK);
      ASSERT_TRUE(f.IsCompressed());
      const FlvBytes data = FrameData(tags, i);
      EXPECT_EQ(f.bytes, Bytes(data.begin() + static_cast<std::ptrdiff_t>(row.removed), data.end()));
      EXPECT_EQ(f.keyFrameFlag, i == 0 ? 1 : 0);
      EXPECT_EQ(f.fourCC, row.fourCC ? std::optional<LONG>(static_cast<LONG>(*row.fourCC)) : std::nullopt);
      EXPECT_EQ(f.start, 40.0 * static_cast<double>(i));
      EXPECT_EQ(f.duration, 40.0);
      EXPECT_EQ(f.discontinuity, 0);
    }
    EXPECT_TRUE(video()->inputs.empty());
  }
}

// The host owns exactly one reference to what ReadVideo gives; a compressed
// frame has one more, the stream's last frame, until the next one replaces it.
// A compressed frame that counts the host's queries for the video frame
// and for its identity, and may refuse to be a video frame.
class QueryCountingFrame final : public ForwardingCompressedFrame {
 public:
  using ForwardingCompressedFrame::ForwardingCompressedFrame;
  static inline int frameQueries = 0;
  static inline int identityQueries = 0;
  static inline bool refuseFrame = false;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IHostVideoFrame) ++frameQueries;
    if (riid == IID_IUnknown) ++identityQueries;
    return ForwardingCompressedFrame::QueryInterface(riid, ppv);
  }

 protected:
  IUnknown* Find(REFIID riid) override {
    if (refuseFrame && riid == IID_IHostVideoFrame) return nullptr;
    return ForwardingCompressedFrame::Find(riid);
  }
};

TEST_F(ReadVideoTest, DeliveredFramesCarryOneReferenceForTheHost) {
  FlvBuilder flv;
  flv.Header(false, true).ScriptTag(0, kMeta64x48);
  AddVideo(flv, Tags(kH263, Every(500, 40, 2)));
  auto file = OpenNew(flv);
  ASSERT_EQ(file->put_CompressedVideo(VARIANT_TRUE), S_OK);
  const Frame black = ReadFrame(file);
  ASSERT_TRUE(black.IsPicture());
  EXPECT_EQ(RefCount(black.object.get()), 1u);
  const long live = refhost::LiveObjectCount();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    Frame f = ReadFrame(file);
    ASSERT_TRUE(f.IsCompressed());
    EXPECT_EQ(State(file).videoStream.lastFrame.get(), f.object.get());
    EXPECT_EQ(RefCount(f.object.get()), 2u);
    f.object.Reset();
  }
  // The first frame went when the second replaced it; the second is kept.
  EXPECT_EQ(refhost::LiveObjectCount(), live + 1);
}

// A compressed sample becomes the frame by the host's answer for the video
// frame interface, and the host gets the frame's identity: both asked of
// the object, once each per read. A sample that will not be a video frame
// is concealed as a failed read is.
TEST_F(ReadVideoTest, TheSampleIsAskedToBeTheFrameAndForItsIdentity) {
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "refuses the frame interface" : "answers it");
    ForwardingSample<IHostCompressedFrame>::Serve<QueryCountingFrame>(CLSID_HostCompressedFrame,
                                                                      refhost::CreateHostCompressedFrame);
    QueryCountingFrame::refuseFrame = refuse;
    FlvBuilder flv;
    flv.Header(false, true).ScriptTag(0, kMeta64x48);
    AddVideo(flv, Tags(kH263, Every(0, 40, 2)));
    auto file = OpenNew(flv);
    ASSERT_EQ(file->put_CompressedVideo(VARIANT_TRUE), S_OK);
    QueryCountingFrame::frameQueries = 0;
    QueryCountingFrame::identityQueries = 0;
    const Frame f = ReadFrame(file);
    EXPECT_EQ(f.hr, S_OK);
    EXPECT_EQ(QueryCountingFrame::frameQueries, 1);
    if (refuse) {
      // Nothing to repeat yet: a black frame of the stream's size.
      EXPECT_TRUE(f.IsPicture());
      EXPECT_TRUE(f.black);
      EXPECT_EQ(QueryCountingFrame::identityQueries, 0);
    } else {
      EXPECT_TRUE(f.IsCompressed());
      EXPECT_EQ(QueryCountingFrame::identityQueries, 1);
    }
    EXPECT_EQ(f.start, 0.0);
    EXPECT_EQ(f.duration, 40.0);
  }
  QueryCountingFrame::refuseFrame = false;
}

// The composition offset of AVC tags reaches the samples that answer for
// it, signed and over the whole 24-bit range, whether the data comes from
// the file directly or through the element (a file cut after the open); a
// sample without the interface gets what it always got.
TEST_F(ReadVideoTest, AvcSamplesCarryTheCompositionOffsetOfTheirTag) {
  const std::int32_t offsets[] = {80, 0, -40, 0x7FFFFF, -0x800000};
  FlvBuilder flv;
  flv.Header(false, true).ScriptTag(0, kMeta64x48).VideoTag(0, kKey, kAvc, AvcPayload(0, 0, kAvcRecord));
  for (std::size_t i = 0; i < std::size(offsets); ++i) {
    flv.VideoTag(static_cast<std::uint32_t>(40 * i), i == 0 ? kKey : kInter, kAvc,
                 AvcPayload(1, offsets[i], {static_cast<std::uint8_t>(i), 0xB1}));
  }
  // VP6 alpha tags have 4 bytes removed as well, but no composition time in them.
  FlvBuilder alpha;
  alpha.Header(false, true).ScriptTag(0, kMeta64x48).VideoTag(0, kKey, kVp6Alpha, {0x00, 0x00, 0x00, 0x50, 7});
  struct Row {
    const char* name;
    const FlvBuilder& flv;
    bool cutLastTag;
    bool withInterface;
  };
  const Row rows[] = {
      {"from the file", flv, false, true},
      {"through the element", flv, true, true},
      {"sample without the interface", flv, false, false},
      {"VP6A", alpha, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.withInterface) {
      ForwardingSample<IHostCompressedFrame>::Serve<ForwardingCompressedFrame>(CLSID_HostCompressedFrame,
                                                                              refhost::CreateHostCompressedFrame);
    }
    const auto temp = row.flv.ToTempFile();
    auto file = NewFile();
    ASSERT_EQ(file->OpenFile(temp->Bstr()), S_OK);
    ASSERT_EQ(file->put_CompressedVideo(VARIANT_TRUE), S_OK);
    // The PreviousTagSize and the last data byte go: the last tag is read
    // again by the element, as far as it is left.
    if (row.cutLastTag) temp->Write(FlvBytes(row.flv.Bytes().begin(), row.flv.Bytes().end() - 5));
    const bool avc = &row.flv == &flv;
    const std::size_t count = avc ? std::size(offsets) : 1;
    for (std::size_t i = 0; i < count; ++i) {
      const Frame f = ReadFrame(file);
      ASSERT_EQ(f.hr, S_OK);
      ASSERT_TRUE(f.IsCompressed());
      Bytes data = avc ? Bytes{static_cast<std::uint8_t>(i), 0xB1} : Bytes{7};
      if (row.cutLastTag && i + 1 == count) data.pop_back();
      EXPECT_EQ(f.bytes, data);
      EXPECT_EQ(f.start, 40.0 * static_cast<double>(i));
      EXPECT_EQ(f.keyFrameFlag, i == 0 ? 1 : 0);
      ComPtr<IHostCompositionOffset> composition = f.object.As<IHostCompositionOffset>();
      ASSERT_EQ(static_cast<bool>(composition), row.withInterface);
      if (!composition) continue;
      LONG offset = 12345;
      ASSERT_EQ(composition->get_CompositionOffset(&offset), S_OK);
      EXPECT_EQ(offset, avc ? offsets[i] : 0);
    }
    if (!row.withInterface) refhost::RegisterRefHostClasses();
  }
}

// Samples hold what the file holds when they are read: data cut off after
// the open comes out as the bytes still there.
TEST_F(ReadVideoTest, DataCutOffAfterTheOpenComesOutAsWhatIsLeft) {
  const FlvBytes first = {0x01, 0x02, 0x03};
  FlvBytes last(100000);
  for (std::size_t i = 0; i < last.size(); ++i) last[i] = static_cast<std::uint8_t>(i * 13);
  FlvBuilder flv;
  flv.Header(false, true).ScriptTag(0, kMeta64x48).VideoTag(0, kKey, kH263, first).VideoTag(40, kInter, kH263, last);
  const auto temp = flv.ToTempFile();
  auto file = NewFile();
  ASSERT_EQ(file->OpenFile(temp->Bstr()), S_OK);
  ASSERT_EQ(file->put_CompressedVideo(VARIANT_TRUE), S_OK);
  constexpr std::size_t kCut = 1000;
  temp->Write(FlvBytes(flv.Bytes().begin(), flv.Bytes().end() - 4 - kCut));  // PreviousTagSize and data
  EXPECT_EQ(ReadFrame(file).bytes, Bytes(first.begin(), first.end()));
  EXPECT_EQ(ReadFrame(file).bytes, Bytes(last.begin(), last.end() - kCut));
}

TEST_F(ReadVideoTest, DecodedPicturesAreStampedFromTheIndexAndTheLastLastsFrameDuration) {
  // A frame lasts until the next one; the last one 1000 / 20 ms.
  FlvBuilder flv;
  flv.Header(false, true).ScriptTag(0, Meta({{"width", 64}, {"height", 48}, {"framerate", 20}}));
  AddVideo(flv, Tags(kH263, {0, 40, 100, 120}, 2));
  auto file = OpenNew(flv);
  const double starts[] = {0, 40, 100, 120};
  const double durations[] = {40, 60, 20, 50};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const Frame f = ReadFrame(file);
    ASSERT_EQ(f.hr, S_OK);
    ASSERT_TRUE(f.IsPicture());
    EXPECT_EQ(f.number, i);
    EXPECT_EQ(f.start, starts[i]);
    EXPECT_EQ(f.duration, durations[i]);
    EXPECT_EQ(f.discontinuity, 0);
    // The frame is kept to conceal a later failure.
    EXPECT_EQ(State(file).videoStream.lastFrame.As<IUnknown>().get(), f.object.get());
    const fakes::VideoInput& in = video()->inputs.at(static_cast<std::size_t>(i));
    EXPECT_EQ(in.flags, 0);
    EXPECT_EQ(in.bytes, Bytes({static_cast<BYTE>(i), 0xB1}));
    EXPECT_EQ(in.keyFrameFlag, i % 2 == 0 ? 1 : 0);
    EXPECT_EQ(in.fourCC, static_cast<LONG>(MakeFourCC("H263")));
    EXPECT_EQ(in.kind, refhost::kKindCompressed);
  }
  EXPECT_EQ(VideoTime(file), 170.0);
}

TEST_F(ReadVideoTest, Vp6fPicturesAreMadeEvenAndSoIsTheRecord) {
  struct Row {
    int codecId;
    LONG width, height;  // delivered and stored afterwards
  };
  for (const Row& row : {Row{kVp6, 320, 240}, Row{kVp6Alpha, 321, 241}}) {
    SCOPED_TRACE(row.codecId);
    video()->script.pictureWidth = 321;
    video()->script.pictureHeight = 241;
    FlvBuilder flv;
    flv.Header(false, true).ScriptTag(0, Meta({{"width", 321}, {"height", 241}, {"framerate", 25}}));
    AddVideo(flv, Tags(row.codecId, Every(0, 40, 2), 1, {0x00, 0x00, 0x00, 0x00}));
    auto file = OpenNew(flv);
    for (int i = 0; i < 2; ++i) {
      const Frame f = ReadFrame(file);
      ASSERT_TRUE(f.IsPicture());
      EXPECT_EQ(f.width, row.width);
      EXPECT_EQ(f.height, row.height);
    }
    EXPECT_EQ(State(file).videoStream.width, row.width);
    EXPECT_EQ(State(file).videoStream.height, row.height);
  }
}

TEST_F(ReadVideoTest, FailedDecodesAreConcealed) {
  struct Row {
    int failing;
    // What frames 0 to 3 show: a picture's input number, or -1 for black.
    int shows[4];
  };
  for (const Row& row : {Row{0, {-1, 1, 2, 3}}, Row{2, {0, 1, 1, 3}}}) {
    SCOPED_TRACE(row.failing);
    // A new fake for each row, numbering its inputs from 0.
    video_.reset();
    video_.emplace();
    video()->script.failingInputs = {row.failing};
    FlvBuilder flv;
    flv.Header(false, true).ScriptTag(0, kMeta64x48);
    AddVideo(flv, Tags(kH263, Every(0, 40, 4)));
    auto file = OpenNew(flv);
    Frame previous;
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      const Frame f = ReadFrame(file);
      ASSERT_EQ(f.hr, S_OK);
      ASSERT_TRUE(f.IsPicture());
      EXPECT_EQ(f.start, 40.0 * i);
      EXPECT_EQ(f.duration, 40.0);
      if (row.shows[i] < 0) {
        EXPECT_TRUE(f.black);
        EXPECT_EQ(f.width, 64);
        EXPECT_EQ(f.height, 48);
        EXPECT_FALSE(State(file).videoStream.lastFrame);
      } else {
        EXPECT_EQ(f.number, row.shows[i]);
      }
      if (i == row.failing && i > 0) {
        // The previous picture itself, with the new times.
        EXPECT_EQ(f.object.get(), previous.object.get());
      }
      previous = f;
    }
  }
}

TEST_F(ReadVideoTest, RefusedFourCCIsConcealedInDecodedOutputOnly) {
  ForwardingSample<IHostCompressedFrame>::Serve<FourCCRefusingFrame>(CLSID_HostCompressedFrame,
                                                                      refhost::CreateHostCompressedFrame);
  for (const bool compressed : {true, false}) {
    SCOPED_TRACE(compressed ? "compressed" : "decoded");
    FlvBuilder flv;
    flv.Header(false, true).ScriptTag(0, kMeta64x48);
    AddVideo(flv, Tags(kH263, Every(0, 40, 2)));
    auto file = OpenNew(flv);
    ASSERT_EQ(file->put_CompressedVideo(compressed ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    const std::size_t inputs = video()->inputs.size();
    const Frame f = ReadFrame(file);
    ASSERT_EQ(f.hr, S_OK);
    if (compressed) {
      EXPECT_EQ(f.bytes, Bytes({0, 0xB1}));
    } else {
      // The codec still saw the sample; its picture is not used.
      EXPECT_EQ(video()->inputs.size(), inputs + 1);
      EXPECT_TRUE(f.black);
      EXPECT_EQ(f.width, 64);
      EXPECT_EQ(f.start, 0.0);
      EXPECT_EQ(f.duration, 40.0);
    }
  }
}

TEST_F(ReadVideoTest, EndOfStreamFlushesTheCodecOncePerCall) {
  video()->script.holdBack = 1;
  FlvBuilder flv;
  flv.Header(false, true).ScriptTag(0, kMeta64x48);
  AddVideo(flv, Tags(kH263, Every(0, 40, 3)));
  auto file = OpenNew(flv);
  std::vector<Frame> frames;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    frames.push_back(ReadFrame(file));
    const Frame& f = frames.back();
    ASSERT_TRUE(f.IsPicture());
    EXPECT_EQ(f.number, i);
    EXPECT_EQ(f.start, 40.0 * i);
    EXPECT_EQ(f.duration, 40.0);
  }
  // The held picture came out of the flush, which keeps nothing for concealment.
  EXPECT_EQ(video()->inputs.back().flags, 1);
  EXPECT_EQ(State(file).videoStream.lastFrame.As<IUnknown>().get(), frames[1].object.get());
  EXPECT_EQ(VideoTime(file), 120.0);
  auto flushes = [&] {
    int n = 0;
    for (const auto& in : video()->inputs) n += in.flags == 1 && !in.hasSample;
    return n;
  };
  const int before = flushes();
  for (int call = 0; call < 3; ++call) {
    const Frame end = ReadFrame(file);
    EXPECT_EQ(end.hr, S_OK);
    EXPECT_FALSE(end.object);
    EXPECT_EQ(VideoTime(file), 120.0);
  }
  EXPECT_EQ(flushes(), before + 3);
}

TEST_F(ReadVideoTest, IndexEntriesThatHoldNoVideoTagAreSkipped) {
  FlvBuilder flv;
  flv.Header(true, true).ScriptTag(0, kMeta64x48);
  const VideoTags tags = Tags(kH263, Every(0, 40, 5));
  AddVideo(flv, tags);
  const std::size_t audioAt = flv.Size();
  flv.AudioTag(0, AudioFlags(kSoundPcm, kRate44k, 1, 1), PcmData(0));
  auto file = OpenNew(flv);
  auto& entries = State(file).videoStream.entries;
  ASSERT_EQ(entries.size(), 5u);
  entries[1].filePosition = audioAt;                // an audio tag
  entries[2].filePosition = flv.Size() + 1000;      // past the end of the file
  entries[3].filePosition = entries[3].filePosition + 4;  // inside a tag
  ASSERT_EQ(file->put_CompressedVideo(VARIANT_TRUE), S_OK);
  std::vector<Bytes> delivered;
  for (int call = 0; call < 10; ++call) {
    const Frame f = ReadFrame(file);
    ASSERT_EQ(f.hr, S_OK);
    if (!f.object) break;
    delivered.push_back(f.bytes);
  }
  ASSERT_GE(delivered.size(), 2u);
  EXPECT_EQ(delivered.front(), Bytes({0, 0xB1}));
  EXPECT_EQ(delivered.back(), Bytes({4, 0xB1}));
  EXPECT_LE(delivered.size(), 3u);
}

TEST_F(ReadVideoTest, WithoutUsableVideoNothingIsRead) {
  FlvBuilder flv;
  flv.Header(true, false);
  AddAudio(flv, Every(0, 26, 3), AudioFlags(kSoundPcm, kRate44k, 1, 1), PcmData);
  auto file = OpenNew(flv);
  Frame f = ReadFrame(file);
  EXPECT_EQ(f.hr, S_OK);
  EXPECT_FALSE(f.object);
  // A track count the host set over an empty index.
  ASSERT_EQ(file->put_videoTracksCount(1), S_OK);
  f = ReadFrame(file);
  EXPECT_EQ(f.hr, E_INVALIDARG);
  EXPECT_FALSE(f.object);
  // A closed object has no video either.
  ASSERT_EQ(file->CloseFile(), S_OK);
  f = ReadFrame(file);
  EXPECT_EQ(f.hr, S_OK);
  EXPECT_FALSE(f.object);
}

TEST_F(ReadVideoTest, Vp6SizeProbeAtOpenDescribesTheFormatAndRewinds) {
  struct Row {
    const char* name;
    std::uint32_t firstTag;
    bool sizeInMetadata;
  };
  const Row rows[] = {
      {"from the start", 0, false},
      {"after a gap", 100, false},
      {"size known", 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    video_.reset();
    video_.emplace();
    video()->script.pictureWidth = 176;
    video()->script.pictureHeight = 144;
    FlvBuilder flv;
    flv.Header(false, true);
    if (row.sizeInMetadata) {
      flv.ScriptTag(0, Meta({{"width", 64}, {"height", 48}, {"framerate", 25}}));
    } else {
      flv.ScriptTag(0, Meta({{"framerate", 25}}));
    }
    AddVideo(flv, Tags(kVp6, Every(row.firstTag, 40, 3), 1, {0x00}));
    auto file = OpenNew(flv);

    const auto format = VideoFormatCopy(file);
    ASSERT_TRUE(format);
    LONG width = -1, height = -1;
    format->get_Width(&width);
    format->get_Height(&height);
    EXPECT_EQ(VideoTime(file), 0.0);
    if (row.sizeInMetadata) {
      EXPECT_EQ(width, 64);
      EXPECT_EQ(height, 48);
      EXPECT_TRUE(video()->inputs.empty());
      continue;
    }
    EXPECT_EQ(width, 176);
    EXPECT_EQ(height, 144);
    EXPECT_EQ(refhost::Inspect(format.get(), refhost::Property::DisplayWidth), 176);
    EXPECT_EQ(refhost::Inspect(format.get(), refhost::Property::DisplayHeight), 144);
    EXPECT_EQ(State(file).videoStream.width, 0);
    EXPECT_EQ(State(file).videoStream.height, 0);
    ASSERT_EQ(video()->inputs.size(), 1u);

    Frame f = ReadFrame(file);
    if (row.firstTag != 0) {
      // The gap again, in the size the record knows.
      EXPECT_TRUE(f.black);
      EXPECT_EQ(f.width, 0);
      EXPECT_EQ(f.start, 0.0);
      EXPECT_EQ(f.duration, 100.0);
      f = ReadFrame(file);
    }
    // The first frame once more, as the start of a new run.
    EXPECT_EQ(f.number, 1);
    EXPECT_EQ(f.start, static_cast<double>(row.firstTag));
    ASSERT_EQ(video()->inputs.size(), 2u);
    EXPECT_EQ(video()->inputs[1].bytes, video()->inputs[0].bytes);
    EXPECT_EQ(video()->inputs[1].discontinuity, VARIANT_TRUE);
  }
}

}  // namespace
}  // namespace reading_test
