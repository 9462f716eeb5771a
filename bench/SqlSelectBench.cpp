// SELECT statements beside SQLite over the same rows and indexes (page cache of the same size,
// no journal, no sync, prepared statements, one transaction, every row read):
// - a two-table join with a parameter and ORDER BY, executed 1,000 times with new values:
//   SELECT Irat.N, Tetel.V FROM Irat, Tetel WHERE Irat.X = :x AND Tetel.N = Irat.N ORDER BY Tetel.V
// - SetText, Prepare and Unprepare of that join beside SQLite's prepare and finalize.
// Each iteration runs both sides; the side that runs first alternates.

#include <benchmark/benchmark.h>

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

// Fills the same two tables in the engine and in SQLite, then times both on a parameterised join
// and on preparing its text. The constructors create, index and fill the tables, so that work
// stays outside the timing. The engine's join is prepared once by prepareJoin, which must succeed
// before runJoin is called. Each runJoin returns the number of rows it read, and the benchmark
// compares the two counts before it records the join's times.
constexpr int kIrat = 10000;
constexpr int kTetel = 30000;
constexpr int kKeys = 100;  // values of Irat.X
constexpr int kExecutions = 1000;
constexpr std::int32_t kCacheKB = 64 * 1024;
const char16_t* const kJoin =
    u"SELECT Irat.N, Tetel.V FROM Irat, Tetel WHERE Irat.X = :x AND Tetel.N = Irat.N ORDER BY Tetel.V";
const char* const kJoinLite =
    "SELECT Irat.N, Tetel.V FROM Irat, Tetel WHERE Irat.X = ?1 AND Tetel.N = Irat.N ORDER BY Tetel.V";

// 37 shares no factor with 100, so 100 consecutive rows take each key once and every key has 100
// Irat rows. Row 3 gives 111 % 100 = 11.
int xOf(int I) { return (I * 37) % kKeys; }
// The largest product, 29,999 * 7919 = 237,562,081, fits an int. No two of the 30,000 rows get the
// same value, so the sort by V has no ties. Row 13 wraps round to 102,947 - 100,003 = 2,944.
int vOf(int I) { return (I * 7919) % 100003; }

class OurSide {
 public:
  explicit OurSide(const fs::path& Dir) {
    query::RegisterQueryLanguages();
    services_.SetOSFileSystem(&files_);
    auto data = std::make_unique<ZazOSFileSystem>();
    data->SetBaseDirectory(rtl::fromUtf8(Dir.string()) + u"/");
    services_.SetDataFileSystem(std::move(data));
    services_.SetLockFileSystem(std::make_unique<ZazOSFileSystem>());
    services_.SetStationId(1);
    services_.SetStationName(u"bench");
    ok_ = makeTable(Dir, u"Irat", u"X", kIrat) && makeTable(Dir, u"Tetel", u"N", kTetel);
    if (!ok_) return;
    catalog_ = std::make_unique<TVuvCatalog>(&services_);
    catalog_->SetCacheSize(kCacheKB);
    catalog_->Open();
    ok_ = fill(u"Irat", kIrat, [](int I) { return std::pair{I, xOf(I)}; }) &&
          fill(u"Tetel", kTetel, [](int I) { return std::pair{I % kIrat, vOf(I)}; });
  }
  // The statement was built on the catalog's pointer, so it goes before the catalog is closed. The
  // catalog is still null when making a table failed.
  ~OurSide() {
    stmt_.reset();
    if (catalog_) catalog_->Close();
  }
  bool ok() const { return ok_; }

