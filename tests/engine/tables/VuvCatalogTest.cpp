#include "engine/tables/VuvCatalog.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvPageMan.h"
#include "engine/storage/ZazMemory.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/storage/ZazUtils.h"
#include "engine/storage/dwCompoundFile.h"
#include "engine/tables/VuvAccessorSet.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/RtlString.h"
#include "engine/tables/VuvVirtualRelation.h"
#include "platform/rtl/SyncObjs.h"
#include "tests/engine/tables/HelperProcess.h"
#include "tests/engine/tables/TableTestServices.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/ForkedStep.h"
#include "tests/support/IdleLocks.h"
#include "tests/support/TestRelation.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;

namespace {

// A listener that only counts as a user of its relation.
struct NullListener : IRelationListener {
  bool Editing = false;
  String GetTag() override { return u"Test"; }
  void RecordDeleted(std::int32_t, std::int32_t) override {}
  void RecordChanged(std::int32_t) override {}
  void RelationChanged() override {}
  void RelationEmptied() override {}
  void CanRemoveIndex(TVuvIndexNo, bool&) override {}
  void IndexRemoved(TVuvIndexNo) override {}
  bool IsEditing(std::int32_t) override { return Editing; }
};

// A clock whose time moves only when the test advances it: a sleeper waits until the time it
// asked for has come, so the unlock thread sweeps exactly when the test says.
class SteppedClock : public rtl::Clock {
 public:
  std::uint32_t tickCount() override {
    std::lock_guard<std::mutex> g(m_);
    return ticks_;
  }
  void sleep(std::uint32_t Ms) override {
    std::unique_lock<std::mutex> l(m_);
    ++sleeps_;
    cv_.notify_all();
    const std::uint32_t until = ticks_ + Ms;
    cv_.wait(l, [&] { return free_ || ticks_ - until < 0x80000000u; });
  }
  // Waits until a sleeper is asleep.
  void waitAsleep() {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return sleeps_ > 0; });
  }
  // Moves time on by less than the sleeper waits for.
  void advance(std::uint32_t Ms) {
    std::lock_guard<std::mutex> g(m_);
    ticks_ += Ms;
  }
  // Moves time on to the end of the sleeper's wait, and waits until it has swept and is
  // asleep again.
  void step(std::uint32_t Ms) {
    std::unique_lock<std::mutex> l(m_);
    const std::uint64_t n = sleeps_;
    ticks_ += Ms;
    cv_.notify_all();
    cv_.wait(l, [&] { return sleeps_ > n; });
  }
  void release() {
    std::lock_guard<std::mutex> g(m_);
    free_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::uint32_t ticks_ = 0xFFFFFFF0u;  // the sweeps run across the wrap of the tick count
  std::uint64_t sleeps_ = 0;
  bool free_ = false;
};

// The catalog works alike on both kinds of database: a folder of table files, and a
// single-file container whose tables live inside it (their lock files beside it).
enum class DbKind { Directory, SingleFile };

class CatalogTest : public ::testing::TestWithParam<DbKind> {
 protected:
  void SetUp() override {
    dir_ = testsupport::testDir("cat_");
    single_ = GetParam() == DbKind::SingleFile;
    if (single_) {
      const String name = rtl::fromUtf8(container().string());
      ZazCompoundFileIntf(name).NewFile();
      auto data = std::make_unique<ZazCompoundFileIntf>(name);
      data->Open();
      services_.SetDataFileSystem(std::move(data));
      services_.SetDatabaseType(dbtSingleFile);
      auto locks = std::make_unique<ZazOSFileSystem>();
      locks->SetBaseDirectory(rtl::fromUtf8(dir_.string()) + u"/");
      services_.SetLockFileSystem(std::move(locks));
    } else {
      testsupport::useFolderFiles(services_, dir_);
    }
    testsupport::useTestStation(services_, &files_);
  }
  void TearDown() override { catalog_.reset(); }

  // The first relation of C whose standard name the collation finds equal to Name's and which
  // takes Name as its own: what a search by name answers, found by walking every relation.
  static TVuvRltnIdx firstRelationNamed(TVuvCatalog& C, const String& Name) {
    const String stdName = TVuvRelation::CalcStdTableName(Name);
    for (TVuvRltnIdx i = 1; i <= 254; ++i) {
      TVuvRelation* r = C.GetRelation(i);
      if (r && CollateCompareNames(r->StdName(), stdName) == 0 && r->IsSameTableName(Name)) return i;
    }
    return 0;
  }
  fs::path container() const { return dir_ / "Kozos.tdbd"; }
  // Where a table file of the test lives: a path in the test folder, or a name in the container.
  String path(const std::string& Name) const {
    return single_ ? rtl::fromUtf8(Name) : rtl::fromUtf8((dir_ / Name).string());
  }
  // Lock and record-move files lie in the test folder (named after the container in a single
  // file); every other file of a table lies where its table lives.
  bool exists(const std::string& Name) const {
    const std::string ext = fs::path(Name).extension().string();
    if (ext == ".tdbl" || ext == ".tdbv") return fs::exists(dir_ / ((single_ ? "Kozos!" : "") + Name));
    return single_ ? services_.DataFileSystem()->FileExists(rtl::fromUtf8(Name)) : fs::exists(dir_ / Name);
  }
  // The helper's command that opens table Name (with station 2, no transaction unless an
  // isolation level is given).
  std::string helperOpen(const std::string& Name, int Isolation = 0) const {
    const std::string tail = " 2 " + std::to_string(Isolation);
    if (single_) return "open " + Name + tail + " " + container().string();
    return "open " + (dir_ / Name).string() + tail;
  }

  struct Column {
    const char16_t* name;
    std::int8_t type;
    std::int32_t size;
    const char16_t* spec;
  };
  // Creates the files of a table from its columns (first column Integer "Szam" when none given).
  void create(const std::string& FileName, std::vector<Column> Columns = {},
              TVuvEncryptionMethod Method = temNone, const String& Key = String()) {
    if (Columns.empty()) Columns = {{u"Szam", 16, 0, u""}, {u"Nev", 1, 30, u""}};
    TVuvBaseTable t(&services_);
    t.SetFileName(path(FileName));
    t.SetLevel(ExtractFileExt(rtl::fromUtf8(FileName)) == u".dat" ? 5 : 6);
    t.SetEncryptionMethod(Method);
    t.SetKey(Key);
    for (const Column& c : Columns) ASSERT_EQ(t.AddColumn(c.name, c.type, c.size, 0, c.spec, u""), 0) << FileName;
    ASSERT_EQ(t.NewFile(services_.DetermineFileSystem(ExtractFilePath(t.FileName())), nullptr, nullptr, nullptr), 0)
        << FileName;
    t.Close();
  }
  TVuvCatalog& open() {
    catalog_ = std::make_unique<TVuvCatalog>(&services_);
    catalog_->Open();
    return *catalog_;
  }
  TVuvBaseTable* table(TVuvRltnIdx Idx) { return dynamic_cast<TVuvBaseTable*>(catalog_->GetRelation(Idx)); }
  // Appends a record whose first column (Integer) holds N, under a write lock.
  static void insert(TVuvRelation& T, std::int32_t N) {
    std::vector<std::uint8_t> record(static_cast<std::size_t>(T.RecordSize()), 0);
    T.SetInt32(record.data(), 1, N, false);
    TVuvBlobDataList blobs;
    ASSERT_EQ(T.BeginWrite(true), 0);
    EXPECT_GT(T.AppendRecord(record.data(), blobs), 0);
    T.EndWrite();
  }

  fs::path dir_;
  bool single_ = false;
  ZazOSFileSystem files_;
  TVuvServices services_{1};
  std::unique_ptr<TVuvCatalog> catalog_;
};

INSTANTIATE_TEST_SUITE_P(Catalog, CatalogTest, ::testing::Values(DbKind::Directory, DbKind::SingleFile),
                         [](const ::testing::TestParamInfo<DbKind>& Info) {
                           return Info.param == DbKind::Directory ? "Directory" : "SingleFile";
                         });

// ---- Opening a database and tables by name -------------------------------------------------------

TEST_P(CatalogTest, OpensAnUnmanagedDirectoryDatabaseAndTablesByName) {
  create("Ugyfel.tdbt");
  create("Irat.dat");
  create("Irat.tdbt");
  create("sys_Extra.tdbt");
  std::ofstream(dir_ / "jegyzet.txt") << "x";
  TVuvCatalog& c = open();
  EXPECT_TRUE(c.IsOpen());
  EXPECT_EQ(c.DbManagementLevel(), tmlUnmanaged);
  EXPECT_EQ(c.RelationCount(), 0);
  EXPECT_EQ(c.DbEncryptionMethod(), temNone);

  TStringList names;
  c.GetTableNames(names);
  names.Sort();
  EXPECT_EQ(names.CommaText(), u"Irat,Irat,Ugyfel");

  const TVuvRltnIdx u = c.OpenTable(u"Ugyfel", u"", 15, true, false, false);
  ASSERT_EQ(u, 1);
  EXPECT_EQ(table(u)->FileName(), u"Ugyfel.tdbt");
  EXPECT_TRUE(RelationList().IsValidRltnHdl(c.CalcRltnHdl(u)));
  EXPECT_EQ(RelationList().GetRelation(c.CalcRltnHdl(u)), c.GetRelation(u));
  // Without an extension the ".dat" file comes before the ".tdbt" file.
  const TVuvRltnIdx i = c.OpenTable(u"Irat", u"", 15, true, false, false);
  ASSERT_EQ(i, 2);
  EXPECT_EQ(table(i)->FileName(), u"Irat.dat");
  EXPECT_EQ(c.FindRltnIdx(u"irat"), i);
  EXPECT_EQ(c.MaxRltnIdx(), 2);
  EXPECT_EQ(c.RelationCount(), 2);

  struct Refusal {
    const char16_t* name;
    std::int16_t code;
    const char16_t* message;
  } refusals[] = {
      {u"Ugyfel", -35, u"A table named \"Ugyfel\" is already open"},
      {u"Hianyzo", -37, u"File not found or access denied: \"Hianyzo\""},
      {u"sys_Masik", -37, u"File not found or access denied: \"sys_Masik\""},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(rtl::toUtf8(r.name));
    EXPECT_EQ(c.OpenTable(r.name, u"", 15, true, false, false), r.code);
    EXPECT_EQ(services_.LastErrorMsg(), r.message);
  }
  EXPECT_EQ(c.TryOpenTable(u"Ugyfel", u"", 15, true, false), u);
  EXPECT_EQ(c.GetFreeRltnIdx(), 3);

  // Closing and opening again registers from index 1.
  const std::int16_t handle = c.CalcRltnHdl(u);
  c.Close();
  EXPECT_FALSE(c.IsOpen());
  EXPECT_EQ(RelationList().GetRelation(handle), nullptr);
  EXPECT_EQ(c.GetRelation(1), nullptr);
  c.Open();
  EXPECT_EQ(c.OpenTable(u"Irat.tdbt", u"", 15, true, false, false), 1);
  EXPECT_EQ(table(1)->FileName(), u"Irat.tdbt");
}

