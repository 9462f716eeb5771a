/*
 * Cuts source text of the procedural language into tokens and turns literal text into typed
 * values. After Initialize, a read call moves FSourcePos over one token and leaves its type and
 * text as the current token, which the checks and error builders then look at. ReadNextToken
 * serves statements, ReadNextFormat the running text of reports; both end in finishToken, which
 * may turn the token into a breaking symbol. Positions, lines and columns are 1-based, and
 * FLineStart must follow the line breaks read, since columns and the line shown in errors derive
 * from it. Saved states and stepping back allow a second reading.
 */
#include "engine/query/TplScanner.h"

#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvDates.h"
#include "engine/storage/VuvTextUtils.h"

namespace {

// The text serves twice: words are compared with it, and TokenTypeText shows it in messages.
struct Keyword {
  const char16_t* text;
  TTplTokenType type;
};

// Entries 0 to 36 are the statement keywords, 37 to 43 the report words that follow a dot
// at the start of a line of a report job's text.
constexpr Keyword kKeywords[] = {
    {u"and", tptAnd},          {u"boolean", tptBoolean},     {u"date", tptDate},       {u"datetime", tptDateTime},
    {u"else", tptElse},        {u"elseif", tptElseif},       {u"elsif", tptElseif},    {u"end", tptEnd},
    {u"endproc", tptEndProcedure}, {u"except", tptExcept},   {u"false", tptFalse},     {u"finally", tptFinally},
    {u"for", tptFor},          {u"if", tptIf},               {u"integer", tptInteger}, {u"next", tptNext},
    {u"not", tptNot},          {u"or", tptOr},               {u"procedure", tptProcedure}, {u"record", tptRecord},
    {u"real", tptReal},        {u"repeat", tptRepeat},       {u"select", tptSelect},   {u"string", tptString},
    {u"time", tptTime},        {u"to", tptTo},               {u"then", tptThen},       {u"true", tptTrue},
    {u"try", tptTry},          {u"until", tptUntil},         {u"update", tptUpdate},   {u"var", tptVar},
    {u"vardef", tptVarDef},    {u"RJust", tptRForm},         {u"CJust", tptCForm},     {u"LJust", tptLForm},
    {u"while", tptWhile},      {u"data", tptData},           {u"epilogue", tptEpilogue}, {u"font", tptFont},
    {u"footer", tptFooter},    {u"header", tptHeader},       {u"prologue", tptPrologue}, {u"setfont", tptSetFont},
};
// Searches take index ranges of the table, so a new entry must go into the right part, and this
// count, the assert below and the end index in ReadNextFormat must move with it.
constexpr int kStatementKeywordCount = 37;
static_assert(sizeof kKeywords / sizeof kKeywords[0] == 44);

constexpr char16_t CR = 13;
constexpr char16_t LF = 10;

bool isLineBreak(char16_t c) { return c == CR || c == LF; }
// Tabs and other control characters count as blanks too; line breaks are kept apart because they
// may be tokens and advance the line count.
bool isBlank(char16_t c) { return c <= 32 && !isLineBreak(c); }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isLetter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'Ä' || c == u'Ö' || c == u'Ü' || c == u'ä' ||
         c == u'ö' || c == u'ü';
}
// The hyphen belongs to identifiers, so "a-b" is one name while "a - b" is a subtraction. A "ß"
// may continue an identifier but not begin one.
bool isIdentChar(char16_t c) { return isLetter(c) || isDigit(c) || c == u'-' || c == u'_' || c == u'ß'; }

// The lower-case ASCII letter a letter of the identifier class compares as (accents and case
// ignored), 0 for other characters.
char16_t foldedLetter(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  if (c >= u'a' && c <= u'z') return c;
  switch (c) {
    case u'Ä': case u'ä': return u'a';
    case u'Ö': case u'ö': return u'o';
    case u'Ü': case u'ü': return u'u';
    default: return 0;
  }
}

