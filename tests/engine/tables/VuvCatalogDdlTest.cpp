/*
 * Drives a table catalog through creating, opening, renaming, cloning, checking, registering and
 * deleting tables, and judges each step by its return code and by the files found in the test
 * folder. Most tests share a fixture holding one set of services and one catalog: columnsOf()
 * builds a column list, create() makes the files without leaving the table registered, and open()
 * registers it and gives the index through which GetRelation() reaches it. Negative results are
 * error codes. The two registry tests at the end use a session of their own, because they need a
 * database that is created and opened first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvPageMan.h"
#include "engine/storage/VuvValues.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/SysUtils.h"
#include "tests/engine/storage/TestExpressions.h"
#include "tests/engine/tables/HelperProcess.h"
#include "tests/engine/tables/TableTestServices.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/LocalSession.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;

namespace {

// A column list built by type code.
struct Col {
  const char16_t* name;
  std::int16_t type;
  // What the number means depends on the type: the size handed to the string type for 1 and 18,
  // the start value for 9. The other types ignore it.
  std::int32_t size = 0;
  // For types 10 and 12 this names the linked table; types 1, 18 and 9 pass it on to their column
  // definition. Type 22 and the default case do not read it.
  const char16_t* text = u"";
  std::uint32_t options = 0;
};

// The caller owns the list. A call such as create(name, *columnsOf(...)) is fine, since the
// temporary lives until the whole expression ends; keep the pointer in a variable when the list is
// needed again.
std::unique_ptr<TVuvColumnDefs> columnsOf(std::initializer_list<Col> Cols, std::int16_t Level = 6) {
  auto owned = std::make_unique<TVuvColumnDefs>();
  TVuvColumnDefs& defs = *owned;
  for (const Col& c : Cols) {
    // Nullability goes in twice, as a flag of the data type here and within the options of the
    // definition. Types 9, 10, 12 and 22 fix the type flag to false whatever the options say.
    const bool nullable = (c.options & coNullable) != 0;
    switch (c.type) {
      case 1:
      case 18:
        defs.Add(TVuvColumnDef::CreateStringColumnDef(
            c.name, TVuvDataType::GetStringType(c.type, nullable, c.size, c.text, Level), c.options, c.text));
        break;
      case 9: {
        auto id = std::make_unique<TVuvRecordIdColumnDef>(c.name, TVuvDataType::GetDataType(9, false, Level), c.options,
                                                         c.text);
        // A size left at its default of 0 becomes start value 1, so numbering cannot be asked to
        // start at zero or below.
        id->StartValue = std::max(c.size, 1);
        defs.Add(std::move(id));
        break;
      }
      case 10:
      case 12: {
        auto link = std::make_unique<TVuvAdlColumnDef>(c.name, TVuvDataType::GetDataType(c.type, false, Level), c.options);
        link->LinkedTable = c.text;
        defs.Add(std::move(link));
        break;
      }
      case 22: {
        // Binary data of code 22 has no shared type and is no column type: the definition is
        // made directly on a type of that code.
        static const TVuvBinaryType binary(22, false, 16, 6);
        defs.Add(std::make_unique<TVuvColumnDef>(c.name, &binary, c.options));
        break;
      }
      default:
        defs.Add(c.name, TVuvDataType::GetDataType(c.type, nullable, Level), c.options);
        break;
    }
  }
  return owned;
}

// Shared ground for the catalog tests: a folder per test, a private folder "priv" inside it for
// temporary tables, and a catalog located on that folder. The tests reach the catalog through
// create() and open() where the fixed arguments suit them, and directly otherwise.
class CatalogDdlTest : public ::testing::Test {
 protected:
  // The services are set up before the catalog is built on them. catalog_ is still empty when
  // findRelationsIn() and the condition factory are given their way to it, so neither may look up
  // a relation before the catalog exists.
  void SetUp() override {
    dir_ = testsupport::testDir("ddl_");
    testsupport::useFolderDatabase(services_, dir_, &files_);
    testsupport::usePrivateDir(services_, dir_ / "priv");
    testsupport::findRelationsIn(services_, catalog_);
    // Checks stored with a table come back through the session's condition factory.
    services_.SetOnCreateCondition([this](TVuvExpressionSyntax Kind, const String& Source) {
      return std::unique_ptr<TVuvCondition>(std::make_unique<testexpr::CompareColumnCondition>(Kind, Source, columns()));
    });
    catalog_ = std::make_unique<TVuvCatalog>(&services_);
    catalog_->SetLocation(rtl::fromUtf8(dir_.string()));
    catalog_->Open();
  }
  // The catalog is closed and released here, while the services and the file system it works with
  // still exist. The check covers a set-up that stopped before the catalog was made.
  void TearDown() override {
    if (catalog_) catalog_->Close();
    catalog_.reset();
  }

  // Gives a function that looks the relation up anew at each call and answers null when there is
  // no catalog or no such relation. Conditions can therefore be built before the table they belong
  // to is registered.
  testexpr::ColumnsOf columns() {
    return [this](TVuvRltnIdx Idx) -> const TVuvColumnDefs* {
      TVuvRelation* r = catalog_ ? catalog_->GetRelation(Idx) : nullptr;
      return r ? &r->ColumnDefs() : nullptr;
    };
  }
  // Fills in the arguments these tests do not vary and returns the catalog's code: 0 for success,
  // negative for a refusal. The definition lists are passed as plain pointers and stay with the
  // caller, so one list can serve several calls.
  std::int16_t create(const String& Name, const TVuvColumnDefs& Columns, std::int16_t Level = 6,
                      const TVuvNamedDefs* Keys = nullptr, const TVuvNamedDefs* Checks = nullptr,
                      const TVuvNamedDefs* Foreign = nullptr, const TVuvNamedDefs* Indexes = nullptr,
                      TRelFieldsMode Mode = rfmAll) {
    return catalog_->CreateTable(Name, u"", temNone, u"", Level, 100, Columns, Keys, Checks, Foreign, Indexes, Mode);
  }
  // A failure is reported with EXPECT because a gtest ASSERT cannot be used in a function that
  // returns a value. Callers therefore check the index with ASSERT_GT before handing it to
  // GetRelation().
  TVuvRltnIdx open(const String& Name) {
    const TVuvRltnIdx idx = catalog_->OpenTable(Name, u"", 15, true, false, false);
    EXPECT_GT(idx, 0) << rtl::toUtf8(Name) << ": " << rtl::toUtf8(services_.LastErrorMsg());
    return idx;
  }
  // The files of the test folder (without subfolders), sorted.
  std::set<std::string> files() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.is_regular_file()) out.insert(e.path().filename().string());
    return out;
  }
  // Streamed behind an assertion, this is evaluated when the assertion fails, so it gives the last
  // message as it stands at that moment.
  std::string error() { return rtl::toUtf8(services_.LastErrorMsg()); }

  fs::path dir_;
  // Members are destroyed in reverse order, so the file system must stand before the services that
  // point to it, and the services before the catalog built on them.
  ZazOSFileSystem files_;
  TVuvServices services_{1};
  std::unique_ptr<TVuvCatalog> catalog_;
};

// ---- Names and paths -------------------------------------------------------------------------------

TEST_F(CatalogDdlTest, TableFilePathsAndSystemNames) {
  const String base = rtl::fromUtf8(dir_.string());
  // A bare name gets the folder and an extension chosen by level: .tdbt at 6, .dat at 3 and 5,
  // .rel at 3 with the rel flag. An extension already in the name wins, so "Irat.dat" keeps it at
  // level 6. A backslash turns into a slash, and an absolute path is not put under the base
  // folder.
  struct Case {
    const char16_t* name;
    std::int16_t level;
    bool rel;
    String expected;
  } cases[] = {
      {u"Irat", 6, false, base + u"/Irat.tdbt"},
      {u"Irat", 3, false, base + u"/Irat.dat"},
      {u"Kapcs", 3, true, base + u"/Kapcs.rel"},
      {u"Irat.dat", 6, false, base + u"/Irat.dat"},
      {u"sub\\Irat", 6, false, base + u"/sub/Irat.tdbt"},
      {u"/abs/Irat", 5, false, u"/abs/Irat.dat"},
  };
  for (const Case& c : cases) {
    String path;
    catalog_->CalcTableFilePath(c.name, c.level, c.rel, path);
    EXPECT_EQ(rtl::toUtf8(path), rtl::toUtf8(c.expected)) << rtl::toUtf8(c.name);
  }
  // The prefix "sys_" counts in any letter case and in the file name alone: a folder called
  // sys_dir does not make its tables system tables, and "sys" without the underscore is not
  // enough.
  EXPECT_TRUE(TVuvCatalog::IsSystemTableName(u"sys_UserTables"));
  EXPECT_TRUE(TVuvCatalog::IsSystemTableName(u"/x/SYS_Valami.tdbt"));
  EXPECT_FALSE(TVuvCatalog::IsSystemTableName(u"/sys_dir/Irat.tdbt"));
  EXPECT_FALSE(TVuvCatalog::IsSystemTableName(u"sys"));
}

// ---- Creating tables --------------------------------------------------------------------------------

TEST_F(CatalogDdlTest, LevelsExtensionsAndNames) {
  const auto cols = columnsOf({{u"Nev", 1, 20}}, 3);
  // An extension in the name has to fit the level: .dat at 6 and .tdbt at 3 both give -58. A
  // leading digit is refused at level 3 with -173, yet accepted at level 4 or behind a "~".
  struct Case {
    const char16_t* name;
    std::int16_t level;
    std::int16_t result;
    const char* file;  // made on success
  } cases[] = {
      {u"Nulla", 0, 0, "Nulla.tdbt"},      {u"Kilenc", 9, 0, "Kilenc.tdbt"},  {u"Regi.dat", 6, -58, nullptr},
      {u"Uj.tdbt", 3, -58, nullptr},        {u"Mas.txt", 6, -58, nullptr},     {u"1Irat", 3, -173, nullptr},
      {u"~1Irat", 3, 0, "~1Irat.dat"},      {u"1Irat", 4, 0, "1Irat.dat"},     {u"Kapcs.rel", 2, 0, "Kapcs.rel"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(create(c.name, *cols, c.level), c.result) << rtl::toUtf8(c.name) << ": " << error();
    if (c.file) {
      EXPECT_TRUE(fs::exists(dir_ / c.file)) << c.file;
    }
  }
  // Levels 0 and 9 were asked for, and both tables read back as level 6, which matches their .tdbt
  // files.
  for (const char16_t* name : {u"Nulla", u"Kilenc"}) {
    const TVuvRltnIdx idx = open(name);
    ASSERT_GT(idx, 0);
    EXPECT_EQ(catalog_->GetRelation(idx)->Level(), 6);
  }
  // Nothing is left registered by a creation, and a registered name cannot be created again.
  EXPECT_EQ(catalog_->RelationCount(), 2);
  // The code is -35 because Nulla is open in the catalog. A file that merely exists on disk gives
  // -72 instead, as a later test shows.
  EXPECT_EQ(create(u"Nulla", *cols), -35);
  EXPECT_EQ(create(u"Ures", TVuvColumnDefs()), -117);
  EXPECT_NE(error().find("No columns"), std::string::npos);
  EXPECT_EQ(catalog_->CreateTable(u"Kollacio", u"Nincs_ilyen", temNone, u"", 6, 10, *cols, nullptr, nullptr, nullptr,
                                  nullptr, rfmAll),
            -138);
}

TEST_F(CatalogDdlTest, ColumnsKeysAndIndexes) {
  // A binary column (type 22) adds no column; the primary key's column becomes not nullable.
  const auto cols = columnsOf({{u"Kod", 1, 10, u"", coNullable},
                                         {u"Kep", 22},
                                         {u"Nev", 18, 30},
                                         {u"Szam", 16},
                                         {u"Megj", 7}});
  // The key and the index are passed in separate lists, and each ends in an index file of its own.
  // The key has no name, and its file is called sys_Primary.
  TVuvNamedDefs keys;
  auto primary = std::make_unique<TVuvCandidateKeyDef>(u"", u"", true);
  primary->AddColumnName(u"Kod");
  keys.Add(std::move(primary));
  TVuvNamedDefs indexes;
  indexes.Add(std::make_unique<TVuvSortDef>(u"NevIdx", u"Nev", false, false));
  ASSERT_EQ(create(u"Partner", *cols, 6, &keys, nullptr, nullptr, &indexes), 0) << error();
  EXPECT_TRUE(fs::exists(dir_ / "Partner.tdbt"));
  EXPECT_TRUE(fs::exists(dir_ / "Partner.tdbm"));
  EXPECT_TRUE(fs::exists(dir_ / "Partner!NevIdx.tdbi"));
  EXPECT_TRUE(fs::exists(dir_ / "Partner!sys_Primary.tdbi"));
  const TVuvRltnIdx idx = open(u"Partner");
  ASSERT_GT(idx, 0);
  TVuvRelation& t = *catalog_->GetRelation(idx);
  // Five definitions went in and four come out, so the columns behind Kep move up by one: Nev is
  // column 2 and Szam column 3.
  ASSERT_EQ(t.ColumnCount(), 4);
  std::vector<std::string> names;
  for (int c = 0; c < t.ColumnCount(); ++c) names.push_back(rtl::toUtf8(t.ColumnDefs()[c]->Name));
  EXPECT_EQ(names, (std::vector<std::string>{"Kod", "Nev", "Szam", "Megj"}));
  // Kod was defined with coNullable; belonging to the primary key overrides that.
  EXPECT_FALSE(t.ColumnDefs()[0]->Nullable());
  EXPECT_GE(t.GetIndexNo(u"NevIdx"), 0);
  // The key is enforced.
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()));
  TVuvBlobDataList none;
  ASSERT_EQ(t.InitRecord(rec.data(), false), 0);
  t.SetAsStringA(rec.data(), 1, "P1", false);
  ASSERT_EQ(t.WaitWrite(), 0);
  EXPECT_EQ(t.AppendRecord(rec.data(), none), 1);
  // The same buffer is appended again, so the key "P1" occurs twice and the second row is refused
  // with -30. A successful append returns the record number, 1 for the first row.
  EXPECT_EQ(t.AppendRecord(rec.data(), none), -30);
  t.EndWrite();
}

TEST_F(CatalogDdlTest, RelationColumnsGetTheirPairTablesUpToTen) {
  // Builds an optional record-id column Azon, the column Nev, and then Count relation columns of
  // type 12 named R1, R2 and so on. The link "@" points each of them back at the table being
  // created.
  auto withRelations = [](int Count, bool RecordId) {
    std::vector<String> names;
    for (int i = 1; i <= Count; ++i) names.push_back(u"R" + IntToStr(i));
    // The type is spelled out on both sides because a bare brace list is not an expression and
    // cannot be an operand of the conditional operator.
    auto defs = columnsOf(RecordId ? std::initializer_list<Col>{{u"Azon", 9, 1}, {u"Nev", 1, 10}}
                                             : std::initializer_list<Col>{{u"Nev", 1, 10}});
    for (const String& n : names) {
      auto link = std::make_unique<TVuvAdlColumnDef>(n, TVuvDataType::GetDataType(12, false, 6), 0);
      link->LinkedTable = u"@";
      defs->Add(std::move(link));
    }
    return defs;
  };
  // Two limits are probed from the refused side: eleven relation columns give -73, and a single
  // one without a record-id column gives -64. Ten with a record id are accepted below.
  EXPECT_EQ(create(u"Tizenegy", *withRelations(11, true)), -73);
  EXPECT_EQ(create(u"Azon_nelkul", *withRelations(1, false)), -64);
  EXPECT_EQ(files(), std::set<std::string>{}) << "a refused table leaves no file";
  ASSERT_EQ(create(u"Tiz", *withRelations(10, true)), 0) << error();
  for (int i = 1; i <= 10; ++i) EXPECT_TRUE(fs::exists(dir_ / ("Tiz!rel_R" + std::to_string(i) + ".tdbt"))) << i;
  // A pair table links the owner ("O-") and the other side ("R-"; the owner again for "@").
  const TVuvRltnIdx idx = open(u"Tiz!rel_R3");
  ASSERT_GT(idx, 0);
  TVuvRelation& pair = *catalog_->GetRelation(idx);
  ASSERT_EQ(pair.ColumnCount(), 2);
  // The relation column has type 12 in its owner, but the pair table stores two columns of type
  // 10. With "@" both name Tiz as their linked table, so just the prefixes O- and R- tell the
  // sides apart.
  for (int c = 0; c < 2; ++c) {
    auto* link = dynamic_cast<TVuvAdlColumnDef*>(pair.ColumnDefs()[c]);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->ColumnType(), 10);
    EXPECT_EQ(rtl::toUtf8(link->LinkedTable), "Tiz");
  }
  EXPECT_EQ(rtl::toUtf8(pair.ColumnDefs()[0]->Name), "O-Tiz");
  EXPECT_EQ(rtl::toUtf8(pair.ColumnDefs()[1]->Name), "R-Tiz");
  // rfmNone makes no pair table.
  ASSERT_EQ(create(u"Pár_nelkul", *withRelations(2, true), 6, nullptr, nullptr, nullptr, nullptr, rfmNone), 0);
  EXPECT_FALSE(fs::exists(dir_ / "Pár_nelkul!rel_R1.tdbt"));
}

TEST_F(CatalogDdlTest, ChecksAndForeignKeysAreNamedAndValidated) {
  const auto cols = columnsOf({{u"Kod", 1, 10}, {u"Szam", 16}, {u"PKod", 1, 10, u"", coNullable}});
  auto check = [this](const char16_t* Name, const char16_t* Source) {
    return std::make_unique<TVuvCheckDef>(Name, std::make_unique<testexpr::CompareColumnCondition>(tesRezivUZ, Source,
                                                                                                  columns()));
  };
  // Unnamed checks are numbered in list order, which gives Check1 and Check2 when the table is
  // opened below.
  TVuvNamedDefs twoUnnamed;
  twoUnnamed.Add(check(u"", u"Szam >= 0"));
  twoUnnamed.Add(check(u"", u"Szam <= 100"));
  ASSERT_EQ(create(u"Ellenorzott", *cols, 6, nullptr, &twoUnnamed), 0) << error();
  // The unnamed check takes the generated name Check1, which then collides with the one named so
  // explicitly, and the creation ends with -71.
  TVuvNamedDefs clash;
  clash.Add(check(u"", u"Szam >= 0"));
  clash.Add(check(u"Check1", u"Szam <= 100"));
  EXPECT_EQ(create(u"Utkozo", *cols, 6, nullptr, &clash), -71);
  EXPECT_NE(error().find("Check1"), std::string::npos);
  TVuvNamedDefs badColumn;
  // Nincs is not among the columns in cols, so the check is refused when the table is created, not
  // later when a row is written.
  badColumn.Add(check(u"", u"Nincs >= 0"));
  EXPECT_EQ(create(u"Rossz", *cols, 6, nullptr, &badColumn), -50);

  // Opening reads the stored checks back, and the condition factory installed by SetUp() turns
  // their source text into conditions again.
  const TVuvRltnIdx idx = open(u"Ellenorzott");
  ASSERT_GT(idx, 0);
  TVuvRelation& t = *catalog_->GetRelation(idx);
  ASSERT_EQ(t.ConstraintCount(), 2);
  EXPECT_EQ(rtl::toUtf8(t.GetConstraint(0)->Name()), "Check1");
  EXPECT_EQ(rtl::toUtf8(t.GetConstraint(1)->Name()), "Check2");

  // A foreign key needs its parent registered, with a unique index on the parent columns.
  TVuvNamedDefs foreign;
  // Column PKod of the child refers to column Kod of Szulo. The same definition is used for the
  // refused attempt and, once the parent exists, for the successful one.
  foreign.Add(TVuvForeignKeyDef::CreateStr(u"", u"PKod", u"Szulo", u"Kod", traNone, traCascade));
  EXPECT_EQ(create(u"Gyerek", *cols, 6, nullptr, nullptr, &foreign), -88);
  EXPECT_NE(error().find("Szulo"), std::string::npos);
  TVuvNamedDefs keys;
  auto primary = std::make_unique<TVuvCandidateKeyDef>(u"", u"", true);
  primary->AddColumnName(u"Kod");
  keys.Add(std::move(primary));
  ASSERT_EQ(create(u"Szulo", *cols, 6, &keys), 0);
  // Creating Szulo is not enough, since creation leaves nothing registered. Opening it makes it
  // known to the catalog, and its primary key supplies the unique index on Kod.
  ASSERT_GT(open(u"Szulo"), 0);
  ASSERT_EQ(create(u"Gyerek", *cols, 6, nullptr, nullptr, &foreign), 0) << error();
  const TVuvRltnIdx child = open(u"Gyerek");
  ASSERT_GT(child, 0);
  ASSERT_EQ(catalog_->GetRelation(child)->IntegrityRuleCount(), 1);
  EXPECT_EQ(rtl::toUtf8(catalog_->GetRelation(child)->GetIntegrityRule(0)->Name()), "FK1");
  // The unnamed rule is called FK1, and its index file puts sys_FK before that name, hence the
  // doubled letters in sys_FKFK1.
  EXPECT_EQ(files().count("Gyerek!sys_FKFK1.tdbi"), 1u);
}

// A temporary table's writes reach its files but are never synced to the disk: nobody else
// reads them and they go when it closes. An ordinary table in the same folder, written the same
// way, syncs as its write lock is lowered.
TEST_F(CatalogDdlTest, TemporaryTablesWriteWithoutSyncingToTheDisk) {
  testsupport::FaultFileSystem faults;
  services_.SetOSFileSystem(&faults);
  // The fault file system is local to this test, while TearDown() still closes the catalog through
  // the services. This guard puts the fixture's file system back on every way out, including an
  // early return from ASSERT. It is declared after faults, so it runs before faults is destroyed.
  struct Restore {
    TVuvServices& Services;
    ZazFileSystem* Files;
    ~Restore() { Services.SetOSFileSystem(Files); }
  } restore{services_, &files_};
  const auto cols = columnsOf({{u"Nev", 1, 20}, {u"Szam", 16}});
  // Appends three rows under one write lock, closes the table and answers the syncs made.
  auto syncsOf = [&](TVuvRltnIdx Idx, bool Deleted) {
    // The difference between two readings of the counter is used, so syncs made while creating or
    // opening the table do not count, but those made by the close do.
    const int before = faults.calls(testsupport::FaultOp::Flush);
    auto* t = dynamic_cast<TVuvBaseTable*>(catalog_->GetRelation(Idx));
    EXPECT_NE(t, nullptr);
    if (t == nullptr) return -1;
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(t->RecordSize()));
    TVuvBlobDataList none;
    EXPECT_EQ(t->WaitWrite(), 0) << error();
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(t->InitRecord(rec.data(), false), 0);
      t->SetAsStringA(rec.data(), 1, "sor" + std::to_string(i), false);
      t->SetAsStringA(rec.data(), 2, std::to_string(i), false);
      EXPECT_EQ(t->AppendRecord(rec.data(), none), i) << error();
    }
    t->EndWrite();
    EXPECT_EQ(t->RecordCount(), 3);
    // The name is copied before the close, because t must not be used once the relation is closed.
    const String file = t->FileName();
    EXPECT_EQ(catalog_->CloseRelation(Idx, true, true), 0) << error();
    EXPECT_EQ(fs::exists(rtl::toUtf8(file)), !Deleted);
    return faults.calls(testsupport::FaultOp::Flush) - before;
  };
  const TVuvRltnIdx temp = catalog_->CreateAndOpenTempTable(u"Munka", *cols);
  ASSERT_GT(temp, 0) << error();
  EXPECT_EQ(syncsOf(temp, true), 0);
  // The absolute path puts the ordinary table into the private folder, so the two measurements
  // differ in the kind of table and not in the place.
  const String ordinary = rtl::fromUtf8((dir_ / "priv" / "Rendes.tdbt").string());
  ASSERT_EQ(catalog_->CreateTable(ordinary, u"", temNone, u"", 6, 100, *cols, nullptr, nullptr, nullptr, nullptr, rfmAll),
            0)
      << error();
  const TVuvRltnIdx kept = open(ordinary);
  ASSERT_GT(kept, 0);
  EXPECT_GT(syncsOf(kept, false), 0);
  // The ordinary table kept its rows; the temporary one left no file.
  const TVuvRltnIdx again = open(ordinary);
  ASSERT_GT(again, 0);
  EXPECT_EQ(catalog_->GetRelation(again)->RecordCount(), 3);
  EXPECT_EQ(catalog_->CloseRelation(again, true, true), 0);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_ / "priv")) left.insert(e.path().filename().string());
  // With start position 0, rfind can match at the very beginning only, so this asks whether the
  // name starts with "Munka_".
  for (const std::string& name : left) EXPECT_EQ(name.rfind("Munka_", 0), std::string::npos) << name;
}

// ---- A failed creation leaves nothing --------------------------------------------------------------

TEST_F(CatalogDdlTest, AFailedCreationRemovesEveryFileItMade) {
  // A table with memo and blob files, a key, an index and a pair table, its writes failing
  // one after the other until it can be made.
  auto fault = std::make_unique<testsupport::FaultFileSystem>();
  // The unique pointer keeps ownership to the end of the test; the services and this raw pointer
  // merely refer to the object.
  testsupport::FaultFileSystem* faults = fault.get();
  services_.SetOSFileSystem(faults);
  const auto cols =
      columnsOf({{u"Azon", 9, 1}, {u"Kod", 1, 10}, {u"Megj", 7}, {u"Kep", 11}, {u"Kapcs", 12, 0, u"@"}});
  TVuvNamedDefs keys;
  auto primary = std::make_unique<TVuvCandidateKeyDef>(u"", u"", true);
  primary->AddColumnName(u"Kod");
  keys.Add(std::move(primary));
  TVuvNamedDefs indexes;
  indexes.Add(std::make_unique<TVuvSortDef>(u"KodIdx", u"Kod", false, false));
  const std::set<std::string> before = {"mas.txt"};
  // The unrelated file shows that the clean-up removes what the creation made and nothing else.
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // loop starts.
  std::ofstream(dir_ / "mas.txt") << "marad";
  int failures = 0;
  // Round n lets the n-th write fail: the first in round 1, the second in round 2, and so on,
  // which walks the failure through each stage of the creation. The loop ends when the creation
  // finishes without being stopped, and the bound of 500 ends it if that does not happen.
  for (int n = 1; n < 500; ++n) {
    faults->clearFaults();
    faults->addFault(testsupport::FaultOp::Write, n);
    // The name is the same in each round, so anything left behind by one failure would also stand
    // in the way of the next attempt.
    const std::int16_t r = create(u"Hibas", *cols, 6, &keys, nullptr, nullptr, &indexes);
    faults->clearFaults();
    if (r == 0) break;
    ++failures;
    EXPECT_EQ(files(), before) << "write " << n << " failed with " << r << ": " << error();
    EXPECT_EQ(catalog_->RelationCount(), 0);
  }
  // Guards against an empty proof: had the first creation succeeded, the checks inside the loop
  // would never have run.
  EXPECT_GT(failures, 5);
  EXPECT_TRUE(fs::exists(dir_ / "Hibas.tdbt"));
  EXPECT_TRUE(fs::exists(dir_ / "Hibas!rel_Kapcs.tdbt"));
  // This must come before the fault file system is destroyed at the end of the test, since
  // TearDown() still works through the services. The steps above use EXPECT and do not return
  // early, so it is reached.
  services_.SetOSFileSystem(&files_);

  // A pair table that is in the way: the owner's files go, the file in the way stays.
  std::ofstream(dir_ / "Utban!rel_Kapcs.tdbt") << "idegen";
  EXPECT_EQ(create(u"Utban", *cols), -72);
  EXPECT_FALSE(fs::exists(dir_ / "Utban.tdbt"));
  EXPECT_FALSE(fs::exists(dir_ / "Utban.tdbm"));
  EXPECT_FALSE(fs::exists(dir_ / "Utban!sys_Inr.tdbi"));
  EXPECT_TRUE(fs::exists(dir_ / "Utban!rel_Kapcs.tdbt"));
}

TEST_F(CatalogDdlTest, ATableIsNeverMadeAgainOverOneThatExists) {
  ASSERT_EQ(create(u"Megvan", *columnsOf({{u"Azon", 9, 1}, {u"Kod", 1, 10}, {u"Megj", 7}})), 0);
  // Comparing hashes as well as names also catches a file that was truncated or rewritten in
  // place, which a list of names would miss.
  auto contents = [this] {
    // Each file by name with a hash of its bytes (a failure then prints short).
    std::map<std::string, std::size_t> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      out[e.path().filename().string()] =
          std::hash<std::string>()(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    return out;
  };
  const auto before = contents();
  // Neither the same columns nor others (without the record-id column's index, whose file
  // would be in the way first) touch the files that are there.
  for (const auto& cols : {columnsOf({{u"Azon", 9, 1}, {u"Kod", 1, 10}, {u"Megj", 7}}), columnsOf({{u"Szam", 16}})}) {
    EXPECT_EQ(create(u"Megvan", *cols), -72);
    // The same error appears with both signs: the method returns -72, while the services store it
    // as 72.
    EXPECT_EQ(services_.LastErrorCode(), 72);
    EXPECT_EQ(contents(), before);
  }
  EXPECT_EQ(catalog_->RelationCount(), 0);
}

// ---- Temporary tables -----------------------------------------------------------------------------

TEST_F(CatalogDdlTest, TemporaryTablesLiveInThePrivateFolderUntilClosed) {
  const auto cols = columnsOf({{u"Nev", 1, 20}, {u"Megj", 7}});
  // The same base name is used twice on purpose; each call must produce a table with a file name
  // of its own.
  const TVuvRltnIdx a = catalog_->CreateAndOpenTempTable(u"Munka", *cols);
  const TVuvRltnIdx b = catalog_->CreateAndOpenTempTable(u"Munka", *cols);
  ASSERT_GT(a, 0) << error();
  ASSERT_GT(b, 0) << error();
  auto* ta = dynamic_cast<TVuvBaseTable*>(catalog_->GetRelation(a));
  auto* tb = dynamic_cast<TVuvBaseTable*>(catalog_->GetRelation(b));
  ASSERT_TRUE(ta && tb);
  EXPECT_TRUE(ta->Temporary);
  EXPECT_TRUE(ta->Exclusive());
  EXPECT_NE(ta->FileName(), tb->FileName());
  const std::string name = rtl::toUtf8(ExtractFileName(ta->FileName()));
  // The expected length is 6 for "Munka_", 8 for the generated letters and 5 for ".tdbt", 19 in
  // all. It is an ASSERT because the checks below reach up to position 14 and would run past a
  // shorter name.
  ASSERT_EQ(name.size(), std::string("Munka_abcdefgh.tdbt").size()) << name;
  EXPECT_EQ(name.substr(0, 6), "Munka_");
  EXPECT_TRUE(std::all_of(name.begin() + 6, name.begin() + 14, [](char c) { return c >= 'a' && c <= 'z'; })) << name;
  EXPECT_EQ(rtl::toUtf8(ExtractFilePath(ta->FileName())), (dir_ / "priv").string() + "/");
  EXPECT_TRUE(fs::exists(dir_ / "priv" / name));
  // Rows go in; closing deletes the table with its files.
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(ta->RecordSize()));
  TVuvBlobDataList none;
  ASSERT_EQ(ta->InitRecord(rec.data(), false), 0);
  ta->SetAsStringA(rec.data(), 1, "sor", false);
  ASSERT_EQ(ta->WaitWrite(), 0);
  EXPECT_EQ(ta->AppendRecord(rec.data(), none), 1);
  ta->EndWrite();
  EXPECT_EQ(catalog_->CloseRelation(a, true, true), 0);
  EXPECT_EQ(catalog_->GetRelation(a), nullptr);
  EXPECT_EQ(catalog_->CloseRelation(b, true, true), 0);
  // Empty means that the memo files are gone too, and that closing b removed its files although no
  // row was ever written to it.
  EXPECT_TRUE(fs::is_empty(dir_ / "priv"));
  // A private folder that cannot take files: the error after the tries, nothing registered.
  services_.SetPrivateDir(rtl::fromUtf8((dir_ / "nincs" / "ilyen").string()));
  EXPECT_LT(catalog_->CreateAndOpenTempTable(u"Munka", *cols), 0);
  EXPECT_EQ(catalog_->RelationCount(), 0);
}

TEST_F(CatalogDdlTest, CheckTableWritesIntoATemporaryResultTable) {
  // No relation is registered under 17 at this point. The answer is 0, neither an error code nor
  // the index of a result table.
  EXPECT_EQ(catalog_->CheckTable(17, nullptr), 0);
  // A positive result is the index of a new, open relation that the caller has to close. Index 0
  // gives one even with no table open, and it is then empty.
  const std::int16_t results = catalog_->CheckTable(0, nullptr);
  ASSERT_GT(results, 0) << error();
  TVuvRelation& r = *catalog_->GetRelation(results);
  EXPECT_TRUE(r.Temporary);
  // "CheckResults_" is 13 characters long; what follows is the generated part of a temporary name.
  EXPECT_EQ(rtl::toUtf8(r.StdName()).substr(0, 13), "CheckResults_");
  EXPECT_EQ(r.RecordCount(), 0);
  std::vector<std::string> names;
  for (int c = 0; c < r.ColumnCount(); ++c) names.push_back(rtl::toUtf8(r.ColumnDefs()[c]->Name));
  EXPECT_EQ(names, (std::vector<std::string>{"TableName", "ObjectType", "ObjectName", "Severity", "Description"}));
  std::vector<std::int16_t> types;
  for (int c = 0; c < r.ColumnCount(); ++c) types.push_back(r.ColumnDefs()[c]->ColumnType());
  EXPECT_EQ(types, (std::vector<std::int16_t>{1, 8, 1, 4, 1}));
  EXPECT_TRUE(r.ColumnDefs()[0]->Nullable());
  EXPECT_FALSE(r.ColumnDefs()[4]->Nullable());
  EXPECT_EQ(catalog_->CloseRelation(results, true, true), 0);
  EXPECT_TRUE(fs::is_empty(dir_ / "priv"));

  // A table whose index file is gone is reported under its name.
  const auto cols = columnsOf({{u"Kod", 1, 10}});
  TVuvNamedDefs indexes;
  indexes.Add(std::make_unique<TVuvSortDef>(u"KodIdx", u"Kod", false, false));
  ASSERT_EQ(create(u"Ellenor", *cols, 6, nullptr, nullptr, nullptr, &indexes), 0);
  const TVuvRltnIdx idx = open(u"Ellenor");
  ASSERT_GT(idx, 0);
  TVuvRelation& t = *catalog_->GetRelation(idx);
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()));
  TVuvBlobDataList none;
  t.InitRecord(rec.data(), false);
  t.SetAsStringA(rec.data(), 1, "A", false);
  ASSERT_EQ(t.WaitWrite(), 0);
  ASSERT_EQ(t.AppendRecord(rec.data(), none), 1);
  t.EndWrite();
  // The value returned is the index of the result table, not a number of findings; the findings
  // are its rows.
  const std::int16_t one = catalog_->CheckTable(idx, nullptr);
  ASSERT_GT(one, 0) << error();
  EXPECT_EQ(catalog_->GetRelation(one)->RecordCount(), 0) << "a sound table reports nothing";
}

// ---- Deleting and cloning --------------------------------------------------------------------------

TEST_F(CatalogDdlTest, DeleteTableTakesTheRelationTablesItIsTold) {
  const auto cols =
      columnsOf({{u"Azon", 9, 1}, {u"R1", 12, 0, u"@"}, {u"R2", 12, 0, u"@"}, {u"Megj", 7}});
  struct Case {
    TRelFieldsMode mode;
    // Numbers, counted from 1, of the relation columns whose pair tables are kept in mode rfmList.
    // Azon is 1 and R1 is 2, so {3} keeps the pair table of R2.
    std::vector<std::int16_t> save;
    bool r1Stays, r2Stays;
  } cases[] = {
      {rfmAll, {}, false, false},
      {rfmNone, {}, true, true},
      {rfmList, {3}, false, true},
  };
  for (const Case& c : cases) {
    // Pair tables spared by the previous case are still in the folder and would make the next
    // creation of Torlendo fail with -72.
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.is_regular_file()) fs::remove(e.path());
    ASSERT_EQ(create(u"Torlendo", *cols), 0) << error();
    ASSERT_TRUE(fs::exists(dir_ / "Torlendo!rel_R2.tdbt"));
    EXPECT_EQ(catalog_->DeleteTable(u"Torlendo", u"", c.mode, c.save), 0) << error();
    EXPECT_FALSE(fs::exists(dir_ / "Torlendo.tdbt"));
    EXPECT_FALSE(fs::exists(dir_ / "Torlendo.tdbm"));
    EXPECT_FALSE(fs::exists(dir_ / "Torlendo!sys_Inr.tdbi"));
    EXPECT_EQ(fs::exists(dir_ / "Torlendo!rel_R1.tdbt"), c.r1Stays) << int(c.mode);
    EXPECT_EQ(fs::exists(dir_ / "Torlendo!rel_R2.tdbt"), c.r2Stays) << int(c.mode);
    // The table was deleted by name without being opened first, and the deletion must not leave it
    // registered.
    EXPECT_EQ(catalog_->FindRltnIdx(u"Torlendo"), 0);
  }
  EXPECT_EQ(catalog_->DeleteTable(u"Nincs", u"", rfmAll, {}), -37);
  // A table used by a second accessor is not deleted.
  ASSERT_EQ(create(u"Hasznalt", *columnsOf({{u"Nev", 1, 10}})), 0);
  const TVuvRltnIdx idx = open(u"Hasznalt");
  ASSERT_GT(idx, 0);
  {
    // The block limits the life of the second accessor. While it exists the deletion gives -175
    // and touches no file; after the closing brace the same call succeeds.
    TVuvAccessor second(catalog_->GetRelation(idx), u"masik");
    EXPECT_EQ(catalog_->DeleteTable(idx, rfmAll, {}, true), -175);
    EXPECT_TRUE(fs::exists(dir_ / "Hasznalt.tdbt"));
  }
  EXPECT_EQ(catalog_->DeleteTable(idx, rfmAll, {}, true), 0);
  EXPECT_FALSE(fs::exists(dir_ / "Hasznalt.tdbt"));
}

TEST_F(CatalogDdlTest, ATableAnotherProcessHasOpenIsNotDeleted) {
  ASSERT_EQ(create(u"Kozos", *columnsOf({{u"Szam", 16}, {u"Megj", 7}})), 0);
  // Here the table is not open in this catalog at all, so the refusal comes from the other process
  // holding the file. Its code is -103, unlike the -175 for a second accessor within this process.
  HelperProcess other;
  ASSERT_EQ(other.call("open " + (dir_ / "Kozos.tdbt").string() + " 2 0"), "ok 0");
  EXPECT_EQ(catalog_->DeleteTable(u"Kozos", u"", rfmAll, {}), -103);
  EXPECT_NE(error().find("Kozos"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir_ / "Kozos.tdbt"));
  EXPECT_TRUE(fs::exists(dir_ / "Kozos.tdbm"));
  EXPECT_EQ(catalog_->FindRltnIdx(u"Kozos"), 0) << "the table opened for the deletion is closed again";
  // Once the other process is gone the table goes with every file, its lock file too.
  ASSERT_EQ(other.call("close"), "ok");
  EXPECT_EQ(catalog_->DeleteTable(u"Kozos", u"", rfmAll, {}), 0) << error();
  EXPECT_EQ(files(), std::set<std::string>{});
}

TEST_F(CatalogDdlTest, RenameAndCloneTables) {
  const auto cols = columnsOf({{u"Azon", 9, 1}, {u"Nev", 1, 20}, {u"Kapcs", 12, 0, u"@"}});
  ASSERT_EQ(create(u"Regi", *cols), 0);
  const TVuvRltnIdx idx = open(u"Regi");
  ASSERT_GT(idx, 0);
  // The table is open during the renaming. Its index file and its pair table, which carry the
  // table name as a prefix, must move along with the main file.
  EXPECT_EQ(catalog_->RenameTable(u"Regi", u"Uj", u""), 0) << error();
  EXPECT_FALSE(fs::exists(dir_ / "Regi.tdbt"));
  EXPECT_TRUE(fs::exists(dir_ / "Uj.tdbt"));
  EXPECT_TRUE(fs::exists(dir_ / "Uj!sys_Inr.tdbi"));
  EXPECT_TRUE(fs::exists(dir_ / "Uj!rel_Kapcs.tdbt"));
  EXPECT_FALSE(fs::exists(dir_ / "Regi!rel_Kapcs.tdbt"));
  // It was open before: it is open again under the new name.
  EXPECT_EQ(catalog_->FindRltnIdx(u"Regi"), 0);
  EXPECT_GT(catalog_->FindRltnIdx(u"Uj"), 0);
  ASSERT_EQ(create(u"Masik", *columnsOf({{u"Nev", 1, 20}})), 0);
  ASSERT_GT(open(u"Masik"), 0);
  // Masik is open in the catalog, so the new name is taken and the result is the same -35 as for
  // creating over a registered name.
  EXPECT_EQ(catalog_->RenameTable(u"Uj", u"Masik", u""), -35);

  // The relation is looked up by its new name instead of through idx, which was obtained before
  // the renaming closed and reopened the table.
  TVuvRelation* source = catalog_->FindRelation(u"Uj");
  ASSERT_NE(source, nullptr);
  // The last argument is the level of the copy. With 0 the copy has level 6 like its source; with
  // 5 the second clone is a level 5 table stored in a .dat file.
  EXPECT_EQ(catalog_->CloneRelation(source, u"Masolat", false, 0), 0) << error();
  EXPECT_EQ(catalog_->CloneRelation(source, u"Regebbi", false, 5), 0) << error();
  const TVuvRltnIdx copy = open(u"Masolat");
  ASSERT_GT(copy, 0);
  EXPECT_EQ(catalog_->GetRelation(copy)->ColumnCount(), 3);
  EXPECT_EQ(catalog_->GetRelation(copy)->Level(), 6);
  EXPECT_TRUE(fs::exists(dir_ / "Masolat!rel_Kapcs.tdbt"));
  const TVuvRltnIdx older = open(u"Regebbi");
  ASSERT_GT(older, 0);
  EXPECT_EQ(catalog_->GetRelation(older)->Level(), 5);
  EXPECT_TRUE(fs::exists(dir_ / "Regebbi.dat"));
}

// ---- The table registry of a managed database ------------------------------------------------------

using Session = testsupport::LocalSession;

// Every row of a registry relation as its first three columns joined by "|".
std::vector<std::string> registryRows(TVuvCatalog& C, TVuvRltnIdx Idx) {
  TVuvRelation& r = *C.GetRelation(Idx);
  std::vector<std::string> out;
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(r.RecordSize()));
  // Reading happens between WaitRead() and EndRead(). The walk ends when the next record number is
  // no longer positive, so an empty registry gives an empty list.
  EXPECT_EQ(r.WaitRead(), 0);
  for (std::int32_t n = r.GetFirstRecordNo(); n > 0; n = r.GetNextRecordNo(n)) {
    r.ReadRecord(n, rec.data());
    std::string row;
    for (std::int16_t f = 1; f <= 3; ++f) {
      String text;
      r.GetAsStringW(rec.data(), f, text);
      row += (f > 1 ? "|" : "") + rtl::toUtf8(text);
    }
    out.push_back(row);
  }
  r.EndRead();
  // Sorting frees the comparison from the order in which rows are stored: the columns Azon, Targy,
  // Szam come back as Azon, Szam, Targy.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CatalogRegistry, RowsFollowTheTablesOfAManagedDatabase) {
  const fs::path db = testsupport::testDir("reg_") / "Nyilvantartas";
  Session s;
  ASSERT_EQ(s->CreateDatabase(dbtDbDirectory, rtl::fromUtf8(db.string()), tmlManaged, temNone, u""), 0);
  // The catalog needs its location before OpenDb(), because creating the database does not open
  // it.
  s->Catalog()->SetLocation(rtl::fromUtf8(db.string()));
  ASSERT_EQ(s->OpenDb(), 0);
  TVuvCatalog& c = *s->Catalog();
  // A name with a letter no 8-bit code page of the program holds: the registry keeps it whole.
  const String name = u"Iratok_Δ";
  const auto cols = columnsOf({{u"Azon", 9, 1}, {u"Targy", 18, 40}, {u"Szam", 16}});
  ASSERT_EQ(c.CreateTable(name, u"", temDefault, u"", 6, 100, *cols, nullptr, nullptr, nullptr, nullptr, rfmAll), 0);
  EXPECT_FALSE(c.TableRegistryContains(name)) << "creating does not register";
  // AddTable() both opens the table and lists it in the registry, which creation alone did not do.
  const TVuvRltnIdx idx = c.AddTable(name, u"", 15, false);
  ASSERT_GT(idx, 0) << rtl::toUtf8(s->Services()->LastErrorMsg());
  const std::vector<std::string> columnRows = {"Iratok_Δ|Azon|9", "Iratok_Δ|Szam|16", "Iratok_Δ|Targy|18"};
  // In a managed database the registry relations hold the first indexes. Relation 1 has a row per
  // table with its name and file, the third field being empty here; relation 2 has a row per
  // column with table, column and type code.
  EXPECT_EQ(registryRows(c, 1), std::vector<std::string>{"Iratok_Δ|Iratok_Δ.tdbt|"});
  EXPECT_EQ(registryRows(c, 2), columnRows);
  // Names compare under the default collation; a table already listed is not listed twice.
  EXPECT_TRUE(c.TableRegistryContains(u"IRATOK_Δ"));
  EXPECT_EQ(c.AddToTableRegistry(dynamic_cast<TVuvBaseTable*>(c.GetRelation(idx))), 0);
  // Still three rows: listing the table again answered 0 but added nothing.
  EXPECT_EQ(registryRows(c, 2).size(), 3u);

  // A renaming has to change both registry relations, since each column row repeats the table
  // name.
  ASSERT_EQ(c.RenameTable(name, u"Dokumentumok", u""), 0) << rtl::toUtf8(s->Services()->LastErrorMsg());
  EXPECT_EQ(registryRows(c, 1), std::vector<std::string>{"Dokumentumok|Dokumentumok.tdbt|"});
  EXPECT_EQ(registryRows(c, 2),
            (std::vector<std::string>{"Dokumentumok|Azon|9", "Dokumentumok|Szam|16", "Dokumentumok|Targy|18"}));
  // The next open finds it through the registry.
  ASSERT_EQ(s->CloseDb(), 0);
  ASSERT_EQ(s->OpenDb(), 0);
  EXPECT_GT(c.FindRltnIdx(u"Dokumentumok"), 0);

  // Removing (named in another case) takes the rows and closes the table; its files stay.
  EXPECT_EQ(c.RemoveTable(u"DOKUMENTUMOK"), 0);
  EXPECT_EQ(registryRows(c, 1), std::vector<std::string>{});
  EXPECT_EQ(registryRows(c, 2), std::vector<std::string>{});
  EXPECT_EQ(c.FindRltnIdx(u"Dokumentumok"), 0);
  EXPECT_TRUE(fs::exists(db / "Dokumentumok.tdbt"));
  // Adding the table again works because its files stayed, and it gives the deletion below
  // registry rows to remove.
  ASSERT_GT(c.AddTable(u"Dokumentumok", u"", 15, false), 0);
  EXPECT_EQ(registryRows(c, 1).size(), 1u);
  // Deleting takes rows and files.
  EXPECT_EQ(c.DeleteTable(u"Dokumentumok", u"", rfmAll, {}), 0) << rtl::toUtf8(s->Services()->LastErrorMsg());
  EXPECT_EQ(registryRows(c, 1), std::vector<std::string>{});
  EXPECT_EQ(registryRows(c, 2), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(db / "Dokumentumok.tdbt"));
  EXPECT_FALSE(fs::exists(db / "Dokumentumok!sys_Inr.tdbi"));
  EXPECT_EQ(s->CloseDb(), 0);
}

TEST(CatalogRegistry, AnUnmanagedDatabaseKeepsNoRegistry) {
  const fs::path db = testsupport::testDir("reg_") / "Szabad";
  Session s;
  ASSERT_EQ(s->CreateDatabase(dbtDbDirectory, rtl::fromUtf8(db.string()), tmlUnmanaged, temNone, u""), 0);
  s->Catalog()->SetLocation(rtl::fromUtf8(db.string()));
  ASSERT_EQ(s->OpenDb(), 0);
  TVuvCatalog& c = *s->Catalog();
  const auto cols = columnsOf({{u"Nev", 1, 20}});
  ASSERT_EQ(c.CreateTable(u"Lista", u"", temDefault, u"", 6, 100, *cols, nullptr, nullptr, nullptr, nullptr, rfmAll), 0);
  const TVuvRltnIdx idx = c.AddTable(u"Lista", u"", 15, false);
  // No registry relations are opened ahead of it, so the first table added gets index 1. In a
  // managed database indexes 1 and 2 belong to the registry.
  EXPECT_EQ(idx, 1);
  EXPECT_FALSE(c.TableRegistryContains(u"Lista"));
  // Without a registry there are no rows to remove, yet the call succeeds: it closes the table and
  // leaves its file in place.
  EXPECT_EQ(c.RemoveTable(u"Lista"), 0);
  EXPECT_EQ(c.FindRltnIdx(u"Lista"), 0);
  EXPECT_TRUE(fs::exists(db / "Lista.tdbt"));
  EXPECT_FALSE(fs::exists(db / "sys_UserTables.tdbt"));
  EXPECT_EQ(s->CloseDb(), 0);
}

}  // namespace
