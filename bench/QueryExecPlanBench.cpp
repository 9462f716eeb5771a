// Joins and sorted results through the execution plan and the result set, beside SQLite's
// prepared SELECTs over the same rows in the same run: a 10^4 x 10^4 join on an indexed key,
// inner and left outer, its rows counted through the plan and every column of every row read
// through the result set; and ORDER BY with TOP 10 over 10^5 rows. Each side reads under one
// read lock (one transaction on SQLite's side) and consumes every row; the same index on the
// joined key, pages of 4096 bytes, the same cache, no journal and no sync.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/PeerRun.h"
#include "engine/query/QueryLanguages.h"
#include "engine/query/TplBase.h"
#include "engine/query/VuvQueryExecPlan.h"
#include "engine/query/VuvResultSet.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvAccessorSet.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "platform/rtl/RtlString.h"

namespace {

namespace fs = std::filesystem;

// Both row counts double as the moduli in rightK and bigV, so each must share no factor with its
// multiplier or keys would repeat. kInnerRows and kLeftRows are written out by hand and must be
// worked out again when kJoinRows or the offset in rightK changes.
constexpr int kJoinRows = 10000;
constexpr int kSortRows = 100000;
// Given to the catalog and to SQLite alike, so both sides work with the same 65536 KB limit.
constexpr std::int32_t kCacheKB = 64 * 1024;

// Left L: K = i. Right R: K scattered over 2000..11999, so 8000 left rows find one partner and
// 2000 find none. Big B: V scattered over 0..99999. V and F fill the rows.
std::int32_t leftK(int I) { return I; }
// 7919 and 10000 share no factor, so each key comes up exactly once: I = 1 gives 9919, which joins
// left row 9919, while I = 5 gives 39595 % 10000 + 2000 = 11595, which has no left partner.
std::int32_t rightK(int I) { return static_cast<std::int32_t>((static_cast<std::int64_t>(I) * 7919) % kJoinRows) + 2000; }
// The product is taken in 64 bits because 99999 * 104729 is over ten thousand million, far beyond
// an int32. I = 1 gives 4729.
std::int32_t bigV(int I) { return static_cast<std::int32_t>((static_cast<std::int64_t>(I) * 104729) % kSortRows); }
// Distinct for each row and rising with I, so a descending sort on V has no ties and both sides
// must pick the same ten rows: for Big, 299997 down to 299970.
std::int32_t valueV(int I) { return I * 3; }
// Halves are exact in binary, so both sides read back the same double and cut it to the same whole
// number (1.5 becomes 1).
double valueF(int I) { return I * 0.5; }

// Left keys run over 0..9999 and right keys over 2000..11999; the overlap 2000..9999 gives 8000
// inner rows. The outer join also keeps left keys 0..1999, which makes 10000.
constexpr std::int64_t kInnerRows = 8000;
constexpr std::int64_t kLeftRows = 10000;

// ---- Ours ------------------------------------------------------------------------------------

class OurQueries {
 public:
  // Order matters here: the services get their file systems and station first, the three tables
  // are then written and closed, and only after that does the catalog open them by name. The first
  // step that fails goes through fail() and leaves ok() false, so the benchmark must check it
  // before calling anything else.
  explicit OurQueries(const fs::path& Dir) {
    query::RegisterQueryLanguages();
    services_.SetOSFileSystem(&files_);
    auto data = std::make_unique<ZazOSFileSystem>();
    data->SetBaseDirectory(rtl::fromUtf8(Dir.string()) + u"/");
    services_.SetDataFileSystem(std::move(data));
    services_.SetLockFileSystem(std::make_unique<ZazOSFileSystem>());
    services_.SetStationId(1);
    services_.SetStationName(u"bench");
    ok_ = make(Dir / "L.tdbt", kJoinRows, leftK, false) && make(Dir / "R.tdbt", kJoinRows, rightK, true) &&
          make(Dir / "Big.tdbt", kSortRows, bigV, false);
    if (!ok_) {
      fail();
      return;
    }
    catalog_ = std::make_unique<TVuvCatalog>(&services_);
    catalog_->SetCacheSize(kCacheKB);
    catalog_->Open();
    l_ = catalog_->OpenTable(u"L", u"", 15, true, false, false);
    r_ = catalog_->OpenTable(u"R", u"", 15, true, false, false);
    big_ = catalog_->OpenTable(u"Big", u"", 15, true, false, false);
    if (l_ <= 0 || r_ <= 0 || big_ <= 0) {
      fail();
      return;
    }
    // Position 0 is the inner join and 1 the left outer join. The statement lists in PeerQueries
    // and the names and expected arrays in BM_JoinAndTop use the same order, so all of them must
    // change together.
    for (TVuvJoinType type : {tjtInnerJoin, tjtLeftOuterJoin}) {
      joins_.push_back(joinResult(type));
      if (!joins_.back()) {
        fail();
        return;
      }
    }
    top_ = topResult();
    if (!top_) fail();
  }
  ~OurQueries() {
    // The result sets were built on the catalog's pointer, so they go before the catalog is
    // closed.
    joins_.clear();
    top_.reset();
    if (catalog_) catalog_->Close();
  }
  bool ok() const { return ok_; }

