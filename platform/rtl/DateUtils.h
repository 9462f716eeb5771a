#pragma once
// The platform's date-time: a double counting days since 1899-12-30 (day 0), its fraction
// being the time of day. A negative value counts days backwards and its fraction is still a
// positive time of day (-1.25 is 1899-12-29 06:00).

#include <cstdint>

#include "platform/rtl/SysUtils.h"

using TDateTime = double;

constexpr int32_t HoursPerDay = 24;
constexpr int32_t MinsPerDay = 24 * 60;
constexpr int32_t SecsPerDay = 24 * 60 * 60;
constexpr int32_t MSecsPerDay = SecsPerDay * 1000;
// Days from 0001-01-01 (day 1) to 1899-12-30.
constexpr int32_t DateDelta = 693594;

bool IsLeapYear(int Year);
int DaysInAMonth(int Year, int Month);

// Raise EConvertError "Invalid argument to date encode" / "Invalid argument to time encode"
// for a year outside 1..9999, a month, day, hour, minute, second or millisecond out of range.
TDateTime EncodeDate(int Year, int Month, int Day);
TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec);
TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Min, int Sec, int MSec);
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Date);
bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Time);
void DecodeDate(TDateTime Date, uint16_t& Year, uint16_t& Month, uint16_t& Day);
void DecodeTime(TDateTime Time, uint16_t& Hour, uint16_t& Min, uint16_t& Sec, uint16_t& MSec);
void DecodeDateTime(TDateTime Value, uint16_t& Year, uint16_t& Month, uint16_t& Day, uint16_t& Hour, uint16_t& Min,
                    uint16_t& Sec, uint16_t& MSec);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime Date);
// The same day Months later (the last day of the month when it has fewer days).
TDateTime IncMonth(TDateTime Date, int Months = 1);

// The current local date and time, the date alone, the time alone.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// Formats Value by Format (letters in either case):
//   d dd ddd dddd ddddd dddddd  day, 2-digit day, short / long day name, short / long date
//   m mm mmm mmmm  month, 2-digit month, short / long month name (minutes right after h)
//   yy yyyy  year in 2 / 4 digits;  h hh  hour;  n nn  minute;  s ss  second
//   z zzz  milliseconds;  t tt  short / long time;  c  short date and long time
//   am/pm a/p ampm  12-hour clock with the marker;  /  date separator;  :  time separator
//   "text" 'text'  literal text;  any other character stands for itself.
// An empty Format gives "c".
String FormatDateTime(std::u16string_view Format, TDateTime Value);
String FormatDateTime(std::u16string_view Format, TDateTime Value, const TFormatSettings& Settings);
String DateToStr(TDateTime Date);
String TimeToStr(TDateTime Time);
String DateTimeToStr(TDateTime Value);
String DateToStr(TDateTime Date, const TFormatSettings& Settings);
String TimeToStr(TDateTime Time, const TFormatSettings& Settings);
String DateTimeToStr(TDateTime Value, const TFormatSettings& Settings);

// Reads a date in the order of the short date format (year, month and day numbers separated
// by the date separator; a separator after the last number is allowed; without a year the
// current one; a two-digit year within the century window). Raises EConvertError
// "'...' is not a valid date".
TDateTime StrToDate(std::u16string_view S);
TDateTime StrToDate(std::u16string_view S, const TFormatSettings& Settings);
bool TryStrToDate(std::u16string_view S, TDateTime& Value);
bool TryStrToDate(std::u16string_view S, TDateTime& Value, const TFormatSettings& Settings);
TDateTime StrToDateDef(std::u16string_view S, TDateTime Default);
// Reads h[:n[:s[.z]]] with an optional AM/PM marker; raises "'...' is not a valid time".
TDateTime StrToTime(std::u16string_view S);
TDateTime StrToTime(std::u16string_view S, const TFormatSettings& Settings);
bool TryStrToTime(std::u16string_view S, TDateTime& Value);
bool TryStrToTime(std::u16string_view S, TDateTime& Value, const TFormatSettings& Settings);
// A date, optionally followed by blanks and a time; raises "'...' is not a valid date and time".
TDateTime StrToDateTime(std::u16string_view S);
TDateTime StrToDateTime(std::u16string_view S, const TFormatSettings& Settings);
bool TryStrToDateTime(std::u16string_view S, TDateTime& Value);
bool TryStrToDateTime(std::u16string_view S, TDateTime& Value, const TFormatSettings& Settings);

namespace rtl {
// Makes Now, Date and Time answer a fixed moment (for tests); restores the real clock at
// the end of its life.
class NowOverride {
 public:
  explicit NowOverride(TDateTime now);
  ~NowOverride();
  NowOverride(const NowOverride&) = delete;
  NowOverride& operator=(const NowOverride&) = delete;

 private:
  bool FHadPrevious;
  TDateTime FPrevious;
};
}  // namespace rtl
