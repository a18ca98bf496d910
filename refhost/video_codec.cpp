// HostVideoCodec: libavcodec decoders and encoders behind IHostVideoCodec,
// libswscale between their pixel formats and the refhost BGRX pictures.
#include "refhost/video_codec.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>

#include "platform/variant.h"
#include "refhost/com_object.h"
#include "refhost/ffmpeg_library.h"
#include "refhost/inspect.h"
#include "refhost/refhost.h"

namespace refhost {

namespace {

const ffmpeg::Functions& Av() { return ffmpeg::Loaded(); }

std::atomic<int> avcEncoderBFrames{0};

constexpr LONG kStateIdle = 0;
constexpr LONG kStateCompressing = 1;
constexpr LONG kStateDecompressing = 2;

constexpr LONG kPictureFormat = static_cast<LONG>(0x80000200u);
constexpr int kBytesPerPixel = 4;
constexpr double kDefaultFrameRate = 25.0;
// Key frames this often give the editor's seeks a short way to decode forward.
constexpr double kKeyFrameIntervalSeconds = 2.0;
// libavcodec's bit rate of an encoder that is given none.
constexpr LONG kEncoderDefaultBitRate = 200000;
// Sizes and rates within which the H.263 and screen-video encoders always
// open (the screen-video encoder takes at most 4095 x 4095), so that their
// opening can wait for the first picture.
constexpr LONG kMaxDeferredEncoderSide = 4095;
constexpr double kMinDeferredFrameRate = 1.0;
constexpr double kMaxDeferredFrameRate = 1000.0;

constexpr LONG MakeFourCC(char a, char b, char c, char d) {
  return static_cast<LONG>(static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
                           static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
                           static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
                           static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24);
}

enum class VideoKind { kNone, kH264, kH263, kVp6, kScreen };

VideoKind KindOfCodecId(LONG id) {
  switch (id) {
    case kVideoCodecAvcEncoder:
    case kVideoCodecAvcDecoder:
      return VideoKind::kH264;
    case kVideoCodecH263:
      return VideoKind::kH263;
    case kVideoCodecVp6:
      return VideoKind::kVp6;
    case kVideoCodecScreen:
      return VideoKind::kScreen;
    default:
      return VideoKind::kNone;
  }
}

// The id a video format carries for the codec (the writing-side ids).
LONG FormatCodecId(VideoKind kind) {
  switch (kind) {
    case VideoKind::kH264:
      return kVideoCodecAvcEncoder;
    case VideoKind::kH263:
      return kVideoCodecH263;
    case VideoKind::kVp6:
      return kVideoCodecVp6;
    case VideoKind::kScreen:
      return kVideoCodecScreen;
    case VideoKind::kNone:
      break;
  }
  return 0;
}

struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { Av().avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { Av().av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { Av().av_packet_free(&p); }
};
struct ScalerDeleter {
  void operator()(SwsContext* s) const { Av().sws_freeContext(s); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerDeleter>;

// Reuses the scaler when the conversion is unchanged; false when none can be made.
bool PrepareScaler(ScalerPtr& scaler, int srcW, int srcH, AVPixelFormat srcFormat, int dstW, int dstH,
                   AVPixelFormat dstFormat) {
  // Accurate rounding and full chroma interpolation keep round trips close to lossless.
  const int flags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
  scaler.reset(Av().sws_getCachedContext(scaler.release(), srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags,
                                    nullptr, nullptr, nullptr));
  return scaler != nullptr;
}

// Bytes from one row to the next in a picture. A refhost picture keeps the
// stride of its allocation when a smaller Width put crops it; a picture of
// another host is taken as tightly packed.
LONG PictureStride(IHostPictureFrame* picture, LONG width) {
  return Inspect(picture, Property::Stride).value_or(width * kBytesPerPixel);
}

// Whether the sample starts a new run (the first sample after a seek).
bool IsDiscontinuity(IUnknown* sample) { return Inspect(sample, Property::Discontinuity).value_or(0) != 0; }

// What the host said about the stream in SetInputFormat.
struct InputFormat {
  LONG fourCC = 0;
  LONG width = 0;
  LONG height = 0;
  double frameRate = 0.0;
  LONG bitRate = 0;
  std::vector<std::uint8_t> avcRecord;
};

// A decoder's scaler, shared with the pictures it handed out: they convert
// later, when the decoder may have moved on or be gone, and perhaps on a
// thread of the host's other than the decoder's.
struct PictureScaler {
  std::mutex lock;
  ScalerPtr scaler;
};
using SharedScaler = std::shared_ptr<PictureScaler>;

// Converts a decoded frame into BGRX rows of stride bytes at data; false
// when no scaler can be made for it. The frame's own size is converted,
// whatever size the picture was cropped to since.
bool ConvertFrame(ScalerPtr& scaler, const AVFrame& frame, BYTE* data, LONG stride) {
  const int width = frame.width;
  const int height = frame.height;
  if (!PrepareScaler(scaler, width, height, static_cast<AVPixelFormat>(frame.format), width, height,
                     AV_PIX_FMT_BGR0)) {
    return false;
  }
  std::uint8_t* dst[4] = {data, nullptr, nullptr, nullptr};
  int dstStride[4] = {stride, 0, 0, 0};
  if (Av().sws_scale(scaler.get(), frame.data, frame.linesize, 0, height, dst, dstStride) != height) return false;
  // libswscale fills the unused byte with 255; refhost pictures keep it 0,
  // so a decoded black picture has the bytes of a made-up black frame.
  for (int y = 0; y < height; ++y) {
    BYTE* row = data + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) row[x * kBytesPerPixel + 3] = 0;
  }
  return true;
}

// A decoded picture as the decoder hands it out: a refhost picture whose
// pixels are converted from the decoded frame when they are first reached
// (Data, or a new allocation), so a reader that drops pictures unseen, as
// decoding forward to a seek target does, never pays for converting them.
// Everything else is the refhost picture's own.
class PendingPicture final : public ComObject<IHostPictureFrame, IRefHostInspect> {
 public:
  PendingPicture(ComPtr<IHostPictureFrame> picture, ComPtr<IRefHostInspect> inspect, FramePtr frame,
                 SharedScaler scaler, BYTE* data, LONG stride)
      : picture_(std::move(picture)),
        inspect_(std::move(inspect)),
        frame_(std::move(frame)),
        scaler_(std::move(scaler)),
        data_(data),
        stride_(stride) {}

  HRESULT STDMETHODCALLTYPE get_Kind(LONG* kind) override { return picture_->get_Kind(kind); }
  HRESULT STDMETHODCALLTYPE Allocate(LONG bytes) override {
    Convert();
    return picture_->Allocate(bytes);
  }
  HRESULT STDMETHODCALLTYPE get_Data(BYTE** data) override {
    Convert();
    return picture_->get_Data(data);
  }
  HRESULT STDMETHODCALLTYPE get_Capacity(LONG* capacity) override { return picture_->get_Capacity(capacity); }
  HRESULT STDMETHODCALLTYPE get_Size(LONG* size) override { return picture_->get_Size(size); }
  HRESULT STDMETHODCALLTYPE put_Size(LONG size) override { return picture_->put_Size(size); }
  HRESULT STDMETHODCALLTYPE put_Discontinuity(VARIANT_BOOL value) override {
    return picture_->put_Discontinuity(value);
  }
  HRESULT STDMETHODCALLTYPE get_StartTime(double* ms) override { return picture_->get_StartTime(ms); }
  HRESULT STDMETHODCALLTYPE put_StartTime(double ms) override { return picture_->put_StartTime(ms); }
  HRESULT STDMETHODCALLTYPE get_Duration(double* ms) override { return picture_->get_Duration(ms); }
  HRESULT STDMETHODCALLTYPE put_Duration(double ms) override { return picture_->put_Duration(ms); }
  HRESULT STDMETHODCALLTYPE put_PictureFormat(LONG format) override { return picture_->put_PictureFormat(format); }
  HRESULT STDMETHODCALLTYPE AllocatePicture() override {
    Convert();
    return picture_->AllocatePicture();
  }
  HRESULT STDMETHODCALLTYPE get_Width(LONG* width) override { return picture_->get_Width(width); }
  HRESULT STDMETHODCALLTYPE put_Width(LONG width) override { return picture_->put_Width(width); }
  HRESULT STDMETHODCALLTYPE get_Height(LONG* height) override { return picture_->get_Height(height); }
  HRESULT STDMETHODCALLTYPE put_Height(LONG height) override { return picture_->put_Height(height); }
  HRESULT STDMETHODCALLTYPE put_DisplayWidth(LONG width) override { return picture_->put_DisplayWidth(width); }
  HRESULT STDMETHODCALLTYPE put_DisplayHeight(LONG height) override { return picture_->put_DisplayHeight(height); }
  HRESULT STDMETHODCALLTYPE put_PictureFlags(LONG flags) override { return picture_->put_PictureFlags(flags); }

  HRESULT STDMETHODCALLTYPE GetProperty(Property property, LONG* value) override {
    return inspect_->GetProperty(property, value);
  }
  HRESULT STDMETHODCALLTYPE GetClassId(CLSID* clsid) override { return inspect_->GetClassId(clsid); }

 protected:
  IUnknown* Find(REFIID riid) override {
    if (riid == IID_IRefHostInspect) return static_cast<IRefHostInspect*>(this);
    return riid == IID_IHostSample || riid == IID_IHostVideoFrame || riid == IID_IHostPictureFrame ? Identity()
                                                                                                   : nullptr;
  }

 private:
  // The scaler was made for this frame when it was handed out, so the
  // conversion does not fail; if it ever did, the picture stays black.
  void Convert() {
    const std::lock_guard<std::mutex> pending(lock_);
    if (!frame_) return;
    {
      const std::lock_guard<std::mutex> shared(scaler_->lock);
      ConvertFrame(scaler_->scaler, *frame_, data_, stride_);
    }
    frame_.reset();
  }

  ComPtr<IHostPictureFrame> picture_;
  ComPtr<IRefHostInspect> inspect_;
  std::mutex lock_;
  FramePtr frame_;  // until converted
  SharedScaler scaler_;
  BYTE* data_;  // the picture's buffer as allocated for the frame
  LONG stride_;
};

class HostVideoCodec final : public ComObject<IHostVideoCodec> {
 public:
  // IHostVideoCodec
  HRESULT STDMETHODCALLTYPE GetState(LONG* state) override {
    if (state == nullptr) return E_POINTER;
    *state = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCodecId(LONG codecId) override {
    if (KindOfCodecId(codecId) == VideoKind::kNone) return E_INVALIDARG;
    codecId_ = codecId;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE BeginCompress() override { return Guarded([&] { return OpenEncoder(); }); }
  HRESULT STDMETHODCALLTYPE EndCompress() override {
    if (state_ != kStateCompressing) return S_FALSE;
    if (!ended_ && context_) {
      // Let the encoder finish its pipeline before it goes; nobody reads the rest.
      if (Av().avcodec_send_frame(context_.get(), nullptr) == 0) {
        PacketPtr packet(Av().av_packet_alloc());
        while (packet && Av().avcodec_receive_packet(context_.get(), packet.get()) == 0) Av().av_packet_unref(packet.get());
      }
    }
    CloseSession();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE BeginDecompress() override { return Guarded([&] { return OpenDecoder(); }); }
  HRESULT STDMETHODCALLTYPE EndDecompress() override {
    if (state_ != kStateDecompressing) return S_FALSE;
    CloseSession();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PutInput(LONG flags, IUnknown* sample) override {
    return Guarded([&] {
      if (state_ == kStateDecompressing) return Decode(flags, sample);
      if (state_ == kStateCompressing) return Encode(flags, sample);
      return E_UNEXPECTED;
    });
  }
  HRESULT STDMETHODCALLTYPE GetOutput(IUnknown** sample) override {
    if (sample == nullptr) return E_POINTER;
    *sample = nullptr;
    return Guarded([&] {
      if (state_ == kStateDecompressing) return NextPicture(sample);
      if (state_ == kStateCompressing) return NextCompressedFrame(sample);
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE GetOutputFormat(IUnknown** format) override {
    if (format == nullptr) return E_POINTER;
    *format = nullptr;
    return Guarded([&] { return MakeOutputFormat(format); });
  }
  HRESULT STDMETHODCALLTYPE SetInputFormat(IUnknown* format) override {
    return Guarded([&] { return ReadInputFormat(format); });
  }
  HRESULT STDMETHODCALLTYPE GetTransformFilter(IUnknown** filter) override {
    if (filter == nullptr) return E_POINTER;
    *filter = nullptr;
    return S_OK;
  }

 protected:
  IUnknown* Find(REFIID riid) override { return riid == IID_IHostVideoCodec ? Identity() : nullptr; }

 private:
  // No exception crosses the interface; the only ones expected are allocation failures.
  template <typename F>
  static HRESULT Guarded(F&& body) {
    try {
      return body();
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

  double FrameRate() const { return input_.frameRate > 0.0 ? input_.frameRate : kDefaultFrameRate; }

  void CloseSession() {
    context_.reset();
    scaler_.reset();
    pictureScaler_.reset();
    frame_.reset();
    pictures_.clear();
    packets_.clear();
    ended_ = false;
    state_ = kStateIdle;
  }

  void EndAnySession() {
    if (state_ == kStateCompressing) EndCompress();
    CloseSession();
  }

  HRESULT ReadInputFormat(IUnknown* unknown) {
    if (unknown == nullptr) return E_POINTER;
    ComPtr<IHostVideoFormat> format;
    if (FAILED(unknown->QueryInterface(IID_IHostVideoFormat, format.put_void())) || !format) return E_NOINTERFACE;
    InputFormat in;
    // A getter that fails leaves its field unknown (0), as a host that never set it.
    format->get_FourCC(&in.fourCC);
    format->get_Width(&in.width);
    format->get_Height(&in.height);
    format->get_FrameRate(&in.frameRate);
    format->get_BitRate(&in.bitRate);
    if (ComPtr<IHostVideoFormatEx> ex = format.As<IHostVideoFormatEx>()) {
      CSafeArray bytes;
      if (SUCCEEDED(ex->GetConfigBytes(bytes.put())) && bytes.get() != nullptr) {
        const std::vector<BYTE> config = ByteArrayToVector(bytes.get());
        in.avcRecord = AvcRecordFromConfigBytes(config);
      }
    }
    input_ = std::move(in);
    return S_OK;
  }

  // Starts a decoding session. Every decoder opens with the first sample,
  // so a session that never decodes (an open, a copy) never loads FFmpeg.
  // An H.264 configuration record whose layout the decoder would refuse
  // fails here, as it did when the decoder opened at once.
  HRESULT OpenDecoder() {
    EndAnySession();
    const VideoKind kind = KindOfCodecId(codecId_);
    if (kind == VideoKind::kNone) return E_UNEXPECTED;
    if (kind == VideoKind::kH264 && !input_.avcRecord.empty() && !AvcRecordLayoutIsSound(input_.avcRecord)) {
      return E_FAIL;
    }
    state_ = kStateDecompressing;
    return S_OK;
  }

  // The libavcodec decoder of the session.
  HRESULT CreateDecoder() {
    if (ffmpeg::Load() == nullptr) return E_FAIL;
    AVCodecID id = AV_CODEC_ID_NONE;
    switch (KindOfCodecId(codecId_)) {
      case VideoKind::kH264:
        id = AV_CODEC_ID_H264;
        break;
      case VideoKind::kH263:
        id = AV_CODEC_ID_FLV1;
        break;
      case VideoKind::kVp6:
        // "VP6A" samples reach us without their 4-byte alpha header (the
        // adjustment byte and the alpha offset), so the colour plane leads
        // the data and the plain VP6F decoder reads it; the alpha plane
        // behind it is ignored.
        id = AV_CODEC_ID_VP6F;
        break;
      case VideoKind::kScreen:
        id = AV_CODEC_ID_FLASHSV;
        break;
      case VideoKind::kNone:
        return E_UNEXPECTED;
    }
    const AVCodec* codec = Av().avcodec_find_decoder(id);
    if (codec == nullptr) return E_FAIL;
    CodecContextPtr context(Av().avcodec_alloc_context3(codec));
    if (!context) return E_OUTOFMEMORY;
    if (id == AV_CODEC_ID_H264 && !input_.avcRecord.empty()) {
      const std::size_t n = input_.avcRecord.size();
      context->extradata = static_cast<std::uint8_t*>(Av().av_mallocz(n + AV_INPUT_BUFFER_PADDING_SIZE));
      if (context->extradata == nullptr) return E_OUTOFMEMORY;
      std::memcpy(context->extradata, input_.avcRecord.data(), n);
      context->extradata_size = static_cast<int>(n);
    }
    // One thread: a picture comes out in the call that completes it, and an
    // error is reported for the sample that caused it.
    context->thread_count = 1;
    // Damaged samples must fail rather than come out half decoded: the
    // component conceals them with the previous picture.
    context->err_recognition |= AV_EF_EXPLODE;
    if (Av().avcodec_open2(context.get(), codec, nullptr) < 0) return E_FAIL;
    context_ = std::move(context);
    annexBInput_ = id == AV_CODEC_ID_H264 && input_.avcRecord.empty();
    return S_OK;
  }

  // Starts an encoding session. The H.263 and screen-video encoders open
  // with the first picture when the size and rate are ones they always
  // take, so a session that is only set up (a copy of compressed frames)
  // never loads FFmpeg. H.264, whose configuration GetOutputFormat reports,
  // and every other size or rate open at once, so that a refusal shows here.
  HRESULT OpenEncoder() {
    EndAnySession();
    const VideoKind kind = KindOfCodecId(codecId_);
    if ((kind == VideoKind::kH263 || kind == VideoKind::kScreen) && EncoderAlwaysOpens()) {
      nextPts_ = 0;
      ended_ = false;
      state_ = kStateCompressing;
      return S_OK;
    }
    const HRESULT hr = CreateEncoder();
    if (SUCCEEDED(hr)) state_ = kStateCompressing;
    return hr;
  }

  bool EncoderAlwaysOpens() const {
    const double fps = FrameRate();
    return input_.width > 0 && input_.width <= kMaxDeferredEncoderSide && input_.height > 0 &&
           input_.height <= kMaxDeferredEncoderSide && fps >= kMinDeferredFrameRate && fps <= kMaxDeferredFrameRate;
  }

  // The libavcodec encoder of the session and its reused input picture.
  HRESULT CreateEncoder() {
    const VideoKind kind = KindOfCodecId(codecId_);
    if (kind == VideoKind::kVp6 || kind == VideoKind::kNone) return E_FAIL;
    if (ffmpeg::Load() == nullptr) return E_FAIL;
    const AVCodec* codec = nullptr;
    AVPixelFormat pixelFormat = AV_PIX_FMT_YUV420P;
    switch (kind) {
      case VideoKind::kH264:
        codec = Av().avcodec_find_encoder_by_name("libx264");
        break;
      case VideoKind::kH263:
        codec = Av().avcodec_find_encoder(AV_CODEC_ID_FLV1);
        break;
      case VideoKind::kScreen:
        codec = Av().avcodec_find_encoder(AV_CODEC_ID_FLASHSV);
        pixelFormat = AV_PIX_FMT_BGR24;
        break;
      case VideoKind::kVp6:  // libavcodec decodes VP6 but has no encoder for it
      case VideoKind::kNone:
        return E_FAIL;
    }
    if (codec == nullptr) return E_FAIL;
    if (input_.width <= 0 || input_.height <= 0) return E_INVALIDARG;

    CodecContextPtr context(Av().avcodec_alloc_context3(codec));
    if (!context) return E_OUTOFMEMORY;
    const double fps = FrameRate();
    context->width = input_.width;
    context->height = input_.height;
    context->pix_fmt = pixelFormat;
    context->framerate = Av().av_d2q(fps, 65535);
    context->time_base = av_inv_q(context->framerate);
    context->gop_size = std::max(1, static_cast<int>(std::lround(fps * kKeyFrameIntervalSeconds)));
    // Without B-frames decoding order is display order; with them every
    // sample carries its composition offset.
    context->max_b_frames = kind == VideoKind::kH264 ? std::max(0, avcEncoderBFrames.load()) : 0;
    if (input_.bitRate > 0) context->bit_rate = input_.bitRate;

    AVDictionary* options = nullptr;
    if (kind == VideoKind::kH264) {
      context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      Av().av_dict_set(&options, "preset", "veryfast", 0);
      // No lookahead: a sample comes out as soon as the B-frames before it allow.
      Av().av_dict_set(&options, "tune", "zerolatency", 0);
    }
    const int opened = Av().avcodec_open2(context.get(), codec, &options);
    Av().av_dict_free(&options);
    if (opened < 0) return E_FAIL;

    std::vector<std::uint8_t> record;
    if (kind == VideoKind::kH264) {
      if (context->extradata == nullptr || context->extradata_size <= 0) return E_FAIL;
      auto built = BuildAvcDecoderConfigurationRecord(
          {context->extradata, static_cast<std::size_t>(context->extradata_size)});
      if (!built) return E_FAIL;
      record = std::move(*built);
    }

    FramePtr frame(Av().av_frame_alloc());
    if (!frame) return E_OUTOFMEMORY;
    frame->format = pixelFormat;
    frame->width = input_.width;
    frame->height = input_.height;
    if (Av().av_frame_get_buffer(frame.get(), 0) < 0) return E_OUTOFMEMORY;

    context_ = std::move(context);
    frame_ = std::move(frame);
    encoderRecord_ = std::move(record);
    return S_OK;
  }

  // Starts a new run: nothing decoded before it may come out after it.
  void ResetDecoder() {
    Av().avcodec_flush_buffers(context_.get());
    pictures_.clear();
    ended_ = false;
  }

  HRESULT ReceivePictures() {
    for (;;) {
      FramePtr frame(Av().av_frame_alloc());
      if (!frame) return E_OUTOFMEMORY;
      const int got = Av().avcodec_receive_frame(context_.get(), frame.get());
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return S_OK;
      if (got < 0) return E_FAIL;
      pictures_.push_back(std::move(frame));
    }
  }

  HRESULT Decode(LONG flags, IUnknown* sample) {
    if ((flags & 1) != 0) {
      // Repeated ends of stream are harmless: the component flushes once per read at the end.
      // A decoder that was never given a sample has nothing to give back.
      if (!context_) {
        ended_ = true;
        return S_OK;
      }
      if (!ended_) {
        ended_ = true;
        if (Av().avcodec_send_packet(context_.get(), nullptr) < 0) return E_FAIL;
      }
      return ReceivePictures();
    }
    if (sample == nullptr) return E_POINTER;
    ComPtr<IHostSample> input;
    if (FAILED(sample->QueryInterface(IID_IHostSample, input.put_void())) || !input) return E_NOINTERFACE;
    BYTE* data = nullptr;
    LONG size = 0;
    LONG capacity = 0;
    if (FAILED(input->get_Data(&data)) || FAILED(input->get_Size(&size)) || FAILED(input->get_Capacity(&capacity))) {
      return E_FAIL;
    }
    if (size < 0 || size > capacity || (size > 0 && data == nullptr)) return E_INVALIDARG;

    if (!context_) {
      const HRESULT opened = CreateDecoder();
      if (FAILED(opened)) return opened;
    }
    if (ended_ || IsDiscontinuity(sample)) ResetDecoder();

    std::span<const std::uint8_t> bytes(data, static_cast<std::size_t>(size));
    std::vector<std::uint8_t> converted;
    if (annexBInput_) {
      // Without a configuration record the decoder finds parameter sets in band, as start-code units.
      auto annexB = LengthPrefixedToAnnexB(bytes);
      if (!annexB) return E_FAIL;
      converted = std::move(*annexB);
      bytes = converted;
    }
    PacketPtr packet(Av().av_packet_alloc());
    if (!packet || Av().av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) return E_OUTOFMEMORY;
    if (!bytes.empty()) std::memcpy(packet->data, bytes.data(), bytes.size());
    if (ComPtr<IHostCompressedFrame> frame = input.As<IHostCompressedFrame>()) {
      VARIANT_BOOL key = VARIANT_FALSE;
      if (SUCCEEDED(frame->get_IsKeyFrame(&key)) && key != VARIANT_FALSE) packet->flags |= AV_PKT_FLAG_KEY;
    }

    const std::size_t before = pictures_.size();
    if (Av().avcodec_send_packet(context_.get(), packet.get()) < 0) return E_FAIL;
    const HRESULT received = ReceivePictures();
    if (FAILED(received)) return received;
    // A decoder without delay that gives no picture could not decode the sample.
    if (pictures_.size() == before && (context_->codec->capabilities & AV_CODEC_CAP_DELAY) == 0) return E_FAIL;
    return S_OK;
  }

  HRESULT NextPicture(IUnknown** out) {
    if (pictures_.empty()) return S_OK;
    FramePtr frame = std::move(pictures_.front());
    pictures_.pop_front();
    return MakePicture(std::move(frame), out);
  }

  // The picture of a decoded frame, to be converted when its pixels are reached.
  HRESULT MakePicture(FramePtr frame, IUnknown** out) {
    const LONG width = frame->width;
    const LONG height = frame->height;
    if (width <= 0 || height <= 0) return E_FAIL;
    ComPtr<IUnknown> object;
    HRESULT hr = CoCreateInstance(CLSID_HostPictureFrame, nullptr, CLSCTX_ALL, IID_IUnknown, object.put_void());
    if (FAILED(hr)) return hr;
    if (FAILED(hr = OleRun(object.get()))) return hr;
    ComPtr<IHostPictureFrame> picture = object.As<IHostPictureFrame>();
    ComPtr<IRefHostInspect> inspect = object.As<IRefHostInspect>();
    if (!picture || !inspect) return E_NOINTERFACE;
    // The same preparation as any picture of the host: format, size, then the buffer.
    picture->put_PictureFormat(kPictureFormat);
    picture->put_Width(width);
    picture->put_Height(height);
    picture->put_DisplayWidth(width);
    picture->put_DisplayHeight(height);
    picture->put_PictureFlags(0);
    if (FAILED(hr = picture->AllocatePicture()) || FAILED(hr = picture->Allocate(-1))) return hr;
    BYTE* data = nullptr;
    LONG capacity = 0;
    if (FAILED(hr = picture->get_Data(&data)) || FAILED(hr = picture->get_Capacity(&capacity))) return hr;
    const LONG stride = PictureStride(picture.get(), width);
    if (data == nullptr || stride < width * kBytesPerPixel ||
        static_cast<std::int64_t>(stride) * height > capacity) {
      return E_FAIL;
    }
    // A frame no scaler can convert fails here, as it failed when every
    // picture was converted at once.
    if (!pictureScaler_) pictureScaler_ = std::make_shared<PictureScaler>();
    {
      const std::lock_guard<std::mutex> shared(pictureScaler_->lock);
      if (!PrepareScaler(pictureScaler_->scaler, width, height, static_cast<AVPixelFormat>(frame->format), width,
                         height, AV_PIX_FMT_BGR0)) {
        return E_FAIL;
      }
    }
    picture->put_Size(stride * height);
    lastWidth_ = width;
    lastHeight_ = height;
    auto* pending = new (std::nothrow)
        PendingPicture(std::move(picture), std::move(inspect), std::move(frame), pictureScaler_, data, stride);
    if (pending == nullptr) return E_OUTOFMEMORY;
    return HandOut(pending, IID_IUnknown, reinterpret_cast<void**>(out));
  }

  HRESULT ReceivePackets() {
    for (;;) {
      PacketPtr packet(Av().av_packet_alloc());
      if (!packet) return E_OUTOFMEMORY;
      const int got = Av().avcodec_receive_packet(context_.get(), packet.get());
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return S_OK;
      if (got < 0) return E_FAIL;
      packets_.push_back(std::move(packet));
    }
  }

  HRESULT Encode(LONG flags, IUnknown* sample) {
    if ((flags & 1) != 0) {
      // An encoder that never opened was given no picture: nothing to give back.
      if (!context_) {
        ended_ = true;
        return S_OK;
      }
      if (!ended_) {
        ended_ = true;
        if (Av().avcodec_send_frame(context_.get(), nullptr) < 0) return E_FAIL;
      }
      return ReceivePackets();
    }
    if (ended_) return E_UNEXPECTED;  // the stream was ended; a new one needs BeginCompress
    if (sample == nullptr) return E_POINTER;
    ComPtr<IHostPictureFrame> picture;
    if (FAILED(sample->QueryInterface(IID_IHostPictureFrame, picture.put_void())) || !picture) {
      return E_NOINTERFACE;
    }
    LONG width = 0;
    LONG height = 0;
    BYTE* data = nullptr;
    LONG capacity = 0;
    if (FAILED(picture->get_Width(&width)) || FAILED(picture->get_Height(&height)) ||
        FAILED(picture->get_Data(&data)) || FAILED(picture->get_Capacity(&capacity))) {
      return E_FAIL;
    }
    const LONG stride = PictureStride(picture.get(), width);
    if (width <= 0 || height <= 0 || data == nullptr || stride < width * kBytesPerPixel ||
        static_cast<std::int64_t>(stride) * height > capacity) {
      return E_INVALIDARG;
    }
    if (!context_) {
      const HRESULT opened = CreateEncoder();
      if (FAILED(opened)) return opened;
    }
    // The encoder may still hold the previous picture's buffer.
    if (Av().av_frame_make_writable(frame_.get()) < 0) return E_OUTOFMEMORY;
    if (!PrepareScaler(scaler_, width, height, AV_PIX_FMT_BGR0, context_->width, context_->height,
                       context_->pix_fmt)) {
      return E_FAIL;
    }
    const std::uint8_t* src[4] = {data, nullptr, nullptr, nullptr};
    const int srcStride[4] = {stride, 0, 0, 0};
    if (Av().sws_scale(scaler_.get(), src, srcStride, 0, height, frame_->data, frame_->linesize) != context_->height) {
      return E_FAIL;
    }
    frame_->pts = nextPts_++;
    if (Av().avcodec_send_frame(context_.get(), frame_.get()) < 0) return E_FAIL;
    return ReceivePackets();
  }

  LONG OutputFourCC() const {
    switch (KindOfCodecId(codecId_)) {
      case VideoKind::kH264:
        return MakeFourCC('A', 'V', 'C', '1');
      case VideoKind::kScreen:
        return MakeFourCC('S', 'C', 'R', 'E');
      case VideoKind::kVp6:
        return MakeFourCC('V', 'P', '6', 'F');
      case VideoKind::kH263:
        return input_.fourCC != 0 ? input_.fourCC : MakeFourCC('F', 'L', 'V', '1');
      case VideoKind::kNone:
        break;
    }
    return input_.fourCC;
  }

  HRESULT NextCompressedFrame(IUnknown** out) {
    if (packets_.empty()) return S_OK;
    PacketPtr packet = std::move(packets_.front());
    packets_.pop_front();

    std::span<const std::uint8_t> bytes(packet->data, static_cast<std::size_t>(packet->size));
    std::vector<std::uint8_t> lengthPrefixed;
    if (KindOfCodecId(codecId_) == VideoKind::kH264 && !SplitAnnexB(bytes).empty()) {
      lengthPrefixed = AnnexBToLengthPrefixed(bytes);
      bytes = lengthPrefixed;
    }
    const LONG size = static_cast<LONG>(bytes.size());

    ComPtr<IUnknown> object;
    HRESULT hr = CoCreateInstance(CLSID_HostCompressedFrame, nullptr, CLSCTX_ALL, IID_IUnknown, object.put_void());
    if (FAILED(hr)) return hr;
    if (FAILED(hr = OleRun(object.get()))) return hr;
    ComPtr<IHostCompressedFrame> frame = object.As<IHostCompressedFrame>();
    if (!frame) return E_NOINTERFACE;
    if (FAILED(hr = frame->Allocate(size))) return hr;
    BYTE* data = nullptr;
    LONG capacity = 0;
    if (FAILED(hr = frame->get_Data(&data)) || FAILED(hr = frame->get_Capacity(&capacity))) return hr;
    if (capacity < size || (size > 0 && data == nullptr)) return E_FAIL;
    if (size > 0) std::memcpy(data, bytes.data(), bytes.size());
    frame->put_Size(size);
    frame->put_KeyFrameFlag((packet->flags & AV_PKT_FLAG_KEY) != 0 ? 1 : 0);
    frame->put_FourCC(OutputFourCC());
    const double period = 1000.0 / FrameRate();
    if (packet->pts != AV_NOPTS_VALUE) frame->put_StartTime(static_cast<double>(packet->pts) * period);
    frame->put_Duration(period);
    if (packet->pts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE) {
      const auto offset = std::lround(static_cast<double>(packet->pts - packet->dts) * period);
      if (ComPtr<IHostCompositionOffset> composition = frame.As<IHostCompositionOffset>()) {
        composition->put_CompositionOffset(static_cast<LONG>(offset));
      }
    }
    *out = object.Detach();
    return S_OK;
  }

  HRESULT MakeOutputFormat(IUnknown** out) {
    ComPtr<IUnknown> object;
    HRESULT hr = CoCreateInstance(CLSID_HostAvcVideoFormat, nullptr, CLSCTX_ALL, IID_IUnknown, object.put_void());
    if (FAILED(hr)) return hr;
    if (FAILED(hr = OleRun(object.get()))) return hr;
    ComPtr<IHostVideoFormat> format = object.As<IHostVideoFormat>();
    if (!format) return E_NOINTERFACE;

    LONG width = input_.width;
    LONG height = input_.height;
    LONG bitRate = input_.bitRate;
    LONG fourCC = input_.fourCC;
    if (state_ == kStateCompressing) {
      // An encoder still waiting for its first picture reports what it will open with.
      width = context_ ? context_->width : input_.width;
      height = context_ ? context_->height : input_.height;
      bitRate = context_ ? static_cast<LONG>(context_->bit_rate)
                         : (input_.bitRate > 0 ? input_.bitRate : kEncoderDefaultBitRate);
      fourCC = OutputFourCC();
    } else if (state_ == kStateDecompressing && lastWidth_ > 0) {
      width = lastWidth_;
      height = lastHeight_;
    }
    format->put_FourCC(fourCC);
    format->put_Width(width);
    format->put_Height(height);
    format->put_DisplayWidth(width);
    format->put_DisplayHeight(height);
    format->put_FrameRate(input_.frameRate);
    format->put_BitRate(bitRate);
    const VideoKind kind = KindOfCodecId(codecId_);
    if (kind != VideoKind::kNone) format->put_CodecId(FormatCodecId(kind));

    if (state_ == kStateCompressing && !encoderRecord_.empty()) {
      ComPtr<IHostVideoFormatConfig> config = format.As<IHostVideoFormatConfig>();
      if (!config) return E_NOINTERFACE;
      const std::vector<std::uint8_t> box = WrapAvcCBox(encoderRecord_);
      CSafeArray array(MakeByteArray(box.data(), static_cast<ULONG>(box.size())));
      if (array.get() == nullptr) return E_OUTOFMEMORY;
      if (FAILED(hr = config->SetConfigBytes(array.get()))) return hr;
    }
    *out = object.Detach();
    return S_OK;
  }

  LONG codecId_ = 0;
  LONG state_ = kStateIdle;
  InputFormat input_;
  CodecContextPtr context_;
  ScalerPtr scaler_;                // the encoder's
  SharedScaler pictureScaler_;      // the decoder's, shared with its pictures
  FramePtr frame_;                  // the encoder's input picture, reused
  std::deque<FramePtr> pictures_;   // decoded, not yet handed out
  std::deque<PacketPtr> packets_;   // encoded, not yet handed out
  std::vector<std::uint8_t> encoderRecord_;
  bool ended_ = false;              // the end of the stream reached the codec
  bool annexBInput_ = false;
  std::int64_t nextPts_ = 0;
  LONG lastWidth_ = 0;
  LONG lastHeight_ = 0;
};

void AppendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

constexpr std::uint8_t kNalTypeSps = 7;
constexpr std::uint8_t kNalTypePps = 8;

}  // namespace

std::vector<std::span<const std::uint8_t>> SplitAnnexB(std::span<const std::uint8_t> stream) {
  std::vector<std::span<const std::uint8_t>> units;
  const std::size_t n = stream.size();
  // Position just after the start code that begins at or after from; n when none.
  auto nextUnit = [&](std::size_t from) -> std::size_t {
    for (std::size_t i = from; i + 2 < n; ++i) {
      if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) return i + 3;
    }
    return n;
  };
  std::size_t begin = nextUnit(0);
  while (begin < n) {
    const std::size_t next = nextUnit(begin);
    std::size_t end = next == n ? n : next - 3;
    // A unit never ends in a zero byte; trailing zeros belong to the next start code.
    while (end > begin && stream[end - 1] == 0) --end;
    if (end > begin) units.push_back(stream.subspan(begin, end - begin));
    begin = next;
  }
  return units;
}

std::vector<std::uint8_t> AnnexBToLengthPrefixed(std::span<const std::uint8_t> stream) {
  std::vector<std::uint8_t> out;
  out.reserve(stream.size() + 16);
  for (const auto unit : SplitAnnexB(stream)) {
    AppendBigEndian(out, static_cast<std::uint32_t>(unit.size()), 4);
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> LengthPrefixedToAnnexB(std::span<const std::uint8_t> units) {
  std::vector<std::uint8_t> out;
  out.reserve(units.size() + 16);
  std::size_t pos = 0;
  while (pos < units.size()) {
    if (units.size() - pos < 4) return std::nullopt;
    const std::size_t length = static_cast<std::size_t>(units[pos]) << 24 |
                               static_cast<std::size_t>(units[pos + 1]) << 16 |
                               static_cast<std::size_t>(units[pos + 2]) << 8 | units[pos + 3];
    pos += 4;
    if (length > units.size() - pos) return std::nullopt;
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), units.begin() + static_cast<std::ptrdiff_t>(pos),
               units.begin() + static_cast<std::ptrdiff_t>(pos + length));
    pos += length;
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> BuildAvcDecoderConfigurationRecord(
    std::span<const std::uint8_t> annexBHeaders) {
  std::span<const std::uint8_t> sps;
  std::vector<std::span<const std::uint8_t>> ppsList;
  for (const auto unit : SplitAnnexB(annexBHeaders)) {
    const std::uint8_t type = unit[0] & 0x1F;
    if (type == kNalTypeSps && sps.empty() && unit.size() >= 4) sps = unit;
    if (type == kNalTypePps) ppsList.push_back(unit);
  }
  if (sps.empty() || ppsList.empty() || ppsList.size() > 255 || sps.size() > 0xFFFF) return std::nullopt;
  std::vector<std::uint8_t> record;
  record.push_back(1);       // configurationVersion
  record.push_back(sps[1]);  // AVCProfileIndication
  record.push_back(sps[2]);  // profile_compatibility
  record.push_back(sps[3]);  // AVCLevelIndication
  record.push_back(0xFF);    // reserved bits, lengthSizeMinusOne = 3
  record.push_back(0xE1);    // reserved bits, one SPS
  AppendBigEndian(record, static_cast<std::uint32_t>(sps.size()), 2);
  record.insert(record.end(), sps.begin(), sps.end());
  record.push_back(static_cast<std::uint8_t>(ppsList.size()));
  for (const auto pps : ppsList) {
    if (pps.size() > 0xFFFF) return std::nullopt;
    AppendBigEndian(record, static_cast<std::uint32_t>(pps.size()), 2);
    record.insert(record.end(), pps.begin(), pps.end());
  }
  return record;
}

std::vector<std::uint8_t> WrapAvcCBox(std::span<const std::uint8_t> record) {
  std::vector<std::uint8_t> box;
  box.reserve(record.size() + 8);
  AppendBigEndian(box, static_cast<std::uint32_t>(record.size() + 8), 4);
  box.insert(box.end(), {'a', 'v', 'c', 'C'});
  box.insert(box.end(), record.begin(), record.end());
  return box;
}

std::vector<std::uint8_t> AvcRecordFromConfigBytes(std::span<const std::uint8_t> config) {
  static constexpr std::uint8_t kType[] = {'a', 'v', 'c', 'C'};
  for (std::size_t i = 0; i + 4 <= config.size(); ++i) {
    if (std::memcmp(config.data() + i, kType, 4) == 0)
      return {config.begin() + static_cast<std::ptrdiff_t>(i + 4), config.end()};
  }
  return {};
}

void SetAvcEncoderBFrames(int count) { avcEncoderBFrames = count; }

bool AvcRecordLayoutIsSound(std::span<const std::uint8_t> record) {
  // Configuration bytes that are no avcC record are read as Annex B
  // parameter sets, which have no layout to check.
  if (record.empty() || record[0] != 1) return true;
  if (record.size() < 7) return false;
  std::size_t pos = 5;
  // The SPS count sits in the low 5 bits; the PPS count is a whole byte
  // after the SPS and reads as 0 when the record ends there.
  const auto parameterSetsFit = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (record.size() - pos < 2) return false;
      const std::size_t length = static_cast<std::size_t>(record[pos]) << 8 | record[pos + 1];
      if (length > record.size() - pos - 2) return false;
      pos += 2 + length;
    }
    return true;
  };
  if (!parameterSetsFit(record[pos++] & 0x1Fu)) return false;
  const std::size_t ppsCount = pos < record.size() ? record[pos++] : 0;
  return parameterSetsFit(ppsCount);
}

HRESULT CreateHostVideoCodec(IUnknown* outer, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  HostVideoCodec* codec = new (std::nothrow) HostVideoCodec();
  if (codec == nullptr) return E_OUTOFMEMORY;
  return HandOut(codec, riid, ppv);
}

}  // namespace refhost
