// The process heap for payload and leftover buffers.
#pragma once

#include <cstddef>

// Null on failure. Zeroed when zero is true.
void* ProcessHeapAlloc(std::size_t bytes, bool zero = false);
void ProcessHeapFree(void* block);

// For tests of the out-of-memory paths: when set, the hook is asked before
// every ProcessHeapAlloc and a true answer makes that allocation fail.
using ProcessHeapFailureHook = bool (*)(std::size_t bytes);
void SetProcessHeapFailureHook(ProcessHeapFailureHook hook);

// Hints that a large block that lives long and is filled again and again
// (a file writer's buffer) is better kept in large pages: fewer page faults
// on its first fill, fewer TLB misses on every pass. Only a hint: the
// contents are unchanged, and a system without large pages ignores it.
void ProcessHeapPreferLargePages(void* block, std::size_t bytes);
