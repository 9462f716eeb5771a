// The stored form of column values inside record buffers.

#include "engine/storage/VuvRecordCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvStringTypes.h"
#include "engine/storage/VuvValues.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Joins byte groups in order, so an expected record can be written with one row per column.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One column of the fixture record: its code, nullability and stored size.
struct Column {
  int16_t code;
  bool nullable;
  // Counts the null byte where there is one: VARCHAR(5) takes 1 null byte, 1 length byte and 5
  // characters, which makes 7.
  int32_t size;
  // Columns without a null byte have to express null through their value, which is zero; this is
  // why SetFieldNull and IsFieldNull also need the type code.
  bool hasNullByte;
};

// A record with one column of each type, in this order.
const Column kColumns[] = {
    {0, true, 2, true},    // CHAR(1)
    {1, true, 7, true},    // VARCHAR(5)
    {2, true, 3, true},    // SmallInt
    {3, true, 9, true},    // DOUBLE
    {4, true, 2, true},    // Byte
    {5, true, 2, true},    // Boolean
    {6, true, 4, false},   // Date
    {7, true, 4, false},   // memo reference
    {8, true, 1, false},   // enumeration
    {9, false, 4, false},  // RecordId
    {10, true, 4, false},  // Link
    {11, true, 4, false},  // Blob reference
    {13, true, 3, true},   // Time in minutes
    {16, true, 5, true},   // Integer
    {17, true, 8, false},  // TimeStamp
    {18, true, 9, true},   // VARWCHAR(3)
    {19, true, 4, false},  // wide memo reference
    {20, true, 9, true},   // BigInt
    {21, true, 17, true},  // Guid
};

// Year, month and day are packed as year * 512 + month * 32 + day. Here that is 1031168 + 128 + 1
// = 1031297, or 0x0FBC81, which is stored low byte first as 81 BC 0F 00.
constexpr int32_t kPackedDate = (2014 << 9) | (4 << 5) | 1;  // 2014-04-01
// The parts are chosen so that their little-endian storage gives the bytes 0 to 15 in order, which
// makes any swapped part visible.
const TGUID kGuid = {0x03020100, 0x0504, 0x0706, {8, 9, 10, 11, 12, 13, 14, 15}};

// Columns follow each other without padding, so the record length is the plain sum of the sizes,
// 101 bytes. The level moves null bytes within a column but never changes this sum.
int32_t recordSize() {
  int32_t n = 0;
  for (const auto& c : kColumns) n += c.size;
  return n;
}

// Builds the fixture by walking kColumns with a running offset and choosing the writer by type
// code. The argument false after the null-byte flag means "not null". A column added to kColumns
// also needs a case here, or its bytes stay zero, and a row in each expected record.
Bytes writeRecord(int16_t level) {
  Bytes rec(static_cast<size_t>(recordSize()), 0);
  void* b = rec.data();
  int32_t o = 0;
  for (const auto& c : kColumns) {
    const int32_t s = c.size;
    const bool nb = c.hasNullByte;
    switch (c.code) {
      case 0: WriteCharField(b, o, s, level, nb, false, 'A'); break;
      case 1: WriteAnsiStringField(b, o, s, level, nb, false, "abc"); break;
      case 2: WriteInt16Field(b, o, s, level, nb, false, -2); break;
      case 3: WriteDoubleField(b, o, s, level, nb, false, 1.5); break;
      case 4: WriteByteField(b, o, s, level, nb, false, 200); break;
      case 5: WriteByteField(b, o, s, level, nb, false, 1); break;
      case 6: WriteInt32Field(b, o, s, level, nb, false, kPackedDate); break;
      case 7: WriteInt32Field(b, o, s, level, nb, false, 0x01020304); break;
      case 8: WriteByteField(b, o, s, level, nb, false, 2); break;
      case 9: WriteInt32Field(b, o, s, level, nb, false, 7); break;
      // Link fields take neither size, level nor null-byte flag, because they are always four
      // bytes with zero as their null.
      case 10: WriteLinkField(b, o, false, 0x10); break;
      case 11: WriteInt32Field(b, o, s, level, nb, false, 0x55); break;
      // The time is 10:15:59.999, but the three-byte column has only two bytes left for the value.
      // It keeps whole minutes: 10 * 60 + 15 = 615, or 0x0267, stored as 67 02.
      case 13: WriteTimeField(b, o, s, level, nb, false, MsToTicks(((10 * 60 + 15) * 60 + 59) * 1000 + 999)); break;
      case 16: WriteInt32Field(b, o, s, level, nb, false, -1); break;
      // The second part is milliseconds since midnight: 36907250 is 10:15:07.250.
      case 17: WriteTimeStampField(b, o, s, level, nb, false, {kPackedDate, 36907250}); break;
      case 18: WriteWideStringField(b, o, s, level, nb, false, u"hi"); break;
      case 19: WriteInt32Field(b, o, s, level, nb, false, 9); break;
      case 20: WriteInt64Field(b, o, s, level, nb, false, int64_t{1} << 40); break;
      case 21: WriteGuidField(b, o, s, level, nb, false, kGuid); break;
    }
    o += s;
  }
  return rec;
}

// Sets every column to null in place, with the same offset walk as writeRecord. The level must be
// the one the record was written with, or the flag would be cleared at the wrong end of the column
// and damage data.
void nullEveryField(Bytes& rec, int16_t level) {
  int32_t o = 0;
  for (const auto& c : kColumns) {
    SetFieldNull(rec.data(), o, c.size, c.code, c.hasNullByte, level);
    o += c.size;
  }
}

const Bytes kDate = {0x81, 0xBC, 0x0F, 0x00};
// The packed date comes first, then the milliseconds, 36907250 = 0x023328F2, each as four bytes
// with the low byte first.
const Bytes kStamp = {0x81, 0xBC, 0x0F, 0x00, 0xF2, 0x28, 0x33, 0x02};
const Bytes kGuidBytes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

TEST(VuvRecordCodec, RecordOfEveryTypeAtLevel6) {
  // At level 6 the null byte leads the column, with CHAR(1) as the exception, and 1 means "has a
  // value". The narrow string has a one-byte length, the wide one a two-byte count of characters,
  // not bytes: "hi" gives 2, 0.
  const Bytes expected = cat({
      {'A', 1},
      {1, 3, 'a', 'b', 'c', 0, 0},
      {1, 0xFE, 0xFF},
      {1, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F},
      {1, 200},
      {1, 1},
      kDate,
      {4, 3, 2, 1},
      {2},
      {7, 0, 0, 0},
      {0x10, 0, 0, 0},
      {0x55, 0, 0, 0},
      {1, 0x67, 0x02},
      {1, 0xFF, 0xFF, 0xFF, 0xFF},
      kStamp,
      {1, 2, 0, 'h', 0, 'i', 0, 0, 0},
      {9, 0, 0, 0},
      {1, 0, 0, 0, 0, 0, 1, 0, 0},
      cat({{1}, kGuidBytes}),
  });
  Bytes rec = writeRecord(6);
  EXPECT_EQ(rec, expected);

  // Where a null byte exists, only that byte changes and the old value stays behind it, so data
  // bytes must not be read without checking the flag. Columns without one are zeroed completely.
  const Bytes nulled = cat({
      {'A', 0},
      {0, 3, 'a', 'b', 'c', 0, 0},
      {0, 0xFE, 0xFF},
      {0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F},
      {0, 200},
      {0, 1},
      {0, 0, 0, 0},
      {0, 0, 0, 0},  // the memo reference is cleared, not left behind
      {0},
      {0, 0, 0, 0},
      {0, 0, 0, 0},
      {0, 0, 0, 0},  // the blob reference too
      {0, 0x67, 0x02},
      {0, 0xFF, 0xFF, 0xFF, 0xFF},
      {0, 0, 0, 0, 0, 0, 0, 0},
      {0, 2, 0, 'h', 0, 'i', 0, 0, 0},
      {0, 0, 0, 0},  // and the wide-memo reference
      {0, 0, 0, 0, 0, 0, 1, 0, 0},
      cat({{0}, kGuidBytes}),
  });
  nullEveryField(rec, 6);
  EXPECT_EQ(rec, nulled);
}

// At level 5 the null byte follows the data instead of leading it. Sizes and column offsets are
// the same as at level 6; only the bytes inside a column shift.
TEST(VuvRecordCodec, RecordOfEveryTypeAtLevel5) {
  const Bytes expected = cat({
      {'A', 1},  // the one-character type keeps its null byte last at every level
      {3, 'a', 'b', 'c', 0, 0, 1},
      {0xFE, 0xFF, 1},
      {0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 1},
      {200, 1},
      {1, 1},
      kDate,
      {4, 3, 2, 1},
      {2},
      {7, 0, 0, 0},
      {0x10, 0, 0, 0},
      {0x55, 0, 0, 0},
      {0x67, 0x02, 1},
      {0xFF, 0xFF, 0xFF, 0xFF, 1},
      kStamp,
      {2, 0, 'h', 0, 'i', 0, 0, 0, 1},
      {9, 0, 0, 0},
      {0, 0, 0, 0, 0, 1, 0, 0, 1},
      cat({kGuidBytes, {1}}),
  });
  Bytes rec = writeRecord(5);
  EXPECT_EQ(rec, expected);

  const Bytes nulled = cat({
      {'A', 0},
      {3, 'a', 'b', 'c', 0, 0, 0},
      {0xFE, 0xFF, 0},
      {0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 0},
      {200, 0},
      {1, 0},
      {0, 0, 0, 0},
      {0, 0, 0, 0},
      {0},
      {0, 0, 0, 0},
      {0, 0, 0, 0},
      {0, 0, 0, 0},
      {0x67, 0x02, 0},
      {0xFF, 0xFF, 0xFF, 0xFF, 0},
      {0, 0, 0, 0, 0, 0, 0, 0},
      {2, 0, 'h', 0, 'i', 0, 0, 0, 0},
      {0, 0, 0, 0},
      {0, 0, 0, 0, 0, 1, 0, 0, 0},
      cat({kGuidBytes, {0}}),
  });
  nullEveryField(rec, 5);
  EXPECT_EQ(rec, nulled);
}

TEST(VuvRecordCodec, ReadersAndNullStatesOfTheFixture) {
  for (int16_t level : {5, 6}) {
    Bytes rec = writeRecord(level);
    // The copy keeps the written record intact, so both states can be checked side by side at the
    // same offsets.
    Bytes nulled = rec;
    nullEveryField(nulled, level);
    int32_t o = 0;
    for (const auto& c : kColumns) {
      EXPECT_FALSE(IsFieldNull(rec.data(), c.code, o, c.size, c.hasNullByte, level)) << c.code;
      // A non-nullable RecordId holding 0 is not null.
      EXPECT_EQ(IsFieldNull(nulled.data(), c.code, o, c.size, c.hasNullByte, level), c.code != 9)
          << c.code << " at level " << level;
      o += c.size;
    }
    int32_t off = 0;
    // Hands out the current offset and moves past the column. The reads below must therefore
    // follow the order of kColumns, and a column that is not read still needs a bare next() with
    // its size, or all later reads would be misplaced.
    auto next = [&](int32_t size) {
      int32_t at = off;
      off += size;
      return at;
    };
    const void* b = rec.data();
    char ch = 0;
    EXPECT_TRUE(ReadCharField(b, next(2), 2, level, true, ch));
    EXPECT_EQ(ch, 'A');
    AnsiString s;
    EXPECT_TRUE(ReadAnsiStringField(b, next(7), 7, level, true, s));
    EXPECT_EQ(s, "abc");
    int16_t i16 = 0;
    EXPECT_TRUE(ReadInt16Field(b, next(3), 3, level, true, i16));
    EXPECT_EQ(i16, -2);
    double d = 0;
    EXPECT_TRUE(ReadDoubleField(b, next(9), 9, level, true, d));
    EXPECT_EQ(d, 1.5);
    uint8_t u8 = 0;
    EXPECT_TRUE(ReadByteField(b, next(2), 2, level, true, u8));
    EXPECT_EQ(u8, 200);
    next(2);
    int32_t i32 = 0;
    EXPECT_TRUE(ReadInt32Field(b, next(4), 4, level, false, i32));
    EXPECT_EQ(i32, kPackedDate);
    next(4);
    int8_t e = 0;
    EXPECT_TRUE(ReadEnumField(b, next(1), 1, level, false, e));
    EXPECT_EQ(e, 2);
    next(4);
    // The third argument says whether zero counts as null; 0x10 is a value either way.
    EXPECT_TRUE(ReadLinkField(b, next(4), true, i32));
    EXPECT_EQ(i32, 0x10);
    next(4);
    int64_t ticks = 0;
    EXPECT_TRUE(ReadTimeField(b, next(3), 3, level, true, ticks));
    EXPECT_EQ(ticks, MsToTicks((10 * 60 + 15) * 60 * 1000));  // 10:15:59.999 kept whole minutes
    EXPECT_TRUE(ReadInt32Field(b, next(5), 5, level, true, i32));
    EXPECT_EQ(i32, -1);
    TVuvTimeStamp ts{};
    EXPECT_TRUE(ReadTimeStampField(b, next(8), 8, level, false, ts));
    EXPECT_EQ(ts, (TVuvTimeStamp{kPackedDate, 36907250}));
    String w;
    EXPECT_TRUE(ReadWideStringField(b, next(9), 9, level, true, w));
    EXPECT_EQ(w, u"hi");
    next(4);
    int64_t i64 = 0;
    EXPECT_TRUE(ReadInt64Field(b, next(9), 9, level, true, i64));
    EXPECT_EQ(i64, int64_t{1} << 40);
    TGUID g{};
    EXPECT_TRUE(ReadGuidField(b, next(17), 17, level, true, g));
    EXPECT_EQ(g, kGuid);

    // The same reads on the nulled record answer "null" and deliver zeros.
    EXPECT_FALSE(ReadInt16Field(nulled.data(), 2 + 7, 3, level, true, i16));
    EXPECT_EQ(i16, 0);
    AnsiString untouched = "keep";
    // Unlike the number reader, the string reader leaves its target alone on null, so callers must
    // look at the result before using the text.
    EXPECT_FALSE(ReadAnsiStringField(nulled.data(), 2, 7, level, true, untouched));
    EXPECT_EQ(untouched, "keep");
  }
}

// Checks that the data types and the codec functions agree on the layout: records written by the
// codec are read through values bound to them, and nulls set through those values are recognised
// by the codec.
TEST(VuvRecordCodec, ValuesReferringIntoTheRecordSeeTheSameLayout) {
  for (int16_t level : {5, 6}) {
    Bytes rec = writeRecord(level);
    // Runs parallel to kColumns and texts, so all three must stay in the same order. A nullptr
    // marks the memo and blob references, which are passed over here.
    const TVuvDataType* types[] = {
        TVuvDataType::GetDataType(0, true, level),
        TVuvDataType::GetStringType(1, true, 5, String(), level),
        TVuvDataType::GetDataType(2, true, level),
        TVuvDataType::GetDataType(3, true, level),
        TVuvDataType::GetDataType(4, true, level),
        TVuvDataType::GetDataType(5, true, level),
        TVuvDataType::GetDataType(6, true, level),
        nullptr,
        TVuvDataType::GetEnumType(true, false, u"x,y", u',', 0, level),
        TVuvDataType::GetDataType(9, false, level),
        TVuvDataType::GetDataType(10, true, level),
        nullptr,
        TVuvDataType::GetDateTimeType(13, true, 2, level),
        TVuvDataType::GetDataType(16, true, level),
        TVuvDataType::GetDataType(17, true, level),
        TVuvDataType::GetStringType(18, true, 3, String(), level),
        nullptr,
        TVuvDataType::GetDataType(20, true, level),
        TVuvDataType::GetDataType(21, true, level),
    };
    // Enumeration values count from 1, since 0 is the null: the stored 2 is the second name of
    // "x,y", so it reads as "y". The Link 0x10 shows in decimal as 16.
    const char16_t* texts[] = {u"A", u"abc", u"-2", u"1.5", u"200", u"True", u"01.04.2014", nullptr,
                               u"y", u"7", u"16", nullptr, u"10:15", u"-1",
                               u"01.04.2014_10:15:07.250", u"hi", nullptr, u"1099511627776",
                               u"{03020100-0504-0706-0809-0A0B0C0D0E0F}"};
    int32_t o = 0;
    for (size_t i = 0; i < std::size(kColumns); ++i) {
      const Column& c = kColumns[i];
      if (types[i] != nullptr) {
        EXPECT_EQ(types[i]->DataSize(), c.size) << c.code;
        TVuvDataValue v;
        TVuvDataType::InitValue(v);
        // The value now refers to the record's bytes rather than holding its own, so the later
        // SetNull changes rec itself.
        types[i]->SetReference(v, rec.data() + o);
        String text;
        types[i]->ConvertToString(v, text);
        EXPECT_EQ(text, texts[i]) << c.code << " at level " << level;
        if (types[i]->Nullable()) {
          types[i]->SetNull(v);
          EXPECT_TRUE(IsFieldNull(rec.data(), c.code, o, c.size, c.hasNullByte, level)) << c.code;
          EXPECT_TRUE(types[i]->IsNull(v));
        }
        types[i]->DoneValue(v);
      }
      // Advances for passed-over columns too, otherwise the next type would be bound to the wrong
      // bytes.
      o += c.size;
    }
  }
}

