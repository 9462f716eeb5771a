// UNION, EXCEPT and INTERSECT statements over real tables: repeated rows with and without ALL,
// the binding of a chain of operations, column maps and result types, ORDER BY over the
// combined rows, parameters in both operands and preparing again.

#include <algorithm>

#include "engine/storage/VuvStringTypes.h"
#include "tests/engine/query/SelectFixture.h"

using namespace selecttest;
using VuvStatement::TVuvQuery;

namespace {

class SetOpTest : public SelectFixture {
 protected:
  void SetUp() override {
    SelectFixture::SetUp();
    if (HasFatalFailure()) return;
    a_ = makeIntTable(u"A", {u"K", u"Y"});
    b_ = makeIntTable(u"B", {u"K", u"V"});
    c_ = makeIntTable(u"C", {u"K", u"W"});
    // A holds K = 1 twice and a null K; B shares 1 and 3 with A.
    for (auto [k, y] : {std::pair{1, 1}, {1, 1}, {2, 0}, {3, 1}, {4, 0}}) add({{u"K", num(k)}, {u"Y", num(y)}}, a_);
    add({{u"Y", u"7"}}, a_);
    for (auto [k, v] : {std::pair{1, 10}, {3, 30}, {3, 31}, {5, 50}}) add({{u"K", num(k)}, {u"V", num(v)}}, b_);
    add({{u"V", u"70"}}, b_);
    for (int k : {3, 5, 6}) add({{u"K", num(k)}, {u"W", num(k * 100)}}, c_);
  }
  static String num(int V) { return rtl::fromUtf8(std::to_string(V)); }
  TVuvQuery* query() { return dynamic_cast<TVuvQuery*>(stmt_->Commands()->GetCommand(0)); }
  // The result's rows in their order when the statement orders them, else sorted.
  Rows sortedRows() {
    Rows rows = resultRows();
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  std::int32_t relationCount() { return catalog_->RelationCount(); }

  TVuvRltnIdx a_ = 0, b_ = 0, c_ = 0;
};

Rows column(std::initializer_list<const char*> Values) {
  Rows out;
  for (const char* v : Values) out.push_back({v});
  return out;
}

}  // namespace

TEST_F(SetOpTest, RepeatedRowsWithAndWithoutAll) {
  struct Case {
    const char16_t* text;
    Rows rows;  // sorted
  };
  const Case cases[] = {
      {u"SELECT K FROM A UNION SELECT K FROM B", column({"1", "2", "3", "4", "5", "NULL"})},
      {u"SELECT K FROM A UNION ALL SELECT K FROM B",
       column({"1", "1", "1", "2", "3", "3", "3", "4", "5", "NULL", "NULL"})},
      // Identical operands: each distinct row once, or every row twice.
      {u"TABLE A UNION TABLE A", {{"1", "1"}, {"2", "0"}, {"3", "1"}, {"4", "0"}, {"NULL", "7"}}},
      {u"SELECT K FROM B UNION ALL SELECT K FROM B", column({"1", "1", "3", "3", "3", "3", "5", "5", "NULL", "NULL"})},
      // EXCEPT without ALL keeps each left value once; with ALL every left row without a match.
      {u"SELECT K FROM A EXCEPT SELECT K FROM B", column({"2", "4"})},
      {u"SELECT Y FROM A EXCEPT SELECT K FROM B", column({"0", "7"})},
      {u"SELECT Y FROM A EXCEPT ALL SELECT K FROM B", column({"0", "0", "7"})},
      {u"SELECT K FROM A INTERSECT SELECT K FROM B", column({"1", "3", "NULL"})},
      {u"SELECT K FROM A INTERSECT ALL SELECT K FROM B", column({"1", "1", "3", "NULL"})},
      // No common row: an empty result, not an error.
      {u"SELECT K FROM A WHERE K < 3 INTERSECT SELECT K FROM C", Rows{}},
      {u"SELECT K FROM C EXCEPT SELECT K FROM C", Rows{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.text));
    ASSERT_EQ(run(c.text), 0) << lastError();
    EXPECT_EQ(sortedRows(), c.rows);
  }
}

TEST_F(SetOpTest, AChainBindsToTheRightAndIntersectBindsTighter) {
  struct Case {
    const char16_t* text;
    Rows rows;  // sorted
  };
  const Case cases[] = {
      // A UNION (B EXCEPT C): B's 1 stays; had it bound leftwards, 3 and 5 would be gone.
      {u"SELECT K FROM A UNION SELECT K FROM B EXCEPT SELECT K FROM C", column({"1", "2", "3", "4", "NULL"})},
      {u"(SELECT K FROM A UNION SELECT K FROM B) EXCEPT SELECT K FROM C", column({"1", "2", "4", "NULL"})},
      // A EXCEPT (B UNION C).
      {u"SELECT K FROM A EXCEPT SELECT K FROM B UNION SELECT K FROM C", column({"2", "4"})},
      // A UNION (B INTERSECT C), and (A INTERSECT B) UNION C.
      {u"SELECT K FROM A WHERE K = 2 UNION SELECT K FROM B INTERSECT SELECT K FROM C", column({"2", "3", "5"})},
      {u"SELECT K FROM A INTERSECT SELECT K FROM B UNION SELECT K FROM C", column({"1", "3", "5", "6", "NULL"})},
      {u"SELECT K FROM A INTERSECT SELECT K FROM B INTERSECT SELECT K FROM C", column({"3"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.text));
    ASSERT_EQ(run(c.text), 0) << lastError();
    EXPECT_EQ(sortedRows(), c.rows);
  }
}

TEST_F(SetOpTest, OrderByOrdersTheCombinedRows) {
  ASSERT_EQ(run(u"SELECT K, Y FROM A UNION SELECT K, V FROM B ORDER BY Y DESC, K"), 0) << lastError();
  EXPECT_EQ(resultRows(), (Rows{{"NULL", "70"},
                                {"5", "50"},
                                {"3", "31"},
                                {"3", "30"},
                                {"1", "10"},
                                {"NULL", "7"},
                                {"1", "1"},
                                {"3", "1"},
                                {"2", "0"},
                                {"4", "0"}}));
  EXPECT_GE(query()->LiveResultIndexNo(), 0);
  ASSERT_EQ(run(u"SELECT K FROM A UNION ALL SELECT K FROM C ORDER BY 1 DESC"), 0) << lastError();
  EXPECT_EQ(resultRows(), column({"6", "5", "4", "3", "3", "2", "1", "1", "NULL"}));
  ASSERT_EQ(run(u"SELECT K FROM A EXCEPT SELECT K FROM C ORDER BY K DESC"), 0) << lastError();
  EXPECT_EQ(resultRows(), column({"4", "2", "1", "NULL"}));
  // A prefix that names an operand, not the combined result, is no column of it.
  EXPECT_EQ(run(u"SELECT K FROM A UNION SELECT K FROM B ORDER BY A.K"), -engine::errUnknownIdentifier);
  EXPECT_EQ(services_.LastErrorCode(), engine::errUnknownIdentifier);
  EXPECT_EQ(run(u"SELECT K FROM A UNION SELECT K FROM B ORDER BY 2"), -engine::errUnknownIdentifier);
}

TEST_F(SetOpTest, ColumnMapsAndTheirRefusals) {
  // Different widths: only CORRESPONDING BY makes them fit.
  EXPECT_EQ(run(u"TABLE A UNION SELECT K FROM B"), -engine::errColumnCountMismatch);
  EXPECT_EQ(services_.LastErrorCode(), engine::errColumnCountMismatch);
  ASSERT_EQ(run(u"TABLE A UNION CORRESPONDING BY (K) TABLE B"), 0) << lastError();
  EXPECT_EQ(columnNames(), (std::vector<std::string>{"K"}));
  EXPECT_EQ(sortedRows(), column({"1", "2", "3", "4", "5", "NULL"}));
  ASSERT_EQ(run(u"TABLE B EXCEPT CORRESPONDING BY (B.K) SELECT Y AS K, K AS Z FROM A"), 0) << lastError();
  EXPECT_EQ(sortedRows(), column({"3", "5", "NULL"}));
  EXPECT_EQ(run(u"TABLE A UNION CORRESPONDING BY (K, V) TABLE B"), -engine::errUnknownIdentifier);
  EXPECT_NE(lastError().find("\"V\""), std::string::npos) << lastError();
  // Names come from the left operand.
  ASSERT_EQ(run(u"SELECT K AS Elso, Y FROM A UNION SELECT V, K FROM B"), 0) << lastError();
  EXPECT_EQ(columnNames(), (std::vector<std::string>{"Elso", "Y"}));
}

TEST_F(SetOpTest, ResultTypesMergeOrAreRefused) {
  makeTable(u"T", {{u"I", ctInteger, 0, u"", 0x20}, {u"S", ctString, 5, u"", 0x20}, {u"M", ctMemo, 0, u"", 0x20}});
  makeTable(u"U", {{u"F", ctFloat, 0, u"", 0x20}, {u"S", ctString, 12, u"", 0x20}, {u"M", ctMemo, 0, u"", 0x20}});
  makeTable(u"D", {{u"DT", 6, 0, u"", 0x20}, {u"B", ctBlob, 0, u"", 0x20}, {u"S", ctString, 5, u"", 0x20}});
  const TVuvRltnIdx t = openTable(u"T"), u = openTable(u"U"), d = openTable(u"D");
  ASSERT_GT(t, 0);
  ASSERT_GT(u, 0);
  ASSERT_GT(d, 0);
  add({{u"I", u"2"}, {u"S", u"abcde"}}, t);
  add({{u"F", u"2.5"}, {u"S", u"abcdefghijkl"}}, u);
  add({{u"F", u"2"}, {u"S", u"abcde"}}, u);
  // Different memo texts in the rows that are otherwise equal.
  for (auto [rltn, text] : {std::pair{t, "egy"}, {u, "ketto"}, {u, "harom"}}) {
    TVuvRelation* r = relation(rltn);
    const std::int32_t recNo = std::string(text) == "harom" ? 2 : 1;
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()), 0), old(rec.size(), 0);
    ASSERT_EQ(r->BeginWrite(true), 0);
    ASSERT_EQ(r->ReadRecord(recNo, rec.data()), 0);
    old = rec;
    ASSERT_GE(r->WriteMemoString(rec.data(), 3, text), 0);
    TVuvBlobDataList blobs;
    ASSERT_GE(r->ReplaceRecord(rec.data(), old.data(), blobs, recNo), 0) << lastError();
    r->EndWrite();
  }

