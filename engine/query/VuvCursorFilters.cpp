// The table cursor's filters (a condition tested record by record, or records collected once
// into a list), full-text word filters, the marks and the user ranges on the current index.

#include <algorithm>
#include <vector>

#include "engine/query/TplDatabase.h"
#include "engine/query/VuvCursor.h"
#include "engine/query/VuvEngErrors.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvHeapDataFile.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvFulltextIndex.h"
#include "engine/tables/VuvFulltextResult.h"

namespace {

constexpr std::int16_t kEnd = -engine::errRecordNotFound;

// A read lock on a relation, released on every way out.
class HeldRead {
 public:
  explicit HeldRead(TVuvRelation* R) : r_(R) {}
  ~HeldRead() { r_->EndRead(); }
  HeldRead(const HeldRead&) = delete;
  HeldRead& operator=(const HeldRead&) = delete;

 private:
  TVuvRelation* r_;
};

// The default accessor walks a condition's best path and is put back to record order after.
class RecordOrderAfter {
 public:
  explicit RecordOrderAfter(TVuvAccessor* A) : a_(A) {}
  ~RecordOrderAfter() { a_->SetAccess(kNativeSortNo, false); }
  RecordOrderAfter(const RecordOrderAfter&) = delete;
  RecordOrderAfter& operator=(const RecordOrderAfter&) = delete;

 private:
  TVuvAccessor* a_;
};

// The data file whose records a walk of A may judge in place with Condition: the relation's
// heap file, when the condition reads only columns in place and the walk is in record order or
// along a list; nullptr otherwise.
TVuvHeapDataFile* inPlaceFile(TVuvCondition* Condition, TVuvRelation* Relation, TVuvAccessor* A) {
  auto* sql = dynamic_cast<TVuvSqlCondition*>(Condition);
  if (sql == nullptr || !sql->ReadsColumnsInPlaceOnly() || A->AccessType() == tatIndex) return nullptr;
  auto* table = dynamic_cast<TVuvBaseTable*>(Relation);
  return table != nullptr ? dynamic_cast<TVuvHeapDataFile*>(table->DataFile()) : nullptr;
}

}  // namespace

// ---- Conditions and lists ---------------------------------------------------------------------

TVuvPrepareOptions TVuvCursor::FilterOptions(std::int16_t Mode) {
  TVuvPrepareOptions options = 0;
  if (Mode & 16) options |= 1u << tpoCaseInsensitive;
  if (Mode & 32) options |= 1u << tpoUseJokers;
  if (Mode & 64) options |= (1u << tpoLocalFormats) | (1u << tpoNativeJokers);
  return options;
}

void TVuvCursor::prepareCondition(TVuvCondition* Condition, std::int16_t Mode) {
  Condition->Prepare(MakeRltnIdxSet(FRltnIdx), FRltnIdx, FilterOptions(Mode));
}

std::unique_ptr<TVuvContextCondition> TVuvCursor::PrepareFilterCondition(const String& FilterExpression,
                                                                         TVuvExpressionSyntax Syntax,
                                                                         TVuvPrepareOptions Options,
                                                                         bool Incremental) {
  if (FilterExpression.empty()) return nullptr;
  if (Syntax != tesVudavIRA) throw EVuvEngine(engine::errNotSupported, {String(u"procedural filter conditions")});
  TVuvAccessor* reader = Incremental ? FAccessor.get() : defaultAccessor();
  if (!reader) throw EVuvEngine(engine::errTableNotFound, {IntToStr(FRltnIdx)});
  return PrepareReadingThrough(
      std::make_unique<TVuvSqlCondition>(FilterExpression, FSession->DbEnvironment(), nullptr), reader, Options);
}

std::unique_ptr<TVuvContextCondition> TVuvCursor::PrepareReadingThrough(std::unique_ptr<TVuvContextCondition> Condition,
                                                                        TVuvAccessor* Reader,
                                                                        TVuvPrepareOptions Options) {
  // The set only borrows the accessor: it lets go of it on every way out, the condition's own
  // destruction included.
  struct LentSet {
    std::unique_ptr<TVuvAccessorSet> Set;
    ~LentSet() {
      if (Set) Set->ForgetAll();
    }
  } lent{TVuvAccessorSet::CreateWithAccessor(catalog(), std::unique_ptr<TVuvAccessor>(Reader))};
  auto context = std::make_unique<TTplContext>(GetBuiltInLibrary(), lent.Set.get());
  Condition->OwnContext(std::move(context), std::move(lent.Set));
  Condition->Prepare(MakeRltnIdxSet(FRltnIdx), FRltnIdx, Options);
  return Condition;
}

std::unique_ptr<TVuvContextCondition> TVuvCursor::contextCondition(std::unique_ptr<TVuvCondition> Condition) {
  // The cursor installs only context conditions as the accessor's filter.
  if (auto* c = dynamic_cast<TVuvContextCondition*>(Condition.get())) {
    Condition.release();
    return std::unique_ptr<TVuvContextCondition>(c);
  }
  return nullptr;
}

bool TVuvCursor::meets(TVuvCondition* Condition) { return Condition->Evaluate(FRltnIdx, FAccessor->RecordPtrExc()); }

std::int16_t TVuvCursor::collectMatches(TVuvCondition* Condition, TVuvAccessor* Visible, TVuvBookmarkList& Into) {
  TVuvRelation* rel = Relation();
  TVuvAccessor* a = defaultAccessor();
  std::int16_t r = rel->WaitRead();
  if (r < 0) return r;
  HeldRead read(rel);
  try {
    RecordOrderAfter restore(a);
    if (Condition) a->SetBestAccess(Condition);
    // A condition that reads only columns in place judges each record where the table's data
    // file holds it, and most records are turned down without ever being copied. Between two
    // records nothing but that judging (which touches no file) and the step (which reads no
    // record in record order or along a list) runs, so the records of the page held for one
    // stay where they are until the walk copies a record. The accessor copies the records it
    // must serve itself: one already read, the one it edits, those off the held page, and the
    // walk's first (a read marks a record moved into its number as seen, as every copying
    // walk does at its first record).
    TVuvHeapDataFile* file = inPlaceFile(Condition, rel, a);
    const std::int32_t size = file != nullptr ? file->RecordSize() : 0;
    const std::uint8_t* page = nullptr;  // record pageFirst of the held page, to pageLast
    std::int32_t pageFirst = 0, pageLast = -1;
    bool readOne = false;
    // A forward walk in record order of a heap file steps to the next number and reads nothing
    // (no range, no filter of its own, no key in record order): the records after one judged in
    // place are judged there up to the page's last, without a step each, and the accessor is
    // put on the last of them so that the walk goes on after it. The record the accessor edits
    // is not judged in place (the walk judges its edited copy), nor any after it on the page.
    const TVuvSortDef* nativeKey = rel->GetNativeSortDef();
    const bool runs = file != nullptr && Visible == nullptr && a->AccessType() == tatRecordNo && !a->Reverse() &&
                      !a->HasRange() && !a->IsFiltered() && (nativeKey == nullptr || nativeKey->LevelCount < 1);
    for (r = a->First(); r == 0; r = a->Next()) {
      if (Condition) {
        const std::int32_t n = a->RecordNo();
        const bool reads = !a->RecBufUpdated() && n != a->WorkRecordNo();
        const std::uint8_t* held = nullptr;
        if (file != nullptr && reads && readOne) {
          if (page == nullptr || n < pageFirst || n > pageLast) page = file->RecordsInPlace(n, pageFirst, pageLast);
          if (page != nullptr) held = page + static_cast<std::ptrdiff_t>(n - pageFirst) * size;
        }
        if (held == nullptr) {
          held = a->RecordPtrExc();
          page = nullptr;
          readOne = readOne || reads;
        }
        const bool met = Condition->Evaluate(FRltnIdx, held);
        if (runs && page != nullptr) {
          if (met) Into.Append(n);
          const std::int32_t work = a->WorkRecordNo();
          const std::int32_t last = work > n && work <= pageLast ? work - 1 : pageLast;
          if (last > n) {
            std::int32_t m = n + 1;
            try {
              for (; m <= last; ++m)
                if (Condition->Evaluate(FRltnIdx, page + static_cast<std::ptrdiff_t>(m - pageFirst) * size))
                  Into.Append(m);
            } catch (...) {
              // Standing on the record whose judging failed, as a walk stepping to it would.
              a->GotoRecord(m);
              throw;
            }
            if (a->GotoRecord(last) != 0) throw EVuvEngine(engine::errRecordNotFound);
          }
          continue;
        }
        if (!met) continue;
      }
      if (Visible) {
        page = nullptr;
        if (!Visible->IsValidRecord(a->RecordNo(), a->RecordPtrExc(), nullptr)) continue;
      }
      Into.Append(a->RecordNo());
    }
  } catch (const EVuvEngine& e) {
    return recordError(e);
  }
  return r == kEnd ? 0 : r;
}

std::int16_t TVuvCursor::thinMatches(TVuvCondition* Condition, bool Keep, TVuvBookmarkList& List) {
  TVuvRelation* rel = Relation();
  std::int16_t r = rel->WaitRead();
  if (r < 0) return r;
  HeldRead read(rel);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(std::max(rel->RecordSize(), 1)));
  TVuvBookmarkList work(List.Size());
  // The condition judges the copy through the default accessor, which reads a memo or blob
  // column from the record it stands on: it is put on each record judged.
  TVuvAccessor* a = defaultAccessor();
  try {
    for (std::int32_t i = 0; i < List.Size(); ++i) {
      const std::int32_t rec = List.GetItem(i);
      if (rec <= 0) continue;
      r = rel->ReadRecord(rec, record.data());
      if (r > 0) r = services()->SetLastError(r);
      if (r < 0) return r;
      if (a->GotoRecord(rec) < 0) return services()->SetLastError(engine::errRecordNotFound);
      if (Condition->Evaluate(FRltnIdx, record.data()) == Keep) work.Append(rec);
    }
  } catch (const EVuvEngine& e) {
    return recordError(e);
  }
  List.CopyFrom(work);
  return 0;
}

void TVuvCursor::ApplyWordFilter(const String& Words, const TVuvColumnNoList& Columns, std::int16_t Operation,
                                 TVuvBookmarkList& List) {
  if (Words.empty()) return;
  TVuvRelation* rel = Relation();
  TVuvFulltextResult hits(std::max(rel->RecordCount(), 1));
  const TVuvColumnArray columns(Columns.begin(), Columns.end());
  // Mode 1 copies the hits into the set: a table below level 4 searches its keyword table and
  // hands its hits over only in that mode (later levels fill the set whatever the mode).
  if (rel->SearchFullText(columns, Words, &hits, 1, nullptr) < 0) throw EVuvEngine(kNonCriticalError);
  hits.ApplyToBookmarks(List, Operation);
}

std::int16_t TVuvCursor::sortList(TVuvBookmarkList& List) {
  if (FSorting.empty()) {
    List.Sort();
    return 0;
  }
  const std::int16_t r = Relation()->SortBookmarks(FSorting, List);
  return r < 0 ? r : 0;
}

std::int16_t TVuvCursor::fillFilterList(TVuvCondition* Condition, const String& Words,
                                        const TVuvColumnNoList& Columns, std::int16_t Operation,
                                        TVuvAccessor* Visible, TVuvBookmarkList& List) {
  // Built aside: a list whose records cannot be collected stays as it was.
  TVuvBookmarkList work(kMarksCapacity);
  if (Operation == kOpKeepMatches) work.CopyFrom(List);
  std::int16_t r = 0;
  if (Condition) {
    r = Operation == kOpKeepMatches ? thinMatches(Condition, true, work) : collectMatches(Condition, Visible, work);
    if (r < 0) return r;
    Operation = kOpKeepMatches;
  } else if (Words.empty() && Operation == kOpReplace) {
    // Neither a condition nor words: nothing is left out (an empty filter text or word list
    // is no restriction, not one that no record meets).
    r = collectMatches(nullptr, Visible, work);
    if (r < 0) return r;
  }
  try {
    ApplyWordFilter(Words, Columns, Operation, work);
  } catch (const EVuvEngine& e) {
    if (e.Code() == kNonCriticalError && services()->LastErrorCode() > 0)
      return static_cast<std::int16_t>(-services()->LastErrorCode());
    return recordError(e);
  }
  r = sortList(work);
  if (r < 0) return r;
  List.CopyFrom(work);
  return 0;
}

std::int16_t TVuvCursor::RefreshUserFilter() {
  if (FUserFilterKind != tfkStatic) return 0;
  return fillFilterList(FUserCondition.get(), FUserWordFilter, FUserWordFilterColumns, kOpReplace, nullptr,
                        *FUserBookmarks);
}

std::int16_t TVuvCursor::RefreshActiveFilter() {
  if (FActiveFilterKind != tfkStatic || !FAccessor->Bookmarks()) return 0;
  const std::int16_t r = fillFilterList(FActiveCondition.get(), FActiveWordFilter, FActiveWordFilterColumns,
                                        kOpReplace, nullptr, *FAccessor->Bookmarks());
  if (r >= 0) FAccessor->BookmarksChanged();
  return r;
}

