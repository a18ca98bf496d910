// Files written through the component with the reference host's real
// encoders (libavcodec H.263, H.264, screen video; MP3, AAC, PCM), checked by
// public tools: `flvmeta --check` finds no errors, and ffprobe finds the
// streams, frame counts and durations that were written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "platform/class_table.h"
#include "platform/variant.h"
#include "refhost/refhost.h"
#include "support/component_module.h"
#include "support/find_program.h"
#include "support/flv_reader.h"
#include "support/host_builders.h"
#include "support/json_value.h"
#include "support/run_process.h"
#include "support/temp_file.h"
#include "voziridarud3/voziridarud3.h"

namespace {

// A stereo 16-bit tone at 44100 Hz: a PCM buffer of ms milliseconds from
// sample first on.
ComPtr<IHostAudioBuffer> Tone(int first, int ms) {
  const int frames = 44100 * ms / 1000;
  Bytes pcm(static_cast<std::size_t>(frames) * 4);
  for (int i = 0; i < frames; ++i) {
    const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * (first + i) / 44100.0));
    for (int c = 0; c < 2; ++c) std::memcpy(&pcm[static_cast<std::size_t>(i) * 4 + c * 2], &v, 2);
  }
  return MakeAudioBuffer(WaveHeader(1, 2, 44100, 16, 0), {}, pcm, ms);
}

// A picture whose grey level and bar move with the frame number, so the
// encoders have something to code.
ComPtr<IHostPictureFrame> Picture(LONG width, LONG height, int n, double start, double duration) {
  auto picture = MakePicture(width, height, start, duration);
  BYTE* data = nullptr;
  picture->get_Data(&data);
  for (LONG y = 0; y < height; ++y) {
    for (LONG x = 0; x < width; ++x) {
      BYTE* p = data + (static_cast<std::size_t>(y) * width + x) * 4;
      const bool bar = (x + n * 3) % width < width / 8;
      p[0] = static_cast<BYTE>(bar ? 255 : (x + y + n) & 0xFF);
      p[1] = static_cast<BYTE>(bar ? 255 : y * 2);
      p[2] = static_cast<BYTE>(bar ? 255 : x);
    }
  }
  return picture;
}

struct Case {
  const char* name;
  // Video: none when fourCC is null.
  const char* fourCC;
  double fps;
  LONG width, height;
  int frames;
  // Audio: none when formatTag is 0; written as tone buffers of 100 ms.
  LONG formatTag;
  LONG sampleRate, channels;
  int audioMs;
  // What ffprobe must find.
  const char* videoCodec;
  const char* audioCodec;
};
// CTest lists the parameter: print the case name, not the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"h263 and mp3", "H263", 25, 160, 120, 50, 0x55, 44100, 2, 2000, "flv1", "mp3"},
    {"h264 and aac", "AVC1", 30, 320, 240, 60, 0xA106, 44100, 2, 2000, "h264", "aac"},
    {"screen and pcm", "SCRE", 10, 160, 120, 20, 1, 22050, 1, 2000, "flashsv", "pcm_s16le"},
    {"aac alone", nullptr, 0, 0, 0, 0, 0xA106, 44100, 2, 1000, nullptr, "aac"},
    {"h264 alone at 24 fps", "H264", 24, 176, 144, 36, 0, 0, 0, 0, "h264", nullptr},
};

class WritingWithRealCodecs : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { refhost::RegisterRefHostClasses(); }
};

// Writes the case through a new component; the file ends closed.
void WriteCase(const Case& c, const TempFile& out) {
  ComPtr<IFLVFile3> file;
  ASSERT_EQ(CreateFLVFile3FromModule(IID_IFLVFile3, file.put_void()), S_OK);
  file->put_videoTracksCount(c.fourCC != nullptr ? 1 : 0);
  file->put_audioTracksCount(c.formatTag != 0 ? 1 : 0);
  if (c.fourCC != nullptr) {
    VideoFormatSpec v;
    v.fourCC = c.fourCC;
    v.frameRate = c.fps;
    v.width = c.width;
    v.height = c.height;
    v.avcClass = std::string(c.fourCC) == "AVC1" || std::string(c.fourCC) == "H264";
    ASSERT_EQ(file->put_videoFormat(MakeVideoFormat(v).get()), S_OK);
  }
  if (c.formatTag != 0) {
    AudioFormatSpec a;
    a.formatTag = c.formatTag;
    a.sampleRate = c.sampleRate;
    a.channels = c.channels;
    a.bitsPerSample = 16;
    a.bitRate = c.formatTag == 1 ? 0 : 128000;
    ASSERT_EQ(file->put_audioFormat(MakeAudioFormat(a).get()), S_OK);
  }
  ASSERT_EQ(file->CreateVideoFile(out.Bstr()), S_OK);
  LONG status = 0;
  file->get_Status(&status);
  ASSERT_EQ(status, 2);

  // Interleaved by time, as a host sends them.
  int frame = 0;
  int audioWritten = 0;
  const double period = c.fps > 0 ? 1000.0 / c.fps : 0;
  while (frame < c.frames || audioWritten < c.audioMs) {
    const bool videoNext = frame < c.frames && (audioWritten >= c.audioMs || frame * period <= audioWritten);
    if (videoNext) {
      ASSERT_EQ(file->WriteVideo(Picture(c.width, c.height, frame, frame * period, period).get()), S_OK);
      ++frame;
    } else {
      const HRESULT hr = file->WriteAudio(Tone(audioWritten * 441 / 10, 100).get());
      ASSERT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
      audioWritten += 100;
    }
  }
  ASSERT_EQ(file->CloseFile(), S_OK);
}

struct Probe {
  std::optional<JsonValue> json;
  const JsonValue* Stream(const char* type) const {
    const JsonValue* streams = json ? json->Find("streams") : nullptr;
    if (streams == nullptr) return nullptr;
    for (const JsonValue& s : streams->items) {
      const JsonValue* t = s.Find("codec_type");
      if (t != nullptr && t->string == type) return &s;
    }
    return nullptr;
  }
  std::size_t StreamCount() const {
    const JsonValue* streams = json ? json->Find("streams") : nullptr;
    return streams != nullptr ? streams->items.size() : 0;
  }
};

Probe RunFfprobe(const std::string& path) {
  const ProcessResult r = RunProcess({FindProgram("ffprobe"), "-v", "error", "-count_frames", "-show_entries",
                                      "stream=codec_type,codec_name,nb_read_frames,sample_rate,channels,width,height:"
                                      "format=duration",
                                      "-of", "json", path});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return Probe{ParseJson(r.out)};
}

double Number(const JsonValue* object, const char* key) {
  const JsonValue* v = object != nullptr ? object->Find(key) : nullptr;
  if (v == nullptr) return -1;
  if (v->IsNumber()) return v->number;
  return v->IsString() ? std::atof(v->string.c_str()) : -1;
}

TEST_P(WritingWithRealCodecs, FlvmetaFindsNoErrorsAndFfprobeTheStreams) {
  const Case& c = GetParam();
  const TempFile out(".flv");
  WriteCase(c, out);
  ASSERT_EQ(ParseFlvFile(out.Path()).error, "");

  const ProcessResult check = RunProcess({FindProgram("flvmeta"), "--check", out.Path()});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("0 error(s)"), std::string::npos) << check.out;

  const Probe probe = RunFfprobe(out.Path());
  ASSERT_TRUE(probe.json.has_value());
  EXPECT_EQ(probe.StreamCount(), (c.videoCodec ? 1u : 0u) + (c.audioCodec ? 1u : 0u));
  double expectedMs = c.audioMs;
  if (c.videoCodec != nullptr) {
    const JsonValue* video = probe.Stream("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->Find("codec_name")->string, c.videoCodec);
    EXPECT_EQ(Number(video, "nb_read_frames"), c.frames);
    EXPECT_EQ(Number(video, "width"), c.width);
    EXPECT_EQ(Number(video, "height"), c.height);
    expectedMs = std::max(expectedMs, c.frames * 1000.0 / c.fps);
  }
  if (c.audioCodec != nullptr) {
    const JsonValue* audio = probe.Stream("audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->Find("codec_name")->string, c.audioCodec);
    EXPECT_EQ(Number(audio, "sample_rate"), c.sampleRate);
    EXPECT_EQ(Number(audio, "channels"), c.channels);
    // Every sample that went in came out, give or take the encoder's frames.
    const double perFrame = c.formatTag == 0x55 ? 1152.0 : c.formatTag == 0xA106 ? 1024.0 : 0;
    if (perFrame > 0) {
      const double frames = c.audioMs * c.sampleRate / 1000.0 / perFrame;
      EXPECT_NEAR(Number(audio, "nb_read_frames"), frames, 3) << c.name;
    }
  }
  EXPECT_NEAR(Number(probe.json->Find("format"), "duration") * 1000, expectedMs, 100);

  if (c.formatTag == 0xA106) {
    // The tone starts at once: only the encoder's own priming (1024 samples)
    // comes before it, none of the silence converted at the set-up.
    const ProcessResult pcm =
        RunProcess({FindProgram("ffmpeg"), "-v", "error", "-i", out.Path(), "-vn", "-ac", "1", "-f", "s16le", "-"});
    ASSERT_EQ(pcm.exitCode, 0) << pcm.err;
    std::size_t first = 0;
    for (; first + 1 < pcm.out.size(); first += 2) {
      std::int16_t v = 0;
      std::memcpy(&v, pcm.out.data() + first, 2);
      if (std::abs(v) > 500) break;
    }
    EXPECT_LT(first / 2, 1024u + 256u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WritingWithRealCodecs, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
