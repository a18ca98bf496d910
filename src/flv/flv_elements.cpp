#include "flv/flv_elements.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <string_view>

#include "flv/big_endian.h"
#include "flv/script_data.h"
#include "platform/heap.h"

namespace {

constexpr std::u16string_view kHeaderName = u"Header";
constexpr std::u16string_view kTemplateName = u"Template Data";
constexpr std::u16string_view kAudioName = u"Audio Data";
constexpr std::u16string_view kVideoName = u"Video Data";
constexpr std::u16string_view kScriptName = u"Script Data";

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// Raised by a field read that delivered nothing; caught by the element's Read.
struct FieldReadFailure {};

void Need(bool ok) {
  if (!ok) throw FieldReadFailure{};
}

// Runs the body of a Read: every failure raised inside becomes false, and
// nothing read before it is undone.
template <typename Body>
bool Guarded(Body&& body) {
  try {
    return body();
  } catch (const FieldReadFailure&) {
  } catch (const std::exception&) {  // out of memory among them
  } catch (int) {                     // the writer failure
  }
  return false;
}

BSTR NewName(std::u16string_view name) {
  BSTR text = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
  if (text == nullptr) throw std::bad_alloc();
  return text;
}

std::int32_t Saturated(std::int64_t value) { return static_cast<std::int32_t>(std::min(value, kInt32Max)); }

// Reads the payloadSize - 1 data bytes after the flags byte into the
// element's buffer, growing it to twice the need when it is too small. A
// borrowed buffer (capacity 0) is never freed. dataLength changes only on
// success.
//
// With keep, at most keep bytes are read and the stream is moved past the
// others as far as the file holds them; fileDataLength (when given) is the
// dataLength a read of them all would have given.
bool ReadPayloadData(CFlashInputStream& stream, std::int32_t payloadSize, std::uint8_t*& data,
                     std::int32_t& capacity, std::int32_t& dataLength,
                     std::int64_t keep = std::numeric_limits<std::int64_t>::max(),
                     std::int32_t* fileDataLength = nullptr) {
  const std::int64_t all = payloadSize > 0 ? static_cast<std::int64_t>(payloadSize) - 1 : 0;
  const std::int64_t need = std::min(all, keep);
  if (capacity < need) {
    const std::int64_t grown = std::min(2 * need, kInt32Max);
    if (capacity > 0) ProcessHeapFree(data);
    data = nullptr;
    capacity = 0;
    auto* block = static_cast<std::uint8_t*>(ProcessHeapAlloc(static_cast<std::size_t>(grown)));
    if (block == nullptr) return false;
    data = block;
    capacity = static_cast<std::int32_t>(grown);
  }
  std::uint32_t received = 0;
  if (need > 0 && !stream.ReadBytes(data, static_cast<std::uint32_t>(need), received)) return false;
  dataLength = static_cast<std::int32_t>(received);
  if (fileDataLength != nullptr) {
    // A short read met the end of the file: nothing lies behind it.
    std::int64_t rest = received < need ? 0 : all - need;
    rest = std::min(rest, std::max<std::int64_t>(stream.GetSize() - stream.GetPosition(), 0));
    if (rest > 0) stream.SetPosition(stream.GetPosition() + rest);
    *fileDataLength = static_cast<std::int32_t>(received + rest);
  }
  return true;
}

// An owned copy of the bytes a payload writes after its flags byte (its
// prefix, then its valid data; the lengths written); false when memory runs
// out.
bool CopyData(const std::uint8_t* prefix, std::uint32_t prefixLength, const std::uint8_t* source,
              std::uint32_t length, std::uint8_t*& data, std::int32_t& capacity, std::int32_t& dataLength) {
  data = nullptr;
  capacity = 0;
  dataLength = 0;
  const std::int64_t front = prefixLength;
  const std::int64_t back = source != nullptr ? length : 0;
  const std::int64_t total = std::min(front + back, kInt32Max);
  if (total == 0) return true;
  data = static_cast<std::uint8_t*>(ProcessHeapAlloc(static_cast<std::size_t>(total)));
  if (data == nullptr) return false;
  if (front > 0) std::memcpy(data, prefix, static_cast<std::size_t>(front));
  if (total > front) std::memcpy(data + front, source, static_cast<std::size_t>(total - front));
  capacity = static_cast<std::int32_t>(total);
  dataLength = static_cast<std::int32_t>(total);
  return true;
}

// Writes the bytes after the flags byte: the prefix and the data as one
// block, so that a failure leaves the stream as a single write would.
bool WritePayloadBytes(CFlashOutputStream& stream, const std::uint8_t* prefix, std::uint32_t prefixLength,
                       const std::uint8_t* data, std::uint32_t dataLength) {
  std::uint32_t written = 0;
  if (prefixLength == 0) return stream.WriteBlock(data, dataLength, written);
  return stream.WriteBlock(prefix, prefixLength, data, dataLength, written);
}

// A new payload element of a known tag type (8, 9 or 18).
std::unique_ptr<CFlashObject> NewPayload(std::uint32_t type) {
  switch (type) {
    case flv::kTagAudio:
      return std::make_unique<CFLV_AudioData>();
    case flv::kTagVideo:
      return std::make_unique<CFLV_VideoData>();
    default:
      return std::make_unique<CFLV_ScriptData>();
  }
}

}  // namespace

