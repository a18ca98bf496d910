// Room for texts and indexes of many megabytes (a settings text, its
// archive, a restored index): reserved at once, with the hint that the
// system keep them in large pages, so filling them costs a few page faults
// instead of one per 4 KiB.
#pragma once

#include <cstddef>

#include "platform/heap.h"

// Reserves room for n elements in a string or vector and hints large pages
// for it; the contents are unchanged.
template <class Container>
void ReserveLargeBlock(Container& container, std::size_t n) {
  container.reserve(n);
  ProcessHeapPreferLargePages(container.data(), container.capacity() * sizeof(*container.data()));
}
