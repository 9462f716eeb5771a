/*
 * Composes random SQL as plain strings by mutual recursion: statement() places conditions and
 * expressions in clauses, condition() joins predicates, and predicate() combines expressions,
 * texts and literals. An expression can lead back to a condition through CASE. Depth is handed
 * down and raised at each level, and past a limit only the simpler cases can be drawn, which ends
 * the recursion. One random engine serves every draw, so an added or removed draw changes all
 * later texts of a seed.
 */
#pragma once
// Random SQL texts that the parser must read: conditions over the columns of the expression
// test table (every operator, nested AND/OR/NOT, arithmetic with signs, functions, CASE,
// literals of every kind) and statements around them. Seeded, so a failing text reproduces.

#include <random>

#include "platform/rtl/RtlString.h"
#include "platform/rtl/SysUtils.h"

namespace sqltest {

class TextGenerator {
 public:
  explicit TextGenerator(std::uint32_t Seed) : rng_(Seed) {}

  String condition(int Depth = 0) {
    // Past depth 3 only cases 0 to 2 remain, which all give a predicate, so no further condition
    // is nested at this level.
    switch (below(Depth > 3 ? 3 : 6)) {
      case 0:
      case 1:
      case 2: return predicate(Depth);
      // No parentheses are added, so a mix such as a OR b AND c leaves the grouping to the
      // parser's precedence.
      case 3: return condition(Depth + 1) + pick({u" AND ", u" and ", u" OR "}) + condition(Depth + 1);
      case 4: return u"NOT " + predicate(Depth + 1);
      default: return u"(" + condition(Depth + 1) + u")";
    }
  }

  String expression(int Depth = 0) {
    // Past depth 3 only a column or a number can be drawn, so every branch ends there.
    switch (below(Depth > 3 ? 2 : 7)) {
      case 0: return numericColumn();
      case 1: return number();
      case 2: return expression(Depth + 1) + pick({u" + ", u" - ", u" * ", u" / ", u" DIV ", u" MOD "}) + expression(Depth + 1);
      case 3:
        // One sign per factor.
        return pick({u"-", u"+"}) + (below(2) ? numericColumn() : u"(" + expression(Depth + 2) + u")");
      case 4: return u"(" + expression(Depth + 1) + u")";
      case 5:
        return pick({u"ABS(", u"INT(", u"FLOOR(", u"CEILING("}) + expression(Depth + 1) + u")";
      default:
        return u"CASE WHEN " + condition(Depth + 2) + u" THEN " + expression(Depth + 2) + u" ELSE " +
               expression(Depth + 2) + u" END";
    }
  }

  String text(int Depth = 0) {
    // Past depth 2 the concatenation, SUBSTRING and TRIM forms drop out. UPPER can still nest, so
    // a text ends by chance with a column or a literal.
    switch (below(Depth > 2 ? 3 : 6)) {
      case 0: return pick({u"NEV", u"ISZ", u"\"NEV\"", u"[ISZ]", u"Adat.NEV"});
      case 1: return string();
      case 2: return u"UPPER(" + text(Depth + 1) + u")";
      case 3: return u"SUBSTRING(" + text(Depth + 1) + u" FROM " + IntToStr(static_cast<int>(1 + below(4))) + u")";
      case 4: return pick({u"TRIM(", u"TRIM(LEADING FROM ", u"TRIM(TRAILING 'x' FROM ", u"RTRIM("}) + text(Depth + 1) + u")";
      default: return text(Depth + 1) + u" || " + text(Depth + 1);
    }
  }

