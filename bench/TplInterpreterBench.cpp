// The procedural language's machine beside SQLite in the same run: a counting loop of 10^7
// steps summing its counter (ours: a compiled procedure started and run; SQLite: a recursive
// common table expression summing 1..10^7), and a condition over 10^5 record buffers (ours:
// a procedural condition of a table evaluated on each buffer; SQLite: a prepared
// SELECT count(*) with the same condition over the same rows held in its cache, in one read
// transaction). Both figures, their ratio (ours / SQLite) and our allocations per evaluated
// record are reported; the side that runs first alternates. The condition is also timed
// through the interpreter's general path alone (condition_general_s), beside the run from
// its decoded form.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/AllocationCount.h"
#include "bench/PeerRun.h"
#include "engine/query/QueryLanguages.h"
#include "engine/query/TplCompiler.h"
#include "engine/query/TplInterpreter.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/RtlString.h"

namespace {

namespace fs = std::filesystem;

// Times two workloads, each against a peer statement that must give the same answer before a pair
// of timings is recorded. For the loop, a procedure is compiled once and restarted for each
// measurement. For the condition, a session, a database and a table are made only to obtain a
// record layout and a prepared condition; the records themselves stay in one memory block and are
// never inserted into the table. The same value functions fill that block and the SQLite table, so
// the two counts can be compared.
constexpr std::int64_t kLoopSteps = 10000000;
constexpr int kRecords = 100000;
constexpr std::int32_t kCacheKB = 64 * 1024;

// ---- The counting loop ---------------------------------------------------------------------------

class OurLoop {
 public:
  OurLoop() {
    query::RegisterQueryLanguages();
    TTplUnitList units{{u"bench.prg", String(), String(),
                        u"procedure Sum;\nvardef i, s: integer;\n"
                        u"for i := 1 to " + rtl::fromUtf8(std::to_string(kLoopSteps)) +
                            u" do s := s + i; next;\nendproc;\n",
                        false}};
    TTplCompiler compiler(&environment_);
    compiler.Compile(units, String(), &environment_, &program_);
  }
  // Runs the compiled procedure from its start and then reads its result out of the program's own
  // variable. Each start has to begin with s at zero, or the second run would return a larger sum
  // and fail the caller's check.
  std::int64_t run() {
    interpreter_.StartProcedure(u"Sum", &context_, &program_, u"bench");
    interpreter_.Run(tdmRun);
    // Local variables are numbered from 0 in order of declaration: i is 0 and s is 1. Changing the
    // vardef line in the source text means changing this index.
    TTplVariable* s = program_.GetModule(0)->GetProcedure(0)->GetLocalVariable(1);
    return s->FDataType->GetInteger(s->FDataValue);
  }

 private:
  TTplDbEnvironment environment_{GetBuiltInLibrary(), nullptr};
  TTplContext context_{GetBuiltInLibrary(), nullptr};
  TTPlProgram program_;
  TTplInterpreter interpreter_;
};

std::int64_t peerLoop(sqlite3* Db, sqlite3_stmt* Sum) {
  // Stays -1 if no row arrives, which can never equal the expected sum, so a failed step shows up
  // as a difference.
  std::int64_t total = -1;
  if (sqlite3_step(Sum) == SQLITE_ROW) total = sqlite3_column_int64(Sum, 0);
  sqlite3_reset(Sum);
  (void)Db;
  return total;
}

void BM_TplCountingLoop(benchmark::State& State) {
  OurLoop ours;
  peer::ScratchDir dir("tplloop");
  sqlite3* db = peer::openMatched(dir.path / "peer.db", kCacheKB);
  sqlite3_stmt* sum = peer::prepare(
      db, ("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " + std::to_string(kLoopSteps) +
           ") SELECT sum(i) FROM c").c_str());
  // Gauss's formula gives 50,000,005,000,000, which needs 64 bits; the product before halving,
  // about 10^14, fits as well.
  const std::int64_t expected = kLoopSteps * (kLoopSteps + 1) / 2;
  peer::Pairs pairs;
  for (auto _ : State) {
    double oursSeconds = 0, peerSeconds = 0;
    std::int64_t oursSum = 0, peerSum = 0;
    peer::timePair(pairs, oursSeconds, peerSeconds,
                   [&] { oursSum = ours.run(); },
                   [&] { peerSum = peerLoop(db, sum); });
    // SkipWithError only marks the run as failed and does not leave the loop, so the break is
    // needed; the wrong pair is not added.
    if (oursSum != expected || peerSum != expected) {
      State.SkipWithError("the sums differ");
      break;
    }
    pairs.add("loop_s", oursSeconds, peerSeconds);
    pairs.next();
  }
  pairs.report(State);
  // The statement goes before the connection: sqlite3_close refuses to close while a prepared
  // statement remains.
  sqlite3_finalize(sum);
  sqlite3_close(db);
}
BENCHMARK(BM_TplCountingLoop)->Unit(benchmark::kMillisecond)->Iterations(4);

// ---- The condition over record buffers ------------------------------------------------------------

constexpr const char16_t* kCondition = u"A * 2 + B > 100 and C <> 'x'";
constexpr const char* kPeerCount = "SELECT count(*) FROM t WHERE a * 2 + b > 100 AND c <> 'x'";

// Record 26 gives A = 182 % 61 = 60, B = 338 % 37 = 5 and C = "y2"; 60 * 2 + 5 = 125 is over 100
// and C is not "x", so it is counted. Record 10 has C = "x" and is not.
int valueA(int I) { return (I * 7) % 61; }
int valueB(int I) { return (I * 13) % 37; }
std::string valueC(int I) { return I % 5 == 0 ? "x" : "y" + std::to_string(I % 3); }

// Owns the session, the record buffers and the prepared condition. The constructor stops at the
// first failed stage and leaves ok() false, so callers must check ok() before count() or
// setDecoded().
class OurCondition {
 public:
  explicit OurCondition(const fs::path& Dir) {
    query::RegisterQueryLanguages();
    std::unique_ptr<TVuvSession> owned = std::make_unique<TVuvLocalSession>();
    // The typed pointer is taken before AddSession, which receives the owning pointer by reference
    // and may empty it. From here on session_ does not own; the destructor removes the session
    // through its handle.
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
    TVuvServices* services = session_->Services();
    {
      // This object only creates the table file. It is closed and destroyed before the catalog
      // opens the same table below.
      TVuvBaseTable t(services);
      t.SetFileName(u"Felt.tdbt");
      t.SetLevel(6);
      // The order of the columns fixes the numbers 1, 2 and 3 used when the buffers are filled.
      ok_ = t.AddColumn(u"A", 16, 0, 0, u"", u"") == 0 && t.AddColumn(u"B", 16, 0, 0, u"", u"") == 0 &&
            t.AddColumn(u"C", 1, 10, 0, u"", u"") == 0 &&
            t.NewFile(services->DataFileSystem(), nullptr, nullptr, nullptr) == 0;
      t.Close();
    }
    idx_ = session_->Catalog()->OpenTable(u"Felt", u"", 15, true, false, false);
    ok_ = ok_ && idx_ > 0;
    if (!ok_) return;
    auto* table = dynamic_cast<TVuvBaseTable*>(session_->Catalog()->GetRelation(idx_));
    const std::size_t size = static_cast<std::size_t>(table->RecordSize());
    // One block holds all the records; record i starts at i * size, and count() uses the same
    // arithmetic.
    records_.resize(size * kRecords);
    for (int i = 0; i < kRecords; ++i) {
      std::uint8_t* rec = records_.data() + size * static_cast<std::size_t>(i);
      table->InitRecord(rec, false);
      table->SetInt32(rec, 1, valueA(i), false);
      table->SetInt32(rec, 2, valueB(i), false);
      table->SetAsStringA(rec, 3, valueC(i), false);
    }
    recordSize_ = size;
    condition_ = services->CreateCondition(u"@" + String(kCondition), 6);
    try {
      condition_->Prepare(MakeRltnIdxSet(idx_), idx_, 0);
    } catch (const EVuvEngine&) {
      ok_ = false;
    }
    // Confirms which language the condition was prepared in, since otherwise the timing could
    // belong to a different evaluator.
    ok_ = ok_ && condition_->Syntax() == tesRezivUZ;
  }
  ~OurCondition() {
    // Released by hand because members are destroyed only after this body has run, when the
    // session whose services created the condition would already be gone.
    condition_.reset();
    if (session_) session_->CloseDb();
    if (handle_ > 0) SessionList().DeleteSession(handle_);
  }
  bool ok() const { return ok_; }
  // True: conditions run from their decoded form where they can; false: the general path.
  void setDecoded(bool Value) { session_->Interpreter()->SetDecodedRuns(Value); }
  std::int64_t count() {
    std::int64_t n = 0;
    const long before = benchalloc::allocations;
    // Counting is on only around the loop, and the difference from the earlier total leaves out
    // whatever was counted before. Each call overwrites the previous figure.
    benchalloc::counting = true;
    for (int i = 0; i < kRecords; ++i)
      if (condition_->Evaluate(idx_, records_.data() + recordSize_ * static_cast<std::size_t>(i))) ++n;
    benchalloc::counting = false;
    allocations_ = benchalloc::allocations - before;
    return n;
  }
  long allocations() const { return allocations_; }

