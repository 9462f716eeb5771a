#include "platform/rtl/CodePages.h"

#include <gtest/gtest.h>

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

TEST(CodePages, UnknownCodePageIsAConversionError) {
  EXPECT_FALSE(rtl::isSupportedCodePage(65001));
  EXPECT_THROW(rtl::stringToAnsi(u"x", 437), EConvertError);
  EXPECT_THROW(rtl::codePageTable(1251), EConvertError);
  EXPECT_EQ(rtl::resolveCodePage(rtl::cpSystemOem), 852u);
}

}  // namespace
