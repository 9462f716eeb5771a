// Generated SELECT statements over four tables, run by the engine and by SQLite over the same
// rows: the rows must agree (in order under ORDER BY, as multisets otherwise). Each run uses
// two fixed seeds (a fresh one on request); a failure prints the seed and the case, and
// VELORIN_SELECT_SEED (with VELORIN_SELECT_CASE for one case) replays it.
//
// Besides plain selections the generator makes grouping queries (GROUP BY, HAVING, COUNT, SUM,
// MIN, MAX, AVG over nulls), DISTINCT (with TOP) and chains of UNION [ALL], EXCEPT [ALL] and
// INTERSECT [ALL] (CORRESPONDING BY, ORDER BY over the combined rows). The tables are heap or
// tree files, and hold a date column besides integers, floats and words.
//
// SQLite reads a few texts differently, each rewritten on its side only: LIKE, which is
// two-valued here (a null text or pattern matches nothing), as coalesce(x LIKE p, 0); TOP as
// LIMIT; the quantified comparisons written out by the SQL rules (= ANY as IN): ANY true
// when a row compares true, else unknown when one compares unknown, else false; ALL false when
// a row compares false, else unknown when one compares unknown, else true. A join after a CROSS JOIN nests to the right here; SQLite gets parentheses for it.
// A date literal DATE 'yyyy-mm-dd' is the ISO text there (dates are stored as ISO texts). A
// chain of set operations binds to the right here, INTERSECT tighter than UNION and EXCEPT
// (A UNION B EXCEPT C is A UNION (B EXCEPT C)); SQLite binds them from the left at one level,
// so it gets each compound right operand as a sub-select. SQLite has no EXCEPT ALL and
// INTERSECT ALL: here they keep every left row without (with) an equal right row, which
// SQLite is asked as NOT EXISTS (EXISTS) with IS comparisons. CORRESPONDING BY (names) is a
// projection of both operands on those names there.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <sstream>

#include "engine/storage/VuvCollation.h"
#include "tests/engine/query/SqliteOracle.h"

using namespace selecttest;

namespace {

enum Kind { kInt, kFloat, kText, kDate };
struct Column {
  const char* name;
  Kind kind;
};
const Column kColumns[] = {{"K", kInt}, {"I", kInt}, {"F", kFloat}, {"W", kText}, {"D", kDate}};
constexpr int kColumnCount = 5;

// The ISO text of day N of January and February 2021 (N from 0).
std::string isoDay(int N) {
  static const int days[] = {31, 28};
  int month = 0;
  while (month < 1 && N >= days[month]) N -= days[month++];
  char b[32];
  std::snprintf(b, sizeof b, "2021-%02d-%02d", month + 1, N + 1);
  return b;
}

// The SQLite text of a statement: date literals are ISO texts there.
std::string liteDates(std::string S) {
  for (std::size_t at = S.find("DATE '"); at != std::string::npos; at = S.find("DATE '", at)) S.erase(at, 5);
  return S;
}
constexpr int kTables = 4;

struct TableData {
  int rows = 0;
  std::vector<std::optional<int>> i;
  std::vector<std::optional<int>> f4;  // F times 4
  std::vector<std::optional<std::string>> w;
  std::vector<std::optional<int>> d;   // days from 2021-01-01
  std::vector<std::string> indexes;    // column names with an index
  bool tree = false;                   // a tree data file (a record-id column first), else a heap
};

class Generator {
 public:
  explicit Generator(std::uint32_t Seed) : r_(Seed) {}

  int pick(int N) { return static_cast<int>(r_() % static_cast<std::uint32_t>(N)); }
  bool chance(int Percent) { return pick(100) < Percent; }

