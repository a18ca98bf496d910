// flv3 never destroys or misreports an output: an output that is the input
// file (by name, hard link or symbolic link) is refused with exit 2; a run
// that fails while writing (a full disk, a small filesystem) exits 1 with a
// message and leaves an existing target as it was, with no half-written
// file beside it; byte counts are never negative.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include "support/flv3_program.h"
#include "support/json_value.h"
#include "support/run_process.h"
#include "support/temp_file.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

const std::string kDataDir = VOZI_TEST_DATA_DIR;

// flv3 on a filesystem that takes at most kib KiB per file: writes beyond
// fail as on a full disk.
ProcessResult Flv3OnSmallDisk(int kib, std::vector<std::string> args) {
  std::vector<std::string> argv = {"/bin/bash", "-c", "trap '' XFSZ; ulimit -f " + std::to_string(kib) + "; exec \"$@\"",
                                   "bash", kFlv3};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv);
}


// Every command that writes a file, with OUT where its output goes.
std::vector<std::vector<std::string>> Writers(const std::string& in, const std::string& out) {
  return {{"remux", in, out},
          {"transcode", in, out},
          {"thumb", in, "--at", "500", "-o", out},
          {"audio", in, "-o", out},
          {"info", in, "--save-settings", out}};
}

TEST(Flv3Output, AnOutputThatIsTheInputIsRefused) {
  TempFolder folder;
  const std::string input = folder / "s.flv";
  fs::copy_file(kDataDir + "/h264_aac.flv", input);
  const auto original = ReadFileBytes(input);
  fs::create_hard_link(input, folder / "hard.flv");
  fs::create_symlink(input, folder / "soft.flv");
  for (const std::string& out : {input, folder / "hard.flv", folder / "soft.flv", folder / "./s.flv"}) {
    for (const auto& args : Writers(input, out)) {
      const ProcessResult r = Flv3(args);
      EXPECT_EQ(r.exitCode, 2) << CommandLine(args);
      EXPECT_NE(r.err.find("is the input file"), std::string::npos) << CommandLine(args) << r.err;
      EXPECT_EQ(ReadFileBytes(input), original) << CommandLine(args);
    }
  }
  // The symbolic link's way round too: the link as input, its file as output.
  const ProcessResult r = Flv3({"remux", folder / "soft.flv", input});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(ReadFileBytes(input), original);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"hard.flv", "s.flv", "soft.flv"}));
}

TEST(Flv3Output, AFailedWriteLeavesTheTargetAsItWas) {
  TempFolder folder;
  const std::string input = kDataDir + "/h264_aac.flv";
  const std::string out = folder / "out";
  const std::vector<std::uint8_t> before = {'k', 'e', 'e', 'p'};
  // 4 KiB per file: every output of these commands is larger.
  for (const auto& args : Writers(input, out)) {
    WriteFileBytes(out, before);
    const ProcessResult r = Flv3OnSmallDisk(4, args);
    EXPECT_EQ(r.exitCode, 1) << CommandLine(args) << r.err;
    EXPECT_NE(r.err.find("flv3: "), std::string::npos) << CommandLine(args);
    EXPECT_EQ(ReadFileBytes(out), before) << CommandLine(args);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"out"}) << CommandLine(args);
    // The message is about the target the user named, never the temporary file.
    EXPECT_NE(r.err.find(out), std::string::npos) << CommandLine(args) << r.err;
    EXPECT_EQ(r.err.find(".out."), std::string::npos) << CommandLine(args) << r.err;
  }
}

// The outputs flv3 writes itself (the component reports its own failures)
// say what the system refused: a file too large for the filesystem's limit,
// a full device.
TEST(Flv3Output, AWriteFailureGivesTheSystemsReason) {
  TempFolder folder;
  const std::string input = kDataDir + "/h264_aac.flv";
  const std::string out = folder / "out";
  auto own = [&](const std::string& target) {
    return std::vector<std::vector<std::string>>{{"thumb", input, "--at", "500", "-o", target},
                                                 {"audio", input, "-o", target},
                                                 {"info", input, "--save-settings", target}};
  };
  for (const auto& args : own(out)) {
    const ProcessResult r = Flv3OnSmallDisk(4, args);
    EXPECT_EQ(r.exitCode, 1) << CommandLine(args);
    EXPECT_NE(r.err.find("cannot write " + out + ": " + std::strerror(EFBIG)), std::string::npos)
        << CommandLine(args) << r.err;
  }
  for (const auto& args : own("/dev/full")) {
    const ProcessResult r = Flv3(args);
    EXPECT_EQ(r.exitCode, 1) << CommandLine(args);
    EXPECT_NE(r.err.find(std::string("cannot write /dev/full: ") + std::strerror(ENOSPC)), std::string::npos)
        << CommandLine(args) << r.err;
    // libpng's own report is not printed beside flv3's.
    EXPECT_EQ(r.err.find("libpng error"), std::string::npos) << r.err;
  }
}

