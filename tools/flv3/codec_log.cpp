#include "codec_log.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/version.h>
}

#include "platform/module_loader.h"

#define FLV3_STRINGIFY_(x) #x
#define FLV3_STRINGIFY(x) FLV3_STRINGIFY_(x)

namespace flv3 {

void SetCodecLogging(bool verbose) {
  const int level = verbose ? AV_LOG_INFO : AV_LOG_QUIET;
#ifdef _WIN32
  // The Windows build links FFmpeg statically into the reference host.
  av_log_set_level(level);
#else
  // The reference host loads FFmpeg's libraries by name when a codec first
  // needs them; the same library loaded here is the one it will use.
  void* library = module_loader::Load("libavutil.so." FLV3_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), nullptr);
  if (library == nullptr) return;
  if (auto* setLevel = reinterpret_cast<decltype(&av_log_set_level)>(module_loader::Find(library, "av_log_set_level"))) {
    setLevel(level);
  }
#endif
}

}  // namespace flv3
