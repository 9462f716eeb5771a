// The table component: opening a table of the database by name, choosing its order, key
// search, ranges, emptying, table locks and the facts of the table's files.

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "engine/storage/VuvTextUtils.h"
#include "platform/rtl/SysUtils.h"

namespace client {

namespace {

TVuvAccessRights allRights() {
  TVuvAccessRights all;
  for (auto r : {tarAppend, tarEdit, tarDelete, tarIndex}) all.Include(r);
  return all;
}

// The length test comes first because the unsigned subtraction would wrap round for a Text shorter
// than Tail. Case is ignored, so "Orders.IND" ends with ".ind".
bool endsWithText(const String& Text, const String& Tail) {
  return Text.size() >= Tail.size() && SameText(Text.substr(Text.size() - Tail.size()), Tail);
}

// The file name part of a path ("/" and "\" both separate).
String fileNamePart(const String& Path) {
  const std::size_t slash = Path.find_last_of(u"/\\");
  return slash == String::npos ? Path : Path.substr(slash + 1);
}

// Only the file name part is searched, so a dot in a folder name does not count: "my.dir/Orders"
// has no extension.
bool hasExtension(const String& Path) { return fileNamePart(Path).find(u'.') != String::npos; }

// Key descriptions are "," lists whose names may be quoted with "{" "}" and carry a "$"
// prefix, a "-" for descending and a length after ":" or "(".
std::vector<String> descriptionFieldNames(const String& Desc) {
  // For "-$Name:20,{Last, First}" the result is "Name" and "Last, First". The first item loses its
  // "-" and "$" and is cut at ":". The comma inside the braces does not split the second, which is
  // taken from between them.
  std::vector<String> names;
  String item;
  bool quoted = false;
  auto flush = [&] {
    String n = Trim(item);
    item.clear();
    while (!n.empty() && (n[0] == u'-' || n[0] == u'+' || n[0] == u'$')) n.erase(0, 1);
    if (!n.empty() && n[0] == u'{') {
      // Whatever follows the closing brace, such as a length, is dropped. Without a closing brace
      // the rest of the item is the name.
      const std::size_t close = n.find(u'}');
      n = n.substr(1, close == String::npos ? String::npos : close - 1);
    } else {
      const std::size_t cut = n.find_first_of(u":(");
      if (cut != String::npos) n = Trim(n.substr(0, cut));
    }
    if (!n.empty()) names.push_back(n);
  };
  for (char16_t c : Desc) {
    if (c == u'{') quoted = true;
    if (c == u'}') quoted = false;
    if (c == u',' && !quoted) {
      flush();
      continue;
    }
    item.push_back(c);
  }
  // The last item has no comma after it, so it is taken here. Empty items add no name.
  flush();
  return names;
}

}  // namespace

TVuvTable::TVuvTable(TComponent* AOwner)
    : TVuvDataSet(AOwner),
      FIndexDefs(std::make_unique<TIndexDefs>(this)),
      FFulltextIndexDefs(std::make_unique<TVuvFulltextIndexDefs>(this)),
      FMasterLink(std::make_unique<TVuvMasterDataLink>(this)) {
  FTableLevel = 6;
  // The table owns the link, so the captured pointer is valid for as long as the link can call
  // back. A change of the master links and positions this table again; a disabled master makes it
  // start over with a new cursor.
  FMasterLink->OnMasterChange = [this](TObject*) { MasterChanged(); };
  FMasterLink->OnMasterDisable = [this](TObject*) { MasterDisabled(); };
}

TVuvTable::~TVuvTable() {
  // The table is closed here, while it is still a TVuvTable. Once this destructor has ended,
  // virtual calls no longer reach this class's InternalClose and its members are gone.
  Destroying();
  Close();
}

void TVuvTable::Assign(TPersistent* Source) {
  TVuvDataSet::Assign(Source);
  auto* t = dynamic_cast<TVuvTable*>(Source);
  // A source of another class gives only what the base class could copy.
  if (t == nullptr) return;
  FTableName = t->FTableName;
  FEncryptionMethod = t->FEncryptionMethod;
  FPassword = t->FPassword;
  FReadOnly = t->FReadOnly;
  FExclusive = t->FExclusive;
  FIndexName = t->FIndexName;
  FIndexFieldNames = t->FIndexFieldNames;
  // The kept key fields belong to the index settings just replaced.
  forgetKeyFields();
  FIndexDefs->Assign(t->FIndexDefs.get());
  FFulltextIndexDefs->Assign(t->FFulltextIndexDefs.get());
  FFulltextIndexName = t->FFulltextIndexName;
  FStoreDefs = t->FStoreDefs;
  FFullTextTable = t->FFullTextTable;
  FMasterSource = t->FMasterSource;
  FMasterFields = t->FMasterFields;
  FDetailFields = t->FDetailFields;
  FLangDriverOld = t->FLangDriverOld;
  FCollation = t->FCollation;
  FCapacity = t->FCapacity;
  FFlushMode = t->FFlushMode;
  FOpenMode = t->FOpenMode;
  FTableLevel = t->FTableLevel;
}

// ---- Properties --------------------------------------------------------------------------------------------

void TVuvTable::SetTableName(const String& Value) {
  // During loading the name is only stored, with no check for an open table and no event.
  if (ComponentState().Contains(csLoading)) {
    FTableName = Value;
    return;
  }
  // Setting the same name again is allowed on an open table, because this test comes before
  // CheckInactive.
  if (Value == FTableName) return;
  CheckInactive();
  FTableName = Value;
  DataEvent(dePropertyChange, 0);
}

void TVuvTable::SetReadOnly(bool Value) {
  CheckInactive();
  FReadOnly = Value;
}

void TVuvTable::SetExclusive(bool Value) {
  // The value is read when the handle is opened, where it goes into the requested rights, so it
  // may not change on an open table.
  CheckInactive();
  FExclusive = Value;
}

void TVuvTable::SetTableLevel(std::int32_t Value) {
  if (Value < 1 || Value > 6) DatabaseError(u"Valid table levels are 1 to 5", this);
  FTableLevel = Value;
}

void TVuvTable::SetFulltextIndexDefs(TVuvFulltextIndexDefs* Value) {
  if (Value == nullptr || Value == FFulltextIndexDefs.get()) return;
  FFulltextIndexDefs.reset(Value);
}

TDataSource* TVuvTable::GetDataSource() const { return FMasterLink->DataSource(); }

void TVuvTable::Notification(TComponent* AComponent, TOperation Operation) {
  TVuvDataSet::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  // Pointers to a component being removed are cleared here so that they do not dangle. For the
  // master source the link must let go of it as well.
  if (AComponent == FFullTextTable) FFullTextTable = nullptr;
  if (AComponent == FMasterSource) {
    FMasterSource = nullptr;
    FMasterLink->SetDataSource(nullptr);
  }
}

void TVuvTable::DefChanged(TObject* /*Sender*/) {
  FStoreDefs = true;
  // The kept key fields were worked out from the old definitions and must be looked up again.
  forgetKeyFields();
}

// ---- Opening and closing ------------------------------------------------------------------------------------

void TVuvTable::OpenHandle() {
  // An existing cursor is kept. To get a new one the handle must be set to 0 first, as
  // MasterDisabled does.
  if (FTableHdl > 0) return;
  TVuvDatabase* db = Database();
  if (FTableName.empty()) DatabaseErrorFmt(u"No table name defined for \"%s\".", {Name()});
  const bool force = FOpenMode == tomForce;
  // The first attempt asks for the append, edit, delete and index rights. If it gives -1 and
  // neither the table nor the database is read-only, a second attempt asks for none of them, so
  // the table may still open with fewer rights.
  std::int16_t r =
      db->InternalOpenTable(FTableName, FPassword, force, db->CalcOpenRights(FExclusive, allRights(), FFlushMode));
  if (r == -1 && !FReadOnly && !db->ReadOnly())
    r = db->InternalOpenTable(FTableName, FPassword, force, db->CalcOpenRights(FExclusive, {}, FFlushMode));
  if (r < 1) RaiseEngineErrorFmt(db->Handle(), u"Opening table \"%s\"", {FTableName}, r);
  FRltnHdl = r;
  // The cursor's name tells the table's users apart in usage lists.
  const String cursorName = Name().empty() ? String(u"Table_") : u"Table_For_" + FTableName;
  const std::int16_t h = VuvTableCreate(FRltnHdl, cursorName.c_str());
  if (h <= 0) RaiseEngineErrorFmt(db->Handle(), u"Opening ZuzudEV table %s", {FTableName}, h);
  FTableHdl = h;
  static std::atomic<std::uint64_t> openings{0};
  // The counter is shared by all tables of the process and raised before use, so a serial is
  // unique and starts at 1. ApplyMasterLink compares serials to notice a table opened anew, and
  // takes 0 as no link text worked out yet.
  FOpenSerial = ++openings;
}

void TVuvTable::InternalOpen() {
  forgetKeyFields();
  TVuvDataSet::InternalOpen();
  TVuvTableInfo info{};
  // The properties take the values of the table as it is on disk, replacing what was set before
  // opening. If the information cannot be read, they stay as they were.
  if (VuvRltnGetTableInfo(FRltnHdl, info) >= 0) {
    FCollation = info.Language;
    FEncryptionMethod = info.EncryptionMethod;
    FCapacity = info.Capacity;
  }
  // A master source assigned while the table was closed was only stored, so the link is set up now
  // that the relation handle exists.
  if (FMasterSource != nullptr) {
    SetupMasterLink();
    ApplyMasterLink();
  }
  // This can only take away the right to modify; a table that is not set read-only keeps what
  // opening decided.
  if (FReadOnly) FCanModify = false;
  ReadDefinitions();
  ApplyOrder();
}

void TVuvTable::InternalClose() {
  // The kept list holds plain field pointers and is dropped before the table closes, so that none
  // is used afterwards.
  forgetKeyFields();
  TVuvDataSet::InternalClose();
  FRltnHdl = 0;
}

// ---- Order ---------------------------------------------------------------------------------------------------

void TVuvTable::ApplyOrder() {
  // Column names win over an index name. With both empty the cursor keeps the order it has.
  if (!FIndexFieldNames.empty())
    ApplyIndexFieldNames();
  else if (!FIndexName.empty())
    ApplyIndexName();
}

void TVuvTable::ApplyIndexName() {
  // A file name is accepted for the index: "customer.ind" becomes "customer", and the shortened
  // name is stored back in the property. At most one extension is removed.
  for (const char16_t* ext : {u".tdbi", u".ind"}) {
    if (endsWithText(FIndexName, ext)) {
      FIndexName.resize(FIndexName.size() - std::char_traits<char16_t>::length(ext));
      break;
    }
  }
  const std::int16_t r = VuvTableSetIndex(FTableHdl, FIndexName.c_str(), false);
  if (r == flat::errIndexDoesNotExist) DatabaseErrorFmt(u"The index %s does not exist", {FIndexName}, this);
  if (r < 0) RaiseEngineErrorFmt(SessionHdl(), u"The index %s does not exist", {FIndexName}, r);
}

void TVuvTable::ApplyIndexFieldNames() {
  // The engine gets a list with commas, "Last;First" becoming "Last,First". The change is made on
  // a copy, so the property keeps the text it was given.
  String order = FIndexFieldNames;
  std::replace(order.begin(), order.end(), u';', u',');
  CheckEngineResult(VuvTableSetSortOrder(FTableHdl, order.c_str()), SessionHdl(), u"Setting index field names");
}

void TVuvTable::SetIndexName(const String& Value) {
  if (Value == FIndexName) return;
  // An order comes either from an index name or from column names, so setting one clears the
  // other.
  FIndexFieldNames.clear();
  FIndexName = Value;
  if (FTableHdl > 0 && Active()) {
    CheckBrowseMode();
    ApplyIndexName();
    // The engine's cursor is put back on the record shown before the buffers are read again, so
    // the user stays on that record while its neighbours follow the new order.
    InternalSetToRecord(ActiveBuffer());
    Resync(TResyncMode());
  }
}

void TVuvTable::SetIndexFieldNames(const String& Value) {
  if (Value == FIndexFieldNames) return;
  FIndexName.clear();
  FIndexFieldNames = Value;
  if (FTableHdl > 0 && Active()) {
    CheckBrowseMode();
    // Both properties are empty at this point. ApplyOrder would do nothing then and leave the old
    // order in force, so the empty index name is passed to the engine explicitly.
    if (FIndexFieldNames.empty())
      ApplyIndexName();
    else
      ApplyIndexFieldNames();
    InternalSetToRecord(ActiveBuffer());
    Resync(TResyncMode());
  }
}

// ---- Key search ----------------------------------------------------------------------------------------------

std::vector<TField*> TVuvTable::IndexKeyFields() {
  if (keyFieldsKept()) return FKeyFields.Fields;
  forgetKeyFields();
  std::vector<String> names;
  if (!FIndexName.empty()) {
    TIndexDef* def = FIndexDefs->Find(FIndexName);
    // The definitions may list the index under another name than the one given, so the relation is
    // asked for the real name and the search is repeated.
    if (def == nullptr && FRltnHdl > 0) {
      char16_t real[256] = {};
      if (VuvRltnGetRealIndexName(FRltnHdl, FIndexName.c_str(), real, 255) >= 0 && real[0] != 0)
        def = FIndexDefs->Find(real);
    }
    if (def != nullptr) {
      TStringList items;
      SplitToStringList(def->Fields(), u';', u'"', items);
      for (int i = 0; i < items.Count(); ++i) names.push_back(Trim(items[i]));
    } else {
      // Definitions not read: the index's own description names its fields.
      char16_t desc[1024] = {};
      if (VuvRltnGetIndexDesc(FRltnHdl, FIndexName.c_str(), desc, 1023, false, false) >= 0)
        names = descriptionFieldNames(desc);
    }
  } else if (!FIndexFieldNames.empty()) {
    // An order by column names has no index name of its own. The cursor is asked which access it
    // uses, and that access's description names the fields.
    char16_t access[256] = {};
    VuvTableGetAccess(FTableHdl, access, 255);
    char16_t desc[1024] = {};
    if (VuvRltnGetIndexDesc(FRltnHdl, access, desc, 1023, false, false) >= 0) names = descriptionFieldNames(desc);
  } else {
    DatabaseError(u"This operation requires an active index.", this);
  }
  std::vector<TField*> fields;
  for (const String& n : names) fields.push_back(FieldByName(n));
  // Only a named index's fields are kept: they follow from its definition alone, while the
  // fields of a column-name order are read from the cursor's current access.
  if (FTableHdl > 0 && Active() && !FIndexName.empty()) {
    FKeyFields.Fields = fields;
    FKeyFields.IndexName = FIndexName;
    FKeyFields.IndexFieldNames = FIndexFieldNames;
    FKeyFields.Table = FTableHdl;
    // The mark is set last, when the list and the index, order and cursor it belongs to are all in
    // place.
    FKeyFields.Valid = true;
  }
  return fields;
}

void TVuvTable::SetKeyFields(TKeyIndex KeyIndex, const std::vector<Variant>& Values) {
  // The kept fields of the active index (see IndexKeyFields) are used where they lie: a key
  // search copies no list of fields.
  const bool kept = keyFieldsKept();
  std::vector<TField*> lookedUp;
  // The lookup can raise an error, for instance without an active index. It runs before the state
  // is changed, so nothing has to be restored then.
  if (!kept) lookedUp = IndexKeyFields();
  const std::vector<TField*>& fields = kept ? FKeyFields.Fields : lookedUp;
  // In this state the fields write to the key buffer chosen by FCurrentKeyIndex and not to the
  // current record.
  const TDataSetState old = SetTempState(dsSetKey);
  const TKeyIndex oldKey = FCurrentKeyIndex;
  FCurrentKeyIndex = KeyIndex;
  try {
    // Values of an earlier search must not remain: key fields for which no value is given stay
    // cleared.
    ClearRecord(KeyBuffer(KeyIndex));
    for (std::size_t i = 0; i < Values.size(); ++i) {
      // Fewer values than index fields are allowed, more are not. With an index of two fields, the
      // third value (i = 2) raises the error.
      if (i >= fields.size())
        DatabaseErrorFmt(u"Active index has only %d fields", {static_cast<int>(fields.size())}, this);
      fields[i]->SetAsVariant(Values[i]);
    }
  } catch (...) {
    // Without this a value that cannot be converted would leave the dataset in the key state.
    FCurrentKeyIndex = oldKey;
    RestoreState(old);
    throw;
  }
  FCurrentKeyIndex = oldKey;
  RestoreState(old);
}

// The lookup buffer filled this way is read by GotoKey and GotoNearest, the two range buffers by
// ApplyRange.
void TVuvTable::SetKey() { BeginKeyEditing(kiLookup, true); }
void TVuvTable::EditKey() { BeginKeyEditing(kiLookup, false); }
void TVuvTable::SetRangeStart() { BeginKeyEditing(kiRangeStart, true); }
void TVuvTable::SetRangeEnd() { BeginKeyEditing(kiRangeEnd, true); }
void TVuvTable::EditRangeStart() { BeginKeyEditing(kiRangeStart, false); }
void TVuvTable::EditRangeEnd() { BeginKeyEditing(kiRangeEnd, false); }

namespace {
// This is passed where no number of key values is known because the buffer may have been filled
// field by field. FindKey passes the real number.
constexpr std::int32_t kAllKeyLevels = 256;
}

bool TVuvTable::GotoKey() {
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  if (FIndexName.empty()) DatabaseError(u"GotoKey needs an active index", this);
  bool exact = true;
  const std::int32_t r =
      VuvTableLocateRec2(FTableHdl, FIndexName.c_str(), KeyBuffer(kiLookup), kAllKeyLevels, exact);
  if (r < 0) RaiseEngineError(SessionHdl(), u"Searching record by key", r);
  // Zero means no match. The buffers are not read again, so the dataset goes on showing the record
  // it had.
  if (r == 0) return false;
  FOutOfTableState = ootNone;
  // The buffers are filled again around the found record, which is placed in the middle of them
  // where possible.
  Resync({rmExact, rmCenter});
  DoAfterScroll();
  return true;
}

bool TVuvTable::FindKey(const std::vector<Variant>& KeyValues) {
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  if (FIndexName.empty()) DatabaseError(u"GotoKey needs an active index", this);
  SetKeyFields(kiLookup, KeyValues);
  bool exact = true;
  // The number of values given is the number of key levels compared: one value on an index of two
  // fields passes 1.
  const std::int32_t r = VuvTableLocateRec2(FTableHdl, FIndexName.c_str(), KeyBuffer(kiLookup),
                                            static_cast<std::int32_t>(KeyValues.size()), exact);
  if (r < 0) RaiseEngineError(SessionHdl(), u"Searching record by key", r);
  if (r == 0) return false;
  FOutOfTableState = ootNone;
  Resync({rmExact, rmCenter});
  DoAfterScroll();
  return true;
}

void TVuvTable::FindNearest(const std::vector<Variant>& KeyValues) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, KeyValues);
  GotoNearest();
}

