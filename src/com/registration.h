// The registry keys of the class: what DllRegisterServer writes and
// DllUnregisterServer removes, under the classes root "HKCR" — of the system
// registry on Windows, of the platform's registry store elsewhere.
#pragma once

#include <string>

#include "platform/com_types.h"
#include "platform/registry_editor.h"

// Writes both ProgIDs, the class key (replaced whole) with modulePath as its
// in-process server, and the application-identifier keys.
void WriteClassKeys(CRegistryEditor& registry, const std::string& modulePath);
// Removes what WriteClassKeys writes; the "CLSID" and "AppID" roots stay.
void RemoveClassKeys(CRegistryEditor& registry);

// DllRegisterServer / DllUnregisterServer: the keys (and on Windows the
// embedded type library) for the module at modulePath. SELFREG_E_CLASS when
// the keys cannot be written, SELFREG_E_TYPELIB when the type library cannot
// be recorded or removed.
HRESULT RegisterServer(const std::string& modulePath);
HRESULT UnregisterServer();
