/*
 * Cuts the text of an SQL statement into tokens, one per call of NextToken, and answers questions
 * about the names of keywords, functions, types and comparisons. The current token is shared
 * state: its type, text and 1-based position stay in the FLastToken members, where the check and
 * raise methods read them. InitParsing has to run first, because it resets the scan and reads the
 * first token. Errors leave as exceptions whose row, column and source line are worked out from
 * the current token's position. Names are compared without regard to the case of A to Z, through
 * lookup structures built on first use.
 */
#include "engine/query/VuvSqlParser.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/query/VuvExpression.h"
#include "engine/storage/ZazUtils.h"

namespace {

// The texts have to be in upper case, because keywordOf folds only the name it looks up and
// compares the row as it stands.
struct KeywordRow {
  const char16_t* text;
  TSqlTokenType token;
};

// Searched in this order; the first equal row gives the token.
constexpr KeywordRow kKeywords[] = {
    {u"ACTION", sqltAction},
    {u"ADD", sqltAdd},
    {u"ALL", sqltAll},
    {u"ALTER", sqltAlter},
    {u"AND", sqltAnd},
    {u"ANY", sqltAny},
    {u"AS", sqltAs},
    {u"ASC", sqltAsc},
    {u"ASCENDING", sqltAsc},
    {u"AT", sqltAt},
    {u"BETWEEN", sqltBetween},
    {u"BOTH", sqltBoth},
    {u"BY", sqltBy},
    {u"CASCADE", sqltCascade},
    {u"CASE", sqltCase},
    {u"CHECK", sqltCheck},
    {u"COLLATE", sqltCollate},
    {u"COLUMN", sqltColumn},
    {u"CONSTRAINT", sqltConstraint},
    {u"CONTAINING", sqltContaining},
    {u"CONTAINS", sqltContains},
    {u"CORRESPONDING", sqltCorresponding},
    {u"CREATE", sqltCreate},
    {u"CROSS", sqltCross},
    {u"DAT", sqltDat},
    {u"DEFAULT", sqltDefault},
    {u"DELETE", sqltDelete},
    {u"DESC", sqltDesc},
    {u"DESCENDING", sqltDesc},
    {u"DICTIONARY", sqltDictionary},
    {u"DIV", sqltDiv},
    {u"DISTINCT", sqltDistinct},
    {u"DROP", sqltDrop},
    {u"ENCRYPTION", sqltEncryption},
    {u"ELSE", sqltElse},
    {u"END", sqltEnd},
    {u"ESCAPE", sqltEscape},
    {u"EXCEPT", sqltExcept},
    {u"EXISTS", sqltExists},
    {u"FALSE", sqltFalse},
    {u"FOR", sqltFor},
    {u"FOREIGN", sqltForeign},
    {u"FROM", sqltFrom},
    {u"FULL", sqltFull},
    {u"FULLTEXTINDEX", sqltFulltextIndex},
    {u"GROUP", sqltGroup},
    {u"HAS", sqltHas},
    {u"HAVING", sqltHaving},
    {u"IN", sqltIn},
    {u"INDEX", sqltIndex},
    {u"INNER", sqltInner},
    {u"INSERT", sqltInsert},
    {u"INTERSECT", sqltIntersect},
    {u"INTO", sqltInto},
    {u"IS", sqltIs},
    {u"JOIN", sqltJoin},
    {u"KEY", sqltKey},
    {u"LEADING", sqltLeading},
    {u"LEFT", sqltLeft},
    {u"LEVEL", sqltLevel},
    {u"LIKE", sqltLike},
    {u"MOD", sqltMod},
    {u"MODIFY", sqltModify},
    {u"NO", sqltNo},
    {u"NOT", sqltNot},
    {u"NULL", sqltNull},
    {u"NUMERIC", sqltNull},
    {u"ON", sqltOn},
    {u"OR", sqltOr},
    {u"ORDER", sqltOrder},
    {u"OUTER", sqltOuter},
    {u"PASSWORD", sqltPassword},
    {u"PRECISION", sqltPrecision},
    {u"PRIMARY", sqltPrimary},
    {u"REFERENCES", sqltReferences},
    {u"RENAME", sqltRename},
    {u"RIGHT", sqltRight},
    {u"SELECT", sqltSelect},
    {u"SET", sqltSet},
    {u"SOME", sqltSome},
    {u"TABLE", sqltTable},
    {u"THEN", sqltThen},
    {u"TO", sqltTo},
    {u"TOP", sqltTop},
    {u"TRAILING", sqltTrailing},
    {u"TRUE", sqltTrue},
    {u"UNION", sqltUnion},
    {u"UNIQUE", sqltUnique},
    {u"UPDATE", sqltUpdate},
    {u"VALUES", sqltValues},
    {u"WHEN", sqltWhen},
    {u"WHERE", sqltWhere},
};
constexpr int kKeywordCount = static_cast<int>(std::size(kKeywords));
static_assert(kKeywordCount == 92);

struct TypeRow {
  const char16_t* name;
  TVuvSqlType type;
};

// Several names may share a type, as DECIMAL, DOUBLE, FLOAT and REAL do. FindSqlType accepts each
// of them, while GetSqlTypeName goes the other way and gives the first row of the type.
constexpr TypeRow kTypes[] = {
    {u"AUTOINC", sqlAutoInc},       {u"BIGINT", sqlBigInt},         {u"BOOLEAN", sqlBoolean},
    {u"BYTE", sqlByte},             {u"CHAR", sqlChar},             {u"DATE", sqlDate},
    {u"DECIMAL", sqlDouble},        {u"DOUBLE", sqlDouble},         {u"ENUM", sqlEnum},
    {u"FLOAT", sqlDouble},          {u"GUID", sqlGuid},             {u"INTEGER", sqlInteger},
    {u"LINK", sqlLink},             {u"LONGVARBINARY", sqlLongVarBinary}, {u"LONGVARCHAR", sqlLongVarChar},
    {u"LONGVARWCHAR", sqlLongVarWChar}, {u"REAL", sqlDouble},       {u"RELATION", sqlRelation},
    {u"SMALLINT", sqlSmallInt},     {u"TIME", sqlTime},             {u"TIMESTAMP", sqlTimeStamp},
    {u"VARCHAR", sqlVarChar},       {u"VARWCHAR", sqlVarWChar},     {u"WCHAR", sqlWChar},
};
static_assert(std::size(kTypes) == 24);

// The engine column type of each SQL type, by the enumeration's order.
constexpr std::int8_t kVuvTypes[] = {-1, 16, 2, 4, 3, 1, 1, 13, 6, 17, 5, 9, 7, 11, 18, 18, 19, 20, 10, 12, 8, 21};
// The table is indexed directly by TVuvSqlType, so a type added to the enumeration needs its entry
// at the same place here.
static_assert(std::size(kVuvTypes) == sqlGuid + 1);

// The rows need not be in alphabetical order, since FoldedNames sorts its own copy and keeps the
// row numbers. Where two names share an id, as LEN and LENGTH do, the earlier row is the one
// FindFunction returns.
constexpr TSqlFunctionName kFunctions[] = {
    {u"ABS", sftAbs, 0, 1, 1},
    {u"AVG", sftAvg, 0, 1, 1},
    {u"CAST", sftCast, 0, 1, 1},
    {u"CEILING", sftCeiling, 0, 1, 1},
    {u"CHAR_LENGTH", sftChar_Length, 0, 1, 1},
    {u"CHR", sftChr, 0, 1, 1},
    {u"COUNT", sftCount, 0, 1, 1},
    {u"CURRENT_DATE", sftCurrent_Date, 0, 0, 0},
    {u"CURRENT_TIME", sftCurrent_Time, 0, 0, 0},
    {u"CURRENT_TIMESTAMP", sftCurrent_Timestamp, 0, 0, 0},
    {u"CURRENTRECORDID", sftCurrentRecordId, 0, 0, 0},
    {u"DIGITSTR", sftDigitStr, 0, 1, 1},
    {u"EXCHANGE", sftExchange, 0, 3, 3},
    {u"EXP", sftExp, 0, 1, 1},
    {u"EXTRACT", sftExtract, 0, 1, 1},
    {u"FILLSTR", sftFillStr, 0, 3, 3},
    {u"FIRST", sftFirst, 0, 1, 1},
    {u"FLOOR", sftFloor, 0, 1, 1},
    {u"FRAC", sftFrac, 0, 1, 1},
    {u"INT", sftInt, 0, 1, 1},
    {u"LAST", sftLast, 0, 1, 1},
    {u"LEN", sftLen, 0, 1, 1},
    {u"LENGTH", sftLen, 0, 1, 1},
    {u"LOG", sftLog, 0, 1, 1},
    {u"LOWER", sftLower, 0, 1, 1},
    {u"LTRIM", sftTrimLeading, 0, 1, 2},
    {u"MAX", sftMax, 0, 1, 1},
    {u"MIN", sftMin, 0, 1, 1},
    {u"NOW", sftCurrent_Time, 0, 0, 0},
    {u"NTIMES", sftNTimes, 0, 2, 2},
    {u"RANDOM", sftRandom, 0, 1, 1},
    {u"REALVAL", sftRealVal, 0, 1, 1},
    {u"ROUND", sftRound, 0, 2, 2},
    {u"RTRIM", sftTrimTrailing, 0, 1, 1},
    {u"SQRT", sftSqrt, 0, 1, 1},
    {u"STR", sftStr, 0, 1, 6},
    {u"SUM", sftSum, 0, 1, 1},
    {u"SUBSTRING", sftSubString, 0, 1, 2},
    {u"TODAY", sftCurrent_Date, 0, 0, 0},
    {u"TRIM", sftTrim, 0, 1, 1},
    {u"UPPER", sftUpper, 0, 1, 1},
};
static_assert(std::size(kFunctions) == 41);

struct DisplayRow {
  const char16_t* text;
  TSqlTokenType token;
};

// TokenText searches these rows before the keywords, so a token found in both tables is shown in
// this form: sqltMod appears as "%" and not as MOD.
constexpr DisplayRow kDisplay[] = {
    {u"<data type>", sqltDataType},
    {u"<end of statement>", sqltEndOfStatement},
    {u"<identifier>", sqltIdentifier},
    {u"<name of table, index, column etc.>", sqltReference},
    {u"<string>", sqltString},
    {u"<number>", sqltNumber},
    {u"(", sqltLeftParenthesis},
    {u")", sqltRightParenthesis},
    {u",", sqltComma},
    {u";", sqltSemicolon},
    {u"*", sqltAsterisk},
    {u".", sqltDot},
    {u"=", sqltEqual},
    {u"!=", sqltNotEqual},
    {u"+", sqltPlus},
    {u"-", sqltMinus},
    {u"/", sqltDivisor},
    {u"%", sqltMod},
    {u"!", sqltExclamationMark},
    {u">", sqltGreater},
    {u">=", sqltEqualOrGreater},
    {u"<", sqltLess},
    {u"<=", sqltEqualOrLess},
    {u"|", sqltPipe},
    {u":", sqltParameter},
};
static_assert(std::size(kDisplay) == 25);

constexpr char16_t CR = 13;
constexpr char16_t LF = 10;
// Serves as the text of the token at the end of the statement, so that an error message has
// something to name as found. It matches the text in kDisplay.
constexpr const char16_t* kEndOfStatement = u"<end of statement>";
constexpr const char16_t* kUnitName = u"SQL command";

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == LF || c == CR; }
bool isUmlaut(char16_t c) {
  return c == u'Ä' || c == u'Ö' || c == u'Ü' || c == u'ä' || c == u'ö' || c == u'ü';
}
// What a character below 128 may be in a name: bit 1 its first character (a letter A to Z or
// a to z), bit 2 any later one (a letter, a digit, "-" or "_"). Every name of every text is
// read character by character through these: a character below 128 is told by one look.
constexpr std::uint8_t kNameStartBit = 1;
constexpr std::uint8_t kNameCharBit = 2;
constexpr std::array<std::uint8_t, 128> kAsciiNameClass = [] {
  std::array<std::uint8_t, 128> t{};
  for (unsigned c = 0; c < 128; ++c) {
    const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
    // Because "-" counts as a later character, A-B is one name, and a subtraction of two columns
    // needs a blank before the minus sign, as in A - B.
    const bool later = letter || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
    // A letter gets 3, a digit, "-" or "_" gets 2, and everything else gets 0.
    t[c] = static_cast<std::uint8_t>((letter ? kNameStartBit : 0) | (later ? kNameCharBit : 0));
  }
  return t;
}();
inline bool isNameStart(char16_t c) { return c < 128 ? (kAsciiNameClass[c] & kNameStartBit) != 0 : isUmlaut(c); }
// The character ß may stand inside a name but not begin one, which is why isNameStart leaves it
// out.
inline bool isNameChar(char16_t c) {
  return c < 128 ? (kAsciiNameClass[c] & kNameCharBit) != 0 : isUmlaut(c) || c == u'ß';
}
// Colons and underscores belong to the run, so 12:30:00 is read as one number token. Whether the
// characters form a sensible value is not checked at this level.
bool isNumberChar(char16_t c) { return (c >= u'0' && c <= u'9') || c == u'_' || c == u'.' || c == u':'; }

