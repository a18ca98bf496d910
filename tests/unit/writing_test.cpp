// Writing FLV files: the header and metadata, video tags (compressed and
// through the encoder's frame slots), audio tags (AAC split at its ADTS
// headers, the AAC sequence headers), the drain of the encoders at the close,
// and the failures. Host objects come from the reference host; the codecs
// are the scripted fakes, served in place of refhost's. Every test reads
// back the bytes the component wrote.
#include <cmath>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "object/flv_file3.h"
#include "platform/error_info.h"
#include "refhost/com_object.h"
#include "refhost/refhost.h"
#include "support/byte_cat.h"
#include "support/com_helpers.h"
#include "support/component_module.h"
#include "support/fake_codecs.h"
#include "support/file_size_limit.h"
#include "support/flv_reader.h"
#include "support/forwarding_sample.h"
#include "support/host_builders.h"
#include "support/temp_file.h"

namespace {

// Results the component gives its host. The failure tests check them together with the text left
// as error information: "Memory error.", "File access error.", "Invalid operation." and "Index out
// of range.", in this order.
constexpr HRESULT kMemoryError = MakeHResult(0x80040302u);
constexpr HRESULT kFileAccessError = MakeHResult(0x80040303u);
constexpr HRESULT kInvalidOperation = MakeHResult(0x80040307u);
constexpr HRESULT kIndexOutOfRange = MakeHResult(0x8004030Au);
// Tag types of the FLV format, used to pick one stream out of a parsed file. The metadata tag has
// type 18 and is looked for in MetaOf.
constexpr std::uint8_t kAudio = 8;
constexpr std::uint8_t kVideo = 9;

// The bytes from an offset to the end, used to drop an ADTS header (7 bytes) or a tag's leading
// byte before comparing. The offset must not exceed the size, or the iterator range is invalid.
Bytes Tail(const Bytes& b, std::size_t from) { return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.end()); }

// A record of any 40 bytes; the writer treats it as opaque.
Bytes Record(std::size_t n = 40) {
  Bytes r(n);
  // With 40 bytes the values run from 0x30 to 0x57, below the letter a (0x61), so a record cannot
  // contain the marker avcC by chance. The sequence header tests rely on that.
  for (std::size_t i = 0; i < n; ++i) r[i] = static_cast<std::uint8_t>(0x30 + i);
  // Needs n to be at least 1.
  r[0] = 1;
  return r;
}

