#pragma once
// A process-wide count that moves on whenever a referential-integrity rule may have come to
// name a parent table: a table's rules were bound to their parents, or a relation took an index
// in a catalog. A catalog that found no rule naming a table may keep that answer while the
// count stays where it was when it looked.

#include <atomic>
#include <cstdint>

namespace vuv_rules {

inline std::atomic<std::uint64_t>& generationCounter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

// Called after rules were bound to their parents and after a relation was registered.
inline void RulesMayHaveChanged() { generationCounter().fetch_add(1, std::memory_order_acq_rel); }

inline std::uint64_t RuleGeneration() { return generationCounter().load(std::memory_order_acquire); }

}  // namespace vuv_rules
