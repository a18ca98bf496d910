// Taking and putting back the stream description of the file being written
// (see _WritingDescription).
#pragma once

#include "component/file_state.h"

// Fills d field by field where it lies: a description built aside and
// copied in stalls on the copy, and every write refreshes one.
inline void CaptureWritingDescription(const CFLVFileState& state, _WritingDescription& d) {
  const _VideoStream& v = state.videoStream;
  const _AudioStream& a = state.audioStream;
  d.videoTracksCount = v.tracksCount;
  d.hostCodecId = v.hostCodecId;
  d.fourCC = v.fourCC;
  d.width = v.width;
  d.height = v.height;
  d.frameRate = v.frameRate;
  d.videoDataRate = v.dataRate;
  d.videoCompressed = v.compressed;
  d.audioTracksCount = a.tracksCount;
  d.formatTag = a.formatTag;
  d.sampleRate = a.sampleRate;
  d.channels = a.channels;
  d.bitsPerSample = a.bitsPerSample;
  d.audioDataRate = a.dataRate;
  d.audioCompressed = a.compressed;
}

// Refreshes the state's written description when it goes out of scope, on
// every way out of a write.
struct WrittenDescriptionRefresh {
  CFLVFileState& state;
  ~WrittenDescriptionRefresh() { CaptureWritingDescription(state, state.writtenDescription); }
};

inline _WritingDescription CaptureWritingDescription(const CFLVFileState& state) {
  _WritingDescription d;
  CaptureWritingDescription(state, d);
  return d;
}

inline void RestoreWritingDescription(CFLVFileState& state, const _WritingDescription& d) {
  _VideoStream& v = state.videoStream;
  _AudioStream& a = state.audioStream;
  v.tracksCount = d.videoTracksCount;
  v.hostCodecId = d.hostCodecId;
  v.fourCC = d.fourCC;
  v.width = d.width;
  v.height = d.height;
  v.frameRate = d.frameRate;
  v.dataRate = d.videoDataRate;
  v.compressed = d.videoCompressed;
  a.tracksCount = d.audioTracksCount;
  a.formatTag = d.formatTag;
  a.sampleRate = d.sampleRate;
  a.channels = d.channels;
  a.bitsPerSample = d.bitsPerSample;
  a.dataRate = d.audioDataRate;
  a.compressed = d.audioCompressed;
}
