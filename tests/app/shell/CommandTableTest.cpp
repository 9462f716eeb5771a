// The command table and the menu and tool bar built from it: counts, hints (a sample
// compared literally, the rest by shape), the classes the commands open, the tool buttons'
// differences from the menu commands they repeat, and the greying of commands whose form
// nobody has registered, with a registry that records what the commands open.

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/shell/CommandTable.h"
#include "app/shell/Unit1.h"
#include "platform/ui/Dialogs.h"
#include "tests/support/QtTestPlatform.h"

namespace {

// Tests the command table in two layers: the plain data, then the menu and tool bar that a real
// main window builds from it. The data tests read the command and group lists and need no window.
// The window tests build a TForm1 each and drive its items and buttons; the shared registry
// CommandTargets decides which form commands are enabled, so it is emptied before and after every
// one of them. Opened classes go into a list and dialogs are scripted. This initialiser picks the
// Qt platform before a test creates a widget.
const bool kQtPlatform = testsupport::chooseQtPlatform();

// The program's forms, report templates and data module in the order it creates them.
const std::vector<String>& CreationList() {
  // Built on the first call and then shared. The test that uses it turns it into a set, so only
  // membership matters there: a class that a command targets must be listed, but its position is
  // not checked.
  static const std::vector<String> list = {
      u"TForm1", u"TForm234", u"TForm4", u"TForm5", u"TForm6", u"TForm7", u"TForm8", u"TForm9", u"TForm10",
      u"TForm11", u"TForm12", u"TForm13", u"TForm15", u"TForm16", u"TForm17", u"TForm21", u"TForm23", u"TForm24",
      u"TForm25", u"TForm52", u"TForm33", u"TDataModule2", u"TForm3", u"TForm242", u"TForm243", u"TForm244",
      u"TForm230", u"TForm231", u"TForm232", u"TForm236", u"TQuickReport237", u"TForm241", u"TForm238",
      u"TForm239", u"TQuickReport235", u"TForm240", u"TForm18", u"TForm19", u"TForm20", u"TForm22", u"TForm26",
      u"TForm27", u"TForm28", u"TForm29", u"TForm30", u"TForm31", u"TForm32", u"TForm34", u"TForm35", u"TForm36",
      u"TForm37", u"TForm38", u"TForm39", u"TForm40", u"TForm41", u"TForm42", u"TForm46", u"TForm47", u"TForm48",
      u"TForm49", u"TQuickReport50", u"TForm51", u"TQuickReport53", u"TForm54", u"TForm55", u"TQuickReport56",
      u"TForm57", u"TForm58", u"TForm59", u"TForm60", u"TForm61", u"TForm62", u"TForm63", u"TForm64",
      u"TQuickReport65", u"TForm66", u"TForm67", u"TForm68", u"TForm69", u"TForm70", u"TForm71", u"TForm72",
      u"TForm73", u"TForm74", u"TForm75", u"TQuickReport76", u"TQuickReport77", u"TQuickReport78",
      u"TQuickReport79", u"TQuickReport80", u"TQuickReport81", u"TQuickReport82", u"TQuickReport83",
      u"TQuickReport84", u"TQuickReport85", u"TQuickReport86", u"TQuickReport88", u"TQuickReport89",
      u"TQuickReport90", u"TQuickReport91", u"TQuickReport92", u"TQuickReport93", u"TForm94", u"TForm95",
      u"TForm96", u"TForm97", u"TForm98", u"TForm99", u"TForm100", u"TForm101", u"TForm102", u"TForm103",
      u"TForm104", u"TForm105", u"TForm106", u"TForm107", u"TForm109", u"TForm178", u"TForm110", u"TForm111",
      u"TForm112", u"TForm113", u"TForm114", u"TForm117", u"TForm118", u"TForm119", u"TForm120", u"TForm121",
      u"TForm122", u"TForm123", u"TForm124", u"TForm125", u"TForm126", u"TForm127", u"TForm128", u"TForm129",
      u"TForm130", u"TForm131", u"TForm183", u"TForm132", u"TForm133", u"TForm134", u"TForm135", u"TForm136",
      u"TForm137", u"TForm138", u"TForm139", u"TForm140", u"TForm141", u"TForm142", u"TForm143", u"TForm144",
      u"TForm14", u"TForm145", u"TQuickReport146", u"TQuickReport147", u"TQuickReport148", u"TForm149",
      u"TForm87", u"TForm108", u"TForm150", u"TForm151", u"TForm152", u"TForm153", u"TForm154", u"TForm302",
      u"TForm303"};
  return list;
}

// The data module's table components.
const std::set<String>& TableComponents() {
  // Checks that refresh or count a table must name one of these; a new table component used by a
  // check has to be added here.
  static const std::set<String> names = {
      u"tbl_Cimtar", u"tbl_Cimtar_Tmp", u"tbl_Irsz", u"tbl_Nevnap", u"tbl_Orsz", u"tbl_T_Erkmod",
      u"tbl_T_Helysz", u"tbl_T_Irany", u"tbl_T_Irjel", u"tbl_T_Mido", u"tbl_T_Partner", u"tbl_T_Partner_Ui",
      u"tbl_T_Statusz", u"tbl_T_Tip", u"tbl_T_Tovmod", u"tbl_T_Uint", u"tbl_T_Utem", u"tbl_Exp_tmp",
      u"tbl_Config", u"tbl_M_naplo", u"tbl_S_Naplo", u"tbl_Stat_tmp", u"tbl_HInaplo", u"tbl_Ikt_Tet_tmp",
      u"tbl_Ikt_All_tmp", u"tbl_Ikt_Ball_tmp", u"tbl_Iktkonyv", u"tbl_Ikt", u"tbl_Ikt_All", u"tbl_Ikt_Ball",
      u"tbl_Ikt_Tet"};
  return names;
}

TEST(CommandTable, CountsAndUniquePaths) {
  EXPECT_EQ(MenuCommands().size(), 149u);
  EXPECT_EQ(ToolCommands().size(), 27u);
  std::set<String> paths;
  // The second member of insert's result is false when the path is already in the set, so a
  // duplicate is reported by name. Paths have to be unique because FindMenuCommand and MenuItem
  // look commands up by them.
  for (const TCommand& c : MenuCommands()) EXPECT_TRUE(paths.insert(c.Path).second) << rtl::toUtf8(c.Path);
  std::vector<String> names;
  for (const TCommand& b : ToolCommands()) names.push_back(b.Button);
  std::vector<String> expected;
  // The order is that of the tool bar, not of the numbers: 8 stands before 7 and 5, and 10 and 11
  // do not occur. Nine numbers up to 9 and eighteen from 12 to 29 give the 27 buttons.
  for (int n : {1, 2, 3, 4, 6, 8, 7, 5, 9, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29})
    expected.push_back(u"SpeedButton" + IntToStr(n));
  EXPECT_EQ(names, expected);
  // Commands per menu of the bar.
  std::map<String, int> perMenu;
  // The first part of the path is the menu on the bar, so "Keresés > Iktatás > Állományok > Belső
  // állományok" counts under "Keresés". A new key starts at zero.
  for (const TCommand& c : MenuCommands()) ++perMenu[SplitMenuPath(c.Path).front()];
  const std::map<String, int> expectedPerMenu = {
      {u"Adatbázis karbantartás", 40}, {u"Keresés", 13}, {u"Listázás", 20}, {u"Beállítások", 6},
      {u"Statisztika", 38},            {u"Selejtezés", 7}, {u"Határidő napló", 8}, {u"Címtár", 10},
      {u"Archiválás", 3},              {u"Információ", 3}, {u"Program vége", 1}};
  // Comparing whole maps also catches a menu too many or too few. The expected numbers add up to
  // the 149 commands counted above, so a new command changes both places.
  EXPECT_EQ(perMenu, expectedPerMenu);
}

TEST(CommandTable, ASampleOfHintsAsWritten) {
  // Path and hint are compared character for character, spacing and punctuation included, so
  // changing one of these texts in the table means changing it here too.
  const std::vector<std::pair<String, String>> sample = {
      {u"Adatbázis karbantartás > Törzsadatok > Típus", u"Típus törzs karbantartása !"},
      {u"Adatbázis karbantartás > Törzsadatok > Települések",
       u"Település (irányító szám, település, telefonkörzet) törzs karbantartása !"},
      {u"Adatbázis karbantartás > Törzsadatok > Névnapok", u"Névnap (névnap, dátum) törzs karbantartása !"},
      {u"Adatbázis karbantartás > Törzsadatok > Partner > Összes adat törlése", u"Összes partner adat törlése !"},
      {u"Adatbázis karbantartás > Iktató könyv > Létrehozás", u"Új iktatókönyv létrehozása !"},
      {u"Adatbázis karbantartás > Iktatás > Előiktatás",
       u"Csoportos előiktatás (nagyobb mennyiségű iktatáshoz) !"},
      {u"Adatbázis karbantartás > Iktatás > Csoportos módosítás",
       u"Iktatás adatok csoportos módosítása (nagyobb mennyiségű adatsor módosításához) !"},
      {u"Adatbázis karbantartás > Dokumentum kezelés > Társ. fájl útv. mod.",
       u"Iktatáshoz társított fájlok útvonalának módosítása (az iktatókönyvben) !"},
      {u"Adatbázis karbantartás > Exportálás > Törzsadatok > Partner ügyintéző",
       u"Partner ügyintéző törzs adatainak exportálása !"},
      {u"Adatbázis karbantartás > Helyreállítás", u"Adatállományok helyreállítása !"},
      {u"Keresés > Iktatás > Állományok > Belső állományok",
       u"Iktatás adatok keresése belső adattárban tárolt állományok alapján !"},
      {u"Keresés > Iktató könyv > Azonosító", u"Iktató könyv adatok keresése azonosító alapján !"},
      {u"Listázás > Törzsdatok > Megőrzési idő", u"Megőrzési idő törzs listája !"},
      {u"Listázás > Törzsdatok > Partner ügyintéző > Áttekintés", u"Partner ügyintéző törzs adatainak áttekintése !"},
      {u"Listázás > Iktatás > Listázás > Közép", u"Iktatás adatok közép szintű listája !"},
      {u"Beállítások > Rndezettség > Iktatás", u"Iktatás adatok rendezettségének beállítása !"},
      {u"Beállítások > Szűrés > Törzsadatok > Partner", u"Partner törzs adatsorainak szürése !"},
      {u"Beállítások > Nyomtató", u"Nyomtató beállítása !"},
      {u"Statisztika > Többszörös tárolás > Irattári jel", u"Irattári jel törzs többszörösen tárolt adatai !"},
      {u"Statisztika > Törzsadatok > Partner > Megoszlás > Település",
       u"Partner adatok megoszlása magyarországi település szerint !"},
      {u"Statisztika > Iktatás > Társított fájlok > Megoszlás > Ut. módos. dátuma",
       u"Iktatáshoz társított  fájlok adatainak megoszlása utolsó módosítás dátuma szerint !"},
      {u"Statisztika > Iktatás > Tárolt fájlok > Megoszlás > Fájl méret",
       u"Belső adatállományokban tárolt fájlok adatainak megoszlása méret szerint !"},
      {u"Selejtezés > Jelölés visszavonása", u"Selejtezettként megjelölt iktatásokról a jelölés visszavonása !"},
      {u"Selejtezés > Selejtezési lista > Közép",
       u"Iktató könyvben selejtezettként megjelölt dokumentumok középszintű listája !"},
      {u"Határidő napló > Aktuális feladatok > Lejárt",
       u"Erre az évre bejegyzett, és a mai napig el nem végzett (lejárt) határidők !"},
      {u"Határidő napló > Keresés > Szöveg", u"Napló bejegyzés keresése szöveg szerint !"},
      {u"Címtár > Áttekintés > Normál", u"Cím adatok áttekintése normál eljárással!"},
      {u"Címtár > Irányító számok", u"Irányító számok, települések és telefonkörzetek keresése !"},
      {u"Archiválás > Mentés", u"Mentés készítése az adatállományokról (ZIP tömörítvény) !"},
      {u"Információ > Frissítés", u"Program frissítés keresése (Internet kapcsolat szükséges) !"},
  };
  ASSERT_EQ(sample.size(), 30u);
  for (const auto& [path, hint] : sample) {
    const TCommand* c = FindMenuCommand(path);
    // An assertion that stops the test, because the next line reads through the pointer.
    ASSERT_NE(c, nullptr) << rtl::toUtf8(path);
    EXPECT_EQ(String(c->Hint), hint) << rtl::toUtf8(path);
  }
  std::map<String, String> groups;
  for (const TMenuGroup& g : MenuGroups()) groups[g.Path] = g.Hint;
  // at() throws for a path that no group has. With operator[] a missing group would yield an empty
  // text and pass this comparison, since a top menu's hint is expected to be empty.
  EXPECT_EQ(groups.at(u"Adatbázis karbantartás"), u"");
  EXPECT_EQ(groups.at(u"Statisztika > Iktatás > Tárolt fájlok"),
            u"Információk az iktatásnál belső adatállomáyban tárolt fájlokról !");
  EXPECT_EQ(groups.at(u"Adatbázis karbantartás > Exportálás > Törzsadatok"), u"Törzsadatok exportálása !");
  EXPECT_EQ(groups.at(u"Adatbázis karbantartás > Törzsadatok"), u"Törzsadatok karbantartása !");
}

TEST(CommandTable, ShapesOfHintsChecksAndTargets) {
  const std::set<String> created(CreationList().begin(), CreationList().end());
  for (const TCommand& c : MenuCommands()) {
    const String hint = c.Hint;
    const std::string where = rtl::toUtf8(c.Path);
    // The bar character separates the short from the long hint on tool buttons; a menu hint is one
    // text and must not contain it.
    EXPECT_EQ(hint.find(u'|'), String::npos) << where;
    // Has to stop the test here: back() on an empty string is undefined.
    ASSERT_FALSE(hint.empty()) << where;
    EXPECT_EQ(hint.back(), u'!') << where;
    for (const TCommandCheck& check : c.Checks) {
      // Only these two kinds are held to a table name; the samples further down give the other
      // kinds a null table.
      if (check.Kind == ckRefresh || check.Kind == ckRows) {
        EXPECT_TRUE(TableComponents().count(check.Table)) << where;
      }
      if (check.Kind == ckRows) {
        const String message = check.Message;
        // rfind with position 0 can match only at the start, so this asks whether the message
        // begins with one of the two words.
        EXPECT_EQ(message.rfind(u"Üres", 0) == 0 || message.rfind(u"Nincs", 0) == 0, true) << where;
      }
    }
    // A command is carried out either by the main window, chosen by its Own code, or by opening
    // the class named in Target. The first needs a code other than ocNone, the second a class from
    // the creation list.
    if (c.Action == akOwn) {
      EXPECT_NE(c.Own, ocNone) << where;
    } else {
      EXPECT_TRUE(created.count(c.Target)) << where;
      // The action and the kind of class must agree: akShow goes with a TForm class, the other
      // opening action with a TQuickReport class. TQuickReport237 under akShow would give npos
      // instead of 0 and fail.
      const String prefix = c.Action == akShow ? u"TForm" : u"TQuickReport";
      EXPECT_EQ(String(c.Target).rfind(prefix, 0), 0u) << where;
    }
    // Lists refresh the table they count first.
    if (SplitMenuPath(c.Path).front() == u"Listázás") {
      for (size_t i = 0; i < c.Checks.size(); ++i) {
        if (c.Checks[i].Kind != ckRows) continue;
        // Guards the index below: i is unsigned, so i - 1 at 0 would wrap round to a huge number.
        ASSERT_GT(i, 0u) << where;
        // The refresh must stand directly before the count and name the same table; one placed
        // earlier in the list, with another check between, does not satisfy this.
        EXPECT_EQ(c.Checks[i - 1].Kind, ckRefresh) << where;
        EXPECT_EQ(String(c.Checks[i - 1].Table), String(c.Checks[i].Table)) << where;
      }
    }
    // Statistics read the rows as they are.
    if (SplitMenuPath(c.Path).front() == u"Statisztika") {
      for (const TCommandCheck& check : c.Checks) EXPECT_NE(check.Kind, ckRefresh) << where;
    }
  }
  // Every class the main window opens, counted once (the town finder opens from two commands).
  std::set<String> targets;
  // Only menu commands are walked, so a class opened by nothing but a tool button is not part of
  // the number.
  for (const TCommand& c : MenuCommands())
    if (c.Action != akOwn) targets.insert(c.Target);
  EXPECT_EQ(targets.size(), 136u);
}

TEST(CommandTable, ToolButtonsRepeatTheirMenuCommandsWithTheirDifferences) {
  for (const TCommand& b : ToolCommands()) {
    const String name = b.Button;
    const String hint = b.Hint;
    const String shortHint = GetShortHint(hint);
    // A button's hint is the short text, a bar, then the short text with " !" added, as in
    // "Stornózás|Stornózás !". SpeedButton20 has a long text of its own.
    const String longHint = name == u"SpeedButton20" ? String(u"Iktatás adatok redezettsége !") : shortHint + u" !";
    EXPECT_EQ(hint, shortHint + u"|" + longHint) << rtl::toUtf8(name);
    // This button repeats no menu command: its path is empty, it opens TForm34 directly and has no
    // checks. It has to leave the loop before the lookup by path.
    if (name == u"SpeedButton12") {
      EXPECT_EQ(String(b.Path), u"");
      EXPECT_EQ(String(b.Target), u"TForm34");
      EXPECT_TRUE(b.Checks.empty());
      continue;
    }
    const TCommand* menu = FindMenuCommand(b.Path);
    ASSERT_NE(menu, nullptr) << rtl::toUtf8(name);
    EXPECT_EQ(b.Action, menu->Action);
    EXPECT_EQ(b.Own, menu->Own);
    EXPECT_EQ(String(b.Target), String(menu->Target));
    // Reduces the checks to their kinds in order. Tables and messages are not compared between a
    // button and its menu command.
    auto kinds = [](const TCommand& c) {
      std::vector<int> k;
      for (const TCommandCheck& check : c.Checks) k.push_back(check.Kind);
      return k;
    };
    // Starts from the menu command's checks and applies the known differences, so a check added to
    // a menu command must be added to its button as well.
    std::vector<int> expected = kinds(*menu);
    if (name == u"SpeedButton7") expected.push_back(ckRegistrationsToChange);
    if (name == u"SpeedButton5") {
      expected.push_back(ckRefresh);
      expected.push_back(ckRegistrationsToChange);
    }
    // The refresh goes in just before the last check: a list holding only ckRows becomes
    // ckRefresh, ckRows. The menu command needs at least one check, otherwise end() - 1 is not a
    // valid position.
    if (name == u"SpeedButton22" || name == u"SpeedButton23") expected.insert(expected.end() - 1, ckRefresh);
    EXPECT_EQ(kinds(b), expected) << rtl::toUtf8(name);
  }
  // Positions count from zero in the order of the bar, so at(7) is SpeedButton5 and at(23) is
  // SpeedButton26.
  EXPECT_EQ(String(ToolCommands().at(7).Hint), u"Stornózás|Stornózás !");
  EXPECT_EQ(String(ToolCommands().at(23).Hint), u"Metés készítése|Metés készítése !");
}

TEST(CommandTable, ChecksShowTheirMessagesUnderTheirCaptions) {
  struct Case {
    TCommandCheck Check;
    const char16_t* Message;
    const char16_t* Caption;
  };
  // The first four kinds carry neither table nor message, so their text has to come from the kind
  // alone. A ckRows check brings its own message, which must come back unchanged.
  const Case cases[] = {
      {{ckBook, nullptr, nullptr}, u"Nincs kiválasztva a használni kívánt iktató könyv !!!", u"Figyelem:"},
      {{ckOpenBook, nullptr, nullptr},
       u"A használni kívánt iktató könyv már le van zárva (csak keresni és listázni lehet belőle) !!!",
       u"Eljárás nem hajtható végre:"},
      {{ckRegistrations, nullptr, nullptr}, u"Nincsenek tárolt iktatás adatok !!!", u"Figyelem:"},
      {{ckRegistrationsToChange, nullptr, nullptr}, u"Az iktatóköyvben nincs tárolt iktatás !!!",
       u"Eljárás nem hajtható végre:"},
      {{ckRows, u"tbl_Orsz", u"Üres az ország adattábla !!!"}, u"Üres az ország adattábla !!!", u"Figyelem:"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckMessage(c.Check), c.Message);
    EXPECT_EQ(CheckCaption(c.Check), c.Caption);
  }
}

// Gives each test a new main window and an empty registry, so form commands start out greyed until
// the test registers their classes.
class CommandMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->Initialize();
    CommandTargets().Clear();
    form = std::make_unique<TForm1>();
  }
  // The registry is emptied first, because its actions capture the fixture or a test's locals and
  // must not outlive them. Form1 is cleared before the form is destroyed, so the global is not
  // left pointing at a deleted window.
  void TearDown() override {
    CommandTargets().Clear();
    if (Form1 == form.get()) Form1 = nullptr;
    form.reset();
  }
  // Registers every class of the table as an action that records its name.
  void RegisterRecording() {
    // Each action holds its own copy of the class name. A class that two commands share is
    // registered twice with the same effect, so the order does not matter.
    for (const TCommand& c : MenuCommands())
      if (c.Action != akOwn) CommandTargets().RegisterAction(c.Target, [this, t = String(c.Target)] { opened.push_back(t); });
    // SpeedButton12 opens this class without a menu command, so it is registered separately from
    // the loop.
    CommandTargets().RegisterAction(u"TForm34", [this] { opened.push_back(u"TForm34"); });
  }
  // Answers are set before the step that asks, and messages() keeps what was shown for comparison
  // afterwards.
  ui::ScriptedDialogs dialogs;
  std::unique_ptr<TForm1> form;
  // Class names in the order their actions ran, so tests can compare sequence and repeats as well
  // as membership.
  std::vector<String> opened;
};

