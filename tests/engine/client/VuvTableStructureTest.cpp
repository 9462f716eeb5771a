// The table component's structure: flat records built from its definitions, the indexes
// made after a table, formulas adapted to a level change, and definitions read back from a
// real table.

#include <gtest/gtest.h>

#include <memory>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "tests/engine/client/ComponentFixture.h"

namespace {

using namespace client;

// A dataset that only carries definition collections.
class DefsDataSet : public comptest::TableDataSet {
 public:
  DefsDataSet() : comptest::TableDataSet(nullptr), Indexes(this) {}
  TIndexDefs Indexes;
};

String errorOf(const std::function<void()>& Work) {
  try {
    Work();
  } catch (const Exception& E) {
    return E.Message();
  }
  return u"(no error)";
}

TEST(TableStructureRecords, EachKindOfFieldBecomesItsColumnRecord) {
  DefsDataSet ds;
  TVuvFieldDefs& defs = ds.FieldDefsVuv();
  defs.Add(u"Nev", dtString, 35, false, u"Hungarian");
  defs.Add(u"Kod", dtString, 5, true);
  defs.Add(u"Leir", dtMemo, 0, false, u"Hungarian");
  TVuvFieldDef* e = defs.Add(u"Szin", dtEnum, 0);
  e->SetSpecification(u"piros,zold");
  TVuvFieldDef* id = defs.Add(u"Id", dtAutoInc, 0);
  id->SetSpecification(u"$Nev;$Kod");
  id->SetIsSpecial(true);
  TVuvFieldDef* link = defs.Add(u"Partner", dtLink, 0, true);
  link->SetSpecification(u"Partner");
  TVuvFieldDef* f = defs.Add(u"Ar", dtFloat, 0);
  f->SetPrecision(2);
  TVuvFieldDef* calc = defs.Add(u"Dupla", dtFloat, 0);
  calc->SetInternalCalcField(true);
  calc->SetCalcExpression(u"Ar * 2");
  defs.Add(u"Kep", dtBlob, 0);

  struct Row {
    const char16_t* Name;
    std::int16_t Type;
    std::uint8_t Options;
    std::int32_t Param;
    const char16_t* Select;
    const char16_t* Formula;
  };
  const Row expected[] = {
      {u"Nev", 1, 0x20, 35, u"Hungarian", u""},
      {u"Kod", 1, 0x00, 5, u"", u""},
      {u"Leir", 7, 0x20, 0, u"Hungarian", u""},
      {u"Szin", 8, 0x20, 0, u"piros,zold", u""},
      {u"Id", 9, 0x40, 1, u"$Nev,$Kod", u""},
      {u"Partner", 10, 0x08, 0, u"Partner", u""},
      {u"Ar", 3, 0x20, 2, u"", u""},
      {u"Dupla", 3, 0x21, 0, u"", u"Ar * 2"},
      {u"Kep", 11, 0x20, 0, u"", u""},
  };
  ASSERT_EQ(defs.Count(), static_cast<int>(std::size(expected)));
  for (int i = 0; i < defs.Count(); ++i) {
    SCOPED_TRACE(i);
    const TVuvFieldSpec spec = FieldDefToFieldSpec(*defs.Items(i), 6);
    EXPECT_EQ(spec.Name, expected[i].Name);
    EXPECT_EQ(spec.FldType, expected[i].Type);
    EXPECT_EQ(spec.Options, expected[i].Options);
    EXPECT_EQ(spec.Param, expected[i].Param);
    EXPECT_EQ(spec.SelectOrLink, expected[i].Select);
    EXPECT_EQ(spec.RangeOrFormula, expected[i].Formula);
  }
  // Below level 4 texts and record ids never stay empty; other kinds may.
  EXPECT_EQ(FieldDefToFieldSpec(*defs.Items(0), 3).Options, 0x00);
  EXPECT_EQ(FieldDefToFieldSpec(*defs.Items(2), 3).Options, 0x20);
}

TEST(TableStructureRecords, DefinitionsTheEngineCannotTakeAreRefusedWithTheirTexts) {
  DefsDataSet ds;
  TVuvFieldDefs& defs = ds.FieldDefsVuv();
  TVuvFieldDef* e = defs.Add(u"Szin", dtEnum, 0);
  e->SetSpecification(u"");
  TVuvFieldDef* l = defs.Add(u"Partner", dtRelation, 0);
  l->SetSpecification(u"");
  defs.Add(u"Mi", dtUnknown, 0);
  EXPECT_EQ(errorOf([&] { FieldDefToFieldSpec(*defs.Items(0), 6); }),
            u"Enumeration field must specify enumeration values in Specification property.");
  EXPECT_EQ(errorOf([&] { FieldDefToFieldSpec(*defs.Items(1), 6); }),
            u"Link and relation fields must specify linked table in Specification property.");
  EXPECT_EQ(errorOf([&] { FieldDefToFieldSpec(*defs.Items(2), 6); }),
            u"Data type of field Mi is not available with ZuzudEV tables.");
}

TEST(TableStructureRecords, UniqueIndexesAreKeysChecksAndForeignKeysFollow) {
  DefsDataSet ds;
  ds.FieldDefsVuv().Add(u"ISZ", dtString, 27);
  ds.FieldDefsVuv().Add(u"FOSZ", dtFloat, 0);
  TIndexOptions primary;
  primary.Include(ixPrimary);
  TIndexOptions unique;
  unique.Include(ixUnique);
  ds.Indexes.Add(u"Kulcs", u"ISZ", primary);
  TIndexDef* u = ds.Indexes.Add(u"Szam", u"ISZ;FOSZ", unique);
  u->SetDescFields(u"FOSZ");
  ds.Indexes.Add(u"FOSZ", u"FOSZ", TIndexOptions());
  TCheckConstraint* c = ds.Constraints().Add();
  c->SetDisplayName(u"Pozitiv");
  c->ImportedConstraint = u"FOSZ > 0";
  ds.ForeignKeyDefs().Add(u"Konyv", u"AZ;X", u"ISZ;FOSZ", tiaCascade, tiaSetNull)->SetName(u"Kulso");

  TVuvStructureRecords r;
  BuildStructureRecords(r, u"Ikt", 6, u"Hungarian", temDefault, 5000, ds.FieldDefsVuv(), ds.Indexes, ds.Constraints(),
                        ds.ForeignKeyDefs());
  EXPECT_EQ(flat::FixedText(r.TableInfo->FileName), u"Ikt");
  EXPECT_EQ(r.TableInfo->Level, 6);
  EXPECT_EQ(flat::FixedText(r.TableInfo->Language), u"Hungarian");
  EXPECT_EQ(r.TableInfo->Capacity, 5000);
  ASSERT_EQ(r.Fields.size(), 2u);
  ASSERT_EQ(r.Keys.size(), 2u);
  EXPECT_TRUE(r.Keys[0].IsPrimaryKey);
  EXPECT_EQ(flat::FixedText(r.Keys[0].Fields), u"${ISZ}");
  EXPECT_FALSE(r.Keys[1].IsPrimaryKey);
  EXPECT_EQ(flat::FixedText(r.Keys[1].Name), u"Szam");
  EXPECT_EQ(flat::FixedText(r.Keys[1].Fields), u"${ISZ},-${FOSZ}");
  ASSERT_EQ(r.Checks.size(), 1u);
  EXPECT_EQ(flat::FixedText(r.Checks[0].Name), u"Pozitiv");
  EXPECT_EQ(flat::FixedText(r.Checks[0].SearchCondition), u"FOSZ > 0");
  ASSERT_EQ(r.IntegrityRules.size(), 1u);
  EXPECT_EQ(flat::FixedText(r.IntegrityRules[0].Name), u"Kulso");
  EXPECT_EQ(flat::FixedText(r.IntegrityRules[0].MasterTable), u"Konyv");
  EXPECT_EQ(flat::FixedText(r.IntegrityRules[0].MasterIndexSpec), u"AZ,X");
  EXPECT_EQ(flat::FixedText(r.IntegrityRules[0].IndexSpec), u"ISZ,FOSZ");
  EXPECT_EQ(r.IntegrityRules[0].InsertAction, 0);
  EXPECT_EQ(r.IntegrityRules[0].UpdateAction, tiaCascade);
  EXPECT_EQ(r.IntegrityRules[0].DeleteAction, tiaSetNull);
}

TEST(TableStructureRecords, OnlyPlainSecondaryIndexesAreAddedAfterTheTable) {
  struct Case {
    const char16_t* Name;
    bool Unique;
    bool Added;
  };
  const Case cases[] = {
      {u"PARTNER", false, true},   {u"ISZ.tdbi", false, true}, {u"Kulcs", true, false},
      {u"sys_Nev", false, false},  {u"SYS_x", false, false},   {u"A.id", false, false},
      {u"A.INR", false, false},    {u"A.in1", false, false},   {u"A.in9", false, false},
      {u"A.in0", false, true},     {u"A.in10", false, true},   {u"systema", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::toUtf8(c.Name));
    TIndexDef def;
    def.SetName(c.Name);
    TIndexOptions o;
    if (c.Unique) o.Include(ixUnique);
    def.SetOptions(o);
    EXPECT_EQ(IsIndexAddedAfterCreation(def), c.Added);
  }
}

TEST(TableStructureRecords, FormulasFollowALevelChangeOrRefuseBeforeAnyChange) {
  auto calc = [](const String& Name, const String& Formula) {
    TVuvFieldSpec f;
    f.Name = Name;
    f.Options = TVuvFieldDef::kOptionCalculated;
    f.RangeOrFormula = Formula;
    return f;
  };
  TVuvFieldSpec plain;
  plain.Name = u"N";
  plain.RangeOrFormula = u"";

  std::vector<TVuvFieldSpec> down = {calc(u"A", u"@X*2"), plain, calc(u"B", u"Y+1")};
  EXPECT_EQ(errorOf([&] { AdaptFormulasToLevel(down, 6, 4, u"Ikt"); }),
            u"Altering table Ikt: Expression for calculated field \"B\" can not be translated to RezivUZ. "
            u"Translate it manually, prefix it with \"@\" and try again");
  EXPECT_EQ(down[0].RangeOrFormula, u"@X*2");
  down[2].RangeOrFormula = u"@Y+1";
  AdaptFormulasToLevel(down, 6, 4, u"Ikt");
  EXPECT_EQ(down[0].RangeOrFormula, u"X*2");
  EXPECT_EQ(down[2].RangeOrFormula, u"Y+1");
  EXPECT_EQ(down[1].RangeOrFormula, u"");

  std::vector<TVuvFieldSpec> up = {calc(u"A", u"X*2"), calc(u"B", String(255, u'x'))};
  EXPECT_EQ(errorOf([&] { AdaptFormulasToLevel(up, 4, 6, u"Ikt"); }),
            u"Altering table Ikt: Expression for calculated field \"B\" is too long to add the necessary \"@\" "
            u"marker. Make it one character shorter");
  EXPECT_EQ(up[0].RangeOrFormula, u"X*2");
  up[1].RangeOrFormula = String(254, u'x');
  AdaptFormulasToLevel(up, 4, 6, u"Ikt");
  EXPECT_EQ(up[0].RangeOrFormula, u"@X*2");
  EXPECT_EQ(up[1].RangeOrFormula.size(), 255u);

  std::vector<TVuvFieldSpec> same = {calc(u"A", u"X*2")};
  AdaptFormulasToLevel(same, 6, 5, u"Ikt");
  EXPECT_EQ(same[0].RangeOrFormula, u"X*2");
}

}  // namespace

