// Writing one tag of an audio or video payload.
#pragma once

#include <cstdint>
#include <span>
#include <type_traits>

#include "flv/flv_constants.h"
#include "flv/flv_elements.h"
#include "streams/flash_stream.h"

// Writes payload as one tag through the envelope, field by field, then the
// PreviousTagSize: the path of a tag that does not fit in the writer's
// buffer as it stands, on which a failing write-out surfaces where the
// field writes meet it. False as the tag's Write or the size's.
template <typename Payload>
bool WriteTagByEnvelope(CFlashOutputStream& stream, Payload& payload, std::uint32_t timestamp) {
  CFLV_TemplateData tag;
  // The envelope only borrows the element: it goes in by the envelope's
  // fields, not SetData, which would own it (and tell its kind by casts).
  // The envelope destroys only what it owns.
  tag.tagType = kTagTypeOf<Payload>;
  tag.payload = &payload;
  tag.timestamp = timestamp;
  bool ok = tag.Write(stream);
  if (ok) ok = stream.WriteTyped(static_cast<std::uint32_t>(tag.GetSize()), UI32, 0);
  tag.payload = nullptr;
  return ok;
}

// The element WriteTagOfPieces stands for, written through the envelope.
// Out of line: it is the rare path, kept out of the writers' loops.
template <typename Payload>
[[gnu::noinline]] bool WriteTagOfPiecesByEnvelope(CFlashOutputStream& stream, std::uint8_t flags,
                                                  std::span<const std::uint8_t> prefix, const std::uint8_t* data,
                                                  std::uint32_t length, std::uint32_t timestamp) {
  Payload payload;
  // Fields whose FlagsByte is flags again.
  if constexpr (std::is_same_v<Payload, CFLV_AudioData>) {
    payload.TakeFlagsByte(flags);
  } else {
    payload.frameType = flags >> flv::kFrameTypeShift;
    payload.codecId = flags & flv::kCodecIdMask;
  }
  payload.data = const_cast<std::uint8_t*>(data);  // borrowed: dataCapacity stays 0
  payload.dataLength = static_cast<std::int32_t>(length);
  payload.prefix = prefix.data();
  payload.prefixLength = static_cast<std::int32_t>(prefix.size());
  return WriteTagByEnvelope(stream, payload, timestamp);
}

// Writes one tag of a Payload whose flags byte is flags, whose prefix is
// prefix and whose data is the length bytes of data (all borrowed), then
// the PreviousTagSize: the bytes and failures of the envelope's path, but a
// tag that fits in the writer's buffer goes in without an element. False
// as the tag's Write or the size's.
template <typename Payload>
[[gnu::always_inline]] inline bool WriteTagOfPieces(CFlashOutputStream& stream, std::uint8_t flags,
                                                    std::span<const std::uint8_t> prefix, const std::uint8_t* data,
                                                    std::uint32_t length, std::uint32_t timestamp) {
  static_assert(std::is_same_v<Payload, CFLV_AudioData> || std::is_same_v<Payload, CFLV_VideoData>);
  if (CFLV_MediaData::WriteTagInRoom(stream, kTagTypeOf<Payload>, timestamp, flags, prefix.data(),
                                     static_cast<std::uint32_t>(prefix.size()), data, length)) {
    return true;
  }
  return WriteTagOfPiecesByEnvelope<Payload>(stream, flags, prefix, data, length, timestamp);
}
