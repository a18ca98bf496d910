#include "platform/heap.h"

#include <cstdlib>

void* ProcessHeapAlloc(std::size_t bytes, bool zero) {
  if (bytes == 0) bytes = 1;
  return zero ? std::calloc(bytes, 1) : std::malloc(bytes);
}

void ProcessHeapFree(void* block) { std::free(block); }
