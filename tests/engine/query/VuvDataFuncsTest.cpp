/*
 * Exercises the functions that queries can call by name: how they are registered and found, what
 * they return and how they refuse bad dates and times. Small builders turn plain values into a
 * column type plus a closure that sets or checks a value of that type. The helper call takes such
 * a row through the required order: find the function, initialise and fill the arguments, ask for
 * the result type, calculate, inspect, release. The registry and the date and time formats are
 * global state, so the order of registering matters and a guard restores the formats.
 */
#include "engine/query/VuvDataFuncs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvDates.h"
#include "engine/storage/VuvErrors.h"
#include "platform/rtl/RtlString.h"

namespace {

// Arguments are typed at this level, and the results are expected to carry it on.
constexpr int16_t kLevel = 6;

// One argument: its type and how its value is set.
struct Arg {
  // Not owned here: types are shared objects, and asking twice for the same one gives the same
  // pointer, which the checks on results rely on.
  const TVuvDataType* type;
  // Deferred because a value must be initialised before it is set; call does both, in that order.
  std::function<void(TVuvDataValue&)> set;
};

Arg I(int64_t v) {
  auto t = TVuvDataType::GetDataType(ctInteger, true, kLevel);
  // Captures by value, so the Arg can be stored in a table and used after this function has
  // returned.
  return {t, [t, v](TVuvDataValue& x) { t->SetInteger(x, v); }};
}
Arg B(int64_t v) {
  auto t = TVuvDataType::GetDataType(ctBigInt, true, kLevel);
  return {t, [t, v](TVuvDataValue& x) { t->SetInteger(x, v); }};
}
Arg F(double v) {
  auto t = TVuvDataType::GetDataType(ctFloat, true, kLevel);
  return {t, [t, v](TVuvDataValue& x) { t->SetDouble(x, v); }};
}
Arg W(String v) {
  auto t = TVuvDataType::GetStringType(ctWideString, true, 100, String(), kLevel);
  return {t, [t, v](TVuvDataValue& x) { t->SetWideString(x, v); }};
}
Arg A(String v) {
  auto t = TVuvDataType::GetStringType(ctString, true, 100, String(), kLevel);
  // The text is handed over as a wide string here as well; the ctString type does the conversion,
  // so rows can use the same literals for both kinds of text.
  return {t, [t, v](TVuvDataValue& x) { t->SetWideString(x, v); }};
}
Arg D(int y, int m, int d) {
  auto t = TVuvDataType::GetDataType(ctDate, true, kLevel);
  return {t, [t, y, m, d](TVuvDataValue& x) { t->SetDate(x, EncodePackedDate(y, m, d)); }};
}
// Milliseconds since midnight: 23:59:58.999 becomes ((23 * 60 + 59) * 60 + 58) * 1000 + 999 =
// 86398999, which fits 32 bits. The parts are not checked.
int32_t ms(int h, int m, int s, int z) { return ((h * 60 + m) * 60 + s) * 1000 + z; }
Arg Tm(int h, int m, int s, int z) {
  auto t = TVuvDataType::GetDataType(ctTime, true, kLevel);
  // A time value is kept in ticks, so the milliseconds are converted first. The time stamp below
  // takes them unconverted.
  return {t, [t, h, m, s, z](TVuvDataValue& x) { t->SetTime(x, MsToTicks(ms(h, m, s, z))); }};
}
TVuvTimeStamp stamp(int y, int mo, int d, int h, int mi, int s, int z) {
  return SetTimeStampParts(EncodePackedDate(y, mo, d), ms(h, mi, s, z));
}
Arg Ts(int y, int mo, int d, int h, int mi, int s, int z) {
  auto t = TVuvDataType::GetDataType(ctTimeStamp, true, kLevel);
  return {t, [t, y, mo, d, h, mi, s, z](TVuvDataValue& x) { t->SetTimeStamp(x, stamp(y, mo, d, h, mi, s, z)); }};
}

// The expected result: its column type and a check of its value.
struct Expect {
  int16_t columnType;
  // Runs while the result is still alive; a check must not keep a reference to the value.
  std::function<void(const TVuvDataType*, const TVuvDataValue&)> check;
};

Expect EI(int16_t type, int64_t v) {
  return {type, [v](auto t, auto& x) { EXPECT_EQ(t->GetInteger(x), v); }};
}
Expect EF(double v) {
  // Compared with a tolerance because pi / 6 has no exact binary form, so its sine need not be
  // exactly 0.5.
  return {ctFloat, [v](auto t, auto& x) { EXPECT_NEAR(t->GetDouble(x), v, 1e-12); }};
}
Expect ES(int16_t type, String v) {
  // Reads through the wide getter for either text type; the column type is compared separately.
  return {type, [v](auto t, auto& x) { EXPECT_EQ(t->GetWideString(x), v); }};
}
Expect ENull(int16_t type) {
  return {type, [](auto t, auto& x) { EXPECT_TRUE(t->IsNull(x)); }};
}
Expect EDate(int y, int m, int d) {
  return {ctDate, [=](auto t, auto& x) { EXPECT_EQ(t->GetDate(x), EncodePackedDate(y, m, d)); }};
}
Expect ETime(int h, int m, int s, int z) {
  return {ctTime, [=](auto t, auto& x) { EXPECT_EQ(t->GetTime(x), MsToTicks(ms(h, m, s, z))); }};
}
Expect EStamp(int y, int mo, int d, int h, int mi, int s, int z) {
  return {ctTimeStamp, [=](auto t, auto& x) { EXPECT_EQ(t->GetTimeStamp(x), stamp(y, mo, d, h, mi, s, z)); }};
}

// Looks the name up, prepares the result type and calls the function.
void call(const String& name, const std::vector<Arg>& args,
          const std::function<void(const TVuvDataType*, const TVuvDataValue&)>& inspect) {
  TVuvDataFunc* f = nullptr;
  ASSERT_TRUE(TVuvDataFunc::FindDataFunc(name, f));
  // Sized once and never grown afterwards: params holds pointers into this vector, and a
  // reallocation would leave them dangling.
  std::vector<TVuvDataValue> values(args.size());
  std::vector<const TVuvDataValue*> params;
  std::vector<const TVuvDataType*> types;
  for (size_t i = 0; i < args.size(); ++i) {
    TVuvDataType::InitValue(values[i]);
    args[i].set(values[i]);
    types.push_back(args[i].type);
  }
  for (auto& v : values) params.push_back(&v);
  // The result type depends on the types of the arguments, so it is asked for before the result
  // can be initialised and calculated.
  const TVuvDataType* resultType = f->CalcResultType(types);
  ASSERT_NE(resultType, nullptr);
  TVuvDataValue result;
  TVuvDataType::InitValue(result);
  // Releases the arguments and the result on leaving call, including when Calculate throws, as it
  // does for invalid dates. It is created only after every value has been initialised, since its
  // destructor releases all of them.
  struct Done {
    std::vector<TVuvDataValue>& values;
    const std::vector<const TVuvDataType*>& types;
    TVuvDataValue& result;
    const TVuvDataType* resultType;
    ~Done() {
      // A value has to be released through the type it was set with, so the two vectors must stay
      // in step.
      for (size_t i = 0; i < values.size(); ++i) types[i]->DoneValue(values[i]);
      resultType->DoneValue(result);
    }
  } done{values, types, result, resultType};
  f->Calculate(params, types, &result, resultType);
  // The result is passed to a callback instead of being returned, because the guard above releases
  // it as soon as call ends.
  inspect(resultType, result);
}

struct Formats {
  // These initialisers run before the constructor body, so they capture the old selectors before
  // SetDateTimeFormats replaces them.
  int16_t date = DateFormatSelector(), time = TimeFormatSelector();
  Formats() { SetDateTimeFormats(3, 3); }
  ~Formats() { SetDateTimeFormats(date, time); }
};

}  // namespace

