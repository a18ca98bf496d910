// Seeking and skipping: the three seek modes on a key frame every 2 s,
// targets before the first frame and past the last key frame, the seek mode
// property, skips that do nothing, audio positioned within a sample frame,
// the seek mark on the first sample afterwards, and targets that are not
// numbers or not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "platform/class_table.h"
#include "support/forwarding_sample.h"
#include "reading_support.h"

namespace reading_test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const std::uint8_t kPcm44k = AudioFlags(kSoundPcm, kRate44k, 1, 1);
const FlvBytes kMeta = Meta({{"width", 64}, {"height", 48}, {"framerate", 25}});

// 250 frames, one every 40 ms from first, a key frame every 2000 ms.
FlvBuilder KeyEvery2s(std::uint32_t first = 0, std::size_t frames = 250) {
  FlvBuilder flv;
  flv.Header(false, true).ScriptTag(0, kMeta);
  AddVideo(flv, Tags(kH263, Every(first, 40, frames), 50));
  return flv;
}

// The index entry a fake codec input came from (its first data byte).
int EntryOf(const fakes::VideoInput& in) { return in.bytes.empty() ? -1 : in.bytes[0]; }

using SeekTest = ReadingTest;

TEST_F(SeekTest, SeekModesOnAKeyFrameEvery2Seconds) {
  struct Row {
    LONG mode;
    double target;
    std::uint32_t index;  // entry addressed after the seek
    double time;          // videoCurrentTime after the seek
    int decoded;          // frames decoded and discarded by the seek
  };
  const Row rows[] = {
      {1, 5000, 100, 4000, 0},  {2, 5000, 150, 6000, 0},   {2, 6000, 150, 6000, 0}, {2, 6001, 200, 8000, 0},
      {0, 5000, 125, 5000, 25}, {1, 9000, 200, 8000, 0},   {2, 9000, 200, 8000, 0}, {1, 20000, 200, 8000, 0},
      {0, 0, 0, 0, 0},          {1, -5, 0, 0, 0},          {0, 8100, 202, 8100, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "mode " << row.mode << ", Seek(" << row.target << ")");
    video_.reset();
    video_.emplace();
    auto file = OpenNew(KeyEvery2s());
    ASSERT_EQ(file->put_SeekMode(row.mode), S_OK);
    ASSERT_EQ(file->Seek(row.target), S_OK);
    EXPECT_EQ(State(file).videoStream.currentIndex, row.index);
    EXPECT_EQ(VideoTime(file), row.time);
    ASSERT_EQ(video()->inputs.size(), static_cast<std::size_t>(row.decoded));
    if (row.decoded > 0) {
      // Decoding starts at the key frame, which opens a new run.
      EXPECT_EQ(EntryOf(video()->inputs.front()), static_cast<int>(row.index) - row.decoded);
      EXPECT_EQ(video()->inputs.front().keyFrameFlag, 1);
    }
    // Decoding conceals from here on only with black frames.
    EXPECT_FALSE(State(file).videoStream.lastFrame);

    const Frame next = ReadFrame(file);
    ASSERT_TRUE(next.IsPicture());
    EXPECT_EQ(next.start, row.time);
    EXPECT_EQ(EntryOf(video()->inputs.back()), static_cast<int>(row.index));
    EXPECT_EQ(video()->inputs.front().discontinuity, VARIANT_TRUE);
  }
}

TEST_F(SeekTest, TargetsBeforeTheFirstFrame) {
  struct Row {
    LONG mode;
    double target;
    std::uint32_t index;
    double time;
    bool black;  // the next frame fills the gap up to 500 ms
  };
  const Row rows[] = {
      {1, 200, 0, 0, true},
      {0, 200, 0, 200, true},
      {2, 0, 0, 0, true},
      // Not 0: on to the second key frame, stamped with its own time.
      {2, 200, 50, 2500, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "mode " << row.mode << ", Seek(" << row.target << ")");
    auto file = OpenNew(KeyEvery2s(500, 100));
    ASSERT_EQ(file->put_CompressedVideo(VARIANT_TRUE), S_OK);
    ASSERT_EQ(file->put_SeekMode(row.mode), S_OK);
    ReadFrame(file);
    ReadFrame(file);
    ASSERT_EQ(file->Seek(row.target), S_OK);
    EXPECT_EQ(State(file).videoStream.currentIndex, row.index);
    EXPECT_EQ(VideoTime(file), row.time);
    const Frame next = ReadFrame(file);
    if (row.black) {
      EXPECT_TRUE(next.IsPicture());
      EXPECT_TRUE(next.black);
      EXPECT_EQ(next.start, row.time);
      EXPECT_EQ(next.duration, 500 - row.time);
    } else {
      ASSERT_TRUE(next.IsCompressed());
      EXPECT_EQ(next.bytes.at(0), row.index);
      EXPECT_EQ(next.start, row.time);
    }
  }
}

TEST_F(SeekTest, SeekModeKeepsOneOfThreeValues) {
  auto file = NewFile();
  VARIANT_BOOL enabled = 0;
  EXPECT_EQ(file->get_SeekEnabled(&enabled), S_OK);
  EXPECT_EQ(enabled, VARIANT_TRUE);
  struct Row {
    LONG put, got;
  };
  for (const Row& row : {Row{1, 1}, Row{2, 2}, Row{3, 0}, Row{-1, 0}, Row{0, 0}}) {
    SCOPED_TRACE(row.put);
    file->put_SeekMode(2);
    EXPECT_EQ(file->put_SeekMode(row.put), S_OK);
    LONG mode = -9;
    EXPECT_EQ(file->get_SeekMode(&mode), S_OK);
    EXPECT_EQ(mode, row.got);
  }
  // Closing keeps it.
  file->put_SeekMode(2);
  file->CloseFile();
  LONG mode = -9;
  file->get_SeekMode(&mode);
  EXPECT_EQ(mode, 2);
}

TEST_F(SeekTest, SkipsOfNoSpanChangeNothing) {
  FlvBuilder flv = KeyEvery2s(0, 10);
  AddAudio(flv, Every(0, 26, 10), kPcm44k, PcmData);
  auto file = OpenNew(flv);
  ReadFrame(file);
  ReadSamples(file, 100);
  const auto& v = State(file).videoStream;
  const auto& a = State(file).audioStream;
  const auto videoIndex = v.currentIndex;
  const auto audioIndex = a.currentIndex;
  const double videoTime = v.currentTime, audioTime = a.currentTime;
  const std::size_t videoInputs = video()->inputs.size();
  const int converts = audio()->calls.convert;
  for (double span : {0.0, -5.0, -kInf, std::nan("")}) {
    SCOPED_TRACE(span);
    EXPECT_EQ(file->SkipVideo(span), S_OK);
    EXPECT_EQ(file->SkipAudio(span), S_OK);
    EXPECT_EQ(v.currentIndex, videoIndex);
    EXPECT_EQ(v.currentTime, videoTime);
    EXPECT_EQ(a.currentIndex, audioIndex);
    EXPECT_EQ(a.currentTime, audioTime);
    EXPECT_EQ(video()->inputs.size(), videoInputs);
    EXPECT_EQ(audio()->calls.convert, converts);
  }
  // A target that is no number leaves both streams where they are.
  EXPECT_EQ(file->Seek(std::nan("")), S_OK);
  EXPECT_EQ(v.currentIndex, videoIndex);
  EXPECT_EQ(a.currentTime, audioTime);
  EXPECT_EQ(a.discontinuity, 0);
}

TEST_F(SeekTest, SkipVideoConsumesTheFramesThatEndWithinTheSpan) {
  auto file = OpenNew(KeyEvery2s(0, 10));
  EXPECT_EQ(file->SkipVideo(100), S_OK);  // frames 0 and 1 end at 80; frame 2 would end at 120
  EXPECT_EQ(video()->inputs.size(), 2u);
  EXPECT_EQ(VideoTime(file), 80.0);
  const Frame next = ReadFrame(file);
  EXPECT_EQ(next.start, 80.0);
  EXPECT_EQ(EntryOf(video()->inputs.back()), 2);
  // A span beyond the end stops before the last frame; the next skip takes
  // that one, and at the end a skip does nothing.
  EXPECT_EQ(file->SkipVideo(1e9), S_OK);
  EXPECT_EQ(VideoTime(file), 360.0);
  EXPECT_EQ(file->SkipVideo(1e9), S_OK);
  EXPECT_EQ(VideoTime(file), 400.0);
  const std::size_t inputs = video()->inputs.size();
  EXPECT_EQ(file->SkipVideo(1e9), S_OK);
  EXPECT_EQ(video()->inputs.size(), inputs);
  EXPECT_FALSE(ReadFrame(file).object);
}

