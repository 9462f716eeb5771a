// Statements and their commands: parsing into the command list, parameters, the preparation
// stages, and execution under the tables' write and read locks.

#include "engine/query/VuvStatement.h"

#include <algorithm>
#include <iterator>
#include <typeinfo>

#include "engine/query/TplScanner.h"
#include "engine/query/VuvEngErrors.h"
#include "engine/query/VuvExpression.h"
#include "engine/query/VuvSqlParser.h"
#include "platform/rtl/RtlCast.h"
#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvServices.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvAccessorSet.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvRelation.h"
#include "engine/tables/VuvVirtualRelation.h"

namespace {

constexpr std::int16_t kParamLevel = 6;
constexpr const char16_t* kSplitQuery = u"SplitQuery";
// The tag of the accessors a statement opens over its tables, made once: every preparation
// opens them, and a tag this long would be a new text for each.
const String kContextAccessorTag = u"Statement_Context";

using rtl::castByClass;

// The object as a T, or null: an object of the class T itself is told by its type information
// at once; any other is cast.
template <class T, class B>
T* castExact(B* Object) {
  if (Object != nullptr && &typeid(*Object) == &typeid(T)) return static_cast<T*>(Object);
  return dynamic_cast<T*>(Object);
}

// Gives every simple factor the statement's parameters as its variables.
class TVuvInitNodesVisitor : public TVuvSyntaxNodeVisitor {
 public:
  explicit TVuvInitNodesVisitor(TVuvSqlVariableList* Variables) : FVariables(Variables) {}
  bool PerformOperation(TObject* Node) override {
    // The factor class has no descendants (it is final): a node is one exactly when its type
    // information is the class's own (the very object, compared by address: the comparison of
    // type information would compare the names of every other node's class), and every other
    // node is passed over without a cast.
    if (Node != nullptr && &typeid(*Node) == &typeid(TVuvSimpleFactor))
      static_cast<TVuvSimpleFactor*>(Node)->SetVariables(FVariables);
    return true;
  }

 private:
  TVuvSqlVariableList* FVariables;
};

// Runs the full-text search of every predicate met into the predicate's result.
class TVuvFulltextVisitor : public TVuvSyntaxNodeVisitor {
 public:
  explicit TVuvFulltextVisitor(TVuvCatalog* Catalog) : FCatalog(Catalog) {}
  bool PerformOperation(TObject* Node) override {
    if (auto* p = dynamic_cast<TVuvSqlFulltextPredicate*>(Node)) {
      TVuvRelation* r = FCatalog->GetRelation(p->RltnIdx());
      if (r == nullptr) RaiseEngineError(engine::errUnknownIdentifier, p->FullTextTableName());
      CheckNonCritical(r->SearchFullText(p->FullTextSearchColumns(), p->FulltextExpression(), p->FulltextResult(), 1,
                                         nullptr));
    } else if (auto* f = dynamic_cast<TSqlStdFunction*>(Node)) {
      if (f->SqlFunction() == sftFullTextRank) RaiseEngineError(engine::errUnknown, u"Not yet implemented");
    }
    return true;
  }

 private:
  TVuvCatalog* FCatalog;
};

// Calls Visit for every sub-query comparison of the condition, terms in order, descending
// into parenthesised conditions.
template <class F>
void walkSubQueryComparisons(TVuvSearchCondition* Condition, F&& Visit) {
  for (TVuvSearchCondition* c = Condition; c != nullptr; c = c->SearchCondition()) {
    for (TVuvBooleanTerm* t = c->BooleanTerm(); t != nullptr; t = t->BooleanTerm()) {
      TVuvBooleanFactor* f = t->BooleanFactor();
      if (f == nullptr) continue;
      if (auto* s = castByClass<TVuvSqlSubQueryComparison>(f)) {
        Visit(s);
      } else if (f->SearchCondition() != nullptr) {
        walkSubQueryComparisons(f->SearchCondition(), Visit);
      }
    }
  }
}

}  // namespace

// ---- Touched lists -------------------------------------------------------------------------

bool TVuvTouchedList::Contains(TVuvRltnIdx RltnIdx) const {
  for (std::int16_t i = 0; i < Count; ++i)
    if (Items[static_cast<std::size_t>(i)] == RltnIdx) return true;
  return false;
}

void TVuvTouchedList::Add(TVuvRltnIdx RltnIdx) {
  if (RltnIdx <= 0 || Contains(RltnIdx) || Count >= RltnIdxVectorSize - 1) return;
  Items[static_cast<std::size_t>(Count)] = RltnIdx;
  ++Count;
  Items[static_cast<std::size_t>(Count)] = -1;
}

// ---- Command list --------------------------------------------------------------------------

TVuvCommandList::~TVuvCommandList() = default;

void TVuvCommandList::AddSqlCommand(TVuvCatalog* Catalog, std::unique_ptr<TVuvSqlCommand> SqlCommand) {
  TVuvSqlCommand* n = SqlCommand.get();
  std::unique_ptr<TVuvCommand> c;
  if (castByClass<TVuvSqlQuery>(n))
    c = std::make_unique<VuvStatement::TVuvQuery>(Catalog, std::move(SqlCommand));
  else if (dynamic_cast<TVuvSqlUpdateCommand*>(n))
    c = std::make_unique<TVuvUpdateCommand>(Catalog, std::move(SqlCommand));
  else if (dynamic_cast<TVuvSqlInsertCommand*>(n))
    c = std::make_unique<TVuvInsertCommand>(Catalog, std::move(SqlCommand));
  else if (dynamic_cast<TVuvSqlDeleteCommand*>(n))
    c = std::make_unique<TVuvDeleteCommand>(Catalog, std::move(SqlCommand));
  else if (dynamic_cast<TVuvSqlCreateTableCommand*>(n) || dynamic_cast<TVuvSqlCreateIndexCommand*>(n) ||
           dynamic_cast<TVuvSqlCreateFulltextIndexCommand*>(n))
    c = std::make_unique<TVuvCreateCommand>(Catalog, std::move(SqlCommand));
  else if (dynamic_cast<TVuvSqlAlterTableCommand*>(n))
    c = std::make_unique<TVuvAlterTableCommand>(Catalog, std::move(SqlCommand));
  else if (dynamic_cast<TVuvSqlDropCommand*>(n))
    c = std::make_unique<TVuvDropCommand>(Catalog, std::move(SqlCommand));
  else if (dynamic_cast<TVuvSqlUpdateIndexCommand*>(n))
    c = std::make_unique<TVuvUpdateIndexCommand>(Catalog, std::move(SqlCommand));
  if (c) FCommands.push_back(std::move(c));
}

void TVuvCommandList::AddCommand(std::unique_ptr<TVuvCommand> Command) { FCommands.push_back(std::move(Command)); }

void TVuvCommandList::Clear() {
  // Later commands may read the results of earlier ones: free them last first.
  while (!FCommands.empty()) FCommands.pop_back();
}

std::int16_t TVuvCommandList::SplitCommands() {
  std::int16_t r = 0;
  for (auto& c : FCommands) {
    r = c->SplitCommands();
    if (r < 0) return r;
  }
  return r;
}

std::int16_t TVuvCommandList::SetupTables(TVuvSqlVariableList* Parameters) {
  std::int16_t r = 0;
  for (auto& c : FCommands) {
    r = c->SetupTables(Parameters);
    if (r < 0) return r;
  }
  return r;
}

std::int16_t TVuvCommandList::InitExecution() {
  std::int16_t r = 0;
  for (auto& c : FCommands) {
    r = c->InitExecution();
    if (r < 0) return r;
  }
  return r;
}

void TVuvCommandList::UpdateParameterValues(TVuvSqlVariableList* Parameters) {
  for (auto& c : FCommands) c->UpdateParameterValues(Parameters);
}

void TVuvCommandList::GetTouchedRelations(TVuvTouchedList& Read, TVuvTouchedList& Write, TVuvTouchedList& Managed) {
  for (auto& c : FCommands) c->GetTouchedRelations(Read, Write, Managed);
}

std::int32_t TVuvCommandList::Execute() {
  std::int32_t sum = 0;
  for (auto& c : FCommands) {
    auto* q = dynamic_cast<VuvStatement::TVuvQuery*>(c.get());
    if (q != nullptr && q->SqlQuery()->IsCorrelated()) continue;
    const std::int32_t r = c->Execute();
    if (r < 0) return r;
    // An uncorrelated sub-query has run for this execution: its comparisons read the result
    // as it is, without running it again.
    if (q != nullptr) q->SqlQuery()->MarkCalculated();
    sum += r;
  }
  return sum;
}

void TVuvCommandList::ForgetOuterValues() {
  for (auto& c : FCommands) {
    c->SqlCommand()->ForgetOuterValues();
    if (c->SubCommands()) c->SubCommands()->ForgetOuterValues();
  }
}

void TVuvCommandList::Unprepare() {
  for (auto it = FCommands.rbegin(); it != FCommands.rend(); ++it) (*it)->Unprepare();
}

void TVuvCommandList::TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor) {
  for (auto& c : FCommands) {
    c->SqlCommand()->TraverseDepthFirst(Visitor);
    if (c->SubCommands()) c->SubCommands()->TraverseDepthFirst(Visitor);
  }
}

// ---- Command -------------------------------------------------------------------------------

TVuvCommand::TVuvCommand(TVuvCatalog* Catalog, std::unique_ptr<TVuvSqlCommand> SqlCommand)
    : FCatalog(Catalog), FSqlCommand(std::move(SqlCommand)) {}

TVuvCommand::~TVuvCommand() {
  // The context and the sub-commands are the command's own; the syntax tree goes last.
  if (FContext && FAccessors) FContext->SetAccessors(nullptr);
  FContext.reset();
  FAccessors.reset();
  FSubCommands.reset();
}

TVuvAccessorSet* TVuvCommand::GetAccessorSet() { return FContext ? FContext->AccessorSet() : nullptr; }

bool TVuvCommand::CheckOuterReference(TVuvSqlQuery*, const String&, TVuvSqlVariable*&) { return false; }

std::int16_t TVuvCommand::recordError(const EVuvEngine& E) {
  FCatalog->Services()->SetLastError(E);
  return static_cast<std::int16_t>(-std::abs(static_cast<int>(E.Code())));
}

std::int16_t TVuvCommand::recordError(std::int16_t Code, const String& Text) {
  FCatalog->Services()->SetLastError(Code, Text);
  return static_cast<std::int16_t>(-Code);
}

void TVuvCommand::makeContext() {
  if (FContext && FAccessors) FContext->SetAccessors(nullptr);
  FContext.reset();
  FAccessors = std::make_unique<TVuvAccessorSet>(FCatalog, false);
  FContext = std::make_unique<TTplContext>(nullptr, FAccessors.get());
}

std::int16_t TVuvCommand::SetupTables(TVuvSqlVariableList* Parameters) {
  std::int16_t r = 0;
  if (FSubCommands) r = FSubCommands->SetupTables(Parameters);
  if (r < 0) return r;
  ReplaceSplitTableNames();
  r = OpenTables();
  if (r < 0) return r;
  try {
    InitNodes(Parameters);
    TVuvPrepareOptions options = 1u << tpoCaseInsensitive;
    FSqlCommand->PreparePhase1(FContext.get(), options,
                               [this](const String& Column, TVuvSqlVariable*& Variable) {
                                 return CheckOuterReference(nullptr, Column, Variable);
                               });
  } catch (const EVuvEngine& e) {
    return recordError(e);
  }
  return PrepareResult(Parameters);
}

std::int16_t TVuvCommand::InitExecution() {
  try {
    FSqlCommand->PreparePhase2(FContext.get(), 0, [this](const String& Column, TVuvSqlVariable*& Variable) {
      return CheckOuterReference(nullptr, Column, Variable);
    });
  } catch (const EVuvEngine& e) {
    recordError(e);
    return flat::errCannotPrepareSql;
  } catch (const std::exception& e) {
    recordError(engine::errUnknown, rtl::fromUtf8(e.what()));
    return flat::errEngineException;
  }
  return FSubCommands ? FSubCommands->InitExecution() : 0;
}

void TVuvCommand::UpdateParameterValues(TVuvSqlVariableList* Parameters) {
  if (FSubCommands) FSubCommands->UpdateParameterValues(Parameters);
}

std::int32_t TVuvCommand::Execute() { return FSubCommands ? FSubCommands->Execute() : 0; }

void TVuvCommand::Unprepare() {
  if (FContext && FAccessors) FContext->SetAccessors(nullptr);
  FContext.reset();
  FAccessors.reset();
  FSubCommands.reset();
  // The sub-queries that read the command's columns went with the sub-commands.
  if (FSqlCommand) FSqlCommand->ClearOuterReferences();
}

void TVuvCommand::GetTouchedRelations(TVuvTouchedList& Read, TVuvTouchedList& Write, TVuvTouchedList& Managed) {
  if (FSubCommands) FSubCommands->GetTouchedRelations(Read, Write, Managed);
}

void TVuvCommand::AddSubCommand(std::unique_ptr<TVuvSqlQuery> SubQuery, TVuvSqlCommand* Parent) {
  if (!SubQuery) return;
  if (!FSubCommands) FSubCommands = std::make_unique<TVuvCommandList>();
  SubQuery->SetParentCommand(Parent);
  FSubCommands->AddCommand(std::make_unique<VuvStatement::TVuvQuery>(FCatalog, std::move(SubQuery)));
}

void TVuvCommand::InitNodes(TVuvSqlVariableList* Parameters) {
  FParameters = Parameters;
  TVuvInitNodesVisitor v(Parameters);
  FSqlCommand->TraverseDepthFirst(&v);
}

std::int16_t TVuvCommand::EvaluateFulltextPredicates(TVuvSearchCondition* Condition) {
  if (Condition == nullptr) return 0;
  try {
    TVuvFulltextVisitor v(FCatalog);
    Condition->TraverseDepthFirst(&v);
  } catch (const EVuvEngine& e) {
    if (e.Code() == kNonCriticalError) return -kNonCriticalError;
    return recordError(e);
  } catch (const std::exception& e) {
    return recordError(engine::errUnknown, rtl::fromUtf8(e.what()));
  }
  return 0;
}

String TVuvCommand::GetSubResultName(std::int32_t Index) const {
  auto* q = FSubCommands && Index >= 0 && Index < FSubCommands->CommandCount()
                ? dynamic_cast<VuvStatement::TVuvQuery*>(FSubCommands->GetCommand(Index))
                : nullptr;
  if (q == nullptr) return String();
  TVuvRelation* r = FCatalog->GetRelation(q->ResultRltnIdx());
  return r ? r->Name() : String();
}

void TVuvCommand::splitCondition(TVuvSearchCondition* Condition) {
  walkSubQueryComparisons(Condition, [this](TVuvSqlSubQueryComparison* s) {
    if (auto sub = s->ReleaseSubQuery()) AddSubCommand(std::move(sub), FSqlCommand.get());
  });
}

void TVuvCommand::compareWithRows(TVuvSearchCondition* Condition) {
  walkSubQueryComparisons(Condition, [](TVuvSqlSubQueryComparison* s) { s->SetComparesRows(true); });
}

void TVuvCommand::renameCondition(TVuvSearchCondition* Condition, std::int32_t& Counter) {
  walkSubQueryComparisons(Condition, [this, &Counter](TVuvSqlSubQueryComparison* s) {
    s->ReplaceSubSelect(FCatalog, GetSubResultName(Counter));
    ++Counter;
  });
}

// ---- Write commands ------------------------------------------------------------------------

void TVuvWriteCommand::GetTouchedRelations(TVuvTouchedList& Read, TVuvTouchedList& Write, TVuvTouchedList& Managed) {
  TVuvCommand::GetTouchedRelations(Read, Write, Managed);
  Write.Add(FCatalog->FindRltnIdx(FSqlCommand->TableName()));
}

TVuvSqlInsertCommand* TVuvInsertCommand::SqlInsertCommand() const {
  return &dynamic_cast<TVuvSqlInsertCommand&>(*FSqlCommand);
}
TVuvSqlUpdateCommand* TVuvUpdateCommand::SqlUpdateCommand() const {
  return &dynamic_cast<TVuvSqlUpdateCommand&>(*FSqlCommand);
}
TVuvSqlDeleteCommand* TVuvDeleteCommand::SqlDeleteCommand() const {
  return &dynamic_cast<TVuvSqlDeleteCommand&>(*FSqlCommand);
}

// ---- Query command -------------------------------------------------------------------------

namespace {

// Finds a sub-query comparison anywhere below a node.
class TSubQueryFinder : public TVuvSyntaxNodeVisitor {
 public:
  bool PerformOperation(TObject* Node) override {
    if (castByClass<TVuvSqlSubQueryComparison>(Node)) Found = true;
    return true;
  }
  bool Found = false;
};

template <class N>
bool holdsSubQuery(N* Node) {
  TSubQueryFinder f;
  Node->TraverseDepthFirst(&f);
  return f.Found;
}

bool joinHoldsSubQuery(TVuvSqlTableReference* Reference) {
  if (Reference == nullptr || !Reference->IsJoinedTable()) return false;
  if (Reference->JoinCondition() && holdsSubQuery(Reference->JoinCondition())) return true;
  return joinHoldsSubQuery(Reference->Left()) || joinHoldsSubQuery(Reference->Right());
}

// Gives the selection's names the form they were written in: where a preparation put a
// table's internal name (its alias relation's) for the alias or table name written, the
// written name comes back, and the reference forgets the internal name. The next preparation
// opens its aliases under names of their own (a name taken still, by another statement for
// one, is not given twice) and finds the written names to replace.
// The sort specifications were renamed too: one that begins with the internal name and a dot
// (as the renaming wrote it) begins with the written name again.
void restoreWrittenNames(TVuvSqlQuery* Query, TVuvSqlSelectExpression* Select, TVuvSqlTableReference* Reference) {
  if (Reference == nullptr) return;
  if (Reference->IsJoinedTable()) {
    restoreWrittenNames(Query, Select, Reference->Left());
    restoreWrittenNames(Query, Select, Reference->Right());
    return;
  }
  // Without an internal name of its own the reference answers its table's name.
  const String internal = Reference->InternalName();
  if (internal == Reference->TableName()) return;
  const String& written = Reference->TableAlias().empty() ? Reference->TableName() : Reference->TableAlias();
  Select->ReplaceAlias(internal, written);
  TVuvSqlSortSpecificationList& order = Query->SortOrder();
  for (std::int32_t i = 0; i < order.Count(); ++i) {
    TVuvSqlSortSpecification* item = order.GetItem(i);
    const String& column = item->ColumnNameOrIdx();
    if (column.size() > internal.size() + 1 && column[internal.size()] == u'.' &&
        column.compare(0, internal.size(), internal) == 0)
      item->SetColumnNameOrIdx(written + column.substr(internal.size()));
  }
  Reference->SetInternalName(String());
}

}  // namespace

namespace VuvStatement {

TVuvQuery::TVuvQuery(TVuvCatalog* Catalog, std::unique_ptr<TVuvSqlCommand> SqlCommand)
    : TVuvDmlCommand(Catalog, std::move(SqlCommand)) {
  SqlQuery()->SetOnRecalc([this] {
    if (Execute() < 0) throw Exception(u"Error in statement recalculation");
  });
}

TVuvQuery::~TVuvQuery() {
  if (auto* q = castByClass<TVuvSqlQuery>(FSqlCommand.get())) q->SetOnRecalc(nullptr);
  freeResults();
  closeAliases();
}

TVuvSqlQuery* TVuvQuery::SqlQuery() const {
  // Asked many times at each preparation: the query's own class is told without a cast.
  auto* q = castExact<TVuvSqlQuery>(FSqlCommand.get());
  if (q == nullptr) throw std::bad_cast();
  return q;
}

bool TVuvQuery::IsUnion() const {
  TVuvSqlTableExpression* e = SqlQuery()->TableExpression();
  return e->TableExpression() != nullptr && e->IsUnion();
}

bool TVuvQuery::IsExcept() const {
  TVuvSqlTableExpression* e = SqlQuery()->TableExpression();
  return e->TableExpression() != nullptr && !e->IsUnion();
}

bool TVuvQuery::IsIntersect() const {
  TVuvSqlTableExpression* e = SqlQuery()->TableExpression();
  return e->TableExpression() == nullptr && e->TableTerm() != nullptr && e->TableTerm()->TableTerm() != nullptr;
}

bool TVuvQuery::IsSelect() const {
  TVuvSqlTableTerm* t = SqlQuery()->TableExpression()->TableTerm();
  return t != nullptr && castExact<TVuvSqlSelectExpression>(t->TablePrimitive()) != nullptr;
}

bool TVuvQuery::IsTableReference() const {
  TVuvSqlTableTerm* t = SqlQuery()->TableExpression()->TableTerm();
  auto* p = t ? dynamic_cast<TVuvSqlTableSimplePrimitive*>(t->TablePrimitive()) : nullptr;
  return p != nullptr && !p->TableName().empty();
}

TVuvRltnIdx TVuvQuery::ResultRltnIdx() const {
  if (FResultSet == nullptr) return 0;
  for (TVuvRltnIdx i = 1; i <= FCatalog->MaxRltnIdx(); ++i)
    if (FCatalog->GetRelation(i) == FResultSet) return i;
  return 0;
}

std::int16_t TVuvQuery::SplitCommands() {
  if (IsSelect() && !IsUnion() && !IsExcept() && !IsIntersect()) {
    auto* s = static_cast<TVuvSqlSelectExpression*>(SqlQuery()->TableExpression()->TableTerm()->TablePrimitive());
    // The names a former preparation put in are given back first (see Unprepare).
    for (std::int32_t i = 0; i < s->TableReferenceList().Count(); ++i)
      restoreWrittenNames(SqlQuery(), s, s->TableReferenceList().GetItem(i));
    // Only WHERE and HAVING run their sub-queries as commands of their own; a sub-query in
    // another place would never get its result relation.
    for (std::int32_t i = 0; i < s->SelectElementCount(); ++i)
      if (TVuvExpression* e = s->GetSelectElement(i)->ScalarExpression(); e && holdsSubQuery(e))
        return recordError(engine::errNotSupported, u"Sub-query in the select list");
    for (std::int32_t i = 0; i < s->TableReferenceList().Count(); ++i)
      if (joinHoldsSubQuery(s->TableReferenceList().GetItem(i)))
        return recordError(engine::errNotSupported, u"Sub-query in a join condition");
    bool split = false;
    for (TVuvSearchCondition* c : {s->SearchCondition(), s->HavingCondition()})
      walkSubQueryComparisons(c, [&split](TVuvSqlSubQueryComparison* q) { split = split || q->SubQuery() != nullptr; });
    if (split) {
      keepWrittenTree();
      s = static_cast<TVuvSqlSelectExpression*>(SqlQuery()->TableExpression()->TableTerm()->TablePrimitive());
    }
    splitCondition(s->SearchCondition());
    splitCondition(s->HavingCondition());
    compareWithRows(s->SearchCondition());
    compareWithRows(s->HavingCondition());
  } else if (IsUnion() || IsExcept() || IsIntersect()) {
    if (const std::int16_t r = splitSetOperation(); r < 0) return r;
  }
  return FSubCommands ? FSubCommands->SplitCommands() : 0;
}

void TVuvQuery::ReplaceSplitTableNames() {
  if (IsUnion() || IsExcept() || IsIntersect()) {
    renameSetOperands();
    return;
  }
  if (!IsSelect()) return;
  auto* s = static_cast<TVuvSqlSelectExpression*>(SqlQuery()->TableExpression()->TableTerm()->TablePrimitive());
  std::int32_t counter = 0;
  renameCondition(s->SearchCondition(), counter);
  renameCondition(s->HavingCondition(), counter);
}

TVuvRltnIdx TVuvQuery::openTable(const String& Name) {
  TVuvRltnIdx base = FCatalog->FindRltnIdx(Name);
  if (base <= 0) {
    std::uint16_t rights = 15;
    if (FCatalog->Exclusive()) rights |= 256;
    base = FCatalog->TryOpenTable(Name, String(), rights, true, false);
    if (base <= 0) return base;
  }
  // The alias's base name is made in a text kept for the thread: every preparation opens its
  // aliases, and the name is only read while the temporary name is worked out.
  thread_local String aliasBase;
  aliasBase.assign(u"AliasFor").append(Name);
  TVuvRltnIdx alias = FCatalog->OpenVirtualRelation(FCatalog->CalcTemporaryTableName(aliasBase),
                                                    FCatalog->GetRelation(base));
  if (alias <= 0) return alias;
  IncludeRltnIdx(FUsedRelations, alias);
  FCatalog->GetRelation(alias)->Temporary = true;
  return alias;
}

std::int16_t TVuvQuery::openReference(TVuvSqlSelectExpression* Select, TVuvSqlTableReference* Reference) {
  if (Reference->IsJoinedTable()) {
    std::int16_t r = openReference(Select, Reference->Left());
    return r < 0 ? r : openReference(Select, Reference->Right());
  }
  const TVuvRltnIdx alias = openTable(Reference->TableName());
  if (alias <= 0) return static_cast<std::int16_t>(alias);
  const String& alias0 = Reference->TableAlias().empty() ? Reference->TableName() : Reference->TableAlias();
  // The references are renamed after the name set, read where the alias keeps it (Name would
  // give a copy).
  TVuvRelation* opened = FCatalog->GetRelation(alias);
  const TVuvVirtualRelation* aliasRelation = TVuvVirtualRelation::From(opened);
  String copied;
  const String& name = aliasRelation != nullptr ? aliasRelation->AliasName() : (copied = opened->Name());
  Reference->SetInternalName(name);
  Select->ReplaceAlias(alias0, name.empty() ? Reference->TableName() : name);
  return 0;
}

std::int16_t TVuvQuery::OpenTables() {
  if (IsUnion() || IsExcept() || IsIntersect()) return openSetOperands();
  std::int16_t r = 0;
  for (TVuvSqlTableTerm* t = SqlQuery()->TableExpression()->TableTerm(); t != nullptr && r >= 0; t = t->TableTerm()) {
    TVuvSqlTablePrimitive* p = t->TablePrimitive();
    if (auto* s = castExact<TVuvSqlSelectExpression>(p)) {
      s->ForgetAliasesReplaced();
      for (std::int32_t i = 0; i < s->TableReferenceList().Count() && r >= 0; ++i)
        r = openReference(s, s->TableReferenceList().GetItem(i));
      if (r >= 0) s->NoteAliasesReplaced();
    } else if (auto* sp = dynamic_cast<TVuvSqlTableSimplePrimitive*>(p); sp && !sp->TableName().empty()) {
      const TVuvRltnIdx alias = openTable(sp->InternalName());
      if (alias <= 0) return static_cast<std::int16_t>(alias);
      sp->SetInternalName(FCatalog->GetRelation(alias)->Name());
    } else {
      r = -1;
    }
  }
  if (r < 0) return r;
  makeContext();
  // The used relations in ascending order, found a word of the set at a time.
  for (int i = NextRltnIdxInSet(FUsedRelations, 1); i > 0; i = NextRltnIdxInSet(FUsedRelations, i + 1))
    static_cast<void>(FAccessors->AddAccessor(
        std::make_unique<TVuvAccessor>(FCatalog->GetRelation(static_cast<TVuvRltnIdx>(i)), kContextAccessorTag)));
  return IsSelect() ? expandSelectList() : 0;
}

std::int16_t TVuvQuery::expandSelectList() {
  auto* s = static_cast<TVuvSqlSelectExpression*>(SqlQuery()->TableExpression()->TableTerm()->TablePrimitive());
  auto addColumns = [s](TVuvRelation* R) {
    for (std::int16_t c = 0; c < R->ColumnCount(); ++c)
      s->AddSelectElement(std::make_unique<TVuvSqlSelectElement>(TVuvExpression::CreateFactor(
          TVuvSimpleFactor::CreateColumnReference(R->Name() + u"." + R->ColumnDefs()[c]->Name))));
  };
  // Each element is taken from the front and appended again, so after one pass the list
  // has its former order with every star replaced by its columns. A list without a star
  // would come back as it is: it is left so.
  const std::int32_t n = s->SelectElementCount();
  bool star = false;
  for (std::int32_t i = 0; i < n && !star; ++i) star = !s->GetSelectElement(i)->IsScalarExpression();
  if (!star) return 0;
  for (std::int32_t i = 0; i < n; ++i) {
    const String label = s->LabelList().Get(0);
    std::unique_ptr<TVuvSqlSelectElement> e = s->RemoveSelectElement(0);
    if (e->IsScalarExpression()) {
      TVuvSqlSelectElement* kept = e.get();
      s->AddSelectElement(std::move(e));
      if (!label.empty()) s->AddLabelForSelectElement(label, kept);
    } else if (e->IsQualifiedAsterisk()) {
      TVuvRelation* r = FCatalog->FindRelation(e->TableName());
      if (r == nullptr) return recordError(engine::errUnknownIdentifier, e->TableName());
      addColumns(r);
    } else {
      for (std::int32_t a = 0; a < FAccessors->AccessorCount(); ++a)
        if (TVuvAccessor* acc = FAccessors->GetAccessorAt(a)) addColumns(acc->Relation());
    }
  }
  return 0;
}

void TVuvQuery::closeAliases() {
  if (!RltnIdxSetNotEmpty(FUsedRelations)) return;
  const TVuvRltnIdxSet used = FUsedRelations;
  ClearRltnIdxSet(FUsedRelations);
  // The statement's own aliases go by their places; only when one of them is still read by
  // someone else does the catalog look for every temporary relation nobody needs.
  bool leftOver = false;
  // No relation lies above the catalog's highest entry in use.
  for (TVuvRltnIdx i = 1; i <= FCatalog->MaxRltnIdx(); ++i) {
    if (!RltnIdxInSet(used, i)) continue;
    TVuvRelation* r = FCatalog->GetRelation(i);
    if (r == nullptr || !r->Temporary || TVuvVirtualRelation::From(r) == nullptr) continue;
    if (FCatalog->CheckRelationInUse(i) < 0)
      leftOver = true;
    else
      FCatalog->CloseRelation(i, true, true);
  }
  if (leftOver) FCatalog->CloseUnneededTables(true, false);
}

void TVuvQuery::Unprepare() {
  if (IsSelect() && !IsUnion() && !IsExcept() && !IsIntersect()) {
    auto* s = static_cast<TVuvSqlSelectExpression*>(SqlQuery()->TableExpression()->TableTerm()->TablePrimitive());
    s->ForgetAliasesReplaced();
    // The written names are needed only by a next preparation of these commands, which gives
    // them back first (SplitCommands): a statement given a new text, or gone, never reads them.
    // A selection whose sub-queries were split off gets them now, while those sub-queries
    // (commands of their own) that the names reach into are there.
    if (FWrittenTree)
      for (std::int32_t i = 0; i < s->TableReferenceList().Count(); ++i)
        restoreWrittenNames(SqlQuery(), s, s->TableReferenceList().GetItem(i));
  }
  freeResults();
  TVuvCommand::Unprepare();
  closeAliases();
  FSetOpKeyIndex = -1;
  FSetOpMemoryKey.reset();
  // The in-memory repeats' store is of use only to the next execution of this preparation.
  std::vector<std::uint8_t>().swap(FSeenKeys);
  std::vector<std::uint32_t>().swap(FSeenSlots);
  restoreWrittenTree();
}

void TVuvQuery::GetTouchedRelations(TVuvTouchedList& Read, TVuvTouchedList& Write, TVuvTouchedList& Managed) {
  TVuvCommand::GetTouchedRelations(Read, Write, Managed);
  if (SqlQuery()->IsCorrelated()) return;
  for (int i = NextRltnIdxInSet(FUsedRelations, 1); i > 0; i = NextRltnIdxInSet(FUsedRelations, i + 1))
    Read.Add(static_cast<TVuvRltnIdx>(i));
}

String TemporaryColumnName(const String& Name) {
  String out = Name;
  for (char16_t& c : out) {
    if (c <= 255) continue;
    switch (c) {
      case u'ő': c = u'ö'; break;
      case u'ű': c = u'ü'; break;
      case u'Ő': c = u'Ö'; break;
      case u'Ű': c = u'Ü'; break;
      default: c = u'_';
    }
  }
  return out;
}

}  // namespace VuvStatement

// ---- Statement -----------------------------------------------------------------------------

TVuvStatement::TVuvStatement(TVuvCatalog* Catalog)
    : FCatalog(Catalog),
      FParameters(std::make_unique<TVuvSqlVariableList>()),
      FCommands(std::make_unique<TVuvCommandList>()) {}

TVuvStatement::~TVuvStatement() {
  FCommands.reset();
  FParameters.reset();
}

std::int16_t TVuvStatement::SetText(const String& Text) {
  FPrepared = false;
  FCommands->Clear();
  FTextFailed = false;
  restoreOwnTypes();
  TSqlParser parser;
  parser.SetIsOdbcCompatible(FCompat >= 1);
  parser.SetAllowLocalFormats(false);
  parser.SetStatementText(Text);
  try {
    for (auto c = parser.ParseFirstStatement(FCatalog); c; c = parser.ParseNextStatement(FCatalog)) {
      c->Optimize();
      FCommands->AddSqlCommand(FCatalog, std::move(c));
    }
  } catch (const ESqlParser& e) {
    FLastErrorRow = e.ErrorLineNo();
    FLastErrorCol = e.ErrorCharNo();
    FCatalog->Services()->SetLastError(e);
    FTextFailed = true;
    return flat::errSqlSyntaxAt;
  }
  return 0;
}

std::int16_t TVuvStatement::SetSqlCommand(std::unique_ptr<TVuvSqlCommand> SqlCommand) {
  FPrepared = false;
  FCommands->Clear();
  FTextFailed = false;
  restoreOwnTypes();
  FCommands->AddSqlCommand(FCatalog, std::move(SqlCommand));
  return 0;
}

std::int16_t TVuvStatement::AddParameter(const String& ParamName, std::int8_t ParamType, std::int32_t ParamSpec) {
  if (FParameters->FindVariable(ParamName) != nullptr) return -71;
  const TVuvDataType* type = nullptr;
  const std::int16_t code = static_cast<std::uint8_t>(ParamType);
  switch (code) {
    case 0:
    case 157:
      break;
    case ctString:
      if (ParamSpec > 32764)
        type = TVuvDataType::GetStringType(ctMemo, true, 0, String(), kParamLevel);
      else
        type = TVuvDataType::GetStringType(ctString, true, ParamSpec <= 0 ? 255 : ParamSpec, String(), kParamLevel);
      break;
    case ctMemo:
      type = TVuvDataType::GetStringType(ctString, true, 0, String(), kParamLevel);
      break;
    case ctBlob:
    case 22:
      type = TVuvDataType::GetRezivUZDataType(ctBlob);
      break;
    case ctWideString:
      if (ParamSpec > 16382)
        type = TVuvDataType::GetStringType(ctWideMemo, true, 0, String(), kParamLevel);
      else
        type = TVuvDataType::GetStringType(ctWideString, true, ParamSpec <= 0 ? 255 : ParamSpec, String(), kParamLevel);
      break;
    case ctWideMemo:
      type = TVuvDataType::GetStringType(ctWideString, true, 0, String(), kParamLevel);
      break;
    default:
      type = TVuvDataType::GetDataType(code, true, kParamLevel);
      break;
  }
  FParameters->AddVariable(std::make_unique<TVuvSqlVariable>(ParamName, type));
  ownType(FParameters->FindVariable(ParamName)).Type = type;
  return 0;
}

TVuvStatement::TOwnType& TVuvStatement::ownType(const TVuvSqlVariable* Variable) {
  for (TOwnType& own : FOwnTypes)
    if (own.Variable == Variable) return own;
  return FOwnTypes.emplace_back(TOwnType{Variable, nullptr, false});
}

void TVuvStatement::restoreOwnTypes() {
  // Parameters the last preparation met undeclared are in the list too: without a type of
  // their own they keep a value set to them, else they are untyped again.
  for (auto& v : FParameters->FVariables) {
    const TVuvDataType* own = ownType(v.get()).Type;
    if (v->FDataType == own) continue;
    if (own != nullptr) v->Retype(own);
    else if (TVuvDataType::IsEmpty(v->FValue)) v->SetDataType(nullptr);
  }
}

void TVuvStatement::ClearParams() {
  for (auto& v : FParameters->FVariables) v->Clear();
}

