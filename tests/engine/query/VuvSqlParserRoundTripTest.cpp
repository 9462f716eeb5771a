// The SQL text of a parsed tree reads back as the same tree: parse, SqlText, parse again gives
// the same text, and the two conditions select the same rows of a table with nulls.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/query/VuvExpression.h"
#include "engine/query/VuvSqlCommand.h"
#include "engine/query/VuvSqlParser.h"
#include "tests/engine/query/ExpressionFixture.h"
#include "tests/engine/query/SqlParseDump.h"
#include "tests/engine/query/SqlTextGenerator.h"

namespace {

using exprtest::ExprFixture;

// Reads Text as a whole filter: ParseFilterEnd refuses what is left after the condition, except
// one ";". The parser is gone when the function returns, so the callers work with the tree alone.
// Read errors pass through, which lets checkCondition tell which of its two reads failed.
std::unique_ptr<TVuvSearchCondition> readCondition(const String& Text) {
  TSqlParser p;
  p.SetStatementText(Text);
  auto c = p.ParseCondition(nullptr);
  p.ParseFilterEnd();
  return c;
}

// The texts of every statement of Text, joined by "; ".
String statementTexts(const String& Text) {
  TSqlParser p;
  p.SetStatementText(Text);
  String out;
  // A null command ends the loop. "DELETE FROM T; SELECT * FROM T" gives two commands, and the ";
  // " put between their texts is itself a separator the parser reads, so the result can be fed
  // back into this function.
  for (auto c = p.ParseFirstStatement(nullptr); c; c = p.ParseNextStatement(nullptr)) {
    if (!out.empty()) out += u"; ";
    out += c->SqlText();
  }
  return out;
}

class SqlRoundTrip : public ExprFixture {
 protected:
  void SetUp() override {
    ExprFixture::SetUp();
    // 40 rows; every column is null somewhere.
    const char16_t* names[] = {u"alma", u"Győr", u"a b", u"It's", u"%x", u"", u"ALMA", u"őz"};
    for (int i = 0; i < 40; ++i) {
      const String n = IntToStr(i);
      // The empty values come at a different period in each column, so one row mixes empty and
      // filled ones: i = 4 has no N and no OK, but X = 4, S = 12 and F = 4.25. Y runs from 20 down
      // to -19, which gives comparisons both signs and zero. The day stays within 1 to 28 and the
      // month within 1 to 9, so each date exists and the fixed "0" before the month is right: i =
      // 28 gives 1.02.2014.
      add({{u"N", i % 9 == 4 ? String() : n},
           {u"X", i % 7 == 0 ? String() : IntToStr(i % 13)},
           {u"Y", IntToStr(20 - i)},
           {u"S", i % 5 == 0 ? String() : IntToStr(i * 3)},
           {u"F", i % 6 == 0 ? String() : IntToStr(i) + u".25"},
           {u"OK", i % 4 == 0 ? String() : (i % 3 ? u"True" : u"False")},
           {u"DAT", i % 8 == 0 ? String() : IntToStr(1 + i % 28) + u".0" + IntToStr(1 + i % 9) + u".2014"},
           {u"NEV", names[i % 8]},
           {u"ISZ", u"I-" + n},
           {u"W", i % 3 ? String(u"Võru") : String(u"Ωmega")},
           {u"BIG", IntToStr(i * 1000000)}});
    }
  }

  // The rows the condition selects, or the engine error its preparation raises.
  std::string rows(TVuvSearchCondition& C) {
    // Errors become strings so that two conditions failing alike compare as equal. The comma after
    // each number keeps rows 1 and 2 ("1,2,") apart from row 12 ("12,"); an empty string means
    // that no row was selected.
    try {
      std::string s;
      for (std::int64_t n : selected(C)) s += std::to_string(n) + ",";
      return s;
    } catch (const EVuvEngine& e) {
      return "error " + std::to_string(e.Code());
    } catch (const Exception& e) {
      return "raised " + sqltest::u8(e.Message());
    }
  }

  // Text itself is not compared with what SqlText writes, because the writer has its own form,
  // such as [N] for N. Only the first and the second written text must agree. FAIL returns from
  // this method alone, so a caller's loop goes on with its next text.
  void checkCondition(const String& Text) {
    SCOPED_TRACE(sqltest::u8(Text));
    std::unique_ptr<TVuvSearchCondition> first;
    try {
      first = readCondition(Text);
    } catch (const EVuvEngine& e) {
      FAIL() << "not read: " << sqltest::u8(e.Message());
    }
    const String text = first->SqlText();
    std::unique_ptr<TVuvSearchCondition> second;
    try {
      second = readCondition(text);
    } catch (const EVuvEngine& e) {
      FAIL() << "its text is not read: " << sqltest::u8(text) << ": " << sqltest::u8(e.Message());
    }
    EXPECT_EQ(sqltest::u8(second->SqlText()), sqltest::u8(text));
    // Equal texts are not enough: if SqlText dropped part of the condition, the shortened text
    // would still read back as itself. Comparing the rows of both trees shows such a loss.
    const std::string selectedRows = rows(*first);
    EXPECT_EQ(rows(*second), selectedRows) << sqltest::u8(text);
    // rfind with position 0 tests for a prefix. A condition that selects no row gives an empty
    // string and still counts as run.
    if (selectedRows.rfind("error", 0) != 0 && selectedRows.rfind("raised", 0) != 0) ++evaluated_;
  }

