// The write commands run through prepared statements, beside SQLite's prepared statements:
//   insert: INSERT INTO Irat (N, X, NEV) VALUES (:n, :x, :nev) executed 10^5 times, the
//     parameters set by value before each execution;
//   update: UPDATE Irat SET X = X + 1 WHERE N >= :lo AND N < :hi over 10^5 rows, hitting 10%;
//   delete: DELETE FROM Irat WHERE N >= :lo AND N < :hi over 10^5 rows, hitting 10%;
//   insert ... select: INSERT INTO Masolat SELECT N, X, NEV FROM Irat, copying 10^5 rows into a
//     table of the same columns without an index.
// Both tables hold the same rows and an index on N; SQLite runs each phase in one transaction
// with the same page size and cache, no journal and no sync. Our side holds the table's write
// lock around a phase, its counterpart of the one transaction (each execution still takes and
// gives back the statement's own lock). Both sides must report the same counts. The
// allocations per row of our side are counted too.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/AllocationCount.h"
#include "bench/PeerRun.h"
#include "engine/query/QueryLanguages.h"
#include "engine/query/VuvStatement.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/RtlString.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 100000;
constexpr std::int32_t kCacheKB = 64 * 1024;
// N runs through 0..100002 in a scrambled order; [kLow, kHigh) holds a tenth of the rows.
constexpr std::int64_t kLow = 45000, kHigh = 55000;

std::int64_t nOf(int I) { return (static_cast<std::int64_t>(I) * 7919) % 100003; }
std::int64_t xOf(int I) { return I * 3; }
std::string nevOf(int I) { return "Partner " + std::to_string(I % 1000); }

// ---- Ours ------------------------------------------------------------------------------------

class OurTable {
 public:
  explicit OurTable(const fs::path& Dir) {
    query::RegisterQueryLanguages();
    // A local session on a folder database: INSERT ... SELECT reads its source through a
    // table cursor of the session.
    std::unique_ptr<TVuvSession> owned = std::make_unique<TVuvLocalSession>();
    session_ = static_cast<TVuvLocalSession*>(owned.get());
    handle_ = SessionList().AddSession(owned);
    const String db = rtl::fromUtf8((Dir / "Adatbazis").string());
    ok_ = handle_ > 0 && session_->Initialize(handle_) == 0 &&
          session_->CreateDatabase(dbtDbDirectory, db, tmlUnmanaged, temNone, u"") == 0;
    if (!ok_) return;
    session_->Catalog()->SetLocation(db);
    session_->Catalog()->SetCacheSize(kCacheKB);
    ok_ = session_->OpenDb() == 0;
    if (!ok_) return;
    catalog_ = session_->Catalog();
    ok_ = makeTable(u"Irat", true) && makeTable(u"Masolat", false);
    if (!ok_) return;
    rltn_ = catalog_->OpenTable(u"Irat", u"", 15, true, false, false);
    copy_ = catalog_->OpenTable(u"Masolat", u"", 15, true, false, false);
    if (rltn_ <= 0 || copy_ <= 0) fail();
  }
  ~OurTable() {
    stmt_.reset();
    if (session_) session_->CloseDb();
    if (handle_ > 0) SessionList().DeleteSession(handle_);
  }
  bool ok() const { return ok_; }
  long allocations() const { return allocations_; }

  // Fills the table with every row directly through its accessor (not measured).
  bool fill() {
    TVuvRelation* r = catalog_->GetRelation(rltn_);
    TVuvAccessor* a = catalog_->GetAccessor(rltn_);
    if (r->BeginWrite(true) < 0) return false;
    bool good = true;
    for (int i = 0; i < kRows && good; ++i) {
      good = a->Append() == 0;
      a->WriteInt32(1, static_cast<std::int32_t>(nOf(i)), false);
      good = good && setBig(a, 2, xOf(i)) && a->SetAsStringA(3, nevOf(i), false) == 0 && a->Post() == 0;
    }
    // The filled pages go to the file before any phase starts, as SQLite's fill commits them:
    // otherwise the first write window of the measured phase would write the whole table.
    good = good && r->Flush(0) >= 0;
    r->EndWrite();
    return good && r->RecordCount() == kRows;
  }

  // Prepares the statement with its parameters declared; false when it does not prepare.
  bool prepare(const String& Text, const std::vector<std::pair<String, std::int8_t>>& Params) {
    stmt_ = std::make_unique<TVuvStatement>(catalog_);
    for (const auto& [name, type] : Params) stmt_->AddParameter(name, type, type == ctString ? 30 : 0);
    if (stmt_->SetText(Text) != 0 || stmt_->Prepare() != 0) {
      fail();
      return false;
    }
    return true;
  }

  // Executes the prepared INSERT once per row; the rows inserted, -1 when one failed.
  std::int64_t insertAll() {
    TVuvSqlVariable* n = stmt_->Parameters()->FindVariable(u"n");
    TVuvSqlVariable* x = stmt_->Parameters()->FindVariable(u"x");
    TVuvSqlVariable* nev = stmt_->Parameters()->FindVariable(u"nev");
    TVuvRelation* r = catalog_->GetRelation(rltn_);
    if (r->BeginWrite(true) < 0) return -1;
    TVuvDataValue nv, xv, sv;
    TVuvDataType::InitValue(nv);
    TVuvDataType::InitValue(xv);
    TVuvDataType::InitValue(sv);
    std::int64_t inserted = 0;
    bool good = true;
    benchalloc::allocations = 0;
    benchalloc::counting = true;
    for (int i = 0; i < kRows && good; ++i) {
      n->FDataType->SetInteger(nv, nOf(i));
      x->FDataType->SetInteger(xv, xOf(i));
      nev->FDataType->SetAnsiString(sv, nevOf(i));
      good = stmt_->SetParamValue(u"n", nv, n->FDataType) == 0 && stmt_->SetParamValue(u"x", xv, x->FDataType) == 0 &&
             stmt_->SetParamValue(u"nev", sv, nev->FDataType) == 0;
      const std::int32_t done = good ? stmt_->Execute() : -1;
      good = done == 1;
      inserted += done == 1;
    }
    benchalloc::counting = false;
    allocations_ = benchalloc::allocations;
    nev->FDataType->DoneValue(sv);
    r->EndWrite();
    return good ? inserted : -1;
  }

  // Executes the prepared statement once with :lo and :hi; its result.
  std::int64_t runRange() {
    TVuvSqlVariable* lo = stmt_->Parameters()->FindVariable(u"lo");
    TVuvSqlVariable* hi = stmt_->Parameters()->FindVariable(u"hi");
    TVuvDataValue v;
    TVuvDataType::InitValue(v);
    lo->FDataType->SetInteger(v, kLow);
    stmt_->SetParamValue(u"lo", v, lo->FDataType);
    hi->FDataType->SetInteger(v, kHigh);
    stmt_->SetParamValue(u"hi", v, hi->FDataType);
    TVuvRelation* r = catalog_->GetRelation(rltn_);
    if (r->BeginWrite(true) < 0) return -1;
    benchalloc::allocations = 0;
    benchalloc::counting = true;
    const std::int64_t result = stmt_->Execute();
    benchalloc::counting = false;
    allocations_ = benchalloc::allocations;
    r->EndWrite();
    if (result < 0) fail();
    return result;
  }
  std::int64_t recordCount() { return catalog_->GetRelation(rltn_)->RecordCount(); }
  std::int64_t copyCount() { return catalog_->GetRelation(copy_)->RecordCount(); }

  // Executes the prepared statement once, without parameters; its result.
  std::int64_t runOnce() {
    TVuvRelation* r = catalog_->GetRelation(copy_);
    if (r->BeginWrite(true) < 0) return -1;
    benchalloc::allocations = 0;
    benchalloc::counting = true;
    const std::int64_t result = stmt_->Execute();
    benchalloc::counting = false;
    allocations_ = benchalloc::allocations;
    r->EndWrite();
    if (result < 0) fail();
    return result;
  }

 private:
  bool makeTable(const String& Name, bool Indexed) {
    TVuvServices* services = session_->Services();
    TVuvBaseTable t(services);
    t.SetFileName(Name + u".tdbt");
    t.SetLevel(6);
    t.SetCapacity(kRows);
    bool good = t.AddColumn(u"N", 16, 0, 0, u"", u"") == 0 && t.AddColumn(u"X", 20, 0, 0, u"", u"") == 0 &&
                t.AddColumn(u"NEV", 1, 30, 0, u"", u"") == 0 &&
                t.NewFile(services->DataFileSystem(), nullptr, nullptr, nullptr) == 0;
    if (good && Indexed) good = t.CreateIndex(u"ByN", u"N", false, kRows, nullptr) >= 0;
    t.Close();
    return good;
  }
  static bool setBig(TVuvAccessor* A, std::int16_t Field, std::int64_t Value) {
    const TVuvDataType* t = A->GetDataType(Field);
    TVuvDataValue v;
    TVuvDataType::InitValue(v);
    t->SetInteger(v, Value);
    return A->SetValue(Field, v, t) >= 0;
  }
  void fail() {
    if (session_) std::fprintf(stderr, "%s\n", rtl::toUtf8(session_->Services()->LastErrorMsg()).c_str());
    ok_ = false;
  }

  TVuvLocalSession* session_ = nullptr;
  std::int16_t handle_ = 0;
  TVuvCatalog* catalog_ = nullptr;
  TVuvRltnIdx rltn_ = 0, copy_ = 0;
  std::unique_ptr<TVuvStatement> stmt_;
  long allocations_ = 0;
  bool ok_ = true;
};

// ---- SQLite ----------------------------------------------------------------------------------

class PeerTable {
 public:
  explicit PeerTable(const fs::path& File) {
    db_ = peer::openMatched(File, kCacheKB);
    peer::exec(db_, "CREATE TABLE Irat(N INTEGER, X INTEGER, NEV TEXT)");
    peer::exec(db_, "CREATE INDEX ByN ON Irat(N)");
    peer::exec(db_, "CREATE TABLE Masolat(N INTEGER, X INTEGER, NEV TEXT)");
    count_ = peer::prepare(db_, "SELECT count(*) FROM Irat");
  }
  ~PeerTable() {
    sqlite3_finalize(stmt_);
    sqlite3_finalize(count_);
    sqlite3_close(db_);
  }
  bool prepare(const char* Sql) {
    sqlite3_finalize(stmt_);
    stmt_ = peer::prepare(db_, Sql);
    return stmt_ != nullptr;
  }
  bool fill() {
    if (!prepare("INSERT INTO Irat(N, X, NEV) VALUES(?, ?, ?)")) return false;
    return insertAll() == kRows;
  }
  std::int64_t insertAll() {
    peer::exec(db_, "BEGIN");
    bool good = true;
    std::int64_t inserted = 0;
    for (int i = 0; i < kRows && good; ++i) {
      sqlite3_bind_int64(stmt_, 1, nOf(i));
      sqlite3_bind_int64(stmt_, 2, xOf(i));
      const std::string nev = nevOf(i);
      sqlite3_bind_text(stmt_, 3, nev.c_str(), -1, SQLITE_TRANSIENT);
      good = sqlite3_step(stmt_) == SQLITE_DONE;
      inserted += sqlite3_changes(db_);
      sqlite3_reset(stmt_);
    }
    peer::exec(db_, "COMMIT");
    return good ? inserted : -1;
  }
  std::int64_t runRange() {
    peer::exec(db_, "BEGIN");
    sqlite3_bind_int64(stmt_, 1, kLow);
    sqlite3_bind_int64(stmt_, 2, kHigh);
    const bool good = sqlite3_step(stmt_) == SQLITE_DONE;
    const std::int64_t changed = sqlite3_changes(db_);
    sqlite3_reset(stmt_);
    peer::exec(db_, "COMMIT");
    return good ? changed : -1;
  }
  std::int64_t runOnce() {
    peer::exec(db_, "BEGIN");
    const bool good = sqlite3_step(stmt_) == SQLITE_DONE;
    const std::int64_t changed = sqlite3_changes(db_);
    sqlite3_reset(stmt_);
    peer::exec(db_, "COMMIT");
    return good ? changed : -1;
  }
  std::int64_t recordCount() {
    std::int64_t n = -1;
    if (sqlite3_step(count_) == SQLITE_ROW) n = sqlite3_column_int64(count_, 0);
    sqlite3_reset(count_);
    return n;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
};

enum Phase { kInsert = 0, kUpdate = 1, kDelete = 2, kInsertSelect = 3 };

void BM_WriteStatement(benchmark::State& state) {
  const Phase phase = static_cast<Phase>(state.range(0));
  const peer::ScratchDir dir("sql_write_command_bench");
  peer::Pairs pairs;
  double allocationsPerRow = 0;
  const char* name = phase == kInsert   ? "insert_s"
                     : phase == kUpdate ? "update_s"
                     : phase == kDelete ? "delete_s"
                                        : "insert_select_s";
  for (auto _ : state) {
    // Both sides start from the same table each round; setting up is not measured.
    state.PauseTiming();
    dir.renew();
    auto ours = std::make_unique<OurTable>(dir.path);
    auto sqlite = std::make_unique<PeerTable>(dir.path / "irat.db");
    bool ready = ours->ok();
    if (ready && phase != kInsert) ready = ours->fill() && sqlite->fill();
    switch (phase) {
      case kInsert:
        ready = ready &&
                ours->prepare(u"INSERT INTO Irat (N, X, NEV) VALUES (:n, :x, :nev)",
                              {{u"n", ctInteger}, {u"x", ctBigInt}, {u"nev", ctString}}) &&
                sqlite->prepare("INSERT INTO Irat(N, X, NEV) VALUES(?, ?, ?)");
        break;
      case kUpdate:
        ready = ready &&
                ours->prepare(u"UPDATE Irat SET X = X + 1 WHERE N >= :lo AND N < :hi",
                              {{u"lo", ctInteger}, {u"hi", ctInteger}}) &&
                sqlite->prepare("UPDATE Irat SET X = X + 1 WHERE N >= ? AND N < ?");
        break;
      case kDelete:
        ready = ready &&
                ours->prepare(u"DELETE FROM Irat WHERE N >= :lo AND N < :hi", {{u"lo", ctInteger}, {u"hi", ctInteger}}) &&
                sqlite->prepare("DELETE FROM Irat WHERE N >= ? AND N < ?");
        break;
      case kInsertSelect:
        ready = ready && ours->prepare(u"INSERT INTO Masolat SELECT N, X, NEV FROM Irat", {}) &&
                sqlite->prepare("INSERT INTO Masolat SELECT N, X, NEV FROM Irat");
        break;
    }
    state.ResumeTiming();
    if (!ready) {
      state.SkipWithError("setting up the tables failed");
      return;
    }
    double o = 0, p = 0;
    std::int64_t no = 0, np = 0;
    peer::timePair(pairs, o, p,
                   [&] { no = phase == kInsert ? ours->insertAll() : phase == kInsertSelect ? ours->runOnce() : ours->runRange(); },
                   [&] { np = phase == kInsert ? sqlite->insertAll() : phase == kInsertSelect ? sqlite->runOnce() : sqlite->runRange(); });
    if (no != np || no <= 0 || ours->recordCount() != sqlite->recordCount()) {
      state.SkipWithError("the two sides disagree");
      return;
    }
    allocationsPerRow = static_cast<double>(ours->allocations()) / static_cast<double>(no);
    state.counters["rows"] = static_cast<double>(no);
    pairs.add(name, o, p);
    pairs.next();
    state.PauseTiming();
    ours.reset();
    sqlite.reset();
    state.ResumeTiming();
  }
  pairs.report(state);
  state.counters["allocations_per_row"] = allocationsPerRow;
}

// 0: INSERT ... VALUES 10^5 times; 1: UPDATE of 10%; 2: DELETE of 10%; 3: INSERT ... SELECT of
// 10^5 rows.
BENCHMARK(BM_WriteStatement)
    ->Arg(kInsert)
    ->Arg(kUpdate)
    ->Arg(kDelete)
    ->Arg(kInsertSelect)
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);

}  // namespace
