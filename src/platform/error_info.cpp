// The platform's own per-thread error information, where the system has
// none (on Windows it is oleaut32's: win32/ole_automation.cpp).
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

// The thread's error object, one reference held. Every interface call of a
// host sets or clears it, so it is a plain pointer, found without the
// initialisation check of an object with a destructor; the holder below,
// made when the first object is set, releases it when the thread ends.
// Initial-exec, as the class table's thread listing (class_table.cpp).
[[gnu::tls_model("initial-exec")]] thread_local IErrorInfo* threadError = nullptr;

struct ThreadErrorHolder {
  bool made = false;
  ~ThreadErrorHolder() {
    if (IErrorInfo* info = std::exchange(threadError, nullptr)) info->Release();
  }
};
thread_local ThreadErrorHolder threadErrorHolder;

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

namespace {

// Puts info (which may be null) in the thread's slot.
[[gnu::noinline]] void ReplaceThreadError(IErrorInfo* info) {
  if (info != nullptr) {
    threadErrorHolder.made = true;
    info->AddRef();
  }
  if (IErrorInfo* old = std::exchange(threadError, info)) old->Release();
}

}  // namespace

HRESULT SetErrorInfo(ULONG, IErrorInfo* info) {
  // A host clears the slot before each call it makes; it is mostly empty.
  if (info != nullptr || threadError != nullptr) ReplaceThreadError(info);
  return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = std::exchange(threadError, nullptr);
  return *out ? S_OK : S_FALSE;
}
