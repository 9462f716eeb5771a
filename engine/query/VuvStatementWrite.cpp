// The commands that change records: INSERT, UPDATE and DELETE. Each opens its target table
// writable and works through one accessor on it; the statement holds the target's write lock
// while they run. No transaction is started, so records changed before a failure stay changed.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <typeinfo>

#include "engine/query/TplDatabase.h"
#include "engine/query/VuvCursor.h"
#include "engine/query/VuvEngErrors.h"
#include "engine/query/VuvExpression.h"
#include "engine/query/VuvQueryExecPlan.h"
#include "engine/query/VuvResultSet.h"
#include "engine/query/VuvStatement.h"
#include "engine/storage/VuvBookmarkList.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvServices.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvAccessorSet.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvBulkDelete.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvRelation.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvSessions.h"
#include "engine/tables/VuvVirtualRelation.h"

namespace {

constexpr std::int16_t kEndOfRecords = -engine::errRecordNotFound;
constexpr const char16_t* kBaseAccessorTag = u"WriteCommand_Base";
constexpr const char16_t* kSubResultAccessorTag = u"UpdateParent_Access";

// Puts the accessor back on reading in record order, without a range or a bookmark list.
void readInRecordOrder(TVuvAccessor* Accessor) {
  Accessor->SetAccess(kNativeSortNo, false);
  Accessor->SetBookmarks(nullptr);
}

// The relation an alias stands for; the relation itself when it is none.
TVuvRelation* baseOf(TVuvRelation* Relation) {
  while (TVuvVirtualRelation* alias = TVuvVirtualRelation::From(Relation)) Relation = alias->BaseRelation();
  return Relation;
}

// The table an INSERT's source query reads whole and copies column by column: a selection or
// a table reference over one table, not correlated, without WHERE, ORDER BY, TOP, DISTINCT or
// grouping, every column of its result a column of that table as it is, and the table not the
// target's. Its rows are then the table's records in the order the table reads them natively,
// each column its table column's value: what the result set would hold and hand over row by
// row. Such a source is read straight from the table (the accessor of the query's plan on it,
// whose relation is returned) and its result set is never filled. Fields takes, for each
// result column (numbered from 1, entry 0 unused), the table column it copies. Nil for any
// other source.
TVuvAccessor* plainSourceTable(const TVuvCommandList* SubCommands, TVuvRelation* Target,
                               std::vector<std::int16_t>& Fields) {
  if (SubCommands == nullptr || SubCommands->CommandCount() != 1 || Target == nullptr) return nullptr;
  auto* q = dynamic_cast<VuvStatement::TVuvQuery*>(SubCommands->GetCommand(0));
  if (q == nullptr || q->SubCommandCount() != 0 || q->IsUnion() || q->IsExcept() || q->IsIntersect() ||
      (q->QueryType() != tqtSimple && q->QueryType() != tqtDirect) || q->SqlQuery()->IsCorrelated())
    return nullptr;
  auto* result = dynamic_cast<TVuvResultSet*>(q->ResultSet());
  if (result == nullptr || result->TopCount() != 0 || (result->SortDef() != nullptr && result->SortDef()->LevelCount > 0))
    return nullptr;
  const TVuvQueryExecutionPlan* plan = result->Plan();
  if (plan == nullptr || plan->SearchCondition() != nullptr || plan->Filter() != nullptr || plan->LeafCount() != 1)
    return nullptr;
  const auto* node = dynamic_cast<const TVuvQueryRelationNode*>(plan->RelationTree());
  if (node == nullptr || node->IndexNo() >= 0 || node->FixedRecNo() > 0 || node->LinkRltnIdx() != 0 ||
      node->Accessor() == nullptr)
    return nullptr;
  // The node leaves its accessor's access as it is: the records' own order, as a cursor reads.
  TVuvAccessor* table = node->Accessor();
  if (table->AccessType() != tatRecordNo || table->Reverse()) return nullptr;
  TVuvRelation* relation = table->Relation();
  if (relation == nullptr || baseOf(relation) == baseOf(Target)) return nullptr;
  const std::int16_t count = result->ColumnCount();
  Fields.assign(static_cast<std::size_t>(count) + 1, 0);
  for (std::int16_t i = 1; i <= count; ++i) {
    const TVuvColumnOrigin* origin = result->GetColumnOrigin(i);
    const TVuvColumnDef* def = result->GetColumnDef(i);
    if (origin == nullptr || origin->Kind != qckData || def == nullptr || def->BaseRltnIdx != table->RltnIdx() ||
        def->BaseFieldNo < 1 || def->BaseFieldNo > relation->ColumnCount())
      return nullptr;
    Fields[static_cast<std::size_t>(i)] = def->BaseFieldNo;
  }
  return table;
}

// Whether E is a literal or a parameter whose value now is a whole number, not null, that a
// column of type ColumnType holds unchanged: a range bound made of it is that very value.
bool wholeNumberBound(TVuvExpression* E, std::int16_t ColumnType) {
  const TVuvSimpleFactor* bare = E != nullptr ? E->BareFactor() : nullptr;
  if (bare == nullptr || !(bare->IsLiteral() || bare->IsParam())) return false;
  TVuvRltnIdxSet read{};
  E->Calculate(E->ResultValue, read);
  const TVuvDataType* type = E->DataType();
  return type != nullptr && !type->IsNull(E->ResultValue) && IsWholeNumberType(type->ColumnType()) &&
         WholeNumberFits(type->GetInteger(E->ResultValue), ColumnType);
}

// The column of the target whose range can hold a write command's WHERE between its bounds:
// the WHERE is only comparisons of that column (on the left) with literals or parameters,
// ANDed, giving one lower bound (>, >=) and one upper bound (<, <=), or one = or BETWEEN
// alone; the column holds whole numbers whose nulls sort before every value (a null byte at
// level 4 and above, or not nullable), and each bound's value is a whole number the column
// holds unchanged. The index range the WHERE chooses on that column then runs from the lower
// bound's value to the upper one's, both included: every record whose value lies strictly
// between the two meets every comparison, and only those on a bound need the WHERE asked.
// 0 for any other WHERE.
std::int16_t columnHeldByRange(TVuvSearchCondition* Where, TVuvRelation* Target) {
  std::vector<TVuvBooleanFactor*> factors;
  if (!AndedComparisons(Where, factors) || factors.empty()) return 0;
  std::int16_t field = 0;
  int lowers = 0, uppers = 0;
  for (TVuvBooleanFactor* f : factors) {
    const TVuvSimpleFactor* column = f->ExpressionLeft() != nullptr ? f->ExpressionLeft()->BareFactor() : nullptr;
    if (column == nullptr || !column->IsColumnName() || column->Sign() == sfsMinus ||
        column->RltnIdx() != Target->RltnIdx() || column->FieldNo() < 1 || (field != 0 && column->FieldNo() != field))
      return 0;
    field = column->FieldNo();
    switch (f->ComparisonOperator()) {
      case tcoGreater:
      case tcoGreaterOrEqual: ++lowers; break;
      case tcoLess:
      case tcoLessOrEqual: ++uppers; break;
      case tcoEqual:
      case tcoBetween:
        ++lowers;
        ++uppers;
        break;
      default: return 0;
    }
  }
  if (lowers != 1 || uppers != 1 || field > Target->ColumnCount()) return 0;
  const TVuvColumnDef* column = Target->GetColumnDef(field);
  const std::int16_t type = column->ColumnType();
  if (!IsWholeNumberType(type)) return 0;
  if ((column->HasNullByte() && Target->Level() < 4) || (column->Nullable() && !column->HasNullByte())) return 0;
  for (TVuvBooleanFactor* f : factors) {
    if (!wholeNumberBound(f->ExpressionRight(), type)) return 0;
    if (f->ComparisonOperator() == tcoBetween && !wholeNumberBound(f->ExpressionRightEx(), type)) return 0;
  }
  return field;
}

// The size of the first level of index IndexNo of Target when it orders the records by column
// Field ascending as the column's own bytes (a plain, not calculated index); 0 otherwise.
std::int32_t firstLevelOn(TVuvRelation* Target, TVuvIndexNo IndexNo, std::int16_t Field) {
  TVuvIndexFile* f = IndexNo >= 0 ? Target->GetIndexFile(IndexNo) : nullptr;
  const TVuvSortDef* def = f != nullptr ? f->IndexDef() : nullptr;
  if (def == nullptr || def->IsCalculated || def->LevelCount < 1) return 0;
  const TVuvSortLevel& level = def->Items[0];
  if (level.Descending || level.ColumnType == kLinkLevelType || Target->IsLinkMaskLevel(level) || level.ColumnNo != Field)
    return 0;
  return level.Size;
}

// The answer of an accessor's walk that has passed its last record; any other answer but 0
// is a failure (a read that failed), after which the records not walked yet are unknown.
constexpr std::int16_t kWalkEnd = -engine::errRecordNotFound;

// A walk that failed: the records walked so far are not all that the command must change.
// The failure is recorded already.
[[noreturn]] void walkFailed() { throw EVuvEngine(kNonCriticalError, {}); }

// The records of the accessor's index range from the item it stands on (its first) to the
// range's end, as its own walk forward would step to them: the items are read from the index
// in runs, as that walk reads them, and the walk ends at the first item above the range's upper
// bound, by the index's own order. A record whose first-level value lies strictly between the
// bounds' (LevelSize bytes, see appendHeldByRange) is taken by its number alone; for any other
// the accessor goes to the record and the WHERE is asked. The accessor is left past the end,
// as its walk leaves it.
void walkRange(TVuvAccessor* A, TVuvSqlCondition& Condition, TVuvBookmarkList& Bookmarks,
               const std::vector<std::uint8_t>& Lower, const std::vector<std::uint8_t>& Upper, std::size_t LevelSize) {
  TVuvRelation* r = A->Relation();
  const TVuvIndexNo no = A->CurrentIndexNo();
  const std::int32_t itemSize = A->IndexInfoSize();
  const auto size = static_cast<std::size_t>(itemSize);
  const std::size_t keyAt = offsetof(TVuvLongIndexInfo, Key);
  const auto* upper = reinterpret_cast<const TVuvLongIndexInfo*>(Upper.data());
  const bool bounded = upper->DateiVerweis != 0;
  const auto above = [&](const TVuvLongIndexInfo* Item) {
    if (!r->CheckIndexOpen(no, true)) throw EVuvEngine(engine::errIndexCorrupt, {IntToStr(no)});
    TVuvIndexFile* f = r->GetIndexFile(no);
    bool unique = true;
    if (const TVuvKeyOrder* order = f->KeyOrder()) return order->Less(*order, upper, Item, unique);
    return r->IndexLess(upper, Item, f->IndexDef(), 0, unique);
  };
  const auto take = [&](const TVuvLongIndexInfo* Item) {
    const std::uint8_t* key = Item->Key;
    if (std::memcmp(key, Lower.data() + keyAt, LevelSize) != 0 && std::memcmp(key, Upper.data() + keyAt, LevelSize) != 0) {
      Bookmarks.Append(Item->DateiVerweis);
      return;
    }
    const std::int32_t recNo = Item->DateiVerweis;
    if (A->GotoRecord(recNo) < 0) {
      // No such record: the accessor's read of it would record its failure and raise.
      std::vector<std::uint8_t> record(static_cast<std::size_t>(std::max<std::int32_t>(r->RecordSize(), 1)));
      static_cast<void>(r->ReadRecord(recNo, record.data()));
      throw EVuvEngine(kNonCriticalError, {});
    }
    if (Condition.Evaluate(A->RltnIdx(), A->RecordPtrExc())) Bookmarks.Append(recNo);
  };
  // The item the walk stands on, in a buffer as large as a bound's; and the run read after it.
  std::vector<std::uint8_t> at(Upper.size(), 0);
  std::memcpy(at.data(), A->CurrentIndexInfoPtr(), size);
  auto* item = reinterpret_cast<PVuvLongIndexInfo>(at.data());
  take(item);
  constexpr std::int32_t kRun = 64;
  std::vector<std::uint8_t> run(size * kRun);
  TVuvRelation::TIndexRunStamp stamp;
  for (;;) {
    const std::int32_t n = r->FindNextIndexRun(no, item, run.data(), itemSize, kRun, stamp);
    if (n < 0) walkFailed();
    if (n == 0) {
      // No run from here (or the index's end): one step, as the accessor's walk then takes.
      const std::int16_t step = r->FindNextIndexInfo(no, item);
      if (step < 0 && step != -1 && step != kWalkEnd) walkFailed();
      if (step != 0 || (bounded && above(item))) break;
      take(item);
      continue;
    }
    // The run's items follow one another: when its last is not above the bound, none is.
    const auto itemAt = [&](std::int32_t I) {
      return reinterpret_cast<const TVuvLongIndexInfo*>(run.data() + static_cast<std::size_t>(I) * size);
    };
    const bool whole = !bounded || !above(itemAt(n - 1));
    bool ended = false;
    for (std::int32_t i = 0; i < n; ++i) {
      if (!whole && above(itemAt(i))) {
        ended = true;
        break;
      }
      take(itemAt(i));
    }
    if (ended) break;
    std::memcpy(at.data(), itemAt(n - 1), size);
  }
  A->GotoRecord(0);
}

// Fills Bookmarks as the accessor's AppendBookmarks does (the records of the accessor's best
// access for which the condition holds), leaving the condition unasked for every record that
// the index range holds it for (see columnHeldByRange): such a record is not even read. False,
// with nothing done, for a WHERE the range cannot hold.
bool appendHeldByRange(TVuvAccessor* A, TVuvSqlCondition& Condition, TVuvBookmarkList& Bookmarks) {
  TVuvRelation* r = A->Relation();
  const std::int16_t field = columnHeldByRange(Condition.SearchCondition(), r);
  if (field == 0) return false;
  if (r->WaitRead() < 0) return false;
  TVuvHeldRead lock(*r);
  try {
    A->SetBestAccess(&Condition);
    const std::int32_t size = A->AccessType() == tatIndex && !A->Reverse() && A->HasRange()
                                  ? firstLevelOn(r, A->CurrentIndexNo(), field)
                                  : 0;
    std::vector<std::uint8_t> lower, upper;
    if (size > 0) {
      // The bounds as the accessor holds them: a whole item each, the first level in front.
      const std::size_t bound = static_cast<std::size_t>(r->GetIndexFile(A->CurrentIndexNo())->IndSize()) + 4 + 32768;
      lower.assign(bound, 0);
      upper.assign(bound, 0);
      A->GetRange(reinterpret_cast<PVuvLongIndexInfo>(lower.data()), reinterpret_cast<PVuvLongIndexInfo>(upper.data()));
    }
    const std::size_t levelSize = static_cast<std::size_t>(size);
    const std::size_t keyAt = offsetof(TVuvLongIndexInfo, Key);
    std::int16_t s = A->First();
    if (s == 0 && size > 0 && !A->IsFiltered() && A->IndexInfoSize() > 0) {
      walkRange(A, Condition, Bookmarks, lower, upper, levelSize);
    } else {
      for (; s == 0; s = A->Next()) {
        const std::uint8_t* key = A->CurrentIndexInfoPtr()->Key;
        const bool inside = size > 0 && std::memcmp(key, lower.data() + keyAt, levelSize) != 0 &&
                            std::memcmp(key, upper.data() + keyAt, levelSize) != 0;
        if (inside || Condition.Evaluate(A->RltnIdx(), A->RecordPtrExc())) Bookmarks.Append(A->RecordNo());
      }
      if (s != kWalkEnd) walkFailed();
    }
  } catch (...) {
    A->SetAccess(kNativeSortNo, false);
    throw;
  }
  A->SetAccess(kNativeSortNo, false);
  return true;
}

// The WHERE of a command whose sub-queries read the target's columns: before a record is asked
// about, the command's outer references take that record's values, and a sub-query whose
// values changed is run again when the condition reaches it.
class TCorrelatedCondition final : public TVuvSqlCondition {
 public:
  TCorrelatedCondition(std::unique_ptr<TVuvSearchCondition> Where, TTplContext* Context, TVuvSqlCommand* Command)
      : TVuvSqlCondition(std::move(Where), Context), FCommand(Command) {}
  using TVuvSqlCondition::Evaluate;
  bool Evaluate(TVuvRltnIdx RltnIdx, const std::uint8_t* RecBuffer) override {
    FCommand->UpdateOuterReferences();
    return TVuvSqlCondition::Evaluate(RltnIdx, RecBuffer);
  }

 private:
  TVuvSqlCommand* FCommand;
};

}  // namespace

// ---- Common part ---------------------------------------------------------------------------

std::int16_t TVuvWriteCommand::OpenTables() {
  const TVuvRltnIdx idx = FCatalog->TryOpenTable(FSqlCommand->TableName(), String(), 15, true, true);
  if (idx < 1) return idx < 0 ? static_cast<std::int16_t>(idx) : flat::errCannotOpenTable;
  makeContext();
  static_cast<void>(
      FAccessors->AddAccessor(std::make_unique<TVuvAccessor>(FCatalog->GetRelation(idx), kBaseAccessorTag)));
  return 0;
}

bool TVuvWriteCommand::CheckOuterReference(TVuvSqlQuery*, const String& ColumnName, TVuvSqlVariable*& Variable) {
  TVuvSqlVariable* v = FParameters != nullptr ? FParameters->FindVariable(ColumnName) : nullptr;
  if (v == nullptr || v->FDataType == nullptr) return false;
  Variable = v;
  return true;
}

std::int32_t TVuvWriteCommand::Execute() {
  try {
    return TVuvCommand::Execute();
  } catch (const EVuvEngine& e) {
    return recordWriteError(e);
  }
}

TVuvAccessor* TVuvWriteCommand::targetAccessor() const {
  const TVuvRltnIdx idx = FCatalog->FindRltnIdx(FSqlCommand->TableName());
  if (idx <= 0 || !FAccessors) return nullptr;
  TVuvAccessor* a = FAccessors->PrimaryAccessor();
  return a != nullptr && a->RltnIdx() == idx ? a : nullptr;
}

