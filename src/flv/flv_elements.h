// FLV elements: the file header, the tag envelope and the audio and video
// payloads. Each reads itself from an input stream, writes itself to an
// output stream and reports its written size. A failed read returns false
// and rolls nothing back.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "flv/big_endian.h"
#include "flv/flv_constants.h"
#include "platform/bstr.h"
#include "platform/heap.h"
#include "streams/flash_stream.h"

// Abstract base of every element.
class CFlashObject {
 public:
  CFlashObject() = default;
  CFlashObject(const CFlashObject&) = default;
  CFlashObject& operator=(const CFlashObject&) = default;
  virtual ~CFlashObject() = default;
  // A new BSTR naming the element's kind; the caller frees it. Raises
  // std::bad_alloc when it cannot be allocated.
  virtual BSTR GetName() const = 0;
  // A new element of the same class and values; null when memory runs out.
  virtual std::unique_ptr<CFlashObject> Clone() const = 0;
  // Bytes that Write produces.
  virtual std::int32_t GetSize() const = 0;
  // Writes the element at the stream's position; true on success. A writer
  // failure raised by a field write leaves it as that failure.
  virtual bool Write(CFlashOutputStream& stream) = 0;
  // Reads the element at the stream's position; true on success. Never
  // raises: failures become false, and nothing read before is rolled back.
  virtual bool Read(CFlashInputStream& stream) = 0;

  // Bytes the element's data occupies in the file (the tag's DataSize).
  std::int32_t payloadSize = 0;
};

// The 9-byte file header (its PreviousTagSize0 is not part of it).
class CFLV_Header final : public CFlashObject {
 public:
  BSTR GetName() const override;
  std::unique_ptr<CFlashObject> Clone() const override;
  // The header's 9 bytes are not counted.
  std::int32_t GetSize() const override { return 0; }
  // Writes signature, version, the flags rebuilt from hasAudio/hasVideo and
  // dataOffset; the result of the last write.
  bool Write(CFlashOutputStream& stream) override;
  // Reads the 9 bytes without validating signature, version or dataOffset.
  bool Read(CFlashInputStream& stream) override;

  std::uint8_t signature[3] = {flv::kSignature[0], flv::kSignature[1], flv::kSignature[2]};
  std::uint8_t version = flv::kVersion;
  std::uint8_t flags = 0;
  std::uint32_t dataOffset = flv::kHeaderSize;
  std::int32_t hasVideo = 0;
  std::int32_t hasAudio = 0;
};

class CFLV_MediaData;
class CFLV_AudioData;
class CFLV_VideoData;

// The 11-byte tag header wrapping one payload.
class CFLV_TemplateData final : public CFlashObject {
 public:
  CFLV_TemplateData() = default;
  CFLV_TemplateData(const CFLV_TemplateData&) = delete;
  CFLV_TemplateData& operator=(const CFLV_TemplateData&) = delete;
  ~CFLV_TemplateData() override;

  BSTR GetName() const override;
  // Copies the scalar fields and a clone of the payload.
  std::unique_ptr<CFlashObject> Clone() const override;
  // 11 plus the payload's size (saturated at INT32_MAX).
  std::int32_t GetSize() const override;
  // A payload must be attached. Refuses (false, nothing written) a payload
  // of 16,777,216 bytes or more, which the 24-bit DataSize cannot hold.
  bool Write(CFlashOutputStream& stream) override;
  // The 11 header bytes of a tag: type, 24-bit DataSize, the timestamp
  // (its upper byte last) and a zero StreamID.
  static void PutHeader(std::uint8_t* out, std::int32_t tagType, std::int32_t dataSize, std::uint32_t timestamp) {
    // Two big-endian words: the type before the 24-bit size, and the
    // timestamp turned so that its upper byte comes last.
    flv::PutBigEndian32(out, static_cast<std::uint32_t>(tagType) << 24 |
                                 (static_cast<std::uint32_t>(dataSize) & 0xFFFFFFu));
    flv::PutBigEndian32(out + 4, std::rotl(timestamp, 8));
    out[8] = 0;  // StreamID
    out[9] = 0;
    out[10] = 0;
  }
  // Reads the tag header and the payload of a known type (8, 9, 18); data of
  // any other type is skipped. False when TagType cannot be read (the end).
  bool Read(CFlashInputStream& stream) override;

