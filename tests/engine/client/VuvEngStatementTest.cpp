// The statement procedures of the flat interface: handles and their positions, cursor types,
// syntax errors with their positions, the grouped statistics query prepared once and bound
// for several periods (checked against a brute-force count and SQLite), resources over many
// rounds, and executions beside a writer in another process.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "engine/client/VuvQuery.h"
#include "engine/query/VuvStatement.h"
#include "engine/storage/VuvErrors.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "tests/engine/client/FlatFixture.h"
#include "tests/engine/tables/HelperProcess.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/TableMaker.h"

using namespace flattest;

namespace {

// Drives SQL statement handles through their life: created in a session, given a text and
// parameters, prepared, executed, and read through a separate result table handle. The fixture
// builds a small registration table straight through the relation and turns a result into a map
// from type to count, which is compared with counts made without the engine. Statement handles are
// numbered from 1 and shared by the sessions of the process, so what one test leaves behind would
// shift the numbers the next one expects. A statement has to be prepared before it executes, and a
// result handle is deleted apart from its statement.
constexpr std::int16_t kTip = 2, kDat = 3;
const char16_t* const kStatistics =
    u"SELECT TIP, COUNT(TIP) as CTIP FROM Tip WHERE ([DAT] >= :Kezd) AND ([DAT] <= :Zar) GROUP BY TIP";

// "d.m.yyyy" of the day Offset days after 2020-01-01.
std::string dayText(int Offset) {
  using namespace std::chrono;
  // The calendar arithmetic works on whole days, so month ends and the leap day of 2020 come out
  // right: offset 30 gives 31.1.2020, 364 gives 30.12.2020 and 400 gives 4.2.2021.
  const year_month_day d{sys_days{year{2020} / January / 1} + days{Offset}};
  return std::to_string(static_cast<unsigned>(d.day())) + "." + std::to_string(static_cast<unsigned>(d.month())) +
         "." + std::to_string(static_cast<int>(d.year()));
}

// One registration: its type (may be empty) and its day (-1: no date).
struct Row {
  // An empty type is still a group of its own: its rows are counted under the empty key.
  std::string Tip;
  // Counted from 2020-01-01 as dayText does; a row with -1 falls outside whatever period is asked
  // for.
  int Day;
};

using Counts = std::map<std::string, int>;

class FlatStatements : public FlatFixture {
 protected:
  // Tests expect handles from 1 upward, so the statements still alive go first, while the base
  // fixture's session still exists. Positions already freed by a test are passed over.
  void TearDown() override {
    for (std::int16_t h = 1; h <= flat::kMaxStatements; ++h)
      if (flat::IsLocalStatement(h)) VuvStmtDelete(h);
    FlatFixture::TearDown();
  }

  // A level-6 table with a record id, a type TIP and a date DAT (indexed), filled with Rows
  // directly through the relation: its relation handle.
  std::int16_t makeTipTable(const String& Name, const std::vector<Row>& Rows) {
    {
      // The table is defined and indexed through an object of its own, which is closed at the end
      // of this block before the session opens the same table by name.
      TVuvServices* services = session()->Services();
      TVuvBaseTable t(services);
      t.SetFileName(Name + u".tdbt");
      t.SetLevel(6);
      EXPECT_EQ(t.AddColumn(u"Azon", 9, 1, 0, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"TIP", 1, 20, 0, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"DAT", 6, 0, 0, u"", u""), 0);
      EXPECT_EQ(t.NewFile(services->DataFileSystem(), nullptr, nullptr, nullptr), 0) << lastError();
      EXPECT_GE(t.CreateIndex(u"ByDat", u"DAT", false, 0, nullptr), 0) << lastError();
      t.Close();
    }
    const std::int16_t rltn = VuvSessOpenTable(sess_, Name.c_str(), u"", 15, true, false);
    EXPECT_GT(rltn, 0) << lastError();
    TVuvRelation* r = session()->Catalog()->GetRelation(TRelationList::GetRltnIdx(rltn));
    // One buffer serves for the whole fill. InitRecord resets it before each row, so a row without
    // a type or date does not inherit the values of the row before.
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()));
    // The appends run inside one write bracket, closed by EndWrite after the last row.
    EXPECT_EQ(r->BeginWrite(true), 0);
    for (const Row& row : Rows) {
      EXPECT_EQ(r->InitRecord(rec.data(), true), 0);
      // The column numbers follow the AddColumn order above, counted from 1: Azon is 1, TIP 2 and
      // DAT 3. Another column put in front would shift both constants.
      if (!row.Tip.empty()) r->SetAsStringA(rec.data(), kTip, row.Tip, false);
      if (row.Day >= 0) {
        EXPECT_GE(r->SetAsStringA(rec.data(), kDat, dayText(row.Day), false), 0) << lastError();
      }
      TVuvBlobDataList blobs;
      EXPECT_GT(r->AppendRecord(rec.data(), blobs), 0) << lastError();
    }
    r->EndWrite();
    // The relation stays open, and a caller that needs the relation itself can look it up again
    // from this handle.
    return rltn;
  }

  // The same seed gives the same rows on each run, because the generator's sequence is fixed by
  // the C++ standard. Types run from T1 to T11 plus the empty one, and days from 0 to 364.
  static std::vector<Row> randomRows(int N, unsigned Seed) {
    std::mt19937 random(Seed);
    std::vector<Row> rows;
    for (int i = 0; i < N; ++i) {
      const unsigned t = random() % 12;
      // Some registrations without a type or without a date.
      rows.push_back({t == 0 ? std::string() : "T" + std::to_string(t), random() % 50 == 0 ? -1 : int(random() % 365)});
    }
    return rows;
  }

  // The rows of a result table handle: type → count (the count read as its text).
  static Counts readCounts(std::int16_t Hdl) {
    Counts out;
    const std::int16_t tipNo = VuvTableGetFieldNo(Hdl, u"TIP");
    const std::int16_t countNo = VuvTableGetFieldNo(Hdl, u"CTIP");
    EXPECT_GT(tipNo, 0);
    EXPECT_GT(countNo, 0);
    // Field values are decoded by the relation behind the cursor, since the flat calls used here
    // hand out the raw record bytes.
    TVuvRelation* r = TableCursors(Hdl)->Relation();
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(VuvTableGetRecordSize(Hdl)));
    // The walk goes on while the move answers 0 or 1 and stops at any other answer. A result
    // without rows, as for a period after the last registration, gives an empty map.
    for (std::int32_t m = VuvTableFirst(Hdl); m == 0 || m == 1; m = VuvTableMoveBy(Hdl, 1)) {
      EXPECT_EQ(VuvTableGetRecord(Hdl, rec.data(), static_cast<std::int32_t>(rec.size())), 0);
      String tip, count;
      r->GetAsStringW(rec.data(), tipNo, tip);
      r->GetAsStringW(rec.data(), countNo, count);
      const std::string digits = rtl::toUtf8(count);
      EXPECT_FALSE(digits.empty());
      // The text has to be digits throughout, because stoi stops quietly at the first other
      // character and would take "12.0" for 12.
      EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
      // The count is assigned, not added: a type that came out as two groups of 3 and 4 would end
      // as 4 and miss the expected 7.
      out[rtl::toUtf8(tip)] = std::stoi(digits);
    }
    return out;
  }

  // Executes a prepared statement and reads its result: type → count.
  Counts runCounts(std::int16_t Stmt) {
    // Success is any answer from 0 up, so this is not compared with 0 as the preparing calls are.
    EXPECT_GE(VuvStmtExecute(Stmt), 0) << lastError();
    const std::int16_t hdl = VuvStmtCreateResultTableHdl(Stmt);
    EXPECT_GT(hdl, 0) << lastError();
    if (hdl <= 0) return {};
    Counts c = readCounts(hdl);
    // The result handle is given back on each call, so a statement can be executed many times
    // without its results piling up.
    EXPECT_EQ(VuvTableDelete(hdl), 0);
    return c;
  }

  // Both ends of the period belong to it, like >= and <= in the query. A type without a row in the
  // period gets no entry, just as GROUP BY yields no group for it.
  static Counts bruteForce(const std::vector<Row>& Rows, int Lo, int Hi) {
    Counts out;
    for (const Row& r : Rows)
      if (r.Day >= 0 && r.Day >= Lo && r.Day <= Hi) ++out[r.Tip];
    return out;
  }

  std::int16_t statement() {
    const std::int16_t h = VuvSessCreateStatement(sess_);
    EXPECT_GT(h, 0) << lastError();
    return h;
  }
};

