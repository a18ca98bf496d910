// Reading audio: whole tags (count 0) as stored or converted, exact sample
// counts joined across tags with the leftover kept between calls, silence
// before the first tag, counts from durations, the end of the index, the
// tag buffer layouts, refused requests and damaged index entries.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "reading_support.h"
#include "support/byte_cat.h"

namespace reading_test {
namespace {

const std::uint8_t kPcm44k = AudioFlags(kSoundPcm, kRate44k, 1, 1);
const std::uint8_t kPcm22k = AudioFlags(kSoundPcm, kRate22k, 1, 1);
// What the fake codec gives per tag, and the bytes of one such stereo 16-bit frame.
constexpr int kFramesPerTag = 1152;
constexpr std::size_t kFrameBytes = 4;

// An audio-only file of PCM tags at the given times.
FlvBuilder PcmFile(const std::vector<std::uint32_t>& times, std::uint8_t flags = kPcm44k) {
  FlvBuilder flv;
  flv.Header(true, false);
  AddAudio(flv, times, flags, PcmData);
  return flv;
}

// One MPEG-2 Layer III frame (22050 Hz, 32 kbit/s, mono, 104 bytes) whose
// tenth byte holds n.
FlvBytes Mp3Frame(std::size_t n) {
  FlvBytes frame(104, 0);
  frame[0] = 0xFF;
  frame[1] = 0xF3;
  frame[2] = 0x40;
  frame[3] = 0xC0;
  frame[10] = static_cast<std::uint8_t>(n);
  return frame;
}

Bytes Filled(std::size_t count, BYTE value) { return Bytes(count, value); }

// An audio buffer of a host whose Allocate leaves the valid size at 0.
class SizeLosingBuffer final : public ForwardingSample<IHostAudioBuffer> {
 public:
  using ForwardingSample::ForwardingSample;
  HRESULT STDMETHODCALLTYPE Allocate(LONG bytes) override {
    const HRESULT hr = Inner()->Allocate(bytes);
    Inner()->put_Size(0);
    return hr;
  }
};

// An audio buffer of a host that gets shortfall bytes fewer than asked for.
class ShortBuffer final : public ForwardingSample<IHostAudioBuffer> {
 public:
  using ForwardingSample::ForwardingSample;
  static inline LONG shortfall = 0;
  HRESULT STDMETHODCALLTYPE Allocate(LONG bytes) override {
    return Inner()->Allocate(std::max<LONG>(bytes - shortfall, 0));
  }
};

// An audio buffer of a host that has memory for the first withData
// buffers it makes only: the later ones have no data pointer.
class DatalessBuffer final : public ForwardingSample<IHostAudioBuffer> {
 public:
  explicit DatalessBuffer(ComPtr<IHostAudioBuffer> inner)
      : ForwardingSample(std::move(inner)), dataless_(made++ >= withData) {}
  static inline int made = 0;
  static inline int withData = 0;
  HRESULT STDMETHODCALLTYPE get_Data(BYTE** data) override {
    if (!dataless_) return Inner()->get_Data(data);
    *data = nullptr;
    return S_OK;
  }

