// Random execution plans over real tables give exactly the rows of a nested loop that follows
// the standard meaning of joins and conditions (three-valued logic, outer joins padding with
// nulls, a null never equal to anything).

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>

#include "tests/engine/query/PlanFixture.h"

using namespace plantest;

namespace {

// The outcomes of SQL logic. Comparing with a null gives kUnknown, and join and WHERE conditions
// keep a row only on kTrue.
enum Truth { kTrue, kFalse, kUnknown };

// Swaps true and false but leaves unknown alone, so a row with a null in a comparison passes
// neither the comparison nor its negation.
Truth notOf(Truth T) { return T == kTrue ? kFalse : T == kFalse ? kTrue : kUnknown; }
// One false side settles the result even if the other is unknown; otherwise an unknown side makes
// the whole unknown.
Truth andOf(Truth A, Truth B) {
  if (A == kFalse || B == kFalse) return kFalse;
  return A == kTrue && B == kTrue ? kTrue : kUnknown;
}
// The mirror of andOf: one true side is enough, and unknown OR false stays unknown.
Truth orOf(Truth A, Truth B) {
  if (A == kTrue || B == kTrue) return kTrue;
  return A == kFalse && B == kFalse ? kFalse : kUnknown;
}

// The values of one combination: per table of the pool, its row (none on the null side).
using Combination = std::map<int, const StoredRow*>;

// A condition as SQL text and as a three-valued evaluation over a combination.
struct Cond {
  // The plan is built from this text and the expected rows from eval, so both must always state
  // the same condition.
  String sql;
  std::function<Truth(const Combination&)> eval;
};

// One table of the pool, with the rows it holds after the deletions.
struct Table {
  String name;
  TVuvRltnIdx idx;
  bool indexed;
  // Tuples and combinations point into this vector, so it must not change while they are in use.
  std::vector<StoredRow> rows;
};

// A table that is absent and one padded with nulls by an outer join both read as null. Column 1 is
// K, any other number V.
Value columnOf(const Combination& C, int Table, int Column) {
  const auto it = C.find(Table);
  if (it == C.end() || it->second == nullptr) return std::nullopt;
  return Column == 1 ? it->second->K : it->second->V;
}

Truth compare(Value A, const char* Op, Value B) {
  if (!A || !B) return kUnknown;
  // As a std::string the operator is compared by its characters; comparing the char pointers would
  // compare addresses.
  const std::string op = Op;
  bool r = false;
  if (op == "=") r = *A == *B;
  else if (op == "<>") r = *A != *B;
  else if (op == "<") r = *A < *B;
  else if (op == ">") r = *A > *B;
  else if (op == "<=") r = *A <= *B;
  else r = *A >= *B;
  return r ? kTrue : kFalse;
}

// Draws random conditions, each as SQL and as a matching function. It shares the random engine
// with its creator, so an added or removed draw changes all later rounds. The engine and the pool
// must outlive it.
class Generator {
 public:
  Generator(std::mt19937& Random, const std::vector<Table>& Pool) : rnd_(Random), pool_(Pool) {}

  // Gives 0 to N - 1; N must be at least 1, or the range would be empty.
  int pick(int N) { return std::uniform_int_distribution<int>(0, N - 1)(rnd_); }
  bool chance(int Percent) { return pick(100) < Percent; }

  String column(int T, int C) { return pool_[static_cast<std::size_t>(T)].name + (C == 1 ? u".K" : u".V"); }

  // Draws a single predicate: a null test and a comparison of two columns one time in four each, a
  // comparison with a constant otherwise.
  Cond atom(const std::vector<int>& Tables) {
    // The functions returned below keep only a pointer to the operator; the literals live for the
    // whole run, so it stays valid.
    static const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
    const int t = Tables[static_cast<std::size_t>(pick(static_cast<int>(Tables.size())))];
    const int c = 1 + pick(2);
    const String col = column(t, c);
    switch (pick(4)) {
      case 0: {
        const bool notNull = chance(50);
        return {col + (notNull ? u" IS NOT NULL" : u" IS NULL"), [=](const Combination& X) {
                  const bool isNull = !columnOf(X, t, c);
                  // True where the state found is the one asked for: a present value gives isNull
                  // false, which differs from notNull true, so IS NOT NULL holds. A null test is
                  // never unknown.
                  return (isNull != notNull) ? kTrue : kFalse;
                }};
      }
      case 1: {
        // May draw the same table, even the same column, again. K = K is then unknown, not true,
        // on a null.
        const int t2 = Tables[static_cast<std::size_t>(pick(static_cast<int>(Tables.size())))];
        const int c2 = 1 + pick(2);
        // Favours equality: half the time it is taken outright, and otherwise one time in six, so
        // 7 in 12 overall.
        const char* op = ops[pick(2) == 0 ? 0 : pick(6)];
        return {col + u" " + rtl::fromUtf8(op) + u" " + column(t2, c2),
                [=](const Combination& X) { return compare(columnOf(X, t, c), op, columnOf(X, t2, c2)); }};
      }
      default: {
        // Gives -1 to 5. As stored values start at 0, -1 lies below all of them and tests
        // comparisons that hold for all non-null values or for none.
        const int k = pick(7) - 1;
        const char* op = ops[pick(6)];
        return {col + u" " + rtl::fromUtf8(op) + u" " + IntToStr(k),
                [=](const Combination& X) { return compare(columnOf(X, t, c), op, Value(k)); }};
      }
    }
  }

  // Half of the draws end in a single predicate; NOT, AND and OR share the rest. From depth 2 on
  // only predicates are drawn, so a condition holds at most four.
  Cond condition(const std::vector<int>& Tables, int Depth = 0) {
    const int kind = Depth >= 2 ? 0 : pick(6);
    if (kind <= 2) return atom(Tables);
    Cond a = condition(Tables, Depth + 1);
    // The function is copied into the new one, because a is gone once this method returns.
    if (kind == 3) return {u"NOT (" + a.sql + u")", [f = a.eval](const Combination& X) { return notOf(f(X)); }};
    Cond b = condition(Tables, Depth + 1);
    if (kind == 4)
      return {u"(" + a.sql + u") AND (" + b.sql + u")",
              [f = a.eval, g = b.eval](const Combination& X) { return andOf(f(X), g(X)); }};
    return {u"(" + a.sql + u") OR (" + b.sql + u")",
            [f = a.eval, g = b.eval](const Combination& X) { return orOf(f(X), g(X)); }};
  }

 private:
  std::mt19937& rnd_;
  const std::vector<Table>& pool_;
};

// A join tree: a leaf (table of the pool) or a join of two subtrees.
struct Node {
  // Stays -1 for a join; a leaf has its index in the pool here and no subtrees.
  int table = -1;
  std::unique_ptr<Node> left, right;
  TVuvJoinType type = tjtCrossJoin;
  // Empty for cross joins and link joins, so the link has to be checked before this is read.
  std::optional<Cond> on;
  // A link join: the left table's column equals the right leaf's K.
  int linkLeftTable = -1, linkLeftColumn = 0;

  // Lists the tables from left to right. This order fixes the place of each table in a Tuple, and
  // build() adds the relations in the same order.
  void leaves(std::vector<int>& Out) const {
    if (table >= 0) Out.push_back(table);
    else {
      left->leaves(Out);
      right->leaves(Out);
    }
  }
};

using Tuple = std::vector<const StoredRow*>;

const char* joinName(TVuvJoinType T) {
  switch (T) {
    case tjtCrossJoin: return "CROSS";
    case tjtInnerJoin: return "INNER";
    case tjtLeftOuterJoin: return "LEFT";
    case tjtRightOuterJoin: return "RIGHT";
    default: return "FULL";
  }
}

// Writes the tree with its joins and conditions for the trace shown when a round fails.
std::string describe(const Node& N, const std::vector<Table>& Pool) {
  if (N.table >= 0) return u8(Pool[static_cast<std::size_t>(N.table)].name);
  std::string s = "(" + describe(*N.left, Pool) + " " + joinName(N.type) + " " + describe(*N.right, Pool);
  if (N.linkLeftTable >= 0)
    s += " LINK " + u8(Pool[static_cast<std::size_t>(N.linkLeftTable)].name) + (N.linkLeftColumn == 1 ? ".K" : ".V");
  if (N.on) s += " ON " + u8(N.on->sql);
  return s + ")";
}

}  // namespace

// Holds the pool and the two readings of a join tree: reference() works out its rows by nested
// loops, and build() turns it into an execution plan.
class QueryExecPlanProperty : public PlanFixture {
 protected:
  std::vector<Table> pool_;

  void makePool(std::mt19937& Random) {
    // Heap and B+-tree tables, with and without an index on K, of 0 to 50 rows.
    const int sizes[] = {0, 1, 3, 7, 12, 20, 35, 50};
    for (int i = 0; i < 8; ++i) {
      const std::int16_t level = i % 2 == 0 ? 4 : 6;
      // The index changes every two tables and the level every table, so each of the four
      // combinations occurs twice among the eight.
      const bool indexed = (i / 2) % 2 == 0;
      std::vector<std::pair<Value, Value>> rows;
      auto value = [&](int Max) -> Value {
        // The extra value -1 becomes a null, so about one K in seven and one V in eleven is null.
        // The few distinct values make duplicates and join matches common.
        const int v = std::uniform_int_distribution<int>(-1, Max)(Random);
        return v < 0 ? Value() : Value(v);
      };
      for (int r = 0; r < sizes[i]; ++r) rows.emplace_back(value(5), value(9));
      std::vector<std::int32_t> deletes;
      // From 7 rows on, two different rows are deleted, for example 2 and 6 of 12, so record
      // numbers get gaps.
      if (sizes[i] > 5) deletes = {2, sizes[i] / 2};
      const String name = u"P" + IntToStr(i);
      const TVuvRltnIdx idx = makeTable(name, level, indexed, rows, deletes);
      // A failure here leaves only this method; the test wraps the call so that it stops too.
      ASSERT_GT(idx, 0);
      // The rows are read back from the stored table, not taken from the input, so deletions and
      // record numbers are the real ones.
      pool_.push_back({name, idx, indexed, storedRows(idx)});
    }
  }

  // The rows of a subtree by the standard meaning of its joins.
  std::vector<Tuple> reference(const Node& N) {
    // A leaf gives one tuple of width one per stored row; an empty table gives none.
    if (N.table >= 0) {
      std::vector<Tuple> out;
      for (const StoredRow& r : pool_[static_cast<std::size_t>(N.table)].rows) out.push_back({&r});
      return out;
    }
    std::vector<int> l, r;
    N.left->leaves(l);
    N.right->leaves(r);
    const std::vector<Tuple> L = reference(*N.left), R = reference(*N.right);
    // Puts both sides together; a null argument fills that side with null rows, so the width stays
    // the same and positions still fit the table order.
    auto combine = [&](const Tuple* A, const Tuple* B) {
      Tuple t;
      for (std::size_t i = 0; i < l.size(); ++i) t.push_back(A ? (*A)[i] : nullptr);
      for (std::size_t i = 0; i < r.size(); ++i) t.push_back(B ? (*B)[i] : nullptr);
      return t;
    };
    auto matches = [&](const Tuple& T) {
      if (N.type == tjtCrossJoin) return true;
      Combination c;
      std::vector<int> all = l;
      all.insert(all.end(), r.begin(), r.end());
      for (std::size_t i = 0; i < all.size(); ++i) c[all[i]] = T[i];
      // A link compares with K of the right subtree, which therefore has to be a leaf.
      // randomTree() draws links only in that case.
      if (N.linkLeftTable >= 0)
        return compare(columnOf(c, N.linkLeftTable, N.linkLeftColumn), "=", columnOf(c, N.right->table, 1)) == kTrue;
      return N.on->eval(c) == kTrue;
    };
    std::vector<Tuple> out;
    // Kept across all left rows, since a right row is known to be unmatched only after the last of
    // them.
    std::vector<bool> rightMatched(R.size(), false);
    for (const Tuple& a : L) {
      bool any = false;
      for (std::size_t j = 0; j < R.size(); ++j) {
        Tuple t = combine(&a, &R[j]);
        if (matches(t)) {
          any = true;
          rightMatched[j] = true;
          out.push_back(std::move(t));
        }
      }
      // A left row without any partner appears once, padded on the right.
      if (!any && (N.type == tjtLeftOuterJoin || N.type == tjtFullOuterJoin)) out.push_back(combine(&a, nullptr));
    }
    // With an empty left side no row is marked, so a right or full join gives all right rows,
    // padded on the left.
    if (N.type == tjtRightOuterJoin || N.type == tjtFullOuterJoin)
      for (std::size_t j = 0; j < R.size(); ++j)
        if (!rightMatched[j]) out.push_back(combine(nullptr, &R[j]));
    return out;
  }

  // Builds a tree over one to three tables; the default branch below reads exactly three.
  std::unique_ptr<Node> randomTree(Generator& G, std::vector<int>& Tables) {
    auto leaf = [](int T) {
      auto n = std::make_unique<Node>();
      n->table = T;
      return n;
    };
    auto join = [&](std::unique_ptr<Node> L, std::unique_ptr<Node> R) {
      auto n = std::make_unique<Node>();
      const TVuvJoinType types[] = {tjtCrossJoin, tjtInnerJoin, tjtLeftOuterJoin, tjtRightOuterJoin, tjtFullOuterJoin};
      n->type = types[G.pick(5)];
      // The leaves are collected while L and R still own their trees, which are moved into the
      // node at the end.
      std::vector<int> l, r;
      L->leaves(l);
      R->leaves(r);
      if (n->type != tjtCrossJoin) {
        // A link needs a single table on the right. Its right column is always K, while the left
        // one may be K or V of any table on the left.
        if (R->table >= 0 && G.chance(35)) {
          n->linkLeftTable = l[static_cast<std::size_t>(G.pick(static_cast<int>(l.size())))];
          n->linkLeftColumn = 1 + G.pick(2);
        } else {
          // An equality between the sides, sometimes with more beside it.
          const int a = l[static_cast<std::size_t>(G.pick(static_cast<int>(l.size())))];
          const int b = r[static_cast<std::size_t>(G.pick(static_cast<int>(r.size())))];
          const int ca = 1 + G.pick(2), cb = 1 + G.pick(2);
          Cond eq{G.column(a, ca) + u" = " + G.column(b, cb), [=](const Combination& X) {
                    return compare(columnOf(X, a, ca), "=", columnOf(X, b, cb));
                  }};
          std::vector<int> both = l;
          both.insert(both.end(), r.begin(), r.end());
          if (G.chance(40)) {
            // Starting at depth 1 keeps the addition to two predicates. It may name tables of
            // either side.
            Cond more = G.condition(both, 1);
            const bool useOr = G.chance(30);
            // The new condition is complete, with copies of the old text and function, before it
            // replaces eq.
            eq = {u"(" + eq.sql + (useOr ? u") OR (" : u") AND (") + more.sql + u")",
                  [f = eq.eval, g = more.eval, useOr](const Combination& X) {
                    return useOr ? orOf(f(X), g(X)) : andOf(f(X), g(X));
                  }};
          }
          n->on = eq;
        }
      }
      n->left = std::move(L);
      n->right = std::move(R);
      return n;
    };
    switch (Tables.size()) {
      case 1: return leaf(Tables[0]);
      case 2: return join(leaf(Tables[0]), leaf(Tables[1]));
      default:
        // In the other shape the second operand is itself a join, so an outer join above it may
        // have to pad two tables at once.
        if (G.chance(60)) return join(join(leaf(Tables[0]), leaf(Tables[1])), leaf(Tables[2]));
        return join(leaf(Tables[0]), join(leaf(Tables[1]), leaf(Tables[2])));
    }
  }

  // Adds both operands before their operator: A joined with (B joined with C) becomes A, B, C,
  // inner operator, outer operator.
  void build(TVuvQueryExecutionPlan& Plan, const Node& N) {
    if (N.table >= 0) {
      Plan.AddRelation(pool_[static_cast<std::size_t>(N.table)].idx);
      return;
    }
    build(Plan, *N.left);
    build(Plan, *N.right);
    if (N.linkLeftTable >= 0) {
      const Table& l = pool_[static_cast<std::size_t>(N.linkLeftTable)];
      const Table& r = pool_[static_cast<std::size_t>(N.right->table)];
      // A link is passed as a pair of index definitions, the left column and the right table's K,
      // in place of a condition.
      auto ldef = indexDef(l.idx, N.linkLeftColumn == 1 ? u"K" : u"V");
      auto rdef = indexDef(r.idx, u"K");
      Plan.AddOperator(N.type, l.idx, r.idx, ldef.get(), rdef.get());
    } else {
      // A cross join has no condition and passes null.
      Plan.AddOperator(N.type, N.on ? condition(N.on->sql) : nullptr);
    }
  }
};