  // For scans: an audio or video tag with data whose header, flags byte,
  // data and the PreviousTagSize after it all lie in the read-ahead, for an
  // element at hand whose buffer holds keep bytes of the data. Leaves the
  // envelope, the element and the stream as Read, then the element's
  // ReadFront(keep) with its fileDataLength, then a UI32 read of the
  // previousTagSize would; nothing is fetched and nothing can fail. False,
  // nothing changed, for any other tag, and for audio of wholeSoundFormat
  // (a format whose data the caller reads whole, not by its front).
  bool ReadBufferedTagFront(CFlashInputStream& stream, std::uint32_t audioKeep, std::uint32_t videoKeep,
                            std::uint32_t wholeSoundFormat, std::int32_t& fileDataLength,
                            std::uint32_t& previousTagSize);

  // Attaches payload (owned from now on) and sets the tag type from its
  // kind; a payload attached before is not destroyed (null detaches).
  void SetData(CFlashObject* payload, int tagType);
  // As above, for a payload made for the envelope.
  void SetData(std::unique_ptr<CFlashObject> payload, int tagType) { SetData(payload.release(), tagType); }
  // The attached payload or null; the envelope keeps ownership (a lent one
  // stays the lender's).
  CFlashObject* GetData() const { return payload; }
  // 8 audio, 9 video, 18 script data.
  int GetTagType() const { return tagType; }

  std::int32_t tagType = flv::kTagScript;
  CFlashObject* payload = nullptr;
  std::uint32_t timestamp = 0;
  std::uint32_t dataSize = 0;
  // When set, Read stops after the header of an audio or video tag: the
  // payload is attached with its payloadSize, nothing of it is read, and the
  // stream stays at its first byte for the caller to read the payload (with
  // Read or ReadFront). Other tags read as always. For scans that need only
  // the front of most payloads.
  bool deferData = false;
  // When set, the audio and video payloads are the envelope's own for its
  // whole life: Read attaches the same two elements again and again, reset
  // to the values of new ones (their data buffers kept), instead of creating
  // one per tag. Such a payload must not be detached and destroyed. For
  // scans that read tag after tag.
  bool reusePayloads = false;

  // Lends Read an element for the tags of its type (8 audio, 9 video): it
  // is attached, reset to the values of a new one, instead of one made on
  // the heap per tag. The caller keeps ownership; the element must outlive
  // the envelope's reads. For readers of single tags that keep no envelope.
  void LendPayload(CFLV_AudioData& element) { lentAudio = &element; }
  void LendPayload(CFLV_VideoData& element) { lentVideo = &element; }

 private:
  // Attaches the payload element of a known tag type and sets tagType; any
  // other type attaches nothing and keeps tagType.
  void AttachPayload(std::uint32_t type);
  // Whether AttachPayload has an element of the type at hand (lent or kept
  // from before), so that it allocates nothing.
  bool HasElementFor(std::uint32_t type) const { return ElementFor(type) != nullptr; }
  // That element, or null.
  CFLV_MediaData* ElementFor(std::uint32_t type) const;
  // Read after the payload was dropped, field by field where need be.
  bool ReadGuarded(CFlashInputStream& stream);
  // The header's fields from its bytes, read ahead in the stream, the
  // payload attached; the stream moves on to the StreamID. The tag type.
  std::uint32_t TakeHeader(CFlashInputStream& stream, const std::uint8_t* header);
  // Past the StreamID after the timestamp, as the payload of type needs it.
  void SkipStreamId(CFlashInputStream& stream, std::uint32_t type) const;
  // Destroys the attached payload unless it is one of the kept ones.
  void DropPayload();

