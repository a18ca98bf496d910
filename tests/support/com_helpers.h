// Small COM helpers for tests.
#pragma once

#include "platform/com_interfaces.h"

// The current reference count of object (AddRef then Release).
inline ULONG RefCount(IUnknown* object) {
  object->AddRef();
  return object->Release();
}
