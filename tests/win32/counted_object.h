// A COM object for tests written on the system's headers alone: it lives on
// the test's stack, counts its references (never deleting itself) and
// answers IUnknown and the interfaces listed.
#pragma once

#include <windows.h>
#include <ole2.h>

template <typename Interface, const IID&... Iids>
class CountedObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    const bool known = IsEqualIID(riid, IID_IUnknown) || (IsEqualIID(riid, Iids) || ...);
    *ppv = known ? static_cast<Interface*>(this) : nullptr;
    if (!known) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }

  ULONG refs = 1;
};
