/*
 * Checks the one-line UU encoder and decoder against each other and against fixed lines in
 * standard form. Round trips alone would miss an error that both sides share, which the fixed
 * lines catch. The remaining tests cover blanks in place of grave accents, the length limit and
 * malformed lines.
 */
#include "platform/zip/UUEncode.h"

#include <gtest/gtest.h>

#include "platform/rtl/SysUtils.h"

namespace {

// The eleven texts of the update request file, one UU-encoded line each.
const char* const kUpdateTexts[] = {
    "PROGRAM NAME    : Velorin",
    "PROGRAM VERSION : 2.0.0.0",
    "SERVER DIR      : anon_ftp/updatesb",
    "SERVER INF FILE : velorin.inf",
    "AFTER RUN       : Velorin.exe",
    "PROXY USING     : 0",
    "PROXY HOST      : Nil",
    "PROXY USER      : Nil",
    "PROXY PASSWORD  : Nil",
    "PROXY PORT      : Nil",
    "PROXY TYPE      : Nil",
};

TEST(UUEncode, UpdateRequestTextsRoundTripAsSingleLines) {
  for (const char* text : kUpdateTexts) {
    std::string line = vzip::uuEncodeLine(text);
    SCOPED_TRACE(line);
    std::size_t n = std::string(text).size();
    // One length character, then four characters for each started group of three bytes. "PROXY
    // PORT      : Nil" has 21 bytes: 1 + 23 / 3 * 4 = 29 characters, the first being '5', which is
    // 32 + 21.
    EXPECT_EQ(line.size(), 1 + (n + 2) / 3 * 4);
    EXPECT_EQ(line[0], static_cast<char>(32 + n));
    // No blanks and no control characters: the grave accent stands for 0.
    for (char c : line) EXPECT_TRUE(c > 32 && c <= 96) << int(c);
    EXPECT_EQ(vzip::uuDecodeLine(line + "\r\n"), text);
  }
}

TEST(UUEncode, MatchesStandardEncoderOutput) {
  // Lines as a standard encoder in grave-accent mode writes them.
  struct Case {
    // The text is a std::string with an explicit length where needed, since one case holds NUL
    // bytes.
    std::string text, line;
  } cases[] = {
      {"PROGRAM NAME    : Velorin", "94%)/1U)!32!.04U%(\"`@(#H@5F5L;W)I;@``"},
      {"PROXY PORT      : Nil", "54%)/6%D@4$]25\"`@(\"`@(#H@3FEL"},
      {"", "`"},
      {std::string("\0\0\0a", 4), "$````80``"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vzip::uuEncodeLine(c.text), c.line);
    EXPECT_EQ(vzip::uuDecodeLine(c.line), c.text);
  }
}

TEST(UUEncode, EveryByteValueRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (std::size_t at = 0; at < all.size(); at += vzip::kUULineBytes) {
    std::string chunk = all.substr(at, vzip::kUULineBytes);
    // Steps of 7 shift the length by one modulo 3, so full and partly filled last groups both
    // occur.
    for (std::size_t len = 0; len <= chunk.size(); len += 7) {
      std::string part = chunk.substr(0, len);
      EXPECT_EQ(vzip::uuDecodeLine(vzip::uuEncodeLine(part)), part);
    }
  }
}

TEST(UUEncode, DecoderTakesBlankAsZero) {
  std::string line = vzip::uuEncodeLine(std::string("\0\0\0", 3));
  std::string blanks = line;
  // Starts at 1 to leave the length character alone.
  for (std::size_t i = 1; i < blanks.size(); ++i)
    if (blanks[i] == '`') blanks[i] = ' ';
  EXPECT_EQ(vzip::uuDecodeLine(blanks), std::string("\0\0\0", 3));
}

TEST(UUEncode, RefusesBadInput) {
  // The limit is inclusive: kUULineBytes bytes still fit, one more is refused.
  EXPECT_THROW(vzip::uuEncodeLine(std::string(vzip::kUULineBytes + 1, 'x')), EConvertError);
  EXPECT_NO_THROW(vzip::uuEncodeLine(std::string(vzip::kUULineBytes, 'x')));
  EXPECT_THROW(vzip::uuDecodeLine(""), EConvertError);
  EXPECT_THROW(vzip::uuDecodeLine("$abc"), EConvertError);      // 4 bytes announced, 3 given
  EXPECT_THROW(vzip::uuDecodeLine("#a\x7f" "cd"), EConvertError);  // outside the code
}

}  // namespace
