/*
 * Converts, splits, searches and rewrites text for the storage code, and moves text between
 * strings and raw buffers. Positions count from 1; searches answer 0 when nothing is found. The
 * tokenizers keep no state but `Pos`: a caller starts it at 1 and hands it back unchanged until
 * the result says the text is used up. Number texts pass through a few local helpers
 * (`parseNumber`, `parseInt64`, `fixed`, `general15`), so they read and look the same under any
 * process locale. The buffer copies serve three layouts: zero-terminated text, text behind a
 * length byte and UTF-16 text behind a 16-bit count. They write into memory the caller supplies
 * and must have sized for the limit passed plus terminator or prefix.
 */
#include "engine/storage/VuvTextUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/rtl/CodePages.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/SysUtils.h"

namespace {

bool isBlank(char16_t c) { return c == u'\t' || c == u'\n' || c == u'\r' || c == u' '; }

// An opener without a bracket partner, such as a quote, closes itself. NextNestedItem relies on
// this to tell quotes from brackets.
char16_t closingOf(char16_t opener) {
  switch (opener) {
    case u'(': return u')';
    case u'[': return u']';
    case u'{': return u'}';
    default: return opener;
  }
}

int len(const String& s) { return static_cast<int>(s.size()); }

String trimRightBlanks(const String& s) {
  std::size_t end = s.size();
  while (end > 0 && isBlank(s[end - 1])) --end;
  return s.substr(0, end);
}

// An ASCII text as a String.
String wide(std::string_view s) { return String(s.begin(), s.end()); }

std::string narrow(const String& s) { return rtl::stringToAnsi(s); }

// ---- number texts, independent of the process locale ----

// A number: optional sign, digits with an optional "." and more digits (at least one
// digit in all), an optional exponent. True when s is exactly that.
bool parseNumber(std::string_view s, double& value) {
  // The syntax is checked by hand first, because `from_chars` alone would also take texts such as
  // "inf" or "nan". "1." and ".5" pass, "." and "1e" do not.
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::size_t start = i;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t expStart = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == expStart) return false;
  }
  if (i != s.size()) return false;
  double v = 0;
  // Conversion starts behind the sign, since `from_chars` refuses a leading "+"; the sign is
  // applied afterwards. A value out of range, such as "1e999", fails here, and `value` stays
  // untouched on every failure.
  const auto [ptr, ec] = std::from_chars(s.data() + start, s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return false;
  value = negative ? -v : v;
  return true;
}

// Only spaces and tabs go, not line breaks as with isBlank, so a number followed by a line feed is
// still refused.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string nonFinite(double v) {
  if (std::isnan(v)) return "NAN";
  return v < 0 ? "-INF" : "INF";
}

// The value with exactly `decimals` decimals and ".".
std::string fixed(double v, int decimals) {
  if (!std::isfinite(v)) return nonFinite(v);
  // The largest double has 309 digits before the point, so 400 bytes leave room for these, the
  // sign and the point, with the decimals added on top.
  std::vector<char> buf(400 + static_cast<std::size_t>(decimals));
  const auto [ptr, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return nonFinite(v);
  return std::string(buf.data(), ptr);
}

// General format with up to 15 significant digits: fixed notation when the value has at
// most 15 digits before the point and is at least 0.00001, otherwise "d.dddE[-]x".
std::string general15(double v) {
  if (!std::isfinite(v)) return nonFinite(v);
  // Catches negative zero as well, which therefore loses its sign.
  if (v == 0) return "0";
  char buf[64];
  // 14 decimals after the leading digit make 15 significant digits. Rounding happens here, before
  // the exponent is read, so 999999999999999.9 becomes 1.00000000000000e+15 and is then written as
  // "1E15".
  const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
  std::string s(buf, ptr);  // [-]d.ddddddddddddddde[+-]xx
  const std::size_t e = s.find('e');
  const int exponent = std::stoi(s.substr(e + 1));
  const bool negative = s[0] == '-';
  std::string digits;
  for (std::size_t i = negative ? 1 : 0; i < e; ++i) {
    if (s[i] != '.') digits += s[i];
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = negative ? "-" : "";
  if (exponent >= 15 || exponent < -5) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "E" + std::to_string(exponent);
    return out;
  }
  if (exponent < 0) {
    // With exponent -4 and digits "12", three zeros follow the point: "0.00012".
    out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    return out;
  }
  // `whole` is the number of digits before the point. 1234.5 has digits "12345" and exponent 3, so
  // the point goes after four digits; 1200 has only "12" left after stripping and gets its two
  // zeros back.
  const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    out += digits + std::string(whole - digits.size(), '0');
  } else {
    out += digits.substr(0, whole) + "." + digits.substr(whole);
  }
  return out;
}

// Leading blanks and one sign are accepted, trailing blanks are not. `value` is written only on
// success.
bool parseInt64(std::u16string_view s, std::int64_t& value) {
  std::size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  if (i >= s.size()) return false;
  std::uint64_t magnitude = 0;
  // The negative range reaches one further than the positive one, so the limit depends on the
  // sign.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  for (; i < s.size(); ++i) {
    if (s[i] < u'0' || s[i] > u'9') return false;
    const unsigned d = s[i] - u'0';
    // Tests for overflow before multiplying: magnitude * 10 + d stays within the limit exactly
    // when magnitude is at most (limit - d) / 10.
    if (magnitude > (limit - d) / 10) return false;
    magnitude = magnitude * 10 + d;
  }
  // Negation is done unsigned, so a magnitude of 2^63 gives the lowest int64 without overflowing a
  // signed value.
  value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

// Holds only part of the characters up to 255. Nullptr sends CharToHtmlEntity to the numeric form,
// so 195 becomes "&#195;".
const char16_t* entityName(char16_t c) {
  switch (c) {
    case 34: return u"quot";
    case 38: return u"amp";
    case 60: return u"lt";
    case 62: return u"gt";
    case 162: return u"cslash";
    case 169: return u"copy";
    case 192: return u"Agrave";
    case 193: return u"Aacute";
    case 194: return u"Acirc";
    case 196: return u"Auml";
    case 197: return u"Aring";
    case 198: return u"AElig";
    case 200: return u"Egrave";
    case 201: return u"Eacute";
    case 202: return u"Ecirc";
    case 204: return u"Igrave";
    case 205: return u"Iacute";
    case 206: return u"Icirc";
    case 209: return u"Ntilde";
    case 210: return u"Ograve";
    case 211: return u"Oacute";
    case 212: return u"Ocirc";
    case 214: return u"Ouml";
    case 216: return u"Oslash";
    case 217: return u"Ugrave";
    case 218: return u"Uacute";
    case 219: return u"Ucirc";
    case 220: return u"Uuml";
    case 223: return u"szlig";
    case 224: return u"agrave";
    case 225: return u"aacute";
    case 226: return u"acirc";
    case 228: return u"auml";
    case 229: return u"aring";
    case 230: return u"aelig";
    case 232: return u"egrave";
    case 233: return u"eacute";
    case 234: return u"ecirc";
    case 236: return u"igrave";
    case 237: return u"iacute";
    case 238: return u"icirc";
    case 241: return u"ntilde";
    case 242: return u"ograve";
    case 243: return u"oacute";
    case 244: return u"ocirc";
    case 246: return u"ouml";
    case 248: return u"oslash";
    case 249: return u"ugrave";
    case 250: return u"uacute";
    case 251: return u"ucirc";
    case 252: return u"uuml";
    default: return nullptr;
  }
}

const char16_t* const kDigitWords[10] = {u"zero", u"one", u"two", u"three", u"four",
                                         u"five", u"six", u"seven", u"eight", u"nine"};

// Works on a short string: byte 0 is the length, the characters follow from index 1. Bytes up to
// 31 take no width, so this count can be less than the length.
int printableCount(const unsigned char* s) {
  int n = 0;
  for (int i = 1; i <= s[0]; ++i) n += s[i] > 31;
  return n;
}

// Copies the bytes instead of reading through a pointer, because a counted text may start at an
// odd address.
std::uint16_t readCount(const void* wp) {
  std::uint16_t n;
  std::memcpy(&n, wp, 2);
  return n;
}

void writeCount(void* wp, std::uint16_t n) { std::memcpy(wp, &n, 2); }

}  // namespace

// ---- Tokenizers ----

bool NextDelimitedItem(const String& Text, char16_t Separator, char16_t Enclosing, String& Item, int& Pos) {
  // With separator "," and enclosing quote, the text "a,b",c yields a,b and then c. A separator at
  // the very end adds no empty last item, unlike in NextNestedItem; a text of blanks yields one
  // empty item.
  const int n = len(Text);
  Item.clear();
  if (Pos < 1) Pos = 1;
  if (Pos > n) return false;
  while (Pos <= n && isBlank(Text[Pos - 1])) ++Pos;
  char16_t closing = 0;
  bool inside = false;
  if (Enclosing != 0 && Pos <= n && Text[Pos - 1] == Enclosing) {
    closing = closingOf(Enclosing);
    inside = true;
    ++Pos;
  }
  const int start = Pos;
  while (Pos <= n) {
    const char16_t c = Text[Pos - 1];
    if (!inside && c == Separator) break;
    // Each closing character flips the state, so a doubled quote inside an item leaves and
    // re-enters it at once. Both characters stay in the item; the pair is not reduced to one.
    if (closing != 0 && c == closing) inside = !inside;
    ++Pos;
  }
  // Blanks are cut before the closing character is looked for, so an item with blanks between its
  // closing quote and the separator still loses that quote.
  int end = Pos - 1;  // last character of the item
  while (end >= start && isBlank(Text[end - 1])) --end;
  if (closing != 0 && end >= start && Text[end - 1] == closing) --end;
  Item = Text.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(std::max(0, end - start + 1)));
  // Steps over the separator, or past the end of the text, where the next call returns false.
  ++Pos;
  return true;
}

