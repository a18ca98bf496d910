// ole32's object creation and class registration, apart from the platform's
// COM types (see oleaut32.h). Pointers are untyped, results HRESULTs.
#pragma once

#include <cstdint>

namespace win32_ole {

std::int32_t CoCreateInstance(const void* clsid, void* outer, std::uint32_t context, const void* iid, void** object);
// Registers factory (an IClassFactory) for clsid in the given contexts, for
// any number of objects; the cookie revokes it.
std::int32_t CoRegisterClassObject(const void* clsid, void* factory, std::uint32_t context, std::uint32_t* cookie);
std::int32_t CoRevokeClassObject(std::uint32_t cookie);

}  // namespace win32_ole
