/*
 * Converts audio buffers, each a wave format header followed by payload, to PCM, MP3 or AAC
 * through FFmpeg. A Convert call parses the header, fixes the output layout on the first input of
 * a run, decodes the payload, resamples it and either collects PCM bytes or queues samples for an
 * encoder. Incomplete frames, resampler delay and queued samples stay in the codec object between
 * calls, so buffers must arrive in stream order. An input without payload ends the run: decoder,
 * resampler and encoder are drained in that order, and the output side is closed. Changing the
 * target also closes the output side, and the next input opens it anew.
 */
#include "refhost/audio_codec.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/bstr.h"
#include "refhost/audio_framing.h"
#include "refhost/com_object.h"
#include "refhost/ffmpeg_library.h"
#include "refhost/inspect.h"
#include "refhost/media_objects.h"
#include "refhost/wave_format.h"

namespace refhost {
namespace {

// Convert loads FFmpeg before any codec object is made. The deleters below may rely on this table
// because unique_ptr does not call them for null.
const ffmpeg::Functions& Av() { return ffmpeg::Loaded(); }

// FFmpeg's free function wants the address of the pointer and sets it to null; here that only
// clears the by-value parameter.
struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { Av().avcodec_free_context(&c); }
};
struct SwrDeleter {
  void operator()(SwrContext* s) const { Av().swr_free(&s); }
};
struct FifoDeleter {
  void operator()(AVAudioFifo* f) const { Av().av_audio_fifo_free(f); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { Av().av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { Av().av_packet_free(&p); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

constexpr long kDefaultMp3BitRate = 128000;
// Multiplied by the channel count when the encoder opens, so stereo AAC defaults to 128000 bit/s.
constexpr long kDefaultAacBitRatePerChannel = 64000;

// A sample layout: format, rate and speaker mask (native channel order).
struct Layout {
  AVSampleFormat format = AV_SAMPLE_FMT_NONE;
  int rate = 0;
  int channels = 0;
  std::uint64_t mask = 0;

  // Resample compares layouts to find out whether the current resampler still fits the input.
  bool operator==(const Layout&) const = default;
  AVChannelLayout ChannelLayout() const {
    AVChannelLayout l{};
    // A mask that is invalid or counts another number of channels gives way to the default layout.
    // Mask 0x3 with one channel, for example, would describe two speakers, so mono is used.
    if (Av().av_channel_layout_from_mask(&l, mask) < 0 || l.nb_channels != channels) Av().av_channel_layout_default(&l, channels);
    return l;
  }
};

std::uint64_t MaskOf(const AVChannelLayout& l) {
  // Only native order stores a speaker mask in the union. For other orders that member means
  // something else, so a mask is chosen from the channel count alone.
  if (l.order == AV_CHANNEL_ORDER_NATIVE) return l.u.mask;
  return FittingChannelMask(l.nb_channels, 0);
}

// What Convert produces.
struct Target {
  // The defaults ask for 16-bit PCM at the input's own rate and channel count.
  WORD tag = kWaveFormatPcm;
  int rate = 0;      // 0: the input's
  int channels = 0;  // 0: the input's
  int bits = 16;     // PCM output only
  DWORD mask = 0;
  long bitRate = 0;  // encoders, bit/s; 0: a default
};

// Doubles as the check for supported sample sizes: callers refuse a size that yields
// AV_SAMPLE_FMT_NONE.
AVSampleFormat PcmSampleFormat(int bits) {
  switch (bits) {
    case 8:
      return AV_SAMPLE_FMT_U8;
    case 16:
      return AV_SAMPLE_FMT_S16;
    case 24:  // carried as 32-bit and packed on output
    case 32:
      return AV_SAMPLE_FMT_S32;
    default:
      return AV_SAMPLE_FMT_NONE;
  }
}

// A bit rate in bit/s from a value in bit/s or, below 1000, in kbit/s (as
// an MP3 format gives it); 0 for none.
long KiloIfSmall(long rate) {
  // For example, 128 becomes 128000, while 128000 stays as it is. The limit itself, 1000, is
  // already taken as bit/s.
  if (rate <= 0) return 0;
  return rate < 1000 ? rate * 1000 : rate;
}

// The integer a parameter value holds; ok false when it holds none.
long NumericVariant(const VARIANT& v, bool* ok) {
  *ok = true;
  // Callers must check ok, because 0 is also a valid value. Booleans count as holding no integer
  // here.
  switch (v.vt) {
    case VT_I2:
      return v.iVal;
    case VT_I4:
    case VT_INT:
      return v.lVal;
    case VT_UI4:
    case VT_UINT:
      return static_cast<long>(v.ulVal);
    case VT_I8:
      return static_cast<long>(v.llVal);
    case VT_R4:
      // Rounds to the nearest integer, halves away from zero: 2.5 gives 3.
      return std::lround(v.fltVal);
    case VT_R8:
      return std::lround(v.dblVal);
    case VT_BSTR: {
      // The length comes from SysStringLen, and a null BSTR counts as empty text.
      const std::string text =
          Utf16ToUtf8(v.bstrVal ? std::u16string_view(AsU16(v.bstrVal), SysStringLen(v.bstrVal)) : std::u16string_view());
      char* end = nullptr;
      // Parsing stops at the first character that is not a digit, so "128k" gives 128. Only text
      // without a leading number leaves end at the start and clears ok.
      const long value = std::strtol(text.c_str(), &end, 10);
      *ok = end != text.c_str();
      return value;
    }
    default:
      *ok = false;
      return 0;
  }
}

// A parameter value as option text, or nothing for values with no text form.
std::optional<std::string> VariantText(const VARIANT& v) {
  // Strings pass through whole instead of going through the number parser, so option values such
  // as names survive.
  switch (v.vt) {
    case VT_BSTR:
      return Utf16ToUtf8(v.bstrVal ? std::u16string_view(AsU16(v.bstrVal), SysStringLen(v.bstrVal)) : std::u16string_view());
    case VT_BOOL:
      return v.boolVal ? "1" : "0";
    case VT_R4:
      // std::to_string writes six decimals, so 0.5 becomes "0.500000".
      return std::to_string(v.fltVal);
    case VT_R8:
      return std::to_string(v.dblVal);
    default: {
      bool ok = false;
      const long n = NumericVariant(v, &ok);
      if (!ok) return std::nullopt;
      return std::to_string(n);
    }
  }
}

// Holds one stream's state across Convert calls. The decoding side (inputKey_, decoder_, pending_)
// and the output side (output_, encoder_, fifo_, swr_) are reset separately, so a new target does
// not lose a partly received input frame.
class AudioCodec final : public ComObject<IHostAudioCodec> {
  // What identifies an input stream; a change starts a new decoder.
  struct InputKey {
    // Plain and extensible PCM share one tag here, and the mask is 0 when the header carries none.
    WORD tag;
    DWORD rate;
    int channels;
    int bits;
    DWORD mask;
    bool operator==(const InputKey&) const = default;
  };

 public:
  // The argument is not used: any call drops decoder history, partial input and resampler delay.
  // The target and an open encoder stay.
  HRESULT STDMETHODCALLTYPE SetWorkParameter(LONG) override {
    ResetDecoding();
    return S_OK;
  }

  // S_OK with a null output is a normal result: the input was taken but did not complete anything
  // to hand out.
  HRESULT STDMETHODCALLTYPE Convert(IUnknown* input, IUnknown** output) override {
    if (output == nullptr) return E_POINTER;
    *output = nullptr;
    if (input == nullptr) return E_POINTER;
    // Every conversion runs on FFmpeg; a codec that is only set up never loads it.
    if (ffmpeg::Load() == nullptr) return E_FAIL;
    return EdgeCall([&] { return ConvertInput(input, output); });
  }

  HRESULT STDMETHODCALLTYPE SetPcmFormat(LONG sampleRate, LONG channels, LONG bitsPerSample,
                                         LONG channelMask) override {
    // Zero bits select 16; zero rate or channels mean the input's. All checks come before
    // SetOutput, so a refused call leaves the current target working.
    const int bits = bitsPerSample == 0 ? 16 : bitsPerSample;
    if (sampleRate < 0 || channels < 0 || channels > 32 || PcmSampleFormat(bits) == AV_SAMPLE_FMT_NONE) {
      return E_INVALIDARG;
    }
    Target t;
    t.rate = sampleRate;
    t.channels = channels;
    t.bits = bits;
    t.mask = static_cast<DWORD>(channelMask);
    // Samples still queued for an encoder are dropped here; a caller who wants them first ends the
    // run with an empty input.
    SetOutput(t);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetTargetFormat(IUnknown* format) override {
    if (format == nullptr) return E_POINTER;
    ComPtr<IHostAudioFormat> f;
    if (FAILED(format->QueryInterface(IID_IHostAudioFormat, f.put_void()))) return E_NOINTERFACE;
    // Preset to zero because the getters' results are not checked; a value left untouched then
    // means the input's own or a default.
    LONG tag = 0, rate = 0, bitRate = 0, channels = 0, bits = 0, mask = 0;
    f->get_FormatTag(&tag);
    f->get_SampleRate(&rate);
    f->get_BitRate(&bitRate);
    f->get_Channels(&channels);
    f->get_BitsPerSample(&bits);
    f->get_ChannelMask(&mask);
    if (tag != kWaveFormatPcm && tag != kWaveFormatMp3 && tag != kWaveFormatAac) return E_INVALIDARG;
    if (rate < 0 || channels < 0 || channels > 32) return E_INVALIDARG;
    Target t;
    t.tag = static_cast<WORD>(tag);
    t.rate = rate;
    t.channels = channels;
    t.mask = static_cast<DWORD>(mask);
    if (tag == kWaveFormatPcm) {
      // Only PCM uses the sample size. For MP3 and AAC the encoder's own sample format decides.
      t.bits = bits == 0 ? 16 : bits;
      if (PcmSampleFormat(t.bits) == AV_SAMPLE_FMT_NONE) return E_INVALIDARG;
    }
    t.bitRate = KiloIfSmall(bitRate);
    SetOutput(t);
    return S_OK;
  }

  // BitRate, matched with exact case, is kept as a number; other names become encoder options.
  // Those options are read when an encoder opens, so one already running does not see them.
  HRESULT STDMETHODCALLTYPE SetParameter(BSTR name, VARIANT value) override {
    return EdgeCall([&] {
      const std::u16string key = name ? std::u16string(AsU16(name), SysStringLen(name)) : std::u16string();
      if (key != u"BitRate") {
        // A value with no text form is ignored, and the call still succeeds.
        if (auto text = VariantText(value)) options_[Utf16ToUtf8(key)] = *text;
        return S_OK;
      }
      bool ok = false;
      const long rate = NumericVariant(value, &ok);
      // Missing, zero or negative rates are ignored, so an earlier setting stays in force.
      if (ok && rate > 0) {
        bitRateParameter_ = KiloIfSmall(rate);
        // The rate is fixed when the encoder opens, so an open one is closed and the next input
        // opens another at the new rate.
        if (encoder_) CloseOutput();
      }
      return S_OK;
    });
  }

 private:
  IUnknown* Find(REFIID riid) override { return riid == IID_IHostAudioCodec ? Identity() : nullptr; }

  // Follows the target, not encoder_, so it gives the right answer before an encoder has been
  // opened.
  bool Encoding() const { return target_.tag != kWaveFormatPcm; }

  void SetOutput(const Target& t) {
    // Must precede the new target: output_ and encoder_ were built from the old one, and
    // ResolveOutput does nothing while output_ is set.
    CloseOutput();
    target_ = t;
  }

  // Forgets the output side: encoder, its queue and the resampler feeding it.
  void CloseOutput() {
    encoder_.reset();
    fifo_.reset();
    swr_.reset();
    output_.reset();
    announced_ = false;
    // Start times count from zero again in the next run.
    runSamples_ = 0;
  }

  // Drops what the decoding side holds: decoder state, partial frames, resampler delay.
  void ResetDecoding() {
    // Flushing clears the history but keeps the decoder open, so the next buffer of the same
    // format needs no new one.
    if (decoder_) Av().avcodec_flush_buffers(decoder_.get());
    pending_.clear();
    // The delayed samples are discarded rather than flushed. The next Resample call builds a fresh
    // resampler, while the output layout and time count continue.
    swr_.reset();
  }

  HRESULT ConvertInput(IUnknown* input, IUnknown** output) {
    ComPtr<IHostSample> sample;
    if (FAILED(input->QueryInterface(IID_IHostSample, sample.put_void()))) return E_NOINTERFACE;
    BYTE* data = nullptr;
    LONG size = 0;
    sample->get_Data(&data);
    sample->get_Size(&size);
    if (size < 0 || (size > 0 && data == nullptr)) return E_INVALIDARG;
    // Done before the new payload is appended, so bytes from before the gap are not joined to
    // bytes after it.
    if (Inspect(input, Property::Discontinuity) == VARIANT_TRUE) ResetDecoding();

    // Clears whatever an earlier call that failed midway left behind.
    produced_.clear();
    producedSamples_ = 0;
    std::optional<WaveFormat> header;
    if (size > 0) {
      header = ParseWaveFormat(data, static_cast<std::size_t>(size));
      if (!header) return E_INVALIDARG;
    }
    const std::size_t payload = header ? static_cast<std::size_t>(size) - header->Length() : 0;
    // An empty sample and a header without payload both end the stream.
    if (payload == 0) {
      HRESULT hr = Drain();
      if (FAILED(hr)) return hr;
      // Deliver reads output_ and encoder_ for the header and the times, so CloseOutput has to
      // wait until it is done.
      hr = Deliver(output);
      CloseOutput();
      return hr;
    }
    // Comes before decoding because Resample discards samples while no output layout is set.
    HRESULT hr = ResolveOutput(static_cast<int>(header->samplesPerSec), header->channels);
    if (FAILED(hr)) return hr;
    hr = Decode(*header, data + header->Length(), payload);
    if (FAILED(hr)) return hr;
    return Deliver(output);
  }

  // --- Decoding side -------------------------------------------------------

  HRESULT Decode(const WaveFormat& header, const BYTE* data, std::size_t size) {
    const InputKey key{header.IsPcm() ? kWaveFormatPcm : header.formatTag, header.samplesPerSec, header.channels,
                       header.bitsPerSample, header.ExtensibleChannelMask().value_or(0)};
    // Leftover bytes belong to the old format and would corrupt the new stream, so they go with
    // the decoder. The resampler stays; Resample flushes it if the decoded layout really changes.
    if (!inputKey_ || !(*inputKey_ == key)) {
      decoder_.reset();
      pending_.clear();
      inputKey_ = key;
    }
    // Appending puts the new bytes right behind a frame that the previous buffer left incomplete.
    pending_.insert(pending_.end(), data, data + size);
    switch (key.tag) {
      case kWaveFormatPcm:
        return DecodePcm(key);
      case kWaveFormatMp3:
      case kWaveFormatAac:
        return DecodeFrames(key.tag);
      default:
        if (PacketCodec(key.tag) != AV_CODEC_ID_NONE) return DecodeWhole(key);
        // Without this, input of an unsupported format would pile up from call to call.
        pending_.clear();
        return E_INVALIDARG;
    }
  }

  // Codecs whose buffers each hold one packet, as a tag holds it; none for
  // the others.
  static AVCodecID PacketCodec(WORD tag) {
    switch (tag) {
      case kWaveFormatFlashAdpcm:
        return AV_CODEC_ID_ADPCM_SWF;
      case kWaveFormatNellymoser:
        return AV_CODEC_ID_NELLYMOSER;
      case kWaveFormatAlaw:
        return AV_CODEC_ID_PCM_ALAW;
      case kWaveFormatMulaw:
        return AV_CODEC_ID_PCM_MULAW;
      case kWaveFormatSpeex:
        return AV_CODEC_ID_SPEEX;
      default:
        return AV_CODEC_ID_NONE;
    }
  }

  // Decodes what came as one packet. These decoders learn rate and channels
  // only from the header, so they are opened with both.
  HRESULT DecodeWhole(const InputKey& key) {
    // A change of format empties decoder_, so an existing one was opened with this rate and
    // channel count.
    if (!decoder_) {
      if (key.channels <= 0 || key.rate == 0) {
        pending_.clear();
        return E_INVALIDARG;
      }
      const AVCodec* codec = Av().avcodec_find_decoder(PacketCodec(key.tag));
      CodecContextPtr ctx(codec != nullptr ? Av().avcodec_alloc_context3(codec) : nullptr);
      if (!ctx) {
        pending_.clear();
        // A null context has two causes: no such decoder, or no memory for its context.
        return codec == nullptr ? E_FAIL : E_OUTOFMEMORY;
      }
      ctx->sample_rate = static_cast<int>(key.rate);
      Av().av_channel_layout_default(&ctx->ch_layout, key.channels);
      if (Av().avcodec_open2(ctx.get(), codec, nullptr) < 0) {
        pending_.clear();
        return E_FAIL;
      }
      decoder_ = std::move(ctx);
    }
    std::vector<BYTE> packet;
    // Empties pending_ before decoding, so a packet is not offered a second time whatever the
    // result.
    packet.swap(pending_);
    return DecodePacket(packet.data(), packet.size());
  }

  HRESULT DecodePcm(const InputKey& key) {
    const AVSampleFormat format = PcmSampleFormat(key.bits);
    if (format == AV_SAMPLE_FMT_NONE || key.channels == 0 || key.rate == 0) {
      pending_.clear();
      return E_INVALIDARG;
    }
    // One sample for every channel: 24-bit stereo takes 2 * 24 / 8 = 6 bytes.
    const std::size_t frameBytes = static_cast<std::size_t>(key.channels) * key.bits / 8;
    // Only whole frames are converted. With 6-byte frames, 14 bytes give 2 frames, and the last 2
    // bytes wait for the next buffer.
    const std::size_t frames = pending_.size() / frameBytes;
    if (frames == 0) return S_OK;
    std::vector<BYTE> samples;
    const BYTE* in = pending_.data();
    if (key.bits == 24) {
      // Widen to 32 bits, the layout the resampler knows.
      samples.resize(frames * key.channels * 4);
      // The three bytes move to the top of a little-endian 32-bit sample above a zero byte, which
      // keeps full scale. Consume drops that low byte again for 24-bit output.
      for (std::size_t i = 0; i < frames * key.channels; ++i) {
        samples[i * 4] = 0;
        std::memcpy(&samples[i * 4 + 1], in + i * 3, 3);
      }
      in = samples.data();
    }
    Layout layout{format, static_cast<int>(key.rate), key.channels, FittingChannelMask(key.channels, key.mask)};
    // PCM input is interleaved, so one plane holds all channels.
    const uint8_t* planes[1] = {in};
    HRESULT hr = Resample(layout, planes, static_cast<int>(frames));
    // Only now may the bytes go, since in can point into pending_. They are removed even when
    // resampling failed.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(frames * frameBytes));
    return hr;
  }

  // Sets no rate or channels, because MP3 and ADTS frames carry both in their own headers.
  HRESULT OpenDecoder(WORD tag) {
    const AVCodec* codec = Av().avcodec_find_decoder(tag == kWaveFormatMp3 ? AV_CODEC_ID_MP3 : AV_CODEC_ID_AAC);
    if (codec == nullptr) return E_FAIL;
    CodecContextPtr ctx(Av().avcodec_alloc_context3(codec));
    if (!ctx) return E_OUTOFMEMORY;
    if (Av().avcodec_open2(ctx.get(), codec, nullptr) < 0) return E_FAIL;
    decoder_ = std::move(ctx);
    return S_OK;
  }

  // Cuts pending_ into whole frames and decodes them; an incomplete frame waits.
  HRESULT DecodeFrames(WORD tag) {
    if (!decoder_) {
      const HRESULT hr = OpenDecoder(tag);
      if (FAILED(hr)) {
        pending_.clear();
        return hr;
      }
    }
    std::size_t pos = 0;
    while (pos < pending_.size()) {
      const BYTE* p = pending_.data() + pos;
      const std::size_t left = pending_.size() - pos;
      // The size of an MPEG audio header or an ADTS header; with fewer bytes the frame length
      // cannot be read yet.
      const std::size_t minimum = tag == kWaveFormatMp3 ? 4 : 7;
      if (left < minimum) break;
      const std::size_t length = tag == kWaveFormatMp3 ? MpegAudioFrameLength(p, left) : AdtsFrameLength(p, left);
      if (length == 0) {
        ++pos;  // not a frame start: look for the next sync
        continue;
      }
      // The rest of this frame has not arrived. With 500 bytes and 417-byte frames, the first is
      // decoded, pos is 417 and 83 bytes stay for the next call.
      if (length > left) break;
      const HRESULT hr = DecodePacket(p, length);
      if (FAILED(hr)) return hr;
      pos += length;
    }
    // Removes decoded frames and skipped bytes in one step, after the loop, because p points into
    // this vector.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
    return S_OK;
  }

  // Decodes one frame (or, with data null, drains the decoder). A frame the
  // decoder rejects produces nothing.
  // The packet and the frame serve every call (a stream decodes hundreds of
  // thousands of frames); each is empty between calls.
  HRESULT DecodePacket(const BYTE* data, std::size_t size) {
    if (!packet_) packet_.reset(Av().av_packet_alloc());
    if (!packet_) return E_OUTOFMEMORY;
    AVPacket* packet = packet_.get();
    if (data != nullptr) {
      // The payload is copied because decoders need padding behind the data, which av_new_packet
      // allocates and pending_ does not provide.
      if (Av().av_new_packet(packet, static_cast<int>(size)) < 0) return E_OUTOFMEMORY;
      std::memcpy(packet->data, data, size);
    }
    // A null packet puts the decoder into draining, after which it takes no input until it is
    // flushed; Drain does that.
    const int sent = Av().avcodec_send_packet(decoder_.get(), data != nullptr ? packet : nullptr);
    Av().av_packet_unref(packet);
    // One damaged frame is skipped instead of ending the whole conversion.
    if (sent < 0) return S_OK;
    if (!frame_) frame_.reset(Av().av_frame_alloc());
    if (!frame_) return E_OUTOFMEMORY;
    AVFrame* frame = frame_.get();
    // One packet can yield no frame or several; the loop stops when the decoder wants more input
    // or is drained.
    while (Av().avcodec_receive_frame(decoder_.get(), frame) == 0) {
      // Read from the decoded frame, whose rate and channels can differ from what the input header
      // announced.
      Layout layout{static_cast<AVSampleFormat>(frame->format), frame->sample_rate, frame->ch_layout.nb_channels,
                    MaskOf(frame->ch_layout)};
      const HRESULT hr = Resample(layout, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
      // Comes before the error check so that the shared frame is empty again on either path.
      Av().av_frame_unref(frame);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  // --- Resampling ----------------------------------------------------------

  // Converts samples of layout in to the output layout and hands them on.
  HRESULT Resample(const Layout& in, const uint8_t** planes, int count) {
    if (in.channels <= 0 || in.rate <= 0 || !output_) return S_OK;
    if (swr_ && !(swrInput_ == in)) {
      // Samples delayed in the old resampler belong before the new ones, so they are pushed out
      // before it is replaced.
      const HRESULT hr = FlushResampler();
      if (FAILED(hr)) return hr;
      swr_.reset();
    }
    if (!swr_) {
      SwrContext* s = nullptr;
      AVChannelLayout outLayout = output_->ChannelLayout();
      AVChannelLayout inLayout = in.ChannelLayout();
      const int rc = Av().swr_alloc_set_opts2(&s, &outLayout, output_->format, output_->rate, &inLayout, in.format, in.rate,
                                         0, nullptr);
      // Takes ownership before the checks, so the context is freed on failure. swr_ is set only
      // after swr_init succeeds and so is always ready for use.
      SwrPtr owned(s);
      if (rc < 0 || !owned || Av().swr_init(owned.get()) < 0) return E_FAIL;
      swr_ = std::move(owned);
      swrInput_ = in;
    }
    return RunResampler(planes, count);
  }

  // Empties the resampler's delay line into the output.
  HRESULT FlushResampler() {
    if (!swr_) return S_OK;
    // Each round converts without input; a round that yields no samples shows that the delay line
    // is empty.
    for (;;) {
      int got = 0;
      const HRESULT hr = RunResampler(nullptr, 0, &got);
      if (FAILED(hr) || got == 0) return hr;
    }
  }

  HRESULT RunResampler(const uint8_t** planes, int count, int* got = nullptr) {
    // Set first so that the early return below also reports zero, which ends the loop in
    // FlushResampler.
    if (got != nullptr) *got = 0;
    // An upper bound that includes delayed samples; swr_convert tells how many were really
    // written.
    const int room = Av().swr_get_out_samples(swr_.get(), count);
    if (room <= 0) return S_OK;
    const bool planar = Av().av_sample_fmt_is_planar(output_->format) != 0;
    const int planeCount = planar ? output_->channels : 1;
    // Planar formats need one buffer per channel, packed ones a single buffer for all. Room for
    // 1000 stereo samples takes one buffer of 4000 bytes as 16-bit packed, or two of 4000 bytes as
    // planar float.
    const std::size_t planeBytes =
        static_cast<std::size_t>(room) * Av().av_get_bytes_per_sample(output_->format) * (planar ? 1 : output_->channels);
    // Only the samples converted are read from the planes, so they keep
    // their memory from call to call.
    if (resampled_.size() < static_cast<std::size_t>(planeCount)) resampled_.resize(static_cast<std::size_t>(planeCount));
    std::vector<uint8_t*> out(planeCount);
    for (int i = 0; i < planeCount; ++i) {
      if (resampled_[i].size() < planeBytes) resampled_[i].resize(planeBytes);
      out[i] = resampled_[i].data();
    }
    const int converted = Av().swr_convert(swr_.get(), out.data(), room, planes, count);
    if (converted < 0) return E_FAIL;
    if (got != nullptr) *got = converted;
    return converted == 0 ? S_OK : Consume(out.data(), converted);
  }

  // --- Output side ---------------------------------------------------------

  // Fixes the output layout (and opens the encoder) for a run whose input
  // announces rate and channels.
  HRESULT ResolveOutput(int inputRate, int inputChannels) {
    // The layout holds for the whole run; later input with another rate or channel count is
    // resampled to it.
    if (output_) return S_OK;
    const int rate = target_.rate > 0 ? target_.rate : inputRate;
    // The target's count wins, then the input's, and stereo is the last resort.
    const int channels = target_.channels > 0 ? target_.channels : (inputChannels > 0 ? inputChannels : 2);
    if (rate <= 0) return E_INVALIDARG;
    if (!Encoding()) {
      output_ = Layout{PcmSampleFormat(target_.bits), rate, channels, FittingChannelMask(channels, target_.mask)};
      return S_OK;
    }
    // The encoder may not support these values exactly, so OpenEncoder sets output_ to what it
    // settles on.
    return OpenEncoder(rate, channels);
  }

  static int NearestRate(const AVCodec* codec, int rate) {
    // A null list means the codec names no restriction. Otherwise the list ends with 0, and on a
    // tie the earlier entry wins.
    if (codec->supported_samplerates == nullptr) return rate;
    int best = codec->supported_samplerates[0];
    for (const int* r = codec->supported_samplerates; *r != 0; ++r) {
      if (std::abs(*r - rate) < std::abs(best - rate)) best = *r;
    }
    return best;
  }

  static bool SupportsLayout(const AVCodec* codec, const AVChannelLayout& layout) {
    if (codec->ch_layouts == nullptr) return true;
    // The list ends with an entry of zero channels.
    for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels != 0; ++l) {
      if (Av().av_channel_layout_compare(l, &layout) == 0) return true;
    }
    return false;
  }

  HRESULT OpenEncoder(int rate, int channels) {
    const bool mp3 = target_.tag == kWaveFormatMp3;
    // MP3 encoding needs an FFmpeg library that includes libmp3lame; without it the call fails.
    const AVCodec* codec = mp3 ? Av().avcodec_find_encoder_by_name("libmp3lame") : Av().avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (codec == nullptr) return E_FAIL;
    CodecContextPtr ctx(Av().avcodec_alloc_context3(codec));
    if (!ctx) return E_OUTOFMEMORY;
    // MP3 carries at most two channels, so wider input is mixed down by the resampler.
    if (mp3) channels = std::min(channels, 2);
    Layout layout{codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP, NearestRate(codec, rate), channels,
                  FittingChannelMask(channels, target_.mask)};
    AVChannelLayout chl = layout.ChannelLayout();
    // Falls back to mono or stereo with a mask chosen for that count. The resampler then converts
    // to this layout, not to the one asked for.
    if (!SupportsLayout(codec, chl)) {
      layout.channels = std::min(channels, 2);
      layout.mask = FittingChannelMask(layout.channels, 0);
      chl = layout.ChannelLayout();
    }
    Av().av_channel_layout_copy(&ctx->ch_layout, &chl);
    ctx->sample_rate = layout.rate;
    ctx->sample_fmt = layout.format;
    // One tick per sample, so timestamps and packet durations count samples.
    ctx->time_base = AVRational{1, layout.rate};
    // The BitRate parameter beats the target format's rate, and a default applies when neither is
    // set.
    long bitRate = bitRateParameter_ > 0 ? bitRateParameter_ : target_.bitRate;
    if (bitRate <= 0) bitRate = mp3 ? kDefaultMp3BitRate : kDefaultAacBitRatePerChannel * layout.channels;
    ctx->bit_rate = bitRate;
    // Makes the encoder put its AAC configuration into extradata, where it is copied to config_
    // for the ADTS and output headers.
    if (!mp3) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Options the encoder does not know stay in the dictionary, unused.
    AVDictionary* options = nullptr;
    for (const auto& [key, text] : options_) Av().av_dict_set(&options, key.c_str(), text.c_str(), 0);
    const int opened = Av().avcodec_open2(ctx.get(), codec, &options);
    // avcodec_open2 leaves unused entries in a dictionary that the caller owns, so it is freed
    // whether or not opening succeeded.
    Av().av_dict_free(&options);
    if (opened < 0) return E_FAIL;
    // Starts with room for one frame and grows when written; max avoids a size of zero when the
    // encoder reports no frame size.
    FifoPtr fifo(Av().av_audio_fifo_alloc(layout.format, layout.channels, std::max(ctx->frame_size, 1)));
    if (!fifo) return E_OUTOFMEMORY;
    if (!mp3) {
      config_.assign(ctx->extradata, ctx->extradata + ctx->extradata_size);
      if (config_.size() < 2) return E_FAIL;
    }
    // These members are set together, only after every step has succeeded. After a failure output_
    // stays empty, and the next input tries again.
    encoder_ = std::move(ctx);
    fifo_ = std::move(fifo);
    output_ = layout;
    nextPts_ = 0;
    return S_OK;
  }

  // Takes converted samples: PCM goes to the output bytes, encoders queue them.
  HRESULT Consume(uint8_t** planes, int count) {
    // The PCM formats used here are packed, so planes[0] holds all channels.
    if (!Encoding()) {
      const std::size_t bytes =
          static_cast<std::size_t>(count) * output_->channels * Av().av_get_bytes_per_sample(output_->format);
      if (target_.bits == 24) {
        // Skips the low byte of each little-endian 32-bit sample: 00 11 22 33 is written as 11 22
        // 33.
        for (std::size_t i = 0; i < bytes; i += 4)
          produced_.insert(produced_.end(), planes[0] + i + 1, planes[0] + i + 4);
      } else {
        produced_.insert(produced_.end(), planes[0], planes[0] + bytes);
      }
      producedSamples_ += count;
      return S_OK;
    }
    if (Av().av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(planes), count) < count) return E_OUTOFMEMORY;
    return Encode(false);
  }

  // Encodes every whole frame queued; at the end also the rest, then drains.
  HRESULT Encode(bool final) {
    const int frameSize = encoder_->frame_size > 0 ? encoder_->frame_size : 1152;
    const bool shortLast =
        (encoder_->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0;
    // With 2500 samples queued and a frame size of 1024, two frames go out and 452 samples wait.
    // Only a final call sends those 452.
    while (Av().av_audio_fifo_size(fifo_.get()) >= frameSize || (final && Av().av_audio_fifo_size(fifo_.get()) > 0)) {
      const int take = std::min(frameSize, Av().av_audio_fifo_size(fifo_.get()));
      FramePtr frame(Av().av_frame_alloc());
      if (!frame) return E_OUTOFMEMORY;
      // An encoder that cannot take a short last frame gets a full one, with silence behind the
      // remaining samples.
      frame->nb_samples = (take < frameSize && !shortLast) ? frameSize : take;
      frame->format = encoder_->sample_fmt;
      frame->sample_rate = encoder_->sample_rate;
      // Sample count, format and layout must be set before av_frame_get_buffer, which sizes the
      // planes from them.
      if (Av().av_channel_layout_copy(&frame->ch_layout, &encoder_->ch_layout) < 0 ||
          Av().av_frame_get_buffer(frame.get(), 0) < 0) {
        return E_OUTOFMEMORY;
      }
      // Fills the whole frame before the read, so the part that the queue cannot fill stays
      // silent.
      Av().av_samples_set_silence(frame->extended_data, 0, frame->nb_samples, frame->ch_layout.nb_channels,
                             static_cast<AVSampleFormat>(frame->format));
      if (Av().av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->extended_data), take) < take) return E_FAIL;
      frame->pts = nextPts_;
      // Advances by the frame's length, including any padding.
      nextPts_ += frame->nb_samples;
      if (Av().avcodec_send_frame(encoder_.get(), frame.get()) < 0) return E_FAIL;
      // Packets are collected after each frame so that the encoder has room to accept the next
      // one.
      const HRESULT hr = ReceivePackets();
      if (FAILED(hr)) return hr;
    }
    if (!final) return S_OK;
    // A null frame makes the encoder give up what it holds. It takes no further frames after that,
    // so the run's encoder is closed once the output is delivered.
    if (Av().avcodec_send_frame(encoder_.get(), nullptr) < 0) return E_FAIL;
    return ReceivePackets();
  }

  HRESULT ReceivePackets() {
    PacketPtr packet(Av().av_packet_alloc());
    if (!packet) return E_OUTOFMEMORY;
    // Getting no packet is normal, since encoders may hold back the first frames.
    while (Av().avcodec_receive_packet(encoder_.get(), packet.get()) == 0) {
      const std::size_t size = static_cast<std::size_t>(packet->size);
      if (target_.tag == kWaveFormatAac) {
        // The encoder's packets are raw AAC frames, so each gets its own ADTS header built from
        // config_ and the packet size.
        const auto adts = AdtsHeaderFor(config_, size);
        if (!adts) return E_FAIL;
        produced_.insert(produced_.end(), adts->begin(), adts->end());
      }
      produced_.insert(produced_.end(), packet->data, packet->data + size);
      // Durations are in samples because of the encoder's time base; a packet without one counts
      // as a full frame.
      producedSamples_ += packet->duration > 0 ? packet->duration : encoder_->frame_size;
      Av().av_packet_unref(packet.get());
    }
    return S_OK;
  }

  // Ends the stream: everything held comes out.
  HRESULT Drain() {
    // The stages empty in the order data flows, because each may push samples into the next.
    if (decoder_) {
      const HRESULT hr = DecodePacket(nullptr, 0);
      // Flushing ends the draining state, so the same decoder can take the next stream; it runs
      // even when draining failed.
      Av().avcodec_flush_buffers(decoder_.get());
      if (FAILED(hr)) return hr;
    }
    // A frame that is still incomplete at the end cannot be decoded, so it is dropped.
    pending_.clear();
    if (!output_) return S_OK;
    HRESULT hr = FlushResampler();
    swr_.reset();
    if (FAILED(hr)) return hr;
    return encoder_ ? Encode(true) : S_OK;
  }

  // Needs output_ set and, for MP3 and AAC, an open encoder.
  WaveFormat OutputHeader() const {
    if (!Encoding())
      return PcmWaveFormat(output_->rate, output_->channels, target_.bits, static_cast<DWORD>(output_->mask));
    WaveFormat f;
    f.formatTag = target_.tag;
    f.channels = static_cast<WORD>(output_->channels);
    f.samplesPerSec = static_cast<DWORD>(output_->rate);
    f.avgBytesPerSec = static_cast<DWORD>(encoder_->bit_rate / 8);
    if (target_.tag == kWaveFormatMp3) {
      // The MPEG layer 3 extra part: id 1, no padding flags, block size,
      // one frame per block, no codec delay.
      const int frameSize = encoder_->frame_size > 0 ? encoder_->frame_size : 1152;
      // At 128000 bit/s and 44100 Hz this is 1152 * 128000 / 8 / 44100 = 417, rounded down and
      // stored low byte first as A1 01.
      const WORD blockSize = static_cast<WORD>(frameSize * encoder_->bit_rate / 8 / output_->rate);
      f.blockAlign = 1;
      f.extra = {1, 0, 0, 0, 0, 0, static_cast<BYTE>(blockSize), static_cast<BYTE>(blockSize >> 8), 1, 0, 0, 0};
    } else {
      f.bitsPerSample = 16;
      f.blockAlign = static_cast<WORD>(output_->channels * 2);
      f.extra.assign(8, 0);
      // The encoder's configuration starts at offset 8 of the extra part, behind the zero bytes.
      f.extra.insert(f.extra.end(), config_.begin(), config_.end());
    }
    return f;
  }

  // Hands out what this call produced (an encoder always answers its first call).
  HRESULT Deliver(IUnknown** output) {
    // The first call after an encoder opens returns a buffer even without packets, so the receiver
    // learns the format at once.
    const bool announce = Encoding() && output_ && !announced_;
    if (produced_.empty() && !announce) return S_OK;
    ComPtr<IHostAudioBuffer> buffer = NewAudioBuffer(SerializeWaveFormat(OutputHeader()), produced_);
    if (!buffer) return E_OUTOFMEMORY;
    // Samples become milliseconds: 22050 samples at 44100 Hz are 500 ms. The start is the sum of
    // all earlier buffers in this run.
    buffer->put_StartTime(static_cast<double>(runSamples_) * 1000.0 / output_->rate);
    buffer->put_Duration(static_cast<double>(producedSamples_) * 1000.0 / output_->rate);
    runSamples_ += producedSamples_;
    announced_ = true;
    produced_.clear();
    producedSamples_ = 0;
    // Gives the caller its own reference; the one held by buffer ends with this function.
    return buffer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(output));
  }

  // Target, options and bit rate parameter outlive a run; closing the output does not clear them.
  Target target_;
  std::map<std::string, std::string> options_;  // encoder options from SetParameter
  long bitRateParameter_ = 0;

  // Decoding side.
  std::optional<InputKey> inputKey_;
  CodecContextPtr decoder_;
  // Input bytes not yet decoded, at most an incomplete frame after a successful call.
  std::vector<BYTE> pending_;
  PacketPtr packet_;
  FramePtr frame_;

  // Resampler and output side.
  SwrPtr swr_;
  // Meaningful only while swr_ is set.
  Layout swrInput_;
  // Being set marks a run in progress; it is what the resampler delivers and the encoder takes.
  std::optional<Layout> output_;
  CodecContextPtr encoder_;
  FifoPtr fifo_;
  std::vector<std::vector<uint8_t>> resampled_;  // the resampler's output planes
  // The AAC configuration from the encoder's extradata; MP3 and PCM do not use it.
  std::vector<BYTE> config_;
  std::int64_t nextPts_ = 0;
  bool announced_ = false;
  // Samples per channel handed out so far in this run, the base of the next start time.
  std::int64_t runSamples_ = 0;

  // This call's output.
  std::vector<BYTE> produced_;
  std::int64_t producedSamples_ = 0;
};

}  // namespace

HRESULT CreateHostAudioCodec(IUnknown* outer, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // The class cannot be part of an outer object, so a non-null outer is refused before anything is
  // allocated.
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  AudioCodec* codec = new (std::nothrow) AudioCodec();
  if (codec == nullptr) return E_OUTOFMEMORY;
  return HandOut(codec, riid, ppv);
}

}  // namespace refhost
