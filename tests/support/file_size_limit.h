// A small filesystem for one test: while alive, files this process writes
// cannot grow past a limit (RLIMIT_FSIZE), and a write beyond it fails as
// on a full disk instead of raising SIGXFSZ. Where there is no such limit
// (Windows) kSupported is false and the object does nothing.
#pragma once

#include <cstdint>

#if defined(__unix__)
#include <csignal>
#include <sys/resource.h>

class ScopedFileSizeLimit {
 public:
  static constexpr bool kSupported = true;
  explicit ScopedFileSizeLimit(std::uint64_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit saved_{};
  void (*previousHandler_)(int) = SIG_DFL;
};
#else
class ScopedFileSizeLimit {
 public:
  static constexpr bool kSupported = false;
  explicit ScopedFileSizeLimit(std::uint64_t) {}
};
#endif
