// The write commands of the syntax tree: texts, preparation and assignment into real records.

#include <gtest/gtest.h>

#include "engine/query/VuvSqlCommand.h"
#include "tests/engine/query/ExpressionFixture.h"

using namespace exprtest;

namespace {

// Checks insert, update and delete nodes in two ways. The text test builds nodes with a null
// catalog and compares the SQL they render, before and after parts are replaced. The fixture tests
// prepare nodes against the table Adat, where PreparePhase1 must come before PreparePhase2 and
// both before ExecuteAssignment; the results are then read back through the accessor of the same
// fixture.
std::unique_ptr<TVuvSqlQuery> subQuery(const String& Column, const String& Table) {
  auto s = std::make_unique<TVuvSqlSelectExpression>(nullptr);
  s->AddSelectElement(std::make_unique<TVuvSqlSelectElement>(col(Column)));
  s->AddTableReference(std::make_unique<TVuvSqlTableReference>(Table));
  return std::make_unique<TVuvSqlQuery>(nullptr, TVuvSqlTableExpression::CreatePrimitive(std::move(s)));
}

}  // namespace

TEST(SqlWriteCommandText, Texts) {
  TVuvSqlDeleteCommand del(nullptr);
  del.SetTableName(u"T");
  EXPECT_EQ(u8(del.SqlText()), "DELETE FROM T");
  del.SetSearchCondition(cond(cmp(col(u"a"), tcoEqual, num(u"1"))));
  EXPECT_EQ(u8(del.SqlText()), "DELETE FROM T WHERE [a] = 1");

  TVuvSqlInsertCommand ins(nullptr);
  ins.SetTableName(u"T");
  ins.AddValue(num(u"1"));
  ins.AddValue(str(u"x"));
  EXPECT_EQ(u8(ins.SqlText()), "INSERT INTO T VALUES(1, 'x')");
  // The columns are added after the values, yet the text lists them before VALUES and in the order
  // of adding, b before a.
  ins.AddColumn(col(u"b"));
  ins.AddColumn(col(u"a"));
  EXPECT_EQ(u8(ins.SqlText()), "INSERT INTO T ([b], [a]) VALUES(1, 'x')");
  EXPECT_EQ(u8(ins.GetColumnName(1)), "a");
  EXPECT_EQ(u8(ins.TableList()), "\"T\"");

  TVuvSqlInsertCommand copy(nullptr);
  copy.SetTableName(u"T");
  copy.SetSourceQuery(subQuery(u"x", u"U"));
  EXPECT_EQ(u8(copy.SqlText()), "INSERT INTO T SELECT [x] FROM U");
  EXPECT_EQ(u8(copy.TableList()), "\"T\",\"U\"");
  // The query that was there goes back to the caller, still able to render itself, and the insert
  // now reads from the named table instead.
  auto old = copy.ReplaceSourceQuery(u"Tmp");
  EXPECT_EQ(u8(old->SqlText()), "SELECT [x] FROM U");
  EXPECT_EQ(u8(copy.SqlText()), "INSERT INTO T TABLE Tmp");

  TVuvSqlUpdateCommand upd(nullptr);
  upd.SetTableName(u"T");
  upd.AddColumn(col(u"a"));
  upd.AddSubQuery(subQuery(u"x", u"U"));
  upd.AddColumn(col(u"b"));
  upd.AddExpression(num(u"2"));
  upd.SetSearchCondition(cond(cmp(col(u"c"), tcoLess, num(u"3"))));
  // Expressions and sub-queries share one numbering with the columns: slot 0 holds a sub-query, so
  // its expression is null, and slot 1 the reverse.
  EXPECT_TRUE(upd.HasSubQueries());
  EXPECT_EQ(upd.GetExpression(0), nullptr);
  EXPECT_EQ(upd.GetSubQuery(1), nullptr);
  EXPECT_EQ(u8(upd.SqlText()), "UPDATE T SET [a] = (SELECT [x] FROM U), [b] = 2 WHERE [c] < 3");
  // The statement moves the sub-query out and reads its first column instead.
  auto taken = upd.ReplaceSubquery(0, nullptr);
  ASSERT_NE(taken, nullptr);
  // Taking the sub-query out leaves slot 0 without a source, so an expression has to fill it
  // before the text is complete again.
  upd.ReplaceExpression(0, col(u"Tmp.x"));
  EXPECT_FALSE(upd.HasSubQueries());
  EXPECT_EQ(u8(upd.SqlText()), "UPDATE T SET [a] = [Tmp.x], [b] = 2 WHERE [c] < 3");
}

