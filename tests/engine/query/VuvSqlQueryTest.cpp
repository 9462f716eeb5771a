// The query tree: texts, optimisation, preparation, aliases, outer references and the
// sub-query comparison, over real tables.

#include <gtest/gtest.h>

#include "engine/query/VuvSqlCommand.h"
#include "tests/engine/query/ExpressionFixture.h"

using namespace exprtest;

namespace {

using Sel = std::unique_ptr<TVuvSqlSelectExpression>;

// Elements is taken by value and emptied, since unique_ptr elements can only be moved. Each name
// in Tables becomes a reference of its own, written as a comma list, so {T, U} gives "FROM T, U".
Sel select(std::vector<std::unique_ptr<TVuvExpression>> Elements, std::vector<String> Tables) {
  auto s = std::make_unique<TVuvSqlSelectExpression>(nullptr);
  for (auto& e : Elements) s->AddSelectElement(std::make_unique<TVuvSqlSelectElement>(std::move(e)));
  for (auto& t : Tables) s->AddTableReference(std::make_unique<TVuvSqlTableReference>(t));
  return s;
}
// A select element built without an argument is the bare asterisk. The alias is set only when one
// is given, and that difference decides whether the optimised query writes "TABLE T" or "SELECT *
// FROM T A".
Sel selectStar(const String& Table, const String& Alias = String()) {
  auto s = std::make_unique<TVuvSqlSelectExpression>(nullptr);
  s->AddSelectElement(std::make_unique<TVuvSqlSelectElement>());
  auto r = std::make_unique<TVuvSqlTableReference>(Table);
  if (!Alias.empty()) r->SetTableAlias(Alias);
  s->AddTableReference(std::move(r));
  return s;
}
std::unique_ptr<TVuvSqlTableExpression> expr(std::unique_ptr<TVuvSqlTablePrimitive> P) {
  return TVuvSqlTableExpression::CreatePrimitive(std::move(P));
}
// A null catalog is enough for writing and optimising texts. The tests that prepare a query over
// real tables pass the fixture's catalog.
std::unique_ptr<TVuvSqlQuery> makeQuery(std::unique_ptr<TVuvSqlTablePrimitive> P, TVuvCatalog* Catalog = nullptr) {
  return std::make_unique<TVuvSqlQuery>(Catalog, expr(std::move(P)));
}
// Turns a whole table expression back into a primitive, which is written in parentheses. Handing
// the result to expr() again gives one more level of nesting.
std::unique_ptr<TVuvSqlTableSimplePrimitive> paren(std::unique_ptr<TVuvSqlTableExpression> E) {
  auto p = std::make_unique<TVuvSqlTableSimplePrimitive>();
  p->SetTableExpression(std::move(E));
  return p;
}
// Left is null for EXISTS, which has no left operand. All chooses between ALL and ANY for the
// ordering operators, so tcoLessOrEqual with false is written "<= ANY". Negation is not set here;
// tests that need it call SetIsNot afterwards.
std::unique_ptr<TVuvSqlSubQueryComparison> subCmp(std::unique_ptr<TVuvExpression> Left, TVuvComparisonOperator Op,
                                                  bool All, std::unique_ptr<TVuvSqlQuery> Q) {
  auto c = std::make_unique<TVuvSqlSubQueryComparison>();
  c->SetExpressionLeft(std::move(Left));
  c->SetComparisonOperator(Op);
  c->SetIsAll(All);
  c->SetSubQuery(std::move(Q));
  return c;
}

std::string text(const TVuvSqlCommand& C) { return u8(C.SqlText()); }

}  // namespace

// ---- Texts ---------------------------------------------------------------------------------

