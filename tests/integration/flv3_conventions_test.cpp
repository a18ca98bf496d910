// flv3 as a command-line program people and scripts rely on: inputs that are
// no file are named as the system names them, a success code is never
// printed as an error code, bad values are usage errors (2), every command
// given --json prints a JSON object when it fails, the codecs' log lines
// only with -v, the help and --version, and an installed tree that hosts
// find with pkg-config or find_package.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/find_program.h"
#include "support/flv_builder.h"
#include "support/flv3_program.h"
#include "support/json_value.h"
#include "support/run_process.h"
#include "support/temp_file.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

const std::string kDataDir = VOZI_TEST_DATA_DIR;
const std::string kDemo = kDataDir + "/demo.flv";

// Messages are compared by part, so wording around the part may change without breaking a test.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(Flv3Conventions, InputsThatAreNoFileAreNamedBeforeTheComponentIsAsked) {
  TempFolder folder;
  const std::string missing = folder / "missing.flv";
  const std::string empty = folder / "empty.flv";
  const std::string garbage = folder / "garbage.flv";
  WriteFileBytes(empty, {});
  // Sixty-four letters are no FLV header, yet the file exists, can be read and is not empty. It
  // therefore passes the checks made beforehand and gets its answer from the component.
  WriteFileBytes(garbage, std::vector<std::uint8_t>(64, 'x'));
  const std::string out = folder / "out";
  // One unusable input with its error in both forms: hresult as the signed number in JSON, text as
  // the hexadecimal code and message on stderr.
  struct Row {
    std::string input;
    double hresult;
    std::string text;  // "0x... message" on stderr
  };
  const Row rows[] = {
      {missing, -2147024894.0, "0x80070002 no such file"},       // ERROR_FILE_NOT_FOUND
      {folder.Path(), -2147024891.0, "0x80070005 is a directory"},  // E_ACCESSDENIED
      {empty, -2147024858.0, "0x80070026 empty file"},           // ERROR_HANDLE_EOF
      {garbage, -2147220732.0, "0x80040304 File format error."},  // the component's own answer
  };
  for (const Row& row : rows) {
    // Five commands for each input, so that they all give the same message for the same cause. The
    // output names are filled in only because the commands require them.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"info", row.input},
                                                 {"packets", row.input},
                                                 {"thumb", row.input, "--at", "0", "-o", out + ".png"},
                                                 {"audio", row.input, "-o", out + ".wav"},
                                                 {"remux", row.input, out + ".flv"}}) {
      const ProcessResult r = Flv3(args);
      EXPECT_EQ(r.exitCode, 1) << CommandLine(args);
      EXPECT_TRUE(Contains(r.err, "cannot open " + row.input + ": " + row.text)) << CommandLine(args) << r.err;
    }
    const ProcessResult info = Flv3({"info", row.input, "--json"});
    const auto json = ParseJson(info.out);
    // ASSERT rather than EXPECT, since the lines below dereference these three keys.
    ASSERT_TRUE(json && json->Find("hresult") && json->Find("hresultHex") && json->Find("message")) << info.out;
    EXPECT_EQ(json->Find("hresult")->number, row.hresult) << row.input;
    // Joining the two JSON fields must give the text seen on stderr, which ties both reports to
    // the same code and wording.
    EXPECT_EQ(json->Find("hresultHex")->string + " " + json->Find("message")->string, row.text);
  }
}

