/*
 * Turns numbers, text and file names into one another and wraps the file-system calls that take
 * such names. Floating-point output goes through one decimal form: a double is expanded to digits,
 * rounded there, and then laid out as fixed, scientific, general or currency text. Format strings
 * are handled by a single routine that reports failure by value, on which both the raising and the
 * non-raising entry points are built. Functions called without settings read one process-wide
 * settings object, so a change to it affects them all. Paths may hold either kind of slash and are
 * converted just before they reach the operating system.
 */
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

// The UTF-8 copy is made from FMessage, because message has already been moved from. This relies
// on FMessage being declared before FUtf8, since members are initialised in the order of their
// declaration.
Exception::Exception(String message) : FMessage(std::move(message)), FUtf8(rtl::toUtf8(FMessage)) {}

Exception::~Exception() = default;

void Exception::SetMessage(String message) {
  // Both forms of the message must change together, or the UTF-8 text would go on showing the old
  // one.
  FMessage = std::move(message);
  FUtf8 = rtl::toUtf8(FMessage);
}

namespace rtl {
String inOutErrorText(int code) {
  switch (code) {
    case 2: return u"File not found";
    case 3: return u"Invalid filename";
    case 4: return u"Too many open files";
    case 5: return u"File access denied";
    case 100: return u"Read beyond end of file";
    case 101: return u"Disk full";
    case 102: return u"File not assigned";
    case 103: return u"File not open";
    case 104: return u"File not open for input";
    case 105: return u"File not open for output";
    case 106: return u"Invalid input";
    // A code outside the table still gives a usable text: 7 becomes "I/O error 7".
    default: return u"I/O error " + rtl::fromUtf8(std::to_string(code));
  }
}
}  // namespace rtl

void Abort() { throw EAbort(u"Operation aborted"); }

// ---------------------------------------------------------------------------------------
// Locale settings

TFormatSettings TFormatSettings::Hungarian() {
  // Only the month and day names are set here; separators, patterns and currency keep the values
  // that a default-constructed TFormatSettings has. Months start at January and days at Sunday,
  // the same order as in Invariant, so an index means the same in either.
  TFormatSettings s;
  s.ShortMonthNames = {u"jan.", u"febr.", u"márc.", u"ápr.", u"máj.", u"jún.",
                       u"júl.", u"aug.",  u"szept.", u"okt.", u"nov.", u"dec."};
  s.LongMonthNames = {u"január", u"február", u"március",   u"április", u"május",    u"június",
                      u"július", u"augusztus", u"szeptember", u"október", u"november", u"december"};
  s.ShortDayNames = {u"V", u"H", u"K", u"Sze", u"Cs", u"P", u"Szo"};
  s.LongDayNames = {u"vasárnap", u"hétfő", u"kedd", u"szerda", u"csütörtök", u"péntek", u"szombat"};
  return s;
}

TFormatSettings TFormatSettings::Invariant() {
  TFormatSettings s;
  s.DecimalSeparator = u'.';
  s.ThousandSeparator = u',';
  s.DateSeparator = u'/';
  s.TimeSeparator = u':';
  s.ListSeparator = u',';
  s.CurrencyString = u"\u00A4";
  // Layout 0 in currencyText puts the symbol directly before the number, and negative layout 0
  // adds parentheses: 1.5 gives ¤1.50 and -1.5 gives (¤1.50).
  s.CurrencyFormat = 0;
  s.NegCurrFormat = 0;
  s.CurrencyDecimals = 2;
  s.ShortDateFormat = u"MM/dd/yyyy";
  s.LongDateFormat = u"dddd, dd MMMMM yyyy";
  s.ShortTimeFormat = u"HH:mm";
  s.LongTimeFormat = u"HH:mm:ss";
  s.TimeAMString = u"AM";
  s.TimePMString = u"PM";
  s.ShortMonthNames = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                       u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
  s.LongMonthNames = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                      u"July",    u"August",   u"September", u"October", u"November", u"December"};
  s.ShortDayNames = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
  s.LongDayNames = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};
  return s;
}

TFormatSettings& FormatSettings() {
  // Built on first use, which the language makes safe between threads. Callers get a reference to
  // the one object and may change it, but nothing here synchronises such a change with threads
  // that are formatting at the time.
  static TFormatSettings settings = TFormatSettings::Hungarian();
  return settings;
}

// ---------------------------------------------------------------------------------------
// Decimal digits of floating-point numbers

