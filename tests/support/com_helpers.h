// Small COM helpers for tests.
#pragma once

#include "platform/com_interfaces.h"

// The current reference count of object (AddRef then Release).
inline ULONG RefCount(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// The counting IUnknown half and the do-nothing IDispatch half of a test
// double for an interface derived from IDispatch; the double adds its own
// QueryInterface and methods. refs starts at what the test holds (one
// reference unless it says otherwise) and never deletes: the test owns the
// object.
template <class Interface>
class CTestDispatch : public Interface {
 public:
  explicit CTestDispatch(ULONG held = 1) : refs(held) {}
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  ULONG refs;
};
