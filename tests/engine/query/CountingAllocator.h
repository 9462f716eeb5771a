#pragma once
// Every allocation of the query test program is counted (and served by malloc), so that a test
// can see that a stretch of code allocates nothing; a test may also make allocations of at
// least a given size fail, as when memory runs out.

#include <cstddef>
#include <cstdint>

namespace querytest {

// Allocations made so far by the calling thread (the count AllocationCount.h declares).
std::uint64_t allocationCount();

// From now on every allocation of at least Size bytes throws std::bad_alloc; 0 ends that.
void failAllocationsFrom(std::size_t Size);

// Makes allocations of at least Size bytes fail for as long as it lives.
class FailingAllocations {
 public:
  explicit FailingAllocations(std::size_t Size) { failAllocationsFrom(Size); }
  ~FailingAllocations() { failAllocationsFrom(0); }
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
};

}  // namespace querytest
