// oleaut32's strings, variants, byte arrays and error information, behind
// the platform's own names: what the component hands a host is then what the
// host's system frees and reads. Apart from the platform's COM types (which
// must not meet the SDK's in one translation unit): pointers are untyped
// here, texts UTF-16, results HRESULTs.
#pragma once

#include <cstdint>
#include <string>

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

// The type library of the file at path (UTF-8; a module's first type-library
// resource), loaded without registering it; *library an ITypeLib.
std::int32_t LoadTypeLibrary(const std::string& path, void** library);
// The ITypeInfo of guid (an interface or a class) in library.
std::int32_t TypeInfoOfGuid(void* library, const void* guid, void** info);
// Records library, found at path (UTF-8), in the system registry / removes
// what that wrote, by the library's own identifier and version (S_FALSE
// when it was not recorded).
std::int32_t RegisterTypeLibrary(void* library, const std::string& path);
std::int32_t UnRegisterTypeLibrary(void* library);

}  // namespace win32_ole
