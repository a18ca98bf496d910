// The reference host's audio codec: encoding PCM to MP3 and AAC, decoding
// them back, PCM conversion and resampling, the PCM header forms, and the
// run boundaries (discontinuity, end of stream).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <optional>
#include <vector>

#include "platform/bstr.h"
#include "platform/class_table.h"
#include "platform/variant.h"
#include "refhost/audio_framing.h"
#include "refhost/com_object.h"
#include "refhost/inspect.h"
#include "refhost/media_objects.h"
#include "refhost/refhost.h"
#include "refhost/wave_format.h"
#include "support/byte_cat.h"
#include "support/com_helpers.h"

namespace {

using Bytes = std::vector<BYTE>;
using Samples = std::vector<std::int16_t>;

// Interleaved 16-bit tones, one frequency per channel.
Samples Tone(int rate, const std::vector<double>& hz, int frames, double amplitude = 12000.0, int offset = 0) {
  Samples out;
  out.reserve(static_cast<std::size_t>(frames) * hz.size());
  for (int i = 0; i < frames; ++i) {
    for (double f : hz) {
      out.push_back(static_cast<std::int16_t>(
          std::lround(amplitude * std::sin(2.0 * std::numbers::pi * f * (i + offset) / rate))));
    }
  }
  return out;
}

Bytes AsBytes(const Samples& s) {
  Bytes b(s.size() * 2);
  std::memcpy(b.data(), s.data(), b.size());
  return b;
}

Samples AsSamples(const BYTE* data, std::size_t size) {
  Samples s(size / 2);
  std::memcpy(s.data(), data, s.size() * 2);
  return s;
}

// The signal-to-noise ratio of got against ref (interleaved), in dB, at the
// lag (in frames, got behind ref) that fits best.
double BestSnrDb(const Samples& ref, const Samples& got, int channels, int maxLag) {
  const std::size_t frames = std::min(ref.size(), got.size()) / channels;
  double best = -100.0;
  for (int lag = 0; lag <= maxLag; ++lag) {
    double signal = 0.0;
    double noise = 0.0;
    // Compare up to 8192 frames from the middle so that edges (priming,
    // padding) do not count.
    const std::size_t from = frames / 8;
    const std::size_t to = std::min(from + 8192, frames - frames / 8 - static_cast<std::size_t>(maxLag));
    if (to <= from) break;
    for (std::size_t i = from; i < to; ++i) {
      for (int c = 0; c < channels; ++c) {
        const double r = ref[i * channels + c];
        const double g = got[(i + lag) * channels + c];
        signal += r * r;
        noise += (r - g) * (r - g);
      }
    }
    best = std::max(best, 10.0 * std::log10(signal / std::max(noise, 1e-9)));
  }
  return best;
}

// An 18-byte header of the kind the component puts before MP3 or PCM tag data.
Bytes TagHeader(WORD tag, int rate, int channels, int bits, std::vector<BYTE> extra = {}) {
  refhost::WaveFormat f;
  f.formatTag = tag;
  f.channels = static_cast<WORD>(channels);
  f.samplesPerSec = static_cast<DWORD>(rate);
  f.blockAlign = static_cast<WORD>(channels * bits / 8);
  f.avgBytesPerSec = f.blockAlign * f.samplesPerSec;
  f.bitsPerSample = static_cast<WORD>(bits);
  f.extra = std::move(extra);
  return refhost::SerializeWaveFormat(f);
}

// Cuts a payload of MP3 or ADTS frames into frames; fails when the frames do
// not cover the payload exactly.
std::vector<Bytes> SplitFrames(const Bytes& payload, bool adts) {
  std::vector<Bytes> frames;
  std::size_t pos = 0;
  while (pos < payload.size()) {
    const std::size_t n = adts ? refhost::AdtsFrameLength(payload.data() + pos, payload.size() - pos)
                               : refhost::MpegAudioFrameLength(payload.data() + pos, payload.size() - pos);
    EXPECT_GT(n, 0u) << "no frame at " << pos;
    EXPECT_LE(pos + n, payload.size());
    if (n == 0 || pos + n > payload.size()) return frames;
    frames.emplace_back(payload.begin() + static_cast<std::ptrdiff_t>(pos),
                        payload.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  }
  return frames;
}

struct Output {
  refhost::WaveFormat header;
  Bytes payload;
  double start = 0.0;
  double duration = 0.0;
};

class RefHostAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    refhost::RegisterRefHostClasses();
    live_ = refhost::LiveObjectCount();
  }
  void TearDown() override { EXPECT_EQ(refhost::LiveObjectCount(), live_); }

