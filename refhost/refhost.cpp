#include "refhost/refhost.h"

#include <atomic>

#include "refhost/com_object.h"
#include "refhost/media_objects.h"

namespace refhost {
namespace {

std::atomic<long> g_liveObjects{0};

}  // namespace

long LiveObjectCount() { return g_liveObjects.load(); }

namespace detail {
void CountObject(int delta) { g_liveObjects.fetch_add(delta); }
}  // namespace detail

std::span<const RefHostClass> RefHostClasses() {
  static constexpr RefHostClass kClasses[] = {
      {&CLSID_HostVideoCodec, "HostVideoCodec", CreateHostVideoCodec},
      {&CLSID_HostAudioCodec, "HostAudioCodec", CreateHostAudioCodec},
      {&CLSID_HostCompressedFrame, "HostCompressedFrame", CreateHostCompressedFrame},
      {&CLSID_HostPictureFrame, "HostPictureFrame", CreateHostPictureFrame},
      {&CLSID_HostAudioBuffer, "HostAudioBuffer", CreateHostAudioBuffer},
      {&CLSID_HostVideoFormat, "HostVideoFormat", CreateHostVideoFormat},
      {&CLSID_HostAvcVideoFormat, "HostAvcVideoFormat", CreateHostAvcVideoFormat},
      {&CLSID_HostPcmAudioFormat, "HostPcmAudioFormat", CreateHostPcmAudioFormat},
      {&CLSID_HostAacAudioFormat, "HostAacAudioFormat", CreateHostAacAudioFormat},
      {&CLSID_HostMp3AudioFormat, "HostMp3AudioFormat", CreateHostMp3AudioFormat},
  };
  return kClasses;
}

void RegisterRefHostClasses() {
  for (const RefHostClass& entry : RefHostClasses()) RegisterClassObject(*entry.clsid, entry.create);
}

}  // namespace refhost