TEST_F(CommandMenuTest, TheMenuHoldsEveryCommandAndSubmenuWithItsHint) {
  TMenuItem* root = form->MainMenu1->Items();
  std::vector<String> tops;
  for (int i = 0; i < root->Count(); ++i) tops.push_back(root->Items(i)->Caption());
  const std::vector<String> expected = {u"Adatbázis karbantartás", u"Keresés", u"Listázás", u"Beállítások",
                                        u"Statisztika", u"Selejtezés", u"Határidő napló", u"Címtár",
                                        u"Archiválás", u"Információ", u"Program vége"};
  EXPECT_EQ(tops, expected);
  // The Qt menu bar behind the component must have one action for each of the eleven top items.
  EXPECT_EQ(form->MainMenu1->MenuBar()->actions().size(), 11);
  // Leaves of the tree are the commands.
  int leaves = 0;
  // A std::function, because the lambda calls itself. A failed ASSERT inside it returns only from
  // the current call, so the walk goes on with the other items.
  std::function<void(TMenuItem*)> walk = [&](TMenuItem* item) {
    if (item->Count() == 0) {
      ++leaves;
      const TCommand* c = form->Commands->CommandOf(item);
      ASSERT_NE(c, nullptr) << rtl::toUtf8(item->Caption());
      EXPECT_EQ(item->Hint(), String(c->Hint));
      // Closes the circle: item to command, command to path, and path back to the very same item.
      EXPECT_EQ(form->Commands->MenuItem(c->Path), item);
    }
    for (int i = 0; i < item->Count(); ++i) walk(item->Items(i));
  };
  walk(root);
  // One leaf for each of the 149 menu commands. A submenu left without entries would be taken for
  // a leaf and fail the CommandOf lookup above.
  EXPECT_EQ(leaves, 149);
  // MenuItem also finds a submenu by its path, not only a command.
  TMenuItem* search = form->Commands->MenuItem(u"Keresés > Iktatás > Állományok");
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(search->Hint(), u"Iktatás adatok keresése állományok alapján !");
  EXPECT_EQ(search->Parent()->Caption(), u"Iktatás");
  EXPECT_EQ(search->Parent()->Items(0)->Caption(), u"Iktatási szám");
  // The tool bar: 27 buttons and the separators between their groups.
  int buttons = 0;
  int separators = 0;
  // The conditional chooses which of the two counters is incremented, so each action of the bar
  // counts exactly once.
  for (QAction* a : form->ToolBar2->Bar()->actions()) (a->isSeparator() ? separators : buttons)++;
  EXPECT_EQ(buttons, 27);
  EXPECT_EQ(separators, 11);
  ASSERT_NE(form->SpeedButton29, nullptr);
  // The Qt tool tip holds only the part before the bar character; Hint, checked next on another
  // button, keeps both halves.
  EXPECT_EQ(form->SpeedButton29->ToolButton()->toolTip(), QString::fromUtf8("Program vége"));
  EXPECT_EQ(form->SpeedButton12->Hint(), u"Törzsadatok karbantartása|Törzsadatok karbantartása !");
}