char16_t upperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// The keyword rows placed by their length and their first and last characters (with "a" to
// "z" folded to upper case) in a table of places searched onward from a name's own place: a
// name is compared only with the rows met before an empty place, which for most table and
// column names is no row at all. The rows go in in the table's order, so of two equal texts
// the first row is met first.
struct KeywordPlaces {
  // A power of two, because the search wraps around with a bit mask instead of a division.
  static constexpr std::size_t kPlaces = 256;
  std::array<std::int8_t, kPlaces> row{};
  std::array<std::uint8_t, kKeywordCount> length{};
  std::size_t longest = 0;
  // For AS the sum is 2 * 13 + 65 * 8 + 83 * 11 = 1459, and the mask leaves place 179. Callers
  // pass the two characters already folded, otherwise "as" would start its search elsewhere.
  static std::size_t placeOf(std::size_t Length, char16_t First, char16_t Last) {
    return (Length * 13u + First * 8u + Last * 11u) & (kPlaces - 1);
  }
  KeywordPlaces() {
    row.fill(-1);
    for (int r = 0; r < kKeywordCount; ++r) {
      const char16_t* text = kKeywords[r].text;
      const std::size_t n = std::char_traits<char16_t>::length(text);
      length[static_cast<size_t>(r)] = static_cast<std::uint8_t>(n);
      longest = std::max(longest, n);
      // When the place is taken, the row moves on to the next free one, from 255 back to 0.
      // keywordOf has to step in the same way, or it would miss rows that were moved.
      std::size_t place = placeOf(n, text[0], text[n - 1]);
      while (row[place] >= 0) place = (place + 1) & (kPlaces - 1);
      row[place] = static_cast<std::int8_t>(r);
    }
  }
};
// At least half of the places stay empty, which ends both the filling loop and the search in
// keywordOf, since neither has another stop. The limit of 127 keeps row numbers within the signed
// byte, where -1 marks an empty place.
static_assert(kKeywordCount < KeywordPlaces::kPlaces / 2 && kKeywordCount <= 127);

