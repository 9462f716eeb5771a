/*
 * Stores, reads, compares, converts and calculates the engine's column values: integers, floats,
 * enumerations, GUIDs, dates and times, single characters and binary data. A type object holds the
 * layout (size, null byte, level), and its const methods work on a TVuvDataValue handed to them,
 * which holds its bytes itself or refers to bytes elsewhere. Setters claim the value and then
 * write data and null mark; the number, date and GUID getters do not test for null, so callers ask
 * IsNull first. Pairs of types that a conversion method does not handle go on to the base class.
 * For arithmetic, GetResultDataTypeWith picks the result type and CalculateWith then writes a
 * value of that type. Fixed-size values are copied as whole records, while a binary value owns a
 * heap block that DoneValue frees.
 */
#include "engine/storage/VuvValues.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvRecordCodec.h"
#include "engine/storage/VuvStringTypes.h"
#include "engine/storage/VuvValueErrors.h"
#include "engine/storage/ZazMemory.h"
#include "engine/storage/ZazUtils.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/SysUtils.h"

namespace {

[[noreturn]] void raiseText(const char16_t* text) { throw Exception(text); }

// Takes 128 bits so that range errors can show the exact result of an Int64 calculation that
// overflowed. Digits come out lowest first and are then read backwards: -120 fills the buffer with
// 0, 2, 1 and gives "-120".
String decimalText(__int128 v) {
  bool neg = v < 0;
  // The magnitude is formed in unsigned arithmetic, because the most negative 128-bit number has
  // no positive counterpart in the signed type.
  unsigned __int128 u = neg ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v)
                            : static_cast<unsigned __int128>(v);
  // A 128-bit magnitude has at most 39 decimal digits, so 48 places suffice.
  char16_t buf[48];
  int n = 0;
  // The loop body runs at least once, which is what gives "0" for zero.
  do {
    buf[n++] = static_cast<char16_t>(u'0' + static_cast<int>(u % 10));
    u /= 10;
  } while (u != 0);
  String out;
  if (neg) out.push_back(u'-');
  while (n > 0) out.push_back(buf[--n]);
  return out;
}

String decimalText(int64_t v) { return decimalText(static_cast<__int128>(v)); }

// Floating-point texts in the invariant format: "." as decimal point, up to 15 significant
// digits, the shortest form.
String floatText(double v) {
  // NaN and the infinities are named here, before printf formatting, whose spelling of them
  // differs between platforms.
  if (std::isnan(v)) return u"NAN";
  if (std::isinf(v)) return v < 0 ? u"-INF" : u"INF";
  char buf[64];
  // 15 significant digits are what a double keeps for any decimal text; the G format also drops
  // trailing zeros, so 2.50 becomes "2.5".
  std::snprintf(buf, sizeof buf, "%.15G", v);
  String out;
  // "1E+16" -> "1E16", "1.5E-07" -> "1.5E-7"
  for (const char* p = buf; *p != 0; ++p) {
    if (*p == 'E') {
      out.push_back(u'E');
      ++p;
      if (*p == '-') out.push_back(u'-');
      // A plus sign is dropped and a minus has already been copied. The loop after this skips
      // leading zeros of the exponent but stops at its last digit, so "E+05" becomes "E5" and an
      // exponent of zeros would keep one.
      if (*p == '+' || *p == '-') ++p;
      while (*p == '0' && p[1] != 0) ++p;
      for (; *p != 0; ++p) out.push_back(static_cast<char16_t>(*p));
      break;
    }
    out.push_back(static_cast<char16_t>(*p));
  }
  return out;
}

// Writes the 38-character form that parseGuid reads: braces, upper-case hexadecimal digits and
// four dashes. D1 to D3 are printed as numbers, high digits first, and the eight bytes of D4 in
// their stored order.
String guidText(const TGUID& g) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.D1, g.D2,
                g.D3, g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
  String out;
  for (const char* p = buf; *p != 0; ++p) out.push_back(static_cast<char16_t>(*p));
  return out;
}

// Reads the braced form with digits of either case. The result is written only after the whole
// text has passed, so g keeps its former contents when false is returned.
bool parseGuid(const String& text, TGUID& g) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (text.size() != 38 || text[0] != u'{' || text[37] != u'}') return false;
  uint8_t bytes[16];
  int n = 0;
  auto hex = [](char16_t c) -> int {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  };
  for (size_t i = 1; i < 37;) {
    // The dashes stand at 9, 14, 19 and 24. The groups between them have an even number of digits,
    // so the pair read below does not straddle a dash, and the last pair is 35 and 36, just before
    // the closing brace. That makes 32 digits for the 16 bytes.
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (text[i] != u'-') return false;
      ++i;
      continue;
    }
    int h = hex(text[i]), l = hex(text[i + 1]);
    if (h < 0 || l < 0) return false;
    bytes[n++] = static_cast<uint8_t>(h * 16 + l);
    i += 2;
  }
  // The bytes are joined by shifting, high byte first, so the numbers come out the same on a
  // machine of either byte order. D4 is a plain byte array and is copied as it stands.
  g.D1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) |
         bytes[3];
  g.D2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  g.D3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  std::memcpy(g.D4, bytes + 8, 8);
  return true;
}

// A decimal Int64 as the platform parses integers: optional blanks and sign, then digits.
int64_t parseInt64(const String& text) {
  auto fail = [&]() -> int64_t {
    throw EConvertError(u"'" + text + u"' is not a valid integer value");
  };
  size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  bool neg = false;
  // At most one sign is taken. The index moves past "+" as well as "-", but only "-" sets neg.
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) neg = text[i++] == u'-';
  // A text of blanks, or of a sign alone, has no digit and is refused here.
  if (i >= text.size()) return fail();
  unsigned __int128 v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return fail();
    v = v * 10 + static_cast<unsigned>(text[i] - u'0');
    // The limit is tested after each digit, so the 128-bit v stays far from overflowing however
    // long the text is. One more than the largest Int64 is let through at this point, since
    // 9223372036854775808 is a valid magnitude behind a minus sign.
    if (v > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()) + 1) return fail();
  }
  // Without the minus sign that extra magnitude is refused after all.
  if (!neg && v > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max())) return fail();
  // The negation runs in 128 bits, because 9223372036854775808 does not fit a positive Int64 while
  // its negative does.
  return neg ? static_cast<int64_t>(static_cast<__int128>(0) - static_cast<__int128>(v))
             : static_cast<int64_t>(v);
}

// Trims blanks at both ends and admits only digits, ".", signs and "e" or "E" before calling
// strtod. That keeps out forms strtod would take by itself, such as hexadecimal numbers, "inf" and
// "nan". The error quotes the text as it was given, blanks included.
double parseInvariantFloat(const String& text) {
  std::string ascii;
  size_t b = 0, e = text.size();
  while (b < e && text[b] == u' ') ++b;
  while (e > b && text[e - 1] == u' ') --e;
  bool digits = false;
  for (size_t i = b; i < e; ++i) {
    char16_t c = text[i];
    bool ok = (c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'+' || c == u'e' ||
              c == u'E';
    // A foreign character drops what was collected, and b beyond e ends the loop. With digits
    // false the text then fails the test below.
    if (!ok) ascii.clear(), digits = false, b = e + 1;
    if (b > e) break;
    if (c >= u'0' && c <= u'9') digits = true;
    ascii.push_back(static_cast<char>(c));
  }
  char* end = nullptr;
  double v = digits ? std::strtod(ascii.c_str(), &end) : 0.0;
  // The end pointer must have reached the terminator, which refuses texts that strtod reads only
  // in part, such as "1-2". A number too large for a double, such as "1E999", comes back as
  // infinity and is refused too.
  if (!digits || end == nullptr || *end != 0 || std::isnan(v) || std::isinf(v))
    throw EConvertError(u"Invalid double: \"" + text + u"\"");
  return v;
}

// The shared helpers of the fixed-size families: copying, references.
void copyFixed(const TVuvDataValue& value, TVuvDataValue& other) { other = value; }

// Turns the value into a reference: the bit in the column type tells readers to follow DataPtr
// instead of using the value's own bytes. Nothing held before is released and ref is not copied,
// so the memory behind it must outlive the value.
void referTo(TVuvDataValue& value, int16_t code, void* ref) {
  value.ColumnType = static_cast<int16_t>(static_cast<uint16_t>(code) | VuvReferenceBit);
  value.Data.DataPtr = ref;
}

// Where other is itself a reference, its target is returned, so references do not form chains.
// Otherwise the pointer leads into the other record, which must then stay alive and in place as
// long as the new reference is used.
void* storedStart(const TVuvDataValue& other) {
  return IsReferenceValue(other) ? other.Data.DataPtr
                                 : const_cast<uint8_t*>(other.Data.Bytes);  // the other's own bytes
}

// From level 6 the null byte stands in front of the data, below that behind it. A nullable 4-byte
// integer takes 5 bytes: at level 6 the null byte is byte 0 and the number starts at 1, at level 4
// the number starts at 0 and the null byte is byte 4.
inline int32_t valueOffsetOf(bool hasNullByte, int16_t level) {
  return (hasNullByte && level >= 6) ? 1 : 0;
}

// The counterpart of valueOffsetOf. The data size includes the null byte, so the result means
// something only for a layout that has one.
inline int32_t nullOffsetOf(int32_t dataSize, int16_t level) {
  return level >= 6 ? 0 : dataSize - 1;
}

// Rounds a double to an Int64, halves to even; a value that no Int64 holds (NaN and the
// infinities included) raises engine error 81 against the target type's range.
int64_t roundToInt64(double x, const TVuvDataType* target) {
  // nearbyint follows the current rounding mode, which by default takes halves to the even
  // neighbour: 2.5 gives 2 and 3.5 gives 4.
  double r = std::nearbyint(x);
  // The upper bound is 2^63, one more than the largest Int64, and is therefore excluded, while
  // -2^63 is itself an Int64 and is allowed. The condition is written as a negated "within"
  // because comparisons with NaN are false, so NaN ends up among the refused values.
  if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) {
    // An integer target reports its own limits. For other targets, such as a date, the Int64
    // limits are reported under the target's name.
    if (auto* it = dynamic_cast<const TVuvIntegerType*>(target)) it->RaiseRange(floatText(x));
    storage::raiseEngine(engine::errValueExceedsRange,
                         {floatText(x), target->SqlName(), u"-9223372036854775808", u"9223372036854775807"});
  }
  return static_cast<int64_t>(r);
}

// The nullable variant of a super type when either of the two types is nullable.
const TVuvDataType* superNullable(const TVuvDataType* chosen, const TVuvDataType* a,
                                  const TVuvDataType* b) {
  return chosen->GetNullableType(a->Nullable() || b->Nullable());
}

// Picks the operand type that the other one reaches without a cast and makes it nullable if either
// is. Two types that convert into each other both ways give the second one. Null means there is no
// common type.
const TVuvDataType* numericSuperType(const TVuvDataType* self, const TVuvDataType* other) {
  if (!other->IsNumericKind()) return nullptr;
  // The wider of the two: the type the other converts into without a cast.
  if (TVuvDataType::CanConvert(self, other, false)) return superNullable(other, self, other);
  if (TVuvDataType::CanConvert(other, self, false)) return superNullable(self, self, other);
  return nullptr;
}

// The first and last real dates, 0001-01-01 and 9999-12-31, packed. The engine's day numbers
// count from year 0, whose days no date holds (day 0 is the empty date).
constexpr int32_t MinPackedDate = (1 << 9) | (1 << 5) | 1;
// The day takes the low 5 bits, the month the next 4 and the year the rest. So 0001-01-01 is 512 +
// 32 + 1 = 545, and 9999-12-31 is 5119488 + 384 + 31 = 5119903.
constexpr int32_t MaxPackedDate = (9999 << 9) | (12 << 5) | 31;

}  // namespace

// ======================================================================================
// Integer types
// ======================================================================================

