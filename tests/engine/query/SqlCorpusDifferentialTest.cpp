// A corpus of generated statements over two small tables, run by the engine and by SQLite over
// the same rows: selections with expressions and string functions; inner and left joins of two
// or three tables; grouping with every aggregate (there is no DISTINCT inside an aggregate
// here); set operations; sub-queries in WHERE, one or two levels deep (the inner one reading
// the outermost row at times), and in HAVING, reading a grouping column's value of the group;
// INSERT, UPDATE and DELETE, and inserts that repeat a unique key,
// which both sides refuse. Rows must agree (in order under ORDER BY, as multisets otherwise); a
// write must change the same number of rows and leave both tables alike; no statement may leave
// a lock on a table behind, and a query that succeeded leaves no error.
//
// "Ember" (K unique, I, F, W, D) holds lower-case ASCII words in W, which order alike on both
// sides; "Rend" (K, E, N, S, D) holds Hungarian words in S, which are only tested for
// equality, patterns, lengths and parts (their order follows the collation here, the bytes
// there). E refers to Ember.K, with repeats, nulls and keys that Ember lacks.
//
// SQLite is given a few texts of its own: LIKE as coalesce(x LIKE p, 0) (two-valued here; the
// patterns hold no vowels, which match under the collation here), SUBSTRING(x FROM a FOR b)
// as substr, CHAR_LENGTH as length, DATE 'yyyy-mm-dd' as the ISO text, EXTRACT through
// strftime, a quantified comparison with an aggregated sub-query as a comparison with the
// sub-query. Division is left out (integer division differs on purpose), as is any ordering
// of the Hungarian words.
//
// Faults the corpus found are kept as named cases of their own below. VELORIN_CORPUS_SEED,
// VELORIN_CORPUS_CASES, VELORIN_CORPUS_CASE and VELORIN_CORPUS_TRACE replay or widen a run.

#include <algorithm>
#include <cctype>
#include <optional>
#include <random>

#include "tests/engine/query/SqliteOracle.h"
#include "tests/engine/query/WriteCommandFixture.h"
#include "tests/engine/tables/TableTestServices.h"

using selecttest::Pair;
using selecttest::Rows;
using selecttest::same;
using selecttest::SqliteOracle;
using selecttest::statementRows;

namespace {

const char* const kAsciiWords[] = {"alma", "barack", "citrom", "dio", "eper", "fuge", "alma", "kokusz"};
const char* const kHungarianWords[] = {"körte", "szőlő", "árvíztűrő", "tükörfúrógép", "öt",   "ünnep",
                                       "éj",    "ház",   "űr",        "alma",         "kecske"};

// The ISO text of day N from 2020-12-20 on (N from 0 to 59), across a year's end.
std::string isoDay(int N) {
  static const int days[] = {31, 31, 29};  // December, January, February 2021 ... enough for 60
  int year = 2020, month = 12, day = 20 + N;
  while (day > days[month == 12 ? 0 : month]) {
    day -= days[month == 12 ? 0 : month];
    month = month == 12 ? 1 : month + 1;
    if (month == 1) ++year;
  }
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", year, month, day);
  return b;
}

std::string liteDates(std::string S) {
  for (std::size_t at = S.find("DATE '"); at != std::string::npos; at = S.find("DATE '", at)) S.erase(at, 5);
  return S;
}

struct Statement {
  Pair text;
  bool ordered = false;
  bool write = false;    // INSERT, UPDATE or DELETE
  bool refused = false;  // a write that both sides refuse
};

class Corpus {
 public:
  explicit Corpus(std::uint32_t Seed) : r_(Seed) {}

  int pick(int N) { return static_cast<int>(r_() % static_cast<std::uint32_t>(N)); }
  bool chance(int Percent) { return pick(100) < Percent; }

  std::optional<int> smallInt(int Nulls) { return chance(Nulls) ? std::nullopt : std::optional<int>(pick(11) - 5); }
  std::string asciiWord() { return of(kAsciiWords); }
  std::string hungarianWord() { return of(kHungarianWords); }
  std::string date() { return "DATE '" + isoDay(pick(60)) + "'"; }

  Statement next() {
    Statement s;
    const int k = pick(100);
    if (k < 22) s = plainSelect();
    else if (k < 40) s = joinSelect();
    else if (k < 58) s = groupSelect();
    else if (k < 70) s = setSelect();
    else s = write();
    s.text.lite = liteDates(s.text.lite);
    return s;
  }

  int nextRendKey() { return ++rendKeys_; }
  void setRendKeys(int N) { rendKeys_ = N; }
  void setEmberKeys(int N) { emberKeys_ = N; }

 private:
  // ---- expressions ----
  // Aliases e and x read Ember, r Rend.
  static bool isEmber(const std::string& A) { return A == "e" || A == "x"; }

  // An integer expression over the columns of the alias.
  Pair intExpr(const std::string& A, int Depth) {
    const bool ember = isEmber(A);
    switch (Depth > 1 ? pick(3) : pick(10)) {
      case 0: return same(A + (ember ? (chance(50) ? ".I" : ".K") : (chance(50) ? ".N" : ".E")));
      case 1: return same(A + (ember ? ".I" : ".N"));
      case 2: return same(std::to_string(pick(13) - 6));
      case 3: return intExpr(A, Depth + 1) + (chance(50) ? " + " : " - ") + intExpr(A, Depth + 1);
      case 4: return "(" + intExpr(A, Depth + 1) + ") * " + std::to_string(pick(5) - 2);
      case 5: return "ABS(" + intExpr(A, Depth + 1) + ")";
      case 6: {
        const Pair t = textExpr(A, Depth + 1);
        return {"CHAR_LENGTH(" + t.ours + ")", "length(" + t.lite + ")"};
      }
      case 7: {
        // Two branches at times; without ELSE a row no branch holds for gives null.
        Pair c = "CASE WHEN " + predicate({A}, Depth + 2) + " THEN " + intExpr(A, Depth + 1);
        if (chance(30)) c = c + " WHEN " + predicate({A}, Depth + 2) + " THEN " + intExpr(A, Depth + 1);
        if (chance(75)) c = c + " ELSE " + intExpr(A, Depth + 1);
        return c + " END";
      }
      case 8: {
        static const char* const parts[][2] = {{"YEAR", "%Y"}, {"MONTH", "%m"}, {"DAY", "%d"}};
        const auto& part = parts[pick(3)];
        return {std::string("EXTRACT(") + part[0] + " FROM " + A + ".D)",
                std::string("CAST(strftime('") + part[1] + "', " + A + ".D) AS INTEGER)"};
      }
      default: return "-(" + intExpr(A, Depth + 1) + ")";
    }
  }

