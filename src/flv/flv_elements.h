// FLV elements: the file header, the tag envelope and the audio and video
// payloads. Each reads itself from an input stream, writes itself to an
// output stream and reports its written size. A failed read returns false
// and rolls nothing back.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/bstr.h"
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
  virtual CFlashObject* Clone() const = 0;
  // Bytes that Write produces.
  virtual std::int32_t GetSize() const = 0;
  virtual bool Write(CFlashOutputStream& stream) = 0;
  virtual bool Read(CFlashInputStream& stream) = 0;

  // Bytes the element's data occupies in the file (the tag's DataSize).
  std::int32_t payloadSize = 0;
};

// The 9-byte file header (its PreviousTagSize0 is not part of it).
class CFLV_Header final : public CFlashObject {
 public:
  BSTR GetName() const override;
  CFlashObject* Clone() const override;
  std::int32_t GetSize() const override { return 0; }
  bool Write(CFlashOutputStream& stream) override;
  bool Read(CFlashInputStream& stream) override;

  std::uint8_t signature[3] = {0x46, 0x4C, 0x56};
  std::uint8_t version = 1;
  std::uint8_t flags = 0;
  std::uint32_t dataOffset = 9;
  std::int32_t hasVideo = 0;
  std::int32_t hasAudio = 0;
};

// The 11-byte tag header wrapping one payload.
class CFLV_TemplateData final : public CFlashObject {
 public:
  CFLV_TemplateData() = default;
  CFLV_TemplateData(const CFLV_TemplateData&) = delete;
  CFLV_TemplateData& operator=(const CFLV_TemplateData&) = delete;
  ~CFLV_TemplateData() override;

  BSTR GetName() const override;
  // Copies the scalar fields and a clone of the payload.
  CFlashObject* Clone() const override;
  std::int32_t GetSize() const override;
  // A payload must be attached. Refuses (false, nothing written) a payload
  // of 16,777,216 bytes or more, which the 24-bit DataSize cannot hold.
  bool Write(CFlashOutputStream& stream) override;
  bool Read(CFlashInputStream& stream) override;

  // Attaches payload (owned from now on) and sets the tag type from its kind.
  void SetData(CFlashObject* payload, int tagType);
  CFlashObject* GetData() const { return payload; }
  int GetTagType() const { return tagType; }

  std::int32_t tagType = 18;
  CFlashObject* payload = nullptr;
  std::uint32_t timestamp = 0;
  std::uint32_t dataSize = 0;
};

// Audio payload: the flags byte and the bytes after it.
class CFLV_AudioData final : public CFlashObject {
 public:
  CFLV_AudioData() = default;
  CFLV_AudioData(const CFLV_AudioData&) = delete;
  CFLV_AudioData& operator=(const CFLV_AudioData&) = delete;
  ~CFLV_AudioData() override;

  BSTR GetName() const override;
  // Copies the scalar fields and the valid data bytes (an owned copy).
  CFlashObject* Clone() const override;
  std::int32_t GetSize() const override { return 1 + dataLength; }
  bool Write(CFlashOutputStream& stream) override;
  bool Read(CFlashInputStream& stream) override;

  std::int32_t soundFormat = 2;
  std::int32_t soundRate = 3;
  std::int32_t soundSize = 1;
  std::int32_t soundType = 1;
  std::uint8_t* data = nullptr;
  std::int32_t dataLength = 0;
  // Non-zero: the element owns data (process heap). 0: data is borrowed.
  std::int32_t dataCapacity = 0;
};

// Video payload: the flags byte and the bytes after it.
class CFLV_VideoData final : public CFlashObject {
 public:
  CFLV_VideoData() = default;
  CFLV_VideoData(const CFLV_VideoData&) = delete;
  CFLV_VideoData& operator=(const CFLV_VideoData&) = delete;
  ~CFLV_VideoData() override;

  BSTR GetName() const override;
  CFlashObject* Clone() const override;
  std::int32_t GetSize() const override { return 1 + dataLength; }
  bool Write(CFlashOutputStream& stream) override;
  bool Read(CFlashInputStream& stream) override;

  std::int32_t frameType = 1;
  std::int32_t codecId = 2;
  std::uint8_t* data = nullptr;
  std::int32_t dataCapacity = 0;
  std::int32_t dataLength = 0;
};
