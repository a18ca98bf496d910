// Format negotiation: the decoder set-ups at the end of opening, the
// videoFormat and audioFormat properties, the formats offered for writing,
// the Compressed switches and the transform filter.
#include <vector>

#include "component/fourcc.h"
#include "component/guard.h"
#include "host/host_objects.h"
#include "platform/class_table.h"
#include "platform/variant.h"
#include "reading/reading_subsystem.h"

namespace {

constexpr std::uint32_t kFourCCScre = MakeFourCC("SCRE");

// Host codec ids written into video formats.
constexpr LONG kHostCodecAvc = 8;
constexpr LONG kHostCodecH263 = 270;
constexpr LONG kHostCodecVp6 = 300;
constexpr LONG kHostCodecScreen = 313;
// Decoder id of AVC handed to the video codec when reading.
constexpr LONG kDecoderAvc = 257;
// Work parameter of the audio codec when it decodes.
constexpr LONG kAudioDecodeWork = 20;

// Settings of the offered formats; what they mean is the host's business.
constexpr LONG kOfferedAvcBitRate = 1200000;
constexpr LONG kOfferedAacProfile = 2;
constexpr LONG kOfferedAacSampleRate = 22050;
constexpr LONG kOfferedAacChannels = 2;
constexpr LONG kOfferedAacBitsPerSample = 16;
constexpr std::int32_t kMp3MaxBitRate = 320000;

LONG DecoderIdFor(std::uint32_t fourCC) {
  const std::uint32_t code = UpperFourCC(fourCC);
  if (code == MakeFourCC("VP6F") || code == MakeFourCC("VP6A")) return kHostCodecVp6;
  if (code == MakeFourCC("AVC1")) return kDecoderAvc;
  if (code == MakeFourCC("H263")) return kHostCodecH263;
  if (code == kFourCCScre) return kHostCodecScreen;
  return 0;
}

const CLSID& AudioFormatClass(std::uint32_t formatTag) {
  switch (formatTag) {
    case kWaveFormatMp3:
      return CLSID_HostMp3AudioFormat;
    case kWaveFormatAac:
      return CLSID_HostAacAudioFormat;
    default:
      return CLSID_HostPcmAudioFormat;
  }
}

// Hands a new reference to object's IUnknown to out.
HRESULT ReturnUnknown(IUnknown* object, IUnknown** out) {
  return object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
}

// A copy of format for the caller; null out when there is none.
template <typename T>
void CloneFormat(const ComPtr<T>& format, IUnknown** out) {
  *out = nullptr;
  if (!format) return;
  ComPtr<IUnknown> copy;
  format->Clone(copy.put());
  if (copy) ReturnUnknown(copy.get(), out);
}

HRESULT BuildOfferedVideoFormat(std::uint32_t fourCC, IUnknown** out) {
  ComPtr<IHostVideoFormat> format;
  if (fourCC == MakeFourCC("AVC1") || fourCC == MakeFourCC("avc1")) {
    ComPtr<IHostVideoFormatEx> avc;
    const HRESULT hr = CreateHostObject(CLSID_HostAvcVideoFormat, avc);
    if (FAILED(hr) || !avc) return FAILED(hr) ? hr : E_NOINTERFACE;
    avc->put_CodecId(kHostCodecAvc);
    avc->put_BitRate(kOfferedAvcBitRate);
    avc->put_AvcSettingA(0);
    avc->put_AvcSettingB(0);
    avc->put_AvcSettingC(-1);
    format = avc.As<IHostVideoFormat>();
    if (!format) return E_NOINTERFACE;
  } else {
    const HRESULT hr = CreateHostObject(CLSID_HostVideoFormat, format);
    if (FAILED(hr) || !format) return FAILED(hr) ? hr : E_NOINTERFACE;
    format->put_CodecId(fourCC == kFourCCScre ? kHostCodecScreen : kHostCodecH263);
  }
  format->put_FourCC(static_cast<LONG>(fourCC));
  return ReturnUnknown(format.get(), out);
}

HRESULT BuildOfferedAudioFormat(std::uint32_t formatTag, IUnknown** out) {
  ComPtr<IHostAudioFormat> format;
  if (formatTag == kWaveFormatPcm) {
    const HRESULT hr = CreateHostObject(CLSID_HostPcmAudioFormat, format);
    if (FAILED(hr) || !format) return FAILED(hr) ? hr : E_NOINTERFACE;
  } else if (formatTag == kWaveFormatAac) {
    ComPtr<IHostAacAudioFormat> aac;
    const HRESULT hr = CreateHostObject(CLSID_HostAacAudioFormat, aac);
    if (FAILED(hr) || !aac) return FAILED(hr) ? hr : E_NOINTERFACE;
    aac->put_AacProfile(kOfferedAacProfile);
    aac->put_SampleRate(kOfferedAacSampleRate);
    aac->put_Channels(kOfferedAacChannels);
    aac->put_BitsPerSample(kOfferedAacBitsPerSample);
    format = ComPtr<IHostAudioFormat>(aac.get());
  } else {
    ComPtr<IHostMp3AudioFormat> mp3;
    const HRESULT hr = CreateHostObject(CLSID_HostMp3AudioFormat, mp3);
    if (FAILED(hr) || !mp3) return FAILED(hr) ? hr : E_NOINTERFACE;
    mp3->put_Mp3SettingA(-1);
    mp3->put_Mp3SettingC(0);
    mp3->put_Mp3SettingD(-1);
    mp3->put_Mp3SettingE(0);
    mp3->put_Mp3SettingF(-1);
    mp3->put_Mp3SettingB(0);
    format = ComPtr<IHostAudioFormat>(mp3.get());
  }
  format->put_FormatTag(static_cast<LONG>(formatTag));
  return ReturnUnknown(format.get(), out);
}

// A VP6 stream whose size no metadata gave: the format takes the size of the
// first picture, found by reading it, and both streams go back to the start.
void ProbeVp6PictureSize(CFLVFileState& state, IFLVFile3* self) {
  _VideoStream& video = state.videoStream;
  LONG width = 0;
  LONG height = 0;
  ComPtr<IUnknown> frame;
  self->ReadVideo(frame.put());
  // A stream that starts late answers first with the black frame of the gap,
  // which has no size yet; the first picture comes with the next read.
  if (frame && video.currentIndex == 0) {
    frame.Reset();
    self->ReadVideo(frame.put());
  }
  if (auto picture = frame.As<IHostPictureFrame>()) {
    picture->get_Width(&width);
    picture->get_Height(&height);
  }
  frame.Reset();
  // Only the format learns the size: the record keeps the 0 x 0 that the
  // metadata gave, so black frames and the even-size rule stay as they were.
  if (video.format) {
    video.format->put_Width(width);
    video.format->put_Height(height);
    video.format->put_DisplayWidth(width);
    video.format->put_DisplayHeight(height);
  }
  self->Seek(0.0);
}

// The decoder's input format as the stream's record describes it.
void DescribeStream(IHostVideoFormat* format, const _VideoStream& video) {
  format->put_FourCC(static_cast<LONG>(video.fourCC));
  if (video.fourCC == kFourCCScre) format->put_CodecId(kHostCodecScreen);
  format->put_Width(video.width);
  format->put_Height(video.height);
  format->put_FrameRate(video.frameRate);
  format->put_DisplayWidth(video.width);
  format->put_DisplayHeight(video.height);
  format->put_BitRate(video.dataRate);
}

// Hands an AVC decoder's format the configuration record as an "avcC" box
// without its length: the type, then the record. An empty record gives no
// bytes.
void GiveAvcConfig(IHostVideoFormatConfig* config, const std::vector<std::uint8_t>& record) {
  CSafeArray bytes;
  if (!record.empty()) {
    std::vector<BYTE> box = {'a', 'v', 'c', 'C'};
    box.insert(box.end(), record.begin(), record.end());
    *bytes.put() = MakeByteArray(box.data(), static_cast<ULONG>(box.size()));
  }
  config->SetConfigBytes(bytes.get());
}

}  // namespace

// --- Set-up at the end of OpenFile (under its lock) ---

LONG CReadingSubsystem::SetUpAudioDecoder() {
  _AudioStream& audio = state_.audioStream;
  // The result of the last host call that returned: a call that raises
  // leaves it as the answer.
  HRESULT last = S_OK;
  HRESULT workResult = S_OK;
  try {
    if (!audio.codec) last = CreateHostObject(CLSID_HostAudioCodec, audio.codec);
    if (!audio.codec) return last != S_OK ? last : E_NOINTERFACE;
    last = audio.codec->SetPcmFormat(audio.sampleRate, audio.channels, audio.bitsPerSample,
                                     static_cast<LONG>(audio.channelMask));
    last = audio.codec->SetWorkParameter(kAudioDecodeWork);
    workResult = last;
  } catch (...) {
    if (last != S_OK) return last;
    workResult = S_OK;
  }

  try {
    audio.format.Reset();
    const HRESULT created = CreateHostObject(AudioFormatClass(audio.formatTag), audio.format);
    if (FAILED(created) || !audio.format) return kErrAudioFormat;
    IHostAudioFormat* format = audio.format.get();
    format->put_FormatTag(static_cast<LONG>(audio.formatTag));
    format->put_SampleRate(audio.sampleRate);
    format->put_BitRate(audio.dataRate);
    format->put_Channels(audio.channels);
    format->put_BitsPerSample(audio.bitsPerSample);
    audio.currentIndex = 0;
    audio.currentTime = 0.0;
    format->put_BlockAlign(
        static_cast<SHORT>(WaveHeaderView::Get16(audio.waveFormat.data(), kWaveBlockAlign)));
    format->put_ChannelMask(static_cast<LONG>(audio.channelMask));
  } catch (...) {
    return kErrAudioFormat;
  }
  return workResult;
}

