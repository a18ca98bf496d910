// Writing audio: one tag per buffer, AAC buffers split at their ADTS headers
// into one tag per frame, and the audio encoder set-up with the AAC
// sequence header.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "flv/flv_constants.h"
#include "flv/flv_elements.h"
#include "host/host_objects.h"
#include "writing/tag_write.h"
#include "writing/writing_description.h"
#include "writing/writing_subsystem.h"

namespace {

// The AAC packet type in front of every raw frame.
constexpr std::uint8_t kAacRawPrefix[1] = {flv::kAacRaw};
// Bytes of an ADTS header that are the same in every frame of a stream.
constexpr std::size_t kAdtsPatternSize = 4;
// The host's own bytes in front of the AudioSpecificConfig in an AAC format.
constexpr std::size_t kHostExtraPrefix = 8;
constexpr std::size_t kMaxExtraBytes = kWaveFormatBlockSize - kWaveFormatHeaderSize;
constexpr LONG kWritingWorkParameter = 1000;
// 1471 stereo 16-bit samples of silence at 44100 Hz, converted once to learn
// the encoder's configuration.
constexpr std::uint32_t kSilenceSamples = 1471;

// The rate code of a sample rate in Hz; -1 for a rate no code stands for.
int SoundRateCode(std::int32_t sampleRate) {
  const auto* rate = std::find(std::begin(flv::kSoundRateHz), std::end(flv::kSoundRateHz), sampleRate);
  return rate == std::end(flv::kSoundRateHz) ? -1 : static_cast<int>(rate - std::begin(flv::kSoundRateHz));
}

struct BufferView {
  const std::uint8_t* data = nullptr;
  std::int64_t size = 0;
};

// Frame starts of the ADTS frames in an AAC payload. Every start is at least
// one header past the one before and leaves room for a whole header, so no
// frame has a negative length. A buffer almost always holds one frame, so
// the first few starts live in the object itself.
class AdtsFrameStarts {
 public:
  AdtsFrameStarts(const std::uint8_t* p, std::size_t size) {
    if (size < kAdtsHeaderSize) return;
    Add(0);
    // Only a byte equal to the first one can begin the pattern: memchr
    // finds those candidates far faster than a compare at every byte.
    const std::size_t last = size - kAdtsHeaderSize;  // the last place a header fits
    std::size_t i = kAdtsHeaderSize;
    while (i <= last) {
      const void* hit = std::memchr(p + i, p[0], last - i + 1);
      if (hit == nullptr) break;
      i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - p);
      if (std::memcmp(p + i, p, kAdtsPatternSize) == 0) {
        Add(i);
        i += kAdtsHeaderSize;
      } else {
        ++i;
      }
    }
  }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::size_t operator[](std::size_t j) const { return j < kInline ? inline_[j] : more_[j - kInline]; }

 private:
  static constexpr std::size_t kInline = 8;
  void Add(std::size_t start) {
    if (count_ < kInline) {
      inline_[count_] = start;
    } else {
      more_.push_back(start);
    }
    ++count_;
  }
  // Only the first count_ are set; the rest are never read (and not
  // cleared: this is made once per buffer written).
  std::size_t inline_[kInline];
  std::vector<std::size_t> more_;
  std::size_t count_ = 0;
};

// The 12-bit ADTS sync word.
bool IsAdtsHeader(const std::uint8_t* h) {
  return h[0] == kAdtsSyncByte && (h[1] & kAdtsSyncLowMask) == kAdtsSyncLowMask;
}

