// The flat interface beside SQLite in the same run, on the same rows with one index on each
// side: walking 10^5 records in index order with VuvTableFirst, VuvTableMoveBy(1) and
// VuvTableGetRecord (one column read from each copy) under one table read lock, against a
// prepared SELECT through the same index in one read transaction; and 10^4 appends
// (VuvTableAppend, VuvTableSetRecord, VuvTableAppendConfirm) inside one transaction of the
// session, against prepared INSERTs in one transaction; and restructuring a table of 10^5
// records with VuvRltnRestructure (two columns carried over by the column map, one dropped,
// one added, the unique key kept) against SQLite's rebuild of the same table (a new table,
// INSERT ... SELECT, DROP, RENAME and the index made again in one transaction). Matched to SQLite: pages of 4096
// bytes, the same cache, every column of every row consumed. The walk and the restructuring run
// with no journal and no sync on its side. The appends run with its rollback journal and
// synchronous=FULL: ours commits the session's transaction durably (the transaction log synced,
// the table's files written and synced, then the log erased and its folder synced), so the
// peer keeps the same promise. The side that runs first alternates; both figures and their
// ratio are printed.

#include <benchmark/benchmark.h>

#include <chrono>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/PeerRun.h"
#include "engine/client/VuvEng.h"
#include "engine/query/VuvCursor.h"
#include "platform/rtl/RtlString.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWalkRecords = 100000;
constexpr int kAppends = 10000;
constexpr std::int32_t kCacheKB = 64 * 1024;
constexpr std::int16_t kSzam = 1, kErtek = 2, kNev = 3;

std::vector<int> shuffledKeys(int Count, unsigned Seed) {
  std::vector<int> keys(static_cast<std::size_t>(Count));
  std::iota(keys.begin(), keys.end(), 0);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(Seed));
  return keys;
}

TVuvFieldSpec column(const String& Name, std::int16_t Type, std::int32_t Param) {
  TVuvFieldSpec f;
  f.Name = Name;
  f.FldType = Type;
  f.Param = Param;
  return f;
}

// ---- Ours: a session, a database and one table, reached only through the flat procedures ----

class OurTable {
 public:
  OurTable(const fs::path& Dir, const String& Name) {
    flat::VuvEngStartUp();
    sess_ = VuvCreateSession(u"");
    const String db = rtl::fromUtf8((Dir / "Adatbazis").string());
    ok_ = sess_ > 0 && VuvSessCreateDatabase(sess_, 0, db.c_str(), 0, 1, u"") == 0 &&
          VuvSessOpenDb(sess_, db.c_str(), u"", u"", kCacheKB, 0) == 0;
    if (!ok_) return;
    TVuvTableInfo info{};
    flat::CopyText(Name, info.FileName, 255);
    info.Level = 6;
    info.EncryptionMethod = temDefault;
    info.Capacity = kWalkRecords;
    const TVuvFieldSpec fields[] = {column(u"Szam", 16, 0), column(u"Ertek", 16, 0), column(u"Nev", 1, 40)};
    TVuvKeySpec key{};
    flat::CopyText(u"BySzam", key.Name, 40);
    flat::CopyText(u"Szam", key.Fields, 255);
    ok_ = VuvSessCreateTable(sess_, info, u"", 3, fields, 1, &key, 0, nullptr, 0, nullptr) == 0;
    const std::int16_t rltn = ok_ ? VuvSessOpenTable(sess_, Name.c_str(), u"", 15, true, false) : -1;
    hdl_ = rltn > 0 ? VuvTableCreate(rltn, u"bench") : -1;
    ok_ = hdl_ > 0;
    if (!ok_) return;
    record_.resize(static_cast<std::size_t>(VuvTableGetRecordSize(hdl_)));
    relation_ = TableCursors(hdl_)->Relation();
    char16_t index[64];
    // The unique key's index is the table's only index.
    ok_ = relation_->GetIndexFile(relation_->FirstIndexNo()) != nullptr;
    if (ok_) {
      flat::CopyText(relation_->GetIndexFile(relation_->FirstIndexNo())->Name(), index, 63);
      ok_ = VuvTableSetIndex(hdl_, index, false) == 0;
    }
  }
  ~OurTable() {
    if (sess_ > 0) {
      VuvSessCloseDb(sess_);
      VuvSessDelete(sess_);
    }
    flat::VuvEngShutDown();
  }
  bool ok() const { return ok_; }
  // Closes the cursor and hands the session over to the caller, who closes it.
  std::int16_t release() {
    VuvTableDelete(hdl_);
    hdl_ = 0;
    const std::int16_t sess = sess_;
    sess_ = 0;
    return sess;
  }