// The keyword token of a name whose characters are [p, p + n), or sqltIdentifier.
TSqlTokenType keywordOf(const char16_t* p, size_t n) {
  // Built on the first call and then shared; the language makes this initialization happen once
  // even with several threads.
  static const KeywordPlaces places;
  // Length zero has to be refused before the first and last characters are read. The upper limit
  // spares long names the search.
  if (n == 0 || n > places.longest) return sqltIdentifier;
  for (std::size_t place = KeywordPlaces::placeOf(n, upperAscii(p[0]), upperAscii(p[n - 1]));;
       place = (place + 1) & (KeywordPlaces::kPlaces - 1)) {
    const int row = places.row[place];
    if (row < 0) return sqltIdentifier;
    // Equal lengths are required before the characters are compared, which also keeps k[i] within
    // the keyword's text. A mismatch only moves the search on, because different keywords can
    // share a run of places.
    if (places.length[static_cast<size_t>(row)] != n) continue;
    const char16_t* k = kKeywords[row].text;
    size_t i = 0;
    while (i < n && upperAscii(p[i]) == k[i]) ++i;
    if (i == n) return kKeywords[row].token;
  }
}

// The rows of a table of names in the order of their names with "a" to "z" folded to upper
// case. A name is found when it equals a row's name but for the case of "a" to "z" (any other
// character compares as it is): its folded form is looked for, and of equal names the first
// row wins, as in the table's own order.
class FoldedNames {
 public:
  template <class Rows, class NameOf>
  FoldedNames(const Rows& Table, NameOf Name) {
    for (const auto& row : Table) {
      String folded = Name(row);
      for (char16_t& c : folded) c = upperAscii(c);
      longest_ = std::max(longest_, folded.size());
      if (!folded.empty() && folded[0] < 128) lengths_[folded[0]] |= lengthBit(folded.size());
      // The size is taken before the entry is added, so it equals the row's index in the original
      // table. That number has to be kept because the sort below moves the entries.
      entries_.push_back({std::move(folded), static_cast<int>(entries_.size())});
    }
    // The sort has to be stable: equal names keep their table order, and the binary search in
    // find() stops at the first of them.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.name < b.name; });
  }
  // The first row whose name equals Name but for the case of "a" to "z", or -1.
  int find(const String& Name) const {
    if (Name.size() > longest_) return -1;
    // Most names asked about are column and table names, which no row has: a name whose
    // folded first character (below 128) begins no row of its length is none.
    if (!Name.empty()) {
      // Among the functions only ABS and AVG begin with A, so just the bit for length 3 is set
      // there. A column named ADDRESS has length 7 and is turned away without being folded or
      // searched for.
      const char16_t first = upperAscii(Name[0]);
      if (first < 128 && (lengths_[first] & lengthBit(Name.size())) == 0) return -1;
    }
    // Names of up to 64 characters are folded on the stack. The heap string is needed only when
    // the table itself has a longer name, since the check against longest_ has already refused the
    // rest.
    char16_t buffer[64];
    String heap;
    char16_t* folded = buffer;
    if (Name.size() > std::size(buffer)) {
      heap.resize(Name.size());
      folded = heap.data();
    }
    for (size_t i = 0; i < Name.size(); ++i) folded[i] = upperAscii(Name[i]);
    const std::u16string_view key(folded, Name.size());
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                     [](const Entry& e, std::u16string_view k) { return e.name < k; });
    // lower_bound gives the first entry that is not less than the key, which may be a different
    // name or the end, so equality still has to be tested.
    return it != entries_.end() && it->name == key ? it->row : -1;
  }

 private:
  struct Entry {
    String name;
    int row;
  };
  // One bit per length (the last bit for every length from 63 on).
  static std::uint64_t lengthBit(size_t Length) { return std::uint64_t{1} << std::min<size_t>(Length, 63); }

  std::vector<Entry> entries_;
  size_t longest_ = 0;
  // By the folded first character below 128: the lengths of the rows' names that begin with it.
  std::array<std::uint64_t, 128> lengths_{};
};

