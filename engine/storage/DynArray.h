#pragma once
// An array of fixed-size items in one block of memory that doubles when it is full, and a
// stack of such items on top of it.

#include <cstdint>

#include "platform/rtl/Classes.h"

// Compares the stored item at Stored with the probe item at Probe: negative when the stored
// item lies before the probe, zero when they are equal, positive otherwise.
using TDynArrayCompareProc = int (*)(const void* Stored, const void* Probe);

enum TDynArraySortOrder : uint8_t { dasoNone, dasoAscending, dasoDescending };

class TDynArray : public TObject {
 public:
  // Allocates a block of ACapacity items of ItemSize bytes.
  TDynArray(int32_t ACapacity, int32_t ItemSize);
  ~TDynArray() override;
  TDynArray(const TDynArray&) = delete;
  TDynArray& operator=(const TDynArray&) = delete;

  // Reserves one more item at the end and answers its index; its bytes are left as they are.
  int32_t Append();
  // Moves the items from Index one place up and copies Item in at Index.
  void InsertAt(int32_t Index, const void* Item);
  void PutItem(int32_t Index, const void* Item);
  void GetItem(int32_t Index, void* Item) const;
  void* GetItemAddr(int32_t Index) const { return FList + static_cast<size_t>(Index) * FItemSize; }
  // Moves the later items down one place.
  virtual void Delete(int32_t Index);
  // Linear search with the compare procedure: the first equal item, or -1.
  virtual int32_t IndexOf(const void* Item) const;
  // Without a sort order: IndexOf (Index = Count when absent). With one: a binary search
  // giving true and the index on an exact hit, else false and the place where Item belongs.
  bool FindItem(int32_t& Index, const void* Item) const;
  // Stores Item: in order when a sort order is set (raising EListError "Duplicates not
  // allowed." for an item already present unless Duplicates), else at the end.
  virtual int32_t Insert(const void* Item);
  // Count becomes 0; the block is kept.
  void Clear() { FCount = 0; }

  int32_t Count() const { return FCount; }
  int32_t Capacity() const { return FCapacity; }
  // Reallocates the block to NewCapacity items (items beyond it are dropped).
  void SetCapacity(int32_t NewCapacity);
  int32_t ItemSize() const { return FItemSize; }
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool Value) { FAutoSize = Value; }
  TDynArrayCompareProc CompareProc() const { return FCompareProc; }
  void SetCompareProc(TDynArrayCompareProc Value) { FCompareProc = Value; }
  bool Duplicates() const { return FDuplicates; }
  void SetDuplicates(bool Value) { FDuplicates = Value; }
  TDynArraySortOrder SortOrder() const { return FSortOrder; }
  void SetSortOrder(TDynArraySortOrder Value) { FSortOrder = Value; }

 protected:
  void grow();
  void checkIndex(int32_t Index, int32_t limit) const;

  bool FAutoSize = true;
  int32_t FCapacity = 0;
  TDynArrayCompareProc FCompareProc = nullptr;
  int32_t FCount = 0;
  bool FDuplicates = false;
  int32_t FItemSize;
  uint8_t* FList = nullptr;
  TDynArraySortOrder FSortOrder = dasoNone;
};

// A stack of fixed-size items: Push adds an item (the caller fills it through Top), Pop
// drops the last one. The stack grows when it is full.
class ZazStack : public TDynArray {
 public:
  ZazStack(int32_t ACapacity, int32_t ItemSize) : TDynArray(ACapacity, ItemSize) {}

  void Push();
  // Pushes a copy of ItemSize bytes at Item.
  void Push(const void* Item);
  // Raises EListError "Stack is empty" when there is nothing to drop.
  void Pop();
  // The address of the last item; nil when the stack is empty.
  void* Top() const { return FCount > 0 ? GetItemAddr(FCount - 1) : nullptr; }
  bool Empty() const { return FCount == 0; }
};
