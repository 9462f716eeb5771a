// The data definition commands of a statement: CREATE TABLE, CREATE [FULLTEXT] INDEX,
// ALTER TABLE, UPDATE INDEX and DROP. Each turns its syntax node into the engine's definition
// objects and calls the catalog or the base table, which take the locks they need.

#include <algorithm>

#include "engine/query/VuvEngErrors.h"
#include "engine/query/VuvStatement.h"
#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvQueryServices.h"
#include "engine/storage/VuvServices.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvRelation.h"
#include "platform/rtl/SysUtils.h"

namespace {

// The same rights value goes with both TryOpenTable calls and the AddTable call below, so a table
// is opened alike whichever command asks for it.
constexpr std::uint16_t kDdlRights = 15;
constexpr std::int16_t kAutoIncType = 9;
// Taken from the array itself, so the bound checked in BuildColumns follows the vector's declared
// size when that changes.
constexpr std::size_t kTransferPairs = std::size(TVuvTransferVector{}.FieldNos[0]);

bool isProceduralLevel(std::int16_t Level) { return Level >= 1 && Level <= 4; }

// A check condition of a table of level 1 to 4 on its way into the catalog: its procedural
// text is compiled when the catalog prepares it, and a text that does not compile is refused
// as a feature of the level, naming the table and the check (error 117). Everything else is
// the wrapped condition's; the table stores its text, never this wrapper.
class TCompiledCheckCondition : public TVuvCondition {
 public:
  // The base class is initialised before the members, so Inner->Source() is read while Inner still
  // owns the condition; the move into FInner comes after. Inner must not be null.
  TCompiledCheckCondition(std::unique_ptr<TVuvCondition> Inner, const String& TableName, const String& CheckName)
      : TVuvCondition(Inner->Source()), FInner(std::move(Inner)), FTableName(TableName), FCheckName(CheckName) {}

  TVuvExpressionSyntax Syntax() const override { return FInner->Syntax(); }
  // The copy is wrapped again under the same two names, so a clone that is prepared later still
  // reports a compile failure for this table and check.
  std::unique_ptr<TVuvCondition> Clone() const override {
    return std::make_unique<TCompiledCheckCondition>(FInner->Clone(), FTableName, FCheckName);
  }
  void Prepare(const TVuvRltnIdxSet& AvailableRltnIdxs, TVuvRltnIdx PrimaryRltnIdx,
               TVuvPrepareOptions Options) override {
    // A compiler error is the one kind translated here; other exceptions from the inner condition
    // pass through unchanged. For a check named Positive the second argument begins with check
    // "Positive": and ends with the compiler's own message.
    try {
      FInner->Prepare(AvailableRltnIdxs, PrimaryRltnIdx, Options);
    } catch (const EVuvCompilerError& e) {
      throw EVuvEngine(engine::errFeatureNotSupportedByLevel,
                       {FTableName, u"check \"" + FCheckName + u"\": " + e.Message()});
    }
  }
  void Unprepare() override { FInner->Unprepare(); }
  bool Evaluate(TVuvRltnIdxSet& RltnIdxs) override { return FInner->Evaluate(RltnIdxs); }
  bool Evaluate(TVuvRltnIdx RltnIdx, const std::uint8_t* RecBuffer) override {
    return FInner->Evaluate(RltnIdx, RecBuffer);
  }
  TVuvIndexNo FindBestIndexAndBounds(TVuvRltnIdx RltnIdx, PVuvLongIndexInfo RangeLowerBound,
                                     PVuvLongIndexInfo RangeUpperBound) override {
    return FInner->FindBestIndexAndBounds(RltnIdx, RangeLowerBound, RangeUpperBound);
  }

