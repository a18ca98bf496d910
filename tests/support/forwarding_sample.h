// Reference host samples behind wrappers that forward every operation, so
// a test can change one of them or serve a sample that answers fewer
// interfaces than refhost's.
#pragma once

#include <type_traits>
#include <utility>

#include "platform/class_table.h"
#include "refhost/com_object.h"
#include "refhost/inspect.h"

// A reference host sample behind a wrapper that forwards every sample
// operation, so a test can change one of them; the marks still read back
// through the inner object.
template <typename I>
class ForwardingSample : public refhost::ComObject<I> {
 public:
  explicit ForwardingSample(ComPtr<I> inner) : inner_(std::move(inner)) {}
  HRESULT STDMETHODCALLTYPE get_Kind(LONG* kind) override { return inner_->get_Kind(kind); }
  HRESULT STDMETHODCALLTYPE Allocate(LONG bytes) override { return inner_->Allocate(bytes); }
  HRESULT STDMETHODCALLTYPE get_Data(BYTE** data) override { return inner_->get_Data(data); }
  HRESULT STDMETHODCALLTYPE get_Capacity(LONG* capacity) override { return inner_->get_Capacity(capacity); }
  HRESULT STDMETHODCALLTYPE get_Size(LONG* size) override { return inner_->get_Size(size); }
  HRESULT STDMETHODCALLTYPE put_Size(LONG size) override { return inner_->put_Size(size); }
  HRESULT STDMETHODCALLTYPE put_Discontinuity(VARIANT_BOOL value) override { return inner_->put_Discontinuity(value); }
  HRESULT STDMETHODCALLTYPE get_StartTime(double* ms) override { return inner_->get_StartTime(ms); }
  HRESULT STDMETHODCALLTYPE put_StartTime(double ms) override { return inner_->put_StartTime(ms); }
  HRESULT STDMETHODCALLTYPE get_Duration(double* ms) override { return inner_->get_Duration(ms); }
  HRESULT STDMETHODCALLTYPE put_Duration(double ms) override { return inner_->put_Duration(ms); }

  // Serves clsid with Wrapper objects around refhost objects made by create.
  template <typename Wrapper>
  static void Serve(REFCLSID clsid, HRESULT (*create)(IUnknown*, REFIID, void**)) {
    RegisterClassObject(clsid, [create](IUnknown*, REFIID riid, void** ppv) -> HRESULT {
      ComPtr<I> inner;
      const HRESULT hr = create(nullptr, IidOf<I>(), inner.put_void());
      if (FAILED(hr)) return hr;
      return refhost::HandOut(new Wrapper(std::move(inner)), riid, ppv);
    });
  }

 protected:
  I* Inner() const { return inner_.get(); }

  IUnknown* Find(REFIID riid) override {
    if (riid == IidOf<I>() || riid == IID_IHostSample) return this->Identity();
    if constexpr (std::is_base_of_v<IHostVideoFrame, I>) {
      if (riid == IID_IHostVideoFrame) return this->Identity();
    }
    if (riid == IID_IRefHostInspect) {
      ComPtr<IUnknown> inspect;
      inner_->QueryInterface(riid, inspect.put_void());
      return inspect.get();  // the inner object keeps it alive
    }
    return nullptr;
  }

 private:
  ComPtr<I> inner_;
};

// A compressed frame that answers only the host's own interfaces (and
// IRefHostInspect): no composition offset, as a host that knows nothing of it.
class ForwardingCompressedFrame : public ForwardingSample<IHostCompressedFrame> {
 public:
  using ForwardingSample::ForwardingSample;
  HRESULT STDMETHODCALLTYPE put_FourCC(LONG fourCC) override { return Inner()->put_FourCC(fourCC); }
  HRESULT STDMETHODCALLTYPE get_IsKeyFrame(VARIANT_BOOL* key) override { return Inner()->get_IsKeyFrame(key); }
  HRESULT STDMETHODCALLTYPE put_KeyFrameFlag(LONG flag) override { return Inner()->put_KeyFrameFlag(flag); }
};
