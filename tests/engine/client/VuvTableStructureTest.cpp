// The table component's structure: flat records built from its definitions, the indexes
// made after a table, formulas adapted to a level change, and definitions read back from a
// real table.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "tests/engine/client/ComponentFixture.h"

namespace {

using namespace client;

// A dataset that only carries definition collections.
class DefsDataSet : public comptest::TableDataSet {
 public:
  // The index collection is built with this dataset as its owner, while the field, check and
  // foreign key definitions come from the base class through FieldDefsVuv, Constraints and
  // ForeignKeyDefs. The base gets a null pointer, so the definitions can be filled with no
  // database behind them.
  DefsDataSet() : comptest::TableDataSet(nullptr), Indexes(this) {}
  TIndexDefs Indexes;
};

// Turns a throwing call into a comparable text. Work that does not throw gives "(no error)", so a
// comparison with an expected message fails with a readable difference. Exceptions of other types
// are not caught here and reach the test framework.
String errorOf(const std::function<void()>& Work) {
  try {
    Work();
  } catch (const Exception& E) {
    return E.Message();
  }
  return u"(no error)";
}

// Each definition is converted alone for a given table level and compared with a hand-written
// record. The same properties land in different record members by kind: a text's size and a
// float's precision both go to Param, and a specification goes to SelectOrLink.
TEST(TableStructureRecords, EachKindOfFieldBecomesItsColumnRecord) {
  DefsDataSet ds;
  TVuvFieldDefs& defs = ds.FieldDefsVuv();
  defs.Add(u"Nev", dtString, 35, false, u"Hungarian");
  defs.Add(u"Kod", dtString, 5, true);
  defs.Add(u"Leir", dtMemo, 0, false, u"Hungarian");
  TVuvFieldDef* e = defs.Add(u"Szin", dtEnum, 0);
  e->SetSpecification(u"piros,zold");
  TVuvFieldDef* id = defs.Add(u"Id", dtAutoInc, 0);
  // Field names are separated by semicolons in the component and by commas in the engine's record,
  // so "$Nev;$Kod" is expected back as "$Nev,$Kod".
  id->SetSpecification(u"$Nev;$Kod");
  id->SetIsSpecial(true);
  TVuvFieldDef* link = defs.Add(u"Partner", dtLink, 0, true);
  link->SetSpecification(u"Partner");
  TVuvFieldDef* f = defs.Add(u"Ar", dtFloat, 0);
  f->SetPrecision(2);
  TVuvFieldDef* calc = defs.Add(u"Dupla", dtFloat, 0);
  // A calculated column shows up twice in the record: its expression goes to RangeOrFormula, and
  // bit 0x01 joins the options. Dupla therefore has 0x21 where the plain float Ar has 0x20.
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
  // The rows stand in the order in which the definitions were added, since the loop pairs them by
  // position. At level 6 the bit 0x20 marks a column that may stay empty: Nev has it, and Kod,
  // added as required, does not. The required link Partner has just 0x08.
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
  // This has to stop the test on a mismatch, because the loop below indexes the expected rows by
  // the number of definitions.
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
  // Item 0 is the text Nev, which loses its 0x20 when the level goes from 6 to 3, while the memo
  // Leir, item 2, keeps it. A change to the empty-value rule must look at the level and the field
  // kind together.
  EXPECT_EQ(FieldDefToFieldSpec(*defs.Items(2), 3).Options, 0x20);
}

// Adding the unusable definitions raises nothing; the refusal comes when each one is converted to
// a record. The first two messages name the property to fill in, and the third names the field, so
// the texts are part of what callers may rely on.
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

// One set of definitions is split over four record lists. Three indexes go in but two keys come
// out: the primary and the unique one become keys, and the plain index FOSZ has no record here,
// because such indexes are made after the table.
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
  // A descending field is named twice, once in the index's field list and once here. In the key it
  // gets a minus before its marker, so "ISZ;FOSZ" with FOSZ descending turns into
  // "${ISZ},-${FOSZ}".
  u->SetDescFields(u"FOSZ");
  ds.Indexes.Add(u"FOSZ", u"FOSZ", TIndexOptions());
  TCheckConstraint* c = ds.Constraints().Add();
  c->SetDisplayName(u"Pozitiv");
  c->ImportedConstraint = u"FOSZ > 0";
  // The argument order is easy to mix up: the master table, the master's fields, this table's own
  // fields, then the update and the delete action. The checks below confirm it, with "AZ,X" as the
  // master's index and "ISZ,FOSZ" as the local one.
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
  // The foreign key definition above is given no insert action, so its record is expected to hold
  // 0 there.
  EXPECT_EQ(r.IntegrityRules[0].InsertAction, 0);
  EXPECT_EQ(r.IntegrityRules[0].UpdateAction, tiaCascade);
  EXPECT_EQ(r.IntegrityRules[0].DeleteAction, tiaSetNull);
}

// The decision depends on the unique option and on the shape of the name. BuildStructureRecords
// turns unique indexes into keys, so adding them again after the table would make them twice.
TEST(TableStructureRecords, OnlyPlainSecondaryIndexesAreAddedAfterTheTable) {
  struct Case {
    const char16_t* Name;
    bool Unique;
    bool Added;
  };
  // The cases mark the edges of the name rule. The prefix "sys_" is refused in either letter case,
  // but "systema" passes because it lacks the underscore. The endings ".id", ".INR" and ".in1" to
  // ".in9" are refused, while ".in0" and ".in10" pass, so exactly one digit from 1 to 9 counts.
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

// Formulas carry a leading "@" at level 6 when they are written in the older expression language,
// which level 4 uses without a mark. Going down strips the mark, going up adds it, and a formula
// that cannot follow raises an error naming the table and the field.
TEST(TableStructureRecords, FormulasFollowALevelChangeOrRefuseBeforeAnyChange) {
  auto calc = [](const String& Name, const String& Formula) {
    TVuvFieldSpec f;
    f.Name = Name;
    f.Options = TVuvFieldDef::kOptionCalculated;
    f.RangeOrFormula = Formula;
    return f;
  };
  // This field lacks the calculated option and has no formula. It shows that ordinary columns
  // neither cause a refusal nor gain a mark when the level changes.
  TVuvFieldSpec plain;
  plain.Name = u"N";
  plain.RangeOrFormula = u"";

  // The order matters: A can be converted and stands before B, which cannot. A still reading
  // "@X*2" after the error proves that the whole list is checked before the first formula is
  // rewritten, so a refused change leaves the definitions as they were.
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

  // A formula may hold 255 characters with the mark included. 255 characters plus "@" would make
  // 256 and are refused; the later 254 become exactly 255 and pass.
  std::vector<TVuvFieldSpec> up = {calc(u"A", u"X*2"), calc(u"B", String(255, u'x'))};
  EXPECT_EQ(errorOf([&] { AdaptFormulasToLevel(up, 4, 6, u"Ikt"); }),
            u"Altering table Ikt: Expression for calculated field \"B\" is too long to add the necessary \"@\" "
            u"marker. Make it one character shorter");
  EXPECT_EQ(up[0].RangeOrFormula, u"X*2");
  up[1].RangeOrFormula = String(254, u'x');
  AdaptFormulasToLevel(up, 4, 6, u"Ikt");
  EXPECT_EQ(up[0].RangeOrFormula, u"@X*2");
  EXPECT_EQ(up[1].RangeOrFormula.size(), 255u);

  // Levels 6 and 5 use the same notation, so a change between them leaves even an unmarked formula
  // alone.
  std::vector<TVuvFieldSpec> same = {calc(u"A", u"X*2")};
  AdaptFormulasToLevel(same, 6, 5, u"Ikt");
  EXPECT_EQ(same[0].RangeOrFormula, u"X*2");
}

}  // namespace

namespace {

// Works straight on the flat session procedures, without a table component, so the reading
// functions are tested against what the engine itself stored. The session handle is shared by the
// helpers and lives for one test.
class StructureOnDisk : public comptest::ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    sess_ = VuvCreateSession(u"");
    // A session handle is valid when it is above zero, whereas the other calls return 0 for
    // success. Both are asserted, since later steps would otherwise fail far from the cause.
    ASSERT_GT(sess_, 0);
    ASSERT_EQ(VuvSessOpenDb(sess_, comptest::u16(dir_).c_str(), u"", u"", 0, 0), 0);
  }
  // The database is closed before its session is deleted, the reverse of the order in SetUp.
  void TearDown() override {
    VuvSessCloseDb(sess_);
    VuvSessDelete(sess_);
  }
  // Creates the table of the definitions through the flat procedures and opens it.
  std::int16_t create(DefsDataSet& Ds, const String& Name) {
    // The records must outlive the create call, because it receives pointers into these vectors
    // together with their sizes. The sizes are narrowed to 16 bits for the flat interface.
    TVuvStructureRecords r;
    BuildStructureRecords(r, Name, 6, u"Hungarian", temDefault, 1000, Ds.FieldDefsVuv(), Ds.Indexes, Ds.Constraints(),
                          Ds.ForeignKeyDefs());
    EXPECT_EQ(VuvSessCreateTable(sess_, *r.TableInfo, u"", static_cast<std::int16_t>(r.Fields.size()), r.Fields.data(),
                                 static_cast<std::int16_t>(r.Keys.size()), r.Keys.data(),
                                 static_cast<std::int16_t>(r.Checks.size()), r.Checks.data(),
                                 static_cast<std::int16_t>(r.IntegrityRules.size()), r.IntegrityRules.data()),
              0);
    // A failed creation is recorded above but does not stop the helper, so the caller has to check
    // that the returned handle is above zero before using it.
    return VuvSessOpenTable(sess_, Name.c_str(), u"", 15, true, false);
  }
  std::string lastError() const {
    std::int16_t code = 0;
    // The buffer has 256 characters and the call is told 255, which leaves room for the closing
    // null. It starts zeroed, so it reads as an empty text if nothing is written.
    char16_t msg[256] = {};
    VuvSessGetLastError(sess_, code, msg, 255);
    return std::to_string(code) + " " + rtl::toUtf8(msg);
  }
  std::int16_t sess_ = 0;
};

// The primary key and the check are created with the table, and the two plain indexes are added to
// the opened table, so reading back covers both ways in which an index comes about.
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
  // The component's field list has to be translated into the engine's index specification first.
  // The same function serves creation of a descending index in the next call, where FOSZ is passed
  // as the descending field.
  ASSERT_EQ(VuvRltnCreateIndex(rltn, u"PARTNER", IndexFieldsToSpec(u"PARTNER", TIndexOptions(), u"").c_str(), false,
                               1000, nullptr),
            0) << lastError();
  ASSERT_EQ(VuvRltnCreateIndex(rltn, u"Vegyes", IndexFieldsToSpec(u"PARTNER;FOSZ", TIndexOptions(), u"FOSZ").c_str(),
                               false, 1000, nullptr),
            0);

  // The collection has no owning dataset; ReadIndexDefs fills it from the session and table
  // handles alone.
  TIndexDefs read(nullptr);
  ReadIndexDefs(sess_, rltn, read);
  // Indexes are looked up by name, so neither their order nor a further index in the list would
  // break the test.
  ASSERT_GE(read.Count(), 3);
  TIndexDef* key = read.Find(u"Kulcs");
  TIndexDef* partner = read.Find(u"PARTNER");
  TIndexDef* mixed = read.Find(u"Vegyes");
  ASSERT_NE(key, nullptr);
  ASSERT_NE(partner, nullptr);
  ASSERT_NE(mixed, nullptr);
  EXPECT_TRUE(key->Options().Contains(ixPrimary));
  // The key was declared with ixPrimary alone and comes back with ixUnique as well. Code that
  // compares definitions before and after a round trip must expect the added option.
  EXPECT_TRUE(key->Options().Contains(ixUnique));
  EXPECT_EQ(key->Fields(), u"ISZ");
  EXPECT_FALSE(partner->Options().Contains(ixUnique));
  EXPECT_EQ(partner->Fields(), u"PARTNER");
  // Reading back undoes the translation: the field list returns with semicolons and without the
  // minus, and the direction is kept apart in DescFields.
  EXPECT_EQ(mixed->Fields(), u"PARTNER;FOSZ");
  EXPECT_EQ(mixed->DescFields(), u"FOSZ");

  TCheckConstraints checks(nullptr);
  ReadCheckConstraints(sess_, rltn, checks);
  ASSERT_EQ(checks.Count(), 1);
  EXPECT_EQ(checks.Items(0)->GetDisplayName(), u"Pozitiv");
  // Just the column name is looked for in the condition, so the test does not depend on the engine
  // returning the expression character for character.
  EXPECT_NE(checks.Items(0)->ImportedConstraint.find(u"FOSZ"), String::npos);
}

}  // namespace

namespace {

using client::TVuvTable;

// One column of a table layout, reduced to what FieldDefsVuv().Add needs here. Size counts for the
// texts and is 0 for the other kinds in the lists below.
struct Column {
  const char16_t* Name;
  client::TVuvDataType Type;
  int Size;
};

// A registry book's four tables: the registrations, their items, linked files and stored files.
const std::vector<Column> kRegistrations = {
    {u"ISZ", dtString, 27},     {u"ELOT", dtString, 5},      {u"FOSZ", dtFloat, 0},       {u"ALSZ", dtFloat, 0},
    {u"UTOT", dtString, 5},     {u"TIP", dtString, 25},      {u"IRANY", dtString, 25},    {u"ERKDAT", dtString, 10},
    {u"ERKMOD", dtString, 25},  {u"TOVDAT", dtString, 10},   {u"TOVMOD", dtString, 25},   {u"PARTNER", dtString, 35},
    {u"PARTNERUI", dtString, 35}, {u"HIVSZ", dtString, 15},  {u"CIM", dtString, 60},      {u"TARGYA", dtString, 60},
    {u"TARGYB", dtString, 60},  {u"TARGYC", dtString, 60},   {u"ELOIR", dtString, 27},    {u"ELOIRET", dtString, 5},
    {u"ELOIRFOSZ", dtFloat, 0}, {u"ELOIRALSZ", dtFloat, 0},  {u"ELOIRUTOT", dtString, 5}, {u"KSZO", dtString, 25},
    {u"HELYSZ", dtString, 25},  {u"UINT", dtString, 35},     {u"KMEGA", dtString, 35},    {u"KMEGB", dtString, 35},
    {u"KMEGC", dtString, 35},   {u"STATUSZ", dtString, 20},  {u"IRJEL", dtString, 10},    {u"MIDO", dtString, 10},
    {u"DOSSZA", dtString, 5},   {u"DOSSZB", dtString, 5},    {u"DOSSZC", dtString, 5},    {u"IRLEAD", dtString, 10},
    {u"UTEM", dtString, 10},    {u"HIDO", dtString, 10},     {u"LEIR", dtMemo, 0},        {u"SVE", dtBoolean, 0},
    {u"STORNO", dtBoolean, 0}};
// Each entry serves as both the index name and its one field. The order is significant, because
// the test expects the opened table to list its indexes in the order in which they were added.
const std::vector<const char16_t*> kRegistrationIndexes = {u"HIDO",  u"IRLEAD", u"KSZO", u"CIM",  u"HIVSZ",
                                                           u"PARTNER", u"TOVDAT", u"ERKDAT", u"UTOT", u"ALSZ",
                                                           u"FOSZ",  u"ELOT",   u"ISZ",  u"ELOIR"};
const std::vector<Column> kItems = {
    {u"ISZ", dtString, 27}, {u"A", dtString, 20}, {u"B", dtString, 20}, {u"C", dtString, 20}, {u"D", dtString, 20}};
const std::vector<Column> kLinkedFiles = {{u"ISZ", dtString, 27},   {u"FILE", dtString, 30},  {u"ELUT", dtString, 60},
                                          {u"FTIP", dtString, 25},  {u"FSIZE", dtFloat, 0},   {u"DNAME", dtString, 25},
                                          {u"UTMDAT", dtString, 20}, {u"ATMELUT", dtString, 60}, {u"ATM", dtBoolean, 0}};
// The blob column is what makes this table need a separate blob file next to its data file, just
// as the memo column LEIR gives the registrations a memo file.
const std::vector<Column> kStoredFiles = {
    {u"ISZ", dtString, 27}, {u"FILE", dtString, 30}, {u"FTIP", dtString, 25}, {u"FSIZE", dtFloat, 0}, {u"ALL", dtBlob, 0}};

// Tests through the components. The database is registered under a name and each table finds it by
// that same name, so the two SetDatabaseName values must agree.
class TableStructure : public comptest::ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    db_ = std::make_unique<TVuvDatabase>(nullptr, u"Db");
    db_->SetDatabaseName(u"Iktato");
    db_->SetLocation(comptest::u16(dir_));
    db_->Open();
  }
  void TearDown() override { db_.reset(); }

  // Returns a new, closed component with no owner; the caller holds it and it has to go before the
  // database is reset in TearDown. Several components may stand for the same table, which the
  // tests use to create with one and read with another.
  std::unique_ptr<TVuvTable> table(const String& Name) {
    auto t = std::make_unique<TVuvTable>(nullptr);
    t->SetDatabaseName(u"Iktato");
    t->SetTableName(Name);
    return t;
  }
  // Creates a table as the program creates a registry book's tables: the fields, the table,
  // then its indexes one by one on the opened table.
  void createBookTable(const String& Name, const std::vector<Column>& Columns,
                       const std::vector<const char16_t*>& Indexes) {
    auto t = table(Name);
    t->SetCollation(u"Hungarian");
    t->FieldDefsVuv().Clear();
    for (const Column& c : Columns) t->FieldDefsVuv().Add(c.Name, c.Type, c.Size);
    t->CreateTable();
    t->Open();
    // The name is passed twice, as index name and as field list. With no options set, these are
    // plain secondary indexes, allowing duplicates.
    for (const char16_t* i : Indexes) t->AddIndex(i, i, TIndexOptions(), u"");
    t->Close();
  }
  // Appends rows of texts into the named columns.
  void fill(TVuvTable& T, const String& Column, const std::vector<String>& Values) {
    // Each value becomes its own record, posted at once; the columns that are not named are left
    // unset. The table must be open, and on a table with required columns this would not be
    // enough.
    for (const String& v : Values) {
      T.Append();
      T.FieldByName(Column)->SetAsString(v);
      T.Post();
    }
  }
  static std::vector<String> column(TVuvTable& T, const String& Column) {
    std::vector<String> all;
    // Reads in the order of the index currently chosen and under the filter in force, so the same
    // call serves to check sorting and missing rows. It leaves the cursor at the end of the table.
    for (T.First(); !T.Eof(); T.Next()) all.push_back(T.FieldByName(Column)->AsString());
    return all;
  }

  std::unique_ptr<TVuvDatabase> db_;
};

