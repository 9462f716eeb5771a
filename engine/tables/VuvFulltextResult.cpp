/*
 * Keeps the hits of a full-text search as a bit array in which record r, counted from 1, is bit r
 * - 1. Single records are set or reset by number, whole results are combined bit by bit, and
 * ApplyToBookmarks finally carries the bits over to a bookmark list. Resizing, OR, OR NOT and
 * copying end with clearPadding, so that no bit past the length stays set in the storage.
 */
#include "engine/tables/VuvFulltextResult.h"

TVuvFulltextResult::TVuvFulltextResult(std::int32_t MaxRecordCount)
    : FHitList(std::make_unique<TVuvBitArray>(std::max(MaxRecordCount, 0), false)) {}

TVuvFulltextResult::TVuvFulltextResult(const TVuvColumnArray& Columns, const String& SearchExpression,
                                       std::int32_t MaxRecordCount)
    : FColumns(Columns),
      FSearchText(SearchExpression),
      FHitList(std::make_unique<TVuvBitArray>(std::max(MaxRecordCount, 0), false)) {}

std::unique_ptr<TVuvFulltextResult> TVuvFulltextResult::CreateCopy(const TVuvFulltextResult& Source) {
  // Length 0 is enough here, since the clone replaces the array on the next line.
  auto copy = std::make_unique<TVuvFulltextResult>(Source.FColumns, Source.FSearchText, 0);
  copy->FHitList = Source.FHitList->Clone();
  return copy;
}

void TVuvFulltextResult::SetMaxRecordCount(std::int32_t Value) {
  FHitList->SetLength(std::max(Value, 0));
  clearPadding();
}

void TVuvFulltextResult::clearPadding() {
  // The storage can hold more bits than the length: with 10 records in 2 bytes, bits 10 to 15 are
  // reset.
  const std::int32_t bits = FHitList->MaxBytes() * 8;
  for (std::int32_t i = FHitList->Length(); i < bits; ++i) FHitList->ResetBit(i);
}

void TVuvFulltextResult::Clear() { FHitList->Clear(); }

void TVuvFulltextResult::Fill() { FHitList->Fill(); }

std::int32_t TVuvFulltextResult::AppendReference(std::int32_t RecordNo, std::int8_t) {
  // A record number outside 1..MaxRecordCount is ignored, and the answer is 0 all the same.
  if (RecordNo >= 1 && RecordNo <= MaxRecordCount()) FHitList->SetBit(RecordNo - 1);
  return 0;
}

void TVuvFulltextResult::RemoveReference(std::int32_t RecordNo) {
  if (RecordNo >= 1 && RecordNo <= MaxRecordCount()) FHitList->ResetBit(RecordNo - 1);
}

bool TVuvFulltextResult::IsIncluded(std::int32_t RecordNo) const {
  return RecordNo >= 1 && RecordNo <= MaxRecordCount() && FHitList->GetBit(RecordNo - 1);
}

void TVuvFulltextResult::AndFTResult(const TVuvFulltextResult& FulltextResult) {
  TVuvBitArray::AndBitArray(*FHitList, *FulltextResult.FHitList);
  // Records beyond the other result's own count are none of its hits, whatever its storage holds.
  for (std::int32_t r = FulltextResult.MaxRecordCount() + 1; r <= MaxRecordCount(); ++r) FHitList->ResetBit(r - 1);
}

void TVuvFulltextResult::OrFTResult(const TVuvFulltextResult& FulltextResult) {
  TVuvBitArray::OrBitArray(*FHitList, *FulltextResult.FHitList);
  clearPadding();
}

void TVuvFulltextResult::OrNotFTResult(const TVuvFulltextResult& FulltextResult) {
  TVuvBitArray::OrNotBitArray(*FHitList, *FulltextResult.FHitList);
  // A record the other result does not cover is not its hit, so NOT makes it one: with 100 records
  // here and 60 there, records 61 to 100 are set.
  for (std::int32_t r = FulltextResult.MaxRecordCount() + 1; r <= MaxRecordCount(); ++r) FHitList->SetBit(r - 1);
  clearPadding();
}

void TVuvFulltextResult::IntersectWithBitArray(const TVuvBitArray& BitArray) {
  TVuvBitArray::AndBitArray(*FHitList, BitArray);
}

void TVuvFulltextResult::CopyFromBitArray(const TVuvBitArray& BitArray) {
  TVuvBitArray::AssignBitArray(*FHitList, BitArray);
  clearPadding();
}

void TVuvFulltextResult::ApplyToBookmarks(TVuvBookmarkList& Bookmarks, std::int16_t Mode) const {
  // Only this mode starts from an empty list; the others edit the bookmarks already there.
  if (Mode == ModeReplace) Bookmarks.Clear();
  const std::int32_t n = MaxRecordCount();
  // Ascending order makes ModeReplace append the hits sorted by record number.
  for (std::int32_t r = 1; r <= n; ++r) {
    const bool hit = FHitList->GetBit(r - 1);
    switch (Mode) {
      case ModeReplace:
        if (hit) Bookmarks.Append(r);
        break;
      case ModeFlip:
        if (hit) Bookmarks.Flip(r);
        break;
      case ModeRemoveHits:
        if (hit) Bookmarks.Delete(r);
        break;
      // The one mode that acts on misses: of the bookmarks in 1..n, those that are hits remain.
      case ModeRemoveNonHits:
        if (!hit) Bookmarks.Delete(r);
        break;
      default: return;
    }
  }
}
