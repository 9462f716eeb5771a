// The helper's view commands: another workstation reading what the modification form wrote.
//   appviewopen <folder> <book>: the workstation's tables on the folder, the book chosen
//   appviewfield <ISZ> <field>: "ok <text>" of that field of the registration, read afresh;
//     "err 0 missing" when the book has no such registration
//   appviewcount <ISZ>: "ok <items> <linked files> <stored files>" of the registration
//   appviewclose: closes the workstation

#include <memory>
#include <sstream>
#include <string>

#include "engine/client/VuvEngine.h"
#include "tests/app/registration/EntryFixture.h"
#include "tests/engine/tables/helper/HelperCommands.h"

namespace {

std::unique_ptr<client::EngineScope> engine;
std::unique_ptr<entrytest::Workstation> station;

entrytest::Workstation& ws() {
  if (!station) throw Exception(u"no workstation open");
  return *station;
}

void closeAll() {
  station.reset();
  engine.reset();
}

// The rows of a table whose ISZ is Isz, counted through a filter that is cleared again.
int rowsOf(client::TVuvTable& Table, const String& Isz) {
  Table.Refresh();
  Table.SetFilter(u"ISZ = '" + Isz + u"'");
  Table.SetFiltered(true);
  int n = 0;
  for (Table.First(); !Table.Eof(); Table.Next()) ++n;
  Table.SetFiltered(false);
  Table.SetFilter(String());
  return n;
}

std::string run(const std::string& Command, std::istringstream& In) {
  if (Command == "appviewopen") {
    std::string folder, book;
    In >> folder >> book;
    if (!engine) engine = std::make_unique<client::EngineScope>();
    station = std::make_unique<entrytest::Workstation>(folder, rtl::fromUtf8(book));
    return "ok";
  }
  if (Command == "appviewfield") {
    std::string isz, field;
    In >> isz >> field;
    client::TVuvTable& ikt = *ws().Tables().Ikt;
    ikt.Refresh();
    if (!ikt.Locate(u"ISZ", Variant(rtl::fromUtf8(isz)), TLocateOptions())) return "err 0 missing";
    return "ok " + rtl::toUtf8(ikt.FieldByName(rtl::fromUtf8(field))->AsString());
  }
  if (Command == "appviewcount") {
    std::string isz;
    In >> isz;
    TEntryTables& t = ws().Tables();
    std::string counts;
    for (client::TVuvTable* table : {t.Ikt_Tet, t.Ikt_All, t.Ikt_Ball})
      counts += " " + std::to_string(rowsOf(*table, rtl::fromUtf8(isz)));
    return "ok" + counts;
  }
  if (Command == "appviewclose") {
    closeAll();
    return "ok";
  }
  return "err 0 unknown command " + Command;
}

const bool registered = registerHelperCommands({"appview", run, closeAll});

}  // namespace
