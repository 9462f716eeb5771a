// The dataset's expression services over a real table: expressions calculated on the active
// record (one per kind of result), conditions decided record by record, and values replaced
// by expressions in the records a condition selects.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "engine/storage/VuvDataTypes.h"
#include "platform/rtl/DateUtils.h"
#include "tests/engine/client/ComponentFixture.h"

using namespace comptest;
using client::TVuvDatabase;

namespace {

// Runs Action and hands back the text of the Exception it raises, in UTF-8. A return of "no
// exception" means that Action ended normally; anything thrown that is not an Exception passes
// through to the test.
std::string message(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const Exception& E) {
    return rtl::toUtf8(E.Message());
  }
  return "no exception";
}

// Set on every column but Azon, so a record can be posted with just a few fields filled and the
// others read back as null.
constexpr std::uint16_t kNullable = 0x20;

// Gives each test an empty table Minden with one column per data type, and an open dataset on it
// that finds its database by the shared name Iktato.
class DataSetExpr : public ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    makeTable("Minden.tdbt", {{u"Azon", ctRecordId, 1},
                              {u"Szoveg", ctString, 20, u"", kNullable},
                              {u"Szeles", ctWideString, 20, u"", kNullable},
                              {u"Kicsi", ctSmallInt, 0, u"", kNullable},
                              {u"Bajt", ctByte, 0, u"", kNullable},
                              {u"Egesz", ctInteger, 0, u"", kNullable},
                              {u"Nagy", ctBigInt, 0, u"", kNullable},
                              {u"Valos", ctFloat, 2, u"", kNullable},
                              {u"Logikai", ctBoolean, 0, u"", kNullable},
                              {u"Datum", ctDate, 0, u"", kNullable},
                              {u"Ezred", ctTime, 4, u"", kNullable},
                              {u"Belyeg", ctTimeStamp, 0, u"", kNullable},
                              {u"Azonosito", ctGuid, 0, u"", kNullable}});
    db_ = std::make_unique<TVuvDatabase>(nullptr, u"Db");
    db_->SetDatabaseName(u"Iktato");
    db_->SetLocation(u16(dir_));
    db_->Open();
    ds_ = std::make_unique<TableDataSet>();
    ds_->SetName(u"Minden");
    ds_->SetDatabaseName(u"Iktato");
    ds_->TableName = u"Minden";
    ds_->Open();
  }
  // The dataset goes first because it reads through the database.
  void TearDown() override {
    ds_.reset();
    db_.reset();
  }

  // Looks the field up on every call, so the helpers go on working after a test has opened the
  // dataset on another table.
  TField* field(const String& Name) { return ds_->FieldByName(Name); }
  // Appends a record with a text and an integer (null when Egesz is absent).
  void add(const String& Szoveg, const Variant& Egesz) {
    ds_->Append();
    field(u"Szoveg")->SetAsString(Szoveg);
    // A null argument leaves Egesz untouched, and the column is then posted as null. After Post
    // the new record is still the active one, which callers rely on when they evaluate without
    // moving.
    if (!Egesz.IsNull()) field(u"Egesz")->SetAsInteger(Egesz.AsInteger());
    ds_->Post();
  }

  std::unique_ptr<TVuvDatabase> db_;
  std::unique_ptr<TableDataSet> ds_;
};