// The same rows in SQLite, the day as a number: the grouped counts of a period.
class SqliteOracle {
 public:
  // Loads the rows once into a database in memory; counts then runs a fresh query for each period.
  explicit SqliteOracle(const std::vector<Row>& Rows) {
    EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    exec("CREATE TABLE Tip (TIP TEXT, DAT INTEGER)");
    // One transaction around the inserts spares SQLite a commit per row.
    exec("BEGIN");
    sqlite3_stmt* ins = nullptr;
    // The insert is compiled once and run for each row with new values.
    sqlite3_prepare_v2(db_, "INSERT INTO Tip VALUES (?, ?)", -1, &ins, nullptr);
    for (const Row& r : Rows) {
      // A registration without a type holds an empty text, which is counted.
      sqlite3_bind_text(ins, 1, r.Tip.c_str(), -1, SQLITE_TRANSIENT);
      // An undated row gets NULL, and a comparison with NULL is never true in SQL, so the period
      // condition drops it as the engine is expected to.
      if (r.Day < 0)
        sqlite3_bind_null(ins, 2);
      else
        sqlite3_bind_int(ins, 2, r.Day);
      EXPECT_EQ(sqlite3_step(ins), SQLITE_DONE);
      // A stepped statement must be reset before it can be bound again. The reset keeps the old
      // bindings, which does no harm as both are set anew for the next row.
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    exec("COMMIT");
  }
  ~SqliteOracle() { sqlite3_close(db_); }

  Counts counts(int Lo, int Hi) {
    Counts out;
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db_,
                       "SELECT TIP, COUNT(TIP) FROM Tip WHERE DAT >= ? AND DAT <= ? GROUP BY TIP", -1,
                       &q, nullptr);
    sqlite3_bind_int(q, 1, Lo);
    sqlite3_bind_int(q, 2, Hi);
    // COUNT(TIP) skips NULLs but counts empty texts. No NULL type is ever inserted, so the text
    // pointer is valid for each group.
    while (sqlite3_step(q) == SQLITE_ROW)
      out[reinterpret_cast<const char*>(sqlite3_column_text(q, 0))] = sqlite3_column_int(q, 1);
    sqlite3_finalize(q);
    return out;
  }

 private:
  void exec(const char* Sql) { EXPECT_EQ(sqlite3_exec(db_, Sql, nullptr, nullptr, nullptr), SQLITE_OK); }
  sqlite3* db_ = nullptr;
};

// Relies on Linux's /proc. Reading the directory opens a descriptor that is counted too, so the
// number is good for comparing two calls, not as an exact total.
std::size_t openFiles() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

}  // namespace