void TVuvTable::GotoNearest() {
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  bool exact = false;
  const std::int32_t r =
      VuvTableLocateRec2(FTableHdl, FIndexName.c_str(), KeyBuffer(kiLookup), kAllKeyLevels, exact);
  if (r < 0) RaiseEngineError(SessionHdl(), u"Searching nearest record", r);
  if (r < 1) {
    // Where GotoKey would return false, this search ends on the last record. Last does its own
    // scrolling, so the steps below are left out.
    Last();
    return;
  }
  FOutOfTableState = ootNone;
  Resync({rmExact, rmCenter});
  DoAfterScroll();
}

void TVuvTable::GotoCurrent(TVuvTable* Table) {
  CheckBrowseMode();
  Table->CheckBrowseMode();
  // Names are compared without folder, known extension or case, so "data/Orders.dat" and "ORDERS"
  // count as the same table.
  if (!SameText(DatabaseName(), Table->DatabaseName()) || ShortName() != Table->ShortName())
    DatabaseError(u"Source and destination tables are incompatible", this);
  // The other table's engine cursor may stand elsewhere than its active record, so it is moved
  // there before its record number is read.
  Table->UpdateCursorPos();
  const std::int32_t recNo = VuvTableGetRecNo(Table->Handle());
  const std::int32_t r = VuvTableSetRecNo(FTableHdl, recNo);
  if (r < 0) RaiseEngineErrorFmt(SessionHdl(), u"Setting to record number %d", {recNo}, r);
  // Another number than the one asked for means this cursor could not stand on that record. The
  // check comes before any scroll event or change of the buffers.
  if (r != recNo) DatabaseErrorFmt(u"Record %d not found", {recNo}, this);
  DoBeforeScroll();
  FOutOfTableState = ootNone;
  Resync({rmExact, rmCenter});
  DoAfterScroll();
}

