/*
 * Checks that Format turns a pattern and an argument list into exactly the expected text, and that
 * the number, text and file name helpers keep to their rules. Bad patterns go through both Format,
 * which must raise EConvertError, and rtl::tryFormat, which must return false; a random run then
 * checks that the two agree. Calls without a settings argument use the process's settings, so
 * those expectations hold only while the Hungarian ones are in force.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "platform/rtl/SysUtils.h"

namespace {

struct FormatCase {
  const char16_t* fmt;
  FormatArgs args;
  const char16_t* expected;
};

TEST(Format, FormatsEachPlaceholderKind) {
  const TFormatSettings inv = TFormatSettings::Invariant();
  // Precision on an integer counts digits without the sign, so -3 under %.2d gives -03; on a
  // string it cuts the text. A star takes its number from the list before the value: %*d with 4
  // and 7 pads 7 to width 4. An index also moves the position for what follows: after %1:s and
  // %0:s, a bare %s takes argument 1, hence "b a b". A plain -1 is treated as 32 bits wide under
  // %u and %x, and -0.0004 loses its minus sign when it rounds to zero.
  const FormatCase cases[] = {
      {u"plain text", {}, u"plain text"},
      {u"100%%", {}, u"100%"},
      {u"%d|%5d|%-5d|%.3d|%.2d", {42, 42, 42, 7, -3}, u"42|   42|42   |007|-03"},
      {u"%d", {int64_t{-9000000000}}, u"-9000000000"},
      {u"%u", {-1}, u"4294967295"},
      {u"%u", {uint64_t{18446744073709551615u}}, u"18446744073709551615"},
      {u"%x|%.4x|%X", {255, 10, -1}, u"FF|000A|FFFFFFFF"},
      {u"%s and %s", {u"a", String(u"b")}, u"a and b"},
      {u"[%6s][%-6s][%.2s]", {u"abc", u"abc", u"abc"}, u"[   abc][abc   ][ab]"},
      {u"%s", {u'ő'}, u"ő"},
      {u"%*d|%-*s|%.*f", {4, 7, 3, u"x", 1, 2.25}, u"   7|x  |2.3"},
      {u"%1:s %0:s %s", {u"a", u"b"}, u"b a b"},
      {u"%f|%.0f|%.3f", {1.005, 2.5, -0.0004}, u"1.00|3|0.000"},
      {u"%.2f", {0.125}, u"0.13"},  // an exact half rounds away from zero
      // 1.005 is stored as 1.00499999999999989..., so it rounds down.
      {u"%e", {1234.5}, u"1.23450000000000E+003"},
      {u"%.3e", {-0.000123456}, u"-1.23E-004"},
      {u"%g|%g|%g", {0.5, 100.0, 1e20}, u"0.5|100|1E20"},
      {u"%g", {1.0 / 3.0}, u"0.333333333333333"},
      {u"%n", {1234567.891}, u"1,234,567.89"},
      {u"%.0n", {-999.5}, u"-1,000"},
      {u"%m", {12.5}, u"\u00A412.50"},
      {u"%d items", {3, u"surplus"}, u"3 items"},
      {u"%f", {std::numeric_limits<double>::quiet_NaN()}, u"NAN"},
      {u"%f", {-std::numeric_limits<double>::infinity()}, u"-INF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Format(c.fmt, c.args, inv), c.expected) << rtl::toUtf8(c.fmt);
  }
}

// The settings show in a decimal comma, a no-break space (U+00A0) between thousands, and Ft after
// the amount, with the minus sign in front.
TEST(Format, UsesTheHungarianSettingsOfTheProcess) {
  EXPECT_EQ(Format(u"%.2f", {3.14159}), u"3,14");
  EXPECT_EQ(Format(u"%n", {1234567.0}), u"1\u00A0234\u00A0567,00");
  EXPECT_EQ(Format(u"%m|%m", {1500.0, -2.0}), u"1\u00A0500,00 Ft|-2,00 Ft");
  EXPECT_EQ(FloatToStr(2.5), u"2,5");
}

TEST(Format, PointerIsSixteenHexDigits) {
  int x = 0;
  // The text is padded with zeros to 16 digits, so a null pointer gives sixteen zeros, not one.
  String s = Format(u"%p", {static_cast<const void*>(&x)});
  EXPECT_EQ(s.size(), 16u);
  EXPECT_EQ(Format(u"%p", {static_cast<const void*>(nullptr)}), u"0000000000000000");
}

// Two failures are told apart: the list runs out, or the pattern or argument doesn't fit. With %*d
// and only 5, the star uses up the 5 and d finds nothing. A pattern that breaks off, like %5, is
// invalid even though an argument is there.
TEST(Format, DetectsMissingAndWrongArguments) {
  struct Bad {
    const char16_t* fmt;
    FormatArgs args;
    const char16_t* message;
  } cases[] = {
      {u"%s and %s", {u"one"}, u"No argument for format '%s and %s'"},
      {u"%d", {}, u"No argument for format '%d'"},
      {u"%*d", {5}, u"No argument for format '%*d'"},
      {u"%d", {u"text"}, u"Format '%d' invalid or incompatible with argument"},
      {u"%.2d", {2.0}, u"Format '%.2d' invalid or incompatible with argument"},
      {u"%s", {5}, u"Format '%s' invalid or incompatible with argument"},
      {u"%f", {5}, u"Format '%f' invalid or incompatible with argument"},
      {u"%x", {1.5}, u"Format '%x' invalid or incompatible with argument"},
      {u"%p", {5}, u"Format '%p' invalid or incompatible with argument"},
      {u"%*d", {u"w", 5}, u"Format '%*d' invalid or incompatible with argument"},
      {u"%q", {5}, u"Format '%q' invalid or incompatible with argument"},
      {u"trailing %", {}, u"Format 'trailing %' invalid or incompatible with argument"},
      {u"%5", {5}, u"Format '%5' invalid or incompatible with argument"},
  };
  for (const auto& c : cases) {
    try {
      Format(c.fmt, c.args);
      ADD_FAILURE() << "no exception for " << rtl::toUtf8(c.fmt);
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    // On failure tryFormat must leave the output string as it was, with no half-built text in it.
    String untouched = u"untouched";
    EXPECT_FALSE(rtl::tryFormat(c.fmt, c.args.data(), c.args.size(), FormatSettings(), untouched));
    EXPECT_EQ(untouched, u"untouched");
  }
}

// Random patterns and argument lists: Format either answers or raises EConvertError, and
// tryFormat agrees with it; nothing else may happen (the sanitizers watch memory).
TEST(Format, RandomPatternsNeverMisbehave) {
  std::mt19937 rng(7);
  const char16_t alphabet[] = u"%%%%dsxufgenmp*.-:0123456789 aZ";
  const FormatArg pool[] = {FormatArg(1), FormatArg(-7), FormatArg(int64_t{1} << 40), FormatArg(2.5),
                            FormatArg(u"txt"), FormatArg(u'c'), FormatArg(static_cast<const void*>(pool))};
  int formatted = 0, refused = 0;
  for (int round = 0; round < 5000; ++round) {
    String fmt;
    // Patterns have 0 to 11 characters. Dividing by 2, the size of a char16_t, gives the element
    // count; the - 1 leaves out the closing zero.
    for (int n = rng() % 12; n > 0; --n) fmt.push_back(alphabet[rng() % (sizeof alphabet / 2 - 1)]);
    FormatArgs args;
    // The 7 must match the number of entries in pool, or the index could run past its end.
    for (int n = rng() % 4; n > 0; --n) args.push_back(pool[rng() % 7]);
    String viaTry;
    bool ok = rtl::tryFormat(fmt, args.data(), args.size(), FormatSettings(), viaTry);
    try {
      String r = Format(fmt, args);
      EXPECT_TRUE(ok) << rtl::toUtf8(fmt);
      EXPECT_EQ(r, viaTry);
      ++formatted;
    } catch (const EConvertError&) {
      EXPECT_FALSE(ok) << rtl::toUtf8(fmt);
      ++refused;
    }
  }
  // Both outcomes must turn up often, or the agreement checked above would prove little.
  EXPECT_GT(formatted, 100);
  EXPECT_GT(refused, 100);
}

TEST(SysUtils, IntegerTexts) {
  EXPECT_EQ(IntToStr(-42), u"-42");
  EXPECT_EQ(IntToHex(255, 4), u"00FF");
  // Spaces around the number are accepted, and $ or 0x introduces hex. 2147483648 is one above
  // INT32_MAX and must fail, not wrap.
  struct {
    const char16_t* text;
    bool ok;
    int32_t value;
  } cases[] = {{u"12", true, 12},         {u" -7 ", true, -7},        {u"$1F", true, 31},
               {u"0x10", true, 16},       {u"2147483647", true, INT32_MAX}, {u"-2147483648", true, INT32_MIN},
               {u"2147483648", false, 0}, {u"", false, 0},          {u"1.5", false, 0},
               {u"12a", false, 0},        {u"-", false, 0}};
  for (const auto& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << rtl::toUtf8(c.text);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
  EXPECT_THROW(StrToInt(u"x"), EConvertError);
  EXPECT_EQ(StrToIntDef(u"x", 9), 9);
  EXPECT_EQ(StrToInt64(u"-9000000000"), -9000000000);
}

TEST(SysUtils, FloatTexts) {
  EXPECT_DOUBLE_EQ(StrToFloat(u"1,5"), 1.5);
  EXPECT_DOUBLE_EQ(StrToFloat(u"-2,5E3"), -2500.0);
  EXPECT_THROW(StrToFloat(u"1.5"), EConvertError);
  EXPECT_DOUBLE_EQ(StrToFloat(u"1.5", TFormatSettings::Invariant()), 1.5);
  EXPECT_EQ(FloatToStr(1e-10, TFormatSettings::Invariant()), u"1E-10");
  EXPECT_EQ(FloatToStr(123456789012345678.0, TFormatSettings::Invariant()), u"1.23456789012346E17");
  // 0.1 + 0.2 is stored as about 0.30000000000000004; writing 15 significant digits rounds the
  // tail away.
  EXPECT_EQ(FloatToStr(0.1 + 0.2, TFormatSettings::Invariant()), u"0.3");
}

TEST(SysUtils, TextHelpers) {
  EXPECT_EQ(Trim(u"  a b \t"), u"a b");
  EXPECT_EQ(AnsiUpperCase(u"árvíztűrő tükörfúrógép"), u"ÁRVÍZTŰRŐ TÜKÖRFÚRÓGÉP");
  EXPECT_EQ(AnsiLowerCase(u"ÁRVÍZTŰRŐ"), u"árvíztűrő");
  // UpperCase changes only the ASCII letters, so ő stays, unlike with AnsiUpperCase.
  EXPECT_EQ(UpperCase(u"ab-ő"), u"AB-ő");
  EXPECT_TRUE(AnsiSameText(u"Őz", u"őZ"));
  EXPECT_EQ(QuotedStr(u"it's"), u"'it''s'");
  EXPECT_EQ(BoolToStr(true, true), u"True");
  EXPECT_EQ(BoolToStr(false), u"0");
  // Positions count from 1, here and in Copy below.
  EXPECT_EQ(Pos(u"lo", u"hello"), 4);
  EXPECT_EQ(Copy(u"hello", 2, 3), u"ell");
  EXPECT_EQ(Copy(u"hello", 4, 99), u"lo");
  EXPECT_EQ(StringReplace(u"a-b-c", u"-", u"+", rfReplaceAll), u"a+b+c");
  EXPECT_EQ(StringReplace(u"aXbx", u"x", u"_", rfReplaceAll | rfIgnoreCase), u"a_b_");
}

TEST(SysUtils, ExceptionsCarryThePlatformsTexts) {
  EXPECT_EQ(EDivByZero().Message(), u"Division by zero");
  EXPECT_EQ(EZeroDivide().Message(), u"Floating point division by zero");
  EXPECT_EQ(EIntOverflow().Message(), u"Integer overflow");
  EXPECT_EQ(EOverflow().Message(), u"Floating point overflow");
  EXPECT_EQ(ERangeError().Message(), u"Range check error");
  EXPECT_EQ(EInOutError(u"Cannot create file x.").ErrorCode, 0);
  EXPECT_EQ(rtl::inOutErrorText(2), u"File not found");
  EXPECT_EQ(rtl::inOutErrorText(999), u"I/O error 999");
}

TEST(SysUtils, FileNameParts) {
  EXPECT_EQ(ExtractFileName(u"/data/book/t.tdbt"), u"t.tdbt");
  EXPECT_EQ(ExtractFileName(u"C:\\data\\t.tdbt"), u"t.tdbt");
  EXPECT_EQ(ExtractFilePath(u"/data/t.tdbt"), u"/data/");
  EXPECT_EQ(ExtractFileDir(u"/data/t.tdbt"), u"/data");
  // The dot belongs to a folder, so the file name has no extension.
  EXPECT_EQ(ExtractFileExt(u"/da.ta/t"), u"");
  EXPECT_EQ(ExtractFileExt(u"/data/t.tdbt"), u".tdbt");
  EXPECT_EQ(ChangeFileExt(u"/data/t.tdbt", u".tdbl"), u"/data/t.tdbl");
  EXPECT_EQ(ExpandFileName(u"/a/b/../c/./d"), u"/a/c/d");
  EXPECT_EQ(ExpandFileName(u"\\a\\b\\..\\c"), u"/a/c");
  EXPECT_EQ(ExpandFileName(u"\\a\\b"), u"/a/b");
  EXPECT_EQ(ExpandFileName(u"x.dat"), IncludeTrailingPathDelimiter(GetCurrentDir()) + u"x.dat");
}

}  // namespace
