// The timer on an injected clock: a status-bar clock as the main window keeps one.

#include <gtest/gtest.h>

#include "platform/rtl/DateUtils.h"
#include "platform/ui/UiClock.h"
#include "tests/platform/ui/DemoForm.h"

namespace {

TEST(Timer, StatusBarClockTicksOncePerSecondOnTheInjectedClock) {
  Application->Initialize();
  ui::ScriptedDialogs dialogs;
  // 2014-04-01 08:05:09.
  const TDateTime start = 41730 + (8 * 3600 + 5 * 60 + 9) / 86400.0;
  ui::ManualTimers clock(start);
  TDemoForm f;
  int ticks = 0;
  f.Timer1->OnTimer = [&](TObject*) {
    ++ticks;
    f.StatusBar1->Panels(2).SetText(TimeToStr(Now()));
  };
  EXPECT_TRUE(f.Timer1->Enabled());
  EXPECT_EQ(f.Timer1->Interval(), 1000u);
  clock.advance(999);
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(f.StatusBar1->Panels(2).Text(), u"");
  clock.advance(1);
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(f.StatusBar1->Panels(2).Text(), u"8:05:10");
  clock.advance(2500);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(f.StatusBar1->Panels(2).Text(), u"8:05:12");
  f.Timer1->SetEnabled(false);
  clock.advance(5000);
  EXPECT_EQ(ticks, 3);
  // Enabling starts a full interval from now.
  f.Timer1->SetEnabled(true);
  clock.advance(999);
  EXPECT_EQ(ticks, 3);
  clock.advance(1);
  EXPECT_EQ(ticks, 4);
  // 8.5 s after the start the timer was enabled again; it ticked at 9.5 s.
  EXPECT_EQ(f.StatusBar1->Panels(2).Text(), u"8:05:18");
}

TEST(Timer, TimersFireInTheOrderOfTheirDueTimesAcrossTheCounterWrap) {
  Application->Initialize();
  ui::ScriptedDialogs dialogs;
  ui::ManualTimers clock(0, 0xFFFFFF00u);  // the tick counter wraps during the run
  TTimer a(nullptr, u"A"), b(nullptr, u"B");
  a.SetInterval(300);
  b.SetInterval(200);
  std::u16string order;
  a.OnTimer = [&](TObject*) { order += u'A'; };
  b.OnTimer = [&](TObject*) { order += u'B'; };
  clock.advance(1000);
  // B at 200, 400, 600, 800, 1000; A at 300, 600, 900; at 600 both are due and the
  // timer created first fires first.
  EXPECT_EQ(order, u"BABABBAB");
  EXPECT_EQ(clock.tickCount(), 0xFFFFFF00u + 1000u);
}

TEST(Timer, ExceptionInATickGoesToTheApplicationHandler) {
  Application->Initialize();
  ui::ScriptedDialogs dialogs;
  ui::ManualTimers clock(0);
  TTimer t(nullptr, u"Timer1");
  t.OnTimer = [](TObject*) { throw Exception(u"tick failed"); };
  String seen;
  Application->OnException = [&](TObject*, Exception& e) { seen = e.Message(); };
  clock.advance(1000);
  Application->OnException = nullptr;
  EXPECT_EQ(seen, u"tick failed");
}

}  // namespace
