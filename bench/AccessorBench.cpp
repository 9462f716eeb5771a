// Reading a table through an accessor: a full scan by record order and by an index over 10^5
// records, and point look-ups by index key, beside SQLite's table scan, a scan by an index
// and indexed SELECTs on the same rows in the same run. Both sides read one column that no
// index holds, so that every step reaches the record; each scan runs under one read lock (one
// read transaction on SQLite's side). Matched to SQLite: pages of 4096 bytes, the same cache,
// no journal and no sync, prepared statements, every row consumed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/PeerRun.h"
#include "engine/storage/VuvPageMan.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/storage/ZazUtils.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvBaseTable.h"
#include "platform/rtl/RtlString.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRecords = 100000;
constexpr int kLookups = 10000;
// 64 * 1024 KB is 65536 KB, or 16384 pages of 4096 bytes; both sides get this same figure.
constexpr std::int32_t kCacheKB = 64 * 1024;

// Column numbers: the indexed key, the value read, a name filling the record.
constexpr std::int16_t kSzam = 1, kErtek = 2, kNev = 3;

// A permutation of 0 to kRecords - 1, so a unique index over it holds. The fixed seed gives each
// caller the same order: both tables and the expected sums depend on that.
std::vector<int> shuffledKeys() {
  std::vector<int> keys(kRecords);
  std::iota(keys.begin(), keys.end(), 0);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
  return keys;
}

// Draws with repetition, so a key may occur twice; each one lies within 0 to kRecords - 1 and
// therefore exists in both tables.
std::vector<int> lookupKeys() {
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> pick(0, kRecords - 1);
  std::vector<int> keys(kLookups);
  for (int& k : keys) k = pick(gen);
  return keys;
}

struct Times {
  double scanRecord = 0, scanIndex = 0, lookups = 0;
  bool ok = true;
};

// ---- Ours ------------------------------------------------------------------------------------

class OurTable {
 public:
  // A failed step leaves ok_ false and skips the later ones; the caller must check ok() before it
  // scans or looks up.
  explicit OurTable(const fs::path& Dir) {
    GetPageManager()->RegisterClient(1, kCacheKB);
    services_.SetOSFileSystem(&files_);
    services_.SetLockFileSystem(std::make_unique<ZazOSFileSystem>());
    services_.SetDataFileSystem(std::make_unique<ZazOSFileSystem>());
    services_.SetStationId(1);
    services_.SetStationName(u"bench");
    const String name = rtl::fromUtf8((Dir / "Olvas.tdbt").string());
    {
      // This object only creates the file. Its block ends before table_ opens the same name, so
      // the two never exist together.
      TVuvBaseTable t(&services_);
      t.SetFileName(name);
      t.SetCapacity(kRecords);
      ok_ = t.AddColumn(u"Szam", 16, 0, 0, u"", u"") == 0 && t.AddColumn(u"Ertek", 16, 0, 0, u"", u"") == 0 &&
            t.AddColumn(u"Nev", 1, 40, 0, u"", u"") == 0 && t.NewFile(&files_, nullptr, nullptr, nullptr) == 0;
    }
    table_ = std::make_unique<TVuvBaseTable>(&services_);
    table_->SetFileName(name);
    table_->SetRights(0x0F);
    ok_ = ok_ && table_->Open(false) == 0 && table_->Setup(false) == 0;
    if (!ok_) return;
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(table_->RecordSize()));
    const std::vector<int> keys = shuffledKeys();
    // Szam gets the shuffled key and Ertek the insertion number i, so index order and record order
    // differ and the index scan has to jump between records.
    for (int i = 0; i < kRecords && ok_; ++i) {
      table_->InitRecord(rec.data(), false);
      table_->SetInt32(rec.data(), kSzam, keys[static_cast<std::size_t>(i)], false);
      table_->SetInt32(rec.data(), kErtek, i, false);
      table_->SetAsStringA(rec.data(), kNev, "Nev " + std::to_string(i), false);
      TVuvBlobDataList blobs;
      ok_ = table_->AppendRecord(rec.data(), blobs) > 0;
    }
    // Built after the records are in, as on the SQLite side, so neither load maintains the index
    // row by row.
    ok_ = ok_ && table_->CreateIndex(u"BySzam", u"Szam", true, kRecords, nullptr) == 0;
    index_ = static_cast<TVuvIndexNo>(table_->GetIndexNo(u"BySzam"));
    table_->CheckUnlock(TickCount() + 1000);
  }
  ~OurTable() {
    // The table goes first, while this client is still registered with the page manager; the
    // member destructors would run only after the unregistering.
    table_.reset();
    GetPageManager()->UnregisterClient(1, kCacheKB);
  }
  bool ok() const { return ok_; }

  // Sum of the values read, so that nothing is optimised away; -1 when a step failed.
  std::int64_t scan(bool ByIndex) {
    TVuvAccessor a(table_.get(), u"scan");
    if (ByIndex) a.SetAccess(index_, false);
    // A negative result means no read was begun, so this path returns without EndRead.
    if (table_->BeginRead(true) < 0) return -1;
    std::int64_t sum = 0, n = 0;
    std::int16_t r;
    for (r = a.First(); r == 0; r = a.Next()) {
      std::int32_t v = 0;
      a.ReadInt32(kErtek, v);
      sum += v;
      ++n;
    }
    table_->EndRead();
    // The loop stops at the first nonzero code. Only -19, taken as the regular end, together with
    // a full count yields the sum; the values are never negative, so -1 cannot be a real sum.
    return r == -19 && n == kRecords ? sum : -1;
  }
  std::int64_t lookups(const std::vector<int>& Keys) {
    TVuvAccessor a(table_.get(), u"look");
    TVuvIndexFile* f = table_->GetIndexFile(index_);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(table_->RecordSize()));
    // Storage behind info, sized from the index definition; it must outlive the loop, since info
    // is only a pointer into it.
    std::vector<std::uint8_t> key(static_cast<std::size_t>(f->IndSize()) + 8);
    auto* info = reinterpret_cast<PVuvLongIndexInfo>(key.data());
    if (table_->BeginRead(true) < 0) return -1;
    std::int64_t sum = 0;
    for (int k : Keys) {
      // Only the Szam column is filled, because BySzam is built on that column alone; the same
      // record and key buffers serve each look-up.
      table_->SetInt32(rec.data(), kSzam, k, false);
      table_->CalcIndexInfo(rec.data(), f->IndexDef(), 1, info);
      bool exact = true;
      if (a.LocateRecord2(index_, info, 1, exact) <= 0) {
        // Leaves by break rather than return so that EndRead below still runs.
        sum = -1;
        break;
      }
      std::int32_t v = 0;
      a.ReadInt32(kErtek, v);
      sum += v;
    }
    table_->EndRead();
    return sum;
  }

 private:
  ZazOSFileSystem files_;
  TVuvServices services_{1};
  std::unique_ptr<TVuvBaseTable> table_;
  TVuvIndexNo index_ = -1;
  bool ok_ = false;
};