 private:
  std::unique_ptr<TVuvCondition> FInner;
  String FTableName;
  String FCheckName;
};

// At levels 1 to 4 every check of the list is compiled as the catalog prepares it; an
// unnamed check is named as the catalog will name it ("Check" and its place from 1).
void compileChecksAtLevel(TVuvNamedDefs& Checks, std::int16_t Level, const String& TableName) {
  if (!isProceduralLevel(Level)) return;
  for (int i = 0; i < Checks.Count(); ++i) {
    auto* check = dynamic_cast<TVuvCheckDef*>(Checks.Items(i));
    // Entries without a condition, or with one of another syntax, stay as they are and are not
    // compiled early. The wrapper reports the syntax of its inner condition, so a second call on
    // the same list would wrap it twice; call this once per list.
    if (check == nullptr || !check->FCondition || check->FCondition->Syntax() != tesRezivUZ) continue;
    // The number is the place in the whole list, skipped entries included: an unnamed check at i =
    // 2 is reported as Check3, even if the two before it were not wrapped.
    const String name = check->Name().empty() ? Format(u"Check%d", {i + 1}) : check->Name();
    check->FCondition = std::make_unique<TCompiledCheckCondition>(std::move(check->FCondition), TableName, name);
  }
}

// Clones are added because the source list keeps its own definitions; To can then be changed or
// freed without touching From. Null entries are left out.
void appendCopies(const TVuvNamedDefs& From, TVuvNamedDefs& To) {
  for (int i = 0; i < From.Count(); ++i)
    if (From.Items(i) != nullptr) To.Add(From.Items(i)->Clone());
}

// Drops the directory and the last extension, so Orders.dat gives Orders. The result serves error
// messages; the catalog is still called with the full name.
String bareTableName(const String& Name) { return ChangeFileExt(ExtractFileName(Name), u""); }

}  // namespace

// ---- Every definition command ---------------------------------------------------------------

std::int16_t TVuvDdlCommand::OpenTables() {
  makeContext();
  return 0;
}

// The target is reported as managed, on top of whatever the base command gathers, and is added to
// neither the read nor the write list here.
void TVuvDdlCommand::GetTouchedRelations(TVuvTouchedList& Read, TVuvTouchedList& Write, TVuvTouchedList& Managed) {
  TVuvCommand::GetTouchedRelations(Read, Write, Managed);
  Managed.Add(FCatalog->FindRltnIdx(FSqlCommand->TableName()));
}

// A negative result of TryOpenTable is passed on as the error code, while an index of 0 or more is
// folded to 0. The relation index is therefore lost here, and Execute finds the table again by
// name.
std::int16_t TVuvDdlCommand::openTargetTable(bool WithRelTables) {
  makeContext();
  const TVuvRltnIdx r = FCatalog->TryOpenTable(FSqlCommand->TableName(), String(), kDdlRights, WithRelTables, true);
  return r < 0 ? static_cast<std::int16_t>(r) : std::int16_t(0);
}

// Opens nothing: it looks up what OpenTables has already opened. The result is null when the name
// is not found or the relation is not a base table, so callers test it before use.
TVuvBaseTable* TVuvDdlCommand::targetBaseTable() const {
  return dynamic_cast<TVuvBaseTable*>(FCatalog->FindRelation(FSqlCommand->TableName()));
}

// ---- CREATE --------------------------------------------------------------------------------

std::int16_t TVuvCreateCommand::OpenTables() {
  // A plain index needs its table open beforehand. For the other nodes just the context is made: a
  // new table does not exist yet, and the full-text branch opens its table in indexTable.
  if (dynamic_cast<TVuvSqlCreateIndexCommand*>(FSqlCommand.get())) return openTargetTable(true);
  return TVuvDdlCommand::OpenTables();
}

std::int32_t TVuvCreateCommand::Execute() {
  const std::int32_t r = TVuvCommand::Execute();
  if (r < 0) return r;
  TVuvSqlCommand* node = FSqlCommand.get();
  if (auto* t = dynamic_cast<TVuvSqlCreateTableCommand*>(node)) return executeCreateTable(t);
  if (auto* i = dynamic_cast<TVuvSqlCreateIndexCommand*>(node)) return executeCreateIndex(i);
  if (auto* f = dynamic_cast<TVuvSqlCreateFulltextIndexCommand*>(node)) return executeCreateFulltextIndex(f);
  return recordError(engine::errNotSupported, node->SqlText());
}