  static ComPtr<IHostAudioCodec> NewCodec() {
    ComPtr<IHostAudioCodec> codec;
    EXPECT_EQ(
        CoCreateInstance(CLSID_HostAudioCodec, nullptr, CLSCTX_INPROC_SERVER, IID_IHostAudioCodec, codec.put_void()),
        S_OK);
    return codec;
  }

  // An encoder as the component prepares one for writing.
  static ComPtr<IHostAudioCodec> NewEncoder(const CLSID& clsid, LONG tag, LONG rate, LONG channels, LONG bitRate) {
    ComPtr<IHostAudioFormat> format;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IHostAudioFormat, format.put_void()), S_OK);
    format->put_FormatTag(tag);
    format->put_SampleRate(rate);
    format->put_Channels(channels);
    format->put_BitsPerSample(16);
    format->put_BitRate(bitRate);
    auto codec = NewCodec();
    EXPECT_EQ(codec->SetTargetFormat(format.get()), S_OK);
    EXPECT_EQ(codec->SetWorkParameter(1000), S_OK);
    return codec;
  }

  // A decoder as the component prepares one for reading.
  static ComPtr<IHostAudioCodec> NewDecoder(LONG rate, LONG channels, LONG bits, LONG mask) {
    auto codec = NewCodec();
    EXPECT_EQ(codec->SetPcmFormat(rate, channels, bits, mask), S_OK);
    EXPECT_EQ(codec->SetWorkParameter(20), S_OK);
    return codec;
  }

  // Converts one buffer; nothing when the codec gave nothing back. Checks
  // that the input's reference count is untouched and the output has one.
  static std::optional<Output> Convert(IHostAudioCodec* codec, const Bytes& bytes, bool discontinuity = false) {
    ComPtr<IHostAudioBuffer> in = refhost::NewAudioBuffer(bytes);
    if (discontinuity) in->put_Discontinuity(VARIANT_TRUE);
    ComPtr<IUnknown> out;
    EXPECT_EQ(codec->Convert(in.get(), out.put()), S_OK);
    EXPECT_EQ(RefCount(in.get()), 1u);
    if (!out) return std::nullopt;
    EXPECT_EQ(RefCount(out.get()), 1u);
    ComPtr<IHostAudioBuffer> buffer = out.As<IHostAudioBuffer>();
    EXPECT_TRUE(buffer);
    if (!buffer) return std::nullopt;
    const Bytes all = refhost::SampleBytes(buffer.get());
    auto header = refhost::ParseWaveFormat(all.data(), all.size());
    EXPECT_TRUE(header.has_value());
    if (!header) return std::nullopt;
    Output o{*header, Bytes(all.begin() + static_cast<std::ptrdiff_t>(header->Length()), all.end())};
    buffer->get_StartTime(&o.start);
    buffer->get_Duration(&o.duration);
    return o;
  }

  // Encodes tone in chunks, then ends the stream; returns every output.
  static std::vector<Output> EncodeAll(IHostAudioCodec* codec, const Samples& pcm, int rate, int channels,
                                       int chunkFrames) {
    std::vector<Output> outputs;
    for (std::size_t at = 0; at < pcm.size(); at += static_cast<std::size_t>(chunkFrames) * channels) {
      const std::size_t end = std::min(pcm.size(), at + static_cast<std::size_t>(chunkFrames) * channels);
      Samples chunk(pcm.begin() + static_cast<std::ptrdiff_t>(at), pcm.begin() + static_cast<std::ptrdiff_t>(end));
      if (auto o = Convert(codec, Cat({TagHeader(1, rate, channels, 16), AsBytes(chunk)}))) outputs.push_back(*o);
    }
    if (auto o = Convert(codec, TagHeader(1, rate, channels, 16))) outputs.push_back(*o);
    return outputs;
  }

  // Decodes each buffer and the end of the stream; returns the PCM joined.
  static Samples DecodeAll(IHostAudioCodec* codec, const std::vector<Bytes>& buffers, const Bytes& endHeader,
                           std::size_t expectedHeader) {
    Samples pcm;
    for (const Bytes& b : buffers) {
      if (auto o = Convert(codec, b)) {
        EXPECT_EQ(o->header.Length(), expectedHeader);
        Samples s = AsSamples(o->payload.data(), o->payload.size());
        pcm.insert(pcm.end(), s.begin(), s.end());
      }
    }
    if (auto o = Convert(codec, endHeader)) {
      Samples s = AsSamples(o->payload.data(), o->payload.size());
      pcm.insert(pcm.end(), s.begin(), s.end());
    }
    return pcm;
  }

  long live_ = 0;
};

