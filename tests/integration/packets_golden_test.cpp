// Golden listings: `flv3 packets --json` of every sample file, one delivery
// per line, compared with the listing committed in tests/data/golden. A change
// in what the component delivers (times, sizes, key flags, order) shows up as
// a diff of that file. Set VOZI_UPDATE_GOLDEN=1 to write the listings anew.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/flv3_program.h"
#include "support/json_value.h"
#include "support/run_process.h"

namespace {

const std::string kDataDir = VOZI_TEST_DATA_DIR;

const char* const kSamples[] = {"h264_aac.flv", "h263_mp3.flv", "screen.flv", "h264_bframes.flv",
                                "mp3_only.flv", "aac_only.flv", "demo.flv", "pcm_s16le.flv",
                                "adpcm.flv", "nellymoser_16k.flv", "nellymoser_8k.flv", "nellymoser.flv",
                                "alaw.flv", "mulaw.flv", "speex.flv"};

std::string Scalar(const JsonValue& v) {
  switch (v.type) {
    case JsonValue::Type::kNull: return "null";
    case JsonValue::Type::kBool: return v.boolean ? "true" : "false";
    case JsonValue::Type::kString: return v.string;
    case JsonValue::Type::kNumber: {
      char text[32];
      const auto end = std::to_chars(text, text + sizeof text, v.number).ptr;
      return std::string(text, end);
    }
    default: return "?";
  }
}

// One line per delivery: the stream, then every member in the order printed.
std::string Listing(const JsonValue& packets) {
  std::string out;
  for (std::size_t s = 0; s < packets.keys.size(); ++s) {
    for (const JsonValue& packet : packets.items[s].items) {
      out += packets.keys[s];
      for (std::size_t m = 0; m < packet.keys.size(); ++m) {
        out += ' ' + packet.keys[m] + '=' + Scalar(packet.items[m]);
      }
      out += '\n';
    }
  }
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class PacketsGolden : public testing::TestWithParam<const char*> {};

TEST_P(PacketsGolden, ListingMatchesTheCommittedOne) {
  const std::string sample = GetParam();
  const ProcessResult r = RunProcess({kFlv3, "packets", kDataDir + "/" + sample, "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto json = ParseJson(r.out);
  ASSERT_TRUE(json && json->IsObject()) << r.out.substr(0, 200);
  const std::string listing = Listing(*json);
  ASSERT_FALSE(listing.empty());

  const std::string goldenPath = kDataDir + "/golden/" + sample + ".packets.txt";
  if (const char* update = std::getenv("VOZI_UPDATE_GOLDEN"); update && *update == '1') {
    std::ofstream(goldenPath, std::ios::binary) << listing;
  }
  const std::string golden = ReadFile(goldenPath);
  ASSERT_FALSE(golden.empty()) << "no listing at " << goldenPath;
  if (listing == golden) return;
  // Name the first line that differs rather than printing two long texts.
  std::istringstream a(listing), b(golden);
  std::string got, want;
  for (int line = 1;; ++line) {
    const bool moreGot = static_cast<bool>(std::getline(a, got));
    const bool moreWant = static_cast<bool>(std::getline(b, want));
    if (!moreGot && !moreWant) break;
    if (!moreGot || !moreWant || got != want) {
      FAIL() << sample << " line " << line << ": got '" << (moreGot ? got : "<end>") << "', golden '"
             << (moreWant ? want : "<end>") << "'";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, PacketsGolden, testing::ValuesIn(kSamples),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (c == '.') c = '_';
                           }
                           return name;
                         });

}  // namespace
