// Aggregates over the rows of a real table, driven as the grouping drives them: every function
// node a depth-first walk reaches is reset before a group and told each of its rows; then the
// expression is evaluated once for the group. Also the SQL and procedural texts of the
// function nodes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>

#include "engine/query/VuvSqlCommand.h"
#include "engine/storage/VuvTextUtils.h"
#include "tests/engine/query/ExpressionFixture.h"

namespace {

using namespace exprtest;
using Expr = std::unique_ptr<TVuvExpression>;

Expr fnExpr(std::unique_ptr<TVuvFunction> F) { return TVuvExpression::CreateFactor(TVuvSimpleFactor::CreateFunction(std::move(F))); }

// The fold over the comma operator appends the arguments left to right, so fn(sftSubString, s,
// from, count) stores them in that order. An empty pack is allowed too, which is how CURRENT_DATE
// is built. Each argument is moved into the new node, so a tree cannot share a column expression
// with another tree.
template <class... T>
Expr fn(TFunctionId Id, T... Args) {
  auto f = std::make_unique<TSqlStdFunction>(Id);
  (f->AddArgument(std::move(Args)), ...);
  return fnExpr(std::move(f));
}

// COUNT(*) as the parser writes it: a literal argument.
Expr countAll() { return fn(sftCount, num(u"1")); }

// Every function node of a tree.
class FunctionCollector : public TVuvSyntaxNodeVisitor {
 public:
  // The walk hands over nodes as plain TObject, so the cast picks out the functions. The answer is
  // true for functions and other nodes alike, so that an AVG inside a ROUND is collected as well
  // as the ROUND.
  bool PerformOperation(TObject* Node) override {
    if (auto* f = dynamic_cast<TVuvFunction*>(Node)) functions.push_back(f);
    return true;
  }
  // Borrowed pointers in walk order; the expressions own the nodes and must outlive this list.
  std::vector<TVuvFunction*> functions;
};

class SqlAggregateTest : public ExprFixture {
 protected:
  // Prepares the expressions, runs one group over every record of the table (the rows whose
  // N passes Keep) and answers each expression's value as text.
  std::vector<String> group(std::vector<TVuvExpression*> Exprs, const std::function<bool(std::int64_t)>& Keep = {}) {
    // One collector serves all the expressions, so a single scan of the table feeds every
    // aggregate in them.
    FunctionCollector nodes;
    for (TVuvExpression* e : Exprs) {
      // Preparation comes before the walk, so the nodes collected are those of the prepared tree.
      // Callers may pass the same expressions to group() again, and they are then prepared again.
      e->Prepare(context_.get(), 0);
      e->TraverseDepthFirst(&nodes);
    }
    // Resetting must come before the first row. Otherwise a second call with the same expressions
    // would add its rows to the totals of the first.
    for (TVuvFunction* f : nodes.functions) f->ResetAggregations();
    // Records are read under read locks, as a statement reads them: the catalog's unlock thread
    // may otherwise flush the table under the walk.
    ReadLocks locks(*catalog_);
    TVuvAccessor* a = accessor();
    // First and Next answer 0 as long as they stand on a record. On an empty table the loop body
    // does not run, yet the expressions are still evaluated below.
    for (std::int16_t r = a->First(); r == 0; r = a->Next()) {
      // An empty std::function tests false, so without a filter each record counts. The test
      // stands before CalcAggregations because a row told to a node cannot be taken back.
      if (Keep && !Keep(numberOf(a))) continue;
      for (TVuvFunction* f : nodes.functions) f->CalcAggregations();
    }
    std::vector<String> out;
    for (TVuvExpression* e : Exprs) {
      // By now the scan has run past the last record, so an aggregate has to answer from what it
      // kept and not from the accessor's current row.
      e->CalculateResult(scratchSet_);
      String s = u"<null>";
      // Null is asked for before the conversion, which keeps a null result distinct from a zero or
      // an empty text in the expectations.
      if (!e->DataType()->IsNull(e->ResultValue)) e->DataType()->ConvertToString(e->ResultValue, s);
      out.push_back(s);
    }
    return out;
  }
  String group1(TVuvExpression& E) { return group({&E})[0]; }
};

// No record is added, so the nodes are reset and evaluated without being told a row. COUNT answers
// 0 and is typed as not nullable; MAX, MIN, SUM and AVG answer null.
TEST_F(SqlAggregateTest, AnEmptyGroupCountsZeroAndHasNoOtherValue) {
  Expr count = countAll(), max = fn(sftMax, col(u"X")), min = fn(sftMin, col(u"NEV")),
       sum = fn(sftSum, col(u"X")), avg = fn(sftAvg, col(u"F"));
  const auto v = group({count.get(), max.get(), min.get(), sum.get(), avg.get()});
  EXPECT_EQ(u8(v[0]), "0");
  for (std::size_t i = 1; i < v.size(); ++i) EXPECT_EQ(u8(v[i]), "<null>") << i;
  EXPECT_EQ(count->DataType()->ColumnType(), ctInteger);
  EXPECT_FALSE(count->DataType()->Nullable());
}

TEST_F(SqlAggregateTest, NullsAreSkippedAndTypesWiden) {
  // X holds 1, null, 3 and NEV holds b, c, a. COUNT(X) is therefore 2 while COUNT(*) is 3, and
  // AVG(X) is 4 / 2 = 2, not 4 / 3.
  add({{u"N", u"1"}, {u"X", u"1"}, {u"NEV", u"b"}});
  add({{u"N", u"2"}, {u"NEV", u"c"}});
  add({{u"N", u"3"}, {u"X", u"3"}, {u"NEV", u"a"}});
  Expr avg = fn(sftAvg, col(u"X")), sum = fn(sftSum, col(u"X")), count = fn(sftCount, col(u"X")),
       all = countAll(), max = fn(sftMax, col(u"NEV")), min = fn(sftMin, col(u"X")),
       firstX = fn(sftFirst, col(u"X")), lastX = fn(sftLast, col(u"X"));
  const auto v = group({avg.get(), sum.get(), count.get(), all.get(), max.get(), min.get(), firstX.get(), lastX.get()});
  EXPECT_EQ(u8(v[0]), "2");
  // The result types differ from the INTEGER column: AVG answers a float even when the mean is
  // whole, and SUM a BIGINT, so that a total may outgrow the column's own type.
  EXPECT_EQ(avg->DataType()->ColumnType(), ctFloat);
  EXPECT_EQ(u8(v[1]), "4");
  EXPECT_EQ(sum->DataType()->ColumnType(), ctBigInt);
  EXPECT_EQ(u8(v[2]), "2");
  EXPECT_EQ(u8(v[3]), "3");
  // The greatest text was read from the second record; the scan has moved on since.
  EXPECT_EQ(u8(v[4]), "c");
  EXPECT_EQ(u8(v[5]), "1");
  EXPECT_EQ(u8(v[6]), "1");
  EXPECT_EQ(u8(v[7]), "3");
}

TEST_F(SqlAggregateTest, AggregatesNestedInFunctionsAndCase) {
  add({{u"N", u"1"}, {u"F", u"1"}});
  add({{u"N", u"2"}, {u"F", u"2"}});
  add({{u"N", u"3"}, {u"F", u"2"}});
  // The mean of 1, 2 and 2 is 5 / 3, rounded to 1.67. This works only if the walk reaches the AVG
  // node below ROUND and tells it the rows.
  Expr rounded = fn(sftRound, fn(sftAvg, col(u"F")), num(u"2"));
  auto c = std::make_unique<TVuvSqlCaseOperation>();
  // One condition with two THEN expressions: the surplus one is the ELSE branch. Three rows make
  // COUNT(*) > 2 true, hence 'many'.
  c->AddWhenCondition(cond(cmp(countAll(), tcoGreater, num(u"2"))));
  c->AddThenExpression(str(u"many"));
  c->AddThenExpression(str(u"few"));
  Expr many = TVuvExpression::CreateFactor(std::move(c));
  // Asked before any preparation. The only aggregate sits in the WHEN condition, the branches
  // being constants, and that is enough to make the whole CASE aggregated.
  EXPECT_TRUE(many->IsAggregated());
  const auto v = group({rounded.get(), many.get()});
  EXPECT_EQ(u8(v[0]), "1.67");
  EXPECT_EQ(u8(v[1]), "many");
  // A reset starts a new group: only the first record this time.
  const auto w = group({rounded.get(), many.get()}, [](std::int64_t N) { return N == 1; });
  // With the first group's totals left in place the mean would be 6 / 4 = 1.5 and the count 4,
  // giving 'many'. After the reset they are 1 and 1.
  EXPECT_EQ(u8(w[0]), "1");
  EXPECT_EQ(u8(w[1]), "few");
}

// MAXN, MINN and PICK can be built and printed, but running a group over them raises error 187.
// The one record added makes sure the group has a row.
TEST_F(SqlAggregateTest, UnsupportedAggregatesRaiseWhenEvaluated) {
  add({{u"N", u"1"}});
  for (TFunctionId id : {sftMaxN, sftMinN}) {
    Expr e = fn(id, col(u"N"));
    std::string message;
    EXPECT_EQ(engineError([&] { group1(*e); }, &message), 187) << int(id);
    EXPECT_NE(message.find("This feature is not supported"), std::string::npos) << message;
  }
  // A prepared copy keeps the node's kind and still refuses.
  Expr maxn = fn(sftMaxN, col(u"N"));
  // This call stands outside engineError, so preparing MAXN must not raise by itself; the refusal
  // has to come later in the group.
  maxn->Prepare(context_.get(), 0);
  Expr copy = maxn->Clone();
  EXPECT_EQ(engineError([&] { group1(*copy); }), 187);
  // The pick condition is held apart from the argument list. It is true for the only record, so
  // the refusal does not depend on a row failing to match.
  auto pick = std::make_unique<TSqlPickFunction>();
  pick->AddArgument(col(u"N"));
  pick->SetPickCondition(cond(cmp(col(u"N"), tcoEqual, num(u"1"))));
  Expr p = fnExpr(std::move(pick));
  EXPECT_EQ(engineError([&] { group1(*p); }), 187);
}

// The two values add up to 9223372036854775808, one more than a signed 64-bit integer holds. The
// message must show that exact number, so the total may not wrap round to a negative value before
// the range is checked.
TEST_F(SqlAggregateTest, ASumBeyondTheBigIntRangeIsAnError) {
  add({{u"N", u"1"}, {u"BIG", u"9223372036854775807"}});
  add({{u"N", u"2"}, {u"BIG", u"1"}});
  Expr sum = fn(sftSum, col(u"BIG"));
  std::string message;
  EXPECT_EQ(engineError([&] { group1(*sum); }, &message), 81);
  EXPECT_NE(message.find("9223372036854775808"), std::string::npos) << message;
}

// Random columns with nulls against a plain computation of the same aggregates.
TEST_F(SqlAggregateTest, AggregatesAgreeWithBruteForceOverRandomColumns) {
  // A fixed seed gives the same rows on every run. The numbers are reduced with % because the
  // standard fixes the output of mt19937 but leaves that of the distributions to each library.
  std::mt19937 random(20261213);
  struct Record {
    // In this and the next two fields an empty optional means that the column is left out of the
    // row and reads as null.
    std::optional<std::int64_t> x;
    std::optional<double> f;
    std::optional<std::string> s;
  };
  std::vector<Record> records;
  for (int n = 1; n <= 120; ++n) {
    Record r;
    if (random() % 4 != 0) r.x = static_cast<std::int64_t>(random() % 2001) - 1000;
    // Values are multiples of 1/8 between -1250 and 1250. A double holds them and their sums over
    // 120 rows exactly, so adding them brings in no rounding error.
    if (random() % 4 != 0) r.f = static_cast<double>(static_cast<int>(random() % 20001) - 10000) / 8;
    if (random() % 4 != 0) {
      std::string s;
      // The length, 0 to 5, is drawn once in the loop's initialiser. Only the letters a to e
      // occur, so the byte order of std::string is also alphabetical order.
      for (unsigned k = random() % 6; k > 0; --k) s += static_cast<char>('a' + random() % 5);
      r.s = s;
    }
    Row row{{u"N", rtl::fromUtf8(std::to_string(n))}};
    if (r.x) row[u"X"] = rtl::fromUtf8(std::to_string(*r.x));
    if (r.f) row[u"F"] = FloatToShortestStr(*r.f);
    if (r.s && !r.s->empty()) row[u"NEV"] = rtl::fromUtf8(*r.s);
    else r.s.reset();  // an empty text reads back as null
    add(row);
    // Records are kept in insertion order, so index i holds the record whose N is i + 1. The
    // comparison loop below relies on this.
    records.push_back(r);
  }
  Expr count = countAll(), countX = fn(sftCount, col(u"X")), sumX = fn(sftSum, col(u"X")),
       avgX = fn(sftAvg, col(u"X")), maxX = fn(sftMax, col(u"X")), minX = fn(sftMin, col(u"X")),
       sumF = fn(sftSum, col(u"F")), maxS = fn(sftMax, col(u"NEV")), minS = fn(sftMin, col(u"NEV")),
       firstX = fn(sftFirst, col(u"X")), lastS = fn(sftLast, col(u"NEV"));
  // The position in this list is the index into got[] in the checks below; both must change
  // together.
  std::vector<TVuvExpression*> exprs{count.get(), countX.get(), sumX.get(), avgX.get(), maxX.get(), minX.get(),
                                     sumF.get(),  maxS.get(),   minS.get(), firstX.get(), lastS.get()};
  // The same trees are used in all four rounds, so totals left over from one group would show in
  // the next. Round 1 takes N = 1, 5, ..., 117, which is 30 of the 120 records.
  for (int round = 0; round < 4; ++round) {
    // Each round groups the records whose number leaves the round's remainder by 4 (round 0:
    // all of them).
    auto keep = [round](std::int64_t N) { return round == 0 || N % 4 == round; };
    const auto got = group(exprs, keep);
    std::int64_t n = 0, cx = 0, sx = 0;
    double sf = 0;
    bool anyF = false;
    std::optional<std::int64_t> mx, mn, fx;
    std::optional<std::string> ms, ns, ls;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (!keep(static_cast<std::int64_t>(i + 1))) continue;
      const Record& r = records[i];
      ++n;
      if (r.x) {
        ++cx;
        sx += *r.x;
        mx = mx ? std::max(*mx, *r.x) : *r.x;
        mn = mn ? std::min(*mn, *r.x) : *r.x;
        // FIRST means the first value that is not null, not the value of the first row. LAST is
        // modelled the same way below, where ls changes only on a row that has a text.
        if (!fx) fx = r.x;
      }
      if (r.f) {
        sf += *r.f;
        // A separate flag is needed because positive and negative values may cancel out: a sum of
        // 0 is a value, while a group without values must give null.
        anyF = true;
      }
      if (r.s) {
        ms = ms ? std::max(*ms, *r.s) : *r.s;
        ns = ns ? std::min(*ns, *r.s) : *r.s;
        ls = r.s;
      }
    }
    // Hides the fixture's num() within this loop body; opt below formats through this one.
    auto num = [](auto v) { return std::to_string(v); };
    auto opt = [&](const auto& v) -> std::string { return v ? num(*v) : "<null>"; };
    auto text = [](const std::optional<std::string>& v) { return v ? *v : std::string("<null>"); };
    EXPECT_EQ(u8(got[0]), num(n)) << round;
    EXPECT_EQ(u8(got[1]), num(cx)) << round;
    EXPECT_EQ(u8(got[2]), cx ? num(sx) : "<null>") << round;
    if (cx) {
      // A mean such as 10 / 3 has no exact text, so a small tolerance covers the way through the
      // string. The integer aggregates are compared as exact texts.
      EXPECT_NEAR(std::stod(u8(got[3])), static_cast<double>(sx) / static_cast<double>(cx), 1e-9) << round;
    } else {
      EXPECT_EQ(u8(got[3]), "<null>");
    }
    EXPECT_EQ(u8(got[4]), opt(mx)) << round;
    EXPECT_EQ(u8(got[5]), opt(mn)) << round;
    if (anyF) {
      EXPECT_DOUBLE_EQ(std::stod(u8(got[6])), sf) << round;
    } else {
      EXPECT_EQ(u8(got[6]), "<null>");
    }
    EXPECT_EQ(u8(got[7]), text(ms)) << round;
    EXPECT_EQ(u8(got[8]), text(ns)) << round;
    EXPECT_EQ(u8(got[9]), opt(fx)) << round;
    EXPECT_EQ(u8(got[10]), text(ls)) << round;
  }
}

