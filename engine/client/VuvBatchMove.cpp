// The batch move component: file moves through the flat export and import procedures, dataset
// moves record by record through the framework's dataset contract.

#include "engine/client/VuvBatchMove.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "engine/client/VuvEng.h"
#include "platform/db/DbError.h"
#include "platform/rtl/SysUtils.h"

namespace client {

namespace {

// The batch move now running, guarded so that two moves never overlap.
std::mutex& currentLock() {
  // A function-local static is built on the first call, so the mutex exists before its first use,
  // even when that use comes from another file's static initialisation.
  static std::mutex m;
  return m;
}
// Read and written only while currentLock() is held. It does not own the component; it is null
// while no move runs.
TVuvBatchMove* gCurrent = nullptr;

// Registers Move as the running batch move for a scope; refuses when another one runs.
class CurrentMove {
 public:
  // Test and registration happen under one lock, so two threads cannot both find the slot free.
  // When the test raises, the object was never constructed, its destructor does not run, and the
  // running move stays registered. A component that calls its own Execute again from a progress
  // handler is refused too, because the slot is then taken by itself.
  explicit CurrentMove(TVuvBatchMove* Move) {
    std::lock_guard<std::mutex> hold(currentLock());
    if (gCurrent != nullptr)
      DatabaseErrorFmt(u"Batch move %s cannot start while batch move %s is running", {Move->Name(), gCurrent->Name()});
    gCurrent = Move;
  }
  // Clearing without a comparison is enough, since only a constructor that took the slot is ever
  // followed by this destructor.
  ~CurrentMove() {
    std::lock_guard<std::mutex> hold(currentLock());
    gCurrent = nullptr;
  }
  // A copy would clear the slot when it dies, while the move is still running.
  CurrentMove(const CurrentMove&) = delete;
  CurrentMove& operator=(const CurrentMove&) = delete;
};

// "$" followed by a whole number: the number.
bool dollarNumber(const String& Text, std::int32_t& Number) {
  // "$12" gives 12; "$" alone is too short and fails. The range is not tested here, so callers
  // check the number against their own column count.
  return Text.size() >= 2 && Text[0] == u'$' && TryStrToInt(std::u16string_view(Text).substr(1), Number);
}

// No filter is passed as a null pointer. Otherwise the pointer leads into Filter's own buffer, so
// Filter must outlive the call that uses it.
const char16_t* conditionArg(const String& Filter) { return Filter.empty() ? nullptr : Filter.c_str(); }

// The session whose last error explains a dataset's failure.
std::int16_t sessionOf(TVuvDataSet* DataSet) {
  TVuvDatabase* db = DataSet->AttachedDatabase();
  return db != nullptr ? db->Handle() : -1;
}

// Kinds whose null is stored as an empty text in old tables.
bool isTextKind(TVuvDataType Type) {
  return Type == dtString || Type == dtMemo || Type == dtWideString || Type == dtWideMemo;
}

}  // namespace

TVuvBatchMove::TVuvBatchMove(TComponent* AOwner) : TComponent(AOwner) {}

TVuvBatchMove::~TVuvBatchMove() {
  if (FVuvDataSet != nullptr) FVuvDataSet->RemoveFreeNotification(this);
  if (FDataSet != nullptr) FDataSet->RemoveFreeNotification(this);
}

void TVuvBatchMove::SetVuvDataSet(TVuvDataSet* Value) {
  if (FVuvDataSet == Value) return;
  // Both sides may name the same dataset and then share the notification request, so it is
  // withdrawn only when the other side does not still rely on it.
  if (FVuvDataSet != nullptr && FVuvDataSet != FDataSet) FVuvDataSet->RemoveFreeNotification(this);
  FVuvDataSet = Value;
  if (Value != nullptr) Value->FreeNotification(this);
}

void TVuvBatchMove::SetDataSet(TDataSet* Value) {
  if (FDataSet == Value) return;
  if (FDataSet != nullptr && FDataSet != FVuvDataSet) FDataSet->RemoveFreeNotification(this);
  FDataSet = Value;
  if (Value != nullptr) Value->FreeNotification(this);
}

void TVuvBatchMove::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  // Two separate tests, because one dataset may stand on both sides and both pointers must then be
  // cleared.
  if (AComponent == FVuvDataSet) FVuvDataSet = nullptr;
  if (AComponent == FDataSet) FDataSet = nullptr;
}

TVuvBatchMove* TVuvBatchMove::Current() {
  std::lock_guard<std::mutex> hold(currentLock());
  return gCurrent;
}

bool TVuvBatchMove::ReportPercent(std::uint8_t Percent) {
  // Without a handler the answer stays false and the move runs on.
  bool stop = false;
  if (OnProgress) OnProgress(this, Percent, stop);
  return stop;
}

std::int16_t TVuvBatchMove::Progress(std::int32_t Achieved, std::int32_t Total) {
  TVuvBatchMove* move = Current();
  if (move == nullptr) return 0;
  // An unknown total counts as finished: 37 of 0 becomes 37 of 37, which is 100 percent. If both
  // are zero, 0 of 100 gives 0 percent and the division by zero is avoided.
  if (Total == 0) Total = Achieved;
  if (Total == 0) Total = 100;
  // For example 50 of 200 gives 25. The product is formed in double because Achieved * 100 would
  // overflow 32 bits above about 21 million records. The clamp must come before the cast, as
  // converting a double outside the range of a byte is undefined.
  const double percent = std::round(static_cast<double>(Achieved) * 100.0 / static_cast<double>(Total));
  return move->ReportPercent(static_cast<std::uint8_t>(std::clamp(percent, 0.0, 255.0))) ? 1 : 0;
}

// ---- Execute -------------------------------------------------------------------------------------------------

void TVuvBatchMove::Execute() {
  // The settings are checked before anything is registered or disabled, so a wrong setup raises
  // with no state to undo. A closed dataset passes if it has a database name: a dataset move opens
  // its target itself, while MoveFile insists on an open one.
  if (FVuvDataSet == nullptr) DatabaseErrorFmt(u"No ZuzudEV data set defined for batch move %s.", {Name()});
  if (FVuvDataSet->AttachedDatabase() == nullptr && FVuvDataSet->DatabaseName().empty())
    DatabaseErrorFmt(u"ZuzudEV data set %s must be open or have database set.", {FVuvDataSet->Name()});
  if (FFileName.empty() && FDataSet == nullptr)
    DatabaseErrorFmt(u"%s: Either FileName or DataSet must be set for batch move.", {Name()});

  // Taken before the controls are disabled, so a refused move leaves the dataset untouched. Being
  // declared before the clean-up object below, it is destroyed after it, and the refresh still
  // runs while this move holds the slot.
  CurrentMove running(this);
  TVuvDataSet* ds = FVuvDataSet;
  ds->DisableControls();
  // Runs on normal return and on an exception alike, so each DisableControls gets its
  // EnableControls. The refresh comes first and only after an import, which is when this dataset's
  // records have changed. Nothing may escape the refresh, because an exception leaving a
  // destructor ends the program.
  struct Afterwards {
    TVuvBatchMove* Move;
    TVuvDataSet* DataSet;
    ~Afterwards() {
      try {
        if (Move->FDirection == bmdImport && DataSet->Active()) DataSet->Refresh();
      } catch (...) {
        // A failure of the move itself is the one reported.
      }
      DataSet->EnableControls();
    }
  } afterwards{this, ds};
  // A dataset on the other side takes precedence: with both DataSet and FileName set, the file
  // name is ignored. Direction is seen from the engine dataset, so an export reads from it and an
  // import writes to it.
  if (FDataSet != nullptr) {
    if (FDirection == bmdExport)
      MoveDataSets(ds, FDataSet);
    else
      MoveDataSets(FDataSet, ds);
  } else {
    MoveFile();
  }
}

// ---- File moves ----------------------------------------------------------------------------------------------

