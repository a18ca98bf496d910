// On Windows the platform's BSTR, VARIANT, SAFEARRAY and error-information
// functions are oleaut32's, so that what crosses to a host is what its
// system frees and reads. The types are layout-equal; only their C++ names
// differ from the SDK's.
#include <cstring>

#include "platform/bstr.h"
#include "platform/error_info.h"
#include "platform/variant.h"
#include "platform/win32/oleaut32.h"

BSTR SysAllocStringLen(const OLECHAR* text, UINT len) {
  BSTR result = win32_ole::SysAllocStringLen(text, len);
  // Without a text the system leaves the characters as they were.
  if (result != nullptr && text == nullptr) std::memset(result, 0, static_cast<std::size_t>(len) * sizeof(OLECHAR));
  return result;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  UINT n = 0;
  while (text[n] != 0) ++n;
  return win32_ole::SysAllocStringLen(text, n);
}

void SysFreeString(BSTR text) { win32_ole::SysFreeString(text); }
UINT SysStringByteLen(BSTR text) { return win32_ole::SysStringByteLen(text); }
UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

void VariantInit(VARIANT* v) { win32_ole::VariantInit(v); }
// Null pointers are refused as the platform promises; not every system
// checks them.
HRESULT VariantClear(VARIANT* v) { return v == nullptr ? E_INVALIDARG : win32_ole::VariantClear(v); }
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  return dest == nullptr || src == nullptr ? E_INVALIDARG : win32_ole::VariantCopy(dest, src);
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count) {
  return static_cast<SAFEARRAY*>(win32_ole::SafeArrayCreateVector(vt, lowerBound, count));
}
HRESULT SafeArrayDestroy(SAFEARRAY* array) { return win32_ole::SafeArrayDestroy(array); }
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) { return win32_ole::SafeArrayAccessData(array, data); }
HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return win32_ole::SafeArrayUnaccessData(array); }
HRESULT SafeArrayCopy(SAFEARRAY* src, SAFEARRAY** dest) {
  return win32_ole::SafeArrayCopy(src, reinterpret_cast<void**>(dest));
}

HRESULT CreateErrorInfo(ICreateErrorInfo** out) {
  return win32_ole::CreateErrorInfo(reinterpret_cast<void**>(out));
}
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info) { return win32_ole::SetErrorInfo(reserved, info); }
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** out) {
  return win32_ole::GetErrorInfo(reserved, reinterpret_cast<void**>(out));
}
