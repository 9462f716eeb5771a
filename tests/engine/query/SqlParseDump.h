/*
 * Turns a parsed condition or expression into one line of text by recursive descent. The dump
 * overloads follow the tree from search condition to boolean term and factor, then to expression,
 * term and simple factor, and go back up where a factor holds a parenthesised condition or
 * expression. Chains are linked through their rest, so they print nested to the right. The
 * functions only read the tree and keep no state.
 */
#pragma once
// A compact text of a parsed tree that shows its shape (nesting, operators, node kinds and
// literal types), so that a table of texts can say which tree each text must give.
//
//   condition: OR(term, rest) / AND(factor, rest) / factor
//   factor:    [NOT ]op(left, right) | [NOT ](condition) | [NOT ]BETWEEN(left, lower, upper)
//              | [NOT ]IN(left, [v1, v2]) | [NOT ]SUB<op>[all](left) | [NOT ]CONTAINS(words; T.c, ...)
//   expression: {term + rest} / {term - rest} / term; term: (factor * rest) / factor
//   simple factor: [sign]col:name | lit<column type>:text | par:name | fn<id>(args) | (expression)
//                  | case[when count/then count]

#include <string>

#include "engine/query/VuvExpression.h"
#include "engine/query/VuvSqlCommand.h"
#include "engine/query/VuvSqlParser.h"
#include "platform/rtl/RtlString.h"

