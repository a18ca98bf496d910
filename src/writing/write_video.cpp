// Writing video: the encoder set-up with the AVC sequence header, one tag
// per compressed frame, and the frame-rate-converting encoder loop.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "component/fourcc.h"
#include "flv/flv_constants.h"
#include "flv/flv_elements.h"
#include "host/host_objects.h"
#include "platform/variant.h"
#include "writing/tag_write.h"
#include "writing/writing_description.h"
#include "writing/writing_subsystem.h"

namespace {

constexpr std::int32_t kHostCodecAvc = 8;
constexpr std::int32_t kHostCodecVp6 = 300;
// The first bytes of an encoder's configuration (the box size and type)
// that are not part of the decoder configuration record.
constexpr std::size_t kConfigBoxHeader = 8;
// A codec that keeps handing out samples at the end of the stream cannot
// hold the close forever.
constexpr int kMaxDrainedSamples = 10000;

constexpr std::uint8_t kAvcNaluPrefix[4] = {flv::kAvcNalu, 0, 0, 0};
constexpr std::uint8_t kAvcSequencePrefix[4] = {flv::kAvcSequenceHeader, 0, 0, 0};
// The VP6 size adjustment byte: 4 for frames the host compressed, 0 for the encoder's.
constexpr std::uint8_t kVp6CompressedPrefix[1] = {4};
constexpr std::uint8_t kVp6EncodedPrefix[1] = {0};

int CodecIdFor(std::uint32_t fourCC) {
  if ((fourCC & 0xFFFFFFu) == (MakeFourCC("VP6 ") & 0xFFFFFFu)) return flv::kCodecVp6;
  if (FourCCEqualsIgnoreCase(fourCC, "AVC1")) return flv::kCodecAvc;
  if (FourCCEqualsIgnoreCase(fourCC, "SCRE")) return flv::kCodecScreen;
  return flv::kCodecSorenson;
}

bool StartsWithVp6(std::uint32_t fourCC) { return (fourCC & 0xFFFFFFu) == (MakeFourCC("VP6 ") & 0xFFFFFFu); }

std::vector<std::uint8_t> ConfigBytes(IHostVideoFormat* format) {
  if (format == nullptr) return {};
  ComPtr<IHostVideoFormatEx> ex;
  format->QueryInterface(IID_IHostVideoFormatEx, ex.put_void());
  if (!ex) return {};
  CSafeArray bytes;
  if (FAILED(ex->GetConfigBytes(bytes.put()))) return {};
  return ByteArrayToVector(bytes.get());
}

// A compressed sample of the host, read without copying. ReadSample and
// AvcNaluPrefix are inline: they run for every frame written.
struct SampleView {
  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  int kind = flv::kFrameInter;
};

inline bool ReadSample(IHostCompressedFrame* sample, SampleView& view) {
  BYTE* data = nullptr;
  LONG size = 0;
  VARIANT_BOOL key = VARIANT_FALSE;
  sample->get_Data(&data);
  sample->get_Size(&size);
  sample->get_IsKeyFrame(&key);
  view.data = data;
  view.size = data == nullptr || size < 0 ? 0 : static_cast<std::uint32_t>(size);
  view.kind = key == VARIANT_TRUE ? flv::kFrameKey : flv::kFrameInter;
  return true;
}

// The bytes in front of an AVC frame's data: packet type 1 and the sample's
// composition offset (0 for a sample without one) as a signed 24-bit
// field. Nothing when the offset does not fit in it.
using AvcPrefix = std::array<std::uint8_t, 4>;
inline std::optional<std::span<const std::uint8_t>> AvcNaluPrefix(IUnknown* sample, AvcPrefix& prefix) {
  LONG offset = 0;
  ComPtr<IHostCompositionOffset> composition;
  sample->QueryInterface(IID_IHostCompositionOffset, composition.put_void());
  if (!composition) return kAvcNaluPrefix;
  if (FAILED(composition->get_CompositionOffset(&offset))) offset = 0;
  if (offset < kMinCompositionOffset || offset > kMaxCompositionOffset) return std::nullopt;
  const auto field = static_cast<std::uint32_t>(offset);
  prefix = {flv::kAvcNalu, static_cast<std::uint8_t>(field >> 16), static_cast<std::uint8_t>(field >> 8),
            static_cast<std::uint8_t>(field)};
  return prefix;
}

// The bytes in front of the data of a sample the encoder produced; nothing
// for an AVC sample whose offset no tag can hold.
std::optional<std::span<const std::uint8_t>> EncodedTagPrefix(IUnknown* sample, std::uint32_t fourCC,
                                                              std::int32_t hostCodecId, AvcPrefix& buffer) {
  if (StartsWithVp6(fourCC)) return kVp6EncodedPrefix;
  if (hostCodecId == kHostCodecAvc) return AvcNaluPrefix(sample, buffer);
  return std::span<const std::uint8_t>{};
}

// The bytes in front of the data of a frame that arrives compressed; as above.
std::optional<std::span<const std::uint8_t>> CompressedTagPrefix(IUnknown* sample, std::int32_t hostCodecId,
                                                                 AvcPrefix& buffer) {
  if (hostCodecId == kHostCodecAvc) return AvcNaluPrefix(sample, buffer);
  if (hostCodecId == kHostCodecVp6) return kVp6CompressedPrefix;
  return std::span<const std::uint8_t>{};
}

}  // namespace

// In place in its callers: it runs for every frame written.
[[gnu::always_inline]] inline bool CWritingSubsystem::WriteVideoTag(const std::uint8_t* data, std::uint32_t length,
                                                                    int kind, double time,
                                                                    std::span<const std::uint8_t> prefix) {
  if (!state_.outputStream) return false;
  // Kind 0 (a sequence header) keeps the element's default, a key frame.
  const std::int32_t frameType = kind == flv::kFrameKey || kind == flv::kFrameInter ? kind : flv::kFrameKey;
  const std::uint8_t flags = CFLV_VideoData::FlagsByteOf(frameType, CodecIdFor(state_.videoStream.fourCC));
  // Rounds to the nearest millisecond, halves up; times are never negative.
  const bool ok = WriteTagOfPieces<CFLV_VideoData>(*state_.outputStream, flags, prefix, data, length,
                                                   static_cast<std::uint32_t>(static_cast<std::int64_t>(time + 0.5)));
  // A refused tag (too large for its 24-bit size) leaves no bytes in the file.
  if (ok) state_.videoStream.totalBytes += prefix.size() + length;
  return ok;
}

HRESULT CWritingSubsystem::SetUpVideoEncoder() {
  _VideoStream& v = state_.videoStream;
  if (v.hostCodecId == kHostCodecAvc) {
    const std::vector<std::uint8_t> config = ConfigBytes(v.format.get());
    if (!config.empty() && v.compressed == VARIANT_TRUE) {
      static constexpr std::uint8_t kBoxType[4] = {'a', 'v', 'c', 'C'};
      auto box = std::search(config.begin(), config.end(), std::begin(kBoxType), std::end(kBoxType));
      // A configuration without an "avcC" box gives no sequence header.
      if (box != config.end()) {
        const auto record = static_cast<std::size_t>(box - config.begin()) + 4;
        WriteVideoTag(config.data() + record, static_cast<std::uint32_t>(config.size() - record), 0, 0.0,
                      kAvcSequencePrefix);
      }
      return S_OK;
    }
  }

  if (v.codec) {
    EndRunningCodec(v.codec.get());
    v.codec->SetCodecId(v.hostCodecId);
    v.codec->SetInputFormat(v.format.get());
    v.codec->BeginCompress();
  }
  v.format.Reset();
  // Without an encoder the file cannot be set up; the caller stops here.
  if (!v.codec) throw kErrFileAccess;
  ComPtr<IUnknown> output;
  const HRESULT hr = v.codec->GetOutputFormat(output.put());
  if (output) v.format = output.As<IHostVideoFormat>();

  if (v.hostCodecId == kHostCodecAvc) {
    const std::vector<std::uint8_t> config = ConfigBytes(v.format.get());
    if (config.size() > kConfigBoxHeader) {
      WriteVideoTag(config.data() + kConfigBoxHeader, static_cast<std::uint32_t>(config.size() - kConfigBoxHeader),
                    0, 0.0, kAvcSequencePrefix);
    }
  }
  return hr;
}

HRESULT CWritingSubsystem::WriteVideo(IUnknown* pVideo) {
  CMutexLock lock(state_.mutex);
  return NoteWriteResult(WriteVideoSample(pVideo));
}

HRESULT CWritingSubsystem::WriteVideoSample(IUnknown* pVideo) {
  if (state_.status != kStatusWriting || !state_.outputStream) return ReportError(kErrInvalidOperation);
  if (pVideo == nullptr) return ReportError(kErrMemory);
  ComPtr<IHostVideoFrame> frame;
  pVideo->QueryInterface(IID_IHostVideoFrame, frame.put_void());
  if (!frame) return ReportError(kErrMemory);

  // Whatever the call does, the file's description is as this write left it.
  const WrittenDescriptionRefresh refresh{state_};
  try {
    LONG kind = 0;
    double start = 0.0;
    double duration = 0.0;
    frame->get_Kind(&kind);
    frame->get_StartTime(&start);
    frame->get_Duration(&duration);
    if (kind == kHostKindCompressed) return WriteCompressedFrame(frame, duration);
    return EncodeFrame(frame, start, duration);
  } catch (const std::bad_alloc&) {
    // The sample did not reach the file for want of memory, not for the file.
    state_.writeFailed = true;
    return ReportError(kErrMemory);
  } catch (...) {
    // The writer failed inside a tag write.
    return ReportError(kErrFileAccess);
  }
}

