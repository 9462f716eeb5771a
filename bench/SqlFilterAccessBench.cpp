// Reading the records of an SQL filter through the accessor's best access (the index and key
// range the condition chooses, the condition evaluated on every record the range yields),
// beside SQLite running the matching SELECT in the same run: 10^5 records, the same two
// indexes, a point look-up, a range of 1% (BETWEEN), an equality matching 1% and a filter of
// three terms that no index serves. Each read runs under one read lock (one read transaction
// on SQLite's side); conditions and statements are prepared once; every matching row's value
// is consumed. Matched to SQLite: pages of 4096 bytes, the same cache, no journal and no sync.
// The allocations of our reads per record read are reported too.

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
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/RtlString.h"

namespace {

namespace fs = std::filesystem;

// Also the range of Szam, which takes the values 0 to 99,999 once each. The shares of the queries
// below follow from it.
constexpr int kRecords = 100000;
constexpr std::int32_t kCacheKB = 64 * 1024;

// Columns: a unique shuffled number, a group of 1% each, a value, a kind of seven, an amount
// and a name filling the record.
constexpr std::int16_t kSzam = 1, kCsoport = 2, kErtek = 3, kTip = 4, kOsszeg = 5, kNev = 6;

// One filter written for both sides. The two texts have to select the same rows, and Name becomes
// the start of the counter names.
struct Query {
  const char* Name;
  const char16_t* Filter;  // ours
  const char* Select;      // SQLite's
};

// The point query matches 1 row, the next two 1,000 rows each and the last about 3,570 (one in
// seven, of the upper half, of which half pass the amount). The filter without an index has to
// stay last, because the benchmark expects an index for all entries but the final one.
const Query kQueries[] = {
    {"point", u"Szam = 4242", "SELECT ertek FROM t WHERE szam = 4242"},
    {"between_1pct", u"Szam BETWEEN 1000 AND 1999", "SELECT ertek FROM t WHERE szam BETWEEN 1000 AND 1999"},
    {"equal_1pct", u"Csoport = 42", "SELECT ertek FROM t WHERE csoport = 42"},
    {"unindexed_3terms", u"Tip = 3 AND Ertek > 50000 AND Osszeg < 500.0",
     "SELECT ertek FROM t WHERE tip = 3 AND ertek > 50000 AND osszeg < 500.0"},
};

// Both sides call this and the seed is constant, so row i gets the same Szam in both tables. A
// shuffle of 0 to 99,999 has no duplicates, which the unique index on Szam requires.
std::vector<int> shuffledKeys() {
  std::vector<int> keys(kRecords);
  std::iota(keys.begin(), keys.end(), 0);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
  return keys;
}

// The half is exact in binary and keeps amounts away from the limit of 500.0, so the comparison
// can't hinge on rounding: 13 gives 481.5, which passes, and 14 gives 518.5, which doesn't.
double amountOf(int I) { return (I * 37) % 1000 + 0.5; }

// ---- Ours ------------------------------------------------------------------------------------

class OurFilters {
 public:
  // Opens a session with its own database, creates and fills the table, builds the two indexes and
  // prepares the conditions, in that order. Any failed step leaves ok_ false, and read() may be
  // called only when ok() is true.
  explicit OurFilters(const fs::path& Dir) {
    query::RegisterQueryLanguages();
    std::unique_ptr<TVuvSession> owned = std::make_unique<TVuvLocalSession>();
    // A plain pointer kept beside the handle, because the owning pointer goes to AddSession().
    // This class never deletes the session itself; the destructor removes it from the list by
    // handle.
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
      t.SetFileName(u"Szur.tdbt");
      t.SetLevel(6);
      t.SetCapacity(kRecords);
      // The columns are numbered from 1 in the order of these calls, and kSzam to kNev have to
      // follow it. The chain stops at the first refusal, before the file is created.
      ok_ = t.AddColumn(u"Szam", 16, 0, 0, u"", u"") == 0 && t.AddColumn(u"Csoport", 16, 0, 0, u"", u"") == 0 &&
            t.AddColumn(u"Ertek", 16, 0, 0, u"", u"") == 0 && t.AddColumn(u"Tip", 16, 0, 0, u"", u"") == 0 &&
            t.AddColumn(u"Osszeg", 3, 2, 0, u"", u"") == 0 && t.AddColumn(u"Nev", 1, 40, 0, u"", u"") == 0 &&
            t.NewFile(services->DataFileSystem(), nullptr, nullptr, nullptr) == 0;
      t.Close();
    }
    idx_ = session_->Catalog()->OpenTable(u"Szur", u"", 15, true, false, false);
    ok_ = ok_ && idx_ > 0;
    if (!ok_) return;
    table_ = dynamic_cast<TVuvBaseTable*>(session_->Catalog()->GetRelation(idx_));
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(table_->RecordSize()));
    const std::vector<int> keys = shuffledKeys();
    for (int i = 0; i < kRecords && ok_; ++i) {
      // The buffer is used again for every record, so it is initialised before the six columns are
      // set.
      table_->InitRecord(rec.data(), false);
      table_->SetInt32(rec.data(), kSzam, keys[static_cast<std::size_t>(i)], false);
      table_->SetInt32(rec.data(), kCsoport, i % 100, false);
      table_->SetInt32(rec.data(), kErtek, i, false);
      table_->SetInt32(rec.data(), kTip, i % 7, false);
      table_->SetDouble(rec.data(), kOsszeg, amountOf(i), false);
      table_->SetAsStringA(rec.data(), kNev, "Nev " + std::to_string(i), false);
      TVuvBlobDataList blobs;
      ok_ = table_->AppendRecord(rec.data(), blobs) > 0;
    }
    // Built after the load, as on SQLite's side, so the inserts don't have to maintain them. Zero
    // counts as success here, unlike the handle and table number above, which have to be positive.
    ok_ = ok_ && table_->CreateIndex(u"BySzam", u"Szam", true, kRecords, nullptr) >= 0 &&
          table_->CreateIndex(u"ByCsoport", u"Csoport", false, kRecords, nullptr) >= 0;
    table_->CheckUnlock(TickCount() + 1000);
    // No temporary index for the unindexed filter: both sides read every record.
    services->FAutoCreateIndexes = false;
    for (const Query& q : kQueries) {
      // One condition per query in the order of kQueries, since read() takes the query's position
      // as its index. The condition is stored before it is prepared, so an exception clears ok_
      // without shifting the later ones.
      conditions_.push_back(services->CreateCondition(q.Filter, 6));
      try {
        conditions_.back()->Prepare(MakeRltnIdxSet(idx_), idx_, 0);
      } catch (const EVuvEngine&) {
        ok_ = false;
      }
    }
  }
  // The conditions were prepared against a table of this session, so they go first, then the
  // database is closed and the session removed. The two tests cover a constructor that stopped
  // early.
  ~OurFilters() {
    conditions_.clear();
    if (session_) session_->CloseDb();
    if (handle_ > 0) SessionList().DeleteSession(handle_);
  }
  bool ok() const { return ok_; }

  // The sum of the values of the matching records and their count (-1 when a step failed).
  std::int64_t read(std::size_t Query, std::int64_t& Count) {
    TVuvCondition* c = conditions_[Query].get();
    TVuvAccessor* a = session_->Catalog()->GetAccessor(idx_);
    Count = -1;
    // Without the lock nothing is read: the sum and Count are both -1, which the benchmark rejects
    // because it wants a positive count.
    if (table_->BeginRead(true) < 0) return -1;
    // Chosen anew on each call, because the end of this method puts the accessor back to native
    // order. The access type has to be noted before that, or usedIndex() would report the native
    // walk for every query.
    a->SetBestAccess(c);
    usedIndex_ = a->AccessType() == tatIndex;
    std::int64_t sum = 0, n = 0, visited = 0;
    std::int16_t step = a->First();
    // Counting starts after First(), so allocations made while choosing the access and finding the
    // first record are left out, although their time is measured. The difference is taken because
    // the counter isn't set back to zero here.
    const long before = benchalloc::allocations;
    benchalloc::counting = true;
    for (; step == 0; step = a->Next()) {
      ++visited;
      // Rows the condition turns down still count as visited, so the reported allocations are per
      // record read and not per match.
      if (!c->Evaluate(idx_, a->RecordPtrExc())) continue;
      std::int32_t v = 0;
      a->ReadInt32(kErtek, v);
      sum += v;
      ++n;
    }
    benchalloc::counting = false;
    allocations_ = benchalloc::allocations - before;
    visited_ = visited;
    // Drops the key range and the chosen index, so the next query doesn't start from the limits of
    // this one.
    a->ClearRange();
    a->SetAccess(kNativeSortNo, false);
    table_->EndRead();
    Count = n;
    return sum;
  }
  long allocations() const { return allocations_; }
  std::int64_t visited() const { return visited_; }
  bool usedIndex() const { return usedIndex_; }

 private:
  long allocations_ = 0;
  std::int64_t visited_ = 0;
  bool usedIndex_ = false;
  TVuvLocalSession* session_ = nullptr;
  std::int16_t handle_ = 0;
  TVuvRltnIdx idx_ = 0;
  TVuvBaseTable* table_ = nullptr;
  std::vector<std::unique_ptr<TVuvCondition>> conditions_;
  bool ok_ = false;
};

// ---- SQLite ----------------------------------------------------------------------------------

class PeerFilters {
 public:
  // Creates the table with the same columns and row formulas, then the same two indexes, and
  // prepares one statement per query in the order of kQueries. The load runs in one transaction to
  // spare a commit per row.
  explicit PeerFilters(const fs::path& File) {
    db_ = peer::openMatched(File, kCacheKB);
    peer::exec(db_, "CREATE TABLE t(szam INTEGER, csoport INTEGER, ertek INTEGER, tip INTEGER, osszeg REAL, nev TEXT)");
    peer::exec(db_, "BEGIN");
    sqlite3_stmt* ins = peer::prepare(db_, "INSERT INTO t VALUES(?, ?, ?, ?, ?, ?)");
    const std::vector<int> keys = shuffledKeys();
    for (int i = 0; i < kRecords; ++i) {
      const std::string nev = "Nev " + std::to_string(i);
      sqlite3_bind_int(ins, 1, keys[static_cast<std::size_t>(i)]);
      sqlite3_bind_int(ins, 2, i % 100);
      sqlite3_bind_int(ins, 3, i);
      sqlite3_bind_int(ins, 4, i % 7);
      sqlite3_bind_double(ins, 5, amountOf(i));
      sqlite3_bind_text(ins, 6, nev.c_str(), -1, SQLITE_TRANSIENT);
      ok_ = ok_ && sqlite3_step(ins) == SQLITE_DONE;
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    peer::exec(db_, "COMMIT");
    peer::exec(db_, "CREATE UNIQUE INDEX byszam ON t(szam)");
    peer::exec(db_, "CREATE INDEX bycsoport ON t(csoport)");
    for (const Query& q : kQueries) {
      statements_.push_back(peer::prepare(db_, q.Select));
      ok_ = ok_ && statements_.back() != nullptr;
    }
  }
  ~PeerFilters() {
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  bool ok() const { return ok_; }

  // Sums the matching values with the statement prepared for this query. An error ends the loop
  // just as the last row does and isn't reported; it would show as a sum or count that differs
  // from ours.
  std::int64_t read(std::size_t Query, std::int64_t& Count) {
    sqlite3_stmt* st = statements_[Query];
    peer::exec(db_, "BEGIN");
    std::int64_t sum = 0, n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      sum += sqlite3_column_int(st, 0);
      ++n;
    }
    // Makes the statement ready for the next call and ends its read before the transaction is
    // committed.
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

void BM_SqlFilterBestAccess(benchmark::State& state) {
  const peer::ScratchDir dir("sql_filter_bench");
  OurFilters ours(dir.path);
  PeerFilters sqlite(dir.path / "szur.db");
  if (!ours.ok() || !sqlite.ok()) {
    state.SkipWithError("setting up the tables failed");
    return;
  }
  peer::Pairs pairs;
  std::vector<double> allocationsPerRecord(std::size(kQueries), 0);
  for (auto _ : state) {
    for (std::size_t q = 0; q < std::size(kQueries); ++q) {
      double o = 0, p = 0;
      // The sums start from different values, so two sides that left them untouched wouldn't pass
      // as equal.
      std::int64_t sumOurs = 0, sumPeer = -2, countOurs = 0, countPeer = 0;
      peer::timePair(pairs, o, p,
                     [&] { sumOurs = ours.read(q, countOurs); },
                     [&] { sumPeer = sqlite.read(q, countPeer); });
      if (sumOurs != sumPeer || countOurs != countPeer || countOurs <= 0) {
        state.SkipWithError((std::string("the two sides disagree on ") + kQueries[q].Name).c_str());
        return;
      }
      // The three indexed filters read by an index, the last one every record.
      if (ours.usedIndex() != (q + 1 < std::size(kQueries))) {
        state.SkipWithError((std::string("unexpected access for ") + kQueries[q].Name).c_str());
        return;
      }
      pairs.add(std::string(kQueries[q].Name) + "_s", o, p);
      // The division can't be by zero: the positive count tested above means at least one record
      // was visited. Later iterations overwrite the figure, so the last one is reported.
      allocationsPerRecord[q] = static_cast<double>(ours.allocations()) / static_cast<double>(ours.visited());
    }
    // Called once per iteration, after all the queries, and not after each of them.
    pairs.next();
  }
  pairs.report(state);
  for (std::size_t q = 0; q < std::size(kQueries); ++q)
    state.counters[std::string(kQueries[q].Name) + "_allocations_per_record"] = allocationsPerRecord[q];
}

BENCHMARK(BM_SqlFilterBestAccess)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
