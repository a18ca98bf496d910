#include "platform/error_info.h"

#include <atomic>
#include <utility>

#include "platform/bstr.h"
#include "platform/com_ptr.h"

namespace {

class ErrorObject final : public IErrorInfo, public ICreateErrorInfo {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IErrorInfo) {
      *ppv = static_cast<IErrorInfo*>(this);
    } else if (riid == IID_ICreateErrorInfo) {
      *ppv = static_cast<ICreateErrorInfo*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  HRESULT STDMETHODCALLTYPE GetGUID(GUID* out) override {
    if (out == nullptr) return E_POINTER;
    *out = guid_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* out) override { return CopyOut(source_, out); }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* out) override { return CopyOut(description_, out); }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* out) override { return CopyOut(helpFile_, out); }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* out) override {
    if (out == nullptr) return E_POINTER;
    *out = helpContext_;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR text) override { return Store(source_, text); }
  HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR text) override { return Store(description_, text); }
  HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR text) override { return Store(helpFile_, text); }
  HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD context) override {
    helpContext_ = context;
    return S_OK;
  }

 private:
  static HRESULT CopyOut(const CBstr& value, BSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = value.Copy();
    return S_OK;
  }
  static HRESULT Store(CBstr& slot, LPOLESTR text) {
    slot = CBstr(text);
    return S_OK;
  }

  std::atomic<ULONG> refs_{1};
  GUID guid_{};
  CBstr source_;
  CBstr description_;
  CBstr helpFile_;
  DWORD helpContext_ = 0;
};

#if defined(_WIN32)
// The mingw runtime may free a thread's thread_local storage before it runs
// the destructors of the objects there, so the slot is a plain pointer that
// needs none; the last error object of a thread that ends stays unreleased.
thread_local IErrorInfo* threadError = nullptr;
#else
thread_local ComPtr<IErrorInfo> threadError;
#endif

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** out) {
  if (out == nullptr) return E_INVALIDARG;
  auto* object = new (std::nothrow) ErrorObject();
  if (object == nullptr) {
    *out = nullptr;
    return E_OUTOFMEMORY;
  }
  *out = object;
  return S_OK;
}

HRESULT SetErrorInfo(ULONG, IErrorInfo* info) {
#if defined(_WIN32)
  if (info != nullptr) info->AddRef();
  if (threadError != nullptr) threadError->Release();
  threadError = info;
#else
  threadError = ComPtr<IErrorInfo>(info);
#endif
  return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** out) {
  if (out == nullptr) return E_INVALIDARG;
#if defined(_WIN32)
  *out = std::exchange(threadError, nullptr);
#else
  *out = threadError.Detach();
#endif
  return *out ? S_OK : S_FALSE;
}
