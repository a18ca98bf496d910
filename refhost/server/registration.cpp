// refhost.dll's entry point and its registration in the system registry:
// HKCR\CLSID\{class id} with the class's name, InprocServer32 naming this
// file, ThreadingModel "Both" (an object lives in the apartment of the
// thread that makes it, single-threaded or the multithreaded one, so a host
// in either kind of apartment gets them without marshalling).
#include <windows.h>
#include <olectl.h>

#include <exception>
#include <string>

#include "platform/edge_call.h"
#include "refhost/server/served_classes.h"

namespace {

HMODULE g_module = nullptr;

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::wstring ThisModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(g_module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

bool SetText(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY opened = nullptr;
  if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const LONG set = RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(opened);
  return set == ERROR_SUCCESS;
}

std::wstring ClassKey(const refhost::server::ServedClass& served) { return L"CLSID\\" + Wide(served.clsid); }

HRESULT Register() {
  const std::wstring path = ThisModulePath();
  if (path.empty()) return E_FAIL;
  for (const refhost::server::ServedClass& served : refhost::server::ServedClasses()) {
    const std::wstring key = ClassKey(served);
    const std::wstring server = key + L"\\InprocServer32";
    if (!SetText(HKEY_CLASSES_ROOT, key, nullptr, Wide(served.name)) ||
        !SetText(HKEY_CLASSES_ROOT, server, nullptr, path) ||
        !SetText(HKEY_CLASSES_ROOT, server, L"ThreadingModel", L"Both")) {
      return SELFREG_E_CLASS;
    }
  }
  return S_OK;
}

HRESULT Unregister() {
  HRESULT result = S_OK;
  for (const refhost::server::ServedClass& served : refhost::server::ServedClasses()) {
    const LONG removed = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey(served).c_str());
    if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) result = SELFREG_E_CLASS;
  }
  return result;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() { return EdgeCall(Register); }
extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() { return EdgeCall(Unregister); }
