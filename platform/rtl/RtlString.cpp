/*
 * Converts text between UTF-16 and UTF-8 one code point at a time. Each conversion decodes its
 * input into a code point, puts U+FFFD in place of what is malformed, and hands the result to the
 * encoder for the other form, so bad text never makes a conversion fail. Calls share no mutable
 * state.
 */
#include "platform/rtl/RtlString.h"

#include <cstdint>
#include <cstring>

namespace rtl {

namespace {

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void appendUtf16(String& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // Taking off 0x10000 leaves 20 bits, ten for each surrogate: 0x1F600 becomes 0xF600, which
    // gives 0xD83D and 0xDE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace

std::string toUtf8(std::u16string_view s) {
  // Paths and names are mostly plain ASCII: the leading run of it is copied unit by unit into
  // the string made at its length, and only what follows goes character by character.
  size_t ascii = 0;
  // Four units at a time while none of them has a bit above the seventh.
  for (uint64_t four; ascii + 4 <= s.size(); ascii += 4) {
    std::memcpy(&four, s.data() + ascii, sizeof four);
    if (four & 0xFF80FF80FF80FF80ull) break;
  }
  while (ascii < s.size() && s[ascii] < 0x80) ++ascii;
  std::string out(ascii, '\0');
  char* to = out.data();
  for (size_t i = 0; i < ascii; ++i) to[i] = static_cast<char>(s[i]);
  if (ascii == s.size()) return out;
  // Three bytes per unit is the upper bound: a single unit needs at most three, and a surrogate
  // pair needs four for its two units.
  out.reserve(ascii + (s.size() - ascii) * 3);
  for (size_t i = ascii; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    appendUtf8(out, c);
  }
  return out;
}

String fromUtf8(std::string_view s) {
  String out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    char32_t cp;
    size_t extra;
    if (b < 0x80) {
      cp = b;
      extra = 0;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      extra = 3;
    } else {
      appendUtf16(out, 0xFFFD);
      ++i;
      continue;
    }
    bool ok = true;
    for (size_t k = 1; k <= extra; ++k) {
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    // Only the lead byte is skipped, so decoding resumes at the very next byte: a cut-off E2 82
    // yields two U+FFFD, and a good character after a broken sequence is kept.
    if (!ok) {
      appendUtf16(out, 0xFFFD);
      ++i;
      continue;
    }
    // The smallest code point for each number of continuation bytes; anything below it is an
    // overlong form. C0 80 decodes to 0, under 0x80, and gives one U+FFFD for both bytes.
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    appendUtf16(out, cp);
    i += extra + 1;
  }
  return out;
}

}  // namespace rtl
