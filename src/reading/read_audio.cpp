// Reading audio: one tag per call (count 0), as stored or converted by the
// host's codec, or an exact number of decoded PCM sample frames joined
// across tags, with silence before the first tag.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <utility>

#include "component/guard.h"
#include "flv/flv_constants.h"
#include "flv/flv_elements.h"
#include "host/host_objects.h"
#include "reading/pcm_wave_header.h"
#include "reading/reading_subsystem.h"
#include "reading/tag_payload.h"

namespace {

// Tags in a row that may bring no PCM before a fill gives up.
constexpr int kMaxEmptyTags = 250;
// The ADTS header put in front of every AAC frame.
constexpr auto kAdtsLength = static_cast<std::int32_t>(kAdtsHeaderSize);
// Largest buffer a host buffer's 32-bit size can describe, with room for a header.
constexpr std::int64_t kMaxBufferBytes = std::numeric_limits<LONG>::max() - 64;

HRESULT HandOut(IHostAudioBuffer* buffer, IUnknown** out) {
  return buffer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
}

// Slack added whenever the leftover buffer has to grow.
constexpr std::int64_t kLeftoverSlack = 4096;

// Puts length decoded bytes into the leftover buffer, which grows (freed and
// allocated again) only when it is missing or too small; false when memory
// runs out, with the buffer emptied.
bool KeepLeftover(_AudioStream& a, const std::uint8_t* bytes, std::int64_t length) {
  if (!a.carryBuffer || length > a.carryCapacity) {
    a.carryBuffer.reset();
    a.carryCapacity = 0;
    a.carryLength = 0;
    const std::int64_t capacity = length + kLeftoverSlack;
    if (capacity > std::numeric_limits<std::int32_t>::max()) return false;
    a.carryBuffer.reset(static_cast<std::uint8_t*>(ProcessHeapAlloc(static_cast<std::size_t>(capacity))));
    if (!a.carryBuffer) return false;
    a.carryCapacity = static_cast<std::int32_t>(capacity);
  }
  std::memcpy(a.carryBuffer.get(), bytes, static_cast<std::size_t>(length));
  return true;
}

// The PCM layout a request of n > 0 frames is measured in: frames of the
// layout the finished buffer reports, so the defaults of that layout apply
// to the bytes needed as well; they are stored only once the request is
// accepted. S_FALSE: no frame size, nothing to read; E_INVALIDARG: more
// bytes than a buffer can hold.
HRESULT AcceptPcmLayout(_AudioStream& a, std::int64_t n, std::int64_t& frameBytes) {
  std::int32_t bits = a.bitsPerSample;
  std::int32_t channels = a.channels;
  if (bits == 0) bits = 16;
  if (channels == 0) channels = 2;
  frameBytes = static_cast<std::int64_t>(bits / 8) * channels;
  if (frameBytes <= 0) return S_FALSE;
  if (n * frameBytes > kMaxBufferBytes) return E_INVALIDARG;
  a.bitsPerSample = bits;
  a.channels = channels;
  return S_OK;
}

// A host audio buffer of header followed by bytes more bytes, its Size
// covering them all, with the header copied in; out points past the
// header, or is null when the host's buffer holds less than asked.
HRESULT NewAudioBuffer(const std::vector<std::uint8_t>& header, std::int64_t bytes, ComPtr<IHostAudioBuffer>& buffer,
                       std::uint8_t*& out) {
  out = nullptr;
  const HRESULT hr = CreateHostObject(CLSID_HostAudioBuffer, buffer);
  if (FAILED(hr) || !buffer) return hr;
  const auto total = static_cast<std::int64_t>(header.size()) + bytes;
  buffer->Allocate(static_cast<LONG>(total));
  buffer->put_Size(static_cast<LONG>(total));
  BYTE* data = nullptr;
  buffer->get_Data(&data);
  LONG capacity = 0;
  buffer->get_Capacity(&capacity);
  if (data == nullptr || capacity < total) return S_OK;
  std::memcpy(data, header.data(), header.size());
  out = data + header.size();
  return S_OK;
}

// Silence for the part of a request of n frames that lies before the first
// tag; the stream's time moves on to that tag.
void FillGapBeforeFirstTag(_AudioStream& a, std::int64_t n, std::int64_t frameBytes, std::uint8_t*& out,
                           std::int64_t& r) {
  const double t0 = a.entries.front().time;
  if (t0 > a.currentTime) {
    const double gap = std::trunc(t0 - a.currentTime);
    std::int64_t frames = static_cast<std::int64_t>(std::trunc(gap * a.sampleRate / 1000.0 + 0.5));
    frames = std::clamp<std::int64_t>(frames, 0, n);
    std::memset(out, 0, static_cast<std::size_t>(frames * frameBytes));
    out += frames * frameBytes;
    r -= frames * frameBytes;
    a.currentTime = t0;
  }
}

// Takes up to r bytes decoded earlier and left over; true when they were
// enough for the whole request.
bool TakeLeftover(_AudioStream& a, std::uint8_t*& out, std::int64_t& r) {
  if (r <= a.carryLength) {
    if (r > 0) {
      std::memcpy(out, a.carryBuffer.get(), static_cast<std::size_t>(r));
      a.carryLength -= static_cast<std::int32_t>(r);
      std::memmove(a.carryBuffer.get(), a.carryBuffer.get() + r, static_cast<std::size_t>(a.carryLength));
    }
    r = 0;
    return true;
  }
  if (a.carryLength > 0) {
    std::memcpy(out, a.carryBuffer.get(), static_cast<std::size_t>(a.carryLength));
    out += a.carryLength;
    r -= a.carryLength;
  }
  a.carryLength = 0;
  return false;
}

// The wave header of a tag buffer of another format than AAC, made of the
// stream's fields in bytes.
std::span<const std::uint8_t> MadeWaveHeader(const _AudioStream& a, std::uint8_t (&bytes)[kWaveFormatHeaderSize]) {
  std::memset(bytes, 0, sizeof bytes);
  const std::uint32_t blockAlign = static_cast<std::uint32_t>(a.channels * a.bitsPerSample / 8);
  WaveHeaderView::Put16(bytes, kWaveTag, a.formatTag);
  WaveHeaderView::Put16(bytes, kWaveChannels, static_cast<std::uint32_t>(a.channels));
  WaveHeaderView::Put32(bytes, kWaveSamplesPerSec, static_cast<std::uint32_t>(a.sampleRate));
  WaveHeaderView::Put32(bytes, kWaveAvgBytesPerSec, static_cast<std::uint32_t>(a.dataRate / 8));
  WaveHeaderView::Put16(bytes, kWaveBlockAlign, blockAlign);
  WaveHeaderView::Put16(bytes, kWaveBitsPerSample, static_cast<std::uint32_t>(a.bitsPerSample));
  return {bytes, kWaveFormatHeaderSize};
}

// The wave header in front of the audio of a tag buffer: the stream's own
// for AAC (the host's configuration bytes with it), used where it is, else
// MadeWaveHeader's. Small, so that the AAC case of every tag costs no call.
inline std::span<const std::uint8_t> TagWaveHeader(const _AudioStream& a,
                                                    std::uint8_t (&bytes)[kWaveFormatHeaderSize]) {
  if (a.formatTag != kWaveFormatAac) return MadeWaveHeader(a, bytes);
  std::size_t extra = WaveHeaderView::Get16(a.waveFormat.data(), kWaveExtraSize);
  extra = std::min(extra, kWaveFormatBlockSize - kWaveFormatHeaderSize);
  return {a.waveFormat.data(), kWaveFormatHeaderSize + extra};
}

// What FillTagBuffer made of a tag.
enum class TagFill {
  kFilled,     // the buffer, whole or cut at its capacity
  kNoBuffer,   // the host gave none
  kNoData,     // the host's buffer has no data pointer
  kCameShort,  // data left in the file came short (the buffer is incomplete)
};

// The host buffer of a tag into buffer: header, the ADTS header for AAC,
// and the dataLength bytes of data from elementData or, when that is null,
// from stream at filePosition. In place in its callers: every tag read
// comes through here, and a call with eight arguments shows on files of
// many small tags.
[[gnu::always_inline]] inline TagFill FillTagBuffer(const _AudioStream& a, CFlashInputStream& stream,
                                                   std::span<const std::uint8_t> header, std::int32_t dataLength,
                                                   const std::uint8_t* elementData, std::int64_t filePosition,
                                                   ComPtr<IHostAudioBuffer>& buffer) {
  const bool aac = a.formatTag == kWaveFormatAac;
  if (FAILED(CreateHostObject(CLSID_HostAudioBuffer, buffer)) || !buffer) return TagFill::kNoBuffer;
  std::int32_t skip = 0;
  std::int32_t bodyLength = std::max(dataLength, 0);
  // Skip the AAC packet type.
  if (aac && bodyLength > 0) {
    skip = 1;
    --bodyLength;
  }
  const std::int32_t adts = aac ? kAdtsLength : 0;
  const auto total = static_cast<LONG>(header.size() + adts + bodyLength);
  buffer->Allocate(total);
  // The size is set for every layout so hosts see the valid bytes.
  buffer->put_Size(total);
  BYTE* data = nullptr;
  buffer->get_Data(&data);
  if (data == nullptr) return TagFill::kNoData;
  LONG capacity = 0;
  buffer->get_Capacity(&capacity);
  // Header, ADTS header and payload go straight into the host's buffer, each
  // cut at its capacity.
  std::size_t room = static_cast<std::size_t>(std::max<LONG>(capacity, 0));
  BYTE* at = data;
  auto put = [&](const std::uint8_t* bytes, std::size_t length) {
    const std::size_t count = std::min(length, room);
    if (count > 0) std::memcpy(at, bytes, count);
    at += count;
    room -= count;
  };
  put(header.data(), header.size());
  if (aac && a.aacConfig && room >= kAdtsHeaderSize) {
    // Where it fits, the ADTS header is made in place.
    a.aacConfig->WriteAdtsHeader(at, kAdtsLength + bodyLength);
    at += kAdtsHeaderSize;
    room -= kAdtsHeaderSize;
  } else if (aac) {
    std::uint8_t adtsHeader[kAdtsHeaderSize] = {};
    if (a.aacConfig) a.aacConfig->WriteAdtsHeader(adtsHeader, kAdtsLength + bodyLength);
    put(adtsHeader, kAdtsHeaderSize);
  }
  if (elementData != nullptr) {
    put(elementData + skip, static_cast<std::size_t>(bodyLength));
  } else if (const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(bodyLength, room)); count > 0) {
    if (!ReadExactly(stream, filePosition + skip, at, count)) return TagFill::kCameShort;
  }
  return TagFill::kFilled;
}

