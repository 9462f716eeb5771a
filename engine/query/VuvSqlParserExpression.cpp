// The SQL parser's rules below the statement level: search conditions and their predicates,
// scalar expressions with their operators, signs, literals, parameters, column references,
// CASE, the SQL functions with their special forms, the data functions, and data types with
// their nullability. Every rule frees what it built when an error leaves it (the nodes are
// held by unique_ptr until they are handed on).

#include <array>
#include <cstring>
#include <vector>

#include "engine/query/TplScanner.h"
#include "engine/query/VuvDataFuncs.h"
#include "engine/query/VuvExpression.h"
#include "engine/query/VuvSqlCommand.h"
#include "engine/query/VuvSqlParser.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/ZazUtils.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/SysUtils.h"

// ---- Backtracking and nesting -------------------------------------------------------------

TSqlParser::ScanState TSqlParser::saveState() const {
  return ScanState{FStatementPos, FLastTokenType, FLastTokenString, FLastTokenPos, FParameterCount};
}

void TSqlParser::restoreState(const ScanState& State) {
  FStatementPos = State.pos;
  FLastTokenType = State.type;
  FLastTokenString = State.text;
  FLastTokenPos = State.tokenPos;
  FParameterCount = State.parameterCount;
}

void TSqlParser::raiseError(int16_t Code, const String& Desc) {
  throw ESqlParser(Code, LastTokenRow(), LastTokenColumn(), Desc, CurrentStatementLine());
}

int32_t TSqlParser::tokenInteger() {
  int32_t value = 0;
  if (FLastTokenType != sqltNumber || !TryStrToInt(FLastTokenString, value)) RaiseSyntaxError();
  return value;
}

// ---- Entry points -------------------------------------------------------------------------

std::unique_ptr<TVuvExpression> TSqlParser::ParseExpression() { return parseExpression(); }

std::unique_ptr<TVuvSearchCondition> TSqlParser::ParseCondition(TVuvCatalog* Catalog) {
  InitParsing(Catalog);
  return parseSearchCondition();
}

std::unique_ptr<TVuvFactor> TSqlParser::ParseParameter() {
  InitParsing(FCatalog);
  return parseFactor();
}

void TSqlParser::ParseFilterEnd() {
  if (FLastTokenType == sqltSemicolon) NextToken();
  if (FLastTokenType != sqltEndOfStatement) RaiseSyntaxError();
}

// ---- Conditions ---------------------------------------------------------------------------

// Search condition: BooleanTerm {OR BooleanTerm}, nested to the right (a OR b OR c is
// a OR (b OR c)). The chain is read in a loop and built from its end, so that a long chain
// does not deepen the parser's own recursion.
std::unique_ptr<TVuvSearchCondition> TSqlParser::parseSearchCondition() {
  // Most conditions have one term: it is wrapped at once, without the list.
  auto first = parseBooleanTerm();
  if (FLastTokenType != sqltOr) return TVuvSearchCondition::CreateSimple(std::move(first));
  std::vector<std::unique_ptr<TVuvBooleanTerm>> terms;
  terms.push_back(std::move(first));
  ChainGuard chain(*this);
  while (FLastTokenType == sqltOr) {
    chain.Link();
    NextToken();
    terms.push_back(parseBooleanTerm());
  }
  std::unique_ptr<TVuvSearchCondition> rest;
  for (auto it = terms.rbegin(); it != terms.rend(); ++it)
    rest = rest ? TVuvSearchCondition::Create(std::move(*it), std::move(rest))
                : TVuvSearchCondition::CreateSimple(std::move(*it));
  return rest;
}

std::unique_ptr<TVuvBooleanTerm> TSqlParser::parseBooleanTerm() {
  auto first = parseBooleanFactor();
  if (FLastTokenType != sqltAnd) return TVuvBooleanTerm::CreateSimple(std::move(first));
  std::vector<std::unique_ptr<TVuvBooleanFactor>> factors;
  factors.push_back(std::move(first));
  ChainGuard chain(*this);
  while (FLastTokenType == sqltAnd) {
    chain.Link();
    NextToken();
    factors.push_back(parseBooleanFactor());
  }
  std::unique_ptr<TVuvBooleanTerm> rest;
  for (auto it = factors.rbegin(); it != factors.rend(); ++it)
    rest = rest ? TVuvBooleanTerm::Create(std::move(*it), std::move(rest))
                : TVuvBooleanTerm::CreateSimple(std::move(*it));
  return rest;
}

