/*
 * Converts between packed dates, engine day numbers, times of day, time stamps, the platform's
 * floating date-time and text. Day numbers are the common ground for date arithmetic:
 * PackedDateToDays unpacks a date, the sum is done on days, and DaysToPackedDate packs the result.
 * Parsing picks the date layout from the separators in the text, while PackedDateToText and
 * TimeMsToText render a pattern chosen by two process-wide selectors. Parsers answer 0 or 1, the
 * checked encoders answer -1 for bad input, and values outside a numeric range are mostly raised
 * as conversion errors.
 */
#include "engine/storage/VuvDates.h"

#include <cmath>
#include <ctime>
#include <limits>

#include "engine/storage/VuvValueErrors.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/SysUtils.h"

namespace {

// ---- What the engine needs of the platform's date-time and locale ----------------------

[[noreturn]] void raiseDateEncode() { throw EConvertError(u"Invalid argument to date encode"); }

double platformEncodeDate(int32_t y, int32_t m, int32_t d) { return EncodeDate(y, m, d); }

double platformEncodeTime(int32_t h, int32_t n, int32_t s, int32_t ms) {
  return EncodeTime(h, n, s, ms);
}

// The platform's day number of 0001-01-01 is 1; its date-time counts from 1899-12-30.
constexpr int64_t PlatformDateDelta = 693594;

struct LocalNow {
  int32_t packedDate;
  double fraction;  // time of day as a fraction of a day
};

// The clock is read once for both fields; two readings could fall on either side of midnight and
// pair one day's date with the other day's time.
LocalNow localNow() {
  const TDateTime now = Now();
  const TVuvTimeStamp stamp = DateTimeToVuvTimeStamp(now);
  return {stamp.Date, now - std::floor(now)};
}

// ---- Helpers ---------------------------------------------------------------------------

// Truncating division and remainder (the sign of the dividend), as the engine defines them.
// C++ integer division already behaves so; these name the intent.
inline int64_t idiv(int64_t a, int64_t b) { return a / b; }
inline int64_t imod(int64_t a, int64_t b) { return a % b; }

// Rounds to the nearest integer, halves to even; a value that does not fit raises.
int64_t roundEven(double x) {
  // nearbyint follows the current rounding mode, which by default sends halves to the even
  // neighbour: 2.5 gives 2 and 3.5 gives 4.
  double r = std::nearbyint(x);
  // Written as a negated range so that NaN, which fails both comparisons, raises too. The upper
  // bound is exclusive because 2^63 itself has no int64_t value, and casting it would be
  // undefined.
  if (!(r >= -9.2233720368547748e18 && r < 9.2233720368547748e18))
    throw EConvertError(u"Invalid floating point value");
  return static_cast<int64_t>(r);
}

// Narrows day numbers and millisecond counts; a value outside int32_t raises the date error
// instead of wrapping into some other valid-looking date.
int32_t toInt32Checked(int64_t v) {
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    raiseDateEncode();
  return static_cast<int32_t>(v);
}

// Digits are produced lowest first into buf and then written in reverse. The width is a minimum
// that excludes the sign: 7 at width 2 gives "07", -5 gives "-05", and 2024 stays "2024".
void appendDigits(String& out, int64_t value, int width) {
  char16_t buf[24];
  int n = 0;
  bool neg = value < 0;
  // Negating in unsigned arithmetic also covers the smallest int64_t, whose magnitude has no
  // signed counterpart.
  uint64_t v = neg ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    buf[n++] = static_cast<char16_t>(u'0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (neg) out.push_back(u'-');
  for (int i = n; i < width; ++i) out.push_back(u'0');
  while (n > 0) out.push_back(buf[--n]);
}

inline char16_t lowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + 32 : c; }

// Only the text is folded to lower case, so the token must be passed in lower case already. A text
// that ends inside the token does not match.
bool startsWithNoCase(const String& s, size_t pos, const char16_t* token) {
  for (size_t i = 0; token[i] != 0; ++i) {
    if (pos + i >= s.size() || lowerAscii(s[pos + i]) != token[i]) return false;
  }
  return true;
}

struct DateTimeParts {
  int32_t year = 0, month = 0, day = 0;
  int32_t hour = 0, minute = 0, second = 0, ms = 0;
  bool hasTime = false;
};

// Renders a pattern of the platform's date-time pattern language. Separators are taken
// literally; quoted runs ('...' or "...") are copied. A time of exactly 24:00 keeps its
// hour and drops an am/pm marker, so that it reads back as written.
String renderPattern(const String& pattern, const DateTimeParts& p) {
  String out;
  out.reserve(pattern.size() + 8);
  // The marker usually stands behind the hour, so the pattern is searched for it beforehand;
  // otherwise the hour would be written before the 12-hour clock is known to apply.
  bool twelveHour = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (startsWithNoCase(pattern, i, u"am/pm") || startsWithNoCase(pattern, i, u"a/p") ||
        startsWithNoCase(pattern, i, u"ampm")) {
      twelveHour = true;
      break;
    }
  }
  // Tells the two meanings of "m" apart: straight after an hour, "m" or "mm" is the minute
  // ("h:mm"), elsewhere it is the month ("yyyy-mm").
  bool lastWasHour = false;
  size_t i = 0;
  while (i < pattern.size()) {
    char16_t c = pattern[i];
    char16_t lc = lowerAscii(c);
    auto run = [&](char16_t ch) {
      size_t n = 0;
      while (i + n < pattern.size() && lowerAscii(pattern[i + n]) == ch) ++n;
      return n;
    };
    // The run ends at the same kind of quote that opened it. Without a closing quote the rest of
    // the pattern is copied, and i then lies past the end, which stops the loop.
    if (c == u'\'' || c == u'"') {
      size_t j = i + 1;
      while (j < pattern.size() && pattern[j] != c) out.push_back(pattern[j++]);
      i = j + 1;
      continue;
    }
    // The markers must be tested before the switch: there the "a" would be copied as a literal and
    // the "m" replaced by a month or minute.
    if (startsWithNoCase(pattern, i, u"am/pm")) {
      // At hour 24 the blank already written before the marker is taken back, so "h:nn am/pm"
      // gives "24:00" with no trailing space.
      if (p.hour < 24) out += (p.hour < 12) ? u"am" : u"pm";
      else if (!out.empty() && out.back() == u' ') out.pop_back();
      i += 5;
      continue;
    }
    if (startsWithNoCase(pattern, i, u"a/p")) {
      if (p.hour < 24) out += (p.hour < 12) ? u"a" : u"p";
      else if (!out.empty() && out.back() == u' ') out.pop_back();
      i += 3;
      continue;
    }
    if (startsWithNoCase(pattern, i, u"ampm")) {
      if (p.hour < 24) out += (p.hour < 12) ? u"am" : u"pm";
      else if (!out.empty() && out.back() == u' ') out.pop_back();
      i += 4;
      continue;
    }
    switch (lc) {
      case u'y': {
        size_t n = run(u'y');
        // One or two letters give the year within its century, three or more the four-digit year:
        // 2024 becomes "24" or "2024".
        if (n <= 2) appendDigits(out, p.year % 100, 2);
        else appendDigits(out, p.year, 4);
        i += n;
        lastWasHour = false;
        continue;
      }
      case u'm': {
        size_t n = run(u'm');
        if (lastWasHour && n <= 2) appendDigits(out, p.minute, static_cast<int>(n));
        else appendDigits(out, p.month, n >= 2 ? 2 : 1);
        i += n;
        lastWasHour = false;
        continue;
      }
      case u'd': {
        size_t n = run(u'd');
        appendDigits(out, p.day, n >= 2 ? 2 : 1);
        i += n;
        lastWasHour = false;
        continue;
      }
      case u'h': {
        size_t n = run(u'h');
        int32_t h = p.hour;
        // Hours 0 and 12 both show as 12, and 13 shows as 1. Hour 24 is left alone, since 24 % 12
        // would turn it into 12.
        if (twelveHour && h < 24) {
          h %= 12;
          if (h == 0) h = 12;
        }
        appendDigits(out, h, n >= 2 ? 2 : 1);
        i += n;
        lastWasHour = true;
        continue;
      }
      case u'n': {
        size_t n = run(u'n');
        appendDigits(out, p.minute, n >= 2 ? 2 : 1);
        i += n;
        lastWasHour = false;
        continue;
      }
      case u's': {
        size_t n = run(u's');
        appendDigits(out, p.second, n >= 2 ? 2 : 1);
        i += n;
        lastWasHour = false;
        continue;
      }
      case u'z': {
        size_t n = run(u'z');
        // Fewer than three letters write the milliseconds unpadded: 7 gives "7" for "z" and "007"
        // for "zzz".
        appendDigits(out, p.ms, n >= 3 ? 3 : 1);
        i += n;
        lastWasHour = false;
        continue;
      }
      default:
        out.push_back(c);
        ++i;
        // A colon or blank between hour and "mm" keeps the minute reading alive; another literal,
        // such as a point or dash, ends it.
        if (c != u':' && c != u' ') lastWasHour = false;
        continue;
    }
  }
  return out;
}