  // Starts at 0 for each test, since gtest builds a new fixture object every time.
  int evaluated_ = 0;  // conditions that prepared and ran over the rows
};

TEST_F(SqlRoundTrip, TheTestTextsReadBackAsTheSameTextAndRows) {
  const char16_t* texts[] = {
      u"ISZ = 'ABC'", u"NEV = 'Győr'", u"NEV = 'Võru'", u"W = 'Ωmega'",
      u"\"DAT\" = '01.04.2014' and OK <> 'true'", u"ISZ <> '' and N > 1",
      u"N != 1 OR X <= 2 OR Y >= 3", u"N < 1 AND X > 2 OR Y = 3", u"NEV HAS 'x'",
      u"N NOT BETWEEN 1 AND 5", u"N IS NOT NULL", u"NOT N IS NOT NULL", u"NOT NEV NOT LIKE 'a%'",
      u"NEV LIKE 'a!%' ESCAPE '!'", u"N IN (1, 2, 3)", u"N NOT IN (4)", u"(N > 3)", u"(N + X) > 3",
      u"((N + X) * Y) > 10", u"NOT (N = 1 OR X = 2)", u"((N = 1))", u"OK = TRUE",
      u"N - X - Y > 0", u"N - X + Y > 0", u"N + X - Y > 0", u"N / 2 / 3 > 0", u"N * 2 DIV 3 MOD 4 % 5 > 0",
      u"NEV || ISZ = 'x'", u"-N < 0", u"+1 = 1", u"1 - -N > 0", u"-(-N) > 0",
      u"-CASE WHEN N = 1 THEN 2 END < 0", u"F > 1.5", u"F > 1e3", u"\"DAT\" = 01.04.2014",
      u"\"DAT\" = DATE '01.04.2014'", u"NEV = 'It''s'", u"Adat.N = 1", u"\"N\" = 1", u"$N = 1",
      u"COUNT(*) > 0", u"ROUND(F, 1) > 0", u"ABS(N) > 0", u"TRIM(NEV) = 'x'",
      u"TRIM(LEADING FROM NEV) = 'x'", u"TRIM(TRAILING 'x' FROM NEV) = 'x'", u"RTRIM(NEV) = 'x'",
      u"LTRIM(NEV, ISZ) = 'x'", u"SUBSTRING(NEV FROM 2) = 'x'", u"SUBSTRING(NEV FROM 2 FOR 3) = 'x'",
      u"EXTRACT(year FROM \"DAT\") = 2014", u"CAST(N AS INTEGER) = 1", u"Year(\"DAT\") = 2014", u"LeftStr(NEV, 2) = 'al'",
      u"CASE N WHEN 1 THEN 'a' ELSE 'b' END = 'a'", u"CASE WHEN N = 1 THEN 1 WHEN N = 2 THEN 2 END = 1",
      u"N = 1;", u"\"DAT\" > TODAY", u"UPPER(NEV) = 'ALMA'",
  };
  // The count is not checked here, so a text whose evaluation raises an error passes as long as
  // both trees raise the same one.
  for (const char16_t* t : texts) checkCondition(t);
}

TEST_F(SqlRoundTrip, GeneratedConditionsReadBackAsTheSameTextAndRows) {
  sqltest::TextGenerator generator(2024);
  for (int i = 0; i < 1000; ++i) checkCondition(generator.condition());
  // Most of them run (the others meet a type or value error, the same on both sides).
  std::printf("generated conditions that ran over the rows: %d of 1000\n", evaluated_);
  // Without this bound the test could pass with nearly every condition failing alike on both
  // sides, comparing no rows at all.
  EXPECT_GT(evaluated_, 500);
}

// Statements are compared by text only; nothing is run, so no table is needed.
TEST(SqlStatementRoundTrip, StatementsReadBackAsTheSameText) {
  const char16_t* texts[] = {
      u"SELECT F, COUNT(F) as CF FROM T GROUP BY F",
      u"SELECT * FROM T WHERE (F >= :Kezd) AND (F <= :Zar) GROUP BY F",
      u"SELECT a FROM A JOIN B ON A.x = B.x UNION SELECT a FROM C",
      u"SELECT TOP 3 DISTINCT T.*, a.b lbl FROM T LEFT OUTER JOIN U ON T.x = U.x ORDER BY 1 DESC, a.b",
      u"DELETE FROM T; SELECT * FROM T",
      u"INSERT INTO T (a, b) VALUES (1, 'x')",
      u"INSERT INTO T VALUES (1, 2, 3)",
      u"INSERT INTO T SELECT * FROM U",
      u"UPDATE T SET a = 1, b = (SELECT MAX(b) FROM U) WHERE c IS NULL",
      u"SELECT a FROM T WHERE EXISTS (SELECT * FROM U WHERE U.a = T.a)",
      u"SELECT a FROM T WHERE a > ALL (SELECT b FROM U) AND a IN (SELECT c FROM V)",
      u"DELETE FROM T WHERE a < (SELECT AVG(b) FROM U WHERE U.c = T.c) OR NOT a = (SELECT MIN(b) FROM U)",
      u"TABLE T EXCEPT CORRESPONDING BY (a, T.b) TABLE U",
  };
  for (const char16_t* t : texts) {
    SCOPED_TRACE(sqltest::u8(t));
    const String first = statementTexts(t);
    EXPECT_EQ(sqltest::u8(statementTexts(first)), sqltest::u8(first));
  }
  sqltest::TextGenerator generator(77);
  for (int i = 0; i < 1000; ++i) {
    const String text = generator.statement();
    SCOPED_TRACE(sqltest::u8(text));
    // Declared outside the try blocks because the second one reads it back and its failure message
    // prints it.
    String first;
    try {
      first = statementTexts(text);
    } catch (const EVuvEngine& e) {
      // Here FAIL leaves the test body itself, so the first statement that cannot be read ends the
      // run over the generated ones.
      FAIL() << "not read: " << sqltest::u8(e.Message());
    }
    try {
      // The second read happens while the arguments of EXPECT_EQ are evaluated, so its exception
      // reaches the catch below, which reports the written text that was refused.
      EXPECT_EQ(sqltest::u8(statementTexts(first)), sqltest::u8(first));
    } catch (const EVuvEngine& e) {
      FAIL() << "its text is not read: " << sqltest::u8(first) << ": " << sqltest::u8(e.Message());
    }
  }
}

}  // namespace