  // The rows of the join, counted through its plan (the record numbers of both sides read).
  std::int64_t countJoin(int Join) {
    TVuvResultSet* result = joins_[static_cast<std::size_t>(Join)].get();
    TVuvQueryExecutionPlan* plan = result->Plan();
    TVuvAccessor* left = plan->GetAccessor(l_);
    TVuvAccessor* right = plan->GetAccessor(r_);
    // From here the read lock is held, so no path may leave before EndRead below.
    if (result->BeginRead(true) < 0) return -1;
    std::int64_t n = 0, sum = 0;
    // The same plan serves every iteration and has been run to its end by the previous one, so it
    // is rewound before the search.
    plan->Reset();
    while (plan->FindNext()) {
      sum += left->RecordNo() + right->RecordNo();
      ++n;
    }
    // FindNext returns false at the end of the rows and on an error alike; LastFindResult tells
    // them apart. The sum makes the record numbers really used, and a sum of 0 also counts as a
    // failure. The -1 can never equal an expected count.
    const bool failed = plan->LastFindResult() == tqfError;
    result->EndRead();
    return failed || sum == 0 ? -1 : n;
  }

  // The rows of the join through its result set, every column of every row read.
  std::int64_t readJoin(int Join, std::int64_t& Sum) {
    TVuvResultSet* result = joins_[static_cast<std::size_t>(Join)].get();
    if (result->BeginRead(true) < 0) return -1;
    // Stays -1 when Recalc fails. A -1 from readAll passes through the same way, and the lock is
    // released in each case.
    std::int64_t n = -1;
    if (result->Recalc() == 0) n = readAll(*result, Sum);
    result->EndRead();
    return n;
  }

  // ORDER BY V DESC with TOP 10 over the big table; the rows read.
  std::int64_t readTop(std::int64_t& Sum) {
    if (top_->BeginRead(true) < 0) return -1;
    std::int64_t n = -1;
    if (top_->Recalc() == 0) n = readAll(*top_, Sum);
    top_->EndRead();
    return n;
  }

 private:
  std::int64_t readAll(TVuvResultSet& R, std::int64_t& Sum) {
    // One buffer serves all rows; each ReadRecord overwrites it.
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(R.RecordSize()));
    std::int64_t n = 0;
    Sum = 0;
    // Record numbers above 0 are rows; 0 or less ends the walk.
    for (std::int32_t no = R.GetFirstRecordNo(); no > 0; no = R.GetNextRecordNo(no)) {
      if (R.ReadRecord(no, rec.data()) != 0) return -1;
      for (std::int16_t c = 1; c <= R.ColumnCount(); ++c) {
        if (R.GetColumnDef(c)->ColumnType() == ctFloat) {
          double d = 0;
          // Each value is cut to a whole number before it is added, not the total, because the
          // SQLite side does the same and the two sums are compared for equality. A getter that
          // returns false adds nothing, like a NULL there.
          if (R.GetDouble(rec.data(), c, d)) Sum += static_cast<std::int64_t>(d);
        } else {
          std::int32_t v = 0;
          if (R.GetInt32(rec.data(), c, v)) Sum += v;
        }
      }
      ++n;
    }
    return n;
  }