TEST(SqlQueryText, EveryClauseOfASelect) {
  auto s = select(list(col(u"a"), col(u"b")), {u"T"});
  s->SetDistinct(true);
  // The text follows its own clause order, not the order of the calls: TOP comes before DISTINCT
  // although it is set second.
  s->SetTopCount(5);
  // Both labels need brackets, the first for its space and DAT because it is a keyword. A plain
  // label such as L is written without them.
  s->AddLabelForSelectElement(u"Első oszlop", s->GetSelectElement(0));
  s->AddLabelForSelectElement(u"DAT", s->GetSelectElement(1));
  s->SetSearchCondition(cond(cmp(col(u"a"), tcoGreater, num(u"1"))));
  s->AddGroupByExpression(col(u"a"));
  s->AddGroupByExpression(col(u"b"));
  s->SetHavingCondition(cond(cmp(col(u"b"), tcoLess, num(u"3"))));
  auto q = makeQuery(std::move(s));
  q->SortOrder().Add(std::make_unique<TVuvSqlSortSpecification>(u"a", true));
  // The second argument is true for ascending. False gives "DESC" in the SQL text and a leading
  // minus in the other notation, and a numeric name is a column position, so it stays "2" without
  // brackets in SQL.
  q->SortOrder().Add(std::make_unique<TVuvSqlSortSpecification>(u"2", false));
  EXPECT_EQ(text(*q),
            "SELECT TOP 5 DISTINCT [a] [Első oszlop], [b] [DAT] FROM T WHERE [a] > 1 GROUP BY [a], [b] HAVING [b] < 3 "
            "ORDER BY [a], 2 DESC");
  EXPECT_EQ(u8(q->SortOrder().GetVuvText()), "${a}, -${2}");
}

TEST(SqlQueryText, TableReferencesAndJoins) {
  struct Case {
    TVuvJoinType type;
    bool on;
    const char* text;
  };
  // The comparison is exact, so the line break before ON must be "\n\r" in that order. A cross
  // join carries no condition and therefore writes no ON part.
  const Case cases[] = {
      {tjtCrossJoin, false, "SELECT * FROM A x CROSS JOIN [Nagy tábla] y"},
      {tjtInnerJoin, true, "SELECT * FROM A x INNER JOIN [Nagy tábla] y\n\rON ([x.k] = [y.k])"},
      {tjtLeftOuterJoin, true, "SELECT * FROM A x LEFT OUTER JOIN [Nagy tábla] y\n\rON ([x.k] = [y.k])"},
      {tjtRightOuterJoin, true, "SELECT * FROM A x RIGHT OUTER JOIN [Nagy tábla] y\n\rON ([x.k] = [y.k])"},
      {tjtFullOuterJoin, true, "SELECT * FROM A x FULL OUTER JOIN [Nagy tábla] y\n\rON ([x.k] = [y.k])"},
  };
  for (const auto& c : cases) {
    auto l = std::make_unique<TVuvSqlTableReference>(u"A");
    l->SetTableAlias(u"x");
    auto r = std::make_unique<TVuvSqlTableReference>(u"Nagy tábla");
    r->SetTableAlias(u"y");
    auto s = std::make_unique<TVuvSqlSelectExpression>(nullptr);
    s->AddSelectElement(std::make_unique<TVuvSqlSelectElement>());
    // The join takes over both references and the condition, which is why all of them are built
    // anew for each case. The select sees the join as a single table reference.
    s->AddTableReference(TVuvSqlTableReference::CreateJoin(
        std::move(l), c.type, std::move(r), c.on ? cond(cmp(col(u"x.k"), tcoEqual, col(u"y.k"))) : nullptr));
    EXPECT_EQ(u8(s->SqlText()), c.text);
    // The lists quote every name and separate them by a bare comma, left operand first. Only
    // AliasList gives x and y; the other two give the real table names.
    EXPECT_EQ(u8(s->AliasList()), "\"x\",\"y\"");
    EXPECT_EQ(u8(s->InternalNameList()), "\"A\",\"Nagy tábla\"");
    EXPECT_EQ(u8(s->TableList()), "\"A\",\"Nagy tábla\"");
  }
  // Elements: qualified asterisk, and a table whose name is a keyword.
  auto s = std::make_unique<TVuvSqlSelectExpression>(nullptr);
  s->AddSelectElement(std::make_unique<TVuvSqlSelectElement>(u"T"));
  s->AddTableReference(std::make_unique<TVuvSqlTableReference>(u"T"));
  s->AddTableReference(std::make_unique<TVuvSqlTableReference>(u"DAT"));
  EXPECT_EQ(u8(s->SqlText()), "SELECT T.* FROM T, [DAT]");
}

TEST(SqlQueryText, SetOperationsWithAllAndCorresponding) {
  // SELECT a FROM T UNION ALL CORRESPONDING BY (a) SELECT a FROM U EXCEPT TABLE V INTERSECT ALL TABLE W
  auto right = expr(std::make_unique<TVuvSqlTableSimplePrimitive>(u"V"));
  // The chain is built from its right end, because each part owns what follows it. INTERSECT hangs
  // on the table term of V, while UNION and EXCEPT link whole table expressions.
  auto w = std::make_unique<TVuvSqlTableTerm>(std::make_unique<TVuvSqlTableSimplePrimitive>(u"W"));
  right->TableTerm()->SetTableTerm(std::move(w));
  right->TableTerm()->SetWithDuplicates(true);
  auto middle = expr(select(list(col(u"a")), {u"U"}));
  // The flag chooses the set operation: false writes EXCEPT, true writes UNION. Whether ALL
  // follows is a separate setting, SetWithDuplicates.
  middle->SetTableExpression(std::move(right), false);
  // Without any names added the list writes a bare CORRESPONDING. The outer expression adds two
  // names below and so writes CORRESPONDING BY with the list in parentheses.
  middle->AddCorrespondingFields();
  auto e = expr(select(list(col(u"a")), {u"T"}));
  e->SetTableExpression(std::move(middle), true);
  e->SetWithDuplicates(true);
  e->AddCorrespondingFields();
  e->CorrespondingFields()->Add(u"a");
  e->CorrespondingFields()->Add(u"két szó");
  EXPECT_EQ(u8(e->SqlText()),
            "SELECT [a] FROM T UNION ALL CORRESPONDING BY (a, [két szó]) SELECT [a] FROM U EXCEPT CORRESPONDING "
            "TABLE V INTERSECT ALL TABLE W");
  EXPECT_EQ(u8(e->TableList()), "\"T\",\"U\",\"V\",\"W\"");
  // The first term is a select, but the expression as a whole is not one once a set operation
  // follows it.
  EXPECT_FALSE(e->IsSelect());
  // A deep copy writes the same text.
  EXPECT_EQ(u8(e->Clone()->SqlText()), u8(e->SqlText()));
}

TEST(SqlQueryText, SubQueryComparisons) {
  struct Case {
    TVuvComparisonOperator op;
    bool all;
    bool isNot;
    bool left;
    const char* text;
  };
  const Case cases[] = {
      {tcoExists, false, false, false, "EXISTS (SELECT [b] FROM T)"},
      {tcoExists, false, true, false, "NOT EXISTS (SELECT [b] FROM T)"},
      {tcoIn, false, false, true, "[x] IN (SELECT [b] FROM T)"},
      {tcoIn, false, true, true, "NOT [x] IN (SELECT [b] FROM T)"},
      {tcoGreater, true, false, true, "[x] > ALL (SELECT [b] FROM T)"},
      {tcoLessOrEqual, false, false, true, "[x] <= ANY (SELECT [b] FROM T)"},
  };
  for (const auto& c : cases) {
    auto f = subCmp(c.left ? col(u"x") : nullptr, c.op, c.all, makeQuery(select(list(col(u"b")), {u"T"})));
    f->SetIsNot(c.isNot);
    // The text is checked before f is moved into the outer condition. NOT stands before the whole
    // comparison, so a negated IN reads "NOT [x] IN" and not "[x] NOT IN".
    EXPECT_EQ(u8(f->SqlText()), c.text);
    // The text stands inside a condition of a select as it is.
    auto outer = select(list(col(u"x")), {u"U"});
    outer->SetSearchCondition(cond(std::move(f)));
    EXPECT_EQ(u8(outer->SqlText()), "SELECT [x] FROM U WHERE " + std::string(c.text));
  }
}

