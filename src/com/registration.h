// The registry keys of the class: what DllRegisterServer writes and
// DllUnregisterServer removes, under the classes root "HKCR".
#pragma once

#include <string>

#include "platform/registry.h"

// Writes both ProgIDs, the class key (replaced whole) with modulePath as its
// in-process server, and the application-identifier keys.
void WriteClassKeys(CRegistry& registry, const std::string& modulePath);
// Removes what WriteClassKeys writes; the "CLSID" and "AppID" roots stay.
void RemoveClassKeys(CRegistry& registry);