// --- CFLV_Header ---

BSTR CFLV_Header::GetName() const { return NewName(kHeaderName); }

std::unique_ptr<CFlashObject> CFLV_Header::Clone() const {
  return std::unique_ptr<CFlashObject>(new (std::nothrow) CFLV_Header(*this));
}

bool CFLV_Header::Write(CFlashOutputStream& stream) {
  for (const std::uint8_t byte : signature) stream.WriteTyped(static_cast<std::int32_t>(byte), UI8, 0);
  stream.WriteTyped(static_cast<std::int32_t>(version), UI8, 0);
  flags = 0;
  if (hasAudio != 0) flags |= flv::kFlagAudio;
  if (hasVideo != 0) flags |= flv::kFlagVideo;
  stream.WriteTyped(static_cast<std::int32_t>(flags), UI8, 0);
  return stream.WriteTyped(dataOffset, UI32, 0);
}

bool CFLV_Header::Read(CFlashInputStream& stream) {
  return Guarded([&] {
    for (std::uint8_t& byte : signature) Need(stream.ReadTyped(byte, UI8, 0));
    Need(stream.ReadTyped(version, UI8, 0));
    Need(stream.ReadTyped(flags, UI8, 0));
    hasAudio = flags & flv::kFlagAudio;
    hasVideo = flags & flv::kFlagVideo;
    Need(stream.ReadTyped(dataOffset, UI32, 0));
    return true;
  });
}

// --- CFLV_TemplateData ---

CFLV_TemplateData::~CFLV_TemplateData() { DropPayload(); }

BSTR CFLV_TemplateData::GetName() const { return NewName(kTemplateName); }

