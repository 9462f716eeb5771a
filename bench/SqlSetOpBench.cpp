// UNION beside SQLite: two tables of 5 x 10^4 rows (N, V) that share half their rows,
//   SELECT * FROM L UNION SELECT * FROM R
// prepared once and executed three times per iteration, every row of the result read (75,000
// distinct rows). Same rows, page size and cache on both sides; SQLite without journal or
// sync, all executions in one transaction (our side holds the tables' read locks around
// them, its counterpart). The side that runs first alternates.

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

// Times a UNION of two overlapping tables in the engine and in SQLite, with the statement prepared
// once on each side before the timing starts. Both constructors fill L and R from the same row
// formula, so a row number found in both tables gives two identical rows and the UNION must drop
// one of them. Each run executes the statement several times and returns the total of rows read.
// The benchmark checks that total against the other side and against the computed size of the
// union before it records the times.
constexpr int kRows = 50000;
constexpr int kExecutions = 3;
constexpr std::int32_t kCacheKB = 64 * 1024;
// L holds rows 0 .. 49,999, R rows 25,000 .. 74,999 of one sequence.
constexpr int kLeftFirst = 0;
// Rows 25,000 to 49,999 are in both tables, so the union has 50,000 + 25,000 = 75,000 rows.
constexpr int kRightFirst = kRows / 2;
const char16_t* const kUnion = u"SELECT * FROM L UNION SELECT * FROM R";
const char* const kUnionLite = "SELECT * FROM L UNION SELECT * FROM R";

// V depends on the row number alone, which is what makes the shared rows equal in both columns.
// Row 2 gives 15,838 % 1000 = 838. The largest product, 74,999 * 7919 = 593,917,081, fits an int.
int vOf(int I) { return (I * 7919) % 1000; }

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
    services_.SetPrivateDir(rtl::fromUtf8(Dir.string()) + u"/");
    ok_ = makeTable(Dir, u"L") && makeTable(Dir, u"R");
    // Leaves catalog_ null, which the destructor allows for.
    if (!ok_) return;
    catalog_ = std::make_unique<TVuvCatalog>(&services_);
    catalog_->SetCacheSize(kCacheKB);
    catalog_->Open();
    ok_ = fill(u"L", kLeftFirst) && fill(u"R", kRightFirst);
    if (!ok_) return;
    // Prepared only after both tables are open in the catalog and filled; run then executes this
    // one statement again and again.
    stmt_ = std::make_unique<TVuvStatement>(catalog_.get());
    ok_ = stmt_->SetText(kUnion) == 0 && stmt_->Prepare() == 0;
    if (!ok_) std::fprintf(stderr, "%s\n", rtl::toUtf8(services_.LastErrorMsg()).c_str());
  }
  ~OurSide() {
    // The statement holds the catalog's pointer, so it is released before the catalog closes.
    stmt_.reset();
    if (catalog_) catalog_->Close();
  }
  bool ok() const { return ok_; }

  // Every execution's result read whole: the rows read, -1 when an execution failed.
  std::int64_t run() {
    // Both indexes were stored by fill, so run may be called only when ok() is true.
    TVuvRelation* l = catalog_->GetRelation(left_);
    TVuvRelation* r = catalog_->GetRelation(right_);
    if (l->BeginRead(true) < 0) return -1;
    // If the second lock is refused, the first must be given back here, since the EndRead calls at
    // the end are not reached.
    if (r->BeginRead(true) < 0) {
      l->EndRead();
      return -1;
    }
    std::int64_t rows = 0;
    for (int e = 0; e < kExecutions && rows >= 0; ++e) {
      // Leaves the loop rather than the method, so both read locks are still released below.
      if (stmt_->Execute() < 0) {
        rows = -1;
        break;
      }
      // A new accessor is made over each execution's result and destroyed at the end of the round,
      // before the next Execute.
      TVuvAccessor a(catalog_->GetRelation(stmt_->ResultRltnIdx()), u"Reader");
      std::int32_t n = 0, v = 0;
      for (std::int16_t s = a.First(); s == 0; s = a.Next()) {
        a.ReadInt32(1, n);
        a.ReadInt32(2, v);
        sink_ += n + v;
        ++rows;
      }
    }
    r->EndRead();
    l->EndRead();
    return rows;
  }

 private:
  bool makeTable(const fs::path& Dir, const String& Name) {
    TVuvBaseTable t(&services_);
    t.SetFileName(rtl::fromUtf8((Dir / (rtl::toUtf8(Name) + ".tdbt")).string()));
    t.SetLevel(6);
    t.SetCapacity(kRows);
    const bool ok = t.AddColumn(u"N", 16, 0, 0, u"", u"") == 0 && t.AddColumn(u"V", 16, 0, 0, u"", u"") == 0 &&
                    t.NewFile(&files_, nullptr, nullptr, nullptr) == 0;
    t.Close();
    return ok;
  }
  bool fill(const String& Name, int First) {
    // The index is also kept in left_ or right_, chosen by the table's name, because run needs
    // both relations for its locks.
    const TVuvRltnIdx idx = catalog_->OpenTable(Name, u"", 15, true, false, false);
    if (idx <= 0) return false;
    (Name == u"L" ? left_ : right_) = idx;
    TVuvRelation* r = catalog_->GetRelation(idx);
    TVuvAccessor* a = catalog_->GetAccessor(idx);
    if (r->BeginWrite(true) < 0) return false;
    bool ok = true;
    for (int i = First; i < First + kRows && ok; ++i) {
      ok = a->Append() == 0;
      a->WriteInt32(1, i, false);
      a->WriteInt32(2, vOf(i), false);
      ok = ok && a->Post() == 0;
    }
    // Runs after a failed row as well, so the write begun above does not stay open.
    r->EndWrite();
    return ok;
  }

  ZazOSFileSystem files_;
  TVuvServices services_{1};
  std::unique_ptr<TVuvCatalog> catalog_;
  std::unique_ptr<TVuvStatement> stmt_;
  TVuvRltnIdx left_ = 0, right_ = 0;
  bool ok_ = false;
  std::int64_t sink_ = 0;
};