void TVuvBatchMove::MoveFile() {
  // The flat procedures work on the handle of an open table, so unlike a dataset move nothing is
  // opened here.
  if (!FVuvDataSet->Active()) DatabaseError(u"ZuzudEV data set for batch move is not open.");
  if (FDirection == bmdExport)
    ExportToFile();
  else
    ImportFromFile();
}

void TVuvBatchMove::ExportToFile() {
  TVuvDataSet* ds = FVuvDataSet;
  const std::int16_t h = ds->Handle();
  // Every column in table order; mappings do not apply to an export.
  TColumnList columns;
  const std::int16_t n = VuvTableGetNumFields(h);
  // Field numbers start at 1. A negative answer from the field count leaves the list empty, and
  // the export call then reports the failure through its own result.
  for (std::int16_t i = 1; i <= n; ++i) columns.push_back(i);
  const char16_t* file = FFileName.c_str();
  const char16_t* condition = conditionArg(FFilter);
  const TVuvProgressFunc progress = &TVuvBatchMove::Progress;
  std::int32_t r = 0;
  switch (FFileType) {
    case tffDBase: r = VuvTableExportToDBase(h, file, FCharSet, columns, condition, progress); break;
    case tffSDF:
      r = VuvTableExportToText(h, file, FQuote, FSeparator, FColumnNames, FCharSet, columns, condition, progress);
      break;
    case tffMyBase: r = VuvTableExportToXml(h, file, columns, condition, progress); break;
    case tffVuv: r = VuvTableExportToVuv(h, file, columns, condition, progress); break;
  }
  // Stored before the checks below raise, so MovedCount shows the negative result after a failure.
  FMovedCount = r;
  // Tested ahead of the general failure, to give this cause a message that tells the user what
  // kind of dataset is needed.
  if (r == flat::errInvalidTableHandle)
    DatabaseErrorFmt(u"%s: \"%s\" must be an open database table (not a result set and not a detail table).",
                     {Name(), ds->Name()});
  if (r < 0)
    RaiseEngineErrorFmt(sessionOf(ds), u"Exporting from data set component \"%s\" into file \"%s\"",
                        {ds->Name(), FFileName}, r);
}

TColumnList TVuvBatchMove::ImportColumns(std::int16_t TableHdl) {
  // The list has one entry per table field: the index is the field number less one, the value the
  // file column feeding it, and 0 means not fed. The mapping "Name=$3", with Name as field 2, sets
  // columns[1] to 3. A negative field count is taken as 0 so that the size stays valid.
  const std::int16_t n = std::max<std::int16_t>(VuvTableGetNumFields(TableHdl), 0);
  TColumnList columns(static_cast<std::size_t>(n), 0);
  auto isRecordId = [&](std::int16_t FieldNo) {
    TVuvFieldSpec spec{};
    return VuvTableGetFieldSpec(TableHdl, FieldNo, spec) >= 0 && spec.FldType == kTypeRecordId;
  };
  if (FMappings.Count() == 0) {
    // Without mappings, columns pair up by position. A record id field leaves a gap and does not
    // shift the rest: three fields with the record id first give 0, 2, 3.
    for (std::int16_t i = 1; i <= n; ++i)
      if (!isRecordId(i)) columns[static_cast<std::size_t>(i - 1)] = i;
    return columns;
  }
  for (int k = 0; k < FMappings.Count(); ++k) {
    const String& line = FMappings[k];
    const std::size_t eq = line.find(u'=');
    // In a line without "=", eq is npos and the whole line becomes the target. The source is then
    // empty and is refused below.
    const String targetText = line.substr(0, eq);
    const String target = Trim(targetText);
    const String source = eq == String::npos ? String() : Trim(std::u16string_view(line).substr(eq + 1));
    // A field name wins over the "$" form, so "$2" is read as a number only when no field is
    // called that. The number then replaces the failed lookup in field and must lie between 1 and
    // n.
    std::int32_t field = VuvTableGetFieldNo(TableHdl, target.c_str());
    if (field <= 0 && !(dollarNumber(target, field) && field >= 1 && field <= n))
      DatabaseErrorFmt(u"Wrong target column name '%s'", {targetText});
    // A "$" with no number after it is a wrong source name like any other.
    std::int32_t column = 0;
    // The source has to be given as "$" and a column number, even if the file carries column
    // names, because the flat imports take numbers.
    if (!dollarNumber(source, column) || column < 1) DatabaseErrorFmt(u"Wrong source column name '%s'", {source});
    // Without mappings a record id field is passed over silently; asking for it by name while ids
    // are being numbered anew is a contradiction and raises.
    if (FRecalcAutoInc && isRecordId(static_cast<std::int16_t>(field)))
      DatabaseErrorFmt(u"Must not import into AutoInc field \"%s\" if property RecalcAutoInc is set", {target});
    // If two lines name the same target, the later one wins.
    columns[static_cast<std::size_t>(field - 1)] = static_cast<std::int16_t>(column);
  }
  return columns;
}

void TVuvBatchMove::ImportFromFile() {
  TVuvDataSet* ds = FVuvDataSet;
  if (FFileType == tffMyBase) DatabaseError(u"Cannot import from this table format.");
  const std::int16_t h = ds->Handle();
  // May raise on a bad mapping, before the file is touched and before the counts of the previous
  // move are replaced.
  const TColumnList columns = ImportColumns(h);
  const char16_t* file = FFileName.c_str();
  const char16_t* condition = conditionArg(FFilter);
  const TVuvProgressFunc progress = &TVuvBatchMove::Progress;
  // The flat imports ask the opposite question: whether the moved record ids are to be kept.
  const bool keepIds = !FRecalcAutoInc;
  std::int32_t problems = 0;
  std::int32_t r = 0;
  switch (FFileType) {
    case tffDBase:
      r = VuvTableImportFromDBase(h, file, FMode, FCharSet, columns, condition, false, keepIds, progress, problems);
      break;
    case tffSDF:
      r = VuvTableImportFromText(h, file, FMode, FQuote, FSeparator, FColumnNames, FCharSet, columns, condition, false,
                                 keepIds, progress, problems);
      break;
    case tffVuv:
      r = VuvTableImportFromVuv(h, file, u"", u"", FMode, columns, condition, false, keepIds, progress, problems);
      break;
    case tffMyBase: break;
  }
  // Both counts are stored before a failure raises, so they can still be read afterwards.
  FProblemCount = problems;
  FMovedCount = r;
  if (r < 0)
    RaiseEngineErrorFmt(sessionOf(ds), u"Importing from file %s into table %s", {FFileName, ds->Name()}, r);
}

// ---- Dataset moves -------------------------------------------------------------------------------------------

std::vector<TField*> TVuvBatchMove::FieldMap(TDataSet* Source, TDataSet* Target) {
  auto* engineTarget = dynamic_cast<TVuvDataSet*>(Target);
  // An engine dataset is asked for its own column kind; any other dataset can only be judged by
  // the framework's field type.
  auto isAutoInc = [&](TField* F) {
    if (engineTarget != nullptr) return F->FieldKind() == fkData && engineTarget->ColumnKind(F) == dtAutoInc;
    return F->DataType() == ftAutoInc;
  };
  // The name is tried first, then "$" with a number from 1, so "$2" means Fields()[1].
  auto byNameOrNumber = [](TDataSet* D, const String& Name) -> TField* {
    if (TField* f = D->FindField(Name)) return f;
    std::int32_t no = 0;
    if (dollarNumber(Name, no) && no >= 1 && no <= D->FieldCount()) return D->Fields()[no - 1];
    return nullptr;
  };
  const int count = Target->FieldCount();
  // Indexed by the target field's position. Entries left null are not written by the move.
  std::vector<TField*> map(static_cast<std::size_t>(count), nullptr);
  if (FMappings.Count() > 0) {
    for (int k = 0; k < FMappings.Count(); ++k) {
      const String name = FMappings.Names(k);
      const String value = FMappings.ValueFromIndex(k);
      TField* t = byNameOrNumber(Target, name);
      if (t == nullptr) DatabaseErrorFmt(u"Unknown target column name \"%s\".", {name});
      TField* s = byNameOrNumber(Source, value);
      if (s == nullptr) DatabaseErrorFmt(u"Unknown source column name \"%s\".", {value});
      if (FRecalcAutoInc && isAutoInc(t))
        DatabaseErrorFmt(u"VuvBatchMove cannot assign to AutoInc field \"%s\", if property RecalcAutoInc is set",
                         {t->FieldName()});
      map[static_cast<std::size_t>(t->Index())] = s;
    }
  } else {
    // Pairs by position, not by name, up to the shorter of the two lists: five target fields and
    // three source fields leave the last two unmapped. A skipped auto-increment field also leaves
    // its source partner unused, so later pairs keep their positions.
    for (int i = 0; i < count && i < Source->FieldCount(); ++i) {
      TField* t = Target->Fields()[i];
      if (FRecalcAutoInc && isAutoInc(t)) continue;
      map[static_cast<std::size_t>(i)] = Source->Fields()[i];
    }
  }
  // Mapped fields must accept assignment before the first CopyValue.
  for (int i = 0; i < count; ++i)
    if (map[static_cast<std::size_t>(i)] != nullptr) Target->Fields()[i]->SetReadOnly(false);
  return map;
}

