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

// What a locale collation's ranks tell of single characters, for comparisons of many texts of
// one collation (index searches): made at the first use of the locale and options and kept for
// the program's life.
struct TLocaleCharRanks;

// The ranks of the locale collation LocaleId under Options; nullptr where ranks cannot stand for
// it (case sensitivity, the built-in collation, an unknown locale, an unusual collation).
const TLocaleCharRanks* LocaleCharRanksFor(std::uint32_t LocaleId, TStrCmpOptions Options) noexcept;

// The order of the 8-bit texts S1 (N1 bytes) and S2 (N2 bytes) of that collation, neither ending
// in a zero byte, as far as their first differing character decides it: 0 for the same bytes;
// -1 or 1 where every character before that place stands alone wherever it is met (no
// contraction begins with it, nothing joins it) and both characters there do as well, their
// first primary weights differ and the characters after them leave those weights as they are;
// kCollateUndecided otherwise, where CompareLocaleStrA decides. Where it decides, it answers as
// CompareLocaleStrA does.
int LocaleQuickCompareA(const TLocaleCharRanks& Ranks, const char* S1, int N1, const char* S2, int N2) noexcept;
