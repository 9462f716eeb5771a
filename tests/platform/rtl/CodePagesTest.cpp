#include "platform/rtl/CodePages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/SysUtils.h"

namespace {

struct CharCase {
  unsigned codePage;
  unsigned char byte;
  char16_t wide;
};

// Characters whose place differs between the four code pages.
const CharCase kChars[] = {
    {1250, 0xF5, u'ő'}, {1250, 0xFB, u'ű'}, {1250, 0xD5, u'Ő'}, {1250, 0xDB, u'Ű'},
    {1250, 0xE1, u'á'}, {1250, 0x8A, u'Š'}, {1250, 0x80, u'€'}, {1250, 0x81, u'\u0081'},
    {1252, 0xF5, u'õ'}, {1252, 0xDF, u'ß'}, {1252, 0x9C, u'œ'}, {1252, 0x80, u'€'},
    {1252, 0x8D, u'\u008D'}, {1252, 0xFF, u'ÿ'},
    {852, 0x8B, u'ő'}, {852, 0xFB, u'ű'}, {852, 0xA0, u'á'}, {852, 0x94, u'ö'},
    {850, 0x81, u'ü'}, {850, 0xE1, u'ß'}, {850, 0x9D, u'Ø'},
    {0, 0xF5, u'ő'}, {1, 0x8B, u'ő'},
};

TEST(CodePages, EveryTableCharacterRoundTrips) {
  for (const CharCase& c : kChars) {
    SCOPED_TRACE(c.codePage);
    EXPECT_EQ(rtl::ansiCharToWide(c.byte, c.codePage), c.wide);
    bool exact = true;
    EXPECT_EQ(rtl::wideCharToAnsi(c.wide, c.codePage, &exact), c.byte);
    EXPECT_TRUE(exact);
  }
  // Every byte of every code page maps back to itself.
  for (unsigned cp : {1250u, 1252u, 852u, 850u}) {
    for (int b = 0; b < 256; ++b) {
      EXPECT_EQ(rtl::wideCharToAnsi(rtl::ansiCharToWide(static_cast<unsigned char>(b), cp), cp), b)
          << "code page " << cp << " byte " << b;
    }
  }
}

TEST(CodePages, MissingCharactersBecomeQuestionMarksNeverTheLowByte) {
  // ő is U+0151: its low byte 0x51 would be "Q".
  EXPECT_EQ(rtl::stringToAnsi(u"Kő", 1252), "K?");
  EXPECT_EQ(rtl::stringToAnsi(u"Kő", 1250), "K\xF5");
  EXPECT_EQ(rtl::stringToAnsi(u"€ ∑ 中", 850), "? ? ?");
  // A surrogate pair is one character and one "?".
  EXPECT_EQ(rtl::stringToAnsi(u"a\U0001F600b"), "a?b");
  bool exact = true;
  EXPECT_EQ(rtl::wideCharToAnsi(u'ő', 1252, &exact), '?');
  EXPECT_FALSE(exact);
}

TEST(CodePages, WholeTextsThroughTheSystemCodePages) {
  const String text = u"Árvíztűrő tükörfúrógép";
  EXPECT_EQ(rtl::ansiToString(rtl::stringToAnsi(text)), text);
  EXPECT_EQ(rtl::ansiToString(rtl::stringToAnsi(text, rtl::cpOem), rtl::cpOem), text);
  EXPECT_EQ(rtl::stringToAnsi(u"ő", rtl::cpSystemAnsi), "\xF5");
}

TEST(CodePages, BufferFormsStopAtTheDestinationSize) {
  char out[3];
  EXPECT_EQ(rtl::wideToAnsiBuffer(u"abcdef", 6, out, sizeof out), 3u);
  EXPECT_EQ(std::string(out, 3), "abc");
  char16_t wide[2];
  EXPECT_EQ(rtl::ansiToWideBuffer("\xF5\xFB" "x", 3, wide, 2), 2u);
  EXPECT_EQ(std::u16string(wide, 2), u"őű");
}

// The buffer form, unit by unit as the single-character form converts: a surrogate pair is
// one "?", and conversion stops when the destination is full.
std::string unitByUnit(const std::u16string& Text, std::size_t Size, unsigned CodePage, bool& Exact) {
  std::string out;
  for (std::size_t i = 0; i < Text.size() && out.size() < Size; ++i) {
    const char16_t c = Text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] <= 0xDFFF) {
      out += '?';
      Exact = false;
      ++i;
      continue;
    }
    out += static_cast<char>(rtl::wideCharToAnsi(c, CodePage, &Exact));
  }
  return out;
}

