// Execution plans over real tables: building, links, restrictions, cut-back, outer joins,
// copies and texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/query/VuvExpression.h"
#include "engine/tables/VuvAdlModel.h"
#include "tests/engine/query/PlanFixture.h"

using namespace plantest;

namespace {

using Rows = std::vector<std::vector<std::int32_t>>;

// Turns an expected exception into a comparable text. An empty result means Fn returned normally,
// so comparing with the awaited message also fails when nothing was thrown. Exceptions of types
// other than Exception pass through to the test framework.
std::string failureOf(const std::function<void()>& Fn) {
  try {
    Fn();
  } catch (const Exception& E) {
    return u8(E.Message());
  }
  return "";
}

}  // namespace

// Tests compare what run(plan) delivers: one vector per row, holding a record number for each
// relation in the order they were added, with 0 where an outer join left that side null.
// GoogleTest builds a new fixture object per test, so the table indexes below start at 0 and each
// test must create its tables before using them.
class QueryExecPlanTest : public PlanFixture {
 protected:
  // A(K, V): 5 rows, B: 4 rows, C: 3 rows; K of the i-th row is i, V is 10 * i.
  void makeThree(std::int16_t Level = 6) {
    a_ = makeTable(u"A", Level, false, numbered(5));
    // B gets true here where A and C get false, and tests depend on the difference: B must have an
    // index on K, while a link to C must find none.
    b_ = makeTable(u"B", Level, true, numbered(4));
    c_ = makeTable(u"C", Level, false, numbered(3));
  }
  static std::vector<std::pair<Value, Value>> numbered(int N) {
    std::vector<std::pair<Value, Value>> rows;
    for (int i = 1; i <= N; ++i) rows.emplace_back(i, 10 * i);
    return rows;
  }
  // Builds (A First B) Second C. An operator follows the relation it joins to what was added
  // before, and the null conditions leave the joins without a restriction of their own.
  void join3(TVuvQueryExecutionPlan& Plan, TVuvJoinType First, TVuvJoinType Second) {
    Plan.BeginBuild(catalog_->AccessorSet());
    Plan.AddRelation(a_);
    Plan.AddRelation(b_);
    Plan.AddOperator(First, nullptr);
    Plan.AddRelation(c_);
    Plan.AddOperator(Second, nullptr);
    Plan.EndBuild();
  }

  TVuvRltnIdx a_ = 0, b_ = 0, c_ = 0;
};

// V reaches 50 in A, 40 in B and 30 in C, so each "> 100" condition rejects everything and the
// access count alone shows how early the plan gave up. The count starts anew with each run, since
// 60 is expected right after 5. It counts candidates tested rather than rows read on the way:
// adding those would give 5 + 20 + 60 = 85.
TEST_F(QueryExecPlanTest, AConditionFailingOnTheFirstTableCostsOneCandidatePerFirstRow) {
  makeThree();
  TVuvQueryExecutionPlan plan(catalog_.get());
  join3(plan, tjtCrossJoin, tjtCrossJoin);
  // Every candidate fails because of A alone: A moves on without B and C being scanned.
  plan.SetSearchCondition(condition(u"A.V > 100"));
  EXPECT_TRUE(run(plan).empty());
  EXPECT_EQ(plan.RowAccessCount(), 5);
  // A condition failing on C scans C for every (A, B) combination.
  plan.SetSearchCondition(condition(u"C.V > 100"));
  EXPECT_TRUE(run(plan).empty());
  EXPECT_EQ(plan.RowAccessCount(), 5 * 4 * 3);
  // Failing on B: C is skipped, B is scanned for every A row.
  plan.SetSearchCondition(condition(u"B.V > 100"));
  EXPECT_TRUE(run(plan).empty());
  EXPECT_EQ(plan.RowAccessCount(), 5 * 4);
}

TEST_F(QueryExecPlanTest, AFixedRecordIsDeliveredOnce) {
  makeThree();
  struct Case {
    std::int32_t recNo;
    Rows rows;
  };
  for (const Case& c : {Case{3, {{3}}}, Case{999, {}}}) {
    TVuvQueryExecutionPlan plan(catalog_.get());
    plan.InitFromRelation(catalog_->AccessorSet(), a_);
    // Fixing record 999 succeeds as well, although A has 5 rows. The missing record shows up in
    // the run, as an empty result and not as an error.
    EXPECT_TRUE(plan.SetFixedRecord(a_, c.recNo));
    EXPECT_FALSE(plan.SetFixedRecord(b_, c.recNo));  // not in the plan
    EXPECT_EQ(run(plan), c.rows) << c.recNo;
  }
}

