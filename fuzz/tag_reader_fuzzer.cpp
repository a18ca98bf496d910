// Reads an input the way a scan does (one reused envelope that stops after
// the tag header, the front of each payload only, the flags byte peeked
// from the read-ahead) and, beside it on a second stream, with a fresh
// envelope and whole payload reads. Both must see the same tags, lengths,
// first bytes and positions; payload invariants are checked on every tag.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "flv/flv_elements.h"
#include "fuzz_input.h"

namespace {

constexpr std::uint32_t kVideoFront = 5;
constexpr std::uint32_t kAudioFront = 1;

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

// The scan's payload read: the front, or the whole data when the flags byte
// peeked says MP3 (wholeWhenMp3).
template <typename Payload>
bool ReadLikeScan(CFlashInputStream& stream, Payload& payload, std::uint32_t keep, bool wholeWhenMp3,
                  std::int32_t& length) {
  if (const std::uint8_t* flags = stream.Peek(1); wholeWhenMp3 && flags != nullptr && (*flags >> 4) == 2) {
    if (!payload.Read(stream)) return false;
    length = payload.dataLength;
    return true;
  }
  return payload.ReadFront(stream, keep, length);
}

// The scan's payload against the whole one read beside it.
template <typename Payload>
void Compare(const Payload& front, std::int32_t length, const Payload& whole) {
  CheckPayload(whole);
  if (length != whole.dataLength || front.dataLength > whole.dataLength) __builtin_trap();
  if (front.dataLength > 0 && std::memcmp(front.data, whole.data, static_cast<std::size_t>(front.dataLength)) != 0) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInputFile file(data, size);
  CFlashInputStream scan;
  CFlashInputStream plain;
  if (!scan.Open(file.Path()) || !plain.Open(file.Path())) return 0;
  CFLV_Header header;
  CFLV_Header plainHeader;
  if (header.Read(scan) != plainHeader.Read(plain)) __builtin_trap();
  scan.Skip(UI32);
  plain.Skip(UI32);
  CFLV_TemplateData tag;
  tag.deferData = true;
  tag.reusePayloads = true;
  for (;;) {
    const std::int64_t start = scan.GetPosition();
    if (plain.GetPosition() != start) __builtin_trap();
    CFLV_TemplateData whole;
    const bool plainRead = whole.Read(plain);
    bool scanRead = tag.Read(scan);
    if (scanRead && tag.GetData() != nullptr && tag.GetTagType() != whole.GetTagType()) __builtin_trap();
    std::int32_t length = 0;
    if (scanRead) {
      if (auto* video = dynamic_cast<CFLV_VideoData*>(tag.GetData())) {
        scanRead = ReadLikeScan(scan, *video, kVideoFront, false, length);
        if (scanRead && plainRead) Compare(*video, length, *dynamic_cast<const CFLV_VideoData*>(whole.GetData()));
      } else if (auto* audio = dynamic_cast<CFLV_AudioData*>(tag.GetData())) {
        scanRead = ReadLikeScan(scan, *audio, kAudioFront, true, length);
        if (scanRead && plainRead) Compare(*audio, length, *dynamic_cast<const CFLV_AudioData*>(whole.GetData()));
      }
    }
    if (scanRead != plainRead) __builtin_trap();
    if (!scanRead) break;
    if (tag.timestamp != whole.timestamp || tag.dataSize != whole.dataSize) __builtin_trap();
    if (scan.GetPosition() <= start || scan.GetPosition() > scan.GetSize()) __builtin_trap();
    if (scan.GetPosition() != plain.GetPosition()) __builtin_trap();
    std::uint32_t previousTagSize = 0;
    std::uint32_t plainPreviousTagSize = 0;
    const bool more = scan.ReadTyped(previousTagSize, UI32, 0);
    if (more != plain.ReadTyped(plainPreviousTagSize, UI32, 0) || previousTagSize != plainPreviousTagSize) {
      __builtin_trap();
    }
    if (!more) break;
  }
  return 0;
}