std::int16_t TVuvWriteCommand::recordWriteError(const EVuvEngine& E) {
  const std::int16_t r = FCatalog->Services()->SetLastError(E);
  // A silent exception whose cause was recorded as no error still fails the command.
  return r < 0 ? r : static_cast<std::int16_t>(-engine::errUnknown);
}

void TVuvWriteCommand::splitWhere(TVuvSearchCondition* Where) {
  splitCondition(Where);
  compareWithRows(Where);
  FWhereSubCommands = SubCommandCount();
}

std::unique_ptr<TVuvBookmarkList> TVuvWriteCommand::selectRecords(TVuvSearchCondition* Condition) {
  TVuvAccessor* a = targetAccessor();
  std::unique_ptr<TVuvSqlCondition> owned;
  if (FSqlCommand->OuterReferenceCount() > 0) {
    // Every sub-query is read afresh for the first record: the tables may have changed since
    // the last execution read them.
    FSqlCommand->ForgetOuterValues();
    owned = std::make_unique<TCorrelatedCondition>(Condition->Clone(), FContext.get(), FSqlCommand.get());
  } else {
    owned = std::make_unique<TVuvSqlCondition>(Condition->Clone(), FContext.get());
  }
  TVuvSqlCondition& condition = *owned;
  condition.Prepare(PrepareOptionSet(tpoCaseInsensitive));
  auto list = std::make_unique<TVuvBookmarkList>();
  try {
    if (!appendHeldByRange(a, condition, *list)) a->AppendBookmarks(&condition, nullptr, *list);
  } catch (...) {
    readInRecordOrder(a);
    throw;
  }
  readInRecordOrder(a);
  return list;
}

