/*
 * Wraps the C heap, with a hook that can make an allocation fail and a Linux hint for huge pages.
 */
#include "platform/heap.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {
std::atomic<ProcessHeapFailureHook> failureHook{nullptr};
}  // namespace

void SetProcessHeapFailureHook(ProcessHeapFailureHook hook) { failureHook.store(hook); }

void* ProcessHeapAlloc(std::size_t bytes, bool zero) {
  if (const ProcessHeapFailureHook hook = failureHook.load(std::memory_order_relaxed); hook && hook(bytes)) {
    return nullptr;
  }
  // malloc(0) may return null, which a caller would take for a failure.
  if (bytes == 0) bytes = 1;
  return zero ? std::calloc(bytes, 1) : std::malloc(bytes);
}

void ProcessHeapFree(void* block) { std::free(block); }

void ProcessHeapPreferLargePages(void* block, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Transparent huge pages cover whole aligned 2 MiB ranges inside the block.
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  // The start is rounded up and the end down: a 5 MiB block at address 3 MiB ends at 8 MiB, so 4
  // to 8 is advised, two pages. A block with no whole page gives end <= first and is skipped.
  const std::uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t end = (start + bytes) & ~(kLargePage - 1);
  if (block != nullptr && end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}
