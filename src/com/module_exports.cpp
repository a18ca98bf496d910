// The module's exports: the only symbols the in-process server makes
// visible (with the linker's export list beside this file, and the .def
// file on Windows, where DllMain, in dll_main.cpp, is the fifth).
#include "com/class_factory.h"
#include "com/module.h"
#include "com/registration.h"
#include "object/type_library.h"
#include "component/guard.h"
#include "voziridarud3/voziridarud3.h"

extern "C" VOZI_MODULE_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  return EdgeCall([&]() -> HRESULT {
    if (rclsid != CLSID_CFLVFile3) return CLASS_E_CLASSNOTAVAILABLE;
    return CFLVFile3Factory::Instance().QueryInterface(riid, ppv);
  });
}

extern "C" VOZI_MODULE_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  if (!ModuleCanUnload()) return S_FALSE;
  // Let go of the kept type library before the module goes: loading it may
  // have taken a reference on the module's file.
  ReleaseModuleTypeLibrary();
  return S_OK;
}

extern "C" VOZI_MODULE_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() {
  return EdgeCall([]() -> HRESULT {
    const std::string path = ModulePath();
    if (path.empty()) return E_FAIL;
    return RegisterServer(path);
  });
}

extern "C" VOZI_MODULE_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() {
  return EdgeCall([] { return UnregisterServer(); });
}
