#pragma once
// The count of the allocations through operator new that the calling thread made, in the
// query test program, which replaces operator new once for the whole program: a test reads it
// before and after a stretch of code to see that the stretch allocates nothing. The engine's
// own threads (the unlock thread) allocate when they please; their allocations are not the
// stretch's and are counted apart.

#include <cstdint>

namespace querytest {

struct ThreadAllocationCount {
  std::uint64_t load() const;
};
extern const ThreadAllocationCount allocations;

}  // namespace querytest