TVuvIntegerType::TVuvIntegerType(int16_t columnType, bool nullable, int16_t level)
    : TVuvNumericType(columnType, nullable, level) {
  // The column type fixes the width and the limits that SetInteger enforces. RecordId and Link
  // take 4 bytes but have no negative values; column types not listed are treated as 8-byte
  // integers with the full Int64 range.
  switch (columnType) {
    case 2: FWidth = 2; FMin = -32768; FMax = 32767; break;
    case 4: FWidth = 1; FMin = 0; FMax = 255; break;
    case 5: FWidth = 1; FMin = 0; FMax = 1; break;
    case 9: FWidth = 4; FMin = 0; FMax = 2147483647; break;
    case 10: FWidth = 4; FMin = 0; FMax = 2147483647; break;
    case 16: FWidth = 4; FMin = -2147483648LL; FMax = 2147483647; break;
    default:
      FWidth = 8;
      FMin = std::numeric_limits<int64_t>::min();
      FMax = std::numeric_limits<int64_t>::max();
      break;
  }
  // Being nullable is not enough for a null byte: the column type and level decide as well, since
  // RecordId and Link mark null by the number 0. FDataSize counts the null byte, and the offset
  // helpers rely on that.
  const bool hasNullByte = nullable && ColumnTypeHasNullByte(columnType, level);
  SetLayout(FWidth + (hasNullByte ? 1 : 0), hasNullByte);
  FValueOffset = valueOffsetOf(hasNullByte, level);
}

const TVuvDataType* TVuvIntegerType::GetVariant(bool nullable, int16_t level) const {
  return GetDataType(FColumnType, nullable, level);
}

String TVuvIntegerType::SqlName() const {
  switch (FColumnType) {
    case 2: return u"SmallInt";
    case 4: return u"Byte";
    case 5: return u"Boolean";
    case 9: return u"RecordId";
    case 10: return u"Link";
    case 16: return u"Integer";
    default: return u"BigInt";
  }
}

// Arguments go in the order value, type name, lowest, highest: 300 for a Byte reports "300",
// "Byte", "0" and "255". The value comes as text because it may lie outside Int64.
void TVuvIntegerType::RaiseRange(const String& valueText) const {
  storage::raiseEngine(engine::errValueExceedsRange, {valueText, SqlName(), decimalText(FMin), decimalText(FMax)});
}

// A strict ranking: Boolean, Byte, SmallInt, Integer, BigInt. RecordId and Link rank beside
// Integer, and none of these three is bigger than another. No two types may each be bigger than
// the other, or GetResultDataTypeWith would hand the question back and forth without end.
bool TVuvIntegerType::IsBigger(const TVuvIntegerType* integerType) const {
  const int16_t o = integerType->ColumnType();
  switch (FColumnType) {
    case 2: return o == 4 || o == 5;
    case 4: return o == 5;
    case 9:
    case 10:
    case 16: return o == 2 || o == 4 || o == 5;
    case 20: return o == 2 || o == 4 || o == 5 || o == 16;
    default: return false;
  }
}

void TVuvIntegerType::GetDefault(TVuvDataValue& value) const { SetInteger(value, 0); }
void TVuvIntegerType::GetMaximum(TVuvDataValue& value) const { SetInteger(value, FMax); }
// From level 4 the lowest value of a nullable type is null. RecordId takes its lowest number
// instead, which is 0 and thus reads as null anyway when the type is nullable.
void TVuvIntegerType::GetMinimum(TVuvDataValue& value) const {
  if (FNullable && FLevel >= 4 && FColumnType != ctRecordId) SetNull(value);
  else SetInteger(value, FMin);
}

// The whole record is copied, so a copied reference still points at the same bytes and does not
// become independent of them.
void TVuvIntegerType::CopyTo(const TVuvDataValue& value, TVuvDataValue& other) const {
  copyFixed(value, other);
}
void TVuvIntegerType::SetReference(TVuvDataValue& value, void* ref) const {
  referTo(value, FColumnType, ref);
}
// The type of the other value is not consulted: its bytes are read with this type's layout from
// then on, so both must be laid out alike.
void TVuvIntegerType::SetReference(TVuvDataValue& value, const TVuvDataValue& other,
                                   const TVuvDataType*) const {
  referTo(value, FColumnType, storedStart(other));
}

// An empty source empties the target, which is a different state from null. Null goes to SetNull
// and raises if this type is not nullable, whereas ConvertFrom leaves that case to
// SetNullOrDefault.
void TVuvIntegerType::Assign(TVuvDataValue& value, const TVuvDataValue& other,
                             const TVuvDataType* otherType) const {
  if (IsEmpty(other)) return DoneValue(value);
  if (otherType->IsNull(other)) return SetNull(value);
  SetInteger(value, otherType->GetInteger(other));
}

bool TVuvIntegerType::IsNull(const TVuvDataValue& value) const {
  if (!FNullable) return false;
  // For these two the number 0 is the null mark, so a nullable Link that was set to 0 reads as
  // null.
  if (FColumnType == ctRecordId || FColumnType == ctLink) return GetInteger(value) == 0;
  if (!FHasNullByte) return false;
  return StoredBytes(value)[nullOffsetOf(FDataSize, FLevel)] == 0;
}

// Raises before the value is touched if the type does not accept null. Where a null byte exists
// only that byte is cleared and the old number stays behind it, so the data of a null value has no
// meaning.
void TVuvIntegerType::SetNull(TVuvDataValue& value) const {
  if (!FNullable) RaiseNotNullable();
  ClaimValue(value);
  uint8_t* bytes = StoredBytes(value);
  if (FColumnType == ctRecordId || FColumnType == ctLink) {
    ZazMemory::WriteInt32(bytes, 0, 0);
  } else if (FHasNullByte) {
    bytes[nullOffsetOf(FDataSize, FLevel)] = 0;
  }
}

// The range is tested before the value is claimed, so a refused number leaves the old contents in
// place. The narrowing casts below lose nothing because of this test.
void TVuvIntegerType::SetInteger(TVuvDataValue& value, int64_t v) const {
  if (v < FMin || v > FMax) RaiseRange(decimalText(v));
  ClaimValue(value);
  uint8_t* bytes = StoredBytes(value);
  switch (FWidth) {
    case 1: ZazMemory::WriteUInt8(bytes, FValueOffset, static_cast<uint8_t>(v)); break;
    case 2: ZazMemory::WriteInt16(bytes, FValueOffset, static_cast<int16_t>(v)); break;
    case 4: ZazMemory::WriteInt32(bytes, FValueOffset, static_cast<int32_t>(v)); break;
    default: ZazMemory::WriteInt64(bytes, FValueOffset, v); break;
  }
  // Any number stored marks the value as not null, also when it was null before.
  if (FHasNullByte) bytes[nullOffsetOf(FDataSize, FLevel)] = 1;
}

// Does not look at the null mark: for a null value the result is whatever the data bytes still
// hold. Single bytes are read unsigned, which gives Byte its range of 0 to 255.
int64_t TVuvIntegerType::GetInteger(const TVuvDataValue& value) const {
  const uint8_t* bytes = StoredBytes(value);
  switch (FWidth) {
    case 1: return ZazMemory::ReadUInt8(bytes, FValueOffset);
    case 2: return ZazMemory::ReadInt16(bytes, FValueOffset);
    case 4: return ZazMemory::ReadInt32(bytes, FValueOffset);
    default: return ZazMemory::ReadInt64(bytes, FValueOffset);
  }
}

double TVuvIntegerType::GetDouble(const TVuvDataValue& value) const {
  return static_cast<double>(GetInteger(value));
}

bool TVuvIntegerType::CanCompareTo(const TVuvDataType* otherType) const {
  return otherType->IsIntegerKind();
}

// Null on either side gives VuvCmpNull instead of an order, even if both are null. Both numbers
// are widened to Int64 first, so integer types of different width compare by value.
int TVuvIntegerType::CompareTo(const TVuvDataValue& value, const TVuvDataValue& other,
                               const TVuvDataType* otherType, TStrCmpOptions) const {
  if (IsNull(value) || otherType->IsNull(other)) return VuvCmpNull;
  const int64_t a = GetInteger(value), b = otherType->GetInteger(other);
  return a < b ? VuvCmpLess : (a == b ? VuvCmpEqual : VuvCmpGreater);
}

// Column type -1 is accepted everywhere because ConvertFrom turns it into null or the default.
// Without a cast an integer type takes only those whose range is seen as fitting, with RecordId,
// Link and Integer exchangeable among themselves. With a cast all integer types are allowed, and
// the actual number is still tested when it is stored.
bool TVuvIntegerType::CanConvertFrom(const TVuvDataType* otherType, bool explicitly) const {
  const int16_t o = otherType->ColumnType();
  if (o == -1) return true;
  if (!otherType->IsIntegerKind()) return TVuvDataType::CanConvertFrom(otherType, explicitly);
  if (explicitly) return true;
  switch (FColumnType) {
    case 5: return o == 5;
    case 4: return o == 4 || o == 5;
    case 2: return o == 2 || o == 4 || o == 5;
    case 9:
    case 10:
    case 16: return o != 20;
    default: return true;
  }
}

// For two integer types the target answers, so the widening rules are kept in one place,
// CanConvertFrom.
bool TVuvIntegerType::CanConvertTo(const TVuvDataType* otherType, bool explicitly) const {
  if (otherType->IsIntegerKind()) return otherType->CanConvertFrom(this, explicitly);
  return TVuvDataType::CanConvertTo(otherType, explicitly);
}

// Floats are rounded, integers taken as they are, and other sources such as strings go to the base
// class.
void TVuvIntegerType::ConvertFrom(TVuvDataValue& value, const TVuvDataValue& other,
                                  const TVuvDataType* otherType) const {
  if (otherType->ColumnType() == -1 || otherType->IsNull(other)) return SetNullOrDefault(value);
  int64_t v;
  if (otherType->ColumnType() == ctFloat) v = roundToInt64(otherType->GetDouble(other), this);
  else if (otherType->IsIntegerKind()) v = otherType->GetInteger(other);
  else return TVuvDataType::ConvertFrom(value, other, otherType);
  // Comes before the range check, so any non-zero number becomes True instead of an error: 7 gives
  // 1. Floats have been rounded by then, so 0.4 gives 0.
  if (FColumnType == ctBoolean && v != 0) v = 1;
  // A value outside this type's range is refused (engine error 81), never cut to its width.
  SetInteger(value, v);
}

// An empty text means null and raises for a type that is not nullable. Boolean takes only the two
// words, compared by the collation; a text such as "1" is answered with a range error from False
// to True.
void TVuvIntegerType::ConvertFromString(TVuvDataValue& value, const String& text) const {
  if (text.empty()) return SetNull(value);
  if (FColumnType == ctBoolean) {
    if (CollateCompareText(text, u"True") == 0) return SetInteger(value, 1);
    if (CollateCompareText(text, u"False") == 0) return SetInteger(value, 0);
    storage::raiseEngine(engine::errValueExceedsRange, {text, u"Boolean", u"False", u"True"});
  }
  SetInteger(value, parseInt64(text));
}

// Null becomes the empty text, which ConvertFromString turns back into null.
void TVuvIntegerType::ConvertToString(const TVuvDataValue& value, String& text) const {
  if (IsNull(value)) {
    text.clear();
  } else if (FColumnType == ctBoolean) {
    text = GetInteger(value) != 0 ? u"True" : u"False";
  } else {
    text = decimalText(GetInteger(value));
  }
}

// For a float target the integer is handed over as it is and the float type widens it. Between
// integer types the target's ConvertFrom does the work, including its range check.
void TVuvIntegerType::ConvertTo(const TVuvDataValue& value, TVuvDataValue& other,
                                const TVuvDataType* otherType) const {
  if (otherType->ColumnType() == ctFloat) {
    if (IsNull(value)) return otherType->SetNullOrDefault(other);
    return otherType->SetInteger(other, GetInteger(value));
  }
  if (otherType->IsIntegerKind()) return otherType->ConvertFrom(other, value, this);
  TVuvDataType::ConvertTo(value, other, otherType);
}

const TVuvDataType* TVuvIntegerType::GetSuperType(const TVuvDataType* otherType) const {
  return numericSuperType(this, otherType);
}

