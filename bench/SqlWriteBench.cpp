// INSERT INTO Irat (N, X, F[, NEV]) VALUES (:n, :x, :f[, :nev]) for 10^5 rows, driven as the
// write command drives it: the tree prepared once, then per row the parameters set, a record
// appended through the table's accessor, the assignment executed and the record posted, all
// under one write lock. Beside it SQLite's prepared INSERT with the same parameters in one
// transaction, over the same page size and cache, no journal and no sync. Both tables must
// hold every row afterwards. The allocations per row on our side are counted too, those of the
// assignments apart.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/AllocationCount.h"
#include "bench/PeerRun.h"
#include "engine/query/TplBase.h"
#include "engine/query/VuvSqlCommand.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvAccessorSet.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "platform/rtl/RtlString.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 100000;
constexpr std::int32_t kCacheKB = 64 * 1024;

// 7919 and 100003 share no factor, so X differs for every row below 100003 and arrives in
// scrambled order: row 12 gives 95028, row 13 gives 102947 % 100003 = 2944.
std::int64_t xOf(int I) { return (static_cast<std::int64_t>(I) * 7919) % 100003; }
// Multiples of a quarter are exact in binary, so no rounding enters: row 3 gives 0.75.
double fOf(int I) { return I * 0.25; }
// The names repeat every 1000 rows (row 1000 is "Partner 0" again), and the longest has 11
// characters, well inside the 30 given to NEV.
std::string nevOf(int I) { return "Partner " + std::to_string(I % 1000); }

// ---- Ours ------------------------------------------------------------------------------------

class OurInsert {
 public:
  // A step that fails while the table is made, opened or prepared clears ok_, so run() may be
  // called only after ok() returned true.
  OurInsert(const fs::path& Dir, bool WithText) : withText_(WithText) {
    services_.SetOSFileSystem(&files_);
    auto data = std::make_unique<ZazOSFileSystem>();
    data->SetBaseDirectory(rtl::fromUtf8(Dir.string()) + u"/");
    services_.SetDataFileSystem(std::move(data));
    services_.SetLockFileSystem(std::make_unique<ZazOSFileSystem>());
    services_.SetStationId(1);
    services_.SetStationName(u"bench");
    const String name = rtl::fromUtf8((Dir / "Irat.tdbt").string());
    {
      // The inner block closes and destroys this object before the catalog opens the same table.
      TVuvBaseTable t(&services_);
      t.SetFileName(name);
      t.SetCapacity(kRows);
      // Zero means success, and the chain stops at the first step that fails. NEV is created even
      // for the numbers-only run, so both variants write to the same table layout.
      ok_ = t.AddColumn(u"N", 16, 0, 0, u"", u"") == 0 && t.AddColumn(u"X", 20, 0, 0, u"", u"") == 0 &&
            t.AddColumn(u"F", 3, 0, 0, u"", u"") == 0 && t.AddColumn(u"NEV", 1, 30, 0, u"", u"") == 0 &&
            t.NewFile(&files_, nullptr, nullptr, nullptr) == 0;
      t.Close();
    }
    if (!ok_) {
      fail();
      return;
    }
    catalog_ = std::make_unique<TVuvCatalog>(&services_);
    catalog_->SetCacheSize(kCacheKB);
    catalog_->Open();
    // A positive result is the index by which run() gets both the relation and the accessor.
    rltn_ = catalog_->OpenTable(u"Irat", u"", 15, true, false, false);
    if (rltn_ <= 0) {
      fail();
      return;
    }
    // The context works on the catalog's own accessor set, and run() takes its accessor from the
    // same catalog. That is how the assignment meets the record appended there.
    context_ = std::make_unique<TTplContext>(nullptr, catalog_->AccessorSet());
    // INSERT INTO Irat (N, X, F[, NEV]) VALUES (:n, :x, :f[, :nev]), prepared once.
    insert_ = std::make_unique<TVuvSqlInsertCommand>(catalog_.get());
    insert_->SetTableName(u"Irat");
    // The two arrays run in parallel: entry c names a column and the parameter that fills it.
    // Without text the loop stops before the fourth pair.
    const char16_t* columns[] = {u"N", u"X", u"F", u"NEV"};
    const char16_t* params[] = {u"n", u"x", u"f", u"nev"};
    for (int c = 0; c < (withText_ ? 4 : 3); ++c) {
      // The order of adding matters, because run() fetches the variables by position: 0 is n, 1 is
      // x, 2 is f, 3 is nev.
      variables_.AddVariable(std::make_unique<TVuvSqlVariable>(params[c], nullptr));
      insert_->AddColumn(TVuvExpression::CreateFactor(TVuvSimpleFactor::CreateColumnReference(columns[c])));
      auto p = TVuvSimpleFactor::CreateParameter(params[c]);
      // The parameter gets the address of variables_, so the prepared tree sees the values run()
      // sets later. The list must therefore outlive insert_.
      p->SetVariables(&variables_);
      insert_->AddValue(TVuvExpression::CreateFactor(std::move(p)));
    }
    try {
      insert_->PreparePhase1(context_.get(), 0, {});
      insert_->PreparePhase2(context_.get(), 0, {});
    } catch (const EVuvEngine& e) {
      std::fprintf(stderr, "%s\n", rtl::toUtf8(e.Message()).c_str());
      ok_ = false;
    }
  }
  // Taken down in reverse of the set-up: the command was prepared with the context, and the
  // context was built on the catalog's accessor set. catalog_ is still null when making the table
  // failed.
  ~OurInsert() {
    insert_.reset();
    context_.reset();
    if (catalog_) catalog_->Close();
  }
  bool ok() const { return ok_; }

  // Inserts every row; the table's record count afterwards, -1 when a step failed.
  std::int64_t run() {
    TVuvRelation* r = catalog_->GetRelation(rltn_);
    TVuvAccessor* a = catalog_->GetAccessor(rltn_);
    TVuvSqlVariable* n = variables_.GetVariable(0);
    TVuvSqlVariable* x = variables_.GetVariable(1);
    TVuvSqlVariable* f = variables_.GetVariable(2);
    // Without text the list holds only three variables, so position 3 must not be asked for.
    TVuvSqlVariable* nev = withText_ ? variables_.GetVariable(3) : nullptr;
    if (r->BeginWrite(true) < 0) return -1;
    TVuvDataValue v;
    TVuvDataType::InitValue(v);
    std::int64_t failed = 0;
    benchalloc::allocations = 0;
    assignmentAllocations_ = 0;
    benchalloc::counting = true;
    try {
      for (int i = 0; i < kRows; ++i) {
        n->FDataType->SetInteger(v, i);
        n->SetValue(v, n->FDataType);
        x->FDataType->SetInteger(v, xOf(i));
        x->SetValue(v, x->FDataType);
        f->FDataType->SetDouble(v, fOf(i));
        f->SetValue(v, f->FDataType);
        if (nev != nullptr) {
          TVuvDataValue text;
          TVuvDataType::InitValue(text);
          nev->FDataType->SetAnsiString(text, nevOf(i));
          nev->SetValue(text, nev->FDataType);
          nev->FDataType->DoneValue(text);
        }
        // A failed append or post adds 1 and the loop goes on; any nonzero total turns the result
        // into -1.
        failed += a->Append() < 0;
        // Only the growth across the assignment is added: 40 before and 43 after adds 3.
        const long before = benchalloc::allocations;
        insert_->ExecuteAssignment();
        assignmentAllocations_ += benchalloc::allocations - before;
        failed += a->Post() < 0;
      }
    } catch (const EVuvEngine& e) {
      std::fprintf(stderr, "%s\n", rtl::toUtf8(e.Message()).c_str());
      failed = 1;
    }
    // Counting stops before EndWrite, so whatever giving back the lock allocates is left out. An
    // engine exception also ends up here, so the lock is released on that path too.
    benchalloc::counting = false;
    allocations_ = benchalloc::allocations;
    r->EndWrite();
    return failed == 0 ? r->RecordCount() : -1;
  }
  // Every allocation of the rows, and those of the assignments alone (the rest are the
  // accessor's and the table's).
  long allocations() const { return allocations_; }
  long assignmentAllocations() const { return assignmentAllocations_; }

 private:
  void fail() {
    std::fprintf(stderr, "%s\n", rtl::toUtf8(services_.LastErrorMsg()).c_str());
    ok_ = false;
  }

  bool withText_;
  ZazOSFileSystem files_;
  TVuvServices services_{1};
  std::unique_ptr<TVuvCatalog> catalog_;
  TVuvRltnIdx rltn_ = 0;
  std::unique_ptr<TTplContext> context_;
  TVuvSqlVariableList variables_;
  std::unique_ptr<TVuvSqlInsertCommand> insert_;
  long allocations_ = 0;
  long assignmentAllocations_ = 0;
  bool ok_ = true;
};

// ---- SQLite ----------------------------------------------------------------------------------

class PeerInsert {
 public:
  PeerInsert(const fs::path& File, bool WithText) : withText_(WithText) {
    db_ = peer::openMatched(File, kCacheKB);
    peer::exec(db_, "CREATE TABLE Irat(N INTEGER, X INTEGER, F REAL, NEV TEXT)");
    insert_ = peer::prepare(db_, withText_ ? "INSERT INTO Irat(N, X, F, NEV) VALUES(?, ?, ?, ?)"
                                           : "INSERT INTO Irat(N, X, F) VALUES(?, ?, ?)");
    count_ = peer::prepare(db_, "SELECT count(*) FROM Irat");
    ok_ = insert_ != nullptr && count_ != nullptr;
  }
  ~PeerInsert() {
    // SQLite refuses to close a connection with unfinalized statements, so both go first.
    // Finalizing a null statement does nothing, which covers a failed prepare.
    sqlite3_finalize(insert_);
    sqlite3_finalize(count_);
    sqlite3_close(db_);
  }
  bool ok() const { return ok_; }
  std::int64_t run() {
    peer::exec(db_, "BEGIN");
    bool good = true;
    for (int i = 0; i < kRows && good; ++i) {
      sqlite3_bind_int(insert_, 1, i);
      sqlite3_bind_int64(insert_, 2, xOf(i));
      sqlite3_bind_double(insert_, 3, fOf(i));
      if (withText_) {
        const std::string nev = nevOf(i);
        // SQLITE_TRANSIENT makes SQLite copy the text at once; nev is destroyed at the end of this
        // block, before the step reads it.
        sqlite3_bind_text(insert_, 4, nev.c_str(), -1, SQLITE_TRANSIENT);
      }
      good = sqlite3_step(insert_) == SQLITE_DONE;
      // A stepped statement must be reset before it takes new bindings for the next row.
      sqlite3_reset(insert_);
    }
    peer::exec(db_, "COMMIT");
    std::int64_t n = -1;
    if (good && sqlite3_step(count_) == SQLITE_ROW) n = sqlite3_column_int64(count_, 0);
    sqlite3_reset(count_);
    return n;
  }

 private:
  bool withText_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
  bool ok_ = true;
};

void BM_InsertParameterised(benchmark::State& state) {
  const bool withText = state.range(0) != 0;
  const peer::ScratchDir dir("sql_insert_bench");
  peer::Pairs pairs;
  double allocationsPerRow = 0, assignmentAllocationsPerRow = 0;
  for (auto _ : state) {
    // Both sides start from an empty table each round; setting up is not measured.
    state.PauseTiming();
    dir.renew();
    auto ours = std::make_unique<OurInsert>(dir.path, withText);
    auto sqlite = std::make_unique<PeerInsert>(dir.path / "irat.db", withText);
    state.ResumeTiming();
    if (!ours->ok() || !sqlite->ok()) {
      state.SkipWithError("setting up the tables failed");
      return;
    }
    double o = 0, p = 0;
    std::int64_t no = 0, np = 0;
    peer::timePair(pairs, o, p,
                   [&] { no = ours->run(); },
                   [&] { np = sqlite->run(); });
    // A failed run returns -1, so this one test catches both errors and missing rows.
    if (no != kRows || np != kRows) {
      state.SkipWithError(no != kRows ? "our side lost rows" : "the SQLite side lost rows");
      return;
    }
    // Overwritten each round, so the counters show the last round's figures.
    allocationsPerRow = static_cast<double>(ours->allocations()) / kRows;
    assignmentAllocationsPerRow = static_cast<double>(ours->assignmentAllocations()) / kRows;
    pairs.add("insert_s", o, p);
    pairs.next();
    state.PauseTiming();
    ours.reset();
    sqlite.reset();
    state.ResumeTiming();
  }
  pairs.report(state);
  // The rates read the seconds back from the counters, so pairs.report must run first; a missing
  // name would be created as 0. With 0.05 s the rate is 2,000,000 rows per second.
  state.counters["rows_per_s"] = kRows / state.counters["insert_s"];
  state.counters["sqlite_rows_per_s"] = kRows / state.counters["sqlite_insert_s"];
  state.counters["allocations_per_row"] = allocationsPerRow;
  state.counters["assignment_allocations_per_row"] = assignmentAllocationsPerRow;
}

// 0: numbers only; 1: with a text column.
BENCHMARK(BM_InsertParameterised)->Arg(0)->Arg(1)->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace
