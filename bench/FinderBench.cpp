// The registration finder over a book of 10^5 registrations (goal: each keystroke under
// 20 ms). The program's own figure: a registry number typed key by key into the finder's
// search edit, each key measured from the key press until the grid has been repainted on the
// registration found (the data module's components, the finder shown, offscreen Qt); the
// figure of an iteration is the median of its keystrokes, and the one reported the median of
// five iterations (the slowest keystroke is printed beside it).
//
// Beside it, the search alone with a matched peer: a table component's nearest-key search on
// the registry-number index followed by reading a grid's 20 rows from there (a component of
// its own, without the data module's detail tables), against
// SQLite's prepared "ISZ >= ? ORDER BY ISZ LIMIT rows" on an indexed column (pages of 4096
// bytes, no journal, no sync); both figures and their ratio are printed, the side that runs
// first alternates.
//
//   build/release/bench/velorin_bench --benchmark_filter=Finder

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/registration/RegistryBook.h"
#include "app/registration/Unit57.h"
#include "app/shell/AppSchema.h"
#include "app/shell/Unit1.h"
#include "app/shell/Unit2.h"
#include "bench/PeerRun.h"
#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEngine.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "platform/ui/UiInput.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRegistrations = 100000;
constexpr std::int32_t kCacheKB = 40960;
const char kStem[] = "FINDBENCH_01";

std::string numberOf(int Main) {
  char text[32];
  std::snprintf(text, sizeof text, "IK-%07d-0000001-24", Main);
  return text;
}

// The numbers looked for: spread over the book, every fifth one missing (a main number
// above the last), so that both the exact and the nearest path are timed.
std::vector<std::string> targets() {
  std::vector<std::string> t;
  for (int i = 1; i <= 5; ++i) t.push_back(numberOf(i == 5 ? kRegistrations + 7 : i * 17389));
  return t;
}