// A's keys 1, 2, 3 meet B's keys 2, 4, 5 in a single pair, A's record 2 with B's record 1. B's
// records 2 and 3 come last in the right and full joins, because a right row is known to be
// unmatched only after the last left row has been tried. The results are compared unsorted, so
// this order is part of the test.
TEST_F(QueryExecPlanTest, OuterJoinsPadWithNullsAndDeliverUnmatchedRightRows) {
  a_ = makeTable(u"A", 6, false, {{1, 0}, {2, 0}, {3, 0}});
  b_ = makeTable(u"B", 4, false, {{2, 0}, {4, 0}, {5, 0}});
  struct Case {
    TVuvJoinType type;
    Rows rows;  // in delivery order
  };
  const Case cases[] = {
      {tjtInnerJoin, {{2, 1}}},
      {tjtLeftOuterJoin, {{1, 0}, {2, 1}, {3, 0}}},
      {tjtRightOuterJoin, {{2, 1}, {0, 2}, {0, 3}}},
      {tjtFullOuterJoin, {{1, 0}, {2, 1}, {3, 0}, {0, 2}, {0, 3}}},
  };
  for (const Case& c : cases) {
    TVuvQueryExecutionPlan plan(catalog_.get());
    plan.BeginBuild(catalog_->AccessorSet());
    plan.AddRelation(a_);
    plan.AddRelation(b_);
    plan.AddOperator(c.type, condition(u"A.K = B.K"));
    plan.EndBuild();
    EXPECT_EQ(run(plan), c.rows) << static_cast<int>(c.type);
  }
}

// No stored A row has a null K, so the search condition fails on A alone, the situation in which a
// plan may move A on without scanning B. Doing that here would leave B's records 1 to 3 unmarked
// as matched, and they would wrongly be delivered with a null A beside records 4 and 5.
TEST_F(QueryExecPlanTest, ACutNeverLosesUnmatchedRightRows) {
  // A RIGHT JOIN B ON A.K = B.K WHERE A.K IS NULL: the B rows without a partner.
  a_ = makeTable(u"A", 6, false, {{1, 0}, {2, 0}});
  b_ = makeTable(u"B", 6, false, {{1, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}});
  TVuvQueryExecutionPlan plan(catalog_.get());
  plan.BeginBuild(catalog_->AccessorSet());
  plan.AddRelation(a_);
  plan.AddRelation(b_);
  plan.AddOperator(tjtRightOuterJoin, condition(u"A.K = B.K"));
  plan.EndBuild();
  plan.SetSearchCondition(condition(u"A.K IS NULL"));
  EXPECT_EQ(run(plan), (Rows{{0, 4}, {0, 5}}));
}

TEST_F(QueryExecPlanTest, VisitedRowsCoverRecordNumbersAboveAMillion) {
  // B+-tree record numbers are ids: these start at 1,000,000.
  testsupport::createTable(services_, &files_, dir_ / "Big.tdbt", 6,
                           {{u"_XXX", ctRecordId, 1000000, u""}, {u"K", ctInteger, 0, u"", 0x20}});
  const TVuvRltnIdx big = catalog_->OpenTable(u"Big", u"", 15, true, false, false);
  ASSERT_GT(big, 0);
  {
    TVuvRelation* r = catalog_->GetRelation(big);
    ASSERT_EQ(r->BeginWrite(true), 0);
    for (int k = 1; k <= 4; ++k) append(big, k, std::nullopt);
    r->EndWrite();
  }
  const std::vector<StoredRow> stored = storedRows(big);
  ASSERT_EQ(stored.size(), 4u);
  // Makes sure the record numbers really are this large. With small ones the test would pass
  // without touching the case it is meant for.
  ASSERT_GE(stored[0].RecNo, 1000000);
  a_ = makeTable(u"A", 6, false, {{2, 0}, {4, 0}});
  TVuvQueryExecutionPlan plan(catalog_.get());
  plan.BeginBuild(catalog_->AccessorSet());
  plan.AddRelation(a_);
  plan.AddRelation(big);
  plan.AddOperator(tjtRightOuterJoin, condition(u"A.K = Big.K"));
  plan.EndBuild();
  // A's keys 2 and 4 pair with the second and fourth stored rows. The rows with keys 1 and 3 have
  // no partner and follow afterwards in record order.
  EXPECT_EQ(run(plan), (Rows{{1, stored[1].RecNo}, {2, stored[3].RecNo}, {0, stored[0].RecNo}, {0, stored[2].RecNo}}));
}

// The link is A.V = B.K. V = 2 finds B's records 1 and 3, V = 1 finds record 2, and both V = 9 and
// the null V give a row padded with 0.
TEST_F(QueryExecPlanTest, LinkJoinsReadTheRightTableWithinTheKeyOfTheLeftRow) {
  a_ = makeTable(u"A", 6, false, {{1, 2}, {2, 9}, {3, std::nullopt}, {4, 1}});
  b_ = makeTable(u"B", 6, true, {{2, 0}, {1, 0}, {2, 0}, {7, 0}});
  TVuvQueryExecutionPlan plan(catalog_.get());
  plan.BeginBuild(catalog_->AccessorSet());
  plan.AddRelation(a_);
  plan.AddRelation(b_);
  auto v = indexDef(a_, u"V");
  auto k = indexDef(b_, u"K");
  plan.AddOperator(tjtLeftOuterJoin, a_, b_, v.get(), k.get());
  plan.EndBuild();
  EXPECT_TRUE(plan.HasLink(a_, b_));
  EXPECT_TRUE(plan.HasLink(b_, a_));
  // A null link value matches nothing; rows come in the order of the index within the key.
  EXPECT_EQ(run(plan), (Rows{{1, 1}, {1, 3}, {2, 0}, {3, 0}, {4, 2}}));
  // Each left row read the right table within its key only.
  EXPECT_EQ(plan.RowAccessCount(), 5);
  // The "(K)" after B tells that the join reads B through its index on K, and "LJ" names the left
  // join.
  EXPECT_EQ(u8(plan.GetExpressionText()), "A\r\nLJ B(K)");
}

// A link finds its accessor, index and columns once per run and a left row without a partner
// keeps the right table's range for its null row. A plan run again after rows came in and the
// right table's index on the key was made anew (under another number) answers as a plan built
// afterwards, and both as the join of the values computed here.
TEST_F(QueryExecPlanTest, ALinkRunAgainAfterItsIndexWasMadeAnewAnswersAsANewPlan) {
  a_ = makeTable(u"A", 6, false, {{1, 2}, {2, 9}, {3, std::nullopt}, {4, 1}});
  b_ = makeTable(u"B", 6, true, {{2, 0}, {1, 0}, {2, 0}, {7, 0}});
  const auto build = [&](TVuvQueryExecutionPlan& Plan) {
    Plan.BeginBuild(catalog_->AccessorSet());
    Plan.AddRelation(a_);
    Plan.AddRelation(b_);
    // Both definitions go out of scope when this lambda returns, while the plan is run later, so a
    // plan must not need these objects after the build.
    auto v = indexDef(a_, u"V");
    auto k = indexDef(b_, u"K");
    Plan.AddOperator(tjtLeftOuterJoin, a_, b_, v.get(), k.get());
    Plan.EndBuild();
  };
  // The rows of A left outer joined to B on A.V = B.K, B's rows of one key in record order.
  const auto joined = [&] {
    Rows rows;
    const std::vector<StoredRow> right = storedRows(b_);
    for (const StoredRow& l : storedRows(a_)) {
      // If the size is unchanged after the inner loop, the left row found no partner and gets its
      // single row with 0 for B.
      const std::size_t before = rows.size();
      for (const StoredRow& r : right)
        if (l.V && r.K && *l.V == *r.K) rows.push_back({l.RecNo, r.RecNo});
      if (rows.size() == before) rows.push_back({l.RecNo, 0});
    }
    return rows;
  };
  TVuvQueryExecutionPlan kept(catalog_.get());
  build(kept);
  const TVuvIndexNo first = indexOnK(b_);
  ASSERT_GE(first, 0);
  EXPECT_EQ(run(kept), joined());
  // The second run without any change checks that nothing left over from the first one, such as
  // the range kept for a padded row, alters the answer.
  EXPECT_EQ(run(kept), joined());

  TVuvRelation* b = catalog_->GetRelation(b_);
  ASSERT_EQ(b->BeginWrite(true), 0);
  // The old index goes first and two others that do not start with K are created before the new
  // one on K. A plan holding on to the old number could therefore end up with no index or with one
  // in the wrong order.
  b->DropIndex(first);
  ASSERT_GE(b->CreateIndex(u"IV", u"V", false, 0, nullptr), 0) << u8(services_.LastErrorMsg());
  ASSERT_GE(b->CreateIndex(u"IK2", u"V, K", false, 0, nullptr), 0) << u8(services_.LastErrorMsg());
  ASSERT_GE(b->CreateIndex(u"IK3", u"K", false, 0, nullptr), 0) << u8(services_.LastErrorMsg());
  // Key 9 gives A's record 2 its first partner, and key 1 gives A's record 4 a second one. A row
  // that was padded before must now be matched.
  append(b_, 9, 1);
  append(b_, 1, 2);
  b->EndWrite();
  TVuvRelation* a = catalog_->GetRelation(a_);
  ASSERT_EQ(a->BeginWrite(true), 0);
  // V = 9 pairs the new A row with the B row just added, while V = 8 has no partner and must be
  // padded.
  append(a_, 5, 9);
  append(a_, 6, 8);
  a->EndWrite();
  // Had the new index received the old number, a plan with an outdated number would pass
  // unnoticed.
  ASSERT_NE(indexOnK(b_), first);

  TVuvQueryExecutionPlan fresh(catalog_.get());
  build(fresh);
  // Computed after the changes, since joined() reads both tables afresh on each call.
  const Rows expected = joined();
  EXPECT_EQ(run(fresh), expected);
  EXPECT_EQ(run(kept), expected);
}

// Cut to 16 bits, 100000 becomes 100000 - 2 * 65536 = -31072, which S holds in its record 2. A key
// made by truncation would give {1, 2}; the value must instead count as matching nothing, so A's
// record 1 is padded and only V = 5 finds a partner.
TEST_F(QueryExecPlanTest, ALinkValueThatCannotBeStoredGivesNoRow) {
  a_ = makeTable(u"A", 6, false, {{1, 100000}, {2, 5}});
  testsupport::createTable(services_, &files_, dir_ / "S.tdbt", 6, {{u"S", ctSmallInt, 0, u"", 0x20}, {u"X", ctInteger, 0, u"", 0x20}},
                           {{u"IS", u"S"}});
  const TVuvRltnIdx s = catalog_->OpenTable(u"S", u"", 15, true, false, false);
  ASSERT_GT(s, 0);
  {
    TVuvRelation* r = catalog_->GetRelation(s);
    ASSERT_EQ(r->BeginWrite(true), 0);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()), 0);
    TVuvBlobDataList blobs;
    for (const char16_t* v : {u"5", u"-31072"}) {  // the low 16 bits of 100000 read as a SmallInt
      // The buffer is reused for both rows, so it is initialised each time to keep values of the
      // previous row out of the next.
      r->InitRecord(rec.data(), true);
      ASSERT_GE(r->SetAsStringW(rec.data(), 1, v, false), 0);
      ASSERT_GT(r->AppendRecord(rec.data(), blobs), 0);
    }
    r->EndWrite();
  }
  TVuvQueryExecutionPlan plan(catalog_.get());
  plan.BeginBuild(catalog_->AccessorSet());
  plan.AddRelation(a_);
  plan.AddRelation(s);
  auto v = indexDef(a_, u"V");
  auto sdef = indexDef(s, u"S");
  plan.AddOperator(tjtLeftOuterJoin, a_, s, v.get(), sdef.get());
  plan.EndBuild();
  EXPECT_EQ(run(plan), (Rows{{1, 0}, {2, 1}}));
}

