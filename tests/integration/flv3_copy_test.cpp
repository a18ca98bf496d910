// flv3 remux and transcode, run as a program on the sample files: a remux
// keeps every stored frame and audio tag (bytes, sizes, key flags, the
// spacing of the times), a transcode gives the streams, frame counts and
// durations asked for; flvmeta finds no errors in what they write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/find_program.h"
#include "support/flv3_program.h"
#include "support/flv_reader.h"
#include "support/json_value.h"
#include "support/run_process.h"
#include "support/temp_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string kDataDir = VOZI_TEST_DATA_DIR;

void ExpectFlvmetaClean(const std::string& path) {
  const ProcessResult check = RunProcess({FindProgram("flvmeta"), "--check", path});
  EXPECT_EQ(check.exitCode, 0) << check.out;
  EXPECT_NE(check.out.find("0 error(s)"), std::string::npos) << check.out;
}

// The media of a file as stored: sequence headers apart.
struct Media {
  struct Frame {
    std::uint32_t time;
    int frameType;
    Bytes data;  // after the header byte (and the AVC packet type and time)
  };
  std::vector<Frame> video;
  std::vector<Frame> audio;
  Bytes avcRecord;
  Bytes aacConfig;
};

Media MediaOf(const FlvFile& flv) {
  Media m;
  for (const FlvTag& t : flv.tags) {
    if (t.data.empty()) continue;
    const bool avc = t.type == 9 && (t.data[0] & 0x0F) == 7;
    const bool aac = t.type == 8 && (t.data[0] >> 4) == 10;
    if ((avc || aac) && t.data.size() >= 2 && t.data[1] == 0) {
      (avc ? m.avcRecord : m.aacConfig).assign(t.data.begin() + (avc ? 5 : 2), t.data.end());
      continue;
    }
    const std::size_t skip = avc ? 5 : aac ? 2 : 1;
    Media::Frame f{t.time, t.data[0] >> 4, Bytes(t.data.begin() + std::min(skip, t.data.size()), t.data.end())};
    if (t.type == 9) m.video.push_back(std::move(f));
    if (t.type == 8) m.audio.push_back(std::move(f));
  }
  return m;
}

// The tags' time stamps, in file order.
std::vector<std::uint32_t> Times(const std::vector<Media::Frame>& frames) {
  std::vector<std::uint32_t> out;
  for (const auto& f : frames) out.push_back(f.time);
  return out;
}

