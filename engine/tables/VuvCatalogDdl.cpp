// The catalog's table definitions: creating, deleting, renaming, registering and checking
// tables, relation tables and temporary tables (a second source of TVuvCatalog).

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvQueryServices.h"
#include "engine/storage/ZazUtils.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/SyncObjs.h"

namespace {

// Registry tables of a managed database: relation 1 lists the tables, relation 2 their columns.
constexpr TVuvRltnIdx kTableRegistry = 1;
constexpr TVuvRltnIdx kColumnRegistry = 2;
constexpr std::uint16_t kAllRights = 15;
constexpr int kMaxRelationColumns = 10;
// How many fresh names a temporary table tries before the last failure stands.
constexpr int kTempNameTries = 100;

// Stands for a failure whose details are left in the services' last error: callers see a negative
// number and look there for the cause. In the index file loop of CreateTableFiles an error is
// recorded first if there was none.
std::int16_t nonCritical() { return static_cast<std::int16_t>(-kNonCriticalError); }

// The parameters AddColumn takes for a column definition: its size (maximum length, scale,
// precision or start value) and its text (collation, enumeration names, index text or the
// linked table).
void columnParameters(const TVuvColumnDef* Column, std::int32_t& Size, String& Text) {
  // Both outputs are reset first, so a column type without a case, or a definition whose class
  // does not match its type number, gives size 0 and an empty text instead of the previous
  // column's values.
  Size = 0;
  Text.clear();
  switch (Column->ColumnType()) {
    case 1:
    case 18:
      if (auto* t = dynamic_cast<const TVuvTextColumnDef*>(Column)) {
        Size = t->MaxLen();
        Text = t->CollationName();
      }
      break;
    case 3:
      if (auto* n = dynamic_cast<const TVuvNumberColumnDef*>(Column)) Size = n->Scale();
      break;
    case 13:
      if (auto* t = dynamic_cast<const TVuvTimeColumnDef*>(Column)) Size = t->Precision();
      break;
    case 7:
    case 19:
      if (auto* t = dynamic_cast<const TVuvTextColumnDef*>(Column)) Text = t->CollationName();
      break;
    case 8:
      // The enumeration names travel as one comma-separated text, the same form CheckTable uses
      // for its "Meta,Table,Index,Blob" column.
      if (auto* e = dynamic_cast<const TVuvEnumColumnDef*>(Column)) Text = e->CalcEnumValueList(u',');
      break;
    case 9:
      if (auto* r = dynamic_cast<const TVuvRecordIdColumnDef*>(Column)) {
        // A definition read back from a table file keeps no start value: ids start at 1.
        Size = std::max(r->StartValue, 1);
        Text = r->IndexSpec();
      }
      break;
    case 10:
    case 12:
      if (auto* a = dynamic_cast<const TVuvAdlColumnDef*>(Column)) Text = a->LinkedTable;
      break;
    default:
      break;
  }
}

// The position (from 1) of the first earlier definition with the same name; 0 when none.
bool nameUsedBefore(const TVuvNamedDefs& Defs, int Index) {
  // Only positions below Index are compared, so a definition does not clash with itself, and of
  // two equal names the later one is reported. The comparison follows the collation rules, not the
  // exact characters.
  for (int i = 0; i < Index; ++i)
    if (CollateCompareNames(Defs.Items(i)->Name(), Defs.Items(Index)->Name()) == 0) return true;
  return false;
}

// Copies are needed because PrepareNewTableRules writes names, index definitions and prepared
// conditions into the definitions, while the caller's lists are const. A null list means there are
// none and leaves To as it is.
void cloneDefs(const TVuvNamedDefs* From, TVuvNamedDefs& To) {
  if (!From) return;
  for (int i = 0; i < From->Count(); ++i) To.Add(From->Items(i)->Clone());
}

// Deletes the files a failed creation made, newest first, wherever they lie.
void deleteMade(TVuvServices* Services, const std::vector<String>& Made) {
  // The list may name files that were not written yet, since CreateTableFiles enters them before
  // writing; hence the existence test. The file system is determined per file, from its own
  // folder.
  for (auto it = Made.rbegin(); it != Made.rend(); ++it) {
    ZazFileSystem* fs = Services->DetermineFileSystem(ExtractFilePath(*it));
    if (fs && fs->FileExists(*it)) fs->DeleteFile(*it);
  }
}

}  // namespace

// ---- Names -----------------------------------------------------------------------------------

void TVuvCatalog::CalcTableFilePath(const String& Name, std::int16_t Level, bool IsRelFile, String& Path) {
  // Backslashes are turned into slashes on a copy before the name is tested for being absolute, so
  // both spellings take the same path.
  String name = Name;
  for (auto& c : name)
    if (c == u'\\') c = u'/';
  // In a single-file database a name is not a place on disk, so no folder is put before it; an
  // absolute path already has one. Other names are resolved against the database folder, or the
  // current directory if none is set.
  if (IsSingleFile() || IsAbsolutePath(name)) {
    Path = name;
  } else {
    const String base = FLocation.empty() ? GetCurrentDir() : FLocation;
    Path = ExpandPathRelativeTo(base, name);
  }
  // An extension already given is kept. Without one, "orders" becomes "orders.tdbt" at level 6,
  // and below that "orders.rel" or "orders.dat" depending on IsRelFile.
  if (ExtractFileExt(ExtractFileName(Path)).empty()) Path += Level >= 6 ? u".tdbt" : IsRelFile ? u".rel" : u".dat";
}

// Looks at the first four characters of the file name alone, so a folder in front does not matter,
// and compares them by collation. AddToTableRegistry leaves tables with this prefix out of the
// registry.
bool TVuvCatalog::IsSystemTableName(const String& Name) {
  const String file = ExtractFileName(Name);
  return CollateCompareNames(file.substr(0, 4), u"sys_") == 0;
}

// ---- Creating tables ---------------------------------------------------------------------------

