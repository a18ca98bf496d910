// A refhost-only read-back interface. The host interfaces carry only the
// operations the component calls, so many values it puts have no getter
// there; tests, the refhost codecs and the command-line host read them back
// through IRefHostInspect, which every refhost media object answers.
#pragma once

#include <optional>

#include "host/host_interfaces.h"

// {6C0F3E52-58B1-4D7A-9E8D-2B41C7A9F013}
inline constexpr IID IID_IRefHostInspect = {
    0x6C0F3E52, 0x58B1, 0x4D7A, {0x9E, 0x8D, 0x2B, 0x41, 0xC7, 0xA9, 0xF0, 0x13}};

namespace refhost {

// Kind values of the refhost samples (202, compressed, is the host's own).
constexpr LONG kKindCompressed = kHostKindCompressed;
constexpr LONG kKindPicture = 201;
constexpr LONG kKindAudio = 301;

// Values an object can report; which ones depends on its class.
enum class Property : LONG {
  // Samples (compressed frames, pictures, audio buffers).
  Kind,           // always set: kKindCompressed, kKindPicture or kKindAudio
  Discontinuity,  // VARIANT_BOOL as put (-1 or 0)
  // Compressed frames.
  FourCC,        // first character in the lowest byte
  KeyFrameFlag,  // 1 key frame, 0 other
  // Pictures.
  PictureFormat,
  PictureFlags,
  Stride,  // bytes from one row to the next; set once the picture is allocated
  // Pictures and video formats.
  DisplayWidth,
  DisplayHeight,
  // Video formats.
  CodecId,
  AvcSettingA,
  AvcSettingB,
  AvcSettingC,
  // Audio formats.
  BlockAlign,
  AacProfile,   // AAC formats only
  Mp3SettingA,  // MP3 formats only, as Mp3SettingB to Mp3SettingF
  Mp3SettingB,
  Mp3SettingC,
  Mp3SettingD,
  Mp3SettingE,
  Mp3SettingF,
  Count,  // not a property: the number of them
};

}  // namespace refhost

// Read-back of the values put on a refhost media object.
struct IRefHostInspect : IUnknown {
  // S_OK and the value when it was put (Kind and an allocated Stride count as
  // put); S_FALSE and 0 when it never was; E_INVALIDARG when the object's
  // class has no such property; E_POINTER for a null value.
  virtual HRESULT STDMETHODCALLTYPE GetProperty(refhost::Property property, LONG* value) = 0;
  // The class id the object was created as (a clone keeps its original's).
  virtual HRESULT STDMETHODCALLTYPE GetClassId(CLSID* clsid) = 0;
};
template <>
struct InterfaceId<IRefHostInspect> {
  static constexpr const IID& value = IID_IRefHostInspect;
};

namespace refhost {

// The property of any object, or nothing when the object is not a refhost
// object, lacks the property, or the property was never put.
inline std::optional<LONG> Inspect(IUnknown* object, Property property) {
  if (object == nullptr) return std::nullopt;
  ComPtr<IRefHostInspect> inspect;
  if (FAILED(object->QueryInterface(IID_IRefHostInspect, inspect.put_void()))) return std::nullopt;
  LONG value = 0;
  if (inspect->GetProperty(property, &value) != S_OK) return std::nullopt;
  return value;
}

// The class id of a refhost object, or nothing for any other object.
inline std::optional<CLSID> ClassIdOf(IUnknown* object) {
  if (object == nullptr) return std::nullopt;
  ComPtr<IRefHostInspect> inspect;
  if (FAILED(object->QueryInterface(IID_IRefHostInspect, inspect.put_void()))) return std::nullopt;
  CLSID clsid{};
  if (FAILED(inspect->GetClassId(&clsid))) return std::nullopt;
  return clsid;
}

}  // namespace refhost
