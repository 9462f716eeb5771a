#include "engine/tables/VuvBulkDelete.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvNodeSearch.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvIndexItemOrder.h"
#include "engine/tables/VuvRuleGeneration.h"

namespace {

// The batches running on this thread (a batch and the deletes it collects run on the thread
// of one session).
thread_local std::vector<TVuvBulkDelete*> tBatches;
thread_local std::vector<const TVuvBaseTable*> tBatchTables;

// Buffers kept on the thread between batches: a statement's items, images and sort keys go
// into memory the process holds already, where a buffer of its own would be mapped anew and
// each of its pages faulted in at every statement. A buffer above 16 MB is not kept.
template <typename T>
std::vector<std::vector<T>>& poolOf() {
  thread_local std::vector<std::vector<T>> pool;
  return pool;
}
template <typename T>
void takeBuffer(std::vector<T>& V) {
  auto& pool = poolOf<T>();
  if (pool.empty()) return;
  V.swap(pool.back());
  pool.pop_back();
}
template <typename T>
void giveBuffer(std::vector<T>& V) {
  if (V.capacity() * sizeof(T) <= (std::size_t{16} << 20)) {
    V.clear();
    poolOf<T>().push_back(std::move(V));
  }
  std::vector<T>().swap(V);
}
// A buffer of the thread's for as long as it lives.
template <typename T>
class Buffer {
 public:
  Buffer() { takeBuffer(FV); }
  ~Buffer() { giveBuffer(FV); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  std::vector<T>& operator*() { return FV; }
  std::vector<T>* operator->() { return &FV; }

 private:
  std::vector<T> FV;
};

// Sorts Keys by their numbers, a byte at a time from the lowest (a byte that all share is
// passed over).
void radixSort(std::vector<std::pair<std::uint64_t, std::size_t>>& Keys) {
  Buffer<std::pair<std::uint64_t, std::size_t>> buffer;
  std::vector<std::pair<std::uint64_t, std::size_t>>& other = *buffer;
  other.resize(Keys.size());
  for (int shift = 0; shift < 64; shift += 8) {
    std::array<std::size_t, 256> counts{};
    for (const auto& k : Keys) ++counts[(k.first >> shift) & 0xFF];
    if (counts[Keys.empty() ? 0 : (Keys.front().first >> shift) & 0xFF] == Keys.size()) continue;
    std::size_t at = 0;
    for (std::size_t& c : counts) {
      const std::size_t n = c;
      c = at;
      at += n;
    }
    for (const auto& k : Keys) other[counts[(k.first >> shift) & 0xFF]++] = k;
    Keys.swap(other);
  }
}

// Items of one index side by side, each in a zeroed slot of the index's item size (so that
// the order's compare of whole slots sees the same bytes as of any other item of the index).
class ItemRow {
 public:
  ItemRow(std::int32_t ItemSize, std::size_t Count)
      : FSlot((static_cast<std::size_t>(std::max<std::int32_t>(ItemSize, 4)) + 7) & ~static_cast<std::size_t>(7)) {
    FBytes->reserve(Count * FSlot);
    FSizes->reserve(Count);
  }
  PVuvLongIndexInfo Add() {
    FBytes->resize(FBytes->size() + FSlot, 0);
    FSizes->push_back(0);
    return At(FSizes->size() - 1);
  }
  PVuvLongIndexInfo At(std::size_t I) { return reinterpret_cast<PVuvLongIndexInfo>(FBytes->data() + I * FSlot); }
  std::int32_t& Size(std::size_t I) { return (*FSizes)[I]; }
  std::size_t Count() { return FSizes->size(); }
  // Under a 32-bit integer key the order is that of a 64-bit number made of the key (its null
  // byte first where it has one; all turned for a falling order) and the record number, which
  // is positive and takes 31 bits: Order becomes the slots in the order of their numbers.
  // False, with Order as it was, for a record number that does not fit.
  bool radixOrdered(const storage::TVuvInPlaceKeyOrder& KeyOrder, std::vector<std::size_t>& Order) {
    const bool nullByte = KeyOrder.Kind == storage::TVuvKeyKind::NullByteInt32;
    constexpr std::uint64_t kRanks = (std::uint64_t{1} << 33) - 1;
    Buffer<std::pair<std::uint64_t, std::size_t>> buffer;
    std::vector<std::pair<std::uint64_t, std::size_t>>& keys = *buffer;
    keys.resize(Count());
    for (std::size_t i = 0; i < Count(); ++i) {
      const auto* item = reinterpret_cast<const std::uint8_t*>(At(i));
      std::int32_t ref, value;
      std::memcpy(&ref, item, 4);
      if (ref < 0) return false;
      std::uint64_t rank;
      if (nullByte && item[4] == 0) {
        rank = 0;
      } else {
        std::memcpy(&value, item + (nullByte ? 5 : 4), 4);
        rank = (std::uint64_t{1} << 32) | (static_cast<std::uint32_t>(value) ^ 0x80000000u);
      }
      if (KeyOrder.Descending) rank = kRanks - rank;
      keys[i] = {(rank << 31) | static_cast<std::uint32_t>(ref), i};
    }
    radixSort(keys);
    for (std::size_t i = 0; i < Count(); ++i) Order[i] = keys[i].second;
    return true;
  }
  // Order becomes the slots' numbers in the index's order.
  void Ordered(TVuvBaseTable& Table, TVuvIndexFile* File, std::vector<std::size_t>& order) {
    order.resize(Count());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const TVuvKeyOrder* keyOrder = File->KeyOrder();
    const TVuvSortDef* def = File->IndexDef();
    const std::size_t size = static_cast<std::size_t>(File->IndSize());
    const storage::TVuvInPlaceKeyOrder* inPlace = storage::TVuvInPlaceKeyOrder::Of(keyOrder);
    if (inPlace && inPlace->Current() && radixOrdered(*inPlace, order)) return;
    if (keyOrder != nullptr) {
      // The tree's own order, equal keys tied by their record numbers, asked directly.
      std::sort(order.begin(), order.end(), [&](std::size_t X, std::size_t Y) {
        bool equal = false;
        return keyOrder->Less(*keyOrder, At(X), At(Y), equal);
      });
    } else {
      std::sort(order.begin(), order.end(), [&](std::size_t X, std::size_t Y) {
        return indexItemLess(At(X), At(Y), size, keyOrder, Table, def);
      });
    }
  }

