// Export and import through the flat procedures beside SQLite in the same run, on the same
// 10^5 rows (two integers and a name, a unique index on the first): exporting them to a
// delimited text file against reading them from SQLite and writing them through the same text
// writer; importing that file in append mode into an empty table against reading it through the
// same text reader into prepared INSERTs in one transaction. SQLite is matched as elsewhere
// (pages of 4096 bytes, the same cache, no journal, no sync); the side that runs first
// alternates; both figures and their ratio are printed.

#include <benchmark/benchmark.h>

#include <chrono>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/PeerRun.h"
#include "engine/client/VuvEng.h"
#include "engine/client/VuvExtTable.h"
#include "engine/query/VuvCursor.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/RtlString.h"

namespace {

namespace fs = std::filesystem;

// Two sides hold equal rows in their own databases, and one benchmark drives both through export
// and then import. Each side imports the file it exported itself in the same iteration, so the
// export has to succeed first. Each transfer reports how many rows it moved, and anything but
// kRows stops the run, so a partial transfer does not enter the figures. Filling the sources
// happens once before the loop, and emptying the targets happens between the two timed parts.
constexpr int kRows = 100000;
// In kilobytes, so 65,536 or 64 MB; the same value goes to both databases to keep the comparison
// even.
constexpr std::int32_t kCacheKB = 64 * 1024;

TVuvFieldSpec column(const String& Name, std::int16_t Type, std::int32_t Param) {
  TVuvFieldSpec f;
  f.Name = Name;
  f.FldType = Type;
  f.Param = Param;
  return f;
}

// Both fills take their names from here, so the two sources cannot differ. The text is plain
// ASCII, which lets it pass through the ANSI conversions unchanged.
std::string nameOf(int I) { return "Nev " + std::to_string(I); }

// A session, a database and two tables of the same columns: "Forras" holding the rows and
// "Cel", emptied before each import.
class OurSide {
 public:
  // Each step runs only if the one before succeeded: the session number must be positive and the
  // calls must return 0. makeTable overwrites ok_, which is why the second table is tried only
  // while it is still true.
  explicit OurSide(const fs::path& Dir) {
    flat::VuvEngStartUp();
    sess_ = VuvCreateSession(u"");
    const String db = rtl::fromUtf8((Dir / "Adatbazis").string());
    ok_ = sess_ > 0 && VuvSessCreateDatabase(sess_, 0, db.c_str(), 0, 1, u"") == 0 &&
          VuvSessOpenDb(sess_, db.c_str(), u"", u"", kCacheKB, 0) == 0;
    if (ok_) source_ = makeTable(u"Forras");
    if (ok_) target_ = makeTable(u"Cel");
  }
  // Takes things down in reverse order: the database, its session, then the engine. The engine is
  // shut down even when no session was obtained, because the constructor starts it first.
  ~OurSide() {
    if (sess_ > 0) {
      VuvSessCloseDb(sess_);
      VuvSessDelete(sess_);
    }
    flat::VuvEngShutDown();
  }
  bool ok() const { return ok_; }

  // Stores each row by starting an append, copying the new record into a buffer, setting its three
  // fields, writing the buffer back and confirming. The relation numbers its columns from 1,
  // unlike the text tables, which count from 0.
  bool fill() {
    TVuvRelation* rel = TableCursors(source_)->Relation();
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(VuvTableGetRecordSize(source_)));
    if (VuvSessBeginTransaction(sess_) != 0) return false;
    bool ok = true;
    for (int i = 0; i < kRows && ok; ++i) {
      ok = VuvTableAppend(source_) == 0 && VuvTableGetRecord(source_, rec.data(), static_cast<std::int32_t>(rec.size())) == 0;
      if (!ok) break;
      rel->SetInt32(rec.data(), 1, i, false);
      rel->SetInt32(rec.data(), 2, i * 7, false);
      rel->SetAsStringA(rec.data(), 3, nameOf(i), false);
      ok = VuvTableSetRecord(source_, rec.data(), static_cast<std::int32_t>(rec.size())) == 0 &&
           VuvTableAppendConfirm(source_) == 0;
    }
    // The end of the transaction comes first in the condition, so it is also carried out when a
    // row failed; with the operands swapped, a failed fill would leave the transaction open.
    return VuvSessEndTransaction(sess_) == 0 && ok;
  }

