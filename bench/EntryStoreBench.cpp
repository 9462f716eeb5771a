// Storing one registration as the entry form's "Tárol" does, beside SQLite doing the same work:
// the number taken under the book row's lock (UTFOSZ read and raised, the number looked for in
// the book), the registration row, its 3 items, 3 linked files and a stored file of 1 MB copied
// from the shared work tables into the book's tables, the session's work rows and its Config row
// deleted and a new session row drawn. The work tables hold 10,000 rows of other sessions each,
// which the session's filter passes over.
// Matched to SQLite: pages of 4096 bytes, no journal and no sync on its side (ours neither
// journals nor syncs), every statement its own transaction as every post of ours stands alone,
// prepared statements, the work tables without an index on their tag on both sides. The rows of
// the next registration are gathered outside the timed part. The side that runs first
// alternates; the medians of both figures (seconds) and of their ratio are printed.

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/registration/EntryFiles.h"
#include "app/registration/EntrySession.h"
#include "app/registration/RegistrationStore.h"
#include "app/registration/RegistryBook.h"
#include "app/shell/AppSchema.h"
#include "bench/PeerRun.h"
#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEngine.h"
#include "platform/rtl/RtlString.h"

namespace {

namespace fs = std::filesystem;
using client::TVuvTable;

constexpr int kOtherRows = 10000;
// 1 << 20 is 1,048,576 bytes. The constant sizes the buffer the peer binds as its blob and the
// length written to level.pdf, so both sides store the same amount.
constexpr std::int64_t kStoredBytes = 1 << 20;
// The stem joins three places that must agree: the name given to CreateBookTables, the FILEN field
// of the book row, and the prefix from which make() builds the table names, as in
// BENCHSTOREA_1_Ikt_all.
const char16_t kStem[] = u"BENCHSTOREA_1";

String u16(const fs::path& Path) { return rtl::fromUtf8(Path.string()); }

// Our side of the pair. make() runs once, then gather() and store() take turns: gather() writes
// work rows under the current session, and store() uses them up and leaves a fresh session for the
// next gather().
struct Ours {
  std::unique_ptr<client::TVuvDatabase> db;
  // Owns the tables that the pointers in t refer to, so those pointers hold only until the
  // destructor clears this vector.
  std::vector<std::unique_ptr<TVuvTable>> owned;
  TEntryTables t;
  std::int32_t session = 0;

  // Gives back a borrowed pointer. It stays valid while owned grows, because a growing vector
  // moves the unique_ptrs and not the tables they point to. An empty Index leaves the table
  // without a chosen index.
  TVuvTable* open(const String& Name, const String& Index) {
    auto table = std::make_unique<TVuvTable>(nullptr);
    table->SetDatabaseName(u"EntryBench");
    table->SetTableName(Name);
    if (!Index.empty()) table->SetIndexName(Index);
    table->Open();
    owned.push_back(std::move(table));
    return owned.back().get();
  }

  // Builds the database in the order its parts depend on each other: the folder, the open
  // database, the book's own tables, the open handles, the book row, the foreign work rows and
  // last the first session.
  void make(const fs::path& Folder) {
    PrepareDatabaseFolder(Folder);
    db = std::make_unique<client::TVuvDatabase>(nullptr, u"EntryBench");
    db->SetDatabaseName(u"EntryBench");
    db->SetLocation(u16(Folder));
    db->SetLockingTimeout(10);
    db->Open();
    // A reported message becomes an exception, which the benchmark catches around make() and turns
    // into a skipped run with that message.
    CreateBookTables(u"EntryBench", kStem, [](const String& M) { throw Exception(M); });
    t.Config = open(u"Config", u"");
    t.Iktkonyv = open(u"Iktkonyv", u"AZ");
    t.Ikt_Tet_tmp = open(u"Ikt_tet_tmp", u"");
    t.Ikt_All_tmp = open(u"Ikt_all_tmp", u"");
    t.Ikt_Ball_tmp = open(u"Ikt_ball_tmp", u"");
    t.HInaplo = open(u"Hinapl", u"DAT");
    t.Ikt = open(String(kStem) + u"_Ikt", u"ISZ");
    t.Ikt_All = open(String(kStem) + u"_Ikt_all", u"ISZ");
    t.Ikt_Ball = open(String(kStem) + u"_Ikt_ball", u"ISZ");
    t.Ikt_Tet = open(String(kStem) + u"_Ikt_tet", u"ISZ");
    t.Iktkonyv->Insert();
    t.Iktkonyv->FieldByName(u"AZ")->SetAsString(u"IK");
    t.Iktkonyv->FieldByName(u"ELOT")->SetAsString(u"IK");
    t.Iktkonyv->FieldByName(u"UTOT")->SetAsString(u"24");
    // The counter starts at 0 as in the peer's iktkonyv row, so both books begin numbering from
    // the same point.
    t.Iktkonyv->FieldByName(u"UTFOSZ")->SetAsLargeInt(0);
    t.Iktkonyv->FieldByName(u"FILEN")->SetAsString(kStem);
    t.Iktkonyv->Post();
    // Rows of other sessions in every work table.
    for (int i = 0; i < kOtherRows; ++i) {
      // The tags cycle through 97 ids, 500000000 to 500000096, so each foreign session has about
      // 103 of the 10,000 rows in a table. The peer fills its work tables by the same formula.
      const String other = IntToStr(500000000 + i % 97);
      t.Ikt_Tet_tmp->Append();
      t.Ikt_Tet_tmp->FieldByName(u"ISZ")->SetAsString(other);
      t.Ikt_Tet_tmp->FieldByName(u"A")->SetAsString(u"tétel " + IntToStr(i));
      t.Ikt_Tet_tmp->Post();
      t.Ikt_All_tmp->Append();
      t.Ikt_All_tmp->FieldByName(u"ISZ")->SetAsString(other);
      t.Ikt_All_tmp->FieldByName(u"FILE")->SetAsString(u"f" + IntToStr(i) + u".doc");
      t.Ikt_All_tmp->Post();
      t.Ikt_Ball_tmp->Append();
      t.Ikt_Ball_tmp->FieldByName(u"ISZ")->SetAsString(other);
      t.Ikt_Ball_tmp->FieldByName(u"FILE")->SetAsString(u"b" + IntToStr(i) + u".pdf");
      t.Ikt_Ball_tmp->Post();
    }
    // store() ends with the same three steps, so gather() finds a session with its row and filters
    // in place both the first time and after a store.
    session = NewRegistrationSessionId(*t.Config);
    InsertSessionRow(*t.Config, session);
    SetSessionFilters(t, session);
  }

  // The rows of one document: 3 items, 3 linked files, one stored file.
  void gather(const std::vector<String>& Linked, const String& Stored) {
    // Until a registration number exists the rows carry the session id as text in ISZ. That tag is
    // what ties them to this session when store() copies and deletes them.
    for (int i = 0; i < 3; ++i) {
      t.Ikt_Tet_tmp->Append();
      t.Ikt_Tet_tmp->FieldByName(u"ISZ")->SetAsString(IntToStr(session));
      t.Ikt_Tet_tmp->FieldByName(u"A")->SetAsString(u"tétel " + IntToStr(i));
      t.Ikt_Tet_tmp->Post();
    }
    // The facts about the linked files are read from disk here, in the untimed part, so store()
    // works only from rows that already hold them.
    for (const String& file : Linked) AddLinkedFileRow(*t.Ikt_All_tmp, session, ReadLinkedFileFacts(file));
    AddStoredFileRow(*t.Ikt_Ball_tmp, session, Stored);
  }

  // What "Tárol" does from the number on.
  void store() {
    // The steps depend on each other: the number must exist before the rows can be copied under
    // it, and the copy must come before the delete, or there would be nothing left to copy.
    ForeseeNumber(t, nullptr);
    const TRegistrationNumber n = PostRegistration(
        t, u"IK", nullptr,
        [](TVuvTable& Ikt) {
          // These three texts are the same as the literals in the peer's insertIkt statement, so
          // the registration rows of both sides carry equal content. Change them together.
          Ikt.FieldByName(u"CIM")->SetAsString(u"Szerződés");
          Ikt.FieldByName(u"TIP")->SetAsString(u"Bejövő levél");
          Ikt.FieldByName(u"ERKDAT")->SetAsString(u"2024.05.10");
        },
        nullptr);
    CopySessionRows(t, n.Text);
    DeleteSessionRows(t);
    // Must run before the next line overwrites session, because the old id is needed to find the
    // row to remove.
    RemoveSessionRow(*t.Config, session);
    session = NewRegistrationSessionId(*t.Config);
    InsertSessionRow(*t.Config, session);
    SetSessionFilters(t, session);
  }

  // Tables are closed and destroyed while the database object still exists, and the database is
  // closed last. db is null when make() threw before creating it, hence the test.
  ~Ours() {
    for (auto& table : owned) table->Close();
    owned.clear();
    if (db) db->Close();
  }
};

// The SQLite side, with the same calls as Ours: make() once, then gather() and store() in turn.
// Its statements are prepared in make() and reused, so preparing SQL is no part of a measured
// store.
struct Peer {
  sqlite3* db = nullptr;
  sqlite3_stmt *readBook, *numberStored, *raiseBook, *insertIkt, *copyItems, *copyLinked, *copyStored;
  sqlite3_stmt *deleteItems, *deleteLinked, *deleteStored, *deleteSession, *sessionHeld, *insertSession;
  sqlite3_stmt *gatherItem, *gatherLinked, *gatherStored;
  std::int64_t session = 0;
  // The fixed seed gives the same sequence of session ids in each run of the benchmark.
  std::mt19937 random{7};

  void make(const fs::path& File) {
    db = peer::openMatched(File, 40960);
    peer::exec(db,
               "CREATE TABLE config(a TEXT, b TEXT, c INTEGER);"
               "CREATE TABLE iktkonyv(az TEXT, elot TEXT, utot TEXT, utfosz INTEGER, filen TEXT);"
               "CREATE INDEX iktkonyv_az ON iktkonyv(az);"
               "CREATE TABLE tet_tmp(isz TEXT, a TEXT, b TEXT, c TEXT, d TEXT);"
               "CREATE TABLE all_tmp(isz TEXT, file TEXT, elut TEXT, ftip TEXT, fsize INTEGER, dname TEXT, "
               "utmdat TEXT, atmelut TEXT, atm INTEGER);"
               "CREATE TABLE ball_tmp(isz TEXT, file TEXT, ftip TEXT, fsize INTEGER, data BLOB);"
               "CREATE TABLE ikt(isz TEXT, elot TEXT, fosz REAL, alsz REAL, utot TEXT, cim TEXT, tip TEXT, "
               "erkdat TEXT, sve INTEGER, storno INTEGER);"
               "CREATE INDEX ikt_isz ON ikt(isz);"
               "CREATE TABLE ikt_tet(isz TEXT, a TEXT, b TEXT, c TEXT, d TEXT);"
               "CREATE INDEX ikt_tet_isz ON ikt_tet(isz);"
               "CREATE TABLE ikt_all(isz TEXT, file TEXT, elut TEXT, ftip TEXT, fsize REAL, dname TEXT, "
               "utmdat TEXT, atmelut TEXT, atm INTEGER);"
               "CREATE INDEX ikt_all_isz ON ikt_all(isz);"
               "CREATE TABLE ikt_ball(isz TEXT, file TEXT, ftip TEXT, fsize REAL, data BLOB);"
               "CREATE INDEX ikt_ball_isz ON ikt_ball(isz);"
               "INSERT INTO iktkonyv VALUES('IK', 'IK', '24', 0, 'BENCH');");
    // One transaction spans the 30,000 filling inserts. It is committed before the measured
    // statements run, so those are back to committing one by one.
    peer::exec(db, "BEGIN");
    sqlite3_stmt* a = peer::prepare(db, "INSERT INTO tet_tmp(isz, a) VALUES(?, ?)");
    sqlite3_stmt* b = peer::prepare(db, "INSERT INTO all_tmp(isz, file) VALUES(?, ?)");
    sqlite3_stmt* c = peer::prepare(db, "INSERT INTO ball_tmp(isz, file) VALUES(?, ?)");
    for (int i = 0; i < kOtherRows; ++i) {
      const std::string other = std::to_string(500000000 + i % 97);
      for (auto [st, text] : {std::pair{a, "tétel " + std::to_string(i)}, std::pair{b, "f" + std::to_string(i) + ".doc"},
                              std::pair{c, "b" + std::to_string(i) + ".pdf"}}) {
        // SQLITE_TRANSIENT makes SQLite take its own copy. The strings die at the end of the pass,
        // while a binding outlives sqlite3_reset.
        sqlite3_bind_text(st, 1, other.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_reset(st);
      }
    }
    for (sqlite3_stmt* st : {a, b, c}) sqlite3_finalize(st);
    peer::exec(db, "COMMIT");
    readBook = peer::prepare(db, "SELECT elot, utot, utfosz FROM iktkonyv WHERE az = 'IK'");
    numberStored = peer::prepare(db, "SELECT 1 FROM ikt WHERE isz = ?");
    raiseBook = peer::prepare(db, "UPDATE iktkonyv SET utfosz = ? WHERE az = 'IK'");
    insertIkt = peer::prepare(db,
                              "INSERT INTO ikt VALUES(?, ?, ?, 1, ?, 'Szerződés', 'Bejövő levél', '2024.05.10', 0, 0)");
    // The numbered parameters keep one meaning in the three copy statements: ?1 is the session tag
    // to look for and ?2 the registration number written in its place. store() relies on this to
    // bind them in a single loop.
    copyItems = peer::prepare(db, "INSERT INTO ikt_tet SELECT ?2, a, b, c, d FROM tet_tmp WHERE isz = ?1");
    copyLinked = peer::prepare(
        db, "INSERT INTO ikt_all SELECT ?2, file, elut, ftip, fsize, dname, utmdat, atmelut, 0 FROM all_tmp WHERE isz = ?1");
    copyStored = peer::prepare(db, "INSERT INTO ikt_ball SELECT ?2, file, ftip, fsize, data FROM ball_tmp WHERE isz = ?1");
    deleteItems = peer::prepare(db, "DELETE FROM tet_tmp WHERE isz = ?");
    deleteLinked = peer::prepare(db, "DELETE FROM all_tmp WHERE isz = ?");
    deleteStored = peer::prepare(db, "DELETE FROM ball_tmp WHERE isz = ?");
    // Session rows share config with other settings, so they are recognised by a = 'IAZ', with the
    // id in c. The three session statements must agree on that pair.
    deleteSession = peer::prepare(db, "DELETE FROM config WHERE a = 'IAZ' AND c = ?");
    sessionHeld = peer::prepare(db, "SELECT 1 FROM config WHERE a = 'IAZ' AND c = ?");
    insertSession = peer::prepare(db, "INSERT INTO config(a, c) VALUES('IAZ', ?)");
    gatherItem = peer::prepare(db, "INSERT INTO tet_tmp(isz, a) VALUES(?, ?)");
    gatherLinked = peer::prepare(db, "INSERT INTO all_tmp VALUES(?, ?, '/tmp', 'MS Word', ?, '/', '2024.05.10', '', 0)");
    gatherStored = peer::prepare(db, "INSERT INTO ball_tmp VALUES(?, 'level.pdf', 'Adobe Acrobat', ?, ?)");
    // Comes last because it uses sessionHeld and insertSession, which have to be prepared first.
    newSession();
  }

  // Steps a bound statement to its end and resets it. Without the reset SQLite would refuse the
  // next binding as misuse.
  static void run(sqlite3_stmt* St) {
    while (sqlite3_step(St) == SQLITE_ROW) {
    }
    sqlite3_reset(St);
  }

  // Draws an id from 0 to 999,999,999, draws again while config already holds it, then records it.
  // It overwrites session, so whatever still needs the old id must be done before the call.
  void newSession() {
    for (;;) {
      session = static_cast<std::int64_t>(random() % 1000000000u);
      sqlite3_bind_int64(sessionHeld, 1, session);
      const bool held = sqlite3_step(sessionHeld) == SQLITE_ROW;
      sqlite3_reset(sessionHeld);
      if (!held) break;
    }
    sqlite3_bind_int64(insertSession, 1, session);
    run(insertSession);
  }

  // Writes the counterpart of our gathered document: three items, three linked files and one
  // stored file, seven rows in all, tagged with the session id as text.
  void gather(const std::vector<char>& Bytes) {
    const std::string id = std::to_string(session);
    for (int i = 0; i < 3; ++i) {
      sqlite3_bind_text(gatherItem, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(gatherItem, 2, ("tétel " + std::to_string(i)).c_str(), -1, SQLITE_TRANSIENT);
      run(gatherItem);
      sqlite3_bind_text(gatherLinked, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(gatherLinked, 2, ("l" + std::to_string(i) + ".doc").c_str(), -1, SQLITE_TRANSIENT);
      // The sizes are simply 100, 101 and 102. No file is looked at on this side.
      sqlite3_bind_int64(gatherLinked, 3, 100 + i);
      run(gatherLinked);
    }
    sqlite3_bind_text(gatherStored, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(gatherStored, 2, static_cast<std::int64_t>(Bytes.size()));
    // SQLITE_STATIC spares a copy of the megabyte, so Bytes must stay alive and unchanged until
    // run() has finished. The caller's buffer outlives the whole loop.
    sqlite3_bind_blob(gatherStored, 3, Bytes.data(), static_cast<int>(Bytes.size()), SQLITE_STATIC);
    run(gatherStored);
  }

  // Follows the order of Ours::store(): take the number, raise the book, insert the registration,
  // copy the work rows, delete them, then change the session.
  void store() {
    sqlite3_step(readBook);
    // The text pointers from SQLite are valid only until the statement is reset, so both are
    // copied into strings before that happens.
    const std::string prefix = reinterpret_cast<const char*>(sqlite3_column_text(readBook, 0));
    const std::string suffix = reinterpret_cast<const char*>(sqlite3_column_text(readBook, 1));
    std::int64_t main = sqlite3_column_int64(readBook, 2) + 1;
    sqlite3_reset(readBook);
    std::string number;
    for (;; ++main) {
      std::string digits = std::to_string(main);
      // Pads to seven places and expects at most seven digits. With main = 12, five zeros go in
      // front, giving 0000012, and the number reads IK-0000012-0000001-24.
      digits.insert(0, 7 - digits.size(), '0');
      number = prefix + "-" + digits + "-0000001-" + suffix;
      sqlite3_bind_text(numberStored, 1, number.c_str(), -1, SQLITE_TRANSIENT);
      // A hit means the number is taken, and the loop tries the next main. The lookup goes by the
      // index on isz, so it does not slow down much as the book grows.
      const bool stored = sqlite3_step(numberStored) == SQLITE_ROW;
      sqlite3_reset(numberStored);
      if (!stored) break;
    }
    // Writes the number really taken, not just the old value plus one, so numbers skipped by the
    // loop are not tried again at the next store.
    sqlite3_bind_int64(raiseBook, 1, main);
    run(raiseBook);
    sqlite3_bind_text(insertIkt, 1, number.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insertIkt, 2, prefix.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insertIkt, 3, main);
    // Parameter 4 is the fifth column, utot: the fourth column, alsz, is the literal 1 in the
    // statement and matches the 0000001 part of the number.
    sqlite3_bind_text(insertIkt, 4, suffix.c_str(), -1, SQLITE_TRANSIENT);
    run(insertIkt);
    const std::string id = std::to_string(session);
    for (sqlite3_stmt* st : {copyItems, copyLinked, copyStored}) {
      sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, number.c_str(), -1, SQLITE_TRANSIENT);
      run(st);
    }
    for (sqlite3_stmt* st : {deleteItems, deleteLinked, deleteStored}) {
      sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      run(st);
    }
    // Binds the old id, so it has to come before newSession() replaces it.
    sqlite3_bind_int64(deleteSession, 1, session);
    run(deleteSession);
    newSession();
  }

  ~Peer() {
    for (sqlite3_stmt* st : {readBook, numberStored, raiseBook, insertIkt, copyItems, copyLinked, copyStored,
                             deleteItems, deleteLinked, deleteStored, deleteSession, sessionHeld, insertSession,
                             gatherItem, gatherLinked, gatherStored})
      sqlite3_finalize(st);
    sqlite3_close(db);
  }
};

// The engine scope and the scratch folder are declared before the two sides. Destruction runs
// backwards, so tables and databases close while the engine and the folder are still there.
void BM_EntryStoreRegistration(benchmark::State& state) {
  client::EngineScope engine;
  peer::ScratchDir dir("entry_store_bench");
  fs::create_directories(dir.path / "db");
  fs::create_directories(dir.path / "files");
  std::vector<String> linked;
  for (const char* name : {"a.doc", "b.pdf", "c.txt"}) {
    // Each linked file holds just its own name as content, five bytes, since only facts about it
    // are gathered.
    std::ofstream(dir.path / "files" / name) << name;
    linked.push_back(u16(dir.path / "files" / name));
  }
  std::vector<char> bytes(static_cast<size_t>(kStoredBytes));
  std::mt19937 random(3);
  // The seed is fixed, so the content repeats from run to run. The same bytes go into level.pdf
  // for our side and into the blob for the peer.
  for (char& c : bytes) c = static_cast<char>(random());
  std::ofstream(dir.path / "files" / "level.pdf", std::ios::binary).write(bytes.data(), kStoredBytes);
  Ours ours;
  Peer other;
  try {
    ours.make(dir.path / "db");
  } catch (Exception& e) {
    return state.SkipWithError(rtl::toUtf8(e.Message()).c_str());
  }
  other.make(dir.path / "peer.db");
  peer::Pairs pairs;
  for (auto _ : state) {
    // The pause keeps gathering out of the time the benchmark library reports. The seconds put
    // into pairs are measured around the two store() calls alone.
    state.PauseTiming();
    ours.gather(linked, u16(dir.path / "files" / "level.pdf"));
    other.gather(bytes);
    state.ResumeTiming();
    double oursSeconds = 0, peerSeconds = 0;
    peer::timePair(pairs, oursSeconds, peerSeconds, [&] { ours.store(); }, [&] { other.store(); });
    pairs.add("store_s", oursSeconds, peerSeconds);
    pairs.next();
  }
  // Every store landed whole on both sides.
  const auto count = [](TVuvTable& T) {
    T.Refresh();
    int n = 0;
    for (T.First(); !T.Eof(); T.Next()) ++n;
    return n;
  };
  const int stores = static_cast<int>(state.iterations());
  TVuvTable* detail[] = {ours.t.Ikt_Tet, ours.t.Ikt_All, ours.t.Ikt_Ball};
  for (TVuvTable* d : detail) {
    // A table tied to a master shows only the rows of the master's current record. The ties are
    // cut so that the counts cover the rows of all stores.
    d->SetMasterSource(nullptr);
    d->SetMasterFields(String());
  }
  // Five stores must give 5 registrations, 15 items, 15 linked files and 5 stored files. The work
  // table must count 0 although its 10,000 foreign rows remain, because the session filter hides
  // them. A mismatch returns before any figure is reported.
  if (count(*ours.t.Ikt) != stores || count(*ours.t.Ikt_Tet) != 3 * stores || count(*ours.t.Ikt_All) != 3 * stores ||
      count(*ours.t.Ikt_Ball) != stores || count(*ours.t.Ikt_Tet_tmp) != 0)
    return state.SkipWithError("the stores did not copy every row");
  pairs.report(state);
}
// Five iterations make five pairs. The books grow with each one, to five registrations and about 5
// MB of stored files on either side.
BENCHMARK(BM_EntryStoreRegistration)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
