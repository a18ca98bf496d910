// The subcommands of flv3 and what they share: exit statuses and the
// registry main() builds the command line from.
#pragma once

#include <functional>
#include <span>

namespace CLI {
class App;
}

namespace flv3 {

inline constexpr int kExitOk = 0;
// The component, a host object or a file reported a failure.
inline constexpr int kExitFailure = 1;
// The command line could not be parsed.
inline constexpr int kExitUsage = 2;

// Runs a subcommand whose arguments have been parsed; returns the exit status.
using CommandRunner = std::function<int()>;

// One subcommand. define declares the arguments on the CLI11 subcommand and
// returns the runner bound to them; it is called once, before parsing.
struct CommandSpec {
  const char* name;
  const char* summary;
  CommandRunner (*define)(CLI::App& command);
  // Whether it decodes or encodes through the reference host's codecs.
  bool usesCodecs = false;
};

// Every subcommand, in the order the help lists them.
std::span<const CommandSpec> AllCommands();

// One definer per subcommand, each in <name>_command.cpp.
CommandRunner DefineInfoCommand(CLI::App& command);
CommandRunner DefinePacketsCommand(CLI::App& command);
CommandRunner DefineThumbCommand(CLI::App& command);
CommandRunner DefineAudioCommand(CLI::App& command);
CommandRunner DefineDemoCommand(CLI::App& command);
CommandRunner DefineRemuxCommand(CLI::App& command);
CommandRunner DefineTranscodeCommand(CLI::App& command);
CommandRunner DefineRegisterCommand(CLI::App& command);
CommandRunner DefineUnregisterCommand(CLI::App& command);

}  // namespace flv3