LONG CReadingSubsystem::SetUpVideoDecoder() {
  _VideoStream& video = state_.videoStream;
  try {
    if (!video.codec) CreateHostObject(CLSID_HostVideoCodec, video.codec);
    if (video.codec) EndRunningCodec(video.codec.get());
  } catch (...) {
    // Stopping a running codec is best effort.
  }

  try {
    video.format.Reset();
    if (!video.codec) return 1;
    const LONG decoderId = DecoderIdFor(video.fourCC);
    if (video.codec->SetCodecId(decoderId) != S_OK) return 1;

    ComPtr<IUnknown> output;
    const HRESULT got = video.codec->GetOutputFormat(output.put());
    if (FAILED(got) || !output) return 0;
    video.format = output.As<IHostVideoFormat>();
    // Without a format object the codec still decodes; nothing more to describe.
    if (!video.format) return 0;

    DescribeStream(video.format.get(), video);
    video.codec->SetInputFormat(video.format.get());

    if (decoderId == kDecoderAvc) {
      if (auto config = video.format.As<IHostVideoFormatConfig>()) {
        // An AVC decoder cannot start without its configuration record.
        if (!state_.videoConfig) return 1;
        GiveAvcConfig(config.get(), *state_.videoConfig);
        video.codec->SetInputFormat(config.get());
      }
    }
    const LONG started = video.codec->BeginDecompress();
    if (decoderId == kHostCodecVp6 && video.width == 0 && video.height == 0) ProbeVp6PictureSize(state_, Self());
    return started;
  } catch (...) {
    return 1;
  }
}


// --- Stream formats ---

HRESULT CReadingSubsystem::get_videoFormat(IUnknown** format) {
  CMutexLock lock(state_.mutex);
  if (format == nullptr) return S_OK;
  return GuardedCall(E_FAIL, [&]() -> HRESULT {
    CloneFormat(state_.videoStream.format, format);
    return S_OK;
  });
}

HRESULT CReadingSubsystem::get_audioFormat(IUnknown** format) {
  CMutexLock lock(state_.mutex);
  if (format == nullptr) return ReportError(kErrInvalidArgument);
  return GuardedCall(E_FAIL, [&]() -> HRESULT {
    CloneFormat(state_.audioStream.format, format);
    return S_OK;
  });
}

