// Conversion, comparison and arithmetic between the value types.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvStringTypes.h"
#include "engine/storage/VuvValues.h"

namespace {

// Pairs a value with the type that knows how to fill, read and release it, because each operation
// takes the type as a separate argument. The destructor releases through t, so t must describe
// what v holds at that moment; code that converts v in place has to reassign t as well. Copying is
// deleted because two holders of one value would both release it.
struct Val {
  explicit Val(const TVuvDataType* type) : t(type) { TVuvDataType::InitValue(v); }
  ~Val() { t->DoneValue(v); }
  Val(const Val&) = delete;
  const TVuvDataType* t;
  TVuvDataValue v;
};

// The codes can be read off the error texts expected below: 2 is SmallInt, 4 Byte, 5 Boolean, 6
// Date, 11 Blob, 16 Integer, 20 BigInt, 21 Guid, while 3 is the float type. Nothing here frees the
// returned pointer. Types are nullable unless a row asks otherwise, so most rows can also carry a
// null.
const TVuvDataType* T(int16_t code, bool nullable = true) {
  return TVuvDataType::GetDataType(code, nullable, 6);
}
// The length n matters in the results: concatenation adds the lengths of both sides, and a
// conversion into a shorter string cuts the text. An empty collation means none is named for the
// column.
const TVuvDataType* Str(int32_t n, const String& collation = String(), bool nullable = true) {
  return TVuvDataType::GetStringType(1, nullable, n, collation, 6);
}
const TVuvDataType* WStr(int32_t n) { return TVuvDataType::GetStringType(18, true, n, String(), 6); }
// Names are numbered from 1, so integer 2 converts to B and C compares equal to integer 3.
const TVuvDataType* Abc() { return TVuvDataType::GetEnumType(true, false, u"A,B,C", u',', 0, 6); }
// Times count in minutes when they meet plain numbers: 10:30 converts to 630, and 90 converts to
// 01:30.
const TVuvDataType* TimeP(int16_t precision) {
  return TVuvDataType::GetDateTimeType(13, true, precision, 6);
}

// Fills a value from its text; nullptr leaves it null.
void fill(Val& v, const char16_t* text) {
  // Null has to be set explicitly, because an empty text goes through the parser like other text
  // and is a different request from null.
  if (text == nullptr) v.t->SetNull(v.v);
  else v.t->ConvertFromString(v.v, text);
}

// Null reads back as an empty text, so a row expecting "" cannot by itself tell null from an empty
// value.
String textOf(const Val& v) {
  String s;
  v.t->ConvertToString(v.v, s);
  return s;
}

// The outcome of an operation: its text, or the error it raised ("#code message" for engine
// errors, "!message" for the platform's exceptions).
template <typename F>
String outcome(F f) {
  // Results and errors end up in one string, so a table row needs a single expected column whether
  // the operation succeeds or raises. An exception of another kind is not caught here and fails
  // the whole test.
  try {
    return f();
  } catch (const EVuvEngine& e) {
    // This handler stands before the general one because handlers are tried in order, and the code
    // number is available just here. An out-of-range integer, for instance, reads "#81 Value 70000
    // of type SmallInt ...".
    return u"#" + rtl::fromUtf8(std::to_string(e.Code())) + u" " + e.Message();
  } catch (const Exception& e) {
    return u"!" + e.Message();
  }
}

TEST(VuvValueOps, ConversionMatrix) {
  struct Case {
    const TVuvDataType* from;
    const TVuvDataType* to;
    // Passed on as the last argument of Convert. Rows with false show what converts without a
    // cast, such as Date to timestamp, or timestamp to Date, which drops the time.
    bool explicitly;
    // A null stays null in a nullable target and becomes 0 in a non-nullable Integer. It does not
    // get round the type check: a null Blob to Integer still reports a type mismatch.
    const char16_t* source;  // nullptr: null
    // A prefix of "#" or "!" marks an error, as built by outcome. Text that is too long is treated
    // differently by target: "abc" into type 0 raises an error, while "abcdef" into a string of
    // length 2 is quietly cut to "ab".
    const char16_t* expected;
  } cases[] = {
      {T(3), T(16), false, u"2.5", u"2"},
      {T(3), T(16), false, u"3.5", u"4"},
      {T(3), T(16), false, u"-2.5", u"-2"},
      {T(16), T(2), true, u"70000", u"#81 Value 70000 of type SmallInt exceeds the allowed range from -32768 to 32767"},
      {T(20), T(16), true, u"-2147483649", u"#81 Value -2147483649 of type Integer exceeds the allowed range from -2147483648 to 2147483647"},
      {T(16), T(4), true, u"256", u"#81 Value 256 of type Byte exceeds the allowed range from 0 to 255"},
      {T(16), T(5), true, u"7", u"True"},
      {T(3), T(16), false, u"1E30", u"#81 Value 1E30 of type Integer exceeds the allowed range from -2147483648 to 2147483647"},
      {T(3), T(20), false, u"1E19", u"#81 Value 1E19 of type BigInt exceeds the allowed range from -9223372036854775808 to 9223372036854775807"},
      {T(3), T(5), false, u"0.4", u"False"},
      {Str(10), T(5), true, u"true", u"True"},
      {Str(10), T(5), true, u"FALSE", u"False"},
      {Str(10), T(5), true, u"yes", u"#81 Value yes of type Boolean exceeds the allowed range from False to True"},
      {Str(10), T(16), true, u"12a", u"!'12a' is not a valid integer value"},
      {Str(10), T(16), true, u" -42", u"-42"},
      {Str(10), T(3), true, u"1.5e3", u"1500"},
      {Str(10), T(3), true, u"1,5", u"!Invalid double: \"1,5\""},
      {T(16), T(3), false, u"5", u"5"},
      {T(20), T(3), false, u"9007199254740993", u"9.00719925474099E15"},
      {T(3), Str(20), true, u"0.1", u"0.1"},
      {T(16), Str(20), true, u"-17", u"-17"},
      {T(6), Str(20), true, u"01.04.2014", u"01.04.2014"},
      {Str(20), T(6), true, u"01.04.2014", u"01.04.2014"},
      {Str(20), T(6), true, u"31.02.2014", u"!\"31.02.2014\" is not a valid date"},
      {Str(30), T(17), true, u"2014-04-01 10:15:07.250", u"01.04.2014_10:15:07.250"},
      {T(17), Str(30), true, u"2014-04-01_10:15:07.250", u"01.04.2014_10:15:07.250"},
      {Str(30), T(17), true, u"2014-04-01 99:00", u"!\"2014-04-01 99:00\" is not a valid time stamp"},
      {Str(10), TimeP(4), true, u"24:00", u"24:00:00.000"},
      {Str(10), TimeP(4), true, u"25:00", u"!\"25:00\" is not a valid time"},
      {T(6), T(16), true, u"01.04.2014", u"735690"},
      {T(16), T(6), true, u"735690", u"01.04.2014"},
      {T(20), T(6), true, u"99999999", u"#43 The value is outside the allowed range: \"99999999\""},
      // Day 0 is the empty date; days 1 to 366 (the year 0) name no date.
      {T(16), T(6), true, u"0", u""},
      {T(3), T(17), true, u"0", u""},
      {T(16), T(6), true, u"367", u"01.01.0001"},
      {T(16), T(6), true, u"366", u"#43 The value is outside the allowed range: \"366\""},
      {T(16), T(6), true, u"1", u"#43 The value is outside the allowed range: \"1\""},
      {T(3), T(17), true, u"367", u"01.01.0001_00:00:00.000"},
      {T(3), T(17), true, u"366.5", u"#43 The value is outside the allowed range: \"366.5\""},
      {T(3), T(17), true, u"0.5", u"#43 The value is outside the allowed range: \"0.5\""},
      {T(6), T(17), false, u"01.04.2014", u"01.04.2014_00:00:00.000"},
      {T(17), T(6), false, u"2014-04-01 23:00", u"01.04.2014"},
      {T(3), T(17), false, u"735690.75", u"01.04.2014_18:00:00.000"},
      {T(17), T(3), true, u"2014-04-01 18:00", u"735690.75"},
      {T(17), T(16), true, u"2014-04-01 18:00", u"735691"},
      {TimeP(2), T(2), true, u"10:30", u"630"},
      {T(2), TimeP(4), true, u"90", u"01:30:00.000"},
      {TimeP(4), T(17), false, u"10:30", u"01.01.0001_10:30:00.000"},
      {T(6), TimeP(4), true, u"01.04.2014", u"#44 Type mismatch: Date->Time"},
      {Abc(), T(16), true, u"B", u"#44 Type mismatch: <enumeration>->Integer"},
      {T(16), Abc(), true, u"2", u"B"},
      {T(16), Abc(), true, u"5", u"!\"5\" is not a valid enumeration value for <enumeration>."},
      {Str(5), Abc(), true, u"c", u"C"},
      {Str(5), Abc(), true, u"D", u"!\"D\" is not a valid enumeration value for <enumeration>."},
      {Abc(), Str(5), true, u"A", u"A"},
      {Str(40), T(21), true, u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}", u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"},
      {Str(40), T(21), true, u"{0A1B2C3D-4E5F-6071-8293}", u"#44 Type mismatch: String->Guid"},
      {Str(5), T(0), true, u"abc", u"!String too long"},
      {Str(5), T(0), true, u"x", u"x"},
      {T(0), Str(5), true, u"y", u"y"},
      {T(16), T(16, false), false, nullptr, u"0"},
      {T(16), T(20), false, nullptr, u""},
      {Str(5), T(16, false), true, nullptr, u"0"},
      {T(11), T(16), true, nullptr, u"#44 Type mismatch: Blob->Integer"},
      {WStr(3), Str(10), true, u"\u0151\u0171x", u"\u0151\u0171x"},
      {Str(3), WStr(10), true, u"\u0151\u0171x", u"\u0151\u0171x"},
      {WStr(10), Str(2), true, u"abcdef", u"ab"},
  };
  for (const auto& c : cases) {
    // Both holders are created afresh for each row and outside the lambda, so no row sees the
    // leftovers of another and both values are released even when the conversion raises.
    Val from(c.from), to(c.to);
    const String got = outcome([&] {
      // Filling happens inside the lambda too, so an error raised while parsing the source text
      // would show up as the row's outcome instead of ending the test.
      fill(from, c.source);
      TVuvDataType::Convert(from.v, to.v, c.from, c.to, c.explicitly);
      return textOf(to);
    });
    // The message names both types and the source text, because a failure inside the loop would
    // otherwise point to the same line for each row.
    EXPECT_EQ(got, c.expected) << rtl::toUtf8(c.from->SqlName()) << " -> "
                               << rtl::toUtf8(c.to->SqlName()) << " of "
                               << (c.source ? rtl::toUtf8(c.source) : "null");
  }
}

// NaN needs its own check: comparisons such as x < low or x > high are false for it, so a plain
// range test would let it through, and casting it or an oversized double to an integer is
// undefined in C++. The last value is finite but far below the BigInt range and must end in the
// same error.
TEST(VuvValueOps, NonFiniteFloatsAreRefusedByIntegers) {
  for (double x : {std::nan(""), std::numeric_limits<double>::infinity(), -1e300}) {
    Val from(T(3)), to(T(20));
    // The double is set directly rather than parsed from text, so the test does not depend on how
    // the parser spells NaN or infinity.
    from.t->SetDouble(from.v, x);
    try {
      TVuvDataType::Convert(from.v, to.v, from.t, to.t, true);
      // Reached when Convert returns without raising. The failure is recorded without leaving the
      // loop, so the remaining values are still tried.
      ADD_FAILURE() << x;
    } catch (const EVuvEngine& e) {
      EXPECT_EQ(e.Code(), 81);
    }
  }
}

TEST(VuvValueOps, ConvertInPlaceAndTheConvertibility) {
  Val v(T(3));
  v.t->SetDouble(v.v, 41.5);
  // This overload rewrites the value where it stands. The value does not record its own type, so
  // the caller must supply the old type and remember the new one.
  TVuvDataType::Convert(v.v, T(3), Str(20), true);
  // From here v holds a string. Without this assignment textOf and the destructor would go on
  // treating it as a float.
  v.t = Str(20);
  EXPECT_EQ(textOf(v), u"41.5");
  // The source type is asked first, so a float converts into an integer type although
  // CanConvert reports the pair as implicit-incompatible.
  EXPECT_FALSE(TVuvDataType::CanConvert(T(3), T(16), false));
  EXPECT_TRUE(TVuvDataType::CanConvert(T(3), T(16), true));
  // Widening from SmallInt to Integer is implicit and the way back is not, as Integer holds values
  // such as 70000 that SmallInt cannot.
  EXPECT_TRUE(TVuvDataType::CanConvert(T(2), T(16), false));
  EXPECT_FALSE(TVuvDataType::CanConvert(T(16), T(2), false));
  EXPECT_TRUE(TVuvDataType::CanConvert(T(6), T(17), false));
  // Date to Integer needs an explicit request, although the conversion exists and yields the day
  // number, 735690 for 01.04.2014.
  EXPECT_FALSE(TVuvDataType::CanConvert(T(6), T(16), false));
}

// Compare answers with a code: 0 when either side is null, 1 when the first is less, 2 when they
// are equal, 3 when it is greater. The order of operands can matter beyond swapping 1 and 3: a
// Date against a timestamp of the same day is equal, since the time is ignored, while the
// timestamp on the left counts as greater than the Date.
TEST(VuvValueOps, Comparisons) {
  struct Case {
    const TVuvDataType* t1;
    const char16_t* v1;
    const TVuvDataType* t2;
    const char16_t* v2;
    // With option 0 and no named collation, case is ignored and "abc" equals "ABC". With option 1
    // the lower-case text comes out greater, as it does by character code, where 'a' is 97 and 'A'
    // is 65.
    TStrCmpOptions options;
    int expected;
  } cases[] = {
      {T(2), u"5", T(3), u"5.0", 0, 2},
      {T(3), u"5.0", T(2), u"5", 0, 2},
      {T(3), u"2", T(2), u"5", 0, 1},
      {T(2), u"5", T(3), u"2", 0, 3},
      {T(16), u"7", T(16), nullptr, 0, 0},
      {T(16), nullptr, T(20), u"7", 0, 0},
      {T(3), u"1", T(3), u"1.0000000000000001", 0, 2},
      {T(3), u"1", T(3), u"1.00000000001", 0, 1},
      {T(4), u"200", T(20), u"-3", 0, 3},
      {Str(5), u"abc", Str(5), u"ABC", 0, 2},
      {Str(5, u"Hungarian_CS_AS"), u"abc", Str(5), u"ABC", 0, 1},
      {Str(5), u"abc", Str(5), u"ABC", 1, 3},
      // The built-in collation of a column is accent-sensitive; a locale collation may not be.
      {Str(8), u"Muller", Str(8), u"M\u00fcller", 0, 1},
      {Str(8, u"German_CI_AI"), u"Muller", Str(8), u"M\u00fcller", 0, 2},
      {WStr(5), u"\u0151", Str(5), u"o", 0, 3},
      {Str(5), u"o", WStr(5), u"\u0151", 0, 1},
      {Str(5), nullptr, WStr(5), u"a", 0, 0},
      {T(6), u"01.04.2014", T(17), u"2014-04-01 10:00", 0, 2},
      {T(17), u"2014-04-01 10:00", T(6), u"01.04.2014", 0, 3},
      {T(17), u"2014-04-01 10:00", T(17), u"2014-04-01 10:00:00.001", 0, 1},
      {TimeP(4), u"10:00", TimeP(2), u"09:59", 0, 3},
      {T(21), u"{00000000-0000-0000-0000-0000000000FF}", T(21), u"{00000000-0000-0000-0000-FF0000000000}", 0, 3},
      {T(0), u"a", T(0), u"b", 0, 1},
      {Abc(), u"C", T(16), u"3", 0, 2},
      {T(16), u"3", Abc(), u"B", 0, 3},
      {T(-1), nullptr, T(16), u"3", 0, 0},
      {T(16), u"3", T(-1), nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    Val a(c.t1), b(c.t2);
    // A null row of type -1 is left just as the constructor initialised it, because SetNull is not
    // to be called on that type here. Other types get their null through fill.
    if (c.v1 != nullptr || c.t1->ColumnType() != -1) fill(a, c.v1);
    if (c.v2 != nullptr || c.t2->ColumnType() != -1) fill(b, c.v2);
    // CanCompare must agree with Compare: each pair that has an expected result is also announced
    // as comparable, and the Integer and Date pair below is refused by both.
    EXPECT_TRUE(TVuvDataType::CanCompare(c.t1, c.t2));
    EXPECT_EQ(TVuvDataType::Compare(a.v, b.v, c.t1, c.t2, c.options), c.expected)
        << rtl::toUtf8(c.t1->SqlName()) << " " << (c.v1 ? rtl::toUtf8(c.v1) : "null") << " vs "
        << rtl::toUtf8(c.t2->SqlName()) << " " << (c.v2 ? rtl::toUtf8(c.v2) : "null");
  }
  EXPECT_FALSE(TVuvDataType::CanCompare(T(16), T(6)));
  Val x(T(16)), y(T(6));
  x.t->SetInteger(x.v, 1);
  y.t->SetDate(y.v, 545);
  EXPECT_THROW(TVuvDataType::Compare(x.v, y.v, x.t, y.t, 0), Exception);
  // Two blobs share the same type and still cannot be compared, so equal types alone do not make a
  // pair comparable.
  Val b1(T(11)), b2(T(11));
  EXPECT_THROW(TVuvDataType::Compare(b1.v, b2.v, b1.t, b2.t, 0), Exception);
}

// Types are compared as pointers, so the factories must hand out the same object for the same
// description. Integer results widen to make room: Byte plus Byte is SmallInt as 255 + 255 = 510
// fits, Byte times Byte is Integer as 255 * 255 = 65025 does not. The result is nullable when
// either operand is. String lengths add up, 20 + 30 = 50, with a ceiling of 32764.
TEST(VuvValueOps, ResultTypesOfOperators) {
  // Stands for an operator that does not apply to the pair. The order of operands counts: Date
  // plus Integer is a Date, Integer plus Date has no result type.
  const TVuvDataType* none = nullptr;
  struct Case {
    TVuvDataBinaryOperator op;
    const TVuvDataType* t1;
    const TVuvDataType* t2;
    const TVuvDataType* expected;
  } cases[] = {
      {dboPlus, T(2), T(2), T(16)},
      {dboPlus, T(4), T(4), T(2)},
      {dboPlus, T(16), T(16), T(20)},
      {dboPlus, T(2), T(16), T(20)},
      {dboPlus, T(4, false), T(4, false), T(2, false)},
      {dboPlus, T(4, false), T(4, true), T(2, true)},
      {dboMultiply, T(4), T(4), T(16)},
      {dboDiv, T(16), T(16), T(16)},
      {dboMod, T(10), T(9), T(16)},
      {dboAnd, T(5), T(5), T(5)},
      {dboDivide, T(2), T(2), TVuvDataType::GetFloatType(3, true, 0, 6)},
      {dboPlus, T(5), T(5), none},
      {dboPlus, T(16), T(3), TVuvDataType::GetFloatType(3, true, 0, 6)},
      {dboDiv, T(3), T(3), none},
      {dboPlus, T(16), T(6), none},
      {dboPlus, T(6), T(16), T(6)},
      {dboPlus, T(6), T(3), TVuvDataType::GetDateTimeType(17, true, 4, 6)},
      {dboMinus, T(6), T(6), T(16)},
      {dboMinus, T(17), T(6), TVuvDataType::GetFloatType(3, true, 0, 6)},
      {dboMinus, TimeP(2), TimeP(4), TVuvDataType::GetFloatType(3, true, 0, 6)},
      {dboPlus, TimeP(2), T(3), TimeP(2)},
      {dboMultiply, T(6), T(16), none},
      {dboPlus, Str(20), Str(30), Str(50)},
      {dboPlus, Str(20000), Str(20000), Str(32764)},
      {dboPlus, T(7), WStr(5), TVuvDataType::GetStringType(19, true, 0, String(), 6)},
      {dboPlus, Str(5), WStr(5), WStr(10)},
      {dboMinus, Str(5), Str(5), none},
      {dboPlus, T(-1), T(16), T(-1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TVuvDataType::GetResultDataType(c.op, c.t1, c.t2), c.expected)
        << int(c.op) << " " << rtl::toUtf8(c.t1->SqlName()) << " " << rtl::toUtf8(c.t2->SqlName());
  }
  // Negating a Byte gives values from -255 to 0, which a Byte cannot hold, so the result type
  // moves up to SmallInt. Integer keeps its own type, which leaves the lowest value to be caught
  // during calculation.
  EXPECT_EQ(T(4)->GetResultDataType(duoMinus), T(2));
  EXPECT_EQ(T(16)->GetResultDataType(duoMinus), T(16));
  EXPECT_EQ(T(16)->GetResultDataType(duoNot), nullptr);
  EXPECT_EQ(Str(5)->GetResultDataType(duoStringUpper), Str(5));
}

// A super type has to hold the values of both sides, so the order of arguments does not matter for
// integers, and the longer string or finer time precision wins.
TEST(VuvValueOps, SuperTypesAreTheWiderType) {
  EXPECT_EQ(TVuvDataType::GetSuperType(T(2), T(16)), T(16));
  EXPECT_EQ(TVuvDataType::GetSuperType(T(16), T(2)), T(16));
  EXPECT_EQ(TVuvDataType::GetSuperType(T(16), T(3)), TVuvDataType::GetFloatType(3, true, 0, 6));
  EXPECT_EQ(TVuvDataType::GetSuperType(T(16, false), T(20, false)), T(20, false));
  // Width and nullability are decided separately: Integer comes from the left, nullable from the
  // right, and the result is a combination that neither side has.
  EXPECT_EQ(TVuvDataType::GetSuperType(T(16, false), T(2, true)), T(16, true));
  // Type -1 adds nothing but the possibility of null, so a non-nullable Integer becomes a nullable
  // one.
  EXPECT_EQ(TVuvDataType::GetSuperType(T(-1), T(16, false)), T(16, true));
  EXPECT_EQ(TVuvDataType::GetSuperType(T(6), T(17)), TVuvDataType::GetDateTimeType(17, true, 4, 6));
  EXPECT_EQ(TVuvDataType::GetSuperType(TimeP(2), TimeP(3)), TimeP(3));
  EXPECT_EQ(TVuvDataType::GetSuperType(Str(5), Str(9)), Str(9));
  EXPECT_EQ(TVuvDataType::GetSuperType(T(0), Str(9)), Str(9));
  EXPECT_EQ(TVuvDataType::GetSuperType(T(0, false), T(0, true)), T(0, true));
  // Date and Integer have no common type and yield nullptr, which a caller must check before using
  // the result.
  EXPECT_EQ(TVuvDataType::GetSuperType(T(6), T(16)), nullptr);
  const TVuvDataType* ab = TVuvDataType::GetEnumType(true, false, u"A,B", u',', 0, 6);
  // For two enumerations the first argument comes back even though the second has one more name,
  // so the result need not have a place for C.
  EXPECT_EQ(TVuvDataType::GetSuperType(ab, Abc()), ab);
}

// Day arithmetic carries over months, and times wrap at midnight: 23:45 plus 30 minutes is 00:15.
// Range errors report the internal number, which for a Date is the day, 367 - 1 = 366, and for a
// timestamp the milliseconds since 01.01.0001, where half a day before is -43200000. Integer
// division cuts towards zero, so -7 div 2 is -3 and -7 mod 2 is -1. The lowest BigInt with -1
// needs care because both / and % are undefined for it in C++.
TEST(VuvValueOps, Arithmetic) {
  struct Case {
    TVuvDataBinaryOperator op;
    const TVuvDataType* t1;
    const char16_t* v1;
    const TVuvDataType* t2;
    const char16_t* v2;
    const char16_t* expected;
  } cases[] = {
      {dboMinus, T(6), u"01.03.2014", T(6), u"01.02.2014", u"28"},
      {dboMinus, T(17), u"2014-02-01 12:00", T(17), u"2014-01-31 00:00", u"1.5"},
      {dboMinus, TimeP(4), u"10:30", TimeP(4), u"10:00", u"30"},
      {dboPlus, T(6), u"31.01.2014", T(16), u"1", u"01.02.2014"},
      {dboMinus, T(6), u"01.03.2014", T(16), u"1", u"28.02.2014"},
      {dboPlus, T(17), u"2014-01-31 18:00", T(3), u"0.25", u"01.02.2014_00:00:00.000"},
      {dboPlus, T(6), u"31.01.2014", T(3), u"0.5", u"31.01.2014_12:00:00.000"},
      {dboPlus, TimeP(4), u"23:45", T(16), u"30", u"00:15:00.000"},
      {dboMinus, TimeP(4), u"00:15", T(3), u"30", u"23:45:00.000"},
      {dboPlus, T(6), u"31.12.9999", T(16), u"1", u"#43 The value is outside the allowed range: \"3652426\""},
      // Day numbers below 0001-01-01 (engine day 367) name no date: never a year-0 date nor
      // the empty date (day 0).
      {dboMinus, T(6), u"01.01.0001", T(16), u"1", u"#43 The value is outside the allowed range: \"366\""},
      {dboMinus, T(6), u"01.01.0001", T(16), u"367", u"#43 The value is outside the allowed range: \"0\""},
      {dboMinus, T(6), u"04.01.2021", T(16), u"738000", u"#43 The value is outside the allowed range: \"160\""},
      {dboMinus, T(6), u"02.01.0001", T(16), u"1", u"01.01.0001"},
      {dboMinus, T(17), u"0001-01-01 00:00", T(3), u"0.5", u"#43 The value is outside the allowed range: \"-43200000\""},
      {dboMinus, T(6), u"01.01.0001", T(3), u"1", u"#43 The value is outside the allowed range: \"-86400000\""},
      {dboMinus, T(17), u"0001-01-01 12:00", T(3), u"0.5", u"01.01.0001_00:00:00.000"},
      {dboPlus, T(16), u"1", T(6), u"01.01.2014", u"!Cannot perform this operation on these data types."},
      {dboPlus, T(2), u"32767", T(2), u"32767", u"65534"},
      {dboMultiply, T(2), u"32767", T(2), u"32767", u"1073676289"},
      {dboPlus, T(20), u"9223372036854775807", T(16), u"1", u"#81 Value 9223372036854775808 of type BigInt exceeds the allowed range from -9223372036854775808 to 9223372036854775807"},
      {dboMultiply, T(20), u"-9223372036854775808", T(20), u"-1", u"#81 Value 9223372036854775808 of type BigInt exceeds the allowed range from -9223372036854775808 to 9223372036854775807"},
      {dboDiv, T(20), u"-9223372036854775808", T(20), u"-1", u"#81 Value 9223372036854775808 of type BigInt exceeds the allowed range from -9223372036854775808 to 9223372036854775807"},
      {dboMod, T(20), u"-9223372036854775808", T(20), u"-1", u"0"},
      {dboMod, T(16), u"-7", T(16), u"2", u"-1"},
      {dboDiv, T(16), u"-7", T(16), u"2", u"-3"},
      {dboDiv, T(16), u"7", T(16), u"0", u"!Division by zero"},
      {dboMod, T(16), u"7", T(16), u"0", u"!Division by zero"},
      {dboDivide, T(16), u"7", T(16), u"0", u"#178 Division by zero"},
      {dboDivide, T(16), u"7", T(16), u"2", u"3.5"},
      {dboDivide, T(3), u"1", T(3), u"0", u"#178 Division by zero"},
      {dboPlus, T(3), u"0.1", T(3), u"0.2", u"0.3"},
      {dboAnd, T(16), u"12", T(16), u"10", u"8"},
      {dboOr, T(4), u"12", T(4), u"3", u"15"},
      {dboPlus, T(16), u"5", T(16), nullptr, u""},
      {dboPlus, Str(20), u"abc", Str(30), u"def", u"abcdef"},
      {dboPlus, Str(20), nullptr, Str(30), u"def", u""},
      {dboPlus, Str(3), u"\u0151", WStr(3), u"\u03a9", u"\u0151\u03a9"},
  };
  for (const auto& c : cases) {
    const String got = outcome([&]() -> String {
      // The operands live inside the lambda, so unwinding releases them when a step raises, before
      // the error text is compared.
      Val a(c.t1), b(c.t2);
      fill(a, c.v1);
      fill(b, c.v2);
      const TVuvDataType* rt = TVuvDataType::GetResultDataType(c.op, c.t1, c.t2);
      // Where no result type exists, a value of type -1 stands in so that Calculate is still
      // called and has to refuse the pair itself, as it does for Integer plus Date.
      Val r(rt != nullptr ? rt : T(-1));
      TVuvDataType::Calculate(c.op, a.v, b.v, r.v, c.t1, c.t2, r.t);
      return textOf(r);
    });
    EXPECT_EQ(got, c.expected) << int(c.op) << " " << (c.v1 ? rtl::toUtf8(c.v1) : "null") << " "
                               << (c.v2 ? rtl::toUtf8(c.v2) : "null");
  }
}

// In binary, 0.1 + 0.2 gives 0.30000000000000004, yet SQL users expect it to equal 0.3. Compare
// therefore has to treat doubles this close as equal, while 1 and 1.00000000001 must stay
// different, as the comparison table requires.
TEST(VuvValueOps, FloatSumComparesEqualToItsDecimal) {
  Val a(T(3)), b(T(3)), r(T(3)), c(T(3));
  a.t->SetDouble(a.v, 0.1);
  b.t->SetDouble(b.v, 0.2);
  c.t->SetDouble(c.v, 0.3);
  TVuvDataType::Calculate(dboPlus, a.v, b.v, r.v, a.t, b.t, r.t);
  // Shows that the raw doubles really differ. Without this line the next check could pass on two
  // identical numbers and prove nothing.
  EXPECT_NE(r.t->GetDouble(r.v), 0.3);
  EXPECT_EQ(TVuvDataType::Compare(r.v, c.v, r.t, c.t, 0), VuvCmpEqual);
}

// CalculateWith is called on the type of the result and takes the operand's type as its last
// argument, so the two may differ: 200 as a Byte is negated into a SmallInt.
TEST(VuvValueOps, UnaryOperators) {
  Val b(T(4)), r(T(2));
  b.t->SetInteger(b.v, 200);
  r.t->CalculateWith(duoMinus, r.v, b.v, b.t);
  EXPECT_EQ(r.t->GetInteger(r.v), -200);
  Val big(T(20)), neg(T(20));
  // The lowest BigInt is -9223372036854775808 and its negation is one more than the highest, so it
  // has to raise an error instead of wrapping round to itself.
  big.t->SetInteger(big.v, std::numeric_limits<int64_t>::min());
  EXPECT_THROW(neg.t->CalculateWith(duoMinus, neg.v, big.v, big.t), EVuvEngine);
  big.t->SetInteger(big.v, std::numeric_limits<int64_t>::max());
  EXPECT_THROW(neg.t->CalculateWith(duoInc, neg.v, big.v, big.t), EVuvEngine);
  big.t->SetInteger(big.v, 5);
  neg.t->CalculateWith(duoNot, neg.v, big.v, big.t);
  // Not works on the bits: in two's complement the inverse of n is -n - 1, hence -6 for 5.
  EXPECT_EQ(neg.t->GetInteger(neg.v), -6);
  Val f(T(3)), fr(T(3));
  f.t->SetDouble(f.v, 2.5);
  fr.t->CalculateWith(duoInc, fr.v, f.v, f.t);
  EXPECT_EQ(fr.t->GetDouble(fr.v), -2.5);
  Val n(T(16)), nr(T(16));
  n.t->SetNull(n.v);
  // A null operand makes the result null without an error, matching the binary operators.
  nr.t->CalculateWith(duoMinus, nr.v, n.v, n.t);
  EXPECT_TRUE(nr.t->IsNull(nr.v));
  // The string operator must be refused when the result type is Integer, rather than leaving the
  // earlier result in place.
  EXPECT_THROW(nr.t->CalculateWith(duoStringUpper, nr.v, b.v, b.t), Exception);
}

}  // namespace