  Pair floatExpr(const std::string& A, int Depth) {
    if (!isEmber(A)) return same(A + ".N * 0.5");
    switch (Depth > 1 ? 0 : pick(4)) {
      case 0: return same(A + ".F");
      case 1: return same(A + ".F + " + A + ".I");
      case 2: return same(A + ".F * 2");
      default: return "ABS(" + floatExpr(A, Depth + 1) + ")";
    }
  }

  // A text expression; Ordered: only texts whose order is the same on both sides.
  Pair textExpr(const std::string& A, int Depth, bool Ordered = false) {
    const std::string col = A + (isEmber(A) ? ".W" : ".S");
    if (Ordered && !isEmber(A)) return same(col);
    switch (Depth > 1 ? 0 : pick(Ordered ? 4 : 8)) {
      case 0: return same(col);
      case 1: return isEmber(A) && !Ordered ? same("UPPER(" + col + ")") : same(col);  // texts compare without case
      case 2: return same("TRIM(" + col + ")");
      case 3: return chance(50) ? same("LOWER(" + col + ")") : same(std::string(chance(50) ? "LTRIM('  ' || " : "RTRIM(") + col + (chance(50) ? ")" : " || '  ')"));
      case 4: {
        const std::string from = std::to_string(1 + pick(3)), len = std::to_string(pick(4));
        return {"SUBSTRING(" + col + " FROM " + from + " FOR " + len + ")", "substr(" + col + ", " + from + ", " + len + ")"};
      }
      case 5: {
        const std::string from = std::to_string(1 + pick(3));
        return {"SUBSTRING(" + col + " FROM " + from + ")", "substr(" + col + ", " + from + ")"};
      }
      case 6: return same(col + " || '" + (chance(50) ? asciiWord() : hungarianWord()) + "'");
      default: return same("'" + (isEmber(A) ? asciiWord() : hungarianWord()) + "' || " + col);
    }
  }

  static const char* comparison(int N) {
    static const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
    return ops[N];
  }

  // A predicate over the aliases, without sub-queries.
  Pair predicate(const std::vector<std::string>& Aliases, int Depth) {
    const std::string a = Aliases[static_cast<std::size_t>(pick(static_cast<int>(Aliases.size())))];
    const int p = Depth > 2 ? 2 + pick(9) : pick(11);
    switch (p) {
      case 0: return "(" + predicate(Aliases, Depth + 1) + (chance(50) ? ") AND (" : ") OR (") + predicate(Aliases, Depth + 1) + ")";
      case 1: return "NOT (" + predicate(Aliases, Depth + 1) + ")";
      case 2:
      case 3: {
        // Over two tables at times.
        const std::string b = Aliases[static_cast<std::size_t>(pick(static_cast<int>(Aliases.size())))];
        return intExpr(a, Depth + 1) + " " + comparison(pick(6)) + " " + intExpr(b, Depth + 2);
      }
      case 4: {
        const Pair x = intExpr(a, Depth + 1);
        const int lo = pick(11) - 5;
        return x + (chance(25) ? " NOT" : "") + " BETWEEN " + std::to_string(lo) + " AND " + std::to_string(lo + pick(6));
      }
      case 5: {
        // A null in the list leaves a value it does not hold unknown (and NOT IN never true).
        // The literal NULL cannot be compared with a whole number here: the nulls come from
        // a column of the row among the values.
        const std::string nullable = a + (isEmber(a) ? ".I" : of({".N", ".E"}));
        std::string list = std::to_string(pick(11) - 5);
        for (int n = pick(4); n > 0; --n) list += ", " + (chance(20) ? nullable : std::to_string(pick(11) - 5));
        return intExpr(a, Depth + 1) + (chance(30) ? " NOT IN (" : " IN (") + list + ")";
      }
      case 6: {
        const std::string col = a + (isEmber(a) ? of({".I", ".F", ".W", ".D"}) : of({".E", ".N", ".S", ".D"}));
        return same(col + (chance(50) ? " IS NULL" : " IS NOT NULL"));
      }
      case 7: {
        const Pair t = textExpr(a, Depth + 1);
        // Patterns of consonants and wildcards: letters with accents match under the column's
        // collation here, by their bytes there.
        static const char* patterns[] = {"b%", "%r%", "_%", "%z%", "k_r%", "%r", "sz%", "%p", "__", "h%", "%c%", "_l%"};
        const std::string p = std::string("'") + of(patterns) + "'";
        const std::string like = "coalesce(" + t.lite + " LIKE " + p + ", 0)";
        if (chance(30)) return {t.ours + " NOT LIKE " + p, "NOT " + like};
        return {t.ours + " LIKE " + p, like};
      }
      case 8: {
        if (isEmber(a)) return textExpr(a, Depth + 1, true) + " " + comparison(pick(6)) + " '" + asciiWord() + "'";
        std::string list = "'" + hungarianWord() + "'";
        for (int n = pick(3); n > 0; --n) list += ", '" + hungarianWord() + "'";
        return same(a + ".S" + (chance(30) ? " NOT IN (" : " IN (") + list + ")");
      }
      case 9: return same(a + ".D " + comparison(pick(6)) + " " + date());
      default: {
        if (!isEmber(a)) return same(a + ".S " + std::string(chance(50) ? "=" : "<>") + " '" + hungarianWord() + "'");
        char b[32];
        std::snprintf(b, sizeof b, "%g", (pick(41) - 20) / 4.0);
        return floatExpr(a, Depth + 1) + " " + comparison(pick(6)) + " " + b;
      }
    }
  }
  template <std::size_t N>
  std::string of(const char* const (&A)[N]) {
    return A[pick(static_cast<int>(N))];
  }
  std::string of(std::initializer_list<const char*> L) { return L.begin()[pick(static_cast<int>(L.size()))]; }

