// What every class object of ours shares: IClassFactory as its one
// interface, an exact reference count (deleted with its last reference),
// and CreateInstance's frame around a creator at the COM edge.
#pragma once

#include <atomic>

#include "platform/com_interfaces.h"
#include "platform/edge_call.h"

class CClassFactoryBase : public IClassFactory {
 public:
  CClassFactoryBase() = default;
  CClassFactoryBase(const CClassFactoryBase&) = delete;
  CClassFactoryBase& operator=(const CClassFactoryBase&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~CClassFactoryBase() = default;

  // ppv checked and cleared, create run where nothing it throws can unwind
  // through the system's COM libraries, and ppv null again on failure.
  template <typename Create>
  static HRESULT CreateAtEdge(void** ppv, Create&& create) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    return CreateByEdgeCall(ppv, create);
  }

 private:
  std::atomic<ULONG> refs_{1};
};
