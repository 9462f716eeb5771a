// A filter condition over 10^5 records: "DAT" = '...' AND OK <> 'true' AND ISZ = '...', walked
// with an accessor in record order and evaluated on every record, beside SQLite's prepared
// SELECT count(*) with the same condition over the same rows. No index on either side; the same
// page size and cache, no journal and no sync; each side reads under one read lock (one read
// transaction on SQLite's side), and both must count the same records.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/PeerRun.h"
#include "engine/query/TplBase.h"
#include "engine/query/VuvExpression.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvAccessorSet.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "platform/rtl/RtlString.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRecords = 100000;
// In kilobytes, so 65,536, and passed to both our catalog and the peer's connection. Changing it
// here keeps the two equal.
constexpr std::int32_t kCacheKB = 64 * 1024;

// Record i: one of ten dates, OK every other record, ISZ one of five texts, a name that fills it.
int dayOf(int I) { return 1 + I % 10; }
// With the other small functions here this defines the content of record i. Both tables and
// expectedCount() draw on them, so a change reaches the three together.
bool okOf(int I) { return I % 2 == 0; }
std::string iszOf(int I) { return "I-" + std::to_string(I % 5); }
std::string nevOf(int I) { return "Nev " + std::to_string(I); }
// Works out the right answer from the generators alone, without either database, so a mistake
// shared by both sides would still show up.
std::int64_t expectedCount() {
  std::int64_t n = 0;
  for (int i = 0; i < kRecords; ++i) n += dayOf(i) == 6 && !okOf(i) && iszOf(i) == "I-3";
  return n;
}

// ---- Ours ------------------------------------------------------------------------------------

class OurTable {
 public:
  // Works in three stages: create the file, reopen it to fill it, then open it through the catalog
  // and prepare the condition. A failed stage leaves ok_ false and the later members null, and the
  // caller asks ok() before counting.
  explicit OurTable(const fs::path& Dir) {
    services_.SetOSFileSystem(&files_);
    auto data = std::make_unique<ZazOSFileSystem>();
    data->SetBaseDirectory(rtl::fromUtf8(Dir.string()) + u"/");
    services_.SetDataFileSystem(std::move(data));
    services_.SetLockFileSystem(std::make_unique<ZazOSFileSystem>());
    services_.SetStationId(1);
    services_.SetStationName(u"bench");
    const String name = rtl::fromUtf8((Dir / "Irat.tdbt").string());
    {
      TVuvBaseTable t(&services_);
      t.SetFileName(name);
      t.SetCapacity(kRecords);
      // The order of the AddColumn calls fixes the column numbers fill() uses: N is 1, DAT 2, OK
      // 3, ISZ 4 and NEV 5. The file is created only when all five were accepted.
      ok_ = t.AddColumn(u"N", 16, 0, 0, u"", u"") == 0 && t.AddColumn(u"DAT", 6, 0, 0, u"", u"") == 0 &&
            t.AddColumn(u"OK", 5, 0, 0, u"", u"") == 0 && t.AddColumn(u"ISZ", 1, 20, 0, u"", u"") == 0 &&
            t.AddColumn(u"NEV", 1, 40, 0, u"", u"") == 0 && t.NewFile(&files_, nullptr, nullptr, nullptr) == 0;
      t.Close();
    }
    if (ok_) {
      TVuvBaseTable t(&services_);
      t.SetFileName(name);
      t.SetRights(0x0F);
      ok_ = t.Open(false) == 0 && t.Setup(false) == 0;
      if (ok_) fill(t);
      t.Close();
    }
    if (!ok_) std::fprintf(stderr, "%s\n", rtl::toUtf8(services_.LastErrorMsg()).c_str());
    if (!ok_) return;
    catalog_ = std::make_unique<TVuvCatalog>(&services_);
    catalog_->SetCacheSize(kCacheKB);
    catalog_->Open();
    rltn_ = catalog_->OpenTable(u"Irat", u"", 15, true, false, false);
    ok_ = rltn_ > 0;
    if (!ok_) std::fprintf(stderr, "%s\n", rtl::toUtf8(services_.LastErrorMsg()).c_str());
    if (!ok_) return;
    // The context is built on the catalog's accessor set, so the table must be open by now.
    // Preparing once here keeps that cost out of the measured count().
    context_ = std::make_unique<TTplContext>(nullptr, catalog_->AccessorSet());
    condition_ = makeCondition();
    condition_->Prepare(context_.get(), 0);
  }
  // Goes against the order of construction: the condition was prepared with the context, and the
  // context refers to the catalog's accessors. The catalog is null when an early stage failed.
  ~OurTable() {
    condition_.reset();
    context_.reset();
    if (catalog_) catalog_->Close();
  }
  bool ok() const { return ok_; }

