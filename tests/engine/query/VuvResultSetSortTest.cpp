// Sorted selections whose rows a full sort carries along with their keys, and those it does
// not carry (a memo column, a row wider than the limit, more rows than the memory limit, a
// top count, a calculated column): the rows must be SQLite's in SQLite's order either way,
// and a change of a table after the sort must show in the rows read afterwards.

#include <string>

#include "tests/engine/query/SelectFixture.h"
#include "tests/engine/query/SqliteOracle.h"

using namespace selecttest;

namespace {

constexpr int kRows = 60;

class SortedRowsTest : public SelectFixture, protected SqliteOracle {
 protected:
  void SetUp() override {
    SelectFixture::SetUp();
    if (HasFatalFailure()) return;
    // T: a key, a number with nulls and repeats, a short text with nulls, a long text, a memo.
    makeTable(u"T", {{u"K", ctInteger, 0, u"", 0x20},
                     {u"I", ctInteger, 0, u"", 0x20},
                     {u"W", ctString, 6, u"", 0x20},
                     {u"L", ctString, 300, u"", 0x20},
                     {u"M", ctMemo, 0, u"", 0x20}});
    makeTable(u"U", {{u"K", ctInteger, 0, u"", 0x20}, {u"V", ctInteger, 0, u"", 0x20}});
    t_ = openTable(u"T");
    u_ = openTable(u"U");
    ASSERT_GT(t_, 0) << lastError();
    ASSERT_GT(u_, 0) << lastError();
    lite("CREATE TABLE T (K INTEGER, I INTEGER, W TEXT, L TEXT, M TEXT)");
    lite("CREATE TABLE U (K INTEGER, V INTEGER)");
    for (int k = 1; k <= kRows; ++k) {
      const std::string i = k % 7 == 0 ? "" : std::to_string((k * 13) % 9 - 4);
      const std::string w = k % 5 == 0 ? "" : std::string(1, static_cast<char>('a' + (k * 7) % 6)) + "x";
      const std::string l = std::string(static_cast<std::size_t>(200 + k), static_cast<char>('a' + k % 3));
      add({{u"K", rtl::fromUtf8(std::to_string(k))}, {u"I", rtl::fromUtf8(i)}, {u"W", rtl::fromUtf8(w)},
           {u"L", rtl::fromUtf8(l)}},
          t_);
      lite("INSERT INTO T VALUES (" + std::to_string(k) + ", " + (i.empty() ? "NULL" : i) + ", " +
           (w.empty() ? "NULL" : "'" + w + "'") + ", '" + l + "', NULL)");
      if (k % 4 != 0) {
        const std::string v = std::to_string((k * 5) % 11);
        add({{u"K", rtl::fromUtf8(std::to_string(k))}, {u"V", rtl::fromUtf8(v)}}, u_);
        lite("INSERT INTO U VALUES (" + std::to_string(k) + ", " + v + ")");
      }
    }
    // Every third row gets a memo text of its own.
    TVuvRelation* r = relation(t_);
    for (std::int32_t recNo = 3; recNo <= kRows; recNo += 3) {
      const std::string memo = "jegyzet " + std::to_string(recNo);
      std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()), 0), old(rec.size(), 0);
      ASSERT_EQ(r->BeginWrite(true), 0);
      ASSERT_EQ(r->ReadRecord(recNo, rec.data()), 0);
      old = rec;
      ASSERT_GE(r->WriteMemoString(rec.data(), 5, AnsiString(memo)), 0);
      TVuvBlobDataList blobs;
      ASSERT_GE(r->ReplaceRecord(rec.data(), old.data(), blobs, recNo), 0) << lastError();
      r->EndWrite();
      lite("UPDATE T SET M = '" + memo + "' WHERE K = " + std::to_string(recNo));
    }
  }
  // Our rows with a null memo read as SQLite's null.
  Rows ourRows() {
    Rows rows = resultRows();
    TVuvRelation* r = result();
    for (auto& row : rows)
      for (std::size_t c = 0; c < row.size(); ++c)
        if (row[c].empty() && r->GetColumnDef(static_cast<std::int16_t>(c + 1))->ColumnType() == ctMemo) row[c] = "NULL";
    return rows;
  }

  TVuvResultSet* sorted() { return dynamic_cast<TVuvResultSet*>(result()); }

  TVuvRltnIdx t_ = 0, u_ = 0;
};