TEST(RefHostAudioFraming, FrameLengthsFromHeaders) {
  struct Row {
    Bytes header;
    std::size_t length;
  } mpeg[] = {
      {{0xFF, 0xFB, 0x90, 0x64}, 417},  // MPEG 1 layer III, 128 kbit/s, 44100 Hz
      {{0xFF, 0xFB, 0x92, 0x64}, 418},  // the same, padded
      {{0xFF, 0xF3, 0x80, 0xC4}, 208},  // MPEG 2 layer III, 64 kbit/s, 22050 Hz
      {{0xFF, 0xE3, 0x40, 0xC4}, 208},  // MPEG 2.5 layer III, 32 kbit/s, 11025 Hz
      {{0xFF, 0xFD, 0x90, 0x04}, 522},  // MPEG 1 layer II, 160 kbit/s, 44100 Hz
      {{0xFF, 0xFF, 0x90, 0x04}, 312},  // MPEG 1 layer I, 288 kbit/s, 44100 Hz
      {{0xFF, 0xFB, 0xF0, 0x64}, 0},    // bit-rate index 15
      {{0xFF, 0xFB, 0x00, 0x64}, 0},    // free format
      {{0xFF, 0xFB, 0x9C, 0x64}, 0},    // rate index 3
      {{0xFF, 0xEB, 0x90, 0x64}, 0},    // reserved version
      {{0xFF, 0xF9, 0x90, 0x64}, 0},    // reserved layer
      {{0xFF, 0xFB, 0x90}, 0},          // too short
  };
  for (const Row& row : mpeg) {
    EXPECT_EQ(refhost::MpegAudioFrameLength(row.header.data(), row.header.size()), row.length)
        << testing::PrintToString(row.header);
  }
  // AAC LC, 44100 Hz, stereo: a header for an empty raw frame, and back.
  const auto adts = refhost::AdtsHeaderFor({0x12, 0x10}, 0);
  ASSERT_TRUE(adts.has_value());
  EXPECT_EQ(Bytes(adts->begin(), adts->end()), (Bytes{0xFF, 0xF1, 0x50, 0x80, 0x00, 0xFF, 0xFC}));
  const auto big = refhost::AdtsHeaderFor({0x12, 0x10}, 600);
  EXPECT_EQ(refhost::AdtsFrameLength(big->data(), big->size()), 607u);
  EXPECT_FALSE(refhost::AdtsHeaderFor({0x12}, 0).has_value());
  EXPECT_FALSE(refhost::AdtsHeaderFor({0x12, 0x10}, 0x2000).has_value());
  const Bytes notAdts = {0xFF, 0xFB, 0x90, 0x64, 0, 0, 0};
  EXPECT_EQ(refhost::AdtsFrameLength(notAdts.data(), notAdts.size()), 0u);
}

TEST_F(RefHostAudio, Mp3EncodeThenDecodeGivesTheToneBack) {
  const int rate = 44100;
  const Samples tone = Tone(rate, {440.0, 660.0}, rate);                      // 1 s, a different tone per channel
  auto encoder = NewEncoder(CLSID_HostMp3AudioFormat, 0x0055, rate, 2, 128);  // kbit/s in an MP3 format
  const std::vector<Output> encoded = EncodeAll(encoder.get(), tone, rate, 2, 1000);
  ASSERT_FALSE(encoded.empty());

  Bytes stream;
  double duration = 0.0;
  for (const Output& o : encoded) {
    EXPECT_EQ(o.header.formatTag, 0x0055);
    EXPECT_EQ(o.header.channels, 2);
    EXPECT_EQ(o.header.samplesPerSec, 44100u);
    EXPECT_EQ(o.header.avgBytesPerSec, 16000u);
    EXPECT_EQ(o.header.extra.size(), 12u);
    EXPECT_NEAR(o.start, duration, 1e-6);
    duration += o.duration;
    stream.insert(stream.end(), o.payload.begin(), o.payload.end());
  }
  const std::vector<Bytes> frames = SplitFrames(stream, false);
  ASSERT_GE(frames.size(), 39u);  // 44100 samples in 1152-sample frames
  // The durations cover the input and the encoder's delay, within the frames sent.
  EXPECT_GE(duration, 1000.0);
  EXPECT_LE(duration, frames.size() * 1152 * 1000.0 / rate + 1e-6);
  EXPECT_GT(duration, (frames.size() - 1) * 1152 * 1000.0 / rate);

  // The component hands each tag's frames over behind an 18-byte header.
  std::vector<Bytes> tags;
  for (std::size_t i = 0; i < frames.size(); i += 3) {
    Bytes tag = TagHeader(0x0055, rate, 2, 16);
    for (std::size_t j = i; j < std::min(frames.size(), i + 3); ++j) tag = Cat({tag, frames[j]});
    tags.push_back(tag);
  }
  auto decoder = NewDecoder(rate, 2, 16, 3);
  const Samples decoded = DecodeAll(decoder.get(), tags, TagHeader(0x0055, rate, 2, 16), 18);
  EXPECT_EQ(decoded.size(), frames.size() * 1152 * 2);
  EXPECT_GT(BestSnrDb(tone, decoded, 2, 3000), 20.0);
}

