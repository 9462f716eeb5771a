// Random trees against an independent three-valued evaluator, random literal texts, and the
// allocations of evaluation.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <random>
#include <set>

#include "engine/query/VuvExpression.h"
#include "engine/storage/VuvValues.h"
#include "tests/engine/query/CountingAllocator.h"
#include "tests/engine/query/ExpressionFixture.h"

// Allocations are counted by tests/engine/query/CountingAllocator.h.
namespace {
// Checks search conditions by building each random tree together with a closure that models its
// answer, then scanning a table and comparing the two on every record. The generator returns tree
// and model as a pair from the same random draws, so they describe one expression, and the model
// works on plain optionals instead of engine values. Separate tests feed random literal texts to
// the conversion for a list of type codes and count heap allocations while prepared conditions are
// evaluated. In both scanning tests the trees are prepared and the read locks taken before the
// accessor is moved. The seeds are constants, so a failing case comes back on the next run.
std::uint64_t allocations() { return querytest::allocationCount(); }
}  // namespace

using namespace exprtest;

namespace {

// ---- The independent evaluator ------------------------------------------------------------------

struct Rec {
  // An empty optional stands for a null column, which lets the model pass nulls along without a
  // flag of its own.
  std::optional<std::int64_t> n, x, y;
  std::optional<std::u16string> nev;
};

using MExpr = std::function<std::optional<std::int64_t>(const Rec&)>;
using MCond = std::function<TVuvTruthValue(const Rec&)>;

// Unknown stays unknown under NOT, so a negated predicate over a null still selects nothing.
TVuvTruthValue mNot(TVuvTruthValue T) { return T == tvTrue ? tvFalse : T == tvFalse ? tvTrue : tvUnknown; }
TVuvTruthValue mAnd(TVuvTruthValue A, TVuvTruthValue B) {
  // One false operand decides the result even when the other is unknown; unknown remains only when
  // neither side is false and at least one is unknown.
  if (A == tvFalse || B == tvFalse) return tvFalse;
  return A == tvTrue && B == tvTrue ? tvTrue : tvUnknown;
}
TVuvTruthValue mOr(TVuvTruthValue A, TVuvTruthValue B) {
  // The mirror image of mAnd: a single true decides, so true OR unknown is true while false OR
  // unknown is unknown.
  if (A == tvTrue || B == tvTrue) return tvTrue;
  return A == tvFalse && B == tvFalse ? tvFalse : tvUnknown;
}
template <class T>
TVuvTruthValue mCompare(const std::optional<T>& A, TVuvComparisonOperator Op, const std::optional<T>& B) {
  // This operator treats null as an ordinary value and never answers unknown: null against null is
  // true, null against 3 is false.
  if (Op == tcoEqualNull) {
    if (!A || !B) return !A && !B ? tvTrue : tvFalse;
    return *A == *B ? tvTrue : tvFalse;
  }
  // For the remaining operators a null on either side gives unknown, the unequal comparison
  // included, so null against 3 is not true there either.
  if (!A || !B) return tvUnknown;
  bool r = false;
  switch (Op) {
    case tcoEqual: r = *A == *B; break;
    case tcoUnequal: r = *A != *B; break;
    case tcoLess: r = *A < *B; break;
    case tcoLessOrEqual: r = *A <= *B; break;
    case tcoGreater: r = *A > *B; break;
    case tcoGreaterOrEqual: r = *A >= *B; break;
    default: break;
  }
  return r ? tvTrue : tvFalse;
}
bool mLike(const std::u16string& S, std::size_t I, const std::u16string& P, std::size_t J) {
  if (J == P.size()) return I == S.size();
  if (P[J] == u'%') {
    // The bound includes S.size() so that the percent sign can also match nothing; with a strict
    // bound "a%" would reject "a".
    for (std::size_t k = I; k <= S.size(); ++k)
      if (mLike(S, k, P, J + 1)) return true;
    return false;
  }
  // Must come after the percent case, because a percent sign can still match once the text is used
  // up, whereas an underscore or a letter needs a character.
  if (I == S.size()) return false;
  return (P[J] == u'_' || P[J] == S[I]) && mLike(S, I + 1, P, J + 1);
}

// ---- Random trees with their model --------------------------------------------------------------

class Generator {
 public:
  explicit Generator(std::uint32_t Seed) : rng_(Seed) {}