// Shared by the whole process and read at each rendering, so a change through SetDateTimeFormats
// affects the next text written. The parsers do not consult them.
int16_t gDateSelector = 3;
int16_t gTimeSelector = 3;

// A time of day that the platform can encode: 00:00 up to 23:59:59.999, and exactly 24:00,
// which the engine's own texts write back as they read it.
void checkWritableTime(int32_t h, int32_t n, int32_t s, int32_t ms) {
  // Let through here because it lies outside the 0..23 hours of a time of day. For other values
  // the platform call below serves purely as a check, and its result is dropped.
  if (h == 24 && n == 0 && s == 0 && ms == 0) return;
  platformEncodeTime(h, n, s, ms);
}

// Reads a number at pos (0-based). With a separator, the separator must stand at pos;
// otherwise the number is 0 and pos stays. Digits are taken while the value is below 10000.
int32_t readNumber(const String& text, size_t& pos, char16_t separator, int& digits) {
  // The digit count lets a caller tell an absent number from a written 0, and "24" from "0024",
  // which the value alone cannot show.
  digits = 0;
  if (separator != 0) {
    if (pos >= text.size() || text[pos] != separator) return 0;
    ++pos;
  }
  int32_t value = 0;
  // The limit is tested before a digit is taken, so a fifth digit still gets in and the value can
  // reach 99999. That is enough for callers to see that a year is too large, and it keeps the
  // value far from overflow. Further digits stay at pos, where callers reject them as leftover
  // text.
  while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9' && value < 10000) {
    value = value * 10 + (text[pos] - u'0');
    ++pos;
    ++digits;
  }
  return value;
}

// Moves a time stamp whose time reached a full day (24:00) onto the next day.
TVuvTimeStamp carryFullDay(TVuvTimeStamp s) {
  // 86400000 ms gives k = 1 and a time of 0 on the following day. Times below a full day, negative
  // ones included, pass through unchanged.
  if (s.Time >= MsPerDay) {
    int64_t k = s.Time / MsPerDay;
    s.Time = static_cast<int32_t>(s.Time % MsPerDay);
    s.Date = DaysToPackedDate(toInt32Checked(static_cast<int64_t>(PackedDateToDays(s.Date)) + k));
  }
  return s;
}

}  // namespace

// ---- Calendar --------------------------------------------------------------------------

int32_t LeapDaysBefore(int32_t year) {
  // Year 0 has no years before it. Without this return the formula would give 1, counting year 0's
  // own leap day.
  if (year == 0) return 0;
  int32_t y = year - 1;
  // The + 1 stands for leap year 0, which y / 4 does not count. For 2001: 500 + 1 - 20 + 5 = 486.
  return y / 4 + 1 - y / 100 + y / 400;
}

namespace {
// Days of a year before month m (1..13: 13 gives the whole year), from a table, so the
// day-number conversions need no walk over the months.
constexpr int32_t DaysBeforeMonthPlain[14] = {0,   0,   31,  59,  90,  120, 151,
                                              181, 212, 243, 273, 304, 334, 365};

inline bool leapYear(int32_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Leap day counts from March on: March starts after 59 days, or 60 in a leap year. The index is
// not checked, so m must lie within 0..13.
inline int32_t daysBeforeMonth(bool leap, int32_t m) {
  return DaysBeforeMonthPlain[m] + ((leap && m > 2) ? 1 : 0);
}
}  // namespace

// An invalid month has 0 days, so a test of the form day > DaysInMonth(...) rejects every day from
// 1 up.
int32_t DaysInMonth(int32_t year, int32_t month) {
  static const int32_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return days[month - 1] + ((month == 2 && IsLeapYear(year)) ? 1 : 0);
}

// The day takes the low 5 bits, the month the next 4 and the year the rest: 2024-02-29 is 1036288
// + 64 + 29 = 1036381. With the year on top, packed dates sort in calendar order as plain
// integers. Fields are not masked, so a month of 16 would spill into the year.
int32_t EncodePackedDate(int32_t year, int32_t month, int32_t day) {
  // Unsigned arithmetic: the packing has no checks and must never overflow into UB.
  uint32_t v = static_cast<uint32_t>(year) * 512u + static_cast<uint32_t>(month) * 32u +
               static_cast<uint32_t>(day);
  return static_cast<int32_t>(v);
}

// Failure is -1 because 0 already means "no date". Year 0 is refused here although
// DaysToPackedDate can return dates in it.
int32_t EncodePackedDateChecked(int32_t year, int32_t month, int32_t day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return -1;
  return EncodePackedDate(year, month, day);
}

// No date decodes to month 1 and day 0, not to the zero month that its bits hold;
// MonthOfPackedDate answers the same.
void DecodePackedDate(int32_t packedDate, int32_t& year, int32_t& month, int32_t& day) {
  if (packedDate == 0) {
    year = 0;
    month = 1;
    day = 0;
    return;
  }
  year = packedDate >> 9;
  month = (packedDate >> 5) & 15;
  day = packedDate & 31;
}

int32_t YearOfPackedDate(int32_t packedDate) { return packedDate >> 9; }
int32_t MonthOfPackedDate(int32_t packedDate) {
  return packedDate == 0 ? 1 : (packedDate >> 5) & 15;
}
int32_t DayOfPackedDate(int32_t packedDate) { return packedDate & 31; }

int32_t PackedDateToDays(int32_t packedDate) {
  if (packedDate == 0) return 0;
  // The sign is dropped and the magnitude counted. Widening comes first because the smallest
  // int32_t cannot be negated in 32 bits.
  int64_t p = packedDate < 0 ? -static_cast<int64_t>(packedDate) : packedDate;
  int32_t y = static_cast<int32_t>(p >> 9);
  int32_t m = static_cast<int32_t>((p >> 5) & 15);
  int32_t d = static_cast<int32_t>(p & 31);
  // Whole years first, then months, then the day: 0001-01-01 gives 365 + 1 leap day + 0 + 1 = 367.
  int64_t days = static_cast<int64_t>(y) * 365 + LeapDaysBefore(y);
  // The month field has four bits and can hold 14 or 15, so it is capped at 13, the last table
  // entry. A month of 0 adds nothing and thus counts like January.
  if (m > 1) days += daysBeforeMonth(leapYear(y), m > 13 ? 13 : m);
  days += d;
  return static_cast<int32_t>(days);
}

int32_t EngineDaysToSysDays(int32_t days) {
  return static_cast<int32_t>(std::max<int64_t>(static_cast<int64_t>(days) - VuvSysDayOffset, 1));
}

// The sum is formed in 64 bits and capped at the largest int32_t, so a day number near the limit
// cannot wrap to a negative one.
int32_t SysDaysToEngineDays(int32_t sysDays) {
  return static_cast<int32_t>(
      std::min<int64_t>(static_cast<int64_t>(sysDays) + VuvSysDayOffset, std::numeric_limits<int32_t>::max()));
}

// Inverse of PackedDateToDays for positive day numbers: estimate the year, correct it, then find
// the month within it. Day 367 estimates year 1, leaves r = 1 and gives 0001-01-01.
int32_t DaysToPackedDate(int32_t days) {
  if (days == 0) return 0;
  int64_t n = days < 0 ? -static_cast<int64_t>(days) : days;
  // The year from the mean length of a year (146097 days in 400 years), then set right: the
  // estimate misses the year by at most one either way.
  int32_t y = static_cast<int32_t>(n * 400 / 146097);
  int64_t r = n - (static_cast<int64_t>(y) * 365 + LeapDaysBefore(y));
  // r counts from 1, so 0 means the last day of the previous year. Day 366 estimates year 1 with r
  // = 0; stepping back gives year 0 with r = 366, which is December 31.
  while (r <= 0) {
    --y;
    r += leapYear(y) ? 366 : 365;
  }
  while (r > (leapYear(y) ? 366 : 365)) {
    r -= leapYear(y) ? 366 : 365;
    ++y;
  }
  // No month is longer than 31 days, so the day lies at most one month past r / 32 + 1
  // (r is the day of its year, 1..366).
  const bool leap = leapYear(y);
  // Day 60 of a year starts the search at month 2. In a leap year 60 is not past the 60 days
  // before March, giving February 29; in a plain year it exceeds 59, giving March 1.
  int32_t m = static_cast<int32_t>(r >> 5) + 1;
  while (m < 12 && r > daysBeforeMonth(leap, m + 1)) ++m;
  return EncodePackedDate(y, m, static_cast<int32_t>(r - daysBeforeMonth(leap, m)));
}

int32_t TodayPackedDate() { return localNow().packedDate; }

String WeekdayName(int32_t days) {
  // Index 0 is Sunday: day 367 (0001-01-01, a Monday) gives 372 % 7 = 1. The correction below is
  // needed because % keeps the sign of a negative day number.
  int64_t k = (static_cast<int64_t>(days) + 5) % 7;
  if (k < 0) k += 7;
  return FormatSettings().LongDayNames[static_cast<size_t>(k)];
}

int32_t ThursdayOfWeek(int32_t days) {
  int64_t d = days;
  // (d + 4) % 7 is 0 on Monday and 6 on Sunday, so the subtraction reaches the week's Monday and +
  // 3 its Thursday. Days 367 (Monday) and 373 (Sunday) both give 370.
  return static_cast<int32_t>(d - imod(d + 4, 7) + 3);
}

// An ISO week belongs to the year of its Thursday, and January 4 lies in week 1. For Friday
// 2021-01-01 the Thursday is 2020-12-31 and week 1 of 2020 has Thursday 2020-01-02; 364 days apart
// gives 364 / 7 + 1 = 53. No date and negative values give 0.
int32_t IsoWeekNumber(int32_t packedDate) {
  if (packedDate <= 0) return 0;
  int32_t t = ThursdayOfWeek(PackedDateToDays(packedDate));
  int32_t y = YearOfPackedDate(DaysToPackedDate(t));
  int32_t first = ThursdayOfWeek(PackedDateToDays(EncodePackedDate(y, 1, 4)));
  return static_cast<int32_t>(idiv(static_cast<int64_t>(t) - first, 7) + 1);
}

// ---- Times -----------------------------------------------------------------------------

int32_t EncodeTimeMsChecked(int32_t hour, int32_t minute, int32_t second, int32_t ms) {
  // Hour 24 is refused here, unlike in the text functions. Failure is -1 since 0 is midnight; the
  // largest valid result is 86399999.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      ms < 0 || ms > 999)
    return -1;
  return ((hour * 60 + minute) * 60 + second) * 1000 + ms;
}

// Nothing is range-checked: a full day of 86400000 ms yields hour 24, which the text functions
// rely on to write 24:00. 5025678 ms splits into 1, 23, 45 and 678.
void SplitTimeMs(int32_t ms, int32_t& hour, int32_t& minute, int32_t& second, int32_t& milli) {
  hour = ms / 3600000;
  minute = (ms % 3600000) / 60000;
  second = (ms % 60000) / 1000;
  milli = ms % 1000;
}

// Hours are not wrapped at 24. The last output holds the ticks below a millisecond, 0..9999 for a
// non-negative input.
void SplitTicks(int64_t ticks, int32_t& hour, int32_t& minute, int32_t& second, int32_t& milli,
                int32_t& rest) {
  hour = static_cast<int32_t>(ticks / TicksPerHour);
  minute = static_cast<int32_t>((ticks % TicksPerHour) / TicksPerMinute);
  second = static_cast<int32_t>((ticks % TicksPerMinute) / TicksPerSecond);
  milli = static_cast<int32_t>((ticks % TicksPerSecond) / TicksPerMillisecond);
  rest = static_cast<int32_t>(ticks % TicksPerMillisecond);
}

int64_t MsToTicks(int32_t ms) { return static_cast<int64_t>(ms) * TicksPerMillisecond; }
int64_t TicksToMs(int64_t ticks) { return ticks / TicksPerMillisecond; }
int64_t TicksToWholeMinutes(int64_t ticks) { return ticks / 10000 / 60000; }
// Gives the total of hours, whereas the three functions below give a part within its next larger
// unit: 90 minutes of ticks are 1 hour and minute 30.
int64_t TicksToHours(int64_t ticks) { return ticks / TicksPerHour; }
int32_t MinuteOfTicks(int64_t ticks) { return static_cast<int32_t>((ticks / TicksPerMinute) % 60); }
int32_t SecondOfTicks(int64_t ticks) { return static_cast<int32_t>((ticks / TicksPerSecond) % 60); }
int32_t MillisecondOfTicks(int64_t ticks) {
  return static_cast<int32_t>((ticks / TicksPerMillisecond) % 1000);
}

int64_t MinutesToTicks(double minutes) { return roundEven(minutes * 10000.0 * 60000.0); }

double TicksToMinutes(int64_t ticks) { return static_cast<double>(ticks) / 10000.0 / 60000.0; }

int64_t CurrentTimeTicks() { return roundEven(localNow().fraction * 864000000000.0); }

int64_t AddMinutesToTicks(double minutes, int64_t ticks) {
  int64_t r = roundEven(static_cast<double>(ticks) + minutes * 600000000.0);
  // The result wraps around midnight and the day change is lost: 23:30 plus 60 minutes gives
  // 00:30.
  if (r >= TicksPerDay) return r % TicksPerDay;
  // Division truncates toward zero, so one more day is added to lift a negative sum: 00:00 minus
  // 60 minutes is -36000000000 ticks and becomes 828000000000, which is 23:00.
  if (r < 0) return r - (r / TicksPerDay - 1) * TicksPerDay;
  return r;
}

// ---- Time stamps -----------------------------------------------------------------------

TVuvTimeStamp SetTimeStampParts(int32_t packedDate, int32_t ms) { return {packedDate, ms}; }

// Ticks below a millisecond are cut off. Ticks of a day or more are not carried into the date, so
// the resulting time can then exceed the range that CompareTimeStamps accepts.
TVuvTimeStamp DaysTicksToTimeStamp(int32_t days, int64_t ticks) {
  return {DaysToPackedDate(days), toInt32Checked(ticks / TicksPerMillisecond)};
}

TVuvTimeStamp TicksToTimeStamp(int64_t ticks) {
  return {0, toInt32Checked(ticks / TicksPerMillisecond)};
}

// Comparing dates before times is valid only while each time stays within its day, hence the
// precondition. Packed dates can be compared directly because the year holds the highest bits.
int CompareTimeStamps(const TVuvTimeStamp& a, const TVuvTimeStamp& b) {
  if (a.Time < 0 || a.Time >= MsPerDay || b.Time < 0 || b.Time >= MsPerDay)
    storage::raisePrecondition(u"Invalid time stamp in CompareTimeStamps");
  if (a.Date != b.Date) return a.Date < b.Date ? -1 : 1;
  if (a.Time != b.Time) return a.Time < b.Time ? -1 : 1;
  return 0;
}

TVuvTimeStamp AddMsToTimeStamp(const TVuvTimeStamp& s, int64_t ms) {
  int64_t t;
  // The sum of a caller's arbitrary 64-bit amount could overflow, which is undefined for signed
  // integers; the builtin detects it and the date error is raised.
  if (__builtin_add_overflow(static_cast<int64_t>(s.Time), ms, &t)) raiseDateEncode();
  int64_t time = t % MsPerDay;
  int64_t k = t / MsPerDay;
  // Turns truncation into rounding down, so that subtracting crosses midnight properly: time 0
  // plus -1 ms first gives time -1 and k = 0, then 86399999 on the day before.
  if (time < 0) {
    time += MsPerDay;
    --k;
  }
  int64_t days = static_cast<int64_t>(PackedDateToDays(s.Date)) + k;
  return {DaysToPackedDate(toInt32Checked(days)), static_cast<int32_t>(time)};
}

// Positive when a is later. The day difference is taken in 64 bits, since 25 days in milliseconds
// already exceed int32_t.
int64_t TimeStampDiffMs(const TVuvTimeStamp& a, const TVuvTimeStamp& b) {
  return (static_cast<int64_t>(PackedDateToDays(a.Date)) - PackedDateToDays(b.Date)) * MsPerDay +
         a.Time - b.Time;
}

TVuvTimeStamp FloatDaysToTimeStamp(double x) {
  // The negated form also raises for NaN. Values inside these bounds truncate to a valid int32_t,
  // so the cast below is defined.
  if (!(x > -2147483648.0 && x < 2147483648.0)) raiseDateEncode();
  double whole = std::trunc(x);
  // 2.25 gives day 2 and 21600000 ms, or 06:00. A fraction just under a whole day can round to
  // 86400000 ms, which carryFullDay then moves to the next day.
  TVuvTimeStamp s{DaysToPackedDate(static_cast<int32_t>(whole)),
                  static_cast<int32_t>(roundEven((x - whole) * MsPerDay))};
  return carryFullDay(s);
}

double TimeStampToFloatDays(const TVuvTimeStamp& s) {
  return PackedDateToDays(s.Date) + static_cast<double>(s.Time) / MsPerDay;
}

TVuvTimeStamp DateTimeToVuvTimeStamp(double dateTime) {
  // The platform's decoding: whole milliseconds from the day zero, the day counting
  // backwards for a negative value while its time of day stays positive.
  if (!(std::fabs(dateTime) < 2958466.0 + 693594.0)) raiseDateEncode();
  // Rounding before splitting lets a time just short of midnight reach the next day by itself. For
  // -1.25 the total is -108000000 ms, which gives day -1 and, with the sign removed, 21600000 ms:
  // 1899-12-29 06:00.
  int64_t total = roundEven(dateTime * MsPerDay);
  int64_t dayPart = total / MsPerDay;
  int64_t time = total % MsPerDay;
  if (time < 0) time = -time;
  int64_t sysDay = PlatformDateDelta + dayPart;
  // Days before 0001-01-01 are refused, so the engine's year 0 cannot be reached from a platform
  // date-time.
  if (sysDay <= 0) raiseDateEncode();
  int32_t days = toInt32Checked(sysDay + VuvSysDayOffset);
  return {DaysToPackedDate(days), static_cast<int32_t>(time)};
}

double VuvTimeStampToDateTime(const TVuvTimeStamp& s) {
  double day = 0.0;
  // Without a date the result is the time of day alone, on the platform's day zero.
  if (s.Date > 0) {
    int32_t y, m, d;
    DecodePackedDate(s.Date, y, m, d);
    day = platformEncodeDate(y, m, d);
  }
  int32_t h, n, sec, ms;
  SplitTimeMs(s.Time, h, n, sec, ms);
  double time = platformEncodeTime(h, n, sec, ms);
  // Before day zero the time is subtracted, matching DateTimeToVuvTimeStamp: 1899-12-29 06:00
  // becomes -1 - 0.25 = -1.25.
  return day >= 0 ? day + time : day - time;
}

TSysTimeStamp VuvTimeStampToSys(const TVuvTimeStamp& s) {
  int32_t day = PackedDateToDays(s.Date) - VuvSysDayOffset;
  // No date, and dates in year 0, become 0001-01-01, so converting back does not restore them.
  if (day < 1) day = 1;
  TSysTimeStamp r;
  r.Date = day;
  r.Time = s.Time;
  return r;
}

TVuvTimeStamp SysTimeStampToVuv(const TSysTimeStamp& s, bool round) {
  TVuvTimeStamp r{DaysToPackedDate(toInt32Checked(static_cast<int64_t>(s.Date) + VuvSysDayOffset)),
                  s.Time};
  // Rounds to whole seconds, halves up: 1499 gives 1000 and 1500 gives 2000. A time from 86399500
  // on becomes a full day.
  if (round) r.Time = static_cast<int32_t>((static_cast<int64_t>(s.Time) + 500) / 1000 * 1000);
  // Rounding up to a full day moves the stamp onto the next day.
  return carryFullDay(r);
}

// ---- Texts -----------------------------------------------------------------------------

void SetDateTimeFormats(int16_t dateSelector, int16_t timeSelector) {
  // Values are stored unchecked. An unknown selector leads to an empty pattern, and so to an empty
  // date or time text.
  gDateSelector = dateSelector;
  gTimeSelector = timeSelector;
}

int16_t DateFormatSelector() { return gDateSelector; }
int16_t TimeFormatSelector() { return gTimeSelector; }

String DateFormatPattern() {
  switch (gDateSelector) {
    case 0: return u"dd.mm.yyyy";
    case 1: return u"d.mm.yy";
    case 2: return u"m/d/yy";
    case 3: return u"yyyy-mm-dd";
    case -1: return FormatSettings().ShortDateFormat;
    default: return String();
  }
}

String TimeFormatPattern(int precision) {
  // Precision 1 is hours, 2 adds minutes, 3 seconds and 4 milliseconds. Clamping keeps precision -
  // 1 inside the four-entry tables.
  if (precision < 1) precision = 1;
  if (precision > 4) precision = 4;
  switch (gTimeSelector) {
    case 0: {
      static const char16_t* const p[4] = {u"hh", u"hh:nn", u"hh:nn:ss", u"hh:nn:ss.zzz"};
      return p[precision - 1];
    }
    case 1: {
      static const char16_t* const p[4] = {u"h", u"h:nn", u"h:nn:ss", u"h:nn:ss,zzz"};
      return p[precision - 1];
    }
    case 2: {
      static const char16_t* const p[4] = {u"h am/pm", u"h:nn am/pm", u"h:nn:ss am/pm",
                                           u"h:nn:ss.zzz am/pm"};
      return p[precision - 1];
    }
    case 3: {
      static const char16_t* const p[4] = {u"h", u"h:nn", u"h:nn:ss", u"h:nn:ss.zzz"};
      return p[precision - 1];
    }
    // The locale offers two patterns for four precisions: 1 and 2 take the short one, 3 and 4 the
    // long one.
    case -1: return precision > 2 ? FormatSettings().LongTimeFormat : FormatSettings().ShortTimeFormat;
    default: return String();
  }
}

// Returns 0 for success and 1 for a bad text, with packedDate left at 0. Empty text is a success
// that means "no date". A point means day-month-year, a slash month-day-year, and otherwise
// year-month-day is expected.
int TextToPackedDate(const String& text, int32_t& packedDate) {
  packedDate = 0;
  if (text.empty()) return 0;
  size_t pos = 0;
  int32_t year = 0, month = 0, day = 0;
  int yearDigits = 0, digits = 0;
  bool yearSeparatorMissing = false;
  auto readYearAfter = [&](char16_t sep) {
    // Remembers that no year was written, so that "24.12" keeps year 0 and is not moved to 2000 by
    // the two-digit rule below.
    if (pos >= text.size() || text[pos] != sep) yearSeparatorMissing = true;
    year = readNumber(text, pos, sep, yearDigits);
  };
  if (text.find(u'.') != String::npos) {
    day = readNumber(text, pos, 0, digits);
    month = readNumber(text, pos, u'.', digits);
    readYearAfter(u'.');
  } else if (text.find(u'/') != String::npos) {
    month = readNumber(text, pos, 0, digits);
    day = readNumber(text, pos, u'/', digits);
    readYearAfter(u'/');
  } else {
    year = readNumber(text, pos, 0, yearDigits);
    month = readNumber(text, pos, u'-', digits);
    day = readNumber(text, pos, u'-', digits);
  }
  if (pos < text.size() || year > 9999) return 1;
  // Short years fall into 1930..2029: "29" is 2029 and "30" is 1930. The digit count decides, so
  // "0030" remains year 30. This must precede the February test, which needs the final year.
  if (!yearSeparatorMissing && yearDigits <= 2) {
    if (year < 30) year += 2000;
    else if (year < 100) year += 1900;
  }
  if (day < 1 || day > 31 || month < 1 || month > 12) return 1;
  if (day == 31 && (month == 4 || month == 6 || month == 9 || month == 11)) return 1;
  if (month == 2 && day > 28 + (IsLeapYear(year) ? 1 : 0)) return 1;
  packedDate = EncodePackedDate(year, month, day);
  return 0;
}

int ParseTimeParts(const String& text, int32_t& hour, int32_t& minute, int32_t& second,
                   int64_t& fraction) {
  size_t pos = 0;
  int digits;
  hour = readNumber(text, pos, 0, digits);
  minute = readNumber(text, pos, u':', digits);
  second = readNumber(text, pos, u':', digits);
  // The number after the point counts milliseconds, so ".5" equals ".005" and gives 50000 ticks.
  // Missing parts read as 0: "7" is 07:00, and an empty text is midnight.
  fraction = static_cast<int64_t>(readNumber(text, pos, u'.', digits)) * 10000;
  if (pos >= text.size()) {
    if (hour <= 23 && minute <= 59 && second <= 59 && fraction < 10000000) return 0;
    if (hour == 24 && minute == 0 && second == 0 && fraction == 0) return 0;
    return 1;
  }
  // What remains must be exactly one blank and two letters; hours are then limited to 1..12.
  if (text.size() - pos == 3 && text[pos] == u' ') {
    char16_t ap = text[pos + 1];
    char16_t m = text[pos + 2];
    bool isA = ap == u'A' || ap == u'a';
    bool isP = ap == u'P' || ap == u'p';
    if ((isA || isP) && (m == u'M' || m == u'm')) {
      if (hour < 1 || hour > 12 || minute > 59 || second > 59 || fraction >= 10000000) return 1;
      // Clearing 12 first makes both halves of the day right: 12 am becomes 0, and 12 pm becomes 0
      // + 12 = 12.
      if (hour == 12) hour = 0;
      if (isP) hour += 12;
      return 0;
    }
  }
  return 1;
}

int TextToTimeMs(const String& text, int32_t& ms) {
  int32_t h, n, s;
  int64_t f;
  int r = ParseTimeParts(text, h, n, s, f);
  ms = 0;
  // 24:00 is accepted by the parser and gives 86400000, a full day, which TextToTimeStamp carries
  // into the date.
  if (r == 0) ms = static_cast<int32_t>(f / 10000 + h * 3600000LL + n * 60000LL + s * 1000LL);
  return r;
}

int TextToTicks(const String& text, int64_t& ticks) {
  int32_t h, n, s;
  int64_t f;
  int r = ParseTimeParts(text, h, n, s, f);
  ticks = 0;
  if (r == 0) ticks = h * TicksPerHour + n * TicksPerMinute + s * TicksPerSecond + f;
  return r;
}

int TextToTimeStamp(const String& text, TVuvTimeStamp& stamp) {
  // The underscore is looked for first so that a blank before am/pm does not split the text:
  // "24.12.2024_1:30 pm" separates at the underscore.
  size_t sep = text.find(u'_');
  if (sep == String::npos) sep = text.find(u' ');
  bool hasColon = text.find(u':') != String::npos;
  bool dateAlone = sep == String::npos && !hasColon;
  bool timeAlone = sep == String::npos && hasColon;
  if (sep == 0) return 1;
  int32_t date = 0;
  int r = 0;
  if (timeAlone) {
    // A time without a date is placed on 0001-01-01, a real day, rather than on the "no date"
    // value 0.
    date = EncodePackedDate(1, 1, 1);
  } else {
    r = TextToPackedDate(dateAlone ? text : text.substr(0, sep), date);
  }
  stamp.Date = date;
  stamp.Time = 0;
  if (r == 0 && !dateAlone) {
    int32_t ms;
    r = TextToTimeMs(timeAlone ? text : text.substr(sep + 1), ms);
    stamp.Time = ms;
    // 24:00 of a day is the start of the next one: a stored stamp keeps its time within a day.
    if (r == 0) stamp = carryFullDay(stamp);
  }
  return r;
}

String PackedDateToText(int32_t packedDate) {
  int32_t y, m, d;
  DecodePackedDate(packedDate, y, m, d);
  // Covers both "no date" and dates in year 0. Impossible fields also give an empty text rather
  // than an error.
  if (y == 0) return String();
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return String();
  DateTimeParts p;
  p.year = y;
  p.month = m;
  p.day = d;
  return renderPattern(DateFormatPattern(), p);
}

String PackedDateToDotText(int32_t packedDate) {
  int32_t y, m, d;
  DecodePackedDate(packedDate, y, m, d);
  if (y == 0) return String();
  String out;
  out.reserve(10);
  appendDigits(out, d, 2);
  out.push_back(u'.');
  appendDigits(out, m, 2);
  out.push_back(u'.');
  // Written in two halves so the year has four digits: 987 gives "09" and "87".
  appendDigits(out, y / 100, 2);
  appendDigits(out, y % 100, 2);
  return out;
}

String TimeMsToText(int32_t ms, int precision) {
  DateTimeParts p;
  SplitTimeMs(ms, p.hour, p.minute, p.second, p.ms);
  // Must run before rendering: the renderer accepts any numbers and would write an impossible time
  // as text.
  checkWritableTime(p.hour, p.minute, p.second, p.ms);
  return renderPattern(TimeFormatPattern(precision), p);
}

// Uses fixed patterns whatever the selectors say. Ticks below a millisecond are dropped, not
// rounded, and a precision above 4 counts as 4.
String TicksToText(int precision, int64_t ticks) {
  if (ticks < 0 || precision <= 0) return String();
  DateTimeParts p;
  int32_t rest;
  SplitTicks(ticks, p.hour, p.minute, p.second, p.ms, rest);
  checkWritableTime(p.hour, p.minute, p.second, p.ms);
  static const char16_t* const patterns[4] = {u"hh", u"hh:nn", u"hh:nn:ss", u"hh:nn:ss.zzz"};
  return renderPattern(patterns[(precision > 4 ? 4 : precision) - 1], p);
}

String MsToFixedText(int32_t ms, int precision) {
  return TicksToText(precision, static_cast<int64_t>(ms) * TicksPerMillisecond);
}

String TimeStampToText(const TVuvTimeStamp& s, int precision) {
  String date = PackedDateToText(s.Date);
  // Without a printable date the whole text is empty, even if a time is set; TimeStampToFixedText
  // writes the time alone in that case.
  if (date.empty()) return date;
  // The underscore is used when both selectors are 0, which is the layout of TimeStampToFixedText;
  // TextToTimeStamp accepts either separator.
  date.push_back((gDateSelector != 0 || gTimeSelector != 0) ? u' ' : u'_');
  date += TimeMsToText(s.Time, precision);
  return date;
}

String TimeStampToFixedText(const TVuvTimeStamp& s, int precision) {
  String out = PackedDateToDotText(s.Date);
  if (!out.empty()) out.push_back(u'_');
  out += TicksToText(precision, static_cast<int64_t>(s.Time) * TicksPerMillisecond);
  return out;
}