// The link's key is made from the left row's values: moved as stored bytes where both columns
// share one whole-number type and layout, converted otherwise. Either way a link join answers
// as a join by comparing the values (a null equals nothing, a value the right column cannot
// hold equals none of its values, texts compare under the Hungarian collation, which ignores
// case). Each case's rows are checked against that comparison, computed here.
TEST_F(QueryExecPlanTest, LinkJoinsAnswerAsTheComparisonOfTheKeyValues) {
  using Texts = std::vector<std::vector<const char16_t*>>;  // nullptr: null
  // One table of a case: its columns, the key columns of its index as a comma-separated text, and
  // its rows. A row's values leave out the record id, which is the first column.
  struct Side {
    std::vector<testsupport::TableColumn> Columns;
    const char16_t* Key;
    Texts Rows;
  };
  struct Case {
    const char* Name;
    Side Left, Right;
  };
  const testsupport::TableColumn id{u"_XXX", ctRecordId, 1, u""};
  // Some right-hand values are traps for keys made from raw bytes: 65531 is -5 read as an unsigned
  // 16-bit number, and -31072 is 100000 cut to 16 bits. Repeated keys on the right check that a
  // left row gets all its partners.
  const std::vector<Case> cases = {
      {"same whole-number type",
       {{id, {u"A", ctInteger, 0, u"", 0x20}}, u"A", {{u"-5"}, {u"7"}, {nullptr}, {u"100000"}, {u"8"}, {u"7"}}},
       {{id, {u"K", ctInteger, 0, u"", 0x20}}, u"K", {{u"7"}, {u"-5"}, {u"100000"}, {u"7"}, {u"9"}}}},
      {"same big whole-number type",
       {{id, {u"A", ctBigInt, 0, u"", 0x20}}, u"A", {{u"-5"}, {u"5000000000"}, {nullptr}, {u"3"}}},
       {{id, {u"K", ctBigInt, 0, u"", 0x20}}, u"K", {{u"5000000000"}, {u"-5"}, {u"4"}}}},
      {"narrower left column",
       {{id, {u"A", ctSmallInt, 0, u"", 0x20}}, u"A", {{u"-5"}, {u"7"}, {nullptr}, {u"-300"}}},
       {{id, {u"K", ctInteger, 0, u"", 0x20}}, u"K", {{u"-5"}, {u"7"}, {u"-300"}, {u"65531"}}}},
      {"wider left column",
       {{id, {u"A", ctInteger, 0, u"", 0x20}}, u"A", {{u"-5"}, {u"100000"}, {nullptr}, {u"12"}}},
       {{id, {u"K", ctSmallInt, 0, u"", 0x20}}, u"K", {{u"-5"}, {u"-31072"}, {u"12"}}}},
      {"texts of different sizes",
       {{id, {u"A", ctString, 10, u"", 0x20}}, u"A", {{u"alma"}, {u"KÖRTE"}, {nullptr}, {u"szilva"}}},
       {{id, {u"K", ctString, 20, u"", 0x20}}, u"K", {{u"Alma"}, {u"körte"}, {u"barack"}, {u"ALMA"}}}},
      {"texts of one type",
       {{id, {u"A", ctString, 10, u"", 0x20}}, u"A", {{u"alma"}, {u"KÖRTE"}, {nullptr}, {u"szilva"}, {u"barack"}}},
       {{id, {u"K", ctString, 10, u"", 0x20}}, u"K", {{u"Alma"}, {u"körte"}, {u"barack"}, {u"ALMA"}, {u"dió"}}}},
      {"two columns",
       {{id, {u"A", ctInteger, 0, u"", 0x20}, {u"B", ctString, 10, u"", 0x20}},
        u"A,B",
        {{u"1", u"x"}, {u"1", u"Y"}, {u"2", nullptr}, {nullptr, u"x"}, {u"3", u"z"}}},
       {{id, {u"K", ctInteger, 0, u"", 0x20}, {u"S", ctString, 10, u"", 0x20}},
        u"K,S",
        {{u"1", u"y"}, {u"1", u"X"}, {u"2", u"x"}, {u"3", u"z"}, {u"1", u"x"}}}},
  };
  // Serves numbers as well as texts, which works because each number in the cases is written in
  // one way only. Case is folded for a to z and for ö, enough for these words; a case that differs
  // in another accented letter would need it added here. Two nulls are unequal, as in the join.
  auto sameText = [](const char16_t* X, const char16_t* Y) {
    if (X == nullptr || Y == nullptr) return false;
    const std::u16string x(X), y(Y);
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      char16_t a = x[i], b = y[i];
      if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - 32);
      if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - 32);
      if (a == u'ö') a = u'Ö';
      if (b == u'ö') b = u'Ö';
      if (a != b) return false;
    }
    return true;
  };
  int tableNo = 0;
  // Creates, fills and opens the table of one side and returns its index. The running number gives
  // each table its own name, because those of earlier cases stay in the catalog for the rest of
  // the test.
  auto make = [&](const Side& S) {
    const String name = u"T" + IntToStr(++tableNo);
    testsupport::createTable(services_, &files_, dir_ / (u8(name) + ".tdbt"), 6, S.Columns, {{u"IX", S.Key}});
    const TVuvRltnIdx idx = catalog_->OpenTable(name, u"", 15, true, false, false);
    // GoogleTest's ASSERT macros need a function returning void, so this lambda uses EXPECT, and
    // the caller asserts the returned index.
    EXPECT_GT(idx, 0) << u8(services_.LastErrorMsg());
    TVuvRelation* r = catalog_->GetRelation(idx);
    EXPECT_EQ(r->BeginWrite(true), 0);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()), 0);
    TVuvBlobDataList blobs;
    for (const auto& row : S.Rows) {
      EXPECT_EQ(r->InitRecord(rec.data(), true), 0);
      for (std::size_t c = 0; c < row.size(); ++c)
        if (row[c] != nullptr) {
          // Column numbers start at 1 and the record id takes the first, so value c belongs to
          // column c + 2. A null value is not set at all and the column keeps the state InitRecord
          // gave it.
          EXPECT_GE(r->SetAsStringW(rec.data(), static_cast<std::int16_t>(c + 2), row[c], false), 0);
        }
      EXPECT_GT(r->AppendRecord(rec.data(), blobs), 0) << u8(services_.LastErrorMsg());
    }
    r->EndWrite();
    return idx;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TVuvRltnIdx left = make(c.Left), right = make(c.Right);
    ASSERT_GT(left, 0);
    ASSERT_GT(right, 0);
    for (const TVuvJoinType type : {tjtInnerJoin, tjtLeftOuterJoin}) {
      SCOPED_TRACE(type == tjtInnerJoin ? "inner" : "left outer");
      // Record numbers run from 1 in append order on both sides.
      Rows expected;
      for (std::size_t l = 0; l < c.Left.Rows.size(); ++l) {
        bool matched = false;
        for (std::size_t k = 0; k < c.Right.Rows.size(); ++k) {
          bool equal = true;
          // Key columns are paired by position and all must be equal. In the two-column case the
          // left row (2, null) therefore matches nothing, although the right side has a row with
          // 2.
          for (std::size_t col = 0; col < c.Left.Rows[l].size(); ++col)
            equal = equal && sameText(c.Left.Rows[l][col], c.Right.Rows[k][col]);
          if (equal) {
            expected.push_back({static_cast<std::int32_t>(l + 1), static_cast<std::int32_t>(k + 1)});
            matched = true;
          }
        }
        if (!matched && type == tjtLeftOuterJoin) expected.push_back({static_cast<std::int32_t>(l + 1), 0});
      }
      TVuvQueryExecutionPlan plan(catalog_.get());
      plan.BeginBuild(catalog_->AccessorSet());
      plan.AddRelation(left);
      plan.AddRelation(right);
      auto leftKey = indexDef(left, c.Left.Key);
      auto rightKey = indexDef(right, c.Right.Key);
      plan.AddOperator(type, left, right, leftKey.get(), rightKey.get());
      plan.EndBuild();
      Rows got = run(plan);
      // Partners of one left row come in index order, while the expected rows were collected in
      // record order. Sorting both leaves the pairs and their number to be compared.
      std::sort(got.begin(), got.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(got, expected);
    }
  }
}

