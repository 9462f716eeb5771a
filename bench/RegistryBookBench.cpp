// Registry books beside SQLite in the same run:
// - creating a book: its four tables with their 41 + 5 + 9 + 5 columns and 14 + 1 + 2 + 2
//   indexes in an open database, against the same CREATE TABLE and CREATE INDEX statements
//   in an open SQLite database;
// - choosing a book of 10^5 registrations: the four registration components (the three
//   companions details of the registrations by ISZ) closed, named after the book, put on
//   index ISZ and opened on the first registration, against the first row by ISZ of the
//   registrations and the companion rows of that ISZ through prepared statements of an open
//   SQLite database.
// Matched to SQLite: pages of 4096 bytes, no journal and no sync on its side. Each figure is
// the median of 5 pairs; the side that runs first alternates; both figures and their ratio
// are printed.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/registration/RegistryBook.h"
#include "bench/PeerRun.h"
#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEngine.h"
#include "platform/db/DB.h"
#include "platform/rtl/RtlString.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRegistrations = 100000;
constexpr std::int32_t kCacheKB = 40960;

std::string sqlType(client::TVuvDataType Type, int Size) {
  switch (Type) {
    case client::dtString: return "VARCHAR(" + std::to_string(Size) + ")";
    case client::dtFloat: return "REAL";
    case client::dtBoolean: return "BOOLEAN";
    case client::dtMemo: return "TEXT";
    default: return "BLOB";
  }
}

// The same four tables and indexes as SQL statements.
std::vector<std::string> peerSchema(const std::string& Stem) {
  std::vector<std::string> sql;
  for (const TBookTable& t : BookTables()) {
    const std::string table = Stem + rtl::toUtf8(t.Suffix);
    std::string create = "CREATE TABLE \"" + table + "\" (";
    for (std::size_t i = 0; i < t.Fields.size(); ++i) {
      if (i > 0) create += ", ";
      create += "\"" + rtl::toUtf8(t.Fields[i].Name) + "\" " + sqlType(t.Fields[i].Type, t.Fields[i].Size);
    }
    sql.push_back(create + ")");
    for (const char16_t* index : t.Indexes) {
      const std::string name = rtl::toUtf8(index);
      sql.push_back("CREATE INDEX \"" + table + "_" + name + "\" ON \"" + table + "\" (\"" + name + "\")");
    }
  }
  return sql;
}

std::unique_ptr<client::TVuvDatabase> openDatabase(const fs::path& Dir, const String& Name) {
  auto db = std::make_unique<client::TVuvDatabase>(nullptr, Name);
  db->SetDatabaseName(Name);
  db->SetLocation(rtl::fromUtf8(Dir.string()));
  db->SetCacheSizeKB(kCacheKB);
  db->Open();
  return db;
}

void BM_RegistryBookCreate(benchmark::State& State) {
  client::EngineScope engine;
  peer::ScratchDir dir("bookcreate");
  auto db = openDatabase(dir.path, u"BookCreate");
  sqlite3* lite = peer::openMatched(dir.path / "peer.db", kCacheKB);
  peer::Pairs pairs;
  int round = 0;
  bool failed = false;
  for (auto _ : State) {
    const std::string stem = "ABCDEFGHIJK_" + std::to_string(round++);
    double ours = 0, sqlite = 0;
    peer::timePair(
        pairs, ours, sqlite,
        [&] { CreateBookTables(u"BookCreate", rtl::fromUtf8(stem), [&](const String&) { failed = true; }); },
        [&] {
          for (const std::string& s : peerSchema(stem)) peer::exec(lite, s.c_str());
        });
    pairs.add("create_s", ours, sqlite);
    pairs.next();
  }
  if (failed) State.SkipWithError("a table could not be made");
  pairs.report(State);
  sqlite3_close(lite);
}
BENCHMARK(BM_RegistryBookCreate)->Unit(benchmark::kMillisecond)->Iterations(5);

// A book of kRegistrations registrations, every tenth with an item and a linked file, made
// on both sides.
bool fillBook(client::TVuvDatabase& Db, sqlite3* Lite, const std::string& Stem) {
  bool failed = false;
  CreateBookTables(Db.DatabaseName(), rtl::fromUtf8(Stem), [&](const String&) { failed = true; });
  if (failed) return false;
  for (const std::string& s : peerSchema(Stem)) peer::exec(Lite, s.c_str());
  client::TVuvTable ikt(nullptr), tet(nullptr), all(nullptr);
  for (auto [t, suffix] : {std::pair{&ikt, "_Ikt"}, std::pair{&tet, "_Ikt_tet"}, std::pair{&all, "_Ikt_all"}}) {
    t->SetDatabaseName(Db.DatabaseName());
    t->SetTableName(rtl::fromUtf8(Stem + suffix));
    t->Open();
  }
  peer::exec(Lite, "BEGIN");
  sqlite3_stmt* insIkt = peer::prepare(Lite, ("INSERT INTO \"" + Stem + "_Ikt\" (ISZ, FOSZ, CIM) VALUES (?, ?, ?)").c_str());
  sqlite3_stmt* insTet = peer::prepare(Lite, ("INSERT INTO \"" + Stem + "_Ikt_tet\" (ISZ, A) VALUES (?, ?)").c_str());
  sqlite3_stmt* insAll =
      peer::prepare(Lite, ("INSERT INTO \"" + Stem + "_Ikt_all\" (ISZ, FILE, ELUT) VALUES (?, ?, ?)").c_str());
  Db.StartTransaction();
  for (int i = 1; i <= kRegistrations; ++i) {
    char iszText[16];
    std::snprintf(iszText, sizeof iszText, "B%06d/2024", i);
    const std::string isz = iszText;
    const std::string cim = "Levél " + std::to_string(i);
    ikt.Append();
    ikt.FieldByName(u"ISZ")->SetAsString(rtl::fromUtf8(isz));
    ikt.FieldByName(u"FOSZ")->SetAsFloat(i);
    ikt.FieldByName(u"CIM")->SetAsString(rtl::fromUtf8(cim));
    ikt.Post();
    sqlite3_bind_text(insIkt, 1, isz.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(insIkt, 2, i);
    sqlite3_bind_text(insIkt, 3, cim.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insIkt);
    sqlite3_reset(insIkt);
    if (i % 10 != 0) continue;
    tet.Append();
    tet.FieldByName(u"ISZ")->SetAsString(rtl::fromUtf8(isz));
    tet.FieldByName(u"A")->SetAsString(u"melléklet");
    tet.Post();
    all.Append();
    all.FieldByName(u"ISZ")->SetAsString(rtl::fromUtf8(isz));
    all.FieldByName(u"FILE")->SetAsString(u"level.pdf");
    all.FieldByName(u"ELUT")->SetAsString(u"/iratok");
    all.Post();
    for (sqlite3_stmt* st : {insTet, insAll}) {
      sqlite3_bind_text(st, 1, isz.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, st == insTet ? "melléklet" : "level.pdf", -1, SQLITE_TRANSIENT);
      if (st == insAll) sqlite3_bind_text(st, 3, "/iratok", -1, SQLITE_TRANSIENT);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
  }
  Db.Commit();
  peer::exec(Lite, "COMMIT");
  for (sqlite3_stmt* st : {insIkt, insTet, insAll}) sqlite3_finalize(st);
  return ikt.RecordCount() == kRegistrations;
}

void BM_RegistryBookChoose(benchmark::State& State) {
  client::EngineScope engine;
  peer::ScratchDir dir("bookchoose");
  auto db = openDatabase(dir.path, u"BookChoose");
  sqlite3* lite = peer::openMatched(dir.path / "peer.db", kCacheKB);
  const std::string stem = "ABCDEFGHIJK_1";
  if (!fillBook(*db, lite, stem)) {
    State.SkipWithError("the book could not be made");
    sqlite3_close(lite);
    return;
  }
  // The data module's four registration components, the companions details by ISZ.
  client::TVuvTable ikt(nullptr), all(nullptr), ball(nullptr), tet(nullptr);
  TDataSource source(nullptr);
  source.SetDataSet(&ikt);
  for (client::TVuvTable* t : {&ikt, &all, &ball, &tet}) t->SetDatabaseName(u"BookChoose");
  for (client::TVuvTable* t : {&all, &ball, &tet}) {
    t->SetMasterSource(&source);
    t->SetMasterFields(u"ISZ");
  }
  const std::string first = "SELECT * FROM \"" + stem + "_Ikt\" ORDER BY ISZ LIMIT 1";
  std::vector<std::string> details;
  for (const char* suffix : {"_Ikt_all", "_Ikt_ball", "_Ikt_tet"})
    details.push_back("SELECT * FROM \"" + stem + suffix + "\" WHERE ISZ = ? ORDER BY ISZ");
  peer::Pairs pairs;
  std::string shown, peerShown;
  for (auto _ : State) {
    for (client::TVuvTable* t : {&ikt, &all, &ball, &tet}) t->Close();
    double ours = 0, sqlite = 0;
    peer::timePair(
        pairs, ours, sqlite,
        [&] {
          OpenBookTables(ikt, all, ball, tet, rtl::fromUtf8(stem));
          shown = rtl::toUtf8(ikt.FieldByName(u"ISZ")->AsString()) + std::to_string(tet.RecordCount());
        },
        [&] {
          sqlite3_stmt* st = peer::prepare(lite, first.c_str());
          std::string isz;
          if (sqlite3_step(st) == SQLITE_ROW) isz = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
          sqlite3_finalize(st);
          int items = 0;
          for (const std::string& d : details) {
            sqlite3_stmt* q = peer::prepare(lite, d.c_str());
            sqlite3_bind_text(q, 1, isz.c_str(), -1, SQLITE_TRANSIENT);
            int rows = 0;
            while (sqlite3_step(q) == SQLITE_ROW) ++rows;
            sqlite3_finalize(q);
            items = rows;  // the last query is the items'
          }
          peerShown = isz + std::to_string(items);
        });
    pairs.add("choose_s", ours, sqlite);
    pairs.next();
  }
  if (shown != peerShown) State.SkipWithError(("the sides disagree: " + shown + " / " + peerShown).c_str());
  pairs.report(State);
  sqlite3_close(lite);
}
BENCHMARK(BM_RegistryBookChoose)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
