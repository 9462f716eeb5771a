#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvCollationKeys.h"
#include "engine/storage/VuvCollationPlain.h"
#include "engine/storage/VuvCollationRanks.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>

#include <algorithm>
#include <vector>

#include "platform/rtl/CodePages.h"
#include "platform/rtl/SysUtils.h"

namespace {

constexpr std::uint32_t kHungarian = 0x040E;
constexpr std::uint32_t kGerman = 0x0407;

std::string utf8(const String& s) { return rtl::toUtf8(s); }

// The 8-bit twin reads code page 1252.
AnsiString ansi1252(const String& s) { return rtl::stringToAnsi(s, 1252); }

int compareW(const String& a, const String& b, TStrCmpOptions o, std::uint32_t locale = BuiltInLocaleId) {
  return CompareLocaleStrW(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), o, locale);
}

int compareA(const AnsiString& a, const AnsiString& b, TStrCmpOptions o, std::uint32_t locale = BuiltInLocaleId) {
  return CompareLocaleStrA(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), o, locale);
}

// A locale's comparison of two 8-bit texts as its collator gives it: both texts read in the
// locale's code page and compared by the UTF-16 twin, which always asks the collator.
int collatorCompareA(const std::string& a, const std::string& b, TStrCmpOptions o, std::uint32_t locale) {
  const unsigned cp = AnsiCodePageOfLocale(locale);
  std::u16string wa(a.size(), u'\0'), wb(b.size(), u'\0');
  rtl::ansiToWideBuffer(a.data(), a.size(), wa.data(), wa.size(), cp);
  rtl::ansiToWideBuffer(b.data(), b.size(), wb.data(), wb.size(), cp);
  return CompareLocaleStrW(wa.data(), static_cast<int>(wa.size()), wb.data(), static_cast<int>(wb.size()), o, locale);
}

struct CollateCase {
  String s1;
  String s2;
  TStrCmpOptions options;
  int expected;
};

constexpr TStrCmpOptions kNone = 0;
constexpr TStrCmpOptions kCase = scoCaseSensitive;
constexpr TStrCmpOptions kLig = scoLigatureSensitive;
constexpr TStrCmpOptions kAccent = scoAccentSensitive;

// Every case runs through both twins, in both orders (the result must flip).
const CollateCase kBuiltIn[] = {
    {u"Muller", u"Müller", kNone, 0},
    {u"Muller", u"Müller", kAccent, -1},
    {u"Muller", u"Müller", kCase | kLig, 0},
    {u"Strasse", u"Straße", kNone, 0},
    {u"Straße", u"Strase", kLig, 0},
    {u"Straße", u"Strase", kLig | kAccent, 1},
    {u"Straße", u"Strasse", kAccent, 0},  // without ligature sensitivity ß is no accent
    {u"Straß", u"Stras", kNone, 1},
    {u"a^b", u"a b", kNone, 0},
    {u"ab\x7F", u"abz", kNone, 1},
    {u"ab\x7F", u"ab\u00FF", kNone, 1},
    {u"ab\x7F", u"ab~", kCase, 1},
    {u"ab", u"abc", kNone, -1},
    {u"é", u"É", kNone, 0},
    {u"é", u"É", kCase, 1},
    {u"ž", u"Ž", kNone, 1},
    {u"abc", u"ABC", kNone, 0},
    {u"abc", u"ABC", kCase, 1},
    {u"ABC", u"abd", kNone, -1},
    {u"Mäller", u"Müller", kAccent, -1},
    {u"résumé", u"resume", kAccent, 1},
    {u"resumé", u"résume", kAccent, -1},  // the first accent decides
    {u"é", u"è", kAccent, 0},             // accents at the same place cancel
    {u"éa", u"èá", kAccent, -1},          // and a later accent decides
    {u"Æ", u"A", kNone, 0},
    {u"ÿ", u"Y", kNone, 0},
    // Long equal starts (read a word at a time) with sharp s and accents inside them.
    {u"Großglockner Hochalpenstraße", u"Grossglockner Hochalpenstrasse", kNone, 0},
    {u"Großglockner Hochalpenstraße", u"Grossglockner Hochalpenstrasse", kLig | kAccent, -1},
    {u"Hochalpenstraße Großglockner", u"Hochalpenstraße Großglocknes", kNone, -1},
    {u"Árvíztűrő tükörfúrógépé", u"Árvíztűrő tükörfúrógépe", kAccent, 1},
    {u"Árvíztűrő tükörfúrógépé", u"Árvíztűrő tükörfúrógépe", kNone, 0},
    {u"Árvíztűrő tükörfúrógépé", u"árvíztűrő tükörfúrógépe", kAccent, 1},
    {u"", u"", kAccent, 0},
    {u"", u"a", kNone, -1},
};

TEST(BuiltInCollation, EdgeCasesInBothTwins) {
  for (const CollateCase& c : kBuiltIn) {
    SCOPED_TRACE(utf8(c.s1) + " vs " + utf8(c.s2) + " options " + std::to_string(c.options));
    const AnsiString a1 = ansi1252(c.s1), a2 = ansi1252(c.s2);
    EXPECT_EQ(CollateCompareW(c.s1.data(), static_cast<int>(c.s1.size()), c.s2.data(), static_cast<int>(c.s2.size()),
                              c.options),
              c.expected);
    EXPECT_EQ(CollateCompareA(a1.data(), static_cast<int>(a1.size()), a2.data(), static_cast<int>(a2.size()),
                              c.options),
              c.expected);
    EXPECT_EQ(compareW(c.s2, c.s1, c.options), -c.expected);
    EXPECT_EQ(compareA(a2, a1, c.options), -c.expected);
  }
}

// The collation step by step as its definition reads, without the shortcuts of the
// engine's single pass; random strings must compare alike under both.
int referenceCollate(const String& s1, const String& s2, TStrCmpOptions o) {
  const int none = 1 << 30;
  int p1 = 0, p2 = 0, a1 = none, a2 = none;
  bool h1 = false, h2 = false;
  unsigned c1 = 0, c2 = 0;
  auto map = [o](char16_t ch, int pos, int& accent, bool& held, bool& advance) {
    unsigned c = ch;
    advance = true;
    if (c == 94) {
      c = 32;
    } else if (c == 223 && !(o & scoLigatureSensitive)) {
      c = 115;
      held = !held;
      advance = !held;
    } else if (c == 127) {
      c = 65535;
    } else if (c >= 128 && c <= 255) {
      // The base-letter table: first, last, compared as.
      const int table[][3] = {{138, 138, 83}, {154, 154, 115}, {140, 140, 79},  {156, 156, 111}, {159, 159, 89},
                              {192, 198, 65}, {199, 199, 67},  {200, 203, 69},  {204, 207, 73},  {208, 208, 68},
                              {209, 209, 78}, {210, 214, 79},  {216, 216, 79},  {217, 220, 85},  {221, 221, 89},
                              {223, 223, 115}, {224, 230, 97}, {231, 231, 99},  {232, 235, 101}, {236, 239, 105},
                              {240, 240, 100}, {241, 241, 110}, {242, 246, 111}, {248, 248, 111}, {249, 252, 117},
                              {253, 253, 121}, {255, 255, 121}};
      for (const auto& row : table) {
        if (static_cast<int>(c) >= row[0] && static_cast<int>(c) <= row[1]) {
          c = static_cast<unsigned>(row[2]);
          break;
        }
      }
      if ((o & scoAccentSensitive) && accent == none) accent = pos;
    }
    if (!(o & scoCaseSensitive) && c >= 97 && c <= 122) c -= 32;
    return c;
  };
  const int n1 = static_cast<int>(s1.size()), n2 = static_cast<int>(s2.size());
  while (p1 < n1 && p2 < n2) {
    bool adv1, adv2;
    c1 = map(s1[p1], p1, a1, h1, adv1);
    c2 = map(s2[p2], p2, a2, h2, adv2);
    if (a1 == a2) a1 = a2 = none;
    if (c1 != c2) return c1 < c2 ? -1 : 1;
    if (adv1) ++p1;
    if (adv2) ++p2;
  }
  if (p1 < n1) return 1;
  if (p2 < n2) return -1;
  if (a1 < a2) return 1;
  if (a2 < a1) return -1;
  return 0;
}

