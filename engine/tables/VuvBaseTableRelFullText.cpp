// The base table's side of full text on the older levels: the fast link index of a pair
// table, and the search through a relation column's keyword table and pair table.

#include <memory>

#include "engine/storage/VuvErrors.h"
#include "engine/tables/FullTextScanner.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvFulltextResult.h"

std::int16_t TVuvBaseTable::CreateFastRelIndex(TVuvIndexNo IndexNo, std::uint16_t MaskNr) {
  const TVuvIndexNo first = GetSysIndexNo(1);
  const TVuvIndexNo second = GetSysIndexNo(2);
  TVuvIndexFile* f = GetIndexFile(IndexNo);
  if (!f || (IndexNo != first && IndexNo != second) || ColumnCount() < 2)
    return SetLastError(engine::errIndexDoesNotMatchTable, {f ? f->Name() : IntToStr(IndexNo)});
  if (!CheckIndexOpen(IndexNo, true)) return -kNonCriticalError;
  auto def = f->IndexDef()->CloneSortDef();
  def->Items[1] = TVuvSortLevel{kLinkLevelType, static_cast<std::int16_t>(IndexNo == first ? 2 : 1), 4, false};
  def->LevelCount = 2;
  if (MaskNr != 0) {
    def->Items[2] = TVuvSortLevel{ctSmallInt, -1, 2, false};
    def->LevelCount = 3;
  }
  def->SetSize(CalcIndexInfoSize(def.get(), FLevel));
  if (SameSortDefs(def.get(), f->IndexDef())) return ErzeugeIndexFile(IndexNo, GetCapacity(), true, nullptr);
  f->Close(false);
  f->SetIndexDefinition(std::move(def));
  return ErzeugeIndexFile(IndexNo, GetCapacity(), false, nullptr);
}

std::int16_t TVuvBaseTable::SearchFullText3(const String& RelationName, const String& SearchExpression,
                                            TVuvFulltextResult* FulltextResult, std::int16_t Mode) {
  const std::int16_t column = FindColumn(RelationName, false);
  auto* adl = column > 0 ? dynamic_cast<TVuvAdlColumnDef*>(GetColumnDef(column)) : nullptr;
  if (!adl || adl->ColumnType() != ctRelation) return SetLastError(engine::errUnknownIdentifier, {RelationName});
  TVuvRelation* pairs = SessionRelation(adl->LinkedRltnIdx);
  TVuvRelation* keywords = SessionRelation(adl->RelatedRltnIdx);
  if (!pairs || !keywords) return SetLastError(engine::errTableNotFound, {CalcRelTableFileName(RelationName)});
  TRelFiles relations{};
  relations[0] = pairs->GetRltnHdl();
  // The search reads the three tables under read locks of its own; the record count is read
  // under the lock, which brings in what other sessions wrote.
  std::int32_t r = WaitRead();
  if (r < 0) return static_cast<std::int16_t>(r);
  TVuvBitArray marks(RecordCount() + 1);
  r = keywords->WaitRead();
  if (r >= 0) {
    r = pairs->WaitRead();
    if (r >= 0) {
      r = SearchRelationFullText(GetRltnHdl(), keywords->GetRltnHdl(), SearchExpression, marks, 0, relations,
                                 String(), u"_0123456789");
      pairs->EndRead();
    }
    keywords->EndRead();
  }
  EndRead();
  if (r < 0) return static_cast<std::int16_t>(std::max<std::int32_t>(r, -32768));
  if (FulltextResult) {
    if (Mode == 6) FulltextResult->IntersectWithBitArray(marks);
    else if (Mode == 1) FulltextResult->CopyFromBitArray(marks);
  }
  return 0;
}
