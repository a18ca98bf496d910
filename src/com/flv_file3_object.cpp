#include "com/flv_file3_object.h"

#include "com/module.h"

HRESULT CFLVFile3Object::Create(IUnknown* outer, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (outer != nullptr && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  return EdgeCall([&]() -> HRESULT {
    auto* object = new CFLVFile3Object(outer);
    // The creation's own reference, given up on every way out: the object
    // goes away here when final construction fails or throws, or when riid
    // is not answered.
    object->InternalAddRef();
    struct Drop {
      CFLVFile3Object* object;
      ~Drop() { object->InternalRelease(); }
    } drop{object};
    HRESULT hr = object->FinalConstruct();
    if (SUCCEEDED(hr)) hr = object->NonDelegatingQueryInterface(riid, ppv);
    return hr;
  });
}

CFLVFile3Object::CFLVFile3Object(IUnknown* outer) : outer_(outer) { ModuleObjectCreated(); }

CFLVFile3Object::~CFLVFile3Object() { ModuleObjectDestroyed(); }

HRESULT CFLVFile3Object::QueryInterface(REFIID riid, void** ppv) {
  // The outer object is foreign code: what it throws stops here too.
  return EdgeCall([&] {
    return outer_ != nullptr ? outer_->QueryInterface(riid, ppv) : NonDelegatingQueryInterface(riid, ppv);
  });
}
ULONG CFLVFile3Object::AddRef() { return outer_ != nullptr ? outer_->AddRef() : InternalAddRef(); }
ULONG CFLVFile3Object::Release() { return outer_ != nullptr ? outer_->Release() : InternalRelease(); }

HRESULT CFLVFile3Object::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  const HRESULT hr = InternalQueryInterface(riid, ppv);
  if (hr != E_NOINTERFACE || riid != IID_IUnknown) return hr;
  // The object's identity: its default interface, or the non-delegating
  // unknown the outer object holds.
  IUnknown* identity = outer_ != nullptr ? static_cast<IUnknown*>(&inner_) : static_cast<IFLVFile3*>(this);
  InternalAddRef();
  *ppv = identity;
  return S_OK;
}

ULONG CFLVFile3Object::InternalAddRef() { return ++refs_; }

ULONG CFLVFile3Object::InternalRelease() {
  const ULONG n = --refs_;
  if (n == 0) {
    // Keep the object alive while the final CloseFile calls through the interface.
    refs_ = 1;
    FinalRelease();
    delete this;
  }
  return n;
}

HRESULT CFLVFile3Object::CInnerUnknown::QueryInterface(REFIID riid, void** ppv) {
  return owner_->NonDelegatingQueryInterface(riid, ppv);
}
ULONG CFLVFile3Object::CInnerUnknown::AddRef() { return owner_->InternalAddRef(); }
ULONG CFLVFile3Object::CInnerUnknown::Release() { return owner_->InternalRelease(); }
