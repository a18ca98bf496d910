// Opening a file for reading: OpenFile, the tag scan that builds the two
// indexes, and the AAC set-up of the audio record.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "component/guard.h"
#include "component/large_block.h"
#include "component/metadata_timing.h"
#include "component/restore_check.h"
#include "flv/big_endian.h"
#include "flv/flv_constants.h"
#include "flv/flv_elements.h"
#include "flv/script_data.h"
#include "opening/opening_subsystem.h"
#include "settings/settings_xml.h"

namespace {

constexpr std::uint32_t kFourCCAvc1 = MakeFourCC("AVC1");

// _VideoStream fourCC of an FLV codec id. The video element already maps
// ids outside 2..7 to 2.
std::uint32_t VideoFourCC(int codecId) {
  switch (codecId) {
    case flv::kCodecScreen:
    case flv::kCodecScreen2:
      return MakeFourCC("SCRE");
    case flv::kCodecVp6:
      return MakeFourCC("VP6F");
    case flv::kCodecVp6Alpha:
      return MakeFourCC("VP6A");
    case flv::kCodecAvc:
      return kFourCCAvc1;
    default:
      return MakeFourCC("H263");
  }
}

// _AudioStream formatTag of an FLV sound format; 0 for the formats this
// component cannot serve. Platform-endian PCM is little-endian on every
// platform this is built for, so both PCM formats are the same data.
std::uint32_t AudioFormatTag(int soundFormat) {
  switch (soundFormat) {
    case flv::kSoundFormatPcmPlatform:
    case flv::kSoundFormatPcmLittle:
      return kWaveFormatPcm;
    case flv::kSoundFormatMp3:
      return kWaveFormatMp3;
    case flv::kSoundFormatAac:
      return kWaveFormatAac;
    case flv::kSoundFormatAdpcm:
      return kWaveFormatFlashAdpcm;
    case flv::kSoundFormatNellymoser16k:
    case flv::kSoundFormatNellymoser8k:
    case flv::kSoundFormatNellymoser:
      return kWaveFormatNellymoser;
    case flv::kSoundFormatAlaw:
      return kWaveFormatAlaw;
    case flv::kSoundFormatMulaw:
      return kWaveFormatMulaw;
    case flv::kSoundFormatSpeex:
      return kWaveFormatSpeex;
    case flv::kSoundFormatUndefined12:
    case flv::kSoundFormatUndefined13:
      return static_cast<std::uint32_t>(soundFormat);
    default:
      return 0;
  }
}

// The sample rate of an audio tag: fixed by the formats that define one
// (G.711 is 8 kHz by its definition; FFmpeg writes it with the rate bits 0),
// else the tag's rate.
std::int32_t SoundSampleRate(const CFLV_AudioData& a) {
  switch (a.soundFormat) {
    case flv::kSoundFormatNellymoser16k:
    case flv::kSoundFormatSpeex:
      return 16000;
    case flv::kSoundFormatNellymoser8k:
    case flv::kSoundFormatAlaw:
    case flv::kSoundFormatMulaw:
      return 8000;
    default:
      return flv::kSoundRateHz[a.soundRate & flv::kSoundRateMask];
  }
}

// Share of the file read so far, truncated to a whole percentage and
// limited to 100. An empty file (also a path that could not be opened) has
// no share to report and stays at 0, so it fires no event.
std::int32_t ScanPercent(std::int64_t position, std::int64_t size) {
  if (size <= 0 || position <= 0) return 0;
  const double percent = static_cast<double>(position) * 100.0 / static_cast<double>(size);
  if (percent >= 100.0) return 100;
  return static_cast<std::int32_t>(percent);
}

// The scan's percentage, worked out only when the position reaches the next
// whole step instead of at every tag; the same values as ScanPercent. The
// positions it is asked about never go back.
class ScanProgress {
 public:
  explicit ScanProgress(std::int64_t size) : size_(size), nextStep_(StepStart(1)) {}

  std::int32_t At(std::int64_t position) {
    if (position >= nextStep_) {
      percent_ = ScanPercent(position, size_);
      nextStep_ = StepStart(percent_ + 1);
    }
    return percent_;
  }

 private:
  // The first position whose percentage is at least percent.
  std::int64_t StepStart(std::int32_t percent) const {
    if (percent > 100 || size_ <= 0) return std::numeric_limits<std::int64_t>::max();
    // A close guess, then the exact step of ScanPercent's rounding.
    auto p = static_cast<std::int64_t>(static_cast<double>(size_) * percent / 100.0);
    while (p > 0 && ScanPercent(p - 1, size_) >= percent) --p;
    while (ScanPercent(p, size_) < percent) ++p;
    return p;
  }