TEST_F(SortedRowsTest, CarriedOrNotTheRowsAreSQLitesInItsOrder) {
  struct Case {
    const char* ours;
    const char* lite;
    // The memory limit of carrying in bytes (0: the default).
    std::int64_t limit;
    bool carried;
  };
  const Case cases[] = {
      // Nulls in the sort column and the selected ones; descending with nulls last.
      {"SELECT K, I FROM T ORDER BY I, K", "SELECT K, I FROM T ORDER BY I, K", 0, true},
      {"SELECT W, K, I FROM T ORDER BY W DESC, I, K", "SELECT W, K, I FROM T ORDER BY W DESC, I, K", 0, true},
      {"SELECT K, W FROM T WHERE I > 0 ORDER BY W, K", "SELECT K, W FROM T WHERE I > 0 ORDER BY W, K", 0, true},
      // A join, and an outer join whose missing side is null.
      {"SELECT T.K, U.V FROM T JOIN U ON T.K = U.K ORDER BY U.V, T.K",
       "SELECT T.K, U.V FROM T JOIN U ON T.K = U.K ORDER BY U.V, T.K", 0, true},
      {"SELECT T.K, U.V, T.I FROM T LEFT OUTER JOIN U ON T.K = U.K ORDER BY U.V DESC, T.K",
       "SELECT T.K, U.V, T.I FROM T LEFT OUTER JOIN U ON T.K = U.K ORDER BY U.V DESC, T.K", 0, true},
      // A memo column among the others.
      {"SELECT K, M, I FROM T ORDER BY I DESC, K", "SELECT K, M, I FROM T ORDER BY I DESC, K", 0, false},
      // A row wider than the limit.
      {"SELECT K, L, I FROM T ORDER BY I, K", "SELECT K, L, I FROM T ORDER BY I, K", 0, false},
      // More rows than the memory limit holds: the first rows are carried, then none.
      {"SELECT K, I, W FROM T ORDER BY W, K", "SELECT K, I, W FROM T ORDER BY W, K", 100, false},
      // A top count keeps only the best rows; a calculated column is not a copy.
      {"SELECT TOP 7 K, I FROM T ORDER BY I DESC, K", "SELECT K, I FROM T ORDER BY I DESC, K LIMIT 7", 0, false},
      {"SELECT K, I, I + 1 FROM T ORDER BY I, K", "SELECT K, I, I + 1 FROM T ORDER BY I, K", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ours);
    ASSERT_EQ(stmt_->SetText(rtl::fromUtf8(c.ours)), 0) << lastError();
    ASSERT_EQ(stmt_->Prepare(), 0) << lastError();
    ASSERT_NE(sorted(), nullptr);
    if (c.limit > 0) sorted()->SetCarryLimits(TVuvResultSet::kCarriedRowBytes, c.limit);
    ASSERT_EQ(stmt_->Execute(), 0) << lastError();
    const Rows expected = liteRows(c.lite);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ourRows(), expected);
    EXPECT_EQ(sorted()->ReadsCarriedRows(), c.carried);
    // Read a second time, the rows are the same.
    EXPECT_EQ(ourRows(), expected);
  }
}

TEST_F(SortedRowsTest, AChangeAfterTheSortShowsInTheRowsReadAfterwards) {
  const std::string select = "SELECT K, I, W FROM T ORDER BY I, K";
  ASSERT_EQ(run(rtl::fromUtf8(select)), 0) << lastError();
  ASSERT_TRUE(sorted()->ReadsCarriedRows());
  ASSERT_EQ(ourRows(), liteRows(select));
  const std::vector<const char*> changes = {
      // A record written by another statement.
      "UPDATE T SET W = 'zz' WHERE K = 14",
      // A record deleted: its row goes, the others keep their order.
      "DELETE FROM T WHERE K = 9",
      // A record added: it is no row of the sorted result, which stays as it was.
      "INSERT INTO T (K, I, W) VALUES (99, 0, 'new')",
  };
  TVuvStatement other(catalog_.get());
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    ASSERT_EQ(other.SetText(rtl::fromUtf8(change)), 0) << lastError();
    ASSERT_EQ(other.Prepare(), 0) << lastError();
    ASSERT_GE(other.Execute(), 0) << lastError();
    other.Unprepare();
    lite(change);
    EXPECT_FALSE(sorted()->ReadsCarriedRows());
    // The sorted rows read again show the tables as they are now (the added record aside).
    EXPECT_EQ(ourRows(), liteRows("SELECT K, I, W FROM T WHERE K <> 99 ORDER BY I, K"));
  }
  // Sorted again, the rows are carried again, the new record among them.
  ASSERT_EQ(stmt_->Execute(), 0) << lastError();
  EXPECT_TRUE(sorted()->ReadsCarriedRows());
  EXPECT_EQ(ourRows(), liteRows(select));
}

TEST_F(SortedRowsTest, ARowEditedThroughTheResultReadsAsItsTableHoldsIt) {
  const std::string select = "SELECT I, K FROM T WHERE K <= 20 ORDER BY I DESC, K";
  ASSERT_EQ(run(rtl::fromUtf8(select)), 0) << lastError();
  TVuvResultSet* r = sorted();
  ASSERT_TRUE(r->ReadsCarriedRows());
  ASSERT_TRUE(r->IsLive());
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()), 0);
  {
    ReadLocks locks(*catalog_);
    ASSERT_EQ(r->ReadRecord(3, rec.data()), 0);
  }
  std::int32_t k = 0;
  ASSERT_TRUE(r->GetInt32(rec.data(), 2, k));
  r->SetInt32(rec.data(), 1, 77, false);
  TVuvBlobDataList blobs;
  ASSERT_EQ(r->ReplaceRecord(rec.data(), nullptr, blobs, 3), 0) << lastError();
  lite("UPDATE T SET I = 77 WHERE K = " + std::to_string(k));
  EXPECT_FALSE(r->ReadsCarriedRows());
  // The row keeps its place and shows the new value.
  Rows expected = liteRows("SELECT I, K FROM T WHERE K <= 20 AND K <> " + std::to_string(k) + " ORDER BY I DESC, K");
  expected.insert(expected.begin() + 2, {"77", std::to_string(k)});
  EXPECT_EQ(ourRows(), expected);
}

}  // namespace
