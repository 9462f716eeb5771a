#pragma once
// The SQL syntax tree's command unit: its exception, the column definitions of the
// data-definition statements, and the function nodes that hang below the factors of an
// expression tree: the standard SQL functions and aggregates, CAST, PICK, CURRENTRECORDID
// and the CASE operation. The value computations the function nodes share live in
// namespace query as plain functions, so that each can be checked on its own.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/query/VuvExpression.h"
#include "engine/query/VuvSqlParser.h"
#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvErrors.h"
#include "platform/rtl/RtlString.h"

class TVuvAccessorSet;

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