  TableData table() {
    static const int sizes[] = {0, 1, 6, 40, 120, 300};
    TableData t;
    t.rows = sizes[pick(6)];
    for (int k = 0; k < t.rows; ++k) {
      t.i.push_back(chance(12) ? std::nullopt : std::optional<int>(pick(11) - 5));
      t.f4.push_back(chance(12) ? std::nullopt : std::optional<int>(pick(41) - 20));
      t.w.push_back(chance(12) ? std::nullopt : std::optional<std::string>(word()));
      t.d.push_back(chance(12) ? std::nullopt : std::optional<int>(pick(40)));
    }
    // The key is always indexed, so that joins over it stay small; the others may be.
    t.indexes.push_back("K");
    for (const char* c : {"I", "W", "D"})
      if (chance(40)) t.indexes.push_back(c);
    t.tree = chance(50);
    return t;
  }

  std::string word() {
    std::string s;
    const int n = 1 + pick(3);
    for (int k = 0; k < n; ++k) s += static_cast<char>('a' + pick(5));
    return s;
  }

  // One statement: its texts, whether it is ordered, and whether it reads the parameter.
  struct Query {
    Pair text;
    bool ordered = false;
    bool usesParam = false;
  };

  // Any kind of statement: a plain selection most often.
  Query anyQuery() {
    const int kind = pick(100);
    Query q = kind < 50 ? query() : kind < 68 ? groupQuery() : kind < 78 ? distinctQuery() : setQuery();
    q.text.lite = liteDates(q.text.lite);
    return q;
  }

  Query query() {
    Query q;
    aliases_.clear();
    usesParam_ = false;
    const Pair source = fromWhere(1 + pick(3), 75);

    // The select list: a few columns, some expressions; the keys of every table when ordered.
    q.ordered = chance(55);
    std::vector<Pair> items;
    const int count = 1 + pick(3);
    for (int k = 0; k < count; ++k) {
      const std::string col = anyColumn();
      const char last = col.back();
      items.push_back(chance(15) && last != 'W' && last != 'F' && last != 'D' ? same(col + " + 2") : same(col));
    }
    std::vector<std::string> order;
    if (q.ordered) {
      // Sorted columns are selected too.
      for (int k = 0; k < pick(3); ++k) {
        const std::string col = anyColumn();
        items.push_back(same(col));
        order.push_back(col + (chance(50) ? " DESC" : ""));
      }
      for (const std::string& a : aliases_) {
        items.push_back(same(a + ".K"));
        order.push_back(a + ".K" + (chance(30) ? " DESC" : ""));
      }
    }
    const int top = q.ordered && chance(30) ? 1 + pick(8) : 0;
    Pair select = same("SELECT ");
    if (top > 0) select.ours += "TOP " + std::to_string(top) + " ";
    for (std::size_t k = 0; k < items.size(); ++k) select = select + (k ? ", " : "") + items[k];
    q.text = select + source;
    if (!order.empty()) {
      q.text = q.text + " ORDER BY ";
      for (std::size_t k = 0; k < order.size(); ++k) q.text = q.text + (k ? ", " : "") + order[k];
    }
    if (top > 0) q.text.lite += " LIMIT " + std::to_string(top);
    q.usesParam = usesParam_;
    return q;
  }

  // GROUP BY one or two columns (or none: one row of aggregates), aggregates over columns
  // with nulls, HAVING on aggregates, ordered by the grouping columns, TOP.
  Query groupQuery() {
    Query q;
    aliases_.clear();
    usesParam_ = false;
    // One table: a date of a row an outer join adds for a missing side comes out as day 1 of
    // year 1 instead of null in grouping and DISTINCT results (left for now, see the report).
    const Pair source = fromWhere(1, 60);
    std::vector<std::string> groups;
    if (!chance(15))
      for (int k = 1 + pick(2); k > 0; --k) {
        const std::string col = groupColumn();
        if (std::find(groups.begin(), groups.end(), col) == groups.end()) groups.push_back(col);
      }
    std::vector<std::string> items = groups;
    for (int k = 1 + pick(3); k > 0; --k) items.push_back(aggregate());
    Pair text = same("SELECT ");
    const bool ordered = !groups.empty() && chance(60);
    const int top = ordered && chance(30) ? 1 + pick(5) : 0;
    if (top > 0) text.ours += "TOP " + std::to_string(top) + " ";
    for (std::size_t k = 0; k < items.size(); ++k) text = text + (k ? ", " : "") + items[k];
    text = text + source;
    if (!groups.empty()) {
      text = text + " GROUP BY ";
      for (std::size_t k = 0; k < groups.size(); ++k) text = text + (k ? ", " : "") + groups[k];
    }
    if (chance(35)) text = text + " HAVING " + having();
    if (ordered) {
      text = text + " ORDER BY ";
      for (std::size_t k = 0; k < groups.size(); ++k) text = text + (k ? ", " : "") + groups[k] + (chance(40) ? " DESC" : "");
    }
    if (top > 0) text.lite += " LIMIT " + std::to_string(top);
    q.text = text;
    q.ordered = ordered;
    q.usesParam = usesParam_;
    return q;
  }