// Random characters of the random-string tests, drawn from groups of characters that compare
// alike: each draw picks a group, then one of its characters, from a seeded sequence of its own.
class GroupedChars {
 public:
  template <std::size_t N>
  GroupedChars(const String (&Groups)[N], unsigned Seed) : groups_(Groups), count_(N), seed_(Seed) {}
  unsigned next(unsigned N) {
    seed_ = seed_ * 1103515245u + 12345u;
    return (seed_ >> 16) % N;
  }
  char16_t anyChar() {
    const String& g = groups_[next(static_cast<unsigned>(count_))];
    return g[next(static_cast<unsigned>(g.size()))];
  }

 private:
  const String* groups_;
  std::size_t count_;
  unsigned seed_;
};

TEST(BuiltInCollation, AgreesWithTheStepByStepDefinitionOnRandomStrings) {
  // Latin-1 characters only, so that both twins see the same characters; each group
  // holds characters that compare alike under some options, so that most pairs differ
  // only by case, accents, sharp s or blanks and the comparison runs to the end.
  const String groups[] = {u"aAàÁ", u"eEéÉè", u"uUüÜ", u"yYÿ", u"oOØøö", u"sSß", u" ^", u"zZ", u"\x7F÷"};
  GroupedChars draw(groups, 2024);
  auto next = [&draw](unsigned n) { return draw.next(n); };
  auto anyChar = [&draw]() { return draw.anyChar(); };
  for (int round = 0; round < 20000; ++round) {
    String s1;
    const unsigned len = next(20);
    for (unsigned i = 0; i < len; ++i) s1 += anyChar();
    // The second string is the first with some characters changed within their group (or
    // to any character), cut or extended.
    String s2 = s1;
    for (char16_t& c : s2) {
      const unsigned r = next(16);
      if (r == 0) {
        c = anyChar();
      } else if (r < 5) {
        for (const String& g : groups) {
          if (g.find(c) != String::npos) c = g[next(static_cast<unsigned>(g.size()))];
        }
      }
    }
    if (next(4) == 0) s2.resize(next(static_cast<unsigned>(s2.size()) + 1));
    const unsigned extra = next(3);
    for (unsigned i = 0; i < extra; ++i) s2 += anyChar();
    const TStrCmpOptions o = static_cast<TStrCmpOptions>(next(8));
    const int expected = referenceCollate(s1, s2, o);
    const AnsiString a1 = ansi1252(s1), a2 = ansi1252(s2);
    ASSERT_EQ(CollateCompareW(s1.data(), static_cast<int>(s1.size()), s2.data(), static_cast<int>(s2.size()), o),
              expected)
        << utf8(s1) << " vs " << utf8(s2) << " options " << int(o);
    ASSERT_EQ(CollateCompareA(a1.data(), static_cast<int>(a1.size()), a2.data(), static_cast<int>(a2.size()), o),
              expected)
        << utf8(s1) << " vs " << utf8(s2) << " options " << int(o);
  }
}

// Names the comparison without options finds equal hash alike: random names of characters
// that compare alike (case, accents, a sharp s against "ss", the highest character against
// one beyond Latin-1 that reads as the same value) and of others, each against variants of
// itself. Each pair found equal must hash alike; the pairs that differ must include some.
TEST(BuiltInCollation, NamesFoundEqualHashAlike) {
  const String groups[] = {u"aA\u00E0\u00C1", u"eE\u00E9\u00C9\u00E8", u"sS", u"\u00DF", u" ^", u"\x7F\uFFFF",
                           u"zZ", u"\u0151\u0150", u".!/"};
  GroupedChars draw(groups, 77);
  auto next = [&draw](unsigned n) { return draw.next(n); };
  auto anyChar = [&draw]() { return draw.anyChar(); };
  int equal = 0, different = 0;
  for (int round = 0; round < 20000; ++round) {
    String s1;
    const unsigned len = next(12);
    for (unsigned i = 0; i < len; ++i) s1 += anyChar();
    String s2;
    for (const char16_t c : s1) {
      const unsigned r = next(8);
      if (c == u'\u00DF' && r < 4) {
        s2 += r < 2 ? u"ss" : u"SS";
      } else if ((c == u's' || c == u'S') && r < 2) {
        s2 += u'\u00DF';  // a lone "s" becomes a sharp s: the names then differ unless two meet
      } else if (r < 5) {
        char16_t d = c;
        for (const String& g : groups)
          if (g.find(c) != String::npos) d = g[next(static_cast<unsigned>(g.size()))];
        s2 += d;
      } else if (r == 5 && next(4) == 0) {
        s2 += anyChar();
      } else {
        s2 += c;
      }
    }
    if (CollateCompareNames(s1, s2) == 0) {
      ++equal;
      ASSERT_EQ(CollateNameHash(s1), CollateNameHash(s2)) << utf8(s1) << " vs " << utf8(s2);
    } else {
      ++different;
    }
  }
  EXPECT_GT(equal, 1000);
  EXPECT_GT(different, 1000);
}

// The first differing byte decides as the whole reading wherever it decides at all: every pair
// of byte values at that place, behind equal starts that leave state behind in the reading
// (accents, a sharp s, "^") and before various endings, also one text ending there, under
// option sets of case, accents and ligatures. The pairs it may not decide (case, "^" against a
// blank, high characters) are left to the whole reading.
TEST(BuiltInCollation, FirstDifferingPlainCharacterDecidesAsTheWholeReading) {
  const std::string starts[] = {"", "Nev ", "K10", "\xE9" "a", "s\xDF", "a^", "\xC1"};
  const std::string endings[] = {"", "x", "\xDF", "\xC9", "A"};
  int decided = 0, undecided = 0;
  for (const int option : {0, 1, 7}) {
    const auto o = static_cast<TStrCmpOptions>(option);
    for (std::size_t k = 0; k < std::size(starts); ++k) {
      const std::string& start = starts[k];
      const std::string& ending1 = endings[(k + o) % std::size(endings)];
      const std::string& ending2 = endings[(k + 1) % std::size(endings)];
      for (int a = 0; a < 256; ++a) {
        const std::string s1 = start + std::string(1, static_cast<char>(a)) + ending1;
        for (int b = -1; b < 256; ++b) {
          // b = -1: the second text ends where the first one's byte a stands.
          const std::string s2 = b < 0 ? start : start + std::string(1, static_cast<char>(b)) + ending2;
          for (int swap = 0; swap < 2; ++swap) {
            const std::string& x = swap ? s2 : s1;
            const std::string& y = swap ? s1 : s2;
            const int n1 = static_cast<int>(x.size()), n2 = static_cast<int>(y.size());
            const int quick = CollateQuickA(x.data(), n1, y.data(), n2, o);
            if (quick == kCollateUndecided) {
              ++undecided;
              continue;
            }
            ++decided;
            ASSERT_EQ(quick, CollateCompareA(x.data(), n1, y.data(), n2, o))
                << "bytes " << a << ", " << b << " behind start " << k << ", options " << option;
          }
        }
      }
    }
  }
  EXPECT_GT(decided, 500000);
  EXPECT_GT(undecided, 500000);
  // Texts of the same bytes are equal; "a" and "A" are left to the whole reading unless case counts.
  EXPECT_EQ(CollateQuickA("Nev 1", 5, "Nev 1", 5, 0), 0);
  EXPECT_EQ(CollateQuickA("a", 1, "A", 1, 0), kCollateUndecided);
  EXPECT_EQ(CollateQuickA("a", 1, "A", 1, scoCaseSensitive), 1);
}

// The byte prefix that index builds sort by agrees with the comparison: where two prefixes
// differ, the texts compare as the prefixes; a text ending in a zero character has none.
TEST(BuiltInCollation, SortPrefixesOrderAsTheTextsWhereTheyDiffer) {
  // Every byte value, with the characters that map in unusual ways (127 highest, sharp s as
  // two letters, accents, "^" as a blank, zero inside a text) picked more often.
  const unsigned char special[] = {0, 1, 'a', 'A', 's', 'S', 223, 127, 255, 254, 224, 192, '^', ' ', 'z', 'Z'};
  std::mt19937 rng(41);
  auto anyByte = [&]() -> char {
    return static_cast<char>(rng() % 2 ? special[rng() % std::size(special)] : rng() % 256);
  };
  int differing = 0, equal = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string s1;
    for (unsigned n = rng() % 24; n > 0; --n) s1 += anyByte();
    std::string s2 = s1;
    for (char& c : s2)
      if (rng() % 6 == 0) c = anyByte();
    if (rng() % 4 == 0) s2.resize(rng() % (s2.size() + 1));
    for (unsigned n = rng() % 3; n > 0; --n) s2 += anyByte();
    const TStrCmpOptions o = static_cast<TStrCmpOptions>(rng() % 8);
    const int bytes = 1 + static_cast<int>(rng() % 16);
    std::uint8_t p1[16], p2[16];
    const bool has1 = CollateSortPrefixA(s1.data(), static_cast<int>(s1.size()), o, p1, bytes);
    const bool has2 = CollateSortPrefixA(s2.data(), static_cast<int>(s2.size()), o, p2, bytes);
    ASSERT_EQ(has1, s1.empty() || s1.back() != 0);
    ASSERT_EQ(has2, s2.empty() || s2.back() != 0);
    if (!has1 || !has2) continue;
    const int p = std::memcmp(p1, p2, static_cast<std::size_t>(bytes));
    const int c = CollateCompareA(s1.data(), static_cast<int>(s1.size()), s2.data(), static_cast<int>(s2.size()), o);
    if (p == 0) {
      ++equal;
      continue;
    }
    ++differing;
    ASSERT_EQ(p < 0 ? -1 : 1, c) << "options " << int(o) << " bytes " << bytes;
  }
  // Both outcomes occur often enough to have been tried.
  EXPECT_GT(differing, 5000);
  EXPECT_GT(equal, 1000);
  // Sharp s spells "ss" unless ligatures count; case counts only when asked.
  std::uint8_t a[4], b[4];
  ASSERT_TRUE(CollateSortPrefixA("\xDF", 1, 0, a, 4));
  ASSERT_TRUE(CollateSortPrefixA("SS", 2, 0, b, 4));
  EXPECT_EQ(std::memcmp(a, b, 4), 0);
  ASSERT_TRUE(CollateSortPrefixA("\xDF", 1, scoLigatureSensitive, a, 4));
  EXPECT_NE(std::memcmp(a, b, 4), 0);
  ASSERT_TRUE(CollateSortPrefixA("ss", 2, scoCaseSensitive, a, 4));
  ASSERT_TRUE(CollateSortPrefixA("SS", 2, scoCaseSensitive, b, 4));
  EXPECT_GT(std::memcmp(a, b, 4), 0);
}

// A locale's sort prefix (the start of its collation's sort key) agrees with the locale's
// comparison wherever two prefixes differ, through contractions ("cs", "dzs", "ly"), accents,
// case, digits and the characters of the locale's code page; an index build sorts by it.
TEST(LocaleCollation, SortPrefixesOrderAsTheTextsWhereTheyDiffer) {
  const char* const pieces[] = {"a", "A", "\xE1", "\xC1", "b", "c", "cs", "Cs", "ccs", "d", "dz", "dzs", "e", "\xE9",
                                "g", "gy", "l", "ly", "n", "ny", "o", "\xF6", "\xF5", "\xD6", "\xD5", "s", "sz", "t",
                                "ty", "u", "\xFC", "\xFB", "\xDB", "z", "zs", "Z", "0", "1", "9", " ", "-", "\x8A"};
  const std::uint32_t locales[] = {0x040E, 0x0407, 0x0409};
  std::mt19937 rng(58);
  auto piece = [&]() { return std::string(pieces[rng() % std::size(pieces)]); };
  int differing = 0, equal = 0;
  for (int round = 0; round < 6000; ++round) {
    std::string s1;
    for (unsigned n = rng() % 10; n > 0; --n) s1 += piece();
    std::string s2 = s1;
    if (!s2.empty() && rng() % 2) s2.resize(rng() % s2.size());
    for (unsigned n = rng() % 3; n > 0; --n) s2 += piece();
    if (rng() % 5 == 0 && !s2.empty()) s2[rng() % s2.size()] = piece()[0];
    const std::uint32_t locale = locales[rng() % std::size(locales)];
    const TStrCmpOptions o = static_cast<TStrCmpOptions>(rng() % 8);
    const int bytes = 1 + static_cast<int>(rng() % 16);
    std::uint8_t p1[16], p2[16];
    ASSERT_TRUE(LocaleSortPrefixA(s1.data(), static_cast<int>(s1.size()), o, locale, p1, bytes));
    ASSERT_TRUE(LocaleSortPrefixA(s2.data(), static_cast<int>(s2.size()), o, locale, p2, bytes));
    const int p = std::memcmp(p1, p2, static_cast<std::size_t>(bytes));
    const int c = collatorCompareA(s1, s2, o, locale);
    if (p == 0) {
      ++equal;
      continue;
    }
    ++differing;
    ASSERT_EQ(p < 0 ? -1 : 1, c) << "\"" << s1 << "\" \"" << s2 << "\" locale " << locale << " options " << int(o)
                                 << " bytes " << bytes;
  }
  EXPECT_GT(differing, 2000);
  EXPECT_GT(equal, 300);
  // A text ending in a zero character (a prefix key) has no prefix; the built-in collation
  // answers through its own prefix.
  std::uint8_t a[8], b[8];
  EXPECT_FALSE(LocaleSortPrefixA("ab\0", 3, 0, 0x040E, a, 8));
  ASSERT_TRUE(LocaleSortPrefixA("ab", 2, 0, BuiltInLocaleId, a, 8));
  ASSERT_TRUE(CollateSortPrefixA("ab", 2, 0, b, 8));
  EXPECT_EQ(std::memcmp(a, b, 8), 0);
  // Hungarian orders "cs" after every "c" word and "\xF6" (o-umlaut) after "o".
  ASSERT_TRUE(LocaleSortPrefixA("csak", 4, 0, 0x040E, a, 8));
  ASSERT_TRUE(LocaleSortPrefixA("cz", 2, 0, 0x040E, b, 8));
  EXPECT_GT(std::memcmp(a, b, 8), 0);
  ASSERT_TRUE(LocaleSortPrefixA("\xF6r", 2, 0, 0x040E, a, 8));
  ASSERT_TRUE(LocaleSortPrefixA("oz", 2, 0, 0x040E, b, 8));
  EXPECT_GT(std::memcmp(a, b, 8), 0);
}