TEST_F(TableStructure, ARegistryBooksFourTablesAreCreatedWithTheirIndexesInHungarianOrder) {
  createBookTable(u"Kw_Ikt", kRegistrations, kRegistrationIndexes);
  createBookTable(u"Kw_Ikt_tet", kItems, {u"ISZ"});
  createBookTable(u"Kw_Ikt_all", kLinkedFiles, {u"ISZ", u"FILE"});
  createBookTable(u"Kw_Ikt_ball", kStoredFiles, {u"ISZ", u"FILE"});
  // Data files, the registrations' memo file and the stored files' blob file.
  for (const char* f : {"Kw_Ikt.tdbt", "Kw_Ikt_tet.tdbt", "Kw_Ikt_all.tdbt", "Kw_Ikt_ball.tdbt", "Kw_Ikt.tdbm",
                        "Kw_Ikt_ball.tdbb"})
    EXPECT_TRUE(std::filesystem::exists(dir_ / f)) << f;

  auto t = table(u"Kw_Ikt");
  t->Open();
  EXPECT_EQ(t->FieldCount(), 41);
  EXPECT_EQ(t->Collation(), u"Hungarian");
  std::vector<String> names, fields;
  for (int i = 0; i < t->IndexDefs().Count(); ++i) {
    names.push_back(t->IndexDefs().Items(i)->Name());
    fields.push_back(t->IndexDefs().Items(i)->Fields());
  }
  const std::vector<String> expected(kRegistrationIndexes.begin(), kRegistrationIndexes.end());
  // Both lists are compared with the same expected values because each index here covers the
  // single column it is named after.
  EXPECT_EQ(names, expected);
  EXPECT_EQ(fields, expected);
  fill(*t, u"PARTNER", {u"Zoltán", u"Őz", u"Ábel", u"Éva", u"Azur", u"Ödön"});
  t->SetIndexName(u"PARTNER");
  // Plain character codes would put the accented initials after Z. In Hungarian order Á sorts with
  // A, so "Ábel" precedes "Azur" by its second letter, and Ö and Ő sort together, so "Ödön"
  // precedes "Őz"; both come before "Zoltán".
  EXPECT_EQ(column(*t, u"PARTNER"), (std::vector<String>{u"Ábel", u"Azur", u"Éva", u"Ödön", u"Őz", u"Zoltán"}));

  auto stored = table(u"Kw_Ikt_ball");
  stored->Open();
  std::vector<String> storedIndexes;
  for (int i = 0; i < stored->IndexDefs().Count(); ++i) storedIndexes.push_back(stored->IndexDefs().Items(i)->Name());
  EXPECT_EQ(storedIndexes, (std::vector<String>{u"ISZ", u"FILE"}));
}

// Four index definitions are given before creation and take different routes: the unique one is
// made as a key, the plain NEV is added afterwards, and the two with reserved names are passed
// over without an error.
TEST_F(TableStructure, SecondaryIndexesFollowTheTableAndSystemNamesAreSkipped) {
  auto t = table(u"Partner");
  t->SetCollation(u"Hungarian");
  t->FieldDefsVuv().Add(u"AZ", dtString, 15, true);
  t->FieldDefsVuv().Add(u"NEV", dtString, 35);
  TIndexOptions unique;
  unique.Include(ixUnique);
  t->IndexDefs().Add(u"AZ", u"AZ", unique);
  t->IndexDefs().Add(u"NEV", u"NEV", TIndexOptions());
  t->IndexDefs().Add(u"sys_Nev", u"NEV", TIndexOptions());
  t->IndexDefs().Add(u"Regi.in1", u"NEV", TIndexOptions());
  t->CreateTable();
  // A result of 0 means the message starts with the given words. The second creation meets an
  // existing table and fails in the engine, while the same call on the open component below is
  // stopped by the component's own state check with another text.
  EXPECT_EQ(errorOf([&] { t->CreateTable(); }).find(u"Creating table"), 0u);
  t->Open();
  EXPECT_EQ(errorOf([&] { t->CreateTable(); }), u"Cannot perform this operation on an open dataset");
  std::vector<String> names;
  // After opening, the collection describes the real table. The reserved names were in it before
  // creation, so their absence now shows they were never made.
  for (int i = 0; i < t->IndexDefs().Count(); ++i) names.push_back(t->IndexDefs().Items(i)->Name());
  EXPECT_NE(std::find(names.begin(), names.end(), u"NEV"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), u"sys_Nev"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), u"Regi.in1"), names.end());
  // The bare name is looked for as well, so an index stored under its name without the ending
  // would also be noticed.
  EXPECT_EQ(std::find(names.begin(), names.end(), u"Regi"), names.end());
  TIndexDef* az = t->IndexDefs().Find(u"AZ");
  ASSERT_NE(az, nullptr);
  EXPECT_TRUE(az->Options().Contains(ixUnique));
}

}  // namespace

namespace {

// A table of Rows numbered rows (N) with a text (NEV) and an index on the text.
class IndexedTable : public TableStructure {
 protected:
  // Creates and fills the table through a component of its own and closes it, so each test starts
  // with a separate, closed component.
  void make(const String& Name, int Rows) {
    auto t = table(Name);
    t->SetCollation(u"Hungarian");
    t->FieldDefsVuv().Add(u"N", dtInteger, 0);
    t->FieldDefsVuv().Add(u"NEV", dtString, 20);
    t->CreateTable();
    t->Open();
    const std::int16_t h = t->Handle();
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(VuvTableGetRecordSize(h)));
    TVuvTable& tt = *t;
    for (int i = 0; i < Rows; ++i) {
      tt.Append();
      tt.FieldByName(u"N")->SetAsInteger(i);
      // Multiplying by a prime and taking the remainder scatters the texts without repeats, as
      // long as Rows is no multiple of 7919. With 3 rows the texts are n0, n2, n1; with 10000 the
      // first ones are n0, n7919, n5838. The index therefore has real sorting to do.
      tt.FieldByName(u"NEV")->SetAsString(u"n" + IntToStr((i * 7919) % Rows));
      tt.Post();
    }
    t->Close();
  }
};

