/*
 * Walks the bytes from front to back: 13 header bytes first, then one tag after another, each step
 * checking that enough bytes remain before Be reads them. The first fault sets error and returns
 * early with the tags gathered so far. ParseFlvFile feeds the same walk from disk, and TagsOfType
 * copies matching tags out of its result.
 */
#include "support/flv_reader.h"

#include "support/temp_file.h"

namespace {

std::uint32_t Be(const std::vector<std::uint8_t>& b, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

}  // namespace

FlvFile ParseFlv(const std::vector<std::uint8_t>& bytes) {
  FlvFile file;
  if (bytes.size() < 13) {
    file.error = "shorter than the header";
    return file;
  }
  file.header.assign(bytes.begin(), bytes.begin() + 13);
  if (Be(bytes, 9, 4) != 0) {
    file.error = "PreviousTagSize0 is not 0";
    return file;
  }
  std::size_t at = 13;
  while (at < bytes.size()) {
    if (bytes.size() - at < 11) {
      file.error = "tag header cut at " + std::to_string(at);
      return file;
    }
    FlvTag tag;
    tag.offset = at;
    tag.type = bytes[at];
    const std::uint32_t size = Be(bytes, at + 1, 3);
    // The low 24 bits come first and the extension byte supplies bits 24-31: 00 00 10 with
    // extension 01 gives 0x01000010.
    tag.time = Be(bytes, at + 4, 3) | (static_cast<std::uint32_t>(bytes[at + 7]) << 24);
    if (Be(bytes, at + 8, 3) != 0) {
      file.error = "StreamID not 0 at " + std::to_string(at);
      return file;
    }
    // Compared as what remains after the 11-byte header, so a huge DataSize cannot wrap the sum.
    if (bytes.size() - at - 11 < static_cast<std::size_t>(size) + 4) {
      file.error = "tag data cut at " + std::to_string(at);
      return file;
    }
    tag.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 11),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + 11 + size));
    // The trailing field counts header plus data: 5 data bytes need the value 16.
    if (Be(bytes, at + 11 + size, 4) != 11 + size) {
      file.error = "PreviousTagSize wrong after the tag at " + std::to_string(at);
      return file;
    }
    at += 11 + size + 4;
    file.tags.push_back(std::move(tag));
  }
  return file;
}

FlvFile ParseFlvFile(const std::string& path) { return ParseFlv(ReadFileBytes(path)); }

std::vector<FlvTag> TagsOfType(const FlvFile& file, std::uint8_t type) {
  std::vector<FlvTag> out;
  for (const FlvTag& tag : file.tags) {
    if (tag.type == type) out.push_back(tag);
  }
  return out;
}
