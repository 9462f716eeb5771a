// The helper's table component commands (see TableHelper.cpp for the list).

#include "tests/engine/tables/helper/ComponentCommands.h"

#include <memory>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEngine.h"
#include "platform/rtl/RtlString.h"

namespace {

// True from the first compopen until closeComponents, so a second compopen reuses the running
// engine and the shutdown runs once per startup.
bool started = false;
std::unique_ptr<client::TVuvDatabase> database;
std::unique_ptr<client::TVuvTable> table;

// The rest of the line, without its leading blank.
String restOf(std::istringstream& In) {
  std::string text;
  std::getline(In, text);
  // Drops just one blank: further blanks stay in the filter text, and a bare command gives an
  // empty one.
  if (!text.empty() && text[0] == ' ') text.erase(0, 1);
  return rtl::fromUtf8(text);
}

// The exception ends the command; the helper's main loop answers it as "err 0 no table open".
client::TVuvTable& openTable() {
  if (!table || !table->Active()) throw Exception(u"no table open");
  return *table;
}

}  // namespace

std::string componentCommand(const std::string& Command, std::istringstream& In) {
  if (Command == "compopen") {
    std::string location, name;
    In >> location >> name;
    if (!started) {
      VuvEngineStartup();
      started = true;
    }
    // On a repeated compopen the old table goes before the database it was opened through is
    // replaced.
    table.reset();
    database = std::make_unique<client::TVuvDatabase>(nullptr, u"HelperDb");
    database->SetLocation(rtl::fromUtf8(location));
    database->Open();
    table = std::make_unique<client::TVuvTable>(nullptr);
    table->SetDatabaseName(u"HelperDb");
    table->SetTableName(rtl::fromUtf8(name));
    table->Open();
    return "ok " + std::to_string(table->RecordCount());
  }
  if (Command == "compfilter") {
    openTable().SetFilter(restOf(In));
    return "ok";
  }
  if (Command == "compfiltered") {
    // Stays 0 when the number is missing, which switches the filter off.
    int on = 0;
    In >> on;
    openTable().SetFiltered(on != 0);
    return "ok " + std::to_string(openTable().RecordCount());
  }
  if (Command == "compappend") {
    client::TVuvTable& t = openTable();
    // Read in pairs: "Azon 5 Nev" sets Azon to 5 and ignores Nev, which has no text.
    std::string field, text;
    t.Append();
    while (In >> field >> text) t.FieldByName(rtl::fromUtf8(field))->SetAsString(rtl::fromUtf8(text));
    t.Post();
    return "ok";
  }
  if (Command == "compdeleteall") {
    openTable().DeleteAll();
    return "ok";
  }
  if (Command == "compcount") return "ok " + std::to_string(openTable().RecordCount());
  if (Command == "compclose") {
    closeComponents();
    return "ok";
  }
  return "err 0 unknown command " + Command;
}

// Takes down table, database and engine in that order, the reverse of compopen. A repeated call
// finds nothing left to do, so compclose may precede the call at the helper's end.
void closeComponents() {
  table.reset();
  database.reset();
  if (started) {
    VuvEngineShutdown();
    started = false;
  }
}