const TVuvDataType* TVuvIntegerType::GetResultDataType(TVuvDataUnaryOperator op) const {
  if (op != duoMinus) return nullptr;
  // The negative of a Byte lies between -255 and 0, which needs SmallInt. The other integer types
  // keep their own type, and CalculateWith refuses the one number at the edge, such as 32768 from
  // a SmallInt of -32768.
  if (FColumnType == ctByte) return GetDataType(2, FNullable, FLevel);
  return this;
}

// Finds a type wide enough for the result before anything is calculated. The answer is nullable if
// either operand is, which CalculateWith needs in order to store null. Null is returned for
// operands that are not integers and for operators without a result type, such as adding two
// Booleans.
const TVuvDataType* TVuvIntegerType::GetResultDataTypeWith(TVuvDataBinaryOperator op,
                                                           const TVuvDataType* dataType1,
                                                           const TVuvDataType* dataType2) const {
  if (!dataType1->IsIntegerKind() || !dataType2->IsIntegerKind()) return nullptr;
  const TVuvDataType* other = dataType1 == this ? dataType2 : dataType1;
  auto* otherInt = static_cast<const TVuvIntegerType*>(other);
  // The bigger operand's type decides. The call goes over at most once, because for the bigger
  // type the other operand is not bigger again.
  if (otherInt->IsBigger(this)) return other->GetResultDataTypeWith(op, dataType1, dataType2);
  const bool nullable = dataType1->Nullable() || dataType2->Nullable();
  int16_t code = -1;
  switch (op) {
    case dboPlus:
    case dboMinus:
      // Sums and differences go one step wider: two Bytes lie between -255 and 510 and fit
      // SmallInt, two SmallInts need Integer, and the 4-byte types go to BigInt. BigInt has
      // nothing wider, so its overflow is caught during the calculation.
      switch (FColumnType) {
        case 2: code = 16; break;
        case 4: code = 2; break;
        case 9: case 10: case 16: case 20: code = 20; break;
        default: break;
      }
      break;
    case dboMultiply:
      // Products need more room than sums: 255 * 255 = 65025 is already too much for SmallInt, so
      // Byte goes straight to Integer. The largest SmallInt product, 32768 * 32768 = 1073741824,
      // still fits there.
      switch (FColumnType) {
        case 2: case 4: code = 16; break;
        case 9: case 10: case 16: case 20: code = 20; break;
        default: break;
      }
      break;
    case dboDivide:
      return GetFloatType(3, nullable, 0, FLevel);
    case dboDiv:
    case dboMod:
    case dboAnd:
    case dboOr:
      // These results do not outgrow the operands, so the type stays. RecordId and Link turn into
      // Integer, since a calculated number is no longer a record's identity.
      code = (FColumnType == ctRecordId || FColumnType == ctLink || FColumnType == ctInteger) ? int16_t(16)
                                                                            : FColumnType;
      break;
  }
  return code < 0 ? nullptr : GetDataType(code, nullable, FLevel);
}

// Reads both operands through their own types as Int64, calculates, and lets the result type store
// the outcome. There are two range checks: overflow of Int64 itself is caught at the operator, and
// the narrower range of the result type by SetInteger at the end.
void TVuvIntegerType::CalculateWith(TVuvDataBinaryOperator op, const TVuvDataValue& value1,
                                    const TVuvDataValue& value2, TVuvDataValue& result,
                                    const TVuvDataType* dataType1, const TVuvDataType* dataType2,
                                    const TVuvDataType* resultType) const {
  if (dataType1->IsNull(value1) || dataType2->IsNull(value2)) return resultType->SetNull(result);
  const int64_t a = dataType1->GetInteger(value1), b = dataType2->GetInteger(value2);
  // Gets the result worked out again in 128 bits, since r holds only the wrapped number after an
  // overflow and would make the message misleading.
  auto overflow = [&](__int128 exact) {
    if (auto* it = dynamic_cast<const TVuvIntegerType*>(resultType)) it->RaiseRange(decimalText(exact));
    storage::raiseEngine(engine::errValueExceedsRange,
                         {decimalText(exact), resultType->SqlName(), u"-9223372036854775808", u"9223372036854775807"});
  };
  int64_t r = 0;
  switch (op) {
    case dboPlus:
      if (__builtin_add_overflow(a, b, &r)) overflow(static_cast<__int128>(a) + b);
      break;
    case dboMinus:
      if (__builtin_sub_overflow(a, b, &r)) overflow(static_cast<__int128>(a) - b);
      break;
    case dboMultiply:
      if (__builtin_mul_overflow(a, b, &r)) overflow(static_cast<__int128>(a) * b);
      break;
    // The only operator here with a fractional result: 7 and 2 give 3.5 through SetDouble. A zero
    // divisor is an engine error in this case, while div and mod raise EDivByZero, so handlers
    // must expect both.
    case dboDivide:
      if (b == 0) storage::raiseEngine(engine::errDivisionByZero, {});
      return resultType->SetDouble(result, static_cast<double>(a) / static_cast<double>(b));
    case dboDiv:
      if (b == 0) throw EDivByZero(u"Division by zero");
      // The lowest Int64 divided by -1 is one more than the largest. C++ leaves that division
      // undefined, so it must be caught before it runs.
      if (a == std::numeric_limits<int64_t>::min() && b == -1) overflow(-static_cast<__int128>(a));
      // Division cuts toward zero: -7 div 2 is -3, and the matching mod is -1, with the sign of
      // the dividend.
      r = a / b;
      break;
    case dboMod:
      if (b == 0) throw EDivByZero(u"Division by zero");
      // The remainder by -1 is 0 for any number. Taking it without dividing avoids the same
      // undefined case for the lowest Int64.
      r = b == -1 ? 0 : a % b;
      break;
    case dboAnd: r = a & b; break;
    case dboOr: r = a | b; break;
  }
  resultType->SetInteger(result, r);
}

// The result is stored by this object, with its range and null rule, while the argument is read
// through its own type. Negating a Byte therefore has to run on the SmallInt type that
// GetResultDataType names.
void TVuvIntegerType::CalculateWith(TVuvDataUnaryOperator op, TVuvDataValue& result,
                                    const TVuvDataValue& argument,
                                    const TVuvDataType* argumentType) const {
  if (argumentType->IsNull(argument)) return SetNull(result);
  const int64_t a = argumentType->GetInteger(argument);
  switch (op) {
    case duoMinus:
      // The lowest Int64 has no positive counterpart, and negating it would be undefined, so the
      // range error is raised first with the exact number.
      if (a == std::numeric_limits<int64_t>::min()) RaiseRange(decimalText(-static_cast<__int128>(a)));
      return SetInteger(result, -a);
    case duoNot:
      // Not is bitwise: 5 gives -6. The outcome then has to pass the range check of this type.
      return SetInteger(result, ~a);
    case duoInc:
      if (a == std::numeric_limits<int64_t>::max()) RaiseRange(decimalText(static_cast<__int128>(a) + 1));
      return SetInteger(result, a + 1);
    default:
      raiseText(u"Cannot perform the operation on this data type.");
  }
}

// ======================================================================================
// Float type
// ======================================================================================

TVuvFloatType::TVuvFloatType(int16_t columnType, bool nullable, int16_t scale, int16_t level)
    : TVuvNumericType(columnType, nullable, level), FScale(scale) {
  // Eight bytes for the double and, where column type and level call for it, one for the null
  // mark.
  const bool hasNullByte = nullable && ColumnTypeHasNullByte(columnType, level);
  SetLayout(8 + (hasNullByte ? 1 : 0), hasNullByte);
  FValueOffset = valueOffsetOf(hasNullByte, level);
}

const TVuvDataType* TVuvFloatType::GetVariant(bool nullable, int16_t level) const {
  return GetFloatType(FColumnType, nullable, FScale, level);
}

void TVuvFloatType::GetDefault(TVuvDataValue& value) const { SetDouble(value, 0.0); }
// Plus and minus 1E16 serve as the ends of the range for callers that need a highest or lowest
// value. They are not enforced: SetDouble stores larger numbers as well.
void TVuvFloatType::GetMaximum(TVuvDataValue& value) const { SetDouble(value, 1E16); }
void TVuvFloatType::GetMinimum(TVuvDataValue& value) const {
  if (FNullable && FLevel >= 4) SetNull(value);
  else SetDouble(value, -1E16);
}
void TVuvFloatType::CopyTo(const TVuvDataValue& value, TVuvDataValue& other) const {
  copyFixed(value, other);
}
void TVuvFloatType::SetReference(TVuvDataValue& value, void* ref) const {
  referTo(value, FColumnType, ref);
}
void TVuvFloatType::SetReference(TVuvDataValue& value, const TVuvDataValue& other,
                                 const TVuvDataType*) const {
  referTo(value, FColumnType, storedStart(other));
}
// The source is read with GetDouble, which integer types answer too, so an integer value can be
// assigned directly.
void TVuvFloatType::Assign(TVuvDataValue& value, const TVuvDataValue& other,
                           const TVuvDataType* otherType) const {
  if (IsEmpty(other)) return DoneValue(value);
  if (otherType->IsNull(other)) return SetNull(value);
  SetDouble(value, otherType->GetDouble(other));
}
bool TVuvFloatType::IsNull(const TVuvDataValue& value) const {
  return FHasNullByte && StoredBytes(value)[nullOffsetOf(FDataSize, FLevel)] == 0;
}
// Without a null byte nothing is written, and IsNull then answers false, because a float has no
// number set aside to mean null.
void TVuvFloatType::SetNull(TVuvDataValue& value) const {
  if (!FNullable) RaiseNotNullable();
  ClaimValue(value);
  if (FHasNullByte) StoredBytes(value)[nullOffsetOf(FDataSize, FLevel)] = 0;
}
void TVuvFloatType::SetInteger(TVuvDataValue& value, int64_t v) const {
  SetDouble(value, static_cast<double>(v));
}
void TVuvFloatType::SetDouble(TVuvDataValue& value, double v) const {
  ClaimValue(value);
  uint8_t* bytes = StoredBytes(value);
  ZazMemory::WriteDouble(bytes, FValueOffset, v);
  if (FHasNullByte) bytes[nullOffsetOf(FDataSize, FLevel)] = 1;
}
double TVuvFloatType::GetDouble(const TVuvDataValue& value) const {
  return ZazMemory::ReadDouble(StoredBytes(value), FValueOffset);
}

bool TVuvFloatType::CanCompareTo(const TVuvDataType* otherType) const {
  return otherType->ColumnType() == -1 || otherType->IsNumericKind();
}

// Equality within FPrecision is tested before the order. Two numbers that differ by less than the
// tolerance are therefore equal, although one is smaller, so "equal" need not carry over from one
// pair to the next.
int TVuvFloatType::CompareTo(const TVuvDataValue& value, const TVuvDataValue& other,
                             const TVuvDataType* otherType, TStrCmpOptions) const {
  if (otherType->ColumnType() == -1 || IsNull(value) || otherType->IsNull(other)) return VuvCmpNull;
  const double a = GetDouble(value), b = otherType->GetDouble(other);
  if (SameDoubleWithin(FPrecision, a, b)) return VuvCmpEqual;
  return a < b ? VuvCmpLess : VuvCmpGreater;
}

bool TVuvFloatType::CanConvertFrom(const TVuvDataType* otherType, bool explicitly) const {
  return otherType->IsNumericKind() || TVuvDataType::CanConvertFrom(otherType, explicitly);
}

// Leaving the float type for an integer type needs a cast, as decimals are lost. The other
// direction, in CanConvertFrom, is open without one.
bool TVuvFloatType::CanConvertTo(const TVuvDataType* otherType, bool explicitly) const {
  if (otherType->ColumnType() == ctFloat) return true;
  if (explicitly && otherType->IsNumericKind()) return true;
  return TVuvDataType::CanConvertTo(otherType, explicitly);
}

void TVuvFloatType::ConvertFrom(TVuvDataValue& value, const TVuvDataValue& other,
                                const TVuvDataType* otherType) const {
  if (otherType->ColumnType() == -1 || otherType->IsNull(other)) return SetNullOrDefault(value);
  if (otherType->ColumnType() == ctFloat) return Assign(value, other, otherType);
  if (otherType->IsIntegerKind()) return SetInteger(value, otherType->GetInteger(other));
  TVuvDataType::ConvertFrom(value, other, otherType);
}

void TVuvFloatType::ConvertTo(const TVuvDataValue& value, TVuvDataValue& other,
                              const TVuvDataType* otherType) const {
  if (IsNull(value)) return otherType->SetNullOrDefault(other);
  if (otherType->ColumnType() == ctFloat) return otherType->Assign(other, value, this);
  if (otherType->IsIntegerKind()) {
    // Rounds first and stores afterwards. The target is passed along so that a number beyond Int64
    // is reported with the target's name and limits; smaller excesses are caught by its
    // SetInteger. For a Boolean the rounded number counts, so 0.4 is False and 0.6 is True.
    int64_t r = roundToInt64(GetDouble(value), otherType);
    if (otherType->ColumnType() == ctBoolean) r = r != 0 ? 1 : 0;
    return otherType->SetInteger(other, r);
  }
  TVuvDataType::ConvertTo(value, other, otherType);
}

// Empty text means null. Other texts must use "." as the decimal point whatever the user's
// settings are, which matches what ConvertToString writes.
void TVuvFloatType::ConvertFromString(TVuvDataValue& value, const String& text) const {
  if (text.empty()) return SetNull(value);
  SetDouble(value, parseInvariantFloat(text));
}

void TVuvFloatType::ConvertToString(const TVuvDataValue& value, String& text) const {
  if (IsNull(value)) text.clear();
  else text = floatText(GetDouble(value));
}

const TVuvDataType* TVuvFloatType::GetSuperType(const TVuvDataType* otherType) const {
  return numericSuperType(this, otherType);
}

const TVuvDataType* TVuvFloatType::GetResultDataTypeWith(TVuvDataBinaryOperator op,
                                                         const TVuvDataType* dataType1,
                                                         const TVuvDataType* dataType2) const {
  // Relies on the order in which the operators are declared: those after dboDivide have no float
  // result. CalculateWith below handles the same four, so a new operator must be placed with this
  // test in mind.
  if (op > dboDivide || !dataType1->IsNumericKind() || !dataType2->IsNumericKind()) return nullptr;
  return GetNullableType(dataType1->Nullable() || dataType2->Nullable());
}

void TVuvFloatType::CalculateWith(TVuvDataBinaryOperator op, const TVuvDataValue& value1,
                                  const TVuvDataValue& value2, TVuvDataValue& result,
                                  const TVuvDataType* dataType1, const TVuvDataType* dataType2,
                                  const TVuvDataType* resultType) const {
  if (dataType1->IsNull(value1) || dataType2->IsNull(value2)) return resultType->SetNull(result);
  const double a = dataType1->GetDouble(value1), b = dataType2->GetDouble(value2);
  double r;
  switch (op) {
    case dboPlus: r = a + b; break;
    case dboMinus: r = a - b; break;
    case dboMultiply: r = a * b; break;
    case dboDivide:
      // A NaN divisor is refused together with zero. Without the test the division would quietly
      // produce an infinity or NaN that gets stored.
      if (b == 0.0 || std::isnan(b)) storage::raiseEngine(engine::errDivisionByZero, {});
      r = a / b;
      break;
    default:
      raiseText(u"Cannot perform the operation on this data type.");
  }
  resultType->SetDouble(result, r);
}

void TVuvFloatType::CalculateWith(TVuvDataUnaryOperator, TVuvDataValue& result,
                                  const TVuvDataValue& argument,
                                  const TVuvDataType* argumentType) const {
  if (argumentType->IsNull(argument)) return SetNull(result);
  SetDouble(result, -argumentType->GetDouble(argument));
}

// ======================================================================================
// Enumeration type
// ======================================================================================

TVuvEnumType::TVuvEnumType(bool nullable, bool flags, std::vector<TVuvEnumItem> items,
                           int16_t level)
    : TVuvDataType(8, nullable, level), FFlags(flags), FEnumItems(std::move(items)) {
  // One byte in all, with no null byte even for a nullable type: the stored number 0 is the null
  // mark, so the layout is the same for both variants.
  SetLayout(1, false);
}

const TVuvDataType* TVuvEnumType::GetVariant(bool nullable, int16_t level) const {
  return GetEnumType(nullable, FFlags, FEnumItems, level);
}

// Looks up by position in the item list, whereas FindEnumName looks up by the stored number. The
// two differ as soon as item values do not run from 0 upward.
String TVuvEnumType::GetEnumName(int32_t idx) const {
  return idx >= 0 && idx < ItemCount() ? FEnumItems[static_cast<size_t>(idx)].Name : String();
}
int32_t TVuvEnumType::GetEnumValue(int32_t index) const {
  return index >= 0 && index < ItemCount() ? FEnumItems[static_cast<size_t>(index)].Value : 0;
}
String TVuvEnumType::FindEnumName(int32_t value) const {
  for (const auto& i : FEnumItems)
    if (i.Value == value) return i.Name;
  return String();
}
// Items are tried in their order and the first name that the collation finds equal wins. When none
// matches, value is left as it was, which FindEnumValue uses to return 0.
bool TVuvEnumType::TryFindEnumValue(const String& name, int32_t& value) const {
  for (const auto& i : FEnumItems) {
    if (CollateCompareText(i.Name, name) == 0) {
      value = i.Value;
      return true;
    }
  }
  return false;
}
// 0 stands for an unknown name here, but it is also the stored form of null and may be the value
// of an item. Callers that must tell these apart use TryFindEnumValue.
int32_t TVuvEnumType::FindEnumValue(const String& name) const {
  int32_t v = 0;
  TryFindEnumValue(name, v);
  return v;
}
bool TVuvEnumType::HasEnumName(const String& name) const {
  int32_t v;
  return TryFindEnumValue(name, v);
}
// The order of the items counts too: the same names and values in another sequence are not
// considered the same enumeration. Names are compared by the collation, values exactly.
bool TVuvEnumType::HasItems(const std::vector<TVuvEnumItem>& items) const {
  if (items.size() != FEnumItems.size()) return false;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].Value != FEnumItems[i].Value ||
        CollateCompareText(items[i].Name, FEnumItems[i].Name) != 0)
      return false;
  }
  return true;
}

// With "," and a single quote, the text 'a,b', c gives the two names a,b and c. Two separators in
// a row produce an empty name, but one at the very end of the text adds nothing.
void TVuvEnumType::CalcEnumNames(const String& enumNames, char16_t separator, char16_t quote,
                                 std::vector<String>& names) {
  // Items are separated by Separator; an item that starts with Quote runs to the closing
  // quote, so it may hold the separator. Blanks around an item are dropped.
  names.clear();
  size_t pos = 0;
  const size_t n = enumNames.size();
  while (pos < n) {
    while (pos < n && enumNames[pos] == u' ') ++pos;
    if (pos >= n) break;
    String item;
    if (quote != 0 && enumNames[pos] == quote) {
      size_t end = enumNames.find(quote, pos + 1);
      // If the closing quote is missing, the item takes the rest of the text. Anything between a
      // closing quote and the next separator is skipped.
      if (end == String::npos) end = n;
      item = enumNames.substr(pos + 1, end - pos - 1);
      pos = end + 1;
      while (pos < n && enumNames[pos] != separator) ++pos;
    } else {
      size_t end = enumNames.find(separator, pos);
      if (end == String::npos) end = n;
      item = enumNames.substr(pos, end - pos);
      while (!item.empty() && item.back() == u' ') item.pop_back();
      pos = end;
    }
    names.push_back(std::move(item));
    if (pos < n) ++pos;  // past the separator
  }
}

// Builds names in the form CalcEnumNames reads back: a count of 3 with "," and no quote gives
// Enum1,Enum2,Enum3. A count of 0 or less gives an empty text.
String TVuvEnumType::CalcDefaultEnumNames(int32_t enumCount, char16_t separator, char16_t quote) {
  String out;
  for (int32_t i = 1; i <= enumCount; ++i) {
    if (i > 1) out.push_back(separator);
    if (quote != 0) out.push_back(quote);
    out += u"Enum" + decimalText(static_cast<int64_t>(i));
    if (quote != 0) out.push_back(quote);
  }
  return out;
}

// The byte is read as signed, so a stored 0xFF means -1, and item values can lie between -128 and
// 127.
int8_t TVuvEnumType::StoredValue(const TVuvDataValue& value) const {
  return static_cast<int8_t>(StoredBytes(value)[0]);
}

// An item with the value 0 is preferred wherever it stands in the list, otherwise the first item
// is the default. The byte is written directly, because SetInteger would refuse 0 for an
// enumeration without such an item.
void TVuvEnumType::GetDefault(TVuvDataValue& value) const {
  ClaimValue(value);
  int32_t v = FEnumItems.empty() ? 0 : FEnumItems.front().Value;
  for (const auto& i : FEnumItems)
    if (i.Value == 0) v = 0;
  StoredBytes(value)[0] = static_cast<uint8_t>(v);
}

// For flags the highest value is all item values combined: 1, 2 and 4 give 7. Otherwise it is the
// largest one, and starting from the first item instead of 0 keeps lists of negative values right:
// -3 and -1 give -1.
void TVuvEnumType::GetMaximum(TVuvDataValue& value) const {
  ClaimValue(value);
  int32_t v = 0;
  for (size_t k = 0; k < FEnumItems.size(); ++k) {
    if (FFlags) v |= FEnumItems[k].Value;
    else if (k == 0 || FEnumItems[k].Value > v) v = FEnumItems[k].Value;
  }
  StoredBytes(value)[0] = static_cast<uint8_t>(v);
}

// Null is the lowest value from level 4 on. Below that, or when the type is not nullable, the
// smallest item value is taken, starting from the first item so that 0 is not returned unless the
// list is empty or holds it.
void TVuvEnumType::GetMinimum(TVuvDataValue& value) const {
  if (FNullable && FLevel >= 4) return SetNull(value);
  ClaimValue(value);
  int32_t v = 0;
  for (size_t k = 0; k < FEnumItems.size(); ++k)
    if (k == 0 || FEnumItems[k].Value < v) v = FEnumItems[k].Value;
  StoredBytes(value)[0] = static_cast<uint8_t>(v);
}

void TVuvEnumType::CopyTo(const TVuvDataValue& value, TVuvDataValue& other) const {
  copyFixed(value, other);
}
void TVuvEnumType::SetReference(TVuvDataValue& value, void* ref) const {
  referTo(value, FColumnType, ref);
}
void TVuvEnumType::SetReference(TVuvDataValue& value, const TVuvDataValue& other,
                                const TVuvDataType*) const {
  referTo(value, FColumnType, storedStart(other));
}
void TVuvEnumType::Assign(TVuvDataValue& value, const TVuvDataValue& other,
                          const TVuvDataType* otherType) const {
  if (IsEmpty(other)) return DoneValue(value);
  if (otherType->IsNull(other)) return SetNull(value);
  SetInteger(value, otherType->GetInteger(other));
}
bool TVuvEnumType::IsNull(const TVuvDataValue& value) const { return StoredValue(value) == 0; }
void TVuvEnumType::SetNull(TVuvDataValue& value) const {
  if (!FNullable) storage::raiseEngine(engine::errNullNotAccepted, {FName});
  ClaimValue(value);
  StoredBytes(value)[0] = 0;
}
// The number must belong to one of the items and fit the signed byte, and it is tested before the
// value is claimed. Null is therefore set through SetNull, as 0 passes here only if an item has
// that value.
void TVuvEnumType::SetInteger(TVuvDataValue& value, int64_t v) const {
  bool found = false;
  for (const auto& i : FEnumItems)
    if (i.Value == v) found = true;
  if (!found || v < -128 || v > 127) throw EOverflow(u"Enum overflow");
  ClaimValue(value);
  StoredBytes(value)[0] = static_cast<uint8_t>(static_cast<int8_t>(v));
}
int64_t TVuvEnumType::GetInteger(const TVuvDataValue& value) const { return StoredValue(value); }
String TVuvEnumType::GetWideString(const TVuvDataValue& value) const {
  return FindEnumName(StoredValue(value));
}

bool TVuvEnumType::CanCompareTo(const TVuvDataType* otherType) const {
  return otherType->IsIntegerKind() || otherType->ColumnType() == ctEnum;
}
// Items order by their numbers, not by their names or by their place in the list, and an integer
// on the other side is compared with the number.
int TVuvEnumType::CompareTo(const TVuvDataValue& value, const TVuvDataValue& other,
                            const TVuvDataType* otherType, TStrCmpOptions) const {
  if (IsNull(value) || otherType->IsNull(other)) return VuvCmpNull;
  const int64_t a = GetInteger(value), b = otherType->GetInteger(other);
  return a < b ? VuvCmpLess : (a == b ? VuvCmpEqual : VuvCmpGreater);
}
// Between two enumerations the item lists must be the same, with or without a cast. The static
// cast is sound because the column type has been tested just before.
bool TVuvEnumType::CanConvertFrom(const TVuvDataType* otherType, bool explicitly) const {
  if (otherType->IsIntegerKind()) return true;
  if (otherType->ColumnType() == ctEnum)
    return HasItems(static_cast<const TVuvEnumType*>(otherType)->Items());
  return TVuvDataType::CanConvertFrom(otherType, explicitly);
}
bool TVuvEnumType::CanConvertTo(const TVuvDataType* otherType, bool explicitly) const {
  if (otherType->IsIntegerKind()) return true;
  if (otherType->ColumnType() == ctEnum) return otherType->CanConvertFrom(this, explicitly);
  return TVuvDataType::CanConvertTo(otherType, explicitly);
}
// Strings are matched by name, integers and other enumerations by number, and null or an untyped
// source goes to SetNullOrDefault.
void TVuvEnumType::ConvertFrom(TVuvDataValue& value, const TVuvDataValue& other,
                               const TVuvDataType* otherType) const {
  if (otherType->ColumnType() == -1 || otherType->IsNull(other)) return SetNullOrDefault(value);
  if (otherType->IsStringKind()) return ConvertFromString(value, otherType->GetWideString(other));
  if (otherType->IsIntegerKind()) {
    const int64_t v = otherType->GetInteger(other);
    bool isItem = false;
    for (const auto& i : FEnumItems)
      if (i.Value == v) isItem = true;
    // SetInteger would refuse the number as well, but with a plain overflow error. Testing here
    // lets the message name the number and the enumeration.
    if (!isItem)
      throw EConvertError(u"\"" + decimalText(v) + u"\" is not a valid enumeration value for " +
                          SqlName() + u".");
    return SetInteger(value, v);
  }
  if (otherType->ColumnType() == ctEnum) return SetInteger(value, otherType->GetInteger(other));
  TVuvDataType::ConvertFrom(value, other, otherType);
}
void TVuvEnumType::ConvertFromString(TVuvDataValue& value, const String& text) const {
  if (text.empty()) return SetNull(value);
  int32_t v;
  if (!TryFindEnumValue(text, v))
    throw EConvertError(u"\"" + text + u"\" is not a valid enumeration value for " + SqlName() +
                        u".");
  SetInteger(value, v);
}
// To a string type the item's name is passed on, not its number. Integer targets are left to the
// base class.
void TVuvEnumType::ConvertTo(const TVuvDataValue& value, TVuvDataValue& other,
                             const TVuvDataType* otherType) const {
  if (otherType->IsStringKind()) {
    if (IsNull(value)) return otherType->SetNullOrDefault(other);
    return otherType->SetWideString(other, GetWideString(value));
  }
  if (otherType->ColumnType() == ctEnum) return otherType->ConvertFrom(other, value, this);
  TVuvDataType::ConvertTo(value, other, otherType);
}
void TVuvEnumType::ConvertToString(const TVuvDataValue& value, String& text) const {
  text = GetWideString(value);
}
const TVuvDataType* TVuvEnumType::GetSuperType(const TVuvDataType* otherType) const {
  if (otherType->ColumnType() != ctEnum) return nullptr;
  const auto& others = static_cast<const TVuvEnumType*>(otherType)->Items();
  if (others.size() < FEnumItems.size()) return nullptr;
  for (size_t i = 0; i < FEnumItems.size(); ++i)
    if (CollateCompareText(FEnumItems[i].Name, others[i].Name) != 0) return nullptr;
  return superNullable(this, this, otherType);
}

// ======================================================================================
// GUID type
// ======================================================================================

TVuvGuidType::TVuvGuidType(bool nullable, int16_t level) : TVuvDataType(21, nullable, level) {
  // Unlike the numeric types, a nullable GUID has a null byte at every level, because all 128 bits
  // may be in use and no pattern is free to mean null. It takes 17 bytes then, otherwise 16.
  SetLayout(16 + (nullable ? 1 : 0), nullable);
}
const TVuvDataType* TVuvGuidType::GetVariant(bool nullable, int16_t level) const {
  return GetDataType(21, nullable, level);
}
void TVuvGuidType::GetDefault(TVuvDataValue& value) const { SetGuid(value, TGUID{}); }
// All 16 bytes are 0xFF, the largest bit pattern a GUID can hold.
void TVuvGuidType::GetMaximum(TVuvDataValue& value) const {
  TGUID g;
  std::memset(&g, 0xFF, sizeof g);
  SetGuid(value, g);
}
void TVuvGuidType::GetMinimum(TVuvDataValue& value) const {
  if (FNullable && FLevel >= 4) SetNull(value);
  else SetGuid(value, TGUID{});
}
void TVuvGuidType::CopyTo(const TVuvDataValue& value, TVuvDataValue& other) const {
  copyFixed(value, other);
}
void TVuvGuidType::SetReference(TVuvDataValue& value, void* ref) const {
  referTo(value, FColumnType, ref);
}
void TVuvGuidType::SetReference(TVuvDataValue& value, const TVuvDataValue& other,
                                const TVuvDataType*) const {
  referTo(value, FColumnType, storedStart(other));
}
void TVuvGuidType::Assign(TVuvDataValue& value, const TVuvDataValue& other,
                          const TVuvDataType* otherType) const {
  if (IsEmpty(other)) return DoneValue(value);
  if (otherType->IsNull(other)) return SetNull(value);
  SetGuid(value, otherType->GetGuid(other));
}
bool TVuvGuidType::IsNull(const TVuvDataValue& value) const {
  return FHasNullByte && StoredBytes(value)[nullOffsetOf(FDataSize, FLevel)] == 0;
}
// Only the null byte changes; the 16 data bytes keep their old contents and must not be read as a
// GUID afterwards.
void TVuvGuidType::SetNull(TVuvDataValue& value) const {
  if (!FNullable) RaiseNotNullable();
  ClaimValue(value);
  StoredBytes(value)[nullOffsetOf(FDataSize, FLevel)] = 0;
}
// WriteGuidField places the data from the size and level it is given, while GetGuid works out the
// offset with valueOffsetOf. A change of layout has to reach both.
void TVuvGuidType::SetGuid(TVuvDataValue& value, const TGUID& v) const {
  ClaimValue(value);
  WriteGuidField(StoredBytes(value), 0, FDataSize, FLevel, FHasNullByte, false, v);
}
TGUID TVuvGuidType::GetGuid(const TVuvDataValue& value) const {
  return ZazMemory::ReadGuid(StoredBytes(value), valueOffsetOf(FHasNullByte, FLevel));
}
bool TVuvGuidType::CanCompareTo(const TVuvDataType* otherType) const {
  return otherType->ColumnType() == ctGuid;
}
int TVuvGuidType::CompareTo(const TVuvDataValue& value, const TVuvDataValue& other,
                            const TVuvDataType* otherType, TStrCmpOptions) const {
  if (IsNull(value) || otherType->IsNull(other)) return VuvCmpNull;
  // The comparison result moves up by 2, so -1, 0 and 1 become 1, 2 and 3. These must stay the
  // numbers of VuvCmpLess, VuvCmpEqual and VuvCmpGreater.
  return CompareGuids(GetGuid(value), otherType->GetGuid(other)) + 2;
}
bool TVuvGuidType::CanConvertFrom(const TVuvDataType* otherType, bool explicitly) const {
  return otherType->ColumnType() == ctGuid || TVuvDataType::CanConvertFrom(otherType, explicitly);
}
void TVuvGuidType::ConvertFrom(TVuvDataValue& value, const TVuvDataValue& other,
                               const TVuvDataType* otherType) const {
  if (otherType->ColumnType() == -1 || otherType->IsNull(other)) return SetNullOrDefault(value);
  if (otherType->IsStringKind()) return ConvertFromString(value, otherType->GetWideString(other));
  if (otherType->ColumnType() == ctGuid) return Assign(value, other, otherType);
  TVuvDataType::ConvertFrom(value, other, otherType);
}
void TVuvGuidType::ConvertToString(const TVuvDataValue& value, String& text) const {
  if (IsNull(value)) text.clear();
  else text = guidText(GetGuid(value));
}
// Takes only the braced form of 38 characters. Any other text that is not empty raises a type
// mismatch instead of a conversion error.
void TVuvGuidType::ConvertFromString(TVuvDataValue& value, const String& text) const {
  if (text.empty()) return SetNull(value);
  TGUID g;
  if (!parseGuid(text, g)) storage::raiseEngine(engine::errTypeMismatch, {u"String->Guid"});
  SetGuid(value, g);
}
const TVuvDataType* TVuvGuidType::GetSuperType(const TVuvDataType* otherType) const {
  return otherType->ColumnType() == ctGuid ? superNullable(this, this, otherType) : nullptr;
}

// ======================================================================================
// Date, Time and TimeStamp
// ======================================================================================

TVuvDateTimeType::TVuvDateTimeType(int16_t columnType, bool nullable, int16_t precision,
                                   bool hasNullByte, int16_t level)
    : TVuvDataType(columnType, nullable, level), FPrecision(precision) {
  // A Date is one 32-bit packed date, a TimeStamp a packed date followed by 32 bits of
  // milliseconds. A Time takes 2 bytes up to precision 2 and 4 above it, so changing the precision
  // can change the record layout.
  int32_t size = columnType == ctDate ? 4 : columnType == ctTimeStamp ? 8 : (precision <= 2 ? 2 : 4);
  SetLayout(size + (hasNullByte ? 1 : 0), hasNullByte);
  FValueOffset = valueOffsetOf(hasNullByte, level);
}

const TVuvDataType* TVuvDateTimeType::GetVariant(bool nullable, int16_t level) const {
  return GetDateTimeType(FColumnType, nullable, FPrecision, level);
}

String TVuvDateTimeType::SqlName() const {
  return FColumnType == ctDate ? u"Date" : FColumnType == ctTime ? u"Time" : u"TimeStamp";
}
// Differs from SqlName only for the TimeStamp type, which is called DateTime here.
String TVuvDateTimeType::TplName() const {
  return FColumnType == ctDate ? u"Date" : FColumnType == ctTime ? u"Time" : u"DateTime";
}