 private:
  const bool dataless_;
};

using ReadAudioTest = ReadingTest;

TEST_F(ReadAudioTest, PositiveCountsJoinTagsAndKeepTheLeftover) {
  auto file = OpenNew(PcmFile(Every(0, 26, 4)));
  const Audio first = ReadSamples(file, 1000);
  ASSERT_EQ(first.hr, S_OK);
  // The PCM header of the stream: 16-bit stereo at 44100 Hz.
  ASSERT_EQ(first.header.size(), 18u);
  EXPECT_EQ(first.Field16(0), 1);
  EXPECT_EQ(first.Field16(2), 2);
  EXPECT_EQ(first.Field32(4), 44100u);
  EXPECT_EQ(first.Field32(8), 176400u);
  EXPECT_EQ(first.Field16(12), 4);
  EXPECT_EQ(first.Field16(14), 16);
  EXPECT_EQ(first.data, Filled(1000 * kFrameBytes, 1));
  EXPECT_EQ(first.start, 0.0);
  EXPECT_DOUBLE_EQ(first.duration, 1000 * 1000.0 / 44100);
  EXPECT_EQ(State(file).audioStream.carryLength, 152 * 4);

  const Audio second = ReadSamples(file, 1000);
  EXPECT_EQ(second.data, Cat({Filled(152 * kFrameBytes, 1), Filled(848 * kFrameBytes, 2)}));
  EXPECT_DOUBLE_EQ(second.start, first.duration);
  EXPECT_DOUBLE_EQ(AudioTime(file), 2000 * 1000.0 / 44100);
  EXPECT_EQ(State(file).audioStream.carryLength, (kFramesPerTag - 848) * 4);
  EXPECT_EQ(audio()->calls.convert, 2);
}

TEST_F(ReadAudioTest, CountZeroGivesOneConvertedTagPerCall) {
  auto file = OpenNew(PcmFile({0, 26, 52}));
  // The time stays at the truncated start: the same start, growing durations.
  const double durations[] = {0, 26, 52};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Audio a = ReadSamples(file, 0);
    ASSERT_EQ(a.hr, S_OK);
    EXPECT_EQ(a.data, Filled(kFramesPerTag * kFrameBytes, static_cast<BYTE>(i + 1)));
    EXPECT_EQ(a.start, 0.0);
    EXPECT_EQ(a.duration, durations[i]);
    // The codec got the stored tag: its 18-byte header, then the payload.
    const Bytes& seen = audio()->inputs.at(static_cast<std::size_t>(i)).bytes;
    const FlvBytes stored = PcmData(static_cast<std::size_t>(i));
    EXPECT_EQ(Bytes(seen.begin() + 18, seen.end()), Bytes(stored.begin(), stored.end()));
    EXPECT_EQ(AudioTime(file), 0.0);
  }
  const Audio end = ReadSamples(file, 0);
  EXPECT_EQ(end.hr, S_OK);
  EXPECT_FALSE(end.object);
}

TEST_F(ReadAudioTest, CountZeroWithNothingConvertedIsAnEmptyBuffer) {
  audio()->script.framesPerInput = 0;
  auto file = OpenNew(PcmFile({0, 26}));
  const Audio a = ReadSamples(file, 0);
  ASSERT_EQ(a.hr, S_OK);
  ASSERT_TRUE(a.object);
  EXPECT_TRUE(a.header.empty());
  EXPECT_TRUE(a.data.empty());
  EXPECT_EQ(State(file).audioStream.currentIndex, 1u);
}

TEST_F(ReadAudioTest, CountZeroBeforeTheFirstTagReadsTheTag) {
  auto file = OpenNew(PcmFile({100, 126, 152}, kPcm22k));
  int buffers = 0;
  for (int call = 0; call < 10; ++call) {
    const Audio a = ReadSamples(file, 0);
    ASSERT_EQ(a.hr, S_OK);
    if (!a.object) break;
    if (buffers == 0) {
      EXPECT_EQ(a.start, 0.0);
      EXPECT_EQ(a.duration, 100.0);
      EXPECT_FALSE(a.data.empty());
    }
    ++buffers;
  }
  EXPECT_EQ(buffers, 3);
}

TEST_F(ReadAudioTest, SilenceFillsTheTimeBeforeTheFirstTag) {
  struct Row {
    LONG count;
    std::size_t silentFrames;
    double duration;
    int converts;
  };
  const Row rows[] = {
      {1000, 1000, 1000 * 1000.0 / 22050, 0},  // wholly before the tag: about 45.35 ms
      {2205, 2205, 100.0, 0},                  // up to the tag exactly
      {4410, 2205, 200.0, 2},                  // past it: PCM of the first tags follows
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.count);
    audio_.reset();
    audio_.emplace();
    auto file = OpenNew(PcmFile(Every(100, 26, 10), kPcm22k));
    const Audio a = ReadSamples(file, row.count);
    ASSERT_EQ(a.hr, S_OK);
    const std::size_t pcmFrames = static_cast<std::size_t>(row.count) - row.silentFrames;
    const std::size_t fromSecond = pcmFrames > kFramesPerTag ? pcmFrames - kFramesPerTag : 0;
    EXPECT_EQ(a.data, Cat({Filled(row.silentFrames * kFrameBytes, 0), Filled((pcmFrames - fromSecond) * kFrameBytes, 1),
                            Filled(fromSecond * kFrameBytes, 2)}));
    EXPECT_EQ(a.start, 0.0);
    EXPECT_DOUBLE_EQ(a.duration, row.duration);
    EXPECT_DOUBLE_EQ(AudioTime(file), row.duration);
    EXPECT_EQ(audio()->calls.convert, row.converts);
  }
}