// The end of a read that handed out tag or decoded audio.
void EndAudioRead(_AudioStream& a) {
  a.discontinuity = 0;
  if (a.duration <= a.currentTime) a.currentTime = a.duration - 1.0;
}

}  // namespace

HRESULT CReadingSubsystem::ReadAudio(double Duration, IUnknown** pAudio) {
  CMutexLock lock(state_.mutex);
  if (pAudio == nullptr) return E_POINTER;
  *pAudio = nullptr;
  if (!std::isfinite(Duration) || Duration < 0) return E_INVALIDARG;
  const double n = std::trunc(state_.audioStream.sampleRate * Duration / 1000.0 + 0.5);
  // A negative rate (from metadata) can give a count below any LONG too.
  if (n > std::numeric_limits<LONG>::max() || n < std::numeric_limits<LONG>::min()) return E_INVALIDARG;
  LONG count = static_cast<LONG>(n);
  count = (count / 2) * 2;
  return Self()->ReadAudioSamples(count, pAudio);
}

HRESULT CReadingSubsystem::ReadAudioSamples(LONG nSamples, IUnknown** pAudio) {
  CMutexLock lock(state_.mutex);
  if (pAudio == nullptr) return E_POINTER;
  *pAudio = nullptr;
  _AudioStream& a = state_.audioStream;
  if (state_.status != kStatusReading || a.tracksCount == 0) return S_OK;
  if (nSamples < 0) return E_INVALIDARG;
  if (a.entries.empty()) return E_INVALIDARG;
  // Without a sample rate no time can be computed: no usable audio.
  if (a.sampleRate <= 0) return S_OK;
  return GuardedCall(E_FAIL, [&]() -> HRESULT {
    // A count of 0 asks for the next tag as it is, so no PCM layout is
    // needed, and only a positive count can lie wholly before the first tag
    // (with 0 the silence would never end).
    if (nSamples == 0) {
      ComPtr<IHostAudioBuffer> tag;
      const HRESULT result = ReadAudioTag(tag);
      if (tag) {
        tag->put_Discontinuity(a.discontinuity);
        HandOut(tag.get(), pAudio);
      }
      EndAudioRead(a);
      return result;
    }
    const std::int64_t n = nSamples;
    std::int64_t frameBytes = 0;
    if (const HRESULT accepted = AcceptPcmLayout(a, n, frameBytes); accepted != S_OK) {
      return accepted == S_FALSE ? S_OK : accepted;
    }
    // Only decoded frames carry the PCM header.
    const std::vector<std::uint8_t> header = MakePcmWaveHeader(a);
    const double d = static_cast<double>(n) * 1000.0 / a.sampleRate;
    if (a.currentTime + d < a.entries.front().time) return DeliverSilence(header, n * frameBytes, d, pAudio);
    return DeliverPcmFrames(header, n, frameBytes, pAudio);
  });
}

HRESULT CReadingSubsystem::DeliverSilence(const std::vector<std::uint8_t>& header, std::int64_t bytes, double duration,
                                          IUnknown** pAudio) {
  _AudioStream& a = state_.audioStream;
  ComPtr<IHostAudioBuffer> silence;
  std::uint8_t* out = nullptr;
  const HRESULT hr = NewAudioBuffer(header, bytes, silence, out);
  if (FAILED(hr) || !silence) return hr;
  if (out == nullptr) return ReportError(kErrMemory);
  std::memset(out, 0, static_cast<std::size_t>(bytes));
  silence->put_StartTime(a.currentTime);
  silence->put_Duration(duration);
  a.currentTime += duration;
  silence->put_Discontinuity(a.discontinuity);
  return HandOut(silence.get(), pAudio);
}

HRESULT CReadingSubsystem::DeliverPcmFrames(const std::vector<std::uint8_t>& header, std::int64_t n,
                                            std::int64_t frameBytes, IUnknown** pAudio) {
  _AudioStream& a = state_.audioStream;
  const double s = a.currentTime;
  std::int64_t r = n * frameBytes;
  ComPtr<IHostAudioBuffer> buffer;
  std::uint8_t* out = nullptr;
  const HRESULT hr = NewAudioBuffer(header, r, buffer, out);
  if (FAILED(hr) || !buffer) return hr;
  // Everything below writes up to header + r bytes.
  if (out == nullptr) return ReportError(kErrMemory);

  FillGapBeforeFirstTag(a, n, frameBytes, out, r);
  if (!TakeLeftover(a, out, r) && !FillFromAudioTags(static_cast<std::int64_t>(header.size()), out, r)) {
    return ReportError(kErrMemory);
  }

  const std::int64_t m = n - r / frameBytes;
  const double e = static_cast<double>(m) * 1000.0 / a.sampleRate;
  a.currentTime = s;
  buffer->put_StartTime(a.currentTime);
  buffer->put_Duration(e);
  a.currentTime += e;
  buffer->put_Size(static_cast<LONG>(m * frameBytes + static_cast<std::int64_t>(header.size())));
  buffer->put_Discontinuity(a.discontinuity);
  HRESULT result = S_OK;
  if (e != 0.0) result = HandOut(buffer.get(), pAudio);
  EndAudioRead(a);
  return result;
}