class SqlWriteCommandFixture : public ExprFixture {
 protected:
  // Null is tested before the conversion, which gives it a text of its own that no real value here
  // has. InitValue and DoneValue must enclose each use of the value.
  String read(const String& Column) {
    TVuvAccessor* a = accessor();
    const std::int16_t no = relation()->FindColumn(Column, false);
    const TVuvDataType* t = TVuvDataType::GetVariableType(a->GetDataType(no));
    TVuvDataValue v;
    TVuvDataType::InitValue(v);
    a->GetValue(no, v, t);
    String s = u"<null>";
    if (!t->IsNull(v)) t->ConvertToString(v, s);
    t->DoneValue(v);
    return s;
  }
};

TEST_F(SqlWriteCommandFixture, InsertWithoutColumnsTakesTheTablesFirstColumns) {
  add({{u"N", u"1"}, {u"X", u"5"}});
  first();
  TVuvSqlInsertCommand ins(catalog_.get());
  ins.SetTableName(u"Adat");
  // Position decides the target: the null goes to _XXX, the table's first column, 7 to N and 8 to
  // X.
  ins.AddValue(null());
  ins.AddValue(num(u"7"));
  ins.AddValue(num(u"8"));
  ins.PreparePhase1(context_.get(), 0, {});
  ins.PreparePhase2(context_.get(), 0, {});
  // One column per value, in table order; the rest stay out.
  ASSERT_EQ(ins.ColumnCount(), 3);
  EXPECT_EQ(u8(ins.GetColumnName(0)), "_XXX");
  EXPECT_EQ(u8(ins.GetColumnName(1)), "N");
  EXPECT_EQ(u8(ins.GetColumnName(2)), "X");
  EXPECT_TRUE(ins.IsPrepared());

  // INSERT INTO Adat (X, N) VALUES (1, 2): 1 goes to X, 2 to N.
  TVuvSqlInsertCommand named(catalog_.get());
  named.SetTableName(u"Adat");
  named.AddColumn(col(u"X"));
  named.AddColumn(col(u"N"));
  named.AddValue(num(u"7"));
  named.AddValue(num(u"8"));
  named.PreparePhase1(context_.get(), 0, {});
  named.PreparePhase2(context_.get(), 0, {});
  // The values used here are 7 and 8. N stands before X in the table, so matching by table order
  // would swap the two results.
  named.ExecuteAssignment();
  EXPECT_EQ(u8(read(u"X")), "7");
  EXPECT_EQ(u8(read(u"N")), "8");
  EXPECT_EQ(u8(read(u"Y")), "<null>");
}

TEST_F(SqlWriteCommandFixture, UpdateAssignsInColumnOrderWithTheColumnsTypes) {
  add({{u"N", u"1"}, {u"X", u"5"}, {u"NEV", u"régi"}});
  first();
  TVuvSqlUpdateCommand upd(catalog_.get());
  upd.SetTableName(u"Adat");
  upd.AddColumn(col(u"X"));
  // The right side reads the record's present value, so X goes from 5 to 6.
  upd.AddExpression(chain(list(col(u"X"), num(u"1")), {dboPlus}));
  upd.AddColumn(col(u"NEV"));
  upd.AddExpression(str(u"új"));
  upd.AddColumn(col(u"F"));
  upd.AddExpression(num(u"2"));  // an integer literal written into a float column
  upd.PreparePhase1(context_.get(), 0, {});
  upd.PreparePhase2(context_.get(), 0, {});
  upd.ExecuteAssignment();
  EXPECT_EQ(u8(read(u"X")), "6");
  EXPECT_EQ(u8(read(u"NEV")), "új");
  // Comparing the first character alone keeps the check independent of how the float's decimals
  // are printed.
  EXPECT_EQ(u8(read(u"F")).substr(0, 1), "2");
}
