// flv3: a command-line host for the FLV component.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <iostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec_log.h"
#include "commands.h"
#include "component_session.h"
#include "failure.h"
#include "file_names.h"
#include "output_file.h"
#include "process_setup.h"

namespace {

#ifndef FLV3_VERSION
#define FLV3_VERSION "unknown"
#endif

constexpr const char* kExitStatuses =
    "Exit status: 0 success; 1 the component, a host object or a file reported a failure;\n"
    "2 the command line cannot be used (unknown command or option, bad value, an output that is the input).\n"
    "With --json a failed command prints {\"status\", \"hresult\", \"message\"} on stdout, or ends the result it\n"
    "printed with those fields.";

// Passes everything to the stream buffer it wraps and remembers whether
// anything went through, so that main knows whether a command printed a result.
class WatchedBuffer final : public std::streambuf {
 public:
  // Output is gathered here and reaches target in large pieces: a JSON
  // listing is many small writes, each a call into the C library otherwise.
  explicit WatchedBuffer(std::streambuf* target) : target_(target) { setp(buffer_, buffer_ + sizeof buffer_); }
  WatchedBuffer(const WatchedBuffer&) = delete;
  WatchedBuffer& operator=(const WatchedBuffer&) = delete;
  ~WatchedBuffer() override { Drain(); }
  bool Written() const { return written_ || pptr() != pbase(); }

 protected:
  int_type overflow(int_type c) override {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return Drain() && target_->pubsync() == 0 ? 0 : -1; }

 private:
  bool Drain() {
    const std::streamsize pending = pptr() - pbase();
    if (pending == 0) return true;
    written_ = true;
    const bool whole = target_->sputn(pbase(), pending) == pending;
    setp(buffer_, buffer_ + sizeof buffer_);
    return whole;
  }

  std::streambuf* target_;
  bool written_ = false;
  char buffer_[1 << 16];
};

// The first argument that is neither an option nor --component's value: the
// command the user meant; empty when there is none.
std::string_view NamedCommand(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--component") {
      ++i;
    } else if (!arg.starts_with("-")) {
      return arg;
    }
  }
  return {};
}

bool Asked(int argc, char** argv, std::string_view flag) {
  return std::any_of(argv + 1, argv + argc, [&](const char* arg) { return arg == flag; });
}

std::string CommandList() {
  std::string list;
  for (const flv3::CommandSpec& entry : flv3::AllCommands()) list += (list.empty() ? "" : ", ") + std::string(entry.name);
  return list;
}

int Run(int argc, char** argv) {
  const flv3::ProcessSetup setup;
  CLI::App app{"flv3: reads and writes FLV files through the VoziRIDArud3 component, as a video editor does"};
  app.footer(kExitStatuses);
  app.set_version_flag("--version", std::string("flv3 ") + FLV3_VERSION);
  app.require_subcommand(1);
  // Accepted before or after the subcommand.
  app.fallthrough();
  // Options begin with '-' on every system: on Windows a path such as
  // "/data/x.flv" is a file, not a "/option".
  app.allow_windows_style_options(false);
  std::string componentPath;
  app.add_option("--component", componentPath,
                 std::string("The component module to load (default: ") + flv3::kComponentModuleFileName +
                     " beside flv3, else in ../lib)");
  bool verbose = false;
  app.add_flag("-v,--verbose", verbose, "Let the codecs' own log lines (FFmpeg, x264) through to stderr");

  std::vector<std::pair<CLI::App*, const flv3::CommandSpec*>> commands;
  std::vector<flv3::CommandRunner> runners;
  for (const flv3::CommandSpec& entry : flv3::AllCommands()) {
    CLI::App* command = app.add_subcommand(entry.name, entry.summary);
    commands.emplace_back(command, &entry);
    runners.push_back(entry.define(*command));
  }

  const bool json = Asked(argc, argv, "--json");
  const std::string_view named = NamedCommand(argc, argv);
  const auto& all = flv3::AllCommands();
  if (!named.empty() && std::none_of(all.begin(), all.end(), [&](const auto& c) { return named == c.name; })) {
    flv3::FailureLine() << "unknown command '" << named << "'; the commands are " << CommandList()
                        << " (flv3 --help)";
    if (json) flv3::WriteFailureJson(std::cout, flv3::kExitUsage, flv3::FirstFailure());
    return flv3::kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version are parse "errors" too; they print and succeed.
    const int printed = app.exit(e);
    if (printed == 0) return flv3::kExitOk;
    if (json) flv3::WriteFailureJson(std::cout, flv3::kExitUsage, flv3::ReportedFailure{std::nullopt, e.what()});
    return flv3::kExitUsage;
  }

  flv3::SetComponentModulePath(componentPath);
  WatchedBuffer watched(std::cout.rdbuf());
  std::streambuf* const original = std::cout.rdbuf(&watched);
  int status = flv3::kExitUsage;
  try {
    for (std::size_t i = 0; i < commands.size(); ++i) {
      if (!commands[i].first->parsed()) continue;
      if (commands[i].second->usesCodecs) flv3::SetCodecLogging(verbose);
      status = runners[i]();
      break;
    }
  } catch (const std::exception& e) {
    flv3::FailureLine() << e.what();
    status = flv3::kExitFailure;
  }
  if (status != flv3::kExitOk && json && !watched.Written()) {
    flv3::WriteFailureJson(std::cout, status, flv3::FirstFailure());
  }
  errno = 0;
  std::cout.flush();
  // A result that did not reach its reader (a full disk, a closed pipe) is
  // no success, as with any tool whose output is its result.
  if (!std::cout && status == flv3::kExitOk) {
    flv3::FailureLine() << flv3::WithSystemReason("cannot write the output");
    status = flv3::kExitFailure;
  }
  std::cout.rdbuf(original);
  return status;
}

}  // namespace

#ifdef _WIN32
// The arguments as the system gives them, UTF-16, so that any file name
// arrives whole (the narrow ones are in the ANSI code page).
int wmain(int argc, wchar_t** wideArgv) {
  std::vector<std::string> arguments = flv3::Utf8Arguments(argc, wideArgv);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return Run(argc, argv.data());
}
#else
int main(int argc, char** argv) { return Run(argc, argv); }
#endif