  // Integer with float makes a float column; the longer string wins; rows differing only in a
  // memo count as equal.
  ASSERT_EQ(run(u"TABLE T UNION TABLE U ORDER BY 1, 2"), 0) << lastError();
  EXPECT_EQ(result()->GetColumnDef(1)->ColumnType(), ctFloat);
  EXPECT_EQ(result()->GetColumnDef(2)->ColumnType(), ctString);
  EXPECT_EQ(static_cast<const TVuvStringType*>(result()->GetColumnDef(2)->DataType)->MaxLength(), 12);
  const Rows rows = resultRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1], "abcde");
  EXPECT_EQ(rows[1][0], "2.5");
  EXPECT_EQ(rows[1][1], "abcdefghijkl");
  // The other way round the float column is the model too.
  ASSERT_EQ(run(u"SELECT F FROM U UNION SELECT I FROM T"), 0) << lastError();
  EXPECT_EQ(result()->GetColumnDef(1)->ColumnType(), ctFloat);
  EXPECT_EQ(sortedRows(), column({"2", "2.5"}));

  // Columns that take each other's values in neither direction.
  EXPECT_EQ(run(u"SELECT B FROM D UNION SELECT I FROM T"), -engine::errTypeMismatch);
  EXPECT_NE(lastError().find("<->"), std::string::npos) << lastError();
  EXPECT_EQ(run(u"SELECT I FROM T INTERSECT SELECT B FROM D"), -engine::errTypeMismatch);
}