// ---- Texts ----------------------------------------------------------------------------------

std::unique_ptr<TVuvSqlColumnDefinition> varchar(std::int32_t Size) {
  // The name is empty because the definition only serves as the target type of a CAST.
  auto d = std::make_unique<TVuvSqlColumnDefinition>(u"", sqlVarChar);
  d->SetSize(Size);
  d->SetMayBeNull(true);
  return d;
}

// The trees are printed without preparation or a table, so both texts must come from the syntax
// alone.
TEST(SqlFunctionTexts, SpecialFormsInSqlAndProceduralSyntax) {
  struct Golden {
    // A factory and not a finished tree: an Expr is a unique_ptr and could not be moved out of the
    // constant table.
    std::function<Expr()> make;
    const char* sql;
    const char* tpl;
  };
  // The procedural form rewrites what has no direct counterpart. SUBSTRING FROM 2 becomes the
  // rightmost Length - 2 + 1 characters, so 'abcde' keeps 5 - 2 + 1 = 4, 'bcde'; FOR 3 then takes
  // the leftmost three, 'bcd'. TRIM BOTH turns into an RTrim inside an LTrim.
  const Golden cases[] = {
      {[] { return countAll(); }, "COUNT(*)", "COUNT(1)"},
      {[] { return fn(sftCount, col(u"X")); }, "COUNT([X])", "COUNT(${X})"},
      {[] { return fn(sftSubString, col(u"S"), num(u"2")); }, "SUBSTRING([S] FROM 2)",
       "RightStr(${S}, Length(${S}) - 2 + 1)"},
      {[] { return fn(sftSubString, col(u"S"), num(u"2"), num(u"3")); }, "SUBSTRING([S] FROM 2 FOR 3)",
       "LeftStr(RightStr(${S}, Length(${S}) - 2 + 1),3)"},
      {[] { return fn(sftTrimBoth, col(u"S"), str(u"x")); }, "TRIM(BOTH 'x' FROM [S])", "LTrim(RTrim(${S}, 'x'), 'x')"},
      {[] { return fn(sftTrimLeading, col(u"S"), str(u"x")); }, "TRIM(LEADING 'x' FROM [S])", "LTrim(${S}, 'x')"},
      {[] { return fn(sftTrimTrailing, col(u"S"), str(u"x")); }, "TRIM(TRAILING 'x' FROM [S])", "RTrim(${S}, 'x')"},
      {[] {
         // The size of 20 appears only in the SQL text; the procedural cast names just String.
         auto f = std::make_unique<TSqlCastFunction>(varchar(20));
         f->AddArgument(col(u"X"));
         return fnExpr(std::move(f));
       },
       "CAST([X] AS VARCHAR(20))", "(${X} AS String)"},
      {[] {
         // Two conditions and three results, the third being the ELSE. The procedural text nests
         // the second WHEN in the last argument of the first Choice.
         auto c = std::make_unique<TVuvSqlCaseOperation>();
         c->AddWhenCondition(cond(cmp(col(u"X"), tcoEqual, num(u"1"))));
         c->AddWhenCondition(cond(cmp(col(u"X"), tcoEqual, num(u"2"))));
         c->AddThenExpression(str(u"a"));
         c->AddThenExpression(str(u"b"));
         c->AddThenExpression(str(u"c"));
         return TVuvExpression::CreateFactor(std::move(c));
       },
       "CASE WHEN [X] = 1 THEN 'a' WHEN [X] = 2 THEN 'b' ELSE 'c' END",
       "Choice(Sel(${X} = 1), 'a', Choice(Sel(${X} = 2), 'b', 'c'))"},
      {[] {
         // Without a surplus THEN the SQL text has no ELSE, while the procedural Choice spells out
         // NULL as its third argument.
         auto c = std::make_unique<TVuvSqlCaseOperation>();
         c->AddWhenCondition(cond(cmp(col(u"X"), tcoEqual, num(u"1"))));
         c->AddThenExpression(str(u"a"));
         return TVuvExpression::CreateFactor(std::move(c));
       },
       "CASE WHEN [X] = 1 THEN 'a' END", "Choice(Sel(${X} = 1), 'a', NULL)"},
      {[] { return fn(sftMaxN, col(u"X")); }, "MAXN([X], 2)", "MAXN(${X}, 2)"},
      {[] { return fn(sftLen, col(u"S")); }, "CHAR_LENGTH([S])", "Length(${S})"},
      {[] { return fn(sftExtractWeekDay, col(u"D")); }, "EXTRACT(WEEKDAY FROM [D])", "WeekDayNo(${D})"},
      {[] { return fn(sftExtractWeekDayName, col(u"D")); }, "EXTRACT(WEEKDAYNAME FROM [D])", "DayOfWeek(${D})"},
      {[] { return fn(sftExtractDay, col(u"D")); }, "EXTRACT(DAY FROM [D])", "DAY(${D})"},
      {[] { return fn(sftCeiling, col(u"F")); }, "CEILING([F])", "Ceil(${F})"},
      {[] { return fn(sftRound, col(u"F"), num(u"2")); }, "ROUND([F], 2)", "Round(${F}, 2)"},
      {[] { return fn(sftCurrent_Date); }, "CURRENT_DATE", "Today"},
      {[] { return fn(sftCurrent_Time); }, "CURRENT_TIME", "Now"},
      {[] { return fn(sftCurrent_Timestamp); }, "CURRENT_TIMESTAMP", "CombineDateTime(Today, Now)"},
      {[] { return fn(sftFillStr, col(u"S"), str(u"x"), num(u"5")); }, "FILLSTR([S], 'x', 5)", "FillStr(${S}, 'x', 5)"},
      {[] { return fn(sftDigitStr, col(u"X")); }, "DIGITSTR([X])", "DigitStr(${X})"},
      {[] { return fn(sftUpper, col(u"S")); }, "UPPER([S])", "UPPER(${S})"},
      {[] { return fn(sftSum, col(u"X")); }, "SUM([X])", "SUM(${X})"},
      {[] { return fn(sftLikeLower, col(u"S"), str(u"!")); }, "([S], '!')", "(${S}, '!')"},
      {[] {
         // The condition follows AT in SQL, but is an ordinary second argument in the procedural
         // text.
         auto p = std::make_unique<TSqlPickFunction>();
         p->AddArgument(col(u"X"));
         p->SetPickCondition(cond(cmp(col(u"Y"), tcoEqual, num(u"1"))));
         return fnExpr(std::move(p));
       },
       "PICK([X] AT [Y] = 1)", "PICK(${X}, ${Y} = 1)"},
  };
  for (const Golden& g : cases) {
    Expr e = g.make();
    EXPECT_EQ(u8(e->SqlText()), g.sql);
    EXPECT_EQ(u8(e->TplText()), g.tpl) << g.sql;
  }
}