TEST_F(CommandMenuTest, CommandsStayGreyedUntilTheirFormIsRegistered) {
  const TCommand& about = *FindMenuCommand(u"Információ > Névjegy");
  TMenuItem* item = form->Commands->MenuItem(about.Path);
  EXPECT_FALSE(item->Enabled());
  // The Qt action is checked apart from the item, since it is what the user clicks; both must
  // agree.
  EXPECT_FALSE(item->Action()->isEnabled());
  EXPECT_EQ(item->Hint(), u"Program bemutatkozása !");
  // Triggered while greyed (from code as well): nothing runs.
  item->Click();
  form->Commands->Run(about);
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(dialogs.messages().empty());
  // Registering the class is enough to enable an item that already exists; the menu is not built
  // again.
  CommandTargets().RegisterAction(u"TForm3", [this] { opened.push_back(u"TForm3"); });
  EXPECT_TRUE(item->Enabled());
  item->Action()->trigger();
  EXPECT_EQ(opened, std::vector<String>{u"TForm3"});
  // The reverse works too: taking the class out of the registry greys the same item again.
  CommandTargets().Unregister(u"TForm3");
  EXPECT_FALSE(item->Enabled());
  // The main window's own commands are there from the start; the update request is not.
  EXPECT_TRUE(form->Commands->MenuItem(u"Beállítások > Nyomtató")->Enabled());
  EXPECT_TRUE(form->Commands->MenuItem(u"Program vége > Befejezés")->Enabled());
  EXPECT_TRUE(form->SpeedButton28->Enabled());
  EXPECT_FALSE(form->Commands->MenuItem(u"Információ > Frissítés")->Enabled());
  // The deadline views need the list of current tasks.
  EXPECT_FALSE(form->SpeedButton24->Enabled());
  EXPECT_FALSE(form->Commands->MenuItem(u"Határidő napló > Aktuális feladatok > Ma")->Enabled());
}

