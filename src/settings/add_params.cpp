// The additional parameters: the settings XML both ways, the written size
// while writing, and settings passed through to the audio encoder.
#include <limits>
#include <new>
#include <string_view>

#include "component/guard.h"
#include "platform/variant.h"
#include "settings/settings_subsystem.h"

namespace {

constexpr std::u16string_view kSettingsXmlName = u"MediaFileSettingsXML";
constexpr std::u16string_view kFileSizeName = u"FileSize";
constexpr std::u16string_view kAudioCompressPrefix = u"AudioCompress::";
// Names of our own: what the scan of the open file repaired (0 after an
// index restored from the settings, which does not carry them).
constexpr std::u16string_view kTimestampResetsName = u"ScanTimestampResets";
constexpr std::u16string_view kResyncsName = u"ScanResyncs";
constexpr std::u16string_view kSkippedBytesName = u"ScanSkippedBytes";
// Names of our own, while writing: the time of a stream's first tag, for a
// host that copies a file whose streams do not begin at 0 (stream copy keeps
// the source's times, and so the sync of its streams).
constexpr std::u16string_view kVideoStartTimeName = u"VideoStartTime";
constexpr std::u16string_view kAudioStartTimeName = u"AudioStartTime";
// The largest time an FLV tag can carry (the extended 32-bit timestamp).
constexpr double kMaxTagTime = 2147483647.0;

// Names compare as whole strings, case included; a null name is empty.
std::u16string_view TextOf(BSTR text) {
  return text != nullptr ? std::u16string_view(AsU16(text), SysStringLen(text)) : std::u16string_view();
}

// A start time as the host gave it: a finite number of milliseconds that a
// tag can carry, else none.
bool StartTimeOf(const VARIANT& value, double& ms) {
  if (value.vt == VT_R8) {
    ms = value.dblVal;
  } else if (value.vt == VT_I4) {
    ms = value.lVal;
  } else {
    return false;
  }
  return ms >= 0.0 && ms <= kMaxTagTime;  // false for NaN too
}

}  // namespace

HRESULT CSettingsSubsystem::SetStartTime(bool video, VARIANT value) {
  CMutexLock lock(state_.mutex);
  double ms = 0.0;
  if (!StartTimeOf(value, ms)) return E_INVALIDARG;
  // Only a stream of the file being written that has no tag yet can start
  // later: moving one that has begun would break its time line.
  auto& currentTime = video ? state_.videoStream.currentTime : state_.audioStream.currentTime;
  const std::uint32_t written = video ? state_.videoStream.currentIndex : state_.audioStream.currentIndex;
  if (state_.status != kStatusWriting || written != 0 || currentTime != 0.0) return ReportError(kErrInvalidOperation);
  currentTime = ms;
  return S_OK;
}

HRESULT CSettingsSubsystem::SetAddParam(BSTR ParamName, VARIANT ParamValue) {
  return GuardedCall(E_OUTOFMEMORY, [&]() -> HRESULT {
    const std::u16string_view name = TextOf(ParamName);
    if (name == kSettingsXmlName) {
      if (state_.status != kStatusClosed) return ReportError(kErrInvalidOperation);
      if (ParamValue.vt != VT_BSTR) return E_INVALIDARG;
      // The one copy of the text, kept as UTF-8 with the archive's base64
      // already decoded; the earlier text stays until the copy is made.
      state_.settingsXml.Assign(TextOf(ParamValue.bstrVal));
      state_.settingsXmlGiven = true;
      return S_OK;
    }
    if (name == kVideoStartTimeName || name == kAudioStartTimeName) {
      return SetStartTime(name == kVideoStartTimeName, ParamValue);
    }
    if (state_.status == kStatusWriting && state_.audioStream.tracksCount != 0 && state_.audioStream.codec &&
        name.starts_with(kAudioCompressPrefix)) {
      CBstr parameter(name.substr(kAudioCompressPrefix.size()));
      if (parameter.get() == nullptr) throw std::bad_alloc();
      // Hold the codec for the call, whatever the codec does to the record.
      const ComPtr<IHostAudioCodec> codec = state_.audioStream.codec;
      // The codec's answer is not ours to report.
      codec->SetParameter(parameter.get(), ParamValue);
    }
    return S_OK;
  });
}

HRESULT CSettingsSubsystem::GetAddParam(BSTR ParamName, VARIANT* ParamValue) {
  CMutexLock lock(state_.mutex);
  if (ParamValue == nullptr) return E_POINTER;
  return GuardedCall(E_OUTOFMEMORY, [&]() -> HRESULT {
    const std::u16string_view name = TextOf(ParamName);
    // The out value arrives empty, so it is written without clearing it.
    if (state_.status == kStatusWriting) {
      if (name == kFileSizeName) {
        ParamValue->vt = VT_UI8;
        ParamValue->ullVal = state_.videoStream.totalBytes + state_.audioStream.totalBytes;
      }
      return S_OK;
    }
    if (state_.status == kStatusReading) {
      if (name == kTimestampResetsName || name == kResyncsName) {
        ParamValue->vt = VT_UI4;
        ParamValue->ulVal = name == kResyncsName ? state_.scanRepairs.resyncs : state_.scanRepairs.timestampResets;
        return S_OK;
      }
      if (name == kSkippedBytesName) {
        ParamValue->vt = VT_UI8;
        ParamValue->ullVal = state_.scanRepairs.skippedBytes;
        return S_OK;
      }
    }
    if (name != kSettingsXmlName || state_.status != kStatusReading) return ReportError(kErrInvalidOperation);
    std::u16string text;
    const HRESULT hr = MakeSettingsXml(text);
    if (text.size() > std::numeric_limits<UINT>::max()) throw std::bad_alloc();
    BSTR value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (value == nullptr) throw std::bad_alloc();
    ParamValue->vt = VT_BSTR;
    ParamValue->bstrVal = value;
    return hr;
  });
}
