// The index trees: 10^6 random 20-byte items inserted, a full walk in key order and 10^5
// point searches, for the B-tree and the B+-tree, beside the same keys in an indexed SQLite
// table (prepared statements, one transaction) measured in the same run. Counters give the
// seconds of each phase and the ratio tree / SQLite.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/VuvBPlusTree.h"
#include "engine/storage/VuvBTree.h"
#include "engine/storage/ZazOSFileSystem.h"

namespace {

namespace fs = std::filesystem;
constexpr int kItems = 1000000, kSearches = 100000, kKey = 20;

bool keyLess(const void* X, const void* Y, const void*, const void*, bool&) { return std::memcmp(X, Y, kKey) < 0; }

std::vector<std::array<std::uint8_t, kKey>> makeKeys() {
  std::mt19937_64 rng(42);
  std::vector<std::array<std::uint8_t, kKey>> keys(kItems);
  for (auto& k : keys)
    for (auto& b : k) b = static_cast<std::uint8_t>(rng());
  return keys;
}

double seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

struct Phases {
  double insert = 0, walk = 0, search = 0;
};

Phases runSqlite(const std::vector<std::array<std::uint8_t, kKey>>& keys, const fs::path& file) {
  Phases r;
  sqlite3* db = nullptr;
  sqlite3_open(file.string().c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE t(k BLOB); CREATE INDEX ti ON t(k);", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?)", -1, &ins, nullptr);
  auto t0 = std::chrono::steady_clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (const auto& k : keys) {
    sqlite3_bind_blob(ins, 1, k.data(), kKey, SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  r.insert = seconds(t0);
  sqlite3_finalize(ins);
  sqlite3_stmt* walk = nullptr;
  sqlite3_prepare_v2(db, "SELECT k FROM t ORDER BY k", -1, &walk, nullptr);
  t0 = std::chrono::steady_clock::now();
  std::int64_t n = 0;
  while (sqlite3_step(walk) == SQLITE_ROW) n += sqlite3_column_bytes(walk, 0);
  r.walk = seconds(t0);
  benchmark::DoNotOptimize(n);
  sqlite3_finalize(walk);
  sqlite3_stmt* find = nullptr;
  sqlite3_prepare_v2(db, "SELECT k FROM t WHERE k >= ? ORDER BY k LIMIT 1", -1, &find, nullptr);
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kSearches; ++i) {
    sqlite3_bind_blob(find, 1, keys[static_cast<std::size_t>(i) * 7 % kItems].data(), kKey, SQLITE_STATIC);
    if (sqlite3_step(find) == SQLITE_ROW) n += sqlite3_column_bytes(find, 0);
    sqlite3_reset(find);
  }
  r.search = seconds(t0);
  benchmark::DoNotOptimize(n);
  sqlite3_finalize(find);
  sqlite3_close(db);
  return r;
}

template <typename Tree>
Phases runTree(const std::vector<std::array<std::uint8_t, kKey>>& keys, const fs::path& dir, bool plus) {
  Phases r;
  ZazOSFileSystem fsys;
  fsys.SetBaseDirectory(rtl::fromUtf8(dir.string()));
  TVuvPageManager manager;
  manager.RegisterClient(1, 512 * 1024 * 1024);
  TVuvClientStorage storage(&manager, &fsys, 1);
  storage.SetName(plus ? u"bplus.idx" : u"btree.idx");
  storage.SetPageSize(4096);
  storage.NewStorage();
  std::unique_ptr<Tree> tree;
  if constexpr (std::is_same_v<Tree, TVuvBTree>) {
    tree = std::make_unique<TVuvBTree>(&storage, 4, 0, keyLess);
    tree->SetItemSize(kKey);
  } else {
    tree = std::make_unique<TVuvBPlusTree>(&storage, 6, 0, keyLess);
  }
  tree->New(4096, nullptr);
  auto t0 = std::chrono::steady_clock::now();
  for (const auto& k : keys) tree->Insert(k.data(), kKey);
  tree->Flush();
  r.insert = seconds(t0);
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
  r.walk = seconds(t0);
  benchmark::DoNotOptimize(n);
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kSearches; ++i) n += tree->Find(keys[static_cast<std::size_t>(i) * 7 % kItems].data(), a, kKey);
  r.search = seconds(t0);
  benchmark::DoNotOptimize(n);
  tree->Close();
  storage.Close();
  return r;
}

template <typename Tree>
void BM_IndexTree(benchmark::State& state) {
  const auto keys = makeKeys();
  const fs::path dir = fs::temp_directory_path() / ("velorin_tree_bench_" + std::to_string(getpid()));
  for (auto _ : state) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    const Phases t = runTree<Tree>(keys, dir, std::is_same_v<Tree, TVuvBPlusTree>);
    const Phases s = runSqlite(keys, dir / "peer.db");
    state.counters["insert_s"] = t.insert;
    state.counters["walk_s"] = t.walk;
    state.counters["search_s"] = t.search;
    state.counters["sqlite_insert_s"] = s.insert;
    state.counters["sqlite_walk_s"] = s.walk;
    state.counters["sqlite_search_s"] = s.search;
    state.counters["insert_ratio"] = t.insert / s.insert;
    state.counters["walk_ratio"] = t.walk / s.walk;
    state.counters["search_ratio"] = t.search / s.search;
  }
  fs::remove_all(dir);
}

BENCHMARK_TEMPLATE(BM_IndexTree, TVuvBTree)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_TEMPLATE(BM_IndexTree, TVuvBPlusTree)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