// ---- Putting filters in force ---------------------------------------------------------------------

void TVuvCursor::ApplyFilter(TVuvFilterKind Kind, std::unique_ptr<TVuvContextCondition> Condition, bool SaveActive,
                             std::unique_ptr<TVuvBookmarkList> RecordList, const TVuvColumnNoList& Columns,
                             const String& Words) {
  if (SaveActive) {
    ClearUserFilter();
    FUserFilterKind = FActiveFilterKind;
    if (FActiveFilterKind == tfkStatic) {
      FUserCondition = std::move(FActiveCondition);
      FUserWordFilter = FActiveWordFilter;
      FUserWordFilterColumns = FActiveWordFilterColumns;
    } else if (FActiveFilterKind == tfkIncremental) {
      FUserCondition = contextCondition(FAccessor->ExchangeFilter(nullptr));
    }
    FUserBookmarks = FAccessor->ExchangeBookmarks(std::make_unique<TVuvBookmarkList>(kMarksCapacity));
  }
  // Only an incremental filter is the accessor's; one left from before would hide records of
  // the new filter.
  FAccessor->SetFilter(nullptr);
  if (Kind == tfkNone || Kind == tfkIncremental) {
    if (!FSorting.empty()) {
      bool reverse = false;
      const TVuvSortNo no = Relation()->FindIndex(FSorting, 1u << tifoCreate, reverse);
      if (no < 0) throw EVuvEngine(engine::errNoSuitableIndex, {FSorting});
      FAccessor->SetAccess(no, reverse);
    } else {
      FAccessor->SetAccess(kNativeSortNo, false);
    }
    if (Kind == tfkIncremental) FAccessor->SetFilter(std::move(Condition));
  } else {
    FAccessor->SetBookmarks(RecordList ? std::move(RecordList) : std::make_unique<TVuvBookmarkList>(kMarksCapacity));
    FAccessor->SetAccess(kBookmarkSortNo, false);
  }
  FActiveFilterKind = Kind;
  FActiveCondition.reset();
  FActiveWordFilter.clear();
  FActiveWordFilterColumns.clear();
  if (Kind == tfkStatic) {
    FActiveCondition = std::move(Condition);
    FActiveWordFilter = Words;
    FActiveWordFilterColumns = Columns;
  }
}

void TVuvCursor::SetUserSqlFilter(const String& FilterExpression, TVuvExpressionSyntax Syntax, std::int16_t Mode,
                                  bool Background) {
  std::unique_ptr<TVuvContextCondition> condition =
      PrepareFilterCondition(FilterExpression, Syntax, FilterOptions(Mode), (Mode & 0x0F) == kOpIncremental);
  applyUserFilter(std::move(condition), Mode, Background);
}

void TVuvCursor::SetUserFilter(std::unique_ptr<TVuvContextCondition> Condition, std::int16_t Mode, bool Background) {
  if (Condition) prepareCondition(Condition.get(), Mode);
  applyUserFilter(std::move(Condition), Mode, Background);
}

