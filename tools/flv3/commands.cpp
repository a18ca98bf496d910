#include "commands.h"

namespace flv3 {

std::span<const CommandSpec> AllCommands() {
  static const CommandSpec kCommands[] = {
      {"info", "Open an FLV file and print its streams", DefineInfoCommand},
      {"packets", "List every compressed video frame and audio tag", DefinePacketsCommand},
      {"thumb", "Seek and write one decoded picture as PNG", DefineThumbCommand},
      {"audio", "Decode the audio and write it as WAV", DefineAudioCommand},
      {"demo", "Tour the component on the bundled demo file", DefineDemoCommand},
  };
  return kCommands;
}

}  // namespace flv3
