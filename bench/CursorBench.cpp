// Walking a table by an index through a table cursor: 10^5 records in the order of an index
// on a number, each record copied out with GetRecord and one column read from the copy,
// beside SQLite's walk of the same rows through the same index in the same run. Each walk
// runs under one read lock (one read transaction on SQLite's side). Matched to SQLite: pages
// of 4096 bytes, the same cache, no journal and no sync, a prepared statement, every column
// of every row consumed. The allocations of our walk per record are reported too. Below, the
// static filters of a cursor beside SQLite's matching SELECT.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/AllocationCount.h"
#include "bench/PeerRun.h"
#include "engine/query/QueryLanguages.h"
#include "engine/query/VuvCursor.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/RtlString.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRecords = 100000;
constexpr std::int32_t kCacheKB = 64 * 1024;

// Column numbers: the indexed number, the value read, a name filling the record.
constexpr std::int16_t kSzam = 1, kErtek = 2, kNev = 3;

std::vector<int> shuffledKeys() {
  std::vector<int> keys(kRecords);
  std::iota(keys.begin(), keys.end(), 0);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
  return keys;
}

// ---- Ours ------------------------------------------------------------------------------------

class OurCursor {
 public:
  explicit OurCursor(const fs::path& Dir) {
    std::unique_ptr<TVuvSession> owned = std::make_unique<TVuvLocalSession>();
    session_ = static_cast<TVuvLocalSession*>(owned.get());
    handle_ = SessionList().AddSession(owned);
    const String db = rtl::fromUtf8((Dir / "Adatbazis").string());
    ok_ = handle_ > 0 && session_->Initialize(handle_) == 0 &&
          session_->CreateDatabase(dbtDbDirectory, db, tmlUnmanaged, temNone, u"") == 0;
    if (!ok_) return;
    session_->Catalog()->SetLocation(db);
    session_->Catalog()->SetCacheSize(kCacheKB);
    ok_ = session_->OpenDb() == 0;
    if (!ok_) return;
    TVuvServices* services = session_->Services();
    {
      TVuvBaseTable t(services);
      t.SetFileName(u"Olvas.tdbt");
      t.SetCapacity(kRecords);
      ok_ = t.AddColumn(u"Szam", 16, 0, 0, u"", u"") == 0 && t.AddColumn(u"Ertek", 16, 0, 0, u"", u"") == 0 &&
            t.AddColumn(u"Nev", 1, 40, 0, u"", u"") == 0 &&
            t.NewFile(services->DataFileSystem(), nullptr, nullptr, nullptr) == 0;
      t.Close();
    }
    const TVuvRltnIdx idx = session_->Catalog()->OpenTable(u"Olvas", u"", 15, true, false, false);
    ok_ = ok_ && idx > 0;
    if (!ok_) return;
    auto* table = dynamic_cast<TVuvBaseTable*>(session_->Catalog()->GetRelation(idx));
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(table->RecordSize()));
    const std::vector<int> keys = shuffledKeys();
    for (int i = 0; i < kRecords && ok_; ++i) {
      table->InitRecord(rec.data(), false);
      table->SetInt32(rec.data(), kSzam, keys[static_cast<std::size_t>(i)], false);
      table->SetInt32(rec.data(), kErtek, i, false);
      table->SetAsStringA(rec.data(), kNev, "Nev " + std::to_string(i), false);
      TVuvBlobDataList blobs;
      ok_ = table->AppendRecord(rec.data(), blobs) > 0;
    }
    ok_ = ok_ && table->CreateIndex(u"BySzam", u"Szam", true, kRecords, nullptr) == 0;
    table->CheckUnlock(TickCount() + 1000);
    cursor_ = std::make_unique<TVuvCursor>(1, session_, idx, u"bench");
    ok_ = ok_ && cursor_->Open() == 0 && cursor_->SetIndex(u"BySzam", false) == 0;
    record_.resize(static_cast<std::size_t>(table->RecordSize()));
  }
  ~OurCursor() {
    cursor_.reset();
    if (session_) session_->CloseDb();
    if (handle_ > 0) SessionList().DeleteSession(handle_);
  }
  bool ok() const { return ok_; }

  // Sum of the values read in index order, so that nothing is optimised away; -1 when a step
  // failed or the order was wrong.
  std::int64_t walk() {
    TVuvRelation* r = cursor_->Relation();
    if (r->BeginRead(true) < 0) return -1;
    std::int64_t sum = 0, n = 0;
    std::int16_t step = cursor_->First();
    // Allocations are counted from the first record on: the walk itself allocates nothing.
    const long before = benchalloc::allocations;
    benchalloc::counting = true;
    for (; step >= 0; step = cursor_->Next()) {
      if (cursor_->GetRecord(record_.data()) != 0) break;
      std::int32_t v = 0;
      r->GetInt32(record_.data(), kErtek, v);
      sum += v;
      ++n;
    }
    benchalloc::counting = false;
    allocations_ = benchalloc::allocations - before;
    r->EndRead();
    return n == kRecords ? sum : -1;
  }
  long allocations() const { return allocations_; }

 private:
  long allocations_ = 0;
  TVuvLocalSession* session_ = nullptr;
  std::int16_t handle_ = 0;
  std::unique_ptr<TVuvCursor> cursor_;
  std::vector<std::uint8_t> record_;
  bool ok_ = false;
};

// ---- SQLite ----------------------------------------------------------------------------------

class PeerWalk {
 public:
  explicit PeerWalk(const fs::path& File) {
    db_ = peer::openMatched(File, kCacheKB);
    peer::exec(db_, "CREATE TABLE t(szam INTEGER, ertek INTEGER, nev TEXT)");
    peer::exec(db_, "BEGIN");
    sqlite3_stmt* ins = peer::prepare(db_, "INSERT INTO t VALUES(?, ?, ?)");
    const std::vector<int> keys = shuffledKeys();
    for (int i = 0; i < kRecords; ++i) {
      const std::string nev = "Nev " + std::to_string(i);
      sqlite3_bind_int(ins, 1, keys[static_cast<std::size_t>(i)]);
      sqlite3_bind_int(ins, 2, i);
      sqlite3_bind_text(ins, 3, nev.c_str(), -1, SQLITE_TRANSIENT);
      ok_ = ok_ && sqlite3_step(ins) == SQLITE_DONE;
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    peer::exec(db_, "COMMIT");
    peer::exec(db_, "CREATE UNIQUE INDEX byszam ON t(szam)");
    walk_ = peer::prepare(db_, "SELECT szam, ertek, nev FROM t INDEXED BY byszam ORDER BY szam");
    ok_ = ok_ && walk_;
  }
  ~PeerWalk() {
    sqlite3_finalize(walk_);
    sqlite3_close(db_);
  }
  bool ok() const { return ok_; }

  std::int64_t walk() {
    peer::exec(db_, "BEGIN");
    std::int64_t sum = 0, n = 0, bytes = 0;
    while (sqlite3_step(walk_) == SQLITE_ROW) {
      bytes += sqlite3_column_int(walk_, 0);
      sum += sqlite3_column_int(walk_, 1);
      bytes += sqlite3_column_bytes(walk_, 2);
      ++n;
    }
    sqlite3_reset(walk_);
    peer::exec(db_, "COMMIT");
    benchmark::DoNotOptimize(bytes);
    return n == kRecords ? sum : -1;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* walk_ = nullptr;
  bool ok_ = true;
};

void BM_CursorIndexWalk(benchmark::State& state) {
  const peer::ScratchDir dir("cursor_bench");
  OurCursor ours(dir.path);
  PeerWalk sqlite(dir.path / "olvas.db");
  if (!ours.ok() || !sqlite.ok()) {
    state.SkipWithError("setting up the tables failed");
    return;
  }
  const std::int64_t expected = static_cast<std::int64_t>(kRecords) * (kRecords - 1) / 2;
  peer::Pairs pairs;
  for (auto _ : state) {
    double o = 0, p = 0;
    bool okOurs = false, okPeer = false;
    peer::timePair(pairs, o, p,
                   [&] { okOurs = ours.walk() == expected; },
                   [&] { okPeer = sqlite.walk() == expected; });
    if (!okOurs || !okPeer) {
      state.SkipWithError(okOurs ? "the SQLite side read wrong values" : "our side read wrong values");
      return;
    }
    pairs.add("walk_index_s", o, p);
    pairs.next();
  }
  pairs.report(state);
  state.counters["records_per_s"] = kRecords / state.counters["walk_index_s"];
  state.counters["allocations_per_record"] = static_cast<double>(ours.allocations()) / kRecords;
  state.counters["sqlite_records_per_s"] = kRecords / state.counters["sqlite_walk_index_s"];
}

BENCHMARK(BM_CursorIndexWalk)->Iterations(6)->Unit(benchmark::kMillisecond);

// ---- Static filters ----------------------------------------------------------------------------
// A static filter set on a cursor by its text in the background, activated and walked, beside
// SQLite stepping the matching prepared SELECT: 10^5 records, an equality on an indexed group
// column matching 1% and a filter of two terms that no index serves. Our side's figure holds
// the whole set-up (the text parsed and prepared, the records collected through the best access,
// the list handed to the cursor) and the walk with GetRecord, all under one read lock; SQLite's
// one read transaction. Every matching row's value is consumed on both sides.

struct FilterQuery {
  const char* Name;
  const char16_t* Filter;  // ours
  const char* Select;      // SQLite's
};

const FilterQuery kFilterQueries[] = {
    {"static_equal_1pct", u"Csoport = 42", "SELECT ertek FROM t WHERE csoport = 42"},
    {"static_unindexed_2terms", u"Tip = 3 AND Ertek > 50000", "SELECT ertek FROM t WHERE tip = 3 AND ertek > 50000"},
};

// Columns of the filtered table: a group of 1% each (indexed), a value, a kind of seven and a
// name filling the record.
constexpr std::int16_t kCsoport = 1, kFErtek = 2, kTip = 3, kFNev = 4;

class OurFilteredCursor {
 public:
  explicit OurFilteredCursor(const fs::path& Dir) {
    query::RegisterQueryLanguages();
    std::unique_ptr<TVuvSession> owned = std::make_unique<TVuvLocalSession>();
    session_ = static_cast<TVuvLocalSession*>(owned.get());
    handle_ = SessionList().AddSession(owned);
    const String db = rtl::fromUtf8((Dir / "Szurt").string());
    ok_ = handle_ > 0 && session_->Initialize(handle_) == 0 &&
          session_->CreateDatabase(dbtDbDirectory, db, tmlUnmanaged, temNone, u"") == 0;
    if (!ok_) return;
    session_->Catalog()->SetLocation(db);
    session_->Catalog()->SetCacheSize(kCacheKB);
    ok_ = session_->OpenDb() == 0;
    if (!ok_) return;
    TVuvServices* services = session_->Services();
    {
      TVuvBaseTable t(services);
      t.SetFileName(u"Szurt.tdbt");
      t.SetLevel(6);
      t.SetCapacity(kRecords);
      ok_ = t.AddColumn(u"Csoport", 16, 0, 0, u"", u"") == 0 && t.AddColumn(u"Ertek", 16, 0, 0, u"", u"") == 0 &&
            t.AddColumn(u"Tip", 16, 0, 0, u"", u"") == 0 && t.AddColumn(u"Nev", 1, 40, 0, u"", u"") == 0 &&
            t.NewFile(services->DataFileSystem(), nullptr, nullptr, nullptr) == 0;
      t.Close();
    }
    const TVuvRltnIdx idx = session_->Catalog()->OpenTable(u"Szurt", u"", 15, true, false, false);
    ok_ = ok_ && idx > 0;
    if (!ok_) return;
    auto* table = dynamic_cast<TVuvBaseTable*>(session_->Catalog()->GetRelation(idx));
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(table->RecordSize()));
    for (int i = 0; i < kRecords && ok_; ++i) {
      table->InitRecord(rec.data(), false);
      table->SetInt32(rec.data(), kCsoport, i % 100, false);
      table->SetInt32(rec.data(), kFErtek, i, false);
      table->SetInt32(rec.data(), kTip, i % 7, false);
      table->SetAsStringA(rec.data(), kFNev, "Nev " + std::to_string(i), false);
      TVuvBlobDataList blobs;
      ok_ = table->AppendRecord(rec.data(), blobs) > 0;
    }
    ok_ = ok_ && table->CreateIndex(u"ByCsoport", u"Csoport", false, kRecords, nullptr) >= 0;
    table->CheckUnlock(TickCount() + 1000);
    // No temporary index for the unindexed filter: both sides read every record.
    services->FAutoCreateIndexes = false;
    cursor_ = std::make_unique<TVuvCursor>(1, session_, idx, u"bench");
    ok_ = ok_ && cursor_->Open() == 0;
    record_.resize(static_cast<std::size_t>(table->RecordSize()));
  }
  ~OurFilteredCursor() {
    cursor_.reset();
    if (session_) session_->CloseDb();
    if (handle_ > 0) SessionList().DeleteSession(handle_);
  }
  bool ok() const { return ok_; }

  // The sum of the values of the records the filter shows and their count (-1 when a step
  // failed).
  std::int64_t filter(std::size_t Query, std::int64_t& Count) {
    TVuvRelation* r = cursor_->Relation();
    Count = -1;
    if (r->BeginRead(true) < 0) return -1;
    std::int64_t sum = 0, n = 0;
    const long before = benchalloc::allocations;
    benchalloc::counting = true;
    try {
      cursor_->SetUserSqlFilter(kFilterQueries[Query].Filter, tesVudavIRA, TVuvCursor::kOpReplace, true);
    } catch (const EVuvEngine&) {
      benchalloc::counting = false;
      r->EndRead();
      return -1;
    }
    cursor_->ActivateFilter();
    std::int16_t step = cursor_->First();
    setupAllocations_ = benchalloc::allocations - before;
    const long walkBefore = benchalloc::allocations;
    for (; step >= 0; step = cursor_->Next()) {
      if (cursor_->GetRecord(record_.data()) != 0) break;
      std::int32_t v = 0;
      r->GetInt32(record_.data(), kFErtek, v);
      sum += v;
      ++n;
    }
    benchalloc::counting = false;
    walkAllocations_ = benchalloc::allocations - walkBefore;
    r->EndRead();
    Count = n;
    return sum;
  }
  long setupAllocations() const { return setupAllocations_; }
  long walkAllocations() const { return walkAllocations_; }

 private:
  long setupAllocations_ = 0, walkAllocations_ = 0;
  TVuvLocalSession* session_ = nullptr;
  std::int16_t handle_ = 0;
  std::unique_ptr<TVuvCursor> cursor_;
  std::vector<std::uint8_t> record_;
  bool ok_ = false;
};

class PeerFilteredWalk {
 public:
  explicit PeerFilteredWalk(const fs::path& File) {
    db_ = peer::openMatched(File, kCacheKB);
    peer::exec(db_, "CREATE TABLE t(csoport INTEGER, ertek INTEGER, tip INTEGER, nev TEXT)");
    peer::exec(db_, "BEGIN");
    sqlite3_stmt* ins = peer::prepare(db_, "INSERT INTO t VALUES(?, ?, ?, ?)");
    for (int i = 0; i < kRecords; ++i) {
      const std::string nev = "Nev " + std::to_string(i);
      sqlite3_bind_int(ins, 1, i % 100);
      sqlite3_bind_int(ins, 2, i);
      sqlite3_bind_int(ins, 3, i % 7);
      sqlite3_bind_text(ins, 4, nev.c_str(), -1, SQLITE_TRANSIENT);
      ok_ = ok_ && sqlite3_step(ins) == SQLITE_DONE;
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    peer::exec(db_, "COMMIT");
    peer::exec(db_, "CREATE INDEX bycsoport ON t(csoport)");
    for (const FilterQuery& q : kFilterQueries) {
      statements_.push_back(peer::prepare(db_, q.Select));
      ok_ = ok_ && statements_.back() != nullptr;
    }
  }
  ~PeerFilteredWalk() {
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  bool ok() const { return ok_; }

  std::int64_t filter(std::size_t Query, std::int64_t& Count) {
    sqlite3_stmt* st = statements_[Query];
    peer::exec(db_, "BEGIN");
    std::int64_t sum = 0, n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      sum += sqlite3_column_int(st, 0);
      ++n;
    }
    sqlite3_reset(st);
    peer::exec(db_, "COMMIT");
    Count = n;
    return sum;
  }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
  bool ok_ = true;
};

void BM_CursorStaticFilter(benchmark::State& state) {
  const peer::ScratchDir dir("cursor_filter_bench");
  OurFilteredCursor ours(dir.path);
  PeerFilteredWalk sqlite(dir.path / "szurt.db");
  if (!ours.ok() || !sqlite.ok()) {
    state.SkipWithError("setting up the tables failed");
    return;
  }
  peer::Pairs pairs;
  std::vector<double> walkAllocationsPerRecord(std::size(kFilterQueries), 0);
  std::vector<double> setupAllocations(std::size(kFilterQueries), 0);
  for (auto _ : state) {
    for (std::size_t q = 0; q < std::size(kFilterQueries); ++q) {
      double o = 0, p = 0;
      std::int64_t sumOurs = 0, sumPeer = -2, countOurs = 0, countPeer = 0;
      peer::timePair(pairs, o, p,
                     [&] { sumOurs = ours.filter(q, countOurs); },
                     [&] { sumPeer = sqlite.filter(q, countPeer); });
      if (sumOurs != sumPeer || countOurs != countPeer || countOurs <= 0) {
        state.SkipWithError((std::string("the two sides disagree on ") + kFilterQueries[q].Name).c_str());
        return;
      }
      pairs.add(std::string(kFilterQueries[q].Name) + "_s", o, p);
      walkAllocationsPerRecord[q] = static_cast<double>(ours.walkAllocations()) / static_cast<double>(countOurs);
      setupAllocations[q] = static_cast<double>(ours.setupAllocations());
    }
    pairs.next();
  }
  pairs.report(state);
  for (std::size_t q = 0; q < std::size(kFilterQueries); ++q) {
    state.counters[std::string(kFilterQueries[q].Name) + "_walk_allocations_per_record"] = walkAllocationsPerRecord[q];
    state.counters[std::string(kFilterQueries[q].Name) + "_setup_allocations"] = setupAllocations[q];
  }
}

BENCHMARK(BM_CursorStaticFilter)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