TEST_F(SetOpTest, ParametersOfBothOperandsTakeNewValues) {
  ASSERT_EQ(stmt_->AddParameter(u"Also", ctInteger, 0), 0);
  ASSERT_EQ(stmt_->AddParameter(u"Felso", ctInteger, 0), 0);
  ASSERT_EQ(stmt_->SetParamValue(u"Also", u"2", 1), 0);
  ASSERT_EQ(stmt_->SetParamValue(u"Felso", u"4", 1), 0);
  ASSERT_EQ(stmt_->SetText(u"SELECT K FROM A WHERE K >= :Also UNION SELECT K FROM B WHERE K <= :Felso ORDER BY K"), 0);
  ASSERT_EQ(stmt_->Prepare(), 0) << lastError();
  ASSERT_EQ(stmt_->Execute(), 0) << lastError();
  EXPECT_EQ(resultRows(), column({"1", "2", "3", "4"}));
  ASSERT_EQ(stmt_->SetParamValue(u"Also", u"4", 1), 0);
  ASSERT_EQ(stmt_->SetParamValue(u"Felso", u"1", 1), 0);
  ASSERT_EQ(stmt_->Execute(), 0) << lastError();
  EXPECT_EQ(resultRows(), column({"1", "4"}));
  ASSERT_EQ(stmt_->SetParamValue(u"Felso", nullptr, -1), 0);
  ASSERT_EQ(stmt_->Execute(), 0) << lastError();
  EXPECT_EQ(resultRows(), column({"4"}));
}