// ---- INSERT --------------------------------------------------------------------------------

std::int16_t TVuvInsertCommand::SplitCommands() {
  TVuvSqlInsertCommand* c = SqlInsertCommand();
  if (c->SourceQuery() != nullptr) {
    AddSubCommand(c->ReplaceSourceQuery(u"SplitQuery"), c);
    if (auto* q = dynamic_cast<VuvStatement::TVuvQuery*>(FSubCommands->GetCommand(0)))
      q->SetRequestedCursorType(tctKeySet);
  }
  return FSubCommands ? FSubCommands->SplitCommands() : 0;
}

void TVuvInsertCommand::ReplaceSplitTableNames() {
  TVuvSqlQuery* q = SqlInsertCommand()->SourceQuery();
  if (q == nullptr || SubCommandCount() == 0) return;
  TVuvSqlTableTerm* t = q->TableExpression()->TableTerm();
  if (auto* p = t ? dynamic_cast<TVuvSqlTableSimplePrimitive*>(t->TablePrimitive()) : nullptr)
    p->SetTableName(GetSubResultName(0));
}

std::int16_t TVuvInsertCommand::OpenTables() {
  std::int16_t r = TVuvWriteCommand::OpenTables();
  if (r < 0) return r;
  TVuvSqlInsertCommand* c = SqlInsertCommand();
  TVuvRelation* target = targetAccessor()->Relation();
  std::int32_t values = c->ValueCount();
  if (TVuvSqlQuery* q = c->SourceQuery()) {
    TVuvSqlTableTerm* t = q->TableExpression()->TableTerm();
    TVuvRelation* source = t && t->TablePrimitive() ? FCatalog->FindRelation(t->TablePrimitive()->InternalName()) : nullptr;
    values = source ? source->ColumnCount() : 0;
  }
  // Every value needs its column, and every listed column its value: a shorter list would
  // leave columns unassigned, a longer one values nowhere to go.
  const bool listed = c->ColumnCount() > 0;
  if (values == 0 || (listed && c->ColumnCount() != values) || (!listed && values > target->ColumnCount()))
  {
    recordError(engine::errColumnCountMismatch, String());
    return flat::errCannotPrepareSql;
  }
  if (!listed)
    for (std::int16_t col = 1; col <= values; ++col)
      c->AddColumn(TVuvExpression::CreateFactor(TVuvSimpleFactor::CreateColumnReference(target->GetFieldName(col))));
  return 0;
}

