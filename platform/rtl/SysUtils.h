#pragma once
// The platform's exception hierarchy. Every exception carries its message as a String;
// what() answers the same text in UTF-8 for code that only knows std::exception.

#include <array>
#include <concepts>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/rtl/RtlString.h"

// The root of the platform's class tree: objects that lists may own and destroy through
// a base pointer.
class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject() = default;
};

class Exception : public std::exception {
 public:
  explicit Exception(String message);
  ~Exception() override;

  const String& Message() const noexcept { return FMessage; }
  void SetMessage(String message);
  const char* what() const noexcept override { return FUtf8.c_str(); }

 private:
  String FMessage;
  std::string FUtf8;
};

// A text could not be converted to a number, a date or another value.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// An input-output operation failed; ErrorCode holds the operating system's error number.
class EInOutError : public Exception {
 public:
  EInOutError(String message, int errorCode) : Exception(std::move(message)), ErrorCode(errorCode) {}
  explicit EInOutError(String message) : Exception(std::move(message)), ErrorCode(0) {}
  int ErrorCode;
};

// A list index was out of bounds or a list operation was invalid.
class EListError : public Exception {
 public:
  using Exception::Exception;
};

// Integer overflow of an arithmetic operation or a conversion.
class EIntOverflow : public Exception {
 public:
  using Exception::Exception;
  EIntOverflow() : Exception(u"Integer overflow") {}
};

// A value lies outside the range its target allows.
class ERangeError : public Exception {
 public:
  using Exception::Exception;
  ERangeError() : Exception(u"Range check error") {}
};

// Floating-point overflow.
class EOverflow : public Exception {
 public:
  using Exception::Exception;
  EOverflow() : Exception(u"Floating point overflow") {}
};

// Integer division by zero.
class EDivByZero : public Exception {
 public:
  using Exception::Exception;
  EDivByZero() : Exception(u"Division by zero") {}
};

// Floating-point division by zero.
class EZeroDivide : public Exception {
 public:
  using Exception::Exception;
  EZeroDivide() : Exception(u"Floating point division by zero") {}
};

// A stream could not read, write or seek.
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};

class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// A file stream could not open its file.
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// A file stream could not create its file.
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// An operation was called with an invalid argument or in an invalid state.
class EInvalidOperation : public Exception {
 public:
  using Exception::Exception;
};

// Memory could not be allocated.
class EOutOfMemory : public Exception {
 public:
  using Exception::Exception;
};

// The silent exception: it unwinds without a message being shown.
class EAbort : public Exception {
 public:
  using Exception::Exception;
};

namespace rtl {
// The platform's text for an input-output error number ("File not found", ..., "I/O error %d").
String inOutErrorText(int code);
}  // namespace rtl

// Raises the silent exception.
[[noreturn]] void Abort();

// ---------------------------------------------------------------------------------------
// Locale settings

// The process's number, currency, date and time conventions. The process-wide
// FormatSettings default to Hungarian conventions; functions that take a TFormatSettings
// argument use that one instead.
struct TFormatSettings {
  char16_t DecimalSeparator = u',';
  char16_t ThousandSeparator = u'\u00A0';
  char16_t DateSeparator = u'.';
  char16_t TimeSeparator = u':';
  char16_t ListSeparator = u';';
  String CurrencyString = u"Ft";
  uint8_t CurrencyFormat = 3;   // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  uint8_t NegCurrFormat = 8;    // 8 "-1 $"
  uint8_t CurrencyDecimals = 2;
  String ShortDateFormat = u"yyyy.MM.dd.";
  String LongDateFormat = u"yyyy. MMMM d.";
  String ShortTimeFormat = u"H:mm";
  String LongTimeFormat = u"H:mm:ss";
  String TimeAMString = u"de.";
  String TimePMString = u"du.";
  std::array<String, 12> ShortMonthNames;
  std::array<String, 12> LongMonthNames;
  std::array<String, 7> ShortDayNames;  // [0] is Sunday
  std::array<String, 7> LongDayNames;   // [0] is Sunday
  uint16_t TwoDigitYearCenturyWindow = 50;

  // The Hungarian settings (the defaults of the process).
  static TFormatSettings Hungarian();
  // Neutral settings: "." as decimal point, "," thousands, "/" dates, English names.
  static TFormatSettings Invariant();
};

// The process-wide settings; Hungarian unless a program changes them.
TFormatSettings& FormatSettings();

// ---------------------------------------------------------------------------------------
// Format: printf-like formatting over a list of typed arguments.

