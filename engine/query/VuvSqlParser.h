#pragma once
// The SQL dialect's reader: the parser object with its scanner (one token of look-ahead and one
// saved state for backtracking), the token enumeration, the four vocabulary tables (keywords,
// data-type names, function names, token display texts), token positions and the parse errors.
// The grammar rules that build statements, expressions and conditions come on top of it.

#include <cstdint>
#include <exception>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "engine/storage/VuvErrors.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/RtlString.h"

class TVuvCatalog;
class TVuvSqlCommand;
class TVuvSqlQuery;
class TVuvSqlTableExpression;
class TVuvSqlTableTerm;
class TVuvSqlTablePrimitive;
class TVuvSqlSelectExpression;
class TVuvSqlTableReference;
class TVuvSqlSortSpecification;
class TVuvSqlColumnDefinition;
class TVuvExpression;
class TVuvTerm;
class TVuvFactor;
class TVuvSimpleFactor;
class TVuvFunction;
class TVuvSearchCondition;
class TVuvBooleanTerm;
class TVuvBooleanFactor;
class TStringList;

enum TSqlTokenType : std::uint8_t {
  sqltAction,
  sqltAdd,
  sqltAll,
  sqltAlter,
  sqltAnd,
  sqltAny,
  sqltAs,
  sqltAsc,
  sqltAsterisk,
  sqltAt,
  sqltBetween,
  sqltBoth,
  sqltBy,
  sqltCascade,
  sqltCase,
  sqltCheck,
  sqltCollate,
  sqltColumn,
  sqltComma,
  sqltConstraint,
  sqltContains,
  sqltContaining,
  sqltCorresponding,
  sqltCreate,
  sqltCross,
  sqltDat,
  sqltDataType,  // only names the expected token where a data type is missing
  sqltDefault,
  sqltDelete,
  sqltDesc,
  sqltDictionary,
  sqltDistinct,
  sqltDiv,
  sqltDivisor,
  sqltDot,
  sqltDrop,
  sqltElse,
  sqltEncryption,
  sqltEnd,
  sqltEndOfStatement,
  sqltEqual,
  sqltEqualOrGreater,
  sqltEqualOrLess,
  sqltEscape,
  sqltExcept,
  sqltExclamationMark,
  sqltExists,
  sqltFalse,
  sqltFor,
  sqltForeign,
  sqltFrom,
  sqltFull,
  sqltFulltextIndex,
  sqltGroup,
  sqltGreater,
  sqltHas,
  sqltHaving,
  sqltIdentifier,  // an unquoted name that is no keyword
  sqltIn,
  sqltIndex,
  sqltInner,
  sqltInsert,
  sqltIntersect,
  sqltInto,
  sqltIs,
  sqltJoin,
  sqltKey,
  sqltLeading,
  sqltLeftParenthesis,
  sqltLeft,
  sqltLess,
  sqltLevel,
  sqltLike,
  sqltMinus,
  sqltMod,
  sqltModify,
  sqltNo,
  sqltNot,
  sqltNotEqual,
  sqltNull,
  sqltNumber,  // a numeric, date or time literal written without quotes
  sqltOn,
  sqltOr,
  sqltOrder,
  sqltOuter,
  sqltParameter,  // :name or ?
  sqltPassword,
  sqltPipe,  // only in the display table
  sqltPlus,
  sqltPrecision,
  sqltPrimary,
  sqltReference,  // a quoted name: "...", [...] or $name
  sqltReferences,
  sqltRename,
  sqltRight,
  sqltRightParenthesis,
  sqltSelect,
  sqltSemicolon,
  sqltSet,
  sqltSome,
  sqltString,  // a character literal
  sqltTable,
  sqltThen,
  sqltTo,
  sqltTop,
  sqltTrailing,
  sqltTrue,
  sqltUnion,
  sqltUnique,
  sqltUpdate,
  sqltValues,
  sqltWhen,
  sqltWhere,
};
constexpr int kSqlTokenTypeCount = sqltWhere + 1;