// ---- Ranges ---------------------------------------------------------------------------------------------------

void TVuvTable::SetCursorRange(std::int32_t StartCount, std::int32_t EndCount) {
  const std::int16_t r = VuvTableSetRange(FTableHdl, KeyBuffer(kiRangeStart), KeyBuffer(kiRangeEnd),
                                          RecordSize(), StartCount, EndCount);
  if (r < 0) RaiseEngineError(SessionHdl(), u"Setting range", r);
  // The position held before may lie outside the new range, so the table goes to the first record
  // within it.
  First();
}

void TVuvTable::SetRange(const std::vector<Variant>& StartValues, const std::vector<Variant>& EndValues) {
  CheckBrowseMode();
  SetKeyFields(kiRangeStart, StartValues);
  SetKeyFields(kiRangeEnd, EndValues);
  // The counts tell the engine how many key fields each end uses: one start value and two end
  // values give 1 and 2.
  SetCursorRange(static_cast<std::int32_t>(StartValues.size()), static_cast<std::int32_t>(EndValues.size()));
}

void TVuvTable::ApplyRange() {
  CheckBrowseMode();
  // The range buffers were filled field by field, so there are no value lists to count and 0 is
  // passed for both ends.
  SetCursorRange(0, 0);
}

void TVuvTable::CancelRange() {
  CheckBrowseMode();
  // The engine's cursor is set on the active record first, so that the dataset is still there when
  // the range is gone.
  UpdateCursorPos();
  CheckEngineResult(VuvTableClearRange(FTableHdl), SessionHdl(), u"Setting range");
  Resync(TResyncMode());
}