void TVuvCursor::applyUserFilter(std::unique_ptr<TVuvContextCondition> Condition, std::int16_t Mode, bool Background) {
  std::int16_t r = 0;
  switch (Mode & 0x0F) {
    case kOpReplace:
      if (Background) {
        ClearUserFilter();
        if (!Condition) return;
        FUserCondition = std::move(Condition);
        FUserFilterKind = tfkStatic;
        if (FParentTableHdl > 0) {
          RebuildAccess();
          return;
        }
        r = RefreshUserFilter();
      } else {
        // In force at once: the list becomes the one the accessor reads. The words of a
        // static filter in force stay; only its condition is replaced.
        TVuvColumnNoList columns;
        String words;
        if (FActiveFilterKind == tfkStatic) {
          columns = FActiveWordFilterColumns;
          words = FActiveWordFilter;
        }
        ApplyFilter(tfkStatic, std::move(Condition), false, nullptr, columns, words);
        if (FParentTableHdl > 0) {
          RebuildAccess();
          return;
        }
        r = RefreshActiveFilter();
      }
      if (r < 0) {
        FDirtyFlag = true;
        raiseRecorded(r);
      }
      return;
    case kOpIncremental:
      if (Background) {
        ClearUserFilter();
        FUserFilterKind = Condition ? tfkIncremental : tfkNone;
        FUserCondition = std::move(Condition);
      } else {
        ApplyFilter(tfkIncremental, std::move(Condition), false, nullptr, {}, String());
      }
      return;
    case kOpRemoveMatches:
    case kOpKeepMatches:
    case kOpAddVisibleMatches: {
      if (!Background) return;
      if (FUserFilterKind == tfkIncremental) {
        TVuvBookmarkList all(kMarksCapacity);
        if (Condition) {
          r = collectMatches(Condition.get(), nullptr, all);
          if (r < 0) raiseRecorded(r);
        }
        FUserBookmarks->CopyFrom(all);
        FUserFilterKind = tfkStatic;
      }
      if (FUserFilterKind == tfkStatic) FUserCondition.reset();
      FUserFilterKind = tfkBookmarks;
      if (!Condition) return;
      if ((Mode & 0x0F) == kOpAddVisibleMatches) {
        TVuvBookmarkList found(kMarksCapacity);
        r = collectMatches(Condition.get(), FAccessor.get(), found);
        if (r < 0) raiseRecorded(r);
        // A record is marked once, whatever marked it before.
        for (std::int32_t i = 0; i < found.Size(); ++i) {
          const std::int32_t rec = found.GetItem(i);
          if (rec > 0 && FUserBookmarks->Find(rec) < 0) FUserBookmarks->Append(rec);
        }
      } else {
        r = thinMatches(Condition.get(), (Mode & 0x0F) == kOpKeepMatches, *FUserBookmarks);
        if (r < 0) raiseRecorded(r);
      }
      return;
    }
    default: return;
  }
}

TVuvColumnNoList TVuvCursor::wordFilterColumns() {
  TVuvColumnNoList columns;
  TVuvRelation* rel = Relation();
  auto* table = dynamic_cast<TVuvBaseTable*>(rel);
  if (rel->Level() < 6 || !table || table->FullTextIndexCount() < 1) return columns;
  const TVuvFulltextIndex* index = table->GetFullTextIndex(1);
  if (!index) return columns;
  const String& names = index->FieldNames();
  std::size_t from = 0;
  while (from <= names.size()) {
    std::size_t to = names.find_first_of(u",;", from);
    if (to == String::npos) to = names.size();
    String name = names.substr(from, to - from);
    name.erase(0, name.find_first_not_of(u' '));
    const std::size_t last = name.find_last_not_of(u' ');
    name.erase(last == String::npos ? 0 : last + 1);
    if (!name.empty()) {
      const std::int16_t no = rel->FindColumn(name, false);
      if (no > 0) columns.push_back(no);
    }
    from = to + 1;
  }
  return columns;
}

void TVuvCursor::SetWordFilter(const String& AFilter, std::int16_t, bool Background) {
  const TVuvColumnNoList columns = wordFilterColumns();
  std::int16_t r;
  if (Background) {
    FUserFilterKind = tfkStatic;
    FUserWordFilter = AFilter;
    FUserWordFilterColumns = columns;
    r = RefreshUserFilter();
  } else {
    std::unique_ptr<TVuvContextCondition> condition;
    if (FActiveFilterKind == tfkStatic) condition = std::move(FActiveCondition);
    ApplyFilter(tfkStatic, std::move(condition), false, nullptr, columns, AFilter);
    r = RefreshActiveFilter();
  }
  if (r < 0) {
    FDirtyFlag = true;
    raiseRecorded(r);
  }
}

std::int16_t TVuvCursor::ActivateFilter() {
  std::unique_ptr<TVuvBookmarkList> list;
  if (FUserFilterKind == tfkStatic || FUserFilterKind == tfkBookmarks) {
    list = std::move(FUserBookmarks);
    FUserBookmarks = std::make_unique<TVuvBookmarkList>(kMarksCapacity);
  }
  const TVuvFilterKind kind = FUserFilterKind;
  std::unique_ptr<TVuvContextCondition> condition = std::move(FUserCondition);
  const String words = FUserWordFilter;
  const TVuvColumnNoList columns = FUserWordFilterColumns;
  ClearUserFilter();
  ApplyFilter(kind, std::move(condition), false, std::move(list), columns, words);
  return 0;
}

void TVuvCursor::DeactivateFilter() {
  ApplyFilter(tfkNone, nullptr, true, nullptr, {}, String());
  if (FParentTableHdl > 0) RebuildAccess();
}

