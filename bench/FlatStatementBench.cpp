// The statistics query through the flat statement procedures beside SQLite in the same run:
//   SELECT TIP, COUNT(TIP) as CTIP FROM Tip WHERE ([DAT] >= :Kezd) AND ([DAT] <= :Zar) GROUP BY TIP
// over 10^5 registrations of one year (20 types), prepared once and run for the 12 months,
// the parameters bound as texts with VuvStmtSetParam, each result opened as a table handle
// (VuvStmtCreateResultTableHdl) and read whole (VuvTableFirst, VuvTableMoveBy, VuvTableGetRecord)
// under one read lock of the table. SQLite: the same rows (the day as a number), an index on
// the date on both sides, pages of 4096 bytes and the same cache, no journal and no sync, a
// prepared statement run for the same 12 ranges in one transaction, every row read. Both sides
// must count the same registrations. The side that runs first alternates; both figures and
// their ratio are printed.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/PeerRun.h"
#include "engine/client/VuvEng.h"
#include "engine/client/VuvEngine.h"
#include "engine/query/VuvCursor.h"
#include "engine/storage/VuvDataTypes.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvLocalSession.h"
#include "platform/rtl/RtlString.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 100000;
constexpr int kTypes = 20;
constexpr std::int32_t kCacheKB = 64 * 1024;
constexpr std::int16_t kTip = 2, kDat = 3;
// The first day of each month of 2020 (day 0 = 1 January), and the day after the year.
constexpr int kMonthStart[13] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};

int dayOf(int I) { return static_cast<int>((static_cast<std::int64_t>(I) * 7919) % 366); }
int typeOf(int I) { return (I * 31 + I / 7) % kTypes; }

std::string dayText(int Day) {
  int month = 0;
  while (Day >= kMonthStart[month + 1]) ++month;
  return std::to_string(Day - kMonthStart[month] + 1) + "." + std::to_string(month + 1) + ".2020";
}

class OurSide {
 public:
  explicit OurSide(const fs::path& Dir) {
    sess_ = VuvCreateSession(u"");
    const String db = rtl::fromUtf8((Dir / "Iktato").string());
    ok_ = sess_ > 0 && VuvSessCreateDatabase(sess_, 0, db.c_str(), 0, 1, u"") == 0 &&
          VuvSessOpenDb(sess_, db.c_str(), u"", u"", kCacheKB, 0) == 0;
    if (!ok_) return;
    TVuvServices* services = GetLocalSession(sess_)->Services();
    {
      TVuvBaseTable t(services);
      t.SetFileName(u"Tip.tdbt");
      t.SetLevel(6);
      t.SetCapacity(kRows);
      ok_ = t.AddColumn(u"Azon", 9, 1, 0, u"", u"") == 0 && t.AddColumn(u"TIP", 1, 20, 0, u"", u"") == 0 &&
            t.AddColumn(u"DAT", 6, 0, 0, u"", u"") == 0 &&
            t.NewFile(services->DataFileSystem(), nullptr, nullptr, nullptr) == 0;
      t.Close();
    }
    const std::int16_t rltn = ok_ ? VuvSessOpenTable(sess_, u"Tip", u"", 15, true, false) : -1;
    table_ = rltn > 0 ? VuvTableCreate(rltn, u"bench") : -1;
    ok_ = table_ > 0;
    if (!ok_) return;
    TVuvRelation* r = TableCursors(table_)->Relation();
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()));
    ok_ = r->BeginWrite(true) == 0;
    for (int i = 0; i < kRows && ok_; ++i) {
      ok_ = r->InitRecord(rec.data(), true) == 0 &&
            r->SetAsStringA(rec.data(), kTip, "T" + std::to_string(typeOf(i)), false) >= 0 &&
            r->SetAsStringA(rec.data(), kDat, dayText(dayOf(i)), false) >= 0;
      TVuvBlobDataList blobs;
      ok_ = ok_ && r->AppendRecord(rec.data(), blobs) > 0;
    }
    r->EndWrite();
    ok_ = ok_ && r->CreateIndex(u"ByDat", u"DAT", false, kRows, nullptr) >= 0;
    stmt_ = ok_ ? VuvSessCreateStatement(sess_) : -1;
    ok_ = stmt_ > 0 && VuvStmtAddParam(stmt_, u"Kezd", ctDate, 0) == 0 && VuvStmtAddParam(stmt_, u"Zar", ctDate, 0) == 0 &&
          VuvStmtSetSqlText(stmt_, u"SELECT TIP, COUNT(TIP) as CTIP FROM Tip WHERE ([DAT] >= :Kezd) AND "
                                   u"([DAT] <= :Zar) GROUP BY TIP") == 0 &&
          VuvStmtPrepare(stmt_, 0) == 0;
  }
  ~OurSide() {
    if (stmt_ > 0) VuvStmtDelete(stmt_);
    if (table_ > 0) VuvTableDelete(table_);
    if (sess_ > 0) {
      VuvSessCloseDb(sess_);
      VuvSessDelete(sess_);
    }
  }
  bool ok() const { return ok_; }

  // The 12 months' results read whole: the sum of the counts, -1 when a run failed.
  std::int64_t runAll() {
    if (VuvTableLock(table_, 1, 0) != 0) return -1;
    std::int64_t total = 0;
    for (int m = 0; m < 12 && total >= 0; ++m) {
      const String lo = rtl::fromUtf8(dayText(kMonthStart[m])), hi = rtl::fromUtf8(dayText(kMonthStart[m + 1] - 1));
      if (VuvStmtSetParam(stmt_, u"Kezd", lo.c_str(), 0) != 0 || VuvStmtSetParam(stmt_, u"Zar", hi.c_str(), 0) != 0 ||
          VuvStmtExecute(stmt_) < 0) {
        total = -1;
        break;
      }
      const std::int16_t result = VuvStmtCreateResultTableHdl(stmt_);
      if (result <= 0) {
        total = -1;
        break;
      }
      TVuvRelation* r = TableCursors(result)->Relation();
      const std::int16_t countNo = VuvTableGetFieldNo(result, u"CTIP");
      buffer_.resize(static_cast<std::size_t>(VuvTableGetRecordSize(result)));
      AnsiString text;
      for (std::int32_t k = VuvTableFirst(result); k == 0 || k == 1; k = VuvTableMoveBy(result, 1)) {
        VuvTableGetRecord(result, buffer_.data(), static_cast<std::int32_t>(buffer_.size()));
        r->GetAsStringA(buffer_.data(), countNo, text);
        total += std::stoll(text);
      }
      VuvTableDelete(result);
    }
    VuvTableUnlock(table_, 1);
    return total;
  }

 private:
  std::int16_t sess_ = 0, table_ = 0, stmt_ = 0;
  std::vector<std::uint8_t> buffer_;
  bool ok_ = false;
};

