#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/VuvErrors.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;

namespace {

struct Column {
  const char16_t* Name;
  std::int8_t Type;
  std::int32_t Size;
  const char16_t* Text;  // collation, linked table, enumeration names...
  std::uint16_t Options = 0;
};

// True on the records whose Integer column holds an even number.
class EvenCondition : public TVuvCondition {
 public:
  EvenCondition(TVuvCatalog* Catalog, std::int16_t FieldNo)
      : TVuvCondition(u"even"), FCatalog(Catalog), FFieldNo(FieldNo) {}
  TVuvExpressionSyntax Syntax() const override { return TVuvExpressionSyntax{}; }
  std::unique_ptr<TVuvCondition> Clone() const override { return std::make_unique<EvenCondition>(*this); }
  void Prepare(const TVuvRltnIdxSet&, TVuvRltnIdx, TVuvPrepareOptions) override {}
  void Unprepare() override {}
  bool Evaluate(TVuvRltnIdxSet&) override { return false; }
  bool Evaluate(TVuvRltnIdx RltnIdx, const std::uint8_t* RecBuffer) override {
    std::int32_t v = 0;
    return FCatalog->GetRelation(RltnIdx)->GetInt32(RecBuffer, FFieldNo, v) && v % 2 == 0;
  }
  TVuvIndexNo FindBestIndexAndBounds(TVuvRltnIdx, PVuvLongIndexInfo, PVuvLongIndexInfo) override { return -1; }

 private:
  TVuvCatalog* FCatalog;
  std::int16_t FFieldNo;
};

class CatalogAlterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::testDir("alter_");
    auto data = std::make_unique<testsupport::FaultFileSystem>();
    faults_ = data.get();
    data->SetBaseDirectory(rtl::fromUtf8(dir_.string()) + u"/");
    services_.SetDataFileSystem(std::move(data));
    services_.SetLockFileSystem(std::make_unique<ZazOSFileSystem>());
    services_.SetOSFileSystem(&files_);
    services_.SetStationId(1);
    services_.SetStationName(u"Teszt");
    services_.SetOnFindRltnIdx([this](const String& Name) { return catalog_ ? catalog_->FindRltnIdx(Name) : 0; });
  }
  void TearDown() override {
    if (catalog_) catalog_->Close();
    catalog_.reset();
  }

  String path(const std::string& Name) const { return rtl::fromUtf8((dir_ / Name).string()); }
  bool exists(const std::string& Name) const { return fs::exists(dir_ / Name); }

  // Creates a level-6 table's files; PrimaryKey names the column of a primary key.
  void create(const std::string& FileName, const std::vector<Column>& Columns, const char16_t* PrimaryKey = nullptr) {
    TVuvBaseTable t(&services_);
    t.SetFileName(path(FileName));
    for (const Column& c : Columns)
      ASSERT_EQ(t.AddColumn(c.Name, c.Type, c.Size, c.Options, c.Text, u""), 0) << FileName;
    TVuvNamedDefs keys;
    if (PrimaryKey) {
      auto primary = std::make_unique<TVuvCandidateKeyDef>(u"", u"", true);
      primary->AddColumnName(PrimaryKey);
      keys.Add(std::move(primary));
    }
    ASSERT_EQ(t.NewFile(&files_, nullptr, PrimaryKey ? &keys : nullptr, nullptr), 0) << FileName;
    t.Close();
  }
  TVuvCatalog& open() {
    catalog_ = std::make_unique<TVuvCatalog>(&services_);
    catalog_->Open();
    return *catalog_;
  }
  TVuvRltnIdx openTable(const char16_t* Name) {
    const TVuvRltnIdx idx = catalog_->OpenTable(Name, u"", 15, true, false, false);
    EXPECT_GT(idx, 0) << rtl::toUtf8(services_.LastErrorMsg());
    return idx;
  }
  TVuvRelation& rel(TVuvRltnIdx Idx) { return *catalog_->GetRelation(Idx); }

  // Appends a row through the table's default accessor, the values given as texts by column.
  void append(TVuvRltnIdx Idx, const std::vector<std::pair<std::int16_t, String>>& Values) {
    TVuvAccessor* a = catalog_->GetAccessor(Idx);
    ASSERT_EQ(a->Append(), 0);
    for (const auto& [no, text] : Values) ASSERT_GE(a->SetAsStringW(no, text, false), 0);
    ASSERT_EQ(a->Post(), 0) << rtl::toUtf8(services_.LastErrorMsg());
  }
  // Every row as its columns' texts joined by "|", in record order.
  std::vector<String> rows(TVuvRltnIdx Idx) {
    TVuvRelation& t = rel(Idx);
    std::vector<String> out;
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()));
    for (std::int32_t n = t.GetFirstRecordNo(); n > 0; n = t.GetNextRecordNo(n)) {
      EXPECT_EQ(t.ReadRecord(n, rec.data()), 0);
      String line;
      for (std::int16_t c = 1; c <= t.ColumnCount(); ++c) {
        String s;
        t.GetAsStringW(rec.data(), c, s);
        line += (c > 1 ? u"|" : u"") + s;
      }
      out.push_back(line);
    }
    return out;
  }
  void expectUnlocked(TVuvRltnIdx Idx) {
    EXPECT_EQ(rel(Idx).CountReadLocks(), 0);
    EXPECT_EQ(rel(Idx).CountWriteLocks(), 0);
    EXPECT_TRUE(rel(Idx).NotificationsEnabled());
  }

  fs::path dir_;
  testsupport::FaultFileSystem* faults_ = nullptr;  // the data file system
  ZazOSFileSystem files_;
  TVuvServices services_{1};
  std::unique_ptr<TVuvCatalog> catalog_;
};

