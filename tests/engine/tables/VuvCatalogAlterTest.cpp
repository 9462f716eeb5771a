#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/query/TplScanner.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvPageMan.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvFulltextIndex.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/SyncObjs.h"
#include "tests/engine/storage/TestExpressions.h"
#include "tests/engine/tables/HelperProcess.h"
#include "tests/engine/tables/TableTestServices.h"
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
    testsupport::useFolderDatabase(services_, dir_, &files_);
    testsupport::usePrivateDir(services_, dir_ / "privat");
    testsupport::findRelationsIn(services_, catalog_);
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
    catalog_->SetLocation(rtl::fromUtf8(dir_.string()));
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
  // The records are read under a read lock, as every reader of the engine reads them: the
  // unlock thread may lower the table's locks and write its pages meanwhile.
  std::vector<String> rows(TVuvRltnIdx Idx) {
    TVuvRelation& t = rel(Idx);
    TVuvStepRead lock(t);
    EXPECT_GE(lock.Result(), 0);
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
  // Tables named by their full path live on the session's file system for paths: failures
  // are injected there.
  testsupport::FaultFileSystem files_;
  testsupport::FaultFileSystem* faults_ = &files_;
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

// Whole numbers between columns of one type go over as values; between other types as texts.
// Either way each target record holds the bytes the texts of the source's values would write,
// nulls included.
TEST_F(CatalogAlterTest, TransferredWholeNumbersHoldWhatTheirTextsWouldWrite) {
  const std::uint16_t nullable = coNullable | coHasNullByte;
  create("Forras.tdbt", {{u"I", 16, 0, u"", nullable}, {u"B", 20, 0, u"", nullable}, {u"S", 2, 0, u"", nullable},
                         {u"Y", 4, 0, u"", nullable}, {u"IB", 16, 0, u"", nullable}, {u"SI", 2, 0, u"", nullable}});
  create("Cel.tdbt", {{u"I", 16, 0, u"", nullable}, {u"B", 20, 0, u"", nullable}, {u"S", 2, 0, u"", nullable},
                      {u"Y", 4, 0, u"", nullable}, {u"IB", 20, 0, u"", nullable}, {u"SI", 16, 0, u"", nullable}});
  TVuvCatalog& c = open();
  const TVuvRltnIdx from = openTable(u"Forras"), to = openTable(u"Cel");
  const std::vector<std::vector<const char16_t*>> values = {
      {u"0", u"0", u"0", u"0", u"0", u"0"},
      {u"-2147483648", u"-9223372036854775807", u"-32768", u"255", u"2147483647", u"32767"},
      {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {u"17", nullptr, u"-5", nullptr, u"-1", nullptr}};
  TVuvAccessor* a = c.GetAccessor(from);
  for (const auto& row : values) {
    ASSERT_EQ(a->Append(), 0);
    for (std::int16_t f = 1; f <= 6; ++f) {
      const char16_t* v = row[static_cast<std::size_t>(f - 1)];
      ASSERT_GE(a->SetAsStringW(f, v ? v : u"", v == nullptr), 0);
    }
    ASSERT_EQ(a->Post(), 0) << rtl::toUtf8(services_.LastErrorMsg());
  }
  TVuvTransferVector v;
  c.GetTakeOver(from, to, v, false);
  ASSERT_EQ(v.Size, 6);
  ASSERT_EQ(c.TransferRelation(from, to, v, nullptr, false, nullptr), 4);
  TVuvRelation& source = rel(from);
  TVuvRelation& target = rel(to);
  std::vector<std::uint8_t> in(static_cast<std::size_t>(source.RecordSize()));
  std::vector<std::uint8_t> out(static_cast<std::size_t>(target.RecordSize()));
  for (std::int32_t n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(source.ReadRecord(n, in.data()), 0);
    ASSERT_EQ(target.ReadRecord(n, out.data()), 0);
    // The texts written again over the record as stored change none of its bytes.
    std::vector<std::uint8_t> again = out;
    for (std::int16_t f = 1; f <= 6; ++f) {
      AnsiString text;
      const std::int16_t r = source.GetAsStringA(in.data(), f, text);
      ASSERT_GE(target.SetAsStringA(again.data(), f, text, r == 0), 0);
      AnsiString got;
      target.GetAsStringA(out.data(), f, got);
      EXPECT_EQ(got, text) << f;
    }
    EXPECT_EQ(again, out);
  }
}

// ---- Filling an empty table in bulk -----------------------------------------------------------

// What one index of a table answers: its items in order (key bytes and record number) and,
// for each item, the record a search for its key finds.
struct IndexAnswers {
  std::string name;
  std::vector<std::vector<std::uint8_t>> items;
  std::vector<std::int32_t> found;
  bool operator==(const IndexAnswers&) const = default;
};

// A row of the bulk tests: a number (unique), a Hungarian name (null where absent) and a code.
struct BulkRow {
  std::int32_t szam;
  std::optional<String> nev;
  String kod;
};

class BulkFillTest : public CatalogAlterTest {
 protected:
  // Forras holds Rows; Egyben (filled in bulk by a transfer into it while empty) and Egyenkent
  // (filled by appends one by one) have the same columns and indexes: BySzam (unique),
  // ByNev (Hungarian text, with repeats and nulls), ByNevKod (unique, "Nev, -Kod").
  void makeTables(const std::vector<BulkRow>& Rows) {
    const std::vector<Column> columns = {{u"_Id", 9, 1, u""},
                                         {u"Szam", 16, 0, u""},
                                         {u"Nev", 1, 24, u"Hungarian", coNullable | coHasNullByte},
                                         {u"Kod", 1, 10, u""}};
    for (const char* name : {"Forras.tdbt", "Egyben.tdbt", "Egyenkent.tdbt"}) create(name, columns);
    open();
    from_ = openTable(u"Forras");
    bulk_ = openTable(u"Egyben");
    oneByOne_ = openTable(u"Egyenkent");
    for (const TVuvRltnIdx t : {bulk_, oneByOne_}) {
      auto* table = dynamic_cast<TVuvBaseTable*>(&rel(t));
      ASSERT_GE(table->CreateUserIndex(u"BySzam", u"Szam", true, 0, nullptr), 0)
          << rtl::toUtf8(services_.LastErrorMsg());
      ASSERT_GE(table->CreateUserIndex(u"ByNev", u"Nev", false, 0, nullptr), 0);
      ASSERT_GE(table->CreateUserIndex(u"ByNevKod", u"Nev, -Kod", true, 0, nullptr), 0);
    }
    for (const BulkRow& r : Rows) ASSERT_EQ(appendRow(from_, r), 0);
  }
  // Appends a row through the table's default accessor: 0 or the post's error (the append
  // is then cancelled).
  std::int16_t appendRow(TVuvRltnIdx Idx, const BulkRow& Row) {
    TVuvAccessor* a = catalog_->GetAccessor(Idx);
    EXPECT_EQ(a->Append(), 0);
    EXPECT_GE(a->SetAsStringW(2, IntToStr(Row.szam), false), 0);
    EXPECT_GE(a->SetAsStringW(3, Row.nev.value_or(u""), !Row.nev.has_value()), 0);
    EXPECT_GE(a->SetAsStringW(4, Row.kod, false), 0);
    const std::int16_t r = a->Post();
    if (r < 0) a->Cancel();
    return r;
  }
  // Every index of a table, each checked as a tree against its count, read under a read lock
  // (see rows).
  std::vector<IndexAnswers> indexAnswers(TVuvRltnIdx Idx) {
    TVuvRelation& t = rel(Idx);
    TVuvStepRead lock(t);
    EXPECT_GE(lock.Result(), 0);
    std::vector<IndexAnswers> out;
    for (TVuvIndexNo i = t.FirstIndexNo(); i <= t.LastIndexNo(); ++i) {
      TVuvIndexFile* f = t.GetIndexFile(i);
      if (!f) continue;
      EXPECT_TRUE(t.CheckIndexOpen(i, true));
      IndexAnswers a;
      a.name = rtl::toUtf8(f->Name());
      const auto size = static_cast<std::size_t>(f->IndSize());
      storage::IndexInfoPtr item = f->CreateLongIndexInfo();
      storage::IndexInfoPtr probe = f->CreateLongIndexInfo();
      for (std::int16_t r = f->Erster_Index(item.get()); r == 0; r = f->Naechster_Index(item.get())) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(item.get());
        a.items.emplace_back(p, p + size);
        CopyIndexInfo(probe.get(), item.get(), f->IndSize());
        probe->DateiVerweis = 0;
        EXPECT_EQ(f->Suche_Index(probe.get()), 0) << a.name;
        a.found.push_back(probe->DateiVerweis);
      }
      std::int32_t count = 0, wrong = 0;
      f->BTree->Check(count, wrong);
      EXPECT_EQ(count, static_cast<std::int32_t>(a.items.size())) << a.name;
      EXPECT_EQ(wrong, 0) << a.name;
      EXPECT_EQ(f->ItemCount(), count) << a.name;
      out.push_back(std::move(a));
    }
    return out;
  }
  // Fills Egyenkent row by row (up to the first refused row) and Egyben by one transfer, and
  // expects the same answer, error, rows, indexes and next record id of both.
  void expectBothFillsAlike(const std::vector<BulkRow>& Rows) {
    std::int32_t appended = 0;
    std::int16_t refused = 0;
    String refusal;
    for (const BulkRow& r : Rows) {
      services_.ClearLastError();
      refused = appendRow(oneByOne_, r);
      if (refused < 0) {
        refusal = services_.LastErrorMsg();
        break;
      }
      ++appended;
    }
    TVuvTransferVector v;
    catalog_->GetTakeOver(from_, bulk_, v, false);
    services_.ClearLastError();
    const std::int32_t n = catalog_->TransferRelation(from_, bulk_, v, nullptr, false, nullptr);
    if (refused < 0) {
      EXPECT_EQ(n, refused);
      EXPECT_EQ(rtl::toUtf8(services_.LastErrorMsg()), rtl::toUtf8(refusal));
    } else {
      EXPECT_EQ(n, appended) << rtl::toUtf8(services_.LastErrorMsg());
    }
    EXPECT_EQ(rows(bulk_), rows(oneByOne_));
    EXPECT_EQ(indexAnswers(bulk_), indexAnswers(oneByOne_));
    EXPECT_EQ(rel(bulk_).ReadNextRecordId(), rel(oneByOne_).ReadNextRecordId());
    expectUnlocked(bulk_);
    expectUnlocked(from_);
  }

  TVuvRltnIdx from_ = 0, bulk_ = 0, oneByOne_ = 0;
};

// Hungarian names of digraphs, accents and shared beginnings, some repeated, some null.
std::vector<BulkRow> bulkRows(int Count, unsigned Seed) {
  static const char16_t* const pieces[] = {u"c", u"cs", u"Cs", u"d", u"dzs", u"gy", u"l", u"ly", u"o", u"ö", u"ő",
                                           u"Ö", u"sz", u"s", u"z", u"zs", u"a", u"á", u"1", u" "};
  std::mt19937 rng(Seed);
  std::vector<std::int32_t> numbers(static_cast<std::size_t>(Count));
  for (int i = 0; i < Count; ++i) numbers[static_cast<std::size_t>(i)] = i * 3 + 1;
  std::shuffle(numbers.begin(), numbers.end(), rng);
  std::vector<BulkRow> rows;
  for (int i = 0; i < Count; ++i) {
    BulkRow r{numbers[static_cast<std::size_t>(i)], std::nullopt, u"k" + IntToStr(i)};
    if (rng() % 9 != 0) {
      String name = i % 4 == 0 ? String(u"közös") : String();
      for (int n = static_cast<int>(rng() % 5) + 1; n > 0; --n) name += pieces[rng() % std::size(pieces)];
      r.nev = name.substr(0, 20);
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

TEST_F(BulkFillTest, ATransferIntoAnEmptyTableIndexesItsRecordsAsAppendsOneByOneDo) {
  const std::vector<BulkRow> rows = bulkRows(700, 54u);
  makeTables(rows);
  expectBothFillsAlike(rows);
  EXPECT_EQ(rel(bulk_).RecordCount(), 700);
}

// A unique key met twice: the record that came second is refused with the error of the first
// unique index in which its key meets an earlier one, and the records before it stay.
struct RepeatCase {
  const char* what;
  // Row, the row whose values it takes, and which: 1 the number, 2 name and code, 3 all.
  std::vector<std::tuple<int, int, int>> repeats;
};

class BulkRefusalTest : public BulkFillTest, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(BulkRefusalTest, ATransferIntoAnEmptyTableRefusesTheFirstRepeatedKeyAsAppendsOneByOneDo) {
  std::vector<BulkRow> rows = bulkRows(600, 62u);
  for (const auto& [row, of, which] : GetParam().repeats) {
    BulkRow& r = rows[static_cast<std::size_t>(row)];
    BulkRow& o = rows[static_cast<std::size_t>(of)];
    if (which & 1) r.szam = o.szam;
    if (which & 2) {
      if (!o.nev) o.nev = u"nev";
      r.nev = o.nev;
      r.kod = o.kod;
    }
  }
  makeTables(rows);
  expectBothFillsAlike(rows);
  EXPECT_LT(rel(bulk_).RecordCount(), 600);
}

INSTANTIATE_TEST_SUITE_P(
    Repeats, BulkRefusalTest,
    ::testing::Values(RepeatCase{"a number late, a name and code early", {{400, 20, 1}, {30, 5, 2}}},
                      RepeatCase{"two numbers, the later row first", {{500, 3, 1}, {250, 249, 1}}},
                      RepeatCase{"one row repeating both keys", {{200, 100, 3}}},
                      RepeatCase{"the last row", {{599, 0, 1}}}));

// The copy keeps the target's pages in the cache while the cache has room, and writes them
// every 100 records once it is full, so that a long copy never grows the cache without end.
// A clock whose time stands still while its sleepers sleep for real: a write window never
// passes, however slow the machine, and threads that wait in a loop still wait.
class StillClock : public rtl::Clock {
 public:
  uint32_t tickCount() override { return 1000; }
  void sleep(uint32_t Milliseconds) override { rtl::systemClock().sleep(Milliseconds); }
};

TEST_F(CatalogAlterTest, TransferWritesTheTargetOnTheWayOnlyWhenTheCacheIsFull) {
  // The write window of the held write lock runs on a clock that stands still, so only a full
  // cache writes the target on the way.
  StillClock still;
  rtl::ClockOverride guard(still);
  create("Forras.tdbt", {{u"Szam", 16, 0, u""}, {u"Szoveg", 1, 200, u""}});
  TVuvCatalog& c = open();
  const TVuvRltnIdx from = openTable(u"Forras");
  for (int i = 1; i <= 600; ++i) append(from, {{1, IntToStr(i)}, {2, String(150, static_cast<char16_t>(u'a' + i % 26))}});
  TVuvPageManager* pm = GetPageManager();
  for (const bool cacheFull : {false, true}) {
    SCOPED_TRACE(cacheFull ? "cache full" : "cache with room");
    const std::string name = cacheFull ? "Cel2.tdbt" : "Cel1.tdbt";
    create(name, {{u"Szam", 16, 0, u""}, {u"Szoveg", 1, 200, u""}});
    const TVuvRltnIdx to = openTable(cacheFull ? u"Cel2" : u"Cel1");
    const auto createdSize = fs::file_size(dir_ / name);
    TVuvTransferVector v;
    c.GetTakeOver(from, to, v, false);
    // A cache limit of 0 is full whatever it holds.
    const std::int64_t limit = pm->CacheLimit();
    if (cacheFull) pm->UnregisterClient(1, static_cast<std::int32_t>(limit / 1024) + 1);
    std::uintmax_t halfwaySize = 0;
    const std::int32_t n = c.TransferRelation(from, to, v, nullptr, false, [&](std::int32_t Done, std::int32_t) {
      if (Done == 300) halfwaySize = fs::file_size(dir_ / name);
      return std::int16_t(0);
    });
    if (cacheFull) pm->RegisterClient(1, static_cast<std::int32_t>(limit / 1024));
    EXPECT_EQ(pm->CacheLimit(), limit);
    EXPECT_EQ(n, 600) << rtl::toUtf8(services_.LastErrorMsg());
    if (cacheFull)
      EXPECT_GT(halfwaySize, createdSize);
    else
      EXPECT_EQ(halfwaySize, createdSize);
    EXPECT_EQ(rows(to), rows(from));
    // Everything is on the disk at the end.
    EXPECT_GE(fs::file_size(dir_ / name), 600u * 200u);
    expectUnlocked(to);
  }
  expectUnlocked(from);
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

// ---- Restructuring ---------------------------------------------------------------------------------

// Column definitions for a new table.
class Columns {
 public:
  Columns& text(const char16_t* Name, std::int32_t Length, std::int16_t Type = 1) {
    FDefs.Add(TVuvColumnDef::CreateStringColumnDef(Name, TVuvDataType::GetStringType(Type, false, Length, String(), 6), 0,
                                                   String()));
    return *this;
  }
  Columns& plain(const char16_t* Name, std::int16_t Type, std::uint32_t Options = 0) {
    FDefs.Add(Name, TVuvDataType::GetDataType(Type, (Options & coNullable) != 0, 6), Options);
    return *this;
  }
  const TVuvColumnDefs& defs() const { return FDefs; }

 private:
  TVuvColumnDefs FDefs;
};

TVuvTransferVector transfer(std::initializer_list<std::pair<std::int16_t, std::int16_t>> Pairs) {
  TVuvTransferVector v;
  for (const auto& [from, to] : Pairs) {
    v.FieldNos[0][v.Size] = from;
    v.FieldNos[1][v.Size] = to;
    ++v.Size;
  }
  return v;
}

class AlterTableTest : public CatalogAlterTest {
 protected:
  // Irat: _Id, Szam (Integer), Targy (text 30), Megj (text 20), 40 rows; indexes BySzam
  // ("Szam"), ByTargy ("Targy, -Szam", unique).
  TVuvRltnIdx makeIrat() {
    create("Irat.tdbt", {{u"_Id", 9, 1, u""}, {u"Szam", 16, 0, u""}, {u"Targy", 1, 30, u""}, {u"Megj", 1, 20, u""}});
    open();
    // By its full path, so that its files are reached through the file system that fails.
    const TVuvRltnIdx irat = catalog_->OpenTable(path("Irat"), u"", 15, true, false, false);
    EXPECT_GT(irat, 0) << rtl::toUtf8(services_.LastErrorMsg());
    for (int i = 1; i <= 40; ++i)
      append(irat, {{2, IntToStr((i * 7) % 40)}, {3, u"targy " + IntToStr(i % 5)}, {4, u"m" + IntToStr(i)}});
    auto* t = dynamic_cast<TVuvBaseTable*>(&rel(irat));
    EXPECT_GE(t->CreateUserIndex(u"BySzam", u"Szam", false, 0, nullptr), 0) << rtl::toUtf8(services_.LastErrorMsg());
    EXPECT_GE(t->CreateUserIndex(u"ByTargy", u"Targy, -Szam", true, 0, nullptr), 0)
        << rtl::toUtf8(services_.LastErrorMsg());
    return irat;
  }
  // The new shape: _Id, Szam, Cim (wide 40, was Targy), Uj (Integer, new); Megj dropped.
  std::int16_t alter(TVuvRltnIdx Idx, const TVuvProgressFunc& ProgFun = nullptr) {
    Columns c;
    c.plain(u"_Id", 9).plain(u"Szam", 16).text(u"Cim", 40, 18).plain(u"Uj", 16, coNullable | coHasNullByte);
    return catalog_->AlterTable(Idx, String(), temDefault, String(), 6, 1000, c.defs(), nullptr, nullptr, nullptr,
                                transfer({{1, 1}, {2, 2}, {3, 3}}), ProgFun);
  }
  // Irat: _Id, Targy (text 20) and a relation column Cimkek to Cimke (labels); three rows and
  // three pairs in its relation table. Answers Irat; Links gets the pairs, sorted.
  TVuvRltnIdx makeLabelledIrat(std::vector<String>& Links) {
    create("Cimke.tdbt", {{u"_Id", 9, 1, u""}, {u"Szoveg", 1, 20, u""}});
    create("Irat.tdbt", {{u"_Id", 9, 1, u""}, {u"Targy", 1, 20, u""}, {u"Cimkek", 12, 4, u"Cimke"}});
    create("Irat!rel_Cimkek.tdbt", {{u"O-Irat", 10, 4, u"Irat"}, {u"R-Cimke", 10, 4, u"Cimke"}});
    open();
    const TVuvRltnIdx idx = catalog_->OpenTable(path("Irat"), u"", 15, true, false, false);
    EXPECT_GT(idx, 0) << rtl::toUtf8(services_.LastErrorMsg());
    const TVuvRltnIdx pairs = catalog_->FindRltnIdx(u"Irat!rel_Cimkek");
    EXPECT_GT(pairs, 0);
    if (idx <= 0 || pairs <= 0) return idx;
    for (int i = 1; i <= 3; ++i) append(idx, {{2, u"irat " + IntToStr(i)}});
    for (auto [owner, label] : {std::pair{1, 2}, std::pair{3, 1}, std::pair{3, 2}})
      append(pairs, {{1, IntToStr(owner)}, {2, IntToStr(label)}});
    Links = rows(pairs);
    std::sort(Links.begin(), Links.end());
    return idx;
  }
  // Labelled Irat's new shape: a column Szam (Integer) before the relation column.
  std::int16_t alterLabelled(TVuvRltnIdx Idx) {
    Columns c;
    c.plain(u"_Id", 9).text(u"Targy", 20).plain(u"Szam", 16, coNullable | coHasNullByte);
    auto relation = std::make_unique<TVuvAdlColumnDef>(u"Cimkek", TVuvDataType::GetDataType(ctRelation, false, 6), 0);
    relation->LinkedTable = u"Cimke";
    TVuvColumnDefs defs;
    for (int i = 0; i < c.defs().Count(); ++i) defs.Add(c.defs()[i]->Clone());
    defs.Add(std::move(relation));
    return catalog_->AlterTable(Idx, String(), temDefault, String(), 6, 1000, defs, nullptr, nullptr, nullptr,
                                transfer({{1, 1}, {2, 2}, {3, 4}}), nullptr);
  }
  // Rows as "id|Szam|text" in record order, the text from column TextNo.
  std::vector<String> irat(TVuvRltnIdx Idx, std::int16_t TextNo) {
    std::vector<String> out;
    for (const String& row : rows(Idx)) {
      std::vector<String> cells;
      std::size_t start = 0;
      for (std::size_t p; (p = row.find(u'|', start)) != String::npos; start = p + 1) cells.push_back(row.substr(start, p - start));
      cells.push_back(row.substr(start));
      out.push_back(cells[0] + u"|" + cells[1] + u"|" + cells[static_cast<std::size_t>(TextNo - 1)]);
    }
    return out;
  }
  // The index's order as record ids.
  std::vector<std::int32_t> order(TVuvRltnIdx Idx, const String& IndexName) {
    TVuvAccessor a(&rel(Idx), u"order");
    const std::int16_t no = rel(Idx).GetIndexNo(IndexName);
    EXPECT_GE(no, 0) << rtl::toUtf8(IndexName);
    std::vector<std::int32_t> ids;
    if (no < 0) return ids;
    a.SetAccess(no, false);
    for (std::int16_t r = a.First(); r == 0; r = a.Next()) ids.push_back(a.GetRecordId());
    return ids;
  }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string n = e.path().filename().string();
      if (n[0] == '~') names.push_back(n);
    }
    return names;
  }
  // Calculations that copy the column they name, read from the catalog's relations.
  void useCopyColumnCalculations() {
    services_.SetOnCreateCalculation([this](TVuvExpressionSyntax Kind, const String& Source) {
      return std::unique_ptr<TVuvCalculation>(std::make_unique<testexpr::CopyColumnCalculation>(
          Kind, Source, [this](TVuvRltnIdx Idx) -> const TVuvColumnDefs* {
            TVuvRelation* r = catalog_ ? catalog_->GetRelation(Idx) : nullptr;
            return r ? &r->ColumnDefs() : nullptr;
          }));
    });
  }
  // The old table as it was made: rows, indexes and their order.
  void expectOldIrat(TVuvRltnIdx Idx, const std::vector<String>& Rows, const std::vector<std::int32_t>& BySzam) {
    ASSERT_TRUE(rel(Idx).Active());
    EXPECT_EQ(rel(Idx).ColumnCount(), 4);
    EXPECT_EQ(irat(Idx, 4), Rows);
    EXPECT_EQ(order(Idx, u"BySzam"), BySzam);
    EXPECT_EQ(rel(Idx).GetIndexSpecification(rel(Idx).GetIndexNo(u"ByTargy"), true, false, 0, false), u"Targy, -Szam");
    EXPECT_NE(catalog_->GetAccessor(Idx), nullptr);
    EXPECT_TRUE(leftovers().empty());
  }
};

TEST_F(AlterTableTest, AddingDroppingAndRenamingColumnsKeepsTheRowsAndTheIndexes) {
  const TVuvRltnIdx idx = makeIrat();
  const std::vector<String> before = irat(idx, 3);
  const std::vector<std::int32_t> bySzam = order(idx, u"BySzam"), byTargy = order(idx, u"ByTargy");
  const std::int32_t nextId = rel(idx).ReadNextRecordId();

  int progress = 0;
  ASSERT_EQ(alter(idx, [&](std::int32_t, std::int32_t) {
    ++progress;
    return std::int16_t(0);
  }), 0)
      << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_GT(progress, 2);
  TVuvRelation& t = rel(idx);  // the same relation index
  ASSERT_TRUE(t.Active());
  ASSERT_EQ(t.ColumnCount(), 4);
  EXPECT_EQ(t.GetFieldName(3), u"Cim");
  EXPECT_EQ(t.GetDataType(3), 18);
  EXPECT_EQ(t.GetFieldName(4), u"Uj");
  EXPECT_EQ(irat(idx, 3), before);
  for (const String& row : rows(idx)) EXPECT_EQ(row.substr(row.rfind(u'|')), u"|");  // Uj is empty
  EXPECT_GE(t.ReadNextRecordId(), nextId);
  // The indexes came along with their names; the renamed column is renamed in their texts.
  EXPECT_EQ(t.GetIndexSpecification(t.GetIndexNo(u"ByTargy"), true, false, 0, false), u"Cim, -Szam");
  EXPECT_EQ(order(idx, u"BySzam"), bySzam);
  EXPECT_EQ(order(idx, u"ByTargy"), byTargy);
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(exists("Irat.tdbt"));
  // The default accessor works on the new table, and a new row gets a fresh id.
  append(idx, {{2, u"99"}, {3, u"új tárgy"}, {4, u"5"}});
  EXPECT_EQ(rows(idx).back(), IntToStr(nextId) + u"|99|új tárgy|5");

  // Reopened from its files, the database sees the same.
  catalog_->Close();
  open();
  const TVuvRltnIdx again = openTable(u"Irat");
  EXPECT_EQ(rel(again).GetFieldName(3), u"Cim");
  EXPECT_EQ(rows(again).size(), 41u);
  EXPECT_EQ(rel(again).GetIndexSpecification(rel(again).GetIndexNo(u"ByTargy"), true, false, 0, false), u"Cim, -Szam");
}

TEST_F(AlterTableTest, AManagedDatabaseRegistersTheNewColumns) {
  create("sys_UserTables.tdbt", {{u"Name", 18, 44, u""}, {u"FileName", 18, 255, u""}, {u"Key", 18, 40, u"", 16}});
  create("sys_UserColumns.tdbt", {{u"Table", 18, 44, u""}, {u"Name", 18, 40, u""}, {u"DataType", 2, 0, u""},
                                  {u"Param", 16, 0, u""}, {u"SelectOfLink", 18, 128, u""},
                                  {u"RangeOrFormula", 18, 128, u""}, {u"Default", 18, 128, u""}});
  create("Irat.tdbt", {{u"_Id", 9, 1, u""}, {u"Szam", 16, 0, u""}, {u"Targy", 1, 30, u""}, {u"Megj", 1, 20, u""}});
  TVuvCatalog& c = open();
  ASSERT_EQ(c.DbManagementLevel(), tmlManaged);
  const TVuvRltnIdx idx = c.AddTable(path("Irat.tdbt"), u"", 15, false);
  ASSERT_GT(idx, 2) << rtl::toUtf8(services_.LastErrorMsg());
  append(idx, {{2, u"1"}, {3, u"egy"}});
  ASSERT_EQ(alter(idx), 0) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_EQ(rows(1), (std::vector<String>{u"Irat|Irat.tdbt|"}));
  std::vector<String> columns;
  for (const String& row : rows(2)) columns.push_back(row.substr(0, row.find(u"|0|")));
  EXPECT_EQ(columns, (std::vector<String>{u"Irat|_Id|9", u"Irat|Szam|16", u"Irat|Cim|18", u"Irat|Uj|16"}));
  // Opened afresh, the database opens the restructured table from its registry.
  c.Close();
  TVuvCatalog& again = open();
  const TVuvRltnIdx irat = again.FindRltnIdx(u"Irat");
  ASSERT_GT(irat, 0);
  EXPECT_EQ(rows(irat), (std::vector<String>{u"1|1|egy|"}));
}

TEST_F(AlterTableTest, FullTextIndexesGoAlongOverTheRenamedColumns) {
  create("Szotar.tdbt", {{u"Szo", 18, 60, u""}, {u"Azon", 9, 1, u""}});
  const TVuvRltnIdx idx = makeIrat();
  const TVuvRltnIdx dictionary = openTable(u"Szotar");
  ASSERT_GE(rel(dictionary).CreateIndex(u"BySzo", u"Szo", false, 0, nullptr), 0);
  auto* before = dynamic_cast<TVuvBaseTable*>(&rel(idx));
  ASSERT_EQ(before->CreateFullTextIndex(u"Szoveg", u"Targy", u"Szotar", u" .", nullptr), 0)
      << rtl::toUtf8(services_.LastErrorMsg());
  auto search = [&](const String& Word) {
    TVuvFulltextResult result(1);
    EXPECT_EQ(dynamic_cast<TVuvBaseTable*>(&rel(idx))->SearchFullText({}, Word, &result, 0, nullptr), 0)
        << rtl::toUtf8(services_.LastErrorMsg());
    std::vector<std::int32_t> hits;
    for (std::int32_t i = 1; i <= result.MaxRecordCount(); ++i)
      if (result.IsIncluded(i)) hits.push_back(i);
    return hits;
  };
  const std::vector<std::int32_t> found = search(u"3");
  ASSERT_EQ(found.size(), 8u);  // "targy 3" of every fifth row

  // The index follows its column's new name.
  ASSERT_EQ(alter(idx), 0) << rtl::toUtf8(services_.LastErrorMsg());
  auto* after = dynamic_cast<TVuvBaseTable*>(&rel(idx));
  ASSERT_EQ(after->FullTextIndexCount(), 1);
  ASSERT_TRUE(after->CheckFullTextIndexOpen(1));
  EXPECT_EQ(after->GetFullTextIndex(1)->Name(), u"Szoveg");
  EXPECT_EQ(after->GetFullTextIndex(1)->FieldNames(), u"Cim");
  EXPECT_EQ(after->GetFullTextIndex(1)->Separators(), u" .");
  EXPECT_EQ(search(u"3"), found);
  EXPECT_TRUE(exists("Irat!Szoveg.tdbf"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(AlterTableTest, RelationTablesMoveWithTheirTable) {
  std::vector<String> links;
  const TVuvRltnIdx idx = makeLabelledIrat(links);
  ASSERT_GT(idx, 0);
  ASSERT_EQ(links.size(), 3u);
  ASSERT_EQ(alterLabelled(idx), 0) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_EQ(rows(idx), (std::vector<String>{u"1|irat 1||", u"2|irat 2||", u"3|irat 3||"}));
  const TVuvRltnIdx pairs = catalog_->FindRltnIdx(u"Irat!rel_Cimkek");
  ASSERT_GT(pairs, 0);
  std::vector<String> moved = rows(pairs);
  std::sort(moved.begin(), moved.end());
  EXPECT_EQ(moved, links);
  EXPECT_EQ(dynamic_cast<TVuvAdlColumnDef*>(rel(idx).GetColumnDef(4))->LinkedRltnIdx, pairs);
  EXPECT_TRUE(exists("Irat!rel_Cimkek.tdbt"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(AlterTableTest, AnOlderTableMovesToTheNewestLevel) {
  {
    TVuvBaseTable t(&services_);
    t.SetFileName(path("Regi.dat"));
    t.SetLevel(5);
    ASSERT_EQ(t.AddColumn(u"Szam", 16, 0, 0, u"", u""), 0);
    ASSERT_EQ(t.AddColumn(u"Nev", 1, 20, 0, u"", u""), 0);
    ASSERT_EQ(t.NewFile(&files_, nullptr, nullptr, nullptr), 0);
    t.Close();
  }
  open();
  const TVuvRltnIdx idx = catalog_->OpenTable(path("Regi.dat"), u"", 15, true, false, false);
  ASSERT_GT(idx, 0) << rtl::toUtf8(services_.LastErrorMsg());
  for (int i = 1; i <= 3; ++i) append(idx, {{1, IntToStr(i)}, {2, u"név " + IntToStr(i)}});
  ASSERT_GE(dynamic_cast<TVuvBaseTable*>(&rel(idx))->CreateUserIndex(u"ByNev", u"Nev", false, 0, nullptr), 0);
  const std::vector<String> before = rows(idx);
  Columns c;
  c.plain(u"Szam", 16).text(u"Nev", 20, 18);
  ASSERT_EQ(catalog_->AlterTable(idx, String(), temDefault, String(), 6, 1000, c.defs(), nullptr, nullptr, nullptr,
                                 transfer({{1, 1}, {2, 2}}), nullptr),
            0)
      << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_EQ(rel(idx).Level(), 6);
  EXPECT_EQ(rows(idx), before);
  EXPECT_TRUE(exists("Regi.tdbt"));
  EXPECT_TRUE(exists("Regi!ByNev.tdbi"));
  EXPECT_FALSE(exists("Regi.dat"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(AlterTableTest, ACalculatedIndexFollowsTheRenamedColumn) {
  useCopyColumnCalculations();
  const TVuvRltnIdx idx = makeIrat();
  ASSERT_GE(dynamic_cast<TVuvBaseTable*>(&rel(idx))->CreateUserIndex(u"ByCalc", u"(Targy)", false, 0, nullptr), 0)
      << rtl::toUtf8(services_.LastErrorMsg());
  const std::vector<std::int32_t> byCalc = order(idx, u"ByCalc");
  ASSERT_EQ(byCalc.size(), 40u);
  ASSERT_EQ(alter(idx), 0) << rtl::toUtf8(services_.LastErrorMsg());
  TVuvRelation& t = rel(idx);
  EXPECT_EQ(t.GetIndexSpecification(t.GetIndexNo(u"ByCalc"), true, false, 0, false), u"(Cim)");
  EXPECT_EQ(order(idx, u"ByCalc"), byCalc);
}

TEST_F(AlterTableTest, TheDefinitionSerialAndTheColumnRolesFollowTheRelationThroughChanges) {
  useCopyColumnCalculations();
  const TVuvRltnIdx idx = makeIrat();
  TVuvRelation* const t = &rel(idx);
  auto* table = dynamic_cast<TVuvBaseTable*>(t);
  ASSERT_NE(table, nullptr);
  using List = std::vector<std::int16_t>;
  // Asked before any change, so that what is gathered now would be kept if nothing told it.
  EXPECT_EQ(t->ColumnRoles().Calculated, List{});
  EXPECT_EQ(t->ColumnRoles().Long, List{});
  EXPECT_EQ(t->ColumnRoles().FixedDates, List{});
  std::vector<std::uint64_t> serials{t->DefinitionSerial()};
  auto changed = [&]() {
    const std::uint64_t now = t->DefinitionSerial();
    const bool fresh = std::find(serials.begin(), serials.end(), now) == serials.end();
    serials.push_back(now);
    return fresh;
  };

  // An index added and removed.
  EXPECT_FALSE(changed());
  const std::int16_t byMegj = table->CreateUserIndex(u"ByMegj", u"Megj", false, 0, nullptr);
  ASSERT_GE(byMegj, 0) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_TRUE(changed());
  ASSERT_EQ(table->DeleteIndex(t->GetIndexNo(u"ByMegj")), 0) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_TRUE(changed());

  // Restructured: the same relation object with other columns (a non-null date, a nullable
  // time stamp, a memo and a column calculated from Szam).
  Columns c;
  c.plain(u"_Id", 9).plain(u"Szam", 16).text(u"Targy", 30).plain(u"Nap", ctDate);
  c.plain(u"Ido", ctTimeStamp, coNullable | coHasNullByte).plain(u"Megj", ctMemo).plain(u"Masolat", 16, coCalculated);
  TVuvColumnDefs defs;
  for (int i = 0; i < c.defs().Count(); ++i) defs.Add(c.defs()[i]->Clone());
  defs[6]->SetCalculation(services_.CreateCalculation(u"Szam", 6));
  ASSERT_EQ(catalog_->AlterTable(idx, String(), temDefault, String(), 6, 1000, defs, nullptr, nullptr, nullptr,
                                 transfer({{1, 1}, {2, 2}, {3, 3}}), nullptr),
            0)
      << rtl::toUtf8(services_.LastErrorMsg());
  ASSERT_EQ(&rel(idx), t);
  ASSERT_EQ(t->ColumnCount(), 7);
  EXPECT_TRUE(changed());
  EXPECT_EQ(t->ColumnRoles().Calculated, List{7});
  EXPECT_EQ(t->ColumnRoles().Long, List{6});
  EXPECT_EQ(t->ColumnRoles().FixedDates, List{4});
  EXPECT_FALSE(changed());

  // What is done per record follows: a new record's non-null date holds the first day, its
  // nullable time stamp stays null, and the calculated column is computed.
  append(idx, {{2, u"77"}, {3, u"új"}});
  std::vector<std::uint8_t> record(static_cast<std::size_t>(t->RecordSize()));
  {
    TVuvStepRead lock(*t);
    ASSERT_EQ(t->ReadRecord(t->GetLastRecordNo(), record.data()), 0);
  }
  std::int32_t day = 0;
  std::memcpy(&day, record.data() + t->GetFieldPos(4), 4);
  EXPECT_EQ(day, 1 * 512 + 1 * 32 + 1);
  TVuvTimeStamp stamp;
  EXPECT_FALSE(t->GetTimeStamp(record.data(), 5, stamp));
  std::int32_t copied = 0;
  EXPECT_TRUE(t->GetInt32(record.data(), 7, copied));
  EXPECT_EQ(copied, 77);

  // Closed and opened again, and another relation: never a serial seen before.
  t->Close();
  EXPECT_TRUE(changed());
  ASSERT_EQ(catalog_->ReopenRelation(idx, false, false), 0) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_TRUE(changed());
  EXPECT_EQ(t->ColumnRoles().FixedDates, List{4});
  create("Masik.tdbt", {{u"_Id", 9, 1, u""}, {u"Nap", ctDate, 0, u""}});
  const TVuvRltnIdx other = openTable(u"Masik");
  EXPECT_EQ(std::find(serials.begin(), serials.end(), rel(other).DefinitionSerial()), serials.end());
  EXPECT_EQ(rel(other).ColumnRoles().FixedDates, List{2});
}

TEST_F(AlterTableTest, OnlyABaseTableWithRightsToRestructureIsAltered) {
  create("Irat.tdbt", {{u"Szam", 16, 0, u""}, {u"Targy", 1, 30, u""}});
  open();
  const TVuvRltnIdx alias = [&] {
    const TVuvRltnIdx base = openTable(u"Irat");
    return catalog_->OpenVirtualRelation(u"Masik", &rel(base));
  }();
  ASSERT_GT(alias, 0);
  Columns c;
  c.plain(u"Szam", 16);
  EXPECT_EQ(catalog_->AlterTable(alias, String(), temDefault, String(), 6, 1000, c.defs(), nullptr, nullptr, nullptr,
                                 transfer({{1, 1}}), nullptr),
            -engine::errRestructureRightMissing);
  catalog_->CloseRelation(alias, false, true);
  catalog_->CloseUnneededTables(false, false);
  // Opened to append and edit only.
  const TVuvRltnIdx idx = catalog_->OpenTable(u"Irat", u"", tarAppend | tarEdit, true, false, false);
  ASSERT_GT(idx, 0);
  EXPECT_EQ(catalog_->AlterTable(idx, String(), temDefault, String(), 6, 1000, c.defs(), nullptr, nullptr, nullptr,
                                 transfer({{1, 1}}), nullptr),
            -engine::errRestructureRightMissing);
  EXPECT_EQ(services_.LastErrorMsg(), u"Right for restructuring the table \"Irat\" is missing");
  EXPECT_EQ(rel(idx).ColumnCount(), 2);
}

TEST_F(AlterTableTest, ATemporaryTableStaysTemporary) {
  open();
  Columns c;
  c.plain(u"Szam", 16).text(u"Nev", 20);
  const TVuvRltnIdx idx = catalog_->CreateAndOpenTempTable(u"Munka", c.defs());
  ASSERT_GT(idx, 0) << rtl::toUtf8(services_.LastErrorMsg());
  ASSERT_TRUE(rel(idx).Temporary);
  for (int i = 1; i <= 3; ++i) append(idx, {{1, IntToStr(i)}, {2, u"n" + IntToStr(i)}});
  // The temporary table was opened for appending and indexing only; it takes every right to
  // be restructured.
  rel(idx).SetRights(15);
  Columns wider;
  wider.plain(u"Szam", 16).text(u"Nev", 40, 18).plain(u"Uj", 16, coNullable | coHasNullByte);
  ASSERT_EQ(catalog_->AlterTable(idx, String(), temDefault, String(), 6, 1000, wider.defs(), nullptr, nullptr, nullptr,
                                 transfer({{1, 1}, {2, 2}}), nullptr),
            0)
      << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_TRUE(rel(idx).Temporary);
  EXPECT_EQ(rows(idx), (std::vector<String>{u"1|n1|", u"2|n2|", u"3|n3|"}));
  const String file = dynamic_cast<TVuvBaseTable*>(&rel(idx))->FileName();
  ASSERT_TRUE(fs::exists(rtl::toUtf8(file)));
  EXPECT_EQ(catalog_->CloseRelation(idx, false, true), 0);
  EXPECT_FALSE(fs::exists(rtl::toUtf8(file)));
  EXPECT_TRUE(fs::is_empty(dir_ / "privat"));
}

TEST_F(AlterTableTest, LeftoversOfAnEarlierAttemptDoNotStandInTheWay) {
  // A working table and a backup that a crashed attempt left behind.
  create("~Irat.tdbt", {{u"Regi", 16, 0, u""}});
  create("~~Irat.tdbt", {{u"Mentett", 16, 0, u""}});
  const auto backupSize = fs::file_size(dir_ / "~~Irat.tdbt");
  const TVuvRltnIdx idx = makeIrat();
  const std::vector<String> before = irat(idx, 3);
  ASSERT_EQ(alter(idx), 0) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_EQ(irat(idx, 3), before);
  // The working table was made anew and moved into place; a backup of that name is not this
  // table's and stays as it was.
  EXPECT_EQ(leftovers(), (std::vector<std::string>{"~~Irat.tdbt"}));
  EXPECT_EQ(fs::file_size(dir_ / "~~Irat.tdbt"), backupSize);
}

TEST_F(AlterTableTest, ColumnsThatTradeNamesTradeThemInIndexTextsToo) {
  create("Csere.tdbt", {{u"A", 16, 0, u""}, {u"B", 16, 0, u""}});
  open();
  const TVuvRltnIdx idx = openTable(u"Csere");
  for (int i = 1; i <= 5; ++i) append(idx, {{1, IntToStr(i)}, {2, IntToStr(10 - i)}});
  ASSERT_GE(dynamic_cast<TVuvBaseTable*>(&rel(idx))->CreateUserIndex(u"AB", u"A, -B", false, 0, nullptr), 0);
  Columns c;
  c.plain(u"B", 16).plain(u"A", 16);  // the first column is called B now, the second A
  ASSERT_EQ(catalog_->AlterTable(idx, String(), temDefault, String(), 6, 1000, c.defs(), nullptr, nullptr, nullptr,
                                 transfer({{1, 1}, {2, 2}}), nullptr),
            0)
      << rtl::toUtf8(services_.LastErrorMsg());
  TVuvRelation& t = rel(idx);
  EXPECT_EQ(t.GetIndexSpecification(t.GetIndexNo(u"AB"), true, false, 0, false), u"B, -A");
  EXPECT_EQ(rows(idx).front(), u"1|9");
}

TEST_F(AlterTableTest, AFailedCopyLeavesTheOldTableIntact) {
  const TVuvRltnIdx idx = makeIrat();
  const std::vector<String> before = irat(idx, 4);
  const std::vector<std::int32_t> bySzam = order(idx, u"BySzam");
  // Every write into the new table's data file fails from the second one on.
  faults_->addFault(testsupport::FaultOp::Write, 2).times(testsupport::kEveryLater).onFile(u"~Irat.tdbt");
  EXPECT_LT(alter(idx), 0);
  faults_->clearFaults();
  EXPECT_NE(services_.LastErrorCode(), 0);
  expectOldIrat(idx, before, bySzam);
  // And it can be restructured once the disk is sound again.
  ASSERT_EQ(alter(idx), 0) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_EQ(rel(idx).GetFieldName(3), u"Cim");
}

TEST_F(AlterTableTest, AFailureWhileTheFilesChangePlacesBringsTheOldFilesBack) {
  const TVuvRltnIdx idx = makeIrat();
  const std::vector<String> before = irat(idx, 4);
  const std::vector<std::int32_t> bySzam = order(idx, u"BySzam");
  // The old files are already under their backup name when the new data file cannot move.
  faults_->addFault(testsupport::FaultOp::Rename).onFile(u"~Irat.tdbt");
  EXPECT_LT(alter(idx), 0);
  EXPECT_EQ(faults_->hits(testsupport::FaultOp::Rename), 1);
  faults_->clearFaults();
  expectOldIrat(idx, before, bySzam);
  // The same when the old index file cannot become part of the backup.
  faults_->addFault(testsupport::FaultOp::Rename).onFile(u"Irat!ByTargy.tdbi");
  EXPECT_LT(alter(idx), 0);
  EXPECT_EQ(faults_->hits(testsupport::FaultOp::Rename), 2);
  faults_->clearFaults();
  expectOldIrat(idx, before, bySzam);
}

TEST_F(AlterTableTest, AStoppedCopyIsCanceledAndTheOldTableStays) {
  const TVuvRltnIdx idx = makeIrat();
  const std::vector<String> before = irat(idx, 4);
  const std::vector<std::int32_t> bySzam = order(idx, u"BySzam");
  EXPECT_EQ(alter(idx, [](std::int32_t Done, std::int32_t) { return std::int16_t(Done >= 10 ? 1 : 0); }),
            -engine::errOperationCanceled);
  expectOldIrat(idx, before, bySzam);
}

class AlterKilledTest : public AlterTableTest {
 protected:
  // A process restructuring Irat is killed at the step the rule names: it kills itself there
  // through the file system. Answers the rows Irat had before.
  std::vector<String> killAlterAt(testsupport::FaultOp Op, const char16_t* FileName) {
    const TVuvRltnIdx idx = makeIrat();
    const std::vector<String> before = irat(idx, 3);
    catalog_->Close();
    catalog_.reset();
    const pid_t child = fork();
    if (child == 0) {
      open();
      const TVuvRltnIdx again = catalog_->OpenTable(path("Irat"), u"", 15, true, false, false);
      faults_->addFault(Op).onFile(FileName).mode(testsupport::FaultMode::Kill);
      if (again > 0) alter(again);
      _exit(1);  // only when the kill never came
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    return before;
  }
  std::vector<std::string> backupFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string n = e.path().filename().string();
      if (n.rfind("~~", 0) == 0) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(AlterKilledTest, KilledBeforeTheNewFilesMovedTheOldTableComesBack) {
  // Killed when the new data file is about to take the table's name: the old files are
  // under the backup name only.
  const std::vector<String> before = killAlterAt(testsupport::FaultOp::Rename, u"~Irat.tdbt");
  ASSERT_FALSE(exists("Irat.tdbt"));
  ASSERT_TRUE(exists("~~Irat.tdbt"));
  open();
  {
    // While another session has the backup open, it stays as it is.
    HelperProcess other;
    ASSERT_EQ(other.call("open " + (dir_ / "~~Irat.tdbt").string() + " 2 0"), "ok 0");
    EXPECT_LT(catalog_->OpenTable(path("Irat"), u"", 15, true, false, false), 0);
    EXPECT_TRUE(exists("~~Irat.tdbt"));
    EXPECT_EQ(other.call("close"), "ok");
  }
  const TVuvRltnIdx idx = catalog_->OpenTable(path("Irat"), u"", 15, true, false, false);
  ASSERT_GT(idx, 0) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_EQ(rel(idx).GetFieldName(3), u"Targy");
  EXPECT_EQ(irat(idx, 3), before);
  EXPECT_EQ(rel(idx).GetIndexSpecification(rel(idx).GetIndexNo(u"ByTargy"), true, false, 0, false), u"Targy, -Szam");
  EXPECT_EQ(order(idx, u"BySzam").size(), before.size());
  EXPECT_FALSE(exists("~~Irat.tdbt"));
  EXPECT_FALSE(exists("~~Irat.alt"));
  // And the restructuring goes through now.
  ASSERT_EQ(alter(idx), 0) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_EQ(irat(idx, 3), before);
}

TEST_F(AlterKilledTest, KilledBeforeTheBackupWentTheBackupGoesOnTheNextOpening) {
  // Killed when the backup's data file is about to be deleted: the new table is in place.
  const std::vector<String> before = killAlterAt(testsupport::FaultOp::Delete, u"~~Irat.tdbt");
  ASSERT_TRUE(exists("Irat.tdbt"));
  ASSERT_TRUE(exists("~~Irat.tdbt"));
  const std::vector<std::string> left = backupFiles();
  open();
  const TVuvRltnIdx idx = catalog_->OpenTable(path("Irat"), u"", 15, true, false, false);
  ASSERT_GT(idx, 0) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_EQ(rel(idx).GetFieldName(3), u"Cim");
  EXPECT_EQ(irat(idx, 3), before);
  EXPECT_EQ(rel(idx).GetIndexSpecification(rel(idx).GetIndexNo(u"ByTargy"), true, false, 0, false), u"Cim, -Szam");
  EXPECT_FALSE(exists("~~Irat.tdbt"));
  EXPECT_FALSE(exists("~~Irat.alt"));
  EXPECT_TRUE(backupFiles().empty()) << left.size();
}

// A table's files change names one by one. Killed between two of them, as the old table's
// files go to the backup (its data file moved, an index not yet) or as the new table's come
// in (its data file in place, an index still under the working name): the next opening
// finds the old table whole or the new one whole, and no backup is left.
TEST_F(AlterKilledTest, KilledBetweenTheFilesOfOneTableTheNextOpeningFindsATableWhole) {
  struct Case {
    const char16_t* file;  // killed as this file was about to be renamed
    const char16_t* third;  // the third column of the table found
    const char16_t* byTargy;  // the text of its index ByTargy
  };
  const Case cases[] = {{u"Irat!ByTargy.tdbi", u"Targy", u"Targy, -Szam"}, {u"~Irat!ByTargy.tdbi", u"Cim", u"Cim, -Szam"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::toUtf8(c.file));
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.is_regular_file()) fs::remove(e.path());
    const std::vector<String> before = killAlterAt(testsupport::FaultOp::Rename, c.file);
    open();
    const TVuvRltnIdx idx = catalog_->OpenTable(path("Irat"), u"", 15, true, false, false);
    ASSERT_GT(idx, 0) << rtl::toUtf8(services_.LastErrorMsg());
    EXPECT_EQ(rel(idx).GetFieldName(3), c.third);
    EXPECT_EQ(irat(idx, 3), before);
    EXPECT_EQ(rel(idx).GetIndexSpecification(rel(idx).GetIndexNo(u"ByTargy"), true, false, 0, false), c.byTargy);
    EXPECT_EQ(order(idx, u"BySzam").size(), before.size());
    EXPECT_TRUE(backupFiles().empty()) << backupFiles().size();
    catalog_->Close();
    catalog_.reset();
  }
}

TEST_F(AlterKilledTest, ABackupNoRestructuringNamesIsLeftAlone) {
  // Without the note a "~~" table is somebody's own: neither restored nor deleted.
  create("~~Irat.tdbt", {{u"Mentett", 16, 0, u""}});
  open();
  EXPECT_LT(catalog_->OpenTable(path("Irat"), u"", 15, true, false, false), 0);
  EXPECT_TRUE(exists("~~Irat.tdbt"));
  create("Irat.tdbt", {{u"Sajat", 16, 0, u""}});
  EXPECT_GT(catalog_->OpenTable(path("Irat"), u"", 15, true, false, false), 0);
  EXPECT_TRUE(exists("~~Irat.tdbt"));
}

// A table with a relation column: its relation table moves to the backup's name before the
// table does, and the new table's relation table moves in before the new data file. Wherever
// the process dies on the way, the next opening gives the table with its pairs, and no
// "~~" file is left once the table opened whole.
TEST_F(AlterKilledTest, RelationTablesComeBackOrGoWithTheirTable) {
  struct Case {
    testsupport::FaultOp op;
    const char16_t* file;
    std::int16_t columns;  // 3: the old table came back; 4: the new one stands
    bool working;          // the unfinished new table keeps its relation table
  };
  const Case cases[] = {
      {testsupport::FaultOp::Rename, u"Irat.tdbt", 3, true},   // the old relation table has moved
      {testsupport::FaultOp::Rename, u"~Irat.tdbt", 3, true},  // the new relation table has moved in
      {testsupport::FaultOp::Delete, u"~~Irat.tdbt", 4, false},  // the backup was about to go
      {testsupport::FaultOp::Delete, u"~~Irat!rel_Cimkek.tdbt", 4, false},  // only its relation table was left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::toUtf8(c.file));
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.is_regular_file()) fs::remove(e.path());
    std::vector<String> links;
    TVuvRltnIdx idx = makeLabelledIrat(links);
    ASSERT_GT(idx, 0);
    ASSERT_EQ(links.size(), 3u);
    catalog_->Close();
    catalog_.reset();
    const pid_t child = fork();
    if (child == 0) {
      open();
      const TVuvRltnIdx again = catalog_->OpenTable(path("Irat"), u"", 15, true, false, false);
      faults_->addFault(c.op).onFile(c.file).mode(testsupport::FaultMode::Kill);
      if (again > 0) alterLabelled(again);
      _exit(1);  // only when the kill never came
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_TRUE(exists("~~Irat.alt"));
    ASSERT_TRUE(exists("~~Irat!rel_Cimkek.tdbt"));  // the old relation table waits under the backup's name

    open();
    idx = catalog_->OpenTable(path("Irat"), u"", 15, true, false, false);
    ASSERT_GT(idx, 0) << rtl::toUtf8(services_.LastErrorMsg());
    EXPECT_EQ(rel(idx).ColumnCount(), c.columns);
    EXPECT_EQ(rows(idx).size(), 3u);
    const TVuvRltnIdx pairsAfter = catalog_->FindRltnIdx(u"Irat!rel_Cimkek");
    ASSERT_GT(pairsAfter, 0);
    std::vector<String> after = rows(pairsAfter);
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, links);
    EXPECT_TRUE(backupFiles().empty()) << backupFiles().size();
    EXPECT_EQ(exists("~Irat!rel_Cimkek.tdbt"), c.working);
    catalog_->Close();
    catalog_.reset();
  }
}

// Deleting an index or a table of Irat in a process killed at the step the rule names (the
// process kills itself there through the file system).
class TableFilesKilledTest : public AlterTableTest {
 protected:
  // Irat as makeIrat leaves it; answers its rows, as irat(Idx, 3) reads them.
  std::vector<String> killAt(testsupport::FaultOp Op, const char16_t* FileName,
                             const std::function<void(TVuvRltnIdx)>& Step) {
    const TVuvRltnIdx idx = makeIrat();
    const std::vector<String> before = irat(idx, 3);
    catalog_->Close();
    catalog_.reset();
    const pid_t child = fork();
    if (child == 0) {
      open();
      const TVuvRltnIdx again = catalog_->OpenTable(path("Irat"), u"", 15, true, false, false);
      faults_->addFault(Op).onFile(FileName).mode(testsupport::FaultMode::Kill);
      if (again > 0) Step(again);
      _exit(1);  // only when the kill never came
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    return before;
  }
  TVuvBaseTable& table(TVuvRltnIdx Idx) { return dynamic_cast<TVuvBaseTable&>(rel(Idx)); }
  // The rows the table check writes about the table: none for a clean table.
  std::int32_t findings(TVuvRltnIdx Idx) {
    const std::int16_t results = catalog_->CheckTable(Idx, nullptr);
    EXPECT_GT(results, 0) << rtl::toUtf8(services_.LastErrorMsg());
    return results > 0 ? static_cast<std::int32_t>(rows(results).size()) : -1;
  }
};

TEST_F(TableFilesKilledTest, AnIndexWhoseDeletionWasKilledIsWholeOrGoneAndCanBeMadeAgain) {
  // Killed at the first write of the data file, and at the deletion of the index file.
  const std::pair<testsupport::FaultOp, const char16_t*> steps[] = {
      {testsupport::FaultOp::Write, u"Irat.tdbt"}, {testsupport::FaultOp::Delete, u"Irat!BySzam.tdbi"}};
  for (const auto& [op, file] : steps) {
    SCOPED_TRACE(rtl::toUtf8(file));
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.is_regular_file()) fs::remove(e.path());
    const std::vector<String> before = killAt(op, file, [this](TVuvRltnIdx Idx) {
      table(Idx).DeleteIndex(table(Idx).GetIndexNo(u"BySzam"));
    });
    open();
    const TVuvRltnIdx idx = catalog_->OpenTable(path("Irat"), u"", 15, true, false, false);
    ASSERT_GT(idx, 0) << rtl::toUtf8(services_.LastErrorMsg());
    EXPECT_EQ(irat(idx, 3), before);
    if (table(idx).GetIndexNo(u"BySzam") < 0) {
      EXPECT_GE(table(idx).CreateUserIndex(u"BySzam", u"Szam", false, 0, nullptr), 0)
          << rtl::toUtf8(services_.LastErrorMsg());
    }
    EXPECT_EQ(order(idx, u"BySzam").size(), before.size());
    EXPECT_EQ(findings(idx), 0);
    catalog_->Close();
    catalog_.reset();
  }
}

TEST_F(TableFilesKilledTest, ATableWhoseDeletionWasKilledAfterItsDataFileGivesWayToANewTableOfItsName) {
  killAt(testsupport::FaultOp::Delete, u"Irat!BySzam.tdbi", [this](TVuvRltnIdx) {
    catalog_->DeleteTable(path("Irat"), u"", rfmAll, {});
  });
  ASSERT_FALSE(exists("Irat.tdbt"));
  ASSERT_TRUE(exists("Irat!BySzam.tdbi"));
  // Made again with its rows and indexes, as new.
  const TVuvRltnIdx idx = makeIrat();
  ASSERT_GT(idx, 0);
  EXPECT_EQ(rows(idx).size(), 40u);
  EXPECT_EQ(order(idx, u"BySzam").size(), 40u);
  EXPECT_EQ(findings(idx), 0);
}

TEST_F(AlterTableTest, ATableInUseIsRefused) {
  const TVuvRltnIdx idx = makeIrat();
  const std::vector<String> before = irat(idx, 4);
  const std::vector<std::int32_t> bySzam = order(idx, u"BySzam");
  {
    // A second accessor of this session.
    TVuvAccessor second(&rel(idx), u"second");
    EXPECT_EQ(alter(idx), -engine::errTableStillAccessed);
    EXPECT_EQ(services_.LastErrorMsg(), u"The table \"Irat\" is still accessed by this session");
    expectOldIrat(idx, before, bySzam);
    EXPECT_EQ(second.First(), 0);
  }
  {
    // Another process has the table open.
    HelperProcess other;
    ASSERT_EQ(other.call("open " + (dir_ / "Irat.tdbt").string() + " 2 0"), "ok 0");
    EXPECT_LT(alter(idx), 0);
    expectOldIrat(idx, before, bySzam);
    EXPECT_EQ(other.call("records"), "ok 40");
    EXPECT_EQ(other.call("close"), "ok");
  }
  ASSERT_EQ(alter(idx), 0) << rtl::toUtf8(services_.LastErrorMsg());
}

// ---- The virtual system tables ------------------------------------------------------------------

class SystemTablesTest : public CatalogAlterTest {
 protected:
  // Partner (_Id, Kod primary key, Nev, Tipus enumeration, Egyenleg float, Teljes calculated;
  // check NemNegativ; index ByNev descending) and Irat (_Id, Szam, PKod referring to
  // Partner.Kod: updates refused, deletes cascading; unique index ByKod on PKod and Szam).
  void makeDatabase() {
    {
      TVuvBaseTable t(&services_);
      t.SetFileName(path("Partner.tdbt"));
      ASSERT_EQ(t.AddColumn(u"_Id", 9, 1, 0, u"", u""), 0);
      ASSERT_EQ(t.AddColumn(u"Kod", 1, 10, 0, u"", u""), 0);
      ASSERT_EQ(t.AddColumn(u"Nev", 18, 30, 0, u"", u""), 0);
      ASSERT_EQ(t.AddColumn(u"Tipus", 8, 0, 0, u"Magan,Ceg", u""), 0);
      ASSERT_EQ(t.AddColumn(u"Egyenleg", 3, 2, 0, u"", u""), 0);
      ASSERT_EQ(t.AddColumn(u"Teljes", 18, 60, coCalculated, u"", u"Kod + Nev"), 0);
      TVuvNamedDefs keys, checks;
      auto primary = std::make_unique<TVuvCandidateKeyDef>(u"", u"", true);
      primary->AddColumnName(u"Kod");
      keys.Add(std::move(primary));
      checks.Add(std::make_unique<TVuvCheckDef>(u"NemNegativ", services_.CreateCondition(u"Egyenleg >= 0", 6)));
      ASSERT_EQ(t.NewFile(&files_, &checks, &keys, nullptr), 0) << rtl::toUtf8(services_.LastErrorMsg());
      t.Close();
    }
    {
      TVuvBaseTable t(&services_);
      t.SetFileName(path("Irat.tdbt"));
      ASSERT_EQ(t.AddColumn(u"_Id", 9, 1, 0, u"", u""), 0);
      ASSERT_EQ(t.AddColumn(u"Szam", 16, 0, 0, u"", u""), 0);
      ASSERT_EQ(t.AddColumn(u"PKod", 1, 10, 40, u"", u""), 0);
      TVuvNamedDefs foreign;
      foreign.Add(TVuvForeignKeyDef::CreateStr(u"IratPartner", u"PKod", u"Partner", u"Kod", traNone, traCascade));
      ASSERT_EQ(t.NewFile(&files_, nullptr, nullptr, &foreign), 0) << rtl::toUtf8(services_.LastErrorMsg());
      t.Close();
    }
    open();
    const TVuvRltnIdx partner = openTable(u"Partner"), irat = openTable(u"Irat");
    ASSERT_GE(dynamic_cast<TVuvBaseTable*>(&rel(partner))->CreateUserIndex(u"ByNev", u"-Nev", false, 0, nullptr), 0)
        << rtl::toUtf8(services_.LastErrorMsg());
    ASSERT_GE(dynamic_cast<TVuvBaseTable*>(&rel(irat))->CreateUserIndex(u"ByKod", u"PKod, Szam", true, 0, nullptr), 0)
        << rtl::toUtf8(services_.LastErrorMsg());
    catalog_->CloseRelation(irat, true, true);
    catalog_->CloseRelation(partner, true, true);
    catalog_->CloseUnneededTables(false, false);
  }
  // The rows of a system table, sorted (the tables come in the folder's order).
  std::vector<String> system(const char16_t* Name) {
    const TVuvRltnIdx idx = catalog_->OpenTable(Name, u"", 0, false, false, false);
    EXPECT_GT(idx, 0) << rtl::toUtf8(services_.LastErrorMsg());
    if (idx <= 0) return {};
    std::vector<String> out = rows(idx);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(SystemTablesTest, DescribeEveryTableOfTheDatabase) {
  makeDatabase();
  using Rows = std::vector<String>;
  EXPECT_EQ(system(u"sys_UserTables"), (Rows{u"Irat|Irat.tdbt|", u"Partner|Partner.tdbt|"}));
  // Name, ordinal, type, nullable, precision, expression type, expression, collation or the like.
  EXPECT_EQ(system(u"sys_UserColumns"), (Rows{
                                            u"Irat|PKod|3|1|True|10|0||ZuzudEV",
                                            u"Irat|Szam|2|16|False||0||",
                                            u"Irat|_Id|1|9|False||0||",
                                            u"Partner|Egyenleg|5|3|False|2|0||",
                                            u"Partner|Kod|2|1|False|10|0||ZuzudEV",
                                            u"Partner|Nev|3|18|False|30|0||ZuzudEV",
                                            u"Partner|Teljes|6|18|False|60|4|Kod + Nev|ZuzudEV",
                                            u"Partner|Tipus|4|8|False||0||Magan,Ceg",
                                            u"Partner|_Id|1|9|False||0||",
                                        }));
  // The unique indexes (not the record-id index, which is not unique), checks and foreign keys.
  EXPECT_EQ(system(u"sys_UserTableConstraints"),
            (Rows{u"ByKod|Irat|Unique", u"IratPartner|Irat|ForeignKey", u"NemNegativ|Partner|Check",
                  u"sys_Primary|Partner|PrimaryKey"}));
  EXPECT_EQ(system(u"sys_UserKeyColumns"), (Rows{u"Irat|ByKod|PKod|3", u"Irat|ByKod|Szam|2", u"Irat|sys_Inr|_Id|1",
                                                 u"Partner|sys_Inr|_Id|1", u"Partner|sys_Primary|Kod|2"}));
  EXPECT_EQ(system(u"sys_UserCheckConstraints"), (Rows{u"Partner|NemNegativ|Egyenleg >= 0"}));
  EXPECT_EQ(system(u"sys_UserReferentialConstraints"), (Rows{u"Irat|IratPartner|Partner|sys_Primary|NoAction|Cascade"}));
  EXPECT_EQ(system(u"sys_UserIndexes"),
            (Rows{u"Irat|ByKod|Hierarchical|True", u"Irat|sys_Inr|Hierarchical|False", u"Partner|ByNev|Hierarchical|False",
                  u"Partner|sys_Inr|Hierarchical|False", u"Partner|sys_Primary|Hierarchical|True"}));
  EXPECT_EQ(system(u"sys_UserIndexColumns"),
            (Rows{u"Irat|ByKod|PKod|1|Ascending", u"Irat|ByKod|Szam|2|Ascending", u"Irat|sys_Inr|_Id|1|Ascending",
                  u"Partner|ByNev|Nev|1|Descending", u"Partner|sys_Inr|_Id|1|Ascending",
                  u"Partner|sys_Primary|Kod|1|Ascending"}));
  // The tables described were opened for the while only.
  EXPECT_EQ(catalog_->FindRltnIdx(u"Partner"), 0);
  EXPECT_EQ(catalog_->FindRltnIdx(u"Irat"), 0);
}

TEST_F(SystemTablesTest, EachOpeningBuildsAFreshTemporaryTable) {
  makeDatabase();
  const TVuvRltnIdx partner = openTable(u"Partner");  // open before: stays open
  const TVuvRltnIdx first = catalog_->OpenTable(u"sys_UserColumns", u"", 0, false, false, false);
  const TVuvRltnIdx second = catalog_->OpenTable(u"SYS_USERCOLUMNS", u"", 0, false, false, false);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  EXPECT_NE(first, second);
  EXPECT_NE(rel(first).StdName(), rel(second).StdName());
  EXPECT_TRUE(rel(first).Temporary);
  EXPECT_TRUE(rel(second).Temporary);
  EXPECT_EQ(rows(first), rows(second));
  EXPECT_EQ(rows(first).size(), 9u);
  EXPECT_EQ(catalog_->GetRelation(partner)->StdName(), u"Partner");
  EXPECT_EQ(catalog_->FindRltnIdx(u"Irat"), 0);
  // Closed, a system table goes with its files.
  const String file = dynamic_cast<TVuvBaseTable*>(&rel(first))->FileName();
  EXPECT_TRUE(fs::exists(rtl::toUtf8(file)));
  EXPECT_EQ(catalog_->CloseRelation(first, false, true), 0);
  EXPECT_FALSE(fs::exists(rtl::toUtf8(file)));
  // Other names beginning with "sys_" are no system tables.
  EXPECT_EQ(catalog_->OpenTable(u"sys_UserViews", u"", 0, false, false, false), -37);
}

TEST_F(SystemTablesTest, FullTextIndexesAreListedWithTheirColumns) {
  create("Szotar.tdbt", {{u"Szo", 18, 60, u""}, {u"Azon", 9, 1, u""}});
  create("Doc.tdbt", {{u"Cim", 18, 40, u""}, {u"Szoveg", 19, 0, u""}});
  open();
  const TVuvRltnIdx dictionary = openTable(u"Szotar"), doc = openTable(u"Doc");
  ASSERT_GE(rel(dictionary).CreateIndex(u"BySzo", u"Szo", false, 0, nullptr), 0);
  ASSERT_EQ(dynamic_cast<TVuvBaseTable*>(&rel(doc))->CreateFullTextIndex(u"Ft", u"Szoveg,Cim", u"Szotar", u"", nullptr), 0)
      << rtl::toUtf8(services_.LastErrorMsg());
  using Rows = std::vector<String>;
  // A full-text index is of the third kind, which the enumeration has no name for.
  EXPECT_EQ(system(u"sys_UserIndexes"), (Rows{u"Doc|Ft||False", u"Szotar|BySzo|Hierarchical|False",
                                              u"Szotar|sys_Inr|Hierarchical|False"}));
  EXPECT_EQ(system(u"sys_UserIndexColumns"), (Rows{u"Doc|Ft|Cim|2|", u"Doc|Ft|Szoveg|1|", u"Szotar|BySzo|Szo|1|Ascending",
                                                   u"Szotar|sys_Inr|Azon|1|Ascending"}));
}

}  // namespace
