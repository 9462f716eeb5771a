#pragma once
// The SQL syntax tree's command unit: its exception, the column definitions of the
// data-definition statements, and the function nodes that hang below the factors of an
// expression tree: the standard SQL functions and aggregates, CAST, PICK, CURRENTRECORDID
// and the CASE operation. The value computations the function nodes share live in
// namespace query as plain functions, so that each can be checked on its own.

#include <algorithm>
#include <functional>
#include <cstdint>
#include <memory>
#include <utility>
#include <optional>
#include <vector>

#include "engine/query/VuvExpression.h"
#include "engine/query/VuvSqlParser.h"
#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvErrors.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/RtlString.h"

class TVuvAccessor;
class TVuvAccessorSet;
class TVuvFulltextResult;
class TVuvServices;

// The exception of the SQL syntax tree's preparation.
class ESqlCommand : public EVuvEngine {
 public:
  explicit ESqlCommand(std::int16_t ACode, const String& ADescription = String());
  ESqlCommand(std::int16_t ACode, std::initializer_list<FormatArg> Args);
};

// One column of a data-definition statement, and the target type of CAST.
class TVuvSqlColumnDefinition : public TObject {
 public:
  // No expression, the expression a default, not nullable; the precision the type's default
  // (4 decimals of DOUBLE, 0 of TIME, 1 of AUTOINC).
  TVuvSqlColumnDefinition(const String& Name, TVuvSqlType SqlType);
  // Every field of Source, the expression cloned.
  static std::unique_ptr<TVuvSqlColumnDefinition> CreateCopy(const TVuvSqlColumnDefinition& Source);
  ~TVuvSqlColumnDefinition() override;

  const String& ColumnName() const { return FColumnName; }
  void SetColumnName(const String& Value) { FColumnName = Value; }
  TVuvSqlType SqlType() const { return FSqlType; }
  std::int32_t Size() const { return FSize; }
  void SetSize(std::int32_t Value) { FSize = Value; }
  std::int32_t Precision() const { return FPrecision; }
  void SetPrecision(std::int32_t Value) { FPrecision = Value; }
  const String& StringParam() const { return FStringParam; }
  void SetStringParam(const String& Value) { FStringParam = Value; }
  bool MayBeNull() const { return FMayBeNull; }
  void SetMayBeNull(bool Value) { FMayBeNull = Value; }
  bool ExpressionIsDefault() const { return FExpressionIsDefault; }
  void SetExpressionIsDefault(bool Value) { FExpressionIsDefault = Value; }
  TVuvExpression* Expression() const { return FExpression.get(); }
  // Frees the previous expression.
  void SetExpression(std::unique_ptr<TVuvExpression> Value) { FExpression = std::move(Value); }

  // The shared data type of the column at table level 6, nullable exactly when MayBeNull;
  // none for sqlNone.
  const TVuvDataType* GetDataType() const;
  // The engine column for a table of level TableLevel: options 32 (nullable) or 64 (a
  // counter declared UNIQUE), plus 1 for a calculated column; a counter's index
  // specification with brackets turned into braces; a link's table. The expression becomes
  // the column's calculation, in the procedural language at levels 1 to 4 and in SQL above
  // (ESqlCommand 117 when it holds what the procedural language cannot say). None for a
  // definition without a data type (a renaming entry).
  std::unique_ptr<TVuvColumnDef> CreateColumnDef(TVuvServices* Services, std::int16_t TableLevel = 6) const;

 private:
  String FColumnName;
  TVuvSqlType FSqlType;
  std::int32_t FSize = 0;
  std::int32_t FPrecision = 0;
  String FStringParam;
  bool FMayBeNull = false;
  std::unique_ptr<TVuvExpression> FExpression;
  bool FExpressionIsDefault = true;
};

// A standard SQL function or aggregate. Aggregates keep a running value over the rows of a
// group (ResetAggregations before the group, CalcAggregations on each row); evaluating
// them yields the group's value. Any other function evaluates its arguments in order and
// gives null as soon as one is null.
class TSqlStdFunction : public TVuvFunction {
 public:
  explicit TSqlStdFunction(TFunctionId FunctionId);
  ~TSqlStdFunction() override;

  // The ids 1 to 8, 10 and 11.
  bool IsAggregation() const override;
  std::int16_t GetParameterColumnType(std::int32_t Index) const override;
  void DoCalculate(TVuvDataValue& CalcResult, TVuvRltnIdxSet& RltnIdxs) override;
  String EasyText() const override;
  String SqlText() const override;
  void CreateCopy(const TVuvFunction& Source) override;
  std::unique_ptr<TVuvFunction> Clone() const override;
  // The same function (UPPER(x) is not LOWER(x)) over pairwise equal arguments.
  bool IsSyntacticallyEqual(const TVuvFunction* Func) const override;
  // Arguments prepared (untyped parameters typed by position), the missing optional
  // arguments added, argument types checked (error 44), result and running types set.
  void Prepare(TTplContext* Context, TVuvPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;
  void ResetAggregations() override;
  void CalcAggregations() override;
  // Exchanges the running values of the aggregate with State: a group's running values wait
  // there while another group's rows are added up. A value State gives back is one this node
  // held (of AggregationType(0) and (1)), or an initialised empty one.
  void SwapAggregationState(TVuvDataValue (&State)[2]) {
    std::swap(FValue1, State[0]);
    std::swap(FValue2, State[1]);
  }
  const TVuvDataType* AggregationType(int Index) const { return Index == 0 ? FDataType1 : FDataType2; }

  TFunctionId SqlFunction() const { return FSqlFunction; }
  void SetSqlFunction(TFunctionId Value) { FSqlFunction = Value; }

 protected:
  // The argument texts joined by ", ", in SQL or in the procedural syntax.
  String ArgumentsText(bool Tpl, std::int32_t From = 0) const;
  String ArgumentText(std::int32_t Index, bool Tpl) const;
  // Evaluates every argument into its ResultValue; false (the result set to null) at the
  // first null one.
  bool CalculateArguments(TVuvDataValue& CalcResult, TVuvRltnIdxSet& RltnIdxs);
  // The argument's value (after CalculateArguments) as a number, whole number or text.
  double NumberArg(std::int32_t Index) const;
  std::int64_t IntegerArg(std::int32_t Index) const;
  String TextArg(std::int32_t Index) const;
  // True when argument Index and the result are 8-bit strings (the text is handled in its
  // own width).
  bool AnsiArg(std::int32_t Index) const;
  AnsiString AnsiArg8(std::int32_t Index) const;
  void SetRunningTypes(const TVuvDataType* Type1, const TVuvDataType* Type2);
  void CalculateValue(TVuvDataValue& CalcResult);

  TFunctionId FSqlFunction;
  TVuvDataValue FValue1;  // the running value of an aggregate
  const TVuvDataType* FDataType1 = nullptr;
  TVuvDataValue FValue2;  // the row count of AVG
  const TVuvDataType* FDataType2 = nullptr;
  const TVuvDataType* FResultDataType = nullptr;
};

// CAST(x AS type): the argument converted to the target column definition's type.
class TSqlCastFunction : public TSqlStdFunction {
 public:
  explicit TSqlCastFunction(std::unique_ptr<TVuvSqlColumnDefinition> TargetType = nullptr);
  ~TSqlCastFunction() override;

  void DoCalculate(TVuvDataValue& CalcResult, TVuvRltnIdxSet& RltnIdxs) override;
  String EasyText() const override;
  String SqlText() const override;
  void CreateCopy(const TVuvFunction& Source) override;
  std::unique_ptr<TVuvFunction> Clone() const override;
  // Equal arguments cast to the same type.
  bool IsSyntacticallyEqual(const TVuvFunction* Func) const override;
  // The result type is the target's; ESqlCommand 44 when the argument's type converts to it
  // in neither direction.
  void Prepare(TTplContext* Context, TVuvPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;

  TVuvSqlColumnDefinition* TargetType() const { return FTargetType.get(); }
  void SetTargetType(std::unique_ptr<TVuvSqlColumnDefinition> Value) { FTargetType = std::move(Value); }

 private:
  std::unique_ptr<TVuvSqlColumnDefinition> FTargetType;
  bool FReverseConversion = false;
};

// PICK(x AT condition): an aggregation no SQL text reaches; evaluating it raises 187.
class TSqlPickFunction : public TSqlStdFunction {
 public:
  TSqlPickFunction();
  ~TSqlPickFunction() override;

  String EasyText() const override;
  String SqlText() const override;
  void CreateCopy(const TVuvFunction& Source) override;
  std::unique_ptr<TVuvFunction> Clone() const override;
  void Prepare(TTplContext* Context, TVuvPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;

  TVuvSearchCondition* PickCondition() const { return FPickCondition.get(); }
  void SetPickCondition(std::unique_ptr<TVuvSearchCondition> Value) { FPickCondition = std::move(Value); }

 private:
  std::unique_ptr<TVuvSearchCondition> FPickCondition;
};

// CURRENTRECORDID(table): the last record id the table handed out (its next id minus one,
// at least 0), read without a lock.
class TSqlCurrentRecordIdFunction : public TSqlStdFunction {
 public:
  // The table's name as the argument (a name or a text literal).
  explicit TSqlCurrentRecordIdFunction(std::unique_ptr<TVuvExpression> TableName = nullptr);
  ~TSqlCurrentRecordIdFunction() override;

