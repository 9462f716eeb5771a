// Opening a database and the 27 tables of a registration program, and closing them again.
// Each table has a record id, a name, a date, a memo, a number and (from the second on) a link
// column to the table before it, with 100 records; its system indexes are built by a first open
// before timing. Our side: the catalog opens the database and every table by name (each logs
// into its lock file, reads its definition, opens its memo file, registers its indexes and
// positions its default accessor on the first record), then the catalog closes everything.
// The peer: SQLite opens the database file and prepares and steps one SELECT per table (which
// reads the schema and the first row of each), keeping the 27 statements, then finalizes them
// and closes. Counters: median milliseconds of each phase on both sides and their ratio.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/PeerRun.h"
#include "engine/storage/VuvPageMan.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"

namespace {

namespace fs = std::filesystem;
constexpr int kTables = 27;
constexpr int kRecords = 100;
constexpr std::int32_t kCacheKB = 40960;

String tableName(int I) { return u"Tabla" + IntToStr(I); }

struct Run {
  double open = 0, close = 0;
  bool ok = true;
};

void configure(TVuvServices& Services, const fs::path& Dir, ZazOSFileSystem& Files) {
  auto data = std::make_unique<ZazOSFileSystem>();
  data->SetBaseDirectory(rtl::fromUtf8(Dir.string()) + u"/");
  Services.SetDataFileSystem(std::move(data));
  Services.SetLockFileSystem(std::make_unique<ZazOSFileSystem>());
  Services.SetOSFileSystem(&Files);
  Services.SetStationId(1);
  Services.SetStationName(u"bench");
}

bool createTables(const fs::path& Dir) {
  ZazOSFileSystem files;
  TVuvServices services(1);
  configure(services, Dir, files);
  GetPageManager()->RegisterClient(1, kCacheKB);
  bool ok = true;
  for (int i = 1; i <= kTables && ok; ++i) {
    TVuvBaseTable t(&services);
    t.SetFileName(tableName(i) + u".tdbt");
    t.SetCapacity(kRecords);
    ok = t.AddColumn(u"_XXX", 9, 1, 0, u"", u"") == 0 && t.AddColumn(u"Nev", 1, 60, 0, u"", u"") == 0 &&
         t.AddColumn(u"Datum", 6, 0, 0, u"", u"") == 0 && t.AddColumn(u"Megjegyzes", 7, 0, 0, u"", u"") == 0 &&
         t.AddColumn(u"Szam", 16, 0, 0, u"", u"") == 0;
    if (ok && i > 1) ok = t.AddColumn(u"Elozo", 10, 4, 0, tableName(i - 1), u"") == 0;
    ok = ok && t.NewFile(services.DataFileSystem(), nullptr, nullptr, nullptr) == 0;
  }
  // A first open builds the system indexes; the records are written through the tables.
  TVuvCatalog catalog(&services);
  catalog.Open();
  for (int i = 1; i <= kTables && ok; ++i) {
    const TVuvRltnIdx idx = catalog.TryOpenTable(tableName(i), u"", 15, true, false);
    ok = idx > 0;
    if (!ok) break;
    TVuvRelation* r = catalog.GetRelation(idx);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()), 0);
    ok = r->BeginWrite(true) == 0;
    for (int n = 1; n <= kRecords && ok; ++n) {
      r->InitRecord(rec.data(), false);
      r->SetAsStringW(rec.data(), 2, u"Ügyfél " + IntToStr(n), false);
      r->SetInt32(rec.data(), 5, n, false);
      TVuvBlobDataList blobs;
      ok = r->AppendRecord(rec.data(), blobs) > 0;
    }
    r->EndWrite();
  }
  catalog.Close();
  GetPageManager()->UnregisterClient(1, kCacheKB);
  return ok;
}

bool createSqlite(const fs::path& File) {
  sqlite3* db = peer::openMatched(File, kCacheKB);
  peer::exec(db, "BEGIN");
  for (int i = 1; i <= kTables; ++i) {
    const std::string t = "Tabla" + std::to_string(i);
    std::string sql = "CREATE TABLE " + t +
                      "(id INTEGER PRIMARY KEY, nev TEXT, datum INTEGER, megjegyzes TEXT, szam INTEGER" +
                      (i > 1 ? ", elozo INTEGER" : "") + ")";
    peer::exec(db, sql.c_str());
    if (i > 1) peer::exec(db, ("CREATE INDEX " + t + "_elozo ON " + t + "(elozo)").c_str());
    for (int n = 1; n <= kRecords; ++n)
      peer::exec(db, ("INSERT INTO " + t + "(nev, szam) VALUES('Ugyfel " + std::to_string(n) + "', " +
                      std::to_string(n) + ")").c_str());
  }
  peer::exec(db, "COMMIT");
  return sqlite3_close(db) == SQLITE_OK;
}

Run runOurs(const fs::path& Dir) {
  Run r;
  ZazOSFileSystem files;
  TVuvServices services(1);
  configure(services, Dir, files);
  TVuvCatalog catalog(&services);
  const auto t0 = std::chrono::steady_clock::now();
  catalog.Open();
  for (int i = 1; i <= kTables; ++i)
    if (catalog.TryOpenTable(tableName(i), u"", 15, true, false) <= 0) r.ok = false;
  r.open = peer::seconds(t0) * 1000;
  if (catalog.RelationCount() != kTables) r.ok = false;
  const auto t1 = std::chrono::steady_clock::now();
  catalog.Close();
  r.close = peer::seconds(t1) * 1000;
  return r;
}

Run runSqlite(const fs::path& File) {
  Run r;
  const auto t0 = std::chrono::steady_clock::now();
  sqlite3* db = peer::openMatched(File, kCacheKB);
  std::vector<sqlite3_stmt*> statements;
  for (int i = 1; i <= kTables; ++i) {
    sqlite3_stmt* st = peer::prepare(db, ("SELECT * FROM Tabla" + std::to_string(i)).c_str());
    if (!st || sqlite3_step(st) != SQLITE_ROW) r.ok = false;
    statements.push_back(st);
  }
  r.open = peer::seconds(t0) * 1000;
  const auto t1 = std::chrono::steady_clock::now();
  for (sqlite3_stmt* st : statements) sqlite3_finalize(st);
  if (sqlite3_close(db) != SQLITE_OK) r.ok = false;
  r.close = peer::seconds(t1) * 1000;
  return r;
}

void BM_CatalogOpenDatabase(benchmark::State& state) {
  const peer::ScratchDir dir("catalog_bench");
  if (!createTables(dir.path) || !createSqlite(dir.path / "peer.db")) {
    state.SkipWithError("the database could not be made");
    return;
  }
  peer::Pairs pairs;
  for (auto _ : state) {
    Run ours, theirs;
    peer::runPair(pairs, [&] { ours = runOurs(dir.path); }, [&] { theirs = runSqlite(dir.path / "peer.db"); });
    if (!ours.ok || !theirs.ok) {
      state.SkipWithError("a run failed");
      break;
    }
    pairs.add("open_ms", ours.open, theirs.open);
    pairs.add("close_ms", ours.close, theirs.close);
    pairs.next();
  }
  pairs.report(state);
}

BENCHMARK(BM_CatalogOpenDatabase)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
