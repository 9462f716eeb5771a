// Starts and stops the engine in a process of its own and prints "ok" when everything it
// checks holds, else one line per failed check. Modes (first argument):
//   plain: start-up and shut-down of a program that never opens a database; the message and
//     error tables answer before any session exists
//   twice: two start-ups and two shut-downs; only the last shut-down frees
//   cursor <folder>: a database in the folder with a table and an open cursor left to the
//     shut-down, which closes it
//   datamodule <folder>: an owner holding a connected database component and two open table
//     components is destroyed before the shut-down; nothing of them is left
// The process ends normally, so that the leak checker reports anything left behind.

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "engine/client/VuvEngine.h"
#include "engine/client/VuvJobs.h"
#include "engine/query/VuvCursor.h"
#include "engine/query/VuvEngErrors.h"
#include "engine/storage/VuvErrors.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/RtlString.h"

namespace {

std::vector<std::string> failures;

void check(bool Holds, const std::string& What) {
  if (!Holds) failures.push_back(What);
}

void plain() {
  VuvEngineStartup();
  check(client::engineStartupCount() == 1, "one start-up counted");
  check(SessionList().Count() == 0, "no session");
  check(EngineMessage(engine::errException) == u"Exception: %s", "message 123 before any component");
  check(EngErrorText(flat::errInvalidStatementHandle) == u"The statement handle is invalid",
        "error table before any component");
  char16_t text[80];
  VuvGetErrorMsg(flat::errOutOfMemory, text, 79);
  check(String(text) == u"Out of memory", "error text through the flat interface");
  check(flat::PrintAdapter() != nullptr, "print adapter made");
  VuvEngineShutdown();
  check(client::engineStartupCount() == 0, "shut-down counted");
  check(flat::PrintAdapter() == nullptr, "print adapter freed");
}

void twice() {
  VuvEngineStartup();
  TPrintAdapter* adapter = flat::PrintAdapter();
  VuvEngineStartup();
  check(client::engineStartupCount() == 2, "two start-ups counted");
  check(flat::PrintAdapter() == adapter, "the second start-up makes nothing anew");
  VuvEngineShutdown();
  check(flat::PrintAdapter() == adapter, "the first shut-down frees nothing");
  VuvEngineShutdown();
  check(flat::PrintAdapter() == nullptr, "the last shut-down frees");
  // A shut-down more than the start-ups changes nothing.
  VuvEngineShutdown();
  check(client::engineStartupCount() == 0, "count stays at 0");
}

void cursor(const std::string& Folder) {
  VuvEngineStartup();
  const std::int16_t sess = VuvCreateSession(u"");
  const String db = rtl::fromUtf8(Folder);
  check(VuvSessCreateDatabase(sess, 0, db.c_str(), 0, 1, u"") == 0, "database created");
  check(VuvSessOpenDb(sess, db.c_str(), u"", u"", 0, 0) == 0, "database opened");
  {
    TVuvServices* services = GetLocalSession(sess)->Services();
    TVuvBaseTable t(services);
    t.SetFileName(u"Irat.tdbt");
    t.SetLevel(6);
    t.AddColumn(u"Azon", 9, 1, 0, u"", u"");
    t.AddColumn(u"Nev", 1, 20, 0, u"", u"");
    check(t.NewFile(services->DataFileSystem(), nullptr, nullptr, nullptr) == 0, "table made");
    t.Close();
  }
  const std::int16_t rltn = VuvSessOpenTable(sess, u"Irat", u"", 15, true, false);
  const std::int16_t table = VuvTableCreate(rltn, u"left open");
  check(table > 0 && TableCursors(table) != nullptr, "cursor open");
  const std::int16_t stmt = VuvSessCreateStatement(sess);
  check(stmt > 0 && VuvStmtSetSqlText(stmt, u"SELECT Nev FROM Irat") == 0, "statement made");
  VuvEngineShutdown();
  check(TableCursors(table) == nullptr, "the shut-down closed the cursor");
  check(!flat::IsLocalStatement(stmt), "the shut-down deleted the statement");
  // The program's own end: its database closed, its session gone.
  check(VuvSessCloseDb(sess) == 0, "database closed");
  check(VuvSessDelete(sess) == 0, "session deleted");
}

void dataModule(const std::string& Folder) {
  VuvEngineStartup();
  const String db = rtl::fromUtf8(Folder);
  {
    client::TVuvDatabase maker(nullptr);
    maker.SetLocation(db);
    maker.CreateDatabase();
  }
  {
    const std::int16_t sess = VuvCreateSession(u"");
    check(VuvSessOpenDb(sess, db.c_str(), u"", u"", 0, 0) == 0, "database opened to make its tables");
    TVuvServices* services = GetLocalSession(sess)->Services();
    for (const char16_t* name : {u"Irat.tdbt", u"Partner.tdbt"}) {
      TVuvBaseTable t(services);
      t.SetFileName(name);
      t.SetLevel(6);
      t.AddColumn(u"Azon", 9, 1, 0, u"", u"");
      t.AddColumn(u"Nev", 1, 20, 0x20, u"", u"");
      check(t.NewFile(services->DataFileSystem(), nullptr, nullptr, nullptr) == 0, "table made");
      t.Close();
    }
    VuvSessCloseDb(sess);
    VuvSessDelete(sess);
  }
  std::int16_t session = 0;
  {
    // The program's data module: it owns its database and tables.
    TComponent module(nullptr);
    auto* database = new client::TVuvDatabase(&module, u"VuvDatabase1");
    database->SetDatabaseName(u"Iktato");
    database->SetLocation(db);
    database->Open();
    for (const char16_t* name : {u"Irat", u"Partner"}) {
      auto* table = new client::TVuvTable(&module);
      table->SetDatabaseName(u"Iktato");
      table->SetTableName(name);
      table->Open();
      table->Append();
      table->FieldByName(u"Nev")->SetAsString(u"első");
      table->Post();
      check(table->Active(), "table open");
    }
    check(database->Connected(), "database connected");
    session = database->Handle();
    check(IsValidSessionHdl(session), "the database's session while the module lives");
  }
  check(session > 0 && !IsValidSessionHdl(session), "the module's session is gone with it");
  check(client::DatabaseList() != nullptr && client::DatabaseList()->Count() == 0, "no database component left");
  VuvEngineShutdown();
  check(client::DatabaseList() == nullptr, "the database list is freed");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "plain")
    plain();
  else if (mode == "twice")
    twice();
  else if (mode == "cursor" && argc > 2)
    cursor(argv[2]);
  else if (mode == "datamodule" && argc > 2)
    dataModule(argv[2]);
  else
    failures.push_back("unknown mode");
  if (failures.empty()) std::cout << "ok" << std::endl;
  for (const std::string& f : failures) std::cout << "failed: " << f << std::endl;
  return failures.empty() ? 0 : 1;
}