  // Uniform over 0 to N - 1, so N must be at least 1. Every draw advances the one shared engine,
  // so adding, removing or reordering calls changes all the trees that follow.
  int pick(int N) { return std::uniform_int_distribution<int>(0, N - 1)(rng_); }

  // An integer expression.
  std::pair<std::unique_ptr<TVuvExpression>, MExpr> expr(int Depth) {
    // At depth 0 only the two leaf kinds can be drawn, which ends the recursion, since nested
    // elements are built with Depth - 1.
    const int kind = Depth <= 0 ? pick(2) : pick(5);
    switch (kind) {
      case 0: {
        static const char16_t* const names[] = {u"N", u"X", u"Y"};
        const int c = pick(3);
        MExpr m = [c](const Rec& R) { return c == 0 ? R.n : c == 1 ? R.x : R.y; };
        return {col(names[c]), m};
      }
      case 1: {
        const std::int64_t v = pick(10);
        return {num(rtl::fromUtf8(std::to_string(v))), [v](const Rec&) { return std::optional<std::int64_t>(v); }};
      }
      case 2:
      case 3: {
        // An additive chain of 2 or 3 elements, computed from left to right.
        const int count = 2 + pick(2);
        std::vector<std::unique_ptr<TVuvExpression>> items;
        std::vector<MExpr> models;
        std::vector<TVuvDataBinaryOperator> ops;
        for (int i = 0; i < count; ++i) {
          auto [e, m] = element(Depth - 1);
          items.push_back(std::move(e));
          models.push_back(m);
          ops.push_back(pick(2) == 0 ? dboPlus : dboMinus);
        }
        MExpr m = [models, ops](const Rec& R) -> std::optional<std::int64_t> {
          // The operator at i - 1 joins element i to the running total. Elements 2, 5 and 3 with
          // minus and plus give 2 - 5 = -3 and then 0, where grouping from the right would give
          // -6.
          std::optional<std::int64_t> acc = models[0](R);
          for (std::size_t i = 1; i < models.size(); ++i) {
            const auto v = models[i](R);
            // One null element makes the whole chain null, whatever the others hold.
            if (!acc || !v) return std::nullopt;
            acc = ops[i - 1] == dboPlus ? *acc + *v : *acc - *v;
          }
          return acc;
        };
        return {chain(std::move(items), ops), m};
      }
      default: {
        auto [a, ma] = element(Depth - 1);
        auto [b, mb] = element(Depth - 1);
        MExpr m = [ma, mb](const Rec& R) -> std::optional<std::int64_t> {
          const auto x = ma(R), y = mb(R);
          // Null wins over zero here: 0 times null is null, not 0.
          if (!x || !y) return std::nullopt;
          // Cannot overflow with this data: expressions are at most two levels deep and N stays
          // below 200, so the largest product is 199 to the fourth power, 1568239201.
          return *x * *y;
        };
        return {product(list(std::move(a), std::move(b)), {dboMultiply}), m};
      }
    }
  }

  // A condition.
  std::pair<std::unique_ptr<TVuvSearchCondition>, MCond> condition(int Depth) {
    // Half of the draws give a plain predicate, which keeps the trees small; at depth 0 it is the
    // only choice and stops the recursion.
    const int kind = Depth <= 0 ? 0 : pick(6);
    if (kind <= 2) {
      auto [f, m] = predicate();
      return {cond(std::move(f)), m};
    }
    if (kind == 3 || kind == 4) {
      // AND of 2 or 3 (parenthesised) conditions, or OR of them.
      const bool isAnd = kind == 3;
      const int count = 2 + pick(2);
      std::vector<std::unique_ptr<TVuvSearchCondition>> parts;
      std::vector<MCond> models;
      for (int i = 0; i < count; ++i) {
        auto [c, m] = condition(Depth - 1);
        parts.push_back(std::move(c));
        models.push_back(m);
      }
      // The models are captured by value, so the closure stays valid after this call returns and
      // can be copied along with its test case.
      MCond m = [models, isAnd](const Rec& R) {
        TVuvTruthValue t = models[0](R);
        // Folds all parts without stopping early. The answer is the same as with an early stop,
        // because a false under AND or a true under OR can't be changed by later parts.
        for (std::size_t i = 1; i < models.size(); ++i) t = isAnd ? mAnd(t, models[i](R)) : mOr(t, models[i](R));
        return t;
      };
      if (isAnd) {
        std::vector<std::unique_ptr<TVuvBooleanFactor>> fs;
        for (auto& p : parts) fs.push_back(group(std::move(p)));
        return {all(std::move(fs)), m};
      }
      std::vector<std::unique_ptr<TVuvSearchCondition>> cs;
      for (auto& p : parts) cs.push_back(cond(group(std::move(p))));
      return {any(std::move(cs)), m};
    }
    // NOT (...) or a plain parenthesised condition.
    auto [c, m] = condition(Depth - 1);
    const bool isNot = pick(2) == 0;
    // The same isNot goes to the tree and to the model; if they differed, every such condition
    // would be reported as a mismatch.
    MCond mm = [m, isNot](const Rec& R) { return isNot ? mNot(m(R)) : m(R); };
    return {cond(group(std::move(c), isNot)), mm};
  }

 private:
  // A chain element: a column or literal, or a parenthesised expression.
  std::pair<std::unique_ptr<TVuvExpression>, MExpr> element(int Depth) {
    auto [e, m] = expr(Depth);
    // A sum or product used as an element is put in parentheses because the model computes it as
    // one value first. 5 - (2 + 1) is 2, while the same items without parentheses read as 5 - 2 +
    // 1, which is 4.
    if (e->Expression() != nullptr || e->Term()->Term() != nullptr) e = paren(std::move(e));
    return {std::move(e), m};
  }

  // Draws one predicate, negated in a quarter of the cases. The negation is handed to the factor
  // itself, and wrap applies the same one to the model, so the cases below describe only the
  // positive form.
  std::pair<std::unique_ptr<TVuvBooleanFactor>, MCond> predicate() {
    const bool isNot = pick(4) == 0;
    auto wrap = [isNot](MCond M) -> MCond { return [M, isNot](const Rec& R) { return isNot ? mNot(M(R)) : M(R); }; };
    switch (pick(8)) {
      case 0:
      case 1: {
        static const TVuvComparisonOperator ops[] = {tcoEqual, tcoUnequal, tcoLess, tcoLessOrEqual,
                                                     tcoGreater, tcoGreaterOrEqual, tcoEqualNull};
        const TVuvComparisonOperator op = ops[pick(7)];
        auto [a, ma] = expr(2);
        auto [b, mb] = expr(2);
        MCond m = [ma, mb, op](const Rec& R) { return mCompare(ma(R), op, mb(R)); };
        return {cmp(std::move(a), op, std::move(b), isNot), wrap(m)};
      }
      case 2: {
        auto [a, ma] = expr(1);
        const bool notNull = pick(2) == 0;
        // A null test is two-valued: it compares "has a value" with the wanted state, so even its
        // negation is never unknown.
        MCond m = [ma, notNull](const Rec& R) { return ma(R).has_value() == notNull ? tvTrue : tvFalse; };
        return {TVuvBooleanFactor::CreatePredicate(std::move(a), notNull ? tcoIsNotNull : tcoIsNull, nullptr, isNot),
                wrap(m)};
      }
      case 3: {
        auto [a, ma] = expr(1);
        auto [lo, ml] = expr(0);
        auto [hi, mh] = expr(0);
        // Both bounds are inclusive and either may be null. With value 5, a null lower bound and
        // upper bound 3, the upper comparison is false and decides, so the result is false and not
        // unknown. The bounds are not sorted, so a lower bound above the upper one can never give
        // true.
        MCond m = [ma, ml, mh](const Rec& R) {
          const auto v = ma(R);
          return mAnd(mCompare(v, tcoLessOrEqual, mh(R)), mCompare(v, tcoGreaterOrEqual, ml(R)));
        };
        return {TVuvBooleanFactor::CreateBetween(std::move(a), std::move(lo), std::move(hi), isNot), wrap(m)};
      }
      case 4: {
        auto [a, ma] = expr(1);
        const int count = 1 + pick(3);
        std::vector<std::unique_ptr<TVuvExpression>> items;
        std::vector<MExpr> models;
        for (int i = 0; i < count; ++i) {
          auto [e, me] = expr(0);
          items.push_back(std::move(e));
          models.push_back(me);
        }
        // A match wins at once, and a null only counts when nothing matches: 4 in (null, 4) is
        // true, 4 in (null, 5) is unknown, 4 in (3, 5) is false.
        MCond m = [ma, models](const Rec& R) {
          const auto v = ma(R);
          bool unknown = false;
          for (const auto& me : models) {
            const TVuvTruthValue t = mCompare(v, tcoEqual, me(R));
            if (t == tvTrue) return tvTrue;
            if (t == tvUnknown) unknown = true;
          }
          return unknown ? tvUnknown : tvFalse;
        };
        return {in(std::move(a), std::move(items), isNot), wrap(m)};
      }
      case 5: {
        static const char16_t* const patterns[] = {u"a%", u"%a", u"_b%", u"%", u"a_c", u"ab", u"%c%"};
        const std::u16string p = patterns[pick(7)];
        // A null text gives false here, not unknown, so the negated pattern match is true for a
        // null NEV. This differs from the equality case below.
        MCond m = [p](const Rec& R) { return R.nev && mLike(*R.nev, 0, p, 0) ? tvTrue : tvFalse; };
        return {cmp(col(u"NEV"), tcoLike, str(p), isNot), wrap(m)};
      }
      case 6: {
        static const char16_t* const parts[] = {u"a", u"b", u"bc", u"x"};
        const std::u16string p = parts[pick(4)];
        // Plain substring search with null counted as false, as for the patterns. The stored names
        // and the searched parts are all lower case, so the model needs no rule about case.
        MCond m = [p](const Rec& R) { return R.nev && R.nev->find(p) != std::u16string::npos ? tvTrue : tvFalse; };
        return {cmp(col(u"NEV"), tcoHas, str(p), isNot), wrap(m)};
      }
      default: {
        static const char16_t* const texts[] = {u"a", u"ab", u"abc", u"q"};
        const std::u16string t = texts[pick(4)];
        const TVuvComparisonOperator op = pick(2) == 0 ? tcoEqual : tcoUnequal;
        // Equality on text goes through mCompare, so a null NEV gives unknown for both operators.
        // The text "q" equals none of the stored names and covers the case without a match.
        MCond m = [t, op](const Rec& R) {
          return mCompare(R.nev ? std::optional<std::u16string>(*R.nev) : std::nullopt, op,
                          std::optional<std::u16string>(t));
        };
        return {cmp(col(u"NEV"), op, str(t), isNot), wrap(m)};
      }
    }
  }

