/*
 * Exercises TExtVuvTable, which moves rows into and out of engine tables as texts, against a
 * folder database held open by a catalog. Creating a table takes a name, column definitions and
 * the writing flag before Open; rows then go in by Append, SetFieldString and Post. An open table
 * has a relation in the catalog and Close gives it back, which the tests check through the
 * relation index. Refusals arrive as ETable, with the engine's error code negated.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/VuvExtVuv.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvValues.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/tables/VuvCatalog.h"
#include "platform/rtl/RtlString.h"
#include "tests/engine/tables/TableTestServices.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;

namespace {

// A folder database in the test's own folder.
class ExtVuvTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::testDir("extvuv_");
    testsupport::useFolderDatabase(services_, dir_, &files_);
    testsupport::usePrivateDir(services_, dir_ / "priv");
    // Receives the member catalog_ while it is still empty; the catalog itself is made on the next
    // line, from services that are set up by then.
    testsupport::findRelationsIn(services_, catalog_);
    catalog_ = std::make_unique<TVuvCatalog>(&services_);
    catalog_->SetLocation(rtl::fromUtf8(dir_.string()));
    catalog_->Open();
  }
  void TearDown() override {
    // The check covers a SetUp that ended before the catalog was made.
    if (catalog_) catalog_->Close();
    catalog_.reset();
  }

  // Id (record id), Name (string of 20), Count (integer).
  void addColumns(TExtVuvTable& T) {
    T.AddColumnDef(std::make_unique<TVuvRecordIdColumnDef>(u"Id", TVuvDataType::GetDataType(9, false, 6), 0, u""));
    T.AddColumnDef(TVuvColumnDef::CreateStringColumnDef(u"Name", TVuvDataType::GetStringType(1, false, 20, u"", 6), 0,
                                                        u""));
    T.AddColumnDef(TVuvColumnDef::CreateColumnDef(u"Count", TVuvDataType::GetDataType(16, false, 6), 0));
  }

  // Creates table Name through an external table and appends Rows (Id, Name, Count texts).
  void exportRows(const String& Name, const std::vector<std::vector<String>>& Rows) {
    TExtVuvTable t(catalog_.get());
    t.SetTableName(Name);
    t.SetTableLevel(6);
    addColumns(t);
    t.SetWriting(true);
    t.Open();
    // ASSERT_GT returns from this helper and not from the test calling it, so the test goes on
    // after a failure here.
    ASSERT_GT(t.RltnIdx(), 0);
    for (const auto& row : Rows) {
      t.Append();
      for (std::size_t i = 0; i < row.size(); ++i) t.SetFieldString(static_cast<int>(i), row[i]);
      t.Post();
    }
    t.Flush();
    t.Close();
    EXPECT_EQ(t.RltnIdx(), 0);
    // Close drops the column definitions too, so creating another table with the same object needs
    // them added again.
    EXPECT_EQ(t.ColumnDefs().Count(), 0);
  }

  fs::path dir_;
  ZazOSFileSystem files_;
  TVuvServices services_{1};
  std::unique_ptr<TVuvCatalog> catalog_;
};

TEST_F(ExtVuvTableTest, ExportsIntoANewTableAndReadsItBack) {
  // Both rows offer 999 as record id; the checks below expect 1 and 2.
  exportRows(u"Target", {{u"999", u"alma", u"5"}, {u"999", u"körte", u"-7"}});
  EXPECT_EQ(catalog_->FindRltnIdx(u"Target"), 0);  // closed and removed again

  TExtVuvTable t(catalog_.get());
  t.SetTableName(u"Target");
  t.Open();
  ASSERT_EQ(t.ColumnCount(), 3);
  EXPECT_EQ(t.GetColumnName(1), u"Name");
  EXPECT_EQ(t.GetColumnType(0), 9);
  EXPECT_EQ(t.GetColumnType(1), 1);
  EXPECT_EQ(t.GetColumnType(2), 16);
  TVuvRelation* rel = catalog_->GetRelation(t.RltnIdx());
  ASSERT_NE(rel, nullptr);
  // Columns count from 0 here and fields from 1 in the relation, so column 1 and field 2 are both
  // Name.
  EXPECT_EQ(t.GetColumnWidth(1), rel->GetFieldSize(2));
  // Size and position count records here, not bytes as in the dBase table.
  EXPECT_EQ(t.Size(), 2);
  t.First();
  ASSERT_FALSE(t.Eof());
  EXPECT_EQ(t.Position(), 0);
  // The record id came from the engine, not from the value set.
  EXPECT_EQ(t.GetFieldString(0), u"1");
  EXPECT_EQ(t.GetFieldString(1), u"alma");
  EXPECT_EQ(t.GetFieldString(2), u"5");
  t.Next();
  ASSERT_FALSE(t.Eof());
  EXPECT_EQ(t.GetFieldString(0), u"2");
  EXPECT_EQ(t.GetFieldString(1), u"körte");
  EXPECT_EQ(t.GetFieldString(2), u"-7");
  // After the last record the accessor stands before the first: Eof, position -1.
  t.Next();
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.Position(), -1);
  EXPECT_EQ(t.Accessor()->RecordNo(), -1);
  t.Close();
  EXPECT_EQ(catalog_->FindRltnIdx(u"Target"), 0);
}

TEST_F(ExtVuvTableTest, ARefusedCreationRaisesTheCatalogsCodeAndOpensNothing) {
  exportRows(u"Taken", {{u"", u"x", u"1"}});
  TExtVuvTable t(catalog_.get());
  t.SetTableName(u"Taken");
  addColumns(t);
  t.SetWriting(true);
  // Taken before the attempt, so that a relation left behind by the refused creation would show as
  // a higher count.
  const std::int32_t before = catalog_->RelationCount();
  std::int16_t code = 0;
  try {
    t.Open();
    FAIL() << "no exception";
  } catch (const ETable& e) {
    EXPECT_EQ(e.Message(), u"Could not create ZuzudEV table \"Taken\".");
    code = e.ErrorCode();
  }
  EXPECT_LT(code, 0);
  EXPECT_EQ(catalog_->RelationCount(), before);
  EXPECT_EQ(catalog_->FindRltnIdx(u"Taken"), 0);
  EXPECT_EQ(t.RltnIdx(), 0);
  EXPECT_TRUE(t.Eof());
  // The exception carries the services' last error with its sign turned, hence the test for a code
  // below zero.
  EXPECT_EQ(code, -services_.LastErrorCode());
  // The table that was there keeps its record.
  TExtVuvTable r(catalog_.get());
  r.SetTableName(u"Taken");
  r.Open();
  r.First();
  ASSERT_FALSE(r.Eof());
  EXPECT_EQ(r.GetFieldString(1), u"x");
  r.Close();
}

TEST_F(ExtVuvTableTest, AMissingTableCannotBeOpened) {
  TExtVuvTable t(catalog_.get());
  t.SetTableName(u"Nowhere");
  try {
    t.Open();
    FAIL() << "no exception";
  } catch (const ETable& e) {
    EXPECT_EQ(e.Message(), u"Could not open ZuzudEV table \"Nowhere\".");
    // Zero is accepted here, unlike for a refused creation, where the code has to be negative.
    EXPECT_LE(e.ErrorCode(), 0);
  }
  EXPECT_EQ(t.ColumnCount(), 0);
}

TEST_F(ExtVuvTableTest, ARefusedValueRaisesWithTheEnginesError) {
  TExtVuvTable t(catalog_.get());
  t.SetTableName(u"Strict");
  addColumns(t);
  t.SetWriting(true);
  t.Open();
  t.Append();
  try {
    t.SetFieldString(2, u"nem szám");
    FAIL() << "no exception";
  } catch (const ETable& e) {
    EXPECT_LT(e.ErrorCode(), 0);
    EXPECT_EQ(e.ErrorCode(), -services_.LastErrorCode());
    // A refused value passes on the engine's own message instead of a text made by the table.
    EXPECT_EQ(e.Message(), services_.LastErrorMsg());
  }
  // The appended record was not posted, so Close is called here with it still pending.
  t.Close();
}

}  // namespace
