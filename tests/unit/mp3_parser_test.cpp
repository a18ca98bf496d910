// MPEG audio frame parser: header validity and lookups, frame measuring,
// resynchronisation, running totals and damaged running averages.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "flv/mp3_parser.h"
#include "support/byte_cat.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// These header fields give the lengths used below: Layer III at 128 kbit/s and 44100 Hz makes 144
// * 128000 / 44100 = 417.96, cut to 417 bytes, or 418 with the padding bit. An MPEG-2 frame holds
// half the samples, so 64 kbit/s at 22050 Hz makes 208.
constexpr std::uint32_t kMpeg1L3_44k_128 = 0xFFFB9000;         // stereo, no padding
constexpr std::uint32_t kMpeg1L3_44k_128_Padded = 0xFFFB9200;  // padding bit set
constexpr std::uint32_t kMpeg1L3_48k_128 = 0xFFFB9400;
constexpr std::uint32_t kMpeg2L3_22k_64 = 0xFFF38000;
// Milliseconds in one frame of 1152 samples, about 26.12. Durations throughout the parser are in
// this unit.
constexpr double kMpeg1Duration44k = 1152000.0 / 44100;

// A frame: the header's four bytes, then zeros up to length.
Bytes Frame(std::uint32_t header, std::size_t length) {
  Bytes b(length, 0);
  // The most significant byte goes first: i = 0 shifts by 24, i = 3 by 0. The second bound keeps a
  // length below 4 from writing past the end of the vector.
  for (int i = 0; i < 4 && i < static_cast<int>(length); ++i) b[i] = static_cast<std::uint8_t>(header >> (24 - 8 * i));
  return b;
}

// Goes through SetBytes instead of assigning the field, so the table tests also depend on the byte
// order that SetBytesIsBigEndian pins.
CMP3Parser::CFrameHeader HeaderOf(std::uint32_t value) {
  const Bytes b = Frame(value, 4);
  CMP3Parser::CFrameHeader h;
  h.SetBytes(b.data());
  return h;
}

double Scan(CMP3Parser& p, const Bytes& b) { return p.Scan(b.data(), static_cast<std::uint32_t>(b.size())); }

using Lengths = std::vector<std::uint32_t>;

// The frame lengths of one frame-table entry.
Lengths LengthsOf(const CMP3Parser& p, std::size_t entry) {
  // One Scan call adds one table entry, even when it finds no frame, so entry n belongs to call n
  // counted from 0. The copy lets the lengths compare with a literal list.
  const auto lengths = p.FrameLengths(entry);
  return Lengths(lengths.begin(), lengths.end());
}

TEST(Mp3FrameHeader, SetBytesIsBigEndian) {
  const std::uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78};
  CMP3Parser::CFrameHeader h;
  h.SetBytes(bytes);
  EXPECT_EQ(h.header, 0x12345678u);
}