// Works in two steps: the catalog creates the table from the definition lists, then the table is
// registered under its name so that it can be used. Checks and columns are built into local lists,
// while the candidate and foreign keys are lent straight from the node.
std::int32_t TVuvCreateCommand::executeCreateTable(TVuvSqlCreateTableCommand* Node) {
  TVuvServices* services = FCatalog->Services();
  const String name = Node->TableName();
  // The definition lists live in this scope and are freed on every path.
  TVuvNamedDefs checks;
  TVuvColumnDefs columns;
  std::int16_t r = 0;
  try {
    for (std::int32_t i = 0; i < Node->CheckCount(); ++i) checks.Add(Node->CreateCheckDef(i));
    // Must come before CreateTable, since the catalog prepares the conditions during that call and
    // the wrapper has to be in place by then to name the failing check.
    compileChecksAtLevel(checks, Node->Level(), bareTableName(name));
    for (std::int32_t i = 0; i < Node->ColumnCount(); ++i) {
      std::unique_ptr<TVuvColumnDef> column = Node->CreateColumnDef(i, services);
      if (column) columns.Add(std::move(column));
    }
    r = FCatalog->CreateTable(name, Node->Language(), Node->SecurityLevel(), Node->Key(), Node->Level(),
                              Node->Capacity(), columns, &Node->CandidateKeys(), &checks, &Node->ForeignKeys(),
                              nullptr, rfmAll);
  } catch (const EVuvEngine& e) {
    // The exception's details are kept as the last error of the services, because the return value
    // is the same general code that a negative result of CreateTable gives below.
    services->SetLastError(e);
    return flat::errCannotCreateTable;
  }
  if (r < 0) return flat::errCannotCreateTable;
  // The table was made with the database's key when the statement named no cipher.
  const String key = Node->SecurityLevel() != temDefault ? Node->Key() : FCatalog->Key();
  const TVuvRltnIdx added = FCatalog->AddTable(name, key, kDdlRights, false);
  // The table exists but could not be opened or registered: that is no success.
  if (added < 0) return added;
  return r;
}

TVuvBaseTable* TVuvCreateCommand::indexTable() {
  const String& name = FSqlCommand->TableName();
  const TVuvRltnIdx r = FCatalog->TryOpenTable(name, String(), kDdlRights, true, true);
  // A positive index is required here; 0 and negative results both count as no table, as does a
  // relation that is not a base table. The error is recorded at this point, so callers merely
  // return a code.
  auto* table = r > 0 ? dynamic_cast<TVuvBaseTable*>(FCatalog->GetRelation(r)) : nullptr;
  if (table == nullptr) recordError(engine::errUnknownIdentifier, name);
  return table;
}

std::int32_t TVuvCreateCommand::executeCreateIndex(TVuvSqlCreateIndexCommand* Node) {
  TVuvBaseTable* table = indexTable();
  if (table == nullptr) return flat::errInvalidEquateJoin;
  const std::int16_t r = table->CreateUserIndex(Node->IndexName(), Node->VuvIndexExpression(), Node->Unique(), 0, nullptr);
  // Negative codes pass through to the caller; a positive result of the table is flattened to 0,
  // so success has a single value.
  return r < 0 ? r : 0;
}

std::int32_t TVuvCreateCommand::executeCreateFulltextIndex(TVuvSqlCreateFulltextIndexCommand* Node) {
  TVuvBaseTable* table = indexTable();
  if (table == nullptr) return flat::errInvalidEquateJoin;
  // The table takes the field names as one comma-separated text, hence the conversion of the
  // node's list.
  const std::int16_t r = table->CreateFullTextIndex(Node->IndexName(), Node->FieldNames().CommaText(),
                                                    Node->DictionaryName(), Node->Separators(), nullptr);
  return r < 0 ? r : 0;
}

// ---- ALTER TABLE -----------------------------------------------------------------------------

TVuvSqlAlterTableCommand* TVuvAlterTableCommand::SqlAlterTableCommand() const {
  // The cast is to a reference, so a node of another type raises std::bad_cast instead of giving a
  // null pointer. Callers use the result without a test.
  return &dynamic_cast<TVuvSqlAlterTableCommand&>(*FSqlCommand);
}

std::int16_t TVuvAlterTableCommand::OpenTables() { return openTargetTable(true); }

