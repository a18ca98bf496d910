/*
 * Hands out one static factory whose reference count only decides whether it holds a module lock;
 * reaching zero destroys nothing. LockServer adds to the same module lock count, and object
 * creation is passed on to CFLVFile3Object::Create.
 */
#include "com/class_factory.h"

#include <atomic>

#include "com/flv_file3_object.h"
#include "com/module.h"
#include "platform/com_ptr.h"

namespace {
std::atomic<ULONG> gFactoryRefs{0};
}  // namespace

CFLVFile3Factory& CFLVFile3Factory::Instance() {
  static CFLVFile3Factory factory;
  return factory;
}

HRESULT CFLVFile3Factory::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  *ppv = static_cast<IClassFactory*>(this);
  AddRef();
  return S_OK;
}

ULONG CFLVFile3Factory::AddRef() {
  const ULONG n = ++gFactoryRefs;
  if (n == 1) ModuleLock();
  return n;
}

ULONG CFLVFile3Factory::Release() {
  ULONG n = gFactoryRefs.load();
  // A failed exchange reloads n, so the zero test is repeated on the current count and it cannot
  // wrap below zero.
  while (n > 0 && !gFactoryRefs.compare_exchange_weak(n, n - 1)) {
  }
  if (n == 0) return 0;
  if (n == 1) ModuleUnlock();
  return n - 1;
}

HRESULT CFLVFile3Factory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
  return CFLVFile3Object::Create(pUnkOuter, riid, ppv);
}

HRESULT CFLVFile3Factory::LockServer(int fLock) {
  if (fLock != 0) {
    ModuleLock();
  } else {
    ModuleUnlock();
  }
  return S_OK;
}