std::vector<std::string> Samples() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(kDataDir)) {
    if (entry.path().extension() == ".flv") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Flv3Remux, EverySampleKeepsItsFramesAndAudioTags) {
  const auto samples = Samples();
  ASSERT_FALSE(samples.empty());
  for (const std::string& name : samples) {
    SCOPED_TRACE(name);
    const std::string in = kDataDir + "/" + name;
    const TempFile out(".flv");
    const ProcessResult r = Flv3({"remux", in, out.Path(), "--json", "--no-progress"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const FlvFile source = ParseFlvFile(in);
    const FlvFile copy = ParseFlvFile(out.Path());
    ASSERT_EQ(source.error, "");
    ASSERT_EQ(copy.error, "");
    EXPECT_EQ(copy.header.at(4), source.header.at(4));

    const Media a = MediaOf(source);
    const Media b = MediaOf(copy);
    ASSERT_EQ(b.video.size(), a.video.size());
    ASSERT_EQ(b.audio.size(), a.audio.size());
    for (std::size_t i = 0; i < a.video.size(); ++i) {
      EXPECT_EQ(b.video[i].frameType, a.video[i].frameType) << "frame " << i;
      EXPECT_EQ(b.video[i].data, a.video[i].data) << "frame " << i;
    }
    for (std::size_t i = 0; i < a.audio.size(); ++i) {
      EXPECT_EQ(b.audio[i].data, a.audio[i].data) << "tag " << i;
      // The same sound format (an audio frame's frameType holds it); PCM of
      // either byte-order code is written as platform PCM, which is the same
      // little-endian data.
      const auto pcmAsPlatform = [](int format) { return format == 3 ? 0 : format; };
      EXPECT_EQ(b.audio[i].frameType, pcmAsPlatform(a.audio[i].frameType)) << "tag " << i;
    }
    // Every frame and audio tag keeps its time, a first one later than 0
    // included.
    EXPECT_EQ(Times(b.video), Times(a.video));
    EXPECT_EQ(Times(b.audio), Times(a.audio));
    EXPECT_EQ(b.avcRecord, a.avcRecord);
    // The AAC configuration written from the first ADTS header names the
    // same object type, rate and channels.
    ASSERT_EQ(b.aacConfig.empty(), a.aacConfig.empty());
    if (!a.aacConfig.empty()) {
      ASSERT_GE(b.aacConfig.size(), 2u);
      ASSERT_GE(a.aacConfig.size(), 2u);
      EXPECT_EQ(Bytes(b.aacConfig.begin(), b.aacConfig.begin() + 2), Bytes(a.aacConfig.begin(), a.aacConfig.begin() + 2));
    }

    const auto summary = ParseJson(r.out);
    ASSERT_TRUE(summary.has_value()) << r.out;
    EXPECT_EQ(summary->Find("videoFrames")->number, static_cast<double>(a.video.size()));
    EXPECT_EQ(summary->Find("audioBuffers")->number, static_cast<double>(a.audio.size()));
    EXPECT_EQ(summary->Find("bytes")->number, static_cast<double>(out.Read().size()));
    ExpectFlvmetaClean(out.Path());
  }
}

// One video packet as ffprobe lists it; FLV times are milliseconds.
struct ProbedPacket {
  long long pts = 0;
  long long dts = 0;
  long long size = 0;
  bool key = false;
  bool operator==(const ProbedPacket&) const = default;
};

std::vector<ProbedPacket> ProbeVideoPackets(const std::string& path) {
  const ProcessResult r = RunProcess({FindProgram("ffprobe"), "-v", "error", "-select_streams", "v", "-show_entries",
                                      "packet=pts,dts,size,flags", "-of", "csv=p=0", path});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<ProbedPacket> packets;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    ProbedPacket p;
    char flags[8] = {};
    if (std::sscanf(line.c_str(), "%lld,%lld,%lld,%7s", &p.pts, &p.dts, &p.size, flags) != 4) {
      ADD_FAILURE() << "ffprobe line: " << line;
      continue;
    }
    p.key = flags[0] == 'K';
    packets.push_back(p);
  }
  return packets;
}

// A remux of H.264 keeps every frame's presentation time (decoding time
// plus composition offset), decoding time, size and key flag, as ffprobe
// reads them, including a first frame later than 0. FFmpeg decodes the copy
// without a timestamp complaint.
TEST(Flv3Remux, H264KeepsPresentationAndDecodingTimes) {
  struct Row {
    const char* file;
    bool reordered;  // has B-frames: presentation order differs from decoding order
  };
  for (const Row& row : {Row{"h264_bframes.flv", true}, Row{"h264_aac.flv", false}, Row{"demo.flv", false}}) {
    SCOPED_TRACE(row.file);
    const std::string in = kDataDir + "/" + row.file;
    const TempFile out(".flv");
    const ProcessResult r = Flv3({"remux", in, out.Path(), "--no-progress"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<ProbedPacket> a = ProbeVideoPackets(in);
    std::vector<ProbedPacket> b = ProbeVideoPackets(out.Path());
    ASSERT_FALSE(a.empty());
    const bool reordered = std::any_of(a.begin(), a.end(), [](const ProbedPacket& p) { return p.pts != p.dts; });
    EXPECT_EQ(reordered, row.reordered);
    // The other samples' video starts at 23 ms: the copy keeps that too.
    EXPECT_EQ(a.front().dts, row.reordered ? 0 : 23);
    EXPECT_EQ(b, a);

    const ProcessResult decode = RunProcess({FindProgram("ffmpeg"), "-v", "warning", "-nostdin", "-i", out.Path(),
                                             "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.err, "");
  }
}

TEST(Flv3Remux, AnInputThatCannotBeOpenedFails) {
  const TempFile out(".flv");
  const ProcessResult r = Flv3({"remux", kDataDir + "/no-such-file.flv", out.Path(), "--no-progress"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
}

TEST(Flv3Remux, AudioStartingAfterZeroKeepsItsTimes) {
  // The sample with every audio tag 100 ms later.
  const std::string sample = kDataDir + "/h264_aac.flv";
  const FlvFile flv = ParseFlvFile(sample);
  ASSERT_EQ(flv.error, "");
  Bytes bytes = ReadFileBytes(sample);
  for (const FlvTag& tag : flv.tags) {
    if (tag.type != 8) continue;
    const std::uint32_t t = tag.time + 100;
    bytes[tag.offset + 4] = static_cast<std::uint8_t>(t >> 16);
    bytes[tag.offset + 5] = static_cast<std::uint8_t>(t >> 8);
    bytes[tag.offset + 6] = static_cast<std::uint8_t>(t);
  }
  const TempFile in(bytes, ".flv");
  const TempFile out(".flv");
  const ProcessResult r = Flv3({"remux", in.Path(), out.Path(), "--no-progress"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Media a = MediaOf(ParseFlvFile(in.Path()));
  const Media b = MediaOf(ParseFlvFile(out.Path()));
  ASSERT_EQ(b.audio.size(), a.audio.size());
  ASSERT_FALSE(b.audio.empty());
  EXPECT_EQ(a.audio.front().time, 100u);
  EXPECT_EQ(Times(b.audio), Times(a.audio));
  ASSERT_EQ(b.video.size(), a.video.size());
  EXPECT_EQ(Times(b.video), Times(a.video));
}

struct TranscodeRow {
  std::vector<std::string> args;
  const char* videoCodec;
  const char* audioCodec;
  double fps;
};

TEST(Flv3Transcode, GivesTheAskedStreamsAtTheirRates) {
  const TranscodeRow rows[] = {
      {{"--video", "h263", "--audio", "mp3"}, "flv1", "mp3", 25},
      {{"--video", "h264", "--audio", "aac", "--fps", "15"}, "h264", "aac", 15},
  };
  for (const TranscodeRow& row : rows) {
    SCOPED_TRACE(row.videoCodec);
    const TempFile out(".flv");
    std::vector<std::string> args = {"transcode", kDataDir + "/h264_aac.flv", out.Path(), "--json", "--no-progress"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const ProcessResult r = Flv3(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectFlvmetaClean(out.Path());

    const ProcessResult probe =
        RunProcess({FindProgram("ffprobe"), "-v", "error", "-count_frames", "-show_entries",
                    "stream=codec_type,codec_name,nb_read_frames:format=duration", "-of", "json", out.Path()});
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    const auto json = ParseJson(probe.out);
    ASSERT_TRUE(json.has_value());
    const JsonValue* streams = json->Find("streams");
    ASSERT_NE(streams, nullptr);
    ASSERT_EQ(streams->items.size(), 2u);
    const double duration = std::atof(json->Find("format")->Find("duration")->string.c_str());
    EXPECT_NEAR(duration, 3.0, 0.1);
    for (const JsonValue& s : streams->items) {
      const std::string type = s.Find("codec_type")->string;
      const double frames = std::atof(s.Find("nb_read_frames")->string.c_str());
      if (type == "video") {
        EXPECT_EQ(s.Find("codec_name")->string, row.videoCodec);
        EXPECT_NEAR(frames, duration * row.fps, 1.0);
      } else {
        EXPECT_EQ(s.Find("codec_name")->string, row.audioCodec);
        EXPECT_GT(frames, 0);
      }
    }
    const auto summary = ParseJson(r.out);
    ASSERT_TRUE(summary.has_value()) << r.out;
    EXPECT_GT(summary->Find("videoFrames")->number, 0);
    EXPECT_GT(summary->Find("audioBuffers")->number, 0);
  }
}

// The H.264 encoder keeps decoding order as display order unless asked for
// B-frames; with them every tag carries its composition offset, so each
// picture is presented once, in its place on the frame grid, and FFmpeg
// decodes the file without a timestamp complaint.
TEST(Flv3Transcode, H264BFramesCarryTheirCompositionOffsets) {
  for (const char* bFrames : {"0", "2"}) {
    SCOPED_TRACE(bFrames);
    const TempFile out(".flv");
    const ProcessResult r = Flv3({"transcode", kDataDir + "/h264_aac.flv", out.Path(), "--video", "h264", "--bframes",
                                  bFrames, "--no-progress"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<ProbedPacket> packets = ProbeVideoPackets(out.Path());
    ASSERT_GT(packets.size(), 50u);
    std::vector<long long> shown;
    bool reordered = false;
    for (std::size_t i = 0; i < packets.size(); ++i) {
      EXPECT_GE(packets[i].pts, packets[i].dts) << "packet " << i;
      if (i > 0) {
        EXPECT_GT(packets[i].dts, packets[i - 1].dts) << "packet " << i;
        reordered = reordered || packets[i].pts < packets[i - 1].pts;
      }
      shown.push_back(packets[i].pts);
    }
    EXPECT_EQ(reordered, std::string(bFrames) != "0");
    std::sort(shown.begin(), shown.end());
    for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i] - shown.front(), 40 * static_cast<long long>(i));
    const ProcessResult decode = RunProcess({FindProgram("ffmpeg"), "-v", "warning", "-nostdin", "-i", out.Path(),
                                             "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.err, "");
  }
}

TEST(Flv3Transcode, Vp6IsRefusedWithAReason) {
  const TempFile out(".flv");
  const ProcessResult r = Flv3({"transcode", kDataDir + "/h264_aac.flv", out.Path(), "--video", "vp6"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("VP6 cannot be written"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(out.Path()));
}

}  // namespace