TEST_F(CommandMenuTest, EveryCommandWithoutChecksOpensItsClassThroughTheRegistry) {
  RegisterRecording();
  std::vector<String> expected;
  for (const TCommand& c : MenuCommands()) {
    // With every class registered, only the update request and the five deadline commands may
    // still be greyed; each of the others must be enabled.
    EXPECT_TRUE(form->Commands->MenuItem(c.Path)->Enabled() || c.Own == ocUpdateRequest || c.Own == ocDeadlineToday ||
                c.Own == ocDeadlineWeek || c.Own == ocDeadlineMonth || c.Own == ocDeadlineYear ||
                c.Own == ocDeadlineOverdue)
        << rtl::toUtf8(c.Path);
    // Commands with checks are left out, because a check may need tables and this fixture sets up
    // no data module.
    if (c.Action == akOwn || !c.Checks.empty()) continue;
    form->Commands->MenuItem(c.Path)->Action()->trigger();
    expected.push_back(c.Target);
  }
  // Compares the whole sequence, so a command that opens the wrong class, opens twice or does
  // nothing fails here.
  EXPECT_EQ(opened, expected);
  EXPECT_EQ(opened.size(), 21u);
  EXPECT_TRUE(dialogs.messages().empty());
  opened.clear();
  form->SpeedButton12->Click();
  EXPECT_EQ(opened, std::vector<String>{u"TForm34"});
}

