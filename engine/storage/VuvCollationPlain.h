#pragma once
// The first step of the built-in collation on 8-bit texts, small enough to be inlined where
// texts are compared many times over (the page searches of text indexes): most pairs of texts
// are told apart by their first differing byte alone.

#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/storage/VuvCollation.h"

// The built-in collation's value of a character below 128: "^" as a blank, 127 above every other
// character, and without case sensitivity "a" to "z" as "A" to "Z"; any other its own code.
constexpr unsigned BuiltInPlainWeight(unsigned C, bool CaseSensitive) {
  if (C == 94) return 32;
  if (C == 127) return 0xFFFF;
  if (!CaseSensitive && C >= 97 && C <= 122) return C - 32;
  return C;
}

// The first place where the texts S1 and S2 differ within their first Common characters, or
// Common: whole 8-byte words are compared first, and in a word that differs the lowest
// differing byte tells the character.
template <typename C>
inline int FirstDifference(const C* S1, const C* S2, int Common) noexcept {
  constexpr int perWord = static_cast<int>(8 / sizeof(C));
  int p = 0;
  for (; p + perWord <= Common; p += perWord) {
    std::uint64_t x, y;
    std::memcpy(&x, S1 + p, 8);
    std::memcpy(&y, S2 + p, 8);
    if (x == y) continue;
    if constexpr (std::endian::native == std::endian::little)
      return p + std::countr_zero(x ^ y) / static_cast<int>(8 * sizeof(C));
    break;
  }
  while (p < Common && S1[p] == S2[p]) ++p;
  return p;
}

// CollateQuickA's answer when the first differing byte cannot decide.
constexpr int kCollateUndecided = 2;

// The built-in collation of the 8-bit texts S1 (N1 bytes) and S2 (N2 bytes), as far as their
// first differing byte decides it: -1 or 1 where both bytes there are below 128 and of different
// values, or where one text ends there (the shorter one first); 0 for the same bytes;
// kCollateUndecided otherwise, where CollateCompareA decides. The bytes before that place are the
// same in both texts and leave no state behind (an accent or a sharp s there is read alike in
// both), so the first differing byte decides as CollateCompareA's step by step reading does.
inline int CollateQuickA(const char* S1, int N1, const char* S2, int N2, TStrCmpOptions Options) noexcept {
  const int common = N1 < N2 ? N1 : N2;
  // The answer once P is the first place where the texts differ (or the shorter one ends).
  const auto decide = [&](int P) {
    if (P == common) return N1 < N2 ? -1 : (N1 > N2 ? 1 : 0);
    const unsigned a = static_cast<unsigned char>(S1[P]), b = static_cast<unsigned char>(S2[P]);
    if ((a | b) >= 128) return kCollateUndecided;
    const bool caseSensitive = (Options & scoCaseSensitive) != 0;
    const unsigned wa = BuiltInPlainWeight(a, caseSensitive), wb = BuiltInPlainWeight(b, caseSensitive);
    if (wa == wb) return kCollateUndecided;
    return wa < wb ? -1 : 1;
  };
  return decide(FirstDifference(S1, S2, common));
}