  std::int64_t size_;
  std::int32_t percent_ = 0;
  std::int64_t nextStep_;
};

// A timestamp that falls this far (ms) below the previous one of its stream
// starts the file's time again (a stream that reconnected, recordings joined
// tag by tag); a smaller step back is left to the rules of its stream. Each
// stream is measured against itself: a file may hold its streams one after
// the other rather than interleaved.
constexpr double kTimestampResetThreshold = 1000.0;

// Working values of one scan. Times are repaired ones: the tag's timestamp
// plus the offset of the resets met so far.
struct ScanTimes {
  double previousVideo = 0.0;
  double previousAudio = 0.0;
  double offset = 0.0;
  // Latest repaired time of any video or audio tag.
  double latest = 0.0;
  // Last forward step of each stream: after a reset the file goes on from
  // its latest time by one more step of the stream that started again.
  double videoStep = 0.0;
  double audioStep = 0.0;
  bool videoSeen = false;
  bool audioSeen = false;
  std::uint32_t resets = 0;
};

// The repaired time of a tag whose stream was last at previous. A reset
// moves the offset of every later tag of both streams, so they stay in sync.
double RepairedTime(ScanTimes& times, std::uint32_t timestamp, double previous, double step) {
  double time = static_cast<double>(timestamp) + times.offset;
  if (time < previous - kTimestampResetThreshold) {
    const double resumed = times.latest + step;
    times.offset += resumed - time;
    time = resumed;
    ++times.resets;
  }
  times.latest = std::max(times.latest, time);
  return time;
}

// Remembers a stream's new time and its forward step.
void NoteStreamTime(double time, double& previous, double& step, bool& seen) {
  if (seen && time > previous) step = time - previous;
  previous = time;
  seen = true;
}

// The input stream, held by the scan itself while it runs. A sink of the
// progress event may call CloseFile (or even OpenFile), which destroys or
// replaces the object's input stream; the scan keeps its own stream alive and
// leaves a marker in the object's slot to see that it happened. The marker
// knows its hold, so a new stream that happens to get the marker's address
// is not mistaken for it.
class ScanStreamHold {
 public:
  explicit ScanStreamHold(std::unique_ptr<CFlashInputStream>& slot) : slot_(slot) {
    auto marker = std::make_unique<Marker>(this);
    stream_ = slot_ ? std::move(slot_) : std::make_unique<CFlashInputStream>();
    slot_ = std::move(marker);
  }
  ScanStreamHold(const ScanStreamHold&) = delete;
  ScanStreamHold& operator=(const ScanStreamHold&) = delete;
  ~ScanStreamHold() {
    if (!Taken()) slot_ = std::move(stream_);
  }

  CFlashInputStream& Stream() { return *stream_; }
  // True once a sink closed or replaced the object's file.
  bool Taken() const {
    const auto* marker = dynamic_cast<const Marker*>(slot_.get());
    return marker == nullptr || marker->hold != this;
  }

 private:
  struct Marker final : CFlashInputStream {
    explicit Marker(const ScanStreamHold* owner) : hold(owner) {}
    const ScanStreamHold* hold;
  };

