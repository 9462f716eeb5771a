#include "engine/query/VuvDataFuncs.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>

#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvDates.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvTextUtils.h"

namespace {

std::vector<std::unique_ptr<TVuvDataFunc>>& registry() {
  static std::vector<std::unique_ptr<TVuvDataFunc>> list;
  return list;
}

// The first character of each registered function's name as the collation reads it (below
// 128), kNoKey for a name that begins otherwise or is empty: in the registry's order, made with
// it, so that a look-up passes over the functions of other first letters without their names.
constexpr std::uint16_t kNoKey = 0xFFFF;
std::vector<std::uint16_t>& firstKeys() {
  static std::vector<std::uint16_t> keys;
  return keys;
}

// The same first characters as masks over the registry's first 64 functions: by the character,
// the functions whose names begin with it, and those without a key (met by any name). Valid
// while Count is the registry's size.
struct FirstKeyMasks {
  std::size_t Count = 0;
  std::uint64_t NoKey = 0;
  std::array<std::uint64_t, 128> ByKey{};
};
FirstKeyMasks& firstKeyMasks() {
  static FirstKeyMasks masks;
  return masks;
}

std::mutex& registryLock() {
  static std::mutex lock;
  return lock;
}

constexpr int16_t kLevel = 6;

// The built-in collation's reading of a character below 128 when case does not count: "a" to
// "z" as "A" to "Z", "^" as a blank, every other character as itself.
unsigned collatedAscii(unsigned c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  return c == '^' ? unsigned{' '} : c;
}

bool isAnsiType(const TVuvDataType* type) { return type->ColumnType() == ctString || type->ColumnType() == ctMemo; }

// The date of an argument: a time stamp's date, else its date value.
int32_t dateOf(const TVuvDataValue* value, const TVuvDataType* type) {
  return type->ColumnType() == ctTimeStamp ? type->GetTimeStamp(*value).Date : type->GetDate(*value);
}

// The time of day of an argument in 100-ns ticks: a time stamp's milliseconds times 10000,
// else its time value.
int64_t ticksOf(const TVuvDataValue* value, const TVuvDataType* type) {
  return type->ColumnType() == ctTimeStamp ? int64_t(type->GetTimeStamp(*value).Time) * TicksPerMillisecond
                                           : type->GetTime(*value);
}

// The time-text precision of an optional argument: 0 or missing gives 3, below 2 gives 2,
// above 4 gives 4.
int precisionOf(std::span<const TVuvDataValue* const> p, std::span<const TVuvDataType* const> t, size_t i) {
  int64_t v = i < p.size() ? t[i]->GetInteger(*p[i]) : 0;
  if (v == 0) return 3;
  return static_cast<int>(std::clamp<int64_t>(v, 2, 4));
}

int64_t integerArg(std::span<const TVuvDataValue* const> p, std::span<const TVuvDataType* const> t, size_t i) {
  return i < p.size() ? t[i]->GetInteger(*p[i]) : 0;
}

// The packed date of year, month and day; error 137 naming them when the date does not exist.
int32_t checkedDate(int64_t y, int64_t m, int64_t d) {
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 ||
      d > DaysInMonth(static_cast<int32_t>(y), static_cast<int32_t>(m)))
    throw EVuvEngine(engine::errInvalidDate, Format(u"%d-%d-%d", {y, m, d}));
  return EncodePackedDate(static_cast<int32_t>(y), static_cast<int32_t>(m), static_cast<int32_t>(d));
}

// The milliseconds of a time of day; error 140 naming its parts when it does not exist.
int32_t checkedTimeMs(int64_t h, int64_t m, int64_t s, int64_t ms) {
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59 || ms < 0 || ms > 999)
    throw EVuvEngine(engine::errInvalidTime, Format(u"%d:%d:%d.%d", {h, m, s, ms}));
  return static_cast<int32_t>(((h * 60 + m) * 60 + s) * 1000 + ms);
}

TGUID newGuid() {
  static std::mutex lock;
  static std::random_device device;
  TGUID g;
  std::uint32_t words[4];
  {
    std::lock_guard<std::mutex> guard(lock);
    for (auto& w : words) w = device();
  }
  static_assert(sizeof words == sizeof g);
  std::memcpy(&g, words, sizeof g);
  g.D3 = static_cast<std::uint16_t>((g.D3 & 0x0FFF) | 0x4000);  // version 4: random
  g.D4[0] = static_cast<std::uint8_t>((g.D4[0] & 0x3F) | 0x80);  // the standard variant
  return g;
}

}  // namespace

TVuvDataFunc::TVuvDataFunc(TVuvDataFuncId Id, const String& ClassName, const String& Name,
                           std::vector<std::int16_t> ParameterColumnTypes, std::int16_t MinParameters,
                           std::int16_t ResultColumnType)
    : FId(Id),
      FClassName(ClassName),
      FName(Name),
      FParameterColumnTypes(std::move(ParameterColumnTypes)),
      FMinParameters(MinParameters),
      FResultColumnType(ResultColumnType) {}

void RegisterDataFuncs() {
  std::lock_guard<std::mutex> guard(registryLock());
  auto& list = registry();
  if (!list.empty()) return;
  auto add = [&](TVuvDataFuncId id, const char16_t* group, const char16_t* name, std::vector<std::int16_t> params,
                 std::int16_t min, std::int16_t result) {
    list.push_back(std::make_unique<TVuvDataFunc>(id, group, name, std::move(params), min, result));
  };
  add(dfiSin, u"Math", u"Sin", {3}, 1, 3);
  add(dfiCos, u"Math", u"Cos", {3}, 1, 3);
  add(dfiAtan, u"Math", u"ArcTan", {3}, 1, 3);
  add(dfiAscii, u"String", u"Ascii", {18}, 1, 16);
  add(dfiPos, u"String", u"Pos", {18, 18}, 2, 16);
  add(dfiScan, u"String", u"Scan", {18, 18}, 2, 16);
  add(dfiLeftStr, u"String", u"LeftStr", {18, 16}, 2, 18);
  add(dfiRightStr, u"String", u"RightStr", {18, 16}, 2, 18);
  add(dfiFillStr, u"String", u"FillStr", {18, 16}, 2, 18);
  add(dfiHexStr, u"String", u"HexStr", {16, 20}, 1, 18);
  add(dfiYear, u"DateTime", u"Year", {6}, 1, 2);
  add(dfiMonth, u"DateTime", u"Month", {6}, 1, 4);
  add(dfiWeek, u"DateTime", u"Week", {6}, 1, 4);
  add(dfiDay, u"DateTime", u"Day", {6}, 1, 4);
  add(dfiDayOfWeek, u"DateTime", u"DayOfWeek", {6}, 1, 1);
  add(dfiWeekDayNo, u"DateTime", u"WeekDayNo", {6}, 1, 4);
  add(dfiHour, u"DateTime", u"Hour", {17}, 1, 4);
  add(dfiMinute, u"DateTime", u"Minute", {17}, 1, 4);
  add(dfiSecond, u"DateTime", u"Second", {17}, 1, 4);
  add(dfiMillisecond, u"DateTime", u"Millisecond", {17}, 1, 2);
  add(dfiCombineDateTime, u"DateTime", u"CombineDateTime", {6, 13}, 2, 17);
  add(dfiMakeTime, u"DateTime", u"MakeTime", {4, 4, 4, 2}, 2, 13);
  add(dfiMakeDate, u"DateTime", u"MakeDate", {2, 4, 4}, 3, 6);
  add(dfiMakeTimeStamp, u"DateTime", u"MakeDateTime", {2, 4, 4, 4, 4, 4, 2}, 5, 17);
  add(dfiTimeStr, u"DateTime", u"TimeStr", {13, 4}, 1, 1);
  add(dfiDateStr, u"DateTime", u"DateStr", {6}, 1, 1);
  add(dfiDateTimeStr, u"DateTime", u"DateTimeStr", {17, 4}, 1, 1);
  add(dfiNewGuid, u"", u"NewGuid", {}, 0, 21);
  auto& keys = firstKeys();
  keys.clear();
  for (const auto& f : list) {
    const unsigned c = f->Name().empty() ? 128u : static_cast<unsigned>(f->Name()[0]);
    keys.push_back(c < 128 ? static_cast<std::uint16_t>(collatedAscii(c)) : kNoKey);
  }
  FirstKeyMasks& masks = firstKeyMasks();
  masks = FirstKeyMasks{};
  if (keys.size() <= 64) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == kNoKey) masks.NoKey |= std::uint64_t{1} << i;
      else masks.ByKey[keys[i]] |= std::uint64_t{1} << i;
    }
    masks.Count = keys.size();
  }
}

void UnregisterDataFuncs() {
  std::lock_guard<std::mutex> guard(registryLock());
  registry().clear();
  firstKeys().clear();
  firstKeyMasks() = FirstKeyMasks{};
}

int DataFuncCount() {
  if (registry().empty()) RegisterDataFuncs();
  return static_cast<int>(registry().size());
}

TVuvDataFunc* DataFuncAt(int Index) {
  if (Index < 0 || Index >= DataFuncCount()) return nullptr;
  return registry()[static_cast<size_t>(Index)].get();
}

bool TVuvDataFunc::FindDataFunc(const String& Name, TVuvDataFunc*& DataFunc) {
  if (registry().empty()) RegisterDataFuncs();
  // Asked for every identifier of an SQL expression. Under the built-in collation a character
  // below 128 reads as one mapped character of its own ("a" to "z" as upper case, "^" as a
  // blank), and the first characters are compared first: a function whose name begins with
  // such a character that maps otherwise than the name's first one is passed over without
  // the whole comparison. Any other first character (an accented letter reads as its base
  // letter) is compared in full.
  const unsigned first = Name.empty() ? 128u : static_cast<unsigned>(Name[0]);
  const unsigned mapped = first < 128 ? collatedAscii(first) : 0u;
  const auto& list = registry();
  const auto& keys = firstKeys();
  if (const FirstKeyMasks& masks = firstKeyMasks(); first < 128 && masks.Count == list.size() && masks.Count != 0) {
    // Only the functions of the name's first character and those without a key, in the
    // registry's order.
    for (std::uint64_t m = masks.ByKey[mapped] | masks.NoKey; m != 0; m &= m - 1) {
      const auto i = static_cast<std::size_t>(std::countr_zero(m));
      if (CollateCompareText(list[i]->FName, Name) == 0) {
        DataFunc = list[i].get();
        return true;
      }
    }
    DataFunc = nullptr;
    return false;
  }
  if (first < 128 && keys.size() == list.size()) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (keys[i] != kNoKey && keys[i] != mapped) continue;
      if (CollateCompareText(list[i]->FName, Name) == 0) {
        DataFunc = list[i].get();
        return true;
      }
    }
    DataFunc = nullptr;
    return false;
  }
  for (const auto& f : list) {
    if (first < 128 && !f->FName.empty() && static_cast<unsigned>(f->FName[0]) < 128 &&
        collatedAscii(static_cast<unsigned>(f->FName[0])) != mapped)
      continue;
    if (CollateCompareText(f->FName, Name) == 0) {
      DataFunc = f.get();
      return true;
    }
  }
  DataFunc = nullptr;
  return false;
}

std::int16_t TVuvDataFunc::GetParameterColumnType(int ParamIndex) const {
  return FParameterColumnTypes[static_cast<size_t>(ParamIndex)];
}

const TVuvDataType* TVuvDataFunc::CalcResultType(std::span<const TVuvDataType* const> ParameterTypes) const {
  switch (FId) {
    case dfiSin:
    case dfiCos:
    case dfiAtan: return TVuvDataType::GetDataType(ctFloat, true, kLevel);
    case dfiAscii:
    case dfiPos:
    case dfiScan: return TVuvDataType::GetDataType(ctInteger, true, kLevel);
    case dfiLeftStr:
    case dfiRightStr:
    case dfiFillStr: return ParameterTypes.empty() ? nullptr : ParameterTypes[0];
    case dfiHexStr: return TVuvDataType::GetStringType(ctWideString, true, 16, String(), kLevel);
    case dfiYear:
    case dfiMillisecond: return TVuvDataType::GetDataType(ctSmallInt, true, kLevel);
    case dfiMonth:
    case dfiWeek:
    case dfiDay:
    case dfiWeekDayNo:
    case dfiHour:
    case dfiMinute:
    case dfiSecond: return TVuvDataType::GetDataType(ctByte, true, kLevel);
    case dfiDayOfWeek: return TVuvDataType::GetStringType(ctWideString, true, 20, String(), kLevel);
    case dfiCombineDateTime:
    case dfiMakeTimeStamp: return TVuvDataType::GetDataType(ctTimeStamp, true, kLevel);
    case dfiMakeTime: return TVuvDataType::GetDataType(ctTime, true, kLevel);
    case dfiMakeDate: return TVuvDataType::GetDataType(ctDate, true, kLevel);
    case dfiTimeStr: return TVuvDataType::GetStringType(ctString, true, 20, String(), kLevel);
    case dfiDateStr: return TVuvDataType::GetStringType(ctString, true, 40, String(), kLevel);
    case dfiDateTimeStr: return TVuvDataType::GetStringType(ctString, true, 60, String(), kLevel);
    case dfiNewGuid: return TVuvDataType::GetDataType(ctGuid, false, kLevel);
  }
  return nullptr;
}

void TVuvDataFunc::Calculate(std::span<const TVuvDataValue* const> P, std::span<const TVuvDataType* const> T,
                             TVuvDataValue* Result, const TVuvDataType* R) const {
  auto text = [&](size_t i) { return T[i]->GetWideString(*P[i]); };
  auto setText = [&](const String& s) { R->SetWideString(*Result, s); };
  switch (FId) {
    case dfiSin: return R->SetDouble(*Result, std::sin(T[0]->GetDouble(*P[0])));
    case dfiCos: return R->SetDouble(*Result, std::cos(T[0]->GetDouble(*P[0])));
    case dfiAtan: return R->SetDouble(*Result, std::atan(T[0]->GetDouble(*P[0])));
    case dfiAscii: {
      String s = text(0);
      if (s.empty()) return R->SetNull(*Result);
      return R->SetInteger(*Result, s[0]);
    }
    case dfiPos:
      if (isAnsiType(T[0]))
        return R->SetInteger(*Result, PosTextFromA(T[0]->GetAnsiString(*P[0]), T[1]->GetAnsiString(*P[1]), 1));
      return R->SetInteger(*Result, PosTextFrom(text(0), text(1), 1));
    case dfiScan: return R->SetInteger(*Result, text(0).empty() ? 0 : CountOccurrences(text(0), text(1)));
    case dfiLeftStr:
    case dfiRightStr: {
      int64_t n = T[1]->GetInteger(*P[1]);
      auto cut = [&](auto s) {
        size_t k = n <= 0 ? 0 : static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(s.size())));
        return FId == dfiLeftStr ? s.substr(0, k) : s.substr(s.size() - k);
      };
      if (isAnsiType(T[0]) && isAnsiType(R)) return R->SetAnsiString(*Result, cut(T[0]->GetAnsiString(*P[0])));
      return setText(cut(text(0)));
    }
    case dfiFillStr: {
      // Called directly with (text, length): the text lengthened to that length with blanks.
      String s = text(0);
      int64_t n = T[1]->GetInteger(*P[1]);
      if (n > static_cast<int64_t>(s.size())) s.resize(static_cast<size_t>(std::min<int64_t>(n, 65535)), u' ');
      return setText(s);
    }
    case dfiHexStr: {
      auto v = static_cast<uint64_t>(T[0]->GetInteger(*P[0]));
      int digits = static_cast<int>(std::clamp<int64_t>(integerArg(P, T, 1), 0, 16));
      String s;
      do {
        s.insert(s.begin(), u"0123456789ABCDEF"[v & 15]);
        v >>= 4;
      } while (v != 0);
      if (static_cast<int>(s.size()) < digits) s.insert(0, static_cast<size_t>(digits) - s.size(), u'0');
      return setText(s);
    }
    case dfiYear: return R->SetInteger(*Result, YearOfPackedDate(dateOf(P[0], T[0])));
    case dfiMonth: return R->SetInteger(*Result, MonthOfPackedDate(dateOf(P[0], T[0])));
    case dfiDay: return R->SetInteger(*Result, DayOfPackedDate(dateOf(P[0], T[0])));
    case dfiWeek: return R->SetInteger(*Result, IsoWeekNumber(dateOf(P[0], T[0])));
    case dfiDayOfWeek: return setText(WeekdayName(PackedDateToDays(dateOf(P[0], T[0]))));
    case dfiWeekDayNo: return R->SetInteger(*Result, (PackedDateToDays(dateOf(P[0], T[0])) + 4) % 7 + 1);
    case dfiHour: return R->SetInteger(*Result, ticksOf(P[0], T[0]) / TicksPerHour);
    case dfiMinute: return R->SetInteger(*Result, ticksOf(P[0], T[0]) / TicksPerMinute % 60);
    case dfiSecond: return R->SetInteger(*Result, ticksOf(P[0], T[0]) / TicksPerSecond % 60);
    case dfiMillisecond: return R->SetInteger(*Result, ticksOf(P[0], T[0]) / TicksPerMillisecond % 1000);
    case dfiCombineDateTime:
      return R->SetTimeStamp(*Result, SetTimeStampParts(dateOf(P[0], T[0]),
                                                        static_cast<int32_t>(ticksOf(P[1], T[1]) / TicksPerMillisecond)));
    case dfiMakeTime: {
      int32_t ms = checkedTimeMs(integerArg(P, T, 0), integerArg(P, T, 1), integerArg(P, T, 2), integerArg(P, T, 3));
      return R->SetTime(*Result, MsToTicks(ms));
    }
    case dfiMakeDate: return R->SetDate(*Result, checkedDate(integerArg(P, T, 0), integerArg(P, T, 1), integerArg(P, T, 2)));
    case dfiMakeTimeStamp: {
      int32_t date = checkedDate(integerArg(P, T, 0), integerArg(P, T, 1), integerArg(P, T, 2));
      int32_t ms = checkedTimeMs(integerArg(P, T, 3), integerArg(P, T, 4), integerArg(P, T, 5), integerArg(P, T, 6));
      return R->SetTimeStamp(*Result, SetTimeStampParts(date, ms));
    }
    case dfiTimeStr:
      return setText(TimeMsToText(static_cast<int32_t>(ticksOf(P[0], T[0]) / TicksPerMillisecond), precisionOf(P, T, 1)));
    case dfiDateStr: return setText(PackedDateToText(dateOf(P[0], T[0])));
    case dfiDateTimeStr: {
      TVuvTimeStamp stamp = T[0]->ColumnType() == ctTimeStamp ? T[0]->GetTimeStamp(*P[0])
                                                              : SetTimeStampParts(T[0]->GetDate(*P[0]), 0);
      return setText(TimeStampToText(stamp, precisionOf(P, T, 1)));
    }
    case dfiNewGuid: return R->SetGuid(*Result, newGuid());
  }
}
