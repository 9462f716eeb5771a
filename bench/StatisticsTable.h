#pragma once
// The statistics benchmarks' rows on both sides: 10^5 registrations of one year (20 types,
// the day spread over 2020) in a level-6 table "Tip" (Azon, TIP, DAT, index ByDat on DAT) of a
// new database folder, and the same rows in SQLite (the day as a number, an index on it, a
// prepared statement of the grouped count). Both sides are queried for the 12 months.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/PeerRun.h"
#include "engine/client/VuvEng.h"
#include "engine/query/VuvCursor.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvLocalSession.h"
#include "platform/rtl/RtlString.h"

namespace stats {

namespace fs = std::filesystem;

constexpr int kRows = 100000;
constexpr int kTypes = 20;
constexpr std::int32_t kCacheKB = 64 * 1024;
constexpr std::int16_t kTip = 2, kDat = 3;
// The first day of each month of 2020 (day 0 = 1 January), and the day after the year.
constexpr int kMonthStart[13] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};

inline int dayOf(int I) { return static_cast<int>((static_cast<std::int64_t>(I) * 7919) % 366); }
inline int typeOf(int I) { return (I * 31 + I / 7) % kTypes; }

// "d.m.2020" of a day of the year.
inline std::string dayText(int Day) {
  int month = 0;
  while (Day >= kMonthStart[month + 1]) ++month;
  return std::to_string(Day - kMonthStart[month] + 1) + "." + std::to_string(month + 1) + ".2020";
}

// The 12 months through the flat statement procedures on the prepared statement Stmt over
// Table, each month's result read whole: the sum of the counts, -1 when a run failed.
inline std::int64_t runFlatMonths(std::int16_t Table, std::int16_t Stmt, std::vector<std::uint8_t>& Buffer) {
  if (VuvTableLock(Table, 1, 0) != 0) return -1;
  std::int64_t total = 0;
  for (int m = 0; m < 12 && total >= 0; ++m) {
    const String lo = rtl::fromUtf8(dayText(kMonthStart[m])), hi = rtl::fromUtf8(dayText(kMonthStart[m + 1] - 1));
    if (VuvStmtSetParam(Stmt, u"Kezd", lo.c_str(), 0) != 0 || VuvStmtSetParam(Stmt, u"Zar", hi.c_str(), 0) != 0 ||
        VuvStmtExecute(Stmt) < 0) {
      total = -1;
      break;
    }
    const std::int16_t result = VuvStmtCreateResultTableHdl(Stmt);
    if (result <= 0) {
      total = -1;
      break;
    }
    TVuvRelation* r = TableCursors(result)->Relation();
    const std::int16_t countNo = VuvTableGetFieldNo(result, u"CTIP");
    Buffer.resize(static_cast<std::size_t>(VuvTableGetRecordSize(result)));
    AnsiString text;
    for (std::int32_t k = VuvTableFirst(result); k == 0 || k == 1; k = VuvTableMoveBy(result, 1)) {
      VuvTableGetRecord(result, Buffer.data(), static_cast<std::int32_t>(Buffer.size()));
      r->GetAsStringA(Buffer.data(), countNo, text);
      total += std::stoll(text);
    }
    VuvTableDelete(result);
  }
  VuvTableUnlock(Table, 1);
  return total;
}

// Makes the database folder Dir / "Iktato" through the open session Sess (which is left with
// the database and the table open) and the filled table with its index: the table's relation
// handle, -1 when a step failed.
inline std::int16_t makeStatisticsDatabase(std::int16_t Sess, const fs::path& Dir) {
  const String db = rtl::fromUtf8((Dir / "Iktato").string());
  if (VuvSessCreateDatabase(Sess, 0, db.c_str(), 0, 1, u"") != 0 ||
      VuvSessOpenDb(Sess, db.c_str(), u"", u"", kCacheKB, 0) != 0)
    return -1;
  TVuvServices* services = GetLocalSession(Sess)->Services();
  bool ok;
  {
    TVuvBaseTable t(services);
    t.SetFileName(u"Tip.tdbt");
    t.SetLevel(6);
    t.SetCapacity(kRows);
    ok = t.AddColumn(u"Azon", 9, 1, 0, u"", u"") == 0 && t.AddColumn(u"TIP", 1, 20, 0, u"", u"") == 0 &&
         t.AddColumn(u"DAT", 6, 0, 0, u"", u"") == 0 &&
         t.NewFile(services->DataFileSystem(), nullptr, nullptr, nullptr) == 0;
    t.Close();
  }
  const std::int16_t rltn = ok ? VuvSessOpenTable(Sess, u"Tip", u"", 15, true, false) : -1;
  const std::int16_t table = rltn > 0 ? VuvTableCreate(rltn, u"fill") : -1;
  if (table <= 0) return -1;
  TVuvRelation* r = TableCursors(table)->Relation();
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()));
  ok = r->BeginWrite(true) == 0;
  for (int i = 0; i < kRows && ok; ++i) {
    ok = r->InitRecord(rec.data(), true) == 0 &&
         r->SetAsStringA(rec.data(), kTip, "T" + std::to_string(typeOf(i)), false) >= 0 &&
         r->SetAsStringA(rec.data(), kDat, dayText(dayOf(i)), false) >= 0;
    TVuvBlobDataList blobs;
    ok = ok && r->AppendRecord(rec.data(), blobs) > 0;
  }
  r->EndWrite();
  ok = ok && r->CreateIndex(u"ByDat", u"DAT", false, kRows, nullptr) >= 0;
  VuvTableDelete(table);
  return ok ? rltn : -1;
}

// SQLite with the same rows: the grouped count of a range of days, prepared once.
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
  PeerSide(const PeerSide&) = delete;
  PeerSide& operator=(const PeerSide&) = delete;

  // The 12 months in one transaction, every row read: the sum of the counts.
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

}  // namespace stats