HRESULT CReadingSubsystem::put_videoFormat(IUnknown* format) {
  if (format == nullptr) return S_OK;
  CMutexLock lock(state_.mutex);
  return GuardedCall(E_FAIL, [&]() -> HRESULT {
    _VideoStream& video = state_.videoStream;
    video.format.Reset();
    format->QueryInterface(IID_IHostVideoFormat, video.format.put_void());
    if (!video.format) return S_OK;
    IHostVideoFormat* f = video.format.get();
    LONG width = video.width, height = video.height, bitRate = video.dataRate;
    LONG code = static_cast<LONG>(video.fourCC);
    f->get_FrameRate(&video.frameRate);
    f->get_Width(&width);
    video.width = width;
    f->get_Height(&height);
    video.height = height;
    f->get_BitRate(&bitRate);
    video.dataRate = bitRate;
    f->get_FourCC(&code);
    video.fourCC = static_cast<std::uint32_t>(code);

    const std::uint32_t upper = UpperFourCC(video.fourCC);
    if (upper == MakeFourCC("H263") || upper == MakeFourCC("S263") || upper == MakeFourCC("FLV1")) {
      video.hostCodecId = kHostCodecH263;
    } else if (upper == MakeFourCC("AVC1") || upper == MakeFourCC("H264")) {
      video.hostCodecId = kHostCodecAvc;
      video.fourCC = MakeFourCC("AVC1");
      f->put_FourCC(static_cast<LONG>(video.fourCC));
      f->put_CodecId(kHostCodecAvc);
      if (auto ex = video.format.As<IHostVideoFormatEx>()) {
        ex->put_AvcSettingA(0);
        ex->put_AvcSettingB(0);
        ex->put_AvcSettingC(-1);
      }
    } else if (upper == MakeFourCC("VP60") || upper == MakeFourCC("VP61") || upper == MakeFourCC("VP62") ||
               upper == MakeFourCC("VP6F")) {
      video.hostCodecId = kHostCodecVp6;
      video.fourCC = MakeFourCC("VP6F");
    } else if (upper == kFourCCScre) {
      video.hostCodecId = kHostCodecScreen;
      video.fourCC = kFourCCScre;
    } else {
      // No encoder for this code: the host learns it, the format stays stored.
      return S_FALSE;
    }
    return S_OK;
  });
}

namespace {

// The stream's description as the host's format gives it; a field the
// format does not answer keeps its value.
void TakeAudioFormatFields(_AudioStream& audio, IHostAudioFormat* f) {
  LONG value = audio.sampleRate;
  f->get_SampleRate(&value);
  audio.sampleRate = value;
  value = audio.bitsPerSample;
  f->get_BitsPerSample(&value);
  audio.bitsPerSample = value;
  value = audio.dataRate;
  f->get_BitRate(&value);
  audio.dataRate = value;
  value = audio.channels;
  f->get_Channels(&value);
  audio.channels = value;
  value = static_cast<LONG>(audio.channelMask);
  f->get_ChannelMask(&value);
  audio.channelMask = static_cast<std::uint32_t>(value);
  value = static_cast<LONG>(audio.formatTag);
  f->get_FormatTag(&value);
  audio.formatTag = static_cast<std::uint32_t>(value);
}

// Writes the description back into the format in the layout of its kind,
// so that the encoder sees the values the file will carry.
void PutAudioFormatFields(_AudioStream& audio) {
  IHostAudioFormat* f = audio.format.get();
  const LONG mask = static_cast<LONG>(audio.channelMask);
  if (audio.formatTag == kWaveFormatPcm) {
    f->put_BitRate(audio.dataRate);
    f->put_Channels(audio.channels);
    f->put_ChannelMask(mask);
    f->put_BitsPerSample(audio.bitsPerSample);
    f->put_SampleRate(audio.sampleRate);
  } else if (audio.formatTag == kWaveFormatAac) {
    if (auto aac = audio.format.As<IHostAacAudioFormat>()) {
      aac->put_Channels(audio.channels);
      aac->put_ChannelMask(mask);
      aac->put_SampleRate(audio.sampleRate);
      aac->put_BitsPerSample(audio.bitsPerSample);
      aac->put_BitRate(audio.dataRate);
    }
  } else if (auto mp3 = audio.format.As<IHostMp3AudioFormat>()) {
    if (audio.dataRate > kMp3MaxBitRate) audio.dataRate = kMp3MaxBitRate;
    // The MP3 format counts kilobits per second.
    mp3->put_BitRate(audio.dataRate / 1000);
    mp3->put_Mp3SettingB(0);
    mp3->put_Channels(audio.channels);
    mp3->put_ChannelMask(mask);
    mp3->put_BitsPerSample(audio.bitsPerSample);
    mp3->put_SampleRate(audio.sampleRate);
  }
}

}  // namespace