// ---- Optimisation ------------------------------------------------------------------------------

TEST(SqlQueryOptimize, SelectStarBecomesTablePrimitive) {
  struct Case {
    // A factory is stored instead of a finished select, because makeQuery takes ownership and a
    // unique_ptr could not be moved out of the const table.
    std::function<Sel()> make;
    bool becomesTable;
    const char* text;
  };
  const Case cases[] = {
      {[] { return selectStar(u"T", u"A"); }, true, "SELECT * FROM T A"},
      {[] { return selectStar(u"T"); }, true, "TABLE T"},
      {[] {
         auto s = selectStar(u"T");
         s->SetSearchCondition(cond(cmp(col(u"x"), tcoEqual, num(u"1"))));
         return s;
       },
       false, "SELECT * FROM T WHERE [x] = 1"},
      {[] {
         auto s = selectStar(u"T");
         s->SetDistinct(true);
         return s;
       },
       false, "SELECT DISTINCT * FROM T"},
      {[] {
         auto s = selectStar(u"T");
         s->SetTopCount(3);
         return s;
       },
       false, "SELECT TOP 3 * FROM T"},
      {[] {
         auto s = selectStar(u"T");
         s->AddTableReference(std::make_unique<TVuvSqlTableReference>(u"U"));
         return s;
       },
       false, "SELECT * FROM T, U"},
      {[] {
         auto s = selectStar(u"T");
         s->AddGroupByExpression(col(u"x"));
         return s;
       },
       false, "SELECT * FROM T GROUP BY [x]"},
  };
  for (const auto& c : cases) {
    auto q = makeQuery(c.make());
    q->Optimize();
    // The type of the primitive has to be checked as well as the text: an aliased table still
    // writes "SELECT * FROM T A" after it has become a simple primitive, so the text alone would
    // not show the change.
    auto* p = dynamic_cast<TVuvSqlTableSimplePrimitive*>(q->TableExpression()->TableTerm()->TablePrimitive());
    EXPECT_EQ(p != nullptr, c.becomesTable) << c.text;
    EXPECT_EQ(text(*q), c.text);
  }
  auto q = makeQuery(selectStar(u"T", u"A"));
  q->Optimize();
  // The static_cast relies on the first case of the table above, which has established that this
  // same query ends as a simple primitive.
  auto* p = static_cast<TVuvSqlTableSimplePrimitive*>(q->TableExpression()->TableTerm()->TablePrimitive());
  EXPECT_EQ(u8(p->TableName()), "T");
  EXPECT_EQ(u8(p->AliasName()), "A");
  EXPECT_EQ(u8(q->AliasList()), "\"A\"");
  EXPECT_TRUE(q->TableExpression()->IsTrivial());
}

TEST(SqlQueryOptimize, LoneParenthesisedSelectIsPulledUp) {
  auto q = makeQuery(paren(expr(select(list(col(u"a")), {u"T"}))));
  // A parenthesised primitive writes a space after its closing bracket. That is also why two
  // spaces stand before UNION in the last text of this test.
  EXPECT_EQ(text(*q), "(SELECT [a] FROM T) ");
  q->Optimize();
  EXPECT_TRUE(q->TableExpression()->IsSelect());
  EXPECT_EQ(text(*q), "SELECT [a] FROM T");

  // Nested parentheses around a union: all pulled up, the union kept.
  auto inner = expr(select(list(col(u"a")), {u"T"}));
  inner->SetTableExpression(expr(select(list(col(u"a")), {u"U"})), true);
  inner->SetWithDuplicates(true);
  // Two levels of parentheses surround the union, so pulling up only the outermost one would leave
  // brackets in the text. The inner expression moves up with its union and its ALL setting.
  auto q2 = makeQuery(paren(expr(paren(std::move(inner)))));
  q2->Optimize();
  EXPECT_EQ(text(*q2), "SELECT [a] FROM T UNION ALL SELECT [a] FROM U");

  // Beside a union the parenthesised primitive stays.
  auto e = expr(paren(expr(select(list(col(u"a")), {u"T"}))));
  // With the flag left out the operation is UNION, and without SetWithDuplicates no ALL is
  // written.
  e->SetTableExpression(expr(select(list(col(u"a")), {u"U"})));
  auto q3 = std::make_unique<TVuvSqlQuery>(nullptr, std::move(e));
  q3->Optimize();
  EXPECT_EQ(text(*q3), "(SELECT [a] FROM T)  UNION SELECT [a] FROM U");
}