// A video frame of any kind that is not a compressed frame.
class PlainFrame final : public refhost::ComObject<IHostVideoFrame> {
 public:
  // The kind is whatever the test passes in, so a frame can report the compressed kind and still
  // lack the interface that goes with it.
  explicit PlainFrame(LONG kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_Kind(LONG* kind) override {
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Allocate(LONG) override { return E_NOTIMPL; }
  // Null data goes with a capacity and a size of 0, so the three getters agree on an empty frame.
  HRESULT STDMETHODCALLTYPE get_Data(BYTE** data) override {
    *data = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Capacity(LONG* c) override {
    *c = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Size(LONG* s) override {
    *s = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Size(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Discontinuity(VARIANT_BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_StartTime(double* ms) override {
    *ms = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StartTime(double) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Duration(double* ms) override {
    *ms = 40;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Duration(double) override { return S_OK; }

 private:
  // Just the frame and sample interfaces are answered here. A query for the compressed frame
  // interface therefore gets nothing, whatever get_Kind says.
  IUnknown* Find(REFIID riid) override {
    return riid == IID_IHostVideoFrame || riid == IID_IHostSample ? Identity() : nullptr;
  }
  LONG kind_;
};

using MetaItems = std::vector<std::pair<std::string, double>>;

// Expected metadata in the order the fields are listed, so a test can write Meta{0, 320, 240, 500,
// 25, 1411.2, 44100, 16}. Fields left out stay 0, which is what a file without that track carries.
// The duration is in seconds and the data rates are in thousands of bits per second.
struct Meta {
  double duration = 0, width = 0, height = 0, videodatarate = 0, framerate = 0, audiodatarate = 0,
         audiosamplerate = 0, audiosamplesize = 0;
  MetaItems Items() const {
    // The order is part of the check, since the lists are compared as vectors and some tests index
    // them: 0 is the duration, 1 the total duration, 5 the frame rate, 7 the audio sample rate.
    // One duration fills two entries.
    return {{"duration", duration},           {"totalduration", duration}, {"width", width},
            {"height", height},               {"videodatarate", videodatarate}, {"framerate", framerate},
            {"audiodatarate", audiodatarate}, {"audiosamplerate", audiosamplerate},
            {"audiosamplesize", audiosamplesize}};
  }
};

// Time and body of a tag. Comparing whole lists of these checks the number of tags, their order,
// their times and their bytes in one step.
struct Stamp {
  std::uint32_t time;
  Bytes data;
  bool operator==(const Stamp&) const = default;
};
std::vector<Stamp> Stamps(const std::vector<FlvTag>& tags) {
  std::vector<Stamp> out;
  for (const FlvTag& t : tags) out.push_back({t.time, t.data});
  return out;
}
std::vector<std::uint32_t> Times(const std::vector<FlvTag>& tags) {
  std::vector<std::uint32_t> out;
  for (const FlvTag& t : tags) out.push_back(t.time);
  return out;
}

std::u16string TakeErrorText() {
  ComPtr<IErrorInfo> info;
  // Fetching the error object also clears it, by the rule of COM, so a second call reports
  // "(none)" unless another failure came in between. Tests clear leftovers with SetErrorInfo(0,
  // nullptr) before the call they examine.
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return u"(none)";
  CBstr text;
  info->GetDescription(text.put());
  return std::u16string(text.View());
}

// The defaults describe a stream with no bit rate and no codec configuration. A configuration
// matters for AVC, where the sequence header is taken from it.
VideoFormatSpec Video(const char* fourCC, double fps, LONG width, LONG height, LONG bitRate = 0, Bytes config = {},
                      bool avcClass = false) {
  VideoFormatSpec v;
  v.fourCC = fourCC;
  v.frameRate = fps;
  v.width = width;
  v.height = height;
  v.bitRate = bitRate;
  v.config = std::move(config);
  v.avcClass = avcClass;
  return v;
}

AudioFormatSpec Audio(LONG formatTag, LONG sampleRate, LONG channels, LONG bits, LONG bitRate = 0) {
  AudioFormatSpec a;
  a.formatTag = formatTag;
  a.sampleRate = sampleRate;
  a.channels = channels;
  a.bitsPerSample = bits;
  a.bitRate = bitRate;
  return a;
}

// Fixture that owns one component and the scripted codecs it will be given. The usual path is
// Describe, Create, some Write or Picture calls, then Close, which returns the parsed file.
// Encoder scripts have to be set before the step that uses them, and Create already uses some of
// them.
class Writing : public ::testing::Test {
 public:
  void SetUp() override {
    refhost::RegisterRefHostClasses();
    // Counted before the fakes and the component exist, so that TearDown can expect exactly this
    // number once they are gone again.
    live_ = refhost::LiveObjectCount();
    NewVideoCodec();
    audio_.emplace();
    // Unless a test scripts it, the audio encoder gives nothing back.
    AudioCodec().script.framesPerInput = 0;
    ASSERT_EQ(CreateLinkedFLVFile3(IID_IFLVFile3, file_.put_void()), S_OK);
  }

  void TearDown() override {
    // The component goes first: its references on the codecs are checked next, and they may be
    // held for as long as it lives.
    file_.Reset();
    // The component released every reference it took on the codecs.
    EXPECT_EQ(video_->ForeignReferences(), 0u);
    EXPECT_EQ(audio_->ForeignReferences(), 0u);
    video_.reset();
    audio_.reset();
    // Compared last, after both fakes are destroyed, because the count was taken before they were
    // made. A host object the component failed to release shows up here.
    EXPECT_EQ(refhost::LiveObjectCount(), live_);
  }

  // A fresh encoder for the next file: its first sample is the key frame,
  // sample n (from 1) holds E0 n.
  void NewVideoCodec() {
    // The first call comes from SetUp, when there is no codec yet. On later calls the previous
    // file must already be closed, or the component would still hold the old encoder and this
    // check would fail.
    if (video_) {
      EXPECT_EQ(video_->ForeignReferences(), 0u);
    }
    video_.reset();
    video_.emplace();
    // The input index counts from 0, so the first sample is E0 01 and the second E0 02. The number
    // in a tag thus tells which picture it came from, even when the encoder delivers late.
    VideoCodec().script.compressedBytes = [](int input) { return Bytes{0xE0, static_cast<std::uint8_t>(input + 1)}; };
    // An interval of over a million samples, far more than a test encodes, leaves the first sample
    // as the single key frame.
    VideoCodec().script.keyFrameInterval = 1 << 20;
  }
  fakes::FakeVideoCodec& VideoCodec() { return *video_->get(); }
  fakes::FakeAudioCodec& AudioCodec() { return *audio_->get(); }
  // Pictures handed to the encoder, and ends of stream.
  int Pictures() {
    int n = 0;
    // Counts handovers, not distinct pictures: one long picture that fills three slots counts
    // three times.
    for (const auto& in : VideoCodec().inputs) n += in.hasSample ? 1 : 0;
    return n;
  }
  int Ends() {
    int n = 0;
    // An end of stream is an input without a sample whose flags are 1. An input with neither a
    // sample nor that flag is counted by neither helper.
    for (const auto& in : VideoCodec().inputs) n += !in.hasSample && in.flags == 1 ? 1 : 0;
    return n;
  }
  // The encoder's output format: an AVC format carrying config.
  void EncoderConfig(const Bytes& config) {
    // The script belongs to the current fake, so this has to come after NewVideoCodec, which would
    // discard it, and before Create, which writes the sequence header.
    VideoCodec().script.outputFormat = MakeVideoFormat(Video("AVC1", 25, 64, 48, 0, config, true)).As<IUnknown>();
  }

  // Reaches behind the interface for state the host cannot see, such as the streams and the stored
  // wave header. It needs a live file_.
  CFLVFile3& Impl() { return *static_cast<CFLVFile3*>(file_.get()); }


  // Track counts, formats and compressed switches, as a host sets them.
  void Describe(const std::optional<VideoFormatSpec>& video, const std::optional<AudioFormatSpec>& audio,
                bool compressedVideo = false, bool compressedAudio = false) {
    // The track count is what says whether a stream exists. A format left out here is not cleared,
    // so in a loop the component may still have the one set by an earlier row.
    file_->put_videoTracksCount(video ? 1 : 0);
    file_->put_audioTracksCount(audio ? 1 : 0);
    if (video) {
      EXPECT_EQ(file_->put_videoFormat(MakeVideoFormat(*video).get()), S_OK);
    }
    if (audio) {
      EXPECT_EQ(file_->put_audioFormat(MakeAudioFormat(*audio).get()), S_OK);
    }
    // Both switches are set either way, so that a compressed row does not leak into the next one.
    file_->put_CompressedVideo(compressedVideo ? VARIANT_TRUE : VARIANT_FALSE);
    file_->put_CompressedAudio(compressedAudio ? VARIANT_TRUE : VARIANT_FALSE);
  }

  LONG Status() {
    // Starts at a value that is no status, so a getter that wrote nothing is not mistaken for
    // closed. The tests see 0 for closed, 1 for reading and 2 for writing.
    LONG s = -1;
    file_->get_Status(&s);
    return s;
  }
  void Create(const TempFile& out) {
    // CreateVideoFile returns S_OK even when it could not set up the file, so the status check
    // after it is what proves that writing has begun. A failed ASSERT leaves this helper but not
    // the calling test.
    ASSERT_EQ(file_->CreateVideoFile(out.Bstr()), S_OK);
    ASSERT_EQ(Status(), 2);
  }
  void Create() { Create(out_); }

  // Closes and reads the file back; its framing must be sound.
  FlvFile Close(const TempFile& out, HRESULT closed = S_OK) {
    // The result is a parameter because a close also reports writes that failed earlier. Parsing
    // comes after it, since the close drains the encoders and rewrites the metadata. Files whose
    // framing is broken on purpose must be parsed directly instead.
    EXPECT_EQ(file_->CloseFile(), closed);
    FlvFile flv = ParseFlvFile(out.Path());
    EXPECT_EQ(flv.error, "");
    return flv;
  }
  FlvFile Close(HRESULT closed = S_OK) { return Close(out_, closed); }

  // The file as it stands while writing: the writer is flushed by moving
  // the stream away from its end and back.
  FlvFile Snapshot() {
    CFlashOutputStream& s = *Impl().outputStream;
    // The position has to be put back, or the next tag would overwrite the start of the file. The
    // stream exists only while a file is being written, and the bytes are read from out_, so this
    // does not suit a file created elsewhere.
    const std::int64_t end = s.GetPosition();
    s.SetPosition(0);
    s.SetPosition(end);
    return ParseFlvFile(out_.Path());
  }

  static MetaItems MetaOf(const FlvFile& flv) {
    // The metadata must be the first tag, at time 0, directly behind the 9-byte file header and
    // the 4-byte size that precedes the first tag: 9 + 4 = 13. Anything else gives an empty list,
    // which then fails the caller's comparison.
    if (flv.tags.empty() || flv.tags[0].type != 18 || flv.tags[0].offset != 13 || flv.tags[0].time != 0) return {};
    return ReadMetaData(flv.tags[0].data).value_or(MetaItems{});
  }

  HRESULT Write(const ComPtr<IHostCompressedFrame>& f) { return file_->WriteVideo(f.get()); }
  HRESULT Write(const ComPtr<IHostPictureFrame>& f) { return file_->WriteVideo(f.get()); }
  HRESULT Write(const ComPtr<IHostAudioBuffer>& b) { return file_->WriteAudio(b.get()); }
  // The picture is 8 by 8 whatever size the format states. The fake encoder's bytes depend on the
  // input's number, not on the image.
  HRESULT Picture(double start, double duration) { return Write(MakePicture(8, 8, start, duration)); }

  double VideoTime() {
    double t = -1;
    file_->get_videoCurrentTime(&t);
    return t;
  }
  double AudioTime() {
    double t = -1;
    file_->get_audioCurrentTime(&t);
    return t;
  }
  // "FileSize" of the additional parameters: the media bytes written so far.
  std::uint64_t FileSize() {
    const CBstr name(u"FileSize");
    CVariant value;
    // The count leaves out the first byte of a tag's body but includes the AVC prefix. A 418-byte
    // MP3 payload counts 418 although its tag holds 419, and a 3-byte AVC frame counts 4 + 3 = 7.
    EXPECT_EQ(file_->GetAddParam(name.get(), &value), S_OK);
    EXPECT_EQ(value.vt, VT_UI8);
    // On a wrong type the largest value is returned, so the caller's comparison fails as well.
    return value.vt == VT_UI8 ? value.ullVal : ~0ull;
  }

  ComPtr<IFLVFile3> file_;
  std::optional<fakes::ScopedFakeVideoCodec> video_;
  std::optional<fakes::ScopedFakeAudioCodec> audio_;
  // Create without an argument writes here, so the rows of a loop overwrite one another's file and
  // each must be closed and read before the next.
  TempFile out_{".flv"};
  long live_ = 0;
};

// 25 frames per second gives the 40 ms slots most expected times are built on, and 500000 bits per
// second appears as 500 in the metadata.
const VideoFormatSpec kH263 = Video("H263", 25.0, 320, 240, 500000);
// The bit rate is the product of the other figures, 44100 * 2 * 16 = 1411200, and appears as
// 1411.2 in the metadata.
const AudioFormatSpec kPcm = Audio(1, 44100, 2, 16, 1411200);
const AudioFormatSpec kAac = Audio(0xA106, 44100, 2, 16, 128000);
const AudioFormatSpec kMp3 = Audio(0x55, 44100, 2, 16, 128000);

// An AAC encoder's answer to the silence: its configuration behind 8 bytes of its own.
Bytes AacConfigAnswer(std::uint32_t rate = 44100) {
  // The wave header announces 10 extra bytes: eight filler bytes, then the two-byte configuration
  // 12 10. Only those last two belong in the sequence header. They stay the same whatever rate is
  // passed, so a test can tell a copied configuration from a computed one.
  return Cat({WaveHeader(0xA106, 2, rate, 16, 10), {9, 9, 9, 9, 9, 9, 9, 9, 0x12, 0x10}});
}

// --- Header and metadata ---

TEST_F(Writing, HeaderAndPlaceholderMetadataThenFinalMetadataOfTheSameLength) {
  Describe(kH263, kPcm, true);
  Create();
  // Taken before any media is written, to compare the metadata's length with that of the finished
  // file.
  const FlvFile placeholder = Snapshot();
  // The letters FLV, version 1, flags 5 for audio (4) and video (1), a header length of 9 as a
  // 32-bit big-endian number, and the zero size before the first tag.
  EXPECT_EQ(placeholder.header, (Bytes{0x46, 0x4C, 0x56, 0x01, 0x05, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00}));
  ASSERT_EQ(placeholder.tags.size(), 1u);
  const Meta initial{0, 320, 240, 500, 25, 1411.2, 44100, 16};
  EXPECT_EQ(MetaOf(placeholder), initial.Items());

  // 250 frames at 25 per second make the 10 seconds expected in the final metadata.
  for (int i = 0; i < 250; ++i) {
    ASSERT_EQ(Write(MakeCompressedFrame({0x00, static_cast<std::uint8_t>(i)}, i == 0, i * 40.0, 40)), S_OK);
  }
  const FlvFile flv = Close();
  Meta final = initial;
  final.duration = 10;
  EXPECT_EQ(MetaOf(flv), final.Items());
  ASSERT_EQ(flv.tags.size(), 251u);
  // The final metadata replaces the placeholder in place. If its length changed, it would
  // overwrite the first media tag or leave a gap before it.
  EXPECT_EQ(flv.tags[0].data.size(), placeholder.tags[0].data.size());
  // The first media tag follows the 13 leading bytes, the metadata's 11-byte tag header, its body
  // and the 4-byte size after it.
  EXPECT_EQ(flv.tags[1].offset, 13 + 11 + placeholder.tags[0].data.size() + 4);
  EXPECT_EQ(Status(), 0);
}

TEST_F(Writing, HeaderFlagsFollowTheTrackCounts) {
  struct Row {
    bool video, audio;
    std::uint8_t flags;
  };
  // Video is bit 0 of the flags byte and audio is bit 2, so both together give 5.
  for (const Row& row : {Row{true, true, 5}, Row{true, false, 1}, Row{false, true, 4}, Row{false, false, 0}}) {
    SCOPED_TRACE(static_cast<int>(row.flags));
    Describe(row.video ? std::optional(kH263) : std::nullopt, row.audio ? std::optional(kPcm) : std::nullopt);
    Create();
    const FlvFile flv = Close();
    ASSERT_EQ(flv.header.size(), 13u);
    EXPECT_EQ(flv.header[4], row.flags);
    ASSERT_EQ(flv.tags.size(), 1u);
    // The nine metadata entries are there even when the file has no track at all.
    EXPECT_EQ(MetaOf(flv).size(), 9u);
  }
}

TEST_F(Writing, FrameRateZeroBecomes25AndDrivesFortyMillisecondSlots) {
  VideoFormatSpec format = kH263;
  format.frameRate = 0;
  Describe(format, std::nullopt);
  Create();
  // The picture covers 100 ms, so slots start at 0, 40 and 80. The third runs past the picture's
  // end, which leaves the stream time at 120.
  ASSERT_EQ(Picture(0, 100), S_OK);
  EXPECT_DOUBLE_EQ(VideoTime(), 120);
  const FlvFile flv = Close();
  EXPECT_EQ(Times(TagsOfType(flv, kVideo)), (std::vector<std::uint32_t>{0, 40, 80}));
  const MetaItems meta = MetaOf(flv);
  ASSERT_EQ(meta.size(), 9u);
  EXPECT_EQ(meta[5], (std::pair<std::string, double>("framerate", 25)));
  // The duration counts filled slots, 3 / 25 = 0.12 seconds, not the 0.1 seconds of the picture.
  EXPECT_DOUBLE_EQ(meta[0].second, 3 / 25.0);
}

// --- The encoder's frame slots ---

TEST_F(Writing, EncoderSlotsConvertTheHostFrameRate) {
  struct Row {
    const char* name;
    double fps;
    std::vector<std::pair<double, double>> frames;  // start, duration
    std::vector<std::uint32_t> stamps;
    double endTime;
  };
  const double third = 1000.0 / 30;
  // In the fifty per second row the pictures at 20 and 60 end just where the next free slot
  // begins, at 40 and 80, so they fill none. At thirty per second the slots start at 33.3, 66.7
  // and 100 ms, and the tags carry 33, 67 and 100.
  const Row rows[] = {
      {"one per frame", 25, {{0, 40}, {40, 40}, {80, 40}}, {0, 40, 80}, 120},
      {"a long frame fills three slots", 25, {{0, 100}}, {0, 40, 80}, 120},
      {"fifty per second gives every second", 25, {{0, 20}, {20, 20}, {40, 20}, {60, 20}}, {0, 40}, 80},
      {"thirty per second rounds", 30, {{0, third}, {third, third}, {2 * third, third}, {3 * third, third}},
       {0, 33, 67, 100}, 4 * third},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new fake per row restarts the sample numbers and the list of inputs, which are both
    // checked below.
    NewVideoCodec();
    VideoFormatSpec format = kH263;
    format.frameRate = row.fps;
    Describe(format, std::nullopt);
    Create();
    for (const auto& [start, duration] : row.frames) ASSERT_EQ(Picture(start, duration), S_OK);
    // Thirds of a second do not add up exactly in floating point, hence the tolerance.
    EXPECT_NEAR(VideoTime(), row.endTime, 1e-9);
    const FlvFile flv = Close();
    const auto tags = TagsOfType(flv, kVideo);
    EXPECT_EQ(Times(tags), row.stamps);
    // One picture handed over per slot, one tag per sample.
    EXPECT_EQ(Pictures(), static_cast<int>(row.stamps.size()));
    for (std::size_t i = 0; i < tags.size(); ++i) {
      // The high half of the first byte is the frame type, 1 for a key frame and 2 for an inter
      // frame. The low half is the codec id, 2 for H263.
      EXPECT_EQ(tags[i].data, (Bytes{static_cast<std::uint8_t>(i == 0 ? 0x12 : 0x22), 0xE0,
                                     static_cast<std::uint8_t>(i + 1)}));
    }
    EXPECT_DOUBLE_EQ(MetaOf(flv).at(0).second, static_cast<double>(row.stamps.size()) / row.fps);
  }
}

TEST_F(Writing, AFrameWhoseEncoderGivesNoSampleStillTakesItsSlot) {
  // The encoder accepts pictures but returns nothing for them. The stream time still advances by a
  // slot per picture, so samples that come later keep their distance.
  VideoCodec().script.produceOutputs = false;
  Describe(kH263, std::nullopt);
  Create();
  EXPECT_EQ(Picture(0, 40), S_OK);
  EXPECT_DOUBLE_EQ(VideoTime(), 40);
  double duration = 0;
  file_->get_videoDuration(&duration);
  // The property is in milliseconds, while the metadata duration is in seconds.
  EXPECT_DOUBLE_EQ(duration, 40);
  EXPECT_EQ(Picture(40, 40), S_OK);
  EXPECT_DOUBLE_EQ(VideoTime(), 80);
  EXPECT_EQ(Pictures(), 2);
  EXPECT_TRUE(TagsOfType(Close(), kVideo).empty());
}

TEST_F(Writing, EncodedTagsCarryTheCodecIdAndPrefixOfTheFormat) {
  struct Row {
    const char* fourCC;
    LONG hostCodecId;
    std::uint8_t codecId;
    Bytes prefix;
  };
  // The codec is chosen by host id, and two FourCC spellings lead to the same one. The prefix
  // stands between the tag's first byte and the sample: for AVC it is packet type 1 followed by a
  // three-byte composition time of 0.
  const Row rows[] = {
      {"H263", 270, 2, {}},   {"flv1", 270, 2, {}},           {"SCRE", 313, 3, {}},
      {"VP6F", 300, 4, {0x00}}, {"H264", 8, 7, {0x01, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fourCC);
    NewVideoCodec();
    // The configuration is offered in every row, but just the H264 row may write it as a sequence
    // header.
    EncoderConfig(AvcCBox(Record()));
    VideoFormatSpec format = kH263;
    format.fourCC = row.fourCC;
    Describe(format, std::nullopt);
    Create();
    EXPECT_EQ(VideoCodec().codecIds, std::vector<LONG>{row.hostCodecId});
    EXPECT_EQ(VideoCodec().calls.setInputFormat, 1);
    EXPECT_EQ(VideoCodec().calls.beginCompress, 1);
    // 80 ms fill two slots, so one call gives both a key frame and an inter frame.
    ASSERT_EQ(Picture(0, 80), S_OK);
    const FlvFile flv = Close();
    std::vector<Stamp> expected;
    // The encoder's AVC configuration, without its box header, leads.
    if (row.hostCodecId == 8) expected.push_back({0, Cat({{0x17, 0, 0, 0, 0}, Record()})});
    expected.push_back({0, Cat({{static_cast<std::uint8_t>(0x10 | row.codecId)}, row.prefix, {0xE0, 1}})});
    expected.push_back({40, Cat({{static_cast<std::uint8_t>(0x20 | row.codecId)}, row.prefix, {0xE0, 2}})});
    EXPECT_EQ(Stamps(TagsOfType(flv, kVideo)), expected);
    EXPECT_EQ(VideoCodec().calls.endCompress, 1);
  }
}

TEST_F(Writing, SamplesTheEncoderHoldsAreWrittenAtTheClose) {
  // The encoder gives its first sample when the third picture goes in. The slots at 0 and 40 pass
  // without a tag, sample 1 is stamped 80, and the close drains samples 2 and 3 into the slots at
  // 120 and 160.
  VideoCodec().script.holdBack = 2;
  Describe(kH263, std::nullopt);
  Create();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Picture(i * 40.0, 40), S_OK);
  EXPECT_EQ(Ends(), 0);
  const FlvFile flv = Close();
  EXPECT_EQ(Ends(), 1);
  const auto tags = TagsOfType(flv, kVideo);
  ASSERT_EQ(tags.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(tags[i].data.at(2), i + 1);
  EXPECT_EQ(Times(tags), (std::vector<std::uint32_t>{80, 120, 160}));
  // Five slots in all: three pictures and two drained samples.
  EXPECT_DOUBLE_EQ(MetaOf(flv).at(0).second, 5 / 25.0);
}

TEST_F(Writing, NoDrainForAnEncoderThatWasGivenNothing) {
  // MP3 is used because setting up an AAC encoder feeds it silence at the creation, so its list of
  // inputs would not be empty.
  Describe(kH263, kMp3);
  Create();
  Close();
  EXPECT_EQ(Ends(), 0);
  EXPECT_TRUE(AudioCodec().inputs.empty());
}

// --- Compressed video ---

TEST_F(Writing, CompressedFramesBecomeOneTagEach) {
  struct Row {
    const char* fourCC;
    bool key;
    std::uint8_t first;
    Bytes prefix;
  };
  // The first byte joins the frame type and the codec id, so an AVC key frame is 0x17 and an AVC
  // inter frame 0x27. VP6F frames from the host carry 0x04 in their prefix byte, where encoded
  // ones carry 0x00.
  const Row rows[] = {
      {"AVC1", true, 0x17, {0x01, 0, 0, 0}}, {"AVC1", false, 0x27, {0x01, 0, 0, 0}},
      {"VP6F", true, 0x14, {0x04}},          {"H263", false, 0x22, {}},
      {"SCRE", true, 0x13, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.fourCC) + (row.key ? " key" : " inter"));
    VideoFormatSpec format = kH263;
    format.fourCC = row.fourCC;
    Describe(format, std::nullopt, true);
    Create();
    const Bytes frame(100, 0x5A);
    const auto sample = MakeCompressedFrame(frame, row.key, 0, 40);
    ASSERT_EQ(Write(sample), S_OK);
    // The component must have let go of the sample by the time the call returns. The host may
    // reuse it at once.
    EXPECT_EQ(RefCount(sample.get()), 1u);
    const auto tags = TagsOfType(Close(), kVideo);
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].data, Cat({{row.first}, row.prefix, frame}));
    EXPECT_EQ(tags[0].data.size(), 1 + row.prefix.size() + 100);
  }
}

// The composition offset of a compressed AVC sample goes into its tag as a
// signed 24-bit field; one beyond that range is refused and nothing is
// written or counted. A sample without the interface writes 0, as before.
TEST_F(Writing, AvcFramesCarryTheCompositionOffsetOfTheirSample) {
  struct Row {
    const char* name;
    std::optional<LONG> offset;  // nothing: a sample without the interface
    HRESULT result;
    Bytes field;  // the tag's composition time; empty: no tag
  };
  // The field is two's complement, so -40 is stored as 0x1000000 - 40 = 0xFFFFD8. The last two
  // rows lie one step outside the range from -0x800000 to 0x7FFFFF.
  const Row rows[] = {
      {"no interface", std::nullopt, S_OK, {0, 0, 0}},
      {"0", 0, S_OK, {0, 0, 0}},
      {"80", 80, S_OK, {0, 0, 0x50}},
      {"-40", -40, S_OK, {0xFF, 0xFF, 0xD8}},
      {"largest", 0x7FFFFF, S_OK, {0x7F, 0xFF, 0xFF}},
      {"smallest", -0x800000, S_OK, {0x80, 0, 0}},
      {"one above", 0x800000, E_INVALIDARG, {}},
      {"one below", -0x800001, E_INVALIDARG, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Describe(Video("AVC1", 25, 64, 48), std::nullopt, true);
    Create();
    const Bytes frame = {0x65, 0x88, 0x84};
    ComPtr<IHostCompressedFrame> sample = MakeCompressedFrame(frame, true, 0, 40);
    if (row.offset) {
      ASSERT_EQ(sample.As<IHostCompositionOffset>()->put_CompositionOffset(*row.offset), S_OK);
    } else {
      // The wrapper passes calls on but does not offer the offset interface, which the assertion
      // below confirms. Attach takes over the reference that new created.
      sample = ComPtr<IHostCompressedFrame>::Attach(new ForwardingCompressedFrame(sample));
      ASSERT_FALSE(sample.As<IHostCompositionOffset>());
    }
    EXPECT_EQ(Write(sample), row.result);
    EXPECT_EQ(VideoTime(), row.field.empty() ? 0.0 : 40.0);
    // Seven bytes are the 4-byte AVC prefix and the 3-byte frame.
    EXPECT_EQ(FileSize(), row.field.empty() ? 0u : 7u);
    // A refused offset does not fail the close, which still returns S_OK. A tag that is too large
    // does fail it.
    const auto tags = TagsOfType(Close(), kVideo);
    if (row.field.empty()) {
      EXPECT_TRUE(tags.empty());
    } else {
      ASSERT_EQ(tags.size(), 1u);
      EXPECT_EQ(tags[0].data, Cat({{0x17, 0x01}, row.field, frame}));
    }
  }
}

// The encoder's samples carry their offsets into the tags alike; an offset
// beyond the range ends the call with nothing written for that slot.
TEST_F(Writing, EncodedAvcSamplesCarryTheirCompositionOffset) {
  // Inputs 0, 1 and 2 get the offsets 40, 0 and 0x800000, the last being one above the range.
  VideoCodec().script.compositionOffset = [](int input) -> LONG { return input == 2 ? 0x800000 : 40 - 40 * input; };
  EncoderConfig(AvcCBox(Record()));
  Describe(Video("AVC1", 25, 64, 48), std::nullopt);
  Create();
  // Fills two slots and so uses inputs 0 and 1. The picture after it is input 2, the refused one,
  // and the time stays at 80.
  ASSERT_EQ(Picture(0, 80), S_OK);
  EXPECT_EQ(Picture(80, 40), E_INVALIDARG);
  EXPECT_EQ(VideoTime(), 80.0);
  const auto tags = TagsOfType(Close(), kVideo);
  ASSERT_EQ(tags.size(), 3u);  // the sequence header and two frames
  // The tail starts behind the byte with frame type and codec. Then come packet type 1, the offset
  // 0x000028 = 40 and the sample.
  EXPECT_EQ(Tail(tags[1].data, 1), (Bytes{0x01, 0, 0, 0x28, 0xE0, 1}));
  EXPECT_EQ(Tail(tags[2].data, 1), (Bytes{0x01, 0, 0, 0, 0xE0, 2}));
}

TEST_F(Writing, VideoTimesRoundAndAudioTimesTruncate) {
  Describe(kH263, kPcm, true, true);
  Create();
  for (int i = 0; i < 3; ++i) {
    // The start time is 0 for each frame, and yet the tags move on: for compressed frames the
    // stream time is the sum of the durations.
    ASSERT_EQ(Write(MakeCompressedFrame({0x00, 0x01}, i == 0, 0, 23.9)), S_OK);
    ASSERT_EQ(Write(MakeAudioBuffer(WaveHeader(1, 2, 44100, 16, 0), {}, {1, 2, 3, 4}, 23.9)), S_OK);
  }
  EXPECT_DOUBLE_EQ(VideoTime(), 3 * 23.9);
  EXPECT_DOUBLE_EQ(AudioTime(), 3 * 23.9);
  const FlvFile flv = Close();
  // The sums 0, 23.9 and 47.8 are kept as doubles and converted per tag. Video rounds them to 0,
  // 24 and 48, audio cuts them to 0, 23 and 47. Adding up converted values would drift.
  EXPECT_EQ(Times(TagsOfType(flv, kVideo)), (std::vector<std::uint32_t>{0, 24, 48}));
  EXPECT_EQ(Times(TagsOfType(flv, kAudio)), (std::vector<std::uint32_t>{0, 23, 47}));
}

// A copy of a file whose streams begin later than 0 keeps those times: the
// first tag of each stream goes where the host says. The metadata duration
// still counts the frames at the stream's rate.
TEST_F(Writing, StartTimesPlaceTheFirstTagOfEachStream) {
  const auto start = [&](const char16_t* name, VARIANT value) {
    return file_->SetAddParam(CBstr(name).get(), value);
  };
  VARIANT r8{};
  r8.vt = VT_R8;
  VARIANT i4{};
  i4.vt = VT_I4;

  r8.dblVal = 23;
  EXPECT_EQ(start(u"VideoStartTime", r8), kInvalidOperation) << "not writing";

  Describe(kH263, kPcm, true, true);
  Create();
  // Negative, not a number, 2 to the power of 31 (one more than a signed 32-bit time can hold) and
  // infinite.
  for (const double bad : {-1.0, std::nan(""), 2147483648.0, HUGE_VAL}) {
    r8.dblVal = bad;
    EXPECT_EQ(start(u"VideoStartTime", r8), E_INVALIDARG) << bad;
  }
  // A string is refused for its type. Doubles and 32-bit integers are accepted, as the calls below
  // show.
  VARIANT text{};
  text.vt = VT_BSTR;
  EXPECT_EQ(start(u"AudioStartTime", text), E_INVALIDARG);
  // The refused values left the start where it was.
  EXPECT_DOUBLE_EQ(VideoTime(), 0.0);

  r8.dblVal = 23.4;
  ASSERT_EQ(start(u"VideoStartTime", r8), S_OK);
  i4.lVal = 10;
  ASSERT_EQ(start(u"AudioStartTime", i4), S_OK);
  EXPECT_DOUBLE_EQ(VideoTime(), 23.4);
  EXPECT_DOUBLE_EQ(AudioTime(), 10.0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Write(MakeCompressedFrame({0x00, 0x01}, i == 0, 0, 40)), S_OK);
    ASSERT_EQ(Write(MakeAudioBuffer(WaveHeader(1, 2, 44100, 16, 0), {}, {1, 2, 3, 4}, 23.9)), S_OK);
  }
  // Once a stream has begun its start cannot move.
  r8.dblVal = 0;
  EXPECT_EQ(start(u"VideoStartTime", r8), kInvalidOperation);
  EXPECT_EQ(start(u"AudioStartTime", r8), kInvalidOperation);
  const FlvFile flv = Close();
  // The frames lie at 23.4 and 63.4, which round to 23 and 63. The audio lies at 10 and 33.9,
  // which is cut to 33.
  EXPECT_EQ(Times(TagsOfType(flv, kVideo)), (std::vector<std::uint32_t>{23, 63}));
  EXPECT_EQ(Times(TagsOfType(flv, kAudio)), (std::vector<std::uint32_t>{10, 33}));
  const MetaItems meta = MetaOf(flv);
  ASSERT_FALSE(meta.empty());
  EXPECT_EQ(meta[0].first, "duration");
  // Two frames at 25 per second. The later start adds nothing.
  EXPECT_DOUBLE_EQ(meta[0].second, 2 / 25.0);
}

TEST_F(Writing, AvcSequenceHeaderFromTheHostsConfiguration) {
  struct Row {
    const char* name;
    Bytes config;
    bool header;
  };
  // What counts is the first avcC marker, wherever it stands: the bytes after it are the record,
  // and bytes before it are skipped. Without a marker the file is still created, but has no
  // sequence header.
  const Row rows[] = {
      {"a whole box", AvcCBox(Record()), true},
      {"avcC and the record", Cat({{'a', 'v', 'c', 'C'}, Record()}), true},
      {"the first avcC after other bytes", Cat({{1, 2, 3}, AvcCBox(Record())}), true},
      {"no avcC", Record(), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    NewVideoCodec();
    VideoFormatSpec format = Video("H264", 25, 64, 48, 0, row.config, true);
    Describe(format, std::nullopt, true);
    Create();
    // The host's record needs no encoder.
    EXPECT_TRUE(VideoCodec().codecIds.empty());
    EXPECT_EQ(VideoCodec().calls.beginCompress, 0);
    // The frame counts as 4 + 1000 = 1004 bytes. The sequence header adds its own 4-byte prefix
    // and the 40-byte record, which makes 1048.
    ASSERT_EQ(Write(MakeCompressedFrame(Bytes(1000, 0x65), true, 0, 40)), S_OK);
    // The frame with its prefix, and the sequence header.
    EXPECT_EQ(FileSize(), row.header ? 1048u : 1004u);
    const auto tags = TagsOfType(Close(), kVideo);
    ASSERT_EQ(tags.size(), row.header ? 2u : 1u);
    if (row.header) {
      EXPECT_EQ(tags[0].time, 0u);
      EXPECT_EQ(tags[0].data, Cat({{0x17, 0, 0, 0, 0}, Record()}));
    }
    EXPECT_EQ(tags.back().data.size(), 1005u);
  }
}

TEST_F(Writing, SequenceHeaderFollowsTheMetadataDirectly) {
  Describe(Video("AVC1", 25, 64, 48, 0, AvcCBox(Record()), true), std::nullopt, true);
  Create();
  // No frame is written, so the sequence header cannot depend on one arriving.
  const FlvFile flv = Close();
  ASSERT_EQ(flv.tags.size(), 2u);
  EXPECT_EQ(flv.tags[1].type, kVideo);
  EXPECT_EQ(flv.tags[1].data.at(0), 0x17);
}

TEST_F(Writing, AFrameOfKind202WithoutCompressedDataWritesNothing) {
  Describe(kH263, std::nullopt, true);
  Create();
  // The frame reports the compressed kind but has no compressed frame interface. The call
  // succeeds, writes no tag, leaves the time alone and does not fall back to the encoder.
  auto frame = ComPtr<PlainFrame>::Attach(new PlainFrame(kHostKindCompressed));
  EXPECT_EQ(file_->WriteVideo(frame->Identity()), S_OK);
  EXPECT_DOUBLE_EQ(VideoTime(), 0);
  EXPECT_EQ(Pictures(), 0);
  EXPECT_TRUE(TagsOfType(Close(), kVideo).empty());
}

// --- Failures ---

TEST_F(Writing, FailuresGiveTheirResultAndMessage) {
  struct Row {
    const char* name;
    std::function<HRESULT(Writing&)> call;
    HRESULT hr;
    const char16_t* message;
    // Last and with a default, so that just the row that needs a failing encoder has to name it.
    HRESULT beginCompress = S_OK;
  };
  const Row rows[] = {
      {"null video", [](Writing& t) { return t.file_->WriteVideo(nullptr); }, kMemoryError, u"Memory error."},
      {"video that is not a frame",
       [](Writing& t) { return t.file_->WriteVideo(MakeAudioFormat(kPcm).get()); }, kMemoryError,
       u"Memory error."},
      {"null audio", [](Writing& t) { return t.file_->WriteAudio(nullptr); }, kMemoryError, u"Memory error."},
      {"audio that is not a buffer",
       [](Writing& t) {
         t.file_->put_CompressedAudio(VARIANT_TRUE);
         return t.file_->WriteAudio(MakeAudioFormat(kPcm).get());
       },
       kMemoryError, u"Memory error."},
      // An encoder that never started compressing hands out pictures.
      {"an encoder sample that is not a compressed frame", [](Writing& t) { return t.Picture(0, 40); },
       kIndexOutOfRange, u"Index out of range.", E_FAIL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Has to be set before Create, which starts the encoder. Create still reaches the writing
    // status when the encoder refuses to begin, and the failure appears with the first picture.
    VideoCodec().script.beginCompressResult = row.beginCompress;
    Describe(kH263, kPcm);
    Create();
    // Clears what an earlier row left, so the text read below can only come from this row's call.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(row.call(*this), row.hr);
    EXPECT_EQ(TakeErrorText(), row.message);
    // A failed call does not move the stream on.
    double duration = -1;
    file_->get_videoDuration(&duration);
    EXPECT_DOUBLE_EQ(duration, 0);
    const FlvFile flv = Close();
    // The metadata alone: a failed call must not leave part of a tag behind.
    EXPECT_EQ(flv.tags.size(), 1u);
  }
}

TEST_F(Writing, WritingWithNoFileOpenIsAnInvalidOperation) {
  // The first round uses a component that has not written yet, the second one that has been
  // closed. Both must refuse in the same way.
  for (bool created : {false, true}) {
    SCOPED_TRACE(created);
    if (created) {
      Describe(kH263, kPcm);
      Create();
      file_->CloseFile();
    }
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(Write(MakeCompressedFrame({1}, true, 0, 40)), kInvalidOperation);
    EXPECT_EQ(TakeErrorText(), u"Invalid operation.");
    EXPECT_EQ(Write(MakeAudioBuffer(WaveHeader(1, 2, 44100, 16, 0), {}, {1, 2, 3, 4}, 10)), kInvalidOperation);
    EXPECT_EQ(TakeErrorText(), u"Invalid operation.");
  }
}

TEST_F(Writing, SuccessLeavesNoErrorInformation) {
  Describe(kH263, kPcm, true, true);
  Create();
  // Cleared first, so that an error object found afterwards would have been set by one of these
  // successful writes.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(Write(MakeCompressedFrame({1}, true, 0, 40)), S_OK);
  EXPECT_EQ(Write(MakeAudioBuffer(WaveHeader(1, 2, 44100, 16, 0), {}, {1, 2, 3, 4}, 10)), S_OK);
  EXPECT_EQ(TakeErrorText(), u"(none)");
}

TEST_F(Writing, TagsOfSixteenMebibytesOrMoreAreRefused) {
  struct Row {
    std::size_t bytes;
    bool fits;
  };
  // DataSize holds 24 bits; the header byte counts.
  for (const Row& row : {Row{0xFFFFFE, true}, Row{0xFFFFFF, false}, Row{0x1000000, false}}) {
    SCOPED_TRACE(row.bytes);
    Describe(kH263, kPcm, true, true);
    Create();
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(Write(MakeCompressedFrame(Bytes(row.bytes, 0x33), true, 0, 40)), row.fits ? S_OK : kFileAccessError);
    EXPECT_EQ(TakeErrorText(), row.fits ? u"(none)" : u"File access error.");
    EXPECT_EQ(Write(MakeAudioBuffer(WaveHeader(1, 2, 44100, 16, 0), {}, Bytes(row.bytes, 0x44), 40)),
              row.fits ? S_OK : kFileAccessError);
    // Both payloads count without their leading byte, and a refused one does not count at all.
    EXPECT_EQ(FileSize(), row.fits ? 2 * row.bytes : 0u);
    // The file lacks what was refused, and the close says so.
    const FlvFile flv = Close(row.fits ? S_OK : kFileAccessError);
    ASSERT_EQ(flv.tags.size(), row.fits ? 3u : 1u);
    if (row.fits) {
      EXPECT_EQ(flv.tags[1].data.size(), 0xFFFFFFu);
      EXPECT_EQ(flv.tags[2].data.size(), 0xFFFFFFu);
    }
  }
}

// --- Write failures reach the host ---

// A full disk: nothing buffered reaches /dev/full, so every write the
// component made is lost, and the close must not pass that off as saved.
TEST_F(Writing, CloseOnAFullDeviceReportsTheFileAccessError) {
  const CBstr full(u"/dev/full");
  Describe(kH263, kPcm, true, true);
  ASSERT_EQ(file_->CreateVideoFile(full.get()), S_OK);
  // These writes succeed because the bytes are still in the stream's buffer. The device refuses
  // them when the close flushes it.
  ASSERT_EQ(Write(MakeCompressedFrame(Bytes(100, 0x33), true, 0, 40)), S_OK);
  ASSERT_EQ(Write(MakeAudioBuffer(WaveHeader(1, 2, 44100, 16, 0), {}, Bytes(64, 1), 40)), S_OK);
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(file_->CloseFile(), kFileAccessError);
  EXPECT_EQ(TakeErrorText(), u"File access error.");
  // The closed state all the same; a second close has nothing left to report.
  EXPECT_EQ(Status(), 0);
  EXPECT_DOUBLE_EQ(VideoTime(), 0);
  EXPECT_EQ(file_->CloseFile(), S_OK);
  // The codec is ended once, although the first close failed, and the second close does not end it
  // again.
  EXPECT_EQ(VideoCodec().calls.endCompress, 1);
}

// A small filesystem: the 10 MiB buffer fills, the write that needs room
// fails, and its frame is lost even when the rest reaches the disk later.
TEST_F(Writing, AFailedWriteIsReportedAgainByTheClose) {
  if (!ScopedFileSizeLimit::kSupported) GTEST_SKIP() << "no file size limit here";
  struct Row {
    const char* name;
    bool roomAtTheClose;
  };
  for (const Row& row : {Row{"disk stays full", false}, Row{"room again at the close", true}}) {
    SCOPED_TRACE(row.name);
    Describe(kH263, std::nullopt, true);
    Create();
    HRESULT failed = S_OK;
    {
      // The limit of 200 KiB lasts for this block. Nine frames of 1 MiB fit in the buffer, the
      // tenth would pass 10 MiB and forces a flush, which the limit stops. Twelve rounds are
      // therefore enough to reach the failure.
      ScopedFileSizeLimit limit(200 * 1024);
      for (int i = 0; i < 12 && failed == S_OK; ++i) {
        failed = Write(MakeCompressedFrame(Bytes(1 << 20, 0x33), true, i * 40.0, 40));
      }
      ASSERT_EQ(failed, kFileAccessError);
      // In this row the close runs while the limit still holds, and continue then lifts it by
      // leaving the block.
      if (!row.roomAtTheClose) {
        EXPECT_EQ(file_->CloseFile(), kFileAccessError);
        continue;
      }
    }
    // The limit is gone and the buffered bytes can be written, but the close must still report the
    // frame that was lost.
    EXPECT_EQ(file_->CloseFile(), kFileAccessError);
    EXPECT_EQ(Status(), 0);
    // The frames before the refused one reached the file whole; the refused
    // one did not.
    const FlvFile flv = ParseFlvFile(out_.Path());
    EXPECT_EQ(TagsOfType(flv, kVideo).size(), 9u);
    // The file ends in something that is not a whole tag, so the Close helper, which expects sound
    // framing, cannot be used here.
    EXPECT_NE(flv.error, "");
  }
  // The next file starts with a clean slate.
  Describe(kH263, std::nullopt, true);
  Create();
  ASSERT_EQ(Write(MakeCompressedFrame({1, 2}, true, 0, 40)), S_OK);
  Close();
}

// What the encoder gives back at the close counts as written only when it
// reaches the file: a drained frame too large for a tag is lost.
TEST_F(Writing, ADrainedSampleThatCannotBeWrittenFailsTheClose) {
  VideoCodec().script.holdBack = 1;
  // Input 0 gives one byte and input 1 gives 16 MiB. With one sample held back, the second picture
  // brings out the small one and the large one is left for the drain, so both Picture calls
  // succeed and the close fails.
  VideoCodec().script.compressedBytes = [](int input) { return input == 0 ? Bytes{1} : Bytes(0x1000000, 2); };
  Describe(kH263, std::nullopt);
  Create();
  ASSERT_EQ(Picture(0, 40), S_OK);
  ASSERT_EQ(Picture(40, 40), S_OK);
  EXPECT_EQ(file_->CloseFile(), kFileAccessError);
  EXPECT_EQ(Ends(), 1);
}

// OpenFile and the final release close a written file themselves: a failed
// finalisation neither fails the open nor escapes the release.
TEST_F(Writing, OpenAfterAFailedFileStillOpens) {
  const CBstr full(u"/dev/full");
  Describe(kH263, std::nullopt, true);
  ASSERT_EQ(file_->CreateVideoFile(full.get()), S_OK);
  ASSERT_EQ(Write(MakeCompressedFrame({1, 2}, true, 0, 40)), S_OK);
  // The empty u"" in front makes the joined literal, path macro included, a UTF-16 string.
  const CBstr sample(u"" VOZI_TEST_DATA_DIR "/h263_mp3.flv");
  // Opening closes the failed output first. That result is dropped, and the open reports just its
  // own.
  EXPECT_EQ(file_->OpenFile(sample.get()), S_OK);
  EXPECT_EQ(Status(), 1);
  ASSERT_EQ(file_->CloseFile(), S_OK);

  Describe(kH263, std::nullopt, true);
  ASSERT_EQ(file_->CreateVideoFile(full.get()), S_OK);
  ASSERT_EQ(Write(MakeCompressedFrame({1, 2}, true, 0, 40)), S_OK);
  // The last reference goes while a file that cannot be finalised is open. The release has no
  // result to report the failure with, and must simply finish.
  file_.Reset();
  ASSERT_EQ(CreateLinkedFLVFile3(IID_IFLVFile3, file_.put_void()), S_OK);
}

TEST_F(Writing, CreateThatCannotSetUpLeavesTheStatusClosed) {
  struct Row {
    const char* name;
    bool badPath, videoCodec;
  };
  for (const Row& row : {Row{"no such folder", true, true}, Row{"no video codec", false, false}}) {
    SCOPED_TRACE(row.name);
    // Set in both rows: S_OK lets the codec be created, the other value makes its creation fail as
    // an unregistered class does.
    video_->FailCreation(row.videoCodec ? S_OK : REGDB_E_CLASSNOTREG);
    Describe(kH263, std::nullopt);
    const CBstr badPath(u"/no-such-folder/out.flv");
    // Called directly, since the Create helper requires the writing status. The result is S_OK in
    // both rows, and just the status shows that no file is being written.
    EXPECT_EQ(file_->CreateVideoFile(row.badPath ? badPath.get() : out_.Bstr()), S_OK);
    EXPECT_EQ(Status(), 0);
    EXPECT_EQ(Picture(0, 40), kInvalidOperation);
    EXPECT_EQ(file_->CloseFile(), S_OK);
  }
}

// --- Audio ---

TEST_F(Writing, SoundHeaderByteFollowsTheFormat) {
  struct Row {
    AudioFormatSpec format;
    std::uint8_t first;
  };
  // The high half is the sound format, 0 for PCM here and 2 for MP3. Below it are two bits of
  // rate, one for 16-bit samples and one for stereo: 11025 Hz mono 16-bit is 1 * 4 + 2 = 0x06. The
  // rates 48000 and 8000 get the same code as 44100, six channels count as stereo and 24 bits as
  // 16.
  const Row rows[] = {
      {Audio(1, 5500, 1, 8), 0x00},   {Audio(1, 11025, 1, 16), 0x06}, {Audio(1, 22050, 2, 8), 0x09},
      {Audio(1, 44100, 2, 16), 0x0F}, {Audio(1, 48000, 2, 16), 0x0F}, {Audio(1, 8000, 1, 16), 0x0E},
      {Audio(1, 44100, 6, 24), 0x0F}, {Audio(0x55, 22050, 1, 16), 0x2A},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format.sampleRate);
    Describe(std::nullopt, row.format, false, true);
    Create();
    // The buffer's own header says 44100 Hz stereo in each row. The expected byte differs from row
    // to row because it follows the track's format instead.
    ASSERT_EQ(Write(MakeAudioBuffer(WaveHeader(static_cast<std::uint16_t>(row.format.formatTag), 2, 44100, 16, 0),
                                    {}, {1, 2, 3}, 10)),
              S_OK);
    const auto tags = TagsOfType(Close(), kAudio);
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].data, (Bytes{row.first, 1, 2, 3}));
  }
}

TEST_F(Writing, Mp3BufferBecomesOneTag) {
  Describe(kH263, kMp3, true, true);
  Create();
  Bytes payload(418);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
  // The 12 extra bytes belong to the wave header. Their value 0xCC would be seen at once if they
  // slipped into the tag.
  const auto buffer = MakeAudioBuffer(WaveHeader(0x55, 2, 44100, 16, 12), Bytes(12, 0xCC), payload, 26.12);
  ASSERT_EQ(Write(buffer), S_OK);
  EXPECT_EQ(RefCount(buffer.get()), 1u);
  EXPECT_EQ(FileSize(), 418u);
  const auto tags = TagsOfType(Close(), kAudio);
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].data.size(), 419u);
  EXPECT_EQ(tags[0].data[0], 0x2F);
  EXPECT_EQ(Tail(tags[0].data, 1), payload);
}

TEST_F(Writing, AacBufferIsSplitAtItsAdtsHeaders) {
  Describe(std::nullopt, kAac, false, true);
  Create();
  const Bytes a = AdtsFrame(200, 0x11), b = AdtsFrame(180, 0x22), c = AdtsFrame(190, 0x33);
  // The buffer's 64 ms are shared equally among its three frames. They start at 0, 21.3 and 42.7,
  // cut to 0, 21 and 42.
  ASSERT_EQ(Write(MakeAudioBuffer(WaveHeader(0xA106, 2, 44100, 16, 2), {0x12, 0x10}, Cat({a, b, c}), 64)), S_OK);
  EXPECT_DOUBLE_EQ(AudioTime(), 64);
  const std::vector<Stamp> expected = {
      {0, {0xAF, 0x00, 0x12, 0x10}},  // from the first ADTS header
      {0, Cat({{0xAF, 0x01}, Tail(a, 7)})},
      {21, Cat({{0xAF, 0x01}, Tail(b, 7)})},
      {42, Cat({{0xAF, 0x01}, Tail(c, 7)})},
  };
  const auto tags = TagsOfType(Close(), kAudio);
  EXPECT_EQ(Stamps(tags), expected);
  ASSERT_EQ(tags.size(), 4u);
  // The sizes given to AdtsFrame include the 7-byte header, which is removed: 200 - 7 = 193, plus
  // the two leading bytes of an AAC tag.
  EXPECT_EQ(tags[1].data.size(), 2u + 193);
  EXPECT_EQ(tags[2].data.size(), 2u + 173);
  EXPECT_EQ(tags[3].data.size(), 2u + 183);
  // Compressed AAC needs no conversion of silence.
  EXPECT_TRUE(AudioCodec().inputs.empty());
}

TEST_F(Writing, CompressedAacSequenceHeaderDescribesTheFirstAdtsHeader) {
  struct Row {
    AdtsSpec adts;
    Bytes config;  // object type (5 bits), frequency index (4), channels (4), 000
  };
  // The object type is the ADTS profile plus 1. For profile 0, frequency index 3 and one channel
  // the bits are 00001 0011 0001 000, which is 09 88.
  const Row rows[] = {
      {{1, 4, 2}, {0x12, 0x10}},
      {{0, 3, 1}, {0x09, 0x88}},
      {{1, 11, 1}, {0x15, 0x88}},
      {{3, 8, 6}, {0x24, 0x30}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.adts.frequency);
    Describe(kH263, kAac, true, true);
    Create();
    ASSERT_EQ(Write(MakeCompressedFrame({0}, true, 0, 40)), S_OK);
    const Bytes frame = AdtsFrame(50, 0x11, row.adts);
    // Two buffers, but the sequence header is written once, ahead of the first.
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(Write(MakeAudioBuffer(WaveHeader(0xA106, 2, 44100, 16, 0), {}, frame, 23.2)), S_OK);
    }
    const auto tags = TagsOfType(Close(), kAudio);
    ASSERT_EQ(tags.size(), 3u);
    EXPECT_EQ(tags[0].data, Cat({{0xAF, 0x00}, row.config}));
    EXPECT_EQ(tags[0].time, 0u);
    EXPECT_EQ(tags[1].data.at(1), 0x01);
    EXPECT_EQ(Times(tags), (std::vector<std::uint32_t>{0, 0, 23}));
  }
}

TEST_F(Writing, CompressedAacWithoutAnAdtsSyncWordGetsNoSequenceHeader) {
  Describe(std::nullopt, kAac, false, true);
  Create();
  Bytes payload(30);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
  ASSERT_EQ(Write(MakeAudioBuffer(WaveHeader(0xA106, 2, 44100, 16, 0), {}, payload, 23)), S_OK);
  const auto tags = TagsOfType(Close(), kAudio);
  ASSERT_EQ(tags.size(), 1u);
  // The first seven bytes are dropped as if they were a header, although no sync word was found.
  EXPECT_EQ(tags[0].data, Cat({{0xAF, 0x01}, Tail(payload, 7)}));
}

TEST_F(Writing, AacEncoderSetUpWritesItsConfigurationAfterTheVideoSequenceHeader) {
  // The first conversion is the silence fed in at the creation, and its answer carries the
  // configuration. Later inputs get nothing back, so the sequence header is the sole audio tag.
  AudioCodec().script.convert = [](const fakes::AudioInput&, int call) -> std::optional<Bytes> {
    if (call == 0) return AacConfigAnswer();
    return std::nullopt;
  };
  EncoderConfig(AvcCBox(Record()));
  Describe(Video("AVC1", 25, 64, 48), kAac);
  Create();
  EXPECT_EQ(AudioCodec().workParameters, std::vector<LONG>{1000});
  EXPECT_EQ(AudioCodec().calls.setTargetFormat, 1);
  ASSERT_EQ(AudioCodec().inputs.size(), 2u);
  // 1471 stereo samples of 16-bit silence at 44100 Hz, then the end of that
  // run, so that the encoder keeps none of the silence.
  EXPECT_EQ(AudioCodec().inputs[0].bytes, Cat({WaveHeader(1, 2, 44100, 16, 0), Bytes(5884, 0)}));
  EXPECT_EQ(AudioCodec().inputs[1].bytes, WaveHeader(1, 2, 44100, 16, 0));
  // The silence serves to obtain the configuration and takes no time in the stream.
  EXPECT_DOUBLE_EQ(AudioTime(), 0);
  const FlvFile flv = Close();
  ASSERT_EQ(flv.tags.size(), 3u);
  EXPECT_EQ(flv.tags[1].type, kVideo);
  EXPECT_EQ(flv.tags[1].data.at(0), 0x17);
  EXPECT_EQ(flv.tags[2].type, kAudio);
  EXPECT_EQ(flv.tags[2].time, 0u);
  EXPECT_EQ(flv.tags[2].data, (Bytes{0xAF, 0x00, 0x12, 0x10}));
}

TEST_F(Writing, AudioOnlyFileGetsItsEncoderAndSequenceHeader) {
  AudioCodec().script.convert = [](const fakes::AudioInput&, int call) -> std::optional<Bytes> {
    if (call == 0) return AacConfigAnswer(48000);
    // Two ADTS frames per PCM buffer.
    return Cat({WaveHeader(0xA106, 2, 48000, 16, 0), AdtsFrame(30, 0x11), AdtsFrame(40, 0x22)});
  };
  // The time comes from the encoder's output, not from the 2.27 ms of the PCM buffer. Two frames
  // in 42 ms are 21 ms each.
  AudioCodec().script.outputDuration = 42.0;
  Describe(std::nullopt, kAac);
  Create();
  // The silence and the end of its run. The fake is scripted to answer the second with frames as
  // well, but nothing from it appears among the expected tags.
  ASSERT_EQ(AudioCodec().inputs.size(), 2u);
  const Bytes pcm = Cat({WaveHeader(1, 2, 44100, 16, 0), Bytes(400, 0)});
  ASSERT_EQ(Write(MakeAudioBuffer(WaveHeader(1, 2, 44100, 16, 0), {}, Bytes(400, 0), 2.27)), S_OK);
  EXPECT_EQ(AudioCodec().inputs.at(2).bytes, pcm);
  EXPECT_DOUBLE_EQ(AudioTime(), 42);
  const FlvFile flv = Close();
  const std::vector<Stamp> expected = {
      {0, {0xAF, 0x00, 0x12, 0x10}},
      {0, Cat({{0xAF, 0x01}, Bytes(23, 0x11)})},
      {21, Cat({{0xAF, 0x01}, Bytes(33, 0x22)})},
      // The end-of-stream buffer at the close gives two more.
      {42, Cat({{0xAF, 0x01}, Bytes(23, 0x11)})},
      {63, Cat({{0xAF, 0x01}, Bytes(33, 0x22)})},
  };
  EXPECT_EQ(Stamps(TagsOfType(flv, kAudio)), expected);
  // The metadata takes the encoder's rate; without video the duration is the audio's.
  const MetaItems meta = MetaOf(flv);
  ASSERT_EQ(meta.size(), 9u);
  EXPECT_EQ(meta[7].second, 48000);
  // Two outputs of 42 ms, one for the buffer and one from the close, make 84 ms.
  EXPECT_DOUBLE_EQ(meta[0].second, 0.084);
}

TEST_F(Writing, AacSetUpWithoutAnAnswerWritesNoSequenceHeader) {
  Describe(kH263, kAac);
  EXPECT_EQ(file_->CreateVideoFile(out_.Bstr()), S_OK);
  EXPECT_EQ(Status(), 2);
  // Both inputs are sent although the first brought no answer, and the file is created all the
  // same.
  EXPECT_EQ(AudioCodec().inputs.size(), 2u);
  EXPECT_TRUE(TagsOfType(Close(), kAudio).empty());
}

TEST_F(Writing, AudioTheEncoderHoldsIsWrittenAtTheClose) {
  const Bytes mp3(300, 0x77);
  AudioCodec().script.convert = [&](const fakes::AudioInput&, int call) -> std::optional<Bytes> {
    if (call == 0) return std::nullopt;
    return Cat({WaveHeader(0x55, 2, 44100, 16, 12), Bytes(12, 0), mp3});
  };
  Describe(kH263, kMp3);
  Create();
  const Bytes header = WaveHeader(1, 1, 22050, 16, 2);
  // S_FALSE says that the encoder took the audio but has returned nothing yet. Unlike a video
  // slot, the audio time then stays where it was.
  EXPECT_EQ(Write(MakeAudioBuffer(header, {7, 7}, Bytes(100, 1), 2.27)), S_FALSE);
  EXPECT_DOUBLE_EQ(AudioTime(), 0);
  const FlvFile flv = Close();
  // The end of the stream: the last input's header, no extra bytes, no audio.
  ASSERT_EQ(AudioCodec().inputs.size(), 2u);
  EXPECT_EQ(AudioCodec().inputs[1].bytes, WaveHeader(1, 1, 22050, 16, 0));
  const auto tags = TagsOfType(flv, kAudio);
  ASSERT_EQ(tags.size(), 1u);
  // The 12 extra bytes the encoder put behind its wave header are not part of the tag.
  EXPECT_EQ(tags[0].data, Cat({{0x2F}, mp3}));
}

TEST_F(Writing, EmptyPayloadsWriteNothingButTakeTheirTime) {
  for (const AudioFormatSpec& format : {kPcm, kAac}) {
    SCOPED_TRACE(format.formatTag);
    Describe(std::nullopt, format, false, true);
    Create();
    const auto tag = static_cast<std::uint16_t>(format.formatTag);
    EXPECT_EQ(Write(MakeAudioBuffer(WaveHeader(tag, 2, 44100, 16, 0), {}, {}, 30)), S_OK);
    // For AAC the extra bytes hold a configuration, yet no sequence header follows: with
    // compressed input it is made from an ADTS header, and this buffer has none.
    EXPECT_EQ(Write(MakeAudioBuffer(WaveHeader(tag, 2, 44100, 16, 2), {0x12, 0x10}, {}, 12.5)), S_OK);
    EXPECT_DOUBLE_EQ(AudioTime(), 42.5);
    EXPECT_TRUE(TagsOfType(Close(), kAudio).empty());
  }
}

TEST_F(Writing, WaveExtraBeyond162IsCutButThePayloadFollowsAllOfIt) {
  Describe(std::nullopt, kAac, false, true);
  Create();
  Bytes extra(170);
  for (std::size_t i = 0; i < extra.size(); ++i) extra[i] = static_cast<std::uint8_t>(i);
  const Bytes frame = AdtsFrame(100, 0x55);
  ASSERT_EQ(Write(MakeAudioBuffer(WaveHeader(0xA106, 2, 44100, 16, 170), extra, frame, 23)), S_OK);
  const auto& wave = Impl().audioStream.waveFormat;
  // The stored header keeps at most 162 extra bytes, and its size field is lowered from 170 to
  // match, so it does not announce bytes that were cut.
  EXPECT_EQ(WaveHeaderView::Get16(wave.data(), kWaveExtraSize), 162u);
  // The fixed part of a wave header is 18 bytes long, and the extra bytes follow it.
  EXPECT_EQ(Bytes(wave.begin() + 18, wave.end()), Bytes(extra.begin(), extra.begin() + 162));
  // Extra bytes announced but not there: nothing is read beyond the buffer.
  EXPECT_EQ(Write(MakeAudioBuffer(WaveHeader(0xA106, 2, 44100, 16, 300), {1, 2, 3}, {}, 10)), S_OK);
  const auto tags = TagsOfType(Close(), kAudio);
  ASSERT_EQ(tags.size(), 2u);
  // The payload is found behind all 170 extra bytes. Starting after 162 would take the last eight
  // for audio and spoil the frame.
  EXPECT_EQ(tags[1].data, Cat({{0xAF, 0x01}, Tail(frame, 7)}));
}

TEST_F(Writing, AdtsSplitNeverGivesANegativeLength) {
  const Bytes h = AdtsFrame(7);
  // The first four header bytes mark where a frame starts. Of the frame length they hold just the
  // top two bits, so frames shorter than 2048 bytes with the same settings share them.
  const Bytes pattern(h.begin(), h.begin() + 4);
  struct Row {
    const char* name;
    Bytes payload;
    std::vector<std::size_t> frames;  // raw bytes per tag
  };
  // A frame ends where the pattern appears again with room for a whole 7-byte header, and a
  // pattern inside the current header does not count. A 12-byte frame with three stray bytes gives
  // 12 + 3 - 7 = 8. A pattern with three bytes after it just fits and gives an empty frame of 0.
  const Row rows[] = {
      {"shorter than a header", {0xFF, 0xF1, 0x50, 0x80, 0x00}, {}},
      {"a header alone", h, {0}},
      {"the pattern again inside the header", Cat({pattern, pattern, Bytes(20, 0x11)}), {21}},
      {"a start three bytes into the data", Cat({AdtsFrame(10), AdtsFrame(27)}), {3, 20}},
      {"the pattern at the very end", Cat({AdtsFrame(20), pattern}), {17}},
      {"a pattern cut short, then a second frame", Cat({AdtsFrame(12), Bytes(h.begin(), h.begin() + 3), AdtsFrame(9)}),
       {8, 2}},
      {"a pattern that ends the last place a header fits", Cat({AdtsFrame(10), pattern, Bytes(3, 0x11)}), {3, 0}},
  };
  // Many frames in one buffer, their data full of bytes like the sync word's
  // first, every other one followed by three bytes of the pattern.
  Row many{"twelve frames among sync-like bytes", {}, {}};
  for (std::size_t i = 0; i < 12; ++i) {
    many.payload = Cat({many.payload, AdtsFrame(20 + i, 0xFF)});
    // Each frame has 20 + i bytes with its header, which leaves 13 + i. The three stray bytes
    // after every other frame count as part of its data.
    std::size_t raw = 13 + i;
    if (i % 2 == 1) {
      many.payload = Cat({many.payload, Bytes(h.begin(), h.begin() + 3)});
      raw += 3;
    }
    many.frames.push_back(raw);
  }
  std::vector<Row> all(std::begin(rows), std::end(rows));
  all.push_back(many);
  for (const Row& row : all) {
    SCOPED_TRACE(row.name);
    Describe(std::nullopt, kAac, false, true);
    Create();
    EXPECT_EQ(Write(MakeAudioBuffer(WaveHeader(0xA106, 2, 44100, 16, 0), {}, row.payload, 20)), S_OK);
    EXPECT_DOUBLE_EQ(AudioTime(), 20);
    std::vector<std::size_t> sizes;
    for (const FlvTag& t : TagsOfType(Close(), kAudio)) {
      // The second byte is 1 for audio data and 0 for the sequence header, which is skipped. The
      // two leading bytes are taken off the size.
      if (t.data.at(1) == 0x01) sizes.push_back(t.data.size() - 2);
    }
    EXPECT_EQ(sizes, row.frames);
  }
}

TEST_F(Writing, DurationWithoutVideoFramesIsTheAudios) {
  // Once without a video track and once with a track that receives no frame. In both the duration
  // must come from the audio, three buffers of 100 ms.
  for (bool videoTrack : {false, true}) {
    SCOPED_TRACE(videoTrack);
    Describe(videoTrack ? std::optional(kH263) : std::nullopt, kPcm, true, true);
    Create();
    const FlvFile placeholder = Snapshot();
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(Write(MakeAudioBuffer(WaveHeader(1, 2, 44100, 16, 0), {}, Bytes(40, 1), 100)), S_OK);
    }
    const FlvFile flv = Close();
    const MetaItems meta = MetaOf(flv);
    ASSERT_EQ(meta.size(), 9u);
    EXPECT_DOUBLE_EQ(meta[0].second, 0.3);
    EXPECT_DOUBLE_EQ(meta[1].second, 0.3);
    // The duration changed from its placeholder value but the length did not, as the rewriting in
    // place requires.
    EXPECT_EQ(flv.tags.at(0).data.size(), placeholder.tags.at(0).data.size());
    EXPECT_EQ(TagsOfType(flv, kAudio).size(), 3u);
  }
}

// --- A new file while one is open ---

TEST_F(Writing, CreateWhileWritingFinalisesTheFirstFile) {
  VideoCodec().script.holdBack = 1;
  Describe(kH263, std::nullopt);
  Create();
  // Two slots with one sample held back: the slot at 0 passes without a tag, sample 1 gets 40 and
  // sample 2 stays in the encoder. Creating the second file must drain it, at 80.
  ASSERT_EQ(Picture(0, 80), S_OK);
  // For the second file the samples come back at once. The one already held belongs to the first
  // file.
  VideoCodec().script.holdBack = 0;
  const TempFile second(".flv");
  Describe(Video("SCRE", 10, 32, 32), std::nullopt);
  Create(second);
  // The counts run on because both files use the same fake: one encoder ended with the first file,
  // a second one begun.
  EXPECT_EQ(VideoCodec().calls.endCompress, 1);
  EXPECT_EQ(VideoCodec().calls.beginCompress, 2);
  // The first file is complete: its held sample drained, its metadata final.
  const FlvFile first = ParseFlvFile(out_.Path());
  EXPECT_EQ(first.error, "");
  EXPECT_EQ(Times(TagsOfType(first, kVideo)), (std::vector<std::uint32_t>{40, 80}));
  // Three slots at 25 per second. The audio figures stay 0, as the file has no audio track.
  Meta meta{3 / 25.0, 320, 240, 500, 25};
  EXPECT_EQ(MetaOf(first), meta.Items());

  ASSERT_EQ(Picture(0, 100), S_OK);
  const FlvFile flv = Close(second);
  const auto tags = TagsOfType(flv, kVideo);
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].data.at(0) & 0x0F, 3);
  // At 10 frames per second a slot lasts 100 ms, so the picture fills exactly one. The rate of the
  // first file no longer counts.
  EXPECT_DOUBLE_EQ(MetaOf(flv).at(0).second, 0.1);
}