void TVuvCursor::ClearUserFilter() {
  FUserFilterKind = tfkNone;
  FUserCondition.reset();
  FUserWordFilter.clear();
  FUserWordFilterColumns.clear();
}

// ---- Following a posted record ----------------------------------------------------------------------

void TVuvCursor::InsertIntoFilterList(TVuvBookmarkList& List, bool Edited, std::int32_t RecNo) {
  TVuvRelation* rel = Relation();
  TVuvIndexNo index = -1;
  if (!FSorting.empty()) {
    bool reverse = false;
    const TVuvSortNo no = rel->FindIndex(FSorting, 1u << tifoNoReverse, reverse);
    if (no >= 0 && no < kNativeSortNo) index = no;
  }
  if (index < 0) {
    if (!Edited || List.Find(RecNo) < 0) List.Append(RecNo);
    return;
  }
  if (Edited) List.Delete(RecNo);
  rel->InsertRecordIntoBookmarks(RecNo, List, index);
}

void TVuvCursor::RemoveFromFilterList(TVuvBookmarkList& List, bool Move, std::int32_t RecNo) {
  const std::int32_t idx = List.Find(RecNo);
  if (idx < 0) return;
  const std::int32_t next = List.FindNext(idx), prior = List.FindPrev(idx);
  const std::int32_t target = next >= 0 ? List.GetItem(next) : prior >= 0 ? List.GetItem(prior) : -1;
  List.DeleteAt(idx);
  if (!Move) return;
  if (target > 0) FAccessor->GotoRecord(target);
  else FAccessor->ToBoT();
}

void TVuvCursor::FollowPostedRecord(bool Edited) {
  const std::int32_t rec = FAccessor->RecordNo();
  if (rec <= 0) return;
  if (FUserFilterKind == tfkStatic) {
    if (!FUserCondition || meets(FUserCondition.get())) InsertIntoFilterList(*FUserBookmarks, Edited, rec);
    else if (Edited) RemoveFromFilterList(*FUserBookmarks, false, rec);
  } else if (FUserFilterKind == tfkBookmarks && !Edited) {
    FUserBookmarks->Append(rec);
  }
  TVuvBookmarkList* list = FAccessor->Bookmarks();
  if (!list) return;
  if (FActiveFilterKind == tfkStatic) {
    if (FActiveCondition && !meets(FActiveCondition.get())) {
      if (Edited) RemoveFromFilterList(*list, true, rec);
      FAccessor->BookmarksChanged();
      return;
    }
    InsertIntoFilterList(*list, Edited, rec);
    FAccessor->BookmarksChanged();
  } else if (FActiveFilterKind == tfkBookmarks && !Edited) {
    list->Append(rec);
    FAccessor->BookmarksChanged();
  }
}

// ---- Marks ----------------------------------------------------------------------------------------------

void TVuvCursor::AddMark(std::int32_t RecNo) {
  // Record numbers of a tree data file are ids with gaps: the relation knows which exist.
  if (!Relation()->RecordExists(RecNo)) throw EVuvEngine(engine::errRecordNotFound);
  if (FUserBookmarks->Find(RecNo) < 0) FUserBookmarks->Append(RecNo);
  FUserFilterKind = tfkBookmarks;
}

void TVuvCursor::RemoveMark(std::int32_t RecNo) {
  FUserBookmarks->Delete(RecNo);
  FUserFilterKind = tfkBookmarks;
}

std::int16_t TVuvCursor::ToggleMark(std::int32_t RecNo) {
  FUserBookmarks->Flip(RecNo);
  return 0;
}

std::int16_t TVuvCursor::Unmark() {
  FUserBookmarks->Clear();
  return 0;
}

void TVuvCursor::ClearMarks() { FUserBookmarks->Clear(); }

bool TVuvCursor::IsMarked(std::int32_t RecNo) { return RecNo > 0 && FUserBookmarks->Find(RecNo) >= 0; }

std::int32_t TVuvCursor::GetCountMarks() { return FUserBookmarks->Count(); }

std::int32_t TVuvCursor::GetMarks(std::int32_t* Buffer) {
  FUserBookmarks->WriteTo(Buffer);
  return FUserBookmarks->Count();
}

void TVuvCursor::GetMarks(TVuvBookmarkList& Bookmarks) { Bookmarks.CopyFrom(*FUserBookmarks); }

std::int32_t TVuvCursor::GotoMark(std::int32_t Delta, bool Restart) {
  if (FUserBookmarks->Count() == 0) return flat::errRecordDoesNotExist;
  TVuvRelation* rel = Relation();
  if (rel->WaitRead() < 0) return flat::errTableNotAccessible;
  HeldRead read(rel);
  const bool back = Delta < 0;
  std::int16_t r;
  try {
    if (Restart) r = back ? FAccessor->Last() : FAccessor->First();
    else r = back ? FAccessor->Prior() : FAccessor->Next();
    while (r == 0 && !IsMarked(FAccessor->RecordNo())) r = back ? FAccessor->Prior() : FAccessor->Next();
  } catch (const EVuvEngine& e) {
    recordError(e);
    return flat::errRecordDoesNotExist;
  }
  return r == 0 ? 1 : flat::errRecordDoesNotExist;
}

std::int16_t TVuvCursor::SortMarks(const String& SortOrder) {
  try {
    if (Relation()->SortBookmarks(SortOrder, *FUserBookmarks) < 0) return flat::errEngine;
  } catch (const EVuvEngine& e) {
    recordError(e);
    return flat::errEngine;
  }
  return 0;
}

void TVuvCursor::ExchangeMarks(TVuvAccessor* Accessor) {
  FUserBookmarks = Accessor->ExchangeBookmarks(std::move(FUserBookmarks));
  if (!FUserBookmarks) FUserBookmarks = std::make_unique<TVuvBookmarkList>(kMarksCapacity);
}

std::int16_t TVuvCursor::DeleteMarkedRecords(const TVuvProgressFunc& ProgressFunc, bool) {
  TVuvRelation* rel = Relation();
  if (rel->RecordCount() < 0) return flat::errWrongContext;
  if (rel->WaitWrite() < 0) return flat::errTableNotAccessible;
  const std::int32_t total = FUserBookmarks->Count();
  const std::int32_t step = std::max(total / 100, 1);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(std::max(rel->RecordSize(), 1)));
  std::int16_t r = 0;
  bool stop = ProgressFunc && ProgressFunc(0, total) == 1;
  // Each deletion reaches the marks through RecordDeleted: the deleted record's entry goes
  // and a record that a heap table moves into its place keeps its mark under the new number.
  // So the first live entry is always a marked record not yet deleted, and each marked
  // record is deleted exactly once.
  for (std::int32_t done = 0; !stop;) {
    const std::int32_t idx = FUserBookmarks->FindFirst();
    if (idx < 0) break;
    const std::int32_t rec = FUserBookmarks->GetItem(idx);
    try {
      r = rel->ReadRecord(rec, record.data());
      if (r > 0) r = services()->SetLastError(r);
      if (r == 0) r = rel->DeleteRecord(record.data(), rec);
    } catch (const EVuvEngine& e) {
      r = recordError(e);
    }
    if (r < 0) break;
    // A relation that does not report deletions still loses the entry.
    if (idx < FUserBookmarks->Size() && FUserBookmarks->GetItem(idx) == rec) FUserBookmarks->DeleteAt(idx);
    ++done;
    if (ProgressFunc && done % step == 0 && ProgressFunc(done, total) == 1) stop = true;
  }
  rel->EndWrite();
  return r;
}

std::int32_t TVuvCursor::Mark(const String&, std::int16_t, const TVuvProgressFunc&) {
  throw EVuvEngine(engine::errNotSupported, {String(u"Mark")});
}

// ---- Ranges -----------------------------------------------------------------------------------------------

std::int16_t TVuvCursor::SetUserRange(const std::uint8_t* RangeLower, const std::uint8_t* RangeUpper,
                                      std::int32_t FieldCountStart, std::int32_t FieldCountEnd) {
  if (FAccessor->AccessType() != tatIndex) return flat::errInvalidAccess;
  TVuvRelation* rel = Relation();
  const TVuvIndexNo index = FAccessor->CurrentIndexNo();
  try {
    if (!rel->CheckIndexOpen(index, true)) return flat::errIndexDoesNotExist;
    const TVuvSortDef* def = rel->GetIndexFile(index)->IndexDef();
    const std::int16_t levels = def->LevelCount;
    auto count = [levels](std::int32_t N) {
      return static_cast<std::int16_t>(N <= 0 || N > levels ? levels : N);
    };
    if (!FUserRangeLower) FUserRangeLower = storage::newIndexInfo(4 + kMaxKeySize);
    if (!FUserRangeUpper) FUserRangeUpper = storage::newIndexInfo(4 + kMaxKeySize);
    TVuvLongIndexInfo* lower = FUserRangeLower.get();
    TVuvLongIndexInfo* upper = FUserRangeUpper.get();
    if (rel->CalcIndexInfo(RangeLower, def, 1, lower) < 0 || rel->CalcIndexInfo(RangeUpper, def, 2147483647, upper) < 0)
      return flat::errInvalidIndexDefinition;
    rel->CompleteIndexInfo(lower, index, count(FieldCountStart), false);
    rel->CompleteIndexInfo(upper, index, count(FieldCountEnd), true);
    lower->DateiVerweis = 1;
    upper->DateiVerweis = 2147483647;
    ApplyUserRange();
  } catch (const EVuvEngine& e) {
    return recordError(e);
  }
  return 0;
}

void TVuvCursor::ClearUserRange() {
  // Without its buffers no range was ever set.
  if (FUserRangeLower) FUserRangeLower->DateiVerweis = 0;
  if (FUserRangeUpper) FUserRangeUpper->DateiVerweis = 0;
  FAccessor->ClearRange();
}

void TVuvCursor::ApplyUserRange() {
  if (FUserRangeLower && FUserRangeLower->DateiVerweis > 0)
    FAccessor->SetRange(FAccessor->CurrentIndexNo(), FUserRangeLower.get(), FUserRangeUpper.get());
  else
    FAccessor->ClearRange();
  FAccessor->First();
}

// ---- Locate ------------------------------------------------------------------------------------------------

namespace {

// A search's prepare options: bit 6 gives local formats only.
TVuvPrepareOptions locateOptions(std::int16_t Mode) {
  TVuvPrepareOptions options = 0;
  if (Mode & 16) options |= 1u << tpoCaseInsensitive;
  if (Mode & 32) options |= 1u << tpoUseJokers;
  if (Mode & 64) options |= 1u << tpoLocalFormats;
  return options;
}

}  // namespace

std::int16_t TVuvCursor::Locate(const String& FilterExpression, TVuvExpressionSyntax Syntax, std::int16_t Mode) {
  std::unique_ptr<TVuvContextCondition> condition;
  try {
    condition = PrepareFilterCondition(FilterExpression, Syntax, locateOptions(Mode), false);
  } catch (const EVuvEngine& e) {
    recordError(e);
    return flat::errInvalidSearchCondition;
  } catch (const Exception& e) {
    services()->SetLastError(engine::errException, {e.Message()});
    return flat::errInvalidSearchCondition;
  }
  return locatePrepared(std::move(condition), Mode);
}

std::int16_t TVuvCursor::Locate(std::unique_ptr<TVuvCondition> Condition, std::int16_t Mode) {
  if (!Condition) return flat::errInvalidSearchCondition;
  try {
    Condition->Prepare(MakeRltnIdxSet(FRltnIdx), FRltnIdx, locateOptions(Mode));
  } catch (const EVuvEngine& e) {
    recordError(e);
    return flat::errInvalidSearchCondition;
  } catch (const Exception& e) {
    services()->SetLastError(engine::errException, {e.Message()});
    return flat::errInvalidSearchCondition;
  }
  return locatePrepared(std::move(Condition), Mode);
}

std::int16_t TVuvCursor::locatePrepared(std::unique_ptr<TVuvCondition> Condition, std::int16_t Mode) {
  // No condition (an empty text) is met by every record.
  TVuvAccessor* a = defaultAccessor();
  const std::int32_t was = FAccessor->RecordNo();
  bool found = false;
  std::int16_t result = 0;
  try {
    if (Condition) {
      a->SetBestAccess(Condition.get());
      a->SetFilter(std::move(Condition));
    }
    for (std::int16_t r = a->First(); r == 0; r = a->Next()) {
      if (FAccessor->GotoRecord(a->RecordNo()) == 0 && FAccessor->IsValidRecord()) {
        found = true;
        break;
      }
    }
    result = found ? 1 : 0;
  } catch (const EVuvEngine& e) {
    recordError(e);
    found = false;
    result = flat::errInvalidSearchCondition;
  } catch (const Exception& e) {
    services()->SetLastError(engine::errException, {e.Message()});
    found = false;
    result = flat::errInvalidSearchCondition;
  }
  if (!found || (Mode & 0x0F) != 5) FAccessor->GotoRecord(was);
  a->SetFilter(nullptr);
  a->Reset();
  return result;
}