namespace {

class StructureOnDisk : public comptest::ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    sess_ = VuvCreateSession(u"");
    ASSERT_GT(sess_, 0);
    ASSERT_EQ(VuvSessOpenDb(sess_, comptest::u16(dir_).c_str(), u"", u"", 0, 0), 0);
  }
  void TearDown() override {
    VuvSessCloseDb(sess_);
    VuvSessDelete(sess_);
  }
  // Creates the table of the definitions through the flat procedures and opens it.
  std::int16_t create(DefsDataSet& Ds, const String& Name) {
    TVuvStructureRecords r;
    BuildStructureRecords(r, Name, 6, u"Hungarian", temDefault, 1000, Ds.FieldDefsVuv(), Ds.Indexes, Ds.Constraints(),
                          Ds.ForeignKeyDefs());
    EXPECT_EQ(VuvSessCreateTable(sess_, *r.TableInfo, u"", static_cast<std::int16_t>(r.Fields.size()), r.Fields.data(),
                                 static_cast<std::int16_t>(r.Keys.size()), r.Keys.data(),
                                 static_cast<std::int16_t>(r.Checks.size()), r.Checks.data(),
                                 static_cast<std::int16_t>(r.IntegrityRules.size()), r.IntegrityRules.data()),
              0);
    return VuvSessOpenTable(sess_, Name.c_str(), u"", 15, true, false);
  }
  std::string lastError() const {
    std::int16_t code = 0;
    char16_t msg[256] = {};
    VuvSessGetLastError(sess_, code, msg, 255);
    return std::to_string(code) + " " + rtl::toUtf8(msg);
  }
  std::int16_t sess_ = 0;
};

TEST_F(StructureOnDisk, IndexesChecksAndKeysAreReadBackAsTheyWereMade) {
  DefsDataSet ds;
  ds.FieldDefsVuv().Add(u"ISZ", dtString, 27, true);
  ds.FieldDefsVuv().Add(u"FOSZ", dtFloat, 0);
  ds.FieldDefsVuv().Add(u"PARTNER", dtString, 35, false, u"Hungarian");
  TIndexOptions primary;
  primary.Include(ixPrimary);
  ds.Indexes.Add(u"Kulcs", u"ISZ", primary);
  TCheckConstraint* c = ds.Constraints().Add();
  c->SetDisplayName(u"Pozitiv");
  c->ImportedConstraint = u"FOSZ > 0";
  const std::int16_t rltn = create(ds, u"Ikt");
  ASSERT_GT(rltn, 0);
  ASSERT_EQ(VuvRltnCreateIndex(rltn, u"PARTNER", IndexFieldsToSpec(u"PARTNER", TIndexOptions(), u"").c_str(), false,
                               1000, nullptr),
            0) << lastError();
  ASSERT_EQ(VuvRltnCreateIndex(rltn, u"Vegyes", IndexFieldsToSpec(u"PARTNER;FOSZ", TIndexOptions(), u"FOSZ").c_str(),
                               false, 1000, nullptr),
            0);

  TIndexDefs read(nullptr);
  ReadIndexDefs(sess_, rltn, read);
  ASSERT_GE(read.Count(), 3);
  TIndexDef* key = read.Find(u"Kulcs");
  TIndexDef* partner = read.Find(u"PARTNER");
  TIndexDef* mixed = read.Find(u"Vegyes");
  ASSERT_NE(key, nullptr);
  ASSERT_NE(partner, nullptr);
  ASSERT_NE(mixed, nullptr);
  EXPECT_TRUE(key->Options().Contains(ixPrimary));
  EXPECT_TRUE(key->Options().Contains(ixUnique));
  EXPECT_EQ(key->Fields(), u"ISZ");
  EXPECT_FALSE(partner->Options().Contains(ixUnique));
  EXPECT_EQ(partner->Fields(), u"PARTNER");
  EXPECT_EQ(mixed->Fields(), u"PARTNER;FOSZ");
  EXPECT_EQ(mixed->DescFields(), u"FOSZ");

  TCheckConstraints checks(nullptr);
  ReadCheckConstraints(sess_, rltn, checks);
  ASSERT_EQ(checks.Count(), 1);
  EXPECT_EQ(checks.Items(0)->GetDisplayName(), u"Pozitiv");
  EXPECT_NE(checks.Items(0)->ImportedConstraint.find(u"FOSZ"), String::npos);
}

}  // namespace
