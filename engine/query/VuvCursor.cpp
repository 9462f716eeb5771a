// The table cursor: slots and handles, creation, open and close, navigation, editing,
// records and fields, blobs, the order and the rebuilding of the access path. Filters, marks
// and ranges are in VuvCursorFilters.cpp.

#include "engine/query/VuvCursor.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/query/VuvEngErrors.h"
#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvErrors.h"
#include "engine/tables/VuvCatalog.h"

namespace {

constexpr std::int16_t kEnd = -engine::errRecordNotFound;

// The slot table. Slots own their cursors; a cursor still in a slot when the process ends
// was never closed and is given up rather than destroyed after its session. The slots are
// initialized as constants (all empty), so they are there before any static object's start-up
// uses them, and a handle's look-up (several per record a client reads) reads them without the
// guard of a function's static.
struct CursorSlots {
  std::array<std::unique_ptr<TVuvCursor>, kMaxTableCursors + 1> Cursors{};
  constexpr CursorSlots() = default;
  CursorSlots(const CursorSlots&) = delete;
  CursorSlots& operator=(const CursorSlots&) = delete;
  ~CursorSlots() {
    for (auto& c : Cursors) static_cast<void>(c.release());
  }
};

constinit CursorSlots gSlots;

CursorSlots& slots() { return gSlots; }

ZazCriticalSection& slotLock() {
  static ZazCriticalSection s;
  return s;
}

bool isLongColumn(std::int16_t Type) { return Type == ctMemo || Type == ctBlob || Type == ctWideMemo; }

// An emptied list with its storage, for the accessor to hold while a cursor's lists are made
// anew. A detail following its master does that at every move: the link's list before comes
// back here (see RebuildAccess), and the next rebuild on this thread takes it.
thread_local std::unique_ptr<TVuvBookmarkList> tEmptyMarks;

std::unique_ptr<TVuvBookmarkList> emptyMarks() {
  if (tEmptyMarks) return std::move(tEmptyMarks);
  return std::make_unique<TVuvBookmarkList>(TVuvCursor::kMarksCapacity);
}

}  // namespace

// ---- Slots --------------------------------------------------------------------------------

TVuvCursor* TableCursors(std::int16_t TableHdl) {
  if (TableHdl < 1 || TableHdl > kMaxTableCursors) return nullptr;
  return slots().Cursors[static_cast<std::size_t>(TableHdl)].get();
}

ZazCriticalSection& CursorSlotLock() { return slotLock(); }

void InitTableCursors() {
  std::lock_guard<ZazCriticalSection> guard(CursorSlotLock());
  for (auto& c : slots().Cursors) static_cast<void>(c.release());
}

void CloseAllCursors() {
  for (std::int16_t h = 1; h <= kMaxTableCursors; ++h) {
    std::unique_ptr<TVuvCursor>& c = slots().Cursors[static_cast<std::size_t>(h)];
    if (!c) continue;
    c->Close();
    c.reset();
  }
}

std::int16_t TVuvCursor::RegisterHandle(std::unique_ptr<TVuvCursor>& Cursor) {
  std::lock_guard<ZazCriticalSection> guard(CursorSlotLock());
  for (std::int16_t h = 1; h <= kMaxTableCursors; ++h) {
    std::unique_ptr<TVuvCursor>& slot = slots().Cursors[static_cast<std::size_t>(h)];
    if (slot) continue;
    Cursor->FTableHdl = h;
    slot = std::move(Cursor);
    return h;
  }
  return 0;
}

std::unique_ptr<TVuvCursor> TVuvCursor::UnregisterHandle() {
  if (FTableHdl < 1 || FTableHdl > kMaxTableCursors) return nullptr;
  std::unique_ptr<TVuvCursor>& slot = slots().Cursors[static_cast<std::size_t>(FTableHdl)];
  if (slot.get() != this) return nullptr;
  return std::move(slot);
}

// ---- Creation ---------------------------------------------------------------------------------

TVuvCursor::TVuvCursor(std::int16_t ATableHdl, TVuvLocalSession* Session, TVuvRltnIdx RltnIdx, const String& Name)
    : FSession(Session),
      FRltnIdx(RltnIdx),
      FDFNo(Session->Catalog()->CalcRltnHdl(RltnIdx)),
      FTableHdl(ATableHdl),
      FUserBookmarks(std::make_unique<TVuvBookmarkList>(kMarksCapacity)) {
  // The user range's two key buffers (of the largest key each) are made by the first
  // SetUserRange: most cursors never set one.
  TVuvRelation* relation = Session->Catalog()->GetRelation(RltnIdx);
  if (!relation) throw EVuvEngine(engine::errTableNotFound, {IntToStr(RltnIdx)});
  FAccessor = std::make_unique<TVuvAccessor>(relation, Name);
  FAccessor->OnRecordDeleted = [this](TVuvAccessor* Sender, std::int32_t Deleted, std::int32_t Moved) {
    RecordDeleted(Sender, Deleted, Moved);
  };
  FAccessor->OnRelationChanged = [this]() { RelationChanged(); };
  FAccessor->OnRelationEmptied = [this]() { RelationEmptied(); };
}

std::unique_ptr<TVuvCursor> TVuvCursor::CreateClone(std::int16_t, const TVuvCursor*) {
  throw EVuvEngine(engine::errNotSupported, {String(u"CreateClone")});
}

TVuvCursor::~TVuvCursor() {
  // The accessor goes first: it may still report a cancelled edit to the events.
  if (FAccessor) {
    FAccessor->OnRecordDeleted = nullptr;
    FAccessor->OnRelationChanged = nullptr;
    FAccessor->OnRelationEmptied = nullptr;
  }
  FAccessor.reset();
}

TVuvAccessor* TVuvCursor::defaultAccessor() const { return catalog()->GetAccessor(FRltnIdx); }

bool TVuvCursor::validField(std::int32_t FieldNo) const { return FieldNo >= 1 && FieldNo <= Relation()->ColumnCount(); }

std::int16_t TVuvCursor::recordError(const EVuvEngine& E) {
  // The non-critical error passes on the error recorded first.
  const std::int16_t r = services()->SetLastError(E);
  if (E.Code() == kNonCriticalError && r < 0) return r;
  return static_cast<std::int16_t>(-std::abs(static_cast<int>(E.Code())));
}

void TVuvCursor::raiseRecorded(std::int16_t Result) {
  const std::int16_t code = static_cast<std::int16_t>(-Result);
  if (services()->LastErrorCode() == code) {
    if (auto e = services()->CreateLastErrorExc()) throw EVuvEngine(*e);
  }
  throw EVuvEngine(code > 0 ? code : static_cast<std::int16_t>(engine::errUnknown), {IntToStr(Result)});
}

// ---- Open and close ------------------------------------------------------------------------------

std::int16_t TVuvCursor::Open() {
  ClearRltnIdxSet(TableBrowseFiles);
  IncludeRltnIdx(TableBrowseFiles, FRltnIdx);
  FBaseFiles = Relation()->DirectLinkSet;
  IncludeRltnIdx(FBaseFiles, FRltnIdx);
  FActiveFilterKind = tfkNone;
  try {
    RebuildAccess();
  } catch (const EVuvEngine& e) {
    return recordError(e);
  }
  return 0;
}

std::int16_t TVuvCursor::Close() {
  if (FAccessor->EditState() != esBrowse) FAccessor->Cancel();
  try {
    ApplyFilter(tfkNone, nullptr, true, nullptr, {}, String());
  } catch (const EVuvEngine& e) {
    recordError(e);
  }
  ClearUserFilter();
  return 0;
}

void TVuvCursor::AttachTable() {
  if (TVuvAccessor* a = defaultAccessor()) FAccessor->TakeOver(a, tomCopy);
}

void TVuvCursor::RestoreTable(TVuvAccessorSet* Context) {
  if (!Context) return;
  if (TVuvAccessor* a = Context->GetAccessor(FRltnIdx)) a->TakeOver(FAccessor.get(), tomCopy);
}