std::int16_t TVuvCatalog::CreateTable(const String& StoragePath, const String& Collation,
                                      TVuvEncryptionMethod EncryptionMethod, const String& Key, std::int16_t Level,
                                      std::int32_t Capacity, const TVuvColumnDefs& ColumnDefs,
                                      const TVuvNamedDefs* KeyDefs, const TVuvNamedDefs* CheckDefs,
                                      const TVuvNamedDefs* ForeignKeyDefs, const TVuvNamedDefs* IndexDefs,
                                      TRelFieldsMode RelFieldsMode, TVuvRelation* BaseRelation) {
  // CreateTableFiles enters in this list the files it is about to write, including those of the
  // relation tables, so one failure anywhere undoes the whole creation. An error raised before the
  // first entry leaves the list empty and deletes nothing.
  std::vector<String> made;
  const std::int16_t result =
      CreateTableFiles(StoragePath, Collation, EncryptionMethod, Key, Level, Capacity, ColumnDefs, KeyDefs, CheckDefs,
                       ForeignKeyDefs, IndexDefs, RelFieldsMode, BaseRelation, made);
  // Nothing of a table that could not be made stays behind: the next creation under that
  // name would otherwise find its files. (Deleting leaves the recorded error as it is.)
  if (result < 0) deleteMade(FServices, made);
  return result;
}

// Tests what can be decided without building the table, cheapest first, and touches no file. Level
// must already lie in 1 to 6, because the extension rule distinguishes only 6 from lower levels;
// CreateTableFiles corrects it before the call.
std::int16_t TVuvCatalog::CheckNewTable(const String& StoragePath, const String& Collation, std::int16_t Level,
                                        const TVuvColumnDefs& ColumnDefs) {
  if (ColumnDefs.Count() == 0)
    return FServices->SetLastError(engine::errFeatureNotSupportedByLevel, {StoragePath, String(u"No columns")});
  const String ext = ExtractFileExt(ExtractFileName(StoragePath));
  // The extension has to agree with the level: "a.tdbt" passes at level 6 and fails at level 4,
  // "a.dat" the other way round. A missing extension passes, since CalcTableFilePath appends the
  // right one.
  const bool extFits = ext.empty() || (Level == 6 && SameText(ext, u".tdbt")) ||
                       (Level < 6 && (SameText(ext, u".dat") || SameText(ext, u".rel")));
  if (!extFits) return FServices->SetLastError(engine::errInvalidTableOrIndexName, {StoragePath});
  const String tableName = ExtractFileBaseName(ExtractFileName(StoragePath));
  // Below level 4 the name must be a valid identifier, except that a leading "~" exempts it from
  // that test. From level 4 on only an empty name is refused here.
  if (tableName.empty() || (Level < 4 && !TTPlScanner::IsValidIdentifier(tableName) && tableName[0] != u'~'))
    return FServices->SetLastError(engine::errInvalidIdentifier, {tableName});
  if (FindRltnIdx(tableName) > 0) return FServices->SetLastError(engine::errTableAlreadyOpen, {tableName});
  // The collation is parsed only to learn whether its name can be understood; the locale and
  // options are thrown away. An empty name skips the test.
  if (!Collation.empty()) {
    std::uint32_t locale = 0;
    TStrCmpOptions options = 0;
    if (!ParseCollationName(Collation, locale, options))
      return FServices->SetLastError(engine::errCollationNotFound, {Collation});
  }
  return 0;
}

// Copies the column definitions into the new table in their order and stops at the first error.
// RelationColumns receives the numbers of the columns that still need a pair table, and
// HasRecordId tells whether a record id column was seen; CreateTableFiles checks the two against
// each other.
std::int16_t TVuvCatalog::AddNewTableColumns(TVuvBaseTable& Table, const TVuvColumnDefs& ColumnDefs,
                                             TVuvRelation* BaseRelation, std::vector<std::int16_t>& RelationColumns,
                                             bool& HasRecordId) {
  for (int c = 0; c < ColumnDefs.Count(); ++c) {
    const TVuvColumnDef* column = ColumnDefs[c];
    const std::int16_t type = column->ColumnType();
    // Columns of these types are left out without an error. Later column numbers therefore count
    // the table's own columns and may be lower than the position in ColumnDefs.
    if (type == 14 || type == 15 || type > 21) continue;
    if (type == ctRecordId) HasRecordId = true;
    std::int32_t size = 0;
    String text;
    columnParameters(column, size, text);
    // The calculation's text as the table's level writes it: from level 5 on a procedural
    // calculation keeps its "@", without which it would be read as SQL.
    const String calculation =
        column->Calculation() != nullptr ? TVuvServices::GetCalculationDef(column->Calculation(), Table.Level()) : String();
    std::int16_t r = Table.AddColumn(column->Name, static_cast<std::int8_t>(type), size,
                                     static_cast<std::uint16_t>(column->Options & 0xFFFF), text, calculation);
    if (r >= 0 && type == ctRelation) {
      auto* base = dynamic_cast<TVuvBaseTable*>(BaseRelation);
      // A pair table the base relation already has under that name is not made again, and its
      // column does not count towards the limit. Without a base table each relation column needs a
      // new one.
      if (!base || !base->HasRelTable(Table.CalcRelTableFileName(column->Name))) {
        // The limit is tested before the entry is added: with ten columns noted, the eleventh that
        // needs a pair table fails and ends the creation.
        if (static_cast<int>(RelationColumns.size()) >= kMaxRelationColumns)
          r = FServices->SetLastError(engine::errTooManyIndexedLinkFields);
        else
          RelationColumns.push_back(Table.ColumnCount());
      }
    }
    if (r < 0) return r;
  }
  return 0;
}

