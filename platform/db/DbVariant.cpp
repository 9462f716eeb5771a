#include "platform/db/DbVariant.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/rtl/SysUtils.h"

namespace {

[[noreturn]] void cannotConvert(std::uint16_t from, std::uint16_t to) {
  throw EConvertError(db::fmt(u"Could not convert variant of type (%s) into type (%s)",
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
  for (; *s; ++s) r.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s)));
  return r;
}

}  // namespace

Variant Variant::Null() {
  Variant v;
  v.FType = varNull;
  return v;
}

Variant Variant::OfInteger(std::int64_t value, TVarType type) {
  Variant v;
  v.FType = type;
  v.FInt = value;
  return v;
}

Variant Variant::OfSingle(float value) {
  Variant v;
  v.FType = varSingle;
  v.FDouble = value;
  return v;
}

Variant Variant::OfCurrency(double value) {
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
  v.FType = varString;
  return v;
}

bool Variant::IsOrdinal() const {
  switch (FType) {
    case varSmallint: case varInteger: case varBoolean: case varShortInt: case varByte:
    case varWord: case varLongWord: case varInt64:
      return true;
    default:
      return false;
  }
}

bool Variant::IsFloat() const { return FType == varSingle || FType == varDouble || FType == varCurrency; }

bool Variant::IsNumeric() const { return (IsOrdinal() && FType != varBoolean) || IsFloat(); }

std::int64_t Variant::AsInt64() const {
  if (IsOrdinal()) return FInt;
  switch (FType) {
    case varSingle: case varDouble: case varDate: {
      double r = std::nearbyint(FDouble);
      if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) cannotConvert(FType, varInt64);
      return static_cast<std::int64_t>(r);
    }
    case varCurrency:
      return (FInt >= 0 ? FInt + 5000 : FInt - 5000) / 10000;
    case varOleStr: case varString:
      return db::strToInt64(FString);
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
      return db::strToFloat(FString);
    default:
      cannotConvert(FType, varDouble);
  }
}

std::int64_t Variant::AsCurrencyUnits() const {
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
      if (db::sameText(t, u"True")) return true;
      if (db::sameText(t, u"False")) return false;
      try {
        return db::strToFloat(t) != 0;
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
      return db::strToDateTime(FString);
    default:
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
      return db::floatToStr(FDouble);
    case varCurrency:
      return db::currToStr(FInt);
    case varDate:
      return db::dateTimeToStr(FDouble);
    case varOleStr: case varString:
      return FString;
    default:
      if (IsOrdinal()) return db::intToStr(FInt);
      if (FType == (varArray | varByte)) {
        String r;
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
      r.push_back(static_cast<std::uint8_t>(c & 0xFF));
      r.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return r;
  }
  if (FType == varNull || FType == varEmpty) return {};
  cannotConvert(FType, varArray | varByte);
}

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

bool operator==(const Variant& a, const Variant& b) {
  if (a.FType == varEmpty || b.FType == varEmpty) return a.FType == b.FType;
  if (a.FType == varNull || b.FType == varNull) return a.FType == b.FType;
  if (a.IsArray() || b.IsArray()) {
    if (a.FType != b.FType) return false;
    return a.FBytes == b.FBytes && a.FItems == b.FItems;
  }
  if (a.IsStr() && b.IsStr()) return a.FString == b.FString;
  if (a.FType == varBoolean || b.FType == varBoolean) {
    if (a.FType == varBoolean && b.FType == varBoolean) return a.FInt == b.FInt;
    if (a.IsStr() || b.IsStr()) return a.AsString() == b.AsString();
    return a.AsBoolean() == b.AsBoolean();
  }
  if (a.IsOrdinal() && b.IsOrdinal()) return a.FInt == b.FInt;
  if (a.FType == varCurrency && b.FType == varCurrency) return a.FInt == b.FInt;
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
      if (type & varArray) return u"Array " + VarTypeAsText(static_cast<std::uint16_t>(type & ~varArray));
      return u"Unknown";
  }
}

Variant VarArrayOf(std::initializer_list<Variant> values) { return Variant(std::vector<Variant>(values)); }

