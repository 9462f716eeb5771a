// The main window's commands over real tables of a database folder: the checks' cases (no
// book, a closed book, an empty book, the tool button that differs), the disposal list and
// the name-day commands with the filter state restored, the deadline views for fixed
// todays, delete-all (also while another workstation holds the table's read lock), the user
// manual and printer set-up. A registry records what the commands open.

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/AppSchema.h"
#include "app/shell/CommandTable.h"
#include "app/shell/Unit1.h"
#include "app/shell/Unit75.h"
#include "engine/client/VuvDataSet.h"
#include "platform/db/DbError.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/shell/Launcher.h"
#include "platform/ui/Dialogs.h"
#include "tests/app/shell/DataModuleFixture.h"
#include "tests/engine/tables/HelperProcess.h"
#include "tests/support/QtTestPlatform.h"
#include "tests/support/TestWorkDir.h"

namespace {

namespace fs = std::filesystem;
using client::TVuvTable;

// Runs the main window's commands on real tables and judges them by the messages shown, the
// classes opened and the state the tables are left in. The fixture opens the data module, creates
// the book tables, builds TForm1 and puts recording actions in the global CommandTargets()
// registry in place of real windows. A test queues its dialog answers first, then runs a command
// by menu path or button, then reads the message list. The deadline tests add a real list form and
// a fixed date. This constant exists for its initializer, which chooses the Qt platform during
// static initialization.
const bool kQtPlatform = testsupport::chooseQtPlatform();

// The tables of a small registry book for the data module's four registration components.
const std::map<String, String> kBook = {
    {u"tbl_Ikt", u"Konyv_Ikt"}, {u"tbl_Ikt_All", u"Konyv_Ikt_all"}, {u"tbl_Ikt_Ball", u"Konyv_Ikt_ball"},
    {u"tbl_Ikt_Tet", u"Konyv_Ikt_tet"}};

class MainCommandsTest : public ::testing::Test {
 protected:
  // The order matters: the book tables are created through the database named VuvDatabase1, which
  // the module has to open first, and the form is built when the module's tables exist.
  void SetUp() override {
    Application->Initialize();
    // The registry is global, so whatever an earlier test registered is dropped before this one
    // adds its own.
    CommandTargets().Clear();
    folder = testsupport::testDir("commands");
    module = std::make_unique<apptest::ScopedDataModule>(folder);
    for (const auto& [component, name] : kBook) {
      makeBookTable(name, component == u"tbl_Ikt");
      // Names the table but leaves it closed. This is the state of having no book chosen, until
      // chooseBook opens the four components.
      table(component).SetTableName(name);
    }
    form = std::make_unique<TForm1>();
    // Every class the commands open records its name.
    for (const TCommand& c : MenuCommands())
      if (c.Action != akOwn) CommandTargets().RegisterAction(c.Target, [this, t = String(c.Target)] { opened.push_back(t); });
    CommandTargets().RegisterAction(u"TForm34", [this] { opened.push_back(u"TForm34"); });
  }
  // The registered closures hold this fixture's pointer, so they go first. The form is destroyed
  // before the module whose tables it works on, and the global Form1 is cleared only if it still
  // points to this form.
  void TearDown() override {
    CommandTargets().Clear();
    if (Form1 == form.get()) Form1 = nullptr;
    Application->OnException = nullptr;
    form.reset();
    module.reset();
  }

  // Another table component on one of the module's tables (as another workstation's).
  TVuvTable* component_(const String& Component, const String& Table) {
    // The module is passed as owner, so the tests do not delete the component themselves. It
    // shares the database but has its own cursor and its own view of the row count.
    auto* t = new TVuvTable(&**module);
    t->SetName(Component);
    t->SetDatabaseName(u"VuvDatabase1");
    t->SetTableName(Table);
    return t;
  }
  // Component must name a table of the module: the result of the cast is dereferenced unchecked.
  TVuvTable& table(const String& Component) { return *dynamic_cast<TVuvTable*>((**module).FindComponent(Component)); }

  // Builds one table through a temporary component that belongs to no module. Registrations adds
  // the SVE flag, which only the main table of the book has and which the disposal lists filter
  // on.
  void makeBookTable(const String& Name, bool Registrations) {
    TVuvTable t(nullptr);
    t.SetDatabaseName(u"VuvDatabase1");
    t.SetTableName(Name);
    t.FieldDefsVuv().Clear();
    t.FieldDefsVuv().Add(u"ISZ", client::dtString, 27);
    if (Registrations) t.FieldDefsVuv().Add(u"SVE", client::dtBoolean, 0);
    t.CreateTable();
    t.Open();
    // The module's four registration components name ISZ as their index, so it has to exist before
    // they open the table. The table is opened just for this and closed again.
    t.AddIndex(u"ISZ", u"ISZ", TIndexOptions());
    t.Close();
  }
  // A book counts as chosen when its tables are open, and v_iktklez says whether it is closed to
  // changes. The map's key order opens tbl_Ikt before its three detail tables.
  void chooseBook(bool Closed) {
    for (const auto& [component, name] : kBook) table(component).Open();
    form->v_iktklez = Closed;
  }
  // Needs a chosen book, since it appends to the open tbl_Ikt. An active filter stays in force and
  // may hide the new row from later counts.
  void addRegistration(const String& Number, bool Disposed) {
    TVuvTable& t = table(u"tbl_Ikt");
    t.Append();
    t.FieldByName(u"ISZ")->SetAsString(Number);
    t.FieldByName(u"SVE")->SetAsBoolean(Disposed);
    t.Post();
  }
  void append(const String& Component, std::vector<std::pair<String, String>> Values) {
    TVuvTable& t = table(Component);
    t.Append();
    for (const auto& [field, value] : Values) t.FieldByName(field)->SetAsString(value);
    t.Post();
  }
  void run(const String& Path) {
    const TCommand* c = FindMenuCommand(Path);
    // A fatal check leaves run() but not the calling test. It keeps a mistyped path from being
    // dereferenced as null.
    ASSERT_NE(c, nullptr) << rtl::toUtf8(Path);
    form->Commands->Run(*c);
  }
  const TCommand& button(const String& Name) {
    for (const TCommand& b : ToolCommands())
      if (Name == b.Button) return b;
    // The function returns a reference, so it has no way to report a missing button other than by
    // throwing.
    throw Exception(u"no button " + Name);
  }
  // The one message shown since the last call, as "caption|text".
  String lastMessage() {
    // Compares the total with the count at the last call. With seen at 3 and 5 messages in the
    // list it returns the fifth and sets seen to 5, so the fourth is never reported; with no new
    // message it returns "(none)".
    if (dialogs.messages().size() <= seen) return u"(none)";
    const auto& m = dialogs.messages().back();
    seen = dialogs.messages().size();
    return m.Caption + u"|" + m.Text;
  }

  // Declared first so that it is destroyed last, after the form and the module.
  ui::ScriptedDialogs dialogs;
  fs::path folder;
  std::unique_ptr<apptest::ScopedDataModule> module;
  std::unique_ptr<TForm1> form;
  // Grows with each recorded opening and is not emptied by the helpers, so a test that checks
  // several commands clears it between them.
  std::vector<String> opened;
  size_t seen = 0;
};

bool has(const TCommand& c, TCheckKind Kind) {
  for (const TCommandCheck& check : c.Checks)
    if (check.Kind == Kind) return true;
  return false;
}

TEST_F(MainCommandsTest, WithoutABookEveryBookCommandRefusesAndOpensNothing) {
  int refused = 0;
  std::vector<const TCommand*> commands;
  for (const TCommand& c : MenuCommands()) commands.push_back(&c);
  for (const TCommand& b : ToolCommands()) commands.push_back(&b);
  for (const TCommand* c : commands) {
    // Disposal lists carry a check kind of their own instead of ckBook, yet they must refuse with
    // the same message when no book is chosen.
    if (!has(*c, ckBook) && !has(*c, ckDisposalList)) continue;
    const size_t before = dialogs.messages().size();
    form->Commands->Run(*c);
    ASSERT_EQ(dialogs.messages().size(), before + 1) << rtl::toUtf8(c->Path);
    EXPECT_EQ(lastMessage(), u"Figyelem:|Nincs kiválasztva a használni kívánt iktató könyv !!!")
        << rtl::toUtf8(c->Path);
    ++refused;
  }
  // The 47 menu commands are the 44 that carry ckBook, counted again in the closed-book test
  // below, and the three disposal lists.
  EXPECT_EQ(refused, 47 + 16);  // menu commands (three of them disposal lists) and tool buttons
  EXPECT_TRUE(opened.empty());
}

TEST_F(MainCommandsTest, AClosedBookRefusesChangesWhileSearchesListsAndStatisticsWork) {
  chooseBook(true);
  // With one row stored, the commands that need registrations pass that check too, so a refusal
  // here can come only from the closed book.
  addRegistration(u"1/2024", false);
  int refused = 0;
  int passed = 0;
  for (const TCommand& c : MenuCommands()) {
    if (!has(c, ckBook)) continue;
    opened.clear();
    const size_t before = dialogs.messages().size();
    form->Commands->Run(c);
    if (has(c, ckOpenBook)) {
      ASSERT_EQ(dialogs.messages().size(), before + 1) << rtl::toUtf8(c.Path);
      EXPECT_EQ(lastMessage(),
                u"Eljárás nem hajtható végre:|A használni kívánt iktató könyv már le van zárva (csak keresni és "
                u"listázni lehet belőle) !!!");
      EXPECT_TRUE(opened.empty());
      ++refused;
    } else {
      EXPECT_EQ(dialogs.messages().size(), before) << rtl::toUtf8(c.Path);
      // Comparing with a list of one element also catches a command that opens its class twice or
      // opens another one besides.
      EXPECT_EQ(opened, std::vector<String>{c.Target}) << rtl::toUtf8(c.Path);
      ++passed;
    }
  }
  // 9 and 35 make up the 44 menu commands with a ckBook check. A command added to the menu with
  // that check changes one of these counts.
  EXPECT_EQ(refused, 9);
  EXPECT_EQ(passed, 35);
}

TEST_F(MainCommandsTest, AnEmptyBookRefusesChangesAndListsButTheMenuCancellationPasses) {
  chooseBook(false);
  struct Case {
    const char16_t* Command;  // a menu path, or a tool button's name
    const char16_t* Message;  // "caption|text", or nullptr when the class opens
    // Exactly one of Message and Opens is set in each case, and the loop picks its expectations by
    // Message.
    const char16_t* Opens;
  };
  const Case cases[] = {
      {u"Adatbázis karbantartás > Iktatás > Módosítás",
       u"Eljárás nem hajtható végre:|Az iktatóköyvben nincs tárolt iktatás !!!", nullptr},
      {u"Listázás > Iktatás > Listázás > Teljes", u"Figyelem:|Nincsenek tárolt iktatás adatok !!!", nullptr},
      {u"Listázás > Iktatás > Áttekintés", u"Figyelem:|Nincsenek tárolt iktatás adatok !!!", nullptr},
      {u"Statisztika > Iktatás > Iktatás adatok > Megoszlás > Partner",
       u"Figyelem:|Nincsenek tárolt iktatás adatok !!!", nullptr},
      {u"Selejtezés > Végrehajtás > Automata",
       u"Eljárás nem hajtható végre:|Az iktatóköyvben nincs tárolt iktatás !!!", nullptr},
      {u"Adatbázis karbantartás > Iktatás > Stornó", nullptr, u"TForm36"},
      {u"Adatbázis karbantartás > Iktatás > Csoportos módosítás", nullptr, u"TForm152"},
      {u"SpeedButton5", u"Eljárás nem hajtható végre:|Az iktatóköyvben nincs tárolt iktatás !!!", nullptr},
      {u"SpeedButton7", u"Eljárás nem hajtható végre:|Az iktatóköyvben nincs tárolt iktatás !!!", nullptr},
      {u"SpeedButton4", nullptr, u"TForm33"},
  };
  for (const Case& c : cases) {
    opened.clear();
    const String name = c.Command;
    // rfind with position 0 tests for a prefix: "SpeedButton5" gives 0 and is looked up as a tool
    // button, while a menu path gives npos and goes through run().
    if (name.rfind(u"SpeedButton", 0) == 0)
      form->Commands->Run(button(name));
    else
      run(name);
    if (c.Message != nullptr) {
      EXPECT_EQ(lastMessage(), c.Message) << rtl::toUtf8(name);
      EXPECT_TRUE(opened.empty()) << rtl::toUtf8(name);
    } else {
      EXPECT_EQ(lastMessage(), u"(none)") << rtl::toUtf8(name);
      EXPECT_EQ(opened, std::vector<String>{c.Opens}) << rtl::toUtf8(name);
    }
  }
}

TEST_F(MainCommandsTest, RowChecksCountRowsOtherComponentsWroteAfterTheRefresh) {
  // Another component (as another workstation) adds a book after this one was read.
  TVuvTable& books = table(u"tbl_Iktkonyv");
  // A second component on the same table stands for another workstation: it writes the row without
  // the module's tbl_Iktkonyv being told.
  TVuvTable* other = component_(u"other", u"Iktkonyv");
  other->Open();
  other->Append();
  other->FieldByName(u"AZ")->SetAsString(u"2024");
  other->Post();
  run(u"Adatbázis karbantartás > Iktató könyv > Választás");
  EXPECT_EQ(opened, std::vector<String>{u"TForm29"});
  // The module's own component now counts the row, so the check refreshed it before counting. A
  // check on the old count would have refused.
  EXPECT_EQ(books.RecordCount(), 1);
  other->First();
  // The same in the other direction: the row read a moment ago is gone, and the button must refuse
  // although the last count was 1.
  other->Delete();
  opened.clear();
  form->Commands->Run(button(u"SpeedButton3"));
  EXPECT_EQ(lastMessage(), u"Figyelem:|Nincs létrehozott iktatókönyv !!!");
  EXPECT_TRUE(opened.empty());
  run(u"Listázás > Törzsdatok > Típus");
  EXPECT_EQ(lastMessage(), u"Figyelem:|Üres a típus törzs adattábla !!!");
}

TEST_F(MainCommandsTest, TheDisposalListNarrowsToDisposedRowsAndPutsTheFilterBack) {
  // Without a book: its message, the filter untouched.
  TVuvTable& ikt = table(u"tbl_Ikt");
  // Sets the filter text without switching it on, so the refusal must leave both the text and the
  // flag as they are.
  ikt.SetFilter(u"ISZ <> ''");
  run(u"Selejtezés > Selejtezési lista > Egyszerű");
  EXPECT_EQ(lastMessage(), u"Figyelem:|Nincs kiválasztva a használni kívánt iktató könyv !!!");
  EXPECT_EQ(ikt.Filter(), u"ISZ <> ''");
  EXPECT_FALSE(ikt.Filtered());
  chooseBook(false);
  addRegistration(u"1/2024", false);
  addRegistration(u"2/2024", false);
  ikt.SetFilter(u"ISZ = '2/2024'");
  ikt.SetFiltered(true);
  // One of the two rows matches, which proves that the filter is in force and gives a count to
  // compare with after the command.
  ASSERT_EQ(ikt.RecordCount(), 1);
  // None disposed: the message, the previous filter in force again.
  run(u"Selejtezés > Selejtezési lista > Közép");
  EXPECT_EQ(lastMessage(), u"Figyelem:|Nincsenek selejtezettként megjelölt iktatás adatok !!!");
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(ikt.Filter(), u"ISZ = '2/2024'");
  EXPECT_TRUE(ikt.Filtered());
  EXPECT_EQ(ikt.RecordCount(), 1);
  // One disposed: the report sees only that row, and the filter comes back afterwards.
  ikt.SetFiltered(false);
  addRegistration(u"3/2024", true);
  ikt.SetFiltered(true);
  int rowsSeen = -1;
  String filterSeen;
  // Replaces the recording action from SetUp and looks at the table while the report is open, the
  // only moment when the command's own filter can be seen.
  CommandTargets().RegisterAction(u"TQuickReport148", [&] {
    rowsSeen = ikt.RecordCount();
    filterSeen = ikt.Filter();
  });
  run(u"Selejtezés > Selejtezési lista > Teljes");
  EXPECT_EQ(lastMessage(), u"(none)");
  // Of the three rows only 3/2024 has SVE set. The earlier filter on 2/2024 has to be replaced and
  // not combined with it, or the report would see no row.
  EXPECT_EQ(rowsSeen, 1);
  EXPECT_EQ(filterSeen, u"SVE = True");
  EXPECT_EQ(ikt.Filter(), u"ISZ = '2/2024'");
  EXPECT_TRUE(ikt.Filtered());
  // A failing report still leaves the filter as it was.
  CommandTargets().RegisterAction(u"TQuickReport146", [] { throw EDatabaseError(u"report failed"); });
  // The exception passes through to the caller, so the filter must be restored on that path as
  // well as on a normal return.
  EXPECT_THROW(run(u"Selejtezés > Selejtezési lista > Egyszerű"), EDatabaseError);
  EXPECT_EQ(ikt.Filter(), u"ISZ = '2/2024'");
  EXPECT_TRUE(ikt.Filtered());
}

TEST_F(MainCommandsTest, NameDayCommandsSeeEveryNameDayAndPutTheFilterFlagBack) {
  TVuvTable& days = table(u"tbl_Nevnap");
  days.SetFilter(u"NEV = 'Anna'");
  days.SetFiltered(true);
  // Empty table: the finder's message, the flag back on.
  run(u"Keresés > Törzsadatok > Névnap");
  EXPECT_EQ(lastMessage(), u"Figyelem:|Üres a névnap adattábla !!!");
  EXPECT_TRUE(days.Filtered());
  // Both days are added with the filter off, because Fruzsina's row would be hidden by the filter
  // on Anna.
  days.SetFiltered(false);
  append(u"tbl_Nevnap", {{u"DAT", u"07.26"}, {u"NEV", u"Anna"}});
  append(u"tbl_Nevnap", {{u"DAT", u"01.01"}, {u"NEV", u"Fruzsina"}});
  days.SetFiltered(true);
  ASSERT_EQ(days.RecordCount(), 1);
  std::vector<int> counts;
  std::vector<bool> flags;
  for (const char16_t* target : {u"TForm17", u"TForm47"})
    CommandTargets().RegisterAction(target, [&] {
      counts.push_back(days.RecordCount());
      flags.push_back(days.Filtered());
    });
  run(u"Adatbázis karbantartás > Törzsadatok > Névnapok");
  run(u"Keresés > Törzsadatok > Névnap");
  // Both windows see 2 rows where the filter shows 1. The commands switch only the flag, so the
  // filter text survives and the count is 1 again afterwards.
  EXPECT_EQ(counts, (std::vector<int>{2, 2}));
  EXPECT_EQ(flags, (std::vector<bool>{false, false}));
  EXPECT_TRUE(days.Filtered());
  EXPECT_EQ(days.Filter(), u"NEV = 'Anna'");
  EXPECT_EQ(days.RecordCount(), 1);
}

// A date value of the calendar day.
TDateTime day(int Year, int Month, int Day) { return EncodeDate(Year, Month, Day); }

// The filter is computed from its two arguments alone, so no fixture or table is needed. The week
// ends on Sunday: from Monday 11 March 2024 it runs to the 17th, and from Sunday the 10th it is
// that one day.
TEST(DeadlineFilters, ComputedFromTheDateWhateverTheLocaleShows) {
  struct Case {
    TDateTime Today;
    TOwnCommand View;
    const char16_t* Filter;
  };
  // The dates are compared as texts, which works because year, month and day stand in that order
  // with leading zeros. Periods start today and not at the start of the week, month or year; the
  // overdue view runs from 1 January up to and including today.
  const Case cases[] = {
      // A Sunday: the week is today alone.
      {day(2024, 3, 10), ocDeadlineToday, u"\"DAT\"='2024.03.10' and OK<>'true'"},
      {day(2024, 3, 10), ocDeadlineWeek, u"\"DAT\">='2024.03.10' and \"DAT\"<='2024.03.10' and OK<>'true'"},
      {day(2024, 3, 11), ocDeadlineWeek, u"\"DAT\">='2024.03.11' and \"DAT\"<='2024.03.17' and OK<>'true'"},
      // 31 January: the month is today alone; the week runs into February.
      {day(2024, 1, 31), ocDeadlineMonth, u"\"DAT\">='2024.01.31' and \"DAT\"<='2024.01.31' and OK<>'true'"},
      {day(2024, 1, 31), ocDeadlineWeek, u"\"DAT\">='2024.01.31' and \"DAT\"<='2024.02.04' and OK<>'true'"},
      // 28 February of a leap year: the month ends on the 29th.
      {day(2024, 2, 28), ocDeadlineMonth, u"\"DAT\">='2024.02.28' and \"DAT\"<='2024.02.29' and OK<>'true'"},
      {day(2023, 2, 28), ocDeadlineMonth, u"\"DAT\">='2023.02.28' and \"DAT\"<='2023.02.28' and OK<>'true'"},
      {day(2024, 2, 28), ocDeadlineYear, u"\"DAT\">='2024.02.28' and \"DAT\"<='2024.12.31' and OK<>'true'"},
      {day(2024, 2, 28), ocDeadlineOverdue, u"\"DAT\">='2024.01.01' and \"DAT\"<='2024.02.28' and OK<>'true'"},
      // 31 December: the year is today alone; the week runs into the next year.
      {day(2024, 12, 31), ocDeadlineYear, u"\"DAT\">='2024.12.31' and \"DAT\"<='2024.12.31' and OK<>'true'"},
      {day(2024, 12, 31), ocDeadlineWeek, u"\"DAT\">='2024.12.31' and \"DAT\"<='2025.01.05' and OK<>'true'"},
      {day(2024, 12, 31), ocDeadlineMonth, u"\"DAT\">='2024.12.31' and \"DAT\"<='2024.12.31' and OK<>'true'"},
      {day(2024, 12, 31) + 0.75, ocDeadlineToday, u"\"DAT\"='2024.12.31' and OK<>'true'"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TMainCommands::DeadlineFilter(c.View, c.Today), c.Filter) << rtl::toUtf8(c.Filter);
}

// Adds the real list form to the fixture, so the views run up to the modal window and its labels
// can be read.
class DeadlineViewTest : public MainCommandsTest {
 protected:
  void SetUp() override {
    MainCommandsTest::SetUp();
    list = std::make_unique<TForm75>();
    label = list->Label1;
    // Has to follow the base SetUp, which clears the registry and fills it with recording actions.
    // The form is lent to the command and used again for each view.
    CommandTargets().RegisterForm(u"TForm75", [this] { return list.get(); });
  }
  // The registration hands out the list form's pointer, so it is removed before the form is
  // destroyed, and the base class takes down the module last.
  void TearDown() override {
    CommandTargets().Clear();
    list.reset();
    MainCommandsTest::TearDown();
  }
  // The date is stored as text in the form YYYY.MM.DD, the form the deadline filters compare with.
  void entry(const String& Date, bool Done) {
    TVuvTable& t = table(u"tbl_HInaplo");
    t.Append();
    t.FieldByName(u"DAT")->SetAsString(Date);
    t.FieldByName(u"SZOV")->SetAsString(u"feladat " + Date);
    t.FieldByName(u"OK")->SetAsBoolean(Done);
    t.Post();
  }
  // Answers the next list of current tasks with its label and the journal's row count.
  void expectList() {
    // Has to be called before the command, which does not return until its modal window closes.
    // The handler reads the labels while the window is up and then closes it with mrOk.
    dialogs.onModal(u"Form75", [this](TForm& f) {
      // The list's title and the count it shows.
      shown.push_back(label->Caption() + u"|" + list->Label2->Caption());
      f.SetModalResult(mrOk);
    });
  }
  std::unique_ptr<TForm75> list;
  // Points into list and is not owned, so it is valid only as long as that form lives.
  TLabel* label = nullptr;
  std::vector<String> shown;
};

TEST_F(DeadlineViewTest, EachViewListsItsOpenEntriesAndPutsTheJournalsFilterBack) {
  for (const char16_t* date : {u"2023.12.31", u"2024.01.01", u"2024.02.28", u"2024.02.29", u"2024.03.03",
                               u"2024.03.04", u"2024.12.31"})
    entry(date, false);
  entry(u"2024.02.28", true);  // done: in no view
  entry(u"2024.01.02", true);
  TVuvTable& journal = table(u"tbl_HInaplo");
  journal.SetFilter(u"ISZ = 'x'");
  // Fixes today at 28 February 2024 with a time of day. The week then holds 02.28, 02.29 and
  // 03.03, the month the first two of these, the year five entries from 02.28 to 12.31, and the
  // overdue view 01.01 and 02.28.
  rtl::NowOverride today(day(2024, 2, 28) + 0.4);  // a Wednesday
  struct Case {
    const char16_t* Path;
    const char16_t* Shown;
  };
  const Case cases[] = {
      {u"Határidő napló > Aktuális feladatok > Ma", u"Mai napra szóló határidő napló bejegyzések száma|1"},
      {u"Határidő napló > Aktuális feladatok > Héten", u"Erre a hétre szóló határidő napló bejegyzések száma|3"},
      {u"Határidő napló > Aktuális feladatok > Hónapban",
       u"Erre a hónapra szóló határidő napló bejegyzések száma|2"},
      {u"Határidő napló > Aktuális feladatok > Évben", u"Erre az évre szóló határidő napló bejegyzések száma|5"},
      {u"Határidő napló > Aktuális feladatok > Lejárt", u"Lejárt határidő napló bejegyzések száma|2"},
  };
  for (const Case& c : cases) {
    expectList();
    run(c.Path);
    // Fatal because shown[0] is read next. It also proves that the window came up exactly once for
    // the view.
    ASSERT_EQ(shown.size(), 1u) << rtl::toUtf8(c.Path);
    EXPECT_EQ(shown[0], c.Shown);
    shown.clear();
    EXPECT_EQ(journal.Filter(), u"ISZ = 'x'");
    EXPECT_FALSE(journal.Filtered());
  }
  EXPECT_EQ(lastMessage(), u"(none)");
  // The tool button is the today view.
  expectList();
  form->Commands->Run(button(u"SpeedButton24"));
  EXPECT_EQ(shown, std::vector<String>{u"Mai napra szóló határidő napló bejegyzések száma|1"});
  // Seven open entries and two done ones: with the views' filter gone and the journal's own
  // switched off, all are counted again.
  EXPECT_EQ(journal.RecordCount(), 9);
}

TEST_F(DeadlineViewTest, AnotherShortDateFormatChangesNothing) {
  // A workstation whose short date reads "dd/MM/yyyy": the journal's date texts stay
  // "YYYY.MM.DD" and the views still find their entries.
  TFormatSettings& settings = FormatSettings();
  // A copy, while settings refers to the live global object. The copy is put back before the
  // results are checked, so other tests get the usual formats.
  const TFormatSettings saved = settings;
  settings.ShortDateFormat = u"dd/MM/yyyy";
  settings.DateSeparator = u'/';
  entry(u"2024.01.31", false);
  entry(u"2024.01.01", false);
  {
    rtl::NowOverride today(day(2024, 1, 31));
    // Shows that the foreign format is really in force, without which the two views below would
    // prove nothing.
    EXPECT_EQ(DateToStr(Date()), u"31/01/2024");
    expectList();
    run(u"Határidő napló > Aktuális feladatok > Hónapban");
    expectList();
    run(u"Határidő napló > Aktuális feladatok > Lejárt");
  }
  settings = saved;
  // On 31 January the month view covers that day alone and finds 1 entry. The overdue view covers
  // 01.01 to 01.31 and finds both.
  EXPECT_EQ(shown, (std::vector<String>{u"Erre a hónapra szóló határidő napló bejegyzések száma|1",
                                        u"Lejárt határidő napló bejegyzések száma|2"}));
  EXPECT_EQ(lastMessage(), u"(none)");
}

TEST_F(DeadlineViewTest, NoOpenEntryShowsTheViewsMessage) {
  // The one entry for today is done and the open one is dated yesterday, so the four views that
  // start today find nothing.
  entry(u"2024.06.15", true);
  entry(u"2024.06.14", false);
  TVuvTable& journal = table(u"tbl_HInaplo");
  journal.SetFilter(u"OK = True");
  // A filter already in force, showing just the done entry. It must be back after the refusals
  // too, which the count of 1 confirms.
  journal.SetFiltered(true);
  rtl::NowOverride today(day(2024, 6, 15));
  run(u"Határidő napló > Aktuális feladatok > Ma");
  EXPECT_EQ(lastMessage(), u"Figyelem:|Mai napra nincs a határidő naplóba bejegyzett és el nem végzett feladat !!!");
  run(u"Határidő napló > Aktuális feladatok > Héten");
  EXPECT_EQ(lastMessage(), u"Figyelem:|Erre a hétre nincs a határidő naplóba bejegyzett és el nem végzett feladat !!!");
  run(u"Határidő napló > Aktuális feladatok > Hónapban");
  EXPECT_EQ(lastMessage(),
            u"Figyelem:|Erre a hónapra nincs a határidő naplóba bejegyzett és el nem végzett feladat !!!");
  run(u"Határidő napló > Aktuális feladatok > Évben");
  EXPECT_EQ(lastMessage(), u"Figyelem:|Erre az évre nincs a határidő naplóba bejegyzett és el nem végzett feladat !!!");
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(journal.Filter(), u"OK = True");
  EXPECT_TRUE(journal.Filtered());
  EXPECT_EQ(journal.RecordCount(), 1);
  // The overdue view has the entry of the 14th.
  expectList();
  run(u"Határidő napló > Aktuális feladatok > Lejárt");
  EXPECT_EQ(shown, std::vector<String>{u"Lejárt határidő napló bejegyzések száma|1"});
  // With the filter off both rows can be reached: the first and the last are marked done, so no
  // open entry is left whatever their order.
  journal.SetFiltered(false);
  journal.First();
  journal.Edit();
  journal.FieldByName(u"OK")->SetAsBoolean(true);
  journal.Post();
  journal.Last();
  journal.Edit();
  journal.FieldByName(u"OK")->SetAsBoolean(true);
  journal.Post();
  run(u"Határidő napló > Aktuális feladatok > Lejárt");
  EXPECT_EQ(lastMessage(),
            u"Figyelem:|Nincs erre az évre bejegyzett, és a mai napig el nem végzett (lejárt) határidő !!!");
}

TEST_F(MainCommandsTest, DeleteAllAsksWithTheCountAndEmptiesOnlyOnYes) {
  // On an empty table the command stops before its question, so no answer is queued here. The
  // queued answers further down each serve one question.
  run(u"Címtár > Karbantartás > Összes adat törlése");
  EXPECT_EQ(lastMessage(), u"Figyelem:|Üres a címtár adattábla !!!");
  append(u"tbl_T_Partner", {{u"NEV", u"Első Kft."}});
  dialogs.answer(mrNo);
  run(u"Adatbázis karbantartás > Törzsadatok > Partner > Összes adat törlése");
  EXPECT_EQ(lastMessage(),
            u"Partner adattábla adatainak törlése:|A partner adattáblában 1 rekord van.  Biztosan törli az összes "
            u"adatot ?");
  EXPECT_EQ(table(u"tbl_T_Partner").RecordCount(), 1);
  append(u"tbl_T_Partner", {{u"NEV", u"Második Bt."}});
  dialogs.answer(mrYes);
  run(u"Adatbázis karbantartás > Törzsadatok > Partner > Összes adat törlése");
  ASSERT_GE(dialogs.messages().size(), 2u);
  // A confirmed deletion shows two messages, the question and then the result, so the question is
  // the last but one.
  EXPECT_EQ(dialogs.messages()[dialogs.messages().size() - 2].Text,
            u"A partner adattáblában 2 rekord van.  Biztosan törli az összes adatot ?");
  EXPECT_EQ(lastMessage(), u"Partner adattábla adatainak törlése:|Összes rekord törölve !!!");
  // Emptying leaves the table open, so the window and later commands can go on using it.
  EXPECT_TRUE(table(u"tbl_T_Partner").Active());
  EXPECT_EQ(table(u"tbl_T_Partner").RecordCount(), 0);
  // The contact persons' table is a table of its own and keeps its rows.
  append(u"tbl_T_Partner_Ui", {{u"NEV", u"Kiss Anna"}, {u"PARTNER", u"Első Kft."}});
  append(u"tbl_Cimtar", {{u"NEV", u"Nagy Béla"}});
  dialogs.answer(mrYes);
  run(u"Címtár > Karbantartás > Összes adat törlése");
  EXPECT_EQ(lastMessage(), u"Címtár adattábla adatainak törlése:|Összes rekord törölve !!!");
  EXPECT_EQ(table(u"tbl_Cimtar").RecordCount(), 0);
  EXPECT_EQ(table(u"tbl_T_Partner_Ui").RecordCount(), 1);
  dialogs.answer(mrYes);
  run(u"Adatbázis karbantartás > Törzsadatok > Partner ügyintéző > Összes adat törlése");
  EXPECT_EQ(lastMessage(), u"Partner ügyintéző adattábla adatainak törlése:|Összes rekord törölve !!!");
  EXPECT_EQ(table(u"tbl_T_Partner_Ui").RecordCount(), 0);
  // An entry here would mean that a command asked a question for which no answer was queued.
  EXPECT_TRUE(dialogs.unanswered().empty());
}

TEST_F(MainCommandsTest, DeleteAllWhileAnotherWorkstationHoldsTheReadLockLeavesTheTable) {
  // This test triggers the real menu item and expects the application's exception handler to show
  // the failure, so the form's creation step has to run first.
  form->FormCreate(form.get());
  append(u"tbl_Cimtar", {{u"NEV", u"Nagy Béla"}});
  append(u"tbl_Cimtar", {{u"NEV", u"Kis Éva"}});
  // A separate process, so the lock is held by someone else in the way it would be between
  // workstations and not within one program.
  HelperProcess other;
  // The "ok 2" shows that the other process opened the same table and sees both rows appended
  // above.
  ASSERT_EQ(other.call("appmenuopen " + folder.string() + " Cimtar"), "ok 2");
  ASSERT_EQ(other.call("appmenulock write"), "ok");
  // Chosen from the menu: the failure reaches the application's handler, which shows it. The
  // lock's retries wait on a manual clock.
  dialogs.answer(mrYes);
  {
    rtl::ManualClock clock;
    rtl::ClockOverride useClock(clock);
    form->Commands->MenuItem(u"Címtár > Karbantartás > Összes adat törlése")->Action()->trigger();
    // At least one sleep shows that the lock was tried again before giving up. The manual clock
    // keeps those waits from taking real time.
    EXPECT_GT(clock.sleepCalls(), 0u);
  }
  // The question and then the failure, which the handler turned into a message instead of letting
  // it leave the menu item.
  ASSERT_EQ(dialogs.messages().size(), 2u);
  EXPECT_EQ(dialogs.messages()[0].Text, u"A címtár adattáblában 2 rekord van.  Biztosan törli az összes adatot ?");
  EXPECT_NE(dialogs.messages()[1].Text.find(u"Locking table"), String::npos) << rtl::toUtf8(dialogs.messages()[1].Text);
  EXPECT_NE(dialogs.messages()[1].Text, u"Összes rekord törölve !!!");
  TVuvTable& addresses = table(u"tbl_Cimtar");
  // After the failure the table must be open with both rows in place, neither left closed nor
  // partly emptied.
  EXPECT_TRUE(addresses.Active());
  EXPECT_EQ(addresses.RecordCount(), 2);
  EXPECT_EQ(other.call("appmenuunlock write"), "ok");
  // With the other workstation's lock gone, the same command empties the table; our lock was
  // released even after the failure, so the other workstation can lock it again afterwards.
  seen = dialogs.messages().size();
  dialogs.answer(mrYes);
  run(u"Címtár > Karbantartás > Összes adat törlése");
  EXPECT_EQ(lastMessage(), u"Címtár adattábla adatainak törlése:|Összes rekord törölve !!!");
  EXPECT_EQ(addresses.RecordCount(), 0);
  // The other process can get this lock only if no lock was left behind here, neither by the
  // failed attempt nor by the successful one.
  EXPECT_EQ(other.call("appmenulock total"), "ok");
  EXPECT_EQ(other.call("appmenuunlock total"), "ok");
  EXPECT_EQ(other.call("appmenuclose"), "ok");
  Application->OnException = nullptr;
}

TEST_F(MainCommandsTest, TheUserManualIsOpenedBesideTheProgramAndTheCurrentFolderStays) {
  const fs::path programFolder = testsupport::testDir("program");
  // Points the command at an empty folder of the test's own, so the result does not depend on what
  // lies beside the test program.
  form->Commands->ProgramFolder = [programFolder] { return programFolder; };
  const fs::path current = fs::current_path();
  // The desktop's opener finds no manual there: the error box.
  {
    // "true" is a program that does nothing and succeeds, so the error box must come from the
    // missing file and not from the opener.
    shell::DesktopLauncher desktop("true");
    shell::ScopedLauncher use(desktop);
    run(u"Információ > Segítség");
    EXPECT_EQ(lastMessage(),
              u"Hiba történt:|Leírás.pdf állomány nem található vagy nincs telepítve Acrobat olvasó program !!!");
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the button is pressed.
    std::ofstream(programFolder / fs::path(u8"Leírás.pdf")) << "%PDF-1.4\n";
    form->Commands->Run(button(u"SpeedButton28"));
    EXPECT_EQ(lastMessage(), u"(none)");
  }
  // Takes the place of the desktop launcher once the block above has ended. It keeps the target,
  // so the full path handed over can be checked.
  shell::RecordingLauncher recording;
  shell::ScopedLauncher use(recording);
  run(u"Információ > Segítség");
  ASSERT_EQ(recording.Targets.size(), 1u);
  EXPECT_EQ(recording.Targets[0], rtl::fromUtf8((programFolder / fs::path(u8"Leírás.pdf")).string()));
  EXPECT_EQ(fs::current_path(), current);
  EXPECT_EQ(RunningProgramFolder(), fs::canonical("/proc/self/exe").parent_path());
}

TEST_F(MainCommandsTest, PrinterSetUpGoesThroughThePlatformsDialog) {
  dialogs.answerPrinterSetup(true);
  run(u"Beállítások > Nyomtató");
  // Nothing pending means that the queued answer was used up, so the command did reach the printer
  // dialog.
  EXPECT_EQ(dialogs.pending(), 0u);
  EXPECT_TRUE(dialogs.unanswered().empty());
  run(u"Beállítások > Nyomtató");
  // The second run has no answer left and is noted as unanswered, which shows that one answer
  // serves one dialog.
  EXPECT_EQ(dialogs.unanswered(), std::vector<String>{u"<printer setup>"});
}

}  // namespace
