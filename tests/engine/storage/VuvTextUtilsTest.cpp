/*
 * Checks free functions on texts against tables of inputs and expected results: tokenizers,
 * searches and edits, number conversion, quoting, and copies into raw buffers. The tokenizers
 * share a cursor: the caller sets pos to 1 and passes the same variable again until the call
 * reports the end. Positions count from 1, and the plain searches return 0 when nothing is found.
 * The buffer tests look mainly at limits, terminating zeros and null sources.
 */
#include "engine/storage/VuvTextUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/SysUtils.h"

namespace {

std::string utf8(const String& s) { return rtl::toUtf8(s); }

// The call that reports the end must also clear item; otherwise the last token would still be in
// it, which the check after the loop would catch.
std::vector<String> delimitedItems(const String& text, char16_t sep, char16_t enclosing) {
  std::vector<String> out;
  int pos = 1;
  String item;
  while (NextDelimitedItem(text, sep, enclosing, item, pos)) out.push_back(item);
  EXPECT_TRUE(item.empty());
  return out;
}

TEST(Tokenizers, NextDelimitedItem) {
  struct Case {
    String text;
    char16_t enclosing;
    std::vector<String> items;
  };
  const Case cases[] = {
      {u"a, b ,c", 0, {u"a", u"b", u"c"}},
      {u"(x,y),z", u'(', {u"x,y", u"z"}},
      {u"\"a,b\" , c", u'"', {u"a,b", u"c"}},
      {u"[1,2],[3]", u'[', {u"1,2", u"3"}},
      {u"", 0, {}},
      {u"a,,b", 0, {u"a", u"", u"b"}},
      {u" \t a \r\n", 0, {u"a"}},
  };
  // Blanks and control characters around an item are dropped. The caller names only the opening
  // mark, and the closing one follows from it: '(' pairs with ')', '[' with ']', and a quote with
  // itself. An empty item between two separators counts, but an empty text has no items.
  for (const Case& c : cases) EXPECT_EQ(delimitedItems(c.text, u',', c.enclosing), c.items) << utf8(c.text);

  TStringList list;
  SplitToStringList(u"Iktató; Ügyintéző ;Partner", u';', 0, list);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[1], u"Ügyintéző");
  // Joining puts the mark around every item. With zero for both characters nothing at all is
  // inserted, as the next check shows.
  EXPECT_EQ(JoinStringList(list, u',', u'"'), u"\"Iktató\",\"Ügyintéző\",\"Partner\"");
  EXPECT_EQ(JoinStringList(list, 0, 0), u"IktatóÜgyintézőPartner");
}

