// Reading the payload of an indexed audio or video tag: data that lies
// wholly within the file goes from the file straight into the host's
// buffer, without passing through a buffer of the element.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>

#include "flv/big_endian.h"
#include "flv/flv_constants.h"
#include "flv/flv_elements.h"
#include "streams/flash_stream.h"

// Data of a tag left in the file: where it starts and how long it is (the
// bytes after the flags byte). position < 0: none, the element holds it.
struct DirectData {
  std::int64_t position = -1;
  std::int32_t length = 0;
};

// Reads the payload of a tag read with deferData, the stream at its flags
// byte. Data that lies wholly within the file as opened is left there, its
// place in direct, and only the flags byte is read (the element's fields
// are not needed); anything else is read by the element. False as the
// element's Read.
template <typename Payload>
bool TakePayload(CFlashInputStream& stream, Payload& payload, DirectData& direct) {
  const std::int64_t flags = stream.GetPosition();
  const std::int64_t dataLength = static_cast<std::int64_t>(payload.payloadSize) - 1;
  if (dataLength <= 0 || flags + 1 + dataLength > stream.GetSize()) return payload.Read(stream);
  std::uint8_t bits = 0;
  if (!stream.ReadTyped(bits, UI8, 0)) return false;
  direct.position = flags + 1;
  direct.length = static_cast<std::int32_t>(dataLength);
  return true;
}

// For data left in the file that then came short, because the file shrank
// since it was opened (or the system failed): reads the payload as the
// element reads it, whatever is left of it.
template <typename Payload>
bool RereadPayload(CFlashInputStream& stream, Payload& payload, const DirectData& direct) {
  stream.SetPosition(direct.position - 1);
  return payload.Read(stream);
}

// Reads count bytes at position into out; false unless all of them arrived.
inline bool ReadExactly(CFlashInputStream& stream, std::int64_t position, std::uint8_t* out, std::uint32_t count) {
  stream.SetPosition(position);
  std::uint32_t got = 0;
  return stream.ReadBytes(out, count, got) && got == count;
}

// An envelope for reading one indexed tag, with the element of Payload it
// lends the envelope: a tag read of that type makes no element on the heap.
template <typename Payload>
struct IndexedTag {
  IndexedTag() { tag.LendPayload(element); }
  IndexedTag(const IndexedTag&) = delete;
  IndexedTag& operator=(const IndexedTag&) = delete;

  Payload element;
  CFLV_TemplateData tag;  // after element: it goes first
};

// Reads the indexed tag at position (with deferData) and its payload as
// TakePayload does. The payload, owned by tag, when a tag of the type of
// Payload (the audio or the video element) was read; else null.
template <typename Payload>
Payload* ReadIndexedTag(CFlashInputStream* stream, std::uint64_t position, CFLV_TemplateData& tag,
                        DirectData& direct) {
  static_assert(std::is_same_v<Payload, CFLV_AudioData> || std::is_same_v<Payload, CFLV_VideoData>);
  constexpr int tagType = kTagTypeOf<Payload>;
  tag.deferData = true;
  if (stream == nullptr) return nullptr;
  stream->SetPosition(static_cast<std::int64_t>(position));
  if (!tag.Read(*stream)) return nullptr;
  // Other payloads at an entry build nothing; they are not read. A tag read
  // afresh carries the payload class of its type (audio and video elements
  // for 8 and 9), so the type alone tells, without a cast checked per tag.
  if (tag.GetData() == nullptr || tag.GetTagType() != tagType) return nullptr;
  auto* payload = static_cast<Payload*>(tag.GetData());
  if (!TakePayload(*stream, *payload, direct)) return nullptr;
  return payload;
}

// The data of the indexed tag at position when the tag is of tagType, its
// header and flags byte are in the read-ahead (or come in one fetch) and its
// data lies wholly within the file as opened: its place in direct and the
// stream past the flags byte, as ReadIndexedTag leaves them, without an
// envelope or an element. False, direct untouched, for anything else.
inline bool FindIndexedData(CFlashInputStream* stream, std::uint64_t position, std::uint32_t tagType,
                            DirectData& direct) {
  if (stream == nullptr) return false;
  stream->SetPosition(static_cast<std::int64_t>(position));
  constexpr std::uint32_t kFront = flv::kTagHeaderSize + 1;  // the header and the flags byte
  const std::uint8_t* front = stream->Peek(kFront);
  if (front == nullptr || front[0] != tagType) return false;
  const std::uint32_t dataSize = flv::BigEndian24(front + 1);
  const std::int64_t data = stream->GetPosition() + kFront;
  // No data after the flags byte, or data past the end: the element reads it.
  if (dataSize < 2 || data + (dataSize - 1) > stream->GetSize()) return false;
  stream->Advance(kFront);
  direct.position = data;
  direct.length = static_cast<std::int32_t>(dataSize - 1);
  return true;
}

// One indexed tag of Payload's type read for the host: its data left in the
// file where FindIndexedData finds it (no element made), else read as
// ReadIndexedTag reads it.
template <typename Payload>
class IndexedPayload {
 public:
  // Written out, not defaulted: with the implicit one the compiler clears
  // the whole storage of the element (unused for most tags) on every read.
  IndexedPayload() {}
  // False where ReadIndexedTag gives null (another type, nothing readable).
  bool Read(CFlashInputStream* stream, std::uint64_t position) {
    if (FindIndexedData(stream, position, kTagTypeOf<Payload>, direct)) return true;
    return ReadElement(stream, position);
  }
  // Read for a caller that found no data left in the file already: the
  // tag read as ReadIndexedTag reads it.
  bool ReadElement(CFlashInputStream* stream, std::uint64_t position) {
    read_.emplace();
    element = ReadIndexedTag<Payload>(stream, position, read_->tag, direct);
    return element != nullptr;
  }
  // RereadPayload for data left in the file that came short, by the element
  // the tag's read gave, or a new one of the tag's payload size.
  bool Reread(CFlashInputStream& stream) {
    if (element == nullptr) {
      read_.emplace();
      element = &read_->element;
      element->payloadSize = direct.length + 1;
    }
    return RereadPayload(stream, *element, direct);
  }

  DirectData direct;
  // The element holding the data where it is not left in the file (owned here).
  Payload* element = nullptr;

 private:
  std::optional<IndexedTag<Payload>> read_;
};
