// What the reading, audio and seeking tests share: small built FLV files
// opened through OpenFile, the scripted fake codecs in place of the host's,
// and plain records of what ReadVideo and ReadAudio(Samples) delivered.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "object/flv_file3.h"
#include "platform/class_table.h"
#include "refhost/com_object.h"
#include "refhost/inspect.h"
#include "refhost/media_objects.h"
#include "refhost/refhost.h"
#include "support/amf0_builder.h"
#include "support/component_module.h"
#include "support/fake_codecs.h"
#include "support/flv_builder.h"
#include "support/forwarding_sample.h"

namespace reading_test {

using fakes::Bytes;

// FLV codec ids and frame types.
constexpr int kH263 = 2;
constexpr int kScreen = 3;
constexpr int kVp6 = 4;
constexpr int kVp6Alpha = 5;
constexpr int kAvc = 7;
constexpr int kKey = 1;
constexpr int kInter = 2;

// FLV sound formats and rate indexes.
constexpr int kSoundPcm = 0;
constexpr int kSoundMp3 = 2;
constexpr int kSoundAac = 10;
constexpr int kRate22k = 2;
constexpr int kRate44k = 3;

constexpr HRESULT kFormatError = MakeHResult(0x80040304u);
constexpr HRESULT kMemoryError = MakeHResult(0x80040302u);

// An AVC decoder configuration record (version 1, baseline, one SPS, one PPS).
inline const FlvBytes kAvcRecord = {0x01, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0x00, 0x04, 0x67,
                                    0x42, 0xC0, 0x1E, 0x01, 0x00, 0x02, 0x68, 0xCE};
// AudioSpecificConfig: AAC-LC, 44100 Hz, two channels.
inline const FlvBytes kAacConfig = {0x12, 0x10};

inline ComPtr<IFLVFile3> NewFile() {
  ComPtr<IFLVFile3> file;
  EXPECT_EQ(CreateLinkedFLVFile3(IID_IFLVFile3, file.put_void()), S_OK);
  return file;
}

inline CFLVFileState& State(const ComPtr<IFLVFile3>& file) {
  return static_cast<CFLVFile3*>(file.get())->State();
}

// An onMetaData tag body with the given numeric keys.
inline FlvBytes Meta(const std::vector<std::pair<const char*, double>>& values) {
  std::vector<amf0::Prop> props;
  for (const auto& [name, value] : values) props.push_back({name, amf0::Number(value)});
  return amf0::Body("onMetaData", amf0::EcmaArray(props));
}

inline double VideoTime(const ComPtr<IFLVFile3>& file) {
  double t = -1;
  file->get_videoCurrentTime(&t);
  return t;
}
inline double AudioTime(const ComPtr<IFLVFile3>& file) {
  double t = -1;
  file->get_audioCurrentTime(&t);
  return t;
}

// One ReadVideo as the host saw it.
struct Frame {
  HRESULT hr = E_UNEXPECTED;
  ComPtr<IUnknown> object;  // null: nothing delivered
  std::optional<LONG> kind;
  std::optional<LONG> discontinuity;
  std::optional<LONG> keyFrameFlag;
  std::optional<LONG> fourCC;
  double start = -1;
  double duration = -1;
  Bytes bytes;  // a compressed sample's bytes
  LONG width = -1;
  LONG height = -1;
  // A fake codec's picture: the number of the input it came from.
  int number = -1;

  bool IsPicture() const { return kind == refhost::kKindPicture; }
  bool IsCompressed() const { return kind == refhost::kKindCompressed; }
  // A picture whose every byte is zero.
  bool black = false;
};

inline Frame ReadFrame(const ComPtr<IFLVFile3>& file) {
  Frame f;
  f.hr = file->ReadVideo(f.object.put());
  if (!f.object) return f;
  using refhost::Property;
  f.kind = refhost::Inspect(f.object.get(), Property::Kind);
  f.discontinuity = refhost::Inspect(f.object.get(), Property::Discontinuity);
  f.keyFrameFlag = refhost::Inspect(f.object.get(), Property::KeyFrameFlag);
  f.fourCC = refhost::Inspect(f.object.get(), Property::FourCC);
  if (auto sample = f.object.As<IHostSample>()) {
    sample->get_StartTime(&f.start);
    sample->get_Duration(&f.duration);
    if (f.IsCompressed()) f.bytes = refhost::SampleBytes(sample.get());
  }
  if (auto picture = f.object.As<IHostPictureFrame>()) {
    picture->get_Width(&f.width);
    picture->get_Height(&f.height);
    BYTE* data = nullptr;
    LONG capacity = 0;
    picture->get_Data(&data);
    picture->get_Capacity(&capacity);
    if (data != nullptr && capacity >= 2) f.number = data[0] | (data[1] << 8);
    f.black = true;
    for (LONG i = 0; data != nullptr && i < capacity; ++i) f.black = f.black && data[i] == 0;
  }
  return f;
}

// One audio read as the host saw it; the wave header is split off by its
// extra-size field.
struct Audio {
  HRESULT hr = E_UNEXPECTED;
  ComPtr<IUnknown> object;
  std::optional<LONG> discontinuity;
  double start = -1;
  double duration = -1;
  Bytes header;
  Bytes data;

