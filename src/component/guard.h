// The catch-all at the edge of every interface method: no exception ever
// crosses the interface.
#pragma once

#include <new>

#include "platform/com_types.h"

template <typename Body>
HRESULT GuardedCall(HRESULT onException, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return onException;
  }
}

// The edge of every exported function and interface method: E_OUTOFMEMORY
// for an allocation failure, E_FAIL for anything else that escapes. Methods
// with a failure of their own catch inside, before this.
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
