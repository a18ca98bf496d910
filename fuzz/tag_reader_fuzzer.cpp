// Reads an input the way a scan does: the file header, PreviousTagSize0,
// then one envelope and one PreviousTagSize per tag until a read fails.
// Payload invariants are checked on every tag.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "flv/flv_elements.h"
#include "fuzz_input.h"

namespace {

// The data of a payload never exceeds what its tag announced or what its
// buffer holds, and a clone carries the same size.
template <typename Payload>
void CheckPayload(const Payload& payload) {
  const std::int64_t announced = payload.payloadSize > 0 ? payload.payloadSize - 1 : 0;
  if (payload.dataLength < 0 || payload.dataLength > announced) __builtin_trap();
  if (payload.dataLength > 0 && payload.dataLength > payload.dataCapacity) __builtin_trap();
  std::unique_ptr<CFlashObject> copy(payload.Clone());
  if (copy == nullptr || copy->GetSize() != payload.GetSize()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInputFile file(data, size);
  CFlashInputStream stream;
  if (!stream.Open(file.Path())) return 0;
  CFLV_Header header;
  if (!header.Read(stream)) return 0;
  stream.Skip(UI32);
  for (;;) {
    CFLV_TemplateData tag;
    const std::int64_t start = stream.GetPosition();
    if (!tag.Read(stream)) break;
    if (stream.GetPosition() <= start || stream.GetPosition() > stream.GetSize()) __builtin_trap();
    if (const auto* audio = dynamic_cast<const CFLV_AudioData*>(tag.GetData())) CheckPayload(*audio);
    if (const auto* video = dynamic_cast<const CFLV_VideoData*>(tag.GetData())) CheckPayload(*video);
    std::uint32_t previousTagSize = 0;
    if (!stream.ReadTyped(previousTagSize, UI32, 0)) break;
  }
  return 0;
}