std::unique_ptr<TVuvBooleanFactor> TSqlParser::parseBooleanFactor() {
  bool isNot = false;
  if (FLastTokenType == sqltNot) {
    isNot = true;
    NextToken();
  }
  switch (FLastTokenType) {
    case sqltLeftParenthesis: {
      // First a parenthesised search condition; when that fails, the same text as a predicate
      // (so that both "(a > 3)" and "(a + b) > 3" read). The attempt keeps its own scanner
      // state and "?" counter and gives way only to parse errors. A "(" whose attempt failed
      // once is read as a predicate at once when it is met again.
      const int32_t at = FLastTokenPos;
      if (FFailedConditions.count(at) == 0) {
        const ScanState state = saveState();
        try {
          NestingGuard nesting(*this);
          NextToken();
          auto inner = parseSearchCondition();
          ExpectToken(sqltRightParenthesis);
          return TVuvBooleanFactor::CreateSearchCondition(std::move(inner), isNot);
        } catch (const ESqlParser&) {
          if (FNestingExceeded) throw;
          FFailedConditions.insert(at);
          restoreState(state);
        }
      }
      return parsePredicate(isNot);
    }
    case sqltContains: {
      auto f = parseFulltextPredicate();
      f->SetIsNot(isNot);
      return f;
    }
    case sqltExists: {
      NextToken();
      ExpectToken(sqltLeftParenthesis);
      auto c = std::make_unique<TVuvSqlSubQueryComparison>();
      c->SetComparisonOperator(tcoExists);
      c->SetIsNot(isNot);
      {
        NestingGuard nesting(*this);
        c->SetSubQuery(parseQuery());
      }
      ExpectToken(sqltRightParenthesis);
      return c;
    }
    default: return parsePredicate(isNot);
  }
}

// CONTAINS "(" Words IN Column {"," Column} ")".
std::unique_ptr<TVuvBooleanFactor> TSqlParser::parseFulltextPredicate() {
  NextToken();
  ExpectToken(sqltLeftParenthesis);
  if (FLastTokenType != sqltString && FLastTokenType != sqltParameter) RaiseUnexpectedToken(sqltString);
  auto p = std::make_unique<TVuvSqlFulltextPredicate>();
  {
    NestingGuard nesting(*this);
    p->SetExpressionLeft(parseExpression());
  }
  ExpectToken(sqltIn);
  if (FLastTokenType == sqltRightParenthesis) {
    p->AddSearchColumn(String(), String());
  } else {
    for (;;) {
      if (FLastTokenType == sqltAsterisk) {
        p->AddSearchColumn(String(), String());
        NextToken();
      } else {
        CheckName();
        const String first = FLastTokenString;
        NextToken();
        if (FLastTokenType == sqltDot) {
          NextToken();
          if (FLastTokenType == sqltAsterisk) {
            p->AddSearchColumn(first, String());
          } else {
            CheckName();
            p->AddSearchColumn(first, FLastTokenString);
          }
          NextToken();
        } else {
          p->AddSearchColumn(String(), first);
        }
      }
      if (FLastTokenType != sqltComma) break;
      NextToken();
    }
  }
  ExpectToken(sqltRightParenthesis);
  return p;
}

namespace {

TVuvComparisonOperator comparisonOf(TSqlTokenType Token) {
  switch (Token) {
    case sqltEqual: return tcoEqual;
    case sqltNotEqual: return tcoUnequal;
    case sqltLess: return tcoLess;
    case sqltEqualOrLess: return tcoLessOrEqual;
    case sqltGreater: return tcoGreater;
    case sqltEqualOrGreater: return tcoGreaterOrEqual;
    case sqltLike: return tcoLike;
    case sqltHas: return tcoHas;
    default: return tcoNone;
  }
}

}  // namespace

