/*
 * Converts between calendar fields, text and date-times held as a double day count. On the way
 * out, split breaks a value into whole days and rounded milliseconds, civilFromDayNumber turns the
 * days into year, month and day, and formatInto writes the fields as a pattern asks. On the way
 * in, a Scanner moves through the text, scanDate and scanTime collect numbers, and the TryEncode
 * functions check their ranges. The clock can be replaced by a fixed moment, shared by the threads
 * under gNowMutex, which also decides how dates with a short or absent year are read.
 */
#include "platform/rtl/DateUtils.h"

#include <atomic>
#include <cmath>
#include <ctime>
#include <mutex>

#include <sys/time.h>

namespace {

// The first index is the result of IsLeapYear (0 or 1), the second the month minus one.
constexpr int kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                   {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// Days from 0001-01-01 (day 1).
int64_t dayNumber(int y, int m, int d) {
  int64_t days = d;
  for (int i = 1; i < m; ++i) days += kMonthDays[IsLeapYear(y)][i - 1];
  // Whole years before this one add 365 days each plus their leap days. For 1899-12-30, py is
  // 1898: 692770 + 474 - 18 + 4 + 364 = 693594, which is DateDelta, so that date becomes day 0.
  int64_t py = y - 1;
  return days + py * 365 + py / 4 - py / 100 + py / 400;
}

// Inverse of dayNumber for dn >= 1; DecodeDate checks the range before calling. It peels off
// 400-year, 100-year, 4-year and single-year blocks, then walks the months.
void civilFromDayNumber(int64_t dn, int& y, int& m, int& d) {
  // dn counts 0001-01-01 as 1.
  int64_t t = dn - 1;
  int64_t y400 = t / 146097;
  t %= 146097;
  int64_t y100 = t / 36524;
  // The last day of a 400-year block would count as a fifth century, because the block is one day
  // longer than four times 36524. For 2000-12-31 the remainder 146096 gives 4, and the cap at 3
  // keeps the day in 2000.
  if (y100 == 4) y100 = 3;
  t -= y100 * 36524;
  int64_t y4 = t / 1461;
  t %= 1461;
  int64_t y1 = t / 365;
  // The same cap for the last day of a leap year: a remainder of 1460 divided by 365 gives 4,
  // though the day still belongs to the fourth year.
  if (y1 == 4) y1 = 3;
  t -= y1 * 365;
  y = static_cast<int>(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
  const int* md = kMonthDays[IsLeapYear(y)];
  m = 1;
  while (t >= md[m - 1]) {
    t -= md[m - 1];
    ++m;
  }
  d = static_cast<int>(t) + 1;
}

// Splits a date-time into whole days (relative to 1899-12-30) and milliseconds of the day.
void split(TDateTime v, int64_t& days, int32_t& ms) {
  // The limit also keeps the products below within 64 bits: 1e9 days are 8.64e16 milliseconds. The
  // huge day numbers given back for finite values fail the range check in DecodeDate, which then
  // answers zeros.
  if (!std::isfinite(v) || std::fabs(v) > 1e9) {
    // Far outside the calendar (which ends at 9999-12-31, day 2958465): no date at all.
    days = std::isfinite(v) ? (v > 0 ? int64_t{1} << 40 : -(int64_t{1} << 40)) : 0;
    ms = 0;
    return;
  }
  if (v >= 0) {
    // Rounding the whole value, not just its fraction, lets a time carry into the next day:
    // 1.9999999999 becomes 172800000 ms, which is day 2 at 0 ms.
    int64_t t = std::llround(v * MSecsPerDay);
    days = t / MSecsPerDay;
    ms = static_cast<int32_t>(t % MSecsPerDay);
    return;
  }
  // Truncation goes toward zero, so -1.25 gives day -1 and 0.25 of a day, 21600000 ms or 06:00.
  // Flooring would give day -2. A value between -1 and 0 lands on day 0.
  double whole = std::trunc(v);
  days = static_cast<int64_t>(whole);
  int64_t t = std::llround(std::fabs(v - whole) * MSecsPerDay);
  if (t >= MSecsPerDay) {
    // 23:59:59.9996 of a day before 1899-12-30 rounds to the start of the next day.
    days += 1;
    t = 0;
  }
  ms = static_cast<int32_t>(t);
}

// Guards the two variables below, which must be read and changed together.
std::mutex gNowMutex;
bool gNowFixed = false;
TDateTime gNowValue = 0;

TDateTime realNow() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  time_t secs = tv.tv_sec;
  tm local;
  localtime_r(&secs, &local);
  // The C library counts years from 1900 and months from 0. It may report second 60 for a leap
  // second, which EncodeTime would reject with an exception, hence the cap at 59.
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), static_cast<int>(tv.tv_usec / 1000));
}

}  // namespace

