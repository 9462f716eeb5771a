/*
 * Lets one of the engine's own tables be read or written as an external table, turning calls with
 * 0-based columns and text values into calls on the catalog's 1-based fields. Open takes a
 * relation index and an accessor from the catalog, and nearly all other methods go through that
 * accessor. For writing, column definitions must be added before Open, which creates the table
 * from them; each record is then Append, SetFieldString per column, Post. Reading runs First,
 * GetFieldString and Next until Eof. Engine failures arrive as negative codes and mostly leave as
 * ETable, but First and Next only end the reading.
 */
#include "engine/client/VuvExtVuv.h"

#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvServices.h"

namespace {
const char16_t* const kCannotCreate = u"Could not create ZuzudEV table \"%s\".";
const char16_t* const kCannotOpen = u"Could not open ZuzudEV table \"%s\".";
const char16_t* const kCannotAppend = u"Could not append to table \"%s\".";
const char16_t* const kCannotPost = u"Could not post to table \"%s\".";
}  // namespace

TExtVuvTable::TExtVuvTable(TVuvCatalog* Catalog) : FCatalog(Catalog), FColumnDefs(std::make_unique<TVuvColumnDefs>()) {}

// An exception leaving a destructor would end the program, so a failed flush is dropped here. Call
// Close directly to learn of it.
TExtVuvTable::~TExtVuvTable() {
  try {
    Close();
  } catch (const Exception&) {
  }
}

void TExtVuvTable::AddColumnDef(std::unique_ptr<TVuvColumnDef> ColumnDef) { FColumnDefs->Add(std::move(ColumnDef)); }

TVuvRelation* TExtVuvTable::Relation() const { return FAccessor ? FAccessor->Relation() : nullptr; }

// Codes come in negative while the session keeps them positive: for Code -9 a stored 9 with a
// message is used as it is, but a stored 7 is replaced by 9 with the table name.
void TExtVuvTable::RaiseLastError(std::int16_t Code) const {
  TVuvServices* services = FCatalog->Services();
  String message = services->LastErrorMsg();
  if (services->LastErrorCode() != -Code || message.empty()) {
    services->SetLastError(static_cast<std::int16_t>(-Code), FTableName);
    message = services->LastErrorMsg();
  }
  throw ETable(message, Code);
}

int TExtVuvTable::ColumnCount() {
  TVuvRelation* r = Relation();
  return r ? r->ColumnCount() : 0;
}

String TExtVuvTable::GetColumnName(int Index) {
  // A closed table has 0 columns, so this check also keeps the null Relation() from being used.
  if (Index < 0 || Index >= ColumnCount()) throw EListError(Format(u"List index out of bounds (%d)", {Index}));
  return Relation()->GetFieldName(static_cast<std::int16_t>(Index + 1));
}

int TExtVuvTable::GetColumnType(int Index) {
  if (Index < 0 || Index >= ColumnCount()) throw EListError(Format(u"List index out of bounds (%d)", {Index}));
  return Relation()->GetDataType(static_cast<std::int16_t>(Index + 1));
}

int TExtVuvTable::GetColumnWidth(int Index) {
  if (Index < 0 || Index >= ColumnCount()) throw EListError(Format(u"List index out of bounds (%d)", {Index}));
  return Relation()->GetFieldSize(static_cast<std::int16_t>(Index + 1));
}

std::int64_t TExtVuvTable::Size() { return FAccessor ? FAccessor->RecordCount() : 0; }

std::int64_t TExtVuvTable::Position() {
  // Record numbers start at 1: record 1 is position 0, and no current record gives -1.
  if (!FAccessor || FAccessor->RecordNo() < 1) return -1;
  return FAccessor->RecordNo() - 1;
}

String TExtVuvTable::GetFieldString(int ColumnIdx) {
  if (ColumnIdx < 0 || ColumnIdx >= ColumnCount())
    throw EListError(Format(u"List index out of bounds (%d)", {ColumnIdx}));
  String text;
  const std::int16_t r = FAccessor->GetAsString(static_cast<std::int16_t>(ColumnIdx + 1), text);
  if (r < 0) RaiseLastError(r);
  // A result of 0 reads as empty text, the form in which SetFieldString takes a null.
  return r == 0 ? String() : text;
}