std::unique_ptr<CFlashObject> CFLV_TemplateData::Clone() const {
  try {
    auto copy = std::make_unique<CFLV_TemplateData>();
    copy->payloadSize = payloadSize;
    copy->tagType = tagType;
    copy->timestamp = timestamp;
    copy->dataSize = dataSize;
    if (payload != nullptr) {
      copy->ownedPayload = payload->Clone();
      if (copy->ownedPayload == nullptr) return nullptr;
      copy->payload = copy->ownedPayload.get();
    }
    return copy;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::int32_t CFLV_TemplateData::GetSize() const {
  const std::int64_t payloadBytes = payload != nullptr ? payload->GetSize() : 0;
  return Saturated(flv::kTagHeaderSize + payloadBytes);
}

bool CFLV_TemplateData::Write(CFlashOutputStream& stream) {
  if (payload == nullptr) return false;
  const std::int32_t size = payload->GetSize();
  // DataSize has 24 bits: a larger payload would be announced with a wrapped
  // size and make the rest of the file unreadable.
  if (size < 0 || static_cast<std::uint32_t>(size) > flv::kMaxDataSize) return false;
  // The header's fields go out in one write: the same bytes reach the
  // buffer as field by field, also when a full buffer fails to go out.
  std::uint8_t header[flv::kTagHeaderSize];
  PutHeader(header, tagType, size, timestamp);
  return stream.WriteBytes(header, sizeof header) && payload->Write(stream);
}

bool CFLV_TemplateData::Read(CFlashInputStream& stream) {
  DropPayload();
  // Scans and indexed reads: a header wholly in the read-ahead, for an
  // element at hand whose data stays unread, cannot fail, so the fields are
  // taken here as ReadGuarded would take them.
  if (deferData) {
    const std::uint8_t* header = stream.Peek(flv::kTagHeaderSize);
    if (header != nullptr && HasElementFor(header[0])) {
      SkipStreamId(stream, TakeHeader(stream, header));
      payload->payloadSize = static_cast<std::int32_t>(dataSize);
      return true;
    }
  }
  return ReadGuarded(stream);
}

bool CFLV_TemplateData::ReadGuarded(CFlashInputStream& stream) {
  return Guarded([&] {
    std::uint32_t type = 0;
    if (const std::uint8_t* header = stream.Peek(flv::kTagHeaderSize)) {
      // The whole header is there, so every field read would succeed: the
      // fields are taken in one go.
      type = TakeHeader(stream, header);
    } else {
      if (!stream.ReadTyped(type, UI8, 0)) return false;
      AttachPayload(type);
      Need(stream.ReadTyped(dataSize, UI24, 0));
      Need(stream.ReadTyped(timestamp, UI24, 0));
      std::uint8_t extended = 0;
      stream.ReadTyped(extended, UI8, 0);  // a missing byte counts as 0
      if (extended != 0) timestamp |= static_cast<std::uint32_t>(extended) << 24;
    }
    SkipStreamId(stream, type);
    if (payload != nullptr) {
      payload->payloadSize = static_cast<std::int32_t>(dataSize);
      if (deferData && tagType != flv::kTagScript) return true;
      return payload->Read(stream);
    }
    stream.SetPosition(stream.GetPosition() + dataSize);
    return true;
  });
}

// The private helpers below serve only this file, so they may be inline.
inline std::uint32_t CFLV_TemplateData::TakeHeader(CFlashInputStream& stream, const std::uint8_t* header) {
  const std::uint32_t type = header[0];
  AttachPayload(type);
  dataSize = flv::BigEndian24(header + 1);
  timestamp = flv::BigEndian24(header + 4) | static_cast<std::uint32_t>(header[7]) << 24;
  stream.Advance(flv::kTagHeaderSize - 3);
  return type;
}

inline void CFLV_TemplateData::SkipStreamId(CFlashInputStream& stream, std::uint32_t type) const {
  // The audio element always reads a flags byte; without data it takes the
  // last StreamID byte, so the stream still ends at the end of the tag.
  // Only an attached audio element does that, so an unknown tag in a reused
  // envelope skips all three.
  const bool audioWithoutData = type == flv::kTagAudio && dataSize == 0;
  stream.Skip(audioWithoutData ? UI16 : UI24);
}

inline void CFLV_TemplateData::AttachPayload(std::uint32_t type) {
  // Any other type has reserved or filter bits set: an unknown tag, skipped.
  if (type != flv::kTagAudio && type != flv::kTagVideo && type != flv::kTagScript) return;
  if (type == flv::kTagAudio && lentAudio != nullptr) {
    lentAudio->ResetFields();
    payload = lentAudio;
  } else if (type == flv::kTagVideo && lentVideo != nullptr) {
    lentVideo->ResetFields();
    payload = lentVideo;
  } else if (reusePayloads && type != flv::kTagScript) {
    payload = KeptPayload(type);
  } else {
    ownedPayload = NewPayload(type);
    payload = ownedPayload.get();
  }
  tagType = static_cast<std::int32_t>(type);
}

inline void CFLV_TemplateData::DropPayload() {
  ownedPayload.reset();
  payload = nullptr;
}

inline CFlashObject* CFLV_TemplateData::KeptPayload(std::uint32_t type) {
  if (type == flv::kTagAudio) {
    if (!keptAudio) keptAudio = std::make_unique<CFLV_AudioData>();
    keptAudio->ResetFields();
    return keptAudio.get();
  }
  if (!keptVideo) keptVideo = std::make_unique<CFLV_VideoData>();
  keptVideo->ResetFields();
  return keptVideo.get();
}

void CFLV_TemplateData::SetData(CFlashObject* newPayload, int newTagType) {
  tagType = newTagType;
  if (newPayload == nullptr) {
    tagType = flv::kTagScript;
  } else if (dynamic_cast<const CFLV_AudioData*>(newPayload) != nullptr) {
    // The payload classes are final and name themselves always alike, so
    // they are told apart without making a name string for every tag.
    tagType = flv::kTagAudio;
  } else if (dynamic_cast<const CFLV_VideoData*>(newPayload) != nullptr) {
    tagType = flv::kTagVideo;
  } else if (dynamic_cast<const CFLV_ScriptData*>(newPayload) != nullptr) {
    tagType = flv::kTagScript;
  } else {
    const CBstr name = CBstr::Attach(newPayload->GetName());
    if (name.View() == kScriptName) {
      tagType = flv::kTagScript;
    } else if (name.View() == kAudioName) {
      tagType = flv::kTagAudio;
    } else if (name.View() == kVideoName) {
      tagType = flv::kTagVideo;
    }
  }
  // The payload attached before is the caller's again.
  static_cast<void>(ownedPayload.release());
  ownedPayload.reset(newPayload);
  payload = newPayload;
}

// --- CFLV_MediaData ---

bool CFLV_MediaData::WriteLargeTagInRoom(CFlashOutputStream& stream, std::int32_t tagType, std::uint32_t timestamp,
                                         std::uint8_t flags, const std::uint8_t* head, std::uint32_t front,
                                         const std::uint8_t* body, std::uint32_t length) {
  const std::uint32_t size = 1 + front + length;
  const std::uint32_t tagSize = flv::kTagHeaderSize + size;
  std::uint8_t headCopy[flv::kTagHeaderSize + 1 + kMaxTagPrefix];
  PutTagFront(headCopy, tagType, size, timestamp, flags, head, front);
  std::uint8_t tail[flv::kPreviousTagSizeSize];
  flv::PutBigEndian32(tail, tagSize);
  return stream.WriteInRoom(headCopy, flv::kTagHeaderSize + 1 + front, body, length, tail, sizeof tail);
}

std::int32_t CFLV_MediaData::GetSize() const {
  return Saturated(1 + static_cast<std::int64_t>(WrittenPrefixLength()) + WrittenDataLength());
}

bool CFLV_MediaData::WriteWithFlags(CFlashOutputStream& stream, std::uint8_t flags) {
  stream.WriteTyped(flags, UI8, 0);
  return WritePayloadBytes(stream, prefix, WrittenPrefixLength(), data, WrittenDataLength());
}

bool CFLV_MediaData::ReadData(CFlashInputStream& stream) {
  return ReadPayloadData(stream, payloadSize, data, dataCapacity, dataLength);
}

bool CFLV_MediaData::ReadDataFront(CFlashInputStream& stream, std::uint32_t keep, std::int32_t& fileDataLength) {
  return ReadPayloadData(stream, payloadSize, data, dataCapacity, dataLength, keep, &fileDataLength);
}

bool CFLV_MediaData::CopyDataTo(CFLV_MediaData& copy) const {
  copy.payloadSize = payloadSize;
  return CopyData(prefix, WrittenPrefixLength(), data, WrittenDataLength(), copy.data, copy.dataCapacity,
                  copy.dataLength);
}

// --- CFLV_AudioData ---

BSTR CFLV_AudioData::GetName() const { return NewName(kAudioName); }

std::unique_ptr<CFlashObject> CFLV_AudioData::Clone() const {
  std::unique_ptr<CFLV_AudioData> copy(new (std::nothrow) CFLV_AudioData());
  if (copy == nullptr) return nullptr;
  copy->soundFormat = soundFormat;
  copy->soundRate = soundRate;
  copy->soundSize = soundSize;
  copy->soundType = soundType;
  if (!CopyDataTo(*copy)) return nullptr;
  return copy;
}

bool CFLV_AudioData::Write(CFlashOutputStream& stream) { return WriteWithFlags(stream, FlagsByte()); }

bool CFLV_AudioData::Read(CFlashInputStream& stream) {
  return Guarded([&] {
    std::uint8_t bits = 0;
    Need(stream.ReadTyped(bits, UI8, 0));
    TakeFlagsByte(bits);
    return ReadData(stream);
  });
}

bool CFLV_AudioData::ReadFront(CFlashInputStream& stream, std::uint32_t keep, std::int32_t& fileDataLength) {
  return Guarded([&] {
    std::uint8_t bits = 0;
    Need(stream.ReadTyped(bits, UI8, 0));
    TakeFlagsByte(bits);
    return ReadDataFront(stream, keep, fileDataLength);
  });
}

// --- CFLV_VideoData ---

BSTR CFLV_VideoData::GetName() const { return NewName(kVideoName); }

std::unique_ptr<CFlashObject> CFLV_VideoData::Clone() const {
  std::unique_ptr<CFLV_VideoData> copy(new (std::nothrow) CFLV_VideoData());
  if (copy == nullptr) return nullptr;
  copy->frameType = frameType;
  copy->codecId = codecId;
  if (!CopyDataTo(*copy)) return nullptr;
  return copy;
}

bool CFLV_VideoData::Write(CFlashOutputStream& stream) { return WriteWithFlags(stream, FlagsByte()); }

bool CFLV_VideoData::Read(CFlashInputStream& stream) {
  // A tag without data has no flags byte either: the byte after the tag
  // header belongs to the next PreviousTagSize, so nothing is read and the
  // stream stays at the end of the tag.
  if (payloadSize <= 0) {
    dataLength = 0;
    return true;
  }
  return Guarded([&] {
    std::uint8_t bits = 0;
    Need(stream.ReadTyped(bits, UI8, 0));
    TakeFlagsByte(bits);
    return ReadData(stream);
  });
}

bool CFLV_VideoData::ReadFront(CFlashInputStream& stream, std::uint32_t keep, std::int32_t& fileDataLength) {
  if (payloadSize <= 0) {
    dataLength = 0;
    fileDataLength = 0;
    return true;
  }
  return Guarded([&] {
    std::uint8_t bits = 0;
    Need(stream.ReadTyped(bits, UI8, 0));
    TakeFlagsByte(bits);
    return ReadDataFront(stream, keep, fileDataLength);
  });
}
