// The helper's "appmenu" commands: another workstation holding a lock on one of the
// program's tables while the main window's commands run.
//
//   appmenuopen <folder> <table>   opens the table through a database and a table component
//   appmenulock write|total        takes the table's read lock (write) or write lock (total)
//   appmenuunlock write|total
//   appmenuclose

#include <memory>
#include <sstream>
#include <string>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEngine.h"
#include "engine/tables/VuvLocalSession.h"
#include "platform/rtl/RtlString.h"
#include "tests/engine/tables/helper/HelperCommands.h"
#include "tests/support/IdleLocks.h"

namespace {

std::unique_ptr<client::TVuvDatabase> database;
std::unique_ptr<client::TVuvTable> table;
bool started = false;

void closeMenu() {
  table.reset();
  database.reset();
  if (started) {
    VuvEngineShutdown();
    started = false;
  }
}

client::TVuvLockType lockType(std::istringstream& In) {
  std::string kind;
  In >> kind;
  return kind == "total" ? client::tltTotalLock : client::tltWriteLock;
}

std::string menuCommand(const std::string& Command, std::istringstream& In) {
  try {
    if (Command == "appmenuopen") {
      std::string location, name;
      In >> location >> name;
      if (!started) {
        VuvEngineStartup();
        started = true;
      }
      table.reset();
      database = std::make_unique<client::TVuvDatabase>(nullptr, u"MenuHelperDb");
      database->SetLocation(rtl::fromUtf8(location));
      database->Open();
      table = std::make_unique<client::TVuvTable>(nullptr);
      table->SetDatabaseName(u"MenuHelperDb");
      table->SetTableName(rtl::fromUtf8(name));
      table->Open();
      return "ok " + std::to_string(table->RecordCount());
    }
    if (!table) return "err 0 no table open";
    if (Command == "appmenulock") {
      table->LockTable(lockType(In));
      return "ok";
    }
    if (Command == "appmenuunlock") {
      table->UnlockTable(lockType(In));
      // The idle locks go too, as the unlock thread would let them go in a moment: the test's
      // next write then finds the table free however loaded the machine is.
      TVuvCatalog& c = *GetLocalSession(database->Handle())->Catalog();
      for (TVuvRltnIdx i = 1; i <= c.MaxRltnIdx(); ++i)
        if (auto* t = dynamic_cast<TVuvBaseTable*>(c.GetRelation(i))) testsupport::lowerIdleLocks(*t);
      return "ok";
    }
    if (Command == "appmenuclose") {
      closeMenu();
      return "ok";
    }
  } catch (Exception& e) {
    return "err 0 " + rtl::toUtf8(e.Message());
  }
  return "err 0 unknown command " + Command;
}

[[maybe_unused]] const bool registered = registerHelperCommands({"appmenu", menuCommand, closeMenu});

}  // namespace