  // The records that pass; -1 when a step failed.
  std::int64_t count() {
    // Evaluate() takes no record. It reads through the accessor the condition was prepared with,
    // so moving that accessor is what changes the row being tested. The read lock is taken once
    // for the whole walk.
    TVuvRelation* r = catalog_->GetRelation(rltn_);
    TVuvAccessor* a = catalog_->GetAccessor(rltn_);
    if (r->BeginRead(true) < 0) return -1;
    std::int64_t n = 0, seen = 0;
    std::int16_t s;
    for (s = a->First(); s == 0; s = a->Next()) {
      ++seen;
      if (condition_->Evaluate()) ++n;
    }
    r->EndRead();
    // A count is accepted only when the walk ended with -19 and passed all 100,000 records. A walk
    // that broke off early gives -1, which cannot equal the expected count.
    return s == -19 && seen == kRecords ? n : -1;
  }

 private:
  // One buffer serves all the records, so it is initialised anew in each pass. The first failure
  // recorded in ok_ ends the loop.
  void fill(TVuvBaseTable& T) {
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(T.RecordSize()));
    const TVuvDataType* date = T.GetColumnDef(2)->DataType;
    const TVuvDataType* boolean = T.GetColumnDef(3)->DataType;
    for (int i = 0; i < kRecords && ok_; ++i) {
      T.InitRecord(rec.data(), false);
      T.SetInt32(rec.data(), 1, i, false);
      // One value object carries first the date and then the boolean, and is initialised again in
      // between so nothing of the date is left in it.
      TVuvDataValue v;
      TVuvDataType::InitValue(v);
      date->SetDate(v, EncodePackedDate(2024, 5, dayOf(i)));
      ok_ = T.SetValue(rec.data(), 2, v, date) >= 0;
      TVuvDataType::InitValue(v);
      boolean->SetInteger(v, okOf(i) ? 1 : 0);
      ok_ = ok_ && T.SetValue(rec.data(), 3, v, boolean) >= 0;
      T.SetAsStringA(rec.data(), 4, iszOf(i), false);
      T.SetAsStringA(rec.data(), 5, nevOf(i), false);
      TVuvBlobDataList blobs;
      ok_ = ok_ && T.AppendRecord(rec.data(), blobs) > 0;
    }
  }
  static std::unique_ptr<TVuvSearchCondition> makeCondition() {
    // Builds one comparison of a column with a literal. The literals go in as strings even for DAT
    // and OK, which fill() stores as a date and a boolean.
    auto factor = [](const char16_t* Column, TVuvComparisonOperator Op, const char16_t* Text) {
      return TVuvBooleanFactor::CreatePredicate(
          TVuvExpression::CreateFactor(TVuvSimpleFactor::CreateColumnReference(Column)), Op,
          TVuvExpression::CreateLiteral(Text, ctString));
    };
    // The chain is built from its end, because each term takes ownership of the rest: ISZ first,
    // then OK around it, then DAT outermost.
    auto rest = TVuvBooleanTerm::CreateSimple(factor(u"ISZ", tcoEqual, u"I-3"));
    rest = TVuvBooleanTerm::Create(factor(u"OK", tcoUnequal, u"true"), std::move(rest));
    rest = TVuvBooleanTerm::Create(factor(u"DAT", tcoEqual, u"6.5.2024"), std::move(rest));
    return TVuvSearchCondition::CreateSimple(std::move(rest));
  }

  // services_ keeps a plain pointer to files_. Being declared first, files_ is destroyed last.
  ZazOSFileSystem files_;
  TVuvServices services_{1};
  std::unique_ptr<TVuvCatalog> catalog_;
  TVuvRltnIdx rltn_ = 0;
  std::unique_ptr<TTplContext> context_;
  std::unique_ptr<TVuvSearchCondition> condition_;
  bool ok_ = false;
};