TEST_F(RefHostAudio, AacEncodeGivesAdtsWithTheConfigAndDecodesBack) {
  const int rate = 44100;
  auto encoder = NewEncoder(CLSID_HostAacAudioFormat, 0xA106, rate, 2, 128000);

  // The component's set-up conversion: 1471 stereo samples of silence.
  auto first = Convert(encoder.get(), Cat({TagHeader(1, rate, 2, 16), Bytes(5884, 0)}));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->header.formatTag, 0xA106);
  EXPECT_EQ(first->header.channels, 2);
  EXPECT_EQ(first->header.samplesPerSec, 44100u);
  EXPECT_EQ(first->header.bitsPerSample, 16);
  ASSERT_GE(first->header.extra.size(), 10u);
  EXPECT_EQ(Bytes(first->header.extra.begin(), first->header.extra.begin() + 8), Bytes(8, 0));
  const Bytes asc(first->header.extra.begin() + 8, first->header.extra.end());
  EXPECT_EQ(asc[0] >> 3, 2);                          // AAC LC
  EXPECT_EQ(((asc[0] & 7) << 1) | (asc[1] >> 7), 4);  // 44100 Hz
  EXPECT_EQ((asc[1] >> 3) & 0xF, 2);                  // two channels

  const Samples tone = Tone(rate, {440.0, 660.0}, rate);
  std::vector<Output> encoded = EncodeAll(encoder.get(), tone, rate, 2, 1471);
  encoded.insert(encoded.begin(), *first);
  Bytes stream;
  for (const Output& o : encoded) {
    EXPECT_EQ(Bytes(o.header.extra.begin() + 8, o.header.extra.end()), asc);
    stream.insert(stream.end(), o.payload.begin(), o.payload.end());
  }
  const std::vector<Bytes> frames = SplitFrames(stream, true);
  ASSERT_GE(frames.size(), 45u);  // 44100 + 1471 samples in 1024-sample frames
  for (const Bytes& f : frames) {
    // Every ADTS header repeats the configuration: LC, 44100 Hz, stereo, no CRC.
    ASSERT_EQ(Bytes(f.begin(), f.begin() + 3), (Bytes{0xFF, 0xF1, 0x50}));
    ASSERT_EQ(f[3] & 0xC0, 0x80);
  }

  // The component's AAC tag buffer: 15 extra bytes, then one ADTS frame.
  Bytes extra = {0x03, 0x00, 0, 0, 0, 0, asc[0], 0x00};
  extra.insert(extra.end(), frames[0].begin(), frames[0].begin() + 7);
  std::vector<Bytes> tags;
  for (const Bytes& f : frames) tags.push_back(Cat({TagHeader(0xA106, rate, 2, 16, extra), f}));
  auto decoder = NewDecoder(rate, 2, 16, 3);
  const Samples decoded = DecodeAll(decoder.get(), tags, TagHeader(0xA106, rate, 2, 16, extra), 18);
  EXPECT_EQ(decoded.size(), frames.size() * 1024 * 2);
  // Silence of the set-up and the encoder's priming come first.
  Samples reference(static_cast<std::size_t>(1471) * 2, 0);
  reference.insert(reference.end(), tone.begin(), tone.end());
  EXPECT_GT(BestSnrDb(reference, decoded, 2, 3000), 15.0);
}

