#pragma once
// The count of allocations through operator new while a benchmark's loop runs: the benchmark
// sets counting, runs its loop and reads allocations. The replacement operator new that
// counts is defined once for the whole benchmark program (CollationBench.cpp).

namespace benchalloc {

inline thread_local bool counting = false;
inline thread_local long allocations = 0;

}  // namespace benchalloc
