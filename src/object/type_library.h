// The type library embedded in the module (Windows: resource 1, made by widl
// from voziridarud3.idl), loaded from the module's own file and kept until
// the module may unload. Where the module carries none (Linux), every call
// answers E_FAIL.
#pragma once

#include "platform/com_types.h"
#include "voziridarud3/com_interfaces.h"

// The type information of guid (an interface or the class) with one
// reference for the caller; *info null and the failure of loading the
// library otherwise (E_FAIL when the module's path cannot be had).
HRESULT ModuleTypeInfo(REFGUID guid, ITypeInfo** info);

// Lets go of the kept library: called when the module answers that it may
// unload.
void ReleaseModuleTypeLibrary();

#if defined(_WIN32)
// Records the embedded type library in the system registry / removes what
// that wrote; the failure of loading or of the system's call otherwise.
HRESULT RegisterModuleTypeLibrary();
HRESULT UnregisterModuleTypeLibrary();
#endif
