// The write commands of the SQL syntax tree: DELETE, INSERT and UPDATE.

#include "engine/query/VuvSqlCommand.h"

#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvRelation.h"

namespace {

// Prepares the bare column, tells the value's first factor its type and prepares the value.
// A name in the value that no table of the context has goes to the command's outer-reference
// callback (a statement parameter of that name, a column of an enclosing query).
void prepareAssignment(TVuvExpression& Column, TVuvExpression& Value, TTplContext* Context,
                       TVuvPrepareOptions Options, const TCheckForOuterReferenceEvent& Callback) {
  // The column goes first because the value's first factor is given a pointer to it, and that link
  // has to be in place before the value is prepared. The column is prepared without the callback,
  // so a name on the left of an assignment is not offered as an outer reference.
  Column.Prepare(Context, Options);
  if (Value.Term() != nullptr && Value.Term()->Factor() != nullptr) Value.Term()->Factor()->SetReferenceExpression(&Column);
  Value.Prepare(Context, Options, Callback);
}

// The result is handed over together with the value's own data type, not the column's.
// BareFactor() is dereferenced unchecked, so the column has to be a bare column reference.
void assign(TVuvExpression& Column, TVuvExpression& Value) {
  TVuvRltnIdxSet set{};
  Value.CalculateResult(set);
  Column.BareFactor()->AssignValue(Value.ResultValue, Value.DataType());
}

}  // namespace

// ---- DELETE ----------------------------------------------------------------------------------

TVuvSqlDeleteCommand::~TVuvSqlDeleteCommand() = default;

String TVuvSqlDeleteCommand::SqlText() const {
  String s = u"DELETE FROM " + FTableName;
  if (FSearchCondition) s += u" WHERE " + FSearchCondition->SqlText();
  return s;
}

void TVuvSqlDeleteCommand::TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor) {
  Visitor->PerformOperation(this);
  if (FSearchCondition) FSearchCondition->TraverseDepthFirst(Visitor);
}

bool TVuvSqlDeleteCommand::CheckForOuterReference(TVuvSqlQuery* Source, const String& ColumnName,
                                                  TVuvSqlVariable*& Variable) {
  return AddOuterReference(Source, ColumnName, Variable);
}

void TVuvSqlDeleteCommand::PreparePhase2(TTplContext* Context, TVuvPrepareOptions Options,
                                         const TCheckForOuterReferenceEvent& Callback) {
  FContext = Context;
  // The condition is prepared before the base class does its part of this phase. A DELETE without
  // a condition goes straight to the base class.
  if (FSearchCondition) FSearchCondition->Prepare(Context, Options, Callback);
  TVuvSqlCommand::PreparePhase2(Context, Options, Callback);
}

void TVuvSqlDeleteCommand::Optimize() {
  if (FSearchCondition) FSearchCondition->Optimize();
}

// ---- INSERT ----------------------------------------------------------------------------------

TVuvSqlInsertCommand::~TVuvSqlInsertCommand() = default;

String TVuvSqlInsertCommand::TableList() const {
  String s = TVuvSqlCommand::TableList();
  if (FSourceQuery) {
    const String more = FSourceQuery->TableList();
    // An empty list from the query adds no comma. A base list "T" and a query list "A,B" give
    // "T,A,B".
    if (!more.empty()) s += u"," + more;
  }
  return s;
}

// Index counts from zero and is not checked here. A column expression without a bare factor gives
// an empty string.
String TVuvSqlInsertCommand::GetColumnName(std::int32_t Index) const {
  const TVuvSimpleFactor* f = FColumns[static_cast<std::size_t>(Index)]->BareFactor();
  return f != nullptr ? f->ColumnNameOrLiteral() : String();
}

String TVuvSqlInsertCommand::SqlText() const {
  String s = u"INSERT INTO " + FTableName;
  if (!FColumns.empty()) {
    s += u" (";
    for (std::size_t i = 0; i < FColumns.size(); ++i) s += (i > 0 ? u", " : u"") + FColumns[i]->SqlText();
    s += u")";
  }
  // A source query takes precedence, and entries of FValues then stay out of the text. Without one
  // the text reads like INSERT INTO T (A, B) VALUES(1, 2).
  if (FSourceQuery) return s + u" " + FSourceQuery->SqlText();
  s += u" VALUES(";
  for (std::size_t i = 0; i < FValues.size(); ++i) s += (i > 0 ? u", " : u"") + FValues[i]->SqlText();
  return s + u")";
}