// Answers 1 for an item, 0 at the end of the text and -1 when a bracket or quote is still open. In
// the last case Item holds the whole rest, since separators do not count inside an open level.
int NextNestedItem(const String& Text, char16_t Separator, std::u16string_view Openers, String& Item, int& Pos) {
  const int n = len(Text);
  Item.clear();
  if (Pos < 1) Pos = 1;
  if (Pos > n) {
    // An empty last item after a separator that ends the text; Pos moves on, so that the
    // next call reports the end instead of the same empty item again.
    if (Pos == n + 1 && n > 0 && Text[n - 1] == Separator) {
      ++Pos;
      return 1;
    }
    return 0;
  }
  while (Pos <= n && isBlank(Text[Pos - 1])) ++Pos;
  const int start = Pos;
  if (start > n) return 0;
  std::vector<char16_t> expected;  // closing characters of the open levels
  while (Pos <= n) {
    const char16_t c = Text[Pos - 1];
    if (expected.empty() && c == Separator) break;
    // The expected closer is tested before the openers; otherwise a quote, which is its own
    // closer, would open another level instead of ending its own. A closer that does not match the
    // innermost level is taken as plain text.
    if (!expected.empty() && c == expected.back()) {
      expected.pop_back();
    } else if (Openers.find(c) != std::u16string_view::npos) {
      // Inside quotes nothing but the closing quote counts.
      const bool inQuotes = !expected.empty() && expected.back() != u')' && expected.back() != u']' &&
                            expected.back() != u'}';
      if (!inQuotes) expected.push_back(closingOf(c));
    }
    ++Pos;
  }
  Item = trimRightBlanks(Text.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(Pos - start)));
  ++Pos;
  return expected.empty() ? 1 : -1;
}

// Adds to what List already holds; it is not cleared first.
void SplitToStringList(const String& Text, char16_t Separator, char16_t Enclosing, TStringList& List) {
  int pos = 1;
  String item;
  while (NextDelimitedItem(Text, Separator, Enclosing, item, pos)) List.Add(item);
}

// A separator or quote of 0 is left out. Quote characters inside an item are not doubled or
// escaped.
String JoinStringList(const TStringList& List, char16_t Separator, char16_t Quote) {
  String out;
  for (int i = 0; i < List.Count(); ++i) {
    if (i > 0 && Separator != 0) out += Separator;
    if (Quote != 0) out += Quote;
    out += List[i];
    if (Quote != 0) out += Quote;
  }
  return out;
}

namespace {
constexpr char16_t kListOpeners[] = u"([{'\"";
}

// An unclosed bracket or quote ends the iteration just as the end of the text does; the caller
// cannot tell the two apart.
bool NextListElement(const String& Text, int& Pos, String& Item) {
  if (NextNestedItem(Text, u',', kListOpeners, Item, Pos) != 1) return false;
  if (Item.size() > 1 && Item.front() == u'{' && Item.back() == u'}') Item = Item.substr(1, Item.size() - 2);
  return true;
}

// Takes a field apart from the outside in: "-{Name}:10" first loses the sign (Descending), then
// the length 10, then the braces, leaving "Name". The length must go before the braces, because
// the brace step drops the last character without looking at it.
bool NextSortField(const String& Text, int& Pos, String& Name, int& Length, bool& Descending) {
  Length = 0;
  Descending = false;
  if (NextNestedItem(Text, u',', kListOpeners, Name, Pos) != 1) return false;
  if (!Name.empty() && Name.front() == u'-') {
    Descending = true;
    Name.erase(0, 1);
  }
  // The last colon counts, and only when a number from 0 to INT32_MAX follows: "a:b:10" gives the
  // name "a:b" and length 10, while "a:x" stays whole with length 0.
  const std::size_t colon = Name.rfind(u':');
  if (colon != String::npos) {
    std::int64_t n = 0;
    if (parseInt64(std::u16string_view(Name).substr(colon + 1), n) && n >= 0 && n <= INT32_MAX) {
      Length = static_cast<int>(n);
      Name.resize(colon);
    }
  }
  if (!Name.empty() && Name.front() == u'$') Name.erase(0, 1);
  if (!Name.empty() && Name.front() == u'{') Name = Name.size() >= 2 ? Name.substr(1, Name.size() - 2) : String();
  return true;
}

