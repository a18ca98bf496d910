// Metadata keys into the stream records, and the stream timing settled after
// the scan: rates, durations, picture defaults, re-timing and data rates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "component/metadata_timing.h"

namespace {

using Items = std::vector<std::pair<std::u16string, double>>;

// Multiplies instead of adding up, so rounding errors do not grow. Times(251, 40) runs from 0 to
// 10000.
std::vector<double> Times(int count, double step, double start = 0) {
  std::vector<double> t;
  for (int i = 0; i < count; ++i) t.push_back(start + step * i);
  return t;
}

// Entries as the scan makes them: each duration is the time since the
// previous tag of its stream (0 before the first); every tag has `bytes` bytes.
void AddVideo(CFLVFileState& s, const std::vector<double>& times, std::uint32_t bytes = 1000) {
  double previous = 0;
  for (double t : times) {
    // The emptiness test runs before the push, so the first entry gets frame type 1 and later ones
    // 2. With previous starting at 0, a lone tag at 480 gets duration 480.
    s.videoStream.entries.push_back({.filePosition = 0,
                                     .time = t,
                                     .duration = t - previous,
                                     .dataLength = bytes,
                                     .frameType = s.videoStream.entries.empty() ? 1 : 2});
    // The derived data rates rest on this sum. entryCount is left alone, because the timing code
    // has to set it.
    s.videoStream.totalBytes += bytes;
    previous = t;
  }
}

void AddAudio(CFLVFileState& s, const std::vector<double>& times, std::uint32_t bytes = 400) {
  double previous = 0;
  for (double t : times) {
    // Positional order: file position, length, time, duration.
    s.audioStream.entries.push_back({0, bytes, t, t - previous});
    s.audioStream.totalBytes += bytes;
    previous = t;
  }
}

// Applies the items in list order, so a later item for the same field overrides an earlier one.
void Apply(CFLVFileState& s, const Items& items) {
  for (const auto& [name, value] : items) ApplyMetaDataItem(s, name, value);
}

// The pieces in the order opening runs them.
void Finish(CFLVFileState& s) {
  // Audio is settled before video because the video step can re-time the audio entries as well.
  // The audio-only step runs just when there are no video entries, and with no entries at all only
  // the first step runs.
  FinishStreamTimingBegin(s);
  if (!s.audioStream.entries.empty()) FinishAudioTiming(s);
  if (!s.videoStream.entries.empty()) {
    FinishVideoTiming(s);
  } else if (!s.audioStream.entries.empty()) {
    FinishAudioOnlyTiming(s);
  }
}

// Covers the rates, durations and entry times; a NaN or infinity in any of them fails.
void ExpectAllFinite(const CFLVFileState& s) {
  const _VideoStream& v = s.videoStream;
  EXPECT_TRUE(std::isfinite(v.frameRate));
  EXPECT_TRUE(std::isfinite(v.frameDuration));
  EXPECT_TRUE(std::isfinite(v.duration));
  EXPECT_TRUE(std::isfinite(s.audioStream.duration));
  for (const auto& e : v.entries) EXPECT_TRUE(std::isfinite(e.time) && std::isfinite(e.duration));
  for (const auto& e : s.audioStream.entries) EXPECT_TRUE(std::isfinite(e.time) && std::isfinite(e.duration));
}

// --- Metadata keys ---

// The fields the keys can change, to compare whole states.
auto Fields(const CFLVFileState& s) {
  const _VideoStream& v = s.videoStream;
  const _AudioStream& a = s.audioStream;
  // make_tuple copies the values, so a result taken before a call still holds the old state
  // afterwards.
  return std::make_tuple(v.duration, v.width, v.height, v.dataRate, v.frameRate, a.sampleRate, a.dataRate,
                         s.lastKeyFrameTime);
}

TEST(MetaDataItem, EachKeySetsItsField) {
  struct Case {
    const char16_t* name;
    double value;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    double (*field)(const CFLVFileState&);
    double expected;
  };
  // Times go from seconds to milliseconds (12.5 to 12500) and data rates are multiplied by 1000
  // (500.5 to 500500). Integer fields truncate towards zero, so -3.7 gives -3. A width of 3e9 does
  // not fit 32 bits and is expected as the lowest 32-bit value.
  const Case cases[] = {
      {u"duration", 12.5, [](const CFLVFileState& s) { return double(s.videoStream.duration); }, 12500},
      {u"width", 640.9, [](const CFLVFileState& s) { return double(s.videoStream.width); }, 640},
      {u"width", -3.7, [](const CFLVFileState& s) { return double(s.videoStream.width); }, -3},
      {u"width", 3e9, [](const CFLVFileState& s) { return double(s.videoStream.width); }, -2147483648.0},
      {u"height", 480.5, [](const CFLVFileState& s) { return double(s.videoStream.height); }, 480},
      {u"videodatarate", 500.5, [](const CFLVFileState& s) { return double(s.videoStream.dataRate); }, 500500},
      {u"framerate", 29.97, [](const CFLVFileState& s) { return s.videoStream.frameRate; }, 29.97},
      {u"videoframerate", 24, [](const CFLVFileState& s) { return s.videoStream.frameRate; }, 24},
      {u"audiosamplerate", 44100.9, [](const CFLVFileState& s) { return double(s.audioStream.sampleRate); }, 44100},
      {u"audiodatarate", 128.25, [](const CFLVFileState& s) { return double(s.audioStream.dataRate); }, 128250},
      {u"lastkeyframetimestamp", 9.5, [](const CFLVFileState& s) { return s.lastKeyFrameTime; }, 9500},
  };
  for (const Case& c : cases) {
    // Narrows the name character by character for the trace, which works because the keys are
    // ASCII.
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    CFLVFileState s;
    ApplyMetaDataItem(s, c.name, c.value);
    EXPECT_DOUBLE_EQ(c.field(s), c.expected);
  }
}

TEST(MetaDataItem, NamesMatchExactly) {
  // Near misses in case, spacing and length must leave each field in Fields as it was.
  const char16_t* names[] = {u"Duration", u"WIDTH", u"duration ", u" width", u"durations", u"frameRate",
                             u"onMetaData", u""};
  for (const char16_t* name : names) {
    CFLVFileState s;
    const auto before = Fields(s);
    ApplyMetaDataItem(s, name, 7);
    EXPECT_EQ(Fields(s), before);
  }
}

TEST(MetaDataItem, LastValueWins) {
  CFLVFileState s;
  // framerate and videoframerate write the same field, so the 24 given later replaces the 30.
  Apply(s, {{u"framerate", 30}, {u"duration", 5}, {u"videoframerate", 24}, {u"duration", 8}, {u"width", 100},
            {u"width", 200}});
  EXPECT_EQ(s.videoStream.frameRate, 24);
  EXPECT_EQ(s.videoStream.duration, 8000);
  EXPECT_EQ(s.videoStream.width, 200);
}

TEST(MetaDataItem, TimeScale) {
  struct Case {
    std::int32_t sampleRate;
    double value;
    double frameRate;  // from a start of 7
  };
  // Values above 1000 are divided by 1000 and smaller ones taken as they are: 1000 stays 1000,
  // while 1001 becomes 1.001. A value equal to the sample rate, or to a thousandth of it,
  // describes the audio and leaves the frame rate alone, as does 0.
  const Case cases[] = {
      {0, 30000, 30},      // before any audio tag
      {0, 25, 25},         {0, 1000, 1000}, {0, 1001, 1.001},
      {44100, 30000, 30},  {44100, 44100, 7}, {48000, 48, 7},  // the audio rate in Hz or kHz
      {0, 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sampleRate << " " << c.value);
    CFLVFileState s;
    // Starting from 7 lets a row tell "left unchanged" apart from "set to 0".
    s.videoStream.frameRate = 7;
    s.audioStream.sampleRate = c.sampleRate;
    ApplyMetaDataItem(s, u"timescale", c.value);
    EXPECT_DOUBLE_EQ(s.videoStream.frameRate, c.frameRate);
  }
}

TEST(MetaDataItem, ValuesThatAreNotFiniteChangeNothing) {
  const double values[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  const char16_t* names[] = {u"duration", u"width", u"framerate", u"timescale", u"audiodatarate",
                             u"lastkeyframetimestamp"};
  for (double v : values) {
    for (const char16_t* name : names) {
      CFLVFileState s;
      const auto before = Fields(s);
      ApplyMetaDataItem(s, name, v);
      EXPECT_EQ(Fields(s), before);
    }
  }
  // Finite in seconds but not in milliseconds.
  CFLVFileState s;
  // 1e306 seconds times 1000 exceeds the largest double, so the check has to cover the converted
  // value too. Both fields keep their initial 0.
  Apply(s, {{u"duration", 1e306}, {u"lastkeyframetimestamp", -1e306}});
  EXPECT_EQ(s.videoStream.duration, 0.0);
  EXPECT_EQ(s.lastKeyFrameTime, 0.0);
}

// --- Stream timing ---

TEST(StreamTiming, EvenTagsWithoutMetadata) {
  CFLVFileState s;
  AddVideo(s, Times(251, 40));
  Finish(s);
  const _VideoStream& v = s.videoStream;
  // 251 tags make 250 gaps over 10000 ms, which is 25 frames per second.
  EXPECT_DOUBLE_EQ(v.frameRate, 25);
  EXPECT_DOUBLE_EQ(v.frameDuration, 40);
  // The last tag's time plus one frame: 10000 + 40.
  EXPECT_DOUBLE_EQ(v.duration, 10040);
  EXPECT_EQ(v.width, 320);
  EXPECT_EQ(v.height, 240);
  EXPECT_EQ(v.entryCount, 251u);
  EXPECT_EQ(s.audioStream.entryCount, 0u);
  // Includes the first entry, which the scan left at 0.
  for (const auto& e : v.entries) EXPECT_DOUBLE_EQ(e.duration, 40);
  EXPECT_EQ(v.entries.back().time, 10000);  // not re-timed
  // The audio record takes the common duration even without an audio entry.
  EXPECT_DOUBLE_EQ(s.audioStream.duration, 10040);
  EXPECT_EQ(v.dataRate, 200000);  // 251000 bytes in 10.04 s
}

TEST(StreamTiming, MetadataAgainstTimestamps) {
  struct Case {
    const char* what;
    Items items;
    double frameRate, frameDuration, duration;
  };
  // A stated duration counts only near the measured 10.04 s: 12 is kept, while 60 and 4.9 are more
  // than 5 s away and give way to it. A rate of 200, 0.5 or -25 is replaced by the measured 25,
  // but 30 is used and ends the stream at 10000 + 33.33 ms. The last key frame time becomes the
  // duration only if it is close and neither a rate nor a usable duration was stated.
  const Case cases[] = {
      {"duration agrees", {{u"duration", 10.04}}, 25, 40, 10040},
      {"duration within 5 s", {{u"duration", 12}}, 25, 40, 12000},
      {"duration 60 s", {{u"duration", 60}}, 25, 40, 10040},
      {"duration short", {{u"duration", 4.9}}, 25, 40, 10040},
      {"framerate above 100", {{u"framerate", 200}}, 25, 40, 10040},
      {"framerate truncates to 0", {{u"framerate", 0.5}}, 25, 40, 10040},
      {"framerate negative", {{u"framerate", -25}}, 25, 40, 10040},
      {"framerate negative beyond 32 bits", {{u"framerate", -1.7e52}, {u"duration", 3}}, 25, 40, 10040},
      {"framerate usable", {{u"videoframerate", 30}}, 30, 1000.0 / 30, 10000 + 1000.0 / 30},
      {"last key frame", {{u"lastkeyframetimestamp", 9.6}}, 25, 40, 9600},
      {"last key frame far", {{u"lastkeyframetimestamp", 3}}, 25, 40, 10040},
      {"last key frame with a rate", {{u"lastkeyframetimestamp", 9.6}, {u"framerate", 25}}, 25, 40, 10040},
      {"last key frame with a duration", {{u"lastkeyframetimestamp", 9.6}, {u"duration", 11}}, 25, 40, 11000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CFLVFileState s;
    // The metadata goes in before the entries and the timing, which then judges the stated values
    // against the timestamps.
    Apply(s, c.items);
    AddVideo(s, Times(251, 40));
    Finish(s);
    EXPECT_DOUBLE_EQ(s.videoStream.frameRate, c.frameRate);
    EXPECT_DOUBLE_EQ(s.videoStream.frameDuration, c.frameDuration);
    EXPECT_DOUBLE_EQ(s.videoStream.duration, c.duration);
    EXPECT_DOUBLE_EQ(s.audioStream.duration, c.duration);
    // In none of these rows are the entries themselves moved.
    EXPECT_EQ(s.videoStream.entries.back().time, 10000);
  }
}

TEST(StreamTiming, PictureSizeDefaults) {
  struct Case {
    std::uint32_t fourCC;
    Items items;
    std::int32_t width, height;
  };
  // VP6F keeps an unknown size at 0, while the other codes fall back to 320 by 240. Each side is
  // filled on its own, so H263 with a stated width of 640 becomes 640 by 240.
  const Case cases[] = {
      {MakeFourCC("VP6F"), {}, 0, 0},
      {MakeFourCC("VP6F"), {{u"width", 640}}, 640, 0},
      {MakeFourCC("VP6A"), {}, 320, 240},
      {MakeFourCC("H263"), {{u"width", 640}}, 640, 240},
      {MakeFourCC("AVC1"), {{u"height", 360}}, 320, 360},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.fourCC);
    CFLVFileState s;
    Apply(s, c.items);
    s.videoStream.fourCC = c.fourCC;
    AddVideo(s, Times(10, 40));
    Finish(s);
    EXPECT_EQ(s.videoStream.width, c.width);
    EXPECT_EQ(s.videoStream.height, c.height);
  }
}

// 250 video tags squeezed into 0-100 ms, a stated rate of 25 and 10 s.
std::vector<double> SqueezedVideoTimes() {
  std::vector<double> t;
  // Rounding down to whole milliseconds makes many neighbours share a time, as 250 tags fall on at
  // most 101 values. The last one lands on 100.
  for (int i = 0; i < 250; ++i) t.push_back(std::floor(i * 100.0 / 249));
  return t;
}

TEST(StreamTiming, RetimesVideoAndAudioToTheAudioEnd) {
  CFLVFileState s;
  // 250 tags at 25 per second predict 10 s, which agrees with the stated duration but not with
  // timestamps ending at 100 ms. That mismatch sets off the re-timing.
  Apply(s, {{u"framerate", 25}, {u"duration", 10}});
  AddVideo(s, SqueezedVideoTimes());
  AddAudio(s, Times(334, 30));  // 0 to 9990
  Finish(s);
  const _VideoStream& v = s.videoStream;
  EXPECT_DOUBLE_EQ(v.duration, 10000);
  EXPECT_DOUBLE_EQ(s.audioStream.duration, 10000);
  for (std::size_t i = 0; i < v.entries.size(); ++i) {
    SCOPED_TRACE(i);
    // 250 entries have 249 gaps, so the first goes to 0 and the last to 10000, about 40.16 ms
    // apart.
    EXPECT_NEAR(v.entries[i].time, 10000.0 / 249 * static_cast<double>(i), 1e-9);
    EXPECT_NEAR(v.entries[i].duration, 10000.0 / 249, 1e-9);
  }
  const auto& a = s.audioStream.entries;
  EXPECT_EQ(a.front().time, 0);
  EXPECT_NEAR(a.back().time, 10000, 1e-9);
  // The audio is stretched slightly from its end at 9990 to 10000, giving 333 gaps of about 30.03
  // ms. The loop starts at 1, leaving the first entry's duration unchecked.
  for (std::size_t i = 1; i < a.size(); ++i) EXPECT_NEAR(a[i].duration, 10000.0 / 333, 1e-9);
}

TEST(StreamTiming, RetimesToTheLastTimestampWhenAudioEndsEarly) {
  CFLVFileState s;
  Apply(s, {{u"framerate", 25}, {u"duration", 10}});
  AddVideo(s, SqueezedVideoTimes());
  AddAudio(s, Times(101, 50));  // 0 to 5000: too far from the predicted 10000
  Finish(s);
  // The last video timestamp is 100 and a frame at 25 per second lasts 40. The stated 10 s is not
  // used here.
  EXPECT_DOUBLE_EQ(s.videoStream.duration, 140);  // last + frame duration
  EXPECT_DOUBLE_EQ(s.audioStream.duration, 140);
  EXPECT_NEAR(s.videoStream.entries.back().time, 140, 1e-9);
  EXPECT_NEAR(s.audioStream.entries.back().time, 140, 1e-9);
  // 101 audio entries have 100 gaps, so 140 ms gives 1.4 ms each.
  EXPECT_NEAR(s.audioStream.entries[1].duration, 1.4, 1e-9);
}

TEST(StreamTiming, FirstAudioEntryDuration) {
  CFLVFileState s;
  // The scan gives durations 20, 26 and 26. The first is just the offset from 0, so it is replaced
  // by the tag spacing of 26.
  AddAudio(s, {20, 46, 72});
  FinishStreamTimingBegin(s);
  FinishAudioTiming(s);
  EXPECT_EQ(s.audioStream.entryCount, 3u);
  EXPECT_EQ(s.audioStream.entries[0].duration, 26);
  EXPECT_EQ(s.audioStream.entries[2].duration, 26);

  CFLVFileState one;
  // A lone entry has no neighbour to take a spacing from.
  AddAudio(one, {20});
  FinishAudioTiming(one);
  EXPECT_EQ(one.audioStream.entries[0].duration, 20);  // as the scan left it
}

TEST(StreamTiming, DataRates) {
  struct Case {
    const char* what;
    Items items;
    std::int32_t video, audio;
  };
  // The derived rates are bits per second over the common duration, cut to whole numbers: 160000 *
  // 8 / 10.04 gives 127490. The audio uses the same 10.04 s although its own last tag is at 9975
  // ms. Stated rates take precedence.
  const Case cases[] = {
      {"derived", {}, 200000, 127490},  // 160000 audio bytes in 10.04 s
      {"stated", {{u"videodatarate", 500}, {u"audiodatarate", 96}}, 500000, 96000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CFLVFileState s;
    Apply(s, c.items);
    AddVideo(s, Times(251, 40));
    AddAudio(s, Times(400, 25), 400);
    Finish(s);
    EXPECT_EQ(s.videoStream.dataRate, c.video);
    EXPECT_EQ(s.audioStream.dataRate, c.audio);
  }
}

// --- Inputs on which the timing must stay defined ---

TEST(StreamTiming, VideoWithoutAMeasurableRate) {
  struct Case {
    const char* what;
    std::vector<double> times;
    Items items;
    double frameRate;
  };
  // One entry or equal times span 0 ms and falling times span less, so no rate can be measured and
  // 25 is the fallback. The limit of 100 applies to the truncated rate, so 100.5 is kept while 200
  // is not; 0.2 truncates to 0 and is dropped.
  const Case cases[] = {
      {"one entry", {480}, {}, 25},
      {"one entry, rate above 100", {480}, {{u"framerate", 200}}, 25},
      {"one entry, rate just above 100", {480}, {{u"framerate", 100.5}}, 100.5},
      {"equal times", {480, 480, 480}, {}, 25},
      {"falling times", {960, 480, 0}, {{u"framerate", 0.2}}, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CFLVFileState s;
    Apply(s, c.items);
    AddVideo(s, c.times);
    Finish(s);
    ExpectAllFinite(s);
    const _VideoStream& v = s.videoStream;
    EXPECT_DOUBLE_EQ(v.frameRate, c.frameRate);
    EXPECT_DOUBLE_EQ(v.frameDuration, 1000 / c.frameRate);
    // The duration follows the last entry in file order, not the largest time. The falling times
    // end at 0, so that stream lasts 40 ms.
    EXPECT_DOUBLE_EQ(v.duration, c.times.back() + 1000 / c.frameRate);
    EXPECT_GT(v.dataRate, 0);
  }
  CFLVFileState s;
  AddVideo(s, {480});
  Finish(s);
  // The scan left 480 here, the offset from 0; the entry must end up with one frame at the
  // fallback rate.
  EXPECT_DOUBLE_EQ(s.videoStream.entries[0].duration, 40);
}

TEST(StreamTiming, NotFiniteRecordsFromARestoredIndex) {
  CFLVFileState s;
  AddVideo(s, Times(251, 40));
  // Set directly on the state, because ApplyMetaDataItem ignores values that are not finite. The
  // timing must treat a NaN as not stated and return to the measured 25 and 10040.
  s.videoStream.frameRate = std::nan("");
  s.videoStream.duration = std::nan("");
  s.lastKeyFrameTime = std::nan("");
  Finish(s);
  ExpectAllFinite(s);
  EXPECT_DOUBLE_EQ(s.videoStream.frameRate, 25);
  EXPECT_DOUBLE_EQ(s.videoStream.duration, 10040);
}

TEST(StreamTiming, RetimingWithOneAudioEntry) {
  CFLVFileState s;
  Apply(s, {{u"framerate", 25}, {u"duration", 10}});
  AddVideo(s, SqueezedVideoTimes());
  // With one audio entry there are no gaps to spread over the new length, and dividing by the
  // count less one would divide by zero. The entry keeps its time while the stream still takes the
  // new duration.
  AddAudio(s, {9990});
  Finish(s);
  ExpectAllFinite(s);
  EXPECT_DOUBLE_EQ(s.audioStream.duration, 10000);
  EXPECT_EQ(s.audioStream.entries[0].time, 9990);
}

TEST(StreamTiming, AudioOnly) {
  struct Case {
    const char* what;
    Items items;
    double duration;
    std::int32_t dataRate;
  };
  // 334 tags of 400 bytes, 0 to 9990 ms, the last one lasting 30 ms.
  const Case cases[] = {
      {"from the tags", {}, 10020, 106666},
      {"stated duration", {{u"duration", 10}}, 10000, 106880},
      {"stated duration far off", {{u"duration", 60}}, 10020, 106666},
      {"last key frame", {{u"lastkeyframetimestamp", 9.6}}, 9600, 111333},
      {"stated rate", {{u"audiodatarate", 64}}, 10020, 64000},
  };
  // The bytes make 334 * 400 * 8 = 1068800 bits. Over 10.02 s (9990 + 30 ms) that gives 106666,
  // over 10 s 106880 and over 9.6 s 111333, each cut to a whole number. A stated 60 s is too far
  // from the tags and is dropped, as it is for video.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CFLVFileState s;
    Apply(s, c.items);
    AddAudio(s, Times(334, 30));
    Finish(s);
    EXPECT_DOUBLE_EQ(s.audioStream.duration, c.duration);
    EXPECT_EQ(s.audioStream.dataRate, c.dataRate);
  }
  // A single tag at 0 lasts nothing: no rate is derived from it.
  CFLVFileState s;
  AddAudio(s, {0});
  Finish(s);
  EXPECT_EQ(s.audioStream.duration, 0.0);
  // The rate stays 0 because a division by the zero duration would have no finite result.
  EXPECT_EQ(s.audioStream.dataRate, 0);
}

}  // namespace