// The target columns are not visited, so a visitor meets the command and then either the source
// query or the values.
void TVuvSqlInsertCommand::TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor) {
  Visitor->PerformOperation(this);
  if (FSourceQuery) {
    FSourceQuery->TraverseDepthFirst(Visitor);
    return;
  }
  for (auto& v : FValues) v->TraverseDepthFirst(Visitor);
}

void TVuvSqlInsertCommand::PreparePhase1(TTplContext* Context, TVuvPrepareOptions Options,
                                         const TCheckForOuterReferenceEvent& Callback) {
  // An INSERT without a column list gets one from the table's definition, in column order and
  // counted from 1. A table of five columns and three values gives references to columns 1 to 3.
  // An unknown table leaves the list empty, and the loop below then pairs nothing.
  if (FColumns.empty() && FCatalog != nullptr) {
    if (TVuvRelation* r = FCatalog->FindRelation(FTableName)) {
      const std::int32_t n = std::min<std::int32_t>(r->ColumnDefs().Count(), ValueCount());
      for (std::int16_t c = 1; c <= n; ++c)
        AddColumn(TVuvExpression::CreateFactor(TVuvSimpleFactor::CreateColumnReference(r->GetFieldName(c))));
    }
  }
  // With a source query this phase is left to the query, and neither FColumns nor FValues are
  // prepared here.
  if (FSourceQuery) {
    FSourceQuery->PreparePhase1(Context, Options, Callback);
    return;
  }
  for (std::size_t i = 0; i < FValues.size() && i < FColumns.size(); ++i)
    prepareAssignment(*FColumns[i], *FValues[i], Context, Options, Callback);
}

void TVuvSqlInsertCommand::PreparePhase2(TTplContext* Context, TVuvPrepareOptions Options,
                                         const TCheckForOuterReferenceEvent& Callback) {
  FContext = Context;
  TVuvSqlCommand::PreparePhase2(Context, Options, Callback);
}

void TVuvSqlInsertCommand::Optimize() {
  if (FSourceQuery) FSourceQuery->Optimize();
}

std::unique_ptr<TVuvSqlQuery> TVuvSqlInsertCommand::ReplaceSourceQuery(const String& TableName) {
  // Moved out first, because assigning the new query would otherwise destroy the old one. The
  // caller becomes its owner.
  auto old = std::move(FSourceQuery);
  FSourceQuery = std::make_unique<TVuvSqlQuery>(
      FCatalog, TVuvSqlTableExpression::CreatePrimitive(std::make_unique<TVuvSqlTableSimplePrimitive>(TableName)));
  return old;
}

// Each value is stored as soon as it is calculated, without the buffer that UPDATE uses. Surplus
// columns or values are passed over.
void TVuvSqlInsertCommand::ExecuteAssignment() {
  for (std::size_t i = 0; i < FColumns.size() && i < FValues.size(); ++i) assign(*FColumns[i], *FValues[i]);
}

// ---- UPDATE ----------------------------------------------------------------------------------

TVuvSqlUpdateCommand::~TVuvSqlUpdateCommand() = default;

// FExpressions and FSubQueries run parallel to FColumns, and an item fills one of the two and puts
// null in the other. SET A = 1, B = (SELECT ...) gives {1, null} and {null, query}. Pushing to one
// list alone would shift the later items against their columns.
void TVuvSqlUpdateCommand::AddExpression(std::unique_ptr<TVuvExpression> Expression) {
  FExpressions.push_back(std::move(Expression));
  FSubQueries.push_back(nullptr);
}

void TVuvSqlUpdateCommand::AddSubQuery(std::unique_ptr<TVuvSqlQuery> SubQuery) {
  FExpressions.push_back(nullptr);
  FSubQueries.push_back(std::move(SubQuery));
}

// The old expression is destroyed and the subquery slot of the same index is left as it is. If
// both slots are filled, SqlText prints the expression.
void TVuvSqlUpdateCommand::ReplaceExpression(std::int32_t Index, std::unique_ptr<TVuvExpression> NewExpression) {
  FExpressions[static_cast<std::size_t>(Index)] = std::move(NewExpression);
}

std::unique_ptr<TVuvSqlQuery> TVuvSqlUpdateCommand::ReplaceSubquery(std::int32_t Index,
                                                                    std::unique_ptr<TVuvSqlQuery> NewSubquery) {
  // After the swap the parameter holds the old query, which goes back to the caller as its owner.
  std::swap(FSubQueries[static_cast<std::size_t>(Index)], NewSubquery);
  return NewSubquery;
}

bool TVuvSqlUpdateCommand::HasSubQueries() const {
  for (const auto& q : FSubQueries)
    if (q) return true;
  return false;
}

String TVuvSqlUpdateCommand::SqlText() const {
  String s = u"UPDATE " + FTableName + u" SET ";
  for (std::size_t i = 0; i < FColumns.size(); ++i) {
    if (i > 0) s += u", ";
    s += FColumns[i]->SqlText() + u" = ";
    if (i < FExpressions.size() && FExpressions[i])
      s += FExpressions[i]->SqlText();
    else if (i < FSubQueries.size() && FSubQueries[i])
      s += u"(" + FSubQueries[i]->SqlText() + u")";
  }
  if (FSearchCondition) s += u" WHERE " + FSearchCondition->SqlText();
  return s;
}

void TVuvSqlUpdateCommand::TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor) {
  Visitor->PerformOperation(this);
  // Subqueries come last, after the condition, which differs from their order in the text. Null
  // slots are skipped.
  for (auto& e : FExpressions)
    if (e) e->TraverseDepthFirst(Visitor);
  if (FSearchCondition) FSearchCondition->TraverseDepthFirst(Visitor);
  for (auto& q : FSubQueries)
    if (q) q->TraverseDepthFirst(Visitor);
}

bool TVuvSqlUpdateCommand::CheckForOuterReference(TVuvSqlQuery* Source, const String& ColumnName,
                                                  TVuvSqlVariable*& Variable) {
  return AddOuterReference(Source, ColumnName, Variable);
}

void TVuvSqlUpdateCommand::PreparePhase1(TTplContext* Context, TVuvPrepareOptions Options,
                                         const TCheckForOuterReferenceEvent& Callback) {
  // Items with a subquery have a null expression, so neither they nor their columns are prepared
  // here.
  for (std::size_t i = 0; i < FColumns.size() && i < FExpressions.size(); ++i)
    if (FExpressions[i]) prepareAssignment(*FColumns[i], *FExpressions[i], Context, Options, Callback);
}

void TVuvSqlUpdateCommand::PreparePhase2(TTplContext* Context, TVuvPrepareOptions Options,
                                         const TCheckForOuterReferenceEvent& Callback) {
  FContext = Context;
  if (FSearchCondition) FSearchCondition->Prepare(Context, Options, Callback);
  TVuvSqlCommand::PreparePhase2(Context, Options, Callback);
}

void TVuvSqlUpdateCommand::Optimize() {
  if (FSearchCondition) FSearchCondition->Optimize();
}

void TVuvSqlUpdateCommand::ExecuteAssignment() {
  // Every value is calculated from the record as it stood before the first assignment: an
  // item that reads the column an earlier item sets sees the column's old value.
  const std::size_t n = std::min(FColumns.size(), FExpressions.size());
  // The buffer is a member, so its room is reused from record to record. Its values are
  // initialized before anything is calculated, because release() calls DoneValue even for those
  // that an exception kept from being filled.
  FPendingValues.resize(n);
  for (TVuvDataValue& v : FPendingValues) TVuvDataType::InitValue(v);
  auto release = [this, n] {
    for (std::size_t i = 0; i < n; ++i)
      if (FExpressions[i]) FExpressions[i]->DataType()->DoneValue(FPendingValues[i]);
  };
  try {
    // SET A = B, B = A with A = 1 and B = 2 first collects 2 and 1 and then stores them, which
    // swaps the columns. Storing at once would leave 2 in both.
    for (std::size_t i = 0; i < n; ++i) {
      if (!FExpressions[i]) continue;
      TVuvExpression& e = *FExpressions[i];
      TVuvRltnIdxSet set{};
      e.CalculateResult(set);
      e.DataType()->Assign(FPendingValues[i], e.ResultValue, e.DataType());
    }
    // Storing starts only when the calculations are through, so a failing calculation leaves the
    // columns untouched.
    for (std::size_t i = 0; i < n; ++i)
      if (FExpressions[i]) FColumns[i]->BareFactor()->AssignValue(FPendingValues[i], FExpressions[i]->DataType());
  } catch (...) {
    release();
    throw;
  }
  release();
}
