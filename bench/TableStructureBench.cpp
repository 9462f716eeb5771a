// The table component's structure and master/detail work beside SQLite in the same run:
// - a registry book's registration table (41 columns) created with CreateTable and its 14
//   indexes added with AddIndex over 10^5 rows, against CREATE TABLE and 14 CREATE INDEX over
//   the same rows (the rows are written between the two steps and not timed on either side);
// - scrolling 1,000 registrations with three detail tables following by ISZ (five rows each
//   per registration, every detail row read), against three prepared SELECTs per registration
//   on an index of ISZ.
// Matched to SQLite: pages of 4096 bytes, the same cache size, no journal and no sync on its
// side. Our text columns use the collation "Hungarian", SQLite's its built-in one. The side that
// runs first alternates; both figures and their ratio are printed.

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

// Times building a wide indexed table and walking a master table with three details, on the
// engine's component and on SQLite. Both benchmarks start the engine first, make an empty database
// folder through a short session, and then work through a TVuvDatabase named Bench, which the
// tables refer to by that name. The column list and the index list drive both sides of the first
// benchmark, so the two schemas and fills stay alike. Row contents come from the row number alone,
// and after each pass the counts of rows or indexes are checked before the times are recorded.
constexpr std::int32_t kCacheKB = 40960;

// One column for both schemas; size is the text length and is 0 for the types that take none.
struct Column {
  const char* name;
  client::TVuvDataType type;
  int size;
};

// The position in this list is the contract: a column's number in our records and its placeholder
// in SQLite's INSERT are both its index plus one.
const std::vector<Column>& registrationColumns() {
  using namespace client;
  static const std::vector<Column> columns = {
      {"ISZ", dtString, 27},     {"ELOT", dtString, 5},     {"FOSZ", dtFloat, 0},      {"ALSZ", dtFloat, 0},
      {"UTOT", dtString, 5},     {"TIP", dtString, 25},     {"IRANY", dtString, 25},   {"ERKDAT", dtString, 10},
      {"ERKMOD", dtString, 25},  {"TOVDAT", dtString, 10},  {"TOVMOD", dtString, 25},  {"PARTNER", dtString, 35},
      {"PARTNERUI", dtString, 35}, {"HIVSZ", dtString, 15}, {"CIM", dtString, 60},     {"TARGYA", dtString, 60},
      {"TARGYB", dtString, 60},  {"TARGYC", dtString, 60},  {"ELOIR", dtString, 27},   {"ELOIRET", dtString, 5},
      {"ELOIRFOSZ", dtFloat, 0}, {"ELOIRALSZ", dtFloat, 0}, {"ELOIRUTOT", dtString, 5}, {"KSZO", dtString, 25},
      {"HELYSZ", dtString, 25},  {"UINT", dtString, 35},    {"KMEGA", dtString, 35},   {"KMEGB", dtString, 35},
      {"KMEGC", dtString, 35},   {"STATUSZ", dtString, 20}, {"IRJEL", dtString, 10},   {"MIDO", dtString, 10},
      {"DOSSZA", dtString, 5},   {"DOSSZB", dtString, 5},   {"DOSSZC", dtString, 5},   {"IRLEAD", dtString, 10},
      {"UTEM", dtString, 10},    {"HIDO", dtString, 10},    {"LEIR", dtMemo, 0},       {"SVE", dtBoolean, 0},
      {"STORNO", dtBoolean, 0}};
  return columns;
}

// Each name must also stand in registrationColumns. The benchmark compares the number of indexes
// with a literal 14, so a change of this list needs a change there.
const char* const kIndexes[] = {"HIDO", "IRLEAD", "KSZO", "CIM",  "HIVSZ", "PARTNER", "TOVDAT",
                                "ERKDAT", "UTOT", "ALSZ", "FOSZ", "ELOT",  "ISZ",     "ELOIR"};

// The text a registration row holds in an indexed text column.
std::string cellText(const char* Column, int Row) {
  // For ISZ and row 1 this is 7919 + 3 * 31 = 8012, so the text is IS8012. The step shares no
  // factor with 100000, so a column does not repeat a value within 100000 rows. The product fits
  // an int up to about row 271000. The parameter Column hides the struct of that name here.
  const int v = (Row * 7919 + static_cast<int>(std::string(Column).size()) * 31) % 100000;
  return std::string(Column).substr(0, 2) + std::to_string(v);
}

