// The heap data file: 10^5 records of 200 bytes appended to a new level-6 table and read
// back in record order, without a cipher and with Blowfish, beside SQLite inserting the same
// rows (one 200-byte blob column, prepared statement, one transaction) and reading them all
// in one transaction, measured in the same run. Counters give the seconds of each phase and
// the ratio heap file / SQLite.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/VuvHeapDataFile.h"
#include "engine/storage/ZazOSFileSystem.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRecords = 100000;
constexpr int kRecordSize = 200;

double seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

std::vector<std::uint8_t> makeRows() {
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(kRecords) * kRecordSize);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  return rows;
}

struct Phases {
  double append = 0, read = 0;
  bool ok = true;
};

Phases runSqlite(const std::vector<std::uint8_t>& rows, const fs::path& file) {
  Phases r;
  sqlite3* db = nullptr;
  sqlite3_open(file.string().c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE t(b BLOB)", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?)", -1, &ins, nullptr);
  auto t0 = std::chrono::steady_clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 0; i < kRecords; ++i) {
    sqlite3_bind_blob(ins, 1, rows.data() + static_cast<std::size_t>(i) * kRecordSize, kRecordSize, SQLITE_STATIC);
    if (sqlite3_step(ins) != SQLITE_DONE) r.ok = false;
    sqlite3_reset(ins);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  r.append = seconds(t0);
  sqlite3_finalize(ins);
  sqlite3_stmt* all = nullptr;
  sqlite3_prepare_v2(db, "SELECT b FROM t", -1, &all, nullptr);
  std::vector<std::uint8_t> buffer(kRecordSize);
  t0 = std::chrono::steady_clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  int n = 0;
  while (sqlite3_step(all) == SQLITE_ROW) {
    std::memcpy(buffer.data(), sqlite3_column_blob(all, 0), static_cast<std::size_t>(sqlite3_column_bytes(all, 0)));
    benchmark::DoNotOptimize(buffer.data());
    ++n;
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  r.read = seconds(t0);
  if (n != kRecords) r.ok = false;
  sqlite3_finalize(all);
  sqlite3_close(db);
  return r;
}

Phases runHeap(const std::vector<std::uint8_t>& rows, const fs::path& dir, ZazEncryptionMethod Method) {
  Phases r;
  ZazOSFileSystem fsys;
  fsys.SetBaseDirectory(rtl::fromUtf8(dir.string()));
  TVuvPageManager manager;
  manager.RegisterClient(1, 256 * 1024 * 1024);
  TVuvServices services(1);
  auto storage = std::make_unique<TVuvClientStorage>(&manager, &fsys, 1);
  storage->SetName(u"Bench.tdbt");
  TVuvHeapDataFile file(&services, std::move(storage));
  ZazCryptor cryptor;
  cryptor.SetEncryptionMethod(Method);
  cryptor.SetKey(u"benchmark passphrase");
  TVuvColumnDefs columns;
  // A 199-character string without a null byte fills 200 bytes.
  columns.Add(TVuvColumnDef::CreateColumnDef(u"Data", TVuvDataType::GetStringType(ctString, false, 199, String(), 6), 0));
  if (columns.RecordSize() != kRecordSize ||
      file.NewFile(6, &cryptor, kRecords, u"ZuzudEV", nullptr, &columns, nullptr, nullptr, nullptr) != 0) {
    r.ok = false;
    return r;
  }
  std::vector<std::uint8_t> buffer(kRecordSize);
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRecords; ++i) {
    std::memcpy(buffer.data(), rows.data() + static_cast<std::size_t>(i) * kRecordSize, kRecordSize);
    if (file.InsertRecord(buffer.data()) != i + 1) r.ok = false;
  }
  if (file.Flush() != 0) r.ok = false;
  r.append = seconds(t0);
  t0 = std::chrono::steady_clock::now();
  for (std::int32_t n = file.GetFirstRecordNo(); n > 0; n = file.GetNextRecordNo(n)) {
    if (file.ReadRecord(n, buffer.data()) != 0) r.ok = false;
    benchmark::DoNotOptimize(buffer.data());
  }
  r.read = seconds(t0);
  // The last record read must be the last one written.
  if (std::memcmp(buffer.data(), rows.data() + static_cast<std::size_t>(kRecords - 1) * kRecordSize, kRecordSize) != 0)
    r.ok = false;
  file.Close();
  return r;
}

void BM_HeapDataFile(benchmark::State& state) {
  const auto method = static_cast<ZazEncryptionMethod>(state.range(0));
  const auto rows = makeRows();
  const fs::path dir = fs::temp_directory_path() / ("velorin_datafile_bench_" + std::to_string(getpid()));
  for (auto _ : state) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    const Phases h = runHeap(rows, dir, method);
    const Phases s = runSqlite(rows, dir / "peer.db");
    if (!h.ok || !s.ok) {
      state.SkipWithError("a run failed");
      break;
    }
    state.counters["append_s"] = h.append;
    state.counters["read_s"] = h.read;
    state.counters["sqlite_append_s"] = s.append;
    state.counters["sqlite_read_s"] = s.read;
    state.counters["append_ratio"] = h.append / s.append;
    state.counters["read_ratio"] = h.read / s.read;
  }
  state.SetLabel(method == emNone ? "plain" : "Blowfish");
  fs::remove_all(dir);
}

BENCHMARK(BM_HeapDataFile)->Arg(emNone)->Arg(emBlowfish)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
