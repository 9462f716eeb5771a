// The program's start-up, its own figures (no peer does this work): from nothing to the shown
// main window on a fresh database folder (the fixed tables made first) and on an existing one,
// and the opening of the database with its 27 fixed tables alone (goal: under 50 ms). Each
// figure is the median of five runs.
//
//   build/release/bench/velorin_bench --benchmark_filter=StartUp

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "app/shell/AppSchema.h"
#include "app/shell/Unit1.h"
#include "app/shell/Unit2.h"
#include "app/shell/Unit75.h"
#include "bench/PeerRun.h"
#include "engine/client/VuvEngine.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"

namespace {

namespace fs = std::filesystem;

// The folder as the program's current folder while the run lasts.
struct InFolder {
  fs::path previous = fs::current_path();
  explicit InFolder(const fs::path& Folder) { fs::current_path(Folder); }
  ~InFolder() { fs::current_path(previous); }
};

// One start of the program's objects in Folder: the fixed tables made when the folder holds
// none, the main window, the data module, the task list, then the main window shown (which
// opens the database and the tables and answers the task check); everything closed after.
double startOnce(const fs::path& Folder) {
  ui::ScriptedDialogs dialogs;  // the "no tasks today" box needs no one to click it
  const auto start = std::chrono::steady_clock::now();
  PrepareDatabaseFolder(Folder);
  InFolder here(Folder);
  auto main = std::make_unique<TForm1>();
  auto module = std::make_unique<TDataModule2>(nullptr);
  module->DataModuleCreate(module.get());
  auto tasks = std::make_unique<TForm75>();
  main->FormCreate(main.get());
  main->Show();
  Application->ProcessMessages();
  const auto shown = std::chrono::steady_clock::now();
  main->Hide();
  Application->OnException = nullptr;
  tasks.reset();
  module.reset();
  if (Form1 == main.get()) Form1 = nullptr;
  main.reset();
  return std::chrono::duration<double>(shown - start).count();
}

void BM_StartUpFreshDatabase(benchmark::State& State) {
  client::EngineScope engine;
  Application->Initialize();
  peer::ScratchDir dir("startup_fresh");
  for (auto _ : State) {
    dir.renew();
    State.SetIterationTime(startOnce(dir.path));
  }
}
BENCHMARK(BM_StartUpFreshDatabase)->UseManualTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

void BM_StartUpExistingDatabase(benchmark::State& State) {
  client::EngineScope engine;
  Application->Initialize();
  peer::ScratchDir dir("startup_existing");
  PrepareDatabaseFolder(dir.path);
  startOnce(dir.path);  // the PRDIR row is there from now on
  for (auto _ : State) State.SetIterationTime(startOnce(dir.path));
}
BENCHMARK(BM_StartUpExistingDatabase)->UseManualTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// The database and the 27 fixed tables opened, as the main window's start-up opens them.
void BM_StartUpOpenFixedTables(benchmark::State& State) {
  client::EngineScope engine;
  peer::ScratchDir dir("startup_tables");
  PrepareDatabaseFolder(dir.path);
  InFolder here(dir.path);
  for (auto _ : State) {
    TDataModule2 module(nullptr);
    module.DataModuleCreate(&module);
    const auto start = std::chrono::steady_clock::now();
    module.VuvDatabase1->Open();
    for (TVuvTable* t : module.FixedTables()) t->Open();
    const auto open = std::chrono::steady_clock::now();
    State.SetIterationTime(std::chrono::duration<double>(open - start).count());
  }
}
BENCHMARK(BM_StartUpOpenFixedTables)->UseManualTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace
