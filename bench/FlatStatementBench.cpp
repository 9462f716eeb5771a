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
#include "bench/StatisticsTable.h"
#include "engine/client/VuvEng.h"
#include "engine/client/VuvEngine.h"
#include "engine/query/VuvCursor.h"
#include "engine/storage/VuvDataTypes.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvLocalSession.h"
#include "platform/rtl/RtlString.h"

namespace {

namespace fs = std::filesystem;
using namespace stats;

class OurSide {
 public:
  explicit OurSide(const fs::path& Dir) {
    sess_ = VuvCreateSession(u"");
    const std::int16_t rltn = sess_ > 0 ? makeStatisticsDatabase(sess_, Dir) : -1;
    table_ = rltn > 0 ? VuvTableCreate(rltn, u"bench") : -1;
    ok_ = table_ > 0;
    if (!ok_) return;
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
    return stats::runFlatMonths(table_, stmt_, buffer_);
  }

 private:
  std::int16_t sess_ = 0, table_ = 0, stmt_ = 0;
  std::vector<std::uint8_t> buffer_;
  bool ok_ = false;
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
