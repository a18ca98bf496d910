/*
 * Builds FLV files byte by byte in one growing buffer. The tag methods put together a payload and
 * pass it to Tag, which writes through the big-endian U8 to U32 helpers; each call returns the
 * builder, so calls chain in file order. Values are written as given, with no check that they make
 * a valid file, so a test can state broken input too.
 */
#include "support/flv_builder.h"

#include <algorithm>

// Each field is masked to its width so that it can't spill into its neighbours: format 10, rate 3,
// size 1 and type 1 give 0xAF.
std::uint8_t AudioFlags(int soundFormat, int soundRate, int soundSize, int soundType) {
  return static_cast<std::uint8_t>((soundFormat & 0x0F) << 4 | (soundRate & 0x03) << 2 | (soundSize & 0x01) << 1 |
                                   (soundType & 0x01));
}

// Frame type 1 with codec 7 gives 0x17.
std::uint8_t VideoFlags(int frameType, int codecId) {
  return static_cast<std::uint8_t>((frameType & 0x0F) << 4 | (codecId & 0x0F));
}

FlvBytes AacPayload(std::uint8_t packetType, const FlvBytes& bytes) {
  FlvBytes out{packetType};
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

FlvBytes AvcPayload(std::uint8_t packetType, std::int32_t compositionTime, const FlvBytes& bytes) {
  // Going through unsigned keeps the low 24 bits in two's complement, so a composition time of -1
  // is written as FF FF FF.
  const auto cts = static_cast<std::uint32_t>(compositionTime);
  FlvBytes out{packetType, static_cast<std::uint8_t>(cts >> 16), static_cast<std::uint8_t>(cts >> 8),
               static_cast<std::uint8_t>(cts)};
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// Writes 13 bytes: the 9-byte header and the zero size that stands before the first tag. RawHeader
// leaves that size out.
FlvBuilder& FlvBuilder::Header(bool audio, bool video) {
  RawHeader(static_cast<std::uint8_t>((audio ? 0x04 : 0) | (video ? 0x01 : 0)));
  return PreviousTagSize(0);
}

FlvBuilder& FlvBuilder::RawHeader(std::uint8_t flags, std::string_view signature, std::uint8_t version,
                                  std::uint32_t dataOffset) {
  // The signature takes up three bytes in any case: a shorter one is padded with zeros, a longer
  // one cut.
  for (std::size_t i = 0; i < 3; ++i) U8(i < signature.size() ? static_cast<std::uint8_t>(signature[i]) : 0);
  U8(version);
  U8(flags);
  return U32(dataOffset);
}

FlvBuilder& FlvBuilder::Tag(std::uint8_t tagType, std::uint32_t timestamp, const FlvBytes& payload,
                            const TagOptions& options) {
  const auto length = static_cast<std::uint32_t>(payload.size());
  U8(tagType);
  // An overriding dataSize changes this field alone; the payload and the size after the tag keep
  // the real length.
  U24(options.dataSize.value_or(length));
  // The low 24 bits come first and the top byte after them, so 0x01020304 is stored as 02 03 04
  // 01.
  U24(timestamp & 0xFFFFFF);
  U8(static_cast<std::uint8_t>(timestamp >> 24));
  U24(options.streamId);
  Raw(payload);
  // 11 is the tag header just written (1 + 3 + 3 + 1 + 3), so a 5-byte payload gives 16.
  if (options.previousTagSize) PreviousTagSize(11 + length);
  return *this;
}

FlvBuilder& FlvBuilder::AudioTag(std::uint32_t timestamp, std::uint8_t flags, const FlvBytes& data,
                                 const TagOptions& options) {
  FlvBytes payload{flags};
  payload.insert(payload.end(), data.begin(), data.end());
  return Tag(8, timestamp, payload, options);
}

FlvBuilder& FlvBuilder::VideoTag(std::uint32_t timestamp, int frameType, int codecId, const FlvBytes& data,
                                 const TagOptions& options) {
  FlvBytes payload{VideoFlags(frameType, codecId)};
  payload.insert(payload.end(), data.begin(), data.end());
  return Tag(9, timestamp, payload, options);
}

FlvBuilder& FlvBuilder::ScriptTag(std::uint32_t timestamp, const FlvBytes& amf, const TagOptions& options) {
  return Tag(18, timestamp, amf, options);
}

FlvBuilder& FlvBuilder::PreviousTagSize(std::uint32_t value) { return U32(value); }

FlvBuilder& FlvBuilder::Raw(const FlvBytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

FlvBuilder& FlvBuilder::Raw(std::initializer_list<std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

FlvBuilder& FlvBuilder::U8(std::uint8_t value) {
  bytes_.push_back(value);
  return *this;
}

FlvBuilder& FlvBuilder::U16(std::uint16_t value) {
  return U8(static_cast<std::uint8_t>(value >> 8)).U8(static_cast<std::uint8_t>(value));
}

// Bits above the 24th are dropped by the casts: 0xFF123456 is written as 12 34 56.
FlvBuilder& FlvBuilder::U24(std::uint32_t value) {
  return U8(static_cast<std::uint8_t>(value >> 16)).U16(static_cast<std::uint16_t>(value));
}

FlvBuilder& FlvBuilder::U32(std::uint32_t value) {
  return U16(static_cast<std::uint16_t>(value >> 16)).U16(static_cast<std::uint16_t>(value));
}

FlvBuilder& FlvBuilder::DropLast(std::size_t count) {
  // A count larger than the buffer empties it instead of wrapping below zero.
  bytes_.resize(bytes_.size() - std::min(count, bytes_.size()));
  return *this;
}

// Leaves the builder unchanged, so a test can go on appending and write another file.
std::unique_ptr<TempFile> FlvBuilder::ToTempFile(const std::string& suffix) const {
  return std::make_unique<TempFile>(bytes_, suffix);
}
