// The catalog's record copying between relations (also used by the client's batch move), the
// reopening of registered relations, the restructuring of tables and the virtual system tables
// that describe an unmanaged database.

#include <algorithm>
#include <vector>

#include "engine/storage/VuvErrors.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "platform/rtl/SysUtils.h"

namespace {

constexpr const char16_t* kReopenAccessorTag = u"Catalog";

TVuvAdlColumnDef* adlColumnOf(TVuvRelation* Relation, std::int16_t FieldNo) {
  if (FieldNo < 1 || FieldNo > Relation->ColumnCount()) return nullptr;
  return dynamic_cast<TVuvAdlColumnDef*>(Relation->GetColumnDef(FieldNo));
}

// Copies the rows of a source relation table whose owner (first column) is SourceId into the
// target relation table with TargetId as owner and the same second column.
std::int16_t copyRelationRows(TVuvRelation* SourceRel, TVuvRelation* TargetRel, std::int32_t SourceId,
                              std::int32_t TargetId) {
  if (SourceRel->ColumnCount() < 2 || TargetRel->ColumnCount() < 2) return 0;
  std::vector<std::uint8_t> from(static_cast<std::size_t>(SourceRel->RecordSize()));
  std::vector<std::uint8_t> to(static_cast<std::size_t>(TargetRel->RecordSize()));
  std::int16_t r = SourceRel->WaitRead();
  if (r < 0) return r;
  r = TargetRel->WaitWrite();
  if (r < 0) {
    SourceRel->EndRead();
    return r;
  }
  std::int16_t result = 0;
  for (std::int32_t n = SourceRel->GetFirstRecordNo(); n > 0 && result >= 0; n = SourceRel->GetNextRecordNo(n)) {
    if (SourceRel->ReadRecord(n, from.data()) != 0) continue;
    std::int32_t owner = 0, other = 0;
    if (!SourceRel->GetLink(from.data(), 1, owner) || owner != SourceId) continue;
    const bool hasOther = SourceRel->GetLink(from.data(), 2, other);
    result = TargetRel->InitRecord(to.data(), true);
    if (result < 0) break;
    TargetRel->SetLink(to.data(), 1, TargetId, false);
    TargetRel->SetLink(to.data(), 2, other, !hasOther);
    TVuvBlobDataList blobs;
    const std::int32_t appended = TargetRel->AppendRecord(to.data(), blobs);
    if (appended < 0) result = static_cast<std::int16_t>(appended);
  }
  TargetRel->EndWrite();
  SourceRel->EndRead();
  return result;
}

}  // namespace

// ---- Copying records between relations -----------------------------------------------------------

bool TVuvCatalog::CanTransferField(TVuvRltnIdx SrcRltnIdx, std::int16_t SrcFieldNo, TVuvRltnIdx TgtRltnIdx,
                                   std::int16_t TgtFieldNo) {
  TVuvRelation* src = GetRelation(SrcRltnIdx);
  TVuvRelation* tgt = GetRelation(TgtRltnIdx);
  if (!src || !tgt) return false;
  if (SrcFieldNo < 1 || SrcFieldNo > src->ColumnCount() || TgtFieldNo < 1 || TgtFieldNo > tgt->ColumnCount())
    return false;
  return TVuvDataType::CanConvert(src->GetColumnDef(SrcFieldNo)->DataType, tgt->GetColumnDef(TgtFieldNo)->DataType,
                                  true);
}

void TVuvCatalog::GetTakeOver(TVuvRltnIdx Von, TVuvRltnIdx Nach, TVuvTransferVector& Vector,
                              bool TransferRecordId) {
  Vector.Size = 0;
  TVuvRelation* src = GetRelation(Von);
  TVuvRelation* tgt = GetRelation(Nach);
  if (!src || !tgt) return;
  for (std::int16_t t = 1; t <= tgt->ColumnCount() && Vector.Size < 1000; ++t) {
    if (tgt->GetDataType(t) == ctRecordId && !TransferRecordId) continue;
    const std::int16_t s = src->FindColumn(tgt->GetFieldName(t), false);
    if (s <= 0 || !CanTransferField(Von, s, Nach, t)) continue;
    Vector.FieldNos[0][Vector.Size] = s;
    Vector.FieldNos[1][Vector.Size] = t;
    ++Vector.Size;
  }
}

std::int32_t TVuvCatalog::TransferRelation(TVuvRltnIdx Von, TVuvRltnIdx Nach, const TVuvTransferVector& Vector,
                                           TVuvCondition* Filter, bool IgnoreDuplicates,
                                           const TVuvProgressFunc& ProgFun) {
  TVuvRelation* source = GetRelation(Von);
  TVuvRelation* target = GetRelation(Nach);
  TVuvAccessor* from = GetAccessor(Von);
  TVuvAccessor* to = GetAccessor(Nach);
  if (!source || !target || !from || !to)
    return FServices->SetLastError(engine::errTableNotFound, {IntToStr(source ? Nach : Von)});

  const std::uint16_t pairs = std::min<std::uint16_t>(Vector.Size, 1000);
  bool transferIds = false;
  for (std::uint16_t k = 0; k < pairs; ++k)
    if (target->HasRecordId() && Vector.FieldNos[1][k] == target->RecordIdFieldNo()) transferIds = true;

  target->EnableNotifications(false);
  std::int32_t result = source->WaitRead();
  if (result < 0) {
    target->EnableNotifications(true);
    return result;
  }
  result = target->WaitWrite();
  if (result < 0) {
    source->EndRead();
    target->EnableNotifications(true);
    return result;
  }

  // The relation columns of the target whose source column of the same number has a relation
  // table too: their rows go along with each record.
  struct RelationPair {
    TVuvRelation* From;
    TVuvRelation* To;
  };
  std::vector<RelationPair> relationTables;
  for (std::int16_t c = 1; c <= target->ColumnCount(); ++c) {
    TVuvAdlColumnDef* t = adlColumnOf(target, c);
    TVuvAdlColumnDef* s = adlColumnOf(source, c);
    if (!t || !s || t->ColumnType() != ctRelation || s->ColumnType() != ctRelation) continue;
    TVuvRelation* fromRel = GetRelation(s->LinkedRltnIdx);
    TVuvRelation* toRel = GetRelation(t->LinkedRltnIdx);
    if (fromRel && toRel && fromRel != toRel) relationTables.push_back({fromRel, toRel});
  }

  bool stopped = false;
  std::int32_t appended = 0;
  try {
    if (transferIds) {
      auto* table = dynamic_cast<TVuvBaseTable*>(target);
      const std::int32_t sourceNext = source->ReadNextRecordId();
      if (table && sourceNext > target->ReadNextRecordId()) result = table->SetNextRecordId(sourceNext);
    }
    const std::int32_t count = source->RecordCount();
    const std::int32_t step = std::max<std::int32_t>(count / 100, 1);
    if (result >= 0 && ProgFun) ProgFun(0, count);
    std::int32_t done = 0;
    for (std::int16_t r = result >= 0 ? from->First() : std::int16_t(-1); r == 0; r = from->Next()) {
      ++done;
      if (Filter == nullptr || Filter->Evaluate(Von, from->RecordPtrExc())) {
        std::int16_t w = to->Append();
        if (w >= 0) w = to->TransferRecordFrom(from, Vector);
        if (w >= 0 && transferIds) w = target->AdjustRecordId(to->RecordPtr());
        if (w >= 0) w = to->Post();
        if (w < 0) {
          to->Cancel();
          if (!(IgnoreDuplicates && w == -engine::errNotUnique)) {
            result = w;
            break;
          }
        } else {
          ++appended;
          std::int32_t sourceId = 0, newId = 0;
          if (!relationTables.empty() && source->HasRecordId() && from->GetRecordId(sourceId) >= 0 &&
              to->GetRecordId(newId) >= 0) {
            for (const RelationPair& p : relationTables) {
              w = copyRelationRows(p.From, p.To, sourceId, newId);
              if (w < 0) break;
            }
            if (w < 0) {
              result = w;
              break;
            }
          }
          if (appended % 100 == 0) {
            w = target->Flush(0);
            if (w < 0) {
              result = w;
              break;
            }
          }
        }
      }
      if (ProgFun && done % step == 0 && ProgFun(done, count) == 1) {
        stopped = true;
        break;
      }
    }
    if (result >= 0) {
      const std::int16_t f = target->Flush(0);
      if (f < 0) result = f;
    }
    if (result >= 0 && !stopped && ProgFun) ProgFun(count, count);
  } catch (const EVuvEngine& e) {
    to->Cancel();
    result = FServices->SetLastError(e);
  } catch (...) {
    to->Cancel();
    target->EnableNotifications(true);
    target->EndWrite();
    source->EndRead();
    throw;
  }
  target->EnableNotifications(true);
  target->EndWrite();
  source->EndRead();
  if (result < 0) return result;
  return stopped ? 0 : appended;
}

// ---- Reopening a registered relation -------------------------------------------------------------

std::int16_t TVuvCatalog::ReopenRelation(TVuvRltnIdx RltnIdx, bool WithoutAccessor, bool Force) {
  TVuvRelation* r = GetRelation(RltnIdx);
  if (!r) return FServices->SetLastError(engine::errTableNotFound, {IntToStr(RltnIdx)});
  const TVuvRltnIdxSet before = GetCurrentRltnSet();
  std::int16_t result = r->Open(Force);
  if (result >= 0 && !WithoutAccessor) {
    DeleteDefaultAccessor(RltnIdx);
    FAccessorSet->AddAccessor(std::make_unique<TVuvAccessor>(r, kReopenAccessorTag));
  }
  if (result >= 0) result = r->Setup(Force);
  if (result >= 0) {
    for (std::int16_t c = 1; c <= r->ColumnCount() && result >= 0; ++c) {
      if (r->GetDataType(c) != ctRelation) continue;
      const TVuvRltnIdx rel = FindRltnIdx(r->CalcRelTableFileName(r->GetFieldName(c)));
      if (rel > 0 && rel != RltnIdx && !IsActiveRltnIdx(rel)) result = ReopenRelation(rel, WithoutAccessor, Force);
    }
  }
  if (result < 0) {
    CloseRegisteredSince(before);
    return result;
  }
  CheckFiles(1);
  return 0;
}