// ---- Navigation ------------------------------------------------------------------------------------

std::int16_t TVuvCursor::First() {
  if (Refresh(true) < 0) return flat::errTableNotAccessible;
  std::int16_t r;
  try {
    r = FAccessor->First();
  } catch (const EVuvEngine& e) {
    recordError(e);
    return flat::errReadingTable;
  }
  if (r == 0) return 1;
  return r == kEnd ? flat::errRecordDoesNotExist : flat::errReadingTable;
}

std::int16_t TVuvCursor::Last() {
  if (Refresh(true) < 0) return flat::errTableNotAccessible;
  std::int16_t r;
  try {
    r = FAccessor->Last();
  } catch (const EVuvEngine& e) {
    recordError(e);
    return flat::errReadingTable;
  }
  if (r == 0) return 1;
  if (services()->LastErrorCode() != -r) services()->SetLastError(static_cast<std::int16_t>(-r));
  return r == kEnd ? flat::errRecordDoesNotExist : flat::errReadingTable;
}

std::int16_t TVuvCursor::MoveBy(std::int32_t Delta) {
  std::int16_t r;
  try {
    r = FAccessor->MoveBy(Delta);
  } catch (const EVuvEngine& e) {
    recordError(e);
    return flat::errReadingTable;
  }
  if (r == 0) return 0;
  return r == kEnd ? flat::errRecordDoesNotExist : flat::errReadingTable;
}

std::int32_t TVuvCursor::SetRecordNo(std::int32_t ARecordNo) {
  if (ARecordNo < -1) return flat::errRecordDoesNotExist;
  if (ARecordNo == -1) {
    FAccessor->ToBoT();
    return 0;
  }
  const std::int32_t was = FAccessor->RecordNo();
  try {
    if (FAccessor->GotoRecord(ARecordNo) < 0) return flat::errRecordDoesNotExist;
    if (FAccessor->IsValidRecord()) return ARecordNo;
    FAccessor->GotoRecord(was);
  } catch (const EVuvEngine& e) {
    recordError(e);
    FAccessor->GotoRecord(was);
  }
  return flat::errRecordDoesNotExist;
}

std::int32_t TVuvCursor::GetSequenceNo() { return FAccessor->SequenceNo(); }

std::int32_t TVuvCursor::SetSequenceNo(std::int32_t SequenceNo) {
  try {
    return FAccessor->GotoSequenceNo(SequenceNo) > 0 ? SequenceNo : flat::errRecordDoesNotExist;
  } catch (const EVuvEngine& e) {
    recordError(e);
    return flat::errRecordDoesNotExist;
  }
}

bool TVuvCursor::IsSequenced() { return FAccessor->IsSequenced(); }
std::int32_t TVuvCursor::GetRecordNo() { return FAccessor->RecordNo(); }
std::int32_t TVuvCursor::GetPhysicalRecordNo() { return FAccessor->RecordNo(); }
// The count is that of the table as it is now: another session's change is brought in first,
// as a move to the first record does, or the count would be the one last read.
std::int32_t TVuvCursor::GetRowCount() {
  CheckModifications();
  return FAccessor->RecordCount();
}
std::int32_t TVuvCursor::GetRecordCount() { return GetRowCount(); }

std::int16_t TVuvCursor::Refresh(bool CheckNet) {
  if (CheckNet) CheckModifications();
  FAccessor->InvalidateRecBuf();
  if (!FDirtyFlag) return 0;
  if (FParentTableHdl <= 0) {
    std::int16_t r = RefreshUserFilter();
    if (r >= 0) r = RefreshActiveFilter();
    // The lists stay as they were and the cursor dirty, so that the next refresh tries again.
    if (r < 0) return r;
  } else {
    try {
      RebuildAccess();
    } catch (const EVuvEngine& e) {
      return recordError(e);
    }
  }
  FDirtyFlag = false;
  return 1;
}

