// Opens an input the way a host does, so the whole scan runs over it: the
// tag steps, the timestamp repairs and the search for the next tag after a
// damaged one. No host classes are registered, so no codec is set up; the
// index is checked against the file.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "object/flv_file3.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInputFile input(data, size);
  ComPtr<IFLVFile3> file;
  if (CreateLinkedComponent(IID_IFLVFile3, file.put_void()) != S_OK) return 0;
  file->OpenFile(input.Path());
  const CFLVFileState& state = static_cast<CFLVFile3*>(file.get())->State();
  // Every entry begins inside the file, and the resyncs skipped no more than it holds.
  for (const auto& e : state.videoStream.entries) {
    if (e.filePosition >= size) __builtin_trap();
  }
  for (const auto& e : state.audioStream.entries) {
    if (e.filePosition >= size) __builtin_trap();
  }
  if (state.scanRepairs.skippedBytes > size) __builtin_trap();
  return 0;
}