// ---- Copying records between relations --------------------------------------------------------

TEST_F(CatalogAlterTest, TakeOverPairsColumnsByNameWhereValuesConvert) {
  create("Forras.tdbt", {{u"_Id", 9, 1, u""}, {u"Kod", 1, 10, u""}, {u"Szam", 16, 0, u""}, {u"Kep", 11, 0, u""},
                         {u"Csak", 1, 5, u""}});
  create("Cel.tdbt", {{u"_ID", 9, 1, u""}, {u"szam", 1, 12, u""}, {u"KOD", 1, 10, u""}, {u"Kep", 16, 0, u""},
                      {u"Uj", 16, 0, u""}});
  TVuvCatalog& c = open();
  const TVuvRltnIdx from = openTable(u"Forras"), to = openTable(u"Cel");
  // Target order; the record id only when asked; a blob cannot become an Integer; a column
  // without a namesake stays out.
  TVuvTransferVector v;
  c.GetTakeOver(from, to, v, false);
  ASSERT_EQ(v.Size, 2);
  EXPECT_EQ(v.FieldNos[0][0], 3);
  EXPECT_EQ(v.FieldNos[1][0], 2);
  EXPECT_EQ(v.FieldNos[0][1], 2);
  EXPECT_EQ(v.FieldNos[1][1], 3);
  EXPECT_FALSE(c.CanTransferField(from, 4, to, 4));
  EXPECT_TRUE(c.CanTransferField(from, 3, to, 2));
  EXPECT_FALSE(c.CanTransferField(from, 9, to, 2));  // no such column
  c.GetTakeOver(from, to, v, true);
  ASSERT_EQ(v.Size, 3);
  EXPECT_EQ(v.FieldNos[0][0], 1);
  EXPECT_EQ(v.FieldNos[1][0], 1);
}

TEST_F(CatalogAlterTest, TransferCopiesConvertedValuesWithTheirRecordIds) {
  create("Forras.tdbt", {{u"_Id", 9, 1, u""}, {u"Kod", 1, 10, u""}, {u"Szam", 16, 0, u""}});
  create("Cel.tdbt", {{u"_Id", 9, 1, u""}, {u"Szam", 1, 12, u""}, {u"Kod", 18, 10, u""}});
  TVuvCatalog& c = open();
  const TVuvRltnIdx from = openTable(u"Forras"), to = openTable(u"Cel");
  for (int i = 1; i <= 5; ++i) append(from, {{2, u"K" + IntToStr(i)}, {3, IntToStr(i * 10)}});
  // A gap in the ids: the third record is gone, so ids are not record numbers.
  TVuvAccessor* a = c.GetAccessor(from);
  ASSERT_EQ(a->First(), 0);
  ASSERT_EQ(a->Next(), 0);
  ASSERT_EQ(a->Next(), 0);
  ASSERT_EQ(a->DeleteRecord(), 0);
  append(to, {{2, u"elotte"}});  // one record of the target's own, id 1

  TVuvTransferVector v;
  c.GetTakeOver(from, to, v, true);
  std::vector<std::pair<std::int32_t, std::int32_t>> progress;
  const std::int32_t n = c.TransferRelation(from, to, v, nullptr, false, [&](std::int32_t Done, std::int32_t Total) {
    progress.emplace_back(Done, Total);
    return std::int16_t(0);
  });
  EXPECT_EQ(n, 4) << rtl::toUtf8(services_.LastErrorMsg());
  const std::vector<String> source = rows(from);
  std::vector<String> expected = {u"1|elotte|"};
  for (const String& s : source) {
    // "id|Kod|Szam" becomes "id|Szam|Kod".
    const auto p1 = s.find(u'|'), p2 = s.find(u'|', p1 + 1);
    expected.push_back(s.substr(0, p1) + u"|" + s.substr(p2 + 1) + u"|" + s.substr(p1 + 1, p2 - p1 - 1));
  }
  EXPECT_EQ(rows(to), expected);
  // The ids came along and the target's counter moved past them.
  EXPECT_GE(rel(to).ReadNextRecordId(), rel(from).ReadNextRecordId());
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), std::make_pair(0, 4));
  EXPECT_EQ(progress.back(), std::make_pair(4, 4));
  expectUnlocked(from);
  expectUnlocked(to);
}

TEST_F(CatalogAlterTest, TransferWithIgnoredDuplicatesCountsTheRecordsAppended) {
  create("Forras.tdbt", {{u"Kod", 1, 10, u""}, {u"Nev", 1, 20, u""}});
  create("Cel.tdbt", {{u"Kod", 1, 10, u""}, {u"Nev", 1, 20, u""}}, u"Kod");
  TVuvCatalog& c = open();
  const TVuvRltnIdx from = openTable(u"Forras"), to = openTable(u"Cel");
  for (const char16_t* k : {u"A", u"B", u"A", u"C", u"B", u"A"}) append(from, {{1, k}, {2, String(u"nev ") + k}});
  TVuvTransferVector v;
  c.GetTakeOver(from, to, v, false);

  // Without ignoring, the first duplicate ends the copy with its error.
  EXPECT_EQ(c.TransferRelation(from, to, v, nullptr, false, nullptr), -engine::errNotUnique);
  EXPECT_EQ(rel(to).RecordCount(), 2);
  expectUnlocked(from);
  expectUnlocked(to);
  EXPECT_EQ(rel(to).ClearDat(), 2);

  const std::int32_t n = c.TransferRelation(from, to, v, nullptr, true, nullptr);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(rel(to).RecordCount(), n);
  EXPECT_EQ(rows(to), (std::vector<String>{u"A|nev A", u"B|nev B", u"C|nev C"}));
  expectUnlocked(to);
}

TEST_F(CatalogAlterTest, TransferHonoursItsFilterAndStopsWhenTheProgressFunctionAsks) {
  create("Forras.tdbt", {{u"Szam", 16, 0, u""}});
  create("Cel.tdbt", {{u"Szam", 16, 0, u""}});
  TVuvCatalog& c = open();
  const TVuvRltnIdx from = openTable(u"Forras"), to = openTable(u"Cel");
  for (int i = 1; i <= 250; ++i) append(from, {{1, IntToStr(i)}});
  TVuvTransferVector v;
  c.GetTakeOver(from, to, v, false);
  EvenCondition even(&c, 1);
  EXPECT_EQ(c.TransferRelation(from, to, v, &even, false, nullptr), 125);
  const std::vector<String> copied = rows(to);
  EXPECT_EQ(copied.size(), 125u);
  EXPECT_TRUE(std::all_of(copied.begin(), copied.end(), [](const String& s) { return StrToInt(s) % 2 == 0; }));

  // Asked to stop at the second step (every 2 records of 250): 0, and what was copied stays.
  EXPECT_EQ(rel(to).ClearDat(), 125);
  int calls = 0;
  const std::int32_t n = c.TransferRelation(from, to, v, nullptr, false, [&](std::int32_t Done, std::int32_t) {
    ++calls;
    return std::int16_t(Done >= 4 ? 1 : 0);
  });
  EXPECT_EQ(n, 0);
  EXPECT_EQ(calls, 3);  // (0, 250), (2, 250), (4, 250)
  EXPECT_EQ(rel(to).RecordCount(), 4);
  expectUnlocked(from);
  expectUnlocked(to);
}

