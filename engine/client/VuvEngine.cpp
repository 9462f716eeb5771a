// Engine start-up and shut-down: the steps of every engine unit in their fixed order. A unit
// whose state this build keeps in constants or makes on first use has a step with nothing to
// do; its place in the order is kept so that the order reads as the units depend on each other.

#include "engine/client/VuvEngine.h"

#include <array>
#include <mutex>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "engine/client/VuvJobs.h"
#include "engine/query/TplBase.h"
#include "engine/query/TplCompiler.h"
#include "engine/query/TplDatabase.h"
#include "engine/query/TplFile.h"
#include "engine/query/TplInterpreter.h"
#include "engine/query/TplScanner.h"
#include "engine/query/TplSystem.h"
#include "engine/query/VuvCursor.h"
#include "engine/query/VuvDataFuncs.h"
#include "engine/storage/VuvCommonTypes.h"
#include "engine/storage/VuvDates.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvPageMan.h"
#include "engine/storage/ZazCryptor.h"
#include "engine/tables/VuvSessions.h"

namespace {

struct Step {
  void (*Start)();
  void (*Stop)();
};

void nothing() {}

// The units in the order of their start-up.
const std::array<Step, 25> kSteps = {{
    // 1. Engine number texts: "." whatever the locale, kept by the text functions themselves.
    {nothing, nothing},
    // 2. General utilities: no state.
    {nothing, nothing},
    // 3. Ciphers: the cryptographic library and its providers loaded before a table needs them.
    {[] { WarmUpCiphers(); }, nothing},
    // 4. The engine's message table.
    {LoadEngineMessages, nothing},
    // 5. The set of all relation indexes.
    {InitAllRelationsSet, nothing},
    // 6. File names and identifiers: no state.
    {nothing, nothing},
    // 7. Single-file containers: their list is made on first use.
    {nothing, nothing},
    // 8. Date and time texts: ISO date, time with seconds.
    {[] { SetDateTimeFormats(3, 3); }, nothing},
    // 9. Data types: the shared list is made on first use.
    {nothing, nothing},
    // 10. Bit arrays: no table of their own.
    {nothing, nothing},
    // 11. The page manager, made on first use.
    {[] { GetPageManager(); }, nothing},
    // 12., 13. The relation and session lists.
    {[] { RelationList(); }, nothing},
    {[] { SessionList(); }, nothing},
    // 14. Lock waits: steps of TVuvLockFile::LockWaitUnit ms, TVuvLockFile::LockRetries tries.
    {nothing, nothing},
    // 15. The memory file system: none in this build.
    {nothing, nothing},
    // 16. The built-in data functions.
    {RegisterDataFuncs, UnregisterDataFuncs},
    // 17. The procedural language: runtime model, scanner, compiler, interpreter and its
    // calculations, registered with the layers below.
    {[] {
       query::registerRuntimeModel();
       query::registerTplScanner();
       query::registerTplCompiler();
       query::registerTplInterpreter();
       query::registerTplCalculations();
     },
     nothing},
    // 18. The cursor slots' lock (the slots themselves are emptied by the flat interface).
    {[] { CursorSlotLock(); }, nothing},
    // 19. Procedural database classes: no state.
    {nothing, nothing},
    // 20. SQL: its calculations and conditions registered with the layers below.
    {query::registerSqlCalculations, nothing},
    // 21. The flat interface: random generator, table slots; at the end its statements and the
    // cursors left open are closed, in slot order.
    {flat::VuvEngStartUp, flat::VuvEngShutDown},
    // 22. The procedural language's memory files ("RamText").
    {query::registerTplFiles, query::unregisterTplFiles},
    // 23. The procedural language's system library.
    {RegisterSystemLibrary, UnregisterSystemLibrary},
    // 24. The print adapter of report jobs.
    {flat::InitializeJobs, flat::FinalizeJobs},
    // 25. The list of database components (it outlives shut-down while a component is left).
    {client::InitializeDatabaseList, client::FinalizeDatabaseList},
}};

std::mutex gLock;
std::int32_t gCount = 0;

}  // namespace

void VuvEngineStartup() {
  std::lock_guard<std::mutex> guard(gLock);
  if (gCount++ > 0) return;
  for (const Step& s : kSteps) s.Start();
}

void VuvEngineShutdown() {
  std::lock_guard<std::mutex> guard(gLock);
  if (gCount == 0 || --gCount > 0) return;
  for (auto s = kSteps.rbegin(); s != kSteps.rend(); ++s) s->Stop();
}

namespace client {

std::int32_t engineStartupCount() {
  std::lock_guard<std::mutex> guard(gLock);
  return gCount;
}

}  // namespace client
