// The table component over real tables: opening by database and table name, the order of an
// index or of column names, key search, ranges, emptying and the table's locks.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "engine/storage/VuvDataTypes.h"
#include "tests/engine/client/ComponentFixture.h"

using namespace comptest;
using client::TVuvDatabase;
using client::TVuvTable;

namespace {

std::string message(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const Exception& E) {
    return rtl::toUtf8(E.Message());
  }
  return "no exception";
}

constexpr std::uint16_t kNullable = 0x20;

class TableComponent : public ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    makeTable("Ugyfel.tdbt",
              {{u"Azon", ctRecordId, 1}, {u"Nev", ctString, 30, u"", kNullable}, {u"Kor", ctInteger, 0, u"", kNullable}},
              {{u"ByNev", u"Nev", false}, {u"ByKor", u"Kor,Nev", false}});
    db_ = std::make_unique<TVuvDatabase>(nullptr, u"Db");
    db_->SetDatabaseName(u"Iktato");
    db_->SetLocation(u16(dir_));
    db_->Open();
  }
  void TearDown() override { db_.reset(); }

  std::unique_ptr<TVuvTable> table(const String& Name = u"Ugyfel") {
    auto t = std::make_unique<TVuvTable>(nullptr);
    t->SetName(u"tbl_" + Name);
    t->SetDatabaseName(u"Iktato");
    t->SetTableName(Name);
    return t;
  }
  // Appends (name, age) rows in their order.
  void fill(const std::vector<std::pair<String, int>>& Rows) {
    auto t = table();
    t->Open();
    for (const auto& [name, age] : Rows) {
      t->Append();
      t->FieldByName(u"Nev")->SetAsString(name);
      t->FieldByName(u"Kor")->SetAsInteger(age);
      t->Post();
    }
  }
  static std::vector<String> names(TVuvTable& T) {
    std::vector<String> all;
    for (T.First(); !T.Eof(); T.Next()) all.push_back(T.FieldByName(u"Nev")->AsString());
    return all;
  }

  std::unique_ptr<TVuvDatabase> db_;
};

TEST_F(TableComponent, DefaultsAndTheTableLevelsItAccepts) {
  TVuvTable t(nullptr);
  EXPECT_EQ(t.TableLevel(), 6);
  EXPECT_EQ(t.Capacity(), 10000000);
  EXPECT_FALSE(t.Exclusive());
  EXPECT_FALSE(t.ReadOnly());
  EXPECT_TRUE(t.Password().empty());
  EXPECT_TRUE(t.Collation().empty());
  EXPECT_EQ(t.FlushMode(), client::tfmDefault);
  EXPECT_EQ(t.OpenMode(), client::tomDefault);
  for (int level : {0, 7, -1}) {
    EXPECT_EQ(message([&] { t.SetTableLevel(level); }), "Valid table levels are 1 to 5") << level;
    EXPECT_EQ(t.TableLevel(), 6);
  }
  for (int level : {1, 5, 6}) {
    t.SetTableLevel(level);
    EXPECT_EQ(t.TableLevel(), level);
  }
}

TEST_F(TableComponent, OpensByDatabaseAndTableNameAndReadsTheTableBack) {
  fill({{u"Kiss", 40}, {u"Nagy", 30}});
  auto t = table();
  EXPECT_FALSE(t->Active());
  t->Open();
  EXPECT_TRUE(t->Active());
  EXPECT_GT(t->RltnHdl(), 0);
  EXPECT_EQ(names(*t), (std::vector<String>{u"Kiss", u"Nagy"}));
  EXPECT_EQ(t->TableName(), u"Ugyfel");
  t->Close();
  EXPECT_LE(t->RltnHdl(), 0);
  EXPECT_EQ(t->Handle(), 0);
  t->Open();
  EXPECT_EQ(t->RecordCount(), 2);
  // A new name closes nothing while closed and is read back exactly as set.
  t->Close();
  t->SetTableName(u"UGYFEL");
  EXPECT_EQ(t->TableName(), u"UGYFEL");
  t->Open();
  EXPECT_EQ(t->RecordCount(), 2);
  // Renaming an open table is refused; the table stays open.
  EXPECT_EQ(message([&] { t->SetTableName(u"Masik"); }), "tbl_Ugyfel: Cannot perform this operation on an open dataset");
  EXPECT_TRUE(t->Active());
}

TEST_F(TableComponent, OpeningWithoutANameOrAMissingTableRaises) {
  auto t = table(u"");
  EXPECT_EQ(message([&] { t->Open(); }), "No table name defined for \"tbl_\".");
  EXPECT_FALSE(t->Active());
  auto missing = table(u"Nincs");
  const std::string m = message([&] { missing->Open(); });
  EXPECT_EQ(m.rfind("Opening table \"Nincs\"", 0), 0u) << m;
  EXPECT_FALSE(missing->Active());
  EXPECT_FALSE(missing->Exists());
  EXPECT_TRUE(table()->Exists());
}

