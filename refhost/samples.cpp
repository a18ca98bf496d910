// Compressed frames, pictures and audio buffers.
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#include "refhost/com_object.h"
#include "refhost/media_objects.h"
#include "refhost/property_bag.h"

namespace refhost {
namespace {

// The operations every sample shares over one byte buffer; Extra are further
// interfaces of the class, which its Find answers.
template <typename Iface, typename... Extra>
class Sample : public ComObject<Iface, IRefHostInspect, Extra...> {
 public:
  // has lists every property of the class, Kind and Discontinuity included.
  Sample(const CLSID& clsid, LONG kind, std::initializer_list<Property> has) : clsid_(clsid), bag_(has) {
    bag_.Put(Property::Kind, kind);
  }

  // A sample is asked for its interfaces several times a tag, mostly for
  // the object itself: those are answered first, and every interface found
  // is the sample's own, whose reference is counted in place.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) final {
    if (ppv == nullptr) return E_POINTER;
    if (!IsIdentity(riid)) return QueryOther(riid, ppv);
    *ppv = this->Identity();
    this->AddOwnReference();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_Kind(LONG* kind) override {
    if (kind == nullptr) return E_POINTER;
    *kind = bag_.ValueOr(Property::Kind, 0);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Allocate(LONG bytes) override {
    if (bytes < 0) return E_INVALIDARG;
    return Reallocate(bytes, zeroed_);
  }
  HRESULT STDMETHODCALLTYPE get_Data(BYTE** data) override {
    if (data == nullptr) return E_POINTER;
    *data = data_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Capacity(LONG* capacity) override {
    if (capacity == nullptr) return E_POINTER;
    *capacity = capacity_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Size(LONG* size) override {
    if (size == nullptr) return E_POINTER;
    *size = size_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Size(LONG size) override {
    if (size < 0 || size > capacity_) return E_INVALIDARG;
    size_ = size;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Discontinuity(VARIANT_BOOL value) override {
    bag_.Put(Property::Discontinuity, value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StartTime(double* ms) override {
    if (ms == nullptr) return E_POINTER;
    *ms = start_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StartTime(double ms) override {
    start_ = ms;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Duration(double* ms) override {
    if (ms == nullptr) return E_POINTER;
    *ms = duration_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Duration(double ms) override {
    duration_ = ms;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetProperty(Property property, LONG* value) override { return bag_.Get(property, value); }
  HRESULT STDMETHODCALLTYPE GetClassId(CLSID* clsid) override {
    if (clsid == nullptr) return E_POINTER;
    *clsid = clsid_;
    return S_OK;
  }

  // How a pool keeps the sample between its makers (refhost/com_object.h).
  using ComObject<Iface, IRefHostInspect, Extra...>::Retire;
  using ComObject<Iface, IRefHostInspect, Extra...>::Revive;
  // Makes a released sample as new for its next maker: nothing put shows,
  // it has no bytes, and its memory (unless too large to keep) serves its
  // next Allocate that fits. Zeroed bytes are zeroed again then.
  void Renew() {
    if (storage_ > kMostKeptBytes) {
      memory_.reset();
      storage_ = 0;
    }
    data_ = nullptr;
    capacity_ = 0;
    size_ = 0;
    start_ = 0.0;
    duration_ = 0.0;
    bag_.ForgetAllBut(Property::Kind);
  }

 protected:
  // A fresh buffer of bytes (never a null pointer, even for 0) with Size =
  // bytes, zeroed unless zero is false.
  HRESULT Reallocate(LONG bytes, bool zero = true) {
    const std::size_t n = bytes == 0 ? 1 : static_cast<std::size_t>(bytes);
    // Bytes handed out are never used again for other bytes: only the
    // memory of a renewed sample (which has none) serves a later Allocate.
    if (data_ != nullptr || storage_ < n) {
      if (!TakeFreshMemory(n, zero)) return E_OUTOFMEMORY;
    } else if (zero) {
      std::memset(memory_.get(), 0, n);
    }
    data_ = memory_.get();
    capacity_ = bytes;
    size_ = bytes;
    return S_OK;
  }

  // Memory of n bytes (zeroed if zero) in place of the sample's; false when
  // there is none. Out of line: a sample of the usual size reuses its own.
  [[gnu::noinline]] bool TakeFreshMemory(std::size_t n, bool zero) {
    BYTE* fresh = zero ? new (std::nothrow) BYTE[n]() : new (std::nothrow) BYTE[n];
    if (fresh == nullptr) return false;
    memory_.reset(fresh);
    storage_ = n;
    return true;
  }
  IUnknown* Find(REFIID riid) final { return IsIdentity(riid) ? this->Identity() : Other(riid); }
  // Whether riid names the object as the component and hosts ask for it
  // most: its primary interface, of a frame the frame interface, IUnknown.
  static bool IsIdentity(REFIID riid) {
    if (riid == IidOf<Iface>()) return true;
    if constexpr (std::is_base_of_v<IHostVideoFrame, Iface>) {
      if (riid == IID_IHostVideoFrame) return true;
    }
    return riid == IID_IUnknown;
  }
  // QueryInterface for the rest; out of line, so the common case saves no
  // registers.
  [[gnu::noinline]] HRESULT QueryOther(REFIID riid, void** ppv) {
    IUnknown* found = Other(riid);
    *ppv = found;
    if (found == nullptr) return E_NOINTERFACE;
    this->AddOwnReference();
    return S_OK;
  }
  // The sample's interface for riid when IsIdentity does not hold, or null:
  // an interface of Extra, the object itself (IHostSample, the dispatch
  // that names nothing) or IRefHostInspect; in the order they are asked for
  // most.
  IUnknown* Other(REFIID riid) {
    if constexpr (sizeof...(Extra) > 0) {
      if (IUnknown* extra = FindExtra<Extra...>(riid)) return extra;
    }
    if (riid == IID_IHostSample || riid == IID_IDispatch) return this->Identity();
    return riid == IID_IRefHostInspect ? static_cast<IRefHostInspect*>(this) : nullptr;
  }
  template <typename First, typename... Rest>
  IUnknown* FindExtra(REFIID riid) {
    if (riid == IidOf<First>()) return static_cast<First*>(this);
    if constexpr (sizeof...(Rest) > 0) {
      return FindExtra<Rest...>(riid);
    } else {
      return nullptr;
    }
  }

  CLSID clsid_;
  PropertyBag bag_;
  // Whether Allocate zeroes. A compressed frame is always filled by its
  // maker right away, and zeroing a frame the size of a key frame costs as
  // much as the copy that fills it.
  bool zeroed_ = true;
  // The bytes (null until allocated, and again once the sample is renewed)
  // lie in memory_, whose storage_ bytes a renewed sample keeps for its
  // next Allocate.
  BYTE* data_ = nullptr;
  std::unique_ptr<BYTE[]> memory_;
  std::size_t storage_ = 0;
  LONG capacity_ = 0;
  LONG size_ = 0;

 private:
  // Larger bytes (key frames of large pictures) go back to the heap.
  static constexpr std::size_t kMostKeptBytes = 256 * 1024;
  double start_ = 0.0;
  double duration_ = 0.0;
};

// A file read or copied tag by tag makes and drops a sample or two per tag,
// on the thread doing it. A released compressed frame or audio buffer is
// kept by that thread, its memory with it, and made as new for the next
// sample of its class: the next maker gets it with nothing of its past but
// memory for bytes (see Renew), so neither the object nor the bytes of a
// sample of the usual size come from the heap again.
#if defined(_WIN32)
// mingw-w64 runs the destructors of thread-local objects after the thread's
// storage is gone, and a DLL may be unloaded while its threads live: no
// pools there, every sample comes from the heap.
constexpr bool kThreadPools = false;
#else
constexpr bool kThreadPools = true;
#endif

// A pooled sample from the heap, and the end of one: out of line, since
// the constructor's and destructor's stores (vtables and all) would otherwise
// be prepared on every make and release that the pool answers.
template <typename T>
[[gnu::noinline]] T* NewSample() {
  return new (std::nothrow) T();
}
template <typename T>
[[gnu::noinline]] void DeleteSample(T* object) {
  delete object;
}

template <typename T>
class SamplePool {
 public:
  SamplePool() = default;
  SamplePool(const SamplePool&) = delete;
  SamplePool& operator=(const SamplePool&) = delete;
  ~SamplePool() {
    Forget();
    Gone() = true;
  }

  // Whether this thread's pool has been destroyed (the thread is ending).
  static bool& Gone() {
    thread_local bool gone = false;
    return gone;
  }
  static SamplePool& Mine() {
    thread_local SamplePool pool;
    return pool;
  }

  // A sample kept by the pool, or one from the heap; null when there is none.
  T* Make() {
    if (count_ == 0) return NewSample<T>();
    T* object = kept_[--count_];
    object->Revive();
    return object;
  }
  // Keeps a sample whose last reference went if there is room, else
  // destroys it.
  void Recycle(T* object) {
    if (count_ == kKept) {
      DeleteSample(object);
      return;
    }
    object->Renew();
    object->Retire();
    kept_[count_++] = object;
  }
  // Destroys the kept samples, so that the next ones come from the heap.
  void Forget() {
    while (count_ > 0) DeleteSample(kept_[--count_]);
  }

 private:
  static constexpr std::size_t kKept = 4;
  T* kept_[kKept] = {};
  std::size_t count_ = 0;
};

// The Destroy of a pooled class: to the releasing thread's pool while the
// thread has one.
template <typename T>
void DestroyPooled(T* object) {
  if (!kThreadPools || SamplePool<T>::Gone()) {
    DeleteSample(object);
  } else {
    SamplePool<T>::Mine().Recycle(object);
  }
}

class CompressedFrame final : public Sample<IHostCompressedFrame, IHostCompositionOffset> {
 public:
  CompressedFrame()
      : Sample(CLSID_HostCompressedFrame, kKindCompressed,
               {Property::Kind, Property::Discontinuity, Property::FourCC, Property::KeyFrameFlag}) {
    zeroed_ = false;
  }

  HRESULT STDMETHODCALLTYPE put_FourCC(LONG fourCC) override {
    bag_.Put(Property::FourCC, fourCC);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsKeyFrame(VARIANT_BOOL* key) override {
    if (key == nullptr) return E_POINTER;
    *key = bag_.ValueOr(Property::KeyFrameFlag, 0) == 1 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_KeyFrameFlag(LONG flag) override {
    bag_.Put(Property::KeyFrameFlag, flag);
    return S_OK;
  }
  // Any value is kept: the writer, not the sample, refuses what a tag cannot hold.
  HRESULT STDMETHODCALLTYPE get_CompositionOffset(LONG* ms) override {
    if (ms == nullptr) return E_POINTER;
    *ms = compositionOffset_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_CompositionOffset(LONG ms) override {
    compositionOffset_ = ms;
    return S_OK;
  }

  void Renew() {
    Sample::Renew();
    compositionOffset_ = 0;
  }

 protected:
  void Destroy() override { DestroyPooled(this); }

 private:
  LONG compositionOffset_ = 0;
};

class PictureFrame final : public Sample<IHostPictureFrame> {
 public:
  PictureFrame()
      : Sample(CLSID_HostPictureFrame, kKindPicture,
               {Property::Kind, Property::Discontinuity, Property::PictureFormat, Property::PictureFlags,
                Property::Stride, Property::DisplayWidth, Property::DisplayHeight}) {}

  // -1 asks for the picture's own buffer; other sizes behave as for any sample.
  HRESULT STDMETHODCALLTYPE Allocate(LONG bytes) override {
    if (bytes != -1) {
      const HRESULT hr = Sample::Allocate(bytes);
      if (SUCCEEDED(hr) && !allocated_) SetStride(width_ * 4);
      return hr;
    }
    if (!allocated_) return AllocatePicture();
    const std::int64_t need = static_cast<std::int64_t>(stride_) * height_;
    return capacity_ >= need ? S_OK : Reallocate(static_cast<LONG>(need));
  }

  HRESULT STDMETHODCALLTYPE put_PictureFormat(LONG format) override {
    bag_.Put(Property::PictureFormat, format);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AllocatePicture() override {
    const std::int64_t stride = static_cast<std::int64_t>(width_) * 4;
    const std::int64_t bytes = stride * height_;
    if (bytes > std::numeric_limits<LONG>::max()) return E_OUTOFMEMORY;
    const HRESULT hr = Reallocate(static_cast<LONG>(bytes));
    if (FAILED(hr)) return hr;
    SetStride(static_cast<LONG>(stride));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Width(LONG* width) override {
    if (width == nullptr) return E_POINTER;
    *width = width_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Width(LONG width) override {
    if (width < 0 || (allocated_ && static_cast<std::int64_t>(width) * 4 > stride_)) return E_INVALIDARG;
    width_ = width;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Height(LONG* height) override {
    if (height == nullptr) return E_POINTER;
    *height = height_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Height(LONG height) override {
    if (height < 0 || (allocated_ && static_cast<std::int64_t>(height) * stride_ > capacity_)) return E_INVALIDARG;
    height_ = height;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DisplayWidth(LONG width) override {
    bag_.Put(Property::DisplayWidth, width);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DisplayHeight(LONG height) override {
    bag_.Put(Property::DisplayHeight, height);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_PictureFlags(LONG flags) override {
    bag_.Put(Property::PictureFlags, flags);
    return S_OK;
  }

 private:
  void SetStride(LONG stride) {
    stride_ = stride;
    allocated_ = true;
    bag_.Put(Property::Stride, stride);
  }

  LONG width_ = 0;
  LONG height_ = 0;
  LONG stride_ = 0;
  bool allocated_ = false;
};

class AudioBuffer final : public Sample<IHostAudioBuffer> {
 public:
  AudioBuffer() : Sample(CLSID_HostAudioBuffer, kKindAudio, {Property::Kind, Property::Discontinuity}) {}

 protected:
  void Destroy() override { DestroyPooled(this); }
};

template <typename T>
T* NewObject() {
  return new (std::nothrow) T();
}
template <typename T>
T* NewPooledObject() {
  return !kThreadPools || SamplePool<T>::Gone() ? NewSample<T>() : SamplePool<T>::Mine().Make();
}
template <>
CompressedFrame* NewObject<CompressedFrame>() {
  return NewPooledObject<CompressedFrame>();
}
template <>
AudioBuffer* NewObject<AudioBuffer>() {
  return NewPooledObject<AudioBuffer>();
}

template <typename T>
HRESULT Create(IUnknown* outer, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  T* object = NewObject<T>();
  if (object == nullptr) return E_OUTOFMEMORY;
  return HandOut(object, riid, ppv);
}

template <typename I>
ComPtr<I> CreateAs(HRESULT (*creator)(IUnknown*, REFIID, void**)) {
  ComPtr<I> out;
  creator(nullptr, IidOf<I>(), out.put_void());
  return out;
}

}  // namespace

void ForgetKeptSamples() {
  if constexpr (kThreadPools) {
    if (!SamplePool<CompressedFrame>::Gone()) SamplePool<CompressedFrame>::Mine().Forget();
    if (!SamplePool<AudioBuffer>::Gone()) SamplePool<AudioBuffer>::Mine().Forget();
  }
}

HRESULT CreateHostCompressedFrame(IUnknown* outer, REFIID riid, void** ppv) {
  return Create<CompressedFrame>(outer, riid, ppv);
}
HRESULT CreateHostPictureFrame(IUnknown* outer, REFIID riid, void** ppv) {
  return Create<PictureFrame>(outer, riid, ppv);
}
HRESULT CreateHostAudioBuffer(IUnknown* outer, REFIID riid, void** ppv) {
  return Create<AudioBuffer>(outer, riid, ppv);
}

ComPtr<IHostAudioBuffer> NewAudioBuffer(const std::vector<BYTE>& bytes, const std::vector<BYTE>& more) {
  auto buffer = CreateAs<IHostAudioBuffer>(CreateHostAudioBuffer);
  constexpr auto kMost = static_cast<std::size_t>(std::numeric_limits<LONG>::max());
  if (!buffer || bytes.size() > kMost || more.size() > kMost - bytes.size() ||
      FAILED(buffer->Allocate(static_cast<LONG>(bytes.size() + more.size())))) {
    return {};
  }
  BYTE* data = nullptr;
  buffer->get_Data(&data);
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  if (!more.empty()) std::memcpy(data + bytes.size(), more.data(), more.size());
  return buffer;
}

ComPtr<IHostCompressedFrame> NewCompressedFrame(const std::vector<BYTE>& bytes, bool keyFrame) {
  auto frame = CreateAs<IHostCompressedFrame>(CreateHostCompressedFrame);
  if (!frame || bytes.size() > static_cast<std::size_t>(std::numeric_limits<LONG>::max()) ||
      FAILED(frame->Allocate(static_cast<LONG>(bytes.size())))) {
    return {};
  }
  BYTE* data = nullptr;
  frame->get_Data(&data);
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  frame->put_KeyFrameFlag(keyFrame ? 1 : 0);
  return frame;
}

ComPtr<IHostPictureFrame> NewPictureFrame(LONG width, LONG height) {
  auto picture = CreateAs<IHostPictureFrame>(CreateHostPictureFrame);
  if (!picture || FAILED(picture->put_Width(width)) || FAILED(picture->put_Height(height)) ||
      FAILED(picture->AllocatePicture())) {
    return {};
  }
  return picture;
}

std::vector<BYTE> SampleBytes(IHostSample* sample) {
  if (sample == nullptr) return {};
  BYTE* data = nullptr;
  LONG size = 0;
  if (FAILED(sample->get_Data(&data)) || FAILED(sample->get_Size(&size)) || data == nullptr || size <= 0) return {};
  return std::vector<BYTE>(data, data + size);
}

}  // namespace refhost
