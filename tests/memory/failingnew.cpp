/*
 * Replaces the global operator new and delete with malloc and free, numbering each allocation from
 * 0 as it is made. One number can be armed to throw std::bad_alloc instead, once. The counter
 * never goes back, so both functions at the end work relative to its value when they start.
 */
#include "tests/memory/failingnew.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> allocations{0};
std::atomic<long> failAt{-1};  // the allocation number that fails; -1: none
std::atomic<bool> failed{false};
}  // namespace

void* operator new(std::size_t size) {
  const long n = allocations.fetch_add(1, std::memory_order_relaxed);
  if (n == failAt.load(std::memory_order_relaxed)) {
    failAt = -1;
    failed = true;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would look like a full memory, so a size of 0 asks for one
  // byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Every form that pairs with the deletes below, so that no allocation comes
// from another allocator than the one that frees it (a sanitizer checks).
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

long countAllocations(const std::function<void()>& call) {
  const long before = allocations.load();
  call();
  return allocations.load() - before;
}

// With 500 allocations made so far, index 2 arms number 502. The call must catch the exception
// itself, or the disarming after it is skipped.
bool failAllocation(long index, const std::function<void()>& call) {
  failed = false;
  failAt = allocations.load() + index;
  call();
  failAt = -1;
  return failed;
}