  std::uint16_t Field16(std::size_t offset) const {
    return static_cast<std::uint16_t>(header[offset] | (header[offset + 1] << 8));
  }
  std::uint32_t Field32(std::size_t offset) const {
    return static_cast<std::uint32_t>(Field16(offset)) | (static_cast<std::uint32_t>(Field16(offset + 2)) << 16);
  }
};

inline Audio Describe(Audio a) {
  if (!a.object) return a;
  a.discontinuity = refhost::Inspect(a.object.get(), refhost::Property::Discontinuity);
  if (auto buffer = a.object.As<IHostAudioBuffer>()) {
    buffer->get_StartTime(&a.start);
    buffer->get_Duration(&a.duration);
    const Bytes bytes = refhost::SampleBytes(buffer.get());
    std::size_t headerLength = 0;
    if (bytes.size() >= 18) headerLength = std::min<std::size_t>(bytes.size(), 18u + (bytes[16] | (bytes[17] << 8)));
    a.header.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(headerLength));
    a.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(headerLength), bytes.end());
  }
  return a;
}

inline Audio ReadSamples(const ComPtr<IFLVFile3>& file, LONG count) {
  Audio a;
  a.hr = file->ReadAudioSamples(count, a.object.put());
  return Describe(std::move(a));
}

inline Audio ReadDuration(const ComPtr<IFLVFile3>& file, double ms) {
  Audio a;
  a.hr = file->ReadAudio(ms, a.object.put());
  return Describe(std::move(a));
}

// Video tags of one codec at the given times; frame i's data is
// prefix + {i, 0xB1}, a key frame every keyEvery frames from the first.
struct VideoTags {
  int codecId = kH263;
  std::vector<std::uint32_t> times;
  int keyEvery = 1;
  FlvBytes prefix;
};

inline VideoTags Tags(int codecId, std::vector<std::uint32_t> times, int keyEvery = 1, FlvBytes prefix = {}) {
  VideoTags tags;
  tags.codecId = codecId;
  tags.times = std::move(times);
  tags.keyEvery = keyEvery;
  tags.prefix = std::move(prefix);
  return tags;
}

inline FlvBytes FrameData(const VideoTags& tags, std::size_t i) {
  FlvBytes data = tags.prefix;
  data.push_back(static_cast<std::uint8_t>(i));
  data.push_back(0xB1);
  return data;
}

// Times from first every step ms, count of them.
inline std::vector<std::uint32_t> Every(std::uint32_t first, std::uint32_t step, std::size_t count) {
  std::vector<std::uint32_t> times;
  for (std::size_t i = 0; i < count; ++i) times.push_back(first + static_cast<std::uint32_t>(i) * step);
  return times;
}

inline void AddVideo(FlvBuilder& flv, const VideoTags& tags) {
  if (tags.codecId == kAvc) flv.VideoTag(0, kKey, kAvc, AvcPayload(0, 0, kAvcRecord));
  for (std::size_t i = 0; i < tags.times.size(); ++i) {
    const int type = static_cast<int>(i) % tags.keyEvery == 0 ? kKey : kInter;
    flv.VideoTag(tags.times[i], type, tags.codecId, FrameData(tags, i));
  }
}

// Audio tags at the given times with the flags byte and data bytes of tag i.
inline void AddAudio(FlvBuilder& flv, const std::vector<std::uint32_t>& times, std::uint8_t flags,
                     const std::function<FlvBytes(std::size_t)>& data) {
  for (std::size_t i = 0; i < times.size(); ++i) flv.AudioTag(times[i], flags, data(i));
}

// PCM tags (4 bytes, the tag's number in the first) at 44100 Hz, stereo, 16 bits.
inline FlvBytes PcmData(std::size_t i) { return {static_cast<std::uint8_t>(i), 0xA2, 0xA3, 0xA4}; }

// Reading tests: the reference host's media objects with the scripted fake
// codecs, and every host object released at the end.
class ReadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    refhost::RegisterRefHostClasses();
    video_.emplace();
    audio_.emplace();
    live_ = refhost::LiveObjectCount();
  }
  void TearDown() override {
    // Outputs a fake codec still withholds are its own, not leaks.
    EXPECT_EQ(refhost::LiveObjectCount() - static_cast<long>(video()->HeldOutputs()), live_);
    EXPECT_EQ(video_->ForeignReferences(), 0u);
    EXPECT_EQ(audio_->ForeignReferences(), 0u);
    video_.reset();
    audio_.reset();
    refhost::RegisterRefHostClasses();
  }

  HRESULT Open(const ComPtr<IFLVFile3>& file, const FlvBuilder& flv) {
    const auto temp = flv.ToTempFile();
    return file->OpenFile(temp->Bstr());
  }
  // A new object with the built file open; fails the test when it does not open.
  ComPtr<IFLVFile3> OpenNew(const FlvBuilder& flv) {
    auto file = NewFile();
    EXPECT_EQ(Open(file, flv), S_OK);
    return file;
  }

  fakes::FakeVideoCodec* video() { return video_->get(); }
  fakes::FakeAudioCodec* audio() { return audio_->get(); }

  std::optional<fakes::ScopedFakeVideoCodec> video_;
  std::optional<fakes::ScopedFakeAudioCodec> audio_;
  long live_ = 0;
};

}  // namespace reading_test