  // The parameter is declared before the text that names it is set and prepared; the first step
  // that fails ends the chain.
  bool prepareJoin() {
    stmt_ = std::make_unique<TVuvStatement>(catalog_.get());
    return stmt_->AddParameter(u"x", ctInteger, 0) == 0 && stmt_->SetText(kJoin) == 0 && stmt_->Prepare() == 0;
  }
  // Executes the join for every value in turn and reads every row: the rows read.
  std::int64_t runJoin() {
    std::int64_t rows = 0;
    for (int e = 0; e < kExecutions; ++e) {
      // 1,000 executions over 100 keys use each key ten times. The value is passed as text
      // although the parameter was declared ctInteger.
      const String value = rtl::fromUtf8(std::to_string(e % kKeys));
      if (stmt_->SetParamValue(u"x", value.c_str(), 0) != 0 || stmt_->Execute() < 0) return -1;
      // Fetched after each Execute, so the loop does not depend on the result staying at one
      // relation index.
      TVuvAccessor* a = catalog_->GetAccessor(stmt_->ResultRltnIdx());
      std::int32_t n = 0, v = 0;
      // Any nonzero status ends the walk, so a walk cut short shows up as a row count that differs
      // from SQLite's.
      for (std::int16_t s = a->First(); s == 0; s = a->Next()) {
        a->ReadInt32(1, n);
        a->ReadInt32(2, v);
        sink_ += n + v;
        ++rows;
      }
    }
    return rows;
  }
  // SetText, Prepare and Unprepare of the join, Count times.
  bool cycle(int Count) {
    // A statement of its own leaves the join prepared in stmt_ untouched. The parameter is added
    // once and serves every round.
    TVuvStatement s(catalog_.get());
    if (s.AddParameter(u"x", ctInteger, 0) != 0) return false;
    for (int i = 0; i < Count; ++i) {
      if (s.SetText(kJoin) != 0 || s.Prepare() != 0) return false;
      s.Unprepare();
    }
    return true;
  }

 private:
  bool makeTable(const fs::path& Dir, const String& Name, const String& Indexed, int Capacity) {
    TVuvBaseTable t(&services_);
    t.SetFileName(rtl::fromUtf8((Dir / (rtl::toUtf8(Name) + ".tdbt")).string()));
    t.SetCapacity(Capacity);
    // The chain stops at the first failure, so the index is made only once the file exists. The
    // table is still empty then, as SQLite's tables are when their indexes are made.
    const bool ok = t.AddColumn(u"N", 16, 0, 0, u"", u"") == 0 && t.AddColumn(Name == u"Irat" ? u"X" : u"V", 16, 0, 0, u"", u"") == 0 &&
                    t.NewFile(&files_, nullptr, nullptr, nullptr) == 0 &&
                    t.CreateIndex(u"By" + Indexed, Indexed, false, 0, nullptr) >= 0;
    t.Close();
    return ok;
  }
  template <class F>
  bool fill(const String& Name, int Rows, F&& Row) {
    const TVuvRltnIdx idx = catalog_->OpenTable(Name, u"", 15, true, false, false);
    if (idx <= 0) return false;
    TVuvRelation* r = catalog_->GetRelation(idx);
    TVuvAccessor* a = catalog_->GetAccessor(idx);
    if (r->BeginWrite(true) < 0) return false;
    bool ok = true;
    for (int i = 0; i < Rows && ok; ++i) {
      const auto [first, second] = Row(i);
      ok = a->Append() >= 0 && a->SetAsStringA(1, std::to_string(first), false) >= 0 &&
           a->SetAsStringA(2, std::to_string(second), false) >= 0 && a->Post() >= 0;
    }
    // Reached after a failed row too, so a write that was begun is ended either way.
    r->EndWrite();
    return ok;
  }

  // Members are destroyed in reverse order, so files_ and services_, whose addresses are handed
  // on, outlive the catalog and the statement.
  ZazOSFileSystem files_;
  TVuvServices services_{1};
  std::unique_ptr<TVuvCatalog> catalog_;
  std::unique_ptr<TVuvStatement> stmt_;
  bool ok_ = false;
  std::int64_t sink_ = 0;
};

