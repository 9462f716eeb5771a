// Posting records to a shared base table: each post appends one record of 200 bytes through the
// table's append (which takes and ends the write lock) and lowers the lock again as the
// unlock thread does, which writes the table's
// pages and (in the synced variant) syncs its files to the disk before other sessions may
// read. 200 posts, beside SQLite committing one row per transaction: with synchronous=FULL
// for the synced variant (the data file forced at every commit; no journal, as ours keeps
// none outside transactions) and synchronous=OFF for the variant whose file system does not
// sync. Counters give the median seconds of both sides and their ratio, and sync_vs_nosync,
// our synced posts against our unsynced ones: the cost of durability.
//
// posts_busy_s: a writer that posts 2000 records without a pause keeps its write lock; its
// write window puts its pages into the files every 50 ms (no sync) and the lock is lowered
// (pages, sync) once at the end. Beside SQLite in WAL mode with synchronous=NORMAL, one row
// per transaction: its mode that survives a crash of the process.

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
constexpr int kPosts = 200;
constexpr int kRecordSize = 200;
constexpr std::int32_t kCacheKB = 64 * 1024;

// Operating-system files whose flush to the disk does nothing: the unsynced variant.
class NoSyncFileSystem : public ZazOSFileSystem {
 public:
  bool flushFile(std::int32_t) override { return true; }
};

struct Run {
  double posts = 0;
  bool ok = true;
};

Run runSqlite(const fs::path& File, bool Sync) {
  Run r;
  sqlite3* db = peer::openMatched(File, kCacheKB);
  if (Sync) peer::exec(db, "PRAGMA synchronous=FULL");
  peer::exec(db, "CREATE TABLE t(n INTEGER, b BLOB)");
  sqlite3_stmt* ins = peer::prepare(db, "INSERT INTO t VALUES(?, ?)");
  std::vector<std::uint8_t> blob(kRecordSize - 4, 7);
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kPosts; ++i) {
    peer::exec(db, "BEGIN");
    sqlite3_bind_int(ins, 1, i);
    sqlite3_bind_blob(ins, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
    if (sqlite3_step(ins) != SQLITE_DONE) r.ok = false;
    sqlite3_reset(ins);
    peer::exec(db, "COMMIT");
  }
  r.posts = peer::seconds(t0);
  sqlite3_finalize(ins);
  sqlite3_close(db);
  return r;
}

constexpr int kBusyPosts = 2000;

Run runSqliteWal(const fs::path& File) {
  Run r;
  sqlite3* db = peer::openMatched(File, kCacheKB);
  peer::exec(db, "PRAGMA journal_mode=WAL");
  peer::exec(db, "PRAGMA synchronous=NORMAL");
  peer::exec(db, "CREATE TABLE t(n INTEGER, b BLOB)");
  sqlite3_stmt* ins = peer::prepare(db, "INSERT INTO t VALUES(?, ?)");
  std::vector<std::uint8_t> blob(kRecordSize - 4, 7);
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kBusyPosts; ++i) {
    peer::exec(db, "BEGIN");
    sqlite3_bind_int(ins, 1, i);
    sqlite3_bind_blob(ins, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
    if (sqlite3_step(ins) != SQLITE_DONE) r.ok = false;
    sqlite3_reset(ins);
    peer::exec(db, "COMMIT");
  }
  r.posts = peer::seconds(t0);
  sqlite3_finalize(ins);
  sqlite3_close(db);
  return r;
}

// Tree: the table's records live in a B+-tree data file (a record id as the first column),
// whose flushes of several pages go through its page journal.
Run runTable(const fs::path& Dir, bool Sync, bool Busy = false, bool Tree = false) {
  Run r;
  GetPageManager()->RegisterClient(1, kCacheKB);
  std::unique_ptr<ZazOSFileSystem> files = Sync ? std::make_unique<ZazOSFileSystem>() : std::make_unique<NoSyncFileSystem>();
  TVuvServices services(1);
  services.SetOSFileSystem(files.get());
  services.SetLockFileSystem(std::make_unique<ZazOSFileSystem>());
  services.SetDataFileSystem(std::make_unique<ZazOSFileSystem>());
  services.SetStationId(1);
  services.SetStationName(u"bench");
  const String name = rtl::fromUtf8(
      (Dir / ((Tree ? "Tree" : "") + std::string(Busy ? "PostsBusy.tdbt" : Sync ? "Posts.tdbt" : "PostsNoSync.tdbt")))
          .string());
  {
    TVuvBaseTable t(&services);
    t.SetFileName(name);
    t.SetCapacity(Busy ? kBusyPosts : kPosts);
    // An Integer (4 bytes and its null byte) and a string filling the record to 200 bytes.
    if ((Tree && t.AddColumn(u"_XXX", 9, 1, 0, u"", u"") != 0) || t.AddColumn(u"Szam", 16, 0, 0, u"", u"") != 0 ||
        t.AddColumn(u"Szoveg", 1, Tree ? 188 : 192, 0, u"", u"") != 0 ||
        t.NewFile(files.get(), nullptr, nullptr, nullptr) != 0)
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
  std::vector<std::uint8_t> record(static_cast<std::size_t>(t.RecordSize()), 7);
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < (Busy ? kBusyPosts : kPosts); ++i) {
    // A tree's record gets the next id when its id column is empty.
    if (Tree && t.InitRecord(record.data(), false) != 0) r.ok = false;
    t.SetInt32(record.data(), Tree ? 2 : 1, i, false);
    TVuvBlobDataList blobs;
    if (t.AppendRecord(record.data(), blobs) != i + 1) r.ok = false;
    if (Busy) continue;  // the lock stays; the write window writes the pages
    t.CheckUnlock(TickCount() + TVuvBaseTable::kUnlockDelay);  // the post is given to the others
    if (t.UnlockAction() != tltNone) r.ok = false;
  }
  if (Busy) {
    t.CheckUnlock(TickCount() + TVuvBaseTable::kUnlockDelay);
    if (t.UnlockAction() != tltNone) r.ok = false;
  }
  r.posts = peer::seconds(t0);
  t.Close();
  GetPageManager()->UnregisterClient(1, kCacheKB);
  return r;
}

// Posts synced, unsynced and by a busy writer beside SQLite's, into a table whose records live
// in a heap data file or (Tree) in a B+-tree data file.
void runPosts(benchmark::State& state, const std::string& Name, bool Tree) {
  const peer::ScratchDir dir(Name);
  peer::Pairs pairs;
  for (auto _ : state) {
    dir.renew();
    Run synced, unsynced, busy, peerSynced, peerUnsynced, peerWal;
    peer::runPair(pairs, [&] {
      synced = runTable(dir.path, true, false, Tree);
      unsynced = runTable(dir.path, false, false, Tree);
      busy = runTable(dir.path, true, true, Tree);
    }, [&] {
      peerSynced = runSqlite(dir.path / "synced.db", true);
      peerUnsynced = runSqlite(dir.path / "unsynced.db", false);
      peerWal = runSqliteWal(dir.path / "wal.db");
    });
    if (!synced.ok || !unsynced.ok || !busy.ok || !peerSynced.ok || !peerUnsynced.ok || !peerWal.ok) {
      state.SkipWithError("a run failed");
      break;
    }
    pairs.add("posts_synced_s", synced.posts, peerSynced.posts);
    pairs.add("posts_unsynced_s", unsynced.posts, peerUnsynced.posts);
    pairs.add("posts_busy_s", busy.posts, peerWal.posts);
    if (!Tree) pairs.addOwn("posts_synced_s", synced.posts, "unsynced", unsynced.posts);
    pairs.next();
  }
  pairs.report(state);
}

void BM_BaseTablePosts(benchmark::State& state) { runPosts(state, "basetable_bench", false); }

BENCHMARK(BM_BaseTablePosts)->Iterations(5)->Unit(benchmark::kMillisecond);

// The same posts into a table whose records live in a B+-tree data file.
void BM_BaseTablePostsTree(benchmark::State& state) { runPosts(state, "basetable_tree_bench", true); }

BENCHMARK(BM_BaseTablePostsTree)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