enum TVuvSqlType : std::uint8_t {
  sqlNone,
  sqlInteger,
  sqlSmallInt,
  sqlByte,
  sqlDouble,
  sqlChar,
  sqlVarChar,
  sqlTime,
  sqlDate,
  sqlTimeStamp,
  sqlBoolean,
  sqlAutoInc,
  sqlLongVarChar,
  sqlLongVarBinary,
  sqlWChar,
  sqlVarWChar,
  sqlLongVarWChar,
  sqlBigInt,
  sqlLink,
  sqlRelation,
  sqlEnum,
  sqlGuid,
};

// The identity of a standard SQL function. The aggregations are 1 to 8, 10 and 11.
enum TFunctionId : std::uint8_t {
  sftNone = 0,
  sftMax,
  sftMin,
  sftMaxN,
  sftMinN,
  sftFirst,
  sftLast,
  sftAvg,
  sftSum,
  sftCeiling,
  sftCount,
  sftPick,
  sftUpper,
  sftLower,
  sftExtract,  // only while parsing
  sftExtractYear,
  sftExtractMonth,
  sftExtractDay,
  sftExtractWeekDay,
  sftExtractWeekDayName,
  sftExtractHour,
  sftExtractMillisecond,
  sftExtractMinute,
  sftExtractSecond,
  sftExtractWeek,
  sftFloor,
  sftFullTextRank,
  sftLog,
  sftSubString,
  sftTrim,  // only while parsing
  sftTrimBoth,
  sftTrimLeading,
  sftTrimTrailing,
  sftCast,
  sftRealVal,
  sftChr,
  sftLen,
  sftAbs,
  sftExp,
  sftFrac,
  sftInt,
  sftRound,
  sftSqrt,
  sftRandom,
  sftLikeLower,
  sftLikeUpper,
  sftChar_Length,
  sftExchange,
  sftFillStr,
  sftStr,
  sftDigitStr,
  sftNTimes,
  sftCurrent_Date,
  sftCurrent_Time,
  sftCurrent_Timestamp,
  sftCurrentRecordId,
};

// The comparison of a boolean factor. The top bit of the byte is masked off wherever the
// operator is turned into text or looked up.
enum TVuvComparisonOperator : std::uint8_t {
  tcoNone,
  tcoIsNull,
  tcoIsNotNull,
  tcoEqual,
  tcoEqualNull,
  tcoUnequal,
  tcoLess,
  tcoLessOrEqual,
  tcoGreater,
  tcoGreaterOrEqual,
  tcoIn,
  tcoBetween,
  tcoLike,
  tcoHas,
  tcoContains,
  tcoFullTextRank,
  tcoExists,
};
constexpr int kComparisonOperatorCount = tcoExists + 1;

// The operator that holds when Op does not (tcoNone where there is none).
TVuvComparisonOperator NegatedComparison(TVuvComparisonOperator Op);
// The operator that holds with the operands swapped (tcoNone where there is none).
TVuvComparisonOperator MirroredComparison(TVuvComparisonOperator Op);

// A parse error: the unit name "SQL command", the row, column and text of the token's line.
class ESqlParser : public EVuvCompilerError {
 public:
  // The message of Code formatted with Desc.
  ESqlParser(int16_t Code, int32_t Row, int32_t Column, const String& Desc, const String& Line);
  // The message of Code formatted with Args.
  ESqlParser(int16_t Code, int32_t Row, int32_t Column, const String& Line, const FormatArgs& Args);

  String FDesc;  // the text given as the error's argument
};

class EVuvSqlUnexpectedToken : public ESqlParser {
 public:
  EVuvSqlUnexpectedToken(int16_t Code, int32_t Row, int32_t Column, const String& TokenExpected,
                         const String& Line, const String& TokenFound);

  String FTokenFound;
};

// One row of the function-name table.
struct TSqlFunctionName {
  const char16_t* Name;
  TFunctionId Id;
  std::uint8_t Spare;
  std::int16_t MinArgs;
  std::int16_t MaxArgs;
};

class TSqlParser : public TObject {
 public:
  TSqlParser();
  ~TSqlParser() override;

  const String& StatementText() const { return FStatementText; }
  void SetStatementText(const String& Value) { FStatementText = Value; }
  bool IsOdbcCompatible() const { return FIsOdbcCompatible; }
  void SetIsOdbcCompatible(bool Value) { FIsOdbcCompatible = Value; }
  bool AllowLocalFormats() const { return FAllowLocalFormats; }
  void SetAllowLocalFormats(bool Value) { FAllowLocalFormats = Value; }
  TVuvCatalog* Catalog() const { return FCatalog; }

  // Row and column (1-based, rows counted by LF) of the current token, and the text of its line.
  int32_t LastTokenRow() const;
  int32_t LastTokenColumn() const;
  String CurrentStatementLine() const;

  // Stores the catalog, rewinds to the first character and reads the first token.
  void InitParsing(TVuvCatalog* Catalog);
  // Raises the unexpected-token error unless the whole text has been read.
  void ParseEnd();

  // ---- Entry points ----------------------------------------------------------------------
  // Parsing nests at most this many levels (parentheses, CASE, function arguments, sub-queries);
  // one level more is a syntax error (25) at the token that would open it.
  static constexpr int kMaxNesting = 256;
  // The chains (OR, AND, + and -, * and /) open on the way to a token hold at most this many
  // links (elements after each chain's first) together; one link more is a syntax error (25)
  // at the operator that would add it. A chain is stored nested to the right, so every later
  // walk of the tree (preparation, texts, copies, rewriting) goes one call deeper per link.
  static constexpr int kMaxChainLinks = 4096;

  // Rewinds, reads the first token and parses one statement; never nil.
  std::unique_ptr<TVuvSqlCommand> ParseFirstStatement(TVuvCatalog* Catalog);
  // Nil at the end of the text, else the next statement.
  std::unique_ptr<TVuvSqlCommand> ParseNextStatement(TVuvCatalog* Catalog);
  // One scalar expression from the current token.
  std::unique_ptr<TVuvExpression> ParseExpression();
  // Rewinds, reads the first token and parses one search condition; the tokens after it are
  // left unread.
  std::unique_ptr<TVuvSearchCondition> ParseCondition(TVuvCatalog* Catalog);
  // Rewinds, reads the first token and parses one factor.
  std::unique_ptr<TVuvFactor> ParseParameter();
  // The end of a filter: after its condition one ";" may follow, and then the text must end;
  // anything else is a syntax error (25) at that token, so that no text after a complete
  // condition is silently ignored.
  void ParseFilterEnd();

  // ---- Class-level look-ups of the tables ----------------------------------------------
  // The 0-based row of the first function-name row with that id, or -1.
  static int FindFunction(TFunctionId FunctionId);
  // The 0-based row of the function name (any case), or -1.
  static int FindFunctionName(const String& Name);
  static const TSqlFunctionName& FunctionRow(int Row);
  static int FunctionCount();
  // The operator's spelling built from token texts; empty for those without one.
  static String FindComparisonString(TVuvComparisonOperator AComparisonOperator);
  // The first name of the data-type table with that type; empty for sqlNone.
  static String GetSqlTypeName(TVuvSqlType SqlType);
  // The engine column type of an SQL type; -1 for sqlNone.
  static std::int8_t GetVuvType(TVuvSqlType SqlType);
  // The SQL type of a data-type name (any case); sqlNone when it is none.
  static TVuvSqlType FindSqlType(const String& Name);
  // The text that names a token in messages: its first keyword, or its display text.
  static String TokenText(TSqlTokenType Token);
  // True when Name reads back as one unquoted identifier (no keyword, no blank or other
  // character a name cannot hold), so that it can be written without brackets.
  static bool IsPlainName(const String& Name);

  // ---- The scanner, as the grammar rules use it ----------------------------------------
  // Scans the next token into LastTokenType, LastTokenString and LastTokenPos.
  void NextToken();
  TSqlTokenType LastTokenType() const { return FLastTokenType; }
  const String& LastTokenString() const { return FLastTokenString; }
  int32_t LastTokenPos() const { return FLastTokenPos; }
  int32_t StatementPos() const { return FStatementPos; }
  int32_t ParameterCount() const { return FParameterCount; }
  // One saved state: a second save overwrites the first.
  void SavePosition();
  void RestorePosition();
  // The unexpected-token error unless the current token is T; ExpectToken then reads on.
  void CheckToken(TSqlTokenType T);
  void ExpectToken(TSqlTokenType T);
  // The current token must be a name: an identifier, a quoted name or a string literal.
  void CheckName();
  [[noreturn]] void RaiseUnexpectedToken(TSqlTokenType T);
  [[noreturn]] void RaiseSyntaxError();
  [[noreturn]] void RaiseUnknownIdentifier(const String& Text);
  // Error 45 for the character at the scan position (at position Pos when given).
  [[noreturn]] void RaiseCharacterError(char16_t C, int32_t Pos = 0);

