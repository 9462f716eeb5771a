// The value computations behind the SQL function nodes, each on its own, and the column
// definition of data-definition statements and CAST.

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "engine/query/VuvSqlCommand.h"
#include "engine/storage/VuvStringTypes.h"
#include "engine/storage/VuvValues.h"

namespace {

// The cases follow the decimal text rather than the stored binary value: 1.005 is stored slightly
// below 1.005, yet two places give 1.01. Negative places round left of the point, so 1250 at -2
// becomes 1300, and places far outside a double's range must neither overflow nor fail.
TEST(SqlValueHelpers, RoundsHalfAwayFromZeroOnTheDecimalText) {
  struct Case {
    double x;
    int64_t places;
    double expected;
  };
  const Case cases[] = {
      {2.345, 2, 2.35},     {1.005, 2, 1.01},   {-2.5, 0, -3},        {2.5, 0, 3},
      {1250, -2, 1300},     {1234, -2, 1200},   {-1250, -2, -1300},   {0.5, 0, 1},
      {0.49, 0, 0},         {9.995, 2, 10},     {999.5, 0, 1000},     {1.23456, 10, 1.23456},
      {123.456, -5, 0},     {0, 3, 0},          {-0.0004, 3, -0.0},   {1e300, 2, 1e300},
      {5e-324, 400, 5e-324}, {1.5, -400, 0},    {1.5, 1000000, 1.5},  {7.0, -9223372036854775807LL, 0},
  };
  // EXPECT_DOUBLE_EQ takes -0.0 and 0.0 as equal, so the sign of a zero is not checked here; the
  // random test below compares sign bits.
  for (const Case& c : cases) {
    const double r = query::roundDecimal(c.x, c.places);
    EXPECT_FALSE(std::isnan(r)) << c.x << " " << c.places;
    EXPECT_DOUBLE_EQ(r, c.expected) << c.x << " " << c.places;
  }
  // Rounding the largest double at -308 gives 2e308, which no finite double holds. An infinity is
  // accepted here, a NaN is not.
  EXPECT_FALSE(std::isnan(query::roundDecimal(std::numeric_limits<double>::max(), -308)));
}

// The rounding spelled out on decimal texts: the shortest text of x, its digits rounded half
// away from zero at the place, and that text read back.
double roundedOnText(double x, std::int64_t Places) {
  if (!std::isfinite(x) || x == 0) return x;
  char buf[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same double. The
  // sign is left out here and put back at the return.
  const auto end = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific).ptr;
  const std::string text(buf, end);
  const std::size_t e = text.find('e');
  std::string digits = text.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  // The number of leading digits that survive: exponent + 1 digits stand before the point, and
  // Places moves the cut from there. 123.456 is "1.23456e+02", so two places keep 2 + 1 + 2 = 5 of
  // its 6 digits. The clamp keeps the sum from overflowing when Places is near the 64-bit limits.
  const std::int64_t keep = std::stoll(text.substr(e + 1)) + 1 + std::clamp<std::int64_t>(Places, -401, 401);
  if (Places > 400 || keep >= static_cast<std::int64_t>(digits.size())) return x;
  // Below zero the first digit lies at least one place past the rounding digit, so the value
  // cannot reach half a unit: 0.0004 at two places gives keep = -1.
  if (Places < -400 || keep < 0) return 0;
  if (keep == 0 && digits[0] < '5') return 0;  // nothing kept: zero, without the sign
  // Rounded as a decimal number: one unit added in the last kept place when the next digit is 5 or more.
  std::string kept = "0" + digits.substr(0, static_cast<std::size_t>(keep));
  // The "0" put in front takes the carry, so the loop over nines ends there at the latest. 9.995
  // at two places keeps "0999", which becomes "1000" and reads back as 1000e-2 = 10.
  if (digits[static_cast<std::size_t>(keep)] >= '5') {
    std::size_t i = kept.size() - 1;
    for (; kept[i] == '9'; --i) kept[i] = '0';
    ++kept[i];
  }
  // The kept digits are a whole number of units of 10^-Places. Reading them back in one step
  // avoids a second rounding from a multiplication or division.
  const double r = std::stod(kept + "e" + std::to_string(-Places));
  return x < 0 ? -r : r;
}

TEST(SqlValueHelpers, RoundsAsTheDecimalTextOnRandomValues) {
  // Random magnitudes and places, decimal ties (a digit 5 after the kept ones), values whose
  // kept digits pass 2^53, and places beyond the exact powers of ten.
  std::mt19937_64 random(20261214);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-30, 30), places(-25, 30), whole(0, 999999);
  for (int i = 0; i < 20000; ++i) {
    const double x = mantissa(random) * std::pow(10.0, exponent(random));
    const std::int64_t p = places(random);
    // The 5 at the end is an exact tie when the fraction before it has as many digits as the
    // places asked for, as 12.345 at two places.
    const double tie = std::strtod((std::to_string(whole(random)) + "." + std::to_string(whole(random)) + "5").c_str(), nullptr);
    // Shifting by 8 leaves up to 56 bits, more than the 53 a double holds; every second value is
    // scaled by 1e-3 to get a fraction.
    const double wide = static_cast<double>(random() >> 8) * (i % 2 == 0 ? 1.0 : 1e-3);
    for (const double v : {x, tie, -tie, wide})
      for (const std::int64_t d : {p, std::int64_t{2}, std::int64_t{0}, std::int64_t{23}}) {
        const double expected = roundedOnText(v, d);
        const double got = query::roundDecimal(v, d);
        ASSERT_TRUE(got == expected || (std::isnan(got) && std::isnan(expected))) << v << " to " << d << ": " << got
                                                                                   << " instead of " << expected;
        // The comparison above treats 0.0 and -0.0 as equal, so the sign is checked separately.
        ASSERT_EQ(std::signbit(got), std::signbit(expected)) << v << " to " << d;
      }
  }
}

// The prefix is the literal text that a match must begin with, with escape characters removed; 0
// stands for no escape character. In "a!%b%" the escaped % is kept as text and the last one ends
// the prefix. An escape at the very end, as in "abc!", is dropped.
TEST(SqlValueHelpers, LikePrefixStopsAtTheFirstUnescapedJoker) {
  EXPECT_EQ(query::likePrefixOf(u"ab%c", 0), u"ab");
  EXPECT_EQ(query::likePrefixOf(u"a!%b%", u'!'), u"a%b");
  EXPECT_EQ(query::likePrefixOf(u"a_b", 0), u"a");
  EXPECT_EQ(query::likePrefixOf(u"%", 0), u"");
  EXPECT_EQ(query::likePrefixOf(u"abc!", u'!'), u"abc");
  EXPECT_EQ(query::likePrefixOf(u"a!!b%", u'!'), u"a!b");
  // An escape character that is also a joker is the joker, as the matching reads it.
  EXPECT_EQ(query::likePrefixOf(u"ab%%c", u'%'), u"ab");
  EXPECT_EQ(query::likePrefixOf(u"_b%", u'_'), u"");
}

// The huge counts show that the limit bounds the result, even in the middle of a repeated piece:
// 255 is odd although "ab" has two characters. Replacement goes from left to right without
// overlap, so "aaa" becomes "ba", and an empty search text changes nothing.
TEST(SqlValueHelpers, TextBuildersStopAtTheirLimit) {
  EXPECT_EQ(query::repeatedOf<String>(u"ab", 2000000000, 255).size(), 255u);
  EXPECT_EQ(query::repeatedOf<String>(u"ab", 3, 255), u"ababab");
  EXPECT_EQ(query::repeatedOf<String>(u"ab", 0, 255), u"");
  EXPECT_EQ(query::filledOf<String>(u"ab", u"xy", 2000000000, 100).size(), 100u);
  EXPECT_EQ(query::filledOf<String>(u"ab", u"xy", 5, 100), u"abxyx");
  EXPECT_EQ(query::exchangedOf<String>(u"aaa", u"aa", u"b", 100), u"ba");
  EXPECT_EQ(query::exchangedOf<String>(u"aaaa", u"a", u"bbbbbbbbbb", 25).size(), 25u);
  EXPECT_EQ(query::exchangedOf<String>(u"abc", u"", u"x", 100), u"abc");
}

}  // namespace

namespace {

TEST(SqlColumnDefinition, GivesTheDataTypeOfItsSqlType) {
  // The definition is gone when the lambda returns, so the checks below rely on the returned type
  // outliving it.
  auto def = [](TVuvSqlType Type, bool MayBeNull, std::int32_t Size = 0, const String& Param = String()) {
    TVuvSqlColumnDefinition d(u"a", Type);
    d.SetMayBeNull(MayBeNull);
    d.SetSize(Size);
    d.SetStringParam(Param);
    return d.GetDataType();
  };
  const auto* varchar = dynamic_cast<const TVuvStringType*>(def(sqlVarChar, true, 20));
  ASSERT_NE(varchar, nullptr);
  EXPECT_EQ(varchar->ColumnType(), ctString);
  EXPECT_EQ(varchar->MaxLength(), 20);
  EXPECT_TRUE(varchar->Nullable());
  EXPECT_FALSE(def(sqlVarChar, false, 20)->Nullable());
  EXPECT_EQ(def(sqlWChar, true, 5)->ColumnType(), ctWideString);
  const auto* dbl = dynamic_cast<const TVuvFloatType*>(def(sqlDouble, true));
  ASSERT_NE(dbl, nullptr);
  EXPECT_EQ(dbl->Scale(), 4);
  EXPECT_EQ(def(sqlTime, true)->ColumnType(), ctTime);
  EXPECT_EQ(def(sqlInteger, false)->ColumnType(), ctInteger);
  EXPECT_EQ(def(sqlBigInt, true)->ColumnType(), ctBigInt);
  EXPECT_EQ(def(sqlTimeStamp, true)->Level(), 6);
  // For an enumeration the string parameter carries the items, split at the commas into three.
  const auto* e = dynamic_cast<const TVuvEnumType*>(def(sqlEnum, true, 0, u"alma,korte,szilva"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Items().size(), 3u);
  EXPECT_EQ(def(sqlNone, true), nullptr);
}

TEST(SqlColumnDefinition, ACopyHasEveryFieldAndItsOwnExpression) {
  TVuvSqlColumnDefinition d(u"c", sqlVarChar);
  d.SetSize(12);
  d.SetStringParam(u"Hungarian");
  d.SetMayBeNull(true);
  // A fresh definition may start with true, as the sqlAutoInc one below does, so false shows
  // whether the copy really took the field over.
  d.SetExpressionIsDefault(false);
  d.SetExpression(TVuvExpression::CreateLiteral(u"x", ctString));
  auto copy = TVuvSqlColumnDefinition::CreateCopy(d);
  EXPECT_EQ(copy->ColumnName(), u"c");
  EXPECT_EQ(copy->SqlType(), sqlVarChar);
  EXPECT_EQ(copy->Size(), 12);
  EXPECT_EQ(copy->StringParam(), u"Hungarian");
  EXPECT_TRUE(copy->MayBeNull());
  EXPECT_FALSE(copy->ExpressionIsDefault());
  ASSERT_NE(copy->Expression(), nullptr);
  // Two pointers with the same SQL text show a deep copy, while the data types below are equal as
  // pointers because both definitions get the same type object.
  EXPECT_NE(copy->Expression(), d.Expression());
  EXPECT_EQ(copy->Expression()->SqlText(), d.Expression()->SqlText());
  EXPECT_EQ(copy->GetDataType(), d.GetDataType());
  EXPECT_EQ(TVuvSqlColumnDefinition(u"n", sqlAutoInc).Precision(), 1);
  EXPECT_TRUE(TVuvSqlColumnDefinition(u"n", sqlAutoInc).ExpressionIsDefault());
}

}  // namespace