// A table's files and its alteration note are asked for together with one look into a folder
// whose names are kept: what another process made, renamed or removed there just before must
// be seen as a look of each name alone would see it.
// A container whose lock another process keeps for all the tries cannot be searched: its
// table names are an error then, not an empty list, and are listed once it is free.
TEST(CatalogOfABusyContainerTest, ListsItsTableNamesOrFailsButNeverAnswersNone) {
  const fs::path dir = testsupport::testDir("catbusy_");
  const String name = rtl::fromUtf8((dir / "Kozos.tdbd").string());
  ZazCompoundFileIntf(name).NewFile();
  const std::int32_t interval = ZazCompoundFileImpl::HousekeepingInterval();
  ZazCompoundFileImpl::SetHousekeepingInterval(0);  // the container's lock goes only when told
  testsupport::FaultFileSystem host;
  ZazOSFileSystem files;
  {
    TVuvServices services{1};
    auto data = std::make_unique<ZazCompoundFileIntf>(name);
    ZazCompoundFileIntf& container = *data;
    data->SetHostFileSystem(&host);
    data->Open();
    services.SetDataFileSystem(std::move(data));
    services.SetDatabaseType(dbtSingleFile);
    auto locks = std::make_unique<ZazOSFileSystem>();
    locks->SetBaseDirectory(rtl::fromUtf8(dir.string()) + u"/");
    services.SetLockFileSystem(std::move(locks));
    testsupport::useTestStation(services, &files);
    {
      TVuvBaseTable t(&services);
      t.SetFileName(u"Ugyfel.tdbt");
      ASSERT_EQ(t.AddColumn(u"Szam", 16, 0, 0, u"", u""), 0);
      ASSERT_EQ(t.NewFile(&container, nullptr, nullptr, nullptr), 0);
      t.Close();
    }
    TVuvCatalog c(&services);
    c.Open();
    container.Impl()->HousekeepingTick();
    ASSERT_EQ(container.Impl()->PhysicalLockType(), pltNone);
    host.addFault(testsupport::FaultOp::Lock).mode(testsupport::FaultMode::Busy).times(testsupport::kEveryLater);
    TStringList names;
    try {
      c.GetTableNames(names);
      ADD_FAILURE() << "listed " << names.Count() << " names";
    } catch (const EVuvEngine& e) {
      EXPECT_EQ(e.Code(), engine::errReadFile);
    }
    host.clearFaults();
    names.Clear();
    c.GetTableNames(names);
    EXPECT_EQ(names.CommaText(), u"Ugyfel");
    c.Close();
  }
  ZazCompoundFileImpl::SetHousekeepingInterval(interval);
}

TEST_P(CatalogTest, ATableOpensWhatAnotherProcessJustLeftInItsFolder) {
  if (single_) GTEST_SKIP() << "the files inside a container change through this process only";
  create("Irat.tdbt");
  create("Tartalek.dat");
  TVuvCatalog& c = open();
  auto openIrat = [&]() -> String {
    const TVuvRltnIdx idx = c.OpenTable(u"Irat", u"", 15, true, false, false);
    if (idx <= 0) return u"error " + IntToStr(idx);
    const String name = table(idx)->FileName();
    EXPECT_EQ(c.CloseRelation(idx, true, true), 0);
    return name;
  };
  const std::string dir = dir_.string();
  const struct {
    const char* step;
    std::function<bool()> change;  // in the other process
    const char16_t* opened;        // the file the open took, or its error
  } cases[] = {
      {"only the new kind", [] { return true; }, u"Irat.tdbt"},
      // Without an extension the ".dat" file comes before the ".tdbt" file, in any case.
      {"old kind beside it",
       [&] { return ::rename((dir + "/Tartalek.dat").c_str(), (dir + "/IRAT.DAT").c_str()) == 0; }, u"Irat.dat"},
      {"old kind gone", [&] { return ::unlink((dir + "/IRAT.DAT").c_str()) == 0; }, u"Irat.tdbt"},
      // A restructuring died with the table under its backup's name and the note naming it:
      // the open puts the backup back.
      {"under the backup's name with a note",
       [&] {
         const std::u16string backup = u"~~Irat";
         const int fd = ::open((dir + "/~~Irat.alt").c_str(), O_CREAT | O_WRONLY, 0644);
         const auto bytes = static_cast<ssize_t>(backup.size() * sizeof(char16_t));
         return fd >= 0 && ::write(fd, backup.data(), static_cast<size_t>(bytes)) == bytes && ::close(fd) == 0 &&
                ::rename((dir + "/Irat.tdbt").c_str(), (dir + "/~~Irat.tdbt").c_str()) == 0;
       },
       u"Irat.tdbt"},
      {"gone", [&] { return ::unlink((dir + "/Irat.tdbt").c_str()) == 0; }, u"error -37"},
  };
  for (const auto& cs : cases) {
    testsupport::inOtherProcess(cs.change);
    EXPECT_EQ(openIrat(), cs.opened) << cs.step;
  }
  EXPECT_EQ(services_.LastErrorMsg(), u"File not found or access denied: \"Irat\"");
  EXPECT_FALSE(exists("~~Irat.tdbt"));
  EXPECT_FALSE(exists("~~Irat.alt"));
}

TEST_P(CatalogTest, OpensAManagedDatabaseWithItsTableRegistryAndEveryRegisteredTable) {
  create("sys_UserTables.tdbt", {{u"Name", 18, 44, u""}, {u"FileName", 18, 255, u""}, {u"Key", 18, 40, u""}});
  create("sys_UserColumns.tdbt", {{u"Table", 18, 44, u""}, {u"Name", 18, 40, u""}, {u"DataType", 2, 0, u""}});
  create("Iktato.tdbt");
  create("Partner.tdbt");
  create("Kimarad.tdbt");
  {
    // The registry names two of the three tables.
    TVuvBaseTable reg(&services_);
    reg.SetFileName(u"sys_UserTables.tdbt");
    reg.SetRights(15);
    ASSERT_EQ(reg.Open(false), 0);
    for (const char16_t* name : {u"Iktato", u"Partner"}) {
      std::vector<std::uint8_t> rec(static_cast<std::size_t>(reg.RecordSize()), 0);
      ASSERT_EQ(reg.SetAsStringW(rec.data(), 1, String(name), false), 0);
      ASSERT_EQ(reg.SetAsStringW(rec.data(), 2, String(name) + u".tdbt", false), 0);
      TVuvBlobDataList blobs;
      ASSERT_EQ(reg.BeginWrite(true), 0);
      ASSERT_GT(reg.AppendRecord(rec.data(), blobs), 0);
      reg.EndWrite();
    }
    reg.Close();
  }
  TVuvCatalog& c = open();
  EXPECT_EQ(c.DbManagementLevel(), tmlManaged);
  EXPECT_EQ(c.GetRelation(1)->StdName(), u"sys_UserTables");
  EXPECT_EQ(c.GetRelation(2)->StdName(), u"sys_UserColumns");
  EXPECT_GT(c.FindRltnIdx(u"Iktato"), 2);
  EXPECT_GT(c.FindRltnIdx(u"Partner"), 2);
  EXPECT_EQ(c.FindRltnIdx(u"Kimarad"), 0);
  EXPECT_EQ(c.RelationCount(), 4);
  TStringList names;
  c.GetTableNames(names);
  EXPECT_EQ(names.CommaText(), u"Iktato,Partner");
  // A managed database has no virtual system tables and opens unregistered files by name.
  EXPECT_EQ(c.OpenTable(u"sys_UserIndexes", u"", 15, true, false, false), -37);
  EXPECT_GT(c.OpenTable(u"Kimarad", u"", 15, true, false, false), 0);
  c.Close();
  EXPECT_EQ(c.DbManagementLevel(), tmlManaged);
  EXPECT_FALSE(exists("Iktato.tdbl"));
}

TEST_P(CatalogTest, TablesOpenWithTheTablesTheyLinkTo) {
  create("Partner.tdbt", {{u"_XXX", 9, 1, u""}, {u"Nev", 1, 30, u""}});
  create("Cimke.tdbt", {{u"_XXX", 9, 1, u""}, {u"Szoveg", 1, 30, u""}});
  create("Irat.tdbt", {{u"_XXX", 9, 1, u""}, {u"Kuldo", 10, 4, u"Partner"}, {u"Cimkek", 12, 4, u"Cimke"}});
  create("Irat!rel_Cimkek.tdbt", {{u"O-Irat", 10, 4, u"Irat"}, {u"R-Cimke", 10, 4, u"Cimke"}});
  TVuvCatalog& c = open();
  const TVuvRltnIdx irat = c.OpenTable(u"Irat", u"", 15, true, false, false);
  ASSERT_GT(irat, 0) << rtl::toUtf8(services_.LastErrorMsg());
  const TVuvRltnIdx partner = c.FindRltnIdx(u"Partner");
  const TVuvRltnIdx pairs = c.FindRltnIdx(u"Irat!rel_Cimkek");
  const TVuvRltnIdx cimke = c.FindRltnIdx(u"Cimke");
  ASSERT_GT(partner, 0);
  ASSERT_GT(pairs, 0);
  ASSERT_GT(cimke, 0);
  EXPECT_EQ(c.RelationCount(), 4);

  TVuvRelation* r = c.GetRelation(irat);
  EXPECT_TRUE(r->HasLinkField);
  auto* link = dynamic_cast<TVuvAdlColumnDef*>(r->ColumnDefs()[1]);
  EXPECT_EQ(link->LinkedRltnIdx, partner);
  EXPECT_GE(link->LinkIndexNo, 0);
  EXPECT_EQ(r->GetIndexFile(link->LinkIndexNo)->IndexDef()->Items[0].ColumnNo, 2);
  EXPECT_TRUE(RltnIdxInSet(r->DirectLinkSet, partner));
  auto* rel = dynamic_cast<TVuvAdlColumnDef*>(r->ColumnDefs()[2]);
  EXPECT_EQ(rel->LinkedRltnIdx, pairs);
  EXPECT_EQ(rel->RelatedRltnIdx, cimke);
  EXPECT_EQ(rel->LinkedTable, u"Cimke");

  // The pair table is in use while its owner is open; closing unneeded tables keeps it.
  EXPECT_EQ(c.CheckRelationInUse(pairs), -175);
  EXPECT_EQ(c.TryCloseRelation(pairs, false, true), -175);
  EXPECT_EQ(services_.LastErrorMsg(), u"The table \"Irat!rel_Cimkek\" is still accessed by this session");
  c.UncheckFiles(1);
  EXPECT_EQ(link->LinkedRltnIdx, 0);
  EXPECT_EQ(rel->RelatedRltnIdx, 0);
  c.CheckFiles(1);
  EXPECT_EQ(rel->LinkedRltnIdx, pairs);
  // Once the owner is gone, its linked tables follow it in the next passes.
  EXPECT_EQ(c.TryCloseRelation(irat, false, true), 0);
  c.CloseUnneededTables(false, false);
  EXPECT_EQ(c.RelationCount(), 0);
}

// A relation the link walks found without links is walked again when its columns change, and a
// relation with links that takes the entry of one without is walked at once.
TEST_P(CatalogTest, LinkWalksBindColumnsThatARelationWithoutLinksGains) {
  create("Partner.tdbt", {{u"_XXX", 9, 1, u""}, {u"Nev", 1, 30, u""}});
  create("Cimke.tdbt", {{u"_XXX", 9, 1, u""}, {u"Szoveg", 1, 30, u""}});
  create("Irat.tdbt", {{u"_XXX", 9, 1, u""}, {u"Targy", 1, 30, u""}});
  create("Irat!rel_Cimkek.tdbt", {{u"O-Irat", 10, 4, u"Irat"}, {u"R-Cimke", 10, 4, u"Cimke"}});
  create("Valasz.tdbt", {{u"_XXX", 9, 1, u""}, {u"Kuldo", 10, 4, u"Partner"}});
  TVuvCatalog& c = open();
  const TVuvRltnIdx partner = c.OpenTable(u"Partner", u"", 15, true, false, false);
  const TVuvRltnIdx irat = c.OpenTable(u"Irat", u"", 15, true, false, false);
  const TVuvRltnIdx cimke = c.OpenTable(u"Cimke", u"", 15, true, false, false);
  const TVuvRltnIdx pairs = c.OpenTable(u"Irat!rel_Cimkek", u"", 15, true, false, false);
  ASSERT_GT(partner, 0);
  ASSERT_GT(irat, 0);
  ASSERT_GT(cimke, 0);
  ASSERT_GT(pairs, 0);
  // Walked twice without a change: nothing holds the partner or the pair table.
  for (int round = 0; round < 2; ++round) {
    c.CheckFiles(1);
    EXPECT_FALSE(c.GetRelation(irat)->HasLinkField);
    EXPECT_EQ(c.CheckRelationInUse(partner), 0);
    EXPECT_EQ(c.CheckRelationInUse(pairs), 0);
  }

  auto* table = dynamic_cast<TVuvBaseTable*>(c.GetRelation(irat));
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->AddColumn(u"Kuldo", 10, 4, 0, u"Partner", u""), 0);
  ASSERT_EQ(table->AddColumn(u"Cimkek", 12, 4, 0, u"Cimke", u""), 0);
  c.CheckFiles(1);
  EXPECT_TRUE(table->HasLinkField);
  auto* link = dynamic_cast<TVuvAdlColumnDef*>(table->ColumnDefs()[2]);
  auto* rel = dynamic_cast<TVuvAdlColumnDef*>(table->ColumnDefs()[3]);
  ASSERT_NE(link, nullptr);
  ASSERT_NE(rel, nullptr);
  EXPECT_EQ(link->LinkedRltnIdx, partner);
  EXPECT_TRUE(RltnIdxInSet(table->DirectLinkSet, partner));
  EXPECT_EQ(rel->LinkedRltnIdx, pairs);
  EXPECT_EQ(rel->RelatedRltnIdx, cimke);
  EXPECT_EQ(c.CheckRelationInUse(pairs), -175) << "the new relation column holds its pair table";

  // The partner table's entry, walked without links, goes to a table with a link.
  EXPECT_EQ(c.TryCloseRelation(partner, false, true), 0);
  EXPECT_EQ(c.FindRltnIdx(u"Partner"), 0);
  const TVuvRltnIdx valasz = c.OpenTable(u"Valasz", u"", 15, true, false, false);
  ASSERT_GT(valasz, 0);
  const TVuvRltnIdx partnerAgain = c.FindRltnIdx(u"Partner");
  ASSERT_GT(partnerAgain, 0);
  ASSERT_EQ(valasz, partner) << "the freed entry is taken again";
  EXPECT_TRUE(c.GetRelation(valasz)->HasLinkField);
  EXPECT_EQ(dynamic_cast<TVuvAdlColumnDef*>(c.GetRelation(valasz)->ColumnDefs()[1])->LinkedRltnIdx, partnerAgain);
  EXPECT_EQ(link->LinkedRltnIdx, partnerAgain);
  EXPECT_EQ(c.CheckRelationInUse(partnerAgain), 0);
}

// The link bindings of every open relation: per link or relation column, its relation and
// column number, the relations it is bound to and its index.
std::vector<std::array<int, 5>> linkBindings(TVuvCatalog& C) {
  std::vector<std::array<int, 5>> result;
  for (TVuvRltnIdx i = MinRltnIdx; i <= C.MaxRltnIdx(); ++i) {
    TVuvRelation* r = C.GetRelation(i);
    if (!r) continue;
    for (int n = 0; n < r->ColumnDefs().Count(); ++n)
      if (auto* col = dynamic_cast<TVuvAdlColumnDef*>(r->ColumnDefs()[n]))
        if (col->ColumnType() == ctLink || col->ColumnType() == ctRelation)
          result.push_back({i, n, col->LinkedRltnIdx, col->RelatedRltnIdx, col->LinkIndexNo});
  }
  return result;
}