// The object is built on the first call and lives until the program ends, so the reference may be
// kept.
const FoldedNames& functionNames() {
  static const FoldedNames names(kFunctions, [](const TSqlFunctionName& f) { return String(f.Name); });
  return names;
}

const FoldedNames& typeNames() {
  static const FoldedNames names(kTypes, [](const TypeRow& t) { return String(t.name); });
  return names;
}

// Indexed by the operator's value. Negation serves NOT (a < b), which is a >= b, while mirroring
// serves swapped operands, where a < b becomes b > a. Operators without such a counterpart give
// tcoNone, and callers have to expect that.
constexpr TVuvComparisonOperator kNegated[] = {
    tcoNone, tcoIsNotNull, tcoIsNull, tcoUnequal, tcoNone, tcoEqual, tcoGreaterOrEqual, tcoGreater, tcoLessOrEqual,
    tcoLess, tcoNone, tcoNone, tcoNone, tcoNone, tcoNone, tcoNone, tcoNone,
};
constexpr TVuvComparisonOperator kMirrored[] = {
    tcoNone, tcoNone, tcoNone, tcoEqual, tcoEqualNull, tcoUnequal, tcoGreater, tcoGreaterOrEqual, tcoLess,
    tcoLessOrEqual, tcoNone, tcoNone, tcoNone, tcoNone, tcoNone, tcoNone, tcoNone,
};
static_assert(std::size(kNegated) == kComparisonOperatorCount && std::size(kMirrored) == kComparisonOperatorCount);

}  // namespace

