// Parameters: parsing ":name" out of SQL texts, typed values, and copying by name.

#include <gtest/gtest.h>

#include "platform/db/DB.h"
#include "platform/db/DbParams.h"
#include "tests/platform/db/MemDataSet.h"

namespace {

std::vector<String> names(const TParams& p) {
  std::vector<String> r;
  for (int i = 0; i < p.Count(); ++i) r.push_back(p.Items(i)->Name());
  return r;
}

}  // namespace

// Besides plain names the cases cover quoted text, which stays as it is, a doubled colon, which
// becomes a single literal one, a quoted name with a blank in it, and a colon followed by a space,
// which is no parameter. In the UPDATE case :A repeats :a: three places become question marks, but
// only two parameters are made.
TEST(Params, ParseSqlFindsNamesOutsideQuotes) {
  struct Case {
    String sql;
    String text;
    std::vector<String> names;
  };
  std::vector<Case> cases = {
      {u"SELECT ERKDAT, COUNT(ERKDAT) as CERKDAT FROM Iktkonyv WHERE (ERKDAT >= :Kezd) AND (ERKDAT <= :Zar) GROUP BY ERKDAT",
       u"SELECT ERKDAT, COUNT(ERKDAT) as CERKDAT FROM Iktkonyv WHERE (ERKDAT >= ?) AND (ERKDAT <= ?) GROUP BY ERKDAT",
       {u"Kezd", u"Zar"}},
      {u"SELECT * FROM T WHERE A = ':notme' AND B = :b", u"SELECT * FROM T WHERE A = ':notme' AND B = ?", {u"b"}},
      {u"SELECT \"col:x\" FROM 'Partner' WHERE N=:név", u"SELECT \"col:x\" FROM 'Partner' WHERE N=?", {u"név"}},
      {u"UPDATE T SET A=:a, B=:b WHERE C=:A", u"UPDATE T SET A=?, B=? WHERE C=?", {u"a", u"b"}},
      {u"SELECT '10::30', 1::2, :\"two words\"", u"SELECT '10::30', 1:2, ?", {u"two words"}},
      {u"SELECT 'it''s :x' , :y", u"SELECT 'it''s :x' , ?", {u"y"}},
      {u"SELECT a : b", u"SELECT a : b", {}},
      {u"X=:p1;Y=:p2\r\n", u"X=?;Y=?\r\n", {u"p1", u"p2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::toUtf8(c.sql));
    TParams p;
    // Put there so that the name comparison below also proves that parsing with true drops earlier
    // parameters.
    p.CreateParam(ftInteger, u"Old", ptInput);
    EXPECT_EQ(p.ParseSQL(c.sql, true), c.text);
    EXPECT_EQ(names(p), c.names);
    for (int i = 0; i < p.Count(); ++i) {
      EXPECT_EQ(p.Items(i)->ParamType(), ptInput);
      EXPECT_EQ(p.Items(i)->DataType(), ftUnknown);
    }
  }
  // With false the text is still rewritten, but the list of parameters keeps its old content.
  TParams keep;
  keep.CreateParam(ftInteger, u"Old", ptInput);
  EXPECT_EQ(keep.ParseSQL(u"A=:new", false), u"A=?");
  EXPECT_EQ(names(keep), std::vector<String>{u"Old"});
}

TEST(Params, TypedValuesAndLookup) {
  TParams p;
  p.ParseSQL(u"WHERE D >= :Kezd AND D <= :Zar AND N = :N", true);
  p.ParamByName(u"kezd")->SetAsDate(EncodeDate(2024, 1, 1));
  // Text given to a parameter is kept as typed and converted to a date only when one is asked for.
  p.Items(1)->SetAsString(u"2024.12.31.");
  EXPECT_EQ(p.Items(0)->DataType(), ftDate);
  EXPECT_TRUE(p.Items(0)->Bound());
  EXPECT_EQ(p.Items(1)->AsString(), u"2024.12.31.");
  EXPECT_EQ(p.Items(1)->AsDateTime(), EncodeDate(2024, 12, 31));
  EXPECT_FALSE(p.Items(2)->Bound());
  EXPECT_TRUE(p.Items(2)->IsNull());
  p.Items(2)->SetAsInteger(7);
  EXPECT_EQ(p.Items(2)->AsString(), u"7");
  // Changing the type converts the value already held: the integer 7 becomes a double.
  p.Items(2)->SetDataType(ftFloat);
  EXPECT_EQ(p.Items(2)->Value().VarType(), varDouble);
  p.Items(2)->SetValue(Variant(true));
  EXPECT_TRUE(p.Items(2)->AsBoolean());
  try {
    p.ParamByName(u"Nincs");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Parameter 'Nincs' not found");
  }
  EXPECT_EQ(p.FindParam(u"Nincs"), nullptr);
  // Several names separated by semicolons give an array in the order asked, so element 1 is the
  // value of N.
  Variant both = p.ParamValues(u"Kezd;N");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both.Element(1), Variant(true));
  TParam* blob = p.CreateParam(ftUnknown, u"B", ptInput);
  // A byte array gives a parameter of unknown type the blob type.
  blob->SetValue(Variant(std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(blob->DataType(), ftBlob);
  EXPECT_EQ(blob->AsBlob().size(), 3u);
}

TEST(Params, AssignValuesByNameAndFromFields) {
  TParams a, b;
  a.ParseSQL(u":x :y :z", true);
  b.CreateParam(ftInteger, u"Y", ptInput)->SetAsInteger(5);
  b.CreateParam(ftString, u"W", ptInput)->SetAsString(u"w");
  // Names match without regard to case, and the matched parameter takes over the source's
  // spelling, so y becomes Y. W has no counterpart in the target, and x, missing from the source,
  // stays null.
  a.AssignValues(b);
  EXPECT_EQ(a.ParamByName(u"y")->AsInteger(), 5);
  EXPECT_EQ(a.ParamByName(u"y")->Name(), u"Y");
  EXPECT_TRUE(a.ParamByName(u"x")->IsNull());
  TParams c;
  c.Assign(&a);
  EXPECT_TRUE(c.IsEqual(a));
  // One changed value is enough to make the copy differ; it also shows that the copy holds values
  // of its own.
  c.Items(0)->SetAsInteger(1);
  EXPECT_FALSE(c.IsEqual(a));

  dbtest::MemDataSet ds;
  ds.FieldDefs().Add(u"NEV", ftString, 30);
  ds.Open();
  ds.AppendRecord({Variant(u"Ödön")});
  TParam* p = a.ParamByName(u"z");
  p->AssignField(ds.FieldByName(u"NEV"));
  EXPECT_EQ(p->DataType(), ftString);
  EXPECT_EQ(p->AsString(), u"Ödön");
  EXPECT_FALSE(p->Bound());  // a master's value leaves the parameter unbound
  // Added without a name, so it takes the field's name along with its type and value; the
  // parameter above already had one.
  TParam* fresh = a.AddParam();
  fresh->AssignField(ds.FieldByName(u"NEV"));
  EXPECT_EQ(fresh->Name(), u"NEV");
}