// The capacity is what remains of the field after the null byte and the length, and longer text is
// cut to it without an error. With 22 bytes, 1 goes to the null byte and 1 to the length, leaving
// 20. With 256 bytes and no null byte, one length byte leaves 255, which it can still express. At
// 257 it would leave 256, too many for one byte, so the length takes two and the capacity is again
// 255. A single-character field has no length at all.
TEST(VuvRecordCodec, StringCapacities) {
  struct Case {
    int32_t size;
    bool hasNullByte;
    int16_t level;
    size_t textLength;
    size_t stored;
    int lengthBytes;
  } cases[] = {
      {22, true, 6, 25, 20, 1}, {300, false, 6, 400, 298, 2}, {256, false, 6, 300, 255, 1},
      {257, false, 5, 300, 255, 2}, {2, true, 6, 3, 1, 0},
  };
  for (const auto& c : cases) {
    // The filler differs from the expected length bytes, so a length that was never written would
    // be noticed.
    Bytes rec(static_cast<size_t>(c.size), 0xAA);
    const AnsiString text(c.textLength, 'q');
    WriteAnsiStringField(rec.data(), 0, c.size, c.level, c.hasNullByte, false, text);
    AnsiString back;
    ASSERT_TRUE(ReadAnsiStringField(rec.data(), 0, c.size, c.level, c.hasNullByte, back));
    EXPECT_EQ(back.size(), c.stored) << c.size;
    // The length starts after the null byte only when that byte leads, which is from level 6 on;
    // before that the field begins with the length.
    const int32_t start = (c.hasNullByte && c.level >= 6) ? 1 : 0;
    const size_t at = static_cast<size_t>(start);
    if (c.lengthBytes == 1) {
      EXPECT_EQ(rec[at], c.stored);
    } else if (c.lengthBytes == 2) {
      // Low byte first: 298 is stored as 42, 1, because 42 + 256 = 298.
      EXPECT_EQ(rec[at] | (rec[at + 1] << 8), int(c.stored));
    }
  }
  // Capacity 1: the character 0 reads as an empty text.
  Bytes one = {1, 0};
  // The non-empty start value proves that the reader really clears the text.
  AnsiString back = "x";
  EXPECT_TRUE(ReadAnsiStringField(one.data(), 0, 2, 6, true, back));
  EXPECT_EQ(back, "");
  // A damaged length never reads beyond the field.
  Bytes damaged = {1, 250, 'a', 'b'};
  // The length claims 250, but 4 bytes less the null byte and the length byte leave room for 2
  // characters.
  EXPECT_TRUE(ReadAnsiStringField(damaged.data(), 0, 4, 6, true, back));
  EXPECT_EQ(back, "ab");
  // The count reads as 0x7FFF = 32767 characters, while the two bytes after it hold just one.
  Bytes wdamaged = {0xFF, 0x7F, 'a', 0};
  String wback;
  EXPECT_TRUE(ReadWideStringField(wdamaged.data(), 0, 4, 6, false, wback));
  EXPECT_EQ(wback, u"a");
}

TEST(VuvRecordCodec, NullStatesOfFieldsWithoutNullByte) {
  Bytes rec(16, 0);
  EXPECT_TRUE(IsFieldNull(rec.data(), 6, 0, 4, false, 6));   // a non-nullable Date holding 0
  EXPECT_FALSE(IsFieldNull(rec.data(), 9, 0, 4, false, 6));  // a RecordId holding 0
  // A nonzero byte first, so that the zero afterwards must come from SetFieldNull. For a RecordId
  // this writes 0, which IsFieldNull still reports as a value, as shown above.
  rec[0] = 5;
  SetFieldNull(rec.data(), 0, 4, 9, false, 6);
  EXPECT_EQ(rec[0], 0);
  // A time stamp of Date 0 and Time 0 is not assigned even with its null byte set.
  Bytes ts(9, 0);
  ts[0] = 1;
  TVuvTimeStamp s{3, 4};
  EXPECT_FALSE(ReadTimeStampField(ts.data(), 0, 9, 6, true, s));
  // Null is requested, so the given {7, 8} is ignored and eight zero bytes are written. They also
  // overwrite the 1 set at the start of the buffer.
  WriteTimeStampField(ts.data(), 0, 8, 6, false, true, {7, 8});
  EXPECT_EQ(ts, Bytes(9, 0));
  WriteLinkField(ts.data(), 1, true, 99);
  int32_t link = -1;
  EXPECT_FALSE(ReadLinkField(ts.data(), 1, true, link));
  // The same four zero bytes are null to a reader that treats zero as null, and a plain value to
  // one that does not.
  EXPECT_TRUE(ReadLinkField(ts.data(), 1, false, link));
  // Time fields of other sizes hold nothing but their null byte.
  Bytes t(7, 0xEE);
  WriteTimeField(t.data(), 0, 7, 6, true, false, 123456789);
  EXPECT_EQ(t, (Bytes{1, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST(VuvRecordCodec, TimeFieldWidths) {
  // The extra 1234 ticks are less than a millisecond, so each width loses a different part of the
  // time.
  const int64_t ticks = MsToTicks(((10 * 60 + 15) * 60 + 59) * 1000 + 999) + 1234;
  struct Case {
    int32_t size;
    // Without the null byte, two bytes keep minutes, four keep milliseconds and eight keep every
    // tick. A null byte adds one to the size but does not change the precision.
    bool hasNullByte;
    int64_t back;
  } cases[] = {{2, false, MsToTicks((10 * 60 + 15) * 60 * 1000)},
               {3, true, MsToTicks((10 * 60 + 15) * 60 * 1000)},
               {4, false, ticks - 1234},
               {5, true, ticks - 1234},
               {8, false, ticks},
               {9, true, ticks}};
  for (const auto& c : cases) {
    // Both positions of the null byte must give the same time back; for fields without one the
    // level makes no difference.
    for (int16_t level : {5, 6}) {
      Bytes f(static_cast<size_t>(c.size), 0);
      WriteTimeField(f.data(), 0, c.size, level, c.hasNullByte, false, ticks);
      int64_t back = 0;
      EXPECT_TRUE(ReadTimeField(f.data(), 0, c.size, level, c.hasNullByte, back));
      EXPECT_EQ(back, c.back) << c.size;
    }
  }
}

// The conversion works both ways below level 2: 0xE9 is stored as 130 and read back as 0xE9, so
// callers see code page 1252 throughout. From level 2 on the byte is stored unchanged.
TEST(VuvRecordCodec, CharactersBelowLevel2AreStoredInTheOemCodePage) {
  Bytes f(2, 0);
  WriteCharField(f.data(), 0, 2, 1, true, false, static_cast<char>(0xE9));  // é of code page 1252
  EXPECT_EQ(f, (Bytes{130, 1}));
  char c = 0;
  EXPECT_TRUE(ReadCharField(f.data(), 0, 2, 1, true, c));
  EXPECT_EQ(static_cast<uint8_t>(c), 0xE9);
  WriteCharField(f.data(), 0, 2, 2, true, false, static_cast<char>(0xE9));
  EXPECT_EQ(f, (Bytes{0xE9, 1}));
}

}  // namespace
