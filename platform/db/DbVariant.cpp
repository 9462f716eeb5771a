/*
 * Stores, converts and compares values tagged with a type code, and converts currency and
 * date-time values for the dataset code. FType decides which member holds the content: FInt for
 * whole numbers, Booleans and currency, FDouble for singles, doubles and dates, and FString,
 * FBytes or FItems for the rest. Each reader must therefore test FType before touching a member.
 * AsInteger builds on AsInt64 and AsCurrencyUnits on AsDouble, so they share the same failures.
 * Types without a reading end in cannotConvert, which names both types.
 */
#include "platform/db/DbVariant.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/rtl/SysUtils.h"

namespace {

[[noreturn]] void cannotConvert(std::uint16_t from, std::uint16_t to) {
  throw EConvertError(Format(u"Could not convert variant of type (%s) into type (%s)",
                              {VarTypeAsText(from), VarTypeAsText(to)}));
}

bool isSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

String trim(const String& s) {
  size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

String ascii(const char* s) {
  String r;
  // The step through unsigned char keeps a byte above 127 from being sign-extended into a wrong
  // character.
  for (; *s; ++s) r.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s)));
  return r;
}

}  // namespace

Variant Variant::Null() {
  Variant v;
  v.FType = varNull;
  return v;
}

// The type must be one of the whole-number codes, since readers look in FInt according to it. The
// value is stored at full width whatever the code says.
Variant Variant::OfInteger(std::int64_t value, TVarType type) {
  Variant v;
  v.FType = type;
  v.FInt = value;
  return v;
}

Variant Variant::OfSingle(float value) {
  Variant v;
  v.FType = varSingle;
  // Widening keeps the single's own rounding: 0.1f is held as about 0.10000000149, not as the
  // double 0.1.
  v.FDouble = value;
  return v;
}

Variant Variant::OfCurrency(double value) {
  // Rounds to four decimals, halves away from zero: 1.23456 becomes 12346 units.
  return OfCurrencyUnits(static_cast<std::int64_t>(std::llround(value * 10000.0)));
}

Variant Variant::OfCurrencyUnits(std::int64_t units) {
  Variant v;
  v.FType = varCurrency;
  v.FInt = units;
  return v;
}

Variant Variant::OfDate(double dateTime) {
  Variant v;
  v.FType = varDate;
  v.FDouble = dateTime;
  return v;
}

Variant Variant::OfString(const String& value) {
  Variant v(value);
  // The constructor has tagged the text varOleStr; only the code changes.
  v.FType = varString;
  return v;
}

// Booleans count as ordinal because they live in FInt as 0 or 1, so the numeric readers accept
// them. IsNumeric leaves them out again.
bool Variant::IsOrdinal() const {
  switch (FType) {
    case varSmallint: case varInteger: case varBoolean: case varShortInt: case varByte:
    case varWord: case varLongWord: case varInt64:
      return true;
    default:
      return false;
  }
}

// Currency belongs here by meaning but is held in FInt, so a true answer does not mean that
// FDouble is filled.
bool Variant::IsFloat() const { return FType == varSingle || FType == varDouble || FType == varCurrency; }

bool Variant::IsNumeric() const { return (IsOrdinal() && FType != varBoolean) || IsFloat(); }

std::int64_t Variant::AsInt64() const {
  if (IsOrdinal()) return FInt;
  switch (FType) {
    case varSingle: case varDouble: case varDate: {
      // In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
      double r = std::nearbyint(FDouble);
      // The upper bound is exclusive because 2^63 itself does not fit. Writing the test as a
      // negated range also rejects NaN, which fails both comparisons.
      if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) cannotConvert(FType, varInt64);
      return static_cast<std::int64_t>(r);
    }
    case varCurrency:
      // Halves go away from zero here, unlike for doubles: 2.5 is 25000 units, plus 5000 and
      // divided by 10000 gives 3, and -2.5 gives -3.
      return (FInt >= 0 ? FInt + 5000 : FInt - 5000) / 10000;
    case varOleStr: case varString:
      return StrToInt64(FString);
    default:
      cannotConvert(FType, varInt64);
  }
}

std::int32_t Variant::AsInteger() const {
  std::int64_t v = AsInt64();
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    throw EIntOverflow(u"Integer overflow");
  return static_cast<std::int32_t>(v);
}

double Variant::AsDouble() const {
  if (IsOrdinal()) return static_cast<double>(FInt);
  switch (FType) {
    case varSingle: case varDouble: case varDate:
      return FDouble;
    case varCurrency:
      return static_cast<double>(FInt) / 10000.0;
    case varOleStr: case varString:
      return StrToFloat(FString);
    default:
      cannotConvert(FType, varDouble);
  }
}

std::int64_t Variant::AsCurrencyUnits() const {
  // Currency is answered exactly; other types pass through a double and are rounded to four
  // decimals.
  if (FType == varCurrency) return FInt;
  double d = AsDouble();
  return static_cast<std::int64_t>(std::llround(d * 10000.0));
}

bool Variant::AsBoolean() const {
  if (IsOrdinal()) return FInt != 0;
  switch (FType) {
    case varSingle: case varDouble: case varDate:
      return FDouble != 0;
    case varCurrency:
      return FInt != 0;
    case varOleStr: case varString: {
      String t = trim(FString);
      // The two words are tried before a number, so "0" is false and "2" is true. Other text
      // raises the variant conversion error in place of the one from StrToFloat.
      if (AnsiSameText(t, u"True")) return true;
      if (AnsiSameText(t, u"False")) return false;
      try {
        return StrToFloat(t) != 0;
      } catch (const EConvertError&) {
        cannotConvert(FType, varBoolean);
      }
    }
    default:
      cannotConvert(FType, varBoolean);
  }
}

double Variant::AsDateTime() const {
  switch (FType) {
    case varDate: case varSingle: case varDouble:
      return FDouble;
    case varOleStr: case varString:
      return StrToDateTime(FString);
    default:
      // Whole numbers and currency amounts are read as day counts, so the integer 2 means two days
      // after 1899-12-30.
      if (IsOrdinal() || FType == varCurrency) return AsDouble();
      cannotConvert(FType, varDate);
  }
}

String Variant::AsString() const {
  switch (FType) {
    case varEmpty: case varNull:
      return String();
    case varBoolean:
      return FInt ? u"True" : u"False";
    case varSingle: case varDouble:
      return FloatToStr(FDouble);
    case varCurrency:
      return db::currToStr(FInt);
    case varDate:
      return DateTimeToStr(FDouble);
    case varOleStr: case varString:
      return FString;
    default:
      if (IsOrdinal()) return IntToStr(FInt);
      if (FType == (varArray | varByte)) {
        String r;
        // Each byte becomes the character with the same code, with no code page involved. AsBytes
        // does not reverse this, as it gives two bytes per character.
        for (auto b : FBytes) r.push_back(static_cast<char16_t>(b));
        return r;
      }
      cannotConvert(FType, varOleStr);
  }
}

std::vector<std::uint8_t> Variant::AsBytes() const {
  if (FType == (varArray | varByte)) return FBytes;
  if (IsStr()) {
    std::vector<std::uint8_t> r;
    r.reserve(FString.size() * 2);
    for (char16_t c : FString) {
      // Low byte first: "A" (0x0041) gives 0x41, 0x00.
      r.push_back(static_cast<std::uint8_t>(c & 0xFF));
      r.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return r;
  }
  if (FType == varNull || FType == varEmpty) return {};
  cannotConvert(FType, varArray | varByte);
}

// Answers 0 for a value that is not an array, which makes Element raise for it at any index.
int Variant::ArrayLength() const {
  if (FType == (varArray | varByte)) return static_cast<int>(FBytes.size());
  if (FType == (varArray | varVariant)) return static_cast<int>(FItems.size());
  return 0;
}

Variant Variant::Element(int index) const {
  if (index < 0 || index >= ArrayLength()) throw EListError(u"Variant array index out of bounds");
  if (FType == (varArray | varByte)) return OfInteger(FBytes[static_cast<size_t>(index)], varByte);
  return FItems[static_cast<size_t>(index)];
}

// The order of the tests matters: unassigned, null and arrays are settled first, because the
// conversions further down would raise for some of them. Unassigned and null are not equal to each
// other.
bool operator==(const Variant& a, const Variant& b) {
  if (a.FType == varEmpty || b.FType == varEmpty) return a.FType == b.FType;
  if (a.FType == varNull || b.FType == varNull) return a.FType == b.FType;
  if (a.IsArray() || b.IsArray()) {
    if (a.FType != b.FType) return false;
    // Comparing both members is enough for either kind of array, since the one not in use is empty
    // on both sides.
    return a.FBytes == b.FBytes && a.FItems == b.FItems;
  }
  if (a.IsStr() && b.IsStr()) return a.FString == b.FString;
  if (a.FType == varBoolean || b.FType == varBoolean) {
    if (a.FType == varBoolean && b.FType == varBoolean) return a.FInt == b.FInt;
    // Against a text the Boolean is compared as "True" or "False" with exact case, so "true" does
    // not match. Against a number, any value other than zero equals True.
    if (a.IsStr() || b.IsStr()) return a.AsString() == b.AsString();
    return a.AsBoolean() == b.AsBoolean();
  }
  // Comparing the integers directly keeps large values apart that would become the same double
  // beyond 2^53.
  if (a.IsOrdinal() && b.IsOrdinal()) return a.FInt == b.FInt;
  if (a.FType == varCurrency && b.FType == varCurrency) return a.FInt == b.FInt;
  // A number meets a text as text, not by value: the currency amount 12.5 reads "12,5" and so
  // differs from "12,50".
  if (a.IsStr() || b.IsStr()) return a.AsString() == b.AsString();
  return a.AsDouble() == b.AsDouble();
}

String VarTypeAsText(std::uint16_t type) {
  switch (type) {
    case varEmpty: return u"Empty";
    case varNull: return u"Null";
    case varSmallint: return u"Smallint";
    case varInteger: return u"Integer";
    case varSingle: return u"Single";
    case varDouble: return u"Double";
    case varCurrency: return u"Currency";
    case varDate: return u"Date";
    case varOleStr: return u"OleStr";
    case varBoolean: return u"Boolean";
    case varVariant: return u"Variant";
    case varShortInt: return u"ShortInt";
    case varByte: return u"Byte";
    case varWord: return u"Word";
    case varLongWord: return u"LongWord";
    case varInt64: return u"Int64";
    case varString: return u"String";
    default:
      // Strips the array bit and names the element type, so varArray | varByte gives "Array Byte".
      if (type & varArray) return u"Array " + VarTypeAsText(static_cast<std::uint16_t>(type & ~varArray));
      return u"Unknown";
  }
}

Variant VarArrayOf(std::initializer_list<Variant> values) { return Variant(std::vector<Variant>(values)); }

namespace db {

String currToStr(std::int64_t units) {
  bool neg = units < 0;
  // The magnitude is taken in unsigned arithmetic because the smallest 64-bit value has no
  // positive counterpart in the signed type.
  std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
  String r = ascii(std::to_string(u / 10000).c_str());
  std::uint64_t frac = u % 10000;
  if (frac) {
    char buf[8];
    // Padding to four digits keeps the leading zeros: 120050 units leave a fraction of 50, written
    // "0050" and cut to "005", which gives "12,005".
    std::snprintf(buf, sizeof buf, "%04u", static_cast<unsigned>(frac));
    String f = ascii(buf);
    while (!f.empty() && f.back() == u'0') f.pop_back();
    r += u',' + f;
  }
  return neg ? u"-" + r : r;
}

TimeStamp dateTimeToTimeStamp(double dateTime) {
  // Negative date-times count days backwards but their time of day forwards.
  double ms = std::nearbyint(dateTime * MSecsPerDay);
  double days = std::trunc(dateTime);
  // For -1.25 the whole days are -1 and the remainder is -21600000 ms; its absolute value is 06:00
  // on the day before 1899-12-30.
  double timeMs = std::fabs(ms - days * MSecsPerDay);
  // Rounding to milliseconds can fill up the day: 1.9999999999 rounds to 172800000 ms, leaving a
  // full day beyond day 1, so the result is day 2 at midnight.
  if (timeMs >= MSecsPerDay) {
    timeMs -= MSecsPerDay;
    days += dateTime >= 0 ? 1 : -1;
  }
  TimeStamp ts;
  ts.Date = static_cast<std::int32_t>(days) + DateDelta;
  ts.Time = static_cast<std::int32_t>(timeMs);
  return ts;
}

double timeStampToDateTime(const TimeStamp& stamp) {
  double days = static_cast<double>(stamp.Date - DateDelta);
  double t = static_cast<double>(stamp.Time) / MSecsPerDay;
  // Mirrors the split above: day -1 at 06:00 must give -1.25, so the time is subtracted for
  // negative days.
  return days >= 0 ? days + t : days - t;
}

// Counts from the day number as stored, without taking off DateDelta, so the result is not a
// date-time multiplied by the length of a day.
double timeStampToMSecs(const TimeStamp& stamp) {
  return static_cast<double>(stamp.Date) * MSecsPerDay + stamp.Time;
}

TimeStamp mSecsToTimeStamp(double msecs) {
  TimeStamp ts;
  // Rounding down instead of toward zero keeps Time from going negative: -1 ms gives day -1 and
  // 86399999 ms.
  double days = std::floor(msecs / MSecsPerDay);
  ts.Date = static_cast<std::int32_t>(days);
  ts.Time = static_cast<std::int32_t>(msecs - days * MSecsPerDay);
  return ts;
}

}  // namespace db