  std::mt19937 rng_;
};

class PropertyTest : public ExprFixture {
 protected:
  // 200 records with nulls in every column.
  std::vector<Rec> fillRandom(std::uint32_t Seed) {
    std::mt19937 rng(Seed);
    auto pick = [&](int N) { return std::uniform_int_distribution<int>(0, N - 1)(rng); };
    static const char16_t* const names[] = {u"a", u"b", u"ab", u"ba", u"abc", u"bca", u"cab", u"xbc"};
    std::vector<Rec> recs;
    for (int i = 0; i < 200; ++i) {
      Rec r;
      // N is the record's index and is set on each record, so a scan can check which record it
      // stands on.
      r.n = i;
      // About one value in five stays null; the others lie between -10 and 10, so the literals 0
      // to 9 are often hit and negative operands occur too.
      if (pick(5) != 0) r.x = pick(21) - 10;
      if (pick(5) != 0) r.y = pick(21) - 10;
      if (pick(5) != 0) r.nev = names[pick(8)];
      // A null is stored by leaving the column out of the row, so only the optionals that hold a
      // value are written.
      Row row{{u"N", rtl::fromUtf8(std::to_string(*r.n))}};
      if (r.x) row[u"X"] = rtl::fromUtf8(std::to_string(*r.x));
      if (r.y) row[u"Y"] = rtl::fromUtf8(std::to_string(*r.y));
      if (r.nev) row[u"NEV"] = *r.nev;
      add(row);
      recs.push_back(r);
    }
    return recs;
  }
};

TEST_F(PropertyTest, RandomTreesAgreeWithAnIndependentThreeValuedEvaluator) {
  const std::vector<Rec> recs = fillRandom(42);
  Generator gen(4711);
  struct Case {
    std::unique_ptr<TVuvSearchCondition> tree, optimised, clone;
    MCond model;
    std::string text;
  };
  std::vector<Case> cases;
  for (int i = 0; i < 2000; ++i) {
    auto [tree, model] = gen.condition(3);
    Case c;
    c.text = u8(tree->SqlText());
    // The order matters: this copy is made and optimised before anything is prepared and then gets
    // its own Prepare, while the clone is taken from the prepared tree and is evaluated without a
    // further Prepare. Thus Clone is exercised in both states.
    c.optimised = tree->Clone();
    c.optimised->Optimize();
    tree->Prepare(context_.get(), 0);
    c.optimised->Prepare(context_.get(), 0);
    c.clone = tree->Clone();  // a clone of the prepared tree
    c.tree = std::move(tree);
    c.model = model;
    cases.push_back(std::move(c));
  }
  ReadLocks locks(*catalog_);
  TVuvAccessor* a = accessor();
  std::size_t row = 0, mismatches = 0, selectedCount = 0;
  // The scan runs until First or Next returns a nonzero code; row counts along and doubles as the
  // index into recs.
  for (std::int16_t r = a->First(); r == 0; r = a->Next(), ++row) {
    ASSERT_LT(row, recs.size());
    // Ties the scan position to the model record. It is fatal because after one misplaced record
    // each later comparison would use the wrong expected value.
    ASSERT_EQ(numberOf(a), *recs[row].n);
    for (auto& c : cases) {
      const TVuvTruthValue expected = c.model(recs[row]);
      TVuvRltnIdxSet set{};
      TVuvTruthValue got = tvUnknown;
      c.tree->EvaluateLogic(set, got);
      // The count rises only when the answers differ, because the right side of the condition is
      // skipped otherwise. The first nine mismatches are printed; later ones are still counted and
      // fail the check after the scan.
      if (got != expected && ++mismatches < 10)
        ADD_FAILURE() << c.text << " on record " << row << ": " << int(got) << " instead of " << int(expected);
      // The truth value without the deciding relations is the same three-valued answer
      // (an unknown that became false, or the reverse, would change a NOT above it).
      TVuvRltnIdxSet scratch{};
      const TVuvTruthValue truth = c.tree->Truth(scratch);
      if (truth != expected && ++mismatches < 10)
        ADD_FAILURE() << c.text << " on record " << row << ": truth " << int(truth) << " instead of " << int(expected);
      TVuvTruthValue optimisedTruth = tvUnknown;
      if ((optimisedTruth = c.optimised->Truth(scratch)) != expected && ++mismatches < 10)
        ADD_FAILURE() << c.text << " optimised, on record " << row << ": truth " << int(optimisedTruth);
      // Optimize and Clone keep the selected records.
      EXPECT_EQ(c.optimised->Evaluate(), expected == tvTrue) << c.text << " optimised: " << u8(c.optimised->SqlText());
      EXPECT_EQ(c.clone->Evaluate(), expected == tvTrue) << c.text << " cloned";
      if (expected == tvTrue) ++selectedCount;
    }
  }
  EXPECT_EQ(row, recs.size());
  EXPECT_EQ(mismatches, 0u);
  // The trees select some records and leave out others.
  EXPECT_GT(selectedCount, recs.size() * cases.size() / 10);
  // With 200 records and 2000 trees there are 400000 pairs, and the selected ones must number
  // between 40000 and 360000. Outside that range the trees would be nearly constant and agreement
  // would prove little.
  EXPECT_LT(selectedCount, recs.size() * cases.size() * 9 / 10);
}

// ---- Fuzz of literal texts ------------------------------------------------------------------------

TEST(LiteralFuzz, RandomAndMutatedTextsConvertOrRaiseTheirTypesError) {
  const TVuvEnumType* colours = TVuvDataType::GetEnumType(false, false, {{u"Piros", 1}, {u"Zold", 2}}, 6);
  // One target type of the conversion. The set lists the engine errors a bad text may raise; an
  // empty set means that any engine error fails the test.
  struct Kind {
    std::int16_t code;
    const TVuvDataType* type;
    std::set<int> errors;
  };
  const std::vector<Kind> kinds = {
      {ctString, nullptr, {}},
      {ctWideString, nullptr, {}},
      {ctFloat, nullptr, {engine::errInvalidNumber}},
      {ctBoolean, nullptr, {engine::errTypeMismatch}},
      {ctDate, nullptr, {engine::errInvalidDate}},
      {ctEnum, colours, {engine::errUnknownIdentifier}},
      {ctBlob, nullptr, {}},
      {ctRelation, nullptr, {}},
      {ctTime, nullptr, {engine::errInvalidTime}},
      {ctTimeStamp, nullptr, {engine::errInvalidTimestamp}},
      {ctGuid, nullptr, {engine::errInvalidNumber}},
      {ctSmallInt, nullptr, {engine::errInvalidNumber, engine::errValueExceedsRange}},
      {ctByte, nullptr, {engine::errInvalidNumber, engine::errValueExceedsRange}},
      {ctInteger, nullptr, {engine::errInvalidNumber, engine::errValueExceedsRange}},
      {ctBigInt, nullptr, {engine::errInvalidNumber}},
      {ctBinary, nullptr, {}},
  };
  // Valid and nearly valid spellings give the edits a start close to what the conversions accept.
  // Some lie just outside a range: 70000 is too large for 16 bits, and -9223372036854775809 is one
  // below the smallest 64-bit integer.
  static const char16_t* const seeds[] = {
      u"12",        u"-7",          u"1.5",         u"1,5",        u"1e308",       u"Ja",          u"nein",
      u"TRUE",      u"06.05.2024",  u"2/1/2003",    u"2003-02-01", u"2024.05.06.", u"31.2.2014",   u"13:45:10.25",
      u"1:02 PM",   u"25:00",       u"06.05.2024_13:45", u"2024.05.06. 13:45", u"Piros", u"2",
      u"{12345678-1234-1234-1234-123456789ABC}", u"9223372036854775807", u"-9223372036854775809", u"70000",
      u"",          u"ő",           u" 1",          u"1 ",         u"--1",         u"0x10",        u"1e",
  };
  static const char16_t alphabet[] = u"0123456789.,:-/_ {}eEAPMaJN+\u0151\u00a0";
  std::mt19937 rng(20241213);
  auto pick = [&](std::size_t N) { return std::uniform_int_distribution<std::size_t>(0, N - 1)(rng); };
  for (int i = 0; i < 5000; ++i) {
    String text;
    if (i % 2 == 0) {
      const std::size_t len = pick(14);
      // The array ends with a terminating zero; the - 1 keeps it out of the draw.
      for (std::size_t k = 0; k < len; ++k) text += alphabet[pick(sizeof alphabet / sizeof alphabet[0] - 1)];
    } else {
      text = seeds[pick(sizeof seeds / sizeof seeds[0])];
      const std::size_t edits = 1 + pick(3);
      for (std::size_t e = 0; e < edits; ++e) {
        // The position may equal the length, so that an insertion can append. Erasing and
        // overwriting therefore test it again: for "12" the position 2 appends, but leaves the
        // text alone in the other two edits.
        const std::size_t at = text.empty() ? 0 : pick(text.size() + 1);
        switch (pick(3)) {
          case 0: text.insert(at, 1, alphabet[pick(sizeof alphabet / sizeof alphabet[0] - 1)]); break;
          case 1:
            if (!text.empty() && at < text.size()) text.erase(at, 1);
            break;
          default:
            if (!text.empty() && at < text.size()) text[at] = alphabet[pick(sizeof alphabet / sizeof alphabet[0] - 1)];
            break;
        }
      }
    }
    for (const Kind& k : kinds)
      for (const bool local : {false, true}) {
        // A local copy, because the conversion may set the type through this argument: most kinds
        // pass null and must get a type back. The table entry stays as it was for the next round.
        const TVuvDataType* t = k.type;
        TVuvDataValue v;
        // Done before the try block so that DoneValue below finds an initialised value even when
        // the conversion raised an error.
        TVuvDataType::InitValue(v);
        try {
          TextToLiteralValue(text, k.code, local, t, v);
          ASSERT_NE(t, nullptr) << u8(text) << " as " << k.code;
          // Even an empty text must convert to a value that is not null, or raise a listed error;
          // only the relation type is exempt.
          if (k.code != ctRelation) {
            EXPECT_FALSE(TVuvDataType::IsEmpty(v)) << u8(text) << " as " << k.code;
          }
        } catch (const EVuvEngine& E) {
          EXPECT_TRUE(k.errors.count(E.Code()) == 1) << u8(text) << " as " << k.code << ": " << E.Code();
        } catch (const Exception& E) {
          ADD_FAILURE() << u8(text) << " as " << k.code << ": " << u8(E.Message());
        }
        // The type is still null if the conversion raised an error before choosing one; then there
        // is no type through which to release the value.
        if (t != nullptr) t->DoneValue(v);
      }
  }
}

// ---- Allocations -------------------------------------------------------------------------------

TEST_F(PropertyTest, EvaluationAllocatesNothingOnceWarm) {
  RegisterDataFuncs();
  // The rows vary so that the conditions take different paths: X is empty in every seventh row,
  // ISZ is 3 to 13 characters long, and dates, flags and NEV alternate at different steps.
  for (int i = 0; i < 200; ++i)
    add({{u"N", rtl::fromUtf8(std::to_string(i))},
         {u"X", i % 7 == 0 ? u"" : rtl::fromUtf8(std::to_string(i % 13))},
         {u"DAT", i % 3 == 0 ? u"06.05.2024" : u"07.05.2024"},
         {u"OK", i % 2 == 0 ? u"True" : u"False"},
         {u"ISZ", rtl::fromUtf8("Z-" + std::to_string(i % 5) + std::string(static_cast<std::size_t>(i % 11), 'x'))},
         {u"NEV", i % 4 == 0 ? u"" : u"Nev"},
         {u"F", u"2.5"}});
  TVuvDataFunc* year = nullptr;
  ASSERT_TRUE(TVuvDataFunc::FindDataFunc(u"Year", year));
  auto fn = std::make_unique<TRezivUzFunction>(year);
  fn->AddArgument(col(u"DAT"));
  // All five factors must hold. Record 15 passes: its date is the sixth of May, OK is False, ISZ
  // starts with "Z-", X is 2 and F is 2.5, so 2 + 2.5 * 2 = 7 equals the literal 7.0, and the year
  // is 2024.
  auto c = all(factors(cmp(col(u"DAT"), tcoEqual, str(u"6.5.2024")), cmp(col(u"OK"), tcoUnequal, str(u"true")),
                       cmp(col(u"ISZ"), tcoLike, str(u"Z-%")),
                       in(chain(list(col(u"X"), product(list(col(u"F"), num(u"2")), {dboMultiply})), {dboPlus}),
                          list(num(u"6"), num(u"7.0"), col(u"N"))),
                       cmp(TVuvExpression::CreateFactor(TVuvSimpleFactor::CreateFunction(std::move(fn))),
                           tcoGreaterOrEqual, num(u"2000"))));
  auto d = any(conds(cond(cmp(col(u"NEV"), tcoHas, str(u"e"))), cond(isNull(col(u"X")))));
  ReadLocks locks(*catalog_);
  c->Prepare(context_.get(), 0);
  d->Prepare(context_.get(), 0);
  TVuvAccessor* a = accessor();
  int selected = 0;
  // The first pass lets the evaluation set up whatever it keeps for reuse, and its allocations are
  // ignored; the second pass over the same records must allocate nothing.
  for (int pass = 0; pass < 2; ++pass) {
    std::uint64_t during = 0;
    for (std::int16_t r = a->First(); r == 0; r = a->Next()) {
      // Only the two Evaluate calls lie between the readings, so allocations made by moving the
      // accessor are not counted.
      const std::uint64_t before = allocations();
      const bool hit = c->Evaluate();
      d->Evaluate();
      during += allocations() - before;
      if (pass == 1 && hit) ++selected;
    }
    if (pass == 1) {
      EXPECT_EQ(during, 0u);
    }
  }
  // Guards against a condition that rejects every record, where the zero would say nothing about a
  // full match.
  EXPECT_GT(selected, 0);
  // The counter itself works.
  const std::uint64_t before = allocations();
  auto probe = std::make_unique<int>(1);
  EXPECT_EQ(allocations() - before, 1u);
}

}  // namespace
