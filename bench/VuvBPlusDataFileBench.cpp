// B+-tree data file: 10^5 records of about 100 bytes (a record id and a 96-character text
// column; the same bytes as a blob for the peer) inserted in id order, all read back by id
// in a shuffled order, walked by record number, then every second one deleted; beside the
// same records in SQLite measured in the same run. Counters give the median seconds of each
// phase for both sides, their ratio (data file / SQLite) and the file sizes after the
// inserts (see PeerRun.h).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/PeerRun.h"
#include "engine/storage/VuvBPlusDataFile.h"
#include "engine/storage/ZazOSFileSystem.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRecords = 100000;
constexpr int kBody = 96;
// The data file's cache limit, and the peer's.
constexpr std::int32_t kCacheKB = 40960;

struct Phases {
  double insert = 0, read = 0, walk = 0, remove = 0, bytes = 0;
};

// The record ids in the order the read phase asks for them.
std::vector<std::int32_t> shuffledIds() {
  std::vector<std::int32_t> ids(kRecords);
  for (int i = 0; i < kRecords; ++i) ids[static_cast<std::size_t>(i)] = i + 1;
  std::shuffle(ids.begin(), ids.end(), std::mt19937(11));
  return ids;
}

std::vector<std::uint8_t> makeBodies() {
  std::mt19937 rng(5);
  std::vector<std::uint8_t> b(static_cast<std::size_t>(kRecords) * kBody);
  for (auto& c : b) c = static_cast<std::uint8_t>(rng());
  return b;
}

// The peer: a table keyed by the record id as its rowid (one tree, as the data file keeps
// records in one tree keyed by id), pages of 4096 bytes, no journal and no sync (the data
// file does not sync), the data file's cache size, prepared statements, one transaction per
// phase, and every record's bytes copied out as ReadRecord copies them.
Phases runSqlite(const std::vector<std::uint8_t>& bodies, const std::vector<std::int32_t>& order,
                 const fs::path& file) {
  Phases r;
  sqlite3* db = peer::openMatched(file, kCacheKB);
  peer::exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, b BLOB)");
  sqlite3_stmt* ins = peer::prepare(db, "INSERT INTO t VALUES(?, ?)");
  auto t0 = std::chrono::steady_clock::now();
  peer::exec(db, "BEGIN");
  for (int i = 0; i < kRecords; ++i) {
    sqlite3_bind_int(ins, 1, i + 1);
    sqlite3_bind_blob(ins, 2, bodies.data() + static_cast<std::size_t>(i) * kBody, kBody, SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  peer::exec(db, "COMMIT");
  r.insert = peer::seconds(t0);
  sqlite3_finalize(ins);
  r.bytes = static_cast<double>(peer::fileBytes(file));

  std::uint8_t buffer[kBody + 4];
  std::int64_t n = 0;
  sqlite3_stmt* sel = peer::prepare(db, "SELECT b FROM t WHERE id = ?");
  t0 = std::chrono::steady_clock::now();
  peer::exec(db, "BEGIN");
  for (const std::int32_t id : order) {
    sqlite3_bind_int(sel, 1, id);
    if (sqlite3_step(sel) == SQLITE_ROW) {
      std::memcpy(buffer, sqlite3_column_blob(sel, 0), kBody);
      n += buffer[0];
    }
    sqlite3_reset(sel);
  }
  peer::exec(db, "COMMIT");
  r.read = peer::seconds(t0);
  sqlite3_finalize(sel);

  sqlite3_stmt* walk = peer::prepare(db, "SELECT id, b FROM t ORDER BY id");
  t0 = std::chrono::steady_clock::now();
  peer::exec(db, "BEGIN");
  while (sqlite3_step(walk) == SQLITE_ROW) {
    std::memcpy(buffer, sqlite3_column_blob(walk, 1), kBody);
    n += sqlite3_column_int(walk, 0);
  }
  peer::exec(db, "COMMIT");
  r.walk = peer::seconds(t0);
  sqlite3_finalize(walk);
  benchmark::DoNotOptimize(n);

  sqlite3_stmt* del = peer::prepare(db, "DELETE FROM t WHERE id = ?");
  t0 = std::chrono::steady_clock::now();
  peer::exec(db, "BEGIN");
  for (int i = 0; i < kRecords; i += 2) {
    sqlite3_bind_int(del, 1, i + 1);
    sqlite3_step(del);
    sqlite3_reset(del);
  }
  peer::exec(db, "COMMIT");
  r.remove = peer::seconds(t0);
  sqlite3_finalize(del);
  sqlite3_close(db);
  return r;
}

Phases runDataFile(const std::vector<std::uint8_t>& bodies, const std::vector<std::int32_t>& order,
                   const fs::path& dir) {
  Phases r;
  ZazOSFileSystem fsys;
  fsys.SetBaseDirectory(rtl::fromUtf8(dir.string()));
  TVuvPageManager manager;
  manager.RegisterClient(1, kCacheKB);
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
  r.insert = peer::seconds(t0);
  r.bytes = static_cast<double>(peer::fileBytes(dir / "bench.tdbt"));

  std::int64_t n = 0;
  t0 = std::chrono::steady_clock::now();
  for (const std::int32_t id : order)
    if (file.ReadRecord(id, record.data()) == 0) n += record[4];
  r.read = peer::seconds(t0);

  t0 = std::chrono::steady_clock::now();
  for (std::int32_t id = file.GetFirstRecordNo(); id != TVuvDataFile::kNoRecord; id = file.GetNextRecordNo(id))
    if (file.ReadRecord(id, record.data()) == 0) n += id;
  r.walk = peer::seconds(t0);
  benchmark::DoNotOptimize(n);

  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRecords; i += 2) file.DeleteRecord(i + 1);
  file.Flush();
  r.remove = peer::seconds(t0);
  file.Close();
  return r;
}

void BM_BPlusDataFile(benchmark::State& state) {
  const auto bodies = makeBodies();
  const auto order = shuffledIds();
  const peer::ScratchDir dir("bplusdata_bench");
  peer::Pairs pairs;
  for (auto _ : state) {
    dir.renew();
    Phases d, s;
    peer::runPair(pairs, [&] { d = runDataFile(bodies, order, dir.path); },
                  [&] { s = runSqlite(bodies, order, dir.path / "peer.db"); });
    pairs.add("insert_s", d.insert, s.insert);
    pairs.add("read_s", d.read, s.read);
    pairs.add("walk_s", d.walk, s.walk);
    pairs.add("delete_s", d.remove, s.remove);
    pairs.add("file_bytes", d.bytes, s.bytes);
    pairs.next();
  }
  pairs.report(state);
}

BENCHMARK(BM_BPlusDataFile)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