TEST(VuvDataFuncs, RegistryInOrderOfRegistration) {
  struct Row {
    TVuvDataFuncId id;
    const char16_t* group;
    const char16_t* name;
    // Column type numbers, one for each parameter the function can take; the length of the list is
    // the maximum count.
    std::vector<int16_t> params;
    // Parameters beyond this number may be omitted: MakeTime has four but needs only two.
    int16_t min;
    // The type noted at registration, which need not be the type of a call's result. LeftStr is
    // noted with 18, yet it returns the type of its first argument, whether that is ctString or
    // ctWideString.
    int16_t recorded;
  } rows[] = {
      {dfiSin, u"Math", u"Sin", {3}, 1, 3},
      {dfiCos, u"Math", u"Cos", {3}, 1, 3},
      {dfiAtan, u"Math", u"ArcTan", {3}, 1, 3},
      {dfiAscii, u"String", u"Ascii", {18}, 1, 16},
      {dfiPos, u"String", u"Pos", {18, 18}, 2, 16},
      {dfiScan, u"String", u"Scan", {18, 18}, 2, 16},
      {dfiLeftStr, u"String", u"LeftStr", {18, 16}, 2, 18},
      {dfiRightStr, u"String", u"RightStr", {18, 16}, 2, 18},
      {dfiFillStr, u"String", u"FillStr", {18, 16}, 2, 18},
      {dfiHexStr, u"String", u"HexStr", {16, 20}, 1, 18},
      {dfiYear, u"DateTime", u"Year", {6}, 1, 2},
      {dfiMonth, u"DateTime", u"Month", {6}, 1, 4},
      {dfiWeek, u"DateTime", u"Week", {6}, 1, 4},
      {dfiDay, u"DateTime", u"Day", {6}, 1, 4},
      {dfiDayOfWeek, u"DateTime", u"DayOfWeek", {6}, 1, 1},
      {dfiWeekDayNo, u"DateTime", u"WeekDayNo", {6}, 1, 4},
      {dfiHour, u"DateTime", u"Hour", {17}, 1, 4},
      {dfiMinute, u"DateTime", u"Minute", {17}, 1, 4},
      {dfiSecond, u"DateTime", u"Second", {17}, 1, 4},
      {dfiMillisecond, u"DateTime", u"Millisecond", {17}, 1, 2},
      {dfiCombineDateTime, u"DateTime", u"CombineDateTime", {6, 13}, 2, 17},
      {dfiMakeTime, u"DateTime", u"MakeTime", {4, 4, 4, 2}, 2, 13},
      {dfiMakeDate, u"DateTime", u"MakeDate", {2, 4, 4}, 3, 6},
      {dfiMakeTimeStamp, u"DateTime", u"MakeDateTime", {2, 4, 4, 4, 4, 4, 2}, 5, 17},
      {dfiTimeStr, u"DateTime", u"TimeStr", {13, 4}, 1, 1},
      {dfiDateStr, u"DateTime", u"DateStr", {6}, 1, 1},
      {dfiDateTimeStr, u"DateTime", u"DateTimeStr", {17, 4}, 1, 1},
      {dfiNewGuid, u"", u"NewGuid", {}, 0, 21},
  };
  RegisterDataFuncs();
  // An assertion that stops the test, because the loop below reads one row for each of the 28
  // functions.
  ASSERT_EQ(DataFuncCount(), 28);
  for (int i = 0; i < 28; ++i) {
    const TVuvDataFunc* f = DataFuncAt(i);
    const Row& r = rows[i];
    SCOPED_TRACE(rtl::toUtf8(r.name));
    EXPECT_EQ(f->Id(), r.id);
    EXPECT_EQ(f->ClassName(), r.group);
    EXPECT_EQ(f->Name(), r.name);
    EXPECT_EQ(f->MinParams(), r.min);
    // Also has to stop the test on a mismatch, since the parameter loop indexes r.params up to
    // this count.
    ASSERT_EQ(f->MaxParams(), int(r.params.size()));
    for (int p = 0; p < f->MaxParams(); ++p) EXPECT_EQ(f->GetParameterColumnType(p), r.params[size_t(p)]);
    EXPECT_EQ(f->ResultColumnType(), r.recorded);
  }
  EXPECT_EQ(DataFuncAt(28), nullptr);

  // Freed at shut-down, filled again at the next start-up.
  UnregisterDataFuncs();
  // Registering twice in a row must not double the entries: the count stays at 28. Pointers
  // obtained before the functions were freed cannot be used any more, so the lookups below start
  // afresh.
  RegisterDataFuncs();
  RegisterDataFuncs();
  EXPECT_EQ(DataFuncCount(), 28);

  TVuvDataFunc* f = nullptr;
  EXPECT_FALSE(TVuvDataFunc::FindDataFunc(u"Nope", f));
  EXPECT_EQ(f, nullptr);
  for (const char16_t* name : {u"year", u"YEAR", u"Yéar"}) {
    ASSERT_TRUE(TVuvDataFunc::FindDataFunc(name, f));
    EXPECT_EQ(f->Id(), dfiYear);
  }
}

