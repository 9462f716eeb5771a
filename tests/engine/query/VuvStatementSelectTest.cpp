// SELECT statements run over real tables: result columns and their names, joins and their
// order, index ranges, parameters, sub-queries, table references and the grouping check.

#include <algorithm>
#include <filesystem>

#include "engine/query/VuvSqlParser.h"
#include "tests/engine/query/SelectFixture.h"

using namespace selecttest;
using VuvStatement::TVuvQuery;

namespace {

class SelectTest : public SelectFixture {
 protected:
  void SetUp() override {
    SelectFixture::SetUp();
    if (HasFatalFailure()) return;
    a_ = makeIntTable(u"A", {u"K", u"Y"}, {{u"AY", u"Y"}});
    b_ = makeIntTable(u"B", {u"K", u"V"}, {{u"BK", u"K"}});
    for (auto [k, y] : {std::pair{1, 1}, {2, 0}, {3, 1}, {4, 0}}) add({{u"K", num(k)}, {u"Y", num(y)}}, a_);
    for (auto [k, v] : {std::pair{1, 10}, {1, 11}, {3, 30}, {5, 50}}) add({{u"K", num(k)}, {u"V", num(v)}}, b_);
  }
  static String num(int V) { return rtl::fromUtf8(std::to_string(V)); }
  TVuvQuery* query() { return dynamic_cast<TVuvQuery*>(stmt_->Commands()->GetCommand(0)); }
  // Runs a write statement of its own, beside the one under test, that changes one row.
  void changeOneRow(const String& Text) {
    TVuvStatement change(catalog_.get());
    ASSERT_EQ(change.SetText(Text), 0) << lastError();
    ASSERT_EQ(change.Prepare(), 0) << lastError();
    ASSERT_EQ(change.Execute(), 1) << lastError();
  }

  TVuvRltnIdx a_ = 0, b_ = 0;
};

}  // namespace

TEST_F(SelectTest, OneTableWithWhereAndOrderBy) {
  ASSERT_EQ(run(u"SELECT K, Y FROM A WHERE K > 1 ORDER BY K DESC"), 0) << lastError();
  EXPECT_EQ(resultRows(), (Rows{{"4", "0"}, {"3", "1"}, {"2", "0"}}));
  EXPECT_EQ(columnNames(), (std::vector<std::string>{"K", "Y"}));
}

TEST_F(SelectTest, JoinsOfEveryKind) {
  struct Case {
    const char16_t* text;
    Rows rows;
  };
  const Case cases[] = {
      {u"SELECT A.K, B.V FROM A INNER JOIN B ON A.K = B.K ORDER BY B.V", {{"1", "10"}, {"1", "11"}, {"3", "30"}}},
      {u"SELECT A.K, B.V FROM A, B WHERE A.K = B.K ORDER BY B.V", {{"1", "10"}, {"1", "11"}, {"3", "30"}}},
      {u"SELECT A.K, B.V FROM A LEFT OUTER JOIN B ON A.K = B.K ORDER BY A.K, B.V",
       {{"1", "10"}, {"1", "11"}, {"2", "NULL"}, {"3", "30"}, {"4", "NULL"}}},
      {u"SELECT A.K, B.V FROM A RIGHT OUTER JOIN B ON A.K = B.K ORDER BY B.V",
       {{"1", "10"}, {"1", "11"}, {"3", "30"}, {"NULL", "50"}}},
      {u"SELECT A.K, B.V FROM A FULL OUTER JOIN B ON A.K = B.K ORDER BY A.K, B.V",
       {{"NULL", "50"}, {"1", "10"}, {"1", "11"}, {"2", "NULL"}, {"3", "30"}, {"4", "NULL"}}},
      {u"SELECT A.K, B.K FROM A CROSS JOIN B WHERE A.K = 4 AND B.V > 20 ORDER BY B.K", {{"4", "3"}, {"4", "5"}}},
      // The outer join's ON condition names the left side: A's other rows stay.
      {u"SELECT A.K, B.V FROM A LEFT OUTER JOIN B ON A.K = B.K AND A.Y = 1 ORDER BY A.K, B.V",
       {{"1", "10"}, {"1", "11"}, {"2", "NULL"}, {"3", "30"}, {"4", "NULL"}}},
      {u"SELECT A.K, B.V FROM B RIGHT OUTER JOIN A ON A.K = B.K AND A.Y = 1 ORDER BY A.K, B.V",
       {{"1", "10"}, {"1", "11"}, {"2", "NULL"}, {"3", "30"}, {"4", "NULL"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.text));
    ASSERT_EQ(run(c.text), 0) << lastError();
    EXPECT_EQ(resultRows(), c.rows);
  }
}

TEST_F(SelectTest, StarOverTwoTablesNamesRepeatedColumnsUniquely) {
  ASSERT_EQ(run(u"SELECT * FROM A, B WHERE A.K = 3 AND B.K = 3"), 0) << lastError();
  EXPECT_EQ(columnNames(), (std::vector<std::string>{"K", "Y", "K_1", "V"}));
  EXPECT_EQ(resultRows(), (Rows{{"3", "1", "3", "30"}}));
  ASSERT_EQ(run(u"SELECT K, K, K + 1, K + 1 FROM A WHERE K = 2"), 0) << lastError();
  EXPECT_EQ(columnNames(), (std::vector<std::string>{"K", "K_1", "[K] + 1", "[K] + 1_1"}));
  EXPECT_EQ(resultRows(), (Rows{{"2", "2", "3", "3"}}));
}

TEST_F(SelectTest, RepeatedNamesTakeTheFirstSuffixNoColumnHasYet) {
  // A label that already holds a suffix is passed over; names compare as names do (any case).
  ASSERT_EQ(run(u"SELECT K, Y AS K_2, K, K, Y AS k_4, K FROM A WHERE K = 2"), 0) << lastError();
  EXPECT_EQ(columnNames(), (std::vector<std::string>{"K", "K_2", "K_1", "K_3", "k_4", "K_5"}));
  // A forty-character name makes room for its suffix.
  const std::string forty(40, 'N');
  ASSERT_EQ(run(u"SELECT K AS " + rtl::fromUtf8(forty) + u", Y AS " + rtl::fromUtf8(forty) + u" FROM A WHERE K = 2"), 0)
      << lastError();
  EXPECT_EQ(columnNames(), (std::vector<std::string>{forty, forty.substr(0, 38) + "_1"}));
  // Many columns of one name: each gets the next suffix.
  String text = u"SELECT K";
  for (int i = 1; i < 600; ++i) text += u", K";
  ASSERT_EQ(run(text + u" FROM A WHERE K = 2"), 0) << lastError();
  const auto names = columnNames();
  ASSERT_EQ(names.size(), 600u);
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(names[i], i == 0 ? std::string("K") : "K_" + std::to_string(i));
}

TEST_F(SelectTest, AnUnlabelledExpressionIsNamedByItsFirstFortyCharacters) {
  ASSERT_EQ(run(u"SELECT K + 1000000000 + 2000000000 + 3000000000 + 4000000000, Y AS Ipszilon FROM A WHERE K = 1"), 0)
      << lastError();
  const auto names = columnNames();
  ASSERT_EQ(names.size(), 2u);
  const std::string text = "[K] + 1000000000 + 2000000000 + 3000000000 + 4000000000";
  EXPECT_EQ(names[0], text.substr(0, 40));
  EXPECT_EQ(names[0].size(), 40u);
  EXPECT_EQ(names[1], "Ipszilon");
}

TEST_F(SelectTest, ChainsUpToTheirLimitAreCalculatedAndLongerOnesRefused) {
  const int links = TSqlParser::kMaxChainLinks;
  // K - K + K - K ... with every link, its value on K = 3 worked out here.
  String sum = u"K";
  int expected = 3;
  for (int i = 0; i < links; ++i) {
    const bool minus = i % 3 == 0;
    sum += minus ? u" - K" : u" + K";
    expected += minus ? -3 : 3;
  }
  String product = u"K", whereOr = u"K = 100";
  for (int i = 0; i < links; ++i) {
    product += u" * 1";
    whereOr += i + 1 == links ? String(u" OR K = 2") : u" OR K = " + num(100 + i);
  }
  ASSERT_EQ(run(u"SELECT " + sum + u", " + product + u" FROM A WHERE K = 3"), 0) << lastError();
  EXPECT_EQ(resultRows(), (Rows{{std::to_string(expected), "3"}}));
  ASSERT_EQ(run(u"SELECT K FROM A WHERE " + whereOr), 0) << lastError();
  EXPECT_EQ(resultRows(), (Rows{{"2"}}));

  // Far longer chains (each link one call deeper in every walk of the tree) are refused as a
  // syntax error, in the select list and in WHERE, and the statement works on afterwards.
  String longSum = u"K", longOr = u"K = 0";
  for (int i = 0; i < 50 * links; ++i) {
    longSum += u" + K";
    longOr += u" OR K = 1";
  }
  for (const String& text : {u"SELECT " + longSum + u" FROM A", u"SELECT K FROM A WHERE " + longOr,
                             u"SELECT K FROM A WHERE K = " + longSum}) {
    EXPECT_LT(run(text), 0);
    EXPECT_NE(lastError().find("Syntax error in expression"), std::string::npos) << lastError();
  }
  ASSERT_EQ(run(u"SELECT K FROM A WHERE K = 1"), 0) << lastError();
  EXPECT_EQ(resultRows(), (Rows{{"1"}}));
}

TEST_F(SelectTest, ANullElementIsANullableIntegerColumn) {
  ASSERT_EQ(run(u"SELECT NULL, K FROM A WHERE K < 3 ORDER BY K"), 0) << lastError();
  EXPECT_EQ(result()->GetColumnDef(1)->ColumnType(), ctInteger);
  EXPECT_TRUE(result()->GetColumnDef(1)->Nullable());
  EXPECT_EQ(resultRows(), (Rows{{"NULL", "1"}, {"NULL", "2"}}));
}

// A calculated column whose calculation fails for a row reads null in that row, the error
// recorded, also where the expression's own type takes no nulls (literals alone): a date past
// the last one, a whole number past 64 bits, a division by zero.
TEST_F(SelectTest, ACalculatedColumnThatFailsReadsNullEvenOfATypeWithoutNulls) {
  struct Case {
    const char16_t* text;
    std::int16_t error;
  };
  const Case cases[] = {
      {u"SELECT K, DATE '31.12.9999' + 1 FROM A WHERE K = 1", engine::errValueOutOfRange},
      {u"SELECT K, 9223372036854775807 + 1 FROM A WHERE K = 1", engine::errValueExceedsRange},
      {u"SELECT K, 7 DIV 0 FROM A WHERE K = 1", engine::errDivisionByZero},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.text));
    services_.SetLastError(0);
    ASSERT_EQ(run(c.text), 0) << lastError();
    EXPECT_EQ(resultRows(), (Rows{{"1", "NULL"}}));
    EXPECT_EQ(services_.LastErrorCode(), c.error) << lastError();
  }
}