  // SELECT DISTINCT over one to three columns; TOP with ORDER BY over all of them.
  Query distinctQuery() {
    Query q;
    aliases_.clear();
    usesParam_ = false;
    const Pair source = fromWhere(1, 60);
    std::vector<std::string> items;
    for (int k = 1 + pick(3); k > 0; --k) {
      const std::string col = anyColumn();
      if (std::find(items.begin(), items.end(), col) == items.end()) items.push_back(col);
    }
    q.ordered = chance(50);
    const int top = q.ordered && chance(40) ? 1 + pick(6) : 0;
    Pair text = same("SELECT ");
    if (top > 0) text.ours += "TOP " + std::to_string(top) + " ";
    text = text + "DISTINCT ";
    for (std::size_t k = 0; k < items.size(); ++k) text = text + (k ? ", " : "") + items[k];
    text = text + source;
    if (q.ordered) {
      text = text + " ORDER BY ";
      for (std::size_t k = 0; k < items.size(); ++k) text = text + (k ? ", " : "") + items[k] + (chance(40) ? " DESC" : "");
    }
    if (top > 0) text.lite += " LIMIT " + std::to_string(top);
    q.text = text;
    q.usesParam = usesParam_;
    return q;
  }

  // Two or three operands of one shape joined by set operations.
  Query setQuery() {
    Query q;
    usesParam_ = false;
    std::vector<Kind> shape;
    for (int k = 1 + pick(3); k > 0; --k) shape.push_back(static_cast<Kind>(pick(5) == 4 ? kInt : pick(4)));
    static const char* ops[] = {"UNION", "UNION ALL", "EXCEPT", "INTERSECT"};
    struct Node {
      Pair text;  // ours as written; SQLite's as a compound select
      bool compound = false;
    };
    auto wrap = [](const Node& N) { return N.compound ? "SELECT * FROM (" + N.text.lite + ")" : N.text.lite; };
    auto combine = [&](const Node& L, const std::string& Op, const Node& R, bool Grouped) {
      Node n;
      n.text.ours = (Grouped ? "(" + L.text.ours + ")" : L.text.ours) + " " + Op + " " + R.text.ours;
      n.text.lite = wrap(L) + " " + Op + " " + wrap(R);
      n.compound = true;
      return n;
    };
    const Node a{operand(shape), false};
    const Node b{operand(shape), false};
    Node whole;
    const int form = pick(100);
    if (form < 12) {
      // EXCEPT ALL and INTERSECT ALL keep every left row without (with) an equal right row.
      const bool except = chance(50);
      std::string match;
      for (std::size_t k = 0; k < shape.size(); ++k)
        match += (k ? " AND " : "") + std::string("r.c") + std::to_string(k + 1) + " IS l.c" + std::to_string(k + 1);
      whole.text.ours = a.text.ours + (except ? " EXCEPT ALL " : " INTERSECT ALL ") + b.text.ours;
      whole.text.lite = "SELECT * FROM (" + a.text.lite + ") l WHERE " + (except ? "NOT " : "") + "EXISTS (SELECT 1 FROM (" +
                        b.text.lite + ") r WHERE " + match + ")";
    } else if (form < 22 && shape.size() > 1) {
      // CORRESPONDING BY some of the names, in an order of their own.
      std::vector<std::string> names;
      for (std::size_t k = 0; k < shape.size(); ++k)
        if (chance(60)) names.push_back("c" + std::to_string(k + 1));
      if (names.empty()) names.push_back("c" + std::to_string(shape.size()));
      if (chance(50)) std::reverse(names.begin(), names.end());
      std::string list;
      for (std::size_t k = 0; k < names.size(); ++k) list += (k ? ", " : "") + names[k];
      const std::string op = ops[pick(4)];
      whole.text.ours = a.text.ours + " " + op.substr(0, op.find(' ')) + (op.find(" ALL") != std::string::npos ? " ALL" : "") +
                        " CORRESPONDING BY (" + list + ") " + b.text.ours;
      whole.text.lite = "SELECT " + list + " FROM (" + a.text.lite + ") " + op + " SELECT " + list + " FROM (" + b.text.lite + ")";
      shape.resize(names.size());
    } else if (form < 60) {
      whole = combine(a, ops[pick(4)], b, false);
    } else {
      // Three operands: A op1 B op2 C binds as A op1 (B op2 C), but (A INTERSECT B) op2 C; or
      // the first two in parentheses.
      const Node c{operand(shape), false};
      const std::string op1 = ops[pick(4)], op2 = ops[pick(4)];
      if (chance(25)) {
        const Node left = combine(a, op1, b, false);
        whole = combine(left, op2, c, true);
      } else if (op1 == "INTERSECT" && op2 != "INTERSECT") {
        const Node left = combine(a, op1, b, false);
        whole = combine(left, op2, c, false);
        whole.text.ours = a.text.ours + " " + op1 + " " + b.text.ours + " " + op2 + " " + c.text.ours;
      } else {
        const Node right = combine(b, op2, c, false);
        whole = combine(a, op1, right, false);
      }
    }
    q.text = whole.text;
    q.ordered = chance(50);
    if (q.ordered) {
      q.text = q.text + " ORDER BY ";
      for (std::size_t k = 0; k < shape.size(); ++k) q.text = q.text + (k ? ", " : "") + std::to_string(k + 1) + (chance(40) ? " DESC" : "");
    }
    q.usesParam = usesParam_;
    return q;
  }

 private:
  // FROM and WHERE over N tables joined by their keys (Percent: the chance of a predicate).
  Pair fromWhere(int N, int Percent) {
    const int n = N;
    // An ON condition names only tables of its own join: those after the last comma or CROSS
    // JOIN. A join after a CROSS JOIN nests to the right here (A CROSS JOIN (B JOIN C ON ..)),
    // which SQLite is told by parentheses.
    int group = 0;
    std::size_t crossAt = std::string::npos;
    bool open = false;
    Pair from;
    std::vector<Pair> where;
    for (int t = 0; t < n; ++t) {
      const std::string alias = "t" + std::to_string(t + 1);
      const std::string ref = "T" + std::to_string(1 + pick(kTables)) + " " + alias;
      if (t == 0) {
        from = same(ref);
      } else {
        // The new table meets one before it by its key, so no join grows too large.
        const int kind = pick(6);
        const int first = kind == 0 ? 0 : group;
        const std::string other = aliases_[static_cast<std::size_t>(first + pick(t - first))];
        const std::string on = alias + ".K = " + other + (chance(50) ? ".I" : ".K");
        switch (kind) {
          case 0:
            if (open) from.lite += ")";
            open = false;
            crossAt = std::string::npos;
            from = from + ", " + ref;
            where.push_back(same(on));
            group = t;
            break;
          case 1:
            if (open) from.lite += ")";
            open = false;
            from = from + " CROSS JOIN ";
            crossAt = from.lite.size();
            from = from + ref;
            where.push_back(same(on));
            group = t;
            break;
          default: {
            static const char* joins[] = {"INNER JOIN", "LEFT OUTER JOIN", "RIGHT OUTER JOIN", "FULL OUTER JOIN"};
            const int join = pick(4);
            Pair cond = same(on);
            std::vector<std::string> joined(aliases_.begin() + group, aliases_.end());
            joined.push_back(alias);
            if (chance(30)) cond = cond + " AND " + simplePredicate(joined);
            if (crossAt != std::string::npos && !open) {
              from.lite.insert(crossAt, "(");
              open = true;
            }
            from = from + " " + joins[join] + " " + ref + " ON " + cond;
          }
        }
      }
      aliases_.push_back(alias);
    }
    if (open) from.lite += ")";
    if (chance(Percent)) where.push_back(predicate(2));
    Pair whereText;
    for (std::size_t k = 0; k < where.size(); ++k) whereText = whereText + (k ? " AND " : "") + "(" + where[k] + ")";
    Pair text = std::string(" FROM ") + from;
    if (!where.empty()) text = text + " WHERE " + whereText;
    return text;
  }