TEST_F(CommandMenuTest, TheTownFinderGetsItsSearchCaptionAndItsOwnOneBack) {
  TForm finder(nullptr, u"Form240", u" Irányítószám kereső:");
  std::vector<String> captions;
  // The registry is given a function that hands out the existing form, so finder must stay alive
  // until the last Run of this test.
  CommandTargets().RegisterForm(u"TForm240", [&finder] { return &finder; });
  // Stands in for the user: it notes the caption while the form is showing and sets a modal result
  // so that the showing ends.
  dialogs.onModal(u"Form240", [&](TForm& f) {
    captions.push_back(f.Caption());
    f.SetModalResult(mrOk);
  });
  dialogs.onModal(u"Form240", [&](TForm& f) {
    captions.push_back(f.Caption());
    f.SetModalResult(mrOk);
  });
  form->Commands->Run(*FindMenuCommand(u"Címtár > Irányító számok"));
  // After the modal showing the form must carry its own caption, leading space included.
  EXPECT_EQ(finder.Caption(), u" Irányítószám kereső:");
  // The search command counts the towns first: with no table component it cannot.
  EXPECT_THROW(form->Commands->Run(*FindMenuCommand(u"Keresés > Törzsadatok > Település")), Exception);
  // One entry, although two handlers were given: the search command threw before the form was
  // shown.
  EXPECT_EQ(captions, std::vector<String>{u" Irányítószám kereső:"});
}

