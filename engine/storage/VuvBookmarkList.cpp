/*
 * Keeps record numbers in a flat array where a removed entry becomes 0, so the remaining entries
 * keep their slot indexes until Compress or Sort packs them. FSize bounds the slots in use and
 * FCount tracks the live ones, so the two differ while holes exist. Additions go through grow when
 * the array is full, and the searches and copies step over holes. FData is a raw view of the block
 * FOwned holds, so both must change together whenever storage is replaced.
 */
#include "engine/storage/VuvBookmarkList.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/VuvBitArray.h"

// The list starts without storage: it takes its first 1024 slots when its first slot is
// written, and most lists (every accessor has one) stay empty.
TVuvBookmarkList::TVuvBookmarkList(std::int32_t) {}

TVuvBookmarkList::~TVuvBookmarkList() = default;

void TVuvBookmarkList::SetCapacity(std::int32_t NewCapacity) {
  if (FCapacity > 0 && NewCapacity <= FCapacity) return;
  if (FCapacity <= 0) NewCapacity = 1024;
  // Slots beyond the used ones are never read: the new storage is not cleared.
  auto grown = std::make_unique_for_overwrite<std::int32_t[]>(static_cast<std::size_t>(NewCapacity));
  // The copy must come before the move below, which frees the block FData still points into.
  if (FSize > 0) std::memcpy(grown.get(), FData, static_cast<std::size_t>(FSize) * sizeof(std::int32_t));
  FOwned = std::move(grown);
  FData = FOwned.get();
  FCapacity = NewCapacity;
}

void TVuvBookmarkList::grow() {
  // Doubling keeps repeated appends cheap; above half of INT32_MAX it would overflow, so the
  // capacity goes straight to that limit.
  if (FCapacity <= 0)
    SetCapacity(1024);
  else
    SetCapacity(FCapacity > INT32_MAX / 2 ? INT32_MAX : FCapacity * 2);
}

void TVuvBookmarkList::Clear() {
  // The storage stays, so refilling the list needs no new allocation.
  FCount = 0;
  FSize = 0;
}

void TVuvBookmarkList::Append(std::int32_t RecNo) {
  if (FSize >= FCapacity) grow();
  FData[FSize] = RecNo;
  ++FSize;
  ++FCount;
}

void TVuvBookmarkList::InsertAt(std::int32_t Index, std::int32_t RecNo) {
  if (FSize >= FCapacity) grow();
  std::memmove(FData + Index + 1, FData + Index, static_cast<std::size_t>(FSize - Index) * sizeof(std::int32_t));
  FData[Index] = RecNo;
  ++FSize;
  ++FCount;
}

void TVuvBookmarkList::DeleteAt(std::int32_t Index) {
  // Skipping a slot that is already a hole keeps FCount from being lowered twice for one entry.
  if (Index < 0 || Index >= FSize || FData[Index] < 1) return;
  // With slots {5, 0, 7}, deleting index 2 lowers FCount from 2 to 1 and the trim below takes
  // FSize from 3 to 1.
  FData[Index] = 0;
  --FCount;
  while (FSize > 0 && FData[FSize - 1] < 1) --FSize;
}

void TVuvBookmarkList::Delete(std::int32_t RecNo) {
  const std::int32_t index = Find(RecNo);
  if (index >= 0) DeleteAt(index);
}

void TVuvBookmarkList::Flip(std::int32_t RecNo) {
  const std::int32_t index = Find(RecNo);
  if (index < 0)
    Append(RecNo);
  else
    DeleteAt(index);
}

std::int32_t TVuvBookmarkList::Find(std::int32_t RecNo) const {
  if (RecNo <= 0) return -1;
  for (std::int32_t i = 0; i < FSize; ++i)
    if (FData[i] == RecNo) return i;
  return -1;
}

