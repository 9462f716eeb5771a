// The fixed tables of a fresh database: every table with its fields, its indexes over the
// fields of the same name, Hungarian order, and non-unique keys.

#include <algorithm>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "app/shell/AppSchema.h"
#include "tests/support/TestWorkDir.h"

namespace {

using namespace client;

// Creates the fixed tables in a real folder and reads them back through the engine, comparing what
// is on disk with the specification that FixedTables returns. Each test gets a database opened in
// SetUp, calls CreateFixedTables itself and only then opens tables by name. The first test walks
// the whole specification, the second writes rows to show how the indexes treat equal keys and
// accented names.
class AppSchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = testsupport::testDir("schema_") / "database";
    std::filesystem::create_directories(folder);
    db = std::make_unique<TVuvDatabase>(nullptr);
    db->SetDatabaseName(u"VuvDatabase1");
    db->SetLocation(String(folder.u16string()));
    db->Open();
  }
  void TearDown() override { db.reset(); }

  // The table finds its database by name, not by pointer, so db must already be open under
  // VuvDatabase1. The caller owns the result; the tests keep it in locals, which are gone before
  // TearDown resets db.
  std::unique_ptr<TVuvTable> open(const String& Name) {
    auto t = std::make_unique<TVuvTable>(nullptr);
    t->SetDatabaseName(u"VuvDatabase1");
    t->SetTableName(Name);
    t->Open();
    return t;
  }

  std::filesystem::path folder;
  std::unique_ptr<TVuvDatabase> db;
};

TEST_F(AppSchemaTest, AFreshFolderGetsEveryFixedTableWithItsFieldsAndIndexes) {
  // An empty folder and one that does not exist both count as holding no fixed table.
  EXPECT_TRUE(HoldsNoFixedTable(folder));
  EXPECT_TRUE(HoldsNoFixedTable(folder / "missing"));
  ASSERT_EQ(FixedTables().size(), 27u);
  CreateFixedTables(*db);
  EXPECT_FALSE(HoldsNoFixedTable(folder));
  for (const TAppTable& spec : FixedTables()) {
    SCOPED_TRACE(rtl::toUtf8(spec.Name));
    auto t = open(spec.Name);
    EXPECT_EQ(t->Collation(), u"Hungarian");
    ASSERT_EQ(t->FieldCount(), static_cast<int>(spec.Fields.size()));
    for (const TAppField& f : spec.Fields) {
      TField* field = t->FindField(f.Name);
      ASSERT_NE(field, nullptr) << rtl::toUtf8(f.Name);
      // Sizes are compared for string fields only.
      if (f.Type == dtString) {
        EXPECT_EQ(field->Size(), f.Size) << rtl::toUtf8(f.Name);
      }
    }
    for (const char16_t* index : spec.Indexes) {
      TIndexDef* def = t->IndexDefs().Find(index);
      ASSERT_NE(def, nullptr) << rtl::toUtf8(index);
      EXPECT_EQ(def->Fields(), index);
      EXPECT_FALSE(def->Options().Contains(ixUnique));
    }
  }
}

TEST_F(AppSchemaTest, KeysRepeatAndNamesSortInHungarianOrder) {
  CreateFixedTables(*db);
  auto stat = open(u"Stat_tmp");
  for (int i = 0; i < 2; ++i) {
    stat->Append();
    stat->FieldByName(u"SZOV")->SetAsString(u"1 - 10");
    stat->Post();
  }
  stat->SetIndexName(u"SZOV");
  // Both rows have the same SZOV, so a count of 2 shows the index accepts the repeated key.
  EXPECT_EQ(stat->RecordCount(), 2);

  auto partner = open(u"Partner");
  const String longName = u"Árvíztűrő Tükörfúrógép Kereskedelmi Kft.";  // 40 characters
  ASSERT_EQ(longName.size(), 40u);
  for (const String& name : {String(u"Zoltán Bt."), String(u"Ödön Kft."), longName, String(u"Azur Zrt.")}) {
    partner->Append();
    partner->FieldByName(u"NEV")->SetAsString(name);
    partner->Post();
  }
  partner->SetIndexName(u"NEV");
  std::vector<String> names;
  for (partner->First(); !partner->Eof(); partner->Next()) names.push_back(partner->FieldByName(u"NEV")->AsString());
  // Á sorts as A, so "Árv" comes before "Azu" (r before z). Plain code point order would put Á and
  // Ö after Z.
  EXPECT_EQ(names, (std::vector<String>{longName, u"Azur Zrt.", u"Ödön Kft.", u"Zoltán Bt."}));
}

}  // namespace
