// Blob files: 10^4 values of 100 to 8,000 bytes written (512-byte blocks, the default), all
// read back, then every second one replaced by a value of another size; beside the same
// values in SQLite measured in the same run. Counters give the median seconds of each phase
// for both sides and their ratio (blob file / SQLite) (see PeerRun.h).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/PeerRun.h"
#include "engine/storage/VuvBlobFile.h"
#include "engine/storage/ZazOSFileSystem.h"

namespace {

namespace fs = std::filesystem;
constexpr int kValues = 10000;
// The blob file's cache limit, and the peer's.
constexpr std::int32_t kCacheKB = 40960;

std::vector<AnsiString> makeValues(unsigned Seed) {
  std::mt19937 rng(Seed);
  std::uniform_int_distribution<int> size(100, 8000);
  std::vector<AnsiString> values(kValues);
  for (auto& v : values) {
    v.resize(static_cast<std::size_t>(size(rng)));
    for (auto& c : v) c = static_cast<char>(rng());
  }
  return values;
}

struct Phases {
  double write = 0, read = 0, replace = 0;
};

// The peer: a table keyed by the value's number as its rowid (the blob file finds a value by
// its first block's number), pages of 4096 bytes, no journal and no sync (the blob file does
// not sync), the blob file's cache size, prepared statements, one transaction per phase, and
// every value copied out as ReadString copies it.
Phases runSqlite(const std::vector<AnsiString>& values, const std::vector<AnsiString>& others, const fs::path& file) {
  Phases r;
  sqlite3* db = peer::openMatched(file, kCacheKB);
  peer::exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, b BLOB)");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr);
  auto t0 = std::chrono::steady_clock::now();
  peer::exec(db, "BEGIN");
  for (int i = 0; i < kValues; ++i) {
    const AnsiString& v = values[static_cast<std::size_t>(i)];
    sqlite3_bind_int(ins, 1, i + 1);
    sqlite3_bind_blob(ins, 2, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  peer::exec(db, "COMMIT");
  r.write = peer::seconds(t0);
  sqlite3_finalize(ins);

  sqlite3_stmt* sel = nullptr;
  sqlite3_prepare_v2(db, "SELECT b FROM t WHERE id = ?", -1, &sel, nullptr);
  std::int64_t n = 0;
  t0 = std::chrono::steady_clock::now();
  peer::exec(db, "BEGIN");
  for (int i = 0; i < kValues; ++i) {
    sqlite3_bind_int(sel, 1, i + 1);
    if (sqlite3_step(sel) == SQLITE_ROW) {
      AnsiString v(static_cast<const char*>(sqlite3_column_blob(sel, 0)),
                   static_cast<std::size_t>(sqlite3_column_bytes(sel, 0)));
      n += static_cast<std::int64_t>(v.size());
    }
    sqlite3_reset(sel);
  }
  peer::exec(db, "COMMIT");
  r.read = peer::seconds(t0);
  benchmark::DoNotOptimize(n);
  sqlite3_finalize(sel);

  sqlite3_stmt* upd = nullptr;
  sqlite3_prepare_v2(db, "UPDATE t SET b = ? WHERE id = ?", -1, &upd, nullptr);
  t0 = std::chrono::steady_clock::now();
  peer::exec(db, "BEGIN");
  for (int i = 0; i < kValues; i += 2) {
    const AnsiString& v = others[static_cast<std::size_t>(i)];
    sqlite3_bind_blob(upd, 1, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    sqlite3_bind_int(upd, 2, i + 1);
    sqlite3_step(upd);
    sqlite3_reset(upd);
  }
  peer::exec(db, "COMMIT");
  r.replace = peer::seconds(t0);
  sqlite3_finalize(upd);
  sqlite3_close(db);
  return r;
}

Phases runBlobFile(const std::vector<AnsiString>& values, const std::vector<AnsiString>& others, const fs::path& dir) {
  Phases r;
  ZazOSFileSystem fsys;
  fsys.SetBaseDirectory(rtl::fromUtf8(dir.string()));
  TVuvPageManager manager;
  manager.RegisterClient(1, kCacheKB);
  auto storage = std::make_unique<TVuvClientStorage>(&manager, &fsys, 1);
  storage->SetName(u"bench.tdbb");
  TVuvBlobFile blob(std::move(storage));
  blob.SetVersion(6);
  blob.SetBlockSize(512);
  blob.NewFile();
  std::vector<std::int32_t> first(kValues);
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kValues; ++i)
    first[static_cast<std::size_t>(i)] = blob.WriteString(0, values[static_cast<std::size_t>(i)]);
  blob.Flush();
  r.write = peer::seconds(t0);

  std::int64_t n = 0;
  AnsiString v;
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kValues; ++i) {
    blob.ReadString(first[static_cast<std::size_t>(i)], v);
    n += static_cast<std::int64_t>(v.size());
  }
  r.read = peer::seconds(t0);
  benchmark::DoNotOptimize(n);

  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kValues; i += 2)
    first[static_cast<std::size_t>(i)] = blob.WriteString(first[static_cast<std::size_t>(i)], others[static_cast<std::size_t>(i)]);
  blob.Flush();
  r.replace = peer::seconds(t0);
  blob.Close();
  return r;
}

void BM_BlobFile(benchmark::State& state) {
  const auto values = makeValues(7), others = makeValues(8);
  const peer::ScratchDir dir("blob_bench");
  peer::Pairs pairs;
  for (auto _ : state) {
    dir.renew();
    Phases b, s;
    peer::runPair(pairs, [&] { b = runBlobFile(values, others, dir.path); },
                  [&] { s = runSqlite(values, others, dir.path / "peer.db"); });
    pairs.add("write_s", b.write, s.write);
    pairs.add("read_s", b.read, s.read);
    pairs.add("replace_s", b.replace, s.replace);
    pairs.next();
  }
  pairs.report(state);
}

BENCHMARK(BM_BlobFile)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
