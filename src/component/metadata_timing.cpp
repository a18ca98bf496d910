#include "component/metadata_timing.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace {

constexpr std::uint32_t kFourCCVp6f = MakeFourCC("VP6F");
constexpr std::int32_t kDefaultWidth = 320;
constexpr std::int32_t kDefaultHeight = 240;
constexpr double kMaxFrameRate = 100.0;
// Used when neither the metadata nor the timestamps give a frame rate.
constexpr double kFallbackFrameRate = 25.0;
// How far a stated duration may lie from the last timestamp and still count.
constexpr double kDurationTolerance = 5000.0;
// Disagreement between timestamps and frame count that triggers re-timing.
constexpr double kRetimeThreshold = 1000.0;

// Truncation toward zero as the x86 conversion does it: a value without a
// 32-bit form (NaN included) becomes the integer minimum.
std::int32_t TruncateToInt32(double value) {
  if (!(value > -2147483649.0 && value < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// A duration that is not finite counts as no duration, like one that truncates to 0.
bool NoDuration(double duration) { return !std::isfinite(duration) || TruncateToInt32(duration) == 0; }

// A stated frame rate good enough to stand in for a measured one.
bool UsableFrameRate(double rate) {
  const std::int32_t whole = TruncateToInt32(rate);
  return std::isfinite(rate) && whole > 0 && whole <= kMaxFrameRate;
}

// Bits per second over a positive duration in milliseconds.
std::int32_t AudioDataRate(std::uint64_t totalBytes, double duration) {
  return TruncateToInt32(static_cast<double>(totalBytes) * 1000 * 8 / duration);
}

}  // namespace

void ApplyMetaDataItem(CFLVFileState& state, std::u16string_view name, double value) {
  _VideoStream& video = state.videoStream;
  _AudioStream& audio = state.audioStream;
  // NaN or infinity from the file would travel into every derived value.
  if (!std::isfinite(value)) return;

  if (name == u"duration") {
    if (std::isfinite(value * 1000)) video.duration = value * 1000;
  } else if (name == u"width") {
    video.width = TruncateToInt32(value);
  } else if (name == u"height") {
    video.height = TruncateToInt32(value);
  } else if (name == u"videodatarate") {
    video.dataRate = TruncateToInt32(value * 1000);
  } else if (name == u"framerate" || name == u"videoframerate") {
    video.frameRate = value;
  } else if (name == u"audiosamplerate") {
    audio.sampleRate = TruncateToInt32(value);
  } else if (name == u"timescale") {
    // A time scale equal to the audio rate (in Hz or whole kHz) says nothing about video.
    if (value != audio.sampleRate && value != audio.sampleRate / 1000) {
      video.frameRate = value > 1000 ? value / 1000 : value;
    }
  } else if (name == u"audiodatarate") {
    audio.dataRate = TruncateToInt32(value * 1000);
  } else if (name == u"lastkeyframetimestamp") {
    if (std::isfinite(value * 1000)) state.lastKeyFrameTime = value * 1000;
  }
}

void FinishStreamTimingBegin(CFLVFileState& state) {
  _VideoStream& video = state.videoStream;
  if (NoDuration(video.duration) && TruncateToInt32(video.frameRate) == 0) video.duration = state.lastKeyFrameTime;
  state.audioStream.entryCount = static_cast<std::uint32_t>(state.audioStream.entries.size());
  video.entryCount = static_cast<std::uint32_t>(video.entries.size());
}

void FinishAudioTiming(CFLVFileState& state) {
  std::vector<_StreamDataAudio>& entries = state.audioStream.entries;
  if (entries.size() > 1) entries[0].duration = entries[1].time - entries[0].time;
}

void FinishVideoTiming(CFLVFileState& state) {
  _VideoStream& video = state.videoStream;
  _AudioStream& audio = state.audioStream;
  std::vector<_StreamDataVideo>& ventries = video.entries;
  if (ventries.empty()) return;
  const std::size_t n = ventries.size();
  const double first = ventries.front().time;
  const double last = ventries.back().time;

  if (video.fourCC != kFourCCVp6f) {
    if (video.width == 0) video.width = kDefaultWidth;
    if (video.height == 0) video.height = kDefaultHeight;
  }

  // A rate that truncates to 0 is no rate, and neither is a negative one
  // (the metadata's): its negative frame duration would re-time the entries
  // backwards from the first, to a duration that a reopen from the archive
  // finishes differently again. Together: anything below 1.
  if (!std::isfinite(video.frameRate) || video.frameRate < 1 || video.frameRate > kMaxFrameRate) {
    // One entry, or timestamps that do not advance, give no rate of their own.
    const double measured = n > 1 && last > first ? static_cast<double>(n - 1) * 1000 / (last - first) : 0.0;
    if (std::isfinite(measured) && measured > 0) {
      video.frameRate = measured;
    } else if (!UsableFrameRate(video.frameRate)) {
      video.frameRate = kFallbackFrameRate;
    }
  }
  // Never 0 here: a rate that truncates to 0 was replaced above.
  video.frameDuration = 1000 / video.frameRate;

  const double predictedEnd = static_cast<double>(n) * video.frameDuration + first;
  const double statedDuration = video.duration;
  if (NoDuration(statedDuration) || statedDuration > last + kDurationTolerance ||
      statedDuration < last - kDurationTolerance) {
    video.duration = last + video.frameDuration;
  }

  if (std::fabs(last + video.frameDuration - predictedEnd) > kRetimeThreshold &&
      std::fabs(last - statedDuration) > kRetimeThreshold && !NoDuration(statedDuration)) {
    std::vector<_StreamDataAudio>& aentries = audio.entries;
    if (!aentries.empty()) {
      if (predictedEnd - aentries.back().time < kRetimeThreshold) video.duration = predictedEnd;
      audio.duration = video.duration;
      const double a0 = aentries.front().time;
      const std::size_t m = aentries.size();
      for (std::size_t i = 1; i < m; ++i) {
        aentries[i].time = (audio.duration - a0) / static_cast<double>(m - 1) * static_cast<double>(i) + a0;
        aentries[i].duration = aentries[i].time - aentries[i - 1].time;
      }
    }
    for (std::size_t i = 1; i < n; ++i) {
      ventries[i].time = (video.duration - first) / static_cast<double>(n - 1) * static_cast<double>(i) + first;
      ventries[i].duration = ventries[i].time - ventries[i - 1].time;
    }
  }

  ventries[0].duration = n > 1 ? ventries[1].time - ventries[0].time : video.frameDuration;
  audio.duration = video.duration;

  if (video.dataRate == 0 && video.duration > 0) {
    video.dataRate = TruncateToInt32(static_cast<double>(video.totalBytes) / video.duration * 8 * 1000);
  }
  if (audio.dataRate == 0 && audio.duration > 0) audio.dataRate = AudioDataRate(audio.totalBytes, audio.duration);
}

void FinishAudioOnlyTiming(CFLVFileState& state) {
  _AudioStream& audio = state.audioStream;
  if (audio.entries.empty()) return;
  const _StreamDataAudio& last = audio.entries.back();
  // The stated duration, when it roughly agrees with the timestamps; else the end of the last tag.
  const double stated = state.videoStream.duration;
  if (std::isfinite(stated) && stated > 0 && std::fabs(stated - last.time) <= kDurationTolerance) {
    audio.duration = stated;
  } else {
    audio.duration = last.time + last.duration;
  }
  if (audio.dataRate == 0 && audio.duration > 0) audio.dataRate = AudioDataRate(audio.totalBytes, audio.duration);
}
