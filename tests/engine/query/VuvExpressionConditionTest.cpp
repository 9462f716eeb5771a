#include <gtest/gtest.h>

#include "engine/query/VuvExpression.h"
#include "tests/engine/query/ExpressionFixture.h"

using namespace exprtest;

namespace {

class ConditionTest : public ExprFixture {};

const char* name(TVuvTruthValue T) { return T == tvTrue ? "true" : T == tvFalse ? "false" : "unknown"; }

TEST_F(ConditionTest, ThreeValuedTruthTablesWithNulls) {
  // X = 2, Y null, NEV null, N = 5.
  add({{u"N", u"5"}, {u"X", u"2"}});
  first();
  struct Case {
    const char* text;
    std::unique_ptr<TVuvBooleanFactor> f;
    TVuvTruthValue expected;
  };
  std::vector<Case> cases;
  cases.push_back({"Y = 1", cmp(col(u"Y"), tcoEqual, num(u"1")), tvUnknown});
  cases.push_back({"NOT Y = 1", cmp(col(u"Y"), tcoEqual, num(u"1"), true), tvUnknown});
  cases.push_back({"Y <> 1", cmp(col(u"Y"), tcoUnequal, num(u"1")), tvUnknown});
  cases.push_back({"Y IS NULL", isNull(col(u"Y")), tvTrue});
  cases.push_back({"Y null-safe = BIG (both null)", cmp(col(u"Y"), tcoEqualNull, col(u"BIG")), tvTrue});
  cases.push_back({"X null-safe = Y", cmp(col(u"X"), tcoEqualNull, col(u"Y")), tvFalse});
  cases.push_back({"X null-safe = 2", cmp(col(u"X"), tcoEqualNull, num(u"2")), tvTrue});
  cases.push_back({"NOT NEV LIKE 'a%'", cmp(col(u"NEV"), tcoLike, str(u"a%"), true), tvTrue});
  cases.push_back({"NEV LIKE 'a%'", cmp(col(u"NEV"), tcoLike, str(u"a%")), tvFalse});
  cases.push_back({"NOT NEV HAS 'a'", cmp(col(u"NEV"), tcoHas, str(u"a"), true), tvTrue});
  cases.push_back({"N BETWEEN 5 AND 1", TVuvBooleanFactor::CreateBetween(col(u"N"), num(u"5"), num(u"1")), tvFalse});
  cases.push_back({"N BETWEEN 1 AND 5", TVuvBooleanFactor::CreateBetween(col(u"N"), num(u"1"), num(u"5")), tvTrue});
  cases.push_back({"0 BETWEEN 1 AND Y", TVuvBooleanFactor::CreateBetween(num(u"0"), num(u"1"), col(u"Y")), tvFalse});
  cases.push_back({"5 BETWEEN 1 AND Y", TVuvBooleanFactor::CreateBetween(num(u"5"), num(u"1"), col(u"Y")), tvUnknown});
  cases.push_back({"5 BETWEEN Y AND 10", TVuvBooleanFactor::CreateBetween(num(u"5"), col(u"Y"), num(u"10")), tvUnknown});
  cases.push_back({"20 BETWEEN Y AND 10", TVuvBooleanFactor::CreateBetween(num(u"20"), col(u"Y"), num(u"10")), tvFalse});
  cases.push_back({"X IN (Y, 1)", in(col(u"X"), list(col(u"Y"), num(u"1"))), tvUnknown});
  cases.push_back({"X IN (1, Y)", in(col(u"X"), list(num(u"1"), col(u"Y"))), tvUnknown});
  cases.push_back({"X IN (2, Y)", in(col(u"X"), list(num(u"2"), col(u"Y"))), tvTrue});
  cases.push_back({"X IN (1, 3)", in(col(u"X"), list(num(u"1"), num(u"3"))), tvFalse});
  cases.push_back({"NOT X IN (1, 3)", in(col(u"X"), list(num(u"1"), num(u"3")), true), tvTrue});
  cases.push_back({"Y IN (1, 2)", in(col(u"Y"), list(num(u"1"), num(u"2"))), tvUnknown});
  for (auto& c : cases) {
    ASSERT_TRUE(c.f) << c.text;
    EXPECT_STREQ(name(truth(std::move(c.f))), name(c.expected)) << c.text;
  }
}

TEST_F(ConditionTest, AndAndOrFollowThreeValuedLogicAndStopEarly) {
  add({{u"N", u"1"}, {u"X", u"2"}, {u"Y", u"0"}});
  first();
  // X = 1 AND 1 DIV Y = 0: the first factor is false, the division is never made.
  auto div = [] { return product(list(num(u"1"), col(u"Y")), {dboDiv}); };
  EXPECT_EQ(truth(*all(factors(cmp(col(u"X"), tcoEqual, num(u"1")), cmp(div(), tcoEqual, num(u"0"))))), tvFalse);
  EXPECT_EQ(truth(*any(conds(cond(cmp(col(u"X"), tcoEqual, num(u"2"))), cond(cmp(div(), tcoEqual, num(u"0")))))),
            tvTrue);
  // Without the stop the division raises.
  auto c = all(factors(cmp(col(u"X"), tcoEqual, num(u"2")), cmp(div(), tcoEqual, num(u"0"))));
  std::string msg;
  EXPECT_EQ(engineError([&] { truth(*c); }, &msg), -1);
  EXPECT_EQ(msg, "Division by zero");
  // Unknown with true, false and unknown.
  auto unknown = [] { return cmp(col(u"NEV"), tcoEqual, str(u"x")); };
  auto yes = [] { return cmp(col(u"N"), tcoEqual, num(u"1")); };
  auto no = [] { return cmp(col(u"N"), tcoEqual, num(u"0")); };
  EXPECT_EQ(truth(*all(factors(unknown(), yes()))), tvUnknown);
  EXPECT_EQ(truth(*all(factors(unknown(), no()))), tvFalse);
  EXPECT_EQ(truth(*all(factors(yes(), unknown()))), tvUnknown);
  EXPECT_EQ(truth(*any(conds(cond(unknown()), cond(no())))), tvUnknown);
  EXPECT_EQ(truth(*any(conds(cond(unknown()), cond(yes())))), tvTrue);
  EXPECT_EQ(truth(*any(conds(cond(no()), cond(unknown())))), tvUnknown);
  EXPECT_EQ(truth(group(any(conds(cond(unknown()), cond(no()))), true)), tvUnknown);
}

TEST_F(ConditionTest, RelationSetsNameTheRelationsThatDecided) {
  makeTable(u"Masik", {{u"_XXX", 9, 1, u""}, {u"M", 16, 0, u"", 0x20}});
  const TVuvRltnIdx other = openTable(u"Masik");
  ASSERT_GT(other, 0);
  context_->SetAccessors(catalog_->AccessorSet());
  add({{u"N", u"1"}});
  add({{u"M", u"2"}}, other);
  first();
  first(other);
  auto eval = [&](TVuvSearchCondition& C, TVuvRltnIdxSet& Set) {
    ReadLocks locks(*catalog_);
    C.Prepare(context_.get(), 0);
    return C.Evaluate(Set);
  };
  const TVuvRltnIdxSet a = MakeRltnIdxSet(rltn_), b = MakeRltnIdxSet(other);
  TVuvRltnIdxSet both = a;
  UniteRltnIdxSets(both, b);
  TVuvRltnIdxSet set;
  // A false conjunction: the failing part's relations alone.
  auto c1 = all(factors(cmp(col(u"Adat.N"), tcoEqual, num(u"1")), cmp(col(u"Masik.M"), tcoEqual, num(u"3"))));
  EXPECT_FALSE(eval(*c1, set));
  EXPECT_EQ(set, b);
  // A true conjunction: both.
  auto c2 = all(factors(cmp(col(u"Adat.N"), tcoEqual, num(u"1")), cmp(col(u"Masik.M"), tcoEqual, num(u"2"))));
  EXPECT_TRUE(eval(*c2, set));
  EXPECT_EQ(set, both);
  // A true disjunction decided by its second term: that term's relations.
  auto c3 = any(conds(cond(cmp(col(u"Adat.N"), tcoEqual, num(u"9"))), cond(cmp(col(u"Masik.M"), tcoEqual, num(u"2")))));
  EXPECT_TRUE(eval(*c3, set));
  EXPECT_EQ(set, b);
  // A false first factor stops the conjunction: only its relation.
  auto c4 = all(factors(cmp(col(u"Adat.N"), tcoEqual, num(u"9")), cmp(col(u"Masik.M"), tcoEqual, num(u"2"))));
  EXPECT_FALSE(eval(*c4, set));
  EXPECT_EQ(set, a);
  // A comparison across the two: both.
  auto c5 = cond(cmp(col(u"Adat.N"), tcoGreater, col(u"Masik.M")));
  EXPECT_FALSE(eval(*c5, set));
  EXPECT_EQ(set, both);
}

TEST_F(ConditionTest, FullTextPredicatesAreNotEvaluatedHere) {
  add({{u"N", u"1"}, {u"NEV", u"alma"}});
  first();
  std::string msg;
  EXPECT_EQ(engineError([&] { truth(cmp(col(u"NEV"), tcoContains, str(u"alma"))); }, &msg), engine::errNotSupported);
}

// ---- Optimize ------------------------------------------------------------------------------------

TEST_F(ConditionTest, OptimizeRemovesNeedlessParenthesesAndDoubleNegation) {
  struct Case {
    std::unique_ptr<TVuvSearchCondition> c;
    const char* before;
    const char* after;
  };
  std::vector<Case> cases;
  cases.push_back({cond(group(cond(group(cond(group(cond(cmp(col(u"X"), tcoEqual, num(u"1"))))))))), "((([X] = 1)))",
                   "[X] = 1"});
  cases.push_back({cond(group(cond(group(cond(cmp(col(u"X"), tcoEqual, num(u"1"))), true)), true)),
                   "NOT (NOT ([X] = 1))", "[X] = 1"});
  cases.push_back({cond(group(cond(cmp(col(u"X"), tcoEqual, num(u"1"))), true)), "NOT ([X] = 1)", "NOT [X] = 1"});
  cases.push_back({all(factors(group(all(factors(cmp(col(u"X"), tcoEqual, num(u"1")), isNull(col(u"Y"))))),
                               group(cond(isNull(col(u"N")))))),
                   "([X] = 1 AND [Y] IS NULL) AND ([N] IS NULL)", "([X] = 1 AND [Y] IS NULL) AND [N] IS NULL"});
  // The null-safe shapes.
  auto nullSafe = [](bool NotUnequal) {
    auto p = NotUnequal ? cmp(col(u"X"), tcoUnequal, col(u"Y"), true) : cmp(col(u"X"), tcoEqual, col(u"Y"));
    return any(conds(cond(std::move(p)), cond(group(all(factors(isNull(col(u"X")), isNull(col(u"Y"))))))));
  };
  cases.push_back({nullSafe(false), "[X] = [Y] OR ([X] IS NULL AND [Y] IS NULL)",
                   "([X] = [Y] OR [X] IS NULL AND [Y] IS NULL)"});
  cases.push_back({nullSafe(true), "NOT [X] <> [Y] OR ([X] IS NULL AND [Y] IS NULL)",
                   "([X] = [Y] OR [X] IS NULL AND [Y] IS NULL)"});
  // Operands in the other pairing.
  cases.push_back({any(conds(cond(cmp(col(u"X"), tcoEqual, col(u"Y"))),
                             cond(group(all(factors(isNull(col(u"Y")), isNull(col(u"X")))))))),
                   "[X] = [Y] OR ([Y] IS NULL AND [X] IS NULL)", "([X] = [Y] OR [X] IS NULL AND [Y] IS NULL)"});
  // Not the shape: stays.
  cases.push_back({any(conds(cond(cmp(col(u"X"), tcoEqual, col(u"Y"))), cond(isNull(col(u"X"))))),
                   "[X] = [Y] OR [X] IS NULL", "[X] = [Y] OR [X] IS NULL"});
  // Under NOT the rewrite would change the result for one null: it stays.
  cases.push_back({cond(group(nullSafe(false), true)), "NOT ([X] = [Y] OR ([X] IS NULL AND [Y] IS NULL))",
                   "NOT ([X] = [Y] OR [X] IS NULL AND [Y] IS NULL)"});
  cases.push_back({cond(group(cond(group(nullSafe(false))), true)), "NOT (([X] = [Y] OR ([X] IS NULL AND [Y] IS NULL)))",
                   "NOT ([X] = [Y] OR [X] IS NULL AND [Y] IS NULL)"});
  for (auto& c : cases) {
    EXPECT_EQ(u8(c.c->SqlText()), c.before);
    c.c->Optimize();
    EXPECT_EQ(u8(c.c->SqlText()), c.after) << c.before;
  }
}

TEST_F(ConditionTest, TheNullSafeRewriteKeepsWhatANegatedConditionSelects) {
  add({{u"N", u"1"}, {u"X", u"1"}, {u"Y", u"1"}});
  add({{u"N", u"2"}, {u"X", u"1"}});
  add({{u"N", u"3"}});
  add({{u"N", u"4"}, {u"X", u"1"}, {u"Y", u"2"}});
  using V = std::vector<std::int64_t>;
  auto shape = [] {
    return any(conds(cond(cmp(col(u"X"), tcoEqual, col(u"Y"))),
                     cond(group(all(factors(isNull(col(u"X")), isNull(col(u"Y"))))))));
  };
  auto plain = shape();
  EXPECT_EQ(selected(*plain), (V{1, 3}));
  auto optimised = shape();
  optimised->Optimize();
  EXPECT_EQ(selected(*optimised), (V{1, 3}));
  auto negated = cond(group(shape(), true));
  EXPECT_EQ(selected(*negated), V{4});
  negated->Optimize();
  EXPECT_EQ(selected(*negated), V{4});
}

// ---- Tree edits ----------------------------------------------------------------------------------

class CountingVisitor : public TVuvSyntaxNodeVisitor {
 public:
  bool PerformOperation(TObject* Node) override {
    ++nodes;
    if (dynamic_cast<TVuvSimpleFactor*>(Node) != nullptr) ++factors;
    return false;
  }
  int nodes = 0;
  int factors = 0;
};

TEST_F(ConditionTest, TreeEditsChangeTheTreeInPlace) {
  // DeleteFactor: first, middle, last and the whole condition.
  auto c = any(conds(all(factors(cmp(col(u"A"), tcoEqual, num(u"1")), cmp(col(u"B"), tcoEqual, num(u"2")),
                                 cmp(col(u"C"), tcoEqual, num(u"3")))),
                     cond(cmp(col(u"D"), tcoEqual, num(u"4")))));
  TVuvBooleanFactor* b = c->BooleanTerm()->BooleanTerm()->BooleanFactor();
  EXPECT_FALSE(c->DeleteFactor(b));
  EXPECT_EQ(u8(c->SqlText()), "[A] = 1 AND [C] = 3 OR [D] = 4");
  EXPECT_FALSE(c->DeleteFactor(c->BooleanTerm()->BooleanFactor()));
  EXPECT_EQ(u8(c->SqlText()), "[C] = 3 OR [D] = 4");
  EXPECT_FALSE(c->DeleteFactor(c->BooleanTerm()->BooleanFactor()));
  EXPECT_EQ(u8(c->SqlText()), "[D] = 4");
  EXPECT_TRUE(c->DeleteFactor(c->BooleanTerm()->BooleanFactor()));

  // AppendFactor.
  auto both = TVuvSearchCondition::AppendFactor(cond(cmp(col(u"A"), tcoEqual, num(u"1"))),
                                                any(conds(cond(isNull(col(u"B"))), cond(isNull(col(u"C"))))));
  EXPECT_EQ(u8(both->SqlText()), "([A] = 1) AND ([B] IS NULL OR [C] IS NULL)");

  // ReplaceAlias, InvolvedTables, ConvertColumnsToOuterRefs.
  auto e = chain(list(col(u"t.A"), col(u"T.B"), col(u"u.C")), {dboPlus, dboPlus});
  e->ReplaceAlias(u"t", u"Adat");
  EXPECT_EQ(u8(e->SqlText()), "[Adat.A] + [Adat.B] + [u.C]");
  EXPECT_EQ(u8(e->InvolvedTables()), "Adat,u");
  e->ReplaceAlias(u"", u"X");
  EXPECT_EQ(u8(e->SqlText()), "[Adat.A] + [Adat.B] + [u.C]");
  EXPECT_FALSE(e->IsConstant());
  e->ConvertColumnsToOuterRefs();
  EXPECT_TRUE(e->IsConstant());

  // IsSyntacticallyEqual ignores case, Clone copies deeply.
  auto x = chain(list(col(u"Nev"), num(u"1")), {dboMinus});
  auto y = chain(list(col(u"NEV"), num(u"1")), {dboMinus});
  auto z = chain(list(col(u"NEV"), num(u"1")), {dboPlus});
  EXPECT_TRUE(x->IsSyntacticallyEqual(y.get()));
  EXPECT_FALSE(x->IsSyntacticallyEqual(z.get()));
  auto copy = x->Clone();
  x.reset();
  EXPECT_TRUE(copy->IsSyntacticallyEqual(y.get()));
  EXPECT_TRUE(chain(list(col(u"a")), {})->IsColumnName());
  EXPECT_TRUE(num(u"3")->IsLiteral());
  EXPECT_EQ(u8(num(u"3")->LiteralValue()), "3");

  // TraverseDepthFirst reaches every node.
  auto t = all(factors(cmp(chain(list(col(u"A"), num(u"1")), {dboPlus}), tcoEqual, num(u"2")),
                       in(col(u"B"), list(num(u"1"), num(u"2")))));
  CountingVisitor v;
  t->TraverseDepthFirst(&v);
  EXPECT_EQ(v.factors, 6);
  // condition, 2 terms, 2 factors, 6 expressions, 6 terms, 6 simple factors, 1 value set
  EXPECT_EQ(v.nodes, 1 + 2 + 2 + 6 + 6 + 6 + 1);

  // Full-text factors numbered depth first.
  auto ft = all(factors(cmp(col(u"A"), tcoContains, str(u"x")),
                        group(any(conds(cond(cmp(col(u"B"), tcoEqual, num(u"1"))),
                                        cond(cmp(col(u"C"), tcoContains, str(u"y"))))))));
  std::int32_t current = 0;
  EXPECT_EQ(u8(ft->GetFullTextSearchCondition(1, current)->SqlText()), "[C] CONTAINS 'y'");
  current = 0;
  EXPECT_EQ(u8(ft->GetFullTextSearchCondition(0, current)->SqlText()), "[A] CONTAINS 'x'");
  current = 0;
  EXPECT_EQ(ft->GetFullTextSearchCondition(2, current), nullptr);
  EXPECT_EQ(current, 2);
}

TEST_F(ConditionTest, ACloneEvaluatesOnItsOwn) {
  add({{u"N", u"1"}, {u"NEV", u"Alma"}});
  add({{u"N", u"2"}, {u"NEV", u"Korte"}});
  auto c = any(conds(cond(cmp(col(u"NEV"), tcoLike, str(u"K%"))), cond(cmp(col(u"N"), tcoEqual, num(u"1")))));
  c->Prepare(context_.get(), 0);
  auto copy = c->Clone();
  c.reset();
  using V = std::vector<std::int64_t>;
  EXPECT_EQ(selected(*copy), (V{1, 2}));
}

}  // namespace

namespace {

TEST_F(ConditionTest, OuterReferencesReadTheirVariableThroughTheCallback) {
  add({{u"N", u"1"}, {u"X", u"5"}});
  add({{u"N", u"2"}, {u"X", u"7"}});
  // "Kulso" is no column of the context: the enclosing query's lookup answers with a variable.
  TVuvSqlVariable outer(u"Kulso", TVuvDataType::GetRezivUZDataType(ctInteger));
  TVuvDataValue v;
  TVuvDataType::InitValue(v);
  outer.FDataType->SetInteger(v, 7);
  outer.SetValue(v, outer.FDataType);
  int asked = 0;
  TCheckForOuterReferenceEvent lookup = [&](const String& Name, TVuvSqlVariable*& Variable) {
    ++asked;
    if (Name != u"Kulso") return false;
    Variable = &outer;
    return true;
  };
  auto c = cond(cmp(col(u"X"), tcoEqual, col(u"Kulso")));
  using V = std::vector<std::int64_t>;
  {
    ReadLocks locks(*catalog_);
    c->Prepare(context_.get(), 0, lookup);
  }
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(u8(c->SqlText()), "[X] = Kulso");
  EXPECT_EQ(selected(*c), V{2});
  // Without the callback the name is unknown.
  auto d = cond(cmp(col(u"X"), tcoEqual, col(u"Kulso")));
  EXPECT_EQ(engineError([&] { selected(*d); }), engine::errUnknownIdentifier);
}

TEST_F(ConditionTest, AssignValueWritesTheReferencedColumn) {
  add({{u"N", u"1"}, {u"X", u"5"}});
  auto target = col(u"X");
  auto source = chain(list(col(u"X"), num(u"10")), {dboPlus});
  {
    ReadLocks locks(*catalog_);
    target->Prepare(context_.get(), 0);
    source->Prepare(context_.get(), 0);
  }
  TVuvRelation* r = relation();
  TVuvAccessor* a = accessor();
  ASSERT_EQ(r->BeginWrite(true), 0);
  ASSERT_EQ(a->First(), 0);
  ASSERT_EQ(a->Edit(), 0);
  source->CalculateResult(scratchSet_);
  target->BareFactor()->AssignValue(source->ResultValue, source->DataType());
  ASSERT_EQ(a->Post(), 0) << u8(services_.LastErrorMsg());
  r->EndWrite();
  EXPECT_EQ(u8(value(*col(u"X"))), "15");
}

// A comparison of a bare column with a literal is read from the record in place; the same
// comparison with a written plus sign before the column goes the general way (the column
// copied into the expression's value first). Both must give the same truth value and the same relation
// set on every record, for every operator, with and without NOT, for each column type
// (nulls included) and for texts under the Hungarian collation.
TEST_F(ConditionTest, AColumnComparedInPlaceAnswersAsTheGeneralPath) {
  makeTable(u"Hun", {{u"_XXX", 9, 1, u""},
                     {u"HN", 16, 0, u"", 0x20},
                     {u"H", 1, 20, u"Hungarian_CI_AS", 0x20},
                     {u"HW", 18, 20, u"Hungarian_CS_AS", 0x20}});
  const TVuvRltnIdx hun = openTable(u"Hun");
  ASSERT_GT(hun, 0);
  context_->SetAccessors(catalog_->AccessorSet());
  add({{u"N", u"1"}, {u"S", u"-5"}, {u"OK", u"True"}, {u"DAT", u"06.05.2024"}, {u"PIL", u"2024-05-06 10:30:00"},
       {u"NEV", u"Ádám"}, {u"W", u"őz"}, {u"BIG", u"9223372036854775807"}, {u"F", u"2.5"}});
  add({{u"N", u"2"}, {u"S", u"0"}, {u"OK", u"False"}, {u"DAT", u"31.12.1999"}, {u"PIL", u"1999-12-31 23:59:59"},
       {u"NEV", u"adam"}, {u"W", u"Öt"}, {u"BIG", u"-9223372036854775808"}, {u"F", u"-1"}});
  add({{u"N", u"3"}});  // every other column null
  add({{u"N", u"-7"}, {u"S", u"32767"}, {u"OK", u"False"}, {u"DAT", u"01.01.0001"}, {u"NEV", u"cukor"},
       {u"W", u"csak"}, {u"BIG", u"0"}, {u"F", u"0"}});
  for (const auto* h : {u"cukor", u"csak", u"Csúcs", u"dob", u"CUKOR"}) add({{u"HN", u"1"}, {u"H", h}, {u"HW", h}}, hun);
  add({{u"HN", u"2"}}, hun);  // H and HW null

  struct Column {
    const char16_t* name;
    TVuvRltnIdx rltn;
    std::vector<std::unique_ptr<TVuvExpression>> (*literals)();
  };
  const std::vector<Column> columns = {
      {u"N", rltn_, [] { return list(num(u"1"), num(u"-7"), num(u"0"), num(u"9223372036854775807")); }},
      {u"S", rltn_, [] { return list(num(u"-5"), num(u"0"), num(u"32767")); }},
      {u"OK", rltn_, [] { return list(str(u"true"), str(u"false")); }},
      {u"DAT", rltn_, [] { return list(str(u"6.5.2024"), str(u"2000-01-01"), str(u"0001-01-01")); }},
      {u"PIL", rltn_, [] { return list(str(u"2024-05-06 10:30:00"), str(u"2000-01-01 00:00:00")); }},
      {u"NEV", rltn_, [] { return list(str(u"adam"), str(u"Ádám"), str(u"b"), str(u"")); }},
      {u"W", rltn_, [] { return list(str(u"őz"), str(u"oz"), str(u"Öt")); }},
      {u"BIG", rltn_, [] { return list(num(u"0"), num(u"-9223372036854775808"), num(u"9223372036854775807")); }},
      // Equal within the float type's precision, and just outside it.
      {u"F", rltn_,
       [] { return list(num(u"2.5"), num(u"-1"), num(u"0"), num(u"2.500000000000001"), num(u"-1.00000000001")); }},
      {u"H", hun, [] { return list(str(u"csak"), str(u"cukor"), str(u"CSAK"), str(u"csúcs"), str(u"d")); }},
      {u"HW", hun, [] { return list(str(u"csak"), str(u"cukor"), str(u"Csúcs"), str(u"CUKOR")); }},
  };
  const TVuvComparisonOperator ops[] = {tcoEqual, tcoUnequal, tcoLess, tcoLessOrEqual, tcoGreater, tcoGreaterOrEqual};
  int compared = 0;
  for (const Column& column : columns) {
    const std::size_t literalCount = column.literals().size();
    for (std::size_t l = 0; l < literalCount; ++l) {
      for (const TVuvComparisonOperator op : ops) {
        for (const bool negated : {false, true}) {
          auto inPlace = cond(cmp(col(column.name), op, std::move(column.literals()[l]), negated));
          auto plus = col(column.name);
          plus->Term()->Factor()->SetSign(sfsPlus);
          auto general = cond(cmp(std::move(plus), op, std::move(column.literals()[l]), negated));
          ReadLocks locks(*catalog_);
          inPlace->Prepare(context_.get(), 0);
          general->Prepare(context_.get(), 0);
          TVuvAccessor* a = accessor(column.rltn);
          for (std::int16_t r = a->First(); r == 0; r = a->Next()) {
            TVuvRltnIdxSet setInPlace{}, setGeneral{};
            TVuvTruthValue truthInPlace = tvUnknown, truthGeneral = tvUnknown;
            inPlace->EvaluateLogic(setInPlace, truthInPlace);
            general->EvaluateLogic(setGeneral, truthGeneral);
            const std::string what = u8(inPlace->SqlText()) + " on record " + std::to_string(a->RecordNo());
            EXPECT_STREQ(name(truthInPlace), name(truthGeneral)) << what;
            EXPECT_EQ(setInPlace, setGeneral) << what;
            EXPECT_EQ(setInPlace, MakeRltnIdxSet(column.rltn)) << what;
            // The truth value alone (the way filters ask) answers the same.
            TVuvRltnIdxSet scratch{};
            EXPECT_STREQ(name(inPlace->Truth(scratch)), name(truthGeneral)) << what;
            ++compared;
          }
        }
      }
    }
  }
  // 4 records of Adat and 6 of Hun under every case.
  EXPECT_EQ(compared, 12 * (4 * (4 + 3 + 2 + 3 + 2 + 4 + 3 + 3 + 5) + 6 * (5 + 4)));
}

// An 8-bit text column compared with a text literal under the built-in collation: read in
// place and compared under the collation directly, or byte for byte where the literal is
// one the collation equates only with itself (digits and punctuation). Against the same
// comparison with a plus sign before the column (the general path), on texts that the
// collation equates with others (case, accents, a sharp s for "ss", "^" for a blank) and
// texts that differ in one byte: the same truth value, from EvaluateLogic and from Truth,
// for every operator, with and without NOT. The columns' stored layouts differ: a length of
// one byte or of two (a long column), a null byte or none (a column that holds no null).
TEST_F(ConditionTest, ATextColumnComparedInPlaceUnderTheBuiltInCollationAnswersAsTheGeneralPath) {
  makeTable(u"Szov", {{u"_XXX", 9, 1, u""},
                      {u"T", 1, 12, u"", 0x20},
                      {u"TC", 1, 12, u"ZuzudEV_CS", 0x20},
                      {u"TL", 1, 300, u"", 0x20},
                      {u"TN", 1, 12, u""}});
  const TVuvRltnIdx szov = openTable(u"Szov");
  ASSERT_GT(szov, 0);
  context_->SetAccessors(catalog_->AccessorSet());
  const char16_t* texts[] = {u"2024.05.06", u"2024.05.6", u"2024.05.060", u"2024,05,06", u"2O24.05.06", u"A-1",
                             u"a-1",        u"\u00c1-1",  u"ss",          u"\u00df",     u"SS",         u"1 2",
                             u"1^2",        u"12"};
  for (const char16_t* t : texts) add({{u"T", t}, {u"TC", t}, {u"TL", t}, {u"TN", t}}, szov);
  add({{u"TN", u"12"}}, szov);  // null where a column holds null
  const char16_t* literals[] = {u"2024.05.06", u"2024.05.6", u"12", u"a-1", u"A-1", u"ss", u"1 2", u"1^2", u"\u00df"};
  const TVuvComparisonOperator ops[] = {tcoEqual, tcoUnequal, tcoLess, tcoLessOrEqual, tcoGreater, tcoGreaterOrEqual};
  int compared = 0, equalOthers = 0;
  for (const char16_t* column : {u"T", u"TC", u"TL", u"TN"}) {
    for (const char16_t* literal : literals) {
      for (const TVuvComparisonOperator op : ops) {
        for (const bool negated : {false, true}) {
          auto inPlace = cond(cmp(col(column), op, str(literal), negated));
          auto plus = col(column);
          plus->Term()->Factor()->SetSign(sfsPlus);
          auto general = cond(cmp(std::move(plus), op, str(literal), negated));
          ReadLocks locks(*catalog_);
          inPlace->Prepare(context_.get(), 0);
          general->Prepare(context_.get(), 0);
          TVuvAccessor* a = accessor(szov);
          for (std::int16_t r = a->First(); r == 0; r = a->Next()) {
            TVuvRltnIdxSet setInPlace{}, setGeneral{}, scratch{};
            TVuvTruthValue truthInPlace = tvUnknown, truthGeneral = tvUnknown;
            inPlace->EvaluateLogic(setInPlace, truthInPlace);
            general->EvaluateLogic(setGeneral, truthGeneral);
            const std::string what = u8(inPlace->SqlText()) + " on record " + std::to_string(a->RecordNo());
            EXPECT_STREQ(name(truthInPlace), name(truthGeneral)) << what;
            EXPECT_STREQ(name(inPlace->Truth(scratch)), name(truthGeneral)) << what;
            EXPECT_EQ(setInPlace, MakeRltnIdxSet(szov)) << what;
            const std::size_t at = static_cast<std::size_t>(a->RecordNo() - 1);
            if (op == tcoEqual && !negated && truthGeneral == tvTrue && at < std::size(texts) &&
                String(texts[at]) != String(literal))
              ++equalOthers;
            ++compared;
          }
        }
      }
    }
  }
  EXPECT_EQ(compared, 4 * 9 * 12 * 15);
  // The collation does equate different texts here (so a byte comparison where it does not
  // apply would be seen).
  EXPECT_GT(equalOthers, 4);
}

// The byte-for-byte (in)equality reads the null byte where the column's layout keeps it:
// first from level 6 on, after the characters before. On a table of each level, for texts of
// every length up to the column's that differ from the literal in their first, a middle or
// their last byte, Hungarian texts, an empty text and nulls: the same truth value as the
// general path (a plus sign before the column), for every operator, with and without NOT.
TEST_F(ConditionTest, ATextColumnComparedByteForByteAnswersAsTheGeneralPathOnEitherLayout) {
  const std::string digits = "12345678901234567890";
  std::vector<std::string> texts;
  for (std::size_t n = 1; n <= digits.size(); ++n) {
    const std::string t = digits.substr(0, n);
    texts.push_back(t);
    for (const std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
      std::string other = t;
      other[at] = other[at] == '9' ? '0' : static_cast<char>(other[at] + 1);
      texts.push_back(other);
    }
  }
  for (const char* t : {"1234.őrült", "Űr-1234", "ő"}) texts.push_back(t);
  const char16_t* literals[] = {u"",         u"1",        u"1234",       u"12345",
                                u"1234567",  u"12345678", u"123456789",  u"123456789012345",
                                u"1234567890123456", u"12345678901234567", u"12345678901234567890", u"1234.őrült"};
  const TVuvComparisonOperator ops[] = {tcoEqual, tcoUnequal, tcoLess, tcoLessOrEqual, tcoGreater, tcoGreaterOrEqual};
  int compared = 0, equal = 0, unknown = 0;
  for (const std::int16_t level : {std::int16_t{5}, std::int16_t{6}}) {
    const String table = u"Szint" + IntToStr(level);
    // The columns are named after the level: a bare column name finds the one table holding it.
    const String nullable = u"T" + IntToStr(level), notNull = u"TN" + IntToStr(level);
    testsupport::createTable(services_, &files_, dir_ / (rtl::toUtf8(table) + ".tdbt"), level,
                             {{u"_XXX", 9, 1, u""}, {nullable.c_str(), 1, 20, u"", 0x20}, {notNull.c_str(), 1, 20, u""}});
    const TVuvRltnIdx rltn = openTable(table);
    ASSERT_GT(rltn, 0) << level;
    context_->SetAccessors(catalog_->AccessorSet());
    for (const std::string& t : texts) add({{nullable, rtl::fromUtf8(t)}, {notNull, rtl::fromUtf8(t)}}, rltn);
    add({{notNull, u"1234"}}, rltn);  // the nullable column null
    {
      // A record whose texts are empty, not null.
      TVuvRelation* r = relation(rltn);
      std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()), 0);
      ASSERT_EQ(r->InitRecord(rec.data(), true), 0);
      r->SetAsStringA(rec.data(), 2, "", false);
      r->SetAsStringA(rec.data(), 3, "", false);
      TVuvBlobDataList blobs;
      ASSERT_EQ(r->BeginWrite(true), 0);
      EXPECT_GT(r->AppendRecord(rec.data(), blobs), 0) << u8(services_.LastErrorMsg());
      r->EndWrite();
    }
    for (const String& column : {nullable, notNull}) {
      for (const char16_t* literal : literals) {
        for (const TVuvComparisonOperator op : ops) {
          for (const bool negated : {false, true}) {
            auto inPlace = cond(cmp(col(column), op, str(literal), negated));
            auto plus = col(column);
            plus->Term()->Factor()->SetSign(sfsPlus);
            auto general = cond(cmp(std::move(plus), op, str(literal), negated));
            ReadLocks locks(*catalog_);
            inPlace->Prepare(context_.get(), 0);
            general->Prepare(context_.get(), 0);
            TVuvAccessor* a = accessor(rltn);
            for (std::int16_t r = a->First(); r == 0; r = a->Next()) {
              TVuvRltnIdxSet setInPlace{}, setGeneral{}, scratch{};
              TVuvTruthValue truthInPlace = tvUnknown, truthGeneral = tvUnknown;
              inPlace->EvaluateLogic(setInPlace, truthInPlace);
              general->EvaluateLogic(setGeneral, truthGeneral);
              const std::string what =
                  u8(inPlace->SqlText()) + " on record " + std::to_string(a->RecordNo()) + " of level " + std::to_string(level);
              EXPECT_STREQ(name(truthInPlace), name(truthGeneral)) << what;
              EXPECT_STREQ(name(inPlace->Truth(scratch)), name(truthGeneral)) << what;
              EXPECT_TRUE(inPlace->Evaluate() == (truthGeneral == tvTrue)) << what;
              EXPECT_EQ(setInPlace, MakeRltnIdxSet(rltn)) << what;
              if (op == tcoEqual && !negated) {
                equal += truthGeneral == tvTrue;
                unknown += truthGeneral == tvUnknown;
              }
              ++compared;
            }
          }
        }
      }
    }
  }
  const int records = static_cast<int>(texts.size()) + 2;
  EXPECT_EQ(compared, 2 * 2 * static_cast<int>(std::size(literals)) * 12 * records);
  // Every literal but the empty one is one of the texts, on both columns and levels; the
  // null is unknown under every literal on the nullable column.
  EXPECT_GE(equal, 2 * 2 * (static_cast<int>(std::size(literals)) - 1));
  EXPECT_EQ(unknown, 2 * static_cast<int>(std::size(literals)));
}

// A comparison of a bare column with a parameter reads the column in place and the
// parameter's current value at every evaluation; with a plus sign before the column it goes
// the general way. Both give the same truth value (or the same error) on every record, for
// every operator, with and without NOT, for parameters of the column's type and of others,
// null, unset, and values the column's type cannot hold, rebound between evaluations.
TEST_F(ConditionTest, AColumnComparedWithAParameterInPlaceAnswersAsTheGeneralPath) {
  add({{u"N", u"1"}, {u"S", u"-5"}, {u"DAT", u"06.05.2024"}, {u"BIG", u"9223372036854775807"}});
  add({{u"N", u"-7"}, {u"S", u"32767"}, {u"DAT", u"31.12.1999"}, {u"BIG", u"-9223372036854775808"}});
  add({{u"N", u"3"}});  // every other column null
  struct Param {
    std::int16_t type;
    std::vector<const char16_t*> values;  // nullptr: null; u"": no value at all
  };
  const std::vector<Param> params = {
      {ctInteger, {u"1", u"-7", u"0", u"70000", nullptr, u""}},
      {2, {u"-5", u"32767", u"0", nullptr}},
      {20, {u"9223372036854775807", u"-9223372036854775808", u"3", nullptr}},
      {6, {u"06.05.2024", u"01.01.2000", nullptr}},
  };
  const TVuvComparisonOperator ops[] = {tcoEqual, tcoUnequal, tcoLess, tcoLessOrEqual, tcoGreater, tcoGreaterOrEqual};
  int compared = 0, answered = 0, refused = 0;
  for (const char16_t* column : {u"N", u"S", u"BIG", u"DAT"}) {
    for (const Param& p : params) {
      const bool date = p.type == 6;
      if (date != (String(column) == u"DAT")) continue;
      for (const TVuvComparisonOperator op : ops) {
        for (const bool negated : {false, true}) {
          TVuvSqlVariableList variables;
          variables.AddVariable(std::make_unique<TVuvSqlVariable>(u"p", TVuvDataType::GetRezivUZDataType(p.type)));
          TVuvSqlVariable* v = variables.FindVariable(u"p");
          auto inPlace = cond(cmp(col(column), op, param(u"p", &variables), negated));
          auto plus = col(column);
          plus->Term()->Factor()->SetSign(sfsPlus);
          auto general = cond(cmp(std::move(plus), op, param(u"p", &variables), negated));
          ReadLocks locks(*catalog_);
          inPlace->Prepare(context_.get(), 0);
          general->Prepare(context_.get(), 0);
          for (const char16_t* text : p.values) {
            // The preparation gave the parameter the column's type: a value that type cannot
            // hold is refused here already and not compared.
            v->Clear();
            bool set = true;
            if (text == nullptr) {
              v->SetNull();
            } else if (*text != 0) {
              TVuvDataValue value;
              TVuvDataType::InitValue(value);
              try {
                TextToLiteralValue(text, v->FDataType->ColumnType(), false, v->FDataType, value);
                v->SetValue(value, v->FDataType);
              } catch (const EVuvEngine&) {
                set = false;
              }
              v->FDataType->DoneValue(value);
            }
            if (!set) {
              ++refused;
              continue;
            }
            TVuvAccessor* a = accessor();
            for (std::int16_t r = a->First(); r == 0; r = a->Next()) {
              auto answer = [&](TVuvSearchCondition& C, TVuvRltnIdxSet& Set) -> std::string {
                TVuvTruthValue t = tvUnknown;
                try {
                  C.EvaluateLogic(Set, t);
                } catch (const EVuvEngine& e) {
                  return "error " + std::to_string(e.Code());
                }
                return name(t);
              };
              TVuvRltnIdxSet setInPlace{}, setGeneral{};
              const std::string inPlaceAnswer = answer(*inPlace, setInPlace);
              const std::string generalAnswer = answer(*general, setGeneral);
              const std::string what = u8(inPlace->SqlText()) + " with " + (text ? u8(text) : "NULL") + " on record " +
                                       std::to_string(a->RecordNo());
              EXPECT_EQ(inPlaceAnswer, generalAnswer) << what;
              ++compared;
              if (inPlaceAnswer.rfind("error", 0) != 0) {
                EXPECT_EQ(setInPlace, setGeneral) << what;
                ++answered;
              }
            }
          }
        }
      }
    }
  }
  // 3 records under every operator, NOT and value: Integer, SmallInt and big integer
  // parameters for the three number columns, the date parameter for the date column; the
  // values a column's type cannot hold are refused before any comparison.
  EXPECT_EQ(compared + 3 * refused, 12 * 3 * (3 * (6 + 4 + 4) + 3));
  EXPECT_GT(refused, 0);
  EXPECT_GT(answered, compared / 2);
}