TEST_F(DataSetExpr, CalcExpressionAnswersEveryKindOfResult) {
  ds_->Append();
  field(u"Szoveg")->SetAsString(u"tűzőgép");
  field(u"Szeles")->SetAsString(u"Ωmega őű");
  field(u"Kicsi")->SetAsInteger(-1234);
  field(u"Bajt")->SetAsInteger(200);
  field(u"Egesz")->SetAsInteger(-2000000000);
  field(u"Nagy")->SetAsLargeInt(9000000000123LL);
  field(u"Valos")->SetAsFloat(-12.5);
  field(u"Logikai")->SetAsBoolean(true);
  field(u"Datum")->SetAsDateTime(EncodeDate(2026, 12, 13));
  field(u"Ezred")->SetAsDateTime(EncodeTime(12, 34, 56, 789));
  field(u"Belyeg")->SetAsDateTime(EncodeDate(2026, 2, 28) + EncodeTime(23, 59, 58, 5));
  field(u"Azonosito")->SetAsString(u"{01234567-89AB-CDEF-0123-456789ABCDEF}");
  ds_->Post();
  // The engine assigns the record id, so the test reads it back after Post and uses it as the
  // expected value of the expression Azon.
  const std::int32_t id = field(u"Azon")->AsInteger();
  ASSERT_GT(id, 0);

  // The type stands beside the value because Variant(-1234) and Variant(200) are both built from a
  // plain int, while the results must come back as varSmallint and varByte.
  struct Case {
    const char16_t* Expression;
    std::uint16_t Type;
    Variant Value;
  };
  // Arithmetic may widen a type: Egesz is a 32-bit column holding -2000000000, and Egesz * 2 gives
  // -4000000000, below the 32-bit minimum of -2147483648, so varInt64 is expected. A time alone
  // and a date with a time both come back as varDate.
  const Case cases[] = {
      {u"Szoveg", varOleStr, Variant(u"tűzőgép")},
      {u"Szeles", varOleStr, Variant(u"Ωmega őű")},
      {u"Szoveg + '!'", varOleStr, Variant(u"tűzőgép!")},
      {u"Kicsi", varSmallint, Variant(-1234)},
      {u"Bajt", varByte, Variant(200)},
      {u"Egesz", varInteger, Variant(-2000000000)},
      {u"Azon", varInteger, Variant(id)},
      {u"Nagy", varInt64, Variant(std::int64_t{9000000000123LL})},
      {u"Egesz * 2", varInt64, Variant(std::int64_t{-4000000000LL})},
      {u"Valos", varDouble, Variant(-12.5)},
      {u"Logikai", varBoolean, Variant(true)},
      {u"Datum", varDate, Variant::OfDate(EncodeDate(2026, 12, 13))},
      {u"Ezred", varDate, Variant::OfDate(EncodeTime(12, 34, 56, 789))},
      {u"Belyeg", varDate, Variant::OfDate(EncodeDate(2026, 2, 28) + EncodeTime(23, 59, 58, 5))},
      {u"Azonosito", varOleStr, Variant(u"{01234567-89AB-CDEF-0123-456789ABCDEF}")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::toUtf8(c.Expression));
    const Variant v = ds_->CalcExpression(c.Expression);
    EXPECT_EQ(v.VarType(), c.Type);
    // Dates are doubles counted in days, so a value may differ in its last bits after a round
    // trip. Half a millisecond of tolerance, 0.5 / 86400000 of a day, still tells neighbouring
    // milliseconds apart.
    if (c.Type == varDate)
      EXPECT_NEAR(v.AsDateTime(), c.Value.AsDateTime(), 0.5 / MSecsPerDay);
    else
      EXPECT_EQ(v, c.Value) << rtl::toUtf8(v.AsString());
  }
}

TEST_F(DataSetExpr, CalcExpressionOfANullValueIsNullAndABadTextRaises) {
  // Fills Szoveg only, so Egesz, Datum and Szeles are null in the active record.
  add(u"x", Variant::Null());
  EXPECT_TRUE(ds_->CalcExpression(u"Egesz").IsNull());
  EXPECT_TRUE(ds_->CalcExpression(u"Datum").IsNull());
  EXPECT_TRUE(ds_->CalcExpression(u"Szeles").IsNull());
  // Nincs is no column of Minden, and that must raise instead of giving a null.
  EXPECT_THROW(ds_->CalcExpression(u"Egesz + Nincs"), client::EZuzudEVExpressionError);
  ds_->Close();
  // A closed dataset has no active record to calculate on. Just the fact that it raises is
  // checked, not the wording.
  EXPECT_NE(message([&] { ds_->CalcExpression(u"Egesz"); }), "no exception");
}

