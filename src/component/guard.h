// Catch-alls for the component's methods: EdgeCall at every edge, and
// GuardedCall where a method maps any exception to a failure of its own.
#pragma once

#include "platform/com_types.h"
#include "platform/edge_call.h"

// onException for anything that escapes body.
template <typename Body>
HRESULT GuardedCall(HRESULT onException, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return onException;
  }
}
