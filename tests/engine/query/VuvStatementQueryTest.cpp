// The query command: sub-queries split into sub-commands, tables opened under alias
// relations, the select list expanded, and the places a sub-query may not stand.

#include <gtest/gtest.h>

#include "engine/query/VuvEngErrors.h"
#include "engine/query/VuvStatement.h"
#include "engine/storage/VuvErrors.h"
#include "engine/tables/VuvAccessorSet.h"
#include "tests/engine/query/ExpressionFixture.h"

using namespace exprtest;
using VuvStatement::TVuvQuery;

namespace {

// Checks what the query command makes of a parsed text before a row is read; nothing here executes
// a statement. Each test sets a text on the one shared statement, takes its query and drives it by
// SplitCommands, OpenTables or Prepare, then reads the changed expression tree, the set of used
// relations and the catalog's relation count. OpenTables puts internal alias names into the tree,
// so expected texts are built from the names the catalog holds at that moment. Those names must be
// read before Unprepare, which closes the alias relations.
class StatementQueryTest : public ExprFixture {
 protected:
  void SetUp() override {
    ExprFixture::SetUp();
    // Masik shares the column names _XXX and N with Adat, so in a star over both tables only the
    // relation name tells such columns apart.
    makeTable(u"Masik", {{u"_XXX", 9, 1, u""}, {u"K", 16, 0, u"", 0x20}, {u"N", 1, 20, u"", 0x20}});
    stmt_ = std::make_unique<TVuvStatement>(catalog_.get());
  }
  void TearDown() override {
    // The statement was built on the fixture's catalog, so it goes first, while that catalog is
    // still there.
    stmt_.reset();
    ExprFixture::TearDown();
  }
  // The text's only command, a query.
  TVuvQuery* query(const String& Text) {
    // EXPECT, because ASSERT cannot stand in a function that returns a value: a refused text is
    // recorded and the call goes on. The query still belongs to the statement, and is null when
    // the command is of another kind.
    EXPECT_EQ(stmt_->SetText(Text), 0) << u8(services_.LastErrorMsg());
    EXPECT_EQ(stmt_->Commands()->CommandCount(), 1);
    return dynamic_cast<TVuvQuery*>(stmt_->Commands()->GetCommand(0));
  }
  // The cast gives null when the primitive is no SELECT expression, and selectTexts does not check
  // for it: pass plain SELECT queries only.
  TVuvSqlSelectExpression* select(TVuvQuery* Q) {
    return dynamic_cast<TVuvSqlSelectExpression*>(Q->SqlQuery()->TableExpression()->TableTerm()->TablePrimitive());
  }
  std::vector<std::string> selectTexts(TVuvQuery* Q) {
    std::vector<std::string> out;
    TVuvSqlSelectExpression* s = select(Q);
    for (std::int32_t i = 0; i < s->SelectElementCount(); ++i) out.push_back(u8(s->GetSelectElement(i)->SqlText()));
    return out;
  }
  std::vector<TVuvRltnIdx> used(TVuvQuery* Q) {
    std::vector<TVuvRltnIdx> out;
    // Walks upwards, so the list is in rising index order. Tests that take aliases[0] for the
    // first table of FROM rely on aliases being opened in FROM order.
    for (TVuvRltnIdx i = 1; i <= 254; ++i)
      if (RltnIdxInSet(Q->UsedRelations(), i)) out.push_back(i);
    return out;
  }
  std::string name(TVuvRltnIdx R) { return u8(catalog_->GetRelation(R)->Name()); }
  std::unique_ptr<TVuvStatement> stmt_;
};

// The expected column references of a relation's columns, by its name.
std::vector<std::string> columnsOf(const std::string& Relation, std::initializer_list<const char*> Columns) {
  // The form in which SqlText writes a column reference: relation R and column K give "[R.K]".
  std::vector<std::string> out;
  for (const char* c : Columns) out.push_back("[" + Relation + "." + c + "]");
  return out;
}

}  // namespace