std::int16_t TVuvCursor::CheckModifications() {
  TVuvRltnIdxSet files = TableBrowseFiles;
  UniteRltnIdxSets(files, FBaseFiles);
  // Every move to the first record comes here: the members are taken from the map eight bytes
  // at a time, lowest first (on a little-endian machine bit n of byte n div 8 is bit n mod 64
  // of word n div 64).
  static_assert(std::endian::native == std::endian::little && sizeof files.Bits % 8 == 0);
  TVuvCatalog* cat = catalog();
  for (std::size_t word = 0; word < sizeof files.Bits / 8; ++word) {
    std::uint64_t bits;
    std::memcpy(&bits, files.Bits.data() + word * 8, sizeof bits);
    for (; bits != 0; bits &= bits - 1) {
      const int i = static_cast<int>(word * 64) + std::countr_zero(bits);
      if (i < MinRltnIdx) continue;
      if (i > MaxRltnIdx) return 0;
      if (!cat->IsValidRltnIdx(static_cast<TVuvRltnIdx>(i))) continue;
      cat->GetRelation(static_cast<TVuvRltnIdx>(i))->CheckUpdate();
    }
  }
  return 0;
}

// ---- Editing -----------------------------------------------------------------------------------------

std::int16_t TVuvCursor::Append() { return FAccessor->Append() != 0 ? flat::errCannotWriteRecord : 0; }

std::int16_t TVuvCursor::AppendDuplicate() {
  return FAccessor->AppendDuplicate() != 0 ? flat::errCannotWriteRecord : 0;
}

void TVuvCursor::repositionAfterPost() {
  if (FAccessor->IsValidRecord()) return;
  if (FAccessor->Next() == kEnd && FAccessor->Prior() == kEnd && FAccessor->First() == kEnd) FAccessor->ToBoT();
}

std::int16_t TVuvCursor::AppendConfirm() {
  if (FAccessor->EditState() != esAppend) return flat::errNotInEditMode;
  if (FAccessor->Post() < 0) return flat::errCannotWriteRecord;
  try {
    FollowPostedRecord(false);
    repositionAfterPost();
  } catch (const EVuvEngine& e) {
    recordError(e);
  }
  return 0;
}

std::int16_t TVuvCursor::AppendCancel() {
  if (FAccessor->EditState() != esAppend) return flat::errNotInEditMode;
  FAccessor->Cancel();
  return 0;
}

std::int16_t TVuvCursor::Edit() { return FAccessor->Edit() != 0 ? flat::errTableNotAccessible : 0; }

std::int16_t TVuvCursor::EditConfirm() {
  if (FAccessor->EditState() != esEdit) return flat::errNotInEditMode;
  if (FAccessor->Post() < 0) return flat::errCannotWriteRecord;
  try {
    FollowPostedRecord(true);
    repositionAfterPost();
  } catch (const EVuvEngine& e) {
    recordError(e);
  }
  return 0;
}

std::int16_t TVuvCursor::EditCancel() {
  FAccessor->Cancel();
  return 0;
}

std::int16_t TVuvCursor::DeleteRecord() {
  std::int16_t r;
  try {
    r = FAccessor->DeleteRecord();
  } catch (const EVuvEngine& e) {
    r = recordError(e);
  }
  return r != 0 ? flat::errCannotDeleteRecord : 0;
}

bool TVuvCursor::CanModify() { return (Relation()->Rights() & 7) != 0; }

bool TVuvCursor::IsEditingRecord(TVuvRltnIdx ARltnIdx, std::int32_t ARecordNo) {
  return ARltnIdx == FRltnIdx && FAccessor->EditState() == esEdit && FAccessor->RecordNo() == ARecordNo;
}

// ---- Records and fields ----------------------------------------------------------------------------------

std::int16_t TVuvCursor::GetRecord(std::uint8_t* ARecordPtr) {
  try {
    FAccessor->GetRecord(ARecordPtr);
  } catch (const EVuvEngine& e) {
    recordError(e);
    return flat::errReadingTable;
  }
  if (FAccessor->EditState() == esBrowse) return 0;
  TVuvRelation* r = Relation();
  for (const std::int16_t f : r->ColumnRoles().Long) {
    std::int32_t block = 0;
    r->GetBlockIdx(ARecordPtr, f, block);
    // A value written in this edit and not stored yet shows as -1.
    if (block < 1 && FAccessor->HasPendingBlob(f)) r->SetBlockIdx(ARecordPtr, f, -1);
  }
  return 0;
}

std::int16_t TVuvCursor::SetRecord(const std::uint8_t* ARecordPtr) {
  FAccessor->SetRecord(ARecordPtr);
  TVuvRelation* r = Relation();
  std::uint8_t* own = FAccessor->RecordPtr();
  for (const std::int16_t f : r->ColumnRoles().Long) {
    std::int32_t block = 0;
    r->GetBlockIdx(own, f, block);
    if (block < 0) r->SetBlockIdx(own, f, 0);
  }
  return 0;
}

std::uint8_t* TVuvCursor::GetRecordPtr() { return FAccessor->RecordPtr(); }

std::int32_t TVuvCursor::GetRecordField(const std::uint8_t* ARecordPtr, std::int32_t AFieldNo, std::int16_t ADataType,
                                        void* Buffer, std::int32_t BufferLength, std::int32_t& Indicator) {
  if (!validField(AFieldNo)) return flat::errUnknownColumn;
  try {
    const std::uint8_t* rec = ARecordPtr ? ARecordPtr : FAccessor->RecordPtrExc();
    std::int16_t indicator = 0;
    const std::int16_t r = Relation()->GetRecordField(rec, static_cast<std::int16_t>(AFieldNo), ADataType, Buffer,
                                                      BufferLength, indicator);
    Indicator = indicator;
    return r;
  } catch (const EVuvEngine& e) {
    recordError(e);
    return flat::errReadingTable;
  }
}

std::int16_t TVuvCursor::SetFieldAsString(std::uint8_t* ARecordPtr, const String& AFieldName,
                                          const AnsiString& AString) {
  TVuvRelation* r = Relation();
  const std::int16_t f = r->FindColumn(AFieldName, false);
  if (f <= 0) return flat::errUnknownColumn;
  std::uint8_t* rec = ARecordPtr ? ARecordPtr : FAccessor->RecordPtr();
  if (r->SetAsStringA(rec, f, AString, false) < 0) return flat::errCannotWriteRecord;
  r->BerechneFormeln(rec, 1u << clpUpdating);
  return 0;
}

std::int16_t TVuvCursor::SetFieldAsStringW(std::uint8_t* ARecordPtr, const String& AFieldName, const String& AString) {
  TVuvRelation* r = Relation();
  const std::int16_t f = r->FindColumn(AFieldName, false);
  if (f <= 0) return flat::errUnknownColumn;
  std::uint8_t* rec = ARecordPtr ? ARecordPtr : FAccessor->RecordPtr();
  if (r->SetAsStringW(rec, f, AString, false) < 0) return flat::errCannotWriteRecord;
  r->BerechneFormeln(rec, 1u << clpUpdating);
  return 0;
}

std::int16_t TVuvCursor::GetCountFields() { return Relation()->ColumnCount(); }
std::int32_t TVuvCursor::GetRecordSize() { return Relation()->RecordSize(); }

std::int16_t TVuvCursor::GetDataType(std::int16_t AFieldNo) {
  return validField(AFieldNo) ? Relation()->GetDataType(AFieldNo) : flat::errUnknownColumn;
}

String TVuvCursor::GetFieldName(std::int16_t AFieldNo) {
  return validField(AFieldNo) ? Relation()->GetFieldName(AFieldNo) : String();
}

String TVuvCursor::GetPhysicalColumnName(std::int16_t AFieldNo) {
  return validField(AFieldNo) ? Relation()->GetPhysicalColumnName(AFieldNo) : String();
}

std::int16_t TVuvCursor::GetBaseField(std::int16_t AFieldNo, String& TableName, String& ColumnName) {
  if (!validField(AFieldNo)) return flat::errUnknownColumn;
  return Relation()->GetBaseField(AFieldNo, TableName, ColumnName);
}

std::int32_t TVuvCursor::GetEnumValue(std::int16_t AFieldNo, const String& AEnumStr) {
  return validField(AFieldNo) ? Relation()->GetEnumValue(AFieldNo, AEnumStr) : 0;
}

std::int16_t TVuvCursor::GetFieldSpec(std::int16_t AFieldNo, TVuvFieldSpec& AFieldSpec) {
  if (!validField(AFieldNo)) return flat::errUnknownColumn;
  Relation()->GetFieldSpec(AFieldNo, AFieldSpec);
  return 0;
}

std::int16_t TVuvCursor::GetLinkInfo(std::int16_t FieldNo, std::int32_t RecordId, String& Str) {
  if (!validField(FieldNo)) return flat::errUnknownColumn;
  return Relation()->GetLinkInfo(FieldNo, RecordId, Str) < 0 ? flat::errUnknownColumn : 0;
}

// ---- Blobs and memos -------------------------------------------------------------------------------------------

std::int32_t TVuvCursor::InitGetBlob(std::int16_t FieldNo, std::int32_t MaxSize, std::uint16_t& BlobType) {
  BlobType = 0;
  if (!validField(FieldNo)) return flat::errUnknownColumn;
  std::int16_t type = 0;
  std::int32_t r;
  try {
    r = FAccessor->InitGetBlob(FieldNo, MaxSize, type);
  } catch (const EVuvEngine& e) {
    r = recordError(e);
  }
  if (r < 0) return flat::errEngine;
  BlobType = static_cast<std::uint16_t>(type);
  return r;
}

std::int16_t TVuvCursor::GetBlobChunk(std::int32_t Start, std::int32_t Size, void* Blob) {
  const std::int16_t r = FAccessor->GetBlobChunk(Start, Size, Blob);
  return r < 0 ? flat::errEngine : r;
}

std::int16_t TVuvCursor::PerformGetBlob(void* Blob, std::int32_t Size) {
  const std::int16_t r = GetBlobChunk(0, Size, Blob);
  DoneGetBlob();
  return r < 0 ? flat::errEngine : r;
}

void TVuvCursor::DoneGetBlob() { FAccessor->DoneGetBlob(); }

std::int16_t TVuvCursor::InitSetBlob(std::int16_t FieldNo, std::int32_t Size) {
  if (!validField(FieldNo)) return flat::errUnknownColumn;
  if (FAccessor->EditState() == esBrowse) return flat::errNotInEditMode;
  const std::int16_t type = Relation()->GetDataType(FieldNo);
  if (!isLongColumn(type)) return flat::errUnknownColumn;
  if (type == ctWideMemo && Size % 2 != 0) return flat::errUnknownColumn;
  return FAccessor->InitSetBlob(FieldNo, Size) < 0 ? flat::errEngine : 0;
}

std::int16_t TVuvCursor::SetBlobChunk(std::int32_t Start, std::int32_t Size, const void* Blob) {
  return FAccessor->SetBlobChunk(Start, Size, Blob) < 0 ? flat::errEngine : 0;
}

void TVuvCursor::DoneSetBlob() { FAccessor->DoneSetBlob(); }

std::int16_t TVuvCursor::SetBlob(std::int16_t FieldNo, const void* Blob, std::int32_t Size) {
  std::int16_t r = InitSetBlob(FieldNo, Size);
  if (r < 0) return r;
  if (Size < 1) {
    // An empty value: the transfer that InitSetBlob started ends here too.
    DoneSetBlob();
    return r;
  }
  r = SetBlobChunk(0, Size, Blob);
  DoneSetBlob();
  return r;
}

// ---- Order ---------------------------------------------------------------------------------------------------------