namespace rtl {
namespace {

// A finite double as decimal digits: value = 0.d1d2d3... * 10^exponent (no leading zero
// digit unless the value is 0, then digits are empty).
// Up to 18 decimal digits without touching the heap.
struct Digits {
  // The methods below do not check for room. 24 is enough because toDecimal stores at most 17
  // digits, and roundDigits puts a digit in front only after it has cut at least one off the end.
  char c[24];
  int n = 0;
  bool empty() const { return n == 0; }
  size_t size() const { return static_cast<size_t>(n); }
  // Needs at least one digit; callers test empty() first.
  char back() const { return c[n - 1]; }
  void push_back(char ch) { c[n++] = ch; }
  void pop_back() { --n; }
  void clear() { n = 0; }
  void resize(int k) { n = k; }
  void pushFront(char ch) {
    for (int i = n; i > 0; --i) c[i] = c[i - 1];
    c[0] = ch;
    ++n;
  }
  char& operator[](size_t i) { return c[i]; }
  char operator[](size_t i) const { return c[i]; }
  // The view points into c, so it is good only while this object lives and its digits stay
  // unchanged.
  operator std::string_view() const { return std::string_view(c, static_cast<size_t>(n)); }
};

// For example, 123.45 is held as digits 12345 with exponent 3, and 0.00123 as digits 123 with
// exponent -2. Trailing zeros are not stored, so zero is exactly the case of no digits.
struct Decimal {
  bool negative = false;
  Digits digits;
  int exponent = 0;
};

// 17 significant digits are enough to tell every double apart; the platform rounded its
// 18-digit expansion half away from zero, which the rounding below reproduces.
Decimal toDecimal(double v) {
  // v must be finite: the loop below looks for the 'e' of the exponent, which the text of an
  // infinity or NaN lacks. Callers filter those out with specialFloatText.
  Decimal d;
  // signbit also reports -0.0 as negative, so the layout functions write a minus only when digits
  // are left.
  d.negative = std::signbit(v);
  v = std::fabs(v);
  if (v == 0) return d;
  char buf[40];
  // Sixteen places after the point plus the digit before it make 17 significant digits. One byte
  // of buf is held back for the terminator that atoi needs.
  auto res = std::to_chars(buf, buf + sizeof buf - 1, v, std::chars_format::scientific, 16);
  *res.ptr = '\0';
  // buf: d.dddddddddddddddde[+-]XX
  d.digits.push_back(buf[0]);
  const char* p = buf + 2;
  while (*p != 'e') d.digits.push_back(*p++);
  // The text has one digit before the point while Decimal has none, hence the 1 added: 123.45 is
  // printed with e+02 and gets exponent 3.
  d.exponent = std::atoi(p + 1) + 1;
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// Keeps `keep` significant digits, rounding half up; keep may be 0 or negative.
void roundDigits(Decimal& d, int keep) {
  if (d.digits.empty()) return;
  // A negative keep means that the first digit lies more than one place beyond the last one
  // wanted, so the value cannot round up. 0.05 with no decimals has exponent -1, keep is -1, and
  // the result is zero.
  if (keep < 0) {
    d.digits.clear();
    return;
  }
  if (static_cast<size_t>(keep) >= d.digits.size()) return;
  // Just the first dropped digit decides. With keep 0 that is the leading digit: 0.6 with no
  // decimals loses its 6, carries into an empty row and becomes 1.
  bool up = d.digits[keep] >= '5';
  d.digits.resize(keep);
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.digits[i] == '9') {
      d.digits[i] = '0';
      --i;
    }
    // The carry ran through all the digits kept: 9.996 to two decimals turns 999 into 000, gets a
    // 1 in front, and its exponent goes from 1 to 2, which reads as 10.00.
    if (i < 0) {
      d.digits.pushFront('1');
      d.exponent += 1;
    } else {
      d.digits[i] += 1;
    }
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
}

// Positions before the first or after the last stored digit read as '0'. The layout functions lean
// on this to bring back stripped trailing zeros and the zeros right after the point.
char digitAt(const Decimal& d, int i) { return i >= 0 && static_cast<size_t>(i) < d.digits.size() ? d.digits[i] : '0'; }

void appendAscii(String& out, std::string_view s) {
  for (char c : s) out.push_back(static_cast<char16_t>(c));
}

// Digits in fixed notation: integer part (with thousands separators when sep != 0), then
// `decimals` digits after decSep.
String fixedText(double v, int decimals, char16_t decSep, char16_t thousandSep) {
  Decimal d = toDecimal(v);
  // The digits to keep are those before the point plus the decimals: 1234.567 with two decimals
  // has exponent 4 and keeps 6, giving 1234.57.
  roundDigits(d, d.exponent + decimals);
  String out;
  // Tested after rounding, so that -0.004 with two decimals gives a plain zero without a minus.
  if (d.negative && !d.digits.empty()) out.push_back(u'-');
  // At least one digit stands before the point, so that 0.5 does not start with the separator.
  int intDigits = d.digits.empty() ? 1 : std::max(d.exponent, 1);
  for (int i = 0; i < intDigits; ++i) {
    // A separator goes in wherever a multiple of three digits is still to come: 1234567 gets one
    // before the 2 and one before the 5.
    if (thousandSep && i > 0 && (intDigits - i) % 3 == 0) out.push_back(thousandSep);
    // For values of 1 and above the index is simply i. Below 1 it turns negative and digitAt
    // answers the single leading zero.
    out.push_back(d.digits.empty() ? u'0' : static_cast<char16_t>(digitAt(d, i - (intDigits - d.exponent))));
  }
  if (decimals > 0) {
    out.push_back(decSep);
    for (int i = 0; i < decimals; ++i) {
      // 0.05 has exponent -1, so the first decimal asks for position -1 and gets '0', and the
      // second asks for position 0 and gets '5'.
      out.push_back(d.digits.empty() ? u'0' : static_cast<char16_t>(digitAt(d, d.exponent + i)));
    }
  }
  return out;
}

void appendExponent(String& out, int e, int minDigits, bool plusSign) {
  out.push_back(u'E');
  if (e < 0) {
    out.push_back(u'-');
    e = -e;
  } else if (plusSign) {
    out.push_back(u'+');
  }
  // Shorter exponents are filled with zeros up to minDigits: 4 with three digits and a plus sign
  // gives E+004, while minDigits 0 leaves it as E4.
  std::string ds = std::to_string(e);
  for (int i = static_cast<int>(ds.size()); i < minDigits; ++i) out.push_back(u'0');
  appendAscii(out, ds);
}

// Scientific notation with `precision` significant digits: "-d.dddE+ddd".
String exponentText(double v, int precision, char16_t decSep) {
  // toDecimal gives no more than 17 digits, so at precision 18 the last place is always a zero
  // supplied by digitAt.
  precision = std::clamp(precision, 1, 18);
  Decimal d = toDecimal(v);
  roundDigits(d, precision);
  String out;
  if (d.negative && !d.digits.empty()) out.push_back(u'-');
  out.push_back(static_cast<char16_t>(d.digits.empty() ? '0' : digitAt(d, 0)));
  if (precision > 1) {
    out.push_back(decSep);
    for (int i = 1; i < precision; ++i) out.push_back(static_cast<char16_t>(digitAt(d, i)));
  }
  // Decimal counts from a point before the first digit, while the text has it after that digit,
  // hence the 1 taken off. 12345 at precision 3 has exponent 5 and gives 1.23E+004. Zero gets
  // exponent 0.
  appendExponent(out, d.digits.empty() ? 0 : d.exponent - 1, 3, true);
  return out;
}

// The shortest text of at most `precision` significant digits: fixed notation when the
// integer part has at most `precision` digits and the value is at least 0.00001,
// scientific otherwise; trailing zeros and a needless decimal point are dropped.
String generalText(double v, int precision, char16_t decSep) {
  precision = std::clamp(precision, 1, 18);
  Decimal d = toDecimal(v);
  // Rounding comes before the choice of notation, because a carry can raise the exponent and so
  // move the value into the other form.
  roundDigits(d, precision);
  String out;
  // Covers -0.0 too, which is therefore written without a sign.
  if (d.digits.empty()) return u"0";
  if (d.negative) out.push_back(u'-');
  int n = static_cast<int>(d.digits.size());
  // At precision 15, 1e14 has exponent 15 and is written out in full, while 1e15 has exponent 16
  // and becomes 1E15. At the small end 0.00001 has exponent -4 and stays fixed; 0.0000012 has -5
  // and becomes 1.2E-6.
  if (d.exponent <= precision && d.exponent > -5) {
    if (d.exponent <= 0) {
      out.push_back(u'0');
      out.push_back(decSep);
      // One zero for each step of the exponent below 0: 0.00123 has exponent -2, so two zeros come
      // before 123.
      for (int i = d.exponent; i < 0; ++i) out.push_back(u'0');
      appendAscii(out, d.digits);
    } else {
      // digitAt supplies the zeros that were stripped: 1500 is held as 15 with exponent 4.
      for (int i = 0; i < d.exponent; ++i) out.push_back(static_cast<char16_t>(digitAt(d, i)));
      if (n > d.exponent) {
        out.push_back(decSep);
        for (int i = d.exponent; i < n; ++i) out.push_back(static_cast<char16_t>(d.digits[i]));
      }
    }
    return out;
  }
  out.push_back(static_cast<char16_t>(d.digits[0]));
  if (n > 1) {
    out.push_back(decSep);
    for (int i = 1; i < n; ++i) out.push_back(static_cast<char16_t>(d.digits[i]));
  }
  appendExponent(out, d.exponent - 1, 0, false);
  return out;
}

// Must run before anything that calls toDecimal. When it answers true, out already holds the final
// text; otherwise out is left alone.
bool specialFloatText(double v, String& out) {
  if (std::isnan(v)) {
    out = u"NAN";
    return true;
  }
  if (std::isinf(v)) {
    out = v < 0 ? u"-INF" : u"INF";
    return true;
  }
  return false;
}

String currencyText(double v, int decimals, const TFormatSettings& fs) {
  // The number is laid out without its sign, since the negative layouts express that themselves
  // with a minus or with parentheses.
  String num = fixedText(std::fabs(v), decimals, fs.DecimalSeparator, fs.ThousandSeparator);
  const String& c = fs.CurrencyString;
  // An amount that rounds to nothing counts as positive: -0.004 with two decimals leaves only
  // zeros and a separator, so no minus or parentheses appear.
  bool negative = v < 0 && num.find_first_not_of(u"0,.\u00A0 ") != String::npos;
  if (!negative) {
    switch (fs.CurrencyFormat) {
      case 0: return c + num;
      case 1: return num + c;
      case 2: return c + u" " + num;
      default: return num + u" " + c;
    }
  }
  // With symbol c and number 1.10, layout 1 gives -c1.10, layout 5 gives -1.10c and layout 8 gives
  // -1.10 c. A value not listed falls to the last form, (1.10 c).
  switch (fs.NegCurrFormat) {
    case 0: return u"(" + c + num + u")";
    case 1: return u"-" + c + num;
    case 2: return c + u"-" + num;
    case 3: return c + num + u"-";
    case 4: return u"(" + num + c + u")";
    case 5: return u"-" + num + c;
    case 6: return num + u"-" + c;
    case 7: return num + c + u"-";
    case 8: return u"-" + num + u" " + c;
    case 9: return u"-" + c + u" " + num;
    case 10: return num + u" " + c + u"-";
    case 11: return c + u" " + num + u"-";
    case 12: return c + u" -" + num;
    case 13: return num + u"- " + c;
    case 14: return u"(" + c + u" " + num + u")";
    default: return u"(" + num + u" " + c + u")";
  }
}

}  // namespace

String formatFloatGeneral(double v, int precision, char16_t decSep) {
  String out;
  if (specialFloatText(v, out)) return out;
  return generalText(v, precision, decSep);
}

// ---------------------------------------------------------------------------------------
// Format

namespace {

// Missing means that the format asks for an argument past the end of the list; Invalid covers bad
// syntax and an argument of the wrong kind. They differ only in the message raised.
enum class FormatFailure { None, Missing, Invalid };

// Reads specifiers of the form %[index:][-][width][.precision]type and copies the text between
// them. On failure it returns at once and out holds a partial result, so callers must discard it.
FormatFailure formatImpl(std::u16string_view fmt, const FormatArg* args, size_t count, const TFormatSettings& fs,
                         String& out) {
  out.clear();
  out.reserve(fmt.size() + 16);
  size_t argIndex = 0;
  size_t i = 0;
  const size_t n = fmt.size();
  String text;
  while (i < n) {
    size_t pct = fmt.find(u'%', i);
    if (pct == std::u16string_view::npos) {
      out.append(fmt.substr(i));
      break;
    }
    out.append(fmt.substr(i, pct - i));
    i = pct + 1;
    // A single percent sign at the end of the text is an error; a literal one has to be doubled.
    if (i >= n) return FormatFailure::Invalid;
    if (fmt[i] == u'%') {
      out.push_back(u'%');
      ++i;
      continue;
    }
    // Reads digits or "*" (the next argument, which must be an integer); -1 when neither.
    FormatFailure failure = FormatFailure::None;
    auto readNumber = [&](int64_t& value) -> bool {
      if (i < n && fmt[i] == u'*') {
        ++i;
        if (argIndex >= count) {
          failure = FormatFailure::Missing;
          return false;
        }
        const FormatArg& a = args[argIndex++];
        // A "*" takes only Kind::Integer; an Int64 argument is refused here, although the d, u and
        // x types accept one.
        if (a.kind() != FormatArg::Kind::Integer) {
          failure = FormatFailure::Invalid;
          return false;
        }
        value = a.asInteger();
        return true;
      }
      if (i < n && fmt[i] >= u'0' && fmt[i] <= u'9') {
        value = 0;
        while (i < n && fmt[i] >= u'0' && fmt[i] <= u'9') {
          value = value * 10 + (fmt[i] - u'0');
          // Tested after each digit, so a long row of digits is refused well before value could
          // overflow, and no literal can ask for huge padding.
          if (value > 1000000) {
            failure = FormatFailure::Invalid;
            return false;
          }
          ++i;
        }
        return true;
      }
      value = -1;
      return true;
    };
    int64_t width = -1;
    int64_t precision = -1;
    bool leftAlign = false;
    int64_t number;
    // This first number may be an argument index or a width; only the colon after it tells which.
    if (!readNumber(number)) return failure;
    if (number >= 0 && i < n && fmt[i] == u':') {
      // The index moves the running position, so later specifiers go on from there: "%1:s %s" with
      // a, b and c gives "b c".
      argIndex = static_cast<size_t>(number);
      ++i;
      number = -1;
    }
    // Reached when no width has been read yet. The minus sign has to come before the width, as in
    // "%-5d" or "%0:-5d".
    if (number < 0) {
      if (i < n && fmt[i] == u'-') {
        leftAlign = true;
        ++i;
      }
      if (!readNumber(number)) return failure;
    }
    width = number;
    if (width < 0 && number != -1) width = -1;
    if (i < n && fmt[i] == u'.') {
      ++i;
      if (!readNumber(precision)) return failure;
      // A point with nothing after it means precision 0, as does a negative "*" argument: "%.f"
      // prints 1.5 as 2.
      if (precision < 0) precision = 0;
    }
    if (i >= n) return FormatFailure::Invalid;
    char16_t type = fmt[i++];
    // Type letters work in either case, and hexadecimal digits come out in capitals for both x and
    // X.
    if (type >= u'A' && type <= u'Z') type = static_cast<char16_t>(type - u'A' + u'a');
    if (std::u16string_view(u"duxefgnmps").find(type) == std::u16string_view::npos) return FormatFailure::Invalid;
    // Checked after the type letter, so an unknown type is reported as Invalid even when the
    // arguments have run out.
    if (argIndex >= count) return FormatFailure::Missing;
    const FormatArg& a = args[argIndex++];
    const bool isInt = a.kind() == FormatArg::Kind::Integer || a.kind() == FormatArg::Kind::Int64;
    text.clear();
    switch (type) {
      case u'd':
      case u'u': {
        if (!isInt) return FormatFailure::Invalid;
        int64_t v = a.asInteger();
        bool negative = false;
        char buf[24];
        char* end;
        // An argument marked unsigned prints as unsigned under d as well. For the others u goes by
        // the size of the argument: -1 gives 4294967295 as Integer and 18446744073709551615 as
        // Int64.
        if (a.isUnsigned()) {
          end = std::to_chars(buf, buf + sizeof buf, static_cast<uint64_t>(v)).ptr;
        } else if (type == u'u') {
          end = a.kind() == FormatArg::Kind::Integer
                    ? std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(v)).ptr
                    : std::to_chars(buf, buf + sizeof buf, static_cast<uint64_t>(v)).ptr;
        } else {
          negative = v < 0;
          // Negating in unsigned arithmetic also works for the smallest int64_t, whose positive
          // counterpart does not fit the signed type.
          end = std::to_chars(buf, buf + sizeof buf, negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v)).ptr;
        }
        std::string_view digits(buf, static_cast<size_t>(end - buf));
        if (negative) text.push_back(u'-');
        // Precision is a minimum number of digits and does not count the sign: "%.5d" with -42
        // gives -00042.
        for (int64_t k = static_cast<int64_t>(digits.size()); k < precision; ++k) text.push_back(u'0');
        appendAscii(text, digits);
        break;
      }
      case u'x': {
        if (!isInt) return FormatFailure::Invalid;
        // An Integer is cut to 32 bits first, so -1 gives eight F digits, not the sixteen that an
        // Int64 gives.
        uint64_t v = a.kind() == FormatArg::Kind::Integer ? static_cast<uint32_t>(a.asInteger())
                                                         : static_cast<uint64_t>(a.asInteger());
        char buf[20];
        std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
        for (int64_t k = static_cast<int64_t>(std::strlen(buf)); k < precision; ++k) text.push_back(u'0');
        appendAscii(text, buf);
        break;
      }
      case u'e':
      case u'f':
      case u'g':
      case u'n':
      case u'm': {
        // There is no conversion from integer arguments: "%f" with an integer fails as Invalid.
        if (a.kind() != FormatArg::Kind::Float) return FormatFailure::Invalid;
        double v = a.asFloat();
        // NAN and INF ignore the precision but are still padded to the width below.
        if (specialFloatText(v, text)) break;
        // -1 stands for no precision given, and each type then picks its own default. The fixed
        // forms are capped at 18 decimals here; the other two clamp the precision themselves.
        int prec = static_cast<int>(precision);
        switch (type) {
          case u'e': text = exponentText(v, prec < 0 ? 15 : prec, fs.DecimalSeparator); break;
          case u'f': text = fixedText(v, prec < 0 ? 2 : std::min(prec, 18), fs.DecimalSeparator, 0); break;
          case u'g': text = generalText(v, prec < 0 ? 15 : prec, fs.DecimalSeparator); break;
          case u'n':
            text = fixedText(v, prec < 0 ? 2 : std::min(prec, 18), fs.DecimalSeparator, fs.ThousandSeparator);
            break;
          default: text = currencyText(v, prec < 0 ? fs.CurrencyDecimals : std::min(prec, 18), fs); break;
        }
        break;
      }
      case u'p': {
        if (a.kind() != FormatArg::Kind::Pointer) return FormatFailure::Invalid;
        char buf[24];
        std::snprintf(buf, sizeof buf, "%016llX",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(a.asPointer())));
        appendAscii(text, buf);
        break;
      }
      default: {  // 's'
        if (a.kind() != FormatArg::Kind::String && a.kind() != FormatArg::Kind::Char) return FormatFailure::Invalid;
        std::u16string_view sv = a.asText();
        // For text the precision is a maximum length in UTF-16 units: "%.3s" with "abcdef" gives
        // "abc".
        if (precision >= 0 && static_cast<size_t>(precision) < sv.size()) sv = sv.substr(0, precision);
        text.assign(sv);
        break;
      }
    }
    // Width is a minimum, so longer text is never cut. The comparison is signed to let -1, meaning
    // no width, fail it.
    if (width > static_cast<int64_t>(text.size())) {
      size_t pad = static_cast<size_t>(width) - text.size();
      if (leftAlign) {
        out.append(text);
        out.append(pad, u' ');
      } else {
        out.append(pad, u' ');
        out.append(text);
      }
    } else {
      out.append(text);
    }
  }
  return FormatFailure::None;
}

[[noreturn]] void raiseFormatFailure(FormatFailure failure, std::u16string_view fmt) {
  String f(fmt);
  if (failure == FormatFailure::Missing) throw EConvertError(u"No argument for format '" + f + u"'");
  throw EConvertError(u"Format '" + f + u"' invalid or incompatible with argument");
}

}  // namespace

bool tryFormat(std::u16string_view fmt, const FormatArg* args, size_t count, const TFormatSettings& settings,
               String& result) {
  // Formatting goes into a local string, so result keeps its old value on failure and may even be
  // the text that fmt or an argument refers to.
  String out;
  if (formatImpl(fmt, args, count, settings, out) != FormatFailure::None) return false;
  result = std::move(out);
  return true;
}

}  // namespace rtl

namespace {
// The Format overloads all end here; they differ only in how the arguments are passed and whether
// the settings are the shared ones.
String formatOrRaise(std::u16string_view fmt, const FormatArg* args, size_t count, const TFormatSettings& fs) {
  String out;
  auto failure = rtl::formatImpl(fmt, args, count, fs, out);
  if (failure != rtl::FormatFailure::None) rtl::raiseFormatFailure(failure, fmt);
  return out;
}
}  // namespace

String Format(std::u16string_view Fmt, std::initializer_list<FormatArg> Args) {
  return formatOrRaise(Fmt, Args.begin(), Args.size(), FormatSettings());
}
String Format(std::u16string_view Fmt, const FormatArgs& Args) {
  return formatOrRaise(Fmt, Args.data(), Args.size(), FormatSettings());
}
String Format(std::u16string_view Fmt, std::initializer_list<FormatArg> Args, const TFormatSettings& Settings) {
  return formatOrRaise(Fmt, Args.begin(), Args.size(), Settings);
}
String Format(std::u16string_view Fmt, const FormatArgs& Args, const TFormatSettings& Settings) {
  return formatOrRaise(Fmt, Args.data(), Args.size(), Settings);
}

// ---------------------------------------------------------------------------------------
// Number and text conversions

namespace {

String asciiToString(std::string_view s) {
  String out;
  out.reserve(s.size());
  // The step through unsigned char keeps a byte above 0x7F from being sign-extended into a unit
  // such as 0xFFE9.
  for (char c : s) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

// Covers tabs, line ends and all other control characters as well as the space, but not the
// no-break space U+00A0.
bool isBlank(char16_t c) { return c <= u' '; }

// Accepts spaces around the number, one sign, and "$" or "0x" for hexadecimal. value is written
// only on success. The two ranges it is built for are those of int32_t and int64_t: any maxValue
// other than INT32_MAX gets the 64-bit hexadecimal rules.
bool parseInteger(std::u16string_view s, int64_t minValue, int64_t maxValue, int64_t& value) {
  size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  size_t end = s.size();
  while (end > i && s[end - 1] == u' ') --end;
  bool negative = false;
  if (i < end && (s[i] == u'+' || s[i] == u'-')) {
    negative = s[i] == u'-';
    ++i;
  }
  unsigned base = 10;
  if (i < end && s[i] == u'$') {
    base = 16;
    ++i;
  } else if (i + 1 < end && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  // Nothing is left after the sign and prefix, so "", "-" and "$" are all refused.
  if (i >= end) return false;
  uint64_t magnitude = 0;
  // minValue cannot be negated directly, as the result would overflow for INT64_MIN. Adding 1
  // before and after avoids that: for INT32_MIN the limit is 2147483648.
  const uint64_t limit = negative ? static_cast<uint64_t>(-(minValue + 1)) + 1 : static_cast<uint64_t>(maxValue);
  for (; i < end; ++i) {
    char16_t c = s[i];
    unsigned digit;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    else return false;
    // Tests whether the next step would pass 64 bits before it is taken; afterwards the wrapped
    // value could look small enough.
    if (magnitude > (UINT64_MAX - digit) / base) return false;
    magnitude = magnitude * base + digit;
    // A hexadecimal text may name the full unsigned range of the type, as the platform allowed.
    uint64_t hexLimit = maxValue == INT32_MAX ? 0xFFFFFFFFull : UINT64_MAX;
    if (magnitude > (base == 16 && !negative ? hexLimit : limit)) return false;
  }
  // Hexadecimal above the signed maximum is taken as a bit pattern: "$FFFFFFFF" read as 32 bits
  // gives -1, whereas decimal 4294967295 is refused.
  if (base == 16 && !negative && magnitude > limit) {
    value = maxValue == INT32_MAX ? static_cast<int32_t>(static_cast<uint32_t>(magnitude)) : static_cast<int64_t>(magnitude);
    return true;
  }
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

[[noreturn]] void raiseNotInteger(std::u16string_view s) {
  throw EConvertError(u"'" + String(s) + u"' is not a valid integer value");
}

}  // namespace

String IntToStr(int64_t Value) { return asciiToString(std::to_string(Value)); }
String UIntToStr(uint64_t Value) { return asciiToString(std::to_string(Value)); }

// Digits is a minimum: 255 with 4 gives 00FF. The value is always treated as 64 bits wide, so a
// negative one shows sixteen digits whatever Digits says.
String IntToHex(int64_t Value, int Digits) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*llX", std::clamp(Digits, 0, 16), static_cast<unsigned long long>(Value));
  return asciiToString(buf);
}

bool TryStrToInt(std::u16string_view S, int32_t& Value) {
  int64_t v;
  if (!parseInteger(S, INT32_MIN, INT32_MAX, v)) return false;
  Value = static_cast<int32_t>(v);
  return true;
}
bool TryStrToInt64(std::u16string_view S, int64_t& Value) { return parseInteger(S, INT64_MIN, INT64_MAX, Value); }
int32_t StrToInt(std::u16string_view S) {
  int32_t v;
  if (!TryStrToInt(S, v)) raiseNotInteger(S);
  return v;
}
int64_t StrToInt64(std::u16string_view S) {
  int64_t v;
  if (!TryStrToInt64(S, v)) raiseNotInteger(S);
  return v;
}
int32_t StrToIntDef(std::u16string_view S, int32_t Default) {
  int32_t v;
  // The default stands in for every failure, including a number that is out of range.
  return TryStrToInt(S, v) ? v : Default;
}
int64_t StrToInt64Def(std::u16string_view S, int64_t Default) {
  int64_t v;
  return TryStrToInt64(S, v) ? v : Default;
}

String FloatToStr(double Value) { return FloatToStr(Value, FormatSettings()); }
String FloatToStr(double Value, const TFormatSettings& Settings) {
  // Fifteen digits hide the binary rounding noise, so 0.1 + 0.2 shows as three tenths. The price
  // is that the text does not always read back as the same double, which can take 17.
  return rtl::formatFloatGeneral(Value, 15, Settings.DecimalSeparator);
}

bool TryStrToFloat(std::u16string_view S, double& Value) { return TryStrToFloat(S, Value, FormatSettings()); }
// Checks the text itself and rebuilds it in ASCII with '.' as the separator before strtod sees it.
// That keeps out forms strtod would accept, such as "inf" or "0x1p3", and thousands separators are
// refused too. strtod has to run under a C locale whose decimal point is '.'.
bool TryStrToFloat(std::u16string_view S, double& Value, const TFormatSettings& Settings) {
  size_t i = 0, end = S.size();
  while (i < end && S[i] == u' ') ++i;
  while (end > i && S[end - 1] == u' ') --end;
  if (i == end) return false;
  std::string ascii;
  bool seenSep = false, seenDigit = false, seenExp = false;
  for (size_t k = i; k < end; ++k) {
    char16_t c = S[k];
    if (c >= u'0' && c <= u'9') {
      seenDigit = true;
      ascii.push_back(static_cast<char>(c));
    } else if (c == Settings.DecimalSeparator && !seenSep && !seenExp) {
      seenSep = true;
      // A sign may stand only at the very start or right after the exponent letter. ascii.back()
      // is valid here because each earlier character accepted has added one to ascii.
      ascii.push_back('.');
    } else if ((c == u'+' || c == u'-') && (k == i || ascii.back() == 'e')) {
      ascii.push_back(static_cast<char>(c));
    } else if ((c == u'e' || c == u'E') && seenDigit && !seenExp) {
      seenExp = true;
      ascii.push_back('e');
    } else {
      return false;
    }
  }
  // Refuses texts that stop too early, such as "-", "1e" and "1e+".
  if (!seenDigit || ascii.back() == 'e' || ascii.back() == '+' || ascii.back() == '-') return false;
  char* endp = nullptr;
  errno = 0;
  double v = std::strtod(ascii.c_str(), &endp);
  // A value too large for a double, such as 1e999, comes back as infinity and is refused.
  if (endp != ascii.c_str() + ascii.size() || std::isinf(v)) return false;
  Value = v;
  return true;
}
double StrToFloat(std::u16string_view S) { return StrToFloat(S, FormatSettings()); }
double StrToFloat(std::u16string_view S, const TFormatSettings& Settings) {
  double v;
  if (!TryStrToFloat(S, v, Settings)) throw EConvertError(u"'" + String(S) + u"' is not a valid floating point value");
  return v;
}
double StrToFloatDef(std::u16string_view S, double Default) {
  double v;
  return TryStrToFloat(S, v) ? v : Default;
}

String BoolToStr(bool B, bool UseBoolStrs) {
  if (UseBoolStrs) return B ? u"True" : u"False";
  // As a number, true is written as -1, not 1.
  return B ? u"-1" : u"0";
}

String Trim(std::u16string_view S) {
  size_t b = 0, e = S.size();
  while (b < e && isBlank(S[b])) ++b;
  while (e > b && isBlank(S[e - 1])) --e;
  // Text made only of blanks leaves b equal to e and gives an empty string.
  return String(S.substr(b, e - b));
}
String TrimLeft(std::u16string_view S) {
  size_t b = 0;
  while (b < S.size() && isBlank(S[b])) ++b;
  return String(S.substr(b));
}
String TrimRight(std::u16string_view S) {
  size_t e = S.size();
  while (e > 0 && isBlank(S[e - 1])) --e;
  return String(S.substr(0, e));
}

String UpperCase(std::u16string_view S) {
  String r(S);
  // Only a to z change; accented letters need AnsiUpperCase.
  for (auto& c : r) if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return r;
}
String LowerCase(std::u16string_view S) {
  String r(S);
  for (auto& c : r) if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return r;
}

namespace rtl {
// Maps one unit to exactly one unit, so a string keeps its length and positions; StringReplace
// depends on that. Units outside the ranges below, surrogates among them, come back unchanged.
char16_t upperChar(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  // 0xF7 is the division sign, which sits among the lower-case letters but has no case.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 32);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;  // no simple upper case
    // In this block upper and lower case are neighbours, usually with the capital even: U+0151
    // goes to U+0150. In the two ranges marked by oddLower the capital is the odd one, so U+017E
    // goes to U+017D.
    bool oddLower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (oddLower) return (c % 2 == 0) ? static_cast<char16_t>(c - 1) : c;
    return (c % 2 == 1) ? static_cast<char16_t>(c - 1) : c;
  }
  // U+03C2, the final sigma, is left out because the position 32 below it holds no letter.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 32);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 32);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 80);
  return c;
}
// The counterpart of upperChar, with the same parity rule for neighbouring letters: U+0150 goes to
// U+0151, and in the oddLower ranges U+017D goes to U+017E.
char16_t lowerChar(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<char16_t>(c + 32);
  if (c == 0x178) return 0xFF;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    bool oddLower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (oddLower) return (c % 2 == 1) ? static_cast<char16_t>(c + 1) : c;
    return (c % 2 == 0) ? static_cast<char16_t>(c + 1) : c;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return static_cast<char16_t>(c + 32);
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
  return c;
}
}  // namespace rtl

String AnsiUpperCase(std::u16string_view S) {
  String r(S);
  for (auto& c : r) c = rtl::upperChar(c);
  return r;
}
String AnsiLowerCase(std::u16string_view S) {
  String r(S);
  for (auto& c : r) c = rtl::lowerChar(c);
  return r;
}

int CompareStr(std::u16string_view A, std::u16string_view B) {
  int r = A.compare(B);
  // Orders by the value of the code units, not by the rules of a language, and brings the result
  // down to -1, 0 or 1.
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}
int CompareText(std::u16string_view A, std::u16string_view B) {
  size_t n = std::min(A.size(), B.size());
  for (size_t i = 0; i < n; ++i) {
    // Letters are compared as capitals, which decides where signs fall: "_" (0x5F) sorts after
    // every letter, although it stands before the lower-case ones in ASCII.
    char16_t a = A[i] >= u'a' && A[i] <= u'z' ? static_cast<char16_t>(A[i] - 32) : A[i];
    char16_t b = B[i] >= u'a' && B[i] <= u'z' ? static_cast<char16_t>(B[i] - 32) : B[i];
    if (a != b) return a < b ? -1 : 1;
  }
  // When one text is the beginning of the other, the shorter comes first.
  return A.size() < B.size() ? -1 : (A.size() > B.size() ? 1 : 0);
}
bool SameText(std::u16string_view A, std::u16string_view B) { return A.size() == B.size() && CompareText(A, B) == 0; }
// Also plain code unit order: "á" (0xE1) sorts after "z" (0x7A).
int AnsiCompareStr(std::u16string_view A, std::u16string_view B) { return CompareStr(A, B); }
int AnsiCompareText(std::u16string_view A, std::u16string_view B) {
  size_t n = std::min(A.size(), B.size());
  for (size_t i = 0; i < n; ++i) {
    // Folding with upperChar makes accented pairs such as "ő" and "Ő" equal, which CompareText
    // does not.
    char16_t a = rtl::upperChar(A[i]);
    char16_t b = rtl::upperChar(B[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  return A.size() < B.size() ? -1 : (A.size() > B.size() ? 1 : 0);
}
bool AnsiSameText(std::u16string_view A, std::u16string_view B) {
  return A.size() == B.size() && AnsiCompareText(A, B) == 0;
}

String AnsiQuotedStr(std::u16string_view S, char16_t Quote) {
  String r(1, Quote);
  for (char16_t c : S) {
    r.push_back(c);
    // A quote inside the text is doubled: it's becomes 'it''s'.
    if (c == Quote) r.push_back(c);
  }
  r.push_back(Quote);
  return r;
}
String QuotedStr(std::u16string_view S) { return AnsiQuotedStr(S, u'\''); }

// Positions count from 1, so 0 is free to mean not found; an empty Sub also gives 0.
int Pos(std::u16string_view Sub, std::u16string_view S) {
  if (Sub.empty()) return 0;
  size_t p = S.find(Sub);
  return p == std::u16string_view::npos ? 0 : static_cast<int>(p) + 1;
}

String Copy(std::u16string_view S, int64_t Index, int64_t Count) {
  // Raising the index does not shorten Count: Copy of "abc" from 0 for 2 gives "ab".
  if (Index < 1) Index = 1;
  // The index has to be checked here because substr throws on a start past the end; a Count that
  // runs too far is simply cut.
  if (Count <= 0 || Index > static_cast<int64_t>(S.size())) return String();
  return String(S.substr(static_cast<size_t>(Index - 1), static_cast<size_t>(Count)));
}

String StringReplace(std::u16string_view S, std::u16string_view OldPattern, std::u16string_view NewPattern,
                     unsigned Flags) {
  // An empty pattern would match at every position without moving i on, and the loop would not
  // end.
  if (OldPattern.empty()) return String(S);
  // Matches are looked for in upper-cased copies while the output is taken from S, so text outside
  // the matches keeps its case. The positions agree because AnsiUpperCase never changes the
  // length.
  String hay = (Flags & rfIgnoreCase) ? AnsiUpperCase(S) : String(S);
  String pat = (Flags & rfIgnoreCase) ? AnsiUpperCase(OldPattern) : String(OldPattern);
  String out;
  size_t i = 0;
  while (i <= S.size()) {
    size_t p = hay.find(pat, i);
    if (p == String::npos) break;
    out.append(S.substr(i, p - i));
    out.append(NewPattern);
    // The search goes on behind the match in the source, so inserted text is not searched again:
    // replacing "a" with "aa" comes to an end.
    i = p + pat.size();
    if (!(Flags & rfReplaceAll)) break;
  }
  if (i <= S.size()) out.append(S.substr(i));
  return out;
}

// ---------------------------------------------------------------------------------------
// File names

namespace {
bool isDelimiter(char16_t c) { return c == u'/' || c == u'\\'; }
size_t lastDelimiter(std::u16string_view s) {
  for (size_t i = s.size(); i > 0; --i)
    if (isDelimiter(s[i - 1])) return i - 1;
  return std::u16string_view::npos;
}
}  // namespace

namespace rtl {
// Both kinds of slash reach the operating system as '/', so a file name that really contains a
// backslash cannot be addressed through these functions.
std::string osPath(std::u16string_view path) {
  String p(path);
  std::replace(p.begin(), p.end(), u'\\', u'/');
  return toUtf8(p);
}
}  // namespace rtl

String ExtractFilePath(std::u16string_view FileName) {
  size_t p = lastDelimiter(FileName);
  // The closing delimiter stays, so path and file name can be joined again as they are.
  return p == std::u16string_view::npos ? String() : String(FileName.substr(0, p + 1));
}
String ExtractFileDir(std::u16string_view FileName) {
  size_t p = lastDelimiter(FileName);
  if (p == std::u16string_view::npos) return String();
  // The delimiter is dropped unless it is the root or follows another one: "/tmp/a.txt" gives
  // "/tmp", but "/a.txt" gives "/".
  if (p > 0 && !isDelimiter(FileName[p - 1])) return String(FileName.substr(0, p));
  return String(FileName.substr(0, p + 1));
}
String ExtractFileName(std::u16string_view FileName) {
  size_t p = lastDelimiter(FileName);
  return String(p == std::u16string_view::npos ? FileName : FileName.substr(p + 1));
}
String ExtractFileExt(std::u16string_view FileName) {
  // Looking at the name alone keeps a dot in a directory from counting: "/a.b/c" has no extension.
  // The result includes the dot, and "x.tar.gz" gives ".gz".
  String name = ExtractFileName(FileName);
  size_t dot = name.rfind(u'.');
  return dot == String::npos ? String() : name.substr(dot);
}
String ChangeFileExt(std::u16string_view FileName, std::u16string_view Extension) {
  size_t start = lastDelimiter(FileName);
  start = start == std::u16string_view::npos ? 0 : start + 1;
  size_t dot = FileName.rfind(u'.');
  // A dot before start belongs to a directory and is ignored: "/a.b/c" with ".txt" becomes
  // "/a.b/c.txt". Extension has to bring its own dot, and an empty one removes the old extension.
  String r(dot == std::u16string_view::npos || dot < start ? FileName : FileName.substr(0, dot));
  r.append(Extension);
  return r;
}
String IncludeTrailingPathDelimiter(std::u16string_view S) {
  String r(S);
  // An empty text becomes "/".
  if (r.empty() || !isDelimiter(r.back())) r.push_back(u'/');
  return r;
}
String ExcludeTrailingPathDelimiter(std::u16string_view S) {
  String r(S);
  // Takes off one delimiter at most and leaves a lone "/" alone, so the root does not turn into an
  // empty name.
  if (r.size() > 1 && isDelimiter(r.back())) r.pop_back();
  return r;
}

bool FileExists(std::u16string_view FileName) {
  struct stat st;
  // stat follows symbolic links, so a link to nothing does not exist here. Whatever is not a
  // directory counts as a file, devices and pipes included.
  return !FileName.empty() && ::stat(rtl::osPath(FileName).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}
bool DirectoryExists(std::u16string_view Directory) {
  struct stat st;
  return !Directory.empty() && ::stat(rtl::osPath(Directory).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool DeleteFile(std::u16string_view FileName) {
  // Directories are refused before unlink is tried, and so is a symbolic link that leads to a
  // directory, because DirectoryExists follows links.
  return !FileName.empty() && !DirectoryExists(FileName) && ::unlink(rtl::osPath(FileName).c_str()) == 0;
}
bool RenameFile(std::u16string_view OldName, std::u16string_view NewName) {
  // The platform's rename refused to replace an existing target.
  std::string to = rtl::osPath(NewName);
  struct stat st;
  // lstat looks at the name itself, so a link that points nowhere also counts as an existing
  // target. Renaming a file to its own name is refused as well. errno is set so that a caller can
  // explain the failure like that of a system call.
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(rtl::osPath(OldName).c_str(), to.c_str()) == 0;
}
// Makes one level only and fails when the directory exists already; the process's umask takes its
// bits off the 0777.
bool CreateDir(std::u16string_view Dir) { return !Dir.empty() && ::mkdir(rtl::osPath(Dir).c_str(), 0777) == 0; }
bool RemoveDir(std::u16string_view Dir) { return !Dir.empty() && ::rmdir(rtl::osPath(Dir).c_str()) == 0; }
bool ForceDirectories(std::u16string_view Dir) {
  String d = ExcludeTrailingPathDelimiter(Dir);
  if (d.empty()) return false;
  if (DirectoryExists(d)) return true;
  String parent = ExtractFileDir(d);
  // Makes the missing parents first, working back up to a directory that exists. For "a/b/c" the
  // recursion ends at "a", whose parent is empty; comparing parent with d stops it at the root,
  // which is its own parent.
  if (!parent.empty() && parent != d && !ForceDirectories(parent)) return false;
  // CreateDir also fails when another thread or process has made the directory in the meantime;
  // the second test counts that as success.
  return CreateDir(d) || DirectoryExists(d);
}
String GetCurrentDir() {
  std::string buf(4096, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    // ERANGE means that the buffer is too small, and it is doubled. Any other error, such as a
    // removed directory, gives an empty string.
    if (errno != ERANGE) return String();
    buf.resize(buf.size() * 2);
  }
  // c_str() ends the text at the terminator, leaving out the unused rest of the buffer.
  return rtl::fromUtf8(buf.c_str());
}
bool SetCurrentDir(std::u16string_view Dir) { return ::chdir(rtl::osPath(Dir).c_str()) == 0; }

// Works on the text alone: symbolic links are not resolved and the result need not exist.
// "/a/./b/../c" becomes "/a/c".
String ExpandFileName(std::u16string_view FileName) {
  String p(FileName);
  std::replace(p.begin(), p.end(), u'\\', u'/');
  if (p.empty() || p[0] != u'/') p = IncludeTrailingPathDelimiter(GetCurrentDir()) + p;
  std::vector<String> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find(u'/', i);
    if (j == String::npos) j = p.size();
    String part = p.substr(i, j - i);
    if (part == u"..") {
      // A ".." at the root has nothing to remove and is dropped.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  String r;
  for (const auto& part : parts) r += u"/" + part;
  // With no parts left the answer is the root. Otherwise a slash at the end of the input is kept,
  // so an empty name gives the current directory with a closing slash.
  if (r.empty() || (p.size() > 1 && p.back() == u'/')) r.push_back(u'/');
  return r;
}

String SysErrorMessage(int ErrorCode) {
  char buf[256];
  // This form of strerror_r returns the text, which need not be in buf, so the returned pointer
  // has to be used.
  const char* text = strerror_r(ErrorCode, buf, sizeof buf);
  return rtl::fromUtf8(text);
}