// Each round draws a tree, perhaps a WHERE clause, a key range and a fixed record, computes the
// expected rows from the pool and compares them with those the plan delivers, both as lists of
// record numbers.
TEST_F(QueryExecPlanProperty, RandomPlansGiveTheRowsOfANestedLoop) {
  // A fixed seed makes the rounds repeat from run to run, so the round number in a failure message
  // leads back to the same plan.
  std::mt19937 random(4711);
  ASSERT_NO_FATAL_FAILURE(makePool(random));
  Generator g(random, pool_);
  int nonEmpty = 0;
  for (int round = 0; round < 2000; ++round) {
    // 1 to 3 different tables of the pool.
    std::vector<int> tables;
    const int count = 1 + g.pick(3);
    // Tables must differ, because a Combination has one entry per table and a second use would
    // overwrite the first.
    while (static_cast<int>(tables.size()) < count) {
      const int t = g.pick(static_cast<int>(pool_.size()));
      if (std::find(tables.begin(), tables.end(), t) == tables.end()) tables.push_back(t);
    }
    std::unique_ptr<Node> tree = randomTree(g, tables);
    std::vector<int> leaves;
    tree->leaves(leaves);
    std::vector<int> linkTargets;
    // Collects the right tables of all link joins, which get neither a range nor a fixed record
    // below. It is a std::function so that it can call itself.
    std::function<void(const Node&)> targets = [&](const Node& N) {
      if (N.table >= 0) return;
      if (N.linkLeftTable >= 0) linkTargets.push_back(N.right->table);
      targets(*N.left);
      targets(*N.right);
    };
    targets(*tree);

    std::optional<Cond> where;
    if (g.chance(70)) where = g.condition(leaves);
    // A range on K of an indexed table that is no link target; the WHERE clause holds it too,
    // as a statement derives its ranges from its WHERE clause.
    int rangeTable = -1, lo = 0, hi = 0;
    bool asFilter = false;
    const int candidate = leaves[static_cast<std::size_t>(g.pick(static_cast<int>(leaves.size())))];
    if (pool_[static_cast<std::size_t>(candidate)].indexed && g.chance(25) &&
        std::find(linkTargets.begin(), linkTargets.end(), candidate) == linkTargets.end()) {
      rangeTable = candidate;
      lo = g.pick(4);
      // At least lo and at most lo + 2, so the range is never reversed and ends at 5 at most, the
      // largest K stored.
      hi = lo + g.pick(3);
      asFilter = g.chance(50);
      const String col = g.column(rangeTable, 1);
      Cond range{col + u" >= " + IntToStr(lo) + u" AND " + col + u" <= " + IntToStr(hi),
                 [=](const Combination& X) {
                   return andOf(compare(columnOf(X, rangeTable, 1), ">=", Value(lo)),
                                compare(columnOf(X, rangeTable, 1), "<=", Value(hi)));
                 }};
      if (where)
        where = Cond{u"(" + where->sql + u") AND (" + range.sql + u")",
                     [f = where->eval, r = range.eval](const Combination& X) { return andOf(f(X), r(X)); }};
      else
        where = range;
    }
    // A fixed record of a table that is no link target and has no range: only combinations on
    // that record count, so rows are compared after keeping those on it.
    int fixedTable = -1;
    std::int32_t fixedRecNo = 0;
    const int fixedCandidate = leaves[static_cast<std::size_t>(g.pick(static_cast<int>(leaves.size())))];
    if (g.chance(12) && fixedCandidate != rangeTable &&
        std::find(linkTargets.begin(), linkTargets.end(), fixedCandidate) == linkTargets.end()) {
      fixedTable = fixedCandidate;
      const auto& rows = pool_[static_cast<std::size_t>(fixedTable)].rows;
      // 999 lies far beyond the 50 rows of the largest table and stands for a record that does not
      // exist.
      fixedRecNo = rows.empty() || g.chance(20) ? 999 : rows[static_cast<std::size_t>(g.pick(static_cast<int>(rows.size())))].RecNo;
    }

    std::ostringstream what;
    what << "round " << round << ": " << describe(*tree, pool_);
    if (where) what << " WHERE " << u8(where->sql);
    if (rangeTable >= 0) what << (asFilter ? " filter" : " range") << " on " << u8(pool_[static_cast<std::size_t>(rangeTable)].name);
    if (fixedTable >= 0) what << " fixed " << u8(pool_[static_cast<std::size_t>(fixedTable)].name) << "#" << fixedRecNo;
    // Set before the plan is built, so a failure at any later step of the round shows the whole
    // plan.
    SCOPED_TRACE(what.str());

    // The expected rows.
    std::vector<std::vector<std::int32_t>> expected;
    for (const Tuple& t : reference(*tree)) {
      Combination c;
      // The leaves and the tuple have the same order, so equal positions belong to the same table.
      for (std::size_t i = 0; i < leaves.size(); ++i) c[leaves[i]] = t[i];
      if (where && where->eval(c) != kTrue) continue;
      std::vector<std::int32_t> row;
      // 0 marks a table on the null side; the rows from run() have to use the same mark to compare
      // equal.
      for (const StoredRow* r : t) row.push_back(r ? r->RecNo : 0);
      expected.push_back(std::move(row));
    }

    // The plan's rows.
    TVuvQueryExecutionPlan plan(catalog_.get());
    // Relations and operators go in between BeginBuild and EndBuild; the search condition, range
    // and fixed record are set on the finished plan.
    plan.BeginBuild(catalog_->AccessorSet());
    build(plan, *tree);
    plan.EndBuild();
    if (where) plan.SetSearchCondition(condition(where->sql));
    if (rangeTable >= 0) {
      const Table& t = pool_[static_cast<std::size_t>(rangeTable)];
      const TVuvIndexNo no = indexOnK(t.idx);
      ASSERT_GE(no, 0);
      TVuvExpressionArray bounds;
      bounds.push_back(TVuvExpression::CreateLiteral(IntToStr(lo), ctInteger));
      bounds.push_back(TVuvExpression::CreateLiteral(IntToStr(hi), ctInteger));
      // The bounds are prepared before either branch uses them.
      for (auto& b : bounds) b->Prepare(context_.get(), 0);
      if (asFilter) {
        // The locks cover the whole filter branch, in which the relation is used directly.
        ReadLocks locks(*catalog_);
        std::vector<TVuvExpression*> raw{bounds[0].get(), bounds[1].get()};
        std::vector<std::uint8_t> first(400), last(400);
        TVuvSqlCondition helper(String(), nullptr, nullptr);
        TVuvRelation* r = catalog_->GetRelation(t.idx);
        ASSERT_TRUE(helper.CalculateIndexInfo(r, no, false, 1, raw, reinterpret_cast<PVuvLongIndexInfo>(first.data())));
        ASSERT_TRUE(helper.CalculateIndexInfo(r, no, false, 2147483647, raw,
                                              reinterpret_cast<PVuvLongIndexInfo>(last.data())));
        EXPECT_TRUE(plan.SetFilter(t.idx, no, reinterpret_cast<PVuvLongIndexInfo>(first.data()),
                                   reinterpret_cast<PVuvLongIndexInfo>(last.data())));
      } else {
        EXPECT_TRUE(plan.SetIndexRange(t.idx, no, bounds));
      }
    }
    if (fixedTable >= 0) {
      EXPECT_TRUE(plan.SetFixedRecord(pool_[static_cast<std::size_t>(fixedTable)].idx, fixedRecNo));
    }
    std::vector<std::vector<std::int32_t>> actual = run(plan);

    if (fixedTable >= 0) {
      const std::size_t pos = static_cast<std::size_t>(
          std::find(leaves.begin(), leaves.end(), fixedTable) - leaves.begin());
      // Applied to both lists. A row padded for the fixed table holds 0 there, so it is dropped as
      // well, even if the outer join rightly gives it.
      auto off = [&](const std::vector<std::int32_t>& Row) { return Row[pos] != fixedRecNo; };
      expected.erase(std::remove_if(expected.begin(), expected.end(), off), expected.end());
      actual.erase(std::remove_if(actual.begin(), actual.end(), off), actual.end());
    }
    // The plan may deliver its rows in any order. Sorting keeps duplicates, so a row given twice
    // or left out still fails the comparison.
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    ASSERT_EQ(actual, expected);
    // Counts rounds that expect at least one row; more than 600 of the 2000 must do so, or the
    // comparison would prove little.
    if (!expected.empty()) ++nonEmpty;
  }
  // The random plans are not all trivially empty.
  EXPECT_GT(nonEmpty, 600);
}