std::int16_t TVuvCursor::SetAccess(const String& Name, bool SwitchMarks) {
  TVuvRelation* r = Relation();
  try {
    if (r->RecordCount() < 0) {
      FAccessor->SetAccess(static_cast<TVuvSortNo>(r->IdIndexNo()), false);
      return 0;
    }
    TVuvSortNo access = -1;
    if (Name.empty() || CollateCompareNames(Name, u"Nummer") == 0) {
      access = kNativeSortNo;
    } else if (CollateCompareNames(Name, u"Markierung") == 0) {
      if (!SwitchMarks) return flat::errInvalidAccess;
      access = kBookmarkSortNo;
    } else {
      for (TVuvIndexNo i = r->FirstIndexNo(); i <= r->LastIndexNo() && access < 0; ++i) {
        TVuvIndexFile* f = r->GetIndexFile(i);
        if (f && CollateCompareNames(Name, f->Name()) == 0) access = i;
      }
      if (access < 0) return flat::errInvalidAccess;
    }
    if (access == kBookmarkSortNo) {
      // The marks become the list the accessor reads; the accessor's former list, emptied,
      // is the new marks list.
      std::unique_ptr<TVuvBookmarkList> former = FAccessor->ExchangeBookmarks(std::move(FUserBookmarks));
      former->Clear();
      FUserBookmarks = std::move(former);
    } else if (SwitchMarks && FAccessor->AccessType() == tatBookmarks) {
      FUserBookmarks = FAccessor->ExchangeBookmarks(std::move(FUserBookmarks));
      FAccessor->Bookmarks()->Clear();
    }
    FAccessor->SetAccess(access, false);
  } catch (const EVuvEngine& e) {
    return recordError(e);
  }
  return 0;
}

std::int16_t TVuvCursor::SetIndex(const String& IndexName, bool Reverse) {
  TVuvRelation* r = Relation();
  String spec;
  if (!IndexName.empty()) {
    const std::int16_t no = r->GetIndexNo(IndexName);
    if (no < 0 || !r->CheckIndexOpen(no, true)) return flat::errIndexDoesNotExist;
    spec = r->GetIndexSpecification(no, true, false, 1, Reverse);
  }
  if (spec == FSorting) return 0;
  FSorting = spec;
  try {
    RebuildAccess();
  } catch (const EVuvEngine& e) {
    return recordError(e);
  }
  return 0;
}

std::int16_t TVuvCursor::SetSortOrder(const String& SortOrder) {
  if (SortOrder.empty()) return SetIndex(String(), false);
  TVuvRelation* r = Relation();
  bool reverse = false;
  const TVuvSortNo no = r->FindIndex(SortOrder, 1u << tifoCreate, reverse);
  if (no < 0 || no >= kNativeSortNo || !r->GetIndexFile(no)) return flat::errInvalidIndexDefinition;
  return SetIndex(r->GetIndexFile(no)->Name(), reverse);
}

// ---- Rebuilding the access path ------------------------------------------------------------------------------------