TEST_F(ReadAudioTest, DurationsBecomeEvenSampleCounts) {
  struct Row {
    double ms;
    std::size_t frames;
  };
  // 25 ms: 1102.5 + 0.5 = 1103, made even; 0.01 ms: 0, one whole tag.
  for (const Row& row : {Row{25, 1102}, Row{40, 1764}, Row{0.01, kFramesPerTag}}) {
    SCOPED_TRACE(row.ms);
    auto file = OpenNew(PcmFile(Every(0, 26, 4)));
    const Audio a = ReadDuration(file, row.ms);
    ASSERT_EQ(a.hr, S_OK);
    EXPECT_EQ(a.data.size(), row.frames * kFrameBytes);
  }
}

TEST_F(ReadAudioTest, EndOfTheIndexGivesWhatIsLeftThenNothing) {
  auto file = OpenNew(PcmFile({0, 26, 52}));
  double audioDuration = 0;
  file->get_audioDuration(&audioDuration);
  EXPECT_EQ(ReadSamples(file, 3000).data.size(), 3000 * kFrameBytes);
  const Audio rest = ReadSamples(file, 1000);
  ASSERT_EQ(rest.hr, S_OK);
  EXPECT_EQ(rest.data, Filled(456 * kFrameBytes, 3));
  EXPECT_DOUBLE_EQ(rest.duration, 456 * 1000.0 / 44100);
  for (int call = 0; call < 2; ++call) {
    const Audio end = ReadSamples(file, 1000);
    EXPECT_EQ(end.hr, S_OK);
    EXPECT_FALSE(end.object);
    EXPECT_LE(AudioTime(file), audioDuration - 1.0);
  }
}

TEST_F(ReadAudioTest, CompressedTagsKeepTheirPayloadBehindAStreamHeader) {
  struct Row {
    const char* name;
    std::uint8_t flags;
    std::function<FlvBytes(std::size_t)> payload;
    std::uint16_t formatTag, channels, blockAlign;
    std::uint32_t sampleRate;
  };
  const Row rows[] = {
      {"MP3", AudioFlags(kSoundMp3, kRate22k, 1, 0), Mp3Frame, 0x0055, 1, 2, 22050},
      {"PCM", kPcm44k, PcmData, 1, 2, 4, 44100},
  };
  // Every layout sets its size; the host's Allocate does not.
  ForwardingSample<IHostAudioBuffer>::Serve<SizeLosingBuffer>(CLSID_HostAudioBuffer, refhost::CreateHostAudioBuffer);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FlvBuilder flv;
    flv.Header(true, false);
    AddAudio(flv, Every(0, 26, 3), row.flags, row.payload);
    auto file = OpenNew(flv);
    ASSERT_EQ(file->put_CompressedAudio(VARIANT_TRUE), S_OK);
    for (std::size_t i = 0; i < 3; ++i) {
      const Audio a = ReadSamples(file, 0);
      ASSERT_EQ(a.hr, S_OK);
      ASSERT_EQ(a.header.size(), 18u);
      EXPECT_EQ(a.Field16(0), row.formatTag);
      EXPECT_EQ(a.Field16(2), row.channels);
      EXPECT_EQ(a.Field32(4), row.sampleRate);
      EXPECT_EQ(a.Field32(8), static_cast<std::uint32_t>(State(file).audioStream.dataRate / 8));
      EXPECT_EQ(a.Field16(12), row.blockAlign);
      EXPECT_EQ(a.Field16(14), 16);
      const FlvBytes payload = row.payload(i);
      EXPECT_EQ(a.data, Bytes(payload.begin(), payload.end()));
    }
    EXPECT_EQ(audio()->calls.convert, 0);
  }
}

