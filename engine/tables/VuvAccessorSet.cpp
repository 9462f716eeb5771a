#include "engine/tables/VuvAccessorSet.h"

#include <cstdint>
#include <new>
#include <tuple>
#include <utility>

#include "engine/storage/VuvBlockPool.h"
#include "engine/tables/VuvCatalog.h"

namespace {

// The memory of destroyed sets a thread keeps for its next sets. The store is plain (it needs
// no destruction); a guard of its own gives the blocks back when the thread ends, after which
// the thread keeps none. Under the address sanitizer a kept block is poisoned, as the pool of
// small blocks does.
constexpr int kKeptSetBlocks = 4;
thread_local void* tKeptSetBlocks[kKeptSetBlocks];
thread_local int tKeptSetBlockCount = 0;
thread_local bool tSetBlocksReleased = false;

struct KeptSetBlocksRelease {
  ~KeptSetBlocksRelease() {
    tSetBlocksReleased = true;
    while (tKeptSetBlockCount > 0) {
      void* block = tKeptSetBlocks[--tKeptSetBlockCount];
      VUV_POOL_UNPOISON(block, sizeof(TVuvAccessorSet));
      ::operator delete(block);
    }
  }
  void Arm() {}
};
thread_local KeptSetBlocksRelease tKeptSetBlocksRelease;

}  // namespace

void* TVuvAccessorSet::operator new(std::size_t Size) {
  if (Size == sizeof(TVuvAccessorSet) && tKeptSetBlockCount > 0) {
    void* block = tKeptSetBlocks[--tKeptSetBlockCount];
    VUV_POOL_UNPOISON(block, Size);
    return block;
  }
  return ::operator new(Size);
}

void TVuvAccessorSet::operator delete(void* Block, std::size_t Size) noexcept {
  if (Block != nullptr && Size == sizeof(TVuvAccessorSet) && !tSetBlocksReleased &&
      tKeptSetBlockCount < kKeptSetBlocks) {
    // The guard is made with the first kept block, so that the thread's end gives it back.
    tKeptSetBlocksRelease.Arm();
    tKeptSetBlocks[tKeptSetBlockCount++] = Block;
    VUV_POOL_POISON(Block, Size);
    return;
  }
  ::operator delete(Block);
}

TVuvAccessorSet::TVuvAccessorSet(TVuvCatalog* Catalog, bool IsDefault) : FCatalog(Catalog), FDefault(IsDefault) {}

std::unique_ptr<TVuvAccessorSet> TVuvAccessorSet::CreateWithAccessor(TVuvCatalog* Catalog,
                                                                     std::unique_ptr<TVuvAccessor> Accessor) {
  auto set = std::make_unique<TVuvAccessorSet>(Catalog, false);
  set->AddAccessor(std::move(Accessor));
  return set;
}

TVuvAccessorSet::~TVuvAccessorSet() { Clear(); }

std::int16_t TVuvAccessorSet::PrimaryRltnHdl() const { return FCatalog->CalcRltnHdl(FPrimaryRltnIdx); }

TVuvRltnIdxSet TVuvAccessorSet::RltnIdxSet() const {
  TVuvRltnIdxSet set{};
  for (std::int32_t i = 0; i < FAccessorCount; ++i) IncludeRltnIdx(set, FRltnIdxVector[static_cast<std::size_t>(i)]);
  return set;
}

std::unique_ptr<TVuvAccessor> TVuvAccessorSet::AddAccessor(std::unique_ptr<TVuvAccessor> Accessor) {
  const TVuvRltnIdx idx = Accessor->RltnIdx();
  if (!IsValidRltnIdx(idx)) return Accessor;
  std::unique_ptr<TVuvAccessor> displaced(FAccessors[static_cast<std::size_t>(idx)]);
  FAccessors[static_cast<std::size_t>(idx)] = Accessor.release();
  if (FAccessorCount < RltnIdxVectorSize) FRltnIdxVector[static_cast<std::size_t>(FAccessorCount)] = idx;
  if (FAccessorCount == 0) FPrimaryRltnIdx = idx;
  ++FAccessorCount;
  return displaced;
}

