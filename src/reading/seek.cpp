// Seeking both streams to a time in three modes, and skipping forward.
#include <cmath>

#include "component/guard.h"
#include "flv/flv_constants.h"
#include "reading/reading_subsystem.h"

namespace {

constexpr LONG kSeekExact = 0;
constexpr LONG kSeekKeyBefore = 1;
constexpr LONG kSeekKeyAfter = 2;
// Work parameter given to the audio codec when reading.
constexpr LONG kReadingWorkParameter = 20;
// Audio skips longer than this are read in pieces of this length, so that
// no single read needs a buffer of the whole span.
constexpr double kAudioSkipPieceMs = 60000.0;

// The last entry that starts at or before t, and its time. Entries before
// the first one's time locate entry 0 at time 0.
template <typename Entries>
void Locate(const Entries& entries, double t, std::size_t& i, double& a) {
  i = 0;
  a = 0.0;
  if (entries.empty() || !(entries[0].time < t)) return;
  a = entries[0].time;
  const std::size_t n = entries.size();
  while (i + 1 < n && a + (entries[i + 1].time - entries[i].time) <= t) {
    a += entries[i + 1].time - entries[i].time;
    ++i;
  }
}

}  // namespace

HRESULT CReadingSubsystem::get_SeekEnabled(VARIANT_BOOL* enabled) {
  if (enabled == nullptr) return E_POINTER;
  *enabled = VARIANT_TRUE;
  return S_OK;
}

HRESULT CReadingSubsystem::get_SeekMode(LONG* mode) {
  CMutexLock lock(state_.mutex);
  if (mode == nullptr) return E_POINTER;
  *mode = state_.seekMode;
  return S_OK;
}

HRESULT CReadingSubsystem::put_SeekMode(LONG mode) {
  CMutexLock lock(state_.mutex);
  state_.seekMode = (mode == kSeekKeyBefore || mode == kSeekKeyAfter) ? mode : kSeekExact;
  return S_OK;
}

HRESULT CReadingSubsystem::Seek(double nVal) {
  CMutexLock lock(state_.mutex);
  // A target that is not a number leaves both streams where they are; an
  // infinite one goes to the start or to the end.
  if (std::isnan(nVal)) return S_OK;
  if (std::isinf(nVal)) {
    nVal = nVal < 0 ? 0.0 : std::max<double>(state_.videoStream.duration, state_.audioStream.duration);
  }
  GuardedCall(S_OK, [&] {
    SeekVideo(nVal);
    SeekAudio(nVal);
    return S_OK;
  });
  return S_OK;
}

void CReadingSubsystem::SeekVideo(double t) {
  _VideoStream& v = state_.videoStream;
  if (v.tracksCount == 0 || v.entries.empty()) return;
  const auto& e = v.entries;
  const std::size_t n = e.size();
  std::size_t i = 0;
  double a = 0.0;
  Locate(e, t, i, a);

  if (state_.seekMode == kSeekKeyAfter && !(e[i].frameType == flv::kFrameKey && t == a)) {
    // The key frame's own time: a target before the first frame starts the
    // walk at 0, and summing spans from there would stamp the frame early.
    while (i + 1 < n) {
      ++i;
      a = e[i].time;
      if (e[i].frameType == flv::kFrameKey) break;
    }
  }

  // Back to the key frame at or before i.
  double b = 0.0;
  std::size_t j = i;
  while (j > 0 && e[j].frameType != flv::kFrameKey) {
    double span = j + 1 < n ? e[j + 1].time - e[j].time : e[j].duration;
    if (!(span > 0)) span = v.frameDuration;
    b += span;
    --j;
  }
  v.currentIndex = static_cast<std::uint32_t>(j);
  v.currentTime = a - b;
  v.discontinuity = VARIANT_TRUE;

  if (state_.seekMode == kSeekExact) {
    Self()->SkipVideo(t - v.currentTime);
    v.currentTime = t;
  }
  v.lastFrame.Reset();
}

void CReadingSubsystem::SeekAudio(double t) {
  _AudioStream& a = state_.audioStream;
  if (a.tracksCount == 0 || a.entries.empty()) return;
  if (a.codec) a.codec->SetWorkParameter(kReadingWorkParameter);
  a.carryBuffer.reset();
  a.carryCapacity = 0;
  a.carryLength = 0;
  std::size_t i = 0;
  double at = 0.0;
  Locate(a.entries, t, i, at);
  a.currentTime = at;
  a.currentIndex = static_cast<std::uint32_t>(i);
  Self()->SkipAudio(t - at);
  a.discontinuity = VARIANT_TRUE;
}

HRESULT CReadingSubsystem::SkipVideo(double nVal) {
  CMutexLock lock(state_.mutex);
  GuardedCall(S_OK, [&] {
    _VideoStream& v = state_.videoStream;
    const std::size_t n = v.entries.size();
    if (!(nVal > 0) || v.tracksCount == 0 || n == 0 || v.currentIndex > n - 1) return S_OK;
    const double c0 = v.currentTime;
    do {
      const std::size_t k = v.currentIndex;
      const double d = k + 1 < v.entryCount && k + 1 < n ? v.entries[k + 1].time - v.entries[k].time
                                                         : 1000.0 / v.frameRate;
      if (v.currentTime + d > c0 + nVal) break;
      const double before = v.currentTime;
      ComPtr<IUnknown> frame;
      Self()->ReadVideo(frame.put());
      // A read that moves nothing would never end the loop.
      if (v.currentIndex == k && v.currentTime == before) break;
    } while (v.currentIndex + 1 < n);
    return S_OK;
  });
  return S_OK;
}

HRESULT CReadingSubsystem::SkipAudio(double nVal) {
  CMutexLock lock(state_.mutex);
  GuardedCall(S_OK, [&] {
    _AudioStream& a = state_.audioStream;
    if (!(nVal > 0)) return S_OK;
    if (std::isinf(nVal)) {
      // Skipping without end: the end of the stream, when there is one.
      if (state_.status != kStatusReading || a.tracksCount == 0 || a.entries.empty()) return S_OK;
      a.currentIndex = static_cast<std::uint32_t>(a.entries.size());
      a.carryLength = 0;
      a.currentTime = std::max(0.0, a.duration - 1.0);
      return S_OK;
    }
    double left = nVal;
    while (left > 0) {
      const double piece = left > kAudioSkipPieceMs ? kAudioSkipPieceMs : left;
      ComPtr<IUnknown> buffer;
      Self()->ReadAudio(piece, buffer.put());
      left -= piece;
      if (!buffer) break;
    }
    return S_OK;
  });
  return S_OK;
}