// Predicate: Expression [NOT] then BETWEEN, a comparison (possibly quantified), IN or IS.
std::unique_ptr<TVuvBooleanFactor> TSqlParser::parsePredicate(bool IsNot) {
  const int32_t start = FLastTokenPos;
  const int32_t startPos = FStatementPos;
  const int32_t startParameters = FParameterCount;
  const int startNesting = FNesting;
  std::unique_ptr<TVuvExpression> left;
  try {
    left = parseExpression();
  } catch (const ESqlParser&) {
    // An enclosing "(" read as an expression reads this text again: it fails at once.
    if (!FNestingExceeded)
      FFailedExpressions[start] = FailedExpression{startPos, startParameters, startNesting, std::current_exception()};
    throw;
  }
  const ScanState afterLeft = saveState();
  if (FLastTokenType == sqltNot) {
    IsNot = !IsNot;
    NextToken();
  }
  const TSqlTokenType token = FLastTokenType;
  if (token == sqltBetween) {
    NextToken();
    auto lower = parseExpression();
    ExpectToken(sqltAnd);
    auto upper = parseExpression();
    return TVuvBooleanFactor::CreateBetween(std::move(left), std::move(lower), std::move(upper), IsNot);
  }
  if (const TVuvComparisonOperator op = comparisonOf(token); op != tcoNone) {
    NextToken();
    if (FLastTokenType == sqltAll || FLastTokenType == sqltAny || FLastTokenType == sqltSome) {
      auto c = std::make_unique<TVuvSqlSubQueryComparison>();
      c->SetComparisonOperator(op);
      c->SetExpressionLeft(std::move(left));
      c->SetIsAll(FLastTokenType == sqltAll);
      c->SetIsNot(IsNot);
      NextToken();
      ExpectToken(sqltLeftParenthesis);
      {
        NestingGuard nesting(*this);
        c->SetSubQuery(parseQuery());
      }
      ExpectToken(sqltRightParenthesis);
      return c;
    }
    if (FLastTokenType == sqltLeftParenthesis) {
      // x op (SELECT ...): compared with the sub-query's one value.
      const ScanState beforeParenthesis = saveState();
      NextToken();
      const bool query = FLastTokenType == sqltSelect;
      restoreState(beforeParenthesis);
      if (query) {
        auto c = std::make_unique<TVuvSqlSubQueryComparison>();
        c->SetComparisonOperator(op);
        c->SetExpressionLeft(std::move(left));
        c->SetIsScalar(true);
        c->SetIsNot(IsNot);
        NextToken();
        {
          NestingGuard nesting(*this);
          c->SetSubQuery(parseQuery());
        }
        ExpectToken(sqltRightParenthesis);
        return c;
      }
    }
    auto right = parseExpression();
    auto f = TVuvBooleanFactor::CreatePredicate(std::move(left), op, std::move(right), IsNot);
    if (op == tcoLike && FLastTokenType == sqltEscape) {
      NextToken();
      CheckToken(sqltString);
      if (FLastTokenString.size() != 1) RaiseSyntaxError();
      f->SetLikeEscapeChar(FLastTokenString[0]);
      NextToken();
    }
    return f;
  }
  if (token == sqltIn) {
    NextToken();
    ExpectToken(sqltLeftParenthesis);
    NestingGuard nesting(*this);
    if (FLastTokenType == sqltSelect) {
      auto c = std::make_unique<TVuvSqlSubQueryComparison>();
      c->SetComparisonOperator(tcoIn);
      c->SetExpressionLeft(std::move(left));
      c->SetIsNot(IsNot);
      c->SetSubQuery(parseQuery());
      ExpectToken(sqltRightParenthesis);
      return c;
    }
    auto set = std::make_unique<TVuvSqlValueSet>();
    set->AddExpression(parseExpression());
    while (FLastTokenType == sqltComma) {
      NextToken();
      set->AddExpression(parseExpression());
    }
    ExpectToken(sqltRightParenthesis);
    return TVuvBooleanFactor::CreateIn(std::move(left), std::move(set), IsNot);
  }
  if (token == sqltIs) {
    NextToken();
    TVuvComparisonOperator op = tcoIsNull;
    if (FLastTokenType == sqltNot) {
      op = tcoIsNotNull;
      NextToken();
    }
    ExpectToken(sqltNull);
    return TVuvBooleanFactor::CreatePredicate(std::move(left), op, nullptr, IsNot);
  }
  // An expression without a comparison: an enclosing "(" reads this text as an expression
  // next, and takes the tree instead of reading it again.
  if (left && afterLeft.pos == FStatementPos && afterLeft.tokenPos == FLastTokenPos)
    FStashedExpressions[start] = StashedExpression{startPos, startParameters, startNesting, std::move(left), afterLeft};
  RaiseUnexpectedToken(sqltEqual);
}

// ---- Expressions --------------------------------------------------------------------------

// An expression whose read failed here before fails again with its error; one a predicate
// read before it failed is taken over; any other is read.
std::unique_ptr<TVuvExpression> TSqlParser::parseExpression() {
  if (!FFailedExpressions.empty()) {
    auto failed = FFailedExpressions.find(FLastTokenPos);
    if (failed != FFailedExpressions.end() && failed->second.Pos == FStatementPos &&
        failed->second.ParameterCount == FParameterCount && failed->second.Nesting == FNesting)
      std::rethrow_exception(failed->second.Error);
  }
  return readExpression();
}