TEST(CodePages, BufferFormAnswersAsUnitByUnitWhereverAWideCharacterStands) {
  // Plain texts of every length up to three blocks of eight, with one other unit put at every
  // place: characters of the code page, units whose low byte alone is plain (U+0100, ő is
  // U+0151), the last plain unit and the first past it, a missing character and a surrogate
  // pair.
  const std::u16string others[] = {u"ő", u"\x100", u"\x80", u"\x7F", u"中", u"\U0001F600", u"Ű"};
  for (unsigned cp : {1250u, 852u, 1252u}) {
    for (std::size_t length = 0; length <= 25; ++length) {
      std::u16string plain;
      for (std::size_t i = 0; i < length; ++i) plain += static_cast<char16_t>(u'a' + i);
      std::vector<std::u16string> texts = {plain};
      for (const std::u16string& other : others)
        for (std::size_t at = 0; at <= length; ++at) texts.push_back(plain.substr(0, at) + other + plain.substr(at));
      for (const std::u16string& text : texts) {
        for (std::size_t size = 0; size <= text.size() + 1; ++size) {
          SCOPED_TRACE(::testing::Message() << "code page " << cp << " length " << text.size() << " size " << size);
          bool expectedExact = true, exact = true;
          const std::string expected = unitByUnit(text, size, cp, expectedExact);
          std::string out(size + 1, '#');
          const std::size_t n = rtl::wideToAnsiBuffer(text.data(), text.size(), out.data(), size, cp, &exact);
          ASSERT_EQ(std::string(out.data(), n), expected);
          EXPECT_EQ(out[n], '#');
          EXPECT_EQ(exact, expectedExact);
        }
      }
    }
  }
}

TEST(CodePages, UnknownCodePageIsAConversionError) {
  EXPECT_FALSE(rtl::isSupportedCodePage(65001));
  EXPECT_THROW(rtl::stringToAnsi(u"x", 437), EConvertError);
  EXPECT_THROW(rtl::stringToAnsi(u"", 437), EConvertError);
  EXPECT_THROW(rtl::codePageTable(1251), EConvertError);
  EXPECT_EQ(rtl::resolveCodePage(rtl::cpSystemOem), 852u);
}

}  // namespace

TEST(CodePages, TextsOfEveryLengthWidenAsTheirBytesOneByOne) {
  // Runs of plain bytes of every length, before, between and after bytes above 0x7F, and stops
  // at every destination size: each text widens as converting its bytes one at a time does.
  const std::string pieces[] = {"Sor 12345", "\xE1rv\xEDzt\xFBr\xF5", "abcdefghijklmnopqrstu", "\x80", "x"};
  for (unsigned cp : {1250u, 1252u, 852u, 850u}) {
    for (std::size_t a = 0; a < std::size(pieces); ++a)
      for (std::size_t b = 0; b < std::size(pieces); ++b) {
        const std::string bytes = pieces[a] + pieces[b] + pieces[a];
        String oneByOne;
        for (char c : bytes) oneByOne += rtl::ansiCharToWide(static_cast<unsigned char>(c), cp);
        EXPECT_EQ(rtl::ansiToString(bytes, cp), oneByOne) << cp << " " << a << " " << b;
        for (std::size_t size = 0; size <= bytes.size(); ++size) {
          std::u16string out(size, u'\0');
          ASSERT_EQ(rtl::ansiToWideBuffer(bytes.data(), bytes.size(), out.data(), size, cp), size);
          EXPECT_EQ(out, oneByOne.substr(0, size)) << cp << " " << a << " " << b << " " << size;
        }
      }
  }
}