// One argument of Format: an integer (32- or 64-bit), a floating-point number, a text, a
// single character or a pointer. A text argument given as a named String or a literal
// refers to its characters (they must outlive the argument); a temporary String is kept.
class FormatArg {
 public:
  enum class Kind : uint8_t { Integer, Int64, Float, String, Char, Pointer };

  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t> &&
             !std::same_as<T, char16_t> && !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>)
  FormatArg(T v) {  // NOLINT(google-explicit-constructor)
    if constexpr (std::is_signed_v<T> && sizeof(T) <= 4) {
      FKind = Kind::Integer;
      FInt = v;
    } else if constexpr (std::is_unsigned_v<T> && sizeof(T) < 4) {
      FKind = Kind::Integer;
      FInt = v;
    } else {
      FKind = Kind::Int64;
      FInt = static_cast<int64_t>(v);
      FUnsigned = std::is_unsigned_v<T>;
    }
  }
  template <std::floating_point T>
  FormatArg(T v) : FKind(Kind::Float), FFloat(static_cast<double>(v)) {}  // NOLINT
  FormatArg(const String& s) : FKind(Kind::String), FText(s) {}           // NOLINT
  // A temporary text is kept by the argument, so that a stored argument list stays valid.
  FormatArg(String&& s) : FKind(Kind::String), FOwnsText(true), FOwned(std::move(s)) {}  // NOLINT
  FormatArg(std::u16string_view s) : FKind(Kind::String), FText(s) {}    // NOLINT
  FormatArg(const char16_t* s) : FKind(Kind::String), FText(s ? std::u16string_view(s) : std::u16string_view()) {}  // NOLINT
  FormatArg(char16_t c) : FKind(Kind::Char), FChar(c) {}                   // NOLINT
  FormatArg(const void* p) : FKind(Kind::Pointer), FPointer(p) {}          // NOLINT
  // 8-bit texts have a code page and Boolean values have no placeholder: both must be
  // converted by the caller, so they are refused at compile time.
  FormatArg(bool) = delete;
  FormatArg(const char*) = delete;
  FormatArg(char*) = delete;
  FormatArg(const std::string&) = delete;
  FormatArg(char) = delete;

  Kind kind() const { return FKind; }
  int64_t asInteger() const { return FInt; }
  bool isUnsigned() const { return FUnsigned; }
  double asFloat() const { return FFloat; }
  std::u16string_view asText() const {
    if (FKind == Kind::Char) return std::u16string_view(&FChar, 1);
    return FOwnsText ? std::u16string_view(FOwned) : FText;
  }
  const void* asPointer() const { return FPointer; }

 private:
  Kind FKind;
  bool FUnsigned = false;
  bool FOwnsText = false;
  union {
    int64_t FInt;
    double FFloat;
    const void* FPointer;
    char16_t FChar;
  };
  std::u16string_view FText;
  String FOwned;
};

using FormatArgs = std::vector<FormatArg>;

// Formats Fmt with Args. Placeholders have the form
//   "%" [index ":"] ["-"] [width] ["." precision] type
// with index, width and precision as digits or "*" (taken from the next integer argument),
// and type one of d u x (integers), e f g n m (floating point), s (text or character),
// p (pointer); "%%" is a percent sign. Surplus arguments are ignored. A placeholder without
// an argument raises EConvertError "No argument for format '...'"; an argument of the wrong
// kind or a malformed placeholder raises EConvertError
// "Format '...' invalid or incompatible with argument".
String Format(std::u16string_view Fmt, std::initializer_list<FormatArg> Args);
String Format(std::u16string_view Fmt, const FormatArgs& Args);
String Format(std::u16string_view Fmt, std::initializer_list<FormatArg> Args, const TFormatSettings& Settings);
String Format(std::u16string_view Fmt, const FormatArgs& Args, const TFormatSettings& Settings);

namespace rtl {
// Format that answers false instead of raising; Result is untouched on failure.
bool tryFormat(std::u16string_view fmt, const FormatArg* args, size_t count, const TFormatSettings& settings,
               String& result);
}  // namespace rtl

// ---------------------------------------------------------------------------------------
// Number and text conversions

String IntToStr(int64_t Value);
String UIntToStr(uint64_t Value);
String IntToHex(int64_t Value, int Digits);
// Decimal text to integer: optional blanks around, optional sign, decimal digits or "$"/"0x"
// followed by hexadecimal digits. Invalid text or overflow raises EConvertError
// "'...' is not a valid integer value".
int32_t StrToInt(std::u16string_view S);
int64_t StrToInt64(std::u16string_view S);
int32_t StrToIntDef(std::u16string_view S, int32_t Default);
int64_t StrToInt64Def(std::u16string_view S, int64_t Default);
bool TryStrToInt(std::u16string_view S, int32_t& Value);
bool TryStrToInt64(std::u16string_view S, int64_t& Value);
// Shortest text of up to 15 significant digits with the locale's decimal separator.
String FloatToStr(double Value);
String FloatToStr(double Value, const TFormatSettings& Settings);
// Text to double with the locale's decimal separator; raises EConvertError
// "'...' is not a valid floating point value".
double StrToFloat(std::u16string_view S);
double StrToFloat(std::u16string_view S, const TFormatSettings& Settings);
bool TryStrToFloat(std::u16string_view S, double& Value);
bool TryStrToFloat(std::u16string_view S, double& Value, const TFormatSettings& Settings);
double StrToFloatDef(std::u16string_view S, double Default);

// "True"/"False" with UseBoolStrs, else "-1"/"0", as the platform wrote Booleans.
String BoolToStr(bool B, bool UseBoolStrs = false);

String Trim(std::u16string_view S);       // drops characters up to blank at both ends
String TrimLeft(std::u16string_view S);
String TrimRight(std::u16string_view S);
String UpperCase(std::u16string_view S);  // A-Z only
String LowerCase(std::u16string_view S);  // a-z only
String AnsiUpperCase(std::u16string_view S);  // every letter of the Latin scripts
String AnsiLowerCase(std::u16string_view S);
int CompareStr(std::u16string_view A, std::u16string_view B);   // ordinal
int CompareText(std::u16string_view A, std::u16string_view B);  // ordinal, ignoring A-Z case
bool SameText(std::u16string_view A, std::u16string_view B);
int AnsiCompareStr(std::u16string_view A, std::u16string_view B);   // ordinal by code unit
int AnsiCompareText(std::u16string_view A, std::u16string_view B);  // ignoring case of Latin letters
bool AnsiSameText(std::u16string_view A, std::u16string_view B);
String QuotedStr(std::u16string_view S);  // 'abc' with inner quotes doubled
String AnsiQuotedStr(std::u16string_view S, char16_t Quote);
// Position of Sub in S, 1-based; 0 when absent.
int Pos(std::u16string_view Sub, std::u16string_view S);
// Copy of Count characters from the 1-based position Index (clamped as the platform does).
String Copy(std::u16string_view S, int64_t Index, int64_t Count);

enum TReplaceFlag : unsigned { rfReplaceAll = 1, rfIgnoreCase = 2 };
String StringReplace(std::u16string_view S, std::u16string_view OldPattern, std::u16string_view NewPattern,
                     unsigned Flags);

namespace rtl {
// Upper and lower case of one UTF-16 unit for the letters of the Latin-1, Latin Extended-A,
// Greek and Cyrillic blocks; other units are returned unchanged.
char16_t upperChar(char16_t c);
char16_t lowerChar(char16_t c);
}  // namespace rtl

// ---------------------------------------------------------------------------------------
// File names ("\" and "/" both separate; the system writes "/")

String ExtractFilePath(std::u16string_view FileName);  // with the trailing separator
String ExtractFileDir(std::u16string_view FileName);   // without it
String ExtractFileName(std::u16string_view FileName);
String ExtractFileExt(std::u16string_view FileName);   // with the dot
String ChangeFileExt(std::u16string_view FileName, std::u16string_view Extension);
String IncludeTrailingPathDelimiter(std::u16string_view S);
String ExcludeTrailingPathDelimiter(std::u16string_view S);
bool FileExists(std::u16string_view FileName);
bool DirectoryExists(std::u16string_view Directory);
bool DeleteFile(std::u16string_view FileName);
bool RenameFile(std::u16string_view OldName, std::u16string_view NewName);
bool CreateDir(std::u16string_view Dir);
bool RemoveDir(std::u16string_view Dir);
bool ForceDirectories(std::u16string_view Dir);
String GetCurrentDir();
bool SetCurrentDir(std::u16string_view Dir);
// Full path of FileName relative to the current directory, with "." and ".." resolved.
String ExpandFileName(std::u16string_view FileName);
// Text of an operating-system error number (errno).
String SysErrorMessage(int ErrorCode);

namespace rtl {
// A path as the operating system takes it: "\" becomes "/", in UTF-8.
std::string osPath(std::u16string_view path);
}  // namespace rtl
