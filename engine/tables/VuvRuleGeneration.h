#pragma once
// A process-wide count that moves on whenever a referential-integrity rule may have come to
// name a parent table: a table's rules were bound to their parents, or a relation took an index
// in a catalog. A catalog that found no rule naming a table may keep that answer while the
// count stays where it was when it looked.

#include <atomic>
#include <cstdint>

#include "engine/storage/VuvCommonTypes.h"

namespace vuv_rules {

inline std::atomic<std::uint64_t>& generationCounter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

// Called after rules were bound to their parents and after a relation was registered.
inline void RulesMayHaveChanged() { generationCounter().fetch_add(1, std::memory_order_acq_rel); }

inline std::uint64_t RuleGeneration() { return generationCounter().load(std::memory_order_acquire); }

// Whether a rule of any relation the catalog holds names Parent as its parent, active or not (an
// inactive child's rules are skipped by the walks, so counting them only walks in vain). A
// template over the catalog, so that this header needs none.
template <typename Catalog>
bool AnyRuleNames(const Catalog& C, TVuvRltnIdx Parent) {
  for (TVuvRltnIdx idx = MinRltnIdx; idx <= C.MaxRltnIdx(); ++idx) {
    auto* child = C.GetRelation(idx);
    if (!child) continue;
    for (int k = 0; k < child->IntegrityRuleCount(); ++k)
      if (child->GetIntegrityRule(k)->FParentRltnIdx == Parent) return true;
  }
  return false;
}

}  // namespace vuv_rules
