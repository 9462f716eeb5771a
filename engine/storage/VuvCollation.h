#pragma once
// String comparison of the engine: the built-in collation (locale 512, named "ZuzudEV"),
// the default of every table, which needs no operating-system support; and locale
// collations for other locale ids, built on ICU. Beside them: prefix comparison of key
// buffers, wildcard matching, case mapping, ligature expansion, the OEM/ANSI tables of
// the oldest table level, collation names and identifier rules.
//
// Every function exists in two twins: the one ending in A works on 8-bit buffers, the
// one ending in W on UTF-16 buffers. The built-in collation reads 8-bit buffers as code
// page 1252; a locale collation reads them in the locale's ANSI code page.
// Lengths count characters; a length below 0, where allowed, means "up to the zero
// character".

#include <cstdint>

#include "platform/rtl/RtlString.h"

// Compare options: a set of these bits. The empty set ignores case, ligatures and accents.
enum TStrCmpOption : std::uint8_t {
  scoCaseSensitive = 1,
  scoLigatureSensitive = 2,
  scoAccentSensitive = 4,
};
using TStrCmpOptions = std::uint8_t;

// The locale id of the built-in collation and its name in collation names.
constexpr std::uint32_t BuiltInLocaleId = 512;
inline constexpr char16_t BuiltInCollationName[] = u"ZuzudEV";

// The built-in collation: -1, 0 or 1. Never fails, never allocates.
int CollateCompareA(const char* S1, int N1, const char* S2, int N2, TStrCmpOptions Options) noexcept;
int CollateCompareW(const char16_t* S1, int N1, const char16_t* S2, int N2, TStrCmpOptions Options) noexcept;
// True when, under the built-in collation with Options, a text equals the N bytes of S exactly
// when it consists of those bytes, so that equality with S may be decided by the bytes alone.
bool CollateEqualsOnlyItselfA(const char* S, int N, TStrCmpOptions Options) noexcept;

// A byte string whose order agrees with the built-in collation (Options as above): Bytes bytes
// of the mapped characters of S (a sharp s spelled out as "ss" unless ligatures count), then
// zero bytes. When two prefixes differ, the texts compare as the prefixes do; equal prefixes
// say nothing. Answers false (Out unspecified) for a text the prefix cannot represent: one
// whose last character is zero, which compares as a prefix key.
bool CollateSortPrefixA(const char* S, int N, TStrCmpOptions Options, std::uint8_t* Out, int Bytes) noexcept;

// The same for any collation (512 or a locale id): a locale's prefix is the start of the sort
// key of its collation under Options. Answers false (Out unspecified) where the prefix cannot
// represent the text: a last character of zero, an unknown locale, a very long sort key.
bool LocaleSortPrefixA(const char* S, int N, TStrCmpOptions Options, std::uint32_t LocaleId, std::uint8_t* Out,
                       int Bytes) noexcept;

// Any collation (512 or a locale id): -1, 0 or 1. A buffer whose last character is zero
// is a prefix key that sorts after every string that begins with it. Raises Exception
// "Locale %d (%s) is not supported on this computer." for an unknown locale id.
int CompareLocaleStrA(const char* S1, int N1, const char* S2, int N2, TStrCmpOptions Options,
                      std::uint32_t LocaleId);
int CompareLocaleStrW(const char16_t* S1, int N1, const char16_t* S2, int N2, TStrCmpOptions Options,
                      std::uint32_t LocaleId);

// Compares the start of D with B; Used receives the number of D's characters compared.
int ComparePrefixLocaleA(const char* D, int ND, const char* B, int NB, TStrCmpOptions Options,
                         std::uint32_t LocaleId, int& Used);
int ComparePrefixLocaleW(const char16_t* D, int ND, const char16_t* B, int NB, TStrCmpOptions Options,
                         std::uint32_t LocaleId, int& Used);

// The built-in collation without options, for names of types, enumeration values, columns,
// tables, indexes, storage entries and named definitions.
int CollateCompareText(const String& A, const String& B) noexcept;
int CollateCompareNames(const String& A, const String& B) noexcept;
// A hash of a name under that comparison: names CollateCompareNames finds equal hash alike,
// so names of different hashes need no comparison.
std::uint64_t CollateNameHash(const String& Name) noexcept;
// The same for two length-prefixed 8-bit strings (a length byte, then the characters).
int CollateCompareShortStr(const unsigned char* A, const unsigned char* B) noexcept;

// Pattern matching of string values. Escape, AnySequence and AnyChar are characters of
// the pattern (0 = none). Literal runs compare under the collation, one character for one.
bool MatchWildcardA(const char* Text, int TextLen, const char* Pattern, int PatternLen, char Escape,
                    char AnySequence, char AnyChar, TStrCmpOptions Options, std::uint32_t LocaleId);
bool MatchWildcardW(const char16_t* Text, int TextLen, const char16_t* Pattern, int PatternLen,
                    char16_t Escape, char16_t AnySequence, char16_t AnyChar, TStrCmpOptions Options,
                    std::uint32_t LocaleId);
// Case-insensitive match with "*" and "?" and no escape.
bool MatchSimpleWildcard(const String& Text, const String& Pattern);
// The general form behind it (characters upper-cased by Latin1UpperCaseW unless CaseSensitive).
bool MatchWildcardText(const String& Text, const String& Pattern, bool CaseSensitive, char16_t Escape,
                       char16_t AnySequence, char16_t AnyChar);

// Case mapping of a buffer: maps SrcCount characters of Src into Dest and answers the number
// written. A DestCount of 0 only answers the number needed (a locale mapping may lengthen
// the text: "ß" becomes "SS"). For locale 512 each character goes through the Latin-1
// functions below. Raises Exception when Dest is too small or the locale is unknown.
int UpperCaseLocaleA(char* Dest, int DestCount, const char* Src, int SrcCount, std::uint32_t LocaleId);
int UpperCaseLocaleW(char16_t* Dest, int DestCount, const char16_t* Src, int SrcCount, std::uint32_t LocaleId);
int LowerCaseLocaleA(char* Dest, int DestCount, const char* Src, int SrcCount, std::uint32_t LocaleId);
int LowerCaseLocaleW(char16_t* Dest, int DestCount, const char16_t* Src, int SrcCount, std::uint32_t LocaleId);

// Ligatures spelled out ("æ" as "ae", "ß" as "ss"...); a plain copy for locale 512.
AnsiString ExpandLigaturesA(const char* Src, int Len, std::uint32_t LocaleId);
String ExpandLigaturesW(const char16_t* Src, int Len, std::uint32_t LocaleId);

// Case mapping of one Latin-1 character.
char Latin1UpperCaseA(char C) noexcept;
char16_t Latin1UpperCaseW(char16_t C) noexcept;
char Latin1LowerCaseA(char C) noexcept;
char16_t Latin1LowerCaseW(char16_t C) noexcept;
char16_t UpCaseAsciiW(char16_t C) noexcept;

// Character classes.
bool IsIdentCharA(char C) noexcept;
bool IsIdentCharW(char16_t C) noexcept;
bool IsLetterLatin1(char16_t C) noexcept;
bool IsPrintableLatin1(char16_t C) noexcept;
bool IsLatin1Text(const char16_t* Buffer, int N) noexcept;

// The OEM (850) and ANSI (1252) tables of tables below level 2.
unsigned char OemToAnsiChar(unsigned char C) noexcept;
unsigned char AnsiToOemChar(unsigned char C) noexcept;
// In place: a length-prefixed string, a zero-terminated buffer, each character below 256
// of a string, an 8-bit string.
void OemToAnsiShortStr(unsigned char* S) noexcept;
void OemToAnsiPChar(char* P) noexcept;
void OemToAnsiText(String& S) noexcept;
void AnsiToOemText(String& S) noexcept;
void AnsiToOemAnsiStr(AnsiString& S) noexcept;

// UTF-16 to a code page, combining sequences composed first; characters the code page
// lacks become "?". Answers the bytes written; a Size of 0 only answers the number
// needed. Raises Exception for an unknown code page or a too small buffer.
int WideToMultiByteChecked(const char16_t* Src, int Count, char* Dest, int Size, unsigned CodePage);

// Collation names: empty or "ZuzudEV" is the built-in collation; otherwise an English
// language name with "_CS"/"_CI" and then "_AS"/"_AI". False when no such language exists
// (LocaleId is then 0).
bool ParseCollationName(const String& Name, std::uint32_t& LocaleId, TStrCmpOptions& Options);
// 512 for "ZuzudEV", the locale of an English language name (ASCII case ignored), 0 when none.
std::uint32_t LanguageNameToLocale(const String& Name);
// "ZuzudEV" for 512, the English language name of a locale, empty for an unknown one.
String LocaleToLanguageName(std::uint32_t LocaleId);
// 1252 for 512, the ANSI code page of a locale, 0 for an unknown one.
unsigned AnsiCodePageOfLocale(std::uint32_t LocaleId);

// Identifier rules for table, index and column names: 0 valid, 1 length not 1 to 39,
// 2 a character that is not allowed (the first must be a letter).
int CheckIdentifierText(const String& Text);
// The text made valid: a first character that is no letter becomes "A", a blank becomes
// "_" and any other disallowed character is dropped.
String MakeValidIdentifier(const String& Text);

namespace storage {

// A locale the locale collations know.
struct LocaleInfo {
  std::uint32_t id;
  const char* icuName;           // the ICU locale of its collation and case mapping
  const char16_t* languageName;  // its English language name
  unsigned ansiCodePage;
};

// The locales known besides the built-in collation, in lookup order.
const LocaleInfo* knownLocales(int& count) noexcept;
// The entry of a locale id, nullptr when unknown.
const LocaleInfo* findLocale(std::uint32_t localeId) noexcept;

}  // namespace storage