 private:
  bool atEnd(int32_t pos) const { return pos > static_cast<int32_t>(FStatementText.size()); }
  char16_t at(int32_t pos) const {
    return pos >= 1 && pos <= static_cast<int32_t>(FStatementText.size())
               ? FStatementText[static_cast<size_t>(pos - 1)]
               : u'\0';
  }
  void readDelimited(char16_t close);
  // The token's text: Length characters of the statement from the 1-based position From.
  void takeTokenText(int32_t From, int32_t Length);
  void readNumber();
  void readName();

  // A backtracking point: the scan position, the current token and the "?" counter.
  struct ScanState {
    int32_t pos;
    TSqlTokenType type;
    String text;
    int32_t tokenPos;
    int32_t parameterCount;
  };
  ScanState saveState() const;
  void restoreState(const ScanState& State);
  // One nesting level more for as long as the guard lives; error 25 beyond kMaxNesting.
  class NestingGuard {
   public:
    explicit NestingGuard(TSqlParser& Parser) : FParser(Parser) {
      if (FParser.FNesting >= kMaxNesting) {
        FParser.FNestingExceeded = true;
        FParser.RaiseSyntaxError();
      }
      ++FParser.FNesting;
    }
    ~NestingGuard() { --FParser.FNesting; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

   private:
    TSqlParser& FParser;
  };
  // The links one chain adds while it is read; given back when the chain is done.
  class ChainGuard {
   public:
    explicit ChainGuard(TSqlParser& Parser) : FParser(Parser) {}
    ~ChainGuard() { FParser.FChainLinks -= FLinks; }
    ChainGuard(const ChainGuard&) = delete;
    ChainGuard& operator=(const ChainGuard&) = delete;
    // One element more, before the operator token in front of it is passed.
    void Link() {
      if (FParser.FChainLinks >= kMaxChainLinks) {
        FParser.FNestingExceeded = true;
        FParser.RaiseSyntaxError();
      }
      ++FParser.FChainLinks;
      ++FLinks;
    }

   private:
    TSqlParser& FParser;
    int FLinks = 0;
  };
  [[noreturn]] void raiseError(int16_t Code, const String& Desc);
  // An integer token's value as a 32-bit integer; error 25 at the token when it is none.
  int32_t tokenInteger();

  // ---- Expressions and conditions ---------------------------------------------------------
  std::unique_ptr<TVuvSearchCondition> parseSearchCondition();
  std::unique_ptr<TVuvBooleanTerm> parseBooleanTerm();
  std::unique_ptr<TVuvBooleanFactor> parseBooleanFactor();
  std::unique_ptr<TVuvBooleanFactor> parsePredicate(bool IsNot);
  std::unique_ptr<TVuvBooleanFactor> parseFulltextPredicate();
  std::unique_ptr<TVuvExpression> parseExpression();
  std::unique_ptr<TVuvTerm> parseTerm();
  std::unique_ptr<TVuvFactor> parseFactor();
  std::unique_ptr<TVuvFactor> parseCase();
  std::unique_ptr<TVuvSimpleFactor> parseSimpleFactor();
  std::unique_ptr<TVuvFunction> parseSqlFunction(int Row);
  std::unique_ptr<TVuvSimpleFactor> parseNumberLiteral();
  std::unique_ptr<TVuvSimpleFactor> parseTypedLiteral(int16_t ColumnType);

 public:
  // ---- Data types and column definitions (also used by the data-definition rules) ------
  // A data type with its options and nullability, as a column definition without name.
  std::unique_ptr<TVuvSqlColumnDefinition> ParseDataType();
  // Name, data type, then DEFAULT or SET and an expression.
  std::unique_ptr<TVuvSqlColumnDefinition> ParseColumnDefinition();

