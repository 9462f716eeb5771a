/*
 * Checks date and time values stored as a double, where the whole part counts days from 1899-12-30
 * and the fraction is the time of day. Encoding and decoding are tested at the edges of the
 * calendar, then formatting and parsing, whose expected texts rest on the Hungarian default
 * settings unless Invariant is passed. Parsing that fills in a missing year depends on the current
 * date, so that case pins the clock first.
 */
#include <gtest/gtest.h>

#include "platform/rtl/DateUtils.h"

namespace {

TEST(DateUtils, EncodeAndDecodeAroundDayZero) {
  struct {
    int y, m, d;
    double value;
  } cases[] = {{1899, 12, 30, 0},     {1899, 12, 29, -1},       {1900, 1, 1, 2},     {1900, 3, 1, 61},
               {2000, 2, 29, 36585},  {2026, 12, 12, 46368},    {1, 1, 1, -693593},  {9999, 12, 31, 2958465}};
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.value) << c.y << "-" << c.m << "-" << c.d;
    uint16_t y, m, d;
    DecodeDate(c.value, y, m, d);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
  }
  uint16_t y, m, d, h, n, s, z;
  // The fraction counts forward even for negative values: -1.25 is day -1, 1899-12-29, plus a
  // quarter day, hence 06:00.
  DecodeDateTime(-1.25, y, m, d, h, n, s, z);  // backwards by days, forwards by time of day
  EXPECT_EQ(d, 29);
  EXPECT_EQ(h, 6);
  // The last millisecond of a day must not round up into the next one.
  DecodeDateTime(EncodeDate(2026, 1, 31) + EncodeTime(23, 59, 59, 999), y, m, d, h, n, s, z);
  EXPECT_EQ(d, 31);
  EXPECT_EQ(z, 999);
  EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
  // Decoding does not throw out of range but reports year 0, while encoding an invalid date
  // throws.
  DecodeDate(1e300, y, m, d);  // outside the calendar
  EXPECT_EQ(y, 0);
  DecodeDate(2958466, y, m, d);  // the day after 9999-12-31
  EXPECT_EQ(y, 0);
  EXPECT_THROW(EncodeDate(2025, 2, 29), EConvertError);
  EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  // Days are numbered from 1 for Sunday to 7 for Saturday.
  EXPECT_EQ(DayOfWeek(0), 7);                            // a Saturday
  EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 13)), 1);     // a Sunday
  EXPECT_EQ(DayOfWeek(-1), 6);
  // The day is clamped to the length of the target month, so January 31 becomes February 29 in a
  // leap year.
  EXPECT_EQ(IncMonth(EncodeDate(2024, 1, 31), 1), EncodeDate(2024, 2, 29));
  EXPECT_EQ(IncMonth(EncodeDate(2024, 3, 15), -15), EncodeDate(2022, 12, 15));
}

TEST(DateUtils, FormatDateTimePatterns) {
  // Month, day, minute and second are single digits, so padded and unpadded patterns give
  // different texts, and hour 14 tells the 12-hour clock from the 24-hour one.
  const TDateTime v = EncodeDateTime(2026, 3, 7, 14, 5, 9, 42);
  struct {
    const char16_t* fmt;
    const char16_t* expected;
  } cases[] = {
      {u"dd.mm.yyyy", u"07.03.2026"},
      {u"hh:nn:ss.zzz", u"14:05:09.042"},
      {u"hh:nn:ss.zzzz", u"14:05:09.042"},
      {u"d.m.yyyy_hh:nn:ss.zzz", u"7.3.2026_14:05:09.042"},
      {u"yyyy.MM.dd.", u"2026.03.07."},
      {u"yy/m/d", u"26.3.7"},
      {u"h:mm", u"14:05"},  // m right after h is the minute
      {u"dddd, mmmm", u"szombat, március"},
      {u"ddd mmm", u"Szo márc."},
      {u"ddddd", u"2026.03.07."},
      {u"dddddd", u"2026. március 7."},
      {u"t|tt", u"14:05|14:05:09"},
      {u"h:nn am/pm|hh a/p|h ampm", u"2:05 pm|02 p|2 du."},
      {u"'dd' \"mm\" dd", u"dd mm 07"},
      {u"", u"2026.03.07. 14:05:09"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.fmt, v), c.expected) << rtl::toUtf8(c.fmt);
  EXPECT_EQ(DateToStr(v), u"2026.03.07.");
  EXPECT_EQ(TimeToStr(v), u"14:05:09");
  // At midnight the time part is left out.
  EXPECT_EQ(DateTimeToStr(EncodeDate(2026, 3, 7)), u"2026.03.07.");
  EXPECT_EQ(FormatDateTime(u"c", v, TFormatSettings::Invariant()), u"03/07/2026 14:05:09");
}

