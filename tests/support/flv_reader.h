// A tiny FLV reader for tests: splits a file's bytes into its header and
// tags and checks the framing (every PreviousTagSize, the sizes adding up to
// the file's length), so a test can state what it expects tag by tag.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FlvTag {
  std::uint8_t type = 0;       // 8 audio, 9 video, 18 script data
  std::uint32_t time = 0;      // with TimestampExtended
  std::uint64_t offset = 0;    // of the TagType byte
  std::vector<std::uint8_t> data;  // DataSize bytes after the tag header
};

struct FlvFile {
  std::vector<std::uint8_t> header;  // the first 13 bytes (header and PreviousTagSize0)
  std::vector<FlvTag> tags;
  // Empty when the framing is sound; otherwise what is wrong, and tags
  // holds the tags before the fault.
  std::string error;
};

FlvFile ParseFlv(const std::vector<std::uint8_t>& bytes);
FlvFile ParseFlvFile(const std::string& path);

// The tags of one type, in file order.
std::vector<FlvTag> TagsOfType(const FlvFile& file, std::uint8_t type);