void TVuvCursor::RebuildAccess() {
  TVuvRelation* r = Relation();
  const std::int32_t was = FAccessor->RecordNo();
  // The reset forgets the filter and the list in force; an incremental filter and the list of
  // a bookmark filter are taken out first and put back below, so that a new order keeps them.
  std::unique_ptr<TVuvCondition> incremental;
  if (FActiveFilterKind == tfkIncremental) incremental = FAccessor->ExchangeFilter(nullptr);
  std::unique_ptr<TVuvBookmarkList> kept;
  if (FActiveFilterKind == tfkStatic || FActiveFilterKind == tfkBookmarks)
    kept = FAccessor->ExchangeBookmarks(emptyMarks());
  FAccessor->Reset();
  FAccessor->SetFilter(nullptr);

  // A master/detail link fills the accessor's list; the filters then work on that list.
  if (FParentTableHdl > 0 && EvaluateLink(FParentTableHdl, FParentRecNo, FSorting, FStaticLink) < 0)
    throw EVuvEngine(kNonCriticalError);
  const bool byLink = FAccessor->AccessType() == tatBookmarks;
  bool failed = false;

  if (FUserFilterKind == tfkStatic) {
    std::int16_t res;
    if (byLink) {
      auto list = std::make_unique<TVuvBookmarkList>(kMarksCapacity);
      list->CopyFrom(*FAccessor->Bookmarks());
      res = fillFilterList(FUserCondition.get(), FUserWordFilter, FUserWordFilterColumns, kOpKeepMatches, nullptr,
                           *list);
      if (res >= 0) FUserBookmarks->CopyFrom(*list);
    } else {
      res = fillFilterList(FUserCondition.get(), FUserWordFilter, FUserWordFilterColumns, kOpReplace, FAccessor.get(),
                           *FUserBookmarks);
    }
    if (res < 0) failed = true;
  }

  if (FActiveFilterKind == tfkStatic) {
    // A link's list sorted by the link's own sort needs nothing more without a condition or
    // words: it stays in the accessor as the link left it, and the list before is dropped.
    const bool asLinked = byLink && !FSorting.empty() && !FActiveCondition && FActiveWordFilter.empty();
    if (asLinked) {
      // The list before goes to the next evaluation, its storage kept (unless it is large);
      // when the evaluation left one there already (the list the accessor held meanwhile),
      // it serves the next rebuild on this thread.
      constexpr std::int32_t kSpareCapacity = 16384;
      if (kept && kept->Capacity() <= kSpareCapacity) {
        kept->Clear();
        if (!FSpareLinkMarks) FSpareLinkMarks = std::move(kept);
        else if (!tEmptyMarks) tEmptyMarks = std::move(kept);
      }
      kept.reset();
    } else {
      // On a link the active filter thins the link's list; the list it had before is dropped.
      if (byLink) kept = FAccessor->ExchangeBookmarks(std::make_unique<TVuvBookmarkList>(kMarksCapacity));
      if (!kept) kept = std::make_unique<TVuvBookmarkList>(kMarksCapacity);
      const std::int16_t res = fillFilterList(FActiveCondition.get(), FActiveWordFilter, FActiveWordFilterColumns,
                                              byLink ? kOpKeepMatches : kOpReplace, byLink ? nullptr : FAccessor.get(),
                                              *kept);
      if (res < 0) failed = true;
    }
  } else if (FActiveFilterKind == tfkBookmarks && kept) {
    sortList(*kept);
  }
  if (kept) {
    FAccessor->SetBookmarks(std::move(kept));
    FAccessor->SetAccess(kBookmarkSortNo, false);
  }

  if (!FSorting.empty() && FAccessor->AccessType() != tatBookmarks) {
    bool reverse = false;
    TVuvSortNo no = r->FindIndex(FSorting, 1u << tifoExact, reverse);
    if (no < 0) no = r->FindIndex(FSorting, 1u << tifoCreate, reverse);
    if (no < 0) throw EVuvEngine(engine::errNoSuitableIndex, {FSorting});
    FAccessor->SetAccess(no, reverse);
  }
  if (incremental) FAccessor->SetFilter(std::move(incremental));

  ApplyUserRange();

  bool back = FAccessor->GotoRecord(was) == 0;
  if (back && was > 0) back = FAccessor->IsValidRecord();
  if (!back && FAccessor->First() != 0) FAccessor->ToBoT();
  // A list that could not be collected stays marked for the next refresh.
  FDirtyFlag = failed;
}

// ---- Accessor events -------------------------------------------------------------------------------------------------

void TVuvCursor::RecordDeleted(TVuvAccessor*, std::int32_t DeletedRecordNo, std::int32_t MovedRecordNo) {
  FUserBookmarks->Delete(DeletedRecordNo);
  if (MovedRecordNo > 0) {
    const std::int32_t idx = FUserBookmarks->Find(MovedRecordNo);
    if (idx >= 0) FUserBookmarks->SetItem(idx, DeletedRecordNo);
  }
  FDirtyFlag = true;
  if (FOnChangeProc) FOnChangeProc(catalog()->Handle(), FTableHdl, DeletedRecordNo, MovedRecordNo);
}

void TVuvCursor::RelationChanged() { FDirtyFlag = true; }

void TVuvCursor::RelationEmptied() { FUserBookmarks->Clear(); }