  // Appends Keys (with their positions as values) in one transaction of the session.
  bool append(const std::vector<int>& Keys, int From) {
    if (VuvSessBeginTransaction(sess_) != 0) return false;
    bool ok = true;
    for (std::size_t i = 0; i < Keys.size() && ok; ++i) {
      ok = VuvTableAppend(hdl_) == 0 &&
           VuvTableGetRecord(hdl_, record_.data(), static_cast<std::int32_t>(record_.size())) == 0;
      if (!ok) break;
      relation_->SetInt32(record_.data(), kSzam, Keys[i], false);
      relation_->SetInt32(record_.data(), kErtek, From + static_cast<int>(i), false);
      relation_->SetAsStringA(record_.data(), kNev, "Nev " + std::to_string(From + static_cast<int>(i)), false);
      ok = VuvTableSetRecord(hdl_, record_.data(), static_cast<std::int32_t>(record_.size())) == 0 &&
           VuvTableAppendConfirm(hdl_) == 0;
    }
    return VuvSessEndTransaction(sess_) == 0 && ok;
  }

  // The sum of the values in index order under one read lock; -1 when the walk failed or
  // did not see Count records.
  std::int64_t walk(int Count) {
    if (VuvTableLock(hdl_, 1, 1) != 0) return -1;
    std::int64_t sum = 0;
    int n = 0;
    for (std::int32_t r = VuvTableFirst(hdl_); r == 0 || r == 1; r = VuvTableMoveBy(hdl_, 1)) {
      if (VuvTableGetRecord(hdl_, record_.data(), static_cast<std::int32_t>(record_.size())) != 0) break;
      std::int32_t v = 0;
      relation_->GetInt32(record_.data(), kErtek, v);
      sum += v;
      ++n;
    }
    VuvTableUnlock(hdl_, 1);
    return n == Count ? sum : -1;
  }

 private:
  std::int16_t sess_ = 0;
  std::int16_t hdl_ = 0;
  TVuvRelation* relation_ = nullptr;
  std::vector<std::uint8_t> record_;
  bool ok_ = false;
};

// ---- SQLite -------------------------------------------------------------------------------------

class PeerTable {
 public:
  explicit PeerTable(const fs::path& File) {
    db_ = peer::openMatched(File, kCacheKB);
    peer::exec(db_, "CREATE TABLE t(szam INTEGER, ertek INTEGER, nev TEXT)");
    peer::exec(db_, "CREATE UNIQUE INDEX byszam ON t(szam)");
    insert_ = peer::prepare(db_, "INSERT INTO t VALUES(?, ?, ?)");
    walk_ = peer::prepare(db_, "SELECT szam, ertek, nev FROM t INDEXED BY byszam ORDER BY szam");
  }
  ~PeerTable() {
    sqlite3_finalize(insert_);
    sqlite3_finalize(walk_);
    sqlite3_close(db_);
  }
  bool ok() const { return insert_ && walk_; }
  sqlite3* db() const { return db_; }

  bool append(const std::vector<int>& Keys, int From) {
    peer::exec(db_, "BEGIN");
    bool ok = true;
    for (std::size_t i = 0; i < Keys.size() && ok; ++i) {
      const std::string nev = "Nev " + std::to_string(From + static_cast<int>(i));
      sqlite3_bind_int(insert_, 1, Keys[i]);
      sqlite3_bind_int(insert_, 2, From + static_cast<int>(i));
      sqlite3_bind_text(insert_, 3, nev.c_str(), -1, SQLITE_TRANSIENT);
      ok = sqlite3_step(insert_) == SQLITE_DONE;
      sqlite3_reset(insert_);
    }
    peer::exec(db_, "COMMIT");
    return ok;
  }

