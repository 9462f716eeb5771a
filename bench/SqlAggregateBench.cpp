// Aggregates over a table of 10^5 records: COUNT(ISZ), SUM(N), AVG(N), MAX(SZOV),
// SUM(CASE WHEN OK = 'true' THEN 1 ELSE 0 END) and MAX(UPPER(SUBSTRING(SZOV FROM 2 FOR 5)))
// computed by an accessor walk that tells every function node each record (as the grouping
// does), beside SQLite's prepared SELECT of the same aggregates over the same rows. Both sides
// read under one read lock (one read transaction), with the same page size and cache, no
// journal and no sync; the side that runs first alternates.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/AllocationCount.h"
#include "bench/PeerRun.h"
#include "engine/query/TplBase.h"
#include "engine/query/VuvExpression.h"
#include "engine/query/VuvSqlCommand.h"
#include "engine/storage/VuvPageMan.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvAccessorSet.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "platform/rtl/RtlString.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRecords = 100000;
// In kilobytes, so 65,536 KB or 64 MB. The same figure goes to our page manager, when registering
// and when unregistering, and to SQLite; change it here and the two sides stay matched.
constexpr std::int32_t kCacheKB = 64 * 1024;

// Column numbers of the table (after the record id).
constexpr std::int16_t kIsz = 2, kN = 3, kSzov = 4, kOk = 5;

// Record i: ISZ null on every tenth record, N = i mod 1000, SZOV a text that varies, OK on
// every third record.
std::string iszOf(int I) { return "IKT/" + std::to_string(I); }
// 7919 and 100003 share no factor and there are fewer than 100003 records, so no two records get
// the same text: 1 gives "targy 7919 level" and 13 gives 102947 % 100003, "targy 2944 level". The
// largest product, 99999 * 7919, still fits in an int.
std::string szovOf(int I) { return "targy " + std::to_string((I * 7919) % 100003) + " level"; }

// What one run computed, in the same form for both sides. ok tells whether the run itself worked
// and is tested before the figures are trusted.
struct Result {
  std::int64_t count = 0, sum = 0, oks = 0;
  double avg = 0;
  std::string maxText, maxUpper;
  bool ok = true;
};

// The figures worked out from the row formulas, without either engine: count 90,000, sum
// 49,950,000 (100 cycles of 0 to 999), oks 33,334 and avg 499.5. The two texts stay empty, because
// they are compared between the two sides and not with this result.
Result expected() {
  Result r;
  for (int i = 0; i < kRecords; ++i) {
    if (i % 10 != 0) ++r.count;
    r.sum += i % 1000;
    if (i % 3 == 0) ++r.oks;
  }
  r.avg = static_cast<double>(r.sum) / kRecords;
  return r;
}

using Expr = std::unique_ptr<TVuvExpression>;

Expr col(const String& Name) { return TVuvExpression::CreateFactor(TVuvSimpleFactor::CreateColumnReference(Name)); }
Expr fnExpr(std::unique_ptr<TVuvFunction> F) { return TVuvExpression::CreateFactor(TVuvSimpleFactor::CreateFunction(std::move(F))); }
// Builds a function node whose arguments are added from left to right, so the order in the call is
// the order in the SQL function: text, start, length for the substring. The arguments are moved,
// since an Expr is a unique_ptr and can't be copied.
template <class... T>
Expr fn(TFunctionId Id, T... Args) {
  auto f = std::make_unique<TSqlStdFunction>(Id);
  (f->AddArgument(std::move(Args)), ...);
  return fnExpr(std::move(f));
}

// Picks the function nodes out of an expression tree as the traversal hands it node after node,
// nested functions included. The pointers are borrowed from the expressions, which have to live as
// long as the list is used.
class FunctionCollector : public TVuvSyntaxNodeVisitor {
 public:
  bool PerformOperation(TObject* Node) override {
    if (auto* f = dynamic_cast<TVuvFunction*>(Node)) functions.push_back(f);
    return true;
  }
  std::vector<TVuvFunction*> functions;
};

// ---- Ours ------------------------------------------------------------------------------------