// Completes and tests the rules on the copies made by CreateTableFiles, before anything is
// written. The table must already be registered under RltnIdx, because conditions are prepared
// against that index and parent tables are looked up in the catalog.
std::int16_t TVuvCatalog::PrepareNewTableRules(TVuvBaseTable& Table, TVuvRltnIdx RltnIdx, std::int16_t Level,
                                               TVuvNamedDefs& Keys, TVuvNamedDefs& Checks,
                                               TVuvNamedDefs& ForeignKeys) {
  // Keys: unique names, unique index definitions; a primary key's columns at level 6 are
  // never null.
  for (int k = 0; k < Keys.Count(); ++k) {
    auto* key = dynamic_cast<TVuvCandidateKeyDef*>(Keys.Items(k));
    if (!key) continue;
    // Only named keys are tested for duplicates, so several keys without a name may stand side by
    // side.
    if (!key->Name().empty() && nameUsedBefore(Keys, k))
      return FServices->SetLastError(engine::errDuplicateIdentifier, {key->Name()});
    std::unique_ptr<TVuvSortDef> def;
    std::int16_t r = Table.CalcIndexDefinition(key->ColumnNamesStr(), true, def);
    if (r < 0) return r;
    if (key->IsPrimaryKey() && Level >= 6) {
      for (int n = 0; n < key->ColumnCount(); ++n) {
        // FindColumn counts from 1 and the definitions from 0, hence the shift by one; a name that
        // is not found is passed over.
        const std::int16_t no = Table.FindColumn(key->GetColumnName(n), false);
        if (no > 0) Table.ColumnDefs()[no - 1]->SetNullable(false, Level);
      }
      // Changing the null option alters the column definitions the first index definition was
      // calculated from. The table has to analyse them anew, and the key's definition is
      // calculated a second time so that it matches the final columns.
      Table.ColumnDefChanged();
      Table.AnalyzeColumnDefs();
      r = Table.CalcIndexDefinition(key->ColumnNamesStr(), true, def);
      if (r < 0) return r;
    }
    key->IndexDef = std::move(def);
  }

  for (int i = 0; i < Checks.Count(); ++i) {
    auto* check = dynamic_cast<TVuvCheckDef*>(Checks.Items(i));
    if (!check) continue;
    // An unnamed check is named after its position, counted from 1: the third becomes "Check3".
    // The name is given before the duplicate test, so a generated name is compared with the
    // earlier ones too.
    if (check->Name().empty()) check->SetName(Format(u"Check%d", {i + 1}));
    if (nameUsedBefore(Checks, i))
      return FServices->SetLastError(engine::errDuplicateIdentifier, {check->Name()});
    if (!check->Condition()) continue;
    // Preparing resolves the condition against the new table and reports problems by exception. It
    // is turned into an error code here, so that CreateTableFiles can still close and free the
    // table through its normal way out.
    try {
      const TVuvRltnIdxSet none{};
      check->Condition()->Prepare(none, RltnIdx, 0);
    } catch (const EVuvEngine& e) {
      return FServices->SetLastError(e);
    }
  }

  for (int i = 0; i < ForeignKeys.Count(); ++i) {
    auto* fk = dynamic_cast<TVuvForeignKeyDef*>(ForeignKeys.Items(i));
    if (!fk) continue;
    if (fk->Name().empty()) fk->SetName(Format(u"FK%d", {i + 1}));
    if (nameUsedBefore(ForeignKeys, i))
      return FServices->SetLastError(engine::errDuplicateIdentifier, {fk->Name()});
    // Neither index definition of a foreign key is kept. They are calculated only to prove that
    // the child columns exist and that the parent's columns can form a unique index definition.
    std::unique_ptr<TVuvSortDef> childDef;
    std::int16_t r = Table.CalcIndexDefinition(fk->ColumnNamesStr(), false, childDef);
    if (r < 0) return r;
    // The parent has to be known to the catalog at this moment; a parent table that merely exists
    // on disk is not opened here.
    TVuvRelation* parent = FindRelation(fk->ParentTableName());
    if (!parent) return FServices->SetLastError(engine::errTableNotFound, {fk->ParentTableName()});
    std::unique_ptr<TVuvSortDef> parentDef;
    r = parent->CalcIndexDefinition(fk->ParentColumnNamesStr(), true, parentDef);
    if (r < 0) return r;
  }
  return 0;
}