// The dense prefix (a byte for each weight) agrees with each locale's comparison: where two
// prefixes differ the texts compare as the prefixes, and texts the collation finds equal have
// equal prefixes. The texts mix contractions and their doubled forms in every case, accents
// (the Hungarian double acute among them), characters that decompose into a contraction's
// letter and a mark (s with acute after "c"), digits, punctuation and any byte of the code page.
TEST(LocaleCollation, RankPrefixesOrderAsTheTextsAndEqualTextsShareThem) {
  const char* const pieces[] = {
      "a",   "A",   "\xE1", "\xC1", "b",   "c",   "cs",  "Cs",  "CS",  "cS",  "ccs", "Ccs", "d",   "dz",  "dzs", "DZS",
      "ddz", "ddzs", "e",  "\xE9", "g",   "gy",  "Gy",  "ggy", "l",   "ly",  "LY",  "lly", "n",   "ny",  "nny", "o",
      "\xF6", "\xF5", "\xD6", "\xD5", "s",  "sz",  "SZ",  "ssz", "t",   "ty",  "tty", "u",   "\xFC", "\xFB", "\xDB", "z",
      "zs",  "zzs", "Z",   "y",   "h",   "ch",  "CH",  "r",   "\x9C", "\xE6", "\xE8", "\x8A", "\xDF", "0",   "1",   "9",
      " ",   "-",   ".",   "'",   "x"};
  const std::uint32_t locales[] = {0x040E, 0x040E, 0x0407, 0x0405, 0x0415, 0x0409};
  std::mt19937 rng(1250);
  auto piece = [&]() {
    return rng() % 12 == 0 ? std::string(1, static_cast<char>(1 + rng() % 255)) : std::string(pieces[rng() % std::size(pieces)]);
  };
  int texts = 0, prefixed = 0, differing = 0, equalTexts = 0;
  for (int round = 0; round < 12000; ++round) {
    std::string s1;
    for (unsigned n = rng() % 12; n > 0; --n) s1 += piece();
    std::string s2 = s1;
    if (!s2.empty() && rng() % 2) s2.resize(rng() % s2.size());
    for (unsigned n = rng() % 3; n > 0; --n) s2 += piece();
    if (rng() % 4 == 0 && !s2.empty()) s2[rng() % s2.size()] = piece()[0];
    const std::uint32_t locale = locales[rng() % std::size(locales)];
    const TStrCmpOptions o = static_cast<TStrCmpOptions>(rng() % 8);
    const int bytes = 1 + static_cast<int>(rng() % 16);
    std::uint8_t p1[16], p2[16];
    const bool has1 = LocaleRankPrefixA(s1.data(), static_cast<int>(s1.size()), o, locale, p1, bytes);
    const bool has2 = LocaleRankPrefixA(s2.data(), static_cast<int>(s2.size()), o, locale, p2, bytes);
    texts += 2;
    prefixed += (has1 ? 1 : 0) + (has2 ? 1 : 0);
    if (!has1 || !has2) continue;
    const int p = std::memcmp(p1, p2, static_cast<std::size_t>(bytes));
    const int c = collatorCompareA(s1, s2, o, locale);
    const auto said = [&] {
      return "\"" + s1 + "\" \"" + s2 + "\" locale " + std::to_string(locale) + " options " + std::to_string(o) +
             " bytes " + std::to_string(bytes);
    };
    if (c == 0) {
      ++equalTexts;
      ASSERT_EQ(p, 0) << said();
    }
    if (p != 0) {
      ++differing;
      ASSERT_EQ(p < 0 ? -1 : 1, c) << said();
    }
  }
  // Nearly every text has a prefix (a few are cut otherwise than their bytes show, or end in
  // a zero byte); both outcomes of the comparison were tried often.
  EXPECT_GT(prefixed, texts * 9 / 10);
  EXPECT_GT(differing, 6000);
  EXPECT_GT(equalTexts, 300);
  // A contraction's letter before a character that decomposes into the contraction's next
  // letter and a mark ("c" and s with acute) is cut by the collation as the contraction: such
  // texts agree too, with each other and with their neighbours.
  const char* const meeting[] = {"c\x9C", "c\x9C" "a", "cs", "csa", "cu", "cz", "c", "d", "cs\x9C", "\x9C", "s", "sz", "t"};
  for (const char* x : meeting) {
    for (const char* y : meeting) {
      for (const TStrCmpOptions o : {TStrCmpOptions(0), TStrCmpOptions(scoAccentSensitive)}) {
        std::uint8_t px[16], py[16];
        const int nx = static_cast<int>(std::strlen(x)), ny = static_cast<int>(std::strlen(y));
        if (!LocaleRankPrefixA(x, nx, o, 0x040E, px, 16) || !LocaleRankPrefixA(y, ny, o, 0x040E, py, 16)) continue;
        const int p = std::memcmp(px, py, 16);
        const int c = collatorCompareA(x, y, o, 0x040E);
        ASSERT_EQ(p < 0 ? -1 : p > 0 ? 1 : 0, c) << "\"" << x << "\" \"" << y << "\" options " << int(o);
      }
    }
  }
  // A byte a weight: sixteen bytes tell apart Hungarian texts that differ in their thirteenth
  // letter, accents counting after the letters ("\xE9" is e with acute).
  std::uint8_t a[16], b[16];
  const TStrCmpOptions accents = scoAccentSensitive;
  ASSERT_TRUE(LocaleRankPrefixA("TARGYALASOKHOZ", 14, 0, 0x040E, a, 16));
  ASSERT_TRUE(LocaleRankPrefixA("TARGYALASOKHOA", 14, 0, 0x040E, b, 16));
  EXPECT_GT(std::memcmp(a, b, 16), 0);
  ASSERT_TRUE(LocaleRankPrefixA("ke", 2, accents, 0x040E, a, 16));
  ASSERT_TRUE(LocaleRankPrefixA("k\xE9", 2, accents, 0x040E, b, 16));
  EXPECT_LT(std::memcmp(a, b, 16), 0);
  ASSERT_TRUE(LocaleRankPrefixA("k\xE9", 2, 0, 0x040E, a, 16));
  ASSERT_TRUE(LocaleRankPrefixA("ke", 2, 0, 0x040E, b, 16));
  EXPECT_EQ(std::memcmp(a, b, 16), 0);
  EXPECT_FALSE(LocaleRankPrefixA("ab\0", 3, 0, 0x040E, a, 8));
}

// The 8-bit comparison of a locale answers as the collator does for every kind of pair: texts
// of contractions, doubled contractions, accents and case in any mix, any byte of the code page
// (some have no ranks), the same text twice, texts equal but for case or accents, texts that
// end in a zero character, and long texts that differ only after more weights than the
// comparison's ranks keep (in a letter, an accent or the case), and every character right after
// a contraction's first letter.
TEST(LocaleCollation, EightBitComparisonAnswersAsTheCollator) {
  const char* const pieces[] = {
      "a",    "A",    "\xE1", "\xC1", "b",   "c",    "cs",  "Cs",  "CS",  "ccs", "d",   "dz",  "dzs", "DZS", "ddzs",
      "e",    "\xE9", "g",    "gy",   "GY",  "ggy",  "l",   "ly",  "lly", "n",   "ny",  "nny", "o",   "\xF6", "\xF5",
      "\xD6", "\xD5", "s",    "sz",   "ssz", "t",    "ty",  "tty", "u",   "\xFC", "\xFB", "\xDB", "z",   "zs",  "zzs",
      "y",    "ch",   "\x9C", "\xE6", "\xDF", "0",    "1",   "9",   "/",   " ",   "-",   ".",   "'"};
  const std::uint32_t locales[] = {0x040E, 0x040E, 0x040E, 0x0407, 0x0405, 0x0415, 0x0409};
  std::mt19937 rng(5851);
  auto piece = [&]() {
    return rng() % 16 == 0 ? std::string(1, static_cast<char>(1 + rng() % 255)) : std::string(pieces[rng() % std::size(pieces)]);
  };
  // Case or an accent changed at one place: a text the collation may find equal to the first.
  auto restyle = [&](std::string t) {
    if (t.empty()) return t;
    const std::size_t at = rng() % t.size();
    const char swaps[][2] = {{'a', '\xE1'}, {'e', '\xE9'}, {'o', '\xF6'}, {'\xF6', '\xF5'}, {'u', '\xFC'}, {'s', 'S'}, {'c', 'C'}, {'z', 'Z'}};
    for (const auto& sw : swaps) {
      if (t[at] == sw[0]) { t[at] = sw[1]; return t; }
      if (t[at] == sw[1]) { t[at] = sw[0]; return t; }
    }
    t[at] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[at])));
    return t;
  };
  int less = 0, equalBytesDiffer = 0, greater = 0;
  for (int round = 0; round < 20000; ++round) {
    const bool longText = round % 5 == 0;
    std::string s1;
    for (unsigned n = longText ? 60 + rng() % 40 : rng() % 10; n > 0; --n) s1 += piece();
    std::string s2;
    switch (rng() % 4) {
      case 0: s2 = s1; break;
      case 1: s2 = restyle(s1); break;
      case 2:
        s2 = s1;
        if (!s2.empty()) s2.resize(longText ? s2.size() - 1 - rng() % std::min<std::size_t>(s2.size(), 4) : rng() % s2.size());
        for (unsigned n = rng() % 3; n > 0; --n) s2 += piece();
        break;
      default:
        for (unsigned n = rng() % 10; n > 0; --n) s2 += piece();
        break;
    }
    if (rng() % 40 == 0) s1 += '\0';
    if (rng() % 40 == 0) s2 += '\0';
    const std::uint32_t locale = locales[rng() % std::size(locales)];
    const TStrCmpOptions o = static_cast<TStrCmpOptions>(rng() % 8);
    const int want = collatorCompareA(s1, s2, o, locale);
    const int got = CompareLocaleStrA(s1.data(), static_cast<int>(s1.size()), s2.data(), static_cast<int>(s2.size()), o,
                                      locale);
    ASSERT_EQ(want, got) << "\"" << s1 << "\" \"" << s2 << "\" locale " << locale << " options " << int(o);
    if (want < 0) ++less;
    if (want > 0) ++greater;
    if (want == 0 && s1 != s2) ++equalBytesDiffer;
  }
  EXPECT_GT(less, 3000);
  EXPECT_GT(greater, 3000);
  EXPECT_GT(equalBytesDiffer, 500);
  // Hungarian texts of more weights than the ranks keep, differing only at their end: in a
  // letter, in an accent (counted or not) and in the case.
  const std::string head(80, 'k');
  const struct {
    std::string a, b;
    TStrCmpOptions o;
  } late[] = {{head + "a", head + "b", 0},
              {head + "cs", head + "cz", 0},
              {head + "e", head + "\xE9", scoAccentSensitive},
              {head + "e", head + "\xE9", 0},
              {head + "e", head + "E", 0},
              {head + "e", head + "E", scoCaseSensitive}};
  for (const auto& c : late) {
    for (const bool swapped : {false, true}) {
      const std::string& x = swapped ? c.b : c.a;
      const std::string& y = swapped ? c.a : c.b;
      EXPECT_EQ(collatorCompareA(x, y, c.o, kHungarian),
                CompareLocaleStrA(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), c.o, kHungarian))
          << x.substr(80) << " " << y.substr(80) << " options " << int(c.o);
    }
  }
  // Every character after the first letter of a contraction, compared with texts that part
  // from it right there: a character that decomposes into the contraction's next letter and a
  // mark, or a lone mark, makes the collation cut the text otherwise than its bytes show.
  const char* const starts[] = {"c", "d", "dz", "g", "l", "n", "s", "t", "z", "ab"};
  const char* const others[] = {"z", "s", "y", "a", "\xE1"};
  for (const std::uint32_t locale : {kHungarian, std::uint32_t(0x0405), std::uint32_t(0x0415)})
  for (const char* h : starts) {
    for (int z = 1; z < 256; ++z) {
      const std::string x = std::string(h) + static_cast<char>(z);
      for (const char* other : others) {
        for (const std::string& y : {std::string(h) + other, std::string(h) + other + "b"}) {
          for (const TStrCmpOptions o : {TStrCmpOptions(0), TStrCmpOptions(scoAccentSensitive)}) {
            ASSERT_EQ(collatorCompareA(x, y, o, locale),
                      CompareLocaleStrA(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), o,
                                        locale))
                << x << " " << y << " options " << int(o);
            ASSERT_EQ(collatorCompareA(x + "a", y, o, locale),
                      CompareLocaleStrA((x + "a").data(), static_cast<int>(x.size() + 1), y.data(),
                                        static_cast<int>(y.size()), o, locale))
                << x << "a " << y << " options " << int(o);
          }
        }
      }
    }
  }
  EXPECT_LT(compareA(head + "a", head + "b", 0, kHungarian), 0);
  EXPECT_LT(compareA(head + "e", head + "\xE9", scoAccentSensitive, kHungarian), 0);
}

