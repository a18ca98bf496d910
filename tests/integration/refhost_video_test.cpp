// The reference host's video codec: encode and decode round trips, the avcC
// box, decoder delay and the end-of-stream flush, the flush on a
// discontinuity, refused ids, reference counts and undecodable samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "platform/variant.h"
#include "refhost/com_object.h"
#include "refhost/inspect.h"
#include "refhost/media_objects.h"
#include "refhost/refhost.h"
#include "refhost/video_codec.h"
#include "support/temp_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Packs four characters with the first in the lowest byte, so "AVC1" (0x41 0x56 0x43 0x31) becomes
// 0x31435641. The array reference of size 5 takes a four-character literal with its terminator and
// refuses other lengths at compile time. Going through unsigned char keeps a character above 0x7F
// from being sign-extended over the bytes shifted in above it.
constexpr LONG FourCC(const char (&s)[5]) {
  return static_cast<LONG>(static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) |
                           static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
                           static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 16 |
                           static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])) << 24);
}

// Stream size shared by the helpers and most tests. Both sides are even, as the 4:2:0 pictures
// made in EncodeWithBFrames need, and they must stay equal to the 96x64 written out in the ffmpeg
// command of ToolFileTest.
constexpr LONG kWidth = 96;
constexpr LONG kHeight = 64;
// EncodeWithBFrames repeats this rate as a time base of 1/10 and a frame rate of 10/1.
constexpr double kFps = 10.0;

// A packed BGRX picture (stride width x 4).
struct Picture {
  LONG width = 0;
  LONG height = 0;
  // Rows run from the top without padding: pixel (x, y) starts at (y * width + x) * 4, in the
  // order blue, green, red, unused.
  Bytes pixels;
};

// Still gradients and a bright square that moves, so neighbouring pictures
// differ clearly and screen video has unchanged blocks to skip.
Picture Pattern(int index, LONG w = kWidth, LONG h = kHeight) {
  // Both sides must be greater than 16: the square is 16 pixels wide, and w - 16 and h - 16 are
  // the divisors of the two remainders below.
  Picture p{w, h, Bytes(static_cast<std::size_t>(w) * h * 4)};
  // The square wraps inside the picture. At 96x64 the remainders are taken by 80 and 48, so index
  // 13 puts it at (78, 4) and index 14 at (4, 8). The pair of positions repeats only after 120
  // pictures, so each index the tests use has its own picture.
  const int sx = (index * 6) % (w - 16);
  const int sy = (index * 4) % (h - 16);
  for (LONG y = 0; y < h; ++y) {
    for (LONG x = 0; x < w; ++x) {
      std::uint8_t* px = &p.pixels[(static_cast<std::size_t>(y) * w + x) * 4];
      const bool inSquare = x >= sx && x < sx + 16 && y >= sy && y < sy + 16;
      // The gradients stay within a byte by construction: blue and green run from 40 to below 190,
      // red from 60 to 179. Nothing wraps, so a small decoding error stays a small difference in
      // Psnr.
      px[0] = inSquare ? 40 : static_cast<std::uint8_t>(40 + x * 150 / w);
      px[1] = inSquare ? 210 : static_cast<std::uint8_t>(40 + y * 150 / h);
      px[2] = inSquare ? 230 : static_cast<std::uint8_t>(60 + (x + y) % 120);
      // Zero here matches what UnusedBytesAreZero expects of decoded pictures; Psnr does not look
      // at this byte.
      px[3] = 0;
    }
  }
  return p;
}

std::vector<Picture> Patterns(int count) {
  std::vector<Picture> pictures;
  for (int i = 0; i < count; ++i) pictures.push_back(Pattern(i));
  return pictures;
}

// What Psnr gives for pictures with equal colour values.
constexpr double kIdentical = 99.0;

// PSNR over blue, green and red; kIdentical for equal pictures, 0 for a size mismatch.
double Psnr(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return 0.0;
  double sum = 0.0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    // The unused fourth byte is left out of both the sum and n, so it cannot change the score.
    if (i % 4 == 3) continue;
    const double d = static_cast<double>(a.pixels[i]) - b.pixels[i];
    sum += d * d;
    ++n;
  }
  // Returning here also keeps the logarithm from dividing by zero, and covers two empty pictures,
  // for which n is still 0.
  if (sum == 0.0) return kIdentical;
  return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(n)));
}

// A missing stride becomes -1, which fails the comparison with the row size in FromHost.
LONG StrideOf(IUnknown* picture) { return refhost::Inspect(picture, refhost::Property::Stride).value_or(-1); }

// Copies the picture into a new host frame that the caller owns. It returns a value, so it can
// only use EXPECT; the early return keeps a failed allocation from being dereferenced, and the
// caller then gets a null pointer.
ComPtr<IHostPictureFrame> ToHost(const Picture& p) {
  ComPtr<IHostPictureFrame> picture = refhost::NewPictureFrame(p.width, p.height);
  EXPECT_TRUE(picture);
  if (!picture) return picture;
  BYTE* data = nullptr;
  picture->get_Data(&data);
  const LONG stride = StrideOf(picture.get());
  // Row by row, because the host frame's stride may be larger than width * 4 while Picture has no
  // padding.
  for (LONG y = 0; y < p.height; ++y) {
    std::memcpy(data + static_cast<std::ptrdiff_t>(y) * stride, &p.pixels[static_cast<std::size_t>(y) * p.width * 4],
                static_cast<std::size_t>(p.width) * 4);
  }
  return picture;
}

// The reverse of ToHost: copies the visible width and height out of a delivered object, so the
// result stays valid after the object and its codec are released. An object without the picture
// interface gives an empty 0x0 picture and a recorded failure.
Picture FromHost(IUnknown* object) {
  Picture p;
  ComPtr<IHostPictureFrame> picture;
  EXPECT_EQ(object->QueryInterface(IID_IHostPictureFrame, picture.put_void()), S_OK);
  if (!picture) return p;
  picture->get_Width(&p.width);
  picture->get_Height(&p.height);
  BYTE* data = nullptr;
  picture->get_Data(&data);
  const LONG stride = StrideOf(object);
  // A stride below the row size would make the copies below overlap in the source, and a negative
  // one would mean rows stored upwards; the copy expects neither.
  EXPECT_GE(stride, p.width * 4);
  p.pixels.resize(static_cast<std::size_t>(p.width) * p.height * 4);
  for (LONG y = 0; y < p.height; ++y) {
    std::memcpy(&p.pixels[static_cast<std::size_t>(y) * p.width * 4], data + static_cast<std::ptrdiff_t>(y) * stride,
                static_cast<std::size_t>(p.width) * 4);
  }
  return p;
}

// Whether the unused fourth byte of every pixel is 0, as in a made-up black frame.
bool UnusedBytesAreZero(const Picture& p) {
  for (std::size_t i = 3; i < p.pixels.size(); i += 4) {
    if (p.pixels[i] != 0) return false;
  }
  return true;
}

// The index of the pattern a picture is closest to, among candidates.
int ClosestPattern(const Picture& picture, const std::vector<Picture>& candidates) {
  int best = -1;
  double bestPsnr = -1.0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const double psnr = Psnr(picture, candidates[i]);
    if (psnr > bestPsnr) {
      bestPsnr = psnr;
      best = static_cast<int>(i);
    }
  }
  return best;
}

// One compressed sample as the codec gave it or as it is fed.
struct Encoded {
  Bytes data;
  bool key = false;
};

class RefHostVideoTest : public ::testing::Test {
 protected:
  // Runs once before the first test of a suite, so the classes are registered before NewCodec and
  // NewFormat call CoCreateInstance.
  static void SetUpTestSuite() {
    refhost::RegisterRefHostClasses();
    av_log_set_level(AV_LOG_ERROR);  // the encoders' statistics are noise here
  }
  // Takes a baseline instead of expecting zero, so that objects alive before the test do not count
  // against it. The locals of a test body are destroyed before TearDown compares, so smart
  // pointers on the stack need no explicit release.
  void SetUp() override { liveBefore_ = refhost::LiveObjectCount(); }
  // Every object a test made, the codecs included, is gone at its end.
  void TearDown() override { EXPECT_EQ(refhost::LiveObjectCount(), liveBefore_); }

  static ComPtr<IHostVideoCodec> NewCodec() {
    ComPtr<IHostVideoCodec> codec;
    EXPECT_EQ(CoCreateInstance(CLSID_HostVideoCodec, nullptr, CLSCTX_ALL, IID_IHostVideoCodec, codec.put_void()), S_OK);
    return codec;
  }

  // One format class serves all the codecs here; the id given to SetCodecId makes the difference.
  // A fourCC, size or bit rate of 0 is passed on as it is, and several tests rely on that.
  static ComPtr<IHostVideoFormat> NewFormat(LONG fourCC, LONG width, LONG height, double fps, LONG bitRate,
                                            const Bytes& config = {}) {
    ComPtr<IHostVideoFormat> format;
    EXPECT_EQ(CoCreateInstance(CLSID_HostAvcVideoFormat, nullptr, CLSCTX_ALL, IID_IHostVideoFormat, format.put_void()),
              S_OK);
    if (!format) return format;
    format->put_FourCC(fourCC);
    format->put_Width(width);
    format->put_Height(height);
    format->put_FrameRate(fps);
    format->put_BitRate(bitRate);
    // Empty configuration bytes are not set at all, so the codec sees a format without
    // configuration instead of one with an empty array.
    if (!config.empty()) {
      CSafeArray array(MakeByteArray(config.data(), static_cast<ULONG>(config.size())));
      EXPECT_EQ(format.As<IHostVideoFormatConfig>()->SetConfigBytes(array.get()), S_OK);
    }
    return format;
  }