std::int32_t TVuvBookmarkList::FindSequence(std::int32_t RecNo) const {
  if (RecNo <= 0) return -1;
  // Holes do not advance the position: in {5, 0, 7}, record 7 gives 1 here but slot 2 from Find.
  std::int32_t position = 0;
  for (std::int32_t i = 0; i < FSize; ++i) {
    if (FData[i] == RecNo) return position;
    if (FData[i] > 0) ++position;
  }
  return -1;
}

std::int32_t TVuvBookmarkList::FindFirst() const {
  for (std::int32_t i = 0; i < FSize; ++i)
    if (FData[i] != 0) return i;
  return -1;
}

std::int32_t TVuvBookmarkList::FindLast() const {
  // The last used slot can be a hole after IntersectWithBitArray, which does not trim.
  for (std::int32_t i = FSize - 1; i >= 0; --i)
    if (FData[i] != 0) return i;
  return -1;
}

std::int32_t TVuvBookmarkList::FindNext(std::int32_t Index) const {
  if (Index < 0 || Index >= FSize) return -1;
  for (std::int32_t i = Index + 1; i < FSize; ++i)
    if (FData[i] != 0) return i;
  return -1;
}

std::int32_t TVuvBookmarkList::FindPrev(std::int32_t Index) const {
  if (Index < 0 || Index >= FSize) return -1;
  for (std::int32_t i = Index - 1; i >= 0; --i)
    if (FData[i] != 0) return i;
  return -1;
}

void TVuvBookmarkList::Compress() {
  if (FSize == FCount) return;
  std::int32_t kept = 0;
  for (std::int32_t i = 0; i < FSize; ++i)
    if (FData[i] > 0) FData[kept++] = FData[i];
  // Packing in place works because kept never passes i, so no unread slot is overwritten.
  FSize = kept;
}

void TVuvBookmarkList::Shrink() {
  if (FSize == FCapacity) return;
  if (FSize == 0) {
    FOwned.reset();
    FData = nullptr;
    FCapacity = 0;
    return;
  }
  auto shrunk = std::make_unique<std::int32_t[]>(static_cast<std::size_t>(FSize));
  std::memcpy(shrunk.get(), FData, static_cast<std::size_t>(FSize) * sizeof(std::int32_t));
  FOwned = std::move(shrunk);
  FData = FOwned.get();
  FCapacity = FSize;
}

void TVuvBookmarkList::Sort() {
  if (FData == nullptr) return;
  Compress();
  // SetItem can change slots without updating FCount; the smaller bound keeps the sort within the
  // used slots.
  std::sort(FData, FData + std::min(FCount, FSize));
}

void TVuvBookmarkList::CopyFrom(const TVuvBookmarkList& Bookmarks) {
  // Clearing first would empty the source when a list is copied onto itself.
  if (&Bookmarks == this) {
    Compress();
    return;
  }
  Clear();
  for (std::int32_t i = 0; i < Bookmarks.FSize; ++i)
    if (Bookmarks.FData[i] > 0) Append(Bookmarks.FData[i]);
}

void TVuvBookmarkList::CopyFromBitArray(const TVuvBitArray& BitArray) {
  Clear();
  for (std::int32_t i = 0; i < BitArray.Length(); ++i)
    if (BitArray.GetBit(i)) Append(i + 1);
}

void TVuvBookmarkList::IntersectWithBitArray(const TVuvBitArray& BitArray) {
  for (std::int32_t i = 0; i < FSize; ++i) {
    if (FData[i] > 0 && !BitArray.GetBit(FData[i] - 1)) {
      FData[i] = 0;
      --FCount;
    }
  }
}

void TVuvBookmarkList::WriteTo(void* Buffer) const {
  auto* out = static_cast<std::uint8_t*>(Buffer);
  for (std::int32_t i = 0; i < FSize; ++i) {
    if (FData[i] > 0) {
      std::memcpy(out, &FData[i], sizeof(std::int32_t));
      out += sizeof(std::int32_t);
    }
  }
}