  // The attached payload when the envelope owns it (it is not a kept one).
  std::unique_ptr<CFlashObject> ownedPayload;
  // The kept element of the tag type, reset; created on first use.
  CFlashObject* KeptPayload(std::uint32_t type);

  std::unique_ptr<CFLV_AudioData> keptAudio;
  std::unique_ptr<CFLV_VideoData> keptVideo;
  CFLV_AudioData* lentAudio = nullptr;
  CFLV_VideoData* lentVideo = nullptr;
};

// What the audio and video payloads share: a flags byte, which each reads
// and writes its own way, and the bytes after it.
class CFLV_MediaData : public CFlashObject {
 public:
  CFLV_MediaData() = default;
  CFLV_MediaData(const CFLV_MediaData&) = delete;
  CFLV_MediaData& operator=(const CFLV_MediaData&) = delete;
  // Here, so that the writers' element on the stack costs a test, not a call.
  ~CFLV_MediaData() override {
    if (dataCapacity > 0) ProcessHeapFree(data);
  }

  // The flags byte plus prefixLength plus dataLength (saturated at INT32_MAX).
  std::int32_t GetSize() const override;
  // Writes the whole tag of a payload given by its pieces (header, the
  // flags byte, front bytes of head as the prefix, length bytes of body as
  // the data, both borrowed; then the PreviousTagSize) when it fits in the
  // room left in the stream's writer: the bytes of the envelope's Write and
  // the size's, with no write-out among them that could fail, and no
  // element needed. False, nothing written, when it does not fit, the
  // stream is closed or the envelope would refuse it.
  static bool WriteTagInRoom(CFlashOutputStream& stream, std::int32_t tagType, std::uint32_t timestamp,
                             std::uint8_t flags, const std::uint8_t* head, std::uint32_t front,
                             const std::uint8_t* body, std::uint32_t length);

 private:
  // Room for the packet headers the writers put in front of the data.
  static constexpr std::uint32_t kMaxTagPrefix = 8;
  // Tags with less data than the writer copies past the caches are put
  // together in its buffer itself; larger data goes in by the writer's copy.
  static constexpr std::uint32_t kInPlaceTagData = NFileWriter::CBufferedFileWriter::kStreamingCopySize;
  // The tag header, the flags byte and the prefix, at out.
  static void PutTagFront(std::uint8_t* out, std::int32_t tagType, std::uint32_t size, std::uint32_t timestamp,
                          std::uint8_t flags, const std::uint8_t* head, std::uint32_t front) {
    CFLV_TemplateData::PutHeader(out, tagType, static_cast<std::int32_t>(size), timestamp);
    out[flv::kTagHeaderSize] = flags;
    if (front > 0) std::memcpy(out + flv::kTagHeaderSize + 1, head, front);
  }
  // WriteTagInRoom of data of kInPlaceTagData bytes or more, which the
  // writer copies in; out of line, so that the writers' loops keep the
  // common path small.
  static bool WriteLargeTagInRoom(CFlashOutputStream& stream, std::int32_t tagType, std::uint32_t timestamp,
                                  std::uint8_t flags, const std::uint8_t* head, std::uint32_t front,
                                  const std::uint8_t* body, std::uint32_t length);

 public:

  std::uint8_t* data = nullptr;
  std::int32_t dataLength = 0;
  // Non-zero: the element owns data (process heap). 0: data is borrowed.
  std::int32_t dataCapacity = 0;
  // Borrowed bytes written between the flags byte and data (a packet header
  // of the codec), so that a writer need not join them to the data in a
  // buffer of its own. Reads leave them alone.
  const std::uint8_t* prefix = nullptr;
  std::int32_t prefixLength = 0;

