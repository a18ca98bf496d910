#include "commands.h"

namespace flv3 {

std::span<const CommandSpec> AllCommands() {
  static const CommandSpec kCommands[] = {
      {"info", "Open an FLV file and print its streams", DefineInfoCommand},
  };
  return kCommands;
}

}  // namespace flv3