// Binding the links after an opening or closing looks again only at names that a relation
// registered since could answer, as long as the relations it saw before are all still there;
// the bindings are those of a binding that searches every name afresh (on a thread of its
// own, which has seen nothing before), whatever came and went in between.
TEST_P(CatalogTest, LinkBindingsAfterEachOpeningAndClosingAreThoseOfAFreshBinding) {
  create("Partner.tdbt", {{u"_XXX", 9, 1, u""}, {u"Nev", 1, 30, u""}});
  create("Cimke.tdbt", {{u"_XXX", 9, 1, u""}, {u"Szoveg", 1, 30, u""}});
  create("Irat.tdbt", {{u"_XXX", 9, 1, u""}, {u"Kuldo", 10, 4, u"PARTNER"}, {u"Cimkek", 12, 4, u"Cimke"}});
  create("Irat!rel_Cimkek.tdbt", {{u"O-Irat", 10, 4, u"Irat"}, {u"R-Cimke", 10, 4, u"Cimke"}});
  create("Valasz.tdbt", {{u"_XXX", 9, 1, u""}, {u"Elozmeny", 10, 4, u"Irat"}, {u"Kuldo", 10, 4, u"partner"}});
  TVuvCatalog& c = open();
  auto fresh = [&] {
    std::thread other([&] { c.CheckFiles(1); });
    other.join();
    return linkBindings(c);
  };
  auto openOne = [&](const char16_t* Name) {
    const TVuvRltnIdx idx = c.OpenTable(Name, u"", 15, false, false, false);
    EXPECT_GT(idx, 0) << rtl::toUtf8(Name) << ": " << rtl::toUtf8(services_.LastErrorMsg());
    return idx;
  };
  auto firstLink = [&](TVuvRltnIdx Idx) { return dynamic_cast<TVuvAdlColumnDef*>(c.GetRelation(Idx)->ColumnDefs()[1]); };
  // Each step, then the bindings it left beside the fresh ones.
  const TVuvRltnIdx valasz = openOne(u"Valasz");
  EXPECT_EQ(firstLink(valasz)->LinkedRltnIdx, 0);
  const TVuvRltnIdx irat = openOne(u"Irat");
  const auto afterIrat = linkBindings(c);
  EXPECT_EQ(afterIrat, fresh());
  EXPECT_EQ(firstLink(valasz)->LinkedRltnIdx, irat) << "a name nothing answered before binds to a relation opened since";
  const TVuvRltnIdx partner = openOne(u"Partner");
  openOne(u"Cimke");
  const TVuvRltnIdx pairs = openOne(u"Irat!rel_Cimkek");
  const auto afterAll = linkBindings(c);
  EXPECT_EQ(afterAll, fresh());
  EXPECT_EQ(dynamic_cast<TVuvAdlColumnDef*>(c.GetRelation(valasz)->ColumnDefs()[2])->LinkedRltnIdx, partner);
  EXPECT_EQ(firstLink(irat)->LinkedRltnIdx, partner);
  EXPECT_EQ(dynamic_cast<TVuvAdlColumnDef*>(c.GetRelation(irat)->ColumnDefs()[2])->LinkedRltnIdx, pairs);
  // A relation gone: its index freed, then taken by another relation, then the first one back
  // at a higher index.
  ASSERT_EQ(c.TryCloseRelation(partner, false, true), 0);
  EXPECT_EQ(firstLink(irat)->LinkedRltnIdx, 0);
  EXPECT_EQ(linkBindings(c), fresh());
  const TVuvRltnIdx alias = c.OpenVirtualRelation(u"Masik", c.GetRelation(irat));
  EXPECT_EQ(alias, partner) << "the lowest free index";
  EXPECT_EQ(linkBindings(c), fresh());
  const TVuvRltnIdx partnerAgain = openOne(u"Partner");
  EXPECT_GT(partnerAgain, partner);
  EXPECT_EQ(firstLink(irat)->LinkedRltnIdx, partnerAgain);
  EXPECT_EQ(linkBindings(c), fresh());
  c.Close();
}

TEST_P(CatalogTest, ClosingOneTableUnbindsTheLinksToItAndClosingTheDatabaseClosesEveryLinkedTable) {
  create("Partner.tdbt", {{u"_XXX", 9, 1, u""}, {u"Nev", 1, 30, u""}});
  create("Cimke.tdbt", {{u"_XXX", 9, 1, u""}, {u"Szoveg", 1, 30, u""}});
  create("Irat.tdbt", {{u"_XXX", 9, 1, u""}, {u"Kuldo", 10, 4, u"Partner"}, {u"Cimkek", 12, 4, u"Cimke"}});
  create("Irat!rel_Cimkek.tdbt", {{u"O-Irat", 10, 4, u"Irat"}, {u"R-Cimke", 10, 4, u"Cimke"}});
  TVuvCatalog& c = open();
  const TVuvRltnIdx irat = c.OpenTable(u"Irat", u"", 15, true, false, false);
  ASSERT_GT(irat, 0) << rtl::toUtf8(services_.LastErrorMsg());
  const TVuvRltnIdx partner = c.FindRltnIdx(u"Partner");
  auto* link = dynamic_cast<TVuvAdlColumnDef*>(c.GetRelation(irat)->ColumnDefs()[1]);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->LinkedRltnIdx, partner);
  // A table closed on its own unbinds the links of the tables left open at once.
  ASSERT_EQ(c.TryCloseRelation(partner, false, true), 0);
  EXPECT_EQ(c.FindRltnIdx(u"Partner"), 0);
  EXPECT_EQ(link->LinkedRltnIdx, 0);
  EXPECT_EQ(c.RelationCount(), 3);
  // Closing the database closes the rest, the pair table after its owner, and logs all out.
  c.Close();
  EXPECT_EQ(c.RelationCount(), 0);
  for (const char* name : {"Partner", "Cimke", "Irat", "Irat!rel_Cimkek"}) {
    EXPECT_FALSE(exists(std::string(name) + ".tdbl")) << name;
    EXPECT_FALSE(exists(std::string(name) + ".tdbv")) << name;
  }
  // Opened again, the tables are bound anew.
  c.Open();
  const TVuvRltnIdx again = c.OpenTable(u"Irat", u"", 15, true, false, false);
  ASSERT_GT(again, 0) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_EQ(c.RelationCount(), 4);
  auto* link2 = dynamic_cast<TVuvAdlColumnDef*>(c.GetRelation(again)->ColumnDefs()[1]);
  auto* rel2 = dynamic_cast<TVuvAdlColumnDef*>(c.GetRelation(again)->ColumnDefs()[2]);
  ASSERT_TRUE(link2 && rel2);
  EXPECT_EQ(link2->LinkedRltnIdx, c.FindRltnIdx(u"Partner"));
  EXPECT_GT(link2->LinkedRltnIdx, 0);
  EXPECT_EQ(rel2->LinkedRltnIdx, c.FindRltnIdx(u"Irat!rel_Cimkek"));
  EXPECT_EQ(rel2->RelatedRltnIdx, c.FindRltnIdx(u"Cimke"));
  EXPECT_GT(rel2->RelatedRltnIdx, 0);
  c.Close();
  EXPECT_EQ(c.RelationCount(), 0);
}

// ---- The relation limit and in-use refusals ---------------------------------------------------------

TEST_P(CatalogTest, TheTwoHundredAndFiftyFifthTableClosesUnneededOnesUnlessAllAreInUse) {
  for (int i = 1; i <= 255; ++i) create("T" + std::to_string(i) + ".tdbt", {{u"Szam", 16, 0, u""}});
  create("sys_Sajat.tdbt", {{u"Szam", 16, 0, u""}});
  TVuvCatalog& c = open();
  ASSERT_EQ(c.OpenTable(u"sys_Sajat", u"", 15, true, false, false), 1);
  for (int i = 1; i <= 253; ++i)
    ASSERT_EQ(c.OpenTable(u"T" + IntToStr(i), u"", 15, true, false, false), i + 1);
  EXPECT_EQ(c.GetFreeRltnIdx(), 0);

  // Every table is in use: nothing can be freed.
  std::vector<std::unique_ptr<NullListener>> users;
  auto use = [&](TVuvRltnIdx Idx) {
    while (c.GetRelation(Idx)->GetCountAccessors() < 2) {
      users.push_back(std::make_unique<NullListener>());
      c.GetRelation(Idx)->AddAccessor(users.back().get());
    }
  };
  for (TVuvRltnIdx i = 1; i <= 254; ++i) use(i);
  EXPECT_EQ(c.OpenTable(u"T254", u"", 15, true, false, false), -94);
  EXPECT_EQ(services_.LastErrorMsg(), u"Cannot open more than 255 tables per session");
  EXPECT_EQ(c.RelationCount(), 254);

  // Tables used only by their own accessor are closed to make room; "sys_" tables stay.
  for (TVuvRltnIdx i = 1; i <= 254; ++i)
    for (auto& u : users) c.GetRelation(i)->RemoveAccessor(u.get());
  use(5);
  const TVuvRltnIdx t = c.OpenTable(u"T254", u"", 15, true, false, false);
  EXPECT_GT(t, 0);
  EXPECT_EQ(c.GetRelation(t)->StdName(), u"T254");
  EXPECT_EQ(c.GetRelation(1)->StdName(), u"sys_Sajat");
  EXPECT_EQ(c.GetRelation(5)->StdName(), u"T4");
  EXPECT_EQ(c.RelationCount(), 3);
  c.CloseUnneededTables(false, true);
  EXPECT_EQ(c.RelationCount(), 1);
  for (auto& u : users) c.GetRelation(5)->RemoveAccessor(u.get());
  c.Close();
  EXPECT_FALSE(exists("T4.tdbl"));
}

TEST_P(CatalogTest, TemporaryTablesAreDeletedWithTheirFilesInsteadOfClosed) {
  create("Ideiglenes.tdbt");
  TVuvCatalog& c = open();
  const TVuvRltnIdx t = c.OpenTable(u"Ideiglenes", u"", 15, true, false, false);
  ASSERT_GT(t, 0);
  c.GetRelation(t)->Temporary = true;
  EXPECT_EQ(c.CloseRelation(t, false, true), 0);
  EXPECT_EQ(c.GetRelation(t), nullptr);
  EXPECT_FALSE(exists("Ideiglenes.tdbt"));
}

TEST_P(CatalogTest, TheHighestIndexFollowsRelationsAsTheyOpenAndClose) {
  for (const char* name : {"A", "B", "C", "D"}) create(std::string(name) + ".tdbt");
  TVuvCatalog& c = open();
  EXPECT_EQ(c.MaxRltnIdx(), 0);
  const TVuvRltnIdx a = c.OpenTable(u"A", u"", 15, true, false, false);
  const TVuvRltnIdx b = c.OpenTable(u"B", u"", 15, true, false, false);
  const TVuvRltnIdx cc = c.OpenTable(u"C", u"", 15, true, false, false);
  ASSERT_TRUE(a > 0 && b > a && cc > b);
  EXPECT_EQ(c.MaxRltnIdx(), cc);
  // A gap below the highest index keeps it; closing the highest falls to the next one held.
  ASSERT_EQ(c.CloseRelation(b, false, true), 0);
  EXPECT_EQ(c.MaxRltnIdx(), cc);
  ASSERT_EQ(c.CloseRelation(cc, false, true), 0);
  EXPECT_EQ(c.MaxRltnIdx(), a);
  EXPECT_EQ(c.FindRltnIdx(u"C"), 0);
  // The freed indexes are handed out again and found by name.
  const TVuvRltnIdx d = c.OpenTable(u"D", u"", 15, true, false, false);
  ASSERT_GT(d, 0);
  EXPECT_EQ(c.MaxRltnIdx(), std::max(a, d));
  EXPECT_EQ(c.FindRltnIdx(u"D"), d);
  ASSERT_EQ(c.CloseRelation(a, false, true), 0);
  EXPECT_EQ(c.MaxRltnIdx(), d);
  c.Close();
  EXPECT_EQ(c.MaxRltnIdx(), 0);
}