TEST(Mp3FrameHeader, Validity) {
  struct Case {
    std::uint32_t header;
    bool valid;
    const char* what;
  };
  // Apart from the row of zeros, each rejected header differs from the first row in a single
  // field, so a failing row points at one check.
  const Case cases[] = {
      {0xFFFB9000, true, "MPEG-1 Layer III"},
      {0xFFFD9000, true, "MPEG-1 Layer II"},
      {0xFFFF9000, true, "MPEG-1 Layer I"},
      {0xFFF38000, true, "MPEG-2 Layer III"},
      {0xFFE39000, true, "MPEG-2.5 Layer III"},
      {0xFFFB9001, true, "emphasis 1"},
      {0xFFFB9003, true, "emphasis 3"},
      {0xFFFB91FC, true, "private, channel mode and flag bits do not matter"},
      {0xFFDB9000, false, "sync bit 21 clear"},
      {0x7FFB9000, false, "sync bit 31 clear"},
      {0xFFEB9000, false, "reserved version"},
      {0xFFF99000, false, "reserved layer"},
      {0xFFFB0000, false, "free-format bit rate"},
      {0xFFFBF000, false, "bad bit rate"},
      {0xFFFB9C00, false, "reserved sample rate"},
      {0xFFFB9002, false, "reserved emphasis"},
      {0x00000000, false, "zeros"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(HeaderOf(c.header).IsValid(), c.valid);
  }
}

TEST(Mp3FrameHeader, Lookups) {
  struct Case {
    std::uint32_t header;
    int version, sampleRate, bitRate, channels, layer, padding;
  };
  // The getters answer for invalid headers too, where an unusable field gives 0 in its own lookup.
  // Layers count against their names, from 1 for Layer III to 3 for Layer I, and version 3 stands
  // for MPEG-2.5.
  const Case cases[] = {
      {0xFFFB9000, 1, 44100, 128, 2, 1, 0},
      {0xFFFB92C0, 1, 44100, 128, 1, 1, 1},  // single channel, padded
      {0xFFFB9440, 1, 48000, 128, 2, 1, 0},  // joint stereo
      {0xFFFBE800, 1, 32000, 320, 2, 1, 0},
      {0xFFFDE800, 1, 32000, 384, 2, 2, 0},
      {0xFFFFE400, 1, 48000, 448, 2, 3, 0},
      {0xFFFB1000, 1, 44100, 32, 2, 1, 0},
      {0xFFF38000, 2, 22050, 64, 2, 1, 0},
      {0xFFF7E400, 2, 24000, 256, 2, 3, 0},
      {0xFFF51800, 2, 16000, 8, 2, 2, 0},
      {0xFFE39000, 3, 11025, 80, 2, 1, 0},
      {0xFFE79400, 3, 12000, 144, 2, 3, 0},
      {0xFFE31800, 3, 8000, 8, 2, 1, 0},
      // The reserved version has no sample rate; bit 19 picks the MPEG-1 column.
      {0xFFEB9000, 0, 0, 128, 2, 1, 0},
      {0xFFFBF000, 1, 44100, 0, 2, 1, 0},
      {0xFFFB0000, 1, 44100, 0, 2, 1, 0},
      {0xFFF99000, 1, 44100, 0, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.header);
    const auto h = HeaderOf(c.header);
    EXPECT_EQ(h.GetVersion(), c.version);
    EXPECT_EQ(h.GetSampleRate(), c.sampleRate);
    EXPECT_EQ(h.GetBitRate(), c.bitRate);
    EXPECT_EQ(h.GetChannels(), c.channels);
    EXPECT_EQ(h.GetLayer(), c.layer);
    EXPECT_EQ(h.GetPadding(), c.padding);
  }
}

TEST(Mp3Parser, FirstHeaderFixesStreamAndFramesAreMeasured) {
  struct Case {
    std::uint32_t header;
    std::uint32_t length;
    double duration;
    int version, sampleRate, channels;
  };
  const Case cases[] = {
      {kMpeg1L3_44k_128, 417, kMpeg1Duration44k, 1, 44100, 2},
      {kMpeg1L3_44k_128_Padded, 418, kMpeg1Duration44k, 1, 44100, 2},
      {0xFFFB90C0, 417, kMpeg1Duration44k, 1, 44100, 1},
      {kMpeg2L3_22k_64, 208, 1152000.0 / 22050 / 2, 2, 22050, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.header);
    CMP3Parser p;
    // The second header sits exactly c.length bytes in, so a wrong first length would either lose
    // that frame or show up in the list of lengths.
    const Bytes payload = Cat({Frame(c.header, c.length), Frame(c.header, c.length)});
    EXPECT_DOUBLE_EQ(Scan(p, payload), 2 * c.duration);
    EXPECT_EQ(p.sampleRate, c.sampleRate);
    EXPECT_EQ(p.channels, c.channels);
    EXPECT_EQ(p.versionNumber, c.version);
    EXPECT_EQ(p.layer, 1);
    ASSERT_EQ(p.frameTable.size(), 1u);
    EXPECT_EQ(LengthsOf(p, 0), (Lengths{c.length, c.length}));
    EXPECT_DOUBLE_EQ(p.frameTable[0].duration, 2 * c.duration);
    EXPECT_DOUBLE_EQ(p.totalDuration, 2 * c.duration);
    EXPECT_EQ(p.totalBytes, payload.size());
    EXPECT_EQ(p.frameCount, 1);  // the frame that ends the payload is not counted
  }
}

TEST(Mp3Parser, RunningAverageDrivesLaterFrameLengths) {
  CMP3Parser p;
  // The first scan measures with the header's bit rate, as nothing is known yet, and leaves an
  // average behind: 834 * 8 * 44100 / (2 * 1152) = 127706.
  Scan(p, Cat({Frame(kMpeg1L3_44k_128, 417), Frame(kMpeg1L3_44k_128, 417)}));
  // 834 bytes over two frames of 1152 samples at 44100 Hz.
  EXPECT_EQ(p.bitRate, 127706);
  // The average, not the header's 128 kbit/s, gives 127706 * 144 / 44100 = 416.
  EXPECT_DOUBLE_EQ(Scan(p, Cat({Frame(kMpeg1L3_44k_128, 416), Frame(kMpeg1L3_44k_128, 416)})),
                   2 * kMpeg1Duration44k);
  ASSERT_EQ(p.frameTable.size(), 2u);
  EXPECT_EQ(LengthsOf(p, 1), (Lengths{416, 416}));
  EXPECT_EQ(p.totalBytes, 834u + 832u);
  EXPECT_DOUBLE_EQ(p.totalDuration, 4 * kMpeg1Duration44k);
}

TEST(Mp3Parser, StrayByteBeforeHeaderIsSkipped) {
  CMP3Parser p;
  // The second header lines up only when the first is found at position 1.
  const Bytes payload = Cat({{0x00}, Frame(kMpeg1L3_44k_128, 417), Frame(kMpeg1L3_44k_128, 417)});
  EXPECT_DOUBLE_EQ(Scan(p, payload), 2 * kMpeg1Duration44k);
  EXPECT_EQ(LengthsOf(p, 0), (Lengths{417, 417}));
}

TEST(Mp3Parser, HeaderOfAnotherSampleRateIsSkipped) {
  // The 48000 Hz header is valid by itself, so what makes the scan pass over it below is only its
  // disagreement with the stream's known rate.
  ASSERT_TRUE(HeaderOf(kMpeg1L3_48k_128).IsValid());
  CMP3Parser p;
  Scan(p, Frame(kMpeg1L3_44k_128, 417));
  ASSERT_EQ(p.bitRate, 127706);  // next frames are 416 bytes
  // Were the 48000 Hz header taken, the frame at 416 would be a second one.
  const Bytes payload = Cat({Frame(kMpeg1L3_48k_128, 416), Frame(kMpeg1L3_44k_128, 416)});
  // One duration and one length come back: the scan moved on from the foreign header until it met
  // the 44100 Hz one at offset 416.
  EXPECT_DOUBLE_EQ(Scan(p, payload), kMpeg1Duration44k);
  EXPECT_EQ(LengthsOf(p, 1), (Lengths{416}));
  EXPECT_EQ(p.sampleRate, 44100);
}

TEST(Mp3Parser, FewerThanFiveBytesExamineNoHeader) {
  const Bytes frame = Frame(kMpeg1L3_44k_128, 417);
  for (std::uint32_t count = 0; count < 5; ++count) {
    SCOPED_TRACE(count);
    CMP3Parser p;
    EXPECT_EQ(p.Scan(frame.data(), count), 0.0);
    // Short input still leaves its mark: an empty table entry is added and the bytes are counted,
    // while the stream parameters stay at 0 for a later call to fix.
    ASSERT_EQ(p.frameTable.size(), 1u);
    EXPECT_TRUE(LengthsOf(p, 0).empty());
    EXPECT_EQ(p.totalBytes, count);
    EXPECT_EQ(p.sampleRate, 0);
    EXPECT_EQ(p.bitRate, 0);
  }
  CMP3Parser p;
  // Five bytes are enough for one header to be examined. The length comes from the header alone,
  // so 417 is recorded although only 5 bytes were handed in.
  EXPECT_DOUBLE_EQ(p.Scan(frame.data(), 5), kMpeg1Duration44k);
  EXPECT_EQ(LengthsOf(p, 0), (Lengths{417}));
}

TEST(Mp3Parser, ResetEmptiesEverythingAndTakesItsArguments) {
  CMP3Parser p;
  Scan(p, Cat({Frame(kMpeg1L3_44k_128, 417), Frame(kMpeg1L3_44k_128, 417)}));
  // The rate and channel count come from the arguments, not from the frames scanned before, and
  // both differ from those frames so that a leftover value would show.
  p.Reset(22050, 1);
  EXPECT_EQ(p.frameCount, 0);
  EXPECT_EQ(p.versionNumber, 0);
  EXPECT_EQ(p.layer, 0);
  EXPECT_EQ(p.bitRate, 0);
  EXPECT_EQ(p.totalBytes, 0u);
  EXPECT_EQ(p.totalDuration, 0.0);
  EXPECT_TRUE(p.frameTable.empty());
  EXPECT_TRUE(p.frameLengths.empty());
  EXPECT_EQ(p.GetSampleRate(), 22050);
  EXPECT_EQ(p.GetChannels(), 1);
}

TEST(Mp3Parser, GarbageLeavesBitRateWithoutDividingByZero) {
  CMP3Parser p;
  // Four bytes of 0x55 lack the sync bits, so no frame is found and the total duration stays 0. An
  // average over that duration would divide by zero, hence the bit rate is left alone.
  EXPECT_EQ(Scan(p, Bytes(64, 0x55)), 0.0);
  EXPECT_EQ(p.bitRate, 0);
  EXPECT_EQ(p.totalBytes, 64u);
  EXPECT_EQ(p.totalDuration, 0.0);
}

// Running averages that give a frame length of 0, a negative one or a 32-bit
// overflow: the headers count as not found and the scan still ends.
TEST(Mp3Parser, UnusableFrameLengthCountsAsNoHeader) {
  const Bytes payload =
      Cat({Frame(kMpeg1L3_44k_128, 417), Frame(kMpeg1L3_44k_128, 417), Frame(kMpeg1L3_44k_128, 417)});
  // The length is rate * 144 / 44100. A rate of 300 gives 43200 / 44100 = 0, -128000 gives a
  // negative length, and 14913081 * 144 = 2147483664 is just above the 32-bit limit of 2147483647.
  const std::int32_t rates[] = {0, 300, -128000, std::numeric_limits<std::int32_t>::min(), 14913081,
                                std::numeric_limits<std::int32_t>::max()};
  for (std::int32_t rate : rates) {
    SCOPED_TRACE(rate);
    CMP3Parser p;
    Scan(p, Frame(kMpeg1L3_44k_128, 417));
    // The average is replaced only after a first scan has fixed the sample rate. Before that the
    // header's own bit rate would be used and the planted value would have no effect.
    p.bitRate = rate;
    EXPECT_EQ(Scan(p, payload), 0.0);
    EXPECT_TRUE(LengthsOf(p, 1).empty());
    EXPECT_EQ(p.totalBytes, 417u + payload.size());
  }
}

TEST(Mp3Parser, LargestProductThatFitsStillMeasures) {
  CMP3Parser p;
  Scan(p, Frame(kMpeg1L3_44k_128, 417));
  p.bitRate = 14913080;  // * 144 = 2147483520
  // 2147483520 / 44100 = 48695.8, cut to 48695. The frame counts although its length runs far past
  // the 417 bytes given.
  EXPECT_DOUBLE_EQ(Scan(p, Frame(kMpeg1L3_44k_128, 417)), kMpeg1Duration44k);
  EXPECT_EQ(LengthsOf(p, 1), (Lengths{48695}));
}

TEST(Mp3Parser, DamagedStreamsReachingUnusableLengths) {
  // Reset with a known rate leaves the bit rate at 0: lengths would be 0.
  {
    CMP3Parser p;
    p.Reset(44100, 2);
    EXPECT_EQ(Scan(p, Cat({Frame(kMpeg1L3_44k_128, 417), Frame(kMpeg1L3_44k_128, 417)})), 0.0);
    EXPECT_TRUE(LengthsOf(p, 0).empty());
    EXPECT_EQ(p.bitRate, 0);
  }
  // One short frame in a large payload makes an average whose product overflows.
  {
    CMP3Parser p;
    // 65536 bytes are counted against one frame of 26.12 ms, which makes an average of about 20
    // Mbit/s. The limit for the product is 14913080, so the next scan finds no usable length.
    Bytes big = Frame(kMpeg1L3_44k_128, 64 * 1024);
    Scan(p, big);
    ASSERT_GT(p.bitRate, std::numeric_limits<std::int32_t>::max() / 144);
    EXPECT_EQ(Scan(p, Frame(kMpeg1L3_44k_128, 417)), 0.0);
    EXPECT_TRUE(LengthsOf(p, 1).empty());
  }
}

}  // namespace
