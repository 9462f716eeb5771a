// The SQL parser's grammar: which tree each text gives, or which error (code, message, row and
// column) it raises.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/query/VuvExpression.h"
#include "engine/query/VuvSqlCommand.h"
#include "engine/query/VuvSqlParser.h"
#include "tests/engine/query/SqlParseDump.h"

using sqltest::dump;
using sqltest::u8;

namespace {

struct Outcome {
  std::string tree;  // the dump, or "error <code> <message> @<row>:<column>"
};

std::string errorText(const EVuvCompilerError& e) {
  return "error " + std::to_string(e.Code()) + " " + u8(e.Message()) + " @" + std::to_string(e.ErrorLineNo()) + ":" +
         std::to_string(e.ErrorCharNo());
}

std::string parseCondition(const String& text, bool odbc = false) {
  TSqlParser p;
  p.SetIsOdbcCompatible(odbc);
  p.SetStatementText(text);
  try {
    auto c = p.ParseCondition(nullptr);
    p.ParseFilterEnd();
    return dump(c.get());
  } catch (const ESqlParser& e) {
    return errorText(e);
  }
}

std::string parseExpression(const String& text) {
  TSqlParser p;
  p.SetStatementText(text);
  try {
    p.InitParsing(nullptr);
    auto e = p.ParseExpression();
    p.ParseEnd();
    return dump(e.get());
  } catch (const ESqlParser& e) {
    return errorText(e);
  } catch (const EVuvEngine& e) {
    return "engine " + std::to_string(e.Code()) + " " + u8(e.Message());
  }
}

struct Row {
  const char16_t* text;
  const char* expected;
};

}  // namespace

TEST(SqlGrammar, ConditionTable) {
  const Row rows[] = {
      // Comparisons, string literals (8-bit where code page 1250 holds the text, else wide).
      {u"ISZ = 'ABC'", "EQ(col:ISZ, lit1:ABC)"},
      {u"NEV = 'Győr'", "EQ(col:NEV, lit1:Győr)"},
      {u"NEV = 'Võru'", "EQ(col:NEV, lit18:Võru)"},
      {u"NEV = 'Ωmega'", "EQ(col:NEV, lit18:Ωmega)"},
      {u"\"DAT\" = '2014.04.01' and OK <> 'true'", "AND(EQ(col:DAT, lit1:2014.04.01), NE(col:OK, lit1:true))"},
      {u"TIP <> '' and CTIP > 1", "AND(NE(col:TIP, lit1:), GT(col:CTIP, lit20:1))"},
      {u"a != 1 OR b <= 2 OR c >= 3", "OR(NE(col:a, lit20:1), OR(LE(col:b, lit20:2), GE(col:c, lit20:3)))"},
      {u"a < 1 AND b > 2 OR c = 3", "OR(AND(LT(col:a, lit20:1), GT(col:b, lit20:2)), EQ(col:c, lit20:3))"},
      {u"a HAS 'x'", "HAS(col:a, lit1:x)"},
      // NOT: before the factor, before BETWEEN, and IS NOT NULL's own NOT.
      {u"a NOT BETWEEN 1 AND 5", "NOT BETWEEN(col:a, lit20:1, lit20:5)"},
      {u"a BETWEEN 1 AND 5", "BETWEEN(col:a, lit20:1, lit20:5)"},
      {u"a IS NOT NULL", "ISNOTNULL(col:a)"},
      {u"NOT a IS NOT NULL", "NOT ISNOTNULL(col:a)"},
      {u"a IS NULL", "ISNULL(col:a)"},
      {u"NOT a NOT LIKE 'x%'", "LIKE(col:a, lit1:x%)"},
      // LIKE ESCAPE: exactly one character.
      {u"x LIKE 'a!%' ESCAPE '!'", "LIKE(col:x, lit1:a!% ESC !)"},
      {u"x LIKE 'a' ESCAPE ''", "error 25 Syntax error in expression \"\" @1:19"},
      {u"x LIKE 'a' ESCAPE 'ab'", "error 25 Syntax error in expression \"ab\" @1:19"},
      {u"x LIKE 'a' ESCAPE 1", "error 56 \"<string>\" expected but \"1\" found @1:19"},
      // IN lists and sub-queries.
      {u"a IN (1, 2, 3)", "IN(col:a, [lit20:1, lit20:2, lit20:3])"},
      {u"a NOT IN ('x')", "NOT IN(col:a, [lit1:x])"},
      {u"a IN (SELECT b FROM T)", "SUBIN(col:a; SELECT [b] FROM T)"},
      {u"a = ANY (SELECT b FROM T)", "SUBEQ(col:a; SELECT [b] FROM T)"},
      {u"a > ALL (SELECT b FROM T)", "SUBGTall(col:a; SELECT [b] FROM T)"},
      {u"NOT EXISTS (SELECT * FROM T)", "NOT SUBEXISTS(nil; SELECT * FROM T)"},
      // Parentheses: a condition, or an expression read again as a predicate.
      {u"(a > 3)", "(GT(col:a, lit20:3))"},
      {u"(a + b) > 3", "GT(({col:a + col:b}), lit20:3)"},
      {u"((a + b) * c) > 10", "GT(((({col:a + col:b}) * col:c)), lit20:10)"},
      {u"NOT (a = 1 OR b = 2)", "NOT (OR(EQ(col:a, lit20:1), EQ(col:b, lit20:2)))"},
      {u"((a = 1))", "((EQ(col:a, lit20:1)))"},
      // A bare expression is no condition.
      {u"SVE", "error 56 \"=\" expected but \"<end of statement>\" found @1:4"},
      {u"SVE = TRUE", "EQ(col:SVE, lit5:TRUE)"},
      // Full-text predicate.
      {u"CONTAINS('alma' IN *)", "CONTAINS(lit1:alma; :)"},
      {u"CONTAINS('alma' IN T.a, T.*)", "CONTAINS(lit1:alma; T:a,)"},
      {u"CONTAINS('alma' IN a)", "CONTAINS(lit1:alma; :a)"},
      {u"CONTAINS('alma' IN )", "CONTAINS(lit1:alma; :)"},
      {u"CONTAINS(a IN *)", "error 56 \"<string>\" expected but \"a\" found @1:10"},
      // The end of a filter: one ";" may follow, nothing else.
      {u"a = 1;", "EQ(col:a, lit20:1)"},
      {u"a = 1)", "error 25 Syntax error in expression \")\" @1:6"},
      {u"a = 1;;", "error 25 Syntax error in expression \";\" @1:7"},
      {u"a = 1 b", "error 25 Syntax error in expression \"b\" @1:7"},
      // DAT is reserved.
      {u"DAT = 1", "error 56 \"<identifier>\" expected but \"DAT\" found @1:1"},
  };
  for (const Row& r : rows) EXPECT_EQ(parseCondition(r.text), r.expected) << u8(r.text);
}

