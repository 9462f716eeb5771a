// Editing through the dataset component beside SQLite in the same run:
// - 10^4 appends of a registration row of 41 columns (texts, whole numbers, dates, numbers,
//   Booleans) through Append, field writes by name and Post. Durable each: after every post
//   our table's write lock is lowered, which writes the pages and syncs the files, beside one
//   INSERT per transaction with synchronous=FULL. In one transaction: the database
//   component's transaction around all posts beside one SQLite transaction (synchronous=FULL).
// - storing 1,000 blobs of 100 KB (each row a number and the blob, one transaction on both
//   sides) and reading them back in full, beside a SQLite BLOB column.
// Matched to SQLite: pages of 4096 bytes, the same cache size, no rollback journal; every
// value written is bound on the SQLite side with a prepared statement. The side that runs
// first alternates; both figures and their ratio (ours / SQLite) are printed.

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
#include "engine/storage/VuvDataTypes.h"
#include "engine/tables/VuvBaseTable.h"
#include "platform/rtl/RtlString.h"
#include "tests/support/IdleLocks.h"

namespace {

namespace fs = std::filesystem;

// Goes both to the session that makes our tables and to the SQLite connection. 40960 KB hold 10240
// pages of 4096 bytes.
constexpr std::int32_t kCacheKB = 40960;
// appendOurs compares the final record count with this, and rowTexts makes 41 texts for each row,
// so a larger value also costs memory before the timing starts.
constexpr int kRows = 10000;
constexpr int kBlobs = 1000;
// 102,400 bytes. The value is cast to int where SQLite binds the blob, so it has to stay within
// the range of int.
constexpr std::size_t kBlobBytes = 100 * 1024;

// A dataset over one table of its database, opened by name.
class BenchDataSet : public client::TVuvDataSet {
 public:
  BenchDataSet(const String& DatabaseName, const String& Table) : client::TVuvDataSet(nullptr), FTable(Table) {
    SetDatabaseName(DatabaseName);
  }
  // Close has to run in this body, while the object is still a BenchDataSet: once the base
  // destructor runs, virtual calls no longer reach the overrides of this class.
  ~BenchDataSet() override {
    Destroying();
    Close();
  }

 protected:
  void OpenHandle() override {
    // A handle above zero means the table is already open, so a repeated call keeps it instead of
    // opening a second one.
    if (FTableHdl > 0) return;
    client::TVuvAccessRights all;
    for (auto r : {client::tarAppend, client::tarEdit, client::tarDelete, client::tarIndex}) all.Include(r);
    const std::int16_t rltn = Database()->OpenTable(FTable, u"", false, all, client::tfmDefault);
    // The relation number from OpenTable is turned into a cursor. Its result is stored before it
    // is checked, and the test at the top treats zero and below as not open.
    FTableHdl = VuvTableCreate(rltn, FTable.c_str());
    client::CheckEngineResult(FTableHdl, Database()->Handle(), u"Opening table");
  }

 private:
  String FTable;
};

// The registration row: 41 columns.
enum class Kind { Text, Whole, Date, Number, Flag };
struct Column {
  std::string name;
  Kind kind;
  // Handed on as the Param of the field: the width of a text, 2 for the Number columns, 0 for the
  // other kinds.
  int size;
};

// Built on the first call and shared by reference from then on. The position in this list is the
// column number C used by the value functions, both table definitions and the SQLite parameters,
// so a reordering moves both sides together.
const std::vector<Column>& rowColumns() {
  static const std::vector<Column> columns = [] {
    std::vector<Column> c = {{"Iktatoszam", Kind::Text, 20}, {"Targy", Kind::Text, 80}, {"Partner", Kind::Text, 60},
                             {"Ugyintezo", Kind::Text, 40},  {"Irany", Kind::Text, 10}, {"Erkmod", Kind::Text, 20}};
    // With the 6 named columns this gives 25 texts at positions 0 to 24. Whole numbers follow at
    // 25 to 32, dates at 33 to 36, numbers at 37 and 38, flags at 39 and 40. A change in the total
    // also concerns the 41 written out in wholeOf.
    for (int i = 1; i <= 19; ++i) c.push_back({"Szoveg" + std::to_string(i), Kind::Text, 30});
    for (int i = 1; i <= 8; ++i) c.push_back({"Szam" + std::to_string(i), Kind::Whole, 0});
    for (int i = 1; i <= 4; ++i) c.push_back({"Datum" + std::to_string(i), Kind::Date, 0});
    for (int i = 1; i <= 2; ++i) c.push_back({"Osszeg" + std::to_string(i), Kind::Number, 2});
    for (int i = 1; i <= 2; ++i) c.push_back({"Jelzo" + std::to_string(i), Kind::Flag, 0});
    return c;
  }();
  return columns;
}

TVuvFieldSpec column(const String& Name, std::int16_t Type, std::int32_t Param) {
  TVuvFieldSpec f;
  f.Name = Name;
  f.FldType = Type;
  f.Param = Param;
  f.Options = 0x20;
  return f;
}

// Flag is handled by the default branch, so a kind added to the enum without a case here would
// silently become a Boolean column.
std::int16_t columnType(Kind K) {
  switch (K) {
    case Kind::Text: return ctString;
    case Kind::Whole: return ctInteger;
    case Kind::Date: return ctDate;
    case Kind::Number: return ctFloat;
    default: return ctBoolean;
  }
}

// Makes a database folder through a flat session with the tables Make adds.
bool makeDatabase(const fs::path& Dir, const std::function<bool(std::int16_t Sess)>& Make) {
  const std::int16_t sess = VuvCreateSession(u"");
  const String db = rtl::fromUtf8(Dir.string());
  // The chain stops at the first step that fails, so Make runs only with the database created and
  // open. The engine calls report success as 0, while a session number has to be above 0.
  bool ok = sess > 0 && VuvSessCreateDatabase(sess, 0, db.c_str(), 0, 1, u"") == 0 &&
            VuvSessOpenDb(sess, db.c_str(), u"", u"", kCacheKB, 0) == 0;
  if (ok) ok = Make(sess);
  // Depends on the session alone, not on ok, so a failed creation or a false from Make still
  // closes and deletes the session before the dataset component opens the folder.
  if (sess > 0) {
    VuvSessCloseDb(sess);
    VuvSessDelete(sess);
  }
  return ok;
}

bool createTable(std::int16_t Sess, const String& Name, const std::vector<TVuvFieldSpec>& Fields) {
  // The braces zero the members that are not set below.
  TVuvTableInfo info{};
  flat::CopyText(Name, info.FileName, 255);
  info.Level = 6;
  info.EncryptionMethod = temDefault;
  // The field count is passed as a 16-bit number, so the list may hold at most 32767 fields. The
  // engine's 0 becomes true for the caller.
  return VuvSessCreateTable(Sess, info, u"", static_cast<std::int16_t>(Fields.size()), Fields.data(), 0, nullptr, 0,
                            nullptr, 0, nullptr) == 0;
}

// The text, whole number and date of row I, column C. The texts are made once for both sides,
// so that neither pays for making them while it is timed.
std::string makeText(int I, std::size_t C) { return "Ertek " + std::to_string(I) + "/" + std::to_string(C); }
// The same texts in two forms under the same index: UTF-8 bytes for SQLite and String for our
// fields.
struct RowTexts {
  std::vector<std::string> bytes;
  std::vector<String> wide;
};
// Makes 10,000 x 41 = 410,000 entries in each vector on the first call. Columns that are not texts
// get an entry too, which keeps the index a plain product and sum.
const RowTexts& rowTexts() {
  static const RowTexts texts = [] {
    RowTexts t;
    // Rows outside and columns inside: textAt counts on this order.
    for (int i = 0; i < kRows; ++i)
      for (std::size_t c = 0; c < rowColumns().size(); ++c) {
        t.bytes.push_back(makeText(i, c));
        t.wide.push_back(rtl::fromUtf8(t.bytes.back()));
      }
    return t;
  }();
  return texts;
}
// Row 2, column 3 is entry 2 * 41 + 3 = 85.
std::size_t textAt(int I, std::size_t C) { return static_cast<std::size_t>(I) * rowColumns().size() + C; }
// Different for every cell, since C stays below 41: row 1, column 25 gives 66. The largest value,
// 9999 * 41 + 40 = 409,999, is far inside int.
int wholeOf(int I, std::size_t C) { return I * 41 + static_cast<int>(C); }
// Day numbers run from 45000 to 47999 and then start over: row 2990, column 33 gives 45000 + 3023
// % 3000 = 45023.
int dayOf(int I, std::size_t C) { return 45000 + (I + static_cast<int>(C)) % 3000; }

std::string peerRowSchema() {
  std::string sql = "CREATE TABLE iktato(";
  // Indexed by the value of Kind, so the order must follow the enum: Text, Whole, Date, Number,
  // Flag. Dates and flags are INTEGER because appendPeer binds them as ints.
  const char* types[] = {"TEXT", "INTEGER", "INTEGER", "REAL", "INTEGER"};
  for (std::size_t c = 0; c < rowColumns().size(); ++c)
    sql += (c ? ", " : "") + rowColumns()[c].name + " " + types[static_cast<int>(rowColumns()[c].kind)];
  return sql + ")";
}

// Our side: rows appended through a dataset; Durable lowers the write lock after every post,
// otherwise all posts run in one transaction of the database component.
bool appendOurs(const fs::path& Dir, bool Durable) {
  auto db = std::make_unique<client::TVuvDatabase>(nullptr, u"EditBench");
  db->SetLocation(rtl::fromUtf8(Dir.string()));
  bool ok = true;
  try {
    db->Open();
    BenchDataSet ds(u"EditBench", u"Iktato");
    ds.Open();
    // The names are converted once, ahead of the loop; the lookup by name inside it remains part
    // of the measured work.
    std::vector<String> names;
    for (const Column& c : rowColumns()) names.push_back(rtl::fromUtf8(c.name));
    const RowTexts& texts = rowTexts();
    // The cast gives null when the relation behind the cursor is no TVuvBaseTable. The locks could
    // not be lowered then, so the last check turns that into a failure.
    auto* table = dynamic_cast<TVuvBaseTable*>(TableCursors(ds.Handle())->Relation());
    if (!Durable) db->StartTransaction();
    for (int i = 0; i < kRows; ++i) {
      ds.Append();
      for (std::size_t c = 0; c < rowColumns().size(); ++c) {
        TField* f = ds.FieldByName(names[c]);
        switch (rowColumns()[c].kind) {
          case Kind::Text: f->SetAsString(texts.wide[textAt(i, c)]); break;
          case Kind::Whole: f->SetAsInteger(wholeOf(i, c)); break;
          case Kind::Date: f->SetAsDateTime(dayOf(i, c)); break;
          case Kind::Number: f->SetAsFloat(wholeOf(i, c) + 0.25); break;
          // c is unsigned here and cast to int on the SQLite side, but the parity is the same: row
          // 0 gives false in column 39 and true in column 40.
          case Kind::Flag: f->SetAsBoolean((i + c) % 2 == 0); break;
        }
      }
      ds.Post();
      if (Durable && table != nullptr) testsupport::lowerIdleLocks(*table);
    }
    if (!Durable) db->Commit();
    // Counted after the commit, so the figure stands only if every post left its record in the
    // table.
    ok = ds.RecordCount() == kRows && table != nullptr;
  } catch (const Exception&) {
    ok = false;
  }
  return ok;
}

bool appendPeer(const fs::path& File, bool Durable) {
  sqlite3* db = peer::openMatched(File, kCacheKB);
  // Set after openMatched so that this value holds for the connection. Without a BEGIN, SQLite
  // commits each INSERT by itself, which makes the durable case.
  peer::exec(db, "PRAGMA synchronous=FULL");
  peer::exec(db, peerRowSchema().c_str());
  std::string sql = "INSERT INTO iktato VALUES(";
  for (std::size_t c = 0; c < rowColumns().size(); ++c) sql += c ? ", ?" : "?";
  sql += ")";
  sqlite3_stmt* ins = peer::prepare(db, sql.c_str());
  // A statement that could not be prepared is null: the loop is then skipped, and sqlite3_finalize
  // does nothing with null.
  bool ok = ins != nullptr;
  if (!Durable) peer::exec(db, "BEGIN");
  for (int i = 0; i < kRows && ok; ++i) {
    for (std::size_t c = 0; c < rowColumns().size(); ++c) {
      // SQLite numbers its parameters from 1, the columns here from 0.
      const int at = static_cast<int>(c) + 1;
      switch (rowColumns()[c].kind) {
        case Kind::Text: {
          const std::string& t = rowTexts().bytes[textAt(i, c)];
          // SQLITE_STATIC lets SQLite use the text without a copy. That holds because the texts
          // live in a static vector that does not change after it is built.
          sqlite3_bind_text(ins, at, t.c_str(), static_cast<int>(t.size()), SQLITE_STATIC);
          break;
        }
        case Kind::Whole: sqlite3_bind_int(ins, at, wholeOf(i, c)); break;
        case Kind::Date: sqlite3_bind_int(ins, at, dayOf(i, c)); break;
        case Kind::Number: sqlite3_bind_double(ins, at, wholeOf(i, c) + 0.25); break;
        case Kind::Flag: sqlite3_bind_int(ins, at, (i + static_cast<int>(c)) % 2 == 0); break;
      }
    }
    ok = sqlite3_step(ins) == SQLITE_DONE;
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(ins);
  }
  if (!Durable) peer::exec(db, "COMMIT");
  sqlite3_finalize(ins);
  sqlite3_close(db);
  return ok;
}

// Takes names and order from the same list as peerRowSchema, so column c means the same on both
// sides.
bool makeRowTable(const fs::path& Dir) {
  return makeDatabase(Dir, [](std::int16_t Sess) {
    std::vector<TVuvFieldSpec> fields;
    for (const Column& c : rowColumns())
      fields.push_back(column(rtl::fromUtf8(c.name), columnType(c.kind), c.size));
    return createTable(Sess, u"Iktato", fields);
  });
}

// The engine is started before a session is made and shut down in the reverse order. A failure
// leaves the loop with break, not return, so the shutdown at the end still runs.
void appendRows(benchmark::State& state, bool Durable) {
  query::RegisterQueryLanguages();
  flat::VuvEngStartUp();
  client::InitializeDatabaseList();
  const peer::ScratchDir dir(Durable ? "dataset_edit_durable" : "dataset_edit_onetx");
  // Called only to fill the static texts now; otherwise the side that runs first in the first
  // round would pay for them.
  rowTexts();
  peer::Pairs pairs;
  const std::string phase = Durable ? "append_durable_s" : "append_onetx_s";
  for (auto _ : state) {
    dir.renew();
    const fs::path ours = dir.path / "Iktato";
    const fs::path peerFile = dir.path / "iktato.db";
    // Each round needs a new, empty table, because appendOurs expects exactly kRows records at its
    // end.
    if (!makeRowTable(ours)) {
      state.SkipWithError("making our table failed");
      break;
    }
    double o = 0, p = 0;
    bool okOurs = false, okPeer = false;
    peer::timePair(
        pairs, o, p, [&] { okOurs = appendOurs(ours, Durable); }, [&] { okPeer = appendPeer(peerFile, Durable); });
    if (!okOurs || !okPeer) {
      state.SkipWithError(okOurs ? "the SQLite side failed" : "our side failed");
      break;
    }
    pairs.add(phase, o, p);
    pairs.next();
  }
  pairs.report(state);
  client::FinalizeDatabaseList();
  flat::VuvEngShutDown();
}

void BM_DataSetAppendDurableEach(benchmark::State& state) { appendRows(state, true); }
void BM_DataSetAppendOneTransaction(benchmark::State& state) { appendRows(state, false); }
// The fixed counts are even, so with the alternating order each side goes first equally often.
BENCHMARK(BM_DataSetAppendDurableEach)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DataSetAppendOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(4);

// The bytes of blob I.
std::vector<std::uint8_t> blobOf(int I) {
  std::vector<std::uint8_t> b(kBlobBytes);
  std::uint32_t x = static_cast<std::uint32_t>(I) * 2654435761u + 1;
  // A linear congruential generator whose unsigned arithmetic wraps at 32 bits. The top byte is
  // taken because the low bits of such a generator repeat after short periods. Blob 0 starts from
  // x = 1, which becomes 1103527590 and gives 65 as the first byte.
  for (auto& c : b) c = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  return b;
}

void BM_DataSetBlobsStoredAndRead(benchmark::State& state) {
  query::RegisterQueryLanguages();
  flat::VuvEngStartUp();
  client::InitializeDatabaseList();
  const peer::ScratchDir dir("dataset_edit_blobs");
  std::vector<std::vector<std::uint8_t>> blobs;
  // About 102 MB are made ahead of the loop, outside the timing, and stay unchanged, so SQLite may
  // bind them without a copy.
  for (int i = 0; i < kBlobs; ++i) blobs.push_back(blobOf(i));
  peer::Pairs pairs;
  for (auto _ : state) {
    dir.renew();
    const fs::path ours = dir.path / "Dokumentum";
    const fs::path peerFile = dir.path / "dokumentum.db";
    const bool made = makeDatabase(ours, [](std::int16_t Sess) {
      return createTable(Sess, u"Dokumentum", {column(u"Szam", ctInteger, 0), column(u"Adat", ctBlob, 0)});
    });
    if (!made) {
      state.SkipWithError("making our table failed");
      break;
    }
    auto db = std::make_unique<client::TVuvDatabase>(nullptr, u"BlobBench");
    db->SetLocation(rtl::fromUtf8(ours.string()));
    sqlite3* peerDb = peer::openMatched(peerFile, kCacheKB);
    peer::exec(peerDb, "PRAGMA synchronous=FULL");
    peer::exec(peerDb, "CREATE TABLE dokumentum(szam INTEGER, adat BLOB)");
    // Declared outside the try block because storing and reading use the same open dataset;
    // neither side is reopened between the two timings.
    std::unique_ptr<BenchDataSet> ds;
    double storeOurs = 0, storePeer = 0, readOurs = 0, readPeer = 0;
    bool okOurs = true, okPeer = true;
    std::int64_t readBytesOurs = 0, readBytesPeer = 0;
    try {
      db->Open();
      ds = std::make_unique<BenchDataSet>(u"BlobBench", u"Dokumentum");
      ds->Open();
    } catch (const Exception&) {
      // Both timings are skipped then. The byte counts stay 0, and the check at the end of the
      // round reports our side.
      okOurs = false;
    }
    if (okOurs) {
      peer::timePair(
          pairs, storeOurs, storePeer,
          [&] {
            // Caught inside the timed function, so that a failure becomes a flag and the exception
            // does not pass through timePair.
            try {
              // The two field objects are looked up once and used for all records, unlike in the
              // append benchmark, where each write looks up its field.
              auto* adat = dynamic_cast<TBlobField*>(ds->FieldByName(u"Adat"));
              TField* szam = ds->FieldByName(u"Szam");
              db->StartTransaction();
              for (int i = 0; i < kBlobs; ++i) {
                ds->Append();
                szam->SetAsInteger(i);
                adat->SetAsBytes(blobs[static_cast<std::size_t>(i)]);
                ds->Post();
              }
              db->Commit();
            } catch (const Exception&) {
              okOurs = false;
            }
          },
          [&] {
            sqlite3_stmt* ins = peer::prepare(peerDb, "INSERT INTO dokumentum VALUES(?, ?)");
            peer::exec(peerDb, "BEGIN");
            for (int i = 0; i < kBlobs && okPeer; ++i) {
              sqlite3_bind_int(ins, 1, i);
              sqlite3_bind_blob(ins, 2, blobs[static_cast<std::size_t>(i)].data(), static_cast<int>(kBlobBytes),
                                SQLITE_STATIC);
              okPeer = sqlite3_step(ins) == SQLITE_DONE;
              sqlite3_reset(ins);
            }
            peer::exec(peerDb, "COMMIT");
            sqlite3_finalize(ins);
          });
      peer::timePair(
          pairs, readOurs, readPeer,
          [&] {
            try {
              auto* adat = dynamic_cast<TBlobField*>(ds->FieldByName(u"Adat"));
              // Smaller than a blob: with full reads one blob takes 65,536 bytes, then 36,864, and
              // a last read of 0 ends the loop.
              std::vector<std::uint8_t> chunk(64 * 1024);
              for (ds->First(); !ds->Eof(); ds->Next()) {
                std::unique_ptr<TStream> s = ds->CreateBlobStream(adat, bmRead);
                for (std::int64_t n; (n = s->Read(chunk.data(), static_cast<std::int64_t>(chunk.size()))) > 0;)
                  readBytesOurs += n;
              }
            } catch (const Exception&) {
              okOurs = false;
            }
          },
          [&] {
            sqlite3_stmt* sel = peer::prepare(peerDb, "SELECT szam, adat FROM dokumentum");
            while (sqlite3_step(sel) == SQLITE_ROW) {
              // The pointer is fetched before the length, the order SQLite advises, and is valid
              // only until the next step. Result columns count from 0, so 1 is adat.
              const void* data = sqlite3_column_blob(sel, 1);
              const int n = sqlite3_column_bytes(sel, 1);
              if (data != nullptr) readBytesPeer += n;
            }
            sqlite3_finalize(sel);
          });
    }
    // The dataset goes first, since its destructor closes a table that was opened through the
    // database component.
    ds.reset();
    db.reset();
    sqlite3_close(peerDb);
    const std::int64_t expected = static_cast<std::int64_t>(kBlobs) * static_cast<std::int64_t>(kBlobBytes);
    // The totals must be exactly 1,000 * 102,400 = 102,400,000 bytes. Only lengths are compared,
    // not contents, and a round that fails here adds no figures.
    if (!okOurs || !okPeer || readBytesOurs != expected || readBytesPeer != expected) {
      state.SkipWithError(!okOurs || readBytesOurs != expected ? "our side failed" : "the SQLite side failed");
      break;
    }
    pairs.add("blobs_store_s", storeOurs, storePeer);
    pairs.add("blobs_read_s", readOurs, readPeer);
    pairs.next();
  }
  pairs.report(state);
  client::FinalizeDatabaseList();
  flat::VuvEngShutDown();
}
BENCHMARK(BM_DataSetBlobsStoredAndRead)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
