#include "platform/inproc_module.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

#include "platform/com_ptr.h"

namespace {

template <typename Function>
Function Lookup(void* handle, const char* name) {
  return reinterpret_cast<Function>(dlsym(handle, name));
}

std::string RealPath(const char* path) {
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path, nullptr), &free);
  return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace

std::optional<InprocServerExports> LoadInprocServer(const std::string& path, std::string* error) {
  // Never closed: objects and factories of the module may outlive any owner.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error != nullptr) *error = dlerror();
    return std::nullopt;
  }
  InprocServerExports exports;
  exports.getClassObject = Lookup<DllGetClassObjectFunction>(handle, "DllGetClassObject");
  exports.canUnloadNow = Lookup<DllCanUnloadNowFunction>(handle, "DllCanUnloadNow");
  exports.registerServer = Lookup<DllRegisterServerFunction>(handle, "DllRegisterServer");
  exports.unregisterServer = Lookup<DllUnregisterServerFunction>(handle, "DllUnregisterServer");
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
  const HRESULT hr = module.getClassObject(clsid, IID_IClassFactory, factory.put_void());
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(outer, riid, ppv);
}

std::string ModuleFileName(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  return RealPath(info.dli_fname);
}

std::string ProgramFileName() { return RealPath("/proc/self/exe"); }