TVuvComparisonOperator NegatedComparison(TVuvComparisonOperator Op) {
  // The mask drops the bit above the low seven, so an operator carrying it is looked up like the
  // plain one and the result comes back without it. Values past the table give tcoNone.
  unsigned i = Op & 0x7Fu;
  return i < std::size(kNegated) ? kNegated[i] : tcoNone;
}

TVuvComparisonOperator MirroredComparison(TVuvComparisonOperator Op) {
  unsigned i = Op & 0x7Fu;
  return i < std::size(kMirrored) ? kMirrored[i] : tcoNone;
}

// ---- Errors -----------------------------------------------------------------------------

ESqlParser::ESqlParser(int16_t Code, int32_t Row, int32_t Column, const String& Desc, const String& Line)
    : EVuvCompilerError(Code, kUnitName, Line, Row, Column, {Desc}), FDesc(Desc) {}

ESqlParser::ESqlParser(int16_t Code, int32_t Row, int32_t Column, const String& Line, const FormatArgs& Args)
    : EVuvCompilerError(Code, kUnitName, Line, Row, Column, Args) {}

EVuvSqlUnexpectedToken::EVuvSqlUnexpectedToken(int16_t Code, int32_t Row, int32_t Column,
                                               const String& TokenExpected, const String& Line,
                                               const String& TokenFound)
    : ESqlParser(Code, Row, Column, Line, {TokenExpected, TokenFound}), FTokenFound(TokenFound) {
  // The base constructor used here takes ready message arguments and leaves FDesc alone, so it is
  // filled afterwards with the expected token.
  FDesc = TokenExpected;
}

// ---- Tables -----------------------------------------------------------------------------

int TSqlParser::FindFunction(TFunctionId FunctionId) {
  for (int i = 0; i < static_cast<int>(std::size(kFunctions)); ++i)
    if (kFunctions[i].Id == FunctionId) return i;
  return -1;
}

int TSqlParser::FindFunctionName(const String& Name) {
  // Asked for every identifier of an expression: looked up among the folded names.
  return functionNames().find(Name);
}

// Row is not checked. A caller passing on a result of FindFunction or FindFunctionName has to rule
// out -1 first.
const TSqlFunctionName& TSqlParser::FunctionRow(int Row) { return kFunctions[Row]; }

int TSqlParser::FunctionCount() { return static_cast<int>(std::size(kFunctions)); }

String TSqlParser::TokenText(TSqlTokenType Token) {
  for (const auto& d : kDisplay)
    if (d.token == Token) return d.text;
  // Spellings that share a token give the first row's text, so ASCENDING is reported as ASC. A
  // token in neither table gives an empty string.
  for (const auto& k : kKeywords)
    if (k.token == Token) return k.text;
  return String();
}

String TSqlParser::FindComparisonString(TVuvComparisonOperator AComparisonOperator) {
  // Only the low seven bits decide, as in NegatedComparison. Operators without a case here, such
  // as tcoEqualNull, give an empty string.
  switch (static_cast<TVuvComparisonOperator>(AComparisonOperator & 0x7F)) {
    case tcoIsNull: return TokenText(sqltIs) + u" " + TokenText(sqltNull);
    case tcoIsNotNull: return TokenText(sqltIs) + u" " + TokenText(sqltNot) + u" " + TokenText(sqltNull);
    case tcoEqual: return TokenText(sqltEqual);
    case tcoUnequal: return TokenText(sqltNotEqual);
    case tcoLess: return TokenText(sqltLess);
    case tcoLessOrEqual: return TokenText(sqltEqualOrLess);
    case tcoGreater: return TokenText(sqltGreater);
    case tcoGreaterOrEqual: return TokenText(sqltEqualOrGreater);
    case tcoBetween: return TokenText(sqltBetween);
    case tcoLike: return TokenText(sqltLike);
    case tcoHas: return TokenText(sqltHas);
    case tcoContains: return TokenText(sqltContains);
    case tcoFullTextRank: return TokenText(sqltFull);
    default: return String();
  }
}