TEST(VuvDataFuncs, FindingANameAgreesWithTheCollationOverEveryFunction) {
  // The oracle: the first registered function whose name the collation finds equal.
  auto oracle = [](const String& Name) -> TVuvDataFunc* {
    for (int i = 0; i < DataFuncCount(); ++i)
      if (CollateCompareText(DataFuncAt(i)->Name(), Name) == 0) return DataFuncAt(i);
    return nullptr;
  };
  // No expected answer is written beside these names. The collation decides what equals what, and
  // the lookup must only agree with it, even where a blank, a caret or an accent makes the answer
  // hard to foresee.
  std::vector<String> names = {u"Irat.N", u"Sin ", u"Si",  u"S^n", u"Sin^",      u"",          u"Day1",    u"Tetel.V",
                               u"x",      u"Sín",  u"Dáy", u"Day", u"WEEKDAYNO", u"weekdayno", u"Week_Day"};
  // Differs from "Day" by a control character in the place of a letter.
  names.push_back(String(u"D") + char16_t{127} + u"y");
  // Accented first letters read as their base letters; a sharp s as "ss"; "^" as a blank.
  names.insert(names.end(), {u"Áscii", u"ýear", u"Ýear", u"Ďay", u"ßin", u"^in", u"Ïn", u"Ŝin"});
  // Names of the first letters of functions, and of none.
  names.insert(names.end(), {u"Sun", u"sun", u"Daz", u"yEAR", u"zeta", u"Q", u"_x", u"1a", u"@Day", u" Day"});
  for (int i = 0; i < DataFuncCount(); ++i) {
    const String n = DataFuncAt(i)->Name();
    // Five spellings for each function. Sin gives Sin, sin, SIN, Sins and Si: the last two catch a
    // lookup that compares only a prefix or ignores a difference in length.
    String lower = n, upper = n, longer = n + u"s", shorter = n.substr(0, n.size() - 1);
    // Shifts only the letters A to Z by 32, which leaves every other character as it is; accented
    // names come from the lists above.
    for (char16_t& c : lower) c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    for (char16_t& c : upper) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    names.insert(names.end(), {n, lower, upper, longer, shorter});
  }
  for (const String& name : names) {
    // A pointer that is neither null nor a function, used only for comparing. It exposes a lookup
    // that fails without setting its output to nullptr.
    TVuvDataFunc* f = reinterpret_cast<TVuvDataFunc*>(1);
    const bool found = TVuvDataFunc::FindDataFunc(name, f);
    TVuvDataFunc* expected = oracle(name);
    EXPECT_EQ(found, expected != nullptr) << rtl::toUtf8(name);
    // Compares the object itself and not just success, so the lookup must return the same function
    // as the first match in registration order.
    EXPECT_EQ(f, expected) << rtl::toUtf8(name);
  }
}