TEST_F(QueryExecPlanTest, BuildingRefusesLinksOutsideTheOperands) {
  makeThree();
  auto k = indexDef(a_, u"K");
  auto kb = indexDef(b_, u"K");
  TVuvQueryExecutionPlan plan(catalog_.get());
  plan.BeginBuild(catalog_->AccessorSet());
  plan.AddRelation(a_);
  plan.AddRelation(b_);
  // C exists in the catalog but was not added to this plan, so it cannot be an operand. The error
  // comes from AddOperator itself, before the build ends.
  EXPECT_EQ(failureOf([&] { plan.AddOperator(tjtInnerJoin, a_, c_, k.get(), kb.get()); }), "Invalid link");
  // The pair given the other way round is exchanged: B's rows within the key of A's row.
  TVuvQueryExecutionPlan swapped(catalog_.get());
  swapped.BeginBuild(catalog_->AccessorSet());
  swapped.AddRelation(a_);
  swapped.AddRelation(b_);
  swapped.AddOperator(tjtInnerJoin, b_, a_, kb.get(), k.get());
  swapped.EndBuild();
  // A's key 5 has no partner among B's four rows, so the inner join drops it.
  EXPECT_EQ(run(swapped), (Rows{{1, 1}, {2, 2}, {3, 3}, {4, 4}}));
}

