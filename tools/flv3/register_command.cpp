// flv3 register / unregister: the module's own registration exports.
#include <CLI/CLI.hpp>
#include <iostream>

#include "commands.h"
#include "component_session.h"
#include "platform/registry.h"

namespace flv3 {
namespace {

int RunRegistration(bool doRegister) {
  const InprocServerExports* module = LoadComponentModule();
  if (module == nullptr) return kExitFailure;
  const char* name = doRegister ? "DllRegisterServer" : "DllUnregisterServer";
  const auto function = doRegister ? module->registerServer : module->unregisterServer;
  if (function == nullptr) {
    std::cerr << "flv3: " << ComponentModulePath() << " has no " << name << '\n';
    return kExitFailure;
  }
  const HRESULT hr = function();
  if (FAILED(hr)) {
    std::cerr << "flv3: " << name << " failed: " << FormatHResult(hr) << " (registry store " << RegistryStoreFile()
              << ")\n";
    return kExitFailure;
  }
  std::cout << (doRegister ? "registered " : "unregistered ") << ComponentModulePath() << " in " << RegistryStoreFile()
            << '\n';
  return kExitOk;
}

}  // namespace

CommandRunner DefineRegisterCommand(CLI::App&) {
  return [] { return RunRegistration(true); };
}

CommandRunner DefineUnregisterCommand(CLI::App&) {
  return [] { return RunRegistration(false); };
}

}  // namespace flv3