  // A sub-query predicate over the outer Ember row e (uncorrelated or correlated).
  Pair subPredicate(int Depth) {
    switch (pick(8)) {
      case 0:
        return "e.K" + std::string(chance(30) ? " NOT IN" : " IN") + " (SELECT r.E FROM Rend r WHERE " + predicate({"r"}, Depth + 1) + ")";
      case 1: return std::string(chance(30) ? "NOT " : "") + "EXISTS (SELECT * FROM Rend r WHERE r.E = e.K AND " + predicate({"r"}, Depth + 1) + ")";
      case 2: {
        // A quantified comparison with one aggregated row answers as the comparison with that
        // row does, three-valued: unknown for a null aggregate or a null e.I.
        const bool all = chance(50);
        const std::string op = comparison(pick(6));
        const Pair sub = "(SELECT " + of({"MAX", "MIN", "SUM", "COUNT"}) + "(r.N) FROM Rend r WHERE " + predicate({"r"}, Depth + 1) + ")";
        return {"e.I " + op + (all ? " ALL " : " ANY ") + sub.ours, "e.I " + op + " " + sub.lite};
      }
      case 3: {
        const std::string op = comparison(pick(6)), n = std::to_string(pick(3));
        const std::string sub = "(SELECT COUNT(*) FROM Rend r WHERE r.E = e.K)";
        return {n + " " + op + " ANY " + sub, n + " " + op + " " + sub};
      }
      case 4:
        // Two levels: the inner sub-query is uncorrelated.
        return std::string(chance(30) ? "NOT " : "") + "EXISTS (SELECT * FROM Rend r WHERE r.E = e.K AND r.N" +
               (chance(30) ? " NOT IN" : " IN") + " (SELECT x.I FROM Ember x WHERE " + predicate({"x"}, Depth + 1) + "))";
      case 5:
        // Two levels, the inner one correlated with the middle one, and at times with the
        // outermost one too.
        return same("e.K" + std::string(chance(30) ? " NOT IN" : " IN") + " (SELECT r.E FROM Rend r WHERE " +
                    (chance(30) ? "NOT " : "") + "EXISTS (SELECT * FROM Ember x WHERE x.K = r.N AND x.I " + comparison(pick(6)) +
                    (chance(50) ? " r.E))" : " e.I))"));
      case 6: {
        // A scalar comparison with a correlated aggregate: null (unknown) over no rows but COUNT.
        const std::string sub = "(SELECT " + of({"MAX", "MIN", "SUM", "COUNT"}) + "(r.N) FROM Rend r WHERE r.E = e.K)";
        return same(of({"e.I", "e.K - 3", "ABS(e.I)"}) + " " + comparison(pick(6)) + " " + sub);
      }
      default: return "e.W IN (SELECT LOWER(r.S) FROM Rend r WHERE " + predicate({"r"}, Depth + 1) + ")";
    }
  }

  Pair where(const std::vector<std::string>& Aliases, bool Subs) {
    if (chance(20)) return Pair{};
    Pair p = Subs && chance(35) ? subPredicate(1) : predicate(Aliases, 0);
    if (Subs && chance(15)) p = "(" + p + ") " + (chance(50) ? "AND" : "OR") + " (" + subPredicate(1) + ")";
    return " WHERE " + p;
  }

  // ---- statements ----
  Statement plainSelect() {
    Statement s;
    const bool ember = chance(70);
    const std::string a = ember ? "e" : "r";
    std::vector<Pair> items;
    const bool distinct = chance(15);
    for (int n = 1 + pick(3); n > 0; --n) {
      switch (pick(4)) {
        case 0: items.push_back(intExpr(a, 0)); break;
        case 1: items.push_back(distinct ? same(ember ? "e.W" : "r.S") : textExpr(a, 0)); break;
        case 2: items.push_back(ember ? floatExpr(a, 0) : same("r.D")); break;
        default: items.push_back(same(a + ".D"));
      }
    }
    s.ordered = chance(50);
    Pair text = same(distinct ? "SELECT DISTINCT " : "SELECT ");
    // Sort items are columns of the result.
    const Pair key = same(ember ? of({"e.W", "e.I", "e.D", "e.F"}) : of({"r.N", "r.E", "r.D"}));
    if (s.ordered && !distinct) {
      items.push_back(key);
      items.push_back(same(a + ".K"));
    }
    // A sort item names a result column by name before number: the items of a DISTINCT sorted
    // by number are labelled, so that no column is named "2" by a literal 2.
    for (std::size_t k = 0; k < items.size(); ++k)
      text = text + (k ? ", " : "") + items[k] + (distinct ? " AS c" + std::to_string(k + 1) : std::string());
    text = text + (ember ? " FROM Ember e" : " FROM Rend r") + where({a}, ember);
    if (s.ordered) {
      if (distinct) {
        text = text + " ORDER BY ";
        for (std::size_t k = 0; k < items.size(); ++k) text = text + (k ? ", " : "") + std::to_string(k + 1);
        // The order of a Hungarian text would differ; such a list is compared as a multiset.
        if (!ember) s.ordered = false;
      } else {
        text = text + " ORDER BY " + key + (chance(40) ? " DESC" : "") + ", " + a + ".K" + (chance(40) ? " DESC" : "");
      }
    }
    s.text = text;
    return s;
  }

