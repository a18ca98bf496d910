// Frame boundaries of the compressed audio the refhost codec reads and
// writes: MPEG audio frames and ADTS-framed AAC.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "platform/com_types.h"

namespace refhost {

// The length of the MPEG audio frame (layers I to III, MPEG 1, 2 and 2.5)
// whose header starts at bytes, or 0 when no valid header is there (free
// format counts as invalid).
std::size_t MpegAudioFrameLength(const BYTE* bytes, std::size_t size);

// The frame length field of the ADTS header at bytes (7 plus the raw
// frame, or more with a CRC), or 0 when no ADTS header is there.
std::size_t AdtsFrameLength(const BYTE* bytes, std::size_t size);

// A 7-byte ADTS header (no CRC) for a raw frame of rawLength bytes, from an
// AudioSpecificConfig; nothing when the configuration is shorter than 2
// bytes or cannot be expressed in ADTS.
std::optional<std::array<BYTE, 7>> AdtsHeaderFor(const std::vector<BYTE>& audioSpecificConfig, std::size_t rawLength);

}  // namespace refhost
