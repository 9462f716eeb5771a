// The statistics query through the query component beside SQLite in the same run:
//   SELECT TIP, COUNT(TIP) as CTIP FROM Tip WHERE ([DAT] >= :Kezd) AND ([DAT] <= :Zar) GROUP BY TIP
// over 10^5 registrations of one year (20 types) for the 12 months, as the program's
// statistics forms run it: one TVuvQuery whose two parameters are set as dates, opened for
// each month, every row read through its fields (the count through AsInteger) and closed
// again (closing unprepares, so each opening prepares the statement anew). The table stays
// open in the database's session and one read lock of it is held over the 12 months, as the
// flat benchmark holds it. In the same iteration the same 12 months through the flat statement
// procedures on the same session (prepared once, parameters bound as texts, each result read
// as raw records) show what the component adds. SQLite: the same rows (the day as a number),
// an index on the date on both sides, pages of 4096 bytes and the same cache, no journal and
// no sync, a prepared statement run for the same 12 ranges in one transaction, every row read.
// All three must count the same registrations. The component and SQLite alternate in running
// first; both figures and their ratio are printed, and component_vs_flat.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/PeerRun.h"
#include "bench/StatisticsTable.h"
#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "engine/client/VuvEngine.h"
#include "engine/client/VuvQuery.h"
#include "engine/query/VuvCursor.h"
#include "engine/storage/VuvDataTypes.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/RtlString.h"

namespace {

namespace fs = std::filesystem;
using namespace stats;

const char16_t* const kStatistics =
    u"SELECT TIP, COUNT(TIP) as CTIP FROM Tip WHERE ([DAT] >= :Kezd) AND ([DAT] <= :Zar) GROUP BY TIP";

class ComponentSide {
 public:
  explicit ComponentSide(const fs::path& Dir) {
    {
      // The rows are made through a session of their own, closed before the component connects.
      const std::int16_t maker = VuvCreateSession(u"");
      ok_ = maker > 0 && makeStatisticsDatabase(maker, Dir) > 0;
      if (maker > 0) {
        VuvSessCloseDb(maker);
        VuvSessDelete(maker);
      }
    }
    if (!ok_) return;
    db_ = std::make_unique<client::TVuvDatabase>(nullptr, u"Statisztika");
    db_->SetLocation(rtl::fromUtf8((Dir / "Iktato").string()));
    db_->SetCacheSizeKB(kCacheKB);
    db_->Open();
    const std::int16_t rltn = db_->OpenTable(u"Tip", u"", false, client::TVuvAccessRights(), client::tfmDefault);
    table_ = rltn > 0 ? VuvTableCreate(rltn, u"lock") : -1;
    query_ = std::make_unique<client::TVuvQuery>(nullptr);
    query_->SetDatabaseName(u"Statisztika");
    query_->SetSQLW(kStatistics);
    query_->ParamByName(u"Kezd")->SetAsDate(EncodeDate(2020, 1, 1));
    query_->ParamByName(u"Zar")->SetAsDate(EncodeDate(2020, 1, 1));
    stmt_ = VuvSessCreateStatement(db_->Handle());
    ok_ = table_ > 0 && stmt_ > 0 && VuvStmtAddParam(stmt_, u"Kezd", ctDate, 0) == 0 &&
          VuvStmtAddParam(stmt_, u"Zar", ctDate, 0) == 0 && VuvStmtSetSqlText(stmt_, kStatistics) == 0 &&
          VuvStmtPrepare(stmt_, 0) == 0;
  }
  ~ComponentSide() {
    query_.reset();
    if (stmt_ > 0) VuvStmtDelete(stmt_);
    if (table_ > 0) VuvTableDelete(table_);
    db_.reset();
  }
  ComponentSide(const ComponentSide&) = delete;
  ComponentSide& operator=(const ComponentSide&) = delete;
  bool ok() const { return ok_; }

  // The 12 months through the component: the sum of the counts, -1 when a run failed.
  std::int64_t runComponent() {
    if (VuvTableLock(table_, 1, 0) != 0) return -1;
    std::int64_t total = 0;
    const TDateTime first = EncodeDate(2020, 1, 1);
    client::TVuvQuery& q = *query_;
    try {
      for (int m = 0; m < 12; ++m) {
        q.ParamByName(u"Kezd")->SetAsDate(first + kMonthStart[m]);
        q.ParamByName(u"Zar")->SetAsDate(first + kMonthStart[m + 1] - 1);
        q.Open();
        TField* tip = q.FieldByName(u"TIP");
        TField* count = q.FieldByName(u"CTIP");
        for (q.First(); !q.Eof(); q.Next()) {
          benchmark::DoNotOptimize(tip->AsString());
          total += count->AsInteger();
        }
        q.Close();
      }
    } catch (const Exception&) {
      total = -1;
    }
    VuvTableUnlock(table_, 1);
    return total;
  }

  // The 12 months through the flat statement procedures: the sum of the counts.
  std::int64_t runFlat() {
    return stats::runFlatMonths(table_, stmt_, buffer_);
  }

 private:
  std::unique_ptr<client::TVuvDatabase> db_;
  std::unique_ptr<client::TVuvQuery> query_;
  std::int16_t table_ = 0, stmt_ = 0;
  std::vector<std::uint8_t> buffer_;
  bool ok_ = false;
};

void BM_QueryComponentStatistics(benchmark::State& State) {
  client::EngineScope engine;
  peer::ScratchDir dir("querycomponent");
  ComponentSide ours(dir.path);
  PeerSide sqlite(dir.path / "peer.db");
  if (!ours.ok()) {
    State.SkipWithError("our table, query or statement could not be made");
    return;
  }
  peer::Pairs pairs;
  for (auto _ : State) {
    std::int64_t ourTotal = 0, peerTotal = 0, flatTotal = 0;
    double ourSeconds = 0, peerSeconds = 0;
    peer::timePair(pairs, ourSeconds, peerSeconds,
                   [&] { ourTotal = ours.runComponent(); },
                   [&] { peerTotal = sqlite.runAll(); });
    const auto t = std::chrono::steady_clock::now();
    flatTotal = ours.runFlat();
    const double flatSeconds = peer::seconds(t);
    if (ourTotal != peerTotal || ourTotal != kRows || flatTotal != kRows) {
      State.SkipWithError("the sides counted differently");
      return;
    }
    pairs.add("component", ourSeconds, peerSeconds);
    pairs.add("flat", flatSeconds, peerSeconds);
    pairs.addOwn("component", ourSeconds, "flat", flatSeconds);
    pairs.next();
  }
  pairs.report(State);
}
BENCHMARK(BM_QueryComponentStatistics)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