 private:
  std::size_t FSlot;
  Buffer<std::uint8_t> FBytes;
  Buffer<std::int32_t> FSizes;
};

// The item of a record image under number No, as the table files it: its size, or < 0.
std::int32_t itemOf(TVuvBaseTable& Table, TVuvIndexFile* File, const std::uint8_t* Image, std::int32_t No,
                    PVuvLongIndexInfo Item) {
  const TVuvSortDef* def = File->IndexDef();
  const std::int32_t n = Table.CalcIndexInfo(Image, def, No, Item);
  if (n < 0) return n;
  return def->IsVarSize ? n + 4 : def->Size();
}

}  // namespace

bool TVuvBulkDelete::CanStart(TVuvBaseTable& Table, const TVuvCatalog* Catalog) {
  if (Of(Table) || !Catalog || !Table.Active() || Table.ReadOnly() || !Table.WriteLockHeld()) return false;
  if (Table.Services()->IsolationLevel() != tilNone || Table.FullTextIndexCount() > 0 ||
      Table.IntegrityRuleCount() > 0)
    return false;
  // An accessor standing in an index looks its position up there when its record goes, a
  // handler of its owner may do anything, and of other listeners nothing is known here.
  for (int k = 0; k < Table.GetCountAccessors(); ++k) {
    const auto* a = dynamic_cast<const TVuvAccessor*>(Table.GetClientAccessor(k));
    if (!a || a->AccessType() == tatIndex || a->OnRecordDeleted) return false;
  }
  if (vuv_rules::AnyRuleNames(*Catalog, Table.RltnIdx())) return false;
  bool any = false;
  for (TVuvIndexNo i = Table.FirstIndexNo(); i <= Table.LastIndexNo(); ++i) {
    TVuvIndexFile* f = Table.GetIndexFile(i);
    if (!f) continue;
    // An index that does not open is passed over by every delete; a calculated one may file
    // a moved record other than by its number alone.
    if (!Table.CheckIndexOpen(i, true) || f->Calculated()) return false;
    any = true;
  }
  return any;
}

TVuvBulkDelete* TVuvBulkDelete::Of(const TVuvBaseTable& Table) {
  if (tBatchTables.empty()) return nullptr;
  const auto it = std::find(tBatchTables.begin(), tBatchTables.end(), &Table);
  return it == tBatchTables.end() ? nullptr : tBatches[static_cast<std::size_t>(it - tBatchTables.begin())];
}

TVuvBulkDelete::TVuvBulkDelete(TVuvBaseTable* Table, const TVuvCatalog* Catalog, std::size_t Records) {
  if (!Table || !CanStart(*Table, Catalog)) return;
  FTable = Table;
  FRecordSize = static_cast<std::size_t>(std::max(Table->RecordSize(), 1));
  // Each record deleted is kept once, and at most as many are moved.
  takeBuffer(FImages);
  takeBuffer(FGone);
  takeBuffer(FMoved);
  FImages.reserve(2 * Records * FRecordSize);
  FGone.reserve(Records);
  FMoved.reserve(Records);
  tBatches.push_back(this);
  tBatchTables.push_back(Table);
}

TVuvBulkDelete::~TVuvBulkDelete() {
  if (!Running()) return;
  try {
    Finish();
  } catch (...) {
    // The indexes stay as they are; the next rebuild makes them whole.
  }
}

std::size_t TVuvBulkDelete::keepImage(const std::uint8_t* Image) {
  const std::size_t at = FImages.size();
  FImages.insert(FImages.end(), Image, Image + FRecordSize);
  return at;
}

void TVuvBulkDelete::Deleted(std::int32_t RecNo, const std::uint8_t* Stored, std::int32_t MovedFrom,
                             const std::uint8_t* Moved) {
  if (FBroken) return;
  if (FLastDeleted != 0 && RecNo >= FLastDeleted) {
    FBroken = true;
    return;
  }
  FLastDeleted = RecNo;
  // Every record moved so far lies above RecNo: the record deleted has had its number since
  // the start.
  FGone.push_back({RecNo, keepImage(Stored)});
  if (MovedFrom <= 0) return;
  Original from{};
  if (FMovedHead < FMoved.size() && FMoved[FMovedHead].Now >= MovedFrom) {
    // The last place holds the highest record moved before, or none of them.
    if (FMoved[FMovedHead].Now != MovedFrom) {
      FBroken = true;
      return;
    }
    from = FMoved[FMovedHead++].From;
  } else {
    from = {MovedFrom, keepImage(Moved)};
  }
  FMoved.push_back({RecNo, from});
}

std::int16_t TVuvBulkDelete::Finish() {
  if (!Running()) return 0;
  TVuvBaseTable& table = *FTable;
  FTable = nullptr;
  const auto it = std::find(tBatchTables.begin(), tBatchTables.end(), &table);
  tBatches.erase(tBatches.begin() + (it - tBatchTables.begin()));
  tBatchTables.erase(it);
  bool applied = false;
  try {
    applied = !FBroken && applyToIndexes(table);
  } catch (const Exception&) {
  }
  giveBuffer(FGone);
  giveBuffer(FMoved);
  FMovedHead = 0;
  FLastDeleted = 0;
  FBroken = false;
  giveBuffer(FImages);
  if (applied) return 0;
  // The indexes are half way: each is built again from the records.
  for (TVuvIndexNo i = table.FirstIndexNo(); i <= table.LastIndexNo(); ++i) {
    if (!table.GetIndexFile(i)) continue;
    const std::int16_t r = table.ErzeugeIndexFile(i, table.GetCapacity(), true, nullptr);
    if (r < 0) return r;
  }
  return 0;
}

bool TVuvBulkDelete::applyToIndexes(TVuvBaseTable& Table) {
  for (TVuvIndexNo i = Table.FirstIndexNo(); i <= Table.LastIndexNo(); ++i) {
    TVuvIndexFile* f = Table.GetIndexFile(i);
    if (!f || !Table.CheckIndexOpen(i, true)) continue;
    // The items of the records gone, in the index's order.
    ItemRow gone(f->IndSize(), FGone.size());
    for (const Original& o : FGone) {
      const PVuvLongIndexInfo item = gone.Add();
      gone.Size(gone.Count() - 1) = itemOf(Table, f, FImages.data() + o.Image, o.No, item);
      if (gone.Size(gone.Count() - 1) < 0) return false;
    }
    const std::int32_t count = f->ItemCount();
    Buffer<std::size_t> order;
    gone.Ordered(Table, f, *order);
    for (const std::size_t k : *order)
      if (f->Loesche_Index(gone.At(k)) < 0) return false;
    // Only items that were there count as removed: an index that lacked one is damaged.
    if (f->ItemCount() != count - static_cast<std::int32_t>(gone.Count())) return false;
    // The items of the records moved, renumbered where they lie in the index's order (a
    // record moved as it is keeps its key), else deleted and added again.
    ItemRow from(f->IndSize(), FMoved.size()), to(f->IndSize(), FMoved.size());
    for (std::size_t m = FMovedHead; m < FMoved.size(); ++m) {
      const std::int32_t now = FMoved[m].Now;
      const Original& o = FMoved[m].From;
      if (now == o.No) continue;
      const PVuvLongIndexInfo item = from.Add();
      const std::int32_t size = itemOf(Table, f, FImages.data() + o.Image, o.No, item);
      if (size < 0) return false;
      from.Size(from.Count() - 1) = size;
      const PVuvLongIndexInfo renumbered = to.Add();
      std::memcpy(renumbered, item, static_cast<std::size_t>(std::max<std::int32_t>(f->IndSize(), 4)));
      renumbered->DateiVerweis = now;
      to.Size(to.Count() - 1) = size;
    }
    ItemRow added(f->IndSize(), 0);
    from.Ordered(Table, f, *order);
    for (const std::size_t k : *order) {
      const std::int16_t r = f->ReplaceItem(from.At(k), to.At(k), from.Size(k));
      if (r < 0) return false;
      if (r == 0) continue;
      if (f->Loesche_Index(from.At(k)) < 0) return false;
      std::memcpy(added.Add(), to.At(k), static_cast<std::size_t>(std::max<std::int32_t>(f->IndSize(), 4)));
      added.Size(added.Count() - 1) = to.Size(k);
    }
    added.Ordered(Table, f, *order);
    for (const std::size_t k : *order)
      if (f->Add_Index(added.At(k), added.Size(k)) < 0) return false;
    if (f->ItemCount() != count - static_cast<std::int32_t>(gone.Count())) return false;
  }
  return true;
}
