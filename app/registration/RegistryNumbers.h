#pragma once
// Registry numbers: "prefix-MMMMMMM-SSSSSSS-suffix", the main and sub-number written with exactly
// seven digits. A main or sub-number needing more digits would make a number that no longer
// fits its field nor sorts with the others, so such a number is refused before it is taken.

#include <cstdint>

#include "platform/rtl/RtlString.h"

// The largest main or sub-number that seven digits hold.
constexpr std::int64_t kMaxRegistryNumberPart = 9999999;

// The registry number of a registration: IK, 1, 1, 24 give "IK-0000001-0000001-24".
String RegistryNumberText(const String& Prefix, std::int64_t MainNumber, std::int64_t SubNumber, const String& Suffix);

// The refusal shown when a main (or sub-) number would pass kMaxRegistryNumberPart.
String MainNumberTooLargeMessage(std::int64_t MainNumber);
String SubNumberTooLargeMessage(std::int64_t SubNumber);
