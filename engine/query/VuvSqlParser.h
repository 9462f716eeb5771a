#pragma once
// The SQL dialect's reader: the parser object with its scanner (one token of look-ahead and one
// saved state for backtracking), the token enumeration, the four vocabulary tables (keywords,
// data-type names, function names, token display texts), token positions and the parse errors.
// The grammar rules that build statements, expressions and conditions come on top of it.

#include <cstdint>

#include "engine/storage/VuvErrors.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/RtlString.h"

class TVuvCatalog;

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
  TSqlParser() = default;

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
  void readNumber();
  void readName();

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
};