// The token type of a word among the keyword entries [first, last); Default when none matches.
// With Last the last matching entry wins, else the first.
TTplTokenType lookUpKeyword(const String& word, int first, int last, TTplTokenType fallback, bool takeLast) {
  // Every keyword begins with an ASCII letter; a word beginning with a letter of the
  // identifier class can only equal those that begin with the same letter.
  char16_t f = word.empty() ? 0 : foldedLetter(word[0]);
  TTplTokenType found = fallback;
  for (int i = first; i < last; ++i) {
    // A cheap test that saves most collation calls. A word with no such first letter, possible in
    // braces, has f = 0 and is compared with each entry in the range.
    if (f != 0 && foldedLetter(kKeywords[i].text[0]) != f) continue;
    if (CollateCompareText(word, kKeywords[i].text) == 0) {
      found = kKeywords[i].type;
      if (!takeLast) break;
    }
  }
  return found;
}

String formatMessage(const String& msg, const FormatArgs& args) {
  // Without arguments the message is not treated as a format, so its characters come through
  // unchanged.
  if (args.empty()) return msg;
  String text;
  if (rtl::tryFormat(msg, args.data(), args.size(), FormatSettings(), text)) return text;
  // If formatting fails the raw message is used, so the syntax error itself still reaches the
  // user.
  return msg;
}

}  // namespace

// ---- Exceptions -------------------------------------------------------------------------

ETplUnexpectedToken::ETplUnexpectedToken(const String& UnitName, const String& Line, int32_t LineNo, int32_t CharNo,
                                         const String& FoundText, const String& ExpectedText)
    : EVuvCompilerError(engine::errExpected, UnitName, Line, LineNo, CharNo, {ExpectedText, FoundText}) {}

ETplSyntaxError::ETplSyntaxError(const String& UnitName, const String& Line, int32_t LineNo, int32_t CharNo,
                                 const String& Msg, const FormatArgs& Args)
    : EVuvCompilerError(engine::errExpressionSyntax, UnitName, Line, LineNo, CharNo, {formatMessage(Msg, Args)}) {}

// Besides the message it carries the class and whether a static member was wanted, so that a
// handler need not parse the text.
ETplMemberExpected::ETplMemberExpected(int16_t Code, const String& UnitName, const String& Line, int32_t LineNo,
                                       int32_t CharNo, bool IsStatic, int16_t ClassId, const FormatArgs& Args)
    : EVuvCompilerError(Code, UnitName, Line, LineNo, CharNo, Args), FStatic(IsStatic), FClassId(ClassId) {}

namespace query {

TplScanner::TplScanner() = default;

// Reads no token yet, so a read call must follow before the current token means anything. Saved
// states and a breaking position set earlier are left as they are.
void TplScanner::Initialize(const String& SourceCode, const String& UnitName) {
  FSourceCode = SourceCode;
  FSourceUnitName = UnitName;
  FSourcePos = 1;
  FSourceLineNo = 1;
  FSourceCharNo = 1;
  FLineStart = 1;
  FTokenStart = 1;
  FCurrentIsNewLine = false;
}

void TplScanner::consumeLineBreak() {
  if (cur() == CR && at(FSourcePos + 1) == LF)
    FSourcePos += 2;
  else
    ++FSourcePos;
  ++FSourceLineNo;
  FLineStart = FSourcePos;
}

// Call it after blanks are skipped: it fixes the place StepBack returns to and the column errors
// report. A line starting at 11 and a token at 15 give column 5.
void TplScanner::beginToken() {
  FTokenStart = FSourcePos;
  FSourceCharNo = FTokenStart - FLineStart + 1;
  FCurrentTokenString.clear();
}

// FSourcePos must already be behind the token, because its end is what gets compared with the
// breaking position.
void TplScanner::finishToken(TTplTokenType type) {
  FCurrentTokenType = type;
  // The column after the token decides whether it reaches past the breaking position.
  if (FBreakingSymbolLineNo > 0) {
    // With the breaking column 8, a token in columns 5 to 7 ends at columnAfter 8 and keeps its
    // type, while one reaching column 8 gives 9 and becomes the breaking symbol. A line-break
    // token on that line has already raised the line number and so breaks too.
    int32_t columnAfter = FSourcePos - FLineStart + 1;
    if (FSourceLineNo > FBreakingSymbolLineNo ||
        (FSourceLineNo == FBreakingSymbolLineNo && columnAfter > FBreakingSymbolCharNo))
      FCurrentTokenType = tptBreakingSymbol;
  }
}

void TplScanner::raiseUnexpectedChar(const String& found, TTplTokenType expected) {
  // Moves the reported column from the token's start to the offending character; the call below
  // throws and does not return.
  FSourceCharNo = FSourcePos - FLineStart + 1;
  UnexpectedToken(found, expected);
}

// Reads either a plain name or one in braces, which may hold blanks and other characters but must
// close on the same line.
void TplScanner::readIdentifier() {
  char16_t c = cur();
  if (c == u'{') {
    // Start is the position behind the brace, so "{a b}" gives start 2, the closing brace at 5 and
    // a text of 3 characters.
    int32_t start = ++FSourcePos;
    while (!atEnd() && cur() != u'}' && !isLineBreak(cur())) ++FSourcePos;
    if (cur() != u'}') raiseUnexpectedChar(u"EOL", tptRightBracket);
    FCurrentTokenString.assign(FSourceCode, static_cast<size_t>(start - 1), static_cast<size_t>(FSourcePos - start));
    ++FSourcePos;
  } else {
    if (!isLetter(c)) raiseUnexpectedChar(atEnd() || isLineBreak(c) ? String(u"EOL") : String(1, c), tptIdentifier);
    int32_t start = FSourcePos;
    while (isIdentChar(cur())) ++FSourcePos;
    FCurrentTokenString.assign(FSourceCode, static_cast<size_t>(start - 1), static_cast<size_t>(FSourcePos - start));
  }
}

void TplScanner::readString(char16_t quote) {
  ++FSourcePos;
  for (;;) {
    char16_t c = cur();
    if (atEnd() || isLineBreak(c)) {
      // The column still is that of the opening quote, set by beginToken, which helps more than
      // the line's end.
      throw ETplSyntaxError(FSourceUnitName, CurrentLine(), FSourceLineNo, FSourceCharNo, u"Unterminated string", {});
    }
    if (c == quote) {
      if (at(FSourcePos + 1) != quote) {
        ++FSourcePos;
        return;
      }
      // A doubled quote stands for one: the first is stepped over here and the second is appended
      // below, so 'it''s' reads as it's. The other kind of quote needs no doubling.
      ++FSourcePos;
    }
    FCurrentTokenString += c;
    ++FSourcePos;
  }
}

void TplScanner::ReadNextToken(bool LineBreakIsToken) {
  FCurrentIsNewLine = false;
  for (;;) {
    if (atEnd()) break;
    char16_t c = cur();
    if (isLineBreak(c)) {
      // The break stays unread so that the switch below can return it as a token of its own.
      if (LineBreakIsToken) break;
      consumeLineBreak();
      // Tells the caller that the coming token is the first after a break, even where breaks are
      // not tokens.
      FCurrentIsNewLine = true;
    } else if (isBlank(c)) {
      ++FSourcePos;
    } else if (c == u'.' && at(FSourcePos + 1) == u'.') {
      // A comment runs to the end of the line; the line break itself is read as such.
      while (!atEnd() && !isLineBreak(cur())) ++FSourcePos;
    } else {
      break;
    }
  }
  beginToken();
  if (atEnd()) {
    finishToken(tptNone);
    return;
  }
  char16_t c = cur();
  // Takes the text from the source before moving on, then lets finishToken see the position behind
  // the symbol.
  auto symbol = [&](TTplTokenType type, int length) {
    FCurrentTokenString.assign(FSourceCode, static_cast<size_t>(FSourcePos - 1), static_cast<size_t>(length));
    FSourcePos += length;
    finishToken(type);
  };
  switch (c) {
    case CR:
    case LF:
      // The text must be taken before the break is consumed, since c and the position describe the
      // break itself.
      FCurrentTokenString = c == CR && at(FSourcePos + 1) == LF ? String(u"\r\n") : String(1, c);
      consumeLineBreak();
      finishToken(tptNewLine);
      return;
    case u'"':
    case u'\'':
      readString(c);
      finishToken(tptStringLiteral);
      return;
    case u'#': return symbol(tptNotEqual, 1);
    case u'$':
      // The dollar sign is dropped from the text, so "$name" and "name" give the same token, but
      // the token still starts at the sign.
      ++FSourcePos;
      readIdentifier();
      finishToken(lookUpKeyword(FCurrentTokenString, 0, kStatementKeywordCount, tptIdentifier, false));
      return;
    case u'(': return symbol(tptLeftParenthesis, 1);
    case u')': return symbol(tptRightParenthesis, 1);
    case u'[': return symbol(tptLeftBracket, 1);
    case u']': return symbol(tptRightBracket, 1);
    case u'*': return symbol(tptAsterisk, 1);
    case u'+': return symbol(tptPlus, 1);
    case u',': return symbol(tptComma, 1);
    case u'-': return symbol(tptMinus, 1);
    // A lone dot only; two in a row were skipped as a comment above.
    case u'.': return symbol(tptDot, 1);
    case u'/': return symbol(tptSlash, 1);
    case u';': return symbol(tptSemicolon, 1);
    case u'=': return symbol(tptEqual, 1);
    case u':': return at(FSourcePos + 1) == u'=' ? symbol(tptAssignment, 2) : symbol(tptColon, 1);
    case u'<': {
      char16_t n = at(FSourcePos + 1);
      if (n == u'=') return symbol(tptLessOrEqual, 2);
      if (n == u'>') return symbol(tptNotEqual, 2);
      return symbol(tptLessThan, 1);
    }
    case u'>': return at(FSourcePos + 1) == u'=' ? symbol(tptGreaterOrEqual, 2) : symbol(tptGreaterThan, 1);
    default: break;
  }
  if (isDigit(c)) {
    // Dates such as 1.2.2003 and times such as 12:30 are one token; two dots begin a comment.
    int32_t start = FSourcePos;
    // The scan is loose and leaves judging the form to ParseTplLiteral. In "10..note" it stops
    // before the first dot, so the number is 10 and a comment follows.
    for (;;) {
      char16_t n = cur();
      if (isDigit(n) || n == u':' || (n == u'.' && at(FSourcePos + 1) != u'.'))
        ++FSourcePos;
      else
        break;
    }
    FCurrentTokenString.assign(FSourceCode, static_cast<size_t>(start - 1), static_cast<size_t>(FSourcePos - start));
    finishToken(tptNumericLiteral);
    return;
  }
  // Whatever is left must begin an identifier; otherwise readIdentifier raises at this character.
  readIdentifier();
  finishToken(lookUpKeyword(FCurrentTokenString, 0, kStatementKeywordCount, tptIdentifier, false));
}

void TplScanner::ReadNextFormat() {
  FCurrentIsNewLine = false;
  // Blanks are not skipped first, because in report text they are part of the output.
  beginToken();
  if (atEnd()) {
    finishToken(tptNone);
    return;
  }
  char16_t c = cur();
  // A dot begins a report word only in the first column; anywhere else it is ordinary text.
  if (c == u'.' && FSourcePos == FLineStart) {
    ++FSourcePos;
    readIdentifier();
    finishToken(lookUpKeyword(FCurrentTokenString, kStatementKeywordCount, 44, tptDottedIdentifier, true));
    return;
  }
  // Only the sign is consumed; what follows it is left for the caller's next read. A doubled sign
  // falls through to the text loop.
  if (c == u'$' && at(FSourcePos + 1) != u'$') {
    ++FSourcePos;
    FCurrentTokenString = u"$";
    finishToken(tptOutputFormat);
    return;
  }
  if (isLineBreak(c)) {
    FCurrentTokenString = c == CR && at(FSourcePos + 1) == LF ? String(u"\r\n") : String(1, c);
    consumeLineBreak();
    FCurrentIsNewLine = true;
    finishToken(tptNewLine);
    return;
  }
  // Text up to a line break or a single "$"; a doubled "$" stands for one.
  for (;;) {
    char16_t n = cur();
    if (atEnd() || isLineBreak(n)) break;
    if (n == u'$') {
      if (at(FSourcePos + 1) != u'$') break;
      // Steps over the first sign of a pair and appends the second: "5 $$ $" yields the text "5 $
      // " and stops before the last sign.
      ++FSourcePos;
    }
    FCurrentTokenString += n;
    ++FSourcePos;
  }
  finishToken(tptText);
}

// Stops before Ch without consuming it, or at the end of the line if Ch does not occur there; the
// token may then be empty.
void TplScanner::ReadToChar(char16_t Ch) {
  beginToken();
  while (!atEnd() && cur() != Ch && !isLineBreak(cur())) ++FSourcePos;
  FCurrentTokenString.assign(FSourceCode, static_cast<size_t>(FTokenStart - 1),
                             static_cast<size_t>(FSourcePos - FTokenStart));
  finishToken(tptText);
}

// Passes directly following empty lines as well, but a line holding blanks ends the skip. The
// current token is not changed.
void TplScanner::ReadToNewLine() {
  while (!atEnd() && !isLineBreak(cur())) ++FSourcePos;
  while (!atEnd() && isLineBreak(cur())) consumeLineBreak();
}

void TplScanner::CheckTokenType(TTplTokenType Type) {
  if (FCurrentTokenType != Type) UnexpectedToken(FCurrentTokenString, Type);
}

void TplScanner::SkipIdentifier(const String& Identifier) {
  if (!IsIdentifier(Identifier)) throw CreateUnexpectedTokenException(String(u"Identifier"));
  ReadNextToken(false);
}

// Goes on in format mode, because ReadNextToken would swallow blanks and comments that are report
// text here.
void TplScanner::SkipFormat(TTplTokenType Type) {
  CheckTokenType(Type);
  ReadNextFormat();
}

bool TplScanner::IsIdentifier(const String& Identifier) const {
  return FCurrentTokenType == tptIdentifier && CollateCompareText(FCurrentTokenString, Identifier) == 0;
}

int64_t TplScanner::GetCurrentInteger() {
  if (FCurrentTokenType == tptNumericLiteral) {
    TVuvDataValue value;
    const TVuvDataType* type = nullptr;
    try {
      ParseTplLiteral(FCurrentTokenString, value, type);
    } catch (const EVuvEngine&) {
      type = nullptr;
    }
    // Only whole numbers pass: "12" is accepted, while "1.5", "12:30" and "1.2.2003" parse to
    // other types and raise.
    if (type && type->ColumnType() == ctBigInt) {
      int64_t result = type->GetInteger(value);
      // The value is released on either way out, after the number has been taken from it.
      type->DoneValue(value);
      return result;
    }
    if (type) type->DoneValue(value);
  }
  throw CreateUnexpectedTokenException(String(u"Integer"));
}

// States nest. The new-line flag and the breaking position are not part of one, so going back does
// not bring them back.
void TplScanner::SaveState() {
  FStateStack.push_back(
      {FSourcePos, FTokenStart, FSourceLineNo, FSourceCharNo, FLineStart, FCurrentTokenType, FCurrentTokenString});
}

void TplScanner::RestoreState() {
  // Without a saved state the call does nothing and reading continues from where it is.
  if (FStateStack.empty()) return;
  State& s = FStateStack.back();
  FSourcePos = s.SourcePos;
  FTokenStart = s.TokenStart;
  FSourceLineNo = s.LineNo;
  FSourceCharNo = s.CharNo;
  FLineStart = s.LineStart;
  FCurrentTokenType = s.TokenType;
  // Moving the text is fine because the entry is dropped right after.
  FCurrentTokenString = std::move(s.TokenString);
  FStateStack.pop_back();
}

void TplScanner::ClearState() {
  if (!FStateStack.empty()) FStateStack.pop_back();
}

// Only the position and line data go back; the current token's type and text stay until the next
// read.
void TplScanner::StepBack() {
  // A line-break token consumed a line break: the line count and the line's start go back too.
  int32_t breaks = 0;
  // CR LF is counted at its LF, so a pair goes back as one line. For "ab", CR, LF the token covers
  // 3 and 4, one break is counted, and the line start is found again at 1.
  for (int32_t p = FTokenStart; p < FSourcePos; ++p)
    if (at(p) == LF || (at(p) == CR && at(p + 1) != LF)) ++breaks;
  FSourcePos = FTokenStart;
  if (breaks > 0) {
    FSourceLineNo -= breaks;
    int32_t p = FTokenStart;
    while (p > 1 && !isLineBreak(at(p - 1))) --p;
    FLineStart = p;
  }
}

// A line number of 0 switches the check in finishToken off.
void TplScanner::SetBreakingSymbol(int32_t LineNo, int32_t CharNo) {
  FBreakingSymbolLineNo = LineNo;
  FBreakingSymbolCharNo = CharNo;
}

// Copies from S and leaves the stack alone, so the same state can be set repeatedly.
void TplScanner::SetState(const State& S) {
  FSourcePos = S.SourcePos;
  FTokenStart = S.TokenStart;
  FSourceLineNo = S.LineNo;
  FSourceCharNo = S.CharNo;
  FLineStart = S.LineStart;
  FCurrentTokenType = S.TokenType;
  FCurrentTokenString = S.TokenString;
}

void TplScanner::StepBackTo(int32_t Position) {
  // Only a move backwards is possible; other positions leave the scanner unchanged.
  if (Position < 1 || Position >= FSourcePos) return;
  int32_t breaks = 0;
  for (int32_t p = Position; p < FSourcePos; ++p)
    if (at(p) == LF || (at(p) == CR && at(p + 1) != LF)) ++breaks;
  FSourcePos = Position;
  // The saved line start is still right if no break was crossed, so the search backwards is needed
  // only here.
  if (breaks > 0) {
    FSourceLineNo -= breaks;
    int32_t p = Position;
    while (p > 1 && !isLineBreak(at(p - 1))) --p;
    FLineStart = p;
  }
}

// Gives the line without its break, and an empty text when the source ends with a break and the
// position is behind it.
String TplScanner::CurrentLine() const {
  int32_t end = FLineStart;
  int32_t size = static_cast<int32_t>(FSourceCode.size());
  while (end <= size && !isLineBreak(FSourceCode[static_cast<size_t>(end - 1)])) ++end;
  if (FLineStart > size) return String();
  return FSourceCode.substr(static_cast<size_t>(FLineStart - 1), static_cast<size_t>(end - FLineStart));
}

// Returned, not thrown, so that the caller decides when to raise it; the position is that of the
// current token.
ETplSyntaxError TplScanner::CreateSyntaxError(const String& Msg, const FormatArgs& Args) const {
  return ETplSyntaxError(FSourceUnitName, CurrentLine(), FSourceLineNo, FSourceCharNo, Msg, Args);
}

ETplUnexpectedToken TplScanner::CreateUnexpectedTokenException(const String& ExpectedIdentifier) const {
  return ETplUnexpectedToken(FSourceUnitName, CurrentLine(), FSourceLineNo, FSourceCharNo, FCurrentTokenString,
                             ExpectedIdentifier);
}

ETplUnexpectedToken TplScanner::CreateUnexpectedTokenException(const String& StringFound,
                                                               TTplTokenType ExpectedTokenType) const {
  return ETplUnexpectedToken(FSourceUnitName, CurrentLine(), FSourceLineNo, FSourceCharNo, StringFound,
                             TokenTypeText(ExpectedTokenType));
}

void TplScanner::UnexpectedToken(const String& StringFound, TTplTokenType ExpectedTokenType) const {
  throw CreateUnexpectedTokenException(StringFound, ExpectedTokenType);
}

void TplScanner::MemberExpected(const String& ClassName, bool IsStatic, int16_t ClassId) const {
  throw ETplMemberExpected(engine::errNotAMethodOrProperty, FSourceUnitName, CurrentLine(), FSourceLineNo,
                           FSourceCharNo, IsStatic, ClassId, {FCurrentTokenString, ClassName});
}

String TplScanner::TokenTypeText(TTplTokenType Type) {
  switch (Type) {
    case tptNone: return u"End of input";
    case tptIdentifier: return u"Identifier";
    case tptNumericLiteral: return u"Number";
    case tptStringLiteral: return u"String";
    default: break;
  }
  // Types shared by several words show the first: tptElseif gives "elseif", not "elsif". A type
  // with no name here gives an empty text.
  for (int i = 0; i < kStatementKeywordCount; ++i)
    if (kKeywords[i].type == Type) return kKeywords[i].text;
  return String();
}

// "1. Name" becomes "I_1__Name": the prefix, the digit, and an underscore each for dot and blank.
// An empty text stays empty.
String TplScanner::MakeValidIdentifier(const String& Text) {
  String result;
  result.reserve(Text.size() + 2);
  for (size_t i = 0; i < Text.size(); ++i) {
    char16_t c = Text[i];
    if (i == 0 && !isLetter(c)) {
      result += u"I_";
      // The first character follows the prefix only where an identifier may hold it.
      result += isIdentChar(c) ? c : u'_';
    } else {
      result += i == 0 || isIdentChar(c) ? c : u'_';
    }
  }
  return result;
}

// Must run before the storage layer asks for a scanner; through this factory it needs to know only
// the base class.
void registerTplScanner() {
  storage::queryLanguages().createScanner = [] { return std::unique_ptr<TTPlScanner>(new TplScanner()); };
}

}  // namespace query

