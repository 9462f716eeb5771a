// X IN (SELECT B FROM Sub) over 10^5 outer records against a sub-result of 10^4 rows: our
// comparison node prepared once (its index over the sub-result's first column made then),
// evaluated on every outer record walked with the accessor under read locks on both tables
// held for the whole count (as a statement's execution holds them; one transaction), beside
// SQLite's prepared SELECT count(*) FROM Outer WHERE X IN (SELECT B FROM Sub) over the same
// rows, the same page size and cache, no journal and no sync. Both sides must count the same
// records; one in ten outer values and one in a hundred sub-result values are null.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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

constexpr int kOuter = 100000;
constexpr int kSub = 10000;
constexpr std::int32_t kCacheKB = 64 * 1024;

// Outer X: every tenth null, else spread over 0..39999; sub-result B: every hundredth null,
// else the even numbers below 40000 in a scattered order (duplicates included).
bool outerNull(int I) { return I % 10 == 0; }
std::int32_t outerX(int I) { return static_cast<std::int32_t>((static_cast<std::int64_t>(I) * 7919) % 40000); }
bool subNull(int I) { return I % 100 == 0; }
std::int32_t subB(int I) { return static_cast<std::int32_t>(((static_cast<std::int64_t>(I) * 104729) % 20000) * 2); }

// SQL's answer: the outer records whose X is found (a null in the sub-result never makes a
// record count, whatever IN answers for the others).
std::int64_t expectedCount() {
  std::vector<bool> in(40000, false);
  for (int i = 0; i < kSub; ++i)
    if (!subNull(i)) in[static_cast<std::size_t>(subB(i))] = true;
  std::int64_t n = 0;
  for (int i = 0; i < kOuter; ++i) n += !outerNull(i) && in[static_cast<std::size_t>(outerX(i))];
  return n;
}

// ---- Ours ------------------------------------------------------------------------------------

class OurIn {
 public:
  explicit OurIn(const fs::path& Dir) {
    services_.SetOSFileSystem(&files_);
    auto data = std::make_unique<ZazOSFileSystem>();
    data->SetBaseDirectory(rtl::fromUtf8(Dir.string()) + u"/");
    services_.SetDataFileSystem(std::move(data));
    services_.SetLockFileSystem(std::make_unique<ZazOSFileSystem>());
    services_.SetStationId(1);
    services_.SetStationName(u"bench");
    ok_ = make(Dir / "Kulso.tdbt", u"X", kOuter, [](int I, bool& Null) { Null = outerNull(I); return outerX(I); }) &&
          make(Dir / "Sub.tdbt", u"B", kSub, [](int I, bool& Null) { Null = subNull(I); return subB(I); });
    if (!ok_) {
      fail();
      return;
    }
    catalog_ = std::make_unique<TVuvCatalog>(&services_);
    catalog_->SetCacheSize(kCacheKB);
    catalog_->Open();
    outer_ = catalog_->OpenTable(u"Kulso", u"", 15, true, false, false);
    sub_ = catalog_->OpenTable(u"Sub", u"", 15, true, false, false);
    if (outer_ <= 0 || sub_ <= 0) {
      fail();
      return;
    }
    context_ = std::make_unique<TTplContext>(nullptr, catalog_->AccessorSet());
    // X IN (SELECT B FROM Sub), the sub-result being the table Sub itself.
    auto s = std::make_unique<TVuvSqlSelectExpression>(nullptr);
    s->AddSelectElement(std::make_unique<TVuvSqlSelectElement>(
        TVuvExpression::CreateFactor(TVuvSimpleFactor::CreateColumnReference(u"B"))));
    s->AddTableReference(std::make_unique<TVuvSqlTableReference>(u"Sub"));
    auto c = std::make_unique<TVuvSqlSubQueryComparison>();
    c->SetExpressionLeft(TVuvExpression::CreateFactor(TVuvSimpleFactor::CreateColumnReference(u"X")));
    c->SetComparisonOperator(tcoIn);
    c->SetSubQuery(std::make_unique<TVuvSqlQuery>(catalog_.get(), TVuvSqlTableExpression::CreatePrimitive(std::move(s))));
    TVuvSqlSubQueryComparison* raw = c.get();
    condition_ = TVuvSearchCondition::CreateFactor(std::move(c));
    try {
      raw->Normalize();
      raw->ReplaceSubSelect(catalog_.get(), u"Sub");
      subQuery_ = raw->ReleaseSubQuery();
      condition_->Prepare(context_.get(), 0);
    } catch (const EVuvEngine& e) {
      std::fprintf(stderr, "%s\n", rtl::toUtf8(e.Message()).c_str());
      ok_ = false;
    }
  }
  ~OurIn() {
    condition_.reset();
    subQuery_.reset();
    context_.reset();
    if (catalog_) catalog_->Close();
  }
  bool ok() const { return ok_; }

  // The outer records for which IN is true; -1 when a step failed.
  std::int64_t count() {
    TVuvRelation* r = catalog_->GetRelation(outer_);
    TVuvRelation* sub = catalog_->GetRelation(sub_);
    TVuvAccessor* a = catalog_->GetAccessor(outer_);
    if (r->BeginRead(true) < 0) return -1;
    if (sub->BeginRead(true) < 0) {
      r->EndRead();
      return -1;
    }
    std::int64_t n = 0, seen = 0;
    std::int16_t s;
    for (s = a->First(); s == 0; s = a->Next()) {
      ++seen;
      if (condition_->Evaluate()) ++n;
    }
    sub->EndRead();
    r->EndRead();
    return s == -19 && seen == kOuter ? n : -1;
  }

 private:
  template <class Value>
  bool make(const fs::path& File, const char16_t* Column, int Rows, Value&& ValueOf) {
    const String name = rtl::fromUtf8(File.string());
    {
      TVuvBaseTable t(&services_);
      t.SetFileName(name);
      t.SetCapacity(Rows);
      const bool made = t.AddColumn(Column, 16, 0, 0x20, u"", u"") == 0 && t.AddColumn(u"NEV", 1, 20, 0, u"", u"") == 0 &&
                        t.NewFile(&files_, nullptr, nullptr, nullptr) == 0;
      t.Close();
      if (!made) return false;
    }
    TVuvBaseTable t(&services_);
    t.SetFileName(name);
    t.SetRights(0x0F);
    bool good = t.Open(false) == 0 && t.Setup(false) == 0;
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()));
    const TVuvDataType* type = t.GetColumnDef(1)->DataType;
    for (int i = 0; i < Rows && good; ++i) {
      t.InitRecord(rec.data(), false);
      bool null = false;
      const std::int32_t v = ValueOf(i, null);
      TVuvDataValue value;
      TVuvDataType::InitValue(value);
      if (null)
        type->SetNull(value);
      else
        type->SetInteger(value, v);
      good = t.SetValue(rec.data(), 1, value, type) >= 0;
      t.SetAsStringA(rec.data(), 2, "sor " + std::to_string(i), false);
      TVuvBlobDataList blobs;
      good = good && t.AppendRecord(rec.data(), blobs) > 0;
    }
    t.Close();
    return good;
  }
  void fail() {
    std::fprintf(stderr, "%s\n", rtl::toUtf8(services_.LastErrorMsg()).c_str());
    ok_ = false;
  }

  ZazOSFileSystem files_;
  TVuvServices services_{1};
  std::unique_ptr<TVuvCatalog> catalog_;
  TVuvRltnIdx outer_ = 0, sub_ = 0;
  std::unique_ptr<TTplContext> context_;
  std::unique_ptr<TVuvSqlQuery> subQuery_;
  std::unique_ptr<TVuvSearchCondition> condition_;
  bool ok_ = true;
};

// ---- SQLite ----------------------------------------------------------------------------------

class PeerIn {
 public:
  explicit PeerIn(const fs::path& File) {
    db_ = peer::openMatched(File, kCacheKB);
    peer::exec(db_, "CREATE TABLE Kulso(X INTEGER, NEV TEXT); CREATE TABLE Sub(B INTEGER, NEV TEXT)");
    peer::exec(db_, "BEGIN");
    fill("INSERT INTO Kulso VALUES(?, ?)", kOuter, outerNull, outerX);
    fill("INSERT INTO Sub VALUES(?, ?)", kSub, subNull, subB);
    peer::exec(db_, "COMMIT");
    count_ = peer::prepare(db_, "SELECT count(*) FROM Kulso WHERE X IN (SELECT B FROM Sub)");
    ok_ = ok_ && count_ != nullptr;
  }
  ~PeerIn() {
    sqlite3_finalize(count_);
    sqlite3_close(db_);
  }
  bool ok() const { return ok_; }
  std::int64_t count() {
    peer::exec(db_, "BEGIN");
    std::int64_t n = -1;
    if (sqlite3_step(count_) == SQLITE_ROW) n = sqlite3_column_int64(count_, 0);
    sqlite3_reset(count_);
    peer::exec(db_, "COMMIT");
    return n;
  }

 private:
  void fill(const char* Sql, int Rows, bool (*Null)(int), std::int32_t (*ValueOf)(int)) {
    sqlite3_stmt* ins = peer::prepare(db_, Sql);
    for (int i = 0; i < Rows && ok_; ++i) {
      if (Null(i))
        sqlite3_bind_null(ins, 1);
      else
        sqlite3_bind_int(ins, 1, ValueOf(i));
      const std::string nev = "sor " + std::to_string(i);
      sqlite3_bind_text(ins, 2, nev.c_str(), -1, SQLITE_TRANSIENT);
      ok_ = sqlite3_step(ins) == SQLITE_DONE;
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
  bool ok_ = true;
};

void BM_InSubQuery(benchmark::State& state) {
  const peer::ScratchDir dir("sql_in_bench");
  OurIn ours(dir.path);
  PeerIn sqlite(dir.path / "in.db");
  if (!ours.ok() || !sqlite.ok()) {
    state.SkipWithError("setting up the tables failed");
    return;
  }
  const std::int64_t expected = expectedCount();
  peer::Pairs pairs;
  for (auto _ : state) {
    double o = 0, p = 0;
    std::int64_t no = 0, np = 0;
    peer::timePair(pairs, o, p,
                   [&] { no = ours.count(); },
                   [&] { np = sqlite.count(); });
    if (no != expected || np != expected) {
      state.SkipWithError(no != expected ? "our side counted wrong" : "the SQLite side counted wrong");
      return;
    }
    pairs.add("in_s", o, p);
    pairs.next();
  }
  pairs.report(state);
  state.counters["outer_rows_per_s"] = kOuter / state.counters["in_s"];
  state.counters["sqlite_outer_rows_per_s"] = kOuter / state.counters["sqlite_in_s"];
}

BENCHMARK(BM_InSubQuery)->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
