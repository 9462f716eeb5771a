// The components' column kinds and their conversions to engine column type codes and the
// platform's field types.

#include <array>

#include "engine/client/VuvDataSet.h"
#include "engine/storage/VuvDataTypes.h"

namespace client {

namespace {

// Pairs the engine's column code with the platform's field type for one kind. The forward
// conversions index the table by kind, while ColumnTypeToDataType searches its ColumnType values,
// so a new row serves both directions at once.
struct KindRow {
  std::int16_t ColumnType;
  TFieldType FieldType;
};

// One row per kind, in the enumeration's order.
constexpr std::array<KindRow, kVuvDataTypeCount> kKinds = {{
    {ctNull, ftUnknown},     // dtUnknown
    {ctString, ftString},       // dtString
    {ctInteger, ftInteger},     // dtInteger
    {ctSmallInt, ftSmallint},     // dtSmallInt
    {ctFloat, ftFloat},        // dtFloat
    {ctByte, ftSmallint},     // dtByte
    {ctBoolean, ftBoolean},      // dtBoolean
    {ctDate, ftDate},         // dtDate
    {ctMemo, ftMemo},         // dtMemo
    {ctEnum, ftWideString},   // dtEnum
    {ctRecordId, ftAutoInc},      // dtAutoInc
    {ctLink, ftWideString},  // dtLink
    {ctBlob, ftBlob},        // dtBlob
    {ctTime, ftTime},        // dtTime
    {ctRelation, ftWideString},  // dtRelation
    {ctTimeStamp, ftDateTime},    // dtDateTime
    {ctWideString, ftWideString},  // dtWideString
    {ctWideMemo, ftWideMemo},    // dtWideMemo
    {ctBigInt, ftLargeint},    // dtLargeInt
    {ctGuid, ftGuid},        // dtGuid
}};

// A kind's row; a value outside the enumeration reads as dtUnknown.
const KindRow& rowOf(TVuvDataType DataType) {
  // Only the low seven bits count: 0x82 reads as 2, the row of dtInteger. A masked value past the
  // last row falls back to row 0.
  const unsigned v = static_cast<unsigned>(DataType) & 0x7F;
  return kKinds[v < kKinds.size() ? v : 0];
}

}  // namespace

std::int16_t DataTypeToColumnType(TVuvDataType DataType) { return rowOf(DataType).ColumnType; }

TFieldType DataTypeToFieldType(TVuvDataType DataType) { return rowOf(DataType).FieldType; }

// The first row with the code wins. Row 0 is left out of the search because a code that matches
// nothing ends as dtUnknown anyway.
TVuvDataType ColumnTypeToDataType(std::int16_t ColumnType) {
  // The high-byte flags that ColumnTypeFlags returns are stripped before comparing, so a flagged
  // column still finds its kind.
  const std::int16_t code = static_cast<std::int16_t>(ColumnType & 0x7F);
  for (std::size_t i = 1; i < kKinds.size(); ++i)
    if (kKinds[i].ColumnType == code) return static_cast<TVuvDataType>(i);
  return dtUnknown;
}

// Keeps the high byte in place instead of shifting it down: 0x0103 gives 0x0100.
std::uint16_t ColumnTypeFlags(std::int16_t ColumnType) { return static_cast<std::uint16_t>(ColumnType) & 0xFF00; }

// Not an exact inverse of DataTypeToFieldType, since several kinds share a field type. dtByte goes
// out as ftSmallint and comes back as dtSmallInt; dtEnum, dtLink and dtRelation come back as
// dtWideString.
TVuvDataType FieldTypeToDataType(TFieldType FieldType) {
  switch (FieldType) {
    case ftString:
    case ftFixedChar:
      return dtString;
    case ftSmallint:
      return dtSmallInt;
    case ftInteger:
    case ftWord:
      return dtInteger;
    case ftBoolean:
      return dtBoolean;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return dtFloat;
    case ftDate:
      return dtDate;
    case ftTime:
      return dtTime;
    case ftDateTime:
      return dtDateTime;
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary:
      return dtBlob;
    case ftAutoInc:
      return dtAutoInc;
    case ftMemo:
    case ftFmtMemo:
      return dtMemo;
    case ftWideString:
    case ftFixedWideChar:
      return dtWideString;
    case ftLargeint:
      return dtLargeInt;
    case ftGuid:
      return dtGuid;
    case ftWideMemo:
      return dtWideMemo;
    // DataTypeToColumnType turns this answer into ctNull, not into kNoColumnType.
    default:
      return dtUnknown;
  }
}

// Going through FieldTypeToDataType first can give another answer. Here ftFmtMemo is a blob rather
// than a memo, and ftFixedChar, ftFixedWideChar and ftTypedBinary have no case and yield
// kNoColumnType.
std::int16_t FieldTypeToColumnType(TFieldType FieldType) {
  switch (FieldType) {
    case ftString:
      return ctString;
    case ftSmallint:
    case ftWord:
      return ctSmallInt;
    case ftInteger:
      return ctInteger;
    case ftBoolean:
      return ctBoolean;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return ctFloat;
    case ftDate:
      return ctDate;
    case ftTime:
      return ctTime;
    case ftDateTime:
      return ctTimeStamp;
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
      return ctBlob;
    case ftAutoInc:
      return ctRecordId;
    case ftMemo:
      return ctMemo;
    case ftWideString:
      return ctWideString;
    case ftLargeint:
      return ctBigInt;
    case ftGuid:
      return ctGuid;
    case ftWideMemo:
      return ctWideMemo;
    default:
      return kNoColumnType;
  }
}

}  // namespace client
