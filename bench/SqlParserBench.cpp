// Setting up a filter, the parse: the three filters the program sets on its tables, each parsed
// into its condition tree, beside SQLite preparing the matching SELECT (sqlite3_prepare_v2 and
// finalize) on a table of the same columns. Each pair of runs parses every filter 1,000 times
// on each side; the side that runs first alternates. Counters: parse (ours, seconds per
// filter), sqlite_parse, parse_ratio (ours / SQLite).

#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/PeerRun.h"
#include "engine/query/QueryLanguages.h"
#include "engine/query/VuvExpression.h"
#include "engine/query/VuvSqlParser.h"

namespace {

// The benchmarks run in a process like any other: the query layer is registered once.
[[maybe_unused]] const bool kRegistered = (query::RegisterQueryLanguages(), true);

constexpr int kRounds = 1000;

struct Filter {
  const char16_t* ours;
  const char* sqlite;
};

const Filter kFilters[] = {
    {u"ISZ = 'I-3/2024'", "SELECT * FROM t WHERE ISZ = 'I-3/2024'"},
    {u"\"DAT\" = '06.05.2024' and OK <> 'true'", "SELECT * FROM t WHERE \"DAT\" = '06.05.2024' and OK <> 'true'"},
    {u"TIP <> '' and CTIP > 1", "SELECT * FROM t WHERE TIP <> '' and CTIP > 1"},
};

void BM_FilterParseBesideSqlitePrepare(benchmark::State& State) {
  const peer::ScratchDir dir("sql_parser_bench");
  sqlite3* db = peer::openMatched(dir.path / "peer.db", 2048);
  peer::exec(db, "CREATE TABLE t(ISZ TEXT, DAT TEXT, OK INTEGER, TIP TEXT, CTIP INTEGER)");
  peer::Pairs pairs;
  std::size_t nodes = 0;
  for (auto _ : State) {
    double ours = 0, theirs = 0;
    peer::runPair(
        pairs,
        [&] {
          const auto t0 = std::chrono::steady_clock::now();
          for (int i = 0; i < kRounds; ++i)
            for (const Filter& f : kFilters) {
              TSqlParser p;
              p.SetStatementText(f.ours);
              auto c = p.ParseCondition(nullptr);
              p.ParseFilterEnd();
              nodes += c != nullptr;
            }
          ours = peer::seconds(t0);
        },
        [&] {
          const auto t0 = std::chrono::steady_clock::now();
          for (int i = 0; i < kRounds; ++i)
            for (const Filter& f : kFilters) {
              sqlite3_stmt* st = peer::prepare(db, f.sqlite);
              nodes += st != nullptr;
              sqlite3_finalize(st);
            }
          theirs = peer::seconds(t0);
        });
    const double per = kRounds * static_cast<double>(std::size(kFilters));
    pairs.add("parse", ours / per, theirs / per);
    pairs.next();
  }
  benchmark::DoNotOptimize(nodes);
  pairs.report(State);
  sqlite3_close(db);
}
BENCHMARK(BM_FilterParseBesideSqlitePrepare)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
