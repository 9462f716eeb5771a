// The table component beside SQLite in the same run, over the same 10^4 work rows (a tag, a
// date text, a done flag, a name and a number, the number indexed on both sides):
// - scrolling: a grid of 20 rows paged from the first row to the last and back, against the
//   same pages read by a prepared keyset SELECT (20 rows after / before the page's edge);
// - FindKey on the indexed number 10^4 times, against an indexed point SELECT;
// - Locate on the unindexed name (200 names), against SELECT ... WHERE nev = ? LIMIT 1;
// - setting the program's two-term filter and walking its rows, against the same WHERE.
// Matched to SQLite: pages of 4096 bytes, the same cache size, no journal and no sync on its
// side, prepared statements, every row consumed. The side that runs first alternates; both
// figures and their ratio are printed.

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

// Times one table job at a time on the engine's table component and on SQLite, over rows generated
// from their number alone. A Sides value starts the engine, has makeOurs and makePeer write the
// same rows to both databases before any timing, and then opens our table through the component.
// Each benchmark prepares its SQLite statements, runs both jobs in every pass and checks what they
// read, so that a side that did too little work stops the run instead of giving a figure.
// Statements must be finalized before Sides goes out of scope, because its destructor closes
// SQLite's database.
constexpr std::int32_t kCacheKB = 40960;
constexpr int kRows = 10000;
// The two scroll SELECTs spell this 20 out in their LIMIT, and their loops end on a page shorter
// than kPage, so both must change together.
constexpr int kPage = 20;
constexpr int kLocates = 200;

std::string tagOf(int I) { return I % 3 == 0 ? "123456789" : (I % 3 == 1 ? "987654321" : ""); }
// Days run from 01 to 28 and start again, always two digits wide: rows 5, 33 and 61 give
// 2024.05.06, the day the filter benchmark looks for.
std::string datOf(int I) {
  const int day = 1 + I % 28;
  return std::string("2024.05.") + (day < 10 ? "0" : "") + std::to_string(day);
}
// True for rows 1, 6, 11 and so on, one row in five.
bool okOf(int I) { return I % 5 == 1; }
// Different for every row, so a search by name has one right answer, the row whose number is I.
std::string nevOf(int I) { return "Nev " + std::to_string(I); }

TVuvFieldSpec column(const String& Name, std::int16_t Type, std::int32_t Param) {
  TVuvFieldSpec f;
  f.Name = Name;
  f.FldType = Type;
  f.Param = Param;
  f.Options = 0x20;
  return f;
}

// Creates the database and the filled table through the flat procedures in a session of its own,
// and closes that session again before the component opens the same folder. Each step runs only
// while ok holds; the cleanup at the end runs either way.
bool makeOurs(const fs::path& Dir) {
  const std::int16_t sess = VuvCreateSession(u"");
  const String db = rtl::fromUtf8(Dir.string());
  bool ok = sess > 0 && VuvSessCreateDatabase(sess, 0, db.c_str(), 0, 1, u"") == 0 &&
            VuvSessOpenDb(sess, db.c_str(), u"", u"", kCacheKB, 0) == 0;
  TVuvTableInfo info{};
  flat::CopyText(u"Munka", info.FileName, 255);
  info.Level = 6;
  info.EncryptionMethod = temDefault;
  info.Capacity = kRows;
  // The order here gives the column numbers 1 to 5 used by the fill below, and the 5 passed to
  // VuvSessCreateTable is the length of this array.
  const TVuvFieldSpec fields[] = {column(u"ISZ", 1, 20), column(u"DAT", 1, 10), column(u"OK", 5, 0),
                                  column(u"Nev", 1, 40), column(u"N", 16, 0)};
  ok = ok && VuvSessCreateTable(sess, info, u"", 5, fields, 0, nullptr, 0, nullptr, 0, nullptr) == 0;
  const std::int16_t rltn = ok ? VuvSessOpenTable(sess, u"Munka", u"", 15, true, false) : -1;
  // The index is made on the empty table and filled by the appends, as SQLite's index is in
  // makePeer.
  ok = ok && rltn > 0 && VuvRltnCreateIndex(rltn, u"ByN", u"N", false, 0, TVuvProgressFunc()) == 0;
  const std::int16_t h = ok ? VuvTableCreate(rltn, u"fill") : -1;
  ok = ok && h > 0 && VuvSessBeginTransaction(sess) == 0;
  if (ok) {
    TVuvRelation* rel = TableCursors(h)->Relation();
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(VuvTableGetRecordSize(h)));
    for (int i = 0; i < kRows && ok; ++i) {
      // A row goes in by four steps in this order: append, fetch the new record into rec, set the
      // columns there, then write rec back and confirm.
      ok = VuvTableAppend(h) == 0 && VuvTableGetRecord(h, rec.data(), static_cast<std::int32_t>(rec.size())) == 0;
      if (!ok) break;
      rel->SetAsStringA(rec.data(), 1, tagOf(i), false);
      rel->SetAsStringA(rec.data(), 2, datOf(i), false);
      rel->SetBoolean(rec.data(), 3, okOf(i), false);
      rel->SetAsStringA(rec.data(), 4, nevOf(i), false);
      rel->SetInt32(rec.data(), 5, i, false);
      ok = VuvTableSetRecord(h, rec.data(), static_cast<std::int32_t>(rec.size())) == 0 && VuvTableAppendConfirm(h) == 0;
    }
    // The call stands before ok, so the transaction is ended even when an append failed; the other
    // order would skip it and leave it open.
    ok = VuvSessEndTransaction(sess) == 0 && ok;
  }
  if (h > 0) VuvTableDelete(h);
  if (sess > 0) {
    VuvSessCloseDb(sess);
    VuvSessDelete(sess);
  }
  return ok;
}

// Rows go in by ascending number into an empty table, so rowid is n + 1, from 1 to 10000. The
// paging SELECTs rely on that for their starting edges.
sqlite3* makePeer(const fs::path& File) {
  sqlite3* db = peer::openMatched(File, kCacheKB);
  peer::exec(db, "CREATE TABLE munka(isz TEXT, dat TEXT, ok TEXT, nev TEXT, n INTEGER);"
                 "CREATE INDEX byn ON munka(n)");
  peer::exec(db, "BEGIN");
  sqlite3_stmt* ins = peer::prepare(db, "INSERT INTO munka VALUES(?, ?, ?, ?, ?)");
  for (int i = 0; i < kRows; ++i) {
    const std::string isz = tagOf(i), dat = datOf(i), nev = nevOf(i);
    // SQLITE_TRANSIENT makes SQLite copy the text, since these strings live for one pass of the
    // loop. The literals for ok last as long as the program and need no copy.
    sqlite3_bind_text(ins, 1, isz.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, dat.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 3, okOf(i) ? "true" : "false", -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 4, nev.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 5, i);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  peer::exec(db, "COMMIT");
  return db;
}

// Both sides of one benchmark: our database and table component, SQLite's database.
struct Sides {
  // Declared first and so destroyed last, after the destructor's body has closed the databases
  // inside the folder.
  peer::ScratchDir dir;
  sqlite3* peerDb = nullptr;
  std::unique_ptr<client::TVuvDatabase> db;
  std::unique_ptr<client::TVuvTable> table;
  // When this is false, db and table are null, so each benchmark tests it before touching them.
  bool ok = false;

  // The engine and the database list are started before any component exists. The table finds its
  // database by the name Bench, so that database component is made and given its folder first.
  explicit Sides(const std::string& Name) : dir(Name) {
    query::RegisterQueryLanguages();
    flat::VuvEngStartUp();
    client::InitializeDatabaseList();
    ok = makeOurs(dir.path / "Munka");
    peerDb = makePeer(dir.path / "munka.db");
    if (!ok) return;
    db = std::make_unique<client::TVuvDatabase>(nullptr, u"Bench");
    db->SetLocation(rtl::fromUtf8((dir.path / "Munka").string()));
    table = std::make_unique<client::TVuvTable>(nullptr);
    table->SetDatabaseName(u"Bench");
    table->SetTableName(u"Munka");
    table->Open();
  }
  // Takes things down in the reverse order: the table before its database, both before the list
  // and the engine they work with.
  ~Sides() {
    table.reset();
    db.reset();
    sqlite3_close(peerDb);
    client::FinalizeDatabaseList();
    flat::VuvEngShutDown();
  }
};

// Our side moves by whole pages with a 20-row link attached; SQLite reads the same pages by rowid.
// Our sum takes N once per page and SQLite's takes every row, so the sums are only kept alive, not
// compared.
void BM_TableScrollPagesForwardAndBack(benchmark::State& state) {
  Sides s("table_scroll_bench");
  if (!s.ok) return state.SkipWithError("making the tables failed");
  client::TVuvTable& t = *s.table;
  // The source and the link are declared after s, so they are gone before the table they point to.
  TDataSource source(nullptr);
  source.SetDataSet(&t);
  TDataLink grid;
  grid.SetDataSource(&source);
  grid.SetBufferCount(kPage);
  sqlite3_stmt* after = peer::prepare(s.peerDb, "SELECT rowid, n FROM munka WHERE rowid > ? ORDER BY rowid LIMIT 20");
  sqlite3_stmt* before =
      peer::prepare(s.peerDb, "SELECT rowid, n FROM munka WHERE rowid < ? ORDER BY rowid DESC LIMIT 20");
  peer::Pairs pairs;
  for (auto _ : state) {
    double o = 0, p = 0;
    std::int64_t oursSum = 0, peerSum = 0;
    int oursPages = 0, peerPages = 0;
    peer::timePair(
        pairs, o, p,
        [&] {
          t.First();
          // From row 0 the moves reach 20, 40 and so on to 9980; the 500th runs past the last row
          // and sets Eof. The way back starts on row 9999, reaches 19 after 499 moves and sets Bof
          // on the 500th.
          while (!t.Eof()) {
            t.MoveBy(kPage);
            oursSum += t.FieldByName(u"N")->AsInteger();
            ++oursPages;
          }
          while (!t.Bof()) {
            t.MoveBy(-kPage);
            oursSum += t.FieldByName(u"N")->AsInteger();
            ++oursPages;
          }
        },
        [&] {
          peer::exec(s.peerDb, "BEGIN");
          // The edge is the last rowid read, and 0 lies before the first row, so the first page
          // holds rowids 1 to 20 and the next one starts after 20.
          std::int64_t edge = 0;
          for (;;) {
            sqlite3_bind_int64(after, 1, edge);
            int rows = 0;
            while (sqlite3_step(after) == SQLITE_ROW) {
              edge = sqlite3_column_int64(after, 0);
              peerSum += sqlite3_column_int(after, 1);
              ++rows;
            }
            sqlite3_reset(after);
            ++peerPages;
            // The row count divides evenly by 20, so 500 full pages are followed by an empty one
            // that ends the loop: 501 pages each way.
            if (rows < kPage) break;
          }
          // One past the last rowid, so the first page back holds 10000 down to 9981.
          for (edge = kRows + 1;;) {
            sqlite3_bind_int64(before, 1, edge);
            int rows = 0;
            while (sqlite3_step(before) == SQLITE_ROW) {
              edge = sqlite3_column_int64(before, 0);
              peerSum += sqlite3_column_int(before, 1);
              ++rows;
            }
            sqlite3_reset(before);
            ++peerPages;
            if (rows < kPage) break;
          }
          peer::exec(s.peerDb, "COMMIT");
        });
    benchmark::DoNotOptimize(oursSum);
    benchmark::DoNotOptimize(peerSum);
    // The least is 2 * 10000 / 20 = 1000 pages. Our side makes exactly that many, SQLite 1002 with
    // its two empty pages.
    if (oursPages < 2 * kRows / kPage || peerPages < 2 * kRows / kPage) {
      state.SkipWithError("a side read too few pages");
      break;
    }
    pairs.add("scroll_s", o, p);
    pairs.next();
  }
  pairs.report(state);
  sqlite3_finalize(after);
  sqlite3_finalize(before);
}
// The fixed count keeps the library from calling the function repeatedly to find one, which would
// build both databases again each time.
BENCHMARK(BM_TableScrollPagesForwardAndBack)->Unit(benchmark::kMillisecond)->Iterations(6);

// Looks up every number once on each side and also reads a column of the row found, so a hit alone
// is not enough.
void BM_TableFindKey(benchmark::State& state) {
  Sides s("table_findkey_bench");
  if (!s.ok) return state.SkipWithError("making the tables failed");
  client::TVuvTable& t = *s.table;
  t.SetIndexName(u"ByN");
  sqlite3_stmt* point = peer::prepare(s.peerDb, "SELECT nev FROM munka WHERE n = ?");
  peer::Pairs pairs;
  for (auto _ : state) {
    double o = 0, p = 0;
    int oursFound = 0, peerFound = 0;
    peer::timePair(
        pairs, o, p,
        [&] {
          for (int i = 0; i < kRows; ++i) {
            // 7919 has no factor in common with 10000, so the keys are all the numbers from 0 to
            // 9999, each once and out of order: 0, 7919, 5838, 3757.
            const int key = (i * 7919) % kRows;
            if (t.FindKey({Variant(key)}) && t.FieldByName(u"N")->AsInteger() == key) ++oursFound;
          }
        },
        [&] {
          peer::exec(s.peerDb, "BEGIN");
          for (int i = 0; i < kRows; ++i) {
            sqlite3_bind_int(point, 1, (i * 7919) % kRows);
            if (sqlite3_step(point) == SQLITE_ROW && sqlite3_column_text(point, 0) != nullptr) ++peerFound;
            sqlite3_reset(point);
          }
          peer::exec(s.peerDb, "COMMIT");
        });
    if (oursFound != kRows || peerFound != kRows) {
      state.SkipWithError("a side missed a key");
      break;
    }
    pairs.add("findkey_s", o, p);
    pairs.next();
  }
  pairs.report(state);
  sqlite3_finalize(point);
}
BENCHMARK(BM_TableFindKey)->Unit(benchmark::kMillisecond)->Iterations(6);

// No index is chosen and SQLite has none on nev, so both sides have to search the rows. The 200
// names are spread over the table by the same step of 7919.
void BM_TableLocateUnindexed(benchmark::State& state) {
  Sides s("table_locate_bench");
  if (!s.ok) return state.SkipWithError("making the tables failed");
  client::TVuvTable& t = *s.table;
  sqlite3_stmt* find = peer::prepare(s.peerDb, "SELECT n FROM munka WHERE nev = ? LIMIT 1");
  peer::Pairs pairs;
  for (auto _ : state) {
    double o = 0, p = 0;
    int oursFound = 0, peerFound = 0;
    peer::timePair(
        pairs, o, p,
        [&] {
          for (int i = 0; i < kLocates; ++i) {
            const int key = (i * 7919) % kRows;
            // The empty option set asks for an exact match; the check of N proves that the cursor
            // stands on the right row.
            if (t.Locate(u"Nev", Variant(rtl::fromUtf8(nevOf(key))), {}) && t.FieldByName(u"N")->AsInteger() == key)
              ++oursFound;
          }
        },
        [&] {
          peer::exec(s.peerDb, "BEGIN");
          for (int i = 0; i < kLocates; ++i) {
            const int key = (i * 7919) % kRows;
            const std::string nev = nevOf(key);
            sqlite3_bind_text(find, 1, nev.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(find) == SQLITE_ROW && sqlite3_column_int(find, 0) == key) ++peerFound;
            sqlite3_reset(find);
          }
          peer::exec(s.peerDb, "COMMIT");
        });
    if (oursFound != kLocates || peerFound != kLocates) {
      state.SkipWithError("a side missed a name");
      break;
    }
    pairs.add("locate_s", o, p);
    pairs.next();
  }
  pairs.report(state);
  sqlite3_finalize(find);
}
BENCHMARK(BM_TableLocateUnindexed)->Unit(benchmark::kMillisecond)->Iterations(6);

// Times setting the filter together with the walk over the rows it lets through.
void BM_TableTwoTermFilter(benchmark::State& state) {
  Sides s("table_filter_bench");
  if (!s.ok) return state.SkipWithError("making the tables failed");
  client::TVuvTable& t = *s.table;
  sqlite3_stmt* where = peer::prepare(s.peerDb, "SELECT n FROM munka WHERE dat = '2024.05.06' AND ok <> 'true'");
  peer::Pairs pairs;
  int expected = 0;
  // The day matches 357 rows (5, 33, 61 and on to 9973); 71 of them have okOf true, which leaves
  // 286.
  for (int i = 0; i < kRows; ++i) expected += datOf(i) == "2024.05.06" && !okOf(i);
  for (auto _ : state) {
    double o = 0, p = 0;
    int oursRows = 0, peerRows = 0;
    std::int64_t oursSum = 0, peerSum = 0;
    peer::timePair(
        pairs, o, p,
        [&] {
          // Clears what the previous pass left, so each pass sets the filter anew rather than
          // meeting its own text already in place.
          t.SetFiltered(false);
          t.SetFilter(u"");
          t.SetFilter(u"\"DAT\"='2024.05.06' and OK<>'true'");
          t.SetFiltered(true);
          for (t.First(); !t.Eof(); t.Next()) {
            oursSum += t.FieldByName(u"N")->AsInteger();
            ++oursRows;
          }
        },
        [&] {
          peer::exec(s.peerDb, "BEGIN");
          while (sqlite3_step(where) == SQLITE_ROW) {
            peerSum += sqlite3_column_int(where, 0);
            ++peerRows;
          }
          sqlite3_reset(where);
          peer::exec(s.peerDb, "COMMIT");
        });
    if (oursRows != expected || peerRows != expected) {
      state.SkipWithError("a side read a wrong number of rows");
      break;
    }
    benchmark::DoNotOptimize(oursSum);
    benchmark::DoNotOptimize(peerSum);
    pairs.add("filter_s", o, p);
    pairs.next();
  }
  pairs.report(state);
  sqlite3_finalize(where);
}
BENCHMARK(BM_TableTwoTermFilter)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
