// flv3 register / unregister: the module's own registration exports.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "commands.h"
#include "component_session.h"
#include "failure.h"
#include "json_writer.h"
#include "platform/registry.h"

namespace flv3 {
namespace {

// Runs one of the module's two registration exports and prints the result. Success is printed only
// after the export has returned, so a failed run writes no result to stdout from here.
int RunRegistration(bool doRegister, bool json) {
  const InprocServerExports* module = LoadComponentModule();
  if (module == nullptr) return kExitFailure;
  const char* name = doRegister ? "DllRegisterServer" : "DllUnregisterServer";
  const auto function = doRegister ? module->registerServer : module->unregisterServer;
  // The export table can hold a null entry, so the pointer is tested before the call.
  if (function == nullptr) {
    FailureLine() << ComponentModulePath() << " has no " << name;
    return kExitFailure;
  }
  const HRESULT hr = function();
  // FAILED is true only for negative codes; S_FALSE therefore counts as success.
  if (FAILED(hr)) {
    FailureLine(hr) << name << " failed: " << FormatHResult(hr) << " (registry store " << RegistryStoreFile()
              << ")";
    return kExitFailure;
  }
  if (json) {
    JsonWriter out(std::cout);
    out.BeginObject();
    out.Key("module").String(ComponentModulePath());
    out.Key("registryStore").String(RegistryStoreFile());
    out.EndObject();
    std::cout << '\n';
  } else {
    std::cout << (doRegister ? "registered " : "unregistered ") << ComponentModulePath() << " in "
              << RegistryStoreFile() << '\n';
  }
  return kExitOk;
}

CommandRunner DefineRegistration(CLI::App& command, bool doRegister) {
  // The flag is bound by reference and set during parsing, after this function has returned, so it
  // lives on the heap; the runner's copy of the pointer keeps it alive and reads the parsed value
  // when run.
  auto json = std::make_shared<bool>(false);
  command.add_flag("--json", *json, "Print one JSON object naming the module and the registry store");
  return [json, doRegister] { return RunRegistration(doRegister, *json); };
}

}  // namespace

CommandRunner DefineRegisterCommand(CLI::App& command) { return DefineRegistration(command, true); }

CommandRunner DefineUnregisterCommand(CLI::App& command) { return DefineRegistration(command, false); }

}  // namespace flv3