TEST(SqlQueryOptimize, EqualsAnyBecomesInSortedByFirstColumn) {
  auto f = subCmp(col(u"x"), tcoEqual, false, makeQuery(select(list(col(u"b")), {u"T"})));
  // The sub-query starts with an order of its own, b descending. Normalize replaces it by column
  // position 1, ascending, instead of adding a second sort entry.
  f->SubQuery()->SortOrder().Add(std::make_unique<TVuvSqlSortSpecification>(u"b", false));
  f->Normalize();
  EXPECT_EQ(f->ComparisonOperator(), tcoIn);
  EXPECT_EQ(u8(f->SubQuery()->SqlText()), "SELECT [b] FROM T ORDER BY 1");

  // = ALL stays a comparison; no ORDER BY is added.
  auto g = subCmp(col(u"x"), tcoEqual, true, makeQuery(select(list(col(u"b")), {u"T"})));
  g->Normalize();
  EXPECT_EQ(g->ComparisonOperator(), tcoEqual);
  EXPECT_EQ(g->SubQuery()->SortOrder().Count(), 0);

  // TOP with ORDER BY in an IN sub-query is refused; TOP alone is kept.
  auto s = select(list(col(u"b")), {u"T"});
  s->SetTopCount(5);
  auto h = subCmp(col(u"x"), tcoIn, false, makeQuery(std::move(s)));
  h->SubQuery()->SortOrder().Add(std::make_unique<TVuvSqlSortSpecification>(u"b", true));
  std::string msg;
  // TOP 5 picks its rows by the ORDER BY, so replacing that order could change which five rows
  // take part. Normalize raises an error here; without an own ORDER BY the choice is open, and
  // ORDER BY 1 is added below.
  EXPECT_EQ(engineError([&] { h->Normalize(); }, &msg), 187);
  EXPECT_NE(msg.find("TOP in sub-query"), std::string::npos) << msg;
  auto s2 = select(list(col(u"b")), {u"T"});
  s2->SetTopCount(5);
  auto k = subCmp(col(u"x"), tcoIn, false, makeQuery(std::move(s2)));
  k->Normalize();
  EXPECT_EQ(u8(k->SubQuery()->SqlText()), "SELECT TOP 5 [b] FROM T ORDER BY 1");
}

// ---- Over real tables -------------------------------------------------------------------------

class SqlQueryFixture : public ExprFixture {
 protected:
  void SetUp() override {
    ExprFixture::SetUp();
    makeTable(u"Sub", {{u"_XXX", 9, 1, u""}, {u"B", 16, 0, u"", 0x20}});
    sub_ = openTable(u"Sub");
    // An index above zero means the table was opened. A fatal failure in SetUp keeps gtest from
    // running the test body, so the tests use sub_ without checking it again.
    ASSERT_GT(sub_, 0);
  }
  TVuvRltnIdx sub_ = 0;
};

TEST_F(SqlQueryFixture, UntypedElementIsRefusedWithItsText) {
  auto s = select(list(col(u"X"), param(u"p", &variables_)), {u"Adat"});
  auto q = makeQuery(std::move(s), catalog_.get());
  std::string msg;
  // The empty third argument is the callback for outer references, as there is no enclosing query.
  // The parameter p has no type to give its result column, so the first phase already fails, and
  // the message names the element as ":p".
  EXPECT_EQ(engineError([&] { q->PreparePhase1(context_.get(), 0, {}); }, &msg), 144);
  EXPECT_NE(msg.find(":p"), std::string::npos) << msg;
}

