// Reads the input as one script-data payload; an element read with items is
// then written to a scratch file, and the size it reports must be what it
// wrote.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "flv/script_data.h"
#include "fuzz_input.h"

namespace {
// A scratch file in memory-backed storage, removed after each use (libFuzzer
// may end the process without running destructors).
struct ScratchFile {
  std::string path = "/dev/shm/vozi_script_data_fuzz_" + std::to_string(::getpid());
  CBstr bstr{Utf8ToUtf16(path)};
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FuzzInputFile input(data, size);
  CFlashInputStream stream;
  if (!stream.Open(input.Path())) return 0;
  CFLV_ScriptData element;
  element.payloadSize = static_cast<std::int32_t>(size);
  if (!element.Read(stream)) return 0;
  if (stream.GetPosition() != static_cast<std::int64_t>(size)) std::abort();
  // The output stream's 10 MiB buffer makes each write costly; an element
  // without items always writes the same few bytes.
  if (element.items.empty()) return 0;

  static const ScratchFile scratch;
  std::int64_t written = -1;
  try {
    CFlashOutputStream out(scratch.bstr.get());
    if (!element.Write(out)) std::abort();
    written = out.GetSize();
    out.Close();
  } catch (...) {
    written = -1;  // the scratch file could not be written
  }
  std::remove(scratch.path.c_str());
  if (written < 0) return 0;
  if (written != element.GetSize()) std::abort();
  return 0;
}
