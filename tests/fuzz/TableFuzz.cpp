// Damaged-file runs over whole tables: a database made by the engine itself (a folder of table
// files, or a single-file container) has one file of a table damaged by seeded mutations; the
// table is then opened through the catalog of a session, walked through every index with an
// accessor (every field, memo and blob read), searched by its full-text index, checked, written,
// closed, opened again and checked again, checked by the catalog, repaired (restructured with
// its own definitions, half of the cases after rebuilding every index), checked, closed, opened
// and checked once more. Lock and record-move files are read by a session that logs in; a
// leftover redo log is rolled back when the table opens. The damage is a few seeded mutations
// of one file (the data, memo, blob and index files, the database's catalog file, a full-text
// index, a redo log, a lock file) or, now and then, the whole file emptied, zero-filled, filled
// with random bytes or replaced by another file of the database.
//
// A fault is a sanitizer report or a crash, a case that gives no answer within its time limit,
// an exception that is not an engine error, a write that reports success on a table whose
// check then reports a defect that the damage does not explain (see explains()), and a repair
// that reports success on a table that then does not open, reports any defect, lost an index
// the damage did not reach, or lost a record or a value it did not list as lost (see
// repairFault()).
//
//   fuzz_tables [--kind NAME|all] [--files N] [--seconds S] [--seed BASE] [--case SEED] [--list]
//
// VELORIN_FUZZ_SECONDS, when set, gives --seconds for a longer run. Each file of a kind has its
// own seed (BASE + file number); --case runs the one file of that seed again and prints its
// mutations.

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "engine/storage/VuvErrors.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvFulltextIndex.h"
#include "engine/tables/VuvFulltextResult.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/CodePages.h"
#include "tests/support/TestRelation.h"
#include "tests/fuzz/FuzzHarness.h"
#include "tests/fuzz/FuzzMutator.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;

namespace {

using fuzz::Bytes;
using fuzz::Failure;
using fuzz::setReproducer;
using fuzz::Mutator;
using fuzz::Rng;

// ---- Counts and sanitizer options ---------------------------------------------------------

long gOpened = 0;

// A sanitizer report ends the run through abort(), so that the reproducer is written too.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:abort_on_error=1:print_stacktrace=1"; }
extern "C" const char* __asan_default_options() { return "halt_on_error=1:abort_on_error=1:detect_leaks=0"; }



// Runs one engine step: a value or an engine error is an answer; any other exception a fault.
template <typename Step>
void engineStep(const char* Name, Step&& S) {
  try {
    S();
  } catch (const EVuvEngine&) {
  } catch (const Exception& e) {
    throw Failure(std::string(Name) + " raised " + typeid(e).name() + ": " + rtl::toUtf8(e.Message()));
  } catch (const std::exception& e) {
    throw Failure(std::string(Name) + " raised " + typeid(e).name() + ": " + e.what());
  }
}

String u16(const fs::path& P) { return rtl::fromUtf8(P.string()); }

Bytes readFile(const fs::path& P) {
  std::ifstream in(P, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& P, const Bytes& B) {
  std::ofstream out(P, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(B.data()), static_cast<std::streamsize>(B.size()));
}

// A session of this process, removed from the session list again at the end.
struct Session {
  std::int16_t handle = 0;
  TVuvLocalSession* s = nullptr;
  Session() {
    std::unique_ptr<TVuvSession> owned = std::make_unique<TVuvLocalSession>();
    s = static_cast<TVuvLocalSession*>(owned.get());
    handle = SessionList().AddSession(owned);
    if (s->Initialize(handle) != 0) throw Failure("cannot start a session");
  }
  ~Session() {
    try {
      if (s->IsOpen()) s->CloseDb();
    } catch (...) {
    }
    SessionList().DeleteSession(handle);
  }
  TVuvLocalSession* operator->() const { return s; }
  std::string lastError() const { return rtl::toUtf8(s->Services()->LastErrorMsg()); }
};

// ---- The tables -----------------------------------------------------------------------------

// Column numbers of the table.
constexpr std::int16_t kId = 1, kKod = 2, kNev = 3, kSzam = 4, kJegyzet = 5, kAdat = 6, kTargy = 7;

struct Kind {
  std::string name;
  std::int16_t level = 6;
  bool tree = false;        // a B+-tree data file (first column "_XXX")
  bool cipher = false;      // enciphered with a key
  bool single = false;      // in a single-file database
  bool fulltext = false;    // a full-text index over two columns, its dictionary table
  bool redo = false;        // a leftover redo log of a transaction cut off by a crash
  bool lockFiles = false;   // the lock file and the record-move file of a table in use
  // The files of the database that a case may damage (names in the database's folder, or
  // inside the container).
  std::vector<std::string> targets;
};

String keyOf(const Kind& K) { return K.cipher ? u"titok" : u""; }
String ext(const Kind& K) { return K.level >= 6 ? u".tdbt" : u".dat"; }

std::int16_t appendRow(TVuvAccessor& A, const Kind& K, int I) {
  std::int16_t r = A.Append();
  if (r < 0) return r;
  A.SetAsStringA(kKod, "K" + std::to_string(I), false);
  A.SetAsStringA(kNev, std::string(1 + I % 23, static_cast<char>('a' + I % 26)) + " nev", false);
  A.SetAsStringA(kSzam, std::to_string(I * 7), false);
  if (I % 3 != 0) A.SetMemo(kJegyzet, std::string(static_cast<std::size_t>(40 + I * 37 % 900), 'm'));
  if (I % 4 != 0) A.SetBlob(kAdat, std::string(static_cast<std::size_t>(100 + I * 131 % 6000), static_cast<char>(I)));
  if (K.level >= 4) A.SetAsStringW(kTargy, u"alma körte szilva " + IntToStr(I) + u" levél", false);
  return A.Post();
}

// Makes the database of a kind in Folder: the table "Tabla" with a record id, a unique code, a
// name, a number, a memo, a blob and (from level 4) a wide subject, indexes on the code and the
// name, 60 records of which some were deleted.
void makeDatabase(const Kind& K, const fs::path& Folder) {
  fs::create_directories(Folder);
  Session s;
  const fs::path db = Folder / "Iktato";
  const String location = K.single ? u16(Folder / "Iktato.tdbd") : u16(db);
  if (s->CreateDatabase(K.single ? dbtSingleFile : dbtDbDirectory, u16(db), tmlUnmanaged, temNone, u"") != 0)
    throw Failure("cannot make a database: " + s.lastError());
  s->Catalog()->SetLocation(location);
  if (s->OpenDb() != 0) throw Failure("cannot open the new database: " + s.lastError());
  TVuvServices* services = s->Services();
  {
    TVuvBaseTable t(services);
    t.SetFileName(u"Tabla" + ext(K));
    t.SetLevel(K.level);
    if (K.cipher) {
      t.SetEncryptionMethod(temBlowfish);
      t.SetKey(keyOf(K));
    }
    bool ok = t.AddColumn(K.tree ? u"_XXX" : u"Azon", 9, 1, 0, u"", u"") == 0 &&
              t.AddColumn(u"Kod", 1, 10, 0, u"", u"") == 0 && t.AddColumn(u"Nev", 1, 30, 0, u"", u"") == 0 &&
              t.AddColumn(u"Szam", 16, 0, 0, u"", u"") == 0 && t.AddColumn(u"Jegyzet", 7, 0, 0, u"", u"") == 0 &&
              t.AddColumn(u"Adat", 11, 0, 0, u"", u"") == 0;
    if (ok && K.level >= 4) ok = t.AddColumn(u"Targy", 18, 60, 0, u"", u"") == 0;
    if (!ok || t.NewFile(services->DataFileSystem(), nullptr, nullptr, nullptr) != 0)
      throw Failure("cannot make the table: " + s.lastError());
    if (t.CreateIndex(u"ByKod", u"Kod", true, 0, nullptr) < 0 || t.CreateIndex(u"ByNev", u"Nev", false, 0, nullptr) < 0)
      throw Failure("cannot make the indexes: " + s.lastError());
    t.Close();
  }
  if (K.fulltext) {
    TVuvBaseTable d(services);
    d.SetFileName(u"Szotar.tdbt");
    d.SetLevel(6);
    if (d.AddColumn(u"Szo", 18, 60, 0, u"", u"") != 0 || d.AddColumn(u"Azon", 9, 1, 0, u"", u"") != 0 ||
        d.NewFile(services->DataFileSystem(), nullptr, nullptr, nullptr) != 0 ||
        d.CreateIndex(u"BySzo", u"Szo", false, 0, nullptr) < 0)
      throw Failure("cannot make the dictionary: " + s.lastError());
    d.Close();
  }
  const TVuvRltnIdx idx = s->Catalog()->OpenTable(u"Tabla", keyOf(K), 15, true, false, false);
  if (idx <= 0) throw Failure("cannot open the new table: " + s.lastError());
  auto* table = dynamic_cast<TVuvBaseTable*>(s->Catalog()->GetRelation(idx));
  TVuvAccessor& a = *s->Catalog()->GetAccessor(idx);
  if (K.fulltext && table->CreateFullTextIndex(u"Szoveg", u"Targy,Nev", u"Szotar", u"", nullptr) != 0)
    throw Failure("cannot make the full-text index: " + s.lastError());
  for (int i = 1; i <= 60; ++i)
    if (appendRow(a, K, i) != 0) throw Failure("cannot fill the table: " + s.lastError());
  // Some deletes: a heap moves its last records into the gaps (and notes the moves).
  for (int i = 0; i < 6; ++i) {
    a.SetAccess(kNativeSortNo, false);
    if (a.First() != 0 || a.MoveBy(7 + i) != 0 || a.DeleteRecord() < 0) throw Failure("cannot delete: " + s.lastError());
  }
  const fs::path files = K.single ? Folder : db;
  if (K.redo || K.lockFiles) {
    // The state a crash leaves: the transaction's pages and its log on the disk, the table
    // still in use (its lock file and record moves there too).
    if (K.redo) services->SetIsolationLevel(tilReadCommited);
    for (int i = 100; i < 110; ++i) appendRow(a, K, i);
    a.SetAccess(kNativeSortNo, false);
    if (a.First() == 0 && a.Edit() == 0) {
      a.SetAsStringA(kNev, "megvaltozott", false);
      a.SetMemo(kJegyzet, "uj jegyzet");
      a.Post();
    }
    if (a.First() == 0 && a.MoveBy(3) == 0) a.DeleteRecord();
    if (table->Flush(1) < 0) throw Failure("cannot write the table's pages");
    const fs::path snapshot = Folder / "snapshot";
    fs::create_directories(snapshot);
    for (const auto& e : fs::directory_iterator(files))
      if (e.is_regular_file()) fs::copy_file(e.path(), snapshot / e.path().filename(), fs::copy_options::overwrite_existing);
    services->SetIsolationLevel(tilNone);
    if (K.redo) table->UndoModifications();
    s->CloseDb();
    // The snapshot becomes the database; a lock file of the dead session stays only where
    // the kind is about lock files.
    for (const auto& e : fs::directory_iterator(snapshot)) {
      const std::string n = e.path().filename().string();
      const bool lockish = n.find(".tdbl") != std::string::npos || n.find(".tdbv") != std::string::npos ||
                           n.find(".net") != std::string::npos || n.find(".mov") != std::string::npos;
      if (lockish && !K.lockFiles) continue;
      fs::copy_file(e.path(), files / e.path().filename(), fs::copy_options::overwrite_existing);
    }
    fs::remove_all(snapshot);
    return;
  }
  s->CloseDb();
}

// ---- One case -------------------------------------------------------------------------------

// The report relation of the checks: rows in memory.
std::unique_ptr<tabletest::TestRelation> reportRelation(TVuvServices* Services) {
  auto r = std::make_unique<tabletest::TestRelation>(Services, 6, u"CheckResults.tdbt");
  r->addColumn(u"TableName", TVuvDataType::GetStringType(ctString, true, 60, u"", 6), coNullable);
  r->addColumn(u"Kind", TVuvDataType::GetDataType(ctInteger, true, 6), coNullable);
  r->addColumn(u"ObjectName", TVuvDataType::GetStringType(ctString, true, 60, u"", 6), coNullable);
  r->addColumn(u"Severity", TVuvDataType::GetDataType(ctInteger, true, 6), coNullable);
  r->addColumn(u"Message", TVuvDataType::GetStringType(ctString, true, 200, u"", 6), coNullable);
  if (r->openOver() != 0) throw Failure("cannot open the report relation");
  return r;
}

// One defect a check reports: the object (an index's name, "Memo", "Blob"), severity 1 or 2
// and the message.
struct Defect {
  std::string object;
  std::int32_t severity = 0;
  std::string message;
  std::string text() const { return object + ": " + std::to_string(severity) + " " + message; }
};

// The defects a check reports (rows of severity 1 or 2); false when it could not check.
bool checkDefects(TVuvBaseTable& T, std::vector<Defect>& Defects) {
  auto report = reportRelation(T.Services());
  bool checked = false;
  engineStep("Check", [&] {
    if (T.Check(report.get(), nullptr) < 0) return;
    checked = true;
    for (const auto& rec : report->records()) {
      std::int32_t severity = 0;
      report->GetInt32(rec.data(), 4, severity);
      String object, message;
      report->GetAsStringW(rec.data(), 3, object);
      report->GetAsStringW(rec.data(), 5, message);
      if (severity > 0) Defects.push_back({rtl::toUtf8(object), severity, rtl::toUtf8(message)});
    }
  });
  return checked;
}

std::string lower(std::string S) {
  for (char& c : S) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return S;
}

bool endsWith(const std::string& S, const std::string& End) {
  return S.size() >= End.size() && S.compare(S.size() - End.size(), End.size(), End) == 0;
}

// Whether the damage of the file Target explains a defect the check reports after the writes.
// The check reads every memo and blob chain of every record, the free lists, and every index's
// structure, order and item count; it does not compare index items with the records' keys.
// So a defect is explained when
//   - the check before the writes already reported a defect of the same object: the damage
//     was visible there, and writes over a damaged object may spread it;
//   - the damaged file is the object's own file (an index, the memo or the blob file): the
//     damage may lie in bytes of it the check does not read (block contents, a header field
//     the writes use);
//   - the damaged file is the data file and the defect is an index's: a record whose key bytes
//     were damaged no longer matches its index items, which the check cannot see until a
//     write removes or moves them;
//   - a write failed and the defect is a block outside the free list: a change that fails
//     after writing new chains leaves them unused (reported with severity 1), by design.
//   - the damaged file is the data file, the defect is the memo or blob check's read error, and
//     the data file's own walk over its records (the walk that check makes) now fails with the
//     data file's error: the check does not examine the data file's structure, and writes that
//     follow a damaged page of it (a B+-tree's inner page routing new records to the wrong
//     leaf) make its disorder visible to the walk.
// Nothing else: a defect in a file the damage did not touch, left by writes that reported
// success, is a fault.
// The answer is the reason (counted for the run's summary), or nullptr when nothing explains it.
const char* explains(const std::string& Target, const std::vector<Defect>& Before, const Defect& D, bool AWriteFailed,
                     const std::string& WalkError) {
  for (const Defect& b : Before)
    if (b.object == D.object) return "seen before";
  const std::string target = lower(Target);
  const std::string object = lower(D.object);
  const bool memo = object == "memo", blob = object == "blob";
  if (memo && (endsWith(target, ".tdbm") || endsWith(target, ".mmo"))) return "own file";
  if (blob && (endsWith(target, ".tdbb") || endsWith(target, ".blb"))) return "own file";
  const bool index = !memo && !blob;
  const std::size_t bang = target.find('!');
  if (index && bang != std::string::npos) {
    const std::string indexName = target.substr(bang + 1, target.rfind('.') - bang - 1);
    if (object == indexName) return "own file";
  }
  const bool dataFile = endsWith(target, ".tdbt") || endsWith(target, ".dat");
  if (index && dataFile && target.find("tabla") == 0) return "index of the damaged records";
  if (AWriteFailed && D.severity == 1 && (memo || blob) && D.message == "Unused block not in freelist")
    return "chain of a failed write";
  if (dataFile && (memo || blob) && D.message == "Read error" && !WalkError.empty() &&
      lower(WalkError).find(target) != std::string::npos)
    return "record walk of the damaged data file";
  return nullptr;
}

// How often each reason explained a defect after writes that reported success.
std::map<std::string, long> gExplained;

// Walks the table through record order and every index, reading every field.
void walk(TVuvBaseTable& T, TVuvAccessor& A, const Kind& K) {
  std::vector<TVuvSortNo> paths{kNativeSortNo};
  for (TVuvIndexNo i = T.FirstIndexNo(); i <= T.LastIndexNo(); ++i)
    if (T.GetIndexFile(i)) paths.push_back(i);
  const std::int32_t limit = 3000;
  for (const TVuvSortNo p : paths) {
    for (const bool reverse : {false, true}) {
      engineStep("walk", [&] {
        A.SetAccess(p, reverse);
        std::int16_t r = A.First();
        for (std::int32_t n = 0; r == 0 && n < limit; ++n) {
          AnsiString a;
          String w;
          for (std::int16_t f = 1; f <= T.ColumnCount(); ++f) {
            A.GetAsString(f, a);
            A.GetAsString(f, w);
          }
          A.GetMemo(kJegyzet, a, -1);
          A.GetBlob(kAdat, a, -1);
          if (K.level >= 4) A.GetAsString(kTargy, w);
          r = A.Next();
        }
      });
    }
  }
  engineStep("locate", [&] { A.LocateRecord(0, u"K17", u','); });
}

void searchFullText(TVuvBaseTable& T) {
  if (T.FullTextIndexCount() == 0) return;
  for (const char16_t* expr : {u"alma", u"k* -szilva", u"levél/nev,1*"}) {
    engineStep("SearchFullText", [&] {
      // A damaged record count may be near the largest: the result holds no more than the
      // records the table can have here.
      TVuvFulltextResult result(std::clamp<std::int32_t>(T.RecordCount(), 0, 100000) + 10);
      T.SearchFullText({}, expr, &result, 0, nullptr);
    });
  }
}

// Walks the table's records in record order, as the memo and blob check does: the engine
// error's message when the walk fails, else empty.
std::string recordWalkError(TVuvBaseTable& T) {
  try {
    const std::int32_t limit = std::clamp<std::int32_t>(T.RecordCount(), 0, 100000) + 3000;
    std::int32_t steps = 0;
    for (std::int32_t r = T.GetFirstRecordNo(); r > 0 && steps < limit; r = T.GetNextRecordNo(r)) ++steps;
  } catch (const EVuvEngine& e) {
    return rtl::toUtf8(e.Message());
  }
  return {};
}

// What the writes reported: how many succeeded, how many failed.
struct Writes {
  int succeeded = 0, failed = 0;
  void count(bool Ok) { ++(Ok ? succeeded : failed); }
};

// Appends, edits and deletes through the accessor.
Writes writeSome(TVuvAccessor& A, const Kind& K, Rng& R) {
  Writes w;
  engineStep("append", [&] {
    for (int i = 0; i < 3; ++i) w.count(appendRow(A, K, 1000 + static_cast<int>(R() % 100000)) == 0);
  });
  engineStep("edit", [&] {
    A.SetAccess(kNativeSortNo, false);
    if (A.First() != 0) return;
    bool ok = A.Edit() == 0;
    ok = A.SetAsStringA(kNev, "atirva " + std::to_string(R() % 1000), false) == 0 && ok;
    ok = A.SetMemo(kJegyzet, std::string(static_cast<std::size_t>(R() % 3000), 'e')) == 0 && ok;
    w.count(A.Post() == 0 && ok);
  });
  engineStep("delete", [&] {
    A.SetAccess(kNativeSortNo, false);
    if (A.Last() == 0) w.count(A.DeleteRecord() >= 0);
  });
  return w;
}

struct Outcome {
  bool opened = false;
  Writes writes;
  bool checkedBefore = false, checkedAfter = false;
  std::vector<Defect> before, after;
  // The message of the record walk that failed after the writes (empty when it did not).
  std::string walkErrorAfter;
  // The repair: whether it ran and reported success, and the defects the checks after it
  // report (at once, and after the table was closed and opened again).
  bool repaired = false;
  bool checkedRepaired = false, checkedReopened = false;
  std::vector<Defect> afterRepair, reopened;
  std::vector<std::string> indexesBefore, indexesAfter;
  // The records before and after the repair (see recordTexts), and whether the walk before it
  // read them all.
  bool rowsWhole = false;
  std::vector<std::string> rowsBefore, rowsAfter;
  // The memo and blob values whose reads failed before the repair, and the values the
  // repair listed as lost.
  int unreadableBefore = 0, valuesLost = 0;
};

// The table's records in record order, each as the text of its fields, memo and blob
// (the answer of a read that fails is part of the text, except for a memo or blob value:
// one that cannot be read stands as an empty one, which is what a repair leaves of it, and
// is counted in Unreadable); false when the walk itself failed.
bool recordTexts(TVuvBaseTable& T, TVuvAccessor& A, std::vector<std::string>& Rows, int* Unreadable = nullptr) {
  bool whole = false;
  engineStep("rows", [&] {
    A.SetAccess(kNativeSortNo, false);
    std::int16_t r = A.First();
    for (std::int32_t n = 0; r == 0 && n < 3000; ++n) {
      std::string row;
      AnsiString a;
      for (std::int16_t f = 2; f <= T.ColumnCount(); ++f) {
        a.clear();
        const bool longValue = f == kJegyzet || f == kAdat;
        const std::int16_t got = f == kJegyzet ? A.GetMemo(f, a, -1) : f == kAdat ? A.GetBlob(f, a, -1) : A.GetAsString(f, a);
        if (longValue && got < 0 && Unreadable) ++*Unreadable;
        if (longValue && (got < 0 || a.empty()))
          row += "empty|";
        else
          row += std::to_string(got) + ":" + std::to_string(std::hash<std::string>()(a)) + "|";
      }
      Rows.push_back(row);
      r = A.Next();
    }
    whole = r == 1;
  });
  std::sort(Rows.begin(), Rows.end());
  return whole;
}

// The names of the table's index files, in order.
std::vector<std::string> indexNames(TVuvBaseTable& T) {
  std::vector<std::string> names;
  for (TVuvIndexNo i = T.FirstIndexNo(); i <= T.LastIndexNo(); ++i)
    if (TVuvIndexFile* f = T.GetIndexFile(i)) names.push_back(rtl::toUtf8(f->Name()));
  return names;
}

// Repairs the table: the table restructured with its own definitions (its records copied
// into new files), as the program's repair does; with Reindex every index rebuilt from the
// records first. True when every step reported success.
bool repair(TVuvCatalog& C, TVuvRltnIdx Idx, TVuvBaseTable& T, bool Reindex) {
  bool ok = true;
  if (Reindex) engineStep("RegenIndex", [&] { ok = T.RegenIndex(nullptr) >= 0; });
  TVuvColumnDefs defs;
  TVuvTransferVector transfer;
  for (std::int16_t c = 1; c <= T.ColumnCount(); ++c) {
    defs.Add(T.ColumnDefs()[c - 1]->Clone());
    transfer.FieldNos[0][transfer.Size] = c;
    transfer.FieldNos[1][transfer.Size] = c;
    ++transfer.Size;
  }
  bool altered = false;
  engineStep("AlterTable", [&] {
    altered = C.AlterTable(Idx, T.Level() >= 6 ? T.GetCollationName() : String(), temDefault, String(), T.Level(),
                           T.GetCapacity(), defs, nullptr, nullptr, nullptr, transfer, nullptr) >= 0;
  });
  return ok && altered;
}

// Opens the damaged database, works on the table, closes it and opens it again.
Outcome exercise(const Kind& K, const fs::path& Folder, Rng& R) {
  Outcome o;
  const String location = K.single ? u16(Folder / "Iktato.tdbd") : u16(Folder / "Iktato");
  {
    Session s;
    s->Catalog()->SetLocation(location);
    bool open = false;
    engineStep("OpenDb", [&] { open = s->OpenDb() == 0; });
    if (!open) return o;
    TVuvRltnIdx idx = 0;
    engineStep("OpenTable", [&] { idx = s->Catalog()->OpenTable(u"Tabla", keyOf(K), 15, true, false, false); });
    if (idx <= 0) return o;
    o.opened = true;
    ++gOpened;
    auto* table = dynamic_cast<TVuvBaseTable*>(s->Catalog()->GetRelation(idx));
    TVuvAccessor* a = s->Catalog()->GetAccessor(idx);
    if (!table || !a) throw Failure("an open table without its accessor");
    walk(*table, *a, K);
    searchFullText(*table);
    o.checkedBefore = checkDefects(*table, o.before);
    o.writes = writeSome(*a, K, R);
    if (table->FullTextIndexCount() > 0)
      engineStep("RefreshFullTextIndex", [&] { table->RefreshFullTextIndex(1, nullptr); });
    engineStep("CloseDb", [&] { s->CloseDb(); });
  }
  Session s;
  s->Catalog()->SetLocation(location);
  bool open = false;
  engineStep("OpenDb again", [&] { open = s->OpenDb() == 0; });
  if (!open) return o;
  TVuvRltnIdx idx = 0;
  engineStep("OpenTable again", [&] { idx = s->Catalog()->OpenTable(u"Tabla", keyOf(K), 15, true, false, false); });
  if (idx <= 0) return o;
  auto* table = dynamic_cast<TVuvBaseTable*>(s->Catalog()->GetRelation(idx));
  walk(*table, *s->Catalog()->GetAccessor(idx), K);
  searchFullText(*table);
  o.checkedAfter = checkDefects(*table, o.after);
  engineStep("record walk", [&] { o.walkErrorAfter = recordWalkError(*table); });
  // The catalog's check of the table, and of every table of the session, into its result table.
  for (const TVuvRltnIdx which : {idx, TVuvRltnIdx{0}})
    engineStep("CheckTable", [&] {
      const std::int16_t results = s->Catalog()->CheckTable(which, nullptr);
      if (results > 0) s->Catalog()->CloseRelation(results, false, true);
    });
  o.indexesBefore = indexNames(*table);
  o.rowsWhole = recordTexts(*table, *s->Catalog()->GetAccessor(idx), o.rowsBefore, &o.unreadableBefore);
  o.repaired = repair(*s->Catalog(), idx, *table, R() % 2 == 0);
  for (const TVuvAlterLoss& loss : s->Catalog()->AlterLosses()) o.valuesLost += loss.RecordNo > 0 ? 1 : 0;
  if (auto* t = dynamic_cast<TVuvBaseTable*>(s->Catalog()->GetRelation(idx)); t && t->Active()) {
    o.indexesAfter = indexNames(*t);
    if (TVuvAccessor* a = s->Catalog()->GetAccessor(idx)) {
      recordTexts(*t, *a, o.rowsAfter);
      walk(*t, *a, K);
    }
    o.checkedRepaired = checkDefects(*t, o.afterRepair);
  }
  engineStep("CloseDb after the repair", [&] { s->CloseDb(); });
  Session r;
  r->Catalog()->SetLocation(location);
  open = false;
  engineStep("OpenDb after the repair", [&] { open = r->OpenDb() == 0; });
  if (!open) {
    if (o.repaired) throw Failure("the repaired database does not open: " + r.lastError());
    return o;
  }
  idx = 0;
  engineStep("OpenTable after the repair",
             [&] { idx = r->Catalog()->OpenTable(u"Tabla", keyOf(K), 15, true, false, false); });
  if (idx <= 0) {
    if (o.repaired) throw Failure("the repaired table does not open: " + r.lastError());
    return o;
  }
  table = dynamic_cast<TVuvBaseTable*>(r->Catalog()->GetRelation(idx));
  walk(*table, *r->Catalog()->GetAccessor(idx), K);
  o.checkedReopened = checkDefects(*table, o.reopened);
  engineStep("CloseDb after the repair", [&] { r->CloseDb(); });
  return o;
}

// Damages one file of the database in Folder: a file of the folder, or one inside the container.
std::string damage(const Kind& K, const fs::path& Folder, Rng& R, std::string& Target) {
  const std::string target = Target = K.targets[R() % K.targets.size()];
  const int count = 1 + static_cast<int>(R() % 6);
  std::string log = "  file " + target + "\n";
  if (!K.single) {
    const fs::path p = Folder / "Iktato" / target;
    Bytes file = readFile(p);
    Mutator m{R, file, {}};
    if (R() % 8 == 0) {
      // The whole file replaced: emptied, zero-filled, random bytes, or another file of the
      // database in its place.
      std::vector<fs::path> others;
      for (const auto& e : fs::directory_iterator(Folder / "Iktato"))
        if (e.is_regular_file() && e.path() != p) others.push_back(e.path());
      std::sort(others.begin(), others.end());
      switch (R() % 4) {
        case 0:
          file.clear();
          m.log += "  emptied\n";
          break;
        case 1:
          std::fill(file.begin(), file.end(), 0);
          m.log += "  zero-filled\n";
          break;
        case 2:
          for (auto& b : file) b = static_cast<std::uint8_t>(R());
          m.log += "  random bytes\n";
          break;
        default:
          if (others.empty()) break;
          const fs::path& other = others[R() % others.size()];
          file = readFile(other);
          m.log += "  replaced by " + other.filename().string() + "\n";
      }
    } else {
      for (int i = 0; i < count; ++i) m.one();
    }
    writeFile(p, file);
    return log + m.log;
  }
  // Inside the container: read the file through the database's own file system and write the
  // damaged bytes back.
  Session s;
  s->Catalog()->SetLocation(u16(Folder / "Iktato.tdbd"));
  if (s->OpenDb() != 0) throw Failure("cannot open the container to damage it: " + s.lastError());
  ZazFileSystem* fsys = s->Services()->DataFileSystem();
  const String name = rtl::fromUtf8(target);
  const std::int32_t h = fsys->OpenFile(name, 0x12);
  if (h < 0) throw Failure("cannot open " + target + " in the container");
  Bytes file(static_cast<std::size_t>(fsys->GetFileSize(h)));
  if (!file.empty() && fsys->FileRead(h, 0, file.data(), static_cast<std::int32_t>(file.size())) != static_cast<std::int32_t>(file.size()))
    throw Failure("cannot read " + target + " in the container");
  Mutator m{R, file, {}};
  for (int i = 0; i < count; ++i) m.one();
  fsys->SetFileSize(h, static_cast<std::int64_t>(file.size()));
  if (!file.empty()) fsys->FileWrite(h, 0, file.data(), static_cast<std::int32_t>(file.size()));
  fsys->CloseFile(h);
  s->CloseDb();
  return log + m.log;
}

std::vector<Kind> kinds() {
  std::vector<Kind> k;
  const std::vector<std::string> tableFiles6{"Tabla.tdbt", "Tabla.tdbm", "Tabla.tdbb", "Tabla!ByKod.tdbi",
                                             "Tabla!ByNev.tdbi"};
  // In a folder database also the record-id index and the database's own catalog file.
  std::vector<std::string> folderFiles6 = tableFiles6;
  folderFiles6.insert(folderFiles6.end(), {"Tabla!sys_Inr.tdbi", "Iktato.tdbd"});
  auto add = [&](Kind K) { k.push_back(std::move(K)); };
  add({"heap6", 6, false, false, false, false, false, false, folderFiles6});
  add({"bplus6", 6, true, false, false, false, false, false, folderFiles6});
  add({"cipher6", 6, true, true, false, false, false, false, folderFiles6});
  add({"heap4", 4, false, false, false, false, false, false, {}});
  add({"single6", 6, false, false, true, false, false, false, tableFiles6});
  add({"fulltext", 6, false, false, false, true, false, false, {"Tabla!Szoveg.tdbf", "Tabla!Szoveg.tdbf", "Szotar.tdbt"}});
  add({"redo", 6, false, false, false, false, true, false, {"Tabla.tdbr"}});
  add({"lock", 6, false, false, false, false, false, true, {"Tabla.tdbl", "Tabla.tdbv"}});
  return k;
}

// The files of a level-4 table take the names the engine gives them: found in the template.
// A target a kind's folder database does not have (a B+-tree data file keeps no record-id
// index) is left out.
void findTargets(Kind& K, const fs::path& Template) {
  if (!K.single && !K.targets.empty())
    std::erase_if(K.targets, [&](const std::string& T) { return !fs::exists(Template / "Iktato" / T); });
  if (!K.targets.empty()) return;
  for (const auto& e : fs::directory_iterator(Template / "Iktato")) {
    const std::string n = e.path().filename().string();
    if (n.rfind("Tabla", 0) == 0) K.targets.push_back(n);
  }
  std::sort(K.targets.begin(), K.targets.end());
}

// What a repair that reported success left wrong: a check that cannot run or reports defects,
// or an index of the table gone. A user index lives in its own file alone (the data file keeps
// only its name): when that file, or the data file with the names, was the damaged one and the
// index could not be opened, the restructuring leaves it out by design.
std::string repairFault(const Outcome& O, const std::string& Target) {
  std::string fault;
  auto defects = [&](const char* When, bool Checked, const std::vector<Defect>& D) {
    if (!Checked) fault += std::string("  the check ") + When + " could not run\n";
    for (const Defect& d : D) fault += std::string("  the check ") + When + " reports " + d.text() + "\n";
  };
  defects("after the repair", O.checkedRepaired, O.afterRepair);
  defects("after opening the repaired table", O.checkedReopened, O.reopened);
  std::vector<std::string> kept = O.indexesBefore;
  std::erase_if(kept, [&](const std::string& Name) {
    const bool gone = std::find(O.indexesAfter.begin(), O.indexesAfter.end(), Name) == O.indexesAfter.end();
    const std::string own = "Tabla!" + Name;
    return gone && (Target == own + ".tdbi" || Target == own + ".ind" || Target == "Tabla.tdbt" || Target == "Tabla.dat");
  });
  if (O.indexesAfter != kept) {
    std::string before, after;
    for (const std::string& n : O.indexesBefore) before += " " + n;
    for (const std::string& n : O.indexesAfter) after += " " + n;
    fault += "  the indexes were" + before + ", after the repair" + after + "\n";
  }
  // Every record the table gave before the repair it gives after it, the same (a value that
  // could not be read before is empty after it).
  // Each value it could not read it lists, and only those.
  if (O.rowsWhole && O.valuesLost != O.unreadableBefore)
    fault += "  " + std::to_string(O.unreadableBefore) + " memo or blob values could not be read, the repair listed " +
             std::to_string(O.valuesLost) + " as lost\n";
  if (O.rowsWhole && O.rowsAfter != O.rowsBefore)
    fault += "  the table held " + std::to_string(O.rowsBefore.size()) + " records, after the repair " +
             std::to_string(O.rowsAfter.size()) + (O.rowsAfter.size() == O.rowsBefore.size() ? " of other values\n" : "\n");
  return fault.empty() ? fault : "the repair reported success, but\n" + fault;
}

std::string runCase(const Kind& K, const fs::path& Template, const fs::path& Work, std::uint64_t Seed,
                    std::string& Log) {
  Rng rng(Seed * 0x9E3779B97F4A7C15ull + std::hash<std::string>()(K.name));
  fs::remove_all(Work);
  fs::copy(Template, Work, fs::copy_options::recursive);
  Log = "kind " + K.name + ", seed " + std::to_string(Seed) + "\n";
  setReproducer(Log + "  (damaging)\nagain: fuzz_tables --kind " + K.name + " --case " + std::to_string(Seed) + "\n");
  std::string fault;
  alarm(90);
  try {
    std::string target;
    Log += "mutations:\n" + damage(K, Work, rng, target) + "again: fuzz_tables --kind " + K.name + " --case " +
           std::to_string(Seed) + "\n";
    setReproducer(Log);
    const Outcome o = exercise(K, Work, rng);
    // A check that could not run before the writes saw nothing of the damage: it explains
    // only what the damaged file itself explains.
    if (o.writes.succeeded > 0 && o.checkedAfter) {
      std::string rows;
      for (const Defect& d : o.after) {
        if (const char* why = explains(target, o.before, d, o.writes.failed > 0, o.walkErrorAfter))
          ++gExplained[why];
        else
          rows += "    " + d.text() + "\n";
      }
      if (!rows.empty()) {
        std::string before;
        for (const Defect& d : o.before) before += "    " + d.text() + "\n";
        fault = std::to_string(o.writes.succeeded) + " writes reported success (" + std::to_string(o.writes.failed) +
                " failed), and the check after them reports what the damage of " + target + " does not explain:\n" +
                rows + "  the check before them " +
                (o.checkedBefore ? (before.empty() ? "found nothing\n" : "found:\n" + before) : "could not run\n");
      }
    }
    if (fault.empty() && o.repaired) fault = repairFault(o, target);
  } catch (const Failure& f) {
    fault = f.what();
  } catch (const Exception& e) {
    fault = std::string("escaped ") + typeid(e).name() + ": " + rtl::toUtf8(e.Message());
  } catch (const std::exception& e) {
    fault = std::string("escaped ") + typeid(e).name() + ": " + e.what();
  } catch (...) {
    fault = "escaped an unknown exception";
  }
  alarm(0);
  fs::remove_all(Work);
  return fault;
}

}  // namespace

int main(int argc, char** argv) {
  std::string kindName = "all";
  long files = 20;
  double seconds = 0;
  std::uint64_t base = 1;
  long long single = -1;
  bool list = false;
  if (const char* env = std::getenv("VELORIN_FUZZ_SECONDS"); env && *env) seconds = std::stod(env);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "missing value after " << a << "\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--kind")
      kindName = next();
    else if (a == "--files")
      files = std::stol(next());
    else if (a == "--seconds")
      seconds = std::stod(next());
    else if (a == "--seed")
      base = std::stoull(next());
    else if (a == "--case")
      single = std::stoll(next());
    else if (a == "--list")
      list = true;
    else {
      std::cerr << "unknown argument " << a << "\n";
      return 2;
    }
  }

  fuzz::installFaultHandlers("table fuzz", "no case under way\n");

  std::vector<Kind> all = kinds();
  if (list) {
    for (const Kind& k : all) std::cout << k.name << "\n";
    return 0;
  }
  auto wanted = [&](const std::string& Name) {
    std::size_t from = 0;
    while (from <= kindName.size()) {
      std::size_t to = kindName.find(',', from);
      if (to == std::string::npos) to = kindName.size();
      const std::string w = kindName.substr(from, to - from);
      if (w == "all" || w == Name || (w.size() > 1 && w.back() == '*' && Name.rfind(w.substr(0, w.size() - 1), 0) == 0))
        return true;
      from = to + 1;
    }
    return false;
  };
  std::vector<Kind*> chosen;
  for (Kind& k : all)
    if (wanted(k.name)) chosen.push_back(&k);
  if (chosen.empty()) {
    std::cerr << "no kind named " << kindName << " (--list names them)\n";
    return 2;
  }

  const fs::path dir = testsupport::freshDir("table_fuzz_" + std::to_string(getpid()));
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  std::vector<fs::path> templates;
  for (Kind* k : chosen) {
    setReproducer("making the database of kind " + k->name + "\n");
    const fs::path t = dir / "templates" / k->name;
    try {
      makeDatabase(*k, t);
    } catch (const std::exception& e) {
      std::cerr << "table fuzz: " << e.what() << "\n";
      return 2;
    }
    findTargets(*k, t);
    templates.push_back(t);
  }
  int faults = 0;
  std::map<std::string, long> done;
  for (long n = 0;; ++n) {
    if (single >= 0 && n > 0) break;
    if (single < 0 && seconds <= 0 && n >= files) break;
    if (single < 0 && seconds > 0 && elapsed() >= seconds) break;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      const std::uint64_t seed = single >= 0 ? static_cast<std::uint64_t>(single) : base + static_cast<std::uint64_t>(n);
      std::string log;
      const std::string fault = runCase(*chosen[i], templates[i], dir / "work", seed, log);
      ++done[chosen[i]->name];
      if (single >= 0) std::cout << log;
      if (!fault.empty()) {
        ++faults;
        std::cerr << "\n*** table fuzz: fault: " << fault << "\n" << log;
      }
    }
  }
  setReproducer("finished\n");
  std::cout << "table fuzz: ";
  long total = 0;
  for (const auto& [name, count] : done) {
    std::cout << name << " " << count << ", ";
    total += count;
  }
  std::cout << total << " cases (" << gOpened << " opened) in " << static_cast<long>(elapsed()) << " s, " << faults
            << " faults\n";
  if (!gExplained.empty()) {
    std::cout << "table fuzz: defects after successful writes, explained by the damage:";
    for (const auto& [why, count] : gExplained) std::cout << " " << why << " " << count << ";";
    std::cout << "\n";
  }
  fs::remove_all(dir);
  return faults == 0 ? 0 : 1;
}
