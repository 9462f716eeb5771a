/*
 * Checks the conversions between packed dates, day numbers, milliseconds, ticks, texts and the
 * platform's own date forms. Engine day numbers start in year zero, so 0001-01-01 is day 367, and
 * a packed date of 0 stands for no date. Text parsers return 0 for success and 1 for failure and
 * deliver the value through an output argument. The text writers depend on two process-wide format
 * selectors, so a test that changes them must put them back, and the other tests rely on the
 * start-up setting.
 */
#include "engine/storage/VuvDates.h"

#include <gtest/gtest.h>

#include <chrono>

#include "engine/storage/ZazUtils.h"

namespace {


// Packs without checking, which lets tests build impossible dates such as 2014-02-30.
int32_t P(int y, int m, int d) { return EncodePackedDate(y, m, d); }
// 10:15:07.250 becomes ((10 * 60 + 15) * 60 + 7) * 1000 + 250 = 36907250.
int32_t Ms(int h, int n, int s, int ms) { return ((h * 60 + n) * 60 + s) * 1000 + ms; }

// Restores the start-up selectors after a test that changes them.
struct SelectorGuard {
  // Running in the destructor restores the selectors even when an ASSERT leaves the test early.
  ~SelectorGuard() { SetDateTimeFormats(3, 3); }
};

TEST(VuvDates, EveryDayRoundTripsThroughDayNumberPackedDateAndText) {
  using namespace std::chrono;
  const sys_days first = sys_days{year{1} / January / 1};
  // Year zero is a leap year with 366 days, so the first day of year 1 has number 367.
  int32_t expectedDays = 367;
  int checked = 0;
  for (sys_days day = first; day <= sys_days{year{9999} / December / 31}; day += days{1}) {
    year_month_day ymd{day};
    int y = int(ymd.year()), m = int(unsigned(ymd.month())), d = int(unsigned(ymd.day()));
    const int32_t packed = EncodePackedDateChecked(y, m, d);
    int32_t fromDot = 0, fromText = 0;
    // The standard library calendar supplies the expected date. Each day must survive packing, the
    // day number and both text forms, and the day numbers must rise by one without a gap.
    const bool ok = packed == P(y, m, d) && PackedDateToDays(packed) == expectedDays &&
                    DaysToPackedDate(expectedDays) == packed &&
                    TextToPackedDate(PackedDateToDotText(packed), fromDot) == 0 &&
                    fromDot == packed && TextToPackedDate(PackedDateToText(packed), fromText) == 0 &&
                    fromText == packed;
    if (!ok) {
      ADD_FAILURE() << "day " << y << "-" << m << "-" << d << " does not round-trip";
      // Stops at the first bad day, since one mistake could otherwise report millions of failures.
      break;
    }
    ++expectedDays;
    ++checked;
  }
  // 9999 years of 365 days plus 2424 leap days; this also shows that the loop ran to its end.
  EXPECT_EQ(checked, 3652059);
}

TEST(VuvDates, YearZeroIsALeapYearAndCountsFromDayOne) {
  EXPECT_TRUE(IsLeapYear(0));
  EXPECT_EQ(LeapDaysBefore(0), 0);
  // The one leap day counted before year 1 is that of year zero.
  EXPECT_EQ(LeapDaysBefore(1), 1);
  EXPECT_EQ(PackedDateToDays(P(0, 1, 1)), 1);
  EXPECT_EQ(PackedDateToDays(P(0, 12, 31)), 366);
  // 1899-12-30 is the day from which the platform's date-time counts.
  EXPECT_EQ(PackedDateToDays(P(1899, 12, 30)), 693960);
  for (int32_t d = 1; d <= 366; ++d) EXPECT_EQ(PackedDateToDays(DaysToPackedDate(d)), d);
  // No date and day number 0 map to each other in both directions.
  EXPECT_EQ(PackedDateToDays(0), 0);
  EXPECT_EQ(DaysToPackedDate(0), 0);
  int32_t y, m, d;
  DecodePackedDate(0, y, m, d);
  // Packed 0 decodes to year 0, month 1, day 0: the month comes out counted from 1 even for the
  // empty date.
  EXPECT_EQ(y * 10000 + m * 100 + d, 100);
}

// Invalid parts give -1. Year 0 is refused here although the unchecked encoding accepts it, and
// 1900 has no 29 February because a century year must be divisible by 400.
TEST(VuvDates, CheckedEncodings) {
  struct Case {
    int y, m, d;
    bool valid;
  } cases[] = {{1900, 2, 29, false}, {2000, 2, 29, true}, {2014, 4, 31, false},
               {0, 1, 1, false},     {10000, 1, 1, false}, {9999, 12, 31, true},
               {2014, 13, 1, false}, {2014, 1, 0, false}};
  for (const auto& c : cases)
    EXPECT_EQ(EncodePackedDateChecked(c.y, c.m, c.d), c.valid ? P(c.y, c.m, c.d) : -1)
        << c.y << "-" << c.m << "-" << c.d;
  EXPECT_EQ(EncodeTimeMsChecked(23, 59, 59, 999), 86399999);
  // Hour 24 is refused when encoding from parts, while the text parser accepts 24:00.
  EXPECT_EQ(EncodeTimeMsChecked(24, 0, 0, 0), -1);
  EXPECT_EQ(EncodeTimeMsChecked(10, 60, 0, 0), -1);
}

// The separator decides the order: dots mean day, month, year, dashes year, month, day, and
// slashes month, day, year. Two-digit years get a century, 14 giving 2014 and 30 giving 1930, but
// three digits are taken literally, so 014 is year 14. A missing year becomes 0. Empty text
// succeeds with no date, while trailing characters, even a blank, fail.
TEST(VuvDates, DateTextsAreParsedAsThePartSays) {
  struct Case {
    const char16_t* text;
    int result;
    int32_t packed;
  } cases[] = {
      {u"29.2.00", 0, P(2000, 2, 29)},   {u"29.2.1900", 1, 0},
      {u"1.2.14", 0, P(2014, 2, 1)},     {u"1.2.30", 0, P(1930, 2, 1)},
      {u"1.2.014", 0, P(14, 2, 1)},      {u"1.2", 0, P(0, 2, 1)},
      {u"2014-04-01", 0, P(2014, 4, 1)}, {u"4/1/14", 0, P(2014, 4, 1)},
      {u"01.04.2014", 0, P(2014, 4, 1)}, {u"2014-04-01x", 1, 0},
      {u"20140401", 1, 0},               {u"", 0, 0},
      {u"31.04.2014", 1, 0},             {u"32.01.2014", 1, 0},
      {u"1.13.2014", 1, 0},              {u"1.1.10000", 1, 0},
      {u"1.1.99", 0, P(1999, 1, 1)},     {u"29.02.2000 ", 1, 0},
  };
  for (const auto& c : cases) {
    // An impossible start value shows that the parser writes its output on failure too, where 0 is
    // expected.
    int32_t packed = -7;
    EXPECT_EQ(TextToPackedDate(c.text, packed), c.result) << rtl::toUtf8(c.text);
    EXPECT_EQ(packed, c.packed) << rtl::toUtf8(c.text);
  }
}

// With am and pm the hour runs from 1 to 12, so 12:30 am is 0:30 while 0:30 am and 13:00 pm fail.
// 24:00 is accepted only as the exact end of the day. Digits after the dot are a count of
// milliseconds and not a fraction: .5 means 5 ms.
TEST(VuvDates, TimeTextsAreParsedAsThePartSays) {
  struct Case {
    const char16_t* text;
    int result;
    int32_t ms;
  } cases[] = {
      {u"12:30 pm", 0, Ms(12, 30, 0, 0)}, {u"12:30 am", 0, Ms(0, 30, 0, 0)},
      {u"0:30 am", 1, 0},                 {u"1:05 PM", 0, Ms(13, 5, 0, 0)},
      {u"24:00", 0, 86400000},            {u"24:00:01", 1, 0},
      {u"10:15:07.5", 0, Ms(10, 15, 7, 5)}, {u"", 0, 0},
      {u"7.250", 0, Ms(7, 0, 0, 250)},    {u"23:60", 1, 0},
      {u"10:15 xm", 1, 0},                {u"10:15:07.250", 0, Ms(10, 15, 7, 250)},
      {u"13:00 pm", 1, 0},
  };
  for (const auto& c : cases) {
    int32_t ms = -7;
    EXPECT_EQ(TextToTimeMs(c.text, ms), c.result) << rtl::toUtf8(c.text);
    // The output after a failed parse is not checked here, unlike for dates.
    if (c.result == 0) {
      EXPECT_EQ(ms, c.ms) << rtl::toUtf8(c.text);
    }
  }
  int64_t ticks = 0;
  EXPECT_EQ(TextToTicks(u"10:15:07.5", ticks), 0);
  EXPECT_EQ(ticks, MsToTicks(Ms(10, 15, 7, 5)));
}

// Date and time may be joined by a blank or an underscore. A time alone gets the date 0001-01-01
// and a date alone gets time 0. A bad date clears both parts, but a bad time leaves the parsed
// date in place.
TEST(VuvDates, TimeStampTexts) {
  struct Case {
    const char16_t* text;
    int result;
    TVuvTimeStamp stamp;
  } cases[] = {
      {u"2014-04-01 10:15:07.250", 0, {P(2014, 4, 1), Ms(10, 15, 7, 250)}},
      {u"2014-04-01_10:15:07.250", 0, {P(2014, 4, 1), Ms(10, 15, 7, 250)}},
      {u"10:15", 0, {P(1, 1, 1), Ms(10, 15, 0, 0)}},
      {u"01.04.2014", 0, {P(2014, 4, 1), 0}},
      {u"2014-04-31 10:00", 1, {0, 0}},
      {u"2014-04-01 25:00", 1, {P(2014, 4, 1), 0}},
      // 24:00 of a day is stored as the start of the next day.
      {u"2014-04-30 24:00", 0, {P(2014, 5, 1), 0}},
  };
  for (const auto& c : cases) {
    TVuvTimeStamp s{-1, -1};
    EXPECT_EQ(TextToTimeStamp(c.text, s), c.result) << rtl::toUtf8(c.text);
    EXPECT_EQ(s, c.stamp) << rtl::toUtf8(c.text);
  }
  // A leading blank fails before anything is written, so the caller's old value survives.
  TVuvTimeStamp untouched{5, 6};
  EXPECT_EQ(TextToTimeStamp(u" 2014-04-01", untouched), 1);
  EXPECT_EQ(untouched, (TVuvTimeStamp{5, 6}));
}

TEST(VuvDates, TextsOfTheSelectors) {
  SelectorGuard guard;
  const int32_t date = P(2014, 4, 1);
  const TVuvTimeStamp stamp{date, Ms(10, 15, 7, 250)};
  EXPECT_EQ(TimeStampToText(stamp, 4), u"2014-04-01 10:15:07.250");
  // The precision says where the time ends: 1 at hours, 2 at minutes, 3 at seconds, 4 at
  // milliseconds.
  EXPECT_EQ(TimeStampToText(stamp, 2), u"2014-04-01 10:15");
  // Without a date this form gives no text at all, whereas the fixed form still writes the time
  // alone.
  EXPECT_EQ(TimeStampToText({0, 5000}, 4), u"");
  EXPECT_EQ(TimeStampToFixedText(stamp, 4), u"01.04.2014_10:15:07.250");
  EXPECT_EQ(TimeStampToFixedText({0, Ms(9, 5, 0, 0)}, 2), u"09:05");
  struct Case {
    int16_t dateSel, timeSel;
    int precision;
    const char16_t* date;
    const char16_t* time;
  } cases[] = {
      {0, 0, 4, u"01.04.2014", u"10:15:07.250"}, {1, 1, 4, u"1.04.14", u"10:15:07,250"},
      {2, 2, 3, u"4/1/14", u"10:15:07 am"},      {3, 3, 1, u"2014-04-01", u"10"},
      {-1, -1, 3, u"2014.04.01.", u"10:15:07"},  {0, 2, 2, u"01.04.2014", u"10:15 am"},
  };
  for (const auto& c : cases) {
    SetDateTimeFormats(c.dateSel, c.timeSel);
    EXPECT_EQ(PackedDateToText(date), c.date) << c.dateSel;
    EXPECT_EQ(TimeMsToText(stamp.Time, c.precision), c.time) << c.timeSel;
  }
  SetDateTimeFormats(0, 0);
  // Selector 0 joins date and time with an underscore where selector 3 uses a blank.
  EXPECT_EQ(TimeStampToText(stamp, 2), u"01.04.2014_10:15");
  SetDateTimeFormats(2, 2);
  // In the twelve-hour form hour 22 is written as 10 pm and hour 0 as 12 am, never as 0.
  EXPECT_EQ(TimeMsToText(Ms(22, 5, 0, 0), 2), u"10:05 pm");
  EXPECT_EQ(TimeMsToText(Ms(0, 5, 0, 0), 2), u"12:05 am");
  SetDateTimeFormats(3, 3);
  // Impossible dates give an empty text instead of an exception.
  EXPECT_EQ(PackedDateToText(P(2014, 2, 30)), u"");
  EXPECT_EQ(PackedDateToText(P(2014, 2, 0)), u"");
  EXPECT_EQ(PackedDateToText(P(5, 2, 3)), u"0005-02-03");
  EXPECT_EQ(PackedDateToDotText(P(5, 2, 3)), u"03.02.0005");
  EXPECT_EQ(PackedDateToDotText(0), u"");
  EXPECT_EQ(TicksToText(2, -1), u"");
  // 9999 ticks are just short of one millisecond, which has 10000, and are cut off rather than
  // rounded up. A precision of 7 still ends at milliseconds.
  EXPECT_EQ(TicksToText(7, MsToTicks(Ms(1, 2, 3, 4)) + 9999), u"01:02:03.004");
  EXPECT_EQ(MsToFixedText(Ms(1, 2, 3, 4), 3), u"01:02:03");
}

TEST(VuvDates, MidnightAtTheEndOfTheDayIsWrittenAsRead) {
  SelectorGuard guard;
  int32_t ms = 0;
  ASSERT_EQ(TextToTimeMs(u"24:00", ms), 0);
  EXPECT_EQ(TimeMsToText(ms, 2), u"24:00");
  EXPECT_EQ(TicksToText(4, MsToTicks(ms)), u"24:00:00.000");
  SetDateTimeFormats(2, 2);
  // The spelling under this selector is left open; what counts is that reading the text gives the
  // full 86400000 ms again and not 0.
  String text = TimeMsToText(ms, 2);
  int32_t again = 0;
  EXPECT_EQ(TextToTimeMs(text, again), 0);
  EXPECT_EQ(again, ms);
  // Beyond a full day the platform's encoding refuses.
  EXPECT_THROW(TimeMsToText(86400001, 4), EConvertError);
  EXPECT_THROW(TicksToText(2, TicksPerDay + TicksPerMinute), EConvertError);
}

TEST(VuvDates, WeeksAndWeekdays) {
  // A week belongs to the year that holds its Thursday. 2015-01-01 is a Thursday and so opens week
  // 1, while Sunday 2016-01-03 still belongs to week 53 of 2015.
  EXPECT_EQ(IsoWeekNumber(P(2015, 1, 1)), 1);
  EXPECT_EQ(IsoWeekNumber(P(2015, 12, 31)), 53);
  EXPECT_EQ(IsoWeekNumber(P(2016, 1, 3)), 53);
  EXPECT_EQ(IsoWeekNumber(P(2016, 1, 4)), 1);
  EXPECT_EQ(IsoWeekNumber(0), 0);
  // The argument is an engine day number, not a packed date.
  EXPECT_EQ(WeekdayName(367), u"hétfő");  // 0001-01-01 was a Monday
  EXPECT_EQ(WeekdayName(PackedDateToDays(P(2015, 1, 1))), u"csütörtök");
  EXPECT_EQ(ThursdayOfWeek(PackedDateToDays(P(2015, 1, 1))), PackedDateToDays(P(2015, 1, 1)));
}

TEST(VuvDates, TimeStampArithmetic) {
  // One millisecond before midnight steps back over the month end, to 28 February as 2014 is no
  // leap year.
  EXPECT_EQ(AddMsToTimeStamp({P(2014, 3, 1), 0}, -1), (TVuvTimeStamp{P(2014, 2, 28), 86399999}));
  EXPECT_EQ(AddMsToTimeStamp({P(2014, 12, 31), 86399999}, 1), (TVuvTimeStamp{P(2015, 1, 1), 0}));
  EXPECT_EQ(TimeStampDiffMs({P(2014, 2, 1), Ms(12, 0, 0, 0)}, {P(2014, 1, 31), Ms(12, 0, 0, 0)}),
            86400000);
  EXPECT_EQ(CompareTimeStamps({P(2014, 1, 1), 5}, {P(2014, 1, 1), 6}), -1);
  EXPECT_EQ(CompareTimeStamps({P(2014, 1, 2), 5}, {P(2014, 1, 1), 6}), 1);
  EXPECT_EQ(CompareTimeStamps({P(2014, 1, 2), 5}, {P(2014, 1, 2), 5}), 0);
  try {
    // The time part must stay below 86400000. The full day is refused with an exception even
    // though the dates are equal and valid.
    CompareTimeStamps({P(2014, 1, 2), 86400000}, {P(2014, 1, 2), 5});
    FAIL();
  } catch (const EdwPreconditionFailed& e) {
    EXPECT_EQ(e.Message(), u"Invalid time stamp in CompareTimeStamps");
  }
  // The sum wraps within one day and the overflow is lost: 23:45 plus 30 minutes is 00:15.
  EXPECT_EQ(AddMinutesToTicks(30, MsToTicks(Ms(23, 45, 0, 0))), MsToTicks(Ms(0, 15, 0, 0)));
  EXPECT_EQ(AddMinutesToTicks(-30, MsToTicks(Ms(0, 15, 0, 0))), MsToTicks(Ms(23, 45, 0, 0)));
  // Going back a whole day from 0 ends at TicksPerDay, the end of the day, and not at 0.
  EXPECT_EQ(AddMinutesToTicks(-1440, 0), TicksPerDay);
  EXPECT_EQ(FloatDaysToTimeStamp(PackedDateToDays(P(2014, 1, 31)) + 0.75),
            (TVuvTimeStamp{P(2014, 1, 31), Ms(18, 0, 0, 0)}));
  // A fraction that rounds to a full day lands on the next day.
  EXPECT_EQ(FloatDaysToTimeStamp(PackedDateToDays(P(2014, 1, 31)) + 0.9999999999),
            (TVuvTimeStamp{P(2014, 2, 1), 0}));
  EXPECT_DOUBLE_EQ(TimeStampToFloatDays({P(2014, 1, 31), Ms(18, 0, 0, 0)}),
                   PackedDateToDays(P(2014, 1, 31)) + 0.75);
  // Ticks below a full millisecond are dropped, so 5 ms and 9999 ticks stay 5 ms.
  EXPECT_EQ(DaysTicksToTimeStamp(367, MsToTicks(5) + 9999), (TVuvTimeStamp{P(1, 1, 1), 5}));
  EXPECT_EQ(TicksToTimeStamp(MsToTicks(77)), (TVuvTimeStamp{0, 77}));
}

TEST(VuvDates, PlatformConversions) {
  TSysTimeStamp sys;
  sys.Date = 1;
  sys.Time = Ms(10, 15, 7, 499);
  // The flag asks for rounding to whole seconds: 499 ms go down to 0, and without it they are
  // kept.
  EXPECT_EQ(SysTimeStampToVuv(sys, true), (TVuvTimeStamp{P(1, 1, 1), Ms(10, 15, 7, 0)}));
  EXPECT_EQ(SysTimeStampToVuv(sys, false), (TVuvTimeStamp{P(1, 1, 1), Ms(10, 15, 7, 499)}));
  sys.Time = Ms(23, 59, 59, 500);
  // Rounding up to 24:00 carries into the next day.
  EXPECT_EQ(SysTimeStampToVuv(sys, true), (TVuvTimeStamp{P(1, 1, 2), 0}));
  TSysTimeStamp back = VuvTimeStampToSys({P(1, 1, 1), 42});
  EXPECT_EQ(back.Date, 1);
  EXPECT_EQ(back.Time, 42);
  // The platform form has no empty date, so a stamp without one gets day 1.
  EXPECT_EQ(VuvTimeStampToSys({0, 42}).Date, 1);

  EXPECT_DOUBLE_EQ(VuvTimeStampToDateTime({P(1899, 12, 30), Ms(6, 0, 0, 0)}), 0.25);
  // Before the platform's day zero the fraction still counts forward in the day but is written
  // away from zero: day -1 at 6:00 is -1.25, not -0.75.
  EXPECT_DOUBLE_EQ(VuvTimeStampToDateTime({P(1899, 12, 29), Ms(6, 0, 0, 0)}), -1.25);
  EXPECT_DOUBLE_EQ(VuvTimeStampToDateTime({0, Ms(12, 0, 0, 0)}), 0.5);
  EXPECT_EQ(DateTimeToVuvTimeStamp(-1.25), (TVuvTimeStamp{P(1899, 12, 29), Ms(6, 0, 0, 0)}));
  EXPECT_EQ(DateTimeToVuvTimeStamp(41730.5), (TVuvTimeStamp{P(2014, 4, 1), Ms(12, 0, 0, 0)}));
  // Neither an impossible date nor a time of a full day is carried over to the next day; both
  // throw.
  EXPECT_THROW(VuvTimeStampToDateTime({P(2014, 2, 30), 0}), EConvertError);
  EXPECT_THROW(VuvTimeStampToDateTime({P(2014, 2, 1), 86400000}), EConvertError);
}

TEST(VuvDates, TicksArithmetic) {
  int32_t h, n, s, ms, rest;
  // The 1234 ticks are less than a millisecond and come back as the rest.
  SplitTicks(MsToTicks(Ms(13, 14, 15, 16)) + 1234, h, n, s, ms, rest);
  EXPECT_EQ((std::vector<int32_t>{h, n, s, ms, rest}), (std::vector<int32_t>{13, 14, 15, 16, 1234}));
  SplitTimeMs(Ms(13, 14, 15, 16), h, n, s, ms);
  EXPECT_EQ((std::vector<int32_t>{h, n, s, ms}), (std::vector<int32_t>{13, 14, 15, 16}));
  const int64_t t = MsToTicks(Ms(13, 14, 15, 16));
  EXPECT_EQ(TicksToHours(t), 13);
  EXPECT_EQ(MinuteOfTicks(t), 14);
  EXPECT_EQ(SecondOfTicks(t), 15);
  EXPECT_EQ(MillisecondOfTicks(t), 16);
  // Counts all minutes since midnight, 794 here, whereas MinuteOfTicks gives only the 14 within
  // the hour.
  EXPECT_EQ(TicksToWholeMinutes(t), 13 * 60 + 14);
  EXPECT_EQ(TicksToMs(t), Ms(13, 14, 15, 16));
  EXPECT_EQ(MinutesToTicks(1.5), 900000000);
  EXPECT_DOUBLE_EQ(TicksToMinutes(900000000), 1.5);
  const int64_t now = CurrentTimeTicks();
  EXPECT_GE(now, 0);
  EXPECT_LE(now, TicksPerDay);
  const int32_t today = TodayPackedDate();
  EXPECT_GE(YearOfPackedDate(today), 2020);
  // Taking today's packed date apart and encoding it with checks must give the same number, which
  // proves it a valid date.
  EXPECT_EQ(EncodePackedDateChecked(YearOfPackedDate(today), MonthOfPackedDate(today),
                                    DayOfPackedDate(today)),
            today);
}

}  // namespace

// The platform number is the engine number less the 366 days of year zero, so 367 becomes 1. Days
// of year zero and the empty date are all raised to 1, so the way back is exact only from day 367
// on.
TEST(VuvDates, EngineAndPlatformDayNumbersDifferByTheDaysOfYearZero) {
  const int32_t first = PackedDateToDays(EncodePackedDate(1, 1, 1));
  EXPECT_EQ(EngineDaysToSysDays(first), 1) << "0001-01-01 is the platform's first day";
  EXPECT_EQ(EngineDaysToSysDays(first - 1), 1) << "never below 1";
  EXPECT_EQ(EngineDaysToSysDays(0), 1);
  // The platform's date-time counts days from 1899-12-30: the day numbers keep that distance.
  const int32_t origin = EngineDaysToSysDays(PackedDateToDays(EncodePackedDate(1899, 12, 30)));
  const struct {
    int y, m, d;
  } days[] = {{1900, 3, 1}, {2000, 2, 29}, {2026, 12, 13}, {9999, 12, 31}};
  for (const auto& c : days) {
    const int32_t engine = PackedDateToDays(EncodePackedDate(c.y, c.m, c.d));
    const int32_t sys = EngineDaysToSysDays(engine);
    // For 1900-03-01 both sides give 61, the days since 1899-12-30.
    EXPECT_EQ(sys - origin, static_cast<int32_t>(EncodeDate(c.y, c.m, c.d))) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(SysDaysToEngineDays(sys), engine);
  }
}