std::int16_t TVuvCatalog::CreateTableFiles(const String& StoragePath, const String& Collation,
                                           TVuvEncryptionMethod EncryptionMethod, const String& Key,
                                           std::int16_t Level, std::int32_t Capacity,
                                           const TVuvColumnDefs& ColumnDefs, const TVuvNamedDefs* KeyDefs,
                                           const TVuvNamedDefs* CheckDefs, const TVuvNamedDefs* ForeignKeyDefs,
                                           const TVuvNamedDefs* IndexDefs, TRelFieldsMode RelFieldsMode,
                                           TVuvRelation* BaseRelation, std::vector<String>& Made) {
  // A level outside 1 to 6 means the newest one: 0 and 9 both become 6. This comes before the
  // checks and the path, which both depend on the level.
  if (Level < 1 || Level > 6) Level = 6;
  if (const std::int16_t r = CheckNewTable(StoragePath, Collation, Level, ColumnDefs); r < 0) return r;
  const String ext = ExtractFileExt(ExtractFileName(StoragePath));
  String path;
  CalcTableFilePath(StoragePath, Level, SameText(ext, u".rel"), path);
  // A table that is there already is never made anew over its files (nor are its files
  // deleted as those of a failed creation).
  if (ExistsTable(path)) return FServices->SetLastError(engine::errAlreadyExists, {path});
  auto owned = std::make_unique<TVuvBaseTable>(FServices);
  TVuvBaseTable* table = owned.get();
  table->SetLevel(Level);
  table->SetCapacity(Capacity);
  table->SetCollationName(Collation);
  table->SetFileName(path);

  // Columns in order; relation columns remember their pair tables for the end.
  std::vector<std::int16_t> relationColumns;
  bool hasRecordId = false;
  if (const std::int16_t r = AddNewTableColumns(*table, ColumnDefs, BaseRelation, relationColumns, hasRecordId); r < 0)
    return r;

  // Registered while it is built, so that keys, checks and indexes resolve its names.
  table->OpenForTranslate();
  // Ownership moves to the catalog here, but the plain pointer taken above still refers to the
  // same object. It may be used until finish frees the registration.
  std::unique_ptr<TVuvRelation> registered = std::move(owned);
  const TVuvRltnIdx idx = AddRelation(registered);
  if (idx < 0) return idx;
  // From here the catalog owns the table; every way out frees its registration.
  auto finish = [&](std::int16_t Result) {
    // The order matters: file names can only be asked for while the table is active, so they are
    // collected before the close, and the registration goes last because it ends the table's life.
    // Files are collected on failure only, for deleteMade. After finish the table must not be
    // touched.
    table->CloseForTranslate();
    if (Result < 0 && table->Active()) {
      TStringList files;
      table->GetFileNames(files);
      for (int i = 0; i < files.Count(); ++i) Made.push_back(files[i]);
    }
    table->Close();
    FreeRelation(idx);
    return Result;
  };

  // Columns whose pair table already exists in the base relation are not in the list, so they do
  // not demand a record id column here.
  if (!relationColumns.empty() && !hasRecordId)
    return finish(FServices->SetLastError(engine::errNoRecordIdColumn, {table->StdName()}));
  // The index text of the record id column is tried out before files are written; the resulting
  // definition is discarded.
  if (table->HasAuto() && !table->IdIndexExpression().empty()) {
    std::unique_ptr<TVuvSortDef> def;
    if (table->CalcIndexDefinition(table->IdIndexExpression(), false, def) < 0) return finish(nonCritical());
  }
  // Calculations are prepared only now that all columns are present, so one may refer to a column
  // defined after it.
  for (int c = 0; c < table->ColumnCount(); ++c) {
    TVuvCalculation* calc = table->ColumnDefs()[c]->Calculation();
    if (!calc) continue;
    try {
      calc->Prepare(idx, 0);
    } catch (const EVuvEngine& e) {
      return finish(FServices->SetLastError(e));
    }
  }

  TVuvNamedDefs keys, checks, foreignKeys;
  cloneDefs(KeyDefs, keys);
  cloneDefs(CheckDefs, checks);
  cloneDefs(ForeignKeyDefs, foreignKeys);
  if (const std::int16_t r = PrepareNewTableRules(*table, idx, Level, keys, checks, foreignKeys); r < 0)
    return finish(r);

  // With the default method the table takes both method and key from the database, and the Key
  // argument is ignored. With another method both come from the caller. This has to be settled
  // before NewFile writes the first file.
  if (EncryptionMethod != temDefault) {
    table->SetEncryptionMethod(EncryptionMethod);
    table->SetKey(Key);
  } else {
    table->SetEncryptionMethod(DbEncryptionMethod());
    table->SetKey(this->Key());
  }
  ZazFileSystem* fs = FServices->DetermineFileSystem(ExtractFilePath(path));
  if (!fs) return finish(FServices->SetLastError(engine::errCannotOpenFile, {path}));
  // The files this call makes, known before they are written so that a failure anywhere in
  // the writing removes them too.
  Made.push_back(path);
  // The memo and blob files are entered whether or not the table turns out to need them;
  // deleteMade skips the ones that do not exist.
  Made.push_back(ChangeFileExt(path, Level >= 6 ? u".tdbm" : u".mmo"));
  Made.push_back(ChangeFileExt(path, Level >= 6 ? u".tdbb" : u".blb"));
  std::int16_t result = table->NewFile(fs, &checks, &keys, &foreignKeys);
  if (result < 0) return finish(result);

  if (IndexDefs) {
    for (int i = 0; i < IndexDefs->Count(); ++i) {
      auto* given = dynamic_cast<const TVuvSortDef*>(IndexDefs->Items(i));
      if (!given) continue;
      // The given definition is const, and calculating it for this table works on the object
      // itself, so a copy is used. Entries that are not sort definitions are skipped.
      std::unique_ptr<TVuvSortDef> def = given->CloneSortDef();
      if (table->CalcIndexDefinition(def.get()) < 0) return finish(nonCritical());
      const std::int16_t no = table->AddIndex(*def);
      if (no < 0) return finish(nonCritical());
      if (def->IsUnique) table->GetIndexFile(no)->SetUnique();
    }
  }
  // The exception is recorded and turned into a code, so that finish still runs and the half-built
  // table does not stay registered.
  try {
    table->InitSystemIndexes();
  } catch (const EVuvEngine& e) {
    FServices->SetLastError(e);
    return finish(nonCritical());
  }
  for (TVuvIndexNo i = table->FirstIndexNo(); i <= table->LastIndexNo(); ++i) {
    TVuvIndexFile* f = table->GetIndexFile(i);
    // Index files that are already open need no creation. The others are entered in Made before
    // they are built, so one that fails halfway is removed too.
    if (!f || f->IsOpen) continue;
    Made.push_back(f->FileName());
    if (table->ErzeugeIndexFile(i, Capacity, false, nullptr) < 0) {
      if (FServices->LastErrorCode() == 0) FServices->SetLastError(engine::errWriteFile, {f->FileName()});
      return finish(nonCritical());
    }
  }
  // Index names and table are written out completely before the pair tables are started, because
  // those are created by a further run of this same method.
  result = table->WriteIndNames(true);
  if (result >= 0) result = table->Flush(1);
  if (result < 0) return finish(result);
  table->CloseForTranslate();
  CheckFiles(1);

  // With rfmNone the pair tables are not made and the table stands alone. In the other modes they
  // go into the table's own folder.
  if (RelFieldsMode != rfmNone) {
    const String dir = ExtractFilePath(path);
    String owner = StoragePath;
    // The pair tables name their owner after the base relation if one is given. A table built in
    // place of another one thus keeps links that point to the original and not to the new file.
    if (auto* base = dynamic_cast<TVuvBaseTable*>(BaseRelation)) owner = base->FileName();
    for (const std::int16_t no : relationColumns) {
      auto* column = dynamic_cast<TVuvAdlColumnDef*>(table->ColumnDefs()[no - 1]);
      const String relPath = dir + table->CalcRelTableFileName(column->Name);
      // Made is handed on, so if the second pair table fails, the first one and the main table are
      // deleted with it.
      result = CreateRelationTableFiles(owner, column->LinkedTable, relPath, Level, table->GetCollationName(),
                                        Capacity, Made);
      if (result < 0) return finish(result);
    }
  }
  return finish(0);
}

std::int16_t TVuvCatalog::CreateRelationTable(const String& OwnerName, const String& LinkedTableName,
                                              const String& Path, std::int16_t Level, const String& Collation,
                                              std::int32_t Capacity) {
  // Used for a pair table made on its own: the list covers just this table's files, whereas
  // CreateTableFiles calls the inner method directly to share its list.
  std::vector<String> made;
  const std::int16_t result = CreateRelationTableFiles(OwnerName, LinkedTableName, Path, Level, Collation, Capacity, made);
  if (result < 0) deleteMade(FServices, made);
  return result;
}

