// B+-tree data file: 10^5 records of about 100 bytes (a record id and a 96-character text
// column; the same bytes as a blob for the peer) inserted in id
// order, all read back by id, walked by record number, then every second one deleted; beside
// the same records in a SQLite table (INTEGER PRIMARY KEY, a 96-byte blob, one transaction per
// phase, the same 40 MB of cache, no forced write to the disk) in the same run.
// Counters give the seconds of each phase and the ratio data file / SQLite.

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

#include "engine/storage/VuvBPlusDataFile.h"
#include "engine/storage/ZazOSFileSystem.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRecords = 100000;
constexpr int kBody = 96;

double seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

struct Phases {
  double insert = 0, read = 0, walk = 0, remove = 0;
};

std::vector<std::uint8_t> makeBodies() {
  std::mt19937 rng(5);
  std::vector<std::uint8_t> b(static_cast<std::size_t>(kRecords) * kBody);
  for (auto& c : b) c = static_cast<std::uint8_t>(rng());
  return b;
}

Phases runSqlite(const std::vector<std::uint8_t>& bodies, const fs::path& file) {
  Phases r;
  sqlite3* db = nullptr;
  sqlite3_open(file.string().c_str(), &db);
  sqlite3_exec(db, "PRAGMA cache_size=-40960; PRAGMA synchronous=OFF; CREATE TABLE t(id INTEGER PRIMARY KEY, b BLOB)",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr);
  auto t0 = std::chrono::steady_clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 0; i < kRecords; ++i) {
    sqlite3_bind_int(ins, 1, i + 1);
    sqlite3_bind_blob(ins, 2, bodies.data() + static_cast<std::size_t>(i) * kBody, kBody, SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  r.insert = seconds(t0);
  sqlite3_finalize(ins);

  std::uint8_t buffer[kBody + 4];
  std::int64_t n = 0;
  sqlite3_stmt* sel = nullptr;
  sqlite3_prepare_v2(db, "SELECT b FROM t WHERE id = ?", -1, &sel, nullptr);
  t0 = std::chrono::steady_clock::now();
  // One read transaction, as the data file reads without taking a lock per record.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 0; i < kRecords; ++i) {
    sqlite3_bind_int(sel, 1, i + 1);
    if (sqlite3_step(sel) == SQLITE_ROW) {
      std::memcpy(buffer, sqlite3_column_blob(sel, 0), kBody);
      n += buffer[0];
    }
    sqlite3_reset(sel);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  r.read = seconds(t0);
  sqlite3_finalize(sel);

  sqlite3_stmt* walk = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, b FROM t ORDER BY id", -1, &walk, nullptr);
  t0 = std::chrono::steady_clock::now();
  while (sqlite3_step(walk) == SQLITE_ROW) {
    std::memcpy(buffer, sqlite3_column_blob(walk, 1), kBody);
    n += sqlite3_column_int(walk, 0);
  }
  r.walk = seconds(t0);
  sqlite3_finalize(walk);
  benchmark::DoNotOptimize(n);

  sqlite3_stmt* del = nullptr;
  sqlite3_prepare_v2(db, "DELETE FROM t WHERE id = ?", -1, &del, nullptr);
  t0 = std::chrono::steady_clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 0; i < kRecords; i += 2) {
    sqlite3_bind_int(del, 1, i + 1);
    sqlite3_step(del);
    sqlite3_reset(del);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  r.remove = seconds(t0);
  sqlite3_finalize(del);
  sqlite3_close(db);
  return r;
}

Phases runDataFile(const std::vector<std::uint8_t>& bodies, const fs::path& dir) {
  Phases r;
  ZazOSFileSystem fsys;
  fsys.SetBaseDirectory(rtl::fromUtf8(dir.string()));
  TVuvPageManager manager;
  manager.RegisterClient(1, 40960);
  TVuvServices services(1);
  ZazCryptor cryptor;
  cryptor.Initialize();
  auto storage = std::make_unique<TVuvClientStorage>(&manager, &fsys, 1);
  storage->SetName(u"bench.tdbt");
  TVuvBPlusDataFile file(&services, std::move(storage));
  TVuvColumnDefs columns;
  columns.Add(std::make_unique<TVuvRecordIdColumnDef>(u"_XXX", TVuvDataType::GetDataType(ctRecordId, false, 6), 0,
                                                      u"$1"));
  columns.Add(TVuvColumnDef::CreateStringColumnDef(
      u"Adat", TVuvDataType::GetStringType(ctString, false, kBody - 1, u"ZuzudEV", 6), 0, String()));
  file.NewFile(6, &cryptor, kRecords, u"ZuzudEV", nullptr, &columns, nullptr, nullptr, nullptr);
  std::vector<std::uint8_t> record(file.RecordSize());
  const std::size_t body = std::min<std::size_t>(kBody, record.size() - 4);

  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRecords; ++i) {
    const std::int32_t id = i + 1;
    std::memcpy(record.data(), &id, 4);
    std::memcpy(record.data() + 4, bodies.data() + static_cast<std::size_t>(i) * kBody, body);
    file.InsertRecord(record.data());
  }
  file.Flush();
  r.insert = seconds(t0);

  std::int64_t n = 0;
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRecords; ++i)
    if (file.ReadRecord(i + 1, record.data()) == 0) n += record[4];
  r.read = seconds(t0);

  t0 = std::chrono::steady_clock::now();
  for (std::int32_t id = file.GetFirstRecordNo(); id != TVuvDataFile::kNoRecord; id = file.GetNextRecordNo(id))
    if (file.ReadRecord(id, record.data()) == 0) n += id;
  r.walk = seconds(t0);
  benchmark::DoNotOptimize(n);

  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRecords; i += 2) file.DeleteRecord(i + 1);
  file.Flush();
  r.remove = seconds(t0);
  file.Close();
  return r;
}

void BM_BPlusDataFile(benchmark::State& state) {
  const auto bodies = makeBodies();
  const fs::path dir = fs::temp_directory_path() / ("velorin_bplusdata_bench_" + std::to_string(getpid()));
  for (auto _ : state) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    const Phases d = runDataFile(bodies, dir);
    const Phases s = runSqlite(bodies, dir / "peer.db");
    state.counters["insert_s"] = d.insert;
    state.counters["read_s"] = d.read;
    state.counters["walk_s"] = d.walk;
    state.counters["delete_s"] = d.remove;
    state.counters["sqlite_insert_s"] = s.insert;
    state.counters["sqlite_read_s"] = s.read;
    state.counters["sqlite_walk_s"] = s.walk;
    state.counters["sqlite_delete_s"] = s.remove;
    state.counters["insert_ratio"] = d.insert / s.insert;
    state.counters["read_ratio"] = d.read / s.read;
    state.counters["walk_ratio"] = d.walk / s.walk;
    state.counters["delete_ratio"] = d.remove / s.remove;
  }
  fs::remove_all(dir);
}

BENCHMARK(BM_BPlusDataFile)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
