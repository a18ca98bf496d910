/*
 * Loads an in-process COM server, collects its entry points by name, and creates objects through
 * its class factory. The library handle is not kept in the result, so the exports are usable only
 * while the library stays loaded.
 */
#include "platform/inproc_module.h"

#include "platform/com_ptr.h"

namespace {

template <typename Function>
Function Lookup(void* library, const char* name) {
  return reinterpret_cast<Function>(module_loader::Find(library, name));
}

}  // namespace

std::optional<InprocServerExports> LoadInprocServer(const std::string& path, std::string* error) {
  void* library = module_loader::Load(path, error);
  if (library == nullptr) return std::nullopt;
  InprocServerExports exports;
  exports.getClassObject = Lookup<DllGetClassObjectFunction>(library, "DllGetClassObject");
  exports.canUnloadNow = Lookup<DllCanUnloadNowFunction>(library, "DllCanUnloadNow");
  exports.registerServer = Lookup<DllRegisterServerFunction>(library, "DllRegisterServer");
  exports.unregisterServer = Lookup<DllUnregisterServerFunction>(library, "DllUnregisterServer");
  // Only this export is required; the other three may be null and need a check before use.
  if (exports.getClassObject == nullptr) {
    if (error != nullptr) *error = path + " has no DllGetClassObject";
    return std::nullopt;
  }
  return exports;
}

HRESULT CreateInstanceFromModule(const InprocServerExports& module, REFCLSID clsid, IUnknown* outer, REFIID riid,
                                 void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  ComPtr<IClassFactory> factory;
  // getClassObject is called without a null check; exports returned by LoadInprocServer have it
  // set.
  const HRESULT hr = module.getClassObject(clsid, IID_IClassFactory, factory.put_void());
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(outer, riid, ppv);
}
