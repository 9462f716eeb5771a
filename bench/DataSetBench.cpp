// The data-access components beside SQLite in the same run:
// - connecting a database component and opening the program's 27 fixed tables through
//   datasets (each: the table opened in the session, a table cursor, its field definitions
//   and fields) against opening a SQLite database of the same 27 tables and indexes and
//   preparing one SELECT of all columns per table;
// - reading every field of 10^5 records as text through FieldByName(...)->AsString() while
//   the dataset moves with Next, against sqlite3_column_text of every column of the same rows
//   read by a prepared SELECT in one read transaction.
// Matched to SQLite: pages of 4096 bytes, the same cache size, no journal and no sync on its
// side. The side that runs first alternates; both figures and their ratio are printed.

#include <benchmark/benchmark.h>

#include <chrono>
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

constexpr std::int32_t kCacheKB = 40960;
constexpr int kReadRecords = 100000;

// A dataset over one table of its database, opened by name.
class BenchDataSet : public client::TVuvDataSet {
 public:
  BenchDataSet(const String& DatabaseName, const String& Table) : client::TVuvDataSet(nullptr), FTable(Table) {
    SetDatabaseName(DatabaseName);
  }
  // Closes while the object is still a BenchDataSet; once the base destructor runs, virtual calls
  // no longer reach the overrides of this class.
  ~BenchDataSet() override {
    Destroying();
    Close();
  }

