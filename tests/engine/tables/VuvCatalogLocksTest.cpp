#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvPageMan.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/storage/dwCompoundFile.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/SyncObjs.h"
#include "tests/engine/tables/TableTestServices.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;

namespace {

// The rules of a catalog hold on both kinds of database: a folder of table files, and a
// single-file container whose tables live inside it (their lock files beside it).
enum class DbKind { Directory, SingleFile };

class CatalogRulesTest : public ::testing::TestWithParam<DbKind> {
 protected:
  void SetUp() override {
    dir_ = testsupport::testDir("rules_");
    single_ = GetParam() == DbKind::SingleFile;
    if (single_) {
      openContainer();
      auto locks = std::make_unique<ZazOSFileSystem>();
      locks->SetBaseDirectory(rtl::fromUtf8(dir_.string()) + u"/");
      services_.SetLockFileSystem(std::move(locks));
    } else {
      faults_ = testsupport::useFolderFiles<testsupport::FaultFileSystem>(services_, dir_);
    }
    testsupport::useTestStation(services_, &files_);
    testsupport::findRelationsIn(services_, catalog_);
  }
  void TearDown() override {
    if (catalog_) catalog_->Close();
    catalog_.reset();
  }

  // The session's own interface on the container "Kozos.tdbd" (made when missing), the
  // container file on Host when given. A forked child calls it again: the interface it
  // inherited belongs to its parent.
  void openContainer(ZazFileSystem* Host = nullptr) {
    const String name = rtl::fromUtf8((dir_ / "Kozos.tdbd").string());
    if (!fs::exists(dir_ / "Kozos.tdbd")) ZazCompoundFileIntf(name).NewFile();
    auto container = std::make_unique<ZazCompoundFileIntf>(name);
    if (Host) container->SetHostFileSystem(Host);
    container->Open();
    services_.SetDataFileSystem(std::move(container));
    services_.SetDatabaseType(dbtSingleFile);
  }
  // Where a table of the test lives: a path in the test folder, or a name inside the container.
  String path(const std::string& Name) const {
    return single_ ? rtl::fromUtf8(Name) : rtl::fromUtf8((dir_ / Name).string());
  }
  // The file system a table of that path is made on.
  ZazFileSystem* fileSystemOf(const String& Path) { return services_.DetermineFileSystem(ExtractFilePath(Path)); }
  // Whether table Table has a redo log (beside it, or in the container under the container's name).
  bool hasLog(const std::string& Table) {
    if (!single_) return fs::exists(dir_ / (Table + ".tdbr"));
    return services_.DataFileSystem()->FileExists(rtl::fromUtf8("Kozos!" + Table + ".tdbr"));
  }