TEST_F(SetOpTest, PreparingAgainGivesTheSameRowsAndLeavesNoRelationBehind) {
  const std::int32_t before = relationCount();
  for (const char16_t* text : {u"SELECT K FROM A UNION SELECT K FROM B EXCEPT SELECT K FROM C ORDER BY K",
                               u"TABLE A INTERSECT SELECT K, V - 9 FROM B",
                               u"SELECT K FROM A WHERE K IN (SELECT K FROM B) EXCEPT SELECT K FROM C"}) {
    SCOPED_TRACE(u8(text));
    ASSERT_EQ(stmt_->SetText(text), 0);
    ASSERT_EQ(stmt_->Prepare(), 0) << lastError();
    ASSERT_EQ(stmt_->Execute(), 0) << lastError();
    const Rows first = sortedRows();
    ASSERT_EQ(stmt_->Prepare(), 0) << lastError();
    ASSERT_EQ(stmt_->Execute(), 0) << lastError();
    EXPECT_EQ(sortedRows(), first);
    stmt_->Unprepare();
    EXPECT_EQ(relationCount(), before);
    ASSERT_EQ(stmt_->Prepare(), 0) << lastError();
    ASSERT_EQ(stmt_->Execute(), 0) << lastError();
    EXPECT_EQ(sortedRows(), first);
    stmt_->Unprepare();
    EXPECT_EQ(relationCount(), before);
  }
  // A refused preparation leaves nothing either.
  ASSERT_EQ(stmt_->SetText(u"TABLE A UNION SELECT K FROM B"), 0);
  EXPECT_EQ(stmt_->Prepare(), -engine::errColumnCountMismatch);
  EXPECT_EQ(relationCount(), before);
}

TEST_F(SetOpTest, OperandsMayGroupAndASetOperationMayBeASubQuery) {
  ASSERT_EQ(run(u"SELECT K, COUNT(*) AS N FROM A GROUP BY K UNION SELECT DISTINCT K, 1 AS N FROM B ORDER BY 1, 2"), 0)
      << lastError();
  EXPECT_EQ(resultRows(), (Rows{{"NULL", "1"}, {"1", "1"}, {"1", "2"}, {"2", "1"}, {"3", "1"}, {"4", "1"}, {"5", "1"}}));
  ASSERT_EQ(run(u"SELECT K FROM C WHERE K IN (SELECT K FROM A UNION SELECT K FROM B) ORDER BY K"), 0) << lastError();
  EXPECT_EQ(resultRows(), column({"3", "5"}));
}

// ---- ORDER BY of grouping and DISTINCT queries ------------------------------------------------

TEST_F(SetOpTest, GroupingAndDistinctOrderByQualifiedColumns) {
  // An item naming a table's column is the element that selects it.
  ASSERT_EQ(run(u"SELECT DISTINCT A.Y, A.K FROM A ORDER BY A.K DESC"), 0) << lastError();
  EXPECT_EQ(resultRows(), (Rows{{"0", "4"}, {"1", "3"}, {"0", "2"}, {"1", "1"}, {"7", "NULL"}}));
  ASSERT_EQ(run(u"SELECT t.Y, COUNT(*) FROM A t GROUP BY t.Y ORDER BY t.Y DESC"), 0) << lastError();
  EXPECT_EQ(resultRows(), (Rows{{"7", "1"}, {"1", "3"}, {"0", "2"}}));
  EXPECT_EQ(run(u"SELECT DISTINCT A.Y FROM A ORDER BY B.K"), flat::errCannotExecuteSql);
}

TEST_F(SetOpTest, DistinctTopWithOrderByKeepsTheFirstRowsInThatOrder) {
  // A's rows come in K order; the first two in descending order are 4 and 3.
  ASSERT_EQ(run(u"SELECT TOP 2 DISTINCT K FROM A ORDER BY K DESC"), 0) << lastError();
  EXPECT_EQ(resultRows(), column({"4", "3"}));
  ASSERT_EQ(run(u"SELECT TOP 3 DISTINCT Y FROM A ORDER BY Y DESC"), 0) << lastError();
  EXPECT_EQ(resultRows(), column({"7", "1", "0"}));
  // Without ORDER BY the first distinct rows found are kept.
  ASSERT_EQ(run(u"SELECT TOP 2 DISTINCT Y FROM A"), 0) << lastError();
  EXPECT_EQ(sortedRows(), column({"0", "1"}));
}

TEST_F(SetOpTest, RepeatsDroppedInMemoryOrByTheUniqueIndexGiveTheSameRows) {
  // A UNION of numbers keeps its distinct rows in memory up to a limit; past it a unique index
  // made over the rows written so far takes over, for the rest of that execution and the later
  // ones. Limits: none (the index from the start), in the left operand, in the right one, never.
  struct Case {
    const char16_t* text;
    Rows rows;  // in order
  };
  const Case cases[] = {
      {u"SELECT K FROM A UNION SELECT K FROM B ORDER BY K", column({"NULL", "1", "2", "3", "4", "5"})},
      {u"SELECT K, Y FROM A UNION SELECT K, V - 29 FROM B ORDER BY 2, 1",
       {{"1", "-19"}, {"2", "0"}, {"4", "0"}, {"1", "1"}, {"3", "1"}, {"3", "2"}, {"NULL", "7"}, {"5", "21"}, {"NULL", "41"}}},
      {u"TABLE A UNION TABLE A ORDER BY K", {{"NULL", "7"}, {"1", "1"}, {"2", "0"}, {"3", "1"}, {"4", "0"}}},
  };
  for (const Case& c : cases) {
    for (std::int32_t limit : {0, 1, 3, 5, TVuvQuery::kMemorySetRowLimit}) {
      SCOPED_TRACE(u8(c.text) + " limit " + std::to_string(limit));
      ASSERT_EQ(stmt_->SetText(c.text), 0);
      query()->SetMemorySetRowLimit(limit);
      ASSERT_EQ(stmt_->Prepare(), 0) << lastError();
      for (int execution = 0; execution < 2; ++execution) {
        ASSERT_EQ(stmt_->Execute(), 0) << lastError();
        EXPECT_EQ(resultRows(), c.rows) << "execution " << execution;
      }
      stmt_->Unprepare();
    }
  }
}