void TVuvBatchMove::CopyValue(TField* From, TField* To) {
  // Works in two steps: the source's column kind decides how the value is read, then the target's
  // kind decides how it is written. A side that is not an engine dataset, or a field that is not a
  // data field, has kind dtUnknown and uses the plain variant.
  auto* source = dynamic_cast<TVuvDataSet*>(From->DataSet());
  const TVuvDataType fromKind =
      source != nullptr && From->FieldKind() == fkData ? source->ColumnKind(From) : dtUnknown;
  Variant value;
  if (fromKind == dtLink && FAdlBatchMode == tamRecordId) {
    // Id 0 stands for "no link" and travels as null; the writing side below turns null back into
    // 0.
    const std::int32_t id = source->GetLinkData(From);
    value = id != 0 ? Variant(static_cast<int>(id)) : Variant::Null();
  } else if (fromKind == dtRelation && FAdlBatchMode == tamRecordId) {
    value = Variant::Null();
  } else {
    value = From->AsVariant();
  }

  auto* target = dynamic_cast<TVuvDataSet*>(To->DataSet());
  const TVuvDataType toKind = target != nullptr && To->FieldKind() == fkData ? target->ColumnKind(To) : dtUnknown;
  if (toKind != dtUnknown) {
    // Tables below level 4 keep a missing text as an empty one, so null is written as "" there.
    if (value.IsNull() && isTextKind(toKind) && target->TableLevel() < 4) {
      To->SetAsString(String());
      return;
    }
    // In record id mode the value is taken as an integer id, whatever kind of column it came from.
    if (FAdlBatchMode == tamRecordId && toKind == dtLink) {
      target->SetLinkData(To, value.IsNull() ? 0 : value.AsInteger());
      return;
    }
    if (FAdlBatchMode == tamRecordId && toKind == dtRelation) {
      To->Clear();
      return;
    }
  }
  To->SetValue(value);
}

bool TVuvBatchMove::SeekKey(TVuvTable* Target, const std::vector<TField*>& Map) {
  // The key: every mapped field that is no blob, looked up on the target's current index.
  Target->SetKey();
  for (std::size_t i = 0; i < Map.size(); ++i) {
    TField* to = Target->Fields()[static_cast<int>(i)];
    if (Map[i] == nullptr || to->IsBlob() || Map[i]->IsBlob()) continue;
    CopyValue(Map[i], to);
  }
  return Target->GotoKey();
}

void TVuvBatchMove::RecreateTarget(TDataSet* Source, TVuvTable* Target) {
  // The table must be closed before it can be deleted; MoveDataSets opens the new one afterwards.
  Target->Close();
  TVuvDatabase* db = Target->Database();
  const std::int16_t sess = db->Handle();
  if (Target->Exists())
    CheckEngineResult(VuvSessDeleteTable(sess, Target->TableName().c_str(), Target->Password().c_str()), sess,
                      u"Deleting table %s", {Target->TableName()});
  auto* engineSource = dynamic_cast<TVuvDataSet*>(Source);
  auto* tableSource = dynamic_cast<TVuvTable*>(Source);
  // Only an engine table can tell its level; any other source, including other engine datasets,
  // gets level 6.
  const std::int32_t level = tableSource != nullptr ? tableSource->TableLevel() : 6;
  Target->SetTableLevel(level);
  // The definitions still describe the old table, so all are emptied. Only columns are filled in
  // again below: a copy move does not carry over the source's indexes, constraints or foreign
  // keys.
  Target->FieldDefsVuv().Clear();
  Target->FieldDefs().Clear();
  Target->IndexDefs().Clear();
  Target->FulltextIndexDefs().Clear();
  Target->ForeignKeyDefs().Clear();
  Target->Constraints().Clear();
  if (FMappings.Count() > 0) {
    for (int k = 0; k < FMappings.Count(); ++k) {
      const String value = FMappings.ValueFromIndex(k);
      const String name = value.empty() ? FMappings.Names(k) : value;
      if (engineSource != nullptr) {
        TVuvFieldDef* def = engineSource->FieldDefsVuv().Find(name);
        if (def == nullptr) DatabaseErrorFmt(u"Unknown source column name \"%s\".", {name});
        Target->FieldDefsVuv().Add(def->Name(), def->DataTypeVuv(), def->Size())->Assign(def);
      } else {
        TFieldDef* def = Source->FieldDefs().Find(name);
        if (def == nullptr) DatabaseErrorFmt(u"Unknown source column name \"%s\".", {name});
        Target->FieldDefs().AddFieldDef()->Assign(def);
      }
    }
  } else if (engineSource != nullptr) {
    Target->FieldDefsVuv().Assign(&engineSource->FieldDefsVuv());
  } else {
    Target->FieldDefs().Assign(&Source->FieldDefs());
  }
  // Owns the arrays whose addresses go to the flat call, so it must live until that call returns.
  TVuvStructureRecords records;
  BuildStructureRecords(records, Target->TableName(), level, Target->Collation(), Target->EncryptionMethod(),
                        Target->Capacity(), Target->FieldDefsVuv(), Target->IndexDefs(), Target->Constraints(),
                        Target->ForeignKeyDefs());
  const std::int16_t r = VuvSessCreateTable(
      sess, *records.TableInfo, Target->Password().c_str(), static_cast<std::int16_t>(records.Fields.size()),
      records.Fields.data(), static_cast<std::int16_t>(records.Keys.size()), records.Keys.data(),
      static_cast<std::int16_t>(records.Checks.size()), records.Checks.data(),
      static_cast<std::int16_t>(records.IntegrityRules.size()), records.IntegrityRules.data());
  CheckEngineResult(r, sess, u"Creating table %s", {Target->TableName()});
}