// ---- The table as a whole -------------------------------------------------------------------------------------

void TVuvTable::AfterEmptying() {
  // The buffers still hold records that no longer exist, so they are cleared before the table is
  // positioned and the controls are told.
  ClearBuffers();
  First();
  DataEvent(deDataSetChange, 0);
}

void TVuvTable::EmptyTable() {
  // A closed table is opened just for this and closed again on success and on failure; one that
  // was open stays open.
  const bool opened = !Active();
  if (opened) Open();
  try {
    CheckBrowseMode();
    const std::int16_t r = VuvTableEmpty(FTableHdl);
    if (r < 0) RaiseEngineErrorFmt(SessionHdl(), u"Emptying table %s", {FTableName}, r);
    AfterEmptying();
  } catch (...) {
    if (opened) Close();
    throw;
  }
  if (opened) Close();
}

void TVuvTable::DeleteAll() {
  CheckBrowseMode();
  ApplyFilterIfNeeded();
  // With a filter text only the records it matches are deleted, even if the filter is not switched
  // on. EmptyTable takes no notice of a filter.
  const std::int16_t r = FFilterW.empty() ? VuvTableEmpty(FTableHdl) : deleteFilterRecords();
  if (r < 0) RaiseEngineErrorFmt(SessionHdl(), u"Emptying table %s", {FTableName}, r);
  AfterEmptying();
}

std::int16_t TVuvTable::deleteFilterRecords() {
  // The filter's records are marked afresh under the table's write lock and deleted before
  // the lock goes: marks taken earlier may name records that another workstation has
  // deleted or moved since (a heap table fills a gap with its last record).
  std::int16_t r = VuvTableLock(FTableHdl, 2, 100);
  if (r < 0) return r;
  // A filter in force is switched off before the records are marked again.
  if (Filtered()) VuvTableActivateFilter(FTableHdl, false);
  r = VuvTableSetSQLFilter(FTableHdl, FFilterW.c_str(), CursorFilterMode(FilterOptions()), true);
  if (r >= 0) r = VuvTableDeleteMarkedRecs(FTableHdl, TVuvProgressFunc(), false);
  // The lock is given back even when marking or deleting returned an error. That result stays in r
  // for the caller, and a failure to install the filter again does not replace it.
  VuvTableUnlock(FTableHdl, 2);
  // The filter is installed again over the records that are left.
  FFilterUpdated = false;
  if (Filtered()) {
    if (VuvTableSetSQLFilter(FTableHdl, FFilterW.c_str(), CursorFilterMode(FilterOptions()), true) >= 0) {
      VuvTableActivateFilter(FTableHdl, true);
      FFilterUpdated = true;
    }
  }
  return r;
}