  std::int64_t walk(int Count) {
    peer::exec(db_, "BEGIN");
    std::int64_t sum = 0, bytes = 0;
    int n = 0;
    while (sqlite3_step(walk_) == SQLITE_ROW) {
      bytes += sqlite3_column_int(walk_, 0);
      sum += sqlite3_column_int(walk_, 1);
      bytes += sqlite3_column_bytes(walk_, 2);
      ++n;
    }
    sqlite3_reset(walk_);
    peer::exec(db_, "COMMIT");
    benchmark::DoNotOptimize(bytes);
    return n == Count ? sum : -1;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* walk_ = nullptr;
};

void BM_FlatTableWalk(benchmark::State& state) {
  const peer::ScratchDir dir("flat_walk_bench");
  OurTable ours(dir.path, u"Olvas");
  PeerTable sqlite(dir.path / "olvas.db");
  const std::vector<int> keys = shuffledKeys(kWalkRecords, 42);
  if (!ours.ok() || !sqlite.ok() || !ours.append(keys, 0) || !sqlite.append(keys, 0)) {
    state.SkipWithError("setting up the tables failed");
    return;
  }
  const std::int64_t expected = static_cast<std::int64_t>(kWalkRecords) * (kWalkRecords - 1) / 2;
  peer::Pairs pairs;
  for (auto _ : state) {
    double o = 0, p = 0;
    bool okOurs = false, okPeer = false;
    peer::timePair(pairs, o, p,
                   [&] { okOurs = ours.walk(kWalkRecords) == expected; },
                   [&] { okPeer = sqlite.walk(kWalkRecords) == expected; });
    if (!okOurs || !okPeer) {
      state.SkipWithError(okOurs ? "the SQLite side read wrong values" : "our side read wrong values");
      return;
    }
    pairs.add("flat_walk_s", o, p);
    pairs.next();
  }
  pairs.report(state);
}

void BM_FlatTableAppend(benchmark::State& state) {
  const peer::ScratchDir dir("flat_append_bench");
  OurTable ours(dir.path, u"Ir");
  PeerTable sqlite(dir.path / "ir.db");
  // Our commit is atomic and durable: the peer's too (rollback journal, every commit synced).
  peer::exec(sqlite.db(), "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
  if (!ours.ok() || !sqlite.ok()) {
    state.SkipWithError("setting up the tables failed");
    return;
  }
  peer::Pairs pairs;
  int round = 0;
  for (auto _ : state) {
    // Every round appends new keys on both sides, so both tables grow alike.
    std::vector<int> keys = shuffledKeys(kAppends, static_cast<unsigned>(round + 1));
    for (int& k : keys) k += round * kAppends;
    double o = 0, p = 0;
    bool okOurs = false, okPeer = false;
    peer::timePair(pairs, o, p,
                   [&] { okOurs = ours.append(keys, round * kAppends); },
                   [&] { okPeer = sqlite.append(keys, round * kAppends); });
    if (!okOurs || !okPeer) {
      state.SkipWithError(okOurs ? "the SQLite side failed to insert" : "our side failed to append");
      return;
    }
    pairs.add("flat_append_s", o, p);
    pairs.next();
    ++round;
  }
  pairs.report(state);
}

// ---- Restructuring: a column dropped and one added, the values of the others carried over ----

constexpr int kRestructureRecords = 100000;

// Ours: the table of OurTable's shape filled through the flat procedures, then restructured
// through VuvRltnRestructure with its cursor closed.
class OurRestructure {
 public:
  explicit OurRestructure(const fs::path& Dir) {
    // The unit stays started after the filler's session is handed over.
    flat::VuvEngStartUp();
    {
      OurTable filler(Dir, u"Atalakit");
      ok_ = filler.ok() && filler.append(shuffledKeys(kRestructureRecords, 7), 0);
      if (!ok_) return;
      sess_ = filler.release();
    }
    rltn_ = VuvSessFindRltnHdl(sess_, u"Atalakit");
    ok_ = rltn_ > 0 && VuvRltnGetTableInfo(rltn_, info_) == 0;
  }
  ~OurRestructure() {
    if (sess_ > 0) {
      VuvSessCloseDb(sess_);
      VuvSessDelete(sess_);
    }
    flat::VuvEngShutDown();
  }
  bool ok() const { return ok_; }

  // Keeps Szam and Ertek (columns 1 and 2), drops the third column and adds one named NewName.
  bool restructure(const String& NewName) {
    TVuvFieldSpec fields[] = {column(u"Szam", 16, 0), column(u"Ertek", 16, 0), column(NewName, 1, 40)};
    fields[0].No = 1;
    fields[1].No = 2;
    TVuvKeySpec key{};
    flat::CopyText(u"BySzam", key.Name, 40);
    flat::CopyText(u"Szam", key.Fields, 255);
    return VuvRltnRestructure(rltn_, info_, u"", 3, fields, 1, &key, 0, nullptr, 0, nullptr, nullptr) == 0 &&
           VuvRltnRecordCount(rltn_) == kRestructureRecords;
  }

 private:
  std::int16_t sess_ = 0;
  std::int16_t rltn_ = 0;
  TVuvTableInfo info_{};
  bool ok_ = false;
};

// SQLite's rebuild of the same table: a new table, the kept values copied, the old one
// dropped and the new one renamed, its unique index made again, in one transaction.
class PeerRestructure {
 public:
  explicit PeerRestructure(const fs::path& File) : table_(File) {
    ok_ = table_.ok() && table_.append(shuffledKeys(kRestructureRecords, 7), 0);
  }
  bool ok() const { return ok_; }

  bool restructure(const std::string& NewName) {
    sqlite3* db = table_.db();
    const std::string create = "CREATE TABLE t_new(szam INTEGER, ertek INTEGER, " + NewName + " TEXT)";
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (const std::string& sql : {create, std::string("INSERT INTO t_new SELECT szam, ertek, NULL FROM t"),
                                   std::string("DROP TABLE t"), std::string("ALTER TABLE t_new RENAME TO t"),
                                   std::string("CREATE UNIQUE INDEX byszam ON t(szam)")})
      ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    ok = sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    sqlite3_stmt* count = peer::prepare(db, "SELECT count(*) FROM t");
    ok = ok && count != nullptr && sqlite3_step(count) == SQLITE_ROW &&
         sqlite3_column_int(count, 0) == kRestructureRecords;
    sqlite3_finalize(count);
    return ok;
  }

 private:
  PeerTable table_;
  bool ok_ = false;
};

void BM_FlatRestructure(benchmark::State& state) {
  const peer::ScratchDir dir("flat_restructure_bench");
  OurRestructure ours(dir.path);
  PeerRestructure sqlite(dir.path / "atalakit.db");
  if (!ours.ok() || !sqlite.ok()) {
    state.SkipWithError("setting up the tables failed");
    return;
  }
  peer::Pairs pairs;
  int round = 0;
  for (auto _ : state) {
    // Each round drops the column the last one added.
    const std::string name = "Uj" + std::to_string(round);
    double o = 0, p = 0;
    bool okOurs = false, okPeer = false;
    peer::timePair(pairs, o, p,
                   [&] { okOurs = ours.restructure(rtl::fromUtf8(name)); },
                   [&] { okPeer = sqlite.restructure(name); });
    if (!okOurs || !okPeer) {
      state.SkipWithError(okOurs ? "the SQLite side failed to rebuild" : "our side failed to restructure");
      return;
    }
    pairs.add("flat_restructure_s", o, p);
    pairs.next();
    ++round;
  }
  pairs.report(state);
}

BENCHMARK(BM_FlatTableWalk)->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatTableAppend)->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatRestructure)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace
