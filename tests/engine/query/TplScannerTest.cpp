/*
 * Checks the token stream, positions and error details of the scanner by feeding it short texts
 * and comparing what comes out. scanAll drives one scanner over a text with the read call a test
 * passes in and turns the tokens into Tok values, so statements and report texts go through the
 * same loop. ReadNextToken and ReadNextFormat share the scanner's current position, and one test
 * switches between them within a line. Initialize comes first, then a read, and calls such as
 * SkipToken work on the token that read left. Further tests cover literals, renaming and going
 * back to earlier positions.
 */
#include "engine/query/TplScanner.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

#include "engine/storage/VuvDates.h"

using query::TplScanner;

namespace {

// One token reduced to what a test can compare. Lines and columns count from 1. The column is
// where the token starts in the source, including a quote, brace or $ that the text leaves out: in
// x {Order Date} y the name has column 3, the place of the brace.
struct Tok {
  TTplTokenType type;
  String text;
  int line;
  int column;
  friend bool operator==(const Tok&, const Tok&) = default;
};

std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << "{" << int(t.type) << ", \"" << rtl::toUtf8(t.text) << "\", " << t.line << ", " << t.column << "}";
}

// Every token of Text up to the end, read by Step.
std::vector<Tok> scanAll(const String& text, const std::function<void(TplScanner&)>& step) {
  TplScanner s;
  s.Initialize(text, u"Unit1");
  std::vector<Tok> out;
  // A token uses up at least one character, so n characters give at most n tokens and one end
  // mark. The bound allows n + 2 reads, 5 for a-b, and a scanner that stands still ends in the
  // failure below instead of filling memory.
  for (size_t guard = 0; guard <= text.size() + 1; ++guard) {
    step(s);
    if (s.TokenType() == tptNone) return out;
    // The position is asked for after the read. For a line break read as a token the line number
    // has already moved on by then, while the column is still that of the break.
    out.push_back({s.TokenType(), s.TokenString(), s.SourceLineNo(), s.SourceCharNo()});
  }
  ADD_FAILURE() << "the scanner does not advance";
  return out;
}

std::vector<Tok> tokens(const String& text) {
  return scanAll(text, [](TplScanner& s) { s.ReadNextToken(false); });
}

}  // namespace