// The row count is large enough for building an index to report progress several times. The first
// index runs to its end, and the second is stopped halfway through the same event.
TEST_F(IndexedTable, AddIndexReportsRisingPercentagesAndAnAbortLeavesNoIndex) {
  make(u"Sok", 10000);
  auto t = table(u"Sok");
  std::vector<int> seen;
  t->OnProgress = [&](TObject* Sender, std::uint8_t Percent, bool&) {
    EXPECT_EQ(Sender, t.get());
    seen.push_back(Percent);
  };
  t->AddIndex(u"NEV", u"NEV", TIndexOptions(), u"");
  // AddIndex was called on a closed table and leaves it closed, although it has to work on the
  // table's data in between.
  EXPECT_FALSE(t->Active());
  ASSERT_GE(seen.size(), 2u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 100);
  EXPECT_LT(seen.front(), 100);

  int last = -1;
  t->OnProgress = [&](TObject*, std::uint8_t Percent, bool& Stop) {
    last = Percent;
    // Stopping is a request made through the event's last parameter. AddIndex then fails with an
    // ordinary "Creating index" error, so callers see an abort as an exception and not as a normal
    // return.
    if (Percent >= 50) Stop = true;
  };
  const String failure = errorOf([&] { t->AddIndex(u"N", u"N", TIndexOptions(), u""); });
  EXPECT_EQ(failure.find(u"Creating index \"N\""), 0u) << rtl::toUtf8(failure);
  EXPECT_GE(last, 50);
  // The last report is at least 50, since that is when the stop is asked for, and below 100, which
  // shows that the work did not run on to the end.
  EXPECT_LT(last, 100);
  t->Open();
  EXPECT_NE(t->IndexDefs().Find(u"NEV"), nullptr);
  EXPECT_EQ(t->IndexDefs().Find(u"N"), nullptr);
  // Index files are named after the table and the index, joined by an exclamation mark. Checking
  // the disk as well as the definitions makes sure that no half-built file is left over.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Sok!N.tdbi"));
}

TEST_F(IndexedTable, UpdateIndexAndRepairRestoreAStaleIndexFromTheRecords) {
  make(u"Kis", 3);
  auto t = table(u"Kis");
  t->AddIndex(u"NEV", u"NEV", TIndexOptions(), u"");
  const auto file = dir_ / "Kis!NEV.tdbi";
  const auto stale = dir_ / "stale.bin";
  // This copy is taken while the index knows three records. Putting it back after three more have
  // been added gives an index that lags behind its table.
  std::filesystem::copy_file(file, stale);
  t->Open();
  fill(*t, u"NEV", {u"b", u"a", u"c"});
  t->Close();
  // The file is swapped while the database is closed and read again after it opens, so the old
  // contents are what the engine works from.
  db_->Close();
  std::filesystem::copy_file(stale, file, std::filesystem::copy_options::overwrite_existing);
  db_->Open();
  // The index has to be the chosen order; a walk in another order would not go through the damaged
  // file and could not show which records it lacks.
  t->SetIndexName(u"NEV");
  t->Open();
  // The three texts made by the fixture and the three appended ones, in index order.
  const std::vector<String> full = {u"a", u"b", u"c", u"n0", u"n1", u"n2"};
  EXPECT_NE(column(*t, u"NEV"), full);
  // A second component that was never opened is refused, although t has the same table open: the
  // check concerns the component's own state.
  EXPECT_EQ(errorOf([&] { table(u"Kis")->UpdateIndex(u"NEV"); }), u"Cannot perform this operation on a closed dataset");
  t->UpdateIndex(u"NEV");
  EXPECT_EQ(column(*t, u"NEV"), full);

  // The same damage repaired by restructuring the table, which rebuilds its index files.
  t->Close();
  db_->Close();
  std::filesystem::copy_file(stale, file, std::filesystem::copy_options::overwrite_existing);
  db_->Open();
  t->Open();
  EXPECT_NE(column(*t, u"NEV"), full);
  t->RepairTable();
  EXPECT_EQ(column(*t, u"NEV"), full);
}

// An index file cut to zero bytes does not stop the table from opening. The index stays in the
// list with a fixed text in place of its expression and no fields, so code going through the
// definitions must be ready for an entry without a field list.
TEST_F(IndexedTable, AnIndexWhoseFileCannotBeReadIsListedForRecreation) {
  make(u"Hibas", 3);
  auto t = table(u"Hibas");
  t->AddIndex(u"NEV", u"NEV", TIndexOptions(), u"");
  db_->Close();
  std::filesystem::resize_file(dir_ / "Hibas!NEV.tdbi", 0);
  db_->Open();
  t->Open();
  TIndexDef* def = t->IndexDefs().Find(u"NEV");
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->Expression(), u"CORRUPT: DELETE AND RECREATE");
  EXPECT_EQ(def->Fields(), u"");
}

TEST_F(IndexedTable, RepairRestructuresAnOpenTableUnchangedAndRefusesAClosedOne) {
  make(u"Jav", 5);
  auto t = table(u"Jav");
  t->AddIndex(u"NEV", u"NEV", TIndexOptions(), u"");
  EXPECT_EQ(errorOf([&] { t->RepairTable(); }), u"Cannot perform this operation on a closed dataset");
  t->SetIndexName(u"NEV");
  t->Open();
  // The texts are read in index order before the repair, so the comparison afterwards covers the
  // rows, their order and the index choice, which survives the restructuring.
  const std::vector<String> before = column(*t, u"NEV");
  std::vector<int> seen;
  t->OnProgress = [&](TObject*, std::uint8_t Percent, bool&) { seen.push_back(Percent); };
  t->RepairTable();
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(column(*t, u"NEV"), before);
  EXPECT_EQ(t->RecordCount(), 5);
  EXPECT_NE(t->IndexDefs().Find(u"NEV"), nullptr);
  EXPECT_FALSE(seen.empty());
}

// The requested structure contradicts itself: a unique index becomes a key, and the level asked
// for cannot hold one. The caller must get the restructuring's error and still have a usable open
// table.
TEST_F(IndexedTable, AFailedRestructuringReopensTheTableAndRaisesItsOwnError) {
  make(u"Kulcsos", 4);
  auto t = table(u"Kulcsos");
  TIndexOptions unique;
  unique.Include(ixUnique);
  t->Open();
  t->IndexDefs().Add(u"Egyedi", u"N", unique);
  // Tables below level 4 hold no keys: the restructuring is refused.
  t->SetTableLevel(3);
  const String failure = errorOf([&] { t->AlterTable(); });
  EXPECT_EQ(failure.find(u"Altering table Kulcsos: "), 0u) << rtl::toUtf8(failure);
  EXPECT_TRUE(t->Active());
  // A positive handle and a readable record count show that the table was really reopened, beyond
  // the component reporting itself as active.
  EXPECT_GT(t->Handle(), 0);
  EXPECT_EQ(t->RecordCount(), 4);
  // The requested level 3 is dropped and the property shows the table's real level again, so a
  // caller who retries has to set the level anew.
  EXPECT_EQ(t->TableLevel(), 6);
}

}  // namespace

