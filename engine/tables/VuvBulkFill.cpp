#include "engine/tables/VuvBulkFill.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "engine/storage/VuvErrors.h"
#include "engine/tables/VuvBaseTable.h"
#include "platform/rtl/SysUtils.h"

namespace {

// The tables whose fill runs on this thread (a fill and the appends it makes run on the
// thread of one session).
thread_local std::vector<const TVuvBaseTable*> tFilling;

// Builds every index of Table from its records; Refused tells whether a unique one met a key
// twice (that index is built whole all the same).
std::int16_t buildIndexes(TVuvBaseTable& Table, bool& Refused) {
  Refused = false;
  for (TVuvIndexNo i = Table.FirstIndexNo(); i <= Table.LastIndexNo(); ++i) {
    if (!Table.GetIndexFile(i)) continue;
    const std::int16_t r = Table.ErzeugeIndexFile(i, Table.GetCapacity(), true, nullptr);
    if (r == -engine::errNotUnique) Refused = true;
    else if (r < 0) return r;
  }
  return 0;
}

// Hands OnKey the record numbers of each key of a unique index, key by key.
template <typename F>
void eachKey(TVuvBaseTable& Table, TVuvIndexFile* File, const F& OnKey) {
  const TVuvSortDef* def = File->IndexDef();
  storage::IndexInfoPtr previous = File->CreateLongIndexInfo();
  storage::IndexInfoPtr item = File->CreateLongIndexInfo();
  std::vector<std::int32_t> records;
  for (std::int16_t r = File->Erster_Index(item.get()); r == 0; r = File->Naechster_Index(item.get())) {
    if (!records.empty() && !Table.IsSameIndexKey(previous.get(), item.get(), def)) {
      OnKey(records);
      records.clear();
    }
    records.push_back(item->DateiVerweis);
    CopyIndexInfo(previous.get(), item.get(), File->IndSize());
  }
  if (!records.empty()) OnKey(records);
}

// The first record a fill record by record refuses: of each key's records the lowest number
// is kept and the next lowest refused. It is refused by the first unique index in which its
// key meets that of an earlier record (RefusedBy). 0 when no key repeats.
std::int32_t firstRefused(TVuvBaseTable& Table, TVuvIndexNo& RefusedBy) {
  RefusedBy = -1;
  const std::int32_t none = std::numeric_limits<std::int32_t>::max();
  std::int32_t first = none;
  // An index file is opened before its definition is asked: a closed one has none.
  auto unique = [&Table](TVuvIndexNo I) {
    TVuvIndexFile* f = Table.GetIndexFile(I);
    return f && Table.CheckIndexOpen(I, true) && f->MustBeUnique() ? f : nullptr;
  };
  for (TVuvIndexNo i = Table.FirstIndexNo(); i <= Table.LastIndexNo(); ++i)
    if (TVuvIndexFile* f = unique(i))
      eachKey(Table, f, [&first](std::vector<std::int32_t>& Records) {
        if (Records.size() < 2) return;
        std::partial_sort(Records.begin(), Records.begin() + 2, Records.end());
        first = std::min(first, Records[1]);
      });
  if (first == none) return 0;
  for (TVuvIndexNo i = Table.FirstIndexNo(); i <= Table.LastIndexNo() && RefusedBy < 0; ++i) {
    TVuvIndexFile* f = unique(i);
    if (!f) continue;
    bool meets = false;
    eachKey(Table, f, [&](const std::vector<std::int32_t>& Records) {
      if (std::find(Records.begin(), Records.end(), first) == Records.end()) return;
      for (const std::int32_t n : Records) meets = meets || n < first;
    });
    if (meets) RefusedBy = i;
  }
  return first;
}

}  // namespace

bool TVuvBulkFill::CanStart(TVuvBaseTable& Table) {
  if (Filling(Table) || !Table.Active() || Table.ReadOnly() || Table.CanRealDelete() || !Table.WriteLockHeld())
    return false;
  if (Table.Services()->IsolationLevel() != tilNone || Table.FullTextIndexCount() > 0 ||
      Table.IntegrityRuleCount() > 0 || Table.RecordCount() != 0)
    return false;
  bool any = false;
  for (TVuvIndexNo i = Table.FirstIndexNo(); i <= Table.LastIndexNo(); ++i) {
    if (!Table.GetIndexFile(i)) continue;
    // An index that does not open refuses every append on the general path.
    if (!Table.CheckIndexOpen(i, true)) return false;
    any = true;
  }
  return any;
}

bool TVuvBulkFill::Filling(const TVuvBaseTable& Table) {
  return !tFilling.empty() && std::find(tFilling.begin(), tFilling.end(), &Table) != tFilling.end();
}

TVuvBulkFill::TVuvBulkFill(TVuvBaseTable* Table) {
  if (!Table || !CanStart(*Table)) return;
  FTable = Table;
  tFilling.push_back(Table);
}

TVuvBulkFill::~TVuvBulkFill() {
  if (!Running()) return;
  try {
    Finish();
  } catch (...) {
    // The indexes stay as the build left them; the next rebuild makes them whole.
  }
}

std::int16_t TVuvBulkFill::Finish(bool GiveIdsBack) {
  if (!Running()) return 0;
  TVuvBaseTable& table = *FTable;
  FTable = nullptr;
  tFilling.erase(std::find(tFilling.begin(), tFilling.end(), &table));
  bool refused = false;
  std::int16_t r = buildIndexes(table, refused);
  if (r < 0 || !refused) return r;
  TVuvIndexNo refusedBy = -1;
  const std::int32_t first = firstRefused(table, refusedBy);
  TVuvServices* services = table.Services();
  if (first <= 0 || refusedBy < 0) return services->SetLastError(engine::errIndexCorrupt, {table.StdName()});
  // The records from the refused one on go again, last first (the record file gives back its
  // last record), with their memo and blob values (and the record ids they took, when asked).
  // No delete rule runs: for the records of a fill record by record these were never there.
  const auto rules = std::exchange(table.FOnExecuteDeleteIntegrityRules, nullptr);
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(std::max(table.RecordSize(), 1)));
  for (std::int32_t n = table.RecordCount(); n >= first && r >= 0; --n) {
    r = table.ReadRecord(n, rec.data());
    if (r > 0) r = services->SetLastError(r, {table.StdName()});
    if (r >= 0) r = table.DeleteRecord(rec.data(), n);
    std::int32_t id = 0;
    if (r >= 0 && GiveIdsBack && table.HasAuto() && table.GetRecordId(rec.data(), id) >= 0) table.CancelAutoNum(id);
  }
  table.FOnExecuteDeleteIntegrityRules = rules;
  if (r < 0) return r;
  return services->SetLastError(engine::errNotUnique, {table.GetIndexSpecification(refusedBy, true, false, 0, false)});
}