TEST_F(QueryExecPlanTest, ALinkIndexThatCanBeNeitherFoundNorMadeIsAnError) {
  makeThree();
  auto k = indexDef(a_, u"K");
  auto kc = indexDef(c_, u"K");
  // C has no index on K of its own, so with automatic creation off nothing can serve the link.
  services_.FAutoCreateIndexes = false;
  TVuvQueryExecutionPlan plan(catalog_.get());
  plan.BeginBuild(catalog_->AccessorSet());
  plan.AddRelation(a_);
  plan.AddRelation(c_);
  plan.AddOperator(tjtInnerJoin, a_, c_, k.get(), kc.get());
  plan.EndBuild();
  // The build went through without the index; it is looked for when the plan is initialised. The
  // same plan object must still be usable after this failure, as the run below shows.
  EXPECT_EQ(failureOf([&] { plan.Initialize(); }), "Could not create index.");
  // With automatic indexes a temporary index serves the link.
  services_.FAutoCreateIndexes = true;
  EXPECT_EQ(run(plan), (Rows{{1, 1}, {2, 2}, {3, 3}}));
}

TEST_F(QueryExecPlanTest, ExpressionTextsNameTheJoins) {
  makeThree();
  const TVuvRltnIdx d = makeTable(u"D", 6, false, numbered(1));
  const TVuvRltnIdx e = makeTable(u"E", 6, false, numbered(1));
  TVuvQueryExecutionPlan plan(catalog_.get());
  plan.BeginBuild(catalog_->AccessorSet());
  plan.AddRelation(a_);
  plan.AddRelation(b_);
  plan.AddOperator(tjtInnerJoin, nullptr);
  plan.AddRelation(c_);
  plan.AddOperator(tjtLeftOuterJoin, nullptr);
  plan.AddRelation(d);
  plan.AddOperator(tjtRightOuterJoin, nullptr);
  plan.AddRelation(e);
  plan.AddOperator(tjtFullOuterJoin, nullptr);
  plan.EndBuild();
  EXPECT_TRUE(plan.SetIndex(b_, indexOnK(b_)));
  // The first relation has no prefix, and each later one carries the join that brought it in. B
  // alone shows a column, because SetIndex gave it an index.
  EXPECT_EQ(u8(plan.GetExpressionText()), "A\r\nIJ B(K)\r\nLJ C\r\nRJ D\r\nFJ E");
  TVuvQueryExecutionPlan cross(catalog_.get());
  join3(cross, tjtCrossJoin, tjtCrossJoin);
  EXPECT_EQ(u8(cross.GetExpressionText()), "A\r\nB\r\nC");
  // D is open in the catalog, but a plan answers only for its own relations. Positions count from
  // 0, so C as the third relation is at 2.
  EXPECT_EQ(cross.GetAccessor(d), nullptr);
  EXPECT_EQ(cross.GetAccessor(b_), catalog_->GetAccessor(b_));
  EXPECT_EQ(cross.GetRltnPos(c_), 2);
}