class OurSide {
 public:
  // Sets up the services, creates the table file, opens it through a catalog, fills it and
  // prepares the six expressions. The first failure clears ok_ and the later steps are skipped or
  // cut short, so members such as context_ may still be null; ask ok() before calling run().
  explicit OurSide(const fs::path& Dir) {
    auto data = std::make_unique<ZazOSFileSystem>();
    data->SetBaseDirectory(rtl::fromUtf8(Dir.string()) + u"/");
    services_.SetDataFileSystem(std::move(data));
    services_.SetLockFileSystem(std::make_unique<ZazOSFileSystem>());
    services_.SetOSFileSystem(&files_);
    services_.SetStationId(1);
    services_.SetStationName(u"bench");
    GetPageManager()->RegisterClient(1, kCacheKB);
    {
      // The inner block destroys this table object before the catalog opens the same file below.
      TVuvBaseTable t(&services_);
      t.SetFileName(u"Aggr.tdbt");
      t.SetCapacity(kRecords);
      // The order of these calls fixes the column numbers: _XXX is 1, ISZ 2, N 3, SZOV 4 and OK 5,
      // which kIsz to kOk repeat. A column added in between would shift them. The file is created
      // last, and not at all if a column was refused.
      ok_ = t.AddColumn(u"_XXX", 9, 1, 0, u"", u"") == 0 && t.AddColumn(u"ISZ", 1, 20, 0x20, u"", u"") == 0 &&
            t.AddColumn(u"N", 16, 0, 0x20, u"", u"") == 0 && t.AddColumn(u"SZOV", 1, 40, 0x20, u"", u"") == 0 &&
            t.AddColumn(u"OK", 5, 0, 0x20, u"", u"") == 0 &&
            t.NewFile(services_.DataFileSystem(), nullptr, nullptr, nullptr) == 0;
    }
    catalog_ = std::make_unique<TVuvCatalog>(&services_);
    catalog_->Open();
    rltn_ = catalog_->TryOpenTable(u"Aggr", u"", 15, true, false);
    ok_ = ok_ && rltn_ > 0;
    if (!ok_) return;
    TVuvRelation* r = catalog_->GetRelation(rltn_);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()), 0);
    ok_ = r->BeginWrite(true) == 0;
    for (int i = 0; i < kRecords && ok_; ++i) {
      // One buffer serves all the records, so it is reset first. Record 10 doesn't set ISZ, and
      // without the reset it would still hold the "IKT/9" of the record before it.
      r->InitRecord(rec.data(), true);
      if (i % 10 != 0) r->SetAsStringA(rec.data(), kIsz, iszOf(i), false);
      r->SetInt32(rec.data(), kN, i % 1000, false);
      r->SetAsStringA(rec.data(), kSzov, szovOf(i), false);
      r->SetInt32(rec.data(), kOk, i % 3 == 0 ? 1 : 0, false);
      TVuvBlobDataList blobs;
      ok_ = r->AppendRecord(rec.data(), blobs) > 0;
    }
    r->EndWrite();
    context_ = std::make_unique<TTplContext>(nullptr, catalog_->AccessorSet());
    // run() fetches the results by position, 0 to 5, so the order in which the expressions are
    // pushed has to match the order of the reads there.
    exprs_.push_back(fn(sftCount, col(u"ISZ")));
    exprs_.push_back(fn(sftSum, col(u"N")));
    exprs_.push_back(fn(sftAvg, col(u"N")));
    exprs_.push_back(fn(sftMax, col(u"SZOV")));
    auto c = std::make_unique<TVuvSqlCaseOperation>();
    c->AddWhenCondition(TVuvSearchCondition::CreateFactor(
        TVuvBooleanFactor::CreatePredicate(col(u"OK"), tcoEqual, TVuvExpression::CreateLiteral(u"true", ctString))));
    c->AddThenExpression(TVuvExpression::CreateLiteral(u"1", ctInteger));
    c->AddThenExpression(TVuvExpression::CreateLiteral(u"0", ctInteger));
    exprs_.push_back(fn(sftSum, TVuvExpression::CreateFactor(std::move(c))));
    exprs_.push_back(fn(sftMax, fn(sftUpper, fn(sftSubString, col(u"SZOV"), TVuvExpression::CreateLiteral(u"2", ctInteger),
                                                TVuvExpression::CreateLiteral(u"5", ctInteger)))));
    try {
      for (auto& e : exprs_) {
        // Each expression is prepared against the context before its function nodes are collected.
        // An exception ends the loop and clears ok_, so a partly filled node list is never run.
        e->Prepare(context_.get(), 0);
        e->TraverseDepthFirst(&nodes_);
      }
    } catch (const Exception&) {
      ok_ = false;
    }
  }
  // Takes things down in reverse order of dependence: the expressions were prepared with the
  // context, and the context was given the catalog's accessor set. catalog_ is null if the
  // constructor stopped before making it, hence the test.
  ~OurSide() {
    exprs_.clear();
    context_.reset();
    if (catalog_) catalog_->Close();
    catalog_.reset();
    GetPageManager()->UnregisterClient(1, kCacheKB);
  }
  bool ok() const { return ok_; }

  // Allocations of the last run's walk over the records (the group's evaluation excluded).
  long walkAllocations = 0;

  // Clears the running aggregates, feeds them one record at a time under the read lock, then has
  // the six expressions turn them into results. It can be called again and again, because nothing
  // of the previous run's totals is kept.
  Result run() {
    Result r;
    TVuvRelation* rel = catalog_->GetRelation(rltn_);
    TVuvAccessor* a = catalog_->GetAccessor(rltn_);
    if (rel->BeginRead(true) < 0) {
      r.ok = false;
      return r;
    }
    // The nodes live on between runs; without this reset a second run would report the sum of
    // both, 99,900,000 instead of 49,950,000.
    for (TVuvFunction* f : nodes_.functions) f->ResetAggregations();
    std::int64_t rows = 0;
    benchalloc::allocations = 0;
    benchalloc::counting = true;
    // The function nodes take their column values from the record the accessor stands on, so they
    // are told after every move. A non-zero code ends the walk, be it the end of the table or an
    // error.
    for (std::int16_t s = a->First(); s == 0; s = a->Next()) {
      for (TVuvFunction* f : nodes_.functions) f->CalcAggregations();
      ++rows;
    }
    benchalloc::counting = false;
    walkAllocations = benchalloc::allocations;
    rel->EndRead();
    TVuvRltnIdxSet set{};
    for (auto& e : exprs_) e->CalculateResult(set);
    // A walk cut short by an error shows here, as fewer rows than were written.
    r.ok = rows == kRecords;
    r.count = exprs_[0]->DataType()->GetInteger(exprs_[0]->ResultValue);
    r.sum = exprs_[1]->DataType()->GetInteger(exprs_[1]->ResultValue);
    r.avg = exprs_[2]->DataType()->GetDouble(exprs_[2]->ResultValue);
    r.maxText = exprs_[3]->DataType()->GetAnsiString(exprs_[3]->ResultValue);
    r.oks = exprs_[4]->DataType()->GetInteger(exprs_[4]->ResultValue);
    r.maxUpper = exprs_[5]->DataType()->GetAnsiString(exprs_[5]->ResultValue);
    return r;
  }

 private:
  ZazOSFileSystem files_;
  TVuvServices services_{1};
  std::unique_ptr<TVuvCatalog> catalog_;
  TVuvRltnIdx rltn_ = 0;
  std::unique_ptr<TTplContext> context_;
  std::vector<Expr> exprs_;
  FunctionCollector nodes_;
  bool ok_ = false;
};

