// The helper's entry-form commands: another workstation registering documents through the
// entry form itself, shown offscreen in the helper process with the program's main window
// and data module on the same database folder.
//   appentryformopen <folder> <book>: the data module on the folder with the fixed tables and
//     the book's four tables open, the book chosen, the entry form shown
//   appentryformstore <count> <title>: <count> registrations through the form's "Tárol", each
//     with one item row added through the data module's items table; answers "ok" and the
//     registry numbers the form reported, in order
//   appentryformclose: closes the form and lets the program's objects go

#include <memory>
#include <sstream>
#include <string>

#include "app/registration/RegistryBook.h"
#include "app/registration/RegistrationStore.h"
#include "app/registration/Unit33.h"
#include "app/shell/Unit1.h"
#include "app/shell/Unit2.h"
#include "engine/client/VuvEngine.h"
#include "tests/app/registration/EntryFixture.h"
#include "tests/engine/tables/helper/HelperCommands.h"
#include "tests/support/QtTestPlatform.h"

namespace {

struct Desk {
  client::EngineScope Engine;
  // A user who answers Yes while the other workstation holds the book row.
  entrytest::RetryingDialogs Dialogs;
  std::unique_ptr<TForm1> Main;
  // Owned by the application, where the data module looks the showing entry form up.
  TDataModule2* Module = nullptr;
  TForm33* Entry = nullptr;
};

std::unique_ptr<Desk> desk;

void closeDesk() {
  if (!desk) return;
  if (desk->Entry != nullptr) {
    if (desk->Entry->Showing()) {
      desk->Dialogs.answer(mrYes);  // drop anything still gathered
      desk->Entry->Close();
    }
    delete desk->Entry;
  }
  delete desk->Module;
  if (Form1 == desk->Main.get()) Form1 = nullptr;
  desk.reset();
}

const char16_t kStored[] = u"Adatok tárolása megtörtént !   Iktató szám: ";

std::string run(const std::string& Command, std::istringstream& In) {
  try {
    if (Command == "appentryformopen") {
      std::string folder, book;
      In >> folder >> book;
      testsupport::chooseQtPlatform();
      closeDesk();
      desk = std::make_unique<Desk>();
      Application->Initialize();
      desk->Main = std::make_unique<TForm1>();
      desk->Module = new TDataModule2(Application.get());
      TDataModule2& m = *desk->Module;
      m.VuvDatabase1->SetLocation(rtl::fromUtf8(folder));
      m.VuvDatabase1->SetLockingTimeout(10);
      m.VuvDatabase1->Open();
      for (client::TVuvTable* t : m.FixedTables()) t->Open();
      const String key = rtl::fromUtf8(book);
      if (!FindBookRow(*m.tbl_Iktkonyv, key, nullptr)) return "err 0 no book " + book;
      OpenBookTables(*m.tbl_Ikt, *m.tbl_Ikt_All, *m.tbl_Ikt_Ball, *m.tbl_Ikt_Tet,
                     Trim(m.tbl_Iktkonyv->FieldByName(u"FILEN")->AsString()));
      Form1->v_iktkonyv = key;
      desk->Entry = new TForm33(Application.get());
      desk->Entry->Show();
      return desk->Entry->Showing() ? "ok" : "err 0 the entry form did not show";
    }
    if (!desk) return "err 0 no entry form open";
    TForm33& f = *desk->Entry;
    if (Command == "appentryformstore") {
      int count = 0;
      std::string title;
      In >> count >> title;
      std::string answer = "ok";
      for (int i = 0; i < count; ++i) {
        client::TVuvTable& items = *desk->Module->tbl_Ikt_Tet_tmp;
        items.Append();
        items.FieldByName(u"A")->SetAsString(rtl::fromUtf8(title) + IntToStr(i));
        items.Post();
        f.Edit1->SetText(rtl::fromUtf8(title) + IntToStr(i));
        f.DBLookupComboBox1->SelectItem(0);
        const std::size_t before = desk->Dialogs.messages().size();
        f.BitBtn2->Click();
        const auto& shown = desk->Dialogs.messages();
        if (shown.size() == before) return "err 0 the store said nothing";
        const String last = shown.back().Text;
        if (last.rfind(kStored, 0) != 0) return "err 0 " + rtl::toUtf8(last);
        answer += " " + rtl::toUtf8(last.substr(std::char_traits<char16_t>::length(kStored)));
      }
      return answer;
    }
    if (Command == "appentryformclose") {
      closeDesk();
      return "ok";
    }
  } catch (Exception& e) {
    std::string said;
    if (desk && !desk->Dialogs.messages().empty()) said = " after " + rtl::toUtf8(desk->Dialogs.messages().back().Text);
    return "err 0 " + rtl::toUtf8(e.Message()) + said;
  }
  return "err 0 unknown command " + Command;
}

const bool registered = registerHelperCommands({"appentryform", run, closeDesk});

}  // namespace