bool IsLeapYear(int Year) { return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0); }

int DaysInAMonth(int Year, int Month) {
  if (Month < 1 || Month > 12) return 0;
  return kMonthDays[IsLeapYear(Year)][Month - 1];
}

// Leaves Date untouched when it answers false. The month is checked before DaysInAMonth is asked
// for the last day.
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Date) {
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInAMonth(Year, Month)) return false;
  Date = static_cast<double>(dayNumber(Year, Month, Day) - DateDelta);
  return true;
}

// The largest accepted time, 23:59:59.999, is 86399999 ms, so the result stays below 1 and never
// spills into the next day. Time is untouched on failure.
bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Time) {
  if (Hour < 0 || Hour >= 24 || Min < 0 || Min >= 60 || Sec < 0 || Sec >= 60 || MSec < 0 || MSec >= 1000) return false;
  Time = static_cast<double>(((Hour * 60 + Min) * 60 + Sec) * 1000 + MSec) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(int Year, int Month, int Day) {
  TDateTime d;
  if (!TryEncodeDate(Year, Month, Day, d)) throw EConvertError(u"Invalid argument to date encode");
  return d;
}

TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec) {
  TDateTime t;
  if (!TryEncodeTime(Hour, Min, Sec, MSec, t)) throw EConvertError(u"Invalid argument to time encode");
  return t;
}

TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Min, int Sec, int MSec) {
  TDateTime d = EncodeDate(Year, Month, Day);
  TDateTime t = EncodeTime(Hour, Min, Sec, MSec);
  // Before day 0 the fraction is subtracted so that split finds it again: 1899-12-29 06:00 is -1 -
  // 0.25 = -1.25.
  return d >= 0 ? d + t : d - t;
}

// Answers zero in the three fields for a day outside 0001-01-01 to 9999-12-31. Callers can
// recognise this by a month of 0, as formatInto does before it looks up a month name.
void DecodeDate(TDateTime Date, uint16_t& Year, uint16_t& Month, uint16_t& Day) {
  int64_t days;
  int32_t ms;
  split(Date, days, ms);
  int64_t dn = days + DateDelta;
  static const int64_t lastDay = dayNumber(9999, 12, 31);
  if (dn < 1 || dn > lastDay) {
    Year = Month = Day = 0;
    return;
  }
  int y, m, d;
  civilFromDayNumber(dn, y, m, d);
  Year = static_cast<uint16_t>(y);
  Month = static_cast<uint16_t>(m);
  Day = static_cast<uint16_t>(d);
}

void DecodeTime(TDateTime Time, uint16_t& Hour, uint16_t& Min, uint16_t& Sec, uint16_t& MSec) {
  int64_t days;
  int32_t ms;
  split(Time, days, ms);
  Hour = static_cast<uint16_t>(ms / 3600000);
  Min = static_cast<uint16_t>(ms / 60000 % 60);
  Sec = static_cast<uint16_t>(ms / 1000 % 60);
  MSec = static_cast<uint16_t>(ms % 1000);
}

// Both calls round the value through split in the same way, so a time rounded up to midnight comes
// with the date of the following day.
void DecodeDateTime(TDateTime Value, uint16_t& Year, uint16_t& Month, uint16_t& Day, uint16_t& Hour, uint16_t& Min,
                    uint16_t& Sec, uint16_t& MSec) {
  DecodeDate(Value, Year, Month, Day);
  DecodeTime(Value, Hour, Min, Sec, MSec);
}

// The remainder is adjusted twice because % keeps the sign of a negative number: day -8 gives -2,
// then 5, and the answer 6, a Friday.
int DayOfWeek(TDateTime Date) {
  int64_t days;
  int32_t ms;
  split(Date, days, ms);
  // 1899-12-30 was a Saturday (7).
  int64_t r = ((days + 6) % 7 + 7) % 7;
  return static_cast<int>(r) + 1;
}

TDateTime IncMonth(TDateTime Date, int Months) {
  uint16_t y, m, d;
  DecodeDate(Date, y, m, d);
  // Months are counted from zero so that division carries the year: 2023-01-31 plus one month is
  // 24277, giving year 2023 and month 2, with the day cut to 28. A Date that DecodeDate can't
  // place has day 0, so EncodeDate raises.
  int64_t total = static_cast<int64_t>(y) * 12 + (m - 1) + Months;
  int ny = static_cast<int>(total / 12);
  int nm = static_cast<int>(total % 12) + 1;
  int nd = std::min<int>(d, DaysInAMonth(ny, nm));
  TDateTime result = EncodeDate(ny, nm, nd);
  int64_t days;
  int32_t ms;
  split(Date, days, ms);
  double frac = static_cast<double>(ms) / MSecsPerDay;
  // The sign follows the new date, not the old one, since the step may cross day 0.
  return result >= 0 ? result + frac : result - frac;
}

// The lock covers only the reading of the fixed moment; the system clock is read after it is
// released.
TDateTime Now() {
  {
    std::lock_guard<std::mutex> g(gNowMutex);
    if (gNowFixed) return gNowValue;
  }
  return realNow();
}

// Truncation, not flooring, finds the day of a negative moment: -1.25 belongs to day -1.
TDateTime Date() { return std::trunc(Now()); }
TDateTime Time() {
  TDateTime n = Now();
  return n - std::trunc(n);
}

namespace rtl {
// Keeps the state it replaces, so overrides can be nested. They must end in the reverse order of
// their creation, or an older state is put back over a newer one.
NowOverride::NowOverride(TDateTime now) {
  std::lock_guard<std::mutex> g(gNowMutex);
  FHadPrevious = gNowFixed;
  FPrevious = gNowValue;
  gNowFixed = true;
  gNowValue = now;
}
NowOverride::~NowOverride() {
  std::lock_guard<std::mutex> g(gNowMutex);
  gNowFixed = FHadPrevious;
  gNowValue = FPrevious;
}
}  // namespace rtl

// ---------------------------------------------------------------------------------------
// FormatDateTime

namespace {

// Here digits is a minimum width: longer numbers are written whole, and a negative value is
// written as 0. The digits are produced last first, then copied out backwards.
void appendNumber(String& out, int value, int digits) {
  char16_t buf[12];
  int n = 0;
  unsigned v = value < 0 ? 0u : static_cast<unsigned>(value);
  do {
    buf[n++] = static_cast<char16_t>(u'0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = n; i < digits; ++i) out.push_back(u'0');
  while (n > 0) out.push_back(buf[--n]);
}

char16_t upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool startsWithNoCase(std::u16string_view s, size_t i, std::u16string_view what) {
  if (i + what.size() > s.size()) return false;
  for (size_t k = 0; k < what.size(); ++k)
    if (upper(s[i + k]) != upper(what[k])) return false;
  return true;
}

// Appends value to out following fmt. The d, t and c fields can call it again with a pattern from
// the settings.
void formatInto(String& out, std::u16string_view fmt, TDateTime value, const TFormatSettings& fs, int depth) {
  // Stops settings patterns that refer to themselves, such as a short date format containing
  // "ddddd", from recursing without end.
  if (depth > 2) return;
  uint16_t year, month, day, hour, minute, second, msec;
  DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  // A 12-hour clock is used when the pattern holds an AM/PM marker anywhere.
  bool twelve = false;
  // Each marker begins with an a, so a pattern without that letter skips the scan. A nested
  // pattern is examined by itself.
  if (fmt.find_first_of(u"aA") != std::u16string_view::npos)
    for (size_t k = 0; k < fmt.size(); ++k)
    if (startsWithNoCase(fmt, k, u"am/pm") || startsWithNoCase(fmt, k, u"a/p") || startsWithNoCase(fmt, k, u"ampm"))
      twelve = true;
  // Set by an hour field and cleared by the next field letter. Separators, literals and markers
  // leave it alone, so in "hh:mm" the mm still means minutes.
  bool previousH = false;
  size_t i = 0;
  const size_t n = fmt.size();
  while (i < n) {
    char16_t c = fmt[i];
    char16_t u = upper(c);
    if (c == u'"' || c == u'\'') {
      size_t j = fmt.find(c, i + 1);
      // An unclosed quote takes the rest of the pattern as literal text.
      if (j == std::u16string_view::npos) j = n;
      out.append(fmt.substr(i + 1, j - i - 1));
      i = j + 1;
      continue;
    }
    if (u == u'A') {
      if (startsWithNoCase(fmt, i, u"am/pm")) {
        // The marker keeps the case in which the pattern writes it.
        out.append(fmt.substr(hour >= 12 ? i + 3 : i, 2));
        i += 5;
        continue;
      }
      if (startsWithNoCase(fmt, i, u"a/p")) {
        out.push_back(fmt[hour >= 12 ? i + 2 : i]);
        i += 3;
        continue;
      }
      if (startsWithNoCase(fmt, i, u"ampm")) {
        out += hour >= 12 ? fs.TimePMString : fs.TimeAMString;
        i += 4;
        continue;
      }
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == u'/') {
      out.push_back(fs.DateSeparator);
      ++i;
      continue;
    }
    if (c == u':') {
      out.push_back(fs.TimeSeparator);
      ++i;
      continue;
    }
    if (u != u'D' && u != u'M' && u != u'Y' && u != u'H' && u != u'N' && u != u'S' && u != u'Z' && u != u'T' &&
        u != u'C') {
      out.push_back(c);
      ++i;
      continue;
    }
    size_t count = 1;
    while (i + count < n && upper(fmt[i + count]) == u) ++count;
    i += count;
    switch (u) {
      case u'D':
        if (count <= 2) appendNumber(out, day, static_cast<int>(count));
        else if (count == 3) out += fs.ShortDayNames[DayOfWeek(value) - 1];
        else if (count == 4) out += fs.LongDayNames[DayOfWeek(value) - 1];
        else if (count == 5) formatInto(out, fs.ShortDateFormat, value, fs, depth + 1);
        else formatInto(out, fs.LongDateFormat, value, fs, depth + 1);
        previousH = false;
        break;
      case u'M':
        if (previousH && count <= 2) {
          appendNumber(out, minute, static_cast<int>(count));
        } else if (count <= 2) {
          appendNumber(out, month, static_cast<int>(count));
        } else if (month >= 1) {
          out += count == 3 ? fs.ShortMonthNames[month - 1] : fs.LongMonthNames[month - 1];
        }
        previousH = false;
        break;
      case u'Y':
        if (count <= 2) appendNumber(out, year % 100, 2);
        else appendNumber(out, year, 4);
        previousH = false;
        break;
      case u'H': {
        int h = hour;
        if (twelve) {
          // Hours 0 and 12 are both shown as 12, and 13 as 1.
          h %= 12;
          if (h == 0) h = 12;
        }
        appendNumber(out, h, count >= 2 ? 2 : 1);
        previousH = true;
        break;
      }
      case u'N':
        appendNumber(out, minute, count >= 2 ? 2 : 1);
        previousH = false;
        break;
      case u'S':
        appendNumber(out, second, count >= 2 ? 2 : 1);
        previousH = false;
        break;
      case u'Z':
        appendNumber(out, msec, count >= 3 ? 3 : 1);
        previousH = false;
        break;
      case u'T':
        formatInto(out, count == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, value, fs, depth + 1);
        previousH = false;
        break;
      default:  // 'C'
        for (size_t k = 0; k < count; ++k) {
          formatInto(out, fs.ShortDateFormat, value, fs, depth + 1);
          int64_t days;
          int32_t ms;
          split(value, days, ms);
          // At midnight, after rounding to milliseconds, only the date is written.
          if (ms != 0) {
            out.push_back(u' ');
            formatInto(out, fs.LongTimeFormat, value, fs, depth + 1);
          }
        }
        previousH = false;
        break;
    }
  }
}

}  // namespace

String FormatDateTime(std::u16string_view Format, TDateTime Value) {
  return FormatDateTime(Format, Value, FormatSettings());
}

String FormatDateTime(std::u16string_view Format, TDateTime Value, const TFormatSettings& Settings) {
  String out;
  out.reserve(32);
  formatInto(out, Format.empty() ? std::u16string_view(u"c") : Format, Value, Settings, 0);
  return out;
}

String DateToStr(TDateTime Date) { return DateToStr(Date, FormatSettings()); }
String TimeToStr(TDateTime Time) { return TimeToStr(Time, FormatSettings()); }
String DateTimeToStr(TDateTime Value) { return DateTimeToStr(Value, FormatSettings()); }
String DateToStr(TDateTime Date, const TFormatSettings& Settings) {
  return FormatDateTime(u"ddddd", Date, Settings);
}
String TimeToStr(TDateTime Time, const TFormatSettings& Settings) { return FormatDateTime(u"tt", Time, Settings); }
String DateTimeToStr(TDateTime Value, const TFormatSettings& Settings) {
  return FormatDateTime(u"c", Value, Settings);
}

// ---------------------------------------------------------------------------------------
// Reading dates and times

namespace {

struct Scanner {
  std::u16string_view s;
  size_t i = 0;
  void skipBlanks() {
    while (i < s.size() && s[i] == u' ') ++i;
  }
  // Stops after nine digits so that value can't overflow an int. The digit count includes leading
  // zeros, which scanDate needs to recognise a short year and scanTime to scale a fraction.
  bool number(int& value, int& digits) {
    skipBlanks();
    size_t start = i;
    value = 0;
    while (i < s.size() && s[i] >= u'0' && s[i] <= u'9' && i - start < 9) value = value * 10 + (s[i++] - u'0');
    digits = static_cast<int>(i - start);
    return digits > 0;
  }
  bool separator(char16_t sep) {
    skipBlanks();
    if (i < s.size() && s[i] == sep) {
      ++i;
      return true;
    }
    return false;
  }
};

// The order of year, month and day in a short date format: "YMD", "MDY" or "DMY".
std::u16string_view dateOrder(const String& shortDateFormat) {
  for (char16_t c : shortDateFormat) {
    char16_t u = upper(c);
    if (u == u'Y') return u"YMD";
    if (u == u'M') return u"MDY";
    if (u == u'D') return u"DMY";
  }
  return u"YMD";
}

bool scanDate(Scanner& sc, const TFormatSettings& fs, TDateTime& value) {
  int n[3];
  int digits[3];
  int count = 0;
  if (!sc.number(n[0], digits[0])) return false;
  count = 1;
  while (count < 3) {
    // When no number follows a separator, the position goes back before it, so the optional
    // closing separator is consumed in one place after the loop.
    size_t save = sc.i;
    if (!sc.separator(fs.DateSeparator)) break;
    if (!sc.number(n[count], digits[count])) {
      sc.i = save;
      break;
    }
    ++count;
  }
  sc.separator(fs.DateSeparator);  // the Hungarian short date ends with a separator
  std::u16string_view order = dateOrder(fs.ShortDateFormat);
  int year = 0, month = 0, day = 0, yearDigits = 0;
  if (count == 3) {
    for (int k = 0; k < 3; ++k) {
      if (order[k] == u'Y') {
        year = n[k];
        yearDigits = digits[k];
      } else if (order[k] == u'M') {
        month = n[k];
      } else {
        day = n[k];
      }
    }
  } else if (count == 2) {
    uint16_t y, m, d;
    DecodeDate(Now(), y, m, d);
    year = y;
    yearDigits = 4;
    // Without a year the two numbers keep the order of month and day.
    bool monthFirst = order.find(u'M') < order.find(u'D');
    month = monthFirst ? n[0] : n[1];
    day = monthFirst ? n[1] : n[0];
  } else {
    return false;
  }
  // With the current year 2024 and a window of 50, the pivot is 1974: 80 becomes 1980, while 30
  // first becomes 1930 and is then raised to 2030. With a window of 0 the year stays in the
  // current century.
  if (yearDigits <= 2) {
    uint16_t cy, cm, cd;
    DecodeDate(Now(), cy, cm, cd);
    int pivot = cy - fs.TwoDigitYearCenturyWindow;
    year += pivot / 100 * 100;
    if (fs.TwoDigitYearCenturyWindow > 0 && year < pivot) year += 100;
  }
  return TryEncodeDate(year, month, day, value);
}

bool scanTime(Scanner& sc, const TFormatSettings& fs, TDateTime& value) {
  int h, m = 0, s = 0, ms = 0, digits;
  if (!sc.number(h, digits)) return false;
  if (sc.separator(fs.TimeSeparator)) {
    if (!sc.number(m, digits)) return false;
    if (sc.separator(fs.TimeSeparator)) {
      if (!sc.number(s, digits)) return false;
      if (sc.separator(fs.DecimalSeparator) || sc.separator(u'.')) {
        if (!sc.number(ms, digits)) return false;
        // Scales the fraction to milliseconds by its digit count: "5" becomes 500, "05" becomes
        // 50, and "1234" is cut to 123.
        while (digits > 3) {
          ms /= 10;
          --digits;
        }
        while (digits < 3) {
          ms *= 10;
          ++digits;
        }
      }
    }
  }
  sc.skipBlanks();
  auto marker = [&](const String& text) {
    // An empty marker text in the settings must not match, or it would be found in every time.
    if (text.empty() || sc.i + text.size() > sc.s.size()) return false;
    if (!AnsiSameText(sc.s.substr(sc.i, text.size()), text)) return false;
    sc.i += text.size();
    return true;
  };
  bool am = marker(fs.TimeAMString) || marker(u"AM");
  bool pm = !am && (marker(fs.TimePMString) || marker(u"PM"));
  if (am || pm) {
    // With a marker the hour must be 1 to 12: 12 AM becomes 0, 12 PM stays 12 and 3 PM becomes 15.
    if (h < 1 || h > 12) return false;
    if (am && h == 12) h = 0;
    if (pm && h != 12) h += 12;
  }
  return TryEncodeTime(h, m, s, ms, value);
}

bool atEnd(Scanner& sc) {
  sc.skipBlanks();
  return sc.i == sc.s.size();
}

}  // namespace

bool TryStrToDate(std::u16string_view S, TDateTime& Value) { return TryStrToDate(S, Value, FormatSettings()); }
bool TryStrToDate(std::u16string_view S, TDateTime& Value, const TFormatSettings& Settings) {
  Scanner sc{S};
  TDateTime d;
  // Value is assigned only after the whole text has been read, so a failure leaves the caller's
  // variable as it was.
  if (!scanDate(sc, Settings, d) || !atEnd(sc)) return false;
  Value = d;
  return true;
}
TDateTime StrToDate(std::u16string_view S) { return StrToDate(S, FormatSettings()); }
TDateTime StrToDate(std::u16string_view S, const TFormatSettings& Settings) {
  TDateTime d;
  if (!TryStrToDate(S, d, Settings)) throw EConvertError(u"'" + String(S) + u"' is not a valid date");
  return d;
}
TDateTime StrToDateDef(std::u16string_view S, TDateTime Default) {
  TDateTime d;
  return TryStrToDate(S, d) ? d : Default;
}

bool TryStrToTime(std::u16string_view S, TDateTime& Value) { return TryStrToTime(S, Value, FormatSettings()); }
bool TryStrToTime(std::u16string_view S, TDateTime& Value, const TFormatSettings& Settings) {
  Scanner sc{S};
  TDateTime t;
  if (!scanTime(sc, Settings, t) || !atEnd(sc)) return false;
  Value = t;
  return true;
}
TDateTime StrToTime(std::u16string_view S) { return StrToTime(S, FormatSettings()); }
TDateTime StrToTime(std::u16string_view S, const TFormatSettings& Settings) {
  TDateTime t;
  if (!TryStrToTime(S, t, Settings)) throw EConvertError(u"'" + String(S) + u"' is not a valid time");
  return t;
}

bool TryStrToDateTime(std::u16string_view S, TDateTime& Value) {
  return TryStrToDateTime(S, Value, FormatSettings());
}
bool TryStrToDateTime(std::u16string_view S, TDateTime& Value, const TFormatSettings& Settings) {
  Scanner sc{S};
  TDateTime d, t = 0;
  size_t save = sc.i;
  if (!scanDate(sc, Settings, d)) {
    // A time alone is a time on day 0.
    sc.i = save;
    if (!scanTime(sc, Settings, t) || !atEnd(sc)) return false;
    Value = t;
    return true;
  }
  // The time is optional: when the text ends after the date, t keeps its 0 and the result is
  // midnight.
  if (!atEnd(sc) && !scanTime(sc, Settings, t)) return false;
  if (!atEnd(sc)) return false;
  Value = d >= 0 ? d + t : d - t;
  return true;
}
TDateTime StrToDateTime(std::u16string_view S) { return StrToDateTime(S, FormatSettings()); }
TDateTime StrToDateTime(std::u16string_view S, const TFormatSettings& Settings) {
  TDateTime v;
  if (!TryStrToDateTime(S, v, Settings)) throw EConvertError(u"'" + String(S) + u"' is not a valid date and time");
  return v;
}