TEST_F(CommandMenuTest, ExitAsksAndNoClearsTheNotice) {
  dialogs.answer(mrNo);
  form->SpeedButton29->Click();
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0].Text, u"Biztosan befejezi a program használatát ?");
  EXPECT_EQ(dialogs.messages()[0].Caption, u"Figyelem:");
  // After No the first panel is empty; after Yes, in the next test, it keeps the notice about
  // ending the program.
  EXPECT_EQ(form->StatusBar1->Panels(0).Text(), u"");
  EXPECT_FALSE(Application->Terminated());
}

TEST_F(CommandMenuTest, ExitAnsweredYesTerminatesTheApplication) {
  // Terminating ends the application for good, so the answer Yes is given in a child process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child works on its own copy of the window and the application. Failed expectations there
  // would not reach the parent's test run, so it gathers its results in booleans and reports them
  // through the exit code. Leaving with _exit keeps it from returning into the test runner and
  // from running the exit handlers copied from the parent.
  if (child == 0) {
    dialogs.answer(mrYes);
    form->Commands->MenuItem(u"Program vége > Befejezés")->Action()->trigger();
    const bool asked = dialogs.messages().size() == 1 &&
                       dialogs.messages()[0].Text == u"Biztosan befejezi a program használatát ?";
    const bool notice = form->StatusBar1->Panels(0).Text() == u"Program használatának befejezése !";
    ::_exit(asked && notice && Application->Terminated() ? 0 : 1);
  }
  int status = 0;
  // waitpid returns the child's id on success and -1 on an error, in which case status would say
  // nothing.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit code is meaningful only after a normal exit; a child killed by a signal fails here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent's application must still be running for the tests that follow.
  EXPECT_FALSE(Application->Terminated());
}

}  // namespace
