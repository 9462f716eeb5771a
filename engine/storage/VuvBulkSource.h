#pragma once
// A bulk load's item source that vouches for the order of its items, item by item.

#include <cstdint>
#include <functional>

#include "engine/storage/VuvBTree.h"

// Handed to a tree's BulkInsert as its item source: Next answers as any source does, and after
// each item *Ordered tells whether the source vouches that the item follows the one before it
// strictly in the tree's order; the tree then takes it without comparing the two. The trees
// recognise this source by its type; any other source vouches for nothing.
struct TVuvOrderedBulkSource {
  std::function<bool(const void*& Item, std::int32_t& Size)> Next;
  const bool* Ordered = nullptr;
  bool operator()(const void*& Item, std::int32_t& Size) const { return Next(Item, Size); }
};

// The flag through which Source vouches for the order of its last item, or nullptr when Source
// vouches for nothing.
inline const bool* bulkOrderFlag(const TVuvBulkItemSource& Source) {
  const auto* ordered = Source.target<TVuvOrderedBulkSource>();
  return ordered ? ordered->Ordered : nullptr;
}
