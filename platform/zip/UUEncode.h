#pragma once
// UU-encoding of single lines: a length character followed by four characters for every
// three bytes, each character being 32 plus six bits, with the grave accent "`" standing
// for the value 0 (in the length and as fill). No "begin"/"end" lines are written or read.

#include <string>
#include <string_view>

namespace vzip {

// The most bytes one line can carry, as standard UU lines do.
constexpr std::size_t kUULineBytes = 45;

// Encodes up to kUULineBytes bytes as one line (without a line break). A longer text
// raises EConvertError.
std::string uuEncodeLine(std::string_view bytes);

// Decodes one line written by uuEncodeLine or another standard encoder (a trailing line
// break and "\r" are ignored; a blank stands for 0 like the grave accent). A line that is
// shorter than its length character announces, or holds a character outside the code,
// raises EConvertError.
std::string uuDecodeLine(std::string_view line);

}  // namespace vzip
