// The main window's start-up and shut-down on a real database folder: the fixed tables opened
// in order, the start folder under PRDIR in Config, today's open tasks of the deadline journal,
// a folder missing a table, the exit question, the drive rule of the exception handler and the
// maker's link.

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <QImage>

#include <gtest/gtest.h>

#include "app/shell/DateTexts.h"
#include "app/shell/Unit1.h"
#include "app/shell/Unit2.h"
#include "app/shell/Unit75.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/SysUtils.h"
#include "platform/shell/Launcher.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/QtEdge.h"
#include "platform/ui/UiInput.h"
#include "tests/app/shell/DataModuleFixture.h"
#include "tests/engine/tables/HelperProcess.h"
#include "tests/support/QtTestPlatform.h"
#include "tests/support/TestWorkDir.h"

namespace {

// Runs the main window's start-up and closing against database folders made for each test. The
// fixture builds the data module, main window and task list on one folder; a test then seeds
// Config or the deadline journal, calls FormShow or FormClose, and checks the tables, form fields
// and recorded message boxes. Answers to boxes must be queued before the call that raises them,
// because the scripted dialogs reply in the user's place. Two tests go beyond one process: one has
// a helper process hold Config locked, the other ends the application in a child. The constant
// below is initialised before main, so the Qt platform is chosen before a test runs.
const bool kQtPlatform = testsupport::chooseQtPlatform();
const char16_t kNoTasks[] = u"Mai napra nincs a határidő naplóba bejegyzett és el nem végzett feladat !!!";

// The value PRDIR is expected to hold: the current folder of the test process, read anew at each
// call.
String here() { return rtl::fromUtf8(std::filesystem::current_path().string()); }

// Scripted answers that can act when a box comes, before it is answered (another
// workstation lets go of a table while the user reads the question).
class ActingDialogs : public ui::ScriptedDialogs {
 public:
  std::function<void(const ui::MessageRequest&)> OnMessage;
  // OnMessage runs before the base class looks for an answer, so a handler can still queue the
  // answer to the very box it was called for.
  TModalResult message(const ui::MessageRequest& Request) override {
    if (OnMessage) OnMessage(Request);
    return ScriptedDialogs::message(Request);
  }
};

// dm, form and tasks stay null until make() is called, so a test can first prepare or replace the
// folder.
class StartUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->Initialize();
    folder = testsupport::testDir("start_") / "database";
  }
  // The program's objects on the folder: the main window, the data module, the task list.
  void make(bool OpenTables = false) {
    // The data module comes first, since the forms work on its tables; TearDown destroys in the
    // reverse order.
    dm = std::make_unique<apptest::ScopedDataModule>(folder, OpenTables);
    form = std::make_unique<TForm1>();
    form->FormCreate(form.get());
    tasks = std::make_unique<TForm75>();
  }
  void TearDown() override {
    // The application outlives the test, so its exception handler is dropped before the window is
    // destroyed. The resets below also work on null pointers, which lets a test call TearDown
    // itself and have it run again at the end.
    Application->OnException = nullptr;
    tasks.reset();
    if (Form1 == form.get()) Form1 = nullptr;
    form.reset();
    dm.reset();
    Form75 = nullptr;
  }
  // Rows of Config whose key is PRDIR, with their folder.
  std::vector<String> prdirRows() {
    // Walks the table in its current index and filter and leaves the cursor at the end, so callers
    // must not count on the current row afterwards.
    TVuvTable& c = *(*dm)->tbl_Config;
    std::vector<String> rows;
    for (c.First(); !c.Eof(); c.Next())
      if (c.FieldByName(u"A")->AsString() == u"PRDIR") rows.push_back(c.FieldByName(u"B")->AsString());
    return rows;
  }
  // Needs the journal table open, hence make(true) in the tests that call it. Only day, text and
  // the done flag vary, as these decide whether a task counts as open today.
  void addTask(const String& Day, const String& Text, bool Done) {
    TVuvTable& j = *(*dm)->tbl_HInaplo;
    j.Append();
    j.FieldByName(u"DAT")->SetAsString(Day);
    j.FieldByName(u"TIME")->SetAsString(u"08:00");
    j.FieldByName(u"SZOV")->SetAsString(Text);
    j.FieldByName(u"ISZ")->SetAsString(u"A-1/2026");
    j.FieldByName(u"OK")->SetAsBoolean(Done);
    j.Post();
  }

  ui::ScriptedDialogs dialogs;
  std::filesystem::path folder;
  std::unique_ptr<apptest::ScopedDataModule> dm;
  std::unique_ptr<TForm1> form;
  std::unique_ptr<TForm75> tasks;
};