TEST_F(TableComponent, AnIndexOrdersTheTableAndKeepsTheCurrentRecord) {
  fill({{u"Nagy", 30}, {u"Kiss", 40}, {u"Abai", 50}});
  auto t = table();
  // Set while closed, the name is only stored; its extension goes when it is applied.
  t->SetIndexName(u"ByNev.tdbi");
  EXPECT_EQ(t->IndexName(), u"ByNev.tdbi");
  t->Open();
  EXPECT_EQ(t->IndexName(), u"ByNev");
  EXPECT_EQ(names(*t), (std::vector<String>{u"Abai", u"Kiss", u"Nagy"}));
  t->First();
  t->Next();
  ASSERT_EQ(t->FieldByName(u"Nev")->AsString(), u"Kiss");
  t->SetIndexName(u"");
  EXPECT_EQ(t->FieldByName(u"Nev")->AsString(), u"Kiss");
  EXPECT_EQ(names(*t), (std::vector<String>{u"Nagy", u"Kiss", u"Abai"}));
  t->Last();
  t->SetIndexName(u"ByNev");
  EXPECT_EQ(t->FieldByName(u"Nev")->AsString(), u"Abai");
  t->Next();
  EXPECT_EQ(t->FieldByName(u"Nev")->AsString(), u"Kiss");
  // Ad-hoc order by column names clears the index name.
  t->SetIndexFieldNames(u"Kor");
  EXPECT_TRUE(t->IndexName().empty());
  EXPECT_EQ(names(*t), (std::vector<String>{u"Nagy", u"Kiss", u"Abai"}));
  EXPECT_EQ(message([&] { t->SetIndexName(u"Nincs"); }), "tbl_Ugyfel: The index Nincs does not exist");
}

TEST_F(TableComponent, FindKeyAndFindNearestOnTheActiveIndex) {
  fill({{u"Nagy", 30}, {u"Kiss", 40}, {u"Abai", 50}, {u"Kiss", 20}});
  auto t = table();
  t->Open();
  EXPECT_EQ(message([&] { t->FindKey({Variant(u"Kiss")}); }), "tbl_Ugyfel: GotoKey needs an active index");
  t->SetIndexFieldNames(u"Nev");
  EXPECT_EQ(message([&] { t->FindKey({Variant(u"Kiss")}); }), "tbl_Ugyfel: GotoKey needs an active index");
  t->SetIndexName(u"ByKor");
  EXPECT_TRUE(t->FindKey({Variant(40)}));
  EXPECT_EQ(t->FieldByName(u"Nev")->AsString(), u"Kiss");
  EXPECT_TRUE(t->FindKey({Variant(20), Variant(u"Kiss")}));
  EXPECT_EQ(t->FieldByName(u"Kor")->AsInteger(), 20);
  // Not found: the current record stays.
  EXPECT_FALSE(t->FindKey({Variant(41)}));
  EXPECT_EQ(t->FieldByName(u"Kor")->AsInteger(), 20);
  EXPECT_EQ(message([&] { t->FindKey({Variant(1), Variant(u"a"), Variant(2)}); }),
            "tbl_Ugyfel: Active index has only 2 fields");
  // Nearest: the first key at or above, the last record past the end.
  t->FindNearest({Variant(35)});
  EXPECT_EQ(t->FieldByName(u"Kor")->AsInteger(), 40);
  t->FindNearest({Variant(99)});
  EXPECT_EQ(t->FieldByName(u"Kor")->AsInteger(), 50);
  t->SetIndexName(u"ByNev");
  t->FindNearest({Variant(u"L")});
  EXPECT_EQ(t->FieldByName(u"Nev")->AsString(), u"Nagy");
  // Key editing: values typed into the lookup buffer, then GotoKey.
  t->SetKey();
  t->FieldByName(u"Nev")->SetAsString(u"Abai");
  EXPECT_TRUE(t->GotoKey());
  EXPECT_EQ(t->State(), dsBrowse);
  EXPECT_EQ(t->FieldByName(u"Kor")->AsInteger(), 50);
}

TEST_F(TableComponent, RangesConfineTheRecordsToKeys) {
  fill({{u"A", 10}, {u"B", 20}, {u"C", 30}, {u"D", 40}});
  auto t = table();
  t->SetIndexName(u"ByKor");
  t->Open();
  t->SetRange({Variant(20)}, {Variant(30)});
  EXPECT_EQ(names(*t), (std::vector<String>{u"B", u"C"}));
  t->CancelRange();
  EXPECT_EQ(names(*t).size(), 4u);
  t->SetRangeStart();
  t->FieldByName(u"Kor")->SetAsInteger(30);
  t->SetRangeEnd();
  t->FieldByName(u"Kor")->SetAsInteger(99);
  t->ApplyRange();
  EXPECT_EQ(names(*t), (std::vector<String>{u"C", u"D"}));
}

TEST_F(TableComponent, EmptyTableOnAClosedTableOpensEmptiesAndClosesIt) {
  fill({{u"A", 10}, {u"B", 20}});
  auto t = table();
  t->EmptyTable();
  EXPECT_FALSE(t->Active());
  t->Open();
  EXPECT_EQ(t->RecordCount(), 0);
  EXPECT_TRUE(t->Eof());
}

TEST_F(TableComponent, ShortNameAndTableFileName) {
  auto t = table();
  t->SetTableName(u"sub/Ugyfel.tdbt");
  EXPECT_EQ(t->ShortName(), u"UGYFEL");
  t->SetTableName(u"Ugyfel");
  EXPECT_EQ(t->TableFileName(), u16(dir_) + u"/Ugyfel.tdbt");
  t->SetTableLevel(5);
  EXPECT_EQ(t->TableFileName(), u16(dir_) + u"/Ugyfel.dat");
  t->SetTableName(u"/abs/X.dat");
  EXPECT_EQ(t->TableFileName(), u"/abs/X.dat");
}

}  // namespace