TEST_F(DataSetExpr, CalcExpressionIsCalculatedOnTheActiveRecord) {
  add(u"a", 1);
  add(u"b", 2);
  add(u"c", 3);
  std::vector<std::int32_t> seen;
  for (ds_->First(); !ds_->Eof(); ds_->Next()) seen.push_back(ds_->CalcExpression(u"Egesz * 10").AsInteger());
  EXPECT_EQ(seen, (std::vector<std::int32_t>{10, 20, 30}));
  // The loop ends with Eof set while the third record is still active, so one step back lands on
  // b.
  ds_->Prior();
  EXPECT_EQ(ds_->CalcExpression(u"Szoveg").AsString(), u"b");
  // The handle's cursor moved elsewhere: the active record still decides.
  ds_->First();
  ASSERT_GE(VuvTableLast(ds_->Handle()), 0);
  EXPECT_EQ(ds_->CalcExpression(u"Szoveg").AsString(), u"a");
  // The cursor is moved off again, since the calculation just before may have brought it back to
  // the active record. Egesz = 1 holds for record a alone, so an answer taken from the last record
  // would be false.
  ASSERT_GE(VuvTableLast(ds_->Handle()), 0);
  EXPECT_TRUE(ds_->IsConditionValid(u"Egesz = 1"));
}

TEST_F(DataSetExpr, IsConditionValidDecidesEachRecordOfAWalk) {
  add(u"kicsi", 5);
  add(u"nagy", 21);
  add(u"semmi", Variant::Null());
  std::vector<std::string> answers;
  for (ds_->First(); !ds_->Eof(); ds_->Next())
    answers.push_back(rtl::toUtf8(field(u"Szoveg")->AsString()) + "=" +
                      (ds_->IsConditionValid(u"Egesz > 10") ? "true" : "false"));
  // An unknown value (a null compared) does not satisfy the condition.
  EXPECT_EQ(answers, (std::vector<std::string>{"kicsi=false", "nagy=true", "semmi=false"}));
  ds_->First();
  EXPECT_TRUE(ds_->IsConditionValid(u"Egesz < 10 and Szoveg = 'kicsi'"));
  // The negated form of a condition that holds on the first record, where Egesz is 5.
  EXPECT_FALSE(ds_->IsConditionValid(u"not (Egesz < 10)"));

  const std::string syntax = message([&] { ds_->IsConditionValid(u"Egesz >"); });
  // Finding the head at position 0 is a starts-with test; whatever the engine adds behind the
  // quoted condition is left open. A broken syntax and an unknown column must both carry this
  // context.
  EXPECT_EQ(syntax.rfind("Evaluating condition 'Egesz >'", 0), 0u) << syntax;
  const std::string unknown = message([&] { ds_->IsConditionValid(u"Nincs = 1"); });
  EXPECT_EQ(unknown.rfind("Evaluating condition 'Nincs = 1'", 0), 0u) << unknown;
}

// Asks one condition text again and again while the data and then the table change beneath it, so
// an answer or a column position carried over from an earlier call would show up.
TEST_F(DataSetExpr, ARepeatedConditionFollowsEditsAndTheTableTheDataSetOpensNext) {
  add(u"kicsi", 5);
  ds_->First();
  EXPECT_FALSE(ds_->IsConditionValid(u"Egesz > 10"));
  // The record changes under the same condition text.
  ds_->Edit();
  field(u"Egesz")->SetAsInteger(20);
  ds_->Post();
  EXPECT_TRUE(ds_->IsConditionValid(u"Egesz > 10"));

  // Another table, where Egesz is the second column and the sixth holds a small number: the
  // same text asked after reopening reads this table's Egesz.
  ds_->Close();
  makeTable("Masik.tdbt", {{u"Azon", ctRecordId, 1},
                           {u"Egesz", ctInteger, 0, u"", kNullable},
                           {u"Szoveg", ctString, 20, u"", kNullable},
                           {u"Kicsi", ctSmallInt, 0, u"", kNullable},
                           {u"Bajt", ctByte, 0, u"", kNullable},
                           {u"Tobb", ctInteger, 0, u"", kNullable}});
  ds_->TableName = u"Masik";
  ds_->Open();
  // The values are chosen so that a wrong column gives the opposite answers: Egesz holds 50 and 2,
  // giving true and false, while Tobb, the sixth column as Egesz was in Minden, holds 1 and 99 and
  // would give false and true.
  ds_->Append();
  field(u"Egesz")->SetAsInteger(50);
  field(u"Tobb")->SetAsInteger(1);
  ds_->Post();
  ds_->Append();
  field(u"Egesz")->SetAsInteger(2);
  field(u"Tobb")->SetAsInteger(99);
  ds_->Post();
  std::vector<bool> answers;
  for (ds_->First(); !ds_->Eof(); ds_->Next()) answers.push_back(ds_->IsConditionValid(u"Egesz > 10"));
  EXPECT_EQ(answers, (std::vector<bool>{true, false}));
}

TEST_F(DataSetExpr, ReplaceCountsFieldsAgainstExpressionsSplitOutsideQuotes) {
  add(u"a", 1);
  // Two fields against three expressions must raise before anything is assigned to a wrong field.
  const std::string differs = message([&] { ds_->Replace(u"", u"Szoveg,Egesz", u"'x', 1, 2"); });
  EXPECT_NE(differs.find("Number of fields differs from number of expressions"), std::string::npos) << differs;
  // A comma inside quotes belongs to its expression: one field, one expression.
  EXPECT_EQ(ds_->Replace(u"", u"Szoveg", u"'x,y'"), 1);
  EXPECT_EQ(field(u"Szoveg")->AsString(), u"x,y");
  // Double quotes delimit a text as well, and they too keep the comma inside and are not stored.
  EXPECT_EQ(ds_->Replace(u"", u"Szoveg", u"\"p,q\""), 1);
  EXPECT_EQ(field(u"Szoveg")->AsString(), u"p,q");

  struct Split {
    const char16_t* Text;
    std::vector<String> Items;
  };
  // Inside double quotes a single quote is an ordinary character, so it does not hide the comma
  // behind the closing double quote. A doubled apostrophe leaves the text still quoted, which
  // keeps the comma of 'it''s, ok' inside. An empty text gives no items at all, but a trailing
  // comma gives one more, empty item.
  const Split splits[] = {
      {u"", {}},
      {u"a", {u"a"}},
      {u"a,b", {u"a", u"b"}},
      {u"'x,y',z", {u"'x,y'", u"z"}},
      {u"\"p,'q\",r", {u"\"p,'q\"", u"r"}},
      {u"'it''s, ok',1", {u"'it''s, ok'", u"1"}},
      {u"a,", {u"a", u""}},
  };
  for (const Split& s : splits) EXPECT_EQ(client::SplitExpressions(s.Text), s.Items) << rtl::toUtf8(s.Text);
}

TEST_F(DataSetExpr, ReplaceChangesExactlyTheRecordsTheConditionSelects) {
  for (int i = 1; i <= 10; ++i) add(u"r" + IntToStr(i), i);
  add(u"null", Variant::Null());
  ds_->First();
  // Egesz > 6 selects 7, 8, 9 and 10, hence 4; the null row is not selected. The expression is
  // worked out per record from its own old value, so 7 becomes 700 and 10 becomes 1000.
  EXPECT_EQ(ds_->Replace(u"Egesz > 6", u"Szoveg,Egesz", u"'nagy', Egesz * 100"), 4);
  // The buffers show the new values at once.
  std::vector<std::string> rows;
  for (ds_->First(); !ds_->Eof(); ds_->Next())
    rows.push_back(rtl::toUtf8(field(u"Szoveg")->AsString()) + ":" +
                   (field(u"Egesz")->IsNull() ? std::string("-") : std::to_string(field(u"Egesz")->AsInteger())));
  EXPECT_EQ(rows, (std::vector<std::string>{"r1:1", "r2:2", "r3:3", "r4:4", "r5:5", "r6:6", "nagy:700", "nagy:800",
                                            "nagy:900", "nagy:1000", "null:-"}));
  // Nothing selected: nothing changed.
  EXPECT_EQ(ds_->Replace(u"Egesz < 0", u"Szoveg", u"'x'"), 0);
  // A condition that does not compile names the filter; a bad expression the assignments.
  const std::string filter = message([&] { ds_->Replace(u"Egesz >", u"Szoveg", u"'x'"); });
  EXPECT_EQ(filter.rfind("Checking filter expression Egesz >", 0), 0u) << filter;
  const std::string replacing = message([&] { ds_->Replace(u"", u"Szoveg", u"Nincs + 1"); });
  // The message lists the assignment as field:=expression; so a failing Replace can be traced to
  // its text.
  EXPECT_EQ(replacing.rfind("Replacing Szoveg:=Nincs + 1;", 0), 0u) << replacing;
  // Checked after two calls that ended by raising: neither may leave a dataset behind here.
  EXPECT_EQ(client::ProgressDataSet(), nullptr);
}

}  // namespace