bool isFloat(const Column& C) { return C.type == client::dtFloat; }
// Decides which columns the two fills give a value; the others stay without one on both sides.
bool isIndexed(const char* Name) {
  for (const char* i : kIndexes)
    if (std::string(i) == Name) return true;
  return false;
}

// Must run before any database or table component is made; stopEngine undoes the last two steps in
// reverse.
void startEngine() {
  query::RegisterQueryLanguages();
  flat::VuvEngStartUp();
  client::InitializeDatabaseList();
}
void stopEngine() {
  client::FinalizeDatabaseList();
  flat::VuvEngShutDown();
}

// Only creates the database; the session is deleted at once, and the component opens the folder
// later in its own.
bool makeDatabaseFolder(const fs::path& Dir) {
  const std::int16_t sess = VuvCreateSession(u"");
  const String db = rtl::fromUtf8(Dir.string());
  const bool ok = sess > 0 && VuvSessCreateDatabase(sess, 0, db.c_str(), 0, 1, u"") == 0;
  if (sess > 0) VuvSessDelete(sess);
  return ok;
}

// Writes Rows registrations through a cursor of the table's session in one transaction.
bool fillRegistrations(client::TVuvTable& T, int Rows) {
  // The table has to be open, since the session and relation handles come from it. Writing through
  // its own session puts the cursor's rows under the transaction begun here.
  const std::int16_t sess = T.Database()->Handle();
  const std::int16_t h = VuvTableCreate(T.RltnHdl(), u"fill");
  if (h <= 0 || VuvSessBeginTransaction(sess) != 0) return false;
  TVuvRelation* rel = TableCursors(h)->Relation();
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(VuvTableGetRecordSize(h)));
  bool ok = true;
  const auto& columns = registrationColumns();
  for (int i = 0; i < Rows && ok; ++i) {
    // The appended record is fetched first, so the columns skipped below keep what the append gave
    // them.
    ok = VuvTableAppend(h) == 0 && VuvTableGetRecord(h, rec.data(), static_cast<std::int32_t>(rec.size())) == 0;
    for (std::size_t c = 0; c < columns.size() && ok; ++c) {
      if (!isIndexed(columns[c].name)) continue;
      // Column numbers start at 1, so ISZ at index 0 is column 1.
      const std::int16_t no = static_cast<std::int16_t>(c + 1);
      if (isFloat(columns[c]))
        rel->SetAsStringA(rec.data(), no, std::to_string((i * 7919) % 100000), false);
      else
        rel->SetAsStringA(rec.data(), no, cellText(columns[c].name, i), false);
    }
    ok = ok && VuvTableSetRecord(h, rec.data(), static_cast<std::int32_t>(rec.size())) == 0 &&
         VuvTableAppendConfirm(h) == 0;
  }
  // Called before ok is looked at, so the transaction ends after a failed row too.
  ok = VuvSessEndTransaction(sess) == 0 && ok;
  VuvTableDelete(h);
  return ok;
}

void fillPeerRegistrations(sqlite3* Db, int Rows) {
  const auto& columns = registrationColumns();
  std::string sql = "INSERT INTO ikt VALUES(";
  // Builds one placeholder per column with commas between them, 41 in all, without a leading
  // comma.
  for (std::size_t c = 0; c < columns.size(); ++c) sql += c ? ",?" : "?";
  sql += ")";
  peer::exec(Db, "BEGIN");
  sqlite3_stmt* ins = peer::prepare(Db, sql.c_str());
  for (int i = 0; i < Rows; ++i) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const int p = static_cast<int>(c + 1);
      // The text below is a temporary that is gone before sqlite3_step runs, so SQLite is told to
      // copy it.
      if (!isIndexed(columns[c].name))
        sqlite3_bind_null(ins, p);
      else if (isFloat(columns[c]))
        sqlite3_bind_double(ins, p, (i * 7919) % 100000);
      else
        sqlite3_bind_text(ins, p, cellText(columns[c].name, i).c_str(), -1, SQLITE_TRANSIENT);
    }
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  peer::exec(Db, "COMMIT");
}