// The plan mixes a join by link with a join by condition, so the copy has to carry over both
// kinds. The left join delivers all 5 rows of A, and the inner join with C then keeps keys 1 to 3.
TEST_F(QueryExecPlanTest, ACopyRunsLikeItsOriginal) {
  makeThree();
  TVuvQueryExecutionPlan plan(catalog_.get());
  plan.BeginBuild(catalog_->AccessorSet());
  plan.AddRelation(a_);
  plan.AddRelation(b_);
  auto k = indexDef(a_, u"K");
  auto kb = indexDef(b_, u"K");
  plan.AddOperator(tjtLeftOuterJoin, a_, b_, k.get(), kb.get());
  plan.AddRelation(c_);
  plan.AddOperator(tjtInnerJoin, condition(u"C.K = A.K"));
  plan.EndBuild();
  auto copy = TVuvQueryExecutionPlan::CreateCopy(plan);
  EXPECT_EQ(copy->GetExpressionText(), plan.GetExpressionText());
  const Rows expected{{1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
  EXPECT_EQ(run(plan), expected);
  // The copy was made before the original ran and is run after it, so it must not depend on where
  // the original's run ended.
  EXPECT_EQ(run(*copy), expected);
}

TEST_F(QueryExecPlanTest, RangesAndFiltersRestrictTheirTable) {
  makeThree();
  const TVuvIndexNo no = indexOnK(b_);
  ASSERT_GE(no, 0);
  TVuvQueryExecutionPlan plan(catalog_.get());
  plan.InitFromRelation(catalog_->AccessorSet(), b_);
  TVuvExpressionArray bounds;
  bounds.push_back(TVuvExpression::CreateLiteral(u"2", ctInteger));
  bounds.push_back(TVuvExpression::CreateLiteral(u"3", ctInteger));
  // The bounds are prepared before they are handed over, in the failing call as well as in the
  // succeeding one.
  for (auto& b : bounds) b->Prepare(context_.get(), 0);
  EXPECT_FALSE(plan.SetIndexRange(a_, no, bounds));  // not in the plan: the plan frees them
  EXPECT_TRUE(bounds.empty());
  // The refused call emptied the array, so both bounds have to be created again. They stand for
  // the lower and upper end of the range, both included: keys 2 and 3 are delivered.
  bounds.push_back(TVuvExpression::CreateLiteral(u"2", ctInteger));
  bounds.push_back(TVuvExpression::CreateLiteral(u"3", ctInteger));
  for (auto& b : bounds) b->Prepare(context_.get(), 0);
  EXPECT_TRUE(plan.SetIndexRange(b_, no, bounds));
  EXPECT_EQ(run(plan), (Rows{{2}, {3}}));
  // A node with an index takes no second one.
  EXPECT_FALSE(plan.SetFilter(b_, no, nullptr, nullptr));
  // The refused filter has left the index set by the range in place.
  EXPECT_EQ(u8(plan.GetExpressionText()), "B(K)");
}

// A is linked to B by K, while C has no link and is combined with every row of the others.
TEST_F(QueryExecPlanTest, PlansFromTheLinkModelJoinChildrenToTheirParents) {
  a_ = makeTable(u"A", 6, false, {{1, 0}, {2, 0}, {3, 0}});
  b_ = makeTable(u"B", 6, true, {{2, 0}, {5, 0}, {2, 0}});
  c_ = makeTable(u"C", 6, false, {{7, 0}, {8, 0}});
  TVuvAdlModel* model = catalog_->AdlModel();
  ASSERT_EQ(model->SetStaticLink(u"A[K]=B[K]", false), 0) << u8(services_.LastErrorMsg());
  ASSERT_EQ(model->SetPrimaryRltnIdx(a_), 0);
  ASSERT_EQ(model->GetParentRltnIdx(b_), a_);
  struct Case {
    bool shown;  // B among the model's shown (outer) relations
    Rows rows;
  };
  // Two B rows have key 2, so the inner join gives 2 * 2 = 4 rows with C's two. With B shown as
  // outer, A's records 1 and 3 add 2 * 2 padded rows, 8 in all. B's record 2 with key 5 has no
  // parent and appears in neither.
  const Case cases[] = {
      {false, {{2, 1, 1}, {2, 1, 2}, {2, 3, 1}, {2, 3, 2}}},
      {true, {{1, 0, 1}, {1, 0, 2}, {2, 1, 1}, {2, 1, 2}, {2, 3, 1}, {2, 3, 2}, {3, 0, 1}, {3, 0, 2}}},
  };
  for (const Case& c : cases) {
    // The model is shared by both passes, so the set is assigned each time, also when it is empty.
    ASSERT_EQ(model->SetOuterRelations(c.shown ? MakeRltnIdxSet(b_) : TVuvRltnIdxSet{}), 0);
    // A is left out of the used relations on purpose: the plan must bring it in as the parent of
    // B.
    TVuvRltnIdxSet used = MakeRltnIdxSet(b_);
    IncludeRltnIdx(used, c_);
    TVuvQueryExecutionPlan plan(catalog_.get());
    plan.InitFromAdlModel(model, catalog_->AccessorSet(), used);
    EXPECT_EQ(u8(plan.GetExpressionText()), c.shown ? "A\r\nLJ B\r\nC" : "A\r\nIJ B\r\nC");
    // The context's accessors follow the plan's order.
    EXPECT_EQ(catalog_->AccessorSet()->RltnIdxVector()[0], a_);
    EXPECT_EQ(catalog_->AccessorSet()->RltnIdxVector()[1], b_);
    EXPECT_EQ(catalog_->AccessorSet()->RltnIdxVector()[2], c_);
    std::vector<std::vector<std::int32_t>> got = run(plan);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.rows) << c.shown;
  }
}
