// Property: for random conditions over a table of 3,000 records with nulls and several
// indexes, the records read through the index and key range that the condition chooses are
// exactly those a full walk accepts, and, for conditions over the number columns, exactly
// those a three-valued evaluation of the generated values accepts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/query/TplDatabase.h"
#include "tests/engine/query/ExpressionFixture.h"
#include "tests/engine/query/SqlConditionFixture.h"

using namespace sqlcondtest;

namespace {

using Number = std::optional<double>;  // empty: null

// The number columns of one record as stored.
struct Record {
  std::int32_t Id = 0;
  // Empty means null in the stored record. A and B are widened to double, which holds their small
  // integers exactly, so one comparison serves all three columns.
  Number A, B, F;
};

// Truth values of the model: only true selects.
enum class Tv { True, False, Unknown };

// Unknown stays Unknown under NOT, so a record with a null in the compared column is selected
// neither by the comparison nor by its negation.
Tv notOf(Tv V) { return V == Tv::True ? Tv::False : V == Tv::False ? Tv::True : Tv::Unknown; }
// False is tested before Unknown because one false operand decides an AND: False with Unknown is
// False, and a NOT around it then selects the record. With the tests swapped it would stay
// Unknown.
Tv andOf(Tv X, Tv Y) {
  if (X == Tv::False || Y == Tv::False) return Tv::False;
  if (X == Tv::Unknown || Y == Tv::Unknown) return Tv::Unknown;
  return Tv::True;
}
// The mirror of andOf: one true operand decides an OR even beside Unknown, so a null in one column
// does not hide a match in the other.
Tv orOf(Tv X, Tv Y) {
  if (X == Tv::True || Y == Tv::True) return Tv::True;
  if (X == Tv::Unknown || Y == Tv::Unknown) return Tv::Unknown;
  return Tv::False;
}

// A generated condition: the tree and, where it only reads number columns, its model.
struct Generated {
  // Moved into the condition under test before Model is run, so Model must not point into it.
  std::unique_ptr<TVuvSearchCondition> Tree;
  std::function<Tv(const Record&)> Model;  // empty when a text column takes part
};

// Builds the tree and the model of a condition side by side from one random sequence: condition()
// nests AND, OR and NOT down to the given depth and predicate() supplies the leaves. Each model
// captures copies, because it runs long after the call that made it has returned.
class Generator {
 public:
  explicit Generator(std::uint32_t Seed) : rng_(Seed) {}

  // Uniform over 0 to N - 1, so N must be at least 1 and must match the length of the array it
  // indexes.
  int pick(int N) { return std::uniform_int_distribution<int>(0, N - 1)(rng_); }

  // A constant for a number column: mostly within the stored values, sometimes far outside.
  std::pair<String, double> constant(bool Float) {
    // The text goes into the tree and the double into the model, so both must denote the same
    // number. Four draws in ten give a value far outside -60 to 60.
    switch (pick(10)) {
      case 0: return {u"3000000000", 3000000000.0};
      case 1: return {u"-1E20", -1e20};
      case 2: return {u"1E17", 1e17};
      case 3: return {u"-1E17", -1e17};
      default: {
        // Gives -60 to 60, while A and B are filled from -50 to 50, so some constants fall just
        // beyond the stored keys at either end.
        const int v = pick(121) - 60;
        if (Float && pick(3) == 0) {
          // A half is exact in binary, so the text and the double cannot differ by rounding. For v
          // = -3 this is -2.5, written "-2.5".
          const double d = v + 0.5;
          return {FloatToStrF(d), d};
        }
        return {IntToStr(v), double(v)};
      }
    }
  }

  static String FloatToStrF(double D) {
    // to_string writes six decimals: 2.5 becomes "2.500000" and is cut to "2.5". A whole number
    // would be cut to "3.", which gets a zero back to become "3.0".
    std::string s = std::to_string(D);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.push_back('0');
    return rtl::fromUtf8(s);
  }