// The default is the first real day, 0001-01-01, and not the number 0, because a stored date of 0
// reads as null.
void TVuvDateTimeType::GetDefault(TVuvDataValue& value) const {
  if (FColumnType == ctDate) SetDate(value, EncodePackedDate(1, 1, 1));
  else if (FColumnType == ctTime) SetTime(value, 0);
  else SetTimeStamp(value, {EncodePackedDate(1, 1, 1), 0});
}
// The last moment that still belongs to the day: one tick before midnight for a Time, one
// millisecond before it for a TimeStamp.
void TVuvDateTimeType::GetMaximum(TVuvDataValue& value) const {
  if (FColumnType == ctDate) SetDate(value, MaxPackedDate);
  else if (FColumnType == ctTime) SetTime(value, TicksPerDay - 1);
  else SetTimeStamp(value, {MaxPackedDate, MsPerDay - 1});
}
// Null from level 4 on for nullable types. Otherwise zeros are stored, which for a Date or
// TimeStamp is the empty date, below any real one.
void TVuvDateTimeType::GetMinimum(TVuvDataValue& value) const {
  if (FNullable && FLevel >= 4) return SetNull(value);
  if (FColumnType == ctDate) SetDate(value, 0);
  else if (FColumnType == ctTime) SetTime(value, 0);
  else SetTimeStamp(value, {0, 0});
}
void TVuvDateTimeType::CopyTo(const TVuvDataValue& value, TVuvDataValue& other) const {
  copyFixed(value, other);
}
void TVuvDateTimeType::SetReference(TVuvDataValue& value, void* ref) const {
  referTo(value, FColumnType, ref);
}
void TVuvDateTimeType::SetReference(TVuvDataValue& value, const TVuvDataValue& other,
                                    const TVuvDataType*) const {
  referTo(value, FColumnType, storedStart(other));
}
// The getter is chosen by this type, not by the source. A Date taking over a TimeStamp gets its
// date part, and a TimeStamp taking over a Date gets midnight of that day.
void TVuvDateTimeType::Assign(TVuvDataValue& value, const TVuvDataValue& other,
                              const TVuvDataType* otherType) const {
  if (IsEmpty(other)) return DoneValue(value);
  if (otherType->IsNull(other)) return SetNull(value);
  if (FColumnType == ctDate) SetDate(value, otherType->GetDate(other));
  else if (FColumnType == ctTime) SetTime(value, otherType->GetTime(other));
  else SetTimeStamp(value, otherType->GetTimeStamp(other));
}
// A Date or TimeStamp is null when its data is zero, whatever a null byte says, and even if the
// type is not nullable. Only a Time depends on the null byte, since zero ticks is a real time,
// midnight.
bool TVuvDateTimeType::IsNull(const TVuvDataValue& value) const {
  const uint8_t* bytes = StoredBytes(value);
  switch (FColumnType) {
    case 6: return ZazMemory::ReadInt32(bytes, FValueOffset) == 0;
    case 17:
      return ZazMemory::ReadInt32(bytes, FValueOffset) == 0 &&
             ZazMemory::ReadInt32(bytes, FValueOffset + 4) == 0;
    default: return FHasNullByte && bytes[nullOffsetOf(FDataSize, FLevel)] == 0;
  }
}
void TVuvDateTimeType::SetNull(TVuvDataValue& value) const {
  if (!FNullable) RaiseNotNullable();
  ClaimValue(value);
  uint8_t* bytes = StoredBytes(value);
  // Both marks are set where both exist: the null byte here, and below the zeroed data by which
  // IsNull recognises a Date or TimeStamp. Leaving out the second step would make a nulled date
  // with a null byte read as its old day.
  if (FHasNullByte) bytes[nullOffsetOf(FDataSize, FLevel)] = 0;
  else ZazMemory::Fill(bytes, FValueOffset, FDataSize, 0);
  if (FColumnType != ctTime) ZazMemory::Fill(bytes, FValueOffset, FColumnType == ctDate ? 4 : 8, 0);
}
void TVuvDateTimeType::SetTime(TVuvDataValue& value, int64_t ticks) const {
  if (FColumnType == ctDate) return TVuvDataType::SetTime(value, ticks);
  // A time stamp is built from the ticks alone, so a date stored in the value before is replaced.
  if (FColumnType == ctTimeStamp) return SetTimeStamp(value, TicksToTimeStamp(ticks));
  ClaimValue(value);
  WriteTimeField(StoredBytes(value), 0, FDataSize, FLevel, FHasNullByte, false, ticks);
}
int64_t TVuvDateTimeType::GetTime(const TVuvDataValue& value) const {
  if (FColumnType == ctDate) return TVuvDataType::GetTime(value);
  // Takes the time of day only; the date part is dropped. The stored milliseconds are scaled up to
  // ticks, the unit of a Time.
  if (FColumnType == ctTimeStamp) return static_cast<int64_t>(GetTimeStamp(value).Time) * TicksPerMillisecond;
  int64_t ticks = 0;
  ReadTimeField(StoredBytes(value), 0, FDataSize, FLevel, FHasNullByte, ticks);
  return ticks;
}
// On a TimeStamp this sets midnight of that day and discards the former time. The packed date is
// stored without a check, so callers bring a valid one or 0 for the empty date.
void TVuvDateTimeType::SetDate(TVuvDataValue& value, int32_t packedDate) const {
  if (FColumnType == ctTime) return TVuvDataType::SetDate(value, packedDate);
  if (FColumnType == ctTimeStamp) return SetTimeStamp(value, {packedDate, 0});
  ClaimValue(value);
  uint8_t* bytes = StoredBytes(value);
  ZazMemory::WriteInt32(bytes, FValueOffset, packedDate);
  if (FHasNullByte) bytes[nullOffsetOf(FDataSize, FLevel)] = 1;
}
int32_t TVuvDateTimeType::GetDate(const TVuvDataValue& value) const {
  if (FColumnType == ctTime) return TVuvDataType::GetDate(value);
  // One read serves both Date and TimeStamp, because the date is the first part of a TimeStamp.
  return ZazMemory::ReadInt32(StoredBytes(value), FValueOffset);
}
void TVuvDateTimeType::SetTimeStamp(TVuvDataValue& value, const TVuvTimeStamp& v) const {
  if (FColumnType != ctTimeStamp) return TVuvDataType::SetTimeStamp(value, v);
  ClaimValue(value);
  uint8_t* bytes = StoredBytes(value);
  ZazMemory::WriteInt32(bytes, FValueOffset, v.Date);
  ZazMemory::WriteInt32(bytes, FValueOffset + 4, v.Time);
  if (FHasNullByte) bytes[nullOffsetOf(FDataSize, FLevel)] = 1;
}
TVuvTimeStamp TVuvDateTimeType::GetTimeStamp(const TVuvDataValue& value) const {
  if (FColumnType == ctTime) return TVuvDataType::GetTimeStamp(value);
  const uint8_t* bytes = StoredBytes(value);
  if (FColumnType == ctDate) return {ZazMemory::ReadInt32(bytes, FValueOffset), 0};
  return {ZazMemory::ReadInt32(bytes, FValueOffset), ZazMemory::ReadInt32(bytes, FValueOffset + 4)};
}

bool TVuvDateTimeType::CanCompareTo(const TVuvDataType* otherType) const {
  const int16_t o = otherType->ColumnType();
  // A Time compares only with a Time, as it lacks the day that a Date or TimeStamp has. Those two
  // may be mixed.
  if (FColumnType == ctTime) return o == 13;
  return o == 6 || o == 17;
}

int TVuvDateTimeType::CompareTo(const TVuvDataValue& value, const TVuvDataValue& other,
                                const TVuvDataType* otherType, TStrCmpOptions) const {
  if (IsNull(value) || otherType->IsNull(other)) return VuvCmpNull;
  int r;
  if (FColumnType == ctTime) {
    const int64_t a = GetTime(value), b = otherType->GetTime(other);
    r = a < b ? -1 : (a == b ? 0 : 1);
  } else if (FColumnType == ctDate) {
    // Packed dates (year * 512 + month * 32 + day) order as the days they name.
    const int32_t a = GetDate(value);
    const int32_t b = otherType->GetDate(other);
    r = a < b ? -1 : (a == b ? 0 : 1);
  } else {
    // A Date on the other side is read as midnight of its day, since GetTimeStamp supplies a time
    // of 0 for it.
    r = CompareTimeStamps(GetTimeStamp(value), otherType->GetTimeStamp(other));
  }
  // The same step from -1, 0, 1 to the comparison codes as for GUIDs.
  return r + 2;
}

// Strings need a cast. So do numbers for a Date or a Time, while a TimeStamp takes a Float, a Date
// or a Time without one. What ConvertFrom can do is wider than what is allowed here, so this test
// belongs before it.
bool TVuvDateTimeType::CanConvertFrom(const TVuvDataType* otherType, bool explicitly) const {
  const int16_t o = otherType->ColumnType();
  if (otherType->IsStringKind() && explicitly) return true;
  switch (FColumnType) {
    case 13:
      if (o == 13 || (explicitly && (o == 2 || o == 3 || o == 16))) return true;
      break;
    case 6:
      if (o == 6 || (explicitly && (o == 3 || o == 16 || o == 20))) return true;
      break;
    default:
      if (o == 17 || o == 3 || o == 6 || o == 13) return true;
      break;
  }
  return TVuvDataType::CanConvertFrom(otherType, explicitly);
}

// A TimeStamp gives its date or its time part without a cast, although the other part is lost.
// Numbers, Booleans and strings need a cast from all three types.
bool TVuvDateTimeType::CanConvertTo(const TVuvDataType* otherType, bool explicitly) const {
  const int16_t o = otherType->ColumnType();
  if (otherType->IsStringKind() && explicitly) return true;
  switch (FColumnType) {
    case 13:
      if (o == 13 || (explicitly && (o == 2 || o == 3 || o == 5 || o == 16 || o == 20))) return true;
      break;
    case 6:
      if (o == 6 || (explicitly && (o == 3 || o == 5 || o == 16 || o == 20))) return true;
      break;
    default:
      if (o == 17 || o == 6 || o == 13) return true;
      if (explicitly && (o == 3 || o == 5 || o == 16 || o == 20)) return true;
      break;
  }
  return TVuvDataType::CanConvertTo(otherType, explicitly);
}

namespace {

// A date for a number of days; a day count outside the years 1 to 9999 raises error 43.
int32_t dateOfDayNumber(int64_t days) {
  // The two limits are worked out on the first call and kept. The test runs in 64 bits, before the
  // cast to 32 bits could turn a huge day count into a valid-looking one.
  static const int32_t firstDay = PackedDateToDays(MinPackedDate);
  static const int32_t lastDay = PackedDateToDays(MaxPackedDate);
  if (days < firstDay || days > lastDay) storage::raiseEngine(engine::errValueOutOfRange, {decimalText(days)});
  return DaysToPackedDate(static_cast<int32_t>(days));
}

// A time stamp whose date stays within the years 1 to 9999.
TVuvTimeStamp checkedStamp(const TVuvTimeStamp& base, int64_t ms) {
  // A rough check in days comes first, so that AddMsToTimeStamp is not given a distance far
  // outside the calendar. Division cuts toward zero and can be a day off for negative sums: a time
  // of 1000 ms less one whole day gives day 0 instead of -1.
  const int64_t days = PackedDateToDays(base.Date) + (static_cast<int64_t>(base.Time) + ms) / MsPerDay;
  static const int32_t lastDay = PackedDateToDays(MaxPackedDate);
  // The day of slack on both sides makes up for that inexact division. The result itself is then
  // tested exactly below.
  if (days < -1 || days > lastDay + 1) storage::raiseEngine(engine::errValueOutOfRange, {decimalText(ms)});
  TVuvTimeStamp r = AddMsToTimeStamp(base, ms);
  if (r.Date < MinPackedDate || r.Date > MaxPackedDate) storage::raiseEngine(engine::errValueOutOfRange, {decimalText(ms)});
  return r;
}

}  // namespace

