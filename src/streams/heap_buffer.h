// An owned block of the process heap.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/heap.h"

// Frees a block of the process heap.
struct HeapBlockDeleter {
  void operator()(void* p) const { ProcessHeapFree(p); }
};
using HeapBuffer = std::unique_ptr<std::uint8_t, HeapBlockDeleter>;
