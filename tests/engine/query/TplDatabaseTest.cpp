// SQL conditions and calculations over a session's context: ratings, scores and the choice
// of an index with its key range; evaluation, preparation and the context bases.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/query/TplDatabase.h"
#include "tests/engine/query/ExpressionFixture.h"
#include "tests/engine/query/SqlConditionFixture.h"

using namespace sqlcondtest;
using exprtest::all;
using exprtest::any;
using exprtest::cmp;
using exprtest::col;
using exprtest::cond;
using exprtest::conds;
using exprtest::factors;
using exprtest::group;
using exprtest::num;
using exprtest::str;

namespace {

using TreeMaker = std::function<std::unique_ptr<TVuvSearchCondition>()>;

struct ExpectedRating {
  std::int16_t FieldNo;
  std::int16_t Rating;
  bool Lower;
  bool Upper;
  bool Joined = false;
};

// One key level expected in the lower and the upper key.
struct ExpectedKey {
  std::int16_t FieldNo;
  String Lower;
  String Upper;
};

struct ChoiceCase {
  const char* Name;
  std::vector<std::pair<String, String>> Indexes;
  bool AutoCreate;
  TreeMaker Tree;
  TVuvPrepareOptions Options;
  std::vector<ExpectedRating> Ratings;  // before merging, in the order of the comparisons
  String Chosen;                        // index name; empty: none; "*": a temporary index
  bool Reverse;
  std::vector<ExpectedKey> Keys;
};

std::unique_ptr<TVuvSearchCondition> like(const String& Pattern, char16_t Escape = 0) {
  auto f = cmp(col(u"NEV"), tcoLike, str(Pattern));
  f->SetLikeEscapeChar(Escape);
  return cond(std::move(f));
}

const String kIntMax = u"2147483647";
const String kNull = u"NULL";

std::vector<ChoiceCase> choiceCases() {
  return {
      {"equality and a lower bound on a two-level index",
       {{u"AB", u"A, B"}},
       false,
       [] { return all(factors(cmp(col(u"A"), tcoEqual, num(u"5")), cmp(col(u"B"), tcoGreater, num(u"3")))); },
       0,
       {{kA, 4, true, true}, {kB, 1, true, false}},
       u"AB",
       false,
       {{kA, u"5", u"5"}, {kB, u"3", kIntMax}}},
      {"OR at the top rates nothing",
       {{u"AB", u"A, B"}},
       true,
       [] {
         return any(conds(cond(cmp(col(u"A"), tcoEqual, num(u"5"))), cond(cmp(col(u"B"), tcoEqual, num(u"3")))));
       },
       0,
       {},
       u"",
       false,
       {}},
      {"LIKE with a prefix is a closed range",
       {{u"ByNev", u"NEV"}},
       false,
       [] { return like(u"Sm%"); },
       0,
       {{kNev, 3, true, true}},
       u"ByNev",
       false,
       {{kNev, u"Sm", String(u"Sm") + char16_t(0)}}},
      {"LIKE beginning with a wildcard rates nothing",
       {{u"ByNev", u"NEV"}},
       true,
       [] { return like(u"%th"); },
       0,
       {},
       u"",
       false,
       {}},
      {"two bounds of one column make a closed range",
       {{u"ByA", u"A"}},
       false,
       [] { return all(factors(cmp(col(u"A"), tcoGreater, num(u"5")), cmp(col(u"A"), tcoLess, num(u"10")))); },
       0,
       {{kA, 3, true, true}},
       u"ByA",
       false,
       {{kA, u"5", u"10"}}},
      {"BETWEEN is a closed range",
       {{u"ByA", u"A"}},
       false,
       [] { return cond(TVuvBooleanFactor::CreateBetween(col(u"A"), num(u"5"), num(u"10"))); },
       0,
       {{kA, 3, true, true}},
       u"ByA",
       false,
       {{kA, u"5", u"10"}}},
      {"a constant on the left is mirrored",
       {{u"ByA", u"A"}},
       false,
       [] { return cond(cmp(num(u"5"), tcoLess, col(u"A"))); },
       0,
       {{kA, 1, true, false}},
       u"ByA",
       false,
       {{kA, u"5", kIntMax}}},
      {"NOT turns < into >=",
       {{u"ByA", u"A"}},
       false,
       [] { return cond(group(cond(cmp(col(u"A"), tcoLess, num(u"5"))), true)); },
       0,
       {{kA, 2, true, false}},
       u"ByA",
       false,
       {{kA, u"5", kIntMax}}},
      {"NOT over an OR rates nothing",
       {{u"ByA", u"A"}},
       true,
       [] {
         return cond(group(any(conds(cond(cmp(col(u"A"), tcoEqual, num(u"1"))),
                                     cond(cmp(col(u"B"), tcoEqual, num(u"2"))))),
                           true));
       },
       0,
       {},
       u"",
       false,
       {}},
      {"an index on the second column alone is not enough",
       {{u"ByB", u"B"}},
       false,
       [] { return all(factors(cmp(col(u"A"), tcoEqual, num(u"5")), cmp(col(u"B"), tcoGreater, num(u"3")))); },
       0,
       {{kA, 4, true, true}, {kB, 1, true, false}},
       u"",
       false,
       {}},
      {"without a good index a temporary one of the ideal definition is made",
       {{u"ByB", u"B"}},
       true,
       [] { return all(factors(cmp(col(u"A"), tcoEqual, num(u"5")), cmp(col(u"B"), tcoGreater, num(u"3")))); },
       0,
       {{kA, 4, true, true}, {kB, 1, true, false}},
       u"*",
       false,
       {{kA, u"5", u"5"}, {kB, u"3", kIntMax}}},
      {"a descending index is read reversed",
       {{u"ByADesc", u"-A"}},
       false,
       [] { return cond(cmp(col(u"A"), tcoGreaterOrEqual, num(u"5"))); },
       0,
       {{kA, 2, true, false}},
       u"ByADesc",
       true,
       {{kA, kIntMax, u"5"}}},
      {"a descending later level under an ascending first one scores nothing",
       {{u"ADescB", u"A, -B"}, {u"ByA", u"A"}},
       false,
       [] { return all(factors(cmp(col(u"A"), tcoEqual, num(u"5")), cmp(col(u"B"), tcoGreater, num(u"3")))); },
       0,
       {{kA, 4, true, true}, {kB, 1, true, false}},
       u"ByA",
       false,
       {{kA, u"5", u"5"}}},
      {"the better rated column leads the ideal index",
       {{u"AB", u"A, B"}, {u"BA", u"B, A"}},
       false,
       [] {
         return all(factors(cmp(col(u"A"), tcoGreater, num(u"3")), cmp(col(u"A"), tcoLessOrEqual, num(u"10")),
                            cmp(col(u"B"), tcoEqual, num(u"1"))));
       },
       0,
       {{kA, 3, true, true}, {kB, 4, true, true}},
       u"BA",
       false,
       {{kB, u"1", u"1"}, {kA, u"3", u"10"}}},
      {"an equality outranks a bound of the same column",
       {{u"ByA", u"A"}},
       false,
       [] {
         return all(factors(cmp(col(u"A"), tcoGreaterOrEqual, num(u"3")), cmp(col(u"A"), tcoEqual, num(u"5"))));
       },
       0,
       {{kA, 4, true, true}},
       u"ByA",
       false,
       {{kA, u"5", u"5"}}},
      {"jokers make an equality a LIKE",
       {{u"ByNev", u"NEV"}},
       false,
       [] { return cond(cmp(col(u"NEV"), tcoEqual, str(u"Sm*"))); },
       PrepareOptionSet(tpoUseJokers),
       {{kNev, 3, true, true}},
       u"ByNev",
       false,
       {{kNev, u"Sm", String(u"Sm") + char16_t(0)}}},
      {"an escaped wildcard belongs to the prefix",
       {{u"ByNev", u"NEV"}},
       false,
       [] { return like(u"a!%b%", u'!'); },
       0,
       {{kNev, 3, true, true}},
       u"ByNev",
       false,
       {{kNev, u"a%b", String(u"a%b") + char16_t(0)}}},
      {"a column on the other side bounds nothing",
       {{u"ByA", u"A"}, {u"ByB", u"B"}},
       true,
       [] { return cond(cmp(col(u"A"), tcoEqual, col(u"B"))); },
       0,
       {{kA, 4, true, true, true}, {kB, 4, true, true, true}},
       u"",
       false,
       {}},
      {"a bound outside the column's type uses no index",
       {{u"ByA", u"A"}},
       false,
       [] { return cond(cmp(col(u"A"), tcoGreater, num(u"1E20"))); },
       0,
       {{kA, 1, true, false}},
       u"",
       false,
       {}},
      {"a text longer than its column uses no index",
       {{u"ByIsz", u"ISZ"}},
       false,
       [] { return cond(cmp(col(u"ISZ"), tcoLessOrEqual, str(String(20, u'a') + u"Z"))); },
       0,
       {{kIsz, 2, false, true}},
       u"",
       false,
       {}},
      {"a level without a bound reaches from null to the greatest value",
       {{u"AB", u"A, B"}},
       false,
       [] { return cond(cmp(col(u"A"), tcoEqual, num(u"7"))); },
       0,
       {{kA, 4, true, true}},
       u"AB",
       false,
       {{kA, u"7", u"7"}, {kB, kNull, kIntMax}}},
  };
}

class SqlIndexChoice : public SqlConditionFixture {};

TEST_F(SqlIndexChoice, EachCaseRatesChoosesAndBounds) {
  // The levels bounded at both ends by one value put off, over every case.
  int sharedEnds = 0;
  for (const ChoiceCase& c : choiceCases()) {
    SCOPED_TRACE(c.Name);
    static int tableNo = 0;
    const TVuvRltnIdx idx = makeTable(c.Indexes, u"Wahl" + IntToStr(++tableNo));
    ASSERT_GT(idx, 0);
    services()->FAutoCreateIndexes = c.AutoCreate;
    TVuvSqlCondition condition(c.Tree(), session_->Context());
    prepareFor(condition, idx, c.Options);

    // Ratings before merging, in the order of the comparisons.
    TVuvTableRatings ratings(1);
    ratings[0].RltnIdx = idx;
    condition.CalculateFieldRatings(condition.SearchCondition(), session_->Context(), ratings);
    ASSERT_EQ(ratings[0].FieldRatings.size(), c.Ratings.size());
    for (std::size_t i = 0; i < c.Ratings.size(); ++i) {
      const TVuvFieldRating& got = ratings[0].FieldRatings[i];
      EXPECT_EQ(got.FieldNo, c.Ratings[i].FieldNo) << i;
      EXPECT_EQ(got.Rating, c.Ratings[i].Rating) << i;
      EXPECT_EQ(got.LowerBound != nullptr, c.Ratings[i].Lower) << i;
      EXPECT_EQ(got.UpperBound != nullptr, c.Ratings[i].Upper) << i;
      EXPECT_EQ(got.JoinedRltnIdx != 0, c.Ratings[i].Joined) << i;
    }
    // Put off, the ratings are the same and name their bounds' values until MakeBounds makes
    // bounds that read as the ones made at once.
    condition.SetBoundsPutOff(true);
    TVuvTableRatings later(1);
    later[0].RltnIdx = idx;
    condition.CalculateFieldRatings(condition.SearchCondition(), session_->Context(), later);
    condition.SetBoundsPutOff(false);
    ASSERT_EQ(later[0].FieldRatings.size(), c.Ratings.size());
    TVuvSqlCondition::MakeBounds(later[0].FieldRatings);
    for (std::size_t i = 0; i < c.Ratings.size(); ++i) {
      const TVuvFieldRating& now = ratings[0].FieldRatings[i];
      const TVuvFieldRating& put = later[0].FieldRatings[i];
      EXPECT_EQ(put.FieldNo, now.FieldNo) << i;
      EXPECT_EQ(put.Rating, now.Rating) << i;
      EXPECT_EQ(put.JoinedRltnIdx, now.JoinedRltnIdx) << i;
      EXPECT_TRUE(put.LowerSource == nullptr && put.UpperSource == nullptr) << i;
      ASSERT_EQ(put.LowerBound != nullptr, c.Ratings[i].Lower) << i;
      ASSERT_EQ(put.UpperBound != nullptr, c.Ratings[i].Upper) << i;
      if (put.LowerBound) {
        EXPECT_EQ(put.LowerBound->SqlText(), now.LowerBound->SqlText()) << i;
      }
      if (put.UpperBound) {
        EXPECT_EQ(put.UpperBound->SqlText(), now.UpperBound->SqlText()) << i;
      }
    }

    TVuvRelation* r = relation(idx);
    const TVuvIndexNo before = r->LastIndexNo();
    std::vector<std::uint8_t> lower(4 + 32768, 0), upper(4 + 32768, 0);
    auto* lo = reinterpret_cast<PVuvLongIndexInfo>(lower.data());
    auto* up = reinterpret_cast<PVuvLongIndexInfo>(upper.data());
    // Outside any table lock, so that a temporary index can be written.
    const TVuvIndexNo chosen = condition.FindBestIndexAndBounds(idx, lo, up);
    if (c.Chosen.empty()) {
      EXPECT_EQ(chosen, -1);
      EXPECT_EQ(r->LastIndexNo(), before) << "no index is made";
      continue;
    }
    ASSERT_GE(chosen, 0) << lastError();
    if (c.Chosen == u"*") {
      EXPECT_GT(r->LastIndexNo(), before);
      EXPECT_GT(r->GetTempIndexNumber(r->GetIndexFile(chosen)->Name()), 0);
    } else {
      EXPECT_EQ(u8(r->GetIndexFile(chosen)->Name()), u8(c.Chosen));
    }
    bool reverse = false;
    TVuvFieldRatings merged;
    for (auto& f : ratings[0].FieldRatings) merged.push_back(std::move(f));
    EXPECT_EQ(condition.FindBestIndex(r, merged, reverse), chosen);
    EXPECT_EQ(reverse, c.Reverse);
    // Taken for a range from ratings put off, the chosen index's bounds read, entry by entry, as
    // those of the ratings made at once; an equality's two ends are one expression, and each
    // expression is owned once.
    {
      const TVuvSortDef* def = r->GetIndexFile(chosen)->IndexDef();
      std::vector<TVuvExpression*> made;
      condition.CalculateIndexBounds(r, def, merged, made);
      condition.SetBoundsPutOff(true);
      TVuvTableRatings put(1);
      put[0].RltnIdx = idx;
      condition.CalculateFieldRatings(condition.SearchCondition(), session_->Context(), put);
      condition.SetBoundsPutOff(false);
      EXPECT_EQ(condition.FindBestIndex(r, put[0].FieldRatings, reverse), chosen);
      // The columns whose rating names one value for both ends.
      std::vector<std::int16_t> oneValue;
      for (const TVuvFieldRating& f : put[0].FieldRatings)
        if (f.Rating > 0 && f.LowerSource != nullptr && f.LowerSource == f.UpperSource) oneValue.push_back(f.FieldNo);
      std::vector<std::unique_ptr<TVuvExpression>> owned;
      std::vector<TVuvExpression*> taken;
      TVuvSqlCondition::TakeIndexBounds(def, put[0].FieldRatings, owned, taken);
      ASSERT_EQ(taken.size(), made.size());
      std::size_t distinct = 0;
      for (std::size_t e = 0; e < made.size(); ++e) {
        ASSERT_EQ(taken[e] != nullptr, made[e] != nullptr) << "entry " << e;
        if (taken[e] == nullptr) continue;
        EXPECT_EQ(u8(taken[e]->SqlText()), u8(made[e]->SqlText())) << "entry " << e;
        if (e % 2 == 0 || taken[e] != taken[e - 1]) ++distinct;
        const std::int16_t column = def->Items[e / 2].ColumnNo;
        if (e % 2 == 1 && std::find(oneValue.begin(), oneValue.end(), column) != oneValue.end()) {
          EXPECT_EQ(taken[e], taken[e - 1]) << "entry " << e;
          ++sharedEnds;
        }
      }
      EXPECT_EQ(owned.size(), distinct);
      for (const auto& o : owned) EXPECT_NE(std::find(taken.begin(), taken.end(), o.get()), taken.end());
    }
    EXPECT_EQ(lo->DateiVerweis, 1);
    EXPECT_EQ(up->DateiVerweis, 2147483647);
    for (const ExpectedKey& k : c.Keys) {
      EXPECT_EQ(u8(keyText(idx, chosen, lo, k.FieldNo)), u8(k.Lower)) << "lower, column " << k.FieldNo;
      EXPECT_EQ(u8(keyText(idx, chosen, up, k.FieldNo)), u8(k.Upper)) << "upper, column " << k.FieldNo;
    }
  }
  EXPECT_GT(sharedEnds, 0);
}

// The scores of definitions: 100 for the first level's rating, half for each next one, up to
// the first level without a rating; the ideal definition takes the two best rated columns.
TEST_F(SqlIndexChoice, ScoresWeighLevelsByHalves) {
  const TVuvRltnIdx idx = makeTable();
  TVuvFieldRatings ratings(3);
  ratings[0].FieldNo = kB;
  ratings[0].Rating = 4;
  ratings[1].FieldNo = kA;
  ratings[1].Rating = 3;
  ratings[2].FieldNo = kF;
  ratings[2].Rating = 1;
  auto def = [](std::vector<std::pair<std::int16_t, bool>> Levels) {
    auto d = std::make_unique<TVuvSortDef>();
    for (auto [no, desc] : Levels) d->Items[d->LevelCount++] = TVuvSortLevel{ctInteger, no, 5, desc};
    return d;
  };
  struct Row {
    std::vector<std::pair<std::int16_t, bool>> Levels;
    std::int32_t Score;
    bool Reverse;
  };
  const std::vector<Row> rows = {
      {{{kB, false}}, 400, false},
      {{{kB, false}, {kA, false}}, 550, false},
      {{{kB, false}, {kA, false}, {kF, false}}, 575, false},
      {{{kA, false}, {kB, false}}, 500, false},
      {{{kCtip, false}, {kB, false}}, 0, false},
      {{{kB, false}, {kCtip, false}, {kA, false}}, 400, false},
      {{{kB, true}, {kA, false}}, 550, true},
      {{{kB, false}, {kA, true}}, 0, false},
      {{{kB, true}, {kA, true}}, 550, true},
  };
  for (const Row& row : rows) {
    bool reverse = !row.Reverse;
    EXPECT_EQ(TVuvSqlCondition::ScoreIndexDefinition(def(row.Levels).get(), ratings, reverse), row.Score);
    EXPECT_EQ(reverse, row.Reverse);
  }
  std::unique_ptr<TVuvSortDef> ideal = TVuvSqlCondition::IdealIndexDefinition(relation(idx), ratings);
  ASSERT_NE(ideal, nullptr);
  ASSERT_EQ(ideal->LevelCount, 2);
  EXPECT_EQ(ideal->Items[0].ColumnNo, kB);
  EXPECT_EQ(ideal->Items[1].ColumnNo, kA);
  EXPECT_FALSE(ideal->Items[0].Descending);
}

}  // namespace