  // The codec reports 0 when idle, 1 while compressing and 2 while decompressing. Starting from -1
  // keeps a failed call from looking like any of the three.
  static LONG State(IHostVideoCodec* codec) {
    LONG state = -1;
    EXPECT_EQ(codec->GetState(&state), S_OK);
    return state;
  }

  struct EncodeRun {
    std::vector<Encoded> samples;
    Bytes config;  // configuration bytes of the output format
    // Held as a reference, so tests can still inspect the format after EncodeAll has released the
    // codec.
    ComPtr<IUnknown> format;
  };

  // Copies the bytes out, so the Encoded outlives the sample object. The key flag is true only for
  // exactly VARIANT_TRUE, so another nonzero value would show up as a missing key frame.
  static Encoded ReadSample(IUnknown* object) {
    Encoded e;
    ComPtr<IHostCompressedFrame> frame;
    EXPECT_EQ(object->QueryInterface(IID_IHostCompressedFrame, frame.put_void()), S_OK);
    if (!frame) return e;
    VARIANT_BOOL key = 0;
    EXPECT_EQ(frame->get_IsKeyFrame(&key), S_OK);
    e.key = key == VARIANT_TRUE;
    e.data = refhost::SampleBytes(frame.get());
    return e;
  }

  // GetOutput answers S_OK with a null pointer when nothing is ready, and that ends the loop. The
  // result goes through a parameter because ASSERT_EQ needs a function returning void; a failure
  // leaves this function only, and the caller goes on with what was collected.
  static void DrainSamples(IHostVideoCodec* codec, std::vector<Encoded>& out) {
    for (;;) {
      // Declared inside the loop, so each sample is released before the next is fetched.
      ComPtr<IUnknown> sample;
      ASSERT_EQ(codec->GetOutput(sample.put()), S_OK);
      if (!sample) return;
      out.push_back(ReadSample(sample.get()));
    }
  }

  // Runs a whole compression session in the order the codec needs: id, input format,
  // BeginCompress, pictures, end of stream, then the output format, and EndCompress last. Samples
  // are drained after each picture and once more after the end, so an encoder that delays its
  // output loses nothing.
  static EncodeRun EncodeAll(LONG codecId, LONG fourCC, const std::vector<Picture>& pictures) {
    EncodeRun run;
    ComPtr<IHostVideoCodec> codec = NewCodec();
    EXPECT_EQ(codec->SetCodecId(codecId), S_OK);
    EXPECT_EQ(codec->SetInputFormat(NewFormat(fourCC, kWidth, kHeight, kFps, 0).get()), S_OK);
    EXPECT_EQ(codec->BeginCompress(), S_OK);
    EXPECT_EQ(State(codec.get()), 1);
    for (const Picture& p : pictures) {
      EXPECT_EQ(codec->PutInput(0, ToHost(p).get()), S_OK);
      DrainSamples(codec.get(), run.samples);
    }
    // A first argument of 1 with no object marks the end of the stream; 0 goes with a picture or
    // sample.
    EXPECT_EQ(codec->PutInput(1, nullptr), S_OK);
    DrainSamples(codec.get(), run.samples);
    EXPECT_EQ(codec->GetOutputFormat(run.format.put()), S_OK);
    // For AVC the bytes are a whole box with its size field, which ReadingSideConfig can cut to
    // the other form. The H.263 and screen encoders answer S_OK with no bytes, so config stays
    // empty.
    if (auto ex = run.format.As<IHostVideoFormatEx>()) {
      CSafeArray bytes;
      EXPECT_EQ(ex->GetConfigBytes(bytes.put()), S_OK);
      run.config = ByteArrayToVector(bytes.get());
    }
    EXPECT_EQ(codec->EndCompress(), S_OK);
    EXPECT_EQ(State(codec.get()), 0);
    return run;
  }

  struct DecodeRun {
    std::vector<Picture> pictures;
    // Above 0 when the decoder delays its output, as it must for B-frames. One sample that yields
    // nothing adds 1, even if a later sample yields two pictures.
    int heldBack = 0;  // samples after which no picture came out
  };

  // Works like DrainSamples, with each picture's pixels copied out as soon as it is delivered.
  // PicturesReadLaterHoldTheSameBytes uses that as its reference for pictures read late.
  static void DrainPictures(IHostVideoCodec* codec, std::vector<Picture>& out) {
    for (;;) {
      ComPtr<IUnknown> picture;
      ASSERT_EQ(codec->GetOutput(picture.put()), S_OK);
      if (!picture) return;
      out.push_back(FromHost(picture.get()));
    }
  }

  // Returns a codec already in the decompressing state, with its format fixed at kWidth x kHeight.
  // The format object is a temporary that goes away after SetInputFormat. Failures are only
  // recorded, so a caller gets the codec back even when BeginDecompress refused.
  static ComPtr<IHostVideoCodec> StartDecoder(LONG codecId, LONG fourCC, const Bytes& config) {
    ComPtr<IHostVideoCodec> codec = NewCodec();
    EXPECT_EQ(codec->SetCodecId(codecId), S_OK);
    EXPECT_EQ(codec->SetInputFormat(NewFormat(fourCC, kWidth, kHeight, kFps, 0, config).get()), S_OK);
    EXPECT_EQ(codec->BeginDecompress(), S_OK);
    EXPECT_EQ(State(codec.get()), 2);
    return codec;
  }

  // Returns the codec's answer unchecked, because the garbage tests expect a failure. The
  // discontinuity mark must be on the frame before PutInput. The frame object is released on
  // return, so whatever the codec still needs must be its own by then.
  static HRESULT Feed(IHostVideoCodec* codec, const Encoded& sample, bool discontinuity = false) {
    ComPtr<IHostCompressedFrame> frame = refhost::NewCompressedFrame(sample.data, sample.key);
    if (discontinuity) frame->put_Discontinuity(VARIANT_TRUE);
    return codec->PutInput(0, frame.get());
  }

  // Feeds the samples one at a time and drains in between, which is what makes heldBack
  // meaningful: feeding all samples first would hide which of them gave nothing. The end of the
  // stream then brings out the pictures still held, so pictures ends up complete and in output
  // order.
  static DecodeRun DecodeAll(LONG codecId, LONG fourCC, const Bytes& config, const std::vector<Encoded>& samples) {
    DecodeRun run;
    ComPtr<IHostVideoCodec> codec = StartDecoder(codecId, fourCC, config);
    for (const Encoded& s : samples) {
      EXPECT_EQ(Feed(codec.get(), s), S_OK);
      const std::size_t before = run.pictures.size();
      DrainPictures(codec.get(), run.pictures);
      if (run.pictures.size() == before) ++run.heldBack;
    }
    EXPECT_EQ(codec->PutInput(1, nullptr), S_OK);
    DrainPictures(codec.get(), run.pictures);
    EXPECT_EQ(codec->EndDecompress(), S_OK);
    EXPECT_EQ(State(codec.get()), 0);
    return run;
  }

  long liveBefore_ = 0;
};

// What the reading side hands the decoder: "avcC" and the record, no box size.
Bytes ReadingSideConfig(const Bytes& box) {
  if (box.size() < 8) return {};
  return Bytes(box.begin() + 4, box.end());
}

// Reads n bytes, at most 4, with the highest first: 00 00 01 90 gives 400. The access through at()
// throws past the end, which ends the test as a failure instead of reading foreign memory.
std::uint32_t BigEndian(const Bytes& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | b.at(at + static_cast<std::size_t>(i));
  return v;
}

// The NAL unit types of a length-prefixed sample; nothing when the lengths do not add up.
std::optional<std::vector<int>> NalTypes(const Bytes& sample) {
  std::vector<int> types;
  std::size_t pos = 0;
  while (pos < sample.size()) {
    // Four length bytes and at least one byte of the unit must remain. Subtracting from the size,
    // here and below, avoids the overflow that adding a huge length to pos could cause.
    if (sample.size() - pos < 5) return std::nullopt;
    const std::size_t length = BigEndian(sample, pos, 4);
    pos += 4;
    if (length == 0 || length > sample.size() - pos) return std::nullopt;
    // The low five bits of a unit's first byte are its type: 0x65 gives 5 and 0x41 gives 1. So {0,
    // 0, 0, 2, 0x65, 9, 0, 0, 0, 1, 0x41} yields {5, 1}. An empty sample yields an empty list, not
    // nullopt.
    types.push_back(sample[pos] & 0x1F);
    pos += length;
  }
  return types;
}

// ---------------------------------------------------------------------------
// Round trips

struct RoundTripCase {
  const char* name;
  LONG encoderId;
  LONG decoderId;
  LONG fourCC;
  double minPsnr;  // screen video is lossless
  // GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
  // bytes of the struct.
  friend void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }
};

class RoundTripTest : public RefHostVideoTest, public ::testing::WithParamInterface<RoundTripCase> {};