TEST_F(SelectTest, ParametersTakeNewValuesAtEachExecution) {
  ASSERT_EQ(stmt_->AddParameter(u"Kezd", ctInteger, 0), 0);
  ASSERT_EQ(stmt_->AddParameter(u"Zar", ctInteger, 0), 0);
  ASSERT_EQ(stmt_->SetParamValue(u"Kezd", u"1", 1), 0);
  ASSERT_EQ(stmt_->SetParamValue(u"Zar", u"2", 1), 0);
  ASSERT_EQ(stmt_->SetText(u"SELECT A.K, B.V FROM A, B WHERE A.K = B.K AND B.K BETWEEN :Kezd AND :Zar ORDER BY B.V"), 0);
  ASSERT_EQ(stmt_->Prepare(), 0) << lastError();
  ASSERT_EQ(stmt_->Execute(), 0) << lastError();
  EXPECT_EQ(resultRows(), (Rows{{"1", "10"}, {"1", "11"}}));
  ASSERT_EQ(stmt_->SetParamValue(u"Kezd", u"3", 1), 0);
  ASSERT_EQ(stmt_->SetParamValue(u"Zar", u"9", 1), 0);
  ASSERT_EQ(stmt_->Execute(), 0) << lastError();
  EXPECT_EQ(resultRows(), (Rows{{"3", "30"}}));
  ASSERT_EQ(stmt_->SetParamValue(u"Kezd", nullptr, -1), 0);
  ASSERT_EQ(stmt_->Execute(), 0) << lastError();
  EXPECT_EQ(resultRows(), Rows{});
}

TEST_F(SelectTest, ParametersReachedThroughNodesOfEveryKindTakeTheirValues) {
  // Each parameter sits under nodes of other kinds (a term, a function's argument, a
  // parenthesised expression, a CASE, a condition): every one takes the statement's value,
  // in this statement and in the next one prepared on the thread.
  ASSERT_EQ(stmt_->AddParameter(u"P", ctInteger, 0), 0);
  ASSERT_EQ(stmt_->AddParameter(u"Q", ctInteger, 0), 0);
  ASSERT_EQ(stmt_->SetParamValue(u"P", u"10", 2), 0);
  ASSERT_EQ(stmt_->SetParamValue(u"Q", u"3", 1), 0);
  ASSERT_EQ(stmt_->SetText(u"SELECT K, Y FROM A WHERE (K + :Q) > :P - 5 AND ABS(K - :Q) < 2 AND "
                           u"CASE WHEN K = :Q THEN :P ELSE 10 END = 10 ORDER BY K"),
            0);
  ASSERT_EQ(stmt_->Prepare(), 0) << lastError();
  ASSERT_EQ(stmt_->Execute(), 0) << lastError();
  EXPECT_EQ(resultRows(), (Rows{{"3", "1"}, {"4", "0"}}));
  ASSERT_EQ(stmt_->SetParamValue(u"P", u"9", 1), 0);
  ASSERT_EQ(stmt_->Execute(), 0) << lastError();
  // K + 3 > 4, |K - 3| < 2, and K = 3 now reads 9 in the CASE.
  EXPECT_EQ(resultRows(), (Rows{{"2", "0"}, {"4", "0"}}));
  ASSERT_EQ(stmt_->SetParamValue(u"P", u"10", 2), 0);
  ASSERT_EQ(stmt_->SetText(u"SELECT B.V FROM B WHERE B.K = :Q OR B.V = :P * 5"), 0);
  ASSERT_EQ(stmt_->Prepare(), 0) << lastError();
  ASSERT_EQ(stmt_->Execute(), 0) << lastError();
  EXPECT_EQ(resultRows(), (Rows{{"30"}, {"50"}}));
}

// A preparation gives a parameter the type of the column it is compared with; a new text
// puts the parameter back to its own type (its declaration's, none for an untyped one), so
// that the values set for the new text, and its preparation, never read the type the text
// before gave it.
TEST_F(SelectTest, ANewTextTypesItsParametersAfresh) {
  add({{u"N", u"1"}, {u"NEV", u"alma"}, {u"DAT", u"2.3.2021"}}, rltn_);
  add({{u"N", u"2"}, {u"NEV", u"12"}, {u"DAT", u"3.3.2021"}}, rltn_);
  ASSERT_EQ(stmt_->AddParameter(u"p", 0, 0), 0);
  ASSERT_EQ(stmt_->AddParameter(u"s", ctString, 30), 0);
  struct Step {
    const char16_t* text;
    const char16_t* p;  // the values set before the preparation
    const char16_t* s;
    Rows rows;
  };
  const Step steps[] = {
      {u"SELECT K FROM A WHERE K = :p AND Y = :s", u"3", u"1", {{"3"}}},
      {u"SELECT N FROM Adat WHERE NEV = :p OR NEV = :s", u"alma", u"12", {{"1"}, {"2"}}},
      {u"SELECT N FROM Adat WHERE \"DAT\" = :p", u"3.3.2021", u"", {{"2"}}},
      {u"SELECT N FROM Adat WHERE NEV = :s", u"", u"alma", {{"1"}}},
      // Set once more after a preparation that typed it, then read by a text that types it
      // no more: the declared text is compared as a text.
      {u"SELECT K FROM A WHERE K = :s", u"", u"2", {{"2"}}},
      {u"SELECT N FROM Adat WHERE :s = 'alma'", u"", u"ALMA", {{"1"}, {"2"}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(u8(s.text));
    ASSERT_EQ(stmt_->SetText(s.text), 0) << lastError();
    if (*s.p != 0) {
      ASSERT_EQ(stmt_->SetParamValue(u"p", s.p, 0), 0) << lastError();
    }
    if (*s.s != 0) {
      ASSERT_EQ(stmt_->SetParamValue(u"s", s.s, 0), 0) << lastError();
    }
    ASSERT_EQ(stmt_->Prepare(), 0) << lastError();
    ASSERT_EQ(stmt_->Execute(), 0) << lastError();
    EXPECT_EQ(resultRows(), s.rows);
  }
}

TEST_F(SelectTest, SubQueriesInWhere) {
  struct Case {
    const char16_t* text;
    Rows rows;
  };
  const Case cases[] = {
      {u"SELECT K FROM A WHERE K IN (SELECT K FROM B) ORDER BY K", {{"1"}, {"3"}}},
      {u"SELECT K FROM A WHERE K NOT IN (SELECT K FROM B) ORDER BY K", {{"2"}, {"4"}}},
      {u"SELECT K FROM A WHERE EXISTS (SELECT * FROM B WHERE B.V > 40) ORDER BY K", {{"1"}, {"2"}, {"3"}, {"4"}}},
      {u"SELECT K FROM A WHERE NOT EXISTS (SELECT * FROM B WHERE B.V > 90) AND K < 3 ORDER BY K", {{"1"}, {"2"}}},
      {u"SELECT K FROM A WHERE EXISTS (SELECT * FROM B WHERE B.K = A.K) ORDER BY K", {{"1"}, {"3"}}},
      {u"SELECT K FROM A a1 WHERE NOT EXISTS (SELECT * FROM B WHERE B.K = a1.K AND B.V < 20) ORDER BY K",
       {{"2"}, {"3"}, {"4"}}},
      {u"SELECT K FROM A WHERE K > ALL (SELECT K FROM B WHERE V < 40) ORDER BY K", {{"4"}}},
      {u"SELECT K FROM A WHERE K >= ANY (SELECT K FROM B WHERE V > 20) ORDER BY K", {{"3"}, {"4"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.text));
    ASSERT_EQ(run(c.text), 0) << lastError();
    EXPECT_EQ(resultRows(), c.rows);
  }
}

TEST_F(SelectTest, SubQueriesAnswerTheSameWhenPreparedAgain) {
  // A preparation moves each sub-query out of the tree into a command of its own, which goes
  // at Unprepare, and rewrites a quantified comparison in place: the statement prepared again
  // (after Unprepare, and over its own preparation) reads the rows of its first preparation.
  struct Case {
    const char16_t* text;
    Rows rows;
  };
  const Case cases[] = {
      {u"SELECT K FROM A WHERE K IN (SELECT K FROM B) ORDER BY K", {{"1"}, {"3"}}},
      {u"SELECT K FROM A WHERE Y = 0 AND K NOT IN (SELECT K FROM B WHERE V > 20) ORDER BY K", {{"2"}, {"4"}}},
      {u"SELECT K FROM A WHERE NOT EXISTS (SELECT * FROM B WHERE B.K = A.K) ORDER BY K", {{"2"}, {"4"}}},
      {u"SELECT K FROM A WHERE EXISTS (SELECT * FROM B WHERE B.V > 40) AND K > 2 ORDER BY K", {{"3"}, {"4"}}},
      {u"SELECT K FROM A WHERE K > ALL (SELECT K FROM B WHERE V < 40) ORDER BY K", {{"4"}}},
      {u"SELECT K FROM A WHERE K >= ANY (SELECT K FROM B WHERE V > 20) ORDER BY K", {{"3"}, {"4"}}},
      {u"SELECT K FROM A WHERE K IN (SELECT K FROM B) OR K > ALL (SELECT K FROM B WHERE V < 40) ORDER BY K",
       {{"1"}, {"3"}, {"4"}}},
      {u"SELECT Y, MAX(K) FROM A GROUP BY Y HAVING MAX(K) IN (SELECT K FROM B)", {{"1", "3"}}},
      {u"SELECT Y, COUNT(*) FROM A GROUP BY Y HAVING NOT EXISTS (SELECT * FROM B WHERE B.V > 90) ORDER BY Y",
       {{"0", "2"}, {"1", "2"}}},
      {u"SELECT Y, SUM(K) FROM A GROUP BY Y HAVING SUM(K) > ALL (SELECT K FROM B WHERE V > 40) ORDER BY Y",
       {{"0", "6"}}},
      {u"SELECT Y, COUNT(*) FROM A GROUP BY Y HAVING Y < ANY (SELECT K FROM B WHERE V < 20) ORDER BY Y", {{"0", "2"}}},
  };
  const std::int32_t relations = catalog_->RelationCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.text));
    ASSERT_EQ(stmt_->SetText(c.text), 0) << lastError();
    Rows first;
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(round);
      ASSERT_EQ(stmt_->Prepare(), 0) << lastError();
      ASSERT_GE(stmt_->Execute(), 0) << lastError();
      if (round == 0) {
        first = resultRows();
        EXPECT_EQ(first, c.rows);
      } else {
        EXPECT_EQ(resultRows(), first);
      }
      // Rounds 0 and 1 are unprepared before the next Prepare; round 2 is prepared over.
      if (round != 2) stmt_->Unprepare();
    }
    EXPECT_EQ(catalog_->RelationCount(), relations);
  }
}