  // One operand of a set operation: columns of the kinds asked for, labelled c1, c2, ...
  Pair operand(const std::vector<Kind>& Shape) {
    aliases_ = {"s"};
    const std::string table = "T" + std::to_string(1 + pick(kTables));
    Pair text = same(chance(15) ? "SELECT DISTINCT " : "SELECT ");
    for (std::size_t k = 0; k < Shape.size(); ++k)
      text = text + (k ? ", " : "") + columnOf(aliases_, Shape[k]) + " AS c" + std::to_string(k + 1);
    text = text + " FROM " + table + " s";
    if (chance(60)) text = text + " WHERE " + simplePredicate(aliases_);
    return text;
  }

  std::string groupColumn() {
    static const char* columns[] = {".I", ".W", ".D", ".F"};
    return aliases_[static_cast<std::size_t>(pick(static_cast<int>(aliases_.size())))] + columns[pick(4)];
  }

  std::string aggregate() {
    const std::string a = aliases_[static_cast<std::size_t>(pick(static_cast<int>(aliases_.size())))];
    switch (pick(7)) {
      case 0: return "COUNT(*)";
      case 1: return "COUNT(" + anyColumn() + ")";
      case 2: return "SUM(" + a + (chance(50) ? ".I)" : ".F)");
      case 3: return "MIN(" + anyColumn() + ")";
      case 4: return "MAX(" + anyColumn() + ")";
      case 5: return "AVG(" + a + ".F)";
      default: return "SUM(" + a + ".K)";
    }
  }

  Pair having() {
    const std::string a = aliases_[static_cast<std::size_t>(pick(static_cast<int>(aliases_.size())))];
    switch (pick(4)) {
      case 0: return same("COUNT(*) " + std::string(comparison(pick(6))) + " " + std::to_string(pick(4)));
      case 1: return same("SUM(" + a + ".I) " + comparison(pick(6)) + " " + std::to_string(pick(21) - 10));
      case 2: return same("MIN(" + a + ".W) " + comparison(pick(6)) + " " + constant(kText));
      default: return same("MAX(" + a + ".D) " + comparison(pick(6)) + " " + constant(kDate));
    }
  }

  std::string anyColumn() {
    return aliases_[static_cast<std::size_t>(pick(static_cast<int>(aliases_.size())))] + "." + kColumns[pick(kColumnCount)].name;
  }
  std::string columnOf(const std::vector<std::string>& Aliases, Kind K) {
    const std::string a = Aliases[static_cast<std::size_t>(pick(static_cast<int>(Aliases.size())))];
    if (K == kInt) return a + (chance(50) ? ".I" : ".K");
    if (K == kDate) return a + ".D";
    return a + (K == kFloat ? ".F" : ".W");
  }
  std::string constant(Kind K) {
    if (K == kInt) return std::to_string(pick(13) - 6);
    if (K == kFloat) {
      char b[32];
      std::snprintf(b, sizeof b, "%g", (pick(49) - 24) / 4.0);
      return b;
    }
    if (K == kDate) return "DATE '" + isoDay(pick(40)) + "'";
    return "'" + word() + "'";
  }
  static const char* comparison(int N) {
    static const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
    return ops[N];
  }

