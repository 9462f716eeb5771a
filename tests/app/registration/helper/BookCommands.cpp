// The helper's registry-book commands: a workstation of the program in a process of its own,
// creating books through the creation form on a database folder that the test shares.
//
//   appbookopen <folder>         the data module on the folder (its fixed tables open), the
//                                main window and the creation form; answers "ok"
//   appbookcreate <prefix> <n>   creates the books <prefix>1 .. <prefix><n> one after the
//                                other; answers "ok <n>", or "err 0 <message>" at the first
//                                book the form refused with a message

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "app/registration/Unit26.h"
#include "app/shell/Unit1.h"
#include "engine/client/VuvEngine.h"
#include "platform/rtl/RtlString.h"
#include "platform/ui/Dialogs.h"
#include "tests/app/shell/DataModuleFixture.h"
#include "tests/engine/tables/helper/HelperCommands.h"

namespace {

struct Workstation {
  ui::ScriptedDialogs dialogs;
  std::unique_ptr<apptest::ScopedDataModule> data;
  std::unique_ptr<TForm1> main;
  std::unique_ptr<TForm26> create;

  ~Workstation() {
    create.reset();
    main.reset();
    data.reset();
    Form26 = nullptr;
    Form1 = nullptr;
  }
};

bool started = false;
std::unique_ptr<Workstation> station;

std::string bookCommand(const std::string& Command, std::istringstream& In) {
  if (Command == "appbookopen") {
    std::string folder;
    In >> folder;
    if (!started) {
      const char* platform = std::getenv("QT_QPA_PLATFORM");
      if (platform == nullptr || *platform == '\0') ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      VuvEngineStartup();
      Application->Initialize();
      started = true;
    }
    station.reset();
    station = std::make_unique<Workstation>();
    station->data = std::make_unique<apptest::ScopedDataModule>(folder);
    station->main = std::make_unique<TForm1>();
    station->create = std::make_unique<TForm26>();
    return "ok";
  }
  if (Command == "appbookcreate") {
    if (!station) return "err 0 no workstation open";
    std::string prefix;
    int count = 0;
    In >> prefix >> count;
    TForm26& form = *station->create;
    for (int i = 1; i <= count; ++i) {
      const std::size_t before = station->dialogs.messages().size();
      form.Edit1->SetText(rtl::fromUtf8(prefix + std::to_string(i)));
      form.BitBtn2->Click();
      if (station->dialogs.messages().size() != before)
        return "err 0 " + rtl::toUtf8(station->dialogs.messages().back().Text);
    }
    return "ok " + std::to_string(count);
  }
  return "err 0 unknown command " + Command;
}

void closeBooks() {
  station.reset();
  if (started) VuvEngineShutdown();
  started = false;
}

[[maybe_unused]] const bool registered = registerHelperCommands({"appbook", bookCommand, closeBooks});

}  // namespace
