// Blob files: 10^4 values of 100 to 8,000 bytes written (512-byte blocks, the default), all
// read back, then every second one replaced by a value of another size; beside the same
// values in a SQLite table (rowid key, one transaction per phase, the same 40 MB of cache,
// no forced write to the disk) measured in the same run.
// Counters give the seconds of each phase and the ratio blob file / SQLite.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/VuvBlobFile.h"
#include "engine/storage/ZazOSFileSystem.h"

namespace {

namespace fs = std::filesystem;
constexpr int kValues = 10000;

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

double seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

struct Phases {
  double write = 0, read = 0, replace = 0;
};

Phases runSqlite(const std::vector<AnsiString>& values, const std::vector<AnsiString>& others, const fs::path& file) {
  Phases r;
  sqlite3* db = nullptr;
  sqlite3_open(file.string().c_str(), &db);
  // The same cache size as the page cache of the blob file (40 MB), and like it no forced
  // write to the disk at commit.
  sqlite3_exec(db,
               "PRAGMA cache_size=-40960; PRAGMA synchronous=OFF;"
               "CREATE TABLE t(id INTEGER PRIMARY KEY, b BLOB)",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr);
  auto t0 = std::chrono::steady_clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 0; i < kValues; ++i) {
    const AnsiString& v = values[static_cast<std::size_t>(i)];
    sqlite3_bind_int(ins, 1, i + 1);
    sqlite3_bind_blob(ins, 2, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  r.write = seconds(t0);
  sqlite3_finalize(ins);

  sqlite3_stmt* sel = nullptr;
  sqlite3_prepare_v2(db, "SELECT b FROM t WHERE id = ?", -1, &sel, nullptr);
  std::int64_t n = 0;
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kValues; ++i) {
    sqlite3_bind_int(sel, 1, i + 1);
    if (sqlite3_step(sel) == SQLITE_ROW) {
      AnsiString v(static_cast<const char*>(sqlite3_column_blob(sel, 0)),
                   static_cast<std::size_t>(sqlite3_column_bytes(sel, 0)));
      n += static_cast<std::int64_t>(v.size());
    }
    sqlite3_reset(sel);
  }
  r.read = seconds(t0);
  benchmark::DoNotOptimize(n);
  sqlite3_finalize(sel);

  sqlite3_stmt* upd = nullptr;
  sqlite3_prepare_v2(db, "UPDATE t SET b = ? WHERE id = ?", -1, &upd, nullptr);
  t0 = std::chrono::steady_clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 0; i < kValues; i += 2) {
    const AnsiString& v = others[static_cast<std::size_t>(i)];
    sqlite3_bind_blob(upd, 1, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    sqlite3_bind_int(upd, 2, i + 1);
    sqlite3_step(upd);
    sqlite3_reset(upd);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  r.replace = seconds(t0);
  sqlite3_finalize(upd);
  sqlite3_close(db);
  return r;
}

Phases runBlobFile(const std::vector<AnsiString>& values, const std::vector<AnsiString>& others, const fs::path& dir) {
  Phases r;
  ZazOSFileSystem fsys;
  fsys.SetBaseDirectory(rtl::fromUtf8(dir.string()));
  TVuvPageManager manager;
  manager.RegisterClient(1, 40960);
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
  r.write = seconds(t0);

  std::int64_t n = 0;
  AnsiString v;
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kValues; ++i) {
    blob.ReadString(first[static_cast<std::size_t>(i)], v);
    n += static_cast<std::int64_t>(v.size());
  }
  r.read = seconds(t0);
  benchmark::DoNotOptimize(n);

  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kValues; i += 2)
    first[static_cast<std::size_t>(i)] = blob.WriteString(first[static_cast<std::size_t>(i)], others[static_cast<std::size_t>(i)]);
  blob.Flush();
  r.replace = seconds(t0);
  blob.Close();
  return r;
}

void BM_BlobFile(benchmark::State& state) {
  const auto values = makeValues(7), others = makeValues(8);
  const fs::path dir = fs::temp_directory_path() / ("velorin_blob_bench_" + std::to_string(getpid()));
  for (auto _ : state) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    const Phases b = runBlobFile(values, others, dir);
    const Phases s = runSqlite(values, others, dir / "peer.db");
    state.counters["write_s"] = b.write;
    state.counters["read_s"] = b.read;
    state.counters["replace_s"] = b.replace;
    state.counters["sqlite_write_s"] = s.write;
    state.counters["sqlite_read_s"] = s.read;
    state.counters["sqlite_replace_s"] = s.replace;
    state.counters["write_ratio"] = b.write / s.write;
    state.counters["read_ratio"] = b.read / s.read;
    state.counters["replace_ratio"] = b.replace / s.replace;
  }
  fs::remove_all(dir);
}

BENCHMARK(BM_BlobFile)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