std::int16_t TVuvStatement::SetParamValue(const String& Name, const char16_t* ParamValue, std::int32_t ParamSize) {
  TVuvSqlVariable* v = FParameters->FindVariable(Name);
  TVuvServices* services = FCatalog->Services();
  if (v == nullptr) {
    services->SetLastError(engine::errUnknownIdentifier, Name);
    return flat::errInvalidIdentifier;
  }
  const std::int16_t code = v->GetColumnType();
  if (code == ctBlob || code == 22) {
    if (ParamSize > 0 && ParamValue != nullptr) {
      TVuvDataValue value;
      TVuvDataType::InitValue(value);
      const TVuvDataType* bt = TVuvDataType::GetBinaryType(ctBlob, true, ParamSize, kParamLevel);
      bt->SetBytes(value, ParamValue, nullptr, ParamSize, 0);
      v->SetValue(value, bt);
      bt->DoneValue(value);
    } else {
      v->SetNull();
    }
    return 0;
  }
  if (ParamSize == -1) {
    if (v->FDataType == nullptr) {
      // The null's own type, which the next text replaces.
      v->SetDataType(TVuvDataType::GetNullType(kParamLevel));
      TOwnType& own = ownType(v);
      own.Type = v->FDataType;
      own.FromText = true;
    }
    v->SetNull();
    return 0;
  }
  const String text = ParamValue ? String(ParamValue, ParamSize > 0 ? static_cast<std::size_t>(ParamSize)
                                                                    : std::char_traits<char16_t>::length(ParamValue))
                                 : String();
  // An untyped parameter takes the type of its text, but not from a prepared statement, which
  // has read its type: the text is converted to that.
  TOwnType& own = ownType(v);
  if (v->FDataType == nullptr || (!FPrepared && own.FromText)) {
    TVuvDataValue value;
    const TVuvDataType* type = nullptr;
    try {
      ParseTplLiteral(text, value, type);
    } catch (const EVuvEngine&) {
      type = nullptr;
    }
    if (type == nullptr) {
      TVuvDataType::InitValue(value);
      type = TVuvDataType::GetRezivUZDataType(ctWideString);
      type->SetWideString(value, text);
    }
    v->SetDataType(type);
    v->SetValue(value, type);
    type->DoneValue(value);
    own.Type = type;
    own.FromText = true;
    return 0;
  }
  TVuvDataValue value;
  TVuvDataType::InitValue(value);
  const TVuvDataType* type = v->FDataType;
  try {
    TextToLiteralValue(text, code, false, type, value);
    v->SetValue(value, type);
  } catch (const EVuvEngine& e) {
    if (type) type->DoneValue(value);
    services->SetLastError(e);
    return flat::errEngine;
  } catch (const std::exception&) {
    if (type) type->DoneValue(value);
    services->SetLastError(engine::errTypeMismatch, u"\"" + text + u"\"->" + v->FDataType->SqlName());
    return flat::errInvalidIdentifier;
  }
  if (type) type->DoneValue(value);
  return 0;
}

std::int16_t TVuvStatement::SetParamValue(const String& Name, const TVuvDataValue& DataValue,
                                          const TVuvDataType* DataType) {
  TVuvSqlVariable* v = FParameters->FindVariable(Name);
  if (v == nullptr) {
    FCatalog->Services()->SetLastError(engine::errUnknownIdentifier, Name);
    return flat::errInvalidIdentifier;
  }
  // A parameter set again with the type it holds keeps its value's buffer: only a new type
  // starts the value afresh.
  if (v->FDataType != DataType) v->SetDataType(DataType);
  v->SetValue(DataValue, DataType);
  TOwnType& own = ownType(v);
  own.Type = DataType;
  own.FromText = false;
  return 0;
}

std::int16_t TVuvStatement::Prepare() {
  if (FTextFailed) return flat::errSqlSyntaxAt;
  if (FPrepared) Unprepare();
  for (std::int32_t i = 0; i < FCommands->CommandCount(); ++i)
    if (auto* q = castByClass<VuvStatement::TVuvQuery>(FCommands->GetCommand(i)))
      q->SetRequestedCursorType(FRequestedCursorType);
  std::int16_t r = FCommands->SplitCommands();
  if (r >= 0) r = FCommands->SetupTables(FParameters.get());
  if (r >= 0) r = FCommands->InitExecution();
  if (r < 0) {
    FCommands->Unprepare();
    FPrepared = false;
  } else {
    FPrepared = true;
  }
  return r;
}

void TVuvStatement::Unprepare() {
  FCommands->Unprepare();
  FPrepared = false;
}

std::int32_t TVuvStatement::Execute() {
  if (!FPrepared) return flat::errSqlExecution;
  TVuvTouchedList read, write, managed;
  FCommands->GetTouchedRelations(read, write, managed);
  for (std::int16_t i = 0; i < managed.Count; ++i) {
    const TVuvRltnIdx m = managed.Items[static_cast<std::size_t>(i)];
    for (auto* list : {&read, &write})
      for (std::int16_t j = 0; j < list->Count; ++j)
        if (list->Items[static_cast<std::size_t>(j)] == m) list->Items[static_cast<std::size_t>(j)] = 0;
  }
  if (FCatalog->AcquireWriteLocks(write.Items) < 0) return flat::errTableLocked;
  if (FCatalog->AcquireReadLocks(read.Items) < 0) {
    FCatalog->ReleaseWriteLocks(write.Items);
    return flat::errTableLocked;
  }
  std::int32_t r;
  try {
    FCommands->UpdateParameterValues(FParameters.get());
    FCommands->ForgetOuterValues();
    r = FCommands->Execute();
  } catch (const EVuvEngine& e) {
    FCatalog->Services()->SetLastError(e);
    r = -std::abs(static_cast<int>(e.Code()));
  } catch (const std::exception& e) {
    FCatalog->Services()->SetLastError(engine::errUnknown, rtl::fromUtf8(e.what()));
    r = -engine::errUnknown;
  }
  FCatalog->ReleaseReadLocks(read.Items);
  FCatalog->ReleaseWriteLocks(write.Items);
  return r < 0 ? flat::errCannotExecuteSql : r;
}

TVuvRltnIdx TVuvStatement::ResultRltnIdx() const {
  for (std::int32_t i = FCommands->CommandCount() - 1; i >= 0; --i)
    if (auto* q = dynamic_cast<VuvStatement::TVuvQuery*>(FCommands->GetCommand(i))) return q->ResultRltnIdx();
  return 0;
}

std::int8_t TVuvStatement::ResultIndexNo() const {
  for (std::int32_t i = FCommands->CommandCount() - 1; i >= 0; --i)
    if (auto* q = dynamic_cast<VuvStatement::TVuvQuery*>(FCommands->GetCommand(i))) return q->LiveResultIndexNo();
  return 0;
}
