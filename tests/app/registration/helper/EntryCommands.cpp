// The helper's entry commands: a workstation registering documents into a book through the
// same store the entry form runs.
//   appentryopen <folder> <book>: the workstation's tables on the folder, the book chosen
//   appentrystore <count> <title>: <count> registrations one after another, each in a session
//     of its own with one item row; answers "ok <first ISZ> <last ISZ>"
//   appentrysession: opens a session (id, Config row, filters); answers "ok <id>"
//   appentryitem <text>: an item row of the session | appentrylink <path>: a linked file row
//   appentrycount: "ok <items> <linked files> <stored files>" as the session's filters show them
//   appentrydiscard: deletes the session's rows and its Config row and opens a new session;
//     answers "ok <new id>"
//   appentryclose: ends the session and closes the workstation

#include <memory>
#include <sstream>
#include <string>

#include "app/registration/EntryFiles.h"
#include "app/registration/EntrySession.h"
#include "app/registration/RegistrationStore.h"
#include "engine/client/VuvEngine.h"
#include "tests/app/registration/EntryFixture.h"
#include "tests/engine/tables/helper/HelperCommands.h"

namespace {

std::unique_ptr<client::EngineScope> engine;
std::unique_ptr<entrytest::Workstation> station;
String bookKey;
std::int32_t sessionId = -1;

entrytest::Workstation& ws() {
  if (!station) throw Exception(u"no workstation open");
  return *station;
}

std::int32_t openSession() {
  TEntryTables& t = ws().Tables();
  sessionId = NewRegistrationSessionId(*t.Config);
  InsertSessionRow(*t.Config, sessionId);
  SetSessionFilters(t, sessionId);
  return sessionId;
}

void endSession() {
  TEntryTables& t = ws().Tables();
  DeleteSessionRows(t);
  RemoveSessionRow(*t.Config, sessionId);
  sessionId = -1;
}

void closeAll() {
  if (station && sessionId >= 0) endSession();
  station.reset();
  engine.reset();
}

std::string run(const std::string& Command, std::istringstream& In) {
  if (Command == "appentryopen") {
    std::string folder, book;
    In >> folder >> book;
    if (!engine) engine = std::make_unique<client::EngineScope>();
    bookKey = rtl::fromUtf8(book);
    station = std::make_unique<entrytest::Workstation>(folder, bookKey);
    return "ok";
  }
  if (Command == "appentrystore") {
    int count = 0;
    std::string title;
    In >> count >> title;
    TEntryTables& t = ws().Tables();
    String first, last;
    for (int i = 0; i < count; ++i) {
      const std::int32_t id = openSession();
      t.Ikt_Tet_tmp->Insert();
      t.Ikt_Tet_tmp->FieldByName(u"ISZ")->SetAsString(IntToStr(id));
      t.Ikt_Tet_tmp->FieldByName(u"A")->SetAsString(rtl::fromUtf8(title) + IntToStr(i));
      t.Ikt_Tet_tmp->Post();
      const TRegistrationNumber n = PostRegistration(
          t, bookKey, nullptr,
          [&](client::TVuvTable& Ikt) {
            Ikt.FieldByName(u"CIM")->SetAsString(rtl::fromUtf8(title));
            Ikt.FieldByName(u"TIP")->SetAsString(u"Levél");
          },
          nullptr);
      CopySessionRows(t, n.Text);
      endSession();
      if (i == 0) first = n.Text;
      last = n.Text;
    }
    return "ok " + rtl::toUtf8(first) + " " + rtl::toUtf8(last);
  }
  if (Command == "appentrysession") return "ok " + std::to_string(openSession());
  if (Command == "appentryitem") {
    std::string text;
    In >> text;
    client::TVuvTable& items = *ws().Tables().Ikt_Tet_tmp;
    items.Insert();
    items.FieldByName(u"ISZ")->SetAsString(IntToStr(sessionId));
    items.FieldByName(u"A")->SetAsString(rtl::fromUtf8(text));
    items.Post();
    return "ok";
  }
  if (Command == "appentrylink") {
    std::string path;
    In >> path;
    AddLinkedFileRow(*ws().Tables().Ikt_All_tmp, sessionId, ReadLinkedFileFacts(rtl::fromUtf8(path)));
    return "ok";
  }
  if (Command == "appentrycount") {
    TEntryTables& t = ws().Tables();
    std::string counts;
    for (client::TVuvTable* table : {t.Ikt_Tet_tmp, t.Ikt_All_tmp, t.Ikt_Ball_tmp}) {
      table->Refresh();
      counts += " " + std::to_string(table->RecordCount());
    }
    return "ok" + counts;
  }
  if (Command == "appentrydiscard") {
    endSession();
    return "ok " + std::to_string(openSession());
  }
  if (Command == "appentryclose") {
    closeAll();
    return "ok";
  }
  return "err 0 unknown command " + Command;
}

const bool registered = registerHelperCommands({"appentry", run, closeAll});

}  // namespace
