// The process heap for payload and leftover buffers.
#pragma once

#include <cstddef>

// Null on failure. Zeroed when zero is true.
void* ProcessHeapAlloc(std::size_t bytes, bool zero = false);
void ProcessHeapFree(void* block);