TEST(SqlGrammar, ExpressionTable) {
  const Row rows[] = {
      // Chains: additive ones keep their meaning by inverting after a minus; terms nest plainly.
      {u"a - b - c", "{col:a - {col:b + col:c}}"},
      {u"a - b + c", "{col:a - {col:b - col:c}}"},
      {u"a + b - c", "{col:a + {col:b - col:c}}"},
      {u"a / b / c", "(col:a / (col:b / col:c))"},
      {u"a * b DIV c MOD d % e", "(col:a * (col:b DIV (col:c MOD (col:d MOD col:e))))"},
      {u"a || b", "{col:a + col:b}"},
      // Signs: one per factor.
      {u"-a", "-col:a"},
      {u"+1", "+lit20:1"},
      {u"1 - -x", "{lit20:1 - -col:x}"},
      {u"- -x", "error 56 \"<identifier>\" expected but \"-\" found @1:3"},
      {u"-+x", "error 56 \"<identifier>\" expected but \"+\" found @1:2"},
      {u"-(-x)", "-(-col:x)"},
      {u"-CASE WHEN a = 1 THEN 2 END", "-case[1/1]"},
      // Literals.
      {u"TRUE", "lit5:TRUE"},
      {u"false", "lit5:FALSE"},
      {u"NULL", "lit-1:NULL"},
      {u"NUMERIC", "lit-1:NULL"},
      {u"12", "lit20:12"},
      {u"1.5", "lit3:1.5"},
      {u"1e3", "lit3:1e3"},
      {u"01.04.2014", "lit6:01.04.2014"},
      {u"12:30", "lit13:12:30"},
      {u"01.04.2014_12:30", "lit17:01.04.2014_12:30"},
      {u"31.02.2014", "error 158 \"31.02.2014\" is not a valid timestamp @1:1"},
      {u"1.2.3.4", "error 41 Expression not complete @1:1"},
      {u"DATE '01.04.2014'", "lit6:01.04.2014"},
      {u"DATE '31.02.2014'", "error 137 \"31.02.2014\" is not a valid date @1:6"},
      {u"DATE '2021-02-29'", "error 137 \"2021-02-29\" is not a valid date @1:6"},
      {u"TIME '12:30'", "lit13:12:30"},
      {u"TIME '25:61'", "error 140 \"25:61\" is not a valid time @1:6"},
      {u"TIMESTAMP '01.04.2014_12:30'", "lit17:01.04.2014_12:30"},
      {u"TIMESTAMP '2021-02-29 12:30'", "error 158 \"2021-02-29 12:30\" is not a valid timestamp @1:11"},
      {u"DATE 5", "error 56 \"<string>\" expected but \"5\" found @1:6"},
      {u"'It''s'", "lit1:It's"},
      // Names and parameters.
      {u"[C:\\db\\T.dat].F", "col:T.F"},
      {u"T.F", "col:T.F"},
      {u"\"x y\".\"z\"", "col:x y.z"},
      {u"$Nev", "col:Nev"},
      {u":Kezd", "par:Kezd"},
      {u"T.", "error 56 \"<name of table, index, column etc.>\" expected but \"<end of statement>\" found @1:3"},
      // Functions.
      {u"COUNT(*)", "fn10(lit16:1)"},
      {u"COUNT(a)", "fn10(col:a)"},
      {u"ROUND(x)", "error 56 \",\" expected but \")\" found @1:8"},
      {u"ABS(1, 2)", "error 56 \")\" expected but \",\" found @1:6"},
      {u"NOW", "fn53()"},
      {u"TODAY", "fn52()"},
      {u"STR(1, 2, 3, 4, 5, 6)", "fn49(lit20:1, lit20:2, lit20:3, lit20:4, lit20:5, lit20:6)"},
      {u"TRIM(s)", "fn30(col:s, lit18: )"},
      {u"TRIM(LEADING FROM s)", "fn31(col:s, lit18: )"},
      {u"TRIM(TRAILING 'x' FROM s)", "fn32(col:s, lit1:x)"},
      {u"TRIM(BOTH s)", "error 56 \"FROM\" expected but \"s\" found @1:11"},
      {u"TRIM(s FROM t)", "error 56 \")\" expected but \"FROM\" found @1:8"},
      {u"SUBSTRING(s FROM 2)", "fn28(col:s, lit20:2)"},
      {u"SUBSTRING(s FROM 2 FOR 3)", "fn28(col:s, lit20:2, lit20:3)"},
      {u"SUBSTRING(s FROM 2, 3)", "error 56 \"FOR\" expected but \",\" found @1:19"},
      {u"EXTRACT(year FROM d)", "fn15(col:d)"},
      {u"EXTRACT(WeekDayName FROM d)", "fn19(col:d)"},
      {u"EXTRACT(decade FROM d)", "error 50 Unknown identifier \"decade\" @1:9"},
      {u"CAST(a AS INTEGER)", "fn33(col:a)"},
      {u"CURRENTRECORDID(Irat)", "fn55(col:Irat)"},
      {u"CURRENTRECORDID('Irat')",
       "error 25 Syntax error in expression \"Argument to CurrentRecordId must be a table name literal\" @1:17"},
      {u"Year(d)", "fndata(col:d)"},
      {u"LeftStr(s, 2)", "fndata(col:s, lit20:2)"},
      {u"NewGuid", "fndata()"},
      // CASE.
      {u"CASE x WHEN 1 THEN 'a' ELSE 'b' END", "case[1/2]"},
      {u"CASE WHEN a = 1 THEN 1 WHEN a = 2 THEN 2 END", "case[2/2]"},
      {u"CASE x 1 THEN 2 END", "error 56 \"WHEN\" expected but \"1\" found @1:8"},
      {u"CASE WHEN a = 1 THEN 1", "error 56 \"END\" expected but \"<end of statement>\" found @1:23"},
      // Anything else.
      {u")", "error 56 \"<identifier>\" expected but \")\" found @1:1"},
      {u"a +", "error 56 \"<identifier>\" expected but \"<end of statement>\" found @1:4"},
  };
  for (const Row& r : rows) EXPECT_EQ(parseExpression(r.text), r.expected) << u8(r.text);
}

TEST(SqlGrammar, NamesBeforeADotReadAlikeAfterPlainNames) {
  // Names of SQL types, SQL functions and data functions keep their readings before a dot
  // however many plain names (column qualifiers) were read before them, first and again; the
  // plain ones are more than the parser remembers, so that the first ones are forgotten too.
  const char16_t* const named[] = {u"DATE.x", u"TIMESTAMP.x", u"ROUND.x", u"NOW.x", u"now.x",
                                   u"Year.x", u"YEAR.x", u"NewGuid.x", u"LeftStr.x"};
  std::vector<std::string> first;
  for (const char16_t* t : named) first.push_back(parseExpression(t));
  // Each of those is refused, while a plain name before a dot is a qualified column.
  for (std::size_t i = 0; i < first.size(); ++i)
    EXPECT_EQ(first[i].rfind("error ", 0), 0u) << u8(named[i]) << ": " << first[i];
  std::vector<std::string> plainFirst;
  for (int round = 0; round < 3; ++round) {
    for (int n = 0; n < 12; ++n) {
      const String q = u"Q" + String(1, static_cast<char16_t>(u'a' + n));
      const std::string got = parseExpression(q + u".x + " + q + u".y");
      EXPECT_EQ(got, "{col:" + u8(q) + ".x + col:" + u8(q) + ".y}");
    }
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(parseExpression(named[i]), first[i]) << u8(named[i]);
  }
}

TEST(SqlGrammar, CaseNodesHoldCopiesOfTheOperand) {
  TSqlParser p;
  p.SetStatementText(u"CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END");
  p.InitParsing(nullptr);
  auto e = p.ParseExpression();
  auto* c = dynamic_cast<TVuvSqlCaseOperation*>(e->Term()->Factor());
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->WhenCount(), 2);
  EXPECT_TRUE(c->HasElse());
  EXPECT_EQ(dump(c->GetWhenCondition(0)), "EQ(col:x, lit20:1)");
  EXPECT_EQ(dump(c->GetWhenCondition(1)), "EQ(col:x, lit20:2)");
  EXPECT_NE(c->GetWhenCondition(0)->BooleanTerm()->BooleanFactor()->ExpressionLeft(),
            c->GetWhenCondition(1)->BooleanTerm()->BooleanFactor()->ExpressionLeft());
  EXPECT_EQ(dump(c->GetThenExpression(2)), "lit1:c");
}

TEST(SqlGrammar, QuestionMarksAreNumberedOnceAcrossBacktracking) {
  // The parenthesised attempt fails at ">" and the text is read again as a predicate: the "?"
  // inside keeps its first number.
  EXPECT_EQ(parseCondition(u"(A + ?) > 5 AND B = ?", true), "AND(GT(({col:A + par:Param1}), lit20:5), EQ(col:B, par:Param2))");
  EXPECT_EQ(parseCondition(u"a = ? AND b = ?", true), "AND(EQ(col:a, par:Param1), EQ(col:b, par:Param2))");
  EXPECT_EQ(parseCondition(u"((? + 1) * ?) > (?)", true),
            "GT(((({par:Param1 + lit20:1}) * par:Param2)), (par:Param3))");
  EXPECT_EQ(parseCondition(u"a = ?"), "error 45 The character \"?\" is not allowed here @1:5");
}

