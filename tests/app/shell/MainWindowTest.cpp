// The real main window over a real database folder: its menu items triggered as the user
// chooses them, the checks' message boxes, a master-data editor opened from the menu, today's
// deadline view with two open entries, a hint in the status bar while the menu is open, and a
// greyed command that does nothing. Screenshots go to the test's work folder.

#include <filesystem>
#include <memory>
#include <vector>

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QPixmap>

#include <gtest/gtest.h>

#include "app/shell/CommandTable.h"
#include "app/shell/Unit1.h"
#include "app/shell/Unit4.h"
#include "app/shell/Unit75.h"
#include "platform/rtl/DateUtils.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/QtEdge.h"
#include "platform/ui/UiInput.h"
#include "tests/app/shell/DataModuleFixture.h"
#include "tests/support/QtTestPlatform.h"
#include "tests/support/TestWorkDir.h"

namespace {

namespace fs = std::filesystem;

const bool kQtPlatform = testsupport::chooseQtPlatform();

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->Initialize();
    CommandTargets().Clear();
    folder = testsupport::testDir("window");
    module = std::make_unique<apptest::ScopedDataModule>(folder);
    form = std::make_unique<TForm1>();
    form->FormCreate(form.get());
    form->Show();
    // What the start-up itself showed is not looked at here.
    base = dialogs.messages().size();
  }
  void TearDown() override {
    CommandTargets().Clear();
    Application->OnException = nullptr;
    if (Form1 == form.get()) Form1 = nullptr;
    form.reset();
    module.reset();
  }
  // Chooses the menu item as the user does.
  void choose(const String& Path) {
    TMenuItem* item = form->Commands->MenuItem(Path);
    ASSERT_NE(item, nullptr) << rtl::toUtf8(Path);
    item->Action()->trigger();
  }
  String shot(const std::string& Name) { return rtl::fromUtf8((folder / Name).string()); }

  ui::ScriptedDialogs dialogs;
  fs::path folder;
  std::unique_ptr<apptest::ScopedDataModule> module;
  std::unique_ptr<TForm1> form;
  size_t base = 0;
};

TEST_F(MainWindowTest, MenuItemsShowTheirChecksAndOpenTheirForms) {
  // The registration form and the type list stand registered; no book is chosen and the
  // type table is empty.
  std::vector<String> opened;
  CommandTargets().RegisterAction(u"TForm33", [&] { opened.push_back(u"TForm33"); });
  CommandTargets().RegisterAction(u"TQuickReport77", [&] { opened.push_back(u"TQuickReport77"); });
  choose(u"Adatbázis karbantartás > Iktatás > Iktatás");
  choose(u"Listázás > Törzsdatok > Típus");
  ASSERT_EQ(dialogs.messages().size(), base + 2);
  EXPECT_EQ(dialogs.messages()[base].Caption, u"Figyelem:");
  EXPECT_EQ(dialogs.messages()[base].Text, u"Nincs kiválasztva a használni kívánt iktató könyv !!!");
  EXPECT_EQ(dialogs.messages()[base + 1].Text, u"Üres a típus törzs adattábla !!!");
  EXPECT_TRUE(opened.empty());
  // The type editor, registered as the program registers it, opens from the menu.
  TForm4 editor;
  CommandTargets().RegisterForm(u"TForm4", [&editor] { return &editor; });
  String caption;
  dialogs.onModal(u"Form4", [&](TForm& f) {
    caption = f.Caption();
    f.SetModalResult(mrCancel);
  });
  choose(u"Adatbázis karbantartás > Törzsadatok > Típus");
  EXPECT_EQ(caption, u"Típus törzs adatainak karbantartása:");
  EXPECT_EQ(dialogs.pending(), 0u);
  EXPECT_EQ(dialogs.messages().size(), base + 2);
}

TEST_F(MainWindowTest, TodaysViewWithTwoOpenEntriesShowsTheList) {
  TVuvTable& journal = *(*module)->tbl_HInaplo;
  rtl::NowOverride now(EncodeDate(2024, 3, 10) + 0.5);
  for (const auto& [date, done] : std::vector<std::pair<String, bool>>{
           {u"2024.03.10", false}, {u"2024.03.10", false}, {u"2024.03.10", true}, {u"2024.03.11", false}}) {
    journal.Append();
    journal.FieldByName(u"DAT")->SetAsString(date);
    journal.FieldByName(u"SZOV")->SetAsString(u"Válaszlevél");
    journal.FieldByName(u"OK")->SetAsBoolean(done);
    journal.Post();
  }
  // The list of current tasks: its title and the count of the rows it lists.
  TForm75 list;
  CommandTargets().RegisterForm(u"TForm75", [&list] { return &list; });
  String shownTitle, shownCount;
  bool saved = false;
  dialogs.onModal(u"Form75", [&](TForm& f) {
    shownTitle = list.Label1->Caption();
    shownCount = list.Label2->Caption();
    saved = ui::saveScreenshot(f, shot("today_list.png"));
    f.SetModalResult(mrOk);
  });
  choose(u"Határidő napló > Aktuális feladatok > Ma");
  EXPECT_EQ(shownTitle, u"Mai napra szóló határidő napló bejegyzések száma");
  EXPECT_EQ(shownCount, u"2");
  EXPECT_TRUE(saved);
  EXPECT_FALSE(QImage(ui::toQ(shot("today_list.png"))).isNull());
  EXPECT_FALSE(journal.Filtered());
  EXPECT_EQ(journal.RecordCount(), 4);
  EXPECT_EQ(dialogs.messages().size(), base);
}

TEST_F(MainWindowTest, TheOpenMenuPutsTheHoveredHintIntoTheFirstPanel) {
  TForm75 list;
  CommandTargets().RegisterForm(u"TForm75", [&list] { return &list; });
  TMenuItem* journalMenu = form->Commands->MenuItem(u"Határidő napló");
  TMenuItem* current = form->Commands->MenuItem(u"Határidő napló > Aktuális feladatok");
  TMenuItem* today = form->Commands->MenuItem(u"Határidő napló > Aktuális feladatok > Ma");
  ASSERT_NE(journalMenu->SubMenu(), nullptr);
  journalMenu->SubMenu()->popup(form->Widget()->mapToGlobal(QPoint(300, 20)));
  emit journalMenu->SubMenu()->hovered(current->Action());
  EXPECT_EQ(form->StatusBar1->Panels(0).Text(), u"Bejegyzett és el nem végzett határidők !");
  current->SubMenu()->popup(form->Widget()->mapToGlobal(QPoint(420, 60)));
  emit current->SubMenu()->hovered(today->Action());
  EXPECT_EQ(form->StatusBar1->Panels(0).Text(), u"Mai napra bejegyzett és el nem végzett határidők !");
  ASSERT_TRUE(ui::saveScreenshot(*form, shot("menu_hint_window.png")));
  ASSERT_TRUE(current->SubMenu()->grab().save(ui::toQ(shot("menu_hint_submenu.png"))));
  EXPECT_FALSE(QImage(ui::toQ(shot("menu_hint_window.png"))).isNull());
  current->SubMenu()->hide();
  journalMenu->SubMenu()->hide();
  // A tool button's long hint goes there too.
  form->SpeedButton24->DoMouseEnter();
  EXPECT_EQ(form->StatusBar1->Panels(0).Text(), u"Aktuális feladatok mára !");
  form->SpeedButton24->DoMouseLeave();
}

TEST_F(MainWindowTest, AGreyedCommandDoesNothingWhenChosen) {
  TMenuItem* update = form->Commands->MenuItem(u"Információ > Frissítés");
  EXPECT_FALSE(update->Action()->isEnabled());
  EXPECT_EQ(update->Hint(), u"Program frissítés keresése (Internet kapcsolat szükséges) !");
  update->Action()->trigger();
  update->Click();
  TMenuItem* about = form->Commands->MenuItem(u"Információ > Névjegy");
  EXPECT_FALSE(about->Enabled());
  about->Action()->trigger();
  EXPECT_EQ(dialogs.messages().size(), base);
  EXPECT_FALSE(Application->Terminated());
  EXPECT_FALSE(fs::exists(folder / "update.nfo"));
}

TEST_F(MainWindowTest, AFormTheProgramCreatedIsOpenedWithoutRegistering) {
  TMenuItem* about = form->Commands->MenuItem(u"Információ > Névjegy");
  EXPECT_FALSE(about->Enabled());
  // The about box, created as the program creates its forms: owned by the application under
  // its class's name without the "T".
  auto* box = new TForm(&*Application, u"Form3", u"Névjegy");
  form->Commands->UpdateStates();
  EXPECT_TRUE(about->Enabled());
  EXPECT_EQ(CommandTargets().Form(u"TForm3"), box);
  String shown;
  dialogs.onModal(u"Form3", [&](TForm& f) {
    shown = f.Caption();
    f.SetModalResult(mrOk);
  });
  choose(u"Információ > Névjegy");
  EXPECT_EQ(shown, u"Névjegy");
  delete box;
  form->Commands->UpdateStates();
  EXPECT_FALSE(about->Enabled());
  EXPECT_EQ(CommandTargets().Form(u"TForm3"), nullptr);
}

}  // namespace
