#include "platform/heap.h"

#include <windows.h>

void* ProcessHeapAlloc(std::size_t bytes, bool zero) {
  if (bytes == 0) bytes = 1;
  return HeapAlloc(GetProcessHeap(), zero ? HEAP_ZERO_MEMORY : 0, bytes);
}

void ProcessHeapFree(void* block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

// Large pages need a privilege that a host process does not hold, and a heap
// block cannot be moved into them afterwards: the hint is ignored.
void ProcessHeapPreferLargePages(void* block, std::size_t bytes) {
  (void)block;
  (void)bytes;
}