namespace {

// Two calculated columns differ in notation: Dupla has no mark and Tripla has one. Both compute at
// level 6, but just the marked one can be carried down to level 4.
TEST_F(TableStructure, ALevelChangeTo4NeedsTheProceduralMarkAndKeepsTheData) {
  auto t = table(u"Szamolt");
  t->FieldDefsVuv().Add(u"N", dtInteger, 0);
  TVuvFieldDef* sqlCalc = t->FieldDefsVuv().Add(u"Dupla", dtFloat, 0);
  sqlCalc->SetInternalCalcField(true);
  sqlCalc->SetCalcExpression(u"N * 2");
  TVuvFieldDef* tplCalc = t->FieldDefsVuv().Add(u"Tripla", dtFloat, 0);
  tplCalc->SetInternalCalcField(true);
  tplCalc->SetCalcExpression(u"@N * 3");
  t->CreateTable();
  t->Open();
  for (int n : {1, 5, 7}) {
    t->Append();
    t->FieldByName(u"N")->SetAsInteger(n);
    t->Post();
  }
  // Captures the table by reference and reads it afresh, so the same helper serves before and
  // after the restructuring.
  auto values = [&](const String& Column) {
    std::vector<double> all;
    for (t->First(); !t->Eof(); t->Next()) all.push_back(t->FieldByName(Column)->AsFloat());
    return all;
  };
  ASSERT_EQ(values(u"Dupla"), (std::vector<double>{2, 10, 14}));
  ASSERT_EQ(values(u"Tripla"), (std::vector<double>{3, 15, 21}));
  EXPECT_EQ(t->FieldDefsVuv().Find(u"Tripla")->CalcExpression(), u"@N * 3");
  EXPECT_EQ(t->FieldDefsVuv().Find(u"Dupla")->CalcExpression(), u"N * 2");

  t->SetTableLevel(4);
  EXPECT_EQ(errorOf([&] { t->AlterTable(); }),
            u"Altering table Szamolt: Expression for calculated field \"Dupla\" can not be translated to RezivUZ. "
            u"Translate it manually, prefix it with \"@\" and try again");
  TVuvTableInfo info{};
  // The level is asked from the engine and not from the component, which proves that the refused
  // change did not reach the table itself.
  ASSERT_EQ(VuvRltnGetTableInfo(t->RltnHdl(), info), 0);
  EXPECT_EQ(info.Level, 6);
  EXPECT_TRUE(t->Active());

  // The refusal's own advice is followed: the expression is marked by hand as procedural. The
  // level is then set again before the second attempt.
  t->FieldDefsVuv().Find(u"Dupla")->SetCalcExpression(u"@N * 2");
  t->SetTableLevel(4);
  t->AlterTable();
  // The relation handle is fetched from the component again and not kept from before, since
  // AlterTable works on the table in between.
  ASSERT_EQ(VuvRltnGetTableInfo(t->RltnHdl(), info), 0);
  EXPECT_EQ(info.Level, 4);
  EXPECT_EQ(values(u"N"), (std::vector<double>{1, 5, 7}));
  EXPECT_EQ(values(u"Dupla"), (std::vector<double>{2, 10, 14}));
  EXPECT_EQ(values(u"Tripla"), (std::vector<double>{3, 15, 21}));
  // The mark is gone from the stored expression at level 4, yet the values checked above are the
  // same: 1, 5 and 7 still give 3, 15 and 21.
  EXPECT_EQ(t->FieldDefsVuv().Find(u"Tripla")->CalcExpression(), u"N * 3");
}

}  // namespace

namespace {

TEST_F(IndexedTable, FullTextIndexesAreAddedRefilledReadBackAndDeleted) {
  make(u"Szoveg", 20);
  // The dictionary: the words and their numbers.
  auto dictionary = table(u"Szotar");
  // A full-text index of this kind keeps its words in a separate table: a text column for the
  // word, a self-numbering column and an index on the word. It is created and opened before the
  // index that refers to it.
  dictionary->FieldDefsVuv().Add(u"Szo", dtWideString, 60);
  dictionary->FieldDefsVuv().Add(u"Azon", dtAutoInc, 0);
  dictionary->IndexDefs().Add(u"BySzo", u"Szo", TIndexOptions());
  dictionary->CreateTable();
  dictionary->Open();
  auto t = table(u"Szoveg");
  int reports = 0;
  t->OnProgress = [&](TObject*, std::uint8_t, bool&) { ++reports; };
  t->AddFulltextIndex2(u"Szavak", u"NEV", u"Szotar", u"-");
  // Like AddIndex, this call leaves a closed table closed, so the definitions are read after the
  // explicit opening that follows.
  EXPECT_FALSE(t->Active());
  t->Open();
  ASSERT_EQ(t->FulltextIndexDefs().Count(), 1);
  TVuvFulltextIndexDef* def = t->FulltextIndexDefs().GetFulltextIndexDef(0);
  EXPECT_EQ(def->Name(), u"Szavak");
  EXPECT_EQ(def->Fields, u"NEV");
  fill(*t, u"NEV", {u"uj szo"});
  t->UpdateFulltextIndex(u"Szavak");
  // The counter runs from before the index was added, so it shows that full-text work reports
  // progress, not which of the two calls did.
  EXPECT_GT(reports, 0);
  EXPECT_EQ(errorOf([&] { t->UpdateFulltextIndex(u"Nincs"); }).find(u"Updating full text index Nincs"), 0u);
  t->DeleteFulltextIndex(u"Szavak");
  // Closing and opening again makes the empty list come from the table on disk and not from a
  // collection the component merely cleared.
  t->Close();
  t->Open();
  EXPECT_EQ(t->FulltextIndexDefs().Count(), 0);
}

}  // namespace

