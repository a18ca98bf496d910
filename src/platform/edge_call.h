// The catch-all at the edge of every exported function and interface method,
// the component's and a host's alike: no exception crosses a COM call (on
// 32-bit Windows one cannot unwind through the system's COM libraries).
#pragma once

#include <new>

#include "platform/com_types.h"

// E_OUTOFMEMORY for an allocation failure, E_FAIL for anything else that
// escapes body. Methods with a failure of their own catch inside, before this.
template <typename Body>
HRESULT EdgeCall(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// A creation at the edge: create's failure, thrown or returned, leaves *ppv
// null (ppv itself checked and cleared by the caller).
template <typename Create>
HRESULT CreateByEdgeCall(void** ppv, Create&& create) noexcept {
  const HRESULT hr = EdgeCall(create);
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}
