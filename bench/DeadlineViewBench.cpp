// The main window's deadline views over a journal of 10^4 entries beside SQLite in the same
// run: each view ("Ma", "Héten", "Hónapban", "Évben", "Lejárt") from the command to the shown
// list of current tasks (the journal re-read, the view's filter set, its rows counted, the
// list shown and the filter put back), against the same condition as a prepared SELECT over
// an index on the date whose every row is read and counted. The journal's dates spread over
// one year, every fifth entry done; today is a fixed day in June.
// Matched to SQLite: pages of 4096 bytes, the same cache size, no journal and no sync on its
// side. Each figure is the median of 5 pairs; the side that runs first alternates; both
// figures and their ratio are printed.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/shell/AppSchema.h"
#include "app/shell/CommandTable.h"
#include "app/shell/DateTexts.h"
#include "app/shell/Unit1.h"
#include "bench/PeerRun.h"
#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEngine.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/RtlString.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 10000;
constexpr std::int32_t kCacheKB = 40960;

// The date text of entry I: spread over 2024, a few entries a day.
std::string dateOf(int I) {
  const TDateTime day = EncodeDate(2024, 1, 1) + (I * 366) / kEntries;
  return rtl::toUtf8(DateText(day));
}
bool doneOf(int I) { return I % 5 == 0; }

struct View {
  const char16_t* Path;
  const char* Name;
  const char* Sql;
};

// The views with the peer's condition for today = 2024.06.12 (a Wednesday).
const View kViews[] = {
    {u"Határidő napló > Aktuális feladatok > Ma", "today",
     "SELECT DAT, SZOV FROM Hinapl WHERE DAT = '2024.06.12' AND OK <> 1"},
    {u"Határidő napló > Aktuális feladatok > Héten", "week",
     "SELECT DAT, SZOV FROM Hinapl WHERE DAT >= '2024.06.12' AND DAT <= '2024.06.16' AND OK <> 1"},
    {u"Határidő napló > Aktuális feladatok > Hónapban", "month",
     "SELECT DAT, SZOV FROM Hinapl WHERE DAT >= '2024.06.12' AND DAT <= '2024.06.30' AND OK <> 1"},
    {u"Határidő napló > Aktuális feladatok > Évben", "year",
     "SELECT DAT, SZOV FROM Hinapl WHERE DAT >= '2024.06.12' AND DAT <= '2024.12.31' AND OK <> 1"},
    {u"Határidő napló > Aktuális feladatok > Lejárt", "overdue",
     "SELECT DAT, SZOV FROM Hinapl WHERE DAT >= '2024.01.01' AND DAT <= '2024.06.12' AND OK <> 1"},
};

