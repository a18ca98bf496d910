// The Windows side of the tests' process runner: arguments reach the child
// unchanged through its command line, both outputs and the exit code come
// back.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "support/run_process.h"

namespace {

std::string Utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::string ThisProgram() {
  wchar_t path[MAX_PATH];
  return GetModuleFileNameW(nullptr, path, MAX_PATH) ? Utf8(path) : std::string();
}

std::string Cmd() {
  wchar_t dir[MAX_PATH];
  return GetSystemDirectoryW(dir, MAX_PATH) ? Utf8(dir) + "\\cmd.exe" : std::string();
}

// The test program itself is the child: GoogleTest repeats its filter as
// given, so the filter shows what arrived (ASCII: a child's narrow arguments
// are in its ANSI code page; its text output ends lines in CR LF).
TEST(RunProcess, ArgumentsArriveUnchanged) {
  const std::string self = ThisProgram();
  ASSERT_FALSE(self.empty());
  const std::vector<std::string> filters = {
      "No.Such", "two words", "a\"quote", "back\\slash", "ends in\\", "tail\\\"q", "\\\\\"x\" \\",
  };
  for (const std::string& filter : filters) {
    const ProcessResult r = RunProcess({self, "--gtest_filter=" + filter});
    EXPECT_EQ(r.exitCode, 0) << filter;
    EXPECT_NE(r.out.find("Google Test filter = " + filter + "\r\n"), std::string::npos) << filter << "\n" << r.out;
  }
}

TEST(RunProcess, ExitCodeAndBothOutputs) {
  const std::string cmd = Cmd();
  ASSERT_FALSE(cmd.empty());
  const ProcessResult exit3 = RunProcess({cmd, "/c", "exit 3"});
  EXPECT_EQ(exit3.exitCode, 3);
  const ProcessResult both = RunProcess({cmd, "/c", "echo out& echo err 1>&2"});
  EXPECT_EQ(both.exitCode, 0);
  EXPECT_NE(both.out.find("out"), std::string::npos);
  EXPECT_EQ(both.out.find("err"), std::string::npos);
  EXPECT_NE(both.err.find("err"), std::string::npos);
}

TEST(RunProcess, ProgramThatCannotStart) {
  const ProcessResult r = RunProcess({"C:\\no\\such\\program.exe"});
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(RunProcess({}).exitCode, -1);
}

}  // namespace