// The result is 1 for an item, 0 at the end, and -1 when a bracket stays open, in which case the
// rest of the text is still delivered once: "f(a,b" comes back whole and then the end is reported.
// A trailing separator yields one more, empty item.
TEST(Tokenizers, NextNestedItem) {
  const std::u16string_view openers = u"([{'\"";
  struct Step {
    int result;
    String item;
  };
  struct Case {
    String text;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {u"f(a,b),'c,d',e", {{1, u"f(a,b)"}, {1, u"'c,d'"}, {1, u"e"}, {0, u""}}},
      {u"f(a,b", {{-1, u"f(a,b"}, {0, u""}}},
      {u"a,", {{1, u"a"}, {1, u""}, {0, u""}}},
      {u"'(', b", {{1, u"'('"}, {1, u"b"}, {0, u""}}},  // brackets inside quotes do not count
      {u"{x,[y,(z)]} , w ", {{1, u"{x,[y,(z)]}"}, {1, u"w"}, {0, u""}}},
      {u"", {{0, u""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.text));
    int pos = 1;
    for (const Step& s : c.steps) {
      // The preset text shows that item is overwritten by each call, also by the one that returns
      // 0.
      String item = u"junk";
      EXPECT_EQ(NextNestedItem(c.text, u',', openers, item, pos), s.result);
      EXPECT_EQ(item, s.item);
    }
  }
}

TEST(Tokenizers, ListElementsAndSortFields) {
  std::vector<String> elements;
  int pos = 1;
  String item;
  while (NextListElement(u"{a,b}, {}, (1,2), {x}y", pos, item)) elements.push_back(item);
  // Braces are removed only when they enclose the whole element, so "{x}y" keeps them and "{}"
  // counts as an empty element. Commas inside parentheses do not separate.
  EXPECT_EQ(elements, (std::vector<String>{u"a,b", u"", u"(1,2)", u"{x}y"}));

  struct Field {
    String name;
    int length;
    bool descending;
  };
  // A leading minus means descending, and braces allow names with blanks. A suffix after the colon
  // counts as a length only if it is a number, so "Date:x" stays a name with length 0. The dollar
  // sign is dropped from the name.
  const String spec = u"-Name:20, {Sum}, $Code, Date:x, -{Total amount}:5";
  const std::vector<Field> expected{
      {u"Name", 20, true}, {u"Sum", 0, false}, {u"Code", 0, false}, {u"Date:x", 0, false},
      {u"Total amount", 5, true}};
  pos = 1;
  for (const Field& f : expected) {
    String name;
    int length = -1;
    bool descending = false;
    ASSERT_TRUE(NextSortField(spec, pos, name, length, descending));
    EXPECT_EQ(name, f.name);
    EXPECT_EQ(length, f.length) << utf8(f.name);
    EXPECT_EQ(descending, f.descending) << utf8(f.name);
  }
  String name;
  int length;
  bool descending;
  EXPECT_FALSE(NextSortField(spec, pos, name, length, descending));
}

TEST(Tokenizers, LineColumnToPos) {
  const String text = u"ab\r\ncd\ref\ngh";
  const std::tuple<int, int, int> cases[] = {
      {1, 1, 1}, {1, 3, 3}, {1, 4, -1}, {2, 1, 5}, {2, 2, 6}, {3, 2, 9},
      {4, 1, 11}, {4, 3, 13}, {4, 4, -1}, {5, 1, -1}, {0, 1, -1},
  };
  for (auto [line, column, pos] : cases) EXPECT_EQ(LineColumnToPos(text, line, column), pos) << line << ":" << column;
}

TEST(SearchAndEdit, Positions) {
  // The start position is itself searched. In "banana" the letter a stands at 2, 4 and 6, so a
  // search from 3 finds 4.
  EXPECT_EQ(PosCharFromA('a', "banana", 1), 2);
  EXPECT_EQ(PosCharFromA('a', "banana", 3), 4);
  EXPECT_EQ(PosCharFromA('x', "banana", 1), 0);
  // This variant answers length plus one instead of 0, here 7, so the result can be used as an end
  // position without a further test.
  EXPECT_EQ(PosCharOrEndA('x', "banana", 1), 7);
  EXPECT_EQ(PosCharFrom(u'ő', u"tőzsdeő", 3), 7);
  EXPECT_EQ(PosTextFromA("an", "banana", 3), 4);
  EXPECT_EQ(PosTextFrom(u"na", u"banana", 4), 5);
  EXPECT_EQ(PosTextFrom(u"", u"banana", 1), 0);
  EXPECT_EQ(LastPosOfChar(u'a', u"banana"), 6);
  EXPECT_EQ(LastPosOfChar(u'x', u"banana"), 0);
  // Matches may overlap: "aa" starts at positions 1, 2 and 3 of "aaaa". An empty search text
  // counts as not found.
  EXPECT_EQ(CountOccurrences(u"aa", u"aaaa"), 3);
  EXPECT_EQ(CountOccurrences(u"ana", u"banana"), 2);
  EXPECT_EQ(CountOccurrences(u"", u"banana"), 0);
}

TEST(SearchAndEdit, Edits) {
  EXPECT_EQ(ReplaceCharInText(u"a\\b\\c", u'\\', u'/'), u"a/b/c");
  char16_t buf[] = u"a.b.c";
  ReplaceCharInPWide(buf, u'.', u',');
  EXPECT_EQ(String(buf), u"a,b,c");
  // Inserted text is not searched again; with a replacement that contains the search text the work
  // would otherwise not end.
  EXPECT_EQ(ReplaceAllText(u"aXbXXc", u"X", u"XX"), u"aXXbXXXXc");
  EXPECT_EQ(ReplaceAllText(u"abab", u"ab", u""), u"");
  EXPECT_EQ(ReplaceAllText(u"Abab", u"ab", u"-"), u"Ab-");
  EXPECT_EQ(TrimAnsiControl("\t\x01 ab c\r\n"), "ab c");
  // Byte F5 is negative where char is signed, so a plain comparison with the blank would trim it
  // as a control character.
  EXPECT_EQ(TrimAnsiControl("\xF5 "), "\xF5");
  EXPECT_EQ(TrimRightAnsiControl("  ab \x1F"), "  ab");
  EXPECT_EQ(StripLeadingChar(u"000120", u'0'), u"120");
  EXPECT_EQ(StripTrailingChar(u"1.500", u'0'), u"1.5");
  EXPECT_EQ(StripTrailingChar(u"000", u'0'), u"");
  // The pattern repeats from its start and is cut at the width: five characters are needed, "xyz"
  // and then "xy". A text that is already longer is left whole.
  EXPECT_EQ(PadWithPattern(u"ab", u"xyz", 7), u"abxyzxy");
  EXPECT_EQ(PadWithPattern(u"abcdef", u"x", 3), u"abcdef");
  EXPECT_TRUE(IsNilOrEmptyW(nullptr));
  EXPECT_TRUE(IsNilOrEmptyW(u""));
  EXPECT_FALSE(IsNilOrEmptyW(u"a"));
  EXPECT_EQ(CopyAnsiRange("abcdef", 2, 3), "bcd");
  EXPECT_EQ(CopyWideRange(u"abcdef", 5, 2), u"ef");
  EXPECT_EQ(CopyWideRange(u"abcdef", 1, 0), u"");
}

// The first byte of a short string is its length, and there is no terminating zero to rely on.
std::string shortStr(const unsigned char* s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

TEST(SearchAndEdit, ShortStringPadding) {
  unsigned char s[256] = {5, 'a', '\t', 'b', 'c', 'd'};
  // Width counts printable characters only. The tab is kept but not counted, so a width of 2
  // leaves the three bytes "a\tb".
  PadRightShortStr(s, 2, '.');  // shortened to two printable characters
  EXPECT_EQ(shortStr(s), "a\tb");
  PadRightShortStr(s, 5, '.');
  EXPECT_EQ(shortStr(s), "a\tb...");
  // Five printable characters are present after the previous call, so two stars bring the text to
  // seven.
  PadLeftShortStr(s, 7, '*');
  EXPECT_EQ(shortStr(s), "**a\tb...");
  PadLeftShortStr(s, 400, ' ');  // a short string holds 255 characters
  EXPECT_EQ(s[0], 255);
  unsigned char t[256] = {1, 'x'};
  // A fill character that is not printable would not raise the count, so nothing is added instead
  // of filling up the string.
  PadRightShortStr(t, 4, '\x01');  // nothing printable to add
  EXPECT_EQ(shortStr(t), "x");
}

TEST(SearchAndEdit, RandomTexts) {
  SetRandSeed(42);
  for (int i = 0; i < 200; ++i) {
    const AnsiString a = RandomLowercaseText(3, 6);
    ASSERT_GE(a.size(), 3u);
    ASSERT_LE(a.size(), 6u);
    for (char c : a) ASSERT_TRUE(c >= 'a' && c <= 'z');
    const String w = RandomLowercaseWide(8, 8);
    ASSERT_EQ(w.size(), 8u);
    for (char16_t c : w) ASSERT_TRUE(c >= u'a' && c <= u'z');
  }
  // The same seed must give the same text, so seeding resets the whole state of the generator.
  SetRandSeed(7);
  const AnsiString first = RandomLowercaseText(10, 10);
  SetRandSeed(7);
  EXPECT_EQ(RandomLowercaseText(10, 10), first);
}

TEST(NumberTexts, Parsing) {
  struct Case {
    AnsiString text;
    bool valid;
    double value;
  };
  const Case cases[] = {
      {"3.25", true, 3.25}, {"-0.5", true, -0.5},  {"+12", true, 12},    {"1e3", true, 1000},
      {".5", true, 0.5},    {"5.", true, 5},       {"1E-2", true, 0.01}, {"3,25", false, 0},
      {"", false, 0},       {"abc", false, 0},     {"1e", false, 0},     {"1.2.3", false, 0},
      {"-", false, 0},      {"1e999", false, 0},   {"0x10", false, 0},
  };
  // The decimal sign is a point whatever the locale. Digits may be missing on one side of it, but
  // an exponent needs digits. Hexadecimal texts and values too large for a double are refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double v = -1;
    EXPECT_EQ(TryInvariantStrToFloatA(c.text, v), c.valid);
    if (c.valid) {
      EXPECT_DOUBLE_EQ(v, c.value);
      EXPECT_DOUBLE_EQ(AnsiStrToFloat(c.text), c.value);
      // The texts are plain ASCII, so widening them byte by byte gives the same characters.
      EXPECT_DOUBLE_EQ(InvariantStrToFloat(String(c.text.begin(), c.text.end())), c.value);
    } else {
      EXPECT_THROW(AnsiStrToFloat(c.text), EConvertError);
      EXPECT_THROW(InvariantStrToFloatA(c.text), EConvertError);
    }
  }
  // The invariant form allows surrounding blanks, the strict 8-bit one does not.
  double v = 0;
  EXPECT_TRUE(TryInvariantStrToFloat(u" 2.5 ", v));
  EXPECT_EQ(v, 2.5);
  EXPECT_FALSE(TryInvariantStrToFloat(u"2,5", v));
  try {
    AnsiStrToFloat("1,5");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"1,5 is not a valid floating point number");
  }
  try {
    InvariantStrToFloat(u"x1");
    FAIL();
  } catch (const EConvertError& e) {
    // The message differs from the one AnsiStrToFloat gives for its texts, so the two conversions
    // cannot simply share their error path.
    EXPECT_EQ(e.Message(), u"Invalid double: \"x1\"");
  }
}

TEST(NumberTexts, Writing) {
  const std::pair<double, String> shortest[] = {
      {3.25, u"3.25"}, {2, u"2"},     {-0.5, u"-0.5"},       {0.1, u"0.1"},   {1.0 / 3, u"0.33333333333333"},
      {-2, u"-2"},     {1e20, u"100000000000000000000"},    {123456.789, u"123456.789"},
      {0.000001, u"0.000001"},
  };
  // This form writes no exponent for these values, so 1e20 appears with all its zeros. One third
  // stops after 14 decimals.
  for (const auto& [v, text] : shortest) EXPECT_EQ(FloatToShortestStr(v), text) << v;

  const std::pair<double, String> general[] = {
      {3.25, u"3.25"},   {0, u"0"},         {1e15, u"1E15"}, {123456789012345.0, u"123456789012345"},
      {1.5e-7, u"1.5E-7"}, {0.00001, u"0.00001"}, {-2.5, u"-2.5"}, {1.0 / 3, u"0.333333333333333"},
  };
  // Here up to 15 significant digits are written: 123456789012345 still appears in full, but 1e15
  // needs a sixteenth and switches to "1E15". On the small side 0.00001 stays plain while 1.5e-7
  // gets an exponent.
  for (const auto& [v, text] : general) EXPECT_EQ(FloatToInvariantStr(v), text) << v;

  EXPECT_EQ(FloatToAnsiDecimals(2, 3.14159), "3.14");
  // The tie goes to the even digit, so 2.5 gives "2". A negative number of decimals asks for the
  // shortest text instead.
  EXPECT_EQ(FloatToAnsiDecimals(0, 2.5), "2");
  EXPECT_EQ(FloatToAnsiDecimals(-1, 2.5), "2.5");
  char buf[32];
  // The limit leaves out the terminating zero, so 31 suits a buffer of 32. With a limit of 4 the
  // text is cut off and not rounded.
  FloatToAnsiBuffer(buf, 31, 1.5);
  EXPECT_STREQ(buf, "1.500000000000000");
  FloatToAnsiBuffer(buf, 4, 1.5);
  EXPECT_STREQ(buf, "1.50");
}

TEST(NumberTexts, FormatNumberText) {
  struct Case {
    int width;
    int decimals;
    char16_t thousands;
    char16_t decimalChar;
    char16_t fill;
    double value;
    String text;
  };
  const Case cases[] = {
      {0, 2, u'.', u',', u' ', 1234567.891, u"1.234.567,89"},
      {0, 0, u'.', u',', u' ', -123456, u"-123.456"},
      {0, 0, u' ', u',', u' ', 999, u"999"},
      {0, 0, u' ', u',', u' ', 1000, u"1 000"},
      {10, 1, 0, u',', u'*', 12.34, u"******12,3"},
      {0, 3, 0, u',', u' ', 2, u"2,000"},
      {0, 15, 0, u'.', u' ', 1.5, u"1.50000000000"},  // at most 11 decimals
      {200, 0, 0, u'.', u'0', 7, String(79, u'0') + u"7"},  // width at most 80
  };
  // Zero as the thousands character turns grouping off. The separators go between groups of three
  // only, so -123456 has none after the minus. Filling goes to the left: "12,3" has 4 characters
  // and receives six stars for width 10.
  for (const Case& c : cases) {
    String text;
    FormatNumberText(c.width, c.decimals, c.thousands, text, c.decimalChar, c.fill, c.value);
    EXPECT_EQ(text, c.text) << c.value;
  }
}

TEST(NumberTexts, IntegersAndRounding) {
  // The words are joined by stars and the sign is dropped.
  EXPECT_EQ(NumberToDigitWords(120), u"one*two*zero");
  EXPECT_EQ(NumberToDigitWords(-7), u"seven");
  EXPECT_EQ(NumberToDigitWords(0), u"zero");
  // The magnitude of this value does not fit into a signed 64-bit integer, so the digits cannot be
  // taken after a plain negation.
  EXPECT_EQ(NumberToDigitWords(INT64_MIN),
            u"nine*two*two*three*three*seven*two*zero*three*six*eight*five*four*seven*seven*five*eight*zero*eight");
  const std::pair<double, std::int32_t> rounds[] = {
      {2.5, 2}, {3.5, 4}, {-2.5, -2}, {0.49, 0}, {1e10, 2147483647}, {-1e10, -2147483647}, {-2147483648.0, -2147483647},
  };
  // Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Values out of range stop at the
  // limits, which are symmetric: -2147483648 itself becomes -2147483647.
  for (auto [v, r] : rounds) EXPECT_EQ(RoundToInt32(v), r) << v;
  EXPECT_THROW(RoundToInt32(std::nan("")), EInvalidOperation);
  // One hundredth of the total, but at least 1: 50 / 100 would be 0, which is useless as a step or
  // divisor.
  EXPECT_EQ(ProgressInterval(50), 1);
  EXPECT_EQ(ProgressInterval(12345), 123);
  std::int64_t i64 = 0;
  EXPECT_TRUE(TryTextToInt64(u"-9223372036854775808", i64));
  EXPECT_EQ(i64, INT64_MIN);
  EXPECT_FALSE(TryTextToInt64(u"9223372036854775808", i64));
  EXPECT_FALSE(TryTextToInt64(u"12a", i64));
  EXPECT_FALSE(TryTextToInt64(u"", i64));
  std::int32_t i32 = 0;
  const unsigned char s1[] = {3, '-', '4', '2'};
  EXPECT_TRUE(TryShortStrToInt(s1, i32));
  EXPECT_EQ(i32, -42);
  // One above the largest 32-bit value, so it must be refused and not wrap to a negative number.
  const unsigned char s2[] = {10, '2', '1', '4', '7', '4', '8', '3', '6', '4', '8'};
  EXPECT_FALSE(TryShortStrToInt(s2, i32));
}

TEST(Quoting, SqlLiterals) {
  const std::pair<String, String> cases[] = {
      {u"", u"''"},
      {u"abc", u"'abc'"},
      {u"It's", u"\"It's\""},
      {u"say \"hi\"", u"'say \"hi\"'"},
      {u"a'b\"c", u"\"a'b\"+'\"c'"},
      {u"a\"b'c", u"'a\"b'+\"'c\""},
      {u"'\"'", u"\"'\"+'\"'+\"'\""},
  };
  // Single quotes are the default, and double quotes are used if the text holds a single one. With
  // both kinds present the literal is split and joined by plus signs: a'b"c becomes "a'b" and
  // '"c', each piece in the quote it does not contain.
  for (const auto& [text, quoted] : cases) EXPECT_EQ(QuoteSqlLiteral(text), quoted) << utf8(text);
}

TEST(Quoting, HtmlAndUmlauts) {
  EXPECT_EQ(CharToHtmlEntity(u'&'), u"&amp;");
  EXPECT_EQ(CharToHtmlEntity(u'é'), u"&eacute;");
  EXPECT_EQ(CharToHtmlEntity(u'ß'), u"&szlig;");
  EXPECT_EQ(CharToHtmlEntity(u'ë'), u"&#235;");
  EXPECT_EQ(CharToHtmlEntity(u'ő'), u"ő");
  EXPECT_EQ(CharToHtmlEntity(u'\''), u"'");
  // The second argument lists characters to leave alone, so the markup survives while the
  // ampersand is still encoded.
  EXPECT_EQ(EncodeHtmlEntities(u"<a href=\"x\">Müller & ő</a>", u"<>\""),
            u"<a href=\"x\">M&uuml;ller &amp; ő</a>");
  // The hyphen is dropped along with the conversion. The literal is split because the hex escape
  // would otherwise take the following e as another digit.
  EXPECT_EQ(TransliterateUmlauts("M\xFCller-Stra\xDF" "e"), "MUEllerStraSSe");
  EXPECT_EQ(TransliterateUmlauts("\xC4\xE4\xD6\xF6\xDC"), "AEAEOEOEUE");
}

TEST(BufferCopies, WideBuffers) {
  char16_t buf[16];
  EXPECT_EQ(PWideLength(u"abc"), 3);
  EXPECT_EQ(PWideLength(nullptr), 0);
  // The copy functions return the start of the destination, so the result can be passed straight
  // on.
  EXPECT_EQ(String(PWideCopy(buf, u"kő")), u"kő");
  EXPECT_EQ(String(PWideCopyMax(buf, u"abcdef", 3)), u"abc");
  EXPECT_EQ(String(TextToPWide(buf, u"xyz")), u"xyz");
  EXPECT_EQ(String(TextToPWideMax(buf, u"xyz", 1)), u"x");
}

TEST(BufferCopies, EightBitBuffersGoThroughTheCodePage) {
  char a[8];
  // The filling makes the terminating zero visible: without it the third byte below would still be
  // a Z.
  std::memset(a, 'Z', sizeof a);
  PWideToAnsiBuffer(a, u"ABC", 2);
  EXPECT_EQ(std::string(a, 3), std::string("AB\0", 3));
  // A limit of zero still writes the terminator, and so does a null source, so the buffer is a
  // valid empty string either way.
  PWideToAnsiBuffer(a, u"ABC", 0);
  EXPECT_EQ(a[0], 0);
  PWideToAnsiBuffer(a, nullptr, 5);
  EXPECT_EQ(a[0], 0);
  TextToAnsiBuffer(a, u"őű€∑", 10);
  EXPECT_STREQ(a, "\xF5\xFB\x80?");  // never the low bytes "Qq¬\x11"
  EXPECT_STREQ(TextToPAnsi(a, u"Kő"), "K\xF5");

  unsigned char s[256];
  PWideToShortStr(s, u"Tőzsde", 3);
  EXPECT_EQ(shortStr(s), "T\xF5z");
  PWideToShortStr(s, nullptr, 3);
  EXPECT_EQ(s[0], 0);
  // One byte holds the length, so 255 characters are the most that fit, whatever limit is passed.
  TextToShortStr(s, String(300, u'a'), 300);
  EXPECT_EQ(s[0], 255);
}

TEST(BufferCopies, WordPrefixedStrings) {
  // Room for the two-byte length, 70000 code units, and one byte to shift the start to an odd
  // offset.
  std::vector<char> big(2 + 2 * 70000 + 1);
  void* wp = big.data() + 1;  // unaligned on purpose
  const String text(70000, u'x');
  // The length is a 16-bit word, so the text is cut to 65535 units. Storing 70000 modulo 65536
  // would claim only 4464.
  TextToWPWide(wp, text, 70000);
  EXPECT_EQ(WPWideLength(wp), 65535);
  EXPECT_EQ(WPWideToText(wp), String(65535, u'x'));
  TextToWPWide(wp, text, 1000000);
  EXPECT_EQ(WPWideLength(wp), 65535);
  TextToWPWide(wp, u"Kőrös", 3);
  EXPECT_EQ(WPWideToText(wp), u"Kőr");
  EXPECT_EQ(WPWideLength(nullptr), 0);
  EXPECT_EQ(WPWideToText(nullptr), u"");

  char16_t z[8];
  // The target is zero-terminated and receives the smaller of the limit and the stored length: 2
  // gives two characters, and 7 gives just the three that are there.
  EXPECT_EQ(String(WPWideToPWide(z, wp, 2)), u"Kő");
  EXPECT_EQ(String(WPWideToPWide(z, wp, 7)), u"Kőr");
  std::vector<char> other(16);
  CopyWPWide(other.data() + 1, wp);
  EXPECT_EQ(WPWideToText(other.data() + 1), u"Kőr");
  // The limit is also written as the new length, so the longer text copied here before does not
  // show through.
  CopyWPWideMax(other.data() + 1, wp, 1);
  EXPECT_EQ(WPWideToText(other.data() + 1), u"K");
  TextToWPWide(wp, u"", 5);
  EXPECT_EQ(WPWideToText(wp), u"");
}

}  // namespace