// A pair table has two link columns, one to the owner and one to the linked table. With owner
// "Persons" and linked table "Groups" they are called "O-Persons" and "R-Groups".
std::int16_t TVuvCatalog::CreateRelationTableFiles(const String& OwnerName, const String& LinkedTableName,
                                                   const String& Path, std::int16_t Level, const String& Collation,
                                                   std::int32_t Capacity, std::vector<String>& Made) {
  if (ExistsTable(Path)) return FServices->SetLastError(engine::errAlreadyExists, {Path});
  const String owner = TVuvRelation::CalcStdTableName(OwnerName);
  const String ownerBase = ExtractFileBaseName(ExtractFileName(OwnerName));
  // The name "@" links a table to itself. Both columns then point to the same table, and the
  // prefixes keep them apart: "O-Persons" and "R-Persons".
  const bool self = LinkedTableName == u"@";
  const String linked = self ? owner : TVuvRelation::CalcStdTableName(LinkedTableName);
  const String linkedBase = self ? ownerBase : ExtractFileBaseName(ExtractFileName(LinkedTableName));
  TVuvColumnDefs columns;
  const TVuvDataType* link = TVuvDataType::GetDataType(ctLink, false, Level);
  for (const auto& [name, target] : {std::pair{u"O-" + ownerBase, owner}, std::pair{u"R-" + linkedBase, linked}}) {
    auto column = std::make_unique<TVuvAdlColumnDef>(name, link, 0);
    column->LinkedTable = target;
    columns.Add(std::move(column));
  }
  // A collation the pair table cannot carry (below level 6) stays with the owner only.
  const String collation = Level >= 6 && Collation != BuiltInCollationName ? Collation : String();
  // A pair table gets ten times the owner's capacity, as one record may have many links. The bound
  // keeps the product within 32 bits: 214748363 gives 2147483630, just below 2147483647. Larger
  // values, zero and negative ones are passed on unchanged.
  const std::int32_t capacity = Capacity > 0 && Capacity < 214748364 ? Capacity * 10 : Capacity;
  // The mode rfmAll starts no further round, since both columns are links and not relation
  // columns; the mutual calls end here.
  return CreateTableFiles(Path, collation, temNone, String(), Level, capacity, columns, nullptr, nullptr, nullptr,
                          nullptr, rfmAll, nullptr, Made);
}

// ---- Deleting, renaming, adding and removing tables ---------------------------------------------

std::int16_t TVuvCatalog::DeleteTable(const String& TableName, const String& Key, TRelFieldsMode RelFieldsMode,
                                      const std::vector<std::int16_t>& RelFieldsToSave) {
  // Remembers which relations are registered before the table is opened, so that afterwards
  // exactly the newcomers can be closed. Tables the caller had open stay open.
  const TVuvRltnIdxSet before = GetCurrentRltnSet();
  TVuvRltnIdx idx = FindRltnIdx(TableName);
  if (idx <= 0) idx = TryOpenTable(TableName, Key, kAllRights, true, true);
  if (idx <= 0) return static_cast<std::int16_t>(idx);
  const std::int16_t result = DeleteTable(idx, RelFieldsMode, RelFieldsToSave, true);
  // Relation tables opened only for this call and kept on disk are closed again.
  CloseRegisteredSince(before);
  return result;
}

// Needs an open base table that nobody uses. Everything the deletion must know is read from the
// table first, then the table is closed, and only then are its files and its relation tables
// deleted.
std::int16_t TVuvCatalog::DeleteTable(TVuvRltnIdx RltnIdx, TRelFieldsMode RelFieldsMode,
                                      const std::vector<std::int16_t>& RelFieldsToSave, bool Remove) {
  TVuvRelation* relation = GetRelation(RltnIdx);
  auto* table = dynamic_cast<TVuvBaseTable*>(relation);
  if (!table) return FServices->SetLastError(engine::errDeleteFailed, {relation ? relation->StdName() : String()});
  // Uses of the table in this catalog are ruled out first; the exclusive lock then keeps others
  // out. It is requested only if the table was not opened with exclusive rights.
  if (CheckRelationInUse(RltnIdx) < 0) return FServices->SetLastError(engine::errTableStillAccessed, {table->StdName()});
  if ((table->Rights() & kRightExclusive) == 0) {
    if (table->BeginExclusive() < 0) return FServices->SetLastError(engine::errTableInUse, {table->StdName()});
  }
  // File names, folder, relation table names and file system are fetched while the table object
  // still exists; after TryCloseRelation it may be gone.
  TStringList files;
  table->GetFileNames(files);
  std::vector<String> relationTables;
  if (RelFieldsMode != rfmNone) {
    const String dir = ExtractFilePath(table->FileName());
    for (std::int16_t no = 1; no <= table->ColumnCount(); ++no) {
      if (table->ColumnDefs()[no - 1]->ColumnType() != ctRelation) continue;
      // With rfmList the given column numbers, counted from 1, name the relation tables to keep.
      // In the other modes except rfmNone all of them are deleted.
      if (RelFieldsMode == rfmList &&
          std::find(RelFieldsToSave.begin(), RelFieldsToSave.end(), no) != RelFieldsToSave.end())
        continue;
      relationTables.push_back(dir + table->CalcRelTableFileName(table->ColumnDefs()[no - 1]->Name));
    }
  }
  ZazFileSystem* fs = table->FileSystem();
  if (!fs) fs = FServices->DetermineFileSystem(ExtractFilePath(table->FileName()));
  // The registry tables themselves, relations 1 and 2, have no rows to remove, and temporary
  // tables are not entered. The name is needed here, so this comes before the close.
  if (RltnIdx > kColumnRegistry && !table->Temporary) RemoveFromTableRegistry(table->StdName());
  table->Temporary = false;
  // The exclusive lock taken above ends with the close.
  std::int16_t result = TryCloseRelation(RltnIdx, true, Remove);
  if (result < 0) return result;
  for (int i = 0; i < files.Count(); ++i) {
    if (!fs || !fs->FileExists(files[i])) continue;
    // A file that cannot be deleted does not stop the others: the loop goes on and the failure is
    // returned at the end, so as little as possible is left behind.
    if (!fs->DeleteFile(files[i])) result = FServices->SetLastError(engine::errDeleteFailed, {files[i]});
  }
  for (const String& relTable : relationTables) {
    // A relation table that is neither open nor on disk is passed over, so its absence does not
    // make the deletion fail.
    if (FindRltnIdx(relTable) <= 0 && !ExistsTable(relTable)) continue;
    // The call by name opens the relation table if necessary. With rfmNone it does not look for
    // relation tables of its own.
    const std::int16_t r = DeleteTable(relTable, String(), rfmNone, {});
    if (r < 0) result = r;
  }
  return result;
}

// Renaming needs the table exclusively. A table open with lesser rights is closed, opened
// exclusively, renamed, closed, and opened again with its former rights; its relation index may
// change on the way, so callers should look it up anew.
std::int16_t TVuvCatalog::RenameTable(const String& OldName, const String& NewName, const String& Key) {
  const TVuvRltnIdx clash = FindRltnIdx(NewName);
  if (clash > 0 && IsActiveRltnIdx(clash))
    return FServices->SetLastError(engine::errTableAlreadyOpen, {TVuvRelation::CalcStdTableName(NewName)});
  TVuvRltnIdx idx = FindRltnIdx(OldName);
  bool reopen = false;
  std::uint16_t rights = kAllRights;
  String fileName;
  // Rights and full file name are saved before the close, as the object is gone afterwards. The
  // file name is used for the reopening because the table may lie outside the database folder.
  if (idx > 0 && !GetRelation(idx)->Exclusive()) {
    rights = GetRelation(idx)->Rights();
    if (auto* t = dynamic_cast<TVuvBaseTable*>(GetRelation(idx))) fileName = t->FileName();
    const std::int16_t r = TryCloseRelation(idx, true, true);
    if (r < 0) return r;
    reopen = true;
    idx = 0;
  }
  if (idx <= 0) {
    idx = OpenTable(fileName.empty() ? OldName : fileName, Key, kAllRights, true, false, false);
    if (idx <= 0) return static_cast<std::int16_t>(idx);
  }
  auto* table = dynamic_cast<TVuvBaseTable*>(GetRelation(idx));
  if (!table) return FServices->SetLastError(engine::errDeleteFailed, {GetRelation(idx)->StdName()});
  const String oldStd = table->StdName();
  const String newStd = ExtractFileBaseName(ExtractFileName(NewName));
  std::int16_t result = 0;
  // Names of relation tables are built from the table's name and the column's, so they have to
  // follow. This happens before the table itself is renamed, while the old names can still be
  // calculated from it. The first failure ends the loop.
  for (std::int16_t no = 1; no <= table->ColumnCount() && result >= 0; ++no) {
    const TVuvColumnDef* column = table->ColumnDefs()[no - 1];
    if (column->ColumnType() != ctRelation) continue;
    auto* relTable = dynamic_cast<TVuvBaseTable*>(FindRelation(table->CalcRelTableFileName(column->Name)));
    if (relTable)
      result = relTable->Rename(TVuvRelation::CalcRelTableFileName(newStd, column->Name, table->Level()));
  }
  if (result >= 0) result = table->Flush(1);
  if (result >= 0) result = table->Rename(NewName);
  // The registry changes only after the files were renamed successfully, so a failed rename leaves
  // its rows with the old name.
  if (result >= 0) result = RenameInTableRegistry(oldStd, table->StdName());
  // Read before the close and also after a failure: it is the name the table carries at this
  // point, under which it can be opened again.
  const String renamed = table->FileName();
  const std::int16_t closed = TryCloseRelation(idx, true, true);
  if (result >= 0 && closed < 0) result = closed;
  // Runs after a failed rename as well, so that a table open at the start does not end up closed
  // because of the error. The first error is the one returned.
  if (reopen) {
    const TVuvRltnIdx again = OpenTable(renamed, Key, rights, true, false, false);
    if (result >= 0 && again < 0) result = static_cast<std::int16_t>(again);
  }
  return result;
}

// Takes the table out of the registry and closes it if it is open; its files stay, unlike with
// DeleteTable. A failed close takes precedence over a registry error in the result.
std::int16_t TVuvCatalog::RemoveTable(const String& TableName) {
  const std::int16_t removed = RemoveFromTableRegistry(TVuvRelation::CalcStdTableName(TableName));
  const TVuvRltnIdx idx = FindRltnIdx(TableName);
  if (idx <= 0) return removed < 0 ? removed : 0;
  const std::int16_t closed = TryCloseRelation(idx, true, true);
  return closed < 0 ? closed : removed;
}

// Opens the table first, since its columns must be readable to be registered. The result is the
// relation index, or the error of either step.
TVuvRltnIdx TVuvCatalog::AddTable(const String& TableFileName, const String& Key, std::uint16_t Rights, bool Force) {
  const TVuvRltnIdx idx = OpenTable(TableFileName, Key, Rights, true, Force, false);
  if (idx <= 0) return idx;
  if (auto* table = dynamic_cast<TVuvBaseTable*>(GetRelation(idx))) {
    const std::int16_t r = AddToTableRegistry(table);
    if (r < 0) return r;
  }
  return idx;
}

// ---- The table registry of a managed database --------------------------------------------------

std::int16_t TVuvCatalog::VisitRegistryRows(TVuvRltnIdx RltnIdx, const String& Name, bool First,
                                            const std::function<std::int16_t(TVuvRelation*, std::int32_t)>& Visit) {
  // Works in two passes under one write lock: the matching row numbers are collected, then
  // visited. Changing rows during the search could disturb the walk from record to record. Without
  // a registry there is nothing to do, which counts as success.
  TVuvRelation* registry = GetRelation(RltnIdx);
  if (!registry) return 0;
  std::int16_t result = registry->WaitWrite();
  if (result < 0) return result;
  std::vector<std::uint8_t> record(static_cast<std::size_t>(registry->RecordSize()));
  std::vector<std::int32_t> rows;
  for (std::int32_t n = registry->GetFirstRecordNo(); n > 0; n = registry->GetNextRecordNo(n)) {
    String name;
    // A row that cannot be read or has no readable name is skipped and does not end the search.
    if (registry->ReadRecord(n, record.data()) != 0 || registry->GetAsStringW(record.data(), 1, name) < 0) continue;
    if (CollateCompareNames(name, Name) != 0) continue;
    rows.push_back(n);
    if (First) break;
  }
  // Highest number first: a deletion that moves the last row into the gap it leaves never
  // moves a row still to be visited.
  for (auto it = rows.rbegin(); it != rows.rend() && result >= 0; ++it) result = Visit(registry, *it);
  registry->EndWrite();
  return result < 0 ? result : 0;
}

