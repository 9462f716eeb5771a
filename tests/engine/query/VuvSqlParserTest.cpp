/*
 * Checks how TSqlParser cuts a statement into tokens, how it looks up keyword, type, function and
 * comparison names, and what its errors carry. Scanning follows a fixed order of calls: options,
 * SetStatementText, InitParsing, which already reads the first token, and then NextToken up to
 * sqltEndOfStatement. The current token is state of the parser, read through the LastToken
 * methods, so the helper copies it before moving on. The name tables are static and are tested
 * without a parser object. Error cases drive the same calls and compare code, message, position
 * and source line.
 */
#include "engine/query/VuvSqlParser.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace {

// A copy of one token with its position, counted from 1. The defaulted comparison takes in all
// four members, so a right token in a wrong column fails too.
struct Tok {
  TSqlTokenType type;
  String text;
  int row;
  int column;
  friend bool operator==(const Tok&, const Tok&) = default;
};

// Lets gtest print a token readably when a comparison fails. It has to stand in the namespace of
// Tok to be found. The type appears as its number.
std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << "{" << int(t.type) << ", \"" << rtl::toUtf8(t.text) << "\", " << t.row << ", " << t.column << "}";
}

// Collects the tokens of a text up to the end of the statement. The end token itself isn't stored,
// so an empty text or one with only a comment gives an empty vector.
std::vector<Tok> sqlTokens(const String& text, bool odbc = false, bool localFormats = false) {
  TSqlParser p;
  p.SetIsOdbcCompatible(odbc);
  p.SetAllowLocalFormats(localFormats);
  p.SetStatementText(text);
  std::vector<Tok> out;
  // The first token is current after this call, so the loop stores before it advances. Calling
  // NextToken first would lose it.
  p.InitParsing(nullptr);
  // A token takes at least one character, so a text of n characters has at most n tokens and the
  // end is seen by round n + 1. The loop allows one round more, and running out of rounds means
  // that the scanner stands still.
  for (size_t guard = 0; guard <= text.size() + 1; ++guard) {
    if (p.LastTokenType() == sqltEndOfStatement) return out;
    out.push_back({p.LastTokenType(), p.LastTokenString(), p.LastTokenRow(), p.LastTokenColumn()});
    p.NextToken();
  }
  ADD_FAILURE() << "the scanner does not advance";
  return out;
}

// The process's decimal separator for the duration of a test.
struct DecimalSeparator {
  // Member initializers run before the constructor's body, so this reads the old value before it
  // is overwritten.
  char16_t saved = FormatSettings().DecimalSeparator;
  explicit DecimalSeparator(char16_t c) { FormatSettings().DecimalSeparator = c; }
  ~DecimalSeparator() { FormatSettings().DecimalSeparator = saved; }
};

}  // namespace