void TVuvAccessorSet::DeleteAccessor(TVuvRltnIdx RltnIdx) {
  if (!IsValidRltnIdx(RltnIdx)) return;
  for (std::int32_t i = 0; i < FAccessorCount && i < RltnIdxVectorSize; ++i) {
    if (FRltnIdxVector[static_cast<std::size_t>(i)] != RltnIdx) continue;
    for (std::int32_t j = i; j + 1 < RltnIdxVectorSize; ++j)
      FRltnIdxVector[static_cast<std::size_t>(j)] = FRltnIdxVector[static_cast<std::size_t>(j + 1)];
    FRltnIdxVector[RltnIdxVectorSize - 1] = 0;
    --FAccessorCount;
    break;
  }
  destroySlot(static_cast<std::size_t>(RltnIdx));
}

void TVuvAccessorSet::Clear() {
  // A set holds a few accessors among its slots: empty slots are passed over eight at a time
  // (the eight slots' test written out), the others destroyed in the order of their slots.
  constexpr std::size_t n = std::tuple_size_v<decltype(FAccessors)>;
  const auto bits = [this](std::size_t K) { return reinterpret_cast<std::uintptr_t>(FAccessors[K]); };
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if ((bits(i) | bits(i + 1) | bits(i + 2) | bits(i + 3) | bits(i + 4) | bits(i + 5) | bits(i + 6) | bits(i + 7)) == 0)
      continue;
    for (std::size_t k = i; k < i + 8; ++k)
      if (FAccessors[k] != nullptr) destroySlot(k);
  }
  for (; i < n; ++i)
    if (FAccessors[i] != nullptr) destroySlot(i);
  FAccessorCount = 0;
  FPrimaryRltnIdx = 0;
}

void TVuvAccessorSet::ForgetAll() {
  // The accessors belong to whoever else holds them: the slots only let go.
  FAccessors.fill(nullptr);
  FAccessorCount = 0;
}

TVuvAccessor* TVuvAccessorSet::GetAccessor(TVuvRltnIdx RltnIdx) const {
  if (!IsValidRltnIdx(RltnIdx)) return nullptr;
  return FAccessors[static_cast<std::size_t>(RltnIdx)];
}

TVuvAccessor* TVuvAccessorSet::GetAccessorAt(int Index) const {
  if (Index < 0 || Index >= RltnIdxVectorSize) return nullptr;
  return GetAccessor(FRltnIdxVector[static_cast<std::size_t>(Index)]);
}

std::int32_t TVuvAccessorSet::RltnPosFromRltnIdx(TVuvRltnIdx RltnIdx) const {
  for (std::int32_t i = 0; i < RltnIdxVectorSize; ++i)
    if (FRltnIdxVector[static_cast<std::size_t>(i)] == RltnIdx) return i;
  return FAccessorCount;
}

void TVuvAccessorSet::Initialize() {
  for (TVuvRltnIdx i = MinRltnIdx; i <= MaxRltnIdx; ++i) {
    TVuvAccessor* a = GetAccessor(i);
    TVuvAccessor* model = FCatalog->GetAccessor(i);
    if (a && model && a != model) a->TakeOver(model, tomCopy);
  }
}

void TVuvAccessorSet::Populate(TVuvRltnIdx PrimaryRltnIdx, const String& AccessorTag) {
  Clear();
  for (TVuvRltnIdx i = MinRltnIdx; i <= MaxRltnIdx; ++i) {
    if (!FCatalog->GetAccessor(i)) continue;
    TVuvRelation* relation = FCatalog->GetRelation(i);
    auto a = std::make_unique<TVuvAccessor>(relation, AccessorTag);
    // The first record is read under a read lock, as every read of a table is: taking the lock
    // brings in what other sessions changed meanwhile, and the unlock thread leaves a table
    // between a Begin and its End alone (lowering a write lock writes the table's files and
    // moves their cursors, which a read without the lock would meet half-way). A table that
    // cannot be read now leaves its accessor before the first record.
    if (relation->BeginRead(true) >= 0) {
      a->First();
      relation->EndRead();
    }
    AddAccessor(std::move(a));
  }
  FPrimaryRltnIdx = PrimaryRltnIdx;
}