  // Partner (Kod primary key, Nev) and Irat (Szam, PKod referring to Partner.Kod with the
  // given actions).
  void createPartnerAndIrat(TVuvReferentialAction Update, TVuvReferentialAction Delete) {
    createPartner();
    createIrat(Update, Delete);
  }
  void createPartner() {
    TVuvBaseTable t(&services_);
    t.SetFileName(path("Partner.tdbt"));
    ASSERT_EQ(t.AddColumn(u"Kod", 1, 10, 0, u"", u""), 0);
    ASSERT_EQ(t.AddColumn(u"Nev", 1, 30, 0, u"", u""), 0);
    TVuvNamedDefs keys;
    auto primary = std::make_unique<TVuvCandidateKeyDef>(u"", u"", true);
    primary->AddColumnName(u"Kod");
    keys.Add(std::move(primary));
    ASSERT_EQ(t.NewFile(fileSystemOf(t.FileName()), nullptr, &keys, nullptr), 0);
    t.Close();
  }
  void createIrat(TVuvReferentialAction Update, TVuvReferentialAction Delete) {
    TVuvBaseTable t(&services_);
    t.SetFileName(path("Irat.tdbt"));
    ASSERT_EQ(t.AddColumn(u"Szam", 16, 0, 0, u"", u""), 0);
    ASSERT_EQ(t.AddColumn(u"PKod", 1, 10, 40, u"", u""), 0);  // nullable, with its null byte
    TVuvNamedDefs foreign;
    foreign.Add(TVuvForeignKeyDef::CreateStr(u"IratPartner", u"PKod", u"Partner", u"Kod", Update, Delete));
    ASSERT_EQ(t.NewFile(fileSystemOf(t.FileName()), nullptr, nullptr, &foreign), 0);
    t.Close();
  }
  void createPlain(const std::string& Name) {
    TVuvBaseTable t(&services_);
    t.SetFileName(path(Name));
    ASSERT_EQ(t.AddColumn(u"Szam", 16, 0, 0, u"", u""), 0);
    ASSERT_EQ(t.AddColumn(u"Nev", 1, 30, 0, u"", u""), 0);
    ASSERT_EQ(t.NewFile(fileSystemOf(t.FileName()), nullptr, nullptr, nullptr), 0);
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

  // Appends a row of two columns (an Integer or a text first, a text second).
  std::int32_t append(TVuvRltnIdx Idx, const std::string& First, const std::string& Second) {
    TVuvRelation& t = rel(Idx);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()), 0);
    t.SetAsStringA(rec.data(), 1, First, false);
    if (!Second.empty()) t.SetAsStringA(rec.data(), 2, Second, false);
    TVuvBlobDataList blobs;
    std::int16_t r = t.WaitWrite();
    if (r < 0) return r;
    const std::int32_t no = t.AppendRecord(rec.data(), blobs);
    t.EndWrite();
    return no;
  }
  // The record number of the row whose first column reads First.
  std::int32_t find(TVuvRltnIdx Idx, const std::string& First) {
    TVuvRelation& t = rel(Idx);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()));
    for (std::int32_t n = t.GetFirstRecordNo(); n > 0; n = t.GetNextRecordNo(n)) {
      t.ReadRecord(n, rec.data());
      AnsiString s;
      t.GetAsStringA(rec.data(), 1, s);
      if (s == First) return n;
    }
    return 0;
  }
  std::int16_t remove(TVuvRltnIdx Idx, const std::string& First) {
    TVuvRelation& t = rel(Idx);
    const std::int32_t n = find(Idx, First);
    EXPECT_GT(n, 0) << First;
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()));
    t.ReadRecord(n, rec.data());
    std::int16_t r = t.WaitWrite();
    if (r < 0) return r;
    r = t.DeleteRecord(rec.data(), n);
    t.EndWrite();
    return r;
  }
  std::int16_t change(TVuvRltnIdx Idx, const std::string& First, std::int16_t Column, const std::string& Value) {
    TVuvRelation& t = rel(Idx);
    const std::int32_t n = find(Idx, First);
    EXPECT_GT(n, 0) << First;
    std::vector<std::uint8_t> orig(static_cast<std::size_t>(t.RecordSize()));
    t.ReadRecord(n, orig.data());
    std::vector<std::uint8_t> rec = orig;
    t.SetAsStringA(rec.data(), Column, Value, false);
    TVuvBlobDataList blobs;
    std::int16_t r = t.WaitWrite();
    if (r < 0) return r;
    r = t.ReplaceRecord(rec.data(), orig.data(), blobs, n);
    t.EndWrite();
    return r;
  }
  // Every row as "first:second", in record order.
  std::vector<std::string> rows(TVuvRltnIdx Idx) {
    TVuvRelation& t = rel(Idx);
    std::vector<std::string> out;
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()));
    for (std::int32_t n = t.GetFirstRecordNo(); n > 0; n = t.GetNextRecordNo(n)) {
      EXPECT_EQ(t.ReadRecord(n, rec.data()), 0);
      AnsiString a, b;
      t.GetAsStringA(rec.data(), 1, a);
      t.GetAsStringA(rec.data(), 2, b);
      out.push_back(a + ":" + b);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  using Rows = std::vector<std::string>;

  fs::path dir_;
  bool single_ = false;
  testsupport::FaultFileSystem* faults_ = nullptr;  // the data file system of a folder database
  ZazOSFileSystem files_;
  TVuvServices services_{1};
  std::unique_ptr<TVuvCatalog> catalog_;
};

// Tests that inject faults into the folder's files, or that open a table of the folder in a
// second session of their own, run on folder databases only.
class CatalogRulesOnFolders : public CatalogRulesTest {};

std::string kindName(const ::testing::TestParamInfo<DbKind>& Info) {
  return Info.param == DbKind::Directory ? "Directory" : "SingleFile";
}

INSTANTIATE_TEST_SUITE_P(CatalogRules, CatalogRulesTest, ::testing::Values(DbKind::Directory, DbKind::SingleFile),
                         kindName);
INSTANTIATE_TEST_SUITE_P(CatalogRules, CatalogRulesOnFolders, ::testing::Values(DbKind::Directory), kindName);
// Tests of what only a single-file container promises.
class CatalogRulesInContainers : public CatalogRulesTest {};
INSTANTIATE_TEST_SUITE_P(CatalogRules, CatalogRulesInContainers, ::testing::Values(DbKind::SingleFile), kindName);

// ---- Locks over several relations --------------------------------------------------------------