TEST_F(CatalogAlterTest, TransferCarriesTheRowsOfRelationTables) {
  create("Cimke.tdbt", {{u"_Id", 9, 1, u""}, {u"Szoveg", 1, 20, u""}});
  create("Irat.tdbt", {{u"_Id", 9, 1, u""}, {u"Targy", 1, 20, u""}, {u"Cimkek", 12, 4, u"Cimke"}});
  create("Irat!rel_Cimkek.tdbt", {{u"O-Irat", 10, 4, u"Irat"}, {u"R-Cimke", 10, 4, u"Cimke"}});
  create("Uj.tdbt", {{u"_Id", 9, 1, u""}, {u"Targy", 1, 20, u""}, {u"Cimkek", 12, 4, u"Cimke"}});
  create("Uj!rel_Cimkek.tdbt", {{u"O-Uj", 10, 4, u"Uj"}, {u"R-Cimke", 10, 4, u"Cimke"}});
  TVuvCatalog& c = open();
  const TVuvRltnIdx irat = openTable(u"Irat"), uj = openTable(u"Uj");
  const TVuvRltnIdx pairs = c.FindRltnIdx(u"Irat!rel_Cimkek"), newPairs = c.FindRltnIdx(u"Uj!rel_Cimkek");
  ASSERT_GT(pairs, 0);
  ASSERT_GT(newPairs, 0);
  for (int i = 1; i <= 3; ++i) append(irat, {{2, u"irat " + IntToStr(i)}});
  // Record 2 has labels 1 and 3, record 3 label 2, record 1 none.
  for (auto [owner, label] : {std::pair{2, 1}, std::pair{3, 2}, std::pair{2, 3}})
    append(pairs, {{1, IntToStr(owner)}, {2, IntToStr(label)}});
  // Numbering of the new table starts further on: records get ids of their own.
  for (int i = 1; i <= 10; ++i) {
    append(uj, {{2, u"x"}});
  }
  ASSERT_EQ(rel(uj).ClearDat(), 10);
  auto* ujTable = dynamic_cast<TVuvBaseTable*>(&rel(uj));
  ASSERT_EQ(ujTable->SetNextRecordId(11), 0);

  TVuvTransferVector v;
  c.GetTakeOver(irat, uj, v, false);
  ASSERT_EQ(c.TransferRelation(irat, uj, v, nullptr, false, nullptr), 3) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_EQ(rows(uj), (std::vector<String>{u"11|irat 1|", u"12|irat 2|", u"13|irat 3|"}));
  std::vector<String> copied = rows(newPairs);
  std::sort(copied.begin(), copied.end());
  EXPECT_EQ(copied, (std::vector<String>{u"12|1", u"12|3", u"13|2"}));
  expectUnlocked(newPairs);
  expectUnlocked(pairs);
}

TEST_F(CatalogAlterTest, ReopenOpensARegisteredRelationWithItsRelationTables) {
  create("Cimke.tdbt", {{u"_Id", 9, 1, u""}, {u"Szoveg", 1, 20, u""}});
  create("Irat.tdbt", {{u"_Id", 9, 1, u""}, {u"Cimkek", 12, 4, u"Cimke"}});
  create("Irat!rel_Cimkek.tdbt", {{u"O-Irat", 10, 4, u"Irat"}, {u"R-Cimke", 10, 4, u"Cimke"}});
  TVuvCatalog& c = open();
  const TVuvRltnIdx irat = openTable(u"Irat");
  const TVuvRltnIdx pairs = c.FindRltnIdx(u"Irat!rel_Cimkek");
  ASSERT_GT(pairs, 0);
  append(irat, {});
  rel(irat).Close();
  rel(pairs).Close();
  ASSERT_FALSE(rel(pairs).Active());
  ASSERT_EQ(c.ReopenRelation(irat, false, false), 0) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_TRUE(rel(irat).Active());
  EXPECT_TRUE(rel(pairs).Active());
  EXPECT_EQ(rel(irat).RecordCount(), 1);
  EXPECT_EQ(c.GetAccessor(irat)->GetTag(), u"Catalog");
  EXPECT_EQ(c.GetAccessor(pairs)->GetTag(), u"Catalog");
  EXPECT_EQ(dynamic_cast<TVuvAdlColumnDef*>(rel(irat).GetColumnDef(2))->LinkedRltnIdx, pairs);

  // A table whose file is gone does not reopen; nothing new stays registered.
  const TVuvRltnIdxSet before = c.GetCurrentRltnSet();
  const TVuvRltnIdx cimke = c.FindRltnIdx(u"Cimke");
  ASSERT_GT(cimke, 0);
  rel(cimke).Close();
  fs::remove(dir_ / "Cimke.tdbt");
  EXPECT_LT(c.ReopenRelation(cimke, true, false), 0);
  EXPECT_FALSE(rel(cimke).Active());
  EXPECT_TRUE(c.GetCurrentRltnSet() == before);
}

}  // namespace
