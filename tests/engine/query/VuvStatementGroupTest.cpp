// Grouping statements: counts per value over a range given by parameters (prepared once and
// run again for every range), aggregates over no rows, HAVING, TOP and DISTINCT.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>

#include "engine/query/VuvEngErrors.h"
#include "engine/query/VuvStatement.h"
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
