// The dataset's expression services beside SQLite in the same run:
// - Replace of one column by an expression in the half of 10^5 records a condition selects,
//   against UPDATE ... SET ... WHERE with the same condition;
// - IsConditionValid of a two-term condition on each of 10^4 records the dataset moves to,
//   against a prepared statement evaluating the same WHERE on each row (bound by its rowid).
// Matched to SQLite: pages of 4096 bytes, the same cache size, no journal and no sync on its
// side. The side that runs first alternates; both figures and their ratio are printed.

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/PeerRun.h"
#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "engine/query/QueryLanguages.h"
#include "engine/query/VuvCursor.h"
#include "platform/rtl/RtlString.h"

namespace {

namespace fs = std::filesystem;

// One value for the session that fills our table and for the SQLite connection, so a change
// reaches both.
constexpr std::int32_t kCacheKB = 40960;

// A dataset over one table of its database, opened by name.
class ExprDataSet : public client::TVuvDataSet {
 public:
  ExprDataSet(const String& DatabaseName, const String& Table) : client::TVuvDataSet(nullptr), FTable(Table) {
    SetDatabaseName(DatabaseName);
  }
  // Closing is done here and not left to the base destructor, by whose time FTable is gone and
  // OpenHandle no longer resolves to this class.
  ~ExprDataSet() override {
    Destroying();
    Close();
  }

 protected:
  void OpenHandle() override {
    // Keeps a cursor that is already open; without this test a second call would overwrite its
    // handle.
    if (FTableHdl > 0) return;
    client::TVuvAccessRights all;
    for (auto r : {client::tarAppend, client::tarEdit, client::tarDelete, client::tarIndex}) all.Include(r);
    const std::int16_t rltn = Database()->OpenTable(FTable, u"", false, all, client::tfmDefault);
    FTableHdl = VuvTableCreate(rltn, FTable.c_str());
    client::CheckEngineResult(FTableHdl, Database()->Handle(), u"Opening table");
  }

