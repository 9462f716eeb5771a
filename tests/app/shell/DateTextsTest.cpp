// Date texts: the check of a typed date, the texts made from date values whatever the
// locale, the empty masked field and the name-day key.

#include <gtest/gtest.h>

#include "app/shell/DateTexts.h"

namespace {

struct DateCase {
  const char16_t* Text;
  bool Valid;
};

TEST(DateTexts, IsValidDateStringJudgesTheFirstTenCharacters) {
  const DateCase cases[] = {
      {u"2014.02.29", true},   // no leap-year rule
      {u"2013.02.29", true},
      {u"2014.02.30", false},
      {u"2014.04.31", false},
      {u"2014.06.31", false},
      {u"2014.09.30", true},
      {u"2014.11.31", false},
      {u"2014.12.31", true},
      {u"2014.01.31", true},
      {u"2014.13.01", false},
      {u"2014.00.10", false},
      {u"2014.01.00", false},
      {u"2014.01.32", false},
      {u"2014-01-01", false},  // character 5 is no dot
      {u"2014.1.01", false},   // nine characters
      {u"", false},
      {u"2014.01.01x", true},  // only the first ten characters count
      {u"2014.01.0x", false},
      {u"....01.01", false},
      {u".....01.01", true},   // the year is not checked beyond its characters
      {u"2014.1..01", false},
      {u"2014..1.01", false},
      {u"2014.01..1", false},
      {u"2014.01.1.", false},
      {u" 2014.01.01", false},
      {u"    .  .  ", false},
  };
  for (const DateCase& c : cases) EXPECT_EQ(IsValidDateString(c.Text), c.Valid) << rtl::toUtf8(c.Text);
}

TEST(DateTexts, TextsOfADateValueHaveTheProgramsOwnFormWhateverTheLocale) {
  TFormatSettings saved = FormatSettings();
  // A locale whose short date is day first with slashes must not change the texts.
  FormatSettings().ShortDateFormat = u"dd/MM/yyyy";
  FormatSettings().DateSeparator = u'/';
  EXPECT_EQ(DateText(EncodeDate(2014, 4, 1)), u"2014.04.01");
  EXPECT_EQ(DateText(EncodeDate(987, 12, 31)), u"0987.12.31");
  EXPECT_EQ(WholeShortDateText(EncodeDate(2026, 1, 9) + 0.75), u"2026.01.09.");
  const String today = TodayText();
  EXPECT_TRUE(today == DateText(Date()) || today == DateText(Date() - 1) || today == DateText(Date() + 1));
  EXPECT_TRUE(IsValidDateString(today));
  FormatSettings() = saved;
}

TEST(DateTexts, AMaskedDateFieldIsEmptyOnlyWhenItsTrimmedTextIsTheBareDots) {
  EXPECT_TRUE(IsEmptyMaskedDate(u"    .  .  "));
  EXPECT_TRUE(IsEmptyMaskedDate(u".  ."));
  EXPECT_FALSE(IsEmptyMaskedDate(u"2014.  .  "));
  EXPECT_FALSE(IsEmptyMaskedDate(u"    . 1.  "));
  EXPECT_FALSE(IsEmptyMaskedDate(u""));
}

TEST(DateTexts, TheNameDayKeyIsMonthAndDay) {
  EXPECT_EQ(NameDayKey(u"2014.04.01"), u"04.01");
  EXPECT_EQ(NameDayKey(u""), u"");
}

}  // namespace