// ---- SQLite ----------------------------------------------------------------------------------

class PeerTable {
 public:
  explicit PeerTable(const fs::path& File) {
    db_ = peer::openMatched(File, kCacheKB);
    peer::exec(db_, "CREATE TABLE t(N INTEGER, DAT TEXT, OK INTEGER, ISZ TEXT, NEV TEXT)");
    peer::exec(db_, "BEGIN");
    sqlite3_stmt* ins = peer::prepare(db_, "INSERT INTO t VALUES(?, ?, ?, ?, ?)");
    for (int i = 0; i < kRecords && ok_; ++i) {
      // Days below 10 get a leading zero, so day 6 becomes 2024-05-06, the exact text the query
      // compares with. Day 10 stays as it is.
      const std::string date = "2024-05-" + std::string(dayOf(i) < 10 ? "0" : "") + std::to_string(dayOf(i));
      const std::string isz = iszOf(i), nev = nevOf(i);
      sqlite3_bind_int(ins, 1, i);
      sqlite3_bind_text(ins, 2, date.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(ins, 3, okOf(i) ? 1 : 0);
      sqlite3_bind_text(ins, 4, isz.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 5, nev.c_str(), -1, SQLITE_TRANSIENT);
      ok_ = sqlite3_step(ins) == SQLITE_DONE;
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    peer::exec(db_, "COMMIT");
    count_ = peer::prepare(db_, "SELECT count(*) FROM t WHERE DAT = '2024-05-06' AND OK <> 1 AND ISZ = 'I-3'");
    ok_ = ok_ && count_ != nullptr;
  }
  ~PeerTable() {
    // The statement goes before the connection, since SQLite will not close a connection that
    // still has one. Finalizing a null statement does nothing.
    sqlite3_finalize(count_);
    sqlite3_close(db_);
  }
  bool ok() const { return ok_; }
  std::int64_t count() {
    // BEGIN alone takes no lock. The read lock comes with the first step and lasts until the
    // transaction ends, as on our side. The reset precedes COMMIT so that no open statement holds
    // the lock any longer.
    peer::exec(db_, "BEGIN");
    std::int64_t n = -1;
    if (sqlite3_step(count_) == SQLITE_ROW) n = sqlite3_column_int64(count_, 0);
    sqlite3_reset(count_);
    peer::exec(db_, "COMMIT");
    return n;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
  bool ok_ = true;
};

// Tables are built and conditions prepared before the loop, so a pair measures two counts and
// nothing else. The folder is declared first and thus outlives both tables.
void BM_FilterCondition(benchmark::State& state) {
  const peer::ScratchDir dir("expression_bench");
  OurTable ours(dir.path);
  PeerTable sqlite(dir.path / "irat.db");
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
    // Checked before the pair is added, so timings of a wrong count do not reach the medians. A
    // failed walk, returned as -1, is caught here too.
    if (no != expected || np != expected) {
      state.SkipWithError(no != expected ? "our side counted wrong" : "the SQLite side counted wrong");
      return;
    }
    pairs.add("filter_s", o, p);
    pairs.next();
  }
  pairs.report(state);
  // The two rates read counters that pairs.report() fills, so they must follow it. A median of
  // 0.05 s would give 2,000,000 records per second.
  state.counters["records_per_s"] = kRecords / state.counters["filter_s"];
  state.counters["sqlite_records_per_s"] = kRecords / state.counters["sqlite_filter_s"];
}

BENCHMARK(BM_FilterCondition)->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