// The book's registrations on our side and the peer's: every main number but the multiples
// of 1000 (so that some typed prefixes miss), title, search word and partner.
bool fillBook(sqlite3* Lite) {
  bool failed = false;
  CreateBookTables(u"VuvDatabase1", rtl::fromUtf8(kStem), [&](const String&) { failed = true; });
  if (failed) return false;
  peer::exec(Lite, "CREATE TABLE ikt (ISZ VARCHAR(27), CIM VARCHAR(60), KSZO VARCHAR(25), PARTNER VARCHAR(35))");
  peer::exec(Lite, "CREATE INDEX ikt_isz ON ikt (ISZ)");
  client::TVuvTable ikt(nullptr);
  ikt.SetDatabaseName(u"VuvDatabase1");
  ikt.SetTableName(rtl::fromUtf8(std::string(kStem) + "_Ikt"));
  ikt.Open();
  peer::exec(Lite, "BEGIN");
  sqlite3_stmt* ins = peer::prepare(Lite, "INSERT INTO ikt VALUES (?, ?, ?, ?)");
  DataModule2->VuvDatabase1->StartTransaction();
  int stored = 0;
  for (int i = 1; i <= kRegistrations; ++i) {
    if (i % 1000 == 0) continue;
    const std::string isz = numberOf(i), cim = "Levél " + std::to_string(i), kszo = "szó" + std::to_string(i % 97),
                      partner = "Partner " + std::to_string(i % 311);
    ikt.Append();
    ikt.FieldByName(u"ISZ")->SetAsString(rtl::fromUtf8(isz));
    ikt.FieldByName(u"FOSZ")->SetAsFloat(i);
    ikt.FieldByName(u"CIM")->SetAsString(rtl::fromUtf8(cim));
    ikt.FieldByName(u"KSZO")->SetAsString(rtl::fromUtf8(kszo));
    ikt.FieldByName(u"PARTNER")->SetAsString(rtl::fromUtf8(partner));
    ikt.Post();
    int col = 1;
    for (const std::string* s : {&isz, &cim, &kszo, &partner})
      sqlite3_bind_text(ins, col++, s->c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(ins);
    sqlite3_reset(ins);
    ++stored;
  }
  DataModule2->VuvDatabase1->Commit();
  peer::exec(Lite, "COMMIT");
  sqlite3_finalize(ins);
  return ikt.RecordCount() == stored;
}

// The program's objects on a database folder holding the book: main window, data module
// (database and fixed tables open, the book chosen) and the finder.
struct Program {
  peer::ScratchDir dir{"finder"};
  sqlite3* lite = nullptr;
  std::unique_ptr<TForm1> main;
  std::unique_ptr<TDataModule2> module;
  std::unique_ptr<TForm57> finder;
  bool ok = false;

  Program() {
    Application->Initialize();
    PrepareDatabaseFolder(dir.path);
    main = std::make_unique<TForm1>();
    module = std::make_unique<TDataModule2>();
    module->VuvDatabase1->SetLocation(rtl::fromUtf8(dir.path.string()));
    module->VuvDatabase1->SetCacheSizeKB(kCacheKB);
    module->VuvDatabase1->Open();
    for (client::TVuvTable* t : module->FixedTables()) t->Open();
    lite = peer::openMatched(dir.path / "peer.db", kCacheKB);
    ok = fillBook(lite);
    if (!ok) return;
    OpenBookTables(*module->tbl_Ikt, *module->tbl_Ikt_All, *module->tbl_Ikt_Ball, *module->tbl_Ikt_Tet,
                   rtl::fromUtf8(kStem));
    main->v_iktkonyv = u"IK";
    finder = std::make_unique<TForm57>();
  }
  ~Program() {
    finder.reset();
    module.reset();
    if (Form1 == main.get()) Form1 = nullptr;
    main.reset();
    Form57 = nullptr;
    if (lite != nullptr) sqlite3_close(lite);
  }
};

void BM_FinderKeystroke(benchmark::State& State) {
  client::EngineScope engine;
  ui::ScriptedDialogs dialogs;
  Program p;
  if (!p.ok) {
    State.SkipWithError("the book could not be made");
    return;
  }
  TForm57& f = *p.finder;
  f.Show();
  Application->ProcessMessages();
  std::vector<double> medians, slowest;
  int wrong = 0;
  const std::vector<std::string> wanted = targets();
  std::size_t round = 0;
  for (auto _ : State) {
    const std::string& number = wanted[round++ % wanted.size()];
    f.Edit1->SetText(u"");
    Application->ProcessMessages();
    std::vector<double> keys;
    for (char c : number) {
      const auto start = std::chrono::steady_clock::now();
      ui::typeText(*f.Edit1, String(1, static_cast<char16_t>(c)));
      f.DBGrid1->Widget()->repaint();
      Application->ProcessMessages();
      keys.push_back(peer::seconds(start));
    }
    const String landed = DataModule2->tbl_Ikt->FieldByName(u"ISZ")->AsString();
    // A number past the last main number lands on the last registration.
    const std::string expected = number == numberOf(kRegistrations + 7) ? numberOf(kRegistrations - 1) : number;
    if (rtl::toUtf8(landed) != expected) ++wrong;
    medians.push_back(peer::median(keys));
    slowest.push_back(*std::max_element(keys.begin(), keys.end()));
    State.SetIterationTime(medians.back());
  }
  f.Close();
  if (wrong > 0) State.SkipWithError("a typed number did not land where it should");
  State.counters["keystroke_ms"] = peer::median(medians) * 1000;
  State.counters["slowest_keystroke_ms"] = peer::median(slowest) * 1000;
}
BENCHMARK(BM_FinderKeystroke)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_FinderSearchBesidePeer(benchmark::State& State) {
  client::EngineScope engine;
  ui::ScriptedDialogs dialogs;
  Program p;
  if (!p.ok) {
    State.SkipWithError("the book could not be made");
    return;
  }
  // A table component of its own on the registrations (the data module's carries the three
  // detail tables, which the peer's query does not read).
  client::TVuvTable ikt(nullptr);
  ikt.SetDatabaseName(u"VuvDatabase1");
  ikt.SetTableName(rtl::fromUtf8(std::string(kStem) + "_Ikt"));
  ikt.SetIndexName(u"ISZ");
  ikt.Open();
  constexpr int kGridRows = 20;
  sqlite3_stmt* near = peer::prepare(p.lite, "SELECT ISZ, CIM, KSZO, PARTNER FROM ikt WHERE ISZ >= ? ORDER BY ISZ LIMIT 20");
  sqlite3_stmt* last = peer::prepare(p.lite, "SELECT ISZ, CIM, KSZO, PARTNER FROM ikt ORDER BY ISZ DESC LIMIT 20");
  peer::Pairs pairs;
  const std::vector<std::string> wanted = targets();
  std::size_t round = 0;
  std::string ours, theirs;
  bool disagree = false;
  for (auto _ : State) {
    const std::string& number = wanted[round++ % wanted.size()];
    double oursSeconds = 0, peerSeconds = 0;
    // Every prefix of the number, as the keys type it.
    peer::timePair(
        pairs, oursSeconds, peerSeconds,
        [&] {
          for (std::size_t n = 1; n <= number.size(); ++n) {
            ikt.FindNearest({Variant(rtl::fromUtf8(number.substr(0, n)))});
            ours = rtl::toUtf8(ikt.FieldByName(u"ISZ")->AsString());
            for (int r = 1; r < kGridRows && !ikt.Eof(); ++r) {
              ikt.Next();
              benchmark::DoNotOptimize(ikt.FieldByName(u"CIM")->AsString());
            }
          }
        },
        [&] {
          for (std::size_t n = 1; n <= number.size(); ++n) {
            const std::string prefix = number.substr(0, n);
            sqlite3_bind_text(near, 1, prefix.c_str(), -1, SQLITE_TRANSIENT);
            int rows = 0;
            while (sqlite3_step(near) == SQLITE_ROW) {
              if (rows++ == 0) theirs = reinterpret_cast<const char*>(sqlite3_column_text(near, 0));
              benchmark::DoNotOptimize(sqlite3_column_text(near, 1));
            }
            sqlite3_reset(near);
            if (rows == 0) {
              // Past the end: the last registration.
              int lastRows = 0;
              while (sqlite3_step(last) == SQLITE_ROW)
                if (lastRows++ == 0) theirs = reinterpret_cast<const char*>(sqlite3_column_text(last, 0));
              sqlite3_reset(last);
            }
          }
        });
    if (ours != theirs) disagree = true;
    // Per keystroke.
    pairs.add("keystroke_search_ms", oursSeconds * 1000 / number.size(), peerSeconds * 1000 / number.size());
    pairs.next();
  }
  sqlite3_finalize(near);
  sqlite3_finalize(last);
  if (disagree) State.SkipWithError(("the sides disagree: " + ours + " / " + theirs).c_str());
  pairs.report(State);
}
BENCHMARK(BM_FinderSearchBesidePeer)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
