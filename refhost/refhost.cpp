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

void RegisterRefHostClasses() {
  RegisterClassObject(CLSID_HostVideoCodec, CreateHostVideoCodec);
  RegisterClassObject(CLSID_HostAudioCodec, CreateHostAudioCodec);
  RegisterClassObject(CLSID_HostCompressedFrame, CreateHostCompressedFrame);
  RegisterClassObject(CLSID_HostPictureFrame, CreateHostPictureFrame);
  RegisterClassObject(CLSID_HostAudioBuffer, CreateHostAudioBuffer);
  RegisterClassObject(CLSID_HostVideoFormat, CreateHostVideoFormat);
  RegisterClassObject(CLSID_HostAvcVideoFormat, CreateHostAvcVideoFormat);
  RegisterClassObject(CLSID_HostPcmAudioFormat, CreateHostPcmAudioFormat);
  RegisterClassObject(CLSID_HostAacAudioFormat, CreateHostAacAudioFormat);
  RegisterClassObject(CLSID_HostMp3AudioFormat, CreateHostMp3AudioFormat);
}

}  // namespace refhost
