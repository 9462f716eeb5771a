// The query command's results: the relation a SELECT or a bare table reference produces, its
// column definitions, the join order and index ranges of its execution plan, and running it.

#include <algorithm>
#include <array>
#include <functional>
#include <typeinfo>
#include <utility>
#include <unordered_map>
#include <vector>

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
#include "engine/tables/VuvVirtualRelation.h"
#include "platform/rtl/RtlCast.h"

using rtl::castByClass;

namespace {

constexpr std::int16_t kResultLevel = 6;
constexpr std::size_t kMaxColumnName = 40;
// Read and write rights of the result, exclusive to this statement.
constexpr std::uint16_t kResultRights = 271;
// Options of a column computed from an expression: 1, plus 32 when it may be null.
constexpr std::uint32_t kExpressionColumn = 1;
constexpr std::uint32_t kNullableOption = 32;
// The tags under which a statement holds its results, made once: the holds keep only where
// their texts stand.
const String kResultHolderTag = u"Statement_ResultSetHolder";
const String kResultGuardTag = u"Statement_ResultSetGuard";
// Made once: the base name of a selection's result, asked for at every preparation.
const String kSimpleResultSetName = u"SimpleResultSet";
const String kIntermediateGuardTag = u"Statement_IntermediateGuard";

// A failed step of building a result: its own error is the session's last error.
struct TBuildFailed {};

void check(std::int32_t Result) {
  if (Result < 0) throw TBuildFailed{};
}

bool sameName(const String& A, const String& B) { return CollateCompareNames(A, B) == 0; }

// The relations a table reference reads, by the internal names its tables got.
void collectRelations(TVuvCatalog* Catalog, TVuvSqlTableReference* Reference, std::vector<TVuvRltnIdx>& Out) {
  if (Reference == nullptr) return;
  if (Reference->IsJoinedTable()) {
    collectRelations(Catalog, Reference->Left(), Out);
    collectRelations(Catalog, Reference->Right(), Out);
    return;
  }
  const TVuvRltnIdx r = Catalog->FindRltnIdx(Reference->InternalName());
  if (r > 0) Out.push_back(r);
}

// The (internal name, written name) of every table of the reference that went under an alias
// relation of its own: the alias written, else the table's name.
void collectWrittenNames(const TVuvSqlTableReference* Reference, std::vector<std::pair<String, String>>& Pairs) {
  if (Reference == nullptr) return;
  if (Reference->IsJoinedTable()) {
    collectWrittenNames(Reference->Left(), Pairs);
    collectWrittenNames(Reference->Right(), Pairs);
    return;
  }
  String internal = Reference->InternalName();
  const String& written = Reference->TableAlias().empty() ? Reference->TableName() : Reference->TableAlias();
  if (internal != written) Pairs.emplace_back(std::move(internal), written);
}

std::vector<std::pair<String, String>> writtenNamesOf(const TVuvSqlSelectExpression* Select) {
  std::vector<std::pair<String, String>> pairs;
  if (Select == nullptr) return pairs;
  for (std::int32_t i = 0; i < Select->TableReferenceList().Count(); ++i)
    collectWrittenNames(Select->TableReferenceList().GetItem(i), pairs);
  return pairs;
}

// The pair whose internal name, followed by a dot, begins Name (as the renaming put it in);
// none when no such pair.
const std::pair<String, String>* pairOfName(const std::vector<std::pair<String, String>>& Pairs, const String& Name) {
  for (const auto& p : Pairs)
    if (Name.size() > p.first.size() + 1 && Name[p.first.size()] == u'.' && Name.compare(0, p.first.size(), p.first) == 0)
      return &p;
  return nullptr;
}

// Gives each column name of the tree it walks the written name of the table before it: every
// name is renamed once, by the pair of its own internal name.
class TWrittenNameVisitor : public TVuvSyntaxNodeVisitor {
 public:
  explicit TWrittenNameVisitor(const std::vector<std::pair<String, String>>& Pairs) : FPairs(Pairs) {}
  bool PerformOperation(TObject* Node) override {
    auto* f = dynamic_cast<TVuvSimpleFactor*>(Node);
    if (f == nullptr || !f->IsColumnName()) return true;
    if (const auto* p = pairOfName(FPairs, f->ColumnNameOrLiteral())) f->ReplaceAlias(p->first, p->second);
    return true;
  }

 private:
  const std::vector<std::pair<String, String>>& FPairs;
};

// The names given to a result's columns so far. A name no other column has is the name, else
// the name with "_1", "_2", ... appended (cut so that the whole stays within 40 characters).
// The first few names are kept side by side and compared in turn: most results have a handful
// of columns, and a look through them costs less than the hash tables' allocations. Past
// those, names are found by their hash under the name comparison, and each name asked for
// remembers the last suffix it was given: names are only ever added, so every suffix up to
// that one is taken still (a name's first suffix search may start at 1 for the same answer).
// A list of many equal names costs a few looks per column, not a walk of every column per
// suffix tried.
class TakenColumnNames {
 public:
  explicit TakenColumnNames(const std::vector<std::unique_ptr<TVuvColumnDef>>& Defs) {
    for (const auto& d : Defs) add(d->Name);
  }

  String Unique(const String& Name) {
    if (!taken(Name)) {
      add(Name);
      return Name;
    }
    std::int32_t none = 0;
    std::int32_t& last = FFewCount > kFew ? FLastSuffix[Name] : none;
    for (std::int32_t n = last + 1;; ++n) {
      const String suffix = u"_" + IntToStr(n);
      String stem = Name;
      if (stem.size() + suffix.size() > kMaxColumnName) stem = stem.substr(0, kMaxColumnName - suffix.size());
      String candidate = stem + suffix;
      if (!taken(candidate)) {
        last = n;
        add(candidate);
        return candidate;
      }
    }
  }

 private:
  static constexpr std::size_t kFew = 16;