  Statement joinSelect() {
    Statement s;
    const bool left = chance(55);
    Pair on = same("r.E = e.K");
    // An ON condition may read the left side too: a left join keeps every left row whatever it says.
    if (chance(30)) on = on + " AND " + predicate(chance(50) ? std::vector<std::string>{"r"} : std::vector<std::string>{"e", "r"}, 2);
    // A third table: Ember again, met by Rend's N.
    const bool third = chance(30);
    const bool thirdLeft = chance(60);
    Pair text = same("SELECT ");
    std::vector<Pair> items = {same(of({"e.I", "e.W", "e.D", "e.F"})), same(of({"r.N", "r.S", "r.D", "r.E"}))};
    if (chance(40)) items.push_back(intExpr("r", 1));
    if (chance(30)) items.push_back(textExpr("r", 1));
    if (third) items.push_back(same(of({"x.I", "x.W", "x.D"})));
    s.ordered = chance(50);
    if (s.ordered) {
      items.push_back(same("e.K"));
      items.push_back(same("r.K"));
      if (third) items.push_back(same("x.K"));
    }
    for (std::size_t k = 0; k < items.size(); ++k) text = text + (k ? ", " : "") + items[k];
    text = text + " FROM Ember e " + (left ? "LEFT OUTER JOIN" : "INNER JOIN") + " Rend r ON " + on;
    std::vector<std::string> aliases = {"e", "r"};
    if (third) {
      text = text + (thirdLeft ? " LEFT OUTER JOIN" : " INNER JOIN") + " Ember x ON x.K = r.N";
      if (chance(30)) text = text + " AND " + predicate({"x"}, 2);
      aliases.push_back("x");
    }
    text = text + where(aliases, false);
    // Nulls of the outer join's missing rows sort first on both sides.
    if (s.ordered) {
      text = text + " ORDER BY e.K" + (chance(40) ? " DESC" : "") + ", r.K" + (chance(40) ? " DESC" : "");
      if (third) text = text + ", x.K";
    }
    s.text = text;
    return s;
  }

  Pair aggregate(bool Join) {
    const std::string a = Join && chance(50) ? "r" : "e";
    const bool e = a == "e";
    switch (pick(12)) {
      case 10: return "SUM(CASE WHEN " + predicate({a}, 2) + " THEN 1 ELSE 0 END)";
      case 11: return "COUNT(CASE WHEN " + predicate({a}, 2) + " THEN " + a + (e ? ".I" : ".N") + " END)";
      case 0: return same("COUNT(*)");
      case 1: return same("COUNT(" + a + (e ? of({".I", ".W", ".D", ".F"}) : of({".N", ".S", ".D", ".E"})) + ")");
      case 2: return same("COUNT(" + a + (e ? of({".I", ".W", ".D"}) : of({".N", ".S", ".D"})) + ")");
      case 3: return same("SUM(" + a + (e ? of({".I", ".F", ".K"}) : of({".N", ".E"})) + ")");
      case 4: return "SUM(" + intExpr(a, 1) + ")";
      case 5: return same("AVG(" + a + (e ? ".F" : ".N * 0.5") + ")");
      case 6: return same(std::string(chance(50) ? "MIN(" : "MAX(") + a + (e ? of({".I", ".F", ".W", ".D"}) : of({".N", ".D"})) + ")");
      case 7: return same("MAX(" + a + (e ? ".I" : ".N") + ")");
      case 8: return "MAX(" + intExpr(a, 1) + ")";
      default: return same("MIN(" + a + ".D)");
    }
  }

  Statement groupSelect() {
    Statement s;
    const int form = pick(3);  // 0: Ember alone, 1: inner join, 2: left join
    const bool join = form > 0;
    std::vector<std::string> groups;
    if (!chance(12)) {
      static const char* emberGroups[] = {"e.I", "e.W", "e.D", "e.F"};
      static const char* rendGroups[] = {"r.N", "r.S", "r.D", "r.E"};
      for (int n = 1 + pick(2); n > 0; --n) {
        const std::string g = join && chance(50) ? of(rendGroups) : of(emberGroups);
        if (std::find(groups.begin(), groups.end(), g) == groups.end()) groups.push_back(g);
      }
    }
    Pair text = same("SELECT ");
    for (const std::string& g : groups) text = text + g + ", ";
    for (int n = 1 + pick(3); n > 0; --n) text = text + aggregate(join) + (n > 1 ? ", " : "");
    text = text + (form == 0 ? " FROM Ember e" : form == 1 ? " FROM Ember e INNER JOIN Rend r ON r.E = e.K"
                                                         : " FROM Ember e LEFT OUTER JOIN Rend r ON r.E = e.K");
    text = text + where(join ? std::vector<std::string>{"e", "r"} : std::vector<std::string>{"e"}, !join);
    if (!groups.empty()) {
      text = text + " GROUP BY ";
      for (std::size_t k = 0; k < groups.size(); ++k) text = text + (k ? ", " : "") + groups[k];
    }
    // A sub-query in HAVING may read a grouping column: its value is the group's.
    std::string grouped;
    for (const char* g : {"e.I", "r.N", "e.K"})
      if (std::find(groups.begin(), groups.end(), g) != groups.end()) grouped = g;
    if (chance(35)) {
      switch (pick(grouped.empty() ? 3 : 4)) {
        case 0: text = text + " HAVING COUNT(*) " + comparison(pick(6)) + " " + std::to_string(pick(4)); break;
        case 1: text = text + " HAVING SUM(e.I) " + comparison(pick(6)) + " " + std::to_string(pick(11) - 5); break;
        case 2:
          text = text + " HAVING MAX(e.W) " + comparison(pick(6)) + " '" + asciiWord() + "'";
          if (chance(40)) text = text + (chance(50) ? " AND " : " OR ") + "COUNT(*) " + comparison(pick(6)) + " " + std::to_string(pick(4));
          break;
        default: text = text + " HAVING " + groupSubPredicate(grouped);
      }
    }
    // Ordered by the groups when none of them is a Hungarian text.
    s.ordered = !groups.empty() && std::find(groups.begin(), groups.end(), "r.S") == groups.end() && chance(50);
    if (s.ordered) {
      text = text + " ORDER BY ";
      for (std::size_t k = 0; k < groups.size(); ++k) text = text + (k ? ", " : "") + groups[k] + (chance(40) ? " DESC" : "");
    }
    s.text = text;
    return s;
  }