std::int32_t TVuvInsertCommand::Execute() {
  TVuvSqlInsertCommand* c = SqlInsertCommand();
  // A source read straight from its table needs no result: the query is not run.
  if (c->SourceQuery() != nullptr) {
    std::vector<std::int16_t> fields;
    TVuvAccessor* a = targetAccessor();
    if (a != nullptr && plainSourceTable(FSubCommands.get(), a->Relation(), fields) != nullptr) {
      try {
        return copyFromSource(a);
      } catch (const EVuvEngine& e) {
        return recordWriteError(e);
      }
    }
  }
  std::int32_t r = TVuvWriteCommand::Execute();
  if (r < 0) return r;
  TVuvAccessor* a = targetAccessor();
  if (a == nullptr) return flat::errCannotOpenTable;
  if (c->SourceQuery() != nullptr) return copyFromSource(a);
  std::int16_t p = a->Append();
  if (p < 0) return p;
  try {
    c->ExecuteAssignment();
    p = a->Post();
  } catch (const EVuvEngine& e) {
    a->Cancel();
    return recordWriteError(e);
  } catch (...) {
    a->Cancel();
    throw;
  }
  // A refused post (a unique key, a check) leaves no half-written record behind either.
  if (p < 0) {
    a->Cancel();
    return p;
  }
  return 1;
}

