// The index trees: 10^6 random 20-byte items inserted, a full walk in key order and 10^5
// point searches, for the B-tree and the B+-tree, beside the same keys in SQLite measured in
// the same run. Counters give the median seconds of each phase for both sides, their ratio
// (tree / SQLite) and the file sizes after the inserts (see PeerRun.h).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/PeerRun.h"
#include "engine/storage/VuvBPlusTree.h"
#include "engine/storage/VuvBTree.h"
#include "engine/storage/ZazOSFileSystem.h"

namespace {

namespace fs = std::filesystem;
constexpr int kItems = 1000000, kSearches = 100000, kKey = 20;
// Our trees' cache limit, and the peer's.
constexpr std::int64_t kCacheKB = 512 * 1024;

using Keys = std::vector<std::array<std::uint8_t, kKey>>;

bool keyLess(const void* X, const void* Y, const void*, const void*, bool&) { return std::memcmp(X, Y, kKey) < 0; }

Keys makeKeys() {
  std::mt19937_64 rng(42);
  Keys keys(kItems);
  for (auto& k : keys)
    for (auto& b : k) b = static_cast<std::uint8_t>(rng());
  return keys;
}

struct Phases {
  double insert = 0, walk = 0, search = 0, bytes = 0;
};

// The peer: one table that is a pure index tree like ours (WITHOUT ROWID, the key its
// primary key: no rowid table beside a separate index), pages of 4096 bytes, no journal and
// no sync (our trees do not sync), our cache size, prepared statements, one transaction per
// phase, and every answered key copied out as our trees copy it.
Phases runSqlite(const Keys& keys, const fs::path& file) {
  Phases r;
  sqlite3* db = peer::openMatched(file, kCacheKB);
  peer::exec(db, "CREATE TABLE t(k BLOB PRIMARY KEY) WITHOUT ROWID");
  sqlite3_stmt* ins = peer::prepare(db, "INSERT INTO t VALUES(?)");
  auto t0 = std::chrono::steady_clock::now();
  peer::exec(db, "BEGIN");
  for (const auto& k : keys) {
    sqlite3_bind_blob(ins, 1, k.data(), kKey, SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  peer::exec(db, "COMMIT");
  r.insert = peer::seconds(t0);
  sqlite3_finalize(ins);
  r.bytes = static_cast<double>(peer::fileBytes(file));

  std::uint8_t a[kKey];
  std::int64_t n = 0;
  sqlite3_stmt* walk = peer::prepare(db, "SELECT k FROM t ORDER BY k");
  t0 = std::chrono::steady_clock::now();
  peer::exec(db, "BEGIN");
  while (sqlite3_step(walk) == SQLITE_ROW) {
    std::memcpy(a, sqlite3_column_blob(walk, 0), kKey);
    n += a[0];
  }
  peer::exec(db, "COMMIT");
  r.walk = peer::seconds(t0);
  sqlite3_finalize(walk);

  // Our Find answers the item or the next greater one: the same question.
  sqlite3_stmt* find = peer::prepare(db, "SELECT k FROM t WHERE k >= ? ORDER BY k LIMIT 1");
  t0 = std::chrono::steady_clock::now();
  peer::exec(db, "BEGIN");
  for (int i = 0; i < kSearches; ++i) {
    sqlite3_bind_blob(find, 1, keys[static_cast<std::size_t>(i) * 7 % kItems].data(), kKey, SQLITE_STATIC);
    if (sqlite3_step(find) == SQLITE_ROW) {
      std::memcpy(a, sqlite3_column_blob(find, 0), kKey);
      n += a[0];
    }
    sqlite3_reset(find);
  }
  peer::exec(db, "COMMIT");
  r.search = peer::seconds(t0);
  benchmark::DoNotOptimize(n);
  sqlite3_finalize(find);
  sqlite3_close(db);
  return r;
}

template <typename Tree>
Phases runTree(const Keys& keys, const fs::path& dir) {
  constexpr bool plus = std::is_same_v<Tree, TVuvBPlusTree>;
  Phases r;
  ZazOSFileSystem fsys;
  fsys.SetBaseDirectory(rtl::fromUtf8(dir.string()));
  TVuvPageManager manager;
  manager.RegisterClient(1, static_cast<std::int32_t>(kCacheKB));
  TVuvClientStorage storage(&manager, &fsys, 1);
  const char* name = plus ? "bplus.idx" : "btree.idx";
  storage.SetName(rtl::fromUtf8(name));
  storage.SetPageSize(4096);
  storage.NewStorage();
  std::unique_ptr<Tree> tree;
  if constexpr (plus) {
    tree = std::make_unique<TVuvBPlusTree>(&storage, 6, 0, keyLess);
  } else {
    tree = std::make_unique<TVuvBTree>(&storage, 4, 0, keyLess);
    tree->SetItemSize(kKey);
  }
  tree->New(4096, nullptr);
  auto t0 = std::chrono::steady_clock::now();
  for (const auto& k : keys) tree->Insert(k.data(), kKey);
  tree->Flush();
  r.insert = peer::seconds(t0);
  r.bytes = static_cast<double>(peer::fileBytes(dir / name));
  std::uint8_t a[kKey], b[kKey];
  t0 = std::chrono::steady_clock::now();
  std::int64_t n = 0;
  if (tree->FindFirst(a, kKey) == 0) {
    ++n;
    while (tree->FindNext(a, b, kKey) == 0) {
      std::memcpy(a, b, kKey);
      ++n;
    }
  }
  r.walk = peer::seconds(t0);
  benchmark::DoNotOptimize(n);
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kSearches; ++i) {
    if (tree->Find(keys[static_cast<std::size_t>(i) * 7 % kItems].data(), a, kKey) == 0) n += a[0];
  }
  r.search = peer::seconds(t0);
  benchmark::DoNotOptimize(n);
  tree->Close();
  storage.Close();
  return r;
}

template <typename Tree>
void BM_IndexTree(benchmark::State& state) {
  const auto keys = makeKeys();
  const peer::ScratchDir dir("tree_bench");
  peer::Pairs pairs;
  for (auto _ : state) {
    dir.renew();
    Phases t, s;
    peer::runPair(pairs, [&] { t = runTree<Tree>(keys, dir.path); }, [&] { s = runSqlite(keys, dir.path / "peer.db"); });
    pairs.add("insert_s", t.insert, s.insert);
    pairs.add("walk_s", t.walk, s.walk);
    pairs.add("search_s", t.search, s.search);
    pairs.add("file_bytes", t.bytes, s.bytes);
    pairs.next();
  }
  pairs.report(state);
}

BENCHMARK_TEMPLATE(BM_IndexTree, TVuvBTree)->Iterations(5)->Unit(benchmark::kSecond);
BENCHMARK_TEMPLATE(BM_IndexTree, TVuvBPlusTree)->Iterations(5)->Unit(benchmark::kSecond);

}  // namespace