// Sources of the same column type are assigned directly, numbers are read as days or, for a Time,
// as minutes, and strings go to the base class. Null and untyped sources are settled first, so the
// code below can read the data.
void TVuvDateTimeType::ConvertFrom(TVuvDataValue& value, const TVuvDataValue& other,
                                   const TVuvDataType* otherType) const {
  const int16_t o = otherType->ColumnType();
  if (o == -1 || otherType->IsNull(other)) return SetNullOrDefault(value);
  if (o == FColumnType) return Assign(value, other, otherType);
  const bool number = otherType->IsNumericKind();
  switch (FColumnType) {
    case 6:
      if (o == 17) return SetDate(value, otherType->GetTimeStamp(other).Date);
      if (number) {
        // Day 0 is the empty date; any other day number names a real date or is refused.
        const int64_t days = roundToInt64(otherType->GetDouble(other), this);
        return SetDate(value, days == 0 ? 0 : dateOfDayNumber(days));
      }
      break;
    case 13:
      if (o == 17) return SetTime(value, static_cast<int64_t>(otherType->GetTimeStamp(other).Time) * TicksPerMillisecond);
      // The number counts minutes: 90 stands for 01:30.
      if (number) return SetTime(value, MinutesToTicks(otherType->GetDouble(other)));
      break;
    default:
      // A Time has no date, so it is placed on 0001-01-01. Ticks finer than a millisecond are cut
      // off, as a TimeStamp cannot hold them.
      if (o == 13) return SetTimeStamp(value, {EncodePackedDate(1, 1, 1), static_cast<int32_t>(otherType->GetTime(other) / TicksPerMillisecond)});
      if (o == 6) return SetTimeStamp(value, {otherType->GetDate(other), 0});
      if (number) {
        const double x = otherType->GetDouble(other);
        // Day 0 is the empty time stamp; other day counts lie within the years 1 to 9999.
        static const double firstDay = PackedDateToDays(MinPackedDate);
        // One more than the last day, and excluded, so that a fraction such as noon on 9999-12-31
        // is still accepted. The negated test below also refuses NaN.
        static const double lastDay = PackedDateToDays(MaxPackedDate) + 1.0;
        if (!(x == 0 || (x >= firstDay && x < lastDay))) storage::raiseEngine(engine::errValueOutOfRange, {floatText(x)});
        return SetTimeStamp(value, FloatDaysToTimeStamp(x));
      }
      break;
  }
  TVuvDataType::ConvertFrom(value, other, otherType);
}

// Strings are left to the base class before the null test, so that it deals with null texts as
// well. Otherwise the units mirror ConvertFrom: days for dates and time stamps, minutes for times.
void TVuvDateTimeType::ConvertTo(const TVuvDataValue& value, TVuvDataValue& other,
                                 const TVuvDataType* otherType) const {
  const int16_t o = otherType->ColumnType();
  if (otherType->IsStringKind() || o == -1) return TVuvDataType::ConvertTo(value, other, otherType);
  if (IsNull(value)) return otherType->SetNullOrDefault(other);
  if (o == FColumnType) return otherType->Assign(other, value, this);
  switch (FColumnType) {
    case 6: {
      const int64_t days = PackedDateToDays(GetDate(value));
      if (o == 3) return otherType->SetDouble(other, static_cast<double>(days));
      if (o == 16 || o == 20) return otherType->SetInteger(other, days);
      if (o == 5) return otherType->SetInteger(other, days != 0 ? 1 : 0);
      break;
    }
    case 13: {
      // Seconds are not passed on: only whole minutes leave a Time as a number, so 01:30 gives 90.
      const int64_t minutes = TicksToWholeMinutes(GetTime(value));
      if (o == 2 || o == 3 || o == 16 || o == 20) return otherType->SetInteger(other, minutes);
      if (o == 5) return otherType->SetInteger(other, minutes != 0 ? 1 : 0);
      break;
    }
    default: {
      const TVuvTimeStamp s = GetTimeStamp(value);
      const double days = TimeStampToFloatDays(s);
      if (o == 3) return otherType->SetDouble(other, days);
      if (o == 5) return otherType->SetInteger(other, roundToInt64(days, otherType) != 0 ? 1 : 0);
      if (o == 6) return otherType->SetDate(other, s.Date);
      if (o == 13) return otherType->SetTime(other, static_cast<int64_t>(s.Time) * TicksPerMillisecond);
      // The time of day takes part in the rounding, so a time stamp in the afternoon counts as the
      // following day when it becomes an integer, while a cast to Date keeps its own day.
      if (o == 16 || o == 20) return otherType->SetInteger(other, roundToInt64(days, otherType));
      break;
    }
  }
  TVuvDataType::ConvertTo(value, other, otherType);
}

// The text helpers return 0 for success, and the value is written only after that, so a text that
// cannot be read leaves it unchanged. Empty text means null.
void TVuvDateTimeType::ConvertFromString(TVuvDataValue& value, const String& text) const {
  if (text.empty()) return SetNull(value);
  switch (FColumnType) {
    case 6: {
      int32_t d;
      if (TextToPackedDate(text, d) != 0) throw EConvertError(u"\"" + text + u"\" is not a valid date");
      return SetDate(value, d);
    }
    case 13: {
      int64_t t;
      if (TextToTicks(text, t) != 0) throw EConvertError(u"\"" + text + u"\" is not a valid time");
      return SetTime(value, t);
    }
    default: {
      TVuvTimeStamp s;
      if (TextToTimeStamp(text, s) != 0)
        throw EConvertError(u"\"" + text + u"\" is not a valid time stamp");
      return SetTimeStamp(value, s);
    }
  }
}

// A Time is written with its own precision, a TimeStamp with a fixed 4 whatever its precision is.
void TVuvDateTimeType::ConvertToString(const TVuvDataValue& value, String& text) const {
  if (IsNull(value)) text.clear();
  else if (FColumnType == ctDate) text = PackedDateToDotText(GetDate(value));
  else if (FColumnType == ctTime) text = TicksToText(FPrecision, GetTime(value));
  else text = TimeStampToFixedText(GetTimeStamp(value), 4);
}

const TVuvDataType* TVuvDateTimeType::GetSuperType(const TVuvDataType* otherType) const {
  if (!otherType->IsDateTimeKind()) return nullptr;
  auto* other = static_cast<const TVuvDateTimeType*>(otherType);
  const bool nullable = FNullable || other->Nullable();
  if (FColumnType == other->ColumnType()) {
    if (FColumnType == ctDate) return GetNullableType(nullable);
    // For two times or two time stamps the higher precision wins, so no digits are lost. A Date
    // has no digits to compare and returned above.
    return (other->Precision() > FPrecision ? static_cast<const TVuvDataType*>(other) : this)
        ->GetNullableType(nullable);
  }
  // Two different kinds, a Date and a Time included, meet in a TimeStamp, the one kind that can
  // hold both parts.
  return GetDateTimeType(17, nullable, std::max(FPrecision, other->Precision()), 6);
}

// Only plus and minus are allowed. Whole numbers keep the type, a fractional number turns a Date
// into a TimeStamp because 0.5 days is a time of day, and the difference of two dates is a number.
// CalculateWith must follow the same table, since it writes with the getter-free setter of the
// type chosen here.
const TVuvDataType* TVuvDateTimeType::GetResultDataTypeWith(TVuvDataBinaryOperator op,
                                                            const TVuvDataType* dataType1,
                                                            const TVuvDataType* dataType2) const {
  if (dataType1 != this) return nullptr;  // date arithmetic needs the date first
  const bool nullable = dataType1->Nullable() || dataType2->Nullable();
  const int16_t o = dataType2->ColumnType();
  const bool dateLike = FColumnType == ctDate || FColumnType == ctTimeStamp;
  if (op != dboPlus && op != dboMinus) return nullptr;
  if (dataType2->IsIntegerKind()) return GetDateTimeType(FColumnType, nullable, FPrecision, FLevel);
  if (dataType2->IsNumericKind()) {
    if (dateLike) return GetDateTimeType(17, nullable, 4, FLevel);
    return GetNullableType(nullable);
  }
  if (op == dboMinus) {
    // Two Dates differ by whole days, so Integer is enough. As soon as a TimeStamp takes part the
    // difference is a Float in days, and for two Times it is a Float in minutes.
    if (FColumnType == ctDate && o == 6) return GetDataType(16, nullable, FLevel);
    if (dateLike && (o == 6 || o == 17)) return GetFloatType(3, nullable, 0, FLevel);
    if (FColumnType == ctTime && o == 13) return GetFloatType(3, nullable, 0, FLevel);
  }
  return nullptr;
}

void TVuvDateTimeType::CalculateWith(TVuvDataBinaryOperator op, const TVuvDataValue& value1,
                                     const TVuvDataValue& value2, TVuvDataValue& result,
                                     const TVuvDataType* dataType1, const TVuvDataType* dataType2,
                                     const TVuvDataType* resultType) const {
  if (dataType1->IsNull(value1) || dataType2->IsNull(value2)) return resultType->SetNull(result);
  const int sign = op == dboPlus ? 1 : -1;
  const int16_t o = dataType2->ColumnType();
  const bool dateLike = FColumnType == ctDate || FColumnType == ctTimeStamp;
  // Has to stand before the next test, which two Dates would also pass: the result type is Integer
  // here and a fraction of days there.
  if (op == dboMinus && FColumnType == ctDate && o == 6) {
    return resultType->SetInteger(result, static_cast<int64_t>(PackedDateToDays(GetDate(value1))) -
                                              PackedDateToDays(dataType2->GetDate(value2)));
  }
  if (op == dboMinus && dateLike && (o == 6 || o == 17)) {
    // The difference is taken in milliseconds and then divided, so 36 hours come out as 1.5.
    return resultType->SetDouble(
        result, static_cast<double>(TimeStampDiffMs(GetTimeStamp(value1), dataType2->GetTimeStamp(value2))) /
                    MsPerDay);
  }
  if (op == dboMinus && FColumnType == ctTime && o == 13) {
    return resultType->SetDouble(result, TicksToMinutes(GetTime(value1) - dataType2->GetTime(value2)));
  }
  if (dataType2->IsNumericKind()) {
    if (FColumnType == ctDate && dataType2->IsIntegerKind()) {
      const int64_t n = dataType2->GetInteger(value2);
      // The number may be any Int64, so the sum is formed in 128 bits, where it cannot overflow.
      // It is brought into the 32-bit range first, and dateOfDayNumber then refuses days outside
      // the years 1 to 9999.
      const __int128 days = static_cast<__int128>(PackedDateToDays(GetDate(value1))) + sign * static_cast<__int128>(n);
      if (days < 0 || days > std::numeric_limits<int32_t>::max())
        storage::raiseEngine(engine::errValueOutOfRange, {decimalText(n)});
      return resultType->SetDate(result, dateOfDayNumber(static_cast<int64_t>(days)));
    }
    const double x = dataType2->GetDouble(value2);
    if (dateLike) {
      const double ms = sign * x * MsPerDay;
      // 1e15 milliseconds are about 11.5 million days, more than the whole calendar from year 1 to
      // 9999, so no useful distance is lost, and the rounding to Int64 below cannot fail. NaN and
      // infinity are refused by the negated form.
      if (!(std::fabs(ms) < 1e15)) storage::raiseEngine(engine::errValueOutOfRange, {floatText(x)});
      return resultType->SetTimeStamp(result, checkedStamp(GetTimeStamp(value1), roundToInt64(ms, resultType)));
    }
    // For a Time the number counts minutes. The bound keeps NaN, infinity and huge counts away
    // from the tick arithmetic.
    if (!(std::fabs(x) < 1e12)) storage::raiseEngine(engine::errValueOutOfRange, {floatText(x)});
    return resultType->SetTime(result, AddMinutesToTicks(sign * x, GetTime(value1)));
  }
  raiseText(u"Cannot perform the operation on this data type.");
}

// ======================================================================================
// One-character type
// ======================================================================================