// Starts from clones of the present columns and applies the node's definitions in order to that
// same list. Transfer says where old values go: row 0 holds places in the old table, row 1 places
// in the new one, both counted from 1. An unknown column ends the work with an error and leaves
// both outputs half built, so the caller must discard them.
std::int16_t TVuvAlterTableCommand::BuildColumns(TVuvBaseTable* Table, std::int16_t TableLevel,
                                                 TVuvColumnDefs& Columns, TVuvTransferVector& Transfer) {
  TVuvSqlAlterTableCommand* node = SqlAlterTableCommand();
  TVuvServices* services = FCatalog->Services();
  Transfer.Size = 0;
  // Every old column goes to its own place, as far as its values convert to its own type.
  for (int c = 0; c < Table->ColumnDefs().Count(); ++c) {
    const TVuvColumnDef* old = Table->ColumnDefs()[c];
    Columns.Add(old->Clone());
    // A column whose type cannot be converted to itself still stays in the new table, but gets no
    // pair and so no values through the map.
    if (Transfer.Size < kTransferPairs && TVuvDataType::CanConvert(old->DataType, old->DataType, true)) {
      Transfer.FieldNos[0][Transfer.Size] = static_cast<std::int16_t>(c + 1);
      Transfer.FieldNos[1][Transfer.Size] = static_cast<std::int16_t>(c + 1);
      ++Transfer.Size;
    }
  }
  for (std::int32_t i = 0; i < node->ColumnDefinitionCount(); ++i) {
    const String oldName = node->GetOldColumnName(i);
    const TVuvSqlColumnDefinition* definition = node->GetColumnDefinition(i);
    if (oldName.empty()) {
      // A new column at the end; nothing is carried into it.
      if (std::unique_ptr<TVuvColumnDef> column = node->CreateColumnDef(i, services, TableLevel))
        Columns.Add(std::move(column));
      continue;
    }
    // The search runs on the list being edited, so the place found already allows for columns
    // dropped by earlier definitions of the statement.
    const int at = Columns.Find(oldName);
    if (at < 0) {
      recordError(engine::errNotADataField, oldName);
      return flat::errCannotExecuteSql;
    }
    // Three cases are told apart here: a definition with a type replaces the column, one with
    // sqlNone renames it, and a missing definition drops it.
    if (definition != nullptr && definition->SqlType() != sqlNone) {
      // A new definition in place of the old; the column keeps its name.
      std::unique_ptr<TVuvColumnDef> column = node->CreateColumnDef(i, services, TableLevel);
      if (column) {
        column->Name = Columns[at]->Name;
        // The place does not change, so the column's pair in Transfer stays valid and the old
        // values are directed to the new definition. If no definition could be made, the old
        // column remains.
        Columns.Replace(at, std::move(column));
      }
    } else if (definition != nullptr) {
      // A rename: counters whose index specification names the column follow it.
      const String newName = definition->ColumnName();
      // The whole list is searched, because a counter in one column can refer to another column by
      // name. Without this its specification would still use the old name after the rename.
      for (int c = 0; c < Columns.Count(); ++c) {
        auto* id = dynamic_cast<TVuvRecordIdColumnDef*>(Columns[c]);
        if (id == nullptr || Columns[c]->ColumnType() != kAutoIncType || id->IndexSpec().empty()) continue;
        String renamed;
        TTPlScanner::ReplaceIdentifier(id->IndexSpec(), oldName, renamed, newName);
        id->SetIndexSpec(renamed);
      }
      Columns[at]->Name = newName;
    } else {
      // A drop: its pair leaves the map, and every later place moves up by one.
      Columns.Delete(at);
      const std::int16_t dropped = static_cast<std::int16_t>(at + 1);
      std::uint16_t kept = 0;
      // With pairs 1-1, 2-2 and 3-3, dropping the second column gives dropped = 2: pair 2-2 goes
      // and 3-3 becomes 3-2. Sources stay, as the old table is unchanged. Packing in place works
      // because kept never runs ahead of k. Dropping a column added by the same statement matches
      // no target and removes no pair.
      for (std::uint16_t k = 0; k < Transfer.Size; ++k) {
        std::int16_t target = Transfer.FieldNos[1][k];
        if (target == dropped) continue;
        if (target > dropped) --target;
        Transfer.FieldNos[0][kept] = Transfer.FieldNos[0][k];
        Transfer.FieldNos[1][kept] = target;
        ++kept;
      }
      Transfer.Size = kept;
    }
  }
  // Renames write into the definitions directly, not through the list, so the list is told of the
  // changes once, after the last edit.
  Columns.ColumnDefChanged();
  return 0;
}