String TSqlParser::GetSqlTypeName(TVuvSqlType SqlType) {
  if (SqlType == sqlNone) return String();
  for (const auto& t : kTypes)
    if (t.type == SqlType) return t.name;
  return String();
}

std::int8_t TSqlParser::GetVuvType(TVuvSqlType SqlType) {
  // A value beyond the table gives -1, the same answer as the table's first entry.
  return SqlType < std::size(kVuvTypes) ? kVuvTypes[SqlType] : static_cast<std::int8_t>(-1);
}

TVuvSqlType TSqlParser::FindSqlType(const String& Name) {
  const int row = typeNames().find(Name);
  return row >= 0 ? kTypes[row].type : sqlNone;
}

// ---- Positions --------------------------------------------------------------------------

int32_t TSqlParser::LastTokenRow() const {
  int32_t row = 1;
  // A token at position p has p - 1 characters before it. In "SELECT", a line feed and "X", the X
  // is at position 8, so 7 characters are searched, one line feed is found and the row is 2. The
  // clamp protects against a position past the end.
  int32_t end = std::min<int32_t>(FLastTokenPos - 1, static_cast<int32_t>(FStatementText.size()));
  for (int32_t i = 0; i < end; ++i)
    if (FStatementText[static_cast<size_t>(i)] == LF) ++row;
  return row;
}

namespace {

// The 1-based position of the first character of the line that holds Pos.
int32_t lineStartOf(const String& text, int32_t pos) {
  // Pos may lie one past the last character, as it does for the end of the statement, so it is
  // limited before the text is read.
  int32_t p = std::min<int32_t>(pos - 1, static_cast<int32_t>(text.size()));
  while (p > 0 && text[static_cast<size_t>(p - 1)] != LF) --p;
  return p + 1;
}

}  // namespace

int32_t TSqlParser::LastTokenColumn() const { return FLastTokenPos - lineStartOf(FStatementText, FLastTokenPos) + 1; }

String TSqlParser::CurrentStatementLine() const {
  int32_t start = lineStartOf(FStatementText, FLastTokenPos);
  // The line ends before CR or LF, so text with Windows line ends yields no stray CR. If the text
  // ends in a line feed and the position is behind it, the start lies past the text and the result
  // is empty.
  int32_t end = start;
  while (end <= static_cast<int32_t>(FStatementText.size()) && at(end) != CR && at(end) != LF) ++end;
  if (start > static_cast<int32_t>(FStatementText.size())) return String();
  return FStatementText.substr(static_cast<size_t>(start - 1), static_cast<size_t>(end - start));
}

// ---- Scanning ---------------------------------------------------------------------------

TSqlParser::TSqlParser() = default;
TSqlParser::~TSqlParser() = default;

void TSqlParser::InitParsing(TVuvCatalog* Catalog) {
  FCatalog = Catalog;
  FStatementPos = 1;
  FParameterCount = 0;
  FNesting = 0;
  FNestingExceeded = false;
  FChainLinks = 0;
  FFailedConditions.clear();
  FStashedExpressions.clear();
  FFailedExpressions.clear();
  // Comes last because it scans from the position and counts with the parameter counter set above.
  // The statement text and the format and ODBC switches have to be set before InitParsing, since
  // the first token is already read under them.
  NextToken();
}

// A semicolon is a token of its own, so one that is still current here counts as unexpected.
void TSqlParser::ParseEnd() {
  if (FLastTokenType != sqltEndOfStatement) RaiseUnexpectedToken(sqltEndOfStatement);
}

// There is a single slot, so a second save overwrites the first and saves cannot be nested. The
// token is kept along with the scan position because that position already lies behind it.
void TSqlParser::SavePosition() {
  FSavedStatementPos = FStatementPos;
  FSavedLastTokenType = FLastTokenType;
  FSavedLastTokenString = FLastTokenString;
  FSavedLastTokenPos = FLastTokenPos;
}

void TSqlParser::RestorePosition() {
  FStatementPos = FSavedStatementPos;
  FLastTokenType = FSavedLastTokenType;
  FLastTokenString = FSavedLastTokenString;
  FLastTokenPos = FSavedLastTokenPos;
}

void TSqlParser::CheckToken(TSqlTokenType T) {
  if (FLastTokenType != T) RaiseUnexpectedToken(T);
}

void TSqlParser::ExpectToken(TSqlTokenType T) {
  CheckToken(T);
  NextToken();
}

// A bare keyword is refused, while the same word in double quotes or brackets arrives as
// sqltReference and passes. A quoted string is accepted as a name too.
void TSqlParser::CheckName() {
  if (FLastTokenType != sqltIdentifier && FLastTokenType != sqltReference && FLastTokenType != sqltString)
    RaiseUnexpectedToken(sqltReference);
}

void TSqlParser::RaiseUnexpectedToken(TSqlTokenType T) {
  throw EVuvSqlUnexpectedToken(engine::errExpected, LastTokenRow(), LastTokenColumn(), TokenText(T),
                               CurrentStatementLine(), FLastTokenString);
}

