// The order of two items of one index, as an index walk compares them.

#pragma once

#include <cstddef>

#include "engine/storage/VuvBTree.h"
#include "engine/storage/VuvDefinitions.h"

class TVuvRelation;

// Whether X orders before Y on an index of items Size bytes long, as Order (or, without one,
// the relation's IndexLess under Def) tells. Every order of an index ties equal keys by their
// record numbers, and keys of the same bytes are equal: such items (a link's details under its
// one key) are told apart by their record numbers without the key's compare.
bool indexItemLess(const TVuvLongIndexInfo* X, const TVuvLongIndexInfo* Y, std::size_t Size, const TVuvKeyOrder* Order,
                   TVuvRelation& Relation, const TVuvSortDef* Def);