// Builds the complete new definition of the table, not a list of differences: present columns,
// keys, checks and foreign keys are cloned, edited as the node asks, and handed to AlterTable
// together with the transfer map.
std::int32_t TVuvAlterTableCommand::Execute() {
  const std::int32_t sub = TVuvCommand::Execute();
  if (sub < 0) return sub;
  TVuvBaseTable* table = targetBaseTable();
  if (table == nullptr) return flat::errCannotOpenTable;
  TVuvSqlAlterTableCommand* node = SqlAlterTableCommand();
  const TVuvRltnIdx rltnIdx = FCatalog->FindRltnIdx(FSqlCommand->TableName());

  // What the node leaves open stays the table's.
  const std::int16_t tableLevel = table->Level();
  // A level below 1 means none was given: with 0 in the node a table of level 4 stays at 4.
  // Capacity is treated the same way.
  const std::int16_t level = node->Level() >= 1 ? node->Level() : tableLevel;
  const std::int32_t capacity = node->Capacity() >= 1 ? node->Capacity() : table->GetCapacity();
  const String collation = node->Language().empty() ? table->GetCollationName() : node->Language();
  // Without ENCRYPTION the table keeps its cipher and key; so does Classic without a key.
  TVuvEncryptionMethod method = table->EncryptionMethod();
  String key = table->Key();
  // Method and key change together or not at all, so the key of one cipher is never paired with
  // the method of another.
  if (node->EncryptionGiven() && !(node->EncryptionMethod() == temClassic && node->Key().empty())) {
    method = node->EncryptionMethod();
    key = node->Key();
  }

  TVuvColumnDefs columns;
  TVuvNamedDefs keys, checks, foreignKeys;
  auto transfer = std::make_unique<TVuvTransferVector>();
  try {
    // BuildColumns has already recorded the error for an unknown column, so its code is returned
    // as it is.
    if (const std::int16_t r = BuildColumns(table, tableLevel, columns, *transfer); r < 0) return r;
    for (int i = 0; i < table->GetCandidateKeyCount(); ++i)
      if (TVuvCandidateKeyDef* k = table->GetCandidateKeyDef(i)) keys.Add(k->Clone());
    for (int i = 0; i < table->ConstraintCount(); ++i)
      if (TVuvCheckDef* c = table->GetConstraint(i)) checks.Add(c->Clone());
    for (int i = 0; i < table->IntegrityRuleCount(); ++i)
      if (TVuvForeignKeyDef* f = table->GetIntegrityRule(i)) foreignKeys.Add(f->Clone());
    // Deletions come before the additions, so one statement can drop a constraint and add another
    // of the same name; the other way round the new one would be deleted too. The node gives just
    // a name, not a kind, so all three lists are searched.
    for (std::int32_t i = 0; i < node->DeletedConstraintCount(); ++i) {
      const String name = node->GetDeletedConstraintName(i);
      keys.DeleteByName(name);
      checks.DeleteByName(name);
      foreignKeys.DeleteByName(name);
    }
    appendCopies(node->CandidateKeys(), keys);
    // New checks are read at the table's present level, as the columns are, even when the
    // statement changes the level.
    for (std::int32_t i = 0; i < node->CheckConstraintCount(); ++i) checks.Add(node->CreateCheckDef(i, tableLevel));
    appendCopies(node->ForeignKeys(), foreignKeys);
    // Runs after the additions and with the new level, so carried-over and new checks alike must
    // compile at the level the table is about to have.
    compileChecksAtLevel(checks, level, table->Name());
  } catch (const EVuvEngine& e) {
    return recordError(e);
  }
  // The lists are locals lent by reference and pointer for the length of this call. It stands
  // outside the try block, so an exception raised by AlterTable reaches the caller instead of
  // being recorded here.
  return FCatalog->AlterTable(rltnIdx, collation, method, key, level, capacity, columns, &keys, &checks, &foreignKeys,
                              *transfer, nullptr);
}

// ---- UPDATE INDEX ----------------------------------------------------------------------------

TVuvSqlUpdateIndexCommand* TVuvUpdateIndexCommand::SqlUpdateIndexCommand() const {
  return &dynamic_cast<TVuvSqlUpdateIndexCommand&>(*FSqlCommand);
}

std::int16_t TVuvUpdateIndexCommand::OpenTables() { return openTargetTable(false); }

std::int32_t TVuvUpdateIndexCommand::Execute() {
  const std::int32_t sub = TVuvCommand::Execute();
  if (sub < 0) return sub;
  TVuvBaseTable* table = targetBaseTable();
  if (table == nullptr) {
    recordError(engine::errTableNotFound, FSqlCommand->TableName());
    return flat::errCannotOpenTable;
  }
  TVuvSqlUpdateIndexCommand* node = SqlUpdateIndexCommand();
  const String& name = node->IndexName();
  // The asterisk stands for all indexes of one kind: the full-text ones when FULLTEXT was given,
  // otherwise RegenIndex does the work. Here a negative result is a failure and other values are
  // passed on.
  if (name == u"*") {
    const std::int16_t r = node->IsFulltext() ? table->RefreshAllFulltextIndexes() : table->RegenIndex(nullptr);
    return r < 0 ? flat::errCannotExecuteSql : r;
  }
  if (!node->IsFulltext()) {
    // Plain indexes are numbered from 0, so 0 is a hit. A name not found among them falls through
    // to the full-text lookup, so a full-text index can be updated without the FULLTEXT word; with
    // that word the plain indexes are not consulted.
    const std::int16_t no = table->GetIndexNo(name);
    // Unlike the asterisk case, a positive result counts as failure here too; 0 alone is success.
    if (no >= 0) return table->ErzeugeIndexFile(no, 0, true, nullptr) != 0 ? flat::errCannotExecuteSql : 0;
  }
  const std::int16_t no = table->GetFullTextIndexNo(name);
  if (no <= 0) {
    recordError(engine::errIndexNotFoundOrInvalid, name);
    return flat::errIndexDoesNotExist;
  }
  return table->RefreshFullTextIndex(no, nullptr) != 0 ? flat::errCannotExecuteSql : 0;
}

// ---- DROP ------------------------------------------------------------------------------------

TVuvSqlDropCommand* TVuvDropCommand::SqlDropCommand() const { return &dynamic_cast<TVuvSqlDropCommand&>(*FSqlCommand); }

std::int16_t TVuvDropCommand::OpenTables() { return openTargetTable(true); }

std::int32_t TVuvDropCommand::Execute() {
  const std::int32_t sub = TVuvCommand::Execute();
  if (sub < 0) return sub;
  TVuvBaseTable* table = targetBaseTable();
  if (table == nullptr) return flat::errCannotOpenTable;
  TVuvSqlDropCommand* node = SqlDropCommand();
  // Without an index the whole table goes, and the function ends here: the table pointer fetched
  // above must not be used after DeleteTable. The null test before it means that a relation which
  // is no base table is refused, not deleted.
  if (!node->ForIndex()) return FCatalog->DeleteTable(FSqlCommand->TableName(), String(), rfmAll, {});
  const String& name = node->IndexName();
  std::int16_t r;
  // Plain indexes are searched first, so if a plain and a full-text index share the name, this
  // statement removes the plain one and leaves the other.
  if (const std::int16_t no = table->GetIndexNo(name); no >= 0) {
    r = table->DeleteIndex(no);
  } else if (const std::int16_t ft = table->GetFullTextIndexNo(name); ft > 0) {
    // Full-text indexes are numbered from 1: 0 is the answer for a name that is none.
    r = table->DeleteFulltextIndex(ft);
  } else {
    recordError(engine::errIndexNotFoundOrInvalid, name);
    return flat::errIndexDoesNotExist;
  }
  // Both delete calls report success as 0; other values, positive ones included, become the
  // general code.
  return r != 0 ? flat::errCannotExecuteSql : 0;
}