TEST_F(Writing, CreateWhileReadingClosesTheInputAndEndsTheDecoder) {
  const CBstr sample(u"" VOZI_TEST_DATA_DIR "/h263_mp3.flv");
  ASSERT_EQ(file_->OpenFile(sample.get()), S_OK);
  ASSERT_EQ(Status(), 1);
  ASSERT_EQ(VideoCodec().calls.beginDecompress, 1);
  Describe(kH263, std::nullopt, true);
  Create();
  EXPECT_EQ(VideoCodec().calls.endDecompress, 1);
  // The input stream must be gone as soon as the new file is created, not just at the next close.
  EXPECT_FALSE(Impl().inputStream);
  ASSERT_EQ(Write(MakeCompressedFrame({1, 2}, true, 0, 40)), S_OK);
  const FlvFile flv = Close();
  // The flags name video alone, as described for the new file, and take nothing over from the file
  // that was being read.
  EXPECT_EQ(flv.header.at(4), 1);
  EXPECT_EQ(TagsOfType(flv, kVideo).size(), 1u);
}

TEST_F(Writing, CloseTwiceIsHarmlessAndResetsTheTimes) {
  Describe(kH263, kPcm, true, true);
  Create();
  ASSERT_EQ(Write(MakeCompressedFrame({1}, true, 0, 40)), S_OK);
  ASSERT_EQ(Write(MakeAudioBuffer(WaveHeader(1, 2, 44100, 16, 0), {}, {1, 2}, 40)), S_OK);
  EXPECT_EQ(file_->CloseFile(), S_OK);
  EXPECT_EQ(file_->CloseFile(), S_OK);
  EXPECT_EQ(Status(), 0);
  EXPECT_DOUBLE_EQ(VideoTime(), 0);
  EXPECT_DOUBLE_EQ(AudioTime(), 0);
  // Metadata, one video tag and one audio tag. The second close left the finished file as it was.
  EXPECT_EQ(ParseFlvFile(out_.Path()).tags.size(), 3u);
}

}  // namespace