  bool taken(const String& N) const {
    if (FFewCount <= kFew)
      return std::any_of(FFew.begin(), FFew.begin() + static_cast<std::ptrdiff_t>(FFewCount),
                         [&](const String& Taken) { return sameName(Taken, N); });
    const auto [from, to] = FByHash.equal_range(CollateNameHash(N));
    return std::any_of(from, to, [&](const auto& Entry) { return sameName(Entry.second, N); });
  }
  void add(const String& N) {
    if (FFewCount < kFew) {
      FFew[FFewCount++] = N;
      return;
    }
    if (FFewCount == kFew) {
      // The side-by-side names move into the hash table once.
      for (String& f : FFew) FByHash.emplace(CollateNameHash(f), std::move(f));
      ++FFewCount;
    }
    FByHash.emplace(CollateNameHash(N), N);
  }

  // Up to kFew names side by side; FFewCount past kFew: the names are in FByHash.
  std::array<String, kFew> FFew;
  std::size_t FFewCount = 0;
  std::unordered_multimap<std::uint64_t, String> FByHash;
  std::unordered_map<String, std::int32_t> FLastSuffix;
};

// Whether the selection's table list (each table's name quoted, joined by commas) would hold
// a comma: with two tables or more, or a table whose name holds one. Read from the references
// without the list made.
bool tableListHoldsComma(const TVuvSqlTableReference* Reference, int& Tables) {
  if (Reference->IsJoinedTable())
    return tableListHoldsComma(Reference->Left(), Tables) || tableListHoldsComma(Reference->Right(), Tables);
  return ++Tables >= 2 || Reference->TableName().find(u',') != String::npos;
}

bool tableListHoldsComma(const TVuvSqlSelectExpression* Select) {
  int tables = 0;
  const TVuvSqlTableReferenceList& references = Select->TableReferenceList();
  for (std::int32_t i = 0; i < references.Count(); ++i)
    if (tableListHoldsComma(references.GetItem(i), tables)) return true;
  return false;
}

// The expression's bare column, when the expression is nothing else.
TVuvSimpleFactor* plainColumn(TVuvExpression* E) {
  TVuvSimpleFactor* f = E != nullptr ? E->BareFactor() : nullptr;
  if (f == nullptr || !f->IsColumnName() || f->Sign() == sfsMinus || f->Accessor() == nullptr) return nullptr;
  return f;
}

// The single MAX, MIN, FIRST, LAST or pick call over a plain column that the expression is.
TVuvSimpleFactor* extremeOfColumn(TVuvExpression* E) {
  TVuvSimpleFactor* f = E != nullptr ? E->BareFactor() : nullptr;
  auto* fn = f != nullptr && f->IsFunction() ? dynamic_cast<TSqlStdFunction*>(f->SqlFunction()) : nullptr;
  if (fn == nullptr || fn->ArgumentCount() < 1) return nullptr;
  const bool pick = dynamic_cast<TSqlPickFunction*>(fn) != nullptr;
  switch (fn->SqlFunction()) {
    case sftMax:
    case sftMin:
    case sftMaxN:
    case sftMinN:
    case sftFirst:
    case sftLast: break;
    default:
      if (!pick) return nullptr;
  }
  return plainColumn(fn->GetArgument(0));
}

}  // namespace

namespace VuvStatement {

TVuvSqlSelectExpression* TVuvQuery::selectExpression() const {
  TVuvSqlTableTerm* t = SqlQuery()->TableExpression()->TableTerm();
  return t ? dynamic_cast<TVuvSqlSelectExpression*>(t->TablePrimitive()) : nullptr;
}

TVuvAccessorSet* TVuvQuery::GetAccessorSet() {
  if (TVuvAccessorSet* s = TVuvCommand::GetAccessorSet()) return s;
  if (auto* r = castByClass<TVuvResultSet>(FResultSet)) return r->GetAccessorSet();
  if (auto* r = castByClass<TVuvResultSet>(FIntermediateResultSet)) return r->GetAccessorSet();
  return nullptr;
}

void TVuvRelationHold::Hold(TVuvRelation* Relation, const String& Tag) {
  Release();
  FTag = &Tag;
  if (Relation == nullptr) return;
  Relation->AddAccessor(this);
  FRelation = Relation;
}

void TVuvRelationHold::Release() {
  if (FRelation == nullptr) return;
  FRelation->RemoveAccessor(this);
  FRelation = nullptr;
}

std::int16_t TVuvQuery::PrepareResult(TVuvSqlVariableList* Parameters) {
  std::int16_t r;
  if (IsUnion() || IsExcept() || IsIntersect()) {
    if (IsIntersect()) FQueryType = tqtIntersect;
    r = prepareSetOperation();
  } else if (TVuvSqlSelectExpression* s = selectExpression()) {
    r = prepareSelection(s, Parameters);
  } else if (IsTableReference()) {
    r = prepareTableReference();
  } else {
    auto* p = dynamic_cast<TVuvSqlTableSimplePrimitive*>(SqlQuery()->TableExpression()->TableTerm()->TablePrimitive());
    r = p != nullptr && p->TableExpression() != nullptr
            ? recordError(engine::errNotSupported, u"Stand-alone table expression")
            : recordError(engine::errUnknown, String());
  }
  if (r < 0) return r;
  FResultSet->Temporary = true;
  SqlQuery()->SetResultSet(FResultSet);
  FResultHold.Hold(FResultSet, kResultHolderTag);
  if (castByClass<TVuvResultSet>(FResultSet) != nullptr) FResultGuard.Hold(FResultSet, kResultGuardTag);
  if (castByClass<TVuvResultSet>(FIntermediateResultSet) != nullptr)
    FIntermediateGuard.Hold(FIntermediateResultSet, kIntermediateGuardTag);
  return r;
}

String WrittenText(const TVuvSqlSelectExpression* Select, const TVuvExpression* Expression) {
  String text = Expression->SqlText();
  const std::vector<std::pair<String, String>> pairs = writtenNamesOf(Select);
  // Only a text that holds an internal name is made again from a renamed copy.
  const bool internal = std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) { return text.find(p.first) != String::npos; });
  if (!internal) return text;
  std::unique_ptr<TVuvExpression> copy = Expression->Clone();
  TWrittenNameVisitor visitor(pairs);
  copy->TraverseDepthFirst(&visitor);
  return copy->SqlText();
}

