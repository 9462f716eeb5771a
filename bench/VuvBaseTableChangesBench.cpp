// Record changes of a base table with two indexes (a unique code and a name): 10^5 appends,
// then 10^4 replaces that change the indexed name and 10^4 deletes, beside SQLite doing the
// same to a table with a unique code and an index on the name, in the same run.
//
// Two ways of committing, matched on both sides:
//  - one transaction: ours keeps its write lock for the whole phase and lowers it at the end,
//    which writes the pages and syncs the files; SQLite runs the phase in BEGIN ... COMMIT
//    with synchronous=FULL (no journal: ours keeps none outside transactions).
//  - one transaction per row: ours lowers its write lock after every change, as the unlock
//    thread does, writing the pages of that change and giving the lock file up; SQLite commits
//    every row. Neither side syncs here (our file system's sync does nothing, SQLite runs with
//    synchronous=OFF), so that the figures show the cost per commit rather than the disk's.
// Counters give the median seconds of each side per phase and their ratio (ours / SQLite).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/PeerRun.h"
#include "engine/storage/VuvPageMan.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/storage/ZazUtils.h"
#include "engine/tables/VuvBaseTable.h"

namespace {

namespace fs = std::filesystem;
constexpr int kAppends = 100000;
constexpr int kChanges = 10000;
constexpr std::int32_t kCacheKB = 64 * 1024;

class NoSyncFileSystem : public ZazOSFileSystem {
 public:
  bool flushFile(std::int32_t) override { return true; }
};

struct Times {
  double append = 0, replace = 0, remove = 0;
  bool ok = true;
};

std::string kodOf(int I) { return "K" + std::to_string(1000000 + I); }
std::string nevOf(int I) { return "Nev " + std::to_string((I * 7919) % 100003); }

Times runSqlite(const fs::path& File, bool PerRow) {
  Times r;
  sqlite3* db = peer::openMatched(File, kCacheKB);
  if (!PerRow) peer::exec(db, "PRAGMA synchronous=FULL");
  peer::exec(db, "CREATE TABLE t(kod TEXT UNIQUE, nev TEXT, szam INTEGER)");
  peer::exec(db, "CREATE INDEX t_nev ON t(nev)");
  sqlite3_stmt* ins = peer::prepare(db, "INSERT INTO t VALUES(?, ?, ?)");
  sqlite3_stmt* upd = peer::prepare(db, "UPDATE t SET nev = ?, szam = ? WHERE rowid = ?");
  sqlite3_stmt* del = peer::prepare(db, "DELETE FROM t WHERE rowid = ?");
  auto begin = [&] { peer::exec(db, "BEGIN"); };
  auto commit = [&] { peer::exec(db, "COMMIT"); };
  auto step = [&](sqlite3_stmt* St) {
    if (sqlite3_step(St) != SQLITE_DONE || sqlite3_changes(db) != 1) r.ok = false;
    sqlite3_reset(St);
  };
  auto t0 = std::chrono::steady_clock::now();
  if (!PerRow) begin();
  for (int i = 0; i < kAppends; ++i) {
    if (PerRow) begin();
    const std::string kod = kodOf(i), nev = nevOf(i);
    sqlite3_bind_text(ins, 1, kod.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, nev.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 3, i);
    step(ins);
    if (PerRow) commit();
  }
  if (!PerRow) commit();
  r.append = peer::seconds(t0);
  t0 = std::chrono::steady_clock::now();
  if (!PerRow) begin();
  for (int i = 0; i < kChanges; ++i) {
    if (PerRow) begin();
    const std::string nev = nevOf(i + kAppends);
    sqlite3_bind_text(upd, 1, nev.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(upd, 2, -i);
    sqlite3_bind_int(upd, 3, 1 + (i * 7) % kAppends);
    step(upd);
    if (PerRow) commit();
  }
  if (!PerRow) commit();
  r.replace = peer::seconds(t0);
  t0 = std::chrono::steady_clock::now();
  if (!PerRow) begin();
  for (int i = 0; i < kChanges; ++i) {
    if (PerRow) begin();
    sqlite3_bind_int(del, 1, 1 + i * 10);
    step(del);
    if (PerRow) commit();
  }
  if (!PerRow) commit();
  r.remove = peer::seconds(t0);
  sqlite3_finalize(ins);
  sqlite3_finalize(upd);
  sqlite3_finalize(del);
  sqlite3_close(db);
  return r;
}

Times runTable(const fs::path& Dir, bool PerRow) {
  Times r;
  GetPageManager()->RegisterClient(1, kCacheKB);
  std::unique_ptr<ZazOSFileSystem> files =
      PerRow ? std::make_unique<NoSyncFileSystem>() : std::make_unique<ZazOSFileSystem>();
  TVuvServices services(1);
  services.SetOSFileSystem(files.get());
  services.SetLockFileSystem(std::make_unique<ZazOSFileSystem>());
  services.SetDataFileSystem(std::make_unique<ZazOSFileSystem>());
  services.SetStationId(1);
  services.SetStationName(u"bench");
  const String name = rtl::fromUtf8((Dir / (PerRow ? "RowTx.tdbt" : "OneTx.tdbt")).string());
  {
    TVuvBaseTable t(&services);
    t.SetFileName(name);
    t.SetCapacity(kAppends);
    if (t.AddColumn(u"Kod", 1, 20, 0, u"", u"") != 0 || t.AddColumn(u"Nev", 1, 30, 0, u"", u"") != 0 ||
        t.AddColumn(u"Szam", 16, 0, 0, u"", u"") != 0 || t.NewFile(files.get(), nullptr, nullptr, nullptr) != 0 ||
        t.CreateIndex(u"ByKod", u"Kod", true, kAppends, nullptr) < 0 ||
        t.CreateIndex(u"ByNev", u"Nev", false, kAppends, nullptr) < 0)
      r.ok = false;
  }
  TVuvBaseTable t(&services);
  t.SetFileName(name);
  t.SetRights(0x0F);
  if (!r.ok || t.Open(false) != 0 || t.Setup(false) != 0) {
    r.ok = false;
    GetPageManager()->UnregisterClient(1, kCacheKB);
    return r;
  }
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()));
  std::vector<std::uint8_t> orig(rec.size());
  TVuvBlobDataList none;
  // Lowering the write lock as the unlock thread does: the pages are written (and synced).
  auto lower = [&] {
    t.CheckUnlock(TickCount() + TVuvBaseTable::kUnlockDelay);
    if (t.UnlockAction() != tltNone) r.ok = false;
  };
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kAppends; ++i) {
    t.InitRecord(rec.data(), false);
    t.SetAsStringA(rec.data(), 1, kodOf(i), false);
    t.SetAsStringA(rec.data(), 2, nevOf(i), false);
    t.SetInt32(rec.data(), 3, i, false);
    if (t.AppendRecord(rec.data(), none) != i + 1) r.ok = false;
    if (PerRow) lower();
  }
  lower();
  r.append = peer::seconds(t0);
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kChanges; ++i) {
    const std::int32_t no = 1 + (i * 7) % kAppends;
    if (t.ReadRecord(no, rec.data()) != 0) r.ok = false;
    orig = rec;
    t.SetAsStringA(rec.data(), 2, nevOf(i + kAppends), false);
    t.SetInt32(rec.data(), 3, -i, false);
    if (t.ReplaceRecord(rec.data(), orig.data(), none, no) != 0) r.ok = false;
    if (PerRow) lower();
  }
  lower();
  r.replace = peer::seconds(t0);
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kChanges; ++i) {
    const std::int32_t no = 1 + (i * 10) % t.RecordCount();
    if (t.ReadRecord(no, rec.data()) != 0 || t.DeleteRecord(rec.data(), no) != 0) r.ok = false;
    if (PerRow) lower();
  }
  lower();
  r.remove = peer::seconds(t0);
  if (t.RecordCount() != kAppends - kChanges) r.ok = false;
  t.Close();
  GetPageManager()->UnregisterClient(1, kCacheKB);
  return r;
}