TEST(SqlGrammar, NestingIsBoundedAtTheLevelThatWouldOpenOneTooMany) {
  auto nested = [](int Levels, const String& Inner) {
    return String(static_cast<size_t>(Levels), u'(') + Inner + String(static_cast<size_t>(Levels), u')');
  };
  EXPECT_EQ(parseExpression(nested(TSqlParser::kMaxNesting, u"1")).substr(0, 3), "(((");
  EXPECT_EQ(parseExpression(nested(TSqlParser::kMaxNesting + 1, u"1")),
            "error 25 Syntax error in expression \"(\" @1:" + std::to_string(TSqlParser::kMaxNesting + 1));
  // Conditions nest through their parentheses as well.
  EXPECT_EQ(parseCondition(nested(TSqlParser::kMaxNesting, u"a = 1")).substr(0, 3), "(((");
  EXPECT_EQ(parseCondition(nested(TSqlParser::kMaxNesting + 1, u"a = 1")).substr(0, 9), "error 25 ");
  // Function arguments and CASE count too.
  String calls;
  for (int i = 0; i <= TSqlParser::kMaxNesting; ++i) calls += u"ABS(";
  calls += u"1" + String(static_cast<size_t>(TSqlParser::kMaxNesting + 1), u')');
  EXPECT_EQ(parseExpression(calls).substr(0, 9), "error 25 ");
  // A long chain is no nesting.
  String chain = u"a = 0";
  for (int i = 1; i < 2000; ++i) chain += u" OR a = " + IntToStr(i);
  EXPECT_EQ(parseCondition(chain).substr(0, 3), "OR(");
}

TEST(SqlGrammar, ChainsAreBoundedByTheirLinksOnTheWayToEachToken) {
  // Elements joined by one operator, Links operators in all, with the column of the operator
  // that would add the link past the limit.
  auto chain = [](const String& First, const String& Op, const String& Element, int Links) {
    String text = First;
    for (int i = 0; i < Links; ++i) text += Op + Element;
    return text;
  };
  auto opColumn = [](const String& First, const String& Op, const String& Element, int Link) {
    return std::to_string(First.size() + static_cast<size_t>(Link) * (Op.size() + Element.size()) + 2);
  };
  const int limit = TSqlParser::kMaxChainLinks;
  struct Kind {
    bool condition;
    const char16_t* first;
    const char16_t* op;
    const char16_t* element;
    const char* prefix;  // the dump's start at the limit
    const char* token;   // the operator named by the error
  };
  for (const Kind& k : {Kind{true, u"a = 0", u" OR ", u"a = 1", "OR(", "OR"}, Kind{true, u"a = 0", u" AND ", u"a = 1", "AND(", "AND"},
                        Kind{false, u"a", u" + ", u"a", "{", "+"}, Kind{false, u"a", u" - ", u"a", "{", "-"},
                        Kind{false, u"a", u" * ", u"a", "(", "*"}, Kind{false, u"a", u" || ", u"a", "{", "||"}}) {
    auto parse = [&](const String& Text) { return k.condition ? parseCondition(Text) : parseExpression(Text); };
    EXPECT_EQ(parse(chain(k.first, k.op, k.element, limit)).substr(0, std::string(k.prefix).size()), k.prefix) << k.token;
    // One link more, or far more, is refused at the operator that goes past the limit.
    const std::string refused = "error 25 Syntax error in expression \"" + std::string(k.token) + "\" @1:" +
                                opColumn(k.first, k.op, k.element, limit);
    EXPECT_EQ(parse(chain(k.first, k.op, k.element, limit + 1)), refused);
    EXPECT_EQ(parse(chain(k.first, k.op, k.element, 4 * limit)), refused);
  }
  // Links of chains inside one another count together (the outer chain's link to the "(" is
  // open while the inner chain is read); chains side by side each on their own.
  const String half = chain(u"a = 0", u" OR ", u"a = 1", limit / 2);
  EXPECT_EQ(parseCondition(half + u" OR (" + chain(u"a = 0", u" OR ", u"a = 1", limit / 2 - 1) + u")").substr(0, 3),
            "OR(");
  EXPECT_EQ(parseCondition(half + u" OR (" + half + u")").substr(0, 9), "error 25 ");
  const String nearly = chain(u"a = 0", u" OR ", u"a = 1", limit - 1);
  EXPECT_EQ(parseCondition(u"(" + nearly + u") AND (" + nearly + u")").substr(0, 4), "AND(");
  String sums = chain(u"a", u" + ", u"a", limit);
  EXPECT_EQ(parseCondition(sums + u" = " + sums).substr(0, 3), "EQ(");
}

TEST(SqlGrammar, ParenthesesThatFailAsConditionsAreTriedOnce) {
  // Each "(" below first looks like a condition; read naively, every level would be tried twice
  // over, which doubles per level. Here each is tried once and the text reads.
  String text;
  const int levels = 60;
  for (int i = 0; i < levels; ++i) text += u"(CASE WHEN (";
  text += u"a = 1";
  for (int i = 0; i < levels; ++i) text += u") THEN 1 END + 1) > 0";
  const std::string tree = parseCondition(text);
  EXPECT_EQ(tree.substr(0, 3), "GT(") << tree.substr(0, 200);
}

TEST(SqlGrammar, DeepParenthesesReadAsExpressionsGiveWhatOneLevelGives) {
  // Every "(" below is first tried as a condition and then read as an expression; the
  // expressions read inside are taken over (or their errors repeated) instead of being read
  // again per level, which must give the tree, the "?" numbers and the error of a plain read.
  auto nested = [](int Levels, const String& Inner) {
    return String(static_cast<size_t>(Levels), u'(') + Inner + String(static_cast<size_t>(Levels), u')');
  };
  for (const int levels : {1, 3, 40, 200}) {
    const std::string open(static_cast<size_t>(levels), '('), close(static_cast<size_t>(levels), ')');
    EXPECT_EQ(parseCondition(nested(levels, u"a + 1") + u" > 0"), "GT(" + open + "{col:a + lit20:1}" + close + ", lit20:0)")
        << levels;
    // An expression that fails inside: the error of its first read, at the "(" after i.
    EXPECT_EQ(parseCondition(nested(levels, u"i(1)") + u" > 0"),
              "error 56 \")\" expected but \"(\" found @1:" + std::to_string(levels + 2))
        << levels;
    // An expression with no comparison at any level.
    EXPECT_EQ(parseCondition(nested(levels, u"1")),
              "error 56 \"=\" expected but \"<end of statement>\" found @1:" + std::to_string(2 * levels + 2))
        << levels;
  }
}

TEST(SqlGrammar, IntegerConversionsAreParseErrorsAtTheToken) {
  struct Case {
    const char16_t* text;
    const char* expected;
  } cases[] = {
      {u"SELECT TOP 1.5 a FROM T", "error 25 Syntax error in expression \"1.5\" @1:12"},
      {u"SELECT TOP 99999999999 a FROM T", "error 25 Syntax error in expression \"99999999999\" @1:12"},
      {u"SELECT TOP x a FROM T", "error 56 \"<number>\" expected but \"x\" found @1:12"},
      {u"SELECT CAST(a AS VARCHAR(3000000000)) FROM T", "error 25 Syntax error in expression \"3000000000\" @1:26"},
      {u"SELECT CAST(a AS VARCHAR(x)) FROM T", "error 56 \"<number>\" expected but \"x\" found @1:26"},
  };
  for (const Case& c : cases) {
    TSqlParser p;
    p.SetStatementText(c.text);
    std::string got = "no error";
    try {
      p.ParseFirstStatement(nullptr);
    } catch (const ESqlParser& e) {
      got = errorText(e);
    }
    EXPECT_EQ(got, c.expected) << u8(c.text);
  }
}

TEST(SqlGrammar, LocalFormatsReadTheDecimalSeparator) {
  const char16_t saved = FormatSettings().DecimalSeparator;
  FormatSettings().DecimalSeparator = u',';
  TSqlParser p;
  p.SetAllowLocalFormats(true);
  p.SetStatementText(u"a = 1,5");
  auto c = p.ParseCondition(nullptr);
  FormatSettings().DecimalSeparator = saved;
  EXPECT_EQ(dump(c.get()), "EQ(col:a, lit3:1.5)");
}