// Checks the same stream twice. The first pass decodes all 25 samples and matches each picture
// with its source by size, quality and closest index; the second decodes each later key frame in a
// session of its own.
TEST_P(RoundTripTest, EveryPictureComesBackInOrderAndKeyFramesStandAlone) {
  const RoundTripCase& c = GetParam();
  const std::vector<Picture> source = Patterns(25);
  const EncodeRun encoded = EncodeAll(c.encoderId, c.fourCC, source);
  // One sample per picture, in order, is what lets the rest of the test use the same index for
  // samples and sources.
  ASSERT_EQ(encoded.samples.size(), source.size());
  EXPECT_TRUE(encoded.samples[0].key);
  int keys = 0;
  for (const Encoded& s : encoded.samples) keys += s.key ? 1 : 0;
  EXPECT_GE(keys, 2) << "a key frame recurs within 25 pictures";
  EXPECT_LT(keys, 25) << "not every picture is a key frame";

  // Only the H.264 decoder needs configuration, in the form without the box size. The other two
  // find all they need in the samples.
  const Bytes config = c.decoderId == refhost::kVideoCodecAvcDecoder ? ReadingSideConfig(encoded.config) : Bytes{};
  const DecodeRun decoded = DecodeAll(c.decoderId, c.fourCC, config, encoded.samples);
  ASSERT_EQ(decoded.pictures.size(), source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(decoded.pictures[i].width, kWidth);
    EXPECT_EQ(decoded.pictures[i].height, kHeight);
    EXPECT_GE(Psnr(decoded.pictures[i], source[i]), c.minPsnr);
    // The PSNR floor might also pass for a neighbour, since pictures differ only around the moving
    // square. The closest index settles that none was dropped, repeated or swapped.
    EXPECT_EQ(ClosestPattern(decoded.pictures[i], source), static_cast<int>(i));
    EXPECT_TRUE(UnusedBytesAreZero(decoded.pictures[i]));
  }

  // A key frame needs nothing before it.
  for (std::size_t i = 1; i < encoded.samples.size(); ++i) {
    // The loop starts at 1 because the full run has already decoded sample 0 with nothing before
    // it.
    if (!encoded.samples[i].key) continue;
    SCOPED_TRACE(i);
    const DecodeRun alone = DecodeAll(c.decoderId, c.fourCC, config, {encoded.samples[i]});
    ASSERT_EQ(alone.pictures.size(), 1u);
    EXPECT_GE(Psnr(alone.pictures[0], source[i]), c.minPsnr);
  }
}

// The same test body runs for each codec. H.264 is the one with different ids for encoding and
// decoding, and the screen codec is the one held to exact equality, which kIdentical as a floor
// expresses.
INSTANTIATE_TEST_SUITE_P(Codecs, RoundTripTest,
                         ::testing::Values(RoundTripCase{"H263", refhost::kVideoCodecH263, refhost::kVideoCodecH263,
                                                         FourCC("FLV1"), 30.0},
                                           RoundTripCase{"H264", refhost::kVideoCodecAvcEncoder,
                                                         refhost::kVideoCodecAvcDecoder, FourCC("AVC1"), 30.0},
                                           RoundTripCase{"Screen", refhost::kVideoCodecScreen,
                                                         refhost::kVideoCodecScreen, FourCC("SCRE"), kIdentical}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RefHostVideoTest, H264SamplesAreLengthPrefixedAndKeyFramesHoldAnIdr) {
  const EncodeRun encoded = EncodeAll(refhost::kVideoCodecAvcEncoder, FourCC("AVC1"), Patterns(25));
  ASSERT_EQ(encoded.samples.size(), 25u);
  for (std::size_t i = 0; i < encoded.samples.size(); ++i) {
    SCOPED_TRACE(i);
    // NalTypes gives no value unless the four-byte lengths cover the sample exactly, so has_value
    // alone proves the framing.
    const auto types = NalTypes(encoded.samples[i].data);
    ASSERT_TRUE(types.has_value());
    bool idr = false;
    // In H.264, type 5 is an IDR slice, 7 a sequence parameter set and 8 a picture parameter set.
    for (int t : *types) {
      idr = idr || t == 5;
      EXPECT_NE(t, 7) << "parameter sets travel in the avcC box only";
      EXPECT_NE(t, 8);
    }
    // Compared in both directions: a key flag without an IDR slice would break seeking, and an IDR
    // slice without the flag would hide a usable entry point.
    EXPECT_EQ(idr, encoded.samples[i].key);
  }
}

// Walks the configuration box byte by byte and then checks the format fields. The input format
// says "H264" on purpose: the output must still report "AVC1".
TEST_F(RefHostVideoTest, H264OutputFormatCarriesAnAvcCBox) {
  const EncodeRun encoded = EncodeAll(refhost::kVideoCodecAvcEncoder, FourCC("H264"), Patterns(1));
  const Bytes& box = encoded.config;
  // Eight bytes of size and tag, then at least the seven fixed bytes a record has even without
  // parameter sets.
  ASSERT_GE(box.size(), 8u + 7u);
  EXPECT_EQ(BigEndian(box, 0, 4), box.size());
  EXPECT_EQ(std::string(box.begin() + 4, box.begin() + 8), "avcC");
  const Bytes record(box.begin() + 8, box.end());
  EXPECT_EQ(record[0], 1) << "configurationVersion";
  // The low two bits hold the length size minus one, so 3 means four bytes; the other six bits are
  // reserved and set. This must agree with the prefixes that NalTypes reads.
  EXPECT_EQ(record[4], 0xFF) << "4-byte NAL lengths";
  // The low five bits are the SPS count, here 1, under three reserved bits that are set.
  EXPECT_EQ(record[5], 0xE1) << "one SPS";
  const std::size_t spsLength = BigEndian(record, 6, 2);
  // Room for the SPS at offset 8 and the PPS count byte right after it, which is read below.
  ASSERT_GE(record.size(), 8 + spsLength + 1);
  const Bytes sps(record.begin() + 8, record.begin() + 8 + static_cast<std::ptrdiff_t>(spsLength));
  ASSERT_GE(sps.size(), 4u);
  EXPECT_EQ(sps[0] & 0x1F, 7);
  // Bytes 1 to 3 of the record repeat the bytes that follow the SPS header, so the two copies must
  // match.
  EXPECT_EQ(record[1], sps[1]) << "profile";
  EXPECT_EQ(record[2], sps[2]) << "compatibility";
  EXPECT_EQ(record[3], sps[3]) << "level";
  std::size_t pos = 8 + spsLength;
  const int ppsCount = record[pos++];
  EXPECT_GE(ppsCount, 1);
  for (int i = 0; i < ppsCount; ++i) {
    // Two length bytes and at least the unit's header byte must be present before either is read.
    ASSERT_GE(record.size(), pos + 3);
    const std::size_t length = BigEndian(record, pos, 2);
    pos += 2;
    ASSERT_GE(record.size(), pos + length);
    EXPECT_EQ(record[pos] & 0x1F, 8);
    pos += length;
  }
  EXPECT_EQ(pos, record.size()) << "nothing after the last PPS";

  EXPECT_EQ(refhost::Inspect(encoded.format.get(), refhost::Property::CodecId), refhost::kVideoCodecAvcEncoder);
  auto format = encoded.format.As<IHostVideoFormat>();
  LONG fourCC = 0, width = 0, height = 0;
  format->get_FourCC(&fourCC);
  format->get_Width(&width);
  format->get_Height(&height);
  EXPECT_EQ(fourCC, FourCC("AVC1"));
  EXPECT_EQ(width, kWidth);
  EXPECT_EQ(height, kHeight);
}

// Moves the parameter sets out of the configuration and into the first sample, then decodes with
// an empty configuration. The decoder must open without them and pick them up from the stream.
TEST_F(RefHostVideoTest, H264WithoutConfigurationTakesParameterSetsInBand) {
  const std::vector<Picture> source = Patterns(3);
  EncodeRun encoded = EncodeAll(refhost::kVideoCodecAvcEncoder, FourCC("AVC1"), source);
  ASSERT_EQ(encoded.samples.size(), 3u);
  // SPS and PPS from the record, length-prefixed, ahead of the first picture.
  const Bytes record(encoded.config.begin() + 8, encoded.config.end());
  const std::size_t spsLength = BigEndian(record, 6, 2);
  // Skips the SPS and the one-byte PPS count. With a 5-byte SPS the count is at 13, the PPS length
  // at 14 and the PPS itself at 16.
  const std::size_t ppsAt = 8 + spsLength + 1;
  const std::size_t ppsLength = BigEndian(record, ppsAt, 2);
  Bytes first;
  for (auto [at, length] : {std::pair{std::size_t{8}, spsLength}, std::pair{ppsAt + 2, ppsLength}}) {
    // Writes the length as four bytes, highest first, to match the prefixes of the encoder's own
    // samples; the record keeps its lengths in two bytes, so they cannot be copied as they are.
    for (int shift = 24; shift >= 0; shift -= 8) first.push_back(static_cast<std::uint8_t>(length >> shift));
    first.insert(first.end(), record.begin() + static_cast<std::ptrdiff_t>(at),
                 record.begin() + static_cast<std::ptrdiff_t>(at + length));
  }
  first.insert(first.end(), encoded.samples[0].data.begin(), encoded.samples[0].data.end());
  encoded.samples[0].data = first;

  const DecodeRun decoded = DecodeAll(refhost::kVideoCodecAvcDecoder, FourCC("AVC1"), {}, encoded.samples);
  ASSERT_EQ(decoded.pictures.size(), source.size());
  for (std::size_t i = 0; i < source.size(); ++i)
    EXPECT_EQ(ClosestPattern(decoded.pictures[i], source), static_cast<int>(i));
}

// Whether libavcodec's H.264 decoder, set up as the refhost decoder sets it
// up, opens with record as its configuration.
bool LibavcodecOpensWithRecord(const Bytes& record) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  // The buffer must come from libavutil's allocator, because avcodec_free_context frees it with
  // the context. The zeroed padding after the record is required by libavcodec, whose readers may
  // run past the end of the data.
  context->extradata = static_cast<std::uint8_t*>(av_mallocz(record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(context->extradata, record.data(), record.size());
  context->extradata_size = static_cast<int>(record.size());
  context->thread_count = 1;
  // Turns errors that libavcodec would otherwise pass over into a failure to open, which is the
  // answer this helper reports.
  context->err_recognition |= AV_EF_EXPLODE;
  const bool opened = avcodec_open2(context, codec, nullptr) == 0;
  avcodec_free_context(&context);
  return opened;
}

// The decoder opens with its first sample; the layout check at
// BeginDecompress answers what opening libavcodec at once answered.
TEST_F(RefHostVideoTest, H264BeginDecompressRefusesTheRecordsLibavcodecRefuses) {
  const std::vector<Picture> source = Patterns(2);
  const EncodeRun encoded = EncodeAll(refhost::kVideoCodecAvcEncoder, FourCC("AVC1"), source);
  const Bytes good(encoded.config.begin() + 8, encoded.config.end());
  // Offset of the PPS count: eight bytes of header, then the SPS. The cuts and changes below are
  // placed relative to it, so they keep their meaning if the encoder's SPS changes length.
  const std::size_t ppsCountAt = 8 + BigEndian(good, 6, 2);
  auto changed = [&](std::size_t at, std::uint8_t value) {
    Bytes r = good;
    r[at] = value;
    return r;
  };
  auto cut = [&](std::size_t size) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size)); };
  struct Case {
    const char* name;
    Bytes record;
    bool opens;
  };
  // Each damaged record breaks one length or count. With a PPS count at offset 13, cutting to 12
  // loses the last SPS byte, cutting to 13 drops the count itself and still opens, and cutting to
  // 15 leaves half of the first PPS length. The last two entries contain no parameter sets at all
  // and still open.
  const Case cases[] = {
      {"as encoded", good, true},
      {"6 bytes", cut(6), false},
      {"cut inside the SPS", cut(ppsCountAt - 1), false},
      {"ends after the SPS", cut(ppsCountAt), true},
      {"cut inside the PPS", cut(good.size() - 1), false},
      {"cut inside a PPS length", cut(ppsCountAt + 2), false},
      {"one PPS more than present", changed(ppsCountAt, static_cast<std::uint8_t>(good[ppsCountAt] + 1)), false},
      {"one SPS more than present", changed(5, 0xE2), false},
      {"SPS length past the end", changed(6, 0xFF), false},
      {"no parameter sets", Bytes{1, 0x64, 0, 0x1F, 0xFF, 0xE0, 0}, true},
      {"Annex B without start codes", Bytes{0, 9, 0x10}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // libavcodec is asked first and with ASSERT, so the table's expected value is confirmed before
    // the host's layout check and BeginDecompress are held to it.
    ASSERT_EQ(LibavcodecOpensWithRecord(c.record), c.opens);
    EXPECT_EQ(refhost::AvcRecordLayoutIsSound(c.record), c.opens);
    ComPtr<IHostVideoCodec> codec = NewCodec();
    ASSERT_EQ(codec->SetCodecId(refhost::kVideoCodecAvcDecoder), S_OK);
    ASSERT_EQ(codec->SetInputFormat(NewFormat(FourCC("AVC1"), kWidth, kHeight, kFps, 0, refhost::WrapAvcCBox(c.record))
                                        .get()),
              S_OK);
    EXPECT_EQ(codec->BeginDecompress() == S_OK, c.opens);
    // A refused BeginDecompress must leave the codec idle, not half started.
    EXPECT_EQ(State(codec.get()), c.opens ? 2 : 0);
  }
  // A session ended before its first sample, then started again, decodes.
  ComPtr<IHostVideoCodec> codec = StartDecoder(refhost::kVideoCodecAvcDecoder, FourCC("AVC1"), encoded.config);
  EXPECT_EQ(codec->EndDecompress(), S_OK);
  // The id and input format are not set again, so they must survive EndDecompress. This also
  // passes the whole box as configuration, where other tests pass the form without the size.
  ASSERT_EQ(codec->BeginDecompress(), S_OK);
  std::vector<Picture> pictures;
  for (const Encoded& sample : encoded.samples) {
    ASSERT_EQ(Feed(codec.get(), sample), S_OK);
    DrainPictures(codec.get(), pictures);
  }
  ASSERT_EQ(codec->PutInput(1, nullptr), S_OK);
  DrainPictures(codec.get(), pictures);
  ASSERT_EQ(pictures.size(), source.size());
  EXPECT_EQ(ClosestPattern(pictures[1], source), 1);
  EXPECT_EQ(codec->EndDecompress(), S_OK);
}

TEST_F(RefHostVideoTest, EncodersRunAtCommonFrameRates) {
  for (LONG id : {refhost::kVideoCodecH263, refhost::kVideoCodecAvcEncoder, refhost::kVideoCodecScreen}) {
    // Covers a rate of 0, whole rates and fractional ones such as 23.976, which an encoder has to
    // express as a fraction. FourCC 0 leaves the choice of codec to the id alone.
    for (double fps : {0.0, 12.5, 23.976, 29.97, 60.0}) {
      SCOPED_TRACE(testing::Message() << id << " at " << fps);
      ComPtr<IHostVideoCodec> codec = NewCodec();
      ASSERT_EQ(codec->SetCodecId(id), S_OK);
      ASSERT_EQ(codec->SetInputFormat(NewFormat(0, kWidth, kHeight, fps, 500000).get()), S_OK);
      ASSERT_EQ(codec->BeginCompress(), S_OK);
      ASSERT_EQ(codec->PutInput(0, ToHost(Pattern(0)).get()), S_OK);
      ASSERT_EQ(codec->PutInput(1, nullptr), S_OK);
      std::vector<Encoded> samples;
      // Drained only after the end of the stream, so an encoder that holds its first picture back
      // passes as well.
      DrainSamples(codec.get(), samples);
      ASSERT_EQ(samples.size(), 1u);
      EXPECT_TRUE(samples[0].key);
      EXPECT_EQ(codec->EndCompress(), S_OK);
    }
  }
}

TEST_F(RefHostVideoTest, OtherEncodersGiveNoConfigurationBytes) {
  for (LONG id : {refhost::kVideoCodecH263, refhost::kVideoCodecScreen}) {
    SCOPED_TRACE(id);
    const EncodeRun encoded = EncodeAll(id, 0, Patterns(1));
    EXPECT_EQ(encoded.samples.size(), 1u);
    EXPECT_TRUE(encoded.config.empty());
    EXPECT_EQ(refhost::Inspect(encoded.format.get(), refhost::Property::CodecId), id);
  }
}

TEST_F(RefHostVideoTest, EncoderHonoursThePictureStrideAndScalesOtherSizes) {
  // A picture allocated wider, then cropped to the stream size: its rows stay Stride apart.
  const Picture wanted = Pattern(3);
  // The stride stays (96 + 32) * 4 = 512 bytes while a row of the cropped picture needs 384. An
  // encoder that took width * 4 for the stride would shear the picture, and the lossless screen
  // codec makes that visible as a mismatch.
  ComPtr<IHostPictureFrame> wide = refhost::NewPictureFrame(kWidth + 32, kHeight);
  BYTE* data = nullptr;
  wide->get_Data(&data);
  const LONG stride = StrideOf(wide.get());
  for (LONG y = 0; y < kHeight; ++y) {
    std::memcpy(data + static_cast<std::ptrdiff_t>(y) * stride,
                &wanted.pixels[static_cast<std::size_t>(y) * kWidth * 4], static_cast<std::size_t>(kWidth) * 4);
  }
  // The crop comes after the copy and changes only the width; the stride check that follows proves
  // the frame really is the padded case this test needs.
  ASSERT_EQ(wide->put_Width(kWidth), S_OK);
  ASSERT_EQ(StrideOf(wide.get()), (kWidth + 32) * 4);
  // A picture of twice the size (each pixel doubled) is scaled to the stream size.
  Picture big{kWidth * 2, kHeight * 2, Bytes(static_cast<std::size_t>(kWidth) * kHeight * 16)};
  for (LONG y = 0; y < big.height; ++y) {
    for (LONG x = 0; x < big.width; ++x) {
      // Halving both coordinates copies each source pixel to a 2x2 block, so scaling back down
      // should come close to the pattern it was made from.
      std::memcpy(&big.pixels[(static_cast<std::size_t>(y) * big.width + x) * 4],
                  &wanted.pixels[(static_cast<std::size_t>(y / 2) * kWidth + x / 2) * 4], 4);
    }
  }

  ComPtr<IHostVideoCodec> codec = NewCodec();
  ASSERT_EQ(codec->SetCodecId(refhost::kVideoCodecScreen), S_OK);
  ASSERT_EQ(codec->SetInputFormat(NewFormat(0, kWidth, kHeight, kFps, 0).get()), S_OK);
  ASSERT_EQ(codec->BeginCompress(), S_OK);
  std::vector<Encoded> samples;
  // Both pictures go in before any output is taken, so the codec must keep the finished samples in
  // order until they are fetched.
  ASSERT_EQ(codec->PutInput(0, wide.get()), S_OK);
  ASSERT_EQ(codec->PutInput(0, ToHost(big).get()), S_OK);
  ASSERT_EQ(codec->PutInput(1, nullptr), S_OK);
  DrainSamples(codec.get(), samples);
  ASSERT_EQ(codec->EndCompress(), S_OK);

  const DecodeRun decoded = DecodeAll(refhost::kVideoCodecScreen, 0, {}, samples);
  ASSERT_EQ(decoded.pictures.size(), 2u);
  // The first picture was only copied with its stride and must be exact. The second went through a
  // scaler, whose filter blends neighbouring pixels, so it gets a floor of 30 dB instead.
  EXPECT_EQ(Psnr(decoded.pictures[0], wanted), kIdentical);
  EXPECT_GE(Psnr(decoded.pictures[1], wanted), 30.0);
}

// ---------------------------------------------------------------------------
// Decoder delay, end of stream and discontinuities, on an H.264 stream with
// B-frames made here: its decoder holds pictures back.

struct DelayedStream {
  Bytes config;  // "avcC" and the record, as the reading side passes it
  // In decoding order, which differs from display order: a B-frame comes after the later picture
  // it refers to.
  std::vector<Encoded> samples;
  std::vector<std::int64_t> displayIndex;  // per sample, the picture it shows
};

// Encodes with libavcodec directly to get a stream with reordered pictures. It asks for libx264 by
// name because the private options below belong to that encoder. If it is not available, the
// failure is recorded and the stream comes back empty.
DelayedStream EncodeWithBFrames(const std::vector<Picture>& pictures, int gop) {
  DelayedStream out;
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  EXPECT_NE(codec, nullptr);
  if (codec == nullptr) return out;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = kWidth;
  ctx->height = kHeight;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  // One tick is one picture, so the pts set below is the picture's index and comes back in
  // displayIndex without conversion.
  ctx->time_base = AVRational{1, 10};
  ctx->framerate = AVRational{10, 1};
  // Equal upper and lower limits for the key frame distance, together with scenecut=0, keep extra
  // key frames out, and b-adapt=0 keeps B-frame placement from depending on the content. The tests
  // that seek need this predictable structure.
  ctx->gop_size = gop;
  ctx->keyint_min = gop;
  ctx->max_b_frames = 2;
  // Puts SPS and PPS into extradata when the encoder opens, where the record is built from them,
  // instead of repeating them in the packets. It must be set before avcodec_open2.
  ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
  av_opt_set(ctx->priv_data, "x264-params", "scenecut=0:b-adapt=0", 0);
  EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  const auto record = refhost::BuildAvcDecoderConfigurationRecord(
      {ctx->extradata, static_cast<std::size_t>(ctx->extradata_size)});
  EXPECT_TRUE(record.has_value());
  if (record) {
    // Starts with the tag and no size, so callers pass it to the decoder without
    // ReadingSideConfig.
    out.config = {'a', 'v', 'c', 'C'};
    out.config.insert(out.config.end(), record->begin(), record->end());
  }
  SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR0, kWidth, kHeight, AV_PIX_FMT_YUV420P, SWS_BICUBIC,
                                   nullptr, nullptr, nullptr);
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  // Takes every packet ready at the moment. The encoder looks ahead and reorders, so the first
  // calls may give nothing; the loop ends when it asks for more input or reaches the end. Samples
  // and displayIndex grow together and stay parallel.
  auto drain = [&] {
    while (avcodec_receive_packet(ctx, packet) == 0) {
      out.samples.push_back({refhost::AnnexBToLengthPrefixed({packet->data, static_cast<std::size_t>(packet->size)}),
                             (packet->flags & AV_PKT_FLAG_KEY) != 0});
      out.displayIndex.push_back(packet->pts);
      av_packet_unref(packet);
    }
  };
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    // Set for each picture because av_frame_unref below resets the frame. The encoder may still
    // hold a reference to the last buffer, so each picture gets a new one from av_frame_get_buffer
    // instead of overwriting it.
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = kWidth;
    frame->height = kHeight;
    av_frame_get_buffer(frame, 0);
    const std::uint8_t* src[4] = {pictures[i].pixels.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {kWidth * 4, 0, 0, 0};
    sws_scale(sws, src, srcStride, 0, kHeight, frame->data, frame->linesize);
    frame->pts = static_cast<std::int64_t>(i);
    EXPECT_EQ(avcodec_send_frame(ctx, frame), 0);
    av_frame_unref(frame);
    drain();
  }
  // A null frame starts the flush; without it the pictures still in the encoder's lookahead would
  // be missing from the stream.
  avcodec_send_frame(ctx, nullptr);
  drain();
  av_packet_free(&packet);
  av_frame_free(&frame);
  sws_freeContext(sws);
  avcodec_free_context(&ctx);
  return out;
}

// Pictures are converted when their pixels are first reached: ones reached
// only after later pictures were decoded, after a crop, and after the codec
// is gone hold exactly the bytes of pictures read as they came out.
TEST_F(RefHostVideoTest, PicturesReadLaterHoldTheSameBytes) {
  // Six pictures, so the early ones are kept while the decoder works on several more and may reuse
  // its own buffers.
  const std::vector<Picture> source = Patterns(6);
  for (const auto& [encoder, decoder, fourCC] :
       {std::tuple{refhost::kVideoCodecAvcEncoder, refhost::kVideoCodecAvcDecoder, FourCC("AVC1")},
        std::tuple{refhost::kVideoCodecH263, refhost::kVideoCodecH263, FourCC("FLV1")}}) {
    SCOPED_TRACE(decoder);
    const EncodeRun encoded = EncodeAll(encoder, fourCC, source);
    // The reference run, in which FromHost reads each picture as soon as it is delivered.
    const DecodeRun atOnce = DecodeAll(decoder, fourCC, encoded.config, encoded.samples);
    ASSERT_EQ(atOnce.pictures.size(), source.size());

    std::vector<ComPtr<IUnknown>> kept;
    {
      ComPtr<IHostVideoCodec> codec = StartDecoder(decoder, fourCC, encoded.config);
      // Like DrainPictures, but stores only the references and does not touch the pixels. Reading
      // them here would defeat the test.
      auto keep = [&] {
        for (;;) {
          ComPtr<IUnknown> picture;
          ASSERT_EQ(codec->GetOutput(picture.put()), S_OK);
          if (!picture) return;
          kept.push_back(picture);
        }
      };
      for (const Encoded& sample : encoded.samples) {
        ASSERT_EQ(Feed(codec.get(), sample), S_OK);
        keep();
      }
      ASSERT_EQ(codec->PutInput(1, nullptr), S_OK);
      keep();
      // The codec pointer goes out of scope right after this, so the checks below run on pictures
      // whose codec is gone.
      EXPECT_EQ(codec->EndDecompress(), S_OK);
    }
    ASSERT_EQ(kept.size(), source.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
      SCOPED_TRACE(i);
      ComPtr<IHostPictureFrame> picture = kept[i].As<IHostPictureFrame>();
      ASSERT_TRUE(picture);
      EXPECT_EQ(refhost::ClassIdOf(kept[i].get()), CLSID_HostPictureFrame);
      // Odd pictures are first reached while cropped to 94x62 and then restored. If the conversion
      // used the cropped size, the right and lower edges would be missing when FromHost reads the
      // full frame.
      if (i % 2 == 1) {
        // Pixels first reached under a crop are those of the whole frame.
        ASSERT_EQ(picture->put_Width(kWidth - 2), S_OK);
        ASSERT_EQ(picture->put_Height(kHeight - 2), S_OK);
        BYTE* data = nullptr;
        ASSERT_EQ(picture->get_Data(&data), S_OK);
        ASSERT_EQ(picture->put_Width(kWidth), S_OK);
        ASSERT_EQ(picture->put_Height(kHeight), S_OK);
      }
      const Picture later = FromHost(kept[i].get());
      // Compares all four bytes of each pixel exactly, not by Psnr, which would skip the unused
      // one.
      EXPECT_TRUE(later.pixels == atOnce.pictures[i].pixels);
      EXPECT_TRUE(UnusedBytesAreZero(later));
    }
  }
}

// Twelve pictures in groups of at most six. The test first proves that the decoder did hold
// pictures back, since otherwise the flush at the end would have nothing to show, and then that
// all come out in display order.
TEST_F(RefHostVideoTest, DecoderDelayIsFlushedAtTheEndOfTheStream) {
  const std::vector<Picture> source = Patterns(12);
  const DelayedStream stream = EncodeWithBFrames(source, 6);
  ASSERT_EQ(stream.samples.size(), source.size());
  const DecodeRun decoded = DecodeAll(refhost::kVideoCodecAvcDecoder, FourCC("AVC1"), stream.config, stream.samples);
  EXPECT_GT(decoded.heldBack, 0) << "B-frames make the decoder hold pictures";
  ASSERT_EQ(decoded.pictures.size(), source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ClosestPattern(decoded.pictures[i], source), static_cast<int>(i));
    EXPECT_GE(Psnr(decoded.pictures[i], source[i]), 30.0);
  }
}

TEST_F(RefHostVideoTest, RepeatedEndOfStreamGivesNothingMore) {
  const DelayedStream stream = EncodeWithBFrames(Patterns(4), 4);
  ComPtr<IHostVideoCodec> codec = StartDecoder(refhost::kVideoCodecAvcDecoder, FourCC("AVC1"), stream.config);
  // No output is taken while feeding, so finished pictures wait in the codec together with those
  // the decoder still holds.
  for (const auto& s : stream.samples) ASSERT_EQ(Feed(codec.get(), s), S_OK);
  std::vector<Picture> pictures;
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(codec->PutInput(1, nullptr), S_OK);
    DrainPictures(codec.get(), pictures);
  }
  // The first round must bring all four, and the two further ends of stream neither repeat a
  // picture nor fail.
  EXPECT_EQ(pictures.size(), 4u);
}

// First picture out after feeding samples [0, stop), then from `restart` on
// with the sample at `restart` marked (or not) as a discontinuity.
std::optional<Picture> FirstPictureAfterJump(IHostVideoCodec* codec, const DelayedStream& stream, std::size_t stop,
                                             std::size_t restart, bool mark) {
  // Takes at most one picture; nullopt means none is ready.
  auto next = [&]() -> std::optional<Picture> {
    ComPtr<IUnknown> out;
    EXPECT_EQ(codec->GetOutput(out.put()), S_OK);
    if (!out) return std::nullopt;
    return FromHost(out.get());
  };
  for (std::size_t i = 0; i < stop; ++i) {
    ComPtr<IHostCompressedFrame> frame = refhost::NewCompressedFrame(stream.samples[i].data, stream.samples[i].key);
    EXPECT_EQ(codec->PutInput(0, frame.get()), S_OK);
    // Empties what is ready after each sample, so any old picture seen after the jump must have
    // been held inside the decoder and not merely left unread.
    while (next()) {
    }
  }
  for (std::size_t i = restart; i < stream.samples.size(); ++i) {
    ComPtr<IHostCompressedFrame> frame = refhost::NewCompressedFrame(stream.samples[i].data, stream.samples[i].key);
    if (i == restart && mark) frame->put_Discontinuity(VARIANT_TRUE);
    EXPECT_EQ(codec->PutInput(0, frame.get()), S_OK);
    if (auto picture = next()) return picture;
  }
  // No end of stream is sent, so a decoder that gives nothing for the remaining samples ends here
  // and the caller's has_value check fails.
  return std::nullopt;
}

TEST_F(RefHostVideoTest, DiscontinuityFlushesHeldPictures) {
  const std::vector<Picture> source = Patterns(18);
  const DelayedStream stream = EncodeWithBFrames(source, 6);
  ASSERT_EQ(stream.samples.size(), source.size());
  std::size_t restart = 0;
  // The search starts at 7 while only samples 0 to 3 are fed before the jump, so the stream really
  // has a gap. A restart of 0 means not found, which works because index 0 is never examined.
  for (std::size_t i = 7; i < stream.samples.size() && restart == 0; ++i) {
    if (stream.samples[i].key) restart = i;
  }
  ASSERT_NE(restart, 0u) << "a key frame after the first group";
  // Samples are in decoding order, so the position in the stream does not name the picture;
  // displayIndex does.
  const int sought = static_cast<int>(stream.displayIndex[restart]);

  // The unmarked run is the control. It shows that the decoder holds an old picture at this point,
  // so the marked run passes because of the flush and not because nothing was pending.
  for (const bool mark : {true, false}) {
    SCOPED_TRACE(mark ? "marked" : "unmarked");
    ComPtr<IHostVideoCodec> codec = StartDecoder(refhost::kVideoCodecAvcDecoder, FourCC("AVC1"), stream.config);
    const auto first = FirstPictureAfterJump(codec.get(), stream, 4, restart, mark);
    ASSERT_TRUE(first.has_value());
    if (mark) {
      EXPECT_EQ(ClosestPattern(*first, source), sought);
      EXPECT_GE(Psnr(*first, source[static_cast<std::size_t>(sought)]), 30.0);
    } else {
      // Without the mark a picture of the old run comes out first: the check above can fail.
      EXPECT_LT(ClosestPattern(*first, source), 4);
    }
  }
}

TEST_F(RefHostVideoTest, DiscontinuityAfterTheEndOfStreamStartsAgain) {
  const std::vector<Picture> source = Patterns(6);
  const EncodeRun encoded = EncodeAll(refhost::kVideoCodecH263, FourCC("FLV1"), source);
  ComPtr<IHostVideoCodec> codec = StartDecoder(refhost::kVideoCodecH263, FourCC("FLV1"), {});
  std::vector<Picture> pictures;
  for (const auto& s : encoded.samples) ASSERT_EQ(Feed(codec.get(), s), S_OK);
  ASSERT_EQ(codec->PutInput(1, nullptr), S_OK);
  DrainPictures(codec.get(), pictures);
  // Drops the pictures of the first run, so the count below covers only what follows the restart.
  pictures.clear();
  // Sample 0 is a key frame and can start a new run alone. Its picture must come out without
  // another end of stream.
  ASSERT_EQ(Feed(codec.get(), encoded.samples[0], true), S_OK);
  DrainPictures(codec.get(), pictures);
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(ClosestPattern(pictures[0], source), 0);
}

// ---------------------------------------------------------------------------
// Ids, states and failures

// Sessions that are only set up and ended, as a copy of compressed frames
// makes them, behave as sessions whose codec did work; a decoder ended
// before its first sample still decodes the samples that follow.
TEST_F(RefHostVideoTest, SessionsWithoutSamplesEndCleanly) {
  const std::vector<Picture> source = Patterns(2);
  const EncodeRun encoded = EncodeAll(refhost::kVideoCodecH263, FourCC("FLV1"), source);
  for (LONG id : {refhost::kVideoCodecH263, refhost::kVideoCodecVp6, refhost::kVideoCodecScreen}) {
    SCOPED_TRACE(id);
    ComPtr<IHostVideoCodec> codec = StartDecoder(id, 0, {});
    ComPtr<IUnknown> none;
    // Ending a stream that had no samples succeeds and leaves no output: GetOutput still answers
    // S_OK with a null pointer.
    EXPECT_EQ(codec->PutInput(1, nullptr), S_OK);
    EXPECT_EQ(codec->GetOutput(none.put()), S_OK);
    EXPECT_FALSE(none);
    EXPECT_EQ(codec->EndDecompress(), S_OK);
    EXPECT_EQ(State(codec.get()), 0);
  }
  ComPtr<IHostVideoCodec> decoder = StartDecoder(refhost::kVideoCodecH263, FourCC("FLV1"), {});
  // An end of stream before the first sample must not close the decoder to input; the sample below
  // carries no discontinuity mark. The encoder in the second loop is stricter and refuses a
  // picture after the end with E_UNEXPECTED.
  ASSERT_EQ(decoder->PutInput(1, nullptr), S_OK);
  std::vector<Picture> pictures;
  ASSERT_EQ(Feed(decoder.get(), encoded.samples[0]), S_OK);
  DrainPictures(decoder.get(), pictures);
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(ClosestPattern(pictures[0], source), 0);

  for (LONG id : {refhost::kVideoCodecH263, refhost::kVideoCodecScreen}) {
    SCOPED_TRACE(id);
    ComPtr<IHostVideoCodec> codec = NewCodec();
    ASSERT_EQ(codec->SetCodecId(id), S_OK);
    ASSERT_EQ(codec->SetInputFormat(NewFormat(0, kWidth, kHeight, kFps, 0).get()), S_OK);
    ASSERT_EQ(codec->BeginCompress(), S_OK);
    EXPECT_EQ(State(codec.get()), 1);
    ComPtr<IUnknown> none;
    EXPECT_EQ(codec->PutInput(1, nullptr), S_OK);
    EXPECT_EQ(codec->GetOutput(none.put()), S_OK);
    EXPECT_FALSE(none);
    EXPECT_EQ(codec->PutInput(0, ToHost(Pattern(0)).get()), E_UNEXPECTED);  // the stream was ended
    EXPECT_EQ(codec->EndCompress(), S_OK);
    EXPECT_EQ(State(codec.get()), 0);
  }
}

// An encoder reports the same output format before its first picture as
// after it, with and without a bit rate of the host's.
TEST_F(RefHostVideoTest, EncoderFormatIsTheSameBeforeAndAfterTheFirstPicture) {
  // The sizes must suit Pattern, which needs both sides above 16; the 32 rows of the last case
  // leave 16 for the square to move in.
  struct Case {
    LONG id;
    LONG width;
    LONG height;
    LONG bitRate;
  } cases[] = {{refhost::kVideoCodecH263, kWidth, kHeight, 0},
               {refhost::kVideoCodecH263, kWidth, kHeight, 300000},
               {refhost::kVideoCodecScreen, kWidth, kHeight, 0},
               {refhost::kVideoCodecH263, 4100, 32, 0}};
  // Collects the visible fields into one vector, so that a single comparison covers them and a
  // failure prints both sides. The -1 marks fields that were not filled in.
  auto describe = [](IUnknown* object) {
    std::vector<LONG> values(5, -1);
    ComPtr<IHostVideoFormat> format;
    EXPECT_EQ(object->QueryInterface(IID_IHostVideoFormat, format.put_void()), S_OK);
    if (!format) return values;
    format->get_FourCC(&values[0]);
    format->get_Width(&values[1]);
    format->get_Height(&values[2]);
    format->get_BitRate(&values[3]);
    values[4] = refhost::Inspect(object, refhost::Property::CodecId).value_or(-1);
    return values;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " " << c.width << "x" << c.height << " " << c.bitRate);
    ComPtr<IHostVideoCodec> codec = NewCodec();
    ASSERT_EQ(codec->SetCodecId(c.id), S_OK);
    ASSERT_EQ(codec->SetInputFormat(NewFormat(0, c.width, c.height, kFps, c.bitRate).get()), S_OK);
    ASSERT_EQ(codec->BeginCompress(), S_OK);
    ComPtr<IUnknown> before;
    // Fetched before any picture has gone in, so the codec has to work out the fields from the
    // input format alone.
    ASSERT_EQ(codec->GetOutputFormat(before.put()), S_OK);
    EXPECT_EQ(codec->PutInput(0, ToHost(Pattern(0, c.width, c.height)).get()), S_OK);
    ComPtr<IUnknown> after;
    ASSERT_EQ(codec->GetOutputFormat(after.put()), S_OK);
    EXPECT_EQ(describe(before.get()), describe(after.get()));
    EXPECT_EQ(codec->EndCompress(), S_OK);
  }
}

TEST_F(RefHostVideoTest, SetCodecIdAcceptsOnlyKnownIds) {
  ComPtr<IHostVideoCodec> codec = NewCodec();
  for (LONG id : {8, 257, 270, 300, 313}) EXPECT_EQ(codec->SetCodecId(id), S_OK) << id;
  // Includes both neighbours of each accepted id, so a range check in place of a list would fail
  // here.
  for (LONG id : {0, -1, 1, 7, 9, 256, 258, 269, 271, 299, 301, 312, 314, 1000}) {
    EXPECT_TRUE(FAILED(codec->SetCodecId(id))) << id;
  }
}