void TSqlParser::RaiseSyntaxError() {
  throw ESqlParser(engine::errExpressionSyntax, LastTokenRow(), LastTokenColumn(), FLastTokenString,
                   CurrentStatementLine());
}

void TSqlParser::RaiseUnknownIdentifier(const String& Text) {
  throw ESqlParser(engine::errUnknownIdentifier, LastTokenRow(), LastTokenColumn(), Text, CurrentStatementLine());
}

// A Pos of zero or less stands for the current scan position. A caller that has looked one
// character ahead passes that character's position.
void TSqlParser::RaiseCharacterError(char16_t C, int32_t Pos) {
  // The error points at the offending character itself.
  FLastTokenPos = Pos > 0 ? Pos : FStatementPos;
  throw ESqlParser(engine::errCharacterNotAllowed, LastTokenRow(), LastTokenColumn(), String(1, C),
                   CurrentStatementLine());
}

// Starts on the opening delimiter and stops behind the closing one, leaving the text without
// delimiters. The token type is left to the caller, since strings and quoted names share this
// loop.
void TSqlParser::readDelimited(char16_t close) {
  const bool bracket = close == u']';
  ++FStatementPos;
  FLastTokenString.clear();
  for (;;) {
    if (atEnd(FStatementPos)) {
      // The position moves from the opening delimiter to the last character of the text, so the
      // error points to where the closing one was missed.
      FLastTokenPos = static_cast<int32_t>(FStatementText.size());
      FLastTokenString = kEndOfStatement;
      throw EVuvSqlUnexpectedToken(engine::errExpected, LastTokenRow(), LastTokenColumn(), String(1, close),
                                   CurrentStatementLine(), FLastTokenString);
    }
    char16_t c = at(FStatementPos);
    if (bracket && c == u'[') {
      // "[[" stands for "["; a single "[" ends the name like "]".
      if (at(FStatementPos + 1) != u'[') {
        ++FStatementPos;
        return;
      }
      ++FStatementPos;
    } else if (c == close) {
      // A doubled quote stands for one: the first is skipped and the second is appended below, so
      // 'It''s' gives It's. A "]" closes a bracketed name at once, even when another follows.
      if (bracket || at(FStatementPos + 1) != close) {
        ++FStatementPos;
        return;
      }
      ++FStatementPos;
    }
    FLastTokenString += c;
    ++FStatementPos;
  }
}

void TSqlParser::takeTokenText(int32_t From, int32_t Length) {
  // Emptied and appended to: the token's text reuses its room, and the copy needs no check
  // for an overlap with the text it replaces.
  FLastTokenString.clear();
  FLastTokenString.append(FStatementText.data() + (From - 1), static_cast<size_t>(Length));
}

void TSqlParser::readNumber() {
  // With local formats and a decimal comma, 1,5 is one number. Otherwise the comma ends the number
  // and becomes its own token.
  const char16_t local = FAllowLocalFormats ? CurrentDecimalSeparator() : u'.';
  int32_t start = FStatementPos;
  while (!atEnd(FStatementPos) && (isNumberChar(at(FStatementPos)) || at(FStatementPos) == local)) ++FStatementPos;
  if (at(FStatementPos - 1) == u',') --FStatementPos;  // "1," is the number 1 and a comma
  // The exponent's sign is taken only directly after the E, so 1.5E-3 is one token.
  if (at(FStatementPos) == u'E' || at(FStatementPos) == u'e') {
    ++FStatementPos;
    if (at(FStatementPos) == u'+' || at(FStatementPos) == u'-') ++FStatementPos;
    while (at(FStatementPos) >= u'0' && at(FStatementPos) <= u'9') ++FStatementPos;
  }
  takeTokenText(start, FStatementPos - start);
  FLastTokenType = sqltNumber;
  // A number must not run into a name: 12abc raises an error at the a instead of giving a number
  // followed by a name.
  if (isNameChar(at(FStatementPos))) RaiseCharacterError(at(FStatementPos));
}

bool TSqlParser::IsPlainName(const String& Name) {
  if (Name.empty() || !isNameStart(Name[0])) return false;
  for (char16_t c : Name)
    if (!isNameChar(c)) return false;
  // A keyword has the shape of a name but would be scanned as its own token, so it is not plain in
  // whichever case it is written.
  return keywordOf(Name.data(), Name.size()) == sqltIdentifier;
}

void TSqlParser::readName() {
  // The characters are read from the text directly, up to its end (where at() would give a
  // zero, which is no name character either).
  const char16_t* const text = FStatementText.data();
  const auto size = static_cast<int32_t>(FStatementText.size());
  const int32_t start = FStatementPos;
  int32_t pos = start;
  while (pos <= size && isNameChar(text[pos - 1])) ++pos;
  FStatementPos = pos;
  takeTokenText(start, pos - start);
  // The token keeps the spelling of the statement even when it is a keyword, because only the
  // comparison folds the case.
  FLastTokenType = keywordOf(FLastTokenString.data(), FLastTokenString.size());
}