// Writes one row to the table registry and one per column to the column registry. In an unmanaged
// database, for system tables and for names already registered it does nothing and returns 0, so
// it may be called repeatedly.
std::int16_t TVuvCatalog::AddToTableRegistry(TVuvBaseTable* Table) {
  if (FManagementLevel != tmlManaged || !Table) return 0;
  const String name = Table->StdName();
  if (IsSystemTableName(name) || TableRegistryContains(name)) return 0;
  TVuvRelation* tables = GetRelation(kTableRegistry);
  TVuvRelation* columns = GetRelation(kColumnRegistry);
  if (!tables || !columns) return 0;
  // The file name is kept relative to the database folder when the table lies in it, so that
  // the folder may move.
  String fileName = Table->FileName();
  // The delimiter keeps a neighbouring folder from matching: with the folder "/db/",
  // "/db/orders.tdbt" becomes "orders.tdbt", while "/db2/orders.tdbt" keeps its full path.
  const String folder = IncludeTrailingPathDelimiter(FLocation);
  if (!FLocation.empty() && fileName.size() > folder.size() && SameText(fileName.substr(0, folder.size()), folder))
    fileName = fileName.substr(folder.size());
  // Initialises an empty record, lets the caller fill it and appends it under a write lock of its
  // own. The lock is taken only after filling and is released before the result is looked at, so
  // an append error does not leave it held.
  auto append = [](TVuvRelation* Registry, const std::function<void(std::uint8_t*)>& Fill) {
    std::vector<std::uint8_t> record(static_cast<std::size_t>(Registry->RecordSize()));
    std::int16_t r = Registry->InitRecord(record.data(), false);
    if (r < 0) return r;
    Fill(record.data());
    TVuvBlobDataList none;
    r = Registry->WaitWrite();
    if (r < 0) return r;
    const std::int32_t no = Registry->AppendRecord(record.data(), none);
    Registry->EndWrite();
    return no < 0 ? static_cast<std::int16_t>(no) : std::int16_t(0);
  };
  std::int16_t result = append(tables, [&](std::uint8_t* Record) {
    tables->SetAsStringW(Record, 1, name, false);
    tables->SetAsStringW(Record, 2, fileName, false);
    tables->SetAsStringW(Record, 3, Table->Key(), false);
  });
  for (std::int16_t no = 1; no <= Table->ColumnCount() && result >= 0; ++no) {
    const TVuvColumnDef* column = Table->ColumnDefs()[no - 1];
    result = append(columns, [&](std::uint8_t* Record) {
      columns->SetAsStringW(Record, 1, name, false);
      columns->SetAsStringW(Record, 2, column->Name, false);
      columns->SetAsStringW(Record, 3, IntToStr(column->ColumnType()), false);
    });
  }
  return result;
}

// Searches the registry row by row under a read lock and stops at the first match. The answer
// false also covers an unmanaged database, a registry that is not there and a lock that was not
// granted.
bool TVuvCatalog::TableRegistryContains(const String& Name) {
  if (FManagementLevel != tmlManaged) return false;
  TVuvRelation* tables = GetRelation(kTableRegistry);
  if (!tables) return false;
  if (tables->WaitRead() < 0) return false;
  std::vector<std::uint8_t> record(static_cast<std::size_t>(tables->RecordSize()));
  bool found = false;
  for (std::int32_t n = tables->GetFirstRecordNo(); n > 0 && !found; n = tables->GetNextRecordNo(n)) {
    String name;
    if (tables->ReadRecord(n, record.data()) == 0 && tables->GetAsStringW(record.data(), 1, name) >= 0)
      found = CollateCompareNames(name, Name) == 0;
  }
  tables->EndRead();
  return found;
}

// One table row is removed, but as many column rows as bear the name. Both registries are worked
// on even if the first fails, and the first error wins. A name without rows counts as success.
std::int16_t TVuvCatalog::RemoveFromTableRegistry(const String& Name) {
  if (FManagementLevel != tmlManaged) return 0;
  auto remove = [](TVuvRelation* Registry, std::int32_t RecNo) {
    std::vector<std::uint8_t> record(static_cast<std::size_t>(Registry->RecordSize()));
    std::int16_t r = Registry->ReadRecord(RecNo, record.data());
    // A positive code from ReadRecord would look like success to VisitRegistryRows, so it is made
    // negative.
    if (r != 0) return r > 0 ? static_cast<std::int16_t>(-r) : r;
    return Registry->DeleteRecord(record.data(), RecNo);
  };
  std::int16_t result = VisitRegistryRows(kTableRegistry, Name, true, remove);
  const std::int16_t columns = VisitRegistryRows(kColumnRegistry, Name, false, remove);
  return result < 0 ? result : columns;
}