 private:
  String FTable;
};

TVuvFieldSpec column(const String& Name, std::int16_t Type, std::int32_t Param) {
  TVuvFieldSpec f;
  f.Name = Name;
  f.FldType = Type;
  f.Param = Param;
  f.Options = 0x20;
  return f;
}

// Every fifth record gets "x", the others "k0" to "k6": 10 gives "x", 8 gives "k1". The condition
// benchmark filters on that "x".
std::string kodOf(int I) { return I % 5 == 0 ? "x" : "k" + std::to_string(I % 7); }

// A database folder with the table Tetel (Szam integer, Ertek integer, Kod text) of Records
// records: Szam i, Ertek i % 100, Kod as kodOf.
bool makeDatabase(const fs::path& Dir, int Records) {
  const std::int16_t sess = VuvCreateSession(u"");
  const String db = rtl::fromUtf8(Dir.string());
  bool ok = sess > 0 && VuvSessCreateDatabase(sess, 0, db.c_str(), 0, 1, u"") == 0 &&
            VuvSessOpenDb(sess, db.c_str(), u"", u"", kCacheKB, 0) == 0;
  if (ok) {
    TVuvTableInfo info{};
    flat::CopyText(u"Tetel", info.FileName, 255);
    info.Level = 6;
    info.EncryptionMethod = temDefault;
    info.Capacity = Records;
    const TVuvFieldSpec fields[] = {column(u"Szam", 16, 0), column(u"Ertek", 16, 0), column(u"Kod", 1, 10)};
    ok = VuvSessCreateTable(sess, info, u"", 3, fields, 0, nullptr, 0, nullptr, 0, nullptr) == 0;
    // The -1 stands for "not opened" and makes each later test for a number above 0 fail.
    const std::int16_t rltn = ok ? VuvSessOpenTable(sess, u"Tetel", u"", 15, true, false) : -1;
    const std::int16_t h = rltn > 0 ? VuvTableCreate(rltn, u"fill") : -1;
    ok = h > 0 && VuvSessBeginTransaction(sess) == 0;
    if (ok) {
      TVuvRelation* rel = TableCursors(h)->Relation();
      std::vector<std::uint8_t> rec(static_cast<std::size_t>(VuvTableGetRecordSize(h)));
      for (int i = 0; i < Records && ok; ++i) {
        // The new record is read into the buffer first, so that the three writes below change only
        // their own fields in it. It is then put back and confirmed, which has to come last.
        ok = VuvTableAppend(h) == 0 && VuvTableGetRecord(h, rec.data(), static_cast<std::int32_t>(rec.size())) == 0;
        if (!ok) break;
        rel->SetInt32(rec.data(), 1, i, false);
        rel->SetInt32(rec.data(), 2, i % 100, false);
        rel->SetAsStringA(rec.data(), 3, kodOf(i), false);
        ok = VuvTableSetRecord(h, rec.data(), static_cast<std::int32_t>(rec.size())) == 0 &&
             VuvTableAppendConfirm(h) == 0;
      }
      // The call stands before ok on purpose: the other way round, a failed record would
      // short-circuit it and the transaction would not be ended.
      ok = VuvSessEndTransaction(sess) == 0 && ok;
    }
    if (h > 0) VuvTableDelete(h);
  }
  if (sess > 0) {
    VuvSessCloseDb(sess);
    VuvSessDelete(sess);
  }
  return ok;
}

// In the new table SQLite hands out rowids from 1 upwards, so the record with szam i has rowid i +
// 1. The condition benchmark relies on this.
sqlite3* makePeer(const fs::path& File, int Records) {
  sqlite3* db = peer::openMatched(File, kCacheKB);
  peer::exec(db, "CREATE TABLE tetel(szam INTEGER, ertek INTEGER, kod TEXT)");
  peer::exec(db, "BEGIN");
  sqlite3_stmt* ins = peer::prepare(db, "INSERT INTO tetel VALUES(?, ?, ?)");
  for (int i = 0; i < Records; ++i) {
    const std::string kod = kodOf(i);
    sqlite3_bind_int(ins, 1, i);
    sqlite3_bind_int(ins, 2, i % 100);
    // kod lives for one pass of the loop only, so SQLite is told to make its own copy.
    sqlite3_bind_text(ins, 3, kod.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  peer::exec(db, "COMMIT");
  return db;
}

// Declared first in each benchmark and so destroyed last, after the dataset and the database
// component, also on an early return.
struct EngineScope {
  EngineScope() {
    query::RegisterQueryLanguages();
    flat::VuvEngStartUp();
    client::InitializeDatabaseList();
  }
  ~EngineScope() {
    client::FinalizeDatabaseList();
    flat::VuvEngShutDown();
  }
};

constexpr int kReplaceRecords = 100000;

void BM_DataSetReplaceHalf(benchmark::State& State) {
  EngineScope engine;
  const peer::ScratchDir dir("dataset_replace_bench");
  const fs::path ours = dir.path / "Csere";
  const bool made = makeDatabase(ours, kReplaceRecords);
  sqlite3* peerDb = makePeer(dir.path / "csere.db", kReplaceRecords);
  // The limit 50000 is written here and in the Replace call and must remain half of
  // kReplaceRecords, or the count check fails.
  sqlite3_stmt* update = peer::prepare(peerDb, "UPDATE tetel SET ertek = ertek + 1 WHERE szam < 50000");
  if (!made || update == nullptr) {
    State.SkipWithError("making the tables failed");
    // The statement may be null at this point; SQLite accepts that and does nothing.
    sqlite3_finalize(update);
    sqlite3_close(peerDb);
    return;
  }
  client::TVuvDatabase db(nullptr, u"Csere");
  db.SetLocation(rtl::fromUtf8(ours.string()));
  // Declared after db, so it is destroyed before the component it works through.
  ExprDataSet ds(u"Csere", u"Tetel");
  ds.Open();
  peer::Pairs pairs;
  for (auto _ : State) {
    double o = 0, p = 0;
    std::int32_t oursChanged = 0, peerChanged = 0;
    // Only Ertek changes, not Szam, so every round selects the same records 0 to 49,999 and the
    // tables need no refilling.
    peer::timePair(
        pairs, o, p, [&] { oursChanged = ds.Replace(u"Szam < 50000", u"Ertek", u"Ertek + 1"); },
        [&] {
          peer::exec(peerDb, "BEGIN");
          sqlite3_step(update);
          sqlite3_reset(update);
          // Gives the rows changed by the latest completed UPDATE, INSERT or DELETE; BEGIN and
          // COMMIT do not count.
          peerChanged = sqlite3_changes(peerDb);
          peer::exec(peerDb, "COMMIT");
        });
    if (oursChanged != kReplaceRecords / 2 || peerChanged != kReplaceRecords / 2) {
      State.SkipWithError("a side changed a wrong number of records");
      break;
    }
    pairs.add("replace_s", o, p);
    pairs.next();
  }
  pairs.report(State);
  ds.Close();
  sqlite3_finalize(update);
  sqlite3_close(peerDb);
}
BENCHMARK(BM_DataSetReplaceHalf)->Unit(benchmark::kMillisecond)->Iterations(6);

constexpr int kConditionRecords = 10000;

void BM_DataSetIsConditionValid(benchmark::State& State) {
  EngineScope engine;
  const peer::ScratchDir dir("dataset_condition_bench");
  const fs::path ours = dir.path / "Feltetel";
  const bool made = makeDatabase(ours, kConditionRecords);
  sqlite3* peerDb = makePeer(dir.path / "feltetel.db", kConditionRecords);
  // count(*) returns one row even when nothing matches, so each rowid yields 0 or 1, which can
  // simply be added up.
  sqlite3_stmt* where =
      peer::prepare(peerDb, "SELECT count(*) FROM tetel WHERE rowid = ? AND szam * 2 > 5000 AND kod <> 'x'");
  if (!made || where == nullptr) {
    State.SkipWithError("making the tables failed");
    sqlite3_finalize(where);
    sqlite3_close(peerDb);
    return;
  }
  client::TVuvDatabase db(nullptr, u"Feltetel");
  db.SetLocation(rtl::fromUtf8(ours.string()));
  ExprDataSet ds(u"Feltetel", u"Tetel");
  ds.Open();
  peer::Pairs pairs;
  for (auto _ : State) {
    double o = 0, p = 0;
    int oursTrue = 0, peerTrue = 0;
    peer::timePair(
        pairs, o, p,
        [&] {
          // Moving through the records is part of our time, as the lookup by rowid is part of
          // SQLite's.
          for (ds.First(); !ds.Eof(); ds.Next())
            if (ds.IsConditionValid(u"Szam * 2 > 5000 and Kod <> 'x'")) ++oursTrue;
        },
        [&] {
          // One transaction around the loop saves SQLite from taking and releasing its read lock
          // for every statement.
          peer::exec(peerDb, "BEGIN");
          for (int r = 1; r <= kConditionRecords; ++r) {
            sqlite3_bind_int(where, 1, r);
            if (sqlite3_step(where) == SQLITE_ROW) peerTrue += sqlite3_column_int(where, 0);
            sqlite3_reset(where);
          }
          peer::exec(peerDb, "COMMIT");
        });
    // Szam must be above 2500, which leaves 7,499 records, and 1,499 of them hold "x", so both
    // sides should count 6,000. The test for 0 catches the case where both agree only because
    // neither found anything.
    if (oursTrue != peerTrue || oursTrue == 0) {
      State.SkipWithError("the sides counted different records");
      break;
    }
    pairs.add("condition_s", o, p);
    pairs.next();
  }
  pairs.report(State);
  ds.Close();
  sqlite3_finalize(where);
  sqlite3_close(peerDb);
}
// An even number of rounds gives each side the first place three times.
BENCHMARK(BM_DataSetIsConditionValid)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
