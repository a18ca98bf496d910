// The module's exports: the only symbols the in-process server makes
// visible (with the linker's export list beside this file, and the .def
// file on Windows, where DllMain, in dll_main.cpp, is the fifth).
#include "com/class_factory.h"
#include "com/module.h"
#include "com/registration.h"
#include "component/guard.h"
#include "platform/inproc_module.h"
#include "voziridarud3/voziridarud3.h"

namespace {

// The module's own file: any address inside it will do.
std::string ThisModulePath() { return ModuleFileName(reinterpret_cast<const void*>(&DllRegisterServer)); }

}  // namespace

extern "C" VOZI_MODULE_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  return EdgeCall([&]() -> HRESULT {
    if (rclsid != CLSID_CFLVFile3) return CLASS_E_CLASSNOTAVAILABLE;
    return CFLVFile3Factory::Instance().QueryInterface(riid, ppv);
  });
}

extern "C" VOZI_MODULE_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow() { return ModuleCanUnload() ? S_OK : S_FALSE; }

extern "C" VOZI_MODULE_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() {
  return EdgeCall([]() -> HRESULT {
    const std::string path = ThisModulePath();
    if (path.empty()) return E_FAIL;
    return EditRegistryStore([&](CRegistry& registry) { WriteClassKeys(registry, path); }) ? S_OK : SELFREG_E_CLASS;
  });
}

extern "C" VOZI_MODULE_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() {
  return EdgeCall([]() -> HRESULT {
    return EditRegistryStore([](CRegistry& registry) { RemoveClassKeys(registry); }) ? S_OK : SELFREG_E_CLASS;
  });
}
