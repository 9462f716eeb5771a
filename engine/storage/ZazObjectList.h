#pragma once
// The engine's object lists: a list of object pointers that may own its items, and a
// thread-safe wrapper of it.

#include <mutex>
#include <utility>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/SysUtils.h"

// A list of object pointers, 0-based. When FOwnsObjects is true the list owns its items: an
// item is destroyed when it is deleted, replaced, cleared or when the list is destroyed;
// extracting hands it back undestroyed. A nil item is allowed and never destroyed. An index
// outside 0..Count-1 raises EListError "List index out of bounds (%d)".
template <class T = TObject>
class ZazObjectList : public TObject {
 public:
  explicit ZazObjectList(bool AOwnsObjects = true) : FOwnsObjects(AOwnsObjects) {}
  ~ZazObjectList() override { Clear(); }
  ZazObjectList(const ZazObjectList&) = delete;
  ZazObjectList& operator=(const ZazObjectList&) = delete;

  int Add(T* Item) {
    FList.push_back(Item);
    return Count() - 1;
  }
  int Add(std::unique_ptr<T> Item) { return Add(Item.release()); }
  void Insert(int Index, T* Item) {
    if (Index < 0 || Index > Count()) rtl::raiseListIndexError(Index);
    FList.insert(FList.begin() + Index, Item);
  }
  void Insert(int Index, std::unique_ptr<T> Item) {
    Insert(Index, Item.get());
    Item.release();
  }
  // Removes slot Index, destroying its item when owning.
  void Delete(int Index) {
    checkIndex(Index);
    T* item = FList[Index];
    FList.erase(FList.begin() + Index);
    release(item);
  }
  // Deletes Item (found by identity); its former index, or -1 when it is not in the list.
  int Remove(const T* Item) {
    int i = IndexOf(Item);
    if (i >= 0) Delete(i);
    return i;
  }
  // Removes Item without destroying it; Item, or nil when it is not in the list.
  T* Extract(T* Item) {
    int i = IndexOf(Item);
    if (i < 0) return nullptr;
    FList.erase(FList.begin() + i);
    return Item;
  }
  T* ExtractAt(int Index) {
    checkIndex(Index);
    T* item = FList[Index];
    FList.erase(FList.begin() + Index);
    return item;
  }
  void Exchange(int Index1, int Index2) {
    checkIndex(Index1);
    checkIndex(Index2);
    std::swap(FList[Index1], FList[Index2]);
  }
  int IndexOf(const T* Item) const {
    for (size_t i = 0; i < FList.size(); ++i)
      if (FList[i] == Item) return static_cast<int>(i);
    return -1;
  }
  T* GetItem(int Index) const {
    checkIndex(Index);
    return FList[Index];
  }
  // Stores Item in slot Index; the previous item is destroyed when owning, unless it is
  // Item itself.
  void SetItem(int Index, T* Item) {
    checkIndex(Index);
    T* old = FList[Index];
    FList[Index] = Item;
    if (old != Item) release(old);
  }
  void SetItem(int Index, std::unique_ptr<T> Item) {
    SetItem(Index, Item.get());
    Item.release();
  }
  T* operator[](int Index) const { return GetItem(Index); }
  // Empties the list, destroying owned items.
  void Clear() {
    std::vector<T*> items;
    items.swap(FList);
    for (auto it = items.rbegin(); it != items.rend(); ++it) release(*it);
  }
  int Count() const { return static_cast<int>(FList.size()); }
  // A larger count appends nil slots, a smaller one deletes from the end.
  void SetCount(int NewCount) {
    if (NewCount < 0) rtl::raiseListIndexError(NewCount);
    while (Count() > NewCount) Delete(Count() - 1);
    FList.resize(static_cast<size_t>(NewCount), nullptr);
  }
  int Capacity() const { return static_cast<int>(FList.capacity()); }
  void SetCapacity(int NewCapacity) {
    if (NewCapacity < Count()) rtl::raiseListIndexError(NewCapacity);
    FList.reserve(static_cast<size_t>(NewCapacity));
  }
  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool Value) { FOwnsObjects = Value; }

  auto begin() const { return FList.begin(); }
  auto end() const { return FList.end(); }

 protected:
  void checkIndex(int Index) const {
    if (Index < 0 || Index >= Count()) rtl::raiseListIndexError(Index);
  }
  void release(T* item) {
    if (FOwnsObjects) delete item;
  }

  std::vector<T*> FList;
  bool FOwnsObjects;
};

// An object list shared between threads: every operation holds the list's re-entrant lock,
// also when the inner list raises. Acquire and Release hold it across several operations.
template <class T = TObject>
class ZazSynchronizedObjectList : public TSynchroObject {
 public:
  ZazSynchronizedObjectList() = default;

  void Acquire() override {
    TSynchroObject::Acquire();
    FCriticalSection.Acquire();
  }
  void Release() override {
    FCriticalSection.Release();
    TSynchroObject::Release();
  }

  int Add(T* Item) {
    std::lock_guard<TCriticalSection> g(FCriticalSection);
    return FObjectList.Add(Item);
  }
  int Add(std::unique_ptr<T> Item) {
    std::lock_guard<TCriticalSection> g(FCriticalSection);
    return FObjectList.Add(std::move(Item));
  }
  void Insert(int Index, T* Item) {
    std::lock_guard<TCriticalSection> g(FCriticalSection);
    FObjectList.Insert(Index, Item);
  }
  void Delete(int Index) {
    std::lock_guard<TCriticalSection> g(FCriticalSection);
    FObjectList.Delete(Index);
  }
  int Remove(const T* Item) {
    std::lock_guard<TCriticalSection> g(FCriticalSection);
    return FObjectList.Remove(Item);
  }
  T* Extract(T* Item) {
    std::lock_guard<TCriticalSection> g(FCriticalSection);
    return FObjectList.Extract(Item);
  }
  int IndexOf(const T* Item) {
    std::lock_guard<TCriticalSection> g(FCriticalSection);
    return FObjectList.IndexOf(Item);
  }
  T* GetItem(int Index) {
    std::lock_guard<TCriticalSection> g(FCriticalSection);
    return FObjectList.GetItem(Index);
  }
  void SetItem(int Index, T* Item) {
    std::lock_guard<TCriticalSection> g(FCriticalSection);
    FObjectList.SetItem(Index, Item);
  }
  int Count() {
    std::lock_guard<TCriticalSection> g(FCriticalSection);
    return FObjectList.Count();
  }
  bool OwnsObjects() {
    std::lock_guard<TCriticalSection> g(FCriticalSection);
    return FObjectList.OwnsObjects();
  }
  void SetOwnsObjects(bool Value) {
    std::lock_guard<TCriticalSection> g(FCriticalSection);
    FObjectList.SetOwnsObjects(Value);
  }

 private:
  // Declared first so that it outlives the list: an item's destructor may use the lock.
  TCriticalSection FCriticalSection;
  ZazObjectList<T> FObjectList{true};
};
