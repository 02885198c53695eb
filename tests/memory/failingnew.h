#pragma once
// This executable's operator new counts every allocation and can fail one
// chosen allocation with std::bad_alloc: the allocation failures of a full
// memory, at a place the test picks, without a memory limit on the process.

#include <functional>

// Allocations that call() makes (on any thread).
long countAllocations(const std::function<void()>& call);
// Runs call() with its allocation number `index` (0 = its first) failing;
// answers whether that allocation happened, so that the failure did.
bool failAllocation(long index, const std::function<void()>& call);