// Column pairs of one number type move between the records as their stored bytes (the same
// type) or as an integer and its null state (a column that cannot be null beside a nullable
// one); a pair of two integer widths goes through the value. Every way gives the rows the
// values give, nulls and repeats included, in every execution.
TEST_F(SetOpTest, NumberColumnsMovedAsStoredBytesKeepTheirValuesAndNulls) {
  makeTable(u"P", {{u"N", ctInteger, 0, u"", 0x20}, {u"R", ctInteger, 0, u"", 0}, {u"S", ctSmallInt, 0, u"", 0x20}});
  const TVuvRltnIdx p = openTable(u"P");
  ASSERT_GT(p, 0);
  EXPECT_FALSE(relation(p)->GetColumnDef(2)->Nullable());
  const struct {
    const char16_t *n, *r, *s;
  } rows[] = {{u"5", u"1", u"3"}, {u"", u"2", u""}, {u"-7", u"2", u"-3"}, {u"5", u"70000", u"3"}, {u"1", u"-1", u"1"}};
  for (const auto& row : rows) {
    Row values{{u"R", row.r}};
    if (*row.n) values[u"N"] = row.n;
    if (*row.s) values[u"S"] = row.s;
    add(values, p);
  }
  auto sorted = [](Rows R) {
    std::sort(R.begin(), R.end());
    return R;
  };
  const struct {
    const char16_t* text;
    Rows rows;
  } cases[] = {
      // Not null beside nullable: the integer and its null state.
      {u"SELECT R FROM P UNION SELECT N FROM P", column({"-1", "-7", "1", "2", "5", "70000", "NULL"})},
      {u"SELECT N FROM P UNION SELECT R FROM P", column({"-1", "-7", "1", "2", "5", "70000", "NULL"})},
      // The same types: the stored bytes; repeats with nulls dropped once.
      {u"SELECT N, S FROM P UNION SELECT N, S FROM P", {{"-7", "-3"}, {"1", "1"}, {"5", "3"}, {"NULL", "NULL"}}},
      {u"SELECT N, R FROM P UNION ALL SELECT N, R FROM P",
       {{"-7", "2"}, {"-7", "2"}, {"1", "-1"}, {"1", "-1"}, {"5", "1"}, {"5", "1"}, {"5", "70000"}, {"5", "70000"},
        {"NULL", "2"}, {"NULL", "2"}}},
      // Two integer widths: through the value.
      {u"SELECT S FROM P UNION SELECT N FROM P", column({"-3", "-7", "1", "3", "5", "NULL"})},
      {u"SELECT R AS X, N AS Y FROM P UNION SELECT S AS X, R AS Y FROM P",
       {{"1", "5"}, {"2", "NULL"}, {"2", "-7"}, {"70000", "5"}, {"-1", "1"}, {"3", "1"}, {"NULL", "2"}, {"-3", "2"},
        {"3", "70000"}, {"1", "-1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(u8(c.text));
    ASSERT_EQ(stmt_->SetText(c.text), 0);
    ASSERT_EQ(stmt_->Prepare(), 0) << lastError();
    for (int execution = 0; execution < 2; ++execution) {
      ASSERT_EQ(stmt_->Execute(), 0) << lastError();
      EXPECT_EQ(sortedRows(), sorted(c.rows)) << "execution " << execution;
    }
    stmt_->Unprepare();
  }
}

TEST_F(SetOpTest, AMemoElementOfAGroupingQueryStaysEmpty) {
  makeTable(u"G", {{u"K", ctInteger, 0, u"", 0x20}, {u"M", ctMemo, 0, u"", 0x20}});
  const TVuvRltnIdx g = openTable(u"G");
  ASSERT_GT(g, 0);
  for (const char16_t* k : {u"1", u"1", u"2"}) add({{u"K", k}}, g);
  // Every row gets a memo text of its own.
  for (std::int32_t recNo = 1; recNo <= 3; ++recNo) {
    TVuvRelation* r = relation(g);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()), 0), old(rec.size(), 0);
    ASSERT_EQ(r->BeginWrite(true), 0);
    ASSERT_EQ(r->ReadRecord(recNo, rec.data()), 0);
    old = rec;
    ASSERT_GE(r->WriteMemoString(rec.data(), 2, "szoveg " + std::to_string(recNo)), 0);
    TVuvBlobDataList blobs;
    ASSERT_GE(r->ReplaceRecord(rec.data(), old.data(), blobs, recNo), 0) << lastError();
    r->EndWrite();
  }
  // The memo takes no part in the groups and is not calculated into a group's row.
  for (const char16_t* text : {u"SELECT K, M, COUNT(*) AS N FROM G GROUP BY K, M ORDER BY K",
                               u"SELECT K, M, COUNT(*) AS N FROM G WHERE K >= 1 GROUP BY K, M ORDER BY K"}) {
    SCOPED_TRACE(u8(text));
    ASSERT_EQ(run(text), 0) << lastError();
    ASSERT_EQ(result()->GetColumnDef(2)->ColumnType(), ctMemo);
    const Rows rows = resultRows();
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) EXPECT_TRUE(row[1] == "" || row[1] == "NULL") << row[1];
    EXPECT_EQ(rows[0][0], "1");
    EXPECT_EQ(rows[0][2], "2");
    EXPECT_EQ(rows[1][2], "1");
  }
}
