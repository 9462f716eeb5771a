#pragma once
// The count of every allocation through operator new in the query test program, which
// replaces operator new once for the whole program: a test reads it before and after a
// stretch of code to see that the stretch allocates nothing.

#include <atomic>
#include <cstdint>

namespace querytest {

extern std::atomic<std::uint64_t> allocations;

}  // namespace querytest