TEST_F(StartUpTest, AFreshFolderOpensTheFixedTablesRecordsTheStartFolderAndHasNoTasksToday) {
  make();
  // A leftover value, so that finding the field empty later proves start-up clears it.
  form->v_iktkonyv = u"2014";
  form->Show();  // runs FormShow as the message loop's showing does
  TDataModule2& m = **dm;
  EXPECT_TRUE(m.VuvDatabase1->Connected());
  for (TVuvTable* t : m.FixedTables()) EXPECT_TRUE(t->Active()) << rtl::toUtf8(t->Name());
  // These four are not among the fixed tables, and start-up must leave them closed.
  for (TVuvTable* t : {m.tbl_Ikt, m.tbl_Ikt_All, m.tbl_Ikt_Ball, m.tbl_Ikt_Tet}) EXPECT_FALSE(t->Active());
  EXPECT_EQ(form->v_prdir, here());
  EXPECT_TRUE(form->v_iktkonyv.empty());
  EXPECT_EQ(Screen->Cursor(), crDefault);
  EXPECT_EQ(m.tbl_Config->RecordCount(), 1);
  EXPECT_EQ(prdirRows(), std::vector<String>{here()});
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0].Text, kNoTasks);
  EXPECT_EQ(dialogs.messages()[0].Caption, u"Figyelem:");
  // Counting today's tasks filters the journal; both the flag and the text must be back to their
  // unset state.
  EXPECT_FALSE(m.tbl_HInaplo->Filtered());
  EXPECT_TRUE(m.tbl_HInaplo->Filter().empty());

  const String path = rtl::fromUtf8((testsupport::workDir() / "started_main_window.png").string());
  ASSERT_TRUE(ui::saveScreenshot(*form, path));
  // Loading the picture again proves a readable image was written, not just that the save reported
  // success.
  EXPECT_FALSE(QImage(ui::toQ(path)).isNull());
}

TEST_F(StartUpTest, ConfigGetsExactlyOnePrdirRowWithTheFolderOfThisStart) {
  struct Case {
    const char* Name;
    std::vector<std::pair<String, String>> Rows;  // Config before the start
    // Counts all Config rows, not only PRDIR. Two other keys gain a PRDIR row and make 3; an
    // earlier PRDIR row is overwritten, so 2 stay 2.
    int RowsAfter;
  };
  const Case cases[] = {
      {"empty", {}, 1},
      {"other keys only", {{u"TART", u"/old/archive"}, {u"IAZ", u"17"}}, 3},
      {"an earlier folder", {{u"TART", u"/old/archive"}, {u"PRDIR", u"/old/start"}}, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets a folder of its own, database1 to database3, so no rows carry over from the
    // case before.
    folder = testsupport::testDir("prdir_") / ("database" + std::to_string(++n));
    make(true);
    for (const auto& [a, b] : c.Rows) {
      TVuvTable& cfg = *(*dm)->tbl_Config;
      cfg.Append();
      cfg.FieldByName(u"A")->SetAsString(a);
      cfg.FieldByName(u"B")->SetAsString(b);
      cfg.Post();
    }
    form->FormShow(form.get());
    EXPECT_EQ((*dm)->tbl_Config->RecordCount(), c.RowsAfter);
    EXPECT_EQ(prdirRows(), std::vector<String>{here()});
    // An empty Config keeps no index set; once it has rows, start-up leaves it on index A.
    EXPECT_EQ((*dm)->tbl_Config->IndexName(), c.Rows.empty() ? u"" : u"A");
    // A second start on the same folder keeps the one row.
    for (TVuvTable* t : (*dm)->AllTables()) t->Close();
    (*dm)->VuvDatabase1->Close();
    // With the tables and database closed, this call has to open them again, and it now finds the
    // PRDIR row written by the first start.
    form->FormShow(form.get());
    EXPECT_EQ((*dm)->tbl_Config->RecordCount(), c.RowsAfter);
    EXPECT_EQ(prdirRows(), std::vector<String>{here()});
    // Frees this case's objects before make() builds the next ones.
    TearDown();
  }
}

TEST_F(StartUpTest, AnOpenTaskOfTodayOpensTheTaskListAndTheJournalFilterComesBack) {
  make(true);
  const String today = TodayText();
  const String yesterday = DateText(Date() - 1);
  addTask(today, u"Levél megválaszolása", false);
  addTask(today, u"Már kész", true);
  addTask(yesterday, u"Tegnapi", false);
  TVuvTable& journal = *(*dm)->tbl_HInaplo;
  // A filter the user might have set. It matches one of the three rows, and the same text, flag
  // and count must be back after the start.
  journal.SetFilter(u"SZOV='Tegnapi'");
  journal.SetFiltered(true);
  ASSERT_EQ(journal.RecordCount(), 1);

  bool shown = false;
  // The list is checked while it is open, because the journal's own filter returns once it closes.
  // The flag shows that the handler really ran.
  dialogs.onModal(u"Form75", [&](TForm& f) {
    shown = true;
    auto& list = dynamic_cast<TForm75&>(f);
    EXPECT_EQ(list.Caption(), u"Határidő napló szerinti aktuális feladatok:");
    EXPECT_EQ(list.Label1->Caption(), u"Mai napra szóló határidő napló bejegyzések száma");
    EXPECT_EQ(list.Label2->Caption(), u"1");
    EXPECT_EQ(list.DBGrid1->DataSource(), (*dm)->dsr_HInaplo);
    EXPECT_TRUE(list.DBGrid1->ReadOnly());
    // A failed ASSERT here leaves only this handler, not the whole test.
    ASSERT_EQ(list.DBGrid1->RowCount(), 1);
    ASSERT_EQ(list.DBGrid1->ColCount(), 4);
    const char16_t* titles[] = {u"Dátum", u"Időpont", u"Szöveg", u"Iktató szám"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list.DBGrid1->ColumnTitle(i), titles[i]);
    // The earlier filter also leaves one row, so the day and text are what prove that today's open
    // task is listed.
    EXPECT_EQ(list.DBGrid1->CellText(0, 0), today);
    EXPECT_EQ(list.DBGrid1->CellText(0, 2), u"Levél megválaszolása");
    const String path = rtl::fromUtf8((testsupport::workDir() / "todays_tasks.png").string());
    EXPECT_TRUE(ui::saveScreenshot(list, path));
    list.BitBtn1->Click();
  });
  form->FormShow(form.get());
  EXPECT_TRUE(shown);
  EXPECT_FALSE(tasks->Showing());
  for (const auto& m : dialogs.messages()) EXPECT_NE(m.Text, kNoTasks);
  EXPECT_EQ(journal.Filter(), u"SZOV='Tegnapi'");
  EXPECT_TRUE(journal.Filtered());
  EXPECT_EQ(journal.RecordCount(), 1);
}

TEST_F(StartUpTest, OnlyDoneOrOtherDaysTasksGiveTheNoTasksBox) {
  make(true);
  addTask(TodayText(), u"Már kész", true);
  addTask(DateText(Date() + 1), u"Holnapi", false);
  TVuvTable& journal = *(*dm)->tbl_HInaplo;
  journal.SetFilter(u"SZOV='Holnapi'");  // stored, not in force
  form->FormShow(form.get());
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0].Text, kNoTasks);
  EXPECT_TRUE(dialogs.unanswered().empty());
  // Filter text and flag are restored separately: the text is kept but stays out of force, so both
  // rows are counted.
  EXPECT_EQ(journal.Filter(), u"SZOV='Holnapi'");
  EXPECT_FALSE(journal.Filtered());
  EXPECT_EQ(journal.RecordCount(), 2);
}

TEST_F(StartUpTest, AConfigSearchThatFailsIsReportedAndCountsAsNotFound) {
  make(true);
  TVuvTable& config = *(*dm)->tbl_Config;
  config.Append();
  config.FieldByName(u"A")->SetAsString(u"PRDIR");
  config.FieldByName(u"B")->SetAsString(u"/old/start");
  config.Post();
  HelperProcess other;
  // The helper answers with the record count, so "ok 1" shows it sees the row just posted.
  ASSERT_EQ(other.call("appmenuopen " + folder.string() + " Config"), "ok 1");
  // Another workstation takes the whole table once the start-up stands on Config's first row,
  // just before its search.
  int scrolls = 0;
  config.AfterScroll = [&](TDataSet*) {
    // Only the first scroll takes the lock; later ones must not ask for it again.
    if (++scrolls == 1) {
      EXPECT_EQ(other.call("appmenulock total"), "ok");
    }
  };
  // The new row's post meets the lock too: the other lets go while the user reads the
  // question, and Yes posts it.
  ActingDialogs acting;
  acting.OnMessage = [&](const ui::MessageRequest& Request) {
    // The search error box comes first and must leave the lock in place, otherwise the post would
    // succeed without the retry question.
    if (Request.Text.find(u"Megpróbáljuk újra ?") == String::npos) return;
    EXPECT_EQ(other.call("appmenuunlock total"), "ok");
    acting.answer(mrYes);
  };
  {
    // The engine's waits for the held table run on a clock of the test's, which moves only
    // as they sleep.
    rtl::ManualClock clock;
    rtl::ClockOverride use(clock);
    form->FormShow(form.get());
  }
  // The handler refers to locals of this test, which are gone before the fixture's table is, and
  // prdirRows below scrolls Config too.
  config.AfterScroll = nullptr;
  std::vector<String> texts;
  for (const auto& m : acting.messages()) texts.push_back(m.Caption + u" " + m.Text);
  EXPECT_EQ(texts, (std::vector<String>{
                       u"Config állomány: Hiba történt !!!",
                       u"Figyelem: Adatok kiírása nem sikerült (másik felhasználó zárolta a táblát) ! Megpróbáljuk újra ?",
                       String(u"Figyelem: ") + kNoTasks}));
  // Counted as not found: a second PRDIR row beside the earlier one, and the index stays A.
  EXPECT_EQ(prdirRows(), (std::vector<String>{u"/old/start", here()}));
  EXPECT_EQ(config.IndexName(), u"A");
  EXPECT_TRUE(form->v_iktkonyv.empty());
  EXPECT_EQ(other.call("appmenuclose"), "ok");
}

TEST_F(StartUpTest, AFolderMissingOneFixedTableStopsThereWithTheEnginesMessage) {
  // A database folder holding the fixed tables but the postal codes.
  {
    std::filesystem::create_directories(folder);
    PrepareDatabaseFolder(folder);
    int removed = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      // Compares the name without its extension, so every file of that table goes, in either
      // spelling.
      const std::string stem = e.path().stem().string();
      if (stem == "Irsz" || stem == "IRSZ") {
        std::filesystem::remove(e.path());
        ++removed;
      }
    }
    // Without a removed file the test would check an ordinary start.
    ASSERT_GT(removed, 0);
  }
  make();
  form->Show();
  TDataModule2& m = **dm;
  // A single box also means the start ended before the check for today's tasks.
  ASSERT_EQ(dialogs.messages().size(), 1u);
  const auto& shown = dialogs.messages()[0];
  EXPECT_EQ(shown.Kind, ui::MessageKind::Plain);
  EXPECT_NE(shown.Text.find(u"Irsz"), String::npos) << rtl::toUtf8(shown.Text);
  EXPECT_TRUE(m.VuvDatabase1->Connected());
  // The tables opened before Irsz stay open, while those after it are never reached.
  EXPECT_TRUE(m.tbl_Cimtar->Active());
  EXPECT_TRUE(m.tbl_Cimtar_Tmp->Active());
  EXPECT_FALSE(m.tbl_Irsz->Active());
  EXPECT_FALSE(m.tbl_Nevnap->Active());
  EXPECT_FALSE(m.tbl_Config->Active());
  EXPECT_TRUE(form->Showing());
  form->Hide();
}

TEST_F(StartUpTest, ExitAnsweredYesClosesEveryTableAndTheDatabase) {
  // Ending the application cannot be undone in this process: the exit runs in a child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs only in the child, where a failed expectation would not reach the parent. The
  // result therefore travels as the exit code, and _Exit skips destructors and TearDown.
  EXPECT_EXIT(
      {
        make(true);
        form->FormShow(form.get());
        dialogs.answer(mrYes);
        TCloseAction action = caHide;
        form->FormClose(form.get(), action);
        bool closed = !(*dm)->VuvDatabase1->Connected() && Application->Terminated();
        for (TVuvTable* t : (*dm)->AllTables()) closed = closed && !t->Active();
        std::_Exit(closed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(StartUpTest, ExitAnsweredNoLeavesTheTablesOpen) {
  make(true);
  form->FormShow(form.get());
  dialogs.answer(mrNo);
  // Starts as caHide, so caNone afterwards can only have been set by FormClose.
  TCloseAction action = caHide;
  form->FormClose(form.get(), action);
  EXPECT_EQ(action, caNone);
  EXPECT_TRUE((*dm)->VuvDatabase1->Connected());
  for (TVuvTable* t : (*dm)->FixedTables()) EXPECT_TRUE(t->Active());
}

TEST_F(StartUpTest, DriveErrorsOfTheStorageFolderFormGiveTheDriveMessage) {
  make();
  TForm chooser(nullptr, u"Form30");
  TLabel* driveBox = chooser.Add<TLabel>(u"DriveComboBox1");
  TLabel* folderList = chooser.Add<TLabel>(u"DirectoryListBox1");
  TLabel* other = chooser.Add<TLabel>(u"Label1");
  int resets = 0;
  // The rule is global and points at locals of this test, so it is emptied again at the end.
  DriveErrorRule = {&chooser, driveBox, folderList, [&] { ++resets; }};
  struct Case {
    TObject* Sender;
    bool Showing;
    const char16_t* Message;
    // True where the drive message is expected. An error from either box counts whatever its text
    // and even with the form hidden; from another sender it takes a showing form and exactly error
    // 21, so 211 does not match.
    bool Drive;
  };
  const Case cases[] = {
      {driveBox, false, u"Drive not ready", true},
      {folderList, false, u"I/O error 21", true},
      {other, true, u"I/O error 21", true},
      {other, false, u"I/O error 21", false},
      {other, true, u"I/O error 211", false},
      {other, true, u"'x' is not a valid date", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::toUtf8(c.Message));
    if (c.Showing)
      chooser.Show();
    else
      chooser.Hide();
    // Resets add up over the cases, so each one is measured against the count before it.
    const int before = resets;
    Exception e(c.Message);
    Application->HandleException(c.Sender, e);
    const auto& shown = dialogs.messages().back();
    if (c.Drive) {
      EXPECT_EQ(shown.Text, u"A meghajtó nem elérhető vagy nincs benne lemez !!!");
      EXPECT_EQ(shown.Caption, u"Hiba történt:");
      EXPECT_EQ(resets, before + 1);
    } else {
      EXPECT_NE(shown.Text, u"A meghajtó nem elérhető vagy nincs benne lemez !!!");
      EXPECT_EQ(resets, before);
    }
  }
  chooser.Hide();
  DriveErrorRule = {};
}

TEST_F(StartUpTest, TheMakersLinkOpensItsAddress) {
  make();
  // Records the address instead of starting a browser.
  shell::RecordingLauncher launcher;
  shell::ScopedLauncher scope(launcher);
  EXPECT_EQ(form->Label2->Caption(), kMakerWebAddress);
  EXPECT_EQ(form->Label2->Hint(),
            u"Cím behívása Internet böngésző programba !|Cím behívása Internet böngésző programba !");
  form->Label2->Click();
  EXPECT_EQ(launcher.Targets, std::vector<String>{kMakerWebAddress});
  EXPECT_NE(form->Image1, nullptr);
}

}  // namespace