 private:
  TVuvLocalSession* session_ = nullptr;
  std::int16_t handle_ = 0;
  TVuvRltnIdx idx_ = 0;
  std::vector<std::uint8_t> records_;
  std::size_t recordSize_ = 0;
  std::unique_ptr<TVuvCondition> condition_;
  long allocations_ = 0;
  bool ok_ = false;
};

void BM_TplConditionOverRecords(benchmark::State& State) {
  peer::ScratchDir dir("tplcond");
  // Declared after dir and so destroyed before it: the session closes its database while the
  // scratch directory object still exists.
  OurCondition ours(dir.path);
  if (!ours.ok()) {
    State.SkipWithError("our table could not be made");
    return;
  }
  sqlite3* db = peer::openMatched(dir.path / "peer.db", kCacheKB);
  peer::exec(db, "CREATE TABLE t(a INTEGER, b INTEGER, c TEXT)");
  peer::exec(db, "BEGIN");
  sqlite3_stmt* ins = peer::prepare(db, "INSERT INTO t VALUES(?, ?, ?)");
  for (int i = 0; i < kRecords; ++i) {
    const std::string c = valueC(i);
    sqlite3_bind_int(ins, 1, valueA(i));
    sqlite3_bind_int(ins, 2, valueB(i));
    // SQLITE_TRANSIENT makes SQLite take its own copy of the text, as c lives for one pass only.
    sqlite3_bind_text(ins, 3, c.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  peer::exec(db, "COMMIT");
  sqlite3_stmt* count = peer::prepare(db, kPeerCount);
  // Warm both: the rows in SQLite's cache, our machines and buffers.
  sqlite3_step(count);
  sqlite3_reset(count);
  ours.count();
  // One open transaction spans all the iterations, so the counts do not each start and end their
  // own.
  peer::exec(db, "BEGIN");
  peer::Pairs pairs;
  for (auto _ : State) {
    double oursSeconds = 0, peerSeconds = 0, generalSeconds = 0;
    std::int64_t oursCount = 0, peerCount = -1, generalCount = 0;
    // Our interpreter's general path alone, for the figure before decoding.
    {
      // Timed outside the pair. The decoded form is switched back on before the pair runs, so
      // condition_s measures that form.
      ours.setDecoded(false);
      const auto start = std::chrono::steady_clock::now();
      generalCount = ours.count();
      generalSeconds = peer::seconds(start);
      ours.setDecoded(true);
    }
    peer::runPair(
        pairs,
        [&] {
          const auto start = std::chrono::steady_clock::now();
          oursCount = ours.count();
          oursSeconds = peer::seconds(start);
        },
        [&] {
          const auto start = std::chrono::steady_clock::now();
          if (sqlite3_step(count) == SQLITE_ROW) peerCount = sqlite3_column_int64(count, 0);
          sqlite3_reset(count);
          peerSeconds = peer::seconds(start);
        });
    if (oursCount != peerCount || generalCount != peerCount) {
      State.SkipWithError("the counts differ");
      break;
    }
    pairs.add("condition_s", oursSeconds, peerSeconds);
    pairs.add("condition_general_s", generalSeconds, peerSeconds);
    pairs.next();
  }
  peer::exec(db, "COMMIT");
  pairs.report(State);
  // Comes from the latest count(), which is the decoded run of the pair, not the general one;
  // 100,000 allocations there would be reported as 1.
  State.counters["allocations_per_record"] = static_cast<double>(ours.allocations()) / kRecords;
  sqlite3_finalize(count);
  sqlite3_close(db);
}
BENCHMARK(BM_TplConditionOverRecords)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
