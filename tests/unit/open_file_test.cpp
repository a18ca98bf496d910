// Opening a file: the tag scan and the index it builds, metadata, the
// progress event and cancelling, the mends for damaged files, the AAC set-up
// and the decoder set-ups, with small built files, the reference host's
// format objects and scripted codecs.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "object/flv_file3.h"
#include "platform/class_table.h"
#include "platform/error_info.h"
#include "platform/variant.h"
#include "refhost/com_object.h"
#include "refhost/inspect.h"
#include "refhost/media_objects.h"
#include "refhost/refhost.h"
#include "support/amf0_builder.h"
#include "support/com_helpers.h"
#include "support/component_module.h"
#include "support/fake_codecs.h"
#include "support/flv_builder.h"
#include "support/io_counters.h"

namespace {

// A class the host does not serve. (Unregistering it would send the system
// to look for it elsewhere, which under Wine costs seconds per creation.)
HRESULT NotRegistered(IUnknown*, REFIID, void**) { return REGDB_E_CLASSNOTREG; }

using refhost::Property;

// The component's own result codes, compared exactly. They are distinct from the system codes
// E_INVALIDARG and REGDB_E_CLASSNOTREG that some calls below return instead.
constexpr HRESULT kFormatError = MakeHResult(0x80040304u);
constexpr HRESULT kCancelled = MakeHResult(0x8004030Eu);
constexpr HRESULT kInvalidArgument = MakeHResult(0x80040308u);

// Audio sound formats and video codec ids are separate number spaces: kMp3 and kH263 are both 2,
// and which one is meant depends on the tag type the value is written into.
constexpr int kPcm = 0;
constexpr int kMp3 = 2;
constexpr int kAac = 10;
constexpr int kH263 = 2;
constexpr int kScreen = 3;
constexpr int kVp6 = 4;
constexpr int kVp6Alpha = 5;
constexpr int kScreen2 = 6;
constexpr int kAvc = 7;
// Frame types as stored in the index. Type 3, a disposable inter frame, is written as a plain
// number where it is needed.
constexpr int kKey = 1;
constexpr int kInter = 2;

// Rate index 3, size bit 1 and type bit 1 stand for 44100 Hz, 16 bits and stereo, as
// SoundHeaderFieldsDescribeTheStream checks.
const std::uint8_t kPcmFlags = AudioFlags(kPcm, 3, 1, 1);
const std::uint8_t kAacFlags = AudioFlags(kAac, 3, 1, 1);
// An AVC decoder configuration record (version 1, baseline, one SPS, one PPS).
const FlvBytes kAvcRecord = {0x01, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0x00, 0x04, 0x67, 0x42,
                             0xC0, 0x1E, 0x01, 0x00, 0x02, 0x68, 0xCE};
// AudioSpecificConfig: AAC-LC, 44100 Hz, two channels.
const FlvBytes kAacConfig = {0x12, 0x10};

// One MPEG-2 Layer III frame: 22050 Hz, 32 kbit/s, single channel, 104 bytes.
FlvBytes Mp3Frame() {
  // The length follows from the header: 144 * 32000 / 22050 / 2 = 104.49, cut to 104. One frame
  // lasts about 26 ms, which is why tests place the second MP3 tag at 26.
  FlvBytes frame(104, 0);
  frame[0] = 0xFF;
  frame[1] = 0xF3;
  frame[2] = 0x40;
  frame[3] = 0xC0;
  return frame;
}

constexpr std::uint32_t FourCC(const char (&s)[5]) { return MakeFourCC(s); }

// Creates the object by a direct call, not through the class table. EXPECT is used because ASSERT
// cannot stand in a function that returns a value, so a failed creation gives back an empty
// pointer.
ComPtr<IFLVFile3> NewFile() {
  ComPtr<IFLVFile3> file;
  EXPECT_EQ(CreateLinkedFLVFile3(IID_IFLVFile3, file.put_void()), S_OK);
  return file;
}

// Reaches past the interface into the live state. The cast holds only for objects made by NewFile,
// and the reference goes on showing the current state after further calls on the same object.
CFLVFileState& State(const ComPtr<IFLVFile3>& file) { return static_cast<CFLVFile3*>(file.get())->State(); }

// GetErrorInfo hands over the thread's error object and clears it, so a description can be read
// once per failure; a second call gives the empty string.
std::u16string ErrorDescription() {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return u"";
  CBstr text;
  info->GetDescription(text.put());
  return std::u16string(text.View());
}

// --- Event sinks ---

// A _IFLVFile3Events sink that records every ProcessVideoFile and can act on it.
class EventSink final : public refhost::ComObject<IDispatch> {
 public:
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    // Recorded before the arguments are checked, so a malformed call shows as an extra id without
    // a percentage.
    dispIds.push_back(id);
    if (params == nullptr || params->cArgs != 3 || params->cNamedArgs != 0) {
      badArguments = true;
      return S_OK;
    }
    // IDispatch passes arguments last first: args[2] is the first parameter, a constant 0, args[1]
    // the percentage and args[0] the cancel flag by reference.
    const VARIANT* args = params->rgvarg;
    // The cancel flag has to arrive as 0, so that a sink which leaves it alone lets the open go
    // on. Anything else sets badArguments and the call is not recorded as progress.
    if (args[2].vt != VT_I4 || args[2].lVal != 0 || args[1].vt != VT_I4 || args[0].vt != (VT_I2 | VT_BYREF) ||
        args[0].piVal == nullptr || *args[0].piVal != 0) {
      badArguments = true;
      return S_OK;
    }
    percents.push_back(args[1].lVal);
    // The callback runs inside the component's scan, so it may write the cancel flag, call back
    // into the file object or throw; the tests below do all three.
    if (onEvent) onEvent(args[1].lVal, args[0].piVal);
    return S_OK;
  }

  std::vector<DISPID> dispIds;
  std::vector<LONG> percents;
  bool badArguments = false;
  std::function<void(LONG, SHORT*)> onEvent;

 protected:
  // Advised objects are asked for the event interface by its own id. It has no methods beyond
  // IDispatch, so the object's identity serves for it.
  IUnknown* Find(REFIID riid) override { return riid == DIID__IFLVFile3Events ? Identity() : nullptr; }
};

ComPtr<IConnectionPoint> EventsPoint(const ComPtr<IFLVFile3>& file) {
  auto container = file.As<IConnectionPointContainer>();
  ComPtr<IConnectionPoint> point;
  EXPECT_EQ(container->FindConnectionPoint(DIID__IFLVFile3Events, point.put()), S_OK);
  return point;
}

// Keeps the sink together with the cookie Unadvise needs. Copies share one EventSink, so the
// recorded percentages can be read through any of them.
struct Sink {
  ComPtr<EventSink> sink = ComPtr<EventSink>::Attach(new EventSink());
  DWORD cookie = 0;
  EventSink* operator->() const { return sink.get(); }
};

// Each call advises a new sink on the same connection point, so two calls give two listeners that
// record separately.
Sink Advise(const ComPtr<IFLVFile3>& file) {
  Sink s;
  EXPECT_EQ(EventsPoint(file)->Advise(s.sink->Identity(), &s.cookie), S_OK);
  return s;
}

// --- Fixture: reference host formats, scripted codecs ---

class OpenFileTest : public ::testing::Test {
 protected:
  // The live object count is taken last, so that whatever the set-up itself creates belongs to the
  // baseline and does not look like a leak in TearDown.
  void SetUp() override {
    refhost::RegisterRefHostClasses();
    NewCodecs();
    liveObjects_ = refhost::LiveObjectCount();
  }
  // Runs after the test body's own pointers have gone out of scope, so anything still counted
  // above the baseline is held by something else.
  void TearDown() override {
    // Every host object the component took or handed out was released.
    EXPECT_EQ(refhost::LiveObjectCount(), liveObjects_);
  }

  // Fresh scripted codecs for the codec classes.
  void NewCodecs() {
    // Both old codecs go before either new one is made; emplace alone would destroy the old audio
    // codec only after the new video codec exists. Scripts, call counts and seen formats start
    // afresh.
    video_.reset();
    audio_.reset();
    video_.emplace();
    audio_.emplace();
  }
  // Refers to the codec of the latest NewCodecs call, so it has to be fetched again after each
  // one. Scripts must be set through it before Open to affect the decoder set-up.
  fakes::FakeVideoCodec& Video() { return *video_->get(); }
  fakes::FakeAudioCodec& Audio() { return *audio_->get(); }

  // Opens the built bytes in file; the result of OpenFile.
  HRESULT Open(const ComPtr<IFLVFile3>& file, const FlvBuilder& flv) {
    // The temporary file object lives only until Open returns. A test that needs the path
    // afterwards builds its own, as ReopeningStartsFromTheClosedState does.
    const auto temp = flv.ToTempFile();
    return file->OpenFile(temp->Bstr());
  }

  // Optional so that a test can replace the codecs between the rows of a table.
  std::optional<fakes::ScopedFakeVideoCodec> video_;
  std::optional<fakes::ScopedFakeAudioCodec> audio_;
  long liveObjects_ = 0;
};

// The last PCM format the codec was given, as rate, channels, bits and channel mask. An empty list
// means it was given none, which no expected row can equal by accident.
std::vector<LONG> PcmFormat(const fakes::FakeAudioCodec& codec) {
  if (codec.pcmFormats.empty()) return {};
  const fakes::PcmFormatSeen& f = codec.pcmFormats.back();
  return {f.sampleRate, f.channels, f.bitsPerSample, f.channelMask};
}

// A minimal usable file: one H.263 key frame.
FlvBuilder OneFrame() { return std::move(FlvBuilder().Header(false, true).VideoTag(0, kKey, kH263, {0x11, 0x22})); }

// --- The video index ---

TEST_F(OpenFileTest, AvcFileIndexFromTheFirstKeyFrameWithTheConfigurationRecordAside) {
  // The scan has to pass a metadata tag, a sequence header and two inter frames before the first
  // key frame, and only the three frames from that key frame on may be indexed.
  const FlvBytes meta = amf0::Body("onMetaData", amf0::EcmaArray({{"framerate", amf0::Number(25)}}));
  FlvBuilder flv;
  flv.Header(false, true)
      .ScriptTag(0, meta)
      .VideoTag(0, kKey, kAvc, AvcPayload(0, 0, kAvcRecord))
      .VideoTag(0, kInter, kAvc, AvcPayload(1, 0, {0x41, 0x02, 0x03}))   // 7 data bytes, before the key frame
      .VideoTag(40, kInter, kAvc, AvcPayload(1, 0, {0x04, 0x05}));       // 6
  // Taken before the key frame is appended, so it is the offset of that tag's header. The index
  // stores this position, not that of the data behind the header.
  const std::size_t keyAt = flv.Size();
  flv.VideoTag(80, kKey, kAvc, AvcPayload(1, 0, {0x65, 0x88, 0x84}))     // 7
      .VideoTag(120, kInter, kAvc, AvcPayload(1, 0, {0x41, 0x9A}))       // 6
      .VideoTag(160, 3, kAvc, AvcPayload(1, 0, {0x21}));                 // 5, disposable
  auto file = NewFile();
  ASSERT_EQ(Open(file, flv), S_OK);
  const CFLVFileState& s = State(file);
  ASSERT_TRUE(s.videoConfig.has_value());
  EXPECT_EQ(*s.videoConfig, kAvcRecord);
  EXPECT_EQ(s.videoStream.fourCC, FourCC("AVC1"));
  ASSERT_EQ(s.videoStream.entries.size(), 3u);
  const _StreamDataVideo& first = s.videoStream.entries[0];
  EXPECT_EQ(first.filePosition, keyAt);
  // The length leaves out the flags byte but includes the AVC packet type and the three
  // composition time bytes: 1 + 3 + 3 = 7.
  EXPECT_EQ(first.dataLength, 7u);
  EXPECT_EQ(first.time, 80.0);
  EXPECT_EQ(first.frameType, 1);
  EXPECT_EQ(s.videoStream.entries[1].frameType, 2);
  EXPECT_EQ(s.videoStream.entries[2].frameType, 3);
  // An entry's duration is the distance from the entry before it, here 160 - 120.
  EXPECT_EQ(s.videoStream.entries[2].duration, 40.0);
  // The two inter frames before the key frame count; the sequence header does not.
  EXPECT_EQ(s.videoStream.totalBytes, 7u + 6 + 7 + 6 + 5);
  EXPECT_EQ(s.videoStream.entryCount, 3u);
  EXPECT_EQ(s.videoStream.tracksCount, 1);
  EXPECT_EQ(s.videoStream.trackNumber, 0);
  LONG status = -1;
  file->get_Status(&status);
  EXPECT_EQ(status, 1);
}

TEST_F(OpenFileTest, EveryVideoTagSetsTheFourCCAndTheLastWins) {
  struct Row {
    int codecId;
    std::uint32_t fourCC;
  };
  // The first tag is always Screen video, so each expected code must come from the second tag. Ids
  // without a code of their own, here 0, 9 and 15, fall back to H263.
  const Row rows[] = {{kH263, FourCC("H263")},   {kScreen, FourCC("SCRE")}, {kVp6, FourCC("VP6F")},
                      {kVp6Alpha, FourCC("VP6A")}, {kScreen2, FourCC("SCRE")}, {kAvc, FourCC("AVC1")},
                      {0, FourCC("H263")},        {9, FourCC("H263")},      {15, FourCC("H263")}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.codecId);
    FlvBuilder flv;
    flv.Header(false, true).VideoTag(0, kKey, kScreen, {0x10, 0x20}).VideoTag(40, kInter, row.codecId, {0x30});
    auto file = NewFile();
    // The result is left unchecked because the AVC row has no configuration record, and a
    // video-only file without one does not open. The FourCC is set during the scan and stays
    // readable.
    Open(file, flv);
    EXPECT_EQ(State(file).videoStream.fourCC, row.fourCC);
  }
}

TEST_F(OpenFileTest, EmptyPayloadsAreNotIndexedAndChangeNothing) {
  FlvBuilder flv;
  // The empty tags carry a different codec, rate and channel count from the real ones, so any
  // effect they had on the stream parameters would show.
  flv.Header(true, true)
      .VideoTag(0, kKey, kH263, {0x01})
      .AudioTag(0, kPcmFlags, {0x01, 0x02})
      .VideoTag(40, kKey, kVp6, {})              // flags byte only
      .AudioTag(40, AudioFlags(kMp3, 1, 0, 0), {})  // flags byte only
      .Tag(8, 80, {})                            // no data at all
      .VideoTag(80, kInter, kH263, {0x02});
  auto file = NewFile();
  ASSERT_EQ(Open(file, flv), S_OK);
  const CFLVFileState& s = State(file);
  EXPECT_EQ(s.videoStream.entries.size(), 2u);
  EXPECT_EQ(s.videoStream.totalBytes, 2u);
  // Measured from the frame at 0. Had the empty tag at 40 been taken into account, the duration
  // would be 40.
  EXPECT_EQ(s.videoStream.entries[1].duration, 80.0);
  EXPECT_EQ(s.audioStream.entries.size(), 1u);
  EXPECT_EQ(s.audioStream.totalBytes, 2u);
  EXPECT_EQ(s.audioStream.formatTag, kWaveFormatPcm);
  EXPECT_EQ(s.audioStream.sampleRate, 44100);
  EXPECT_EQ(s.audioStream.channels, 2);
}

// --- The audio index ---

TEST_F(OpenFileTest, AudioTagsThatDoNotAdvanceAreKeptAtTheTimeBefore) {
  // The tag at 20 follows one at 30 and is moved up to 30 with duration 0; the next, at 30, then
  // does not advance either. The last one gets 70 - 30 = 40. Audio times therefore do not go
  // backwards, and no data is lost.
  FlvBuilder flv;
  flv.Header(true, false)
      .AudioTag(0, kPcmFlags, {1})
      .AudioTag(0, kPcmFlags, {2})     // same time
      .AudioTag(30, kPcmFlags, {3})
      .AudioTag(20, kPcmFlags, {4})    // earlier, by less than a reset
      .AudioTag(30, kPcmFlags, {5})    // same time
      .AudioTag(70, kPcmFlags, {6, 7});
  auto file = NewFile();
  ASSERT_EQ(Open(file, flv), S_OK);
  const CFLVFileState& s = State(file);
  ASSERT_EQ(s.audioStream.entries.size(), 6u);
  const double times[] = {0, 0, 30, 30, 30, 70};
  const double durations[] = {0, 0, 30, 0, 0, 40};
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s.audioStream.entries[i].time, times[i]);
    EXPECT_EQ(s.audioStream.entries[i].duration, durations[i]);
    EXPECT_EQ(s.audioStream.entries[i].dataLength, i == 5 ? 2u : 1u);
  }
  EXPECT_EQ(s.audioStream.totalBytes, 7u);
  EXPECT_EQ(s.scanRepairs.timestampResets, 0u);
}

// --- Timestamp resets ---

// Video every 40 ms and audio every 23 ms below until, interleaved by time,
// each stream's timestamps counted from its own start.
void AddInterleaved(FlvBuilder& flv, std::uint32_t until, std::uint32_t videoStart, std::uint32_t audioStart,
                    bool video, bool audio) {
  // Offsets from the start of this part, not timestamps; videoStart and audioStart are added only
  // when a tag is written, so the interleaving is the same wherever a part begins.
  std::uint32_t v = 0;
  std::uint32_t a = 0;
  while ((video && v < until) || (audio && a < until)) {
    // Video goes first when both are due at the same offset, and also once the audio has reached
    // its end. A part with both streams therefore opens with a video tag.
    if (video && v < until && (!audio || a >= until || v <= a)) {
      // Each part begins with a key frame, as a recording that starts over would.
      flv.VideoTag(videoStart + v, v == 0 ? kKey : kInter, kH263, {1, 2});
      v += 40;
    } else {
      flv.AudioTag(audioStart + a, kPcmFlags, {1, 2, 3, 4});
      a += 23;
    }
  }
}