TEST_F(RefHostVideoTest, Vp6DecodesButDoesNotEncode) {
  ComPtr<IHostVideoCodec> codec = NewCodec();
  ASSERT_EQ(codec->SetCodecId(refhost::kVideoCodecVp6), S_OK);
  ASSERT_EQ(codec->SetInputFormat(NewFormat(FourCC("VP6F"), kWidth, kHeight, kFps, 0).get()), S_OK);
  // The failed BeginCompress must leave the codec idle and usable: the same object then starts and
  // ends a decompression session.
  EXPECT_TRUE(FAILED(codec->BeginCompress()));
  EXPECT_EQ(State(codec.get()), 0);
  EXPECT_EQ(codec->BeginDecompress(), S_OK);
  EXPECT_EQ(State(codec.get()), 2);
  EXPECT_EQ(codec->EndDecompress(), S_OK);
  EXPECT_EQ(State(codec.get()), 0);
}

TEST_F(RefHostVideoTest, SessionsNeedACodecIdAndAnEncoderNeedsASize) {
  ComPtr<IHostVideoCodec> codec = NewCodec();
  EXPECT_TRUE(FAILED(codec->BeginDecompress()));
  EXPECT_TRUE(FAILED(codec->BeginCompress()));
  ASSERT_EQ(codec->SetCodecId(refhost::kVideoCodecH263), S_OK);
  ASSERT_EQ(codec->SetInputFormat(NewFormat(0, 0, 0, kFps, 0).get()), S_OK);
  // A codec id is now set, so the missing size alone is the reason for this failure.
  EXPECT_TRUE(FAILED(codec->BeginCompress()));
  EXPECT_EQ(State(codec.get()), 0);
  ComPtr<IUnknown> none;
  // With no session running, input is refused, while GetOutput still succeeds and reports that
  // there is nothing.
  EXPECT_TRUE(FAILED(codec->PutInput(0, ToHost(Pattern(0)).get())));
  EXPECT_EQ(codec->GetOutput(none.put()), S_OK);
  EXPECT_FALSE(none);
}

// Having no filter is reported as S_OK with a null pointer, not as an error.
TEST_F(RefHostVideoTest, TransformFilterIsNone) {
  ComPtr<IHostVideoCodec> codec = NewCodec();
  ComPtr<IUnknown> filter;
  EXPECT_EQ(codec->GetTransformFilter(filter.put()), S_OK);
  EXPECT_FALSE(filter);
}

TEST_F(RefHostVideoTest, DecoderOutputFormatIsANewObjectEachTime) {
  ComPtr<IHostVideoCodec> codec = NewCodec();
  ASSERT_EQ(codec->SetCodecId(refhost::kVideoCodecScreen), S_OK);
  ComPtr<IUnknown> a, b;
  ASSERT_EQ(codec->GetOutputFormat(a.put()), S_OK);
  ASSERT_EQ(codec->GetOutputFormat(b.put()), S_OK);
  ASSERT_TRUE(a && b);
  // Both objects are alive at this point, so different addresses prove different objects. No input
  // format was set and no session started; the id alone is enough for GetOutputFormat.
  EXPECT_NE(a.get(), b.get());
  EXPECT_TRUE(a.As<IHostVideoFormatEx>());
  EXPECT_TRUE(a.As<IHostVideoFormatConfig>());
  EXPECT_EQ(refhost::Inspect(a.get(), refhost::Property::CodecId), refhost::kVideoCodecScreen);
}

// The reference count a probe sees: AddRef then Release.
ULONG RefCount(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

TEST_F(RefHostVideoTest, DeliveredObjectsCarryOneReferenceAndInputsAreNotKept) {
  ComPtr<IHostVideoCodec> codec = NewCodec();
  ASSERT_EQ(codec->SetCodecId(refhost::kVideoCodecAvcEncoder), S_OK);
  ComPtr<IHostVideoFormat> format = NewFormat(0, kWidth, kHeight, kFps, 0);
  ASSERT_EQ(codec->SetInputFormat(format.get()), S_OK);
  // A count of 1 after SetInputFormat means the codec took what it needed and kept no reference;
  // the same is checked for pictures and samples after PutInput.
  EXPECT_EQ(RefCount(format.get()), 1u);
  ASSERT_EQ(codec->BeginCompress(), S_OK);
  ComPtr<IHostPictureFrame> input = ToHost(Pattern(0));
  ASSERT_EQ(codec->PutInput(0, input.get()), S_OK);
  EXPECT_EQ(RefCount(input.get()), 1u);
  ASSERT_EQ(codec->PutInput(1, nullptr), S_OK);
  ComPtr<IUnknown> sample, outFormat;
  ASSERT_EQ(codec->GetOutput(sample.put()), S_OK);
  ASSERT_TRUE(sample);
  // Only the test's own pointer counts, so the codec gave up its reference when it delivered the
  // sample. A second one would keep the object alive and also fail the check in TearDown.
  EXPECT_EQ(RefCount(sample.get()), 1u);
  ASSERT_EQ(codec->GetOutputFormat(outFormat.put()), S_OK);
  EXPECT_EQ(RefCount(outFormat.get()), 1u);
  const Encoded encoded = ReadSample(sample.get());
  ASSERT_EQ(codec->EndCompress(), S_OK);

  CSafeArray config;
  ASSERT_EQ(outFormat.As<IHostVideoFormatEx>()->GetConfigBytes(config.put()), S_OK);
  ComPtr<IHostVideoCodec> decoder = StartDecoder(refhost::kVideoCodecAvcDecoder, FourCC("AVC1"),
                                                 ReadingSideConfig(ByteArrayToVector(config.get())));
  ComPtr<IHostCompressedFrame> in = refhost::NewCompressedFrame(encoded.data, true);
  ASSERT_EQ(decoder->PutInput(0, in.get()), S_OK);
  EXPECT_EQ(RefCount(in.get()), 1u);
  ComPtr<IUnknown> picture;
  ASSERT_EQ(decoder->GetOutput(picture.put()), S_OK);
  ASSERT_TRUE(picture);
  EXPECT_EQ(RefCount(picture.get()), 1u);
  EXPECT_EQ(refhost::ClassIdOf(picture.get()), CLSID_HostPictureFrame);
  EXPECT_EQ(refhost::Inspect(picture.get(), refhost::Property::PictureFormat), static_cast<LONG>(0x80000200u));
  EXPECT_EQ(decoder->EndDecompress(), S_OK);
  // The codec is released with the pointers; TearDown checks that nothing is left.
}

struct GarbageCase {
  const char* name;
  LONG codecId;
  LONG fourCC;
  Bytes sample;
  friend void PrintTo(const GarbageCase& c, std::ostream* os) { *os << c.name; }
};

// Takes one bad sample per case and reuses the live-object check of the base fixture, so objects
// leaked on a failure path are found too.
class GarbageTest : public RefHostVideoTest, public ::testing::WithParamInterface<GarbageCase> {};

TEST_P(GarbageTest, UndecodableSampleFailsWithoutAPicture) {
  const GarbageCase& c = GetParam();
  // The H.264 decoder gets a real configuration so only the sample is wrong.
  Bytes config;
  std::vector<Encoded> valid;
  // VP6 cannot be encoded here, so it has neither configuration nor a good sample, and its cases
  // skip the recovery check at the end.
  if (c.codecId != refhost::kVideoCodecVp6) {
    const LONG encoderId = c.codecId == refhost::kVideoCodecAvcDecoder ? refhost::kVideoCodecAvcEncoder : c.codecId;
    const EncodeRun encoded = EncodeAll(encoderId, c.fourCC, Patterns(1));
    config = c.codecId == refhost::kVideoCodecAvcDecoder ? ReadingSideConfig(encoded.config) : Bytes{};
    valid = encoded.samples;
  }
  ComPtr<IHostVideoCodec> codec = StartDecoder(c.codecId, c.fourCC, config);
  const HRESULT put = Feed(codec.get(), {c.sample, true});
  ComPtr<IUnknown> picture;
  // A decoder may refuse the sample in PutInput or only when output is asked for; either counts.
  // GetOutput is called only if PutInput succeeded, and in both cases no picture may come out.
  const HRESULT got = SUCCEEDED(put) ? codec->GetOutput(picture.put()) : S_OK;
  EXPECT_TRUE(FAILED(put) || FAILED(got));
  EXPECT_FALSE(picture);
  // The decoder goes on with the next good sample.
  if (!valid.empty()) {
    // The good sample is a key frame, so nothing from the bad one is needed, and its picture must
    // come out at once without an end of stream.
    ASSERT_EQ(Feed(codec.get(), valid[0]), S_OK);
    ASSERT_EQ(codec->GetOutput(picture.put()), S_OK);
    ASSERT_TRUE(picture);
    EXPECT_EQ(ClosestPattern(FromHost(picture.get()), Patterns(3)), 0);
  }
}

// A linear congruential generator, so a seed gives the same bytes in every run and a failure can
// be repeated. Unsigned arithmetic wraps by definition. The top byte is used because the low bits
// of such a generator repeat after short periods.
Bytes Noise(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  for (auto& v : b) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<std::uint8_t>(seed >> 24);
  }
  return b;
}

