// Opening the sample files with the reference host, checked against what
// ffprobe reports for the same files: the index (one entry per packet, at
// the packet's tag, with its time, size and key flag), the durations and the
// stream formats. By design the component also indexes an AVC
// end-of-sequence tag (ffprobe drops it), keeps sequence headers out of the
// index (as ffprobe does), and counts the AVC and AAC packet headers in an
// entry's length.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "object/flv_file3.h"
#include "refhost/refhost.h"
#include "support/component_module.h"
#include "support/json_value.h"
#include "support/run_process.h"

namespace {

// Set by the build as a string macro. The test joins it to a file name with "/", so it needs no
// trailing slash.
const std::string kDataDir = VOZI_TEST_DATA_DIR;

// The program's full path, found along PATH.
std::optional<std::string> FindProgram(const std::string& name) {
  // PATH may be unset. Building a std::string from a null pointer is undefined, so a short default
  // list stands in.
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // The <= lets a last, empty entry be looked at too, and the loop still ends because start moves
  // past the size. With "/usr/bin:/bin" (13 characters) end is 8 and start becomes 9, then find
  // returns npos, min makes end 13, and start becomes 14.
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    // The error_code overload returns false for a directory that can't be examined, where the
    // other overload would throw and end the search early.
    std::error_code ec;
    if (!candidate.empty() && std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
    start = end + 1;
  }
  return std::nullopt;
}

// One entry of ffprobe's packet list. pts and duration stay in ticks of the stream's time base,
// which for FLV are milliseconds, so they compare directly with the component's times.
struct Packet {
  std::int64_t pos = 0;
  double pts = 0;
  double duration = 0;
  std::uint32_t size = 0;
  bool key = false;
};

struct ProbedStream {
  std::string codec;
  int width = 0;
  int height = 0;
  int sampleRate = 0;
  int channels = 0;
  double frameRate = 0;
  std::vector<Packet> packets;
};

// A stream kind that ffprobe doesn't report stays empty, and the test relies on that to tell "no
// video" from "video without packets".
struct Probe {
  std::optional<ProbedStream> video;
  std::optional<ProbedStream> audio;
  double durationMs = 0;  // of the whole file (from its metadata)
};

// ffprobe's JSON writes some numbers as numbers (pts, width) and others as strings (pos, size,
// sample_rate), so both forms are taken. A missing member reads as 0.
double Number(const JsonValue* v) {
  if (v == nullptr) return 0;
  if (v->IsNumber()) return v->number;
  if (v->IsString()) return std::strtod(v->string.c_str(), nullptr);
  return 0;
}

std::string Text(const JsonValue* v) { return v != nullptr && v->IsString() ? v->string : std::string(); }

// "25/1" as a number.
double Rate(const std::string& text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) return std::strtod(text.c_str(), nullptr);
  const double den = std::strtod(text.c_str() + slash + 1, nullptr);
  // strtod stops at the slash, so the first call yields the numerator alone: "30000/1001" gives
  // about 29.97. A zero denominator, as in "0/0", gives 0 instead of a division by zero.
  return den != 0 ? std::strtod(text.c_str(), nullptr) / den : 0;
}

// Gathers the streams first, then hands each packet to its stream by index. The result is empty if
// ffprobe exits with an error, its output doesn't parse, either list is absent, or a packet names
// an unlisted stream.
std::optional<Probe> RunFfprobe(const std::string& ffprobe, const std::string& file) {
  const ProcessResult run = RunProcess({ffprobe, "-v", "error", "-show_packets", "-show_streams", "-show_format", "-of", "json", file});
  if (run.exitCode != 0) return std::nullopt;
  const std::optional<JsonValue> json = ParseJson(run.out);
  if (!json) return std::nullopt;
  Probe probe;
  // The codec type of each stream by its position in the list, which is how a packet's
  // stream_index finds its way back to a kind.
  std::vector<std::string> kinds;
  const JsonValue* streams = json->Find("streams");
  if (streams == nullptr) return std::nullopt;
  for (const JsonValue& s : streams->items) {
    ProbedStream stream;
    stream.codec = Text(s.Find("codec_name"));
    stream.width = static_cast<int>(Number(s.Find("width")));
    stream.height = static_cast<int>(Number(s.Find("height")));
    stream.sampleRate = static_cast<int>(Number(s.Find("sample_rate")));
    stream.channels = static_cast<int>(Number(s.Find("channels")));
    stream.frameRate = Rate(Text(s.Find("r_frame_rate")));
    const std::string kind = Text(s.Find("codec_type"));
    kinds.push_back(kind);
    // This copies the stream while its packet list is still empty. The packets go into the copy
    // held by probe, so a later stream of the same kind would replace the earlier one.
    if (kind == "video") probe.video = stream;
    if (kind == "audio") probe.audio = stream;
  }
  // ffprobe states the file's duration in seconds, unlike the packet ticks: "2.5" becomes 2500.
  if (const JsonValue* format = json->Find("format")) probe.durationMs = Number(format->Find("duration")) * 1000;
  const JsonValue* packets = json->Find("packets");
  if (packets == nullptr) return std::nullopt;
  for (const JsonValue& p : packets->items) {
    Packet packet;
    packet.pos = static_cast<std::int64_t>(Number(p.Find("pos")));
    packet.pts = Number(p.Find("pts"));
    packet.duration = Number(p.Find("duration"));
    packet.size = static_cast<std::uint32_t>(Number(p.Find("size")));
    // The flags are a string such as "K__", where the K marks a key packet.
    packet.key = Text(p.Find("flags")).find('K') != std::string::npos;
    const auto index = static_cast<std::size_t>(Number(p.Find("stream_index")));
    if (index >= kinds.size()) return std::nullopt;
    auto& stream = kinds[index] == "video" ? probe.video : probe.audio;
    stream->packets.push_back(packet);
  }
  return probe;
}