 protected:
  // The bytes of the prefix and of the data that are written: none of a
  // missing prefix or for a negative length (it would read far outside).
  std::uint32_t WrittenPrefixLength() const {
    return prefix != nullptr && prefixLength > 0 ? static_cast<std::uint32_t>(prefixLength) : 0;
  }
  std::uint32_t WrittenDataLength() const { return dataLength > 0 ? static_cast<std::uint32_t>(dataLength) : 0; }
  // Writes flags, the prefix and the dataLength bytes of data (which may be
  // borrowed); false when the data could not be written.
  bool WriteWithFlags(CFlashOutputStream& stream, std::uint8_t flags);
  // Reads the data after the flags byte as Read does, or at most keep bytes
  // of it as ReadFront does.
  bool ReadData(CFlashInputStream& stream);
  bool ReadDataFront(CFlashInputStream& stream, std::uint32_t keep, std::int32_t& fileDataLength);
  // Gives copy this payloadSize and an owned copy of the bytes after the
  // flags byte (prefix and data); false when memory runs out.
  bool CopyDataTo(CFLV_MediaData& copy) const;
};

// Audio payload: the flags byte and the bytes after it.
class CFLV_AudioData final : public CFLV_MediaData {
 public:
  BSTR GetName() const override;
  // Copies the scalar fields and the bytes after the flags byte (prefix and
  // data) into owned data.
  std::unique_ptr<CFlashObject> Clone() const override;
  // Writes the flags byte, the prefix and the dataLength bytes of data
  // (which may be borrowed); false when the data could not be written.
  bool Write(CFlashOutputStream& stream) override;
  // The flags byte of the sound fields.
  std::uint8_t FlagsByte() const { return FlagsByteOf(soundFormat, soundRate, soundSize, soundType); }
  // The flags byte of these sound fields, for writers that build no element.
  static constexpr std::uint8_t FlagsByteOf(std::int32_t soundFormat, std::int32_t soundRate, std::int32_t soundSize,
                                            std::int32_t soundType) {
    return static_cast<std::uint8_t>(
        static_cast<std::uint32_t>(soundFormat) << flv::kSoundFormatShift |
        static_cast<std::uint32_t>(soundRate) << flv::kSoundRateShift |
        static_cast<std::uint32_t>(soundSize) << flv::kSoundSizeShift | static_cast<std::uint32_t>(soundType));
  }
  // Takes the sound fields from a flags byte.
  void TakeFlagsByte(std::uint8_t bits) {
    soundFormat = (bits >> flv::kSoundFormatShift) & flv::kSoundFormatMask;
    soundRate = (bits >> flv::kSoundRateShift) & flv::kSoundRateMask;
    soundSize = (bits >> flv::kSoundSizeShift) & flv::kSoundBitMask;
    soundType = bits & flv::kSoundBitMask;
  }
  // Reads the flags byte and payloadSize - 1 data bytes into the element's
  // own buffer, grown to twice the need when too small.
  bool Read(CFlashInputStream& stream) override;
  // Read, keeping at most keep data bytes: the flags byte and the first data
  // bytes land in the element (dataLength counts those), and the stream
  // moves past the rest of the data to where Read would leave it.
  // fileDataLength is the dataLength Read would have given. The bytes passed
  // over are not read, so a system failure among them goes unnoticed.
  bool ReadFront(CFlashInputStream& stream, std::uint32_t keep, std::int32_t& fileDataLength);
  // Takes the field values of a new element; an owned buffer stays for the
  // next reads.
  void ResetFields() {
    payloadSize = 0;
    soundFormat = kDefaultSoundFormat;
    soundRate = kDefaultSoundRate;
    soundSize = kDefaultSoundSize;
    soundType = kDefaultSoundType;
    dataLength = 0;
  }

  // The sound fields of a new element.
  static constexpr std::int32_t kDefaultSoundFormat = flv::kSoundFormatMp3;
  static constexpr std::int32_t kDefaultSoundRate = flv::kSoundRate44k;
  static constexpr std::int32_t kDefaultSoundSize = flv::kSoundSize16;
  static constexpr std::int32_t kDefaultSoundType = flv::kSoundStereo;

  std::int32_t soundFormat = kDefaultSoundFormat;
  std::int32_t soundRate = kDefaultSoundRate;
  std::int32_t soundSize = kDefaultSoundSize;
  std::int32_t soundType = kDefaultSoundType;
};

// Video payload: the flags byte and the bytes after it.
class CFLV_VideoData final : public CFLV_MediaData {
 public:
  BSTR GetName() const override;
  // As Clone, Write of the audio data.
  std::unique_ptr<CFlashObject> Clone() const override;
  bool Write(CFlashOutputStream& stream) override;
  // The flags byte of frame type and codec id.
  std::uint8_t FlagsByte() const { return FlagsByteOf(frameType, codecId); }
  // The flags byte of these fields, for writers that build no element.
  static constexpr std::uint8_t FlagsByteOf(std::int32_t frameType, std::int32_t codecId) {
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(frameType) << flv::kFrameTypeShift |
                                     static_cast<std::uint32_t>(codecId));
  }
  // Takes frame type and codec id from a flags byte; values outside the
  // known ones keep the fields.
  void TakeFlagsByte(std::uint8_t bits) {
    const int frame = bits >> flv::kFrameTypeShift;
    if (frame >= flv::kFrameKey && frame <= flv::kFrameDisposable) frameType = frame;
    const int codec = bits & flv::kCodecIdMask;
    if (codec >= flv::kCodecSorenson && codec <= flv::kCodecAvc) codecId = codec;
  }
  // As for audio; unknown frame types and codec ids keep the fields. A tag
  // without data (payloadSize 0) reads nothing and keeps every field.
  bool Read(CFlashInputStream& stream) override;
  // As ReadFront of the audio data.
  bool ReadFront(CFlashInputStream& stream, std::uint32_t keep, std::int32_t& fileDataLength);
  // As ResetFields of the audio data.
  void ResetFields() {
    payloadSize = 0;
    frameType = flv::kFrameKey;
    codecId = flv::kCodecSorenson;
    dataLength = 0;
  }

  std::int32_t frameType = flv::kFrameKey;
  std::int32_t codecId = flv::kCodecSorenson;
};

// The tag type of an audio or video payload element, for code written for
// either.
template <typename Payload>
constexpr std::int32_t kTagTypeOf = std::is_same_v<Payload, CFLV_AudioData> ? flv::kTagAudio : flv::kTagVideo;

// Defined here so that the scan's loop has these in place: they run once per tag.
inline CFLV_MediaData* CFLV_TemplateData::ElementFor(std::uint32_t type) const {
  // As AttachPayload chooses: a lent element first, then a kept one.
  if (type == flv::kTagAudio) {
    if (lentAudio != nullptr) return lentAudio;
    return reusePayloads ? keptAudio.get() : nullptr;
  }
  if (type == flv::kTagVideo) {
    if (lentVideo != nullptr) return lentVideo;
    return reusePayloads ? keptVideo.get() : nullptr;
  }
  return nullptr;
}