namespace {

// The accessors held in the slots of the relation indexes, in slot order, into Held; their
// count. A set holds a few accessors among its 254 slots: empty slots are passed over eight at
// a time.
template <typename Slots>
int heldAccessors(const Slots& Accessors, std::array<TVuvAccessor*, MaxRltnIdx + 1>& Held) {
  int n = 0;
  std::size_t i = MinRltnIdx;
  constexpr std::size_t last = MaxRltnIdx;
  const auto bits = [&Accessors](std::size_t K) { return reinterpret_cast<std::uintptr_t>(Accessors[K]); };
  for (; i + 8 <= last + 1; i += 8) {
    // Written out: the eight slots' test is a few instructions, not a loop.
    if ((bits(i) | bits(i + 1) | bits(i + 2) | bits(i + 3) | bits(i + 4) | bits(i + 5) | bits(i + 6) | bits(i + 7)) == 0)
      continue;
    for (std::size_t k = i; k < i + 8; ++k)
      if (TVuvAccessor* a = Accessors[k]) Held[static_cast<std::size_t>(n++)] = a;
  }
  for (; i <= last; ++i)
    if (TVuvAccessor* a = Accessors[i]) Held[static_cast<std::size_t>(n++)] = a;
  return n;
}

}  // namespace

void TVuvAccessorSet::PushEasyState(TVuvStack& Stack) {
  Stack.Push(&FPrimaryRltnIdx, sizeof FPrimaryRltnIdx);
  Stack.Push(FRltnIdxVector.data(), static_cast<std::int32_t>(sizeof(TVuvRltnIdx) * RltnIdxVectorSize));
  // The slots of the array directly, in the order of the relation indexes.
  std::array<TVuvAccessor*, MaxRltnIdx + 1> held;
  const int n = heldAccessors(FAccessors, held);
  for (int i = 0; i < n; ++i) held[static_cast<std::size_t>(i)]->Push();
  Stack.Push(&FAccessorCount, sizeof FAccessorCount);
}

void TVuvAccessorSet::PopEasyState(TVuvStack& Stack) {
  Stack.Pop(&FAccessorCount, sizeof FAccessorCount);
  // The accessors' states come off the stack in the reverse order of their pushes.
  std::array<TVuvAccessor*, MaxRltnIdx + 1> held;
  for (int i = heldAccessors(FAccessors, held) - 1; i >= 0; --i) held[static_cast<std::size_t>(i)]->Pop();
  Stack.Pop(FRltnIdxVector.data(), static_cast<std::int32_t>(sizeof(TVuvRltnIdx) * RltnIdxVectorSize));
  Stack.Pop(&FPrimaryRltnIdx, sizeof FPrimaryRltnIdx);
}

bool TVuvAccessorSet::FindField(const String& FieldName, bool DeepSearch, bool CaseSensitive, TVuvRltnIdx& RltnIdx,
                                std::int16_t& FieldNo) {
  if (FCatalog->FindField(FieldName, RltnIdxSet(), CaseSensitive, RltnIdx, FieldNo)) return true;
  if (!DeepSearch) return false;
  TVuvRltnIdx baseIdx = 0;
  std::int16_t baseNo = 0;
  if (!FCatalog->FindField(FieldName, FCatalog->LegalFiles(), CaseSensitive, baseIdx, baseNo)) return false;
  for (std::int32_t p = 0; p < FAccessorCount && p < RltnIdxVectorSize; ++p) {
    TVuvAccessor* a = GetAccessorAt(p);
    if (!a) continue;
    TVuvRelation* r = a->Relation();
    for (int c = 0; c < r->ColumnDefs().Count(); ++c) {
      const TVuvColumnDef* col = r->ColumnDefs()[c];
      if (col->BaseRltnIdx == baseIdx && col->BaseFieldNo == baseNo) {
        RltnIdx = a->RltnIdx();
        FieldNo = static_cast<std::int16_t>(c + 1);
        return true;
      }
    }
  }
  return false;
}