TEST(VuvDataFuncs, EveryFunctionOnItsArguments) {
  // Has to live as long as the rows run: the expected texts, such as 2014-03-01 and 12:30:15,
  // depend on the selectors it sets.
  Formats formats;
  struct Row {
    // Spelled in varying case on purpose, so each row also passes through the lookup that ignores
    // case.
    String name;
    // Positions in text count from 1: Pos finds "lo" in "Hello" at 4 and, being case-sensitive,
    // "LO" at 0, meaning not found. Scan counts overlapping matches, so "aa" occurs in "aaaa"
    // three times. HexStr pads to the wanted width but not beyond 16 digits: 255 gives 00FF for 4,
    // and 16 digits for 20.
    std::vector<Arg> args;
    // Weeks follow the ISO rule, so 2021-01-01 still belongs to week 53 of the year before.
    // Weekdays count from Monday as 1: 2014-03-01, a Saturday, gives 6, and 2014-03-03 gives 1.
    // The day names are indexed from Sunday as 0, where Saturday is 6 too.
    Expect expected;
    // Left at 0, the length is not checked, as for numbers and dates.
    int maxLength = 0;  // a text result's maximal length; -1: the type of the first argument
  } rows[] = {
      {u"SIN", {F(std::numbers::pi / 6)}, EF(0.5)},
      {u"cos", {F(0)}, EF(1)},
      {u"Arctan", {F(1)}, EF(std::numbers::pi / 4)},
      {u"ascii", {W(u"Ábc")}, EI(ctInteger, 0xC1)},
      {u"Ascii", {W(u"")}, ENull(ctInteger)},
      {u"POS", {W(u"lo"), W(u"Hello")}, EI(ctInteger, 4)},
      {u"Pos", {W(u"LO"), W(u"Hello")}, EI(ctInteger, 0)},
      {u"Pos", {A(u"é"), A(u"café")}, EI(ctInteger, 4)},
      {u"Scan", {W(u"aa"), W(u"aaaa")}, EI(ctInteger, 3)},
      {u"scan", {W(u""), W(u"abc")}, EI(ctInteger, 0)},
      {u"LeftStr", {W(u"Hello"), I(2)}, ES(ctWideString, u"He"), -1},
      {u"leftstr", {A(u"Hellő"), I(10)}, ES(ctString, u"Hellő"), -1},
      {u"LeftStr", {W(u"Hello"), I(-1)}, ES(ctWideString, u""), -1},
      {u"RightStr", {W(u"Hello"), I(3)}, ES(ctWideString, u"llo"), -1},
      {u"RIGHTSTR", {A(u"Hello"), I(0)}, ES(ctString, u""), -1},
      {u"FillStr", {W(u"ab"), I(5)}, ES(ctWideString, u"ab   "), -1},
      {u"HexStr", {I(255), B(0)}, ES(ctWideString, u"FF"), 16},
      {u"HexStr", {I(255), B(4)}, ES(ctWideString, u"00FF"), 16},
      {u"HexStr", {I(255), B(20)}, ES(ctWideString, u"00000000000000FF"), 16},
      {u"hexstr", {I(-1), B(0)}, ES(ctWideString, u"FFFFFFFFFFFFFFFF"), 16},
      {u"Year", {D(2014, 3, 1)}, EI(ctSmallInt, 2014)},
      {u"year", {Ts(1999, 12, 31, 23, 59, 0, 0)}, EI(ctSmallInt, 1999)},
      {u"Month", {D(2014, 3, 1)}, EI(ctByte, 3)},
      {u"Day", {D(2014, 3, 17)}, EI(ctByte, 17)},
      {u"Week", {D(2014, 3, 1)}, EI(ctByte, 9)},
      {u"week", {D(2021, 1, 1)}, EI(ctByte, 53)},
      {u"DayOfWeek", {D(2014, 3, 1)}, ES(ctWideString, FormatSettings().LongDayNames[6]), 20},
      {u"WeekDayNo", {D(2014, 3, 1)}, EI(ctByte, 6)},
      {u"WeekDayNo", {D(2014, 3, 3)}, EI(ctByte, 1)},
      {u"Hour", {Ts(2014, 3, 1, 23, 59, 58, 123)}, EI(ctByte, 23)},
      {u"Hour", {Tm(7, 5, 0, 0)}, EI(ctByte, 7)},
      {u"Minute", {Ts(2014, 3, 1, 23, 59, 58, 123)}, EI(ctByte, 59)},
      {u"Second", {Ts(2014, 3, 1, 23, 59, 58, 123)}, EI(ctByte, 58)},
      {u"Millisecond", {Ts(2014, 3, 1, 23, 59, 58, 123)}, EI(ctSmallInt, 123)},
      {u"Millisecond", {Tm(0, 0, 1, 999)}, EI(ctSmallInt, 999)},
      {u"CombineDateTime", {D(2014, 3, 1), Tm(12, 30, 15, 250)}, EStamp(2014, 3, 1, 12, 30, 15, 250)},
      {u"MakeTime", {I(23), I(59), I(58), I(999)}, ETime(23, 59, 58, 999)},
      {u"maketime", {I(8), I(5), I(0), I(0)}, ETime(8, 5, 0, 0)},
      {u"MakeDate", {I(2016), I(2), I(29)}, EDate(2016, 2, 29)},
      {u"MakeDateTime", {I(2014), I(3), I(1), I(12), I(30), I(0), I(0)}, EStamp(2014, 3, 1, 12, 30, 0, 0)},
      {u"TimeStr", {Tm(12, 30, 15, 250), I(0)}, ES(ctString, u"12:30:15"), 20},
      {u"TimeStr", {Tm(12, 30, 15, 250), I(1)}, ES(ctString, u"12:30"), 20},
      {u"TimeStr", {Tm(9, 30, 15, 250), I(9)}, ES(ctString, u"9:30:15.250"), 20},
      {u"DateStr", {D(2014, 3, 1)}, ES(ctString, u"2014-03-01"), 40},
      {u"DateTimeStr", {Ts(2014, 3, 1, 12, 30, 15, 250), I(4)}, ES(ctString, u"2014-03-01 12:30:15.250"), 60},
      {u"DateTimeStr", {Ts(2014, 3, 1, 12, 30, 15, 250), I(0)}, ES(ctString, u"2014-03-01 12:30:15"), 60},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(rtl::toUtf8(row.name));
    call(row.name, row.args, [&](const TVuvDataType* t, const TVuvDataValue& v) {
      EXPECT_EQ(t->ColumnType(), row.expected.columnType);
      EXPECT_TRUE(t->Nullable());
      EXPECT_EQ(t->Level(), kLevel);
      if (row.maxLength < 0) {
        // The very same type object as the argument's, so the length limit of 100 carries over to
        // the result.
        EXPECT_EQ(t, row.args[0].type);
      } else if (row.maxLength > 0) {
        // Since equal requests give the same type object, this one pointer comparison covers the
        // length, the nullability and the level together.
        EXPECT_EQ(t, TVuvDataType::GetStringType(row.expected.columnType, true, row.maxLength, String(), kLevel));
      }
      row.expected.check(t, v);
    });
  }

  // Filled inside the callback, because the result value no longer exists once call has returned.
  TGUID first{}, second{};
  for (TGUID* g : {&first, &second})
    call(u"newguid", {}, [&](const TVuvDataType* t, const TVuvDataValue& v) {
      EXPECT_EQ(t->ColumnType(), ctGuid);
      // A new identifier always has a value, in contrast to the functions above, whose results may
      // be null.
      EXPECT_FALSE(t->Nullable());
      *g = t->GetGuid(v);
    });
  EXPECT_NE(first, second);
  // The top four bits of the third field hold the version of a GUID; 4 stands for a randomly
  // generated one. For example, 0x4A3C >> 12 is 4.
  EXPECT_EQ(first.D3 >> 12, 4);
}

TEST(VuvDataFuncs, InvalidDatesAndTimes) {
  struct Row {
    String name;
    std::vector<Arg> args;
    // 137 for a date and 140 for a time. When both parts are wrong, as with February 29 and hour
    // 25 in 2014, the date is checked first and is the one reported.
    int code;
    // Built from the numbers as given, without leading zeros, so February shows as 2. MakeDateTime
    // names only the part that failed, not the whole time stamp.
    String message;
  } rows[] = {
      {u"MakeDate", {I(2014), I(2), I(29)}, 137, u"\"2014-2-29\" is not a valid date"},
      {u"MakeDate", {I(0), I(1), I(1)}, 137, u"\"0-1-1\" is not a valid date"},
      {u"MakeDate", {I(2014), I(13), I(1)}, 137, u"\"2014-13-1\" is not a valid date"},
      {u"MakeTime", {I(24), I(0), I(0), I(0)}, 140, u"\"24:0:0.0\" is not a valid time"},
      {u"MakeTime", {I(1), I(2), I(3), I(1000)}, 140, u"\"1:2:3.1000\" is not a valid time"},
      {u"MakeDateTime", {I(2014), I(2), I(29), I(25), I(0), I(0), I(0)}, 137, u"\"2014-2-29\" is not a valid date"},
      {u"MakeDateTime", {I(2014), I(2), I(28), I(12), I(60), I(0), I(0)}, 140, u"\"12:60:0.0\" is not a valid time"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(rtl::toUtf8(row.message));
    try {
      // Reaching the callback means that no exception came, which is a failure in itself.
      // Otherwise the exception passes through call, whose guard releases the values on the way.
      call(row.name, row.args, [](auto, auto&) { ADD_FAILURE() << "no error"; });
    } catch (const EVuvEngine& e) {
      EXPECT_EQ(e.Code(), row.code);
      EXPECT_EQ(e.Message(), row.message);
    }
  }
}
