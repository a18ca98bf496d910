// The integration tests' global operator new (which the loaded component
// module uses too) can be told to fail: the allocation
// after the next n ones on this thread throws std::bad_alloc.
#pragma once

void FailAllocationAfter(long n);
// Back to allocating normally.
void StopFailingAllocations();