bool fillJournal(const fs::path& Dir, sqlite3* Lite) {
  PrepareDatabaseFolder(Dir);
  client::TVuvDatabase db(nullptr, u"JournalFill");
  db.SetDatabaseName(u"JournalFill");
  db.SetLocation(rtl::fromUtf8(Dir.string()));
  db.Open();
  client::TVuvTable journal(nullptr);
  journal.SetDatabaseName(u"JournalFill");
  journal.SetTableName(u"Hinapl");
  journal.Open();
  peer::exec(Lite, "CREATE TABLE Hinapl (DAT VARCHAR(10), TIME VARCHAR(5), ISZ VARCHAR(27), SZOV VARCHAR(50), "
                   "LEIR TEXT, OK BOOLEAN)");
  peer::exec(Lite, "CREATE INDEX Hinapl_DAT ON Hinapl (DAT)");
  peer::exec(Lite, "BEGIN");
  sqlite3_stmt* ins = peer::prepare(Lite, "INSERT INTO Hinapl (DAT, ISZ, SZOV, OK) VALUES (?, ?, ?, ?)");
  db.StartTransaction();
  for (int i = 0; i < kEntries; ++i) {
    const std::string dat = dateOf(i);
    const std::string isz = "B" + std::to_string(i) + "/2024";
    const std::string text = "Határidő " + std::to_string(i);
    journal.Append();
    journal.FieldByName(u"DAT")->SetAsString(rtl::fromUtf8(dat));
    journal.FieldByName(u"ISZ")->SetAsString(rtl::fromUtf8(isz));
    journal.FieldByName(u"SZOV")->SetAsString(rtl::fromUtf8(text));
    journal.FieldByName(u"OK")->SetAsBoolean(doneOf(i));
    journal.Post();
    sqlite3_bind_text(ins, 1, dat.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, isz.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 3, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 4, doneOf(i) ? 1 : 0);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  db.Commit();
  peer::exec(Lite, "COMMIT");
  sqlite3_finalize(ins);
  return journal.RecordCount() == kEntries;
}

void BM_DeadlineViews(benchmark::State& State) {
  if (const char* p = std::getenv("QT_QPA_PLATFORM"); p == nullptr || *p == '\0') ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Application->Initialize();
  client::EngineScope engine;
  peer::ScratchDir dir("deadlineviews");
  sqlite3* lite = peer::openMatched(dir.path / "peer.db", kCacheKB);
  if (!fillJournal(dir.path, lite)) {
    State.SkipWithError("the journal could not be made");
    sqlite3_close(lite);
    return;
  }
  client::TVuvDatabase db(nullptr, u"Journal");
  db.SetDatabaseName(u"Journal");
  db.SetLocation(rtl::fromUtf8(dir.path.string()));
  db.SetCacheSizeKB(kCacheKB);
  db.Open();
  client::TVuvTable journal(nullptr);
  journal.SetDatabaseName(u"Journal");
  journal.SetTableName(u"Hinapl");
  journal.SetIndexName(u"DAT");
  journal.Open();

  ui::ScriptedDialogs dialogs;
  rtl::NowOverride today(EncodeDate(2024, 6, 12) + 0.4);
  TForm1 form;
  form.Commands->Tables = [&journal](const String& Name) -> TDataSet* {
    return Name == u"tbl_HInaplo" ? &journal : nullptr;
  };
  // The list of current tasks: the time stops when it is shown.
  TForm list(nullptr, u"Form75", u"Aktuális feladatok");
  list.Add<TLabel>(u"Label1", String());
  CommandTargets().RegisterForm(u"TForm75", [&list] { return &list; });

  peer::Pairs pairs;
  long long shownRows = 0, peerRows = 0;
  for (auto _ : State) {
    for (const View& v : kViews) {
      const TCommand& command = *FindMenuCommand(v.Path);
      double ours = 0, sqlite = 0;
      peer::runPair(
          pairs,
          [&] {
            const auto start = std::chrono::steady_clock::now();
            dialogs.onModal(u"Form75", [&](TForm& f) {
              ours = peer::seconds(start);
              shownRows += journal.RecordCount();
              f.SetModalResult(mrOk);
            });
            form.Commands->Run(command);
          },
          [&] {
            const auto start = std::chrono::steady_clock::now();
            sqlite3_stmt* st = peer::prepare(lite, v.Sql);
            long long rows = 0;
            while (sqlite3_step(st) == SQLITE_ROW) {
              benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
              ++rows;
            }
            sqlite3_finalize(st);
            peerRows += rows;
            sqlite = peer::seconds(start);
          });
      pairs.add(std::string(v.Name) + "_s", ours, sqlite);
    }
    pairs.next();
  }
  if (shownRows != peerRows || !dialogs.unanswered().empty()) State.SkipWithError("the two sides counted apart");
  State.counters["rows_per_round"] = static_cast<double>(shownRows) / static_cast<double>(State.iterations());
  pairs.report(State);
  CommandTargets().Clear();
  sqlite3_close(lite);
}
BENCHMARK(BM_DeadlineViews)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