// Expression: Term {("+" | "-") Term}, stored to the right. After a "-" the operator of the
// rest's first node is inverted, so that a - b + c is stored as a - (b - c) and a - b - c as
// a - (b + c), which keeps the written left-to-right meaning.
std::unique_ptr<TVuvExpression> TSqlParser::readExpression() {
  if (!FStashedExpressions.empty()) {
    auto stashed = FStashedExpressions.find(FLastTokenPos);
    if (stashed != FStashedExpressions.end()) {
      StashedExpression e = std::move(stashed->second);
      FStashedExpressions.erase(stashed);
      if (e.Pos == FStatementPos && e.ParameterCount == FParameterCount && e.Nesting == FNesting && e.Tree) {
        restoreState(e.End);
        return std::move(e.Tree);
      }
    }
  }
  // Most expressions are one term: it is wrapped at once, without the lists.
  auto first = parseTerm();
  if (FLastTokenType != sqltPlus && FLastTokenType != sqltMinus) return TVuvExpression::CreateSimple(std::move(first));
  std::vector<std::unique_ptr<TVuvTerm>> terms;
  std::vector<TVuvDataBinaryOperator> ops;
  terms.push_back(std::move(first));
  ChainGuard chain(*this);
  while (FLastTokenType == sqltPlus || FLastTokenType == sqltMinus) {
    chain.Link();
    ops.push_back(FLastTokenType == sqltPlus ? dboPlus : dboMinus);
    NextToken();
    terms.push_back(parseTerm());
  }
  auto rest = TVuvExpression::CreateSimple(std::move(terms.back()));
  for (std::size_t i = ops.size(); i-- > 0;) {
    if (ops[i] == dboMinus) rest->InvertOperation();
    rest = TVuvExpression::Create(std::move(terms[i]), ops[i], std::move(rest));
  }
  return rest;
}

// Term: Factor {("*" | "/" | DIV | "%" | MOD) Factor}, stored to the right without inversion.
std::unique_ptr<TVuvTerm> TSqlParser::parseTerm() {
  auto first = parseFactor();
  switch (FLastTokenType) {
    case sqltAsterisk:
    case sqltDivisor:
    case sqltDiv:
    case sqltMod: break;
    // Most terms are one factor: it is wrapped at once, without the lists.
    default: return TVuvTerm::CreateSimple(std::move(first));
  }
  std::vector<std::unique_ptr<TVuvFactor>> factors;
  std::vector<TVuvDataBinaryOperator> ops;
  factors.push_back(std::move(first));
  ChainGuard chain(*this);
  for (;;) {
    TVuvDataBinaryOperator op;
    switch (FLastTokenType) {
      case sqltAsterisk: op = dboMultiply; break;
      case sqltDivisor: op = dboDivide; break;
      case sqltDiv: op = dboDiv; break;
      case sqltMod: op = dboMod; break;
      default: op = dboPlus; break;
    }
    if (op == dboPlus) break;
    chain.Link();
    ops.push_back(op);
    NextToken();
    factors.push_back(parseFactor());
  }
  auto rest = TVuvTerm::CreateSimple(std::move(factors.back()));
  for (std::size_t i = ops.size(); i-- > 0;) rest = TVuvTerm::Create(std::move(factors[i]), ops[i], std::move(rest));
  return rest;
}

// Factor: one optional sign, then CASE or a simple factor, which takes the sign.
std::unique_ptr<TVuvFactor> TSqlParser::parseFactor() {
  TSqlFactorSign sign = sfsNone;
  if (FLastTokenType == sqltPlus) {
    sign = sfsPlus;
    NextToken();
  } else if (FLastTokenType == sqltMinus) {
    sign = sfsMinus;
    NextToken();
  }
  std::unique_ptr<TVuvFactor> f;
  if (FLastTokenType == sqltCase) f = parseCase();
  else f = parseSimpleFactor();
  f->SetSign(sign);
  return f;
}

// CASE, searched (WHEN condition THEN value ...) or simple (operand WHEN value THEN value ...),
// then [ELSE value] (one THEN expression more) and END.
std::unique_ptr<TVuvFactor> TSqlParser::parseCase() {
  NestingGuard nesting(*this);
  NextToken();
  auto c = std::make_unique<TVuvSqlCaseOperation>();
  if (FLastTokenType == sqltWhen) {
    do {
      NextToken();
      c->AddWhenCondition(parseSearchCondition());
      ExpectToken(sqltThen);
      c->AddThenExpression(parseExpression());
    } while (FLastTokenType == sqltWhen);
  } else {
    auto operand = parseExpression();
    CheckToken(sqltWhen);
    do {
      NextToken();
      auto value = parseExpression();
      c->AddWhenCondition(TVuvSearchCondition::CreateFactor(
          TVuvBooleanFactor::CreatePredicate(operand->Clone(), tcoEqual, std::move(value))));
      ExpectToken(sqltThen);
      c->AddThenExpression(parseExpression());
    } while (FLastTokenType == sqltWhen);
  }
  if (FLastTokenType == sqltElse) {
    NextToken();
    c->AddThenExpression(parseExpression());
  }
  ExpectToken(sqltEnd);
  return c;
}