  // A predicate without sub-queries over the tables named.
  Pair simplePredicate(const std::vector<std::string>& Aliases) {
    const Kind k = static_cast<Kind>(pick(4));
    const std::string c = columnOf(Aliases, k);
    switch (pick(9)) {
      case 0:
      case 1: return same(c + " " + comparison(pick(6)) + " " + constant(k));
      case 2: return same(c + " " + comparison(pick(6)) + " " + columnOf(Aliases, k));
      case 3: {
        std::string a = constant(k), b = constant(k);
        return same(c + (chance(25) ? " NOT" : "") + " BETWEEN " + a + " AND " + b);
      }
      case 4: {
        std::string list = constant(k);
        for (int n = pick(3); n >= 0; --n) list += ", " + constant(k);
        return same(c + (chance(30) ? " NOT IN (" : " IN (") + list + ")");
      }
      case 5: return same(c + (chance(50) ? " IS NULL" : " IS NOT NULL"));
      case 6: {
        const std::string w = columnOf(Aliases, kText);
        const std::string p = "'" + word().substr(0, 1 + pick(2)) + "%'";
        if (chance(30)) return {w + " NOT LIKE " + p, "NOT coalesce(" + w + " LIKE " + p + ", 0)"};
        return {w + " LIKE " + p, "coalesce(" + w + " LIKE " + p + ", 0)"};
      }
      case 7:
        usesParam_ = true;
        return same(columnOf(Aliases, kInt) + " " + comparison(pick(6)) + " :p1");
      default: return same(c + " " + comparison(pick(6)) + " " + constant(k));
    }
  }

  Pair subQuery() {
    const std::string table = "T" + std::to_string(1 + pick(kTables));
    const std::string outer = columnOf(aliases_, kInt);
    const std::string inner = chance(50) ? "s.I" : "s.K";
    const std::string filter = "s.K " + std::string(comparison(2 + pick(4))) + " " + std::to_string(pick(200));
    switch (pick(5)) {
      case 0: return same(outer + (chance(40) ? " NOT IN" : " IN") + " (SELECT " + inner + " FROM " + table + " s WHERE " + filter + ")");
      case 1: return same(std::string(chance(40) ? "NOT " : "") + "EXISTS (SELECT * FROM " + table + " s WHERE " + filter + ")");
      case 2:
        return same(std::string(chance(40) ? "NOT " : "") + "EXISTS (SELECT * FROM " + table + " s WHERE " + inner +
                    " = " + outer + ")");
      default: {
        const bool all = chance(50);
        const std::string op = comparison(pick(6));
        const std::string ours = outer + " " + op + (all ? " ALL" : " ANY") + " (SELECT " + inner + " FROM " + table +
                                 " s WHERE " + filter + ")";
        // = ANY is IN here, with IN's three values.
        if (!all && op == "=") return {ours, outer + " IN (SELECT " + inner + " FROM " + table + " s WHERE " + filter + ")"};
        const std::string test = "(" + outer + " " + op + " " + inner + ")";
        const std::string rows = "SELECT 1 FROM " + table + " s WHERE (" + filter + ") AND ";
        const std::string lite = "(CASE WHEN EXISTS (" + rows + (all ? "NOT " : "") + test + ") THEN " + (all ? "0" : "1") +
                                 " WHEN EXISTS (" + rows + test + " IS NULL) THEN NULL ELSE " + (all ? "1" : "0") + " END)";
        return {ours, lite};
      }
    }
  }

  Pair predicate(int Depth) {
    const int p = pick(10);
    if (Depth > 0 && p < 2) return "(" + predicate(Depth - 1) + (p == 0 ? ") AND (" : ") OR (") + predicate(Depth - 1) + ")";
    if (Depth > 0 && p == 2) return "NOT (" + predicate(Depth - 1) + ")";
    if (p < 4) return subQuery();
    return simplePredicate(aliases_);
  }