// Puts the new name into the table's row and into its column rows. As in RemoveFromTableRegistry,
// the second registry is processed even if the first fails.
std::int16_t TVuvCatalog::RenameInTableRegistry(const String& OldName, const String& NewName) {
  if (FManagementLevel != tmlManaged) return 0;
  auto rename = [&](TVuvRelation* Registry, std::int32_t RecNo) {
    std::vector<std::uint8_t> original(static_cast<std::size_t>(Registry->RecordSize()));
    std::int16_t r = Registry->ReadRecord(RecNo, original.data());
    if (r != 0) return r > 0 ? static_cast<std::int16_t>(-r) : r;
    // The changes go into a copy, because ReplaceRecord is given both the new record and the one
    // that was read.
    std::vector<std::uint8_t> record = original;
    Registry->SetAsStringW(record.data(), 1, NewName, false);
    // The table's file name follows its new name, so that the row never names a file that
    // is gone.
    String fileName;
    // Only rows of the table registry carry a file name in column 2, and it is changed only if it
    // was built from the old name. Renaming "orders" to "bills" turns "sub/orders.tdbt" into
    // "sub/bills.tdbt": 15 characters less the 11 of the file name leave the folder "sub/".
    if (Registry->RltnIdx() == kTableRegistry && Registry->GetAsStringW(record.data(), 2, fileName) > 0 &&
        CollateCompareNames(ExtractFileBaseName(ExtractFileName(fileName)), OldName) == 0) {
      const String dir = fileName.substr(0, fileName.size() - ExtractFileName(fileName).size());
      Registry->SetAsStringW(record.data(), 2, dir + NewName + ExtractFileExt(ExtractFileName(fileName)), false);
    }
    TVuvBlobDataList none;
    return Registry->ReplaceRecord(record.data(), original.data(), none, RecNo);
  };
  std::int16_t result = VisitRegistryRows(kTableRegistry, OldName, true, rename);
  const std::int16_t columns = VisitRegistryRows(kColumnRegistry, OldName, false, rename);
  return result < 0 ? result : columns;
}

// ---- Temporary tables, copies and checks ---------------------------------------------------------

TVuvRltnIdx TVuvCatalog::CreateAndOpenTempTable(const String& TableName, const TVuvColumnDefs& ColumnDefs) {
  String path;
  std::int16_t result = 0;
  for (int tries = 0; tries < kTempNameTries; ++tries) {
    String suffix;
    for (int i = 0; i < 8; ++i) suffix += static_cast<char16_t>(u'a' + Random(26));
    // The path has no extension; CreateTable works at level 6 here and appends ".tdbt". Eight
    // random letters make a clash with an existing file unlikely, and the loop deals with the
    // rest.
    path = FServices->PrivateDir() + TableName + u"_" + suffix;
    result = CreateTable(path, String(), temDefault, String(), 6, 1000000, ColumnDefs, nullptr, nullptr, nullptr,
                         nullptr, rfmNone);
    // Only errors that another name may cure lead to a new try. Success and other errors, such as
    // a bad column definition, end the loop at once.
    if (result != -engine::errAlreadyExists && result != -engine::errTableAlreadyOpen &&
        result != -engine::errWriteFile)
      break;
  }
  if (result < 0) return result;
  const TVuvRltnIdx idx = OpenTable(path, String(), tarAppend | tarIndex | kRightExclusive, true, true, true);
  if (idx <= 0) {
    // A table nobody can open is of no use: its files go.
    DeleteTable(path, String(), rfmNone, {});
    return -engine::errExpressionTooComplex;
  }
  // Marked after opening, since the flags belong to the open relation. DeleteTable reads Temporary
  // to leave the registry alone.
  GetRelation(idx)->Temporary = true;
  if (auto* table = dynamic_cast<TVuvBaseTable*>(GetRelation(idx))) table->SetDisposable(true);
  return idx;
}

// Creates an empty table with the columns of R; records, keys, checks, foreign keys and indexes
// are not taken over. A Version of 0 or less keeps the level of R, and one above 6 is lowered to
// 6.
std::int16_t TVuvCatalog::CloneRelation(TVuvRelation* R, const String& FN, bool, std::int16_t Version) {
  if (!R) return FServices->SetLastError(engine::errTableNotFound, {FN});
  std::int16_t level = Version <= 0 ? R->Level() : std::min<std::int16_t>(Version, 6);
  // These defaults apply when R is not a base table and so has neither collation nor capacity to
  // pass on.
  String collation;
  std::int32_t capacity = 1000000;
  if (auto* base = dynamic_cast<TVuvBaseTable*>(R)) {
    collation = base->GetCollationName();
    capacity = base->GetCapacity();
  }
  // Below level 6 a table carries no collation of its own.
  if (level < 6 || collation == BuiltInCollationName) collation.clear();
  return CreateTable(FN, collation, temNone, Key(), level, capacity, R->ColumnDefs(), nullptr, nullptr, nullptr,
                     nullptr, rfmAll);
}

// Returns the relation index of a temporary table holding the findings, which the caller reads. An
// index of 0 checks the legal relations of the catalog one after another; another index checks
// just that relation, and one that is not legal gives 0 without a report.
std::int16_t TVuvCatalog::CheckTable(TVuvRltnIdx RltnIdx, const TVuvProgressFunc& ProgFun) {
  if (RltnIdx != 0 && !RltnIdxInSet(FLegalFiles, RltnIdx)) return 0;
  TVuvColumnDefs columns;
  const TVuvDataType* name = TVuvDataType::GetStringType(1, true, 40, String(), 6);
  columns.Add(TVuvColumnDef::CreateStringColumnDef(u"TableName", name, coNullable, String()));
  auto objectType = std::make_unique<TVuvEnumColumnDef>(u"ObjectType", u"Meta,Table,Index,Blob", 0, 6);
  columns.Add(std::move(objectType));
  columns.Add(TVuvColumnDef::CreateStringColumnDef(u"ObjectName", name, coNullable, String()));
  columns.Add(u"Severity", TVuvDataType::GetDataType(4, false, 6), 0);
  columns.Add(TVuvColumnDef::CreateStringColumnDef(u"Description", TVuvDataType::GetStringType(1, false, 255, String(), 6),
                                                   0, String()));
  const TVuvRltnIdx results = CreateAndOpenTempTable(u"CheckResults", columns);
  if (results < 0) return static_cast<std::int16_t>(results);
  TVuvRelation* report = GetRelation(results);
  if (RltnIdx != 0) {
    GetRelation(RltnIdx)->Check(report, ProgFun);
    return results;
  }
  for (TVuvRltnIdx i = MinRltnIdx; i <= ::MaxRltnIdx; ++i) {
    // The report is itself a registered relation and would otherwise be checked while the findings
    // are being written into it.
    if (i == results || !RltnIdxInSet(FLegalFiles, i)) continue;
    TVuvRelation* relation = GetRelation(i);
    if (!relation) continue;
    const std::int16_t r = relation->Check(report, ProgFun);
    if (r < 0) return r;
  }
  return results;
}