String WrittenName(const TVuvSqlSelectExpression* Select, const String& Name) {
  const std::vector<std::pair<String, String>> pairs = writtenNamesOf(Select);
  const auto* p = pairOfName(pairs, Name);
  return p != nullptr ? p->second + Name.substr(p->first.size()) : Name;
}

std::int16_t TVuvQuery::checkGrouping(TVuvSqlSelectExpression* Select, String& GroupPositions) {
  GroupPositions.clear();
  auto raise = [this](const String& Text) { return recordError(engine::errGroupByMismatch, Text); };
  if (Select->IsAggregated()) {
    for (std::int32_t i = 0; i < Select->SelectElementCount(); ++i) {
      TVuvExpression* e = Select->GetSelectElement(i)->ScalarExpression();
      if (e == nullptr || e->IsAggregated()) continue;
      bool listed = false;
      for (std::int32_t g = 0; g < Select->GroupByExpressionCount() && !listed; ++g)
        listed = sameName(e->SqlText(), Select->GetGroupByExpression(g)->SqlText());
      if (!listed) return raise(WrittenText(Select, e));
    }
  }
  // Each GROUP BY expression names its element by the position among the plain elements.
  for (std::int32_t g = 0; g < Select->GroupByExpressionCount(); ++g) {
    const String text = Select->GetGroupByExpression(g)->SqlText();
    std::int32_t count = 0, position = 0;
    for (std::int32_t i = 0; i < Select->SelectElementCount() && position == 0; ++i) {
      TVuvExpression* e = Select->GetSelectElement(i)->ScalarExpression();
      if (e == nullptr || e->IsAggregated()) continue;
      ++count;
      if (sameName(e->SqlText(), text)) position = count;
    }
    if (position == 0) return raise(WrittenText(Select, Select->GetGroupByExpression(g)));
    GroupPositions += (g > 0 ? u", $" : u"$") + IntToStr(position);
  }
  return 0;
}

std::int16_t TVuvQuery::makeColumnDefs(TVuvSqlSelectExpression* Select, bool Calculated,
                                       TVuvSqlVariableList* Variables,
                                       std::vector<std::unique_ptr<TVuvColumnDef>>& Defs,
                                       TVuvColumnOrigins& Origins) {
  const bool oneTable = !tableListHoldsComma(Select);
  TakenColumnNames names(Defs);
  // A column per element at most: the lists take their room at once.
  const auto elements = static_cast<std::size_t>(std::max<std::int32_t>(Select->SelectElementCount(), 0));
  Defs.reserve(Defs.size() + elements);
  Origins.reserve(Origins.size() + elements);
  for (std::int32_t i = 0; i < Select->SelectElementCount(); ++i) {
    TVuvExpression* e = Select->GetSelectElement(i)->ScalarExpression();
    if (e == nullptr) continue;
    const bool aggregated = e->IsAggregated();
    if (Calculated && aggregated) continue;
    const String label = Select->LabelList().Get(i);
    std::unique_ptr<TVuvColumnDef> def;
    std::unique_ptr<TVuvColumnOrigin> origin;
    TVuvSimpleFactor* column = plainColumn(e);
    if (column != nullptr) {
      const TVuvColumnDef* base = column->Accessor()->Relation()->GetColumnDef(column->FieldNo());
      if (oneTable && (FQueryType == tqtDirect || FQueryType == tqtSimple)) {
        def = base->Clone();
        def->SetTableLevel(kResultLevel);
      } else if (base->ColumnType() == ctRecordId) {
        def = TVuvColumnDef::CreateColumnDef(base->Name, TVuvDataType::GetDataType(ctInteger, true, kResultLevel),
                                             kNullableOption);
      } else {
        def = base->Clone();
        def->SetNullable(true, kResultLevel);
        def->SetTableLevel(kResultLevel);
      }
      def->BaseRltnIdx = column->RltnIdx();
      def->BaseFieldNo = column->FieldNo();
      if (!label.empty()) def->Name = label;
      origin = std::make_unique<TVuvColumnOrigin>(qckData);
    } else {
      if (TVuvSimpleFactor* extreme = aggregated ? extremeOfColumn(e) : nullptr) {
        const TVuvColumnDef* base = extreme->Accessor()->Relation()->GetColumnDef(extreme->FieldNo());
        if (base->ColumnType() == ctRecordId) {
          def = TVuvColumnDef::CreateColumnDef(base->Name, TVuvDataType::GetDataType(ctInteger, false, kResultLevel),
                                               base->Options);
        } else {
          def = base->Clone();
          def->SetTableLevel(kResultLevel);
        }
        def->SetNullable(true, kResultLevel);
      } else {
        const TVuvDataType* type = e->DataType();
        // A select element of the null type reads as a nullable Integer column.
        if (type == nullptr || type->ColumnType() == ctNull)
          type = TVuvDataType::GetDataType(ctInteger, true, kResultLevel);
        // A column calculated as a row is read stays null where its calculation fails (a date
        // past year 9999, a number past 64 bits), so it takes nulls whatever its expression's
        // type says; else the failed row would read the zero bytes as a value.
        if (!aggregated && Calculated) type = type->GetNullableType(true);
        const bool nullable = type->Nullable();
        def = TVuvColumnDef::CreateColumnDef(String(), type, kExpressionColumn | (nullable ? kNullableOption : 0u));
        def->SetTableLevel(kResultLevel);
      }
      def->Name = !label.empty() ? label : WrittenText(Select, e).substr(0, kMaxColumnName);
      if (aggregated || !Calculated) {
        origin = std::make_unique<TVuvColumnOrigin>(qckData);
      } else {
        auto calc = std::make_unique<TVuvSqlCalculation>(e->SqlText(), nullptr, FContext.get());
        try {
          calc->Prepare(GetAccessorSet(), 1u << tpoCaseInsensitive, Variables);
        } catch (const EVuvEngine& x) {
          return recordError(x);
        }
        origin = std::make_unique<TVuvColumnOrigin>(qckCalculated, std::move(calc));
      }
    }
    def->Name = names.Unique(def->Name);
    Defs.push_back(std::move(def));
    Origins.push_back(std::move(origin));
  }
  return 0;
}