TEST_P(CatalogRulesOnFolders, LockVectorsAndSetsAreAllOrNothing) {
  for (const char* n : {"A.tdbt", "B.tdbt", "C.tdbt"}) createPlain(n);
  TVuvCatalog& c = open();
  const TVuvRltnIdx a = openTable(u"A"), b = openTable(u"B"), cc = openTable(u"C");
  TVuvRltnIdxVector v;
  v.fill(-1);
  v[0] = a;
  v[1] = 0;
  v[2] = cc;
  v[3] = -1;
  v[4] = b;  // after the end mark: not locked
  ASSERT_EQ(c.AcquireReadLocks(v), 0);
  EXPECT_EQ(rel(a).CountReadLocks(), 1);
  EXPECT_EQ(rel(b).CountReadLocks(), 0);
  EXPECT_EQ(rel(cc).CountReadLocks(), 1);
  EXPECT_EQ(c.ReleaseReadLocks(v), 0);
  EXPECT_EQ(rel(a).CountReadLocks() + rel(cc).CountReadLocks(), 0);

  // Another session of this process holds C exclusively: locking [A, B, C] fails at C and
  // leaves A and B unlocked.
  TVuvServices other(2);
  other.SetLockFileSystem(std::make_unique<ZazOSFileSystem>());
  other.SetDataFileSystem(std::make_unique<ZazOSFileSystem>());
  other.SetOSFileSystem(&files_);
  other.SetStationId(2);
  other.SetStationName(u"Masik");
  auto holder = std::make_unique<TVuvBaseTable>(&other);
  holder->SetFileName(path("C.tdbt"));
  holder->SetRights(15);
  ASSERT_EQ(holder->Open(false), 0);
  ASSERT_EQ(holder->Setup(false), 0);
  ASSERT_EQ(holder->BeginWrite(true), 0);
  v[0] = a;
  v[1] = b;
  v[2] = cc;
  v[3] = -1;
  rtl::ManualClock clock;
  rtl::ClockOverride use(clock);
  const std::int16_t r = c.AcquireWriteLocks(v);
  EXPECT_LT(r, 0);
  EXPECT_EQ(rel(a).CountWriteLocks() + rel(b).CountWriteLocks() + rel(cc).CountWriteLocks(), 0);
  TVuvRltnIdxSet set{};
  IncludeRltnIdx(set, a);
  IncludeRltnIdx(set, b);
  IncludeRltnIdx(set, cc);
  EXPECT_EQ(c.WaitWriteFiles(set), r);
  EXPECT_EQ(rel(a).CountWriteLocks() + rel(b).CountWriteLocks() + rel(cc).CountWriteLocks(), 0);
  holder->EndWrite();
  holder->Close();
  EXPECT_EQ(c.WaitReadFiles(set), 0);
  EXPECT_EQ(rel(b).CountReadLocks(), 1);
  EXPECT_EQ(c.EndReadFiles(set), 0);
  EXPECT_EQ(rel(a).CountReadLocks() + rel(b).CountReadLocks() + rel(cc).CountReadLocks(), 0);
  EXPECT_TRUE(c.TestFiles(set));
  IncludeRltnIdx(set, 40);
  EXPECT_FALSE(c.TestFiles(set));
}

// ---- Transactions ----------------------------------------------------------------------------

TEST_P(CatalogRulesTest, ATransactionAcrossTwoTablesCommitsOrRollsBack) {
  createPlain("A.tdbt");
  createPlain("B.tdbt");
  TVuvCatalog& c = open();
  const TVuvRltnIdx a = openTable(u"A"), b = openTable(u"B");
  ASSERT_GT(append(a, "1", "regi"), 0);
  EXPECT_EQ(c.EndTransaction(true), 0);  // none running: nothing happens

  ASSERT_EQ(c.BeginTransaction(), 0);
  EXPECT_EQ(c.BeginTransaction(), -183);
  ASSERT_GT(append(a, "2", "uj"), 0);
  ASSERT_GT(append(b, "7", "uj"), 0);
  ASSERT_EQ(change(a, "1", 2, "valtozott"), 0);
  // A statement still reading: refused, the transaction goes on.
  ASSERT_EQ(rel(b).WaitRead(), 0);
  EXPECT_EQ(c.EndTransaction(false), -170);
  EXPECT_EQ(services_.LastErrorMsg(), u"There are locks on table \"B\"");
  EXPECT_EQ(services_.IsolationLevel(), tilReadCommited);
  rel(b).EndRead();
  EXPECT_EQ(c.EndTransaction(false), 0);
  EXPECT_EQ(services_.IsolationLevel(), tilNone);
  EXPECT_EQ(rows(a), (Rows{"1:regi"}));
  EXPECT_EQ(rows(b), Rows{});
  EXPECT_EQ(rel(a).CountWriteLocks() + rel(b).CountWriteLocks(), 0);

  ASSERT_EQ(c.BeginTransaction(), 0);
  ASSERT_GT(append(a, "3", "marad"), 0);
  ASSERT_GT(append(b, "8", "marad"), 0);
  EXPECT_EQ(c.EndTransaction(true), 0);
  EXPECT_EQ(rel(a).CountWriteLocks() + rel(b).CountWriteLocks(), 0);
  c.Close();
  // Reopened: the committed rows are there, and no log is left to undo them.
  open();
  const TVuvRltnIdx a2 = openTable(u"A"), b2 = openTable(u"B");
  EXPECT_EQ(rows(a2), (Rows{"1:regi", "3:marad"}));
  EXPECT_EQ(rows(b2), (Rows{"8:marad"}));
}

