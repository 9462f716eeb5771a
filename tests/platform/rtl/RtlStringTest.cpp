/*
 * Checks the conversion between UTF-16 strings and UTF-8 bytes in both directions, including
 * characters outside the 16-bit range, and that malformed input gives U+FFFD instead of an error.
 */
#include <gtest/gtest.h>

#include "platform/rtl/RtlString.h"
#include "platform/rtl/SysUtils.h"

TEST(RtlString, Utf8RoundTrip) {
  struct Case {
    String utf16;
    std::string utf8;
  } cases[] = {
      {u"", ""},
      {u"iktatás", "iktat\xC3\xA1s"},
      {u"őű ŐŰ", "\xC5\x91\xC5\xB1 \xC5\x90\xC5\xB0"},
      {u"€", "\xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      // A plain ASCII path, and ASCII runs before, between and after other characters.
      {u"/tmp/Iktato/Tabla!sys_In1.tdbi", "/tmp/Iktato/Tabla!sys_In1.tdbi"},
      {u"\u007F\u0080", "\x7F\xC2\x80"},
      {u"/adat/Ügy\U0001F600k.dat", "/adat/\xC3\x9Cgy\xF0\x9F\x98\x80k.dat"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rtl::toUtf8(c.utf16), c.utf8);
    EXPECT_EQ(rtl::fromUtf8(c.utf8), c.utf16);
  }
}

TEST(RtlString, InvalidSequencesBecomeReplacementCharacter) {
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xFF
  // escape.
  EXPECT_EQ(rtl::fromUtf8("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(rtl::fromUtf8("a\xC3"), u"a\uFFFD");
  // The two bytes of the overlong form give one replacement character, not two.
  EXPECT_EQ(rtl::fromUtf8("\xC0\xAF"), u"\uFFFD");  // overlong "/"
  EXPECT_EQ(rtl::toUtf8(String(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(rtl::toUtf8(u"ab" + String(1, char16_t(0xDC00)) + u"c"), "ab\xEF\xBF\xBD" "c");
}

TEST(SysUtils, ExceptionCarriesMessageInBothForms) {
  try {
    throw EConvertError(u"'x' is not a valid integer value ő");
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"'x' is not a valid integer value ő");
    EXPECT_STREQ(e.what(), "'x' is not a valid integer value \xC5\x91");
  }
}
