// The reading subcommands of flv3 run as a program: thumb writes the PNG of
// the sought picture, audio writes a WAV of the asked range, demo writes
// its folder and names it, and the failures exit as documented.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <png.h>
}

#include "platform/bstr.h"
#include "refhost/inspect.h"
#include "refhost/refhost.h"
#include "support/component_module.h"
#include "support/flv3_program.h"
#include "support/json_value.h"
#include "support/run_process.h"
#include "support/temp_file.h"

namespace {

const std::string kDataDir = VOZI_TEST_DATA_DIR;

std::uint32_t BigEndian32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (static_cast<std::uint32_t>(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}
std::uint32_t LittleEndian32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Width and height from a PNG's IHDR chunk; 0 x 0 when it is no PNG.
std::pair<std::uint32_t, std::uint32_t> PngSize(const std::vector<std::uint8_t>& png) {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 24 || !std::equal(kSignature, kSignature + 8, png.begin()) ||
      std::string(png.begin() + 12, png.begin() + 16) != "IHDR") {
    return {0, 0};
  }
  return {BigEndian32(png, 16), BigEndian32(png, 20)};
}

TEST(Flv3ReadingCli, ThumbWritesTheSoughtPictureInEachMode) {
  struct Row {
    int mode;
    double start;
  };
  // Key frames of demo.flv every second from 23 ms.
  for (const Row& row : {Row{0, 2500}, Row{1, 2023}, Row{2, 3023}}) {
    SCOPED_TRACE(row.mode);
    TempFile png(".png");
    const ProcessResult r = Flv3({"thumb", kDataDir + "/demo.flv", "--at", "2500", "--mode", std::to_string(row.mode),
                                  "-o", png.Path(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto json = ParseJson(r.out);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->Find("start")->number, row.start);
    EXPECT_EQ(json->Find("duration")->number, 40.0);
    EXPECT_EQ(PngSize(png.Read()), std::make_pair(320u, 240u));
  }
}

constexpr std::uint64_t kFnvStart = 14695981039346656037ULL;
std::uint64_t Fnv(std::uint64_t hash, std::uint8_t byte) { return (hash ^ byte) * 1099511628211ULL; }

// The RGB rows of a PNG as libpng reads them, hashed (FNV-1a, 64 bits); 0
// when it does not decode.
std::uint64_t PngPixelHash(const std::vector<std::uint8_t>& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) return 0;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return 0;
  }
  std::uint64_t hash = kFnvStart;
  for (std::uint8_t byte : rgb) hash = Fnv(hash, byte);
  return hash;
}

// The picture the component decodes after the same seek, as RGB rows and
// hashed alike; 0 when there is none.
std::uint64_t DecodedPictureHash(const std::string& sample, double at, LONG mode) {
  refhost::RegisterRefHostClasses();
  ComPtr<IFLVFile3> file;
  if (FAILED(CreateLinkedFLVFile3(IID_IFLVFile3, file.put_void())) || !file) return 0;
  const CBstr path(Utf8ToUtf16(sample));
  ComPtr<IUnknown> frame;
  if (FAILED(file->OpenFile(path.get())) || FAILED(file->put_SeekMode(mode)) || FAILED(file->Seek(at)) ||
      FAILED(file->ReadVideo(frame.put()))) {
    return 0;
  }
  auto picture = frame.As<IHostPictureFrame>();
  if (!picture) return 0;
  LONG width = 0, height = 0, capacity = 0;
  BYTE* data = nullptr;
  picture->get_Width(&width);
  picture->get_Height(&height);
  picture->get_Data(&data);
  picture->get_Capacity(&capacity);
  const LONG stride = refhost::Inspect(picture.get(), refhost::Property::Stride).value_or(width * 4);
  if (data == nullptr || width <= 0 || static_cast<std::int64_t>(stride) * height > capacity) return 0;
  std::uint64_t hash = kFnvStart;
  for (LONG y = 0; y < height; ++y) {
    const BYTE* row = data + static_cast<std::ptrdiff_t>(y) * stride;
    for (LONG x = 0; x < width; ++x) {
      for (int c : {2, 1, 0}) hash = Fnv(hash, row[4 * x + c]);  // BGRX to RGB
    }
  }
  return hash;
}

// A thumbnail holds exactly the pixels of the decoded picture, whatever
// the PNG's compression.
TEST(Flv3ReadingCli, ThumbPixelsAreThoseOfTheDecodedPicture) {
  struct Row {
    const char* sample;
    double at;
    LONG mode;
  };
  const Row rows[] = {{"demo.flv", 2500, 0}, {"h264_aac.flv", 1000, 0}, {"h264_bframes.flv", 1500, 1}, {"h263_mp3.flv", 700, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sample);
    const std::string sample = kDataDir + "/" + row.sample;
    TempFile png(".png");
    const ProcessResult r = Flv3({"thumb", sample, "--at", std::to_string(static_cast<int>(row.at)), "--mode",
                                  std::to_string(row.mode), "-o", png.Path()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::uint64_t expected = DecodedPictureHash(sample, row.at, row.mode);
    ASSERT_NE(expected, 0u);
    EXPECT_EQ(PngPixelHash(png.Read()), expected);
  }
}

TEST(Flv3ReadingCli, AudioWritesTheRangeAsWave) {
  TempFile wav(".wav");
  const ProcessResult r =
      Flv3({"audio", kDataDir + "/h263_mp3.flv", "-o", wav.Path(), "--from", "1000", "--to", "1500", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto json = ParseJson(r.out);
  ASSERT_TRUE(json);
  EXPECT_EQ(json->Find("sampleRate")->number, 22050);
  EXPECT_EQ(json->Find("channels")->number, 1);
  // 500 ms at 22050 Hz, within one even step of rounding.
  EXPECT_NEAR(json->Find("frames")->number, 11025, 2);
  EXPECT_NEAR(json->Find("startMs")->number, 1000, 0.1);

  const auto bytes = wav.Read();
  ASSERT_GE(bytes.size(), 44u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(LittleEndian32(bytes, 16), 16u);      // plain PCM format
  EXPECT_EQ(LittleEndian32(bytes, 24), 22050u);   // samples per second
  EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
  EXPECT_EQ(LittleEndian32(bytes, 40), json->Find("frames")->number * 2);
  EXPECT_EQ(LittleEndian32(bytes, 4), bytes.size() - 8);
}

TEST(Flv3ReadingCli, DemoWritesItsFolderAndNamesIt) {
  TempFile folder("-demo");
  const ProcessResult r = Flv3({"demo", "--out", folder.Path()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* name : {"info.json", "settings.xml", "packets.json", "thumb-mode0.png", "thumb-mode1.png",
                           "thumb-mode2.png", "audio.wav"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(folder.Path()) / name)) << name;
  }
  EXPECT_NE(r.out.find("wrote 7 files to " + std::filesystem::absolute(folder.Path()).string()), std::string::npos)
      << r.out;
  const auto text = ReadFileBytes(folder.Path() + "/packets.json");
  const auto packets = ParseJson(std::string(text.begin(), text.end()));
  ASSERT_TRUE(packets);
  // demo.flv: one black frame, 125 frames and the end-of-sequence tag; 217 AAC frames.
  EXPECT_EQ(packets->Find("video")->items.size(), 127u);
  EXPECT_EQ(packets->Find("audio")->items.size(), 217u);
  std::filesystem::remove_all(folder.Path());
}

TEST(Flv3ReadingCli, FailuresExitWithOneAndUsageErrorsWithTwo) {
  TempFile out(".png");
  TempFile missing(".flv");
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{"thumb", kDataDir + "/mp3_only.flv", "--at", "0", "-o", out.Path()}, 1},  // no video
      {{"audio", kDataDir + "/screen.flv", "-o", out.Path()}, 1},                // no audio
      {{"packets", missing.Path()}, 1},
      {{"demo", "--sample", missing.Path(), "--out", out.Path() + "-dir"}, 1},  // and no folder made
      {{"thumb", kDataDir + "/demo.flv", "--at", "0", "--mode", "3", "-o", out.Path()}, 2},
      {{"thumb", kDataDir + "/demo.flv", "-o", out.Path()}, 2},  // no --at
      {{"audio", kDataDir + "/demo.flv"}, 2},                    // no -o
  };
  for (const auto& [args, status] : cases) {
    const std::string line = CommandLine(args);
    const ProcessResult r = Flv3(args);
    EXPECT_EQ(r.exitCode, status) << line;
    EXPECT_FALSE(r.err.empty()) << line;
  }
  EXPECT_FALSE(std::filesystem::exists(out.Path() + "-dir"));
}

}  // namespace