class PeerSide {
 public:
  explicit PeerSide(const fs::path& File) {
    db_ = peer::openMatched(File, kCacheKB);
    peer::exec(db_, "CREATE TABLE Tip(TIP TEXT, DAT INTEGER)");
    peer::exec(db_, "BEGIN");
    sqlite3_stmt* ins = peer::prepare(db_, "INSERT INTO Tip(TIP, DAT) VALUES(?, ?)");
    for (int i = 0; i < kRows; ++i) {
      const std::string tip = "T" + std::to_string(typeOf(i));
      sqlite3_bind_text(ins, 1, tip.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(ins, 2, dayOf(i));
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    peer::exec(db_, "COMMIT");
    peer::exec(db_, "CREATE INDEX ByDat ON Tip(DAT)");
    stmt_ = peer::prepare(db_, "SELECT TIP, COUNT(TIP) AS CTIP FROM Tip WHERE (DAT >= ?) AND (DAT <= ?) GROUP BY TIP");
  }
  ~PeerSide() {
    sqlite3_finalize(stmt_);
    sqlite3_close(db_);
  }
  std::int64_t runAll() {
    peer::exec(db_, "BEGIN");
    std::int64_t total = 0;
    for (int m = 0; m < 12; ++m) {
      sqlite3_reset(stmt_);
      sqlite3_bind_int(stmt_, 1, kMonthStart[m]);
      sqlite3_bind_int(stmt_, 2, kMonthStart[m + 1] - 1);
      while (sqlite3_step(stmt_) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_text(stmt_, 0));
        total += sqlite3_column_int64(stmt_, 1);
      }
    }
    peer::exec(db_, "COMMIT");
    return total;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

void BM_FlatStatisticsStatement(benchmark::State& State) {
  client::EngineScope engine;
  peer::ScratchDir dir("flatstatement");
  OurSide ours(dir.path);
  PeerSide sqlite(dir.path / "peer.db");
  if (!ours.ok()) {
    State.SkipWithError("our table or statement could not be made");
    return;
  }
  peer::Pairs pairs;
  for (auto _ : State) {
    std::int64_t ourTotal = 0, peerTotal = 0;
    double ourSeconds = 0, peerSeconds = 0;
    peer::timePair(pairs, ourSeconds, peerSeconds,
                   [&] { ourTotal = ours.runAll(); },
                   [&] { peerTotal = sqlite.runAll(); });
    if (ourTotal != peerTotal || ourTotal != kRows) {
      State.SkipWithError("the two sides counted differently");
      return;
    }
    pairs.add("statistics", ourSeconds, peerSeconds);
    pairs.next();
  }
  pairs.report(State);
}
BENCHMARK(BM_FlatStatisticsStatement)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
