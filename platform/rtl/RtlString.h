#pragma once
// The platform's two string kinds and the conversions at the edges of the system.
//
// String holds UTF-16 code units, as the platform's own string did: lengths, positions
// and field widths count code units. AnsiString holds the bytes of an 8-bit code page
// (the system ANSI code page is 1250). UTF-8 appears only at the edges: file names
// handed to the operating system, console output and the user-interface toolkit.

#include <string>
#include <string_view>

using String = std::u16string;
using AnsiString = std::string;

namespace rtl {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view s);
// UTF-8 to UTF-16; an invalid byte sequence becomes U+FFFD.
String fromUtf8(std::string_view s);

}  // namespace rtl