TEST_F(RefHostAudio, ResamplesPcmAndFlushesTheRestAtTheEnd) {
  const Samples tone = Tone(44100, {1000.0, 1500.0}, 44100);
  auto codec = NewDecoder(22050, 2, 16, 3);
  Samples got;
  std::size_t beforeEnd = 0;
  for (std::size_t at = 0; at < tone.size(); at += 2 * 1152) {
    Samples chunk(tone.begin() + static_cast<std::ptrdiff_t>(at),
                  tone.begin() + static_cast<std::ptrdiff_t>(std::min(tone.size(), at + 2 * 1152)));
    if (auto o = Convert(codec.get(), Cat({TagHeader(1, 44100, 2, 16), AsBytes(chunk)}))) {
      EXPECT_EQ(o->header.formatTag, 1);
      EXPECT_EQ(o->header.samplesPerSec, 22050u);
      EXPECT_EQ(o->header.Length(), 18u);
      Samples s = AsSamples(o->payload.data(), o->payload.size());
      got.insert(got.end(), s.begin(), s.end());
    }
  }
  beforeEnd = got.size() / 2;
  auto last = Convert(codec.get(), TagHeader(1, 44100, 2, 16));
  ASSERT_TRUE(last.has_value());  // the resampler held samples back
  Samples s = AsSamples(last->payload.data(), last->payload.size());
  got.insert(got.end(), s.begin(), s.end());
  EXPECT_LT(beforeEnd, 22050u);
  EXPECT_NEAR(static_cast<double>(got.size() / 2), 22050.0, 2.0);
  EXPECT_GT(BestSnrDb(Tone(22050, {1000.0, 1500.0}, 22050), got, 2, 64), 30.0);

  // Nothing is left after the end: another end gives nothing.
  EXPECT_FALSE(Convert(codec.get(), TagHeader(1, 44100, 2, 16)).has_value());
  EXPECT_FALSE(Convert(codec.get(), Bytes{}).has_value());
}

TEST_F(RefHostAudio, PcmHeaderAndSampleWidthFollowTheRequestedLayout) {
  struct Row {
    LONG channels;
    LONG mask;
    LONG bits;
    std::size_t headerLength;
    WORD tag;
    DWORD headerMask;  // for the extensible form
  } rows[] = {
      {1, 0x4, 16, 18, 1, 0},         {2, 0x3, 16, 18, 1, 0}, {2, 0x3, 8, 18, 1, 0},
      {2, 0x3, 24, 18, 1, 0},         {2, 0x3, 32, 18, 1, 0}, {6, 0x3F, 16, 40, 0xFFFE, 0x3F},
      {6, 0x3, 16, 40, 0xFFFE, 0x3F},  // a mask that does not fit is replaced
      {3, 0, 16, 40, 0xFFFE, 0x7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.channels << " channels, " << row.bits << " bits");
    // 16-bit input of the same layout: one value per channel, 0x4000 * (c + 1) / 8.
    Samples in;
    for (int i = 0; i < 100; ++i) {
      for (int c = 0; c < row.channels; ++c) in.push_back(static_cast<std::int16_t>(0x800 * (c + 1)));
    }
    Bytes extra;
    if (row.channels > 2) {
      extra = refhost::PcmWaveFormat(48000, row.channels, 16, row.headerMask).extra;
    }
    const Bytes header = TagHeader(row.channels > 2 ? 0xFFFE : 1, 48000, row.channels, 16, extra);
    auto codec = NewDecoder(48000, row.channels, row.bits, row.mask);
    auto o = Convert(codec.get(), Cat({header, AsBytes(in)}));
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(o->header.Length(), row.headerLength);
    EXPECT_EQ(o->header.formatTag, row.tag);
    EXPECT_EQ(o->header.channels, row.channels);
    EXPECT_EQ(o->header.bitsPerSample, row.bits);
    EXPECT_EQ(o->header.blockAlign, row.channels * row.bits / 8);
    EXPECT_EQ(o->header.avgBytesPerSec, 48000u * row.channels * row.bits / 8);
    if (row.headerLength == 40) {
      EXPECT_EQ(o->header.extra.size(), 22u);
      EXPECT_EQ(o->header.extra[0] | (o->header.extra[1] << 8), row.bits);  // valid bits
      EXPECT_EQ(o->header.ExtensibleChannelMask(), row.headerMask);
      EXPECT_TRUE(o->header.IsPcm());
    }
    const std::size_t width = static_cast<std::size_t>(row.bits / 8);
    ASSERT_EQ(o->payload.size(), in.size() * width);
    // Same rate and layout: every sample comes through exactly, widened or narrowed.
    for (std::size_t i = 0; i < in.size(); ++i) {
      const BYTE* p = o->payload.data() + i * width;
      const std::uint32_t expected16 = static_cast<std::uint16_t>(in[i]);
      switch (row.bits) {
        case 8:
          ASSERT_EQ(p[0], 0x80 + (expected16 >> 8)) << i;
          break;
        case 16:
          ASSERT_EQ(p[0] | (p[1] << 8), static_cast<int>(expected16)) << i;
          break;
        case 24:
          ASSERT_EQ(p[0] | (p[1] << 8) | (p[2] << 16), static_cast<int>(expected16 << 8)) << i;
          break;
        case 32:
          ASSERT_EQ(static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (std::uint32_t{p[3]} << 24),
                    expected16 << 16)
              << i;
          break;
      }
    }
  }
}

TEST_F(RefHostAudio, TwentyFourBitInputIsRead) {
  // Two stereo frames of 24-bit PCM: 0x123456, -2, 0x7FFFFF, 0x800000.
  const Bytes data = {0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80};
  auto codec = NewDecoder(8000, 2, 16, 3);
  auto o = Convert(codec.get(), Cat({TagHeader(1, 8000, 2, 24), data}));
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(AsSamples(o->payload.data(), o->payload.size()), (Samples{0x1234, -1, 0x7FFF, -0x8000}));
}

// MP3 frames of a loud tone, then of silence, as whole frames.
class Mp3Stream {
 public:
  Mp3Stream(ComPtr<IHostAudioCodec> encoder, const Samples& pcm) {
    Bytes stream;
    for (std::size_t at = 0; at < pcm.size(); at += 2 * 1152) {
      Samples chunk(pcm.begin() + static_cast<std::ptrdiff_t>(at),
                    pcm.begin() + static_cast<std::ptrdiff_t>(std::min(pcm.size(), at + 2 * 1152)));
      ComPtr<IHostAudioBuffer> in = refhost::NewAudioBuffer(Cat({TagHeader(1, 44100, 2, 16), AsBytes(chunk)}));
      ComPtr<IUnknown> out;
      encoder->Convert(in.get(), out.put());
      if (out) Append(stream, out);
    }
    ComPtr<IHostAudioBuffer> end = refhost::NewAudioBuffer(TagHeader(1, 44100, 2, 16));
    ComPtr<IUnknown> out;
    encoder->Convert(end.get(), out.put());
    if (out) Append(stream, out);
    frames = SplitFrames(stream, false);
  }
  std::vector<Bytes> frames;

 private:
  static void Append(Bytes& stream, const ComPtr<IUnknown>& out) {
    const Bytes all = refhost::SampleBytes(out.As<IHostAudioBuffer>().get());
    auto header = refhost::ParseWaveFormat(all.data(), all.size());
    stream.insert(stream.end(), all.begin() + static_cast<std::ptrdiff_t>(header->Length()), all.end());
  }
};

TEST_F(RefHostAudio, SplitFramesAreJoinedAndANewRunDropsWhatIsHeld) {
  const Samples loud = Tone(44100, {440.0, 440.0}, 44100 / 2, 20000.0);
  const Samples quiet(static_cast<std::size_t>(44100) * 2, 0);
  Mp3Stream tone(NewEncoder(CLSID_HostMp3AudioFormat, 0x0055, 44100, 2, 128), loud);
  Mp3Stream silence(NewEncoder(CLSID_HostMp3AudioFormat, 0x0055, 44100, 2, 128), quiet);
  ASSERT_GE(tone.frames.size(), 12u);
  ASSERT_GE(silence.frames.size(), 30u);

  auto frameRange = [](const std::vector<Bytes>& frames, std::size_t from, std::size_t to) {
    Bytes b;
    for (std::size_t i = from; i < to; ++i) b = Cat({b, frames[i]});
    return b;
  };
  const Bytes head = TagHeader(0x0055, 44100, 2, 16);
  const Bytes& cut = tone.frames[10];
  const Bytes firstHalf(cut.begin(), cut.begin() + static_cast<std::ptrdiff_t>(cut.size() / 2));
  const Bytes secondHalf(cut.begin() + static_cast<std::ptrdiff_t>(cut.size() / 2), cut.end());

  // Without a new run, a frame split across two buffers is joined.
  {
    auto codec = NewDecoder(44100, 2, 16, 3);
    auto a = Convert(codec.get(), Cat({head, frameRange(tone.frames, 0, 10), firstHalf}));
    auto b = Convert(codec.get(), Cat({head, secondHalf, frameRange(tone.frames, 11, 12)}));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->payload.size(), 10u * 1152 * 4);
    EXPECT_EQ(b->payload.size(), 2u * 1152 * 4);
  }

  // A discontinuity or a work-parameter call drops the held half frame and
  // the decoder's state: the next buffer gives exactly its own frames, silent.
  for (bool byWorkParameter : {false, true}) {
    SCOPED_TRACE(byWorkParameter ? "SetWorkParameter" : "Discontinuity");
    auto codec = NewDecoder(44100, 2, 16, 3);
    auto a = Convert(codec.get(), Cat({head, frameRange(tone.frames, 0, 10), firstHalf}));
    ASSERT_TRUE(a.has_value());
    if (byWorkParameter) {
      ASSERT_EQ(codec->SetWorkParameter(20), S_OK);
    }
    auto b = Convert(codec.get(), Cat({head, frameRange(silence.frames, 20, 30)}), !byWorkParameter);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->payload.size(), 10u * 1152 * 4);
    const Samples s = AsSamples(b->payload.data(), b->payload.size());
    int peak = 0;
    for (std::int16_t v : s) peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_LT(peak, 200);
  }
}