TEST(Flv3Conventions, EveryCommandGivenJsonPrintsItsFailureAsJson) {
  TempFolder folder;
  const std::string missing = folder / "missing.flv";
  const std::string out = folder / "out";
  // A command line without --json and what its failure object must hold. hresult is optional
  // because some failures have no code from the component, and null must then be printed rather
  // than 0.
  struct Row {
    std::vector<std::string> args;
    int status;
    std::optional<double> hresult;  // nothing: null
    std::string message;            // a part of it
  };
  // Status 1 rows are commands that could not do their work, status 2 rows are command lines that
  // cannot be used. The latter have no hresult in any row, as nothing was asked of the component.
  const std::vector<Row> rows = {
      {{"packets", missing}, 1, -2147024894.0, "no such file"},
      // S_FALSE: no picture there, and no error code.
      {{"thumb", kDemo, "--at", "99999999", "-o", out + ".png"}, 1, 1.0, "no picture"},
      {{"audio", kDataDir + "/screen.flv", "-o", out + ".wav"}, 1, 1.0, "no usable audio"},
      {{"demo", "--sample", missing, "--out", out + "-demo"}, 1, std::nullopt, "no such file"},
      {{"remux", missing, out + ".flv"}, 1, -2147024894.0, "no such file"},
      {{"transcode", missing, out + ".flv"}, 1, -2147024894.0, "no such file"},
      {{"register", "--component", missing}, 1, std::nullopt, "cannot load the component module"},
      {{"unregister", "--component", missing}, 1, std::nullopt, "cannot load the component module"},
      {{"remux", kDemo, kDemo}, 2, std::nullopt, "is the input file"},
      {{"audio", kDemo, "-o", out + ".wav", "--from", "500", "--to", "100"}, 2, std::nullopt, "before --from"},
      {{"thumb", kDemo, "--at", "nan", "-o", out + ".png"}, 2, std::nullopt, "--at"},
      {{"bogus"}, 2, std::nullopt, "unknown command 'bogus'"},
  };
  // A copy of the row, because --json is appended to its arguments.
  for (Row row : rows) {
    row.args.push_back("--json");
    const ProcessResult r = Flv3(row.args);
    EXPECT_EQ(r.exitCode, row.status) << CommandLine(row.args);
    const auto json = ParseJson(r.out);
    ASSERT_TRUE(json && json->IsObject()) << CommandLine(row.args) << "stdout: " << r.out;
    // Compares the whole key list, so an extra key, a missing one or another order fails. Scripts
    // can rely on this shape for each command listed here.
    ASSERT_EQ(json->keys, (std::vector<std::string>{"status", "hresult", "message"})) << r.out;
    EXPECT_EQ(json->Find("status")->number, row.status) << r.out;
    if (row.hresult) {
      EXPECT_EQ(json->Find("hresult")->number, *row.hresult) << r.out;
    } else {
      EXPECT_TRUE(json->Find("hresult")->IsNull()) << r.out;
    }
    EXPECT_TRUE(Contains(json->Find("message")->string, row.message)) << r.out;
    // The message is the failure's line on stderr.
    EXPECT_TRUE(Contains(r.err, json->Find("message")->string)) << r.err;
  }
  // info keeps its own object, failure or not.
  const ProcessResult info = Flv3({"info", missing, "--json"});
  const auto json = ParseJson(info.out);
  ASSERT_TRUE(json);
  // The video key belongs to the info report, so its presence shows that info did not fall back to
  // the short failure object.
  EXPECT_NE(json->Find("video"), nullptr);
  EXPECT_EQ(json->Find("message")->string, "no such file");
}

