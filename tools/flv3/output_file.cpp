#include "output_file.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>

#include "failure.h"
#include "file_names.h"

namespace flv3 {

namespace {

namespace fs = std::filesystem;

// Temporary files not yet committed, for the signal handler: an interrupted
// run must not leave them behind. Fixed slots, so the handler needs no
// allocation and no lock. Names are kept in the system's own form (UTF-16
// on Windows, where the narrow functions take the ANSI code page).
using NativeChar = fs::path::value_type;
constexpr std::size_t kSlots = 8;
constexpr std::size_t kPathUnits = 4096;
std::array<std::array<NativeChar, kPathUnits>, kSlots> pendingPaths;
std::array<std::atomic<bool>, kSlots> pendingUsed;

void RemoveNative(const NativeChar* name) {
#ifdef _WIN32
  _wremove(name);
#else
  std::remove(name);
#endif
}

extern "C" void RemovePendingAndDie(int signal) {
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (pendingUsed[i].load()) RemoveNative(pendingPaths[i].data());
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void InstallHandlersOnce() {
  static const bool installed = [] {
    for (int s : {SIGINT, SIGTERM}) std::signal(s, RemovePendingAndDie);
#ifdef SIGHUP
    std::signal(SIGHUP, RemovePendingAndDie);
#endif
    return true;
  }();
  (void)installed;
}

void Register(const std::string& path) {
  const fs::path::string_type native = PathFromUtf8(path).native();
  if (native.size() >= kPathUnits) return;
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (pendingUsed[i].load()) continue;
    std::memcpy(pendingPaths[i].data(), native.c_str(), (native.size() + 1) * sizeof(NativeChar));
    pendingUsed[i].store(true);
    return;
  }
}

void Unregister(const std::string& path) {
  const fs::path::string_type native = PathFromUtf8(path).native();
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (pendingUsed[i].load() && native == pendingPaths[i].data()) pendingUsed[i].store(false);
  }
}

// A name beside the target that no file has: ".<name>.<random hex>".
std::string FreshTemporaryName(const fs::path& folder, const fs::path& name) {
  static std::mt19937_64 random{std::random_device{}()};
  for (;;) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    const fs::path candidate = folder / PathFromUtf8("." + Utf8FromPath(name) + "." + suffix);
    std::error_code ec;
    if (!fs::exists(candidate, ec) && !ec) return Utf8FromPath(candidate);
  }
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::equivalent(PathFromUtf8(a), PathFromUtf8(b), ec) && !ec;
}

bool RefuseOutputOverInput(const std::string& input, const std::string& output) {
  if (!SameFile(input, output)) return false;
  FailureLine() << output << " is the input file " << input << "; refusing to write over it";
  return true;
}

OutputFile::OutputFile(const std::string& target) : target_(target) {
  std::error_code ec;
  // Through a symbolic link the file it names is replaced, not the link.
  fs::path resolved = fs::weakly_canonical(PathFromUtf8(target), ec);
  if (ec) resolved = PathFromUtf8(target);
  const fs::file_status status = fs::status(resolved, ec);
  if (!ec && fs::exists(status) && !fs::is_regular_file(status)) {
    if (fs::is_directory(status)) {
      error_ = target + " is a folder";
      return;
    }
    path_ = target;
    return;
  }
  const fs::path folder = resolved.has_parent_path() ? resolved.parent_path() : fs::path(".");
  const std::string temporary = FreshTemporaryName(folder, resolved.filename());
  // Named for the signal handler before it exists: an interruption right
  // after the file appears must find it.
  InstallHandlersOnce();
  Register(temporary);
  // Created the way the target would be, with the same permissions.
  std::FILE* created = OpenFileUtf8(temporary, "wb");
  if (created == nullptr) {
    error_ = "cannot create a file in " + Utf8FromPath(folder) + ": " + std::strerror(errno);
    Unregister(temporary);
    return;
  }
  std::fclose(created);
  path_ = temporary;
  destination_ = Utf8FromPath(resolved);
  temporary_ = true;
}

OutputFile::~OutputFile() {
  if (!temporary_ || committed_) return;
  std::error_code ignored;
  fs::remove(PathFromUtf8(path_), ignored);
  Unregister(path_);
}

bool OutputFile::Commit() {
  if (path_.empty()) return false;
  if (!temporary_) return committed_ = true;
  std::error_code ec;
  fs::rename(PathFromUtf8(path_), PathFromUtf8(destination_), ec);
  if (ec) {
    error_ = "cannot rename " + path_ + " to " + destination_ + ": " + ec.message();
    return false;
  }
  Unregister(path_);
  committed_ = true;
  return true;
}

std::string WithSystemReason(std::string message) {
  if (errno != 0) message += std::string(": ") + std::strerror(errno);
  return message;
}

std::string CannotWrite(const std::string& target) { return WithSystemReason("cannot write " + target); }

bool WriteOutput(const std::string& target, std::string& error,
                 const std::function<bool(const std::string& path, std::string& error)>& write) {
  OutputFile output(target);
  if (output.Path().empty()) {
    error = output.Error();
    return false;
  }
  if (!write(output.Path(), error)) return false;
  if (!output.Commit()) {
    error = output.Error();
    return false;
  }
  return true;
}

}  // namespace flv3
