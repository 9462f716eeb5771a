#pragma once
// The engine's text functions outside collation: tokenizers for comma lists and index
// key descriptions, number texts that always use "." as the decimal point, number
// formatting with a thousands separator, SQL literal quoting, HTML entities, padding,
// random texts, and copies between the engine's string forms: zero-terminated UTF-16 and
// 8-bit buffers, short strings (a length byte and up to 255 8-bit characters) and
// word-prefixed UTF-16 strings (a 16-bit unsigned count and the code units, unaligned).
// Text positions are 1-based. Where a UTF-16 character becomes an 8-bit one, it goes
// through the system ANSI code page (a character it lacks becomes "?").

#include <cstdint>
#include <string_view>

#include "platform/rtl/Classes.h"
#include "platform/rtl/RtlString.h"

// ---- Tokenizers (Pos is advanced past the separator) ----

// The next item of a list separated by Separator; Enclosing (0 = none) may enclose an item
// that holds separators: "(" closes with ")", "[" with "]", "{" with "}", others with
// themselves. False when Pos lies beyond the text.
bool NextDelimitedItem(const String& Text, char16_t Separator, char16_t Enclosing, String& Item, int& Pos);
// The next item of a list whose items may nest brackets and quotes (Openers lists the
// opening characters). 1 for an item, 0 at the end, -1 when a level is left open.
int NextNestedItem(const String& Text, char16_t Separator, std::u16string_view Openers, String& Item, int& Pos);
// Every item of NextDelimitedItem, from position 1, added to List.
void SplitToStringList(const String& Text, char16_t Separator, char16_t Enclosing, TStringList& List);
// The items in order with Separator (0 = none) between them, each enclosed in Quote when given.
String JoinStringList(const TStringList& List, char16_t Separator, char16_t Quote);
// One element of a comma list with nesting; "{...}" loses its braces.
bool NextListElement(const String& Text, int& Pos, String& Item);
// One field of an index key description: "-" for descending, ":n" for a length, "$" and
// "{...}" around a name.
bool NextSortField(const String& Text, int& Pos, String& Name, int& Length, bool& Descending);
// The 1-based position of (Line, Column) in Text, -1 when the line or column is not reached.
int LineColumnToPos(const String& Text, int Line, int Column);

// ---- Search and edit ----

int PosCharFromA(char C, const AnsiString& S, int From);
int PosCharFrom(char16_t C, const String& S, int From);
// As PosCharFromA, but the length + 1 when absent.
int PosCharOrEndA(char C, const AnsiString& S, int From);
int PosTextFromA(const AnsiString& Sub, const AnsiString& S, int From);
int PosTextFrom(const String& Sub, const String& S, int From);
int LastPosOfChar(char16_t C, const String& S);
// Occurrences of Sub in S, overlapping ones included.
int CountOccurrences(const String& Sub, const String& S);
String ReplaceCharInText(const String& S, char16_t From, char16_t To);
void ReplaceCharInPWide(char16_t* P, char16_t From, char16_t To);
// Every occurrence of OldText replaced by NewText, case-sensitive.
String ReplaceAllText(const String& S, const String& OldText, const String& NewText);
// Characters below 33 removed at both ends / at the end.
AnsiString TrimAnsiControl(const AnsiString& S);
AnsiString TrimRightAnsiControl(const AnsiString& S);
String StripLeadingChar(const String& S, char16_t C);
String StripTrailingChar(const String& S, char16_t C);
// A text shorter than Count extended to Count by repeating Pattern from its first character.
String PadWithPattern(const String& Text, const String& Pattern, int Count);
// A short string (S[0] the length, up to 255 characters after it) brought to Width
// printable characters (codes above 31): shortened from its end, then Fill added on the
// right / inserted on the left.
void PadRightShortStr(unsigned char* S, int Width, char Fill);
void PadLeftShortStr(unsigned char* S, int Width, char Fill);
// Min + random(Max - Min + 1) letters "a" to "z" from the process-wide random source.
AnsiString RandomLowercaseText(int Min, int Max);
String RandomLowercaseWide(int Min, int Max);
bool IsNilOrEmptyW(const char16_t* P);
// Count characters of a buffer from a 1-based index.
AnsiString CopyAnsiRange(const char* Buffer, int Index, int Count);
String CopyWideRange(const char16_t* Buffer, int Index, int Count);