TEST(Flv3Conventions, BadValuesAreUsageErrorsSaidPlainly) {
  // Only a name: nothing creates it, and each row checks afterwards that flv3 did not either.
  const std::string out = (fs::temp_directory_path() / "flv3-conventions-never-written").string();
  struct Row {
    std::vector<std::string> args;
    std::string said;
  };
  // The values nan and inf need rows of their own: number parsers such as strtod accept them, and
  // since comparisons with nan are false, a plain range test may not catch it.
  const std::vector<Row> rows = {
      {{"thumb", kDemo, "--at", "-5", "-o", out}, "'-5' is no time"},
      {{"thumb", kDemo, "--at", "nan", "-o", out}, "'nan' is no time"},
      {{"thumb", kDemo, "--at", "inf", "-o", out}, "'inf' is no time"},
      {{"audio", kDemo, "-o", out, "--from", "nan"}, "'nan' is no time"},
      {{"audio", kDemo, "-o", out, "--to", "-1"}, "'-1' is no time"},
      {{"audio", kDemo, "-o", out, "--from", "500", "--to", "100"}, "--to 100 is before --from 500"},
      {{"transcode", kDemo, out, "--fps", "0"}, "'0' is no frame rate: give frames per second above 0"},
      {{"transcode", kDemo, out, "--fps", "nan"}, "'nan' is no frame rate"},
      {{"transcode", kDemo, out, "--video", "vp6"}, "VP6 cannot be written: the reference host has no VP6 encoder"},
      {{"transcode", kDemo, out, "--video", "theora"}, "'theora' is no codec to encode"},
      {{"bogus"}, "unknown command 'bogus'; the commands are info, packets, thumb, audio, demo, remux, transcode"},
      {{"--component", "x.so", "bogus", "a.flv"}, "unknown command 'bogus'"},
  };
  for (const Row& row : rows) {
    const ProcessResult r = Flv3(row.args);
    EXPECT_EQ(r.exitCode, 2) << CommandLine(row.args);
    EXPECT_TRUE(Contains(r.err, row.said)) << CommandLine(row.args) << r.err;
    // These are the first digits of the largest double, which a range message can print in full,
    // over three hundred digits long.
    EXPECT_FALSE(Contains(r.err, "1797693")) << "DBL_MAX in full: " << r.err;
    // The parser's general complaint would hide which word was wrong; the message has to name the
    // unknown command instead.
    EXPECT_FALSE(Contains(r.err, "A subcommand is required")) << r.err;
    // A usage error is found before any output is opened, so no file may appear, not even an empty
    // one.
    EXPECT_FALSE(fs::exists(out)) << CommandLine(row.args);
  }
}

