/*
 * Lists the subcommands in one table, tying each name and summary to the function that declares
 * its arguments and returns its runner.
 */
#include "commands.h"

namespace flv3 {

std::span<const CommandSpec> AllCommands() {
  // Rows without a fourth value take usesCodecs = false from the struct's default.
  static const CommandSpec kCommands[] = {
      {"info", "Open an FLV file and print its streams", DefineInfoCommand},
      {"packets", "List every compressed video frame and audio tag", DefinePacketsCommand},
      {"thumb", "Seek and write one decoded picture as PNG", DefineThumbCommand, true},
      {"audio", "Decode the audio and write it as WAV", DefineAudioCommand, true},
      {"demo", "Tour the component on the bundled demo file", DefineDemoCommand, true},
      {"remux", "Copy the stored samples of an FLV file into a new FLV file", DefineRemuxCommand},
      {"transcode", "Decode an FLV file and encode it into a new FLV file", DefineTranscodeCommand, true},
      {"register", "Register the component module (DllRegisterServer)", DefineRegisterCommand},
      {"unregister", "Remove the component module's registration (DllUnregisterServer)", DefineUnregisterCommand},
  };
  // The span only points at the table, which must stay static to outlive the call.
  return kCommands;
}

}  // namespace flv3