std::int16_t TVuvQuery::prepareSelection(TVuvSqlSelectExpression* Select, TVuvSqlVariableList* Parameters) {
  String groupPositions;
  if (const std::int16_t r = checkGrouping(Select, groupPositions); r < 0) return r;
  if (Select->GroupByExpressionCount() > 0 || Select->IsAggregated() || Select->IsDistinct()) {
    // Grouping, aggregates and DISTINCT fill a table of their own from the selection.
    return prepareGrouping(Select, Parameters, groupPositions);
  }
  FQueryType = tqtSimple;
  const TVuvSqlSortSpecificationList& order = SqlQuery()->SortOrder();

  auto result = std::make_unique<TVuvResultSet>(FCatalog, FCatalog->CalcTemporaryTableName(kSimpleResultSetName));
  result->SetRights(kResultRights);
  result->SetVariables(Parameters);
  try {
    std::vector<std::unique_ptr<TVuvColumnDef>> defs;
    TVuvColumnOrigins origins;
    check(makeColumnDefs(Select, true, result->Variables(), defs, origins));
    result->SetSchema(std::move(defs), std::move(origins));
    result->SetAccessors(std::move(FAccessors));
    InitNodes(result->Variables());
    if (order.Count() > 0 && result->SetSortOrder(order) < 0) {
      // The message names the item as it was written.
      for (std::int32_t i = 0; i < order.Count(); ++i)
        if (const String& item = order.GetItem(i)->ColumnNameOrIdx(); result->SortItemColumn(item) == 0) {
          recordError(engine::errUnknownIdentifier, WrittenName(Select, item));
          break;
        }
      throw TBuildFailed{};
    }
    check(result->Open(false));
    result->SetTopCount(Select->TopCount());
    std::unique_ptr<TVuvRelation> owned = std::move(result);
    const TVuvRltnIdx idx = FCatalog->AddRelation(owned);
    if (idx <= 0) {
      result.reset(static_cast<TVuvResultSet*>(owned.release()));
      throw TBuildFailed{};
    }
    FResultSet = FCatalog->GetRelation(idx);
  } catch (const TBuildFailed&) {
    return releaseResult(std::move(result));
  } catch (const EVuvEngine& e) {
    recordError(e);
    return releaseResult(std::move(result));
  }
  return 0;
}

std::int16_t TVuvQuery::releaseResult(std::unique_ptr<TVuvResultSet> Result) {
  if (Result) {
    if (auto set = Result->TakeAccessors()) FAccessors = std::move(set);
    Result.reset();
  }
  InitNodes(nullptr);
  const std::int16_t code = FCatalog->Services()->LastErrorCode();
  return static_cast<std::int16_t>(code > 0 ? -code : -engine::errUnknown);
}

std::int16_t TVuvQuery::prepareTableReference() {
  auto* primitive = static_cast<TVuvSqlTableSimplePrimitive*>(SqlQuery()->TableExpression()->TableTerm()->TablePrimitive());
  const TVuvRltnIdx table = FCatalog->FindRltnIdx(primitive->InternalName());
  if (table <= 0) return recordError(engine::errTableNotFound, primitive->TableName());
  TVuvRelation* relation = FCatalog->GetRelation(table);
  const TVuvSqlSortSpecificationList& order = SqlQuery()->SortOrder();
  FQueryType = tqtDirect;

  if (FRequestedCursorType == tctStatic || FRequestedCursorType == tctKeySet) {
    auto result = std::make_unique<TVuvResultSet>(FCatalog, FCatalog->CalcTemporaryTableName(u"KeySetResult"));
    result->SetRights(kResultRights);
    try {
      std::vector<std::unique_ptr<TVuvColumnDef>> defs;
      TVuvColumnOrigins origins;
      for (std::int16_t c = 1; c <= relation->ColumnCount(); ++c) {
        auto def = relation->GetColumnDef(c)->Clone();
        def->BaseRltnIdx = table;
        def->BaseFieldNo = c;
        defs.push_back(std::move(def));
        origins.push_back(std::make_unique<TVuvColumnOrigin>(qckData));
      }
      result->SetSchema(std::move(defs), std::move(origins));
      TVuvAccessorSet* set = FAccessors.get();
      result->SetAccessors(std::move(FAccessors));
      if (order.Count() > 0) check(result->SetSortOrder(order));
      auto plan = std::make_unique<TVuvQueryExecutionPlan>(FCatalog);
      plan->InitFromRelation(set, table);
      result->SetQueryExecutionPlan(std::move(plan));
      // The rows are found when the statement first runs.
      std::unique_ptr<TVuvRelation> owned = std::move(result);
      const TVuvRltnIdx idx = FCatalog->AddRelation(owned);
      if (idx <= 0) {
        result.reset(static_cast<TVuvResultSet*>(owned.release()));
        throw TBuildFailed{};
      }
      FResultSet = FCatalog->GetRelation(idx);
    } catch (const TBuildFailed&) {
      return releaseResult(std::move(result));
    } catch (const EVuvEngine& e) {
      recordError(e);
      return releaseResult(std::move(result));
    }
    return 0;
  }

  // Any other cursor reads the table itself through a relation of its own.
  TVuvRelation* base = relation;
  if (auto* alias = TVuvVirtualRelation::From(relation)) base = alias->BaseRelation();
  const TVuvRltnIdx idx = FCatalog->OpenVirtualRelation(FCatalog->CalcTemporaryTableName(u"TableResultSet"), base);
  if (idx <= 0) return static_cast<std::int16_t>(idx);
  TVuvRelation* result = FCatalog->GetRelation(idx);
  result->Temporary = true;
  if (order.Count() > 0) {
    primitive->SetAliasName(primitive->InternalName());
    primitive->SetInternalName(result->Name());
    SqlQuery()->ReplaceAliases();
    std::unique_ptr<TVuvSortDef> def;
    std::int16_t r = sortDefinitionFromOrder(result, def);
    if (r >= 0) {
      const TVuvSortNo no = result->FindIndex(
          def.get(), static_cast<TVuvIndexFindOptions>((1u << tifoCreate) | (1u << tifoNoReverse)));
      if (no < 0 || no >= kNativeSortNo) {
        FLiveResultIndexNo = -1;
        r = no < 0 ? static_cast<std::int16_t>(no) : recordError(engine::errNoSuitableIndex, order.GetSqlText());
      } else {
        FLiveResultIndexNo = static_cast<std::int8_t>(no);
      }
    }
    if (r < 0) {
      FCatalog->TryCloseRelation(idx, true, true);
      return r;
    }
  }
  FResultSet = result;
  return 0;
}

std::int16_t TVuvQuery::orderItemColumn(TVuvRelation* Result, const String& Item, TVuvSqlSelectExpression* Select) {
  if (Select != nullptr) {
    std::int16_t column = 0;
    for (std::int32_t i = 0; i < Select->SelectElementCount(); ++i) {
      TVuvExpression* e = Select->GetSelectElement(i)->ScalarExpression();
      if (e == nullptr) continue;
      ++column;
      TVuvSimpleFactor* f = plainColumn(e);
      if (f != nullptr &&
          sameName(f->Accessor()->Relation()->Name() + u"." + f->Accessor()->Relation()->GetColumnDef(f->FieldNo())->Name, Item))
        return column;
    }
  }
  String name = Item;
  const std::size_t dot = name.rfind(u'.');
  if (dot != String::npos) {
    if (!sameName(name.substr(0, dot), Result->StdName()) && !sameName(name.substr(0, dot), Result->Name())) return 0;
    name = name.substr(dot + 1);
  }
  std::int16_t column = Result->FindColumn(name, false);
  // A temporary result table holds the name in the letters it can take.
  if (column <= 0 && Result->Temporary) column = Result->FindColumn(TemporaryColumnName(name), false);
  if (column <= 0) {
    bool number = !name.empty() && name.size() < 6;
    for (char16_t ch : name) number = number && ch >= u'0' && ch <= u'9';
    column = number ? static_cast<std::int16_t>(std::stoi(rtl::toUtf8(name))) : 0;
  }
  return column >= 1 && column <= Result->ColumnCount() ? column : 0;
}

std::int16_t TVuvQuery::sortDefinitionFromOrder(TVuvRelation* Result, std::unique_ptr<TVuvSortDef>& Def,
                                                TVuvSqlSelectExpression* Select) {
  Def = std::make_unique<TVuvSortDef>();
  const TVuvSqlSortSpecificationList& order = SqlQuery()->SortOrder();
  for (std::int32_t i = 0; i < order.Count() && Def->LevelCount < kMaxSortLevels; ++i) {
    const TVuvSqlSortSpecification* item = order.GetItem(i);
    const std::int16_t column = orderItemColumn(Result, item->ColumnNameOrIdx(), Select);
    if (column == 0)
      return recordError(engine::errUnknownIdentifier, WrittenName(Select ? Select : selectExpression(), item->ColumnNameOrIdx()));
    const TVuvColumnDef* c = Result->GetColumnDef(column);
    TVuvSortLevel& level = Def->Items[Def->LevelCount++];
    level.ColumnNo = column;
    level.ColumnType = static_cast<std::uint8_t>(c->ColumnType());
    level.Size = static_cast<std::int16_t>(c->Size);
    level.Descending = !item->Asc();
  }
  Def->SetSize(CalcIndexInfoSize(Def.get(), Result->Level()));
  return 0;
}

bool TVuvQuery::CheckOuterReference(TVuvSqlQuery*, const String& ColumnName, TVuvSqlVariable*& Variable) {
  TVuvSqlCommand* parent = SqlQuery()->ParentCommand();
  if (parent == nullptr || !parent->CheckForOuterReference(SqlQuery(), ColumnName, Variable)) return false;
  // Calculated columns find the outer value among the result's variables.
  auto* target = castByClass<TVuvResultSet>(FIntermediateResultSet ? FIntermediateResultSet : FResultSet);
  if (target != nullptr && target->Variables() != nullptr && Variable != nullptr &&
      target->Variables()->FindVariable(Variable->FName) == nullptr)
    target->Variables()->AddVariable(Variable->Clone());
  return true;
}

// ---- Join order and index ranges -------------------------------------------------------------

namespace {

// The ratings that one condition (a join's ON, or WHERE) gives each relation of the query.
struct TRatingSource {
  TVuvSqlTableReference* Join = nullptr;  // nil for WHERE
  TVuvTableRatings Ratings;
};

// The sum of the ratings of every relation the reference reads.
std::int32_t referenceWeight(TVuvCatalog* Catalog, TVuvSqlTableReference* Reference,
                             const std::vector<TRatingSource>& Sources) {
  // The list keeps its room for the thread: the join order weighs every reference several
  // times at each preparation, and the weighing calls nothing that weighs again.
  thread_local std::vector<TVuvRltnIdx> relations;
  relations.clear();
  collectRelations(Catalog, Reference, relations);
  std::int32_t w = 0;
  for (const TRatingSource& s : Sources)
    for (const TVuvTableRating& t : s.Ratings)
      if (std::find(relations.begin(), relations.end(), t.RltnIdx) != relations.end())
        for (const TVuvFieldRating& f : t.FieldRatings) w += f.Rating;
  return w;
}

// Depth first, a join whose left side weighs less than its right exchanges them (a left
// outer join never does; a right outer join also on equal weights).
void swapJoins(TVuvCatalog* Catalog, TVuvSqlTableReference* Reference, const std::vector<TRatingSource>& Sources) {
  if (Reference == nullptr || !Reference->IsJoinedTable()) return;
  swapJoins(Catalog, Reference->Left(), Sources);
  swapJoins(Catalog, Reference->Right(), Sources);
  const std::int32_t left = referenceWeight(Catalog, Reference->Left(), Sources);
  const std::int32_t right = referenceWeight(Catalog, Reference->Right(), Sources);
  const TVuvJoinType type = Reference->JoinType();
  if ((left < right && type != tjtLeftOuterJoin) || (left == right && type == tjtRightOuterJoin)) Reference->Swap();
}

void addToPlan(TVuvCatalog* Catalog, TVuvQueryExecutionPlan& Plan, TVuvSqlTableReference* Reference) {
  if (!Reference->IsJoinedTable()) {
    Plan.AddRelation(Catalog->FindRltnIdx(Reference->InternalName()));
    return;
  }
  addToPlan(Catalog, Plan, Reference->Left());
  addToPlan(Catalog, Plan, Reference->Right());
  Plan.AddOperator(Reference->JoinType() == tjtNone ? tjtInnerJoin : Reference->JoinType(), Reference->JoinCondition());
}

}  // namespace

namespace {

// A relation read within an index range whose first level is bounded below by Lower and above
// by Upper (either may be missing), at place Position of the plan.
struct TRangedColumn {
  TVuvRltnIdx RltnIdx = 0;
  std::int32_t Position = 0;
  std::int16_t FieldNo = 0;
  const TVuvExpression* Lower = nullptr;
  const TVuvExpression* Upper = nullptr;
};

// Whether the reference joins its tables by inner and cross joins alone: each row it gives
// stands on a row of every table (none null-extended, where a range said nothing of the row).
bool innerJoinsOnly(TVuvSqlTableReference* Reference) {
  if (Reference == nullptr) return false;
  if (!Reference->IsJoinedTable()) return true;
  const TVuvJoinType type = Reference->JoinType();
  if (type != tjtNone && type != tjtCrossJoin && type != tjtInnerJoin) return false;
  return innerJoinsOnly(Reference->Left()) && innerJoinsOnly(Reference->Right());
}

// The relations whose ranges hold the condition: every comparison of it compares the first
// column of one ranged relation's index with the very expression that bounds its range on that
// side (`c >= x` the lower bound, `c <= x` the upper one, `c = x` or `x = c` and
// `c BETWEEN x AND y` both). A bound is a constant or a bare column of a relation read before
// the ranged one: its range is computed from that relation's current row, which stays while the
// ranged relation's rows are read. Empty when a comparison is held by none.
// Whether two expressions read as the same SQL text. A bare column's text is its sign and its
// name in brackets, a bare parameter's its sign, a colon and its name: two such factors of one
// kind and sign read alike exactly when their names are the same, which is compared without
// making the texts (asked at every preparation for every comparison and range).
bool sameSqlText(const TVuvExpression* A, const TVuvExpression* B) {
  const TVuvSimpleFactor* a = A->BareFactor();
  const TVuvSimpleFactor* b = B->BareFactor();
  if (a != nullptr && b != nullptr && a->Sign() == b->Sign() && a->FactorType() == b->FactorType()) {
    if (a->FactorType() == sftColumn) return a->ColumnNameOrLiteral() == b->ColumnNameOrLiteral();
    if (a->FactorType() == sftParameter) return a->ParameterName() == b->ParameterName();
  }
  return A->SqlText() == B->SqlText();
}

std::vector<TVuvRltnIdx> rangesHoldingCondition(TVuvSearchCondition* Condition, const std::vector<TRangedColumn>& Ranges,
                                                const TVuvQueryExecutionPlan& Plan) {
  // The comparisons are listed where the thread keeps the list's room: every preparation of a
  // ranged selection asks this once, and nothing called here asks it again.
  thread_local std::vector<TVuvBooleanFactor*> factors;
  factors.clear();
  std::vector<TVuvRltnIdx> held;
  if (Ranges.empty() || !AndedComparisons(Condition, factors) || factors.empty()) return held;
  auto sameAs = [&Plan](const TRangedColumn& R, const TVuvExpression* Bound, const TVuvExpression* E) {
    if (Bound == nullptr || E == nullptr || !sameSqlText(Bound, E)) return false;
    if (E->IsConstant()) return true;
    const TVuvSimpleFactor* bare = E->BareFactor();
    if (bare == nullptr || !bare->IsColumnName() || bare->RltnIdx() == 0) return false;
    const std::int32_t at = Plan.GetRltnPos(bare->RltnIdx());
    return at >= 0 && at < R.Position;
  };
  auto columnOf = [](const TRangedColumn& R, const TVuvExpression* E) {
    const TVuvSimpleFactor* column = E != nullptr ? E->BareFactor() : nullptr;
    return column != nullptr && column->IsColumnName() && column->Sign() != sfsMinus && column->RltnIdx() == R.RltnIdx &&
           column->FieldNo() == R.FieldNo;
  };
  auto holds = [&](const TRangedColumn& R, TVuvBooleanFactor* F) {
    if (!columnOf(R, F->ExpressionLeft())) {
      // The column on the right of an equality: the same test with the sides exchanged.
      return F->ComparisonOperator() == tcoEqual && columnOf(R, F->ExpressionRight()) &&
             sameAs(R, R.Lower, F->ExpressionLeft()) && sameAs(R, R.Upper, F->ExpressionLeft());
    }
    switch (F->ComparisonOperator()) {
      case tcoGreaterOrEqual: return sameAs(R, R.Lower, F->ExpressionRight());
      case tcoLessOrEqual: return sameAs(R, R.Upper, F->ExpressionRight());
      case tcoEqual: return sameAs(R, R.Lower, F->ExpressionRight()) && sameAs(R, R.Upper, F->ExpressionRight());
      case tcoBetween: return sameAs(R, R.Lower, F->ExpressionRightEx()) && sameAs(R, R.Upper, F->ExpressionRight());
      default: return false;
    }
  };
  for (TVuvBooleanFactor* f : factors) {
    const auto range = std::find_if(Ranges.begin(), Ranges.end(), [&](const TRangedColumn& R) { return holds(R, f); });
    if (range == Ranges.end()) return {};
    if (std::find(held.begin(), held.end(), range->RltnIdx) == held.end()) held.push_back(range->RltnIdx);
  }
  return held;
}

}  // namespace

void TVuvQuery::buildPlan(TVuvSqlSelectExpression* Select, TVuvResultSet* Result) {
  TVuvAccessorSet* set = Result->GetAccessorSet();
  auto plan = std::make_unique<TVuvQueryExecutionPlan>(FCatalog);
  plan->SetSearchCondition(Select->SearchCondition());
  TVuvSqlQuery* query = SqlQuery();
  plan->SetOnNeedOuterReferences([query] { query->UpdateOuterReferences(); });

  auto emptyRatings = [set] {
    TVuvTableRatings ratings;
    ratings.reserve(static_cast<std::size_t>(std::max<std::int32_t>(set->AccessorCount(), 0)));
    for (std::int32_t i = 0; i < set->AccessorCount(); ++i)
      if (TVuvAccessor* a = set->GetAccessorAt(i)) ratings.push_back({a->Relation()->RltnIdx(), {}});
    return ratings;
  };
  TVuvSqlCondition rater(String(), nullptr, FContext.get());
  // The conditions rated here were prepared in this context and outlive the ratings: the
  // bounds that copy their values are made only for the indexes chosen.
  rater.SetBoundsPutOff(true);
  std::vector<TRatingSource> sources;
  // Depth first, each join's ON condition rates (the walk calls itself without a function
  // object of its own).
  auto rateJoins = [&](auto& Self, TVuvSqlTableReference* R) -> void {
    if (R == nullptr || !R->IsJoinedTable()) return;
    Self(Self, R->Left());
    Self(Self, R->Right());
    TRatingSource s{R, emptyRatings()};
    rater.CalculateFieldRatings(R->JoinCondition(), FContext.get(), s.Ratings);
    sources.push_back(std::move(s));
  };
  TVuvSqlTableReferenceList& references = Select->TableReferenceList();
  for (std::int32_t i = 0; i < references.Count(); ++i) rateJoins(rateJoins, references.GetItem(i));
  TRatingSource where{nullptr, emptyRatings()};
  rater.CalculateFieldRatings(Select->SearchCondition(), FContext.get(), where.Ratings);
  sources.push_back(std::move(where));

  // Inside each join the heavier side goes first; then the heaviest reference leads, equal
  // weights keeping the written order.
  // The order is made where the thread keeps the list's room (as referenceWeight's list): a
  // plan is built at every preparation, and building one builds no other.
  thread_local std::vector<TVuvSqlTableReference*> order;
  order.clear();
  for (std::int32_t i = 0; i < references.Count(); ++i) {
    swapJoins(FCatalog, references.GetItem(i), sources);
    order.push_back(references.GetItem(i));
  }
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (std::size_t i = 0; i + 1 < order.size(); ++i)
      if (referenceWeight(FCatalog, order[i], sources) < referenceWeight(FCatalog, order[i + 1], sources)) {
        std::swap(order[i], order[i + 1]);
        swapped = true;
      }
  }

  plan->BeginBuild(set);
  for (std::size_t i = 0; i < order.size(); ++i) {
    addToPlan(FCatalog, *plan, order[i]);
    if (i > 0) plan->AddOperator(tjtCrossJoin, nullptr);
  }
  plan->EndBuild();

  // The ratings per relation. An outer join keeps every row of its left side (and a full one
  // of both): its ON condition may narrow only what is read on its right. WHERE alone (no
  // join of its own) gives its ratings as they are.
  TVuvTableRatings ratings;
  if (sources.size() == 1 && sources.front().Join == nullptr) {
    ratings = std::move(sources.front().Ratings);
  } else {
    ratings = emptyRatings();
    for (TRatingSource& s : sources) {
      if (s.Join != nullptr && (s.Join->JoinType() == tjtLeftOuterJoin || s.Join->JoinType() == tjtFullOuterJoin)) {
        std::vector<TVuvRltnIdx> left;
        collectRelations(FCatalog, s.Join->Left(), left);
        for (TVuvTableRating& t : s.Ratings)
          if (std::find(left.begin(), left.end(), t.RltnIdx) != left.end()) t.FieldRatings.clear();
      }
      for (std::size_t t = 0; t < s.Ratings.size(); ++t)
        for (TVuvFieldRating& f : s.Ratings[t].FieldRatings) ratings[t].FieldRatings.push_back(std::move(f));
    }
  }

  // A bound can only come from a relation visited earlier.
  for (TVuvTableRating& t : ratings) {
    if (plan->GetAccessor(t.RltnIdx) == nullptr) {
      t.FieldRatings.clear();
      continue;
    }
    const std::int32_t own = plan->GetRltnPos(t.RltnIdx);
    for (TVuvFieldRating& f : t.FieldRatings)
      if (f.JoinedRltnIdx != 0 &&
          (plan->GetAccessor(f.JoinedRltnIdx) == nullptr || plan->GetRltnPos(f.JoinedRltnIdx) >= own)) {
        f.FieldNo = 0;
        f.Rating = 0;
      }
  }

  std::vector<TRangedColumn> ranges;
  ranges.reserve(ratings.size());
  for (TVuvTableRating& t : ratings) {
    if (t.FieldRatings.empty()) continue;
    TVuvRelation* relation = plan->GetAccessor(t.RltnIdx)->Relation();
    bool reverse = false;
    const TVuvIndexNo no = rater.FindBestIndex(relation, t.FieldRatings, reverse);
    if (no < 0 || !relation->CheckIndexOpen(no, true) || relation->GetIndexFile(no) == nullptr) continue;
    // The node takes the bound expressions over from the ratings.
    const TVuvSortDef* def = relation->GetIndexFile(no)->IndexDef();
    TVuvExpressionArray expressions;
    std::vector<TVuvExpression*> bounds;
    TVuvSqlCondition::TakeIndexBounds(def, t.FieldRatings, expressions, bounds);
    TRangedColumn ranged;
    if (bounds.size() >= 2 && def->LevelCount >= 1 && !def->IsCalculated)
      ranged = {t.RltnIdx, plan->GetRltnPos(t.RltnIdx), def->Items[0].ColumnNo, bounds[0], bounds[1]};
    if (plan->SetIndexRange(t.RltnIdx, no, expressions, bounds) && ranged.RltnIdx != 0) ranges.push_back(ranged);
  }
  // A WHERE made only of the comparisons that bound the ranges holds for every row the ranges
  // give, as long as their bound values are exact (the plan checks that for each row). Rows
  // null-extended by an outer join stand on no row of a ranged relation: not then.
  bool inner = true;
  for (std::int32_t i = 0; i < references.Count(); ++i) inner = inner && innerJoinsOnly(references.GetItem(i));
  if (inner) plan->SetSearchConditionInRanges(rangesHoldingCondition(Select->SearchCondition(), ranges, *plan));
  Result->SetQueryExecutionPlan(std::move(plan));
}

std::int16_t TVuvQuery::InitExecution() {
  const std::int16_t r = TVuvCommand::InitExecution();
  if (r < 0) return r;
  auto* target = castByClass<TVuvResultSet>(FQueryType == tqtGrouping ? FIntermediateResultSet : FResultSet);
  TVuvSqlSelectExpression* select = selectExpression();
  if (target == nullptr || select == nullptr || (FQueryType != tqtSimple && FQueryType != tqtGrouping)) return r;
  try {
    buildPlan(select, target);
  } catch (const EVuvEngine& e) {
    recordError(e);
    return flat::errCannotPrepareSql;
  } catch (const std::exception& e) {
    recordError(engine::errUnknown, rtl::fromUtf8(e.what()));
    return flat::errEngineException;
  }
  return r;
}

void TVuvQuery::UpdateParameterValues(TVuvSqlVariableList* Parameters) {
  if (auto* r = castByClass<TVuvResultSet>(FIntermediateResultSet)) r->UpdateVariableValues(Parameters);
  if (auto* r = castByClass<TVuvResultSet>(FResultSet)) r->UpdateVariableValues(Parameters);
  TVuvCommand::UpdateParameterValues(Parameters);
}

std::int32_t TVuvQuery::runSelection(TVuvRelation* Relation) {
  TVuvSqlSelectExpression* select = selectExpression();
  if (select != nullptr && select->SearchCondition() != nullptr) {
    const std::int16_t r = EvaluateFulltextPredicates(select->SearchCondition());
    if (r < 0) return r;
  }
  auto* result = castByClass<TVuvResultSet>(Relation);
  if (result == nullptr) return 0;
  const std::int16_t r = result->Recalc();
  if (r < 0) result->Close();
  return r;
}

std::int32_t TVuvQuery::Execute() {
  std::int32_t r = TVuvCommand::Execute();
  if (r < 0) return r;
  if (IsUnion() || IsExcept() || IsIntersect()) {
    r = executeSetOperation();
  } else if (IsSelect()) {
    if (FQueryType == tqtGrouping) {
      if (FIntermediateResultSet != nullptr && !FIntermediateResultSet->Active()) {
        r = FIntermediateResultSet->Open(false);
        if (r < 0) return r;
      }
      r = executeGrouping();
    } else {
      if (FResultSet != nullptr && !FResultSet->Active()) {
        r = FResultSet->Open(false);
        if (r < 0) return r;
      }
      r = runSelection(FResultSet);
    }
  } else if (auto* result = castByClass<TVuvResultSet>(FResultSet); result != nullptr && !result->Active()) {
    r = result->Open(false);
    if (r >= 0) r = result->Recalc();
    if (r < 0) result->Close();
  }
  if (const TVuvRltnIdx idx = ResultRltnIdx(); idx > 0) FCatalog->CheckFiles(idx);
  return r;
}

void TVuvQuery::freeResults() {
  if (FContext && !FAccessors && (castByClass<TVuvResultSet>(FResultSet) != nullptr ||
                                  castByClass<TVuvResultSet>(FIntermediateResultSet) != nullptr))
    FContext->SetAccessors(nullptr);
  if (FIntermediateResultSet != nullptr) {
    FIntermediateGuard.Release();
    FIntermediateAccessor.reset();
    // The relation knows its own place in the catalog: no look-up by name.
    TVuvRltnIdx idx = FIntermediateResultSet->RltnIdx();
    if (idx <= 0 || FCatalog->GetRelation(idx) != FIntermediateResultSet) idx = FCatalog->FindRltnIdx(FIntermediateResultSet->Name());
    if (idx > 0) FCatalog->TryCloseRelation(idx, true, true);
    FIntermediateResultSet = nullptr;
  }
  FResultGuard.Release();
  FResultHold.Release();
  if (FResultSet != nullptr) {
    if (auto* q = castByClass<TVuvSqlQuery>(FSqlCommand.get()); q && q->ResultSet() == FResultSet)
      q->SetResultSet(nullptr);
    // A plain selection's result closes by its own place; when something still reads it (or
    // the result of a grouping or set operation leaves relations of its own), the catalog
    // looks for every temporary relation nobody needs instead.
    const TVuvRltnIdx idx = FResultSet->RltnIdx();
    const bool own = (FQueryType == tqtSimple || FQueryType == tqtDirect) && !IsUnion() && !IsExcept() &&
                     !IsIntersect() && idx > 0 &&
                     FCatalog->GetRelation(idx) == FResultSet && FResultSet->Temporary;
    FResultSet = nullptr;
    if (own && FCatalog->CheckRelationInUse(idx) == 0)
      FCatalog->CloseRelation(idx, true, true);
    else
      FCatalog->CloseUnneededTables(true, false);
  }
  FLiveResultIndexNo = -1;
}

}  // namespace VuvStatement
