// oleaut32's type libraries, for the component's type information and
// registration. Pointers are untyped, results HRESULTs.
#pragma once

#include <cstdint>
#include <string>

namespace win32_ole {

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
