// Which flv3 commands load FFmpeg: opening a file sets up the decoders but
// decodes nothing, so `info` must not map the codec libraries; `thumb`,
// which decodes, shows that the probe sees them when they are loaded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/flv3_program.h"
#include "support/run_process.h"
#include "support/temp_file.h"

namespace {

const std::string kDataDir = VOZI_TEST_DATA_DIR;

// Whether the dynamic loader reported loading libavcodec while flv3 ran args.
bool LoadsLibavcodec(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/env", "LD_DEBUG=files", kFlv3};
  argv.insert(argv.end(), args.begin(), args.end());
  const ProcessResult r = RunProcess(argv);
  EXPECT_EQ(r.exitCode, 0) << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
  return r.err.find("file=libavcodec.so") != std::string::npos;
}

TEST(Flv3CodecLoading, InfoLoadsNoCodecLibraryAndDecodingDoes) {
  for (const char* name : {"h264_aac.flv", "h263_mp3.flv", "screen.flv", "aac_only.flv", "mp3_only.flv", "demo.flv"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(LoadsLibavcodec({"info", kDataDir + "/" + name, "--no-progress"}));
  }
  TempFile png(".png");
  EXPECT_TRUE(LoadsLibavcodec({"thumb", kDataDir + "/h264_aac.flv", "--at", "1000", "-o", png.Path()}));
}

}  // namespace
