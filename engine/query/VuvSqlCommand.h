#pragma once
// The SQL syntax tree's command unit: its exception, the column definitions of the
// data-definition statements, and the function nodes that hang below the factors of an
// expression tree: the standard SQL functions and aggregates, CAST, PICK, CURRENTRECORDID
// and the CASE operation. The value computations the function nodes share live in
// namespace query as plain functions, so that each can be checked on its own.

#include <algorithm>
#include <cstdint>
#include <optional>

#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvErrors.h"
#include "platform/rtl/RtlString.h"

namespace query {

// ---- Numbers ---------------------------------------------------------------------------

// x rounded to Places decimals (a negative count rounds to tens, hundreds, ...), halves away
// from zero, on the shortest decimal text that reads back as x: 2.345 rounds to 2.35 and
// 1.005 to 1.01 although neither is exact in binary. A count beyond the value's digits
// leaves it as it is; one far below its magnitude gives 0. Never NaN for a finite x.
double roundDecimal(double x, std::int64_t Places);
// The smallest whole number not below x / the greatest not above it, when x lies within
// the 32-bit integer range; none outside.
std::optional<double> ceilingInRange(double x);
std::optional<double> floorInRange(double x);
// The natural logarithm, none for x not above 0; the square root, none for a negative x.
std::optional<double> logarithmOf(double x);
std::optional<double> squareRootOf(double x);
// x truncated toward zero; engine error 81 ("BigInt" and its bounds) outside the 64-bit
// integer range.
double truncateToInt64Range(double x);
// x minus its truncation toward zero.
double fractionOf(double x);
// A whole number from 0 to n - 1 of the process-wide generator; 0 for n below 1.
std::int64_t randomBelow(std::int64_t n);
// The character of code n; engine error 81 naming TypeName outside 0..65535.
char16_t characterOfCode(std::int64_t n, const String& TypeName);
// x truncated, rounded to a 32-bit integer (kept within +-2147483647), its absolute value's
// digits as English words joined by "*".
String digitWordsOf(double x);
// STR's text of x: Decimals decimals (at most 11; a negative count is 11) after the first
// character of DecimalText ("." when empty), the first character of Thousands (none when
// empty) between groups of three digits, padded on the left to Width (at most 80) with
// the first character of Padding (a blank when empty).
String numberText(double x, std::int64_t Width, std::int64_t Decimals, const String& Thousands,
                  const String& Padding, const String& DecimalText);

// ---- Dates and times -------------------------------------------------------------------

// The weekday of an engine day number: Monday 1 to Sunday 7.
int weekdayNumberOfDays(std::int32_t Days);
// The English name of the weekday, "Monday" to "Sunday".
String englishWeekdayName(std::int32_t Days);

// ---- Texts (wide and 8-bit alike) ------------------------------------------------------

// The characters of s from position p (1-based), at most n of them (a negative n takes the
// rest); empty when p is below 1 or beyond the length.
template <class S>
S substringOf(const S& s, std::int64_t p, std::int64_t n) {
  const auto len = static_cast<std::int64_t>(s.size());
  if (p < 1 || p > len) return S();
  const std::int64_t rest = len - p + 1;
  const std::int64_t count = n < 0 ? rest : std::min(n, rest);
  return s.substr(static_cast<std::size_t>(p - 1), static_cast<std::size_t>(count));
}

// s without its leading and/or trailing runs of c.
template <class S>
S trimmedOf(const S& s, typename S::value_type c, bool Leading, bool Trailing) {
  std::size_t first = 0, last = s.size();
  if (Leading)
    while (first < last && s[first] == c) ++first;
  if (Trailing)
    while (last > first && s[last - 1] == c) --last;
  return s.substr(first, last - first);
}

// s with every occurrence of a replaced by b, left to right, without overlapping; case
// sensitive; unchanged for an empty a. The result stops growing past Limit characters.
template <class S>
S exchangedOf(const S& s, const S& a, const S& b, std::size_t Limit) {
  if (a.empty()) return s.substr(0, std::min(s.size(), Limit));
  S out;
  std::size_t from = 0;
  while (out.size() < Limit) {
    const std::size_t at = s.find(a, from);
    if (at == S::npos) {
      out.append(s, from, S::npos);
      break;
    }
    out.append(s, from, at - from);
    out.append(b, 0, std::min(b.size(), Limit));
    from = at + a.size();
  }
  if (out.size() > Limit) out.resize(Limit);
  return out;
}

// s lengthened to n characters (at most Limit) by f's characters taken cyclically from the
// first; unchanged when f is empty or s is long enough.
template <class S>
S filledOf(const S& s, const S& f, std::int64_t n, std::size_t Limit) {
  const auto target = static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, static_cast<std::int64_t>(Limit)));
  if (f.empty() || s.size() >= target) return s;
  S out = s;
  out.reserve(target);
  for (std::size_t i = 0; out.size() < target; i = (i + 1) % f.size()) out.push_back(f[i]);
  return out;
}

// s repeated n times (empty for n below 1), no longer than Limit characters.
template <class S>
S repeatedOf(const S& s, std::int64_t n, std::size_t Limit) {
  S out;
  if (n < 1 || s.empty()) return out;
  const std::size_t whole = static_cast<std::size_t>(
      std::min<std::int64_t>(n, static_cast<std::int64_t>(Limit / s.size() + 1)));
  out.reserve(std::min(whole * s.size(), Limit));
  for (std::size_t i = 0; i < whole && out.size() < Limit; ++i) out.append(s);
  if (out.size() > Limit) out.resize(Limit);
  return out;
}

// The literal beginning of a LIKE pattern: its characters up to the first "%" or "_" that
// does not follow the escape character (0: none), the escape characters left out.
String likePrefixOf(const String& Pattern, char16_t Escape);

}  // namespace query