TEST_P(CatalogRulesOnFolders, AFailingCommitKeepsTheFirstErrorAndStillEndsEveryTable) {
  createPlain("A.tdbt");
  createPlain("B.tdbt");
  TVuvCatalog& c = open();
  const TVuvRltnIdx a = openTable(u"A"), b = openTable(u"B");
  ASSERT_EQ(c.BeginTransaction(), 0);
  ASSERT_GT(append(a, "1", "a"), 0);
  ASSERT_GT(append(b, "2", "b"), 0);
  ASSERT_TRUE(hasLog("A"));
  // A's changes cannot be made durable: its commit fails, B's goes through.
  faults_->addFault(testsupport::FaultOp::Flush).times(testsupport::kEveryLater).onFile(u"A.tdbr");
  const std::int16_t r = c.EndTransaction(true);
  faults_->clearFaults();
  EXPECT_LT(r, 0);
  EXPECT_EQ(services_.LastErrorCode(), -r);
  EXPECT_EQ(services_.IsolationLevel(), tilNone);
  EXPECT_EQ(rel(a).CountWriteLocks() + rel(b).CountWriteLocks(), 0);
  EXPECT_TRUE(hasLog("A"));  // kept for the next open to undo
  EXPECT_FALSE(hasLog("B"));
  EXPECT_EQ(rows(b), (Rows{"2:b"}));
}

