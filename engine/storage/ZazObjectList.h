#pragma once
// The engine's object lists: a list of object pointers that may own its items, and a
// thread-safe wrapper of it.

#include <mutex>
#include <utility>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/SysUtils.h"

// A list of object pointers, 0-based: the run-time layer's object list as an engine object.
// When OwnsObjects is true the list owns its items: an item is destroyed when it is deleted,
// replaced, cleared or when the list is destroyed; extracting hands it back undestroyed. A nil
// item is allowed and never destroyed. An index outside 0..Count-1 raises EListError
// "List index out of bounds (%d)".
template <class T = TObject>
class ZazObjectList : public TObject, public TObjectList<T> {
  using Base = TObjectList<T>;

 public:
  explicit ZazObjectList(bool AOwnsObjects = true) : Base(AOwnsObjects) {}

  using Base::Insert;
  void Insert(int Index, std::unique_ptr<T> Item) {
    Base::Insert(Index, Item.get());
    Item.release();
  }
  // Deletes Item (found by identity); its former index, or -1 when it is not in the list.
  int Remove(const T* Item) {
    int i = Base::IndexOf(Item);
    if (i >= 0) Base::Delete(i);
    return i;
  }
  T* GetItem(int Index) const { return Base::Get(Index); }
  // Stores Item in slot Index; the previous item is destroyed when owning, unless it is
  // Item itself.
  void SetItem(int Index, T* Item) { Base::Put(Index, Item); }
  void SetItem(int Index, std::unique_ptr<T> Item) {
    Base::Put(Index, Item.get());
    Item.release();
  }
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
