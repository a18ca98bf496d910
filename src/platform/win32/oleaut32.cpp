#include "platform/win32/oleaut32.h"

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

}  // namespace win32_ole
