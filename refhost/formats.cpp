// Video and audio stream formats.
#include <new>
#include <optional>
#include <vector>

#include "platform/edge_call.h"
#include "platform/variant.h"
#include "refhost/com_object.h"
#include "refhost/media_objects.h"
#include "refhost/property_bag.h"

namespace refhost {
namespace {

// A new T built from its state, handed out as riid.
template <typename T, typename State>
HRESULT Create(IUnknown* outer, REFIID riid, void** ppv, const State& state) {
  // The checks run before anything is allocated, and the result pointer is cleared ahead of the
  // aggregation test, so a refused caller finds null there.
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  // Copying the state allocates (a video format's configuration bytes).
  return EdgeCall([&] {
    // The nothrow form covers only the object's own memory. Copying the state inside the
    // constructor can still throw, which is why construction sits inside EdgeCall.
    T* object = new (std::nothrow) T(state);
    if (object == nullptr) return E_OUTOFMEMORY;
    return HandOut(object, riid, ppv);
  });
}

// Plain values of a video format; copied whole by Clone.
struct VideoFormatState {
  // There is no default constructor, so a state cannot exist without the class id that GetClassId
  // reports.
  explicit VideoFormatState(const CLSID& id) : clsid(id) {}
  CLSID clsid;
  LONG fourCC = 0;
  LONG bitRate = 0;
  double frameRate = 0.0;
  LONG width = 0;
  LONG height = 0;
  // No value means never set or cleared, and reads back as a null array with S_OK. A vector of
  // length zero is a different state: bytes were set, but there are none.
  std::optional<std::vector<BYTE>> config;
  // Holds the values that have a put but no getter of their own. A property missing from this list
  // is dropped by Put and answered with E_INVALIDARG by Get.
  PropertyBag bag{Property::DisplayWidth, Property::DisplayHeight, Property::CodecId,
                  Property::AvcSettingA,  Property::AvcSettingB,   Property::AvcSettingC};
};

// One class serves both video class ids. They differ only in the clsid held in the state, so a
// HostVideoFormat takes the AvcSetting puts too.
class VideoFormat final : public ComObject<IHostVideoFormatConfig, IRefHostInspect> {
 public:
  explicit VideoFormat(const VideoFormatState& state) : s_(state) {}

  // The copied bag carries its put marks along, so a property never put on the original still
  // answers S_FALSE on the clone. The result is a plain IUnknown, and the caller queries it for
  // the interface wanted.
  HRESULT STDMETHODCALLTYPE Clone(IUnknown** copy) override {
    if (copy == nullptr) return E_POINTER;
    return Create<VideoFormat>(nullptr, IID_IUnknown, reinterpret_cast<void**>(copy), s_);
  }
  HRESULT STDMETHODCALLTYPE get_FourCC(LONG* v) override { return Get(v, s_.fourCC); }
  // Field puts check no range: zero and negative values are stored and read back unchanged.
  HRESULT STDMETHODCALLTYPE put_FourCC(LONG v) override { return Put(s_.fourCC, v); }
  HRESULT STDMETHODCALLTYPE get_BitRate(LONG* v) override { return Get(v, s_.bitRate); }
  HRESULT STDMETHODCALLTYPE put_BitRate(LONG v) override { return Put(s_.bitRate, v); }
  HRESULT STDMETHODCALLTYPE get_FrameRate(double* v) override { return Get(v, s_.frameRate); }
  HRESULT STDMETHODCALLTYPE put_FrameRate(double v) override { return Put(s_.frameRate, v); }
  HRESULT STDMETHODCALLTYPE get_Width(LONG* v) override { return Get(v, s_.width); }
  HRESULT STDMETHODCALLTYPE put_Width(LONG v) override { return Put(s_.width, v); }
  HRESULT STDMETHODCALLTYPE get_Height(LONG* v) override { return Get(v, s_.height); }
  HRESULT STDMETHODCALLTYPE put_Height(LONG v) override { return Put(s_.height, v); }
  // The display size is kept apart from Width and Height. After put_Width(1920) alone,
  // GetProperty(DisplayWidth) still gives S_FALSE and 0.
  HRESULT STDMETHODCALLTYPE put_DisplayWidth(LONG v) override { return PutBag(Property::DisplayWidth, v); }
  HRESULT STDMETHODCALLTYPE put_DisplayHeight(LONG v) override { return PutBag(Property::DisplayHeight, v); }
  HRESULT STDMETHODCALLTYPE put_CodecId(LONG v) override { return PutBag(Property::CodecId, v); }
  HRESULT STDMETHODCALLTYPE put_AvcSettingA(LONG v) override { return PutBag(Property::AvcSettingA, v); }
  HRESULT STDMETHODCALLTYPE put_AvcSettingB(LONG v) override { return PutBag(Property::AvcSettingB, v); }
  HRESULT STDMETHODCALLTYPE put_AvcSettingC(LONG v) override { return PutBag(Property::AvcSettingC, v); }