// The set operations do not exclude IsSelect: a UNION of two selections answers true to both
// IsSelect and IsUnion. Only the TABLE form is no selection.
TEST_F(StatementQueryTest, KindsOfTheQuery) {
  struct Case {
    const char16_t* text;
    bool select, tableRef, unionQ, exceptQ, intersect;
  };
  const Case cases[] = {
      {u"SELECT N FROM Adat", true, false, false, false, false},
      {u"TABLE Adat", false, true, false, false, false},
      {u"SELECT N FROM Adat UNION SELECT K FROM Masik", true, false, true, false, false},
      {u"SELECT N FROM Adat EXCEPT SELECT K FROM Masik", true, false, false, true, false},
      {u"SELECT N FROM Adat INTERSECT SELECT K FROM Masik", true, false, false, false, true},
  };
  for (const Case& c : cases) {
    TVuvQuery* q = query(c.text);
    ASSERT_NE(q, nullptr) << u8(c.text);
    EXPECT_EQ(q->IsSelect(), c.select) << u8(c.text);
    EXPECT_EQ(q->IsTableReference(), c.tableRef) << u8(c.text);
    EXPECT_EQ(q->IsUnion(), c.unionQ) << u8(c.text);
    EXPECT_EQ(q->IsExcept(), c.exceptQ) << u8(c.text);
    EXPECT_EQ(q->IsIntersect(), c.intersect) << u8(c.text);
    // The state before any preparation: no index chosen is -1, no result relation is 0.
    EXPECT_EQ(q->RequestedCursorType(), tctLiveResult);
    EXPECT_EQ(q->LiveResultIndexNo(), -1);
    EXPECT_EQ(q->ResultRltnIdx(), 0);
  }
}

TEST_F(StatementQueryTest, StarOverTwoTablesListsTheirColumnsInFromOrder) {
  // Adat is already counted here, Masik is not. Opening adds three relations, and Unprepare takes
  // back only the aliases, so Masik itself stays open and the count ends one higher.
  const std::int32_t before = catalog_->RelationCount();
  TVuvQuery* q = query(u"SELECT * FROM Adat, Masik");
  ASSERT_EQ(q->SplitCommands(), 0);
  ASSERT_EQ(q->OpenTables(), 0) << u8(services_.LastErrorMsg());
  const std::vector<TVuvRltnIdx> aliases = used(q);
  ASSERT_EQ(aliases.size(), 2u);
  EXPECT_EQ(catalog_->RelationCount(), before + 3);  // Masik and the two aliases
  // rfind from position 0 tests the prefix only; the catalog may end the name differently when it
  // is already taken.
  EXPECT_EQ(name(aliases[0]).rfind("AliasForAdat", 0), 0u) << name(aliases[0]);
  EXPECT_EQ(name(aliases[1]).rfind("AliasForMasik", 0), 0u) << name(aliases[1]);
  std::vector<std::string> want = columnsOf(
      name(aliases[0]), {"_XXX", "N", "X", "Y", "S", "F", "OK", "DAT", "IDO", "PIL", "NEV", "ISZ", "W", "BIG"});
  for (auto& c : columnsOf(name(aliases[1]), {"_XXX", "K", "N"})) want.push_back(c);
  EXPECT_EQ(selectTexts(q), want);
  // The context reads through one accessor per alias.
  ASSERT_NE(q->GetAccessorSet(), nullptr);
  EXPECT_EQ(q->GetAccessorSet()->AccessorCount(), 2);
  q->Unprepare();
  EXPECT_EQ(catalog_->RelationCount(), before + 1);  // the aliases are closed again
}

TEST_F(StatementQueryTest, QualifiedStarKeepsTheOtherElementsAndLabelsInPlace) {
  TVuvQuery* q = query(u"SELECT K AS Kulcs, Masik.*, N + 1 FROM Masik");
  ASSERT_EQ(q->OpenTables(), 0) << u8(services_.LastErrorMsg());
  const std::string m = name(used(q)[0]);
  const std::vector<std::string> texts = selectTexts(q);
  // One element before the star, three columns of Masik in its place, one element after it: 1 + 3
  // + 1.
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[1], "[" + m + "._XXX]");
  EXPECT_EQ(texts[2], "[" + m + ".K]");
  EXPECT_EQ(texts[3], "[" + m + ".N]");
  // A column written without a qualifier keeps its text; only the star's columns carry the alias
  // relation's name.
  EXPECT_EQ(texts[4], "[N] + 1");
  EXPECT_EQ(u8(select(q)->LabelList().Get(0)), "Kulcs");
  // The labels move with their elements: the empty label of N + 1 goes from place 2 to place 4.
  EXPECT_EQ(u8(select(q)->LabelList().Get(4)), "");
  q->Unprepare();
}

TEST_F(StatementQueryTest, StarOfAnUnknownTableIsRefused) {
  TVuvQuery* q = query(u"SELECT Nincs.* FROM Masik");
  // The return value is the negated error code, while the services record it as positive.
  EXPECT_EQ(q->OpenTables(), -engine::errUnknownIdentifier);
  EXPECT_EQ(services_.LastErrorCode(), engine::errUnknownIdentifier);
  EXPECT_NE(u8(services_.LastErrorMsg()).find("Nincs"), std::string::npos);
  q->Unprepare();
}