  // A result over the tables with every column of each as a data column.
  std::unique_ptr<TVuvResultSet> resultOver(const std::vector<TVuvRltnIdx>& Tables, std::unique_ptr<TVuvAccessorSet> Set) {
    auto result = std::make_unique<TVuvResultSet>(catalog_.get(), u"SimpleResultSet");
    std::vector<std::unique_ptr<TVuvColumnDef>> defs;
    TVuvColumnOrigins origins;
    for (TVuvRltnIdx t : Tables) {
      TVuvRelation* r = catalog_->GetRelation(t);
      for (std::int16_t c = 1; c <= r->ColumnCount(); ++c) {
        // Each column is a copy of the table's definition, owned by the result, with its source
        // table and column number noted in it. Definitions and origins are filled in step, one
        // origin for each column. For a join this gives K, V, F of L and then of R, the order of
        // the SELECT lists on the SQLite side.
        auto def = r->GetColumnDef(c)->Clone();
        def->BaseRltnIdx = t;
        def->BaseFieldNo = c;
        defs.push_back(std::move(def));
        origins.push_back(std::make_unique<TVuvColumnOrigin>(qckData));
      }
    }
    result->SetSchema(std::move(defs), std::move(origins));
    result->SetAccessors(std::move(Set));
    return result;
  }

  std::unique_ptr<TVuvResultSet> joinResult(TVuvJoinType Type) {
    auto set = std::make_unique<TVuvAccessorSet>(catalog_.get(), false);
    set->Populate(l_, u"Bench");
    auto plan = std::make_unique<TVuvQueryExecutionPlan>(catalog_.get());
    std::unique_ptr<TVuvSortDef> lk, rk;
    // A negative return means that no index definition could be made for K; the null result then
    // makes the constructor fail.
    if (catalog_->GetRelation(l_)->CalcIndexDefinition(u"K", false, lk) < 0 ||
        catalog_->GetRelation(r_)->CalcIndexDefinition(u"K", false, rk) < 0)
      return nullptr;
    // The plan is built on the raw pointer while the set is still owned here. Moving the set into
    // the result afterwards hands over ownership without changing its address.
    plan->BeginBuild(set.get());
    plan->AddRelation(l_);
    plan->AddRelation(r_);
    plan->AddOperator(Type, l_, r_, lk.get(), rk.get());
    plan->EndBuild();
    auto result = resultOver({l_, r_}, std::move(set));
    result->SetQueryExecutionPlan(std::move(plan));
    return result->Open(false) == 0 ? std::move(result) : nullptr;
  }

  std::unique_ptr<TVuvResultSet> topResult() {
    auto set = std::make_unique<TVuvAccessorSet>(catalog_.get(), false);
    set->Populate(big_, u"Bench");
    auto plan = std::make_unique<TVuvQueryExecutionPlan>(catalog_.get());
    plan->InitFromRelation(set.get(), big_);
    auto result = resultOver({big_}, std::move(set));
    // The sort order and the top count are both set before Open. The minus sign asks for
    // descending order, matching ORDER BY V DESC LIMIT 10 in PeerQueries.
    if (result->SetSortOrder(u"-V") != 0) return nullptr;
    result->SetQueryExecutionPlan(std::move(plan));
    result->SetTopCount(10);
    return result->Open(false) == 0 ? std::move(result) : nullptr;
  }

  template <class Key>
  bool make(const fs::path& File, int Rows, Key&& KeyOf, bool Indexed) {
    // Works in two passes: one table object creates the empty file and closes it, then a second
    // one opens the file and appends the rows. KeyOf(i) goes to column K, and V and F come from
    // valueV and valueF, just as PeerQueries::fill binds them.
    const String name = rtl::fromUtf8(File.string());
    {
      TVuvBaseTable t(&services_);
      t.SetFileName(name);
      t.SetLevel(6);
      t.SetCapacity(Rows);
      const bool made = t.AddColumn(u"K", 16, 0, 0x20, u"", u"") == 0 && t.AddColumn(u"V", 16, 0, 0x20, u"", u"") == 0 &&
                        t.AddColumn(u"F", 3, 2, 0x20, u"", u"") == 0 && t.NewFile(&files_, nullptr, nullptr, nullptr) == 0;
      t.Close();
      if (!made) return false;
    }
    TVuvBaseTable t(&services_);
    t.SetFileName(name);
    t.SetRights(0x0F);
    bool good = t.Open(false) == 0 && t.Setup(false) == 0;
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()));
    for (int i = 0; i < Rows && good; ++i) {
      // The buffer is reused, so it is reset before each row is set.
      t.InitRecord(rec.data(), false);
      t.SetInt32(rec.data(), 1, KeyOf(i), false);
      t.SetInt32(rec.data(), 2, valueV(i), false);
      t.SetDouble(rec.data(), 3, valueF(i), false);
      TVuvBlobDataList blobs;
      good = t.AppendRecord(rec.data(), blobs) > 0;
    }
    // The index is made over the finished rows, as CREATE INDEX follows the inserts on the SQLite
    // side. After a failed append it is skipped, but the table is still closed.
    if (good && Indexed) good = t.CreateIndex(u"ByK", u"K", false, Rows, nullptr) >= 0;
    t.Close();
    return good;
  }
  void fail() {
    std::fprintf(stderr, "%s\n", rtl::toUtf8(services_.LastErrorMsg()).c_str());
    ok_ = false;
  }

  // Declared before services_, which holds a plain pointer to it, so that it is destroyed after
  // it. For the same reason the catalog comes after the services.
  ZazOSFileSystem files_;
  TVuvServices services_{1};
  std::unique_ptr<TVuvCatalog> catalog_;
  TVuvRltnIdx l_ = 0, r_ = 0, big_ = 0;
  std::vector<std::unique_ptr<TVuvResultSet>> joins_;
  std::unique_ptr<TVuvResultSet> top_;
  bool ok_ = true;
};

// ---- SQLite ----------------------------------------------------------------------------------

class PeerQueries {
 public:
  explicit PeerQueries(const fs::path& File) {
    db_ = peer::openMatched(File, kCacheKB);
    peer::exec(db_, "CREATE TABLE L(K INTEGER, V INTEGER, F REAL); CREATE TABLE R(K INTEGER, V INTEGER, F REAL);"
                    "CREATE TABLE Big(K INTEGER, V INTEGER, F REAL)");
    peer::exec(db_, "BEGIN");
    fill("INSERT INTO L VALUES(?, ?, ?)", kJoinRows, leftK);
    fill("INSERT INTO R VALUES(?, ?, ?)", kJoinRows, rightK);
    fill("INSERT INTO Big VALUES(?, ?, ?)", kSortRows, bigV);
    peer::exec(db_, "COMMIT");
    peer::exec(db_, "CREATE INDEX ByK ON R(K)");
    // The counting statements fetch only row ids, the counterpart of RecordNo in our countJoin;
    // the reading statements fetch all six columns.
    const char* const joins[] = {"SELECT L.rowid, R.rowid FROM L INNER JOIN R ON L.K = R.K",
                                 "SELECT L.rowid, R.rowid FROM L LEFT OUTER JOIN R ON L.K = R.K"};
    const char* const reads[] = {"SELECT L.K, L.V, L.F, R.K, R.V, R.F FROM L INNER JOIN R ON L.K = R.K",
                                 "SELECT L.K, L.V, L.F, R.K, R.V, R.F FROM L LEFT OUTER JOIN R ON L.K = R.K"};
    for (const char* s : joins) counts_.push_back(peer::prepare(db_, s));
    for (const char* s : reads) reads_.push_back(peer::prepare(db_, s));
    top_ = peer::prepare(db_, "SELECT K, V, F FROM Big ORDER BY V DESC LIMIT 10");
    // A statement that could not be prepared is null, which turns ok() false.
    for (sqlite3_stmt* s : counts_) ok_ = ok_ && s;
    for (sqlite3_stmt* s : reads_) ok_ = ok_ && s;
    ok_ = ok_ && top_;
  }
  ~PeerQueries() {
    // All statements are finalized before the close, since sqlite3_close refuses a connection that
    // still has open ones. Finalizing a null statement does nothing.
    for (sqlite3_stmt* s : counts_) sqlite3_finalize(s);
    for (sqlite3_stmt* s : reads_) sqlite3_finalize(s);
    sqlite3_finalize(top_);
    sqlite3_close(db_);
  }
  bool ok() const { return ok_; }

  std::int64_t countJoin(int Join) {
    sqlite3_stmt* s = counts_[static_cast<std::size_t>(Join)];
    peer::exec(db_, "BEGIN");
    std::int64_t n = 0, sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      sum += sqlite3_column_int64(s, 0) + sqlite3_column_int64(s, 1);
      ++n;
    }
    sqlite3_reset(s);
    peer::exec(db_, "COMMIT");
    // The loop ends on any result other than a row, so it is the caller's comparison with the
    // expected count that shows up a run cut short.
    return sum == 0 ? -1 : n;
  }
  std::int64_t read(sqlite3_stmt* S, std::int64_t& Sum) {
    peer::exec(db_, "BEGIN");
    std::int64_t n = 0;
    Sum = 0;
    const int columns = sqlite3_column_count(S);
    while (sqlite3_step(S) == SQLITE_ROW) {
      for (int c = 0; c < columns; ++c) {
        // The right-hand columns of an outer join row without a partner are NULL and add nothing
        // to the sum.
        if (sqlite3_column_type(S, c) == SQLITE_NULL) continue;
        // Columns repeat as K, V, F, so 2 and 5 are the floating-point ones; they are cut to whole
        // numbers one by one, as in readAll.
        Sum += c % 3 == 2 ? static_cast<std::int64_t>(sqlite3_column_double(S, c)) : sqlite3_column_int64(S, c);
      }
      ++n;
    }
    sqlite3_reset(S);
    peer::exec(db_, "COMMIT");
    return n;
  }
  std::int64_t readJoin(int Join, std::int64_t& Sum) { return read(reads_[static_cast<std::size_t>(Join)], Sum); }
  std::int64_t readTop(std::int64_t& Sum) { return read(top_, Sum); }

 private:
  void fill(const char* Sql, int Rows, std::int32_t (*KeyOf)(int)) {
    sqlite3_stmt* ins = peer::prepare(db_, Sql);
    // ok_ is shared by the three fills: after the first failed insert the later calls add no rows.
    for (int i = 0; i < Rows && ok_; ++i) {
      sqlite3_bind_int(ins, 1, KeyOf(i));
      sqlite3_bind_int(ins, 2, valueV(i));
      sqlite3_bind_double(ins, 3, valueF(i));
      ok_ = sqlite3_step(ins) == SQLITE_DONE;
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
  }

  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> counts_, reads_;
  sqlite3_stmt* top_ = nullptr;
  bool ok_ = true;
};

// Times one call of each side in the order the pairs ask for.
template <class O, class P>
void timed(const peer::Pairs& Pairs, double& OursSeconds, double& PeerSeconds, O&& Ours, P&& Peer) {
  peer::timePair(Pairs, OursSeconds, PeerSeconds,
                 [&] { Ours(); },
                 [&] { Peer(); });
}

void BM_JoinAndTop(benchmark::State& state) {
  // Declared first so that it is destroyed last: both sides close their files before the folder is
  // removed.
  const peer::ScratchDir dir("query_plan_bench");
  OurQueries ours(dir.path);
  PeerQueries sqlite(dir.path / "plan.db");
  if (!ours.ok() || !sqlite.ok()) {
    state.SkipWithError("setting up the tables failed");
    return;
  }
  peer::Pairs pairs;
  const char* const names[] = {"inner", "left"};
  const std::int64_t expected[] = {kInnerRows, kLeftRows};
  for (auto _ : state) {
    for (int j = 0; j < 2; ++j) {
      double o = 0, p = 0;
      std::int64_t no = 0, np = 0;
      timed(pairs, o, p, [&] { no = ours.countJoin(j); }, [&] { np = sqlite.countJoin(j); });
      if (no != expected[j] || np != expected[j]) {
        state.SkipWithError(no != expected[j] ? "our join counted wrong" : "the SQLite join counted wrong");
        return;
      }
      pairs.add(std::string(names[j]) + "_count_s", o, p);
      std::int64_t so = 0, sp = 0;
      timed(pairs, o, p, [&] { no = ours.readJoin(j, so); }, [&] { np = sqlite.readJoin(j, sp); });
      // Equal row counts could still hide different contents, so the sums over all columns must
      // agree too.
      if (no != expected[j] || np != expected[j] || so != sp) {
        state.SkipWithError("the joined rows read differ");
        return;
      }
      pairs.add(std::string(names[j]) + "_read_s", o, p);
    }
    double o = 0, p = 0;
    std::int64_t no = 0, np = 0, so = 0, sp = 0;
    timed(pairs, o, p, [&] { no = ours.readTop(so); }, [&] { np = sqlite.readTop(sp); });
    if (no != 10 || np != 10 || so != sp) {
      state.SkipWithError("the top rows differ");
      return;
    }
    pairs.add("top10_of_100000_s", o, p);
    // Moves on once per iteration, so all five phases of an iteration run in the same order. Over
    // the six iterations each side goes first three times.
    pairs.next();
  }
  pairs.report(state);
}

BENCHMARK(BM_JoinAndTop)->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace
