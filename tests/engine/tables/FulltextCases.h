#pragma once
// The search-syntax cases of the full-text tests: a small corpus of texts, search expressions
// covering every operator, and a brute-force search of the same texts to check them against.

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/storage/VuvCollation.h"
#include "engine/tables/VuvFulltextIndex.h"

namespace fttest {

inline const std::vector<String>& corpus() {
  static const std::vector<String> Texts = {
    u"alma körte szilva",      u"Alma és barack",           u"körte, szilva; meggy",
    u"iktatás: beérkező levél", u"kimenő levél iktatása",    u"almafa a kertben",
    u"barack/meggy lekvár",     u"szilvás gombóc és körte", u"",
  };
  return Texts;
}

// A condition in conjunctive form: every clause must hold; a clause holds when one of its
// literals does; a literal (excluded, pattern) holds when some word of the text matches the
// pattern (or, excluded, when none does).
using Clause = std::vector<std::pair<bool, String>>;

inline bool bruteForce(const String& Text, const std::vector<Clause>& Cnf) {
  const auto Words = SplitFulltextWords(Text, DefaultFulltextSeparators(6));
  auto Has = [&](const String& P) {
    for (const String& W : Words)
      if (MatchWildcardW(W.data(), static_cast<int>(W.size()), P.data(), static_cast<int>(P.size()), 0, u'*', u'?', 0,
                         512))
        return true;
    return false;
  };
  for (const Clause& C : Cnf) {
    bool Any = false;
    for (const auto& [Excluded, P] : C) Any = Any || (Excluded ? !Has(P) : Has(P));
    if (!Any) return false;
  }
  return true;
}

// The hit-by-hit walk of a condition computed from the texts: the distinct words of the texts
// in collation order (the dictionary's order), each with the records that contain it.
struct BruteWalk {
  explicit BruteWalk(const std::vector<String>& Texts) : Texts(Texts) {
    auto Less = [](const String& A, const String& B) {
      return CompareLocaleStrW(A.data(), static_cast<int>(A.size()), B.data(), static_cast<int>(B.size()), 0, 512) < 0;
    };
    std::vector<std::vector<String>> Split;
    for (const String& T : Texts) {
      Split.push_back(SplitFulltextWords(T, DefaultFulltextSeparators(6)));
      Words.insert(Words.end(), Split.back().begin(), Split.back().end());
    }
    std::sort(Words.begin(), Words.end(), Less);
    Words.erase(std::unique(Words.begin(), Words.end(), [&](const String& A, const String& B) {
                  return !Less(A, B) && !Less(B, A);
                }),
                Words.end());
    Records.resize(Words.size());
    for (std::size_t R = 0; R < Split.size(); ++R)
      for (const String& W : Split[R]) {
        const std::size_t At = static_cast<std::size_t>(std::lower_bound(Words.begin(), Words.end(), W, Less) - Words.begin());
        auto& List = Records[At];
        if (List.empty() || List.back() != static_cast<std::int32_t>(R + 1)) List.push_back(static_cast<std::int32_t>(R + 1));
      }
  }
  // The records of every word matching the pattern, word after word.
  std::vector<std::int32_t> atom(const String& P) const {
    std::vector<std::int32_t> V;
    for (std::size_t I = 0; I < Words.size(); ++I)
      if (MatchWildcardW(Words[I].data(), static_cast<int>(Words[I].size()), P.data(), static_cast<int>(P.size()), 0,
                         u'*', u'?', 0, 512))
        V.insert(V.end(), Records[I].begin(), Records[I].end());
    return V;
  }
  // The first clause's literals walked one after the other (exclusion ignored), keeping the
  // records at which every further clause holds.
  std::vector<std::int32_t> condition(const std::vector<Clause>& Cnf) const {
    std::vector<std::int32_t> First, V;
    for (const auto& Literal : Cnf.front()) {
      const auto A = atom(Literal.second);
      First.insert(First.end(), A.begin(), A.end());
    }
    const std::vector<Clause> Rest(Cnf.begin() + 1, Cnf.end());
    for (std::int32_t R : First)
      if (bruteForce(Texts[static_cast<std::size_t>(R - 1)], Rest)) V.push_back(R);
    return V;
  }
  const std::vector<String>& Texts;
  std::vector<String> Words;
  std::vector<std::vector<std::int32_t>> Records;
};

struct SearchCase {
  String Expr;
  std::vector<Clause> Cnf;
};

inline const std::vector<SearchCase>& searchCases() {
  static const std::vector<SearchCase> Cases = {
      {u"alma", {{{false, u"alma"}}}},
      {u"ALMA", {{{false, u"alma"}}}},
      {u"alma körte", {{{false, u"alma"}}, {{false, u"körte"}}}},
      {u"alma,körte", {{{false, u"alma"}}, {{false, u"körte"}}}},
      {u"alma , körte", {{{false, u"alma"}}, {{false, u"körte"}}}},
      {u"alma+barack", {{{false, u"alma"}, {false, u"barack"}}}},
      {u"alma/barack", {{{false, u"alma"}, {false, u"barack"}}}},
      {u"+alma + barack", {{{false, u"alma"}, {false, u"barack"}}}},
      {u"-alma", {{{true, u"alma"}}}},
      {u"körte -alma", {{{false, u"körte"}}, {{true, u"alma"}}}},
      {u"szilva+meggy -körte", {{{false, u"szilva"}, {false, u"meggy"}}, {{true, u"körte"}}}},
      {u"alma* -alma", {{{false, u"alma*"}}, {{true, u"alma"}}}},
      {u"ikt*", {{{false, u"ikt*"}}}},
      {u"lev?l", {{{false, u"lev?l"}}}},
      {u"*a", {{{false, u"*a"}}}},
      {u"sz*va+barack levél+és", {{{false, u"sz*va"}, {false, u"barack"}}, {{false, u"levél"}, {false, u"és"}}}},
      {u"nincsilyen", {{{false, u"nincsilyen"}}}},
      {u"-nincsilyen", {{{true, u"nincsilyen"}}}},
      {u"- körte", {{{true, u"körte"}}}},
  };
  return Cases;
}

}  // namespace fttest