bool CReadingSubsystem::FillFromAudioTags(std::int64_t headerLength, std::uint8_t*& out, std::int64_t& r) {
  _AudioStream& a = state_.audioStream;
  int emptyTags = 0;
  while (r > 0 && emptyTags < kMaxEmptyTags) {
    ComPtr<IHostAudioBuffer> tag;
    if (FAILED(ReadAudioTag(tag)) || !tag) break;
    BYTE* tagData = nullptr;
    LONG tagSize = 0;
    LONG tagCapacity = 0;
    tag->get_Data(&tagData);
    tag->get_Size(&tagSize);
    tag->get_Capacity(&tagCapacity);
    // A Size beyond the buffer's capacity is not believed.
    const std::int64_t valid = std::min<std::int64_t>(tagSize, tagCapacity);
    const std::int64_t k = tagData == nullptr ? 0 : valid - headerLength;
    if (k >= r) {
      std::memcpy(out, tagData + headerLength, static_cast<std::size_t>(r));
      const std::int64_t rest = k - r;
      if (rest > 0 && !KeepLeftover(a, tagData + headerLength + r, rest)) return false;
      a.carryLength = static_cast<std::int32_t>(rest);
      r = 0;
      break;
    }
    if (k > 0) {
      std::memcpy(out, tagData + headerLength, static_cast<std::size_t>(k));
      out += k;
      r -= k;
      emptyTags = 0;
    } else {
      ++emptyTags;
    }
  }
  return true;
}

HRESULT CReadingSubsystem::ReadAudioTag(ComPtr<IHostAudioBuffer>& delivered) {
  delivered.Reset();
  _AudioStream& a = state_.audioStream;
  if (a.currentIndex >= a.entries.size() || a.tracksCount == 0) return S_OK;

  const double p = std::trunc(a.currentTime);
  // The tag buffer is built where it is delivered, as it is the result when
  // the audio goes out as stored; for the converter it is moved aside.
  ComPtr<IHostAudioBuffer>& result = delivered;
  const HRESULT built = BuildAudioTagBuffer(a.currentIndex, result);
  if (result && a.discontinuity == VARIANT_TRUE) {
    result->put_Discontinuity(VARIANT_TRUE);
    a.discontinuity = 0;
  }
  const double u = a.currentTime;
  a.currentTime = p;
  if (FAILED(built) || built == S_FALSE || !result) {
    result.Reset();
    return built;
  }

  ComPtr<IHostAudioBuffer> tag;  // released at the end, as the result is done
  if (a.compressed != VARIANT_TRUE) {
    tag = std::move(result);
    if (a.codec) {
      ComPtr<IUnknown> converted;
      a.codec->Convert(tag.get(), converted.put());
      if (converted) result = converted.As<IHostAudioBuffer>();
    }
  }
  if (!result) {
    // Nothing came out of the converter: an empty buffer without time stamps.
    CreateHostObjectDirect(CLSID_HostAudioBuffer, CLSCTX_INPROC_SERVER, result);
    if (result) result->Allocate(0);
  } else {
    result->put_StartTime(p);
    result->put_Duration(std::fabs(u - p));
  }
  ++a.currentIndex;
  return S_OK;
}

HRESULT CReadingSubsystem::BuildAudioTagBuffer(std::uint32_t index, ComPtr<IHostAudioBuffer>& delivered) {
  delivered.Reset();
  _AudioStream& a = state_.audioStream;
  if (index >= a.entries.size()) return S_FALSE;
  const _StreamDataAudio& entry = a.entries[index];

  // Nearly every tag's data lies wholly in the file and goes from there into
  // the host's buffer: such a tag needs no element, not even an empty one.
  DirectData direct;
  if (!FindIndexedData(state_.inputStream.get(), entry.filePosition, flv::kTagAudio, direct)) {
    return BuildAudioTagBufferOfElement(entry, nullptr, delivered);
  }
  a.currentTime = entry.time;
  std::uint8_t madeHeader[kWaveFormatHeaderSize];
  // Built where it is delivered; anything but a filled buffer goes again.
  const TagFill fill = FillTagBuffer(a, *state_.inputStream, TagWaveHeader(a, madeHeader), direct.length, nullptr,
                                     direct.position, delivered);
  if (fill == TagFill::kFilled) return S_OK;
  const HRESULT result = fill == TagFill::kNoData ? ReportError(kErrMemory) : S_FALSE;
  delivered.Reset();
  if (fill == TagFill::kCameShort) return BuildAudioTagBufferOfElement(entry, &direct, delivered);
  return result;
}

HRESULT CReadingSubsystem::BuildAudioTagBufferOfElement(const _StreamDataAudio& entry, const DirectData* cameShort,
                                                        ComPtr<IHostAudioBuffer>& delivered) {
  _AudioStream& a = state_.audioStream;
  std::uint8_t madeHeader[kWaveFormatHeaderSize];
  const std::span<const std::uint8_t> headerBytes = TagWaveHeader(a, madeHeader);
  IndexedPayload<CFLV_AudioData> read;
  ComPtr<IHostAudioBuffer> buffer;
  TagFill fill = TagFill::kCameShort;
  if (cameShort != nullptr) {
    read.direct = *cameShort;
  } else {
    // Called when FindIndexedData found no data left in the file.
    const bool found = read.ReadElement(state_.inputStream.get(), entry.filePosition);
    a.currentTime = entry.time;
    if (!found) return ReportError(kErrFileFormat);
    const DirectData& direct = read.direct;
    const bool inElement = direct.position < 0;
    fill = FillTagBuffer(a, *state_.inputStream, headerBytes, inElement ? read.element->dataLength : direct.length,
                         inElement ? read.element->data : nullptr, direct.position, buffer);
  }
  if (fill == TagFill::kCameShort) {
    buffer.Reset();
    if (!read.Reread(*state_.inputStream)) return ReportError(kErrFileFormat);
    // Data of the element never comes short.
    fill = FillTagBuffer(a, *state_.inputStream, headerBytes, read.element->dataLength, read.element->data, -1, buffer);
  }
  if (fill == TagFill::kNoData) return ReportError(kErrMemory);
  if (fill == TagFill::kNoBuffer) return S_FALSE;
  delivered = std::move(buffer);
  return S_OK;
}
