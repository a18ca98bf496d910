// Reading video frames: compressed samples as stored, or pictures decoded by
// the host's codec, with black frames for the leading gap and concealment of
// pictures that do not decode.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "component/fourcc.h"
#include "component/guard.h"
#include "flv/big_endian.h"
#include "flv/flv_constants.h"
#include "flv/flv_elements.h"
#include "host/host_objects.h"
#include "reading/reading_subsystem.h"
#include "reading/tag_payload.h"

namespace {

constexpr LONG kBlackPictureFormat = static_cast<LONG>(0x80000200u);

// Bytes in front of the coded picture that the codec does not take.
std::int32_t LeadingBytesToRemove(std::uint32_t fourCC, std::int32_t length) {
  if (FourCCEqualsIgnoreCase(fourCC, "AVC1") || FourCCEqualsIgnoreCase(fourCC, "VP6A")) {
    return length > 3 ? 4 : 0;  // AVC packet type + composition time / the alpha header
  }
  if (FourCCEqualsIgnoreCase(fourCC, "VP6F")) return length >= 1 ? 1 : 0;  // size adjustment
  return 0;
}

// The signed 24-bit big-endian composition time of an AVC tag.
LONG CompositionOffsetAt(const std::uint8_t* bytes) {
  const auto raw = static_cast<std::int32_t>(flv::BigEndian24(bytes));
  return (raw & 0x800000) != 0 ? raw - 0x1000000 : raw;
}

// The composition time of an AVC tag, in the bytes removed after the
// packet type, from elementData or, when that is null, from the file at
// filePosition; false when it did not arrive from the file.
bool ReadCompositionOffset(CFlashInputStream& stream, std::uint32_t fourCC, std::int32_t skip,
                           const std::uint8_t* elementData, std::int64_t filePosition, std::optional<LONG>& offset) {
  if (skip != 4 || !FourCCEqualsIgnoreCase(fourCC, "AVC1")) return true;
  // From the packet type on: the stream stands there already, and the data
  // read next follows on.
  std::uint8_t front[4] = {};
  if (elementData != nullptr) {
    std::memcpy(front, elementData, sizeof front);
  } else if (!ReadExactly(stream, filePosition, front, sizeof front)) {
    return false;
  }
  offset = CompositionOffsetAt(front + 1);
  return true;
}

void StampFrame(IHostVideoFrame* frame, double start, VARIANT_BOOL discontinuity, double duration) {
  frame->put_StartTime(start);
  frame->put_Discontinuity(discontinuity);
  frame->put_Duration(duration);
}

}  // namespace

HRESULT CReadingSubsystem::ReadVideo(IUnknown** pVideo) {
  CMutexLock lock(state_.mutex);
  if (pVideo == nullptr) return E_POINTER;
  *pVideo = nullptr;
  return GuardedCall(E_FAIL, [&]() -> HRESULT {
    _VideoStream& v = state_.videoStream;
    if (v.tracksCount == 0) return S_OK;
    if (v.entries.empty()) return E_INVALIDARG;

    // A stream that starts later than the current time begins with one black
    // frame covering the gap.
    const double t0 = v.entries.front().time;
    // The cheap comparison first: past the start the gap is never there.
    if (v.currentTime < t0 && std::trunc(t0) != 0) {
      ComPtr<IHostVideoFrame> black = MakeBlackFrame(v.currentTime, t0 - v.currentTime);
      v.currentTime = t0;
      if (black) black->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(pVideo));
      return S_OK;
    }

    ComPtr<IHostVideoFrame> frame;
    for (;;) {
      BuildVideoFrame(frame);
      ++v.currentIndex;
      if (frame) break;
      if (v.currentIndex > v.entryCount) return S_OK;  // end of the stream
    }
    // The host gets the frame's identity, which is what it compares.
    return frame->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(pVideo));
  });
}

HRESULT CReadingSubsystem::BuildVideoFrame(ComPtr<IHostVideoFrame>& delivered) {
  delivered.Reset();
  _VideoStream& v = state_.videoStream;
  if (!v.codec) return S_OK;

  const std::size_t index = v.currentIndex;
  if (index >= v.entryCount || index >= v.entries.size()) return DrainVideoDecoder(delivered);
  const _StreamDataVideo& entry = v.entries[index];
  // The frame of the entry's tag, none where the tag is of another type.
  // Read here rather than in a step of its own: a call per frame shows on
  // files of many small tags.
  ComPtr<IHostVideoFrame> frame;
  HRESULT result = S_OK;
  IndexedPayload<CFLV_VideoData> read;
  if (read.Read(state_.inputStream.get(), entry.filePosition)) {
    const DirectData& direct = read.direct;
    if (direct.position < 0) {
      BuildVideoSample(entry, read.element->dataLength, read.element->data, -1, frame, result);
    } else if (!BuildVideoSample(entry, direct.length, nullptr, direct.position, frame, result)) {
      result = S_OK;
      if (read.Reread(*state_.inputStream)) {
        BuildVideoSample(entry, read.element->dataLength, read.element->data, -1, frame, result);
      }
    }
  }

  const double d = index + 1 < v.entryCount && index + 1 < v.entries.size()
                       ? v.entries[index + 1].time - entry.time
                       : v.frameDuration;
  if (result == S_OK) {
    if (frame) {
      StampFrame(frame.get(), v.currentTime, v.discontinuity, d);
      v.currentTime += d;
      v.lastFrame = frame;
      delivered = std::move(frame);
    }
    return result;
  }
  // The picture could not be had: repeat the last one, or black before any.
  if (!v.lastFrame) {
    delivered = MakeBlackFrame(v.currentTime, d);
    v.currentTime += d;
  } else {
    StampFrame(v.lastFrame.get(), v.currentTime, v.discontinuity, d);
    v.currentTime += d;
    delivered = v.lastFrame;
  }
  return result;
}

bool CReadingSubsystem::BuildVideoSample(const _StreamDataVideo& entry, std::int32_t dataLength,
                                         const std::uint8_t* elementData, std::int64_t filePosition,
                                         ComPtr<IHostVideoFrame>& frame, HRESULT& result) {
  _VideoStream& v = state_.videoStream;
  const std::int32_t skip = LeadingBytesToRemove(v.fourCC, dataLength);
  const std::int32_t length = dataLength - skip;
  std::optional<LONG> offset;
  if (!ReadCompositionOffset(*state_.inputStream, v.fourCC, skip, elementData, filePosition, offset)) return false;

  ComPtr<IHostCompressedFrame> sample;
  result = CreateHostObject(CLSID_HostCompressedFrame, sample);
  if (FAILED(result) || !sample) return true;
  sample->Allocate(length);
  BYTE* data = nullptr;
  sample->get_Data(&data);
  sample->put_Size(length);
  const VARIANT_BOOL mark = v.discontinuity;
  if (v.discontinuity == VARIANT_TRUE) {
    sample->put_Discontinuity(VARIANT_TRUE);
    v.discontinuity = 0;
  }
  sample->put_KeyFrameFlag(entry.frameType == flv::kFrameKey ? 1 : 0);
  if (offset) {
    if (auto composition = sample.As<IHostCompositionOffset>()) composition->put_CompositionOffset(*offset);
  }
  LONG capacity = 0;
  sample->get_Capacity(&capacity);
  if (data != nullptr && length > 0 && capacity > 0) {
    const auto n = static_cast<std::uint32_t>(std::min<LONG>(length, capacity));
    if (elementData != nullptr) {
      std::memcpy(data, elementData + skip, n);
    } else if (!ReadExactly(*state_.inputStream, filePosition + skip, data, n)) {
      v.discontinuity = mark;  // the sample is dropped unseen
      return false;
    }
  }
  result = S_OK;
  if (v.fourCC != MakeFourCC("SCRE")) result = sample->put_FourCC(static_cast<LONG>(v.fourCC));
  if (v.compressed == VARIANT_TRUE) {
    // Asked, not cast: the host's object says what answers as its frame.
    // The query goes straight into the caller's frame (empty until here).
    sample->QueryInterface(IidOf<IHostVideoFrame>(), frame.put_void());
    result = frame ? S_OK : E_NOINTERFACE;
  } else {
    result = DecodeVideoSample(sample.get(), result, frame);
  }
  return true;
}

HRESULT CReadingSubsystem::DecodeVideoSample(IHostCompressedFrame* sample, HRESULT result,
                                             ComPtr<IHostVideoFrame>& frame) {
  _VideoStream& v = state_.videoStream;
  try {
    // The codec still sees every sample, so that its run goes on; a refused
    // FourCC or a failed decode is concealed all the same.
    HRESULT decoded = v.codec->PutInput(0, sample);
    ComPtr<IUnknown> output;
    if (decoded == S_OK) decoded = v.codec->GetOutput(output.put());
    if (result == S_OK) result = decoded;
    if (output) {
      if (v.width != 0 && v.height != 0 && v.fourCC == MakeFourCC("VP6F")) {
        // VP6 pictures are delivered at even sizes.
        v.height &= ~1;
        v.width &= ~1;
        if (auto picture = output.As<IHostPictureFrame>()) {
          picture->put_Height(v.height);
          picture->put_Width(v.width);
        }
      }
      frame = output.As<IHostVideoFrame>();
    }
  } catch (...) {
    result = ReportError(kErrFileFormat);
  }
  return result;
}

HRESULT CReadingSubsystem::DrainVideoDecoder(ComPtr<IHostVideoFrame>& delivered) {
  _VideoStream& v = state_.videoStream;
  // End of the index: the codec gives up what it still holds. A codec that
  // raises here has nothing more to give.
  ComPtr<IUnknown> output;
  try {
    v.codec->PutInput(1, nullptr);
    v.codec->GetOutput(output.put());
  } catch (...) {
    output.Reset();
  }
  if (output) {
    if (auto frame = output.As<IHostVideoFrame>()) {
      StampFrame(frame.get(), v.currentTime, v.discontinuity, v.frameDuration);
      v.currentTime += v.frameDuration;
      delivered = frame;
    }
  }
  return S_OK;
}

ComPtr<IHostVideoFrame> CReadingSubsystem::MakeBlackFrame(double start, double duration) {
  ComPtr<IHostPictureFrame> picture;
  if (FAILED(CreateHostObjectDirect(CLSID_HostPictureFrame, CLSCTX_SERVER, picture)) || !picture) return {};
  const _VideoStream& v = state_.videoStream;
  picture->put_PictureFormat(kBlackPictureFormat);
  picture->put_Width(v.width);
  picture->put_Height(v.height);
  picture->put_DisplayWidth(v.width);
  picture->put_DisplayHeight(v.height);
  picture->put_PictureFlags(0);
  picture->AllocatePicture();
  picture->Allocate(-1);
  BYTE* data = nullptr;
  LONG capacity = 0;
  picture->get_Data(&data);
  picture->get_Capacity(&capacity);
  if (data != nullptr && capacity > 0) std::memset(data, 0, static_cast<std::size_t>(capacity));
  picture->put_StartTime(start);
  picture->put_Duration(duration);
  return picture.As<IHostVideoFrame>();
}