TEST_F(RefHostAudio, DiscontinuityDropsTheResamplersDelay) {
  const Samples loud = Tone(44100, {1000.0, 1000.0}, 4410, 20000.0);
  const Samples quiet(static_cast<std::size_t>(4410) * 2, 0);
  for (bool discontinuity : {false, true}) {
    SCOPED_TRACE(discontinuity ? "with discontinuity" : "without");
    auto codec = NewDecoder(22050, 2, 16, 3);
    ASSERT_TRUE(Convert(codec.get(), Cat({TagHeader(1, 44100, 2, 16), AsBytes(loud)})).has_value());
    auto o = Convert(codec.get(), Cat({TagHeader(1, 44100, 2, 16), AsBytes(quiet)}), discontinuity);
    ASSERT_TRUE(o.has_value());
    const Samples s = AsSamples(o->payload.data(), o->payload.size());
    int peak = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(s.size(), 64); ++i) peak = std::max(peak, std::abs(int{s[i]}));
    // The held tail of the loud tone leads the silence unless the run was cut.
    if (discontinuity) {
      EXPECT_EQ(peak, 0);
    } else {
      EXPECT_GT(peak, 1000);
    }
  }
}

TEST_F(RefHostAudio, EncodersAnnounceTheirFormatAndDrainAtTheEnd) {
  struct Row {
    const char* name;
    const CLSID* clsid;
    LONG tag;
    LONG bitRate;
    int frameSamples;
  } rows[] = {{"mp3", &CLSID_HostMp3AudioFormat, 0x0055, 96, 1152},
              {"aac", &CLSID_HostAacAudioFormat, 0xA106, 96000, 1024}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto encoder = NewEncoder(*row.clsid, row.tag, 44100, 2, row.bitRate);
    auto first = Convert(encoder.get(), Cat({TagHeader(1, 44100, 2, 16), Bytes(5884, 0)}));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->header.formatTag, row.tag);
    EXPECT_EQ(first->header.avgBytesPerSec, 12000u);
    // Small inputs after the first do not fill a frame: nothing comes back.
    auto second = Convert(encoder.get(), Cat({TagHeader(1, 44100, 2, 16), Bytes(400, 0)}));
    EXPECT_FALSE(second.has_value());

    double before = first->duration;
    const Samples tone = Tone(44100, {440.0, 440.0}, 4 * row.frameSamples);
    for (std::size_t at = 0; at < tone.size(); at += 2 * 100) {
      Samples chunk(tone.begin() + static_cast<std::ptrdiff_t>(at),
                    tone.begin() + static_cast<std::ptrdiff_t>(std::min(tone.size(), at + 200)));
      if (auto o = Convert(encoder.get(), Cat({TagHeader(1, 44100, 2, 16), AsBytes(chunk)}))) before += o->duration;
    }
    auto last = Convert(encoder.get(), TagHeader(1, 44100, 2, 16));
    ASSERT_TRUE(last.has_value());
    const std::vector<Bytes> frames = SplitFrames(last->payload, row.tag == 0xA106);
    EXPECT_GE(frames.size(), 2u);  // what the encoder held, in one buffer
    // The last frame may be counted short: it carries only the samples left.
    EXPECT_LE(last->duration, frames.size() * row.frameSamples * 1000.0 / 44100 + 1e-6);
    EXPECT_GT(last->duration, (frames.size() - 1) * row.frameSamples * 1000.0 / 44100);
    // All input (1471 + 100 + 4 frames' worth) is covered once drained.
    EXPECT_GE((before + last->duration) * 44.1, 1471 + 100 + 4 * row.frameSamples);
    if (row.tag == 0x0055) {
      const std::size_t length = frames[0].size();
      EXPECT_TRUE(length == 313 || length == 314) << length;  // 96 kbit/s at 44100 Hz
    }
  }
}