// The length is separate from the body so that it can lie: 400 becomes 00 00 01 90 in front of
// only 20 bytes.
Bytes WithLengthPrefix(const Bytes& body, std::uint32_t length) {
  Bytes b = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
             static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// Covers noise and an empty sample for most codecs, plus two malformed shapes: an H.264 length
// that points past the end and a screen sample that stops after two bytes.
INSTANTIATE_TEST_SUITE_P(
    Decoders, GarbageTest,
    ::testing::Values(GarbageCase{"H264Noise", 257, FourCC("AVC1"), Noise(200, 1)},
                      GarbageCase{"H264LengthPastTheEnd", 257, FourCC("AVC1"), WithLengthPrefix(Noise(20, 2), 400)},
                      GarbageCase{"H264Empty", 257, FourCC("AVC1"), {}},
                      GarbageCase{"H263Noise", 270, FourCC("FLV1"), Noise(200, 3)},
                      GarbageCase{"H263Empty", 270, FourCC("FLV1"), {}},
                      GarbageCase{"ScreenNoise", 313, FourCC("SCRE"), Noise(200, 4)},
                      GarbageCase{"ScreenTruncated", 313, FourCC("SCRE"), {0x10, 0x60}},
                      GarbageCase{"Vp6Noise", 300, FourCC("VP6F"), Noise(200, 5)},
                      GarbageCase{"Vp6Empty", 300, FourCC("VP6F"), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Files made by the ffmpeg command-line tool, decoded here and by the tool

// The video of an FLV file: configuration ("avcC" and the record, AVC only)
// and the samples as the reading side hands them to the decoder.
struct FlvVideo {
  Bytes config;
  std::vector<Encoded> samples;
};

// Walks the tags of the file and keeps the video ones. A wrong signature gives an empty result,
// and a tag cut off at the end stops the walk with what was read so far.
FlvVideo ReadFlvVideo(const Bytes& file) {
  FlvVideo video;
  if (file.size() < 13 || file[0] != 'F' || file[1] != 'L' || file[2] != 'V') return video;
  // The header stores its own length at offset 5, normally 9; a four-byte previous-tag size
  // follows, so the first tag starts at 13.
  std::size_t pos = BigEndian(file, 5, 4) + 4;
  while (file.size() >= pos + 11) {
    // The low five bits are the tag type, and 9 is video. The next three bytes give the body size,
    // and the whole tag header takes 11 bytes.
    const int type = file[pos] & 0x1F;
    const std::size_t size = BigEndian(file, pos + 1, 3);
    if (file.size() < pos + 11 + size) break;
    const Bytes body(file.begin() + static_cast<std::ptrdiff_t>(pos + 11),
                     file.begin() + static_cast<std::ptrdiff_t>(pos + 11 + size));
    // Steps over the body and the four-byte size that trails each tag. This comes before the
    // filter so that skipped tags advance as well.
    pos += 11 + size + 4;
    if (type != 9 || body.empty()) continue;
    // The first body byte holds the frame type above and the codec below: 0x17 is a key frame in
    // AVC, 0x22 an inter frame in H.263.
    const bool key = (body[0] >> 4) == 1;
    // Codecs other than AVC have their data right after this byte. AVC adds a packet type and a
    // three-byte time offset, so its payload starts at 5: type 0 carries the record, type 1 the
    // length-prefixed units. Other packet types are dropped.
    if ((body[0] & 0x0F) != 7) {
      video.samples.push_back({Bytes(body.begin() + 1, body.end()), key});
    } else if (body.size() > 5 && body[1] == 0) {
      video.config = {'a', 'v', 'c', 'C'};
      video.config.insert(video.config.end(), body.begin() + 5, body.end());
    } else if (body.size() > 5 && body[1] == 1) {
      video.samples.push_back({Bytes(body.begin() + 5, body.end()), key});
    }
  }
  return video;
}

struct ToolFileCase {
  const char* name;
  const char* encoderOptions;
  LONG decoderId;
  LONG fourCC;
  friend void PrintTo(const ToolFileCase& c, std::ostream* os) { *os << c.name; }
};

class ToolFileTest : public RefHostVideoTest, public ::testing::WithParamInterface<ToolFileCase> {};

// The tool converts with the same scaler settings, so the pictures agree to the last bit.
TEST_P(ToolFileTest, DecodesLikeTheTool) {
  const ToolFileCase& c = GetParam();
  // Without the command-line tool the test is skipped, not failed, since it has no reference to
  // compare with.
  if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg command";
  TempFile flv(".flv");
  TempFile raw(".raw");
  const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=10 -frames:v 12 " +
                           std::string(c.encoderOptions) + " " + flv.Path();
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  // The scaler flags and the bgr0 output have to stay in step with the decoder's own conversion;
  // other rounding or chroma handling would break the exact comparison below.
  const std::string decode = "ffmpeg -v error -y -i " + flv.Path() +
                             " -sws_flags bicubic+accurate_rnd+full_chroma_int -f rawvideo -pix_fmt bgr0 " + raw.Path();
  ASSERT_EQ(std::system(decode.c_str()), 0) << decode;

  // The configuration read from the file already has the form the decoder takes, so it goes to
  // DecodeAll unchanged.
  const FlvVideo video = ReadFlvVideo(flv.Read());
  ASSERT_EQ(video.samples.size(), 12u);
  const DecodeRun decoded = DecodeAll(c.decoderId, c.fourCC, video.config, video.samples);
  const Bytes reference = raw.Read();
  const std::size_t pictureBytes = static_cast<std::size_t>(kWidth) * kHeight * 4;
  // A raw file has no header: 12 pictures of 96 * 64 * 4 = 24576 bytes, one after another, 294912
  // in all.
  ASSERT_EQ(reference.size(), pictureBytes * 12);
  ASSERT_EQ(decoded.pictures.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const Picture expected{kWidth, kHeight,
                           Bytes(reference.begin() + static_cast<std::ptrdiff_t>(i * pictureBytes),
                                 reference.begin() + static_cast<std::ptrdiff_t>((i + 1) * pictureBytes))};
    // kIdentical means equal blue, green and red in each pixel; Psnr leaves out the fourth byte,
    // which the tool may fill differently.
    EXPECT_EQ(Psnr(decoded.pictures[i], expected), kIdentical);
  }
}

// The B-frame case also compares order: the tool writes pictures in display order, so the codec
// must reorder in the same way.
INSTANTIATE_TEST_SUITE_P(
    Encoders, ToolFileTest,
    ::testing::Values(ToolFileCase{"H263", "-pix_fmt yuv420p -c:v flv1", 270, FourCC("FLV1")},
                      ToolFileCase{"H264WithBFrames", "-pix_fmt yuv420p -c:v libx264 -bf 2", 257, FourCC("AVC1")},
                      ToolFileCase{"Screen", "-c:v flashsv", 313, FourCC("SCRE")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// NAL unit framing and configuration helpers

TEST(AvcFramingTest, SplitAnnexBFindsUnitsBetweenThreeAndFourByteStartCodes) {
  const Bytes stream = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 0, 1, 0x65, 4, 5};
  const auto units = refhost::SplitAnnexB(stream);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(Bytes(units[0].begin(), units[0].end()), (Bytes{0x67, 1, 2}));
  EXPECT_EQ(Bytes(units[1].begin(), units[1].end()), (Bytes{0x68, 3}));
  EXPECT_EQ(Bytes(units[2].begin(), units[2].end()), (Bytes{0x65, 4, 5}));
  EXPECT_EQ(refhost::AnnexBToLengthPrefixed(stream),
            (Bytes{0, 0, 0, 3, 0x67, 1, 2, 0, 0, 0, 2, 0x68, 3, 0, 0, 0, 3, 0x65, 4, 5}));
  EXPECT_TRUE(refhost::SplitAnnexB(Bytes{0x65, 1, 2, 3}).empty());
}

TEST(AvcFramingTest, LengthPrefixedToAnnexBChecksEveryLength) {
  // Each four-byte length is replaced by a four-byte start code, so the size stays the same.
  EXPECT_EQ(refhost::LengthPrefixedToAnnexB(Bytes{0, 0, 0, 2, 0x65, 9, 0, 0, 0, 1, 0x41}),
            (Bytes{0, 0, 0, 1, 0x65, 9, 0, 0, 0, 1, 0x41}));
  // An empty sample is valid and converts to an empty result, unlike the malformed inputs below,
  // which give no value.
  EXPECT_EQ(refhost::LengthPrefixedToAnnexB(Bytes{}), Bytes{});
  EXPECT_FALSE(refhost::LengthPrefixedToAnnexB(Bytes{0, 0, 0, 3, 0x65, 9}));
  EXPECT_FALSE(refhost::LengthPrefixedToAnnexB(Bytes{0, 0, 0}));
  // A length of 0xFFFFFFFF would wrap if it were added to a 32-bit position, so the check has to
  // compare it with the bytes that remain.
  EXPECT_FALSE(refhost::LengthPrefixedToAnnexB(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1}));
}

TEST(AvcFramingTest, RecordNeedsBothParameterSets) {
  const Bytes sps = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1F, 0xAC};
  const Bytes pps = {0, 0, 1, 0x68, 0xEE, 0x3C};
  EXPECT_FALSE(refhost::BuildAvcDecoderConfigurationRecord(sps));
  EXPECT_FALSE(refhost::BuildAvcDecoderConfigurationRecord(pps));
  Bytes both = sps;
  both.insert(both.end(), pps.begin(), pps.end());
  EXPECT_EQ(refhost::BuildAvcDecoderConfigurationRecord(both),
            (Bytes{1, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0, 5, 0x67, 0x64, 0x00, 0x1F, 0xAC, 1, 0, 3, 0x68, 0xEE, 0x3C}));
}

TEST(AvcFramingTest, RecordIsFoundAfterAvcCInEitherConfigurationForm) {
  const Bytes record = {1, 0x42, 0, 0x1E, 0xFF};
  const Bytes box = refhost::WrapAvcCBox(record);
  // The size counts itself and the tag: 4 + 4 + 5 = 13.
  EXPECT_EQ(box, (Bytes{0, 0, 0, 13, 'a', 'v', 'c', 'C', 1, 0x42, 0, 0x1E, 0xFF}));
  EXPECT_EQ(refhost::AvcRecordFromConfigBytes(box), record);
  EXPECT_EQ(refhost::AvcRecordFromConfigBytes(Bytes(box.begin() + 4, box.end())), record);
  // A bare record has no "avcC" in front, so it is not recognised and the result is empty, as it
  // is for a tag cut short.
  EXPECT_TRUE(refhost::AvcRecordFromConfigBytes(record).empty());
  EXPECT_TRUE(refhost::AvcRecordFromConfigBytes(Bytes{'a', 'v', 'c'}).empty());
}

}  // namespace