class PeerSide {
 public:
  explicit PeerSide(const fs::path& File) {
    db_ = peer::openMatched(File, kCacheKB);
    peer::exec(db_, "CREATE TABLE L(N INTEGER, V INTEGER)");
    peer::exec(db_, "CREATE TABLE R(N INTEGER, V INTEGER)");
    peer::exec(db_, "BEGIN");
    // Each table is paired with its first row number, so one loop fills L with 0 to 49,999 and R
    // with 25,000 to 74,999.
    for (const auto& [table, first] : {std::pair{"L", kLeftFirst}, std::pair{"R", kRightFirst}}) {
      // SQLite cannot bind a table name as a parameter, so the name is joined into the text and
      // each table gets its own insert statement.
      sqlite3_stmt* ins = peer::prepare(db_, (std::string("INSERT INTO ") + table + " VALUES(?, ?)").c_str());
      for (int i = first; i < first + kRows; ++i) {
        sqlite3_bind_int(ins, 1, i);
        sqlite3_bind_int(ins, 2, vOf(i));
        sqlite3_step(ins);
        sqlite3_reset(ins);
      }
      sqlite3_finalize(ins);
    }
    peer::exec(db_, "COMMIT");
    stmt_ = peer::prepare(db_, kUnionLite);
  }
  // The statement is finalized first because sqlite3_close fails while one is still open.
  ~PeerSide() {
    sqlite3_finalize(stmt_);
    sqlite3_close(db_);
  }
  std::int64_t run() {
    // Puts all the executions in one read transaction, so SQLite does not take and drop its lock
    // for each.
    peer::exec(db_, "BEGIN");
    std::int64_t rows = 0;
    for (int e = 0; e < kExecutions; ++e) {
      // Rewinds the statement, which an earlier execution has left at its end; on the first
      // execution it changes nothing.
      sqlite3_reset(stmt_);
      while (sqlite3_step(stmt_) == SQLITE_ROW) {
        sink_ += sqlite3_column_int(stmt_, 0) + sqlite3_column_int(stmt_, 1);
        ++rows;
      }
    }
    peer::exec(db_, "COMMIT");
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::int64_t sink_ = 0;
};

// Locals are destroyed in reverse order, so both sides close their files before dir is destroyed.
void BM_UnionBesideSqlite(benchmark::State& State) {
  const peer::ScratchDir dir("sql_union_bench");
  OurSide ours(dir.path);
  PeerSide theirs(dir.path / "peer.db");
  if (!ours.ok()) {
    State.SkipWithError("our tables or the statement could not be made");
    return;
  }
  peer::Pairs pairs;
  for (auto _ : State) {
    std::int64_t ourRows = 0, peerRows = 0;
    double o = 0, p = 0;
    peer::timePair(pairs, o, p,
                   [&] { ourRows = ours.run(); },
                   [&] { peerRows = theirs.run(); });
    // The expected total is 3 * 75,000 = 225,000. Comparing with it also catches both sides being
    // wrong alike: keeping the duplicates would give 300,000 on each.
    if (ourRows != peerRows || ourRows != static_cast<std::int64_t>(kExecutions) * (kRows + kRows / 2)) {
      State.SkipWithError("the two sides read different row counts");
      return;
    }
    pairs.add("union_3_executions_s", o, p);
    pairs.next();
  }
  pairs.report(State);
}
// The iteration count is fixed at four, so the library does not choose one from the measured time.
BENCHMARK(BM_UnionBesideSqlite)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
