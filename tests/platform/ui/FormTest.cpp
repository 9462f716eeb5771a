// A form with one control of each kind: values through the layer, the order of the
// focus and change events, the Enter key, tab order and the automatic layout.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>
#include <QCalendarWidget>

#include <gtest/gtest.h>

#include "platform/ui/QtEdge.h"
#include "platform/ui/UiInput.h"
#include "tests/platform/ui/DemoForm.h"
#include "tests/support/TestWorkDir.h"
#include "tests/support/QtTestPlatform.h"

namespace {

// Runs on the offscreen platform unless one was chosen (before any QApplication is made).
const bool kQtPlatform = testsupport::chooseQtPlatform();

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->Initialize();
    form = std::make_unique<TDemoForm>();
  }
  void TearDown() override { form.reset(); }

  ui::ScriptedDialogs dialogs;
  std::unique_ptr<TDemoForm> form;
};

std::string utf8(const String& s) { return rtl::toUtf8(s); }

TEST_F(FormTest, ValuesSetThroughTheLayerReachTheWidgetsAndReadBack) {
  TDemoForm& f = *form;
  f.Edit1->SetText(u"Árvíztűrő tükörfúrógép");
  EXPECT_EQ(f.Edit1->Text(), u"Árvíztűrő tükörfúrógép");
  EXPECT_EQ(f.Edit1->LineEdit()->text(), QString::fromUtf8("Árvíztűrő tükörfúrógép"));
  EXPECT_EQ(f.Edit13->ReadOnly(), true);
  EXPECT_EQ(f.Edit2->MaxLength(), 15);

  // Combo box items carry a value; the text and the index follow each other.
  f.ComboBox1->Items().AddObject(u"Bejövő", 7);
  f.ComboBox1->Items().AddObject(u"Kimenő", 9);
  EXPECT_EQ(f.ComboBox1->ItemIndex(), -1);
  EXPECT_EQ(f.ComboBox1->Text(), u"");
  f.ComboBox1->SetItemIndex(1);
  EXPECT_EQ(f.ComboBox1->Text(), u"Kimenő");
  EXPECT_EQ(f.ComboBox1->Items().Objects(f.ComboBox1->ItemIndex()), 9);
  f.ComboBox1->SetText(u"Bejövő");
  EXPECT_EQ(f.ComboBox1->ItemIndex(), 0);
  f.ComboBox1->SetText(u"Egyéb");
  EXPECT_EQ(f.ComboBox1->ItemIndex(), -1);
  EXPECT_EQ(f.ComboBox1->Text(), u"Egyéb");
  f.ComboBox1->SetStyle(csDropDownList);
  f.ComboBox1->SetText(u"Kimenő");
  EXPECT_EQ(f.ComboBox1->ItemIndex(), 1);
  EXPECT_THROW(f.ComboBox1->Items().Objects(2), EListError);

  f.CheckBox1->SetChecked(true);
  EXPECT_TRUE(f.CheckBox1->Checked());
  EXPECT_TRUE(static_cast<QCheckBox*>(f.CheckBox1->Widget())->isChecked());
  f.RadioButton1->SetChecked(true);
  f.RadioButton2->SetChecked(true);
  EXPECT_FALSE(f.RadioButton1->Checked());
  EXPECT_TRUE(f.RadioButton2->Checked());

  f.ListBox1->Items().Add(u"első");
  f.ListBox1->Items().Add(u"második");
  f.ListBox1->SetItemIndex(1);
  EXPECT_EQ(f.ListBox1->Items()[f.ListBox1->ItemIndex()], u"második");

  // A memo's text holds its lines with CR LF, as the stored memo texts do.
  f.Memo1->SetText(u"egy\r\nkettő\nhárom");
  EXPECT_EQ(f.Memo1->Lines().Count(), 3);
  EXPECT_EQ(f.Memo1->Lines()[1], u"kettő");
  EXPECT_EQ(f.Memo1->Text(), u"egy\r\nkettő\r\nhárom");
  EXPECT_EQ(f.Memo1->Lines().Text(), u"egy\r\nkettő\r\nhárom\r\n");
  f.Memo1->Lines().Add(u"négy");
  EXPECT_EQ(f.Memo1->Lines().Count(), 4);
  f.Memo1->Clear();
  EXPECT_EQ(f.Memo1->Lines().Count(), 0);
  EXPECT_EQ(f.Memo1->Text(), u"");

  // 2014-04-01 12:30 is day 41730 and a half plus 30 minutes.
  const TDateTime when = 41730 + (12 * 60 + 30) / 1440.0;
  f.DateTimePicker1->SetDateTime(when);
  EXPECT_NEAR(f.DateTimePicker1->DateTime(), when, 1e-9);
  EXPECT_EQ(f.DateTimePicker1->Date(), 41730);
  EXPECT_EQ(f.DateTimePicker1->Editor()->text(), QStringLiteral("2014.04.01."));
  f.DateTimePicker1->SetDate(41731);
  EXPECT_NEAR(f.DateTimePicker1->DateTime(), when + 1, 1e-9);

  f.MonthCalendar1->SetDate(41730);
  EXPECT_EQ(f.MonthCalendar1->Date(), 41730);

  f.ProgressBar1->SetMax(8);
  f.ProgressBar1->SetPosition(3);
  EXPECT_EQ(f.ProgressBar1->Position(), 3);
  f.ProgressBar1->SetPosition(12);
  EXPECT_EQ(f.ProgressBar1->Position(), 8);

  EXPECT_EQ(f.StatusBar1->PanelCount(), 3);
  EXPECT_EQ(f.StatusBar1->Panels(1).Text(), u"Iktató könyv: nincs választva.");
  f.StatusBar1->Panels(2).SetText(u"8:05:09");
  EXPECT_EQ(f.StatusBar1->Panels(2).Text(), u"8:05:09");

  QImage img(40, 20, QImage::Format_RGB32);
  img.fill(Qt::red);
  f.Image1->SetPicture(img);
  EXPECT_FALSE(f.Image1->Empty());
  EXPECT_EQ(f.Image1->Picture().size(), QSize(40, 20));
  f.Image1->Clear();
  EXPECT_TRUE(f.Image1->Empty());
  EXPECT_THROW(f.Image1->LoadFromFile(u"/nonexistent/kép.png"), EFOpenError);

  f.Label2->SetCaption(u"17");
  EXPECT_EQ(f.Label2->Caption(), u"17");
  EXPECT_EQ(f.PageControl1->PageCount(), 2);
  EXPECT_EQ(f.PageControl1->ActivePage(), f.TabSheet1);
  f.PageControl1->SetActivePageIndex(1);
  EXPECT_EQ(f.PageControl1->ActivePage(), f.TabSheet2);
  EXPECT_EQ(f.TabSheet2->Caption(), u"Egyéb");
  EXPECT_EQ(f.PageControl1->Tabs()->tabText(1), QStringLiteral("Egyéb"));

  EXPECT_EQ(f.FindComponent(u"Edit1"), f.Edit1);
  // Shown, the form stands in the middle of the screen.
  f.SetClientWidth(400);
  f.SetClientHeight(300);
  f.Show();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(std::abs(f.Widget()->geometry().center().x() - screen.center().x()), 1);
  EXPECT_LE(std::abs(f.Widget()->geometry().center().y() - screen.center().y()), 20);
  EXPECT_TRUE(f.Showing());
  f.Close();
  EXPECT_FALSE(f.Showing());
  EXPECT_EQ(f.Caption(), u"Iktatási művelet:");
}

TEST_F(FormTest, FocusAndChangeEventsComeInTheOriginalOrder) {
  TDemoForm& f = *form;
  std::vector<std::string> log;
  auto track = [&log](TWinControl* c) {
    const std::string n = utf8(c->Name());
    c->OnEnter = [&log, n](TObject*) { log.push_back("enter " + n); };
    c->OnChange = [&log, n](TObject*) { log.push_back("change " + n); };
    c->OnExit = [&log, n](TObject*) { log.push_back("exit " + n); };
  };
  track(f.Edit1);
  track(f.Edit2);
  f.Edit1->OnKeyPress = [&log](TObject*, char16_t& key) {
    log.push_back("key " + rtl::toUtf8(String(1, key == 13 ? u'#' : key)));
  };
  EnterAdvancesFocus(f);
  f.Show();
  f.Edit1->SetFocus();
  ui::typeText(*f.Edit1, u"ő1");
  ui::pressEnter(*f.Edit1);
  EXPECT_EQ(log, (std::vector<std::string>{"enter Edit1", "key ő", "change Edit1", "key 1", "change Edit1", "key #",
                                           "exit Edit1", "enter Edit2"}));
  EXPECT_EQ(f.Edit1->Text(), u"ő1");
  EXPECT_EQ(f.ActiveControl(), f.Edit2);
  EXPECT_TRUE(f.Edit2->Focused());
}

TEST_F(FormTest, KeyPressHandlerCanSwallowOrReplaceAKey) {
  TDemoForm& f = *form;
  f.Edit2->OnKeyPress = [](TObject*, char16_t& key) {
    if (key == u'x') key = 0;
    if (key == u'a') key = u'á';
  };
  ui::typeText(*f.Edit2, u"xaxb");
  EXPECT_EQ(f.Edit2->Text(), u"áb");
}

TEST_F(FormTest, EnterMovesTheFocusInTabOrderAndSkipsWhatCannotTakeIt) {
  TDemoForm& f = *form;
  EnterAdvancesFocus(f);
  f.Show();
  f.Edit13->SetFocus();
  // Listing order: Edit13, Edit1, Edit2, ComboBox1, DateTimePicker1, MaskEdit5, Edit3..5.
  const std::vector<TWinControl*> expected = {f.Edit1, f.Edit2, f.ComboBox1, f.DateTimePicker1, f.MaskEdit5, f.Edit3, f.Edit4};
  for (TWinControl* next : expected) {
    ui::pressEnter(*f.ActiveControl());
    EXPECT_EQ(f.ActiveControl(), next) << utf8(next->Name());
  }
  // A disabled control is passed over.
  f.Edit5->SetEnabled(false);
  ui::pressEnter(*f.ActiveControl());
  EXPECT_EQ(f.ActiveControl(), f.MaskEdit1);
  // Controls of a page that is not shown are passed over as well.
  EXPECT_EQ(f.FindNextControl(f.Memo1, true, true), f.Button1);
  f.PageControl1->SetActivePage(f.TabSheet2);
  EXPECT_EQ(f.FindNextControl(f.Memo1, true, true), f.ListBox1);
  // Backwards from the first control wraps around to the last one.
  EXPECT_EQ(f.FindNextControl(f.Edit13, false, true), f.BitBtn1);
  // A changed tab order is followed.
  f.PageControl1->SetActivePage(f.TabSheet1);
  f.Edit2->SetTabOrder(0);
  EXPECT_EQ(f.Edit2->TabOrder(), 0);
  EXPECT_EQ(f.FindNextControl(f.Edit2, true, true), f.Edit13);
  // A disabled control, or one of a hidden form, cannot take the focus.
  EXPECT_THROW(f.Edit5->SetFocus(), EInvalidOperation);
  TDemoForm hidden;
  EXPECT_THROW(hidden.Edit1->SetFocus(), EInvalidOperation);
  // Enter in a memo types a line break instead.
  f.Memo1->SetFocus();
  ui::pressEnter(*f.Memo1);
  EXPECT_EQ(f.ActiveControl(), f.Memo1);
}

TEST_F(FormTest, ControlsWithCaptionsGetTheirOwnCaptionOrALabel) {
  TDemoForm& f = *form;
  EXPECT_EQ(f.CheckBox1->Caption(), u"Határidő:");
  EXPECT_EQ(f.GroupBox1->Caption(), u"Keresés");
  EXPECT_EQ(f.BitBtn2->Caption(), u"Tárol");
  EXPECT_EQ(f.SpeedButton1->Caption(), u"Létrehozás");
  // An edit's caption is a label of its own; the edit stays empty.
  EXPECT_EQ(f.Edit1->Text(), u"");
  bool found = false;
  for (int i = 0; i < f.TabSheet1->ControlCount(); ++i)
    if (auto* l = dynamic_cast<TLabel*>(f.TabSheet1->Controls(i)); l && l->Caption() == u"Hivatkozási szám:") found = true;
  EXPECT_TRUE(found);
  EXPECT_EQ(f.Label3->Caption(), f.DirectoryListBox1->Directory());
}

TEST_F(FormTest, ScreenshotOfTheFormIsSavedForALookAtTheLayout) {
  TDemoForm& f = *form;
  f.ComboBox1->Items().Add(u"Bejövő");
  f.Edit1->SetText(u"Árajánlat a nyomtatók karbantartására");
  f.MaskEdit5->SetText(u"2014.04.01");
  f.Memo1->SetText(u"Első sor\r\nMásodik sor");
  f.Label2->SetCaption(u"17");
  f.Show();
  const String dir = rtl::fromUtf8(testsupport::workDir().string());
  const String path = dir + u"/demo_form.png";
  ASSERT_TRUE(ui::saveScreenshot(f, path));
  QImage shot(ui::toQ(path));
  ASSERT_FALSE(shot.isNull());
  // The client area is the main window's 826 x 614; the menu bar comes above it.
  EXPECT_EQ(f.ClientArea()->size(), QSize(826, 614));
  EXPECT_EQ(shot.width(), 826);
  EXPECT_GT(shot.height(), 614);
  // The controls fit into the client area: the button row and the status bar too.
  EXPECT_TRUE(QRect(0, 0, 826, 614).contains(f.BitBtn1->Widget()->geometry()));
  EXPECT_TRUE(QRect(0, 0, 826, 614).contains(f.StatusBar1->Widget()->geometry()));
  EXPECT_GT(f.Edit1->Widget()->width(), 100);
  f.PageControl1->SetActivePage(f.TabSheet2);
  ASSERT_TRUE(ui::saveScreenshot(f, dir + u"/demo_form_page2.png"));
  // A control's own inner layout (the calendar's month table) is left alone.
  auto* month = f.MonthCalendar1->Calendar()->findChild<QTableView*>();
  ASSERT_NE(month, nullptr);
  EXPECT_TRUE(f.MonthCalendar1->Widget()->rect().contains(month->geometry()));
}

}  // namespace