// ---- Passwords ------------------------------------------------------------------------------------

TEST_P(CatalogTest, PasswordCallbackGetsTheBufferSizeAndItsTextStaysTerminated) {
  create("Titkos.tdbt", {}, temRijndael, u"Jelszo1");
  {
    TVuvBaseTable t(&services_);
    t.SetFileName(u"Titkos.tdbt");
    t.SetRights(15);
    t.SetEncryptionMethod(temRijndael);
    t.SetKey(u"Jelszo1");
    ASSERT_EQ(t.Open(false), 0);
    insert(t, 7);  // a record tells a wrong key
    t.Close();
  }
  TVuvCatalog& c = open();
  EXPECT_EQ(c.TryOpenTable(u"Titkos", u"rossz", 15, true, false), -38);

  std::vector<std::int32_t> sizes;
  int calls = 0;
  // Gives up at once.
  services_.FPasswordCallback = [&](std::int16_t, const String&, char16_t*, std::int32_t Size) {
    sizes.push_back(Size);
    return std::int16_t(1);
  };
  EXPECT_EQ(c.TryOpenTable(u"Titkos", u"rossz", 15, true, false), -38);
  // Fills the whole buffer without an end first (a wrong key), then the right one.
  services_.FPasswordCallback = [&](std::int16_t SessHdl, const String& Name, char16_t* Key, std::int32_t Size) {
    EXPECT_EQ(SessHdl, 1);
    EXPECT_EQ(Name, u"Titkos");
    sizes.push_back(Size);
    if (++calls == 1) {
      for (std::int32_t i = 0; i < Size; ++i) Key[i] = u'a';
    } else {
      const String k = u"Jelszo1";
      std::copy(k.begin(), k.end(), Key);
      Key[k.size()] = 0;
    }
    return std::int16_t(0);
  };
  const TVuvRltnIdx t = c.TryOpenTable(u"Titkos", u"rossz", 15, true, false);
  EXPECT_GT(t, 0);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(sizes, (std::vector<std::int32_t>{256, 256, 256}));
  EXPECT_EQ(table(t)->RecordCount(), 1);
}

// ---- Alias relations ------------------------------------------------------------------------------

TEST_P(CatalogTest, LookingARelationUpByNameAgreesWithTheCollationOverEveryRelation) {
  create("Orders.tdbt", {{u"Szam", 16, 0, u""}}, temNone, u"");
  create("Ver.2.tdbt", {{u"Szam", 16, 0, u""}}, temNone, u"");
  TVuvCatalog& c = open();
  const TVuvRltnIdx base = c.OpenTable(u"Orders", u"", 15, true, false, false);
  ASSERT_GT(base, 0);
  // A table whose standard name holds a dot: a name with that dot is not taken for its own.
  ASSERT_GT(c.OpenTable(u"Ver.2.tdbt", u"", 15, true, false, false), 0);
  for (const char16_t* name : {u"Strasse", u"A^B", u"Ördög", u"Ord", u"OrdersX", u"ßig", u"Ábra", u"^x", u".dat",
                               u"Maß", u"Vege^", u"Tabla1", u"Tabla21", u"Kávé"})
    ASSERT_GT(c.OpenVirtualRelation(name, c.GetRelation(base)), 0) << rtl::toUtf8(name);
  // The oracle: the first relation whose standard name the collation finds equal and which
  // takes the name as its own.
  auto oracle = [&c](const String& Name) { return firstRelationNamed(c, Name); };
  for (const char16_t* name : {u"Orders", u"ORDERS", u"orders.tdbt", u"Order", u"Orders ", u"STRAßE", u"strasse",
                               u"Strase", u"a b", u"A^B", u"a^^b", u"Ordog", u"ÖRDÖG", u"ord", u"Ordersx",
                               u"OrdersXY", u"", u"Sub/Orders", u"Orders.dat", u"ORDERS.TDBT", u"Orders.x",
                               u"Ver.2", u"VER.2", u"ver.2.tdbt", u"Ver.2.dat", u"Ver", u"Sub/Ver.2.tdbt",
                               // First letters read otherwise than as themselves: a sharp s as
                               // "ss", accented letters as their base letters, "^" as a blank.
                               u"SSIG", u"ssig", u"Sub/ssig", u"abra", u"ABRA.tdbt", u"Ábra", u"Örd", u"Órders",
                               u" x", u"^X", u"_x", u".DAT", u"Sub/.dat", u"Sub/", u"x/^x", u"Sub\\orders.TDBT",
                               u"Orders.Tdbt", u"Orders.tdbt.dat", u"Ver.2.TDBT.dat",
                               // Last letters read otherwise than as themselves, and names that
                               // differ only in their last letters.
                               u"MASS", u"mass", u"Mas", u"Maß", u"MAS", u"vege ", u"VEGE^", u"Vege", u"Vege_",
                               u"tabla1", u"TABLA21", u"Tabla2", u"Tabla11", u"Tabla", u"kave", u"KÁVÉ", u"Kavé",
                               u"Kavo"}) {
    const TVuvRltnIdx expected = oracle(name);
    EXPECT_EQ(c.FindRltnIdx(name), expected) << rtl::toUtf8(name);
  }
  // The table itself and each alias are found by some spelling of their names.
  EXPECT_EQ(c.FindRltnIdx(u"ORDERS"), base);
  EXPECT_EQ(c.FindRltnIdx(u"Orders.dat"), 0);
  EXPECT_EQ(c.FindRltnIdx(u"Sub/Orders"), 0);
  EXPECT_EQ(c.FindRltnIdx(u"Ver.2"), 0);
  EXPECT_GT(c.FindRltnIdx(u"VER.2.TDBT"), 0);
  EXPECT_GT(c.FindRltnIdx(u"STRAßE"), 0);
  EXPECT_GT(c.FindRltnIdx(u"a b"), 0);
  EXPECT_GT(c.FindRltnIdx(u"SSIG"), 0);
  EXPECT_GT(c.FindRltnIdx(u"abra"), 0);
  EXPECT_EQ(c.FindRltnIdx(u"Örd"), c.FindRltnIdx(u"Ord"));
  EXPECT_GT(c.FindRltnIdx(u"MASS"), 0);
  EXPECT_GT(c.FindRltnIdx(u"vege "), 0);
  EXPECT_GT(c.FindRltnIdx(u"KAVE"), 0);
  EXPECT_EQ(c.FindRltnIdx(u"Tabla11"), 0);
}

TEST_P(CatalogTest, ANameFindsItsRelationAnewAfterEveryOpeningClosingAndRenaming) {
  for (const char* name : {"A", "B", "C"}) create(std::string(name) + ".tdbt");
  TVuvCatalog& c = open();
  // The oracle: the first relation whose standard name the collation finds equal and which
  // takes the name as its own, walked anew at every question.
  auto oracle = [](TVuvCatalog& Catalog, const String& Name) -> TVuvRltnIdx {
    const String stdName = TVuvRelation::CalcStdTableName(Name);
    for (TVuvRltnIdx i = 1; i <= 254; ++i) {
      TVuvRelation* r = Catalog.GetRelation(i);
      if (r && CollateCompareNames(r->StdName(), stdName) == 0 && r->IsSameTableName(Name)) return i;
    }
    return 0;
  };
  // As many names as the catalog remembers, so that each is still remembered when asked again.
  const std::vector<String> names = {u"A", u"a", u"B", u"C", u"Masik", u"D", u"D.tdbt", u"Masik/D.dat"};
  // Every name asked twice, as a statement asks while it prepares.
  auto agree = [&](TVuvCatalog& Catalog, const char* Step) {
    for (int round = 0; round < 2; ++round)
      for (const String& name : names)
        EXPECT_EQ(Catalog.FindRltnIdx(name), oracle(Catalog, name)) << Step << ": " << rtl::toUtf8(name);
  };
  agree(c, "none open");
  const TVuvRltnIdx a = c.OpenTable(u"A", u"", 15, true, false, false);
  ASSERT_GT(a, 0);
  agree(c, "A open");
  EXPECT_EQ(c.FindRltnIdx(u"a"), a);
  const TVuvRltnIdx b = c.OpenTable(u"B", u"", 15, true, false, false);
  ASSERT_GT(b, 0);
  agree(c, "A and B open");
  EXPECT_EQ(c.FindRltnIdx(u"B"), b);
  const TVuvRltnIdx other = c.OpenVirtualRelation(u"Masik", c.GetRelation(a));
  ASSERT_GT(other, 0);
  agree(c, "alias open");
  EXPECT_EQ(c.FindRltnIdx(u"Masik"), other);
  ASSERT_EQ(c.CloseRelation(other, false, true), 0);
  agree(c, "alias closed");
  EXPECT_EQ(c.FindRltnIdx(u"Masik"), 0);
  ASSERT_EQ(c.CloseRelation(a, false, true), 0);
  agree(c, "A closed");
  EXPECT_EQ(c.FindRltnIdx(u"A"), 0);
  // A relation renamed while the catalog holds it is found by its new name only.
  ASSERT_GE(table(b)->Rename(u"D"), 0);
  agree(c, "B renamed D");
  EXPECT_EQ(c.FindRltnIdx(u"D"), b);
  EXPECT_EQ(c.FindRltnIdx(u"B"), 0);
  // The same name in another folder and with another ending: names with a folder or an ending
  // find the table only in its own.
  TVuvBaseTable* d = table(b);
  ASSERT_NE(d, nullptr);
  const String file = d->FileName();
  d->SetFileName(ExtractFilePath(file) + u"Masik/D.dat");
  agree(c, "D moved");
  EXPECT_EQ(c.FindRltnIdx(u"Masik/D.dat"), b);
  d->SetFileName(file);
  agree(c, "D back");
  EXPECT_EQ(c.FindRltnIdx(u"Masik/D.dat"), 0);
  // Another catalog over the same tables, asked in turn with this one, answers for its own.
  TVuvCatalog second(&services_);
  second.Open();
  const TVuvRltnIdx secondC = second.OpenTable(u"C", u"", 15, true, false, false);
  ASSERT_GT(secondC, 0);
  for (int round = 0; round < 2; ++round) {
    agree(second, "second catalog");
    agree(c, "first catalog");
  }
  EXPECT_EQ(second.FindRltnIdx(u"C"), secondC);
  EXPECT_EQ(c.FindRltnIdx(u"C"), 0);
  second.Close();
  agree(second, "second closed");
  EXPECT_EQ(second.FindRltnIdx(u"C"), 0);
}

TEST_P(CatalogTest, ANameFindsWhatTheCollationFindsThroughAnyRunOfOpeningsClosingsAndMoves) {
  create("Orders.tdbt");
  create("Tetel.tdbt");
  TVuvCatalog& c = open();
  const TVuvRltnIdx orders = c.OpenTable(u"Orders", u"", 15, true, false, false);
  const TVuvRltnIdx tetel = c.OpenTable(u"Tetel", u"", 15, true, false, false);
  ASSERT_GT(orders, 0);
  ASSERT_GT(tetel, 0);
  auto oracle = [&c](const String& Name) { return firstRelationNamed(c, Name); };
  // Alias names, several of which the collation finds equal to one another (case, a sharp s
  // read as "ss", accented letters read as their base letters, "^" as a blank) or to a table.
  const std::vector<String> aliasNames = {u"AliasForOrders", u"aliasforORDERS", u"AliasForOrders12", u"AliasForOrders21",
                                          u"Maß", u"MASS", u"mass", u"Ábra", u"abra", u"Kávé", u"KAVE", u"x", u"X",
                                          u"^x", u" x", u"Tetel", u"ORDERS"};
  std::vector<String> asked = aliasNames;
  for (const char16_t* name : {u"Orders", u"orders.tdbt", u"Sub/Orders", u"Tetel.dat", u"TETEL", u"Tetel.tdbt",
                               u"Nincs", u"Masik/Tetel.dat", u"Masik/Tetel.tdbt", u"AliasForOrders1"})
    asked.emplace_back(name);
  // A fixed seed: the same run every time. Names are asked again and again between the
  // changes (as statements ask while they prepare), and more of them than are remembered.
  std::uint32_t seed = 20261215;
  auto next = [&seed](std::uint32_t Below) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % Below;
  };
  std::vector<TVuvRltnIdx> aliases;
  TVuvBaseTable* moved = table(tetel);
  ASSERT_NE(moved, nullptr);
  const String file = moved->FileName();
  bool away = false;
  for (int step = 0; step < 1500 && !HasFailure(); ++step) {
    const std::uint32_t op = next(12);
    if (op < 3 && aliases.size() < 40) {
      const String& name = aliasNames[next(static_cast<std::uint32_t>(aliasNames.size()))];
      const TVuvRltnIdx a = c.OpenVirtualRelation(name, c.GetRelation(next(2) == 0 ? orders : tetel));
      ASSERT_GT(a, 0) << step;
      aliases.push_back(a);
    } else if (op < 5 && !aliases.empty()) {
      const std::size_t at = next(static_cast<std::uint32_t>(aliases.size()));
      ASSERT_EQ(c.CloseRelation(aliases[at], false, true), 0) << step;
      aliases.erase(aliases.begin() + static_cast<std::ptrdiff_t>(at));
    } else if (op == 5 && next(4) == 0) {
      // The table's file moves to another folder with another ending and back while the
      // catalog holds it.
      away = !away;
      moved->SetFileName(away ? ExtractFilePath(file) + u"Masik/Tetel.dat" : file);
    } else {
      for (int k = 0; k < 4; ++k) {
        const String& name = asked[next(static_cast<std::uint32_t>(asked.size()))];
        EXPECT_EQ(c.FindRltnIdx(name), oracle(name)) << "step " << step << ": " << rtl::toUtf8(name);
      }
    }
  }
  for (const String& name : asked) EXPECT_EQ(c.FindRltnIdx(name), oracle(name)) << "end: " << rtl::toUtf8(name);
  if (away) moved->SetFileName(file);
  for (const TVuvRltnIdx a : aliases) ASSERT_EQ(c.CloseRelation(a, false, true), 0);
}

TEST_P(CatalogTest, AliasRelationSharesRecordsLocksAndNotificationsOfItsBase) {
  create("Orders.tdbt", {{u"Szam", 16, 0, u""}, {u"Megjegyzes", 7, 0, u""}, {u"Kep", 11, 0, u""}},
         temRijndael, u"Kulcs");
  TVuvCatalog& c = open();
  const TVuvRltnIdx base = c.OpenTable(u"Orders", u"Kulcs", 15, true, false, false);
  ASSERT_GT(base, 0);
  insert(*c.GetRelation(base), 1);
  const TVuvRltnIdx a = c.OpenVirtualRelation(u"Orders2", c.GetRelation(base));
  ASSERT_GT(a, 0);
  auto* alias = dynamic_cast<TVuvVirtualRelation*>(c.GetRelation(a));
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(alias->Name(), u"Orders2");
  EXPECT_EQ(alias->FullName(), u"Orders2");
  EXPECT_EQ(alias->StdName(), u"Orders2");
  EXPECT_EQ(alias->GetTag(), u"VirtualRelation_Orders2");
  EXPECT_EQ(alias->RecordCount(), 1);
  EXPECT_EQ(alias->RecordSize(), c.GetRelation(base)->RecordSize());
  EXPECT_EQ(alias->GetEncryption(), nullptr);
  EXPECT_NE(c.GetRelation(base)->GetEncryption(), nullptr);
  EXPECT_EQ(c.FindRltnIdx(u"Orders2"), a);
  EXPECT_EQ(c.CountVirtualRelations(base), 1);
  // The columns' flags are worked out for the alias as for its base.
  EXPECT_TRUE(alias->HasMemo());
  EXPECT_TRUE(alias->HasBlob());
  EXPECT_EQ(alias->ColumnCount(), 3);
  services_.ClearLastError();
  EXPECT_EQ(alias->InitIndex(u"Sajat", nullptr), -82);
  EXPECT_EQ(services_.LastErrorCode(), 0);

  // A record written through the alias is the base's; the base's notices reach the alias's listeners.
  insert(*alias, 2);
  EXPECT_EQ(c.GetRelation(base)->RecordCount(), 2);
  EXPECT_EQ(alias->BeginWrite(true), 0);
  EXPECT_EQ(c.GetRelation(base)->CountWriteLocks(), 1);
  alias->EndWrite();
  tabletest::RecordingListener heard;
  NullListener editor;
  alias->AddAccessor(&heard);
  alias->AddAccessor(&editor);
  c.GetRelation(base)->NotifyRelationChanged();
  c.GetRelation(base)->NotifyClientAccessors(1, 2);
  EXPECT_EQ(heard.events, (std::vector<std::string>{"relation changed", "deleted 1 2"}));
  EXPECT_FALSE(alias->IsEditing(1));
  editor.Editing = true;
  EXPECT_TRUE(alias->IsEditing(1));
  alias->RemoveAccessor(&heard);
  alias->RemoveAccessor(&editor);

  // The base is in use while the alias exists; closing the alias leaves the base open.
  EXPECT_EQ(c.TryCloseRelation(base, false, true), -175);
  EXPECT_EQ(c.CheckRelationInUse(a), 0);
  // A temporary alias is closed, never deleted: the files are its base's.
  alias->Temporary = true;
  EXPECT_EQ(c.TryCloseRelation(a, false, true), 0);
  EXPECT_EQ(c.GetRelation(a), nullptr);
  EXPECT_TRUE(exists("Orders.tdbt"));
  EXPECT_EQ(c.CountVirtualRelations(base), 0);
  EXPECT_TRUE(c.IsActiveRltnIdx(base));
  EXPECT_EQ(c.GetRelation(base)->GetCountAccessors(), 1);  // its default accessor
  EXPECT_EQ(c.TryCloseRelation(base, false, true), 0);
}

// ---- Accessor sets ---------------------------------------------------------------------------------

TEST_P(CatalogTest, DefaultAccessorSetHoldsOneAccessorPerRelationInOpeningOrder) {
  for (const char* name : {"A", "B", "C"}) create(std::string(name) + ".tdbt", {{u"Szam", 16, 0, u""}});
  TVuvCatalog& c = open();
  TVuvAccessorSet& set = *c.AccessorSet();
  EXPECT_TRUE(set.IsDefault());
  for (const char16_t* name : {u"C", u"A", u"B"}) ASSERT_GT(c.OpenTable(name, u"", 15, true, false, false), 0);
  for (int n = 1; n <= 3; ++n) insert(*c.GetRelation(1), n);
  EXPECT_EQ(set.AccessorCount(), 3);
  EXPECT_EQ(set.PrimaryRltnIdx(), 1);
  EXPECT_EQ(set.PrimaryRltnHdl(), c.CalcRltnHdl(1));
  EXPECT_EQ(set.RltnIdxSet(), c.GetCurrentRltnSet());
  for (TVuvRltnIdx i = 1; i <= 3; ++i) {
    ASSERT_NE(c.GetAccessor(i), nullptr);
    EXPECT_EQ(c.GetAccessor(i)->Relation(), c.GetRelation(i));
    EXPECT_EQ(c.GetAccessor(i)->GetTag(), u"Session_Default");
    EXPECT_EQ(set.GetAccessorAt(i - 1), c.GetAccessor(i));
  }
  EXPECT_EQ(set.GetAccessorAt(3), nullptr);
  EXPECT_EQ(set.RltnPosFromRltnIdx(2), 1);
  EXPECT_EQ(set.RltnPosFromRltnIdx(9), 3);

  // A second set of accessors saved and restored on the session's stack.
  TVuvAccessorSet mine(&c, false);
  mine.Populate(2, u"Mine");
  EXPECT_EQ(mine.AccessorCount(), 3);
  EXPECT_EQ(mine.PrimaryAccessor()->RltnIdx(), 2);
  EXPECT_EQ(mine.GetAccessor(1)->GetTag(), u"Mine");
  EXPECT_EQ(mine.GetAccessor(1)->RecordNo(), 1);
  mine.GetAccessor(1)->Last();
  mine.PushEasyState(*services_.FStack);
  mine.GetAccessor(1)->First();
  TVuvRltnIdxVector order{};
  order[0] = 3;
  mine.SetOrder(order);
  mine.SetPrimaryRltnIdx(3);
  mine.PopEasyState(*services_.FStack);
  EXPECT_EQ(mine.AccessorCount(), 3);
  EXPECT_EQ(mine.RltnIdxVector()[0], 1);
  EXPECT_EQ(mine.RltnIdxVector()[1], 2);
  EXPECT_EQ(mine.PrimaryRltnIdx(), 2);
  EXPECT_EQ(mine.GetAccessor(1)->RecordNo(), 3);
  mine.DeleteAccessor(2);
  EXPECT_EQ(mine.AccessorCount(), 2);
  EXPECT_EQ(mine.RltnIdxVector()[0], 1);
  EXPECT_EQ(mine.RltnIdxVector()[1], 3);
  EXPECT_EQ(mine.RltnIdxVector()[2], 0);
  EXPECT_EQ(mine.GetAccessor(2), nullptr);
  EXPECT_EQ(c.GetRelation(2)->GetCountAccessors(), 1);
  // Initialize copies the default accessors' positions.
  c.GetAccessor(1)->GotoRecord(2);
  mine.Initialize();
  EXPECT_EQ(mine.GetAccessor(1)->RecordNo(), 2);

  // An accessor added to a taken slot hands the former one back; clearing destroys the rest.
  auto former = mine.AddAccessor(std::make_unique<TVuvAccessor>(c.GetRelation(3), u"New"));
  ASSERT_NE(former, nullptr);
  EXPECT_EQ(former->GetTag(), u"Mine");
  EXPECT_EQ(mine.GetAccessor(3)->GetTag(), u"New");
  EXPECT_EQ(c.GetRelation(3)->GetCountAccessors(), 3);
  EXPECT_EQ(c.CheckRelationInUse(3), -175);
  former.reset();
  mine.Clear();
  EXPECT_EQ(mine.AccessorCount(), 0);
  EXPECT_EQ(mine.PrimaryRltnIdx(), 0);
  for (TVuvRltnIdx i = 1; i <= 3; ++i) EXPECT_EQ(c.GetRelation(i)->GetCountAccessors(), 1);

  auto single = TVuvAccessorSet::CreateWithAccessor(&c, std::make_unique<TVuvAccessor>(c.GetRelation(2), u"One"));
  EXPECT_FALSE(single->IsDefault());
  EXPECT_EQ(single->AccessorCount(), 1);
  EXPECT_EQ(single->PrimaryRltnIdx(), 2);
  TVuvRltnIdx idx = 0;
  std::int16_t no = 0;
  EXPECT_TRUE(single->FindField(u"Szam", false, false, idx, no));
  EXPECT_EQ(idx, 2);
  EXPECT_TRUE(single->FindField(u"A.Szam", false, false, idx, no));
  // A column of a relation outside the set is found only through a column that derives from it.
  EXPECT_FALSE(single->FindField(u"C.Szam", false, false, idx, no));
  EXPECT_FALSE(single->FindField(u"C.Szam", true, false, idx, no));
  single.reset();
  // A set made right after another was destroyed (in the memory that one left) starts with
  // every slot empty, and its accessors are its own.
  auto again = std::make_unique<TVuvAccessorSet>(&c, false);
  EXPECT_EQ(again->AccessorCount(), 0);
  EXPECT_EQ(again->PrimaryRltnIdx(), 0);
  for (TVuvRltnIdx i = MinRltnIdx; i <= MaxRltnIdx; ++i) EXPECT_EQ(again->GetAccessor(i), nullptr);
  again->AddAccessor(std::make_unique<TVuvAccessor>(c.GetRelation(3), u"Again"));
  EXPECT_EQ(again->GetAccessor(3)->GetTag(), u"Again");
  EXPECT_EQ(c.GetRelation(3)->GetCountAccessors(), 2);
  again.reset();
  EXPECT_EQ(c.GetRelation(3)->GetCountAccessors(), 1);

  // Freeing a relation deletes its default accessor from the set and the order.
  EXPECT_EQ(c.TryCloseRelation(1, false, true), 0);
  EXPECT_EQ(set.AccessorCount(), 2);
  EXPECT_EQ(set.RltnIdxVector()[0], 2);
  EXPECT_EQ(c.GetAccessor(1), nullptr);
  c.Close();
  EXPECT_EQ(set.AccessorCount(), 0);
}

// ---- The unlock thread ----------------------------------------------------------------------------

TEST_P(CatalogTest, UnlockThreadLowersTheLockOfATableIdleForTenMilliseconds) {
  create("Iktato.tdbt");
  SteppedClock clock;
  rtl::ClockOverride use(clock);
  TVuvCatalog& c = open();
  const TVuvRltnIdx t = c.OpenTable(u"Iktato", u"", 15, true, false, false);
  ASSERT_GT(t, 0);
  clock.waitAsleep();
  // Written 1 ms after the thread fell asleep: its sweeps come 4, 9 and 14 ms later.
  clock.advance(1);
  insert(*table(t), 1);
  EXPECT_EQ(table(t)->UnlockAction(), tltWrite);
  const std::uint64_t before = c.UnlockThread()->SweepCount();
  clock.step(4);
  EXPECT_EQ(table(t)->UnlockAction(), tltWrite);
  clock.step(5);
  EXPECT_EQ(table(t)->UnlockAction(), tltWrite);
  clock.step(5);
  EXPECT_EQ(table(t)->UnlockAction(), tltNone);
  EXPECT_EQ(c.UnlockThread()->SweepCount() - before, 3u);
  // A read lock still counted is kept; once it has ended, the sweep 10 ms later lowers it.
  ASSERT_EQ(table(t)->BeginRead(true), 0);
  clock.step(20);
  EXPECT_EQ(table(t)->UnlockAction(), tltRead);
  table(t)->EndRead();
  clock.step(5);
  EXPECT_EQ(table(t)->UnlockAction(), tltRead);
  clock.step(5);
  EXPECT_EQ(table(t)->UnlockAction(), tltNone);
  clock.release();
  c.Close();
  EXPECT_EQ(c.UnlockThread(), nullptr);
}

// A new set of accessors stands where the table as it is now puts it, whatever another process
// changed since this session last read it: the set reads under a read lock, whose taking
// brings the other's change in. Here the other emptied the table, so no record is there to
// stand on.
TEST_P(CatalogTest, APopulatedAccessorSetSeesWhatAnotherProcessLeftInTheTable) {
  create("A.tdbt", {{u"Szam", 16, 0, u""}});
  TVuvCatalog& c = open();
  const TVuvRltnIdx a = c.OpenTable(u"A", u"", 15, true, false, false);
  ASSERT_GT(a, 0);
  for (int n = 1; n <= 3; ++n) insert(*c.GetRelation(a), n);
  {
    TVuvAccessorSet before(&c, false);
    before.Populate(a, u"Mine");
    EXPECT_EQ(before.GetAccessor(a)->RecordNo(), 1);
  }
  testsupport::lowerIdleLocks(*table(a));
  HelperProcess other;
  ASSERT_EQ(other.call(helperOpen("A.tdbt")), "ok 0");
  ASSERT_EQ(other.call("beginwrite 1"), "ok 0");
  for (int n = 0; n < 3; ++n) ASSERT_EQ(other.call("delete 1"), "ok 0");
  ASSERT_EQ(other.call("endwrite"), "ok 0");
  ASSERT_EQ(other.call("unlock"), "ok 0");
  TVuvAccessorSet mine(&c, false);
  mine.Populate(a, u"Mine");
  EXPECT_EQ(mine.GetAccessor(a)->RecordNo(), -1);
  ASSERT_EQ(table(a)->BeginRead(true), 0);
  EXPECT_EQ(table(a)->RecordCount(), 0);
  table(a)->EndRead();
  EXPECT_EQ(other.call("close"), "ok");
}

// A transaction that another process left behind when it died is undone when the catalog
// opens the table by name, whatever else the catalog found in the folder at the same look;
// the next opening finds no log and the table as the undo left it.
TEST_P(CatalogTest, ATransactionLeftByADeadProcessIsUndoneWhenTheTableIsOpenedByName) {
  create("Elozo.tdbt");
  create("Naplo.tdbt");
  {
    HelperProcess other;
    ASSERT_EQ(other.dieInsideTransaction(helperOpen("Naplo.tdbt", 2), {11, 12}), "");
  }
  if (!single_) {
    ASSERT_TRUE(exists("Naplo.tdbr"));
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "with the log left" : "after the undo");
    TVuvCatalog& c = open();
    ASSERT_GT(c.TryOpenTable(u"Elozo", u"", 15, true, false), 0);
    const TVuvRltnIdx t = c.TryOpenTable(u"Naplo", u"", 15, true, false);
    ASSERT_GT(t, 0) << rtl::toUtf8(services_.LastErrorMsg());
    // The dead process's records are gone; the one this catalog appended stays.
    ASSERT_EQ(table(t)->BeginRead(true), 0);
    EXPECT_EQ(table(t)->RecordCount(), round);
    table(t)->EndRead();
    if (!single_) {
      EXPECT_FALSE(exists("Naplo.tdbr"));
    }
    if (round == 0) insert(*c.GetRelation(t), 5);
    c.Close();
  }
}

// A base table whose locking the test can hold, as a session thread in the middle of a lock does.
class HeldTable : public TVuvBaseTable {
 public:
  using TVuvBaseTable::TVuvBaseTable;
  void hold() { EnterLocking(); }
  void release() { LeaveLocking(); }
};

TEST_P(CatalogTest, UnlockThreadLeavesABusyTableForTheNextSweepWithoutSleeping) {
  create("Iktato.tdbt");
  SteppedClock clock;
  rtl::ClockOverride use(clock);
  TVuvCatalog& c = open();
  auto table = std::make_unique<HeldTable>(&services_);
  HeldTable* t = table.get();
  t->SetFileName(u"Iktato.tdbt");
  t->SetRights(15);
  ASSERT_EQ(t->Open(false), 0);
  std::unique_ptr<TVuvRelation> owned = std::move(table);
  ASSERT_EQ(c.AddRelation(owned), 1);
  EXPECT_EQ(owned, nullptr);
  EXPECT_EQ(c.GetAccessor(1)->GetTag(), u"Session_Default");
  clock.waitAsleep();
  insert(*t, 1);
  t->hold();
  const std::uint64_t before = c.UnlockThread()->SweepCount();
  // Each step is one whole sweep: the busy table is not waited for.
  clock.step(5);
  clock.step(5);
  clock.step(5);
  EXPECT_EQ(c.UnlockThread()->SweepCount() - before, 3u);
  EXPECT_EQ(t->UnlockAction(), tltWrite);
  t->release();
  clock.step(5);
  EXPECT_EQ(t->UnlockAction(), tltNone);
  clock.release();
  c.Close();
}

TEST_P(CatalogTest, AnotherProcessWritesSoonAfterThisOneStoppedAndCloseStopsTheThread) {
  create("Iktato.tdbt");
  TVuvCatalog& c = open();
  const TVuvRltnIdx t = c.OpenTable(u"Iktato", u"", 15, true, false, false);
  ASSERT_GT(t, 0);
  HelperProcess other;
  ASSERT_EQ(other.call(helperOpen("Iktato.tdbt")), "ok 0");
  ASSERT_EQ(table(t)->BeginWrite(true), 0);
  EXPECT_EQ(other.call("beginwrite 0").substr(0, 7), "err 104");
  // Taken before the write ends, so that the idle time (counted from the end of the write)
  // cannot have begun earlier, however long this thread waits for the processor in between.
  const auto stopped = std::chrono::steady_clock::now();
  table(t)->EndWrite();
  std::string answer;
  long waited = 0;
  // The bound only keeps a broken unlock thread from hanging the test: on a loaded machine the
  // write comes when the unlock thread next runs, however late that is.
  do {
    answer = other.call("beginwrite 0");
    waited = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped).count());
  } while (answer != "ok 0" && waited < 120000);
  ASSERT_EQ(answer, "ok 0");
  RecordProperty("WriteAfterMs", static_cast<int>(waited));
  std::printf("the other process wrote %ld ms after this one stopped\n", waited);
  EXPECT_GE(waited, 9);
  EXPECT_EQ(other.call("insert 5"), "ok 1");
  EXPECT_EQ(other.call("endwrite"), "ok 0");
  EXPECT_EQ(other.call("unlock"), "ok 0");
  ASSERT_EQ(table(t)->BeginRead(true), 0);
  EXPECT_EQ(table(t)->RecordCount(), 1);
  table(t)->EndRead();

  // Closing stops the thread and logs the table out; the other session keeps the lock file.
  c.Close();
  EXPECT_EQ(c.UnlockThread(), nullptr);
  EXPECT_TRUE(exists("Iktato.tdbl"));
  EXPECT_EQ(other.call("close"), "ok");
  EXPECT_FALSE(exists("Iktato.tdbl"));
  EXPECT_FALSE(exists("Iktato.tdbv"));
}

// The unlock thread serves every catalog of the process and outlives the catalogs that close; a
// forked child has none of its parent's threads, so its catalogs are swept by a thread of its
// own, which lowers a lock left idle there as in any process.
TEST_P(CatalogTest, ACatalogOfAForkedChildHasItsIdleLocksLowered) {
  if (single_) GTEST_SKIP() << "a forked child never joins its parent's container";
  create("Iktato.tdbt");
  {
    SteppedClock clock;
    rtl::ClockOverride use(clock);
    TVuvCatalog& c = open();
    ASSERT_GT(c.OpenTable(u"Iktato", u"", 15, true, false, false), 0);
    // The process's thread has started and sleeps: no start-up of it is under way at the fork
    // (a thread allocating while another forks leaves the child's allocator locked).
    clock.waitAsleep();
    clock.release();
    c.Close();
  }
  testsupport::inOtherProcess([&] {
    // The child's thread sleeps on the child's own stepped clock: each step is one whole sweep.
    // A child without a thread of its own never falls asleep on it (the test's time-out ends it).
    SteppedClock clock;
    rtl::ClockOverride use(clock);
    TVuvCatalog c(&services_);
    c.Open();
    const TVuvRltnIdx t = c.OpenTable(u"Iktato", u"", 15, true, false, false);
    if (t <= 0) return false;
    auto* table = dynamic_cast<TVuvBaseTable*>(c.GetRelation(t));
    clock.waitAsleep();
    insert(*table, 1);
    if (table->UnlockAction() != tltWrite) return false;
    // Written as the thread fell asleep: its third sweep, 15 ms later, finds the table idle
    // for more than 10 ms.
    for (int i = 0; i < 3; ++i) clock.step(5);
    const bool lowered = table->UnlockAction() == tltNone && c.UnlockThread()->SweepCount() > 0;
    clock.release();
    c.Close();
    return lowered;
  });
}

TEST_P(CatalogTest, ClosingTheDatabaseLogsEveryTableOutAndTheLastSessionDeletesLockAndMoveFiles) {
  for (const char* name : {"A", "B", "C"}) create(std::string(name) + ".tdbt");
  HelperProcess other;
  ASSERT_EQ(other.call(helperOpen("B.tdbt")), "ok 0");
  TVuvCatalog& c = open();
  for (const char16_t* name : {u"A", u"B", u"C"}) ASSERT_GT(c.OpenTable(name, u"", 15, true, false, false), 0);
  ASSERT_GT(c.OpenVirtualRelation(u"A2", c.FindRelation(u"A")), 0);
  for (const char* name : {"A", "B", "C"}) EXPECT_TRUE(exists(std::string(name) + ".tdbl")) << name;
  // The other process moves a record of B (a delete moves the last record into the gap): B
  // has a record-move file from then on, whoever made it.
  testsupport::lowerIdleLocks(*table(c.FindRltnIdx(u"B")));
  ASSERT_EQ(other.call("beginwrite 1"), "ok 0");
  ASSERT_EQ(other.call("append 1"), "ok 1");
  ASSERT_EQ(other.call("append 2"), "ok 2");
  ASSERT_EQ(other.call("delete 1"), "ok 0");
  ASSERT_EQ(other.call("endwrite"), "ok 0");
  ASSERT_EQ(other.call("unlock"), "ok 0");
  EXPECT_TRUE(exists("B.tdbv"));
  EXPECT_EQ(table(c.FindRltnIdx(u"B"))->NetUsers(), 2);
  c.Close();
  EXPECT_EQ(c.RelationCount(), 0);
  EXPECT_EQ(c.MaxRltnIdx(), 0);
  for (const char* name : {"A", "C"}) {
    EXPECT_FALSE(exists(std::string(name) + ".tdbl")) << name;
    EXPECT_FALSE(exists(std::string(name) + ".tdbv")) << name;
  }
  EXPECT_TRUE(exists("B.tdbl"));
  EXPECT_TRUE(exists("B.tdbv"));
  EXPECT_EQ(other.call("close"), "ok");
  EXPECT_FALSE(exists("B.tdbl"));
  EXPECT_FALSE(exists("B.tdbv"));
  // Opened and closed again and again, the thread always stops.
  for (int i = 0; i < 20; ++i) {
    c.Open();
    ASSERT_EQ(c.OpenTable(u"A", u"", 15, true, false, false), 1);
    c.Close();
  }
}

}  // namespace
