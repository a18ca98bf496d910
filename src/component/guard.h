// The catch-all at the edge of every interface method: no exception ever
// crosses the interface.
#pragma once

#include "platform/com_types.h"

template <typename Body>
HRESULT GuardedCall(HRESULT onException, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return onException;
  }
}
