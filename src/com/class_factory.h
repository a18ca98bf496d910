// The class factory of CFLVFile3: one per module, its references held as
// module locks.
#pragma once

#include "platform/com_interfaces.h"

class CFLVFile3Factory final : public IClassFactory {
 public:
  // The module's one factory, without a new reference.
  static CFLVFile3Factory& Instance();

  // IClassFactory and IUnknown; anything else E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  // The first reference locks the module, the last one unlocks it; a
  // Release with no reference left does nothing.
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // One new CFLVFile3 per call (see CFLVFile3Object::Create).
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override;
  // Locks (non-zero) or unlocks the module.
  HRESULT STDMETHODCALLTYPE LockServer(int fLock) override;
};