TEST_F(SelectTest, QuantifiedComparisonsInHavingCompareTheGroupsValues) {
  // Groups of A: Y 0 holds K 2 and 4 (sum 6), Y 1 holds K 1 and 3 (sum 4). B's K: 1 and 1
  // (V under 20), 3 (V 30), 5 (V 50). A comparison with a row that is unknown decides nothing
  // (as in WHERE); ALL over no rows is true, ANY false.
  struct Case {
    const char16_t* text;
    Rows rows;
  };
  const Case cases[] = {
      {u"SELECT Y, SUM(K) FROM A GROUP BY Y HAVING SUM(K) > ALL (SELECT K FROM B WHERE V > 40) ORDER BY Y",
       {{"0", "6"}}},
      {u"SELECT Y, SUM(K) FROM A GROUP BY Y HAVING SUM(K) < ANY (SELECT K FROM B WHERE V > 40) ORDER BY Y",
       {{"1", "4"}}},
      {u"SELECT Y, SUM(K) FROM A GROUP BY Y HAVING SUM(K) >= ANY (SELECT K FROM B WHERE V > 20) ORDER BY Y",
       {{"0", "6"}, {"1", "4"}}},
      {u"SELECT Y, SUM(K) FROM A GROUP BY Y HAVING NOT SUM(K) > ALL (SELECT K FROM B WHERE V > 40) ORDER BY Y",
       {{"1", "4"}}},
      // A grouping column, read once the group's rows are past.
      {u"SELECT Y, COUNT(*) FROM A GROUP BY Y HAVING Y < ANY (SELECT K FROM B WHERE V < 20) ORDER BY Y",
       {{"0", "2"}}},
      {u"SELECT Y, COUNT(*) FROM A GROUP BY Y HAVING Y >= ALL (SELECT K FROM B WHERE V < 20) ORDER BY Y",
       {{"1", "2"}}},
      {u"SELECT Y, MIN(K) FROM A GROUP BY Y HAVING MIN(K) > ALL (SELECT K FROM B WHERE V < 20) ORDER BY Y",
       {{"0", "2"}}},
      {u"SELECT Y, MAX(K) FROM A GROUP BY Y HAVING MAX(K) >= ALL (SELECT K FROM B WHERE V < 40) ORDER BY Y",
       {{"0", "4"}, {"1", "3"}}},
      {u"SELECT Y, MAX(K) FROM A GROUP BY Y HAVING MAX(K) <> ALL (SELECT K FROM B) ORDER BY Y", {{"0", "4"}}},
      {u"SELECT Y, MAX(K) FROM A GROUP BY Y HAVING MAX(K) + 1 <= ANY (SELECT K FROM B) ORDER BY Y", {{"0", "4"}, {"1", "3"}}},
      // No rows: ALL holds, ANY does not.
      {u"SELECT Y, SUM(K) FROM A GROUP BY Y HAVING SUM(K) > ALL (SELECT K FROM B WHERE V > 90) ORDER BY Y",
       {{"0", "6"}, {"1", "4"}}},
      {u"SELECT Y, SUM(K) FROM A GROUP BY Y HAVING SUM(K) < ANY (SELECT K FROM B WHERE V > 90) ORDER BY Y", {}},
      // Beside other factors, and over the one group of a selection without GROUP BY.
      {u"SELECT Y, SUM(K) FROM A GROUP BY Y HAVING COUNT(*) = 2 AND SUM(K) >= ANY (SELECT K FROM B WHERE V > 40) ORDER BY Y",
       {{"0", "6"}}},
      {u"SELECT Y, SUM(K) FROM A GROUP BY Y HAVING SUM(K) = 4 OR SUM(K) > ALL (SELECT K FROM B) ORDER BY Y",
       {{"0", "6"}, {"1", "4"}}},
      {u"SELECT SUM(K) FROM A HAVING SUM(K) > ALL (SELECT K FROM B)", {{"10"}}},
      {u"SELECT SUM(K) FROM A HAVING SUM(K) < ANY (SELECT K FROM B)", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.text));
    ASSERT_EQ(run(c.text), 0) << lastError();
    EXPECT_EQ(resultRows(), c.rows);
  }
}

// A sub-query of HAVING that reads a column of the grouped query reads the group's value:
// the grouping column's, whichever row the reading of the groups stood on last. Each case
// runs with groups read in index order (A by Y, B by K), in memory and from a sorted
// selection (B by V), and executes twice. Groups of A: Y 0 holds K 2 and 4, Y 1 holds K 1
// and 3; B holds (1, 10), (1, 11), (3, 30), (5, 50).
TEST_F(SelectTest, ASubQueryOfHavingReadsTheGroupsValue) {
  struct Case {
    const char16_t* text;
    Rows rows;
  };
  const Case cases[] = {
      {u"SELECT Y, COUNT(*) FROM A GROUP BY Y HAVING COUNT(*) > (SELECT COUNT(*) FROM B WHERE B.K = A.Y) ORDER BY Y",
       {{"0", "2"}}},
      {u"SELECT Y, COUNT(*) FROM A GROUP BY Y HAVING EXISTS (SELECT * FROM B WHERE B.K = A.Y) ORDER BY Y", {{"1", "2"}}},
      {u"SELECT Y, COUNT(*) FROM A GROUP BY Y HAVING NOT EXISTS (SELECT * FROM B WHERE B.K = A.Y + 2) ORDER BY Y",
       {{"0", "2"}}},
      {u"SELECT Y, SUM(K) FROM A GROUP BY Y HAVING Y + 1 IN (SELECT K FROM B WHERE V < 20 + 20 * A.Y) ORDER BY Y",
       {{"0", "6"}}},
      {u"SELECT Y, SUM(K) FROM A GROUP BY Y HAVING SUM(K) < ANY (SELECT K FROM B WHERE B.K > A.Y * 2) ORDER BY Y",
       {{"1", "4"}}},
      {u"SELECT Y, SUM(K) FROM A GROUP BY Y HAVING SUM(K) > ALL (SELECT K FROM B WHERE B.K > A.Y * 2) ORDER BY Y",
       {{"0", "6"}}},
      {u"SELECT K, COUNT(*) FROM B GROUP BY K HAVING COUNT(*) > (SELECT COUNT(*) FROM A WHERE A.K = B.K) ORDER BY K",
       {{"1", "2"}, {"5", "1"}}},
      {u"SELECT V, COUNT(*) FROM B GROUP BY V HAVING EXISTS (SELECT * FROM A WHERE A.K * 10 = B.V) ORDER BY V",
       {{"10", "1"}, {"30", "1"}}},
      {u"SELECT V, MAX(K) FROM B GROUP BY V HAVING MAX(K) > (SELECT COUNT(*) FROM A WHERE A.K * 10 < B.V) ORDER BY V",
       {{"10", "1"}, {"30", "3"}, {"50", "5"}}},
  };
  for (const Case& c : cases) {
    for (const std::int32_t memoryGroups : {VuvStatement::TVuvQuery::kMemoryGroupLimit, 0}) {
      SCOPED_TRACE(u8(c.text) + " memory groups " + std::to_string(memoryGroups));
      ASSERT_EQ(stmt_->SetText(c.text), 0) << lastError();
      ASSERT_EQ(stmt_->Prepare(), 0) << lastError();
      ASSERT_NE(query(), nullptr);
      query()->SetMemoryGroupLimit(memoryGroups);
      for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(stmt_->Execute(), 0) << lastError();
        EXPECT_EQ(resultRows(), c.rows) << "execution " << round;
      }
    }
  }
}

// A column neither grouped nor aggregated reads the row the group ended on, in a sub-query of
// HAVING as in HAVING itself: the two forms keep the same groups.
TEST_F(SelectTest, AColumnNeitherGroupedNorAggregatedReadsAsInHavingItself) {
  const std::pair<const char16_t*, const char16_t*> twins[] = {
      {u"SELECT Y, COUNT(*) FROM A GROUP BY Y HAVING EXISTS (SELECT * FROM B WHERE B.K = A.K) ORDER BY Y",
       u"SELECT Y, COUNT(*) FROM A GROUP BY Y HAVING A.K IN (1, 3, 5) ORDER BY Y"},
      {u"SELECT Y, COUNT(*) FROM A GROUP BY Y HAVING NOT EXISTS (SELECT * FROM B WHERE B.K = A.K) ORDER BY Y",
       u"SELECT Y, COUNT(*) FROM A GROUP BY Y HAVING A.K NOT IN (1, 3, 5) ORDER BY Y"},
      {u"SELECT V, COUNT(*) FROM B GROUP BY V HAVING 0 < (SELECT COUNT(*) FROM A WHERE A.K = B.K) ORDER BY V",
       u"SELECT V, COUNT(*) FROM B GROUP BY V HAVING B.K IN (1, 2, 3, 4) ORDER BY V"},
  };
  for (const auto& [sub, plain] : twins) {
    SCOPED_TRACE(u8(sub));
    ASSERT_EQ(run(plain), 0) << lastError();
    const Rows expected = resultRows();
    ASSERT_EQ(run(sub), 0) << lastError();
    EXPECT_EQ(resultRows(), expected);
  }
}

TEST_F(SelectTest, OneTableUnderTwoAliases) {
  ASSERT_EQ(run(u"SELECT x.K, y.K FROM A x, A y WHERE x.K + 1 = y.K ORDER BY x.K"), 0) << lastError();
  EXPECT_EQ(resultRows(), (Rows{{"1", "2"}, {"2", "3"}, {"3", "4"}}));
}

TEST_F(SelectTest, AliasesHoldingCommasAndBlanksAnswerAsPlainAliases) {
  // The statement's lists of aliases and inner names quote each name; a comma or a blank
  // within a name stays in it, in the select list, the condition and the order.
  ASSERT_EQ(run(u"SELECT x.K, y.K FROM A x, A y WHERE x.K + 1 = y.K ORDER BY y.K DESC"), 0) << lastError();
  const Rows expected = resultRows();
  ASSERT_EQ(expected, (Rows{{"3", "4"}, {"2", "3"}, {"1", "2"}}));
  for (const char16_t* text :
       {u"SELECT [x, y].K, [ y ].K FROM A [x, y], A [ y ] WHERE [x, y].K + 1 = [ y ].K ORDER BY [ y ].K DESC",
        u"SELECT [,].K, [y,].K FROM A [,], A [y,] WHERE [,].K + 1 = [y,].K ORDER BY [y,].K DESC",
        u"SELECT [x,y].K, [x].K FROM A [x,y], A [x] WHERE [x,y].K + 1 = [x].K ORDER BY [x].K DESC"}) {
    ASSERT_EQ(run(text), 0) << rtl::toUtf8(text) << " " << lastError();
    EXPECT_EQ(resultRows(), expected) << rtl::toUtf8(text);
  }
  // Aliases longer than the names columns are usually compared with, one a prefix of the other.
  const String longer(70, u'h');
  const String shorter(69, u'h');
  const String text = u"SELECT " + longer + u".K, " + shorter + u".K FROM A " + longer + u", A " + shorter +
                      u" WHERE " + longer + u".K + 1 = " + shorter + u".K ORDER BY " + shorter + u".K DESC";
  ASSERT_EQ(run(text), 0) << lastError();
  EXPECT_EQ(resultRows(), expected);
}

// Where no index serves a join, the plan has the table make one (when the session allows
// automatic indexes): each alias of one table gets its own, and both are read rightly.
TEST_F(SelectTest, AJoinNoIndexServesReadsThroughAutomaticIndexesMadeForEachAliasOfOneTable) {
  const TVuvRltnIdx c = makeIntTable(u"C", {u"K", u"Y", u"Z"});
  for (int k = 1; k <= 40; ++k) add({{u"K", num(k)}, {u"Y", num(k % 7)}, {u"Z", num(k % 5)}}, c);
  Rows expected;
  for (int x = 1; x <= 40; ++x)
    for (int y = 1; y <= 40; ++y)
      if (x % 5 == 1 && y % 7 == x) expected.push_back({std::to_string(x), std::to_string(y)});
  ASSERT_FALSE(expected.empty());
  const String text = u"SELECT x.K, y.K FROM C x, C y WHERE x.Z = 1 AND y.Y = x.K ORDER BY x.K, y.K";
  auto temporaryIndexes = [&] {
    TVuvRelation* r = catalog_->GetRelation(c);
    int n = 0;
    for (TVuvIndexNo i = r->FirstIndexNo(); i <= r->LastIndexNo(); ++i)
      if (TVuvIndexFile* f = r->GetIndexFile(i); f != nullptr && f->Kind() == tikTemporary) ++n;
    return n;
  };
  auto accesses = [this] { return dynamic_cast<TVuvResultSet*>(query()->ResultSet())->Plan()->RowAccessCount(); };

  services_.FAutoCreateIndexes = false;
  ASSERT_EQ(run(text), 0) << lastError();
  EXPECT_EQ(resultRows(), expected);
  EXPECT_EQ(temporaryIndexes(), 0);
  const std::int32_t scanned = accesses();

  services_.FAutoCreateIndexes = true;
  ASSERT_EQ(run(text), 0) << lastError();
  EXPECT_EQ(resultRows(), expected);
  // One on Z for x, one on Y for y.
  EXPECT_EQ(temporaryIndexes(), 2);
  EXPECT_LT(accesses(), scanned);
  // Again, on the indexes made: none more.
  ASSERT_EQ(stmt_->Execute(), 0) << lastError();
  EXPECT_EQ(resultRows(), expected);
  ASSERT_EQ(run(u"SELECT y.K, x.K FROM C y, C x WHERE x.Z = 1 AND y.Y = x.K ORDER BY x.K, y.K"), 0) << lastError();
  Rows swapped;
  for (const auto& row : expected) swapped.push_back({row[1], row[0]});
  EXPECT_EQ(resultRows(), swapped);
  EXPECT_EQ(temporaryIndexes(), 2);
}

TEST_F(SelectTest, JoinOrderFollowsTheWeightsAndKeepsTheWrittenOrderOnEqualWeights) {
  auto leaves = [this] {
    auto* r = dynamic_cast<TVuvResultSet*>(query()->ResultSet());
    std::vector<std::string> out;
    for (TVuvRltnIdx i : r->Plan()->RltnIdxVector()) {
      if (i == 0) break;
      out.push_back(u8(catalog_->GetRelation(i)->Name()).substr(0, 9));
    }
    return out;
  };
  ASSERT_EQ(run(u"SELECT * FROM B, A"), 0) << lastError();
  EXPECT_EQ(leaves(), (std::vector<std::string>{"AliasForB", "AliasForA"}));
  ASSERT_EQ(run(u"SELECT * FROM A, B"), 0) << lastError();
  EXPECT_EQ(leaves(), (std::vector<std::string>{"AliasForA", "AliasForB"}));
  // The constant bound makes A the heavier table: it leads and B follows it by its key.
  ASSERT_EQ(run(u"SELECT B.V FROM B, A WHERE A.Y = 1 AND B.K = A.K ORDER BY B.V"), 0) << lastError();
  EXPECT_EQ(leaves(), (std::vector<std::string>{"AliasForA", "AliasForB"}));
  EXPECT_EQ(resultRows(), (Rows{{"10"}, {"11"}, {"30"}}));
  // A reads only its rows of Y = 1, and B only the rows of the current key.
  auto* r = dynamic_cast<TVuvResultSet*>(query()->ResultSet());
  EXPECT_EQ(r->Plan()->RowAccessCount(), 3);
}

TEST_F(SelectTest, ThePlacesWhereGroupingIsRefused) {
  struct Case {
    const char16_t* text;
    const char* named;
  };
  const Case cases[] = {
      {u"SELECT K, COUNT(*) FROM A", "[K]"},
      {u"SELECT COUNT(*) FROM A GROUP BY K", "[K]"},
      {u"SELECT K * 2 FROM A GROUP BY K", "[K]*2"},
      {u"SELECT Y, K FROM A GROUP BY Y", "[K]"},
  };
  const std::int32_t before = catalog_->RelationCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.text));
    ASSERT_EQ(stmt_->SetText(c.text), 0);
    EXPECT_EQ(stmt_->Prepare(), -engine::errGroupByMismatch);
    EXPECT_EQ(services_.LastErrorCode(), engine::errGroupByMismatch);
    EXPECT_NE(lastError().find(std::string("\"") + c.named + "\""), std::string::npos) << lastError();
    EXPECT_EQ(catalog_->RelationCount(), before);
  }
}

TEST_F(SelectTest, TableReferencesByCursorType) {
  // A key-set cursor gets rows of its own over every column.
  stmt_->SetRequestedCursorType(tctKeySet);
  ASSERT_EQ(run(u"TABLE B ORDER BY V DESC"), 0) << lastError();
  EXPECT_NE(dynamic_cast<TVuvResultSet*>(result()), nullptr);
  EXPECT_EQ(resultRows(), (Rows{{"5", "50"}, {"3", "30"}, {"1", "11"}, {"1", "10"}}));
  // A live cursor reads the table itself, in the order of an index made for ORDER BY.
  stmt_->SetRequestedCursorType(tctLiveResult);
  ASSERT_EQ(run(u"TABLE B ORDER BY V DESC"), 0) << lastError();
  EXPECT_EQ(dynamic_cast<TVuvResultSet*>(result()), nullptr);
  EXPECT_GE(stmt_->ResultIndexNo(), 0);
  EXPECT_EQ(resultRows(), (Rows{{"5", "50"}, {"3", "30"}, {"1", "11"}, {"1", "10"}}));
}

TEST_F(SelectTest, AnUnknownSortColumnOfATableReferenceLeavesNothingOpen) {
  const std::int32_t before = catalog_->RelationCount();
  ASSERT_EQ(stmt_->SetText(u"TABLE B ORDER BY Nincs"), 0);
  EXPECT_EQ(stmt_->Prepare(), -engine::errUnknownIdentifier);
  EXPECT_EQ(services_.LastErrorCode(), engine::errUnknownIdentifier);
  EXPECT_EQ(catalog_->RelationCount(), before);
}

TEST_F(SelectTest, PreparingAgainGivesTheSameRowsAndKeepsTheRelationCount) {
  ASSERT_EQ(stmt_->SetText(u"SELECT A.K, B.V FROM A LEFT OUTER JOIN B ON A.K = B.K WHERE A.K < 3 ORDER BY B.V"), 0);
  ASSERT_EQ(stmt_->Prepare(), 0) << lastError();
  ASSERT_EQ(stmt_->Execute(), 0) << lastError();
  const Rows first = resultRows();
  const std::int32_t count = catalog_->RelationCount();
  ASSERT_EQ(stmt_->Prepare(), 0) << lastError();
  EXPECT_EQ(catalog_->RelationCount(), count);
  ASSERT_EQ(stmt_->Execute(), 0) << lastError();
  EXPECT_EQ(resultRows(), first);
  EXPECT_EQ(first, (Rows{{"2", "NULL"}, {"1", "10"}, {"1", "11"}}));
  stmt_->Unprepare();
  EXPECT_EQ(catalog_->RelationCount(), count - 3);  // the result and the two aliases
}

TEST_F(SelectTest, PreparingAgainWhileAnotherStatementHoldsTheAliasNamesGivesTheSameRows) {
  // The other statement keeps the aliases' first names taken: each preparation of this one
  // opens its aliases under new names, and reads its written names again.
  TVuvStatement other(catalog_.get());
  ASSERT_EQ(other.SetText(u"SELECT A.K FROM A, B WHERE A.K = B.K"), 0);
  ASSERT_EQ(other.Prepare(), 0) << lastError();
  ASSERT_EQ(stmt_->SetText(u"SELECT A.K, B.V FROM A INNER JOIN B ON A.K = B.K WHERE B.V > 10 ORDER BY B.V"), 0);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(stmt_->Prepare(), 0) << lastError();
    ASSERT_EQ(stmt_->Execute(), 0) << lastError();
    EXPECT_EQ(resultRows(), (Rows{{"1", "11"}, {"3", "30"}}));
    if (round == 1) stmt_->Unprepare();
  }
}

TEST_F(SelectTest, UnpreparedThenPreparedAgainReadsAsTheFirstPreparation) {
  // Each text is prepared and read, unprepared, another statement takes the aliases' first
  // names, and the text is prepared and read again, twice (once unprepared between, once
  // prepared over itself): the same rows and names each time, and the relations of one
  // preparation only.
  const char16_t* texts[] = {
      u"SELECT x.K, y.V FROM A x INNER JOIN B y ON x.K = y.K WHERE y.V > 10 ORDER BY y.V DESC",
      u"SELECT A.K, B.V FROM A LEFT OUTER JOIN B ON A.K = B.K AND A.Y = 1 ORDER BY A.K, B.V",
      u"SELECT a.K, (b.V + a.K) * 2 AS W FROM A a, B b WHERE a.K = b.K AND b.V IN (10, 30, 50) ORDER BY W",
      u"SELECT A.Y, COUNT(*) AS N, MAX(B.V) AS M FROM A, B WHERE A.K = B.K GROUP BY A.Y ORDER BY A.Y",
      u"SELECT A.K FROM A WHERE A.K IN (SELECT B.K FROM B WHERE B.V > 10) ORDER BY A.K",
      u"SELECT A.K, B.V FROM A, B WHERE A.K = B.K AND B.V < 30 ORDER BY B.V",
  };
  for (const char16_t* text : texts) {
    SCOPED_TRACE(u8(text));
    ASSERT_EQ(stmt_->SetText(text), 0);
    ASSERT_EQ(stmt_->Prepare(), 0) << lastError();
    ASSERT_EQ(stmt_->Execute(), 0) << lastError();
    const Rows first = resultRows();
    const std::vector<std::string> names = columnNames();
    ASSERT_FALSE(first.empty());
    const std::int32_t prepared = catalog_->RelationCount();
    stmt_->Unprepare();
    TVuvStatement other(catalog_.get());
    ASSERT_EQ(other.SetText(u"SELECT A.K FROM A, B WHERE A.K = B.K"), 0);
    ASSERT_EQ(other.Prepare(), 0) << lastError();
    for (int round = 0; round < 3; ++round) {
      ASSERT_EQ(stmt_->Prepare(), 0) << lastError();
      ASSERT_EQ(stmt_->Execute(), 0) << lastError();
      EXPECT_EQ(resultRows(), first) << round;
      EXPECT_EQ(columnNames(), names) << round;
      EXPECT_EQ(catalog_->RelationCount(), prepared + 3) << round;  // and the other's result and two aliases
      if (round == 0) stmt_->Unprepare();
    }
    stmt_->Unprepare();
  }
}

TEST_F(SelectTest, ThreeHundredRoundsLeaveNoRelationOrFileBehind) {
  auto openFiles = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  auto round = [this] {
    for (const char16_t* text : {u"SELECT A.K, B.V FROM A LEFT OUTER JOIN B ON A.K = B.K ORDER BY A.K, B.V",
                                 u"SELECT K FROM A WHERE EXISTS (SELECT * FROM B WHERE B.K = A.K)"}) {
      ASSERT_EQ(stmt_->SetText(text), 0);
      ASSERT_EQ(stmt_->Prepare(), 0) << lastError();
      ASSERT_EQ(stmt_->Execute(), 0) << lastError();
      stmt_->Unprepare();
    }
  };
  round();
  const std::int32_t relations = catalog_->RelationCount();
  const std::size_t files = openFiles();
  for (int i = 0; i < 300; ++i) {
    round();
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(catalog_->RelationCount(), relations);
  EXPECT_EQ(openFiles(), files);
}

TEST_F(SelectTest, APreparedResultStaysInUseUntilItsStatementLetsItGo) {
  // Besides the catalog's own accessor the statement holds its result twice: while it is
  // prepared the catalog counts the result as used and closes no such result as unneeded.
  ASSERT_EQ(stmt_->SetText(u"SELECT A.K, B.V FROM A, B WHERE A.K = B.K ORDER BY B.V"), 0);
  ASSERT_EQ(stmt_->Prepare(), 0) << lastError();
  const TVuvRltnIdx idx = stmt_->ResultRltnIdx();
  TVuvRelation* r = catalog_->GetRelation(idx);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetCountAccessors(), 3);
  EXPECT_LT(catalog_->CheckRelationInUse(idx), 0);
  catalog_->CloseUnneededTables(true, false);
  ASSERT_EQ(catalog_->GetRelation(idx), r);
  // Filling the result tells its listeners, the holds among them.
  ASSERT_EQ(stmt_->Execute(), 0) << lastError();
  EXPECT_EQ(resultRows(), (Rows{{"1", "10"}, {"1", "11"}, {"3", "30"}}));
  EXPECT_EQ(r->GetCountAccessors(), 3);
  stmt_->Unprepare();
  EXPECT_EQ(catalog_->GetRelation(idx), nullptr);
}

TEST_F(SelectTest, AHoldCountsAmongTheListenersOfOneRelationAtATime) {
  TVuvRelation* a = catalog_->GetRelation(a_);
  TVuvRelation* b = catalog_->GetRelation(b_);
  const std::int32_t onA = a->GetCountAccessors();
  const std::int32_t onB = b->GetCountAccessors();
  const String tag = u"Statement_TestHold";
  {
    VuvStatement::TVuvRelationHold hold;
    EXPECT_FALSE(hold.Holds());
    hold.Hold(a, tag);
    EXPECT_TRUE(hold.Holds());
    EXPECT_EQ(a->GetCountAccessors(), onA + 1);
    EXPECT_EQ(hold.GetTag(), tag);
    EXPECT_FALSE(hold.IsEditing(1));
    bool allowed = true;
    hold.CanRemoveIndex(0, allowed);
    EXPECT_TRUE(allowed);
    // Holding another relation lets go of the first.
    hold.Hold(b, tag);
    EXPECT_EQ(a->GetCountAccessors(), onA);
    EXPECT_EQ(b->GetCountAccessors(), onB + 1);
    hold.Release();
    hold.Release();
    EXPECT_FALSE(hold.Holds());
    EXPECT_EQ(b->GetCountAccessors(), onB);
    hold.Hold(a, tag);
  }
  // A hold that goes lets go of its relation.
  EXPECT_EQ(a->GetCountAccessors(), onA);
}

TEST_F(SelectTest, SubQueriesUnderNotKeepTheirNodes) {
  // NOT over a parenthesised sub-query comparison keeps the comparison (it once became an
  // empty factor), and a failing sub-query comparison in a join moves only the relation it
  // depends on.
  struct Case {
    const char16_t* text;
    Rows rows;
  };
  const Case cases[] = {
      {u"SELECT K FROM A WHERE NOT (EXISTS (SELECT * FROM B WHERE B.K = A.K)) ORDER BY K", {{"2"}, {"4"}}},
      {u"SELECT K FROM A WHERE NOT ((K IN (SELECT K FROM B)) AND (Y = 1)) ORDER BY K", {{"2"}, {"4"}}},
      {u"SELECT x.K, y.K FROM A x, A y WHERE x.K <= y.K AND y.K NOT IN (SELECT K FROM B) ORDER BY x.K, y.K",
       {{"1", "2"}, {"1", "4"}, {"2", "2"}, {"2", "4"}, {"3", "4"}, {"4", "4"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.text));
    ASSERT_EQ(run(c.text), 0) << lastError();
    EXPECT_EQ(resultRows(), c.rows);
  }
}

TEST_F(SelectTest, AWhereMadeOfTheRangeBoundsIsLeftToTheRangeOnlyWhileItsValuesAreExact) {
  const TVuvRltnIdx t = makeIntTable(u"T", {u"F", u"G"}, {{u"ByF", u"F"}});
  for (int f = 1; f <= 6; ++f) add({{u"F", num(f)}, {u"G", num(f * 10)}}, t);
  add({{u"G", u"70"}}, t);
  add({{u"G", u"80"}}, t);
  ASSERT_EQ(stmt_->AddParameter(u"P", ctInteger, 0), 0);
  auto heldByRange = [this] {
    auto* result = dynamic_cast<TVuvResultSet*>(query()->ResultSet());
    return result != nullptr && result->Plan() != nullptr && result->Plan()->SearchConditionHeldByRange();
  };
  struct Case {
    const char16_t* text;
    const char16_t* p;  // the parameter's text, nullptr for null
    bool held;          // the condition is left to the range
    Rows rows;          // F in order
  };
  const Case cases[] = {
      {u"SELECT F FROM T WHERE F >= 2 AND F <= 4 ORDER BY F", u"0", true, {{"2"}, {"3"}, {"4"}}},
      {u"SELECT F FROM T WHERE (F BETWEEN 2 AND 4) ORDER BY F", u"0", true, {{"2"}, {"3"}, {"4"}}},
      {u"SELECT F FROM T WHERE F = 3 ORDER BY F", u"0", true, {{"3"}}},
      {u"SELECT F FROM T WHERE F >= 5 ORDER BY F", u"0", true, {{"5"}, {"6"}}},
      {u"SELECT F FROM T WHERE (F >= :P) AND (F <= 4) ORDER BY F", u"3", true, {{"3"}, {"4"}}},
      // The nulls lie below every value: without a lower bound the range holds them.
      {u"SELECT F FROM T WHERE F <= 2 ORDER BY F", u"0", false, {{"1"}, {"2"}}},
      // A bound whose value the column cannot hold as it is, or a null.
      {u"SELECT F FROM T WHERE F >= 2.5 AND F <= 4 ORDER BY F", u"0", false, {{"3"}, {"4"}}},
      {u"SELECT F FROM T WHERE (F >= :P) AND (F <= 4) ORDER BY F", nullptr, false, {}},
      // A comparison the range does not hold: another column, a second lower bound, OR.
      {u"SELECT F FROM T WHERE F >= 2 AND F <= 4 AND G <> 30 ORDER BY F", u"0", false, {{"2"}, {"4"}}},
      {u"SELECT F FROM T WHERE F >= 3 AND F >= 5 ORDER BY F", u"0", false, {{"5"}, {"6"}}},
      {u"SELECT F FROM T WHERE F >= 5 OR F <= 1 ORDER BY F", u"0", false, {{"1"}, {"5"}, {"6"}}},
      {u"SELECT F FROM T WHERE NOT (F < 5) ORDER BY F", u"0", false, {{"5"}, {"6"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.text) + " :P " + (c.p ? u8(c.p) : std::string("null")));
    ASSERT_EQ(stmt_->SetParamValue(u"P", c.p, c.p ? 0 : -1), 0);
    ASSERT_EQ(run(c.text), 0) << lastError();
    EXPECT_EQ(resultRows(), c.rows);
    EXPECT_EQ(heldByRange(), c.held);
  }
  // One prepared statement: each execution decides again from the values it binds.
  ASSERT_EQ(stmt_->SetText(u"SELECT F FROM T WHERE (F >= :P) AND (F <= 4) ORDER BY F"), 0);
  ASSERT_EQ(stmt_->Prepare(), 0) << lastError();
  for (const char16_t* p : {u"2", static_cast<const char16_t*>(nullptr), u"4"}) {
    SCOPED_TRACE(p ? u8(p) : std::string("null"));
    ASSERT_EQ(stmt_->SetParamValue(u"P", p, p ? 0 : -1), 0);
    ASSERT_EQ(stmt_->Execute(), 0) << lastError();
    EXPECT_EQ(heldByRange(), p != nullptr);
    EXPECT_EQ(resultRows().size(), p == nullptr ? 0u : (p[0] == u'2' ? 3u : 1u));
  }
}

TEST_F(SelectTest, AnAliasHoldingAQuoteNamesItsTableEverywhere) {
  // The order's names are renamed by pairs of alias and inner name, read from the statement's
  // quoted lists of them where a name holds a quote: the quote must read back as it stands, or
  // the order would name nothing.
  const std::pair<const char16_t*, Rows> cases[] = {
      {u"SELECT [x\"y].K FROM A [x\"y] WHERE [x\"y].K > 2 ORDER BY K DESC", {{"4"}, {"3"}}},
      {u"SELECT [x\"y].K FROM A [x\"y] WHERE [x\"y].K > 2 ORDER BY [x\"y].K DESC", {{"4"}, {"3"}}},
      {u"SELECT [x\"y].K, z.V FROM A [x\"y], B z WHERE [x\"y].K = z.K ORDER BY z.V DESC",
       {{"3", "30"}, {"1", "11"}, {"1", "10"}}},
      {u"SELECT [x\"\"y].K, z.V FROM A [x\"\"y], B z WHERE [x\"\"y].K = z.K ORDER BY [x\"\"y].K, z.V",
       {{"1", "10"}, {"1", "11"}, {"3", "30"}}},
      {u"SELECT x.K, z.V FROM A x, B z WHERE x.K = z.K ORDER BY z.V DESC", {{"3", "30"}, {"1", "11"}, {"1", "10"}}},
  };
  for (const auto& [text, rows] : cases) {
    SCOPED_TRACE(u8(text));
    ASSERT_EQ(run(text), 0) << lastError();
    EXPECT_EQ(resultRows(), rows);
  }
}

// The order names a table's columns through its name or alias in other letters, as the select
// list and the condition do.
TEST_F(SelectTest, TheOrderNamesAColumnThroughItsTableOrAliasInOtherLetters) {
  ASSERT_EQ(run(u"SELECT A.K FROM A ORDER BY A.K DESC"), 0) << lastError();
  const Rows expected = resultRows();
  ASSERT_GT(expected.size(), 1u);
  for (const char16_t* text : {u"SELECT a.K FROM A ORDER BY a.K DESC", u"SELECT x.K FROM A X ORDER BY x.K DESC",
                               u"SELECT X.K FROM A x WHERE x.K > 0 ORDER BY x.K DESC"}) {
    SCOPED_TRACE(u8(text));
    ASSERT_EQ(run(text), 0) << lastError();
    EXPECT_EQ(resultRows(), expected);
  }
}

// A range is bounded by the very expression its comparison names; the same column with the
// other sign is another expression, whose comparison the rows must still pass: each statement
// answers as its twin whose condition no range holds.
TEST_F(SelectTest, AComparisonWithTheRangeColumnOfTheOtherSignIsNotLeftToTheRange) {
  const std::pair<const char16_t*, bool> cases[] = {
      // The condition and whether any row passes it (A.K is never the negative of B.K).
      {u"B.K = A.K AND B.K = A.K", true},
      {u"B.K = A.K AND B.K = -A.K", false},
      {u"B.K = -A.K AND B.K = A.K", false},
      {u"B.K = A.K AND B.K <= -A.K", false},
      {u"B.K = A.K AND B.K >= -A.K", true},
  };
  for (const auto& [where, any] : cases) {
    SCOPED_TRACE(u8(where));
    // The general answer: a comparison of two literals is held by no range.
    ASSERT_EQ(run(String(u"SELECT A.K, B.V FROM A, B WHERE (") + where + u") AND 0 = 0 ORDER BY B.V"), 0) << lastError();
    const Rows expected = resultRows();
    EXPECT_EQ(!expected.empty(), any);
    ASSERT_EQ(run(String(u"SELECT A.K, B.V FROM A, B WHERE ") + where + u" ORDER BY B.V"), 0) << lastError();
    EXPECT_EQ(resultRows(), expected);
  }
}

// The aliases are replaced by the internal names when the tables open and again before the
// names are prepared; the second round is left out only where it could change no name. Where
// it can (a star qualified by its table's name in other letters brings that name back; an
// alias that reads as the start of another table's internal name renames that table's columns
// once more), the statement answers as the two rounds make it answer.
TEST_F(SelectTest, TheSecondRoundOfAliasesIsLeftOutOnlyWhereItRenamesNothing) {
  const std::pair<const char16_t*, Rows> cases[] = {
      {u"SELECT x.K, B.V FROM A x, B WHERE x.K = B.K ORDER BY B.V", {{"1", "10"}, {"1", "11"}, {"3", "30"}}},
      {u"SELECT a.* FROM A WHERE a.K > 2 ORDER BY K DESC", {{"4", "0"}, {"3", "1"}}},
      {u"SELECT AliasForC.K, B.V FROM A AliasForC, B WHERE AliasForC.K = B.K ORDER BY B.V",
       {{"1", "10"}, {"1", "11"}, {"3", "30"}}},
  };
  for (const auto& [text, rows] : cases) {
    SCOPED_TRACE(u8(text));
    ASSERT_EQ(run(text), 0) << lastError();
    EXPECT_EQ(resultRows(), rows);
  }
  // In a new catalog the first aliases of A and B are named after them: "AliasForB" names
  // B's columns after the first round, and the second renames them to A's alias.
  ASSERT_EQ(stmt_->SetText(u"SELECT AliasForB.K, B.V FROM A AliasForB, B WHERE AliasForB.K = B.K"), 0);
  EXPECT_LT(stmt_->Prepare(), 0);
  EXPECT_EQ(lastError(), "Unknown identifier \"AliasForA.V\"");
}

// An equality over an indexed column bounds both ends of the range by one value; a range from
// LIKE bounds them by two. Each indexed statement answers as its twin whose comparison no
// index serves (the column taken into an expression), and LIKE as the rows it matches.
TEST_F(SelectTest, IndexRangesFromEqualitiesAndLikeAnswerAsTheFilterWithoutIndex) {
  testsupport::createTable(services_, &files_, dir_ / "T.tdbt", 6,
                           {{u"K", ctInteger, 0, u"", 0x20}, {u"S", ctString, 12, u"", 0x20}},
                           {{u"TK", u"K"}, {u"TS", u"S"}});
  const TVuvRltnIdx t = openTable(u"T");
  ASSERT_GT(t, 0) << lastError();
  const std::pair<int, const char16_t*> rows[] = {{1, u"alma"}, {2, u"alfa"}, {3, u"barack"}, {3, u"bab"},
                                                  {4, u"al"},   {5, u"alszik"}, {-3, u"dio"}};
  for (const auto& [k, s] : rows) add({{u"K", num(k)}, {u"S", s}}, t);
  ASSERT_EQ(stmt_->AddParameter(u"P", ctInteger, 0), 0);
  ASSERT_EQ(stmt_->SetParamValue(u"P", u"3", 1), 0);
  const std::pair<const char16_t*, const char16_t*> twins[] = {
      {u"SELECT K, S FROM T WHERE K = 3 ORDER BY S", u"SELECT K, S FROM T WHERE K + 0 = 3 ORDER BY S"},
      {u"SELECT K, S FROM T WHERE K = -3 ORDER BY S", u"SELECT K, S FROM T WHERE K + 0 = -3 ORDER BY S"},
      {u"SELECT K, S FROM T WHERE K = :P ORDER BY S", u"SELECT K, S FROM T WHERE K + 0 = :P ORDER BY S"},
      {u"SELECT K, S FROM T WHERE K = ABS(-3) ORDER BY S", u"SELECT K, S FROM T WHERE K + 0 = ABS(-3) ORDER BY S"},
      {u"SELECT T.K, T.S, A.Y FROM A, T WHERE T.K = A.K ORDER BY T.S",
       u"SELECT T.K, T.S, A.Y FROM A, T WHERE T.K + 0 = A.K ORDER BY T.S"},
      {u"SELECT T.S, B.V FROM T, B WHERE B.K = T.K AND T.K < 4 ORDER BY B.V",
       u"SELECT T.S, B.V FROM T, B WHERE B.K + 0 = T.K AND T.K < 4 ORDER BY B.V"},
      // An escape character that is also a joker matches as the joker.
      {u"SELECT K, S FROM T WHERE S LIKE 'al%%' ESCAPE '%' ORDER BY S",
       u"SELECT K, S FROM T WHERE S || '' LIKE 'al%%' ESCAPE '%' ORDER BY S"},
      {u"SELECT K, S FROM T WHERE S LIKE '_l%' ESCAPE '_' ORDER BY S",
       u"SELECT K, S FROM T WHERE S || '' LIKE '_l%' ESCAPE '_' ORDER BY S"},
  };
  for (const auto& [indexed, plain] : twins) {
    SCOPED_TRACE(u8(indexed));
    ASSERT_EQ(run(plain), 0) << lastError();
    const Rows expected = resultRows();
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(run(indexed), 0) << lastError();
    EXPECT_EQ(resultRows(), expected);
  }
  ASSERT_EQ(run(u"SELECT K FROM T WHERE S = 'al'"), 0) << lastError();
  EXPECT_EQ(resultRows(), (Rows{{"4"}}));
  ASSERT_EQ(run(u"SELECT S FROM T WHERE S LIKE 'al%' ORDER BY S"), 0) << lastError();
  EXPECT_EQ(resultRows(), (Rows{{"al"}, {"alfa"}, {"alma"}, {"alszik"}}));
  ASSERT_EQ(run(u"SELECT S FROM T WHERE S LIKE 'ba%' AND K = 3 ORDER BY S"), 0) << lastError();
  EXPECT_EQ(resultRows(), (Rows{{"bab"}, {"barack"}}));
}

// A time text may name the end of the day (24:00), which lies past the time type's highest
// value: a range over a time index that is open upwards still reaches it.
TEST_F(SelectTest, AnOpenRangeOverATimeIndexReachesTheEndOfTheDay) {
  testsupport::createTable(services_, &files_, dir_ / "T.tdbt", 6, {{u"K", ctInteger, 0, u"", 0x20}, {u"T", ctTime, 0, u"", 0x20}},
                           {{u"TT", u"T"}});
  const TVuvRltnIdx t = openTable(u"T");
  ASSERT_GT(t, 0) << lastError();
  for (const auto& [k, time] : {std::pair{1, u"12:00"}, {2, u"24:00"}, {3, u"23:59"}, {4, u"00:00"}})
    add({{u"K", num(k)}, {u"T", time}}, t);
  const std::pair<const char16_t*, Rows> cases[] = {
      {u"SELECT K FROM T WHERE T > TIME '23:00' ORDER BY K", {{"2"}, {"3"}}},
      {u"SELECT K FROM T WHERE T >= TIME '24:00' ORDER BY K", {{"2"}}},
      {u"SELECT K FROM T WHERE NOT (T <= TIME '23:59') ORDER BY K", {{"2"}}},
      {u"SELECT K FROM T WHERE TIME '00:00' < T ORDER BY K", {{"1"}, {"2"}, {"3"}}},
  };
  for (const auto& [text, rows] : cases) {
    SCOPED_TRACE(u8(text));
    ASSERT_EQ(run(text), 0) << lastError();
    EXPECT_EQ(resultRows(), rows);
  }
}

TEST_F(SelectTest, AJoinWhereMadeOfTheRangeBoundsIsLeftToTheRangesOnlyWhileEachIsExact) {
  // I: N 1..6 with X = N mod 2, and rows without N. T: two rows for each N 0..7, and rows
  // without N: a null N of I bounds T's range by the nulls, which no comparison matches.
  const TVuvRltnIdx i = makeIntTable(u"I", {u"N", u"X"}, {{u"ByX", u"X"}});
  const TVuvRltnIdx t = makeIntTable(u"T", {u"N", u"V"}, {{u"ByN", u"N"}});
  for (int n = 1; n <= 6; ++n) add({{u"N", num(n)}, {u"X", num(n % 2)}}, i);
  add({{u"X", u"1"}}, i);
  add({{u"X", u"0"}}, i);
  for (int n = 0; n <= 7; ++n)
    for (int k = 0; k < 2; ++k) add({{u"N", num(n)}, {u"V", num(10 * n + k)}}, t);
  add({{u"V", u"100"}}, t);
  add({{u"V", u"101"}}, t);
  ASSERT_EQ(stmt_->AddParameter(u"P", ctInteger, 0), 0);
  auto heldRows = [this] {
    auto* result = dynamic_cast<TVuvResultSet*>(query()->ResultSet());
    return result != nullptr && result->Plan() != nullptr ? result->Plan()->RowsHeldByRange() : -1;
  };
  struct Case {
    const char16_t* from;
    const char16_t* where;
    bool held;  // every row is found without evaluating the condition
  };
  const Case cases[] = {
      {u"I, T", u"I.X = :P AND T.N = I.N", true},
      {u"I, T", u"I.X = :P AND I.N = T.N", true},
      {u"I, T", u"(I.X = :P) AND (T.N >= I.N)", true},
      {u"I INNER JOIN T ON T.V < 50", u"I.X = :P AND T.N = I.N", true},
      // A comparison no range holds: another column, a calculated bound, OR.
      {u"I, T", u"I.X = :P AND T.N = I.N AND T.V <> 31", false},
      {u"I, T", u"I.X = :P AND T.N = I.N + 0", false},
      {u"I, T", u"I.X = :P AND (T.N = I.N OR T.V = 0)", false},
      // The rows an outer join null-extends stand on no row of T: its range says nothing of them.
      {u"I LEFT OUTER JOIN T ON T.V < 50", u"I.X = :P AND T.N = I.N", false},
  };
  for (const Case& c : cases) {
    for (const char16_t* p : {u"0", u"1", static_cast<const char16_t*>(nullptr)}) {
      const String text = String(u"SELECT I.N, T.V FROM ") + c.from + u" WHERE " + c.where + u" ORDER BY T.V, I.N";
      SCOPED_TRACE(u8(text) + " :P " + (p ? u8(p) : std::string("null")));
      ASSERT_EQ(stmt_->SetParamValue(u"P", p, p ? 0 : -1), 0);
      // The general answer: a comparison of two literals is held by no range.
      ASSERT_EQ(run(String(u"SELECT I.N, T.V FROM ") + c.from + u" WHERE (" + c.where + u") AND 0 = 0 ORDER BY T.V, I.N"),
                0)
          << lastError();
      EXPECT_EQ(heldRows(), 0);
      const Rows expected = resultRows();
      ASSERT_EQ(run(text), 0) << lastError();
      const Rows rows = resultRows();
      EXPECT_EQ(rows, expected);
      EXPECT_EQ(heldRows(), c.held ? static_cast<std::int32_t>(rows.size()) : 0);
      if (p != nullptr) {
        EXPECT_FALSE(rows.empty());
      }
    }
  }
}

// A table read through the index of the one column its WHERE compares finds its rows from the
// index's entries; the rows read afterwards are whole, each with its own values of the columns
// the index lacks, whether the run ends at the last entry, at a top count or sorts the rows.
TEST_F(SelectTest, RowsFoundFromTheIndexEntriesReadWholeWithTheirOwnValues) {
  const TVuvRltnIdx t = makeIntTable(u"T", {u"F", u"G", u"H"}, {{u"ByF", u"F"}});
  // Row I: F = I * 7 mod 13 (null for every seventeenth), G = I, H = 1000 - I; the records lie
  // in another order than the index's.
  constexpr int kRows = 200;
  auto fOf = [](int I) { return I % 17 == 5 ? -1 : I * 7 % 13; };
  for (int i = 0; i < kRows; ++i) {
    Row values{{u"G", num(i)}, {u"H", num(1000 - i)}};
    if (fOf(i) >= 0) values[u"F"] = num(fOf(i));
    add(values, t);
  }
  ASSERT_EQ(stmt_->AddParameter(u"P", ctInteger, 0), 0);
  ASSERT_EQ(stmt_->SetParamValue(u"P", u"6", 1), 0);
  // The rows of G, H whose F meets Keep, in the order of G.
  auto expected = [&](const auto& Keep) {
    Rows out;
    for (int i = 0; i < kRows; ++i)
      if (fOf(i) >= 0 && Keep(fOf(i), i)) out.push_back({std::to_string(i), std::to_string(1000 - i)});
    return out;
  };
  auto byG = [](Rows R) {
    std::sort(R.begin(), R.end(), [](const auto& A, const auto& B) { return std::stoi(A[0]) < std::stoi(B[0]); });
    return R;
  };
  struct Case {
    const char16_t* text;
    Rows rows;
  };
  const Case cases[] = {
      {u"SELECT G, H FROM T WHERE F < 4", expected([](int F, int) { return F < 4; })},
      {u"SELECT G, H FROM T WHERE F < 4 AND F <> 2", expected([](int F, int) { return F < 4 && F != 2; })},
      {u"SELECT G, H FROM T WHERE F <= 9 AND NOT (F = 3)", expected([](int F, int) { return F <= 9 && F != 3; })},
      {u"SELECT G, H FROM T WHERE F > 2 AND F + 1 < 8", expected([](int F, int) { return F > 2 && F + 1 < 8; })},
      {u"SELECT G, H FROM T WHERE F >= 1 AND F IN (2, 5, 11)",
       expected([](int F, int) { return F == 2 || F == 5 || F == 11; })},
      {u"SELECT G, H FROM T WHERE F < :P", expected([](int F, int) { return F < 6; })},
      // A column the index lacks: its records are read.
      {u"SELECT G, H FROM T WHERE F < 4 AND G > 100", expected([](int F, int G) { return F < 4 && G > 100; })},
      {u"SELECT G, H FROM T WHERE F > 8 AND H < 950", expected([](int F, int G) { return F > 8 && 1000 - G < 950; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.text));
    ASSERT_FALSE(c.rows.empty());
    ASSERT_EQ(run(c.text), 0) << lastError();
    EXPECT_EQ(byG(resultRows()), c.rows);
  }
  // A top count ends the run on its last row: that row reads its own G and H.
  ASSERT_EQ(run(u"SELECT TOP 1 G, H FROM T WHERE F < 4"), 0) << lastError();
  Rows top = resultRows();
  ASSERT_EQ(top.size(), 1u);
  ASSERT_NE(top[0][0], "NULL");
  const int g = std::stoi(top[0][0]);
  EXPECT_LT(fOf(g), 4);
  EXPECT_GE(fOf(g), 0);
  EXPECT_EQ(top[0][1], std::to_string(1000 - g));
  // Sorted by the index's column, and by it with a top count: F in order, each row its own.
  for (const char16_t* text : {u"SELECT F, G, H FROM T WHERE F > 7 ORDER BY F",
                               u"SELECT TOP 20 F, G, H FROM T WHERE F > 7 ORDER BY F DESC"}) {
    SCOPED_TRACE(u8(text));
    const bool descending = text[7] == u'T';
    ASSERT_EQ(run(text), 0) << lastError();
    const Rows rows = resultRows();
    EXPECT_EQ(rows.size(), descending ? 20u : expected([](int F, int) { return F > 7; }).size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const int f = std::stoi(rows[i][0]), gi = std::stoi(rows[i][1]);
      EXPECT_EQ(f, fOf(gi));
      EXPECT_GT(f, 7);
      EXPECT_EQ(rows[i][2], std::to_string(1000 - gi));
      if (i > 0) {
        EXPECT_TRUE(descending ? std::stoi(rows[i - 1][0]) >= f : std::stoi(rows[i - 1][0]) <= f);
      }
    }
  }
}

// INSERT ... SELECT copies through a cursor, which needs a session of the catalog: without
// one the statement is refused with a message that says so, changes nothing and keeps no lock.
TEST_F(SelectTest, InsertSelectOutsideASessionIsRefusedWithItsReason) {
  const std::int32_t r = run(u"INSERT INTO B (K, V) SELECT K, Y FROM A WHERE K > 1");
  EXPECT_LT(r, 0);
  EXPECT_NE(lastError().find("INSERT ... SELECT outside a local session"), std::string::npos) << lastError();
  for (TVuvRltnIdx idx : {a_, b_}) {
    TVuvRelation* t = catalog_->GetRelation(idx);
    EXPECT_EQ(t->CountReadLocks(), 0);
    EXPECT_EQ(t->CountWriteLocks(), 0);
  }
  ASSERT_EQ(run(u"SELECT K, V FROM B ORDER BY K, V"), 0) << lastError();
  EXPECT_EQ(resultRows(), (Rows{{"1", "10"}, {"1", "11"}, {"3", "30"}, {"5", "50"}}));
}

// An uncorrelated sub-query runs once for each execution of its statement, before the rows are
// read: its comparisons read that result and never run it again. An execution after the
// sub-query's table changed reads the new rows.
TEST_F(SelectTest, AnUncorrelatedSubQueryRunsOnceForEachExecution) {
  struct Case {
    const char16_t* text;
    Rows before, after;  // the rows before and after B gets a row (4, 60)
  };
  const Case cases[] = {
      {u"SELECT K FROM A WHERE K IN (SELECT K FROM B) ORDER BY K", {{"1"}, {"3"}}, {{"1"}, {"3"}, {"4"}}},
      {u"SELECT K FROM A WHERE EXISTS (SELECT * FROM B WHERE V > 55) ORDER BY K", {}, {{"1"}, {"2"}, {"3"}, {"4"}}},
      {u"SELECT K FROM A WHERE K >= (SELECT MIN(K) FROM B WHERE V > 40) ORDER BY K", {}, {{"4"}}},
      {u"SELECT K FROM A WHERE K <> ALL (SELECT K FROM B WHERE V > 20) ORDER BY K", {{"1"}, {"2"}, {"4"}}, {{"1"}, {"2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.text));
    ASSERT_EQ(stmt_->SetText(c.text), 0) << lastError();
    ASSERT_EQ(stmt_->Prepare(), 0) << lastError();
    TVuvCommand* q = stmt_->Commands()->GetCommand(0);
    ASSERT_EQ(q->SubCommandCount(), 1);
    auto* sub = dynamic_cast<TVuvQuery*>(q->SubCommands()->GetCommand(0));
    ASSERT_NE(sub, nullptr);
    // Counts the runs asked for by the comparison, and runs the query as before.
    int again = 0;
    sub->SqlQuery()->SetOnRecalc([&again, run = sub->SqlQuery()->OnRecalc()] {
      ++again;
      run();
    });
    ASSERT_EQ(stmt_->Execute(), 0) << lastError();
    EXPECT_EQ(resultRows(), c.before);
    changeOneRow(u"INSERT INTO B (K, V) VALUES (4, 60)");
    ASSERT_EQ(stmt_->Execute(), 0) << lastError();
    EXPECT_EQ(resultRows(), c.after);
    EXPECT_EQ(again, 0);
    changeOneRow(u"DELETE FROM B WHERE K = 4");
  }
}

// A correlated sub-query is run again in each execution of its statement, also for an outer
// value the execution before ended on: the tables it reads may have changed in between. Each
// query's first (and only) outer row or group has the value the previous execution's last one
// had.
TEST_F(SelectTest, ACorrelatedSubQueryRunsAgainInTheNextExecution) {
  struct Case {
    const char16_t* text;
    Rows before, after;  // the rows before and after B gets a row (4, 60)
  };
  const Case cases[] = {
      {u"SELECT K FROM A WHERE K = 4 AND EXISTS (SELECT * FROM B WHERE B.K = A.K)", {}, {{"4"}}},
      {u"SELECT K FROM A WHERE K = 4 AND K IN (SELECT K FROM B WHERE V > A.K * 10)", {}, {{"4"}}},
      {u"SELECT K FROM A WHERE K = 4 AND 0 < (SELECT COUNT(*) FROM B WHERE B.K = A.K)", {}, {{"4"}}},
      {u"SELECT K FROM A WHERE K = 4 AND K = ANY (SELECT K FROM B WHERE V > A.K * 10 + 10)", {}, {{"4"}}},
      {u"SELECT K FROM A WHERE K = 4 AND K > ALL (SELECT K FROM B WHERE V > A.K * 10 + 10)", {{"4"}}, {}},
      {u"SELECT K FROM A WHERE K = 4 AND EXISTS (SELECT * FROM A x WHERE x.K = A.K AND EXISTS "
       u"(SELECT * FROM B WHERE B.K = x.K))",
       {},
       {{"4"}}},
      {u"SELECT Y, COUNT(*) FROM A WHERE Y = 0 GROUP BY Y HAVING EXISTS (SELECT * FROM B WHERE B.K = A.Y + 4)",
       {},
       {{"0", "2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.text));
    ASSERT_EQ(stmt_->SetText(c.text), 0) << lastError();
    ASSERT_EQ(stmt_->Prepare(), 0) << lastError();
    ASSERT_EQ(stmt_->Execute(), 0) << lastError();
    EXPECT_EQ(resultRows(), c.before);
    changeOneRow(u"INSERT INTO B (K, V) VALUES (4, 60)");
    ASSERT_EQ(stmt_->Execute(), 0) << lastError();
    EXPECT_EQ(resultRows(), c.after);
    changeOneRow(u"DELETE FROM B WHERE K = 4");
    ASSERT_EQ(stmt_->Execute(), 0) << lastError();
    EXPECT_EQ(resultRows(), c.before);
  }
}

// A calculated column is named by its expression as written: the tables' names and aliases
// stand where the preparation put the internal names of their alias relations, and the name
// stays the same when the statement is prepared again (a second alias of one table gets a
// new internal name at each preparation).
TEST_F(SelectTest, CalculatedColumnsAreNamedAsWritten) {
  const std::pair<const char16_t*, std::vector<std::string>> cases[] = {
      {u"SELECT B.K, MAX(B.V) FROM B GROUP BY B.K", {"K", "MAX([B.V])"}},
      {u"SELECT x.K, MAX(x.V), SUM(x.V + 1) FROM B x GROUP BY x.K", {"K", "MAX([x.V])", "SUM([x.V] + 1)"}},
      {u"SELECT A.K, MIN(B.V) FROM A, B WHERE A.K = B.K GROUP BY A.K", {"K", "MIN([B.V])"}},
      {u"SELECT B.K + 1, x.V * 2, ABS(x.K - B.K) FROM B, B x WHERE B.K = x.K", {"[B.K] + 1", "[x.V]*2", "ABS([x.K] - [B.K])"}},
      {u"SELECT DISTINCT B.K + 1 FROM B", {"[B.K] + 1"}},
      {u"SELECT x.K + 1, y.K + 1 FROM A x INNER JOIN A y ON x.K = y.K", {"[x.K] + 1", "[y.K] + 1"}},
      {u"SELECT K + 1, MAX(V) FROM B GROUP BY K + 1", {"[K] + 1", "MAX([V])"}},
  };
  for (const auto& [text, names] : cases) {
    SCOPED_TRACE(u8(text));
    ASSERT_EQ(stmt_->SetText(text), 0) << lastError();
    for (int round = 0; round < 3; ++round) {
      ASSERT_EQ(stmt_->Prepare(), 0) << lastError();
      ASSERT_GE(stmt_->Execute(), 0) << lastError();
      EXPECT_EQ(columnNames(), names) << "preparation " << round;
      stmt_->Unprepare();
    }
  }
}

// A column the statement names but the result lacks is named in the message as written.
TEST_F(SelectTest, RefusedColumnsAreNamedAsWritten) {
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"SELECT B.K FROM B ORDER BY B.V", "Unknown identifier \"B.V\""},
      {u"SELECT A.K FROM A, B WHERE A.K = B.K ORDER BY B.Nincs", "Unknown identifier \"B.Nincs\""},
      {u"SELECT x.K FROM B x ORDER BY x.Nincs", "Unknown identifier \"x.Nincs\""},
      {u"SELECT K, COUNT(*) FROM B GROUP BY K ORDER BY B.V", "Unknown identifier \"B.V\""},
      {u"SELECT x.K, COUNT(*) FROM B x GROUP BY x.K ORDER BY x.V", "Unknown identifier \"x.V\""},
      {u"SELECT DISTINCT x.K FROM B x ORDER BY x.V", "Unknown identifier \"x.V\""},
      {u"SELECT x.K, x.V FROM B x GROUP BY x.K",
       "The GROUP BY clause must list all aggregated SELECT elements but no non-aggregated SELECT element. "
       "\"[x.V]\" does not satisfy this rule"},
      {u"SELECT x.K, COUNT(*) FROM B x GROUP BY x.K, x.V + 1",
       "The GROUP BY clause must list all aggregated SELECT elements but no non-aggregated SELECT element. "
       "\"[x.V] + 1\" does not satisfy this rule"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(u8(text));
    EXPECT_LT(run(text), 0);
    EXPECT_EQ(lastError(), message);
  }
}
