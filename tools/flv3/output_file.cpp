#include "output_file.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace flv3 {

namespace {

namespace fs = std::filesystem;

// Temporary files not yet committed, for the signal handler: an interrupted
// run must not leave them behind. Fixed slots, so the handler needs no
// allocation and no lock.
constexpr std::size_t kSlots = 8;
constexpr std::size_t kPathBytes = 4096;
std::array<std::array<char, kPathBytes>, kSlots> pendingPaths;
std::array<std::atomic<bool>, kSlots> pendingUsed;

extern "C" void RemovePendingAndDie(int signal) {
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (pendingUsed[i].load()) ::unlink(pendingPaths[i].data());
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void InstallHandlersOnce() {
  static const bool installed = [] {
    for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, RemovePendingAndDie);
    return true;
  }();
  (void)installed;
}

int Register(const std::string& path) {
  if (path.size() >= kPathBytes) return -1;
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (pendingUsed[i].load()) continue;
    std::memcpy(pendingPaths[i].data(), path.c_str(), path.size() + 1);
    pendingUsed[i].store(true);
    return static_cast<int>(i);
  }
  return -1;
}

void Unregister(const std::string& path) {
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (pendingUsed[i].load() && path == pendingPaths[i].data()) pendingUsed[i].store(false);
  }
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool RefuseOutputOverInput(const std::string& input, const std::string& output) {
  if (!SameFile(input, output)) return false;
  std::cerr << "flv3: " << output << " is the input file " << input << "; refusing to write over it\n";
  return true;
}

OutputFile::OutputFile(const std::string& target) : target_(target) {
  std::error_code ec;
  // Through a symbolic link the file it names is replaced, not the link.
  fs::path resolved = fs::weakly_canonical(fs::path(target), ec);
  if (ec) resolved = fs::path(target);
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
  std::string pattern = (folder / ("." + resolved.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    error_ = "cannot create a file in " + folder.string() + ": " + std::strerror(errno);
    return;
  }
  // mkstemp makes the file private; the output gets the usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  InstallHandlersOnce();
  Register(pattern);
  path_ = pattern;
  destination_ = resolved.string();
  temporary_ = true;
}

OutputFile::~OutputFile() {
  if (!temporary_ || committed_) return;
  ::unlink(path_.c_str());
  Unregister(path_);
}

bool OutputFile::Commit() {
  if (path_.empty()) return false;
  if (!temporary_) return committed_ = true;
  if (std::rename(path_.c_str(), destination_.c_str()) != 0) {
    error_ = "cannot rename " + path_ + " to " + destination_ + ": " + std::strerror(errno);
    return false;
  }
  Unregister(path_);
  committed_ = true;
  return true;
}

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