TEST(Flv3Output, AFullDeviceIsAFailureWithoutNegativeCounts) {
  for (const char* command : {"remux", "transcode"}) {
    const ProcessResult r = Flv3({command, kDataDir + "/h264_aac.flv", "/dev/full"});
    EXPECT_EQ(r.exitCode, 1) << command;
    EXPECT_NE(r.err.find("CloseFile of the output failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("File access error."), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("-1"), std::string::npos) << r.out;
  }
  // A device that takes everything: success, and no size to report.
  const ProcessResult r = Flv3({"remux", kDataDir + "/h264_aac.flv", "/dev/null", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto json = ParseJson(r.out);
  ASSERT_TRUE(json);
  EXPECT_EQ(json->Find("bytes")->number, 0);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// A result printed to a full device is lost: the run fails and says why,
// once, whether the command checks its listing itself (packets) or not.
TEST(Flv3Output, AResultThatCannotBeWrittenIsAFailure) {
  TempFolder folder;
  const std::string input = kDataDir + "/h264_aac.flv";
  const std::vector<std::vector<std::string>> commands = {
      {"info", input}, {"info", input, "--json"}, {"packets", input}, {"remux", input, folder / "out.flv"}};
  for (const auto& args : commands) {
    std::vector<std::string> argv = {"/bin/bash", "-c", "exec \"$@\" > /dev/full", "bash", kFlv3};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult r = RunProcess(argv);
    EXPECT_EQ(r.exitCode, 1) << CommandLine(args) << r.err;
    EXPECT_NE(r.err.find("cannot write the"), std::string::npos) << CommandLine(args) << r.err;
    EXPECT_EQ(r.err.find("cannot write the"), r.err.rfind("cannot write the")) << CommandLine(args) << r.err;
  }
  const ProcessResult r = RunProcess({"/bin/bash", "-c", "exec \"$@\" > /dev/full", "bash", kFlv3, "info", input});
  EXPECT_NE(r.err.find(std::string("cannot write the output: ") + std::strerror(ENOSPC)), std::string::npos) << r.err;
}

TEST(Flv3Output, ASuccessfulRunReplacesTheTargetWhole) {
  TempFolder folder;
  const std::string out = folder / "out.flv";
  WriteFileBytes(out, {'o', 'l', 'd'});
  // Through a symbolic link the file it names is replaced, not the link.
  fs::create_symlink(out, folder / "link.flv");
  const ProcessResult r = Flv3({"remux", kDataDir + "/h264_aac.flv", folder / "link.flv", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(folder / "link.flv"));
  const auto json = ParseJson(r.out);
  ASSERT_TRUE(json);
  EXPECT_EQ(json->Find("bytes")->number, static_cast<double>(fs::file_size(out)));
  EXPECT_GT(fs::file_size(out), 40000u);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"link.flv", "out.flv"}));
}

#ifndef _WIN32
// Signals are POSIX.
// A run stopped by a signal while it writes leaves the old target and no
// temporary file: the signal is sent once the temporary file exists.
TEST(Flv3Output, AnInterruptedRunLeavesTheTargetAsItWas) {
  // The handler removes the temporary file by its name in the system's
  // form, whatever the characters of the target's name.
  for (const std::string name : {"out.flv", "ausgabe-\xc3\xbc\xe6\x97\xa5.flv"}) {
    SCOPED_TRACE(name);
    TempFolder folder;
    const std::string out = folder / name;
    const std::vector<std::uint8_t> before = {'o', 'l', 'd'};
    WriteFileBytes(out, before);
    std::vector<std::string> args = {kFlv3, "transcode", kDataDir + "/demo.flv", out, "--no-progress"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    bool seen = false;
    int status = 0;
    while (!seen && waitpid(pid, &status, WNOHANG) == 0) {
      seen = folder.Names().size() > 1;
      if (!seen) std::this_thread::yield();
    }
    if (seen) {
      kill(pid, SIGTERM);
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
      EXPECT_EQ(ReadFileBytes(out), before);
    } else {
      // The run ended before its temporary file was seen: it must have put
      // the whole output in place.
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_EQ(folder.Names(), std::vector<std::string>{name});
  }
}
#endif

// One MP3 tag stamped 1,868,657,769 ms: the audio before it is silence
// that a WAV file of decoded PCM cannot hold whole.
TEST(Flv3Output, AudioLongerThanAWavHoldsIsRefusedAndARangeIsStreamed) {
  TempFolder folder;
  const std::string input = folder / "far.flv";
  WriteFileBytes(input, {0x46, 0x4c, 0x56, 0x01, 0x04, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00,
                         0x08, 0x00, 0x00, 0x09, 0x61, 0x74, 0x69, 0x6f, 0x00, 0x00, 0x00, 0x24, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14});
  const std::string wav = folder / "far.wav";
  const ProcessResult refused = Flv3({"audio", input, "-o", wav});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("longer than a WAV file can hold"), std::string::npos) << refused.err;
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"far.flv"});

  // A minute of it: 11025 Hz, one channel, 8 bits, every byte of it written.
  const ProcessResult minute = Flv3({"audio", input, "-o", wav, "--to", "60000", "--json"});
  ASSERT_EQ(minute.exitCode, 0) << minute.err;
  const auto json = ParseJson(minute.out);
  ASSERT_TRUE(json);
  EXPECT_EQ(json->Find("frames")->number, 661500);
  const auto bytes = ReadFileBytes(wav);
  ASSERT_EQ(bytes.size(), 44u + 661500u);
  const std::uint32_t riff = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24;
  const std::uint32_t data = bytes[40] | bytes[41] << 8 | bytes[42] << 16 | bytes[43] << 24;
  EXPECT_EQ(riff, bytes.size() - 8);
  EXPECT_EQ(data, 661500u);
  EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
}

}  // namespace