// What the component must report for one sample. A zero also sets the expected track count to 0
// and requires ffprobe to find no such stream.
struct Expected {
  const char* file;
  std::uint32_t fourCC;       // 0: no video
  std::uint32_t formatTag;    // 0: no audio
};
// CTest lists the parameter: print the file name, not the struct's bytes.
void PrintTo(const Expected& e, std::ostream* os) { *os << e.file; }

// Each row becomes a test of its own, named after its file, so a file may appear only once.
const Expected kFiles[] = {
    {"h264_aac.flv", MakeFourCC("AVC1"), 0xA106}, {"h263_mp3.flv", MakeFourCC("H263"), 0x0055},
    {"screen.flv", MakeFourCC("SCRE"), 0},        {"mp3_only.flv", 0, 0x0055},
    {"aac_only.flv", 0, 0xA106},                  {"demo.flv", MakeFourCC("AVC1"), 0xA106},
    {"pcm_s16le.flv", 0, 0x0001},                 {"adpcm.flv", 0, 0x5346},
    {"nellymoser_16k.flv", 0, 0x4E4D},            {"nellymoser_8k.flv", 0, 0x4E4D},
    {"nellymoser.flv", 0, 0x4E4D},                {"alaw.flv", 0, 0x0006},
    {"mulaw.flv", 0, 0x0007},                     {"speex.flv", 0, 0xA109},
};

class OpenSampleFile : public testing::TestWithParam<Expected> {
 protected:
  void SetUp() override { refhost::RegisterRefHostClasses(); }
};

