// Creating host objects by class id, as the host expects.
#pragma once

#include "host/host_interfaces.h"
#include "platform/class_table.h"

// Creates the object (any server context), puts it into its running state
// with OleRun and queries it for T. out is empty on failure. Inline: the
// readers make one object per tag with it.
template <typename T>
inline HRESULT CreateHostObject(REFCLSID clsid, ComPtr<T>& out) {
  out.Reset();
  ComPtr<IUnknown> object;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, IID_IUnknown, object.put_void());
  if (FAILED(hr)) return hr;
  if (!object) return E_NOINTERFACE;
  hr = OleRun(object.get());
  if (FAILED(hr)) return hr;
  return object->QueryInterface(IidOf<T>(), out.put_void());
}

// Ends the run a video codec is in, if any (decompressing or compressing,
// from an earlier file), so that it can start again.
inline void EndRunningCodec(IHostVideoCodec* codec) {
  LONG state = 0;
  if (FAILED(codec->GetState(&state))) return;
  if (state == kCodecDecompressing) {
    codec->EndDecompress();
  } else if (state == kCodecCompressing) {
    codec->EndCompress();
  }
}

// Creates the object directly for interface T in the given contexts,
// without OleRun (black-frame pictures, the empty audio buffer).
template <typename T>
HRESULT CreateHostObjectDirect(REFCLSID clsid, DWORD context, ComPtr<T>& out) {
  out.Reset();
  return CoCreateInstance(clsid, nullptr, context, IidOf<T>(), out.put_void());
}