// A compressed frame that cannot hold any data: its Allocate throws.
class FrameWithoutMemory final : public ForwardingSample<IHostCompressedFrame> {
 public:
  using ForwardingSample::ForwardingSample;
  HRESULT STDMETHODCALLTYPE Allocate(LONG) override { throw std::bad_alloc(); }
  HRESULT STDMETHODCALLTYPE put_FourCC(LONG fourCC) override { return Inner()->put_FourCC(fourCC); }
  HRESULT STDMETHODCALLTYPE get_IsKeyFrame(VARIANT_BOOL* key) override { return Inner()->get_IsKeyFrame(key); }
  HRESULT STDMETHODCALLTYPE put_KeyFrameFlag(LONG flag) override { return Inner()->put_KeyFrameFlag(flag); }
};

TEST_F(SeekTest, SkipVideoStopsWhenAReadMovesNothing) {
  auto file = OpenNew(KeyEvery2s(0, 10));
  ASSERT_EQ(file->put_CompressedVideo(VARIANT_TRUE), S_OK);
  // No compressed sample can take its data: every read fails before it moves.
  ForwardingSample<IHostCompressedFrame>::Serve<FrameWithoutMemory>(CLSID_HostCompressedFrame,
                                                                     refhost::CreateHostCompressedFrame);
  EXPECT_EQ(file->SkipVideo(1000), S_OK);
  EXPECT_EQ(State(file).videoStream.currentIndex, 0u);
  EXPECT_EQ(VideoTime(file), 0.0);
}

TEST_F(SeekTest, InfiniteTargetsGoToTheEndsOfBothStreams) {
  FlvBuilder flv = KeyEvery2s(0, 100);
  AddAudio(flv, Every(0, 26, 150), kPcm44k, PcmData);
  auto file = OpenNew(flv);
  ASSERT_EQ(file->put_CompressedVideo(VARIANT_TRUE), S_OK);
  ASSERT_EQ(file->put_CompressedAudio(VARIANT_TRUE), S_OK);
  double videoDuration = 0, audioDuration = 0;
  file->get_videoDuration(&videoDuration);
  file->get_audioDuration(&audioDuration);

  ASSERT_EQ(file->Seek(kInf), S_OK);  // mode 0: up to the end itself
  EXPECT_EQ(VideoTime(file), std::max(videoDuration, audioDuration));
  EXPECT_EQ(State(file).videoStream.currentIndex, 99u);
  EXPECT_FALSE(ReadSamples(file, 0).object);
  EXPECT_LE(AudioTime(file), audioDuration - 1.0);

  ASSERT_EQ(file->Seek(-kInf), S_OK);
  EXPECT_EQ(VideoTime(file), 0.0);
  EXPECT_EQ(AudioTime(file), 0.0);
  EXPECT_EQ(ReadFrame(file).bytes.at(0), 0);
  const FlvBytes first = PcmData(0);
  EXPECT_EQ(ReadSamples(file, 0).data, Bytes(first.begin(), first.end()));

  // Skipping audio without end goes to its end, and only with usable audio.
  EXPECT_EQ(file->SkipAudio(kInf), S_OK);
  EXPECT_FALSE(ReadSamples(file, 0).object);
  EXPECT_EQ(AudioTime(file), audioDuration - 1.0);
}

TEST_F(SeekTest, StreamsWithoutUsableDataAreLeftAsTheyAre) {
  FlvBuilder flv = KeyEvery2s(0, 100);
  auto file = OpenNew(flv);
  // The host claims an audio stream the file does not have, and gives up the video.
  ASSERT_EQ(file->put_audioTracksCount(1), S_OK);
  ASSERT_EQ(file->put_videoTracksCount(0), S_OK);
  ReadSamples(file, 0);
  auto& a = State(file).audioStream;
  auto& v = State(file).videoStream;
  a.currentTime = 5;
  ASSERT_EQ(file->put_SeekMode(1), S_OK);
  ASSERT_EQ(file->Seek(3000), S_OK);
  EXPECT_EQ(a.currentTime, 5.0);
  EXPECT_EQ(a.discontinuity, 0);
  EXPECT_EQ(v.currentIndex, 0u);
  EXPECT_EQ(v.discontinuity, 0);
}

TEST_F(SeekTest, AudioSeekDecodesUpToTheTargetWithinTwoSampleFrames) {
  // One MP3-sized tag every 26.12 ms, time stamps in whole milliseconds.
  std::vector<std::uint32_t> times;
  for (int k = 0; k < 100; ++k) times.push_back(static_cast<std::uint32_t>(std::lround(k * 26.122)));
  FlvBuilder flv;
  flv.Header(true, false);
  AddAudio(flv, times, kPcm44k, PcmData);
  auto file = OpenNew(flv);
  ReadSamples(file, 1000);
  ASSERT_GT(State(file).audioStream.carryLength, 0);
  const std::size_t works = audio()->workParameters.size();

  ASSERT_EQ(file->Seek(1000), S_OK);
  EXPECT_NEAR(AudioTime(file), 1000.0, 2 * 1000.0 / 44100);
  // The tag at 993 ms was decoded from its start: the leftover is its rest.
  EXPECT_EQ(State(file).audioStream.currentIndex, 39u);
  EXPECT_EQ(audio()->inputs.back().bytes.at(18), 38);
  EXPECT_EQ(State(file).audioStream.carryLength, (1152 - 308) * 4);
  ASSERT_EQ(audio()->workParameters.size(), works + 1);
  EXPECT_EQ(audio()->workParameters.back(), 20);
}

TEST_F(SeekTest, SkipAudioBelowHalfASampleFrameReadsOneWholeTag) {
  auto file = OpenNew([] {
    FlvBuilder flv;
    flv.Header(true, false);
    AddAudio(flv, Every(0, 26, 5), kPcm44k, PcmData);
    return flv;
  }());
  EXPECT_EQ(file->SkipAudio(0.005), S_OK);
  EXPECT_EQ(State(file).audioStream.currentIndex, 1u);
  EXPECT_EQ(audio()->calls.convert, 1);
  // A span far beyond the stream reads to its end, in pieces.
  EXPECT_EQ(file->SkipAudio(1e7), S_OK);
  EXPECT_EQ(State(file).audioStream.currentIndex, 5u);
  EXPECT_FALSE(ReadSamples(file, 100).object);
}

TEST_F(SeekTest, TheFirstSampleAfterASeekCarriesTheMark) {
  FlvBuilder flv = KeyEvery2s(0, 100);
  AddAudio(flv, Every(0, 26, 20), kPcm44k, PcmData);
  auto file = OpenNew(flv);
  ASSERT_EQ(file->put_SeekMode(1), S_OK);
  ReadFrame(file);
  ReadSamples(file, 0);

  struct Row {
    double target;
    int skippedTags;  // audio tags the seek decodes before the mark is set
  };
  for (const Row& row : {Row{52, 0}, Row{60, 1}}) {
    SCOPED_TRACE(row.target);
    const std::size_t videoBefore = video()->inputs.size();
    const std::size_t audioBefore = audio()->inputs.size();
    ASSERT_EQ(file->Seek(row.target), S_OK);
    ASSERT_EQ(audio()->inputs.size(), audioBefore + static_cast<std::size_t>(row.skippedTags));
    for (std::size_t i = audioBefore; i < audio()->inputs.size(); ++i) {
      EXPECT_FALSE(audio()->inputs[i].discontinuity.has_value());
    }

    for (int read = 0; read < 2; ++read) {
      SCOPED_TRACE(read);
      const Frame f = ReadFrame(file);
      EXPECT_EQ(f.discontinuity, 0);
      const Audio a = ReadSamples(file, 0);
      EXPECT_EQ(a.discontinuity, 0);
    }
    ASSERT_EQ(video()->inputs.size(), videoBefore + 2);
    EXPECT_EQ(video()->inputs[videoBefore].discontinuity, VARIANT_TRUE);
    EXPECT_FALSE(video()->inputs[videoBefore + 1].discontinuity.has_value());
    const std::size_t marked = audioBefore + static_cast<std::size_t>(row.skippedTags);
    ASSERT_EQ(audio()->inputs.size(), marked + 2);
    EXPECT_EQ(audio()->inputs[marked].discontinuity, VARIANT_TRUE);
    EXPECT_FALSE(audio()->inputs[marked + 1].discontinuity.has_value());
  }
}

}  // namespace
}  // namespace reading_test
