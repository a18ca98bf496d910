// In-process server modules as a host loads them: by path, then by the
// exports' names. Also the file a loaded module came from.
#pragma once

#include <optional>
#include <string>

#include "platform/module_loader.h"
#include "voziridarud3/voziridarud3.h"

// The standard exports of a loaded module; the three optional ones are null
// when the module lacks them.
struct InprocServerExports {
  DllGetClassObjectFunction getClassObject = nullptr;
  DllCanUnloadNowFunction canUnloadNow = nullptr;
  DllRegisterServerFunction registerServer = nullptr;
  DllUnregisterServerFunction unregisterServer = nullptr;
};

// Loads the module at path (UTF-8) and looks up its exports. The module
// stays loaded for the rest of the process. Empty, with the reason in
// *error, when it cannot be loaded or has no DllGetClassObject.
std::optional<InprocServerExports> LoadInprocServer(const std::string& path, std::string* error);

// Asks the module's class factory for one object: DllGetClassObject, then
// IClassFactory::CreateInstance(outer, riid).
HRESULT CreateInstanceFromModule(const InprocServerExports& module, REFCLSID clsid, IUnknown* outer, REFIID riid,
                                 void** ppv);