  std::int32_t exportTo(const fs::path& File) {
    return VuvTableExportToText(source_, rtl::fromUtf8(File.string()).c_str(), '"', ';', false, tcsAnsi, {1, 2, 3},
                                nullptr, nullptr);
  }
  bool emptyTarget() { return VuvTableEmpty(target_) == 0; }
  std::int32_t importFrom(const fs::path& File) {
    std::int32_t problems = 0;
    return VuvTableImportFromText(target_, rtl::fromUtf8(File.string()).c_str(), tbmAppend, '"', ';', false, tcsAnsi,
                                  {1, 2, 3}, nullptr, false, false, nullptr, problems);
  }

 private:
  // Creates the table, opens it and makes a cursor on it, returning the cursor's handle. A failure
  // at any stage passes -1 on to the next, so the last test of the handle covers them all. The
  // columns here must keep the order and types that fill and PeerSide's writer use.
  std::int16_t makeTable(const String& Name) {
    TVuvTableInfo info{};
    flat::CopyText(Name, info.FileName, 255);
    info.Level = 6;
    info.EncryptionMethod = temDefault;
    info.Capacity = kRows;
    const TVuvFieldSpec fields[] = {column(u"Szam", 16, 0), column(u"Ertek", 16, 0), column(u"Nev", 1, 40)};
    TVuvKeySpec key{};
    flat::CopyText(u"BySzam", key.Name, 40);
    flat::CopyText(u"Szam", key.Fields, 255);
    ok_ = VuvSessCreateTable(sess_, info, u"", 3, fields, 1, &key, 0, nullptr, 0, nullptr) == 0;
    const std::int16_t rltn = ok_ ? VuvSessOpenTable(sess_, Name.c_str(), u"", 15, true, false) : -1;
    const std::int16_t hdl = rltn > 0 ? VuvTableCreate(rltn, u"bench") : -1;
    ok_ = hdl > 0;
    return hdl;
  }

  std::int16_t sess_ = 0;
  std::int16_t source_ = 0;
  std::int16_t target_ = 0;
  bool ok_ = false;
};

class PeerSide {
 public:
  // The tables are created before the statements because SQLite resolves table names when it
  // prepares a statement.
  explicit PeerSide(const fs::path& File) {
    db_ = peer::openMatched(File, kCacheKB);
    peer::exec(db_, "CREATE TABLE forras(szam INTEGER, ertek INTEGER, nev TEXT)");
    peer::exec(db_, "CREATE UNIQUE INDEX forras_szam ON forras(szam)");
    peer::exec(db_, "CREATE TABLE cel(szam INTEGER, ertek INTEGER, nev TEXT)");
    peer::exec(db_, "CREATE UNIQUE INDEX cel_szam ON cel(szam)");
    read_ = peer::prepare(db_, "SELECT szam, ertek, nev FROM forras");
    insertSource_ = peer::prepare(db_, "INSERT INTO forras VALUES(?, ?, ?)");
    insertTarget_ = peer::prepare(db_, "INSERT INTO cel VALUES(?, ?, ?)");
  }
  // Statements go before the connection, since sqlite3_close refuses to close while any is still
  // open. Finalizing a null statement does nothing, so a partly failed set-up can pass through
  // here too.
  ~PeerSide() {
    sqlite3_finalize(read_);
    sqlite3_finalize(insertSource_);
    sqlite3_finalize(insertTarget_);
    sqlite3_close(db_);
  }
  bool ok() const { return read_ && insertSource_ && insertTarget_; }

  bool fill() {
    peer::exec(db_, "BEGIN");
    bool ok = true;
    for (int i = 0; i < kRows && ok; ++i) {
      const std::string nev = nameOf(i);
      sqlite3_bind_int(insertSource_, 1, i);
      sqlite3_bind_int(insertSource_, 2, i * 7);
      // SQLITE_TRANSIENT makes SQLite take its own copy, as nev is gone at the end of this pass.
      // The reset after the step is what allows the next pass to bind again.
      sqlite3_bind_text(insertSource_, 3, nev.c_str(), -1, SQLITE_TRANSIENT);
      ok = sqlite3_step(insertSource_) == SQLITE_DONE;
      sqlite3_reset(insertSource_);
    }
    peer::exec(db_, "COMMIT");
    return ok;
  }

  // The rows through the same text writer the export uses.
  std::int32_t exportTo(const fs::path& File) {
    TPlainTextTable out;
    out.SetTableName(rtl::fromUtf8(File.string()));
    out.SetQuote('"');
    out.SetSeparator(';');
    out.AddColumn(u"Szam", 16, 0);
    out.AddColumn(u"Ertek", 16, 0);
    out.AddColumn(u"Nev", 1, 40);
    out.SetWriting(true);
    out.Open();
    peer::exec(db_, "BEGIN");
    std::int32_t n = 0;
    // An error ends this loop just as the last row does; the caller notices it because the
    // returned count falls short of kRows.
    while (sqlite3_step(read_) == SQLITE_ROW) {
      out.Append();
      out.SetFieldString(0, rtl::fromUtf8(std::to_string(sqlite3_column_int(read_, 0))));
      out.SetFieldString(1, rtl::fromUtf8(std::to_string(sqlite3_column_int(read_, 1))));
      out.SetFieldString(2, rtl::ansiToString(reinterpret_cast<const char*>(sqlite3_column_text(read_, 2))));
      out.Post();
      // Flushes every 100 rows, which bounds the rows waiting between flushes.
      if (++n % 100 == 0) out.Flush();
    }
    sqlite3_reset(read_);
    peer::exec(db_, "COMMIT");
    out.Close();
    return n;
  }
  // The file carries the numbers 0 to 99,999 in every iteration, so rows left from the previous
  // import would collide on the unique index at the first insert.
  void emptyTarget() { peer::exec(db_, "DELETE FROM cel"); }
  // The file through the same text reader the import uses.
  std::int32_t importFrom(const fs::path& File) {
    TPlainTextTable in;
    in.SetTableName(rtl::fromUtf8(File.string()));
    in.SetQuote('"');
    in.SetSeparator(';');
    in.Open();
    peer::exec(db_, "BEGIN");
    std::int32_t n = 0;
    bool ok = true;
    // Stops at the first insert that fails. The rows before it are still committed, but the result
    // is then -1, which cannot be mistaken for a full count.
    for (in.First(); ok && !in.Eof(); in.Next()) {
      const std::string nev = rtl::stringToAnsi(in.GetFieldString(2));
      // The fields come in the order exportTo wrote them: number, value, name. stoi throws on text
      // that is not a number, so the file must not begin with a line of column names.
      sqlite3_bind_int(insertTarget_, 1, std::stoi(rtl::toUtf8(in.GetFieldString(0))));
      sqlite3_bind_int(insertTarget_, 2, std::stoi(rtl::toUtf8(in.GetFieldString(1))));
      sqlite3_bind_text(insertTarget_, 3, nev.c_str(), -1, SQLITE_TRANSIENT);
      ok = sqlite3_step(insertTarget_) == SQLITE_DONE;
      sqlite3_reset(insertTarget_);
      if (ok) ++n;
    }
    peer::exec(db_, "COMMIT");
    in.Close();
    return ok ? n : -1;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* read_ = nullptr;
  sqlite3_stmt* insertSource_ = nullptr;
  sqlite3_stmt* insertTarget_ = nullptr;
};

void BM_FlatExportImportText(benchmark::State& state) {
  // Declared before the two sides so that it is destroyed after them, once both databases are
  // closed.
  const peer::ScratchDir dir("flat_export_bench");
  OurSide ours(dir.path);
  PeerSide sqlite(dir.path / "peer.db");
  // Evaluated from left to right: neither fill is reached unless both sides were set up properly.
  if (!ours.ok() || !sqlite.ok() || !ours.fill() || !sqlite.fill()) {
    state.SkipWithError("setting up the tables failed");
    return;
  }
  const fs::path ourFile = dir.path / "ours.txt", peerFile = dir.path / "peer.txt";
  peer::Pairs pairs;
  for (auto _ : state) {
    double o = 0, p = 0;
    std::int32_t no = 0, np = 0;
    peer::timePair(pairs, o, p,
                   [&] { no = ours.exportTo(ourFile); },
                   [&] { np = sqlite.exportTo(peerFile); });
    if (no != kRows || np != kRows) {
      state.SkipWithError("an export did not write every row");
      return;
    }
    pairs.add("export_text_s", o, p);

    // Emptying stays outside timePair on both sides, so it does not count towards the import
    // figures.
    if (!ours.emptyTarget()) {
      state.SkipWithError("our target table could not be emptied");
      return;
    }
    sqlite.emptyTarget();
    peer::timePair(pairs, o, p,
                   [&] { no = ours.importFrom(ourFile); },
                   [&] { np = sqlite.importFrom(peerFile); });
    if (no != kRows || np != kRows) {
      state.SkipWithError("an import did not read every row");
      return;
    }
    pairs.add("import_text_s", o, p);
    // Closes the iteration, after both its export and import pairs have been added.
    pairs.next();
  }
  pairs.report(state);
}

}  // namespace

// The five iterations share one set-up. The library's own time spans both sides and the emptying
// between them; the figures to compare are those from pairs.report.
BENCHMARK(BM_FlatExportImportText)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