namespace {

constexpr std::int16_t kNewestLevel = 6;

// True when every character of Text has a byte of the system ANSI code page (1250), so that
// the literal can be held as an 8-bit text without losing a character.
bool fitsAnsiCodePage(const String& Text) {
  for (const char16_t c : Text) {
    bool exact = true;
    rtl::wideCharToAnsi(c, rtl::cpAnsi, &exact);
    if (!exact) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<TVuvSimpleFactor> TSqlParser::parseNumberLiteral() {
  String text = FLastTokenString;
  if (FAllowLocalFormats) {
    const char16_t separator = CurrentDecimalSeparator();
    if (separator != u'.')
      for (char16_t& c : text)
        if (c == separator) c = u'.';
  }
  TVuvDataValue value;
  TVuvDataType::InitValue(value);
  const TVuvDataType* type = nullptr;
  try {
    ParseTplLiteral(text, value, type);
  } catch (const EVuvEngine& e) {
    if (type != nullptr) type->DoneValue(value);
    raiseError(e.Code(), FLastTokenString);
  }
  const std::int8_t columnType = static_cast<std::int8_t>(type->ColumnType());
  type->DoneValue(value);
  auto f = TVuvSimpleFactor::CreateLiteral(text, columnType);
  NextToken();
  return f;
}

// TIME, DATE or TIMESTAMP followed by a string: the string converted to that type.
std::unique_ptr<TVuvSimpleFactor> TSqlParser::parseTypedLiteral(int16_t ColumnType) {
  NextToken();
  CheckToken(sqltString);
  const String text = FLastTokenString;
  // The conversion is tried now, so that a text that is no value of the type is an error of
  // the parse (the engine's error of the type: the conversion's own is no engine error); the
  // literal keeps its text and converts it again at preparation.
  TVuvDataValue value;
  TVuvDataType::InitValue(value);
  const TVuvDataType* type = nullptr;
  try {
    TextToLiteralValue(text, ColumnType, FAllowLocalFormats, type, value);
  } catch (const EVuvEngine& e) {
    if (type != nullptr) type->DoneValue(value);
    raiseError(e.Code(), text);
  } catch (const Exception&) {
    if (type != nullptr) type->DoneValue(value);
    raiseError(ColumnType == ctDate ? engine::errInvalidDate : ColumnType == ctTime ? engine::errInvalidTime : engine::errInvalidTimestamp,
               text);
  }
  if (type != nullptr) type->DoneValue(value);
  auto f = TVuvSimpleFactor::CreateLiteral(text, static_cast<std::int8_t>(ColumnType));
  NextToken();
  return f;
}

namespace {

// Whether ".dat" stands in Name from From on, its letters in any case of A to Z.
bool holdsDatEnding(const String& Name, std::size_t From) {
  constexpr char16_t kDat[] = u".dat";
  for (std::size_t i = From; i + 4 <= Name.size(); ++i) {
    std::size_t k = 0;
    for (; k < 4; ++k) {
      char16_t ch = Name[i + k];
      if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch + 32);
      if (ch != kDat[k]) break;
    }
    if (k == 4) return true;
  }
  return false;
}

// The last identifiers of expressions that named no SQL type, SQL function or data function,
// kept for the thread by their exact text. Each of those look-ups depends only on the text
// (the type and function tables are fixed, the data functions are always the same entries,
// and the collation is the built-in one), so a text found plain once is plain for good; the
// column qualifiers of a statement come again and again, and are then looked up only here.
class PlainNames {
 public:
  bool Holds(const String& Name) const {
    const std::size_t bytes = Name.size() * sizeof(char16_t);
    for (int i = 0; i < count_; ++i) {
      const String& n = names_[static_cast<std::size_t>(i)];
      if (n.size() == Name.size() && std::memcmp(n.data(), Name.data(), bytes) == 0) return true;
    }
    return false;
  }
  void Note(const String& Name) {
    names_[static_cast<std::size_t>(next_)].assign(Name);
    next_ = (next_ + 1) % kSize;
    if (count_ < kSize) ++count_;
  }

 private:
  static constexpr int kSize = 8;
  std::array<String, kSize> names_;
  int count_ = 0;
  int next_ = 0;
};

thread_local PlainNames tPlainNames;

}  // namespace

std::unique_ptr<TVuvSimpleFactor> TSqlParser::parseSimpleFactor() {
  switch (FLastTokenType) {
    case sqltLeftParenthesis: {
      NestingGuard nesting(*this);
      NextToken();
      auto e = parseExpression();
      ExpectToken(sqltRightParenthesis);
      return TVuvSimpleFactor::CreateExpression(std::move(e));
    }
    case sqltTrue:
    case sqltFalse: {
      auto f = TVuvSimpleFactor::CreateLiteral(FLastTokenType == sqltTrue ? u"TRUE" : u"FALSE", ctBoolean);
      NextToken();
      return f;
    }
    case sqltIdentifier: {
      // A text found plain before is a column or table name at once.
      if (!tPlainNames.Holds(FLastTokenString)) {
        const TVuvSqlType sqlType = FindSqlType(FLastTokenString);
        if (sqlType == sqlTime) return parseTypedLiteral(ctTime);
        if (sqlType == sqlDate) return parseTypedLiteral(ctDate);
        if (sqlType == sqlTimeStamp) return parseTypedLiteral(ctTimeStamp);
        if (const int row = FindFunctionName(FLastTokenString); row >= 0)
          return TVuvSimpleFactor::CreateFunction(parseSqlFunction(row));
        TVuvDataFunc* dataFunc = nullptr;
        if (TVuvDataFunc::FindDataFunc(FLastTokenString, dataFunc)) {
          auto fn = std::make_unique<TRezivUzFunction>(dataFunc);
          NextToken();
          if (dataFunc->MinParams() > 0) {
            NestingGuard nesting(*this);
            ExpectToken(sqltLeftParenthesis);
            for (int i = 0; i < dataFunc->MinParams(); ++i) {
              if (i > 0) ExpectToken(sqltComma);
              fn->AddArgument(parseExpression());
            }
            while (FLastTokenType == sqltComma && fn->ArgumentCount() < dataFunc->MaxParams()) {
              NextToken();
              fn->AddArgument(parseExpression());
            }
            ExpectToken(sqltRightParenthesis);
          }
          return TVuvSimpleFactor::CreateFunction(std::move(fn));
        }
        tPlainNames.Note(FLastTokenString);
      }
      [[fallthrough]];
    }
    case sqltReference: {
      // The name is put together in texts kept for the thread (the column reference takes its
      // own copy): every column of every statement is read here. Nothing read meanwhile comes
      // back here.
      thread_local String name, qualified;
      name.assign(FLastTokenString);
      NextToken();
      if (FLastTokenType == sqltDot) {
        NextToken();
        CheckName();
        // The qualifier is the file-name part of the first name, without a ".dat" ending
        // (its last four characters go when ".dat" stands anywhere in it, in any case of
        // A to Z). It is cut out of the name in place.
        const std::size_t delimiter = name.find_last_of(u"\\/");
        const std::size_t from = delimiter == String::npos ? 0 : delimiter + 1;
        std::size_t length = name.size() - from;
        if (length >= 4 && holdsDatEnding(name, from)) length -= 4;
        qualified.assign(name, from, length).append(1, u'.').append(FLastTokenString);
        NextToken();
        return TVuvSimpleFactor::CreateColumnReference(qualified);
      }
      return TVuvSimpleFactor::CreateColumnReference(name);
    }
    case sqltNull: {
      auto f = TVuvSimpleFactor::CreateLiteral(u"NULL", ctNull);
      NextToken();
      return f;
    }
    case sqltNumber: return parseNumberLiteral();
    case sqltParameter: {
      auto f = TVuvSimpleFactor::CreateParameter(FLastTokenString);
      NextToken();
      return f;
    }
    case sqltString: {
      // An 8-bit literal only when the system code page holds every character; any other
      // text stays wide, so that no character turns into "?".
      auto f = TVuvSimpleFactor::CreateLiteral(FLastTokenString,
                                               fitsAnsiCodePage(FLastTokenString) ? ctString : ctWideString);
      NextToken();
      return f;
    }
    default: RaiseUnexpectedToken(sqltIdentifier);
  }
}

namespace {

struct ExtractPart {
  const char16_t* name;
  TFunctionId id;
};
constexpr ExtractPart kExtractParts[] = {
    {u"year", sftExtractYear},       {u"month", sftExtractMonth},
    {u"day", sftExtractDay},         {u"weekday", sftExtractWeekDay},
    {u"weekdayname", sftExtractWeekDayName}, {u"week", sftExtractWeek},
    {u"hour", sftExtractHour},       {u"minute", sftExtractMinute},
    {u"second", sftExtractSecond},   {u"millisecond", sftExtractMillisecond},
};

bool sameAsciiNoCase(const String& A, const char16_t* B) {
  std::size_t i = 0;
  for (; B[i] != 0; ++i) {
    if (i >= A.size()) return false;
    char16_t a = A[i], b = B[i];
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a + 32);
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b + 32);
    if (a != b) return false;
  }
  return i == A.size();
}

}  // namespace