void TSqlParser::NextToken() {
  const char16_t* const text = FStatementText.data();
  const auto size = static_cast<int32_t>(FStatementText.size());
  for (;;) {
    while (FStatementPos <= size && isBlank(text[FStatementPos - 1])) ++FStatementPos;
    // Set after the blanks and before any character of the token is consumed, so errors point to
    // its beginning. It is set again after each skipped comment.
    FLastTokenPos = FStatementPos;
    if (atEnd(FStatementPos)) {
      FLastTokenType = sqltEndOfStatement;
      FLastTokenString = kEndOfStatement;
      return;
    }
    const char16_t c = at(FStatementPos);
    // At the last character this is zero, so none of the two-character tokens can match there.
    const char16_t n = at(FStatementPos + 1);
    auto symbol = [&](TSqlTokenType t, int length) {
      FLastTokenType = t;
      // The text is copied before the position advances, because the copy starts at the current
      // position.
      takeTokenText(FStatementPos, length);
      FStatementPos += length;
    };
    switch (c) {
      case u'!': return n == u'=' ? symbol(sqltNotEqual, 2) : symbol(sqltExclamationMark, 1);
      case u'"':
        readDelimited(u'"');
        FLastTokenType = sqltReference;
        return;
      case u'$': {
        // The dollar sign is dropped and no keyword lookup follows, so $ORDER is a reference with
        // the text ORDER.
        int32_t start = ++FStatementPos;
        while (isNameChar(at(FStatementPos))) ++FStatementPos;
        takeTokenText(start, FStatementPos - start);
        FLastTokenType = sqltReference;
        return;
      }
      case u'%': return symbol(sqltMod, 1);
      case u'(': return symbol(sqltLeftParenthesis, 1);
      case u')': return symbol(sqltRightParenthesis, 1);
      case u'*': return symbol(sqltAsterisk, 1);
      case u'+': return symbol(sqltPlus, 1);
      case u',': return symbol(sqltComma, 1);
      case u'.': return symbol(sqltDot, 1);
      case u';': return symbol(sqltSemicolon, 1);
      case u'=': return symbol(sqltEqual, 1);
      case u'\'':
        readDelimited(u'\'');
        FLastTokenType = sqltString;
        return;
      case u'-':
        if (n != u'-') return symbol(sqltMinus, 1);
        while (!atEnd(FStatementPos) && at(FStatementPos) != LF) ++FStatementPos;
        // Back to the top of the loop, where the line feed that ended the comment is skipped as a
        // blank.
        continue;
      case u'/':
        if (n == u'/') {
          while (!atEnd(FStatementPos) && at(FStatementPos) != LF) ++FStatementPos;
          continue;
        }
        if (n == u'*') {
          FStatementPos += 2;
          while (!atEnd(FStatementPos) && !(at(FStatementPos) == u'*' && at(FStatementPos + 1) == u'/'))
            ++FStatementPos;
          if (!atEnd(FStatementPos)) FStatementPos += 2;
          continue;
        }
        return symbol(sqltDivisor, 1);
      case u'<':
        if (n == u'=') return symbol(sqltEqualOrLess, 2);
        if (n == u'>') return symbol(sqltNotEqual, 2);
        return symbol(sqltLess, 1);
      case u'>': return n == u'=' ? symbol(sqltEqualOrGreater, 2) : symbol(sqltGreater, 1);
      case u':': {
        // The two parameter styles exclude each other: named ones like :Id outside ODBC mode,
        // question marks within it. A colon inside a number such as 12:30 does not get here, since
        // readNumber has consumed it.
        if (FIsOdbcCompatible) RaiseCharacterError(c);
        if (atEnd(FStatementPos + 1)) RaiseCharacterError(c);
        if (!isNameStart(n)) RaiseCharacterError(n, FStatementPos + 1);
        int32_t start = ++FStatementPos;
        while (isNameChar(at(FStatementPos))) ++FStatementPos;
        takeTokenText(start, FStatementPos - start);
        FLastTokenType = sqltParameter;
        return;
      }
      case u'?':
        if (!FIsOdbcCompatible) RaiseCharacterError(c);
        ++FStatementPos;
        FLastTokenType = sqltParameter;
        // Question marks have no name of their own, so they are numbered in order of appearance as
        // Param1, Param2 and so on. InitParsing restarts the count.
        FLastTokenString = u"Param" + IntToStr(++FParameterCount);
        return;
      case u'[':
        readDelimited(u']');
        FLastTokenType = sqltReference;
        return;
      case u'|':
        // "||" is the concatenation operator, which is the plus operator.
        if (n != u'|') RaiseCharacterError(c);
        FStatementPos += 2;
        FLastTokenType = sqltPlus;
        // The text stays "||" although the type is plus, so an error message quotes what the
        // statement contains.
        FLastTokenString = u"||";
        return;
      default: break;
    }
    // Only a digit starts a number, so .5 gives a dot followed by the number 5.
    if (c >= u'0' && c <= u'9') return readNumber();
    if (isNameStart(c)) return readName();
    // This call throws, so a character that begins no token cannot keep the loop running.
    RaiseCharacterError(c);
  }
}