class PeerSide {
 public:
  explicit PeerSide(const fs::path& File) {
    db_ = peer::openMatched(File, kCacheKB);
    peer::exec(db_, "CREATE TABLE Irat(N INTEGER, X INTEGER)");
    peer::exec(db_, "CREATE TABLE Tetel(N INTEGER, V INTEGER)");
    peer::exec(db_, "CREATE INDEX ByX ON Irat(X)");
    peer::exec(db_, "CREATE INDEX ByN ON Tetel(N)");
    // One transaction around both fills spares SQLite a commit for each row.
    peer::exec(db_, "BEGIN");
    sqlite3_stmt* a = peer::prepare(db_, "INSERT INTO Irat VALUES(?, ?)");
    for (int i = 0; i < kIrat; ++i) {
      sqlite3_bind_int(a, 1, i);
      sqlite3_bind_int(a, 2, xOf(i));
      sqlite3_step(a);
      sqlite3_reset(a);
    }
    sqlite3_finalize(a);
    sqlite3_stmt* b = peer::prepare(db_, "INSERT INTO Tetel VALUES(?, ?)");
    for (int i = 0; i < kTetel; ++i) {
      sqlite3_bind_int(b, 1, i % kIrat);
      sqlite3_bind_int(b, 2, vOf(i));
      sqlite3_step(b);
      sqlite3_reset(b);
    }
    sqlite3_finalize(b);
    peer::exec(db_, "COMMIT");
    // Gathers statistics for SQLite's planner, so it comes after the inserts and before the join
    // is prepared.
    peer::exec(db_, "ANALYZE");
  }
  ~PeerSide() { sqlite3_close(db_); }

  // The join is prepared inside the call, so one prepare is timed along with the 1,000 executions.
  // It is finalized before returning because sqlite3_close refuses a connection that still has
  // open statements.
  std::int64_t runJoin() {
    sqlite3_stmt* s = peer::prepare(db_, kJoinLite);
    std::int64_t rows = 0;
    for (int e = 0; e < kExecutions; ++e) {
      sqlite3_bind_int(s, 1, e % kKeys);
      while (sqlite3_step(s) == SQLITE_ROW) {
        sink_ += sqlite3_column_int(s, 0) + sqlite3_column_int(s, 1);
        ++rows;
      }
      // A statement that has been stepped must be reset before it takes a new binding; without
      // this the next sqlite3_bind_int would be refused.
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    return rows;
  }
  void cycle(int Count) {
    for (int i = 0; i < Count; ++i) sqlite3_finalize(peer::prepare(db_, kJoinLite));
  }

 private:
  sqlite3* db_ = nullptr;
  std::int64_t sink_ = 0;
};

void BM_SqlSelectJoinBesideSqlite(benchmark::State& State) {
  const peer::ScratchDir dir("sql_select_bench");
  OurSide ours(dir.path);
  PeerSide theirs(dir.path / "peer.db");
  if (!ours.ok() || !ours.prepareJoin()) {
    State.SkipWithError("our tables or the join could not be made");
    return;
  }
  peer::Pairs pairs;
  for (auto _ : State) {
    std::int64_t ourRows = 0, peerRows = 0;
    double o = 0, p = 0;
    peer::timePair(pairs, o, p,
                   [&] { ourRows = ours.runJoin(); },
                   [&] { peerRows = theirs.runJoin(); });
    // A failed run of ours returns -1, which no SQLite count can equal, so it stops here too.
    // SkipWithError does not leave the loop by itself, hence the return.
    if (ourRows != peerRows) {
      State.SkipWithError("the two sides read different row counts");
      return;
    }
    pairs.add("join_1000_executions_s", o, p);
    peer::timePair(pairs, o, p,
                   [&] { ours.cycle(1000); },
                   [&] { theirs.cycle(1000); });
    pairs.add("prepare_1000_s", o, p);
    pairs.next();
  }
  pairs.report(State);
}
BENCHMARK(BM_SqlSelectJoinBesideSqlite)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
