#include "engine/tables/VuvKeySearch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvCollationPlain.h"
#include "engine/storage/VuvCollationRanks.h"
#include "engine/storage/VuvNodeSearch.h"
#include "engine/storage/VuvTiedKeyOrder.h"
#include "engine/storage/VuvRecordCodec.h"
#include "engine/storage/VuvStringTypes.h"
#include "engine/storage/VuvTextUtils.h"
#include "engine/storage/VuvValues.h"
#include "engine/storage/ZazUtils.h"
#include "platform/rtl/CodePages.h"
#include "engine/tables/VuvRelation.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/SysUtils.h"

using tables::readAt;
using tables::storedTextFits;

// ---- Key comparison ---------------------------------------------------------------------

namespace {

template <typename T>
int threeWay(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// A wide text of a key or record, which may lie at an odd address, compared under a collation.
int compareWide(const std::uint8_t* a, int na, const std::uint8_t* b, int nb, TStrCmpOptions Options,
                std::uint32_t LocaleId) {
  constexpr int kLocal = 512;
  char16_t la[kLocal], lb[kLocal];
  std::vector<char16_t> ha, hb;
  char16_t* pa = la;
  char16_t* pb = lb;
  if (na > kLocal) {
    ha.resize(static_cast<std::size_t>(na));
    pa = ha.data();
  }
  if (nb > kLocal) {
    hb.resize(static_cast<std::size_t>(nb));
    pb = hb.data();
  }
  std::memcpy(pa, a, static_cast<std::size_t>(na) * 2);
  std::memcpy(pb, b, static_cast<std::size_t>(nb) * 2);
  return CompareLocaleStrW(pa, na, pb, nb, Options, LocaleId);
}

// The characters a stored text may hold in ValueBytes bytes (its value part, without the null
// byte), and how many bytes its length prefix takes: a byte when the column's field is at most
// 256 bytes (257 with a null byte), else 16 bits; a wide text always counts in 16 bits.
struct TextLayout {
  std::int32_t Prefix;
  std::int32_t MaxLength;
};
// Inlined: every text comparison of an index search takes it twice.
[[gnu::always_inline]] inline TextLayout textLayout(std::int16_t Type, std::int32_t ValueBytes, std::int32_t FieldSize,
                                                    bool HasNullByte) {
  if (Type == ctWideString) return {2, std::max<std::int32_t>((ValueBytes - 2) / 2, 0)};
  const bool wordLength = HasNullByte ? FieldSize > 257 : FieldSize > 256;
  const std::int32_t prefix = wordLength ? 2 : 1;
  return {prefix, std::max<std::int32_t>(ValueBytes - prefix, 0)};
}

// The length a stored text claims (its prefix as it stands).
[[gnu::always_inline]] inline std::int32_t storedTextLength(const std::uint8_t* Value, const TextLayout& L) {
  return L.Prefix == 2 ? std::int32_t(readAt<std::uint16_t>(Value)) : std::int32_t(Value[0]);
}

// Compares the values (without null bytes) of two stored fields of a type. ValueSize1 and
// ValueSize2 are the bytes each value part occupies, FieldSize the column's size with its null
// byte. A stored text length is never read beyond its value: a damaged length compares as the
// text that fits.
int compareValues(const std::uint8_t* a, const std::uint8_t* b, std::int16_t Type, std::int32_t ValueSize1,
                  std::int32_t ValueSize2, std::int32_t FieldSize, bool HasNullByte, std::uint32_t LocaleId,
                  TStrCmpOptions Options) {
  switch (Type) {
    case ctChar:
    case ctByte:
    case ctBoolean:
    case ctEnum: return threeWay(a[0], b[0]);
    case ctSmallInt: return threeWay(readAt<std::int16_t>(a), readAt<std::int16_t>(b));
    case ctFloat: return threeWay(readAt<double>(a), readAt<double>(b));
    case ctTime:
      // Minutes in 2 bytes, milliseconds in 4, ticks in 8.
      if (ValueSize1 < 4) return threeWay(readAt<std::int16_t>(a), readAt<std::int16_t>(b));
      if (ValueSize1 < 8) return threeWay(readAt<std::int32_t>(a), readAt<std::int32_t>(b));
      return threeWay(readAt<std::int64_t>(a), readAt<std::int64_t>(b));
    case ctDate:
    case ctRecordId:
    case ctLink:
    case ctInteger:
    case 25: return threeWay(readAt<std::int32_t>(a), readAt<std::int32_t>(b));
    case ctTimeStamp: {
      int c = threeWay(readAt<std::int32_t>(a), readAt<std::int32_t>(b));
      return c != 0 ? c : threeWay(readAt<std::int32_t>(a + 4), readAt<std::int32_t>(b + 4));
    }
    case ctBigInt: return threeWay(readAt<std::int64_t>(a), readAt<std::int64_t>(b));
    case ctGuid: return CompareGuids(readAt<TGUID>(a), readAt<TGUID>(b));
    case ctString: {
      const std::int32_t capacity = FieldSize - (HasNullByte ? 1 : 0);
      if (capacity <= 1) {
        const int na = a[0] != 0 ? 1 : 0, nb = b[0] != 0 ? 1 : 0;
        return CompareLocaleStrA(reinterpret_cast<const char*>(a), na, reinterpret_cast<const char*>(b), nb, Options,
                                 LocaleId);
      }
      const TextLayout la = textLayout(Type, ValueSize1, FieldSize, HasNullByte);
      const TextLayout lb = textLayout(Type, ValueSize2, FieldSize, HasNullByte);
      const int na = std::min(storedTextLength(a, la), la.MaxLength);
      const int nb = std::min(storedTextLength(b, lb), lb.MaxLength);
      return CompareLocaleStrA(reinterpret_cast<const char*>(a + la.Prefix), na,
                               reinterpret_cast<const char*>(b + lb.Prefix), nb, Options, LocaleId);
    }
    case ctWideString: {
      const TextLayout la = textLayout(Type, ValueSize1, FieldSize, HasNullByte);
      const TextLayout lb = textLayout(Type, ValueSize2, FieldSize, HasNullByte);
      const int na = std::min(storedTextLength(a, la), la.MaxLength);
      const int nb = std::min(storedTextLength(b, lb), lb.MaxLength);
      return compareWide(a + 2, na, b + 2, nb, Options, LocaleId);
    }
    default: return 0;
  }
}

// Whether the value of a stored field is read by a comparison at a table level: a null value
// (its null byte 0) is not, from level 4 on. Value points at the field, Bytes it occupies.
bool valueIsCompared(const std::uint8_t* Field, std::int32_t Bytes, std::int16_t Type, bool HasNullByte,
                     std::int16_t Level) {
  if (!HasNullByte) return true;
  if (Level >= 6 && Type != ctChar) return Field[0] != 0;
  if (Level >= 4) return Field[Bytes - 1] != 0;
  return true;
}

}  // namespace

bool tables::storedTextFits(const std::uint8_t* Field, std::int32_t Bytes, std::int16_t Type, std::int32_t FieldSize,
                            bool HasNullByte, std::int16_t Level) {
  if (Type != ctString && Type != ctWideString) return true;
  if (!valueIsCompared(Field, Bytes, Type, HasNullByte, Level)) return true;
  const std::int32_t valueBytes = Bytes - (HasNullByte ? 1 : 0);
  if (Type == ctString && FieldSize - (HasNullByte ? 1 : 0) <= 1) return true;
  const std::uint8_t* value = (HasNullByte && Level >= 6) ? Field + 1 : Field;
  const TextLayout l = textLayout(Type, valueBytes, FieldSize, HasNullByte);
  if (valueBytes < l.Prefix) return false;
  return storedTextLength(value, l) <= l.MaxLength;
}

namespace {

// Two stored values at a table level, by the null-byte rule of the level.
int compareStored(std::int16_t Level, const std::uint8_t* Value1, const std::uint8_t* Value2, std::int16_t DataType,
                  std::int32_t DataSize1, std::int32_t DataSize2, std::int32_t FieldSize, bool HasNullByte,
                  std::uint32_t LocaleId, TStrCmpOptions Options) {
  if (!HasNullByte)
    return compareValues(Value1, Value2, DataType, DataSize1, DataSize2, FieldSize, false, LocaleId, Options);
  // The one-character type keeps its null byte last at every level.
  if (Level >= 6 && DataType != ctChar) {
    if (Value1[0] == 0 || Value2[0] == 0) return int(Value1[0]) - int(Value2[0]);
    return compareValues(Value1 + 1, Value2 + 1, DataType, DataSize1 - 1, DataSize2 - 1, FieldSize, true, LocaleId,
                         Options);
  }
  const int n1 = Value1[DataSize1 - 1], n2 = Value2[DataSize2 - 1];
  if (Level >= 4) {
    if (n1 != 0 && n2 != 0)
      return compareValues(Value1, Value2, DataType, DataSize1 - 1, DataSize2 - 1, FieldSize, true, LocaleId, Options);
    return n1 - n2;
  }
  const int c =
      compareValues(Value1, Value2, DataType, DataSize1 - 1, DataSize2 - 1, FieldSize, true, LocaleId, Options);
  return c != 0 ? c : n1 - n2;
}

// The bytes a level takes in a key: its size, unless it is a text of a variable-size key.
inline std::int32_t keyFieldSize(const std::uint8_t* Key, const TVuvSortDef* SortDef, int LevelNo, bool HasNullByte,
                                 std::int16_t Level, std::int32_t FieldSize) {
  const TVuvSortLevel& lv = SortDef->Items[LevelNo - 1];
  if (!SortDef->IsVarSize || (lv.ColumnType != ctString && lv.ColumnType != ctWideString)) return lv.Size;
  // The layout of CalcKeyFieldSize, here where every comparison of a build needs it.
  const bool nullFirst = HasNullByte && Level >= 6;
  if (nullFirst && Key[0] == 0) return 1;
  const std::uint8_t* p = nullFirst ? Key + 1 : Key;
  std::int32_t size;
  if (lv.ColumnType == ctWideString)
    size = 2 * std::int32_t(p[0] | (p[1] << 8)) + 2;
  else if (FieldSize <= 256 || (FieldSize == 257 && HasNullByte))
    size = p[0] + 1;
  else
    size = std::int32_t(p[0] | (p[1] << 8)) + 2;
  // A damaged length never takes a level beyond its place in the key.
  return std::min(HasNullByte ? size + 1 : size, std::int32_t(lv.Size));
}

}  // namespace

std::int32_t TVuvKeySearch::CompareFields(const std::uint8_t* Value1, const std::uint8_t* Value2, std::int16_t DataType,
                                          std::int32_t DataSize1, std::int32_t DataSize2, std::int32_t FieldSize,
                                          bool HasNullByte, std::uint32_t LocaleId, TStrCmpOptions Options) {
  return compareStored(FRelation.Level(), Value1, Value2, DataType, DataSize1, DataSize2, FieldSize, HasNullByte, LocaleId,
                       Options);
}

namespace {

// The null byte of a calculated key's value: from table level 6 when the result type has one.
bool calculatedHasNullByte(const TVuvSortDef* SortDef, std::int16_t Level) {
  if (Level < 6) return false;
  const TVuvCalculation* c = SortDef->Calculation();
  if (c && c->ResultType()) return c->ResultType()->HasNullByte();
  return ColumnTypeHasNullByte(SortDef->Items[0].ColumnType, Level);
}

}  // namespace

namespace {

bool isFourByteInteger(std::int16_t Type) {
  return Type == ctInteger || Type == ctDate || Type == ctRecordId || Type == ctLink;
}

// compareStored for a level of one of those types, whose key field takes Size bytes (the
// value's 4 and, when HasNullByte, the null byte).
inline int compareFourByteLevel(std::int16_t Level, const std::uint8_t* A, const std::uint8_t* B, std::int32_t Size,
                                bool HasNullByte) {
  if (!HasNullByte) return threeWay(readAt<std::int32_t>(A), readAt<std::int32_t>(B));
  if (Level >= 6) {
    if (A[0] == 0 || B[0] == 0) return int(A[0]) - int(B[0]);
    return threeWay(readAt<std::int32_t>(A + 1), readAt<std::int32_t>(B + 1));
  }
  const int n1 = A[Size - 1], n2 = B[Size - 1];
  if (Level >= 4) {
    if (n1 != 0 && n2 != 0) return threeWay(readAt<std::int32_t>(A), readAt<std::int32_t>(B));
    return n1 - n2;
  }
  const int c = threeWay(readAt<std::int32_t>(A), readAt<std::int32_t>(B));
  return c != 0 ? c : n1 - n2;
}

}  // namespace

bool TVuvKeySearch::IndexLess(const void* X, const void* Y, const TVuvSortDef* SortDef, TStrCmpOptions Options,
                              bool& Unique) {
  const auto* x = static_cast<const TVuvLongIndexInfo*>(X);
  const auto* y = static_cast<const TVuvLongIndexInfo*>(Y);
  const std::int16_t level = FRelation.Level();
  int c = 0;
  if (const TVuvSortLevel& first = SortDef->Items[0];
      SortDef->LevelCount == 1 && !SortDef->IsCalculated && isFourByteInteger(first.ColumnType)) {
    // The most frequent key, one 32-bit integer column (a number, date, record id or link),
    // compared in place by the same null-byte rule as every other level.
    const TVuvRelation::KeyColumn& col = FRelation.keyColumn(first.ColumnNo);
    c = compareFourByteLevel(level, x->Key, y->Key, first.Size, col.HasNullByte);
    if (first.Descending) c = -c;
  } else if (SortDef->IsCalculated) {
    const TVuvSortLevel& lv = SortDef->Items[0];
    const bool hasNull = calculatedHasNullByte(SortDef, level);
    const std::int32_t s1 = CalcKeyFieldSize(x->Key, SortDef, 1, hasNull, level, lv.Size);
    const std::int32_t s2 = CalcKeyFieldSize(y->Key, SortDef, 1, hasNull, level, lv.Size);
    c = compareStored(level, x->Key, y->Key, lv.ColumnType, s1, s2, lv.Size, hasNull, BuiltInLocaleId, Options);
  } else {
    std::int32_t p1 = 0, p2 = 0;
    for (int i = 0; i < SortDef->LevelCount && c == 0; ++i) {
      const TVuvSortLevel& lv = SortDef->Items[i];
      const TVuvRelation::KeyColumn& col = FRelation.IsLinkMaskLevel(lv) ? FRelation.kLinkMaskColumn : FRelation.keyColumn(lv.ColumnNo);
      const bool link = lv.ColumnType == kLinkLevelType;
      const bool hasNull = !link && col.HasNullByte;
      const std::int32_t fieldSize = link ? 4 : col.Size;
      const std::int32_t s1 = keyFieldSize(x->Key + p1, SortDef, i + 1, hasNull, level, fieldSize);
      const std::int32_t s2 = keyFieldSize(y->Key + p2, SortDef, i + 1, hasNull, level, fieldSize);
      c = compareStored(level, x->Key + p1, y->Key + p2, lv.ColumnType, s1, s2, fieldSize, hasNull, col.LocaleId,
                        static_cast<TStrCmpOptions>(col.Options | Options));
      if (lv.Descending) c = -c;
      p1 += s1;
      p2 += s2;
    }
  }
  if (c != 0) return c < 0;
  Unique = false;
  return x->DateiVerweis < y->DateiVerweis;
}

namespace {

// V's Bytes bytes (2, 4 or 8), most significant byte first.
inline void putBigEndian(std::uint8_t* Out, std::uint64_t V, int Bytes) {
  constexpr bool swap = std::endian::native == std::endian::little;
  if (Bytes == 8) {
    const std::uint64_t b = swap ? __builtin_bswap64(V) : V;
    std::memcpy(Out, &b, 8);
  } else if (Bytes == 4) {
    const auto v = static_cast<std::uint32_t>(V);
    const std::uint32_t b = swap ? __builtin_bswap32(v) : v;
    std::memcpy(Out, &b, 4);
  } else {
    const auto v = static_cast<std::uint16_t>(V);
    const std::uint16_t b = swap ? __builtin_bswap16(v) : v;
    std::memcpy(Out, &b, 2);
  }
}

// For every count of bytes U up to a sort prefix's size, U bytes 0xFF and then zeros.
constexpr auto kLeadingOnes = [] {
  std::array<std::array<std::uint8_t, TVuvKeySearch::kSortPrefixBytes>, TVuvKeySearch::kSortPrefixBytes + 1> m{};
  for (std::size_t u = 0; u < m.size(); ++u)
    for (std::size_t i = 0; i < u; ++i) m[u][i] = 0xFF;
  return m;
}();

// Value V of Bytes bytes (2, 4 or 8), sign bit flipped, most significant byte first: unsigned
// byte order is then the signed order.
inline void putOrdered(std::uint8_t* Out, std::uint64_t V, int Bytes) {
  putBigEndian(Out, V ^ (std::uint64_t(1) << (8 * Bytes - 1)), Bytes);
}

}  // namespace

bool TVuvKeySearch::IndexSortPrefix(const TVuvLongIndexInfo* Item, const TVuvSortDef* SortDef, std::uint8_t* Out) {
  if (SortDef->IsCalculated || SortDef->LevelCount < 1) return false;
  const std::int16_t level = FRelation.Level();
  const TVuvSortLevel& lv = SortDef->Items[0];
  const TVuvRelation::KeyColumn& col = FRelation.IsLinkMaskLevel(lv) ? FRelation.kLinkMaskColumn : FRelation.keyColumn(lv.ColumnNo);
  const bool link = lv.ColumnType == kLinkLevelType;
  const bool hasNull = !link && col.HasNullByte;
  const std::int32_t fieldSize = link ? 4 : col.Size;
  // Only a leading null byte (from level 6) orders before the value as a plain flag.
  if (hasNull && (level < 6 || lv.ColumnType == ctChar)) return false;
  std::memset(Out, 0, kSortPrefixBytes);
  const std::uint8_t* value = Item->Key;
  int used = 0;
  bool whole = true;  // the level's value is all in the prefix
  if (hasNull) {
    const bool present = value[0] != 0;
    Out[used++] = present ? 1 : 0;
    ++value;
    if (!present) goto written;
  }
  switch (lv.ColumnType) {
    case ctSmallInt:
      putOrdered(Out + used, static_cast<std::uint16_t>(readAt<std::int16_t>(value)), 2);
      used += 2;
      break;
    case ctDate:
    case ctRecordId:
    case ctLink:
    case ctInteger:
    case kLinkLevelType:
      putOrdered(Out + used, static_cast<std::uint32_t>(readAt<std::int32_t>(value)), 4);
      used += 4;
      break;
    case ctBigInt:
      putOrdered(Out + used, static_cast<std::uint64_t>(readAt<std::int64_t>(value)), 8);
      used += 8;
      break;
    case ctFloat: {
      const double d = readAt<double>(value);
      // A value that is not a number compares equal to every value: no byte order holds it.
      if (std::isnan(d)) return false;
      // Minus zero equals zero; a negative value's bits count down as it grows.
      std::uint64_t bits = std::bit_cast<std::uint64_t>(d == 0 ? 0.0 : d);
      bits = (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t(1) << 63);
      putBigEndian(Out + used, bits, 8);
      used += 8;
      break;
    }
    case ctString: {
      if (fieldSize - (hasNull ? 1 : 0) <= 1) return false;
      const std::int32_t valueBytes =
          keyFieldSize(Item->Key, SortDef, 1, hasNull, level, fieldSize) - (hasNull ? 1 : 0);
      const TextLayout l = textLayout(ctString, valueBytes, fieldSize, hasNull);
      const int n = std::min(storedTextLength(value, l), l.MaxLength);
      if (!LocaleRankPrefixA(reinterpret_cast<const char*>(value + l.Prefix), n, col.Options, col.LocaleId, Out + used,
                             kSortPrefixBytes - used))
        return false;
      used = kSortPrefixBytes;
      whole = false;
      break;
    }
    default: return false;
  }
written:
  if (lv.Descending) {
    // The prefix is 16 bytes, of which the first Used were written: they are inverted two
    // words at a time, the bytes beyond Used left 0.
    std::uint64_t w[2], m[2];
    std::memcpy(w, Out, kSortPrefixBytes);
    std::memcpy(m, kLeadingOnes[static_cast<std::size_t>(used)].data(), kSortPrefixBytes);
    w[0] ^= m[0];
    w[1] ^= m[1];
    std::memcpy(Out, w, kSortPrefixBytes);
  }
  // Equal values of a one-level key are ordered by record number.
  if (whole && SortDef->LevelCount == 1)
    putOrdered(Out + kSortPrefixBytes - 4, static_cast<std::uint32_t>(Item->DateiVerweis), 4);
  return true;
}

// Asked with no item (Item nil), the measure answers what every item of the definition
// measures where no level's bytes are read (no text level), else -1: a read-ahead run of
// items is then checked once instead of item by item.
std::int32_t TVuvKeySearch::IndexItemMeasure(const std::uint8_t* Item, std::int32_t Size, const TVuvSortDef* SortDef) {
  if (!SortDef || Size < 4) return 4;
  const std::int16_t level = FRelation.Level();
  const std::int32_t keyBytes = Size - 4;
  const std::uint8_t* key = Item != nullptr ? Item + 4 : nullptr;
  const std::int32_t damaged = Size + 1;
  std::int32_t pos = 0;
  const int levels = SortDef->IsCalculated ? 1 : SortDef->LevelCount;
  for (int i = 0; i < levels; ++i) {
    const TVuvSortLevel& lv = SortDef->Items[i];
    std::int16_t type = lv.ColumnType;
    std::int32_t fieldSize = lv.Size;
    bool hasNull = false;
    if (SortDef->IsCalculated) {
      hasNull = calculatedHasNullByte(SortDef, level);
    } else if (FRelation.IsLinkMaskLevel(lv) || type == 25 || lv.ColumnNo < 1 || lv.ColumnNo > FRelation.ColumnCount()) {
      type = -1;  // a number of fixed size
    } else {
      const TVuvRelation::KeyColumn& col = FRelation.keyColumn(lv.ColumnNo);
      hasNull = col.HasNullByte;
      fieldSize = col.Size;
    }
    const bool text = type == ctString || type == ctWideString;
    std::int32_t bytes = lv.Size;
    if (text && SortDef->IsVarSize) {
      if (key == nullptr) return -1;  // the item's own bytes say how long it is
      // Only the actual text: the bytes its null byte and length prefix claim.
      const bool nullFirst = hasNull && level >= 6;
      if (pos + (nullFirst ? 1 : 0) > keyBytes) return damaged;
      if (nullFirst && key[pos] == 0) {
        bytes = 1;
      } else {
        const TextLayout l = textLayout(type, lv.Size, fieldSize, hasNull);
        const std::int32_t at = pos + (nullFirst ? 1 : 0);
        if (at + l.Prefix > keyBytes) return damaged;
        const std::int32_t length = storedTextLength(key + at, l);
        bytes = length * (type == ctWideString ? 2 : 1) + l.Prefix + (hasNull ? 1 : 0);
        if (bytes > lv.Size) return damaged;
      }
    }
    if (pos + bytes > keyBytes) return damaged;
    if (text && bytes == lv.Size) {
      if (key == nullptr) return -1;  // the item's own text lengths are checked
      if (!storedTextFits(key + pos, bytes, type, fieldSize, hasNull, level)) return damaged;
    }
    pos += bytes;
  }
  return 4 + pos;
}

bool TVuvKeySearch::RecordTextsFit(const std::uint8_t* Record) {
  const std::int16_t level = FRelation.Level();
  for (std::int16_t i = 1; i <= FRelation.ColumnCount(); ++i) {
    const TVuvColumnDef* c = FRelation.GetColumnDef(i);
    if (!storedTextFits(Record + c->Position, c->Size, c->ColumnType(), c->Size, c->HasNullByte(), level)) return false;
  }
  return true;
}

namespace {

// What IndexItemMeasure looks up for a key of one text level of variable size (the common text
// index), looked up once: the definition's fields it was taken from, the relation's column
// list stamp and level then, and the level's column. Measures only while all of them hold.
struct TextMeasurePlan {
  const TVuvSortDef* Def = nullptr;
  std::uint32_t Stamp = 0;
  std::int16_t Level = 0;
  bool Calculated = false;
  bool VarSize = false;
  std::int16_t LevelCount = 0;
  std::int16_t Type = 0;
  std::int16_t ColumnNo = 0;
  // Whether Def's one level is such a text; the rest is filled in only then.
  bool Text = false;
  bool HasNull = false;
  std::int32_t FieldSize = 0;
  std::int32_t Prefix = 1;
  // Takes the definition's fields the plan depends on.
  void take(const TVuvSortDef* D, std::int16_t L) {
    *this = TextMeasurePlan();
    Def = D;
    Level = L;
    Calculated = D->IsCalculated;
    VarSize = D->IsVarSize;
    LevelCount = D->LevelCount;
    if (LevelCount >= 1) {
      Type = D->Items[0].ColumnType;
      ColumnNo = D->Items[0].ColumnNo;
    }
  }
  bool holds(const TVuvSortDef* D, std::uint32_t S, std::int16_t L) const {
    return D == Def && S == Stamp && L == Level && D->IsCalculated == Calculated && D->IsVarSize == VarSize &&
           D->LevelCount == LevelCount && (LevelCount < 1 || (D->Items[0].ColumnType == Type && D->Items[0].ColumnNo == ColumnNo));
  }
};

// IndexItemMeasure's steps for an item (Size at least 4) of such a key: the bytes its null byte
// and stored length claim, Size + 1 when they claim more than the level or the item holds.
std::int32_t measureText(const TextMeasurePlan& P, std::int32_t LevelSize, const std::uint8_t* Item,
                         std::int32_t Size) {
  const std::int32_t keyBytes = Size - 4, damaged = Size + 1;
  const std::uint8_t* key = Item + 4;
  const bool nullFirst = P.HasNull && P.Level >= 6;
  if (nullFirst && keyBytes < 1) return damaged;
  std::int32_t bytes = 1;
  if (!nullFirst || key[0] != 0) {
    const std::int32_t at = nullFirst ? 1 : 0;
    if (at + P.Prefix > keyBytes) return damaged;
    const std::int32_t length = P.Prefix == 2 ? std::int32_t(readAt<std::uint16_t>(key + at)) : std::int32_t(key[at]);
    bytes = length * (P.Type == ctWideString ? 2 : 1) + P.Prefix + (P.HasNull ? 1 : 0);
    if (bytes > LevelSize) return damaged;
  }
  if (bytes > keyBytes) return damaged;
  if (bytes == LevelSize && !tables::storedTextFits(key, bytes, P.Type, P.FieldSize, P.HasNull, P.Level)) return damaged;
  return 4 + bytes;
}

}  // namespace

TVuvItemSizeFunc TVuvKeySearch::IndexItemSizeFunction(TVuvIndexFile* File) {
  // A tree checks every item of a page it loads the first time: a one-level text key is measured
  // by its plan, taken again whenever the definition, the relation's columns or its level
  // changed; any other key, and a measure asked without an item, by IndexItemMeasure.
  return [this, File, plan = TextMeasurePlan()](const std::uint8_t* Item, std::int32_t Size) mutable {
    const TVuvSortDef* def = File->IndexDef();
    if (Item != nullptr && Size >= 4 && def != nullptr) {
      const std::int16_t level = FRelation.Level();
      if (!plan.holds(def, FRelation.FKeyStamp, level)) {
        plan.take(def, level);
        // As IndexItemMeasure reads the level: a text of a column of the relation.
        const bool text = plan.Type == ctString || plan.Type == ctWideString;
        if (!plan.Calculated && plan.VarSize && plan.LevelCount == 1 && text && !FRelation.IsLinkMaskLevel(def->Items[0]) &&
            plan.ColumnNo >= 1 && plan.ColumnNo <= FRelation.ColumnCount()) {
          const TVuvRelation::KeyColumn& col = FRelation.keyColumn(plan.ColumnNo);
          plan.Text = true;
          plan.HasNull = col.HasNullByte;
          plan.FieldSize = col.Size;
          plan.Prefix = textLayout(plan.Type, def->Items[0].Size, col.Size, col.HasNullByte).Prefix;
        }
        // Looking the column up may have gathered the columns anew, which takes a new stamp.
        plan.Stamp = FRelation.FKeyStamp;
      }
      if (plan.Text) return measureText(plan, def->Items[0].Size, Item, Size);
    }
    return IndexItemMeasure(Item, Size, def);
  };
}

std::int32_t TVuvKeySearch::FindSortKeyDiff(const TVuvLongIndexInfo* Value1, const TVuvLongIndexInfo* Value2,
                                            const TVuvSortDef* SortDef) {
  const std::int16_t level = FRelation.Level();
  if (SortDef->IsCalculated) {
    const TVuvSortLevel& lv = SortDef->Items[0];
    const bool hasNull = calculatedHasNullByte(SortDef, level);
    const std::int32_t s1 = CalcKeyFieldSize(Value1->Key, SortDef, 1, hasNull, level, lv.Size);
    const std::int32_t s2 = CalcKeyFieldSize(Value2->Key, SortDef, 1, hasNull, level, lv.Size);
    return CompareFields(Value1->Key, Value2->Key, lv.ColumnType, s1, s2, lv.Size, hasNull, BuiltInLocaleId, 0) == 0
               ? SortDef->LevelCount
               : 0;
  }
  std::int32_t p1 = 0, p2 = 0;
  for (int i = 0; i < SortDef->LevelCount; ++i) {
    const TVuvSortLevel& lv = SortDef->Items[i];
    const TVuvRelation::KeyColumn& col = FRelation.IsLinkMaskLevel(lv) ? FRelation.kLinkMaskColumn : FRelation.keyColumn(lv.ColumnNo);
    const bool link = lv.ColumnType == kLinkLevelType;
    const bool hasNull = !link && col.HasNullByte;
    const std::int32_t fieldSize = link ? 4 : col.Size;
    const std::int32_t s1 = CalcKeyFieldSize(Value1->Key + p1, SortDef, i + 1, hasNull, level, fieldSize);
    const std::int32_t s2 = CalcKeyFieldSize(Value2->Key + p2, SortDef, i + 1, hasNull, level, fieldSize);
    if (CompareFields(Value1->Key + p1, Value2->Key + p2, lv.ColumnType, s1, s2, fieldSize, hasNull, col.LocaleId,
                      col.Options) != 0)
      return i;
    p1 += s1;
    p2 += s2;
  }
  return SortDef->LevelCount;
}

bool TVuvKeySearch::IsSameIndexKey(const TVuvLongIndexInfo* Value1, const TVuvLongIndexInfo* Value2,
                                   const TVuvSortDef* IndexDef) {
  return FindSortKeyDiff(Value1, Value2, IndexDef) == IndexDef->LevelCount;
}

bool TVuvKeySearch::IsSameKeyIn(const TVuvIndexFile* File, const TVuvLongIndexInfo* Value1,
                                const TVuvLongIndexInfo* Value2) {
  if (const TVuvKeyOrder* order = File->KeyOrder()) {
    // The order marks equal keys (whatever the record numbers) and leaves the mark otherwise.
    bool distinct = true;
    order->Less(*order, Value1, Value2, distinct);
    return !distinct;
  }
  return IsSameIndexKey(Value1, Value2, File->IndexDef());
}

bool TVuvKeySearch::IsSameIndexInfo(const TVuvLongIndexInfo* Value1, const TVuvLongIndexInfo* Value2,
                                    const TVuvSortDef* IndexDef) {
  return Value2->DateiVerweis != 0 && IsSameIndexKey(Value1, Value2, IndexDef);
}

std::int16_t TVuvKeySearch::TestFilterRange(TVuvIndexNo IndexNo, const TVuvLongIndexInfo* RangeLowerIndexInfo,
                                            const TVuvLongIndexInfo* RangeUpperIndexInfo,
                                            const TVuvLongIndexInfo* TestIndexInfo, TStrCmpOptions Options) {
  if (!FRelation.CheckIndexOpen(IndexNo, true)) return 0;
  const TVuvIndexFile* f = FRelation.GetIndexFile(IndexNo);
  const TVuvSortDef* def = f->IndexDef();
  bool unique = true;
  // Without options the index's bound order answers as IndexLess.
  if (const TVuvKeyOrder* order = f->KeyOrder(); order && Options == 0) {
    if (RangeUpperIndexInfo && order->Less(*order, RangeUpperIndexInfo, TestIndexInfo, unique)) return 1;
    if (RangeLowerIndexInfo && order->Less(*order, TestIndexInfo, RangeLowerIndexInfo, unique)) return 1;
    return 0;
  }
  if (RangeUpperIndexInfo && IndexLess(RangeUpperIndexInfo, TestIndexInfo, def, Options, unique)) return 1;
  if (RangeLowerIndexInfo && IndexLess(TestIndexInfo, RangeLowerIndexInfo, def, Options, unique)) return 1;
  return 0;
}

std::int16_t TVuvKeySearch::DataFileOnCompareKeys(const void* Key1, std::int32_t Offset1, const void* Key2,
                                                  std::int32_t Offset2, const void*) {
  const auto a = readAt<std::int32_t>(static_cast<const std::uint8_t*>(Key1) + Offset1);
  const auto b = readAt<std::int32_t>(static_cast<const std::uint8_t*>(Key2) + Offset2);
  return static_cast<std::int16_t>(threeWay(a, b));
}

std::int16_t TVuvKeySearch::CompareFTKeys(const void* Key1, std::int32_t Offset1, const void* Key2,
                                          std::int32_t Offset2, const void*) {
  const auto* a = static_cast<const std::uint8_t*>(Key1) + Offset1;
  const auto* b = static_cast<const std::uint8_t*>(Key2) + Offset2;
  const int na = readAt<std::uint16_t>(a), nb = readAt<std::uint16_t>(b);
  String sa(static_cast<std::size_t>(na), u'\0'), sb(static_cast<std::size_t>(nb), u'\0');
  std::memcpy(sa.data(), a + 2, static_cast<std::size_t>(na) * 2);
  std::memcpy(sb.data(), b + 2, static_cast<std::size_t>(nb) * 2);
  int c = AnsiCompareText(sa, sb);
  if (c == 0) c = threeWay(readAt<std::int32_t>(a + 2 + na * 2), readAt<std::int32_t>(b + 2 + nb * 2));
  return static_cast<std::int16_t>(c < 0 ? -1 : (c > 0 ? 1 : 0));
}

TVglFun TVuvKeySearch::IndexCompareFunction(const TVuvSortDef* SortDef) {
  return [this, SortDef](const void* X, const void* Y, const void* Z, const void* Options, bool& Equal) {
    const auto* def = Z ? static_cast<const TVuvSortDef*>(Z) : SortDef;
    const TStrCmpOptions o = Options ? *static_cast<const std::uint8_t*>(Options) : 0;
    return IndexLess(X, Y, def, o, Equal);
  };
}

// ---- Bound key orders ------------------------------------------------------------------------

namespace {

// What IndexLess looks up for a level on every comparison, looked up once.
struct BoundLevel {
  std::int16_t Type;
  std::int32_t FieldSize;
  bool HasNull;
  bool Descending;
  std::uint32_t LocaleId;
  TStrCmpOptions Options;
};

class TBoundKeyOrder : public TVuvTiedKeyOrder {
 public:
  TBoundKeyOrder(LessFunction ALess, TVuvKeySearch& ASearch, const TVuvSortDef* ADef, const std::uint32_t* ALiveStamp,
                 std::int16_t ALevel)
      : TVuvTiedKeyOrder(ALess),
        Search(ASearch),
        Def(ADef),
        LiveStamp(ALiveStamp),
        Level(ALevel) {}

  // The relation's columns or level changed since the order was bound: compare as IndexLess.
  bool stale() const { return *LiveStamp != Stamp; }
  bool general(const void* X, const void* Y, bool& Equal) const { return Search.IndexLess(X, Y, Def, 0, Equal); }

  TVuvKeySearch& Search;
  const TVuvSortDef* Def;
  const std::uint32_t* LiveStamp;
  // The relation's stamp once the columns were looked up.
  std::uint32_t Stamp = 0;
  const std::int16_t Level;
  // The one 32-bit level's field size (with its null byte) for the in-place compare.
  std::int32_t FourByteSize = 4;
  // The one text level's length prefix: 1 or 2 bytes (see textLayout).
  std::int32_t TextPrefix = 1;
  // The character ranks of the one text level's locale collation, looked up at the first
  // comparison (as the collation itself is made at its first use); NoRanks() where it has none.
  const TLocaleCharRanks* ranks() const {
    const TLocaleCharRanks* r = Ranks.load(std::memory_order_acquire);
    if (r == nullptr) {
      r = LocaleCharRanksFor(Levels[0].LocaleId, Levels[0].Options);
      if (r == nullptr) r = NoRanks();
      Ranks.store(r, std::memory_order_release);
    }
    return r;
  }
  static const TLocaleCharRanks* NoRanks() { return reinterpret_cast<const TLocaleCharRanks*>(&kNoRanksMark); }
  static constexpr int kNoRanksMark = 0;
  mutable std::atomic<const TLocaleCharRanks*> Ranks{nullptr};
  std::vector<BoundLevel> Levels;
};

// Equal values order by record number, as in IndexLess.
inline bool byRecord(const TVuvLongIndexInfo* X, const TVuvLongIndexInfo* Y, bool& Equal) {
  Equal = false;
  return X->DateiVerweis < Y->DateiVerweis;
}

// A key of one 32-bit integer level with a trailing null byte. Rule is the null-byte rule of
// compareFourByteLevel: 4, the null byte decides alone when either value is null (levels 4 and
// 5), 1, it decides after the value (below 4). The rules without a null byte or with a leading
// one are compared in place (see TBoundInPlaceOrder).
template <int Rule, bool Descending>
bool lessFourByte(const TVuvKeyOrder& Order, const void* X, const void* Y, bool& Equal) {
  const auto& o = static_cast<const TBoundKeyOrder&>(Order);
  if (o.stale()) return o.general(X, Y, Equal);
  const auto* x = static_cast<const TVuvLongIndexInfo*>(X);
  const auto* y = static_cast<const TVuvLongIndexInfo*>(Y);
  const std::uint8_t* a = x->Key;
  const std::uint8_t* b = y->Key;
  int c;
  const int n1 = a[o.FourByteSize - 1], n2 = b[o.FourByteSize - 1];
  if constexpr (Rule == 4) {
    c = (n1 != 0 && n2 != 0) ? threeWay(readAt<std::int32_t>(a), readAt<std::int32_t>(b)) : n1 - n2;
  } else {
    c = threeWay(readAt<std::int32_t>(a), readAt<std::int32_t>(b));
    if (c == 0) c = n1 - n2;
  }
  if constexpr (Descending) c = -c;
  if (c != 0) return c < 0;
  return byRecord(x, y, Equal);
}

// A key of one 32-bit integer level without a null byte (rule 0) or with a leading one (rule
// 6, level 6 on): an order the trees' node searches compare in place, which compares as
// IndexLess once the relation's columns or level changed since it was bound.
class TBoundInPlaceOrder : public storage::TVuvInPlaceKeyOrder {
 public:
  TBoundInPlaceOrder(storage::TVuvKeyKind AKind, bool ADescending, TVuvKeySearch& ASearch, const TVuvSortDef* ADef,
                     const std::uint32_t* ALiveStamp)
      : TVuvInPlaceKeyOrder(AKind, ADescending, &general, ALiveStamp), Search(ASearch), Def(ADef) {}

 private:
  static bool general(const TVuvKeyOrder& Order, const void* X, const void* Y, bool& Equal) {
    const auto& o = static_cast<const TBoundInPlaceOrder&>(Order);
    return o.Search.IndexLess(X, Y, o.Def, 0, Equal);
  }
  TVuvKeySearch& Search;
  const TVuvSortDef* Def;
};

template <int Rule>
TVuvKeyOrder::LessFunction fourByteFunction(bool Descending) {
  return Descending ? &lessFourByte<Rule, true> : &lessFourByte<Rule, false>;
}

// Any key of column levels: IndexLess's loop with the columns looked up.
bool lessLevels(const TVuvKeyOrder& Order, const void* X, const void* Y, bool& Equal) {
  const auto& o = static_cast<const TBoundKeyOrder&>(Order);
  if (o.stale()) return o.general(X, Y, Equal);
  const auto* x = static_cast<const TVuvLongIndexInfo*>(X);
  const auto* y = static_cast<const TVuvLongIndexInfo*>(Y);
  const std::int16_t level = o.Level;
  int c = 0;
  std::int32_t p1 = 0, p2 = 0;
  const int count = static_cast<int>(o.Levels.size());
  for (int i = 0; i < count && c == 0; ++i) {
    const BoundLevel& lv = o.Levels[static_cast<std::size_t>(i)];
    const std::int32_t s1 = keyFieldSize(x->Key + p1, o.Def, i + 1, lv.HasNull, level, lv.FieldSize);
    const std::int32_t s2 = keyFieldSize(y->Key + p2, o.Def, i + 1, lv.HasNull, level, lv.FieldSize);
    c = compareStored(level, x->Key + p1, y->Key + p2, lv.Type, s1, s2, lv.FieldSize, lv.HasNull, lv.LocaleId,
                      lv.Options);
    if (lv.Descending) c = -c;
    p1 += s1;
    p2 += s2;
  }
  if (c != 0) return c < 0;
  return byRecord(x, y, Equal);
}

// A key of one 8-bit text level in the built-in collation or in a locale collation with ranks,
// stored with its null byte first (from level 6) or without one: lessLevels's steps for that
// level, the text compared by the built-in collation directly where CompareLocaleStrA would
// come to it (neither text ends in a zero byte), a locale's text first by the ranks of its
// first differing character; such an end goes the general way. The level's bytes are read as
// keyFieldSize and textLayout read them, for a fixed-size key and a variable-size one alike:
// the stored length behind the null byte and the length prefix, never beyond the level's size.
template <bool Locale>
bool lessOneText(const TVuvKeyOrder& Order, const void* X, const void* Y, bool& Equal) {
  const auto& o = static_cast<const TBoundKeyOrder&>(Order);
  if (o.stale()) return o.general(X, Y, Equal);
  const auto* x = static_cast<const TVuvLongIndexInfo*>(X);
  const auto* y = static_cast<const TVuvLongIndexInfo*>(Y);
  const BoundLevel& lv = o.Levels[0];
  const std::uint8_t* a = x->Key;
  const std::uint8_t* b = y->Key;
  int c;
  if (lv.HasNull && (a[0] == 0 || b[0] == 0)) {
    c = int(a[0]) - int(b[0]);
  } else {
    if (lv.HasNull) {
      ++a;
      ++b;
    }
    // The characters the level's bytes hold behind the null byte and the length prefix.
    const int room = std::max<int>(o.Def->Items[0].Size - (lv.HasNull ? 1 : 0) - o.TextPrefix, 0);
    const int na = std::min(o.TextPrefix == 2 ? int(readAt<std::uint16_t>(a)) : int(a[0]), room);
    const int nb = std::min(o.TextPrefix == 2 ? int(readAt<std::uint16_t>(b)) : int(b[0]), room);
    const char* ta = reinterpret_cast<const char*>(a + o.TextPrefix);
    const char* tb = reinterpret_cast<const char*>(b + o.TextPrefix);
    if ((na > 0 && ta[na - 1] == 0) || (nb > 0 && tb[nb - 1] == 0)) {
      c = CompareLocaleStrA(ta, na, tb, nb, lv.Options, lv.LocaleId);
    } else if constexpr (Locale) {
      // Most keys of an index search differ at a character that stands alone.
      const TLocaleCharRanks* ranks = o.ranks();
      c = ranks != TBoundKeyOrder::NoRanks() ? LocaleQuickCompareA(*ranks, ta, na, tb, nb) : kCollateUndecided;
      if (c == kCollateUndecided) c = CompareLocaleStrA(ta, na, tb, nb, lv.Options, lv.LocaleId);
    } else {
      // Most pairs differ at a plain character: decided there without the whole reading.
      c = CollateQuickA(ta, na, tb, nb, lv.Options);
      if (c == kCollateUndecided) c = CollateCompareA(ta, na, tb, nb, lv.Options);
    }
  }
  if (lv.Descending) c = -c;
  if (c != 0) return c < 0;
  return byRecord(x, y, Equal);
}

}  // namespace

std::unique_ptr<TVuvKeyOrder> TVuvKeySearch::BindKeyOrder(const TVuvSortDef* SortDef) {
  if (!SortDef || SortDef->IsCalculated || SortDef->LevelCount < 1) return nullptr;
  const std::int16_t level = FRelation.Level();
  const TVuvSortLevel& first = SortDef->Items[0];
  if (SortDef->LevelCount == 1 && isFourByteInteger(first.ColumnType)) {
    // As IndexLess's in-place compare of this key.
    const bool hasNull = FRelation.keyColumn(first.ColumnNo).HasNullByte;
    const int rule = !hasNull ? 0 : level >= 6 ? 6 : level >= 4 ? 4 : 1;
    if (rule == 0 || rule == 6)
      return std::make_unique<TBoundInPlaceOrder>(
          rule == 0 ? storage::TVuvKeyKind::Int32 : storage::TVuvKeyKind::NullByteInt32, first.Descending, *this,
          SortDef, &FRelation.FKeyStamp);
    TVuvKeyOrder::LessFunction f =
        rule == 4 ? fourByteFunction<4>(first.Descending) : fourByteFunction<1>(first.Descending);
    auto o = std::make_unique<TBoundKeyOrder>(f, *this, SortDef, &FRelation.FKeyStamp, level);
    o->Ties = true;
    o->FourByteSize = first.Size;
    o->Stamp = FRelation.FKeyStamp;
    return o;
  }
  std::vector<BoundLevel> levels;
  for (int i = 0; i < SortDef->LevelCount; ++i) {
    const TVuvSortLevel& lv = SortDef->Items[i];
    const TVuvRelation::KeyColumn& col =
        FRelation.IsLinkMaskLevel(lv) ? FRelation.kLinkMaskColumn : FRelation.keyColumn(lv.ColumnNo);
    const bool link = lv.ColumnType == kLinkLevelType;
    levels.push_back({lv.ColumnType, link ? 4 : col.Size, !link && col.HasNullByte, lv.Descending, col.LocaleId,
                      col.Options});
  }
  // One 8-bit text (of the built-in collation or of a locale's), its null byte (if any) first
  // and room for more than one character: compared without the per-type steps.
  const BoundLevel& one = levels[0];
  const bool oneText = levels.size() == 1 && !FRelation.IsLinkMaskLevel(first) && one.Type == ctString &&
                       (!one.HasNull || level >= 6) && one.FieldSize - (one.HasNull ? 1 : 0) > 1;
  TVuvKeyOrder::LessFunction less = &lessLevels;
  if (oneText) less = one.LocaleId == BuiltInLocaleId ? &lessOneText<false> : &lessOneText<true>;
  auto o = std::make_unique<TBoundKeyOrder>(less, *this, SortDef, &FRelation.FKeyStamp, level);
  // The same bytes hold the same integer or text (no floating-point value that equals nothing):
  // items of the same key bytes tie by their record numbers.
  o->Ties = oneText;
  o->TextPrefix = textLayout(ctString, 0, one.FieldSize, one.HasNull).Prefix;
  o->Levels = std::move(levels);
  o->Stamp = FRelation.FKeyStamp;
  return o;
}

// ---- Search ------------------------------------------------------------------------------

std::int32_t TVuvKeySearch::LocateRecord(const std::uint8_t* RecBuffer, TVuvIndexNo IndexNo) {
  // Like every index access, under the read lock: it sees what other sessions wrote, and a
  // lowering of this session's write lock never flushes the files while they are read.
  const std::int16_t locked = FRelation.WaitRead();
  if (locked < 0) return locked;
  TVuvHeldRead read(FRelation);
  if (!FRelation.CheckIndexOpen(IndexNo, true)) return -kNonCriticalError;
  TVuvIndexFile* f = FRelation.GetIndexFile(IndexNo);
  PVuvLongIndexInfo key = f->GetWorkInfo(2);
  PVuvLongIndexInfo found = f->GetWorkInfo(3);
  const std::int32_t n = FRelation.CalcIndexInfo(RecBuffer, f->IndexDef(), 0, key);
  if (n < 0) return n;
  CopyIndexInfo(found, key, f->IndSize());
  const std::int16_t r = f->Suche_Index(found);
  // -1 is a tree that never held an item, or a search that found nothing, as for the
  // accessor's search; a failure of the index file is a code below -1, and recorded.
  if (r < -1) return r;
  if (r != 0) return 0;
  return IsSameKeyIn(f, key, found) ? found->DateiVerweis : 0;
}

std::int32_t TVuvKeySearch::FindRecordId(std::int32_t RecordId) {
  if (RecordId < 1 || FRelation.FInrIndexNo < 0 || !FRelation.GetIndexFile(FRelation.FInrIndexNo)) return 0;
  if (FRelation.WaitRead() < 0) return 0;
  std::int32_t result = 0;
  if (FRelation.CheckIndexOpen(FRelation.FInrIndexNo, true)) {
    TVuvIndexFile* f = FRelation.GetIndexFile(FRelation.FInrIndexNo);
    PVuvLongIndexInfo key = f->GetWorkInfo(4);
    ClearIndexInfo(key, f->IndSize());
    FRelation.CalcRecordIdIndexInfo(RecordId, 0, key);
    if (f->Suche_Index(key) == 0 && readAt<std::int32_t>(key->Key) == RecordId) result = key->DateiVerweis;
  }
  FRelation.EndRead();
  return result;
}

std::int32_t TVuvKeySearch::FindIdInfo(const String& IdInfo, std::int16_t& MatchKind) {
  MatchKind = 0;
  if (FRelation.FIdIndexNo < 0 || !FRelation.GetIndexFile(FRelation.FIdIndexNo)) return FRelation.SetLastError(engine::errNoRecordIdColumn, {FRelation.FStdName});
  const std::int16_t locked = FRelation.WaitRead();
  if (locked < 0) return locked;
  TVuvHeldRead read(FRelation);
  if (!FRelation.CheckIndexOpen(FRelation.FIdIndexNo, true)) return -kNonCriticalError;
  TVuvIndexFile* f = FRelation.GetIndexFile(FRelation.FIdIndexNo);
  PVuvLongIndexInfo key = f->GetWorkInfo(0);
  PVuvLongIndexInfo found = f->GetWorkInfo(1);
  if (FRelation.StringToIndex(FRelation.FIdIndexNo, IdInfo, 1, u',', key) < 0) return FRelation.SetLastError(engine::errRecordNotFound, {FRelation.FStdName});
  CopyIndexInfo(found, key, f->IndSize());
  if (f->Suche_Index(found) != 0) return 0;
  MatchKind = IsSameKeyIn(f, key, found) ? 2 : 1;
  std::int32_t id = 0;
  if (FRelation.ReadRecord(found->DateiVerweis, FRelation.RecBuffer()) == 0) FRelation.GetRecordId(FRelation.RecBuffer(), id);
  return id;
}

std::int16_t TVuvKeySearch::SortBookmarks(const String& IndexExpression, TVuvBookmarkList& Bookmarks) {
  std::unique_ptr<TVuvSortDef> def;
  std::int16_t result = FRelation.CalcIndexDefinition(IndexExpression, false, def);
  if (result < 0) return result;
  if (def->IsCalculated && def->Calculation()) def->Calculation()->Prepare(FRelation.FRltnIdx, 0);
  result = FRelation.WaitRead();
  if (result < 0) return result;
  TVuvSorter own(nullptr);
  TVuvSorter& sorter = FRelation.FServices->FSorter ? *FRelation.FServices->FSorter : own;
  sorter.InitSort();
  std::vector<std::uint8_t> record(static_cast<std::size_t>(std::max(FRelation.RecordSize(), 1)), 0);
  auto item = storage::newIndexInfo(def->Size());
  // A list already in the definition's order (a walk along the index it names collects its
  // records so) needs no sort: each item is checked against the one before, one comparison per
  // item where a sort takes about log2(n). The order is total (equal keys go by record
  // number), so the sorted list would be this one.
  auto previous = storage::newIndexInfo(def->Size());
  bool inOrder = true, first = true;
  result = 0;
  for (std::int32_t i = 0; i < Bookmarks.Size(); ++i) {
    const std::int32_t recNo = Bookmarks.GetItem(i);
    if (recNo <= 0) continue;
    result = FRelation.ReadRecord(recNo, record.data());
    if (result != 0) continue;
    const std::int32_t n = FRelation.CalcIndexInfo(record.data(), def.get(), recNo, item.get());
    if (n < 0) continue;
    sorter.ToSort(item.get(), static_cast<std::uint16_t>(def->IsVarSize ? n + 4 : def->Size()));
    if (inOrder && !first) {
      bool unique = true;
      inOrder = IndexLess(previous.get(), item.get(), def.get(), 0, unique);
    }
    first = false;
    std::swap(previous, item);
  }
  Bookmarks.Clear();
  // Unsorted, the sorter hands the items back in the order they came.
  if (!inOrder)
    sorter.SortStart(
        [&](const void* X, const void* Y, void*, std::uint16_t, bool& Unique) {
          return IndexLess(X, Y, def.get(), 0, Unique);
        },
        0);
  while (!sorter.SortEmpty()) {
    if (sorter.FromSort(item.get()) < 0) break;
    Bookmarks.Append(item->DateiVerweis);
  }
  sorter.ExitSort();
  FRelation.EndRead();
  return result;
}

void TVuvKeySearch::InsertRecordIntoBookmarks(std::int32_t RecNo, TVuvBookmarkList& Bookmarks, TVuvIndexNo IndexNo) {
  Bookmarks.Compress();
  if (FRelation.WaitRead() < 0) return;
  if (!FRelation.CheckIndexOpen(IndexNo, true)) {
    FRelation.EndRead();
    return;
  }
  TVuvIndexFile* f = FRelation.GetIndexFile(IndexNo);
  const TVuvSortDef* def = f->IndexDef();
  PVuvLongIndexInfo item0 = f->GetWorkInfo(0);
  PVuvLongIndexInfo item1 = f->GetWorkInfo(1);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(std::max(FRelation.RecordSize(), 1)), 0);
  auto itemOf = [&](std::int32_t Rec, PVuvLongIndexInfo Into) {
    if (FRelation.ReadRecord(Rec, record.data()) == 0) FRelation.CalcIndexInfo(record.data(), def, Rec, Into);
    else ClearIndexInfo(Into, def->Size()), Into->DateiVerweis = Rec;
  };
  itemOf(RecNo, item0);
  std::int32_t lower = 0, upper = Bookmarks.Count();
  bool unique = true;
  while (upper - lower > 1) {
    const std::int32_t middle = (lower + upper) / 2;
    itemOf(Bookmarks.GetItem(middle), item1);
    if (IndexLess(item0, item1, def, 0, unique)) upper = middle;
    else lower = middle;
  }
  if (lower < Bookmarks.Count()) {
    itemOf(Bookmarks.GetItem(lower), item1);
    if (!IndexLess(item0, item1, def, 0, unique)) ++lower;
  }
  Bookmarks.InsertAt(lower, RecNo);
  FRelation.EndRead();
}
