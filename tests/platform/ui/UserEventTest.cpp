// Events that the user's mouse and keyboard start, as Qt delivers them: clicks on a
// link label and an edit, double clicks, a page change, a date picked, a calendar day
// clicked and left, and a form that scrolls.

#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QCalendarWidget>
#include <QEvent>
#include <QDateTimeEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>

#include <gtest/gtest.h>

#include "platform/ui/QtEdge.h"
#include "platform/ui/UiInput.h"
#include "tests/platform/ui/DemoForm.h"

namespace {

// Fixture whose handlers write labels into one shared log, so a test can compare the whole vector
// and catch a missing, repeated or misordered event in a single check.
class UserEventTest : public ::testing::Test {
 protected:
  void SetUp() override { Application->Initialize(); }
  ui::ScriptedDialogs dialogs;
  TDemoForm f;
  std::vector<std::string> log;
  // The handler keeps the pointer, not a copy of the text, so the label must outlive it; string
  // literals do.
  TNotifyEvent note(const char* what) {
    return [this, what](TObject*) { log.push_back(what); };
  }
};

TEST_F(UserEventTest, ClicksAndDoubleClicksReachTheirHandlers) {
  TLabel* link = f.Add<TLabel>(u"Label9");
  link->SetCaption(u"https://velorin.example");
  // The hint has two parts divided by a bar, and the tooltip check below expects just the first.
  link->SetHint(u"Cím behívása Internet böngésző programba !|Cím behívása Internet böngésző programba !");
  link->SetLinkStyle(true);
  link->OnClick = note("link");
  f.Edit1->OnClick = note("edit click");
  f.Edit1->OnDblClick = note("edit dblclick");
  f.ListBox1->Items().Add(u"egy");
  f.ListBox1->OnDblClick = note("list dblclick");
  f.CheckBox1->OnClick = note("check");
  f.Show();
  ui::userClick(*link);
  ui::userClick(*f.Edit1);
  ui::userDoubleClick(*f.Edit1);
  emit f.ListBox1->List()->itemDoubleClicked(f.ListBox1->List()->item(0));
  ui::userClick(*f.CheckBox1);
  // Five gestures leave six entries: the double click on the edit delivers a plain click first,
  // hence the second "edit click".
  EXPECT_EQ(log, (std::vector<std::string>{"link", "edit click", "edit click", "edit dblclick", "list dblclick", "check"}));
  EXPECT_TRUE(f.CheckBox1->Checked());
  EXPECT_EQ(link->Cursor(), crHandPoint);
  EXPECT_EQ(link->Widget()->toolTip(), QString::fromUtf8("Cím behívása Internet böngésző programba !"));
}

TEST_F(UserEventTest, PageAndDateChangesOfTheUserRaiseOnChangeAndTheProgramsDoNot) {
  f.PageControl1->OnChange = note("page");
  f.DateTimePicker1->OnChange = note("date");
  // Moving to page 1 here makes the later setCurrentIndex(0) a real change; QTabWidget emits
  // nothing when the index stays the same. The date works likewise: 41730 is 1 April 2014, the
  // pick is one day later.
  f.PageControl1->SetActivePageIndex(1);
  f.DateTimePicker1->SetDate(41730);
  EXPECT_TRUE(log.empty());
  f.PageControl1->Tabs()->setCurrentIndex(0);  // as a click on the tab does
  f.DateTimePicker1->Editor()->setDate(QDate(2014, 4, 2));  // as the user's pick does
  EXPECT_EQ(log, (std::vector<std::string>{"page", "date"}));
  EXPECT_EQ(f.DateTimePicker1->Date(), 41731);
}

TEST_F(UserEventTest, CalendarClickAndLeavingTheCalendar) {
  f.MonthCalendar1->OnClick = note("day");
  f.MonthCalendar1->OnExit = note("left");
  f.PageControl1->SetActivePage(f.TabSheet2);
  f.Show();
  f.MonthCalendar1->SetFocus();
  // Selecting a date in QCalendarWidget does not emit clicked, so the signal is emitted by hand.
  f.MonthCalendar1->Calendar()->setSelectedDate(QDate(2014, 4, 1));
  emit f.MonthCalendar1->Calendar()->clicked(QDate(2014, 4, 1));
  EXPECT_EQ(f.MonthCalendar1->Date(), 41730);
  // Moving the focus on is what raises OnExit, so "left" must follow "day".
  f.SelectNext(f.MonthCalendar1, true, true);
  EXPECT_EQ(log, (std::vector<std::string>{"day", "left"}));
}

TEST_F(UserEventTest, AutoScrollShowsScrollBarsWhenTheControlsNeedMoreRoom) {
  TForm small(nullptr, u"Form31");
  small.SetClientWidth(200);
  small.SetClientHeight(120);
  for (int i = 0; i < 12; ++i) small.Add<TEdit>(u"Edit" + rtl::fromUtf8(std::to_string(i + 1)), u"Mező");
  small.SetColumns(1);
  small.SetAutoScroll(true);
  small.Show();
  ui::saveScreenshot(small, u"/dev/null");
  // QScrollArea puts its content in a viewport, so the area is two parents up.
  auto* area = small.ClientArea()->parentWidget()->parentWidget();
  auto* scroll = qobject_cast<QScrollArea*>(area);
  ASSERT_NE(scroll, nullptr);
  EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
  EXPECT_GT(small.ClientArea()->height(), 120);
}

TEST_F(UserEventTest, ActivateOnTheWindowsActivation) {
  f.OnActivate = note("activate");
  f.Show();
  QEvent activate(QEvent::WindowActivate);
  QCoreApplication::sendEvent(f.Widget(), &activate);
  // Showing the form may already have activated it, so the test looks at the last entry and not at
  // the count.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "activate");
}

}  // namespace