// Gives CREATE TABLE ikt(ISZ TEXT, ELOT TEXT, FOSZ REAL and so on; floats become REAL, booleans
// INTEGER, and strings and the memo TEXT.
std::string peerRegistrationTable() {
  std::string sql = "CREATE TABLE ikt(";
  const auto& columns = registrationColumns();
  for (std::size_t c = 0; c < columns.size(); ++c) {
    sql += (c ? ", " : "") + std::string(columns[c].name);
    sql += isFloat(columns[c]) ? " REAL" : columns[c].type == client::dtBoolean ? " INTEGER" : " TEXT";
  }
  return sql + ")";
}

// Each pass builds both tables from nothing. The sides take their own times inside the lambdas,
// because the filling between creation and indexing must stay out of the figure; hence runPair
// here and not timePair.
void BM_TableCreateAndAddIndexes(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  startEngine();
  const peer::ScratchDir dir("table_create_bench");
  peer::Pairs pairs;
  for (auto _ : state) {
    // CREATE TABLE and the new database both need a place where the last pass's files do not stand
    // in the way.
    dir.renew();
    const fs::path ours = dir.path / "Iktato";
    const fs::path peerFile = dir.path / "iktato.db";
    if (!makeDatabaseFolder(ours)) {
      state.SkipWithError("making the database folder failed");
      break;
    }
    double o = 0, p = 0;
    bool okOurs = false;
    std::string failure = "our side failed";
    peer::runPair(
        pairs,
        [&] {
          client::TVuvDatabase db(nullptr, u"Bench");
          db.SetLocation(rtl::fromUtf8(ours.string()));
          client::TVuvTable t(nullptr);
          t.SetDatabaseName(u"Bench");
          t.SetTableName(u"Kw_Ikt");
          t.SetCollation(u"Hungarian");
          for (const Column& c : registrationColumns()) t.FieldDefsVuv().Add(rtl::fromUtf8(c.name), c.type, c.size);
          try {
            // The clock runs twice: this first stretch sets o, and the stretch over the indexes is
            // added to it after the rows are written. Open belongs to the first one and also gives
            // fillRegistrations its handles.
            auto t0 = std::chrono::steady_clock::now();
            t.CreateTable();
            t.Open();
            o = peer::seconds(t0);
            okOurs = fillRegistrations(t, rows);
            t0 = std::chrono::steady_clock::now();
            for (const char* i : kIndexes) t.AddIndex(rtl::fromUtf8(i), rtl::fromUtf8(i), TIndexOptions(), u"");
            o += peer::seconds(t0);
            if (!okOurs) failure = "writing the rows failed";
            // Reads the index list again before it is counted; this check comes after the clock
            // has stopped.
            t.IndexDefs().Update();
            okOurs = okOurs && t.IndexDefs().Count() == 14 && t.RecordCount() == rows;
            if (!okOurs) failure = "indexes or rows missing: " + std::to_string(t.IndexDefs().Count()) + " " + std::to_string(t.RecordCount());
          } catch (const Exception& E) {
            failure = rtl::toUtf8(E.Message());
            okOurs = false;
          }
        },
        [&] {
          // The file is opened and closed outside the two timed stretches.
          sqlite3* db = peer::openMatched(peerFile, kCacheKB);
          auto t0 = std::chrono::steady_clock::now();
          peer::exec(db, peerRegistrationTable().c_str());
          p = peer::seconds(t0);
          fillPeerRegistrations(db, rows);
          t0 = std::chrono::steady_clock::now();
          for (const char* i : kIndexes)
            peer::exec(db, (std::string("CREATE INDEX ikt_") + i + " ON ikt(" + i + ")").c_str());
          p += peer::seconds(t0);
          sqlite3_close(db);
        });
    if (!okOurs) {
      state.SkipWithError(failure.c_str());
      break;
    }
    pairs.add("create_and_14_indexes_s", o, p);
    pairs.next();
  }
  pairs.report(state);
  stopEngine();
}
BENCHMARK(BM_TableCreateAndAddIndexes)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(4);