// The AudioSpecificConfig an ADTS header describes: object type (profile + 1),
// sampling frequency index, channel configuration.
std::vector<std::uint8_t> ConfigFromAdts(const std::uint8_t* h) {
  const unsigned profile = (h[2] >> kAdtsProfileShift) & kAdtsProfileMask;
  const unsigned frequency = (h[2] >> kAdtsFrequencyShift) & kAdtsFrequencyMask;
  const unsigned channels = ((h[2] & kAdtsChannelHighMask) << kAdtsChannelHighShift) |
                            ((h[3] >> kAdtsChannelLowShift) & kAdtsChannelLowMask);
  const unsigned objectType = profile + 1;
  const unsigned bits =
      (objectType << kAscObjectTypeShift) | (frequency << kAscFrequencyShift) | (channels << kAscChannelShift);
  return {static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
}

std::vector<std::uint8_t> PcmHeader(std::uint32_t rate, std::uint32_t channels, std::uint32_t bits) {
  std::vector<std::uint8_t> h(kWaveFormatHeaderSize, 0);
  const std::uint32_t blockAlign = channels * bits / 8;
  WaveHeaderView::Put16(h.data(), kWaveTag, kWaveFormatPcm);
  WaveHeaderView::Put16(h.data(), kWaveChannels, channels);
  WaveHeaderView::Put32(h.data(), kWaveSamplesPerSec, rate);
  WaveHeaderView::Put32(h.data(), kWaveAvgBytesPerSec, blockAlign * rate);
  WaveHeaderView::Put16(h.data(), kWaveBlockAlign, blockAlign);
  WaveHeaderView::Put16(h.data(), kWaveBitsPerSample, bits);
  return h;
}

// The stream's wave format and description from the wave header of audio
// the encoder made, with present extra bytes after it. Extra bytes beyond
// what the record holds are not kept.
void TakeEncodedFormat(_AudioStream& a, const std::uint8_t* header, std::size_t present) {
  const std::size_t kept = std::min(present, kMaxExtraBytes);
  std::memcpy(a.waveFormat.data(), header, kWaveFormatHeaderSize);
  WaveHeaderView::Put16(a.waveFormat.data(), kWaveExtraSize, static_cast<std::uint32_t>(kept));
  if (kept > 0) std::memcpy(a.waveFormat.data() + kWaveFormatHeaderSize, header + kWaveFormatHeaderSize, kept);
  a.sampleRate = static_cast<std::int32_t>(WaveHeaderView::Get32(header, kWaveSamplesPerSec));
  a.channels = WaveHeaderView::Get16(header, kWaveChannels);
  a.bitsPerSample = WaveHeaderView::Get16(header, kWaveBitsPerSample);
}

// A host audio buffer holding header and then silence bytes of zeros; empty
// when the host gives none.
ComPtr<IHostAudioBuffer> MakeHostBuffer(const std::vector<std::uint8_t>& header, std::size_t silence) {
  ComPtr<IHostAudioBuffer> buffer;
  CreateHostObjectDirect(CLSID_HostAudioBuffer, CLSCTX_INPROC_SERVER, buffer);
  if (!buffer) return buffer;
  const auto total = static_cast<LONG>(header.size() + silence);
  buffer->Allocate(total);
  buffer->put_Size(total);
  BYTE* data = nullptr;
  buffer->get_Data(&data);
  if (data == nullptr) return {};
  std::memcpy(data, header.data(), header.size());
  std::memset(data + header.size(), 0, silence);
  return buffer;
}

}  // namespace

// Inline: it is worked out for every buffer written.
inline std::uint8_t CWritingSubsystem::AudioTagFlags() const {
  const _AudioStream& a = state_.audioStream;
  // The element's defaults where no rule matches.
  std::int32_t soundFormat = CFLV_AudioData::kDefaultSoundFormat;
  std::int32_t soundRate = CFLV_AudioData::kDefaultSoundRate;
  std::int32_t soundSize = CFLV_AudioData::kDefaultSoundSize;
  std::int32_t soundType = CFLV_AudioData::kDefaultSoundType;
  switch (a.formatTag) {
    case kWaveFormatPcm:
      soundFormat = flv::kSoundFormatPcmPlatform;
      break;
    case kWaveFormatMp3:
      soundFormat = flv::kSoundFormatMp3;
      break;
    case kWaveFormatAac:
      soundFormat = flv::kSoundFormatAac;
      break;
    // The formats reading serves, so that a copy keeps what it read. Their
    // readers take the rate of the fixed-rate ones from the format.
    case kWaveFormatFlashAdpcm:
      soundFormat = flv::kSoundFormatAdpcm;
      break;
    case kWaveFormatNellymoser:
      soundFormat = a.sampleRate == 16000  ? flv::kSoundFormatNellymoser16k
                    : a.sampleRate == 8000 ? flv::kSoundFormatNellymoser8k
                                           : flv::kSoundFormatNellymoser;
      break;
    case kWaveFormatAlaw:
      soundFormat = flv::kSoundFormatAlaw;
      break;
    case kWaveFormatMulaw:
      soundFormat = flv::kSoundFormatMulaw;
      break;
    case kWaveFormatSpeex:
      soundFormat = flv::kSoundFormatSpeex;
      break;
    default:
      break;
  }
  if (a.formatTag == kWaveFormatAac) {
    soundRate = flv::kSoundRate44k;
  } else if (const int rate = SoundRateCode(a.sampleRate); rate >= 0) {
    soundRate = rate;
  }
  if (a.bitsPerSample == 8) soundSize = flv::kSoundSize8;
  if (a.bitsPerSample == 16) soundSize = flv::kSoundSize16;
  if (a.channels == 1) soundType = flv::kSoundMono;
  if (a.channels == 2) soundType = flv::kSoundStereo;
  return CFLV_AudioData::FlagsByteOf(soundFormat, soundRate, soundSize, soundType);
}

// Inline: it runs for every frame of a buffer, with the flags byte the
// frames share.
inline bool CWritingSubsystem::WriteAudioTag(std::uint8_t flags, const std::uint8_t* data, std::int32_t length,
                                             double time, std::span<const std::uint8_t> prefix) {
  if (static_cast<std::int64_t>(prefix.size()) + length < 1) return true;
  if (!state_.outputStream) return false;
  // Truncated, unlike video.
  return WriteTagOfPieces<CFLV_AudioData>(*state_.outputStream, flags, prefix, data,
                                          static_cast<std::uint32_t>(std::max(length, 0)),
                                          static_cast<std::uint32_t>(static_cast<std::int64_t>(time)));
}

bool CWritingSubsystem::WriteAudioTag(const std::uint8_t* data, std::int32_t length, double time,
                                      std::span<const std::uint8_t> prefix) {
  return WriteAudioTag(AudioTagFlags(), data, length, time, prefix);
}

// In place in WriteAudio, its one caller.
[[gnu::always_inline]] inline HRESULT CWritingSubsystem::WriteAudioSample(IUnknown* pAudio) {
  if (state_.status != kStatusWriting || !state_.outputStream) return ReportError(kErrInvalidOperation);
  if (pAudio == nullptr) return ReportError(kErrMemory);
  // Whatever the call does, the file's description is as this write left it.
  const WrittenDescriptionRefresh refresh{state_};
  try {
    _AudioStream& a = state_.audioStream;
    ComPtr<IHostAudioBuffer> buffer;
    if (a.compressed == 0) {
      if (!a.codec) return ReportError(kErrAudioFormat);
      RememberEncoderInput(pAudio);
      ComPtr<IUnknown> converted;
      a.codec->Convert(pAudio, converted.put());
      if (!converted) return S_FALSE;  // the converter holds the audio back
      buffer = converted.As<IHostAudioBuffer>();
    } else {
      // The host's own buffer is asked once for its interface.
      pAudio->QueryInterface(IID_IHostAudioBuffer, buffer.put_void());
    }
    if (!buffer) return ReportError(kErrMemory);
    return WriteAudioBuffer(buffer.get());
  } catch (const std::bad_alloc&) {
    // The sample did not reach the file for want of memory, not for the file.
    state_.writeFailed = true;
    return ReportError(kErrMemory);
  } catch (...) {
    // The writer failed inside a tag write.
    return ReportError(kErrFileAccess);
  }
}

HRESULT CWritingSubsystem::WriteAudio(IUnknown* pAudio) {
  CMutexLock lock(state_.mutex);
  return NoteWriteResult(WriteAudioSample(pAudio));
}

void CWritingSubsystem::RememberEncoderInput(IUnknown* input) {
  ComPtr<IHostAudioBuffer> buffer;
  input->QueryInterface(IID_IHostAudioBuffer, buffer.put_void());
  BYTE* data = nullptr;
  LONG size = 0;
  if (!buffer || FAILED(buffer->get_Data(&data)) || FAILED(buffer->get_Size(&size))) return;
  if (data == nullptr || size < static_cast<LONG>(kWaveFormatHeaderSize)) return;
  state_.audioEncoderInputHeader.assign(data, data + kWaveFormatHeaderSize);
  // The end-of-stream buffer carries no format-specific bytes.
  WaveHeaderView::Put16(state_.audioEncoderInputHeader.data(), kWaveExtraSize, 0);
}

// In place in its one caller, which runs it for every AAC buffer: left to
// itself the compiler keeps it out of line, a call and a frame per buffer.
[[gnu::always_inline]] inline bool CWritingSubsystem::WriteAacFrames(const std::uint8_t* payload, std::size_t bytes,
                                                                     double duration) {
  const _AudioStream& a = state_.audioStream;
  const AdtsFrameStarts starts(payload, bytes);
  if (!starts.empty() && a.compressed != 0 && !state_.aacSequenceHeaderWritten) {
    // Compressed input brings no encoder configuration: describe the audio
    // from its own first ADTS header (when it is one).
    if (IsAdtsHeader(payload)) {
      std::vector<std::uint8_t> header{flv::kAacSequenceHeader};
      const auto config = ConfigFromAdts(payload);
      header.insert(header.end(), config.begin(), config.end());
      WriteAudioTag(header.data(), static_cast<std::int32_t>(header.size()), 0.0);
    }
    state_.aacSequenceHeaderWritten = true;
  }
  bool ok = true;
  const std::size_t n = starts.size();
  // The stream's description does not change between the frames.
  const std::uint8_t flags = AudioTagFlags();
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t begin = starts[j] + kAdtsHeaderSize;
    const std::size_t end = j + 1 < n ? starts[j + 1] : bytes;
    const std::size_t length = end > begin ? end - begin : 0;
    const double time = a.currentTime + static_cast<double>(j) * duration / static_cast<double>(n);
    ok = WriteAudioTag(flags, payload + begin, static_cast<std::int32_t>(length), time, kAacRawPrefix);
  }
  return ok;
}

HRESULT CWritingSubsystem::WriteAudioBuffer(IHostAudioBuffer* buffer) {
  _AudioStream& a = state_.audioStream;
  BYTE* data = nullptr;
  LONG size = 0;
  double duration = 0.0;
  buffer->get_Data(&data);
  buffer->get_Size(&size);
  buffer->get_Duration(&duration);
  if (data == nullptr || size < static_cast<LONG>(kWaveFormatHeaderSize)) return ReportError(kErrMemory);

  const std::size_t extra = WaveHeaderView::Get16(data, kWaveExtraSize);
  // Extra bytes the buffer announces but does not hold are not there to copy.
  const std::size_t present = std::min(extra, static_cast<std::size_t>(size) - kWaveFormatHeaderSize);
  BufferView payload;
  payload.data = data + kWaveFormatHeaderSize + extra;
  payload.size = std::max<std::int64_t>(0, static_cast<std::int64_t>(size) - static_cast<std::int64_t>(kWaveFormatHeaderSize + extra));
  if (payload.size == 0) payload.data = nullptr;

  // The time moves on whatever the write gave; the byte count only counts
  // what reached the file.
  auto advance = [&](bool written) {
    a.currentTime += duration;
    ++a.currentIndex;
    if (written) a.totalBytes += static_cast<std::uint64_t>(payload.size);
    a.duration = a.currentTime;
  };

  if (a.formatTag != kWaveFormatAac) {
    const bool ok = WriteAudioTag(payload.data, static_cast<std::int32_t>(payload.size), a.currentTime);
    advance(ok);
    return ok ? S_OK : ReportError(kErrFileAccess);
  }

  // AAC: the header describes the stream as the encoder made it; the
  // payload follows all its extra bytes.
  TakeEncodedFormat(a, data, present);

  if (payload.size == 0) {
    advance(false);
    return S_OK;
  }
  const bool ok = WriteAacFrames(payload.data, static_cast<std::size_t>(payload.size), duration);
  advance(ok);
  return ok ? S_OK : ReportError(kErrFileAccess);
}

HRESULT CWritingSubsystem::SetUpAudioEncoder() {
  _AudioStream& a = state_.audioStream;
  if (a.tracksCount == 0 || !a.codec) return S_OK;
  a.codec->SetTargetFormat(a.format.get());
  a.codec->SetWorkParameter(kWritingWorkParameter);
  // Compressed AAC describes itself from its first frame; only the encoder
  // needs a conversion of silence to reveal its configuration.
  if (a.formatTag != kWaveFormatAac || a.compressed != 0) return S_OK;

  const std::vector<std::uint8_t> header = PcmHeader(44100, 2, 16);
  ComPtr<IHostAudioBuffer> silence = MakeHostBuffer(header, kSilenceSamples * 4);
  if (!silence) return ReportError(kErrMemory);
  ComPtr<IUnknown> converted;
  const HRESULT hr = a.codec->Convert(silence.get(), converted.put());
  silence.Reset();
  // The silence only asked for the configuration: a buffer with no audio
  // ends that run, so none of the silence the encoder holds reaches the file.
  if (ComPtr<IHostAudioBuffer> end = MakeHostBuffer(header, 0)) {
    ComPtr<IUnknown> discarded;
    a.codec->Convert(end.get(), discarded.put());
  }
  ComPtr<IHostAudioBuffer> out = converted.As<IHostAudioBuffer>();
  if (!out) {
    ReportError(kErrMemory);
    return hr;
  }
  BYTE* outData = nullptr;
  LONG outSize = 0;
  out->get_Data(&outData);
  out->get_Size(&outSize);
  if (outData == nullptr || outSize < static_cast<LONG>(kWaveFormatHeaderSize)) return hr;
  const std::size_t extra = std::min<std::size_t>(WaveHeaderView::Get16(outData, kWaveExtraSize),
                                                  static_cast<std::size_t>(outSize) - kWaveFormatHeaderSize);
  TakeEncodedFormat(a, outData, extra);
  if (extra > kHostExtraPrefix) {
    std::vector<std::uint8_t> sequence{flv::kAacSequenceHeader};
    const std::uint8_t* config = outData + kWaveFormatHeaderSize + kHostExtraPrefix;
    sequence.insert(sequence.end(), config, config + (extra - kHostExtraPrefix));
    WriteAudioTag(sequence.data(), static_cast<std::int32_t>(sequence.size()), 0.0);
  }
  return hr;
}

bool CWritingSubsystem::DrainAudioEncoder() {
  _AudioStream& a = state_.audioStream;
  std::vector<std::uint8_t> header;
  header.swap(state_.audioEncoderInputHeader);
  if (!a.codec || a.tracksCount == 0 || a.compressed != 0 || !state_.outputStream || header.empty()) return true;
  try {
    // A buffer with a header and no audio ends the stream; the encoder gives
    // back what it still holds.
    ComPtr<IHostAudioBuffer> end = MakeHostBuffer(header, 0);
    if (!end) return false;
    ComPtr<IUnknown> converted;
    a.codec->Convert(end.get(), converted.put());
    if (ComPtr<IHostAudioBuffer> out = converted.As<IHostAudioBuffer>()) return SUCCEEDED(WriteAudioBuffer(out.get()));
    return true;
  } catch (...) {
    return false;
  }
}
