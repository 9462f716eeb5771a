#pragma once
// A key order that lets items of one key be ordered without the key's compare.

#include <cstdint>
#include <cstring>

#include "engine/storage/VuvBTree.h"

// An order of items that start with a 32-bit number tying equal keys (an index's record
// number). Where Ties is set, two items of one size whose bytes after that number are the same
// hold equal keys, and order by that number alone: a walk along one key's items orders each
// with the one before it without the key compare. The trees recognise such an order by its
// type; any other order is asked every time.
struct TVuvTiedKeyOrder : TVuvKeyOrder {
  using TVuvKeyOrder::TVuvKeyOrder;
  bool Ties = false;
};

// The answer of the order for X and Y, of XSize and YSize bytes, where the bytes decide it:
// 1 X before Y, 0 not; -1 where the order must be asked.
inline int tiedItemLess(const std::uint8_t* X, std::int32_t XSize, const std::uint8_t* Y, std::int32_t YSize) {
  constexpr std::int32_t kNumberBytes = 4;
  if (XSize != YSize || XSize <= kNumberBytes ||
      std::memcmp(X + kNumberBytes, Y + kNumberBytes, static_cast<std::size_t>(XSize - kNumberBytes)) != 0)
    return -1;
  std::int32_t x, y;
  std::memcpy(&x, X, sizeof x);
  std::memcpy(&y, Y, sizeof y);
  return x < y ? 1 : 0;
}