  // Has no limit of its own. It passes Depth + 1 to expression() and text(), whose limits apply.
  String predicate(int Depth) {
    switch (below(11)) {
      case 0:
      case 1: return expression(Depth + 1) + comparison() + expression(Depth + 1);
      case 2: return text(Depth + 1) + comparison() + text(Depth + 1);
      case 3:
        // The AND written here belongs to BETWEEN, and a further AND may follow from condition(),
        // so the parser has to tell the two apart.
        return expression(Depth + 1) + pick({u" BETWEEN ", u" NOT BETWEEN "}) + expression(Depth + 1) + u" AND " +
               expression(Depth + 1);
      case 4: {
        String s = numericColumn() + pick({u" IN (", u" NOT IN ("}) + number();
        // Adds none to three values, so the list has one to four. The count is drawn once, before
        // the loop.
        for (int n = static_cast<int>(below(4)); n > 0; --n) s += u", " + number();
        return s + u")";
      }
      case 5: return pick({u"N", u"NEV", u"\"DAT\"", u"F", u"OK"}) + pick({u" IS NULL", u" IS NOT NULL"});
      case 6: {
        String s = text(Depth + 1) + pick({u" LIKE ", u" NOT LIKE "}) + pattern();
        // With this clause the pattern '!%%' means a literal percent sign and then anything.
        // Without it the exclamation mark is an ordinary character.
        if (below(3) == 0) s += u" ESCAPE '!'";
        return s;
      }
      case 7: return u"OK = " + pick({u"TRUE", u"FALSE"});
      case 8: return u"\"DAT\"" + comparison() + pick({u"DATE '01.04.2014'", u"12.03.2014", u"DATE '29.02.2024'"});
      case 9: return u"EXTRACT(" + pick({u"year", u"month", u"day"}) + u" FROM \"DAT\")" + comparison() + number();
      default: return u"W" + comparison() + string();
    }
  }

  String statement() {
    switch (below(5)) {
      case 0: {
        String s = u"SELECT " + pick({u"", u"DISTINCT ", u"TOP 5 "}) + pick({u"*", u"N, NEV", u"N AS Szam, COUNT(*) Db", u"Adat.*"});
        s += u" FROM " + pick({u"Adat", u"Adat a", u"Adat AS a JOIN Masik b ON a.N = b.N", u"Adat, Masik"});
        if (below(2)) s += u" WHERE " + condition(1);
        if (below(3) == 0) s += u" GROUP BY N HAVING COUNT(*) > 1";
        if (below(5) == 0) s += pick({u" UNION ", u" EXCEPT ALL ", u" INTERSECT "}) + u"SELECT N FROM Masik";
        // Added last, after a possible UNION, because ORDER BY sorts the combined result.
        if (below(3) == 0) s += u" ORDER BY " + pick({u"1", u"N DESC", u"a.N, NEV"});
        return s;
      }
      case 1: return u"DELETE FROM Adat" + (below(2) ? u" WHERE " + condition(1) : String());
      case 2: return u"INSERT INTO Adat (N, NEV) VALUES (" + expression(2) + u", " + string() + u")";
      case 3: return u"UPDATE Adat SET N = N + " + expression(2) + u", NEV = " + text(1) + u" WHERE " + condition(1);
      default: return u"SELECT N FROM Adat WHERE N IN (SELECT N FROM Masik WHERE " + condition(2) + u")";
    }
  }

 private:
  // N must not be 0, since it is the divisor.
  std::uint32_t below(std::uint32_t N) { return static_cast<std::uint32_t>(rng_() % N); }
  // Returns a String and not the pointer, so that callers can join the result to literals with +.
  // The list must not be empty.
  String pick(std::initializer_list<const char16_t*> Items) { return Items.begin()[below(static_cast<std::uint32_t>(Items.size()))]; }
  String comparison() { return pick({u" = ", u" <> ", u" != ", u" < ", u" <= ", u" > ", u" >= "}); }
  String numericColumn() { return pick({u"N", u"X", u"Y", u"S", u"F", u"BIG", u"\"N\"", u"$X"}); }
  String number() {
    switch (below(5)) {
      case 0: return IntToStr(static_cast<int>(below(100)));
      // The fraction is not padded: 3 and 7 give 3.7, not 3.07.
      case 1: return IntToStr(static_cast<int>(below(10))) + u"." + IntToStr(static_cast<int>(below(100)));
      case 2: return u"1e" + IntToStr(static_cast<int>(below(20)));
      case 3: return u"NULL";
      // Too large for 32 bits, so the parser must take it as a wider type.
      default: return u"99999999999";
    }
  }
  String string() {
    // The doubled quote in 'It''s' stands for one quote inside the literal.
    return pick({u"''", u"'alma'", u"'It''s'", u"'Győr'", u"'Võru'", u"'Ωmega'", u"'a b'", u"'%'"});
  }
  String pattern() { return pick({u"'a%'", u"'%ő_'", u"'!%%'", u"'_'"}); }

  std::mt19937 rng_;
};

}  // namespace sqltest