 private:
  // ---- Statements -------------------------------------------------------------------------
  std::unique_ptr<TVuvSqlCommand> parseStatement();
  std::unique_ptr<TVuvSqlQuery> parseQuery();
  std::unique_ptr<TVuvSqlTableExpression> parseTableExpression();
  std::unique_ptr<TVuvSqlTableTerm> parseTableTerm();
  std::unique_ptr<TVuvSqlTablePrimitive> parseTablePrimitive();
  std::unique_ptr<TVuvSqlSelectExpression> parseSelectExpression();
  std::unique_ptr<TVuvSqlTableReference> parseTableReference();
  std::unique_ptr<TVuvSqlSortSpecification> parseSortSpecification();
  void parseCorrespondingColumns(TStringList& Columns);
  String parseLabel();
  String parseTableName();
  std::unique_ptr<TVuvSqlCommand> parseDelete();
  std::unique_ptr<TVuvSqlCommand> parseInsert();
  std::unique_ptr<TVuvSqlCommand> parseUpdate();
  // ALTER, CREATE, DROP and UPDATE INDEX.
  std::unique_ptr<TVuvSqlCommand> parseDefinition();
  std::unique_ptr<TVuvSqlCommand> parseCreateTable();
  std::unique_ptr<TVuvSqlCommand> parseAlterTable();
  std::unique_ptr<TVuvSqlCommand> parseCreateIndex(bool Unique);
  std::unique_ptr<TVuvSqlCommand> parseCreateFulltextIndex();
  std::unique_ptr<TVuvSqlCommand> parseUpdateIndex();
  std::unique_ptr<TVuvSqlCommand> parseDrop();
  // The options of CREATE TABLE and ALTER TABLE, and one table constraint.
  struct TableOptions;
  void parseTableOptions(TableOptions& Options);
  struct TableConstraint;
  void parseTableConstraint(const String& Name, TableConstraint& Constraint);
  // "(" Column {"," Column} ")": identifiers or quoted names.
  void parseConstraintColumns(TStringList& Columns);
  // A column of an INSERT or UPDATE column list: an expression that is a plain column name.
  std::unique_ptr<TVuvExpression> parseColumnName();

  TVuvCatalog* FCatalog = nullptr;
  bool FIsOdbcCompatible = false;
  bool FAllowLocalFormats = false;
  String FStatementText;
  int32_t FParameterCount = 0;
  int32_t FStatementPos = 0;
  String FLastTokenString;
  int32_t FLastTokenPos = 0;
  TSqlTokenType FLastTokenType = sqltAction;
  int32_t FSavedStatementPos = 0;
  TSqlTokenType FSavedLastTokenType = sqltAction;
  String FSavedLastTokenString;
  int32_t FSavedLastTokenPos = 0;
  // Nesting levels open now, and whether the text went deeper than allowed: that error ends the
  // parse, no backtracking point reads the text again after it (it would only go as deep).
  int FNesting = 0;
  bool FNestingExceeded = false;
  // The links of the chains open now (see kMaxChainLinks).
  int FChainLinks = 0;
  // The positions of the "(" whose attempt at a parenthesised condition failed: met again,
  // they are read as a predicate at once, so that nested attempts cannot multiply.
  std::unordered_set<int32_t> FFailedConditions;
  // An expression a predicate read before it failed for want of a comparison, kept by the
  // position of its first token for the enclosing "(" that reads the same text as an
  // expression next: each level of "((((1))))" is then read once, not once per enclosing
  // level. It is taken only where the parse would be the same: the same scan position, "?"
  // counter and nesting.
  struct StashedExpression {
    int32_t Pos;
    int32_t ParameterCount;
    int Nesting;
    std::unique_ptr<TVuvExpression> Tree;
    ScanState End;
  };
  std::unordered_map<int32_t, StashedExpression> FStashedExpressions;
  // The parse errors of expressions, by the position of their first token: an enclosing "("
  // that reads the same text as an expression again fails at once with the same error (with
  // the same scan position, "?" counter and nesting the parse could go no other way).
  struct FailedExpression {
    int32_t Pos;
    int32_t ParameterCount;
    int Nesting;
    std::exception_ptr Error;
  };
  std::unordered_map<int32_t, FailedExpression> FFailedExpressions;
  std::unique_ptr<TVuvExpression> readExpression();
};