TEST_F(FlatStatements, ADeletedPositionIsGivenToTheNextStatement) {
  const std::int16_t a = statement(), b = statement(), c = statement();
  // Handles are given out in rising order from 1 as long as no position has been freed.
  EXPECT_EQ(std::vector<std::int16_t>({a, b, c}), std::vector<std::int16_t>({1, 2, 3}));
  EXPECT_EQ(VuvStmtDelete(b), 0);
  EXPECT_EQ(flat::ClassifyStmtHdl(b), flat::THandleKind::Invalid);
  EXPECT_EQ(VuvStmtSetSqlText(b, u"SELECT * FROM Irat"), flat::errInvalidStatementHandle);
  EXPECT_EQ(VuvStmtDelete(b), flat::errInvalidStatementHandle);
  // The gap at 2 is filled before the numbering goes on at 4, so an old handle value can later
  // name a different statement.
  EXPECT_EQ(statement(), 2);
  EXPECT_EQ(statement(), 4);
  EXPECT_EQ(flat::StatementCount(), 4);
}

TEST_F(FlatStatements, HandlesThatNameNoStatementAndSessionsWithoutADatabase) {
  // The start value 7 shows whether the position call writes its outputs: on an invalid handle it
  // has to set both to 0.
  std::int32_t row = 7, col = 7;
  struct Case {
    const char* what;
    std::int32_t result, expected;
  };
  // The calls run while this array is being filled, so their answers stand before the loop
  // compares them. No statement exists yet, which makes handle 1 as invalid as 9.
  const Case cases[] = {
      {"handle 0", VuvStmtPrepare(0, 0), flat::errInvalidStatementHandle},
      {"negative handle", VuvStmtExecute(-3), flat::errInvalidStatementHandle},
      {"empty position", VuvStmtUnprepare(9), flat::errInvalidStatementHandle},
      {"256: no remote session", VuvStmtClearParams(256), flat::errInvalidStatementHandle},
      {"error position", VuvStmtGetErrorPos(12, row, col), flat::errInvalidStatementHandle},
      {"result table", VuvStmtCreateResultTableHdl(1), flat::errInvalidStatementHandle},
      {"parameter", VuvStmtAddParam(1, u"X", 1, 10), flat::errInvalidStatementHandle},
      {"invalid session", VuvSessCreateStatement(99), flat::errInvalidSessionHandle},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
  EXPECT_EQ(row, 0);
  EXPECT_EQ(col, 0);
  // This session handle is valid but has no database open, and creating a statement in it is
  // refused with the same code as for an unknown session.
  const std::int16_t idle = VuvCreateSession(u"");
  ASSERT_GT(idle, 0);
  EXPECT_EQ(VuvSessCreateStatement(idle), flat::errInvalidSessionHandle);
  EXPECT_EQ(VuvSessDelete(idle), 0);
}

TEST_F(FlatStatements, TheTwoHundredFiftySixthStatementIsRefused) {
  // The loop stops at the first handle out of order, so position 200 is surely in use when it is
  // freed further down.
  for (int i = 1; i <= flat::kMaxStatements; ++i) ASSERT_EQ(VuvSessCreateStatement(sess_), i);
  EXPECT_EQ(VuvSessCreateStatement(sess_), flat::errOutOfMemory);
  EXPECT_EQ(flat::StatementCount(), flat::kMaxStatements);
  // A freed position is taken again.
  EXPECT_EQ(VuvStmtDelete(200), 0);
  EXPECT_EQ(VuvSessCreateStatement(sess_), 200);
}

TEST_F(FlatStatements, PrepareSetsTheCursorTypeItIsGivenAndKeepsItForOthers) {
  makeTipTable(u"Tip", randomRows(20, 1));
  const std::int16_t h = statement();
  // The statement object is held across the whole loop to read the cursor type it remembers;
  // preparing and unpreparing do not replace it.
  TVuvStatement* s = flat::LocalStatement(h);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(VuvStmtSetSqlText(h, u"SELECT TIP FROM Tip"), 0) << lastError();
  // The order matters. 1, 0 and 2 choose a type, and each is followed by a number that chooses
  // none (7, -1, 3) and has to leave the previous choice: 7 after 1 still expects tctKeySet.
  const std::pair<std::int16_t, TVuvCursorType> steps[] = {
      {1, tctKeySet}, {7, tctKeySet}, {0, tctStatic}, {-1, tctStatic}, {2, tctLiveResult}, {3, tctLiveResult}};
  for (const auto& [type, expected] : steps) {
    SCOPED_TRACE(type);
    ASSERT_EQ(VuvStmtPrepare(h, type), 0) << lastError();
    EXPECT_EQ(s->RequestedCursorType(), expected);
    EXPECT_TRUE(s->IsPrepared());
    EXPECT_EQ(VuvStmtUnprepare(h), 0);
    EXPECT_FALSE(s->IsPrepared());
  }
}

TEST_F(FlatStatements, ASyntaxErrorAnswersItsRowAndColumn) {
  makeTipTable(u"Tip", randomRows(5, 2));
  const std::int16_t h = statement();
  // The misspelt word stands on the third line. CR and LF together count as one line break,
  // otherwise the row would be 5.
  const String text = u"SELECT TIP\r\nFROM Tip\r\nWHER DAT = 1";
  // The text is parsed when it is set, so the syntax error shows here and not first at preparing.
  EXPECT_EQ(VuvStmtSetSqlText(h, text.c_str()), flat::errSqlSyntaxAt);
  std::int32_t row = 0, col = 0;
  ASSERT_EQ(VuvStmtGetErrorPos(h, row, col), 0);
  EXPECT_EQ(row, 3);
  EXPECT_GT(col, 0);
  // Preparing the failed text is refused, and the statement stays usable.
  EXPECT_EQ(VuvStmtPrepare(h, 0), flat::errCannotPrepareSql);
  // The component's error carries the same position.
  try {
    client::RaiseSqlError(sess_, h, text);
    ADD_FAILURE() << "nothing raised";
  } catch (const client::EVudavIRAError& e) {
    EXPECT_EQ(e.ErrorRow(), row);
    EXPECT_EQ(e.ErrorCol(), col);
    EXPECT_NE(rtl::toUtf8(e.Message()).find("WHER"), std::string::npos) << rtl::toUtf8(e.Message());
  }
  // A new valid text replaces the failed one, and the same handle can be prepared and executed
  // again.
  EXPECT_EQ(VuvStmtSetSqlText(h, u"SELECT TIP FROM Tip"), 0);
  EXPECT_EQ(VuvStmtPrepare(h, 0), 0) << lastError();
  EXPECT_GE(VuvStmtExecute(h), 0) << lastError();
}

TEST_F(FlatStatements, ExecutingAnUnpreparedStatementAndUnknownParameters) {
  makeTipTable(u"Tip", randomRows(5, 3));
  const std::int16_t h = statement();
  ASSERT_EQ(VuvStmtSetSqlText(h, u"SELECT TIP FROM Tip"), 0);
  // A text that parsed is not enough: without Prepare the execution is refused.
  EXPECT_EQ(VuvStmtExecute(h), flat::errSqlExecution);
  EXPECT_EQ(VuvStmtSetParam(h, u"Nincs", u"1", 0), flat::errInvalidIdentifier);
  // The answer is 0, not an error code, when the handle is valid but there is no result to open.
  EXPECT_EQ(VuvStmtCreateResultTableHdl(h), 0);
}

TEST_F(FlatStatements, TheStatisticsOfThreePeriodsMatchABruteForceCountAndSqlite) {
  const std::vector<Row> rows = randomRows(2000, 1956);
  makeTipTable(u"Tip", rows);
  SqliteOracle oracle(rows);
  const std::int16_t h = statement();
  // The parameters are declared with their type before the text that uses them is set; their
  // values follow later as text.
  ASSERT_EQ(VuvStmtAddParam(h, u"Kezd", ctDate, 0), 0);
  ASSERT_EQ(VuvStmtAddParam(h, u"Zar", ctDate, 0), 0);
  ASSERT_EQ(VuvStmtSetSqlText(h, kStatistics), 0) << lastError();
  ASSERT_EQ(VuvStmtPrepare(h, 0), 0) << lastError();
  // From a month at the start, over a middle stretch and the single day 364, to the whole range of
  // dated rows. The last period begins after day 364, the latest that randomRows gives, so its
  // result is empty.
  const std::pair<int, int> periods[] = {{0, 30}, {100, 250}, {364, 364}, {0, 364}, {400, 500}};
  for (const auto& [lo, hi] : periods) {
    SCOPED_TRACE(std::to_string(lo) + ".." + std::to_string(hi));
    // The parameters are bound anew for each period while the statement stays prepared, so a value
    // left from the previous period would show as a wrong count.
    ASSERT_EQ(VuvStmtSetParam(h, u"Kezd", rtl::fromUtf8(dayText(lo)).c_str(), 0), 0) << lastError();
    ASSERT_EQ(VuvStmtSetParam(h, u"Zar", rtl::fromUtf8(dayText(hi)).c_str(), 0), 0) << lastError();
    const Counts ours = runCounts(h);
    EXPECT_EQ(ours, bruteForce(rows, lo, hi));
    EXPECT_EQ(ours, oracle.counts(lo, hi));
  }
}

TEST_F(FlatStatements, WithoutWhereOnAQuotedTableAndFilteredOnTheCountAlias) {
  const std::vector<Row> rows = randomRows(300, 77);
  makeTipTable(u"Irattári jel", rows);
  const std::int16_t h = statement();
  // The table name contains a blank and an accented letter, so it is quoted in the text.
  ASSERT_EQ(VuvStmtSetSqlText(h, u"SELECT TIP, COUNT(TIP) as CTIP FROM 'Irattári jel' GROUP BY TIP"), 0) << lastError();
  ASSERT_EQ(VuvStmtPrepare(h, 0), 0) << lastError();
  ASSERT_GE(VuvStmtExecute(h), 0) << lastError();
  Counts expected;
  // Without a WHERE the undated rows count too, unlike in the period queries.
  for (const Row& r : rows) ++expected[r.Tip];
  const std::int16_t result = VuvStmtCreateResultTableHdl(h);
  ASSERT_GT(result, 0) << lastError();
  EXPECT_EQ(readCounts(result), expected);
  // The grid's filter on the result: a type, and more than one of it.
  ASSERT_EQ(VuvTableSetSQLFilter(result, u"TIP <> '' and CTIP > 1", 1, false), 0) << lastError();
  Counts filtered;
  // The same condition as the filter's, applied to the counts already checked. CTIP exists only as
  // a column of the result, so the filter has to work on the result table and not on Tip.
  for (const auto& [tip, n] : expected)
    if (!tip.empty() && n > 1) filtered[tip] = n;
  EXPECT_EQ(readCounts(result), filtered);
  EXPECT_EQ(VuvTableDelete(result), 0);
}

TEST_F(FlatStatements, ClosingTheDatabaseDeletesTheSessionsStatements) {
  makeTipTable(u"Tip", randomRows(10, 4));
  const std::int16_t other = VuvCreateSession(u"");
  ASSERT_GT(other, 0);
  // A second session on the same database, so that closing one session's database can be seen to
  // leave the other session's statement alone.
  ASSERT_EQ(VuvSessOpenDb(other, u16(db_).c_str(), u"", u"", 0, 0), 0);
  const std::int16_t mine = statement();
  const std::int16_t theirs = VuvSessCreateStatement(other);
  ASSERT_GT(theirs, 0);
  ASSERT_EQ(VuvStmtSetSqlText(mine, u"SELECT TIP FROM Tip"), 0);
  ASSERT_EQ(VuvStmtPrepare(mine, 0), 0) << lastError();
  ASSERT_GE(VuvStmtExecute(mine), 0);
  // The statement is deleted even though it is prepared and has been executed.
  EXPECT_EQ(VuvSessCloseDb(sess_), 0);
  EXPECT_EQ(flat::ClassifyStmtHdl(mine), flat::THandleKind::Invalid);
  EXPECT_EQ(flat::ClassifyStmtHdl(theirs), flat::THandleKind::Local);
  EXPECT_EQ(VuvSessOpenDb(sess_, u16(db_).c_str(), u"", u"", 0, 0), 0);
  // Deleting a session deletes its statements too.
  EXPECT_EQ(VuvSessDelete(other), 0);
  EXPECT_EQ(flat::ClassifyStmtHdl(theirs), flat::THandleKind::Invalid);
  EXPECT_EQ(flat::StatementCount(), 0);
}

TEST_F(FlatStatements, ThreeHundredRoundsLeaveNoRelationOrFileBehind) {
  makeTipTable(u"Tip", randomRows(100, 5));
  TVuvCatalog* catalog = session()->Catalog();
  const std::int16_t h = statement();
  ASSERT_EQ(VuvStmtAddParam(h, u"Kezd", ctDate, 0), 0);
  ASSERT_EQ(VuvStmtAddParam(h, u"Zar", ctDate, 0), 0);
  ASSERT_EQ(VuvStmtSetSqlText(h, kStatistics), 0);
  ASSERT_EQ(VuvStmtPrepare(h, 0), 0) << lastError();
  // Bound anew, executed, its result opened and closed; every hundredth round prepared anew
  // with another cursor type.
  auto round = [&](int i) {
    // Rounds 0, 100, 200 and 300 prepare with types 0, 1, 2 and 0. Round 0 therefore also undoes
    // the preparation made above.
    if (i % 100 == 0) {
      ASSERT_EQ(VuvStmtUnprepare(h), 0);
      ASSERT_EQ(VuvStmtPrepare(h, static_cast<std::int16_t>(i / 100 % 3)), 0) << lastError();
    }
    ASSERT_EQ(VuvStmtSetParam(h, u"Kezd", rtl::fromUtf8(dayText(i % 300)).c_str(), 0), 0);
    // The period covers 61 days and begins at day 299 at the latest, so it ends no later than day
    // 359 of the generated year.
    ASSERT_EQ(VuvStmtSetParam(h, u"Zar", rtl::fromUtf8(dayText(i % 300 + 60)).c_str(), 0), 0);
    ASSERT_GE(VuvStmtExecute(h), 0) << lastError();
    const std::int16_t result = VuvStmtCreateResultTableHdl(h);
    ASSERT_GT(result, 0);
    ASSERT_GE(VuvTableFirst(result), 0);
    ASSERT_EQ(VuvTableDelete(result), 0);
  };
  // One full round runs before the counts are taken, so what the first execution opens and keeps
  // belongs to the baseline.
  round(0);
  const std::int32_t relations = catalog->RelationCount();
  const std::size_t files = openFiles();
  for (int i = 1; i <= 300; ++i) {
    round(i);
    // A failed ASSERT inside the lambda leaves only the lambda, so the loop has to look for it
    // itself.
    if (HasFatalFailure()) return;
  }
  // Round 300 ended with cursor type 0 like round 0, so both measurements compare the same kind of
  // prepared statement.
  EXPECT_EQ(catalog->RelationCount(), relations);
  EXPECT_EQ(openFiles(), files);
}

TEST_F(FlatStatements, StatisticsBesideAWriterOfBatchesCountWholeBatches) {
  const std::int16_t rltn = makeTipTable(u"Tip", {});
  TVuvRelation* table = session()->Catalog()->GetRelation(TRelationList::GetRltnIdx(rltn));
  auto lowerLocks = [&] {
    // The tick passed lies just beyond the unlock delay, so idle locks count as expired at once
    // and no real waiting is needed.
    dynamic_cast<TVuvBaseTable*>(table)->CheckUnlock(TickCount() + TVuvBaseTable::kUnlockDelay + 1);
  };
  const std::int16_t h = statement();
  ASSERT_EQ(VuvStmtSetSqlText(h, u"SELECT TIP, COUNT(TIP) as CTIP FROM Tip GROUP BY TIP"), 0);
  ASSERT_EQ(VuvStmtPrepare(h, 0), 0) << lastError();
  lowerLocks();
  HelperProcess writer;
  ASSERT_EQ(writer.call("dbopen " + db_.string()).substr(0, 2), "ok");
  // 40 rounds by default; VELORIN_STATEMENT_ROUNDS asks for more (200 is the full count).
  const char* asked = std::getenv("VELORIN_STATEMENT_ROUNDS");
  const int rounds = asked != nullptr ? std::atoi(asked) : 40;
  int key = 1, last = 0;
  for (int round = 0; round < rounds; ++round) {
    // The writer's batch of ten and the execution run at the same time.
    writer.send("dbbatch Tip 2 " + std::to_string(key) + " 10");
    key += 10;
    int total = 0;
    for (const auto& [tip, n] : runCounts(h)) total += n;
    // The execution may see the table before or after the batch of this round, but a sum such as
    // 13 would mean it saw half a batch. The sum may also never fall below the previous one.
    ASSERT_EQ(total % 10, 0) << "round " << round;
    ASSERT_GE(total, last);
    last = total;
    // The locks go before the answer is awaited, as the writer may need the table to finish its
    // batch.
    lowerLocks();
    ASSERT_EQ(writer.answer(), "ok " + std::to_string(10 * (round + 1)));
  }
  // The last answer has arrived by now, so this count must hold each batch in full.
  int total = 0;
  for (const auto& [tip, n] : runCounts(h)) total += n;
  EXPECT_EQ(total, 10 * rounds);
  EXPECT_EQ(writer.call("dbclose"), "ok");
}

TEST_F(FlatStatements, AnExceptionWhilePreparingIsRecordedAsMessage123) {
  makeTipTable(u"Tip", randomRows(20, 8));
  const std::int16_t h = statement();
  ASSERT_EQ(VuvStmtSetSqlText(h, u"SELECT TIP, COUNT(TIP) as CTIP FROM Tip GROUP BY TIP"), 0);
  {
    // The statement's own tables are made through a file system whose writes raise. The page
    // cache may keep files opened through it, so it outlives the test.
    static testsupport::FaultFileSystem files;
    // The fault applies to each later write and raises a plain C++ exception, which must not
    // escape through the flat interface but come back as a code.
    files.addFault(testsupport::FaultOp::Write).times(testsupport::kEveryLater).call([] {
      throw std::runtime_error("the disk went away");
    });
    testsupport::UseOSFileSystem guard(*session()->Services(), files);
    EXPECT_EQ(VuvStmtPrepare(h, 0), flat::errEngineException);
    // Shows that preparing really wrote through the replaced file system, so the error code comes
    // from the planned fault.
    EXPECT_GT(files.hits(testsupport::FaultOp::Write), 0);
    // The object is static and outlives this block, so its faults are removed before anything
    // still open through it writes again.
    files.clearFaults();
  }
  std::int16_t code = 0;
  // One character more than the maximum passed below, which leaves room for the terminator.
  char16_t msg[256];
  ASSERT_EQ(VuvSessGetLastError(sess_, code, msg, 255), 0);
  // The session records the engine's own code with its sign turned, which is a different number
  // from the one Prepare answered.
  EXPECT_EQ(code, -engine::errException);
  EXPECT_EQ(rtl::toUtf8(msg), "Exception: the disk went away");
  // With the file system back in place, the same handle prepares and executes without its text
  // being set again.
  EXPECT_EQ(VuvStmtPrepare(h, 0), 0) << lastError();
  EXPECT_GE(VuvStmtExecute(h), 0) << lastError();
}
