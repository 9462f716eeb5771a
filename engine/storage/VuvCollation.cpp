#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvCollationKeys.h"
#include "engine/storage/VuvCollationPlain.h"
#include "engine/storage/VuvCollationRanks.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/utf16.h>
#include <unicode/uset.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rtl/CodePages.h"
#include "platform/rtl/SysUtils.h"

namespace storage {

namespace {

const LocaleInfo kLocales[] = {
    {0x040E, "hu", u"Hungarian", 1250},  {0x0407, "de", u"German", 1252},    {0x0409, "en_US", u"English", 1252},
    {0x040C, "fr", u"French", 1252},     {0x0410, "it", u"Italian", 1252},   {0x0C0A, "es", u"Spanish", 1252},
    {0x0415, "pl", u"Polish", 1250},     {0x0405, "cs", u"Czech", 1250},     {0x041B, "sk", u"Slovak", 1250},
    {0x0418, "ro", u"Romanian", 1250},   {0x041A, "hr", u"Croatian", 1250},  {0x0424, "sl", u"Slovenian", 1250},
    {0x0413, "nl", u"Dutch", 1252},      {0x0416, "pt", u"Portuguese", 1252}, {0x041D, "sv", u"Swedish", 1252},
    {0x0406, "da", u"Danish", 1252},     {0x040B, "fi", u"Finnish", 1252},   {0x0403, "ca", u"Catalan", 1252},
};

}  // namespace

const LocaleInfo* knownLocales(int& count) noexcept {
  count = static_cast<int>(std::size(kLocales));
  return kLocales;
}

const LocaleInfo* findLocale(std::uint32_t localeId) noexcept {
  for (const LocaleInfo& l : kLocales) {
    if (l.id == localeId) return &l;
  }
  return nullptr;
}

}  // namespace storage

