// A state whose archived fields all hold distinct values, and a comparison
// of the archived fields, for the archive and settings tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "component/file_state.h"

// Fills every archived field, with the given numbers of index entries, and a
// few fields that are not archived.
inline void FillSampleState(CFLVFileState& s, std::size_t videoEntries = 3, std::size_t audioEntries = 4) {
  _VideoStream& v = s.videoStream;
  v.trackNumber = 0;
  v.tracksCount = 1;
  v.discontinuity = -1;
  v.compressed = -1;
  v.hostCodecId = 270;
  v.fourCC = MakeFourCC("AVC1");
  v.width = 640;
  v.height = 360;
  v.frameRate = 29.97;
  // This count needs more than 32 bits: cut to its low half it would come back as 0x3456789A and
  // fail the comparison.
  v.totalBytes = 0x123456789AULL;
  v.currentTime = 1234.5;
  v.duration = 10040.25;
  v.entryCount = static_cast<std::uint32_t>(videoEntries);
  // Index 1 needs at least two entries. With none or one it falls back to 0, so it does not point
  // past a short list.
  v.currentIndex = videoEntries > 1 ? 1 : 0;
  for (std::size_t i = 0; i < videoEntries; ++i) {
    // Positions start above the 32-bit range, and each entry differs from its neighbours. Entry 2
    // lies at 0x1000000000 + 194 with time 80.5, length 502 and frame type 3; the type cycles
    // through 1, 2 and 3.
    v.entries.push_back({.filePosition = 0x1000000000ULL + 97 * i,
                         .time = 40.0 * i + 0.5,
                         .duration = 40.0,
                         .dataLength = static_cast<std::uint32_t>(500 + i),
                         .frameType = static_cast<std::int32_t>(i % 3 + 1)});
  }
  _AudioStream& a = s.audioStream;
  a.trackNumber = 0;
  a.tracksCount = 1;
  a.discontinuity = -1;
  a.compressed = 0;
  a.formatTag = 0xA106;
  a.sampleRate = 44100;
  a.channels = 2;
  a.bitsPerSample = 16;
  a.channelMask = 3;
  a.dataRate = 128000;
  // Above the signed 32-bit maximum, so a value that passed through a signed 32-bit integer would
  // come back changed.
  a.totalBytes = 0xABCDEF01ULL;
  a.duration = 10040.25;
  a.entryCount = static_cast<std::uint32_t>(audioEntries);
  // Differs from the video index when both lists are long enough, so mixing up the two streams
  // shows.
  a.currentIndex = audioEntries > 2 ? 2 : 0;
  for (std::size_t i = 0; i < audioEntries; ++i) {
    // The order here is position, length, time, duration, unlike the named order of the video
    // entry. Entry 2 is 0x2000 + 62, 202, 46.44, 23.22.
    a.entries.push_back({0x2000 + 31 * i, static_cast<std::uint32_t>(200 + i), 23.22 * i, 23.22});
  }
  s.videoConfig = std::vector<std::uint8_t>{1, 0x64, 0, 0x1F, 0xFF, 0xE1};
  s.audioConfig = std::vector<std::uint8_t>{0x12, 0x10};
  s.lastKeyFrameTime = 9600.0;

  // Not archived.
  v.dataRate = 800000;
  // ExpectArchivedFieldsEqual leaves out this group, so a restored state may differ here and still
  // match.
  v.frameDuration = 33.3;
  a.currentTime = 777.0;
  s.status = 1;
  s.seekMode = 1;
}

// Every archived field of the two states is equal.
inline void ExpectArchivedFieldsEqual(const CFLVFileState& expected, const CFLVFileState& actual) {
  const _VideoStream& ev = expected.videoStream;
  const _VideoStream& av = actual.videoStream;
  // EXPECT rather than ASSERT lets one run report each field that differs.
  EXPECT_EQ(ev.trackNumber, av.trackNumber);
  EXPECT_EQ(ev.tracksCount, av.tracksCount);
  EXPECT_EQ(ev.discontinuity, av.discontinuity);
  EXPECT_EQ(ev.compressed, av.compressed);
  EXPECT_EQ(ev.hostCodecId, av.hostCodecId);
  EXPECT_EQ(ev.fourCC, av.fourCC);
  EXPECT_EQ(ev.width, av.width);
  EXPECT_EQ(ev.height, av.height);
  // Doubles are compared exactly, without tolerance: an archive has to return the same value, and
  // a NaN would not match even itself.
  EXPECT_EQ(ev.frameRate, av.frameRate);
  EXPECT_EQ(ev.totalBytes, av.totalBytes);
  EXPECT_EQ(ev.currentTime, av.currentTime);
  EXPECT_EQ(ev.duration, av.duration);
  EXPECT_EQ(ev.entryCount, av.entryCount);
  EXPECT_EQ(ev.currentIndex, av.currentIndex);
  // Compares the lengths, then the entries pairwise with their own equality. entryCount is a
  // separate field and is checked on its own above.
  EXPECT_EQ(ev.entries, av.entries);
  const _AudioStream& ea = expected.audioStream;
  const _AudioStream& aa = actual.audioStream;
  EXPECT_EQ(ea.trackNumber, aa.trackNumber);
  EXPECT_EQ(ea.tracksCount, aa.tracksCount);
  EXPECT_EQ(ea.discontinuity, aa.discontinuity);
  EXPECT_EQ(ea.compressed, aa.compressed);
  EXPECT_EQ(ea.formatTag, aa.formatTag);
  EXPECT_EQ(ea.sampleRate, aa.sampleRate);
  EXPECT_EQ(ea.channels, aa.channels);
  EXPECT_EQ(ea.bitsPerSample, aa.bitsPerSample);
  EXPECT_EQ(ea.channelMask, aa.channelMask);
  EXPECT_EQ(ea.dataRate, aa.dataRate);
  EXPECT_EQ(ea.totalBytes, aa.totalBytes);
  EXPECT_EQ(ea.duration, aa.duration);
  EXPECT_EQ(ea.entryCount, aa.entryCount);
  EXPECT_EQ(ea.currentIndex, aa.currentIndex);
  EXPECT_EQ(ea.entries, aa.entries);
  EXPECT_EQ(expected.videoConfig, actual.videoConfig);
  EXPECT_EQ(expected.audioConfig, actual.audioConfig);
  EXPECT_EQ(expected.lastKeyFrameTime, actual.lastKeyFrameTime);
}