TEST_F(StatementQueryTest, OneTableUnderTwoAliasesIsReadThroughTwoRelations) {
  const std::int32_t before = catalog_->RelationCount();
  TVuvQuery* q = query(u"SELECT a.K, b.K FROM Masik a, Masik b WHERE a.K = b.K");
  ASSERT_EQ(q->OpenTables(), 0) << u8(services_.LastErrorMsg());
  const std::vector<TVuvRltnIdx> aliases = used(q);
  ASSERT_EQ(aliases.size(), 2u);
  EXPECT_NE(name(aliases[0]), name(aliases[1]));
  const std::vector<std::string> texts = selectTexts(q);
  EXPECT_EQ(texts, (std::vector<std::string>{"[" + name(aliases[0]) + ".K]", "[" + name(aliases[1]) + ".K]"}));
  TVuvTouchedList read, write, managed;
  q->GetTouchedRelations(read, write, managed);
  // The touched relations are the two aliases, not Masik beneath them; a count of 2 rules out a
  // third entry.
  EXPECT_EQ(read.Count, 2);
  EXPECT_TRUE(read.Contains(aliases[0]) && read.Contains(aliases[1]));
  EXPECT_EQ(write.Count, 0);
  q->Unprepare();
  EXPECT_EQ(catalog_->RelationCount(), before + 1);
}

TEST_F(StatementQueryTest, WhereThenHavingSubQueriesBecomeSubCommandsInOrder) {
  TVuvQuery* q = query(
      u"SELECT N, COUNT(*) FROM Adat WHERE N IN (SELECT K FROM Masik) AND EXISTS (SELECT * FROM Masik WHERE K > 1) "
      u"GROUP BY N HAVING COUNT(*) > ALL (SELECT K FROM Masik WHERE K > 5)");
  // Splitting opens no table, so the sub-queries' texts still name Masik as written and keep their
  // star.
  ASSERT_EQ(q->SplitCommands(), 0) << u8(services_.LastErrorMsg());
  ASSERT_EQ(q->SubCommandCount(), 3);
  // IN sorts its sub-query by the first column.
  const char* want[] = {"SELECT [K] FROM Masik ORDER BY 1", "SELECT * FROM Masik WHERE [K] > 1",
                        "SELECT [K] FROM Masik WHERE [K] > 5"};
  for (int i = 0; i < 3; ++i) {
    auto* sub = dynamic_cast<TVuvQuery*>(q->SubCommands()->GetCommand(i));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(u8(sub->SqlQuery()->SqlText()), want[i]) << i;
    // Each sub-query's tree points back to the outer query's tree, not to the command that holds
    // it.
    EXPECT_EQ(sub->SqlQuery()->ParentCommand(), q->SqlQuery()) << i;
  }
}

TEST_F(StatementQueryTest, SubQueryOutsideWhereAndHavingIsRefusedNamingThePlace) {
  struct Case {
    const char16_t* text;
    const char* place;
  };
  const Case cases[] = {
      {u"SELECT * FROM Adat a INNER JOIN Masik m ON a.N = m.K AND EXISTS (SELECT * FROM Masik)", "join condition"},
      {u"SELECT CASE WHEN EXISTS (SELECT * FROM Masik) THEN 1 ELSE 0 END FROM Adat", "select list"},
  };
  for (const Case& c : cases) {
    const std::int32_t before = catalog_->RelationCount();
    ASSERT_EQ(stmt_->SetText(c.text), 0) << u8(c.text) << " " << u8(services_.LastErrorMsg());
    // The text parses without error; the refusal comes only with the preparation.
    EXPECT_EQ(stmt_->Prepare(), -engine::errNotSupported) << u8(c.text);
    EXPECT_EQ(services_.LastErrorCode(), engine::errNotSupported);
    EXPECT_NE(u8(services_.LastErrorMsg()).find(c.place), std::string::npos) << u8(services_.LastErrorMsg());
    EXPECT_FALSE(stmt_->IsPrepared());
    // Not even Masik may stay open after the refusal, though a successful opening followed by
    // Unprepare leaves it so.
    EXPECT_EQ(catalog_->RelationCount(), before);
  }
}

TEST_F(StatementQueryTest, StatementResultLooksAtTheLastQuery) {
  ASSERT_EQ(stmt_->SetText(u"DROP TABLE Masik"), 0);
  EXPECT_EQ(stmt_->ResultRltnIdx(), 0);
  EXPECT_EQ(stmt_->ResultIndexNo(), 0);
  ASSERT_EQ(stmt_->SetText(u"SELECT * FROM Masik; DROP TABLE Masik"), 0);
  EXPECT_EQ(stmt_->ResultRltnIdx(), 0);
  // The SELECT answers here although DROP TABLE is the last command: -1 is an unprepared query's
  // index number, while a statement without a query gives 0.
  EXPECT_EQ(stmt_->ResultIndexNo(), -1);
}