constexpr int kMasters = 1000;
constexpr int kDetailsPerMaster = 5;
const char* const kDetails[] = {"Kw_Ikt_tet", "Kw_Ikt_all", "Kw_Ikt_ball"};

// Counts from 1: isz(0) is 1/2026 and isz(999) is 1000/2026.
String isz(int I) { return rtl::fromUtf8(std::to_string(I + 1) + "/2026"); }

// Makes and fills the four tables on both sides first, untimed, then times walks over the masters
// in which every detail row is read. SQLite does by hand what the link does for our side: one
// SELECT per detail table for each master row.
void BM_TableMasterDetailScroll(benchmark::State& state) {
  startEngine();
  const peer::ScratchDir dir("table_detail_bench");
  const fs::path ours = dir.path / "Iktato";
  const fs::path peerFile = dir.path / "iktato.db";
  bool made = makeDatabaseFolder(ours);
  client::TVuvDatabase db(nullptr, u"Bench");
  db.SetLocation(rtl::fromUtf8(ours.string()));
  // Creates one table, indexes it while it is empty and fills it through the component in one
  // transaction. It closes the table at the end, so that the walk can open it afresh with its
  // index and link set.
  auto makeTable = [&](const String& Name, bool Detail) {
    client::TVuvTable t(nullptr);
    t.SetDatabaseName(u"Bench");
    t.SetTableName(Name);
    t.SetCollation(u"Hungarian");
    t.FieldDefsVuv().Add(u"ISZ", client::dtString, 27);
    t.FieldDefsVuv().Add(Detail ? u"A" : u"CIM", client::dtString, 30);
    t.CreateTable();
    t.Open();
    t.AddIndex(u"ISZ", u"ISZ", TIndexOptions(), u"");
    const std::int16_t sess = db.Handle();
    VuvSessBeginTransaction(sess);
    // Details arrive in an order of their own, not grouped by their registration.
    const int n = Detail ? kMasters * kDetailsPerMaster : kMasters;
    for (int i = 0; i < n; ++i) {
      // 389 and 1000 have no common factor, so each run of 1000 rows meets every registration once
      // and 5000 rows give five to each. Rows 0, 1, 2 and 3 go to 0, 389, 778 and 167, and the
      // five of one registration lie 1000 rows apart.
      const int m = Detail ? (i * 389) % kMasters : i;
      t.Append();
      t.FieldByName(u"ISZ")->SetAsString(isz(m));
      t.FieldByName(Detail ? u"A" : u"CIM")->SetAsString(rtl::fromUtf8("Sor " + std::to_string(i)));
      t.Post();
    }
    VuvSessEndTransaction(sess);
    t.Close();
  };
  try {
    makeTable(u"Kw_Ikt", false);
    for (const char* d : kDetails) makeTable(rtl::fromUtf8(d), true);
  } catch (const Exception&) {
    made = false;
  }
  sqlite3* peerDb = peer::openMatched(peerFile, kCacheKB);
  peer::exec(peerDb, "CREATE TABLE ikt(isz TEXT, cim TEXT); CREATE INDEX ikt_isz ON ikt(isz);");
  peer::exec(peerDb, "BEGIN");
  // The keys and texts contain no quote, so they can stand in the SQL literals as they are.
  for (int i = 0; i < kMasters; ++i)
    peer::exec(peerDb, ("INSERT INTO ikt VALUES('" + rtl::toUtf8(isz(i)) + "', 'Sor " + std::to_string(i) + "')").c_str());
  std::vector<sqlite3_stmt*> selects;
  for (const char* d : kDetails) {
    const std::string t = d;
    peer::exec(peerDb, ("CREATE TABLE " + t + "(isz TEXT, a TEXT); CREATE INDEX " + t + "_isz ON " + t + "(isz);").c_str());
    for (int i = 0; i < kMasters * kDetailsPerMaster; ++i)
      peer::exec(peerDb, ("INSERT INTO " + t + " VALUES('" + rtl::toUtf8(isz((i * 389) % kMasters)) + "', 'Sor " +
                          std::to_string(i) + "')")
                             .c_str());
  }
  peer::exec(peerDb, "COMMIT");
  for (const char* d : kDetails)
    selects.push_back(peer::prepare(peerDb, (std::string("SELECT isz, a FROM ") + d + " WHERE isz = ? ORDER BY isz").c_str()));
  // Ordered as text and not by number: 1/2026, 10/2026, 100/2026, 1000/2026, 101/2026.
  sqlite3_stmt* masters = peer::prepare(peerDb, "SELECT isz, cim FROM ikt ORDER BY isz");
  if (!made) {
    state.SkipWithError("making our tables failed");
    return;
  }
  client::TVuvTable master(nullptr);
  master.SetDatabaseName(u"Bench");
  master.SetTableName(u"Kw_Ikt");
  // Walks the masters by the ISZ index, the counterpart of the ORDER BY in SQLite's statement.
  master.SetIndexName(u"ISZ");
  master.Open();
  TDataSource source(nullptr);
  source.SetDataSet(&master);
  std::vector<std::unique_ptr<client::TVuvTable>> details;
  for (const char* d : kDetails) {
    auto t = std::make_unique<client::TVuvTable>(nullptr);
    t->SetDatabaseName(u"Bench");
    t->SetTableName(rtl::fromUtf8(d));
    t->SetIndexName(u"ISZ");
    // With the source, the master field and the detail's own ISZ index set before Open, the detail
    // shows only the rows whose ISZ equals that of the master's current row.
    t->SetMasterSource(&source);
    t->SetMasterFields(u"ISZ");
    t->Open();
    details.push_back(std::move(t));
  }
  peer::Pairs pairs;
  for (auto _ : state) {
    double o = 0, p = 0;
    std::int64_t oursRows = 0, peerRows = 0, oursChars = 0, peerChars = 0;
    peer::timePair(
        pairs, o, p,
        [&] {
          // Moving the master also moves the details to their new rows, so that work is part of
          // our time. Each detail is then read from its first row to its end.
          for (master.First(); !master.Eof(); master.Next())
            for (auto& d : details)
              for (d->First(); !d->Eof(); d->Next()) {
                oursChars += static_cast<std::int64_t>(d->FieldByName(u"A")->AsString().size());
                ++oursRows;
              }
        },
        [&] {
          peer::exec(peerDb, "BEGIN");
          while (sqlite3_step(masters) == SQLITE_ROW) {
            // Copied because the pointer SQLite returns is valid only until this statement is
            // stepped or reset.
            const std::string key(reinterpret_cast<const char*>(sqlite3_column_text(masters, 0)));
            for (sqlite3_stmt* s : selects) {
              sqlite3_bind_text(s, 1, key.c_str(), -1, SQLITE_TRANSIENT);
              while (sqlite3_step(s) == SQLITE_ROW) {
                peerChars += sqlite3_column_bytes(s, 1);
                ++peerRows;
              }
              // A statement has to be reset before the next key can be bound to it.
              sqlite3_reset(s);
            }
          }
          sqlite3_reset(masters);
          peer::exec(peerDb, "COMMIT");
        });
    // 1000 registrations with 5 rows in each of 3 detail tables make 15000 rows per pass.
    const std::int64_t want = static_cast<std::int64_t>(kMasters) * kDetailsPerMaster * 3;
    if (oursRows != want || peerRows != want) {
      state.SkipWithError(oursRows != want ? "our side read a wrong number of detail rows"
                                           : "the SQLite side read a wrong number of rows");
      break;
    }
    pairs.add("scroll_1000_with_3_details_s", o, p);
    pairs.next();
  }
  pairs.report(state);
  // The details go first, so none of them is still following the master when it closes.
  details.clear();
  master.Close();
  // SQLite does not close a database that still has open statements, so all of them are finalized
  // before sqlite3_close.
  for (sqlite3_stmt* s : selects) sqlite3_finalize(s);
  sqlite3_finalize(masters);
  sqlite3_close(peerDb);
  stopEngine();
}
BENCHMARK(BM_TableMasterDetailScroll)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