TEST(DateUtils, ReadingDatesAndTimes) {
  // Holds the clock at noon on 2026-12-12 for this test. Date() must drop the half day, and 03.07
  // without a year takes 2026 from here.
  rtl::NowOverride today(EncodeDate(2026, 12, 12) + 0.5);
  EXPECT_EQ(Date(), EncodeDate(2026, 12, 12));
  EXPECT_EQ(StrToDate(u"2026.03.07."), EncodeDate(2026, 3, 7));
  EXPECT_EQ(StrToDate(u"2026.3.7"), EncodeDate(2026, 3, 7));
  EXPECT_EQ(StrToDate(u"26.03.07"), EncodeDate(2026, 3, 7));
  // Two-digit years do not all fall in the current century: 26 gives 2026 but 99 gives 1999.
  EXPECT_EQ(StrToDate(u"99.03.07"), EncodeDate(1999, 3, 7));
  EXPECT_EQ(StrToDate(u"03.07"), EncodeDate(2026, 3, 7));
  EXPECT_EQ(StrToDate(u"3/7/2026", TFormatSettings::Invariant()), EncodeDate(2026, 3, 7));
  for (const char16_t* bad : {u"", u"2026.02.30.", u"2026-03-07", u"2026.03.07.x", u"abc", u"2026"}) {
    TDateTime d;
    EXPECT_FALSE(TryStrToDate(bad, d)) << rtl::toUtf8(bad);
  }
  try {
    StrToDate(u"2026.13.01.");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"'2026.13.01.' is not a valid date");
  }
  EXPECT_DOUBLE_EQ(StrToTime(u"14:05"), EncodeTime(14, 5, 0, 0));
  // The comma is the decimal separator here, so ,5 is half a second, 500 ms.
  EXPECT_DOUBLE_EQ(StrToTime(u"14:05:09,5"), EncodeTime(14, 5, 9, 500));
  // The afternoon mark turns 2:05 into 14:05.
  EXPECT_DOUBLE_EQ(StrToTime(u"2:05 du."), EncodeTime(14, 5, 0, 0));
  EXPECT_THROW(StrToTime(u"25:00"), EConvertError);
  EXPECT_DOUBLE_EQ(StrToDateTime(u"2026.03.07. 14:05:09"), EncodeDateTime(2026, 3, 7, 14, 5, 9, 0));
  EXPECT_THROW(StrToDateTime(u"2026.03.07. x"), EConvertError);
}

TEST(DateUtils, NowFollowsTheSystemClockWithoutOverride) {
  TDateTime a = Now();
  EXPECT_GT(a, EncodeDate(2020, 1, 1));
  // Allows up to one hour between the two readings.
  EXPECT_LT(Now() - a, 1.0 / 24);
}

TEST(LocaleSettings, HungarianDefaults) {
  const TFormatSettings& fs = FormatSettings();
  EXPECT_EQ(fs.DecimalSeparator, u',');
  EXPECT_EQ(fs.DateSeparator, u'.');
  EXPECT_EQ(fs.TimeSeparator, u':');
  EXPECT_EQ(fs.ShortDateFormat, u"yyyy.MM.dd.");
  // The name arrays start at 0 with Sunday and January, so Monday is at 1 and December at 11,
  // unlike DayOfWeek, which starts at 1.
  EXPECT_EQ(fs.LongDayNames[1], u"hétfő");
  EXPECT_EQ(fs.LongMonthNames[11], u"december");
}

}  // namespace
