// A corpus of generated statements over two small tables, run by the engine and by SQLite over
// the same rows: selections with expressions, string functions and CAST; inner, left, right,
// full outer and cross joins of two or three tables, with DISTINCT at times; grouping with every aggregate (there is no DISTINCT inside an aggregate
// here); set operations of two or three operands; sub-queries in WHERE, one or two levels deep (the inner one reading
// the outermost row at times), and in HAVING, reading a grouping column's value of the group;
// TOP over an order that ties no rows, ORDER BY a labelled calculated column, DIV, MOD, "/"
// and numbers beyond 32 bits (on either side of IN over a sub-query too), dates moved by days; INSERT (of values, of calculated rows, of
// a join's rows, of one row a group), UPDATE of either table and DELETE, with sub-queries
// correlated with the record, and inserts that repeat a unique key, which both sides refuse;
// now and then a table starts without rows. A part of its own prepares statements with
// parameters once and executes each with new values (nulls among them, and numbers past
// every key), compared each time with SQLite's statement bound with the same values, while
// other statements change the tables between executions at times. Rows must agree (in order under ORDER BY, as
// multisets otherwise); a write must change the same number of rows and leave both tables
// alike; no statement may leave a lock on a table behind, and a query that succeeded leaves no
// error.
//
// "Ember" (K unique, I, F, W, D) holds lower-case ASCII words in W, which order alike on both
// sides; "Rend" (K, E, N, S, D) holds Hungarian words in S, some with capitals, which are only
// tested for equality (without case here: SQLite compares their upper case, hu_upper),
// patterns, lengths and parts (their order follows the collation here, the bytes there). E
// refers to Ember.K, with repeats, nulls and keys that Ember lacks.
//
// SQLite is given a few texts of its own: LIKE as coalesce(x LIKE p, 0) (two-valued here; the
// patterns hold no vowels, which match under the collation here), SUBSTRING(x FROM a FOR b)
// as substr, CHAR_LENGTH as length, DATE 'yyyy-mm-dd' as the ISO text, EXTRACT through
// strftime, a quantified comparison with an aggregated sub-query as a comparison with the
// sub-query, UPPER and LOWER as hu_upper and hu_lower (SQLite's change ASCII letters alone),
// "/" of whole numbers as a division of reals, DIV as "/", a date plus days through date(),
// CAST of a float to a whole number as nearest() (rounded half to even here, cut there), CAST
// to a text as CAST AS TEXT, TRIM(... 'c' FROM x) as trim, ltrim or rtrim (of one character:
// a longer text trims its first character here, each of its characters there).
// Left out: a divisor that may be 0 (an error here, null there), numbers beyond 64 bits, any
// ordering of the Hungarian words.
//
// Faults the corpus found are kept as named cases of their own below. VELORIN_CORPUS_SEED,
// VELORIN_CORPUS_CASES, VELORIN_CORPUS_CASE and VELORIN_CORPUS_TRACE replay or widen a run.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <random>
#include <tuple>

#include "tests/engine/query/SqliteOracle.h"
#include "tests/engine/query/WriteCommandFixture.h"
#include "tests/engine/tables/TableTestServices.h"

using selecttest::Pair;
using selecttest::Rows;
using selecttest::same;
using selecttest::SqliteOracle;
using Bound = selecttest::SqliteOracle::Bound;
using selecttest::statementRows;

namespace {

const char* const kAsciiWords[] = {"alma", "barack", "citrom", "dio", "eper", "fuge", "alma", "kokusz"};
// Each word in one spelling only: texts compare without case here, so a second spelling of a
// word would make one group, one DISTINCT row or one key of the two.
const char* const kHungarianWords[] = {"körte", "szőlő", "árvíztűrő", "tükörfúrógép", "öt",     "ünnep", "éj",
                                       "ház",   "űr",    "alma",      "kecske",       "Győr",   "ŐSZ",   "Ágnes",
                                       "ÚJSÁG", "Íj"};

// A text with the letters of Hungarian words in upper or lower case (ASCII, the Latin-1 letters
// with accents, ő and ű); other characters are kept. SQLite's own UPPER and LOWER change only
// ASCII letters: the corpus gives it these as hu_upper and hu_lower.
std::string hungarianCase(const std::string& Text, bool Upper) {
  std::string out;
  for (std::size_t i = 0; i < Text.size();) {
    const auto b = static_cast<unsigned char>(Text[i]);
    std::uint32_t c = b;
    std::size_t n = 1;
    if (b >= 0xC0 && b < 0xE0 && i + 1 < Text.size()) {
      c = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(Text[i + 1]) & 0x3Fu);
      n = 2;
    } else if (b >= 0x80) {
      // Longer sequences (none in the corpus's words) are copied as they are.
      n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 1;
      out += Text.substr(i, n);
      i += n;
      continue;
    }
    if (Upper) {
      if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) c -= 0x20;
      else if (c == 0x151 || c == 0x171) c -= 1;
    } else {
      if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) c += 0x20;
      else if (c == 0x150 || c == 0x170) c += 1;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
    i += n;
  }
  return out;
}

void liteHungarianCase(sqlite3_context* Context, int, sqlite3_value** Values) {
  if (sqlite3_value_type(Values[0]) == SQLITE_NULL) return sqlite3_result_null(Context);
  const std::string text = reinterpret_cast<const char*>(sqlite3_value_text(Values[0]));
  const std::string out = hungarianCase(text, sqlite3_user_data(Context) != nullptr);
  sqlite3_result_text(Context, out.c_str(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// A number rounded to the nearest whole number, half to even, as a float cast to a whole
// number rounds here.
void liteNearest(sqlite3_context* Context, int, sqlite3_value** Values) {
  if (sqlite3_value_type(Values[0]) == SQLITE_NULL) return sqlite3_result_null(Context);
  sqlite3_result_int64(Context, static_cast<sqlite3_int64>(std::nearbyint(sqlite3_value_double(Values[0]))));
}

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

  // A write as next() makes them, for the rows to change between executions of a prepared
  // statement.
  Statement nextWrite() {
    Statement s = write();
    s.text.lite = liteDates(s.text.lite);
    return s;
  }

  // Values of the parameters for one execution: :a and :b whole numbers (small ones and null,
  // for :a numbers past every key too), :w one of Ember's words, :s a Hungarian word (in any
  // spelling here, in upper case there), :d a date, :k a new key of Rend.
  struct Values {
    std::optional<int> a, b;
    std::optional<std::string> w;
    std::optional<Pair> s;
    std::optional<int> d;  // the day of isoDay
    int k = 0;
  };
  Values values() {
    Values v;
    // Numbers past every key for :a alone: :b is stored into N and I, which other writes
    // multiply, and a large N would move a date past its range (an error here, null there).
    auto number = [this](bool Wide) -> std::optional<int> {
      const int k = pick(100);
      if (k < 15) return std::nullopt;
      static const int wide[] = {-1000, 40, 1000, 100000};
      if (k < 25 && Wide) return wide[pick(4)];
      return pick(16) - 5;
    };
    v.a = number(true);
    v.b = number(false);
    if (!chance(15)) v.w = asciiWord();
    if (!chance(15)) {
      const Pair w = spelledWord();
      v.s = Pair{w.ours.substr(1, w.ours.size() - 2), w.lite.substr(1, w.lite.size() - 2)};
    }
    if (!chance(15)) v.d = pick(60);
    // Past every key Rend has, and past Ember's keys added to it.
    v.k = rendKeys_ + 1000;
    rendKeys_ = v.k + 1000;
    return v;
  }

  // A statement with parameters, to be prepared once and executed with new values each time.
  Statement nextPrepared() {
    Statement s;
    const int k = pick(100);
    if (k < 25) s = preparedSelect();
    else if (k < 40) s = preparedJoin();
    else if (k < 52) s = preparedGroup();
    else if (k < 60) s = preparedSet();
    else if (k < 72) s = preparedSubSelect();
    else s = preparedWrite();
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

  // Values the statement being made must not hold while Whole is above 0: quotients of "/"
  // (floats), numbers beyond 32 bits, texts in upper case. A write stores its values into
  // columns (a float would be cut here and kept there, a long number refused here, a second
  // spelling of a word would compare equal here); the operands of DIV and MOD and of a set
  // operation take whole numbers.
  struct WholeOnly {
    explicit WholeOnly(Corpus& C, bool Typed = false) : c(C), typed(Typed) {
      ++c.whole_;
      if (typed) ++c.integral_;
    }
    ~WholeOnly() {
      --c.whole_;
      if (typed) --c.integral_;
    }
    Corpus& c;
    bool typed;
  };

  // An integer expression over the columns of the alias (a quotient of "/" is a float).
  Pair intExpr(const std::string& A, int Depth) {
    const bool ember = isEmber(A);
    switch (Depth > 1 ? pick(3) : pick(13)) {
      case 0: return same(A + (ember ? (chance(50) ? ".I" : ".K") : (chance(50) ? ".N" : ".E")));
      case 1: return same(A + (ember ? ".I" : ".N"));
      case 2: return same(std::to_string(pick(13) - 6));
      case 3: return intExpr(A, Depth + 1) + (chance(50) ? " + " : " - ") + intExpr(A, Depth + 1);
      case 4: return "(" + intExpr(A, Depth + 1) + ") * " + std::to_string(pick(5) - 2);
      case 5:
        // ABS answers a float: DIV and MOD take whole-number types alone.
        if (integral_ > 0) return same(A + (ember ? ".K" : ".N"));
        return "ABS(" + intExpr(A, Depth + 1) + ")";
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
      case 9: {
        // A float cast to a whole number rounds half to even here (SQLite's CAST cuts the
        // fraction): SQLite is given nearest(), which rounds so.
        const int form = pick(3);
        if (form == 0) {
          const Pair f = floatExpr(A, Depth + 1);
          return {"CAST(" + f.ours + " AS INTEGER)", "nearest(" + f.lite + ")"};
        }
        const WholeOnly whole(*this, true);
        const Pair x = intExpr(A, Depth + 1);
        // A float is no value for a write to store nor an operand of DIV and MOD.
        if (form == 1 || whole_ > 1) return {"CHAR_LENGTH(CAST(" + x.ours + " AS VARCHAR(20)))", "length(CAST(" + x.lite + " AS TEXT))"};
        return {"CAST(" + x.ours + " AS FLOAT) * 0.5", "CAST(" + x.lite + " AS REAL) * 0.5"};
      }
      case 10: {
        // DIV truncates as SQLite's division of whole numbers does; MOD and % keep the sign of
        // the dividend as SQLite's % does.
        const WholeOnly whole(*this, true);
        const Pair x = "(" + intExpr(A, Depth + 1) + ")";
        const Pair y = divisor(A, Depth + 1);
        const int op = pick(3);
        return {x.ours + (op == 0 ? " DIV " : op == 1 ? " MOD " : " % ") + y.ours, x.lite + (op == 0 ? " / " : " % ") + y.lite};
      }
      case 11: {
        // Beyond 32 bits: the sum of two whole numbers is a 64-bit one.
        if (whole_ > 0) return same(A + (ember ? ".K" : ".N"));
        static const char* const big[] = {" + 2147483647", " - 2147483648", " * 1000000007", " + 9000000000", " * -3000000000"};
        const std::string by = of(big);
        // One such step per expression, so that no value leaves 64 bits.
        const WholeOnly whole(*this);
        return "(" + intExpr(A, Depth + 1) + ")" + by;
      }
      case 12: {
        // "/" divides as floats: SQLite divides whole numbers as whole numbers unless one is
        // real.
        if (whole_ > 0) return same(A + (ember ? ".I" : ".N"));
        const Pair x = "(" + intExpr(A, Depth + 1) + ")";
        const Pair y = divisor(A, Depth + 1);
        Pair q = {x.ours + " / " + y.ours, "CAST(" + x.lite + " AS REAL) / " + y.lite};
        if (chance(30)) q = q + " * " + std::to_string(pick(5) - 2);
        return q;
      }
      default: return "-(" + intExpr(A, Depth + 1) + ")";
    }
  }

  // A divisor that is never 0 (or null): a division by 0 fails the statement here (or gives a
  // null column and a recorded error in a plain selection), and gives null there.
  Pair divisor(const std::string& A, int Depth) {
    if (chance(50)) return same(std::to_string(chance(50) ? 1 + pick(4) : -1 - pick(4)));
    const WholeOnly whole(*this, true);
    const Pair x = "(" + intExpr(A, Depth) + ")";
    return "(" + x + " * " + x + " + 1)";
  }

  // A date moved by a number of days (null when the number is).
  Pair dateExpr(const std::string& A) {
    const std::string days = chance(60) ? std::to_string(pick(41) - 20) : A + (isEmber(A) ? ".I" : ".N");
    const bool minus = chance(30);
    return {A + ".D " + (minus ? "- " : "+ ") + days, "date(" + A + ".D, " + (minus ? "-(" + days + ")" : "(" + days + ")") + " || ' days')"};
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
      case 1:
        // Texts compare without case here: an upper-case text orders and compares as its
        // lower-case self, not so there.
        if (Ordered || whole_ > 0) return same(col);
        return {"UPPER(" + col + ")", "hu_upper(" + col + ")"};
      case 2:
        // A character other than the blank trimmed from Ember's words, which hold small
        // letters alone. One character: a longer text trims its first character here, each
        // of its characters there.
        if (isEmber(A) && chance(40)) {
          static const char* const how[][2] = {{"BOTH", "trim"}, {"LEADING", "ltrim"}, {"TRAILING", "rtrim"}};
          const auto& h = how[pick(3)];
          const std::string chars = of({"a", "e", "o", "m"});
          return {std::string("TRIM(") + h[0] + " '" + chars + "' FROM " + col + ")", std::string(h[1]) + "(" + col + ", '" + chars + "')"};
        }
        return same("TRIM(" + col + ")");
      case 3:
        if (chance(50) && whole_ == 0) return {"LOWER(" + col + ")", "hu_lower(" + col + ")"};
        return same(std::string(chance(50) ? "LTRIM('  ' || " : "RTRIM(") + col + (chance(50) ? ")" : " || '  ')"));
      case 4: {
        // A part of a word could meet another word's part in another case.
        if (whole_ > 0) return same("TRIM(" + col + ")");
        const std::string from = std::to_string(1 + pick(3)), len = std::to_string(pick(4));
        return {"SUBSTRING(" + col + " FROM " + from + " FOR " + len + ")", "substr(" + col + ", " + from + ", " + len + ")"};
      }
      case 5: {
        if (whole_ > 0) return same(col);
        const std::string from = std::to_string(1 + pick(3));
        return {"SUBSTRING(" + col + " FROM " + from + ")", "substr(" + col + ", " + from + ")"};
      }
      case 6: {
        // Ember's words stay ASCII in small letters when a write stores the text.
        const bool ascii = chance(50) || (whole_ > 0 && isEmber(A));
        return same(col + " || '" + (ascii ? asciiWord() : hungarianWord()) + "'");
      }
      default: return same("'" + (isEmber(A) ? asciiWord() : hungarianWord()) + "' || " + col);
    }
  }

  // A text to store into a column of 30 characters, which keeps the first 30 of a longer one
  // here (SQLite keeps every character).
  Pair storedText(const std::string& A, int Depth) {
    const Pair t = textExpr(A, Depth);
    return {"SUBSTRING(" + t.ours + " FROM 1 FOR 30)", "substr(" + t.lite + ", 1, 30)"};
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
        // Letters match without case on both sides (SQLite's LIKE for ASCII letters).
        static const char* patterns[] = {"b%", "%r%", "_%", "%z%", "k_r%", "%r", "sz%", "%p",  "__",  "h%",
                                         "%c%", "_l%", "SZ%", "%R", "K_R%", "%GY%", "%j", "_J%", "%Sz%", "G__r"};
        if (chance(20)) {
          // Wildcards as characters of the text, written after the escape character.
          static const char* const tails[] = {"_1", "%", "x_y", "!", "50%"};
          static const char* const escaped[] = {"%!_1", "%!%", "%x!_y", "%!!", "%!%%", "%!_%", "_%!%", "%5_!%", "%!_"};
          const Pair u = t + " || '" + of(tails) + "'";
          const std::string p = std::string("'") + of(escaped) + "' ESCAPE '!'";
          const std::string like = "coalesce(" + u.lite + " LIKE " + p + ", 0)";
          if (chance(30)) return {u.ours + " NOT LIKE " + p, "NOT " + like};
          return {u.ours + " LIKE " + p, like};
        }
        const std::string p = std::string("'") + of(patterns) + "'";
        const std::string like = "coalesce(" + t.lite + " LIKE " + p + ", 0)";
        if (chance(30)) return {t.ours + " NOT LIKE " + p, "NOT " + like};
        return {t.ours + " LIKE " + p, like};
      }
      case 8: {
        if (isEmber(a)) return textExpr(a, Depth + 1, true) + " " + comparison(pick(6)) + " '" + asciiWord() + "'";
        Pair list = spelledWord();
        for (int n = pick(3); n > 0; --n) list = list + ", " + spelledWord();
        return Pair{a + ".S", "hu_upper(" + a + ".S)"} + (chance(30) ? " NOT IN (" : " IN (") + list + ")";
      }
      case 9:
        switch (pick(4)) {
          case 0: return dateExpr(a) + " " + comparison(pick(6)) + " " + date();
          case 1: {
            const int from = pick(50);
            return same(a + ".D" + (chance(25) ? " NOT" : "") + " BETWEEN DATE '" + isoDay(from) + "' AND DATE '" +
                        isoDay(from + pick(10)) + "'");
          }
          default: {
            // Over two tables at times.
            const std::string b = Aliases[static_cast<std::size_t>(pick(static_cast<int>(Aliases.size())))];
            return chance(50) ? same(a + ".D " + comparison(pick(6)) + " " + date()) : same(a + ".D " + comparison(pick(6)) + " " + b + ".D");
          }
        }
      default: {
        if (!isEmber(a)) return Pair{a + ".S", "hu_upper(" + a + ".S)"} + (chance(50) ? " = " : " <> ") + spelledWord();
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

  // A Hungarian word as a literal in its own spelling, in upper or in lower case: it equals the
  // stored word here whatever the case; SQLite is given both in upper case.
  Pair spelledWord() {
    const std::string w = hungarianWord();
    const int spelling = pick(3);
    const std::string ours = spelling == 0 ? w : hungarianCase(w, spelling == 1);
    return {"'" + ours + "'", "'" + hungarianCase(w, true) + "'"};
  }

  // A sub-query predicate over the outer Ember row e (uncorrelated or correlated).
  Pair subPredicate(int Depth) {
    switch (pick(9)) {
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
      case 7: {
        // Numbers beyond 32 bits on either side of IN: a left value the sub-query's column
        // cannot hold is none of its values.
        const std::string big = chance(50) ? " + 3000000000" : " - 3000000000";
        const bool left = chance(50);
        return same("e.I" + (left ? big : std::string()) + (chance(30) ? " NOT IN" : " IN") + " (SELECT r.N" + (left ? "" : big) +
                    " FROM Rend r WHERE ") +
               predicate({"r"}, Depth + 1) + ")";
      }
      default: return Pair{"e.W IN (SELECT LOWER(r.S)", "e.W IN (SELECT hu_lower(r.S)"} + " FROM Rend r WHERE " + predicate({"r"}, Depth + 1) + ")";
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
        default: items.push_back(chance(40) ? dateExpr(a) : same(a + ".D"));
      }
    }
    s.ordered = chance(50);
    // TOP needs an order that ties no two rows: the key last.
    const int top = s.ordered && chance(30) ? 1 + pick(6) : 0;
    Pair text = same("SELECT ");
    if (top > 0) text.ours += "TOP " + std::to_string(top) + " ";
    if (distinct) text = text + "DISTINCT ";
    // Sort items are columns of the result; a calculated one is named by its label.
    const Pair key = same(ember ? of({"e.W", "e.I", "e.D", "e.F"}) : of({"r.N", "r.E", "r.D"}));
    Pair labelled;
    if (s.ordered && !distinct && chance(40)) {
      const int k = pick(4);
      labelled = k == 0 ? intExpr(a, 0) : k == 1 && ember ? textExpr(a, 0, true) : k == 2 ? dateExpr(a) : ember ? floatExpr(a, 0) : intExpr(a, 1);
      items.push_back(labelled + " AS v");
    }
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
        text = text + " ORDER BY " + (labelled.ours.empty() ? Pair{} : same(chance(40) ? "v DESC, " : "v, ")) + key +
               (chance(40) ? " DESC" : "") + ", " + a + ".K" + (chance(40) ? " DESC" : "");
      }
    }
    // A DISTINCT of Hungarian texts is not ordered alike: TOP would keep other rows there.
    if (top > 0 && s.ordered) text.lite += " LIMIT " + std::to_string(top);
    else text.ours = replaceTop(text.ours);
    s.text = text;
    return s;
  }

  // The first Count rows of the query: TOP here, LIMIT there.
  static Pair withTop(const Pair& Query, int Count) {
    return {"SELECT TOP " + std::to_string(Count) + Query.ours.substr(6), Query.lite + " LIMIT " + std::to_string(Count)};
  }

  // The text without its TOP (when the rows it keeps cannot be told alike).
  static std::string replaceTop(std::string S) {
    if (S.rfind("SELECT TOP ", 0) == 0) S.erase(7, S.find(' ', 11) + 1 - 7);
    return S;
  }

  Statement joinSelect() {
    Statement s;
    // Inner, left, right, full outer, or a cross join whose WHERE says what ON would.
    static const char* const joins[] = {"INNER JOIN", "LEFT OUTER JOIN", "RIGHT OUTER JOIN", "FULL OUTER JOIN", "CROSS JOIN"};
    const int kind = chance(35) ? 0 : chance(45) ? 1 : pick(3) + 2;
    Pair on = same("r.E = e.K");
    // An ON condition may read the left side too: a left join keeps every left row whatever it says.
    if (chance(30)) on = on + " AND " + predicate(chance(50) ? std::vector<std::string>{"r"} : std::vector<std::string>{"e", "r"}, 2);
    // A third table: Ember again, met by Rend's N.
    const bool third = chance(30);
    const bool thirdLeft = chance(60);
    // DISTINCT over the joined rows, with whole words only: texts that differ only in case or
    // accents are one row here.
    const bool distinct = chance(15);
    Pair text = same(distinct ? "SELECT DISTINCT " : "SELECT ");
    std::vector<Pair> items = {same(of({"e.I", "e.W", "e.D", "e.F"})), same(of({"r.N", "r.S", "r.D", "r.E"}))};
    if (chance(40)) items.push_back(intExpr("r", 1));
    if (chance(30) && !distinct) items.push_back(textExpr("r", 1));
    if (third) items.push_back(same(of({"x.I", "x.W", "x.D"})));
    s.ordered = !distinct && chance(50);
    if (s.ordered) {
      items.push_back(same("e.K"));
      items.push_back(same("r.K"));
      if (third) items.push_back(same("x.K"));
    }
    for (std::size_t k = 0; k < items.size(); ++k) text = text + (k ? ", " : "") + items[k];
    text = text + " FROM Ember e " + joins[kind] + " Rend r" + (kind == 4 ? Pair{} : " ON " + on);
    std::vector<std::string> aliases = {"e", "r"};
    if (third) {
      text = text + (thirdLeft ? " LEFT OUTER JOIN" : " INNER JOIN") + " Ember x ON x.K = r.N";
      if (chance(30)) text = text + " AND " + predicate({"x"}, 2);
      aliases.push_back("x");
    }
    if (kind == 4) {
      Pair w = where(aliases, false);
      text = text + " WHERE (" + on + ")" + (w.ours.empty() ? Pair{} : " AND (" + Pair{w.ours.substr(7), w.lite.substr(7)} + ")");
    } else {
      text = text + where(aliases, false);
    }
    // Nulls of the outer join's missing rows sort first on both sides.
    if (s.ordered) {
      text = text + " ORDER BY e.K" + (chance(40) ? " DESC" : "") + ", r.K" + (chance(40) ? " DESC" : "");
      if (third) text = text + ", x.K";
      // The keys tie no two rows.
      if (chance(25)) text = withTop(text, 1 + pick(8));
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
      // One row a group: the groups tie no two rows.
      if (chance(25)) text = withTop(text, 1 + pick(5));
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
    // A column of the result takes the type of the left operand's column.
    const WholeOnly whole(*this);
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
    const Pair first = operand(chance(50)), second = operand(chance(50));
    s.text = first + " " + op + " " + second;
    if (op != "INTERSECT" && chance(25)) {
      // A third operand: UNION and EXCEPT bind to the right here, A op (B op2 C), which
      // SQLite is given as a selection from the inner set operation.
      const std::string op2 = of(ops);
      const Pair third = operand(chance(50));
      s.text = {first.ours + " " + op + " " + second.ours + " " + op2 + " " + third.ours,
                first.lite + " " + op + " SELECT * FROM (" + second.lite + " " + op2 + " " + third.lite + ")"};
    }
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
    const int k = pick(15);
    if (k == 10) {
      // A row for Ember, whose key is unique: half of them repeat a key and are refused.
      s.refused = emberKeys_ > 0 && chance(50);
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
    } else if (k < 4 || k == 11) {
      s.text = insertSelect();
    } else if (k < 7 || k == 12) {
      Pair set = same("UPDATE Rend SET ");
      const int first = pick(4);
      for (int c = first, n = 0; n < 1 + pick(2); ++n, c = (c + 1 + pick(3)) % 4) {
        if (n) set = set + ", ";
        const WholeOnly whole(*this);
        switch (c) {
          case 0:
            // A sub-query correlated with the record at times: null where it finds no row.
            if (chance(20)) set = set + "E = (SELECT " + of({"MAX", "MIN", "SUM", "COUNT"}) + "(e.K) FROM Ember e WHERE e.I = Rend.N)";
            else set = set + "E = " + (chance(50) ? value(0) : same("N + 1"));
            break;
          case 1:
            // A value that begins with "(" is a sub-query.
            if (chance(20)) set = set + "N = (SELECT " + of({"MAX", "MIN", "SUM", "COUNT"}) + "(e.I) FROM Ember e WHERE " + predicate({"e"}, 1) + ")";
            else if (chance(15)) set = set + "N = (SELECT COUNT(*) FROM Ember e WHERE e.K = Rend.E AND " + predicate({"e"}, 1) + ")";
            else set = set + "N = " + (chance(50) ? value(1) : "0 + " + intExpr("r", 1));
            break;
          case 2: set = set + "S = " + (chance(50) ? value(2) : storedText("r", 1)); break;
          default: set = set + "D = " + (chance(50) ? value(3) : dateExpr("r"));
        }
      }
      // The SET values name Rend's columns as r.x; the statement names them through the table.
      set.ours = replaceAlias(set.ours);
      set.lite = replaceAlias(set.lite);
      s.text = set + writeWhere(false);
    } else if (k == 13) {
      s.text = updateEmber();
    } else {
      s.text = "DELETE FROM Rend" + writeWhere(true);
    }
    return s;
  }

  // INSERT ... SELECT into Rend: values calculated from Ember's rows, from a join, or one row a
  // group. The new keys are Ember's keys (or Rend's) moved past every key Rend had, so that they
  // stay unique.
  Pair insertSelect() {
    const int base = rendKeys_ + 1000;
    const std::string b = std::to_string(base);
    rendKeys_ = base + 1000;
    const WholeOnly whole(*this);
    switch (pick(4)) {
      case 0:
        return "INSERT INTO Rend (K, E, N, S, D) SELECT e.K + " + b + ", e.K, e.I, e.W, e.D FROM Ember e" + where({"e"}, chance(50));
      case 1:
        return "INSERT INTO Rend (K, E, N, S, D) SELECT e.K + " + b + ", " + intExpr("e", 1) + ", " + intExpr("e", 0) + ", " +
               storedText("e", 0) + ", " + (chance(50) ? dateExpr("e") : same("e.D")) + " FROM Ember e" + where({"e"}, chance(50));
      case 2:
        // Each record of Rend meets at most one of Ember: its key stays unique.
        return "INSERT INTO Rend (K, N, E, D, S) SELECT r.K + " + b + ", r.N + e.I, e.K, " + (chance(50) ? dateExpr("e") : same("r.D")) +
               ", " + storedText("r", 1) + " FROM Ember e INNER JOIN Rend r ON r.E = e.K AND r.K < 1000" + where({"e", "r"}, false);
      default:
        // One row a group; the least key of a group is no other group's.
        // The grouping column is an element of the selection.
        switch (pick(3)) {
          case 0:
            return "INSERT INTO Rend (K, E, N, S, D) SELECT MIN(e.K) + " + b + ", COUNT(*), e.I, MAX(e.W), MIN(e.D) FROM Ember e" +
                   where({"e"}, false) + " GROUP BY e.I";
          case 1:
            return "INSERT INTO Rend (K, E, N, S, D) SELECT MIN(e.K) + " + b + ", COUNT(*), " + of({"SUM(e.I)", "MAX(e.I)", "MIN(e.I) - 1"}) +
                   ", e.W, MAX(e.D) FROM Ember e" + where({"e"}, false) + " GROUP BY e.W";
          default:
            return "INSERT INTO Rend (K, E, N, S, D) SELECT MIN(e.K) + " + b + ", COUNT(e.I), " + of({"SUM(e.I)", "MAX(e.I)", "MIN(e.I) - 1"}) +
                   ", MIN(e.W), e.D FROM Ember e" + where({"e"}, false) + " GROUP BY e.D";
        }
    }
  }

  // UPDATE of Ember (never its key): values from its own columns, a condition over them or a
  // sub-query over Rend correlated with the record.
  Pair updateEmber() {
    Pair set = same("UPDATE Ember SET ");
    {
      const WholeOnly whole(*this);
      const int column = pick(4);
      switch (column) {
        // A value that begins with "(" is a sub-query.
        case 0: set = set + "I = " + (chance(30) ? value(1) : "0 + " + intExpr("e", 1)); break;
        case 1: {
          const int d = pick(3) + 2;
          set = set + (chance(50) ? Pair{"F = e.I / " + std::to_string(d), "F = CAST(e.I AS REAL) / " + std::to_string(d)}
                                  : same(std::string("F = ") + of({"e.F * 2", "e.F / 2", "e.F + e.I", "-e.F"})));
          break;
        }
        case 2: set = set + "W = " + (chance(50) ? same("'" + asciiWord() + "'") : storedText("e", 1)); break;
        default: set = set + "D = " + dateExpr("e");
      }
      if (column != 0 && chance(30))
        set = set + ", I = (SELECT " + of({"MAX", "MIN", "SUM", "COUNT"}) + "(r.N) FROM Rend r WHERE r.E = e.K)";
    }
    Pair where = chance(10) ? Pair{} : " WHERE " + predicate({"e"}, 0);
    if (chance(30)) {
      // A sub-query over the target reads it as it was before the statement here; SQLite's
      // UPDATE reads the records it has changed already (see writeWhere).
      Pair sub = subPredicate(1);
      while (sub.ours.find("FROM Ember") != std::string::npos) sub = subPredicate(1);
      where = " WHERE " + sub;
    }
    set = set + where;
    set.ours = replaceAlias(set.ours, "e.", "Ember.");
    set.lite = replaceAlias(set.lite, "e.", "Ember.");
    return set;
  }

  // The WHERE of an UPDATE or DELETE of Rend: plain, or a sub-query over Ember, correlated with
  // the record at times, or over Rend itself (SelfRead; DELETE only). Here the records to change
  // are chosen before the first change, so a sub-query over the target reads the records as
  // they were before the statement; SQLite's UPDATE asks such a sub-query record by record over
  // the records it has changed already.
  Pair writeWhere(bool SelfRead) {
    if (chance(10)) return Pair{};
    Pair p = predicate({"r"}, 0);
    switch (chance(35) ? pick(SelfRead ? 7 : 4) : -1) {
      case 0: p = same("r.E IN (SELECT e.K FROM Ember e WHERE ") + predicate({"e"}, 1) + ")"; break;
      case 1: p = std::string(chance(30) ? "NOT " : "") + "EXISTS (SELECT * FROM Ember e WHERE e.K = r.E AND " + predicate({"e"}, 1) + ")"; break;
      case 2: p = same("r.N " + std::string(comparison(pick(6))) + " (SELECT COUNT(*) FROM Ember e WHERE e.I = r.N)"); break;
      case 3: p = same("r.N" + std::string(chance(30) ? " NOT IN" : " IN") + " (SELECT e.I FROM Ember e WHERE e.K <> r.E AND e.I IS NOT NULL)"); break;
      case 4: p = same("r.N " + std::string(comparison(pick(6))) + " (SELECT " + of({"MAX", "MIN", "AVG", "COUNT"}) + "(y.N) FROM Rend y WHERE y.E = r.E)"); break;
      case 5: p = same("r.E IN (SELECT e.K FROM Ember e WHERE " + std::string(chance(30) ? "NOT " : "") + "EXISTS (SELECT * FROM Rend y WHERE y.N = e.I AND y.K <> r.K))"); break;
      case 6: p = same("r.N " + std::string(comparison(pick(6))) + " (SELECT " + of({"MAX", "MIN", "AVG", "COUNT"}) + "(y.N) FROM Rend y)"); break;
      default: break;
    }
    // The rows are named r in the condition: Rend's columns are read as r.x through the alias.
    p.ours = replaceAlias(p.ours);
    p.lite = replaceAlias(p.lite);
    return " WHERE " + p;
  }
  static std::string replaceAlias(std::string S, const std::string& Alias = "r.", const std::string& Table = "Rend.") {
    for (std::size_t at = S.find(Alias); at != std::string::npos; at = S.find(Alias, at)) {
      if (at > 0 && (std::isalnum(static_cast<unsigned char>(S[at - 1])) || S[at - 1] == '_')) {
        at += Alias.size();
        continue;
      }
      S.replace(at, Alias.size(), Table);
      at += Table.size();
    }
    return S;
  }

  // ---- statements with parameters ----
  // A condition over the alias that reads parameters: comparisons and ranges over indexed
  // columns and others, IN lists, an OR, an expression, a CASE.
  Pair paramPredicate(const std::string& A) {
    const bool ember = isEmber(A);
    const std::string indexed = A + (ember ? of({".K", ".I"}) : of({".E", ".E", ".K", ".N"}));
    const std::string plain = A + (ember ? ".I" : ".N");
    switch (pick(10)) {
      case 0:
      case 1: return same(indexed + " " + comparison(pick(6)) + " :a");
      case 2: return same(indexed + (chance(25) ? " NOT" : "") + " BETWEEN :a AND :b");
      case 3:
        return same(indexed + (chance(30) ? " NOT IN (:a, " : " IN (:a, ") + (chance(50) ? ":b" : std::to_string(pick(11) - 5)) + ")");
      case 4: {
        if (ember) return same(A + ".W " + comparison(pick(6)) + " :w");
        const std::string op = chance(50) ? " = " : " <> ";
        return {A + ".S" + op + ":s", "hu_upper(" + A + ".S)" + op + ":s"};
      }
      case 5: return same(A + ".D " + comparison(pick(6)) + " :d");
      case 6: return same("(" + indexed + " = :a OR " + plain + " " + comparison(pick(6)) + " :b)");
      case 7: return intExpr(A, 1) + " " + comparison(pick(6)) + " :a + " + std::to_string(pick(5));
      case 8:
        return same("CASE WHEN " + plain + " > :a THEN " + A + ".K ELSE :b END " + comparison(pick(6)) + " " +
                    std::to_string(pick(11)));
      default: return same(indexed + " >= :a AND " + indexed + " < :a + " + std::to_string(1 + pick(6)));
    }
  }

  // A WHERE with parameters, at times with a condition without them beside it.
  Pair paramWhere(const std::vector<std::string>& Aliases) {
    Pair p = paramPredicate(Aliases[static_cast<std::size_t>(pick(static_cast<int>(Aliases.size())))]);
    if (chance(30)) p = "(" + p + ") " + (chance(50) ? "AND" : "OR") + " (" + predicate(Aliases, 1) + ")";
    if (chance(10)) p = "NOT (" + p + ")";
    return " WHERE " + p;
  }

  Statement preparedSelect() {
    Statement s;
    const bool ember = chance(65);
    const std::string a = ember ? "e" : "r";
    s.ordered = chance(50);
    // Hungarian texts order otherwise there.
    const Pair key = same(ember ? of({"e.I", "e.W", "e.D", "e.F"}) : s.ordered ? of({"r.E", "r.N", "r.D"}) : of({"r.E", "r.N", "r.S", "r.D"}));
    Pair text = same("SELECT ") + a + ".K, " + key;
    // Parameters as values of the selection.
    if (chance(30)) text = text + ", " + a + (ember ? ".I" : ".N") + " + :b";
    if (chance(20)) text = text + ", CASE WHEN " + a + ".K = :a THEN 1 ELSE 0 END";
    if (chance(20)) text = text + ", " + intExpr(a, 0);
    text = text + (ember ? " FROM Ember e" : " FROM Rend r") + paramWhere({a});
    if (s.ordered) {
      text = text + " ORDER BY " + key + (chance(40) ? " DESC" : "") + ", " + a + ".K" + (chance(40) ? " DESC" : "");
      if (chance(30)) text = withTop(text, 1 + pick(6));
    }
    s.text = text;
    return s;
  }

  Statement preparedJoin() {
    Statement s;
    static const char* const joins[] = {"INNER JOIN", "LEFT OUTER JOIN", "RIGHT OUTER JOIN", "FULL OUTER JOIN"};
    Pair on = same("r.E = e.K");
    if (chance(40)) on = on + " AND " + paramPredicate(chance(50) ? "r" : "e");
    Pair text = same("SELECT e.K, r.K, ") + of({"e.I", "e.W", "e.D"}) + ", " + of({"r.N", "r.E", "r.D"}) + " FROM Ember e " +
                of(joins) + " Rend r ON " + on;
    if (chance(70)) text = text + paramWhere({"e", "r"});
    s.ordered = chance(50);
    if (s.ordered) text = text + " ORDER BY e.K" + (chance(40) ? " DESC" : "") + ", r.K" + (chance(40) ? " DESC" : "");
    s.text = text;
    return s;
  }

  Statement preparedGroup() {
    Statement s;
    const bool join = chance(40);
    const std::string group = join ? of({"e.I", "r.N", "e.W", ""}) : of({"e.I", "e.W", "e.D", ""});
    Pair text = same("SELECT ");
    if (!group.empty()) text = text + group + ", ";
    text = text + "COUNT(*), " + of({"SUM(e.K)", "MAX(e.I)", "MIN(e.W)", "COUNT(e.I)"});
    if (chance(40)) text = text + ", SUM(CASE WHEN e.I > :b THEN 1 ELSE 0 END)";
    text = text + (join ? " FROM Ember e INNER JOIN Rend r ON r.E = e.K" : " FROM Ember e");
    if (chance(85)) text = text + paramWhere(join ? std::vector<std::string>{"e", "r"} : std::vector<std::string>{"e"});
    if (!group.empty()) text = text + " GROUP BY " + group;
    if (chance(35)) text = text + " HAVING " + of({"COUNT(*)", "SUM(e.K)", "MAX(e.I)"}) + " " + comparison(pick(6)) + " :b";
    s.ordered = !group.empty() && chance(50);
    if (s.ordered) text = text + " ORDER BY " + group + (chance(40) ? " DESC" : "");
    s.text = text;
    return s;
  }

  Statement preparedSet() {
    Statement s;
    static const char* ops[] = {"UNION", "UNION ALL", "EXCEPT", "INTERSECT"};
    auto operand = [&](bool Ember) {
      const std::string a = Ember ? "e" : "r";
      return same("SELECT ") + a + (Ember ? of({".I", ".K"}) : of({".N", ".E"})) + " AS c1 FROM " + (Ember ? "Ember e" : "Rend r") +
             paramWhere({a});
    };
    s.text = operand(chance(50)) + " " + of(ops) + " " + operand(chance(50));
    s.ordered = chance(50);
    if (s.ordered) s.text = s.text + " ORDER BY 1";
    return s;
  }

  Statement preparedSubSelect() {
    Statement s;
    switch (pick(4)) {
      case 0:
        s.text = same("SELECT e.K, e.I FROM Ember e WHERE e.K") + (chance(30) ? " NOT IN" : " IN") + " (SELECT r.E FROM Rend r" +
                 paramWhere({"r"}) + ")";
        break;
      case 1: {
        Pair w = paramWhere({"r"});
        w.ours.erase(0, 7);
        w.lite.erase(0, 7);
        s.text = same("SELECT e.K, e.W FROM Ember e WHERE ") + (chance(30) ? "NOT " : "") +
                 "EXISTS (SELECT * FROM Rend r WHERE r.E = e.K AND (" + w + "))";
        break;
      }
      case 2:
        s.text = same("SELECT e.K, e.I FROM Ember e WHERE e.I ") + comparison(pick(6)) + " (SELECT " +
                 of({"COUNT(*)", "MAX(r.N)", "MIN(r.E)"}) + " FROM Rend r WHERE r.E = e.K AND r.N " + comparison(pick(6)) + " :a)";
        break;
      default:
        s.text = same("SELECT r.K, r.N FROM Rend r WHERE r.N ") + comparison(pick(6)) + " (SELECT " + of({"MAX(e.I)", "COUNT(*)", "MIN(e.K)"}) +
                 " FROM Ember e" + paramWhere({"e"}) + ")";
    }
    return s;
  }

  // A write with parameters; Rend's new keys are :k and past it.
  Statement preparedWrite() {
    Statement s;
    s.write = true;
    const int k = pick(8);
    Pair where = chance(10) ? Pair{} : paramWhere({k < 5 ? "r" : "e"});
    switch (k) {
      case 0: s.text = "UPDATE Rend SET N = :b" + where; break;
      case 1: s.text = "UPDATE Rend SET N = N + :b, D = :d" + where; break;
      case 2: s.text = "UPDATE Rend SET E = :b" + where; break;
      case 3: s.text = "DELETE FROM Rend" + where; break;
      case 4: s.text = same("INSERT INTO Rend (K, E, N, D) VALUES (:k, :b, :b, :d)"); break;
      case 5: s.text = "UPDATE Ember SET I = :b" + where; break;
      case 6: s.text = "UPDATE Ember SET W = :w, D = :d" + where; break;
      default: s.text = "INSERT INTO Rend (K, E, N, D) SELECT e.K + :k, e.K, e.I + :b, :d FROM Ember e" + where;
    }
    // An UPDATE or DELETE names the columns of its table through the table.
    if (k < 4) {
      s.text.ours = replaceAlias(s.text.ours);
      s.text.lite = replaceAlias(s.text.lite);
    } else if (k < 7) {
      s.text.ours = replaceAlias(s.text.ours, "e.", "Ember.");
      s.text.lite = replaceAlias(s.text.lite, "e.", "Ember.");
    }
    return s;
  }

  std::mt19937 r_;
  int rendKeys_ = 0;
  int emberKeys_ = 0;
  int whole_ = 0;     // see WholeOnly
  int integral_ = 0;  // whole-number types alone
};

class SqlCorpus : public writetest::WriteCommandFixture, protected SqliteOracle {
 protected:
  void SetUp() override {
    WriteCommandFixture::SetUp();
    if (HasFatalFailure()) return;
    // Temporary tables (results of grouping and set operations) go into the test's folder.
    testsupport::usePrivateDir(*services(), db_ / "private");
    stmt_ = std::make_unique<TVuvStatement>(catalog());
    for (const auto& [name, upper] : {std::pair{"hu_upper", true}, std::pair{"hu_lower", false}})
      ASSERT_EQ(sqlite3_create_function_v2(lite_, name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, upper ? lite_ : nullptr,
                                           liteHungarianCase, nullptr, nullptr, nullptr),
                SQLITE_OK);
    ASSERT_EQ(sqlite3_create_function_v2(lite_, "nearest", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, liteNearest, nullptr,
                                         nullptr, nullptr),
              SQLITE_OK);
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
  Rows ourRows(TVuvStatement& S) { return writtenAlike(statementRows(*catalog(), S), catalog()->GetRelation(S.ResultRltnIdx())); }

  // Runs one statement on both sides and compares.
  void check(const Statement& S, const std::string& Where) {
    compare(S, *stmt_, run(*stmt_, rtl::fromUtf8(S.text.ours)), {}, Where);
  }

  // Compares the statement St that ran here (Ours: what it answered) with SQLite's text run
  // with Values bound: rows of a query, or the count of a write and then the whole of both
  // tables.
  void compare(const Statement& S, TVuvStatement& St, std::int32_t Ours, const std::vector<Bound>& Values, const std::string& Where) {
    if (S.write) {
      if (S.refused) {
        ASSERT_LT(Ours, 0) << Where;
        ASSERT_TRUE(liteRefuses(S.text.lite)) << Where;
      } else {
        const int theirs = lite(S.text.lite, Values);
        ASSERT_EQ(Ours, theirs) << Where << lastError();
      }
      noLocksLeft(Where);
      for (const char* table : {"Ember", "Rend"}) {
        const std::string all = std::string("SELECT K, ") + (table[0] == 'E' ? "I, F, W, D" : "E, N, S, D") + " FROM " + table;
        ASSERT_EQ(run(*stmt_, rtl::fromUtf8(all)), 0) << lastError();
        Rows a = ourRows(*stmt_);
        Rows b = liteRows(all);
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        ASSERT_EQ(a, b) << Where << table << " ours:\n" << show(a) << "SQLite:\n" << show(b);
      }
      return;
    }
    ASSERT_EQ(Ours, 0) << Where << lastError();
    // A query that succeeded leaves no error behind (rows its DISTINCT or set operation
    // dropped as repeats are none).
    EXPECT_EQ(services()->LastErrorCode(), 0) << Where << lastError();
    noLocksLeft(Where);
    Rows ours = ourRows(St);
    Rows theirs = liteRows(S.text.lite, Values);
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
    // Now and then a table without rows (its writes fill it later).
    const int emberRows = c.chance(4) ? 0 : 10 + c.pick(25);
    const int rendRows = c.chance(8) ? 0 : 15 + c.pick(40);
    build(c, emberRows, rendRows, Tree);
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

  // Runs the statements with parameters of one seed: each is prepared once and executed two
  // to five times with new values, compared each time with SQLite's statement bound with the
  // same values; between executions another statement changes the tables at times. OnlyCase
  // as in runSeed.
  void runPrepared(std::uint32_t Seed, int Cases, int OnlyCase, bool Tree) {
    Corpus c(Seed);
    const int emberRows = c.chance(4) ? 0 : 10 + c.pick(25);
    const int rendRows = c.chance(8) ? 0 : 15 + c.pick(40);
    build(c, emberRows, rendRows, Tree);
    if (HasFatalFailure()) return;
    TVuvStatement prepared(catalog());
    for (const auto& [name, type, size] : {std::tuple{u"a", ctInteger, 0}, std::tuple{u"b", ctInteger, 0}, std::tuple{u"k", ctInteger, 0},
                                           std::tuple{u"w", ctString, 30}, std::tuple{u"s", ctString, 30}, std::tuple{u"d", ctDate, 0}})
      ASSERT_EQ(prepared.AddParameter(name, static_cast<std::int8_t>(type), size), 0);
    for (int n = 0; n < Cases; ++n) {
      const Statement s = c.nextPrepared();
      if (OnlyCase >= 0 && n > OnlyCase) break;
      const bool skip = OnlyCase >= 0 && n != OnlyCase && !s.write;
      std::string where = "seed " + std::to_string(Seed) + " case " + std::to_string(n) + "\n  ours: " + s.text.ours +
                          "\n  SQLite: " + s.text.lite + "\n";
      if (std::getenv("VELORIN_CORPUS_TRACE") != nullptr) std::fprintf(stderr, "%s", where.c_str());
      const int rounds = 2 + c.pick(4);
      for (int round = 0; round < rounds; ++round) {
        const Corpus::Values v = c.values();
        // Rows changed by another statement before this execution.
        const bool change = round > 0 && c.chance(25);
        const Statement w = change ? c.nextWrite() : Statement{};
        if (change) {
          check(w, where + "  a write between executions: " + w.text.ours + "\n");
          if (HasFatalFailure()) return;
        }
        if (skip) continue;
        auto number = [](const std::optional<int>& N) { return N ? std::to_string(*N) : std::string("NULL"); };
        const std::string bound = "  round " + std::to_string(round) + ": a=" + number(v.a) + " b=" + number(v.b) +
                                  " k=" + std::to_string(v.k) + " w=" + v.w.value_or("NULL") + " s=" +
                                  (v.s ? v.s->ours : std::string("NULL")) + " d=" + (v.d ? isoDay(*v.d) : std::string("NULL")) + "\n";
        setParam(prepared, u"a", v.a ? std::optional<std::string>(std::to_string(*v.a)) : std::nullopt);
        setParam(prepared, u"b", v.b ? std::optional<std::string>(std::to_string(*v.b)) : std::nullopt);
        setParam(prepared, u"k", std::to_string(v.k));
        setParam(prepared, u"w", v.w);
        setParam(prepared, u"s", v.s ? std::optional<std::string>(v.s->ours) : std::nullopt);
        setParam(prepared, u"d", v.d ? std::optional<std::string>(dottedDay(*v.d)) : std::nullopt);
        if (HasFatalFailure()) return;
        std::vector<Bound> values = {{":a", v.a, {}}, {":b", v.b, {}}, {":k", v.k, {}}, {":w", {}, v.w}, {":s", {}, {}}, {":d", {}, {}}};
        if (v.s) values[4].text = v.s->lite;
        if (v.d) values[5].text = isoDay(*v.d);
        if (round == 0) {
          ASSERT_EQ(prepared.SetText(rtl::fromUtf8(s.text.ours)), 0) << where << lastError();
          ASSERT_EQ(prepared.Prepare(), 0) << where << lastError();
        }
        compare(s, prepared, prepared.Execute(), values, where + bound);
        if (HasFatalFailure()) return;
      }
      ++ran_;
    }
  }

  void setParam(TVuvStatement& S, const char16_t* Name, const std::optional<std::string>& Text) {
    const String t = Text ? rtl::fromUtf8(*Text) : String();
    ASSERT_EQ(S.SetParamValue(Name, Text ? t.c_str() : nullptr, Text ? static_cast<std::int32_t>(t.size()) : -1), 0)
        << rtl::toUtf8(Name) << " " << Text.value_or("NULL") << ": " << lastError();
  }

  // Day N of isoDay as a date's text is written here: day, month and year with dots.
  static std::string dottedDay(int N) {
    const std::string iso = isoDay(N);
    return std::to_string(std::atoi(iso.c_str() + 8)) + "." + std::to_string(std::atoi(iso.c_str() + 5)) + "." + iso.substr(0, 4);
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

// Statements prepared once with parameters, executed with new values.
TEST_F(SqlCorpusRun, PreparedStatementsAgreeAtEachExecution) {
  const int cases = envInt("VELORIN_CORPUS_CASES", 120);
  const int only = envInt("VELORIN_CORPUS_CASE", -1);
  const auto seed = static_cast<std::uint32_t>(envInt("VELORIN_CORPUS_SEED", 20261218));
  runPrepared(seed, cases, only, seed % 2 == 1);
  if (!HasFailure() && only < 0) {
    EXPECT_EQ(ran_, cases);
  }
}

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
    // A left value of IN beyond the range of the sub-query's column was refused as it was
    // stored into the look-up record: the statement failed instead of finding no such value.
    {"InLeftValueBeyondTheSubQuerysColumn", "SELECT e.K FROM Ember e WHERE e.I + 3000000000 IN (SELECT r.N FROM Rend r)", false},
    {"NotInLeftValueBeyondTheSubQuerysColumn",
     "SELECT e.K, e.I FROM Ember e WHERE e.I - 3000000000 NOT IN (SELECT r.N FROM Rend r WHERE r.N IS NOT NULL)", false},
    // A left value of IN of another type than the sub-query's column, of types that compare
    // (a float against whole numbers, a whole number against floats), was stored into the
    // look-up record unconverted: the statement failed with "Is not an integer".
    {"FloatInWholeNumbersOfASubQuery", "SELECT e.K, e.F FROM Ember e WHERE e.F IN (SELECT r.N FROM Rend r)", false},
    {"FloatNotInWholeNumbersOfASubQuery",
     "SELECT e.K, e.F FROM Ember e WHERE e.F NOT IN (SELECT r.N FROM Rend r WHERE r.N IS NOT NULL)", false},
    {"WholeNumberInFloatsOfASubQuery", "SELECT r.K, r.N FROM Rend r WHERE r.N IN (SELECT e.F FROM Ember e)", false},
    // A time stamp against dates: found as "time stamp = date" compares (the date at 00:00),
    // not as the date it was cut to.
    {"MidnightTimeStampInDatesOfASubQuery", "SELECT r.K FROM Rend r WHERE r.D + 0.0 IN (SELECT e.D FROM Ember e)", false,
     "SELECT r.K FROM Rend r WHERE r.D IN (SELECT e.D FROM Ember e)"},
    {"NoonTimeStampInDatesOfASubQuery", "SELECT r.K FROM Rend r WHERE r.D + 0.5 IN (SELECT e.D FROM Ember e)", false,
     "SELECT r.K FROM Rend r WHERE 0"},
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

// A sub-query whose column does not compare with the left side is refused at the preparation,
// as the comparison of two such columns is: IN and = ANY failed only once rows were read
// ("Is not an ANSI string"), and a quantified or scalar comparison compared a number with a
// text's bytes.
TEST_F(SqlCorpus, ASubQueryColumnThatDoesNotCompareWithTheLeftSideIsATypeMismatch) {
  Corpus c(20261216);
  build(c, 20, 40, false);
  ASSERT_FALSE(HasFatalFailure());
  for (const char* text : {"SELECT e.K FROM Ember e WHERE e.I IN (SELECT r.S FROM Rend r)",
                           "SELECT e.K FROM Ember e WHERE e.I NOT IN (SELECT r.S FROM Rend r)",
                           "SELECT e.K FROM Ember e WHERE e.W IN (SELECT r.N FROM Rend r)",
                           "SELECT e.K FROM Ember e WHERE e.D IN (SELECT r.N FROM Rend r)",
                           "SELECT e.K FROM Ember e WHERE e.I = ANY (SELECT r.S FROM Rend r)",
                           "SELECT e.K FROM Ember e WHERE e.I > ALL (SELECT r.S FROM Rend r)",
                           "SELECT e.K FROM Ember e WHERE e.I = (SELECT MAX(r.S) FROM Rend r)",
                           "SELECT e.K FROM Ember e WHERE e.W < (SELECT MIN(r.D) FROM Rend r)"}) {
    SCOPED_TRACE(text);
    TVuvStatement s(catalog());
    ASSERT_EQ(s.SetText(rtl::fromUtf8(text)), 0) << lastError();
    EXPECT_EQ(s.Prepare(), flat::errCannotPrepareSql) << lastError();
    EXPECT_EQ(services()->LastErrorCode(), engine::errTypeMismatch) << lastError();
    noLocksLeft(text);
  }
}

// A left value of IN that the sub-query's column holds only in part (a text longer than the
// column, cut to its length on the way into the look-up) is none of the column's values: a
// word lengthened past Rend.S's 30 characters found the row that holds its first 30.
TEST_F(SqlCorpus, AnInValueTheColumnHoldsOnlyInPartIsNotFound) {
  Corpus c(20261216);
  build(c, 20, 40, false);
  ASSERT_FALSE(HasFatalFailure());
  const std::string insert = "INSERT INTO Rend (K, E, N, S) VALUES (900, 1, 1, 'alma" + std::string(26, 'x') + "')";
  ASSERT_EQ(run(*stmt_, rtl::fromUtf8(insert)), 1) << lastError();
  lite(insert);
  for (const char* op : {" IN", " NOT IN"}) {
    Statement s;
    s.text = same("SELECT e.K, e.W FROM Ember e WHERE e.W || '" + std::string(28, 'x') + "'" + op +
                  " (SELECT r.S FROM Rend r WHERE r.S IS NOT NULL)");
    check(s, s.text.ours + "\n");
  }
}

// Each fault met by a statement prepared once and executed with new values: the statement and
// the values of its executions, in order. The statement is prepared after the first values
// are set, as a program does.
struct FoundParameterFault {
  const char* name;
  const char* text;
  const char* lite;  // SQLite's text; nullptr: the same
  bool write;
  struct Execution {
    std::optional<int> a, b;
    const char* s;  // nullptr: null
    std::optional<int> d;  // the day of isoDay
  };
  std::vector<Execution> executions;
};
const FoundParameterFault kFoundParameterFaults[] = {
    // A parameter assigned to a column takes the column's type at the preparation; the value
    // set before was dropped with the old type, and the first execution failed with error 161.
    {"DateParameterSetBeforePreparationAssigned", "UPDATE Rend SET D = :d WHERE Rend.E = :a", nullptr, true, {{3, {}, nullptr, 5}, {4, {}, nullptr, 40}}},
    {"TextParameterSetBeforePreparationInserted", "INSERT INTO Rend (K, E, S) VALUES (500, :a, :s)", nullptr, true, {{2, {}, "kecske", {}}}},
    // Compared with COUNT, a parameter took COUNT's type, which is never null: a null set to
    // it read as 0, and every group with a row passed.
    {"NullParameterComparedWithCount", "SELECT e.I, COUNT(*) FROM Ember e GROUP BY e.I HAVING COUNT(*) > :b", nullptr, false,
     {{{}, {}, nullptr, {}}, {{}, 1, nullptr, {}}, {{}, {}, nullptr, {}}}},
    // Whether the result of NOT IN's sub-query holds a null was asked once for as many rows as
    // the result had: an execution whose sub-query gave as many rows again kept the last
    // execution's answer.
    {"NotInSubQueryNullsAskedAgainAtEachExecution", "SELECT e.K FROM Ember e WHERE e.K NOT IN (SELECT r.E FROM Rend r WHERE r.S = :s)",
     "SELECT e.K FROM Ember e WHERE e.K NOT IN (SELECT r.E FROM Rend r WHERE hu_upper(r.S) = hu_upper(:s))", false,
     {{{}, {}, "alma", {}}, {{}, {}, "Győr", {}}, {{}, {}, "alma", {}}}},
};

TEST_F(SqlCorpus, ParameterFaultsFoundStayMended) {
  Corpus c(20261216);
  build(c, 20, 40, false);
  ASSERT_FALSE(HasFatalFailure());
  for (const FoundParameterFault& f : kFoundParameterFaults) {
    TVuvStatement prepared(catalog());
    for (const auto& [name, type, size] : {std::tuple{u"a", ctInteger, 0}, std::tuple{u"b", ctInteger, 0},
                                           std::tuple{u"s", ctString, 30}, std::tuple{u"d", ctDate, 0}})
      ASSERT_EQ(prepared.AddParameter(name, static_cast<std::int8_t>(type), size), 0);
    Statement s;
    s.text = {f.text, f.lite != nullptr ? f.lite : f.text};
    s.write = f.write;
    for (std::size_t n = 0; n < f.executions.size(); ++n) {
      const FoundParameterFault::Execution& e = f.executions[n];
      auto number = [](const std::optional<int>& N) { return N ? std::optional<std::string>(std::to_string(*N)) : std::nullopt; };
      setParam(prepared, u"a", number(e.a));
      setParam(prepared, u"b", number(e.b));
      setParam(prepared, u"s", e.s ? std::optional<std::string>(e.s) : std::nullopt);
      setParam(prepared, u"d", e.d ? std::optional<std::string>(dottedDay(*e.d)) : std::nullopt);
      std::vector<Bound> values = {{":a", e.a, {}}, {":b", e.b, {}}, {":s", {}, {}}, {":d", {}, {}}};
      if (e.s) values[2].text = e.s;
      if (e.d) values[3].text = isoDay(*e.d);
      if (n == 0) {
        ASSERT_EQ(prepared.SetText(rtl::fromUtf8(f.text)), 0) << f.name << lastError();
        ASSERT_EQ(prepared.Prepare(), 0) << f.name << lastError();
      }
      compare(s, prepared, prepared.Execute(), values, std::string(f.name) + " execution " + std::to_string(n) + "\n  " + f.text + "\n");
      if (HasFatalFailure()) return;
    }
  }
}