namespace {

// The words and the ordinary condition are two separate properties that work together: a row must
// satisfy both when both are set. Changes to either take effect at once while filtering is on.
TEST_F(IndexedTable, AWordFilterKeepsTheRowsHoldingTheWordsAloneOrWithinTheCondition) {
  auto dictionary = table(u"Szotar");
  dictionary->FieldDefsVuv().Add(u"Szo", dtWideString, 60);
  dictionary->FieldDefsVuv().Add(u"Azon", dtAutoInc, 0);
  dictionary->IndexDefs().Add(u"BySzo", u"Szo", TIndexOptions());
  dictionary->CreateTable();
  dictionary->Open();
  auto t = table(u"Levelek");
  t->FieldDefsVuv().Add(u"N", dtInteger, 0);
  t->FieldDefsVuv().Add(u"NEV", dtString, 40);
  t->CreateTable();
  t->AddFulltextIndex2(u"Szavak", u"NEV", u"Szotar", u"");
  // The word filter needs to know which full-text index to search, so the index is named before
  // the table is opened.
  t->SetFulltextIndexName(u"Szavak");
  t->Open();
  const std::vector<String> texts{u"alma korte", u"szilva", u"piros alma", u"barack", u"alma"};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    t->Append();
    t->FieldByName(u"N")->SetAsInteger(static_cast<int>(i + 1));
    t->FieldByName(u"NEV")->SetAsString(texts[i]);
    t->Post();
  }
  auto numbers = [&] {
    std::vector<int> all;
    for (t->First(); !t->Eof(); t->Next()) all.push_back(t->FieldByName(u"N")->AsInteger());
    return all;
  };
  // Words while unfiltered wait for the filter to be switched on.
  t->SetWordFilter(u"alma");
  EXPECT_EQ(numbers(), (std::vector<int>{1, 2, 3, 4, 5}));
  t->SetFiltered(true);
  // "alma" stands in the first, third and fifth text, the numbers being one above the array
  // positions.
  EXPECT_EQ(numbers(), (std::vector<int>{1, 3, 5}));
  // Words within a condition.
  t->SetFilter(u"N > 1");
  // Row 1 holds the word but fails N > 1, so it drops out.
  EXPECT_EQ(numbers(), (std::vector<int>{3, 5}));
  t->SetWordFilter(u"szilva");
  EXPECT_EQ(numbers(), (std::vector<int>{2}));
  // No words: the condition alone.
  t->SetWordFilter(u"");
  EXPECT_EQ(numbers(), (std::vector<int>{2, 3, 4, 5}));
  t->SetFiltered(false);
  EXPECT_EQ(numbers(), (std::vector<int>{1, 2, 3, 4, 5}));
}

// A table below level 4 searches words through a keyword table. Setting the words raises nothing,
// even on the open table; the error comes when filtering is switched on and no such table can be
// found.
TEST_F(IndexedTable, AWordFilterOnAnOlderTableNeedsItsKeywordTable) {
  auto t = table(u"Regebbi");
  t->SetTableLevel(3);
  t->FieldDefsVuv().Add(u"NEV", dtString, 20);
  t->CreateTable();
  t->Open();
  t->SetWordFilter(u"n1");
  EXPECT_EQ(errorOf([&] { t->SetFiltered(true); }), u"Keyword table must be defined and active for keyword filtering");
}

