#pragma once
// A growable list of record numbers in a chosen order. Deleting leaves a hole (slot 0)
// instead of shifting the slots; Compress and Sort restore density and order. Count is the
// number of live (positive) slots among the first Size; after DeleteAt the last used slot is
// never a hole. Not thread-safe: one owner creates, uses and frees a list.

#include <cstdint>
#include <memory>

class TVuvBitArray;

using PVuvLongIntArray = std::int32_t*;

class TVuvBookmarkList {
 public:
  // An empty list; its first storage is 1024 slots whatever capacity is asked.
  explicit TVuvBookmarkList(std::int32_t Capacity = 0);
  ~TVuvBookmarkList();

  TVuvBookmarkList(const TVuvBookmarkList&) = delete;
  TVuvBookmarkList& operator=(const TVuvBookmarkList&) = delete;

  std::int32_t Count() const { return FCount; }
  std::int32_t Size() const { return FSize; }
  std::int32_t Capacity() const { return FCapacity; }

  // Nothing when NewCapacity is not above the capacity; a list without storage gets 1024
  // slots; otherwise exactly NewCapacity slots, keeping the used ones.
  void SetCapacity(std::int32_t NewCapacity);
  void Clear();
  void Append(std::int32_t RecNo);
  // Moves slots Index.. up one and puts RecNo at Index (0 <= Index <= Size).
  void InsertAt(std::int32_t Index, std::int32_t RecNo);
  // Makes the slot a hole (ignored outside [0, Size) or for a hole), then drops trailing holes.
  void DeleteAt(std::int32_t Index);
  void Delete(std::int32_t RecNo);
  // Appends RecNo when absent, deletes it when present.
  void Flip(std::int32_t RecNo);
  // The first slot holding RecNo; -1 when RecNo is not positive or absent.
  std::int32_t Find(std::int32_t RecNo) const;
  // The 0-based position of RecNo among the live entries; -1 when absent.
  std::int32_t FindSequence(std::int32_t RecNo) const;
  std::int32_t FindFirst() const;
  std::int32_t FindLast() const;
  std::int32_t FindNext(std::int32_t Index) const;
  std::int32_t FindPrev(std::int32_t Index) const;
  // Raw slot access (Index within the used slots; Count is not touched).
  std::int32_t GetItem(std::int32_t Index) const { return FData[Index]; }
  void SetItem(std::int32_t Index, std::int32_t Value) { FData[Index] = Value; }
  std::int32_t Items(std::int32_t Index) const { return GetItem(Index); }
  // Removes every slot that is 0 or negative, keeping the order.
  void Compress();
  // Capacity := Size.
  void Shrink();
  // Compress, then the live entries ascending.
  void Sort();
  void CopyFrom(const TVuvBookmarkList& Bookmarks);
  // The list of i + 1 for every set bit i below the array's length.
  void CopyFromBitArray(const TVuvBitArray& BitArray);
  // Every live entry r whose bit r - 1 is clear becomes a hole.
  void IntersectWithBitArray(const TVuvBitArray& BitArray);
  // The live entries in slot order as consecutive Int32 values (room for Count values).
  void WriteTo(void* Buffer) const;

 private:
  void grow();

  std::int32_t FCount = 0;
  std::int32_t FSize = 0;
  std::int32_t FCapacity = 0;
  PVuvLongIntArray FData = nullptr;
  std::unique_ptr<std::int32_t[]> FOwned;
};