namespace {

// ---------------------------------------------------------------------------------------
// The built-in collation.

// The character each of 128 to 255 of code page 1252 is compared as.
constexpr std::array<std::uint8_t, 128> makeBaseLetters() {
  std::array<std::uint8_t, 128> t{};
  for (int c = 128; c < 256; ++c) t[c - 128] = static_cast<std::uint8_t>(c);
  auto set = [&t](int from, int to, int as) {
    for (int c = from; c <= to; ++c) t[c - 128] = static_cast<std::uint8_t>(as);
  };
  set(138, 138, 83);
  set(154, 154, 115);
  set(140, 140, 79);
  set(156, 156, 111);
  set(159, 159, 89);
  set(192, 198, 65);
  set(199, 199, 67);
  set(200, 203, 69);
  set(204, 207, 73);
  set(208, 208, 68);
  set(209, 209, 78);
  set(210, 214, 79);
  set(216, 216, 79);
  set(217, 220, 85);
  set(221, 221, 89);
  set(223, 223, 115);
  set(224, 230, 97);
  set(231, 231, 99);
  set(232, 235, 101);
  set(236, 239, 105);
  set(240, 240, 100);
  set(241, 241, 110);
  set(242, 246, 111);
  set(248, 248, 111);
  set(249, 252, 117);
  set(253, 253, 121);
  set(255, 255, 121);
  return t;
}

// The mapped value of every character below 256, for one case rule: "^" as a blank,
// 127 as the highest value (0xFFFF), 128 to 255 through the base letters, and without case
// sensitivity "a" to "z" upper-cased. (In the 8-bit twin 127 must sort after every other
// character; 0xFFFF does so as 255 would, since no other character maps to 255.)
constexpr std::array<std::uint16_t, 256> makeCollationMap(bool caseSensitive) {
  const std::array<std::uint8_t, 128> base = makeBaseLetters();
  std::array<std::uint16_t, 256> t{};
  // A character from 128 on takes the value of its base letter (itself where it has none).
  for (unsigned c = 0; c < 256; ++c)
    t[c] = static_cast<std::uint16_t>(BuiltInPlainWeight(c < 128 ? c : base[c - 128], caseSensitive));
  return t;
}

constexpr std::array<std::uint16_t, 256> kMapCaseInsensitive = makeCollationMap(false);
constexpr std::array<std::uint16_t, 256> kMapCaseSensitive = makeCollationMap(true);

constexpr int kNone = 0x7FFFFFFF;  // "no accent seen": greater than any position

// One string's reading state: its position, its first accent and the sharp-s toggle.
struct Reader {
  int pos = 0;
  int accent = kNone;
  bool held = false;
};

template <typename C>
inline unsigned mapChar(C raw, Reader& r, bool& advance, const std::uint16_t* map, TStrCmpOptions options) {
  const unsigned c = static_cast<std::make_unsigned_t<C>>(raw);
  advance = true;
  if (c < 128) return map[c];
  if (c > 255) {
    // Only the UTF-16 twin gets here; compared by code, "a" to "z" rule does not apply.
    return c;
  }
  if (c == 223 && !(options & scoLigatureSensitive)) {
    // Sharp s reads as "ss": the first reading holds the position, the second does not.
    r.held = !r.held;
    advance = !r.held;
    return map['s'];
  }
  if ((options & scoAccentSensitive) && r.accent == kNone) r.accent = r.pos;
  return map[c];
}

template <typename C>
int collate(const C* s1, int n1, const C* s2, int n2, TStrCmpOptions options) noexcept {
  const std::uint16_t* map = (options & scoCaseSensitive) ? kMapCaseSensitive.data() : kMapCaseInsensitive.data();
  Reader r1, r2;
  // A common start maps alike in both strings and leaves no state behind: an accented
  // character sets both accent positions to the same place, which cancel, and a sharp s
  // read as "ss" holds both positions alike and is read twice in both.
  {
    r1.pos = r2.pos = FirstDifference(s1, s2, n1 < n2 ? n1 : n2);
  }
  unsigned c1 = 0, c2 = 0;
  bool differ = false;
  while (r1.pos < n1 && r2.pos < n2) {
    // Fast path: two equal plain ASCII characters map alike and touch no state.
    const unsigned raw1 = static_cast<std::make_unsigned_t<C>>(s1[r1.pos]);
    if (raw1 < 128 && raw1 == static_cast<std::make_unsigned_t<C>>(s2[r2.pos]) && r1.accent == r2.accent) {
      r1.accent = r2.accent = kNone;
      ++r1.pos;
      ++r2.pos;
      continue;
    }
    bool adv1, adv2;
    c1 = mapChar(s1[r1.pos], r1, adv1, map, options);
    c2 = mapChar(s2[r2.pos], r2, adv2, map, options);
    if (r1.accent == r2.accent) r1.accent = r2.accent = kNone;
    if (c1 != c2) {
      differ = true;
      break;
    }
    if (adv1) ++r1.pos;
    if (adv2) ++r2.pos;
  }
  if (differ) return c1 < c2 ? -1 : 1;
  if (r1.pos < n1) return 1;
  if (r2.pos < n2) return -1;
  if (r1.accent < r2.accent) return 1;
  if (r2.accent < r1.accent) return -1;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Locale collations through ICU.

[[noreturn]] void raiseUnsupportedLocale(std::uint32_t localeId) {
  throw Exception(u"Locale " + rtl::fromUtf8(std::to_string(localeId)) + u" (" + LocaleToLanguageName(localeId) +
                  u") is not supported on this computer.");
}

[[noreturn]] void raiseSystemError(const char16_t* text) { throw Exception(text); }

constexpr char16_t kInvalidParameter[] = u"The parameter is incorrect.";
constexpr char16_t kInsufficientBuffer[] = u"The data area passed to a system call is too small.";

struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

// One collator per locale and strength rule, opened once and never changed afterwards,
// so that several threads may compare with it at once.
const UCollator* collatorFor(std::uint32_t localeId, TStrCmpOptions options) {
  static std::mutex mutex;
  static std::map<std::uint32_t, CollatorPtr> cache;
  const unsigned rule = options & (scoCaseSensitive | scoAccentSensitive);
  const std::uint32_t key = (localeId << 3) | rule;
  // The collator a thread used last, found without the lock: collators stay in the cache
  // unchanged for the life of the process, and a sort or search asks for the same one
  // at every comparison.
  thread_local std::uint32_t lastKey = 0;
  thread_local const UCollator* lastCollator = nullptr;
  if (lastCollator && lastKey == key) return lastCollator;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = cache.find(key);
  if (it != cache.end()) {
    lastKey = key;
    lastCollator = it->second.get();
    return lastCollator;
  }
  const storage::LocaleInfo* info = storage::findLocale(localeId);
  if (!info) raiseUnsupportedLocale(localeId);
  UErrorCode status = U_ZERO_ERROR;
  CollatorPtr collator(ucol_open(info->icuName, &status));
  if (U_FAILURE(status) || !collator) raiseUnsupportedLocale(localeId);
  // Case and accent sensitivity choose the strength: neither ignores both (primary),
  // accents only ignores case (secondary), case only ignores accents (primary plus
  // case level), both ignore nothing (tertiary).
  const bool caseSensitive = options & scoCaseSensitive;
  const bool accentSensitive = options & scoAccentSensitive;
  ucol_setStrength(collator.get(), accentSensitive ? (caseSensitive ? UCOL_TERTIARY : UCOL_SECONDARY) : UCOL_PRIMARY);
  ucol_setAttribute(collator.get(), UCOL_CASE_LEVEL, caseSensitive && !accentSensitive ? UCOL_ON : UCOL_OFF, &status);
  ucol_setAttribute(collator.get(), UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
  if (U_FAILURE(status)) raiseUnsupportedLocale(localeId);
  const UCollator* result = collator.get();
  cache.emplace(key, std::move(collator));
  lastKey = key;
  lastCollator = result;
  return result;
}

int icuCompare(const char16_t* s1, int n1, const char16_t* s2, int n2, TStrCmpOptions options, std::uint32_t localeId) {
  const UCollator* collator = collatorFor(localeId, options);
  switch (ucol_strcoll(collator, s1, n1, s2, n2)) {
    case UCOL_LESS:
      return -1;
    case UCOL_GREATER:
      return 1;
    default:
      return 0;
  }
}

// A short 8-bit text in UTF-16 through a code page, on the stack when it fits.
class WideOf {
 public:
  WideOf(const char* s, int n, unsigned codePage) : size_(n) {
    char16_t* out = buffer_;
    if (n > static_cast<int>(std::size(buffer_))) {
      heap_.resize(static_cast<std::size_t>(n));
      out = heap_.data();
    }
    rtl::ansiToWideBuffer(s, static_cast<std::size_t>(n), out, static_cast<std::size_t>(n), codePage);
    data_ = out;
  }
  const char16_t* data() const { return data_; }
  int size() const { return size_; }

 private:
  char16_t buffer_[256];
  std::u16string heap_;
  const char16_t* data_ = nullptr;
  int size_;
};

unsigned localeCodePage(std::uint32_t localeId) {
  const storage::LocaleInfo* info = storage::findLocale(localeId);
  if (!info) raiseUnsupportedLocale(localeId);
  return info->ansiCodePage;
}

template <typename C>
int lengthOf(const C* s, int n) {
  if (n >= 0) return n;
  int len = 0;
  if (s) {
    while (s[len] != 0) ++len;
  }
  return len;
}

// ---------------------------------------------------------------------------------------
// Ligatures.

// The spelled-out form of a ligature (ASCII letters), nullptr for other characters.
const char16_t* ligatureW(char16_t c) {
  switch (c) {
    case u'\u00C6': return u"AE";
    case u'\u00E6': return u"ae";
    case u'\u0152': return u"OE";
    case u'\u0153': return u"oe";
    case u'\u00DF': return u"ss";
    case u'\u0132': return u"IJ";
    case u'\u0133': return u"ij";
    case u'\uFB00': return u"ff";
    case u'\uFB01': return u"fi";
    case u'\uFB02': return u"fl";
    case u'\uFB03': return u"ffi";
    case u'\uFB04': return u"ffl";
    case u'\uFB05': return u"st";
    case u'\uFB06': return u"st";
    default: return nullptr;
  }
}

// An 8-bit character's ligature, read in the code page of the buffer's locale.
const char16_t* ligatureA(unsigned char c, const char16_t* codePage) { return c < 128 ? nullptr : ligatureW(codePage[c]); }

int expandedLength(const char* s, int n, std::uint32_t localeId) {
  const char16_t* table = rtl::codePageTable(localeId == BuiltInLocaleId ? 1252 : localeCodePage(localeId));
  int len = 0;
  for (int i = 0; i < n; ++i) {
    const char16_t* l = ligatureA(static_cast<unsigned char>(s[i]), table);
    len += l ? static_cast<int>(std::char_traits<char16_t>::length(l)) : 1;
  }
  return len;
}

int expandedLength(const char16_t* s, int n, std::uint32_t) {
  int len = 0;
  for (int i = 0; i < n; ++i) {
    const char16_t* l = ligatureW(s[i]);
    len += l ? static_cast<int>(std::char_traits<char16_t>::length(l)) : 1;
  }
  return len;
}

// ---------------------------------------------------------------------------------------
// Shared forms of the twins.

int compareLocale(const char* s1, int n1, const char* s2, int n2, TStrCmpOptions options, std::uint32_t localeId);
int compareLocale(const char16_t* s1, int n1, const char16_t* s2, int n2, TStrCmpOptions options,
                  std::uint32_t localeId);

template <typename C>
int comparePrefix(const C* d, int nd, const C* b, int nb, TStrCmpOptions options, std::uint32_t localeId, int& used) {
  nd = lengthOf(d, nd);
  nb = lengthOf(b, nb);
  if (options & scoLigatureSensitive) {
    used = std::min(nd, nb);
    const int r = compareLocale(d, used, b, used, options & ~scoLigatureSensitive, localeId);
    return (r == 0 && used < nb) ? -1 : r;
  }
  const int x = expandedLength(b, nb, localeId);
  const int q = std::min(nd, x);
  const int y = expandedLength(d, q, localeId);
  used = std::max(0, std::min(nd, 2 * x - y));
  return compareLocale(d, used, b, nb, options, localeId);
}

template <typename C>
int compareWithTerminators(const C* s1, int n1, const C* s2, int n2, TStrCmpOptions options, std::uint32_t localeId,
                           bool& handled) {
  handled = false;
  const bool z1 = n1 > 0 && s1[n1 - 1] == 0;
  const bool z2 = n2 > 0 && s2[n2 - 1] == 0;
  if (!z1 && !z2) return 0;
  handled = true;
  const TStrCmpOptions prefixOptions = options & ~scoAccentSensitive;
  int used = 0;
  if (z1 && z2) return compareLocale(s1, n1 - 1, s2, n2 - 1, options, localeId);
  if (z1) {
    const int r = comparePrefix(s2, n2, s1, n1 - 1, prefixOptions, localeId, used);
    return r == 0 ? 1 : -r;
  }
  const int r = comparePrefix(s1, n1, s2, n2 - 1, prefixOptions, localeId, used);
  return r == 0 ? -1 : r;
}

// The order of two 8-bit texts of a locale collation decided by their ranks, without the
// collator: -1 or 1 where the ranks of both differ, kUndecided where they cannot tell (a
// text without ranks, no ranks for the collation, or the same ranks as far as they are kept).
constexpr int kUndecided = 2;
int compareByRanks(const char* s1, int n1, const char* s2, int n2, TStrCmpOptions options, std::uint32_t localeId);

int compareLocale(const char* s1, int n1, const char* s2, int n2, TStrCmpOptions options, std::uint32_t localeId) {
  bool handled;
  const int t = compareWithTerminators(s1, n1, s2, n2, options, localeId, handled);
  if (handled) return t;
  if (localeId == BuiltInLocaleId) return collate(s1, n1, s2, n2, options);
  if (n1 >= 0 && n2 >= 0) {
    // Index searches and sorts compare texts of one collation many times over: the ranks tell
    // most pairs apart without the texts in UTF-16 (only a known locale has ranks).
    const int r = compareByRanks(s1, n1, s2, n2, options, localeId);
    if (r != kUndecided) return r;
  }
  const unsigned cp = localeCodePage(localeId);
  // The same bytes are the same text.
  if (n1 == n2 && n1 >= 0 && std::memcmp(s1, s2, static_cast<std::size_t>(n1)) == 0) return 0;
  const WideOf w1(s1, n1, cp), w2(s2, n2, cp);
  return icuCompare(w1.data(), w1.size(), w2.data(), w2.size(), options, localeId);
}

int compareLocale(const char16_t* s1, int n1, const char16_t* s2, int n2, TStrCmpOptions options,
                  std::uint32_t localeId) {
  bool handled;
  const int t = compareWithTerminators(s1, n1, s2, n2, options, localeId, handled);
  if (handled) return t;
  if (localeId == BuiltInLocaleId) return collate(s1, n1, s2, n2, options);
  return icuCompare(s1, n1, s2, n2, options, localeId);
}

// Wildcard matching over a text position t and a pattern position p.
template <typename C>
bool matchFrom(const C* text, int textLen, int t, const C* pattern, int patternLen, int p, C escape, C anySequence,
               C anyChar, TStrCmpOptions options, std::uint32_t localeId) {
  while (true) {
    if (p >= patternLen) return t >= textLen;
    const C pc = pattern[p];
    if (anyChar != 0 && pc == anyChar) {
      if (t >= textLen) return false;
      ++t;
      ++p;
      continue;
    }
    if (anySequence != 0 && pc == anySequence) {
      // A run of sequence wildcards is one: "a**" matches "a" as "a*" does.
      while (p + 1 < patternLen && pattern[p + 1] == anySequence) ++p;
      if (p == patternLen - 1) return true;
      for (int from = t; from < textLen; ++from) {
        if (matchFrom(text, textLen, from, pattern, patternLen, p + 1, escape, anySequence, anyChar, options,
                      localeId)) {
          return true;
        }
      }
      return false;
    }
    if (t >= textLen) return false;
    // A literal run: up to the next special character; an escape makes the next pattern
    // character part of the run whatever it is.
    int start = p;
    if (escape != 0 && pc == escape && p + 1 < patternLen) start = ++p;
    int end = start + 1;
    while (end < patternLen && !(escape != 0 && pattern[end] == escape) &&
           !(anyChar != 0 && pattern[end] == anyChar) && !(anySequence != 0 && pattern[end] == anySequence)) {
      ++end;
    }
    int used = 0;
    if (comparePrefix(text + t, textLen - t, pattern + start, end - start, options | scoLigatureSensitive, localeId,
                      used) != 0) {
      return false;
    }
    t += used;
    p = end;
  }
}

template <typename C>
bool matchWildcard(const C* text, int textLen, const C* pattern, int patternLen, C escape, C anySequence, C anyChar,
                   TStrCmpOptions options, std::uint32_t localeId) {
  return matchFrom(text, lengthOf(text, textLen), 0, pattern, lengthOf(pattern, patternLen), 0, escape, anySequence,
                   anyChar, options, localeId);
}

bool matchText(const String& text, std::size_t t, const String& pattern, std::size_t p, bool caseSensitive,
               char16_t escape, char16_t anySequence, char16_t anyChar) {
  auto same = [caseSensitive](char16_t a, char16_t b) {
    return caseSensitive ? a == b : Latin1UpperCaseW(a) == Latin1UpperCaseW(b);
  };
  while (true) {
    if (t >= text.size()) {
      return p >= pattern.size() || (p == pattern.size() - 1 && anySequence != 0 && pattern[p] == anySequence);
    }
    if (p >= pattern.size()) return false;
    const char16_t pc = pattern[p];
    if (escape != 0 && pc == escape && p + 1 < pattern.size()) {
      if (!same(pattern[p + 1], text[t])) return false;
      p += 2;
      ++t;
    } else if (anySequence != 0 && pc == anySequence) {
      if (p == pattern.size() - 1) return true;
      for (std::size_t from = t; from <= text.size(); ++from) {
        if (matchText(text, from, pattern, p + 1, caseSensitive, escape, anySequence, anyChar)) return true;
      }
      return false;
    } else if (anyChar != 0 && pc == anyChar) {
      ++p;
      ++t;
    } else {
      if (!same(pc, text[t])) return false;
      ++p;
      ++t;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Case mapping through ICU.

int icuCaseMap(char16_t* dest, int destCount, const char16_t* src, int srcCount, std::uint32_t localeId, bool upper) {
  const storage::LocaleInfo* info = storage::findLocale(localeId);
  if (!info) raiseUnsupportedLocale(localeId);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = upper ? u_strToUpper(dest, destCount, src, srcCount, info->icuName, &status)
                          : u_strToLower(dest, destCount, src, srcCount, info->icuName, &status);
  if (destCount == 0 && status == U_BUFFER_OVERFLOW_ERROR) return n;
  if (status == U_BUFFER_OVERFLOW_ERROR || n > destCount) raiseSystemError(kInsufficientBuffer);
  if (U_FAILURE(status)) raiseSystemError(kInvalidParameter);
  return n;
}

int caseMapW(char16_t* dest, int destCount, const char16_t* src, int srcCount, std::uint32_t localeId, bool upper) {
  srcCount = lengthOf(src, srcCount);
  if (srcCount == 0) return 0;
  if (localeId == BuiltInLocaleId) {
    if (destCount == 0) return srcCount;
    if (destCount < srcCount) raiseSystemError(kInsufficientBuffer);
    for (int i = 0; i < srcCount; ++i) dest[i] = upper ? Latin1UpperCaseW(src[i]) : Latin1LowerCaseW(src[i]);
    return srcCount;
  }
  return icuCaseMap(dest, destCount, src, srcCount, localeId, upper);
}

int caseMapA(char* dest, int destCount, const char* src, int srcCount, std::uint32_t localeId, bool upper) {
  srcCount = lengthOf(src, srcCount);
  if (srcCount == 0) return 0;
  if (localeId == BuiltInLocaleId) {
    if (destCount == 0) return srcCount;
    if (destCount < srcCount) raiseSystemError(kInsufficientBuffer);
    for (int i = 0; i < srcCount; ++i) dest[i] = upper ? Latin1UpperCaseA(src[i]) : Latin1LowerCaseA(src[i]);
    return srcCount;
  }
  const unsigned cp = localeCodePage(localeId);
  const WideOf wide(src, srcCount, cp);
  const int needed = icuCaseMap(nullptr, 0, wide.data(), wide.size(), localeId, upper);
  std::u16string mapped(static_cast<std::size_t>(needed), u'\0');
  icuCaseMap(mapped.data(), needed, wide.data(), wide.size(), localeId, upper);
  const AnsiString bytes = rtl::stringToAnsi(mapped, cp);
  const int n = static_cast<int>(bytes.size());
  if (destCount == 0) return n;
  if (destCount < n) raiseSystemError(kInsufficientBuffer);
  std::copy(bytes.begin(), bytes.end(), dest);
  return n;
}

bool isIdentifierLetter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'Ä' || c == u'Ö' || c == u'Ü' || c == u'ä' ||
         c == u'ö' || c == u'ü';
}

bool isIdentifierChar(char16_t c) {
  return isIdentifierLetter(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_' || c == u'ß';
}

bool asciiEqualIgnoreCase(const String& a, const char16_t* b) {
  const std::size_t n = std::char_traits<char16_t>::length(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (UpCaseAsciiW(a[i]) != UpCaseAsciiW(b[i])) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Weight ranks of a locale collation: the dense sort prefix.

// One collation element's weights: its primary (32 bits) and secondary (16 bits) weight.
struct Weights {
  std::uint32_t primary = 0;
  std::uint32_t secondary = 0;
};

// The collation elements of a text, each put together from the element iterator's halves
// (an element whose weights do not fit one 32-bit value comes as two, the second marked as
// a continuation). False when the iterator fails.
bool elementWeights(const UCollator* collator, const std::u16string& text, std::vector<Weights>& out) {
  out.clear();
  UErrorCode status = U_ZERO_ERROR;
  UCollationElements* it =
      ucol_openElements(collator, reinterpret_cast<const UChar*>(text.data()), static_cast<std::int32_t>(text.size()), &status);
  if (U_FAILURE(status) || it == nullptr) return false;
  const auto continuation = [](std::int32_t ce) { return (static_cast<std::uint32_t>(ce) & 0xC0u) == 0xC0u; };
  std::int32_t ce = ucol_next(it, &status);
  while (U_SUCCESS(status) && ce != UCOL_NULLORDER) {
    const auto first = static_cast<std::uint32_t>(ce);
    std::uint32_t second = 0;
    ce = ucol_next(it, &status);
    if (U_SUCCESS(status) && ce != UCOL_NULLORDER && continuation(ce)) {
      second = static_cast<std::uint32_t>(ce);
      ce = ucol_next(it, &status);
    }
    out.push_back(Weights{(first & 0xFFFF0000u) | (second >> 16), (first & 0xFF00u) | ((second >> 8) & 0xFFu)});
  }
  ucol_closeElements(it);
  return U_SUCCESS(status);
}

std::u16string normalizedNfd(const std::u16string& s) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
  if (U_FAILURE(status)) return {};
  UChar out[64];
  const std::int32_t n = unorm2_normalize(nfd, reinterpret_cast<const UChar*>(s.data()), static_cast<std::int32_t>(s.size()),
                                          out, static_cast<std::int32_t>(std::size(out)), &status);
  if (U_FAILURE(status)) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(out), static_cast<std::size_t>(n));
}

// A collator compared at the primary or the secondary strength gives the same order as the
// list of its elements' primary weights, then (secondary strength) that of their secondary
// weights, each list compared item by item with the shorter one first. Ranks stand for the
// weights the characters of the locale's code page and the collation's contractions give:
// one byte each (2 and up, in the weights' order), so that a prefix of a text is its primary
// ranks, a 1, then its secondary ranks, zero padded. A text is cut into pieces as the
// collation cuts it (a contraction where the longest one of its bytes begins, else one
// character) and each piece's ranks come from a table made once.
struct RankTable {
  static constexpr int kMaxRanks = 6;
  struct Piece {
    std::uint8_t primaryCount = 0, secondaryCount = 0;
    std::uint8_t primary[kMaxRanks] = {}, secondary[kMaxRanks] = {};
    bool usable = false;
  };
  int levels = 0;  // 1 or 2 weight lists; 0: ranks cannot stand for this collation
  std::array<Piece, 256> single{};
  // The contractions written in the code page by their first byte, longest first.
  std::array<std::vector<std::pair<std::string, Piece>>, 256> contractions;
  // Two neighbouring pieces, one ending or the other beginning with a decomposed character,
  // whose code points meet in a contraction: the collation may cut such a text otherwise.
  std::vector<std::uint64_t> blocked = std::vector<std::uint64_t>(256 * 256 / 64, 0);

  // The characters that are always a piece of their own wherever a piece may begin: no
  // contraction begins with them, they have ranks and no neighbour is blocked with them. A run
  // of them at the start of two texts gives both the same ranks.
  std::array<bool, 256> plain{};

  bool isBlocked(unsigned x, unsigned y) const { return (blocked[(x * 256 + y) >> 6] >> ((x * 256 + y) & 63)) & 1u; }
};

bool makePiece(const UCollator* collator, const std::u16string& text, int levels,
               const std::vector<std::uint32_t>& primaries, const std::vector<std::uint32_t>& secondaries,
               RankTable::Piece& piece) {
  std::vector<Weights> w;
  if (!elementWeights(collator, text, w)) return false;
  const auto rank = [](const std::vector<std::uint32_t>& all, std::uint32_t v) {
    return static_cast<std::uint8_t>(2 + (std::lower_bound(all.begin(), all.end(), v) - all.begin()));
  };
  for (const Weights& e : w) {
    if (e.primary != 0) {
      if (piece.primaryCount == RankTable::kMaxRanks) return false;
      piece.primary[piece.primaryCount++] = rank(primaries, e.primary);
    }
    if (levels == 2 && e.secondary != 0) {
      if (piece.secondaryCount == RankTable::kMaxRanks) return false;
      piece.secondary[piece.secondaryCount++] = rank(secondaries, e.secondary);
    }
  }
  piece.usable = true;
  return true;
}

// The code points of a text.
std::vector<UChar32> codePoints(const std::u16string& s) {
  std::vector<UChar32> cps;
  for (std::size_t i = 0; i < s.size();) {
    UChar32 c = 0;
    U16_NEXT(s.data(), i, s.size(), c);
    cps.push_back(c);
  }
  return cps;
}

// The contractions of a collator, and apart the strings of its prefix rules (a context, then
// the character it changes); false when they cannot be read. A collation with context before
// a character is left to its sort key.
bool contractionStrings(const UCollator* collator, std::vector<std::u16string>& contractions,
                        std::vector<std::u16string>& prefixRules) {
  UErrorCode status = U_ZERO_ERROR;
  USet* plain = uset_openEmpty();
  USet* withPrefixes = uset_openEmpty();
  ucol_getContractionsAndExpansions(collator, plain, nullptr, false, &status);
  ucol_getContractionsAndExpansions(collator, withPrefixes, nullptr, true, &status);
  const auto strings = [&status](const USet* set) {
    std::vector<std::u16string> all;
    for (std::int32_t i = 0, n = uset_getItemCount(set); i < n && U_SUCCESS(status); ++i) {
      UChar32 start = 0, end = 0;
      UChar buffer[32];
      const std::int32_t length = uset_getItem(set, i, &start, &end, buffer, static_cast<std::int32_t>(std::size(buffer)), &status);
      if (length > 0) all.emplace_back(reinterpret_cast<const char16_t*>(buffer), static_cast<std::size_t>(length));
    }
    return all;
  };
  contractions = strings(plain);
  // The strings of prefix rules are those of the second set alone.
  uset_removeAll(withPrefixes, plain);
  prefixRules = strings(withPrefixes);
  uset_close(plain);
  uset_close(withPrefixes);
  return !U_FAILURE(status);
}

// Blocks in T the neighbouring characters whose decomposed code points meet in a contraction
// (Meeting, sorted) or that are a prefix rule's context and character (AfterContext), then
// marks the characters that stay plain.
void markBlocked(const std::array<std::u16string, 256>& decomposed, const std::array<std::u16string, 256>& wideBytes,
                 const std::vector<std::pair<UChar32, UChar32>>& meeting,
                 const std::vector<std::pair<unsigned, unsigned>>& afterContext, RankTable& t) {
  for (unsigned x = 0; x < 256; ++x) {
    for (unsigned y = 0; y < 256; ++y) {
      if (decomposed[x].empty() || decomposed[y].empty()) continue;
      const bool changed = decomposed[x] != wideBytes[x] || decomposed[y] != wideBytes[y];
      if (!changed) continue;
      const std::vector<UChar32> a = codePoints(decomposed[x]), b = codePoints(decomposed[y]);
      if (std::binary_search(meeting.begin(), meeting.end(), std::make_pair(a.back(), b.front())))
        t.blocked[(x * 256 + y) >> 6] |= std::uint64_t(1) << ((x * 256 + y) & 63);
    }
  }
  for (const auto& [x, y] : afterContext) t.blocked[(x * 256 + y) >> 6] |= std::uint64_t(1) << ((x * 256 + y) & 63);
  for (unsigned c = 0; c < 256; ++c) {
    bool plain = t.contractions[c].empty() && t.single[c].usable;
    for (unsigned o = 0; o < 256 && plain; ++o) plain = !t.isBlocked(c, o) && !t.isBlocked(o, c);
    t.plain[c] = plain;
  }
}

void buildRankTable(const UCollator* collator, unsigned codePage, int levels, RankTable& t) {
  t.levels = 0;
  UErrorCode status = U_ZERO_ERROR;
  if (ucol_getAttribute(collator, UCOL_ALTERNATE_HANDLING, &status) != UCOL_NON_IGNORABLE ||
      ucol_getAttribute(collator, UCOL_FRENCH_COLLATION, &status) != UCOL_OFF ||
      ucol_getAttribute(collator, UCOL_NUMERIC_COLLATION, &status) != UCOL_OFF || U_FAILURE(status))
    return;
  std::vector<std::u16string> contractions, prefixRules;
  if (!contractionStrings(collator, contractions, prefixRules)) return;

  // The characters of the code page.
  std::array<char16_t, 256> wide{};
  std::array<std::u16string, 256> decomposed;
  for (unsigned b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    rtl::ansiToWideBuffer(&c, 1, &wide[b], 1, codePage);
    decomposed[b] = normalizedNfd(std::u16string(1, wide[b]));
  }
  // The code points the decomposed characters of the code page are made of: a contraction
  // of any other code point never meets a text of the code page.
  std::vector<UChar32> present;
  for (unsigned b = 0; b < 256; ++b)
    for (const UChar32 c : codePoints(decomposed[b])) present.push_back(c);
  std::sort(present.begin(), present.end());
  // Whether a text of the code page can hold the decomposed string: each of its letters with
  // the marks after it must be found in the decomposition of one character (the marks after a
  // letter all come from the character that brings the letter).
  std::vector<std::vector<UChar32>> characters;
  for (unsigned b = 0; b < 256; ++b) characters.push_back(codePoints(decomposed[b]));
  const auto meets = [&present, &characters](const std::u16string& c) {
    const std::vector<UChar32> cps = codePoints(normalizedNfd(c));
    if (!std::all_of(cps.begin(), cps.end(), [&present](UChar32 x) { return std::binary_search(present.begin(), present.end(), x); }))
      return false;
    for (std::size_t i = 0; i < cps.size();) {
      std::size_t end = i + 1;
      while (end < cps.size() && u_getCombiningClass(cps[end]) != 0) ++end;
      if (u_getCombiningClass(cps[i]) == 0) {
        const bool found = std::any_of(characters.begin(), characters.end(), [&](const std::vector<UChar32>& ch) {
          return !ch.empty() && ch[0] == cps[i] &&
                 std::all_of(cps.begin() + static_cast<std::ptrdiff_t>(i) + 1, cps.begin() + static_cast<std::ptrdiff_t>(end),
                             [&ch](UChar32 m) { return std::find(ch.begin() + 1, ch.end(), m) != ch.end(); });
        });
        if (!found) return false;
      }
      i = end;
    }
    return true;
  };
  // The bytes of a text written in the code page; empty when it cannot be.
  const auto inCodePage = [&wide](const std::u16string& c) {
    UErrorCode nfcStatus = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&nfcStatus);
    UChar composed[32];
    const std::int32_t n = unorm2_normalize(nfc, reinterpret_cast<const UChar*>(c.data()), static_cast<std::int32_t>(c.size()),
                                            composed, static_cast<std::int32_t>(std::size(composed)), &nfcStatus);
    std::string bytes;
    if (U_FAILURE(nfcStatus)) return bytes;
    for (std::int32_t i = 0; i < n; ++i) {
      const auto* at = std::find(wide.begin() + 1, wide.end(), static_cast<char16_t>(composed[i]));
      if (at == wide.end()) return std::string();
      bytes += static_cast<char>(at - wide.begin());
    }
    return bytes;
  };
  std::vector<std::string> written;
  // A prefix rule (one character changed after another) is cut as a contraction of the two;
  // where the first ends a longer piece the collation may weigh the second otherwise, so such
  // a text gets no ranks.
  std::vector<std::pair<unsigned, unsigned>> afterContext;
  for (const std::u16string& c : prefixRules) {
    if (!meets(c)) continue;
    const std::string bytes = inCodePage(c);
    if (bytes.size() != 2) return;
    written.push_back(bytes);
    afterContext.emplace_back(static_cast<unsigned char>(bytes[0]), static_cast<unsigned char>(bytes[1]));
  }
  // Each contraction either lies inside one character (a letter and its marks, met only
  // within a decomposed character) or is written in the code page and cut as such.
  std::vector<std::pair<UChar32, UChar32>> meeting;
  for (const std::u16string& c : contractions) {
    if (!meets(c)) continue;
    const std::vector<UChar32> cps = codePoints(normalizedNfd(c));
    if (cps.size() < 2 || u_getCombiningClass(cps[0]) != 0) return;
    bool marksOnly = true;
    for (std::size_t i = 1; i < cps.size(); ++i) {
      meeting.emplace_back(cps[i - 1], cps[i]);
      marksOnly = marksOnly && u_getCombiningClass(cps[i]) != 0;
    }
    if (marksOnly) continue;
    const std::string bytes = inCodePage(c);
    if (bytes.empty()) return;
    if (std::find(written.begin(), written.end(), bytes) == written.end()) written.push_back(bytes);
  }
  // The weights, ranked.
  std::vector<std::uint32_t> primaries, secondaries;
  std::vector<Weights> w;
  const auto collect = [&](const std::u16string& text) {
    if (!elementWeights(collator, text, w)) return false;
    for (const Weights& e : w) {
      if (e.primary != 0) primaries.push_back(e.primary);
      if (e.secondary != 0) secondaries.push_back(e.secondary);
    }
    return true;
  };
  std::array<std::u16string, 256> wideBytes;
  for (unsigned b = 0; b < 256; ++b) {
    wideBytes[b] = std::u16string(1, wide[b]);
    if (!collect(wideBytes[b])) return;
  }
  std::vector<std::u16string> wideWritten;
  for (const std::string& bytes : written) {
    std::u16string text;
    for (const char c : bytes) text += wide[static_cast<unsigned char>(c)];
    wideWritten.push_back(text);
    if (!collect(text)) return;
  }
  for (auto* v : {&primaries, &secondaries}) {
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
    if (v->size() > 254) return;
  }
  for (unsigned b = 0; b < 256; ++b) {
    // A character whose decomposition begins with a mark could join the character before.
    const std::vector<UChar32> cps = codePoints(decomposed[b]);
    if (cps.empty() || u_getCombiningClass(cps[0]) != 0) continue;
    makePiece(collator, wideBytes[b], levels, primaries, secondaries, t.single[b]);
  }
  for (std::size_t i = 0; i < written.size(); ++i) {
    RankTable::Piece piece;
    if (!makePiece(collator, wideWritten[i], levels, primaries, secondaries, piece)) return;
    t.contractions[static_cast<unsigned char>(written[i][0])].emplace_back(written[i], piece);
  }
  for (auto& list : t.contractions)
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  std::sort(meeting.begin(), meeting.end());
  markBlocked(decomposed, wideBytes, meeting, afterContext, t);
  t.levels = levels;
}

// The rank table of a locale collation under Options, made at its first use; nullptr when
// ranks cannot stand for it (case sensitivity, an unknown locale, an unusual collation).
const RankTable* rankTableFor(std::uint32_t localeId, TStrCmpOptions options) {
  if (options & scoCaseSensitive) return nullptr;
  const int levels = (options & scoAccentSensitive) ? 2 : 1;
  static std::mutex mutex;
  static std::map<std::uint32_t, std::unique_ptr<RankTable>> cache;
  const std::uint32_t key = (localeId << 3) | static_cast<std::uint32_t>(levels);
  thread_local std::uint32_t lastKey = 0;
  thread_local const RankTable* lastTable = nullptr;
  if (lastTable && lastKey == key) return lastTable->levels ? lastTable : nullptr;
  const storage::LocaleInfo* info = storage::findLocale(localeId);
  if (!info) return nullptr;
  const UCollator* collator = collatorFor(localeId, options);
  std::lock_guard<std::mutex> lock(mutex);
  std::unique_ptr<RankTable>& table = cache[key];
  if (!table) {
    table = std::make_unique<RankTable>();
    buildRankTable(collator, info->ansiCodePage, levels, *table);
  }
  lastKey = key;
  lastTable = table.get();
  return table->levels ? table.get() : nullptr;
}

// The piece of text s (n bytes) at i as the collation cuts it: the longest contraction there,
// else one character; length receives its byte count.
const RankTable::Piece* rankPieceAt(const RankTable& t, const unsigned char* s, int n, int i, int& length) {
  for (const auto& [text, piece] : t.contractions[s[i]]) {
    const int m = static_cast<int>(text.size());
    if (m > n - i) continue;
    // Contractions are a few characters: compared in place rather than through a call.
    int same = 0;
    while (same < m && s[i + same] == static_cast<unsigned char>(text[static_cast<std::size_t>(same)])) ++same;
    if (same == m) {
      length = m;
      return &piece;
    }
  }
  length = 1;
  return &t.single[s[i]];
}

// The ranks of one text of a comparison, read one at a time: its primary ranks, then (second
// pass) its secondary ones. Each piece read is checked (ranks known, the collation cuts the text
// there as its bytes show), so that the ranks read so far are those of the text's whole rank
// list.
class RankReader {
 public:
  RankReader(const RankTable& t, const unsigned char* s, int n) : t_(t), s_(s), n_(n) {}
  // The next rank of the level: 0 at the end of the text, -1 where a piece has no ranks.
  int next(bool secondary) {
    while (k_ >= count(secondary)) {
      if (at_ >= n_) return 0;
      // A plain character is a usable piece of its own that no neighbour is blocked with.
      if (const unsigned c = s_[at_]; t_.plain[c]) {
        piece_ = &t_.single[c];
        ++at_;
        k_ = 0;
        continue;
      }
      int length = 0;
      piece_ = pieceAt(at_, length);
      if (!piece_->usable) return -1;
      if (at_ + length < n_ && t_.isBlocked(s_[at_ + length - 1], s_[at_ + length])) return -1;
      at_ += length;
      k_ = 0;
    }
    return secondary ? piece_->secondary[k_++] : piece_->primary[k_++];
  }
  // Whether what follows the pieces read cannot change their ranks: the next piece has ranks
  // (a character that begins with a mark has none: it could join the piece before).
  bool settled() const {
    if (at_ >= n_) return true;
    int length = 0;
    return pieceAt(at_, length)->usable;
  }
  // Whether every piece after those read has ranks and is cut as its bytes show: what next
  // would find reading on to the end (-1 or not), without reading the ranks.
  bool restUsable() {
    while (at_ < n_) {
      if (t_.plain[s_[at_]]) {
        ++at_;
        continue;
      }
      int length = 0;
      const RankTable::Piece* piece = pieceAt(at_, length);
      if (!piece->usable) return false;
      if (at_ + length < n_ && t_.isBlocked(s_[at_ + length - 1], s_[at_ + length])) return false;
      at_ += length;
    }
    return true;
  }
  // Back to the start of the level's ranks, the first From characters (plain ones, the same in
  // both texts) passed over.
  void restart(int From) {
    at_ = From;
    k_ = 0;
    piece_ = nullptr;
  }

 private:
  int count(bool secondary) const {
    if (piece_ == nullptr) return 0;
    return secondary ? piece_->secondaryCount : piece_->primaryCount;
  }
  const RankTable::Piece* pieceAt(int i, int& length) const { return rankPieceAt(t_, s_, n_, i, length); }

  const RankTable& t_;
  const unsigned char* s_;
  int n_;
  int at_ = 0;
  int k_ = 0;
  const RankTable::Piece* piece_ = nullptr;
};

// The ranks of a text: false when one of its characters has none or the collation may cut it
// otherwise than its bytes show. Every piece is checked, also past the prefix's end.
bool rankPrefix(const RankTable& t, const unsigned char* s, int n, std::uint8_t* out, int bytes) {
  RankReader reader(t, s, n);
  int o = 0;
  for (int x; (x = reader.next(false)) != 0;) {
    if (x < 0) return false;
    // A full prefix: the rest of the text is only checked.
    if (o >= bytes) {
      if (!reader.restUsable()) return false;
      break;
    }
    out[o++] = static_cast<std::uint8_t>(x);
  }
  if (t.levels == 2 && o < bytes) {
    out[o++] = 1;
    // The pieces were all checked by the first pass.
    reader.restart(0);
    for (int x; o < bytes && (x = reader.next(true)) > 0;) out[o++] = static_cast<std::uint8_t>(x);
  }
  if (o < bytes) std::memset(out + o, 0, static_cast<std::size_t>(bytes - o));
  return true;
}

int compareByRanks(const char* s1, int n1, const char* s2, int n2, TStrCmpOptions options, std::uint32_t localeId) {
  const RankTable* table = rankTableFor(localeId, options);
  if (table == nullptr) return kUndecided;
  // The same bytes are the same text (the locale is known: it has ranks).
  if (n1 == n2 && std::memcmp(s1, s2, static_cast<std::size_t>(n1)) == 0) return 0;
  // The rank lists compared as rankPrefix's prefixes of any length compare: rank by rank, a
  // list that ends first is the lower, primary ranks first, then (accents counting) the
  // secondary ones. The first rank that differs decides once both texts are settled there.
  const auto* u1 = reinterpret_cast<const unsigned char*>(s1);
  const auto* u2 = reinterpret_cast<const unsigned char*>(s2);
  // A common start of plain characters is a run of the same one-character pieces in both.
  int same = 0;
  for (const int n = std::min(n1, n2); same < n && u1[same] == u2[same] && table->plain[u1[same]];) ++same;
  RankReader a(*table, u1, n1);
  RankReader b(*table, u2, n2);
  for (int pass = 0; pass < table->levels; ++pass) {
    const bool secondary = pass == 1;
    a.restart(same);
    b.restart(same);
    for (;;) {
      const int x = a.next(secondary), y = b.next(secondary);
      if (x < 0 || y < 0) return kUndecided;
      if (x != y) {
        if (!a.settled() || !b.settled()) return kUndecided;
        return x < y ? -1 : 1;
      }
      if (x == 0) break;
    }
  }
  return kUndecided;
}

// The OEM (850) to ANSI (1252) table with best-fit characters, and back.
constexpr std::uint8_t kOemToAnsiHigh[128] = {
    199, 252, 233, 226, 228, 224, 229, 231, 234, 235, 232, 239, 238, 236, 196, 197,  //
    201, 230, 198, 244, 246, 242, 251, 249, 255, 214, 220, 248, 163, 216, 215, 131,  //
    225, 237, 243, 250, 241, 209, 170, 186, 191, 174, 172, 189, 188, 161, 171, 187,  //
    166, 166, 166, 166, 166, 193, 194, 192, 169, 166, 166, 43,  43,  162, 165, 43,   //
    43,  45,  45,  43,  45,  43,  227, 195, 43,  43,  45,  45,  166, 45,  43,  164,  //
    240, 208, 202, 203, 200, 105, 205, 206, 207, 43,  43,  166, 95,  166, 204, 175,  //
    211, 223, 212, 210, 245, 213, 181, 254, 222, 218, 219, 217, 253, 221, 175, 180,  //
    173, 177, 61,  190, 182, 167, 247, 184, 176, 168, 183, 185, 179, 178, 166, 255,  //
};

constexpr std::uint8_t kAnsiToOemHigh[128] = {
    95,  95,  39,  159, 34,  46,  197, 206, 94,  37,  83,  60,  79,  95,  90,  95,   //
    95,  39,  39,  34,  34,  7,   45,  45,  126, 84,  115, 62,  111, 95,  122, 89,   //
    255, 173, 189, 156, 207, 190, 221, 245, 249, 184, 166, 174, 170, 240, 169, 238,  //
    248, 241, 253, 252, 239, 230, 244, 250, 247, 251, 167, 175, 172, 171, 243, 168,  //
    183, 181, 182, 199, 142, 143, 146, 128, 212, 144, 210, 211, 222, 214, 215, 216,  //
    209, 165, 227, 224, 226, 229, 153, 158, 157, 235, 233, 234, 154, 237, 232, 225,  //
    133, 160, 131, 198, 132, 134, 145, 135, 138, 130, 136, 137, 141, 161, 140, 139,  //
    208, 164, 149, 162, 147, 228, 148, 246, 155, 151, 163, 150, 129, 236, 231, 255,  //
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Single characters' ranks of a locale collation.

struct TLocaleCharRanks {
  // The first primary rank of a plain character (a piece of its own wherever it is met) that
  // has one; 0 for any other character.
  std::array<std::uint8_t, 256> first{};
  // Whether a character has ranks where a piece begins with it: what comes before it is cut
  // and weighed as its bytes show.
  std::array<bool, 256> settles{};
};

const TLocaleCharRanks* LocaleCharRanksFor(std::uint32_t LocaleId, TStrCmpOptions Options) noexcept {
  if (LocaleId == BuiltInLocaleId) return nullptr;
  try {
    const RankTable* table = rankTableFor(LocaleId, Options);
    if (table == nullptr) return nullptr;
    static std::mutex mutex;
    static std::map<const RankTable*, std::unique_ptr<TLocaleCharRanks>> made;
    std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<TLocaleCharRanks>& ranks = made[table];
    if (!ranks) {
      ranks = std::make_unique<TLocaleCharRanks>();
      for (unsigned c = 0; c < 256; ++c) {
        const RankTable::Piece& piece = table->single[c];
        ranks->settles[c] = piece.usable;
        if (table->plain[c] && piece.primaryCount > 0) ranks->first[c] = piece.primary[0];
      }
    }
    return ranks.get();
  } catch (...) {
    return nullptr;
  }
}

int LocaleQuickCompareA(const TLocaleCharRanks& Ranks, const char* S1, int N1, const char* S2, int N2) noexcept {
  const int common = N1 < N2 ? N1 : N2;
  const int p = FirstDifference(S1, S2, common);
  if (p == common) return N1 == N2 ? 0 : kCollateUndecided;
  const auto* u1 = reinterpret_cast<const unsigned char*>(S1);
  const auto* u2 = reinterpret_cast<const unsigned char*>(S2);
  // The same plain characters before the place are the same one-character pieces in both: the
  // pieces there begin at the place in both texts (compareByRanks's common start).
  for (int i = 0; i < p; ++i)
    if (Ranks.first[u1[i]] == 0) return kCollateUndecided;
  const unsigned x = Ranks.first[u1[p]], y = Ranks.first[u2[p]];
  if (x == 0 || y == 0 || x == y) return kCollateUndecided;
  // The first primary ranks that differ decide once the piece after each is read as it stands.
  if ((p + 1 < N1 && !Ranks.settles[u1[p + 1]]) || (p + 1 < N2 && !Ranks.settles[u2[p + 1]])) return kCollateUndecided;
  return x < y ? -1 : 1;
}

// ---------------------------------------------------------------------------------------

int CollateCompareA(const char* S1, int N1, const char* S2, int N2, TStrCmpOptions Options) noexcept {
  return collate(S1, N1, S2, N2, Options);
}

bool CollateSortPrefixA(const char* S, int N, TStrCmpOptions Options, std::uint8_t* Out, int Bytes) noexcept {
  if (N > 0 && S[N - 1] == 0) return false;
  const std::uint16_t* map = (Options & scoCaseSensitive) ? kMapCaseSensitive.data() : kMapCaseInsensitive.data();
  // Mapped values are below 255 except that of character 127 (the highest): it takes 255.
  const auto byteOf = [map](unsigned c) -> std::uint8_t {
    const unsigned m = map[c];
    return m > 254 ? 255 : static_cast<std::uint8_t>(m);
  };
  int o = 0;
  for (int i = 0; i < N && o < Bytes; ++i) {
    const unsigned c = static_cast<unsigned char>(S[i]);
    if (c == 223 && !(Options & scoLigatureSensitive)) {
      Out[o++] = byteOf('s');
      if (o < Bytes) Out[o++] = byteOf('s');
      continue;
    }
    Out[o++] = byteOf(c);
  }
  while (o < Bytes) Out[o++] = 0;
  return true;
}

bool LocaleSortPrefixA(const char* S, int N, TStrCmpOptions Options, std::uint32_t LocaleId, std::uint8_t* Out,
                       int Bytes) noexcept {
  if (LocaleId == BuiltInLocaleId) return CollateSortPrefixA(S, N, Options, Out, Bytes);
  if (N < 0 || (N > 0 && S[N - 1] == 0)) return false;
  try {
    const WideOf wide(S, N, localeCodePage(LocaleId));
    // The whole sort key of the collation the comparison uses: its bytes compare as the texts
    // do (it ends in a zero byte and holds no other). Its first Bytes bytes, zero padded, are
    // the prefix; a key too long for the buffer gives none.
    std::uint8_t key[512];
    const std::int32_t length =
        ucol_getSortKey(collatorFor(LocaleId, Options), wide.data(), wide.size(), key, static_cast<std::int32_t>(sizeof key));
    if (length <= 0 || length > static_cast<std::int32_t>(sizeof key)) return false;
    const int copied = std::min(Bytes, static_cast<int>(length));
    std::memcpy(Out, key, static_cast<std::size_t>(copied));
    if (copied < Bytes) std::memset(Out + copied, 0, static_cast<std::size_t>(Bytes - copied));
    return true;
  } catch (...) {
    return false;
  }
}

bool LocaleRankPrefixA(const char* S, int N, TStrCmpOptions Options, std::uint32_t LocaleId, std::uint8_t* Out,
                       int Bytes) noexcept {
  if (LocaleId == BuiltInLocaleId) return CollateSortPrefixA(S, N, Options, Out, Bytes);
  if (N < 0 || (N > 0 && S[N - 1] == 0)) return false;
  const RankTable* table = nullptr;
  try {
    table = rankTableFor(LocaleId, Options);
  } catch (...) {
    return false;
  }
  if (table == nullptr) return LocaleSortPrefixA(S, N, Options, LocaleId, Out, Bytes);
  return rankPrefix(*table, reinterpret_cast<const unsigned char*>(S), N, Out, Bytes);
}

int CollateCompareW(const char16_t* S1, int N1, const char16_t* S2, int N2, TStrCmpOptions Options) noexcept {
  return collate(S1, N1, S2, N2, Options);
}

bool CollateEqualsOnlyItselfA(const char* S, int N, TStrCmpOptions Options) noexcept {
  // The collation compares character by character through the map; a sharp s reads as the
  // map's "s" (twice without ligature sensitivity) and only characters above 127 touch the
  // accent state. A character of S below 128 that no other character maps alike can thus
  // only be met by itself, and the texts are equal only when they end together.
  const std::uint16_t* map = (Options & scoCaseSensitive) ? kMapCaseSensitive.data() : kMapCaseInsensitive.data();
  for (int i = 0; i < N; ++i) {
    const unsigned c = static_cast<unsigned char>(S[i]);
    if (c == 0 || c >= 128) return false;
    for (unsigned d = 0; d < 256; ++d)
      if (d != c && map[d] == map[c]) return false;
  }
  return true;
}

bool CollationEqualityKeyW(const char16_t* S, int N, TStrCmpOptions Options, std::uint32_t LocaleId,
                           std::u16string& Key) {
  // The built-in comparison walks both texts reading mapped values (a sharp s read twice
  // unless ligatures count): two texts compare equal when they give the same values and, with
  // accent sensitivity, read a character of 128 to 255 at the same places (the first place
  // where only one of them does decides). With ligatures counted both walks keep the same
  // place, so the key is the values with those characters marked (a zero before the value: no
  // other character maps to zero). Sharp s read as "ss" while accents count would shift the
  // places: no key. A zero character would send the comparison another way.
  const bool accents = (Options & scoAccentSensitive) != 0;
  const bool ligatures = (Options & scoLigatureSensitive) != 0;
  if (LocaleId != BuiltInLocaleId || (accents && !ligatures) || N < 0) return false;
  const std::uint16_t* map = (Options & scoCaseSensitive) ? kMapCaseSensitive.data() : kMapCaseInsensitive.data();
  Key.clear();
  for (int i = 0; i < N; ++i) {
    const unsigned c = S[i];
    if (c == 0) return false;
    if (c > 255) {
      Key.push_back(static_cast<char16_t>(c));
    } else if (c == 223 && !ligatures) {
      Key.push_back(static_cast<char16_t>(map['s']));
      Key.push_back(static_cast<char16_t>(map['s']));
    } else {
      if (accents && c >= 128) Key.push_back(u'\0');
      Key.push_back(static_cast<char16_t>(map[c]));
    }
  }
  return true;
}

int CompareLocaleStrA(const char* S1, int N1, const char* S2, int N2, TStrCmpOptions Options, std::uint32_t LocaleId) {
  return compareLocale(S1, N1, S2, N2, Options, LocaleId);
}

int CompareLocaleStrW(const char16_t* S1, int N1, const char16_t* S2, int N2, TStrCmpOptions Options,
                      std::uint32_t LocaleId) {
  return compareLocale(S1, N1, S2, N2, Options, LocaleId);
}

int ComparePrefixLocaleA(const char* D, int ND, const char* B, int NB, TStrCmpOptions Options, std::uint32_t LocaleId,
                         int& Used) {
  return comparePrefix(D, ND, B, NB, Options, LocaleId, Used);
}

int ComparePrefixLocaleW(const char16_t* D, int ND, const char16_t* B, int NB, TStrCmpOptions Options,
                         std::uint32_t LocaleId, int& Used) {
  return comparePrefix(D, ND, B, NB, Options, LocaleId, Used);
}

int CollateCompareText(const String& A, const String& B) noexcept {
  return collate(A.data(), static_cast<int>(A.size()), B.data(), static_cast<int>(B.size()), 0);
}

int CollateCompareNames(const String& A, const String& B) noexcept { return CollateCompareText(A, B); }

std::uint64_t CollateNameHash(const String& Name) noexcept {
  // Each character goes in as the comparison without options reads it (mapChar): below 256
  // through the case-blind map, a sharp s as two "s", any other by its code. No accent
  // counts without options, so equal names give the same values in the same order.
  const std::uint16_t* map = kMapCaseInsensitive.data();
  std::uint64_t h = 14695981039346656037ull;
  auto mix = [&h](unsigned V) { h = (h ^ V) * 1099511628211ull; };
  for (const char16_t raw : Name) {
    const unsigned c = raw;
    if (c > 255) {
      mix(c);
    } else if (c == 223) {
      mix(map['s']);
      mix(map['s']);
    } else {
      mix(map[c]);
    }
  }
  return h;
}

int CollateCompareShortStr(const unsigned char* A, const unsigned char* B) noexcept {
  return collate(reinterpret_cast<const char*>(A + 1), A[0], reinterpret_cast<const char*>(B + 1), B[0], 0);
}

bool MatchWildcardA(const char* Text, int TextLen, const char* Pattern, int PatternLen, char Escape, char AnySequence,
                    char AnyChar, TStrCmpOptions Options, std::uint32_t LocaleId) {
  return matchWildcard(Text, TextLen, Pattern, PatternLen, Escape, AnySequence, AnyChar, Options, LocaleId);
}

bool MatchWildcardW(const char16_t* Text, int TextLen, const char16_t* Pattern, int PatternLen, char16_t Escape,
                    char16_t AnySequence, char16_t AnyChar, TStrCmpOptions Options, std::uint32_t LocaleId) {
  return matchWildcard(Text, TextLen, Pattern, PatternLen, Escape, AnySequence, AnyChar, Options, LocaleId);
}

bool MatchSimpleWildcard(const String& Text, const String& Pattern) {
  return MatchWildcardText(Text, Pattern, false, 0, u'*', u'?');
}

bool MatchWildcardText(const String& Text, const String& Pattern, bool CaseSensitive, char16_t Escape,
                       char16_t AnySequence, char16_t AnyChar) {
  if (Pattern.empty()) return true;
  return matchText(Text, 0, Pattern, 0, CaseSensitive, Escape, AnySequence, AnyChar);
}

int UpperCaseLocaleA(char* Dest, int DestCount, const char* Src, int SrcCount, std::uint32_t LocaleId) {
  return caseMapA(Dest, DestCount, Src, SrcCount, LocaleId, true);
}

int UpperCaseLocaleW(char16_t* Dest, int DestCount, const char16_t* Src, int SrcCount, std::uint32_t LocaleId) {
  return caseMapW(Dest, DestCount, Src, SrcCount, LocaleId, true);
}

int LowerCaseLocaleA(char* Dest, int DestCount, const char* Src, int SrcCount, std::uint32_t LocaleId) {
  return caseMapA(Dest, DestCount, Src, SrcCount, LocaleId, false);
}

int LowerCaseLocaleW(char16_t* Dest, int DestCount, const char16_t* Src, int SrcCount, std::uint32_t LocaleId) {
  return caseMapW(Dest, DestCount, Src, SrcCount, LocaleId, false);
}

AnsiString ExpandLigaturesA(const char* Src, int Len, std::uint32_t LocaleId) {
  Len = lengthOf(Src, Len);
  if (LocaleId == BuiltInLocaleId) return AnsiString(Src, static_cast<std::size_t>(Len));
  const char16_t* table = rtl::codePageTable(localeCodePage(LocaleId));
  AnsiString out;
  out.reserve(static_cast<std::size_t>(Len));
  for (int i = 0; i < Len; ++i) {
    if (const char16_t* l = ligatureA(static_cast<unsigned char>(Src[i]), table)) {
      for (; *l; ++l) out += static_cast<char>(*l);
    } else {
      out += Src[i];
    }
  }
  return out;
}

String ExpandLigaturesW(const char16_t* Src, int Len, std::uint32_t LocaleId) {
  Len = lengthOf(Src, Len);
  if (LocaleId == BuiltInLocaleId) return String(Src, static_cast<std::size_t>(Len));
  if (!storage::findLocale(LocaleId)) raiseUnsupportedLocale(LocaleId);
  String out;
  out.reserve(static_cast<std::size_t>(Len));
  for (int i = 0; i < Len; ++i) {
    const char16_t* l = ligatureW(Src[i]);
    if (l) {
      out += l;
    } else {
      out += Src[i];
    }
  }
  return out;
}

char Latin1UpperCaseA(char C) noexcept {
  const unsigned c = static_cast<unsigned char>(C);
  if ((c >= 97 && c <= 122) || (c >= 224 && c <= 246) || (c >= 248 && c <= 254)) return static_cast<char>(c - 32);
  if (c == 255) return static_cast<char>(159);
  return C;
}

char16_t Latin1UpperCaseW(char16_t C) noexcept {
  if ((C >= 97 && C <= 122) || (C >= 224 && C <= 246) || (C >= 248 && C <= 254)) return static_cast<char16_t>(C - 32);
  if (C == 255) return 376;
  return C;
}

char Latin1LowerCaseA(char C) noexcept {
  const unsigned c = static_cast<unsigned char>(C);
  if ((c >= 65 && c <= 90) || (c >= 192 && c <= 214) || (c >= 216 && c <= 222)) return static_cast<char>(c + 32);
  if (c == 159) return static_cast<char>(255);
  return C;
}

char16_t Latin1LowerCaseW(char16_t C) noexcept {
  if ((C >= 65 && C <= 90) || (C >= 192 && C <= 214) || (C >= 216 && C <= 222)) return static_cast<char16_t>(C + 32);
  if (C == 376) return 255;
  return C;
}

char16_t UpCaseAsciiW(char16_t C) noexcept { return (C >= 97 && C <= 122) ? static_cast<char16_t>(C - 32) : C; }

bool IsIdentCharA(char C) noexcept {
  return IsIdentCharW(static_cast<char16_t>(static_cast<unsigned char>(Latin1UpperCaseA(C))));
}

bool IsIdentCharW(char16_t C) noexcept {
  const char16_t u = Latin1UpperCaseW(C);
  return u == u'-' || (u >= u'0' && u <= u'9') || u == u'@' || (u >= u'A' && u <= u'Z') || u == u'_' || u == u'Ä' ||
         u == u'Ö' || u == u'Ü' || u == u'ß';
}

bool IsLetterLatin1(char16_t C) noexcept {
  const char16_t u = Latin1UpperCaseW(C);
  return (u >= u'A' && u <= u'Z') || u == u'Ä' || u == u'Ö' || u == u'Ü' || u == u'ß';
}

bool IsPrintableLatin1(char16_t C) noexcept { return C >= 32 && C <= 255; }

bool IsLatin1Text(const char16_t* Buffer, int N) noexcept {
  for (int i = 0; i < N; ++i) {
    if (Buffer[i] > 255) return false;
  }
  return true;
}

unsigned char OemToAnsiChar(unsigned char C) noexcept {
  if (C >= 128) return kOemToAnsiHigh[C - 128];
  switch (C) {
    case 15: return 164;
    case 20: return 182;
    case 21: return 167;
    default: return C;
  }
}

unsigned char AnsiToOemChar(unsigned char C) noexcept { return C >= 128 ? kAnsiToOemHigh[C - 128] : C; }

void OemToAnsiShortStr(unsigned char* S) noexcept {
  for (int i = 1; i <= S[0]; ++i) S[i] = OemToAnsiChar(S[i]);
}

void OemToAnsiPChar(char* P) noexcept {
  if (!P) return;
  for (; *P; ++P) *P = static_cast<char>(OemToAnsiChar(static_cast<unsigned char>(*P)));
}

void OemToAnsiText(String& S) noexcept {
  for (char16_t& c : S) {
    if (c < 256) c = OemToAnsiChar(static_cast<unsigned char>(c));
  }
}

void AnsiToOemText(String& S) noexcept {
  for (char16_t& c : S) {
    if (c < 256) c = AnsiToOemChar(static_cast<unsigned char>(c));
  }
}

void AnsiToOemAnsiStr(AnsiString& S) noexcept {
  for (char& c : S) c = static_cast<char>(AnsiToOemChar(static_cast<unsigned char>(c)));
}

int WideToMultiByteChecked(const char16_t* Src, int Count, char* Dest, int Size, unsigned CodePage) {
  if (!rtl::isSupportedCodePage(CodePage) || Count < -1 || Size < 0) raiseSystemError(kInvalidParameter);
  Count = lengthOf(Src, Count);
  // Compose decomposed sequences ("o" and a combining acute) first, so that a character
  // the code page holds is not lost as "?".
  std::u16string composed;
  bool combining = false;
  for (int i = 0; i < Count && !combining; ++i) combining = Src[i] >= 0x0300 && Src[i] <= 0x036F;
  if (combining) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_SUCCESS(status)) {
      composed.resize(static_cast<std::size_t>(Count));
      const int32_t n = unorm2_normalize(nfc, Src, Count, composed.data(), Count, &status);
      if (U_SUCCESS(status)) {
        composed.resize(static_cast<std::size_t>(n));
        Src = composed.data();
        Count = n;
      }
    }
  }
  if (Size == 0) {
    // Count the bytes: one for every character, a surrogate pair being one.
    std::string out(static_cast<std::size_t>(Count), '\0');
    return static_cast<int>(rtl::wideToAnsiBuffer(Src, static_cast<std::size_t>(Count), out.data(), out.size(), CodePage));
  }
  std::string out(static_cast<std::size_t>(Count), '\0');
  const std::size_t n = rtl::wideToAnsiBuffer(Src, static_cast<std::size_t>(Count), out.data(), out.size(), CodePage);
  if (n > static_cast<std::size_t>(Size)) raiseSystemError(kInsufficientBuffer);
  std::copy(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n), Dest);
  return static_cast<int>(n);
}

bool ParseCollationName(const String& Name, std::uint32_t& LocaleId, TStrCmpOptions& Options) {
  if (Name.empty() || Name == BuiltInCollationName) {
    LocaleId = BuiltInLocaleId;
    Options = scoLigatureSensitive | scoAccentSensitive;
    return true;
  }
  Options = 0;
  String rest = Name;
  auto suffix = [&rest](const char16_t* s) {
    if (rest.size() < 3) return false;
    for (std::size_t i = 0; i < 3; ++i) {
      if (UpCaseAsciiW(rest[rest.size() - 3 + i]) != s[i]) return false;
    }
    rest.resize(rest.size() - 3);
    return true;
  };
  if (suffix(u"_AS")) {
    Options |= scoAccentSensitive;
  } else if (!suffix(u"_AI")) {
    Options |= scoAccentSensitive;
  }
  if (suffix(u"_CS")) {
    Options |= scoCaseSensitive;
  } else {
    suffix(u"_CI");
  }
  LocaleId = LanguageNameToLocale(rest);
  return LocaleId != 0;
}

std::uint32_t LanguageNameToLocale(const String& Name) {
  if (Name == BuiltInCollationName) return BuiltInLocaleId;
  for (const storage::LocaleInfo& l : storage::kLocales) {
    if (asciiEqualIgnoreCase(Name, l.languageName)) return l.id;
  }
  return 0;
}

String LocaleToLanguageName(std::uint32_t LocaleId) {
  if (LocaleId == BuiltInLocaleId) return BuiltInCollationName;
  const storage::LocaleInfo* info = storage::findLocale(LocaleId);
  return info ? String(info->languageName) : String();
}

unsigned AnsiCodePageOfLocale(std::uint32_t LocaleId) {
  if (LocaleId == BuiltInLocaleId) return 1252;
  const storage::LocaleInfo* info = storage::findLocale(LocaleId);
  return info ? info->ansiCodePage : 0;
}

int CheckIdentifierText(const String& Text) {
  if (Text.empty() || Text.size() > 39) return 1;
  if (!isIdentifierLetter(Text[0])) return 2;
  for (char16_t c : Text) {
    if (!isIdentifierChar(c)) return 2;
  }
  return 0;
}

String MakeValidIdentifier(const String& Text) {
  if (Text.empty()) return String();
  String out;
  out.push_back(isIdentifierLetter(Text[0]) ? Text[0] : u'A');
  for (std::size_t i = 1; i < Text.size(); ++i) {
    if (isIdentifierChar(Text[i])) {
      out.push_back(Text[i]);
    } else if (Text[i] == u' ') {
      out.push_back(u'_');
    }
  }
  return out;
}