TEST(TplScanner, TokenTable) {
  struct Row {
    String text;
    // Columns count source characters, not those of the token text. 'It''s' takes 7 characters for
    // the 4 of It's, so the next literal starts at 9. A tab or control character counts as one
    // column, which puts x behind a tab and a blank at 3.
    std::vector<Tok> expected;
  } rows[] = {
      {u"a-b", {{tptIdentifier, u"a-b", 1, 1}}},
      {u"a - b", {{tptIdentifier, u"a", 1, 1}, {tptMinus, u"-", 1, 3}, {tptIdentifier, u"b", 1, 5}}},
      {u"x {Order Date} y",
       {{tptIdentifier, u"x", 1, 1}, {tptIdentifier, u"Order Date", 1, 3}, {tptIdentifier, u"y", 1, 16}}},
      {u"a.b .. rest, of ; line\r\nc",
       {{tptIdentifier, u"a", 1, 1}, {tptDot, u".", 1, 2}, {tptIdentifier, u"b", 1, 3}, {tptIdentifier, u"c", 2, 1}}},
      {u"<> # <= >= < > = := :",
       {{tptNotEqual, u"<>", 1, 1},
        {tptNotEqual, u"#", 1, 4},
        {tptLessOrEqual, u"<=", 1, 6},
        {tptGreaterOrEqual, u">=", 1, 9},
        {tptLessThan, u"<", 1, 12},
        {tptGreaterThan, u">", 1, 14},
        {tptEqual, u"=", 1, 16},
        {tptAssignment, u":=", 1, 18},
        {tptColon, u":", 1, 21}}},
      {u"()[],;*+/",
       {{tptLeftParenthesis, u"(", 1, 1},
        {tptRightParenthesis, u")", 1, 2},
        {tptLeftBracket, u"[", 1, 3},
        {tptRightBracket, u"]", 1, 4},
        {tptComma, u",", 1, 5},
        {tptSemicolon, u";", 1, 6},
        {tptAsterisk, u"*", 1, 7},
        {tptPlus, u"+", 1, 8},
        {tptSlash, u"/", 1, 9}}},
      {u"'It''s' \"say \"\"hi\"\"\" 'a \"q\" b' ''",
       {{tptStringLiteral, u"It's", 1, 1},
        {tptStringLiteral, u"say \"hi\"", 1, 9},
        {tptStringLiteral, u"a \"q\" b", 1, 22},
        {tptStringLiteral, u"", 1, 32}}},
      {u"1.2.2003 12:30 1.5 12a 7..comment",
       {{tptNumericLiteral, u"1.2.2003", 1, 1},
        {tptNumericLiteral, u"12:30", 1, 10},
        {tptNumericLiteral, u"1.5", 1, 16},
        {tptNumericLiteral, u"12", 1, 20},
        {tptIdentifier, u"a", 1, 22},
        {tptNumericLiteral, u"7", 1, 24}}},
      {u"$end $x ${Order Date}",
       {{tptEnd, u"end", 1, 1}, {tptIdentifier, u"x", 1, 6}, {tptIdentifier, u"Order Date", 1, 9}}},
      {u"IF Then ELSIF Elseif RJUST ljust",
       {{tptIf, u"IF", 1, 1},
        {tptThen, u"Then", 1, 4},
        {tptElseif, u"ELSIF", 1, 9},
        {tptElseif, u"Elseif", 1, 15},
        {tptRForm, u"RJUST", 1, 22},
        {tptLForm, u"ljust", 1, 28}}},
      {u"Ärger_ß1 öl Üx-2",
       {{tptIdentifier, u"Ärger_ß1", 1, 1}, {tptIdentifier, u"öl", 1, 10}, {tptIdentifier, u"Üx-2", 1, 13}}},
      // Line breaks: CR LF, LF alone and CR alone each end a line.
      {u"a\nb\r\n  c\rd\n\ne",
       {{tptIdentifier, u"a", 1, 1},
        {tptIdentifier, u"b", 2, 1},
        {tptIdentifier, u"c", 3, 3},
        {tptIdentifier, u"d", 4, 1},
        {tptIdentifier, u"e", 6, 1}}},
      {u"\t x\x01y", {{tptIdentifier, u"x", 1, 3}, {tptIdentifier, u"y", 1, 5}}},
      // Report words are plain identifiers outside the report reading mode.
      {u"data font", {{tptIdentifier, u"data", 1, 1}, {tptIdentifier, u"font", 1, 6}}},
      {u"", {}},
      {u" .. only a comment", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(tokens(row.text), row.expected) << rtl::toUtf8(row.text);
}

TEST(TplScanner, KeywordsInTableOrder) {
  struct Row {
    const char16_t* text;
    TTplTokenType type;
  } rows[] = {
      {u"and", tptAnd},       {u"boolean", tptBoolean},     {u"date", tptDate},       {u"datetime", tptDateTime},
      {u"else", tptElse},     {u"elseif", tptElseif},       {u"elsif", tptElseif},    {u"end", tptEnd},
      {u"endproc", tptEndProcedure}, {u"except", tptExcept}, {u"false", tptFalse},    {u"finally", tptFinally},
      {u"for", tptFor},       {u"if", tptIf},               {u"integer", tptInteger}, {u"next", tptNext},
      {u"not", tptNot},       {u"or", tptOr},               {u"procedure", tptProcedure}, {u"record", tptRecord},
      {u"real", tptReal},     {u"repeat", tptRepeat},       {u"select", tptSelect},   {u"string", tptString},
      {u"time", tptTime},     {u"to", tptTo},               {u"then", tptThen},       {u"true", tptTrue},
      {u"try", tptTry},       {u"until", tptUntil},         {u"update", tptUpdate},   {u"var", tptVar},
      {u"vardef", tptVarDef}, {u"RJust", tptRForm},         {u"CJust", tptCForm},     {u"LJust", tptLForm},
      {u"while", tptWhile},
      // Report words: only after a dot at the start of a line of a report text.
      {u"data", tptData},     {u"epilogue", tptEpilogue},   {u"font", tptFont},       {u"footer", tptFooter},
      {u"header", tptHeader}, {u"prologue", tptPrologue},   {u"setfont", tptSetFont},
  };
  // The loop splits the words by index: rows 0 to 36 are read as statement words and rows 37 to 43
  // as report words. A word added to the first group has to move both this count and the border of
  // 37.
  ASSERT_EQ(std::size(rows), 44u);
  for (size_t i = 0; i < std::size(rows); ++i) {
    String text = rows[i].text;
    String upper;
    for (char16_t c : text) upper += c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
    for (const String& written : {text, upper}) {
      TplScanner s;
      if (i < 37) {
        s.Initialize(written, u"");
        s.ReadNextToken(false);
      } else {
        // The dot in column 1 makes this a report line, and the blank before rest ends the word.
        // The token text is expected without the dot.
        s.Initialize(u"." + written + u" rest", u"");
        s.ReadNextFormat();
      }
      EXPECT_EQ(s.TokenType(), rows[i].type) << rtl::toUtf8(written);
      EXPECT_EQ(s.TokenString(), written);
    }
  }
  // A statement keyword's message text is its first entry; symbols have none.
  EXPECT_EQ(TplScanner::TokenTypeText(tptElseif), u"elseif");
  EXPECT_EQ(TplScanner::TokenTypeText(tptRForm), u"RJust");
  EXPECT_EQ(TplScanner::TokenTypeText(tptNone), u"End of input");
  EXPECT_EQ(TplScanner::TokenTypeText(tptIdentifier), u"Identifier");
  EXPECT_EQ(TplScanner::TokenTypeText(tptNumericLiteral), u"Number");
  EXPECT_EQ(TplScanner::TokenTypeText(tptStringLiteral), u"String");
  // The empty name shows up in messages: the error test below expects "" expected but ";" found
  // where a right parenthesis is missing.
  EXPECT_EQ(TplScanner::TokenTypeText(tptSemicolon), u"");
  EXPECT_EQ(TplScanner::TokenTypeText(tptPrologue), u"");
}

TEST(TplScanner, LineBreaksAsTokens) {
  std::vector<Tok> expected = {
      {tptIdentifier, u"a", 1, 1}, {tptNewLine, u"\r\n", 2, 2}, {tptIdentifier, u"b", 2, 1},
      {tptNewLine, u"\n", 3, 10},   {tptIdentifier, u"c", 3, 1}, {tptNewLine, u"\r", 4, 2},
      {tptIdentifier, u"d", 4, 1}, {tptNewLine, u"\n", 5, 2},
  };
  auto got = scanAll(u"a\r\nb .. note\nc\rd\n", [](TplScanner& s) { s.ReadNextToken(true); });
  EXPECT_EQ(got, expected);
}

TEST(TplScanner, ReportJobTokens) {
  // The lines go through the cases of the report reader. A dot counts only in column 1, so the
  // indented .footer is text, and an unknown word behind such a dot gives tptDottedIdentifier. A
  // single $ is a token of its own, while $$ stands for one dollar sign within a text.
  const String job =
      u".font Title=Arial,14,bold,u\r\n"
      u"Head $Name$$ done\n"
      u".prologue\r\n"
      u"Total: $(Sum:RJust 10)\n"
      u".DATA\n"
      u"$$5 and 100$$\r"
      u".pagebreak 3\n"
      u"  .footer\n"
      u".epilogue";
  // Doubled dollars shrink in the text but not in the columns. $$5 and 100$$ yields the 11
  // characters $5 and 100$, yet its break is in column 14, behind 13 source characters. The last
  // line has no break, so the list ends with epilogue.
  std::vector<Tok> expected = {
      {tptFont, u"font", 1, 1},
      {tptText, u" Title=Arial,14,bold,u", 1, 6},
      {tptNewLine, u"\r\n", 2, 28},
      {tptText, u"Head ", 2, 1},
      {tptOutputFormat, u"$", 2, 6},
      {tptText, u"Name$ done", 2, 7},
      {tptNewLine, u"\n", 3, 18},
      {tptPrologue, u"prologue", 3, 1},
      {tptNewLine, u"\r\n", 4, 10},
      {tptText, u"Total: ", 4, 1},
      {tptOutputFormat, u"$", 4, 8},
      {tptText, u"(Sum:RJust 10)", 4, 9},
      {tptNewLine, u"\n", 5, 23},
      {tptData, u"DATA", 5, 1},
      {tptNewLine, u"\n", 6, 6},
      {tptText, u"$5 and 100$", 6, 1},
      {tptNewLine, u"\r", 7, 14},
      {tptDottedIdentifier, u"pagebreak", 7, 1},
      {tptText, u" 3", 7, 11},
      {tptNewLine, u"\n", 8, 13},
      {tptText, u"  .footer", 8, 1},
      {tptNewLine, u"\n", 9, 10},
      {tptEpilogue, u"epilogue", 9, 1},
  };
  EXPECT_EQ(scanAll(job, [](TplScanner& s) { s.ReadNextFormat(); }), expected);

  // The compiler reads a font line's parts with the statement reader and ReadToChar.
  TplScanner s;
  s.Initialize(job, u"Job1");
  s.ReadNextFormat();
  s.SkipFormat(tptFont);
  EXPECT_EQ(s.TokenString(), u" Title=Arial,14,bold,u");
  s.Initialize(job, u"Job1");
  s.ReadNextFormat();
  s.ReadNextToken(false);
  EXPECT_TRUE(s.IsIdentifier(u"TITLE"));
  s.SkipIdentifier(u"title");
  s.SkipToken(tptEqual);
  // SkipToken has already read Arial as an identifier. The step back puts the position in front of
  // it again, so that ReadToChar can take the raw characters up to the comma, which it leaves
  // unread.
  s.StepBack();
  s.ReadToChar(u',');
  EXPECT_EQ(s.TokenType(), tptText);
  EXPECT_EQ(s.TokenString(), u"Arial");
  s.ReadNextToken(false);
  s.SkipToken(tptComma);
  EXPECT_EQ(s.GetCurrentInteger(), 14);
  s.ReadToNewLine();
  EXPECT_EQ(s.SourceLineNo(), 2);
  s.ReadNextFormat();
  EXPECT_EQ(s.TokenString(), u"Head ");
}

namespace {

struct ErrorCase {
  String text;
  std::function<void(TplScanner&)> action;
  int code;
  String message;
  int line;
  int column;
  String lineText;
};

void readAll(TplScanner& s) {
  for (size_t guard = 0; guard <= s.SourceCode().size() + 1; ++guard) {
    s.ReadNextToken(false);
    if (s.TokenType() == tptNone) return;
  }
}

}  // namespace

TEST(TplScanner, ErrorsCarryCodeMessageAndPosition) {
  auto expect = [](TTplTokenType t) { return [t](TplScanner& s) { s.ReadNextToken(false); s.CheckTokenType(t); }; };
  ErrorCase cases[] = {
      {u"x := 'abc", readAll, 25, u"Syntax error in expression \"Unterminated string\"", 1, 6, u"x := 'abc"},
      {u"a\n 'ab\ncd'", readAll, 25, u"Syntax error in expression \"Unterminated string\"", 2, 2, u" 'ab"},
      {u"a {Order\nDate}", readAll, 56, u"\"\" expected but \"EOL\" found", 1, 9, u"a {Order"},
      {u"a ?b", readAll, 56, u"\"Identifier\" expected but \"?\" found", 1, 3, u"a ?b"},
      {u"x := 1;\r\ny := 2;\r\n  z := @;", readAll, 56, u"\"Identifier\" expected but \"@\" found", 3, 8,
       u"  z := @;"},
      {u"x := 1;\ny := 2;\n  z := @;", readAll, 56, u"\"Identifier\" expected but \"@\" found", 3, 8, u"  z := @;"},
      {u"a $", readAll, 56, u"\"Identifier\" expected but \"EOL\" found", 1, 4, u"a $"},
      {u"abc", expect(tptNone), 56, u"\"End of input\" expected but \"abc\" found", 1, 1, u"abc"},
      {u"abc", expect(tptElseif), 56, u"\"elseif\" expected but \"abc\" found", 1, 1, u"abc"},
      {u"  ;", expect(tptIdentifier), 56, u"\"Identifier\" expected but \";\" found", 1, 3, u"  ;"},
      {u"x\n;", [](TplScanner& s) { s.ReadNextToken(false); s.ReadNextToken(false); s.CheckTokenType(tptRightParenthesis); },
       56, u"\"\" expected but \";\" found", 2, 1, u";"},
      {u"a", expect(tptNumericLiteral), 56, u"\"Number\" expected but \"a\" found", 1, 1, u"a"},
      {u"12", expect(tptStringLiteral), 56, u"\"String\" expected but \"12\" found", 1, 1, u"12"},
      {u"q 1.5", [](TplScanner& s) { s.ReadNextToken(false); s.ReadNextToken(false); s.GetCurrentInteger(); }, 56,
       u"\"Integer\" expected but \"1.5\" found", 1, 3, u"q 1.5"},
      {u"1.2.3.4", [](TplScanner& s) { s.ReadNextToken(false); s.GetCurrentInteger(); }, 56,
       u"\"Integer\" expected but \"1.2.3.4\" found", 1, 1, u"1.2.3.4"},
      {u"Width", [](TplScanner& s) { s.ReadNextToken(false); s.SkipIdentifier(u"Height"); }, 56,
       u"\"Identifier\" expected but \"Width\" found", 1, 1, u"Width"},
      {u"obj.Colr", [](TplScanner& s) { for (int i = 0; i < 3; ++i) s.ReadNextToken(false); s.MemberExpected(u"TBrush", true, 7); },
       136, u"\"Colr\" is not a method or property of class \"TBrush\"", 1, 5, u"obj.Colr"},
      {u"for i", [](TplScanner& s) { s.ReadNextToken(false); s.ReadNextToken(false); throw s.CreateSyntaxError(u"For variable %s", {u"i"}); },
       25, u"Syntax error in expression \"For variable i\"", 1, 5, u"for i"},
      {u"\n\n.xyz", [](TplScanner& s) { for (int i = 0; i < 3; ++i) s.ReadNextFormat(); s.SkipFormat(tptData); }, 56,
       u"\"\" expected but \"xyz\" found", 3, 1, u".xyz"},
      {u".1", [](TplScanner& s) { s.ReadNextFormat(); }, 56, u"\"Identifier\" expected but \"1\" found", 1, 2, u".1"},
  };
  for (const auto& c : cases) {
    TplScanner s;
    s.Initialize(c.text, u"Unit7");
    try {
      c.action(s);
      // Reached when the action returns normally. The failure is recorded without leaving the
      // loop, so the remaining cases still run.
      ADD_FAILURE() << "no error for " << rtl::toUtf8(c.text);
    } catch (const EVuvCompilerError& e) {
      SCOPED_TRACE(rtl::toUtf8(c.text));
      EXPECT_EQ(e.Code(), c.code);
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_EQ(e.ErrorUnitName(), u"Unit7");
      EXPECT_EQ(e.ErrorLineNo(), c.line);
      EXPECT_EQ(e.ErrorCharNo(), c.column);
      EXPECT_EQ(e.ErrorLine(), c.lineText);
    }
  }
  // The classes of the three kinds.
  TplScanner s;
  s.Initialize(u"'open", u"");
  EXPECT_THROW(s.ReadNextToken(false), ETplSyntaxError);
  s.Initialize(u"%", u"");
  EXPECT_THROW(s.ReadNextToken(false), ETplUnexpectedToken);
  s.Initialize(u"m", u"");
  s.ReadNextToken(false);
  try {
    s.MemberExpected(u"TFont", false, 3);
  } catch (const ETplMemberExpected& e) {
    EXPECT_FALSE(e.FStatic);
    EXPECT_EQ(e.FClassId, 3);
    EXPECT_EQ(e.FExpectedDataType, nullptr);
  }
}

// The shape of the text selects the type: three numbers with dots give a date in the order day,
// month, year, a colon gives a time, an underscore between the two a timestamp, and one dot a
// float. The smallest 64-bit integer is included because its digits without the sign do not fit
// into int64_t.
TEST(TplScanner, ParseTplLiteral) {
  struct Row {
    String text;
    int16_t columnType;
    std::function<void(const TVuvDataType*, const TVuvDataValue&)> check;
  } rows[] = {
      {u"1.2.2003", ctDate, [](auto t, auto& v) { EXPECT_EQ(t->GetDate(v), EncodePackedDate(2003, 2, 1)); }},
      {u"12:30", ctTime, [](auto t, auto& v) { EXPECT_EQ(t->GetTime(v), 12 * TicksPerHour + 30 * TicksPerMinute); }},
      {u"1.2.2003_12:30", ctTimeStamp,
       [](auto t, auto& v) {
         EXPECT_EQ(t->GetTimeStamp(v), SetTimeStampParts(EncodePackedDate(2003, 2, 1), (12 * 60 + 30) * 60000));
       }},
      {u"1.5", ctFloat, [](auto t, auto& v) { EXPECT_EQ(t->GetDouble(v), 1.5); }},
      {u"true", ctBoolean, [](auto t, auto& v) { EXPECT_EQ(t->GetInteger(v), 1); }},
      {u"FALSE", ctBoolean, [](auto t, auto& v) { EXPECT_EQ(t->GetInteger(v), 0); }},
      {u"12", ctBigInt, [](auto t, auto& v) { EXPECT_EQ(t->GetInteger(v), 12); }},
      {u"-9223372036854775808", ctBigInt,
       [](auto t, auto& v) { EXPECT_EQ(t->GetInteger(v), std::numeric_limits<int64_t>::min()); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(rtl::toUtf8(row.text));
    TVuvDataValue v;
    const TVuvDataType* t = nullptr;
    ParseTplLiteral(row.text, v, t);
    ASSERT_NE(t, nullptr);
    // Compares addresses: the parser has to hand out the shared type object of the column type,
    // not merely a similar one.
    EXPECT_EQ(t, TVuvDataType::GetRezivUZDataType(row.columnType));
    row.check(t, v);
    t->DoneValue(v);
  }
  // A failed parse leaves t null, so a caller can tell that no value was produced. 31.2.2014 has
  // the shape of a date but names a day that February lacks, and it is reported as a timestamp,
  // not as a number.
  struct Bad {
    String text;
    int code;
    String message;
  } bad[] = {
      {u"1.2.3.4", 41, u"Expression not complete"},
      {u"1x", 46, u"\"1x\" is not a valid number"},
      {u"31.2.2014", 158, u"\"31.2.2014\" is not a valid timestamp"},
      {u"x_12:00", 158, u"\"x_12:00\" is not a valid timestamp"},
      {u"", 46, u"\"\" is not a valid number"},
  };
  for (const auto& b : bad) {
    TVuvDataValue v;
    const TVuvDataType* t = nullptr;
    try {
      ParseTplLiteral(b.text, v, t);
      ADD_FAILURE() << rtl::toUtf8(b.text);
    } catch (const EVuvEngine& e) {
      EXPECT_EQ(e.Code(), b.code) << rtl::toUtf8(b.text);
      EXPECT_EQ(e.Message(), b.message);
      EXPECT_EQ(t, nullptr);
    }
  }
}

TEST(TplScanner, RenameKeepsTheTextAsWritten) {
  // The renamer goes by tokens and copies the rest as it stands. Qty stays within both kinds of
  // quotes and in the comment, and so does Qty-1, which is a single identifier because of its
  // hyphen. A $ or braces around a renamed name are kept.
  const String original =
      u"IF Qty > 0 THEN 'Qty' + \"Qty\" .. Qty stays in this comment\r\n"
      u"  $Qty * {Qty} + Qty-1 + Total(Qty)\n"
      u"{Order Date} + b";
  const String renamed =
      u"IF Amount > 0 THEN 'Qty' + \"Qty\" .. Qty stays in this comment\r\n"
      u"  $Amount * {Amount} + Qty-1 + Total(Amount)\n"
      u"{Order Date} + b";
  String result;
  TTPlScanner::ReplaceIdentifier(original, u"Qty", result, u"Amount");
  EXPECT_EQ(result, renamed);
  String back;
  // The way back gives the original only because Amount did not occur in it. A new name that is
  // already in use would be merged with the old one.
  TTPlScanner::ReplaceIdentifier(result, u"Amount", back, u"Qty");
  EXPECT_EQ(back, original);
  // Names compare without regard to case; a name inside another identifier stays.
  TTPlScanner::ReplaceIdentifier(u"qty+QTY*Qty2", u"Qty", result, u"N");
  EXPECT_EQ(result, u"N+N*Qty2");
  // Renaming a braced name, and to a name that needs braces, and back: the original text.
  String spaced, unspaced;
  TTPlScanner::ReplaceIdentifier(original, u"Order Date", unspaced, u"OrderDate");
  // The braces stay although OrderDate could do without them, and this keeps the way back exact.
  EXPECT_NE(unspaced.find(u"{OrderDate} + b"), String::npos);
  TTPlScanner::ReplaceIdentifier(unspaced, u"OrderDate", spaced, u"Order Date");
  EXPECT_EQ(spaced, original);
  TTPlScanner::ReplaceIdentifier(u"b + 2", u"b", spaced, u"New Name");
  EXPECT_EQ(spaced, u"{New Name} + 2");
  TTPlScanner::ReplaceIdentifier(u"a+b", u"a", result, u"c");
  EXPECT_EQ(result, u"c+b");
  EXPECT_THROW(TTPlScanner::ReplaceIdentifier(u"a + 'b", u"a", result, u"c"), EVuvEngine);

  // The catalog's other uses through the contract: link texts and token checks.
  auto scanner = TTPlScanner::Create();
  scanner->Initialize(u"Orders[Name, Vorname] = Clients[Key]", u"");
  scanner->ReadNextToken();
  scanner->SkipToken(tptIdentifier);
  scanner->SkipToken(tptLeftBracket);
  // ReadToToken returns the tokens in front of the bracket, each followed by one blank, hence the
  // blank before the comma that the source lacks. It stops on the bracket without passing it, so
  // the next call can skip it.
  EXPECT_EQ(scanner->ReadToToken(tptRightBracket), u"Name , Vorname ");
  scanner->SkipToken(tptRightBracket);
  scanner->SkipToken(tptEqual);
  EXPECT_EQ(scanner->ReadToToken(tptNone), u"Clients [ Key ] ");
  EXPECT_THROW(scanner->CheckTokenType(tptEqual), EVuvEngine);
}

TEST(TplScanner, MakeValidIdentifier) {
  // Characters that a name cannot hold become underscores, and a result that starts with a digit
  // or an underscore gets I_ in front: $x turns into _x and then into I__x. Ü and the hyphen
  // survive, é does not. The empty text stays empty and is left out of the validity check below.
  struct Row {
    String text, expected;
  } rows[] = {{u"Name", u"Name"}, {u"1abc", u"I_1abc"}, {u"a b$c", u"a_b_c"}, {u"$x", u"I__x"}, {u"", u""},
              {u"Ügy-fél", u"Ügy-f_l"}};
  for (const auto& r : rows) {
    EXPECT_EQ(TplScanner::MakeValidIdentifier(r.text), r.expected);
    if (!r.text.empty()) {
      EXPECT_TRUE(TTPlScanner::IsValidIdentifier(TplScanner::MakeValidIdentifier(r.text)));
    }
  }
}

TEST(TplScanner, BreakingSymbolStateAndStepBack) {
  TplScanner s;
  s.Initialize(u"abc.def ghi\nx", u"");
  s.SetBreakingSymbol(1, 5);
  std::vector<TTplTokenType> types;
  for (int i = 0; i < 5; ++i) {
    s.ReadNextToken(false);
    types.push_back(s.TokenType());
  }
  EXPECT_EQ(types, (std::vector<TTplTokenType>{tptIdentifier, tptDot, tptBreakingSymbol, tptBreakingSymbol,
                                               tptBreakingSymbol}));
  s.SetBreakingSymbol(0, 0);

  s.Initialize(u"a 'x ''y' b\r\nc", u"");
  s.ReadNextToken(false);
  // Remembers the position at a. The reads and the step back that follow must not disturb it, so
  // RestoreState makes a current again and the literal comes once more.
  s.SaveState();
  s.ReadNextToken(false);
  EXPECT_EQ(s.TokenString(), u"x 'y");
  EXPECT_EQ(s.GetCurrentTokenPosition(), 3);
  s.StepBack();
  s.ReadNextToken(false);
  EXPECT_EQ(s.TokenString(), u"x 'y");
  s.ReadNextToken(false);
  s.RestoreState();
  EXPECT_EQ(s.TokenString(), u"a");
  s.ReadNextToken(false);
  EXPECT_EQ(s.TokenString(), u"x 'y");
  s.ReadNextToken(false);
  s.ReadNextToken(true);
  EXPECT_EQ(s.TokenType(), tptNewLine);
  EXPECT_EQ(s.SourceLineNo(), 2);
  s.StepBack();
  EXPECT_EQ(s.SourceLineNo(), 1);
  s.ReadNextToken(false);
  EXPECT_TRUE(s.CurrentIsNewLine());
  EXPECT_EQ(s.TokenString(), u"c");
  EXPECT_EQ(s.SourceLineNo(), 2);
  EXPECT_EQ(s.SourceCharNo(), 1);
  s.SaveState();
  s.ClearState();
  s.RestoreState();  // nothing saved: nothing changes
  EXPECT_EQ(s.TokenString(), u"c");
}