void TVuvTable::LockTable(TVuvLockType LockType) {
  CheckActive();
  const std::int16_t r = VuvTableLock(FTableHdl, LockType == tltWriteLock ? 1 : 2, 100);
  if (r < 0) RaiseEngineErrorFmt(SessionHdl(), u"Locking table %s", {FTableName}, r);
}

void TVuvTable::UnlockTable(TVuvLockType LockType) {
  CheckActive();
  const std::int16_t r = VuvTableUnlock(FTableHdl, LockType == tltWriteLock ? 1 : 2);
  if (r < 0) RaiseEngineErrorFmt(SessionHdl(), u"Unlocking table %s", {FTableName}, r);
}

bool TVuvTable::Exists() {
  if (Active()) return true;
  if (FTableName.empty()) return false;
  TVuvDatabase* db = Database();
  return VuvSessExistsTable(db->Handle(), FTableName.c_str()) == 1;
}

String TVuvTable::ShortName() const {
  // Only the two known table extensions are removed: "data/Orders.dat" gives "ORDERS", while
  // "Orders.v2" gives "ORDERS.V2".
  String name = UpperCase(fileNamePart(FTableName));
  for (const char16_t* ext : {u".DAT", u".TDBT"}) {
    const String e(ext);
    if (name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0) {
      name.resize(name.size() - e.size());
      break;
    }
  }
  return name;
}