  HRESULT STDMETHODCALLTYPE GetConfigBytes(SAFEARRAY** bytes) override {
    if (bytes == nullptr) return E_POINTER;
    *bytes = nullptr;
    if (!s_.config) return S_OK;
    *bytes = MakeByteArray(s_.config->data(), static_cast<ULONG>(s_.config->size()));
    // A null array with S_OK already means that no bytes are set, so a failed allocation needs an
    // error code of its own.
    return *bytes == nullptr ? E_OUTOFMEMORY : S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetConfigBytes(SAFEARRAY* bytes) override {
    if (bytes == nullptr) {
      s_.config.reset();
      return S_OK;
    }
    // Only a one-dimensional array of one-byte elements is taken. An array of LONGs has cbElements
    // 4 and is refused, leaving the earlier bytes in place.
    if (bytes->cDims != 1 || bytes->cbElements != 1) return E_INVALIDARG;
    return EdgeCall([&] {
      // The assignment happens only after the conversion has returned, so a conversion that throws
      // leaves the earlier bytes untouched.
      s_.config = ByteArrayToVector(bytes);
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE GetProperty(Property property, LONG* value) override { return s_.bag.Get(property, value); }
  HRESULT STDMETHODCALLTYPE GetClassId(CLSID* clsid) override { return Get(clsid, s_.clsid); }

 private:
  // The three format interfaces share one pointer, which relies on IHostVideoFormatConfig
  // extending the other two. IRefHostInspect is a separate base with its own address, hence the
  // cast. Other ids give null here.
  IUnknown* Find(REFIID riid) override {
    if (riid == IID_IHostVideoFormat || riid == IID_IHostVideoFormatEx || riid == IID_IHostVideoFormatConfig) {
      return Identity();
    }
    return riid == IID_IRefHostInspect ? static_cast<IRefHostInspect*>(this) : nullptr;
  }
  template <typename T>
  static HRESULT Get(T* out, const T& value) {
    if (out == nullptr) return E_POINTER;
    *out = value;
    return S_OK;
  }
  template <typename T>
  static HRESULT Put(T& field, T value) {
    field = value;
    return S_OK;
  }
  // Returns S_OK even when the bag ignores the property, so a new put method also needs its
  // Property in the bag's list, or its value is lost silently.
  HRESULT PutBag(Property p, LONG value) {
    s_.bag.Put(p, value);
    return S_OK;
  }

  VideoFormatState s_;
};

// Plain values of an audio format; copied whole by Clone.
struct AudioFormatState {
  // NewAudioState fills these members by position, so a change to their order or number must be
  // made there as well.
  CLSID clsid;
  LONG formatTag = 0;
  LONG sampleRate = 0;
  LONG bitRate = 0;
  LONG channels = 0;
  LONG bitsPerSample = 0;
  LONG channelMask = 0;
  PropertyBag bag;
};

// Iface is IHostAudioFormat or one of its extensions; the extension's own
// puts are defined by the two classes below.
template <typename Iface>
class AudioFormatBase : public ComObject<Iface, IRefHostInspect> {
 public:
  explicit AudioFormatBase(const AudioFormatState& state) : s_(state) {}

  HRESULT STDMETHODCALLTYPE get_FormatTag(LONG* v) override { return Get(v, s_.formatTag); }
  // Replaces the tag the class started with, but not its clsid, so GetClassId still names the
  // class the object was created as.
  HRESULT STDMETHODCALLTYPE put_FormatTag(LONG v) override { return Put(s_.formatTag, v); }
  HRESULT STDMETHODCALLTYPE get_SampleRate(LONG* v) override { return Get(v, s_.sampleRate); }
  HRESULT STDMETHODCALLTYPE put_SampleRate(LONG v) override { return Put(s_.sampleRate, v); }
  HRESULT STDMETHODCALLTYPE get_BitRate(LONG* v) override { return Get(v, s_.bitRate); }
  // No unit is converted: an MP3 format given 128 kbit/s holds and returns 128.
  HRESULT STDMETHODCALLTYPE put_BitRate(LONG v) override { return Put(s_.bitRate, v); }
  HRESULT STDMETHODCALLTYPE get_Channels(LONG* v) override { return Get(v, s_.channels); }
  HRESULT STDMETHODCALLTYPE put_Channels(LONG v) override { return Put(s_.channels, v); }
  HRESULT STDMETHODCALLTYPE get_BitsPerSample(LONG* v) override { return Get(v, s_.bitsPerSample); }
  HRESULT STDMETHODCALLTYPE put_BitsPerSample(LONG v) override { return Put(s_.bitsPerSample, v); }
  // The SHORT widens to LONG with its sign kept, so -1 reads back through GetProperty as -1.
  HRESULT STDMETHODCALLTYPE put_BlockAlign(SHORT v) override { return PutBag(Property::BlockAlign, v); }
  HRESULT STDMETHODCALLTYPE get_ChannelMask(LONG* v) override { return Get(v, s_.channelMask); }
  // The mask is not compared with Channels, and neither put adjusts the other.
  HRESULT STDMETHODCALLTYPE put_ChannelMask(LONG v) override { return Put(s_.channelMask, v); }

  HRESULT STDMETHODCALLTYPE GetProperty(Property property, LONG* value) override { return s_.bag.Get(property, value); }
  HRESULT STDMETHODCALLTYPE GetClassId(CLSID* clsid) override { return Get(clsid, s_.clsid); }

 protected:
  template <typename T>
  static HRESULT Get(T* out, const T& value) {
    if (out == nullptr) return E_POINTER;
    *out = value;
    return S_OK;
  }
  static HRESULT Put(LONG& field, LONG value) {
    field = value;
    return S_OK;
  }
  HRESULT PutBag(Property p, LONG value) {
    s_.bag.Put(p, value);
    return S_OK;
  }
  IUnknown* Find(REFIID riid) override {
    // For PCM both tests name the same interface; for AAC and MP3 the second adds the extension.
    // An AAC format asked for the MP3 interface gives null.
    if (riid == IID_IHostAudioFormat || riid == IidOf<Iface>()) return this->Identity();
    return riid == IID_IRefHostInspect ? static_cast<IRefHostInspect*>(this) : nullptr;
  }

  // Protected rather than private because Clone, one level down, copies it.
  AudioFormatState s_;
};

// Self is the concrete class deriving from this one. It lets a single Clone create the right type,
// which AudioFormatBase cannot do as it knows only the interface.
template <typename Self, typename Iface>
class AudioFormat : public AudioFormatBase<Iface> {
 public:
  using AudioFormatBase<Iface>::AudioFormatBase;
  HRESULT STDMETHODCALLTYPE Clone(IUnknown** copy) override {
    if (copy == nullptr) return E_POINTER;
    return Create<Self>(nullptr, IID_IUnknown, reinterpret_cast<void**>(copy), this->s_);
  }
};

// Adds no puts; it exists to be the Self that Clone creates.
class PcmAudioFormat final : public AudioFormat<PcmAudioFormat, IHostAudioFormat> {
 public:
  using AudioFormat::AudioFormat;
};

class AacAudioFormat final : public AudioFormat<AacAudioFormat, IHostAacAudioFormat> {
 public:
  using AudioFormat::AudioFormat;
  // Stored without being interpreted, and readable only through GetProperty.
  HRESULT STDMETHODCALLTYPE put_AacProfile(LONG v) override { return PutBag(Property::AacProfile, v); }
};

class Mp3AudioFormat final : public AudioFormat<Mp3AudioFormat, IHostMp3AudioFormat> {
 public:
  using AudioFormat::AudioFormat;
  HRESULT STDMETHODCALLTYPE put_Mp3SettingA(LONG v) override { return PutBag(Property::Mp3SettingA, v); }
  HRESULT STDMETHODCALLTYPE put_Mp3SettingB(LONG v) override { return PutBag(Property::Mp3SettingB, v); }
  HRESULT STDMETHODCALLTYPE put_Mp3SettingC(LONG v) override { return PutBag(Property::Mp3SettingC, v); }
  HRESULT STDMETHODCALLTYPE put_Mp3SettingD(LONG v) override { return PutBag(Property::Mp3SettingD, v); }
  HRESULT STDMETHODCALLTYPE put_Mp3SettingE(LONG v) override { return PutBag(Property::Mp3SettingE, v); }
  HRESULT STDMETHODCALLTYPE put_Mp3SettingF(LONG v) override { return PutBag(Property::Mp3SettingF, v); }
};

// The five zeros are sampleRate, bitRate, channels, bitsPerSample and channelMask, in that order.
// The bag turns the list into bits at once, so the list need not outlive the call.
AudioFormatState NewAudioState(const CLSID& clsid, LONG formatTag, std::initializer_list<Property> extra) {
  AudioFormatState s{clsid, formatTag, 0, 0, 0, 0, 0, PropertyBag(extra)};
  return s;
}

}  // namespace

HRESULT CreateHostVideoFormat(IUnknown* outer, REFIID riid, void** ppv) {
  return Create<VideoFormat>(outer, riid, ppv, VideoFormatState(CLSID_HostVideoFormat));
}
// Differs from HostVideoFormat only in the class id, which clones keep.
HRESULT CreateHostAvcVideoFormat(IUnknown* outer, REFIID riid, void** ppv) {
  return Create<VideoFormat>(outer, riid, ppv, VideoFormatState(CLSID_HostAvcVideoFormat));
}
// BlockAlign is the bag's one property, so asking for AacProfile gives E_INVALIDARG, where a new
// AAC format gives S_FALSE.
HRESULT CreateHostPcmAudioFormat(IUnknown* outer, REFIID riid, void** ppv) {
  return Create<PcmAudioFormat>(outer, riid, ppv, NewAudioState(CLSID_HostPcmAudioFormat, 1, {Property::BlockAlign}));
}
// The tag is held as a LONG, so 0xA106 reads back as 41222 and not as a negative 16-bit number.
HRESULT CreateHostAacAudioFormat(IUnknown* outer, REFIID riid, void** ppv) {
  return Create<AacAudioFormat>(
      outer, riid, ppv, NewAudioState(CLSID_HostAacAudioFormat, 0xA106, {Property::BlockAlign, Property::AacProfile}));
}
// The list must name each property that Mp3AudioFormat and its base put through PutBag: BlockAlign
// and the six settings.
HRESULT CreateHostMp3AudioFormat(IUnknown* outer, REFIID riid, void** ppv) {
  return Create<Mp3AudioFormat>(
      outer, riid, ppv,
      NewAudioState(CLSID_HostMp3AudioFormat, 0x0055,
                    {Property::BlockAlign, Property::Mp3SettingA, Property::Mp3SettingB, Property::Mp3SettingC,
                     Property::Mp3SettingD, Property::Mp3SettingE, Property::Mp3SettingF}));
}

}  // namespace refhost