namespace {

class SqlConditionBasics : public SqlConditionFixture {
 protected:
  void SetUp() override {
    SqlConditionFixture::SetUp();
    idx_ = makeTable();
    add(idx_, {{u"A", u"1"}, {u"F", u"1E300"}, {u"NEV", u"alma"}});
    add(idx_, {{u"A", u"2"}, {u"F", u"2"}, {u"NEV", u"körte"}});
    add(idx_, {{u"A", u"3"}, {u"NEV", u"szilva"}});
  }
  TVuvRltnIdx idx_ = 0;
};

template <class F>
std::int16_t engineCode(F&& Fn) {
  try {
    Fn();
  } catch (const EVuvEngine& E) {
    return E.Code();
  }
  return 0;
}

TEST_F(SqlConditionBasics, AnEmptyConditionAcceptsEveryRecordWithoutReadingOne) {
  TVuvSqlCondition c(u"", session_->DbEnvironment(), session_->Context());
  prepareFor(c, idx_);
  EXPECT_EQ(c.SearchCondition(), nullptr);
  TVuvRltnIdxSet read = MakeRltnIdxSet(idx_);
  EXPECT_TRUE(c.Evaluate(read));
  EXPECT_FALSE(RltnIdxSetNotEmpty(read));
  EXPECT_EQ(readThroughBestAccess(idx_, c, kA), (std::vector<String>{u"1", u"2", u"3"}));
}

TEST_F(SqlConditionBasics, AnUnpreparedConditionIsError7WithItsSource) {
  TVuvSqlCondition c(u"A = 1", session_->DbEnvironment(), session_->Context());
  std::string message;
  try {
    c.Evaluate();
    FAIL() << "evaluated unprepared";
  } catch (const EVuvEngine& E) {
    EXPECT_EQ(E.Code(), engine::errInvalidSearchCondition);
    message = u8(E.Message());
  }
  EXPECT_NE(message.find("A = 1"), std::string::npos) << message;
  std::vector<std::uint8_t> lower(4 + 32768), upper(4 + 32768);
  EXPECT_EQ(c.FindBestIndexAndBounds(idx_, reinterpret_cast<PVuvLongIndexInfo>(lower.data()),
                                     reinterpret_cast<PVuvLongIndexInfo>(upper.data())),
            -1);
}

// A condition made from a tree has no environment and no catalog to parse against: preparing
// prepares the tree it was given, as often as asked, and copies keep their own.
TEST_F(SqlConditionBasics, AConditionMadeFromATreePreparesThatTree) {
  TVuvSqlCondition c(all(factors(cmp(col(u"A"), tcoGreaterOrEqual, num(u"2")), cmp(col(u"NEV"), tcoLike, str(u"k%")))),
                     session_->Context());
  EXPECT_EQ(c.Environment(), nullptr);
  EXPECT_EQ(u8(c.Source()), "[A] >= 2 AND [NEV] LIKE 'k%'");
  for (int round = 0; round < 2; ++round) {
    prepareFor(c, idx_);
    EXPECT_EQ(readThroughBestAccess(idx_, c, kNev), (std::vector<String>{u"körte"})) << round;
  }
  std::unique_ptr<TVuvCondition> copy = c.Clone();
  c.Unprepare();
  prepareFor(*copy, idx_);
  EXPECT_EQ(readThroughBestAccess(idx_, *copy, kA), (std::vector<String>{u"2"}));
  EXPECT_EQ(copy->Syntax(), tesVudavIRA);
}

// The accessor set's primary relation comes back after preparing, also when preparing fails;
// the accessor's own buffer comes back after evaluating on a lent one, also when the
// evaluation fails.
TEST_F(SqlConditionBasics, TheBasesRestorePrimaryRelationAndBufferOnEveryPath) {
  const TVuvRltnIdx other = makeTable({}, u"Masik");
  TVuvAccessorSet* set = session_->Context()->AccessorSet();
  set->SetPrimaryRltnIdx(other);

  TVuvSqlCondition bad(cond(cmp(col(u"NINCS"), tcoEqual, num(u"1"))), session_->Context());
  EXPECT_EQ(engineCode([&] { prepareFor(bad, idx_); }), engine::errUnknownIdentifier);
  EXPECT_EQ(set->PrimaryRltnIdx(), other);

  TVuvSqlCondition good(cond(cmp(col(u"A"), tcoEqual, num(u"1"))), session_->Context());
  prepareFor(good, idx_);
  EXPECT_EQ(set->PrimaryRltnIdx(), other);

  // F * 1E10 overflows on the first record only.
  TVuvSqlCondition overflow(
      cond(cmp(exprtest::product(exprtest::list(col(u"F"), num(u"1E10")), {dboMultiply}), tcoGreater, num(u"0"))),
      session_->Context());
  prepareFor(overflow, idx_);
  TVuvAccessor* a = accessor(idx_);
  TVuvRelation* r = relation(idx_);
  ASSERT_EQ(r->BeginRead(true), 0);
  ASSERT_EQ(a->First(), 0);
  std::uint8_t* own = a->RecordPtrExc();
  std::vector<std::uint8_t> first(own, own + r->RecordSize());
  ASSERT_EQ(a->Next(), 0);
  own = a->RecordPtrExc();
  EXPECT_EQ(engineCode([&] { overflow.Evaluate(idx_, first.data()); }), engine::errValueOutOfRange);
  EXPECT_EQ(a->RecordPtrExc(), own);
  EXPECT_TRUE(good.Evaluate(idx_, first.data()));
  EXPECT_EQ(a->RecordPtrExc(), own);
  EXPECT_FALSE(good.Evaluate());  // the accessor stands on the second record
  r->EndRead();
}

// A plain column name means the primary relation's column, even when a table opened before
// it has a column of that name.
TEST_F(SqlConditionBasics, APlainNameIsAColumnOfTheConditionsOwnTable) {
  const TVuvRltnIdx second = makeTable({}, u"Masodik");
  ASSERT_GT(second, idx_);
  add(second, {{u"A", u"10"}, {u"NEV", u"barack"}});
  add(second, {{u"A", u"20"}, {u"NEV", u"alma"}});
  TVuvSqlCondition c(cond(cmp(col(u"A"), tcoGreater, num(u"15"))), session_->Context());
  prepareFor(c, second);
  EXPECT_EQ(readThroughBestAccess(second, c, kNev), (std::vector<String>{u"alma"}));
}

}  // namespace

namespace {

// The filters of the application's forms, made by the session's factory on a level-6 table.
class SqlFilters : public SqlConditionFixture {
 protected:
  void SetUp() override {
    SqlConditionFixture::SetUp();
    idx_ = makeTable({{u"ByIsz", u"ISZ"}, {u"ByDat", u"DAT"}, {u"ByCtip", u"CTIP"}});
    add(idx_, {{u"NEV", u"r1"}, {u"ISZ", u"IK/1"}, {u"DAT", u"15.03.2024"}, {u"OK", u"true"}, {u"TIP", u"a"},
               {u"CTIP", u"2"}});
    add(idx_, {{u"NEV", u"r2"}, {u"ISZ", u"IK/2"}, {u"DAT", u"15.03.2024"}, {u"OK", u"false"}, {u"TIP", u""},
               {u"CTIP", u"3"}});
    add(idx_, {{u"NEV", u"r3"}, {u"ISZ", u"IK/3"}, {u"DAT", u"16.03.2024"}, {u"TIP", u"b"}, {u"CTIP", u"1"}});
    add(idx_, {{u"NEV", u"r4"}, {u"ISZ", u"Ik/1"}, {u"DAT", u"15.03.2024"}, {u"CTIP", u"5"}});
    add(idx_, {{u"NEV", u"r5"}, {u"ISZ", u"IK/1"}, {u"OK", u"false"}, {u"TIP", u"c"}, {u"CTIP", u"7"}});
    // An empty text is stored as an empty text, not as null.
    setEmptyTip(u"r2");
  }

