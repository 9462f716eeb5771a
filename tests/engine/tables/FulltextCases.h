#pragma once
// The search-syntax cases of the full-text tests: a small corpus of texts, search expressions
// covering every operator, and a brute-force search of the same texts to check them against.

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
