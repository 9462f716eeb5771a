// Single-table SELECT statements over 10^6 rows beside SQLite (same rows and index, page size
// and cache, no journal, no sync, prepared statements, one transaction, every row read):
// - a filtered scan without an index, a tenth of the rows selected:
//     SELECT N, V FROM T WHERE W < 100
// - ORDER BY of all rows over an indexed column and over one without an index:
//     SELECT N, V FROM T ORDER BY V        SELECT N, W FROM T ORDER BY W
// Both sides must read the same rows, the ordered ones in order. The side that runs first
// alternates.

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

constexpr int kRows = 1000000;
constexpr std::int32_t kCacheKB = 64 * 1024;

int vOf(int I) { return static_cast<int>((static_cast<std::int64_t>(I) * 7919) % 100003); }
int wOf(int I) { return (I * 37) % 1000; }

struct Statement {
  const char* name;
  const char16_t* ours;
  const char* lite;
  bool ordered;
};
const Statement kStatements[] = {
    {"filtered_scan_s", u"SELECT N, V FROM T WHERE W < 100", "SELECT N, V FROM T WHERE W < 100", false},
    {"order_by_indexed_s", u"SELECT N, V FROM T ORDER BY V", "SELECT N, V FROM T ORDER BY V", true},
    {"order_by_unindexed_s", u"SELECT N, W FROM T ORDER BY W", "SELECT N, W FROM T ORDER BY W", true},
};

// What a side read: rows, a checksum, and the rows whose second column fell below the row
// before (none for an ordered statement).
struct Reading {
  std::int64_t rows = 0, sum = 0, inversions = 0;
  bool operator==(const Reading& O) const { return rows == O.rows && sum == O.sum && inversions == O.inversions; }
};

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
    {
      TVuvBaseTable t(&services_);
      t.SetFileName(rtl::fromUtf8((Dir / "T.tdbt").string()));
      t.SetLevel(6);
      t.SetCapacity(kRows);
      ok_ = t.AddColumn(u"N", 16, 0, 0, u"", u"") == 0 && t.AddColumn(u"V", 16, 0, 0, u"", u"") == 0 &&
            t.AddColumn(u"W", 16, 0, 0, u"", u"") == 0 && t.NewFile(&files_, nullptr, nullptr, nullptr) == 0;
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
    for (int i = 0; i < kRows && ok_; ++i) {
      ok_ = a->Append() == 0;
      a->WriteInt32(1, i, false);
      a->WriteInt32(2, vOf(i), false);
      a->WriteInt32(3, wOf(i), false);
      ok_ = ok_ && a->Post() == 0;
    }
    r->EndWrite();
    if (!ok_ || r->CreateIndex(u"ByV", u"V", false, kRows, nullptr) < 0) {
      fail();
      return;
    }
    for (const Statement& s : kStatements) {
      auto st = std::make_unique<TVuvStatement>(catalog_.get());
      if (st->SetText(s.ours) != 0 || st->Prepare() != 0) {
        fail();
        return;
      }
      stmts_.push_back(std::move(st));
    }
  }
  ~OurSide() {
    stmts_.clear();
    if (catalog_) catalog_->Close();
  }
  bool ok() const { return ok_; }

  // Runs statement K once and reads its result in its order; rows -1 when it failed.
  Reading run(std::size_t K) {
    Reading out;
    TVuvRelation* table = catalog_->GetRelation(rltn_);
    if (table->BeginRead(true) < 0) return {-1, 0, 0};
    TVuvStatement& st = *stmts_[K];
    if (st.Execute() < 0) {
      table->EndRead();
      return {-1, 0, 0};
    }
    TVuvAccessor a(catalog_->GetRelation(st.ResultRltnIdx()), u"Reader");
    if (st.ResultIndexNo() >= 0) a.SetAccess(tatIndex, st.ResultIndexNo(), false);
    std::int32_t n = 0, v = 0, before = -1;
    for (std::int16_t s = a.First(); s == 0; s = a.Next()) {
      a.ReadInt32(1, n);
      a.ReadInt32(2, v);
      out.sum += n + v;
      if (v < before) ++out.inversions;
      before = v;
      ++out.rows;
    }
    table->EndRead();
    return out;
  }

 private:
  void fail() {
    std::fprintf(stderr, "%s\n", rtl::toUtf8(services_.LastErrorMsg()).c_str());
    ok_ = false;
  }

  ZazOSFileSystem files_;
  TVuvServices services_{1};
  std::unique_ptr<TVuvCatalog> catalog_;
  TVuvRltnIdx rltn_ = 0;
  std::vector<std::unique_ptr<TVuvStatement>> stmts_;
  bool ok_ = true;
};

class PeerSide {
 public:
  explicit PeerSide(const fs::path& File) {
    db_ = peer::openMatched(File, kCacheKB);
    peer::exec(db_, "CREATE TABLE T(N INTEGER, V INTEGER, W INTEGER)");
    peer::exec(db_, "BEGIN");
    sqlite3_stmt* ins = peer::prepare(db_, "INSERT INTO T VALUES(?, ?, ?)");
    for (int i = 0; i < kRows; ++i) {
      sqlite3_bind_int(ins, 1, i);
      sqlite3_bind_int(ins, 2, vOf(i));
      sqlite3_bind_int(ins, 3, wOf(i));
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    peer::exec(db_, "COMMIT");
    peer::exec(db_, "CREATE INDEX ByV ON T(V)");
    for (const Statement& s : kStatements) stmts_.push_back(peer::prepare(db_, s.lite));
  }
  ~PeerSide() {
    for (sqlite3_stmt* s : stmts_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  Reading run(std::size_t K) {
    Reading out;
    peer::exec(db_, "BEGIN");
    sqlite3_stmt* s = stmts_[K];
    sqlite3_reset(s);
    std::int32_t before = -1;
    while (sqlite3_step(s) == SQLITE_ROW) {
      const std::int32_t v = sqlite3_column_int(s, 1);
      out.sum += sqlite3_column_int(s, 0) + v;
      if (v < before) ++out.inversions;
      before = v;
      ++out.rows;
    }
    peer::exec(db_, "COMMIT");
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> stmts_;
};

void BM_SqlScanAndOrderBesideSqlite(benchmark::State& State) {
  const peer::ScratchDir dir("sql_scan_bench");
  OurSide ours(dir.path);
  PeerSide theirs(dir.path / "peer.db");
  if (!ours.ok()) {
    State.SkipWithError("our table or statements could not be made");
    return;
  }
  peer::Pairs pairs;
  for (auto _ : State) {
    for (std::size_t k = 0; k < std::size(kStatements); ++k) {
      Reading mine, peers;
      double o = 0, p = 0;
      peer::timePair(pairs, o, p,
                     [&] { mine = ours.run(k); },
                     [&] { peers = theirs.run(k); });
      // An unordered statement may give its rows in any order, so only the rows and their
      // checksum must agree; an ordered one must agree in order too and have no inversions.
      const bool same = kStatements[k].ordered ? mine == peers : mine.rows == peers.rows && mine.sum == peers.sum;
      if (!same || mine.rows <= 0 || (kStatements[k].ordered && mine.inversions != 0)) {
        State.SkipWithError((std::string("the two sides read differently: ") + kStatements[k].name).c_str());
        return;
      }
      pairs.add(kStatements[k].name, o, p);
    }
    pairs.next();
  }
  pairs.report(State);
}
BENCHMARK(BM_SqlScanAndOrderBesideSqlite)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
