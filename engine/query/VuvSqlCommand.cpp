#include "engine/query/VuvSqlCommand.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/storage/VuvTextUtils.h"
#include "platform/rtl/SyncObjs.h"

namespace query {

// ---- Numbers ---------------------------------------------------------------------------

double roundDecimal(double x, std::int64_t Places) {
  if (!std::isfinite(x) || x == 0) return x;
  // The shortest decimal digits that read back as x, as "d.ddde±x".
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  const std::string text(buf, res.ptr);
  const std::size_t e = text.find('e');
  std::string digits;
  for (std::size_t i = 0; i < e; ++i)
    if (text[i] != '.') digits += text[i];
  const std::int64_t exponent = std::strtoll(text.c_str() + e + 1, nullptr, 10);
  // x = 0.digits * 10^(exponent + 1): keep the digits up to the Places-th decimal.
  if (Places > 400) return x;
  if (Places < -400) return 0;
  const std::int64_t keep = exponent + 1 + Places;
  if (keep >= static_cast<std::int64_t>(digits.size())) return x;
  if (keep < 0) return 0;
  std::string kept = digits.substr(0, static_cast<std::size_t>(keep));
  if (digits[static_cast<std::size_t>(keep)] >= '5') {
    // Away from zero: add one in the last kept place, carrying to the left.
    std::size_t i = kept.size();
    while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
    if (i == 0) kept.insert(kept.begin(), '1');
    else ++kept[i - 1];
  }
  if (kept.empty()) return 0;
  const std::string rounded = kept + "e" + std::to_string(-Places);
  const double r = std::strtod(rounded.c_str(), nullptr);
  return x < 0 ? -r : r;
}

std::optional<double> ceilingInRange(double x) {
  if (!(x >= -2147483648.0 && x <= 2147483647.0)) return std::nullopt;
  return std::ceil(x);
}

std::optional<double> floorInRange(double x) {
  if (!(x >= -2147483648.0 && x <= 2147483647.0)) return std::nullopt;
  return std::floor(x);
}

std::optional<double> logarithmOf(double x) {
  if (!(x > 0)) return std::nullopt;
  return std::log(x);
}

std::optional<double> squareRootOf(double x) {
  if (!(x >= 0)) return std::nullopt;
  return std::sqrt(x);
}

double truncateToInt64Range(double x) {
  const double t = std::trunc(x);
  if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0))
    throw EVuvEngine(engine::errValueExceedsRange,
                     {FloatToShortestStr(x), u"BigInt", u"-9223372036854775808", u"9223372036854775807"});
  return t;
}

double fractionOf(double x) { return x - std::trunc(x); }

std::int64_t randomBelow(std::int64_t n) {
  if (n < 1) return 0;
  if (n <= 2147483647) return Random(static_cast<std::int32_t>(n));
  const auto r = static_cast<std::int64_t>(Random() * static_cast<double>(n));
  return std::clamp<std::int64_t>(r, 0, n - 1);
}

char16_t characterOfCode(std::int64_t n, const String& TypeName) {
  if (n < 0 || n > 65535)
    throw EVuvEngine(engine::errValueExceedsRange, {Format(u"%d", {n}), TypeName, u"0", u"65535"});
  return static_cast<char16_t>(n);
}

String digitWordsOf(double x) {
  const double t = std::trunc(x);
  const std::int32_t n = std::isnan(t) ? 0 : t >= 2147483647.0 ? 2147483647 : t <= -2147483647.0 ? -2147483647 : static_cast<std::int32_t>(t);
  return NumberToDigitWords(n);
}

String numberText(double x, std::int64_t Width, std::int64_t Decimals, const String& Thousands,
                  const String& Padding, const String& DecimalText) {
  const int decimals = Decimals < 0 ? 11 : static_cast<int>(std::min<std::int64_t>(Decimals, 11));
  const int width = static_cast<int>(std::clamp<std::int64_t>(Width, 0, 80));
  String text;
  FormatNumberText(width, decimals, Thousands.empty() ? char16_t(0) : Thousands[0], text,
                   DecimalText.empty() ? u'.' : DecimalText[0], Padding.empty() ? u' ' : Padding[0], x);
  return text;
}

// ---- Dates and times -------------------------------------------------------------------

int weekdayNumberOfDays(std::int32_t Days) { return (Days + 4) % 7 + 1; }

String englishWeekdayName(std::int32_t Days) {
  static const char16_t* const kNames[] = {u"Monday", u"Tuesday", u"Wednesday", u"Thursday",
                                           u"Friday", u"Saturday", u"Sunday"};
  return kNames[weekdayNumberOfDays(Days) - 1];
}

// ---- Texts -----------------------------------------------------------------------------

String likePrefixOf(const String& Pattern, char16_t Escape) {
  String out;
  for (std::size_t i = 0; i < Pattern.size(); ++i) {
    const char16_t c = Pattern[i];
    if (Escape != 0 && c == Escape) {
      if (i + 1 < Pattern.size()) out += Pattern[++i];
      continue;
    }
    if (c == u'%' || c == u'_') break;
    out += c;
  }
  return out;
}

}  // namespace query