TEST(SqlGrammar, DataTypes) {
  struct Case {
    const char16_t* text;
    TVuvSqlType type;
    int size;
    int precision;
    const char* param;
    bool mayBeNull;
  } cases[] = {
      {u"VARCHAR(40) COLLATE German NOT NULL", sqlVarChar, 40, 0, "German", false},
      {u"WCHAR(5)", sqlWChar, 5, 0, "", true},
      {u"DOUBLE PRECISION(2)", sqlDouble, 0, 2, "", true},
      {u"DECIMAL(1.5)", sqlDouble, 0, 4, "", true},
      {u"REAL", sqlDouble, 0, 4, "", true},
      {u"TIME(3) NOT NULL", sqlTime, 0, 3, "", false},
      {u"AUTOINC('[Name]', 2) UNIQUE", sqlAutoInc, 0, 2, "[Name]", true},
      {u"AUTOINC(3)", sqlAutoInc, 0, 3, "", false},
      {u"AUTOINC NOT NULL", sqlAutoInc, 0, 1, "", false},
      {u"LINK(Partner)", sqlLink, 0, 0, "Partner", true},
      {u"RELATION(\"Irat T\")", sqlRelation, 0, 0, "Irat T", true},
      {u"ENUM(piros zold, kek)", sqlEnum, 0, 0, "piros,zold,kek", true},
      {u"GUID", sqlGuid, 0, 0, "", true},
      {u"INTEGER NOT NULL", sqlInteger, 0, 0, "", false},
  };
  for (const Case& c : cases) {
    TSqlParser p;
    p.SetStatementText(c.text);
    p.InitParsing(nullptr);
    auto d = p.ParseDataType();
    p.ParseEnd();
    EXPECT_EQ(d->SqlType(), c.type) << u8(c.text);
    EXPECT_EQ(d->Size(), c.size) << u8(c.text);
    EXPECT_EQ(d->Precision(), c.precision) << u8(c.text);
    EXPECT_EQ(u8(d->StringParam()), c.param) << u8(c.text);
    EXPECT_EQ(d->MayBeNull(), c.mayBeNull) << u8(c.text);
  }
  struct Bad {
    const char16_t* text;
    const char* expected;
  } bad[] = {
      {u"VARCHAR NOT NULL", "error 56 \"(\" expected but \"NOT\" found @1:9"},
      {u"NUMBER", "error 56 \"<data type>\" expected but \"NUMBER\" found @1:1"},
      {u"'x'", "error 56 \"<identifier>\" expected but \"x\" found @1:1"},
      {u"AUTOINC(x)", "error 56 \"<string>\" expected but \"x\" found @1:9"},
      {u"TIME(1.5)", "error 56 \"<number>\" expected but \"1.5\" found @1:6"},
      {u"LINK(1)", "error 56 \"<identifier>\" expected but \"1\" found @1:6"},
  };
  for (const Bad& b : bad) {
    TSqlParser p;
    p.SetStatementText(b.text);
    std::string got = "no error";
    try {
      p.InitParsing(nullptr);
      p.ParseDataType();
    } catch (const ESqlParser& e) {
      got = errorText(e);
    }
    EXPECT_EQ(got, b.expected) << u8(b.text);
  }
}

TEST(SqlGrammar, ColumnDefinitions) {
  TSqlParser p;
  p.SetStatementText(u"Ossz DOUBLE SET Ar * Db");
  p.InitParsing(nullptr);
  auto d = p.ParseColumnDefinition();
  EXPECT_EQ(u8(d->ColumnName()), "Ossz");
  EXPECT_FALSE(d->ExpressionIsDefault());
  EXPECT_EQ(dump(d->Expression()), "(col:Ar * col:Db)");
  p.SetStatementText(u"'Allapot' CHAR(1) DEFAULT 'N'");
  p.InitParsing(nullptr);
  d = p.ParseColumnDefinition();
  EXPECT_EQ(u8(d->ColumnName()), "Allapot");
  EXPECT_TRUE(d->ExpressionIsDefault());
  EXPECT_EQ(dump(d->Expression()), "lit1:N");
}

TEST(SqlGrammar, ParseParameterReadsOneFactor) {
  TSqlParser p;
  p.SetStatementText(u"-:Kezd + 1");
  auto f = p.ParseParameter();
  EXPECT_EQ(dump(f.get()), "-par:Kezd");
  EXPECT_EQ(p.LastTokenType(), sqltPlus);
}

TEST(SqlGrammar, NestedCallsWriteTheirTextsOnce) {
  // Each call writes its argument's text once; written twice per level, 200 levels would never
  // finish.
  const int levels = 200;
  String text;
  for (int i = 0; i < levels; ++i) text += u"ABS(";
  text += u"N";
  for (int i = 0; i < levels; ++i) text += u")";
  TSqlParser p;
  p.SetStatementText(text);
  p.InitParsing(nullptr);
  auto e = p.ParseExpression();
  String expected;
  for (int i = 0; i < levels; ++i) expected += u"ABS(";
  expected += u"[N]";
  for (int i = 0; i < levels; ++i) expected += u")";
  EXPECT_EQ(u8(e->SqlText()), u8(expected));
  EXPECT_EQ(u8(e->TplText()).size(), static_cast<std::size_t>(levels) * 5 + 4);
}
