#pragma once
// Date texts: the program keeps the dates of registrations and of the deadline journal as
// ten-character texts "YYYY.MM.DD", which sort and compare as plain strings in date order.

#include "platform/rtl/DateUtils.h"
#include "platform/rtl/RtlString.h"

// True when the first ten characters of Text form an acceptable date text: digits or dots
// only, dots at places 5 and 8, a month 01-12 and a day 01-31 within the month's limit
// (29 for February whatever the year). A text shorter than ten characters is refused.
// The year part is not checked beyond its characters.
bool IsValidDateString(const String& Text);

// The date text "YYYY.MM.DD" of a date value, whatever the locale's short date looks like.
String DateText(TDateTime Value);
// Today's date text.
String TodayText();
// The whole short date text "YYYY.MM.DD." (the creation and closing dates of a registry
// book), whatever the locale's short date looks like.
String WholeShortDateText(TDateTime Value);
// A masked date field ("9999.99.99;1; ") counts as empty when its trimmed text is ".  .".
bool IsEmptyMaskedDate(const String& Text);
// The name-day key "MM.DD" of a date text: its characters 6 to 10.
String NameDayKey(const String& DateTextValue);