// A tag buffer holds what the file holds when it is read: data cut off
// after the open comes out as the bytes still there.
TEST_F(ReadAudioTest, DataCutOffAfterTheOpenComesOutAsWhatIsLeft) {
  FlvBytes last(100000);
  for (std::size_t i = 0; i < last.size(); ++i) last[i] = static_cast<std::uint8_t>(i * 7);
  FlvBuilder flv;
  flv.Header(true, false).AudioTag(0, kPcm44k, PcmData(0)).AudioTag(26, kPcm44k, last);
  const auto temp = flv.ToTempFile();
  auto file = NewFile();
  ASSERT_EQ(file->OpenFile(temp->Bstr()), S_OK);
  ASSERT_EQ(file->put_CompressedAudio(VARIANT_TRUE), S_OK);
  constexpr std::size_t kCut = 1000;
  temp->Write(FlvBytes(flv.Bytes().begin(), flv.Bytes().end() - 4 - kCut));  // PreviousTagSize and data
  const FlvBytes first = PcmData(0);
  EXPECT_EQ(ReadSamples(file, 0).data, Bytes(first.begin(), first.end()));
  const Audio a = ReadSamples(file, 0);
  ASSERT_EQ(a.hr, S_OK);
  EXPECT_EQ(a.data, Bytes(last.begin(), last.end() - kCut));
}

// A tag buffer without a data pointer is "Memory error." and no buffer,
// whether the data goes from the file or, having come short, by the element.
TEST_F(ReadAudioTest, ATagBufferWithoutDataIsAMemoryError) {
  FlvBytes data(100000, 0x5A);
  FlvBuilder flv;
  flv.Header(true, false).AudioTag(0, kPcm44k, data);
  struct Row {
    const char* name;
    bool cut;      // the file shrinks after the open
    int withData;  // buffers that get memory
  };
  for (const Row& row : {Row{"from the file", false, 0}, Row{"came short", true, 1}}) {
    SCOPED_TRACE(row.name);
    const auto temp = flv.ToTempFile();
    auto file = NewFile();
    ASSERT_EQ(file->OpenFile(temp->Bstr()), S_OK);
    ASSERT_EQ(file->put_CompressedAudio(VARIANT_TRUE), S_OK);
    if (row.cut) temp->Write(FlvBytes(flv.Bytes().begin(), flv.Bytes().end() - 4 - 1000));
    DatalessBuffer::made = 0;
    DatalessBuffer::withData = row.withData;
    ForwardingSample<IHostAudioBuffer>::Serve<DatalessBuffer>(CLSID_HostAudioBuffer, refhost::CreateHostAudioBuffer);
    const Audio a = ReadSamples(file, 0);
    EXPECT_EQ(a.hr, kMemoryError);
    EXPECT_FALSE(a.object);
    EXPECT_EQ(DatalessBuffer::made, row.withData + 1);
    refhost::RegisterRefHostClasses();
  }
}