// A text the collation equates only with itself: for every set of options, random texts over
// digits, punctuation, blanks, "^", letters, "s", high characters and zero, and for each one
// that is said to equal only itself, mutations of it (each of the 256 characters in each
// place, insertions, deletions, a terminating zero, a sharp s for "ss"): the collation finds
// them equal exactly when their bytes are.
TEST(BuiltInCollation, ATextThatEqualsOnlyItselfComparesEqualExactlyWhenItsBytesAre) {
  struct Case {
    const char* text;
    TStrCmpOptions options;
    bool expected;
  };
  const Case cases[] = {
      {"2024.05.06", kNone, true},  {"2024.05.06", kCase | kLig | kAccent, true},
      {"12:30-4,5/6", kNone, true}, {"", kNone, true},
      {"I-3", kNone, false},        {"I-3", kCase, false},  // I with accents (204 to 207) reads as I
      {"B-1", kNone, false},        {"B-1", kCase, true},
      {"ss", kCase | kLig, false},  {"1 2", kNone, false},  // "^" equals a blank
      {"a^b", kCase, false},        {"\x7F", kNone, true},
      {"\xE9", kCase | kAccent, false}, {"x\0", kNone, false},
  };
  for (const Case& c : cases) {
    const int n = c.text[0] == 'x' && c.text[1] == 0 ? 2 : static_cast<int>(std::strlen(c.text));
    EXPECT_EQ(CollateEqualsOnlyItselfA(c.text, n, c.options), c.expected) << c.text << " " << int(c.options);
  }

  std::mt19937 rng(20261214);
  const std::string alphabet = std::string("0123456789.-:/ ^,;+*()sSaAbBiIxX\x7F\xDF\xE9\xC9\xCD\x8A") + std::string(1, '\0');
  auto pick = [&](const std::string& From) { return From[rng() % From.size()]; };
  int saidOnlyItself = 0, equalOthers = 0, mutations = 0;
  for (int round = 0; round < 400; ++round) {
    const TStrCmpOptions o = static_cast<TStrCmpOptions>(rng() % 8);
    std::string text;
    const int length = static_cast<int>(rng() % 7);
    // Half of the texts from characters that mostly qualify, so that many of them do.
    const std::string from = round % 2 == 0 ? std::string("0123456789.-:/,;") : alphabet;
    for (int i = 0; i < length; ++i) text += pick(from);
    const bool only = CollateEqualsOnlyItselfA(text.data(), static_cast<int>(text.size()), o);
    std::vector<std::string> others;
    for (std::size_t p = 0; p <= text.size(); ++p)
      for (int b = 0; b < 256; ++b) {
        std::string t = text;
        if (p < text.size()) {
          t[p] = static_cast<char>(b);
          others.push_back(t);
          others.push_back(text.substr(0, p) + text.substr(p + 1));
        }
        others.push_back(text.substr(0, p) + std::string(1, static_cast<char>(b)) + text.substr(p));
      }
    others.push_back(text + std::string(1, '\0'));
    std::string sharp = text;
    for (std::size_t p = sharp.find("ss"); p != std::string::npos; p = sharp.find("ss")) sharp.replace(p, 2, "\xDF");
    others.push_back(sharp);
    for (const std::string& t : others) {
      const int forth = compareA(t, text, o), back = compareA(text, t, o);
      if (forth == 0 && t != text) ++equalOthers;
      if (!only) continue;
      ++mutations;
      ASSERT_EQ(forth == 0, t == text) << "'" << text << "' against '" << t << "', options " << int(o);
      ASSERT_EQ(back == 0, t == text) << "'" << text << "' against '" << t << "', options " << int(o);
    }
    if (only) ++saidOnlyItself;
  }
  // Both kinds of texts were met, and the texts not said to equal only themselves do equal
  // others (so the mutations would have caught a wrong answer).
  EXPECT_GT(saidOnlyItself, 150);
  EXPECT_LT(saidOnlyItself, 350);
  EXPECT_GT(mutations, 100000);
  EXPECT_GT(equalOthers, 100);
}