// Quotes and brackets decide the type: single quotes give a string, while double quotes, square
// brackets and a leading $ give a reference, even for a keyword such as $select. A doubled closing
// quote stands for one. Spaces matter around a minus: "a-c" is one identifier, "a - c" three
// tokens. Dates and times such as 1.2.2003_12:30 are one number token, and "7e+" passes as a
// number here too, so the scanner takes numbers by their shape.
TEST(SqlScanner, TokenTable) {
  struct Row {
    String text;
    // The position is that of the opening quote or sign, while the text leaves it out. In "'It''s'
    // ''" the first string fills columns 1 to 7, so the second starts at 9. A tab counts as one
    // column.
    std::vector<Tok> expected;
    // Set for the row with question marks only. Each "?" becomes a parameter named by its order,
    // Param1 and then Param2.
    bool odbc = false;
  } rows[] = {
      {u"select * from T",
       {{sqltSelect, u"select", 1, 1}, {sqltAsterisk, u"*", 1, 8}, {sqltFrom, u"from", 1, 10},
        {sqltIdentifier, u"T", 1, 15}}},
      {u"\"DAT\" = '2014.04.01' DAT dat",
       {{sqltReference, u"DAT", 1, 1}, {sqltEqual, u"=", 1, 7}, {sqltString, u"2014.04.01", 1, 9},
        {sqltDat, u"DAT", 1, 22}, {sqltDat, u"dat", 1, 26}}},
      {u"a-c a - c",
       {{sqltIdentifier, u"a-c", 1, 1}, {sqltIdentifier, u"a", 1, 5}, {sqltMinus, u"-", 1, 7},
        {sqltIdentifier, u"c", 1, 9}}},
      {u"NUMERIC ascending Descending nuLL",
       {{sqltNull, u"NUMERIC", 1, 1}, {sqltAsc, u"ascending", 1, 9}, {sqltDesc, u"Descending", 1, 19},
        {sqltNull, u"nuLL", 1, 30}}},
      {u"'It''s' '' 'a\"b'", {{sqltString, u"It's", 1, 1}, {sqltString, u"", 1, 9}, {sqltString, u"a\"b", 1, 12}}},
      {u"\"a\"\"b\" [a]b", {{sqltReference, u"a\"b", 1, 1}, {sqltReference, u"a", 1, 8}, {sqltIdentifier, u"b", 1, 11}}},
      {u"[x[[y] [p[q [multi\nline]",
       {{sqltReference, u"x[y", 1, 1}, {sqltReference, u"p", 1, 8}, {sqltIdentifier, u"q", 1, 11},
        {sqltReference, u"multi\nline", 1, 13}}},
      {u"$name $ $Ä1-x $select",
       {{sqltReference, u"name", 1, 1}, {sqltReference, u"", 1, 7}, {sqltReference, u"Ä1-x", 1, 9},
        {sqltReference, u"select", 1, 15}}},
      {u":Kezd :ö_1", {{sqltParameter, u"Kezd", 1, 1}, {sqltParameter, u"ö_1", 1, 7}}},
      {u"a /* x */ b", {{sqltIdentifier, u"a", 1, 1}, {sqltIdentifier, u"b", 1, 11}}},
      {u"a -- x\nb", {{sqltIdentifier, u"a", 1, 1}, {sqltIdentifier, u"b", 2, 1}}},
      {u"a // x\r\n  b", {{sqltIdentifier, u"a", 1, 1}, {sqltIdentifier, u"b", 2, 3}}},
      {u"a /* open", {{sqltIdentifier, u"a", 1, 1}}},
      {u"!!=<><<=>>=%(),.;=+*/",
       {{sqltExclamationMark, u"!", 1, 1}, {sqltNotEqual, u"!=", 1, 2}, {sqltNotEqual, u"<>", 1, 4},
        {sqltLess, u"<", 1, 6}, {sqltEqualOrLess, u"<=", 1, 7}, {sqltGreater, u">", 1, 9},
        {sqltEqualOrGreater, u">=", 1, 10}, {sqltMod, u"%", 1, 12}, {sqltLeftParenthesis, u"(", 1, 13},
        {sqltRightParenthesis, u")", 1, 14}, {sqltComma, u",", 1, 15}, {sqltDot, u".", 1, 16},
        {sqltSemicolon, u";", 1, 17}, {sqltEqual, u"=", 1, 18}, {sqltPlus, u"+", 1, 19},
        {sqltAsterisk, u"*", 1, 20}, {sqltDivisor, u"/", 1, 21}}},
      {u"x||y", {{sqltIdentifier, u"x", 1, 1}, {sqltPlus, u"||", 1, 2}, {sqltIdentifier, u"y", 1, 4}}},
      {u"1.5 1.2.2003 12:30 1.2.2003_12:30 1e5 2E-3 7e+ 8,",
       {{sqltNumber, u"1.5", 1, 1}, {sqltNumber, u"1.2.2003", 1, 5}, {sqltNumber, u"12:30", 1, 14},
        {sqltNumber, u"1.2.2003_12:30", 1, 20}, {sqltNumber, u"1e5", 1, 35}, {sqltNumber, u"2E-3", 1, 39},
        {sqltNumber, u"7e+", 1, 44}, {sqltNumber, u"8", 1, 48}, {sqltComma, u",", 1, 49}}},
      {u"a\tb\r\n\r\n c", {{sqltIdentifier, u"a", 1, 1}, {sqltIdentifier, u"b", 1, 3}, {sqltIdentifier, u"c", 3, 2}}},
      {u"Ärger öl_1 ÜßÖ", {{sqltIdentifier, u"Ärger", 1, 1}, {sqltIdentifier, u"öl_1", 1, 7}, {sqltIdentifier, u"ÜßÖ", 1, 12}}},
      {u"a = ? and b = ?",
       {{sqltIdentifier, u"a", 1, 1}, {sqltEqual, u"=", 1, 3}, {sqltParameter, u"Param1", 1, 5},
        {sqltAnd, u"and", 1, 7}, {sqltIdentifier, u"b", 1, 11}, {sqltEqual, u"=", 1, 13},
        {sqltParameter, u"Param2", 1, 15}},
       true},
      {u"", {}},
      {u" \t\r\n -- only a comment", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(sqlTokens(row.text, row.odbc), row.expected) << rtl::toUtf8(row.text);

  // Set after the table has run, so the rows above are scanned with the separator the process came
  // with.
  DecimalSeparator comma(u',');
  // With local formats allowed, a comma belongs to the number only if a digit follows at once:
  // "1,5" is one token, but "1, 2" is a number, a comma and a number.
  EXPECT_EQ(sqlTokens(u"1,5 1, 2", false, true),
            (std::vector<Tok>{{sqltNumber, u"1,5", 1, 1}, {sqltNumber, u"1", 1, 5}, {sqltComma, u",", 1, 6},
                              {sqltNumber, u"2", 1, 8}}));
  // The separator is still a comma, but with local formats off it has no effect on scanning, and
  // the same text gives three tokens.
  EXPECT_EQ(sqlTokens(u"1,5", false, false),
            (std::vector<Tok>{{sqltNumber, u"1", 1, 1}, {sqltComma, u",", 1, 2}, {sqltNumber, u"5", 1, 3}}));
}

// There is room for one saved position, not a stack of them, so saves can't be nested.
TEST(SqlScanner, EndOfStatementRepeatsAndOneSavedState) {
  TSqlParser p;
  p.SetStatementText(u"a b c");
  p.InitParsing(nullptr);
  p.SavePosition();
  p.NextToken();
  p.SavePosition();  // overwrites the first save
  p.NextToken();
  EXPECT_EQ(p.LastTokenString(), u"c");
  // Brings back the saved token itself as well as the place in the text: b can be read at once,
  // without another NextToken.
  p.RestorePosition();
  EXPECT_EQ(p.LastTokenString(), u"b");
  // The position counts characters of the whole text from 1, so b in "a b c" is at 3.
  EXPECT_EQ(p.LastTokenPos(), 3);
  p.NextToken();
  p.NextToken();
  EXPECT_EQ(p.LastTokenType(), sqltEndOfStatement);
  EXPECT_EQ(p.LastTokenString(), u"<end of statement>");
  // Going past the end is allowed and changes nothing. The end token stays at 6, one past the five
  // characters.
  p.NextToken();
  EXPECT_EQ(p.LastTokenType(), sqltEndOfStatement);
  EXPECT_EQ(p.LastTokenPos(), 6);
  // Passes only because the current token is the end. With a token left over it raises an error,
  // as the error cases below show.
  EXPECT_NO_THROW(p.ParseEnd());
  // The null given to InitParsing is what the parser holds as its catalog.
  EXPECT_EQ(p.Catalog(), nullptr);
}

// Lists each spelling with its token, since some share one: ASC and ASCENDING, DESC and
// DESCENDING, NULL and NUMERIC.
TEST(SqlScanner, Keywords) {
  struct Row {
    const char16_t* text;
    TSqlTokenType token;
  } rows[] = {
      {u"ACTION", sqltAction}, {u"ADD", sqltAdd}, {u"ALL", sqltAll}, {u"ALTER", sqltAlter}, {u"AND", sqltAnd},
      {u"ANY", sqltAny}, {u"AS", sqltAs}, {u"ASC", sqltAsc}, {u"ASCENDING", sqltAsc}, {u"AT", sqltAt},
      {u"BETWEEN", sqltBetween}, {u"BOTH", sqltBoth}, {u"BY", sqltBy}, {u"CASCADE", sqltCascade},
      {u"CASE", sqltCase}, {u"CHECK", sqltCheck}, {u"COLLATE", sqltCollate}, {u"COLUMN", sqltColumn},
      {u"CONSTRAINT", sqltConstraint}, {u"CONTAINING", sqltContaining}, {u"CONTAINS", sqltContains},
      {u"CORRESPONDING", sqltCorresponding}, {u"CREATE", sqltCreate}, {u"CROSS", sqltCross}, {u"DAT", sqltDat},
      {u"DEFAULT", sqltDefault}, {u"DELETE", sqltDelete}, {u"DESC", sqltDesc}, {u"DESCENDING", sqltDesc},
      {u"DICTIONARY", sqltDictionary}, {u"DIV", sqltDiv}, {u"DISTINCT", sqltDistinct}, {u"DROP", sqltDrop},
      {u"ENCRYPTION", sqltEncryption}, {u"ELSE", sqltElse}, {u"END", sqltEnd}, {u"ESCAPE", sqltEscape},
      {u"EXCEPT", sqltExcept}, {u"EXISTS", sqltExists}, {u"FALSE", sqltFalse}, {u"FOR", sqltFor},
      {u"FOREIGN", sqltForeign}, {u"FROM", sqltFrom}, {u"FULL", sqltFull}, {u"FULLTEXTINDEX", sqltFulltextIndex},
      {u"GROUP", sqltGroup}, {u"HAS", sqltHas}, {u"HAVING", sqltHaving}, {u"IN", sqltIn}, {u"INDEX", sqltIndex},
      {u"INNER", sqltInner}, {u"INSERT", sqltInsert}, {u"INTERSECT", sqltIntersect}, {u"INTO", sqltInto},
      {u"IS", sqltIs}, {u"JOIN", sqltJoin}, {u"KEY", sqltKey}, {u"LEADING", sqltLeading}, {u"LEFT", sqltLeft},
      {u"LEVEL", sqltLevel}, {u"LIKE", sqltLike}, {u"MOD", sqltMod}, {u"MODIFY", sqltModify}, {u"NO", sqltNo},
      {u"NOT", sqltNot}, {u"NULL", sqltNull}, {u"NUMERIC", sqltNull}, {u"ON", sqltOn}, {u"OR", sqltOr},
      {u"ORDER", sqltOrder}, {u"OUTER", sqltOuter}, {u"PASSWORD", sqltPassword}, {u"PRECISION", sqltPrecision},
      {u"PRIMARY", sqltPrimary}, {u"REFERENCES", sqltReferences}, {u"RENAME", sqltRename}, {u"RIGHT", sqltRight},
      {u"SELECT", sqltSelect}, {u"SET", sqltSet}, {u"SOME", sqltSome}, {u"TABLE", sqltTable}, {u"THEN", sqltThen},
      {u"TO", sqltTo}, {u"TOP", sqltTop}, {u"TRAILING", sqltTrailing}, {u"TRUE", sqltTrue}, {u"UNION", sqltUnion},
      {u"UNIQUE", sqltUnique}, {u"UPDATE", sqltUpdate}, {u"VALUES", sqltValues}, {u"WHEN", sqltWhen},
      {u"WHERE", sqltWhere},
  };
  // Catches a row dropped or added by mistake in the long list above.
  ASSERT_EQ(std::size(rows), 92u);
  for (const auto& row : rows) {
    String upper = row.text, lower, mixed;
    for (size_t i = 0; i < upper.size(); ++i) {
      // Adding 32 turns A to Z into a to z. This works because the keywords are made of those
      // letters alone.
      lower += char16_t(upper[i] + 32);
      // Odd positions are lowered, so ACTION becomes AcTiOn.
      mixed += i % 2 ? char16_t(upper[i] + 32) : upper[i];
    }
    // The expected text is w itself: matching ignores case, but the token keeps the spelling of
    // the statement.
    for (const String& w : {upper, lower, mixed})
      EXPECT_EQ(sqlTokens(w), (std::vector<Tok>{{row.token, w, 1, 1}})) << rtl::toUtf8(w);
  }
  // Only A-Z are upper-cased: a name with an umlaut is never a keyword; a longer name neither.
  EXPECT_EQ(sqlTokens(u"SELECTx Änd")[0].type, sqltIdentifier);
  EXPECT_EQ(sqlTokens(u"SELECTx Änd")[1].type, sqltIdentifier);
}

// Goes from name to SQL type and from there to the engine's type number. Neither step can be
// reversed: DECIMAL, DOUBLE, FLOAT and REAL all give sqlDouble, and CHAR and VARCHAR are different
// SQL types that share the number 1.
TEST(SqlScanner, DataTypeNames) {
  struct Row {
    const char16_t* name;
    TVuvSqlType type;
    int vuvType;
  } rows[] = {
      {u"AUTOINC", sqlAutoInc, 9},       {u"BIGINT", sqlBigInt, 20},         {u"BOOLEAN", sqlBoolean, 5},
      {u"BYTE", sqlByte, 4},             {u"CHAR", sqlChar, 1},              {u"DATE", sqlDate, 6},
      {u"DECIMAL", sqlDouble, 3},        {u"DOUBLE", sqlDouble, 3},          {u"ENUM", sqlEnum, 8},
      {u"FLOAT", sqlDouble, 3},          {u"GUID", sqlGuid, 21},             {u"INTEGER", sqlInteger, 16},
      {u"LINK", sqlLink, 10},            {u"LONGVARBINARY", sqlLongVarBinary, 11}, {u"LONGVARCHAR", sqlLongVarChar, 7},
      {u"LONGVARWCHAR", sqlLongVarWChar, 19}, {u"REAL", sqlDouble, 3},       {u"RELATION", sqlRelation, 12},
      {u"SMALLINT", sqlSmallInt, 2},     {u"TIME", sqlTime, 13},             {u"TIMESTAMP", sqlTimeStamp, 17},
      {u"VARCHAR", sqlVarChar, 1},       {u"VARWCHAR", sqlVarWChar, 18},     {u"WCHAR", sqlWChar, 18},
  };
  for (const auto& r : rows) {
    String lower;
    for (char16_t c : String(r.name)) lower += char16_t(c + 32);
    EXPECT_EQ(TSqlParser::FindSqlType(r.name), r.type) << rtl::toUtf8(r.name);
    EXPECT_EQ(TSqlParser::FindSqlType(lower), r.type);
    EXPECT_EQ(TSqlParser::GetVuvType(r.type), r.vuvType) << rtl::toUtf8(r.name);
  }
  // The whole name has to match. VARCHAR with one more character is no type.
  EXPECT_EQ(TSqlParser::FindSqlType(u"VARCHAR2"), sqlNone);
  EXPECT_EQ(TSqlParser::GetVuvType(sqlNone), -1);
  // Indexed by the value of TVuvSqlType, so the order has to follow the enum. Of the names that
  // give sqlDouble only DECIMAL is listed, so a type written as FLOAT isn't named FLOAT again in a
  // display.
  const char16_t* names[] = {u"",          u"INTEGER",      u"SMALLINT",      u"BYTE",     u"DECIMAL",
                             u"CHAR",      u"VARCHAR",      u"TIME",          u"DATE",     u"TIMESTAMP",
                             u"BOOLEAN",   u"AUTOINC",      u"LONGVARCHAR",   u"LONGVARBINARY",
                             u"WCHAR",     u"VARWCHAR",     u"LONGVARWCHAR",  u"BIGINT",   u"LINK",
                             u"RELATION",  u"ENUM",         u"GUID"};
  // Makes sure that the loop below has a name for each value from sqlNone to sqlGuid.
  ASSERT_EQ(std::size(names), size_t(sqlGuid) + 1);
  for (int t = sqlNone; t <= sqlGuid; ++t)
    EXPECT_EQ(TSqlParser::GetSqlTypeName(static_cast<TVuvSqlType>(t)), names[t]) << t;
}

// Pins the table row by row, because a row's index is what FindFunctionName and FindFunction
// return. The order isn't strictly alphabetical: SUM comes before SUBSTRING. Moving a row changes
// the results that callers get.
TEST(SqlScanner, FunctionNames) {
  struct Row {
    const char16_t* name;
    TFunctionId id;
    // The fewest and the most arguments. Most functions have one fixed count, but STR takes one to
    // six.
    int min, max;
  } rows[] = {
      {u"ABS", sftAbs, 1, 1},           {u"AVG", sftAvg, 1, 1},
      {u"CAST", sftCast, 1, 1},         {u"CEILING", sftCeiling, 1, 1},
      {u"CHAR_LENGTH", sftChar_Length, 1, 1}, {u"CHR", sftChr, 1, 1},
      {u"COUNT", sftCount, 1, 1},       {u"CURRENT_DATE", sftCurrent_Date, 0, 0},
      {u"CURRENT_TIME", sftCurrent_Time, 0, 0}, {u"CURRENT_TIMESTAMP", sftCurrent_Timestamp, 0, 0},
      {u"CURRENTRECORDID", sftCurrentRecordId, 0, 0}, {u"DIGITSTR", sftDigitStr, 1, 1},
      {u"EXCHANGE", sftExchange, 3, 3}, {u"EXP", sftExp, 1, 1},
      {u"EXTRACT", sftExtract, 1, 1},   {u"FILLSTR", sftFillStr, 3, 3},
      {u"FIRST", sftFirst, 1, 1},       {u"FLOOR", sftFloor, 1, 1},
      {u"FRAC", sftFrac, 1, 1},         {u"INT", sftInt, 1, 1},
      {u"LAST", sftLast, 1, 1},         {u"LEN", sftLen, 1, 1},
      {u"LENGTH", sftLen, 1, 1},        {u"LOG", sftLog, 1, 1},
      {u"LOWER", sftLower, 1, 1},       {u"LTRIM", sftTrimLeading, 1, 2},
      {u"MAX", sftMax, 1, 1},           {u"MIN", sftMin, 1, 1},
      {u"NOW", sftCurrent_Time, 0, 0},  {u"NTIMES", sftNTimes, 2, 2},
      {u"RANDOM", sftRandom, 1, 1},     {u"REALVAL", sftRealVal, 1, 1},
      {u"ROUND", sftRound, 2, 2},       {u"RTRIM", sftTrimTrailing, 1, 1},
      {u"SQRT", sftSqrt, 1, 1},         {u"STR", sftStr, 1, 6},
      {u"SUM", sftSum, 1, 1},           {u"SUBSTRING", sftSubString, 1, 2},
      {u"TODAY", sftCurrent_Date, 0, 0}, {u"TRIM", sftTrim, 1, 1},
      {u"UPPER", sftUpper, 1, 1},
  };
  ASSERT_EQ(TSqlParser::FunctionCount(), 41);
  // Both sizes are checked before the loop, which indexes the two tables together.
  ASSERT_EQ(std::size(rows), 41u);
  for (int i = 0; i < 41; ++i) {
    const auto& f = TSqlParser::FunctionRow(i);
    EXPECT_EQ(String(f.Name), rows[i].name);
    EXPECT_EQ(f.Id, rows[i].id) << rtl::toUtf8(rows[i].name);
    EXPECT_EQ(f.MinArgs, rows[i].min);
    EXPECT_EQ(f.MaxArgs, rows[i].max);
    String lower;
    // The underscore must stay as it is: adding 32 to it would give a character that is in no
    // function name.
    for (char16_t c : String(rows[i].name)) lower += c == u'_' ? c : char16_t(c + 32);
    EXPECT_EQ(TSqlParser::FindFunctionName(lower), i);
  }
  EXPECT_EQ(TSqlParser::FindFunctionName(u"Year"), -1);
  // Going from id to row gives the first row with that id. LEN and LENGTH share sftLen in rows 21
  // and 22, and 21 comes back. NOW and TODAY stand behind CURRENT_TIME and CURRENT_DATE in the
  // same way. An id without a name in the table gives -1.
  struct IdRow {
    TFunctionId id;
    int row;
  } ids[] = {{sftAbs, 0}, {sftLen, 21}, {sftCurrent_Time, 8}, {sftCurrent_Date, 7}, {sftUpper, 40},
             {sftMaxN, -1}, {sftLikeLower, -1}, {sftNone, -1}};
  for (const auto& r : ids) EXPECT_EQ(TSqlParser::FindFunction(r.id), r.row) << int(r.id);
}

// Compares both lookups with a plain scan over all rows, so any faster way of searching must give
// the same answers, misses included.
TEST(SqlScanner, FunctionAndTypeNamesFoundAsByComparingEveryRow) {
  // The oracle: the first row whose name equals the given one but for the case of "a" to "z".
  auto sameNoCase = [](const String& A, const String& B) {
    if (A.size() != B.size()) return false;
    auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
    for (size_t i = 0; i < A.size(); ++i)
      if (up(A[i]) != up(B[i])) return false;
    return true;
  };
  // Reads its names from the parser's own table, so a new function is covered without a change
  // here.
  auto functionOracle = [&](const String& Name) {
    for (int i = 0; i < TSqlParser::FunctionCount(); ++i)
      if (sameNoCase(Name, TSqlParser::FunctionRow(i).Name)) return i;
    return -1;
  };
  // The type names are written out again because GetSqlTypeName gives one name per type and would
  // miss synonyms such as FLOAT.
  const std::pair<const char16_t*, TVuvSqlType> types[] = {
      {u"AUTOINC", sqlAutoInc},   {u"BIGINT", sqlBigInt},         {u"BOOLEAN", sqlBoolean},
      {u"BYTE", sqlByte},         {u"CHAR", sqlChar},             {u"DATE", sqlDate},
      {u"DECIMAL", sqlDouble},    {u"DOUBLE", sqlDouble},         {u"ENUM", sqlEnum},
      {u"FLOAT", sqlDouble},      {u"GUID", sqlGuid},             {u"INTEGER", sqlInteger},
      {u"LINK", sqlLink},         {u"LONGVARBINARY", sqlLongVarBinary}, {u"LONGVARCHAR", sqlLongVarChar},
      {u"LONGVARWCHAR", sqlLongVarWChar}, {u"REAL", sqlDouble},   {u"RELATION", sqlRelation},
      {u"SMALLINT", sqlSmallInt}, {u"TIME", sqlTime},             {u"TIMESTAMP", sqlTimeStamp},
      {u"VARCHAR", sqlVarChar},   {u"VARWCHAR", sqlVarWChar},     {u"WCHAR", sqlWChar},
  };
  auto typeOracle = [&](const String& Name) {
    for (const auto& [n, t] : types)
      if (sameNoCase(Name, n)) return t;
    return sqlNone;
  };
  // Fixed names close to real ones or at the limits: empty, one letter short or long, with a space
  // added, with accented letters, and much too long. The 17 letters "a" are exactly as long as
  // CURRENT_TIMESTAMP, the longest function name.
  std::vector<String> names = {u"",        u"Irat",   u"N",      u"x",         u"Tetel",  u"ABSX",
                               u"AB",      u"ÁBS",    u"AbŚ",    u"abs ",      u"_ABS",   u"Char_Length",
                               u"CHAR-LENGTH", u"current_timestamp", u"Current_Timestampx",
                               u"DATE",    u"date",   u"DATEx",  u"DÁTE",      u"real",   u"DECIMAL",
                               u"decimal", u"Float",  u"LONGVARWCHARS", String(70, u'A'), String(17, u'a'),
                               // First letter and length of a row's name, other letters.
                               u"ABT",     u"abt",    u"DATA",   u"data",      u"TIMF",   u"REAM",
                               u"Tima",    u"Dste"};
  for (int i = 0; i < TSqlParser::FunctionCount(); ++i) {
    const String n = TSqlParser::FunctionRow(i).Name;
    String lower = n, mixed = n;
    for (char16_t& c : lower) c = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
    // Even positions are taken from the lower-case form, so ABS becomes aBs.
    for (size_t k = 0; k < mixed.size(); k += 2) mixed[k] = lower[k];
    // Six forms of each name: three that must be found and three with a letter added or removed. A
    // changed form may happen to be another real name, so the expected result is left to the
    // oracle.
    names.insert(names.end(), {n, lower, mixed, n + u"S", n.substr(0, n.size() - 1), n + u"é"});
  }
  for (const auto& [n, t] : types) {
    String lower = n;
    for (char16_t& c : lower) c = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
    // Dropping the first letter can give a real name too: WCHAR becomes "char", which is sqlChar.
    names.insert(names.end(), {n, lower, lower + u"s", lower.substr(1)});
  }
  // Each name goes to both lookups, so type names are also tried as functions and function names
  // as types.
  for (const String& name : names) {
    EXPECT_EQ(TSqlParser::FindFunctionName(name), functionOracle(name)) << rtl::toUtf8(name);
    EXPECT_EQ(TSqlParser::FindSqlType(name), typeOracle(name)) << rtl::toUtf8(name);
  }
}

// The display texts are the words that error messages use for the token they expected, so a change
// here changes those messages.
TEST(SqlScanner, DisplayTextsAndComparisons) {
  struct Row {
    TSqlTokenType token;
    const char16_t* text;
  } rows[] = {
      {sqltDataType, u"<data type>"}, {sqltEndOfStatement, u"<end of statement>"}, {sqltIdentifier, u"<identifier>"},
      {sqltReference, u"<name of table, index, column etc.>"}, {sqltString, u"<string>"}, {sqltNumber, u"<number>"},
      {sqltLeftParenthesis, u"("}, {sqltRightParenthesis, u")"}, {sqltComma, u","}, {sqltSemicolon, u";"},
      {sqltAsterisk, u"*"}, {sqltDot, u"."}, {sqltEqual, u"="}, {sqltNotEqual, u"!="}, {sqltPlus, u"+"},
      {sqltMinus, u"-"}, {sqltDivisor, u"/"}, {sqltMod, u"%"}, {sqltExclamationMark, u"!"}, {sqltGreater, u">"},
      {sqltEqualOrGreater, u">="}, {sqltLess, u"<"}, {sqltEqualOrLess, u"<="}, {sqltPipe, u"|"},
      {sqltParameter, u":"},
      // Tokens without a display text are named by their first keyword.
      {sqltAsc, u"ASC"}, {sqltDesc, u"DESC"}, {sqltNull, u"NULL"}, {sqltFulltextIndex, u"FULLTEXTINDEX"},
  };
  for (const auto& r : rows) EXPECT_EQ(TSqlParser::TokenText(r.token), r.text) << int(r.token);
  // Goes through every token type, so that one added without a text or a keyword is noticed before
  // it leaves a gap in a message.
  for (int t = 0; t < kSqlTokenTypeCount; ++t)
    EXPECT_FALSE(TSqlParser::TokenText(static_cast<TSqlTokenType>(t)).empty()) << t;

  struct Cmp {
    TVuvComparisonOperator op;
    const char16_t* text;
    // Negating keeps the sides and turns the result around: not (a < b) is a >= b. Mirroring swaps
    // the sides: a < b is b > a. tcoNone says that there is no such operator, as for BETWEEN.
    TVuvComparisonOperator negated, mirrored;
  } cmps[] = {
      {tcoNone, u"", tcoNone, tcoNone},
      {tcoIsNull, u"IS NULL", tcoIsNotNull, tcoNone},
      {tcoIsNotNull, u"IS NOT NULL", tcoIsNull, tcoNone},
      {tcoEqual, u"=", tcoUnequal, tcoEqual},
      {tcoEqualNull, u"", tcoNone, tcoEqualNull},
      {tcoUnequal, u"!=", tcoEqual, tcoUnequal},
      {tcoLess, u"<", tcoGreaterOrEqual, tcoGreater},
      {tcoLessOrEqual, u"<=", tcoGreater, tcoGreaterOrEqual},
      {tcoGreater, u">", tcoLessOrEqual, tcoLess},
      {tcoGreaterOrEqual, u">=", tcoLess, tcoLessOrEqual},
      {tcoIn, u"", tcoNone, tcoNone},
      {tcoBetween, u"BETWEEN", tcoNone, tcoNone},
      {tcoLike, u"LIKE", tcoNone, tcoNone},
      {tcoHas, u"HAS", tcoNone, tcoNone},
      {tcoContains, u"CONTAINS", tcoNone, tcoNone},
      {tcoFullTextRank, u"FULL", tcoNone, tcoNone},
      {tcoExists, u"", tcoNone, tcoNone},
  };
  // One row for each operator, so a new one can't be added without its text, negation and mirror
  // being decided here.
  ASSERT_EQ(std::size(cmps), size_t(kComparisonOperatorCount));
  for (const auto& c : cmps) {
    EXPECT_EQ(TSqlParser::FindComparisonString(c.op), c.text) << int(c.op);
    // The operator with bit 0x80 set must be treated like the plain one: it has the same text, and
    // its mirror comes back without the bit.
    auto flagged = static_cast<TVuvComparisonOperator>(c.op | 0x80);
    EXPECT_EQ(TSqlParser::FindComparisonString(flagged), c.text);
    EXPECT_EQ(NegatedComparison(c.op), c.negated) << int(c.op);
    EXPECT_EQ(MirroredComparison(flagged), c.mirrored) << int(c.op);
  }
}

// Runs each text up to its error and compares all that the exception carries.
TEST(SqlScanner, ErrorsCarryCodeMessageAndPosition) {
  struct Case {
    String text;
    // What to do once the first token has been read. Texts such as "'abc" fail on that first
    // token, before the action is called.
    std::function<void(TSqlParser&)> action;
    int code;
    String message;
    int row, column;
    // The source line at fault without its line break. It is empty when the end of the statement
    // lies after a final line break, as in "a\n".
    String line;
    bool odbc = false;
  };
  // Reads to the end unless an error comes first. The counter bounds the loop, so a scanner that
  // stands still can't hang the test.
  auto scanAll = [](TSqlParser& p) {
    for (size_t n = 0; n <= p.StatementText().size() + 1 && p.LastTokenType() != sqltEndOfStatement; ++n)
      p.NextToken();
  };
  // Builds an action that skips n tokens and then runs the given one. Both are captured by value,
  // because the returned function is called after nth has finished.
  auto nth = [](int n, std::function<void(TSqlParser&)> then) {
    return [n, then](TSqlParser& p) {
      for (int i = 0; i < n; ++i) p.NextToken();
      then(p);
    };
  };
  // An unclosed quote or bracket is reported at the last character, so "'abc" gives column 4,
  // whereas an ordinary end token lies one past it. A number can't be followed directly by a minus
  // or a letter: "3-1" fails at column 2. The parameter signs exclude each other: "?" fails
  // without ODBC mode and ":x" fails with it.
  Case cases[] = {
      {u"'abc", scanAll, 56, u"\"'\" expected but \"<end of statement>\" found", 1, 4, u"'abc"},
      {u"x = \"ab", scanAll, 56, u"\"\"\" expected but \"<end of statement>\" found", 1, 7, u"x = \"ab"},
      {u"x\r\n[ab\r\ncd", scanAll, 56, u"\"]\" expected but \"<end of statement>\" found", 3, 2, u"cd"},
      {u"3-1", scanAll, 45, u"The character \"-\" is not allowed here", 1, 2, u"3-1"},
      {u"x = 12abc", scanAll, 45, u"The character \"a\" is not allowed here", 1, 7, u"x = 12abc"},
      {u"a | b", scanAll, 45, u"The character \"|\" is not allowed here", 1, 3, u"a | b"},
      {u"a |", scanAll, 45, u"The character \"|\" is not allowed here", 1, 3, u"a |"},
      {u"[a]b]", scanAll, 45, u"The character \"]\" is not allowed here", 1, 5, u"[a]b]"},
      {u"a = ?", scanAll, 45, u"The character \"?\" is not allowed here", 1, 5, u"a = ?"},
      {u":1", scanAll, 45, u"The character \"1\" is not allowed here", 1, 2, u":1"},
      {u"x :", scanAll, 45, u"The character \":\" is not allowed here", 1, 3, u"x :"},
      {u"b = :x", scanAll, 45, u"The character \":\" is not allowed here", 1, 5, u"b = :x", true},
      {u"ß", scanAll, 45, u"The character \"ß\" is not allowed here", 1, 1, u"ß"},
      {u"select a,\r\n  b\r\n  from T # x", scanAll, 45, u"The character \"#\" is not allowed here", 3, 10,
       u"  from T # x"},
      {u"a b", [](TSqlParser& p) { p.ParseEnd(); }, 56, u"\"<end of statement>\" expected but \"a\" found", 1, 1,
       u"a b"},
      {u"a\n b", nth(1, [](TSqlParser& p) { p.ParseEnd(); }), 56,
       u"\"<end of statement>\" expected but \"b\" found", 2, 2, u" b"},
      {u"(", [](TSqlParser& p) { p.CheckName(); }, 56,
       u"\"<name of table, index, column etc.>\" expected but \"(\" found", 1, 1, u"("},
      {u"select", [](TSqlParser& p) { p.ExpectToken(sqltFrom); }, 56, u"\"FROM\" expected but \"select\" found", 1,
       1, u"select"},
      {u"x", [](TSqlParser& p) { p.CheckToken(sqltMod); }, 56, u"\"%\" expected but \"x\" found", 1, 1, u"x"},
      {u"a\n", nth(1, [](TSqlParser& p) { p.CheckToken(sqltComma); }), 56,
       u"\",\" expected but \"<end of statement>\" found", 2, 1, u""},
      {u"  x", [](TSqlParser& p) { p.RaiseSyntaxError(); }, 25, u"Syntax error in expression \"x\"", 1, 3, u"  x"},
      {u"Foo", [](TSqlParser& p) { p.RaiseUnknownIdentifier(u"Foo"); }, 50, u"Unknown identifier \"Foo\"", 1, 1,
       u"Foo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(rtl::toUtf8(c.text));
    TSqlParser p;
    // The mode is set before scanning starts, since it decides which parameter sign is accepted.
    p.SetIsOdbcCompatible(c.odbc);
    p.SetStatementText(c.text);
    try {
      // Stands inside the try block because reading the first token may already raise the expected
      // error.
      p.InitParsing(nullptr);
      c.action(p);
      ADD_FAILURE() << "no error";
    } catch (const ESqlParser& e) {
      EXPECT_EQ(e.Code(), c.code);
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_EQ(e.ErrorUnitName(), u"SQL command");
      EXPECT_EQ(e.ErrorLineNo(), c.row);
      EXPECT_EQ(e.ErrorCharNo(), c.column);
      EXPECT_EQ(e.ErrorLine(), c.line);
    }
  }
  // Checks the separate fields that handlers can read instead of taking the message apart.
  TSqlParser p;
  p.SetStatementText(u"x y");
  p.InitParsing(nullptr);
  try {
    p.ParseEnd();
  } catch (const EVuvSqlUnexpectedToken& e) {
    // The same kind of error is caught as ESqlParser in the loop above. This class adds the token
    // that was found, while FDesc holds what was expected.
    EXPECT_EQ(e.FTokenFound, u"x");
    EXPECT_EQ(e.FDesc, u"<end of statement>");
  }
  try {
    // The parser can still be used after the error just caught. For an unknown identifier FDesc
    // holds the name itself.
    p.RaiseUnknownIdentifier(u"Zed");
  } catch (const ESqlParser& e) {
    EXPECT_EQ(e.FDesc, u"Zed");
  }
}
