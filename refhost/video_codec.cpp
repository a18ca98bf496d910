// Placeholder until the FFmpeg-backed video codec lands.
#include "refhost/refhost.h"

namespace refhost {

HRESULT CreateHostVideoCodec(IUnknown*, REFIID, void** ppv) {
  if (ppv != nullptr) *ppv = nullptr;
  return E_NOTIMPL;
}

}  // namespace refhost