void TExtVuvTable::SetFieldString(int ColumnIdx, const String& Str) {
  if (ColumnIdx < 0 || ColumnIdx >= ColumnCount())
    throw EListError(Format(u"List index out of bounds (%d)", {ColumnIdx}));
  const auto fieldNo = static_cast<std::int16_t>(ColumnIdx + 1);
  // Values for record-id columns are ignored without an error.
  if (Relation()->GetDataType(fieldNo) == ctRecordId) return;
  // An empty text is how a null travels: a nullable column becomes null rather than refuse a
  // text it cannot read (a number, a date).
  const bool null = Str.empty() && Relation()->GetColumnDef(fieldNo)->Nullable();
  const std::int16_t r = FAccessor->SetAsStringW(fieldNo, Str, null);
  if (r < 0) RaiseLastError(r);
}

void TExtVuvTable::Open() {
  if (FWriting) {
    const std::int16_t r = FCatalog->CreateTable(FTableName, String(), temNone, String(), FTableLevel, 10000000,
                                                 *FColumnDefs, nullptr, nullptr, nullptr, nullptr, rfmAll, nullptr);
    if (r < 0) throw ETable(kCannotCreate, {FTableName}, r);
  }
  const TVuvRltnIdx idx = FCatalog->OpenTable(FTableName, FKey, 15, false, false, false);
  // Zero counts as a failure too, not just negative codes.
  if (idx <= 0) throw ETable(kCannotOpen, {FTableName}, static_cast<std::int16_t>(idx));
  FRltnIdx = idx;
  FAccessor = FCatalog->GetAccessor(idx);
  if (!FAccessor) {
    // Gives the relation back before raising, since Open failed and the caller may never call
    // Close.
    FCatalog->CloseRelation(FRltnIdx, false, true);
    FRltnIdx = 0;
    throw ETable(kCannotOpen, {FTableName}, 0);
  }
}

void TExtVuvTable::Close() {
  std::int16_t flushed = 0;
  // Flushing needs the open relation, so it comes first; its error is held until everything is
  // reset, leaving a second Close with nothing to do.
  if (FAccessor && FWriting) flushed = Relation()->Flush(1);
  if (FRltnIdx > 0 && FCatalog->IsValidRltnIdx(FRltnIdx)) FCatalog->CloseRelation(FRltnIdx, false, true);
  FRltnIdx = 0;
  FAccessor = nullptr;
  FColumnDefs->Clear();
  if (flushed < 0) RaiseLastError(flushed);
}

void TExtVuvTable::First() {
  if (FAccessor) StopUnless(FAccessor->First());
}

void TExtVuvTable::Next() {
  if (FAccessor) StopUnless(FAccessor->Next());
}

void TExtVuvTable::StopUnless(std::int16_t R) {
  const std::int16_t r = R;
  if (r >= 0) return;
  // Reading stops; a failure that is no end of the table stays as the session's last error.
  if (r != -engine::errRecordNotFound) {
    TVuvServices* services = FCatalog->Services();
    if (services->LastErrorCode() != -r) services->SetLastError(static_cast<std::int16_t>(-r), FTableName);
  }
  // Leaves no current record, so Eof turns true and the reading loop ends.
  FAccessor->ToBoT();
}

void TExtVuvTable::Append() {
  // Without an open table this fails as "record not found".
  const std::int16_t r = FAccessor ? FAccessor->Append() : -engine::errRecordNotFound;
  if (r < 0) throw ETable(kCannotAppend, {FTableName}, r);
}

void TExtVuvTable::Post() {
  const std::int16_t r = FAccessor ? FAccessor->Post() : -engine::errRecordNotFound;
  if (r < 0) throw ETable(kCannotPost, {FTableName}, r);
}

void TExtVuvTable::Flush() {
  if (!FAccessor) return;
  const std::int16_t r = Relation()->Flush(0);
  if (r < 0) RaiseLastError(r);
}

bool TExtVuvTable::Eof() { return !FAccessor || FAccessor->RecordNo() < 1; }
