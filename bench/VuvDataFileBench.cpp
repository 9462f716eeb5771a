// The heap data file: 10^5 records of 200 bytes appended to a new level-6 table and read
// back in record order, without a cipher, with Blowfish and with AES-128, beside SQLite
// (always plain) storing and reading the same rows, measured in the same run. Counters give
// the median seconds of each phase for both sides and their ratio (heap file / SQLite); the
// enciphered variants also read the plain file of ours in every iteration and give
// read_s_vs_plain, the enciphered read against our plain one (see PeerRun.h).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/PeerRun.h"
#include "engine/storage/VuvHeapDataFile.h"
#include "engine/storage/ZazOSFileSystem.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRecords = 100000;
constexpr int kRecordSize = 200;
// The heap file's cache limit, and the peer's.
constexpr std::int32_t kCacheKB = 256 * 1024;

std::vector<std::uint8_t> makeRows() {
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(kRecords) * kRecordSize);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  return rows;
}

struct Phases {
  double append = 0, read = 0;
  bool ok = true;
};

// The peer: a rowid table (rows appended in rowid order as records are appended to the heap
// file), pages of 4096 bytes, no journal and no sync (the heap file does not sync), the heap
// file's cache size, a prepared statement, one transaction per phase, every row's bytes
// copied out as ReadRecord copies them.
Phases runSqlite(const std::vector<std::uint8_t>& rows, const fs::path& file) {
  Phases r;
  sqlite3* db = peer::openMatched(file, kCacheKB);
  peer::exec(db, "CREATE TABLE t(b BLOB)");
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
  r.append = peer::seconds(t0);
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
  r.read = peer::seconds(t0);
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
  manager.RegisterClient(1, kCacheKB);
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
  r.append = peer::seconds(t0);
  t0 = std::chrono::steady_clock::now();
  for (std::int32_t n = file.GetFirstRecordNo(); n > 0; n = file.GetNextRecordNo(n)) {
    if (file.ReadRecord(n, buffer.data()) != 0) r.ok = false;
    benchmark::DoNotOptimize(buffer.data());
  }
  r.read = peer::seconds(t0);
  // The last record read must be the last one written.
  if (std::memcmp(buffer.data(), rows.data() + static_cast<std::size_t>(kRecords - 1) * kRecordSize, kRecordSize) != 0)
    r.ok = false;
  file.Close();
  return r;
}

const char* methodName(ZazEncryptionMethod Method) {
  switch (Method) {
    case emNone: return "plain";
    case emBlowfish: return "Blowfish";
    case emRijndael: return "AES-128";
    default: return "other";
  }
}

void BM_HeapDataFile(benchmark::State& state) {
  const auto method = static_cast<ZazEncryptionMethod>(state.range(0));
  const auto rows = makeRows();
  const peer::ScratchDir dir("datafile_bench");
  peer::Pairs pairs;
  for (auto _ : state) {
    dir.renew();
    Phases h, s, plain;
    peer::runPair(pairs, [&] {
      h = runHeap(rows, dir.path, method);
      // Our plain read of the same rows beside the enciphered one, in its own folder.
      if (method != emNone) {
        const fs::path plainDir = dir.path / "plain";
        fs::create_directories(plainDir);
        plain = runHeap(rows, plainDir, emNone);
      }
    }, [&] { s = runSqlite(rows, dir.path / "peer.db"); });
    if (!h.ok || !s.ok || !plain.ok) {
      state.SkipWithError("a run failed");
      break;
    }
    pairs.add("append_s", h.append, s.append);
    pairs.add("read_s", h.read, s.read);
    if (method != emNone) pairs.addOwn("read_s", h.read, "plain", plain.read);
    pairs.next();
  }
  pairs.report(state);
  state.SetLabel(methodName(method));
}

BENCHMARK(BM_HeapDataFile)->Arg(emNone)->Arg(emBlowfish)->Arg(emRijndael)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
