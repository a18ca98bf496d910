// oleaut32's strings, variants, byte arrays and error information, behind
// the platform's own names: what the component hands a host is then what the
// host's system frees and reads. Apart from the platform's COM types (which
// must not meet the SDK's in one translation unit): pointers are untyped
// here, texts UTF-16, results HRESULTs.
#pragma once

#include <cstdint>

namespace win32_ole {

char16_t* SysAllocStringLen(const char16_t* text, std::uint32_t length);
void SysFreeString(char16_t* text);
std::uint32_t SysStringByteLen(const char16_t* text);

void VariantInit(void* variant);
std::int32_t VariantClear(void* variant);
std::int32_t VariantCopy(void* dest, const void* src);

void* SafeArrayCreateVector(std::uint16_t vt, std::int32_t lowerBound, std::uint32_t count);
std::int32_t SafeArrayDestroy(void* array);
std::int32_t SafeArrayAccessData(void* array, void** data);
std::int32_t SafeArrayUnaccessData(void* array);
std::int32_t SafeArrayCopy(void* src, void** dest);

std::int32_t CreateErrorInfo(void** createErrorInfo);
std::int32_t SetErrorInfo(std::uint32_t reserved, void* errorInfo);
std::int32_t GetErrorInfo(std::uint32_t reserved, void** errorInfo);

}  // namespace win32_ole