TEST_F(SqlQueryFixture, PreparationPhasesAndColumnTypes) {
  auto s = select(list(col(u"a.X"), col(u"NEV")), {u"Adat"});
  s->TableReferenceList().GetItem(0)->SetTableAlias(u"a");
  s->SetSearchCondition(cond(cmp(col(u"a.Y"), tcoGreater, num(u"1"))));
  auto q = makeQuery(std::move(s), catalog_.get());
  q->SortOrder().Add(std::make_unique<TVuvSqlSortSpecification>(u"a.X", true));
  // Phase 1 turns a.X into Adat.X and a.Y into Adat.Y, but leaves the unqualified NEV and the
  // alias in the FROM clause alone. The query counts as prepared only after phase 2.
  q->PreparePhase1(context_.get(), 0, {});
  // Aliases are replaced by the internal names everywhere, the sort list included.
  EXPECT_EQ(text(*q), "SELECT [Adat.X], [NEV] FROM Adat a WHERE [Adat.Y] > 1 ORDER BY [Adat.X]");
  EXPECT_FALSE(q->IsPrepared());
  q->PreparePhase2(context_.get(), 0, {});
  EXPECT_TRUE(q->IsPrepared());
  // A freshly prepared query has no result yet, so it is marked for recalculation. Recalc calls
  // the handler once and clears the mark.
  EXPECT_TRUE(q->MustRecalc());
  int recalcs = 0;
  q->SetOnRecalc([&] { ++recalcs; });
  q->Recalc();
  EXPECT_EQ(recalcs, 1);
  EXPECT_FALSE(q->MustRecalc());
  EXPECT_TRUE(q->ContainsTable(u"Adat"));
  EXPECT_TRUE(q->ContainsTable(u"a"));
  EXPECT_FALSE(q->ContainsTable(u"Sub"));
  // Starting at -1 shows that the look-up really wrote a type. S is found although the select list
  // does not hold it, so the search goes over the columns of the tables and not over the elements.
  std::int16_t type = -1;
  q->GetVuvColumnType(u"Adat.NEV", type);
  EXPECT_EQ(type, 1);
  q->GetVuvColumnType(u"S", type);
  EXPECT_EQ(type, 2);
  q->GetVuvColumnType(u"Sub.S", type);
  EXPECT_EQ(type, 2);  // not there: left as it was
}

TEST_F(SqlQueryFixture, OuterReferencesMarkTheSubQueryWhenTheValueChanges) {
  add({{u"N", u"1"}, {u"X", u"10"}});
  add({{u"N", u"2"}, {u"X", u"10"}});
  add({{u"N", u"3"}, {u"X", u"20"}});
  // SELECT B FROM Sub WHERE B = X, X read from the enclosing command's table.
  auto outer = makeQuery(select(list(col(u"X")), {u"Adat"}), catalog_.get());
  auto sub = select(list(col(u"B")), {u"Sub"});
  sub->SetSearchCondition(cond(cmp(col(u"B"), tcoEqual, col(u"X"))));
  auto inner = makeQuery(std::move(sub), catalog_.get());
  TVuvSqlQuery* innerPtr = inner.get();
  // The enclosing query goes through both phases first, because the inner one asks it for X
  // through the callback during its own preparation.
  outer->PreparePhase1(context_.get(), 0, {});
  outer->PreparePhase2(context_.get(), 0, {});
  // The inner query sees only Sub; X comes from the outer command.
  auto subSet = TVuvAccessorSet::CreateWithAccessor(catalog_.get(), std::make_unique<TVuvAccessor>(relation(sub_), u""));
  TTplContext subContext(nullptr, subSet.get());
  // For a name the inner query cannot find itself, the enclosing query supplies a variable in V.
  // It is also told which query asks, so that it can mark that query when the value changes.
  auto callback = [&](const String& Name, TVuvSqlVariable*& V) {
    return outer->CheckForOuterReference(innerPtr, Name, V);
  };
  EXPECT_FALSE(inner->IsCorrelated());
  inner->PreparePhase1(&subContext, 0, callback);
  inner->PreparePhase2(&subContext, 0, callback);
  // The callback is passed to both phases, yet X is counted as one reference.
  EXPECT_EQ(outer->OuterReferenceCount(), 1);
  EXPECT_TRUE(inner->IsCorrelated());
  // Clears the mark left by preparation, so that the expectations below show changes of the outer
  // value only.
  inner->Recalc();
  const bool expected[] = {true, false, true};
  int i = 0;
  ReadLocks locks(*catalog_);
  for (std::int16_t r = accessor()->First(); r == 0; r = accessor()->Next(), ++i) {
    // Reads X from the current outer row. Row 0 brings 10 for the first time and marks the inner
    // query, row 1 brings 10 again and leaves it unmarked, row 2 brings 20 and marks it.
    outer->UpdateOuterReferences();
    EXPECT_EQ(inner->MustRecalc(), expected[i]) << "row " << i;
    // Without clearing the mark after each row, row 1 would still show the one set by row 0.
    inner->Recalc();
  }
  // Guards against a loop that ended early, which would otherwise pass with some rows never
  // compared.
  EXPECT_EQ(i, 3);
}

TEST_F(SqlQueryFixture, SubQueryWithoutAStatementIsRefusedAtPreparation) {
  // A filter or check holding a sub-query: no statement has run it, so no rows exist.
  auto f = subCmp(nullptr, tcoExists, false, makeQuery(select(list(col(u"B")), {u"Sub"}), catalog_.get()));
  auto c = cond(std::move(f));
  // ReplaceSubSelect has not named a result table for the sub-query, so Prepare has nothing to
  // read from and raises an error.
  EXPECT_EQ(engineError([&] { c->Prepare(context_.get(), 0); }), 187);
  // Copies share the sub-query; it is freed once, with the last of them.
  auto copy = c->Clone();
  c.reset();
  EXPECT_EQ(u8(copy->SqlText()), "EXISTS (SELECT [B] FROM Sub)");
}

TEST_F(SqlQueryFixture, ExistsOverTheResultSet) {
  auto f = subCmp(nullptr, tcoExists, false, makeQuery(select(list(col(u"B")), {u"Sub"}), catalog_.get()));
  TVuvSqlSubQueryComparison* raw = f.get();
  // Names the table that holds the sub-query's rows. Sub itself plays the result here, so adding a
  // row to it below changes the answer without running any query.
  raw->ReplaceSubSelect(catalog_.get(), u"Sub");
  auto owned = raw->ReleaseSubQuery();  // the statement takes it over
  ASSERT_NE(owned, nullptr);
  // Ownership has moved out, but the comparison keeps its pointer to the sub-query. The new owner
  // must therefore outlive the comparison's use of it; here owned is declared before c and so is
  // destroyed after it.
  EXPECT_EQ(raw->SubQuery(), owned.get());
  auto c = cond(std::move(f));
  EXPECT_EQ(truth(*c), tvFalse);
  raw->SetIsNot(true);
  EXPECT_EQ(truth(*c), tvTrue);  // NOT EXISTS over an empty result
  add({{u"B", u"1"}}, sub_);
  EXPECT_EQ(truth(*c), tvFalse);
  raw->SetIsNot(false);
  EXPECT_EQ(truth(*c), tvTrue);
}

// x op ANY holds when some row b satisfies it, and x op ALL holds when no row violates it, so ALL
// negates the operator and uses NOT EXISTS. The operator is then mirrored because B stands on the
// left: x > ALL looks for a row with x <= b, written [B] >= [X]. Rows whose comparison is unknown
// are not found, so a null in B does not affect either form.
TEST_F(SqlQueryFixture, GreaterThanAllBecomesNotExistsOverTheMirroredCondition) {
  struct Case {
    TVuvComparisonOperator op;
    bool all;
    bool where;
    bool isNot;
    const char* condition;
  };
  const Case cases[] = {
      {tcoGreater, true, false, true, "[B] >= [X]"},
      {tcoGreater, false, false, false, "[B] < [X]"},
      {tcoLessOrEqual, true, false, true, "[B] < [X]"},
      {tcoUnequal, false, true, false, "([B] <> [X]) AND ([B] > 0)"},
  };
  for (const auto& c : cases) {
    auto s = select(list(col(u"B")), {u"Sub"});
    // A condition the sub-select already has is kept: the rewritten comparison goes in front and
    // the two are joined by AND, each in parentheses.
    if (c.where) s->SetSearchCondition(cond(cmp(col(u"B"), tcoGreater, num(u"0"))));
    auto f = subCmp(col(u"X"), c.op, c.all, makeQuery(std::move(s), catalog_.get()));
    f->ReplaceSubSelect(catalog_.get(), u"Sub");
    f->Prepare(context_.get(), 0);
    EXPECT_EQ(f->ComparisonOperator(), tcoExists);
    EXPECT_EQ(f->IsNot(), c.isNot);
    // The left operand now stands inside the sub-query's condition, where X is a reference to the
    // enclosing row, so the comparison itself holds none.
    EXPECT_EQ(f->ExpressionLeft(), nullptr);
    TVuvSqlSelectExpression* sel = f->SubQuery()->TableExpression()->SingleSelect();
    EXPECT_EQ(u8(sel->SearchCondition()->SqlText()), c.condition);
  }
}

TEST(SqlQueryTree, SwapAndRemovals) {
  auto j = TVuvSqlTableReference::CreateJoin(std::make_unique<TVuvSqlTableReference>(u"A"), tjtLeftOuterJoin,
                                             std::make_unique<TVuvSqlTableReference>(u"B"),
                                             cond(cmp(col(u"A.k"), tcoEqual, col(u"B.k"))));
  // Exchanging the operands must also mirror the join type to keep the meaning: A LEFT JOIN B
  // equals B RIGHT JOIN A. A second Swap restores the first state.
  j->Swap();
  EXPECT_EQ(j->JoinType(), tjtRightOuterJoin);
  EXPECT_EQ(u8(j->TableList()), "\"B\",\"A\"");
  j->Swap();
  EXPECT_EQ(j->JoinType(), tjtLeftOuterJoin);
  EXPECT_TRUE(j->ContainsTableName(u"B"));
  EXPECT_FALSE(j->ContainsTableName(u"C"));

  auto s = select(list(col(u"a"), col(u"b")), {u"T"});
  // The label goes on the second element on purpose: after element 0 is removed, L must still
  // belong to [b], which has moved to the front.
  s->AddLabelForSelectElement(u"L", s->GetSelectElement(1));
  auto e = s->RemoveSelectElement(0);
  EXPECT_EQ(u8(e->SqlText()), "[a]");
  EXPECT_EQ(u8(s->SqlText()), "SELECT [b] L FROM T");
  auto w = cond(cmp(col(u"a"), tcoEqual, num(u"1")));
  TVuvSearchCondition* wp = w.get();
  s->SetSearchCondition(std::move(w));
  // The select gives up ownership and is left without a condition. Comparing pointers proves that
  // the same object comes back and not a copy.
  auto back = s->ExtractSearchCondition();
  EXPECT_EQ(back.get(), wp);
  EXPECT_EQ(s->SearchCondition(), nullptr);

  auto prim = std::make_unique<TVuvSqlTableSimplePrimitive>();
  prim->SetTableExpression(expr(select(list(col(u"a")), {u"T"})));
  // The parenthesised expression gives way to a plain reference to Tmp1, and the old tree is
  // handed back whole, so the caller can still use it.
  auto detached = prim->ReplaceTableExpression(u"Tmp1");
  EXPECT_EQ(u8(prim->SqlText()), "TABLE Tmp1");
  EXPECT_EQ(u8(detached->SqlText()), "SELECT [a] FROM T");
}