// ---- Numbers and text ----

// Raises EConvertError "%s is not a valid floating point number" unless the text is a
// number with "." as decimal point and nothing else.
double AnsiStrToFloat(const AnsiString& S);
// Raise EConvertError "Invalid double: "%s"".
double InvariantStrToFloat(const String& S);
double InvariantStrToFloatA(const AnsiString& S);
bool TryInvariantStrToFloat(const String& S, double& Value);
bool TryInvariantStrToFloatA(const AnsiString& S, double& Value);
// General format with up to 15 significant digits and ".".
String FloatToInvariantStr(double Value);
// The shortest text of up to 15 significant digits; no decimals for a whole number.
String FloatToShortestStr(double Value);
// Exactly Decimals decimals and "."; a negative count gives FloatToInvariantStr.
AnsiString FloatToAnsiDecimals(int Decimals, double Value);
// The value with 15 decimals and "." in a zero-terminated buffer of at most Size characters
// (and the terminator).
void FloatToAnsiBuffer(char* Buffer, int Size, double Value);
// The value with Decimals (at most 11) decimals and DecimalChar, ThousandsSeparator (0 =
// none) between groups of three digits, padded on the left with FillChar to Width (at most 80).
void FormatNumberText(int Width, int Decimals, char16_t ThousandsSeparator, String& Text, char16_t DecimalChar,
                      char16_t FillChar, double Value);
// The digits of |Value| as words joined by "*" (120 gives one*two*zero).
String NumberToDigitWords(std::int64_t Value);
// Rounded to the nearest integer, ties to even, limited to +-2147483647.
std::int32_t RoundToInt32(double Value);
// Count div 100, at least 1.
int ProgressInterval(int Count);
bool TryShortStrToInt(const unsigned char* S, std::int32_t& Value);
bool TryTextToInt64(const String& S, std::int64_t& Value);

// ---- Quoting and encoding ----

// A string literal for SQL: quoted segments joined by "+" (see the source for the rule).
String QuoteSqlLiteral(const String& Text);
String CharToHtmlEntity(char16_t C);
String EncodeHtmlEntities(const String& Text, const String& Keep);
// "Ä"/"ä" as "AE", "Ö"/"ö" as "OE", "Ü"/"ü" as "UE", "ß" as "SS"; "-" removed.
AnsiString TransliterateUmlauts(const AnsiString& S);

// ---- Buffer copies ----

int PWideLength(const char16_t* P);
char16_t* PWideCopy(char16_t* Dest, const char16_t* Src);
char16_t* PWideCopyMax(char16_t* Dest, const char16_t* Src, int N);
char16_t* TextToPWide(char16_t* Dest, const String& S);
char16_t* TextToPWideMax(char16_t* Dest, const String& S, int N);
// Up to N (at most 255) characters as a short string in Dest (256 bytes).
void PWideToShortStr(unsigned char* Dest, const char16_t* Src, int N);
void TextToShortStr(unsigned char* Dest, const String& S, int N);
// Up to N characters as a zero-terminated 8-bit buffer (N + 1 bytes).
void PWideToAnsiBuffer(char* Dest, const char16_t* Src, int N);
void TextToAnsiBuffer(char* Dest, const String& S, int N);
// Every character and the terminator.
char* TextToPAnsi(char* Dest, const String& S);
// Word-prefixed strings.
char16_t* WPWideToPWide(char16_t* Dest, const void* WP, int N);
void CopyWPWide(void* Dest, const void* Src);
void CopyWPWideMax(void* Dest, const void* Src, int N);
String WPWideToText(const void* WP);
// At most N characters and at most 65535.
void TextToWPWide(void* Dest, const String& S, int N);
int WPWideLength(const void* WP);
