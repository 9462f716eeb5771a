#pragma once
// Conversions between String (UTF-16) and AnsiString (bytes of an 8-bit code page).
//
// The platform knows four code pages through its own 256-entry tables: 1250 (Central
// European, the system ANSI code page), 1252 (Western), 852 (Central European OEM, the
// system OEM code page) and 850 (Western OEM). A conversion to a code page never keeps
// the low byte of a UTF-16 unit: a character that the code page lacks becomes "?".

#include <cstddef>
#include <string_view>

#include "platform/rtl/RtlString.h"

namespace rtl {

// Code page numbers as the operating systems of the original platform numbered them.
constexpr unsigned cpCentralEurope = 1250;
constexpr unsigned cpWestern = 1252;
constexpr unsigned cpOemCentralEurope = 852;
constexpr unsigned cpOemWestern = 850;
// The system code pages and the two aliases that stand for them.
constexpr unsigned cpAnsi = cpCentralEurope;
constexpr unsigned cpOem = cpOemCentralEurope;
constexpr unsigned cpSystemAnsi = 0;  // means: the system ANSI code page
constexpr unsigned cpSystemOem = 1;   // means: the system OEM code page

// The character a code page lacks is converted to.
constexpr char defaultAnsiChar = '?';

// True for the code pages above (the two aliases included).
bool isSupportedCodePage(unsigned codePage) noexcept;

// The code page an alias stands for; raises EConvertError for an unknown code page.
unsigned resolveCodePage(unsigned codePage);

// The UTF-16 code unit of every byte of a code page (256 entries).
// Raises EConvertError for an unknown code page.
const char16_t* codePageTable(unsigned codePage);

// One byte of a code page as UTF-16.
char16_t ansiCharToWide(unsigned char c, unsigned codePage = cpAnsi);

// One UTF-16 code unit in a code page: its byte, or "?" when the code page lacks it
// (then *exact, when given, becomes false).
unsigned char wideCharToAnsi(char16_t c, unsigned codePage = cpAnsi, bool* exact = nullptr);

// Whole texts. Characters outside the code page become "?", one for each character
// (a surrogate pair is one character).
String ansiToString(std::string_view s, unsigned codePage = cpAnsi);
AnsiString stringToAnsi(std::u16string_view s, unsigned codePage = cpAnsi);

// Buffer forms: converts count units of src into at most size units of dst and answers
// the number of units written. No terminator is added. *exact, when given, becomes false
// when a character had to be replaced by "?".
std::size_t wideToAnsiBuffer(const char16_t* src, std::size_t count, char* dst, std::size_t size,
                             unsigned codePage = cpAnsi, bool* exact = nullptr);
std::size_t ansiToWideBuffer(const char* src, std::size_t count, char16_t* dst, std::size_t size,
                             unsigned codePage = cpAnsi);

}  // namespace rtl
