/*
 * Tests a restored index against the open stream by arithmetic first and by reading second. The
 * video entries go before the audio entries, and the first misfit ends the check. Within a stream,
 * tag headers are read only once its entries all lie inside the file; a failed seek or short read
 * counts as a misfit.
 */
#include "component/restore_check.h"

#include <cstdint>
#include <span>

#include "flv/big_endian.h"
#include "flv/flv_constants.h"

namespace {

// The tag header, the payload's flags byte and the data the entry counts.
template <typename Entry>
bool EndsInsideFile(const Entry& entry, std::uint64_t fileSize) {
  // Summed in 64 bits so that a huge dataLength cannot wrap; 100 data bytes make 11 + 1 + 100 =
  // 112.
  const std::uint64_t tagBytes = flv::kTagHeaderSize + 1 + static_cast<std::uint64_t>(entry.dataLength);
  // The position is compared first because the unsigned subtraction would wrap for an entry beyond
  // the end. In a 1000-byte file those 112 bytes fit at 888, not at 889.
  return entry.filePosition <= fileSize && fileSize - entry.filePosition >= tagBytes;
}

// The tag header at the entry names the stream's tag type and the data size
// the entry was indexed with.
template <typename Entry>
bool HeaderMatches(const Entry& entry, int tagType, CFlashInputStream& stream) {
  std::uint8_t header[flv::kTagHeaderSize];
  std::uint32_t got = 0;
  if (!stream.SetPosition(static_cast<std::int64_t>(entry.filePosition)) ||
      !stream.ReadBytes(header, sizeof header, got) || got != sizeof header) {
    return false;
  }
  const std::uint32_t dataSize = flv::BigEndian24(header + 1);
  // DataSize also counts the flags byte, so an entry of 100 needs 101 here.
  return header[0] == tagType && dataSize == static_cast<std::uint64_t>(entry.dataLength) + 1;
}

template <typename Entry>
bool StreamFits(std::span<const Entry> entries, int tagType, CFlashInputStream& stream) {
  // A stream without entries fits, and front() and back() below need at least one.
  if (entries.empty()) return true;
  const auto size = static_cast<std::uint64_t>(stream.GetSize());
  for (const Entry& entry : entries) {
    if (!EndsInsideFile(entry, size)) return false;
  }
  return HeaderMatches(entries.front(), tagType, stream) && HeaderMatches(entries.back(), tagType, stream);
}

}  // namespace

bool RestoredIndexFitsFile(const CFLVFileState& state, CFlashInputStream& stream) {
  const std::int64_t position = stream.GetPosition();
  const bool fits =
      StreamFits(std::span<const _StreamDataVideo>(state.videoStream.entries), flv::kTagVideo, stream) &&
      StreamFits(std::span<const _StreamDataAudio>(state.audioStream.entries), flv::kTagAudio, stream);
  // Restored on a misfit too, since the header reads moved it.
  stream.SetPosition(position);
  return fits;
}