TEST(Flv3Conventions, ASuccessCodeIsNoErrorCode) {
  TempFile png(".png");
  const ProcessResult r = Flv3({"thumb", kDemo, "--at", "99999999", "-o", png.Path()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Contains(r.err, "no picture at that time")) << r.err;
  // S_FALSE has the value 1 and is a success code in COM. The exit status is still 1, because no
  // picture was written, but the code must not be shown as though it explained an error.
  EXPECT_FALSE(Contains(r.err, "0x00000001")) << r.err;
  // A file without video says so, as one without audio does for audio.
  const ProcessResult none = Flv3({"thumb", kDataDir + "/mp3_only.flv", "--at", "0", "-o", png.Path()});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_TRUE(Contains(none.err, "the file has no usable video")) << none.err;
  EXPECT_FALSE(Contains(none.err, "0x00000001")) << none.err;
}

TEST(Flv3Conventions, CodecLogLinesOnlyWhenVerbose) {
  TempFile out(".flv");
  // --no-progress keeps the progress bar off stderr, so the quiet run can be compared with an
  // empty string and a single stray log line fails it.
  const std::vector<std::string> transcode = {"transcode", kDataDir + "/h264_aac.flv", out.Path(), "--no-progress"};
  const ProcessResult quiet = Flv3(transcode);
  ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  std::vector<std::string> verbose = transcode;
  // -v is an option of the program and not of the command, so it is put in front of the word
  // transcode.
  verbose.insert(verbose.begin(), "-v");
  const ProcessResult loud = Flv3(verbose);
  ASSERT_EQ(loud.exitCode, 0) << loud.err;
  EXPECT_TRUE(Contains(loud.err, "[libx264 @")) << loud.err;
}

TEST(Flv3Conventions, HelpAndVersion) {
  const ProcessResult help = Flv3({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(Contains(help.out, "reads and writes FLV files")) << help.out;
  for (const char* status : {"Exit status: 0 success", "; 1 the component", "2 the command line cannot be used"}) {
    EXPECT_TRUE(Contains(help.out, status)) << status << "\n" << help.out;
  }
  const ProcessResult transcode = Flv3({"transcode", "--help"});
  EXPECT_EQ(transcode.exitCode, 0);
  EXPECT_TRUE(Contains(transcode.out, "h263,h264,screen")) << transcode.out;
  // VP6 is absent from the help for the same reason that --video vp6 is refused as a usage error:
  // there is no encoder for it.
  EXPECT_FALSE(Contains(transcode.out, "vp6")) << transcode.out;
  const ProcessResult version = Flv3({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // regex_match covers the whole output, so nothing but the name, three numbers and one line end
  // may be printed.
  EXPECT_TRUE(std::regex_match(version.out, std::regex("flv3 [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.out;
}

// The build folder holds bin/flv3.
TEST(Flv3Conventions, InstalledTreeRunsAndHostsFindIt) {
  // Two steps up from bin/flv3 leads to the folder that cmake --install takes as its build tree.
  const fs::path build = fs::path(kFlv3).parent_path().parent_path();
  TempFolder folder;
  const fs::path prefix = fs::path(folder / "prefix");
  const ProcessResult install = RunProcess({FindProgram("cmake"), "--install", build.string(), "--prefix", prefix.string()});
  ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
  for (const char* file : {"bin/flv3", "lib/libvoziridarud3.so", "lib/libvozi_platform.so", "include/voziridarud3/voziridarud3.h",
                           "share/flv3/demo.flv", "lib/pkgconfig/voziridarud3.pc",
                           "lib/cmake/VoziRIDArud3/VoziRIDArud3Config.cmake",
                           "lib/cmake/VoziRIDArud3/VoziRIDArud3ConfigVersion.cmake"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
  }
  const std::string installed = (prefix / "bin/flv3").string();
  const ProcessResult version = RunProcess({installed, "--version"});
  const ProcessResult ours = Flv3({"--version"});
  EXPECT_EQ(version.exitCode, 0) << version.err;
  // The installed program must report the version of the one under test, which shows that the
  // install did not pick up a stale binary of another version.
  EXPECT_EQ(version.out, ours.out);
  // The installed demo finds the installed sample and the installed module.
  const ProcessResult demo = RunProcess({installed, "demo", "--out", folder / "demo"});
  EXPECT_EQ(demo.exitCode, 0) << demo.err;
  EXPECT_TRUE(Contains(demo.out, "== " + (prefix / "share/flv3/demo.flv").string() + " ")) << demo.out;

  // Set through env, the search path applies to this one run and leaves the test process
  // unchanged.
  const ProcessResult pc = RunProcess({"/usr/bin/env", "PKG_CONFIG_PATH=" + (prefix / "lib/pkgconfig").string(),
                                       FindProgram("pkg-config"), "--variable=module", "voziridarud3"});
  ASSERT_EQ(pc.exitCode, 0) << pc.err;
  // pkg-config ends its answer with a line break, which is cut off first. equivalent compares the
  // files and not the spelling, so a path with .. or a symbolic link in it still matches.
  EXPECT_TRUE(fs::equivalent(fs::path(pc.out.substr(0, pc.out.find('\n'))), prefix / "lib/libvoziridarud3.so")) << pc.out;

  // A host's project: find_package, then a file compiled against the
  // installed headers alone.
  const fs::path host = fs::path(folder / "host");
  fs::create_directories(host);
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // cmake reads it. The project's last line writes the module path found by find_package to
  // found.txt for the check below.
  std::ofstream(host / "CMakeLists.txt") << "cmake_minimum_required(VERSION 3.25)\n"
                                            "project(host CXX)\n"
                                            "set(CMAKE_CXX_STANDARD 20)\n"
                                            "find_package(VoziRIDArud3 0.1 REQUIRED)\n"
                                            "add_library(host STATIC host.cpp)\n"
                                            "target_link_libraries(host PRIVATE VoziRIDArud3::headers)\n"
                                            "file(WRITE ${CMAKE_BINARY_DIR}/found.txt \"${VoziRIDArud3_MODULE}\")\n";
  // Goes into a static library, which is compiled but not linked. That tests whether the installed
  // headers suffice on their own, without the module on a link line.
  std::ofstream(host / "host.cpp") << "#include <voziridarud3/voziridarud3.h>\n"
                                      "const IID* Wanted() { return &IID_IFLVFile3; }\n";
  const fs::path hostBuild = fs::path(folder / "host-build");
  const ProcessResult configure = RunProcess({FindProgram("cmake"), "-S", host.string(), "-B", hostBuild.string(),
                                              "-G", "Ninja", "-DCMAKE_PREFIX_PATH=" + prefix.string()});
  ASSERT_EQ(configure.exitCode, 0) << configure.out << configure.err;
  // file(WRITE) adds no line break, so the bytes of the file are the path itself. The file exists
  // only once configuring has succeeded, hence the ASSERT before it.
  const auto found = ReadFileBytes((hostBuild / "found.txt").string());
  EXPECT_TRUE(fs::equivalent(fs::path(std::string(found.begin(), found.end())), prefix / "lib/libvoziridarud3.so"));
  const ProcessResult compiled = RunProcess({FindProgram("cmake"), "--build", hostBuild.string()});
  EXPECT_EQ(compiled.exitCode, 0) << compiled.out << compiled.err;
}

TEST(Flv3Conventions, CommandsWithoutAReportPrintOneObjectWithJson) {
  TempFolder folder;
  const ProcessResult demo = Flv3({"demo", "--out", folder / "demo", "--json"});
  ASSERT_EQ(demo.exitCode, 0) << demo.err;
  const auto tour = ParseJson(demo.out);
  ASSERT_TRUE(tour && tour->IsObject()) << demo.out;
  EXPECT_EQ(tour->keys, (std::vector<std::string>{"sample", "folder", "files"}));
  EXPECT_EQ(tour->Find("files")->items.size(), 7u);
  EXPECT_TRUE(fs::equivalent(tour->Find("folder")->string, folder / "demo"));

  // Points the registry at a file in the temporary folder, so the test does not touch the store
  // that the user's own programs read.
  const std::string store = "VOZI_REGISTRY_FILE=" + (folder / "registry");
  // The order matters: unregister works on the store that register has just written.
  for (const char* command : {"register", "unregister"}) {
    const ProcessResult r = RunProcess({"/usr/bin/env", store, kFlv3, command, "--json"});
    ASSERT_EQ(r.exitCode, 0) << command << r.err;
    const auto json = ParseJson(r.out);
    ASSERT_TRUE(json && json->IsObject()) << r.out;
    EXPECT_EQ(json->Find("registryStore")->string, folder / "registry") << r.out;
    EXPECT_TRUE(fs::equivalent(json->Find("module")->string, fs::path(kFlv3).parent_path().parent_path() / "lib" / "libvoziridarud3.so"));
  }
}

#if defined(VOZI_FAILING_READS_PATH)  // the reads fail through LD_PRELOAD
namespace {

// pcm.flv in folder: 1.2 MB of 16-bit stereo PCM in 300 tags, far more than
// one read brings.
std::string WritePcmFile(const TempFolder& folder) {
  FlvBuilder pcm;
  pcm.Header(true, false);
  // A tag of 4096 bytes holds 1024 stereo frames of 16 bits, about 23 ms at 44100 Hz, which gives
  // the timestamp step. All 300 make 1,228,800 bytes of sound.
  for (std::uint32_t i = 0; i < 300; ++i) pcm.AudioTag(i * 23, AudioFlags(3, 3, 1, 1), FlvBytes(4096, 0x11));
  const std::string path = folder / "pcm.flv";
  WriteFileBytes(path, pcm.Bytes());
  return path;
}

// The flv3 command line to run with the reads of files failing (EIO) after
// the first n.
std::vector<std::string> WithReadsFailingAfter(int n, const std::vector<std::string>& command) {
  // env replaces the variable as a whole, so options already set are kept by putting them in front
  // with a colon: a=1 becomes a=1:verify_asan_link_order=0. An unset or empty variable adds
  // nothing.
  const char* inherited = std::getenv("ASAN_OPTIONS");
  const std::string asanOptions = inherited != nullptr && *inherited != '\0' ? std::string(inherited) + ":" : "";
  // The variables are set by env for the program it starts, so the preloaded library acts on flv3
  // and not on the test process.
  std::vector<std::string> argv = {"/usr/bin/env", "LD_PRELOAD=" VOZI_FAILING_READS_PATH,
                                   "VOZI_FAIL_READS_AFTER=" + std::to_string(n),
                                   // The sanitizers' runtime need not come first here.
                                   "ASAN_OPTIONS=" + asanOptions + "verify_asan_link_order=0", kFlv3};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

}  // namespace

// A file the user may not read is told as such before the component is
// asked, which would read it as empty and answer a format error.
TEST(Flv3Conventions, AnInputTheUserMayNotReadIsNamedSo) {
  const std::string input = kDataDir + "/h264_aac.flv";
  TempFolder folder;
  const char* inherited = std::getenv("ASAN_OPTIONS");
  const std::string asanOptions = inherited != nullptr && *inherited != '\0' ? std::string(inherited) + ":" : "";
  for (const std::vector<std::string>& command : {std::vector<std::string>{"info", input},
                                                  {"packets", input},
                                                  {"remux", input, folder / "out.flv"}}) {
    // The preloaded fopen compares names character by character, so the denied path has to be
    // spelt exactly as the command receives it.
    std::vector<std::string> argv = {"/usr/bin/env", "LD_PRELOAD=" VOZI_FAILING_READS_PATH, "VOZI_DENY_OPEN=" + input,
                                     "ASAN_OPTIONS=" + asanOptions + "verify_asan_link_order=0", kFlv3};
    argv.insert(argv.end(), command.begin(), command.end());
    const ProcessResult r = RunProcess(argv);
    EXPECT_EQ(r.exitCode, 1) << CommandLine(command);
    // The reason comes from strerror, so the test expects the system's own wording and not a copy
    // of it.
    EXPECT_TRUE(Contains(r.err, "cannot open " + input + ": 0x80070005 " + std::strerror(EACCES)))
        << CommandLine(command) << r.err;
  }
  // remux must fail before it creates its output, so nothing may be in the folder, a temporary
  // file included.
  EXPECT_TRUE(folder.Names().empty());
}

// Reads of the file fail with EIO after the first n; every n is tried until
// the command succeeds. Wherever reading stops, the one JSON object on stdout
// says so with the failure's fields, also after the result was printed.
TEST(Flv3Conventions, ReadsThatStopHalfWayAreSaidInTheJsonPrinted) {
  TempFolder folder;
  const std::string wav = folder / "out.wav";
  const std::string pcmFile = WritePcmFile(folder);
  // Compressed reads report the failure; decoded audio ends its reads at a
  // tag that cannot be read, as at the end of the stream.
  const std::vector<std::pair<std::vector<std::string>, bool>> commands = {
      {{"packets", kDataDir + "/h264_aac.flv", "--json"}, true},
      {{"audio", pcmFile, "-o", wav, "--json"}, false},
  };
  // The flag says whether a failure must be seen after the result was printed. It is required for
  // packets only; decoded audio takes an unreadable tag for the end of the stream.
  for (const auto& [command, stopsAfterPrinting] : commands) {
    int stoppedAfterPrinting = 0;
    bool succeeded = false;
    // Each run is a new process with its own count of reads, so n = 0 fails the very first read
    // and each step gets one read further. The bound of 100 keeps a command that never succeeds
    // from looping for ever.
    for (int n = 0; n < 100 && !succeeded; ++n) {
      const std::vector<std::string> argv = WithReadsFailingAfter(n, command);
      const ProcessResult r = RunProcess(argv);
      const std::string what = CommandLine(argv);
      const auto json = ParseJson(r.out);
      ASSERT_TRUE(json && json->IsObject()) << what << "\nstdout: " << r.out << "\nstderr: " << r.err;
      succeeded = r.exitCode == 0;
      if (succeeded) {
        // A missing status key marks success: the failure's fields are added only when something
        // went wrong.
        EXPECT_EQ(json->Find("status"), nullptr) << what << r.out;
        EXPECT_EQ(r.err, "") << what;
        continue;
      }
      EXPECT_EQ(r.exitCode, 1) << what << r.err;
      ASSERT_NE(json->Find("status"), nullptr) << what << r.out;
      EXPECT_EQ(json->Find("status")->number, 1) << what;
      ASSERT_NE(json->Find("message"), nullptr) << what << r.out;
      EXPECT_TRUE(Contains(r.err, json->Find("message")->string)) << what << r.err;
      // A failure before any result gives just the three keys status, hresult and message. More
      // keys mean that the result was already being printed and the failure was added to the same
      // object.
      const bool printedResult = json->keys.size() > 3;
      if (printedResult) {
        ++stoppedAfterPrinting;
        ASSERT_GE(json->keys.size(), 3u);
        // The failure's fields come last, in the same order as in the short object, so one reader
        // can handle both.
        EXPECT_EQ(std::vector<std::string>(json->keys.end() - 3, json->keys.end()),
                  (std::vector<std::string>{"status", "hresult", "message"}))
            << what << r.out;
        EXPECT_TRUE(json->Find("hresult")->IsNumber()) << what << r.out;
      }
    }
    // Without this the loop could end at its bound with each run failing, and the success checks
    // would never have run.
    EXPECT_TRUE(succeeded) << CommandLine(command);
    if (stopsAfterPrinting) {
      EXPECT_GT(stoppedAfterPrinting, 0) << CommandLine(command) << ": no failure came after the result was printed";
    }
  }
}

// A read that fails in the loop over the samples is said with the text the
// component left for it, whichever read it is.
TEST(Flv3Conventions, ASampleReadThatFailsIsSaidWithTheComponentsText) {
  TempFolder folder;
  const std::string input = WritePcmFile(folder);
  // Each command with the text it must print when a sample read fails. The same code and message
  // stand in both, while the words before them name the step that stopped.
  const std::vector<std::pair<std::vector<std::string>, std::string>> commands = {
      {{"remux", input, folder / "out.flv"}, "flv3: ReadAudioSamples failed: 0x80040304 File format error.;"},
      {{"packets", input}, "flv3: reading audio stopped: 0x80040304 File format error.\n"},
  };
  for (const auto& [command, said] : commands) {
    int failedInTheLoop = 0;
    // Each run is expected to fail, so the file must need more than 12 reads. The PCM file is that
    // large for this reason; a smaller file or a higher bound would let a run succeed and fail the
    // test.
    for (int n = 1; n <= 12; ++n) {
      const std::vector<std::string> argv = WithReadsFailingAfter(n, command);
      const ProcessResult r = RunProcess(argv);
      // With a small n the reads already run out while the file is opened, which gives another
      // message and is not what is tested here.
      if (Contains(r.err, "cannot open")) continue;
      ++failedInTheLoop;
      EXPECT_EQ(r.exitCode, 1) << CommandLine(argv) << r.err;
      EXPECT_TRUE(Contains(r.err, said)) << CommandLine(argv) << r.err;
    }
    // Guards against an empty pass: if all the runs had stopped at opening, no check in the loop
    // would have been made.
    EXPECT_GT(failedInTheLoop, 0) << CommandLine(command);
  }
}
#endif
