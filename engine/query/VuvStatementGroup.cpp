// Grouping queries: a selection sorted by its grouping columns fills an intermediate result,
// and one pass over it writes one row per group (aggregates accumulated over the group's rows)
// or one row per distinct row into a temporary table of the query's own.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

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

// Collects every SQL function node of the trees it walks, in the order of the walk: the
// aggregation steps then run over the list, without a walk and a type test per row.
class TVuvAggregateCollector : public TVuvSyntaxNodeVisitor {
 public:
  std::vector<TVuvFunction*> Functions;
  bool PerformOperation(TObject* Node) override {
    if (auto* f = dynamic_cast<TVuvFunction*>(Node)) Functions.push_back(f);
    return true;
  }
};

// Collects the table columns that the trees it walks read; false in Readable once one of them
// reads a value of another query.
class TVuvColumnCollector : public TVuvSyntaxNodeVisitor {
 public:
  std::vector<std::pair<TVuvAccessor*, std::int16_t>> Columns;
  bool Readable = true;
  bool PerformOperation(TObject* Node) override {
    if (auto* f = dynamic_cast<TVuvSimpleFactor*>(Node)) {
      if (f->IsColumnName()) Columns.emplace_back(f->Accessor(), f->FieldNo());
      else if (f->IsOuterReference()) Readable = false;
    }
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
    // The aggregates are calculated from the tables where each row read leaves them.
    selection->SetRowsCarried(false);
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
    d->Name = TemporaryColumnName(d->Name);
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
  const bool aggregated = select->IsAggregated() || select->GroupByExpressionCount() > 0;
  if (aggregated) {
    const std::int32_t streamed = executeStreamedAggregation(select);
    if (streamed != kNotStreamed) return streamed;
  }
  const std::int32_t r = runSelection(FIntermediateResultSet);
  if (r < 0) return r;
  return aggregated ? executeAggregation(select) : executeDistinct(select);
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
  TVuvSearchCondition* having = Select->HavingCondition();
  // A sub-query of HAVING that reads a column of this query reads the group's value: the
  // tables stand on the group's last row now, not on the row the reading left them at.
  if (having != nullptr) SqlQuery()->UpdateOuterReferences();
  if (having != nullptr && !having->Evaluate()) {
    Target.Cancel();
    return 0;
  }
  r = Target.Post();
  if (r < 0) Target.Cancel();
  return r < 0 ? r : 1;
}

std::int32_t TVuvQuery::openGroupTable(TVuvSqlSelectExpression* Select, std::unique_ptr<TVuvSortDef>& Key, TVuvIndexNo& OrderIndex) {
  TVuvRelation* source = FIntermediateResultSet;
  TVuvRelation* result = FResultSet;
  const bool ordered = SqlQuery()->SortOrder().Count() > 0;
  Key.reset();
  if (!FGroupPositions.empty() && source->CalcIndexDefinition(FGroupPositions, false, Key) < 0)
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
      if (sortDefinitionFromOrder(result, def, Select) < 0) return flat::errCannotExecuteSql;
      def->SetName(result->Name());
      made = result->CreateIndex(def.get(), 0, nullptr);
    } else {
      made = result->CreateIndex(result->Name(), u"$1", false, 0, nullptr);
    }
    if (made < 0) return flat::errCannotExecuteSql;
    orderIndex = made;
  }
  FLiveResultIndexNo = static_cast<std::int8_t>(orderIndex);
  OrderIndex = orderIndex;
  return 0;
}

std::int32_t TVuvQuery::executeStreamedAggregation(TVuvSqlSelectExpression* Select) {
  auto* source = dynamic_cast<TVuvResultSet*>(FIntermediateResultSet);
  TVuvRelation* result = FResultSet;
  if (source == nullptr || source->Plan() == nullptr || source->Plan()->RelationTree() == nullptr)
    return kNotStreamed;
  std::unique_ptr<TVuvSortDef> key;
  if (!FGroupPositions.empty() && source->CalcIndexDefinition(FGroupPositions, false, key) < 0)
    return flat::errCannotExecuteSql;
  const bool grouped = key && key->LevelCount > 0;
  // Without grouping columns every row belongs to the one group; with them the rows come
  // group after group where an index over the grouping columns gives them; else each group's
  // running values are kept in memory (every aggregate a standard SQL function).
  TVuvAggregateCollector collector;
  visitAggregates(Select, collector);
  const std::vector<TVuvFunction*>& functions = collector.Functions;
  const bool hashed = grouped && !source->ReadsGroupedBy(key.get());
  std::vector<TSqlStdFunction*> aggregates;
  if (hashed) {
    if (FMemoryGroupLimit <= 0) return kNotStreamed;
    for (TVuvFunction* f : functions) {
      if (!f->IsAggregation()) continue;
      auto* sqlFunction = dynamic_cast<TSqlStdFunction*>(f);
      if (sqlFunction == nullptr) return kNotStreamed;
      aggregates.push_back(sqlFunction);
    }
  }
  if (TVuvSqlSelectExpression* select = selectExpression(); select != nullptr && select->SearchCondition() != nullptr) {
    const std::int16_t r = EvaluateFulltextPredicates(select->SearchCondition());
    if (r < 0) return r;
  }
  TVuvIndexNo orderIndex = -1;
  if (const std::int32_t r = openGroupTable(Select, key, orderIndex); r < 0) return r;

  // Where the grouping index holds every column the rows are read for (the selection, WHERE
  // and the aggregates' arguments), the rows come from its entries and no record is read:
  // a group's own row is written after the table went back to that row's record.
  TVuvAccessor* keyOnly = grouped ? keyOnlyReader(Select, source) : nullptr;
  struct KeyOnlyOff {
    TVuvAccessor* A;
    ~KeyOnlyOff() {
      if (A) A->SetKeyOnlyReading(TVuvAccessor::kNoIndex);
    }
  } keyOnlyOff{keyOnly};

  const std::int32_t top = Select->TopCount();
  const bool ordered = SqlQuery()->SortOrder().Count() > 0;
  // COUNT of a column read in place (a whole number or a text, whose null is its null byte)
  // or of a whole number literal is counted here for each row, and the count is added to the
  // function's running value before anything reads, moves or resets that value: a byte test
  // per row instead of the function's general step. Every other function takes its step.
  struct TCounted {
    TSqlStdFunction* Function;
    TVuvAccessor* Accessor;  // none: every row counts
    std::int32_t NullAt;     // the column's null byte in the record; -1: never null
    std::int64_t Pending;
  };
  std::vector<TCounted> counted;
  std::vector<TVuvFunction*> stepped;
  for (TVuvFunction* f : functions) {
    auto* count = dynamic_cast<TSqlStdFunction*>(f);
    const TVuvSimpleFactor* factor = count != nullptr && count->SqlFunction() == sftCount && count->ArgumentCount() == 1 &&
                                             count->AggregationType(0) != nullptr
                                         ? count->GetArgument(0)->BareFactor()
                                         : nullptr;
    if (factor != nullptr && factor->IsLiteral() && factor->LiteralColumnType() == ctInteger &&
        factor->DataType() != nullptr && factor->DataType()->ColumnType() == ctInteger) {
      counted.push_back({count, nullptr, -1, 0});
      continue;
    }
    if (factor != nullptr && factor->IsColumnName() && factor->Accessor() != nullptr && factor->ColumnPosition() >= 0 &&
        factor->Accessor()->Relation()->Level() >= 6) {
      const TVuvColumnDef* c = factor->Accessor()->Relation()->GetColumnDef(factor->FieldNo());
      const std::int16_t type = c->ColumnType();
      const bool plain = type == ctByte || type == ctSmallInt || type == ctInteger || type == ctBigInt ||
                         type == ctString || type == ctWideString;
      if (plain && c->DataType == factor->DataType() && (c->HasNullByte() || !c->DataType->Nullable())) {
        counted.push_back({count, factor->Accessor(), c->HasNullByte() ? factor->ColumnPosition() : -1, 0});
        continue;
      }
    }
    stepped.push_back(f);
  }
  auto flushCounts = [&counted] {
    for (TCounted& c : counted) {
      if (c.Pending == 0) continue;
      TVuvDataValue state[2];
      TVuvDataType::InitValue(state[0]);
      TVuvDataType::InitValue(state[1]);
      c.Function->SwapAggregationState(state);
      const TVuvDataType* t = c.Function->AggregationType(0);
      const std::int64_t n = c.Pending;
      c.Pending = 0;
      try {
        t->SetInteger(state[0], t->GetInteger(state[0]) + n);
      } catch (...) {
        c.Function->SwapAggregationState(state);
        throw;
      }
      c.Function->SwapAggregationState(state);
    }
  };
  auto resetAll = [&functions, &counted] {
    for (TVuvFunction* f : functions) f->ResetAggregations();
    for (TCounted& c : counted) c.Pending = 0;
  };
  auto accumulateAll = [&stepped, &counted] {
    for (TVuvFunction* f : stepped) f->CalcAggregations();
    for (TCounted& c : counted) {
      if (c.Accessor == nullptr || c.NullAt < 0) {
        ++c.Pending;
        continue;
      }
      const std::uint8_t* record = c.Accessor->RecordPtr();
      if (record == nullptr) c.Function->CalcAggregations();
      else if (record[c.NullAt] != 0) ++c.Pending;
    }
  };

  std::int32_t outcome = 0;
  bool failed = false;      // a step failed: the statement answers -60
  bool postFailed = false;  // a group's row was refused
  bool outOfOrder = false;  // the rows turned out not to come group after group
  bool stopped = false;     // TOP's groups are all written
  bool any = false;
  int direction = 0;  // 1 when the keys rise from group to group, -1 when they fall
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(source->RecordSize()) + 1, 0);
  const std::int32_t keySize = key ? std::max<std::int32_t>(key->Size(), 16) : 16;
  std::vector<std::uint8_t> previousKey(static_cast<std::size_t>(keySize) + 16, 0), currentKey(previousKey.size(), 0);
  auto* previous = reinterpret_cast<PVuvLongIndexInfo>(previousKey.data());
  auto* current = reinterpret_cast<PVuvLongIndexInfo>(currentKey.data());
  // The bytes a key's levels may fill behind its record number (both buffers start zeroed).
  const std::size_t keyBytes = static_cast<std::size_t>(keySize);
  std::vector<std::int32_t> lastRow, thisRow;

  // The grouping columns' stored bytes in the selection's row: equal bytes are equal values,
  // so a row whose bytes are those of the row before (or of a group met before) belongs to
  // that group without its key being made. Bytes that differ may still be one key (a
  // collation, a text's unused tail): only then is the key made and compared.
  struct TPiece {
    std::size_t Position, Size;
  };
  std::vector<TPiece> pieces;
  std::size_t pieceBytes = 0;
  if (grouped && !key->IsCalculated) {
    for (int i = 0; i < key->LevelCount; ++i) {
      const TVuvSortLevel& level = key->Items[i];
      const TVuvColumnDef* c =
          level.ColumnNo >= 1 && level.ColumnNo <= source->ColumnCount() ? source->GetColumnDef(level.ColumnNo) : nullptr;
      if (c == nullptr || level.ColumnType == kLinkLevelType || isLongColumn(c->ColumnType()) || c->Size <= 0) {
        pieces.clear();
        break;
      }
      pieces.push_back({static_cast<std::size_t>(c->Position), static_cast<std::size_t>(c->Size)});
      pieceBytes += static_cast<std::size_t>(c->Size);
    }
  }
  const bool byBytes = !pieces.empty();
  std::vector<std::uint8_t> rowBytes(pieceBytes, 0);  // the bytes of the row before (sorted)
  std::vector<std::uint8_t> seenBytes(pieceBytes, 0); // this row's bytes gathered (in memory)
  // Whether this row's grouping bytes are those kept in Kept.
  auto sameBytes = [&](const std::vector<std::uint8_t>& Kept) {
    const std::uint8_t* k = Kept.data();
    for (const TPiece& p : pieces) {
      if (std::memcmp(buffer.data() + p.Position, k, p.Size) != 0) return false;
      k += p.Size;
    }
    return true;
  };
  auto keepBytes = [&](std::vector<std::uint8_t>& Into) {
    std::uint8_t* k = Into.data();
    for (const TPiece& p : pieces) {
      std::memcpy(k, buffer.data() + p.Position, p.Size);
      k += p.Size;
    }
  };

  // Groups in memory: their keys in the key's order, each with its running values (two per
  // aggregate, waiting while another group runs) and its last row. The aggregates hold the
  // running values of the group read last; the other groups' values are freed at the end.
  struct TGroup {
    std::vector<TVuvDataValue> State;
    std::vector<std::int32_t> LastRow;
  };
  struct TKeyLess {
    using is_transparent = void;
    TVuvRelation* Source;
    const TVuvSortDef* Key;
    bool less(const std::uint8_t* A, const std::uint8_t* B) const {
      bool unique = true;
      return Source->IndexLess(A, B, Key, 0, unique);
    }
    bool operator()(const std::vector<std::uint8_t>& A, const std::vector<std::uint8_t>& B) const {
      return less(A.data(), B.data());
    }
    bool operator()(const std::vector<std::uint8_t>& A, const std::uint8_t* B) const { return less(A.data(), B); }
    bool operator()(const std::uint8_t* A, const std::vector<std::uint8_t>& B) const { return less(A, B.data()); }
  };
  std::map<std::vector<std::uint8_t>, std::size_t, TKeyLess> groupOf(TKeyLess{source, key.get()});
  struct TBytesHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view Bytes) const { return std::hash<std::string_view>()(Bytes); }
  };
  std::unordered_map<std::string, std::size_t, TBytesHash, std::equal_to<>> groupOfBytes;
  std::vector<TGroup> groups;
  std::size_t running = SIZE_MAX;  // the group whose values the aggregates hold
  bool tooMany = false;
  struct TGroupStore {
    std::vector<TGroup>& Groups;
    const std::vector<TSqlStdFunction*>& Aggregates;
    ~TGroupStore() {
      for (TGroup& g : Groups)
        for (std::size_t a = 0; a < Aggregates.size(); ++a)
          for (int i = 0; i < 2; ++i) {
            TVuvDataValue& v = g.State[a * 2 + static_cast<std::size_t>(i)];
            if (const TVuvDataType* t = Aggregates[a]->AggregationType(i); t != nullptr && v.ColumnType != 0) t->DoneValue(v);
          }
    }
  } store{groups, aggregates};
  // The aggregates take group G's running values, the group running before them keeps its own.
  auto runGroup = [&](std::size_t G) {
    if (G == running) return;
    flushCounts();
    auto exchange = [&](TGroup& With) {
      for (std::size_t a = 0; a < aggregates.size(); ++a) {
        TVuvDataValue pair[2] = {With.State[a * 2], With.State[a * 2 + 1]};
        aggregates[a]->SwapAggregationState(pair);
        With.State[a * 2] = pair[0];
        With.State[a * 2 + 1] = pair[1];
      }
    };
    if (running != SIZE_MAX) exchange(groups[running]);
    exchange(groups[G]);
    running = G;
  };

  try {
    TVuvAccessor target(result, u"GroupResult");
    // Writes the group's row while the plan's tables stand on the group's last row.
    auto emit = [&](const std::vector<std::int32_t>& On) {
      flushCounts();
      if (!On.empty()) source->PositionOnRow(On);
      const std::int16_t posted = emitGroupRow(Select, target);
      if (posted < 0) {
        FCatalog->Services()->SetLastError(static_cast<std::int16_t>(-posted), String());
        postFailed = true;
      }
    };
    auto full = [&]() { return top > 0 && !ordered && result->RecordCount() >= top; };
    // A template, not a std::function: the step is called for every row read and must not
    // allocate.
    auto guarded = [&](auto&& Step) -> bool {
      try {
        return Step();
      } catch (const EVuvEngine& e) {
        recordError(e);
      } catch (const std::exception& e) {
        recordError(engine::errUnknown, rtl::fromUtf8(e.what()));
      }
      failed = true;
      return false;
    };
    // The step for each row read, made once: the closure a step written inside the row's
    // call would make (a reference to every variable it reads) would be built for every row.
    auto rowStep = [&]() -> bool {
      if (!grouped) {
        accumulateAll();
        source->CurrentRow(lastRow);
        any = true;
        return true;
      }
      if (hashed) {
        // The group of these exact bytes (the grouping columns' or, without them, the
        // key's) is found by their hash; bytes met for the first time go through the
        // key's order (a collation may take other bytes as the same key) and are then
        // remembered too. A key's bytes are made on zeroes, so that the same key gives
        // the same bytes.
        std::string_view bytes;
        if (byBytes) {
          keepBytes(seenBytes);
          bytes = std::string_view(reinterpret_cast<const char*>(seenBytes.data()), seenBytes.size());
        } else {
          std::memset(current->Key, 0, keyBytes);
          source->CalcIndexInfo(buffer.data(), key.get(), 1, current);
          bytes = std::string_view(reinterpret_cast<const char*>(current->Key), keyBytes);
        }
        std::size_t group;
        if (auto alias = groupOfBytes.find(bytes); alias != groupOfBytes.end()) {
          group = alias->second;
          runGroup(group);
        } else {
          if (byBytes) {
            std::memset(current->Key, 0, keyBytes);
            source->CalcIndexInfo(buffer.data(), key.get(), 1, current);
          }
          const std::uint8_t* k = currentKey.data();
          auto found = groupOf.find(k);
          if (found == groupOf.end()) {
            if (static_cast<std::int32_t>(groups.size()) >= FMemoryGroupLimit) {
              tooMany = true;
              return false;
            }
            TGroup g;
            g.State.resize(aggregates.size() * 2);
            for (TVuvDataValue& v : g.State) TVuvDataType::InitValue(v);
            groups.push_back(std::move(g));
            found = groupOf.emplace(std::vector<std::uint8_t>(currentKey.begin(), currentKey.end()), groups.size() - 1).first;
            runGroup(found->second);
            resetAll();
          } else {
            runGroup(found->second);
          }
          group = found->second;
          if (groupOfBytes.size() < static_cast<std::size_t>(FMemoryGroupLimit) * 4)
            groupOfBytes.emplace(std::string(bytes), group);
        }
        accumulateAll();
        source->CurrentRow(groups[group].LastRow);
        any = true;
        return true;
      }
      source->CurrentRow(thisRow);
      // The grouping columns' bytes as the row before's: the same group. Else the key
      // is made and compared with the group's (the key of the group's first row): equal
      // bytes are the same key; only keys whose bytes differ are compared through the
      // key's order (a collation may take other bytes as equal).
      bool sameGroup = false;
      if (any && byBytes) sameGroup = sameBytes(rowBytes);
      if (!sameGroup) {
        source->CalcIndexInfo(buffer.data(), key.get(), 1, current);
        if (byBytes) keepBytes(rowBytes);
        sameGroup = any && (std::memcmp(previous->Key, current->Key, keyBytes) == 0 ||
                            source->IsSameIndexKey(previous, current, key.get()));
      }
      if (any && !sameGroup) {
        bool unique = true;
        const int step = source->IndexLess(previous, current, key.get(), 0, unique) ? 1 : -1;
        if (direction == 0) direction = step;
        if (step != direction) {
          outOfOrder = true;
          return false;
        }
        // The group ended with the row before: its row is written from that row, and
        // the plan's table goes back to where it stood.
        emit(lastRow);
        source->PositionOnRow(thisRow);
        if (full()) {
          stopped = true;
          return false;
        }
        resetAll();
      }
      accumulateAll();
      // The new group's key stays the one its rows are compared with.
      if (!any || !sameGroup) std::swap(previous, current);
      any = true;
      std::swap(lastRow, thisRow);
      return true;
    };
    resetAll();
    const std::int16_t read = source->StreamRows(
        buffer.data(),
        [&]() { return guarded(rowStep); },
        [&]() {
          guarded([&] {
            if (failed || outOfOrder || stopped || tooMany) return true;
            if (hashed) {
              // The groups in their key's order, as the sorted selection would give them.
              for (const auto& [k, g] : groupOf) {
                if (full()) break;
                runGroup(g);
                emit(groups[g].LastRow);
              }
              return true;
            }
            if (any) {
              if (!full()) emit(lastRow);
            } else if (!grouped) {
              emit(std::vector<std::int32_t>());
            }
            return true;
          });
        });
    if (read < 0) {
      outcome = read;
    } else if (outOfOrder || tooMany) {
      // Read again the general way: what was written goes.
      if (result->ClearDat() < 0) outcome = flat::errCannotExecuteSql;
      else outcome = kNotStreamed;
    } else if (!failed && top > 0 && ordered) {
      outcome = keepFirstRows(result, orderIndex, top);
    }
  } catch (const EVuvEngine& e) {
    recordError(e);
    outcome = flat::errCannotExecuteSql;
  } catch (const std::exception& e) {
    recordError(engine::errUnknown, rtl::fromUtf8(e.what()));
    outcome = flat::errCannotExecuteSql;
  }
  result->Flush(1);
  if (outcome < 0 || outcome == kNotStreamed) return outcome;
  return failed || postFailed ? flat::errCannotExecuteSql : 0;
}

TVuvAccessor* TVuvQuery::keyOnlyReader(TVuvSqlSelectExpression* Select, TVuvResultSet* Source) {
  if (SubCommandCount() > 0) return nullptr;
  TVuvIndexNo indexNo = -1;
  TVuvAccessor* a = Source->IndexedLeaf(indexNo);
  if (a == nullptr || a->IsFiltered()) return nullptr;
  TVuvIndexFile* file = a->Relation()->GetIndexFile(indexNo);
  if (file == nullptr || file->IndexDef() == nullptr) return nullptr;
  std::vector<std::int16_t> fields;
  for (int i = 0; i < file->IndexDef()->LevelCount; ++i) fields.push_back(file->IndexDef()->Items[i].ColumnNo);
  if (!Source->CopiesOnly(a, fields)) return nullptr;
  // The columns HAVING's aggregates read count as well: a group's MIN(W) needs W.
  TVuvColumnCollector columns;
  visitAggregates(Select, columns);
  if (TVuvSearchCondition* where = Select->SearchCondition()) where->TraverseDepthFirst(&columns);
  if (!columns.Readable) return nullptr;
  for (const auto& [accessor, field] : columns.Columns)
    if (accessor != a || std::find(fields.begin(), fields.end(), field) == fields.end()) return nullptr;
  return a->SetKeyOnlyReading(indexNo) ? a : nullptr;
}

std::int32_t TVuvQuery::executeAggregation(TVuvSqlSelectExpression* Select) {
  TVuvRelation* source = FIntermediateResultSet;
  TVuvRelation* result = FResultSet;
  const std::int32_t top = Select->TopCount();
  const bool ordered = SqlQuery()->SortOrder().Count() > 0;
  std::unique_ptr<TVuvSortDef> key;
  TVuvIndexNo orderIndex = -1;
  if (const std::int32_t r = openGroupTable(Select, key, orderIndex); r < 0) return r;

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
      const std::int16_t column = orderItemColumn(result, name, Select);
      if (column == 0) return recordError(engine::errUnknownIdentifier, WrittenName(Select, name));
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
    // With ORDER BY the first TOP rows are known only once every distinct row is in.
    const bool ordered = SqlQuery()->SortOrder().Count() > 0;
    for (std::int16_t r = rows.First(); r == 0 && (top <= 0 || ordered || result->RecordCount() < top); r = rows.Next()) {
      rows.UpdateRecBuf();
      const std::int16_t posted = emitGroupRow(Select, target);
      if (posted == -engine::errNotUnique) {
        // A repeated row is left out, no error: the refusal's message goes too.
        FCatalog->Services()->ClearLastError();
        continue;
      }
      if (posted < 0) {
        FCatalog->Services()->SetLastError(static_cast<std::int16_t>(-posted), String());
        outcome = flat::errCannotExecuteSql;
        break;
      }
    }
    if (outcome >= 0 && top > 0 && ordered) outcome = keepFirstRows(result, FLiveResultIndexNo, top);
  } catch (const EVuvEngine& e) {
    outcome = recordError(e);
  } catch (const std::exception& e) {
    outcome = recordError(engine::errUnknown, rtl::fromUtf8(e.what()));
  }
  result->Flush(1);
  return outcome;
}

}  // namespace VuvStatement