// A stream that steps back by more than 1000 ms starts a new part. The last two rows sit on either
// side of that limit: 1160 to 160 is exactly 1000 and is left alone, 1160 to 159 is 1001 and
// counts.
TEST_F(OpenFileTest, TimestampResetsShiftBothStreamsByOneOffset) {
  struct Row {
    const char* name;
    bool video, audio;
    std::uint32_t videoStart, audioStart;  // where each stream's second part begins
    std::uint32_t resets;
  };
  // The first part ends with video at 1160 and audio at 1196.
  const Row rows[] = {
      {"video and audio start again", true, true, 0, 0, 1},
      {"audio only starts again", false, true, 0, 0, 1},
      {"video only starts again", true, false, 5, 0, 1},
      {"each stream 1000 ms back", true, true, 160, 196, 0},
      {"each stream 1001 ms back", true, true, 159, 195, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FlvBuilder flv;
    // A stated duration describes the first part only; a repaired file does not take it.
    flv.Header(row.audio, row.video)
        .ScriptTag(0, amf0::Body("onMetaData", amf0::EcmaArray({{"duration", amf0::Number(1.2)}, {"framerate", amf0::Number(25)}})));
    // Up to 1200 this writes 30 video tags, 0 to 1160, and 53 audio tags, 0 to 1196. The second
    // part, up to 600, adds 15 and 27.
    AddInterleaved(flv, 1200, 0, 0, row.video, row.audio);
    AddInterleaved(flv, 600, row.videoStart, row.audioStart, row.video, row.audio);
    auto file = NewFile();
    ASSERT_EQ(Open(file, flv), S_OK);
    const CFLVFileState& s = State(file);
    // Both streams step back in the first and last rows, yet one reset is counted: the second
    // stream to step back takes the offset the first one caused.
    EXPECT_EQ(s.scanRepairs.timestampResets, row.resets);
    const auto& video = s.videoStream.entries;
    const auto& audio = s.audioStream.entries;
    ASSERT_EQ(video.size(), row.video ? 30u + 15u : 0u);
    ASSERT_EQ(audio.size(), row.audio ? 53u + 27u : 0u);
    if (row.resets == 0) {
      // Left to the stream rules: video keeps its own times, audio waits at its last one.
      EXPECT_EQ(video[30].time, 160.0);
      // The audio is held at 1196 because its times may not go back, while the video entry at the
      // same join keeps 160.
      EXPECT_EQ(audio[53].time, 1196.0);
      continue;
    }
    // The file goes on from its latest time by one step of the stream that
    // started again first (video where there is video), and both streams
    // keep the one offset.
    const double latest = row.audio ? 1196.0 : 1160.0;
    // With both streams starting again at 0 the offset is 1196 + 40 - 0 = 1236. The video-only row
    // starts at 5, so its offset is 1160 + 40 - 5 = 1195 and its first new frame lands on 1200.
    const double offset = row.video ? latest + 40.0 - row.videoStart : latest + 23.0 - row.audioStart;
    if (row.video) {
      for (std::size_t i = 30; i < video.size(); ++i) {
        EXPECT_EQ(video[i].time, 40.0 * static_cast<double>(i - 30) + row.videoStart + offset) << i;
      }
      // The join is measured like any other step. In the first row the first new frame is at 1236,
      // so its duration is 76, not 40.
      EXPECT_EQ(video[30].duration, video[30].time - 1160.0);
      double duration = 0;
      file->get_videoDuration(&duration);
      // The last frame is given one step of 40 ms from the stated 25 frames per second. The stated
      // length of 1.2 s would give 1200 and must not win here.
      EXPECT_EQ(duration, video.back().time + 40.0);
    }
    if (row.audio) {
      for (std::size_t i = 53; i < audio.size(); ++i) {
        EXPECT_EQ(audio[i].time, 23.0 * static_cast<double>(i - 53) + row.audioStart + offset) << i;
      }
      // Starts at 1 and runs over the whole index, so the join is included: in the first row it
      // goes from 1196 to 1236.
      for (std::size_t i = 1; i < audio.size(); ++i) EXPECT_GT(audio[i].time, audio[i - 1].time) << i;
    }
  }
}

TEST_F(OpenFileTest, StepsBackThatAreNoReset) {
  {
    SCOPED_TRACE("jitter below the threshold");
    FlvBuilder flv;
    flv.Header(true, true);
    AddInterleaved(flv, 1200, 0, 0, true, true);
    // The video steps back from 1160 to 400, which is 760 ms, and the audio from 1196 to 700,
    // which is 496 ms. Both stay under the limit of 1000.
    flv.VideoTag(400, kInter, kH263, {1}).AudioTag(700, kPcmFlags, {1, 2}).VideoTag(1200, kInter, kH263, {1});
    auto file = NewFile();
    ASSERT_EQ(Open(file, flv), S_OK);
    const CFLVFileState& s = State(file);
    EXPECT_EQ(s.scanRepairs.timestampResets, 0u);
    const auto& video = s.videoStream.entries;
    ASSERT_EQ(video.size(), 32u);
    EXPECT_EQ(video[30].time, 400.0);
    // Video entries keep their own times, so a step back leaves a negative duration, here -760.
    EXPECT_EQ(video[30].duration, 400.0 - 1160.0);
    EXPECT_EQ(video[31].time, 1200.0);
    EXPECT_EQ(s.audioStream.entries.back().time, 1196.0);
  }
  {
    SCOPED_TRACE("the audio after all of the video");
    FlvBuilder flv;
    flv.Header(true, true);
    AddInterleaved(flv, 3000, 0, 0, true, false);
    // The audio starts at 0 when the video has already reached 2960. Steps back are judged within
    // a stream, and the audio has no earlier tag of its own, so nothing is shifted.
    AddInterleaved(flv, 3000, 0, 0, false, true);
    auto file = NewFile();
    ASSERT_EQ(Open(file, flv), S_OK);
    const CFLVFileState& s = State(file);
    EXPECT_EQ(s.scanRepairs.timestampResets, 0u);
    EXPECT_EQ(s.videoStream.entries.back().time, 2960.0);
    EXPECT_EQ(s.audioStream.entries.front().time, 0.0);
    EXPECT_EQ(s.audioStream.entries.back().time, 2990.0);
  }
}

TEST_F(OpenFileTest, SoundHeaderFieldsDescribeTheStream) {
  struct Row {
    int rate, size, type;
    std::int32_t sampleRate, bits, channels;
  };
  // The four rate codes give 5500, 11025, 22050 and 44100 Hz. The lowest is 5500 in the record,
  // not a quarter of 22050.
  const Row rows[] = {{0, 0, 0, 5500, 8, 1}, {1, 1, 0, 11025, 16, 1}, {2, 0, 1, 22050, 8, 2}, {3, 1, 1, 44100, 16, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sampleRate);
    FlvBuilder flv;
    flv.Header(true, false).AudioTag(0, AudioFlags(kPcm, row.rate, row.size, row.type), {1, 2});
    auto file = NewFile();
    ASSERT_EQ(Open(file, flv), S_OK);
    const _AudioStream& a = State(file).audioStream;
    EXPECT_EQ(a.sampleRate, row.sampleRate);
    EXPECT_EQ(a.bitsPerSample, row.bits);
    EXPECT_EQ(a.channels, row.channels);
  }
}

TEST_F(OpenFileTest, Mp3ParametersComeFromTheFrameParser) {
  FlvBuilder flv;
  // The FLV header claims 44 kHz stereo; the frames are 22050 Hz mono.
  flv.Header(true, false).AudioTag(0, AudioFlags(kMp3, 3, 1, 1), Mp3Frame()).AudioTag(26, AudioFlags(kMp3, 3, 1, 1), Mp3Frame());
  auto file = NewFile();
  ASSERT_EQ(Open(file, flv), S_OK);
  const _AudioStream& a = State(file).audioStream;
  EXPECT_EQ(a.formatTag, kWaveFormatMp3);
  EXPECT_EQ(a.entries.size(), 2u);
  EXPECT_EQ(a.sampleRate, 22050);
  EXPECT_EQ(a.channels, 1);
  // The decoder is given the parser's rate and channel count; the 16 bits still come from the size
  // bit of the FLV sound header.
  EXPECT_EQ(PcmFormat(Audio()), (std::vector<LONG>{22050, 1, 16, 0}));
}

TEST_F(OpenFileTest, Mp3WithoutAValidFrameHeaderKeepsTheFlvHeaderParameters) {
  FlvBuilder flv;
  // Sixty-four zero bytes hold no sync, so the parser reports nothing and the header's rate code 2
  // and stereo bit stand.
  flv.Header(true, false).AudioTag(0, AudioFlags(kMp3, 2, 1, 1), FlvBytes(64, 0x00));
  auto file = NewFile();
  ASSERT_EQ(Open(file, flv), S_OK);
  const _AudioStream& a = State(file).audioStream;
  EXPECT_EQ(a.entries.size(), 1u);
  EXPECT_EQ(a.sampleRate, 22050);
  EXPECT_EQ(a.channels, 2);
}

TEST_F(OpenFileTest, SoundFormatsThisComponentCannotServeGiveNoEntries) {
  struct Row {
    int soundFormat;
    std::uint32_t formatTag;
  };
  // The data is counted, 3 + 1 = 4 bytes, but no entry is made. With no video either, the open
  // ends as a format error. Formats 12 and 13 keep their number as the tag, the others get 0.
  const Row rows[] = {{9, 0}, {12, 12}, {13, 13}, {14, 0}, {15, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.soundFormat);
    FlvBuilder flv;
    flv.Header(true, false).AudioTag(0, AudioFlags(row.soundFormat, 3, 1, 1), {1, 2, 3}).AudioTag(20, AudioFlags(row.soundFormat, 3, 1, 1), {4});
    auto file = NewFile();
    EXPECT_EQ(Open(file, flv), kFormatError);
    const _AudioStream& a = State(file).audioStream;
    EXPECT_TRUE(a.entries.empty());
    EXPECT_EQ(a.formatTag, row.formatTag);
    EXPECT_EQ(a.totalBytes, 4u);
  }
}

TEST_F(OpenFileTest, FlashEraSoundFormatsAreIndexedWithTagsOfTheirOwn) {
  struct Row {
    int soundFormat, rate, size, type;
    std::uint32_t formatTag;
    std::int32_t sampleRate, channels, bits;
  };
  // The rate bits count only for some formats: those with a fixed rate ignore them, as the row for
  // format 8 shows with rate code 3 and a result of 8000.
  const Row rows[] = {
      {3, 3, 1, 1, 0x0001, 44100, 2, 16},   // PCM little-endian: the same data as format 0
      {3, 1, 0, 0, 0x0001, 11025, 1, 8},
      {1, 2, 1, 0, 0x5346, 22050, 1, 16},   // ADPCM
      {4, 3, 1, 0, 0x4E4D, 16000, 1, 16},   // Nellymoser 16 kHz, whatever the rate bits
      {5, 2, 1, 0, 0x4E4D, 8000, 1, 16},    // Nellymoser 8 kHz
      {6, 1, 1, 0, 0x4E4D, 11025, 1, 16},   // Nellymoser at the tag's rate
      {6, 3, 1, 1, 0x4E4D, 44100, 2, 16},
      {7, 0, 1, 0, 0x0006, 8000, 1, 16},    // G.711 A-law, 8 kHz by definition
      {8, 3, 1, 1, 0x0007, 8000, 2, 16},    // G.711 mu-law
      {11, 1, 1, 0, 0xA109, 16000, 1, 16},  // Speex, 16 kHz
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.soundFormat << " at rate bits " << row.rate);
    // Fresh codecs per row, so that the PCM format read back below was given by this row's open.
    NewCodecs();
    const std::uint8_t flags = AudioFlags(row.soundFormat, row.rate, row.size, row.type);
    FlvBuilder flv;
    flv.Header(true, false).AudioTag(0, flags, {1, 2, 3}).AudioTag(20, flags, {4, 5});
    auto file = NewFile();
    ASSERT_EQ(Open(file, flv), S_OK);
    const _AudioStream& a = State(file).audioStream;
    ASSERT_EQ(a.entries.size(), 2u);
    EXPECT_EQ(a.entries[1].dataLength, 2u);
    EXPECT_EQ(a.formatTag, row.formatTag);
    EXPECT_EQ(a.sampleRate, row.sampleRate);
    EXPECT_EQ(a.channels, row.channels);
    EXPECT_EQ(a.bitsPerSample, row.bits);
    EXPECT_EQ(PcmFormat(Audio()), (std::vector<LONG>{row.sampleRate, row.channels, row.bits, 0}));
    ComPtr<IUnknown> copy;
    ASSERT_EQ(file->get_audioFormat(copy.put()), S_OK);
    auto format = copy.As<IHostAudioFormat>();
    ASSERT_TRUE(format);
    LONG tag = 0;
    format->get_FormatTag(&tag);
    EXPECT_EQ(static_cast<std::uint32_t>(tag), row.formatTag);

    // Delivered as stored: the 18-byte wave header of the stream, then the data.
    ASSERT_EQ(file->put_CompressedAudio(VARIANT_TRUE), S_OK);
    ComPtr<IUnknown> tagBuffer;
    ASSERT_EQ(file->ReadAudioSamples(0, tagBuffer.put()), S_OK);
    auto buffer = tagBuffer.As<IHostAudioBuffer>();
    ASSERT_TRUE(buffer);
    BYTE* data = nullptr;
    LONG size = 0;
    buffer->get_Data(&data);
    buffer->get_Size(&size);
    // Entry 0 alone is delivered: 18 header bytes and its 3 data bytes, without the 2 bytes of the
    // next tag.
    ASSERT_EQ(size, 18 + 3);
    const std::vector<BYTE> bytes(data, data + size);
    // Reads a little-endian 16-bit field. The shift binds tighter than the or, so no inner
    // parentheses are needed.
    const auto field16 = [&](std::size_t at) { return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8); };
    EXPECT_EQ(field16(0), row.formatTag);
    EXPECT_EQ(field16(2), static_cast<std::uint32_t>(row.channels));
    // The rate is a 32-bit field put together from two halves: 44100 is 0xAC44 with a zero upper
    // half.
    EXPECT_EQ(field16(4) | field16(6) << 16, static_cast<std::uint32_t>(row.sampleRate));
    // Bytes in one sample across all channels: mono at 16 bits gives 2, stereo at 16 bits gives 4.
    EXPECT_EQ(field16(12), static_cast<std::uint32_t>(row.channels * row.bits / 8));
    EXPECT_EQ(field16(14), static_cast<std::uint32_t>(row.bits));
    EXPECT_EQ(field16(16), 0u);
    EXPECT_EQ(std::vector<BYTE>(bytes.begin() + 18, bytes.end()), (std::vector<BYTE>{1, 2, 3}));
  }
}

TEST_F(OpenFileTest, AudioOnlyFileGetsItsDurationFromTheIndex) {
  FlvBuilder flv;
  flv.Header(true, false).AudioTag(0, kPcmFlags, {1, 2, 3, 4}).AudioTag(100, kPcmFlags, {5, 6, 7, 8}).AudioTag(200, kPcmFlags, {9, 10});
  auto file = NewFile();
  ASSERT_EQ(Open(file, flv), S_OK);
  double duration = 0;
  file->get_audioDuration(&duration);
  // The last tag starts at 200 and is given another 100 ms, the step before it, as nothing follows
  // to measure it by.
  EXPECT_EQ(duration, 300.0);
  // All 10 data bytes over 300 ms, in bits per second. The integer division gives 266.
  EXPECT_EQ(State(file).audioStream.dataRate, 10 * 8 * 1000 / 300);
  LONG tracks = -1, number = -2;
  file->get_videoTracksCount(&tracks);
  file->get_videoTrackNumber(&number);
  EXPECT_EQ(tracks, 0);
  // A stream that is not there has count 0 and number -1; one that is there has count 1 and number
  // 0.
  EXPECT_EQ(number, -1);
}

// --- AAC ---

TEST_F(OpenFileTest, AacSetUpFillsTheRecordAndTheWaveFormat) {
  FlvBuilder flv;
  // The first tag's flags claim 11025 Hz, 8 bits and mono. The record must instead show 44100 Hz
  // and two channels, which come from the configuration bytes.
  flv.Header(true, false)
      .AudioTag(0, AudioFlags(kAac, 1, 0, 0), AacPayload(0, kAacConfig))
      .AudioTag(0, kAacFlags, AacPayload(1, {0x21, 0x10}))
      .AudioTag(23, kAacFlags, AacPayload(0, {0x11, 0x90}))  // a second sequence header is a frame
      .AudioTag(46, kAacFlags, AacPayload(1, {0x21}));
  auto file = NewFile();
  ASSERT_EQ(Open(file, flv), S_OK);
  const CFLVFileState& s = State(file);
  const _AudioStream& a = s.audioStream;
  // The configuration stays that of the first sequence header. The later one, with other bytes, is
  // indexed as data, which makes three entries from four tags.
  EXPECT_EQ(*s.audioConfig, kAacConfig);
  EXPECT_EQ(a.entries.size(), 3u);
  ASSERT_TRUE(a.aacConfig);
  EXPECT_EQ(a.sampleRate, 44100);
  EXPECT_EQ(a.channels, 2);
  EXPECT_EQ(a.channelMask, 3u);
  EXPECT_EQ(a.bitsPerSample, 16);
  // Only the first 33 bytes are compared: the 18-byte wave header and the 15 extra bytes counted
  // by its last field.
  const std::vector<std::uint8_t> wave(a.waveFormat.begin(), a.waveFormat.begin() + 33);
  const std::vector<std::uint8_t> expected = {
      0x06, 0xA1, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x10, 0xB1, 0x02, 0x00, 0x04, 0x00, 0x10, 0x00, 0x0F, 0x00,
      0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x00, 0xFF, 0xF1, 0x50, 0x80, 0x00, 0xFF, 0xFC};
  EXPECT_EQ(wave, expected);
  EXPECT_EQ(PcmFormat(Audio()), (std::vector<LONG>{44100, 2, 16, 3}));
  // Two channels of 16 bits make 4 bytes per sample frame.
  EXPECT_EQ(refhost::Inspect(a.format.get(), Property::BlockAlign), 4);
}

TEST_F(OpenFileTest, AacWithoutASequenceHeaderIsDropped) {
  FlvBuilder audioOnly;
  audioOnly.Header(true, false).AudioTag(0, kAacFlags, AacPayload(1, {0x21})).AudioTag(23, kAacFlags, AacPayload(1, {0x21}));
  auto file = NewFile();
  // Without its configuration the AAC stream cannot be set up, and dropping it leaves this file
  // without any stream.
  EXPECT_EQ(Open(file, audioOnly), kFormatError);
  EXPECT_FALSE(State(file).audioStream.aacConfig);

  FlvBuilder withVideo;
  withVideo.Header(true, true).VideoTag(0, kKey, kH263, {1}).AudioTag(0, kAacFlags, AacPayload(1, {0x21}));
  // The same object is used again after the failed open. The video carries this file, so the loss
  // of the audio shows only in its track count and number.
  ASSERT_EQ(Open(file, withVideo), S_OK);
  LONG audioTracks = -1, audioNumber = 0, videoTracks = 0;
  file->get_audioTracksCount(&audioTracks);
  file->get_audioTrackNumber(&audioNumber);
  file->get_videoTracksCount(&videoTracks);
  EXPECT_EQ(audioTracks, 0);
  EXPECT_EQ(audioNumber, -1);
  EXPECT_EQ(videoTracks, 1);
  // Neither open got as far as the audio codec: the stream was given up before a work parameter
  // was set.
  EXPECT_TRUE(Audio().workParameters.empty());
}

// A sequence header that is not the first tag of its stream is taken all
// the same, as is an MP3 tag's data after an MP3 tag before it.
TEST_F(OpenFileTest, ConfigurationsAfterTheFirstTagOfTheirStreamAreTaken) {
  FlvBuilder flv;
  // Each stream opens with an ordinary frame and brings its configuration second, so a check
  // limited to the first tag of a stream would miss both.
  flv.Header(true, true)
      .VideoTag(0, kInter, kAvc, AvcPayload(1, 0, {0x41, 0x02}))
      .AudioTag(0, kAacFlags, AacPayload(1, {0x21, 0x10}))
      .VideoTag(0, kKey, kAvc, AvcPayload(0, 0, kAvcRecord))
      .AudioTag(0, AudioFlags(kAac, 1, 0, 0), AacPayload(0, kAacConfig))
      .VideoTag(40, kKey, kAvc, AvcPayload(1, 0, {0x65, 0x88}))
      .AudioTag(23, kAacFlags, AacPayload(1, {0x21}));
  auto file = NewFile();
  ASSERT_EQ(Open(file, flv), S_OK);
  const CFLVFileState& s = State(file);
  ASSERT_TRUE(s.videoConfig.has_value());
  EXPECT_EQ(*s.videoConfig, kAvcRecord);
  ASSERT_TRUE(s.audioConfig.has_value());
  EXPECT_EQ(*s.audioConfig, kAacConfig);
  // The inter frame before the key frame is not indexed, whereas the audio frame before its
  // sequence header is. That gives one video entry but two audio entries.
  EXPECT_EQ(s.videoStream.entries.size(), 1u);
  EXPECT_EQ(s.audioStream.entries.size(), 2u);
  EXPECT_EQ(s.audioStream.tracksCount, 1);

  // The first MP3 tag holds no frame header; the second one's frames say 22050 Hz mono.
  FlvBuilder mp3;
  mp3.Header(true, false)
      .AudioTag(0, AudioFlags(kMp3, 3, 1, 1), FlvBytes(64, 0x00))
      .AudioTag(26, AudioFlags(kMp3, 3, 1, 1), Mp3Frame());
  ASSERT_EQ(Open(file, mp3), S_OK);
  EXPECT_EQ(State(file).audioStream.sampleRate, 22050);
  EXPECT_EQ(State(file).audioStream.channels, 1);
}

// --- Metadata ---

TEST_F(OpenFileTest, MetadataItemsApplyInFileOrderFromEveryScriptTag) {
  // The width is stated twice with different values, so 300 shows that the later item wins, and
  // 999 under "Width" would show if the case were ignored.
  const FlvBytes first = amf0::Body(
      "onMetaData", amf0::EcmaArray({{"width", amf0::Number(100)},
                                     {"height", amf0::Number(50)},
                                     {"duration", amf0::Number(0.44)},
                                     {"framerate", amf0::Number(25)},
                                     {"videodatarate", amf0::Number(500)},
                                     {"audiodatarate", amf0::Number(64)},
                                     {"Width", amf0::Number(999)},  // case matters
                                     {"title", amf0::String("x")},
                                     {"width", amf0::Number(300)}}));
  // The name of the script tag does not matter: this one is not onMetaData, and its height still
  // replaces the 50 from the first tag.
  const FlvBytes second = amf0::Body("onCuePoint", amf0::EcmaArray({{"height", amf0::Number(60)}}));
  FlvBuilder flv;
  flv.Header(true, true).ScriptTag(0, first).ScriptTag(0, second);
  // Eleven frames from 0 to 400, each 40 ms long, agree with the stated duration of 0.44 s.
  for (int i = 0; i < 11; ++i) flv.VideoTag(static_cast<std::uint32_t>(i * 40), i == 0 ? kKey : kInter, kH263, {1, 2});
  flv.AudioTag(0, kPcmFlags, {1});
  auto file = NewFile();
  ASSERT_EQ(Open(file, flv), S_OK);
  const CFLVFileState& s = State(file);
  EXPECT_EQ(s.videoStream.width, 300);
  EXPECT_EQ(s.videoStream.height, 60);
  // Metadata states seconds and kilobits; the records hold milliseconds and bits per second, so
  // 0.44 becomes 440 and 500 becomes 500000.
  EXPECT_EQ(s.videoStream.duration, 440.0);
  EXPECT_EQ(s.videoStream.frameRate, 25.0);
  EXPECT_EQ(s.videoStream.dataRate, 500000);
  EXPECT_EQ(s.audioStream.dataRate, 64000);
}

TEST_F(OpenFileTest, BooleanMetadataCountsAsOneOrZero) {
  // The byte 2 is neither of the usual values for a boolean. It has to be read as 1, so the width
  // is 1 and not 2.
  const FlvBytes meta =
      amf0::Body("onMetaData", amf0::EcmaArray({{"width", amf0::Boolean(2)}, {"height", amf0::Boolean(0)}}));
  FlvBuilder flv;
  flv.Header(false, true).ScriptTag(0, meta).VideoTag(0, kKey, kVp6, {1, 2});
  auto file = NewFile();
  ASSERT_EQ(Open(file, flv), S_OK);
  // A VP6F stream keeps a picture size of 0 when nothing gives one.
  EXPECT_EQ(State(file).videoStream.width, 1);
  EXPECT_EQ(State(file).videoStream.height, 0);
}

TEST_F(OpenFileTest, ScriptTagsOnlyIsAFormatError) {
  FlvBuilder flv;
  // The metadata reads well and states a duration, but no stream comes from it, so there is
  // nothing to open.
  flv.Header(true, true).ScriptTag(0, amf0::Body("onMetaData", amf0::EcmaArray({{"duration", amf0::Number(3)}})));
  auto file = NewFile();
  EXPECT_EQ(Open(file, flv), kFormatError);
  EXPECT_EQ(ErrorDescription(), u"File format error.");
  LONG status = -1;
  file->get_Status(&status);
  EXPECT_EQ(status, 0);
}