namespace sqltest {

inline std::string u8(const String& s) { return rtl::toUtf8(s); }

// Declared ahead because a factor can hold a whole expression and a boolean factor a whole
// condition, both defined further down.
std::string dump(const TVuvExpression* e);
std::string dump(const TVuvSearchCondition* c);

inline std::string opName(TVuvComparisonOperator op) {
  switch (op) {
    case tcoIsNull: return "ISNULL";
    case tcoIsNotNull: return "ISNOTNULL";
    case tcoEqual: return "EQ";
    case tcoUnequal: return "NE";
    case tcoLess: return "LT";
    case tcoLessOrEqual: return "LE";
    case tcoGreater: return "GT";
    case tcoGreaterOrEqual: return "GE";
    case tcoIn: return "IN";
    case tcoBetween: return "BETWEEN";
    case tcoLike: return "LIKE";
    case tcoHas: return "HAS";
    case tcoContains: return "CONTAINS";
    case tcoExists: return "EXISTS";
    // An operator without a name here still prints its number, so two different ones do not look
    // alike in a failed comparison.
    default: return "OP" + std::to_string(int(op));
  }
}

inline std::string dump(const TVuvFactor* f) {
  std::string s = f->Sign() == sfsMinus ? "-" : f->Sign() == sfsPlus ? "+" : "";
  // This test must come first: whatever is not a CASE is cast to TVuvSimpleFactor without a
  // further check.
  if (f->IsCaseOperation()) {
    const auto* c = static_cast<const TVuvSqlCaseOperation*>(f);
    // Only the counts are shown, so two CASE operations with equal numbers of branches give the
    // same text.
    s += "case[" + std::to_string(c->WhenCount()) + "/" + std::to_string(c->ThenCount()) + "]";
    return s;
  }
  const auto* sf = static_cast<const TVuvSimpleFactor*>(f);
  switch (sf->FactorType()) {
    case sftColumn: return s + "col:" + u8(sf->ColumnNameOrLiteral());
    case sftLiteral: return s + "lit" + std::to_string(sf->LiteralColumnType()) + ":" + u8(sf->ColumnNameOrLiteral());
    case sftParameter: return s + "par:" + u8(sf->ParameterName());
    case sftExpression: return s + "(" + dump(sf->Expression()) + ")";
    case sftFunction: {
      const TVuvFunction* fn = sf->SqlFunction();
      std::string id = "data";
      // The local variable is named std, yet std::to_string still finds the namespace, since a
      // name before :: is not looked up among variables. A function of another class keeps the id
      // "data".
      if (const auto* std = dynamic_cast<const TSqlStdFunction*>(fn)) id = std::to_string(int(std->SqlFunction()));
      s += "fn" + id + "(";
      for (int i = 0; i < fn->ArgumentCount(); ++i) s += (i ? ", " : "") + dump(fn->GetArgument(i));
      return s + ")";
    }
    default: return s + "?";
  }
}

inline std::string dump(const TVuvTerm* t) {
  if (t->Term() == nullptr) return dump(t->Factor());
  // Op is read only when there is a second term. Three factors print as (a * (b * c)), and any
  // operator not tested here prints as MOD.
  const char* op = t->Op() == dboMultiply ? " * " : t->Op() == dboDivide ? " / " : t->Op() == dboDiv ? " DIV " : " MOD ";
  return "(" + dump(t->Factor()) + op + dump(t->Term()) + ")";
}

inline std::string dump(const TVuvExpression* e) {
  // A missing expression prints as nil. The other overloads expect a node and read it at once.
  if (e == nullptr) return "nil";
  if (e->Expression() == nullptr) return dump(e->Term());
  return "{" + dump(e->Term()) + (e->BinaryOperator() == dboMinus ? " - " : " + ") + dump(e->Expression()) + "}";
}

// The special kinds are tried before the general comparison: a parenthesised condition, then the
// full-text and subquery classes by dynamic_cast. Each returns its own text, so what reaches the
// end is a plain comparison.
inline std::string dump(const TVuvBooleanFactor* f) {
  std::string s = f->IsNot() ? "NOT " : "";
  if (f->SearchCondition() != nullptr) return s + "(" + dump(f->SearchCondition()) + ")";
  if (const auto* fp = dynamic_cast<const TVuvSqlFulltextPredicate*>(f)) {
    // The table name is written once before a colon, then its columns, as in "; T:a,b)".
    s += "CONTAINS(" + dump(fp->ExpressionLeft()) + "; " + u8(fp->FullTextTableName()) + ":";
    for (int i = 0; i < fp->SearchColumnNames().Count(); ++i) s += (i ? "," : "") + u8(fp->SearchColumnNames()[i]);
    return s + ")";
  }
  if (const auto* sq = dynamic_cast<const TVuvSqlSubQueryComparison*>(f)) {
    s += "SUB" + opName(sq->ComparisonOperator()) + (sq->IsAll() ? "all" : "") + "(" + dump(sq->ExpressionLeft());
    // The subquery appears as its own SQL text and not as a dumped tree.
    return s + "; " + (sq->SubQuery() ? u8(sq->SubQuery()->SqlText()) : std::string("nil")) + ")";
  }
  const TVuvComparisonOperator op = f->ComparisonOperator();
  s += opName(op) + "(" + dump(f->ExpressionLeft());
  // For BETWEEN the lower bound is in ExpressionRightEx and the upper one in ExpressionRight, so
  // the Ex operand is printed first.
  if (op == tcoBetween) return s + ", " + dump(f->ExpressionRightEx()) + ", " + dump(f->ExpressionRight()) + ")";
  if (op == tcoIn) {
    s += ", [";
    for (int i = 0; i < f->ValueSet()->ExpressionCount(); ++i)
      s += (i ? ", " : "") + dump(f->ValueSet()->GetExpressions(i));
    return s + "])";
  }
  // IS NULL has no right operand and prints as ISNULL(col:N). An escape character of 0 means that
  // none was given.
  if (f->ExpressionRight() != nullptr) s += ", " + dump(f->ExpressionRight());
  if (f->LikeEscapeChar() != 0) s += " ESC " + u8(String(1, f->LikeEscapeChar()));
  return s + ")";
}

inline std::string dump(const TVuvBooleanTerm* t) {
  if (t->BooleanTerm() == nullptr) return dump(t->BooleanFactor());
  return "AND(" + dump(t->BooleanFactor()) + ", " + dump(t->BooleanTerm()) + ")";
}

// Three alternatives print as OR(a, OR(b, c)), and a single one prints without any OR around it.
inline std::string dump(const TVuvSearchCondition* c) {
  if (c->SearchCondition() == nullptr) return dump(c->BooleanTerm());
  return "OR(" + dump(c->BooleanTerm()) + ", " + dump(c->SearchCondition()) + ")";
}

// The error of a parse: code, message, row, column; or "ok".
struct ParseError {
  int code = 0;
  std::string message;
  int row = 0;
  int column = 0;
};

}  // namespace sqltest
