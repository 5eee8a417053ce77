// Counting and failing the engine's allocations in the decoder tests.
#pragma once
#include <stddef.h>

// Allocations made through the engine allocator and not yet freed.
size_t LiveAllocations();
// The n-th allocation from now (0 = the next) fails; -1 turns failing off.
void FailAllocationAfter(long n);