HRESULT CReadingSubsystem::put_audioFormat(IUnknown* format) {
  if (format == nullptr) return S_OK;
  CMutexLock lock(state_.mutex);
  return GuardedCall(E_FAIL, [&]() -> HRESULT {
    _AudioStream& audio = state_.audioStream;
    audio.format.Reset();
    format->QueryInterface(IID_IHostAudioFormat, audio.format.put_void());
    if (!audio.format) return S_OK;
    TakeAudioFormatFields(audio, audio.format.get());
    PutAudioFormatFields(audio);
    return S_OK;
  });
}

// --- Formats offered for writing ---

HRESULT CReadingSubsystem::get_availableVideoFormatsCount(LONG* count) {
  CMutexLock lock(state_.mutex);
  if (count == nullptr) return E_POINTER;
  *count = static_cast<LONG>(state_.availableVideoFourCCs.size());
  return S_OK;
}

HRESULT CReadingSubsystem::get_availableAudioFormatsCount(LONG* count) {
  CMutexLock lock(state_.mutex);
  if (count == nullptr) return E_POINTER;
  *count = static_cast<LONG>(state_.availableAudioTags.size());
  return S_OK;
}

HRESULT CReadingSubsystem::get_availableVideoFormat(LONG Index, IUnknown** format) {
  CMutexLock lock(state_.mutex);
  if (format == nullptr) return ReportError(kErrInvalidArgument);
  *format = nullptr;
  if (Index < 0 || static_cast<std::size_t>(Index) >= state_.availableVideoFourCCs.size()) return E_INVALIDARG;
  const std::uint32_t fourCC = state_.availableVideoFourCCs[static_cast<std::size_t>(Index)];
  return GuardedCall(E_FAIL, [&]() -> HRESULT { return BuildOfferedVideoFormat(fourCC, format); });
}

HRESULT CReadingSubsystem::get_availableAudioFormat(LONG Index, IUnknown** format) {
  CMutexLock lock(state_.mutex);
  if (format == nullptr) return ReportError(kErrInvalidArgument);
  *format = nullptr;
  if (Index < 0 || static_cast<std::size_t>(Index) >= state_.availableAudioTags.size()) return E_INVALIDARG;
  const std::uint32_t formatTag = state_.availableAudioTags[static_cast<std::size_t>(Index)];
  return GuardedCall(E_FAIL, [&]() -> HRESULT { return BuildOfferedAudioFormat(formatTag, format); });
}

// --- Compressed or decoded delivery ---

HRESULT CReadingSubsystem::get_CompressedVideo(VARIANT_BOOL* value) {
  CMutexLock lock(state_.mutex);
  if (value == nullptr) return E_POINTER;
  *value = state_.videoStream.compressed;
  return S_OK;
}

HRESULT CReadingSubsystem::put_CompressedVideo(VARIANT_BOOL value) {
  CMutexLock lock(state_.mutex);
  state_.videoStream.compressed = value;
  return S_OK;
}

HRESULT CReadingSubsystem::get_CompressedAudio(VARIANT_BOOL* value) {
  CMutexLock lock(state_.mutex);
  if (value == nullptr) return E_POINTER;
  *value = state_.audioStream.compressed;
  return S_OK;
}

HRESULT CReadingSubsystem::put_CompressedAudio(VARIANT_BOOL value) {
  CMutexLock lock(state_.mutex);
  state_.audioStream.compressed = value;
  return S_OK;
}

// --- Transform filter of the video codec ---

HRESULT CReadingSubsystem::get_VideoFrameTrasformFilter(IUnknown** filter) {
  CMutexLock lock(state_.mutex);
  if (filter == nullptr) return E_POINTER;
  *filter = nullptr;
  if (!state_.videoStream.codec) return S_OK;
  return GuardedCall(E_FAIL, [&]() -> HRESULT {
    ComPtr<IUnknown> object;
    HRESULT hr = state_.videoStream.codec->GetTransformFilter(object.put());
    if (object) hr = object->QueryInterface(IID_IHostVideoTransformFilter, reinterpret_cast<void**>(filter));
    return hr;
  });
}