TEST(SqlFunctionTexts, ClonesPrintAndCompareAlike) {
  Expr e = fn(sftSubString, col(u"S"), num(u"2"), num(u"3"));
  Expr copy = e->Clone();
  EXPECT_EQ(u8(copy->SqlText()), u8(e->SqlText()));
  EXPECT_TRUE(copy->IsSyntacticallyEqual(e.get()));
  // Two functions over the same argument are different expressions.
  Expr upper = fn(sftUpper, col(u"S")), lower = fn(sftLower, col(u"S"));
  EXPECT_FALSE(upper->IsSyntacticallyEqual(lower.get()));
  // Differs only in the case of the column name, which does not count. The temporary lives to the
  // end of the full expression, so the raw pointer stays valid during the call.
  EXPECT_TRUE(upper->IsSyntacticallyEqual(fn(sftUpper, col(u"s")).get()));
  auto castTo = [](TVuvSqlType Type) {
    auto f = std::make_unique<TSqlCastFunction>(std::make_unique<TVuvSqlColumnDefinition>(u"", Type));
    f->AddArgument(col(u"X"));
    return fnExpr(std::move(f));
  };
  // The arguments are the same here, so the difference has to be found in the target type, which
  // is not part of the argument list.
  EXPECT_FALSE(castTo(sqlInteger)->IsSyntacticallyEqual(castTo(sqlSmallInt).get()));
  EXPECT_TRUE(castTo(sqlInteger)->IsSyntacticallyEqual(castTo(sqlInteger).get()));
}

}  // namespace