  // A HAVING predicate with a sub-query that reads the group's value of the grouping column G.
  Pair groupSubPredicate(const std::string& G) {
    switch (pick(4)) {
      case 0: {
        // A scalar comparison: COUNT gives one row, never a null.
        const Pair sub = "(SELECT COUNT(*) FROM Rend y WHERE y.N = " + G + " AND " + predicate({"y"}, 2) + ")";
        return "COUNT(*) " + std::string(comparison(pick(6))) + " " + sub;
      }
      case 1:
        return std::string(chance(30) ? "NOT " : "") + "EXISTS (SELECT * FROM Rend y WHERE y.E = " + G + " AND " +
               predicate({"y"}, 2) + ")";
      case 2: return same(G + (chance(30) ? " NOT IN" : " IN") + " (SELECT y.N FROM Rend y WHERE y.E > " + G + ")");
      default: {
        const std::string op = comparison(pick(6));
        const std::string sub = "(SELECT MAX(y.N) FROM Rend y WHERE y.E = " + G + ")";
        return {"MIN(e.I) " + op + " ANY " + sub, "MIN(e.I) " + op + " " + sub};
      }
    }
  }

  Statement setSelect() {
    Statement s;
    static const char* ops[] = {"UNION", "UNION ALL", "EXCEPT", "INTERSECT"};
    const int shape = pick(3);  // 0: integer, 1: Hungarian text, 2: integer and date
    auto operand = [&](bool Ember) {
      const std::string a = Ember ? "e" : "r";
      Pair t = same("SELECT ");
      // Texts that differ only in accents are one row here: only whole words, which never do.
      if (shape == 1) t = t + (Ember ? "e.W" : "r.S");
      else t = t + intExpr(a, 1);
      // Labelled, so that ORDER BY 2 never names a column called "2".
      t = t + " AS c1";
      if (shape == 2) t = t + ", " + a + ".D AS c2";
      t = t + (Ember ? " FROM Ember e" : " FROM Rend r") + where({a}, false);
      return t;
    };
    const std::string op = of(ops);
    s.text = operand(chance(50)) + " " + op + " " + operand(chance(50));
    s.ordered = shape != 1 && chance(50);
    if (s.ordered) s.text = s.text + (shape == 2 ? " ORDER BY 1, 2" : " ORDER BY 1");
    // Repeats of UNION ALL may tie on the whole row; they are equal, so the order is still exact.
    return s;
  }

  Pair value(int Column) {
    if (chance(15)) return same("NULL");
    switch (Column) {
      case 0: return same(std::to_string(pick(14) - 1));
      case 1: return same(std::to_string(pick(11) - 5));
      case 2: return same("'" + hungarianWord() + "'");
      default: return same(date());
    }
  }

  Statement write() {
    Statement s;
    s.write = true;
    static const char* columns[] = {"E", "N", "S", "D"};
    const int k = pick(11);
    if (k == 10) {
      // A row for Ember, whose key is unique: half of them repeat a key and are refused.
      s.refused = chance(50);
      const int key = s.refused ? 1 + pick(emberKeys_) : ++emberKeys_;
      s.text = "INSERT INTO Ember (K, I, W, D) VALUES (" + std::to_string(key) + ", " + value(1).ours + ", '" + asciiWord() +
               "', " + value(3) + ")";
    } else if (k < 3) {
      Pair names = same("K"), values = same(std::to_string(nextRendKey()));
      for (int c = 0; c < 4; ++c)
        if (chance(70)) {
          names = names + ", " + columns[c];
          values = values + ", " + value(c);
        }
      s.text = "INSERT INTO Rend (" + names + ") VALUES (" + values + ")";
    } else if (k < 4) {
      // The new keys are the Ember keys moved past every key Rend had.
      const int base = rendKeys_ + 100;
      rendKeys_ = base + 100;
      s.text = "INSERT INTO Rend (K, E, N, S, D) SELECT e.K + " + std::to_string(base) + ", e.K, e.I, e.W, e.D FROM Ember e" +
               where({"e"}, chance(50));
    } else if (k < 7) {
      Pair set = same("UPDATE Rend SET ");
      const int first = pick(4);
      for (int c = first, n = 0; n < 1 + pick(2); ++n, c = (c + 1 + pick(3)) % 4) {
        if (n) set = set + ", ";
        switch (c) {
          case 0: set = set + "E = " + (chance(50) ? value(0) : same("N + 1")); break;
          case 1:
            // A value that begins with "(" is a sub-query.
            if (chance(20)) set = set + "N = (SELECT " + of({"MAX", "MIN", "SUM", "COUNT"}) + "(e.I) FROM Ember e WHERE " + predicate({"e"}, 1) + ")";
            else set = set + "N = " + (chance(50) ? value(1) : "0 + " + intExpr("r", 1));
            break;
          case 2: set = set + "S = " + (chance(50) ? value(2) : textExpr("r", 1)); break;
          default: set = set + "D = " + value(3);
        }
      }
      // The SET values name Rend's columns as r.x; the statement names them through the table.
      set.ours = replaceAlias(set.ours);
      set.lite = replaceAlias(set.lite);
      s.text = set + writeWhere();
    } else {
      s.text = "DELETE FROM Rend" + writeWhere();
    }
    return s;
  }

