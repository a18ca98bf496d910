/*
 * Forwards untyped class-object calls to ole32, casting each pointer to the COM type the system
 * expects; the identifiers are dereferenced, so they must not be null.
 */
#include "platform/win32/ole32.h"

#include <windows.h>
#include <objbase.h>

namespace win32_ole {

std::int32_t CoCreateInstance(const void* clsid, void* outer, std::uint32_t context, const void* iid, void** object) {
  return ::CoCreateInstance(*static_cast<const CLSID*>(clsid), static_cast<IUnknown*>(outer), context,
                            *static_cast<const IID*>(iid), object);
}

std::int32_t CoRegisterClassObject(const void* clsid, void* factory, std::uint32_t context, std::uint32_t* cookie) {
  // Starts at 0 so that a failure that sets nothing still leaves a defined value in cookie, which
  // is written on either outcome.
  DWORD value = 0;
  const HRESULT hr = ::CoRegisterClassObject(*static_cast<const CLSID*>(clsid), static_cast<IUnknown*>(factory),
                                             context, REGCLS_MULTIPLEUSE, &value);
  *cookie = value;
  return hr;
}

std::int32_t CoRevokeClassObject(std::uint32_t cookie) { return ::CoRevokeClassObject(cookie); }

}  // namespace win32_ole
