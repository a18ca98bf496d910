/*
 * Lays out the class's registry keys and takes them away again. WriteClassKeys and RemoveClassKeys
 * work on whichever registry editor they are given and build their paths from the same constants,
 * so a new top-level key needs an entry in both. RegisterServer and UnregisterServer supply the
 * editor: the system registry on Windows, where the type library is handled as well, and the
 * platform's registry store elsewhere.
 */
#include "com/registration.h"

#include "platform/registry.h"
#include "voziridarud3/voziridarud3.h"

#if defined(_WIN32)
#include "object/type_library.h"
#include "platform/win32/system_registry.h"
#endif

namespace {

constexpr const char* kFriendlyName = "CFLVFile3 Object";
constexpr const char* kProgId = "VoziRIDArud3.VoziRIDArud3.1";
constexpr const char* kVersionIndependentProgId = "VoziRIDArud3.RaruVIZIzad";
constexpr const char* kAppName = "VoziRIDArud3";
constexpr const char* kModuleAppKey = "VoziRIDArud3.DLL";

const std::string kRoot = "HKCR\\";

std::string ClassKey() { return kRoot + "CLSID\\" + GuidToRegistryString(CLSID_CFLVFile3); }
std::string AppIdKey(const std::string& name) { return kRoot + "AppID\\" + name; }

}  // namespace

void WriteClassKeys(CRegistryEditor& registry, const std::string& modulePath) {
  const std::string clsid = GuidToRegistryString(CLSID_CFLVFile3);
  const std::string appId = GuidToRegistryString(APPID_VoziRIDArud3);

  // The identifier's key holds the name, and the module's key leads back to the identifier.
  registry.SetValue(AppIdKey(appId), "", kAppName);
  registry.SetValue(AppIdKey(kModuleAppKey), "AppID", appId);

  const std::string progId = kRoot + kProgId;
  registry.SetValue(progId, "", kFriendlyName);
  registry.SetValue(progId + "\\CLSID", "", clsid);
  const std::string independent = kRoot + kVersionIndependentProgId;
  registry.SetValue(independent, "", kFriendlyName);
  registry.SetValue(independent + "\\CLSID", "", clsid);
  // CurVer leads from the version-independent name to the versioned one.
  registry.SetValue(independent + "\\CurVer", "", kProgId);

  // Replaced whole: nothing of an earlier registration survives.
  const std::string key = ClassKey();
  registry.DeleteTree(key);
  registry.SetValue(key, "", kFriendlyName);
  registry.SetValue(key, "AppID", appId);
  registry.SetValue(key + "\\ProgID", "", kProgId);
  registry.SetValue(key + "\\VersionIndependentProgID", "", kVersionIndependentProgId);
  registry.CreateKey(key + "\\Programmable");
  registry.SetValue(key + "\\InprocServer32", "", modulePath);
  // The object's reference count is not atomic, so COM has to keep its calls in the apartment that
  // created it.
  registry.SetValue(key + "\\InprocServer32", "ThreadingModel", "apartment");
  registry.SetValue(key + "\\TypeLib", "", GuidToRegistryString(LIBID_VoziRIDArud3));
}

// Whole trees go, including subkeys that others have put beneath them.
void RemoveClassKeys(CRegistryEditor& registry) {
  registry.DeleteTree(kRoot + kProgId);
  registry.DeleteTree(kRoot + kVersionIndependentProgId);
  registry.DeleteTree(ClassKey());
  registry.DeleteTree(AppIdKey(GuidToRegistryString(APPID_VoziRIDArud3)));
  registry.DeleteTree(AppIdKey(kModuleAppKey));
}

#if defined(_WIN32)

HRESULT RegisterServer(const std::string& modulePath) {
  CSystemRegistry registry;
  WriteClassKeys(registry, modulePath);
  // The editor is asked once, after all the writes; on an error the type library is not
  // registered.
  if (registry.Error() != 0) return SELFREG_E_CLASS;
  return SUCCEEDED(RegisterModuleTypeLibrary()) ? S_OK : SELFREG_E_TYPELIB;
}

HRESULT UnregisterServer() {
  CSystemRegistry registry;
  RemoveClassKeys(registry);
  // The type library is removed even when deleting keys failed, but a key error decides the
  // result.
  const HRESULT typeLib = UnregisterModuleTypeLibrary();
  if (registry.Error() != 0) return SELFREG_E_CLASS;
  return SUCCEEDED(typeLib) ? S_OK : SELFREG_E_TYPELIB;
}

#else

HRESULT RegisterServer(const std::string& modulePath) {
  // There is no type library step here, so failure to edit the store is the one error reported.
  return EditRegistryStore([&](CRegistry& registry) { WriteClassKeys(registry, modulePath); }) ? S_OK
                                                                                               : SELFREG_E_CLASS;
}

HRESULT UnregisterServer() {
  return EditRegistryStore([](CRegistry& registry) { RemoveClassKeys(registry); }) ? S_OK : SELFREG_E_CLASS;
}

#endif
