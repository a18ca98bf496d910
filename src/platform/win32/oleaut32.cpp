/*
 * Loads type libraries, looks up type descriptions in them, and adds or removes their registry
 * records. The ITypeLib that loading hands out is the untyped library the other calls take. None
 * of them releases it, so that reference stays with the caller.
 */
#include "platform/win32/oleaut32.h"

#include "platform/win32/wide_text.h"

#include <windows.h>
#include <oleauto.h>

namespace win32_ole {

std::int32_t LoadTypeLibrary(const std::string& path, void** library) {
  const std::wstring file = win32_text::Widen(path);
  return ::LoadTypeLibEx(file.c_str(), REGKIND_NONE, reinterpret_cast<ITypeLib**>(library));
}

std::int32_t TypeInfoOfGuid(void* library, const void* guid, void** info) {
  return static_cast<ITypeLib*>(library)->GetTypeInfoOfGuid(*static_cast<const GUID*>(guid),
                                                            reinterpret_cast<ITypeInfo**>(info));
}

std::int32_t RegisterTypeLibrary(void* library, const std::string& path) {
  std::wstring file = win32_text::Widen(path);
  return ::RegisterTypeLib(static_cast<ITypeLib*>(library), file.data(), nullptr);
}

std::int32_t UnRegisterTypeLibrary(void* library) {
  auto* typeLib = static_cast<ITypeLib*>(library);
  TLIBATTR* attributes = nullptr;
  // Once this succeeds, each way out must hand the attributes back through ReleaseTLibAttr, and
  // only after UnRegisterTypeLib has read them.
  HRESULT hr = typeLib->GetLibAttr(&attributes);
  if (FAILED(hr)) return hr;
  // A library that was never recorded is as good as removed (the systems
  // differ in what they answer for it).
  wchar_t libid[40] = {};
  StringFromGUID2(attributes->guid, libid, 40);
  wchar_t version[40] = {};
  // Version keys are hexadecimal: 1.10 is looked up as "1.a". A decimal key would miss it and
  // answer S_FALSE with the record still in place.
  _snwprintf(version, 39, L"%x.%x", attributes->wMajorVerNum, attributes->wMinorVerNum);
  const std::wstring key = std::wstring(L"TypeLib\\") + libid + L"\\" + version;
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
    typeLib->ReleaseTLibAttr(attributes);
    return S_FALSE;
  }
  RegCloseKey(handle);
  hr = ::UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum, attributes->lcid,
                           attributes->syskind);
  typeLib->ReleaseTLibAttr(attributes);
  return hr;
}

}  // namespace win32_ole
