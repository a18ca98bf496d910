// A small FLV byte builder, so a test states the bytes it needs in a few
// lines:
//   FlvBuilder().Header(true, true)
//       .VideoTag(0, 1, 7, AvcPayload(1, 0, {0x65, 0x88}))
//       .AudioTag(0, AudioFlags(10, 3, 1, 1), AacPayload(1, {0x21}))
//       .Bytes();
// Every tag is followed by its PreviousTagSize unless the options say not.
// AMF0 values are built elsewhere; script tags take raw payload bytes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "support/temp_file.h"

using FlvBytes = std::vector<std::uint8_t>;

// Deviations from a well-formed tag, e.g. TagOptions().DataSize(5000).
struct TagOptions {
  // Announces this DataSize instead of the payload's length.
  TagOptions& DataSize(std::uint32_t value) {
    dataSize = value;
    return *this;
  }
  // Writes this 24-bit StreamID (0 in a well-formed file).
  TagOptions& StreamId(std::uint32_t value) {
    streamId = value;
    return *this;
  }
  // Leaves out the PreviousTagSize after the tag.
  TagOptions& NoPreviousTagSize() {
    previousTagSize = false;
    return *this;
  }

  std::optional<std::uint32_t> dataSize;
  std::uint32_t streamId = 0;
  bool previousTagSize = true;
};

// The audio flags byte: format (4 bits), rate (2), size (1), type (1).
std::uint8_t AudioFlags(int soundFormat, int soundRate, int soundSize, int soundType);
// The video flags byte: frame type (4 bits), codec id (4).
std::uint8_t VideoFlags(int frameType, int codecId);
// AAC data: the packet type byte, then the bytes.
FlvBytes AacPayload(std::uint8_t packetType, const FlvBytes& bytes);
// AVC data: the packet type byte, the 24-bit composition time, the bytes.
FlvBytes AvcPayload(std::uint8_t packetType, std::int32_t compositionTime, const FlvBytes& bytes);

class FlvBuilder {
 public:
  // A well-formed file header ("FLV", version 1, DataOffset 9) and the
  // PreviousTagSize0 after it.
  FlvBuilder& Header(bool audio, bool video);
  // The 9 header bytes alone, with any signature, version, flags and offset.
  FlvBuilder& RawHeader(std::uint8_t flags, std::string_view signature = "FLV", std::uint8_t version = 1,
                        std::uint32_t dataOffset = 9);
  // A tag with any type byte: 11-byte header, the payload, PreviousTagSize.
  // The timestamp's bits 24-31 go to TimestampExtended.
  FlvBuilder& Tag(std::uint8_t tagType, std::uint32_t timestamp, const FlvBytes& payload,
                  const TagOptions& options = {});
  // An audio tag: the flags byte, then the data bytes.
  FlvBuilder& AudioTag(std::uint32_t timestamp, std::uint8_t flags, const FlvBytes& data,
                       const TagOptions& options = {});
  // A video tag: the flags byte from frame type and codec id, then the data.
  FlvBuilder& VideoTag(std::uint32_t timestamp, int frameType, int codecId, const FlvBytes& data,
                       const TagOptions& options = {});
  // A script-data tag with raw (AMF0) payload bytes.
  FlvBuilder& ScriptTag(std::uint32_t timestamp, const FlvBytes& amf, const TagOptions& options = {});
  // A PreviousTagSize field of any value.
  FlvBuilder& PreviousTagSize(std::uint32_t value);
  // Raw bytes as they are.
  FlvBuilder& Raw(const FlvBytes& bytes);
  FlvBuilder& Raw(std::initializer_list<std::uint8_t> bytes);
  // Big-endian integers.
  FlvBuilder& U8(std::uint8_t value);
  FlvBuilder& U16(std::uint16_t value);
  FlvBuilder& U24(std::uint32_t value);
  FlvBuilder& U32(std::uint32_t value);
  // Cuts the last count bytes (a file that ends early).
  FlvBuilder& DropLast(std::size_t count);

  const FlvBytes& Bytes() const { return bytes_; }
  std::size_t Size() const { return bytes_.size(); }
  // Writes the bytes to a new temporary file (removed with the object).
  std::unique_ptr<TempFile> ToTempFile(const std::string& suffix = ".flv") const;

 private:
  FlvBytes bytes_;
};