int LineColumnToPos(const String& Text, int Line, int Column) {
  if (Line < 1 || Column < 1) return -1;
  const int n = len(Text);
  int pos = 1;
  for (int l = 1; l < Line; ++l) {
    while (pos <= n && Text[pos - 1] != u'\r' && Text[pos - 1] != u'\n') ++pos;
    if (pos > n) return -1;
    if (Text[pos - 1] == u'\r' && pos < n && Text[pos] == u'\n') ++pos;
    ++pos;
  }
  // The column just behind the last character of a line is still valid and gives the position of
  // the break, or of the end of the text; one more gives -1.
  for (int c = 1; c < Column; ++c) {
    if (pos > n || Text[pos - 1] == u'\r' || Text[pos - 1] == u'\n') return -1;
    ++pos;
  }
  return pos;
}

// ---- Search and edit ----

int PosCharFromA(char C, const AnsiString& S, int From) {
  // A start below 1 means the first character. A start behind the end finds nothing, as `find`
  // then answers npos.
  const std::size_t p = S.find(C, static_cast<std::size_t>(std::max(From, 1) - 1));
  return p == AnsiString::npos ? 0 : static_cast<int>(p) + 1;
}

int PosCharFrom(char16_t C, const String& S, int From) {
  const std::size_t p = S.find(C, static_cast<std::size_t>(std::max(From, 1) - 1));
  return p == String::npos ? 0 : static_cast<int>(p) + 1;
}

// No match gives the position one behind the last character, so the result can serve as the end of
// a piece without a separate test.
int PosCharOrEndA(char C, const AnsiString& S, int From) {
  const int p = PosCharFromA(C, S, From);
  return p == 0 ? static_cast<int>(S.size()) + 1 : p;
}

int PosTextFromA(const AnsiString& Sub, const AnsiString& S, int From) {
  // `find` would report an empty text as found at the start position; here it counts as not found.
  if (Sub.empty()) return 0;
  const std::size_t p = S.find(Sub, static_cast<std::size_t>(std::max(From, 1) - 1));
  return p == AnsiString::npos ? 0 : static_cast<int>(p) + 1;
}

int PosTextFrom(const String& Sub, const String& S, int From) {
  if (Sub.empty()) return 0;
  const std::size_t p = S.find(Sub, static_cast<std::size_t>(std::max(From, 1) - 1));
  return p == String::npos ? 0 : static_cast<int>(p) + 1;
}

int LastPosOfChar(char16_t C, const String& S) {
  const std::size_t p = S.rfind(C);
  return p == String::npos ? 0 : static_cast<int>(p) + 1;
}

int CountOccurrences(const String& Sub, const String& S) {
  if (Sub.empty()) return 0;
  int count = 0;
  // Advances by one character after a hit, so overlapping hits count: "aa" occurs three times in
  // "aaaa". ReplaceAllText goes on behind each hit and replaces only two.
  for (std::size_t p = S.find(Sub); p != String::npos; p = S.find(Sub, p + 1)) ++count;
  return count;
}

String ReplaceCharInText(const String& S, char16_t From, char16_t To) {
  String out = S;
  std::replace(out.begin(), out.end(), From, To);
  return out;
}

void ReplaceCharInPWide(char16_t* P, char16_t From, char16_t To) {
  if (!P) return;
  // The pointer moves on before the next test, so a `To` of 0 does not stop the loop early.
  for (; *P; ++P) {
    if (*P == From) *P = To;
  }
}

String ReplaceAllText(const String& S, const String& OldText, const String& NewText) {
  if (OldText.empty()) return S;
  String out;
  std::size_t from = 0;
  // Searches only the source, never the output, so a NewText that contains OldText is not replaced
  // again.
  for (std::size_t p = S.find(OldText); p != String::npos; p = S.find(OldText, from)) {
    out.append(S, from, p - from);
    out += NewText;
    from = p + OldText.size();
  }
  out.append(S, from, String::npos);
  return out;
}

// The cast to unsigned keeps bytes from 128 up; as negative chars they would compare below 33 and
// be trimmed.
AnsiString TrimAnsiControl(const AnsiString& S) {
  std::size_t b = 0, e = S.size();
  while (b < e && static_cast<unsigned char>(S[b]) < 33) ++b;
  while (e > b && static_cast<unsigned char>(S[e - 1]) < 33) --e;
  return S.substr(b, e - b);
}

AnsiString TrimRightAnsiControl(const AnsiString& S) {
  std::size_t e = S.size();
  while (e > 0 && static_cast<unsigned char>(S[e - 1]) < 33) --e;
  return S.substr(0, e);
}

String StripLeadingChar(const String& S, char16_t C) {
  const std::size_t b = S.find_first_not_of(C);
  return b == String::npos ? String() : S.substr(b);
}

String StripTrailingChar(const String& S, char16_t C) {
  const std::size_t e = S.find_last_not_of(C);
  return e == String::npos ? String() : S.substr(0, e + 1);
}

// The pattern starts over as often as needed and may be cut: "7" padded with "ab" to 4 gives
// "7aba". A text already longer than Count is returned whole.
String PadWithPattern(const String& Text, const String& Pattern, int Count) {
  String out = Text;
  if (Pattern.empty()) return out;
  for (std::size_t i = 0; len(out) < Count; ++i) out += Pattern[i % Pattern.size()];
  return out;
}

namespace {

void shortenToPrintable(unsigned char* s, int width) {
  while (s[0] > 0 && printableCount(s) > width) --s[0];
}

}  // namespace

// Width counts printable characters only, so a text of two letters and a tab, padded to 4, ends up
// with length 5. Text that is too wide loses characters at its end. S must have room for the grown
// string, at most 256 bytes with the length byte.
void PadRightShortStr(unsigned char* S, int Width, char Fill) {
  Width = std::clamp(Width, 0, 255);
  shortenToPrintable(S, Width);
  // A fill character that is not printable never brings the count up: nothing is added.
  if (static_cast<unsigned char>(Fill) <= 31) return;
  while (printableCount(S) < Width && S[0] < 255) S[++S[0]] = static_cast<unsigned char>(Fill);
}

void PadLeftShortStr(unsigned char* S, int Width, char Fill) {
  Width = std::clamp(Width, 0, 255);
  shortenToPrintable(S, Width);
  if (static_cast<unsigned char>(Fill) <= 31) return;
  // The second limit keeps the length byte from overflowing: at length 250 no more than 5
  // characters are added, even if Width is then missed.
  const int add = std::min(Width - printableCount(S), 255 - S[0]);
  if (add <= 0) return;
  std::memmove(S + 1 + add, S + 1, S[0]);
  std::memset(S + 1, static_cast<unsigned char>(Fill), static_cast<std::size_t>(add));
  S[0] = static_cast<unsigned char>(S[0] + add);
}

AnsiString RandomLowercaseText(int Min, int Max) {
  // The + 1 makes Max itself a possible length. A negative length is turned into an empty text
  // below.
  const int n = Min + Random(Max - Min + 1);
  AnsiString s(static_cast<std::size_t>(std::max(n, 0)), 'a');
  for (char& c : s) c = static_cast<char>('a' + Random(26));
  return s;
}

String RandomLowercaseWide(int Min, int Max) {
  const int n = Min + Random(Max - Min + 1);
  String s(static_cast<std::size_t>(std::max(n, 0)), u'a');
  for (char16_t& c : s) c = static_cast<char16_t>(u'a' + Random(26));
  return s;
}

bool IsNilOrEmptyW(const char16_t* P) { return P == nullptr || *P == 0; }

// Index counts from 1. The buffer's own length is unknown here, so the caller must make sure that
// Index + Count - 1 characters exist; zero bytes are copied like others.
AnsiString CopyAnsiRange(const char* Buffer, int Index, int Count) {
  if (!Buffer || Count <= 0) return AnsiString();
  return AnsiString(Buffer + std::max(Index, 1) - 1, static_cast<std::size_t>(Count));
}

String CopyWideRange(const char16_t* Buffer, int Index, int Count) {
  if (!Buffer || Count <= 0) return String();
  return String(Buffer + std::max(Index, 1) - 1, static_cast<std::size_t>(Count));
}

// ---- Numbers and text ----

double AnsiStrToFloat(const AnsiString& S) {
  // Blanks are not trimmed here, so " 1" raises EConvertError, while the invariant functions below
  // accept it.
  double v = 0;
  if (!parseNumber(S, v)) {
    throw EConvertError(Format(u"%s is not a valid floating point number", {rtl::ansiToString(S)}));
  }
  return v;
}

bool TryInvariantStrToFloatA(const AnsiString& S, double& Value) { return parseNumber(trimBlanks(S), Value); }

bool TryInvariantStrToFloat(const String& S, double& Value) {
  // Characters beyond ASCII are refused before the text is narrowed, so the result does not depend
  // on what a code page conversion makes of them.
  for (char16_t c : S) {
    if (c > 127) return false;
  }
  return TryInvariantStrToFloatA(narrow(S), Value);
}

double InvariantStrToFloat(const String& S) {
  double v = 0;
  if (!TryInvariantStrToFloat(S, v)) throw EConvertError(Format(u"Invalid double: \"%s\"", {S}));
  return v;
}

double InvariantStrToFloatA(const AnsiString& S) {
  double v = 0;
  if (!TryInvariantStrToFloatA(S, v)) throw EConvertError(Format(u"Invalid double: \"%s\"", {rtl::ansiToString(S)}));
  return v;
}

String FloatToInvariantStr(double Value) { return wide(general15(Value)); }

String FloatToShortestStr(double Value) {
  if (!std::isfinite(Value)) return wide(nonFinite(Value));
  if (Value == std::trunc(Value)) return wide(fixed(Value, 0));
  // This first text only serves to count the digits before the point. Those digits and the
  // decimals then add up to 15: 1234.5 gets 11 decimals, and stripping zeros leaves "1234.5".
  const std::string first = fixed(Value, 11);
  const std::size_t point = first.find('.');
  const int digitsBefore = static_cast<int>(point) - (first[0] == '-' ? 1 : 0);
  std::string s = fixed(Value, 15 - std::min(digitsBefore, 15));
  // Zeros are stripped only behind a point. 999999999999999.5 gets no decimals and rounds to
  // 1000000000000000, whose zeros must stay.
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // A small negative value whose decimals all round to zero would otherwise show a sign.
  if (s == "-0") s = "0";
  return wide(s);
}

AnsiString FloatToAnsiDecimals(int Decimals, double Value) {
  if (Decimals < 0) return general15(Value);
  return fixed(Value, Decimals);
}

// The text is cut, not rounded, after Size characters: 1.5 with Size 4 gives "1.50". The
// terminator comes on top, so Buffer needs Size + 1 bytes.
void FloatToAnsiBuffer(char* Buffer, int Size, double Value) {
  const std::string s = fixed(Value, 15);
  const std::size_t n = std::min(s.size(), static_cast<std::size_t>(std::max(Size, 0)));
  std::memcpy(Buffer, s.data(), n);
  Buffer[n] = 0;
}

void FormatNumberText(int Width, int Decimals, char16_t ThousandsSeparator, String& Text, char16_t DecimalChar,
                      char16_t FillChar, double Value) {
  Decimals = std::clamp(Decimals, 0, 11);
  Text = wide(fixed(Value, Decimals));
  std::size_t point = Text.find(u'.');
  // `p` is the 1-based place of the point, or of where it would stand without decimals; grouping
  // counts left from there.
  int p = point == String::npos ? len(Text) + 1 : static_cast<int>(point) + 1;
  if (Decimals != 0 && point != String::npos) Text[point] = DecimalChar;
  if (ThousandsSeparator != 0) {
    // 1234567.89 has `p` = 8; separators go in at 5 and then at 2, giving 1,234,567.89. Working
    // from right to left keeps the places still to come valid. The digit test prevents a separator
    // right after a minus sign, as in -123,456.
    while (p >= 5) {
      p -= 3;
      const char16_t before = Text[static_cast<std::size_t>(p - 2)];
      if (before >= u'0' && before <= u'9') Text.insert(static_cast<std::size_t>(p - 1), 1, ThousandsSeparator);
    }
  }
  // Padding goes in front of the sign and stops at 80 characters; a longer text is not cut.
  Width = std::min(Width, 80);
  if (len(Text) < Width) Text.insert(0, static_cast<std::size_t>(Width - len(Text)), FillChar);
}

// The sign is dropped: 105 and -105 both give "one*zero*five". The unsigned negation also covers
// the lowest int64.
String NumberToDigitWords(std::int64_t Value) {
  const std::uint64_t magnitude = Value < 0 ? 0 - static_cast<std::uint64_t>(Value) : static_cast<std::uint64_t>(Value);
  const std::string digits = std::to_string(magnitude);
  String out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0) out += u'*';
    out += kDigitWords[digits[i] - '0'];
  }
  return out;
}

std::int32_t RoundToInt32(double Value) {
  if (std::isnan(Value)) throw EInvalidOperation(u"Invalid floating point operation");
  // Follows the current rounding mode; by default halves go to the even neighbour, so 2.5 gives 2
  // and 3.5 gives 4.
  const double r = std::nearbyint(Value);
  // Values beyond the range, infinities included, end at the limits, since casting them would be
  // undefined. The limits are symmetric, so -2147483648 comes back as -2147483647.
  if (r > 2147483647.0) return 2147483647;
  if (r < -2147483647.0) return -2147483647;
  return static_cast<std::int32_t>(r);
}

// At least 1, so small counts give a usable step or divisor: 250 gives 2, 50 gives 1.
int ProgressInterval(int Count) { return std::max(1, Count / 100); }

bool TryShortStrToInt(const unsigned char* S, std::int32_t& Value) {
  String text;
  // Bytes from 128 up become "?", which parseInt64 refuses, so no code page is needed.
  for (int i = 1; i <= S[0]; ++i) text += static_cast<char16_t>(S[i] < 128 ? S[i] : u'?');
  std::int64_t v = 0;
  if (!parseInt64(text, v) || v < INT32_MIN || v > INT32_MAX) return false;
  Value = static_cast<std::int32_t>(v);
  return true;
}

bool TryTextToInt64(const String& S, std::int64_t& Value) { return parseInt64(S, Value); }

// ---- Quoting and encoding ----

// Quoted segments: a segment opens with "'" unless the first quote character met in it is
// "'", which makes it open with a double quote; the quote character that opened it may
// not occur inside, so meeting it closes the segment, adds "+" and opens the next one with
// the other quote.
String QuoteSqlLiteral(const String& Text) {
  if (Text.empty()) return u"''";
  String out;
  String segment;
  char16_t quote = 0;  // the segment's opening quote, 0 while no quote character was met
  auto closeSegment = [&]() {
    const char16_t q = quote == 0 ? u'\'' : quote;
    out += q;
    out += segment;
    out += q;
  };
  // The text a'b"c first meets the single quote, so its segment opens with a double quote; the
  // double quote then closes it, and the result is "a'b"+'"c'. The character that closes a segment
  // is appended afterwards and so lands in the new one.
  for (char16_t c : Text) {
    if (c == u'\'' || c == u'"') {
      if (quote == 0) {
        quote = c == u'\'' ? u'"' : u'\'';
      } else if (c == quote) {
        closeSegment();
        out += u'+';
        segment.clear();
        quote = c == u'\'' ? u'"' : u'\'';
      }
    }
    segment += c;
  }
  closeSegment();
  return out;
}

// Characters above 255 are passed through as they are.
String CharToHtmlEntity(char16_t C) {
  if (const char16_t* name = entityName(C)) return u"&" + String(name) + u";";
  if (C >= 128 && C <= 255) return u"&#" + wide(std::to_string(static_cast<int>(C))) + u";";
  return String(1, C);
}

String EncodeHtmlEntities(const String& Text, const String& Keep) {
  String out;
  for (char16_t c : Text) {
    // Keep wins over the entity table: with Keep "<", the text a<b& becomes a<b&amp;.
    if (Keep.find(c) != String::npos) {
      out += c;
    } else {
      out += CharToHtmlEntity(c);
    }
  }
  return out;
}

// Matches single-byte Latin-1 codes. Replacements are upper case even for small letters, and
// hyphens are dropped: "Müller-Str" becomes "MUEllerStr".
AnsiString TransliterateUmlauts(const AnsiString& S) {
  AnsiString out;
  for (char ch : S) {
    switch (static_cast<unsigned char>(ch)) {
      case 196: case 228: out += "AE"; break;
      case 214: case 246: out += "OE"; break;
      case 220: case 252: out += "UE"; break;
      case 223: out += "SS"; break;
      case '-': break;
      default: out += ch;
    }
  }
  return out;
}

// ---- Buffer copies ----

int PWideLength(const char16_t* P) {
  if (!P) return 0;
  int n = 0;
  while (P[n]) ++n;
  return n;
}

// Dest needs room for the source and its terminator, and the two must not overlap. A null source
// gives an empty text.
char16_t* PWideCopy(char16_t* Dest, const char16_t* Src) {
  const int n = PWideLength(Src);
  if (n > 0) std::memcpy(Dest, Src, static_cast<std::size_t>(n) * 2);
  Dest[n] = 0;
  return Dest;
}

// N does not count the terminator, so Dest needs N + 1 units. At most N units of Src are read, so
// it need not be terminated within them.
char16_t* PWideCopyMax(char16_t* Dest, const char16_t* Src, int N) {
  int n = 0;
  if (Src) {
    while (n < N && Src[n]) {
      Dest[n] = Src[n];
      ++n;
    }
  }
  Dest[n] = 0;
  return Dest;
}

char16_t* TextToPWide(char16_t* Dest, const String& S) {
  std::copy(S.begin(), S.end(), Dest);
  Dest[S.size()] = 0;
  return Dest;
}

char16_t* TextToPWideMax(char16_t* Dest, const String& S, int N) {
  const std::size_t n = std::min(S.size(), static_cast<std::size_t>(std::max(N, 0)));
  std::copy(S.begin(), S.begin() + static_cast<std::ptrdiff_t>(n), Dest);
  Dest[n] = 0;
  return Dest;
}

namespace {

// Tests the count before reading, so nothing behind the first n units is touched. Null gives 0, as
// does a limit of 0.
int limitedLength(const char16_t* src, int n) {
  int count = 0;
  if (src) {
    while (count < n && src[count]) ++count;
  }
  return count;
}

}  // namespace

void PWideToShortStr(unsigned char* Dest, const char16_t* Src, int N) {
  const int count = limitedLength(Src, std::clamp(N, 0, 255));
  // The conversion may use all 255 bytes whatever N is, because N limits the UTF-16 units read,
  // not the bytes written. Dest therefore needs 256 bytes.
  Dest[0] = static_cast<unsigned char>(
      rtl::wideToAnsiBuffer(Src, static_cast<std::size_t>(count), reinterpret_cast<char*>(Dest + 1), 255));
}

void TextToShortStr(unsigned char* Dest, const String& S, int N) {
  const std::size_t count = std::min(S.size(), static_cast<std::size_t>(std::clamp(N, 0, 255)));
  Dest[0] = static_cast<unsigned char>(rtl::wideToAnsiBuffer(S.data(), count, reinterpret_cast<char*>(Dest + 1), 255));
}

void PWideToAnsiBuffer(char* Dest, const char16_t* Src, int N) {
  const int count = limitedLength(Src, std::max(N, 0));
  // The output gets as many bytes as there are source units, so the terminator lands at index N at
  // the latest and N + 1 bytes are enough.
  Dest[rtl::wideToAnsiBuffer(Src, static_cast<std::size_t>(count), Dest, static_cast<std::size_t>(count))] = 0;
}

void TextToAnsiBuffer(char* Dest, const String& S, int N) {
  const std::size_t count = std::min(S.size(), static_cast<std::size_t>(std::max(N, 0)));
  Dest[rtl::wideToAnsiBuffer(S.data(), count, Dest, count)] = 0;
}

char* TextToPAnsi(char* Dest, const String& S) {
  Dest[rtl::wideToAnsiBuffer(S.data(), S.size(), Dest, S.size())] = 0;
  return Dest;
}

char16_t* WPWideToPWide(char16_t* Dest, const void* WP, int N) {
  int n = 0;
  if (WP) {
    // The stored count decides the length, so zero units inside the text are copied too. Dest
    // needs N + 1 units for the terminator.
    n = std::min<int>(readCount(WP), std::max(N, 0));
    std::memcpy(Dest, static_cast<const char*>(WP) + 2, static_cast<std::size_t>(n) * 2);
  }
  Dest[n] = 0;
  return Dest;
}

// The count is read before it is written and the characters go through memmove, so Dest may be Src
// itself. A null source stores count 0.
void CopyWPWide(void* Dest, const void* Src) {
  const std::uint16_t n = Src ? readCount(Src) : 0;
  writeCount(Dest, n);
  if (n > 0) std::memmove(static_cast<char*>(Dest) + 2, static_cast<const char*>(Src) + 2, std::size_t{n} * 2);
}

// With Dest equal to Src this shortens a counted text in place.
void CopyWPWideMax(void* Dest, const void* Src, int N) {
  const std::uint16_t n = static_cast<std::uint16_t>(std::min<int>(Src ? readCount(Src) : 0, std::max(N, 0)));
  writeCount(Dest, n);
  if (n > 0) std::memmove(static_cast<char*>(Dest) + 2, static_cast<const char*>(Src) + 2, std::size_t{n} * 2);
}

String WPWideToText(const void* WP) {
  if (!WP) return String();
  const std::uint16_t n = readCount(WP);
  String s(n, u'\0');
  if (n > 0) std::memcpy(s.data(), static_cast<const char*>(WP) + 2, std::size_t{n} * 2);
  return s;
}

void TextToWPWide(void* Dest, const String& S, int N) {
  // 65535 is the most the 16-bit count can state; longer text is cut there even when N allows
  // more. No terminator is written.
  const std::size_t n = std::min({S.size(), static_cast<std::size_t>(std::max(N, 0)), std::size_t{65535}});
  writeCount(Dest, static_cast<std::uint16_t>(n));
  if (n > 0) std::memcpy(static_cast<char*>(Dest) + 2, S.data(), n * 2);
}

int WPWideLength(const void* WP) { return WP ? readCount(WP) : 0; }
