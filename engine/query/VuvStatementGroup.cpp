// Grouping queries: a selection sorted by its grouping columns fills an intermediate result,
// and one pass over it writes one row per group (aggregates accumulated over the group's rows)
// or one row per distinct row into a temporary table of the query's own.

#include <algorithm>

#include "engine/query/TplDatabase.h"
#include "engine/query/VuvEngErrors.h"
#include "engine/query/VuvResultSet.h"
#include "engine/query/VuvStatement.h"
#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvServices.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvAccessorSet.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvRelation.h"

namespace {

constexpr std::uint16_t kIntermediateRights = 271;

// Calls ResetAggregations on every SQL function node of the tree it walks.
class TVuvResetAggregationsVisitor : public TVuvSyntaxNodeVisitor {
 public:
  bool PerformOperation(TObject* Node) override {
    if (auto* f = dynamic_cast<TVuvFunction*>(Node)) f->ResetAggregations();
    return true;
  }
};

// Calls CalcAggregations on every SQL function node of the tree it walks.
class TVuvCalcAggregationsVisitor : public TVuvSyntaxNodeVisitor {
 public:
  bool PerformOperation(TObject* Node) override {
    if (auto* f = dynamic_cast<TVuvFunction*>(Node)) f->CalcAggregations();
    return true;
  }
};

// Memo, blob, relation and wide-memo columns are not calculated into a group's row.
bool isLongColumn(std::int16_t ColumnType) {
  return ColumnType == ctMemo || ColumnType == ctBlob || ColumnType == ctRelation || ColumnType == ctWideMemo;
}

// Walks every select element and the HAVING condition with the visitor.
void visitAggregates(TVuvSqlSelectExpression* Select, TVuvSyntaxNodeVisitor& Visitor) {
  for (std::int32_t i = 0; i < Select->SelectElementCount(); ++i)
    if (TVuvExpression* e = Select->GetSelectElement(i)->ScalarExpression()) e->TraverseDepthFirst(&Visitor);
  if (TVuvSearchCondition* h = Select->HavingCondition()) h->TraverseDepthFirst(&Visitor);
}

}  // namespace

namespace VuvStatement {

std::int16_t TVuvQuery::prepareGrouping(TVuvSqlSelectExpression* Select, TVuvSqlVariableList* Parameters,
                                        const String& GroupPositions) {
  FQueryType = tqtGrouping;
  FGroupPositions = GroupPositions;
  const bool aggregated = Select->IsAggregated() || Select->GroupByExpressionCount() > 0;

  // The selection: one calculated column per plain element, sorted by the grouping columns.
  auto selection = std::make_unique<TVuvResultSet>(FCatalog, FCatalog->CalcTemporaryTableName(u"SimpleResultSet"));
  selection->SetRights(kIntermediateRights);
  selection->SetVariables(Parameters);
  std::vector<std::unique_ptr<TVuvColumnDef>> defs;
  TVuvColumnOrigins origins;
  std::int16_t r = makeColumnDefs(Select, true, selection->Variables(), defs, origins);
  if (r < 0) return releaseResult(std::move(selection));
  try {
    selection->SetSchema(std::move(defs), std::move(origins));
    selection->SetAccessors(std::move(FAccessors));
    InitNodes(selection->Variables());
    if (aggregated && !GroupPositions.empty() && selection->SetSortOrder(GroupPositions) < 0)
      return releaseResult(std::move(selection));
    if (selection->Open(false) < 0) return releaseResult(std::move(selection));
  } catch (const EVuvEngine& e) {
    recordError(e);
    return releaseResult(std::move(selection));
  }
  std::unique_ptr<TVuvRelation> owned = std::move(selection);
  const TVuvRltnIdx idx = FCatalog->AddRelation(owned);
  if (idx <= 0) return releaseResult(std::unique_ptr<TVuvResultSet>(static_cast<TVuvResultSet*>(owned.release())));
  FIntermediateResultSet = FCatalog->GetRelation(idx);
  FIntermediateResultSet->Temporary = true;
  // Held like the result, so that a sweep of unneeded temporary tables (a table handle on the
  // result being deleted) leaves it to the statement.
  FIntermediateAccessor = std::make_unique<TVuvAccessor>(FIntermediateResultSet, u"Statement_IntermediateHolder");

  // The result: one column per element, aggregates included, in a table of its own.
  std::vector<std::unique_ptr<TVuvColumnDef>> resultDefs;
  TVuvColumnOrigins resultOrigins;
  r = makeColumnDefs(Select, false, nullptr, resultDefs, resultOrigins);
  if (r < 0) return r;
  TVuvColumnDefs columns;
  for (auto& d : resultDefs) {
    d->BaseRltnIdx = 0;
    d->BaseFieldNo = 0;
    columns.Add(std::move(d));
  }
  const TVuvRltnIdx result = FCatalog->CreateAndOpenTempTable(FCatalog->CalcTemporaryTableName(u"GroupResultSet"), columns);
  if (result <= 0) return result < 0 ? static_cast<std::int16_t>(result) : recordError(engine::errUnknown, String());
  FResultSet = FCatalog->GetRelation(result);
  return 0;
}

std::int32_t TVuvQuery::executeGrouping() {
  TVuvSqlSelectExpression* select = selectExpression();
  if (select == nullptr || FIntermediateResultSet == nullptr || FResultSet == nullptr) return flat::errCannotExecuteSql;
  if (select->IsAggregated() || select->GroupByExpressionCount() > 0) return executeAggregation(select);
  return executeDistinct(select);
}

std::int16_t TVuvQuery::emitGroupRow(TVuvSqlSelectExpression* Select, TVuvAccessor& Target) {
  std::int16_t r = Target.Append();
  if (r < 0) return r;
  std::int16_t column = 0;
  for (std::int32_t i = 0; i < Select->SelectElementCount(); ++i) {
    TVuvExpression* e = Select->GetSelectElement(i)->ScalarExpression();
    if (e == nullptr) continue;
    ++column;
    const TVuvColumnDef* def = Target.Relation()->GetColumnDef(column);
    if (isLongColumn(def->ColumnType()) || e->DataType() == nullptr) continue;
    TVuvDataValue v;
    TVuvDataType::InitValue(v);
    e->Calculate(v);
    const TVuvDataType* type = e->DataType();
    r = Target.SetValue(column, v, type);
    type->DoneValue(v);
    if (r < 0) {
      Target.Cancel();
      return r;
    }
  }
  if (TVuvSearchCondition* having = Select->HavingCondition(); having != nullptr && !having->Evaluate()) {
    Target.Cancel();
    return 0;
  }
  r = Target.Post();
  if (r < 0) Target.Cancel();
  return r < 0 ? r : 1;
}

std::int32_t TVuvQuery::executeAggregation(TVuvSqlSelectExpression* Select) {
  TVuvRelation* source = FIntermediateResultSet;
  TVuvRelation* result = FResultSet;
  const std::int32_t top = Select->TopCount();
  const bool ordered = SqlQuery()->SortOrder().Count() > 0;

  std::unique_ptr<TVuvSortDef> key;
  if (!FGroupPositions.empty() && source->CalcIndexDefinition(FGroupPositions, false, key) < 0)
    return flat::errCannotExecuteSql;
  if (result->ClearDat() < 0) return flat::errCannotExecuteSql;

  // The result's order: its ORDER BY, else its first column; made once, found again later.
  TVuvIndexNo orderIndex = -1;
  for (TVuvIndexNo i = result->FirstIndexNo(); i <= result->LastIndexNo() && orderIndex < 0; ++i)
    if (TVuvIndexFile* f = result->GetIndexFile(i); f != nullptr && CollateCompareNames(f->Name(), result->Name()) == 0)
      orderIndex = i;
  if (orderIndex < 0) {
    std::int16_t made;
    if (ordered) {
      std::unique_ptr<TVuvSortDef> def;
      if (sortDefinitionFromOrder(result, def) < 0) return flat::errCannotExecuteSql;
      def->SetName(result->Name());
      made = result->CreateIndex(def.get(), 0, nullptr);
    } else {
      made = result->CreateIndex(result->Name(), u"$1", false, 0, nullptr);
    }
    if (made < 0) return flat::errCannotExecuteSql;
    orderIndex = made;
  }
  FLiveResultIndexNo = static_cast<std::int8_t>(orderIndex);

  if (source->WaitRead() < 0) return flat::errTableNotAccessible;
  std::int32_t outcome = 0;
  bool postFailed = false;
  try {
    TVuvResetAggregationsVisitor reset;
    TVuvCalcAggregationsVisitor accumulate;
    TVuvAccessor rows(source, u"Grouping");
    TVuvAccessor target(result, u"GroupResult");
    const std::int32_t keySize = key ? std::max<std::int32_t>(key->Size(), 16) : 16;
    std::vector<std::uint8_t> previousKey(static_cast<std::size_t>(keySize) + 16, 0), currentKey(previousKey.size(), 0);
    auto* previous = reinterpret_cast<PVuvLongIndexInfo>(previousKey.data());
    auto* current = reinterpret_cast<PVuvLongIndexInfo>(currentKey.data());
    auto keyOf = [&](PVuvLongIndexInfo Into) {
      if (key && key->LevelCount > 0) source->CalcIndexInfo(rows.RecordPtr(), key.get(), rows.RecordNo(), Into);
    };
    auto emit = [&]() {
      const std::int16_t posted = emitGroupRow(Select, target);
      if (posted < 0) {
        FCatalog->Services()->SetLastError(static_cast<std::int16_t>(-posted), String());
        postFailed = true;
      }
    };
    auto full = [&]() { return top > 0 && !ordered && result->RecordCount() >= top; };

    visitAggregates(Select, reset);
    if (rows.First() != 0) {
      if (Select->GroupByExpressionCount() == 0) emit();
    } else {
      rows.UpdateRecBuf();
      visitAggregates(Select, accumulate);
      keyOf(previous);
      bool stopped = false;
      while (!stopped && rows.Next() == 0) {
        rows.UpdateRecBuf();
        keyOf(current);
        if (key && key->LevelCount > 0 && !source->IsSameIndexKey(previous, current, key.get())) {
          // The group ended with the row before: its row is written while that row is current.
          rows.Prior();
          rows.UpdateRecBuf();
          emit();
          if (full()) {
            stopped = true;
            break;
          }
          rows.Next();
          rows.UpdateRecBuf();
          visitAggregates(Select, reset);
        }
        visitAggregates(Select, accumulate);
        std::swap(previous, current);
      }
      if (!stopped && !full()) {
        rows.Last();
        rows.UpdateRecBuf();
        emit();
      }
    }
    if (top > 0 && ordered) outcome = keepFirstRows(result, orderIndex, top);
  } catch (const EVuvEngine& e) {
    recordError(e);
    outcome = flat::errCannotExecuteSql;
  } catch (const std::exception& e) {
    recordError(engine::errUnknown, rtl::fromUtf8(e.what()));
    outcome = flat::errCannotExecuteSql;
  }
  result->Flush(1);
  source->EndRead();
  if (outcome < 0) return outcome;
  return postFailed ? flat::errCannotExecuteSql : 0;
}

std::int32_t TVuvQuery::keepFirstRows(TVuvRelation* Result, TVuvIndexNo OrderIndex, std::int32_t Count) {
  // Only the first rows in the result's order stay: every reading of the result, by its
  // order or by record number, sees those rows alone.
  TVuvAccessor walk(Result, u"GroupTop");
  walk.SetAccess(tatIndex, OrderIndex, false);
  std::vector<std::int32_t> extra;
  std::int32_t seen = 0;
  for (std::int16_t r = walk.First(); r == 0; r = walk.Next())
    if (++seen > Count) extra.push_back(walk.RecordNo());
  std::sort(extra.rbegin(), extra.rend());
  for (std::int32_t recNo : extra) {
    walk.SetAccess(tatRecordNo, -1, false);
    if (walk.GotoRecord(recNo) != 0) continue;
    const std::int16_t r = walk.DeleteRecord();
    if (r < 0) return flat::errCannotExecuteSql;
  }
  return 0;
}

std::int32_t TVuvQuery::executeDistinct(TVuvSqlSelectExpression* Select) {
  TVuvRelation* source = FIntermediateResultSet;
  TVuvRelation* result = FResultSet;
  if (result->ClearDat() < 0) return flat::errCannotExecuteSql;

  // The unique order: the ORDER BY items first, then every other indexable column.
  if (FLiveResultIndexNo < 0) {
    auto def = std::make_unique<TVuvSortDef>();
    def->IsUnique = true;
    std::vector<bool> used(static_cast<std::size_t>(result->ColumnCount()) + 1, false);
    auto addLevel = [&](std::int16_t Column, bool Descending) -> std::int16_t {
      const TVuvColumnDef* c = result->GetColumnDef(Column);
      if (isLongColumn(c->ColumnType())) return recordError(engine::errDataFieldWrongType, c->Name);
      // A key cut to fewer levels would take rows that differ for repeats.
      if (def->LevelCount >= kMaxSortLevels) return recordError(engine::errNotSupported, u"DISTINCT over more than 256 columns");
      TVuvSortLevel& level = def->Items[def->LevelCount++];
      level.ColumnNo = Column;
      level.ColumnType = static_cast<std::uint8_t>(c->ColumnType());
      level.Size = static_cast<std::int16_t>(c->Size);
      level.Descending = Descending;
      used[static_cast<std::size_t>(Column)] = true;
      return 0;
    };
    const TVuvSqlSortSpecificationList& order = SqlQuery()->SortOrder();
    for (std::int32_t i = 0; i < order.Count(); ++i) {
      const TVuvSqlSortSpecification* item = order.GetItem(i);
      const String name = item->ColumnNameOrIdx();
      std::int16_t column = result->FindColumn(name, false);
      if (column <= 0) {
        bool number = !name.empty() && name.size() < 6;
        for (char16_t ch : name) number = number && ch >= u'0' && ch <= u'9';
        column = number ? static_cast<std::int16_t>(std::stoi(rtl::toUtf8(name))) : 0;
      }
      if (column < 1 || column > result->ColumnCount()) return recordError(engine::errUnknownIdentifier, name);
      if (used[static_cast<std::size_t>(column)]) continue;
      if (const std::int16_t r = addLevel(column, !item->Asc()); r < 0) return r;
    }
    for (std::int16_t c = 1; c <= result->ColumnCount(); ++c) {
      if (used[static_cast<std::size_t>(c)] || isLongColumn(result->GetColumnDef(c)->ColumnType())) continue;
      if (const std::int16_t r = addLevel(c, false); r < 0) return r;
    }
    def->SetSize(CalcIndexInfoSize(def.get(), result->Level()));
    const std::int16_t made = result->CreateTempIndex(std::move(def));
    if (made < 0) return made;
    FLiveResultIndexNo = static_cast<std::int8_t>(made);
  }

  const std::int32_t top = Select->TopCount();
  std::int32_t outcome = 0;
  try {
    TVuvAccessor target(result, u"ResultSet");
    TVuvAccessor rows(source, u"IntermediateResult");
    for (std::int16_t r = rows.First(); r == 0 && (top <= 0 || result->RecordCount() < top); r = rows.Next()) {
      rows.UpdateRecBuf();
      const std::int16_t posted = emitGroupRow(Select, target);
      if (posted == -engine::errNotUnique) continue;
      if (posted < 0) {
        FCatalog->Services()->SetLastError(static_cast<std::int16_t>(-posted), String());
        outcome = flat::errCannotExecuteSql;
        break;
      }
    }
  } catch (const EVuvEngine& e) {
    outcome = recordError(e);
  } catch (const std::exception& e) {
    outcome = recordError(engine::errUnknown, rtl::fromUtf8(e.what()));
  }
  result->Flush(1);
  return outcome;
}

}  // namespace VuvStatement