  // The WHERE of an UPDATE or DELETE of Rend: plain, or an uncorrelated sub-query.
  Pair writeWhere() {
    if (chance(10)) return Pair{};
    Pair p = predicate({"r"}, 0);
    if (chance(25)) p = same("r.E IN (SELECT e.K FROM Ember e WHERE ") + predicate({"e"}, 1) + ")";
    // The rows are named r in the condition: Rend's columns are read as r.x through the alias.
    p.ours = replaceAlias(p.ours);
    p.lite = replaceAlias(p.lite);
    return " WHERE " + p;
  }
  static std::string replaceAlias(std::string S) {
    for (std::size_t at = S.find("r."); at != std::string::npos; at = S.find("r.", at)) {
      if (at > 0 && (std::isalnum(static_cast<unsigned char>(S[at - 1])) || S[at - 1] == '_')) {
        at += 2;
        continue;
      }
      S.replace(at, 2, "Rend.");
      at += 5;
    }
    return S;
  }

  std::mt19937 r_;
  int rendKeys_ = 0;
  int emberKeys_ = 0;
};

class SqlCorpus : public writetest::WriteCommandFixture, protected SqliteOracle {
 protected:
  void SetUp() override {
    WriteCommandFixture::SetUp();
    if (HasFatalFailure()) return;
    // Temporary tables (results of grouping and set operations) go into the test's folder.
    testsupport::usePrivateDir(*services(), db_ / "private");
    stmt_ = std::make_unique<TVuvStatement>(catalog());
  }
  void TearDown() override {
    stmt_.reset();
    WriteCommandFixture::TearDown();
  }

  void makeTable(const String& Name, const std::vector<std::pair<const char16_t*, std::int8_t>>& Columns, bool Tree,
                 const std::vector<std::pair<const char16_t*, bool>>& Indexes) {
    TVuvBaseTable t(services());
    t.SetFileName(Name + u".tdbt");
    t.SetLevel(6);
    constexpr std::uint16_t kNullable = 0x20;
    // A record-id column first makes the data file a tree; without it a heap.
    if (Tree) {
      EXPECT_EQ(t.AddColumn(u"Azon", ctRecordId, 1, 0, u"", u""), 0);
    }
    for (const auto& [name, type] : Columns)
      EXPECT_EQ(t.AddColumn(name, type, type == ctString ? 30 : 0, kNullable, u"", u""), 0);
    ASSERT_EQ(t.NewFile(services()->DataFileSystem(), nullptr, nullptr, nullptr), 0) << lastError();
    for (const auto& [name, unique] : Indexes)
      ASSERT_GE(t.CreateIndex(Name + name, name, unique, 0, nullptr), 0) << lastError();
    t.Close();
    ASSERT_GT(catalog()->OpenTable(Name, u"", 15, true, false, false), 0) << lastError();
  }

  // Ember and Rend on both sides, filled by INSERT statements; Tree: Rend is a tree file.
  void build(Corpus& C, int EmberRows, int RendRows, bool Tree) {
    makeTable(u"Ember", {{u"K", ctInteger}, {u"I", ctInteger}, {u"F", ctFloat}, {u"W", ctString}, {u"D", ctDate}}, false,
              {{u"K", true}, {u"I", false}});
    makeTable(u"Rend", {{u"K", ctInteger}, {u"E", ctInteger}, {u"N", ctInteger}, {u"S", ctString}, {u"D", ctDate}}, Tree,
              {{u"E", false}, {u"S", false}});
    if (HasFatalFailure()) return;
    lite("CREATE TABLE Ember (K INTEGER, I INTEGER, F REAL, W TEXT, D TEXT)");
    lite("CREATE TABLE Rend (K INTEGER, E INTEGER, N INTEGER, S TEXT, D TEXT)");
    lite("CREATE UNIQUE INDEX EmberK ON Ember (K)");
    auto literal = [](const std::optional<std::string>& V, bool Quoted) {
      return V ? (Quoted ? "'" + *V + "'" : *V) : std::string("NULL");
    };
    auto both = [&](const std::string& Text) {
      ASSERT_EQ(run(*stmt_, rtl::fromUtf8(Text)), 1) << Text << ": " << lastError();
      lite(liteDates(Text));
    };
    for (int k = 1; k <= EmberRows; ++k) {
      std::optional<std::string> i, f, w, d;
      if (const auto v = C.smallInt(12)) i = std::to_string(*v);
      if (!C.chance(12)) f = number((C.pick(41) - 20) / 4.0);
      if (!C.chance(12)) w = C.asciiWord();
      if (!C.chance(12)) d = "DATE '" + isoDay(C.pick(60)) + "'";
      both("INSERT INTO Ember (K, I, F, W, D) VALUES (" + std::to_string(k) + ", " + literal(i, false) + ", " +
           literal(f, false) + ", " + literal(w, true) + ", " + literal(d, false) + ")");
      if (HasFatalFailure()) return;
    }
    for (int k = 1; k <= RendRows; ++k) {
      std::optional<std::string> e, n, s, d;
      if (!C.chance(10)) e = std::to_string(1 + C.pick(EmberRows + 3));
      if (const auto v = C.smallInt(12)) n = std::to_string(*v);
      if (!C.chance(12)) s = C.hungarianWord();
      if (!C.chance(12)) d = "DATE '" + isoDay(C.pick(60)) + "'";
      both("INSERT INTO Rend (K, E, N, S, D) VALUES (" + std::to_string(k) + ", " + literal(e, false) + ", " +
           literal(n, false) + ", " + literal(s, true) + ", " + literal(d, false) + ")");
      if (HasFatalFailure()) return;
    }
    C.setRendKeys(RendRows);
    C.setEmberKeys(EmberRows);
  }

  // The statement's rows, written as SQLite's are.
  Rows ourRows() { return writtenAlike(statementRows(*catalog(), *stmt_), catalog()->GetRelation(stmt_->ResultRltnIdx())); }

  // Runs one statement on both sides and compares: rows of a query, or the count of a write and
  // then the whole of Rend.
  void check(const Statement& S, const std::string& Where) {
    if (S.write) {
      const std::int32_t ours = run(*stmt_, rtl::fromUtf8(S.text.ours));
      if (S.refused) {
        ASSERT_LT(ours, 0) << Where;
        ASSERT_TRUE(liteRefuses(S.text.lite)) << Where;
      } else {
        const int theirs = lite(S.text.lite);
        ASSERT_EQ(ours, theirs) << Where << lastError();
      }
      noLocksLeft(Where);
      for (const char* table : {"Ember", "Rend"}) {
        const std::string all = std::string("SELECT K, ") + (table[0] == 'E' ? "I, F, W, D" : "E, N, S, D") + " FROM " + table;
        ASSERT_EQ(run(*stmt_, rtl::fromUtf8(all)), 0) << lastError();
        Rows a = ourRows();
        Rows b = liteRows(all);
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        ASSERT_EQ(a, b) << Where << table << " ours:\n" << show(a) << "SQLite:\n" << show(b);
      }
      return;
    }
    ASSERT_EQ(run(*stmt_, rtl::fromUtf8(S.text.ours)), 0) << Where << lastError();
    // A query that succeeded leaves no error behind (rows its DISTINCT or set operation
    // dropped as repeats are none).
    EXPECT_EQ(services()->LastErrorCode(), 0) << Where << lastError();
    noLocksLeft(Where);
    Rows ours = ourRows();
    Rows theirs = liteRows(S.text.lite);
    if (!S.ordered) {
      std::sort(ours.begin(), ours.end());
      std::sort(theirs.begin(), theirs.end());
    }
    ASSERT_EQ(ours, theirs) << Where << "ours:\n" << show(ours) << "SQLite:\n" << show(theirs);
  }

  // A statement holds no lock on its tables once it has run, refused or not.
  void noLocksLeft(const std::string& Where) {
    for (const char16_t* name : {u"Ember", u"Rend"}) {
      TVuvRelation* r = catalog()->GetRelation(catalog()->FindRltnIdx(name));
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->CountReadLocks(), 0) << Where << rtl::toUtf8(name);
      EXPECT_EQ(r->CountWriteLocks(), 0) << Where << rtl::toUtf8(name);
    }
  }

  // Runs the cases of one seed: every case, or only the writes and OnlyCase when it is not
  // negative (the writes make the tables the case met). Tree: Rend is a tree file.
  void runSeed(std::uint32_t Seed, int Cases, int OnlyCase, bool Tree) {
    Corpus c(Seed);
    build(c, 10 + c.pick(25), 15 + c.pick(40), Tree);
    if (HasFatalFailure()) return;
    for (int n = 0; n < Cases; ++n) {
      const Statement s = c.next();
      if (OnlyCase >= 0 && n > OnlyCase) break;
      if (OnlyCase >= 0 && n != OnlyCase && !s.write) continue;
      const std::string where = "seed " + std::to_string(Seed) + " case " + std::to_string(n) + "\n  ours: " + s.text.ours +
                                "\n  SQLite: " + s.text.lite + "\n";
      if (std::getenv("VELORIN_CORPUS_TRACE") != nullptr) std::fprintf(stderr, "%s", where.c_str());
      check(s, where);
      if (HasFatalFailure()) return;
      ++ran_;
    }
  }

  std::unique_ptr<TVuvStatement> stmt_;
  int ran_ = 0;
};

}  // namespace

// A run of one seed; VELORIN_CORPUS_SEED, VELORIN_CORPUS_CASES and VELORIN_CORPUS_CASE replace
// the seed, the number of cases and the one case to run.
class SqlCorpusRun : public SqlCorpus {
 protected:
  void runFixedSeed(std::uint32_t Seed, bool Tree) {
    const int cases = envInt("VELORIN_CORPUS_CASES", 350);
    const int only = envInt("VELORIN_CORPUS_CASE", -1);
    runSeed(static_cast<std::uint32_t>(envInt("VELORIN_CORPUS_SEED", static_cast<int>(Seed))), cases, only, Tree);
    if (!HasFailure() && only < 0) {
      EXPECT_EQ(ran_, cases);
    }
  }
};

TEST_F(SqlCorpusRun, AgreesWithSqliteWhenRendIsAHeap) { runFixedSeed(20261216, false); }

TEST_F(SqlCorpusRun, AgreesWithSqliteWhenRendIsATree) { runFixedSeed(20261217, true); }