std::int32_t TVuvInsertCommand::copyFromSource(TVuvAccessor* Target) {
  TVuvSqlInsertCommand* c = SqlInsertCommand();
  TVuvSqlTableTerm* t = c->SourceQuery()->TableExpression()->TableTerm();
  TVuvRelation* target = Target->Relation();
  // A plain source is read from its table, its result's columns standing for their table columns.
  std::vector<std::int16_t> fields;
  const TVuvAccessor* table = plainSourceTable(FSubCommands.get(), target, fields);
  const TVuvRltnIdx sourceIdx =
      table != nullptr ? table->RltnIdx()
      : t != nullptr && t->TablePrimitive() != nullptr ? FCatalog->FindRltnIdx(t->TablePrimitive()->InternalName())
                                                       : 0;
  // The rows are copied through a cursor, which reads in a session of the catalog.
  auto* session = dynamic_cast<TVuvLocalSession*>(GetSessionOfHdl(FCatalog->Handle()));
  if (session == nullptr) return recordError(engine::errNotSupported, u"INSERT ... SELECT outside a local session");
  if (sourceIdx <= 0) return flat::errCannotOpenTable;
  // Entry k of the list names the source column that target column k + 1 receives: the
  // source's columns come in the order of the INSERT's column list.
  TColumnList columns(static_cast<std::size_t>(target->ColumnCount()), 0);
  for (std::int32_t i = 0; i < c->ColumnCount(); ++i) {
    const String name = c->GetColumnName(i);
    const std::int16_t column = target->FindColumn(name, false);
    if (column <= 0) {
      recordError(engine::errUnknownIdentifier, name);
      return flat::errUnknownColumn;
    }
    const auto value = static_cast<std::int16_t>(i + 1);
    columns[static_cast<std::size_t>(column - 1)] =
        table == nullptr ? value : static_cast<std::size_t>(value) < fields.size() ? fields[static_cast<std::size_t>(value)] : 0;
  }
  TVuvCursor source(0, session, sourceIdx, u"InsertCommand_Source");
  const std::int16_t opened = source.Open();
  if (opened < 0) return opened;
  const std::int32_t copied = source.ExportInto(Target, String(), columns, 1, false, nullptr);
  source.Close();
  return copied;
}

// ---- UPDATE --------------------------------------------------------------------------------

std::int16_t TVuvUpdateCommand::SplitCommands() {
  TVuvSqlUpdateCommand* c = SqlUpdateCommand();
  restoreWrittenTree();
  if (conditionHoldsSubQuery(c->SearchCondition())) FWrittenCondition = writtenCopy(c->SearchCondition());
  splitWhere(c->SearchCondition());
  for (std::int32_t i = 0; i < c->SubQueryCount(); ++i) {
    if (c->GetSubQuery(i) == nullptr) continue;
    FWrittenSubQueries.resize(static_cast<std::size_t>(c->SubQueryCount()));
    FWrittenSubQueries[static_cast<std::size_t>(i)] = writtenCopy(c->GetSubQuery(i));
    AddSubCommand(c->ReplaceSubquery(i, nullptr), c);
  }
  return FSubCommands ? FSubCommands->SplitCommands() : 0;
}

void TVuvUpdateCommand::Unprepare() {
  TVuvWriteCommand::Unprepare();
  restoreWrittenTree();
}

void TVuvUpdateCommand::restoreWrittenTree() {
  TVuvSqlUpdateCommand* c = SqlUpdateCommand();
  if (FWrittenCondition) c->SetSearchCondition(std::move(FWrittenCondition));
  // A SET sub-query's place held the name of its result since the split.
  for (std::size_t i = 0; i < FWrittenSubQueries.size(); ++i) {
    if (!FWrittenSubQueries[i]) continue;
    const auto at = static_cast<std::int32_t>(i);
    c->ReplaceExpression(at, nullptr);
    static_cast<void>(c->ReplaceSubquery(at, std::move(FWrittenSubQueries[i])));
  }
  FWrittenSubQueries.clear();
}

void TVuvUpdateCommand::ReplaceSplitTableNames() {
  TVuvSqlUpdateCommand* c = SqlUpdateCommand();
  std::int32_t counter = 0;
  renameCondition(c->SearchCondition(), counter);
  for (std::int32_t i = 0; i < c->ExpressionCount(); ++i) {
    if (c->GetExpression(i) != nullptr) continue;
    const String name = GetSubResultName(counter);
    TVuvRelation* result = FCatalog->FindRelation(name);
    ++counter;
    if (result == nullptr || result->ColumnCount() < 1) continue;
    c->ReplaceExpression(i, TVuvExpression::CreateFactor(
                                TVuvSimpleFactor::CreateColumnReference(name + u"." + result->GetFieldName(1))));
  }
}

std::int16_t TVuvUpdateCommand::OpenTables() {
  std::int16_t r = TVuvWriteCommand::OpenTables();
  if (r < 0) return r;
  for (std::int32_t i = 0; i < SubCommandCount(); ++i) {
    auto* q = dynamic_cast<VuvStatement::TVuvQuery*>(FSubCommands->GetCommand(i));
    TVuvRelation* result = q ? FCatalog->GetRelation(q->ResultRltnIdx()) : nullptr;
    if (result == nullptr) {
      recordError(engine::errNotSupported, GetSubResultName(i));
      return flat::errCannotOpenTable;
    }
    static_cast<void>(FAccessors->AddAccessor(std::make_unique<TVuvAccessor>(result, kSubResultAccessorTag)));
  }
  return 0;
}

std::int32_t TVuvUpdateCommand::Execute() {
  std::int32_t r = TVuvWriteCommand::Execute();
  if (r < 0) return r;
  TVuvAccessor* a = targetAccessor();
  if (a == nullptr) return flat::errCannotOpenTable;
  if (a->Relation()->RecordCount() == 0) return 0;
  TVuvSqlUpdateCommand* c = SqlUpdateCommand();
  readInRecordOrder(a);
  if (TVuvSearchCondition* where = c->SearchCondition()) {
    r = EvaluateFulltextPredicates(where);
    if (r < 0) return r;
    // The records to change are fixed before the first change: a change that moves a record
    // along the index the condition reads by must not bring it round again.
    a->SetBookmarks(selectRecords(where));
    a->SetAccess(kBookmarkSortNo, false);
  }
  // The SET sub-queries (WHERE's were answered when the records were chosen): one that reads
  // the record being changed runs again for every record, after the records changed before
  // it; any other once, before the first change.
  std::vector<std::pair<VuvStatement::TVuvQuery*, bool>> values;
  for (std::int32_t i = FWhereSubCommands; i < SubCommandCount(); ++i)
    if (auto* q = dynamic_cast<VuvStatement::TVuvQuery*>(FSubCommands->GetCommand(i)))
      values.emplace_back(q, q->SqlQuery()->IsCorrelated());
  std::int32_t count = 0;
  std::int16_t move = 0;
  a->ToBoT();
  try {
    bool first = true;
    for (move = a->First(); move == 0; move = a->Next(), first = false) {
      if (!values.empty()) c->UpdateOuterReferences();
      for (auto [q, correlated] : values) {
        // One that ran before the first change is only read from its first row.
        const bool run = correlated || q->SqlQuery()->MustRecalc();
        if (!run && !first) continue;
        TVuvAccessor* sub = FAccessors->GetAccessor(q->ResultRltnIdx());
        if (sub != nullptr) sub->ToBoT();
        if (run) q->SqlQuery()->Recalc();
        if (sub != nullptr) sub->First();
      }
      if (a->Edit() < 0) {
        move = flat::errTableNotAccessible;
        break;
      }
      std::int16_t p = 0;
      try {
        c->ExecuteAssignment();
      } catch (const EVuvEngine& e) {
        recordWriteError(e);
        p = -1;
      }
      if (p == 0) p = a->Post();
      if (p < 0) {
        a->Cancel();
        move = flat::errCannotWriteRecord;
        break;
      }
      ++count;
    }
  } catch (...) {
    if (a->EditState() != esBrowse) a->Cancel();
    readInRecordOrder(a);
    throw;
  }
  readInRecordOrder(a);
  return move == kEndOfRecords ? count : move;
}

// ---- DELETE --------------------------------------------------------------------------------

namespace {

// Puts record numbers in descending order. Numbers that lie densely (one in 64 of the numbers
// up to the highest, and more) are ordered through a bit per number, one pass over the
// numbers and one over the bits instead of a comparison sort; numbers that lie sparsely, that
// repeat or that are not positive are sorted.
void highestFirst(std::vector<std::int32_t>& Records) {
  std::int32_t highest = 0;
  bool positive = true;
  for (const std::int32_t r : Records) {
    highest = std::max(highest, r);
    positive = positive && r > 0;
  }
  const std::size_t words = static_cast<std::size_t>(highest) / 64 + 1;
  if (Records.size() < 2 || !positive || words > Records.size()) {
    std::sort(Records.begin(), Records.end(), std::greater<>());
    return;
  }
  std::vector<std::uint64_t> bits(words, 0);
  for (const std::int32_t r : Records) {
    std::uint64_t& word = bits[static_cast<std::size_t>(r) / 64];
    const std::uint64_t bit = std::uint64_t{1} << (static_cast<unsigned>(r) % 64);
    if ((word & bit) != 0) {
      std::sort(Records.begin(), Records.end(), std::greater<>());
      return;
    }
    word |= bit;
  }
  std::size_t at = 0;
  for (std::size_t w = words; w-- > 0;) {
    for (std::uint64_t word = bits[w]; word != 0;) {
      const int top = 63 - std::countl_zero(word);
      Records[at++] = static_cast<std::int32_t>(w * 64 + static_cast<std::size_t>(top));
      word &= ~(std::uint64_t{1} << top);
    }
  }
}

}  // namespace


std::int16_t TVuvDeleteCommand::SplitCommands() {
  TVuvSqlDeleteCommand* c = SqlDeleteCommand();
  restoreWrittenTree();
  if (conditionHoldsSubQuery(c->SearchCondition())) FWrittenCondition = writtenCopy(c->SearchCondition());
  splitWhere(c->SearchCondition());
  return FSubCommands ? FSubCommands->SplitCommands() : 0;
}

void TVuvDeleteCommand::Unprepare() {
  TVuvWriteCommand::Unprepare();
  restoreWrittenTree();
}

void TVuvDeleteCommand::restoreWrittenTree() {
  if (FWrittenCondition) SqlDeleteCommand()->SetSearchCondition(std::move(FWrittenCondition));
}

void TVuvDeleteCommand::ReplaceSplitTableNames() {
  std::int32_t counter = 0;
  renameCondition(SqlDeleteCommand()->SearchCondition(), counter);
}

std::int32_t TVuvDeleteCommand::Execute() {
  std::int32_t r = TVuvWriteCommand::Execute();
  if (r < 0) return r;
  TVuvAccessor* a = targetAccessor();
  if (a == nullptr) return flat::errCannotOpenTable;
  TVuvSearchCondition* where = SqlDeleteCommand()->SearchCondition();
  if (where == nullptr) {
    r = a->Relation()->ClearDat();
    return r < 0 ? flat::errCannotExecuteSql : r;
  }
  r = EvaluateFulltextPredicates(where);
  if (r < 0) return r;
  std::unique_ptr<TVuvBookmarkList> list = selectRecords(where);
  std::vector<std::int32_t> records;
  records.reserve(static_cast<std::size_t>(list->Count()));
  for (std::int32_t i = list->FindFirst(); i >= 0; i = list->FindNext(i)) records.push_back(list->GetItem(i));
  // The highest record number first: a table that fills a gap with its last record then
  // never moves a record that is still to be deleted.
  highestFirst(records);
  std::int32_t deleted = 0;
  std::int16_t failure = 0;
  std::unique_ptr<EVuvEngine> firstFailure;
  TVuvServices* services = FCatalog->Services();
  // Under a write lock held around the statement, the index items of the records go at the
  // end, index by index in key order.
  TVuvBulkDelete batch(records.size() > 1 ? dynamic_cast<TVuvBaseTable*>(a->Relation()) : nullptr, FCatalog,
                       records.size());
  const auto fail = [&](std::int16_t Code) {
    if (failure != 0) return;
    failure = Code;
    firstFailure = services->CreateLastErrorExc();
  };
  for (const std::int32_t recNo : records) {
    std::int16_t d = a->GotoRecord(recNo) < 0 ? services->SetLastError(engine::errRecordNotFound, {IntToStr(recNo)})
                                               : a->DeleteRecord();
    if (d >= 0) ++deleted;
    else fail(d);
  }
  if (batch.Running()) {
    const std::int16_t f = batch.Finish();
    if (f < 0) fail(f);
  }
  a->ToBoT();
  if (failure < 0) {
    // Every matching record was tried; the first refusal is the one reported.
    if (firstFailure) services->SetLastError(*firstFailure);
    return flat::errCannotExecuteSql;
  }
  return deleted;
}
