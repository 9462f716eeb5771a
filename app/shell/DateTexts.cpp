/*
 * Builds and checks fixed-width date texts by plain character work, with no locale involved. Each
 * part is zero-padded, which is what lets months, days and whole dates be compared as strings.
 * DateText is the common builder behind today's text and the dotted form.
 */
#include "app/shell/DateTexts.h"

namespace {

String twoDigits(unsigned Value) {
  String s;
  s += static_cast<char16_t>(u'0' + Value / 10 % 10);
  s += static_cast<char16_t>(u'0' + Value % 10);
  return s;
}

// Splits the year into two halves: 2024 gives "20" and "24". Values above 9999 lose their leading
// digits.
String fourDigits(unsigned Value) { return twoDigits(Value / 100) + twoDigits(Value % 100); }

// The last day of a month as a two-character text; months are compared as texts.
String dayLimit(const String& Month) {
  if (Month == u"02") return u"29";
  if (Month == u"04" || Month == u"06" || Month == u"09" || Month == u"11") return u"30";
  return u"31";
}

// Month and day are one of the two-digit texts: a dot in their place ("1.", ".1") is refused.
bool isTwoDigits(const String& S) {
  return S.size() == 2 && S[0] >= u'0' && S[0] <= u'9' && S[1] >= u'0' && S[1] <= u'9';
}

}  // namespace

bool IsValidDateString(const String& Text) {
  if (Text.size() < 10) return false;
  const String s = Text.substr(0, 10);
  for (char16_t c : s)
    if (!((c >= u'0' && c <= u'9') || c == u'.')) return false;
  if (s[4] != u'.' || s[7] != u'.') return false;
  const String month = s.substr(5, 2);
  const String day = s.substr(8, 2);
  // The shape test comes first, because the text comparisons order correctly only between
  // two-digit strings.
  if (!isTwoDigits(month) || month < u"01" || month > u"12") return false;
  if (!isTwoDigits(day) || day < u"01" || day > u"31") return false;
  // "2023.02.29" passes, since February's limit is "29", while "2024.04.31" fails against "30".
  return day <= dayLimit(month);
}

String DateText(TDateTime Value) {
  uint16_t year = 0, month = 0, day = 0;
  DecodeDate(Value, year, month, day);
  return fourDigits(year) + u"." + twoDigits(month) + u"." + twoDigits(day);
}

String TodayText() { return DateText(Date()); }

String WholeShortDateText(TDateTime Value) { return DateText(Value) + u"."; }

// A blank mask reads "    .  .  "; trimming both ends leaves the two dots with two blanks between.
bool IsEmptyMaskedDate(const String& Text) {
  size_t first = 0, last = Text.size();
  while (first < last && Text[first] <= u' ') ++first;
  while (last > first && Text[last - 1] <= u' ') --last;
  return Text.compare(first, last - first, u".  .") == 0;
}

String NameDayKey(const String& DateTextValue) {
  if (DateTextValue.size() <= 5) return {};
  return DateTextValue.substr(5, 5);
}