// Each fault the corpus met, as the statement that showed it.
struct FoundFault {
  const char* name;
  const char* text;  // the same on both sides, unless lite is given
  bool ordered;
  const char* lite = nullptr;  // SQLite's text
};
const FoundFault kFoundFaults[] = {
    // The result columns of a grouping, DISTINCT or set operation go into a temporary table,
    // named after the element's text; a table refused a name with ő or ű (beyond 8 bits), so
    // the statement failed with error 173.
    {"GroupedElementNamingALongAccent", "SELECT r.N, MAX(CASE WHEN r.S = 'szőlő' THEN r.E ELSE 0 END) FROM Rend r GROUP BY r.N",
     false},
    {"DistinctElementNamingALongAccent", "SELECT DISTINCT r.S || 'ő' FROM Rend r", false},
    {"UnionElementNamingALongAccent", "SELECT r.S || 'ű' FROM Rend r UNION SELECT e.W FROM Ember e", false},
    {"GroupedLabelWithALongAccentSortedByIt",
     "SELECT r.N AS \"Szőlő\", COUNT(*) FROM Rend r GROUP BY r.N ORDER BY \"Szőlő\" DESC", true},
    {"UnionLabelWithALongAccentSortedByIt",
     "SELECT r.E AS \"Győr\" FROM Rend r UNION SELECT e.I FROM Ember e ORDER BY \"Győr\"", true},
    // Rows a DISTINCT or a set operation drops as repeats were refused by the result's unique
    // index, and the refusal stayed behind as the last error of a statement that succeeded.
    {"DistinctDroppingRepeatsLeavesNoError", "SELECT DISTINCT e.W FROM Ember e", false},
    {"UnionDroppingRepeatsLeavesNoError", "SELECT r.N FROM Rend r UNION SELECT e.I FROM Ember e", false},
    {"IntersectDroppingRepeatsLeavesNoError", "SELECT r.N FROM Rend r INTERSECT SELECT e.I FROM Ember e", false},
    {"ExceptDroppingRepeatsLeavesNoError", "SELECT r.N FROM Rend r EXCEPT SELECT e.I FROM Ember e", false},
    // HAVING with sub-queries that read the group's value of a grouping column.
    {"HavingScalarComparisonReadingTheGroup",
     "SELECT e.I, COUNT(*) FROM Ember e GROUP BY e.I HAVING COUNT(*) > (SELECT COUNT(*) FROM Rend r WHERE r.N = e.I)",
     false},
    {"HavingExistsReadingTheGroup",
     "SELECT e.I, COUNT(*) FROM Ember e GROUP BY e.I HAVING EXISTS (SELECT * FROM Rend r WHERE r.N = e.I AND r.E > 3)",
     false},
    {"HavingInReadingTheGroup",
     "SELECT e.I, SUM(e.K) FROM Ember e GROUP BY e.I HAVING e.I IN (SELECT r.N FROM Rend r WHERE r.E <= e.I + 3)", false},
    {"HavingOverAJoinReadingTheGroup",
     "SELECT r.N, COUNT(*) FROM Ember e INNER JOIN Rend r ON r.E = e.K GROUP BY r.N HAVING COUNT(*) >= "
     "(SELECT COUNT(*) FROM Ember x WHERE x.I = r.N)",
     false},
    {"HavingNotExistsOverALeftJoinReadingTheGroup",
     "SELECT e.K, COUNT(r.K) FROM Ember e LEFT OUTER JOIN Rend r ON r.E = e.K GROUP BY e.K HAVING NOT EXISTS "
     "(SELECT * FROM Rend y WHERE y.N = e.K)",
     false},
    // A sub-query inside a sub-query that read a column of the outermost query answered
    // "Unknown identifier": outer columns were looked up one level out only.
    {"ReferenceTwoLevelsOut",
     "SELECT e.K, e.I FROM Ember e WHERE e.K IN (SELECT r.E FROM Rend r WHERE EXISTS "
     "(SELECT * FROM Ember x WHERE x.K = r.N AND x.I < e.I))",
     false},
    {"ReferenceTwoLevelsOutOnly",
     "SELECT e.K FROM Ember e WHERE EXISTS (SELECT * FROM Rend r WHERE r.N IN (SELECT x.I FROM Ember x WHERE x.K = e.K))",
     false},
    {"ReferenceThreeLevelsOut",
     "SELECT e.K, e.W FROM Ember e WHERE NOT EXISTS (SELECT * FROM Rend r WHERE EXISTS (SELECT * FROM Ember x WHERE "
     "x.K = r.N AND EXISTS (SELECT * FROM Rend y WHERE y.E = e.K AND y.N = x.I)))",
     false},
    {"ReferenceTwoLevelsOutFromRend",
     "SELECT r.K FROM Rend r WHERE r.E IN (SELECT e.K FROM Ember e WHERE EXISTS (SELECT * FROM Ember x WHERE x.I = r.N AND "
     "x.K <> e.K))",
     false},
    // A bound of an index range that the column cannot hold (a number beyond a 32-bit column's
    // range, a text longer than the column) made the range empty: no row was read at all.
    {"ColumnBelowANumberBeyondItsRange", "SELECT r.K, r.N FROM Rend r WHERE r.N < 3000000000", false},
    {"ColumnAboveANumberBeyondItsRange", "SELECT r.K, r.N FROM Rend r WHERE (-1) - 2147483648 <= r.N", false},
    {"IndexedColumnBetweenNumbersBeyondItsRange", "SELECT e.K, e.I FROM Ember e WHERE e.I BETWEEN -3000000000 AND 3000000000",
     false},
    {"UniqueKeyBelowANumberBeyondItsRange", "SELECT e.K, e.W FROM Ember e WHERE e.K < 2147483648", false},
    // A row of a left join that the WHERE refused (e.W) cut the rest of its left rows; that cut
    // stayed in force while the following left rows found no row of the inner join after it
    // (no x for r.N), and so skipped the next rows of the first left row that did.
    {"LeftJoinThenInnerJoinAfterARefusedRow",
     "SELECT e.K, r.K, x.K FROM Ember e LEFT OUTER JOIN Rend r ON r.E = e.K INNER JOIN Ember x ON x.K = r.N WHERE e.W <> 'alma'",
     false},
    // Every word is above it here; capitals order before small letters there.
    {"IndexedTextAboveALongerText", "SELECT r.K, r.S FROM Rend r WHERE r.S > 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'", false,
     "SELECT r.K, r.S FROM Rend r WHERE r.S IS NOT NULL"},
};

TEST_F(SqlCorpus, FaultsFoundStayMended) {
  Corpus c(20261216);
  build(c, 20, 40, false);
  ASSERT_FALSE(HasFatalFailure());
  for (const FoundFault& f : kFoundFaults) {
    Statement s;
    s.text = {f.text, f.lite != nullptr ? f.lite : f.text};
    s.ordered = f.ordered;
    check(s, std::string(f.name) + "\n  " + f.text + "\n");
  }
}