  void DoCalculate(TVuvDataValue& CalcResult, TVuvRltnIdxSet& RltnIdxs) override;
  String EasyText() const override;
  String SqlText() const override;
  void CreateCopy(const TVuvFunction& Source) override;
  std::unique_ptr<TVuvFunction> Clone() const override;
  // The table is looked up in the catalog (error 88 when unknown) and the argument becomes
  // a text literal of its name.
  void Prepare(TTplContext* Context, TVuvPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;

 private:
  String TableName() const;
  TVuvAccessorSet* FContext = nullptr;
  TVuvRltnIdx FRltnIdx = 0;
};

// CASE WHEN c1 THEN e1 ... [ELSE e] END: the THEN expression of the first true condition,
// else the ELSE expression, else null; converted into the node's type, the sign applied.
class TVuvSqlCaseOperation : public TVuvFactor {
 public:
  TVuvSqlCaseOperation();
  ~TVuvSqlCaseOperation() override;

  void AddWhenCondition(std::unique_ptr<TVuvSearchCondition> Condition);
  // One per WHEN, then the ELSE expression (added last) when there is one.
  void AddThenExpression(std::unique_ptr<TVuvExpression> Expression);
  TVuvSearchCondition* GetWhenCondition(std::int32_t Index) const;
  TVuvExpression* GetThenExpression(std::int32_t Index) const;
  std::int32_t WhenCount() const { return static_cast<std::int32_t>(FWhenConditions.size()); }
  std::int32_t ThenCount() const { return static_cast<std::int32_t>(FThenExpressions.size()); }
  bool HasElse() const { return FThenExpressions.size() > FWhenConditions.size(); }

  // True when a condition or expression below holds an aggregate, so that a CASE over
  // aggregates is evaluated once per group like any other aggregated element.
  bool IsAggregated() const override;
  bool IsColumnName() const override { return false; }
  bool IsConstant() const override { return false; }
  bool IsFunction() const override { return false; }
  bool IsParam() const override { return false; }
  bool IsCaseOperation() const override { return true; }
  bool IsLiteral() const override { return false; }
  String LiteralValue() const override { return String(); }
  AnsiString LiteralValueAnsi() const override { return AnsiString(); }
  String InvolvedTables() const override;
  void DoCalculate(TVuvDataValue& CalcResult, TVuvRltnIdxSet& RltnIdxs) override;
  String EasyText() const override;
  String SqlText() const override;
  void CreateCopy(const TVuvFactor& Source) override;
  std::unique_ptr<TVuvFactor> Clone() const override;
  void TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor) override;
  bool IsSyntacticallyEqual(const TVuvFactor*) const override { return false; }
  void ReplaceAlias(const String& Alias, const String& InternalName) override;
  // Conditions, then expressions; the type is the common type of the branches (a branch of
  // the null type takes no part and makes it nullable, as does a missing ELSE);
  // ESqlCommand 44 when two branches have none.
  void Prepare(TTplContext* Context, TVuvPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;

 private:
  std::vector<std::unique_ptr<TVuvSearchCondition>> FWhenConditions;
  std::vector<std::unique_ptr<TVuvExpression>> FThenExpressions;
};

namespace query {

// ---- Numbers ---------------------------------------------------------------------------

// x rounded to Places decimals (a negative count rounds to tens, hundreds, ...), halves away
// from zero, on the shortest decimal text that reads back as x: 2.345 rounds to 2.35 and
// 1.005 to 1.01 although neither is exact in binary. A count beyond the value's digits
// leaves it as it is; one far below its magnitude gives 0. Never NaN for a finite x.
double roundDecimal(double x, std::int64_t Places);
// The smallest whole number not below x / the greatest not above it, when x lies within
// the 32-bit integer range; none outside.
std::optional<double> ceilingInRange(double x);
std::optional<double> floorInRange(double x);
// The natural logarithm, none for x not above 0; the square root, none for a negative x.
std::optional<double> logarithmOf(double x);
std::optional<double> squareRootOf(double x);
// x truncated toward zero; engine error 81 ("BigInt" and its bounds) outside the 64-bit
// integer range.
double truncateToInt64Range(double x);
// x minus its truncation toward zero.
double fractionOf(double x);
// A whole number from 0 to n - 1 of the process-wide generator; 0 for n below 1.
std::int64_t randomBelow(std::int64_t n);
// The character of code n; engine error 81 naming TypeName outside 0..65535.
char16_t characterOfCode(std::int64_t n, const String& TypeName);
// x truncated, rounded to a 32-bit integer (kept within +-2147483647), its absolute value's
// digits as English words joined by "*".
String digitWordsOf(double x);
// STR's text of x: Decimals decimals (at most 11; a negative count is 11) after the first
// character of DecimalText ("." when empty), the first character of Thousands (none when
// empty) between groups of three digits, padded on the left to Width (at most 80) with
// the first character of Padding (a blank when empty).
String numberText(double x, std::int64_t Width, std::int64_t Decimals, const String& Thousands,
                  const String& Padding, const String& DecimalText);

// ---- Dates and times -------------------------------------------------------------------

// The weekday of an engine day number: Monday 1 to Sunday 7.
int weekdayNumberOfDays(std::int32_t Days);
// The English name of the weekday, "Monday" to "Sunday".
String englishWeekdayName(std::int32_t Days);

// ---- Texts (wide and 8-bit alike) ------------------------------------------------------

// The characters of s from position p (1-based), at most n of them (a negative n takes the
// rest); empty when p is below 1 or beyond the length.
template <class S>
S substringOf(const S& s, std::int64_t p, std::int64_t n) {
  const auto len = static_cast<std::int64_t>(s.size());
  if (p < 1 || p > len) return S();
  const std::int64_t rest = len - p + 1;
  const std::int64_t count = n < 0 ? rest : std::min(n, rest);
  return s.substr(static_cast<std::size_t>(p - 1), static_cast<std::size_t>(count));
}

// s without its leading and/or trailing runs of c.
template <class S>
S trimmedOf(const S& s, typename S::value_type c, bool Leading, bool Trailing) {
  std::size_t first = 0, last = s.size();
  if (Leading)
    while (first < last && s[first] == c) ++first;
  if (Trailing)
    while (last > first && s[last - 1] == c) --last;
  return s.substr(first, last - first);
}

// s with every occurrence of a replaced by b, left to right, without overlapping; case
// sensitive; unchanged for an empty a. The result stops growing past Limit characters.
template <class S>
S exchangedOf(const S& s, const S& a, const S& b, std::size_t Limit) {
  if (a.empty()) return s.substr(0, std::min(s.size(), Limit));
  S out;
  std::size_t from = 0;
  while (out.size() < Limit) {
    const std::size_t at = s.find(a, from);
    if (at == S::npos) {
      out.append(s, from, S::npos);
      break;
    }
    out.append(s, from, at - from);
    out.append(b, 0, std::min(b.size(), Limit));
    from = at + a.size();
  }
  if (out.size() > Limit) out.resize(Limit);
  return out;
}

// s lengthened to n characters (at most Limit) by f's characters taken cyclically from the
// first; unchanged when f is empty or s is long enough.
template <class S>
S filledOf(const S& s, const S& f, std::int64_t n, std::size_t Limit) {
  const auto target = static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, static_cast<std::int64_t>(Limit)));
  if (f.empty() || s.size() >= target) return s;
  S out = s;
  out.reserve(target);
  for (std::size_t i = 0; out.size() < target; i = (i + 1) % f.size()) out.push_back(f[i]);
  return out;
}

// s repeated n times (empty for n below 1), no longer than Limit characters.
template <class S>
S repeatedOf(const S& s, std::int64_t n, std::size_t Limit) {
  S out;
  if (n < 1 || s.empty()) return out;
  const std::size_t whole = static_cast<std::size_t>(
      std::min<std::int64_t>(n, static_cast<std::int64_t>(Limit / s.size() + 1)));
  out.reserve(std::min(whole * s.size(), Limit));
  for (std::size_t i = 0; i < whole && out.size() < Limit; ++i) out.append(s);
  if (out.size() > Limit) out.resize(Limit);
  return out;
}

// The literal beginning of a LIKE pattern: its characters up to the first "%" or "_" that
// does not follow the escape character (0: none), the escape characters left out.
String likePrefixOf(const String& Pattern, char16_t Escape);

}  // namespace query

// ---- Commands, queries and table expressions -----------------------------------------------

class TVuvCatalog;
class TVuvRelation;
class TVuvSqlQuery;
class TVuvSqlTableExpression;

// A statement's syntax tree. Name lists are texts of comma-separated names, each in double
// quotes ("T","U").
class TVuvSqlCommand : public TObject {
 public:
  // The statement's nodes are made at every parse and freed with the next text.
  VUV_POOLED_BLOCKS
  explicit TVuvSqlCommand(TVuvCatalog* Catalog);
  ~TVuvSqlCommand() override;
  TVuvSqlCommand(const TVuvSqlCommand&) = delete;
  TVuvSqlCommand& operator=(const TVuvSqlCommand&) = delete;

  // The quoted target table.
  virtual String TableList() const;
  // An empty quoted name.
  virtual String AliasList() const;
  virtual String SqlText() const = 0;
  // True when the command refers to the table Name.
  virtual bool ContainsTable(const String& Name) const;
  // The visitor sees the command.
  virtual void TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor);
  virtual bool CheckForOuterReference(TVuvSqlQuery* Source, const String& ColumnName, TVuvSqlVariable*& Variable);
  virtual void PreparePhase1(TTplContext* Context, TVuvPrepareOptions Options,
                             const TCheckForOuterReferenceEvent& OuterReferenceCallback);
  // Marks the command prepared.
  virtual void PreparePhase2(TTplContext* Context, TVuvPrepareOptions Options,
                             const TCheckForOuterReferenceEvent& OuterReferenceCallback);
  // The engine column type of the column among the command's tables (T.c in T, a bare name in
  // each table in turn); ColumnType is left as it was when none has it.
  virtual void GetVuvColumnType(const String& ColumnName, std::int16_t& ColumnType) const;
  virtual void Optimize() {}

  // Copies the current values of the outer columns into their variables; a changed value
  // marks the sub-query that reads it for recalculation.
  void UpdateOuterReferences();
  // The next update takes every outer value for changed: the sub-queries are read again even
  // for the values they were read for last (their tables may have changed since).
  void ForgetOuterValues();
  // The outer references go with the sub-queries that read them.
  void ClearOuterReferences() { FOuterReferences.clear(); }

  TVuvCatalog* Catalog() const { return FCatalog; }
  TTplContext* Context() const { return FContext; }
  const String& TableName() const { return FTableName; }
  void SetTableName(const String& Value) { FTableName = Value; }
  bool IsPrepared() const { return FIsPrepared; }
  std::int32_t OuterReferenceCount() const { return static_cast<std::int32_t>(FOuterReferences.size()); }

 protected:
  // Looks the column up among the relations of the context, and then among those of the
  // commands further out (a sub-query's own enclosing command reads it as an outer reference
  // in turn); on success a new variable of its type and an outer reference of Source.
  bool AddOuterReference(TVuvSqlQuery* Source, const String& ColumnName, TVuvSqlVariable*& Variable);

  TVuvCatalog* FCatalog;
  TTplContext* FContext = nullptr;
  String FTableName;
  std::vector<std::unique_ptr<class TSqlOuterReference>> FOuterReferences;
  bool FIsPrepared = false;
};

// A column of an enclosing command that a sub-query reads through a variable.
class TSqlOuterReference : public TObject {
 public:
  TVuvSqlQuery* FSubQuery = nullptr;  // not owned
  TVuvRltnIdx FRltnIdx = 0;
  std::int16_t FFieldNo = 0;
  std::unique_ptr<TVuvSqlVariable> FVariable;
  bool FHasValue = false;  // the variable holds a value read from the column
  // A column of a command further out, read through that command's own variable for it (not
  // owned; nil: the column is one of this command's relations).
  const TVuvSqlVariable* FOuterVariable = nullptr;
};

// ORDER BY item: a column name (possibly qualified) or a 1-based column number.
class TVuvSqlSortSpecification : public TObject {
 public:
  VUV_POOLED_BLOCKS
  TVuvSqlSortSpecification() = default;
  TVuvSqlSortSpecification(const String& ColumnNameOrIdx, bool Asc) : FColumnNameOrIdx(ColumnNameOrIdx), FAsc(Asc) {}
  virtual void CreateCopy(const TVuvSqlSortSpecification& Source);
  std::unique_ptr<TVuvSqlSortSpecification> Clone() const;

  const String& ColumnNameOrIdx() const { return FColumnNameOrIdx; }
  void SetColumnNameOrIdx(const String& Value) { FColumnNameOrIdx = Value; }
  bool Asc() const { return FAsc; }
  void SetAsc(bool Value) { FAsc = Value; }
  // A column number as it is, a name in brackets; " DESC" when descending.
  String SqlText() const;
  // The procedural index form: "-" when descending, "${", the column, "}".
  String EasyText() const;

 private:
  String FColumnNameOrIdx;
  bool FAsc = true;
};

class TVuvSqlSortSpecificationList : public TObject {
 public:
  void Add(std::unique_ptr<TVuvSqlSortSpecification> Item) { FSortSpecifications.push_back(std::move(Item)); }
  void Clear() { FSortSpecifications.clear(); }
  void DeleteAt(std::int32_t Index);
  std::unique_ptr<TVuvSqlSortSpecification> RemoveAt(std::int32_t Index);
  std::int32_t Count() const { return static_cast<std::int32_t>(FSortSpecifications.size()); }
  TVuvSqlSortSpecification* GetItem(std::int32_t Index) const;
  String GetSqlText() const;
  String GetVuvText() const;
  void CreateCopy(const TVuvSqlSortSpecificationList& Source);

 private:
  std::vector<std::unique_ptr<TVuvSqlSortSpecification>> FSortSpecifications;
};

enum TVuvJoinType : std::uint8_t {
  tjtNone,
  tjtCrossJoin,
  tjtInnerJoin,
  tjtLeftOuterJoin,
  tjtRightOuterJoin,
  tjtFullOuterJoin
};

// One entry of FROM: a table with its alias, or two references joined.
class TVuvSqlTableReference : public TObject {
 public:
  VUV_POOLED_BLOCKS
  TVuvSqlTableReference() = default;
  explicit TVuvSqlTableReference(const String& TableName);
  // A joined reference owning both sides (Condition nil for CROSS JOIN).
  static std::unique_ptr<TVuvSqlTableReference> CreateJoin(std::unique_ptr<TVuvSqlTableReference> Left,
                                                           TVuvJoinType JoinType,
                                                           std::unique_ptr<TVuvSqlTableReference> Right,
                                                           std::unique_ptr<TVuvSearchCondition> Condition);
  ~TVuvSqlTableReference() override;
  // A deep copy.
  virtual void CreateCopy(const TVuvSqlTableReference& Source);
  std::unique_ptr<TVuvSqlTableReference> Clone() const;

  bool IsJoinedTable() const { return FIsJoinedTable; }
  const String& TableName() const { return FTableName; }
  const String& TableAlias() const { return FTableAlias; }
  void SetTableAlias(const String& Value) { FTableAlias = Value; }
  // The internal name, or the table name when none is set.
  const String& InternalName() const { return FInternalName.empty() ? FTableName : FInternalName; }
  void SetInternalName(const String& Value) { FInternalName = Value; }
  TVuvJoinType JoinType() const { return FJoinType; }
  TVuvSqlTableReference* Left() const { return FLeft.get(); }
  TVuvSqlTableReference* Right() const { return FRight.get(); }
  TVuvSearchCondition* JoinCondition() const { return FSearchCondition.get(); }
  void SetTableReferenceLeft(std::unique_ptr<TVuvSqlTableReference> Value) { FLeft = std::move(Value); }
  void SetTableReferenceRight(std::unique_ptr<TVuvSqlTableReference> Value) { FRight = std::move(Value); }
  // Exchanges the sides; a left outer join becomes a right one and back.
  void Swap();
  // The table name, internal name or alias equals Name (a joined reference: either side).
  bool ContainsTableName(const String& Name) const;
  String TableList() const;
  String TableAliasList() const;
  String InternalNameList() const;
  String SqlText() const;
  void PreparePhase1(TTplContext* Context, TVuvPrepareOptions Options);
  // Both sides, then the ON condition, without outer references.
  void PreparePhase2(TTplContext* Context, TVuvPrepareOptions Options);
  void ReplaceAlias(const String& Alias, const String& InternalName);
  void TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor);
  void Optimize();

 private:
  bool FIsJoinedTable = false;
  String FTableAlias;
  String FInternalName;
  String FTableName;
  TVuvJoinType FJoinType = tjtNone;
  std::unique_ptr<TVuvSqlTableReference> FLeft;
  std::unique_ptr<TVuvSqlTableReference> FRight;
  std::unique_ptr<TVuvSearchCondition> FSearchCondition;
};

class TVuvSqlTableReferenceList : public TObject {
 public:
  void Add(std::unique_ptr<TVuvSqlTableReference> Item) { FTableReferences.push_back(std::move(Item)); }
  void Clear() { FTableReferences.clear(); }
  std::int32_t Count() const { return static_cast<std::int32_t>(FTableReferences.size()); }
  TVuvSqlTableReference* GetItem(std::int32_t Index) const;
  String TableList() const;
  String AliasList() const;
  String InternalNameList() const;
  void CreateCopy(const TVuvSqlTableReferenceList& Source);

 private:
  std::vector<std::unique_ptr<TVuvSqlTableReference>> FTableReferences;
};