// ---- SQLite ----------------------------------------------------------------------------------

class PeerSide {
 public:
  // Loads the same rows as our side in a single transaction, since otherwise every insert would be
  // a transaction of its own, and prepares the SELECT once. A failed insert or statement clears
  // ok_.
  explicit PeerSide(const fs::path& File) {
    db_ = peer::openMatched(File, kCacheKB);
    peer::exec(db_, "CREATE TABLE aggr(isz TEXT, n INTEGER, szov TEXT, ok TEXT)");
    peer::exec(db_, "BEGIN");
    sqlite3_stmt* ins = peer::prepare(db_, "INSERT INTO aggr VALUES(?, ?, ?, ?)");
    for (int i = 0; i < kRecords; ++i) {
      const std::string isz = iszOf(i), szov = szovOf(i);
      // sqlite3_reset() keeps the bound values, so the null has to be bound explicitly or record
      // 10 would repeat the text of record 9. SQLITE_TRANSIENT makes SQLite copy the text, as the
      // strings end with this turn of the loop; the literals bound for ok further down need no
      // copy.
      if (i % 10 != 0) sqlite3_bind_text(ins, 1, isz.c_str(), -1, SQLITE_TRANSIENT);
      else sqlite3_bind_null(ins, 1);
      sqlite3_bind_int(ins, 2, i % 1000);
      sqlite3_bind_text(ins, 3, szov.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 4, i % 3 == 0 ? "true" : "false", -1, SQLITE_STATIC);
      ok_ = ok_ && sqlite3_step(ins) == SQLITE_DONE;
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    peer::exec(db_, "COMMIT");
    select_ = peer::prepare(db_,
                            "SELECT COUNT(isz), SUM(n), AVG(n), MAX(szov), SUM(CASE WHEN ok = 'true' THEN 1 ELSE 0 END), "
                            "MAX(UPPER(SUBSTR(szov, 2, 5))) FROM aggr");
    ok_ = ok_ && select_ != nullptr;
  }
  ~PeerSide() {
    sqlite3_finalize(select_);
    sqlite3_close(db_);
  }
  bool ok() const { return ok_; }

  // Allocations of the last run's walk over the records (the group's evaluation excluded).
  long walkAllocations = 0;

  Result run() {
    Result r;
    peer::exec(db_, "BEGIN");
    // Aggregates without GROUP BY give exactly one row, so a single step is enough.
    r.ok = sqlite3_step(select_) == SQLITE_ROW;
    if (r.ok) {
      r.count = sqlite3_column_int64(select_, 0);
      r.sum = sqlite3_column_int64(select_, 1);
      r.avg = sqlite3_column_double(select_, 2);
      // SQLite owns the text and may free it at the next step or reset, so it is copied into the
      // result before the reset below.
      r.maxText = reinterpret_cast<const char*>(sqlite3_column_text(select_, 3));
      r.oks = sqlite3_column_int64(select_, 4);
      r.maxUpper = reinterpret_cast<const char*>(sqlite3_column_text(select_, 5));
    }
    sqlite3_reset(select_);
    peer::exec(db_, "COMMIT");
    return r;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  bool ok_ = true;
};

// The averages are compared exactly. That works because 49,950,000 / 100,000 is 499.5, which a
// double holds without rounding; other row formulas could need a tolerance.
bool sameCounts(const Result& A, const Result& B) {
  return A.ok && B.ok && A.count == B.count && A.sum == B.sum && A.oks == B.oks && A.avg == B.avg &&
         A.maxText == B.maxText && A.maxUpper == B.maxUpper;
}

void BM_SqlAggregates(benchmark::State& state) {
  // Declared before the two sides, so it is destroyed after them, when their files in the
  // directory are closed.
  const peer::ScratchDir dir("sql_aggregate_bench");
  OurSide ours(dir.path);
  PeerSide sqlite(dir.path / "aggr.db");
  if (!ours.ok() || !sqlite.ok()) {
    state.SkipWithError("setting up the tables failed");
    return;
  }
  const Result want = expected();
  peer::Pairs pairs;
  for (auto _ : state) {
    Result o, p;
    double to = 0, tp = 0;
    peer::timePair(pairs, to, tp,
                   [&] { o = ours.run(); },
                   [&] { p = sqlite.run(); });
    // Agreement alone would let through an error common to both sides, so the three whole-number
    // aggregates are also held against the formulas.
    if (!sameCounts(o, p) || o.count != want.count || o.sum != want.sum || o.oks != want.oks) {
      state.SkipWithError("the two sides computed different aggregates");
      return;
    }
    pairs.add("aggregates_s", to, tp);
    pairs.next();
  }
  pairs.report(state);
  // Reading a counter that doesn't exist creates it as zero, so report() has to come first and the
  // names have to follow the one given to pairs.add(). A run of 0.05 s gives 2,000,000 records per
  // second.
  state.counters["records_per_s"] = kRecords / state.counters["aggregates_s"];
  state.counters["allocs_per_record"] = static_cast<double>(ours.walkAllocations) / kRecords;
  state.counters["sqlite_records_per_s"] = kRecords / state.counters["sqlite_aggregates_s"];
}

BENCHMARK(BM_SqlAggregates)->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