// A script tag whose body does not parse is passed over; the media behind it
// is indexed and its own items are not applied.
TEST_F(OpenFileTest, UnreadableScriptTagIsPassedOver) {
  FlvBytes deep;
  // One hundred objects, each the first property, named a, of the one around it. The three name
  // bytes are the 16-bit length 1 and the letter.
  for (int i = 0; i < 100; ++i) deep.push_back(0x03), deep.push_back(0x00), deep.push_back(0x01), deep.push_back('a');
  // Placed before the damage in two of the bodies. The parser reaches it, so its value of 77 would
  // show if items were applied before the whole tag had been read.
  const auto height = amf0::Property({"height", amf0::Number(77)});
  struct Row {
    const char* name;
    FlvBytes body;
  };
  const Row rows[] = {
      {"name longer than the tag", {0x02, 0x7F, 0xFF, 'o', 'n'}},
      {"string value longer than the tag",
       amf0::Cat({{0x02}, amf0::ShortText("onMetaData"), {0x08}, amf0::U32(2), height, amf0::ShortText("title"),
                  {0x02, 0x40, 0x00, 'a', 'b'}})},
      {"nesting too deep",
       amf0::Cat({{0x02}, amf0::ShortText("onMetaData"), {0x08}, amf0::U32(2), height, amf0::ShortText("deep"), deep})},
      {"empty body", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FlvBuilder flv;
    flv.Header(false, true)
        .ScriptTag(0, row.body)
        .VideoTag(0, kKey, kH263, {1, 2, 3})
        .ScriptTag(0, amf0::Body("onMetaData", amf0::EcmaArray({{"width", amf0::Number(123)}})))
        .VideoTag(40, kInter, kH263, {4, 5});
    auto file = NewFile();
    ASSERT_EQ(Open(file, flv), S_OK);
    const CFLVFileState& s = State(file);
    EXPECT_EQ(s.videoStream.entries.size(), 2u);
    EXPECT_EQ(s.videoStream.width, 123);
    EXPECT_EQ(s.videoStream.height, 240);  // the default: 77 was never applied
  }
}

TEST_F(OpenFileTest, UnreadableScriptTagAtTheEndStillEndsTheScan) {
  struct Row {
    const char* name;
    std::size_t drop;
    std::uint32_t dataSize;
  };
  // A body announced far beyond the file, and an envelope cut short.
  const Row rows[] = {{"data beyond the end", 0, 5000}, {"envelope cut", 9, 5}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FlvBuilder flv;
    // The script tag comes last, so its damage reaches the end of the file and there is no later
    // tag to find.
    flv.Header(false, true).VideoTag(0, kKey, kH263, {1}).ScriptTag(0, {0x02, 0x7F, 0xFF, 'x', 'y'}, {row.dataSize, 0, false});
    flv.DropLast(row.drop);
    auto file = NewFile();
    auto sink = Advise(file);
    ASSERT_EQ(Open(file, flv), S_OK);
    EXPECT_EQ(State(file).videoStream.entries.size(), 1u);
    // The progress still arrives at 100, so the scan ended at the end of the file and not at the
    // damaged tag.
    EXPECT_EQ(sink->percents.back(), 100);
  }
}

TEST_F(OpenFileTest, UnknownTagTypesAreSkipped) {
  FlvBuilder flv;
  // The type 0x49 has 9, the video type, in its low five bits. It still gives no entry, so the
  // whole byte is compared, not just those bits.
  flv.Header(true, true).Tag(0x28, 0, {1, 2, 3, 4}).Tag(0x0F, 0, {}).VideoTag(0, kKey, kH263, {1}).Tag(0x49, 0, {9});
  flv.VideoTag(40, kInter, kH263, {2});
  auto file = NewFile();
  ASSERT_EQ(Open(file, flv), S_OK);
  EXPECT_EQ(State(file).videoStream.entries.size(), 2u);
}

// --- AVC payload peeks ---

TEST_F(OpenFileTest, ShortAvcPayloadsAreFramesLikeAnyOther) {
  FlvBuilder flv;
  // Only the first sequence header is set aside. The payload of 2 bytes is too short to hold a
  // packet type and composition time, so it must be indexed without reading past its end.
  flv.Header(false, true)
      .VideoTag(0, kKey, kAvc, AvcPayload(0, 0, kAvcRecord))
      .VideoTag(0, kKey, kAvc, AvcPayload(1, 0, {0x65, 0x01}))
      .VideoTag(40, kInter, kAvc, {0x01, 0x00})        // 2 bytes
      .VideoTag(80, kInter, kAvc, AvcPayload(0, 0, kAvcRecord))  // a second sequence header
      .VideoTag(120, kKey, kAvc, AvcPayload(2, 0, {}));  // end of sequence: exactly 4 bytes
  auto file = NewFile();
  ASSERT_EQ(Open(file, flv), S_OK);
  const _VideoStream& v = State(file).videoStream;
  ASSERT_EQ(v.entries.size(), 4u);
  EXPECT_EQ(v.entries[1].dataLength, 2u);
  // The packet type and composition time take 4 bytes, the record 17, so the second sequence
  // header is a frame of 21.
  EXPECT_EQ(v.entries[2].dataLength, 4u + kAvcRecord.size());
  EXPECT_EQ(v.entries[3].dataLength, 4u);
  EXPECT_EQ(v.entries[3].time, 120.0);
}

TEST_F(OpenFileTest, AvcConfigurationRecordOfOneByte) {
  FlvBuilder flv;
  // The shortest record there can be. No length is asked of it: it is stored and handed to the
  // decoder as it came.
  flv.Header(false, true).VideoTag(0, kKey, kAvc, AvcPayload(0, 0, {0x01})).VideoTag(0, kKey, kAvc, AvcPayload(1, 0, {0x65}));
  auto file = NewFile();
  ASSERT_EQ(Open(file, flv), S_OK);
  EXPECT_EQ(*State(file).videoConfig, FlvBytes{0x01});
  // Checked first because calling back on an empty list is undefined.
  ASSERT_FALSE(Video().inputFormats.empty());
  EXPECT_EQ(Video().inputFormats.back().configBytes, (std::vector<BYTE>{'a', 'v', 'c', 'C', 0x01}));
}

// --- Damaged, empty and foreign files ---

TEST_F(OpenFileTest, TruncatedFileIndexesEveryTagThatArrived) {
  struct Row {
    const char* name;
    std::size_t drop;
    std::size_t entries;
    std::uint32_t lastLength;
  };
  // The last tag: 11 header bytes, the flags byte, 6 data bytes, PreviousTagSize.
  const Row rows[] = {
      {"PreviousTagSize cut", 2, 3, 6},  {"PreviousTagSize missing", 4, 3, 6}, {"payload cut", 7, 3, 3},
      {"flags byte only", 10, 2, 2},     {"header cut", 15, 2, 2},             {"type byte only", 21, 2, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FlvBuilder flv;
    flv.Header(false, true)
        .VideoTag(0, kKey, kH263, {1, 2})
        .VideoTag(40, kInter, kH263, {3, 4})
        .VideoTag(80, kInter, kH263, {5, 6, 7, 8, 9, 10});
    // The last tag is 11 + 1 + 6 + 4 = 22 bytes. Dropping 7 takes the trailing size and 3 data
    // bytes, leaving 3 to index; dropping 10 leaves only the flags byte, and the tag gets no
    // entry.
    flv.DropLast(row.drop);
    auto file = NewFile();
    ASSERT_EQ(Open(file, flv), S_OK);
    const _VideoStream& v = State(file).videoStream;
    ASSERT_EQ(v.entries.size(), row.entries);
    EXPECT_EQ(v.entries.back().dataLength, row.lastLength);
    // Nothing follows the cut: the scan ends as it always did.
    EXPECT_EQ(State(file).scanRepairs.resyncs, 0u);
  }
}

TEST_F(OpenFileTest, DamagedTagsAreSkippedWhenTheNextTagCanBeFound) {
  // Four H.263 frames with one damage; damagedTag is the frame the damage
  // takes away (-1: none), the rest stay with their own positions.
  struct Row {
    const char* name;
    std::function<void(FlvBuilder&, int)> tag;  // writes frame i, damaged or not
    int damagedTag;
    std::uint32_t resyncs;
    std::uint64_t skipped;
  };
  // 23 bytes that begin with the video tag type, so the type byte alone must not pass for a tag.
  // The rows that insert them expect all 23 to be skipped.
  const FlvBytes garbage = {0x09, 0x00, 0x00, 0x05, 0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x00, 0x00, 0x42,
                            0x17, 0x01, 0x00, 0x00, 0x00, 0x65, 0x88, 0x84, 0x00, 0x33, 0x10};
  // One frame is 11 header bytes, the flags byte, 3 data bytes and a PreviousTagSize: 19 in all.
  // The third data byte is the frame number, so the frames differ.
  auto frame = [](FlvBuilder& flv, int i, const TagOptions& options = {}) {
    flv.VideoTag(static_cast<std::uint32_t>(i * 40), i == 0 ? kKey : kInter, kH263, {1, 2, static_cast<std::uint8_t>(i)},
                 options);
  };
  const Row rows[] = {
      {"garbage between two tags",
       [&](FlvBuilder& flv, int i) {
         if (i == 2) flv.Raw(garbage);
         frame(flv, i);
       },
       -1, 1, 23},
      {"garbage before the last tag",
       [&](FlvBuilder& flv, int i) {
         if (i == 3) flv.Raw(garbage);
         frame(flv, i);
       },
       -1, 1, 23},
      {"a data size past the end of the file",
       [&](FlvBuilder& flv, int i) { frame(flv, i, i == 1 ? TagOptions().DataSize(0xFFFFFF) : TagOptions()); }, 1, 1,
       19},
      {"a data size into the next tag",
       [&](FlvBuilder& flv, int i) { frame(flv, i, i == 1 ? TagOptions().DataSize(9) : TagOptions()); }, 1, 1, 19},
      {"reserved type bits and a wrong data size",
       [&](FlvBuilder& flv, int i) {
         // An extra tag before frame 2, not a damaged frame: it is 11 + 4 + 4 = 19 bytes long and
         // all of it is skipped, while the four frames stay in the index.
         if (i == 2) flv.Tag(0xC9, 80, {0x21, 1, 2, 3}, TagOptions().DataSize(0x5000));
         frame(flv, i);
       },
       -1, 1, 19},
      {"a wrong PreviousTagSize alone",
       [&](FlvBuilder& flv, int i) {
         frame(flv, i, i == 1 ? TagOptions().NoPreviousTagSize() : TagOptions());
         // A wrong trailing size is no damage as long as a tag header stands where the data size
         // says. Nothing is skipped and no resync is counted.
         if (i == 1) flv.PreviousTagSize(999);
       },
       -1, 0, 0},
      {"PreviousTagSizes without the header bytes",
       [&](FlvBuilder& flv, int i) {
         frame(flv, i, TagOptions().NoPreviousTagSize());
         // Each frame states 4, its data with the flags byte, where 15 would include the header.
         flv.PreviousTagSize(4);
       },
       -1, 0, 0},
      {"a PreviousTagSize of 0 before the end",
       [&](FlvBuilder& flv, int i) {
         frame(flv, i, i == 3 ? TagOptions().NoPreviousTagSize() : TagOptions());
         if (i == 3) flv.PreviousTagSize(0);
       },
       -1, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FlvBuilder flv;
    flv.Header(false, true);
    std::vector<std::uint64_t> positions;
    for (int i = 0; i < 4; ++i) {
      row.tag(flv, i);
      // The frame's own header is the last 11 + 4 + 4 bytes written.
      positions.push_back(flv.Size() - 19);
    }
    auto file = NewFile();
    ASSERT_EQ(Open(file, flv), S_OK);
    const CFLVFileState& s = State(file);
    EXPECT_EQ(s.scanRepairs.resyncs, row.resyncs);
    EXPECT_EQ(s.scanRepairs.skippedBytes, row.skipped);
    std::vector<std::uint64_t> expected;
    for (int i = 0; i < 4; ++i) {
      // A frame whose own data size is wrong cannot be trusted for its length, so it drops out of
      // the index as a whole.
      if (i != row.damagedTag) expected.push_back(positions[static_cast<std::size_t>(i)]);
    }
    std::vector<std::uint64_t> indexed;
    for (const _StreamDataVideo& e : s.videoStream.entries) {
      indexed.push_back(e.filePosition);
      // Each surviving frame keeps its full 3 bytes, so the search for the next tag did not cut or
      // stretch a neighbour.
      EXPECT_EQ(e.dataLength, 3u);
    }
    EXPECT_EQ(indexed, expected);
  }
}

TEST_F(OpenFileTest, EmptyMissingAndForeignFilesAreFormatErrors) {
  const std::string text = "This is a plain text file, not a Flash video. It has words and no tags at all.";
  struct Row {
    const char* name;
    std::optional<FlvBytes> bytes;  // nothing: the path does not exist
  };
  const Row rows[] = {{"empty", FlvBytes{}},
                      {"missing", std::nullopt},
                      {"header only", FlvBuilder().Header(true, true).Bytes()},
                      {"text", FlvBytes(text.begin(), text.end())}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto file = NewFile();
    auto sink = Advise(file);
    TempFile temp(".flv");
    // A path that was given no content stands for a file that does not exist, whereas an empty
    // list writes a file of 0 bytes.
    if (row.bytes) temp.Write(*row.bytes);
    EXPECT_EQ(file->OpenFile(temp.Bstr()), kFormatError);
    LONG status = -1;
    file->get_Status(&status);
    EXPECT_EQ(status, 0);
    // The text and the bare header may report progress before they fail, but no value outside 1 to
    // 100, and 0 is not reported.
    for (LONG p : sink->percents) EXPECT_TRUE(p > 0 && p <= 100) << p;
    // Nothing was read from an empty or missing file: no progress to report.
    if (!row.bytes || row.bytes->empty()) {
      EXPECT_TRUE(sink->percents.empty());
    }
  }
}

TEST_F(OpenFileTest, ReopeningStartsFromTheClosedState) {
  auto file = NewFile();
  FlvBuilder a;
  // The first file has both streams and the second only video in another codec, so anything
  // carried over from the first would show in the audio record or the FourCC.
  a.Header(true, true).VideoTag(0, kKey, kH263, {1}).VideoTag(40, kInter, kH263, {2}).AudioTag(0, kPcmFlags, {1});
  FlvBuilder b;
  b.Header(false, true).VideoTag(0, kKey, kScreen, {1, 2, 3});
  // Kept in a variable because the stored name is compared with its path after the open.
  const auto fileA = a.ToTempFile();
  ASSERT_EQ(file->OpenFile(fileA->Bstr()), S_OK);
  EXPECT_EQ(State(file).fileName.View(), CBstr(fileA->Bstr()).View());
  const auto fileB = b.ToTempFile();
  ASSERT_EQ(file->OpenFile(fileB->Bstr()), S_OK);
  const CFLVFileState& s = State(file);
  EXPECT_EQ(s.videoStream.entries.size(), 1u);
  EXPECT_TRUE(s.audioStream.entries.empty());
  EXPECT_EQ(s.audioStream.tracksCount, 0);
  EXPECT_EQ(s.videoStream.fourCC, FourCC("SCRE"));
  EXPECT_EQ(s.fileName.View(), CBstr(fileB->Bstr()).View());
  // A failed open leaves the name of the last good one.
  TempFile missing(".flv");
  EXPECT_EQ(file->OpenFile(missing.Bstr()), kFormatError);
  // The name is replaced only by an open that succeeds, although the failed one has already closed
  // the file before it. The reference s still shows the live state.
  EXPECT_EQ(s.fileName.View(), CBstr(fileB->Bstr()).View());
}

// --- The progress event ---

TEST_F(OpenFileTest, ProgressEventsAtEachNewWholePercentage) {
  FlvBuilder flv;
  flv.Header(true, false);
  std::vector<std::size_t> ends;
  for (int i = 0; i < 700; ++i) {
    flv.AudioTag(static_cast<std::uint32_t>(i * 10), kPcmFlags, {1, 2, 3});
    ends.push_back(flv.Size());
  }
  std::vector<LONG> expected;
  for (std::size_t end : ends) {
    const auto p = static_cast<LONG>(end * 100 / flv.Size());
    // Repeats the component's rule: after each tag the percentage is cut to a whole number, and it
    // is reported only if it differs from the last one. Starting from 0 keeps 0 itself out of the
    // list.
    if (p != (expected.empty() ? 0 : expected.back())) expected.push_back(p);
  }
  auto file = NewFile();
  auto first = Advise(file);
  auto second = Advise(file);
  ASSERT_EQ(Open(file, flv), S_OK);
  EXPECT_EQ(first->percents, expected);
  EXPECT_EQ(second->percents, expected);
  EXPECT_FALSE(first->badArguments);
  // Each event uses dispatch id 1, and the equal counts show that no malformed call was made in
  // between.
  EXPECT_EQ(first->dispIds, std::vector<DISPID>(expected.size(), 1));
  EXPECT_EQ(first->percents.front(), 1);
  EXPECT_EQ(first->percents.back(), 100);

  // An unadvised sink hears nothing more.
  ASSERT_EQ(EventsPoint(file)->Unadvise(second.cookie), S_OK);
  ASSERT_EQ(Open(file, flv), S_OK);
  // The first sink hears the second open in full, the second sink none of it, so one cookie ends
  // only its own connection.
  EXPECT_EQ(first->percents.size(), 2 * expected.size());
  EXPECT_EQ(second->percents.size(), expected.size());
}

// A file of 10000 bytes, so that percentage p begins at byte 100p: tags that
// end exactly there fire p (odd p), tags one byte short do not (even p).
TEST_F(OpenFileTest, ProgressStepsAtTheirExactBytes) {
  FlvBuilder flv;
  flv.Header(true, false);
  constexpr std::size_t kTagOverhead = 16;  // tag header, flags byte, PreviousTagSize
  std::uint32_t time = 0;
  const auto endAt = [&](std::size_t end) {
    // The data is sized so that the tag ends on the wanted byte. The end must lie at least 16
    // bytes past the current size, or the unsigned subtraction would wrap round.
    flv.AudioTag(time += 10, kPcmFlags, FlvBytes(end - flv.Size() - kTagOverhead, 0x33));
  };
  for (std::size_t p = 1; p < 100; ++p) {
    if (p % 2 == 1) {
      endAt(100 * p);
    } else {
      // For p = 2 this tag ends at 199, which is still 1 percent and fires nothing; the one after
      // it ends at 250 and fires 2.
      endAt(100 * p - 1);
      endAt(100 * p + 50);
    }
  }
  endAt(10000);
  // The expected steps hold only if one percent is exactly 100 bytes, so the size is checked
  // before the open.
  ASSERT_EQ(flv.Size(), 10000u);
  std::vector<LONG> expected;
  for (LONG p = 1; p <= 100; ++p) expected.push_back(p);
  auto file = NewFile();
  auto sink = Advise(file);
  ASSERT_EQ(Open(file, flv), S_OK);
  EXPECT_EQ(sink->percents, expected);
}

TEST_F(OpenFileTest, CancelInAProgressEventCancelsTheOpen) {
  FlvBuilder flv;
  flv.Header(false, true);
  for (int i = 0; i < 300; ++i) flv.VideoTag(static_cast<std::uint32_t>(i * 40), i == 0 ? kKey : kInter, kH263, {1, 2, 3});
  // Cancelling at 100 comes when the whole file has been scanned, and must still count as a
  // cancel.
  for (const LONG cancelAt : {1, 100}) {
    SCOPED_TRACE(cancelAt);
    auto file = NewFile();
    auto sink = Advise(file);
    sink->onEvent = [cancelAt](LONG percent, SHORT* cancel) {
      if (percent >= cancelAt) *cancel = -1;
    };
    EXPECT_EQ(Open(file, flv), kCancelled);
    EXPECT_EQ(ErrorDescription(), u"File Open is cancelled");
    // No event follows the one that set the flag, so the scan stops at that tag and does not read
    // on to the end.
    EXPECT_EQ(sink->percents.back(), cancelAt);
    LONG status = -1;
    file->get_Status(&status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(Video().codecIds.empty());  // no set-up after a cancel
  }
}

TEST_F(OpenFileTest, SinkCallingBackIntoTheObject) {
  FlvBuilder flv;
  flv.Header(false, true);
  for (int i = 0; i < 200; ++i) flv.VideoTag(static_cast<std::uint32_t>(i * 40), i == 0 ? kKey : kInter, kH263, {1, 2, 3});

  // get_Status during the scan does not block and reads 0.
  {
    auto file = NewFile();
    auto sink = Advise(file);
    std::vector<LONG> statuses;
    // The status becomes 1 only when the open has finished, so each event must see 0, including
    // the one at 100 percent.
    sink->onEvent = [&](LONG, SHORT*) {
      LONG status = -1;
      file->get_Status(&status);
      statuses.push_back(status);
    };
    ASSERT_EQ(Open(file, flv), S_OK);
    EXPECT_EQ(statuses, std::vector<LONG>(sink->percents.size(), 0));
  }
  // CloseFile from the event takes the file away: the open ends as cancelled
  // and leaves the closed state; the object stays usable.
  {
    auto file = NewFile();
    auto sink = Advise(file);
    sink->onEvent = [&](LONG percent, SHORT*) {
      if (percent == 10) file->CloseFile();
    };
    EXPECT_EQ(Open(file, flv), kCancelled);
    // The scan notices after the event that its file has gone and stops, so 10 is the last
    // percentage.
    EXPECT_EQ(sink->percents.back(), 10);
    const CFLVFileState& s = State(file);
    EXPECT_FALSE(s.inputStream);
    EXPECT_TRUE(s.videoStream.entries.empty());
    EXPECT_EQ(s.status, 0);
    // Cleared first, or the sink would close the file again at 10 percent of the next open.
    sink->onEvent = nullptr;
    ASSERT_EQ(Open(file, flv), S_OK);
    EXPECT_EQ(s.videoStream.entries.size(), 200u);
  }
  // Another OpenFile from the event: the inner open stands, the outer one
  // reports that it lost its file.
  {
    auto file = NewFile();
    auto sink = Advise(file);
    FlvBuilder other;
    other.Header(false, true).VideoTag(0, kKey, kScreen, {1});
    const auto otherFile = other.ToTempFile();
    bool reopened = false;
    sink->onEvent = [&](LONG, SHORT*) {
      if (reopened) return;
      // Set before the inner open, because that open reports its progress to the same sink.
      // Without the flag the sink would start another open for each of those events.
      reopened = true;
      EXPECT_EQ(file->OpenFile(otherFile->Bstr()), S_OK);
    };
    EXPECT_EQ(Open(file, flv), kCancelled);
    const CFLVFileState& s = State(file);
    // These values belong to the inner open: the outer one, on its way out as cancelled, must not
    // close the file or clear the index that replaced its own.
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.videoStream.entries.size(), 1u);
    EXPECT_EQ(s.videoStream.fourCC, FourCC("SCRE"));
    ASSERT_TRUE(s.inputStream);
    EXPECT_TRUE(s.inputStream->IsOpen());
  }
}

TEST_F(OpenFileTest, ExceptionDuringTheScanIsAFormatError) {
  auto file = NewFile();
  auto sink = Advise(file);
  sink->onEvent = [](LONG, SHORT*) { throw std::runtime_error("sink failure"); };
  // The exception leaves Invoke and passes through the scan, but must not reach the host: it comes
  // back as a result code.
  EXPECT_EQ(Open(file, OneFrame()), kFormatError);
  // The input stream is back in place, open on the file.
  ASSERT_TRUE(State(file).inputStream);
  EXPECT_TRUE(State(file).inputStream->IsOpen());
}

TEST_F(OpenFileTest, ScanDoesNotReadFieldByField) {
  FlvBuilder flv;
  flv.Header(true, true);
  for (int i = 0; i < 3000; ++i) {
    flv.VideoTag(static_cast<std::uint32_t>(i * 40), i % 25 == 0 ? kKey : kInter, kH263, FlvBytes(60, 0x11));
    flv.AudioTag(static_cast<std::uint32_t>(i * 40), kPcmFlags, FlvBytes(30, 0x22));
  }
  const auto temp = flv.ToTempFile();
  auto file = NewFile();
  // Taken after the file has been written and the object made, so the difference covers OpenFile
  // alone.
  const auto before = ReadSystemCalls();
  if (!before) GTEST_SKIP() << "no read counter here";
  ASSERT_EQ(file->OpenFile(temp->Bstr()), S_OK);
  const long calls = *ReadSystemCalls() - *before;
  EXPECT_EQ(State(file).videoStream.entries.size(), 3000u);
  // About 400 kB and 6000 tags of a dozen fields each: a handful of fetches.
  EXPECT_LE(calls, 20);
}

// --- Decoder set-ups ---

TEST_F(OpenFileTest, VideoSetUpDescribesTheStream) {
  const FlvBytes meta = amf0::Body("onMetaData", amf0::EcmaArray({{"width", amf0::Number(160)},
                                                                  {"height", amf0::Number(120)},
                                                                  {"framerate", amf0::Number(10)},
                                                                  {"videodatarate", amf0::Number(200)}}));
  struct Row {
    int codecId;
    LONG decoderId;
    std::optional<LONG> codecIdOnFormat;
  };
  // The two Screen versions share one decoder, as do the two VP6 kinds. Only the Screen rows
  // expect the codec id to be written on the format as well.
  const Row rows[] = {{kH263, 270, std::nullopt}, {kScreen, 313, 313}, {kScreen2, 313, 313},
                      {kVp6, 300, std::nullopt},  {kVp6Alpha, 300, std::nullopt}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.codecId);
    NewCodecs();
    FlvBuilder flv;
    flv.Header(false, true).ScriptTag(0, meta).VideoTag(0, kKey, row.codecId, {1, 2}).VideoTag(100, kInter, row.codecId, {3});
    auto file = NewFile();
    ASSERT_EQ(Open(file, flv), S_OK);
    // One id in the list means the codec was asked once and no other decoder was tried.
    EXPECT_EQ(Video().codecIds, std::vector<LONG>{row.decoderId});
    EXPECT_EQ(Video().calls.setInputFormat, 1);
    EXPECT_EQ(Video().calls.beginDecompress, 1);
    ComPtr<IUnknown> copy;
    ASSERT_EQ(file->get_videoFormat(copy.put()), S_OK);
    auto format = copy.As<IHostVideoFormat>();
    ASSERT_TRUE(format);
    LONG fourCC = 0, width = 0, height = 0, bitRate = 0;
    double frameRate = 0;
    format->get_FourCC(&fourCC);
    format->get_Width(&width);
    format->get_Height(&height);
    format->get_BitRate(&bitRate);
    format->get_FrameRate(&frameRate);
    EXPECT_EQ(static_cast<std::uint32_t>(fourCC), State(file).videoStream.fourCC);
    EXPECT_EQ(width, 160);
    EXPECT_EQ(height, 120);
    EXPECT_EQ(frameRate, 10.0);
    // The metadata's 200 kbit/s, converted to bits per second before it reaches the format.
    EXPECT_EQ(bitRate, 200000);
    EXPECT_EQ(refhost::Inspect(format.get(), Property::DisplayWidth), 160);
    EXPECT_EQ(refhost::Inspect(format.get(), Property::DisplayHeight), 120);
    EXPECT_EQ(refhost::Inspect(format.get(), Property::CodecId), row.codecIdOnFormat);
  }
}

TEST_F(OpenFileTest, AvcSetUpHandsTheConfigurationRecordAsAnAvccBox) {
  FlvBuilder flv;
  flv.Header(false, true).VideoTag(0, kKey, kAvc, AvcPayload(0, 0, kAvcRecord)).VideoTag(0, kKey, kAvc, AvcPayload(1, 0, {0x65}));
  auto file = NewFile();
  ASSERT_EQ(Open(file, flv), S_OK);
  EXPECT_EQ(Video().codecIds, std::vector<LONG>{257});
  // The input format is set twice: first without configuration bytes, then with the record behind
  // the four letters of its box name. Decompression begins once, with both done.
  ASSERT_EQ(Video().calls.setInputFormat, 2);
  std::vector<BYTE> box = {'a', 'v', 'c', 'C'};
  box.insert(box.end(), kAvcRecord.begin(), kAvcRecord.end());
  EXPECT_FALSE(Video().inputFormats[0].configBytes.has_value());
  EXPECT_EQ(Video().inputFormats[1].configBytes, box);
  EXPECT_EQ(Video().calls.beginDecompress, 1);
}

TEST_F(OpenFileTest, VideoSetUpResultsDecideWhetherTheStreamStays) {
  struct Row {
    const char* name;
    std::function<void(fakes::VideoScript&)> script;
    bool avcWithoutRecord;
    LONG tracks;
    int beginCalls;
    bool format;
  };
  const Row rows[] = {
      {"usable", [](fakes::VideoScript&) {}, false, 1, 1, true},
      {"codec id refused", [](fakes::VideoScript& s) { s.refusedCodecIds = {270}; }, false, 0, 0, false},
      {"decompression fails", [](fakes::VideoScript& s) { s.beginDecompressResult = E_FAIL; }, false, 0, 1, true},
      {"decompression answers S_FALSE", [](fakes::VideoScript& s) { s.beginDecompressResult = S_FALSE; }, false, 0,
       1, true},
      {"no output format", [](fakes::VideoScript& s) { s.outputFormatClass.reset(); }, false, 1, 0, false},
      {"output format fails", [](fakes::VideoScript& s) { s.getOutputFormatResult = E_FAIL; }, false, 1, 0, false},
      {"AVC without configuration record", [](fakes::VideoScript&) {}, true, 0, 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    NewCodecs();
    // Has to come before Open, since the set-up runs inside it and reads the scripted results
    // there.
    row.script(Video().script);
    FlvBuilder flv;
    // The audio keeps the file open when the video is dropped, so a lost video stream shows in the
    // track values and not as a failed open.
    flv.Header(true, true).AudioTag(0, kPcmFlags, {1, 2});
    if (row.avcWithoutRecord) {
      flv.VideoTag(0, kKey, kAvc, AvcPayload(1, 0, {0x65}));
    } else {
      flv.VideoTag(0, kKey, kH263, {1});
    }
    auto file = NewFile();
    ASSERT_EQ(Open(file, flv), S_OK);
    LONG tracks = -1, number = -2;
    file->get_videoTracksCount(&tracks);
    file->get_videoTrackNumber(&number);
    // A stream is kept when the codec has no output format to offer, although decompression was
    // not begun. A begin that answers anything but S_OK, even S_FALSE, drops it.
    EXPECT_EQ(tracks, row.tracks);
    EXPECT_EQ(number, row.tracks == 1 ? 0 : -1);
    EXPECT_EQ(Video().calls.beginDecompress, row.beginCalls);
    ComPtr<IUnknown> copy;
    file->get_videoFormat(copy.put());
    // Dropping a stream does not take its format back: where the codec was accepted and
    // decompression failed, the format can still be read.
    EXPECT_EQ(static_cast<bool>(copy), row.format);
  }
  // Without audio, a dropped video stream leaves nothing to open.
  NewCodecs();
  Video().script.refusedCodecIds = {270};
  auto file = NewFile();
  EXPECT_EQ(Open(file, OneFrame()), kFormatError);
}

TEST_F(OpenFileTest, VideoSetUpStopsARunningCodecFirst) {
  for (const LONG state : {1, 2}) {
    SCOPED_TRACE(state);
    NewCodecs();
    // The scripted codec is already at work when it is created: state 1 must be ended as
    // compression, state 2 as decompression, and not the other way round.
    Video().state = state;
    auto file = NewFile();
    ASSERT_EQ(Open(file, OneFrame()), S_OK);
    EXPECT_EQ(Video().calls.endCompress, state == 1 ? 1 : 0);
    EXPECT_EQ(Video().calls.endDecompress, state == 2 ? 1 : 0);
  }
}

TEST_F(OpenFileTest, AudioSetUpBuildsTheFormatOfTheStreamClass) {
  struct Row {
    std::uint8_t flags;
    FlvBytes first;
    FlvBytes second;
    CLSID formatClass;
    LONG formatTag;
    LONG rate, channels, bits, mask;
  };
  // The MP3 row's flags claim 44100 Hz stereo while its frames say 22050 Hz mono, so its format
  // shows which source was used. The AAC row's first tag is its configuration.
  const Row rows[] = {
      {AudioFlags(kPcm, 2, 0, 0), {1, 2}, {3}, CLSID_HostPcmAudioFormat, 1, 22050, 1, 8, 0},
      {AudioFlags(kMp3, 3, 1, 1), Mp3Frame(), Mp3Frame(), CLSID_HostMp3AudioFormat, 0x55, 22050, 1, 16, 0},
      {kAacFlags, AacPayload(0, kAacConfig), AacPayload(1, {0x21}), CLSID_HostAacAudioFormat, 0xA106, 44100, 2, 16, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.formatTag);
    NewCodecs();
    const FlvBytes meta = amf0::Body("onMetaData", amf0::EcmaArray({{"audiodatarate", amf0::Number(64)}}));
    FlvBuilder flv;
    flv.Header(true, false).ScriptTag(0, meta).AudioTag(0, row.flags, row.first).AudioTag(30, row.flags, row.second);
    auto file = NewFile();
    ASSERT_EQ(Open(file, flv), S_OK);
    const _AudioStream& a = State(file).audioStream;
    EXPECT_EQ(Audio().workParameters, std::vector<LONG>{20});
    // The decoder's output and the record have to agree, or samples would be described to the host
    // wrongly.
    EXPECT_EQ(PcmFormat(Audio()),
              (std::vector<LONG>{a.sampleRate, a.channels, a.bitsPerSample, static_cast<LONG>(a.channelMask)}));
    ComPtr<IUnknown> copy;
    ASSERT_EQ(file->get_audioFormat(copy.put()), S_OK);
    auto format = copy.As<IHostAudioFormat>();
    ASSERT_TRUE(format);
    EXPECT_EQ(refhost::ClassIdOf(format.get()), row.formatClass);
    LONG tag = 0, rate = 0, bitRate = 0, channels = 0, bits = 0, mask = -1;
    format->get_FormatTag(&tag);
    format->get_SampleRate(&rate);
    format->get_BitRate(&bitRate);
    format->get_Channels(&channels);
    format->get_BitsPerSample(&bits);
    format->get_ChannelMask(&mask);
    EXPECT_EQ(tag, row.formatTag);
    EXPECT_EQ(rate, row.rate);
    EXPECT_EQ(bitRate, 64000);
    EXPECT_EQ(channels, row.channels);
    EXPECT_EQ(bits, row.bits);
    EXPECT_EQ(mask, row.mask);
    // The record the format was built from says the same.
    EXPECT_EQ(a.sampleRate, row.rate);
    EXPECT_EQ(a.channels, row.channels);
    // The reading position stands at the first entry once the file is open.
    EXPECT_EQ(a.currentIndex, 0u);
    EXPECT_EQ(a.currentTime, 0.0);
  }
}

TEST_F(OpenFileTest, AudioSetUpResultsDecideWhetherTheStreamStays) {
  struct Row {
    const char* name;
    std::function<void(fakes::AudioScript&)> script;
    bool noCodec;
    bool noFormatClass;
    LONG tracks;
  };
  // As with the video, S_FALSE counts as a refusal. In each failing row the audio is dropped, and
  // the video lets the open succeed.
  const Row rows[] = {
      {"usable", [](fakes::AudioScript&) {}, false, false, 1},
      {"work parameter refused", [](fakes::AudioScript& s) { s.setWorkParameterResult = E_FAIL; }, false, false, 0},
      {"work parameter answered S_FALSE", [](fakes::AudioScript& s) { s.setWorkParameterResult = S_FALSE; }, false,
       false, 0},
      {"no audio codec", [](fakes::AudioScript&) {}, true, false, 0},
      {"no format class", [](fakes::AudioScript&) {}, false, true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    NewCodecs();
    row.script(Audio().script);
    if (row.noCodec) audio_->FailCreation(REGDB_E_CLASSNOTREG);
    // Replaces the class for the whole process, not only for this object, which is why the row
    // puts the real one back at its end.
    if (row.noFormatClass) RegisterClassObject(CLSID_HostPcmAudioFormat, NotRegistered);
    FlvBuilder flv;
    flv.Header(true, true).VideoTag(0, kKey, kH263, {1}).AudioTag(0, kPcmFlags, {1, 2});
    auto file = NewFile();
    ASSERT_EQ(Open(file, flv), S_OK);
    LONG tracks = -1, number = -2;
    file->get_audioTracksCount(&tracks);
    file->get_audioTrackNumber(&number);
    EXPECT_EQ(tracks, row.tracks);
    EXPECT_EQ(number, row.tracks == 1 ? 0 : -1);
    RegisterClassObject(CLSID_HostPcmAudioFormat, refhost::CreateHostPcmAudioFormat);
  }
}

// --- Formats for the host ---

TEST_F(OpenFileTest, StreamFormatsAreHandedOutAsCopies) {
  auto file = NewFile();
  ComPtr<IUnknown> none;
  // Before any open there is no format, and that is a success with an empty result, not an error.
  EXPECT_EQ(file->get_videoFormat(none.put()), S_OK);
  EXPECT_FALSE(none);
  EXPECT_EQ(file->get_audioFormat(none.put()), S_OK);
  EXPECT_FALSE(none);
  // The two getters differ on a null pointer: the video one accepts it, the audio one reports an
  // invalid argument and sets the description.
  EXPECT_EQ(file->get_videoFormat(nullptr), S_OK);
  EXPECT_EQ(file->get_audioFormat(nullptr), kInvalidArgument);
  EXPECT_EQ(ErrorDescription(), u"Invalid argument.");

  FlvBuilder flv;
  flv.Header(true, true).VideoTag(0, kKey, kH263, {1}).AudioTag(0, kPcmFlags, {1, 2});
  ASSERT_EQ(Open(file, flv), S_OK);
  ComPtr<IUnknown> first, second;
  ASSERT_EQ(file->get_videoFormat(first.put()), S_OK);
  ASSERT_EQ(file->get_videoFormat(second.put()), S_OK);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.get(), second.get());
  EXPECT_NE(first.get(), static_cast<IUnknown*>(State(file).videoStream.format.get()));
  // The caller holds the only reference, so the component keeps no hold on what it gave out.
  EXPECT_EQ(RefCount(first.get()), 1u);
  // The host may change its copy freely. The stored format keeps 320, the default width of an
  // H.263 stream without metadata.
  first.As<IHostVideoFormat>()->put_Width(999);
  LONG width = 0;
  State(file).videoStream.format->get_Width(&width);
  EXPECT_EQ(width, 320);
  ComPtr<IUnknown> audio;
  ASSERT_EQ(file->get_audioFormat(audio.put()), S_OK);
  EXPECT_TRUE(audio.As<IHostAudioFormat>());
  EXPECT_EQ(RefCount(audio.get()), 1u);
}

TEST_F(OpenFileTest, FormatsOfferedForWritingUntilTheFirstOpen) {
  auto file = NewFile();
  LONG videoCount = 0, audioCount = 0;
  file->get_availableVideoFormatsCount(&videoCount);
  file->get_availableAudioFormatsCount(&audioCount);
  EXPECT_EQ(videoCount, 3);
  EXPECT_EQ(audioCount, 3);

  struct VideoRow {
    CLSID clsid;
    std::uint32_t fourCC;
    LONG codecId;
    std::optional<LONG> bitRate;
  };
  // The order is the index the host asks by. Only the AVC format is offered with a bit rate and
  // with its extra settings.
  const VideoRow videoRows[] = {{CLSID_HostVideoFormat, FourCC("H263"), 270, std::nullopt},
                                {CLSID_HostAvcVideoFormat, FourCC("avc1"), 8, 1200000},
                                {CLSID_HostVideoFormat, FourCC("SCRE"), 313, std::nullopt}};
  for (LONG i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const VideoRow& row = videoRows[i];
    ComPtr<IUnknown> object;
    ASSERT_EQ(file->get_availableVideoFormat(i, object.put()), S_OK);
    // A reference count of 1 shows that the offered format was made for this call and is not
    // shared with the component.
    EXPECT_EQ(RefCount(object.get()), 1u);
    auto format = object.As<IHostVideoFormat>();
    ASSERT_TRUE(format);
    EXPECT_EQ(refhost::ClassIdOf(object.get()), row.clsid);
    LONG fourCC = 0, bitRate = 0;
    format->get_FourCC(&fourCC);
    format->get_BitRate(&bitRate);
    EXPECT_EQ(static_cast<std::uint32_t>(fourCC), row.fourCC);
    EXPECT_EQ(refhost::Inspect(object.get(), Property::CodecId), row.codecId);
    EXPECT_EQ(bitRate, row.bitRate.value_or(0));
    const bool avc = row.bitRate.has_value();
    // The inspection gives no value where a setting was not made, so the other two formats must
    // answer with nothing and not with 0.
    EXPECT_EQ(refhost::Inspect(object.get(), Property::AvcSettingA), avc ? std::optional<LONG>(0) : std::nullopt);
    EXPECT_EQ(refhost::Inspect(object.get(), Property::AvcSettingB), avc ? std::optional<LONG>(0) : std::nullopt);
    EXPECT_EQ(refhost::Inspect(object.get(), Property::AvcSettingC), avc ? std::optional<LONG>(-1) : std::nullopt);
  }

  {
    ComPtr<IUnknown> object;
    ASSERT_EQ(file->get_availableAudioFormat(0, object.put()), S_OK);
    EXPECT_EQ(refhost::ClassIdOf(object.get()), CLSID_HostPcmAudioFormat);
    LONG tag = 0;
    object.As<IHostAudioFormat>()->get_FormatTag(&tag);
    EXPECT_EQ(tag, 1);
  }
  {
    ComPtr<IUnknown> object;
    ASSERT_EQ(file->get_availableAudioFormat(1, object.put()), S_OK);
    EXPECT_EQ(refhost::ClassIdOf(object.get()), CLSID_HostMp3AudioFormat);
    LONG tag = 0;
    object.As<IHostAudioFormat>()->get_FormatTag(&tag);
    EXPECT_EQ(tag, 0x55);
    const std::pair<Property, LONG> settings[] = {{Property::Mp3SettingA, -1}, {Property::Mp3SettingB, 0},
                                                  {Property::Mp3SettingC, 0},  {Property::Mp3SettingD, -1},
                                                  {Property::Mp3SettingE, 0},  {Property::Mp3SettingF, -1}};
    for (const auto& [property, value] : settings) EXPECT_EQ(refhost::Inspect(object.get(), property), value);
  }
  {
    ComPtr<IUnknown> object;
    ASSERT_EQ(file->get_availableAudioFormat(2, object.put()), S_OK);
    EXPECT_EQ(refhost::ClassIdOf(object.get()), CLSID_HostAacAudioFormat);
    auto format = object.As<IHostAudioFormat>();
    LONG tag = 0, rate = 0, channels = 0, bits = 0;
    format->get_FormatTag(&tag);
    format->get_SampleRate(&rate);
    format->get_Channels(&channels);
    format->get_BitsPerSample(&bits);
    EXPECT_EQ(tag, 0xA106);
    EXPECT_EQ(rate, 22050);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(refhost::Inspect(object.get(), Property::AacProfile), 2);
  }

  for (const LONG bad : {-1, 3, 1000}) {
    // Preset to a value that is not null, so the check below sees whether the call cleared the
    // pointer. It must not be dereferenced or released.
    IUnknown* object = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(file->get_availableVideoFormat(bad, &object), E_INVALIDARG);
    EXPECT_EQ(object, nullptr);
    object = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(file->get_availableAudioFormat(bad, &object), E_INVALIDARG);
    EXPECT_EQ(object, nullptr);
  }
  EXPECT_EQ(file->get_availableVideoFormat(0, nullptr), kInvalidArgument);
  EXPECT_EQ(file->get_availableAudioFormat(0, nullptr), kInvalidArgument);

  // A failing class creation is the result, and nothing is handed out.
  RegisterClassObject(CLSID_HostAvcVideoFormat, NotRegistered);
  IUnknown* object = reinterpret_cast<IUnknown*>(0x1);
  EXPECT_EQ(file->get_availableVideoFormat(1, &object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  RegisterClassObject(CLSID_HostAvcVideoFormat, refhost::CreateHostAvcVideoFormat);

  // Any open, even one that fails, ends the offer.
  TempFile missing(".flv");
  file->OpenFile(missing.Bstr());
  file->get_availableVideoFormatsCount(&videoCount);
  file->get_availableAudioFormatsCount(&audioCount);
  EXPECT_EQ(videoCount, 0);
  EXPECT_EQ(audioCount, 0);
  ComPtr<IUnknown> after;
  // With a count of 0 the first index is already out of range, so the answer is the same as for
  // index 3 before.
  EXPECT_EQ(file->get_availableVideoFormat(0, after.put()), E_INVALIDARG);
  EXPECT_EQ(file->get_availableAudioFormat(0, after.put()), E_INVALIDARG);
}

ComPtr<IHostVideoFormat> NewVideoFormat(std::uint32_t fourCC) {
  ComPtr<IHostVideoFormat> format;
  EXPECT_EQ(CoCreateInstance(CLSID_HostVideoFormat, nullptr, CLSCTX_INPROC_SERVER, IID_IHostVideoFormat,
                             format.put_void()),
            S_OK);
  // Each property gets a value that differs from the defaults seen above, so a field that was not
  // taken over would show in the record.
  format->put_FourCC(static_cast<LONG>(fourCC));
  format->put_FrameRate(29.97);
  format->put_Width(640);
  format->put_Height(480);
  format->put_BitRate(800000);
  return format;
}

TEST_F(OpenFileTest, PutVideoFormatChoosesTheEncoder) {
  struct Row {
    std::uint32_t given;
    HRESULT result;
    std::int32_t hostCodecId;
    std::uint32_t fourCC;
  };
  // Spellings are matched without regard to case for some codes, and the record gets the unified
  // code: vp61 is stored as VP6F and h264 as AVC1. The H.263 kinds keep the code they were given.
  const Row rows[] = {
      {FourCC("H263"), S_OK, 270, FourCC("H263")}, {FourCC("s263"), S_OK, 270, FourCC("s263")},
      {FourCC("FLV1"), S_OK, 270, FourCC("FLV1")}, {FourCC("AVC1"), S_OK, 8, FourCC("AVC1")},
      {FourCC("h264"), S_OK, 8, FourCC("AVC1")},   {FourCC("avc1"), S_OK, 8, FourCC("AVC1")},
      {FourCC("VP60"), S_OK, 300, FourCC("VP6F")}, {FourCC("vp61"), S_OK, 300, FourCC("VP6F")},
      {FourCC("vp62"), S_OK, 300, FourCC("VP6F")}, {FourCC("VP6F"), S_OK, 300, FourCC("VP6F")},
      {FourCC("scre"), S_OK, 313, FourCC("SCRE")}, {FourCC("VP6A"), S_FALSE, 77, FourCC("VP6A")},
      {FourCC("XVID"), S_FALSE, 77, FourCC("XVID")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.given);
    auto file = NewFile();
    // Planted so that an unknown code can be told from a chosen one: with S_FALSE the old id has
    // to survive, though size, rates and format are taken over all the same.
    State(file).videoStream.hostCodecId = 77;
    auto format = NewVideoFormat(row.given);
    EXPECT_EQ(file->put_videoFormat(format.get()), row.result);
    const _VideoStream& v = State(file).videoStream;
    EXPECT_EQ(v.hostCodecId, row.hostCodecId);
    EXPECT_EQ(v.fourCC, row.fourCC);
    EXPECT_EQ(v.frameRate, 29.97);
    EXPECT_EQ(v.width, 640);
    EXPECT_EQ(v.height, 480);
    EXPECT_EQ(v.dataRate, 800000);
    EXPECT_EQ(v.format.get(), format.get());
    LONG reported = 0;
    format->get_FourCC(&reported);
    const bool avc = row.hostCodecId == 8;
    // Only AVC is written back to the host's object, with code, codec id and a setting. For VP60
    // the record says VP6F while the format still says VP60.
    EXPECT_EQ(static_cast<std::uint32_t>(reported), avc ? FourCC("AVC1") : row.given);
    EXPECT_EQ(refhost::Inspect(format.get(), Property::CodecId), avc ? std::optional<LONG>(8) : std::nullopt);
    EXPECT_EQ(refhost::Inspect(format.get(), Property::AvcSettingC), avc ? std::optional<LONG>(-1) : std::nullopt);
  }

  auto file = NewFile();
  EXPECT_EQ(file->put_videoFormat(nullptr), S_OK);
  auto format = NewVideoFormat(FourCC("H263"));
  ASSERT_EQ(file->put_videoFormat(format.get()), S_OK);
  EXPECT_EQ(RefCount(format.get()), 2u);  // ours and the stored one
  // An object that is no video format clears the stored one.
  ComPtr<IHostAudioFormat> audio;
  CoCreateInstance(CLSID_HostPcmAudioFormat, nullptr, CLSCTX_INPROC_SERVER, IID_IHostAudioFormat, audio.put_void());
  EXPECT_EQ(file->put_videoFormat(audio.get()), S_OK);
  EXPECT_FALSE(State(file).videoStream.format);
  // Clearing the stored format releases it, which leaves only the reference held here.
  EXPECT_EQ(RefCount(format.get()), 1u);
}

TEST_F(OpenFileTest, PutAudioFormatTakesTheHostChoice) {
  struct Row {
    const char* name;
    CLSID clsid;
    LONG formatTag;
    LONG bitRate;
    std::int32_t dataRate;     // stored afterwards
    LONG formatBitRate;        // what the format reports afterwards
  };
  // The MP3 format object ends up in kbit/s while the record stays in bit/s: 400000 is first
  // limited to 320000, then given back to the format as 320.
  const Row rows[] = {
      {"PCM", CLSID_HostPcmAudioFormat, 1, 1411200, 1411200, 1411200},
      {"AAC", CLSID_HostAacAudioFormat, 0xA106, 128000, 128000, 128000},
      {"MP3", CLSID_HostMp3AudioFormat, 0x55, 128000, 128000, 128},
      {"MP3 above 320 kbit/s", CLSID_HostMp3AudioFormat, 0x55, 400000, 320000, 320},
      // A tag without its extension interface: left as it is.
      {"PCM object with the MP3 tag", CLSID_HostPcmAudioFormat, 0x55, 400000, 400000, 400000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ComPtr<IHostAudioFormat> format;
    ASSERT_EQ(CoCreateInstance(row.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IHostAudioFormat, format.put_void()), S_OK);
    format->put_FormatTag(row.formatTag);
    format->put_SampleRate(44100);
    format->put_BitsPerSample(16);
    format->put_BitRate(row.bitRate);
    format->put_Channels(2);
    format->put_ChannelMask(3);
    auto file = NewFile();
    EXPECT_EQ(file->put_audioFormat(format.get()), S_OK);
    const _AudioStream& a = State(file).audioStream;
    EXPECT_EQ(a.formatTag, static_cast<std::uint32_t>(row.formatTag));
    EXPECT_EQ(a.sampleRate, 44100);
    EXPECT_EQ(a.bitsPerSample, 16);
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(a.channelMask, 3u);
    EXPECT_EQ(a.dataRate, row.dataRate);
    EXPECT_EQ(a.format.get(), format.get());
    LONG bitRate = 0, rate = 0;
    format->get_BitRate(&bitRate);
    format->get_SampleRate(&rate);
    EXPECT_EQ(bitRate, row.formatBitRate);
    EXPECT_EQ(rate, 44100);
    if (row.clsid == CLSID_HostMp3AudioFormat) {
      // The MP3 row values depend on the extension interface, and this setting shows that it was
      // reached.
      EXPECT_EQ(refhost::Inspect(format.get(), Property::Mp3SettingB), 0);
    }
  }
  auto file = NewFile();
  EXPECT_EQ(file->put_audioFormat(nullptr), S_OK);
  // The temporary lasts until the end of the call. It is no audio format, so nothing is stored,
  // and the call still succeeds.
  EXPECT_EQ(file->put_audioFormat(NewVideoFormat(FourCC("H263")).get()), S_OK);
  EXPECT_FALSE(State(file).audioStream.format);
}

TEST_F(OpenFileTest, CompressedSwitchesAreResetByOpening) {
  auto file = NewFile();
  VARIANT_BOOL video = 1, audio = 1;
  file->get_CompressedVideo(&video);
  file->get_CompressedAudio(&audio);
  EXPECT_EQ(video, 0);
  EXPECT_EQ(audio, 0);
  EXPECT_EQ(file->put_CompressedVideo(VARIANT_TRUE), S_OK);
  // The value is kept as given, so 5 comes back as 5 and is not turned into VARIANT_TRUE.
  EXPECT_EQ(file->put_CompressedAudio(5), S_OK);
  file->get_CompressedVideo(&video);
  file->get_CompressedAudio(&audio);
  EXPECT_EQ(video, VARIANT_TRUE);
  EXPECT_EQ(audio, 5);
  ASSERT_EQ(Open(file, OneFrame()), S_OK);
  file->get_CompressedVideo(&video);
  file->get_CompressedAudio(&audio);
  // Both switches go back to 0 on an open, so a host that wants compressed data has to set them
  // after opening.
  EXPECT_EQ(video, 0);
  EXPECT_EQ(audio, 0);
}

TEST_F(OpenFileTest, TransformFilterComesFromTheVideoCodec) {
  auto file = NewFile();
  // Preset to a value that is not null, to show that the pointer is cleared when no file is open.
  IUnknown* filter = reinterpret_cast<IUnknown*>(0x1);
  EXPECT_EQ(file->get_VideoFrameTrasformFilter(&filter), S_OK);
  EXPECT_EQ(filter, nullptr);

  ASSERT_EQ(Open(file, OneFrame()), S_OK);
  ComPtr<IUnknown> none;
  EXPECT_EQ(file->get_VideoFrameTrasformFilter(none.put()), S_OK);
  EXPECT_FALSE(none);

  // Changed after the open, and the next call already returns a filter: the codec is asked on each
  // call and the earlier empty answer is not kept.
  Video().script.transformFilter = true;
  ComPtr<IUnknown> given;
  EXPECT_EQ(file->get_VideoFrameTrasformFilter(given.put()), S_OK);
  ASSERT_TRUE(given);
  EXPECT_TRUE(given.As<IHostVideoTransformFilter>());
  EXPECT_EQ(RefCount(given.get()), 1u);
}

}  // namespace