TEST_P(CatalogRulesTest, AKilledProcesssTransactionIsUndoneByTheNextOpenOfEachTable) {
  createPlain("A.tdbt");
  createPlain("B.tdbt");
  {
    TVuvCatalog& c = open();
    const TVuvRltnIdx a = openTable(u"A");
    ASSERT_GT(append(a, "1", "regi"), 0);
    c.Close();
    catalog_.reset();
  }
  // No thread of this process may run while it forks: the container (and its housekeeping
  // thread) is closed until the child is gone.
  if (single_) services_.SetDataFileSystem(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child writes into both tables inside a transaction, flushes its pages and dies. In
    // a container it first lets what it wrote reach the container file, then writes on and
    // dies holding the container's write lock with changes not yet committed.
    if (single_) openContainer();
    TVuvCatalog& c = open();
    const TVuvRltnIdx a = openTable(u"A"), b = openTable(u"B");
    if (c.BeginTransaction() != 0) ::_exit(2);
    if (append(a, "2", "elveszik") <= 0 || append(b, "9", "elveszik") <= 0) ::_exit(3);
    if (change(a, "1", 2, "elveszik") != 0) ::_exit(4);
    rel(a).Flush(0);
    rel(b).Flush(0);
    if (single_) {
      auto* container = static_cast<ZazCompoundFileIntf*>(services_.DataFileSystem());
      container->Impl()->HousekeepingTick();
      if (container->Impl()->PhysicalLockType() == pltWrite) ::_exit(6);
      if (!container->BeginWrite()) ::_exit(7);
      if (append(a, "3", "elveszik") <= 0) ::_exit(8);
      rel(a).Flush(0);
      if (container->Impl()->PhysicalLockType() != pltWrite) ::_exit(9);
    }
    ::kill(::getpid(), SIGKILL);
    ::_exit(5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << WEXITSTATUS(status);
  if (single_) {
    // The container the child left holding its write lock checks clean.
    EXPECT_EQ(ZazCompoundFileIntf(rtl::fromUtf8((dir_ / "Kozos.tdbd").string())).PerformCheck(), 0);
    openContainer();
  }
  // Both tables were left with their undo logs.
  EXPECT_TRUE(hasLog("A"));
  EXPECT_TRUE(hasLog("B"));
  TVuvCatalog& c = open();
  const TVuvRltnIdx a = openTable(u"A"), b = openTable(u"B");
  EXPECT_EQ(rows(a), (Rows{"1:regi"}));
  EXPECT_EQ(rows(b), Rows{});
  EXPECT_FALSE(hasLog("A"));
  EXPECT_FALSE(hasLog("B"));
  (void)c;
}

// A container commits all or nothing, and so does a transaction over two of its tables: the
// committing process is killed at each write into the container file (or its journal) in
// turn, until its commit runs to the end. The next opening finds both tables as before the
// transaction, or both as after it.
TEST_P(CatalogRulesInContainers, ATransactionOverTwoTablesKilledAtAnyWriteOfItsCommitLeavesBothOrNeither) {
  createPlain("A.tdbt");
  createPlain("B.tdbt");
  {
    TVuvCatalog& c = open();
    ASSERT_GT(append(openTable(u"A"), "1", "regi"), 0);
    ASSERT_GT(append(openTable(u"B"), "5", "regi"), 0);
    c.Close();
    catalog_.reset();
  }
  services_.SetDataFileSystem(nullptr);
  const fs::path start = dir_ / "start";
  fs::create_directories(start);
  for (const auto& e : fs::directory_iterator(dir_))
    if (e.is_regular_file()) fs::copy_file(e.path(), start / e.path().filename());
  const std::pair<Rows, Rows> before{{"1:regi"}, {"5:regi"}}, after{{"1:uj"}, {"5:regi", "9:uj"}};
  int kill = 1;
  for (;; ++kill) {
    SCOPED_TRACE("killed at write " + std::to_string(kill));
    ASSERT_LT(kill, 500);
    // The files as the transaction finds them, whatever the last round left.
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.is_regular_file()) left.push_back(e.path());
    for (const fs::path& f : left) fs::remove(f);
    for (const auto& e : fs::directory_iterator(start)) fs::copy_file(e.path(), dir_ / e.path().filename());
    // No thread of this process runs while it forks: the catalog and the container are closed.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      testsupport::FaultFileSystem host;
      openContainer(&host);
      TVuvCatalog& c = open();
      const TVuvRltnIdx a = openTable(u"A"), b = openTable(u"B");
      if (c.BeginTransaction() != 0) ::_exit(2);
      if (change(a, "1", 2, "uj") != 0 || append(b, "9", "uj") <= 0) ::_exit(3);
      host.addFault(testsupport::FaultOp::Write, kill).mode(testsupport::FaultMode::Kill);
      ::_exit(c.EndTransaction(true) == 0 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    ASSERT_TRUE(finished || WIFSIGNALED(status)) << "child ended with " << WEXITSTATUS(status);
    openContainer();
    open();
    const std::pair<Rows, Rows> found{rows(openTable(u"A")), rows(openTable(u"B"))};
    catalog_->Close();
    catalog_.reset();
    services_.SetDataFileSystem(nullptr);
    if (finished) {
      EXPECT_EQ(found, after);
      break;
    }
    EXPECT_TRUE(found == before || found == after) << found.first.size() << " rows in A, " << found.second.size()
                                                   << " in B; A " << (found.first == before.first ? "before" : "after");
    if (HasFailure()) break;
  }
  EXPECT_GT(kill, 2);
}

// ---- Referential integrity -------------------------------------------------------------------

TEST_P(CatalogRulesTest, ChildRowsNeedTheirParentUnlessTheKeyIsNull) {
  createPartnerAndIrat(traNone, traNone);
  open();
  const TVuvRltnIdx p = openTable(u"Partner"), i = openTable(u"Irat");
  ASSERT_GT(append(p, "P1", "Elso"), 0);
  EXPECT_GT(append(i, "1", "P1"), 0);
  EXPECT_EQ(append(i, "2", "P9"), -179);
  EXPECT_EQ(services_.LastErrorMsg(), u"No row could be found in the parent table for integrity rule \"IratPartner\"");
  EXPECT_GT(append(i, "3", ""), 0);  // no key: no parent asked
  EXPECT_EQ(change(i, "1", 2, "P9"), -179);
  EXPECT_EQ(rows(i), (Rows{"1:P1", "3:"}));
}

// A table whose foreign key names a parent that is not open opens the parent with it; a
// parent that cannot be opened refuses the child with 184 (and leaves nothing open), unless
// the child is forced open.
TEST_P(CatalogRulesTest, ForeignKeyParentsOpenWithTheirChild) {
  createPartnerAndIrat(traNone, traNone);
  TVuvCatalog& c = open();
  const TVuvRltnIdx i = openTable(u"Irat");
  const TVuvRltnIdx p = c.FindRltnIdx(u"Partner");
  ASSERT_GT(p, 0);
  EXPECT_EQ(c.RelationCount(), 2);
  ASSERT_GT(append(p, "P1", "Elso"), 0);
  EXPECT_GT(append(i, "1", "P1"), 0);
  EXPECT_EQ(append(i, "2", "P9"), -179);
  c.Close();
  catalog_.reset();

  const String parent = path("Partner.tdbt");
  ASSERT_TRUE(fileSystemOf(parent)->DeleteFile(parent));
  TVuvCatalog& again = open();
  services_.ClearLastError();
  EXPECT_EQ(again.OpenTable(u"Irat", u"", 15, true, false, false), -184);
  EXPECT_EQ(services_.LastErrorCode(), 184);
  EXPECT_NE(services_.LastErrorMsg().find(u"Partner"), String::npos);
  EXPECT_EQ(again.RelationCount(), 0);
  const TVuvRltnIdx forced = again.OpenTable(u"Irat", u"", 15, true, true, false);
  EXPECT_GT(forced, 0);
  EXPECT_EQ(again.FindRltnIdx(u"Partner"), 0);
}

TEST_P(CatalogRulesTest, NoActionRefusesWhileChildrenExist) {
  createPartnerAndIrat(traNone, traNone);
  open();
  const TVuvRltnIdx p = openTable(u"Partner"), i = openTable(u"Irat");
  ASSERT_GT(append(p, "P1", "Elso"), 0);
  ASSERT_GT(append(p, "P2", "Masodik"), 0);
  ASSERT_GT(append(i, "1", "P1"), 0);
  EXPECT_EQ(remove(p, "P1"), -180);
  EXPECT_EQ(services_.LastErrorMsg(), u"The operation violates integrity rule \"IratPartner\"");
  EXPECT_EQ(change(p, "P1", 1, "P5"), -180);
  // A change that keeps the key, and the delete of a parent without children, pass.
  EXPECT_EQ(change(p, "P1", 2, "Atnevezve"), 0);
  EXPECT_EQ(remove(p, "P2"), 0);
  EXPECT_EQ(rows(p), (Rows{"P1:Atnevezve"}));
  EXPECT_EQ(rows(i), (Rows{"1:P1"}));
}

TEST_P(CatalogRulesTest, CascadeDeletesAndRewritesTheChildren) {
  createPartnerAndIrat(traCascade, traCascade);
  open();
  const TVuvRltnIdx p = openTable(u"Partner"), i = openTable(u"Irat");
  for (const char* k : {"P1", "P2"}) ASSERT_GT(append(p, k, "nev"), 0);
  for (const auto& [n, k] : std::vector<std::pair<const char*, const char*>>{
           {"1", "P1"}, {"2", "P1"}, {"3", "P2"}, {"4", "P1"}, {"5", ""}})
    ASSERT_GT(append(i, n, k), 0);
  // Changing a column outside the key leaves the children alone.
  EXPECT_EQ(change(p, "P1", 2, "mas"), 0);
  EXPECT_EQ(rows(i), (Rows{"1:P1", "2:P1", "3:P2", "4:P1", "5:"}));
  // Changing the key rewrites every child of the old key.
  EXPECT_EQ(change(p, "P1", 1, "P7"), 0);
  EXPECT_EQ(rows(i), (Rows{"1:P7", "2:P7", "3:P2", "4:P7", "5:"}));
  EXPECT_EQ(rel(i).CountWriteLocks(), 0);
  // Deleting a parent deletes its children.
  EXPECT_EQ(remove(p, "P7"), 0);
  EXPECT_EQ(rows(i), (Rows{"3:P2", "5:"}));
  EXPECT_EQ(rows(p), (Rows{"P2:nev"}));
  EXPECT_EQ(rel(i).CountWriteLocks(), 0);
}

// An accessor walking the parents in record order deletes the record it stands on without
// having read it: the rules still see the parent as stored, so its own children go with it,
// and a parent whose children a restricting rule protects stays.
TEST_P(CatalogRulesTest, AnAccessorDeletingAParentItHasNotReadHandsTheRulesTheStoredParent) {
  createPartnerAndIrat(traCascade, traCascade);
  open();
  const TVuvRltnIdx p = openTable(u"Partner"), i = openTable(u"Irat");
  for (const char* k : {"P1", "P2", "P3"}) ASSERT_GT(append(p, k, "nev"), 0);
  for (const auto& [n, k] : std::vector<std::pair<const char*, const char*>>{
           {"1", "P1"}, {"2", "P2"}, {"3", "P3"}, {"4", "P2"}, {"5", "P1"}})
    ASSERT_GT(append(i, n, k), 0);
  TVuvAccessor a(&rel(p), u"test");
  ASSERT_EQ(rel(p).WaitWrite(), 0);
  // Record 2 is P2: the accessor goes there by number and reads nothing before the delete.
  ASSERT_EQ(a.GotoRecord(2), 0);
  EXPECT_EQ(a.DeleteRecord(), 0) << rtl::toUtf8(services_.LastErrorMsg());
  rel(p).EndWrite();
  EXPECT_EQ(rows(i), (Rows{"1:P1", "3:P3", "5:P1"}));
  EXPECT_EQ(rows(p), (Rows{"P1:nev", "P3:nev"}));
}

TEST_P(CatalogRulesTest, AnAccessorDeletingAParentItHasNotReadIsRefusedWhileChildrenExist) {
  createPartnerAndIrat(traNone, traNone);
  open();
  const TVuvRltnIdx p = openTable(u"Partner"), i = openTable(u"Irat");
  for (const char* k : {"P1", "P2"}) ASSERT_GT(append(p, k, "nev"), 0);
  ASSERT_GT(append(i, "1", "P2"), 0);
  TVuvAccessor a(&rel(p), u"test");
  ASSERT_EQ(rel(p).WaitWrite(), 0);
  ASSERT_EQ(a.GotoRecord(2), 0);
  EXPECT_EQ(a.DeleteRecord(), -180);
  // Record 1 (P1) has no children: it goes.
  ASSERT_EQ(a.GotoRecord(1), 0);
  EXPECT_EQ(a.DeleteRecord(), 0) << rtl::toUtf8(services_.LastErrorMsg());
  rel(p).EndWrite();
  EXPECT_EQ(rows(p), (Rows{"P2:nev"}));
  EXPECT_EQ(rows(i), (Rows{"1:P2"}));
}

// A parent changed while no rule named it is asked again once a child table whose rule names
// it opens (the child made after the parent was opened and changed): a key change then
// cascades and a delete is refused while children exist; a change outside the key passes.
TEST_P(CatalogRulesTest, RulesOfAChildOpenedLaterReachAParentAlreadyChanged) {
  createPartner();
  TVuvCatalog& c = open();
  const TVuvRltnIdx p = openTable(u"Partner");
  for (const char* k : {"P1", "P2", "P3"}) ASSERT_GT(append(p, k, "nev"), 0);
  EXPECT_EQ(change(p, "P1", 1, "P4"), 0);
  EXPECT_EQ(remove(p, "P3"), 0);
  createIrat(traCascade, traNone);
  const TVuvRltnIdx i = openTable(u"Irat");
  EXPECT_EQ(c.FindRltnIdx(u"Partner"), p);
  for (const auto& [n, k] : std::vector<std::pair<const char*, const char*>>{{"1", "P4"}, {"2", "P2"}, {"3", "P4"}})
    ASSERT_GT(append(i, n, k), 0);
  EXPECT_EQ(change(p, "P4", 1, "P7"), 0);
  EXPECT_EQ(rows(i), (Rows{"1:P7", "2:P2", "3:P7"}));
  EXPECT_EQ(remove(p, "P2"), -180);
  EXPECT_EQ(change(p, "P2", 2, "mas"), 0);
  EXPECT_EQ(rows(p), (Rows{"P2:mas", "P7:nev"}));
  EXPECT_EQ(rows(i), (Rows{"1:P7", "2:P2", "3:P7"}));
}

TEST_P(CatalogRulesTest, AnActionTheEngineDoesNotCarryOutIsRefusedAndRecorded) {
  createPartnerAndIrat(traSetNull, traSetDefault);
  open();
  const TVuvRltnIdx p = openTable(u"Partner"), i = openTable(u"Irat");
  ASSERT_GT(append(p, "P1", "nev"), 0);
  ASSERT_GT(append(i, "1", "P1"), 0);
  services_.ClearLastError();
  EXPECT_EQ(change(p, "P1", 1, "P2"), -52);
  EXPECT_EQ(services_.LastErrorCode(), 52);
  services_.ClearLastError();
  EXPECT_EQ(remove(p, "P1"), -52);
  EXPECT_EQ(services_.LastErrorCode(), 52);
  EXPECT_EQ(rows(p), (Rows{"P1:nev"}));
  EXPECT_EQ(rows(i), (Rows{"1:P1"}));
}

}  // namespace

namespace {

TEST_P(CatalogRulesOnFolders, BackupCopiesEveryTableWithItsUnwrittenPagesAndReleasesItsLocks) {
  createPlain("A.tdbt");
  createPlain("B.tdbt");
  TVuvCatalog& c = open();
  const TVuvRltnIdx a = openTable(u"A"), b = openTable(u"B");
  for (int i = 1; i <= 30; ++i) ASSERT_GT(append(a, std::to_string(i), "sor"), 0);
  ASSERT_GT(append(b, "7", "egy"), 0);
  const String target = path("mentes");
  c.BackupDatabase(dbtDbDirectory, target);
  EXPECT_EQ(rel(a).CountReadLocks() + rel(b).CountReadLocks(), 0);
  EXPECT_TRUE(fs::exists(dir_ / "mentes" / "A.tdbt"));
  EXPECT_TRUE(fs::exists(dir_ / "mentes" / "B.tdbt"));
  // An existing target is refused, and the locks are given back.
  try {
    c.BackupDatabase(dbtDbDirectory, target);
    ADD_FAILURE() << "no error";
  } catch (const EVuvEngine& e) {
    EXPECT_EQ(e.Code(), 72);
  }
  EXPECT_EQ(rel(a).CountReadLocks() + rel(b).CountReadLocks(), 0);
  EXPECT_EQ(c.CompressDatabase(), 0);
  const Rows before = rows(a);
  c.Close();
  catalog_.reset();
  // The copy opens as a database of its own with the same rows.
  dir_ = dir_ / "mentes";
  auto data = std::make_unique<ZazOSFileSystem>();
  data->SetBaseDirectory(rtl::fromUtf8(dir_.string()) + u"/");
  services_.SetDataFileSystem(std::move(data));
  open();
  const TVuvRltnIdx a2 = openTable(u"A"), b2 = openTable(u"B");
  EXPECT_EQ(rows(a2), before);
  EXPECT_EQ(rows(a2).size(), 30u);
  EXPECT_EQ(rows(b2), (Rows{"7:egy"}));
}

// A backup whose process is killed while it copies the second table leaves no folder under
// the target's name (a copy of half the tables would pass for a backup): the next backup to
// the same target goes through.
TEST_P(CatalogRulesOnFolders, ABackupKilledOnTheWayLeavesNoTargetAndIsMadeAgain) {
  createPlain("A.tdbt");
  createPlain("B.tdbt");
  open();
  const TVuvRltnIdx a = openTable(u"A");
  for (int i = 1; i <= 30; ++i) ASSERT_GT(append(a, std::to_string(i), "sor"), 0);
  ASSERT_GT(append(openTable(u"B"), "7", "egy"), 0);
  catalog_->Close();
  catalog_.reset();
  const String target = path("mentes");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    open();
    openTable(u"A");
    openTable(u"B");
    faults_->addFault(testsupport::FaultOp::Read).onFile(u"B.tdbt").mode(testsupport::FaultMode::Kill);
    catalog_->BackupDatabase(dbtDbDirectory, target);
    _exit(1);  // only when the kill never came
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_FALSE(fs::exists(dir_ / "mentes"));
  TVuvCatalog& c = open();
  openTable(u"A");
  openTable(u"B");
  EXPECT_NO_THROW(c.BackupDatabase(dbtDbDirectory, target));
  EXPECT_TRUE(fs::exists(dir_ / "mentes" / "A.tdbt"));
  EXPECT_TRUE(fs::exists(dir_ / "mentes" / "B.tdbt"));
  // Nothing of the killed one is left beside it.
  EXPECT_FALSE(fs::exists(dir_ / "mentes.~part"));
}

}  // namespace

namespace {

TEST_P(CatalogRulesTest, ChainsTableNamesAndTemporaryNames) {
  createPlain("A.tdbt");
  TVuvCatalog& c = open();
  EXPECT_TRUE(c.ExistsTable(u"A"));
  EXPECT_TRUE(c.ExistsTable(u"A.tdbt"));
  EXPECT_FALSE(c.ExistsTable(u"A.dat"));
  EXPECT_FALSE(c.ExistsTable(u"Nincs"));
  EXPECT_EQ(c.CalcTemporaryTableName(u"A"), u"A");  // not open: unchanged
  const TVuvRltnIdx a = openTable(u"A");
  const String other = c.CalcTemporaryTableName(u"A");
  EXPECT_NE(other, u"A");
  EXPECT_EQ(other.rfind(u"A", 0), 0u);
  EXPECT_LE(c.FindRltnIdx(other), 0);
  // A taken name gets the random number's decimal digits after the base name, as "%s%d"
  // formats them; a free base name stays as it is whatever the generator stands at.
  const std::uint32_t keptSeed = RandSeed();
  for (const std::uint32_t seed : {0u, 1u, 77u, 0x9E3779B9u, 0xFFFFFFFFu}) {
    SetRandSeed(seed);
    const String made = c.CalcTemporaryTableName(u"A");
    SetRandSeed(seed);
    EXPECT_EQ(made, Format(u"%s%d", {String(u"A"), Random(2147483647)})) << seed;
    EXPECT_EQ(c.CalcTemporaryTableName(u"Szabad"), u"Szabad");
  }
  SetRandSeed(keptSeed);
  // Chains: the relation's handle (session 1 keeps it below 256) and columns 1..2.
  const std::int16_t hdl = c.CalcRltnHdl(a);
  ASSERT_LT(hdl, 256);
  TDirektChain chain{};
  auto put = [&](int i, int h, int col) {
    chain[3 * i] = static_cast<std::uint8_t>(h);
    chain[3 * i + 1] = static_cast<std::uint8_t>(col & 0xFF);
    chain[3 * i + 2] = static_cast<std::uint8_t>(col >> 8);
  };
  put(0, hdl, 1);
  put(1, hdl, 2);
  put(2, hdl, 3);  // beyond the column count
  EXPECT_TRUE(TVuvCatalog::TestChain(chain, 0));
  EXPECT_TRUE(TVuvCatalog::TestChain(chain, 1));
  EXPECT_FALSE(TVuvCatalog::TestChain(chain, 2));
  put(1, hdl + 1, 1);  // no relation there
  EXPECT_FALSE(TVuvCatalog::TestChain(chain, 1));
  put(1, hdl, 0);
  EXPECT_FALSE(TVuvCatalog::TestChain(chain, 1));
}

}  // namespace
