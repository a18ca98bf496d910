// flv3: a command-line host for the FLV component.
#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "component_session.h"

int main(int argc, char** argv) {
  CLI::App app{"flv3: reads FLV files through the VoziRIDArud3 component, as a host does"};
  app.require_subcommand(1);
  // Accepted before or after the subcommand.
  app.fallthrough();
  std::string componentPath;
  app.add_option("--component", componentPath,
                 "The component module to load (default: libvoziridarud3.so beside flv3, else in ../lib)");

  std::vector<std::pair<CLI::App*, flv3::CommandRunner>> runners;
  for (const flv3::CommandSpec& entry : flv3::AllCommands()) {
    CLI::App* command = app.add_subcommand(entry.name, entry.summary);
    runners.emplace_back(command, entry.define(*command));
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help is a parse "error" too; it prints the help and succeeds.
    return app.exit(e) == 0 ? flv3::kExitOk : flv3::kExitUsage;
  }

  flv3::SetComponentModulePath(componentPath);
  try {
    for (auto& [command, run] : runners) {
      if (command->parsed()) return run();
    }
  } catch (const std::exception& e) {
    std::cerr << "flv3: " << e.what() << '\n';
    return flv3::kExitFailure;
  }
  return flv3::kExitUsage;
}
