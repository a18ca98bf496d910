#include "object/type_library.h"

#if defined(_WIN32)
#include <mutex>

#include "platform/com_ptr.h"
#include "platform/module_loader.h"
#include "platform/win32/oleaut32.h"

namespace {

std::mutex gLibraryMutex;
// The ITypeLib loaded from this module's file; null until the first use.
IUnknown* gLibrary = nullptr;

// The module's own file: any address inside it will do.
std::string ModulePath() { return ModuleFileName(reinterpret_cast<const void*>(&ModuleTypeInfo)); }

// The library, loaded now if it is not kept yet, with a reference for the
// caller.
HRESULT LoadModuleLibrary(ComPtr<IUnknown>& library) {
  std::lock_guard<std::mutex> lock(gLibraryMutex);
  if (gLibrary == nullptr) {
    const std::string path = ModulePath();
    if (path.empty()) return E_FAIL;
    void* loaded = nullptr;
    const HRESULT hr = win32_ole::LoadTypeLibrary(path, &loaded);
    if (FAILED(hr)) return hr;
    gLibrary = static_cast<IUnknown*>(loaded);
  }
  gLibrary->AddRef();
  library = ComPtr<IUnknown>::Attach(gLibrary);
  return S_OK;
}

}  // namespace

HRESULT ModuleTypeInfo(REFGUID guid, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  ComPtr<IUnknown> library;
  const HRESULT hr = LoadModuleLibrary(library);
  if (FAILED(hr)) return hr;
  return win32_ole::TypeInfoOfGuid(library.get(), &guid, reinterpret_cast<void**>(info));
}

void ReleaseModuleTypeLibrary() {
  IUnknown* library = nullptr;
  {
    std::lock_guard<std::mutex> lock(gLibraryMutex);
    library = gLibrary;
    gLibrary = nullptr;
  }
  if (library != nullptr) library->Release();
}

HRESULT RegisterModuleTypeLibrary() {
  ComPtr<IUnknown> library;
  const HRESULT hr = LoadModuleLibrary(library);
  if (FAILED(hr)) return hr;
  return win32_ole::RegisterTypeLibrary(library.get(), ModulePath());
}

HRESULT UnregisterModuleTypeLibrary() {
  ComPtr<IUnknown> library;
  const HRESULT hr = LoadModuleLibrary(library);
  if (FAILED(hr)) return hr;
  return win32_ole::UnRegisterTypeLibrary(library.get());
}

#else

HRESULT ModuleTypeInfo(REFGUID, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  // The module carries no type library on this platform.
  return E_FAIL;
}

void ReleaseModuleTypeLibrary() {}

#endif