// One element of a select list: an expression, T.* or *.
class TVuvSqlSelectElement : public TObject {
 public:
  VUV_POOLED_BLOCKS
  TVuvSqlSelectElement() = default;
  explicit TVuvSqlSelectElement(std::unique_ptr<TVuvExpression> Expression) : FScalarExpression(std::move(Expression)) {}
  explicit TVuvSqlSelectElement(const String& TableName) : FTableName(TableName) {}
  ~TVuvSqlSelectElement() override;
  virtual void CreateCopy(const TVuvSqlSelectElement& Source);
  virtual std::unique_ptr<TVuvSqlSelectElement> Clone() const;

  bool IsUnqualifiedAsterisk() const { return !FScalarExpression && FTableName.empty(); }
  bool IsQualifiedAsterisk() const { return !FScalarExpression && !FTableName.empty(); }
  bool IsScalarExpression() const { return FScalarExpression != nullptr; }
  const String& TableName() const { return FTableName; }
  TVuvExpression* ScalarExpression() const { return FScalarExpression.get(); }
  String SqlText() const;
  void ReplaceAlias(const String& Alias, const String& InternalName);

 private:
  String FTableName;
  std::unique_ptr<TVuvExpression> FScalarExpression;
};

// The operand of a table term: TABLE name, a parenthesised table expression, or SELECT.
class TVuvSqlTablePrimitive : public TObject {
 public:
  VUV_POOLED_BLOCKS
  ~TVuvSqlTablePrimitive() override;
  virtual String TableList() const = 0;
  virtual String AliasList() const = 0;
  virtual String InternalNameList() const = 0;
  virtual String InternalName() const { return FInternalName; }
  virtual String SqlText() const = 0;
  virtual bool IsTrivial() const = 0;
  virtual void CreateCopy(const TVuvSqlTablePrimitive& Source) { FInternalName = Source.FInternalName; }
  virtual std::unique_ptr<TVuvSqlTablePrimitive> Clone() const = 0;
  virtual void Optimize() = 0;
  virtual void TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor) = 0;
  virtual void PreparePhase1(TTplContext* Context, TVuvPrepareOptions Options,
                             const TCheckForOuterReferenceEvent& OuterReferenceCallback) = 0;
  virtual void PreparePhase2(TTplContext* Context, TVuvPrepareOptions Options,
                             const TCheckForOuterReferenceEvent& OuterReferenceCallback) = 0;
  virtual void ReplaceAliases() = 0;
  void SetInternalName(const String& Value) { FInternalName = Value; }

 protected:
  String FInternalName;
};

// TABLE name [alias], or (table expression).
class TVuvSqlTableSimplePrimitive : public TVuvSqlTablePrimitive {
 public:
  TVuvSqlTableSimplePrimitive() = default;
  explicit TVuvSqlTableSimplePrimitive(const String& TableName) : FTableName(TableName) {}
  ~TVuvSqlTableSimplePrimitive() override;

  String TableList() const override;
  String AliasList() const override;
  String InternalNameList() const override;
  String InternalName() const override { return FInternalName.empty() ? FTableName : FInternalName; }
  // "TABLE name" (with the alias when one differs), or "(expression)".
  String SqlText() const override;
  bool IsTrivial() const override { return !FTableName.empty(); }
  void CreateCopy(const TVuvSqlTablePrimitive& Source) override;
  std::unique_ptr<TVuvSqlTablePrimitive> Clone() const override;
  void Optimize() override;
  void TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor) override;
  void PreparePhase1(TTplContext* Context, TVuvPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;
  void PreparePhase2(TTplContext* Context, TVuvPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;
  void ReplaceAliases() override;

  const String& TableName() const { return FTableName; }
  void SetTableName(const String& Value) { FTableName = Value; }
  // The alias, or the table name when none is set.
  String AliasName() const { return FAliasName.empty() ? FTableName : FAliasName; }
  void SetAliasName(const String& Value) { FAliasName = Value; }
  TVuvSqlTableExpression* TableExpression() const { return FTableExpression.get(); }
  void SetTableExpression(std::unique_ptr<TVuvSqlTableExpression> Value);
  // Hands the table expression to the caller and names the table instead.
  std::unique_ptr<TVuvSqlTableExpression> ReplaceTableExpression(const String& TableName);
  std::unique_ptr<TVuvSqlTableExpression> DetachTableExpression();

 private:
  String FTableName;
  String FAliasName;
  std::unique_ptr<TVuvSqlTableExpression> FTableExpression;
};

class TVuvSqlSelectExpression : public TVuvSqlTablePrimitive {
 public:
  explicit TVuvSqlSelectExpression(TVuvCatalog* Catalog);
  ~TVuvSqlSelectExpression() override;

  String TableList() const override { return FTableReferences.TableList(); }
  String AliasList() const override { return FTableReferences.AliasList(); }
  String InternalNameList() const override { return FTableReferences.InternalNameList(); }
  String SqlText() const override;
  bool IsTrivial() const override { return false; }
  void CreateCopy(const TVuvSqlTablePrimitive& Source) override;
  std::unique_ptr<TVuvSqlTablePrimitive> Clone() const override;
  // WHERE and HAVING.
  void Optimize() override;
  void TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor) override;
  // Every scalar element (ESqlCommand 144 for one that stays untyped), then the references.
  void PreparePhase1(TTplContext* Context, TVuvPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;
  // The references, then WHERE and HAVING with the outer-reference callback.
  void PreparePhase2(TTplContext* Context, TVuvPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;
  void ReplaceAliases() override;

  void AddSelectElement(std::unique_ptr<TVuvSqlSelectElement> Element);
  void AddLabelForSelectElement(const String& Label, const TVuvSqlSelectElement* Element);
  std::unique_ptr<TVuvSqlSelectElement> RemoveSelectElement(std::int32_t Index);
  TVuvSqlSelectElement* GetSelectElement(std::int32_t Index) const;
  std::int32_t SelectElementCount() const { return static_cast<std::int32_t>(FSelectElements.size()); }
  const TStringList& LabelList() const { return FLabelList; }
  TVuvSqlTableReferenceList& TableReferenceList() { return FTableReferences; }
  const TVuvSqlTableReferenceList& TableReferenceList() const { return FTableReferences; }
  void AddTableReference(std::unique_ptr<TVuvSqlTableReference> Reference) { FTableReferences.Add(std::move(Reference)); }
  TVuvSearchCondition* SearchCondition() const { return FSearchCondition.get(); }
  void SetSearchCondition(std::unique_ptr<TVuvSearchCondition> Value) { FSearchCondition = std::move(Value); }
  std::unique_ptr<TVuvSearchCondition> ExtractSearchCondition() { return std::move(FSearchCondition); }
  TVuvSearchCondition* HavingCondition() const { return FHavingCondition.get(); }
  void SetHavingCondition(std::unique_ptr<TVuvSearchCondition> Value) { FHavingCondition = std::move(Value); }
  std::unique_ptr<TVuvSearchCondition> ExtractHavingCondition() { return std::move(FHavingCondition); }
  void AddGroupByExpression(std::unique_ptr<TVuvExpression> Expression);
  TVuvExpression* GetGroupByExpression(std::int32_t Index) const;
  std::int32_t GroupByExpressionCount() const { return static_cast<std::int32_t>(FGroupByExpressions.size()); }
  TVuvExpression* GroupByRasterBegin() const { return FGroupByRasterBegin.get(); }
  TVuvExpression* GroupByRasterEnd() const { return FGroupByRasterEnd.get(); }
  TVuvExpression* GroupByRasterStep() const { return FGroupByRasterStep.get(); }
  bool IsRastered() const { return FGroupByRasterBegin != nullptr; }
  bool IsDistinct() const { return FDistinct; }
  void SetDistinct(bool Value) { FDistinct = Value; }
  std::int32_t TopCount() const { return FTopCount; }
  void SetTopCount(std::int32_t Value) { FTopCount = Value; }
  // GROUP BY, or an aggregate in an element or in HAVING.
  bool IsAggregated() const;
  TVuvRltnIdxSet& VirtualRelations() { return FVirtualRelations; }
  void GetVuvColumnType(const String& ColumnName, std::int16_t& ColumnType) const;
  void ReplaceAlias(const String& Alias, const String& InternalName);
  // The statement replaces each reference's alias by its internal name while it opens the
  // tables, before ReplaceAliases does it again. Called after those replacements: when a
  // second round over the same pairs can change no name, the next ReplaceAliases leaves the
  // select's names as they are. Forget undoes the note (a new opening begins).
  // The pairs are kept too, for the query's sort specifications (NotedAliasPairs).
  void NoteAliasesReplaced();
  void ForgetAliasesReplaced();
  // The (alias, internal name) pairs kept by the last note, where they are kept (until the
  // note is forgotten); false when none were kept (their list texts would not read back as
  // they are).
  bool NotedAliasPairs(const std::vector<String>*& Aliases, const std::vector<String>*& Internals) const;

 private:
  TVuvCatalog* FCatalog;
  bool FAliasesReplaced = false;
  bool FAliasPairsNoted = false;
  std::vector<String> FNotedAliases, FNotedInternals;
  std::vector<std::unique_ptr<TVuvSqlSelectElement>> FSelectElements;
  TStringList FLabelList;
  TVuvSqlTableReferenceList FTableReferences;
  std::unique_ptr<TVuvSearchCondition> FSearchCondition;
  std::vector<std::unique_ptr<TVuvExpression>> FGroupByExpressions;
  std::unique_ptr<TVuvExpression> FGroupByRasterBegin;
  std::unique_ptr<TVuvExpression> FGroupByRasterEnd;
  std::unique_ptr<TVuvExpression> FGroupByRasterStep;
  std::unique_ptr<TVuvSearchCondition> FHavingCondition;
  bool FDistinct = false;
  TVuvRltnIdxSet FVirtualRelations{};
  std::int32_t FTopCount = 0;
};

// Primitives joined by INTERSECT.
class TVuvSqlTableTerm : public TObject {
 public:
  VUV_POOLED_BLOCKS
  TVuvSqlTableTerm() = default;
  explicit TVuvSqlTableTerm(std::unique_ptr<TVuvSqlTablePrimitive> Primitive) : FTablePrimitive(std::move(Primitive)) {}
  ~TVuvSqlTableTerm() override;
  void CreateCopy(const TVuvSqlTableTerm& Source);
  std::unique_ptr<TVuvSqlTableTerm> Clone() const;

  TVuvSqlTablePrimitive* TablePrimitive() const { return FTablePrimitive.get(); }
  TVuvSqlTableTerm* TableTerm() const { return FTableTerm.get(); }
  void SetTablePrimitive(std::unique_ptr<TVuvSqlTablePrimitive> Value) { FTablePrimitive = std::move(Value); }
  void SetTableTerm(std::unique_ptr<TVuvSqlTableTerm> Value) { FTableTerm = std::move(Value); }
  // Pointer replacements: the old node goes to the caller.
  std::unique_ptr<TVuvSqlTablePrimitive> ReplaceTablePrimitive(std::unique_ptr<TVuvSqlTablePrimitive> Primitive);
  std::unique_ptr<TVuvSqlTableTerm> ReplaceTableTerm(std::unique_ptr<TVuvSqlTableTerm> Term);
  bool WithDuplicates() const { return FAll; }
  void SetWithDuplicates(bool Value) { FAll = Value; }
  void AddCorrespondingFields() { FCorrespondingFields = std::make_unique<TStringList>(); }
  TStringList* CorrespondingFields() const { return FCorrespondingFields.get(); }
  bool IsTrivial() const;
  String SqlText() const;
  String TableList() const;
  String AliasList() const;
  String InternalNameList() const;
  void Optimize();
  void TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor);
  void PreparePhase1(TTplContext* Context, TVuvPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback);
  void PreparePhase2(TTplContext* Context, TVuvPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback);
  void ReplaceAliases();

 private:
  friend class TVuvSqlTableExpression;
  std::unique_ptr<TVuvSqlTablePrimitive> FTablePrimitive;
  std::unique_ptr<TVuvSqlTableTerm> FTableTerm;
  bool FAll = false;
  std::unique_ptr<TStringList> FCorrespondingFields;
};

// Terms joined by UNION or EXCEPT.
class TVuvSqlTableExpression : public TObject {
 public:
  VUV_POOLED_BLOCKS
  TVuvSqlTableExpression() = default;
  explicit TVuvSqlTableExpression(std::unique_ptr<TVuvSqlTableTerm> Term) : FTableTerm(std::move(Term)) {}
  ~TVuvSqlTableExpression() override;
  void CreateCopy(const TVuvSqlTableExpression& Source);
  std::unique_ptr<TVuvSqlTableExpression> Clone() const;
  // One term of one primitive.
  static std::unique_ptr<TVuvSqlTableExpression> CreatePrimitive(std::unique_ptr<TVuvSqlTablePrimitive> Primitive);

  TVuvSqlTableTerm* TableTerm() const { return FTableTerm.get(); }
  TVuvSqlTableExpression* TableExpression() const { return FTableExpression.get(); }
  void SetTableTerm(std::unique_ptr<TVuvSqlTableTerm> Value) { FTableTerm = std::move(Value); }
  // The right operand; IsUnion false means EXCEPT.
  void SetTableExpression(std::unique_ptr<TVuvSqlTableExpression> Value, bool IsUnion = true);
  std::unique_ptr<TVuvSqlTableExpression> ReplaceTableExpression(std::unique_ptr<TVuvSqlTableExpression> Expression);
  std::unique_ptr<TVuvSqlTableTerm> ReplaceTableTerm(std::unique_ptr<TVuvSqlTableTerm> Term);
  bool IsUnion() const { return FIsUnion; }
  bool WithDuplicates() const { return FAll; }
  void SetWithDuplicates(bool Value) { FAll = Value; }
  void AddCorrespondingFields() { FCorrespondingFields = std::make_unique<TStringList>(); }
  TStringList* CorrespondingFields() const { return FCorrespondingFields.get(); }
  String TableList() const;
  String AliasList() const;
  String InternalNameList() const;
  // One term of one primitive that is trivial.
  bool IsTrivial() const;
  // One term of one select expression.
  bool IsSelect() const;
  // The single select expression, or nil.
  TVuvSqlSelectExpression* SingleSelect() const;
  String SqlText() const;
  void Optimize();
  void TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor);
  void PreparePhase1(TTplContext* Context, TVuvPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback);
  void PreparePhase2(TTplContext* Context, TVuvPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback);
  void ReplaceAliases();

 private:
  std::unique_ptr<TVuvSqlTableTerm> FTableTerm;
  std::unique_ptr<TVuvSqlTableExpression> FTableExpression;
  bool FIsUnion = true;
  bool FAll = false;
  std::unique_ptr<TStringList> FCorrespondingFields;
};

// A query: a table expression and its ORDER BY.
class TVuvSqlQuery : public TVuvSqlCommand {
 public:
  TVuvSqlQuery(TVuvCatalog* Catalog, std::unique_ptr<TVuvSqlTableExpression> TableExpression,
               TVuvSqlCommand* ParentCommand = nullptr);
  ~TVuvSqlQuery() override;

  String TableList() const override;
  String AliasList() const override;
  String SqlText() const override;
  // A single select expression one of whose references names the table.
  bool ContainsTable(const String& Name) const override;
  void TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor) override;
  bool CheckForOuterReference(TVuvSqlQuery* Source, const String& ColumnName, TVuvSqlVariable*& Variable) override;
  void PreparePhase1(TTplContext* Context, TVuvPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;
  void PreparePhase2(TTplContext* Context, TVuvPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;
  void Optimize() override;

  // A deep copy of the tree (no result set, no outer references, not prepared).
  std::unique_ptr<TVuvSqlQuery> Clone() const;
  // Every select expression's aliases, then the sort specifications.
  void ReplaceAliases();
  // True when a factor below reads a column of an enclosing command, or the query passes such
  // a column on to a sub-query of its own.
  bool IsCorrelated();
  bool MustRecalc() const { return FMustRecalc; }
  void Recalc();
  void OuterReferenceModified() { FMustRecalc = true; }
  // The statement ran the query before reading its result: the result is current.
  void MarkCalculated() {
    FMustRecalc = false;
    ++FCalculations;
  }
  // How many times the result was made: what is known of one filling of the result set holds
  // until this changes.
  std::uint32_t Calculations() const { return FCalculations; }

  TVuvSqlTableExpression* TableExpression() const { return FTableExpression.get(); }
  TVuvSqlSortSpecificationList& SortOrder() { return FSortSpecificationList; }
  const TVuvSqlSortSpecificationList& SortOrder() const { return FSortSpecificationList; }
  TVuvSqlCommand* ParentCommand() const { return FParentCommand; }
  void SetParentCommand(TVuvSqlCommand* Value) { FParentCommand = Value; }
  TVuvRelation* ResultSet() const { return FResultSet; }
  void SetResultSet(TVuvRelation* Value) { FResultSet = Value; }
  const std::function<void()>& OnRecalc() const { return FOnRecalc; }
  void SetOnRecalc(std::function<void()> Value) { FOnRecalc = std::move(Value); }

 private:
  TVuvSqlCommand* FParentCommand;
  std::unique_ptr<TVuvSqlTableExpression> FTableExpression;
  TVuvSqlSortSpecificationList FSortSpecificationList;
  TVuvRelation* FResultSet = nullptr;
  std::function<void()> FOnRecalc;
  bool FMustRecalc = false;
  std::uint32_t FCalculations = 0;
};

// x op ANY/SOME/ALL (query), x op (query), x IN (query), EXISTS (query). The sub-query belongs to the
// comparison (copies share it) until a statement takes it over with ReleaseSubQuery; the
// result set is the statement's.
class TVuvSqlSubQueryComparison : public TVuvBooleanFactor {
 public:
  TVuvSqlSubQueryComparison();
  ~TVuvSqlSubQueryComparison() override;
  String EasyText() const override;
  String SqlText() const override;
  // EXISTS: the result set holds a row. IN: the left value, converted to the type of the
  // result set's first column, is looked up through the index over that column: found true;
  // not found false, or unknown when the result set holds a null there; a null left value
  // unknown, but false over an empty result set. NOT swaps true and false.
  void EvaluateLogic(TVuvRltnIdxSet& RltnIdxs, TVuvTruthValue& Result) override;
  void CreateCopy(const TVuvBooleanFactor& Source) override;
  std::unique_ptr<TVuvBooleanFactor> Clone() const override;
  void ReplaceAlias(const String& Alias, const String& InternalName) override;
  // ESqlCommand 187 when no statement has run the sub-query (no result set). IN finds or
  // creates the index "IN Sort Order" over the result set's first column; the quantified
  // comparisons become EXISTS over the sub-select, correlated with the left side.
  void Prepare(TTplContext* Context, TVuvPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OuterReferenceCallback = {}) override;
  // = ANY becomes IN, whose sub-query is sorted by its first column (187 for TOP with ORDER BY).
  void Normalize() override;

  bool IsAll() const { return FIsAll; }
  void SetIsAll(bool Value) { FIsAll = Value; }
  // x op (query): x compared with the one value the sub-query gives (the first column of its
  // one row); unknown when it gives no row, engine error 7 naming the comparison when it gives
  // more than one.
  bool IsScalar() const { return FIsScalar; }
  void SetIsScalar(bool Value) { FIsScalar = Value; }
  // A quantified comparison that compares its left value with each row of the sub-result
  // (ANY: true once one compares true; ALL: false once one compares false; else unknown when
  // one compared unknown; else ANY false and ALL true) instead of becoming EXISTS over a
  // sub-select correlated with the left side. A statement's WHERE and HAVING comparisons are
  // answered so: the sub-result is read once, not again for every left value, and in HAVING
  // the left side is a group's value (an aggregate, or a grouping column read after the
  // group's last row), which the sub-select could not read as an outer reference.
  bool ComparesRows() const { return FComparesRows; }
  void SetComparesRows(bool Value) { FComparesRows = Value; }
  TVuvSqlQuery* SubQuery() const { return FSubQuery ? FSubQuery->Query : nullptr; }
  void SetSubQuery(std::unique_ptr<TVuvSqlQuery> Value);
  // The statement takes the sub-query over as a command of its own (nil when it was taken
  // already); the comparison and its copies keep pointing at it.
  std::unique_ptr<TVuvSqlQuery> ReleaseSubQuery();
  // The result set is the catalog's relation of that name.
  void ReplaceSubSelect(TVuvCatalog* Catalog, const String& TableName);
  TVuvRelation* SubResultSet() const { return FSubResultSet; }
  void SetSubResultSet(TVuvRelation* Value) { FSubResultSet = Value; }

 private:
  bool FIsAll = false;
  bool FIsScalar = false;
  bool FComparesRows = false;
  // The quantified comparison of the left value with every row of the sub-result.
  TVuvTruthValue CompareWithRows(TVuvRltnIdxSet& RltnIdxs);
  struct SubQueryHolder {
    std::unique_ptr<TVuvSqlQuery> Owned;  // until a statement takes it over
    TVuvSqlQuery* Query = nullptr;
  };
  std::shared_ptr<SubQueryHolder> FSubQuery;  // shared by copies
  TVuvRelation* FSubResultSet = nullptr;
  std::int32_t FSubResultSetIndexNo = -1;
  // The sub-result is a result set searched through its sorted rows (not an index file).
  bool FSortedResult = false;
  // IN: whether the result set holds Value (of Type; nil: a null) in its first column, found
  // through the index with a record and two index items kept from one look-up to the next.
  bool SubResultHolds(const TVuvDataValue* Value, const TVuvDataType* Type);
  std::vector<std::uint8_t> FLookupRecord;
  std::vector<std::uint8_t> FSearchInfo;
  std::vector<std::uint8_t> FFoundInfo;
  // Whether the result set holds a null, asked once for each filling of the result set (the
  // record count and the sub-query's calculation it was asked at; -1: not yet). A filling
  // with as many rows as the last one may hold other rows: a new execution of the statement
  // with other parameter values, or after the tables changed.
  std::int32_t FNullCheckedAtCount = -1;
  std::uint32_t FNullCheckedAtCalculation = 0;
  bool FHoldsNull = false;
  // IN over a table's index whose key is one 32-bit integer column: the index's keys read
  // once into a hash set, each as the class of keys its order takes for equal. It answers
  // while this session holds a read lock of the table and the index is as it was read (the
  // table's lock epoch and the index's change stamp); otherwise the index is searched.
  struct KeySet {
    std::vector<std::uint64_t> Slots;  // open addressing, kFree where empty
    std::uint32_t Shift = 64;
    std::uint64_t Lock = 0, Tree = 0;  // the stamp the keys were read under; 0: none
    int Rule = -1;                     // the null-byte rule the classes were made by
  };
  KeySet FKeySet;
  // Whether the set answers for the search item: 1 held, 0 not held, -1 the set cannot answer.
  int keySetHolds(const TVuvLongIndexInfo* Search);
  bool fillKeySet(int Rule, std::int32_t FourByteSize, std::uint64_t Lock, std::uint64_t Tree);
  // Whether the sub-query reads columns of an enclosing query (-1: not asked yet).
  std::int8_t FCorrelated = -1;
};

// CONTAINS(words IN columns): true for the records of the relation that a full-text search
// for the words hits. The statement's plan runs the search into FulltextResult; evaluating
// reads the accessor's current record from it.
class TVuvSqlFulltextPredicate : public TVuvBooleanFactor {
 public:
  TVuvSqlFulltextPredicate();
  ~TVuvSqlFulltextPredicate() override;
  // The procedural language has no full-text search.
  String EasyText() const override { return u"<Not yet implemented>"; }
  // "CONTAINS(words IN columns)", each column written with the table when one is named ("*"
  // for all of them), so the text reads back to the same predicate.
  String SqlText() const override;
  // True when the accessor's current record is a hit; the relation is the one used.
  void EvaluateLogic(TVuvRltnIdxSet& RltnIdxs, TVuvTruthValue& Result) override;
  // The table, the names, the accessor and the column numbers; the result cloned.
  void CreateCopy(const TVuvBooleanFactor& Source) override;
  std::unique_ptr<TVuvBooleanFactor> Clone() const override;
  // The table name that equals the alias (case and accents ignored) becomes the internal name.
  void ReplaceAlias(const String& Alias, const String& InternalName) override;
  // The words prepared; the relation named (else the context's primary one) and its accessor
  // (error 50 naming the table when it has none); the search columns looked up (error 50
  // naming a missing one); an empty result for every record number the relation has given
  // out registered with the accessor and kept as the predicate's own.
  void Prepare(TTplContext* Context, TVuvPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OuterReferenceCallback = {}) override;

  // One column entry: the table (empty: none named) replaces the one before; the column
  // (empty: all columns) is appended.
  void AddSearchColumn(const String& TableName, const String& ColumnName);
  TVuvRltnIdx RltnIdx() const;
  TVuvAccessor* Accessor() const { return FAccessor; }
  const String& FullTextTableName() const { return FFullTextTable; }
  const TStringList& SearchColumnNames() const { return FSearchColumnNames; }
  // The column numbers; empty for all columns.
  const TVuvColumnNoList& FullTextSearchColumns() const { return FSearchColumns; }
  // The words: the left expression calculated, as a wide text.
  String FulltextExpression();
  TVuvFulltextResult* FulltextResult() const { return FFulltextResult.get(); }

 private:
  String FFullTextTable;
  TStringList FSearchColumnNames;
  TVuvAccessor* FAccessor = nullptr;
  std::unique_ptr<TVuvFulltextResult> FFulltextResult;
  TVuvColumnNoList FSearchColumns;
};

// ---- Write commands ------------------------------------------------------------------------

// DELETE FROM table [WHERE condition].
class TVuvSqlDeleteCommand : public TVuvSqlCommand {
 public:
  explicit TVuvSqlDeleteCommand(TVuvCatalog* Catalog) : TVuvSqlCommand(Catalog) {}
  ~TVuvSqlDeleteCommand() override;
  String SqlText() const override;
  void TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor) override;
  // A column of the target read by a sub-query of the condition: a variable that takes its
  // value from the record being asked about.
  bool CheckForOuterReference(TVuvSqlQuery* Source, const String& ColumnName, TVuvSqlVariable*& Variable) override;
  void PreparePhase1(TTplContext*, TVuvPrepareOptions, const TCheckForOuterReferenceEvent&) override {}
  // The condition with the outer-reference callback.
  void PreparePhase2(TTplContext* Context, TVuvPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;
  void Optimize() override;
  TVuvSearchCondition* SearchCondition() const { return FSearchCondition.get(); }
  void SetSearchCondition(std::unique_ptr<TVuvSearchCondition> Value) { FSearchCondition = std::move(Value); }

 private:
  std::unique_ptr<TVuvSearchCondition> FSearchCondition;
};

// INSERT INTO table [(columns)] VALUES (...) | query.
class TVuvSqlInsertCommand : public TVuvSqlCommand {
 public:
  explicit TVuvSqlInsertCommand(TVuvCatalog* Catalog) : TVuvSqlCommand(Catalog) {}
  ~TVuvSqlInsertCommand() override;
  // The target, then the source query's tables.
  String TableList() const override;
  String SqlText() const override;
  void TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor) override;
  // Without a column list the table's columns in order, one per value; values typed by their
  // columns; or the source query's first phase.
  void PreparePhase1(TTplContext* Context, TVuvPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;
  void PreparePhase2(TTplContext* Context, TVuvPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;
  void Optimize() override;

  void AddColumn(std::unique_ptr<TVuvExpression> Column) { FColumns.push_back(std::move(Column)); }
  void AddValue(std::unique_ptr<TVuvExpression> Value) { FValues.push_back(std::move(Value)); }
  String GetColumnName(std::int32_t Index) const;
  TVuvExpression* GetValue(std::int32_t Index) const { return FValues[static_cast<std::size_t>(Index)].get(); }
  std::int32_t ColumnCount() const { return static_cast<std::int32_t>(FColumns.size()); }
  std::int32_t ValueCount() const { return static_cast<std::int32_t>(FValues.size()); }
  TVuvSqlQuery* SourceQuery() const { return FSourceQuery.get(); }
  void SetSourceQuery(std::unique_ptr<TVuvSqlQuery> Value) { FSourceQuery = std::move(Value); }
  // The source becomes TABLE TableName; the previous query goes to the caller.
  std::unique_ptr<TVuvSqlQuery> ReplaceSourceQuery(const String& TableName);
  // Each value calculated and written into its column of the current record.
  void ExecuteAssignment();

 private:
  std::vector<std::unique_ptr<TVuvExpression>> FColumns;
  std::vector<std::unique_ptr<TVuvExpression>> FValues;
  std::unique_ptr<TVuvSqlQuery> FSourceQuery;
};

// UPDATE table SET column = expression | (query), ... [WHERE condition].
class TVuvSqlUpdateCommand : public TVuvSqlCommand {
 public:
  explicit TVuvSqlUpdateCommand(TVuvCatalog* Catalog) : TVuvSqlCommand(Catalog) {}
  ~TVuvSqlUpdateCommand() override;
  String SqlText() const override;
  // The command, each expression, the condition, each sub-query.
  void TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor) override;
  bool CheckForOuterReference(TVuvSqlQuery* Source, const String& ColumnName, TVuvSqlVariable*& Variable) override;
  void PreparePhase1(TTplContext* Context, TVuvPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;
  void PreparePhase2(TTplContext* Context, TVuvPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;
  void Optimize() override;

  void AddColumn(std::unique_ptr<TVuvExpression> Column) { FColumns.push_back(std::move(Column)); }
  void AddExpression(std::unique_ptr<TVuvExpression> Expression);
  void AddSubQuery(std::unique_ptr<TVuvSqlQuery> SubQuery);
  TVuvExpression* GetColumn(std::int32_t Index) const { return FColumns[static_cast<std::size_t>(Index)].get(); }
  TVuvExpression* GetExpression(std::int32_t Index) const { return FExpressions[static_cast<std::size_t>(Index)].get(); }
  TVuvSqlQuery* GetSubQuery(std::int32_t Index) const { return FSubQueries[static_cast<std::size_t>(Index)].get(); }
  // Frees expression Index and puts the new one in its place.
  void ReplaceExpression(std::int32_t Index, std::unique_ptr<TVuvExpression> NewExpression);
  // Hands sub-query Index to the caller and puts the new one (possibly nil) in its place.
  std::unique_ptr<TVuvSqlQuery> ReplaceSubquery(std::int32_t Index, std::unique_ptr<TVuvSqlQuery> NewSubquery);
  bool HasSubQueries() const;
  std::int32_t ColumnCount() const { return static_cast<std::int32_t>(FColumns.size()); }
  std::int32_t ExpressionCount() const { return static_cast<std::int32_t>(FExpressions.size()); }
  std::int32_t SubQueryCount() const { return static_cast<std::int32_t>(FSubQueries.size()); }
  TVuvSearchCondition* SearchCondition() const { return FSearchCondition.get(); }
  void SetSearchCondition(std::unique_ptr<TVuvSearchCondition> Value) { FSearchCondition = std::move(Value); }
  // Every expression calculated from the current record, then each written into its column.
  void ExecuteAssignment();

 private:
  std::vector<std::unique_ptr<TVuvExpression>> FColumns;
  std::vector<std::unique_ptr<TVuvExpression>> FExpressions;
  std::vector<std::unique_ptr<TVuvSqlQuery>> FSubQueries;
  std::unique_ptr<TVuvSearchCondition> FSearchCondition;
  std::vector<TVuvDataValue> FPendingValues;  // the values of one assignment, calculated first
};

// ---- Data-definition commands ----------------------------------------------------------------

// CHECK [CONSTRAINT name] (condition) of CREATE TABLE and ALTER TABLE.
class TVuvSqlCheckConstraint : public TObject {
 public:
  // The catalog is not kept.
  TVuvSqlCheckConstraint(TVuvCatalog* Catalog, const String& Name);
  ~TVuvSqlCheckConstraint() override;
  const String& Name() const { return FName; }
  TVuvSearchCondition* SearchCondition() const { return FSearchCondition.get(); }
  void SetSearchCondition(std::unique_ptr<TVuvSearchCondition> Value) { FSearchCondition = std::move(Value); }
  // The engine check for a table of level TableLevel: the condition's procedural text and
  // syntax at levels 1 to 4 (ESqlCommand 117 when it holds what the procedural language
  // cannot say), its SQL text and syntax at any other level.
  std::unique_ptr<TVuvCheckDef> CreateCheckDef(TVuvServices* Services, std::int16_t TableLevel) const;

 private:
  String FName;
  std::unique_ptr<TVuvSearchCondition> FSearchCondition;
};

// CREATE TABLE name [LEVEL n] [LANGUAGE collation] [ENCRYPTION method [KEY password]]
// (columns, keys, checks).
class TVuvSqlCreateTableCommand : public TVuvSqlCommand {
 public:
  explicit TVuvSqlCreateTableCommand(TVuvCatalog* Catalog);
  ~TVuvSqlCreateTableCommand() override;
  String SqlText() const override { return u"CREATE TABLE..."; }

  std::int16_t Level() const { return FLevel; }
  void SetLevel(std::int16_t Value) { FLevel = Value; }
  const String& Language() const { return FLanguage; }
  void SetLanguage(const String& Value) { FLanguage = Value; }
  TVuvEncryptionMethod SecurityLevel() const { return FSecurityLevel; }
  void SetSecurityLevel(TVuvEncryptionMethod Value) { FSecurityLevel = Value; }
  const String& Key() const { return FKey; }
  void SetKey(const String& Value) { FKey = Value; }
  std::int32_t Capacity() const { return FCapacity; }
  void SetCapacity(std::int32_t Value) { FCapacity = Value; }

  void AddColumnDefinition(std::unique_ptr<TVuvSqlColumnDefinition> ColumnDefinition);
  void AddCandidateKey(std::unique_ptr<TVuvCandidateKeyDef> Key) { FCandidateKeys.Add(std::move(Key)); }
  void AddForeignKey(std::unique_ptr<TVuvForeignKeyDef> Key) { FForeignKeys.Add(std::move(Key)); }
  void AddCheck(std::unique_ptr<TVuvSqlCheckConstraint> Check);
  std::int32_t ColumnCount() const { return static_cast<std::int32_t>(FColumnDefinitions.size()); }
  std::int32_t CandidateKeyCount() const { return FCandidateKeys.Count(); }
  std::int32_t ForeignKeyCount() const { return FForeignKeys.Count(); }
  std::int32_t CheckCount() const { return static_cast<std::int32_t>(FCheckConstraints.size()); }
  TVuvSqlColumnDefinition* GetColumnDefinition(std::int32_t Index) const;
  TVuvSqlCheckConstraint* GetCheck(std::int32_t Index) const;
  TVuvNamedDefs& CandidateKeys() { return FCandidateKeys; }
  TVuvNamedDefs& ForeignKeys() { return FForeignKeys; }

  // The engine column of definition Index at the command's level.
  std::unique_ptr<TVuvColumnDef> CreateColumnDef(std::int32_t Index, TVuvServices* Services) const;
  // The engine check of constraint Index at the command's level, made by the catalog's
  // session services.
  std::unique_ptr<TVuvCheckDef> CreateCheckDef(std::int32_t Index) const;

 private:
  std::int16_t FLevel = 6;
  String FLanguage;
  TVuvEncryptionMethod FSecurityLevel = temDefault;
  String FKey;
  std::int32_t FCapacity = 1000000;
  std::vector<std::unique_ptr<TVuvSqlColumnDefinition>> FColumnDefinitions;
  TVuvNamedDefs FCandidateKeys;
  TVuvNamedDefs FForeignKeys;
  std::vector<std::unique_ptr<TVuvSqlCheckConstraint>> FCheckConstraints;
};

// ALTER TABLE name [LEVEL n] [LANGUAGE collation] [ENCRYPTION method [KEY password]]
// ADD / DROP / RENAME / MODIFY columns, ADD / DROP constraints. Column changes are parallel
// entries of an old name and a definition: (empty, definition) adds a column, (name, none)
// drops it, (name, a definition without type) renames it to the definition's name, (name, a
// typed definition) gives it the new definition.
class TVuvSqlAlterTableCommand : public TVuvSqlCommand {
 public:
  explicit TVuvSqlAlterTableCommand(TVuvCatalog* Catalog);
  ~TVuvSqlAlterTableCommand() override;
  String SqlText() const override { return u"ALTER TABLE..."; }

  // 0: the table's own level.
  std::int16_t Level() const { return FLevel; }
  void SetLevel(std::int16_t Value) { FLevel = Value; }
  // temNone unless ENCRYPTION was written; EncryptionGiven tells the two apart, so that an
  // encrypted table keeps its cipher when the statement names none.
  TVuvEncryptionMethod EncryptionMethod() const { return FEncryptionMethod; }
  void SetEncryptionMethod(TVuvEncryptionMethod Value) {
    FEncryptionMethod = Value;
    FEncryptionGiven = true;
  }
  bool EncryptionGiven() const { return FEncryptionGiven; }
  const String& Key() const { return FKey; }
  void SetKey(const String& Value) { FKey = Value; }
  const String& Language() const { return FLanguage; }
  void SetLanguage(const String& Value) { FLanguage = Value; }
  std::int32_t Capacity() const { return FCapacity; }
  void SetCapacity(std::int32_t Value) { FCapacity = Value; }
  // The level the new columns and checks follow: the given LEVEL, else TableLevel (the
  // table's own).
  std::int16_t EffectiveLevel(std::int16_t TableLevel) const { return FLevel >= 1 ? FLevel : TableLevel; }

  // An entry's old name (empty for ADD) and its definition (none for DROP), added in turn.
  void AddColumnName(const String& ColumnName) { FColumnNames.Add(ColumnName); }
  void AddColumnDefinition(std::unique_ptr<TVuvSqlColumnDefinition> ColumnDefinition);
  void AddConstraintNameToDelete(const String& Name) { FDeletedConstraintNames.Add(Name); }
  void AddCandidateKey(std::unique_ptr<TVuvCandidateKeyDef> Key) { FCandidateKeys.Add(std::move(Key)); }
  void AddForeignKey(std::unique_ptr<TVuvForeignKeyDef> Key) { FForeignKeys.Add(std::move(Key)); }
  void AddCheck(std::unique_ptr<TVuvSqlCheckConstraint> Check);
  // The number of entries (old names).
  std::int32_t ColumnDefinitionCount() const { return FColumnNames.Count(); }
  std::int32_t CheckConstraintCount() const { return static_cast<std::int32_t>(FCheckConstraints.size()); }
  std::int32_t DeletedConstraintCount() const { return FDeletedConstraintNames.Count(); }
  String GetOldColumnName(std::int32_t Index) const { return FColumnNames[Index]; }
  // The definition's name; empty when the entry has none.
  String GetNewColumnName(std::int32_t Index) const;
  // The definition's SQL type; sqlNone when the entry has none.
  TVuvSqlType GetNewColumnType(std::int32_t Index) const;
  TVuvSqlColumnDefinition* GetColumnDefinition(std::int32_t Index) const;
  String GetDeletedConstraintName(std::int32_t Index) const { return FDeletedConstraintNames[Index]; }
  TVuvSqlCheckConstraint* GetCheck(std::int32_t Index) const;
  TVuvNamedDefs& CandidateKeys() { return FCandidateKeys; }
  TVuvNamedDefs& ForeignKeys() { return FForeignKeys; }

  // The engine column of entry Index's definition at the effective level (none for an entry
  // without one).
  std::unique_ptr<TVuvColumnDef> CreateColumnDef(std::int32_t Index, TVuvServices* Services,
                                                 std::int16_t TableLevel) const;
  // The engine check of constraint Index at the effective level, made by the catalog's
  // session services.
  std::unique_ptr<TVuvCheckDef> CreateCheckDef(std::int32_t Index, std::int16_t TableLevel) const;

 private:
  std::int16_t FLevel = 0;
  TVuvEncryptionMethod FEncryptionMethod = temNone;
  bool FEncryptionGiven = false;
  String FKey;
  String FLanguage;
  std::int32_t FCapacity = 0;
  TStringList FColumnNames;
  std::vector<std::unique_ptr<TVuvSqlColumnDefinition>> FColumnDefinitions;
  TStringList FDeletedConstraintNames;
  TVuvNamedDefs FCandidateKeys;
  TVuvNamedDefs FForeignKeys;
  std::vector<std::unique_ptr<TVuvSqlCheckConstraint>> FCheckConstraints;
};

// CREATE [UNIQUE] INDEX name ON table (column [DESC], ...).
class TVuvSqlCreateIndexCommand : public TVuvSqlCommand {
 public:
  explicit TVuvSqlCreateIndexCommand(TVuvCatalog* Catalog) : TVuvSqlCommand(Catalog) {}
  ~TVuvSqlCreateIndexCommand() override;
  String SqlText() const override { return u"CREATE INDEX..."; }
  const String& IndexName() const { return FIndexName; }
  void SetIndexName(const String& Value) { FIndexName = Value; }
  bool Unique() const { return FUnique; }
  void SetUnique(bool Value) { FUnique = Value; }
  void AddSortSpecification(std::unique_ptr<TVuvSqlSortSpecification> Item) { FSortSpecifications.Add(std::move(Item)); }
  const TVuvSqlSortSpecificationList& SortSpecifications() const { return FSortSpecifications; }
  // The engine's index specification: each column in braces, "-" before a descending one,
  // joined by "," without blanks ("{a},-{b}").
  String VuvIndexExpression() const;

 private:
  String FIndexName;
  bool FUnique = false;
  TVuvSqlSortSpecificationList FSortSpecifications;
};

// CREATE FULLTEXT INDEX name ON table (columns) [DICTIONARY name [CREATE | UPDATE]]
// [SEPARATORS text].
class TVuvSqlCreateFulltextIndexCommand : public TVuvSqlCommand {
 public:
  explicit TVuvSqlCreateFulltextIndexCommand(TVuvCatalog* Catalog) : TVuvSqlCommand(Catalog) {}
  ~TVuvSqlCreateFulltextIndexCommand() override;
  String SqlText() const override { return u"CREATE FULLTEXT INDEX..."; }
  const String& IndexName() const { return FIndexName; }
  void SetIndexName(const String& Value) { FIndexName = Value; }
  TStringList& FieldNames() { return FFieldNames; }
  const TStringList& FieldNames() const { return FFieldNames; }
  const String& DictionaryName() const { return FDictionaryName; }
  void SetDictionaryName(const String& Value) { FDictionaryName = Value; }
  bool CreateDictionary() const { return FCreateDictionary; }
  void SetCreateDictionary(bool Value) { FCreateDictionary = Value; }
  bool UpdateDictionary() const { return FUpdateDictionary; }
  void SetUpdateDictionary(bool Value) { FUpdateDictionary = Value; }
  // Empty: none given.
  const String& Separators() const { return FSeparators; }
  void SetSeparators(const String& Value) { FSeparators = Value; }

 private:
  String FIndexName;
  TStringList FFieldNames;
  String FDictionaryName;
  bool FCreateDictionary = false;
  bool FUpdateDictionary = false;
  String FSeparators;
};

// UPDATE [FULLTEXT] INDEX name | * ON table.
class TVuvSqlUpdateIndexCommand : public TVuvSqlCommand {
 public:
  explicit TVuvSqlUpdateIndexCommand(TVuvCatalog* Catalog) : TVuvSqlCommand(Catalog) {}
  ~TVuvSqlUpdateIndexCommand() override;
  String SqlText() const override { return u"UPDATE INDEX..."; }
  // "*": every index of the table.
  const String& IndexName() const { return FIndexName; }
  void SetIndexName(const String& Value) { FIndexName = Value; }
  bool IsFulltext() const { return FIsFulltext; }
  void SetIsFulltext(bool Value) { FIsFulltext = Value; }

 private:
  String FIndexName;
  bool FIsFulltext = false;
};

// DROP TABLE name, or DROP INDEX name ON table.
class TVuvSqlDropCommand : public TVuvSqlCommand {
 public:
  explicit TVuvSqlDropCommand(TVuvCatalog* Catalog) : TVuvSqlCommand(Catalog) {}
  ~TVuvSqlDropCommand() override;
  String SqlText() const override { return u"DROP..."; }
  // Empty for DROP TABLE.
  const String& IndexName() const { return FIndexName; }
  void SetIndexName(const String& Value) { FIndexName = Value; }
  bool ForIndex() const { return !FIndexName.empty(); }

 private:
  String FIndexName;
};
