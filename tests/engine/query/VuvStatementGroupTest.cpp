// Grouping statements: counts per value over a range given by parameters (prepared once and
// run again for every range), aggregates over no rows, HAVING, TOP and DISTINCT.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>

#include "engine/query/VuvEngErrors.h"
#include "engine/query/VuvStatement.h"
#include "tests/engine/query/CountingAllocator.h"
#include "tests/engine/query/SqlConditionFixture.h"

using namespace sqlcondtest;

namespace {

using Rows = std::vector<std::vector<std::string>>;

class StatementGroupTest : public SqlConditionFixture {
 protected:
  void TearDown() override {
    // The statement's results live in the session's catalog: they go first.
    stmt_.reset();
    SqlConditionFixture::TearDown();
  }
  std::int32_t run(const String& Text) {
    stmt_ = std::make_unique<TVuvStatement>(catalog());
    std::int32_t r = stmt_->SetText(Text);
    if (r >= 0) r = stmt_->Prepare();
    if (r >= 0) r = stmt_->Execute();
    return r;
  }
  // The statement's result read as a cursor reads it: through its result index when it
  // names one, else in record order.
  Rows result() {
    Rows out;
    TVuvRelation* r = catalog()->GetRelation(stmt_->ResultRltnIdx());
    if (r == nullptr) return out;
    TVuvAccessor a(r, u"Probe");
    if (stmt_->ResultIndexNo() >= 0) a.SetAccess(tatIndex, stmt_->ResultIndexNo(), false);
    for (std::int16_t m = a.First(); m == 0; m = a.Next()) {
      a.UpdateRecBuf();
      std::vector<std::string> row;
      for (std::int16_t c = 1; c <= r->ColumnCount(); ++c) row.push_back(u8(text(r, a.RecordPtr(), c)));
      out.push_back(row);
    }
    return out;
  }
  std::unique_ptr<TVuvStatement> stmt_;
  Rows memoryRows_;  // the rows a grouping in memory gave, to compare with the sorted way
};

// A brute-force count per value of the values within [Lo, Hi], as rows "value", "count".
Rows expectedCounts(const std::vector<int>& Values, int Lo, int Hi) {
  std::map<int, int> counts;
  for (int v : Values)
    if (v >= Lo && v <= Hi) ++counts[v];
  Rows out;
  for (const auto& [v, n] : counts) out.push_back({std::to_string(v), std::to_string(n)});
  return out;
}

}  // namespace

// ---- The statistics query --------------------------------------------------------------------

class StatementStatistics : public StatementGroupTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StatementStatistics, CountsPerValueStayRightForEveryRangeBound) {
  const bool indexed = GetParam();
  const TVuvRltnIdx irat = indexed ? makeTable({{u"ByA", u"A"}}) : makeTable();
  std::mt19937 random(4711);
  std::vector<int> values;
  TVuvRelation* r = relation(irat);
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()));
  constexpr int kRows = 10000;
  ASSERT_EQ(r->BeginWrite(true), 0);
  for (int i = 0; i < kRows; ++i) {
    ASSERT_EQ(r->InitRecord(rec.data(), true), 0);
    const bool null = random() % 50 == 0;
    const int v = static_cast<int>(random() % 300);
    if (!null) {
      values.push_back(v);
      const TVuvDataType* t = TVuvDataType::GetVariableType(r->GetColumnDef(kA)->DataType);
      TVuvDataValue value;
      TVuvDataType::InitValue(value);
      t->SetInteger(value, v);
      ASSERT_GE(r->SetValue(rec.data(), kA, value, t), 0);
      t->DoneValue(value);
    }
    TVuvBlobDataList blobs;
    ASSERT_GT(r->AppendRecord(rec.data(), blobs), 0) << lastError();
  }
  r->EndWrite();

  stmt_ = std::make_unique<TVuvStatement>(catalog());
  ASSERT_EQ(stmt_->AddParameter(u"Kezd", ctInteger, 0), 0);
  ASSERT_EQ(stmt_->AddParameter(u"Zar", ctInteger, 0), 0);
  ASSERT_EQ(stmt_->SetText(u"SELECT A, COUNT(A) as CA FROM Irat WHERE (A >= :Kezd) AND (A <= :Zar) GROUP BY A"), 0)
      << lastError();
  ASSERT_EQ(stmt_->Prepare(), 0) << lastError();
  struct Range {
    int lo, hi;
  };
  // Nothing, one value, all values, bounds outside the data, a start after the end, and more.
  const Range ranges[] = {{400, 500}, {17, 17}, {0, 299}, {-1000, 1000}, {200, 100},
                          {-5, 3},    {290, 400}, {100, 199}, {150, 150}, {0, 0}};
  int round = 0;
  for (const Range& range : ranges) {
    SCOPED_TRACE(std::to_string(range.lo) + ".." + std::to_string(range.hi));
    if (round++ % 2 == 0) {
      ASSERT_EQ(stmt_->SetParamValue(u"Kezd", rtl::fromUtf8(std::to_string(range.lo)).c_str(), 0), 0);
      ASSERT_EQ(stmt_->SetParamValue(u"Zar", rtl::fromUtf8(std::to_string(range.hi)).c_str(), 0), 0);
    } else {
      const TVuvDataType* t = TVuvDataType::GetDataType(ctInteger, false, 6);
      TVuvDataValue v;
      TVuvDataType::InitValue(v);
      t->SetInteger(v, range.lo);
      ASSERT_EQ(stmt_->SetParamValue(u"Kezd", v, t), 0);
      t->SetInteger(v, range.hi);
      ASSERT_EQ(stmt_->SetParamValue(u"Zar", v, t), 0);
      t->DoneValue(v);
    }
    ASSERT_EQ(stmt_->Execute(), 0) << lastError();
    EXPECT_EQ(result(), expectedCounts(values, range.lo, range.hi));
  }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndex, StatementStatistics, ::testing::Bool());

class StatementDateStatistics : public StatementGroupTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Day Offset after 2020-01-01 as the text a date literal takes ("D.M.YYYY").
  static String dayText(int Offset) {
    using namespace std::chrono;
    const year_month_day d{sys_days{year{2020} / January / 1} + days{Offset}};
    return rtl::fromUtf8(std::to_string(static_cast<unsigned>(d.day())) + "." +
                         std::to_string(static_cast<unsigned>(d.month())) + "." +
                         std::to_string(static_cast<int>(d.year())));
  }
  // The value of the date column for that text, and the text the result shows for it.
  static void dateValue(TVuvRelation* R, const String& Text, TVuvDataValue& Value, const TVuvDataType*& Type) {
    Type = TVuvDataType::GetVariableType(R->GetColumnDef(kDat)->DataType);
    TextToLiteralValue(Text, ctDate, false, Type, Value);
  }
};

TEST_P(StatementDateStatistics, CountsPerDayStayRightForEveryRange) {
  const TVuvRltnIdx irat = GetParam() ? makeTable({{u"ByDat", u"DAT"}}) : makeTable();
  TVuvRelation* r = relation(irat);
  std::mt19937 random(1848);
  std::vector<int> days;
  std::map<int, std::string> shown;
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()));
  ASSERT_EQ(r->BeginWrite(true), 0);
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(r->InitRecord(rec.data(), true), 0);
    if (random() % 40 != 0) {
      const int day = static_cast<int>(random() % 300);
      days.push_back(day);
      TVuvDataValue v;
      TVuvDataType::InitValue(v);
      const TVuvDataType* t = nullptr;
      dateValue(r, dayText(day), v, t);
      ASSERT_GE(r->SetValue(rec.data(), kDat, v, t), 0);
      t->DoneValue(v);
      if (!shown.count(day)) shown[day] = u8(text(r, rec.data(), kDat));
    }
    TVuvBlobDataList blobs;
    ASSERT_GT(r->AppendRecord(rec.data(), blobs), 0) << lastError();
  }
  r->EndWrite();

  stmt_ = std::make_unique<TVuvStatement>(catalog());
  ASSERT_EQ(stmt_->AddParameter(u"Kezd", ctDate, 0), 0);
  ASSERT_EQ(stmt_->AddParameter(u"Zar", ctDate, 0), 0);
  ASSERT_EQ(stmt_->SetText(u"SELECT [DAT], COUNT([DAT]) as CD FROM Irat WHERE ([DAT] >= :Kezd) AND ([DAT] <= :Zar) GROUP BY [DAT]"), 0)
      << lastError();
  ASSERT_EQ(stmt_->Prepare(), 0) << lastError();
  const std::pair<int, int> ranges[] = {{400, 500}, {17, 17}, {0, 299}, {-100, 700}, {200, 100},
                                        {-5, 3},    {290, 400}, {100, 199}, {150, 150}, {0, 0}};
  int round = 0;
  for (const auto& [lo, hi] : ranges) {
    SCOPED_TRACE(std::to_string(lo) + ".." + std::to_string(hi));
    if (round++ % 2 == 0) {
      ASSERT_EQ(stmt_->SetParamValue(u"Kezd", dayText(lo).c_str(), 0), 0) << lastError();
      ASSERT_EQ(stmt_->SetParamValue(u"Zar", dayText(hi).c_str(), 0), 0) << lastError();
    } else {
      for (const auto& [name, day] : {std::pair<const char16_t*, int>{u"Kezd", lo}, {u"Zar", hi}}) {
        TVuvDataValue v;
        TVuvDataType::InitValue(v);
        const TVuvDataType* t = nullptr;
        dateValue(r, dayText(day), v, t);
        ASSERT_EQ(stmt_->SetParamValue(name, v, t), 0);
        t->DoneValue(v);
      }
    }
    ASSERT_EQ(stmt_->Execute(), 0) << lastError();
    std::map<int, int> counts;
    for (int d : days)
      if (d >= lo && d <= hi) ++counts[d];
    Rows expected;
    for (const auto& [d, n] : counts) expected.push_back({shown[d], std::to_string(n)});
    EXPECT_EQ(result(), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndex, StatementDateStatistics, ::testing::Bool());

// ---- Aggregates, HAVING, TOP ----------------------------------------------------------------

TEST_F(StatementGroupTest, CountOfAnEmptyTableIsOneRowWithoutGroupByAndNoneWithIt) {
  makeTable();
  ASSERT_EQ(run(u"SELECT COUNT(*) FROM Irat"), 0) << lastError();
  EXPECT_EQ(result(), (Rows{{"0"}}));
  ASSERT_EQ(run(u"SELECT A, COUNT(*) FROM Irat GROUP BY A"), 0) << lastError();
  EXPECT_EQ(result(), Rows{});
}

TEST_F(StatementGroupTest, HavingKeepsTheGroupsItsOwnAggregatesAccept) {
  const TVuvRltnIdx irat = makeTable();
  for (const char16_t* a : {u"1", u"2", u"2", u"3", u"3", u"3"}) add(irat, {{u"A", a}, {u"B", u"10"}});
  ASSERT_EQ(run(u"SELECT A, SUM(B) AS S FROM Irat GROUP BY A HAVING COUNT(*) > 1"), 0) << lastError();
  EXPECT_EQ(result(), (Rows{{"2", "20"}, {"3", "30"}}));
  ASSERT_EQ(run(u"SELECT A, MIN(B), MAX(B), COUNT(B) FROM Irat GROUP BY A HAVING SUM(A) >= 4"), 0) << lastError();
  EXPECT_EQ(result(), (Rows{{"2", "10", "10", "2"}, {"3", "10", "10", "3"}}));
}

TEST_F(StatementGroupTest, TopTwoOverFiveGroupsWithAndWithoutOrder) {
  const TVuvRltnIdx irat = makeTable();
  for (const char16_t* a : {u"5", u"1", u"4", u"2", u"3", u"3", u"5"}) add(irat, {{u"A", a}});
  ASSERT_EQ(run(u"SELECT TOP 2 A, COUNT(*) AS N FROM Irat GROUP BY A"), 0) << lastError();
  EXPECT_EQ(result(), (Rows{{"1", "1"}, {"2", "1"}}));
  for (int again = 0; again < 2; ++again) {
    SCOPED_TRACE(again);
    ASSERT_EQ(stmt_->Execute(), 0) << lastError();
    EXPECT_EQ(result(), (Rows{{"1", "1"}, {"2", "1"}}));
  }
  ASSERT_EQ(run(u"SELECT TOP 2 A, COUNT(*) AS N FROM Irat GROUP BY A ORDER BY A DESC"), 0) << lastError();
  EXPECT_EQ(result(), (Rows{{"5", "2"}, {"4", "1"}}));
  // On every execution.
  ASSERT_EQ(stmt_->Execute(), 0) << lastError();
  EXPECT_EQ(result(), (Rows{{"5", "2"}, {"4", "1"}}));
}

// ---- DISTINCT -------------------------------------------------------------------------------

TEST_F(StatementGroupTest, DistinctKeepsEachRowOnceInOrder) {
  const TVuvRltnIdx irat = makeTable();
  const std::pair<const char16_t*, const char16_t*> rows[] = {
      {u"2", u"b"}, {u"1", u"a"}, {u"2", u"b"}, {u"3", u"a"}, {u"1", u"a"}, {u"2", u"c"}};
  for (const auto& [a, nev] : rows) add(irat, {{u"A", a}, {u"NEV", nev}});
  ASSERT_EQ(run(u"SELECT DISTINCT A, NEV FROM Irat"), 0) << lastError();
  EXPECT_EQ(result(), (Rows{{"1", "a"}, {"2", "b"}, {"2", "c"}, {"3", "a"}}));
  ASSERT_EQ(run(u"SELECT DISTINCT NEV, A FROM Irat ORDER BY A DESC"), 0) << lastError();
  EXPECT_EQ(result(), (Rows{{"a", "3"}, {"b", "2"}, {"c", "2"}, {"a", "1"}}));
  // TOP keeps at most that many distinct rows.
  ASSERT_EQ(run(u"SELECT TOP 2 DISTINCT A FROM Irat"), 0) << lastError();
  EXPECT_EQ(result().size(), 2u);
  ASSERT_EQ(stmt_->Execute(), 0) << lastError();
  EXPECT_EQ(result().size(), 2u);
}

TEST_F(StatementGroupTest, ADistinctKeyOfMoreThan256LevelsIsRefusedNotCut) {
  const TVuvRltnIdx irat = makeTable();
  add(irat, {{u"A", u"1"}, {u"B", u"1"}});
  add(irat, {{u"A", u"1"}, {u"B", u"2"}});
  // 256 columns of A, then B: a key cut at 256 levels would take the two rows for one.
  String text = u"SELECT DISTINCT ";
  for (int i = 0; i < 256; ++i) text += u"A, ";
  ASSERT_EQ(run(text + u"B FROM Irat"), flat::errCannotExecuteSql);
  EXPECT_EQ(services()->LastErrorCode(), engine::errNotSupported) << lastError();
  // 256 levels are kept whole.
  String fits = u"SELECT DISTINCT ";
  for (int i = 0; i < 255; ++i) fits += u"A, ";
  ASSERT_EQ(run(fits + u"B FROM Irat"), 0) << lastError();
  EXPECT_EQ(result().size(), 2u);
}

// ---- Grouping while the rows are read -------------------------------------------------------

// The same statements three ways over the same rows: over a table with an index over A (its
// groups come one after another and are added up as the rows are read), over one without
// (every group's running values kept in memory while the rows are read), and over that one
// again with no groups allowed in memory (the selection is kept and sorted first). All three
// give the same rows; only the last keeps its selection.
TEST_F(StatementGroupTest, GroupsAddedUpWhileReadingEqualGroupsOfTheSortedSelection) {
  const TVuvRltnIdx indexed = makeTable({{u"ByA", u"A"}}, u"Irat");
  const TVuvRltnIdx plain = makeTable({}, u"Masik");
  // "Masik" stays without any index: the plan makes none for its WHERE either.
  services()->FAutoCreateIndexes = false;
  std::mt19937 random(99);
  for (int i = 0; i < 400; ++i) {
    Row row;
    if (random() % 9 != 0) row[u"A"] = rtl::fromUtf8(std::to_string(random() % 30));
    if (random() % 5 != 0) row[u"B"] = rtl::fromUtf8(std::to_string(static_cast<int>(random() % 2001) - 1000));
    if (random() % 4 != 0) row[u"NEV"] = rtl::fromUtf8(std::string(1, static_cast<char>('a' + random() % 26)) + "x");
    add(indexed, row);
    add(plain, row);
  }
  const char* const cases[] = {
      // "T" stands for the table.
      "SELECT A, COUNT(A) AS C FROM T WHERE (A >= 5) AND (A <= 20) GROUP BY A",
      "SELECT A, COUNT(*), SUM(B), MIN(B), MAX(B), AVG(B) FROM T WHERE A >= 3 GROUP BY A",
      "SELECT A, COUNT(B) AS C FROM T WHERE A <= 10 GROUP BY A HAVING COUNT(B) > 9",
      "SELECT A, MAX(NEV), MIN(NEV), COUNT(NEV) FROM T WHERE A BETWEEN 2 AND 8 GROUP BY A",
      "SELECT TOP 3 A, COUNT(*) AS N FROM T WHERE A >= 0 GROUP BY A",
      "SELECT TOP 2 A, COUNT(*) AS N FROM T WHERE A >= 0 GROUP BY A ORDER BY A DESC",
      "SELECT A, SUM(B) AS S FROM T WHERE A >= 4 AND B > 0 GROUP BY A ORDER BY S",
      "SELECT A, COUNT(*) FROM T WHERE A > 100 GROUP BY A",
      "SELECT A, COUNT(*) FROM T WHERE A = 7 GROUP BY A",
      "SELECT NEV, COUNT(*), SUM(A) FROM T WHERE B > -500 GROUP BY NEV",
      "SELECT A, NEV, COUNT(*) FROM T WHERE A <= 12 GROUP BY A, NEV HAVING COUNT(*) > 1",
      "SELECT COUNT(*), SUM(A), MAX(B) FROM T WHERE A >= 5",
      // Counts of every kind of column: a date and a float are counted by their own steps.
      "SELECT A, COUNT([DAT]), COUNT(F), COUNT(NEV), COUNT(B), COUNT(*) FROM T WHERE A >= 1 GROUP BY A",
      "SELECT NEV, COUNT(A), COUNT([DAT]), COUNT(*) FROM T WHERE B > -800 GROUP BY NEV HAVING COUNT(A) > 3",
      "SELECT COUNT(*), SUM(B) FROM T WHERE A > 100",
  };
  for (const char* c : cases) {
    std::string text = c;
    const std::size_t at = text.find(" T ");
    SCOPED_TRACE(text);
    // The rows on the table, and how many selected rows the statement kept.
    auto runOn = [&](const char* Table, std::int32_t MemoryGroups, std::int32_t& Kept) {
      stmt_ = std::make_unique<TVuvStatement>(catalog());
      EXPECT_EQ(stmt_->SetText(rtl::fromUtf8(text.substr(0, at) + " " + Table + " " + text.substr(at + 3))), 0);
      EXPECT_EQ(stmt_->Prepare(), 0) << lastError();
      auto* q = dynamic_cast<VuvStatement::TVuvQuery*>(stmt_->Commands()->GetCommand(0));
      if (q == nullptr) {
        ADD_FAILURE() << "no query command";
        return Rows();
      }
      q->SetMemoryGroupLimit(MemoryGroups);
      EXPECT_EQ(stmt_->Execute(), 0) << lastError();
      Kept = q->IntermediateResultSet() ? q->IntermediateResultSet()->RecordCount() : -1;
      return result();
    };
    std::int32_t keptInOrder = -1, keptInMemory = -1, keptSorted = -1;
    const Rows inOrder = runOn("Irat", VuvStatement::TVuvQuery::kMemoryGroupLimit, keptInOrder);
    const Rows inMemory = runOn("Masik", VuvStatement::TVuvQuery::kMemoryGroupLimit, keptInMemory);
    const Rows sorted = runOn("Masik", 0, keptSorted);
    EXPECT_EQ(inOrder, sorted);
    EXPECT_EQ(inMemory, sorted);
    EXPECT_EQ(keptInOrder, 0);
    EXPECT_EQ(keptInMemory, 0);
    // Without grouping columns there is nothing to sort: every way adds up as it reads.
    const bool grouped = text.find("GROUP BY") != std::string::npos;
    if (grouped && text.find("> 100") == std::string::npos) {
      EXPECT_GT(keptSorted, 0);
    } else {
      EXPECT_EQ(keptSorted, 0);
    }
  }
}

// More groups than memory may hold: the statement keeps and sorts its selection instead, and
// gives the rows the in-memory count gives.
TEST_F(StatementGroupTest, MoreGroupsThanMemoryHoldsAreCountedFromTheSortedSelection) {
  const TVuvRltnIdx irat = makeTable();
  for (int i = 0; i < 60; ++i) add(irat, {{u"A", rtl::fromUtf8(std::to_string(i % 13))}, {u"B", u"1"}});
  auto counts = [&](std::int32_t MemoryGroups, std::int32_t& Kept) {
    stmt_ = std::make_unique<TVuvStatement>(catalog());
    EXPECT_EQ(stmt_->SetText(u"SELECT A, COUNT(*), SUM(B) FROM Irat WHERE B = 1 GROUP BY A"), 0);
    EXPECT_EQ(stmt_->Prepare(), 0) << lastError();
    auto* q = dynamic_cast<VuvStatement::TVuvQuery*>(stmt_->Commands()->GetCommand(0));
    q->SetMemoryGroupLimit(MemoryGroups);
    EXPECT_EQ(stmt_->Execute(), 0) << lastError();
    Kept = q->IntermediateResultSet()->RecordCount();
    return result();
  };
  std::int32_t keptFew = -1, keptMany = -1;
  const Rows few = counts(5, keptFew);
  const Rows many = counts(13, keptMany);
  EXPECT_EQ(few, many);
  EXPECT_EQ(few.size(), 13u);
  EXPECT_EQ(few[0], (std::vector<std::string>{"0", "5", "5"}));
  EXPECT_EQ(keptFew, 60);
  EXPECT_EQ(keptMany, 0);
}

// Groups kept in memory are found by the exact bytes of their keys first: texts that differ
// in their bytes but that the table's collation orders as one key still make one group, the
// group the sorted selection gives them, in every execution of the prepared statement.
TEST_F(StatementGroupTest, TextsTheCollationTakesAsOneKeyMakeOneGroupInMemory) {
  const TVuvRltnIdx irat = makeTable();
  const char* const names[] = {"ax", "AX", "Ax", "bx", "\xc3\xa1x", "BX", "ax", "cx", "aX", "bx"};
  for (int i = 0; i < 120; ++i) {
    Row row{{u"B", u"1"}};
    if (i % 11 != 0) row[u"NEV"] = rtl::fromUtf8(names[(i * 7) % 10]);
    add(irat, row);
  }
  for (std::int32_t memoryGroups : {VuvStatement::TVuvQuery::kMemoryGroupLimit, 0}) {
    SCOPED_TRACE(memoryGroups);
    stmt_ = std::make_unique<TVuvStatement>(catalog());
    ASSERT_EQ(stmt_->SetText(u"SELECT NEV, COUNT(*) AS N FROM Irat WHERE B = 1 GROUP BY NEV"), 0);
    ASSERT_EQ(stmt_->Prepare(), 0) << lastError();
    auto* q = dynamic_cast<VuvStatement::TVuvQuery*>(stmt_->Commands()->GetCommand(0));
    ASSERT_NE(q, nullptr);
    q->SetMemoryGroupLimit(memoryGroups);
    ASSERT_EQ(stmt_->Execute(), 0) << lastError();
    const Rows first = result();
    ASSERT_EQ(stmt_->Execute(), 0) << lastError();
    EXPECT_EQ(result(), first);
    int total = 0;
    for (const auto& row : first) total += std::stoi(row[1]);
    EXPECT_EQ(total, 120);
    if (memoryGroups > 0) {
      memoryRows_ = first;
      EXPECT_EQ(q->IntermediateResultSet()->RecordCount(), 0);
    } else {
      EXPECT_EQ(first, memoryRows_);
      EXPECT_GT(q->IntermediateResultSet()->RecordCount(), 0);
    }
  }
}

// Rows that come group after group through an index over the grouping text are put in a
// group by the bytes of their grouping column first: texts whose bytes differ but that the
// collation orders as one key still make one group, as the sorted selection of a table
// without the index gives it, in every execution.
TEST_F(StatementGroupTest, TextsTheCollationTakesAsOneKeyMakeOneGroupThroughTheirIndex) {
  const TVuvRltnIdx indexed = makeTable({{u"ByNev", u"NEV"}}, u"Irat");
  const TVuvRltnIdx plain = makeTable({}, u"Masik");
  services()->FAutoCreateIndexes = false;
  const char* const names[] = {"ax", "AX", "Ax", "bx", "\xc3\xa1x", "BX", "ax", "cx", "aX", "bx", "\xc3\x81X"};
  for (int i = 0; i < 150; ++i) {
    Row row{{u"B", rtl::fromUtf8(std::to_string(i % 4))}};
    if (i % 13 != 0) row[u"NEV"] = rtl::fromUtf8(names[(i * 7) % 11]);
    add(indexed, row);
    add(plain, row);
  }
  auto rowsOf = [&](const char16_t* Text, std::int32_t MemoryGroups, std::int32_t& Kept) {
    stmt_ = std::make_unique<TVuvStatement>(catalog());
    EXPECT_EQ(stmt_->SetText(Text), 0);
    EXPECT_EQ(stmt_->Prepare(), 0) << lastError();
    auto* q = dynamic_cast<VuvStatement::TVuvQuery*>(stmt_->Commands()->GetCommand(0));
    if (q == nullptr) {
      ADD_FAILURE() << "no query command";
      return Rows();
    }
    q->SetMemoryGroupLimit(MemoryGroups);
    EXPECT_EQ(stmt_->Execute(), 0) << lastError();
    Rows first = result();
    EXPECT_EQ(stmt_->Execute(), 0) << lastError();
    EXPECT_EQ(result(), first);
    Kept = q->IntermediateResultSet() ? q->IntermediateResultSet()->RecordCount() : -1;
    return first;
  };
  std::int32_t keptIndexed = -1, keptSorted = -1;
  const Rows streamed =
      rowsOf(u"SELECT NEV, COUNT(*) AS N, SUM(B) AS S FROM Irat WHERE NEV >= 'a' GROUP BY NEV", 0, keptIndexed);
  const Rows sorted =
      rowsOf(u"SELECT NEV, COUNT(*) AS N, SUM(B) AS S FROM Masik WHERE NEV >= 'a' GROUP BY NEV", 0, keptSorted);
  // Read group after group, without a selection kept; the other way sorted its selection.
  EXPECT_EQ(keptIndexed, 0);
  EXPECT_GT(keptSorted, 0);
  EXPECT_EQ(streamed.size(), sorted.size());
  int total = 0, sortedTotal = 0;
  for (std::size_t i = 0; i < streamed.size() && i < sorted.size(); ++i) {
    // A group's text is one of its own rows' texts: the collation takes them all as one.
    EXPECT_EQ(streamed[i][1], sorted[i][1]) << i;
    EXPECT_EQ(streamed[i][2], sorted[i][2]) << i;
    total += std::stoi(streamed[i][1]);
    sortedTotal += std::stoi(sorted[i][1]);
  }
  // Every row selected counts once; fewer groups than the nine ways the texts are written.
  EXPECT_EQ(total, sortedTotal);
  EXPECT_GT(total, 0);
  EXPECT_LT(streamed.size(), 9u);
}

// The statistics query over an index that holds the counted column counts from the index's
// entries; counting a column the index does not hold reads the records. Both give the same
// counts as a count by hand (every row has both columns).
TEST_F(StatementGroupTest, ACountFromTheGroupingIndexAloneEqualsACountThatReadsTheRecords) {
  const TVuvRltnIdx irat = makeTable({{u"ByA", u"A"}});
  std::map<int, int> counts;
  for (int i = 0; i < 300; ++i) {
    const int a = (i * 37) % 23;
    ++counts[a];
    add(irat, {{u"A", rtl::fromUtf8(std::to_string(a))}, {u"CTIP", rtl::fromUtf8(std::to_string(i % 7))}});
  }
  Rows expected;
  for (const auto& [a, n] : counts)
    if (a >= 2 && a <= 19) expected.push_back({std::to_string(a), std::to_string(n)});
  ASSERT_EQ(run(u"SELECT A, COUNT(A) AS C FROM Irat WHERE (A >= 2) AND (A <= 19) GROUP BY A"), 0) << lastError();
  EXPECT_EQ(result(), expected);
  ASSERT_EQ(run(u"SELECT A, COUNT(CTIP) AS C FROM Irat WHERE (A >= 2) AND (A <= 19) GROUP BY A"), 0) << lastError();
  EXPECT_EQ(result(), expected);
}

// HAVING's aggregates read their own columns: a group kept or dropped by MIN, MAX or SUM of
// a column the grouping index does not hold is decided from every record of the group, not
// from the index's entries (which would leave the column as some other row had it).
TEST_F(StatementGroupTest, HavingOverAColumnTheGroupingIndexLacksReadsTheRecords) {
  const TVuvRltnIdx irat = makeTable({{u"ByA", u"A"}});
  // A = 1..6, ten rows each; B is 7 and W "d", except in the last row of each even group,
  // which holds 5 and "c".
  for (int i = 0; i < 60; ++i) {
    const int a = i % 6 + 1;
    const bool low = a % 2 == 0 && i >= 54;
    add(irat, {{u"A", rtl::fromUtf8(std::to_string(a))}, {u"B", low ? u"5" : u"7"}, {u"W", low ? u"c" : u"d"}});
  }
  const struct {
    const char16_t* text;
    Rows expected;
  } cases[] = {
      {u"SELECT A FROM Irat WHERE A <= 5 GROUP BY A HAVING MIN(B) = 5", {{"2"}, {"4"}}},
      {u"SELECT A FROM Irat WHERE A >= 2 GROUP BY A HAVING MIN(W) = 'c'", {{"2"}, {"4"}, {"6"}}},
      {u"SELECT A, COUNT(A) FROM Irat WHERE A >= 1 GROUP BY A HAVING SUM(B) = 68", {{"2", "10"}, {"4", "10"}, {"6", "10"}}},
      {u"SELECT A FROM Irat WHERE A BETWEEN 1 AND 6 GROUP BY A HAVING MIN(B) = 7", {{"1"}, {"3"}, {"5"}}},
      {u"SELECT A FROM Irat GROUP BY A HAVING MAX(W) = 'd' AND MIN(W) = 'd'", {{"1"}, {"3"}, {"5"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(u8(c.text));
    ASSERT_EQ(run(c.text), 0) << lastError();
    EXPECT_EQ(result(), c.expected);
  }
}

// Grouping over integer columns allocates per group, never per row read: twice the rows in
// the same groups cost no more allocations, whether the groups come one after another from an
// index or are added up in memory.
TEST_F(StatementGroupTest, NoAllocationPerRowReadOverIntegerColumns) {
  constexpr int kValues = 20;
  for (const bool indexed : {true, false}) {
    SCOPED_TRACE(indexed ? "through the index" : "groups in memory");
    std::uint64_t perExecution[2] = {0, 0};
    for (int size = 0; size < 2; ++size) {
      const String name = rtl::fromUtf8(std::string(indexed ? "Ix" : "Pl") + std::to_string(size));
      const TVuvRltnIdx t = indexed ? makeTable({{u"ByA", u"A"}}, name) : makeTable({}, name);
      for (int i = 0; i < 500 * (size + 1); ++i)
        add(t, {{u"A", rtl::fromUtf8(std::to_string(i % kValues))}, {u"B", rtl::fromUtf8(std::to_string(i))}});
      stmt_ = std::make_unique<TVuvStatement>(catalog());
      ASSERT_EQ(stmt_->AddParameter(u"Kezd", ctInteger, 0), 0);
      ASSERT_EQ(stmt_->AddParameter(u"Zar", ctInteger, 0), 0);
      ASSERT_EQ(stmt_->SetParamValue(u"Kezd", u"0", 0), 0);
      ASSERT_EQ(stmt_->SetParamValue(u"Zar", u"100", 0), 0);
      ASSERT_EQ(stmt_->SetText(u"SELECT A, COUNT(A) AS CA, SUM(B) AS SB FROM " + name +
                               u" WHERE (A >= :Kezd) AND (A <= :Zar) GROUP BY A"),
                0);
      ASSERT_EQ(stmt_->Prepare(), 0) << lastError();
      ASSERT_EQ(stmt_->Execute(), 0) << lastError();  // the first run sets its buffers up
      const std::uint64_t before = querytest::allocationCount();
      ASSERT_EQ(stmt_->Execute(), 0) << lastError();
      perExecution[size] = querytest::allocationCount() - before;
      ASSERT_EQ(result().size(), static_cast<std::size_t>(kValues));
    }
    // 500 more rows read: a per-row allocation would show as 500 or more.
    EXPECT_LT(perExecution[1], perExecution[0] + 50) << perExecution[0] << " then " << perExecution[1];
  }
}
