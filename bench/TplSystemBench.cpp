// The procedural language's system procedures beside SQLite's functions in the same run:
// Length(Name) + Round(Price, 2) and RightStr(Upper(Name), 3) as procedural calculations of a
// table, calculated on each of 10^5 record buffers, against a prepared SELECT of
// length(name) + round(price, 2) and substr(upper(name), -3) over the same rows (ASCII names,
// as SQLite's upper is ASCII-only) held in its cache, every row stepped and its value read, in
// one read transaction. Both figures and their ratio (ours / SQLite) are reported; the side
// that runs first alternates. Both sides' results are checked to agree.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bench/PeerRun.h"
#include "engine/query/QueryLanguages.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/RtlString.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRecords = 100000;
constexpr std::int32_t kCacheKB = 64 * 1024;

std::string nameOf(int I) {
  static const char* const parts[] = {"alma", "Korte", "szilva", "Barack", "dio", "Meggy", "ribizli"};
  return std::string(parts[I % 7]) + std::to_string(I % 997) + (I % 3 == 0 ? "x" : "Yz");
}
double priceOf(int I) { return (I % 10007) * 0.137 + (I % 13) * 0.001; }

// The sum of a text's characters, each weighted by its place: both sides' texts must match.
std::int64_t textSum(const char16_t* S, std::size_t N) {
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < N; ++i) sum += static_cast<std::int64_t>(S[i]) * static_cast<std::int64_t>(i + 1);
  return sum;
}
std::int64_t textSum(const unsigned char* S, std::size_t N) {
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < N; ++i) sum += static_cast<std::int64_t>(S[i]) * static_cast<std::int64_t>(i + 1);
  return sum;
}

// A level-6 table "Aru" (Name: 20 ANSI characters, Price: float) and the record buffers.
class OurTable {
 public:
  explicit OurTable(const fs::path& Dir) {
    query::RegisterQueryLanguages();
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
    TVuvServices* services = session_->Services();
    {
      TVuvBaseTable t(services);
      t.SetFileName(u"Aru.tdbt");
      t.SetLevel(6);
      ok_ = t.AddColumn(u"Name", 1, 20, 0, u"", u"") == 0 && t.AddColumn(u"Price", 3, 0, 0, u"", u"") == 0 &&
            t.NewFile(services->DataFileSystem(), nullptr, nullptr, nullptr) == 0;
      t.Close();
    }
    idx_ = session_->Catalog()->OpenTable(u"Aru", u"", 15, true, false, false);
    ok_ = ok_ && idx_ > 0;
    if (!ok_) return;
    auto* table = dynamic_cast<TVuvBaseTable*>(session_->Catalog()->GetRelation(idx_));
    recordSize_ = static_cast<std::size_t>(table->RecordSize());
    records_.resize(recordSize_ * kRecords);
    for (int i = 0; i < kRecords; ++i) {
      std::uint8_t* rec = record(i);
      table->InitRecord(rec, false);
      table->SetAsStringA(rec, 1, nameOf(i), false);
      table->SetDouble(rec, 2, priceOf(i), false);
    }
  }
  ~OurTable() {
    calculation_.reset();
    if (session_) session_->CloseDb();
    if (handle_ > 0) SessionList().DeleteSession(handle_);
  }
  bool ok() const { return ok_; }
  // The calculation of the table, written in the procedural language.
  bool prepare(const String& Source) {
    calculation_ = session_->Services()->CreateCalculation(tesRezivUZ, Source);
    try {
      calculation_->Prepare(idx_, 0);
    } catch (const Exception&) {
      return false;
    }
    return calculation_->Kind() == tesRezivUZ && calculation_->ResultType() != nullptr;
  }
  // The sum of the numbers.
  double sumNumbers() {
    const TVuvDataType* type = calculation_->ResultType();
    TVuvDataValue value;
    TVuvDataType::InitValue(value);
    double sum = 0;
    for (int i = 0; i < kRecords; ++i) {
      calculation_->Calculate(idx_, record(i), value);
      sum += type->GetDouble(value);
    }
    type->DoneValue(value);
    return sum;
  }
  // The sum of the texts' weighted characters.
  std::int64_t sumTexts() {
    const TVuvDataType* type = calculation_->ResultType();
    TVuvDataValue value;
    TVuvDataType::InitValue(value);
    std::int64_t sum = 0;
    for (int i = 0; i < kRecords; ++i) {
      calculation_->Calculate(idx_, record(i), value);
      const String s = type->GetWideString(value);
      sum += textSum(s.data(), s.size());
    }
    type->DoneValue(value);
    return sum;
  }

 private:
  std::uint8_t* record(int I) { return records_.data() + recordSize_ * static_cast<std::size_t>(I); }

  TVuvLocalSession* session_ = nullptr;
  std::int16_t handle_ = 0;
  TVuvRltnIdx idx_ = 0;
  std::vector<std::uint8_t> records_;
  std::size_t recordSize_ = 0;
  std::unique_ptr<TVuvCalculation> calculation_;
  bool ok_ = false;
};

sqlite3* peerTable(const fs::path& Dir) {
  sqlite3* db = peer::openMatched(Dir / "peer.db", kCacheKB);
  peer::exec(db, "CREATE TABLE t(name TEXT, price REAL)");
  peer::exec(db, "BEGIN");
  sqlite3_stmt* ins = peer::prepare(db, "INSERT INTO t VALUES(?, ?)");
  for (int i = 0; i < kRecords; ++i) {
    const std::string name = nameOf(i);
    sqlite3_bind_text(ins, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(ins, 2, priceOf(i));
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  peer::exec(db, "COMMIT");
  return db;
}

// One benchmark: our calculation Source against the peer's Select, the results compared by
// Ours and Peer (each answers a number to compare).
template <class OursFn, class PeerFn>
void runCalculation(benchmark::State& State, const char* Name, const String& Source, const char* Select,
                    OursFn&& Ours, PeerFn&& Peer) {
  peer::ScratchDir dir(Name);
  OurTable ours(dir.path);
  if (!ours.ok() || !ours.prepare(Source)) {
    State.SkipWithError("our table or calculation could not be made");
    return;
  }
  sqlite3* db = peerTable(dir.path);
  sqlite3_stmt* select = peer::prepare(db, Select);
  // Warm both: the rows in SQLite's cache, our machines and buffers.
  Peer(select);
  Ours(ours);
  peer::exec(db, "BEGIN");
  peer::Pairs pairs;
  for (auto _ : State) {
    double oursSeconds = 0, peerSeconds = 0;
    double oursResult = 0, peerResult = -1;
    peer::timePair(pairs, oursSeconds, peerSeconds,
                   [&] { oursResult = Ours(ours); },
                   [&] { peerResult = Peer(select); });
    if (std::fabs(oursResult - peerResult) > 1e-6 * std::max(1.0, std::fabs(peerResult))) {
      State.SkipWithError("the results differ");
      break;
    }
    pairs.add("calculation_s", oursSeconds, peerSeconds);
    pairs.next();
  }
  peer::exec(db, "COMMIT");
  pairs.report(State);
  sqlite3_finalize(select);
  sqlite3_close(db);
}

void BM_TplLengthPlusRound(benchmark::State& State) {
  runCalculation(
      State, "tpllenround", u"Length(Name) + Round(Price, 2)", "SELECT length(name) + round(price, 2) FROM t",
      [](OurTable& T) { return T.sumNumbers(); },
      [](sqlite3_stmt* S) {
        double sum = 0;
        while (sqlite3_step(S) == SQLITE_ROW) sum += sqlite3_column_double(S, 0);
        sqlite3_reset(S);
        return sum;
      });
}
BENCHMARK(BM_TplLengthPlusRound)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_TplRightStrUpper(benchmark::State& State) {
  runCalculation(
      State, "tplrightupper", u"RightStr(Upper(Name), 3)", "SELECT substr(upper(name), -3) FROM t",
      [](OurTable& T) { return static_cast<double>(T.sumTexts()); },
      [](sqlite3_stmt* S) {
        std::int64_t sum = 0;
        while (sqlite3_step(S) == SQLITE_ROW) {
          const unsigned char* text = sqlite3_column_text(S, 0);
          sum += textSum(text, static_cast<std::size_t>(sqlite3_column_bytes(S, 0)));
        }
        sqlite3_reset(S);
        return static_cast<double>(sum);
      });
}
BENCHMARK(BM_TplRightStrUpper)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