// Equality keys: wherever two texts both get one, the keys are equal exactly when the texts
// compare equal; short random texts over letters in both cases, accented letters, sharp s and
// "ss", DEL and U+FFFF (which compare alike), characters above 255, under every option set.
// Accents counted with sharp s read as "ss", locale collations and texts holding a zero
// character get none.
TEST(BuiltInCollation, EqualityKeysAreEqualExactlyWhenTheTextsCompareEqual) {
  const std::u16string Alphabet = u"aAeE\u00E9\u00C9\u00E8oO\u00F6\u00D6\u0151\u0150sS\u00DF\x7F\uFFFF\u0100^ 1-";
  std::mt19937 Random(4711);
  auto Text = [&] {
    String T;
    for (int I = 0, N = static_cast<int>(Random() % 5); I < N; ++I) T.push_back(Alphabet[Random() % Alphabet.size()]);
    return T;
  };
  auto KeyOf = [](const String& T, TStrCmpOptions O, std::uint32_t Locale, std::u16string& K) {
    return CollationEqualityKeyW(T.data(), static_cast<int>(T.size()), O, Locale, K);
  };
  for (TStrCmpOptions O = 0; O < 8; ++O) {
    int Equal = 0, Keyed = 0;
    for (int I = 0; I < 40000; ++I) {
      String A = Text(), B = Text();
      // Pairs that are close: one character of the other changed in case, or sharp s for "ss".
      if (I % 3 == 0) {
        B = A;
        for (char16_t& C : B)
          C = Random() % 2 ? C : (C == u'a' ? u'A' : C == u'\u00F6' ? u'\u00D6' : C == u'\u00E9' ? u'e' : C);
        if (const auto At = B.find(u'\u00DF'); At != String::npos && Random() % 2) B.replace(At, 1, u"ss");
      }
      std::u16string KA, KB;
      const bool HasA = KeyOf(A, O, BuiltInLocaleId, KA), HasB = KeyOf(B, O, BuiltInLocaleId, KB);
      if ((O & scoAccentSensitive) && !(O & scoLigatureSensitive)) {
        EXPECT_FALSE(HasA || HasB);
        continue;
      }
      ASSERT_TRUE(HasA && HasB);
      ++Keyed;
      const bool Same = compareW(A, B, O) == 0;
      Equal += Same;
      ASSERT_EQ(KA == KB, Same) << "options " << O << ": " << utf8(A) << " / " << utf8(B);
    }
    if (!(O & scoAccentSensitive) || (O & scoLigatureSensitive)) {
      EXPECT_GT(Equal, 2000) << O;
      EXPECT_EQ(Keyed, 40000) << O;
    }
  }
  std::u16string K;
  EXPECT_FALSE(KeyOf(u"alma", 0, kHungarian, K));
  EXPECT_FALSE(KeyOf(String(u"al\0ma", 5), 0, BuiltInLocaleId, K));
  EXPECT_FALSE(KeyOf(String(u"alma\0", 5), 0, BuiltInLocaleId, K));
}

TEST(BuiltInCollation, CharactersAbove255SortAfterCodePage1252) {
  // The 8-bit twin reads code page 1252, where 140 is the OE ligature, compared as "O";
  // in UTF-16 the ligature is U+0152 and sorts by its code.
  EXPECT_EQ(compareA("\x8Cuvre", "Ouvre", kNone), 0);
  EXPECT_EQ(compareW(u"Œuvre", u"Ouvre", kNone), 1);
  EXPECT_EQ(compareW(u"ő", u"ÿ", kNone), 1);
  EXPECT_EQ(compareW(u"ű", u"z", kNone), 1);
  EXPECT_EQ(compareW(u"ő", u"ű", kNone), -1);
  EXPECT_EQ(compareW(u"\x7F", u"\uFFFE", kNone), 1);
}

struct KeyCase {
  String s1;
  String s2;  // may end in a zero character
  int expected;
};

// A buffer that ends in a zero character is a prefix key sorting after everything it begins.
TEST(BuiltInCollation, ZeroTerminatedPrefixKeys) {
  const String key(u"ab\0", 3);
  const KeyCase cases[] = {
      {u"abc", key, -1},
      {u"ab", key, -1},
      {u"ac", key, 1},
      {u"aa", key, -1},
      {u"ABZZZ", key, -1},  // the prefix compare ignores case like the collation
      {u"Áb", key, -1},     // and accents, whatever the options
      {String(u"ab\0", 3), key, 0},
      {String(u"abc\0", 4), key, 1},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(utf8(c.s1));
    EXPECT_EQ(compareW(c.s1, c.s2, kAccent), c.expected);
    EXPECT_EQ(compareW(c.s2, c.s1, kAccent), -c.expected);
    EXPECT_EQ(compareA(ansi1252(c.s1), ansi1252(c.s2), kAccent), c.expected);
    EXPECT_EQ(compareA(ansi1252(c.s2), ansi1252(c.s1), kAccent), -c.expected);
  }
}

TEST(BuiltInCollation, PrefixComparison) {
  int used = -1;
  const String d = u"Straßenbahn";
  // With ligature sensitivity the lengths are taken one for one.
  EXPECT_EQ(ComparePrefixLocaleW(d.data(), -1, u"strasse", -1, kLig, BuiltInLocaleId, used), 1);
  EXPECT_EQ(used, 7);
  EXPECT_EQ(ComparePrefixLocaleW(d.data(), -1, u"straß", -1, kLig, BuiltInLocaleId, used), 0);
  EXPECT_EQ(used, 5);
  // Without it, a ligature in D counts for the two characters it spells.
  EXPECT_EQ(ComparePrefixLocaleW(d.data(), -1, u"strasse", -1, kNone, BuiltInLocaleId, used), 0);
  EXPECT_EQ(used, 6);
  EXPECT_EQ(ComparePrefixLocaleW(u"ab", 2, u"abc", 3, kLig, BuiltInLocaleId, used), -1);
  EXPECT_EQ(used, 2);
}

TEST(BuiltInCollation, TextsNamesAndShortStrings) {
  EXPECT_EQ(CollateCompareText(u"Iktatókönyv", u"IKTATOKONYV"), 0);
  EXPECT_EQ(CollateCompareNames(u"Partner", u"partnerek"), -1);
  const unsigned char a[] = {3, 'a', 'b', 'c'};
  const unsigned char b[] = {2, 'A', 'B'};
  EXPECT_EQ(CollateCompareShortStr(a, b), 1);
  EXPECT_EQ(CollateCompareShortStr(b, a), -1);
}

// Locale collations through ICU.
TEST(LocaleCollation, HungarianTreatsCsAsALetterOfItsOwn) {
  std::vector<String> words{u"dob", u"csak", u"cukor", u"Czene"};
  std::sort(words.begin(), words.end(),
            [](const String& a, const String& b) { return compareW(a, b, kNone, kHungarian) < 0; });
  EXPECT_EQ(words, (std::vector<String>{u"cukor", u"Czene", u"csak", u"dob"}));
  EXPECT_EQ(compareW(u"cukor", u"csak", kAccent, kHungarian), -1);
  EXPECT_EQ(compareW(u"csak", u"dob", kCase | kAccent, kHungarian), -1);
  // The 8-bit twin reads the locale's code page, 1250 for Hungarian (ő is 0xF5 there).
  EXPECT_EQ(compareA("cukor", "csak", kNone, kHungarian), -1);
  // ö and ő are letters of their own after o in Hungarian, even when accents are ignored.
  EXPECT_EQ(compareA(rtl::stringToAnsi(u"őr"), rtl::stringToAnsi(u"oz"), kNone, kHungarian), 1);
  EXPECT_EQ(compareA(rtl::stringToAnsi(u"őr"), rtl::stringToAnsi(u"ŐR"), kNone, kHungarian), 0);
}

TEST(LocaleCollation, GermanOrdersMullerNextToMueller) {
  std::vector<String> words{u"Mumm", u"Müller", u"Mulder", u"Muller", u"Mueller"};
  std::sort(words.begin(), words.end(),
            [](const String& a, const String& b) { return compareW(a, b, kAccent, kGerman) < 0; });
  EXPECT_EQ(words, (std::vector<String>{u"Mueller", u"Mulder", u"Muller", u"Müller", u"Mumm"}));
}

TEST(LocaleCollation, OptionsChooseWhatCounts) {
  const CollateCase cases[] = {
      {u"Muller", u"müller", kNone, 0},
      {u"Muller", u"müller", kAccent, -1},
      {u"Muller", u"muller", kCase, 1},
      {u"Müller", u"Muller", kCase, 0},
      {u"Muller", u"muller", kCase | kAccent, 1},
      {u"Strasse", u"Straße", kLig, 0},  // ligature sensitivity has no effect here
  };
  for (const CollateCase& c : cases) {
    SCOPED_TRACE(utf8(c.s1) + " vs " + utf8(c.s2));
    EXPECT_EQ(compareW(c.s1, c.s2, c.options, kGerman), c.expected);
    EXPECT_EQ(compareA(ansi1252(c.s1), ansi1252(c.s2), c.options, kGerman), c.expected);
  }
  // Prefix keys work the same under a locale.
  EXPECT_EQ(compareW(u"Müllerin", String(u"Muller\0", 7), kAccent, kGerman), -1);
}