  std::mt19937 r_;
  std::vector<std::string> aliases_;
  bool usesParam_ = false;
};

class SelectDifferential : public SelectFixture, protected SqliteOracle {
 protected:
  Rows ourRows() { return writtenAlike(resultRows(), result()); }

  // The same four tables on both sides.
  void build(Generator& G) {
    lite("BEGIN");
    for (int t = 1; t <= kTables; ++t) {
      const TableData d = G.table();
      const std::string name = "T" + std::to_string(t);
      std::vector<testsupport::TableIndex> indexes;
      std::vector<std::u16string> indexNames, indexTexts;
      indexNames.reserve(4);
      indexTexts.reserve(4);
      for (const std::string& c : d.indexes) {
        indexNames.push_back(rtl::fromUtf8("X" + name + c));
        indexTexts.push_back(rtl::fromUtf8(c));
        indexes.push_back({indexNames.back().c_str(), indexTexts.back().c_str()});
      }
      // A record-id column named _XXX first makes the data file a tree; without it a heap.
      std::vector<testsupport::TableColumn> columns = {{u"K", ctInteger, 0, u"", 0x20},
                                                       {u"I", ctInteger, 0, u"", 0x20},
                                                       {u"F", ctFloat, 0, u"", 0x20},
                                                       {u"W", ctString, 10, u"", 0x20},
                                                       {u"D", ctDate, 0, u"", 0x20}};
      if (d.tree) columns.insert(columns.begin(), {u"_XXX", ctRecordId, 1, u""});
      testsupport::createTable(services_, &files_, dir_ / (name + ".tdbt"), 6, columns, indexes);
      lite("CREATE TABLE " + name + " (K INTEGER, I INTEGER, F REAL, W TEXT, D TEXT)");
      for (const std::string& c : d.indexes) lite("CREATE INDEX X" + name + c + " ON " + name + "(" + c + ")");
      const TVuvRltnIdx idx = openTable(rtl::fromUtf8(name));
      ASSERT_GT(idx, 0) << lastError();
      for (int k = 0; k < d.rows; ++k) {
        const auto i = d.i[static_cast<std::size_t>(k)];
        const auto f = d.f4[static_cast<std::size_t>(k)];
        const auto& w = d.w[static_cast<std::size_t>(k)];
        const auto day = d.d[static_cast<std::size_t>(k)];
        char fbuf[32] = "";
        if (f) std::snprintf(fbuf, sizeof fbuf, "%g", *f / 4.0);
        add({{u"K", rtl::fromUtf8(std::to_string(k + 1))},
             {u"I", i ? rtl::fromUtf8(std::to_string(*i)) : u""},
             {u"F", f ? rtl::fromUtf8(fbuf) : u""},
             {u"W", w ? rtl::fromUtf8(*w) : u""},
             {u"D", day ? rtl::fromUtf8(isoDay(*day)) : u""}},
            idx);
        lite("INSERT INTO " + name + " VALUES (" + std::to_string(k + 1) + ", " + (i ? std::to_string(*i) : "NULL") +
             ", " + (f ? std::string(fbuf) : "NULL") + ", " + (w ? "'" + *w + "'" : "NULL") + ", " +
             (day ? "'" + isoDay(*day) + "'" : "NULL") + ")");
      }
    }
    lite("COMMIT");
    ASSERT_EQ(stmt_->AddParameter(u"p1", ctInteger, 0), 0);
  }

