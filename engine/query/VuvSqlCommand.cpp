/*
 * Evaluates SQL standard functions, CAST, PICK, CURRENTRECORDID and CASE as nodes of an expression
 * tree. Prepare has to run first: it checks the argument types, fills in omitted arguments and
 * fixes the result type that the calculation later writes through. Scalar functions then compute
 * their arguments into each argument's ResultValue and work from there, with free helpers in
 * namespace query doing the arithmetic and text work. Aggregations instead keep running values
 * between calls: ResetAggregations starts a group, CalcAggregations takes in a row, DoCalculate
 * reads the total. Nodes can also be cloned and written back as SQL or as procedural text.
 */
#include "engine/query/VuvSqlCommand.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/storage/VuvDates.h"
#include "engine/storage/VuvStringTypes.h"
#include "engine/storage/VuvTextUtils.h"
#include "engine/storage/VuvValues.h"
#include "engine/tables/VuvAccessorSet.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvRelation.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/SyncObjs.h"

namespace query {

// ---- Numbers ---------------------------------------------------------------------------

double roundDecimal(double x, std::int64_t Places) {
  // NaN, the infinities and both zeros have no digits to round and go back unchanged.
  if (!std::isfinite(x) || x == 0) return x;
  // The shortest decimal digits that read back as x, as "d.ddde±x" (at most 17 digits).
  char text[64];
  // The sign is dropped here and put back at the end, so halves move away from zero on both sides.
  // The end given to to_chars is one short of the buffer, which leaves room for the closing zero
  // that strtoll needs.
  const auto res = std::to_chars(text, text + sizeof text - 1, std::fabs(x), std::chars_format::scientific);
  *res.ptr = 0;
  char digits[32];
  // Working on the shortest digits makes the result follow the number as it is written: 2.675 to 2
  // places has the digits 2675, keeps 267, sees the 5 and gives 2.68, although the stored binary
  // value lies slightly below 2.675.
  std::size_t count = 0;
  const char* p = text;
  for (; p < res.ptr && *p != 'e'; ++p)
    if (*p != '.') digits[count++] = *p;
  // p stands on the 'e' here. The exponent carries its sign, as in 1.5e+02, and strtoll reads
  // either sign.
  const std::int64_t exponent = std::strtoll(p + 1, nullptr, 10);
  // x = 0.digits * 10^(exponent + 1): keep the digits up to the Places-th decimal.
  if (Places > 400) return x;
  // Past 400 places in either direction the answer is known without looking at digits: a double
  // stays below 10^309, and its shortest digits end well before the 400th decimal. The two checks
  // also keep the sum below from overflowing when Places is extreme.
  if (Places < -400) return 0;
  // The number of leading digits that survive. For 1234.5 and Places -2 the digits are 12345 and
  // the exponent is 3, so keep is 3 + 1 - 2 = 2: "12" stays, the next digit 3 rounds down, and the
  // result is 1200.
  const std::int64_t keep = exponent + 1 + Places;
  // No digit would be dropped, so x itself is the exact answer.
  if (keep >= static_cast<std::int64_t>(count)) return x;
  // Below zero even the first digit lies under the place that decides the rounding: 0.004 to 1
  // place has keep -1. A keep of exactly 0 must go on, because the first digit may still round up:
  // 0.07 to 1 place gives 0.1.
  if (keep < 0) return 0;
  char kept[40];
  std::size_t length = static_cast<std::size_t>(keep);
  std::memcpy(kept, digits, length);
  if (digits[length] >= '5') {
    // Away from zero: add one in the last kept place, carrying to the left.
    std::size_t i = length;
    while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
    // The carry ran through every kept digit, or none was kept, so the number grows by one digit.
    // For 9.96 to 1 place "99" turns into "00" and then "100", which is 10.0. The extra digit fits
    // because at most 17 digits come in and kept has room for 40.
    if (i == 0) {
      std::memmove(kept + 1, kept, length++);
      kept[0] = '1';
    } else {
      ++kept[i - 1];
    }
  }
  // Nothing was kept and the first dropped digit was below 5.
  if (length == 0) return 0;
  // The kept digits as an integer K: the result is K * 10^-Places. Where K and the power of
  // ten are both exact doubles, one division is the correctly rounded value, which is what
  // reading the decimal text gives; other cases read the text.
  std::uint64_t k = 0;
  // The loop stops as soon as k passes 2^53, so k cannot overflow; the test below then sees the
  // large k and takes the text route.
  for (std::size_t i = 0; i < length && k <= (std::uint64_t{1} << 53); ++i) k = k * 10 + static_cast<unsigned>(kept[i] - '0');
  double r;
  // 10^22 is the greatest power of ten that a double holds exactly, hence the limit of 22. A
  // negative Places has no entry in the table and is left to the text route.
  if (length <= 17 && k <= (std::uint64_t{1} << 53) && Places >= 0 && Places <= 22) {
    static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    r = static_cast<double>(k) / powers[Places];
  } else {
    // Builds a text such as "12e2" for the digits 12 and Places -2. As above, one byte is held
    // back for the closing zero.
    char rounded[64];
    std::memcpy(rounded, kept, length);
    rounded[length] = 'e';
    const auto end = std::to_chars(rounded + length + 1, rounded + sizeof rounded - 1, -Places).ptr;
    *end = 0;
    r = std::strtod(rounded, nullptr);
  }
  return x < 0 ? -r : r;
}

// The limits apply to the argument, not to the result. Writing the test as a negated "inside"
// makes NaN fail it too, since every comparison with NaN is false; the caller turns the empty
// optional into SQL NULL.
std::optional<double> ceilingInRange(double x) {
  if (!(x >= -2147483648.0 && x <= 2147483647.0)) return std::nullopt;
  return std::ceil(x);
}

std::optional<double> floorInRange(double x) {
  if (!(x >= -2147483648.0 && x <= 2147483647.0)) return std::nullopt;
  return std::floor(x);
}

// Zero, negative numbers and NaN give no value, which becomes NULL, instead of the infinity or NaN
// that std::log would return.
std::optional<double> logarithmOf(double x) {
  if (!(x > 0)) return std::nullopt;
  return std::log(x);
}

// Zero is a valid argument here, unlike for the logarithm; negative numbers and NaN give no value.
std::optional<double> squareRootOf(double x) {
  if (!(x >= 0)) return std::nullopt;
  return std::sqrt(x);
}

// Cuts toward zero, so -2.7 gives -2, and raises an error where the whole number would not fit a
// 64-bit integer. The upper bound is exclusive because 2^63 is a double but not an int64 value.
// NaN and the infinities fail the negated test and raise as well.
double truncateToInt64Range(double x) {
  const double t = std::trunc(x);
  if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0))
    throw EVuvEngine(engine::errValueExceedsRange,
                     {FloatToShortestStr(x), u"BigInt", u"-9223372036854775808", u"9223372036854775807"});
  return t;
}

// The sign of x stays with the fraction: -2.75 gives -0.75. Adding the truncated part gives x back
// for finite numbers.
double fractionOf(double x) { return x - std::trunc(x); }

// Returns a number from 0 to n - 1, and 0 when n is below 1. Limits that fit 32 bits use the
// integer generator; larger ones scale a floating-point draw. Since n may round up when it becomes
// a double, the clamp keeps the result below n.
std::int64_t randomBelow(std::int64_t n) {
  if (n < 1) return 0;
  if (n <= 2147483647) return Random(static_cast<std::int32_t>(n));
  const auto r = static_cast<std::int64_t>(Random() * static_cast<double>(n));
  return std::clamp<std::int64_t>(r, 0, n - 1);
}

// Accepts one UTF-16 code unit, 0 to 65535, and raises for anything else. No check is made for
// surrogate halves. TypeName serves only the error message.
char16_t characterOfCode(std::int64_t n, const String& TypeName) {
  if (n < 0 || n > 65535)
    throw EVuvEngine(engine::errValueExceedsRange, {Format(u"%d", {n}), TypeName, u"0", u"65535"});
  return static_cast<char16_t>(n);
}

// Drops the fraction first, so 3.9 is written as 3. NaN counts as 0 and large numbers stop at the
// limit. The limits are symmetric: -2147483648 is treated as -2147483647. The tests before the
// cast matter because converting an out-of-range double to an integer is undefined in C++.
String digitWordsOf(double x) {
  const double t = std::trunc(x);
  const std::int32_t n = std::isnan(t) ? 0 : t >= 2147483647.0 ? 2147483647 : t <= -2147483647.0 ? -2147483647 : static_cast<std::int32_t>(t);
  return NumberToDigitWords(n);
}

// A negative Decimals and one above 11 both become 11, and Width is held between 0 and 80. Of the
// three texts just the first character counts. Empty ones fall back to a point for the decimals, a
// blank for the padding, and character 0 for the thousands.
String numberText(double x, std::int64_t Width, std::int64_t Decimals, const String& Thousands,
                  const String& Padding, const String& DecimalText) {
  const int decimals = Decimals < 0 ? 11 : static_cast<int>(std::min<std::int64_t>(Decimals, 11));
  const int width = static_cast<int>(std::clamp<std::int64_t>(Width, 0, 80));
  String text;
  FormatNumberText(width, decimals, Thousands.empty() ? char16_t(0) : Thousands[0], text,
                   DecimalText.empty() ? u'.' : DecimalText[0], Padding.empty() ? u' ' : Padding[0], x);
  return text;
}

// ---- Dates and times -------------------------------------------------------------------

int weekdayNumberOfDays(std::int32_t Days) { return (Days + 4) % 7 + 1; }

// The table begins with Monday because weekdayNumberOfDays gives 1 for it. Day number 0 yields (0
// + 4) % 7 + 1 = 5, which is entry 4, Friday.
String englishWeekdayName(std::int32_t Days) {
  static const char16_t* const kNames[] = {u"Monday", u"Tuesday", u"Wednesday", u"Thursday",
                                           u"Friday", u"Saturday", u"Sunday"};
  return kNames[weekdayNumberOfDays(Days) - 1];
}

// ---- Texts -----------------------------------------------------------------------------

String likePrefixOf(const String& Pattern, char16_t Escape) {
  // Collects the literal start of a LIKE pattern, the part each match must begin with. With '!' as
  // the escape character, "a!_b%c" gives "a_b": the escaped underscore is taken as text and the
  // percent sign ends the prefix. A pattern that begins with a joker gives an empty prefix.
  String out;
  for (std::size_t i = 0; i < Pattern.size(); ++i) {
    const char16_t c = Pattern[i];
    // The jokers come first, as in the matching itself: an escape character that is also a
    // joker stands for the joker there, so the prefix ends at it.
    if (c == u'%' || c == u'_') break;
    // An Escape of 0 means that no escape character is set. The character after an escape is taken
    // as it is, jokers included, and skipped by the loop; an escape at the very end of the pattern
    // adds nothing.
    if (Escape != 0 && c == Escape) {
      if (i + 1 < Pattern.size()) out += Pattern[++i];
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace query

// ======================================================================================
// The exception and the column definition
// ======================================================================================

ESqlCommand::ESqlCommand(std::int16_t ACode, const String& ADescription) : EVuvEngine(ACode, ADescription) {}
ESqlCommand::ESqlCommand(std::int16_t ACode, std::initializer_list<FormatArg> Args) : EVuvEngine(ACode, Args) {}

namespace {

// Passed as the level where a type is requested by its column type. widestTextType differs: it
// hands on the level of the type it widens.
constexpr std::int16_t kLevel = 6;

// The SQL types that CAST writes with a length in parentheses.
bool isCharacterType(TVuvSqlType T) { return T == sqlChar || T == sqlVarChar || T == sqlWChar || T == sqlVarWChar; }

}  // namespace

// The precision set here is a default. For sqlDouble it reaches GetFloatType when the data type is
// requested.
TVuvSqlColumnDefinition::TVuvSqlColumnDefinition(const String& Name, TVuvSqlType SqlType)
    : FColumnName(Name), FSqlType(SqlType) {
  if (SqlType == sqlDouble) FPrecision = 4;
  else if (SqlType == sqlAutoInc) FPrecision = 1;
}

TVuvSqlColumnDefinition::~TVuvSqlColumnDefinition() = default;

// The constructor sets its default precision first, so the assignment of FPrecision has to follow
// it for the source's value to win. The expression is cloned, since each definition owns its own.
std::unique_ptr<TVuvSqlColumnDefinition> TVuvSqlColumnDefinition::CreateCopy(const TVuvSqlColumnDefinition& Source) {
  auto d = std::make_unique<TVuvSqlColumnDefinition>(Source.FColumnName, Source.FSqlType);
  d->FSize = Source.FSize;
  d->FPrecision = Source.FPrecision;
  d->FStringParam = Source.FStringParam;
  d->FMayBeNull = Source.FMayBeNull;
  d->FExpressionIsDefault = Source.FExpressionIsDefault;
  if (Source.FExpression) d->FExpression = Source.FExpression->Clone();
  return d;
}

// Returns nullptr when the SQL type has no data type here, either because it is sqlNone or because
// the parser reports a negative code; callers must test for that, as the CAST code does.
// FStringParam has two uses: the collation of a character type, and the text from which an enum
// type is made, with a comma as separator.
const TVuvDataType* TVuvSqlColumnDefinition::GetDataType() const {
  const std::int8_t code = TSqlParser::GetVuvType(FSqlType);
  switch (FSqlType) {
    case sqlNone: return nullptr;
    case sqlDouble: return TVuvDataType::GetFloatType(ctFloat, FMayBeNull, static_cast<std::int16_t>(FPrecision), kLevel);
    case sqlChar:
    case sqlVarChar:
    case sqlWChar:
    case sqlVarWChar: return TVuvDataType::GetStringType(code, FMayBeNull, FSize, FStringParam, kLevel);
    case sqlTime:
      return TVuvDataType::GetDateTimeType(ctTime, FMayBeNull, static_cast<std::int16_t>(FPrecision), kLevel);
    case sqlEnum: return TVuvDataType::GetEnumType(FMayBeNull, false, FStringParam, u',', u'\0', kLevel);
    default: return code < 0 ? nullptr : TVuvDataType::GetDataType(code, FMayBeNull, kLevel);
  }
}

// ======================================================================================
// Standard functions
// ======================================================================================

namespace {

// What an argument must be.
enum class Need : std::uint8_t { Any, Number, String, Date, Time, NumberOrEnum };

// Depends on the declaration order of the enum: whatever id lies between sftMax and sftSum counts
// as an aggregation. An id added inside that range changes the behaviour of Prepare,
// CalcAggregations and GetParameterColumnType.
bool isAggregationId(TFunctionId Id) { return (Id >= sftMax && Id <= sftSum) || Id == sftCount || Id == sftPick; }

// Also a range test, so the extract ids must stay together in the enum, from sftExtractYear to
// sftExtractWeek.
bool isExtractId(TFunctionId Id) { return Id >= sftExtractYear && Id <= sftExtractWeek; }

bool isTrimId(TFunctionId Id) { return Id == sftTrimBoth || Id == sftTrimLeading || Id == sftTrimTrailing; }

// The requirement can depend on the position: SUBSTRING wants a text first and numbers after it,
// and STR a number or enum, two numbers and then texts. Functions without an entry accept any
// type, among them COUNT, MAX and MIN.
Need needOf(TFunctionId Id, std::int32_t Index) {
  switch (Id) {
    case sftAvg:
    case sftSum:
    case sftCeiling:
    case sftFloor:
    case sftLog:
    case sftAbs:
    case sftExp:
    case sftFrac:
    case sftInt:
    case sftRound:
    case sftSqrt:
    case sftRandom:
    case sftChr:
    case sftDigitStr: return Need::Number;
    case sftExtractYear:
    case sftExtractMonth:
    case sftExtractDay:
    case sftExtractWeekDay:
    case sftExtractWeekDayName:
    case sftExtractWeek: return Need::Date;
    case sftExtractHour:
    case sftExtractMillisecond:
    case sftExtractMinute:
    case sftExtractSecond: return Need::Time;
    case sftSubString: return Index == 0 ? Need::String : Need::Number;
    case sftFillStr: return Index < 2 ? Need::String : Need::Number;
    case sftNTimes: return Index == 0 ? Need::String : Need::Number;
    case sftStr: return Index == 0 ? Need::NumberOrEnum : Index < 3 ? Need::Number : Need::String;
    case sftUpper:
    case sftLower:
    case sftTrimBoth:
    case sftTrimLeading:
    case sftTrimTrailing:
    case sftRealVal:
    case sftLen:
    case sftChar_Length:
    case sftLikeLower:
    case sftLikeUpper:
    case sftExchange: return Need::String;
    default: return Need::Any;
  }
}

// ctChar is tested apart because the kind test alone does not decide for it.
bool isTextType(const TVuvDataType* T) { return T->IsStringKind() || T->ColumnType() == ctChar; }

// A NULL argument fits every need, because a null argument makes the scalar functions return null
// before its value is read. A time stamp serves both as a date and as a time, so EXTRACT can take
// either part from it.
bool fits(const TVuvDataType* T, Need N) {
  if (T->ColumnType() == ctNull) return true;
  switch (N) {
    case Need::Any: return true;
    case Need::Number: return T->IsNumericKind();
    case Need::NumberOrEnum: return T->IsNumericKind() || T->ColumnType() == ctEnum;
    case Need::String: return isTextType(T);
    case Need::Date: return T->ColumnType() == ctDate || T->ColumnType() == ctTimeStamp;
    case Need::Time: return T->ColumnType() == ctTime || T->ColumnType() == ctTimeStamp;
  }
  return false;
}

// Supplies the wanted side of a type mismatch message. Need::Any has no name because fits accepts
// every type for it, so no message arises.
const char16_t* needName(Need N) {
  switch (N) {
    case Need::Number:
    case Need::NumberOrEnum: return u"Number";
    case Need::String: return u"String";
    case Need::Date: return u"Date";
    case Need::Time: return u"Time";
    default: return u"";
  }
}

bool isNullable(const TVuvDataType* T) { return T->ColumnType() == ctNull || T->Nullable(); }

const TVuvDataType* floatType(bool Nullable) { return TVuvDataType::GetDataType(ctFloat, Nullable, kLevel); }
const TVuvDataType* integerType(bool Nullable) { return TVuvDataType::GetDataType(ctInteger, Nullable, kLevel); }

// The SQL name of a function id.
const char16_t* sqlNameOf(TFunctionId Id) {
  // The names listed here win over the parser's table. An id found in neither gives an empty text.
  switch (Id) {
    case sftMaxN: return u"MAXN";
    case sftMinN: return u"MINN";
    case sftPick: return u"PICK";
    case sftFullTextRank: return u"FULLTEXTRANK";
    case sftLen:
    case sftChar_Length: return u"CHAR_LENGTH";
    case sftCurrentRecordId: return u"CURRENTRECORDID";
    default: break;
  }
  const int row = TSqlParser::FindFunction(Id);
  return row >= 0 ? TSqlParser::FunctionRow(row).Name : u"";
}

const char16_t* extractPartName(TFunctionId Id) {
  switch (Id) {
    case sftExtractYear: return u"YEAR";
    case sftExtractMonth: return u"MONTH";
    case sftExtractDay: return u"DAY";
    case sftExtractWeekDay: return u"WEEKDAY";
    case sftExtractWeekDayName: return u"WEEKDAYNAME";
    case sftExtractHour: return u"HOUR";
    case sftExtractMillisecond: return u"MILLISECOND";
    case sftExtractMinute: return u"MINUTE";
    case sftExtractSecond: return u"SECOND";
    case sftExtractWeek: return u"WEEK";
    default: return u"";
  }
}

// The procedural name of a function, with its opening parenthesis where it takes one.
const char16_t* tplNameOf(TFunctionId Id) {
  // The opening parenthesis is part of the name, so EasyText just adds the arguments and the
  // closing one. nullptr sends it on to the functions that need a form of their own.
  switch (Id) {
    case sftCeiling: return u"Ceil(";
    case sftFloor: return u"Floor(";
    case sftLog: return u"Log(";
    case sftRealVal: return u"RealVal(";
    case sftChr: return u"Chr(";
    case sftLen:
    case sftChar_Length: return u"Length(";
    case sftAbs: return u"Abs(";
    case sftExp: return u"Exp(";
    case sftFrac: return u"Frac(";
    case sftInt: return u"Int(";
    case sftRound: return u"Round(";
    case sftSqrt: return u"Sqrt(";
    case sftRandom: return u"Random(";
    case sftFullTextRank: return u"FullTextRank(";
    case sftExtractYear: return u"Year(";
    case sftExtractMonth: return u"Month(";
    case sftExtractDay: return u"DAY(";
    case sftExtractWeekDay: return u"WeekDayNo(";
    case sftExtractWeekDayName: return u"DayOfWeek(";
    case sftExtractHour: return u"Hour(";
    case sftExtractMillisecond: return u"Millisecond(";
    case sftExtractMinute: return u"Minute(";
    case sftExtractSecond: return u"Second(";
    case sftExtractWeek: return u"Week(";
    default: return nullptr;
  }
}

// The date of a date or time-stamp value; the time of a time or time-stamp value in ticks.
std::int32_t dateOf(const TVuvDataValue& V, const TVuvDataType* T) {
  return T->ColumnType() == ctTimeStamp ? T->GetTimeStamp(V).Date : T->GetDate(V);
}
std::int64_t ticksOf(const TVuvDataValue& V, const TVuvDataType* T) {
  // A time stamp counts its time in milliseconds, a plain time value in ticks. The widening to 64
  // bits comes before the multiplication, so the product is not formed in 32 bits.
  return T->ColumnType() == ctTimeStamp ? std::int64_t(T->GetTimeStamp(V).Time) * TicksPerMillisecond : T->GetTime(V);
}

// The most characters a string result of Type may hold (bounded for unlimited types).
std::size_t textLimit(const TVuvDataType* Type) {
  // 16777216 characters. It bounds the texts that EXCHANGE, FILLSTR and NTIMES build when the
  // result type sets no smaller limit, and applies too when the result is no string type.
  constexpr std::size_t kUnlimitedCap = 1u << 24;
  if (const auto* s = dynamic_cast<const TVuvStringType*>(Type))
    return std::min<std::size_t>(static_cast<std::size_t>(s->MaxLength()), kUnlimitedCap);
  return kUnlimitedCap;
}

// The string type of T's kind, collation and level that holds the longest text; T itself
// when it is unlimited or no string type.
const TVuvDataType* widestTextType(const TVuvDataType* T) {
  // The other properties of the type are passed on, so a widened text still compares by the same
  // collation.
  const auto* s = dynamic_cast<const TVuvStringType*>(T);
  if (s == nullptr || s->IsUnlimited()) return T;
  const std::int32_t most = s->IsWide() ? TVuvStringType::MaxWideLength : TVuvStringType::MaxAnsiLength;
  return TVuvDataType::GetStringType(T->ColumnType(), T->Nullable(), most, s->CollationName(), T->Level());
}

// The decimal text of a 128-bit whole number.
String wideDecimalText(__int128 V) {
  // The sign is removed in unsigned arithmetic, which also works for the lowest 128-bit value,
  // whose positive counterpart does not fit the signed type. The loop runs at least once, so 0
  // gives "0".
  const bool negative = V < 0;
  unsigned __int128 m = negative ? 0 - static_cast<unsigned __int128>(V) : static_cast<unsigned __int128>(V);
  String s;
  do {
    s.insert(s.begin(), static_cast<char16_t>(u'0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m != 0);
  return negative ? u"-" + s : s;
}

// Gives Value the type Type (nil: none), finishing it with its old type Holder first.
void retype(TVuvDataValue& Value, const TVuvDataType*& Holder, const TVuvDataType* Type) {
  // The order matters: the old type must finish the value before it is initialised again, because
  // the value does not know its own type. With an unchanged type the value stays as it is,
  // contents included.
  if (Holder == Type) return;
  if (Holder != nullptr) Holder->DoneValue(Value);
  TVuvDataType::InitValue(Value);
  Holder = Type;
}

}  // namespace

// The running values must be initialised before any type is set, since retype skips the finishing
// step as long as there is no old type.
TSqlStdFunction::TSqlStdFunction(TFunctionId FunctionId) : FSqlFunction(FunctionId) {
  TVuvDataType::InitValue(FValue1);
  TVuvDataType::InitValue(FValue2);
}

// Setting both types to none lets the old types finish their values before the object goes away.
TSqlStdFunction::~TSqlStdFunction() { SetRunningTypes(nullptr, nullptr); }

// Keeps the pairing that the aggregation code rests on: FValue1 is read and written through
// FDataType1, FValue2 through FDataType2. Changing a type field directly would leave its value to
// be finished by the wrong type.
void TSqlStdFunction::SetRunningTypes(const TVuvDataType* Type1, const TVuvDataType* Type2) {
  retype(FValue1, FDataType1, Type1);
  retype(FValue2, FDataType2, Type2);
}

bool TSqlStdFunction::IsAggregation() const { return isAggregationId(FSqlFunction); }

// Tells which column type is expected at an argument position, with -99 where there is none to
// propose. This is separate from needOf, which checks the actual types in Prepare. For STR,
// position 0 gives float, 1 and 2 BigInt, 3 to 5 wide string, and later ones -99.
std::int16_t TSqlStdFunction::GetParameterColumnType(std::int32_t Index) const {
  constexpr std::int16_t none = -99, flt = ctFloat, wide = ctWideString, big = ctBigInt, stamp = ctTimeStamp;
  const TFunctionId id = FSqlFunction;
  if (isAggregationId(id)) return none;
  switch (id) {
    case sftCeiling:
    case sftFloor:
    case sftLog:
    case sftRealVal:
    case sftAbs:
    case sftExp:
    case sftFrac:
    case sftInt:
    case sftRound:
    case sftSqrt:
    case sftDigitStr: return Index == 0 ? flt : none;
    case sftSubString: return Index == 0 ? wide : Index <= 2 ? big : none;
    case sftCast: return Index == 1 ? big : none;
    case sftChr:
    case sftRandom:
    case sftCurrentRecordId: return Index == 0 ? big : none;
    case sftExchange: return Index <= 1 ? wide : none;
    case sftFillStr:
    case sftNTimes: return Index == 0 ? wide : Index == 1 ? big : none;
    case sftStr: return Index == 0 ? flt : Index <= 2 ? big : Index <= 5 ? wide : none;
    case sftNone:
    case sftExtract:
    case sftFullTextRank:
    case sftTrim:
    case sftCurrent_Date:
    case sftCurrent_Time:
    case sftCurrent_Timestamp: return none;
    default:
      if (isExtractId(id)) return Index == 0 ? stamp : none;
      return Index == 0 ? wide : none;
  }
}

void TSqlStdFunction::Prepare(TTplContext* Context, TVuvPrepareOptions Options,
                              const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  TVuvFunction::Prepare(Context, Options, OuterReferenceCallback);
  const TFunctionId id = FSqlFunction;
  // These literals join the list after the inherited Prepare has run, so each is prepared on its
  // own before it is added.
  auto addLiteral = [&](const String& Text, std::int8_t ColumnType) {
    auto e = TVuvExpression::CreateLiteral(Text, ColumnType);
    e->Prepare(Context, Options, OuterReferenceCallback);
    AddArgument(std::move(e));
  };
  // Omitted arguments are filled in so that the calculation can read fixed positions. A missing
  // SUBSTRING length becomes -1, meaning up to the end of the text. A second Prepare adds nothing,
  // because the counts are then already complete.
  if (id == sftSubString && ArgumentCount() == 2) addLiteral(u"-1", ctInteger);
  if (isTrimId(id) && ArgumentCount() == 1) addLiteral(u"", ctString);
  if (id == sftStr) {
    while (ArgumentCount() < 3) addLiteral(u"0", ctInteger);
    while (ArgumentCount() < 6) addLiteral(u"", ctString);
  }

  // Becomes true when at least one argument may be null. Functions that can fail only through a
  // null argument take their result's nullability from it.
  bool nullable = false;
  for (std::int32_t i = 0; i < ArgumentCount(); ++i) {
    const TVuvDataType* t = GetArgument(i)->DataType();
    if (t == nullptr) throw EVuvEngine(engine::errUnknownColumnType, GetArgument(i)->SqlText());
    const Need need = needOf(id, i);
    if (!fits(t, need)) throw EVuvEngine(engine::errTypeMismatch, t->SqlName() + u"->" + needName(need));
    nullable = nullable || isNullable(t);
  }
  // Stays null for a call without arguments; needArgument must therefore run in each branch below
  // that reads arg0.
  const TVuvDataType* arg0 = ArgumentCount() > 0 ? GetArgument(0)->DataType() : nullptr;
  auto needArgument = [&]() {
    if (arg0 == nullptr) throw EVuvEngine(engine::errExpressionNotComplete, SqlText());
  };

  // A result still null after the switch marks a function that cannot be prepared here. The
  // running types remain null for scalar functions, which is how the aggregation methods recognise
  // that there is nothing to do.
  const TVuvDataType* result = nullptr;
  const TVuvDataType* running1 = nullptr;
  const TVuvDataType* running2 = nullptr;
  switch (id) {
    case sftMax:
    case sftMin:
    case sftMaxN:
    case sftMinN:
    case sftFirst:
    case sftLast:
    case sftPick:
      needArgument();
      // Nullable even over a column that is not: a group without rows has no greatest, least or
      // first value.
      result = running1 = arg0->GetNullableType(true);
      break;
    // The first running value is the sum and the second the number of values added. The sum is a
    // float also for integer columns, so AVG does not meet the integer overflow check of SUM.
    case sftAvg:
      result = running1 = floatType(true);
      running2 = integerType(false);
      break;
    case sftSum:
      needArgument();
      // Integer columns add up exactly in 64 bits and floats as floats. Other numeric kinds pass
      // the general argument check but are refused here, since CalcAggregations knows just these
      // two ways of adding.
      if (arg0->IsIntegerKind()) result = TVuvDataType::GetDataType(ctBigInt, true, kLevel);
      else if (arg0->ColumnType() == ctFloat || arg0->ColumnType() == ctNull) result = floatType(true);
      else throw EVuvEngine(engine::errTypeMismatch, arg0->SqlName() + u"->Number");
      running1 = result;
      break;
    case sftCount: result = running1 = integerType(false); break;
    // These four return null for some arguments that are not null, such as the logarithm of 0, so
    // their result is nullable regardless of the argument.
    case sftCeiling:
    case sftFloor:
    case sftLog:
    case sftSqrt: result = floatType(true); break;
    case sftRealVal:
    case sftAbs:
    case sftExp:
    case sftFrac:
    case sftInt:
    case sftRound: result = floatType(nullable); break;
    case sftUpper:
    case sftLower:
    case sftSubString:
    case sftTrimBoth:
    case sftTrimLeading:
    case sftTrimTrailing:
    case sftLikeLower:
    case sftLikeUpper:
      needArgument();
      // An argument of the null type hands its type on unchanged, as there is no string type to
      // derive from.
      result = arg0->ColumnType() == ctNull ? arg0 : arg0->GetNullableType(nullable);
      break;
    case sftExchange:
    case sftFillStr:
      // These lengthen their text: a text of s's kind and collation at its greatest length.
      needArgument();
      result = arg0->ColumnType() == ctNull ? arg0 : widestTextType(arg0)->GetNullableType(nullable);
      break;
    case sftExtractWeekDayName: result = TVuvDataType::GetStringType(ctWideString, true, 20, u"English", kLevel); break;
    case sftFullTextRank: result = TVuvDataType::GetDataType(ctByte, true, kLevel); break;
    case sftChr: result = TVuvDataType::GetStringType(ctWideString, nullable, 1, String(), kLevel); break;
    case sftLen:
    case sftChar_Length: result = integerType(nullable); break;
    case sftRandom: result = TVuvDataType::GetDataType(ctBigInt, nullable, kLevel); break;
    case sftStr:
      needArgument();
      // An enum gives its name as a wide text, a number an Ansi text. The length of 80 matches the
      // greatest width that numberText lets through.
      result = TVuvDataType::GetStringType(arg0->ColumnType() == ctEnum ? ctWideString : ctString, nullable, 80,
                                           String(), kLevel);
      break;
    case sftDigitStr:
    case sftNTimes: result = TVuvDataType::GetStringType(ctString, nullable, 255, String(), kLevel); break;
    case sftCurrent_Date: result = TVuvDataType::GetDataType(ctDate, false, kLevel); break;
    case sftCurrent_Time: result = TVuvDataType::GetDataType(ctTime, false, kLevel); break;
    case sftCurrent_Timestamp: result = TVuvDataType::GetDataType(ctTimeStamp, false, kLevel); break;
    case sftCurrentRecordId: result = integerType(false); break;
    default:
      if (isExtractId(id)) result = integerType(true);
      break;
  }
  if (result == nullptr) throw EVuvEngine(engine::errNotSupported, String(sqlNameOf(id)));
  FResultType = FResultDataType = result;
  // The types must be in place before the reset, because ResetAggregations writes the starting
  // values through them. On a repeated Prepare this also clears what an earlier run had gathered.
  SetRunningTypes(running1, running2);
  ResetAggregations();
}

// Starts a new group, with the arguments first so that aggregations nested in them start over too.
// A null running value means "no value seen yet", which is why SUM over no rows ends as null while
// COUNT ends as 0. Without running types, before Prepare or for scalar functions, only the
// arguments are reset.
void TSqlStdFunction::ResetAggregations() {
  for (auto& a : FArgumentList) a->ResetAggregations();
  if (FDataType1 == nullptr) return;
  switch (FSqlFunction) {
    case sftMax:
    case sftMin:
    case sftSum:
    case sftFirst:
    case sftLast: FDataType1->SetNull(FValue1); break;
    case sftAvg:
      FDataType1->SetNull(FValue1);
      FDataType2->SetInteger(FValue2, 0);
      break;
    case sftCount: FDataType1->SetInteger(FValue1, 0); break;
    default: break;
  }
}

// Takes the current row into the running values. MAXN, MINN and PICK are left alone here, and
// DoCalculate raises an error for them. For the others a row counts only if all its arguments are
// non-null.
void TSqlStdFunction::CalcAggregations() {
  if (!IsAggregation() || FDataType1 == nullptr) return;
  if (FSqlFunction == sftMaxN || FSqlFunction == sftMinN || FSqlFunction == sftPick) return;
  if (FSqlFunction == sftCount && FArgumentList.size() == 1) {
    // COUNT of a column asks the row only whether the column is null: read in place, without
    // making (and copying) the value.
    if (const TVuvSimpleFactor* f = FArgumentList.front()->BareFactor()) {
      // A negative answer means that the null state cannot be read in place, and the general way
      // below is used. Zero means not null and adds one; a positive answer leaves the count as it
      // is.
      if (const int isNull = f->NullInRecord(); isNull >= 0) {
        if (isNull == 0) FDataType1->SetInteger(FValue1, FDataType1->GetInteger(FValue1) + 1);
        return;
      }
    }
  }
  TVuvRltnIdxSet set{};
  // One null argument drops the row, also for the first and last value. COUNT(*) without arguments
  // passes through this loop untouched, so each row is counted.
  for (auto& a : FArgumentList) {
    a->CalculateResult(set);
    if (a->DataType()->IsNull(a->ResultValue)) return;
  }
  if (FSqlFunction == sftCount) {
    FDataType1->SetInteger(FValue1, FDataType1->GetInteger(FValue1) + 1);
    return;
  }
  TVuvExpression* arg = GetArgument(0);
  const TVuvDataType* t = arg->DataType();
  const TVuvDataValue& v = arg->ResultValue;
  // Without this test the first value would be compared with, or added to, a null.
  const bool empty = FDataType1->IsNull(FValue1);
  switch (FSqlFunction) {
    case sftMax:
      // An equal value does not replace the one already held, so of several equal texts the first
      // one seen stays. The same goes for the minimum.
      if (empty || TVuvDataType::Compare(FValue1, v, FDataType1, t, 0) == VuvCmpLess) FDataType1->Assign(FValue1, v, t);
      break;
    case sftMin:
      if (empty || TVuvDataType::Compare(FValue1, v, FDataType1, t, 0) == VuvCmpGreater) FDataType1->Assign(FValue1, v, t);
      break;
    case sftFirst:
      if (empty) FDataType1->Assign(FValue1, v, t);
      break;
    case sftLast: FDataType1->Assign(FValue1, v, t); break;
    case sftAvg:
      // Counts the value and then shares the adding with SUM. For AVG the running type is float,
      // so it takes the first branch there.
      FDataType2->SetInteger(FValue2, FDataType2->GetInteger(FValue2) + 1);
      [[fallthrough]];
    case sftSum:
      // The running sum is a 64-bit integer or a float; adding in place reads no type list.
      if (FDataType1->ColumnType() == ctFloat) {
        const double d = t->GetDouble(v);
        FDataType1->SetDouble(FValue1, empty ? d : FDataType1->GetDouble(FValue1) + d);
      } else {
        const std::int64_t add = t->GetInteger(v);
        std::int64_t sum = add;
        // On overflow the error is raised before SetInteger, so the running sum keeps its last
        // good value. The message gets the true sum, worked out in 128 bits: 9223372036854775807
        // plus 1 is reported as 9223372036854775808.
        if (!empty && __builtin_add_overflow(FDataType1->GetInteger(FValue1), add, &sum)) {
          throw EVuvEngine(engine::errValueExceedsRange,
                           {wideDecimalText(static_cast<__int128>(FDataType1->GetInteger(FValue1)) + add),
                            FDataType1->SqlName(), u"-9223372036854775808", u"9223372036854775807"});
        }
        FDataType1->SetInteger(FValue1, sum);
      }
      break;
    default: break;
  }
}

// Evaluates the arguments from left to right and stops at the first null, with CalcResult already
// set to null. After a true result every ResultValue is filled and not null, which NumberArg,
// IntegerArg, TextArg and the Ansi readers rely on.
bool TSqlStdFunction::CalculateArguments(TVuvDataValue& CalcResult, TVuvRltnIdxSet& RltnIdxs) {
  for (auto& a : FArgumentList) {
    a->CalculateResult(RltnIdxs);
    if (a->DataType()->IsNull(a->ResultValue)) {
      FResultType->SetNull(CalcResult);
      return false;
    }
  }
  return true;
}

double TSqlStdFunction::NumberArg(std::int32_t Index) const {
  const TVuvExpression* a = FArgumentList[static_cast<std::size_t>(Index)].get();
  return a->DataType()->GetDouble(a->ResultValue);
}

// Floats are cut toward zero and held at the 64-bit limits, with NaN read as 0; other types are
// read as integers directly. So a position of 2.9 counts as 2, and 1e30 as the greatest integer.
std::int64_t TSqlStdFunction::IntegerArg(std::int32_t Index) const {
  const TVuvExpression* a = FArgumentList[static_cast<std::size_t>(Index)].get();
  if (a->DataType()->ColumnType() != ctFloat) return a->DataType()->GetInteger(a->ResultValue);
  const double d = std::trunc(a->DataType()->GetDouble(a->ResultValue));
  if (std::isnan(d)) return 0;
  // As a double this constant is 2^63, so the comparison also catches the first value that would
  // not fit, and the cast at the end stays in range.
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(d);
}

String TSqlStdFunction::TextArg(std::int32_t Index) const {
  const TVuvExpression* a = FArgumentList[static_cast<std::size_t>(Index)].get();
  return a->DataType()->GetWideString(a->ResultValue);
}

// True when both the argument and the result hold 8-bit text, so the work can be done without a
// detour through wide strings. Prepare must have set FResultType before.
bool TSqlStdFunction::AnsiArg(std::int32_t Index) const {
  const std::int16_t a = FArgumentList[static_cast<std::size_t>(Index)]->DataType()->ColumnType();
  const std::int16_t r = FResultType->ColumnType();
  return (a == ctString || a == ctMemo) && (r == ctString || r == ctMemo);
}

AnsiString TSqlStdFunction::AnsiArg8(std::int32_t Index) const {
  const TVuvExpression* a = FArgumentList[static_cast<std::size_t>(Index)].get();
  return a->DataType()->GetAnsiString(a->ResultValue);
}

// Aggregations answer from their running values without evaluating arguments, so the relation set
// stays untouched for them. The scalar functions compute the arguments first and reach
// CalculateValue only when none is null.
void TSqlStdFunction::DoCalculate(TVuvDataValue& CalcResult, TVuvRltnIdxSet& RltnIdxs) {
  switch (FSqlFunction) {
    case sftMax:
    case sftMin:
    case sftSum:
    case sftCount:
    case sftFirst:
    case sftLast:
      if (FDataType1->IsNull(FValue1)) FResultType->SetNull(CalcResult);
      else FResultType->Assign(CalcResult, FValue1, FDataType1);
      return;
    case sftAvg:
      // The zero test keeps the division from running on an empty group. For the values 1, 2 and
      // null the sum is 3 and the count 2, so the result is 1.5: the null enters neither.
      if (FDataType1->IsNull(FValue1) || FDataType2->GetInteger(FValue2) == 0) FResultType->SetNull(CalcResult);
      else TVuvDataType::Calculate(dboDivide, FValue1, FValue2, CalcResult, FDataType1, FDataType2, FResultType);
      return;
    case sftMaxN:
    case sftMinN:
    case sftPick: throw EVuvEngine(engine::errNotSupported, String(sqlNameOf(FSqlFunction)));
    default: break;
  }
  if (!CalculateArguments(CalcResult, RltnIdxs)) return;
  CalculateValue(CalcResult);
}

// Expects that CalculateArguments has just returned true: argument values are read here without a
// null test.
void TSqlStdFunction::CalculateValue(TVuvDataValue& R) {
  const TVuvDataType* rt = FResultType;
  auto setOptional = [&](std::optional<double> v) {
    if (v) rt->SetDouble(R, *v);
    else rt->SetNull(R);
  };
  auto argValue = [&](std::int32_t i) -> const TVuvDataValue& { return FArgumentList[static_cast<std::size_t>(i)]->ResultValue; };
  auto argType = [&](std::int32_t i) { return FArgumentList[static_cast<std::size_t>(i)]->DataType(); };
  // Functions that work with a single character use just the first one of the text given, or
  // Default when the text is empty.
  auto fillChar = [&](std::int32_t i, char16_t Default) {
    const String t = TextArg(i);
    return t.empty() ? Default : t[0];
  };
  const TFunctionId id = FSqlFunction;
  switch (id) {
    case sftCeiling: return setOptional(query::ceilingInRange(NumberArg(0)));
    case sftFloor: return setOptional(query::floorInRange(NumberArg(0)));
    case sftLog: return setOptional(query::logarithmOf(NumberArg(0)));
    case sftSqrt: return setOptional(query::squareRootOf(NumberArg(0)));
    case sftAbs: return rt->SetDouble(R, std::fabs(NumberArg(0)));
    case sftExp: return rt->SetDouble(R, std::exp(NumberArg(0)));
    case sftFrac: return rt->SetDouble(R, query::fractionOf(NumberArg(0)));
    case sftInt: return rt->SetDouble(R, query::truncateToInt64Range(NumberArg(0)));
    case sftRound: return rt->SetDouble(R, query::roundDecimal(NumberArg(0), IntegerArg(1)));
    case sftRandom: return rt->SetInteger(R, query::randomBelow(IntegerArg(0)));
    case sftRealVal: return rt->SetDouble(R, InvariantStrToFloat(TextArg(0)));
    case sftChr: return rt->SetWideString(R, String(1, query::characterOfCode(IntegerArg(0), rt->SqlName())));
    case sftLen:
    case sftChar_Length:
      // A string type can tell the length from the value itself; values of other types are turned
      // into text first.
      if (const auto* s = dynamic_cast<const TVuvStringType*>(argType(0))) return rt->SetInteger(R, s->GetLength(argValue(0)));
      return rt->SetInteger(R, static_cast<std::int64_t>(TextArg(0).size()));
    case sftUpper:
    case sftLower:
      return argType(0)->CalculateWith(id == sftUpper ? duoStringUpper : duoStringLower, R, argValue(0), argType(0));
    case sftExtractYear: return rt->SetInteger(R, YearOfPackedDate(dateOf(argValue(0), argType(0))));
    case sftExtractMonth: return rt->SetInteger(R, MonthOfPackedDate(dateOf(argValue(0), argType(0))));
    case sftExtractDay: return rt->SetInteger(R, DayOfPackedDate(dateOf(argValue(0), argType(0))));
    case sftExtractWeekDay:
      // The weekday needs a running day count, so the packed date is converted first. Year, month
      // and day can be read from the packed form directly.
      return rt->SetInteger(R, query::weekdayNumberOfDays(PackedDateToDays(dateOf(argValue(0), argType(0)))));
    case sftExtractWeekDayName:
      return rt->SetWideString(R, query::englishWeekdayName(PackedDateToDays(dateOf(argValue(0), argType(0)))));
    case sftExtractWeek: return rt->SetInteger(R, IsoWeekNumber(dateOf(argValue(0), argType(0))));
    case sftExtractHour: return rt->SetInteger(R, ticksOf(argValue(0), argType(0)) / TicksPerHour);
    // The remainder removes the larger units. For 13:45:30 the whole minutes are 825, and 825 % 60
    // is 45; the whole seconds are 49530, and 49530 % 60 is 30.
    case sftExtractMinute: return rt->SetInteger(R, ticksOf(argValue(0), argType(0)) / TicksPerMinute % 60);
    case sftExtractSecond: return rt->SetInteger(R, ticksOf(argValue(0), argType(0)) / TicksPerSecond % 60);
    case sftExtractMillisecond:
      return rt->SetInteger(R, ticksOf(argValue(0), argType(0)) / TicksPerMillisecond % 1000);
    case sftSubString:
      if (AnsiArg(0)) {
        // Straight from the value's characters: no copy of the whole text.
        if (const auto* st = TVuvAnsiStringType::Of(argType(0))) {
          // p counts from 1, and a negative n means the rest of the text. For "abcdef" with p = 3
          // and n = 10 the rest is 6 - 3 + 1 = 4 characters, so the result is "cdef". Taking the
          // smaller of n and the rest avoids forming p + n, which could overflow. A start outside
          // the text gives an empty text, not null.
          const std::int64_t len = st->GetLength(argValue(0)), p = IntegerArg(1), n = IntegerArg(2);
          if (p < 1 || p > len) return rt->SetAnsiString(R, "", 0);
          const std::int64_t count = n < 0 ? len - p + 1 : std::min(n, len - p + 1);
          return rt->SetAnsiString(R, st->GetPAnsiChar(argValue(0)) + (p - 1), static_cast<std::int32_t>(count));
        }
        // Ansi arguments whose type is no TVuvAnsiStringType have no direct character access here
        // and go through a copy.
        return rt->SetAnsiString(R, query::substringOf(AnsiArg8(0), IntegerArg(1), IntegerArg(2)));
      }
      return rt->SetWideString(R, query::substringOf(TextArg(0), IntegerArg(1), IntegerArg(2)));
    case sftTrimBoth:
    case sftTrimLeading:
    case sftTrimTrailing: {
      // TRIM BOTH satisfies both conditions, while the other two ids each switch off the opposite
      // side.
      const bool leading = id != sftTrimTrailing, trailing = id != sftTrimLeading;
      if (AnsiArg(0)) {
        const AnsiString c = AnsiArg8(1);
        return rt->SetAnsiString(R, query::trimmedOf(AnsiArg8(0), c.empty() ? ' ' : c[0], leading, trailing));
      }
      return rt->SetWideString(R, query::trimmedOf(TextArg(0), fillChar(1, u' '), leading, trailing));
    }
    case sftExchange:
      // A single wide argument moves the whole operation to wide strings, so that its characters
      // are not forced into 8 bits.
      if (AnsiArg(0) && AnsiArg(1) && AnsiArg(2))
        return rt->SetAnsiString(R, query::exchangedOf(AnsiArg8(0), AnsiArg8(1), AnsiArg8(2), textLimit(rt)));
      return rt->SetWideString(R, query::exchangedOf(TextArg(0), TextArg(1), TextArg(2), textLimit(rt)));
    case sftFillStr:
      if (AnsiArg(0) && AnsiArg(1))
        return rt->SetAnsiString(R, query::filledOf(AnsiArg8(0), AnsiArg8(1), IntegerArg(2), textLimit(rt)));
      return rt->SetWideString(R, query::filledOf(TextArg(0), TextArg(1), IntegerArg(2), textLimit(rt)));
    case sftNTimes:
      if (AnsiArg(0)) return rt->SetAnsiString(R, query::repeatedOf(AnsiArg8(0), IntegerArg(1), textLimit(rt)));
      return rt->SetWideString(R, query::repeatedOf(TextArg(0), IntegerArg(1), textLimit(rt)));
    case sftStr:
      // For an enum the name is returned as it is; the width, decimals and the three texts play no
      // part.
      if (argType(0)->ColumnType() == ctEnum) {
        String name;
        argType(0)->ConvertToString(argValue(0), name);
        return rt->SetWideString(R, name);
      }
      return rt->SetWideString(R, query::numberText(NumberArg(0), IntegerArg(1), IntegerArg(2), TextArg(3), TextArg(4),
                                                   TextArg(5)));
    case sftDigitStr: return rt->SetWideString(R, query::digitWordsOf(NumberArg(0)));
    case sftLikeLower:
    case sftLikeUpper: {
      // A pattern without a second argument has no escape character, which likePrefixOf expects as
      // 0.
      const String escape = ArgumentCount() > 1 ? TextArg(1) : String();
      rt->SetWideString(R, query::likePrefixOf(TextArg(0), escape.empty() ? char16_t(0) : escape[0]));
      // Both functions begin with the same prefix. For the upper one the string type then works on
      // the result in place with GetMaximumFill, which is why R must be set before.
      if (id == sftLikeUpper)
        if (const auto* s = dynamic_cast<const TVuvStringType*>(rt)) s->GetMaximumFill(R);
      return;
    }
    case sftCurrent_Date:
    case sftCurrent_Time:
    case sftCurrent_Timestamp: {
      // Date and time come from one reading of the clock, so a time stamp cannot join the date of
      // one day with the time of another. The clock is read anew at each calculation, and separate
      // calls may therefore differ.
      const TVuvTimeStamp now = DateTimeToVuvTimeStamp(Now());
      if (id == sftCurrent_Date) return rt->SetDate(R, now.Date);
      if (id == sftCurrent_Time) return rt->SetTime(R, MsToTicks(now.Time));
      return rt->SetTimeStamp(R, now);
    }
    default: return rt->SetNull(R);  // FULLTEXTRANK is the full-text predicate's
  }
}

// A position past the end gives an empty text, which lets the writers below ask for optional
// arguments without testing the count.
String TSqlStdFunction::ArgumentText(std::int32_t Index, bool Tpl) const {
  if (Index >= ArgumentCount()) return String();
  const TVuvExpression* a = FArgumentList[static_cast<std::size_t>(Index)].get();
  return Tpl ? a->TplText() : a->SqlText();
}

String TSqlStdFunction::ArgumentsText(bool Tpl, std::int32_t From) const {
  String s;
  for (std::int32_t i = From; i < ArgumentCount(); ++i) {
    if (i > From) s += u", ";
    s += ArgumentText(i, Tpl);
  }
  return s;
}

// Writes the call back as SQL, mostly in the name and argument list form, with its own branch for
// functions whose syntax uses keywords. It also supplies the text for error messages, so it has to
// work before Prepare has finished.
String TSqlStdFunction::SqlText() const {
  const TFunctionId id = FSqlFunction;
  // The first argument's text is made only where it is written, once: made ahead and then
  // again with the whole list, nested calls would double the work at every level.
  const auto a0 = [this] { return ArgumentText(0, false); };
  if (id == sftCount) {
    // A literal argument is written as the star as well, so COUNT(1) comes back as COUNT(*).
    if (ArgumentCount() == 0 || GetArgument(0)->IsLiteral()) return u"COUNT(*)";
    return u"COUNT(" + a0() + u")";
  }
  if (id == sftMaxN || id == sftMinN) return String(sqlNameOf(id)) + u"(" + a0() + u", 2)";
  if (isExtractId(id)) return String(u"EXTRACT(") + extractPartName(id) + u" FROM " + a0() + u")";
  if (id == sftSubString) {
    String s = u"SUBSTRING(" + a0() + u" FROM " + ArgumentText(1, false);
    // Prepare adds a missing length to the arguments, so a prepared call shows the FOR part even
    // if the statement had none.
    if (ArgumentCount() >= 3) s += u" FOR " + ArgumentText(2, false);
    return s + u")";
  }
  if (isTrimId(id)) {
    // The characters are written only when they are not the default blank, and only where
    // the parser reads them back (a text after the keyword); LTRIM's other second arguments
    // keep LTRIM's own form.
    const String characters = ArgumentCount() >= 2 ? ArgumentText(1, false) : String();
    if (id == sftTrimLeading && !characters.empty() && characters[0] != u'\'')
      return u"LTRIM(" + ArgumentsText(false) + u")";
    String s = id == sftTrimBoth ? u"TRIM(BOTH " : id == sftTrimLeading ? u"TRIM(LEADING " : u"TRIM(TRAILING ";
    if (!characters.empty() && characters != u"' '") s += characters + u" ";
    return s + u"FROM " + a0() + u")";
  }
  if (id == sftCurrent_Date || id == sftCurrent_Time || id == sftCurrent_Timestamp) return sqlNameOf(id);
  if (id == sftLikeLower || id == sftLikeUpper) return u"(" + ArgumentsText(false) + u")";
  String s = sqlNameOf(id);
  const bool listOnlyWithArguments = id == sftExchange || id == sftFillStr || id == sftStr || id == sftDigitStr || id == sftNTimes;
  if (listOnlyWithArguments && ArgumentCount() == 0) return s;
  return s + u"(" + ArgumentsText(false) + u")";
}

// Writes the call in the procedural language, where several SQL functions have no direct match and
// are put together from others. ArgumentsText with true makes nested arguments use that language
// too.
String TSqlStdFunction::EasyText() const {
  const TFunctionId id = FSqlFunction;
  const auto a0 = [this] { return ArgumentText(0, true); };
  if (const char16_t* name = tplNameOf(id)) return name + ArgumentsText(true) + u")";
  switch (id) {
    case sftCurrent_Date: return u"Today";
    case sftCurrent_Time: return u"Now";
    case sftCurrent_Timestamp: return u"CombineDateTime(Today, Now)";
    case sftCount: return u"COUNT(" + a0() + u")";
    case sftMaxN:
    case sftMinN: return String(sqlNameOf(id)) + u"(" + a0() + u", 2)";
    case sftSubString: {
      const String first = a0();
      // Takes the tail from the start position and then cuts it to length. For "abcdef" from 3 for
      // 2, RightStr gets 6 - 3 + 1 = 4 characters, "cdef", and LeftStr leaves "cd". The text of
      // the first argument appears twice, so it is made once and kept.
      String s = u"RightStr(" + first + u", Length(" + first + u") - " + ArgumentText(1, true) + u" + 1)";
      if (ArgumentCount() >= 3) s = u"LeftStr(" + s + u"," + ArgumentText(2, true) + u")";
      return s;
    }
    case sftTrimBoth: {
      const String c = ArgumentText(1, true);
      // The right side is trimmed inside and the left side outside, so the trim characters have to
      // be written twice.
      return u"LTrim(RTrim(" + a0() + u", " + c + u"), " + c + u")";
    }
    case sftTrimLeading: return u"LTrim(" + a0() + u", " + ArgumentText(1, true) + u")";
    case sftTrimTrailing: return u"RTrim(" + a0() + u", " + ArgumentText(1, true) + u")";
    case sftLikeLower:
    case sftLikeUpper: return u"(" + ArgumentsText(true) + u")";
    default: break;
  }
  const char16_t* tplName = id == sftExchange ? u"Exchange"
                            : id == sftFillStr ? u"FillStr"
                            : id == sftStr     ? u"Str"
                            : id == sftDigitStr ? u"DigitStr"
                            : id == sftNTimes  ? u"NTimes"
                            : id == sftCurrentRecordId ? u"CurrentRecordId"
                                               : nullptr;
  // The inner parentheses are needed: they build a String first, whereas tplName and the literal
  // are both plain pointers, which cannot be added.
  if (tplName != nullptr) return ArgumentCount() == 0 ? String(tplName) : tplName + (u"(" + ArgumentsText(true) + u")");
  return String(sqlNameOf(id)) + u"(" + ArgumentsText(true) + u")";
}

// Copies the running values along with the types, so a copy made in the middle of a group goes on
// from the same totals. The types must be set first, as they carry out the assignment; an empty
// value is skipped and stays as initialised.
void TSqlStdFunction::CreateCopy(const TVuvFunction& Source) {
  TVuvFunction::CreateCopy(Source);
  if (const auto* f = dynamic_cast<const TSqlStdFunction*>(&Source)) {
    FSqlFunction = f->FSqlFunction;
    FResultDataType = f->FResultDataType;
    SetRunningTypes(f->FDataType1, f->FDataType2);
    if (FDataType1 != nullptr && !TVuvDataType::IsEmpty(f->FValue1)) FDataType1->Assign(FValue1, f->FValue1, f->FDataType1);
    if (FDataType2 != nullptr && !TVuvDataType::IsEmpty(f->FValue2)) FDataType2->Assign(FValue2, f->FValue2, f->FDataType2);
  }
}

// Running values do not take part in the comparison. A null Func gives false, since the
// dynamic_cast then yields null.
bool TSqlStdFunction::IsSyntacticallyEqual(const TVuvFunction* Func) const {
  const auto* f = dynamic_cast<const TSqlStdFunction*>(Func);
  return f != nullptr && f->FSqlFunction == FSqlFunction && TVuvFunction::IsSyntacticallyEqual(Func);
}

// The new object pulls everything over by CreateCopy. A derived class needs its own Clone as well,
// or the copy would lose the derived type and its fields.
std::unique_ptr<TVuvFunction> TSqlStdFunction::Clone() const {
  auto f = std::make_unique<TSqlStdFunction>(FSqlFunction);
  f->CreateCopy(*this);
  return f;
}

// ======================================================================================
// CAST
// ======================================================================================

TSqlCastFunction::TSqlCastFunction(std::unique_ptr<TVuvSqlColumnDefinition> TargetType)
    : TSqlStdFunction(sftCast), FTargetType(std::move(TargetType)) {}

TSqlCastFunction::~TSqlCastFunction() = default;

void TSqlCastFunction::Prepare(TTplContext* Context, TVuvPrepareOptions Options,
                               const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  // Calls the base of TSqlStdFunction on purpose: the version in between knows no result type for
  // sftCast and would raise an error.
  TVuvFunction::Prepare(Context, Options, OuterReferenceCallback);
  const TVuvDataType* target = FTargetType ? FTargetType->GetDataType() : nullptr;
  if (target == nullptr) throw ESqlCommand(engine::errTypeMismatch, u"->" + SqlText());
  if (ArgumentCount() < 1) throw EVuvEngine(engine::errExpressionNotComplete, SqlText());
  const TVuvDataType* source = GetArgument(0)->DataType();
  if (source == nullptr) throw EVuvEngine(engine::errUnknownColumnType, GetArgument(0)->SqlText());
  // The target is asked first whether it can read the source; only if not is the source asked
  // whether it can write the target. The flag remembers which side does the work, and DoCalculate
  // has to follow it, because the other side may not know the conversion.
  if (target->CanConvertFrom(source, true)) FReverseConversion = false;
  else if (source->CanConvertTo(target, true)) FReverseConversion = true;
  else throw ESqlCommand(engine::errTypeMismatch, source->SqlName() + u"->" + target->SqlName());
  // The result type, nullability included, comes from the column definition and not from the
  // argument.
  FResultType = FResultDataType = target;
}

// A null argument, and a value that cannot be converted, both end as the target's null or default
// value. So one unreadable text does not stop the query.
void TSqlCastFunction::DoCalculate(TVuvDataValue& CalcResult, TVuvRltnIdxSet& RltnIdxs) {
  TVuvExpression* arg = GetArgument(0);
  arg->CalculateResult(RltnIdxs);
  const TVuvDataType* source = arg->DataType();
  if (source->IsNull(arg->ResultValue)) return FResultType->SetNullOrDefault(CalcResult);
  // The argument was calculated before this block, so its own errors still reach the caller; just
  // engine errors of the conversion are absorbed. Other exceptions pass through.
  try {
    if (FReverseConversion) source->ConvertTo(arg->ResultValue, CalcResult, FResultType);
    else FResultType->ConvertFrom(CalcResult, arg->ResultValue, source);
  } catch (const EVuvEngine&) {
    FResultType->SetNullOrDefault(CalcResult);
  }
}

String TSqlCastFunction::SqlText() const {
  String type;
  if (FTargetType) {
    type = TSqlParser::GetSqlTypeName(FTargetType->SqlType());
    if (isCharacterType(FTargetType->SqlType())) type += Format(u"(%d)", {FTargetType->Size()});
  }
  return u"CAST(" + ArgumentText(0, false) + u" AS " + type + u")";
}

String TSqlCastFunction::EasyText() const {
  // Before Prepare there is no result type yet, so the type is taken from the definition; without
  // either, the type part stays empty.
  const TVuvDataType* t = FResultType != nullptr ? FResultType : FTargetType ? FTargetType->GetDataType() : nullptr;
  return u"(" + ArgumentText(0, true) + u" AS " + (t != nullptr ? t->TplName() : String()) + u")";
}

// The definition is copied rather than shared, as each CAST owns its own. The conversion direction
// goes along, so a copy of a prepared CAST needs no new type check.
void TSqlCastFunction::CreateCopy(const TVuvFunction& Source) {
  TSqlStdFunction::CreateCopy(Source);
  if (const auto* f = dynamic_cast<const TSqlCastFunction*>(&Source)) {
    FTargetType = f->FTargetType ? TVuvSqlColumnDefinition::CreateCopy(*f->FTargetType) : nullptr;
    FReverseConversion = f->FReverseConversion;
  }
}

bool TSqlCastFunction::IsSyntacticallyEqual(const TVuvFunction* Func) const {
  if (!TSqlStdFunction::IsSyntacticallyEqual(Func)) return false;
  // The static_cast rests on the id: the inherited comparison has found sftCast on both sides, and
  // that id must belong to objects of this class.
  const auto* f = static_cast<const TSqlCastFunction*>(Func);
  if (!FTargetType || !f->FTargetType) return !FTargetType && !f->FTargetType;
  // The type pointers take in what the SQL type alone leaves out, such as the size of a character
  // type.
  return FTargetType->SqlType() == f->FTargetType->SqlType() && FTargetType->GetDataType() == f->FTargetType->GetDataType();
}

std::unique_ptr<TVuvFunction> TSqlCastFunction::Clone() const {
  auto f = std::make_unique<TSqlCastFunction>();
  f->CreateCopy(*this);
  return f;
}

// ======================================================================================
// PICK
// ======================================================================================

TSqlPickFunction::TSqlPickFunction() : TSqlStdFunction(sftPick) {}
TSqlPickFunction::~TSqlPickFunction() = default;

// The argument goes first and settles the result type; the condition is optional and prepared with
// the same context. Calculating through DoCalculate raises "not supported", so a caller has to
// evaluate PICK by other means.
void TSqlPickFunction::Prepare(TTplContext* Context, TVuvPrepareOptions Options,
                               const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  TSqlStdFunction::Prepare(Context, Options, OuterReferenceCallback);
  if (FPickCondition) FPickCondition->Prepare(Context, Options, OuterReferenceCallback);
}

String TSqlPickFunction::SqlText() const {
  return u"PICK(" + ArgumentText(0, false) + u" AT " + (FPickCondition ? FPickCondition->SqlText() : String()) + u")";
}

String TSqlPickFunction::EasyText() const {
  return u"PICK(" + ArgumentText(0, true) + u", " + (FPickCondition ? FPickCondition->EasyText() : String()) + u")";
}

// The condition is cloned, and a copy from a source without one drops the condition it held
// before.
void TSqlPickFunction::CreateCopy(const TVuvFunction& Source) {
  TSqlStdFunction::CreateCopy(Source);
  if (const auto* f = dynamic_cast<const TSqlPickFunction*>(&Source))
    FPickCondition = f->FPickCondition ? f->FPickCondition->Clone() : nullptr;
}

std::unique_ptr<TVuvFunction> TSqlPickFunction::Clone() const {
  auto f = std::make_unique<TSqlPickFunction>();
  f->CreateCopy(*this);
  return f;
}

// ======================================================================================
// CURRENTRECORDID
// ======================================================================================

TSqlCurrentRecordIdFunction::TSqlCurrentRecordIdFunction(std::unique_ptr<TVuvExpression> TableName)
    : TSqlStdFunction(sftCurrentRecordId) {
  if (TableName) AddArgument(std::move(TableName));
}

TSqlCurrentRecordIdFunction::~TSqlCurrentRecordIdFunction() = default;

// The table name arrives as an expression. A bare name, a literal and a parameter each give their
// plain text; anything else falls back to its SQL text, which the catalog lookup in Prepare then
// has to find or refuse.
String TSqlCurrentRecordIdFunction::TableName() const {
  if (ArgumentCount() == 0) return String();
  const TVuvExpression* a = GetArgument(0);
  if (const TVuvSimpleFactor* f = a->BareFactor()) {
    if (f->IsColumnName() || f->IsLiteral()) return f->ColumnNameOrLiteral();
    if (f->IsParam()) return f->ParameterName();
  }
  return a->SqlText();
}

void TSqlCurrentRecordIdFunction::Prepare(TTplContext* Context, TVuvPrepareOptions Options,
                                          const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  // The name must be read before the argument list is cleared below, because it is taken from that
  // list.
  const String name = TableName();
  FContext = Context != nullptr ? Context->AccessorSet() : nullptr;
  TVuvCatalog* catalog = FContext != nullptr ? FContext->Catalog() : nullptr;
  FRltnIdx = catalog != nullptr ? catalog->FindRltnIdx(name) : 0;
  // Valid relation indexes start at 1. A missing context or catalog also ends here, as table not
  // found.
  if (FRltnIdx < 1) throw EVuvEngine(engine::errTableNotFound, name);
  // The argument is replaced by a literal before the inherited Prepare runs, so the table name is
  // not looked up as a column. A later Prepare reads the same name back from the literal.
  FArgumentList.clear();
  AddArgument(TVuvExpression::CreateLiteral(name, ctWideString));
  TVuvFunction::Prepare(Context, Options, OuterReferenceCallback);
  FResultType = FResultDataType = integerType(false);
}

// The relation is fetched by its index at each call, so the result follows the table as records
// are added. The last id given is one below the next: a next id of 8 gives 7. The lower limit of 0
// covers a table that has given out none, and the widening to 64 bits comes before the
// subtraction.
void TSqlCurrentRecordIdFunction::DoCalculate(TVuvDataValue& CalcResult, TVuvRltnIdxSet&) {
  TVuvCatalog* catalog = FContext != nullptr ? FContext->Catalog() : nullptr;
  TVuvRelation* r = catalog != nullptr ? catalog->GetRelation(FRltnIdx) : nullptr;
  if (r == nullptr) throw EVuvEngine(engine::errTableNotFound, TableName());
  FResultType->SetInteger(CalcResult, std::max<std::int64_t>(std::int64_t(r->ReadNextRecordId()) - 1, 0));
}

String TSqlCurrentRecordIdFunction::SqlText() const {
  String text = ArgumentText(0, false);
  // Prepare has left a quoted literal as the argument; cutting the first and last character
  // removes the quotes, as the function takes the bare table name.
  if (text.size() >= 2) text = text.substr(1, text.size() - 2);
  return u"CURRENTRECORDID(" + text + u")";
}

String TSqlCurrentRecordIdFunction::EasyText() const { return u"CurrentRecordId(" + TableName() + u")"; }

// The accessor set is shared with the source, not copied, so the copy reads the same catalog and
// must not outlive it.
void TSqlCurrentRecordIdFunction::CreateCopy(const TVuvFunction& Source) {
  TSqlStdFunction::CreateCopy(Source);
  if (const auto* f = dynamic_cast<const TSqlCurrentRecordIdFunction*>(&Source)) {
    FContext = f->FContext;
    FRltnIdx = f->FRltnIdx;
  }
}

std::unique_ptr<TVuvFunction> TSqlCurrentRecordIdFunction::Clone() const {
  auto f = std::make_unique<TSqlCurrentRecordIdFunction>();
  f->CreateCopy(*this);
  return f;
}

// ======================================================================================
// CASE
// ======================================================================================

TVuvSqlCaseOperation::TVuvSqlCaseOperation() = default;
TVuvSqlCaseOperation::~TVuvSqlCaseOperation() = default;

// Conditions and results pair up by position: result i belongs to condition i. They must therefore
// be added in the same order, and an ELSE comes last, since it is read from the end of the THEN
// list.
void TVuvSqlCaseOperation::AddWhenCondition(std::unique_ptr<TVuvSearchCondition> Condition) {
  FWhenConditions.push_back(std::move(Condition));
}

void TVuvSqlCaseOperation::AddThenExpression(std::unique_ptr<TVuvExpression> Expression) {
  FThenExpressions.push_back(std::move(Expression));
}

// Raises EListError for an index outside the list instead of returning null.
TVuvSearchCondition* TVuvSqlCaseOperation::GetWhenCondition(std::int32_t Index) const {
  if (Index < 0 || Index >= WhenCount()) throw EListError(u"List index out of bounds");
  return FWhenConditions[static_cast<std::size_t>(Index)].get();
}

TVuvExpression* TVuvSqlCaseOperation::GetThenExpression(std::int32_t Index) const {
  if (Index < 0 || Index >= ThenCount()) throw EListError(u"List index out of bounds");
  return FThenExpressions[static_cast<std::size_t>(Index)].get();
}

namespace {

// Finds an aggregation among the nodes it visits.
class AggregationFinder : public TVuvSyntaxNodeVisitor {
 public:
  bool PerformOperation(TObject* Node) override {
    if (const auto* f = dynamic_cast<const TVuvFunction*>(Node)) found = found || f->IsAggregation();
    return true;
  }
  bool found = false;
};

}  // namespace

// The results are asked first, as they can answer directly. The conditions have no such query in
// use here, so their trees are walked in search of an aggregating function.
bool TVuvSqlCaseOperation::IsAggregated() const {
  for (const auto& e : FThenExpressions)
    if (e->IsAggregated()) return true;
  // The walk changes nothing; it only needs the conditions' visiting entry.
  AggregationFinder finder;
  for (const auto& c : FWhenConditions) const_cast<TVuvSearchCondition&>(*c).TraverseDepthFirst(&finder);
  return finder.found;
}

// Joins the table lists of the THEN and ELSE results with commas. Results without tables leave no
// empty entry, and a table used by two results appears twice.
String TVuvSqlCaseOperation::InvolvedTables() const {
  String s;
  for (const auto& e : FThenExpressions) {
    const String t = e->InvolvedTables();
    if (t.empty()) continue;
    if (!s.empty()) s += u",";
    s += t;
  }
  return s;
}

// Finds one type that can hold every result: starting from the first result with a real type, it
// is widened step by step with each further one. Two results without a common type raise a
// mismatch error.
void TVuvSqlCaseOperation::Prepare(TTplContext* Context, TVuvPrepareOptions Options,
                                   const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  for (auto& c : FWhenConditions) c->Prepare(Context, Options, OuterReferenceCallback);
  for (auto& e : FThenExpressions) e->Prepare(Context, Options, OuterReferenceCallback);
  const TVuvDataType* type = nullptr;
  // Without an ELSE a row may match no condition, and the result is then null.
  bool nullable = !HasElse();
  for (auto& e : FThenExpressions) {
    const TVuvDataType* t = e->DataType();
    if (t == nullptr) throw ESqlCommand(engine::errUnknownColumnType, e->SqlText());
    // A plain NULL result says nothing about the type; it just makes the whole expression
    // nullable.
    if (t->ColumnType() == ctNull) {
      nullable = true;
      continue;
    }
    if (type == nullptr) {
      type = t;
      continue;
    }
    const TVuvDataType* super = TVuvDataType::GetSuperType(type, t);
    if (super == nullptr) throw ESqlCommand(engine::errTypeMismatch, type->SqlName() + u"->" + t->SqlName());
    type = super;
  }
  // Reached without a type when all results are NULL, or when there are none.
  if (type == nullptr) type = TVuvDataType::GetNullType(kLevel);
  else if (nullable) type = type->GetNullableType(true);
  FDataType = type;
}

// Tests the conditions in order and takes the first that is true; unknown counts as not true.
// Later conditions and the results not chosen are not evaluated, so errors in them do not show.
// When nothing matches, the ELSE applies, or null if there is none.
void TVuvSqlCaseOperation::DoCalculate(TVuvDataValue& CalcResult, TVuvRltnIdxSet& RltnIdxs) {
  TVuvExpression* chosen = HasElse() ? FThenExpressions.back().get() : nullptr;
  for (std::size_t i = 0; i < FWhenConditions.size(); ++i) {
    // Each condition fills a fresh set, which is then merged, so the caller learns the relations
    // of all conditions tested and not only of the one that matched.
    TVuvRltnIdxSet set{};
    TVuvTruthValue truth = tvUnknown;
    FWhenConditions[i]->EvaluateLogic(set, truth);
    UniteRltnIdxSets(RltnIdxs, set);
    if (truth == tvTrue) {
      chosen = FThenExpressions[i].get();
      break;
    }
  }
  if (chosen == nullptr) return FDataType->SetNull(CalcResult);
  chosen->CalculateResult(RltnIdxs);
  const TVuvDataType* t = chosen->DataType();
  // The chosen result may have a narrower type than the whole expression, so it is converted when
  // the column types differ and assigned otherwise.
  if (t->IsNull(chosen->ResultValue)) FDataType->SetNull(CalcResult);
  else if (t->ColumnType() == FDataType->ColumnType()) FDataType->Assign(CalcResult, chosen->ResultValue, t);
  else FDataType->ConvertFrom(CalcResult, chosen->ResultValue, t);
  // The sign in front of the CASE is applied last, when the value already has the type of the
  // expression.
  ApplySign(CalcResult);
}

String TVuvSqlCaseOperation::SqlText() const {
  String s = FSign == sfsMinus ? u"-" : FSign == sfsPlus ? u"+" : u"";
  s += u"CASE";
  for (std::size_t i = 0; i < FWhenConditions.size(); ++i) {
    s += u" WHEN " + FWhenConditions[i]->SqlText() + u" THEN ";
    if (i < FThenExpressions.size()) s += FThenExpressions[i]->SqlText();
  }
  if (HasElse()) s += u" ELSE " + FThenExpressions.back()->SqlText();
  return s + u" END";
}

// Turns the list of conditions into nested calls, each taking the next as its "otherwise" part.
// CASE WHEN a THEN 1 WHEN b THEN 2 ELSE 3 becomes Choice(Sel(a), 1, Choice(Sel(b), 2, 3)). The
// last loop closes one parenthesis for each condition, and a missing ELSE is written as NULL.
String TVuvSqlCaseOperation::EasyText() const {
  String s = FSign == sfsMinus ? u"-" : FSign == sfsPlus ? u"+" : u"";
  for (std::size_t i = 0; i < FWhenConditions.size(); ++i) {
    s += u"Choice(Sel(" + FWhenConditions[i]->EasyText() + u"), ";
    if (i < FThenExpressions.size()) s += FThenExpressions[i]->TplText();
    s += u", ";
  }
  s += HasElse() ? FThenExpressions.back()->TplText() : String(u"NULL");
  for (std::size_t i = 0; i < FWhenConditions.size(); ++i) s += u")";
  return s;
}

// The old lists are emptied first, so copying onto a used node does not mix branches. Both lists
// are cloned in order, which keeps conditions and results paired.
void TVuvSqlCaseOperation::CreateCopy(const TVuvFactor& Source) {
  TVuvFactor::CreateCopy(Source);
  if (const auto* c = dynamic_cast<const TVuvSqlCaseOperation*>(&Source)) {
    FWhenConditions.clear();
    FThenExpressions.clear();
    for (const auto& w : c->FWhenConditions) FWhenConditions.push_back(w->Clone());
    for (const auto& e : c->FThenExpressions) FThenExpressions.push_back(e->Clone());
  }
}

std::unique_ptr<TVuvFactor> TVuvSqlCaseOperation::Clone() const {
  auto c = std::make_unique<TVuvSqlCaseOperation>();
  c->CreateCopy(*this);
  return c;
}

// Visits this node before its children, then the conditions, then the results. What the visitor
// returns for this node does not stop the walk.
void TVuvSqlCaseOperation::TraverseDepthFirst(TVuvSyntaxNodeVisitor* Visitor) {
  Visitor->PerformOperation(this);
  for (auto& c : FWhenConditions) c->TraverseDepthFirst(Visitor);
  for (auto& e : FThenExpressions) e->TraverseDepthFirst(Visitor);
}

// Passes the replacement on to both lists, as an alias can occur in conditions and results alike;
// the node holds no table name of its own.
void TVuvSqlCaseOperation::ReplaceAlias(const String& Alias, const String& InternalName) {
  for (auto& c : FWhenConditions) c->ReplaceAlias(Alias, InternalName);
  for (auto& e : FThenExpressions) e->ReplaceAlias(Alias, InternalName);
}
