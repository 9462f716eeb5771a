#pragma once
// An ordered set of accessors, one per relation index, with a primary relation. The catalog
// owns one as its default set (one accessor per open relation); statements and programs
// build others. The set owns the accessors it holds.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "engine/storage/VuvCommonTypes.h"
#include "engine/storage/VuvStack.h"
#include "engine/tables/VuvAccessor.h"

class TVuvCatalog;

class TVuvAccessorSet : public TObject {
 public:
  TVuvAccessorSet(TVuvCatalog* Catalog, bool IsDefault);
  // A set (not the default one) holding one accessor.
  static std::unique_ptr<TVuvAccessorSet> CreateWithAccessor(TVuvCatalog* Catalog,
                                                             std::unique_ptr<TVuvAccessor> Accessor);
  ~TVuvAccessorSet() override;
  TVuvAccessorSet(const TVuvAccessorSet&) = delete;
  TVuvAccessorSet& operator=(const TVuvAccessorSet&) = delete;
  // Every preparation of a statement makes a set and every unpreparation destroys one, each
  // some kilobytes large: the thread keeps the memory of a few destroyed sets for the next.
  static void* operator new(std::size_t Size);
  static void operator delete(void* Block, std::size_t Size) noexcept;

  TVuvCatalog* Catalog() const { return FCatalog; }
  bool IsDefault() const { return FDefault; }
  const TVuvRltnIdxVector& RltnIdxVector() const { return FRltnIdxVector; }
  std::int32_t AccessorCount() const { return FAccessorCount; }
  TVuvRltnIdx PrimaryRltnIdx() const { return FPrimaryRltnIdx; }
  TVuvAccessor* PrimaryAccessor() const { return FPrimaryRltnIdx > 0 ? GetAccessor(FPrimaryRltnIdx) : nullptr; }
  std::int16_t PrimaryRltnHdl() const;
  // The indexes of the first AccessorCount entries of the order.
  TVuvRltnIdxSet RltnIdxSet() const;

  // Stores the accessor in the slot of its relation index, appends the index to the order
  // (the primary when the set was empty) and counts it. An accessor that was in the slot is
  // handed back undestroyed.
  std::unique_ptr<TVuvAccessor> AddAccessor(std::unique_ptr<TVuvAccessor> Accessor);
  // Takes the index out of the order (when counted there) and destroys the slot's accessor.
  void DeleteAccessor(TVuvRltnIdx RltnIdx);
  // Destroys every accessor; count and primary 0 (the order keeps its entries).
  void Clear();
  // Empties every slot without destroying: the accessors belong to someone else.
  void ForgetAll();
  TVuvAccessor* GetAccessor(TVuvRltnIdx RltnIdx) const;
  // The accessor of the order's entry Index (0-based); none outside the order.
  TVuvAccessor* GetAccessorAt(int Index) const;
  // The first position of the index among all order entries, else AccessorCount.
  std::int32_t RltnPosFromRltnIdx(TVuvRltnIdx RltnIdx) const;
  void SetOrder(const TVuvRltnIdxVector& RltnIdxVector) { FRltnIdxVector = RltnIdxVector; }
  void SetPrimaryRltnIdx(TVuvRltnIdx RltnIdx) { FPrimaryRltnIdx = RltnIdx; }
  // Every accessor takes over the state of the catalog's default accessor of its index.
  void Initialize();
  // A new accessor with the tag, on its first record, for every relation that has a default
  // accessor in the catalog.
  void Populate(TVuvRltnIdx PrimaryRltnIdx, const String& AccessorTag);
  // Saves and restores order, count, primary and every accessor's state on the stack.
  void PushEasyState(TVuvStack& Stack);
  void PopEasyState(TVuvStack& Stack);
  bool FindField(const String& FieldName, bool DeepSearch, bool CaseSensitive, TVuvRltnIdx& RltnIdx,
                 std::int16_t& FieldNo);

 private:
  // Empties the slot, then destroys the accessor it held (an accessor's destruction finds its
  // slot empty already).
  void destroySlot(std::size_t Slot) { delete std::exchange(FAccessors[Slot], nullptr); }

  TVuvCatalog* FCatalog;
  bool FDefault;
  // By relation index; the set owns each accessor held. Plain pointers: a destroyed set does
  // not pass over its slots once more after Clear has emptied them.
  std::array<TVuvAccessor*, MaxRltnIdx + 1> FAccessors{};
  TVuvRltnIdxVector FRltnIdxVector{};
  std::int32_t FAccessorCount = 0;
  TVuvRltnIdx FPrimaryRltnIdx = 0;
};
