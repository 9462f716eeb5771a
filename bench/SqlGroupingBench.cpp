// The statistics query, prepared once and run for 20 ranges, beside SQLite:
//   SELECT F, COUNT(F) AS CF FROM T WHERE (F >= :Kezd) AND (F <= :Zar) GROUP BY F
// over 10^6 rows holding 1,000 values of F, both tables with an index on F, the same page
// size and cache, SQLite without journal or sync and all runs in one transaction (our side
// holds the table's read lock around the runs, its counterpart). Every row of every result is
// read on both sides, and both must report the same counts.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/PeerRun.h"
#include "engine/query/QueryLanguages.h"
#include "engine/query/VuvStatement.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "platform/rtl/RtlString.h"

namespace {

namespace fs = std::filesystem;

// With 1,000 values this makes exactly 1,000 rows per value.
constexpr int kRows = 1000000;
constexpr int kValues = 1000;
constexpr int kRuns = 20;
constexpr std::int32_t kCacheKB = 64 * 1024;

std::int64_t fOf(int I) { return (static_cast<std::int64_t>(I) * 7919) % kValues; }
// Run K's range: about a fifth of the values, moving from run to run.
std::int64_t loOf(int K) { return (K * 37) % 800; }
// Both ends are included, so a range holds 200 values: 0 to 199 for run 0, 37 to 236 for run 1,
// 703 to 902 for run 19. The lower end stays under 800, so the upper one can't pass 998 and no
// range runs off the values.
std::int64_t hiOf(int K) { return loOf(K) + 199; }

class OurSide {
 public:
  // Creates the table file, opens it in a catalog, appends the rows, indexes F and prepares the
  // statement. A step that fails goes to fail() and ends the setup, so stmt_ may be null when ok()
  // is false.
  explicit OurSide(const fs::path& Dir) {
    query::RegisterQueryLanguages();
    services_.SetOSFileSystem(&files_);
    auto data = std::make_unique<ZazOSFileSystem>();
    data->SetBaseDirectory(rtl::fromUtf8(Dir.string()) + u"/");
    services_.SetDataFileSystem(std::move(data));
    services_.SetLockFileSystem(std::make_unique<ZazOSFileSystem>());
    services_.SetStationId(1);
    services_.SetStationName(u"bench");
    services_.SetPrivateDir(rtl::fromUtf8(Dir.string()));
    const String name = rtl::fromUtf8((Dir / "T.tdbt").string());
    {
      TVuvBaseTable t(&services_);
      t.SetFileName(name);
      t.SetLevel(6);
      t.SetCapacity(kRows);
      ok_ = t.AddColumn(u"F", 16, 0, 0, u"", u"") == 0 && t.NewFile(&files_, nullptr, nullptr, nullptr) == 0;
      t.Close();
    }
    if (!ok_) {
      fail();
      return;
    }
    catalog_ = std::make_unique<TVuvCatalog>(&services_);
    catalog_->SetCacheSize(kCacheKB);
    catalog_->Open();
    rltn_ = catalog_->OpenTable(u"T", u"", 15, true, false, false);
    if (rltn_ <= 0) {
      fail();
      return;
    }
    TVuvRelation* r = catalog_->GetRelation(rltn_);
    TVuvAccessor* a = catalog_->GetAccessor(rltn_);
    if (r->BeginWrite(true) < 0) {
      fail();
      return;
    }
    // A single write lock spans the whole load. A record is begun by Append(), given its one
    // column and stored by Post(); the first failure stops the loop, and the lock is released
    // before the result is tested.
    for (int i = 0; i < kRows && ok_; ++i) {
      ok_ = a->Append() == 0;
      a->WriteInt32(1, static_cast<std::int32_t>(fOf(i)), false);
      ok_ = ok_ && a->Post() == 0;
    }
    r->EndWrite();
    if (!ok_ || r->CreateIndex(u"ByF", u"F", false, kRows, nullptr) < 0) {
      fail();
      return;
    }
    stmt_ = std::make_unique<TVuvStatement>(catalog_.get());
    // The names have to match :Kezd and :Zar in the text and the ones runAll() sets.
    stmt_->AddParameter(u"Kezd", ctInteger, 0);
    stmt_->AddParameter(u"Zar", ctInteger, 0);
    if (stmt_->SetText(u"SELECT F, COUNT(F) AS CF FROM T WHERE (F >= :Kezd) AND (F <= :Zar) GROUP BY F") != 0 ||
        stmt_->Prepare() != 0)
      fail();
  }
  // The statement was built on the catalog, so it is released before the catalog closes.
  ~OurSide() {
    stmt_.reset();
    if (catalog_) catalog_->Close();
  }
  bool ok() const { return ok_; }

  // Every run's result read whole: the sum of the counts, -1 when a run failed.
  std::int64_t runAll() {
    TVuvRelation* table = catalog_->GetRelation(rltn_);
    if (table->BeginRead(true) < 0) return -1;
    std::int64_t total = 0;
    const TVuvDataType* t = TVuvDataType::GetDataType(ctInteger, false, 6);
    TVuvDataValue v;
    TVuvDataType::InitValue(v);
    for (int k = 0; k < kRuns && total >= 0; ++k) {
      // The same value object carries both limits in turn, and its type goes along with each call.
      // Only the parameters change from run to run; the statement isn't prepared again.
      t->SetInteger(v, loOf(k));
      stmt_->SetParamValue(u"Kezd", v, t);
      t->SetInteger(v, hiOf(k));
      stmt_->SetParamValue(u"Zar", v, t);
      if (stmt_->Execute() < 0) {
        total = -1;
        break;
      }
      // Looked up after every Execute(), as the statement reports where its result is, and read
      // with an accessor made for this result alone.
      TVuvRelation* result = catalog_->GetRelation(stmt_->ResultRltnIdx());
      TVuvAccessor rows(result, u"Reader");
      // A negative number means the result has no index to read by. The order doesn't affect the
      // sum, so either way gives the same total.
      if (stmt_->ResultIndexNo() >= 0) rows.SetAccess(tatIndex, stmt_->ResultIndexNo(), false);
      for (std::int16_t m = rows.First(); m == 0; m = rows.Next()) {
        rows.UpdateRecBuf();
        // Column 2 is CF, the count. The value is read with the type the result gives that column,
        // and InitValue() and DoneValue() enclose its use in every row.
        const TVuvDataType* type = TVuvDataType::GetVariableType(result->GetColumnDef(2)->DataType);
        TVuvDataValue count;
        TVuvDataType::InitValue(count);
        rows.GetValue(2, count, type);
        total += type->GetInteger(count);
        type->DoneValue(count);
      }
    }
    table->EndRead();
    return total;
  }

 private:
  // Prints the last message the services hold, since the benchmark itself reports no more than
  // that the setup failed.
  void fail() {
    std::fprintf(stderr, "%s\n", rtl::toUtf8(services_.LastErrorMsg()).c_str());
    ok_ = false;
  }

  ZazOSFileSystem files_;
  TVuvServices services_{1};
  std::unique_ptr<TVuvCatalog> catalog_;
  TVuvRltnIdx rltn_ = 0;
  std::unique_ptr<TVuvStatement> stmt_;
  bool ok_ = true;
};

class PeerSide {
 public:
  explicit PeerSide(const fs::path& File) {
    db_ = peer::openMatched(File, kCacheKB);
    peer::exec(db_, "CREATE TABLE T(F INTEGER)");
    peer::exec(db_, "BEGIN");
    sqlite3_stmt* ins = peer::prepare(db_, "INSERT INTO T(F) VALUES(?)");
    for (int i = 0; i < kRows; ++i) {
      sqlite3_bind_int64(ins, 1, fOf(i));
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    peer::exec(db_, "COMMIT");
    peer::exec(db_, "CREATE INDEX ByF ON T(F)");
    stmt_ = peer::prepare(db_, "SELECT F, COUNT(F) AS CF FROM T WHERE (F >= ?) AND (F <= ?) GROUP BY F");
  }
  ~PeerSide() {
    sqlite3_finalize(stmt_);
    sqlite3_close(db_);
  }
  // The counterpart of our runAll(): the same 20 ranges with every row read, and the counts added
  // up inside one transaction.
  std::int64_t runAll() {
    peer::exec(db_, "BEGIN");
    std::int64_t total = 0;
    for (int k = 0; k < kRuns; ++k) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
      // reset comes before the two binds. Without it the later runs would keep the first range.
      sqlite3_reset(stmt_);
      sqlite3_bind_int64(stmt_, 1, loOf(k));
      sqlite3_bind_int64(stmt_, 2, hiOf(k));
      while (sqlite3_step(stmt_) == SQLITE_ROW) total += sqlite3_column_int64(stmt_, 1);
    }
    peer::exec(db_, "COMMIT");
    return total;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

void BM_StatisticsQuery(benchmark::State& State) {
  peer::ScratchDir dir("grouping");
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
    // Both totals should be 4,000,000: 20 runs of 200 values with 1,000 rows each. The second test
    // catches the -1 of a failed run and an empty result.
    if (ourTotal != peerTotal || ourTotal <= 0) {
      State.SkipWithError("the two sides counted differently");
      return;
    }
    // One measurement covers all 20 runs, so a single query takes a twentieth of it.
    pairs.add("statistics", ourSeconds, peerSeconds);
    pairs.next();
  }
  pairs.report(State);
}
BENCHMARK(BM_StatisticsQuery)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