TEST_P(OpenSampleFile, AgreesWithFfprobe) {
  const Expected& expected = GetParam();
  const auto ffprobe = FindProgram("ffprobe");
  // A missing ffprobe skips the test, while an ffprobe that runs and fails on a sample fails it
  // below.
  if (!ffprobe) GTEST_SKIP() << "ffprobe is not installed";
  const std::string path = kDataDir + "/" + expected.file;
  const std::optional<Probe> probe = RunFfprobe(*ffprobe, path);
  ASSERT_TRUE(probe.has_value()) << "ffprobe failed on " << path;

  ComPtr<IFLVFile3> file;
  ASSERT_EQ(CreateLinkedFLVFile3(IID_IFLVFile3, file.put_void()), S_OK);
  CBstr name(Utf8ToUtf16(path));
  ASSERT_EQ(file->OpenFile(name.get()), S_OK);
  // The cast from the interface to the implementing class holds only because the object comes from
  // the factory linked into this program. The state belongs to the object, so file must outlive
  // this reference.
  const CFLVFileState& state = static_cast<CFLVFile3*>(file.get())->State();
  const bool avc = expected.fourCC == MakeFourCC("AVC1");

  // Starting at -1 means that a getter which writes nothing can't pass for a count of 0 or 1.
  LONG videoTracks = -1, audioTracks = -1;
  file->get_videoTracksCount(&videoTracks);
  file->get_audioTracksCount(&audioTracks);
  EXPECT_EQ(videoTracks, expected.fourCC != 0 ? 1 : 0);
  EXPECT_EQ(audioTracks, expected.formatTag != 0 ? 1 : 0);
  // Ties ffprobe's view to the table, so the blocks below run for exactly the streams the row
  // expects.
  ASSERT_EQ(probe->video.has_value(), expected.fourCC != 0);
  ASSERT_EQ(probe->audio.has_value(), expected.formatTag != 0);

  double videoDuration = -1, audioDuration = -1;
  file->get_videoDuration(&videoDuration);
  file->get_audioDuration(&audioDuration);

  if (probe->video) {
    const ProbedStream& v = *probe->video;
    const _VideoStream& record = state.videoStream;
    EXPECT_EQ(record.fourCC, expected.fourCC);
    // ffprobe lists no end-of-sequence packet; the component indexes that tag.
    ASSERT_EQ(record.entries.size(), v.packets.size() + (avc ? 1 : 0));
    // The size assertion above keeps entries[i] in range. The loop follows ffprobe's packets,
    // which leaves the additional last AVC entry for the check after it.
    for (std::size_t i = 0; i < v.packets.size(); ++i) {
      SCOPED_TRACE("video packet " + std::to_string(i));
      const _StreamDataVideo& entry = record.entries[i];
      const Packet& packet = v.packets[i];
      EXPECT_EQ(static_cast<std::int64_t>(entry.filePosition), packet.pos);
      EXPECT_EQ(entry.time, packet.pts);
      EXPECT_EQ(entry.frameType == 1, packet.key);
      // An AVC entry counts the packet type and the composition time.
      EXPECT_EQ(entry.dataLength, packet.size + (avc ? 4 : 0));
    }
    if (avc) {
      // The end-of-sequence tag has no payload, so only the packet type (1 byte) and the
      // composition time (3 bytes) are counted.
      EXPECT_EQ(record.entries.back().dataLength, 4u);
    }
    EXPECT_EQ(record.frameRate, v.frameRate);
    const Packet& last = v.packets.back();
    const double frame = 1000.0 / v.frameRate;
    // The tolerance is one frame either way. At 25 frames per second a last frame at 2983 is
    // expected to end at 3023, and anything from 2983 to 3063 passes.
    EXPECT_NEAR(videoDuration, last.pts + frame, frame);

    ComPtr<IUnknown> copy;
    ASSERT_EQ(file->get_videoFormat(copy.put()), S_OK);
    // The format arrives as a plain IUnknown, so the host's interface has to be queried. A failed
    // query leaves a null pointer, hence the assertion before the getters.
    auto format = copy.As<IHostVideoFormat>();
    ASSERT_TRUE(format);
    LONG fourCC = 0, width = 0, height = 0;
    double frameRate = 0;
    format->get_FourCC(&fourCC);
    format->get_Width(&width);
    format->get_Height(&height);
    format->get_FrameRate(&frameRate);
    // The getter yields a signed LONG; the cast brings back the unsigned 32-bit value that the
    // table holds.
    EXPECT_EQ(static_cast<std::uint32_t>(fourCC), expected.fourCC);
    EXPECT_EQ(width, v.width);
    EXPECT_EQ(height, v.height);
    EXPECT_EQ(frameRate, v.frameRate);
  }

  if (probe->audio) {
    const ProbedStream& a = *probe->audio;
    const _AudioStream& record = state.audioStream;
    EXPECT_EQ(record.formatTag, expected.formatTag);
    const bool aac = expected.formatTag == 0xA106;
    ASSERT_EQ(record.entries.size(), a.packets.size());
    // Unlike AVC video, audio is allowed no additional entry: the counts must match exactly, for
    // AAC as well.
    for (std::size_t i = 0; i < a.packets.size(); ++i) {
      SCOPED_TRACE("audio packet " + std::to_string(i));
      const _StreamDataAudio& entry = record.entries[i];
      const Packet& packet = a.packets[i];
      EXPECT_EQ(static_cast<std::int64_t>(entry.filePosition), packet.pos);
      EXPECT_EQ(entry.time, packet.pts);
      // An AAC entry counts the packet type byte.
      EXPECT_EQ(entry.dataLength, packet.size + (aac ? 1 : 0));
    }
    EXPECT_EQ(record.sampleRate, a.sampleRate);
    EXPECT_EQ(record.channels, a.channels);
    if (probe->video) {
      // With video, the audio ends with the video.
      EXPECT_EQ(audioDuration, videoDuration);
    } else {
      const Packet& last = a.packets.back();
      // Where ffprobe gives a length for the last packet, the end may be off by at most that one
      // packet.
      if (last.duration > 0) {
        EXPECT_NEAR(audioDuration, last.pts + last.duration, last.duration);
      } else {
        // No packet duration for this codec: the stated duration, which the
        // last tag reaches.
        EXPECT_EQ(audioDuration, probe->durationMs);
        // Strictly greater, so the last packet is left some time to play.
        EXPECT_GT(audioDuration, last.pts);
      }
    }

    ComPtr<IUnknown> copy;
    ASSERT_EQ(file->get_audioFormat(copy.put()), S_OK);
    auto format = copy.As<IHostAudioFormat>();
    ASSERT_TRUE(format);
    LONG tag = 0, rate = 0, channels = 0;
    format->get_FormatTag(&tag);
    format->get_SampleRate(&rate);
    format->get_Channels(&channels);
    EXPECT_EQ(static_cast<std::uint32_t>(tag), expected.formatTag);
    EXPECT_EQ(rate, a.sampleRate);
    EXPECT_EQ(channels, a.channels);
  }
}

INSTANTIATE_TEST_SUITE_P(SampleFiles, OpenSampleFile, testing::ValuesIn(kFiles),
                         [](const testing::TestParamInfo<Expected>& info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, so the dot is replaced: "demo.flv" becomes
                           // "demo_flv".
                           std::string name = info.param.file;
                           for (char& c : name) {
                             if (c == '.') c = '_';
                           }
                           return name;
                         });

}  // namespace
