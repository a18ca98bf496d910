#include "platform/module_loader.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace {

std::string FileNameOf(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A name that fills the buffer may have been cut short.
    if (n < path.size()) return win32_text::Narrow(path.data(), static_cast<int>(n));
    path.resize(path.size() * 2);
  }
}

}  // namespace

namespace module_loader {

void* Load(const std::string& path, std::string* error) {
  // Never freed: objects and factories of the module may outlive any owner.
  HMODULE module = LoadLibraryW(win32_text::Widen(path).c_str());
  if (module == nullptr && error != nullptr) {
    *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
  }
  return reinterpret_cast<void*>(module);
}

void* Find(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace module_loader

std::string ModuleFileName(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module)) {
    return {};
  }
  return FileNameOf(module);
}

std::string ProgramFileName() { return FileNameOf(nullptr); }
