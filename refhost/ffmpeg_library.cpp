#include "refhost/ffmpeg_library.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include <atomic>
#include <cstdlib>
#include <string>

namespace refhost::ffmpeg {
namespace {

std::atomic<bool> g_loaded{false};

#if defined(_WIN32)

// The Windows build links FFmpeg statically: every function is already there.
bool Resolve(Functions& f) {
#define REFHOST_FFMPEG_LINKED(name) f.name = &::name;
  REFHOST_FFMPEG_FUNCTIONS(REFHOST_FFMPEG_LINKED)
#undef REFHOST_FFMPEG_LINKED
  return true;
}

#else

#define REFHOST_STRINGIFY_(x) #x
#define REFHOST_STRINGIFY(x) REFHOST_STRINGIFY_(x)

// The sonames of the major versions the codecs were compiled against.
constexpr const char* kLibraries[] = {
    "libavutil.so." REFHOST_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." REFHOST_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
    "libswscale.so." REFHOST_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
    "libavcodec.so." REFHOST_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
};
constexpr std::size_t kLibraryCount = sizeof kLibraries / sizeof kLibraries[0];

// The handles stay open for the life of the process: FFmpeg objects may
// outlive any codec.
bool Resolve(Functions& f) {
  void* handles[kLibraryCount] = {};
  for (std::size_t i = 0; i < kLibraryCount; ++i) {
    handles[i] = dlopen(kLibraries[i], RTLD_NOW | RTLD_LOCAL);
    if (handles[i] == nullptr) return false;
  }
  auto find = [&](const char* name) -> void* {
    for (void* handle : handles) {
      if (void* symbol = dlsym(handle, name)) return symbol;
    }
    return nullptr;
  };
  bool all = true;
#define REFHOST_FFMPEG_RESOLVE(name)                                  \
  f.name = reinterpret_cast<decltype(&::name)>(find(#name));          \
  all = all && f.name != nullptr;
  REFHOST_FFMPEG_FUNCTIONS(REFHOST_FFMPEG_RESOLVE)
#undef REFHOST_FFMPEG_RESOLVE
  return all;
}

#endif

}  // namespace

const Functions* Load() {
  static const Functions* const functions = [] {
    static Functions f;
    const bool ok = Resolve(f);
    g_loaded.store(ok);
    return ok ? &f : nullptr;
  }();
  return functions;
}

const Functions& Loaded() {
  const Functions* f = Load();
  // Reached only after a successful Load(); anything else is a refhost bug.
  if (f == nullptr) std::abort();
  return *f;
}

bool IsLoaded() { return g_loaded.load(); }

}  // namespace refhost::ffmpeg