// An SQL function of the function-name table: the special forms of EXTRACT, SUBSTRING, TRIM,
// CAST and CURRENTRECORDID, and the argument list of every other function.
std::unique_ptr<TVuvFunction> TSqlParser::parseSqlFunction(int Row) {
  const TSqlFunctionName& entry = FunctionRow(Row);
  NextToken();
  switch (entry.Id) {
    case sftExtract: {
      NestingGuard nesting(*this);
      ExpectToken(sqltLeftParenthesis);
      CheckToken(sqltIdentifier);
      TFunctionId id = sftNone;
      for (const auto& part : kExtractParts)
        if (sameAsciiNoCase(FLastTokenString, part.name)) id = part.id;
      if (id == sftNone) RaiseUnknownIdentifier(FLastTokenString);
      NextToken();
      ExpectToken(sqltFrom);
      auto fn = std::make_unique<TSqlStdFunction>(id);
      fn->AddArgument(parseExpression());
      ExpectToken(sqltRightParenthesis);
      return fn;
    }
    case sftSubString: {
      NestingGuard nesting(*this);
      ExpectToken(sqltLeftParenthesis);
      auto fn = std::make_unique<TSqlStdFunction>(sftSubString);
      fn->AddArgument(parseExpression());
      ExpectToken(sqltFrom);
      fn->AddArgument(parseExpression());
      if (FLastTokenType == sqltFor) {
        NextToken();
        fn->AddArgument(parseExpression());
      } else if (FLastTokenType != sqltRightParenthesis) {
        RaiseUnexpectedToken(sqltFor);
      }
      ExpectToken(sqltRightParenthesis);
      return fn;
    }
    case sftTrim: {
      NestingGuard nesting(*this);
      ExpectToken(sqltLeftParenthesis);
      TFunctionId id = sftTrimBoth;
      std::unique_ptr<TVuvExpression> characters;
      if (FLastTokenType == sqltBoth || FLastTokenType == sqltLeading || FLastTokenType == sqltTrailing) {
        id = FLastTokenType == sqltBoth ? sftTrimBoth : FLastTokenType == sqltLeading ? sftTrimLeading : sftTrimTrailing;
        NextToken();
        if (FLastTokenType == sqltString) characters = parseExpression();
        ExpectToken(sqltFrom);
      }
      auto fn = std::make_unique<TSqlStdFunction>(id);
      fn->AddArgument(parseExpression());
      fn->AddArgument(characters ? std::move(characters) : TVuvExpression::CreateLiteral(u" ", ctWideString));
      ExpectToken(sqltRightParenthesis);
      return fn;
    }
    case sftCast: {
      NestingGuard nesting(*this);
      ExpectToken(sqltLeftParenthesis);
      auto argument = parseExpression();
      ExpectToken(sqltAs);
      auto fn = std::make_unique<TSqlCastFunction>(ParseDataType());
      fn->AddArgument(std::move(argument));
      ExpectToken(sqltRightParenthesis);
      return fn;
    }
    case sftCurrentRecordId: {
      NestingGuard nesting(*this);
      ExpectToken(sqltLeftParenthesis);
      const ScanState start = saveState();
      auto argument = parseExpression();
      if (!argument->IsColumnName()) {
        // Reported at the argument, as a parse error like every other fault of the text.
        restoreState(start);
        raiseError(engine::errExpressionSyntax, u"Argument to CurrentRecordId must be a table name literal");
      }
      ExpectToken(sqltRightParenthesis);
      return std::make_unique<TSqlCurrentRecordIdFunction>(std::move(argument));
    }
    default: break;
  }
  auto fn = std::make_unique<TSqlStdFunction>(entry.Id);
  if (entry.MaxArgs == 0 || FLastTokenType != sqltLeftParenthesis) return fn;
  NestingGuard nesting(*this);
  NextToken();
  if (entry.Id == sftCount && FLastTokenType == sqltAsterisk) {
    NextToken();
    fn->AddArgument(TVuvExpression::CreateLiteral(u"1", ctInteger));
    ExpectToken(sqltRightParenthesis);
    return fn;
  }
  fn->AddArgument(parseExpression());
  while (FLastTokenType == sqltComma) {
    if (fn->ArgumentCount() >= entry.MaxArgs) RaiseUnexpectedToken(sqltRightParenthesis);
    NextToken();
    fn->AddArgument(parseExpression());
  }
  if (fn->ArgumentCount() < entry.MinArgs) RaiseUnexpectedToken(sqltComma);
  ExpectToken(sqltRightParenthesis);
  return fn;
}

// ---- Data types ---------------------------------------------------------------------------

std::unique_ptr<TVuvSqlColumnDefinition> TSqlParser::ParseDataType() {
  CheckToken(sqltIdentifier);
  const TVuvSqlType sqlType = FindSqlType(FLastTokenString);
  if (sqlType == sqlNone) RaiseUnexpectedToken(sqltDataType);
  auto d = std::make_unique<TVuvSqlColumnDefinition>(String(), sqlType);
  NextToken();
  switch (sqlType) {
    case sqlDouble:
      if (FLastTokenType == sqltPrecision) NextToken();
      d->SetPrecision(4);
      if (FLastTokenType == sqltLeftParenthesis) {
        NextToken();
        CheckToken(sqltNumber);
        int32_t precision = 0;
        d->SetPrecision(TryStrToInt(FLastTokenString, precision) ? precision : 4);
        NextToken();
        ExpectToken(sqltRightParenthesis);
      }
      break;
    case sqlChar:
    case sqlVarChar:
    case sqlWChar:
    case sqlVarWChar:
      ExpectToken(sqltLeftParenthesis);
      CheckToken(sqltNumber);
      d->SetSize(tokenInteger());
      NextToken();
      ExpectToken(sqltRightParenthesis);
      if (FLastTokenType == sqltCollate) {
        NextToken();
        CheckToken(sqltIdentifier);
        d->SetStringParam(FLastTokenString);
        NextToken();
      }
      break;
    case sqlTime:
      d->SetPrecision(0);
      if (FLastTokenType == sqltLeftParenthesis) {
        NextToken();
        int32_t precision = 0;
        if (FLastTokenType != sqltNumber || !TryStrToInt(FLastTokenString, precision))
          RaiseUnexpectedToken(sqltNumber);
        d->SetPrecision(precision);
        NextToken();
        ExpectToken(sqltRightParenthesis);
      }
      break;
    case sqlAutoInc:
      d->SetPrecision(1);
      if (FLastTokenType == sqltLeftParenthesis) {
        NextToken();
        if (FLastTokenType == sqltString) {
          d->SetStringParam(FLastTokenString);
          NextToken();
          if (FLastTokenType == sqltComma) {
            NextToken();
            CheckToken(sqltNumber);
            int32_t precision = 0;
            d->SetPrecision(TryStrToInt(FLastTokenString, precision) ? precision : 1);
            NextToken();
          }
        } else if (FLastTokenType == sqltNumber) {
          int32_t precision = 0;
          d->SetPrecision(TryStrToInt(FLastTokenString, precision) ? precision : 1);
          NextToken();
        } else {
          RaiseUnexpectedToken(sqltString);
        }
        ExpectToken(sqltRightParenthesis);
      }
      if (FLastTokenType == sqltNot) {
        NextToken();
        ExpectToken(sqltNull);
      }
      break;
    case sqlLink:
    case sqlRelation:
      ExpectToken(sqltLeftParenthesis);
      if (FLastTokenType != sqltIdentifier && FLastTokenType != sqltReference) RaiseUnexpectedToken(sqltIdentifier);
      d->SetStringParam(FLastTokenString);
      NextToken();
      ExpectToken(sqltRightParenthesis);
      break;
    case sqlEnum: {
      ExpectToken(sqltLeftParenthesis);
      String names;
      while (FLastTokenType == sqltIdentifier || FLastTokenType == sqltReference) {
        if (!names.empty()) names += u",";
        names += FLastTokenString;
        NextToken();
        if (FLastTokenType == sqltComma) NextToken();
      }
      ExpectToken(sqltRightParenthesis);
      d->SetStringParam(names);
      break;
    }
    default: break;
  }
  if (sqlType == sqlAutoInc) {
    d->SetMayBeNull(FLastTokenType == sqltUnique);
    if (FLastTokenType == sqltUnique) NextToken();
  } else if (FLastTokenType == sqltNot) {
    NextToken();
    ExpectToken(sqltNull);
    d->SetMayBeNull(false);
  } else {
    d->SetMayBeNull(true);
  }
  return d;
}

std::unique_ptr<TVuvSqlColumnDefinition> TSqlParser::ParseColumnDefinition() {
  CheckName();
  const String name = FLastTokenString;
  NextToken();
  auto d = ParseDataType();
  d->SetColumnName(name);
  if (FLastTokenType == sqltDefault || FLastTokenType == sqltSet) {
    d->SetExpressionIsDefault(FLastTokenType == sqltDefault);
    NextToken();
    d->SetExpression(parseExpression());
  }
  return d;
}