// ---- SQLite ----------------------------------------------------------------------------------

class PeerTable {
 public:
  explicit PeerTable(const fs::path& File) {
    db_ = peer::openMatched(File, kCacheKB);
    peer::exec(db_, "CREATE TABLE t(szam INTEGER, ertek INTEGER, nev TEXT)");
    peer::exec(db_, "BEGIN");
    sqlite3_stmt* ins = peer::prepare(db_, "INSERT INTO t VALUES(?, ?, ?)");
    const std::vector<int> keys = shuffledKeys();
    for (int i = 0; i < kRecords; ++i) {
      const std::string nev = "Nev " + std::to_string(i);
      sqlite3_bind_int(ins, 1, keys[static_cast<std::size_t>(i)]);
      sqlite3_bind_int(ins, 2, i);
      // SQLITE_TRANSIENT makes SQLite copy the text, as nev dies at the end of each pass while the
      // binding stays.
      sqlite3_bind_text(ins, 3, nev.c_str(), -1, SQLITE_TRANSIENT);
      ok_ = ok_ && sqlite3_step(ins) == SQLITE_DONE;
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    peer::exec(db_, "COMMIT");
    peer::exec(db_, "CREATE UNIQUE INDEX byszam ON t(szam)");
    // Prepared after the index exists: INDEXED BY makes preparing fail when byszam is missing,
    // instead of falling back to a table scan.
    scanTable_ = peer::prepare(db_, "SELECT ertek FROM t");
    scanIndex_ = peer::prepare(db_, "SELECT ertek FROM t INDEXED BY byszam ORDER BY szam");
    lookup_ = peer::prepare(db_, "SELECT ertek FROM t WHERE szam = ?");
    ok_ = ok_ && scanTable_ && scanIndex_ && lookup_;
  }
  ~PeerTable() {
    // Statements are finalized before the close, which would otherwise refuse with SQLITE_BUSY.
    // Finalizing a null statement does nothing.
    sqlite3_finalize(scanTable_);
    sqlite3_finalize(scanIndex_);
    sqlite3_finalize(lookup_);
    sqlite3_close(db_);
  }
  bool ok() const { return ok_; }

  std::int64_t scan(bool ByIndex) {
    sqlite3_stmt* st = ByIndex ? scanIndex_ : scanTable_;
    // A plain BEGIN takes no lock yet; the first step of the SELECT starts the read transaction,
    // which lasts until COMMIT.
    peer::exec(db_, "BEGIN");
    std::int64_t sum = 0, n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      sum += sqlite3_column_int(st, 0);
      ++n;
    }
    sqlite3_reset(st);
    peer::exec(db_, "COMMIT");
    // An error also ends the loop above, since it is not SQLITE_ROW; the row count tells a broken
    // scan from a complete one.
    return n == kRecords ? sum : -1;
  }
  std::int64_t lookups(const std::vector<int>& Keys) {
    peer::exec(db_, "BEGIN");
    std::int64_t sum = 0;
    for (int k : Keys) {
      sqlite3_bind_int(lookup_, 1, k);
      if (sqlite3_step(lookup_) != SQLITE_ROW) {
        sum = -1;
        sqlite3_reset(lookup_);
        break;
      }
      sum += sqlite3_column_int(lookup_, 0);
      // Needed before the next pass, because SQLite refuses to bind to a statement that has been
      // stepped and not reset.
      sqlite3_reset(lookup_);
    }
    peer::exec(db_, "COMMIT");
    return sum;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* scanTable_ = nullptr;
  sqlite3_stmt* scanIndex_ = nullptr;
  sqlite3_stmt* lookup_ = nullptr;
  bool ok_ = true;
};

// Runs the same three phases in the same order on either table type, which needs only matching
// scan and lookups methods. The comparison with the expected sum falls inside the timed span but
// costs next to nothing.
template <typename Table>
Times measure(Table& T, const std::vector<int>& Keys, std::int64_t ScanSum, std::int64_t LookupSum) {
  Times t;
  auto t0 = std::chrono::steady_clock::now();
  t.ok = T.scan(false) == ScanSum;
  t.scanRecord = peer::seconds(t0);
  t0 = std::chrono::steady_clock::now();
  // The call stands before t.ok, so short-circuiting cannot skip the scan after an earlier
  // failure, and a failure already noted is kept.
  t.ok = T.scan(true) == ScanSum && t.ok;
  t.scanIndex = peer::seconds(t0);
  t0 = std::chrono::steady_clock::now();
  t.ok = T.lookups(Keys) == LookupSum && t.ok;
  t.lookups = peer::seconds(t0);
  return t;
}

void BM_AccessorReads(benchmark::State& state) {
  // Declared before both tables and so destroyed after them, when their files are closed.
  const peer::ScratchDir dir("accessor_bench");
  OurTable ours(dir.path);
  PeerTable sqlite(dir.path / "olvas.db");
  if (!ours.ok() || !sqlite.ok()) {
    state.SkipWithError("setting up the tables failed");
    return;
  }
  const std::vector<int> keys = lookupKeys();
  const std::vector<int> stored = shuffledKeys();
  std::vector<int> valueOf(kRecords);
  // Inverts the permutation: if stored[5] is 123, valueOf[123] becomes 5, the value that a look-up
  // of key 123 must return.
  for (int i = 0; i < kRecords; ++i) valueOf[static_cast<std::size_t>(stored[static_cast<std::size_t>(i)])] = i;
  // The sum of 0 to 99999 is 100000 * 99999 / 2 = 4999950000, too large for 32 bits, hence the
  // cast before multiplying.
  const std::int64_t scanSum = static_cast<std::int64_t>(kRecords) * (kRecords - 1) / 2;
  std::int64_t lookupSum = 0;
  for (int k : keys) lookupSum += valueOf[static_cast<std::size_t>(k)];
  peer::Pairs pairs;
  for (auto _ : state) {
    Times o, p;
    peer::runPair(pairs, [&] { o = measure(ours, keys, scanSum, lookupSum); },
                  [&] { p = measure(sqlite, keys, scanSum, lookupSum); });
    // Wrong sums end the benchmark before this pair's times are added.
    if (!o.ok || !p.ok) {
      state.SkipWithError(o.ok ? "the SQLite side read wrong values" : "our side read wrong values");
      return;
    }
    pairs.add("scan_record_order_s", o.scanRecord, p.scanRecord);
    pairs.add("scan_index_s", o.scanIndex, p.scanIndex);
    pairs.add("lookups_s", o.lookups, p.lookups);
    pairs.next();
  }
  // Must come before the rates, which read the counters it sets; a counter not yet set reads as 0
  // and would be the divisor.
  pairs.report(state);
  // Rates from the medians: records (or look-ups) per second.
  state.counters["records_per_s_record_order"] = kRecords / state.counters["scan_record_order_s"];
  state.counters["sqlite_records_per_s_table_scan"] = kRecords / state.counters["sqlite_scan_record_order_s"];
  state.counters["records_per_s_index"] = kRecords / state.counters["scan_index_s"];
  state.counters["sqlite_records_per_s_index"] = kRecords / state.counters["sqlite_scan_index_s"];
  state.counters["lookups_per_s"] = kLookups / state.counters["lookups_s"];
  state.counters["sqlite_lookups_per_s"] = kLookups / state.counters["sqlite_lookups_s"];
}

// A fixed iteration count spares the library's trial runs, each of which would call the function
// again and rebuild both tables.
BENCHMARK(BM_AccessorReads)->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace
