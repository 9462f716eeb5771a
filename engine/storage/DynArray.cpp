/*
 * Stores items by value in one realloc'd block, where FCount items are in use out of FCapacity.
 * Append, InsertAt and the stack's Push grow the block when it is full, which can move it, so
 * addresses from GetItemAddr or Top hold only until the next growth. With a sort order set,
 * FindItem searches by halving and Insert uses the place it reports; this relies on the items
 * already being in that order, which InsertAt and PutItem do not check.
 */
#include "engine/storage/DynArray.h"

#include <climits>
#include <cstdlib>
#include <cstring>

TDynArray::TDynArray(int32_t ACapacity, int32_t ItemSize) : FItemSize(ItemSize) {
  if (ItemSize <= 0) throw EListError(u"Invalid item size");
  SetCapacity(ACapacity < 0 ? 0 : ACapacity);
}

TDynArray::~TDynArray() { std::free(FList); }

void TDynArray::SetCapacity(int32_t NewCapacity) {
  if (NewCapacity < 0) rtl::raiseListIndexError(NewCapacity);
  size_t bytes = static_cast<size_t>(NewCapacity) * static_cast<size_t>(FItemSize);
  // Handled apart because realloc with size zero is not portable.
  if (bytes == 0) {
    std::free(FList);
    FList = nullptr;
  } else {
    void* p = std::realloc(FList, bytes);
    // On failure realloc leaves the old block alone, and FList, FCapacity and FCount are still
    // unchanged here.
    if (!p) throw EOutOfMemory(u"Out of memory");
    FList = static_cast<uint8_t*>(p);
  }
  FCapacity = NewCapacity;
  if (FCount > FCapacity) FCount = FCapacity;
}

// Doubles the block; an array created empty starts with one item.
void TDynArray::grow() {
  // Keeps the doubled capacity within int32_t.
  if (FCapacity >= INT32_MAX / 2) throw EListError(u"Array too large");
  SetCapacity(FCapacity == 0 ? 1 : FCapacity * 2);
}

// The limit is inclusive: InsertAt passes FCount to allow adding at the end, the others FCount -
// 1, which rejects every index when the array is empty.
void TDynArray::checkIndex(int32_t Index, int32_t limit) const {
  if (Index < 0 || Index > limit) rtl::raiseListIndexError(Index);
}

int32_t TDynArray::Append() {
  if (FCount == FCapacity) grow();
  return FCount++;
}

void TDynArray::InsertAt(int32_t Index, const void* Item) {
  checkIndex(Index, FCount);
  if (FCount == FCapacity) grow();
  uint8_t* at = FList + static_cast<size_t>(Index) * FItemSize;
  std::memmove(at + FItemSize, at, static_cast<size_t>(FCount - Index) * FItemSize);
  std::memcpy(at, Item, static_cast<size_t>(FItemSize));
  ++FCount;
}

void TDynArray::PutItem(int32_t Index, const void* Item) {
  checkIndex(Index, FCount - 1);
  std::memcpy(GetItemAddr(Index), Item, static_cast<size_t>(FItemSize));
}

void TDynArray::GetItem(int32_t Index, void* Item) const {
  checkIndex(Index, FCount - 1);
  std::memcpy(Item, GetItemAddr(Index), static_cast<size_t>(FItemSize));
}

void TDynArray::Delete(int32_t Index) {
  checkIndex(Index, FCount - 1);
  uint8_t* at = FList + static_cast<size_t>(Index) * FItemSize;
  std::memmove(at, at + FItemSize, static_cast<size_t>(FCount - Index - 1) * FItemSize);
  --FCount;
}

int32_t TDynArray::IndexOf(const void* Item) const {
  if (!FCompareProc) throw EListError(u"No compare procedure");
  for (int32_t i = 0; i < FCount; ++i)
    if (FCompareProc(GetItemAddr(i), Item) == 0) return i;
  return -1;
}

bool TDynArray::FindItem(int32_t& Index, const void* Item) const {
  if (FSortOrder == dasoNone) {
    Index = IndexOf(Item);
    if (Index >= 0) return true;
    Index = FCount;
    return false;
  }
  if (!FCompareProc) throw EListError(u"No compare procedure");
  // Descending order is ascending order of the reversed comparison.
  const int sign = FSortOrder == dasoDescending ? -1 : 1;
  int32_t lo = 0, hi = FCount - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int c = sign * FCompareProc(GetItemAddr(mid), Item);
    if (c < 0) {
      lo = mid + 1;
    } else if (c > 0) {
      hi = mid - 1;
    } else {
      Index = mid;
      return true;
    }
  }
  // Here lo is the first item beyond the probe: for 25 in 10, 20, 30, mid 1 gives lo = 2, mid 2
  // gives hi = 1, and Index is 2.
  Index = lo;
  return false;
}

int32_t TDynArray::Insert(const void* Item) {
  if (FSortOrder == dasoNone) {
    int32_t i = Append();
    std::memcpy(GetItemAddr(i), Item, static_cast<size_t>(FItemSize));
    return i;
  }
  int32_t index;
  // FindItem runs first in the condition because it also sets index; an allowed duplicate goes in
  // before the equal item found.
  if (FindItem(index, Item) && !FDuplicates) throw EListError(u"Duplicates not allowed.");
  InsertAt(index, Item);
  return index;
}

void ZazStack::Push() {
  if (FCount == FCapacity) grow();
  ++FCount;
}

void ZazStack::Push(const void* Item) {
  // Makes the new slot first, so that Top addresses it.
  Push();
  std::memcpy(Top(), Item, static_cast<size_t>(FItemSize));
}

void ZazStack::Pop() {
  if (FCount == 0) throw EListError(u"Stack is empty");
  --FCount;
}
