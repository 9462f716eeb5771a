#pragma once
// The small variant type in which the dataset framework passes values: field values,
// locate keys, lookup results and query parameters.
//
// A variant is unassigned (varEmpty), null (varNull), a whole number of a given width,
// a floating-point number, a currency amount (fixed point, four decimals), a date-time
// (days since 1899-12-30 as a double), a string (UTF-16; varOleStr and varString
// differ only in their type code), a Boolean, a byte array, or an array of variants
// (several locate keys or lookup results at once).

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/rtl/CodePages.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/RtlString.h"
#include "platform/rtl/SysUtils.h"

// Type codes of a variant.
enum TVarType : std::uint16_t {
  varEmpty = 0x0000,
  varNull = 0x0001,
  varSmallint = 0x0002,
  varInteger = 0x0003,
  varSingle = 0x0004,
  varDouble = 0x0005,
  varCurrency = 0x0006,
  varDate = 0x0007,
  varOleStr = 0x0008,
  varBoolean = 0x000B,
  varVariant = 0x000C,
  varShortInt = 0x0010,
  varByte = 0x0011,
  varWord = 0x0012,
  varLongWord = 0x0013,
  varInt64 = 0x0014,
  varString = 0x0100,
  varArray = 0x2000,
};

class Variant {
 public:
  // Unassigned.
  Variant() = default;
  Variant(int value) : FType(varInteger), FInt(value) {}
  Variant(std::int64_t value) : FType(varInt64), FInt(value) {}
  Variant(double value) : FType(varDouble), FDouble(value) {}
  Variant(bool value) : FType(varBoolean), FInt(value ? 1 : 0) {}
  Variant(const String& value) : FType(varOleStr), FString(value) {}
  Variant(String&& value) : FType(varOleStr), FString(std::move(value)) {}
  Variant(const char16_t* value) : FType(varOleStr), FString(value) {}
  // A byte array (varArray | varByte).
  Variant(std::vector<std::uint8_t> bytes) : FType(varArray | varByte), FBytes(std::move(bytes)) {}
  // An array of variants (varArray | varVariant).
  Variant(std::vector<Variant> items) : FType(varArray | varVariant), FItems(std::move(items)) {}

  static Variant Null();
  // A whole number stored with the given type code (varSmallint, varShortInt, varByte,
  // varWord, varLongWord, varInteger or varInt64).
  static Variant OfInteger(std::int64_t value, TVarType type);
  static Variant OfSingle(float value);
  static Variant OfCurrency(double value);
  // A currency amount given in ten-thousandths.
  static Variant OfCurrencyUnits(std::int64_t units);
  static Variant OfDate(double dateTime);
  // A string with the type code varString (the text is the same as for varOleStr).
  static Variant OfString(const String& value);

  std::uint16_t VarType() const { return FType; }
  bool IsEmpty() const { return FType == varEmpty; }
  bool IsNull() const { return FType == varNull; }
  bool IsArray() const { return (FType & varArray) != 0; }
  bool IsByteArray() const { return FType == (varArray | varByte); }
  bool IsOrdinal() const;  // a whole number or a Boolean
  bool IsFloat() const;    // single, double or currency
  bool IsNumeric() const;  // ordinal but not Boolean, or float
  bool IsStr() const { return FType == varOleStr || FType == varString; }

  // Conversions; each raises EConvertError ("Could not convert variant of type (%s) into
  // type (%s)") for a value that has no such reading. Null and unassigned convert to
  // 0, false and an empty text only where noted.
  std::int32_t AsInteger() const;    // null raises
  std::int64_t AsInt64() const;      // null raises
  double AsDouble() const;           // null raises
  std::int64_t AsCurrencyUnits() const;
  bool AsBoolean() const;            // null raises; texts "True"/"False" (any case) and numbers
  double AsDateTime() const;         // null raises
  String AsString() const;           // null and unassigned give an empty text
  std::vector<std::uint8_t> AsBytes() const;  // a byte array; a string gives its UTF-16LE bytes

  // Elements of a variant array (a byte array answers its bytes as varByte variants).
  int ArrayLength() const;
  Variant Element(int index) const;
  const std::vector<Variant>& Items() const { return FItems; }
  const std::vector<std::uint8_t>& Bytes() const { return FBytes; }

  // Equality of values: numbers compare by value across widths, strings exactly,
  // null equals null, arrays element by element.
  friend bool operator==(const Variant& a, const Variant& b);
  friend bool operator!=(const Variant& a, const Variant& b) { return !(a == b); }

 private:
  std::uint16_t FType = varEmpty;
  std::int64_t FInt = 0;  // whole numbers, Booleans (0/1) and currency units
  double FDouble = 0;     // single, double and date
  String FString;
  std::vector<std::uint8_t> FBytes;
  std::vector<Variant> FItems;
};

// The name of a variant type code, as conversion errors show it ("Integer", "OleStr").
String VarTypeAsText(std::uint16_t type);

inline bool VarIsNull(const Variant& v) { return v.IsNull(); }
inline bool VarIsEmpty(const Variant& v) { return v.IsEmpty(); }
inline bool VarIsArray(const Variant& v) { return v.IsArray(); }
// Null and unassigned give an empty text.
inline String VarToStr(const Variant& v) { return v.AsString(); }
// A variant array of the given values.
Variant VarArrayOf(std::initializer_list<Variant> values);

namespace db {

// The text of a currency amount given in ten-thousandths (locale decimal separator,
// no trailing zeros: "12,5").
String currToStr(std::int64_t units);

// The platform's time stamp: a day number counted from 0001-01-01 as day 1 and the
// milliseconds of the day. Date fields keep the day number, time fields the
// milliseconds, date-time fields the milliseconds of both together.
struct TimeStamp {
  std::int32_t Time;  // milliseconds since midnight
  std::int32_t Date;  // day number; 1899-12-30 is DateDelta (693594)
};
TimeStamp dateTimeToTimeStamp(double dateTime);
double timeStampToDateTime(const TimeStamp& stamp);
double timeStampToMSecs(const TimeStamp& stamp);
TimeStamp mSecsToTimeStamp(double msecs);

}  // namespace db