String TVuvTable::TableFileName() {
  // An open table reports the file name the engine uses. For a closed one the name is built from
  // the properties and the file need not exist.
  if (Active()) {
    TVuvTableInfo info{};
    CheckEngineResult(VuvRltnGetTableInfo(FRltnHdl, info), SessionHdl(), u"Retrieving table info");
    return String(info.FileName);
  }
  String name = FTableName;
  std::replace(name.begin(), name.end(), u'\\', u'/');
  const bool absolute = !name.empty() && name[0] == u'/';
  if (!absolute) {
    const String dir = GetDatabaseLocation();
    if (!dir.empty()) {
      if (dir == u"\\")
        name = u"\\" + name;
      else
        name = dir + u"/" + name;
    }
  }
  // With the database location "data", the table "sub\Orders" gives "data/sub/Orders.tdbt" at
  // level 6 and "data/sub/Orders.dat" at level 5 or below. A name that has an extension keeps it.
  if (!hasExtension(name)) name += FTableLevel > 5 ? u".tdbt" : u".dat";
  return name;
}

void TVuvTable::GetUsage(TVuvTableUsage& Usage) {
  CheckActive();
  CheckEngineResult(VuvTableGetUsage(FTableHdl, Usage), SessionHdl(), u"Retrieving table usage");
}

void TVuvTable::SetNextAutoIncValue(std::int16_t FieldNo, std::int32_t Value) {
  CheckActive();
  CheckEngineResult(VuvTableSetNextRecordId(FTableHdl, FieldNo, Value), SessionHdl(), u"Setting AutoInc value");
}

void TVuvTable::GetIndexNames(TStringList& List) {
  // The definitions are brought up to date before the list is cleared, so an error in reading them
  // leaves the caller's list as it was.
  FIndexDefs->Update();
  List.Clear();
  for (int i = 0; i < FIndexDefs->Count(); ++i) List.Add(FIndexDefs->Items(i)->Name());
}

}  // namespace client
