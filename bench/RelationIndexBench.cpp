// Building a relation's index file from all its records: 10^6 records of an in-memory
// relation, an index on a string column and one on an integer column, beside SQLite's
// CREATE INDEX over a table holding the same rows, measured in the same run. Counters give
// the median seconds of both sides, their ratio (ours / SQLite) and items per second
// (see PeerRun.h).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/PeerRun.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "platform/rtl/CodePages.h"
#include "tests/support/TestRelation.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRecords = 1000000;
constexpr std::int64_t kCacheKB = 256 * 1024;

struct Row {
  AnsiString name;
  std::int32_t qty;
};

// Names of 8 to 20 letters and quantities, both with repeats.
const std::vector<Row>& rows() {
  static const std::vector<Row> data = [] {
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> len(8, 20), letter(0, 25), qty(0, 999999);
    std::vector<Row> v(kRecords);
    for (auto& r : v) {
      for (int n = len(rng); n > 0; --n) r.name.push_back(static_cast<char>('a' + letter(rng)));
      r.qty = qty(rng);
    }
    return v;
  }();
  return data;
}

// Our side: a level-6 relation whose records are the rows; index files in Dir.
struct Ours {
  ZazOSFileSystem fsys;
  TVuvPageManager manager;
  TVuvServices services{1};
  std::unique_ptr<tabletest::TestRelation> rel;

  explicit Ours(const fs::path& Dir) {
    fsys.SetBaseDirectory(rtl::fromUtf8(Dir.string()));
    manager.RegisterClient(1, static_cast<std::int32_t>(kCacheKB));
    rel = std::make_unique<tabletest::TestRelation>(&services, 6, u"Rows.tdbt");
    rel->addColumn(TVuvColumnDef::CreateStringColumnDef(
        u"Name", TVuvDataType::GetStringType(ctString, false, 24, u"ZuzudEV", 6), 0, String()));
    rel->addColumn(u"Qty", TVuvDataType::GetDataType(ctInteger, false, 6), 0);
    rel->useIndexStorage(&manager, &fsys, 1, String());
    rel->openOver();
    rel->records().reserve(kRecords);
    for (const Row& r : rows()) {
      auto b = rel->newBuffer();
      rel->SetAnsiString(b.data(), 1, r.name, false);
      rel->SetInt32(b.data(), 2, r.qty, false);
      rel->append(b);
    }
  }
  // Seconds to build the index; the index is dropped again afterwards.
  double build(const char16_t* Column, std::int32_t& PageSize) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::int16_t no = rel->CreateIndex(u"Ix", Column, false, 0, nullptr);
    const double s = peer::seconds(t0);
    if (no < 0) throw std::runtime_error("index build failed");
    rel->CheckIndexOpen(no, true);
    PageSize = rel->GetIndexFile(no)->Storage()->PageSize();
    rel->DropIndex(no);
    return s;
  }
};

// The peer: the same rows in a table, the same page size and cache, no journal and no sync
// (our build neither journals nor syncs); CREATE INDEX builds and writes the index tree.
struct Peer {
  sqlite3* db = nullptr;
  explicit Peer(const fs::path& File) {
    db = peer::openMatched(File, kCacheKB);
    peer::exec(db, "CREATE TABLE t(name TEXT NOT NULL, qty INTEGER NOT NULL)");
    sqlite3_stmt* ins = peer::prepare(db, "INSERT INTO t VALUES(?, ?)");
    peer::exec(db, "BEGIN");
    for (const Row& r : rows()) {
      sqlite3_bind_text(ins, 1, r.name.data(), static_cast<int>(r.name.size()), SQLITE_STATIC);
      sqlite3_bind_int(ins, 2, r.qty);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    peer::exec(db, "COMMIT");
    sqlite3_finalize(ins);
  }
  ~Peer() { sqlite3_close(db); }
  double build(const char* Column) {
    const std::string create = std::string("CREATE INDEX ix ON t(") + Column + ")";
    const auto t0 = std::chrono::steady_clock::now();
    peer::exec(db, create.c_str());
    const double s = peer::seconds(t0);
    peer::exec(db, "DROP INDEX ix");
    return s;
  }
};

void BM_RelationIndexBuild(benchmark::State& state, const char16_t* OurColumn, const char* PeerColumn) {
  const peer::ScratchDir dir("relation_index_bench");
  Ours ours(dir.path);
  Peer sqlite(dir.path / "peer.db");
  peer::Pairs pairs;
  std::int32_t pageSize = 0;
  for (auto _ : state) {
    double o = 0, p = 0;
    peer::runPair(pairs, [&] { o = ours.build(OurColumn, pageSize); }, [&] { p = sqlite.build(PeerColumn); });
    pairs.add("build_s", o, p);
    pairs.add("items_per_s", kRecords / o, kRecords / p);
    pairs.next();
  }
  pairs.report(state);
  state.counters["page_size"] = pageSize;
}

BENCHMARK_CAPTURE(BM_RelationIndexBuild, string_key, u"Name", "name")->Iterations(5)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_RelationIndexBuild, integer_key, u"Qty", "qty")->Iterations(5)->Unit(benchmark::kSecond);

}  // namespace
