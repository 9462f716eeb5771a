/*
 * Checks how column types describe, store, convert and limit the values handed to them. Types come
 * from static factories that return shared objects, so many checks compare plain pointers, and a
 * code without a type gives a null pointer. A test usually gets a type, wraps it in the local
 * holder, changes the value through the type's methods, then reads it back or looks at the raw
 * bytes. The holder needs its type alive and non-null until the end of the scope, since the type
 * releases the value. Expected failures go through a helper that compares error code and full
 * message text.
 */
#include "engine/storage/VuvDataTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvStringTypes.h"
#include "engine/storage/VuvValues.h"

namespace {

// A value that releases itself through its type.
struct Val {
  // The value must be initialised before a type method touches it. The type may not be null,
  // because the destructor calls through it.
  explicit Val(const TVuvDataType* type) : t(type) { TVuvDataType::InitValue(v); }
  ~Val() { t->DoneValue(v); }
  // A copied holder would make two destructors release one value, which matters for binary values
  // that own a buffer.
  Val(const Val&) = delete;
  const TVuvDataType* t;
  TVuvDataValue v;
};

// Returns null for codes that GetDataType cannot build, including 1 and 18, so a caller that is
// unsure has to test the pointer before using it. The default is a nullable type of level 6.
const TVuvDataType* T(int16_t code, bool nullable = true, int16_t level = 6) {
  return TVuvDataType::GetDataType(code, nullable, level);
}

// Only EVuvEngine is caught. An exception of another class leaves the helper and fails the test by
// itself, and a call that returns normally is reported by ADD_FAILURE.
template <typename F>
void expectEngineError(F f, int16_t code, const String& message) {
  try {
    f();
    ADD_FAILURE() << "no engine error " << code;
  } catch (const EVuvEngine& e) {
    EXPECT_EQ(e.Code(), code);
    EXPECT_EQ(e.Message(), message);
  }
}

TEST(VuvDataTypes, SharedTypesAreOneObjectPerKey) {
  const TVuvDataType* a = T(16, true, 6);
  EXPECT_EQ(a, T(16, true, 6));
  EXPECT_NE(a, T(16, false, 6));
  // Changing the level keeps code and nullability, so the result is the very object the factory
  // gives for that key.
  const TVuvDataType* l3 = a->GetLevelType(3);
  EXPECT_EQ(l3, T(16, true, 3));
  EXPECT_EQ(l3->Level(), 3);
  EXPECT_EQ(a->GetNullableType(false), T(16, false, 6));
  // Asking for the nullability a type already has returns the type itself.
  EXPECT_EQ(a->GetNullableType(true), a);
  EXPECT_EQ(TVuvDataType::GetStringType(1, true, 20, u"", 6),
            TVuvDataType::GetStringType(1, true, 20, u"", 6));
  EXPECT_NE(TVuvDataType::GetStringType(1, true, 20, u"", 6),
            TVuvDataType::GetStringType(1, true, 21, u"", 6));
  // Every key of a string type, asked in turns: each answer has exactly its key, the same key
  // gives the same object, and two keys never share one.
  std::vector<const TVuvDataType*> seen;
  // The first round collects the distinct objects and the second asks for the same keys again,
  // when each answer must already be in the list.
  for (int round = 0; round < 2; ++round) {
    std::size_t n = 0;
    for (int16_t code : {1, 7, 18, 19})
      for (bool nullable : {false, true})
        for (int32_t length : {20, 21})
          for (const char16_t* collation : {u"", u"ZuzudEV"})
            for (int16_t level : {5, 6}) {
              const TVuvDataType* t = TVuvDataType::GetStringType(code, nullable, length, collation, level);
              ASSERT_NE(t, nullptr);
              // The cast proves that the factory returned a string type, which the collation and
              // length checks need.
              const auto* s = dynamic_cast<const TVuvStringType*>(t);
              ASSERT_NE(s, nullptr);
              EXPECT_EQ(t->ColumnType(), code);
              EXPECT_EQ(t->Nullable(), nullable);
              EXPECT_EQ(t->Level(), level);
              EXPECT_EQ(s->CollationName(), collation);
              const bool memo = code == 7 || code == 19;
              if (!memo) {
                EXPECT_EQ(s->DeclaredLength(), length);
              }
              // A memo's key has no length: both lengths give one type.
              if (round == 0 && !(memo && length == 21)) {
                // A count of zero shows that this key did not get an object made for an earlier
                // one. The list ends with 48 entries: 16 each for codes 1 and 18, and 8 each for
                // the two memo codes, whose two lengths fall together.
                EXPECT_EQ(std::count(seen.begin(), seen.end(), t), 0) << code << " " << length;
                seen.push_back(t);
              }
              if (round == 1) {
                EXPECT_NE(std::find(seen.begin(), seen.end(), t), seen.end());
              }
              ++n;
            }
    // Four codes times two choices each of nullability, length, collation and level make 4 * 16 =
    // 64 combinations per round.
    EXPECT_EQ(n, 64u);
  }
  EXPECT_EQ(TVuvDataType::GetFloatType(3, true, 2, 6), TVuvDataType::GetFloatType(3, true, 2, 6));
  EXPECT_NE(TVuvDataType::GetFloatType(3, true, 2, 6), TVuvDataType::GetFloatType(3, true, 3, 6));
  // Being nullable does not imply a null byte: the time type has one, the date type has none.
  EXPECT_EQ(TVuvDataType::GetDateTimeType(13, true, 2, 6)->HasNullByte(), true);
  EXPECT_EQ(TVuvDataType::GetDateTimeType(6, true, 4, 6)->HasNullByte(), false);
}

TEST(VuvDataTypes, CodesWithoutATypeGiveNone) {
  // Codes 1 and 18 do exist as string types, but only GetStringType, which takes a length, can
  // build them.
  for (int16_t code : {22, 14, 15, 1, 8, 18, 99}) EXPECT_EQ(T(code), nullptr) << code;
  EXPECT_NE(T(16), nullptr);  // later factory calls still work
  EXPECT_EQ(T(-1)->ColumnType(), -1);
  // Code 22 gets no type from the factory that takes a length either.
  EXPECT_EQ(TVuvDataType::GetBinaryType(22, true, 10, 6), nullptr);
  EXPECT_EQ(T(12)->DataSize(), 0);
}

// A null byte adds one to the size, so SmallInt takes 3 bytes nullable and 2 otherwise, while Link
// and Date stay at 4. For strings the overhead depends on the declared length: VARCHAR(300) takes
// 303 bytes but VARCHAR(20) only 22. Wide characters count two bytes each, giving 40 + 3 = 43 for
// VARWCHAR(20). A collation changes the name and not the size.
TEST(VuvDataTypes, StoredSizesAndNames) {
  struct Case {
    const TVuvDataType* type;
    int32_t dataSize;
    const char16_t* sqlName;
    const char16_t* tplName;
  } cases[] = {
      {T(2, true), 3, u"SmallInt", u"Integer"},
      {T(2, false), 2, u"SmallInt", u"Integer"},
      {T(10, true), 4, u"Link", u"Integer"},
      {T(9, false), 4, u"RecordId", u"Integer"},
      {T(4, true), 2, u"Byte", u"Integer"},
      {T(5, true), 2, u"Boolean", u"Integer"},
      {T(20, true), 9, u"BigInt", u"Integer"},
      {T(3, true), 9, u"DOUBLE", u"Real"},
      {T(0, true), 2, u"CHAR(1)", u"String"},
      {T(0, false), 1, u"CHAR(1) NOT NULL", u"String"},
      {T(6, true), 4, u"Date", u"Date"},
      {T(17, true), 8, u"TimeStamp", u"DateTime"},
      {TVuvDataType::GetDateTimeType(13, true, 2, 6), 3, u"Time", u"Time"},
      {TVuvDataType::GetDateTimeType(13, false, 4, 6), 4, u"Time", u"Time"},
      {T(21, true), 17, u"Guid", u"Guid"},
      {T(11, true), 4, u"LONGVARBINARY", u"Blob"},
      {T(7, true), 4, u"LONGVARCHAR", u"String"},
      {T(19, true), 4, u"LONGVARWCHAR", u"String"},
      {TVuvDataType::GetStringType(1, true, 300, u"", 6), 303, u"VARCHAR(300)", u"String"},
      {TVuvDataType::GetStringType(1, true, 20, u"ZuzudEV", 6), 22, u"VARCHAR(20) COLLATE ZuzudEV", u"String"},
      {TVuvDataType::GetStringType(18, true, 20, u"", 6), 43, u"VARWCHAR(20)", u"String"},
      {T(-1), 0, u"<null type>", u"<null type>"},
      {T(12), 0, u"Relation", u"Relation"},
  };
  for (const auto& c : cases) {
    // Stops the test here, because the checks below would dereference a null type.
    ASSERT_NE(c.type, nullptr) << rtl::toUtf8(c.sqlName);
    EXPECT_EQ(c.type->DataSize(), c.dataSize) << rtl::toUtf8(c.sqlName);
    EXPECT_EQ(c.type->SqlName(), c.sqlName);
    EXPECT_EQ(c.type->TplName(), c.tplName);
  }
}

TEST(VuvDataTypes, NullabilityRulesOfTheLevels) {
  EXPECT_FALSE(ColumnTypeMayBeNullable(9, 6));
  // Code 1 may be nullable at level 4 but not at level 3, whereas code 16 already may at level 3.
  EXPECT_TRUE(ColumnTypeMayBeNullable(1, 4));
  EXPECT_FALSE(ColumnTypeMayBeNullable(1, 3));
  EXPECT_TRUE(ColumnTypeMayBeNullable(16, 3));
  EXPECT_FALSE(ColumnTypeHasNullByte(6, 6));
  EXPECT_FALSE(ColumnTypeHasNullByte(10, 6));
  EXPECT_TRUE(ColumnTypeHasNullByte(16, 2));
}

TEST(VuvDataTypes, IntegerRangeIsChecked) {
  Val v(T(2));
  // The message carries the rejected value, the SQL name and both bounds, so a change to any of
  // these texts breaks the test.
  expectEngineError([&] { v.t->SetInteger(v.v, 40000); }, 81,
                    u"Value 40000 of type SmallInt exceeds the allowed range from -32768 to 32767");
  Val b(T(4, false));
  expectEngineError([&] { b.t->SetInteger(b.v, -1); }, 81,
                    u"Value -1 of type Byte exceeds the allowed range from 0 to 255");
  // The bounds belong to the range: the lowest SmallInt is accepted and reads back unchanged.
  v.t->SetInteger(v.v, -32768);
  EXPECT_EQ(v.t->GetInteger(v.v), -32768);
  EXPECT_FALSE(v.t->IsNull(v.v));
}

// Integer, string and date types are each tried, and each must refuse with code 47 and put its own
// SQL name in the message.
TEST(VuvDataTypes, NullIntoANonNullableTypeRaises47) {
  Val v(T(16, false));
  expectEngineError([&] { v.t->SetNull(v.v); }, 47, u"\"Integer\" does not accept NULL values");
  Val s(TVuvDataType::GetStringType(1, false, 10, u"", 6));
  expectEngineError([&] { s.t->SetNull(s.v); }, 47, u"\"VARCHAR(10)\" does not accept NULL values");
  Val d(T(6, false));
  expectEngineError([&] { d.t->SetNull(d.v); }, 47, u"\"Date\" does not accept NULL values");
}

TEST(VuvDataTypes, FixedSizeValuesHoldTheStoredForm) {
  // Level 6: null byte first; level 5: null byte last.
  Val six(T(16, true, 6));
  six.t->SetInteger(six.v, 0x01020304);
  // The low byte of the number comes first, so 0x01020304 is stored as 4, 3, 2, 1. A null byte of
  // 1 means that a value is present.
  const uint8_t expect6[5] = {1, 4, 3, 2, 1};
  EXPECT_EQ(0, std::memcmp(six.v.Data.Bytes, expect6, 5));
  Val five(T(16, true, 5));
  five.t->SetInteger(five.v, 0x01020304);
  const uint8_t expect5[5] = {4, 3, 2, 1, 1};
  EXPECT_EQ(0, std::memcmp(five.v.Data.Bytes, expect5, 5));
  five.t->SetNull(five.v);
  // Null is marked by 0 in the null byte, which at level 5 is the fifth byte, after the four of
  // the number.
  EXPECT_EQ(five.v.Data.Bytes[4], 0);
  EXPECT_TRUE(five.t->IsNull(five.v));
  // The one-character type keeps its null byte last at every level.
  Val c(T(0, true, 6));
  c.t->SetAnsiString(c.v, AnsiString("x"));
  EXPECT_EQ(c.v.Data.Bytes[0], 'x');
  EXPECT_EQ(c.v.Data.Bytes[1], 1);
}

TEST(VuvDataTypes, ReferencesReadAndWriteTheRecordBytes) {
  uint8_t record[16] = {};
  const TVuvDataType* t = T(20, true, 6);
  Val v(t);
  // The value now points into the record at an odd offset instead of holding its own bytes. The
  // record is all zero, so its null byte is 0 and the value reads as null.
  t->SetReference(v.v, record + 3);
  EXPECT_TRUE(IsReferenceValue(v.v));
  EXPECT_TRUE(t->MatchesValueType(v.v));
  EXPECT_TRUE(t->IsNull(v.v));
  t->SetInteger(v.v, -2);
  // The null byte lands in record[3] and the eight bytes of the number in record[4] to record[11].
  // -2 is FE followed by seven FF, low byte first.
  EXPECT_EQ(record[3], 1);
  EXPECT_EQ(record[4], 0xFE);
  EXPECT_EQ(record[11], 0xFF);
  Val w(t);
  // A reference can also be made from another value; reading it gives the number written through
  // the first one.
  t->SetReference(w.v, v.v, t);
  EXPECT_EQ(t->GetInteger(w.v), -2);
  Val copy(t);
  t->CopyTo(v.v, copy.v);
  // Changing the low byte from FE to FD behind the values' backs turns -2 into -3.
  record[4] = 0xFD;
  EXPECT_EQ(t->GetInteger(copy.v), -3);  // a copy of a reference refers to the same bytes
  // The null type has no stored bytes to refer to and throws.
  EXPECT_THROW(T(-1)->SetReference(v.v, record), Exception);
}

// The lowest value depends on the level: a nullable SmallInt starts at an empty text at level 6
// but at -32768 at level 3. Date and timestamp have an empty minimum even when they are not
// nullable.
TEST(VuvDataTypes, LimitsAndDefaults) {
  struct Case {
    const TVuvDataType* type;
    const char16_t* deflt;
    const char16_t* minimum;
    const char16_t* maximum;
  } cases[] = {
      {T(2, true, 6), u"0", u"", u"32767"},
      {T(2, true, 3), u"0", u"-32768", u"32767"},
      {T(5, false, 6), u"False", u"False", u"True"},
      {T(3, true, 3), u"0", u"-1E16", u"1E16"},
      {T(6, false, 6), u"01.01.0001", u"", u"31.12.9999"},
      {T(17, false, 6), u"01.01.0001_00:00:00.000", u"", u"31.12.9999_23:59:59.999"},
      {TVuvDataType::GetDateTimeType(13, false, 4, 6), u"00:00:00.000", u"00:00:00.000", u"23:59:59.999"},
      {T(20, false, 6), u"0", u"-9223372036854775808", u"9223372036854775807"},
      {T(21, false, 6), u"{00000000-0000-0000-0000-000000000000}", u"{00000000-0000-0000-0000-000000000000}",
       u"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
  };
  for (const auto& c : cases) {
    // One string serves all three conversions, so each must overwrite it fully. An empty minimum
    // would otherwise still show the default's text.
    String text;
    Val d(c.type), mn(c.type), mx(c.type);
    c.type->GetDefault(d.v);
    c.type->ConvertToString(d.v, text);
    EXPECT_EQ(text, c.deflt) << rtl::toUtf8(c.type->SqlName());
    c.type->GetMinimum(mn.v);
    c.type->ConvertToString(mn.v, text);
    EXPECT_EQ(text, c.minimum) << rtl::toUtf8(c.type->SqlName());
    c.type->GetMaximum(mx.v);
    c.type->ConvertToString(mx.v, text);
    EXPECT_EQ(text, c.maximum) << rtl::toUtf8(c.type->SqlName());
  }
}

TEST(VuvDataTypes, EnumerationsFromNames) {
  const TVuvEnumType* e = TVuvDataType::GetEnumType(true, false, u"A,B,C", u',', u'"', 6);
  ASSERT_EQ(e->ItemCount(), 3);
  // Without explicit numbers the names are counted from 1, so index 0 holds value 1 and index 2
  // holds value 3.
  EXPECT_EQ(e->GetEnumValue(0), 1);
  EXPECT_EQ(e->GetEnumValue(2), 3);
  // Names are found without regard to case.
  EXPECT_EQ(e->FindEnumValue(u"b"), 2);
  // Blanks around the names are dropped before the lookup, so both spellings share one type.
  EXPECT_EQ(e, TVuvDataType::GetEnumType(true, false, u"A, B ,C", u',', u'"', 6));
  Val v(e);
  e->SetInteger(v.v, 3);
  EXPECT_EQ(e->GetWideString(v.v), u"C");
  // A number beyond the last name raises EOverflow, not the engine error that integer types raise
  // for their range.
  EXPECT_THROW(e->SetInteger(v.v, 4), EOverflow);
  // Clearing the first stored byte is enough to make the value null.
  v.v.Data.Bytes[0] = 0;
  EXPECT_TRUE(e->IsNull(v.v));
  EXPECT_EQ(TVuvEnumType::CalcDefaultEnumNames(3, u',', u'\''), u"'Enum1','Enum2','Enum3'");
  std::vector<String> names;
  // A separator inside quotes belongs to the name, so this list has two entries and not three.
  TVuvEnumType::CalcEnumNames(u"\"a,b\", c", u',', u'"', names);
  EXPECT_EQ(names, (std::vector<String>{u"a,b", u"c"}));
  const TVuvEnumType* flags = TVuvDataType::GetEnumType(false, true, {{u"X", 1}, {u"Y", 2}, {u"Z", 4}}, 6);
  Val mx(flags);
  flags->GetMaximum(mx.v);
  // For a type whose values combine as bits the maximum is all of them together, 1 + 2 + 4 = 7,
  // not the largest single value 4.
  EXPECT_EQ(flags->GetInteger(mx.v), 7);
  expectEngineError([&] { flags->SetNull(mx.v); }, 47, u"\"<enumeration>\" does not accept NULL values");
}

// The limit is counted in characters: 32764 for narrow strings and half of that, 16382, for wide
// ones at two bytes each. The first rejected length is tried for both kinds, and the longest
// accepted one for narrow strings.
TEST(VuvDataTypes, StringTypesCheckLengthAndCollation) {
  expectEngineError([] { TVuvDataType::GetStringType(1, true, 32765, u"", 6); }, 189,
                    u"String type has a length of 32765, which is outside the allowed range of 1 to 32764");
  expectEngineError([] { TVuvDataType::GetStringType(18, true, 16383, u"", 6); }, 189,
                    u"String type has a length of 16383, which is outside the allowed range of 1 to 16382");
  expectEngineError([] { TVuvDataType::GetStringType(1, true, 10, u"Klingon", 6); }, 138,
                    u"Collation \"Klingon\" does not exist");
  EXPECT_NE(TVuvDataType::GetStringType(1, true, 32764, u"", 6), nullptr);
  EXPECT_NE(TVuvDataType::GetStringType(1, true, 10, u"Hungarian_CS_AI", 6), nullptr);
}

TEST(VuvDataTypes, ApproximateStringLengths) {
  // A length is rounded up to a multiple of its leading power of ten, with 10 as the least: 11
  // gives 20, 101 gives 200 and 1001 gives 2000. 10001 goes straight to the longest length the
  // type allows, not to 20000.
  const int32_t lengths[] = {1, 10, 11, 101, 999, 1001, 10001};
  const int32_t ansi[] = {10, 10, 20, 200, 1000, 2000, 32764};
  const int32_t wide[] = {10, 10, 20, 200, 1000, 2000, 16382};
  for (size_t i = 0; i < std::size(lengths); ++i) {
    auto* a = static_cast<const TVuvStringType*>(
        TVuvDataType::GetApproxStringType(1, true, lengths[i], u"", 6));
    auto* w = static_cast<const TVuvStringType*>(
        TVuvDataType::GetApproxStringType(18, true, lengths[i], u"", 6));
    EXPECT_EQ(a->MaxLength(), ansi[i]) << lengths[i];
    EXPECT_EQ(w->MaxLength(), wide[i]) << lengths[i];
  }
}

TEST(VuvDataTypes, VariableAndLanguageTypes) {
  const TVuvDataType* memo = TVuvDataType::GetStringType(7, true, 0, u"German", 6);
  // A memo type becomes an unlimited string type of code 1 that keeps its collation. A type such
  // as code 16 is returned unchanged.
  const TVuvDataType* var = TVuvDataType::GetVariableType(memo);
  EXPECT_EQ(var->ColumnType(), 1);
  EXPECT_EQ(static_cast<const TVuvStringType*>(var)->CollationName(), u"German");
  EXPECT_TRUE(static_cast<const TVuvStringType*>(var)->IsUnlimited());
  EXPECT_EQ(TVuvDataType::GetVariableType(T(16)), T(16));
  // These codes are numbered differently from the column codes: 2 gives a nullable BigInt and 8 a
  // Byte that is not nullable. A code without a counterpart gives null.
  EXPECT_EQ(TVuvDataType::GetRezivUZDataType(2), T(20, true, 6));
  EXPECT_EQ(TVuvDataType::GetRezivUZDataType(8), T(4, false, 6));
  EXPECT_EQ(static_cast<const TVuvStringType*>(TVuvDataType::GetRezivUZDataType(18))->MaxLength(), 16382);
  EXPECT_EQ(TVuvDataType::GetRezivUZDataType(9), nullptr);
}

TEST(VuvDataTypes, BinaryValuesOwnAGrowingBuffer) {
  const TVuvDataType* t = T(11, true, 6);
  Val v(t);
  EXPECT_TRUE(t->IsNull(v.v));
  // Two sources are joined into one value, three bytes of the first and two of the second.
  t->SetBytes(v.v, "abc", "de", 3, 2);
  EXPECT_EQ(t->GetAnsiString(v.v), "abcde");
  EXPECT_EQ(t->GetSize(v.v), 5);
  // Sources inside the value's own buffer.
  t->SetBytes(v.v, v.v.Data.BinaryValue.Blob + 1, v.v.Data.BinaryValue.Blob, 4, 5);
  EXPECT_EQ(t->GetAnsiString(v.v), "bcdeabcde");
  Val copy(t);
  t->CopyTo(v.v, copy.v);
  t->SetNull(v.v);
  EXPECT_TRUE(t->IsNull(v.v));
  // Unlike a copied reference, the copy has its own bytes and keeps all nine after the source is
  // set to null.
  EXPECT_EQ(t->GetBytes(copy.v).size(), 9u);
  Val other(T(16));
  other.t->SetInteger(other.v, 5);
  t->Assign(copy.v, other.v, other.t);  // a non-binary source leaves the value as it was
  EXPECT_EQ(t->GetAnsiString(copy.v), "bcdeabcde");
}

TEST(VuvDataTypes, BaseAccessorsRaiseTheirTexts) {
  Val g(T(21));
  // Returns the message, or a marker when nothing was thrown, so a call that wrongly succeeds
  // shows up as a text mismatch.
  auto msg = [](auto f) {
    try {
      f();
    } catch (const Exception& e) {
      return e.Message();
    }
    return String(u"<none>");
  };
  // The Guid type supports none of these accessors. The double and timestamp getters name the type
  // in their message, the others use a fixed text.
  EXPECT_EQ(msg([&] { g.t->SetInteger(g.v, 1); }), u"Cannot assign integer.");
  EXPECT_EQ(msg([&] { g.t->GetInteger(g.v); }), u"Is not an integer.");
  EXPECT_EQ(msg([&] { g.t->GetDouble(g.v); }), u"Type mismatch: Guid->Double");
  EXPECT_EQ(msg([&] { g.t->GetTimeStamp(g.v); }), u"Type mismatch: Guid->DateTime");
  EXPECT_EQ(msg([&] { g.t->SetTime(g.v, 1); }), u"Cannot assign time.");
  EXPECT_EQ(msg([&] { g.t->GetAnsiString(g.v); }), u"Is not an ANSI string.");
  EXPECT_EQ(msg([&] { g.t->SetWideString(g.v, String(u"x")); }), u"Cannot assign Unicode string.");
  EXPECT_EQ(msg([&] { g.t->GetBytes(g.v); }), u"Is not a binary.");
  EXPECT_EQ(msg([&] { g.t->GetObject(g.v); }), u"Is not a class.");
}

}  // namespace