TEST_F(ReadAudioTest, CompressedPositiveCountsJoinThePayloadsAsIfPcm) {
  FlvBuilder flv;
  flv.Header(true, false);
  AddAudio(flv, Every(0, 26, 3), AudioFlags(kSoundMp3, kRate22k, 1, 0), Mp3Frame);
  auto file = OpenNew(flv);
  ASSERT_EQ(file->put_CompressedAudio(VARIANT_TRUE), S_OK);
  // Mono 16-bit: 104 sample frames are the 208 bytes of two payloads.
  const Audio a = ReadSamples(file, 104);
  ASSERT_EQ(a.hr, S_OK);
  const FlvBytes first = Mp3Frame(0), second = Mp3Frame(1);
  EXPECT_EQ(a.data, Cat({Bytes(first.begin(), first.end()), Bytes(second.begin(), second.end())}));
}

TEST_F(ReadAudioTest, CompressedAacTagsAreAdtsFramesBehindTheStoredHeader) {
  const std::vector<FlvBytes> raw = {{0x21, 0x10, 0x05}, {0x21, 0x11, 0x06, 0x07, 0x08}};
  FlvBuilder flv;
  flv.Header(true, false);
  const std::uint8_t flags = AudioFlags(kSoundAac, kRate44k, 1, 1);
  flv.AudioTag(0, flags, AacPayload(0, kAacConfig));
  flv.AudioTag(0, flags, AacPayload(1, raw[0]));
  flv.AudioTag(23, flags, AacPayload(1, raw[1]));
  ForwardingSample<IHostAudioBuffer>::Serve<SizeLosingBuffer>(CLSID_HostAudioBuffer, refhost::CreateHostAudioBuffer);
  auto file = OpenNew(flv);
  ASSERT_EQ(file->put_CompressedAudio(VARIANT_TRUE), S_OK);
  const auto& waveFormat = State(file).audioStream.waveFormat;
  const std::size_t headerLength = 18u + (waveFormat[16] | (waveFormat[17] << 8));
  for (const FlvBytes& frame : raw) {
    const Audio a = ReadSamples(file, 0);
    ASSERT_EQ(a.hr, S_OK);
    EXPECT_EQ(a.header, Bytes(waveFormat.begin(), waveFormat.begin() + static_cast<std::ptrdiff_t>(headerLength)));
    ASSERT_EQ(a.data.size(), 7 + frame.size());
    EXPECT_EQ(a.data[0], 0xFF);
    EXPECT_EQ(a.data[1] & 0xF0, 0xF0);
    const std::size_t frameLength = ((a.data[3] & 0x03u) << 11) | (a.data[4] << 3) | (a.data[5] >> 5);
    EXPECT_EQ(frameLength, 7 + frame.size());
    EXPECT_EQ(Bytes(a.data.begin() + 7, a.data.end()), Bytes(frame.begin(), frame.end()));
  }
}

// A host buffer with room for less than the tag takes the start of the
// stream header, ADTS header and frame, wherever the room ends.
TEST_F(ReadAudioTest, AnAacTagInAShortHostBufferIsCutAtItsCapacity) {
  const FlvBytes raw = {0x21, 0x10, 0x05, 0x06, 0x07};
  FlvBuilder flv;
  flv.Header(true, false);
  const std::uint8_t flags = AudioFlags(kSoundAac, kRate44k, 1, 1);
  flv.AudioTag(0, flags, AacPayload(0, kAacConfig));
  flv.AudioTag(0, flags, AacPayload(1, raw));
  const auto bufferBytes = [&](LONG shortfall) {
    ShortBuffer::shortfall = shortfall;
    ForwardingSample<IHostAudioBuffer>::Serve<ShortBuffer>(CLSID_HostAudioBuffer, refhost::CreateHostAudioBuffer);
    auto file = OpenNew(flv);
    EXPECT_EQ(file->put_CompressedAudio(VARIANT_TRUE), S_OK);
    const Audio a = ReadSamples(file, 0);
    EXPECT_EQ(a.hr, S_OK);
    Bytes bytes;
    BYTE* data = nullptr;
    LONG capacity = 0;
    if (auto buffer = a.object.As<IHostAudioBuffer>()) {
      buffer->get_Data(&data);
      buffer->get_Capacity(&capacity);
    }
    if (data != nullptr) bytes.assign(data, data + capacity);
    return bytes;
  };
  const Bytes whole = bufferBytes(0);
  ASSERT_GT(whole.size(), 7 + raw.size());
  const LONG frame = static_cast<LONG>(raw.size());
  struct Row {
    const char* name;
    LONG shortfall;
  };
  const Row rows[] = {{"the frame cut", 2},          {"no frame", frame},
                      {"the ADTS header cut", frame + 3}, {"no ADTS header", frame + 7},
                      {"the stream header cut", frame + 9}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(bufferBytes(row.shortfall), Bytes(whole.begin(), whole.end() - row.shortfall));
  }
}