// Follows one older full-text index through its life: making it, searching, refilling with limits
// and deleting it with its files. Each part builds on the rows and the settings left by the one
// before.
TEST_F(IndexedTable, AnOlderTableGetsAKeywordTableThatItsWordFilterSearches) {
  // Records that a relation column links need a record id.
  auto t = table(u"Regebbi");
  t->SetTableLevel(3);
  t->FieldDefsVuv().Add(u"Azon", dtAutoInc, 0);
  t->FieldDefsVuv().Add(u"N", dtInteger, 0);
  t->FieldDefsVuv().Add(u"NEV", dtString, 40);
  t->CreateTable();
  t->Open();
  const std::vector<String> texts{u"alma korte", u"szilva", u"piros alma", u"barack", u"alma"};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    t->Append();
    t->FieldByName(u"N")->SetAsInteger(static_cast<int>(i + 1));
    t->FieldByName(u"NEV")->SetAsString(texts[i]);
    t->Post();
  }
  t->Close();

  // The keyword table is made, linked through a new relation column and filled.
  int reports = 0;
  t->OnProgress = [&](TObject*, std::uint8_t, bool&) { ++reports; };
  t->AddFulltextIndex(u"NEV", u"Szavak", u"", 0);
  EXPECT_FALSE(t->Active());
  EXPECT_GT(reports, 0);
  t->Open();
  // The link between the table and its words is an added relation column with the index's name,
  // whose specification names the keyword table. That table's name is made from the main table's
  // name.
  TVuvFieldDef* relation = t->FieldDefsVuv().Find(u"Szavak");
  ASSERT_NE(relation, nullptr);
  EXPECT_EQ(relation->DataTypeVuv(), dtRelation);
  EXPECT_EQ(relation->Specification(), u"Regebbi_Keywords");
  ASSERT_EQ(t->FulltextIndexDefs().Count(), 1);
  EXPECT_TRUE(SameText(t->FulltextIndexDefs().GetFulltextIndexDef(0)->Name(), u"Regebbi_Keywords"));
  // The older index appears in the same collection as the newer kind, but its field list holds
  // this fixed text. It cannot be used to find out which columns were indexed.
  EXPECT_EQ(t->FulltextIndexDefs().GetFulltextIndexDef(0)->Fields, u"DEPRECATED NON-MAINTAINED v1 FULL-TEXT INDEX");
  EXPECT_EQ(column(*t, u"N").size(), texts.size()) << "the restructuring kept the rows";

  auto keywords = table(u"Regebbi_Keywords");
  keywords->Open();
  std::map<String, int> counts;
  for (keywords->First(); !keywords->Eof(); keywords->Next())
    counts[keywords->FieldByName(u"Keyword")->AsString()] = keywords->FieldByName(u"Frequency")->AsInteger();
  const std::map<String, int> expected{{u"alma", 3}, {u"barack", 1}, {u"korte", 1}, {u"piros", 1}, {u"szilva", 1}};
  std::map<String, int> lowered;
  // The words are lowered before comparing, so the test does not fix the letter case in which they
  // are stored.
  for (const auto& [word, n] : counts) lowered[LowerCase(word)] = n;
  // Frequency counts the records holding a word: "alma" stands in three of the five texts, and the
  // others in one each.
  EXPECT_EQ(lowered, expected);

  auto numbers = [&] {
    std::vector<int> all;
    for (t->First(); !t->Eof(); t->Next()) all.push_back(t->FieldByName(u"N")->AsInteger());
    return all;
  };
  // The word filter through the keyword table named by the component, and through the one
  // the table's full-text definition names.
  t->SetFullTextTable(keywords.get());
  t->SetWordFilter(u"alma");
  t->SetFiltered(true);
  EXPECT_EQ(numbers(), (std::vector<int>{1, 3, 5}));
  t->SetFilter(u"N > 1");
  EXPECT_EQ(numbers(), (std::vector<int>{3, 5}));
  // With no component assigned, the search falls back on the keyword table named by the table's
  // full-text definition. Row 2 holds "szilva" and also passes the N > 1 condition still in force.
  t->SetFullTextTable(nullptr);
  t->SetWordFilter(u"szilva");
  EXPECT_EQ(numbers(), (std::vector<int>{2}));
  t->SetFilter(u"");
  t->SetWordFilter(u"barack");
  EXPECT_EQ(numbers(), (std::vector<int>{4}));
  t->SetFiltered(false);

  // A refill sees new rows; it needs the keyword table's component.
  t->Append();
  t->FieldByName(u"N")->SetAsInteger(6);
  t->FieldByName(u"NEV")->SetAsString(u"uj szilva barack");
  t->Post();
  // Searching can fall back on the definition, but refilling cannot: it insists on an assigned and
  // open keyword table component.
  EXPECT_EQ(errorOf([&] { t->UpdateFulltextIndex(u"NEV", u"Szavak", u"", 0); }),
            u"FullTextTable must be assigned and open to create full-text index");
  t->SetFullTextTable(keywords.get());
  // Words of two or more records are left out, and so are the words of the stop-word file.
  const auto stopWords = dir_ / "tiltott.txt";
  {
    // The inner block closes the stream, so the stop word is on disk before the refill reads the
    // file.
    std::ofstream out(stopWords);
    out << "uj\n";
  }
  t->UpdateFulltextIndex(u"NEV", u"Szavak", comptest::u16(stopWords), 2);
  lowered.clear();
  for (keywords->First(); !keywords->Eof(); keywords->Next())
    lowered[LowerCase(keywords->FieldByName(u"Keyword")->AsString())] = keywords->FieldByName(u"Frequency")->AsInteger();
  // With the new row, "szilva" and "barack" stand in two records each and "alma" in three, so the
  // limit of 2 removes them. "uj" stands in one record but is a stop word. That leaves "korte" and
  // "piros".
  EXPECT_EQ(lowered, (std::map<String, int>{{u"korte", 1}, {u"piros", 1}}));
  t->SetWordFilter(u"piros");
  t->SetFiltered(true);
  EXPECT_EQ(numbers(), (std::vector<int>{3}));
  t->SetWordFilter(u"alma");
  // A word that the keyword table does not hold gives no rows at all; it is not ignored as an
  // empty word filter would be.
  EXPECT_EQ(numbers(), (std::vector<int>{}));
  t->SetFiltered(false);
  t->UpdateFulltextIndex(u"NEV", u"Szavak", u"", 0);
  t->SetWordFilter(u"szilva");
  t->SetFiltered(true);
  // A limit of 0 switches the frequency limit off, so "szilva" is searchable again and now also
  // finds the row appended as number 6.
  EXPECT_EQ(numbers(), (std::vector<int>{2, 6}));
  t->SetFiltered(false);

  // Deleting: only a relation column names an older full-text index.
  EXPECT_EQ(errorOf([&] { t->DeleteFulltextIndex(u"Nincs"); }), u"Field Nincs not found");
  // An existing column of another kind is refused with its own message, so a wrong name cannot
  // remove ordinary data.
  EXPECT_EQ(errorOf([&] { t->DeleteFulltextIndex(u"NEV"); }), u"Field NEV is not a relation field");
  // Once the words are cleared the keyword table can go: a table opening with words to filter
  // by needs its keyword table.
  t->SetWordFilter(u"");
  // Deleting the index removes the relation column from the open table, closes the keyword
  // component and deletes its table. The component object remains and can still be asked whether
  // its table exists.
  t->DeleteFulltextIndex(u"Szavak");
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(t->FieldDefsVuv().Find(u"Szavak"), nullptr);
  EXPECT_FALSE(keywords->Active());
  EXPECT_FALSE(keywords->Exists());
  std::string left;
  // The leftover names are gathered into one text, so a failure shows which files remained and not
  // just that some did. Both the keyword table's name and the link column's name are searched for.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    if (name.find("Keywords") != std::string::npos || name.find("Szavak") != std::string::npos) left += name + " ";
  }
  EXPECT_EQ(left, "") << "files of the keyword table or its link";
  t->Close();
  t->Open();
  EXPECT_EQ(t->FulltextIndexDefs().Count(), 0);
  // The five original rows and the appended sixth are still there after the column was removed.
  EXPECT_EQ(column(*t, u"N").size(), texts.size() + 1);
  t->SetFullTextTable(nullptr);
  t->SetWordFilter(u"alma");
  // With neither an assigned component nor a full-text definition left, the word filter is refused
  // as on a table that never had a keyword table.
  EXPECT_EQ(errorOf([&] { t->SetFiltered(true); }), u"Keyword table must be defined and active for keyword filtering");
}

TEST_F(IndexedTable, RenamingStaysInTheFolderAndDeletingRemovesTheFiles) {
  make(u"Regi", 2);
  auto t = table(u"Regi");
  // The index gives the table a second file, so renaming and deleting are tried on more than a
  // lone data file.
  t->AddIndex(u"NEV", u"NEV", TIndexOptions(), u"");
  // A name with a folder part is refused before anything changes, and the valid renaming that
  // follows still finds the table under its old name.
  EXPECT_EQ(errorOf([&] { t->RenameTable(u"masik/Uj"); }), u"Renaming a table cannot move it. Omit directory");
  t->RenameTable(u"Uj");
  // The component takes over the new name itself, so it can be opened, and later deleted, without
  // setting the name again.
  EXPECT_EQ(t->TableName(), u"Uj");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "Uj.tdbt"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Regi.tdbt"));
  t->Open();
  EXPECT_EQ(t->RecordCount(), 2);
  // Deleting needs a closed table. The refusal leaves the table usable, and the same call succeeds
  // after Close.
  EXPECT_EQ(errorOf([&] { t->DeleteTable(); }), u"Cannot perform this operation on an open dataset");
  t->Close();
  t->DeleteTable();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Uj.tdbt"));
  EXPECT_FALSE(t->Exists());
}

}  // namespace