TEST_F(RefHostAudio, BitRateParameterSetsTheEncoderRate) {
  const Samples tone = Tone(44100, {440.0, 3000.0}, 44100 / 2);
  std::size_t sizes[2] = {};
  const LONG rates[2] = {64000, 192};  // bit/s and kbit/s
  for (int i = 0; i < 2; ++i) {
    auto encoder = NewEncoder(CLSID_HostAacAudioFormat, 0xA106, 44100, 2, 128000);
    if (i == 1) {
      // An encoder already running at the format's rate is reopened.
      auto setup = Convert(encoder.get(), Cat({TagHeader(1, 44100, 2, 16), Bytes(5884, 0)}));
      ASSERT_TRUE(setup.has_value());
      EXPECT_EQ(setup->header.avgBytesPerSec, 16000u);
    }
    CVariant value;
    value.vt = VT_I4;
    value.lVal = rates[i];
    CBstr name(u"BitRate");
    EXPECT_EQ(encoder->SetParameter(name.get(), value), S_OK);
    CBstr other(u"Quality");
    EXPECT_EQ(encoder->SetParameter(other.get(), value), S_OK);
    for (const Output& o : EncodeAll(encoder.get(), tone, 44100, 2, 4410)) {
      EXPECT_EQ(o.header.avgBytesPerSec, i == 0 ? 8000u : 24000u);
      sizes[i] += o.payload.size();
    }
  }
  EXPECT_LT(sizes[0] * 2, sizes[1]);
}

TEST_F(RefHostAudio, OtherParametersReachTheEncoderAsOptions) {
  const Samples tone = Tone(44100, {440.0, 3000.0}, 44100 / 2);
  for (bool reservoir : {true, false}) {
    SCOPED_TRACE(reservoir ? "with the bit reservoir" : "without");
    auto encoder = NewEncoder(CLSID_HostMp3AudioFormat, 0x0055, 44100, 2, 128);
    if (!reservoir) {
      CVariant value;
      value.vt = VT_I4;
      value.lVal = 0;
      CBstr name(u"reservoir");
      ASSERT_EQ(encoder->SetParameter(name.get(), value), S_OK);
    }
    Bytes stream;
    for (const Output& o : EncodeAll(encoder.get(), tone, 44100, 2, 4410)) stream = Cat({stream, o.payload});
    const std::vector<Bytes> frames = SplitFrames(stream, false);
    ASSERT_GT(frames.size(), 10u);
    // main_data_begin, the first 9 bits of the side information (no CRC):
    // a frame that borrows from earlier frames points back.
    int borrowing = 0;
    for (const Bytes& f : frames) borrowing += ((f[4] << 1) | (f[5] >> 7)) != 0;
    if (reservoir) {
      EXPECT_GT(borrowing, 0);
    } else {
      EXPECT_EQ(borrowing, 0);
    }
  }
}

TEST_F(RefHostAudio, RefusesWhatItCannotConvert) {
  auto codec = NewCodec();
  ComPtr<IUnknown> out;
  EXPECT_EQ(codec->Convert(nullptr, out.put()), E_POINTER);
  EXPECT_EQ(codec->SetPcmFormat(44100, 2, 12, 3), E_INVALIDARG);
  EXPECT_EQ(codec->SetTargetFormat(nullptr), E_POINTER);
  ComPtr<IHostAudioBuffer> notAFormat = refhost::NewAudioBuffer({});
  EXPECT_EQ(codec->SetTargetFormat(notAFormat.get()), E_NOINTERFACE);

  struct Row {
    const char* name;
    Bytes bytes;
  } rows[] = {
      {"short header", Bytes(10, 0)},
      {"extra past the end",
       [] {
         Bytes h = TagHeader(1, 44100, 2, 16);
         h[16] = 40;
         return Cat({h, Bytes(4, 0)});
       }()},
      {"unknown tag", Cat({TagHeader(0x0161, 44100, 2, 16), Bytes(64, 1)})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ComPtr<IHostAudioBuffer> in = refhost::NewAudioBuffer(row.bytes);
    EXPECT_EQ(codec->Convert(in.get(), out.put()), E_INVALIDARG);
    EXPECT_FALSE(out);
  }
  // A buffer of MP3 bytes that hold no frame gives nothing, without failing.
  ComPtr<IHostAudioBuffer> junk = refhost::NewAudioBuffer(Cat({TagHeader(0x0055, 44100, 2, 16), Bytes(500, 0x11)}));
  EXPECT_EQ(codec->Convert(junk.get(), out.put()), S_OK);
  EXPECT_FALSE(out);
}

}  // namespace