// ---- Literals ---------------------------------------------------------------------------

namespace {

// The word must be given in lower case, as only the text is folded. The length test at the end
// refuses longer texts such as "trues".
bool equalsAsciiNoCase(const String& text, const char16_t* word) {
  size_t i = 0;
  for (; word[i] != 0; ++i) {
    if (i >= text.size()) return false;
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    if (c != word[i]) return false;
  }
  return i == text.size();
}

}  // namespace

void ParseTplLiteral(const String& Text, TVuvDataValue& Value, const TVuvDataType*& DataType) {
  int underscores = 0, colons = 0, dots = 0;
  for (char16_t c : Text) {
    if (c == u'_') ++underscores;
    else if (c == u':') ++colons;
    else if (c == u'.') ++dots;
  }
  TVuvDataType::InitValue(Value);
  // Stays null until the value is complete, so a caller that catches an error does not find a type
  // that was never filled.
  DataType = nullptr;
  const TVuvDataType* type;
  // The form decides before any conversion: "1.2.2003" has two dots and is a date, "12:30" has a
  // colon and is a time. An underscore outranks both and makes a timestamp.
  if (underscores > 0 || dots == 2 || colons > 0) {
    TVuvTimeStamp stamp;
    // A result other than 0 means the text could not be converted.
    if (TextToTimeStamp(Text, stamp) != 0) throw EVuvEngine(engine::errInvalidTimestamp, Text);
    if (underscores > 0) {
      type = TVuvDataType::GetRezivUZDataType(ctTimeStamp);
      type->SetTimeStamp(Value, stamp);
    } else if (dots == 2) {
      type = TVuvDataType::GetRezivUZDataType(ctDate);
      type->SetDate(Value, stamp.Date);
    } else {
      type = TVuvDataType::GetRezivUZDataType(ctTime);
      type->SetTime(Value, MsToTicks(stamp.Time));
    }
  } else if (equalsAsciiNoCase(Text, u"true") || equalsAsciiNoCase(Text, u"false")) {
    type = TVuvDataType::GetRezivUZDataType(ctBoolean);
    type->SetInteger(Value, equalsAsciiNoCase(Text, u"true") ? 1 : 0);
  } else if (dots >= 3) {
    throw EVuvEngine(engine::errExpressionNotComplete, Text);
  } else {
    int64_t i;
    double d;
    // Integers are tried first, so "12" becomes a 64-bit integer and "1.5", refused here, goes on
    // to the floating-point attempt.
    if (TryTextToInt64(Text, i)) {
      type = TVuvDataType::GetRezivUZDataType(ctBigInt);
      type->SetInteger(Value, i);
    } else if (TryInvariantStrToFloat(Text, d)) {
      type = TVuvDataType::GetRezivUZDataType(ctFloat);
      type->SetDouble(Value, d);
    } else {
      throw EVuvEngine(engine::errInvalidNumber, Text);
    }
  }
  DataType = type;
}