  Generated predicate() {
    static const char16_t* kColumns[] = {u"A", u"B", u"F"};
    const int c = pick(3);
    const String name = kColumns[c];
    // Captures the column number by value, since the copy kept in Model outlives this call.
    auto value = [c](const Record& R) { return c == 0 ? R.A : c == 1 ? R.B : R.F; };
    const bool flt = c == 2;
    static const TVuvComparisonOperator kOps[] = {tcoEqual, tcoUnequal, tcoLess, tcoLessOrEqual, tcoGreater,
                                                  tcoGreaterOrEqual};
    // A null on either side gives Unknown before any value is dereferenced. The lambda captures
    // nothing, so each model can hold its own copy.
    auto compare = [](TVuvComparisonOperator Op, Number X, Number Y) {
      if (!X || !Y) return Tv::Unknown;
      bool r = false;
      switch (Op) {
        case tcoEqual: r = *X == *Y; break;
        case tcoUnequal: r = *X != *Y; break;
        case tcoLess: r = *X < *Y; break;
        case tcoLessOrEqual: r = *X <= *Y; break;
        case tcoGreater: r = *X > *Y; break;
        default: r = *X >= *Y; break;
      }
      return r ? Tv::True : Tv::False;
    };
    Generated g;
    // Nine equal draws: 0 and 1 share the plain comparison, and 7 and 8 both reach the default, so
    // about two leaves in nine read a text column.
    switch (pick(9)) {
      case 0:
      case 1: {  // column op constant
        const TVuvComparisonOperator op = kOps[pick(6)];
        auto [text, v] = constant(flt);
        g.Tree = exprtest::cond(exprtest::cmp(exprtest::col(name), op, exprtest::num(text)));
        g.Model = [=](const Record& R) { return compare(op, value(R), v); };
        break;
      }
      case 2: {  // constant op column
        const TVuvComparisonOperator op = kOps[pick(6)];
        auto [text, v] = constant(flt);
        g.Tree = exprtest::cond(exprtest::cmp(exprtest::num(text), op, exprtest::col(name)));
        g.Model = [=](const Record& R) { return compare(op, Number(v), value(R)); };
        break;
      }
      case 3: {  // BETWEEN
        // The bounds are not put in order. With 10 and -5 no value lies between, so the plain form
        // selects nothing and the NOT form selects each record whose column is not null.
        auto [lt, lo] = constant(flt);
        auto [ut, hi] = constant(flt);
        const bool no = pick(4) == 0;
        g.Tree = exprtest::cond(
            TVuvBooleanFactor::CreateBetween(exprtest::col(name), exprtest::num(lt), exprtest::num(ut), no));
        g.Model = [=](const Record& R) {
          const Tv t = andOf(compare(tcoGreaterOrEqual, value(R), lo), compare(tcoLessOrEqual, value(R), hi));
          return no ? notOf(t) : t;
        };
        break;
      }
      case 4: {  // IN
        auto [t1, v1] = constant(flt);
        auto [t2, v2] = constant(flt);
        const bool no = pick(4) == 0;
        g.Tree = exprtest::cond(
            exprtest::in(exprtest::col(name), exprtest::list(exprtest::num(t1), exprtest::num(t2)), no));
        g.Model = [=](const Record& R) {
          // IN is an OR of equalities. A null column makes both Unknown, so NOT IN does not select
          // it either. The two constants may be equal, which puts a duplicate in the list.
          const Tv t = orOf(compare(tcoEqual, value(R), v1), compare(tcoEqual, value(R), v2));
          return no ? notOf(t) : t;
        };
        break;
      }
      case 5: {  // IS [NOT] NULL
        const bool no = pick(2) == 0;
        g.Tree = exprtest::cond(exprtest::isNull(exprtest::col(name), no));
        // This test is never Unknown. For a null column the left side is true, so IS NULL (no =
        // false) gives True and IS NOT NULL gives False.
        g.Model = [=](const Record& R) { return (!value(R).has_value()) != no ? Tv::True : Tv::False; };
        break;
      }
      case 6: {  // column against column
        const TVuvComparisonOperator op = kOps[pick(6)];
        // Steps one or two places on, modulo 3, so the other column is never the same one: from F
        // (2) it reaches A (0) or B (1).
        const int d = (c + 1 + pick(2)) % 3;
        auto other = [d](const Record& R) { return d == 0 ? R.A : d == 1 ? R.B : R.F; };
        g.Tree = exprtest::cond(exprtest::cmp(exprtest::col(name), op, exprtest::col(kColumns[d])));
        g.Model = [=](const Record& R) { return compare(op, value(R), other(R)); };
        break;
      }
      // Model stays empty here, and that marks each condition containing this leaf as unmodelled.
      default: {  // a text column: judged by the full walk only
        static const char16_t* kPatterns[] = {u"cs%", u"sz%", u"c%", u"s%", u"%a", u"csa%", u"ő%", u"_z%", u"zs"};
        static const char16_t* kWords[] = {u"cs", u"csa", u"cz", u"d", u"sz", u"sza", u"s", u"zs", u"ő", u""};
        static const char16_t* kTextColumns[] = {u"NEV", u"W"};
        const String column = kTextColumns[pick(2)];
        if (pick(2) == 0) {
          g.Tree = exprtest::cond(exprtest::cmp(exprtest::col(column), tcoLike, exprtest::str(kPatterns[pick(9)])));
        } else {
          g.Tree = exprtest::cond(exprtest::cmp(exprtest::col(column), kOps[pick(6)], exprtest::str(kWords[pick(10)])));
        }
        break;
      }
    }
    return g;
  }

  Generated condition(int Depth) {
    // Depth 0 forces a leaf, which ends the recursion. Above it two draws in five stop early, so
    // the trees vary in height.
    if (Depth == 0 || pick(5) < 2) return predicate();
    switch (pick(3)) {
      case 0: {  // AND of two or three
        const int n = 2 + pick(2);
        std::vector<std::unique_ptr<TVuvBooleanFactor>> fs;
        std::vector<std::function<Tv(const Record&)>> models;
        bool modelled = true;
        for (int i = 0; i < n; ++i) {
          Generated part = condition(Depth - 1);
          // One part without a model leaves the whole AND without one. The empty function is still
          // stored below, but it is never called because g.Model is then not set.
          modelled = modelled && part.Model;
          models.push_back(part.Model);
          fs.push_back(exprtest::group(std::move(part.Tree)));
        }
        Generated g;
        g.Tree = exprtest::all(std::move(fs));
        if (modelled)
          g.Model = [models](const Record& R) {
            // True is the neutral start for andOf, so the first part alone decides the first step.
            Tv t = Tv::True;
            for (const auto& m : models) t = andOf(t, m(R));
            return t;
          };
        return g;
      }
      case 1: {  // OR of two
        Generated x = condition(Depth - 1);
        Generated y = condition(Depth - 1);
        Generated g;
        g.Tree = exprtest::any(exprtest::conds(exprtest::cond(exprtest::group(std::move(x.Tree))),
                                               exprtest::cond(exprtest::group(std::move(y.Tree)))));
        if (x.Model && y.Model) g.Model = [mx = x.Model, my = y.Model](const Record& R) { return orOf(mx(R), my(R)); };
        return g;
      }
      default: {  // NOT
        Generated x = condition(Depth - 1);
        Generated g;
        g.Tree = exprtest::cond(exprtest::group(std::move(x.Tree), true));
        if (x.Model) g.Model = [m = x.Model](const Record& R) { return notOf(m(R)); };
        return g;
      }
    }
  }

 private:
  std::mt19937 rng_;
};

class SqlIndexChoiceProperty : public SqlConditionFixture {};

// Fills the table, reads the stored numbers back, then runs each random condition twice, through
// its chosen access and as a full walk, and compares the record ids. Conditions with a model are
// also checked against the values read back.
TEST_F(SqlIndexChoiceProperty, RangeReadsEqualAFullWalkAndTheThreeValuedModel) {
  // A leads ByA and ByANev and comes second in ByBA, so a condition on A has several indexes to
  // choose from, and one on A and B can use a compound key.
  const TVuvRltnIdx idx = makeTable({{u"ByA", u"A"},
                                     {u"ByBA", u"B, A"},
                                     {u"ByFDesc", u"-F"},
                                     {u"ByNev", u"NEV"},
                                     {u"ByANev", u"A, NEV"},
                                     {u"ByW", u"W"}});
  // Separate from the Generator's sequence, so a change to the table's contents does not change
  // which conditions are drawn.
  std::mt19937 rng(20261213);
  auto pick = [&](int N) { return std::uniform_int_distribution<int>(0, N - 1)(rng); };
  static const char16_t* kSyllables[] = {u"cs", u"sz", u"zs", u"c", u"s", u"z", u"a", u"ő", u"d", u"e"};
  auto word = [&]() {
    String w;
    // One to three syllables. "c" followed by "s" spells the same text as the single syllable
    // "cs".
    for (int i = 1 + pick(3); i > 0; --i) w += kSyllables[pick(10)];
    return w;
  };
  static const char16_t* kFloats[] = {u"1E17", u"-1E17", u"1E20", u"-1E20", u"0"};
  auto fnum = [&]() -> String {
    if (pick(4) == 0) return kFloats[pick(5)];
    // The half is appended to the text, so -3 becomes -3.5 here, where constant() would make -2.5
    // of it.
    return IntToStr(pick(121) - 60) + (pick(2) ? u".5" : u"");
  };
  auto number = [&]() -> String { return pick(10) == 0 ? String() : IntToStr(pick(101) - 50); };
  for (int i = 0; i < 3000; ++i)
    add(idx, {{u"A", number()},
              {u"B", number()},
              {u"F", pick(10) == 0 ? String() : fnum()},
              {u"NEV", pick(8) == 0 ? String() : word()},
              {u"W", pick(8) == 0 ? String() : word()}});

  // The stored values, read back.
  TVuvRelation* r = relation(idx);
  TVuvAccessor* a = accessor(idx);
  std::vector<Record> records;
  auto numberOf = [&](std::int16_t FieldNo) -> Number {
    const TVuvDataType* t = TVuvDataType::GetVariableType(r->GetColumnDef(FieldNo)->DataType);
    TVuvDataValue v;
    TVuvDataType::InitValue(v);
    r->GetValue(a->RecordPtrExc(), FieldNo, v, t);
    Number n;
    // Only a ctFloat column is read as double, the others as integer. A null leaves n empty, and n
    // is filled before DoneValue ends the use of v.
    if (!t->IsNull(v)) n = t->ColumnType() == ctFloat ? t->GetDouble(v) : double(t->GetInteger(v));
    t->DoneValue(v);
    return n;
  };
  ASSERT_EQ(r->BeginRead(true), 0);
  for (std::int16_t s = a->First(); s == 0; s = a->Next()) {
    Record rec;
    std::int32_t id = 0;
    r->GetRecordId(a->RecordPtrExc(), id);
    rec.Id = id;
    rec.A = numberOf(kA);
    rec.B = numberOf(kB);
    rec.F = numberOf(kF);
    records.push_back(rec);
  }
  r->EndRead();
  // A walk that stopped early on an error status would also leave the loop, and this count catches
  // it before the model is built on too few records.
  ASSERT_EQ(records.size(), 3000u);

  auto ids = [&](TVuvCondition& C, bool BestAccess, TVuvIndexNo& Chosen) {
    std::vector<std::int32_t> out;
    Chosen = -1;
    // The best access is chosen outside the read lock, so that a temporary index can be made.
    if (BestAccess) {
      a->SetBestAccess(&C);
      if (a->AccessType() == tatIndex) Chosen = a->CurrentIndexNo();
    }
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns a
    // vector.
    EXPECT_EQ(r->BeginRead(true), 0);
    for (std::int16_t s = a->First(); s == 0; s = a->Next())
      if (C.Evaluate(idx, a->RecordPtrExc())) {
        std::int32_t id = 0;
        r->GetRecordId(a->RecordPtrExc(), id);
        out.push_back(id);
      }
    r->EndRead();
    // Puts the accessor back to the native order without a range. The next call with BestAccess
    // false sets no access of its own and relies on this to see the whole table.
    a->ClearRange();
    a->SetAccess(kNativeSortNo, false);
    // An index delivers records in key order, so the ids are sorted before comparing. Duplicates
    // are kept, so a record read twice by a range fails the test.
    std::sort(out.begin(), out.end());
    return out;
  };

  Generator gen(4711);
  int indexed = 0, modelled = 0, nonEmpty = 0;
  for (int n = 0; n < 500; ++n) {
    Generated g = gen.condition(3);
    // Taken before the tree is moved into the condition below.
    const String text = g.Tree->SqlText();
    SCOPED_TRACE(u8(text));
    // True for n = 0, 5, 10 and so on, 100 of the 500 conditions. The rest must do with the
    // indexes already there.
    services()->FAutoCreateIndexes = n % 5 == 0;
    TVuvSqlCondition c(std::move(g.Tree), session_->Context());
    prepareFor(c, idx);
    TVuvIndexNo chosen = -1, none = -1;
    const std::vector<std::int32_t> ranged = ids(c, true, chosen);
    const std::vector<std::int32_t> walked = ids(c, false, none);
    ASSERT_EQ(ranged, walked) << "index " << chosen;
    if (chosen >= 0) ++indexed;
    if (!walked.empty()) ++nonEmpty;
    if (g.Model) {
      ++modelled;
      std::vector<std::int32_t> expected;
      for (const Record& rec : records)
        if (g.Model(rec) == Tv::True) expected.push_back(rec.Id);
      std::sort(expected.begin(), expected.end());
      // The ranged result already equals the walked one here, so this check covers both.
      ASSERT_EQ(walked, expected);
    }
  }
  // The property says something only when indexes were used and rows were found.
  EXPECT_GT(indexed, 100);
  EXPECT_GT(modelled, 150);
  EXPECT_GT(nonEmpty, 250);
}

}  // namespace