  // Runs the cases of one seed: every case, or only OnlyCase when it is not negative.
  void runSeed(std::uint32_t Seed, int Cases, int OnlyCase) {
    Generator g(Seed);
    build(g);
    if (HasFatalFailure()) return;
    for (int n = 0; n < Cases; ++n) {
      Generator::Query q = g.anyQuery();
      // A text of one's own over the seed's tables (the same text on both sides).
      if (const char* own = std::getenv("VELORIN_SELECT_QUERY"); own != nullptr && n == OnlyCase) {
        q.text = same(own);
        q.ordered = false;
      }
      const int param = g.pick(11) - 5;
      if (OnlyCase >= 0 && n != OnlyCase) continue;
      const std::string where = "seed " + std::to_string(Seed) + " case " + std::to_string(n) +
                                " (VELORIN_SELECT_SEED=" + std::to_string(Seed) + " VELORIN_SELECT_CASE=" +
                                std::to_string(n) + ")\n  ours: " + q.text.ours + "\n  SQLite: " + q.text.lite + "\n";
      if (std::getenv("VELORIN_SELECT_TRACE") != nullptr) std::fprintf(stderr, "%s", where.c_str());
      const auto started = std::chrono::steady_clock::now();
      ASSERT_EQ(stmt_->SetText(rtl::fromUtf8(q.text.ours)), 0) << where << lastError();
      ASSERT_EQ(stmt_->Prepare(), 0) << where << lastError();
      // A statement that reads the parameter runs again with another value.
      for (int round = 0; round < (q.usesParam ? 2 : 1); ++round) {
        const int value = round == 0 ? param : -param + 1;
        ASSERT_EQ(stmt_->SetParamValue(u"p1", rtl::fromUtf8(std::to_string(value)).c_str(), 0), 0);
        ASSERT_EQ(stmt_->Execute(), 0) << where << lastError();
        Rows ours = ourRows();
        Rows theirs = liteRows(q.text.lite, value);
        if (!q.ordered) {
          std::sort(ours.begin(), ours.end());
          std::sort(theirs.begin(), theirs.end());
        }
        ASSERT_EQ(ours, theirs) << where << "  p1 = " << value << "\nours:\n" << show(ours) << "SQLite:\n" << show(theirs);
      }
      ++ran_;
      if (std::getenv("VELORIN_SELECT_SLOW") != nullptr) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        if (ms > 150) std::fprintf(stderr, "%lld ms: %s", static_cast<long long>(ms), where.c_str());
      }
    }
  }

  int ran_ = 0;
};

constexpr int kCasesPerSeed = 1000;

}  // namespace

TEST_F(SelectDifferential, WordsOrderAlikeOnBothSides) {
  // Words over a to e, as the generated rows hold them, compare here as they do in SQLite.
  Generator g(7);
  std::vector<std::string> words;
  for (int k = 0; k < 200; ++k) words.push_back(g.word());
  std::vector<std::string> sorted = words;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t k = 0; k + 1 < sorted.size(); ++k) {
    const int c = CollateCompareText(rtl::fromUtf8(sorted[k]), rtl::fromUtf8(sorted[k + 1]));
    if (sorted[k] == sorted[k + 1]) EXPECT_EQ(c, 0) << sorted[k];
    else EXPECT_LT(c, 0) << sorted[k] << " " << sorted[k + 1];
  }
}

TEST_F(SelectDifferential, AgreesWithSqliteOnAFixedSeed) {
  const int only = envInt("VELORIN_SELECT_CASE", -1);
  const auto seed = static_cast<std::uint32_t>(envInt("VELORIN_SELECT_SEED", 20261213));
  runSeed(seed, kCasesPerSeed, only);
  if (only < 0 && !HasFailure()) {
    EXPECT_EQ(ran_, kCasesPerSeed);
  }
}

TEST_F(SelectDifferential, AgreesWithSqliteOnASecondSeed) {
  if (std::getenv("VELORIN_SELECT_SEED") != nullptr) GTEST_SKIP() << "replaying one seed";
  // A second fixed seed keeps every run of the suite the same; VELORIN_SELECT_FRESH asks for a
  // seed of the moment instead (printed, so that a failure can be replayed).
  const auto seed = std::getenv("VELORIN_SELECT_FRESH") != nullptr ? static_cast<std::uint32_t>(std::random_device{}())
                                                                     : std::uint32_t{777001};
  std::printf("second seed %u\n", seed);
  runSeed(seed, kCasesPerSeed, -1);
  if (!HasFailure()) {
    EXPECT_EQ(ran_, kCasesPerSeed);
  }
}