TEST(LocaleCollation, UnknownLocaleRaisesTheNamedMessage) {
  try {
    compareW(u"a", u"b", kNone, 0x0439);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Locale 1081 () is not supported on this computer.");
  }
  // The 8-bit twin too, even for two texts of the same bytes.
  for (const char* b : {"b", "a"}) {
    try {
      CompareLocaleStrA("a", 1, b, 1, kNone, 0x0439);
      FAIL() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"Locale 1081 () is not supported on this computer.");
    }
  }
}

TEST(CollationNames, ParseAndLookUp) {
  struct Case {
    String name;
    bool found;
    std::uint32_t locale;
    TStrCmpOptions options;
  };
  const Case cases[] = {
      {u"", true, 512, kLig | kAccent},
      {u"ZuzudEV", true, 512, kLig | kAccent},
      {u"hungarian_cs_ai", true, kHungarian, kCase},
      {u"Hungarian", true, kHungarian, kAccent},
      {u"GERMAN_CI_AS", true, kGerman, kAccent},
      {u"German_AI", true, kGerman, kNone},
      {u"German_CS", true, kGerman, kCase | kAccent},
      {u"Romanian", true, 0x0418, kAccent},
      {u"Klingon", false, 0, kAccent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.name));
    std::uint32_t locale = 99;
    TStrCmpOptions options = 99;
    EXPECT_EQ(ParseCollationName(c.name, locale, options), c.found);
    EXPECT_EQ(locale, c.locale);
    EXPECT_EQ(options, c.options);
  }
}

TEST(CollationNames, LocaleTableHoldsTheLanguages) {
  struct Case {
    String name;
    std::uint32_t locale;
    unsigned codePage;
  };
  const Case cases[] = {
      {u"Hungarian", 0x040E, 1250}, {u"German", 0x0407, 1252},  {u"English", 0x0409, 1252},
      {u"French", 0x040C, 1252},    {u"Italian", 0x0410, 1252}, {u"Spanish", 0x0C0A, 1252},
      {u"Polish", 0x0415, 1250},    {u"Czech", 0x0405, 1250},   {u"Slovak", 0x041B, 1250},
      {u"Romanian", 0x0418, 1250},  {u"ZuzudEV", 512, 1252},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.name));
    EXPECT_EQ(LanguageNameToLocale(c.name), c.locale);
    // Names longer than eight characters come back whole.
    EXPECT_EQ(LocaleToLanguageName(c.locale), c.name);
    EXPECT_EQ(AnsiCodePageOfLocale(c.locale), c.codePage);
    if (c.locale != 512) {
      EXPECT_EQ(compareW(u"b", u"a", kNone, c.locale), 1);
    }
  }
  EXPECT_EQ(LanguageNameToLocale(u"hUNGARIAN"), 0x040Eu);
  EXPECT_EQ(LanguageNameToLocale(u"Klingon"), 0u);
  EXPECT_EQ(LocaleToLanguageName(0x0439), u"");
  EXPECT_EQ(AnsiCodePageOfLocale(0x0439), 0u);
}

struct WildcardCase {
  String text;
  String pattern;
  TStrCmpOptions options;
  bool expected;
};

TEST(Wildcards, BothTwinsUnderTheBuiltInCollation) {
  const WildcardCase cases[] = {
      {u"Kovács", u"Kov*", kNone, true},     {u"Kovács", u"kov?cs", kAccent, true},
      {u"kovacs", u"KOVÁCS", kNone, true},   {u"kovacs", u"KOVÁCS", kAccent, false},
      {u"kovacs", u"KOVACS", kCase, false},  {u"abc", u"a*c", kNone, true},
      {u"abc", u"a*b", kNone, false},        {u"a", u"a**", kNone, true},
      {u"", u"*", kNone, true},              {u"", u"?", kNone, false},
      {u"", u"", kNone, true},               {u"a", u"", kNone, false},
      {u"a*c", u"a\\*c", kNone, true},       {u"abc", u"a\\*c", kNone, false},
      {u"a\\", u"a\\\\", kNone, true},       {u"ab", u"abc", kNone, false},
      {u"abc", u"ab", kNone, false},         {u"Straße", u"Stra?e", kNone, true},
      {u"xaxbx", u"*a*b*", kNone, true},     {u"xaxbx", u"*b*a*", kNone, false},
      {u"Müller", u"mu*", kNone, true},      {u"Müller", u"mu*", kAccent, false},
  };
  for (const WildcardCase& c : cases) {
    SCOPED_TRACE(utf8(c.text) + " like " + utf8(c.pattern));
    EXPECT_EQ(MatchWildcardW(c.text.data(), static_cast<int>(c.text.size()), c.pattern.data(),
                             static_cast<int>(c.pattern.size()), u'\\', u'*', u'?', c.options, BuiltInLocaleId),
              c.expected);
    const AnsiString t = ansi1252(c.text), p = ansi1252(c.pattern);
    EXPECT_EQ(MatchWildcardA(t.data(), static_cast<int>(t.size()), p.data(), static_cast<int>(p.size()), '\\', '*', '?',
                             c.options, BuiltInLocaleId),
              c.expected);
  }
  // Under a locale, and with other wildcard characters.
  EXPECT_TRUE(MatchWildcardW(u"Csoport", -1, u"cs%", -1, 0, u'%', u'_', kNone, kHungarian));
  EXPECT_TRUE(MatchWildcardW(u"Csoport", -1, u"c_oport", -1, 0, u'%', u'_', kNone, kHungarian));
  EXPECT_TRUE(MatchWildcardW(u"dób", -1, u"DOB", -1, 0, u'%', u'_', kNone, kHungarian));
  EXPECT_FALSE(MatchWildcardW(u"dób", -1, u"DOB", -1, 0, u'%', u'_', kAccent, kHungarian));
  EXPECT_FALSE(MatchWildcardW(u"Csoport", -1, u"cz%", -1, 0, u'%', u'_', kNone, kHungarian));
}

TEST(Wildcards, TextForm) {
  struct Case {
    String text;
    String pattern;
    bool caseSensitive;
    bool expected;
  };
  const Case cases[] = {
      {u"Hello", u"h*o", false, true}, {u"Hello", u"h*o", true, false}, {u"Árvíz", u"ÁRV*", false, true},
      {u"x", u"", false, true},        {u"", u"*", false, true},        {u"", u"a", false, false},
      {u"abc", u"?b?", false, true},   {u"ab", u"*?*", false, true},    {u"a*b", u"a\\*b", false, true},
      {u"axb", u"a\\*b", false, false}, {u"abc", u"a*c*", false, true},  {u"abc", u"abcd", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.text) + " like " + utf8(c.pattern));
    EXPECT_EQ(MatchWildcardText(c.text, c.pattern, c.caseSensitive, u'\\', u'*', u'?'), c.expected);
  }
  EXPECT_TRUE(MatchSimpleWildcard(u"Iktatás.pdf", u"IKTAT*.PDF"));
  EXPECT_FALSE(MatchSimpleWildcard(u"Iktatás.pdf", u"*.doc"));
}

TEST(CaseMapping, OneCharacter) {
  struct Case {
    char16_t c, upper, lower;
  };
  const Case cases[] = {{u'a', u'A', u'a'}, {u'Z', u'Z', u'z'}, {u'é', u'É', u'é'}, {u'ÿ', 376, u'ÿ'},
                        {376, 376, u'ÿ'},   {u'ß', u'ß', u'ß'}, {u'÷', u'÷', u'÷'}, {u'×', u'×', u'×'},
                        {u'ő', u'ő', u'ő'}, {u'1', u'1', u'1'}};
  for (const Case& c : cases) {
    EXPECT_EQ(Latin1UpperCaseW(c.c), c.upper) << int(c.c);
    EXPECT_EQ(Latin1LowerCaseW(c.c), c.lower) << int(c.c);
  }
  EXPECT_EQ(static_cast<unsigned char>(Latin1UpperCaseA(static_cast<char>(255))), 159);
  EXPECT_EQ(static_cast<unsigned char>(Latin1LowerCaseA(static_cast<char>(159))), 255);
  EXPECT_EQ(static_cast<unsigned char>(Latin1UpperCaseA(static_cast<char>(0xE9))), 0xC9);
  EXPECT_EQ(UpCaseAsciiW(u'é'), u'é');
  EXPECT_EQ(UpCaseAsciiW(u'q'), u'Q');
}

