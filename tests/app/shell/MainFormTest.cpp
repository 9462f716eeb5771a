// The main window: its caption, size and status bar, the clock, the start-up fields, the
// exit question and the exception handler's rules; a screenshot for a look at it.

#include <filesystem>
#include <memory>

#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/shell/Unit1.h"
#include "app/shell/Unit75.h"
#include "tests/app/shell/DataModuleFixture.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/QtEdge.h"
#include "platform/ui/UiInput.h"
#include "tests/support/QtTestPlatform.h"
#include "tests/support/TestWorkDir.h"

namespace {

// Builds a fresh main form over a temporary database folder for each test and checks its start-up
// state and its event handlers. The handlers are called directly, as with showing, closing and a
// timer tick, so the tests need neither a waiting time nor a user. Message boxes go to a scripted
// object that supplies the answers and records what was shown. The initialiser of this constant
// chooses the Qt platform while globals are set up, ahead of the test bodies.
const bool kQtPlatform = testsupport::chooseQtPlatform();

class MainFormTest : public ::testing::Test {
 protected:
  // Goes from the data module to the forms. FormCreate is called explicitly; it also installs the
  // exception handler that the last test goes through.
  void SetUp() override {
    Application->Initialize();
    // Showing the window opens the data module's tables on a folder of the test's own.
    dm = std::make_unique<apptest::ScopedDataModule>(testsupport::testDir("main_") / "database", false);
    tasks = std::make_unique<TForm75>();
    form = std::make_unique<TForm1>();
    form->FormCreate(form.get());
  }
  // Undoes SetUp in reverse order. The exception handler goes first, because Application outlives
  // the form that installed it.
  void TearDown() override {
    Application->OnException = nullptr;
    if (Form1 == form.get()) Form1 = nullptr;
    form.reset();
    tasks.reset();
    Form75 = nullptr;
    dm.reset();
  }

  ui::ScriptedDialogs dialogs;
  std::unique_ptr<apptest::ScopedDataModule> dm;
  std::unique_ptr<TForm75> tasks;
  std::unique_ptr<TForm1> form;
};

TEST_F(MainFormTest, CaptionSizeAndStatusBar) {
  TForm1& f = *form;
  EXPECT_EQ(f.Caption(), u"Velorin V2.0.0.0");
  EXPECT_EQ(f.BorderStyle(), bsSingle);
  ASSERT_EQ(f.StatusBar1->PanelCount(), 3);
  EXPECT_EQ(f.StatusBar1->Panels(0).Width(), 430);
  EXPECT_EQ(f.StatusBar1->Panels(1).Width(), 220);
  EXPECT_EQ(f.StatusBar1->Panels(2).Width(), 50);
  EXPECT_EQ(f.StatusBar1->Panels(1).Alignment(), taCenter);
  EXPECT_EQ(f.StatusBar1->Panels(2).Alignment(), taCenter);
  EXPECT_EQ(f.StatusBar1->Panels(1).Text(), u"Iktató könyv: nincs választva.");
  EXPECT_TRUE(f.Timer1->Enabled());
  EXPECT_EQ(f.Timer1->Interval(), 1000u);
  EXPECT_TRUE(f.v_iktkonyv.empty());
  EXPECT_FALSE(f.v_iktklez);

  f.Show();
  EXPECT_EQ(f.ClientArea()->size(), QSize(826, 614));
  const String path = rtl::fromUtf8((testsupport::workDir() / "main_window.png").string());
  ASSERT_TRUE(ui::saveScreenshot(f, path));
  // Reading the file back shows that a decodable image was really written.
  QImage shot(ui::toQ(path));
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.width(), 826);
  // The status bar has to lie wholly inside the 826 by 614 client area.
  EXPECT_TRUE(QRect(0, 0, 826, 614).contains(f.StatusBar1->Widget()->geometry()));
}

TEST_F(MainFormTest, ShowRecordsTheStartFolderAndClearsTheBookInUse) {
  TForm1& f = *form;
  // Set beforehand so that the empty value checked below can only come from FormShow.
  f.v_iktkonyv = u"2014";
  f.FormShow(&f);
  EXPECT_EQ(f.v_prdir, rtl::fromUtf8(std::filesystem::current_path().string()));
  EXPECT_TRUE(f.v_iktkonyv.empty());
  EXPECT_EQ(Screen->Cursor(), crDefault);
  EXPECT_EQ((*dm)->tbl_Config->RecordCount(), 1);
}

TEST_F(MainFormTest, TheClockTickShowsTheTimeInTheThirdPanel) {
  TForm1& f = *form;
  EXPECT_TRUE(f.StatusBar1->Panels(2).Text().empty());
  // Ticking by hand saves waiting out the 1000 ms interval. Only a colon is looked for afterwards,
  // since the time differs from run to run.
  f.Timer1->Tick();
  const String shown = f.StatusBar1->Panels(2).Text();
  ASSERT_FALSE(shown.empty());
  EXPECT_NE(shown.find(u':'), String::npos);
}

TEST_F(MainFormTest, ExitAnsweredNoKeepsTheWindowAndClearsTheNotice) {
  TForm1& f = *form;
  dialogs.answer(mrNo);
  // Starts as caHide, so finding caNone afterwards proves that the handler vetoed the close.
  TCloseAction action = caHide;
  f.FormClose(&f, action);
  EXPECT_EQ(action, caNone);
  EXPECT_TRUE(f.StatusBar1->Panels(0).Text().empty());
  EXPECT_FALSE(Application->Terminated());
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0].Caption, u"Figyelem:");
  EXPECT_EQ(dialogs.messages()[0].Text, u"Biztosan befejezi a program használatát ?");
}

TEST_F(MainFormTest, ExceptionsEndingInValidDateGiveTheDateBoxOthersTheirMessage) {
  struct Case {
    const char16_t* Message;
    bool DateBox;
  };
  // The end of the text decides, whatever its case: the bare ten characters of "valid date" are
  // enough, while a trailing full stop or a missing "v" lets the message through unchanged.
  const Case cases[] = {
      {u"'2014.13.01' is not a valid date", true},
      {u"'x' IS NOT A VALID DATE", true},
      {u"valid date", true},
      {u"VaLiD dAtE", true},
      {u"'x' is not a valid date.", false},
      {u"alid date", false},
      {u"I/O error 21", false},
      {u"Index not found", false},
  };
  for (const Case& c : cases) {
    Exception e(c.Message);
    // Recorded messages pile up over the loop, so each case is measured against the count before
    // it.
    const size_t before = dialogs.messages().size();
    // Through the application: the handler FormCreate installed.
    Application->HandleException(form.get(), e);
    ASSERT_EQ(dialogs.messages().size(), before + 1);
    const auto& shown = dialogs.messages().back();
    if (c.DateBox) {
      EXPECT_EQ(shown.Text, u"Hibás dátum formátum (helyes formátum: ÉÉÉÉ.HH.NN) !!!");
      EXPECT_EQ(shown.Caption, u"Hiba történt:");
    } else {
      EXPECT_EQ(shown.Text, c.Message);
      EXPECT_EQ(shown.Kind, ui::MessageKind::Plain);
    }
  }
}

}  // namespace