 protected:
  void OpenHandle() override {
    // A handle that is already there is kept, so a repeated call doesn't open the table twice.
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

// The program's 27 fixed tables: name, indexed field and further text fields.
struct TableShape {
  const char* name;
  // An empty string means a table without an index; createTable and peerSchema both test its first
  // character.
  const char* indexed;
  std::vector<const char*> others;
};

const std::vector<TableShape>& fixedTables() {
  // Built on the first call and shared afterwards, so both sides go through the same tables in the
  // same order.
  static const std::vector<TableShape> tables = {
      {"Cimtar", "NEV", {"TIP", "IRSZ", "TELEP", "UTCA", "HAZSZ", "TEL", "FAX", "EMAIL", "WWW"}},
      {"Cimtar_Tmp", "", {"NEV", "TIP", "IRSZ", "TELEP", "UTCA", "HAZSZ", "TEL", "FAX", "EMAIL", "WWW"}},
      {"Irsz", "IRSZ", {"TELEP", "TELK"}},
      {"Nevn", "NEV", {"DAT"}},
      {"Orsz", "MEGNEV", {"KOD"}},
      {"Erkmod", "ERKMOD", {}},
      {"Helysz", "HELYSZ", {}},
      {"Irany", "IRANY", {}},
      {"Irjel", "IRJEL", {"MEGJ"}},
      {"Mido", "MIDO", {}},
      {"Partner", "NEV", {"IRSZ", "TELEP", "UTCA", "HAZSZ", "TEL", "FAX", "EMAIL", "UGYINT"}},
      {"Partner_uint", "NEV", {"PARTNER", "TEL", "EMAIL"}},
      {"Statusz", "STATUSZ", {}},
      {"Tip", "TIP", {}},
      {"Tovmod", "TOVMOD", {}},
      {"Uint", "UINT", {"TEL", "EMAIL"}},
      {"Utem", "UTEM", {}},
      {"Exp_tmp", "", {"A", "B", "C", "D", "E", "F"}},
      {"Config", "A", {"B", "C"}},
      {"M_naplo", "DAT", {"FELH", "MUV", "SZOV"}},
      {"S_naplo", "SDAT", {"FELH", "SZOV"}},
      {"Stat_tmp", "SZOV", {"DB"}},
      {"Hinapl", "DAT", {"SZOV", "ISZ", "FELH"}},
      {"Ikt_tet_tmp", "A", {"ISZ", "TARGY", "UGYINT", "HATIDO"}},
      {"Ikt_all_tmp", "FILE", {"ISZ", "MEGJ"}},
      {"Ikt_ball_tmp", "FILE", {"ISZ", "MEGJ"}},
      {"Iktkonyv", "AZ", {"FILEN", "MEGNEV", "EV", "ALLAPOT"}}};
  return tables;
}

// Param goes with the type: 40 or another length for the text columns of type 1, 2 for Ertek,
// whose values have two decimals, and 0 for the other numbers.
TVuvFieldSpec column(const String& Name, std::int16_t Type, std::int32_t Param) {
  TVuvFieldSpec f;
  f.Name = Name;
  f.FldType = Type;
  f.Param = Param;
  f.Options = 0x20;
  return f;
}

// Makes a database folder through a flat session with the tables Make adds.
bool makeDatabase(const fs::path& Dir, const std::function<bool(std::int16_t Sess)>& Make) {
  // The session serves only to make the files. It is closed and deleted even when a step failed,
  // and Make runs only once the database is open.
  const std::int16_t sess = VuvCreateSession(u"");
  const String db = rtl::fromUtf8(Dir.string());
  bool ok = sess > 0 && VuvSessCreateDatabase(sess, 0, db.c_str(), 0, 1, u"") == 0 &&
            VuvSessOpenDb(sess, db.c_str(), u"", u"", kCacheKB, 0) == 0;
  if (ok) ok = Make(sess);
  if (sess > 0) {
    VuvSessCloseDb(sess);
    VuvSessDelete(sess);
  }
  return ok;
}

// The indexed field comes first, followed by the others, all as text of 40. The index is made in a
// second step on the opened table, since VuvSessCreateTable gets none here; it bears the name of
// its field.
bool createTable(std::int16_t Sess, const TableShape& T) {
  std::vector<TVuvFieldSpec> fields;
  if (*T.indexed) fields.push_back(column(rtl::fromUtf8(T.indexed), 1, 40));
  for (const char* o : T.others) fields.push_back(column(rtl::fromUtf8(o), 1, 40));
  TVuvTableInfo info{};
  flat::CopyText(rtl::fromUtf8(T.name), info.FileName, 255);
  info.Level = 6;
  info.EncryptionMethod = temDefault;
  if (VuvSessCreateTable(Sess, info, u"", static_cast<std::int16_t>(fields.size()), fields.data(), 0, nullptr, 0,
                         nullptr, 0, nullptr) != 0)
    return false;
  if (!*T.indexed) return true;
  // The relation isn't closed here; makeDatabase closes the whole database after the last table.
  const std::int16_t rltn = VuvSessOpenTable(Sess, rtl::fromUtf8(T.name).c_str(), u"", 15, true, false);
  return rltn > 0 && VuvRltnCreateIndex(rltn, rtl::fromUtf8(T.indexed).c_str(), rtl::fromUtf8(T.indexed).c_str(),
                                        false, 0, TVuvProgressFunc()) == 0;
}

// Gives the table and, if there is one, its index as a single string. Irsz becomes "CREATE TABLE
// Irsz(IRSZ TEXT, TELEP TEXT, TELK TEXT);CREATE INDEX Irsz_IRSZ ON Irsz(IRSZ);".
std::string peerSchema(const TableShape& T) {
  std::string sql = std::string("CREATE TABLE ") + T.name + "(";
  bool first = true;
  auto add = [&](const char* c) {
    sql += (first ? "" : ", ") + std::string(c) + " TEXT";
    first = false;
  };
  if (*T.indexed) add(T.indexed);
  for (const char* o : T.others) add(o);
  sql += ");";
  if (*T.indexed) sql += std::string("CREATE INDEX ") + T.name + "_" + T.indexed + " ON " + T.name + "(" + T.indexed + ");";
  return sql;
}

void BM_DataSetOpenProgramTables(benchmark::State& state) {
  query::RegisterQueryLanguages();
  flat::VuvEngStartUp();
  client::InitializeDatabaseList();
  const peer::ScratchDir dir("dataset_open_bench");
  const fs::path ours = dir.path / "Iktato";
  const fs::path peerFile = dir.path / "iktato.db";
  const bool made = makeDatabase(ours, [](std::int16_t Sess) {
    // The first table that fails ends the making, and the benchmark is then skipped.
    for (const TableShape& t : fixedTables())
      if (!createTable(Sess, t)) return false;
    return true;
  });
  {
    // This connection is closed before the timing starts, so each measured round opens the file
    // anew.
    sqlite3* db = peer::openMatched(peerFile, kCacheKB);
    for (const TableShape& t : fixedTables()) peer::exec(db, peerSchema(t).c_str());
    sqlite3_close(db);
  }
  if (!made) {
    state.SkipWithError("making our tables failed");
    return;
  }
  peer::Pairs pairs;
  for (auto _ : state) {
    double o = 0, p = 0;
    bool okOurs = false, okPeer = false;
    // The closures set o and p themselves, which lets each stop its clock before tearing down what
    // it opened.
    peer::runPair(
        pairs,
        [&] {
          const auto t0 = std::chrono::steady_clock::now();
          // The name has to match the one given to the datasets below, as they look their database
          // up by it.
          auto db = std::make_unique<client::TVuvDatabase>(nullptr, u"VuvDatabase1");
          db->SetLocation(rtl::fromUtf8(ours.string()));
          db->SetLockingTimeout(10);
          std::vector<std::unique_ptr<BenchDataSet>> sets;
          try {
            db->Open();
            for (const TableShape& t : fixedTables()) {
              sets.push_back(std::make_unique<BenchDataSet>(u"VuvDatabase1", rtl::fromUtf8(t.name)));
              sets.back()->Open();
            }
            okOurs = true;
          } catch (const Exception&) {
            // The exception is kept inside the closure; the failure is reported after the pair has
            // run.
            okOurs = false;
          }
          o = peer::seconds(t0);
          // The datasets reach the engine through their database, so they go first.
          sets.clear();
          db.reset();
        },
        [&] {
          const auto t0 = std::chrono::steady_clock::now();
          sqlite3* db = nullptr;
          // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new empty database.
          okPeer = sqlite3_open_v2(peerFile.string().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
          // These settings belong to the connection and not to the file, so each open has to make
          // them again. A negative cache_size counts in KiB, here the same 40960 as kCacheKB.
          peer::exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-40960;");
          std::vector<sqlite3_stmt*> statements;
          for (const TableShape& t : fixedTables()) {
            // Opening a SQLite file does little by itself; preparing a statement needs the schema
            // read and the table found in it, the counterpart of opening a dataset.
            statements.push_back(peer::prepare(db, (std::string("SELECT * FROM ") + t.name).c_str()));
            okPeer = okPeer && statements.back() != nullptr;
          }
          p = peer::seconds(t0);
          for (sqlite3_stmt* s : statements) sqlite3_finalize(s);
          sqlite3_close(db);
        });
    if (!okOurs || !okPeer) {
      state.SkipWithError(okOurs ? "the SQLite side failed" : "our side failed");
      // Leaves the loop instead of the function, so that the list and the engine are still shut
      // down below.
      break;
    }
    pairs.add("open27_s", o, p);
    pairs.next();
  }
  pairs.report(state);
  client::FinalizeDatabaseList();
  flat::VuvEngShutDown();
}
BENCHMARK(BM_DataSetOpenProgramTables)->Unit(benchmark::kMillisecond)->Iterations(20);

// The names match the columns made below, in the same order as SQLite's SELECT, so both sides read
// the same six fields.
const char* const kReadFields[] = {"Szam", "Nev", "Ertek", "Kod", "Darab", "Megjegyzes"};

void BM_DataSetReadFieldsAsText(benchmark::State& state) {
  query::RegisterQueryLanguages();
  flat::VuvEngStartUp();
  client::InitializeDatabaseList();
  const peer::ScratchDir dir("dataset_read_bench");
  const fs::path ours = dir.path / "Olvas";
  const fs::path peerFile = dir.path / "olvas.db";
  const bool made = makeDatabase(ours, [](std::int16_t Sess) {
    TVuvTableInfo info{};
    flat::CopyText(u"Tetel", info.FileName, 255);
    info.Level = 6;
    info.EncryptionMethod = temDefault;
    info.Capacity = kReadRecords;
    const TVuvFieldSpec fields[] = {column(u"Szam", 16, 0), column(u"Nev", 1, 40),  column(u"Ertek", 3, 2),
                                    column(u"Kod", 1, 10),  column(u"Darab", 2, 0), column(u"Megjegyzes", 1, 60)};
    // The 6 has to equal the length of fields, which is passed as a bare pointer.
    if (VuvSessCreateTable(Sess, info, u"", 6, fields, 0, nullptr, 0, nullptr, 0, nullptr) != 0) return false;
    const std::int16_t rltn = VuvSessOpenTable(Sess, u"Tetel", u"", 15, true, false);
    const std::int16_t h = rltn > 0 ? VuvTableCreate(rltn, u"fill") : -1;
    // The whole fill runs in one transaction, ended below.
    if (h <= 0 || VuvSessBeginTransaction(Sess) != 0) return false;
    TVuvRelation* rel = TableCursors(h)->Relation();
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(VuvTableGetRecordSize(h)));
    bool ok = true;
    for (int i = 0; i < kReadRecords && ok; ++i) {
      // Each record goes through a fixed cycle: Append starts it, GetRecord fetches its image into
      // rec, the fields are set there, SetRecord puts the image back and AppendConfirm finishes
      // it.
      ok = VuvTableAppend(h) == 0 && VuvTableGetRecord(h, rec.data(), static_cast<std::int32_t>(rec.size())) == 0;
      if (!ok) break;
      rel->SetInt32(rec.data(), 1, i, false);
      rel->SetAsStringA(rec.data(), 2, "Nev " + std::to_string(i), false);
      // The number is given as text: for i = 1234 it is "234.25", and SQLite gets the double
      // 234.25, which binary holds exactly.
      rel->SetAsStringA(rec.data(), 3, std::to_string(i % 1000) + ".25", false);
      rel->SetAsStringA(rec.data(), 4, "K" + std::to_string(i % 97), false);
      rel->SetAsStringA(rec.data(), 5, std::to_string(i % 300), false);
      rel->SetAsStringA(rec.data(), 6, "Megjegyzes a " + std::to_string(i) + ". tetelhez", false);
      ok = VuvTableSetRecord(h, rec.data(), static_cast<std::int32_t>(rec.size())) == 0 && VuvTableAppendConfirm(h) == 0;
    }
    // The call stands before ok so that the transaction is ended even after a failed record; the
    // other way round, && would skip it.
    ok = VuvSessEndTransaction(Sess) == 0 && ok;
    // The table handle is released before makeDatabase closes the database under it.
    VuvTableDelete(h);
    return ok;
  });
  sqlite3* peerDb = peer::openMatched(peerFile, kCacheKB);
  peer::exec(peerDb, "CREATE TABLE tetel(szam INTEGER, nev TEXT, ertek REAL, kod TEXT, darab INTEGER, megjegyzes TEXT)");
  {
    peer::exec(peerDb, "BEGIN");
    sqlite3_stmt* ins = peer::prepare(peerDb, "INSERT INTO tetel VALUES(?, ?, ?, ?, ?, ?)");
    for (int i = 0; i < kReadRecords; ++i) {
      const std::string nev = "Nev " + std::to_string(i), kod = "K" + std::to_string(i % 97),
                        megj = "Megjegyzes a " + std::to_string(i) + ". tetelhez";
      sqlite3_bind_int(ins, 1, i);
      sqlite3_bind_text(ins, 2, nev.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(ins, 3, (i % 1000) + 0.25);
      sqlite3_bind_text(ins, 4, kod.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(ins, 5, i % 300);
      sqlite3_bind_text(ins, 6, megj.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    peer::exec(peerDb, "COMMIT");
  }
  // No ORDER BY, so SQLite reads the table straight through without an index or a sort.
  sqlite3_stmt* select = peer::prepare(peerDb, "SELECT szam, nev, ertek, kod, darab, megjegyzes FROM tetel");
  if (!made || select == nullptr) {
    state.SkipWithError("making the tables failed");
    // Finalizing a null statement does nothing, so this also covers the case where preparing
    // failed.
    sqlite3_finalize(select);
    sqlite3_close(peerDb);
    return;
  }
  client::TVuvDatabase db(nullptr, u"Olvas");
  db.SetLocation(rtl::fromUtf8(ours.string()));
  BenchDataSet ds(u"Olvas", u"Tetel");
  ds.Open();
  std::vector<String> names;
  // Converted once before the timing, so that the loop pays for the lookup by name but not for the
  // conversion.
  for (const char* n : kReadFields) names.push_back(rtl::fromUtf8(n));
  peer::Pairs pairs;
  for (auto _ : state) {
    double o = 0, p = 0;
    std::int64_t oursChars = 0, peerChars = 0;
    int oursRows = 0, peerRows = 0;
    peer::runPair(
        pairs,
        [&] {
          const auto t0 = std::chrono::steady_clock::now();
          // First() goes back to the start, so each round reads the whole table with the same open
          // dataset.
          for (ds.First(); !ds.Eof(); ds.Next()) {
            for (const String& n : names) oursChars += static_cast<std::int64_t>(ds.FieldByName(n)->AsString().size());
            ++oursRows;
          }
          o = peer::seconds(t0);
        },
        [&] {
          const auto t0 = std::chrono::steady_clock::now();
          peer::exec(peerDb, "BEGIN");
          while (sqlite3_step(select) == SQLITE_ROW) {
            for (int c = 0; c < 6; ++c) {
              // The text is asked for before the length: sqlite3_column_text turns numbers into
              // text, and sqlite3_column_bytes then gives the length of that text.
              const unsigned char* text = sqlite3_column_text(select, c);
              if (text != nullptr) peerChars += sqlite3_column_bytes(select, c);
            }
            ++peerRows;
          }
          // Rewinds the statement for the next round and ends its read before the COMMIT.
          sqlite3_reset(select);
          peer::exec(peerDb, "COMMIT");
          p = peer::seconds(t0);
        });
    // Only the row counts are checked. The character totals are not compared, since one side
    // counts the units of a String and the other UTF-8 bytes, and each formats numbers in its own
    // way.
    if (oursRows != kReadRecords || peerRows != kReadRecords) {
      state.SkipWithError(oursRows != kReadRecords ? "our side read a wrong number of records"
                                                   : "the SQLite side read a wrong number of rows");
      break;
    }
    benchmark::DoNotOptimize(oursChars);
    benchmark::DoNotOptimize(peerChars);
    pairs.add("read_fields_s", o, p);
    pairs.next();
  }
  pairs.report(state);
  // Both objects live until the function returns, past the shutdown below, so they are closed
  // here, the dataset before its database.
  ds.Close();
  db.Close();
  sqlite3_finalize(select);
  sqlite3_close(peerDb);
  client::FinalizeDatabaseList();
  flat::VuvEngShutDown();
}
BENCHMARK(BM_DataSetReadFieldsAsText)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
