#pragma once
// The engine's calendar and clock: packed dates, engine day numbers, times of day in
// milliseconds and in ticks of 100 ns, time stamps, their conversions to and from the
// platform's date-time, and the texts in which they are written and read.
//
// Dates follow the proleptic Gregorian calendar extended back to a leap year 0.
// A packed date is year * 512 + month * 32 + day (0 = no date); an engine day number
// counts 0000-01-01 as day 1, so 0001-01-01 is day 367. Nothing here knows time zones.

#include <cstdint>

#include "platform/rtl/DateUtils.h"
#include "platform/rtl/RtlString.h"

// A point in time as the engine stores it: a packed date and the milliseconds of the day.
struct TVuvTimeStamp {
  int32_t Date = 0;
  int32_t Time = 0;
  friend bool operator==(const TVuvTimeStamp&, const TVuvTimeStamp&) = default;
};

// The platform's time stamp: a day number counted from 0001-01-01 = 1 and the
// milliseconds of the day.
struct TSysTimeStamp {
  int32_t Time = 0;
  int32_t Date = 0;
  friend bool operator==(const TSysTimeStamp&, const TSysTimeStamp&) = default;
};

// Offset between an engine day number and the platform's day count from 0001-01-01.
constexpr int32_t VuvSysDayOffset = 366;

constexpr int64_t TicksPerMillisecond = 10000;
constexpr int64_t TicksPerSecond = 10000000;
constexpr int64_t TicksPerMinute = 600000000;
constexpr int64_t TicksPerHour = 36000000000;
constexpr int64_t TicksPerDay = 864000000000;
constexpr int32_t MsPerDay = 86400000;

// ---- Calendar --------------------------------------------------------------------------
// IsLeapYear is the platform's (platform/rtl/DateUtils.h): years divisible by 4 but not by
// 100, and years divisible by 400, year 0 included.
int32_t LeapDaysBefore(int32_t year);
int32_t DaysInMonth(int32_t year, int32_t month);
int32_t EncodePackedDate(int32_t year, int32_t month, int32_t day);
int32_t EncodePackedDateChecked(int32_t year, int32_t month, int32_t day);
void DecodePackedDate(int32_t packedDate, int32_t& year, int32_t& month, int32_t& day);
int32_t YearOfPackedDate(int32_t packedDate);
int32_t MonthOfPackedDate(int32_t packedDate);
int32_t DayOfPackedDate(int32_t packedDate);
int32_t PackedDateToDays(int32_t packedDate);
// An engine day number as the platform's day number (days from 0001-01-01, that day being 1;
// never below 1), and back.
int32_t EngineDaysToSysDays(int32_t days);
int32_t SysDaysToEngineDays(int32_t sysDays);
int32_t DaysToPackedDate(int32_t days);
int32_t TodayPackedDate();
String WeekdayName(int32_t days);
int32_t ThursdayOfWeek(int32_t days);
int32_t IsoWeekNumber(int32_t packedDate);

// ---- Times -----------------------------------------------------------------------------
int32_t EncodeTimeMsChecked(int32_t hour, int32_t minute, int32_t second, int32_t ms);
void SplitTimeMs(int32_t ms, int32_t& hour, int32_t& minute, int32_t& second, int32_t& milli);
void SplitTicks(int64_t ticks, int32_t& hour, int32_t& minute, int32_t& second, int32_t& milli,
                int32_t& rest);
int64_t MsToTicks(int32_t ms);
int64_t TicksToMs(int64_t ticks);
int64_t TicksToWholeMinutes(int64_t ticks);
int64_t TicksToHours(int64_t ticks);
int32_t MinuteOfTicks(int64_t ticks);
int32_t SecondOfTicks(int64_t ticks);
int32_t MillisecondOfTicks(int64_t ticks);
int64_t MinutesToTicks(double minutes);
double TicksToMinutes(int64_t ticks);
int64_t CurrentTimeTicks();
int64_t AddMinutesToTicks(double minutes, int64_t ticks);

// ---- Time stamps -----------------------------------------------------------------------
TVuvTimeStamp SetTimeStampParts(int32_t packedDate, int32_t ms);
TVuvTimeStamp DaysTicksToTimeStamp(int32_t days, int64_t ticks);
TVuvTimeStamp TicksToTimeStamp(int64_t ticks);
int CompareTimeStamps(const TVuvTimeStamp& a, const TVuvTimeStamp& b);
TVuvTimeStamp AddMsToTimeStamp(const TVuvTimeStamp& s, int64_t ms);
int64_t TimeStampDiffMs(const TVuvTimeStamp& a, const TVuvTimeStamp& b);
TVuvTimeStamp FloatDaysToTimeStamp(double x);
double TimeStampToFloatDays(const TVuvTimeStamp& s);
TVuvTimeStamp DateTimeToVuvTimeStamp(double dateTime);
double VuvTimeStampToDateTime(const TVuvTimeStamp& s);
TSysTimeStamp VuvTimeStampToSys(const TVuvTimeStamp& s);
TVuvTimeStamp SysTimeStampToVuv(const TSysTimeStamp& s, bool round);

// ---- Texts -----------------------------------------------------------------------------
// Date selector: 0 dd.mm.yyyy, 1 d.mm.yy, 2 m/d/yy, 3 yyyy-mm-dd, -1 the locale's short date.
// Time selector: 0 hh:nn..., 1 h:nn...(",zzz"), 2 h:nn... am/pm, 3 h:nn..., -1 the locale's.
void SetDateTimeFormats(int16_t dateSelector, int16_t timeSelector);
int16_t DateFormatSelector();
int16_t TimeFormatSelector();
String DateFormatPattern();
String TimeFormatPattern(int precision);

int TextToPackedDate(const String& text, int32_t& packedDate);
int ParseTimeParts(const String& text, int32_t& hour, int32_t& minute, int32_t& second,
                   int64_t& fraction);
int TextToTimeMs(const String& text, int32_t& ms);
int TextToTicks(const String& text, int64_t& ticks);
int TextToTimeStamp(const String& text, TVuvTimeStamp& stamp);

String PackedDateToText(int32_t packedDate);
String PackedDateToDotText(int32_t packedDate);
String TimeMsToText(int32_t ms, int precision);
String TicksToText(int precision, int64_t ticks);
String MsToFixedText(int32_t ms, int precision);
String TimeStampToText(const TVuvTimeStamp& s, int precision);
String TimeStampToFixedText(const TVuvTimeStamp& s, int precision);
