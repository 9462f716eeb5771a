/*
 * Settles byte-identical keys with a cheap memory compare before falling back to the typed key
 * order.
 */
#include "engine/tables/VuvIndexItemOrder.h"

#include <cstring>

#include "engine/tables/VuvRelation.h"

bool indexItemLess(const TVuvLongIndexInfo* X, const TVuvLongIndexInfo* Y, std::size_t Size, const TVuvKeyOrder* Order,
                   TVuvRelation& Relation, const TVuvSortDef* Def) {
  constexpr std::size_t kKeyAt = offsetof(TVuvLongIndexInfo, Key);
  // Checking Size first keeps the unsigned subtraction from wrapping.
  if (Size > kKeyAt && std::memcmp(X->Key, Y->Key, Size - kKeyAt) == 0) return X->DateiVerweis < Y->DateiVerweis;
  // Required out-argument; its result is dropped here.
  bool unique = true;
  return Order != nullptr ? Order->Less(*Order, X, Y, unique) : Relation.IndexLess(X, Y, Def, 0, unique);
}
