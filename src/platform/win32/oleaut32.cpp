#include "platform/win32/oleaut32.h"

#include "platform/win32/wide_text.h"

#include <windows.h>
#include <oleauto.h>

namespace win32_ole {
namespace {

const OLECHAR* Ole(const char16_t* text) { return reinterpret_cast<const OLECHAR*>(text); }
BSTR Ole(char16_t* text) { return reinterpret_cast<BSTR>(text); }
VARIANT* Variant(void* v) { return static_cast<VARIANT*>(v); }
SAFEARRAY* Array(void* a) { return static_cast<SAFEARRAY*>(a); }

}  // namespace

char16_t* SysAllocStringLen(const char16_t* text, std::uint32_t length) {
  return reinterpret_cast<char16_t*>(::SysAllocStringLen(Ole(text), length));
}
void SysFreeString(char16_t* text) { ::SysFreeString(Ole(text)); }
std::uint32_t SysStringByteLen(const char16_t* text) { return ::SysStringByteLen(Ole(const_cast<char16_t*>(text))); }

void VariantInit(void* variant) { ::VariantInit(Variant(variant)); }
std::int32_t VariantClear(void* variant) { return ::VariantClear(Variant(variant)); }
std::int32_t VariantCopy(void* dest, const void* src) {
  // The SDK's source parameter is not const; the copy does not change it.
  return ::VariantCopy(Variant(dest), Variant(const_cast<void*>(src)));
}

void* SafeArrayCreateVector(std::uint16_t vt, std::int32_t lowerBound, std::uint32_t count) {
  return ::SafeArrayCreateVector(vt, lowerBound, count);
}
std::int32_t SafeArrayDestroy(void* array) { return ::SafeArrayDestroy(Array(array)); }
std::int32_t SafeArrayAccessData(void* array, void** data) { return ::SafeArrayAccessData(Array(array), data); }
std::int32_t SafeArrayUnaccessData(void* array) { return ::SafeArrayUnaccessData(Array(array)); }
std::int32_t SafeArrayCopy(void* src, void** dest) {
  return ::SafeArrayCopy(Array(src), reinterpret_cast<SAFEARRAY**>(dest));
}

std::int32_t CreateErrorInfo(void** createErrorInfo) {
  return ::CreateErrorInfo(reinterpret_cast<ICreateErrorInfo**>(createErrorInfo));
}
std::int32_t SetErrorInfo(std::uint32_t reserved, void* errorInfo) {
  return ::SetErrorInfo(reserved, static_cast<IErrorInfo*>(errorInfo));
}
std::int32_t GetErrorInfo(std::uint32_t reserved, void** errorInfo) {
  return ::GetErrorInfo(reserved, reinterpret_cast<IErrorInfo**>(errorInfo));
}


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
  HRESULT hr = typeLib->GetLibAttr(&attributes);
  if (FAILED(hr)) return hr;
  // A library that was never recorded is as good as removed (the systems
  // differ in what they answer for it).
  wchar_t libid[40] = {};
  StringFromGUID2(attributes->guid, libid, 40);
  wchar_t version[40] = {};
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