void BM_BaseTableChanges(benchmark::State& state) {
  const peer::ScratchDir dir("basetable_changes_bench");
  peer::Pairs pairs;
  for (auto _ : state) {
    dir.renew();
    Times one, perRow, peerOne, peerPerRow;
    peer::runPair(pairs, [&] {
      one = runTable(dir.path, false);
      perRow = runTable(dir.path, true);
    }, [&] {
      peerOne = runSqlite(dir.path / "one.db", false);
      peerPerRow = runSqlite(dir.path / "perrow.db", true);
    });
    if (!one.ok || !perRow.ok || !peerOne.ok || !peerPerRow.ok) {
      state.SkipWithError("a run failed");
      break;
    }
    pairs.add("append1e5_onetx_s", one.append, peerOne.append);
    pairs.add("replace1e4_onetx_s", one.replace, peerOne.replace);
    pairs.add("delete1e4_onetx_s", one.remove, peerOne.remove);
    pairs.add("append1e5_rowtx_s", perRow.append, peerPerRow.append);
    pairs.add("replace1e4_rowtx_s", perRow.replace, peerPerRow.replace);
    pairs.add("delete1e4_rowtx_s", perRow.remove, peerPerRow.remove);
    pairs.next();
  }
  pairs.report(state);
}

BENCHMARK(BM_BaseTableChanges)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
