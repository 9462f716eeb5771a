/*
 * Replaces the global operator new and delete with versions over malloc and free that count the
 * calling thread's requests. The throwing and nothrow forms share one helper, which counts first
 * and then may refuse by size; the count is per thread, the size limit is shared by all threads.
 */
#include "tests/engine/query/CountingAllocator.h"

#include "tests/engine/query/AllocationCount.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Each thread's own count (see tests/engine/query/AllocationCount.h).
thread_local std::uint64_t tAllocations = 0;
// 0 means no limit; atomic because any thread may allocate while a test sets it.
std::atomic<std::size_t> gFailFrom{0};

void* allocate(std::size_t Size) {
  ++tAllocations;
  const std::size_t limit = gFailFrom.load();
  // A refused request has already been counted. With a limit of 100, 99 bytes are served and 100
  // are refused.
  if (limit != 0 && Size >= limit) return nullptr;
  // malloc(0) may return null, which the throwing forms would report as std::bad_alloc.
  return std::malloc(Size != 0 ? Size : 1);
}
}  // namespace

namespace querytest {
const ThreadAllocationCount allocations;
std::uint64_t ThreadAllocationCount::load() const { return tAllocations; }
std::uint64_t allocationCount() { return tAllocations; }
void failAllocationsFrom(std::size_t Size) { gFailFrom = Size; }
}  // namespace querytest

void* operator new(std::size_t Size) {
  if (void* p = allocate(Size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t Size) {
  if (void* p = allocate(Size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t Size, const std::nothrow_t&) noexcept { return allocate(Size); }
void* operator new[](std::size_t Size, const std::nothrow_t&) noexcept { return allocate(Size); }
void operator delete(void* P, const std::nothrow_t&) noexcept { std::free(P); }
void operator delete[](void* P, const std::nothrow_t&) noexcept { std::free(P); }
void operator delete(void* P) noexcept { std::free(P); }
void operator delete[](void* P) noexcept { std::free(P); }
void operator delete(void* P, std::size_t) noexcept { std::free(P); }
void operator delete[](void* P, std::size_t) noexcept { std::free(P); }
