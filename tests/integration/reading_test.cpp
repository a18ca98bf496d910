// Reading the sample files with the reference host's real decoders, checked
// against FFmpeg's own tools: the picture after a seek against the frame
// ffmpeg decodes at the same index, decoded audio (whole, and after a seek)
// against ffmpeg's decode, and `flv3 packets` against ffprobe's packet list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "object/flv_file3.h"
#include "refhost/com_object.h"
#include "refhost/inspect.h"
#include "refhost/refhost.h"
#include "support/component_module.h"
#include "support/flv3_program.h"
#include "support/json_value.h"
#include "support/run_process.h"
#include "support/temp_file.h"

namespace {

const std::string kDataDir = VOZI_TEST_DATA_DIR;

std::string Sample(const std::string& name) { return kDataDir + "/" + name; }

// The program's path in PATH, or the name itself when it is not there.
std::string Tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t begin = 0;
  while (begin <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', begin), dirs.size());
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(begin, end - begin)) / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
    begin = end + 1;
  }
  return name;
}

const std::string kFfmpeg = Tool("ffmpeg");
const std::string kFfprobe = Tool("ffprobe");

bool HaveFfmpeg() {
  static const bool have =
      RunProcess({kFfmpeg, "-version"}).exitCode == 0 && RunProcess({kFfprobe, "-version"}).exitCode == 0;
  return have;
}

#define REQUIRE_FFMPEG()                                                                   \
  do {                                                                                     \
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed (scripts/setup installs them)"; \
  } while (false)

CFLVFileState& State(const ComPtr<IFLVFile3>& file) { return static_cast<CFLVFile3*>(file.get())->State(); }

class ReadingFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    refhost::RegisterRefHostClasses();
    live_ = refhost::LiveObjectCount();
  }
  void TearDown() override { EXPECT_EQ(refhost::LiveObjectCount(), live_); }

  ComPtr<IFLVFile3> Open(const std::string& name) {
    ComPtr<IFLVFile3> file;
    EXPECT_EQ(CreateLinkedFLVFile3(IID_IFLVFile3, file.put_void()), S_OK);
    CBstr path(Utf8ToUtf16(Sample(name)));
    EXPECT_EQ(file->OpenFile(path.get()), S_OK) << name;
    return file;
  }

  long live_ = 0;
};

// --- Pictures ---

// PSNR in dB over the blue, green and red bytes of two BGR(X/A) images of
// the same size.
double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double squared = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
    for (std::size_t c = 0; c < 3; ++c) {
      const double d = static_cast<double>(a[i + c]) - b[i + c];
      squared += d * d;
      ++count;
    }
  }
  if (count == 0) return 0;
  if (squared == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(count) / squared);
}

// Frame n of the file as ffmpeg decodes it, in BGRA, converted the way the
// reference host converts (accurate rounding, full chroma interpolation).
std::vector<std::uint8_t> FfmpegFrame(const std::string& name, std::uint32_t n) {
  const ProcessResult r = RunProcess({kFfmpeg, "-v", "error", "-i", Sample(name), "-vf",
                                      "select=eq(n\\," + std::to_string(n) + ")", "-frames:v", "1", "-sws_flags",
                                      "bicubic+accurate_rnd+full_chroma_int", "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return std::vector<std::uint8_t>(r.out.begin(), r.out.end());
}

// A refhost picture's BGRX pixels without row padding; empty for no picture.
std::vector<std::uint8_t> PicturePixels(IUnknown* frame, LONG& width, LONG& height) {
  auto picture = ComPtr<IUnknown>(frame).As<IHostPictureFrame>();
  if (!picture) return {};
  picture->get_Width(&width);
  picture->get_Height(&height);
  BYTE* data = nullptr;
  LONG capacity = 0;
  picture->get_Data(&data);
  picture->get_Capacity(&capacity);
  const LONG stride = refhost::Inspect(frame, refhost::Property::Stride).value_or(width * 4);
  if (data == nullptr || static_cast<std::int64_t>(stride) * height > capacity) return {};
  std::vector<std::uint8_t> pixels;
  for (LONG y = 0; y < height; ++y) pixels.insert(pixels.end(), data + y * stride, data + y * stride + width * 4);
  return pixels;
}

TEST_F(ReadingFiles, PictureAfterASeekIsTheFrameFfmpegDecodesThere) {
  REQUIRE_FFMPEG();
  struct Row {
    const char* file;
    LONG mode;
    double target;
    double start;  // of the picture delivered next
  };
  const Row rows[] = {
      {"h264_aac.flv", 0, 1500, 1500}, {"h264_aac.flv", 0, 2023, 2023}, {"h264_aac.flv", 1, 1500, 1023},
      {"demo.flv", 2, 2500, 3023},     {"demo.flv", 0, 3210, 3210},     {"h263_mp3.flv", 0, 1234, 1234},
      {"screen.flv", 0, 1550, 1550},   {"screen.flv", 1, 1550, 1000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.file << ", mode " << row.mode << ", Seek(" << row.target << ")");
    auto file = Open(row.file);
    // The decoder is well into the stream before the seek.
    for (int i = 0; i < 12; ++i) {
      ComPtr<IUnknown> frame;
      ASSERT_EQ(file->ReadVideo(frame.put()), S_OK);
    }
    ASSERT_EQ(file->put_SeekMode(row.mode), S_OK);
    ASSERT_EQ(file->Seek(row.target), S_OK);
    const std::uint32_t index = State(file).videoStream.currentIndex;
    ComPtr<IUnknown> frame;
    ASSERT_EQ(file->ReadVideo(frame.put()), S_OK);
    ASSERT_TRUE(frame);
    double start = -1;
    frame.As<IHostSample>()->get_StartTime(&start);
    EXPECT_EQ(start, row.start);
    LONG width = 0, height = 0;
    const auto mine = PicturePixels(frame.get(), width, height);
    ASSERT_FALSE(mine.empty());
    const auto reference = FfmpegFrame(row.file, index);
    ASSERT_EQ(reference.size(), mine.size()) << width << "x" << height;
    EXPECT_GE(Psnr(mine, reference), 40.0) << "frame " << index;
    // Not some other frame: the neighbours differ clearly.
    if (index > 0) {
      EXPECT_LT(Psnr(mine, FfmpegFrame(row.file, index - 1)), Psnr(mine, reference));
    }
  }
}

// --- Audio ---

struct Pcm {
  std::vector<std::int16_t> samples;  // interleaved
  int channels = 0;
};

// Decoded 16-bit PCM through ReadAudio in steps, until ms have been read
// or the stream ends.
Pcm ReadPcm(IFLVFile3& file, double ms, double stepMs = 100) {
  Pcm pcm;
  double read = 0;
  while (read < ms) {
    ComPtr<IUnknown> buffer;
    EXPECT_EQ(file.ReadAudio(std::min(stepMs, ms - read), buffer.put()), S_OK);
    auto sample = buffer.As<IHostSample>();
    if (!sample) break;
    BYTE* data = nullptr;
    LONG size = 0;
    sample->get_Data(&data);
    sample->get_Size(&size);
    double duration = 0;
    sample->get_Duration(&duration);
    read += duration;
    const std::size_t header = 18u + (data[16] | (data[17] << 8));
    pcm.channels = data[2] | (data[3] << 8);
    EXPECT_EQ(data[14] | (data[15] << 8), 16);
    const std::size_t count = (static_cast<std::size_t>(size) - header) / 2;
    const std::size_t at = pcm.samples.size();
    pcm.samples.resize(at + count);
    std::memcpy(pcm.samples.data() + at, data + header, count * 2);
  }
  return pcm;
}

std::vector<std::int16_t> FfmpegPcm(const std::string& name, int channels, int rate) {
  const ProcessResult r = RunProcess({kFfmpeg, "-v", "error", "-i", Sample(name), "-f", "s16le", "-ac",
                                      std::to_string(channels), "-ar", std::to_string(rate), "-"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::int16_t> samples(r.out.size() / 2);
  std::memcpy(samples.data(), r.out.data(), samples.size() * 2);
  return samples;
}

// SNR in dB of mine against reference[offset + lag ...], both interleaved,
// over mine from its sample `from` on (the window must fit the reference).
double Snr(const std::vector<std::int16_t>& mine, std::size_t from, const std::vector<std::int16_t>& reference,
           std::ptrdiff_t offset) {
  double signal = 0, noise = 0;
  for (std::size_t i = from; i < mine.size(); ++i) {
    const std::ptrdiff_t j = offset + static_cast<std::ptrdiff_t>(i);
    if (j < 0 || j >= static_cast<std::ptrdiff_t>(reference.size())) return 0;
    const double r = reference[static_cast<std::size_t>(j)];
    signal += r * r;
    noise += (mine[i] - r) * (mine[i] - r);
  }
  if (noise == 0) return 150;
  return 10 * std::log10(signal / noise);
}

// The lag (in sample frames, within +-maxLag) at which mine best matches
// reference[expected + lag ...].
std::ptrdiff_t BestLag(const std::vector<std::int16_t>& mine, std::size_t from, const std::vector<std::int16_t>& reference,
                       std::ptrdiff_t expected, int channels, std::ptrdiff_t maxLag) {
  std::ptrdiff_t best = 0;
  double bestSnr = -1e9;
  for (std::ptrdiff_t lag = -maxLag; lag <= maxLag; ++lag) {
    const double snr = Snr(mine, from, reference, expected + lag * channels);
    if (snr > bestSnr) {
      bestSnr = snr;
      best = lag;
    }
  }
  return best;
}

struct AudioSample {
  const char* file;
  int channels;
  int rate;
  int framesPerTag;  // sample frames in one tag
};
const AudioSample kAudioSamples[] = {
    {"aac_only.flv", 2, 44100, 1024},
    {"mp3_only.flv", 2, 44100, 1152},
    {"h263_mp3.flv", 1, 22050, 576},
    {"h264_aac.flv", 2, 44100, 1024},
};

TEST_F(ReadingFiles, DecodedAudioIsWhatFfmpegDecodes) {
  REQUIRE_FFMPEG();
  for (const AudioSample& s : kAudioSamples) {
    SCOPED_TRACE(s.file);
    auto file = Open(s.file);
    const Pcm mine = ReadPcm(*file.get(), 1e9);
    ASSERT_EQ(mine.channels, s.channels);
    const auto reference = FfmpegPcm(s.file, s.channels, s.rate);
    // Both decode every tag: the same number of samples, in the same place.
    EXPECT_EQ(mine.samples.size(), reference.size());
    EXPECT_EQ(BestLag(mine.samples, 0, reference, 0, s.channels, 32), 0);
    EXPECT_GE(Snr(mine.samples, 0, reference, 0), 60.0);
  }
}

// The samples of a WAV file that `flv3 audio` wrote (16-bit, its data
// chunk at byte 36).
std::vector<std::int16_t> WavSamples(const std::vector<std::uint8_t>& wav) {
  if (wav.size() < 44 || std::string(wav.begin() + 36, wav.begin() + 40) != "data") return {};
  std::vector<std::int16_t> samples((wav.size() - 44) / 2);
  std::memcpy(samples.data(), wav.data() + 44, samples.size() * 2);
  return samples;
}

TEST_F(ReadingFiles, TheFlashEraSoundFormatsDecodeAsFfmpegDecodesThem) {
  REQUIRE_FFMPEG();
  struct Row {
    const char* file;
    int rate;
  };
  const Row rows[] = {{"pcm_s16le.flv", 44100},    {"adpcm.flv", 22050},  {"nellymoser_16k.flv", 16000},
                      {"nellymoser_8k.flv", 8000}, {"nellymoser.flv", 22050}, {"alaw.flv", 8000},
                      {"mulaw.flv", 8000},         {"speex.flv", 16000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const TempFile wav(".wav");
    const ProcessResult run = RunProcess({kFlv3, "audio", Sample(row.file), "-o", wav.Path(), "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto written = ParseJson(run.out);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->Find("sampleRate")->number, row.rate);
    EXPECT_EQ(written->Find("channels")->number, 1);
    const std::vector<std::int16_t> mine = WavSamples(wav.Read());
    const auto reference = FfmpegPcm(row.file, 1, row.rate);
    EXPECT_EQ(mine.size(), reference.size());
    EXPECT_EQ(BestLag(mine, 0, reference, 0, 1, 32), 0);
    EXPECT_GE(Snr(mine, 0, reference, 0), 30.0);
  }
}

TEST_F(ReadingFiles, AudioAfterASeekIsTheSoughtPart) {
  REQUIRE_FFMPEG();
  const double targets[] = {1000, 1500, 2000, 1234};
  for (std::size_t k = 0; k < std::size(kAudioSamples); ++k) {
    const AudioSample& s = kAudioSamples[k];
    const double target = targets[k];
    SCOPED_TRACE(testing::Message() << s.file << ", Seek(" << target << ")");
    auto file = Open(s.file);
    ReadPcm(*file.get(), 500);
    ASSERT_EQ(file->Seek(target), S_OK);
    // Where the delivered samples must begin in a decode of the whole file:
    // the located tag's first sample plus the even count skipped into it.
    const auto& entries = State(file).audioStream.entries;
    std::size_t located = 0;
    while (located + 1 < entries.size() && entries[located + 1].time <= target) ++located;
    const auto skipped = static_cast<std::ptrdiff_t>(s.rate * (target - entries[located].time) / 1000 + 0.5) / 2 * 2;
    const std::ptrdiff_t expected = (static_cast<std::ptrdiff_t>(located) * s.framesPerTag + skipped) * s.channels;

    const Pcm mine = ReadPcm(*file.get(), 400);
    const auto reference = FfmpegPcm(s.file, s.channels, s.rate);
    // The decoder starts a new run at the located tag and again at the
    // marked tag after the skip; from the sixth tag on the samples are the
    // same as in a decode of the whole file.
    const std::size_t from = static_cast<std::size_t>(6 * s.framesPerTag * s.channels);
    ASSERT_GT(mine.samples.size(), from);
    EXPECT_EQ(BestLag(mine.samples, from, reference, expected, s.channels, 32), 0);
    EXPECT_GE(Snr(mine.samples, from, reference, expected), 60.0);
  }
}

// --- Packets ---

const JsonValue* Member(const JsonValue& object, const char* key) {
  const JsonValue* v = object.Find(key);
  EXPECT_NE(v, nullptr) << key;
  return v;
}

TEST_F(ReadingFiles, Flv3PacketsListsWhatFfprobeListsPlusWhatTheComponentAdds) {
  REQUIRE_FFMPEG();
  ASSERT_FALSE(kFlv3.empty());
  struct Row {
    const char* file;
    bool avc;  // ends with an end-of-sequence tag, delivered as an empty frame
    bool aac;  // each buffer begins with a 7-byte ADTS header
  };
  const Row rows[] = {
      {"h264_aac.flv", true, true}, {"h263_mp3.flv", false, false}, {"screen.flv", false, false},
      {"mp3_only.flv", false, false}, {"aac_only.flv", false, true}, {"demo.flv", true, true},
      {"h264_bframes.flv", true, false},
      {"pcm_s16le.flv", false, false}, {"adpcm.flv", false, false}, {"nellymoser_16k.flv", false, false},
      {"nellymoser_8k.flv", false, false}, {"nellymoser.flv", false, false}, {"alaw.flv", false, false},
      {"mulaw.flv", false, false}, {"speex.flv", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const ProcessResult mineRun = RunProcess({kFlv3, "packets", Sample(row.file), "--json"});
    ASSERT_EQ(mineRun.exitCode, 0) << mineRun.err;
    const auto mine = ParseJson(mineRun.out);
    ASSERT_TRUE(mine);
    const ProcessResult probeRun = RunProcess({kFfprobe, "-v", "error", "-show_packets", "-of", "json", Sample(row.file)});
    ASSERT_EQ(probeRun.exitCode, 0) << probeRun.err;
    const auto probe = ParseJson(probeRun.out);
    ASSERT_TRUE(probe);

    std::vector<const JsonValue*> probeVideo, probeAudio;
    for (const JsonValue& p : Member(*probe, "packets")->items) {
      (Member(p, "codec_type")->string == "video" ? probeVideo : probeAudio).push_back(&p);
    }

    // Video: black frames fill the time before the first frame.
    std::vector<const JsonValue*> frames;
    double expectedStart = 0;
    for (const JsonValue& v : Member(*mine, "video")->items) {
      EXPECT_EQ(Member(v, "start")->number, expectedStart);
      expectedStart += Member(v, "duration")->number;
      if (Member(v, "kind")->string == "black") {
        EXPECT_TRUE(frames.empty());
        continue;
      }
      frames.push_back(&v);
    }
    if (row.avc) {
      ASSERT_FALSE(frames.empty());
      EXPECT_EQ(Member(*frames.back(), "size")->number, 0);
      frames.pop_back();
    }
    ASSERT_EQ(frames.size(), probeVideo.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "video " << i);
      const JsonValue& p = *probeVideo[i];
      EXPECT_EQ(Member(*frames[i], "size")->number, std::stod(Member(p, "size")->string));
      EXPECT_EQ(Member(*frames[i], "key")->boolean, Member(p, "flags")->string.front() == 'K');
      // Frames come in decoding order; "cts" leads to the presentation time and is never listed as 0.
      const JsonValue* cts = frames[i]->Find("cts");
      if (cts != nullptr) {
        EXPECT_NE(cts->number, 0);
      }
      const double start = Member(*frames[i], "start")->number;
      EXPECT_NEAR(start, std::stod(Member(p, "dts_time")->string) * 1000, 0.5);
      EXPECT_NEAR(start + (cts ? cts->number : 0), std::stod(Member(p, "pts_time")->string) * 1000, 0.5);
    }

    // Audio: a whole-tag read lasts from the truncated current time up to
    // the tag's own time stamp.
    const auto& audio = Member(*mine, "audio")->items;
    ASSERT_EQ(audio.size(), probeAudio.size());
    for (std::size_t i = 0; i < audio.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "audio " << i);
      const JsonValue& p = *probeAudio[i];
      EXPECT_EQ(Member(audio[i], "size")->number, std::stod(Member(p, "size")->string) + (row.aac ? 7 : 0));
      EXPECT_NEAR(Member(audio[i], "start")->number + Member(audio[i], "duration")->number,
                  std::stod(Member(p, "pts_time")->string) * 1000, 0.5);
    }
  }
}

// --- Repaired files ---

// A sample's tags appended to the whole sample: the timestamps start again
// from 0 half-way, as in recordings joined tag by tag.
std::vector<std::uint8_t> JoinedWithItself(const std::string& name) {
  std::ifstream in(Sample(name), std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::uint8_t> joined = bytes;
  joined.insert(joined.end(), bytes.begin() + 13, bytes.end());  // after the header and PreviousTagSize0
  return joined;
}

TEST_F(ReadingFiles, AFileJoinedWithItselfKeepsEveryTagOnOneTimeline) {
  REQUIRE_FFMPEG();
  const TempFile joined(JoinedWithItself("h264_aac.flv"), ".flv");

  const ProcessResult infoRun = RunProcess({kFlv3, "info", joined.Path(), "--json"});
  ASSERT_EQ(infoRun.exitCode, 0) << infoRun.err;
  const auto info = ParseJson(infoRun.out);
  ASSERT_TRUE(info);
  EXPECT_EQ(Member(*info, "timestampResets")->number, 1);
  EXPECT_EQ(Member(*info, "resyncs")->number, 0);
  EXPECT_EQ(Member(*info, "skippedBytes")->number, 0);
  // Twice the 3023 ms of the sample, and the 35 ms from the join to the
  // second part's first frame.
  EXPECT_EQ(Member(*Member(*info, "video"), "durationMs")->number, 6081);

  const ProcessResult probeRun = RunProcess({kFfprobe, "-v", "error", "-show_packets", "-of", "json", joined.Path()});
  ASSERT_EQ(probeRun.exitCode, 0) << probeRun.err;
  const auto probe = ParseJson(probeRun.out);
  ASSERT_TRUE(probe);
  std::vector<double> probeAudioSizes;
  for (const JsonValue& p : Member(*probe, "packets")->items) {
    if (Member(p, "codec_type")->string == "audio") probeAudioSizes.push_back(std::stod(Member(p, "size")->string));
  }
  ASSERT_EQ(probeAudioSizes.size(), 262u);

  const ProcessResult packetsRun = RunProcess({kFlv3, "packets", joined.Path(), "--json"});
  ASSERT_EQ(packetsRun.exitCode, 0) << packetsRun.err;
  const auto packets = ParseJson(packetsRun.out);
  ASSERT_TRUE(packets);
  // Every audio packet FFmpeg reads, each with its 7-byte ADTS header, and
  // the second part's AAC sequence header, which the index keeps as a tag
  // like any later sequence header; the tag times never go back.
  const auto& audio = Member(*packets, "audio")->items;
  ASSERT_EQ(audio.size(), probeAudioSizes.size() + 1);
  double last = 0;
  std::vector<double> sizes;
  for (std::size_t i = 0; i < audio.size(); ++i) {
    const double time = Member(audio[i], "start")->number + Member(audio[i], "duration")->number;
    EXPECT_GE(time, last) << i;
    last = time;
    if (i != 131) sizes.push_back(Member(audio[i], "size")->number - 7);
  }
  EXPECT_EQ(sizes, probeAudioSizes);
  EXPECT_GT(last, 6000);
  double videoEnd = 0;
  for (const JsonValue& v : Member(*packets, "video")->items) {
    EXPECT_GE(Member(v, "start")->number, videoEnd);
    videoEnd = Member(v, "start")->number;
  }

  // The whole sound: twice what FFmpeg decodes of the sample.
  const TempFile wav(".wav");
  const ProcessResult audioRun = RunProcess({kFlv3, "audio", joined.Path(), "-o", wav.Path(), "--json"});
  ASSERT_EQ(audioRun.exitCode, 0) << audioRun.err;
  const auto written = ParseJson(audioRun.out);
  ASSERT_TRUE(written);
  const double once = static_cast<double>(FfmpegPcm("h264_aac.flv", 2, 44100).size() / 2);
  EXPECT_NEAR(Member(*written, "frames")->number, 2 * once + 0.035 * 44100, 2048);
}

TEST_F(ReadingFiles, ADamagedTagCostsOnlyThatTag) {
  REQUIRE_FFMPEG();
  // The DataSize of the 40th tag of h264_aac.flv runs past the end of the file.
  std::ifstream in(Sample("h264_aac.flv"), std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = 13;
  for (int i = 0; i < 40; ++i) at += 11 + (bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]) + 4;
  const bool video = bytes[at] == 9;
  const std::size_t damagedBytes = 11 + (bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]) + 4;
  bytes[at + 1] = bytes[at + 2] = bytes[at + 3] = 0xFF;
  const TempFile damaged(bytes, ".flv");

  const ProcessResult infoRun = RunProcess({kFlv3, "info", damaged.Path(), "--json"});
  ASSERT_EQ(infoRun.exitCode, 0) << infoRun.err;
  const auto info = ParseJson(infoRun.out);
  ASSERT_TRUE(info);
  EXPECT_EQ(Member(*info, "resyncs")->number, 1);
  EXPECT_EQ(Member(*info, "skippedBytes")->number, static_cast<double>(damagedBytes));
  EXPECT_EQ(Member(*info, "timestampResets")->number, 0);

  auto count = [](const std::string& path, const char* stream) {
    const ProcessResult run = RunProcess({kFlv3, "packets", path, "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const auto json = ParseJson(run.out);
    return json ? json->Find(stream)->items.size() : 0;
  };
  EXPECT_EQ(count(damaged.Path(), "video"), count(Sample("h264_aac.flv"), "video") - (video ? 1 : 0));
  EXPECT_EQ(count(damaged.Path(), "audio"), count(Sample("h264_aac.flv"), "audio") - (video ? 0 : 1));
}

}  // namespace