  std::unique_ptr<CFlashInputStream>& slot_;
  std::unique_ptr<CFlashInputStream> stream_;
};

// The scan reads only the front of most payloads: the flags byte and as
// many data bytes as the checks below look at. The whole data is read only
// where the bytes themselves are kept or parsed.
constexpr std::uint32_t kVideoFront = flv::kAvcHeaderSize + 1;  // the AVC configuration version
constexpr std::uint32_t kAudioFront = 1;  // the AAC packet type

// Whether the payload is an AVC sequence header that gives the stream its
// decoder configuration record. A payload of 4 bytes or fewer (an AVC
// end-of-sequence tag has exactly 4) has no such byte and is a frame like
// any other.
bool TakesVideoConfig(const CFLVFileState& state, const CFLV_VideoData& v, std::int32_t length) {
  constexpr auto kHeader = static_cast<std::int32_t>(flv::kAvcHeaderSize);
  // Only the AVC codec id has the "AVC1" FourCC.
  return v.codecId == flv::kCodecAvc && length > kHeader && v.dataLength > kHeader &&
         v.data[kHeader] == flv::kAvcConfigurationVersion && !state.videoConfig;
}

// Whether the payload is an AAC sequence header that gives the stream its
// AudioSpecificConfig.
bool TakesAudioConfig(const CFLVFileState& state, const CFLV_AudioData& a, std::int32_t length) {
  // Only the AAC sound format has the AAC format tag.
  return a.soundFormat == flv::kSoundFormatAac && length > 0 && a.dataLength > 0 &&
         a.data[0] == flv::kAacSequenceHeader && !state.audioConfig;
}

// Index entries are written in place: an entry built aside and copied in
// stalls on the copy, which shows on files of many small tags. In place in
// the steps, as they are in the scan: a call per tag costs more than the
// entry.
[[gnu::always_inline]] inline void AppendEntry(std::vector<_StreamDataVideo>& entries, std::uint64_t tagStart,
                                               std::int32_t length, double time, double duration,
                                               std::int32_t frameType) {
  _StreamDataVideo& entry = entries.emplace_back();
  entry.filePosition = tagStart;
  entry.dataLength = static_cast<std::uint32_t>(length);
  entry.time = time;
  entry.duration = duration;
  entry.frameType = frameType;
}

[[gnu::always_inline]] inline void AppendEntry(std::vector<_StreamDataAudio>& entries, std::uint64_t tagStart,
                                               std::int32_t length, double time, double duration) {
  _StreamDataAudio& entry = entries.emplace_back();
  entry.filePosition = tagStart;
  entry.dataLength = static_cast<std::uint32_t>(length);
  entry.time = time;
  entry.duration = duration;
}

// v holds the whole data when it gives the configuration record (takesConfig,
// TakesVideoConfig's answer), else at least its front; length is the
// payload's data length in the file. An entry takes as its duration the time
// to the entry before it. In place in both of the scan's ways: it runs once
// per tag.
[[gnu::always_inline]] inline void VideoStep(CFLVFileState& state, std::uint64_t tagStart, std::uint32_t timestamp,
                                             const CFLV_VideoData& v, std::int32_t length, bool takesConfig,
                                             ScanTimes& times) {
  _VideoStream& stream = state.videoStream;
  stream.fourCC = VideoFourCC(v.codecId);
  if (length <= 0) return;
  if (takesConfig) {
    state.videoConfig.emplace(v.data + 4, v.data + v.dataLength);
    return;
  }
  const double time = RepairedTime(times, timestamp, times.previousVideo, times.videoStep);
  const double delta = time - times.previousVideo;
  NoteStreamTime(time, times.previousVideo, times.videoStep, times.videoSeen);
  stream.totalBytes += static_cast<std::uint32_t>(length);
  // The index starts at a key frame: a reader can always decode from entry 0.
  if (!stream.entries.empty() || v.frameType == flv::kFrameKey) {
    AppendEntry(stream.entries, tagStart, length, time, delta, v.frameType);
  }
}

// a holds the whole data for MP3 and for the configuration (takesConfig,
// TakesAudioConfig's answer), else its front. In place as VideoStep.
[[gnu::always_inline]] inline void AudioStep(CFLVFileState& state, std::uint64_t tagStart, std::uint32_t timestamp,
                                             const CFLV_AudioData& a, std::int32_t length, bool takesConfig,
                                             ScanTimes& times) {
  _AudioStream& stream = state.audioStream;
  stream.totalBytes += static_cast<std::uint32_t>(length);
  if (length <= 0) return;
  stream.formatTag = AudioFormatTag(a.soundFormat);
  stream.sampleRate = SoundSampleRate(a);
  stream.channels = a.soundType == 0 ? 1 : 2;
  stream.bitsPerSample = a.soundSize == 0 ? 8 : 16;
  if (takesConfig) {
    state.audioConfig.emplace(a.data + 1, a.data + a.dataLength);
    return;
  }
  double time = RepairedTime(times, timestamp, times.previousAudio, times.audioStep);
  // A tag that does not advance still carries sound (small PCM tags share a
  // millisecond): it is kept at the time of the one before.
  if (time <= times.previousAudio && !stream.entries.empty()) time = times.previousAudio;
  const double delta = time - times.previousAudio;
  NoteStreamTime(time, times.previousAudio, times.audioStep, times.audioSeen);
  switch (stream.formatTag) {
    case kWaveFormatPcm:
    case kWaveFormatAac:
    case kWaveFormatFlashAdpcm:
    case kWaveFormatNellymoser:
    case kWaveFormatAlaw:
    case kWaveFormatMulaw:
    case kWaveFormatSpeex:
      AppendEntry(stream.entries, tagStart, length, time, delta);
      break;
    case kWaveFormatMp3:
      AppendEntry(stream.entries, tagStart, length, time, delta);
      stream.mp3Parser.Scan(a.data, static_cast<std::uint32_t>(a.dataLength));
      // Until the parser has met a valid frame header, the FLV audio header
      // is the better description of the stream.
      if (stream.mp3Parser.GetSampleRate() != 0) {
        stream.sampleRate = stream.mp3Parser.GetSampleRate();
        stream.channels = stream.mp3Parser.GetChannels();
      }
      break;
    default:
      // A tag of a format without entries still ends the last entry.
      if (!stream.entries.empty()) stream.entries.back().duration = delta;
      break;
  }
}

// Reads a video payload for the scan; false when Read would have failed.
bool ReadVideoPayload(const CFLVFileState& state, CFlashInputStream& stream, CFLV_VideoData& v,
                      std::int32_t& length) {
  const std::int64_t dataStart = stream.GetPosition();
  if (!v.ReadFront(stream, kVideoFront, length)) return false;
  if (!TakesVideoConfig(state, v, length)) return true;
  stream.SetPosition(dataStart);
  if (!v.Read(stream)) return false;
  length = v.dataLength;
  return true;
}

// Reads an audio payload for the scan; false when Read would have failed.
bool ReadAudioPayload(const CFLVFileState& state, CFlashInputStream& stream, CFLV_AudioData& a,
                      std::int32_t& length) {
  // MP3 data is parsed whole: when its flags byte is at hand, the front
  // need not be read first.
  if (const std::uint8_t* flags = stream.Peek(1);
      flags != nullptr && ((*flags >> flv::kSoundFormatShift) & flv::kSoundFormatMask) == flv::kSoundFormatMp3) {
    if (!a.Read(stream)) return false;
    length = a.dataLength;
    return true;
  }
  const std::int64_t dataStart = stream.GetPosition();
  if (!a.ReadFront(stream, kAudioFront, length)) return false;
  const bool mp3 = AudioFormatTag(a.soundFormat) == kWaveFormatMp3;
  if (length <= 0 || !(mp3 || TakesAudioConfig(state, a, length))) return true;
  stream.SetPosition(dataStart);
  if (!a.Read(stream)) return false;
  length = a.dataLength;
  return true;
}

bool PreviousTagSizeFits(std::uint32_t value, std::int64_t tagBytes);

// The index step of a tag read at once by ReadBufferedTagFront, when it
// takes the plain way through the reads one by one: none of its data is read
// whole (a configuration; MP3 tags are not read at once) and its
// PreviousTagSize fits it. False, nothing changed, for any other tag. The
// checks are those of that way, each made once.
bool StepPlainTagFront(CFLVFileState& state, std::uint64_t tagStart, const CFLV_TemplateData& tag,
                       std::int32_t length, std::uint32_t previousTagSize, ScanTimes& times) {
  if (!PreviousTagSizeFits(previousTagSize, static_cast<std::int64_t>(flv::kTagHeaderSize) + tag.dataSize)) {
    return false;
  }
  if (tag.GetTagType() == flv::kTagVideo) {
    const auto& v = *static_cast<const CFLV_VideoData*>(tag.GetData());
    if (TakesVideoConfig(state, v, length)) return false;
    VideoStep(state, tagStart, tag.timestamp, v, length, false, times);
    return true;
  }
  const auto& a = *static_cast<const CFLV_AudioData*>(tag.GetData());
  if (TakesAudioConfig(state, a, length)) return false;
  AudioStep(state, tagStart, tag.timestamp, a, length, false, times);
  return true;
}

// The index step of a video or audio tag whose payload was read.
void StepMediaTag(CFLVFileState& state, std::uint64_t tagStart, CFLV_TemplateData& tag, std::int32_t length,
                  ScanTimes& times) {
  if (tag.GetTagType() == flv::kTagVideo) {
    const auto& v = *static_cast<CFLV_VideoData*>(tag.GetData());
    VideoStep(state, tagStart, tag.timestamp, v, length, TakesVideoConfig(state, v, length), times);
  } else if (tag.GetTagType() == flv::kTagAudio) {
    const auto& a = *static_cast<CFLV_AudioData*>(tag.GetData());
    AudioStep(state, tagStart, tag.timestamp, a, length, TakesAudioConfig(state, a, length), times);
  }
}

void ScriptStep(CFLVFileState& state, CFLV_ScriptData& script) {
  for (std::uint32_t i = 0; i < script.ItemCount(); ++i) {
    ScriptDataItem* item = nullptr;
    if (!script.GetItem(item, i) || item == nullptr) continue;
    // The metadata keys are numbers; a boolean stands for 1 or 0.
    double value = 0.0;
    if (item->value.vt == VT_R8) {
      value = item->value.dblVal;
    } else if (item->value.vt == VT_BOOL) {
      value = item->value.boolVal != VARIANT_FALSE ? 1.0 : 0.0;
    } else {
      continue;
    }
    ApplyMetaDataItem(state, item->name.View(), value);
  }
}

// A script tag whose envelope arrived whole but whose body does not parse.
// Such a tag is passed over instead of ending the scan: metadata is optional
// and the media tags behind it are still good.
bool IsUnreadableScriptTag(const CFLV_TemplateData& tag, std::int64_t tagStart, const CFlashInputStream& stream) {
  return tag.GetTagType() == flv::kTagScript && tag.GetData() != nullptr &&
         tagStart + static_cast<std::int64_t>(flv::kTagHeaderSize) <= stream.GetSize();
}

// Least bytes of a tag that gives an index entry: the tag header, the flags
// byte, one data byte and the PreviousTagSize.
constexpr std::int64_t kIndexedTagBytes = 17;

// Makes room in a table for what the whole file will likely give it,
// projected from the share read so far, so that a long scan moves and
// faults in its tables about once instead of at every doubling. The
// projection never exceeds what the rest of the file could hold (an entry
// takes at least entryBytes of it), and a table that grows grows by half at
// least, so a file whose density keeps changing costs no more than doubling
// would. Room that cannot be had is no failure: the table grows as it must.
template <typename Entry>
void ReserveProjected(std::vector<Entry>& entries, std::int64_t position, std::int64_t size,
                      std::int64_t entryBytes) {
  if (entries.empty() || position <= 0 || position >= size) return;
  constexpr double kMargin = 1.05;
  const auto count = static_cast<double>(entries.size());
  const double most = count + static_cast<double>(size - position) / static_cast<double>(entryBytes);
  const double projected = std::min(count * static_cast<double>(size) / static_cast<double>(position) * kMargin, most);
  const auto capacity = static_cast<double>(entries.capacity());
  if (projected <= capacity) return;
  const double target = std::min(std::max(projected, capacity * 1.5), most);
  try {
    ReserveLargeBlock(entries, static_cast<std::size_t>(target));
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
}

void ReserveIndexes(CFLVFileState& state, std::int64_t position, std::int64_t size) {
  ReserveProjected(state.videoStream.entries, position, size, kIndexedTagBytes);
  ReserveProjected(state.audioStream.entries, position, size, kIndexedTagBytes);
  CMP3Parser& mp3 = state.audioStream.mp3Parser;
  ReserveProjected(mp3.frameTable, position, size, kIndexedTagBytes);
  ReserveProjected(mp3.frameLengths, position, size, 1);  // a damaged stream's frames may be that short
}

// --- Damaged tags ---

// Whether a PreviousTagSize fits a tag of tagBytes (header and data). Some
// writers leave the 11 header bytes out of it, so it may be off by that much.
bool PreviousTagSizeFits(std::uint32_t value, std::int64_t tagBytes) {
  const std::int64_t difference = static_cast<std::int64_t>(value) - tagBytes;
  return difference >= -static_cast<std::int64_t>(flv::kTagHeaderSize) &&
         difference <= static_cast<std::int64_t>(flv::kTagHeaderSize);
}

// Whether the 11 bytes at header, found at position at of a file of size
// bytes, can begin a tag: a known type with no reserved or filter bits and
// its data within the file.
bool PlausibleHeader(const std::uint8_t* header, std::int64_t at, std::int64_t size) {
  const int type = header[0];
  if (type != flv::kTagAudio && type != flv::kTagVideo && type != flv::kTagScript) return false;
  return at + static_cast<std::int64_t>(flv::kTagHeaderSize) + flv::BigEndian24(header + 1) <= size;
}

// What the scan finds behind a tag whose PreviousTagSize does not fit it:
// true when the file goes on sensibly from there (it ends, or another tag
// begins), so only the PreviousTagSize is wrong; false when the tag's data
// size sent the scan into the middle of something.
bool NextTagFollows(CFlashInputStream& stream) {
  const std::int64_t at = stream.GetPosition();
  if (at == stream.GetSize()) return true;
  const std::uint8_t* header = stream.Peek(flv::kTagHeaderSize);
  return header != nullptr && PlausibleHeader(header, at, stream.GetSize());
}

// Reads up to count bytes at position at; the number that arrived.
std::uint32_t ReadAt(CFlashInputStream& stream, std::int64_t at, std::uint8_t* out, std::uint32_t count) {
  std::uint32_t got = 0;
  if (!stream.SetPosition(at) || !stream.ReadBytes(out, count, got)) return 0;
  return got;
}

// The first position after the damaged tag that began at damagedStart where
// a tag begins for sure: its header is plausible with a StreamID of 0, and
// either the 4 bytes before it hold the size of everything since
// damagedStart (the damaged tag's own PreviousTagSize) or a second plausible
// tag follows it where its size says (or the file ends there, after a
// fitting PreviousTagSize). -1 when there is none. The stream's position is
// left anywhere.
std::int64_t FindNextTag(CFlashInputStream& stream, std::int64_t damagedStart) {
  constexpr std::uint32_t kChunk = 64 * 1024;
  constexpr std::uint32_t kBefore = flv::kPreviousTagSizeSize;
  constexpr std::uint32_t kHeader = flv::kTagHeaderSize;
  const std::int64_t size = stream.GetSize();
  std::vector<std::uint8_t> chunk(kBefore + kChunk + kHeader);
  // Candidates at base .. base + kChunk - 1, with the 4 bytes before them
  // and a whole header after the last one.
  for (std::int64_t base = damagedStart + 1; base + static_cast<std::int64_t>(kHeader) <= size; base += kChunk) {
    const std::int64_t from = std::max(base - static_cast<std::int64_t>(kBefore), damagedStart);
    const auto lead = static_cast<std::uint32_t>(base - from);
    const std::uint32_t got = ReadAt(stream, from, chunk.data(), lead + kChunk + kHeader);
    if (got < lead + kHeader) break;
    const std::uint32_t candidates = std::min(kChunk, got - lead - kHeader + 1);
    for (std::uint32_t i = 0; i < candidates; ++i) {
      const std::uint8_t* header = chunk.data() + lead + i;
      const std::int64_t at = base + i;
      if ((header[8] | header[9] | header[10]) != 0 || !PlausibleHeader(header, at, size)) continue;
      const std::int64_t damagedBytes = at - static_cast<std::int64_t>(kBefore) - damagedStart;
      if (damagedBytes >= static_cast<std::int64_t>(kHeader) &&
          PreviousTagSizeFits(flv::BigEndian32(header - kBefore), damagedBytes)) {
        return at;
      }
      const std::int64_t tagBytes = static_cast<std::int64_t>(kHeader) + flv::BigEndian24(header + 1);
      std::uint8_t next[kBefore + kHeader];
      const std::uint32_t nextGot = ReadAt(stream, at + tagBytes, next, sizeof next);
      const bool fits = nextGot >= kBefore && PreviousTagSizeFits(flv::BigEndian32(next), tagBytes);
      const bool ends = nextGot == kBefore && at + tagBytes + static_cast<std::int64_t>(kBefore) == size;
      if ((nextGot == sizeof next && PlausibleHeader(next + kBefore, at + tagBytes + kBefore, size)) ||
          (ends && fits)) {
        return at;
      }
    }
  }
  return -1;
}

}  // namespace

HRESULT COpeningSubsystem::OpenLocked(BSTR path) {
  // A settings text serves only the open it was given for; CloseFile clears the flag.
  const bool settingsGiven = state_.settingsXmlGiven;
  Self()->CloseFile();
  state_.audioStream.mp3Parser.Reset(0, 0);

  bool restored = false;
  try {
    state_.inputStream = std::make_unique<CFlashInputStream>();
    // A file that cannot be opened reads as empty and ends as a format error.
    state_.inputStream->Open(path);
    // A text that does not restore completely leaves the records as CloseFile
    // left them, so the scan starts from the closed state.
    if (settingsGiven) {
      // The text serves this open alone; the restore parses it in place.
      CSettingsText text;
      text.swap(state_.settingsXml);
      restored = RestoreFromSettingsXml(State(), std::move(text));
    }
    // An index that does not fit this file is dropped for a scan, as a damaged text is.
    if (restored && !RestoredIndexFitsFile(State(), *state_.inputStream)) {
      ResetState();
      restored = false;
    }
    if (!restored) {
      const HRESULT scanned = ScanFile();
      if (FAILED(scanned)) return scanned;
    }
  } catch (...) {
    return ReportError(kErrFileFormat);
  }

  FinishStreamTimingBegin(State());
  if (restored) {
    _VideoStream& video = state_.videoStream;
    // The archived reading position is outside input: past the index it is
    // the end of the stream, and reading must not step on from there.
    video.currentIndex = std::min(video.currentIndex, video.entryCount);
    // A scan never keeps an empty configuration record, and the archive
    // writes an absent one as empty: it stands for none, so an AVC stream
    // without a record is dropped as it was when the file was scanned.
    if (state_.videoConfig && state_.videoConfig->empty()) state_.videoConfig.reset();
  }

  _AudioStream& audio = state_.audioStream;
  if (!audio.entries.empty()) {
    audio.tracksCount = 1;
    audio.trackNumber = 0;
    FinishAudioTiming(State());
    bool usable = true;
    if (audio.formatTag == kWaveFormatAac) {
      // Without an AudioSpecificConfig the frames can be neither framed for
      // the host nor decoded.
      if (state_.audioConfig && !state_.audioConfig->empty()) {
        SetUpAac();
      } else {
        usable = false;
      }
    }
    if (usable && reading_.SetUpAudioDecoder() != 0) usable = false;
    if (!usable) {
      audio.tracksCount = 0;
      audio.trackNumber = -1;
    }
  } else {
    audio.tracksCount = 0;
    audio.trackNumber = -1;
  }

  _VideoStream& video = state_.videoStream;
  if (!video.entries.empty()) {
    FinishVideoTiming(State());
    video.tracksCount = 1;
    video.trackNumber = 0;
    if (reading_.SetUpVideoDecoder() != 0) {
      video.tracksCount = 0;
      video.trackNumber = -1;
    }
  } else {
    video.tracksCount = 0;
    video.trackNumber = -1;
    // Without video nothing else gives the audio its duration.
    if (!audio.entries.empty()) FinishAudioOnlyTiming(State());
  }

  if (audio.tracksCount == 0 && video.tracksCount == 0) return ReportError(kErrFileFormat);

  state_.status = kStatusReading;
  state_.fileName = CBstr::Attach(path != nullptr ? SysAllocStringLen(path, SysStringLen(path)) : nullptr);
  return S_OK;
}

HRESULT COpeningSubsystem::OpenFile(BSTR fileName) {
  CMutexLock lock(state_.mutex);
  // The last resort keeps an exception off the interface even when the error
  // information itself cannot be built.
  return GuardedCall(LookupOrvoError(kErrFileFormat).hr, [&]() -> HRESULT {
    try {
      return OpenLocked(fileName);
    } catch (...) {
      return ReportError(kErrFileFormat);
    }
  });
}

HRESULT COpeningSubsystem::ScanFile() {
  ScanStreamHold hold(state_.inputStream);
  CFlashInputStream& stream = hold.Stream();

  // The header is neither checked nor used: the tags decide what the file holds.
  {
    CFLV_Header header;
    header.Read(stream);
  }
  stream.Skip(UI32);

  ScanTimes times;
  ScanProgress progress(stream.GetSize());
  std::int32_t lastPercent = 0;
  bool more = true;
  // One envelope for every tag: it keeps its audio and video elements, and
  // their buffers, from one tag to the next.
  CFLV_TemplateData tag;
  tag.deferData = true;
  tag.reusePayloads = true;
  // Where a search for the next tag after a damaged one found none: later
  // damage is not searched again, so a file that ends in garbage costs one
  // search, not one per garbage tag.
  bool searchFailed = false;
  // A damaged tag is skipped when the next tag can be found; else the scan
  // goes on through it as if it were sound.
  auto resync = [&](std::int64_t damagedStart) {
    if (searchFailed) return false;
    const std::int64_t position = stream.GetPosition();
    const std::int64_t next = FindNextTag(stream, damagedStart);
    if (next < 0) {
      searchFailed = true;
      stream.SetPosition(position);
      return false;
    }
    ++state_.scanRepairs.resyncs;
    state_.scanRepairs.skippedBytes += static_cast<std::uint64_t>(next - damagedStart);
    stream.SetPosition(next);
    return true;
  };
  // After each tag: the progress event at each new whole percentage; false
  // when the open was cancelled (or a sink closed the file).
  auto progressed = [&] {
    const std::int32_t percent = progress.At(stream.GetPosition());
    if (percent == lastPercent) return true;
    lastPercent = percent;
    ReserveIndexes(State(), stream.GetPosition(), stream.GetSize());
    SHORT cancel = 0;
    FireProcessVideoFile(0, percent, &cancel);
    // A sink that closed the file took the open with it.
    if (hold.Taken()) return false;
    return cancel == 0;
  };
  while (more) {
    const std::int64_t tagStart = stream.GetPosition();
    const auto start = static_cast<std::uint64_t>(tagStart);
    std::int32_t length = 0;
    // Most tags lie in the read-ahead whole and need only their front: read
    // at once, they take the steps below as the reads one by one would. MP3
    // data is parsed whole, so its tags are left to those reads.
    if (std::uint32_t previousTagSize = 0; tag.ReadBufferedTagFront(stream, kAudioFront, kVideoFront,
                                                                    flv::kSoundFormatMp3, length, previousTagSize)) {
      if (StepPlainTagFront(State(), start, tag, length, previousTagSize, times)) {
        if (!progressed()) return ReportError(kErrOpenCancelled);
        continue;
      }
      stream.SetPosition(tagStart);
    }
    more = tag.Read(stream);
    CFlashObject* payload = tag.GetData();
    const std::int64_t tagBytes = static_cast<std::int64_t>(flv::kTagHeaderSize) + tag.dataSize;
    // Data that runs past the end of the file: a damaged size, or the last
    // tag of a file cut short.
    if (more && tagStart + tagBytes > stream.GetSize() && resync(tagStart)) continue;
    bool payloadRead = more;
    if (more && payload != nullptr) {
      switch (tag.GetTagType()) {
        case flv::kTagVideo:
          payloadRead = ReadVideoPayload(State(), stream, *static_cast<CFLV_VideoData*>(payload), length);
          break;
        case flv::kTagAudio:
          payloadRead = ReadAudioPayload(State(), stream, *static_cast<CFLV_AudioData*>(payload), length);
          break;
        default:
          break;
      }
    } else if (!more && IsUnreadableScriptTag(tag, tagStart, stream)) {
      stream.SetPosition(tagStart + tagBytes);
      payloadRead = true;
      payload = nullptr;
    }
    more = payloadRead;
    if (more) {
      std::uint32_t previousTagSize = 0;
      more = stream.ReadTyped(previousTagSize, UI32, 0);
      // A PreviousTagSize that does not fit, with no tag where the next should
      // begin: the size in the header was wrong and the tag is not indexed.
      // A wrong PreviousTagSize alone changes nothing.
      if (more && !PreviousTagSizeFits(previousTagSize, tagBytes) && !NextTagFollows(stream) && resync(tagStart)) {
        continue;
      }
    }
    if (payloadRead && payload != nullptr) {
      if (tag.GetTagType() == flv::kTagScript) {
        ScriptStep(State(), *static_cast<CFLV_ScriptData*>(payload));
      } else {
        StepMediaTag(State(), start, tag, length, times);
      }
    }
    if (!progressed()) return ReportError(kErrOpenCancelled);
  }
  state_.scanRepairs.timestampResets = times.resets;
  if (times.resets > 0) {
    // A stated duration describes the time before a reset, not the repaired whole.
    state_.videoStream.duration = 0.0;
    state_.lastKeyFrameTime = 0.0;
  }
  return S_OK;
}

void COpeningSubsystem::SetUpAac() {
  _AudioStream& audio = state_.audioStream;
  static const std::vector<std::uint8_t> kNoConfig;
  const std::vector<std::uint8_t>& config = state_.audioConfig ? *state_.audioConfig : kNoConfig;
  audio.aacConfig = std::make_unique<CAACConfig>(config);
  const CAACConfig& aac = *audio.aacConfig;
  audio.channels = aac.channels;
  audio.sampleRate = aac.sampleRate;
  audio.channelMask = aac.channelMask;
  audio.bitsPerSample = aac.bitsPerSample;

  std::uint8_t* wave = audio.waveFormat.data();
  const std::uint32_t blockAlign = static_cast<std::uint32_t>(audio.channels * audio.bitsPerSample / 8);
  WaveHeaderView::Put16(wave, kWaveTag, kWaveFormatAac);
  WaveHeaderView::Put16(wave, kWaveChannels, static_cast<std::uint32_t>(audio.channels));
  WaveHeaderView::Put32(wave, kWaveSamplesPerSec, static_cast<std::uint32_t>(audio.sampleRate));
  WaveHeaderView::Put16(wave, kWaveBlockAlign, blockAlign);
  WaveHeaderView::Put16(wave, kWaveBitsPerSample, static_cast<std::uint32_t>(audio.bitsPerSample));
  WaveHeaderView::Put16(wave, kWaveExtraSize, 15);
  // Extra bytes: channel mask, four zero bytes, the first configuration byte
  // as a 16-bit value, and the ADTS header of an empty frame.
  std::uint8_t* extra = wave + kWaveFormatHeaderSize;
  WaveHeaderView::Put16(extra, 0, audio.channelMask & 0xFFFF);
  std::memset(extra + 2, 0, 4);
  WaveHeaderView::Put16(extra, 6, config.empty() ? 0 : config[0]);
  aac.WriteAdtsHeader(extra + 8, 7);
  if (WaveHeaderView::Get32(wave, kWaveAvgBytesPerSec) == 0) {
    WaveHeaderView::Put32(wave, kWaveAvgBytesPerSec, blockAlign * static_cast<std::uint32_t>(audio.sampleRate));
  }
}
