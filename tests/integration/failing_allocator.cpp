/*
 * Replaces the program's global operator new and delete so that one chosen allocation fails on the
 * thread that asked for it. The replaced forms of new go through Allocate, which counts down a
 * thread-local counter set by FailAllocationAfter. The nothrow forms turn the exception into a
 * null pointer.
 */
#include "failing_allocator.h"

#include <cstdlib>
#include <new>

namespace {
// Allocations still to succeed before one fails; negative: never fail.
thread_local long gAllocationsLeft = -1;

void* Allocate(std::size_t size) {
  if (gAllocationsLeft == 0) {
    // Disarms before throwing, so one failure is given per request and later allocations succeed.
    // After FailAllocationAfter(2) two calls succeed and the third throws.
    gAllocationsLeft = -1;
    throw std::bad_alloc();
  }
  if (gAllocationsLeft > 0) --gAllocationsLeft;
  // malloc(0) may return null, which would pass for exhausted memory here.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void FailAllocationAfter(long n) { gAllocationsLeft = n; }
void StopFailingAllocations() { gAllocationsLeft = -1; }

// Every form pairs malloc with free, which the compiler cannot see through
// the inlined operator calls.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
