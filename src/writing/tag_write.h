// Writing one tag around a payload element the caller owns.
#pragma once

#include <cstdint>
#include <type_traits>

#include "flv/flv_constants.h"
#include "flv/flv_elements.h"
#include "streams/flash_stream.h"

// Writes payload (the caller's audio or video element, on its stack, so no
// element is allocated per tag) as one tag at timestamp, then the
// PreviousTagSize. False as the tag's Write or the size's.
template <typename Payload>
bool WriteTagOfPayload(CFlashOutputStream& stream, Payload& payload, std::uint32_t timestamp) {
  static_assert(std::is_same_v<Payload, CFLV_AudioData> || std::is_same_v<Payload, CFLV_VideoData>);
  constexpr std::int32_t kTagType = std::is_same_v<Payload, CFLV_AudioData> ? flv::kTagAudio : flv::kTagVideo;
  // Most tags fit in the writer's buffer as it stands and go in as a whole;
  // the field-by-field writes below keep where a failing write-out surfaces.
  if (payload.WriteTagInRoom(stream, kTagType, timestamp, payload.FlagsByte())) return true;
  CFLV_TemplateData tag;
  // The envelope only borrows the element: it goes in by the envelope's
  // fields, not SetData, which would own it (and tell its kind by casts).
  // The envelope destroys only what it owns.
  tag.tagType = kTagType;
  tag.payload = &payload;
  tag.timestamp = timestamp;
  bool ok = tag.Write(stream);
  if (ok) ok = stream.WriteTyped(static_cast<std::uint32_t>(tag.GetSize()), UI32, 0);
  tag.payload = nullptr;
  return ok;
}