HRESULT CWritingSubsystem::WriteCompressedFrame(const ComPtr<IHostVideoFrame>& frame, double duration) {
  _VideoStream& v = state_.videoStream;
  bool failed = false;
  if (ComPtr<IHostCompressedFrame> sample = frame.As<IHostCompressedFrame>()) {
    AvcPrefix buffer;
    const auto prefix = CompressedTagPrefix(sample.get(), v.hostCodecId, buffer);
    // An offset no tag can hold: the frame is refused before anything is written.
    if (!prefix) return E_INVALIDARG;
    SampleView s;
    ReadSample(sample.get(), s);
    failed = !WriteVideoTag(s.data, s.size, s.kind, v.currentTime, *prefix);
    ++v.currentIndex;
    v.currentTime += duration;
  }
  return FinishVideoWrite(failed, false);
}

HRESULT CWritingSubsystem::EncodeFrame(const ComPtr<IHostVideoFrame>& frame, double start, double duration) {
  _VideoStream& v = state_.videoStream;
  if (!v.codec) return ReportError(kErrFileAccess);
  bool failed = false;
  bool offsetRefused = false;
  // One tag per frame period that falls inside the frame's display time.
  while (start + duration > v.currentTime) {
    v.codec->PutInput(0, frame.get());
    state_.videoEncoderFed = true;
    ComPtr<IUnknown> output;
    v.codec->GetOutput(output.put());
    if (output) {
      const EncodedWrite written = WriteEncodedSample(output);
      if (written == EncodedWrite::kNotASample) return ReportError(kErrIndexOutOfRange);
      offsetRefused = written == EncodedWrite::kOffsetRefused;
      failed = written == EncodedWrite::kFailed;
      if (written != EncodedWrite::kWritten) break;
    }
    ++v.currentIndex;
    v.currentTime = v.currentIndex * 1000.0 / v.frameRate;
  }
  return FinishVideoWrite(failed, offsetRefused);
}

CWritingSubsystem::EncodedWrite CWritingSubsystem::WriteEncodedSample(const ComPtr<IUnknown>& output) {
  const _VideoStream& v = state_.videoStream;
  ComPtr<IHostCompressedFrame> sample = output.As<IHostCompressedFrame>();
  if (!sample) return EncodedWrite::kNotASample;
  AvcPrefix buffer;
  const auto prefix = EncodedTagPrefix(sample.get(), v.fourCC, v.hostCodecId, buffer);
  if (!prefix) return EncodedWrite::kOffsetRefused;
  SampleView s;
  ReadSample(sample.get(), s);
  return WriteVideoTag(s.data, s.size, s.kind, v.currentTime, *prefix) ? EncodedWrite::kWritten
                                                                      : EncodedWrite::kFailed;
}

HRESULT CWritingSubsystem::FinishVideoWrite(bool failed, bool offsetRefused) {
  _VideoStream& v = state_.videoStream;
  v.duration = v.currentTime;
  v.entryCount = v.currentIndex;
  if (offsetRefused) return E_INVALIDARG;
  return failed ? ReportError(kErrFileAccess) : S_OK;
}

bool CWritingSubsystem::DrainEncoders() {
  bool written = true;
  _VideoStream& v = state_.videoStream;
  // Only an encoder that was given pictures can hold some back.
  if (v.codec && v.tracksCount != 0 && state_.outputStream && state_.videoEncoderFed) {
    try {
      v.codec->PutInput(1, nullptr);
      for (int i = 0; i < kMaxDrainedSamples; ++i) {
        ComPtr<IUnknown> output;
        v.codec->GetOutput(output.put());
        if (!output) break;
        const EncodedWrite sample = WriteEncodedSample(output);
        if (sample == EncodedWrite::kFailed) written = false;
        if (sample != EncodedWrite::kWritten) break;
        ++v.currentIndex;
        v.currentTime = v.currentIndex * 1000.0 / v.frameRate;
      }
      v.duration = v.currentTime;
      v.entryCount = v.currentIndex;
    } catch (...) {
      written = false;
    }
    state_.videoEncoderFed = false;
  }
  return DrainAudioEncoder() && written;
}