namespace db {

String intToStr(std::int64_t value) { return ascii(std::to_string(value).c_str()); }

String floatToStr(double value) {
  if (std::isnan(value)) return u"NAN";
  if (std::isinf(value)) return value > 0 ? u"INF" : u"-INF";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15G", value);
  // "1.5E+20" -> "1,5E20", "1E-05" -> "1E-5"
  String r;
  const char* p = buf;
  for (; *p && *p != 'E'; ++p) r.push_back(*p == '.' ? u',' : static_cast<char16_t>(*p));
  if (*p == 'E') {
    r.push_back(u'E');
    ++p;
    if (*p == '-') r.push_back(u'-');
    if (*p == '+' || *p == '-') ++p;
    while (*p == '0' && p[1]) ++p;
    for (; *p; ++p) r.push_back(static_cast<char16_t>(*p));
  }
  return r;
}

String currToStr(std::int64_t units) {
  bool neg = units < 0;
  std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
  String r = ascii(std::to_string(u / 10000).c_str());
  std::uint64_t frac = u % 10000;
  if (frac) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04u", static_cast<unsigned>(frac));
    String f = ascii(buf);
    while (!f.empty() && f.back() == u'0') f.pop_back();
    r += u',' + f;
  }
  return neg ? u"-" + r : r;
}

std::int64_t strToInt64(const String& text) {
  String t = trim(text);
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == u'-' || t[i] == u'+')) neg = t[i++] == u'-';
  if (i >= t.size()) throw EConvertError(fmt(u"'%s' is not a valid integer value", {text}));
  std::uint64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < u'0' || t[i] > u'9') throw EConvertError(fmt(u"'%s' is not a valid integer value", {text}));
    std::uint64_t d = static_cast<std::uint64_t>(t[i] - u'0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
      throw EConvertError(fmt(u"'%s' is not a valid integer value", {text}));
    v = v * 10 + d;
  }
  if (neg) {
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
      throw EConvertError(fmt(u"'%s' is not a valid integer value", {text}));
    return static_cast<std::int64_t>(0 - v);
  }
  if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    throw EConvertError(fmt(u"'%s' is not a valid integer value", {text}));
  return static_cast<std::int64_t>(v);
}

double strToFloat(const String& text) {
  String t = trim(text);
  std::string a;
  for (char16_t c : t) {
    if (c == u',') c = u'.';
    if (c > 0x7F) throw EConvertError(fmt(u"'%s' is not a valid floating point value", {text}));
    a.push_back(static_cast<char>(c));
  }
  if (a.empty()) throw EConvertError(fmt(u"'%s' is not a valid floating point value", {text}));
  for (char c : a)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      throw EConvertError(fmt(u"'%s' is not a valid floating point value", {text}));
  char* end = nullptr;
  double v = std::strtod(a.c_str(), &end);
  if (end == nullptr || *end != '\0') throw EConvertError(fmt(u"'%s' is not a valid floating point value", {text}));
  return v;
}

namespace {

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

const std::int64_t kEpochOffset = 25569;  // days from 1899-12-30 to 1970-01-01

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int daysInMonth(int y, int m) {
  static const int dm[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : dm[m - 1];
}

String two(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d", v);
  return ascii(b);
}

}  // namespace

double encodeDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
    throw EConvertError(u"Invalid argument to date encode");
  return static_cast<double>(daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kEpochOffset);
}

double encodeTime(int hour, int minute, int second, int msec) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
    throw EConvertError(u"Invalid argument to time encode");
  return (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) / MSecsPerDay;
}

TimeStamp dateTimeToTimeStamp(double dateTime) {
  // Negative date-times count days backwards but their time of day forwards.
  double ms = std::nearbyint(dateTime * MSecsPerDay);
  double days = std::trunc(dateTime);
  double timeMs = std::fabs(ms - days * MSecsPerDay);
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
  return days >= 0 ? days + t : days - t;
}

double timeStampToMSecs(const TimeStamp& stamp) {
  return static_cast<double>(stamp.Date) * MSecsPerDay + stamp.Time;
}

TimeStamp mSecsToTimeStamp(double msecs) {
  TimeStamp ts;
  double days = std::floor(msecs / MSecsPerDay);
  ts.Date = static_cast<std::int32_t>(days);
  ts.Time = static_cast<std::int32_t>(msecs - days * MSecsPerDay);
  return ts;
}

void decodeDate(double dateTime, int& year, int& month, int& day) {
  TimeStamp ts = dateTimeToTimeStamp(dateTime);
  civilFromDays(static_cast<std::int64_t>(ts.Date - DateDelta) - kEpochOffset, year, month, day);
}

void decodeTime(double dateTime, int& hour, int& minute, int& second, int& msec) {
  TimeStamp ts = dateTimeToTimeStamp(dateTime);
  int t = ts.Time;
  hour = t / 3600000;
  minute = t / 60000 % 60;
  second = t / 1000 % 60;
  msec = t % 1000;
}

String dateToStr(double dateTime) {
  int y, m, d;
  decodeDate(dateTime, y, m, d);
  char b[32];
  std::snprintf(b, sizeof b, "%04d.%02d.%02d.", y, m, d);
  return ascii(b);
}

String timeToStr(double dateTime) {
  int h, n, s, ms;
  decodeTime(dateTime, h, n, s, ms);
  return two(h) + u":" + two(n) + u":" + two(s);
}

String dateTimeToStr(double dateTime) {
  TimeStamp ts = dateTimeToTimeStamp(dateTime);
  if (ts.Time == 0) return dateToStr(dateTime);
  if (ts.Date == DateDelta) return timeToStr(dateTime);
  return dateToStr(dateTime) + u" " + timeToStr(dateTime);
}

double strToDateTime(const String& text) {
  String t = trim(text);
  auto fail = [&]() -> double { throw EConvertError(fmt(u"'%s' is not a valid date and time", {text})); };
  std::vector<int> nums;
  std::vector<char16_t> seps;
  size_t i = 0;
  while (i < t.size()) {
    if (t[i] >= u'0' && t[i] <= u'9') {
      int v = 0, digits = 0;
      while (i < t.size() && t[i] >= u'0' && t[i] <= u'9') {
        if (++digits > 9) return fail();
        v = v * 10 + (t[i++] - u'0');
      }
      nums.push_back(v);
    } else {
      seps.push_back(t[i++]);
    }
  }
  // Date part: three numbers separated by "." (or "-", "/"), the year first.
  double result = 0;
  size_t n = 0;
  bool hasDate = t.find(u':') == String::npos || (t.find(u'.') != String::npos && t.find(u'.') < t.find(u':'));
  if (hasDate) {
    if (nums.size() < 3) return fail();
    try {
      result = encodeDate(nums[0], nums[1], nums[2]);
    } catch (const EConvertError&) {
      return fail();
    }
    n = 3;
  }
  if (n < nums.size()) {
    size_t left = nums.size() - n;
    if (left < 2 || left > 4) return fail();
    int h = nums[n], mi = nums[n + 1], s = left > 2 ? nums[n + 2] : 0, ms = left > 3 ? nums[n + 3] : 0;
    try {
      double tm = encodeTime(h, mi, s, ms);
      result = result >= 0 ? result + tm : result - tm;
    } catch (const EConvertError&) {
      return fail();
    }
  } else if (!hasDate) {
    return fail();
  }
  return result;
}

namespace {

char16_t upperChar(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
  if (c < 0x80) return c;
  // Latin-1 supplement
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 32);
  // Latin Extended-A: pairs upper/lower (odd = lower) in most of the range
  if ((c >= 0x0100 && c <= 0x0137) || (c >= 0x014A && c <= 0x0177)) return (c & 1) ? static_cast<char16_t>(c - 1) : c;
  if ((c >= 0x0139 && c <= 0x0148) || (c >= 0x0179 && c <= 0x017E)) return (c & 1) ? c : static_cast<char16_t>(c - 1);
  return c;
}

}  // namespace

String upperCase(const String& s) {
  String r(s);
  for (auto& c : r) c = upperChar(c);
  return r;
}

bool sameText(const String& a, const String& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upperChar(a[i]) != upperChar(b[i])) return false;
  return true;
}

namespace {

// The upper half of code page 1250; the five bytes the code page leaves undefined map to
// the C1 control of the same number, as the operating system's conversion does.
const char16_t kCp1250High[128] = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021, 0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, 0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9};

}  // namespace

AnsiString toAnsi(const String& s) {
  AnsiString r;
  r.reserve(s.size());
  for (char16_t c : s) {
    if (c < 0x80) {
      r.push_back(static_cast<char>(c));
      continue;
    }
    char out = '?';
    for (int i = 0; i < 128; ++i)
      if (kCp1250High[i] == c) {
        out = static_cast<char>(0x80 + i);
        break;
      }
    r.push_back(out);
  }
  return r;
}

String fromAnsi(const AnsiString& s) {
  String r;
  r.reserve(s.size());
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    r.push_back(b < 0x80 ? static_cast<char16_t>(b) : kCp1250High[b - 0x80]);
  }
  return r;
}

String fmt(const String& pattern, std::initializer_list<String> args) {
  String r;
  auto it = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == u'%' && i + 1 < pattern.size()) {
      char16_t k = pattern[i + 1];
      if (k == u'%') {
        r.push_back(u'%');
        ++i;
        continue;
      }
      if ((k == u's' || k == u'd') && it != args.end()) {
        r += *it++;
        ++i;
        continue;
      }
    }
    r.push_back(pattern[i]);
  }
  return r;
}

}  // namespace db