inline bool CFLV_TemplateData::ReadBufferedTagFront(CFlashInputStream& stream, std::uint32_t audioKeep,
                                                    std::uint32_t videoKeep, std::uint32_t wholeSoundFormat,
                                                    std::int32_t& fileDataLength, std::uint32_t& previousTagSize) {
  std::uint32_t ahead = 0;
  const std::uint8_t* bytes = stream.PeekAllBuffered(ahead);
  // The header and the byte after it, the flags byte of a tag with data.
  if (ahead < flv::kTagHeaderSize + 1) return false;
  // The type byte and the 24-bit DataSize make one big-endian word.
  const std::uint32_t typeAndSize = flv::BigEndian32(bytes);
  const std::uint32_t type = typeAndSize >> 24;
  const std::uint32_t size = typeAndSize & flv::kMaxDataSize;
  const std::uint8_t flags = bytes[flv::kTagHeaderSize];
  if (type == flv::kTagAudio &&
      static_cast<std::uint32_t>((flags >> flv::kSoundFormatShift) & flv::kSoundFormatMask) == wholeSoundFormat) {
    return false;
  }
  CFLV_MediaData* element = ElementFor(type);
  // A tag without data reads differently (no flags byte, or the StreamID's
  // last byte as the audio flags). The whole tag and its PreviousTagSize
  // must be at hand (size has 24 bits: the sum cannot wrap).
  if (element == nullptr || size == 0 || flv::kTagHeaderSize + size + flv::kPreviousTagSizeSize > ahead) {
    return false;
  }
  const std::uint32_t all = size - 1;
  const std::uint32_t keep = type == flv::kTagAudio ? audioKeep : videoKeep;
  const std::uint32_t need = all < keep ? all : keep;
  // The front must go into the buffer the element has, as it would (a
  // negative capacity is too small as well).
  if (element->dataCapacity < static_cast<std::int32_t>(need)) return false;

  ownedPayload.reset();
  payload = element;
  tagType = static_cast<std::int32_t>(type);
  dataSize = size;
  // The timestamp's upper byte comes last: its word turned by a byte.
  timestamp = std::rotr(flv::BigEndian32(bytes + 4), 8);
  // Every field of a new element, as Read's reset leaves it, then the flags
  // (those of video keep the new element's where they are unknown).
  if (type == flv::kTagAudio) {
    static_cast<CFLV_AudioData*>(element)->TakeFlagsByte(flags);
  } else {
    auto* video = static_cast<CFLV_VideoData*>(element);
    video->ResetFields();
    video->TakeFlagsByte(flags);
  }
  element->payloadSize = static_cast<std::int32_t>(size);
  // A few bytes: copied in place rather than by a call.
  std::uint8_t* out = element->data;
  const std::uint8_t* front = bytes + flv::kTagHeaderSize + 1;
  for (std::uint32_t i = 0; i < need; ++i) out[i] = front[i];
  element->dataLength = static_cast<std::int32_t>(need);
  fileDataLength = static_cast<std::int32_t>(all);
  previousTagSize = flv::BigEndian32(bytes + flv::kTagHeaderSize + size);
  stream.Advance(flv::kTagHeaderSize + size + flv::kPreviousTagSizeSize);
  return true;
}

// Defined here so that the writers have it in place: it runs once per tag.
inline bool CFLV_MediaData::WriteTagInRoom(CFlashOutputStream& stream, std::int32_t tagType, std::uint32_t timestamp,
                                           std::uint8_t flags, const std::uint8_t* head, std::uint32_t front,
                                           const std::uint8_t* body, std::uint32_t length) {
  // Anything unusual (a size the envelope refuses, a long prefix, missing
  // data) takes the envelope's own path. Both lengths are bounded first, so
  // their sum cannot wrap.
  if (front > kMaxTagPrefix || length > flv::kMaxDataSize || (length > 0 && body == nullptr)) return false;
  const std::uint32_t size = 1 + front + length;  // GetSize(), which cannot saturate here
  if (size > flv::kMaxDataSize) return false;
  if (length >= kInPlaceTagData) {
    return WriteLargeTagInRoom(stream, tagType, timestamp, flags, head, front, body, length);
  }
  const std::uint32_t tagSize = flv::kTagHeaderSize + size;
  std::uint8_t* at = stream.RoomFor(tagSize + flv::kPreviousTagSizeSize);
  if (at == nullptr) return false;
  PutTagFront(at, tagType, size, timestamp, flags, head, front);
  if (length > 0) std::memcpy(at + flv::kTagHeaderSize + 1 + front, body, length);
  flv::PutBigEndian32(at + tagSize, tagSize);
  stream.CommitRoom(tagSize + flv::kPreviousTagSizeSize);
  return true;
}