// Reading a column's value copies its stored bytes where they are the value; the value read
// must be the accessor's, null or not, for every type that is copied so.
TEST_F(ConditionTest, AColumnValueCopiedFromTheRecordIsTheAccessorsValue) {
  add({{u"N", u"1"}, {u"S", u"-5"}, {u"DAT", u"06.05.2024"}, {u"PIL", u"2024-05-06 10:30:00"},
       {u"BIG", u"-9223372036854775808"}});
  add({{u"N", u"2"}});
  for (const auto* column : {u"N", u"S", u"DAT", u"PIL", u"BIG"}) {
    auto e = col(column);
    ReadLocks locks(*catalog_);
    e->Prepare(context_.get(), 0);
    TVuvAccessor* a = accessor();
    const std::int16_t field = a->Relation()->FindColumn(column, false);
    const TVuvDataType* type = e->DataType();
    for (std::int16_t r = a->First(); r == 0; r = a->Next()) {
      TVuvRltnIdxSet set{};
      e->Calculate(e->ResultValue, set);
      TVuvDataValue read;
      TVuvDataType::InitValue(read);
      ASSERT_GE(a->GetValue(field, read, type), 0);
      const std::string what = u8(column) + " on record " + std::to_string(a->RecordNo());
      ASSERT_EQ(type->IsNull(e->ResultValue), type->IsNull(read)) << what;
      if (!type->IsNull(read)) {
        EXPECT_EQ(TVuvDataType::Compare(e->ResultValue, read, type, type, 0), VuvCmpEqual) << what;
      }
      EXPECT_EQ(set, MakeRltnIdxSet(rltn_)) << what;
      type->DoneValue(read);
    }
  }
}

}  // namespace