TVuvCharType::TVuvCharType(bool nullable, int16_t level) : TVuvDataType(0, nullable, level) {
  // One byte for the character and, when nullable, one behind it for the null mark, whatever the
  // level.
  SetLayout(1 + (nullable ? 1 : 0), nullable);
}
const TVuvDataType* TVuvCharType::GetVariant(bool nullable, int16_t level) const {
  return GetDataType(0, nullable, level);
}
// The null rule is part of the name here, which the other types' names leave out.
String TVuvCharType::SqlName() const { return FNullable ? u"CHAR(1)" : u"CHAR(1) NOT NULL"; }
// A type that is not nullable gets the character code 0, which the getters return as an empty
// text.
void TVuvCharType::GetDefault(TVuvDataValue& value) const {
  if (FNullable) SetNull(value);
  else SetAnsiString(value, "", 0);
}
void TVuvCharType::GetMinimum(TVuvDataValue& value) const { GetDefault(value); }
void TVuvCharType::GetMaximum(TVuvDataValue& value) const {
  const char c = static_cast<char>(254);
  SetAnsiString(value, &c, 1);
}
void TVuvCharType::CopyTo(const TVuvDataValue& value, TVuvDataValue& other) const {
  copyFixed(value, other);
}
void TVuvCharType::SetReference(TVuvDataValue& value, void* ref) const {
  referTo(value, FColumnType, ref);
}
void TVuvCharType::SetReference(TVuvDataValue& value, const TVuvDataValue& other,
                                const TVuvDataType*) const {
  referTo(value, FColumnType, storedStart(other));
}
void TVuvCharType::Assign(TVuvDataValue& value, const TVuvDataValue& other,
                          const TVuvDataType* otherType) const {
  if (IsEmpty(other)) return DoneValue(value);
  if (otherType->IsNull(other)) return SetNull(value);
  // Wide sources are fetched as UTF-16, so that the change to an 8-bit character happens in
  // SetWideString and in one place.
  if (otherType->ColumnType() == ctWideString || otherType->ColumnType() == ctWideMemo)
    return SetWideString(value, otherType->GetWideString(other));
  SetAnsiString(value, otherType->GetAnsiString(other));
}
// The null byte is the last byte at every level, as in a record field.
bool TVuvCharType::IsNull(const TVuvDataValue& value) const {
  return FNullable && StoredBytes(value)[1] == 0;
}
void TVuvCharType::SetNull(TVuvDataValue& value) const {
  if (!FNullable) RaiseNotNullable();
  ClaimValue(value);
  StoredBytes(value)[1] = 0;
}
// Keeps the first character and ignores the rest; a length of 0 stores code 0. The fixed level 2
// makes the writer put the null byte last, where IsNull and SetNull look for it, so it must not be
// replaced by FLevel.
void TVuvCharType::SetAnsiString(TVuvDataValue& value, const char* chars, int32_t len) const {
  ClaimValue(value);
  WriteCharField(StoredBytes(value), 0, FDataSize, 2, FHasNullByte, false,
                 len > 0 ? chars[0] : '\0');
}
AnsiString TVuvCharType::GetAnsiString(const TVuvDataValue& value) const {
  const uint8_t c = CharOf(value);
  return c == 0 ? AnsiString() : AnsiString(1, static_cast<char>(c));
}
const char* TVuvCharType::GetPAnsiChar(const TVuvDataValue& value) const {
  return reinterpret_cast<const char*>(StoredBytes(value));
}
// The character goes through the ANSI code page, so one that the code page lacks does not come
// back as it was. A character outside the basic plane would need two code units, of which only the
// first is used.
void TVuvCharType::SetWideString(TVuvDataValue& value, const char16_t* chars, int32_t len) const {
  const char c = len > 0 ? static_cast<char>(rtl::wideCharToAnsi(chars[0])) : '\0';
  SetAnsiString(value, &c, 1);
}
String TVuvCharType::GetWideString(const TVuvDataValue& value) const {
  const uint8_t c = CharOf(value);
  return c == 0 ? String() : String(1, rtl::ansiCharToWide(c));
}
bool TVuvCharType::CanCompareTo(const TVuvDataType* otherType) const {
  return otherType->ColumnType() == ctChar;
}
// Compares the bare character codes as unsigned numbers, without the collation, and ignores the
// compare options. The cast requires the other type to be a Char as well, which CanCompareTo has
// to confirm beforehand.
int TVuvCharType::CompareTo(const TVuvDataValue& value, const TVuvDataValue& other,
                            const TVuvDataType* otherType, TStrCmpOptions) const {
  if (IsNull(value) || otherType->IsNull(other)) return VuvCmpNull;
  const uint8_t a = CharOf(value);
  const uint8_t b = static_cast<const TVuvCharType*>(otherType)->CharOf(other);
  return a < b ? VuvCmpLess : (a == b ? VuvCmpEqual : VuvCmpGreater);
}
bool TVuvCharType::CanConvertFrom(const TVuvDataType* otherType, bool explicitly) const {
  const int16_t o = otherType->ColumnType();
  return o == 0 || o == 1 || o == 7 || TVuvDataType::CanConvertFrom(otherType, explicitly);
}
void TVuvCharType::ConvertToString(const TVuvDataValue& value, String& text) const {
  text = IsNull(value) ? String() : GetWideString(value);
}
// Empty text goes to SetNullOrDefault, so it is accepted even if the type is not nullable, unlike
// in the numeric types. A longer text is refused and not cut to its first character.
void TVuvCharType::ConvertFromString(TVuvDataValue& value, const String& text) const {
  if (text.empty()) return SetNullOrDefault(value);
  if (text.size() > 1) throw EConvertError(u"String too long");
  SetWideString(value, text);
}
// Of two Char types the nullable one is returned, and with a string type that string type, since
// it can hold the single character.
const TVuvDataType* TVuvCharType::GetSuperType(const TVuvDataType* otherType) const {
  if (otherType->ColumnType() == ctChar) {
    if (otherType->Nullable() && !FNullable) return otherType;
    return this;
  }
  if (otherType->IsStringKind()) return otherType;
  return nullptr;
}

// ======================================================================================
// Binary type
// ======================================================================================

TVuvBinaryType::TVuvBinaryType(int16_t columnType, bool nullable, int32_t maxSize, int16_t level)
    : TVuvDataType(columnType, nullable, level), FMaxLength(maxSize) {
  // The 4 bytes and the missing null byte describe the record layout. In a value the data lies in
  // a separate heap block, with BlobSize as its capacity and BlobLength as the part in use.
  SetLayout(4, false);
}
const TVuvDataType* TVuvBinaryType::GetVariant(bool nullable, int16_t level) const {
  return GetBinaryType(FColumnType, nullable, FMaxLength, level);
}
int32_t TVuvBinaryType::GetSize(const TVuvDataValue& value) const {
  return value.ColumnType == 0 ? 0 : value.Data.BinaryValue.BlobLength;
}
// Makes a copy with a block of its own, since copying the record would leave two values freeing
// the same memory.
void TVuvBinaryType::CopyTo(const TVuvDataValue& value, TVuvDataValue& other) const {
  // Contents left by another type would be taken for a block pointer and a size by SetBytes, so
  // they are reset first.
  if (ValueColumnType(other) != FColumnType) InitValue(other);
  if (value.ColumnType == 0) return DoneValue(other);
  SetBytes(other, value.Data.BinaryValue.Blob, nullptr, value.Data.BinaryValue.BlobLength, 0);
}
// Frees the block only if the value holds this type's data and is not a reference, because memory
// behind a reference belongs to someone else. The value is reset in either case.
void TVuvBinaryType::DoneValue(TVuvDataValue& value) const {
  if (ValueColumnType(value) == FColumnType && !IsReferenceValue(value))
    std::free(value.Data.BinaryValue.Blob);
  InitValue(value);
}
void TVuvBinaryType::Assign(TVuvDataValue& value, const TVuvDataValue& other,
                            const TVuvDataType* otherType) const {
  if (IsEmpty(other)) return DoneValue(value);
  if (otherType->IsNull(other)) return SetNull(value);
  const int16_t o = otherType->ColumnType();
  if (o != 11 && o != 22) return;  // only binary values are taken over
  SetBytes(value, other.Data.BinaryValue.Blob, nullptr, other.Data.BinaryValue.BlobLength, 0);
}
// A length of 0 counts as null, so an empty binary value and null cannot be told apart.
bool TVuvBinaryType::IsNull(const TVuvDataValue& value) const {
  return value.ColumnType == 0 || value.Data.BinaryValue.BlobLength == 0;
}
// Only the length is reset. The block and its capacity stay with the value, so the next SetBytes
// can use them again, and DoneValue still frees them.
void TVuvBinaryType::SetNull(TVuvDataValue& value) const {
  if (!FNullable) RaiseNotNullable();
  ClaimValue(value);
  value.Data.BinaryValue.BlobLength = 0;
}
// The characters are copied by SetBytes, so the caller keeps its own buffer. The text ends at its
// first zero byte; data that contains zeros has to go through SetBytes with a size.
void TVuvBinaryType::SetAnsiStringRef(TVuvDataValue& value, const char* chars) const {
  SetBytes(value, chars, nullptr, static_cast<int32_t>(std::strlen(chars)), 0);
}
AnsiString TVuvBinaryType::GetAnsiString(const TVuvDataValue& value) const {
  if (IsNull(value)) return AnsiString();
  return AnsiString(reinterpret_cast<const char*>(value.Data.BinaryValue.Blob),
                    static_cast<size_t>(value.Data.BinaryValue.BlobLength));
}
// Stores the two pieces one after the other, which also serves for appending: with the value's own
// block as first piece (2 bytes) and 3 new bytes, 5 are needed, a new block is filled from the old
// one, and only then is the old one freed. Either piece may be empty.
void TVuvBinaryType::SetBytes(TVuvDataValue& value, const void* value1, const void* value2,
                              int32_t size1, int32_t size2) const {
  // Written with a subtraction, because adding the two sizes could overflow before the comparison
  // is made.
  if (size1 < 0 || size2 < 0 || size1 > std::numeric_limits<int32_t>::max() - size2)
    throw EInvalidOperation(u"Invalid binary size");
  ClaimValue(value);
  TVuvBinaryValue& b = value.Data.BinaryValue;
  const int32_t needed = size1 + size2;
  // The sources may lie inside this value's own buffer: build the new contents apart.
  uint8_t* target = b.Blob;
  const bool grow = needed > b.BlobSize;
  // Looks at the start of a source only: if it lies within the block, writing in place could
  // overwrite bytes that are still to be read.
  const auto inside = [&](const void* p) {
    return p != nullptr && b.Blob != nullptr && static_cast<const uint8_t*>(p) >= b.Blob &&
           static_cast<const uint8_t*>(p) < b.Blob + b.BlobSize;
  };
  const bool apart = grow || inside(value1) || inside(value2);
  if (apart) {
    // When the block does not grow, the new one gets the old capacity, so BlobSize remains true
    // without being changed. The extra byte is not counted in BlobSize.
    target = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(std::max(needed, grow ? needed : b.BlobSize)) + 1));
    // Thrown before the value's block is touched, so the old contents survive a failed allocation.
    if (target == nullptr) throw std::bad_alloc();
  }
  // The size test keeps memcpy from being called with a null source, which is undefined even for
  // zero bytes.
  if (size1 > 0) std::memcpy(target, value1, static_cast<size_t>(size1));
  if (size2 > 0) std::memcpy(target + size1, value2, static_cast<size_t>(size2));
  if (apart) {
    // Comes after both copies, as the sources may lie in the block being freed.
    std::free(b.Blob);
    b.Blob = target;
    if (grow) b.BlobSize = needed;
  }
  b.BlobLength = needed;
}
std::vector<uint8_t> TVuvBinaryType::GetBytes(const TVuvDataValue& value) const {
  if (IsNull(value)) return {};
  return std::vector<uint8_t>(value.Data.BinaryValue.Blob,
                              value.Data.BinaryValue.Blob + value.Data.BinaryValue.BlobLength);
}
bool TVuvBinaryType::CanCompareTo(const TVuvDataType* otherType) const {
  return TVuvDataType::CanCompareTo(otherType);
}
bool TVuvBinaryType::CanConvertFrom(const TVuvDataType* otherType, bool explicitly) const {
  const int16_t o = otherType->ColumnType();
  return o == 11 || o == 22 || TVuvDataType::CanConvertFrom(otherType, explicitly);
}
// The type with the larger maximum size can hold the values of both; with equal sizes this type
// stays. Types other than the two binary ones have no common type with it.
const TVuvDataType* TVuvBinaryType::GetSuperType(const TVuvDataType* otherType) const {
  if (otherType->ColumnType() != ctBlob && otherType->ColumnType() != ctBinary) return nullptr;
  auto* other = static_cast<const TVuvBinaryType*>(otherType);
  return other->MaxSize() > FMaxLength ? otherType : this;
}
