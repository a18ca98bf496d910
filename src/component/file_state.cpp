/*
 * Puts the two stream records and part of the per-file fields back to their closed values, freeing
 * the indexes, buffers and host objects behind them. The input and output streams, file name, seek
 * mode and fields such as writeFailed and videoEncoderFed keep their values, so a caller that
 * needs those cleared does it itself.
 */
#include "component/file_state.h"

void ResetState(CFLVFileState& state) {
  _AudioStream& a = state.audioStream;
  a.tracksCount = 0;
  a.trackNumber = -1;
  a.entryCount = 0;
  a.currentIndex = 0;
  a.currentTime = 0.0;
  a.duration = 0.0;
  a.formatTag = 0;
  a.dataRate = 0;
  a.channels = 0;
  a.channelMask = 0;
  a.sampleRate = 0;
  a.bitsPerSample = 0;
  a.totalBytes = 0;
  a.carryLength = 0;
  a.discontinuity = 0;
  a.compressed = 0;
  // Swapping with an empty temporary gives the index's memory back; clear() would keep the
  // capacity.
  std::vector<_StreamDataAudio>().swap(a.entries);
  a.carryBuffer.reset();
  a.codec.Reset();
  a.format.Reset();

  _VideoStream& v = state.videoStream;
  v.trackNumber = -1;
  v.tracksCount = 0;
  v.entryCount = 0;
  v.currentIndex = 0;
  v.currentTime = 0.0;
  v.duration = 0.0;
  v.frameDuration = 0.0;
  v.frameRate = 0.0;
  v.hostCodecId = 0;
  v.fourCC = 0;
  v.dataRate = 0;
  v.width = 0;
  v.height = 0;
  v.totalBytes = 0;
  v.compressed = 0;
  v.discontinuity = 0;
  std::vector<_StreamDataVideo>().swap(v.entries);
  if (v.codec) {
    // The same codec object serves decoding; end a running decompression first.
    v.codec->EndDecompress();
    v.codec.Reset();
  }
  v.format.Reset();
  v.lastFrame.Reset();

  state.status = kStatusClosed;
  state.metaDataPosition = 0;
  state.settingsXmlGiven = false;
  state.lastKeyFrameTime = 0.0;
  state.aacSequenceHeaderWritten = false;
  state.videoConfig.reset();
  state.audioConfig.reset();
  state.scanRepairs = {};
}
