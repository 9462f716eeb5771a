#pragma once
// A denser sort prefix of a collation, for sorting many texts of one collation at once.

#include <cstdint>

#include "engine/storage/VuvCollation.h"

// A byte string whose order agrees with the collation (512 or a locale id) under Options:
// when the prefixes of two texts differ, the texts compare as the prefixes do; texts equal
// under the collation have equal prefixes. For a locale compared without case sensitivity
// each weight of the text takes one byte (its primary weights, then its secondary ones when
// accents count), so that more of the text fits than in the collation's own sort key; other
// options give LocaleSortPrefixA's prefix, the built-in collation CollateSortPrefixA's. The
// prefixes of one collation and option set are all of one kind and are compared only with
// each other. False (Out unspecified) where no prefix can be given: a last character of zero,
// an unknown locale, a text whose pieces the ranks cannot follow.
bool LocaleRankPrefixA(const char* S, int N, TStrCmpOptions Options, std::uint32_t LocaleId, std::uint8_t* Out,
                       int Bytes) noexcept;