void TVuvBatchMove::MoveDataSets(TDataSet* Source, TDataSet* Target) {
  auto* engineTarget = dynamic_cast<TVuvTable*>(Target);
  // Every mode but append needs a table that can be searched by key or created anew. This check is
  // also what lets the code below use engineTarget in those modes without a null test.
  if (FMode != tbmAppend && engineTarget == nullptr)
    DatabaseError(u"Export to non-ZuzudEV table only works in append mode");
  if (!Source->Active()) DatabaseError(u"Source data set must be open for the batch move");
  // Comes after the check that the source is open, so a closed source does not cost the target its
  // old table, and before Open, which then sees the new structure.
  if (FMode == tbmCopy) RecreateTarget(Source, engineTarget);
  Target->Open();

  // Copies, since the source's filter is overwritten below. Restore refers to this string, which
  // therefore has to be declared before it.
  const String oldFilter = Source->Filter();
  const bool oldFiltered = Source->Filtered();
  struct Restore {
    TVuvBatchMove* Move;
    TDataSet* Source;
    TVuvTable* Target;
    const String& Filter;
    bool Filtered;
    bool Done = false;
    void run() {
      if (Done) return;
      // Set before the work, so that if a step raises on the normal path the destructor does not
      // start it all again.
      Done = true;
      // Switched off first: a text written while filtered is installed at once.
      Source->SetFiltered(false);
      Source->SetFilterText(Filter);
      Source->SetFiltered(Filtered);
      // Moved ids were stored as they came, so the table's counter is brought in line with them.
      // This also happens when the move fails midway, as records may already have been stored.
      if (!Move->FRecalcAutoInc && Target != nullptr) {
        const std::int16_t rltn = VuvTableGetRltnHdl(Target->Handle());
        if (rltn > 0)
          CheckEngineResult(VuvRltnRecalcAutoInc(rltn), sessionOf(Target), u"Recalculating AutoInc of %s",
                            {Target->Name()});
      }
    }
    ~Restore() {
      // Reached with work to do only when the move raised; an exception leaving a destructor would
      // end the program.
      try {
        run();
      } catch (...) {
        // The move's own failure is the one reported.
      }
    }
  } restore{this, Source, engineTarget, oldFilter, oldFiltered};

  // Built after the target is open, and after Restore exists, so a bad mapping still puts the
  // source's filter back.
  const std::vector<TField*> map = FieldMap(Source, Target);
  // Replaces the source's own filter for the length of the move, even when the move's filter is
  // empty.
  Source->SetFilterText(FFilter);
  Source->SetFiltered(true);
  // Counted after the filter is set, so it covers just the records to move. It also bounds the
  // loop, which matters when source and target show the same table and appended records would
  // otherwise be visited in turn.
  const int n = Source->RecordCount();
  FMovedCount = 0;
  FProblemCount = 0;
  ReportPercent(0);  // a stop asked for here is not honoured

  bool stop = false;
  int visited = 0;
  Source->First();
  while (!stop && !Source->Eof() && visited < n) {
    // With a key match the record is deleted or opened for editing. Without one, append-update
    // adds a record, while update and delete leave the target in neither edit nor insert state, so
    // the copying below is skipped.
    if (FMode == tbmUpdate || FMode == tbmAppendUpdate || FMode == tbmDelete) {
      if (SeekKey(engineTarget, map)) {
        if (FMode == tbmDelete)
          Target->Delete();
        else
          Target->Edit();
      } else if (FMode == tbmAppendUpdate) {
        Target->Append();
      }
    } else {
      Target->Append();
    }
    // A deletion never gets here, so it does not add to MovedCount.
    if (Target->State() == dsEdit || Target->State() == dsInsert) {
      for (std::size_t i = 0; i < map.size(); ++i)
        if (map[i] != nullptr) CopyValue(map[i], Target->Fields()[static_cast<int>(i)]);
      Target->Post();
      ++FMovedCount;
    }
    ++visited;
    // Skipped records count as visited, so the last one reports 100. The division truncates: 1 of
    // 3 gives 33. n cannot be 0 here, because the loop would not have been entered. A stop takes
    // effect after the current record, and what was posted stays.
    stop = ReportPercent(static_cast<std::uint8_t>(visited * 100 / n));
    Source->Next();
  }
  // Called openly on the normal path so that a failure in restoring is raised; the destructor
  // would swallow it.
  restore.run();
}

// ---- The table component's batch move ---------------------------------------------------------------------

std::int32_t TVuvTable::BatchMove(TDataSet* ASource, TVuvBatchMode AMode) {
  // A temporary component with no owner does the work, with this table as the engine side and
  // ASource therefore as the source. Everything not set here keeps its default: no filter, no
  // mappings, ids numbered anew, links moved as record ids. The progress handler receives this
  // temporary as its sender, not the table, and must not keep it.
  TVuvBatchMove move(nullptr);
  move.SetVuvDataSet(this);
  move.SetDataSet(ASource);
  move.SetDirection(bmdImport);
  move.SetMode(AMode);
  move.OnProgress = OnProgress;
  move.Execute();
  return move.MovedCount();
}

}  // namespace client
