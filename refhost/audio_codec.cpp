// Placeholder until the FFmpeg-backed audio codec lands.
#include "refhost/refhost.h"

namespace refhost {

HRESULT CreateHostAudioCodec(IUnknown*, REFIID, void** ppv) {
  if (ppv != nullptr) *ppv = nullptr;
  return E_NOTIMPL;
}

}  // namespace refhost