TEST_F(ReadAudioTest, RefusedRequestsAllocateNothingAndChangeNothing) {
  auto file = OpenNew(PcmFile(Every(0, 26, 4)));
  ASSERT_EQ(ReadSamples(file, 100).hr, S_OK);
  _AudioStream& a = State(file).audioStream;
  // Unset layout fields get their defaults only on an accepted request.
  a.bitsPerSample = 0;
  a.channels = 0;
  const double time = a.currentTime;
  const auto index = a.currentIndex;
  const auto carry = a.carryLength;
  const long live = refhost::LiveObjectCount();
  const int converts = audio()->calls.convert;
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* name;
    std::function<Audio()> read;
  };
  const Row rows[] = {
      {"count -1", [&] { return ReadSamples(file, -1); }},
      {"count of 8 GiB", [&] { return ReadSamples(file, std::numeric_limits<LONG>::max()); }},
      {"count just past 2 GiB", [&] { return ReadSamples(file, 536870912); }},
      {"-1 ms", [&] { return ReadDuration(file, -1); }},
      {"NaN ms", [&] { return ReadDuration(file, std::nan("")); }},
      {"+inf ms", [&] { return ReadDuration(file, inf); }},
      {"-inf ms", [&] { return ReadDuration(file, -inf); }},
      {"1e12 ms", [&] { return ReadDuration(file, 1e12); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Audio r = row.read();
    EXPECT_EQ(r.hr, E_INVALIDARG);
    EXPECT_FALSE(r.object);
    EXPECT_EQ(refhost::LiveObjectCount(), live);
    EXPECT_EQ(a.currentTime, time);
    EXPECT_EQ(a.currentIndex, index);
    EXPECT_EQ(a.carryLength, carry);
    EXPECT_EQ(a.bitsPerSample, 0);
    EXPECT_EQ(a.channels, 0);
    EXPECT_EQ(audio()->calls.convert, converts);
  }
}

TEST_F(ReadAudioTest, LayoutDefaultsApplyBeforeTheBufferIsSized) {
  auto file = OpenNew(PcmFile(Every(0, 26, 4)));
  State(file).audioStream.bitsPerSample = 0;
  State(file).audioStream.channels = 0;
  const Audio r = ReadSamples(file, 100);
  ASSERT_EQ(r.hr, S_OK);
  ASSERT_EQ(r.header.size(), 18u);
  EXPECT_EQ(r.Field16(2), 2);
  EXPECT_EQ(r.Field16(14), 16);
  EXPECT_EQ(r.data.size(), 100 * kFrameBytes);
  EXPECT_EQ(State(file).audioStream.bitsPerSample, 16);
  EXPECT_EQ(State(file).audioStream.channels, 2);
}

// Metadata after the audio tags can leave a sample rate no tag gives (a
// value beyond 32 bits truncates to INT_MIN): a duration then asks for a
// count below any LONG, which is refused like one above.
TEST_F(ReadAudioTest, ADurationWhoseCountIsBelowAnyLongIsRefused) {
  FlvBuilder flv = PcmFile(Every(0, 26, 4));
  flv.ScriptTag(200, Meta({{"audiosamplerate", 3e76}}));
  auto file = OpenNew(flv);
  ASSERT_EQ(State(file).audioStream.sampleRate, std::numeric_limits<std::int32_t>::min());
  for (const double ms : {1045.0, 10.0}) {
    SCOPED_TRACE(ms);
    const Audio r = ReadDuration(file, ms);
    EXPECT_EQ(r.hr, E_INVALIDARG);
    EXPECT_FALSE(r.object);
  }
}

TEST_F(ReadAudioTest, ZeroSampleRateIsNoUsableAudio) {
  auto file = OpenNew(PcmFile(Every(0, 26, 4)));
  State(file).audioStream.sampleRate = 0;
  for (LONG count : {0, 100}) {
    const Audio r = ReadSamples(file, count);
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_FALSE(r.object);
  }
  const Audio r = ReadDuration(file, 40);
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_FALSE(r.object);
  EXPECT_EQ(audio()->calls.convert, 0);
}

TEST_F(ReadAudioTest, WithoutUsableAudioNothingIsRead) {
  FlvBuilder flv;
  flv.Header(false, true).VideoTag(0, kKey, kH263, {0x11, 0x22});
  auto file = NewFile();
  Audio r = ReadSamples(file, 100);
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_FALSE(r.object);
  ASSERT_EQ(Open(file, flv), S_OK);
  r = ReadSamples(file, 0);
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_FALSE(r.object);
  ASSERT_EQ(file->put_audioTracksCount(1), S_OK);
  r = ReadSamples(file, 100);
  EXPECT_EQ(r.hr, E_INVALIDARG);
  EXPECT_FALSE(r.object);
}

TEST_F(ReadAudioTest, EntriesThatHoldNoAudioTagEndTheReading) {
  FlvBuilder flv;
  flv.Header(true, true);
  AddAudio(flv, Every(0, 26, 3), kPcm44k, PcmData);
  const std::size_t videoAt = flv.Size();
  flv.VideoTag(0, kKey, kH263, {0x11, 0x22});
  struct Row {
    const char* name;
    std::uint64_t position;
  };
  for (const Row& row : {Row{"a video tag", videoAt}, Row{"past the end", flv.Size() + 100}}) {
    SCOPED_TRACE(row.name);
    auto file = OpenNew(flv);
    State(file).audioStream.entries[1].filePosition = row.position;
    EXPECT_EQ(ReadSamples(file, 0).hr, S_OK);
    for (int call = 0; call < 2; ++call) {
      const Audio r = ReadSamples(file, 0);
      EXPECT_EQ(r.hr, kFormatError);
      EXPECT_FALSE(r.object);
    }
    // A positive count delivers what came before the damaged entry.
    auto again = OpenNew(flv);
    State(again).audioStream.entries[1].filePosition = row.position;
    const Audio part = ReadSamples(again, 2000);
    EXPECT_EQ(part.hr, S_OK);
    EXPECT_EQ(part.data.size(), kFramesPerTag * kFrameBytes);
    const Audio none = ReadSamples(again, 2000);
    EXPECT_EQ(none.hr, S_OK);
    EXPECT_FALSE(none.object);
  }
}

TEST_F(ReadAudioTest, AFillGivesUpAfter250TagsWithoutPcm) {
  audio()->script.framesPerInput = 0;
  auto file = OpenNew(PcmFile(Every(0, 26, 300)));
  const Audio r = ReadSamples(file, 100);
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_FALSE(r.object);
  EXPECT_EQ(audio()->calls.convert, 250);
  EXPECT_EQ(State(file).audioStream.currentIndex, 250u);
}

}  // namespace
}  // namespace reading_test
