// Placeholder until the media objects land.
#include "refhost/refhost.h"

namespace refhost {

void RegisterRefHostClasses() { RegisterClassObject(CLSID_HostVideoCodec, CreateHostVideoCodec); }

HRESULT CreateHostAudioCodec(IUnknown*, REFIID, void** ppv) {
  if (ppv != nullptr) *ppv = nullptr;
  return E_NOTIMPL;
}

}  // namespace refhost