  void setEmptyTip(const String& Nev) {
    TVuvAccessor* a = accessor(idx_);
    TVuvRelation* r = relation(idx_);
    ASSERT_EQ(r->BeginRead(true), 0);
    std::int32_t recNo = 0;
    for (std::int16_t s = a->First(); s == 0; s = a->Next())
      if (text(r, a->RecordPtrExc(), kNev) == Nev) recNo = a->RecordNo();
    r->EndRead();
    ASSERT_GT(recNo, 0);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()));
    ASSERT_EQ(r->BeginWrite(true), 0);
    ASSERT_EQ(r->ReadRecord(recNo, rec.data()), 0);
    std::vector<std::uint8_t> orig = rec;
    r->SetAnsiString(rec.data(), kTip, AnsiString(), false);
    TVuvBlobDataList blobs;
    EXPECT_EQ(r->ReplaceRecord(rec.data(), orig.data(), blobs, recNo), 0) << lastError();
    r->EndWrite();
  }

  // The names of the records the filter text selects, and the index it read by.
  std::vector<String> filter(const String& Text, String* IndexName = nullptr) {
    std::unique_ptr<TVuvCondition> c = services()->CreateCondition(Text, 6);
    EXPECT_EQ(c->Syntax(), tesVudavIRA);
    EXPECT_NE(dynamic_cast<TVuvSqlCondition*>(c.get()), nullptr);
    prepareFor(*c, idx_);
    TVuvIndexNo chosen = -1;
    std::vector<String> out = readThroughBestAccess(idx_, *c, kNev, &chosen);
    if (IndexName != nullptr) *IndexName = chosen >= 0 ? relation(idx_)->GetIndexFile(chosen)->Name() : String();
    return out;
  }

  // The engine error code that making, preparing and evaluating a filter text raises.
  std::int16_t filterError(const String& Text, std::string* Message = nullptr) {
    try {
      std::unique_ptr<TVuvCondition> c = services()->CreateCondition(Text, 6);
      prepareFor(*c, idx_);
      c->Evaluate();
    } catch (const EVuvEngine& E) {
      if (Message != nullptr) *Message = u8(E.Message());
      return E.Code();
    }
    return 0;
  }

  TVuvRltnIdx idx_ = 0;
};

TEST_F(SqlFilters, TheThreeFiltersSelectExactlyTheirRecordsThroughTheirIndexes) {
  String index;
  // The Hungarian collation ignores case: "Ik/1" is the same text, in the index and in the filter.
  EXPECT_EQ(filter(u"ISZ = 'IK/1'", &index), (std::vector<String>{u"r1", u"r4", u"r5"}));
  EXPECT_EQ(u8(index), "ByIsz");
  EXPECT_EQ(filter(u"\"DAT\" = '15.03.2024' and OK <> 'true'", &index), (std::vector<String>{u"r2"}));
  EXPECT_EQ(u8(index), "ByDat");
  EXPECT_EQ(filter(u"TIP <> '' and CTIP > 1", &index), (std::vector<String>{u"r1", u"r5"}));
  EXPECT_EQ(u8(index), "ByCtip");
}

TEST_F(SqlFilters, AnEmptyFilterSelectsEveryRecord) {
  EXPECT_EQ(filter(u""), (std::vector<String>{u"r1", u"r2", u"r3", u"r4", u"r5"}));
}

TEST_F(SqlFilters, FaultyTextsAreTheirEngineErrors) {
  std::string message;
  EXPECT_EQ(filterError(u"NINCS = 1", &message), engine::errUnknownIdentifier);
  EXPECT_NE(message.find("NINCS"), std::string::npos) << message;
  EXPECT_EQ(filterError(u"ISZ = = 'x'", &message), engine::errExpressionSyntax);
  EXPECT_NE(message.find("Syntax error in expression"), std::string::npos) << message;
  // A filter ends after its condition: a stray ")" does not cut it silently.
  EXPECT_EQ(filterError(u"CTIP > 1) or CTIP < 9"), engine::errExpressionSyntax);
  EXPECT_EQ(filterError(u"CTIP > 1;"), 0);
  // Only statements run full-text predicates and sub-queries.
  EXPECT_EQ(filterError(u"CONTAINS('r1' IN NEV)", &message), engine::errNotSupported);
  EXPECT_EQ(filterError(u"CTIP IN (SELECT CTIP FROM Irat)", &message), engine::errNotSupported);
  EXPECT_EQ(filterError(u"EXISTS (SELECT * FROM Irat)", &message), engine::errNotSupported);
}

TEST_F(SqlFilters, AnUnpreparedFilterIsError7) {
  std::unique_ptr<TVuvCondition> c = services()->CreateCondition(u"CTIP > 1", 6);
  try {
    c->Evaluate(idx_, accessor(idx_)->RecordPtrExc());
    FAIL() << "evaluated unprepared";
  } catch (const EVuvEngine& E) {
    EXPECT_EQ(E.Code(), engine::errInvalidSearchCondition);
  }
}

// A walk hands a filter the buffer the accessor reads already; a check hands it a buffer of
// its own. Both must judge the record in the buffer they give, and a lent buffer must be given
// back: every record of a walk is judged in its own buffer, in a copy and again in the copy of
// the record before, over comparisons of every operator, NOT, nulls, OR and Hungarian texts.
TEST_F(SqlFilters, AFilterJudgesTheBufferItIsGivenWhetherTheAccessorsOwnOrLent) {
  add(idx_, {{u"NEV", u"Ödön"}, {u"ISZ", u"ők/1"}, {u"TIP", u"Ő"}, {u"CTIP", u"3"}, {u"A", u"-4"}});
  add(idx_, {{u"NEV", u"őz"}, {u"ISZ", u"ŐK/1"}, {u"TIP", u"ő"}, {u"A", u"12"}, {u"F", u"2.5"}});
  add(idx_, {{u"NEV", u"Öt"}, {u"TIP", u"o"}, {u"CTIP", u"-1"}, {u"DAT", u"16.03.2024"}, {u"OK", u"true"}});
  const String texts[] = {
      u"CTIP = 3", u"CTIP <> 3", u"CTIP < 3", u"CTIP <= 3", u"CTIP > 3", u"CTIP >= 3",
      u"NOT CTIP > 1", u"NOT CTIP = 3", u"A IS NULL", u"A IS NOT NULL", u"A < 0 or F > 2",
      u"TIP = 'a'", u"TIP <> 'a'", u"NOT TIP = 'b'", u"TIP = 'ő'", u"TIP <> 'Ő'", u"TIP < 'p'",
      u"ISZ = 'ők/1'", u"NEV >= 'öt'", u"NEV LIKE 'r%'", u"CTIP BETWEEN 2 AND 5", u"CTIP IN (1, 7, -1)",
      u"\"DAT\" = '15.03.2024' and OK <> 'true'", u"CTIP = 3 or TIP = 'c'", u"NOT (CTIP > 2 and TIP IS NULL)",
      u"TIP <> '' and CTIP > 1",
  };
  TVuvAccessor* a = accessor(idx_);
  TVuvRelation* r = relation(idx_);
  for (const String& text : texts) {
    std::unique_ptr<TVuvCondition> c = services()->CreateCondition(text, 6);
    ASSERT_NE(dynamic_cast<TVuvSqlCondition*>(c.get()), nullptr) << u8(text);
    prepareFor(*c, idx_);
    ASSERT_EQ(r->BeginRead(true), 0);
    std::vector<std::uint8_t> before;
    bool beforeAnswer = false;
    int trueCount = 0, records = 0;
    for (std::int16_t s = a->First(); s == 0; s = a->Next(), ++records) {
      std::uint8_t* own = a->RecordPtrExc();
      const std::vector<std::uint8_t> copy(own, own + r->RecordSize());
      const bool inOwn = c->Evaluate(idx_, own);
      EXPECT_EQ(c->Evaluate(idx_, copy.data()), inOwn) << u8(text) << " record " << a->RecordNo();
      if (!before.empty()) {
        EXPECT_EQ(c->Evaluate(idx_, before.data()), beforeAnswer) << u8(text);
      }
      // The accessor reads its own buffer again, which still holds its record.
      EXPECT_EQ(a->RecordPtrExc(), own) << u8(text);
      EXPECT_EQ(std::memcmp(a->RecordPtrExc(), copy.data(), copy.size()), 0) << u8(text);
      EXPECT_EQ(c->Evaluate(), inOwn) << u8(text);
      // The walk that also collects the deciding relations is the general way to the answer.
      TVuvRltnIdxSet deciding{};
      EXPECT_EQ(c->Evaluate(deciding), inOwn) << u8(text) << " record " << a->RecordNo();
      before = copy;
      beforeAnswer = inOwn;
      trueCount += inOwn ? 1 : 0;
    }
    r->EndRead();
    EXPECT_EQ(records, 8) << u8(text);
    // The cases are chosen so that none is always true or never true on these records.
    EXPECT_GT(trueCount, 0) << u8(text);
    EXPECT_LT(trueCount, records) << u8(text);
  }
}

TEST_F(SqlFilters, OlderLevelsAndAtSignsMakeProceduralConditions) {
  EXPECT_EQ(services()->CreateCondition(u"CTIP > 1", 4)->Syntax(), tesRezivUZ);
  std::unique_ptr<TVuvCondition> at = services()->CreateCondition(u"@CTIP > 1", 6);
  EXPECT_EQ(at->Syntax(), tesRezivUZ);
  EXPECT_EQ(u8(at->Source()), "CTIP > 1");
  EXPECT_EQ(dynamic_cast<TVuvSqlCondition*>(at.get()), nullptr);
  EXPECT_EQ(services()->CreateCalculation(u"CTIP + 1", 4)->Kind(), tesRezivUZ);
  EXPECT_EQ(services()->CreateCalculation(u"@CTIP + 1", 6)->Kind(), tesRezivUZ);
  EXPECT_EQ(services()->CreateCalculation(u"CTIP + 1", 6)->Kind(), tesVudavIRA);
}

// ---- SQL calculations ----

TEST_F(SqlFilters, ACalculationComputesOnTheCallersRecordAndConvertsToAForcedType) {
  std::unique_ptr<TVuvCalculation> calc = services()->CreateCalculation(u"CTIP * 10 + 1", 6);
  ASSERT_NE(dynamic_cast<TVuvSqlCalculation*>(calc.get()), nullptr);
  calc->Prepare(idx_, 0);
  ASSERT_NE(calc->ResultType(), nullptr);
  EXPECT_TRUE(RltnIdxInSet(calc->UsedRelations(), idx_));
  TVuvRelation* r = relation(idx_);
  TVuvAccessor* a = accessor(idx_);
  ASSERT_EQ(r->BeginRead(true), 0);
  ASSERT_EQ(a->First(), 0);
  std::vector<std::uint8_t> first(a->RecordPtrExc(), a->RecordPtrExc() + r->RecordSize());
  ASSERT_EQ(a->Next(), 0);
  std::uint8_t* own = a->RecordPtrExc();
  TVuvDataValue v;
  TVuvDataType::InitValue(v);
  calc->Calculate(idx_, first.data(), v);
  EXPECT_EQ(a->RecordPtrExc(), own);
  EXPECT_EQ(calc->ResultType()->GetInteger(v), 21);
  calc->ResultType()->DoneValue(v);
  // A forced text type: the value is converted.
  const TVuvDataType* textType = TVuvDataType::GetDataType(ctWideString, true, 20, 6);
  calc->ForceResultType(textType);
  TVuvDataType::InitValue(v);
  calc->Calculate(idx_, first.data(), v);
  EXPECT_EQ(u8(textType->GetWideString(v)), "21");
  textType->DoneValue(v);
  r->EndRead();
  // The whole text is one expression.
  std::unique_ptr<TVuvCalculation> bad = services()->CreateCalculation(u"CTIP + 1 2", 6);
  EXPECT_THROW(bad->Prepare(idx_, 0), EVuvEngine);
  std::unique_ptr<TVuvCalculation> unprepared = services()->CreateCalculation(u"CTIP", 6);
  TVuvDataType::InitValue(v);
  EXPECT_THROW(unprepared->Calculate(v), EVuvEngine);
}

TEST_F(SqlFilters, CalculationsThatDifferInSpacingAreTheSame) {
  std::unique_ptr<TVuvCalculation> a = services()->CreateCalculation(u"CTIP*10+  1", 6);
  std::unique_ptr<TVuvCalculation> b = services()->CreateCalculation(u"CTIP * 10 + 1", 6);
  std::unique_ptr<TVuvCalculation> c = services()->CreateCalculation(u"CTIP * 10 + 2", 6);
  EXPECT_TRUE(a->IsSame(b.get()));
  EXPECT_FALSE(a->IsSame(c.get()));
  b->Prepare(idx_, 0);
  EXPECT_TRUE(a->IsSame(b.get()));
  EXPECT_TRUE(b->IsSame(b->Clone().get()));
  EXPECT_FALSE(a->IsSame(services()->CreateCalculation(u"CTIP * 10 + 1", 4).get()));
}

}  // namespace
