#pragma once
// Equality keys of a collation: texts the collation counts as equal, found by hashing.

#include <cstdint>
#include <string>

#include "engine/storage/VuvCollation.h"

// Writes into Key a form of the text S[0..N) such that two texts compare equal under the
// collation (LocaleId) with Options (CompareLocaleStrW answers 0) exactly when their keys are
// equal. Given for the built-in collation only, and with accent sensitivity only where
// ligatures count (its default): false (Key unspecified) for a locale collation, accents
// counted with sharp s read as "ss", and a text holding a zero character.
bool CollationEqualityKeyW(const char16_t* S, int N, TStrCmpOptions Options, std::uint32_t LocaleId,
                           std::u16string& Key);