TEST(CaseMapping, Buffers) {
  char16_t w[16];
  int n = UpperCaseLocaleW(w, 16, u"straße ÿő", -1, BuiltInLocaleId);
  EXPECT_EQ(String(w, n), u"STRAßE \u0178ő");
  n = UpperCaseLocaleW(w, 16, u"straße őrült", -1, kHungarian);
  EXPECT_EQ(String(w, n), u"STRASSE ŐRÜLT");
  EXPECT_EQ(UpperCaseLocaleW(nullptr, 0, u"straße", 6, kGerman), 7);
  EXPECT_THROW(UpperCaseLocaleW(w, 3, u"straße", 6, kGerman), Exception);
  n = LowerCaseLocaleW(w, 16, u"ÁRVÍZTŰRŐ", -1, kHungarian);
  EXPECT_EQ(String(w, n), u"árvíztűrő");
  n = LowerCaseLocaleW(w, 16, u"ÁRVÍZTŰRŐ", -1, BuiltInLocaleId);
  EXPECT_EQ(String(w, n), u"árvíztŰrŐ");
  EXPECT_EQ(UpperCaseLocaleW(w, 16, u"", 0, kHungarian), 0);

  char a[16];
  n = UpperCaseLocaleA(a, 16, "a\xFF\xE9", 3, BuiltInLocaleId);
  EXPECT_EQ(std::string(a, n), "A\x9F\xC9");
  n = UpperCaseLocaleA(a, 16, "\xF5r", 2, kHungarian);  // "őr" in code page 1250
  EXPECT_EQ(std::string(a, n), "\xD5R");
  n = LowerCaseLocaleA(a, 16, "\xD5R", 2, kHungarian);
  EXPECT_EQ(std::string(a, n), "\xF5r");
}

TEST(CaseMapping, ExpandLigatures) {
  EXPECT_EQ(ExpandLigaturesW(u"Æon straße ﬁ", -1, kGerman), u"AEon strasse fi");
  EXPECT_EQ(ExpandLigaturesW(u"Æon straße", -1, BuiltInLocaleId), u"Æon straße");
  EXPECT_EQ(ExpandLigaturesA("\xE6\x9C" "x", 3, kGerman), "aeoex");
  EXPECT_EQ(ExpandLigaturesA("\xE6", -1, BuiltInLocaleId), "\xE6");
  // 8-bit buffers are read in the locale's code page: 0xE6 is "ć" in 1250, no ligature.
  EXPECT_EQ(ExpandLigaturesA("\xE6\xDF", 2, kHungarian), "\xE6ss");
  EXPECT_EQ(ExpandLigaturesW(u"", 0, kGerman), u"");
}

TEST(CharacterClasses, IdentifierLetterPrintable) {
  for (char16_t c : {u'a', u'Z', u'0', u'@', u'_', u'-', u'ä', u'Ö', u'ß'}) EXPECT_TRUE(IsIdentCharW(c)) << int(c);
  for (char16_t c : {u' ', u'é', u'.', u'ő', u'$'}) EXPECT_FALSE(IsIdentCharW(c)) << int(c);
  EXPECT_TRUE(IsIdentCharA(static_cast<char>(0xE4)));   // ä in 1252
  EXPECT_FALSE(IsIdentCharA(static_cast<char>(0xE9)));  // é
  EXPECT_TRUE(IsLetterLatin1(u'ü'));
  EXPECT_FALSE(IsLetterLatin1(u'1'));
  EXPECT_FALSE(IsLetterLatin1(u'@'));
  EXPECT_TRUE(IsPrintableLatin1(u' '));
  EXPECT_TRUE(IsPrintableLatin1(255));
  EXPECT_FALSE(IsPrintableLatin1(31));
  EXPECT_FALSE(IsPrintableLatin1(u'ő'));
  EXPECT_TRUE(IsLatin1Text(u"Müller\u00FF", 7));
  EXPECT_FALSE(IsLatin1Text(u"Kő", 2));
  EXPECT_TRUE(IsLatin1Text(u"Kő", 1));
}

TEST(OemAnsi, TablesAndForms) {
  EXPECT_EQ(OemToAnsiChar(0x81), 252);  // ü
  EXPECT_EQ(OemToAnsiChar(15), 164);
  EXPECT_EQ(OemToAnsiChar(20), 182);
  EXPECT_EQ(OemToAnsiChar(21), 167);
  EXPECT_EQ(OemToAnsiChar('A'), 'A');
  EXPECT_EQ(OemToAnsiChar(0xB0), 166);  // a box-drawing character as its best fit
  EXPECT_EQ(AnsiToOemChar(252), 0x81);
  EXPECT_EQ(AnsiToOemChar(0x80), 95);
  EXPECT_EQ(AnsiToOemChar(0xFF), 255);
  // The letters of both code pages survive the way there and back.
  for (int c : {0xC4, 0xD6, 0xDC, 0xDF, 0xE4, 0xE9, 0xF6, 0xFC, 0xC9}) {
    EXPECT_EQ(OemToAnsiChar(AnsiToOemChar(static_cast<unsigned char>(c))), c) << c;
  }
  unsigned char shortStr[] = {3, 0x81, 0x94, 'x'};
  OemToAnsiShortStr(shortStr);
  EXPECT_EQ(shortStr[1], 252);
  EXPECT_EQ(shortStr[2], 246);
  char pchar[] = "\x81\x84";
  OemToAnsiPChar(pchar);
  EXPECT_EQ(std::string(pchar), "\xFC\xE4");
  String text = u"\u0081ő";
  OemToAnsiText(text);
  EXPECT_EQ(text, u"üő");
  AnsiToOemText(text);
  EXPECT_EQ(text, u"\u0081ő");
  AnsiString s = "\xFC\xE4";
  AnsiToOemAnsiStr(s);
  EXPECT_EQ(s, "\x81\x84");
}

TEST(CodePageConversion, WideToMultiByteChecked) {
  char buf[8];
  EXPECT_EQ(WideToMultiByteChecked(u"Kő", 2, buf, 8, 1250), 2);
  EXPECT_EQ(std::string(buf, 2), "K\xF5");
  EXPECT_EQ(WideToMultiByteChecked(u"Kő", 2, buf, 8, 1252), 2);
  EXPECT_EQ(std::string(buf, 2), "K?");  // never the low byte "Q"
  // A decomposed ó is composed first.
  EXPECT_EQ(WideToMultiByteChecked(u"o\u0301k", 3, buf, 8, 1250), 2);
  EXPECT_EQ(std::string(buf, 2), "\xF3k");
  EXPECT_EQ(WideToMultiByteChecked(u"abc", -1, nullptr, 0, 1250), 3);
  EXPECT_THROW(WideToMultiByteChecked(u"abc", 3, buf, 2, 1250), Exception);
  EXPECT_THROW(WideToMultiByteChecked(u"abc", 3, buf, 8, 65001), Exception);
}

TEST(Identifiers, CheckAndMakeValid) {
  const std::pair<String, int> checks[] = {
      {u"Ügyfél", 2},       {u"Kunden-Nr_2", 0}, {String(40, u'a'), 1}, {String(39, u'a'), 0},
      {u"", 1},             {u"a b", 2},         {u"1abc", 2},          {u"Straße", 0},
      {u"ß", 2},            {u"_x", 2},          {u"Ölfeld", 0},
  };
  for (const auto& [text, expected] : checks) EXPECT_EQ(CheckIdentifierText(text), expected) << utf8(text);
  const std::pair<String, String> makes[] = {
      {u"1st name!", u"Ast_name"}, {u"", u""}, {u"Ügyfél neve", u"Ügyfl_neve"}, {u"Kunden-Nr_2", u"Kunden-Nr_2"},
  };
  for (const auto& [text, expected] : makes) EXPECT_EQ(MakeValidIdentifier(text), expected) << utf8(text);
}

}  // namespace
