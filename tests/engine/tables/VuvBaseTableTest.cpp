#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvSessions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "engine/storage/VuvBPlusDataFile.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvHeapDataFile.h"
#include "engine/storage/VuvPageMan.h"
#include "engine/storage/ZazMemory.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/storage/ZazUtils.h"
#include "engine/storage/dwCompoundFile.h"
#include "platform/rtl/SyncObjs.h"
#include "tests/engine/tables/HelperProcess.h"
#include "tests/support/TestRelation.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/TableMaker.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;

namespace {

using testsupport::FaultFileSystem;
using testsupport::FaultOp;
using testsupport::kEveryLater;

TVuvTableLockData headerOf(const fs::path& Path) {
  TVuvTableLockData h;
  std::ifstream in(Path, std::ios::binary);
  std::uint8_t b[30] = {};
  in.read(reinterpret_cast<char*>(b), 30);
  h.Decode(b);
  return h;
}

class BaseTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::testDir("bt_");
    GetPageManager()->RegisterClient(1, 4096);
    services_.SetOSFileSystem(&files_);
    auto locks = std::make_unique<FaultFileSystem>();
    lockFiles_ = locks.get();
    services_.SetLockFileSystem(std::move(locks));
    services_.SetDataFileSystem(std::make_unique<ZazOSFileSystem>());
    services_.SetStationId(1);
    services_.SetStationName(u"Teszt");
  }
  void TearDown() override { GetPageManager()->UnregisterClient(1, 4096); }

  String path(const std::string& Name) const { return rtl::fromUtf8((dir_ / Name).string()); }
  std::string file(const std::string& Name) const { return (dir_ / Name).string(); }

  // A level-6 table "Szam" Integer, "Nev" String(30) with FirstColumn renamed as asked.
  std::unique_ptr<TVuvBaseTable> create(const std::string& Name, std::int16_t Level = 6,
                                        TVuvEncryptionMethod Method = temNone, const String& Key = String()) {
    auto t = std::make_unique<TVuvBaseTable>(&services_);
    t->SetFileName(path(Name));
    t->SetLevel(Level);
    t->SetEncryptionMethod(Method);
    t->SetKey(Key);
    EXPECT_EQ(t->AddColumn(u"Szam", 16, 0, 0, u"", u""), 0);
    EXPECT_EQ(t->AddColumn(u"Nev", 1, 30, 0, u"", u""), 0);
    return t;
  }
  std::unique_ptr<TVuvBaseTable> open(const std::string& Name, std::uint16_t Rights = 0x0F,
                                      TVuvEncryptionMethod Method = temNone, const String& Key = String()) {
    auto t = std::make_unique<TVuvBaseTable>(&services_);
    t->SetFileName(path(Name));
    t->SetRights(Rights);
    t->SetEncryptionMethod(Method);
    t->SetKey(Key);
    last_ = t->Open(false);
    if (last_ >= 0) last_ = t->Setup(false);
    return t;
  }
  // A level-3 table "Regi3.dat" opened, with a temporary index by Nev ("Regi3.$01") that the
  // listener reads in, so that the index stays.
  void openOlderTableReadByATemporaryIndex(std::unique_ptr<TVuvBaseTable>& O, tabletest::RecordingListener& User) {
    auto t = create("Regi3.dat", 3);
    ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
    t->Close();
    O = open("Regi3.dat");
    ASSERT_EQ(last_, 0);
    std::unique_ptr<TVuvSortDef> byName;
    ASSERT_EQ(O->CalcIndexDefinition(u"Nev", false, byName), 0);
    bool reverse = false;
    const TVuvSortNo temp = O->FindIndex(byName.get(), 1u << tifoCreate, reverse);
    ASSERT_GE(temp, 0);
    ASSERT_EQ(O->GetIndexFile(temp)->Name(), u"Regi3.$01");
    User.usesIndex = temp;
    O->AddAccessor(&User);
  }
  static void addPrimaryKey(TVuvNamedDefs& Keys, const char16_t* Column) {
    auto primary = std::make_unique<TVuvCandidateKeyDef>(u"", u"", true);
    primary->AddColumnName(Column);
    Keys.Add(std::move(primary));
  }
  // Writes one record holding N into an open table, under its write lock.
  static void insert(TVuvBaseTable& T, std::int32_t N) {
    std::vector<std::uint8_t> record(static_cast<std::size_t>(T.RecordSize()), 0);
    ZazMemory::WriteInt32(record.data(), T.ColumnDefs()[0]->Position, N);
    ASSERT_EQ(T.BeginWrite(true), 0);
    ASSERT_GT(T.DataFile()->InsertRecord(record.data()), 0);
    T.EndWrite();
  }
  std::string openCommand(const std::string& Name, int Station, int Isolation = 0) {
    return "open " + file(Name) + " " + std::to_string(Station) + " " + std::to_string(Isolation);
  }
  // Another process appends Values in a transaction, writes the changes to the file and dies
  // with its log on the disk.
  void appendAndCrash(const std::string& Name, std::initializer_list<int> Values) {
    HelperProcess p;
    ASSERT_EQ(p.dieInsideTransaction(openCommand(Name, 2, 2), Values), "");
    ASSERT_TRUE(fs::exists(dir_ / (Name.substr(0, Name.size() - 1) + "r")));
  }


  fs::path dir_;
  ZazOSFileSystem files_;
  FaultFileSystem* lockFiles_ = nullptr;
  TVuvServices services_{1};
  std::int16_t last_ = 0;
};

// ---- Creating and opening -----------------------------------------------------------------

TEST_F(BaseTableTest, CreatesHeapOrTreeDataFileByFirstColumnAndRecordSize) {
  struct Case {
    const char* label;
    const char16_t* firstColumn;
    std::int32_t textSize;
    bool tree;
  } cases[] = {
      {"record id _XXX", u"_XXX", 30, true},
      {"record id of another name", u"Azon", 30, false},
      {"record too large for a tree page", u"_XXX", 3000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = std::string("K") + std::to_string(&c - cases) + ".tdbt";
    TVuvBaseTable t(&services_);
    t.SetFileName(path(name));
    ASSERT_EQ(t.AddColumn(c.firstColumn, 9, 1, 0, u"", u""), 0);
    ASSERT_EQ(t.AddColumn(u"Nev", 1, c.textSize, 0, u"", u""), 0);
    ASSERT_EQ(t.NewFile(&files_, nullptr, nullptr, nullptr), 0);
    t.Close();
    std::int32_t magic = 0;
    std::ifstream(file(name), std::ios::binary).read(reinterpret_cast<char*>(&magic), 4);
    EXPECT_EQ(magic == TVuvBPlusDataFile::kMagic, c.tree);
  }
}

// The first bytes of the data file tell its kind: each kind opens as itself; a file too short
// for them reads as no kind at all (the old format's refusal, 124) and an empty one cannot be
// read (2); nothing is left open.
TEST_F(BaseTableTest, OpeningTellsTheDataFileKindByItsFirstBytes) {
  struct Case {
    const char* label;
    const char16_t* firstColumn;
    std::intmax_t cutTo;  // -1 keeps the file whole
    bool tree;
    std::int16_t result;
  } cases[] = {
      {"tree", u"_XXX", -1, true, 0},
      {"heap", u"Azon", -1, false, 0},
      {"tree cut inside its magic", u"_XXX", 2, false, -124},
      {"tree cut to nothing", u"_XXX", 0, false, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = std::string("F") + std::to_string(&c - cases) + ".tdbt";
    TVuvBaseTable t(&services_);
    t.SetFileName(path(name));
    ASSERT_EQ(t.AddColumn(c.firstColumn, 9, 1, 0, u"", u""), 0);
    ASSERT_EQ(t.AddColumn(u"Nev", 1, 30, 0, u"", u""), 0);
    ASSERT_EQ(t.NewFile(&files_, nullptr, nullptr, nullptr), 0);
    t.Close();
    if (c.cutTo >= 0) fs::resize_file(dir_ / name, static_cast<std::uintmax_t>(c.cutTo));
    auto o = open(name);
    EXPECT_EQ(last_, c.result);
    EXPECT_EQ(o->Active(), c.result == 0);
    if (c.result == 0) {
      EXPECT_EQ(dynamic_cast<TVuvBPlusDataFile*>(o->DataFile()) != nullptr, c.tree);
      EXPECT_EQ(dynamic_cast<TVuvHeapDataFile*>(o->DataFile()) != nullptr, !c.tree);
      EXPECT_EQ(o->ColumnCount(), 2);
    }
    o->Close();
    EXPECT_FALSE(fs::exists(dir_ / (std::string("F") + std::to_string(&c - cases) + ".tdbl")));
  }
}

TEST_F(BaseTableTest, OpenLogsInAndCloseLogsOut) {
  auto t = create("Iktato.tdbt");
  ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
  t->Close();
  auto o = open("Iktato.tdbt");
  ASSERT_EQ(last_, 0);
  EXPECT_TRUE(o->Active());
  EXPECT_EQ(o->ColumnCount(), 2);
  EXPECT_EQ(o->Level(), 6);
  EXPECT_TRUE(fs::exists(dir_ / "Iktato.tdbl"));
  EXPECT_EQ(o->NetUsers(), 1);
  EXPECT_EQ(o->UnlockAction(), tltNone);  // the read lock of opening was given back
  o->Close();
  EXPECT_FALSE(o->Active());
  EXPECT_FALSE(fs::exists(dir_ / "Iktato.tdbl"));
}

TEST_F(BaseTableTest, OpeningFailuresLeaveNothingOpen) {
  auto missing = open("Nincs.tdbt");
  EXPECT_EQ(last_, -37);
  EXPECT_FALSE(missing->Active());
  EXPECT_FALSE(fs::exists(dir_ / "Nincs.tdbl"));

  auto t = create("Allomas.tdbt");
  ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
  t->Close();
  services_.SetStationId(0);
  auto noStation = open("Allomas.tdbt");
  EXPECT_EQ(last_, -107);
  EXPECT_FALSE(fs::exists(dir_ / "Allomas.tdbl"));
  services_.SetStationId(1);
  auto exclusive = open("Allomas.tdbt", 0x10F);  // exclusive tables keep no lock file
  EXPECT_EQ(last_, 0);
  EXPECT_FALSE(fs::exists(dir_ / "Allomas.tdbl"));
  EXPECT_EQ(exclusive->NetUsers(), 0);
}

// A cipher that cannot be made is refused before anything is written or read.
TEST_F(BaseTableTest, CipherThatCannotBeMadeIsRefusedWith186) {
  struct Case {
    const char* label;
    std::int16_t level;
    TVuvEncryptionMethod method;
    const char16_t* key;
  } cases[] = {
      {"classic key without a semicolon", 4, temClassic, u"jelszo"},
      {"unknown method", 6, static_cast<TVuvEncryptionMethod>(9), u"jelszo"},
      {"blowfish without a key", 6, temBlowfish, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = std::string("C") + std::to_string(&c - cases) + ".tdbt";
    auto t = create(name, c.level, c.method, c.key);
    EXPECT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), -186);
    EXPECT_EQ(services_.LastErrorCode(), 186);
    EXPECT_FALSE(fs::exists(dir_ / name));
  }
  auto good = create("Titkos.tdbt", 6, temBlowfish, u"jelszo");
  ASSERT_EQ(good->NewFile(&files_, nullptr, nullptr, nullptr), 0);
  good->Close();
  auto unknown = open("Titkos.tdbt", 0x0F, static_cast<TVuvEncryptionMethod>(9), u"jelszo");
  EXPECT_EQ(last_, -186);
  EXPECT_FALSE(unknown->Active());
}

TEST_F(BaseTableTest, WrongKeyGives38AndLeavesNothingOpen) {
  auto t = create("Kulcs.tdbt", 6, temBlowfish, u"helyes");
  ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
  t->Close();
  {
    auto o = open("Kulcs.tdbt", 0x0F, temBlowfish, u"helyes");
    ASSERT_EQ(last_, 0);
    insert(*o, 7);
  }
  auto wrong = open("Kulcs.tdbt", 0x0F, temBlowfish, u"rossz");
  EXPECT_EQ(last_, -38);
  EXPECT_EQ(services_.LastErrorCode(), 38);
  EXPECT_FALSE(wrong->Active());
  EXPECT_FALSE(fs::exists(dir_ / "Kulcs.tdbl"));

  auto right = open("Kulcs.tdbt", 0x0F, temBlowfish, u"helyes");
  ASSERT_EQ(last_, 0);
  EXPECT_EQ(right->RecordCount(), 1);
}

// ---- Columns ----------------------------------------------------------------------------

TEST_F(BaseTableTest, AddColumnRefusals) {
  struct Case {
    const char* label;
    std::int16_t level;
    const char16_t* name;
    std::int8_t type;
    std::int32_t size;
    std::uint16_t options;
    const char16_t* spec;
    const char16_t* formula;
    std::int16_t result;
  } cases[] = {
      {"empty name", 6, u"", 16, 0, 0, u"", u"", -173},
      {"blank below level 4", 3, u"Két szó", 16, 0, 0, u"", u"", -173},
      {"digit first below level 4", 3, u"1ev", 16, 0, 0, u"", u"", -173},
      {"duplicate ignoring case", 6, u"szam", 16, 0, 0, u"", u"", -71},
      {"collation below level 6", 5, u"Szoveg", 1, 10, 0, u"ZuzudEV", u"", -117},
      {"unknown collation", 6, u"Szoveg", 1, 10, 0, u"Klingon", u"", -138},
      {"integer at level 2", 2, u"Nagy", 16, 0, 0, u"", u"", -117},
      {"string of length 0", 6, u"Ures", 1, 0, 0, u"", u"", -143},
      {"string over 255 below level 4", 3, u"Hosszu", 1, 256, 0, u"", u"", -117},
      {"16 enumeration values below level 6", 5, u"Felsorolas", 8, 0, 0,
       u"a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p", u"", -117},
      {"time in seconds below level 4", 3, u"Ido", 13, 3, 0, u"", u"", -117},
      {"link without its table", 6, u"Kapcsolat", 10, 0, 0, u"", u"", -65},
      {"record id starting at 0", 6, u"_XXX", 9, 0, 0, u"", u"", -117},
      {"type 14 is no column type", 6, u"Tipus", 14, 0, 0, u"", u"", -117},
      {"default of a memo", 6, u"Jegyzet", 7, 0, 0, u"", u"'x'", -117},
      {"a plain integer", 6, u"Ev", 16, 0, 0, u"", u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TVuvBaseTable t(&services_);
    t.SetLevel(c.level);
    ASSERT_EQ(t.AddColumn(u"Szam", 2, 0, 0, u"", u""), 0);
    EXPECT_EQ(t.AddColumn(c.name, c.type, c.size, c.options, c.spec, c.formula), c.result);
    if (c.result < 0) {
      EXPECT_EQ(services_.LastErrorCode(), -c.result);
    }
    EXPECT_EQ(t.ColumnCount(), c.result < 0 ? 1 : 2);
  }
  TVuvBaseTable many(&services_);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(many.AddColumn(u"C" + rtl::fromUtf8(std::to_string(i)), 4, 0, 0, u"", u""), 0);
  EXPECT_EQ(many.AddColumn(u"C1000", 4, 0, 0, u"", u""), -59);
}

// ---- Lazy locks -------------------------------------------------------------------------

TEST_F(BaseTableTest, ManyReadsWithoutAPauseChangeTheLockFileOnce) {
  auto t = create("Lusta.tdbt");
  ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
  t->Close();
  auto o = open("Lusta.tdbt");
  ASSERT_EQ(last_, 0);
  const int writesBefore = lockFiles_->calls(FaultOp::Write);
  for (int i = 0; i < 1000000; ++i) {
    ASSERT_EQ(o->BeginRead(true), 0);
    o->EndRead();
  }
  // One lock taken: the session's slot and the header (which it follows as the only
  // session's), written together once. Nobody waited, so the occasional offer to give the
  // lock up changed nothing.
  EXPECT_EQ(lockFiles_->calls(FaultOp::Write) - writesBefore, 1);
  EXPECT_EQ(o->UnlockAction(), tltRead);
  EXPECT_EQ(headerOf(dir_ / "Lusta.tdbl").ReadLocks, 1);
}

TEST_F(BaseTableTest, IdleLockIsLoweredAfterTenMilliseconds) {
  rtl::ManualClock clock(0xFFFFFFF0u);  // the tick count wraps in between
  rtl::ClockOverride guard(clock);
  auto t = create("Ido.tdbt");
  ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
  t->Close();
  auto o = open("Ido.tdbt");
  ASSERT_EQ(last_, 0);
  ASSERT_EQ(o->BeginRead(true), 0);
  o->EndRead();
  const std::uint32_t ended = TickCount();
  o->CheckUnlock(ended + 9);
  EXPECT_EQ(o->UnlockAction(), tltRead);
  EXPECT_EQ(headerOf(dir_ / "Ido.tdbl").ReadLocks, 1);
  o->CheckUnlock(ended + 10);
  EXPECT_EQ(o->UnlockAction(), tltNone);
  EXPECT_EQ(headerOf(dir_ / "Ido.tdbl").ReadLocks, 0);
  // A held lock is never lowered, however long it is held.
  ASSERT_EQ(o->BeginRead(true), 0);
  o->CheckUnlock(TickCount() + 1000);
  EXPECT_EQ(o->UnlockAction(), tltRead);
  o->EndRead();
}

TEST_F(BaseTableTest, UnlockThreadLowersTheLockOfAnIdleTable) {
  auto t = create("Szal.tdbt");
  ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
  t->Close();
  auto o = open("Szal.tdbt");
  ASSERT_EQ(last_, 0);
  std::atomic<bool> stop{false};
  std::thread unlocker([&] {
    while (!stop) {
      o->CheckUnlock(TickCount());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(o->BeginRead(true), 0);
    o->EndRead();
  }
  bool lowered = false;
  // The thread runs on the real clock: the lowering is awaited however loaded the machine is.
  while (!lowered) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    lowered = headerOf(dir_ / "Szal.tdbl").ReadLocks == 0;
  }
  stop = true;
  unlocker.join();
  EXPECT_TRUE(lowered);
  EXPECT_EQ(o->UnlockAction(), tltNone);
}

TEST_F(BaseTableTest, ReadersCannotUpgradeOrWrite) {
  auto t = create("Olvaso.tdbt");
  ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
  t->Close();
  auto o = open("Olvaso.tdbt");
  ASSERT_EQ(o->BeginRead(true), 0);
  EXPECT_EQ(o->BeginWrite(true), -104);
  EXPECT_EQ(o->BeginUpgrade(true), -104);
  o->EndRead();
  EXPECT_EQ(o->BeginUpgrade(false), -104);  // without waiting the lock file is not asked
  ASSERT_EQ(o->BeginUpgrade(true), 0);
  ASSERT_EQ(o->BeginWrite(true), 0);  // an upgrade lock may become a write lock
  o->EndWrite();
  o->EndUpgrade();
}

// Opening a table reads its data file's header, definitions and first records, which lie on
// its first pages, with one read of the file; the table read so is the one written.
TEST_F(BaseTableTest, OpeningReadsTheFirstPagesOfTheDataFileInOneRead) {
  constexpr int kRecords = 300;  // over more than one page after the header's
  auto t = create("Elso.tdbt");
  ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
  t->Close();
  {
    auto w = open("Elso.tdbt");
    ASSERT_EQ(last_, 0);
    for (int n = 1; n <= kRecords; ++n) insert(*w, n);
    w->Close();
  }
  ASSERT_GT(fs::file_size(dir_ / "Elso.tdbt"), 2u * 8192u);
  FaultFileSystem data;
  testsupport::UseOSFileSystem useData(services_, data);
  data.record(true);
  auto o = open("Elso.tdbt");
  data.record(false);
  ASSERT_EQ(last_, 0) << rtl::toUtf8(services_.LastErrorMsg());
  const auto calls = data.recorded();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const testsupport::FaultCall& c) { return c.Op == FaultOp::Read && c.FileName == u"Elso.tdbt"; }),
            1);
  EXPECT_EQ(o->RecordCount(), kRecords);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(o->RecordSize()), 0);
  ASSERT_EQ(o->DataFile()->ReadRecord(o->DataFile()->GetFirstRecordNo(), record.data()), 0);
  EXPECT_EQ(ZazMemory::ReadInt32(record.data(), o->ColumnDefs()[0]->Position), 1);
  o->Close();
}

TEST_F(BaseTableTest, InsideATransactionTheLastWriteLockStaysCounted) {
  auto t = create("Tranz.tdbt");
  ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
  t->Close();
  FaultFileSystem data;
  testsupport::UseOSFileSystem useData(services_, data);
  auto o = open("Tranz.tdbt");
  services_.SetIsolationLevel(tilReadCommited);
  ASSERT_EQ(o->BeginWrite(true), 0);
  EXPECT_TRUE(fs::exists(dir_ / "Tranz.tdbr"));  // the log of the transaction
  o->EndWrite();
  EXPECT_EQ(o->CountWriteLocks(), 1);
  services_.SetIsolationLevel(tilNone);
  data.addFault(FaultOp::Flush).times(kEveryLater);  // a commit whose changes cannot reach the disk keeps its log
  EXPECT_EQ(o->CommitModifications(), -3);
  EXPECT_TRUE(fs::exists(dir_ / "Tranz.tdbr"));
  data.clearFaults();
  const int flushes = data.calls(FaultOp::Flush);
  EXPECT_EQ(o->CommitModifications(), 0);
  EXPECT_GE(data.calls(FaultOp::Flush) - flushes, 2);  // the log, then the data file
  EXPECT_FALSE(fs::exists(dir_ / "Tranz.tdbr"));
  o->Close();
}

// Lowering a write lock writes the pages and syncs the files before other sessions may read.
TEST_F(BaseTableTest, LoweringAWriteLockSyncsAndAFailedSyncKeepsTheLock) {
  FaultFileSystem data;
  testsupport::UseOSFileSystem useData(services_, data);
  auto t = create("Tartos.tdbt");
  ASSERT_EQ(t->NewFile(&data, nullptr, nullptr, nullptr), 0);
  t->Close();
  auto o = open("Tartos.tdbt");
  ASSERT_EQ(last_, 0);
  insert(*o, 1);
  const int flushes = data.calls(FaultOp::Flush);
  o->CheckUnlock(TickCount() + 100);
  EXPECT_GT(data.calls(FaultOp::Flush), flushes);
  EXPECT_EQ(headerOf(dir_ / "Tartos.tdbl").WriteLocks, 0);

  insert(*o, 2);
  data.addFault(FaultOp::Flush).times(kEveryLater);
  o->CheckUnlock(TickCount() + 100);
  EXPECT_EQ(o->UnlockAction(), tltWrite);  // kept: nothing is given up that is not on the disk
  EXPECT_EQ(headerOf(dir_ / "Tartos.tdbl").WriteLocks, 1);
  EXPECT_EQ(o->BeginRead(true), -3);  // reported once, by the next lock of any kind
  EXPECT_EQ(services_.LastErrorCode(), 3);
  data.clearFaults();
  o->CheckUnlock(TickCount() + 100);  // tried again
  EXPECT_EQ(o->UnlockAction(), tltNone);
  EXPECT_EQ(headerOf(dir_ / "Tartos.tdbl").WriteLocks, 0);
  EXPECT_EQ(o->BeginWrite(true), 0);
  o->EndWrite();
}

// Changes made inside an operation under the write lock take no locks of their own, yet their
// pages reach the files once a write window has passed (on the injected clock), not before;
// a window that fails to write is reported by the very next change, which is refused.
TEST_F(BaseTableTest, ChangesUnderAHeldWriteLockAreWrittenEveryWindowAndAFailedWindowStopsTheNext) {
  rtl::ManualClock clock;
  rtl::ClockOverride guard(clock);
  FaultFileSystem data;
  testsupport::UseOSFileSystem useData(services_, data);
  auto t = create("Ablak.tdbt");
  ASSERT_EQ(t->NewFile(&data, nullptr, nullptr, nullptr), 0);
  t->Close();
  auto o = open("Ablak.tdbt");
  ASSERT_EQ(last_, 0);
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(o->RecordSize()));
  TVuvBlobDataList none;
  std::int32_t n = 0;
  auto append = [&] {
    o->InitRecord(rec.data(), false);
    o->SetInt32(rec.data(), 1, ++n, false);
    return o->AppendRecord(rec.data(), none);
  };
  ASSERT_EQ(o->BeginWrite(true), 0);
  const std::uint32_t windows = o->WindowWrites();
  const int writes = data.calls(FaultOp::Write);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(append(), n);
  EXPECT_EQ(o->WindowWrites(), windows);
  EXPECT_EQ(data.calls(FaultOp::Write), writes);  // the clock stood still: nothing written yet
  EXPECT_EQ(o->CountWriteLocks(), 1);             // the changes left the count as it was
  clock.advance(TVuvBaseTable::kWriteWindow);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(append(), n);
  EXPECT_EQ(o->WindowWrites(), windows + 1);
  EXPECT_GT(data.calls(FaultOp::Write), writes);

  data.addFault(FaultOp::Write).times(kEveryLater);
  clock.advance(TVuvBaseTable::kWriteWindow);
  std::int32_t refused = 0;
  for (int i = 0; i < 65 && refused == 0; ++i) {
    const std::int32_t r = append();
    if (r < 0) refused = r;
  }
  EXPECT_EQ(refused, -3);
  EXPECT_EQ(services_.LastErrorCode(), 3);
  EXPECT_EQ(o->WindowWrites(), windows + 1);
  data.clearFaults();
  o->EndWrite();
  o->CheckUnlock(TickCount() + 100);
  EXPECT_EQ(o->UnlockAction(), tltNone);
  o->Close();
  // Every change that succeeded is in the file.
  auto again = open("Ablak.tdbt");
  ASSERT_EQ(last_, 0);
  EXPECT_EQ(again->RecordCount(), n - 1);
}

// The unlock thread never flushes files that the table's own thread may be reading: a table
// between a Begin and its End is busy, whatever the clock says. A lock that a transaction
// keeps between its operations is no operation and lets a write lock be lowered to it.
TEST_F(BaseTableTest, APendingWriteLockIsNotLoweredInTheMiddleOfAnOperation) {
  FaultFileSystem data;
  testsupport::UseOSFileSystem useData(services_, data);
  auto t = create("Muvelet.tdbt");
  ASSERT_EQ(t->NewFile(&data, nullptr, nullptr, nullptr), 0);
  t->Close();
  auto o = open("Muvelet.tdbt");
  ASSERT_EQ(last_, 0);
  insert(*o, 1);
  ASSERT_EQ(o->BeginRead(true), 0);
  const int flushes = data.calls(FaultOp::Flush);
  o->CheckUnlock(TickCount() + 100);
  EXPECT_EQ(o->UnlockAction(), tltWrite);
  EXPECT_EQ(data.calls(FaultOp::Flush), flushes);  // nothing written under the reader
  o->EndRead();
  o->CheckUnlock(TickCount() + 100);
  EXPECT_EQ(o->UnlockAction(), tltNone);
  EXPECT_GT(data.calls(FaultOp::Flush), flushes);
  EXPECT_EQ(headerOf(dir_ / "Muvelet.tdbl").WriteLocks, 0);

  services_.SetIsolationLevel(tilDirtyRead);
  ASSERT_EQ(o->BeginWrite(true), 0);
  o->EndWrite();  // the write ends in a read lock that the transaction keeps
  EXPECT_EQ(o->CountReadLocks(), 1);
  o->CheckUnlock(TickCount() + 100);
  EXPECT_EQ(o->UnlockAction(), tltRead);
  EXPECT_EQ(headerOf(dir_ / "Muvelet.tdbl").WriteLocks, 0);
  EXPECT_EQ(headerOf(dir_ / "Muvelet.tdbl").ReadLocks, 1);
  services_.SetIsolationLevel(tilNone);
  EXPECT_EQ(o->CommitModifications(), 0);
  o->EndRead();
  o->Close();
}

// A search of a tree data file between operations (a cursor stepping in record order) is no
// time for a lowering either: the lowering flushes the tree, moving its page cursors under the
// search. An unlock attempt that comes while a step reads a page from the file leaves the lock
// as it is, and the walk finds every record; once the step is over, the lock is lowered.
TEST_F(BaseTableTest, APendingWriteLockIsNotLoweredInTheMiddleOfAReadBetweenOperations) {
  FaultFileSystem data;
  testsupport::UseOSFileSystem useData(services_, data);
  {
    TVuvBaseTable t(&services_);
    t.SetFileName(path("Lepes.tdbt"));
    ASSERT_EQ(t.AddColumn(u"_XXX", 9, 1, 0, u"", u""), 0);
    ASSERT_EQ(t.AddColumn(u"Nev", 1, 30, 0, u"", u""), 0);
    ASSERT_EQ(t.NewFile(&data, nullptr, nullptr, nullptr), 0);
    t.Close();
  }
  TVuvBlobDataList none;
  auto append = [&none](TVuvBaseTable& T, std::int32_t Count) {
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(T.RecordSize()));
    ASSERT_EQ(T.BeginWrite(true), 0);
    for (std::int32_t i = 0; i < Count; ++i) {
      T.InitRecord(rec.data(), false);
      ASSERT_GT(T.AppendRecord(rec.data(), none), 0);
    }
    T.EndWrite();
  };
  // Records on many more pages than a read brings in at once (with the pages read ahead);
  // opened again, the table has only the first pages in the cache, and the new record's path
  // after one more append.
  {
    auto o = open("Lepes.tdbt");
    ASSERT_EQ(last_, 0);
    append(*o, 8000);
    o->Close();
  }
  auto o = open("Lepes.tdbt");
  ASSERT_EQ(last_, 0);
  append(*o, 1);
  ASSERT_EQ(o->UnlockAction(), tltWrite);
  std::vector<int> during;  // the lock held after each attempt
  data.addFault(FaultOp::Read).onFile(u"Lepes.tdbt").call([&] {
    o->CheckUnlock(TickCount() + 100);
    during.push_back(static_cast<int>(o->UnlockAction()));
  });
  std::vector<std::int32_t> walked;
  for (std::int32_t no = o->GetFirstRecordNo(); no > 0; no = o->GetNextRecordNo(no)) walked.push_back(no);
  // The walk read a page from the file once (the rule hits one read), under the write lock.
  EXPECT_EQ(during, std::vector<int>{static_cast<int>(tltWrite)});
  std::vector<std::int32_t> expected(8001);
  for (std::int32_t i = 0; i < 8001; ++i) expected[static_cast<std::size_t>(i)] = i + 1;
  EXPECT_EQ(walked, expected);
  o->CheckUnlock(TickCount() + 100);
  EXPECT_EQ(o->UnlockAction(), tltNone);
  EXPECT_EQ(headerOf(dir_ / "Lepes.tdbl").WriteLocks, 0);
  o->Close();
}

// ---- Several processes ------------------------------------------------------------------

TEST_F(BaseTableTest, AnotherProcessesWritesAreReloadedAtTheNextLock) {
  auto t = create("Kozos.tdbt");
  ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
  t->Close();
  auto o = open("Kozos.tdbt");
  ASSERT_EQ(last_, 0);
  EXPECT_EQ(o->RecordCount(), 0);
  HelperProcess p;
  ASSERT_EQ(p.call(openCommand("Kozos.tdbt", 2)), "ok 0");
  ASSERT_EQ(p.call("beginwrite 1"), "ok 0");
  ASSERT_EQ(p.call("insert 42"), "ok 1");
  ASSERT_EQ(p.call("endwrite"), "ok 0");
  EXPECT_EQ(p.call("unlock"), "ok 0");  // lowered: written, synced, change counted
  EXPECT_EQ(o->NetUsers(), 2);
  ASSERT_EQ(o->BeginRead(true), 0);
  EXPECT_EQ(o->RecordCount(), 1);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(o->RecordSize()));
  ASSERT_EQ(o->ReadRecord(1, record.data()), 0);
  EXPECT_EQ(ZazMemory::ReadInt32(record.data(), o->ColumnDefs()[0]->Position), 42);
  o->EndRead();
  EXPECT_EQ(o->CheckUpdate(), 0);
}

// A cursor asks for news before every move. While the session holds a lock in the lock file
// nobody else can write, so the question costs no call of the lock file; once the lock is
// lowered, another process's change is found again.
TEST_F(BaseTableTest, ChecksForNewsUnderAHeldLockLeaveTheLockFileAlone) {
  auto t = create("Hirek.tdbt");
  ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
  t->Close();
  auto o = open("Hirek.tdbt");
  ASSERT_EQ(last_, 0);
  HelperProcess p;
  ASSERT_EQ(p.call(openCommand("Hirek.tdbt", 2)), "ok 0");
  ASSERT_EQ(o->BeginRead(true), 0);
  o->EndRead();
  ASSERT_EQ(o->UnlockAction(), tltRead);
  const int locks = lockFiles_->calls(FaultOp::Lock), reads = lockFiles_->calls(FaultOp::Read);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(o->CheckUpdate(), 0);
  EXPECT_EQ(lockFiles_->calls(FaultOp::Lock), locks);
  EXPECT_EQ(lockFiles_->calls(FaultOp::Read), reads);
  // The other process cannot write meanwhile.
  EXPECT_NE(p.call("beginwrite 0"), "ok 0");
  o->CheckUnlock(TickCount() + 100);
  ASSERT_EQ(o->UnlockAction(), tltNone);
  ASSERT_EQ(p.call("beginwrite 1"), "ok 0");
  ASSERT_EQ(p.call("insert 42"), "ok 1");
  ASSERT_EQ(p.call("endwrite"), "ok 0");
  ASSERT_EQ(p.call("unlock"), "ok 0");
  // Without a held lock the lock file is asked: the change is found once.
  EXPECT_EQ(o->CheckUpdate(), 1);
  EXPECT_GT(lockFiles_->calls(FaultOp::Lock), locks);
  EXPECT_EQ(o->CheckUpdate(), 0);
  ASSERT_EQ(o->BeginRead(true), 0);
  EXPECT_EQ(o->RecordCount(), 1);
  o->EndRead();
  EXPECT_EQ(o->CheckUpdate(), 0);
}

// Closing a table whose read lock is still held in the lock file (not yet lowered while
// idle) gives the lock up with the log-out: it takes no more locks of the lock file than
// closing the table once its lock was lowered, another process that could not write before
// the close writes at once after it, and the header counts neither the closed session nor
// its read lock.
TEST_F(BaseTableTest, ClosingGivesAHeldReadLockUpWithTheLogOut) {
  auto t = create("Zaro.tdbt");
  ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
  t->Close();
  HelperProcess p;
  ASSERT_EQ(p.call(openCommand("Zaro.tdbt", 2)), "ok 0");
  int closeLocks[2] = {0, 0};  // lowered first, held
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held);
    auto o = open("Zaro.tdbt");
    ASSERT_EQ(last_, 0);
    ASSERT_EQ(o->BeginRead(true), 0);
    o->EndRead();
    ASSERT_EQ(o->UnlockAction(), tltRead);
    if (!held) {
      o->CheckUnlock(TickCount() + TVuvBaseTable::kUnlockDelay + 1);
      ASSERT_EQ(o->UnlockAction(), tltNone);
    } else {
      EXPECT_EQ(headerOf(dir_ / "Zaro.tdbl").ReadLocks, 1);
      EXPECT_NE(p.call("beginwrite 0"), "ok 0");  // the read lock keeps the writer out
    }
    const int locks = lockFiles_->calls(FaultOp::Lock);
    o->Close();
    closeLocks[held] = lockFiles_->calls(FaultOp::Lock) - locks;
    const TVuvTableLockData h = headerOf(dir_ / "Zaro.tdbl");
    EXPECT_EQ(h.SessionCount, 1);
    EXPECT_EQ(h.ReadLocks, 0);
  }
  EXPECT_EQ(closeLocks[1], closeLocks[0]);
  EXPECT_EQ(p.call("beginwrite 0"), "ok 0");
  ASSERT_EQ(p.call("insert 7"), "ok 1");
  ASSERT_EQ(p.call("endwrite"), "ok 0");
  ASSERT_EQ(p.call("unlock"), "ok 0");
  // Opened again, the table reads what the other process wrote.
  auto again = open("Zaro.tdbt");
  ASSERT_EQ(last_, 0);
  EXPECT_EQ(again->RecordCount(), 1);
}

// The automatic indexes of a table are opened under one hold of the read lock and the
// index-build lock, however many there are: opening a table with four of them takes as many
// locks in the lock file as opening one with a single one, and every index is open after.
TEST_F(BaseTableTest, OpeningTakesTheIndexLocksOnceForAllAutomaticIndexes) {
  auto make = [&](const std::string& Name, int Links) {
    auto t = create(Name);
    for (int i = 1; i <= Links; ++i)
      ASSERT_EQ(t->AddColumn(u"Kapcsolat" + IntToStr(i), 10, 4, 0, u"Egy", u""), 0);
    TVuvNamedDefs keys;
    addPrimaryKey(keys, u"Szam");
    ASSERT_EQ(t->NewFile(&files_, nullptr, &keys, nullptr), 0);
    t->Close();
    // The first opening builds the indexes.
    auto o = open(Name);
    ASSERT_EQ(last_, 0);
    o->Close();
  };
  make("Egy.tdbt", 0);
  make("Negy.tdbt", 3);
  auto locksToOpen = [&](const std::string& Name, int Automatic) {
    const int before = lockFiles_->calls(FaultOp::Lock);
    auto o = open(Name);
    EXPECT_EQ(last_, 0) << Name;
    const int locks = lockFiles_->calls(FaultOp::Lock) - before;
    int open = 0;
    for (TVuvIndexNo i = o->FirstIndexNo(); i <= o->LastIndexNo(); ++i)
      if (TVuvIndexFile* f = o->GetIndexFile(i); f && f->IsAutomatic() && f->IsOpen) ++open;
    EXPECT_EQ(open, Automatic) << Name;
    insert(*o, 7);
    EXPECT_EQ(o->RecordCount(), 1) << Name;
    o->Close();
    return locks;
  };
  EXPECT_EQ(locksToOpen("Negy.tdbt", 4), locksToOpen("Egy.tdbt", 1));
}

// A set-up that follows the opening at once reads its indexes under the read lock the opening
// took: the lock file is not left and entered again in between. An opening that no set-up
// follows leaves no lock behind. Either way the lock is lowered once the table idles, and a
// writer in another process gets its way.
TEST_F(BaseTableTest, ASetUpThatFollowsTheOpeningKeepsTheOpeningsReadLock) {
  auto t = create("Kovetett.tdbt");
  TVuvNamedDefs keys;
  addPrimaryKey(keys, u"Szam");
  ASSERT_EQ(t->NewFile(&files_, nullptr, &keys, nullptr), 0);
  t->Close();
  open("Kovetett.tdbt")->Close();  // the first opening builds the index
  const fs::path lockFile = dir_ / "Kovetett.tdbl";
  HelperProcess p;
  ASSERT_EQ(p.call(openCommand("Kovetett.tdbt", 2)), "ok 0");
  ASSERT_EQ(p.call("unlock"), "ok 0");  // the other session holds no lock
  struct Opening {
    int locks = 0;
    std::int16_t readsAfterOpen = -1;
  };
  auto openAndSetUp = [&](TVuvBaseTable& T, bool SetupFollows) {
    Opening o;
    T.SetFileName(path("Kovetett.tdbt"));
    T.SetRights(0x0F);
    T.SetSetupFollows(SetupFollows);
    const int before = lockFiles_->calls(FaultOp::Lock);
    EXPECT_EQ(T.Open(false), 0);
    o.readsAfterOpen = headerOf(lockFile).ReadLocks;
    EXPECT_EQ(T.Setup(false), 0);
    o.locks = lockFiles_->calls(FaultOp::Lock) - before;
    return o;
  };
  for (const bool follows : {false, true}) {
    SCOPED_TRACE(follows ? "set-up follows" : "opening alone");
    TVuvBaseTable o(&services_);
    const Opening opening = openAndSetUp(o, follows);
    EXPECT_EQ(opening.readsAfterOpen, follows ? 1 : 0);
    EXPECT_EQ(o.UnlockAction(), tltRead);  // the set-up's read lock, lowered when idle
    o.CheckUnlock(TickCount() + 100);
    EXPECT_EQ(o.UnlockAction(), tltNone);
    EXPECT_EQ(headerOf(lockFile).ReadLocks, 0);
    // Nothing of this session stands in a writer's way: the other process writes at once.
    ASSERT_EQ(p.call("beginwrite 0"), "ok 0");
    ASSERT_EQ(p.call("endwrite"), "ok 0");
    const std::string appended = p.call("append " + std::to_string(follows ? 20 : 10));
    EXPECT_EQ(appended.rfind("ok ", 0), 0u) << appended;
    ASSERT_EQ(p.call("unlock"), "ok 0");
    ASSERT_EQ(o.BeginRead(true), 0);
    EXPECT_EQ(o.RecordCount(), follows ? 2 : 1);
    o.EndRead();
    o.Close();
  }
  // Counted alike (each opening alone beside the other session): the kept lock saves the
  // lowering and the taking again, each one trip under the header mutex.
  int locks[2] = {};
  for (const bool follows : {false, true}) {
    TVuvBaseTable o(&services_);
    locks[follows] = openAndSetUp(o, follows).locks;
    o.Close();
  }
  EXPECT_EQ(locks[true], locks[false] - 2);
}

// A unique integer key: its index is a tree that never held an item until the first append.
// A search by key takes the read lock like every index access, so it finds what another
// workstation wrote since this session last looked.
TEST_F(BaseTableTest, SearchesByKeyFindAnotherProcessesRecords) {
  auto t = create("Kulcsos.tdbt");
  TVuvNamedDefs keys;
  addPrimaryKey(keys, u"Szam");
  ASSERT_EQ(t->NewFile(&files_, nullptr, &keys, nullptr), 0);
  t->Close();
  auto o = open("Kulcsos.tdbt");
  ASSERT_EQ(last_, 0);
  const TVuvIndexNo primaryNo = o->PrimIndexNo();
  ASSERT_GE(primaryNo, 0);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(o->RecordSize()), 0);
  o->SetInt32(record.data(), 1, 7, false);
  EXPECT_EQ(o->LocateRecord(record.data(), primaryNo), 0);  // nothing in an empty table
  TVuvBlobDataList blobs;
  ASSERT_EQ(o->AppendRecord(record.data(), blobs), 1) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_EQ(o->AppendRecord(record.data(), blobs), -30);  // the key is still unique
  o->SetInt32(record.data(), 1, 42, false);
  EXPECT_EQ(o->LocateRecord(record.data(), primaryNo), 0);  // not there yet; the index is read
  o->CheckUnlock(TickCount() + 100);
  ASSERT_EQ(o->UnlockAction(), tltNone);
  HelperProcess p;
  ASSERT_EQ(p.call(openCommand("Kulcsos.tdbt", 2)), "ok 0");
  ASSERT_EQ(p.call("append 42"), "ok 2");
  ASSERT_EQ(p.call("unlock"), "ok 0");
  EXPECT_EQ(o->LocateRecord(record.data(), primaryNo), 2);
  EXPECT_EQ(o->CountReadLocks(), 0);  // given back
}

// A walk along an index under a lock held around it: every key comes once and in order over
// many index pages, and keys this session adds ahead of the walk meanwhile are met too.
TEST_F(BaseTableTest, AnIndexWalkUnderAHeldLockMeetsEveryKeyOnceAndTheSessionsOwnAdditions) {
  auto t = create("Sorok.tdbt");
  TVuvNamedDefs keys;
  addPrimaryKey(keys, u"Szam");
  ASSERT_EQ(t->NewFile(&files_, nullptr, &keys, nullptr), 0);
  t->Close();
  auto o = open("Sorok.tdbt");
  ASSERT_EQ(last_, 0);
  const TVuvIndexNo primaryNo = o->PrimIndexNo();
  ASSERT_GE(primaryNo, 0);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(o->RecordSize()), 0);
  TVuvBlobDataList blobs;
  std::vector<std::int32_t> expected;
  // Keys in a scattered order, so that the index pages split everywhere.
  for (std::int32_t i = 0; i < 3000; ++i) {
    const std::int32_t k = 2 * ((i * 1237) % 3000) + 2;
    o->SetInt32(record.data(), 1, k, false);
    ASSERT_GT(o->AppendRecord(record.data(), blobs), 0) << rtl::toUtf8(services_.LastErrorMsg());
    expected.push_back(k);
  }
  ASSERT_EQ(o->BeginWrite(true), 0);
  TVuvAccessor a(o.get(), u"Walk");
  a.SetAccess(tatIndex, primaryNo, false);
  std::vector<std::int32_t> seen;
  for (std::int16_t s = a.First(); s == 0; s = a.Next()) {
    std::int32_t v = 0;
    a.ReadInt32(1, v);
    seen.push_back(v);
    if (v == 200 || v == 4000) {
      // Added ahead of the walk, one right after the key it stands on.
      for (const std::int32_t added : {v + 1, v + 7}) {
        o->SetInt32(record.data(), 1, added, false);
        ASSERT_GT(o->AppendRecord(record.data(), blobs), 0) << rtl::toUtf8(services_.LastErrorMsg());
        expected.push_back(added);
      }
    }
  }
  o->EndWrite();
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
}

// A walk that gives its lock back in the middle meets the keys another process added
// meanwhile: nothing read ahead under the first lock is taken for the index under the next.
TEST_F(BaseTableTest, AnIndexWalkMeetsAnotherProcesssKeysAddedWhileItHeldNoLock) {
  auto t = create("Kozos.tdbt");
  TVuvNamedDefs keys;
  addPrimaryKey(keys, u"Szam");
  ASSERT_EQ(t->NewFile(&files_, nullptr, &keys, nullptr), 0);
  t->Close();
  auto o = open("Kozos.tdbt");
  ASSERT_EQ(last_, 0);
  const TVuvIndexNo primaryNo = o->PrimIndexNo();
  ASSERT_GE(primaryNo, 0);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(o->RecordSize()), 0);
  TVuvBlobDataList blobs;
  for (std::int32_t k = 10; k <= 1000; k += 10) {
    o->SetInt32(record.data(), 1, k, false);
    ASSERT_GT(o->AppendRecord(record.data(), blobs), 0) << rtl::toUtf8(services_.LastErrorMsg());
  }
  TVuvAccessor a(o.get(), u"Walk");
  a.SetAccess(tatIndex, primaryNo, false);
  std::vector<std::int32_t> seen;
  auto key = [&a] {
    std::int32_t v = 0;
    a.ReadInt32(1, v);
    return v;
  };
  ASSERT_EQ(o->BeginRead(true), 0);
  for (std::int16_t s = a.First(); s == 0 && key() < 100; s = a.Next()) seen.push_back(key());
  ASSERT_EQ(key(), 100);
  o->EndRead();
  o->CheckUnlock(TickCount() + 100);
  ASSERT_EQ(o->UnlockAction(), tltNone);
  HelperProcess p;
  ASSERT_EQ(p.call(openCommand("Kozos.tdbt", 2)), "ok 0");
  ASSERT_EQ(p.call("append 105"), "ok 101");
  ASSERT_EQ(p.call("append 995"), "ok 102");
  ASSERT_EQ(p.call("unlock"), "ok 0");
  ASSERT_EQ(o->BeginRead(true), 0);
  for (std::int16_t s = 0; s == 0; s = a.Next()) seen.push_back(key());
  o->EndRead();
  std::vector<std::int32_t> expected;
  for (std::int32_t k = 10; k <= 1000; k += 10) expected.push_back(k);
  expected.push_back(105);
  expected.push_back(995);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
}

// Seeks to the lower bound of a range, taken after a walk read items ahead (as a join's
// lookups are), land where a cursor that never walked lands: bounds on an item, between
// items, on the item the read-ahead started from, before it, past its end and past every
// item, and seeks into the gap before an item a seek found. A key this process adds, and one another process adds while no lock is held, is found
// by the next seek although the items read ahead before did not hold it.
TEST_F(BaseTableTest, SeeksAfterAWalkFindWhatAFreshCursorFinds) {
  auto t = create("Kereses.tdbt");
  TVuvNamedDefs keys;
  addPrimaryKey(keys, u"Szam");
  ASSERT_EQ(t->NewFile(&files_, nullptr, &keys, nullptr), 0);
  t->Close();
  auto o = open("Kereses.tdbt");
  ASSERT_EQ(last_, 0);
  const TVuvIndexNo primaryNo = o->PrimIndexNo();
  ASSERT_GE(primaryNo, 0);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(o->RecordSize()), 0);
  TVuvBlobDataList blobs;
  for (std::int32_t k = 10; k <= 1000; k += 10) {
    o->SetInt32(record.data(), 1, k, false);
    ASSERT_GT(o->AppendRecord(record.data(), blobs), 0) << rtl::toUtf8(services_.LastErrorMsg());
  }
  // The first two keys at or above Bound (0: none), a step after the seek reading ahead.
  // Without Step only the first key: the seek is not followed by a walk reading ahead.
  auto seek = [primaryNo](TVuvAccessor& A, std::int32_t Bound, bool Step = true) {
    A.SetRange(primaryNo, rtl::fromUtf8(std::to_string(Bound)), u"99999", u';');
    std::pair<std::int32_t, std::int32_t> found{0, 0};
    if (A.First() != 0) return found;
    A.ReadInt32(1, found.first);
    if (Step && A.Next() == 0) A.ReadInt32(1, found.second);
    return found;
  };
  auto fresh = [&](std::int32_t Bound, bool Step = true) {
    TVuvAccessor f(o.get(), u"Fresh");
    f.SetAccess(tatIndex, primaryNo, false);
    return seek(f, Bound, Step);
  };
  TVuvAccessor a(o.get(), u"Join");
  a.SetAccess(tatIndex, primaryNo, false);
  ASSERT_EQ(o->BeginRead(true), 0);
  const std::int32_t bounds[] = {100, 110, 120, 125, 300, 310, 300, 290, 305, 600, 605, 1000, 1001, 5, 10, 20, 30};
  for (std::int32_t b : bounds) {
    const auto expected = fresh(b);
    EXPECT_EQ(seek(a, b), expected) << b;
  }
  EXPECT_EQ(seek(a, 120), (std::pair<std::int32_t, std::int32_t>{120, 130}));
  EXPECT_EQ(seek(a, 1001), (std::pair<std::int32_t, std::int32_t>{0, 0}));
  // Seeks into the gap before the item a seek found, none of them walking on.
  const std::int32_t gapBounds[] = {101, 102, 105, 109, 110, 111, 1001, 995, 999, 5, 6, 10, 11};
  for (std::int32_t b : gapBounds) {
    const auto expected = fresh(b, false);
    EXPECT_EQ(seek(a, b, false), expected) << b;
  }
  EXPECT_EQ(seek(a, 106, false), (std::pair<std::int32_t, std::int32_t>{110, 0}));
  // Rising seeks each followed by a step (a join's lookups): onto the key after the last one
  // found, between keys, and past keys of the items read ahead; then back below them.
  const std::int32_t risingBounds[] = {130, 140, 150, 151, 160, 175, 180, 181, 182, 200,
                                       240, 250, 251, 300, 420, 430, 440, 445, 200, 130};
  for (std::int32_t b : risingBounds) {
    const auto expected = fresh(b);
    EXPECT_EQ(seek(a, b), expected) << b;
  }
  o->EndRead();
  // A key this process adds between items read ahead.
  ASSERT_EQ(o->BeginWrite(true), 0);
  EXPECT_EQ(seek(a, 200), (std::pair<std::int32_t, std::int32_t>{200, 210}));
  o->SetInt32(record.data(), 1, 215, false);
  ASSERT_GT(o->AppendRecord(record.data(), blobs), 0) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_EQ(seek(a, 211), (std::pair<std::int32_t, std::int32_t>{215, 220}));
  EXPECT_EQ(seek(a, 231, false), (std::pair<std::int32_t, std::int32_t>{240, 0}));
  o->SetInt32(record.data(), 1, 235, false);
  ASSERT_GT(o->AppendRecord(record.data(), blobs), 0) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_EQ(seek(a, 233, false), (std::pair<std::int32_t, std::int32_t>{235, 0}));
  o->EndWrite();
  // A key another process adds while this one holds no lock.
  ASSERT_EQ(o->BeginRead(true), 0);
  EXPECT_EQ(seek(a, 400), (std::pair<std::int32_t, std::int32_t>{400, 410}));
  o->EndRead();
  o->CheckUnlock(TickCount() + 100);
  ASSERT_EQ(o->UnlockAction(), tltNone);
  HelperProcess p;
  ASSERT_EQ(p.call(openCommand("Kereses.tdbt", 2)), "ok 0");
  ASSERT_EQ(p.call("append 425"), "ok 103");
  ASSERT_EQ(p.call("unlock"), "ok 0");
  ASSERT_EQ(o->BeginRead(true), 0);
  EXPECT_EQ(seek(a, 421), (std::pair<std::int32_t, std::int32_t>{425, 430}));
  o->EndRead();
}

// Walks of every length after a seek, under a lock held around them (the read-ahead starts
// short and grows while the walk goes on) and without one (single steps): the same keys, in
// order, across the ends of the runs read ahead.
TEST_F(BaseTableTest, WalksAfterASeekReadTheSameKeysWithAndWithoutReadAhead) {
  auto t = create("Seta.tdbt");
  TVuvNamedDefs keys;
  addPrimaryKey(keys, u"Szam");
  ASSERT_EQ(t->NewFile(&files_, nullptr, &keys, nullptr), 0);
  t->Close();
  auto o = open("Seta.tdbt");
  ASSERT_EQ(last_, 0);
  const TVuvIndexNo primaryNo = o->PrimIndexNo();
  ASSERT_GE(primaryNo, 0);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(o->RecordSize()), 0);
  TVuvBlobDataList blobs;
  for (std::int32_t k = 1; k <= 400; ++k) {
    o->SetInt32(record.data(), 1, (k * 7) % 401, false);
    ASSERT_GT(o->AppendRecord(record.data(), blobs), 0) << rtl::toUtf8(services_.LastErrorMsg());
  }
  // Up to Steps keys from Bound on.
  auto walk = [primaryNo](TVuvAccessor& A, std::int32_t Bound, int Steps) {
    A.SetRange(primaryNo, rtl::fromUtf8(std::to_string(Bound)), u"99999", u';');
    std::vector<std::int32_t> seen;
    for (std::int16_t r = A.First(); r == 0 && static_cast<int>(seen.size()) < Steps; r = A.Next()) {
      std::int32_t v = 0;
      A.ReadInt32(1, v);
      seen.push_back(v);
    }
    return seen;
  };
  TVuvAccessor held(o.get(), u"Held");
  held.SetAccess(tatIndex, primaryNo, false);
  const int lengths[] = {1, 2, 3, 4, 5, 6, 9, 14, 15, 16, 30, 31, 60, 61, 62, 125, 126, 200, 500};
  std::int32_t bound = 3;
  for (const int steps : lengths) {
    for (const std::int32_t b : {bound, bound + 1, bound + 5}) {
      TVuvAccessor fresh(o.get(), u"Fresh");
      fresh.SetAccess(tatIndex, primaryNo, false);
      const auto expected = walk(fresh, b, steps);
      ASSERT_EQ(expected.size(), static_cast<std::size_t>(std::min(steps, 401 - b))) << b;
      ASSERT_EQ(o->BeginRead(true), 0);
      const auto got = walk(held, b, steps);
      o->EndRead();
      EXPECT_EQ(got, expected) << "bound " << b << " steps " << steps;
    }
    bound = (bound * 13 + 7) % 300;
  }
}

// The text a link shows for a record id reads the linked table under its read lock, so a
// record another workstation added is found.
TEST_F(BaseTableTest, LinkTextsFindAnotherProcessesRecords) {
  TVuvBaseTable t(&services_);
  t.SetFileName(path("Partner.tdbt"));
  ASSERT_EQ(t.AddColumn(u"_XXX", 9, 1, 0, u"", u""), 0);
  ASSERT_EQ(t.AddColumn(u"Szam", 16, 0, 0, u"", u""), 0);
  ASSERT_EQ(t.NewFile(&files_, nullptr, nullptr, nullptr), 0);
  t.Close();
  auto o = open("Partner.tdbt");
  ASSERT_EQ(last_, 0);
  String text;
  EXPECT_EQ(o->DoGetLinkString(42, text), -98);
  o->CheckUnlock(TickCount() + 100);
  HelperProcess p;
  ASSERT_EQ(p.call(openCommand("Partner.tdbt", 2)), "ok 0");
  ASSERT_EQ(p.call("append 42"), "ok 42");
  ASSERT_EQ(p.call("unlock"), "ok 0");
  EXPECT_EQ(o->DoGetLinkString(42, text), 0);
  EXPECT_EQ(text, u"42");
  EXPECT_EQ(o->CountReadLocks(), 0);
}

TEST_F(BaseTableTest, AnotherProcessesRecordMovesReachTheListeners) {
  auto t = create("Mozgas.tdbt");
  ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
  t->Close();
  auto o = open("Mozgas.tdbt");
  ASSERT_EQ(last_, 0);
  tabletest::RecordingListener accessor;
  o->AddAccessor(&accessor);
  HelperProcess p;
  ASSERT_EQ(p.call(openCommand("Mozgas.tdbt", 2)), "ok 0");
  for (int n : {1, 2, 3}) ASSERT_EQ(p.call("append " + std::to_string(n)), "ok " + std::to_string(n));
  ASSERT_EQ(p.call("delete 1"), "ok 0");  // the last record fills the gap: 3 moves to 1
  ASSERT_EQ(p.call("unlock"), "ok 0");
  ASSERT_EQ(o->BeginRead(true), 0);
  o->EndRead();
  EXPECT_EQ(o->RecordCount(), 2);
  EXPECT_NE(std::find(accessor.events.begin(), accessor.events.end(), "deleted 1 3"), accessor.events.end());
  EXPECT_EQ(accessor.events.back(), "relation changed");
  accessor.events.clear();
  ASSERT_EQ(o->BeginRead(true), 0);  // nothing new: no reload
  o->EndRead();
  EXPECT_TRUE(accessor.events.empty());
  o->RemoveAccessor(&accessor);
}

TEST_F(BaseTableTest, KilledWriterIsClearedAndTheTableWorks) {
  auto t = create("Halott.tdbt");
  ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
  t->Close();
  {
    HelperProcess p;
    ASSERT_EQ(p.call(openCommand("Halott.tdbt", 2)), "ok 0");
    ASSERT_EQ(p.call("beginwrite 1"), "ok 0");
    p.send("die");
    ASSERT_TRUE(p.waitExit(10000));
  }
  auto o = open("Halott.tdbt");
  ASSERT_EQ(last_, 0);
  EXPECT_EQ(o->NetUsers(), 1);
  insert(*o, 5);
  o->CheckUnlock(TickCount() + 100);
  EXPECT_EQ(headerOf(dir_ / "Halott.tdbl").WriteLocks, 0);
}

TEST_F(BaseTableTest, RefusedWriterNeverTouchesTheWritersLog) {
  auto t = create("Naplo.tdbt");
  ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
  t->Close();
  HelperProcess p;
  // A transaction at the dirty-read level: after its write the writer keeps a read lock and
  // its log stays open until it commits.
  ASSERT_EQ(p.call(openCommand("Naplo.tdbt", 2, 1)), "ok 0");
  ASSERT_EQ(p.call("beginwrite 1"), "ok 0");
  ASSERT_EQ(p.call("endwrite"), "ok 0");
  ASSERT_EQ(p.call("unlock"), "ok 1");
  ASSERT_TRUE(fs::exists(dir_ / "Naplo.tdbr"));
  const auto logSize = fs::file_size(dir_ / "Naplo.tdbr");
  auto o = open("Naplo.tdbt");
  ASSERT_EQ(last_, 0);
  EXPECT_TRUE(fs::exists(dir_ / "Naplo.tdbr"));  // a live log is never rolled back
  services_.SetIsolationLevel(tilReadCommited);
  EXPECT_EQ(o->BeginWrite(false), -104);
  EXPECT_EQ(fs::file_size(dir_ / "Naplo.tdbr"), logSize);
  EXPECT_EQ(o->RedoLog(), nullptr);
  services_.SetIsolationLevel(tilNone);
  p.send("die");  // the writer crashes with its log on the disk
  ASSERT_TRUE(p.waitExit(10000));
  o->Close();
  auto again = open("Naplo.tdbt");
  ASSERT_EQ(last_, 0);
  EXPECT_FALSE(fs::exists(dir_ / "Naplo.tdbr"));  // the crashed session's log was undone
}

TEST_F(BaseTableTest, CrashedTransactionIsRolledBackByTheNextSession) {
  auto t = create("Visszavon.tdbt");
  ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
  t->Close();
  ASSERT_NO_FATAL_FAILURE(appendAndCrash("Visszavon.tdbt", {11, 12}));
  auto o = open("Visszavon.tdbt");
  ASSERT_EQ(last_, 0) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_EQ(o->RecordCount(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "Visszavon.tdbr"));
}

// Whether a table has a log left is asked of the folder's names kept by this process: a log
// that another process left after this one had looked into the folder (and found none) is
// seen, and undone.
TEST_F(BaseTableTest, ALogLeftAfterTheFolderWasLookedIntoIsRolledBack) {
  for (const char* name : {"Elotte.tdbt", "Kesobb.tdbt"}) {
    auto t = create(name);
    ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
    t->Close();
  }
  auto first = open("Elotte.tdbt");
  ASSERT_EQ(last_, 0);
  {
    auto before = open("Kesobb.tdbt");  // no log of it yet
    ASSERT_EQ(last_, 0);
    EXPECT_EQ(before->RecordCount(), 0);
  }
  ASSERT_NO_FATAL_FAILURE(appendAndCrash("Kesobb.tdbt", {11}));
  auto o = open("Kesobb.tdbt");
  ASSERT_EQ(last_, 0) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_EQ(o->RecordCount(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "Kesobb.tdbr"));
  o->Close();
  // With no log left the open is as before.
  auto again = open("Kesobb.tdbt");
  ASSERT_EQ(last_, 0);
  EXPECT_EQ(again->RecordCount(), 0);
}

// A transaction's log reaches its file with the pages it undoes. A session killed before it
// wrote either leaves the table as it was; one killed after a window write of its pages
// leaves a log that undoes them.
TEST_F(BaseTableTest, ASessionKilledInATransactionLeavesTheTableAsBeforeItWhenItsPagesWereWrittenOrNot) {
  for (const bool written : {false, true}) {
    SCOPED_TRACE(written ? "pages written" : "nothing written");
    const std::string name = written ? "Halott2.tdbt" : "Halott1.tdbt";
    auto t = create(name);
    ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
    t->Close();
    {
      auto o = open(name);
      ASSERT_EQ(last_, 0);
      insert(*o, 7);  // one record before the transaction
      o->CheckUnlock(TickCount() + 100);
    }
    {
      HelperProcess p;
      ASSERT_EQ(p.call(openCommand(name, 2, 2)), "ok 0");
      ASSERT_EQ(p.call("beginwrite 1"), "ok 0");
      for (int i = 0; i < 50; ++i) ASSERT_EQ(p.call("append " + std::to_string(100 + i)), "ok " + std::to_string(i + 2));
      if (written) {
        ASSERT_EQ(p.call("flush"), "ok 0");
      }
      p.send("die");
      ASSERT_TRUE(p.waitExit(10000));
    }
    auto o = open(name);
    ASSERT_EQ(last_, 0) << rtl::toUtf8(services_.LastErrorMsg());
    ASSERT_EQ(o->BeginRead(true), 0);
    EXPECT_EQ(o->RecordCount(), 1);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(o->RecordSize()));
    ASSERT_EQ(o->ReadRecord(1, record.data()), 0);
    EXPECT_EQ(ZazMemory::ReadInt32(record.data(), o->ColumnDefs()[0]->Position), 7);
    o->EndRead();
    EXPECT_FALSE(fs::exists(dir_ / (written ? "Halott2.tdbr" : "Halott1.tdbr")));
  }
}

// The rollback of a dead session's transaction is one operation under one write lock: the
// unlock thread, which looks in whenever the rollback reads its log, never lowers the lock
// between two undone actions (another session would read half a rollback) nor touches the
// files and the log the rollback writes and erases.
TEST_F(BaseTableTest, TheUnlockThreadLeavesARollbackAlone) {
  auto t = create("Gorget.tdbt");
  ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
  t->Close();
  ASSERT_NO_FATAL_FAILURE(appendAndCrash("Gorget.tdbt", {1, 2, 3, 4}));
  FaultFileSystem data;
  services_.SetOSFileSystem(&data);
  auto o = std::make_unique<TVuvBaseTable>(&services_);
  TVuvBaseTable* table = o.get();
  std::vector<TVuvTableLockType> seen;  // the table's lock after each look of the unlock thread
  data.addFault(FaultOp::Read).times(kEveryLater).onFile(u"Gorget.tdbr").call([&] {
    std::thread([table] { table->CheckUnlock(TickCount() + TVuvBaseTable::kUnlockDelay + 1, 1); }).join();
    seen.push_back(table->UnlockAction());
  });
  o->SetFileName(path("Gorget.tdbt"));
  o->SetRights(0x0F);
  ASSERT_EQ(o->Open(false), 0) << rtl::toUtf8(services_.LastErrorMsg());
  ASSERT_EQ(o->Setup(false), 0) << rtl::toUtf8(services_.LastErrorMsg());
  data.clearFaults();
  const auto firstWrite = std::find(seen.begin(), seen.end(), tltWrite);
  ASSERT_NE(firstWrite, seen.end()) << "the rollback read its log under its write lock";
  EXPECT_GE(seen.end() - firstWrite, 4);  // one look before each of the four undone actions
  for (auto it = firstWrite; it != seen.end(); ++it) EXPECT_EQ(*it, tltWrite) << "look " << (it - seen.begin());
  EXPECT_EQ(o->RecordCount(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "Gorget.tdbr"));
  o->CheckUnlock(TickCount() + TVuvBaseTable::kUnlockDelay + 1, 1);  // idle now: lowered as usual
  EXPECT_EQ(o->UnlockAction(), tltNone);
  o.reset();
  services_.SetOSFileSystem(&files_);
  auto again = open("Gorget.tdbt");
  ASSERT_EQ(last_, 0);
  EXPECT_EQ(again->RecordCount(), 0);
}

TEST_F(BaseTableTest, TransactionOfASessionThatDiesWhileOthersWorkIsRolledBack) {
  auto t = create("Kozben.tdbt");
  ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
  t->Close();
  auto o = open("Kozben.tdbt");
  ASSERT_EQ(last_, 0);
  ASSERT_NO_FATAL_FAILURE(appendAndCrash("Kozben.tdbt", {21}));
  rtl::ManualClock clock;  // the wait for the dead writer's lock runs on an injected clock
  rtl::ClockOverride guard(clock);
  ASSERT_EQ(o->BeginWrite(true), 0);  // the last retry clears the dead session
  EXPECT_EQ(o->RecordCount(), 0);     // and its transaction is undone
  EXPECT_FALSE(fs::exists(dir_ / "Kozben.tdbr"));
  o->EndWrite();
  o->Close();
  auto fresh = open("Kozben.tdbt");
  ASSERT_EQ(last_, 0);
  EXPECT_EQ(fresh->RecordCount(), 0);
}

// A session that dies inside its transaction leaves its log; a session that then writes in a
// transaction of its own undoes the dead one's first (they go by one log name), and its own
// transaction commits as usual.
TEST_F(BaseTableTest, ADeadSessionsTransactionIsUndoneBeforeTheNextTransactionMakesItsLog) {
  auto t = create("Utana.tdbt");
  ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
  t->Close();
  auto o = open("Utana.tdbt");
  ASSERT_EQ(last_, 0);
  ASSERT_NO_FATAL_FAILURE(appendAndCrash("Utana.tdbt", {31, 32}));
  rtl::ManualClock clock;  // the wait for the dead writer's lock runs on an injected clock
  rtl::ClockOverride guard(clock);
  services_.SetIsolationLevel(tilReadCommited);
  ASSERT_EQ(o->BeginWrite(true), 0) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_EQ(o->RecordCount(), 0);  // the dead session's rows are undone
  std::vector<std::uint8_t> record(static_cast<std::size_t>(o->RecordSize()), 0);
  o->SetInt32(record.data(), 1, 33, false);
  TVuvBlobDataList blobs;
  EXPECT_EQ(o->AppendRecord(record.data(), blobs), 1);
  o->EndWrite();
  EXPECT_NE(o->RedoLog(), nullptr);  // this transaction's own log
  EXPECT_EQ(o->CommitModifications(), 0);
  services_.SetIsolationLevel(tilNone);
  o->EndWrite();
  EXPECT_FALSE(fs::exists(dir_ / "Utana.tdbr"));
  o->Close();
  auto again = open("Utana.tdbt");
  ASSERT_EQ(last_, 0);
  EXPECT_EQ(again->RecordCount(), 1);
}

// A session killed inside its transaction leaves its changes in the files and its write lock
// in the lock file. Whatever comes next (a log-in that only sweeps and leaves, another
// session's read, another session's transaction), nobody reads or writes over the dead
// session's change before it is undone: record 1 reads 7 throughout, never the dead
// session's 1000, and a transaction that follows commits on the undone table.
TEST_F(BaseTableTest, NobodyReadsOrWritesOverAKilledWritersTransactionBeforeItIsUndone) {
  struct Case {
    const char* name;
    bool sweeperLeaves;  // a bare log-in sweeps the dead session and logs out, undoing nothing
    bool sweeperStays;   // a bare log-in sweeps it and stays logged in
    bool readFirst;      // the surviving session reads record 1 before it writes
  };
  const Case cases[] = {
      {"Elhagy", true, false, false},
      {"Marad", false, true, true},
      {"Olvas", false, false, true},
      {"ElhagyOlvas", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".tdbt";
    const std::string base = file(c.name);
    {
      auto t = create(name);
      ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
      t->Close();
      auto o = open(name);
      ASSERT_EQ(last_, 0);
      std::vector<std::uint8_t> record(static_cast<std::size_t>(o->RecordSize()), 0);
      ASSERT_EQ(o->BeginWrite(true), 0);
      for (std::int32_t i = 0; i < 2000; ++i) {
        ZazMemory::WriteInt32(record.data(), o->ColumnDefs()[0]->Position, i == 0 ? 7 : 10000 + i);
        ASSERT_GT(o->DataFile()->InsertRecord(record.data()), 0);
      }
      o->EndWrite();
    }
    HelperProcess w;
    ASSERT_EQ(w.call(openCommand(name, 3, 2)), "ok 0");
    {
      HelperProcess d;
      ASSERT_EQ(d.call(openCommand(name, 2, 2)), "ok 0");
      for (const char* step : {"beginwrite 1", "edit 1", "setfield 1 1000", "post", "flush"}) {
        ASSERT_EQ(d.call(step), "ok 0") << step;
      }
      d.send("die");
      ASSERT_TRUE(d.waitExit(10000));
    }
    ASSERT_TRUE(fs::exists(dir_ / (std::string(c.name) + ".tdbr")));
    HelperProcess sweeper;
    if (c.sweeperLeaves || c.sweeperStays) {
      ASSERT_EQ(sweeper.call("login " + base + " 6 0 5 sopro os table"), "ok 2");
      // The dead session's write lock stays counted after the sweep.
      EXPECT_EQ(headerOf(dir_ / (std::string(c.name) + ".tdbl")).WriteLocks, 1);
      if (c.sweeperLeaves) {
        ASSERT_EQ(sweeper.call("logout"), "ok");
      }
    }
    if (c.readFirst) {
      EXPECT_EQ(w.call("goto 1 1"), "ok 7");
    }
    for (const char* step : {"beginwrite 1", "append 99", "endwrite", "commit", "endwrite"}) {
      ASSERT_EQ(w.call(step), step == std::string("append 99") ? "ok 2001" : "ok 0") << step;
    }
    EXPECT_EQ(w.call("goto 1 1"), "ok 7");
    ASSERT_EQ(w.call("close"), "ok");
    if (c.sweeperStays) {
      ASSERT_EQ(sweeper.call("logout"), "ok");
    }
    auto fresh = open(name);
    ASSERT_EQ(last_, 0) << rtl::toUtf8(services_.LastErrorMsg());
    ASSERT_EQ(fresh->BeginRead(true), 0);
    EXPECT_EQ(fresh->RecordCount(), 2001);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(fresh->RecordSize()));
    ASSERT_EQ(fresh->ReadRecord(1, record.data()), 0);
    EXPECT_EQ(ZazMemory::ReadInt32(record.data(), fresh->ColumnDefs()[0]->Position), 7);
    fresh->EndRead();
    EXPECT_FALSE(fs::exists(dir_ / (std::string(c.name) + ".tdbr")));
  }
}

// A writer is killed after another session logged in to open the table and before that
// opening read anything (at the first pause of the opening's wait for its read lock). The
// opening stops for the orphaned write lock as any later lock wait does: it takes the lock over,
// its set-up undoes the transaction, and nobody reads the dead writer's 1000 in record 1.
TEST_F(BaseTableTest, AnOpeningWhoseWaitMeetsAWriterKilledAfterItsLogInUndoesTheTransactionFirst) {
  {
    auto t = create("Nyito.tdbt");
    ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
    t->Close();
    auto o = open("Nyito.tdbt");
    ASSERT_EQ(last_, 0);
    for (std::int32_t i = 0; i < 50; ++i) ASSERT_NO_FATAL_FAILURE(insert(*o, i == 0 ? 7 : 100 + i));
  }
  HelperProcess d;
  ASSERT_EQ(d.call(openCommand("Nyito.tdbt", 2, 2)), "ok 0");
  for (const char* step : {"beginwrite 1", "edit 1", "setfield 1 1000", "post", "flush"}) {
    ASSERT_EQ(d.call(step), "ok 0") << step;
  }
  ASSERT_TRUE(fs::exists(dir_ / "Nyito.tdbr"));
  // The opening's lock wait runs on this clock; its first pause kills the writer, once the
  // opening is logged in beside it.
  struct KillingClock : rtl::ManualClock {
    std::function<void()> Action;
    void sleep(std::uint32_t Milliseconds) override {
      if (Action) std::exchange(Action, nullptr)();
      rtl::ManualClock::sleep(Milliseconds);
    }
  } clock;
  std::int16_t sessionsAtKill = 0;
  bool writerGone = false;
  clock.Action = [&] {
    sessionsAtKill = headerOf(dir_ / "Nyito.tdbl").SessionCount;
    d.send("die");
    writerGone = d.waitExit(10000);
  };
  std::unique_ptr<TVuvBaseTable> o;
  {
    rtl::ClockOverride guard(clock);
    o = open("Nyito.tdbt");
  }
  EXPECT_EQ(clock.Action, nullptr) << "the opening never waited";
  EXPECT_EQ(sessionsAtKill, 2);
  EXPECT_TRUE(writerGone);
  ASSERT_EQ(last_, 0) << rtl::toUtf8(services_.LastErrorMsg());
  ASSERT_EQ(o->BeginRead(true), 0);
  EXPECT_EQ(o->RecordCount(), 50);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(o->RecordSize()));
  ASSERT_EQ(o->ReadRecord(1, record.data()), 0);
  EXPECT_EQ(ZazMemory::ReadInt32(record.data(), o->ColumnDefs()[0]->Position), 7);
  o->EndRead();
  EXPECT_FALSE(fs::exists(dir_ / "Nyito.tdbr"));
  o.reset();
  auto fresh = open("Nyito.tdbt");
  ASSERT_EQ(last_, 0);
  ASSERT_EQ(fresh->BeginRead(true), 0);
  ASSERT_EQ(fresh->ReadRecord(1, record.data()), 0);
  EXPECT_EQ(ZazMemory::ReadInt32(record.data(), fresh->ColumnDefs()[0]->Position), 7);
  fresh->EndRead();
}

// A session set up at the table meets a killed writer's orphaned write lock and takes it over,
// but cannot undo the transaction: its log cannot be read, or the undone pages cannot be
// written (and the data file's size cannot be read again either, as the files are dropped from
// the cache). The refused lock reports that failure (2 or 3), and the write lock goes back
// orphaned while the session lives on: another session that can undo takes it over and undoes,
// and then the first one reads the table as before the transaction (record 1 holds 7, never
// the dead writer's 1000).
TEST_F(BaseTableTest, AFailedUndoOfAKilledWritersTransactionLeavesItsLockOrphanedForTheNext) {
  struct Case {
    const char* name;
    FaultOp op;
    const char* ext;  // the file the fault hits
    std::int16_t error;
    bool sizeUnread = false;  // the file's size cannot be read either
  };
  const Case cases[] = {{"Olvashatatlan", FaultOp::Read, ".tdbr", 2},
                        {"Irhatatlan", FaultOp::Write, ".tdbt", 3},
                        {"Meretlen", FaultOp::Write, ".tdbt", 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".tdbt";
    {
      auto t = create(name);
      ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
      t->Close();
      auto o = open(name);
      ASSERT_EQ(last_, 0);
      for (std::int32_t i = 0; i < 50; ++i) ASSERT_NO_FATAL_FAILURE(insert(*o, i == 0 ? 7 : 100 + i));
    }
    FaultFileSystem data;
    testsupport::UseOSFileSystem useData(services_, data);
    auto w = open(name);
    ASSERT_EQ(last_, 0);
    {
      HelperProcess d;
      ASSERT_EQ(d.call(openCommand(name, 2, 2)), "ok 0");
      for (const char* step : {"beginwrite 1", "edit 1", "setfield 1 1000", "post", "flush"}) {
        ASSERT_EQ(d.call(step), "ok 0") << step;
      }
      d.send("die");
      ASSERT_TRUE(d.waitExit(10000));
    }
    const fs::path lockFile = dir_ / (std::string(c.name) + ".tdbl");
    data.addFault(c.op).times(kEveryLater).onFile(rtl::fromUtf8(std::string(c.name) + c.ext));
    if (c.sizeUnread) data.addFault(FaultOp::Size).times(kEveryLater).onFile(rtl::fromUtf8(std::string(c.name) + c.ext));
    std::vector<std::uint8_t> record(static_cast<std::size_t>(w->RecordSize()));
    {
      rtl::ManualClock clock;  // the lock wait runs on an injected clock
      rtl::ClockOverride guard(clock);
      services_.ClearLastError();
      EXPECT_EQ(w->BeginRead(true), -c.error);
      EXPECT_EQ(services_.LastErrorCode(), c.error) << rtl::toUtf8(services_.LastErrorMsg());
    }
    // The write lock is counted for nobody alive: an orphan again.
    EXPECT_EQ(headerOf(lockFile).WriteLocks, 1);
    EXPECT_EQ(headerOf(lockFile).SessionCount, 1);
    data.clearFaults();
    {
      HelperProcess e;
      ASSERT_EQ(e.call(openCommand(name, 3, 2)), "ok 0");
      EXPECT_EQ(e.call("goto 1 1"), "ok 7");
      ASSERT_EQ(e.call("close"), "ok");
    }
    EXPECT_FALSE(fs::exists(dir_ / (std::string(c.name) + ".tdbr")));
    {
      rtl::ManualClock clock;
      rtl::ClockOverride guard(clock);
      ASSERT_EQ(w->BeginRead(true), 0) << rtl::toUtf8(services_.LastErrorMsg());
      ASSERT_EQ(w->ReadRecord(1, record.data()), 0);
      EXPECT_EQ(ZazMemory::ReadInt32(record.data(), w->ColumnDefs()[0]->Position), 7);
      EXPECT_EQ(w->RecordCount(), 50);
      w->EndRead();
    }
    w.reset();
  }
}

// A dirty-read writer lowers its write lock inside its transaction (its log stays) and is
// killed; a bare log-in sweeps its slot away and leaves. The session left alone at the table
// still finds the dead writer's log at its next write lock and undoes it before its own
// transaction makes a log under the same name: record 1 reads 7 again, not the dead writer's
// 1000, and the session's own row is kept.
TEST_F(BaseTableTest, ASessionLeftAloneUndoesTheLogOfADirtyReadWriterKilledAfterLoweringItsLock) {
  {
    auto t = create("Magany.tdbt");
    ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
    t->Close();
  }
  auto s = open("Magany.tdbt");
  ASSERT_EQ(last_, 0);
  for (std::int32_t i = 0; i < 20; ++i) ASSERT_NO_FATAL_FAILURE(insert(*s, i == 0 ? 7 : 100 + i));
  s->CheckUnlock(TickCount() + TVuvBaseTable::kUnlockDelay + 1, 1);  // idle: lowered as usual
  const fs::path lockFile = dir_ / "Magany.tdbl";
  {
    HelperProcess d;
    ASSERT_EQ(d.call(openCommand("Magany.tdbt", 2, 1)), "ok 0");
    for (const char* step : {"beginwrite 1", "edit 1", "setfield 1 1000", "post", "endwrite"}) {
      ASSERT_EQ(d.call(step), "ok 0") << step;
    }
    // Lowered as the unlock thread lowers it (its accessor still reads), the transaction not ended.
    EXPECT_EQ(d.call("unlock").substr(0, 2), "ok");
    ASSERT_EQ(headerOf(lockFile).WriteLocks, 0);
    ASSERT_TRUE(fs::exists(dir_ / "Magany.tdbr"));
    d.send("die");
    ASSERT_TRUE(d.waitExit(10000));
  }
  {
    HelperProcess sweeper;
    EXPECT_EQ(sweeper.call("login " + file("Magany") + " 6 0 5 sopro os table").substr(0, 2), "ok");
    ASSERT_EQ(sweeper.call("logout"), "ok");
  }
  ASSERT_EQ(headerOf(lockFile).SessionCount, 1);  // the session is alone now
  services_.SetIsolationLevel(tilReadCommited);
  ASSERT_EQ(s->BeginWrite(true), 0) << rtl::toUtf8(services_.LastErrorMsg());
  std::vector<std::uint8_t> record(static_cast<std::size_t>(s->RecordSize()), 0);
  ZazMemory::WriteInt32(record.data(), s->ColumnDefs()[0]->Position, 55);
  TVuvBlobDataList blobs;
  EXPECT_EQ(s->AppendRecord(record.data(), blobs), 21);
  s->EndWrite();
  EXPECT_EQ(s->CommitModifications(), 0);
  services_.SetIsolationLevel(tilNone);
  s->EndWrite();
  EXPECT_FALSE(fs::exists(dir_ / "Magany.tdbr"));
  s.reset();
  auto fresh = open("Magany.tdbt");
  ASSERT_EQ(last_, 0);
  ASSERT_EQ(fresh->BeginRead(true), 0);
  EXPECT_EQ(fresh->RecordCount(), 21);
  ASSERT_EQ(fresh->ReadRecord(1, record.data()), 0);
  EXPECT_EQ(ZazMemory::ReadInt32(record.data(), fresh->ColumnDefs()[0]->Position), 7);
  ASSERT_EQ(fresh->ReadRecord(21, record.data()), 0);
  EXPECT_EQ(ZazMemory::ReadInt32(record.data(), fresh->ColumnDefs()[0]->Position), 55);
  fresh->EndRead();
}

// The power fails under a session that wrote, its files going back to what their last syncs
// put on the disk: the records written under a write lock it has lowered since (others may
// have read them) are there; a record still under its write lock is not, though written out.
TEST_F(BaseTableTest, ALoweredWriteLockSurvivesAPowerCutAHeldOneDoesNot) {
  auto t = create("Aram.tdbt");
  ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
  t->Close();
  {
    HelperProcess p;
    ASSERT_EQ(p.call("powertrack"), "ok");
    ASSERT_EQ(p.call(openCommand("Aram.tdbt", 2)), "ok 0");
    ASSERT_EQ(p.call("beginwrite 1"), "ok 0");
    ASSERT_EQ(p.call("append 1"), "ok 1");
    ASSERT_EQ(p.call("append 2"), "ok 2");
    ASSERT_EQ(p.call("endwrite"), "ok 0");
    ASSERT_EQ(p.call("unlock"), "ok 0");  // lowered to no lock: flushed and synced first
    ASSERT_EQ(p.call("beginwrite 1"), "ok 0");
    ASSERT_EQ(p.call("append 3"), "ok 3");
    ASSERT_EQ(p.call("endwrite"), "ok 0");  // the write lock stays until the table is idle
    ASSERT_EQ(p.call("flush"), "ok 0");     // written to the files, never synced
    p.send("powercut");
    EXPECT_EQ(p.answer(), "eof");  // the machine went down with it
    ASSERT_TRUE(p.waitExit(60000));  // its pipe closed: it is gone
  }
  rtl::ManualClock clock;  // the wait for the dead writer's lock runs on an injected clock
  rtl::ClockOverride guard(clock);
  auto o = open("Aram.tdbt");
  ASSERT_EQ(last_, 0) << rtl::toUtf8(services_.LastErrorMsg());
  ASSERT_EQ(o->BeginRead(true), 0) << rtl::toUtf8(services_.LastErrorMsg());
  std::vector<std::int32_t> values;
  std::vector<std::uint8_t> record(static_cast<std::size_t>(o->RecordSize()), 0);
  for (std::int32_t n = o->GetFirstRecordNo(); n > 0; n = o->GetNextRecordNo(n)) {
    ASSERT_EQ(o->ReadRecord(n, record.data()), 0);
    values.push_back(ZazMemory::ReadInt32(record.data(), o->ColumnDefs()[0]->Position));
  }
  o->EndRead();
  EXPECT_EQ(values, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(o->RecordCount(), 2);
}

// Reading record 1 fails: that failure is the error, not a wrong key.
TEST_F(BaseTableTest, ReadFailureOfTheFirstRecordIsNoWrongKey) {
  FaultFileSystem data;
  testsupport::UseOSFileSystem useData(services_, data);
  TVuvBaseTable t(&services_);
  t.SetFileName(path("Olvas.tdbt"));
  t.SetEncryptionMethod(temBlowfish);
  t.SetKey(u"jelszo");
  ASSERT_EQ(t.AddColumn(u"_XXX", 9, 1, 0, u"", u""), 0);
  ASSERT_EQ(t.AddColumn(u"Szam", 16, 0, 0, u"", u""), 0);
  ASSERT_EQ(t.NewFile(&data, nullptr, nullptr, nullptr), 0);
  t.Close();
  {
    auto o = open("Olvas.tdbt", 0x0F, temBlowfish, u"jelszo");
    ASSERT_EQ(last_, 0);
    insert(*o, 1);
  }
  GetPageManager()->UnregisterClient(1, 4096);  // nothing of the file stays cached
  GetPageManager()->RegisterClient(1, 4096);
  auto opener = [&] {
    auto o = std::make_unique<TVuvBaseTable>(&services_);
    o->SetFileName(path("Olvas.tdbt"));
    o->SetRights(0x0F);
    o->SetEncryptionMethod(temBlowfish);
    o->SetKey(u"jelszo");
    last_ = o->Open(false);
    return o;
  };
  const int before = data.calls(FaultOp::Read);
  ASSERT_TRUE(opener()->Active());
  const int reads = data.calls(FaultOp::Read) - before;
  GetPageManager()->UnregisterClient(1, 4096);
  GetPageManager()->RegisterClient(1, 4096);
  // From the last read of opening on (record 1), every read fails.
  data.addFault(FaultOp::Read, reads).times(kEveryLater);
  auto failed = opener();
  EXPECT_LT(last_, 0);
  EXPECT_NE(last_, -38);
  EXPECT_NE(services_.LastErrorCode(), 38);
  EXPECT_GE(data.hits(FaultOp::Read), 1);
  EXPECT_FALSE(failed->Active());
}

TEST_F(BaseTableTest, EditLocksAcrossProcesses) {
  auto t = create("Szerk.tdbt");
  ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
  t->Close();
  auto o = open("Szerk.tdbt");
  HelperProcess p;
  ASSERT_EQ(p.call(openCommand("Szerk.tdbt", 2)), "ok 0");
  ASSERT_EQ(o->CheckEdit(3, nullptr), 0);
  EXPECT_EQ(p.call("checkedit 3").substr(0, 6), "err 10");
  EXPECT_EQ(o->CheckEdit(4, nullptr), -105);  // one record at a time
  ASSERT_EQ(o->CheckEdit(3, nullptr), 0);     // nested on the same record
  o->EndEdit(3);
  EXPECT_EQ(p.call("checkedit 3").substr(0, 6), "err 10");
  o->EndEdit(3);
  EXPECT_EQ(p.call("checkedit 3"), "ok 0");
}

TEST_F(BaseTableTest, ADeleteRespectsAnotherProcesssEditLockAndLeavesNoneOfItsOwn) {
  auto t = create("Torol.tdbt");
  ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
  t->Close();
  auto o = open("Torol.tdbt");
  for (std::int32_t n = 1; n <= 6; ++n) insert(*o, n * 10);
  o->CheckUnlock(TickCount() + TVuvBaseTable::kUnlockDelay);
  ASSERT_EQ(o->UnlockAction(), tltNone);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(o->RecordSize()));
  HelperProcess p;
  ASSERT_EQ(p.call(openCommand("Torol.tdbt", 2)), "ok 0");
  ASSERT_EQ(p.call("checkedit 3"), "ok 0");
  // The record another process edits is not deleted.
  ASSERT_EQ(o->ReadRecord(3, record.data()), 0);
  EXPECT_EQ(o->DeleteRecord(record.data(), 3), -engine::errRecordBeingEdited);
  EXPECT_EQ(o->RecordCount(), 6);
  ASSERT_EQ(p.call("endedit 3"), "ok 0");
  o->CheckUnlock(TickCount() + TVuvBaseTable::kUnlockDelay);
  // Once it is free, it is; the last record takes its place.
  ASSERT_EQ(o->ReadRecord(3, record.data()), 0);
  ASSERT_EQ(o->DeleteRecord(record.data(), 3), 0);
  EXPECT_EQ(o->RecordCount(), 5);
  o->CheckUnlock(TickCount() + TVuvBaseTable::kUnlockDelay);
  ASSERT_EQ(o->UnlockAction(), tltNone);
  // The deleting session holds no edit lock afterwards: the other one takes either record.
  EXPECT_EQ(p.call("checkedit 3"), "ok 0");
  EXPECT_EQ(p.call("endedit 3"), "ok 0");
  EXPECT_EQ(p.call("checkedit 2"), "ok 0");
  // Under a write lock held throughout, deletes leave the lock file alone: nobody can take
  // an edit lock meanwhile, so the other session's ones are known from taking the lock.
  ASSERT_EQ(o->BeginWrite(true), 0);
  const int writesBefore = lockFiles_->calls(FaultOp::Write);
  ASSERT_EQ(o->ReadRecord(1, record.data()), 0);
  EXPECT_EQ(o->DeleteRecord(record.data(), 1), 0);
  ASSERT_EQ(o->ReadRecord(2, record.data()), 0);
  EXPECT_EQ(o->DeleteRecord(record.data(), 2), -engine::errRecordBeingEdited);
  ASSERT_EQ(o->ReadRecord(3, record.data()), 0);
  EXPECT_EQ(o->DeleteRecord(record.data(), 3), 0);
  EXPECT_EQ(lockFiles_->calls(FaultOp::Write) - writesBefore, 0);
  o->EndWrite();
  EXPECT_EQ(o->RecordCount(), 3);
  o->CheckUnlock(TickCount() + TVuvBaseTable::kUnlockDelay);
  EXPECT_EQ(p.call("endedit 2"), "ok 0");
}

// ---- Index files ------------------------------------------------------------------------

TEST_F(BaseTableTest, IndexAddedByAnotherProcessIsRegisteredAtTheNextLock) {
  auto t = create("Index.tdbt");
  ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
  t->Close();
  auto o = open("Index.tdbt");
  ASSERT_EQ(last_, 0);
  EXPECT_EQ(o->IndexCount(), 0);
  {
    HelperProcess p;
    ASSERT_EQ(p.call(openCommand("Index.tdbt", 2)), "ok 0");
    ASSERT_EQ(p.call("newindex BySzam"), "ok 0");
    EXPECT_EQ(p.call("newindex BySzam").substr(0, 6), "err 23");
    EXPECT_EQ(p.call("unlock"), "ok 0");
  }
  EXPECT_TRUE(fs::exists(dir_ / "Index!BySzam.tdbi"));
  ASSERT_EQ(o->BeginRead(true), 0);
  o->EndRead();
  ASSERT_EQ(o->IndexCount(), 1);
  EXPECT_EQ(o->GetIndexFile(0)->Name(), u"BySzam");

  EXPECT_EQ(o->RenameIndex(0, u"Szerint"), 0);
  EXPECT_TRUE(fs::exists(dir_ / "Index!Szerint.tdbi"));
  EXPECT_FALSE(fs::exists(dir_ / "Index!BySzam.tdbi"));
  EXPECT_EQ(o->DeleteIndex(0), 0);
  EXPECT_FALSE(fs::exists(dir_ / "Index!Szerint.tdbi"));
  EXPECT_EQ(o->IndexCount(), 0);
  o->Close();
  auto reopened = open("Index.tdbt");
  EXPECT_EQ(reopened->IndexCount(), 0);  // the list of names in the data file agrees
}

TEST_F(BaseTableTest, NewIndexRefusals) {
  auto t = create("Korlat.tdbt", 3);
  ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
  t->Close();
  auto o = open("Korlat.tdbt");
  ASSERT_EQ(last_, 0);
  std::unique_ptr<TVuvSortDef> def;
  ASSERT_EQ(o->CalcIndexDefinition(u"Szam", false, def), 0);
  std::ofstream(dir_ / "Foglalt.ind").put('x');
  EXPECT_EQ(o->NewIndex(u"Foglalt", def.get(), 10, nullptr), -22);
  EXPECT_EQ(o->IndexCount(), 0);
  for (int i = 0; i < 15; ++i)
    ASSERT_EQ(o->NewIndex(u"I" + rtl::fromUtf8(std::to_string(i)), def.get(), 10, nullptr), i);
  EXPECT_EQ(o->NewIndex(u"I15", def.get(), 10, nullptr), -67);
}

// ---- Renaming ---------------------------------------------------------------------------

TEST_F(BaseTableTest, RenameGivesOlderLevelTemporaryIndexesTheNewTableName) {
  tabletest::RecordingListener user;  // an accessor reads in its order, so the index stays
  std::unique_ptr<TVuvBaseTable> o;
  ASSERT_NO_FATAL_FAILURE(openOlderTableReadByATemporaryIndex(o, user));
  ASSERT_EQ(o->Rename(u"Uj3"), 0);
  ASSERT_TRUE(o->Active());
  ASSERT_EQ(o->IndexCount(), 1);
  EXPECT_EQ(o->GetIndexFile(0)->Name(), u"Uj3.$01");
  EXPECT_TRUE(fs::exists(dir_ / "Uj3.dat"));
  EXPECT_TRUE(fs::exists(rtl::toUtf8(o->GetIndexFile(0)->FileName())));
  EXPECT_FALSE(fs::exists(dir_ / "Regi3.$01"));
  o->RemoveAccessor(&user);
}

// A rename that fails after the data file's list of index names took the new table's
// temporary-index names writes the old names back: the temporary index in use is found again
// under its own name and file.
TEST_F(BaseTableTest, AFailedRenameWritesTheOlderLevelTemporaryIndexNamesBack) {
  tabletest::RecordingListener user;  // an accessor reads in its order, so the index stays
  std::unique_ptr<TVuvBaseTable> o;
  ASSERT_NO_FATAL_FAILURE(openOlderTableReadByATemporaryIndex(o, user));
  std::ofstream(dir_ / "Uj3.dat").put('x');  // the data file cannot take its new name
  EXPECT_LT(o->Rename(u"Uj3"), 0);
  ASSERT_TRUE(o->Active());
  EXPECT_EQ(o->Name(), u"Regi3");
  ASSERT_EQ(o->IndexCount(), 1);
  EXPECT_EQ(o->GetIndexFile(0)->Name(), u"Regi3.$01");
  EXPECT_TRUE(fs::exists(dir_ / "Regi3.$01"));
  EXPECT_TRUE(o->GetIndexFile(0)->IsOpen);
  o->RemoveAccessor(&user);
  // What the data file keeps: another opener finds the index under the old name too.
  auto other = open("Regi3.dat");
  ASSERT_EQ(last_, 0);
  TStringList files;
  other->GetFileNames(files);
  EXPECT_NE(files.IndexOf(rtl::fromUtf8((dir_ / "Regi3.$01").string())), -1) << rtl::toUtf8(files.Text());
}

TEST_F(BaseTableTest, RenameMovesEveryFileOrNone) {
  auto t = create("Regi.tdbt");
  ASSERT_EQ(t->AddColumn(u"Jegyzet", 7, 0, 0, u"", u""), 0);
  ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
  t->Close();
  auto o = open("Regi.tdbt");
  ASSERT_EQ(last_, 0);
  std::unique_ptr<TVuvSortDef> def;
  ASSERT_EQ(o->CalcIndexDefinition(u"Szam", false, def), 0);
  ASSERT_EQ(o->NewIndex(u"BySzam", def.get(), 10, nullptr), 0);

  std::ofstream(dir_ / "Uj.tdbm").put('x');  // the memo file cannot take its new name
  EXPECT_LT(o->Rename(u"Uj"), 0);
  EXPECT_TRUE(fs::exists(dir_ / "Regi.tdbt"));
  EXPECT_TRUE(fs::exists(dir_ / "Regi.tdbm"));
  EXPECT_FALSE(fs::exists(dir_ / "Uj.tdbt"));
  EXPECT_TRUE(o->Active());
  EXPECT_EQ(o->Name(), u"Regi");

  fs::remove(dir_ / "Uj.tdbm");
  ASSERT_EQ(o->Rename(u"Uj"), 0);
  EXPECT_EQ(o->FileName(), path("Uj.tdbt"));
  for (const char* f : {"Uj.tdbt", "Uj.tdbm", "Uj!BySzam.tdbi"}) EXPECT_TRUE(fs::exists(dir_ / f)) << f;
  for (const char* f : {"Regi.tdbt", "Regi.tdbm", "Regi!BySzam.tdbi"}) EXPECT_FALSE(fs::exists(dir_ / f)) << f;
  EXPECT_EQ(o->IndexCount(), 1);
}

}  // namespace

namespace {

TEST_F(BaseTableTest, SystemIndexesOfKeysAndRecordIdsAreMadeAtSetup) {
  TVuvBaseTable t(&services_);
  t.SetFileName(path("Rendszer.tdbt"));
  ASSERT_EQ(t.AddColumn(u"_XXX", 9, 1, 0, u"", u""), 0);
  ASSERT_EQ(t.AddColumn(u"Szam", 16, 0, 0, u"", u""), 0);
  ASSERT_EQ(t.AddColumn(u"Kod", 1, 8, 0, u"", u""), 0);
  TVuvNamedDefs keys;
  addPrimaryKey(keys, u"Szam");
  auto unique = std::make_unique<TVuvCandidateKeyDef>(u"", u"", false);
  unique->AddColumnName(u"Kod");
  keys.Add(std::move(unique));
  ASSERT_EQ(t.NewFile(&files_, nullptr, &keys, nullptr), 0);
  t.Close();
  auto o = open("Rendszer.tdbt");
  ASSERT_EQ(last_, 0) << rtl::toUtf8(services_.LastErrorMsg());
  for (const char* f : {"Rendszer!sys_Primary.tdbi", "Rendszer!sys_Unique1.tdbi", "Rendszer!sys_Inr.tdbi"})
    EXPECT_TRUE(fs::exists(dir_ / f)) << f;
  ASSERT_GE(o->PrimIndexNo(), 0);
  EXPECT_TRUE(o->GetIndexFile(o->PrimIndexNo())->MustBeUnique());
  EXPECT_EQ(o->IdIndexNo(), o->PrimIndexNo());  // no identification key: the primary one serves
  EXPECT_EQ(o->GetRealIndexName(u"sys_Primary"), u"sys_Primary");
  EXPECT_EQ(o->GetRealIndexName(u"sys_Inr"), o->GetIndexFile(o->InrIndexNo())->Name());
  EXPECT_EQ(o->GetRealIndexName(u"Sajat"), u"Sajat");
  EXPECT_EQ(o->DeleteIndex(o->PrimIndexNo()), -34);  // automatic indexes stay
  EXPECT_EQ(services_.LastErrorCode(), 34);
  o->Close();
  fs::remove(dir_ / "Rendszer!sys_Inr.tdbi");  // a lost automatic index is built again
  auto again = open("Rendszer.tdbt");
  ASSERT_EQ(last_, 0);
  EXPECT_TRUE(fs::exists(dir_ / "Rendszer!sys_Inr.tdbi"));
  // Its miss is no error of the session: the last error is the one before the open.
  EXPECT_EQ(services_.LastErrorCode(), 34);
  EXPECT_TRUE(again->GetIndexFile(again->InrIndexNo())->IsOpen);
  again->Close();
  // A damaged automatic index is reported (and built again) as before.
  {
    std::fstream damaged(dir_ / "Rendszer!sys_Inr.tdbi", std::ios::in | std::ios::out | std::ios::binary);
    damaged.write("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  }
  auto third = open("Rendszer.tdbt");
  ASSERT_EQ(last_, 0);
  EXPECT_EQ(services_.LastErrorCode(), engine::errInconsistentIndexDefinition);
  EXPECT_TRUE(third->GetIndexFile(third->InrIndexNo())->IsOpen);
}

// A session that keeps the lock file's header mutex or the index-build lock and does not go
// on (a stopped process, a frozen workstation) makes the others give up after the usual
// retries with the engine's lock error instead of hanging; once it lets go, they go on.
TEST_F(BaseTableTest, AStalledHeaderMutexOrIndexBuildEndsInTheLockError) {
  TVuvBaseTable c(&services_);
  c.SetFileName(path("Stau.tdbt"));
  ASSERT_EQ(c.AddColumn(u"_XXX", 9, 1, 0, u"", u""), 0);
  ASSERT_EQ(c.AddColumn(u"Szam", 16, 0, 0, u"", u""), 0);
  ASSERT_EQ(c.NewFile(&files_, nullptr, nullptr, nullptr), 0);
  c.Close();
  auto t = open("Stau.tdbt");
  ASSERT_EQ(last_, 0);
  t->CheckUnlock(TickCount() + TVuvBaseTable::kUnlockDelay + 1);  // its next lock asks the lock file
  ASSERT_EQ(t->UnlockAction(), tltNone);
  HelperProcess p;
  ASSERT_EQ(p.call("lockrange " + file("Stau.tdbl") + " 0 4"), "ok");
  {
    rtl::ManualClock clock;
    rtl::ClockOverride guard(clock);
    EXPECT_EQ(t->BeginRead(true), -104);
    EXPECT_EQ(services_.LastErrorCode(), 104);
    EXPECT_GE(clock.sleepCalls(), TVuvLockFile::LockRetries - 1u);
    EXPECT_EQ(t->BeginWrite(true), -104);
    EXPECT_EQ(t->BeginExclusive(), -103);
  }
  ASSERT_EQ(p.call("unlockrange"), "ok");
  ASSERT_EQ(t->BeginRead(true), 0);
  t->EndRead();

  ASSERT_EQ(p.call(openCommand("Stau.tdbt", 2)), "ok 0");
  ASSERT_EQ(p.call("holdbuild"), "ok");
  {
    rtl::ManualClock clock;
    rtl::ClockOverride guard(clock);
    try {
      t->BeginIndexBuild();
      ADD_FAILURE() << "index-build lock granted";
      t->EndIndexBuild();
    } catch (const EVuvEngine& e) {
      EXPECT_EQ(e.Code(), 104);
    }
    EXPECT_GE(clock.sleepCalls(), TVuvLockFile::LockRetries - 1u);
  }
  ASSERT_EQ(p.call("releasebuild"), "ok");
  t->BeginIndexBuild();  // granted now, and really taken: the helper cannot have it
  EXPECT_EQ(p.call("holdbuild", 300), "timeout");
  t->EndIndexBuild();
  EXPECT_EQ(p.answer(), "ok");
  ASSERT_EQ(p.call("releasebuild"), "ok");
}

// Sessions build a missing automatic index one at a time: a session that finds another one
// building waits for it, then opens the file that one built instead of building it again.
// A test clock whose sleep call numbered HoldAt (counting from 1) waits inside until
// release(): the test looks at the sleeping thread's state for as long as it needs, however
// the threads are scheduled. Every other sleep moves the time on and yields.
class HeldClock : public rtl::Clock {
 public:
  explicit HeldClock(uint64_t HoldAt) : FHoldAt(HoldAt) {}
  uint32_t tickCount() override { return FTicks.load(); }
  void sleep(uint32_t milliseconds) override {
    FTicks.fetch_add(milliseconds);
    if (FCalls.fetch_add(1) + 1 != FHoldAt) {
      std::this_thread::yield();
      return;
    }
    std::unique_lock<std::mutex> lock(FMutex);
    FHolding = true;
    FReleased.wait(lock, [this] { return FRelease; });
    FHolding = false;
  }
  bool holding() const { return FHolding.load(); }
  void release() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FRelease = true;
    }
    FReleased.notify_all();
  }

 private:
  const uint64_t FHoldAt;
  std::atomic<uint32_t> FTicks{0};
  std::atomic<uint64_t> FCalls{0};
  std::atomic<bool> FHolding{false};
  std::mutex FMutex;
  std::condition_variable FReleased;
  bool FRelease = false;
};

TEST_F(BaseTableTest, AMissingAutomaticIndexIsBuiltByOneSessionAtATime) {
  TVuvBaseTable t(&services_);
  t.SetFileName(path("Epul.tdbt"));
  ASSERT_EQ(t.AddColumn(u"_XXX", 9, 1, 0, u"", u""), 0);
  ASSERT_EQ(t.AddColumn(u"Szam", 16, 0, 0, u"", u""), 0);
  ASSERT_EQ(t.NewFile(&files_, nullptr, nullptr, nullptr), 0);
  t.Close();
  const fs::path index = dir_ / "Epul!sys_Inr.tdbi";
  const fs::path aside = dir_ / "Felre.tdbi";
  auto inode = [](const fs::path& P) {
    struct stat st {};
    return ::stat(P.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
  };
  HelperProcess p;
  ASSERT_EQ(p.call(openCommand("Epul.tdbt", 2)), "ok 0");  // its first open builds the index
  ASSERT_TRUE(fs::exists(index));
  // The helper builds the file again, as far as the other sessions can tell: it holds the
  // table's index-build lock, and the file is not there until it lets go.
  ASSERT_EQ(p.call("holdbuild"), "ok");
  fs::rename(index, aside);
  // The opener's waits run on an injected clock: once it has slept three times it has found
  // the build lock taken again and again, and it is still waiting. Its third sleep is held
  // until the helper has let go, so the opener cannot run out of tries meanwhile.
  HeldClock clock(3);
  rtl::ClockOverride guard(clock);
  std::atomic<bool> done{false};
  std::unique_ptr<TVuvBaseTable> o;
  std::thread opener([&] {
    o = open("Epul.tdbt");
    done = true;
  });
  while (!clock.holding() && !done) std::this_thread::yield();
  EXPECT_FALSE(done);
  EXPECT_FALSE(fs::exists(index));  // nothing built meanwhile
  fs::rename(aside, index);
  const ino_t built = inode(index);
  const std::string released = p.call("releasebuild");
  clock.release();
  opener.join();
  ASSERT_EQ(released, "ok");
  ASSERT_EQ(last_, 0) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_EQ(inode(index), built);  // the file the helper built, opened as it was
  ASSERT_GE(o->InrIndexNo(), 0);
  EXPECT_TRUE(o->GetIndexFile(o->InrIndexNo())->IsOpen);
  EXPECT_EQ(services_.LastErrorCode(), 0);
}

// Two processes open a table nobody has opened yet at the same moment: its system indexes are
// built by one of them, and both get the table.
TEST_F(BaseTableTest, TwoProcessesOpeningANewTableAtOnceBothGetIt) {
  HelperProcess p;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::string name = "Uj" + std::to_string(round) + ".tdbt";
    {
      TVuvBaseTable t(&services_);
      t.SetFileName(path(name));
      ASSERT_EQ(t.AddColumn(u"_XXX", 9, 1, 0, u"", u""), 0);
      ASSERT_EQ(t.AddColumn(u"Szam", 16, 0, 0, u"", u""), 0);
      TVuvNamedDefs keys;
      addPrimaryKey(keys, u"Szam");
      ASSERT_EQ(t.NewFile(&files_, nullptr, &keys, nullptr), 0);
      t.Close();
    }
    p.send(openCommand(name, 2));  // the helper opens while this process does
    auto o = open(name);
    EXPECT_EQ(last_, 0) << rtl::toUtf8(services_.LastErrorMsg());
    EXPECT_EQ(p.answer(), "ok 0");
    EXPECT_EQ(p.call("close"), "ok");
    if (last_ == 0) {
      EXPECT_TRUE(o->GetIndexFile(o->PrimIndexNo())->IsOpen);
      EXPECT_TRUE(o->GetIndexFile(o->InrIndexNo())->IsOpen);
    }
    o->Close();
  }
}

TEST_F(BaseTableTest, NewIndexIsBuiltFromTheRecordsAndFoundByDefinition) {
  auto t = create("Epit.tdbt");
  ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
  t->Close();
  auto o = open("Epit.tdbt");
  ASSERT_EQ(last_, 0);
  for (int n : {30, 10, 20}) insert(*o, n);
  std::unique_ptr<TVuvSortDef> def, byName, byBoth;
  ASSERT_EQ(o->CalcIndexDefinition(u"Szam", false, def), 0);
  ASSERT_EQ(o->CalcIndexDefinition(u"Nev", false, byName), 0);
  ASSERT_EQ(o->CalcIndexDefinition(u"Nev,Szam", false, byBoth), 0);
  const std::int16_t no = o->NewIndex(u"BySzam", def.get(), 10, nullptr);
  ASSERT_GE(no, 0) << rtl::toUtf8(services_.LastErrorMsg());
  ASSERT_TRUE(o->CheckIndexOpen(no, true));
  EXPECT_EQ(o->GetIndexFile(no)->ItemCount(), 3);
  bool reverse = true;
  EXPECT_EQ(o->FindIndex(def.get(), 0, reverse), no);
  EXPECT_FALSE(reverse);
  EXPECT_EQ(o->FindIndex(byName.get(), 0, reverse), -1);
  const TVuvSortNo temp = o->FindIndex(byName.get(), 1u << tifoCreate, reverse);
  ASSERT_GE(temp, 0);
  EXPECT_EQ(o->GetIndexFile(temp)->Kind(), tikTemporary);
  const fs::path tempFile = rtl::toUtf8(o->GetIndexFile(temp)->FileName());
  EXPECT_TRUE(fs::exists(tempFile));
  o->Close();
  EXPECT_FALSE(fs::exists(tempFile));  // nobody uses it any more
  EXPECT_TRUE(fs::exists(dir_ / "Epit!BySzam.tdbi"));
  auto readOnly = open("Epit.tdbt", 0);
  ASSERT_EQ(last_, 0);
  EXPECT_EQ(readOnly->FindIndex(byBoth.get(), 1u << tifoCreate, reverse), -1);  // a read-only table makes none
}

}  // namespace

namespace {

TEST_F(BaseTableTest, ForeignKeysFindTheirIndexesAndTheParentTableAtSetup) {
  TVuvBaseTable parentNew(&services_);
  parentNew.SetFileName(path("Szulo.tdbt"));
  ASSERT_EQ(parentNew.AddColumn(u"Szam", 16, 0, 0, u"", u""), 0);
  TVuvNamedDefs keys;
  auto primary = std::make_unique<TVuvCandidateKeyDef>(u"", u"", true);
  primary->AddColumnName(u"Szam");
  keys.Add(std::move(primary));
  ASSERT_EQ(parentNew.NewFile(&files_, nullptr, &keys, nullptr), 0);
  parentNew.Close();
  auto child = create("Gyerek.tdbt");
  TVuvNamedDefs foreign;
  foreign.Add(TVuvForeignKeyDef::CreateStr(u"Hiv", u"Szam", u"Szulo", u"Szam", traNone, traNone));
  ASSERT_EQ(child->NewFile(&files_, nullptr, nullptr, &foreign), 0);
  child->Close();

  auto orphan = open("Gyerek.tdbt");  // the parent is not open in this session
  EXPECT_EQ(last_, -184);
  orphan->Close();
  {
    TVuvBaseTable forced(&services_);
    forced.SetFileName(path("Gyerek.tdbt"));
    forced.SetRights(0x0F);
    ASSERT_EQ(forced.Open(true), 0);
    EXPECT_EQ(forced.Setup(true), 0);  // Force skips the parent
  }

  auto parent = open("Szulo.tdbt");
  ASSERT_EQ(last_, 0);
  parent->SetRltnIdx(7);
  RelationList().SetRelation(TRelationList::CalcRltnHdl(services_.SessionHdl(), 7), parent.get());
  services_.SetOnFindRltnIdx([](const String& Name) { return SameText(Name, u"Szulo") ? TVuvRltnIdx(7) : TVuvRltnIdx(0); });
  auto o = open("Gyerek.tdbt");
  EXPECT_EQ(last_, 0) << rtl::toUtf8(services_.LastErrorMsg());
  auto* fk = o->GetIntegrityRule(0);
  ASSERT_NE(fk, nullptr);
  EXPECT_EQ(fk->ParentRltnIdx(), 7);
  EXPECT_EQ(fk->ParentIndexNo(), parent->PrimIndexNo());
  ASSERT_GE(fk->ChildIndexNo(), 0);
  EXPECT_EQ(o->GetIndexFile(fk->ChildIndexNo())->Name(), u"sys_FKHiv");
  EXPECT_TRUE(fs::exists(dir_ / "Gyerek!sys_FKHiv.tdbi"));
  RelationList().RemoveRelation(TRelationList::CalcRltnHdl(services_.SessionHdl(), 7));
  services_.SetOnFindRltnIdx(nullptr);
}

}  // namespace

namespace {

TEST_F(BaseTableTest, AddIndexRegistersUpToTheLevelsLimit) {
  struct Case {
    std::int16_t level;
    int limit;
  } cases[] = {{6, 50}, {3, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    auto t = create("Limit" + std::to_string(c.level) + ".tdbt", c.level);
    std::unique_ptr<TVuvSortDef> def;
    ASSERT_EQ(t->CalcIndexDefinition(u"Szam", false, def), 0);
    for (int i = 0; i < c.limit; ++i) {
      def->SetName(u"I" + rtl::fromUtf8(std::to_string(i)));
      ASSERT_EQ(t->AddIndex(*def), i);
    }
    def->SetName(u"Tul");
    EXPECT_EQ(t->AddIndex(*def), -67);
    EXPECT_EQ(services_.LastErrorCode(), 67);
    EXPECT_EQ(t->IndexCount(), c.limit);
  }
}

}  // namespace

namespace {

TEST_F(BaseTableTest, PairTablesAndAccessNames) {
  TVuvBaseTable t(&services_);
  t.SetFileName(path("Ugyirat.tdbt"));
  ASSERT_EQ(t.AddColumn(u"Szam", 16, 0, 0, u"", u""), 0);
  ASSERT_EQ(t.AddColumn(u"Kapcs", 12, 0, 0, u"Masik", u""), 0);
  EXPECT_TRUE(t.HasRelTable(u"Ugyirat!rel_Kapcs.tdbt"));
  EXPECT_TRUE(t.HasRelTable(u"UGYIRAT!REL_KAPCS.TDBT"));
  EXPECT_FALSE(t.HasRelTable(u"Masik.tdbt"));
  EXPECT_EQ(t.DecodeAccessName(u"Markierung"), -2);
  EXPECT_EQ(t.DecodeAccessName(u"Nummer"), -1);
  std::unique_ptr<TVuvSortDef> def;
  ASSERT_EQ(t.CalcIndexDefinition(u"Szam", false, def), 0);
  def->SetName(u"BySzam");
  ASSERT_EQ(t.AddIndex(*def), 0);
  EXPECT_EQ(t.DecodeAccessName(u"BySzam"), 0);
  EXPECT_LT(t.DecodeAccessName(u"Nincs"), 0);
}

namespace {

// A dirty-read writer keeps a read lock after each write of its transaction, and the table's
// idle lowering leaves it that read lock: the session's own, it stands in no way of the
// session's next write lock, alone at the table. Another session's read lock does: a write
// that may not wait is refused, one that may waits for it without taking its place (the other
// session reads on), and gets the lock once that read lock goes.
// Open makes the open command of a session at a station and isolation level, LockFile is the
// table's lock file (a scenario for both kinds of database).
void writeAgainOverOwnReadLock(const std::function<std::string(int, int)>& Open, const fs::path& LockFile) {
  HelperProcess writer, reader;
  // The reader opens before the transaction begins, and holds no lock.
  ASSERT_EQ(reader.call(Open(2, 0)), "ok 0");
  ASSERT_EQ(reader.call("unlock"), "ok 0");
  ASSERT_EQ(writer.call(Open(3, 1)), "ok 0");
  ASSERT_EQ(writer.call("append 1"), "ok 1");
  EXPECT_EQ(writer.call("append 2"), "ok 2");  // under the write lock still held
  ASSERT_EQ(writer.call("unlock"), "ok 1");    // lowered to the read lock the transaction keeps
  TVuvTableLockData h = headerOf(LockFile);
  EXPECT_EQ(h.ReadLocks, 1);
  EXPECT_EQ(h.WriteLocks, 0);
  EXPECT_EQ(writer.call("append 3"), "ok 3");  // alone: the read lock becomes the write lock
  ASSERT_EQ(writer.call("unlock"), "ok 1");

  ASSERT_EQ(reader.call("beginread 1"), "ok 0");
  EXPECT_EQ(writer.call("beginwrite 0").substr(0, 7), "err 104");
  writer.send("appendannounced 4");
  ASSERT_EQ(writer.answer(), "waiting");
  h = headerOf(LockFile);
  EXPECT_EQ(h.ReadLocks, 1);  // the reader's; the writer waits from the upgrade lock
  EXPECT_EQ(h.UpgradeLocks, 1);
  EXPECT_EQ(h.WriteLocks, 0);
  EXPECT_EQ(h.WriteWaiters, 1);
  EXPECT_EQ(reader.call("records"), "ok 3");
  ASSERT_EQ(reader.call("endread"), "ok 0");
  ASSERT_EQ(reader.call("unlock"), "ok 0");
  EXPECT_EQ(writer.answer(), "ok 4");
  ASSERT_EQ(writer.call("commit"), "ok 0");
  ASSERT_EQ(writer.call("close"), "ok");
  ASSERT_EQ(reader.call("beginread 1"), "ok 0");
  EXPECT_EQ(reader.call("records"), "ok 4");
  ASSERT_EQ(reader.call("endread"), "ok 0");
}

}  // namespace

TEST_F(BaseTableTest, ADirtyReadWritersOwnReadLockNeverKeepsItFromItsWriteLock) {
  auto t = create("Piszkos.tdbt");
  ASSERT_EQ(t->NewFile(&files_, nullptr, nullptr, nullptr), 0);
  t->Close();
  writeAgainOverOwnReadLock(
      [this](int Station, int Isolation) { return openCommand("Piszkos.tdbt", Station, Isolation); },
      dir_ / "Piszkos.tdbl");
}

// Lowering the write lock of a table inside a single-file database writes the table's pages
// into the container and syncs the container file before the lock file lets other sessions
// in: no write to the container follows the last sync, and the sync comes before the lock
// file's header is written. The same holds for the log of a transaction at its commit.
TEST(ContainerTableTest, TheContainerIsSyncedBeforeTheTablesWriteLockIsLowered) {
  const fs::path dir = testsupport::testDir("ct_");
  const String name = rtl::fromUtf8((dir / "Kozos.tdbd").string());
  ZazCompoundFileIntf(name).NewFile();
  const std::int32_t interval = ZazCompoundFileImpl::HousekeepingInterval();
  ZazCompoundFileImpl::SetHousekeepingInterval(0);  // commits come only from the table
  GetPageManager()->RegisterClient(1, 4096);
  ZazOSFileSystem plain;
  TVuvServices services{1};
  auto ownedLocks = std::make_unique<FaultFileSystem>();
  FaultFileSystem& files = *ownedLocks;  // the container's host and the lock files' file system
  files.SetBaseDirectory(rtl::fromUtf8(dir.string()) + u"/");
  services.SetLockFileSystem(std::move(ownedLocks));
  auto container = std::make_unique<ZazCompoundFileIntf>(name);
  container->SetHostFileSystem(&files);
  container->Open();
  services.SetOSFileSystem(&plain);
  services.SetSharedDataFileSystem(container.get());
  services.SetDatabaseType(dbtSingleFile);
  services.SetStationId(1);
  services.SetStationName(u"Teszt");
  {
    TVuvBaseTable c(&services);
    c.SetFileName(u"Konyv.tdbt");
    ASSERT_EQ(c.AddColumn(u"Szam", 16, 0, 0, u"", u""), 0);
    ASSERT_EQ(c.NewFile(container.get(), nullptr, nullptr, nullptr), 0);
    c.Close();
  }
  // Where the last write to the container lies against its last sync and the lock file's
  // last header write, in the order the calls came.
  auto order = [&files] {
    struct {
      int lastContainerWrite = -1, lastContainerSync = -1, lastLockWrite = -1;
    } at;
    const std::vector<testsupport::FaultCall> calls = files.recorded();
    for (int i = 0; i < static_cast<int>(calls.size()); ++i) {
      if (calls[i].FileName == u"Kozos.tdbd" && calls[i].Op == FaultOp::Write) at.lastContainerWrite = i;
      if (calls[i].FileName == u"Kozos.tdbd" && calls[i].Op == FaultOp::Flush) at.lastContainerSync = i;
      if (calls[i].FileName == u"Kozos!Konyv.tdbl" && calls[i].Op == FaultOp::Write) at.lastLockWrite = i;
    }
    return at;
  };
  {
    TVuvBaseTable t(&services);
    t.SetFileName(u"Konyv.tdbt");
    t.SetRights(0x0F);
    ASSERT_EQ(t.Open(false), 0) << rtl::toUtf8(services.LastErrorMsg());
    ASSERT_EQ(t.Setup(false), 0) << rtl::toUtf8(services.LastErrorMsg());
    std::vector<std::uint8_t> record(static_cast<std::size_t>(t.RecordSize()), 0);
    TVuvBlobDataList blobs;
    ASSERT_EQ(t.BeginWrite(true), 0);
    t.SetInt32(record.data(), 1, 7, false);
    ASSERT_GT(t.AppendRecord(record.data(), blobs), 0);
    t.EndWrite();
    files.record(true);
    t.CheckUnlock(TickCount() + TVuvBaseTable::kUnlockDelay + 1);
    files.record(false);
    ASSERT_EQ(t.UnlockAction(), tltNone);
    const auto lowered = order();
    ASSERT_GE(lowered.lastLockWrite, 0);
    ASSERT_GE(lowered.lastContainerWrite, 0);  // the record reached the container file
    EXPECT_GT(lowered.lastContainerSync, lowered.lastContainerWrite);
    EXPECT_LT(lowered.lastContainerSync, lowered.lastLockWrite);

    // In a transaction the log lives in the container; its commit syncs the container after
    // the table's pages and before the log goes.
    services.SetIsolationLevel(tilReadCommited);
    ASSERT_EQ(t.BeginWrite(true), 0);
    t.SetInt32(record.data(), 1, 8, false);
    ASSERT_GT(t.AppendRecord(record.data(), blobs), 0);
    t.EndWrite();
    ASSERT_TRUE(container->FileExists(u"Kozos!Konyv.tdbr"));
    files.record(true);
    ASSERT_EQ(t.CommitModifications(), 0);
    files.record(false);
    const auto committed = order();
    ASSERT_GE(committed.lastContainerWrite, 0);
    EXPECT_GT(committed.lastContainerSync, committed.lastContainerWrite);
    services.SetIsolationLevel(tilNone);
    t.Close();
  }
  container->Close();
  services.SetSharedDataFileSystem(nullptr);
  GetPageManager()->UnregisterClient(1, 4096);
  ZazCompoundFileImpl::SetHousekeepingInterval(interval);
  // The container kept both records.
  ZazCompoundFileIntf again(name);
  again.Open();
  EXPECT_TRUE(again.FileExists(u"Konyv.tdbt"));
  EXPECT_FALSE(again.FileExists(u"Kozos!Konyv.tdbr"));
  again.Close();
}

// A session of this process on tables of a single-file database "Kozos.tdbd" in a test folder
// of its own, its lock files beside the container; a table "Szam" Integer, "Nev" String(30).
class ContainerSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::testDir("cs_");
    name_ = rtl::fromUtf8((dir_ / "Kozos.tdbd").string());
    ZazCompoundFileIntf(name_).NewFile();
    GetPageManager()->RegisterClient(1, 4096);
    auto locks = std::make_unique<ZazOSFileSystem>();
    locks->SetBaseDirectory(rtl::fromUtf8(dir_.string()) + u"/");
    services_.SetLockFileSystem(std::move(locks));
    container_ = std::make_unique<ZazCompoundFileIntf>(name_);
    container_->Open();
    services_.SetOSFileSystem(&plain_);
    services_.SetSharedDataFileSystem(container_.get());
    services_.SetDatabaseType(dbtSingleFile);
    services_.SetStationId(1);
    services_.SetStationName(u"Teszt");
  }
  void TearDown() override {
    table_.reset();
    container_->Close();
    services_.SetSharedDataFileSystem(nullptr);
    GetPageManager()->UnregisterClient(1, 4096);
  }
  void create(const String& Name) {
    TVuvBaseTable c(&services_);
    c.SetFileName(Name);
    ASSERT_EQ(c.AddColumn(u"Szam", 16, 0, 0, u"", u""), 0);
    ASSERT_EQ(c.AddColumn(u"Nev", 1, 30, 0, u"", u""), 0);
    ASSERT_EQ(c.NewFile(container_.get(), nullptr, nullptr, nullptr), 0);
    c.Close();
  }
  std::unique_ptr<TVuvBaseTable> open(const String& Name) {
    auto t = std::make_unique<TVuvBaseTable>(&services_);
    t->SetFileName(Name);
    t->SetRights(0x0F);
    std::int16_t r = t->Open(false);
    if (r >= 0) r = t->Setup(false);
    EXPECT_EQ(r, 0) << rtl::toUtf8(services_.LastErrorMsg());
    return t;
  }
  // Appends a record holding N under the table's write lock; its number.
  std::int32_t append(TVuvBaseTable& T, std::int32_t N) {
    std::vector<std::uint8_t> record(static_cast<std::size_t>(T.RecordSize()), 0);
    T.SetInt32(record.data(), 1, N, false);
    TVuvBlobDataList blobs;
    if (T.BeginWrite(true) != 0) return -1;
    const std::int32_t no = T.AppendRecord(record.data(), blobs);
    T.EndWrite();
    return no;
  }
  // The numbers the records hold, in record order, read under a read lock.
  std::vector<std::int32_t> values(TVuvBaseTable& T) {
    std::vector<std::int32_t> out;
    EXPECT_EQ(T.BeginRead(true), 0) << rtl::toUtf8(services_.LastErrorMsg());
    std::vector<std::uint8_t> record(static_cast<std::size_t>(T.RecordSize()), 0);
    for (std::int32_t n = T.GetFirstRecordNo(); n > 0; n = T.GetNextRecordNo(n)) {
      EXPECT_EQ(T.ReadRecord(n, record.data()), 0);
      std::int32_t v = 0;
      T.GetInt32(record.data(), 1, v);
      out.push_back(v);
    }
    T.EndRead();
    return out;
  }
  std::string helperOpen(const std::string& Table, int Isolation) const {
    return "open " + Table + " 2 " + std::to_string(Isolation) + " " + rtl::toUtf8(name_);
  }

  fs::path dir_;
  String name_;
  ZazOSFileSystem plain_;
  TVuvServices services_{1};
  std::unique_ptr<ZazCompoundFileIntf> container_;
  std::unique_ptr<TVuvBaseTable> table_;
};

// A writer at the dirty-read level ends its reads inside its transaction, so that it holds no
// lock of the table while its log stays open in the container. Another process opens the
// table and writes under the write lock (taken once free, and taken while the writer waits
// for it); the writer then writes again and commits. The live writer's log is never taken for
// a dead session's: every record stays as committed.
TEST_F(ContainerSessionTest, ALiveWritersLogInsideTheContainerIsNeverRolledBack) {
  create(u"Naplo.tdbt");
  table_ = open(u"Naplo.tdbt");
  for (std::int32_t i = 1; i <= 5; ++i) ASSERT_EQ(append(*table_, i), i);
  table_->CheckUnlock(TickCount() + TVuvBaseTable::kUnlockDelay + 1, 1);
  table_.reset();
  HelperProcess w;
  ASSERT_EQ(w.call(helperOpen("Naplo.tdbt", 1)), "ok 0");
  ASSERT_EQ(w.call("beginwrite 1"), "ok 0");
  ASSERT_EQ(w.call("append 500"), "ok 6");
  for (const char* step : {"endwrite", "endread"}) ASSERT_EQ(w.call(step), "ok 0") << step;
  ASSERT_EQ(w.call("unlock"), "ok 0");  // no lock of the table left, the transaction open
  ASSERT_TRUE(container_->FileExists(u"Kozos!Naplo.tdbr"));
  table_ = open(u"Naplo.tdbt");  // its set-up looks for a dead session's log
  EXPECT_TRUE(container_->FileExists(u"Kozos!Naplo.tdbr"));
  EXPECT_EQ(append(*table_, 77), 7);
  table_->CheckUnlock(TickCount() + TVuvBaseTable::kUnlockDelay + 1, 1);
  // The writer takes the write lock and lowers it again; this session waits for it meanwhile.
  ASSERT_EQ(w.call("beginwrite 1"), "ok 0");
  std::atomic<std::int32_t> waited{0};
  std::thread second([&] { waited = append(*table_, 78); });
  EXPECT_EQ(w.call("append 501"), "ok 8");
  for (const char* step : {"endwrite", "endread", "unlock"}) EXPECT_EQ(w.call(step).substr(0, 2), "ok") << step;
  second.join();
  EXPECT_EQ(waited.load(), 9);
  table_->CheckUnlock(TickCount() + TVuvBaseTable::kUnlockDelay + 1, 1);
  EXPECT_TRUE(container_->FileExists(u"Kozos!Naplo.tdbr"));
  ASSERT_EQ(w.call("commit"), "ok 0");
  ASSERT_EQ(w.call("unlock").substr(0, 2), "ok");
  EXPECT_FALSE(container_->FileExists(u"Kozos!Naplo.tdbr"));
  EXPECT_EQ(values(*table_), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 500, 77, 501, 78}));
  w.send("quit");
  ASSERT_TRUE(w.waitExit(10000));
  table_.reset();
  auto again = open(u"Naplo.tdbt");
  EXPECT_EQ(values(*again), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 500, 77, 501, 78}));
  again.reset();
  container_->Close();
  EXPECT_EQ(ZazCompoundFileIntf(name_).PerformCheck(), 0);
}

// A read lock taken anew after another session's change reads the table again; when the
// container's lock stays with another process for all the tries, the table's file cannot tell
// its size: the read error is recorded, the reload's own read lock goes, and the lock can be
// lowered for others to write. Once the container is free, the next read lock reads the table
// again and finds the change.
TEST_F(ContainerSessionTest, AReloadThatMeetsABusyContainerRecordsAReadErrorAndTriesAgainLater) {
  create(u"Valt.tdbt");
  // The container again, through a host file system that can find its lock bytes held.
  FaultFileSystem host;
  container_->Close();
  container_->SetHostFileSystem(&host);
  container_->Open();
  table_ = open(u"Valt.tdbt");
  ASSERT_EQ(append(*table_, 1), 1);
  table_->CheckUnlock(TickCount() + TVuvBaseTable::kUnlockDelay + 1, 1);
  HelperProcess w;
  ASSERT_EQ(w.call(helperOpen("Valt.tdbt", 0)), "ok 0");
  ASSERT_EQ(w.call("beginwrite 1"), "ok 0");
  ASSERT_EQ(w.call("append 500"), "ok 2");
  for (const char* step : {"endwrite", "unlock"}) ASSERT_EQ(w.call(step), "ok 0") << step;
  container_->Impl()->HousekeepingTick();  // this process gives the container's lock up
  ASSERT_EQ(container_->Impl()->PhysicalLockType(), pltNone);
  host.addFault(FaultOp::Lock).mode(testsupport::FaultMode::Busy).times(kEveryLater).onFile(u"Kozos.tdbd");
  services_.ClearLastError();
  EXPECT_EQ(table_->BeginRead(true), 0);
  EXPECT_EQ(services_.LastErrorCode(), engine::errReadFile);
  EXPECT_EQ(table_->CountReadLocks(), 1);  // the caller's own, not the reload's
  EXPECT_EQ(table_->EndRead(), 0);
  host.clearFaults();
  table_->CheckUnlock(TickCount() + TVuvBaseTable::kUnlockDelay + 1, 1);
  EXPECT_EQ(table_->UnlockAction(), tltNone);
  for (const char* step : {"beginwrite 0", "endwrite", "unlock"}) EXPECT_EQ(w.call(step), "ok 0") << step;
  EXPECT_EQ(values(*table_), (std::vector<std::int32_t>{1, 500}));
  w.send("quit");
  ASSERT_TRUE(w.waitExit(10000));
  table_.reset();
  container_->Close();  // before the host goes
  EXPECT_EQ(ZazCompoundFileIntf(name_).PerformCheck(), 0);
}

// A session that dies inside its transaction holding no lock of the table (a dirty-read writer
// between its operations) leaves its log in the container. The next session's set-up looks
// for it while another process keeps the container's lock for all the tries: the container
// cannot tell whether the log is there, so the question waits for the next write lock, which
// undoes the dead transaction once the container is free.
TEST_F(ContainerSessionTest, ADeadSessionsLogTheBusyContainerHidAtTheSetUpIsUndoneAtTheNextWriteLock) {
  create(u"Halott.tdbt");
  // Only this test's calls give the container's lock up, so that the set-up's looks take it.
  const std::int32_t interval = ZazCompoundFileImpl::HousekeepingInterval();
  ZazCompoundFileImpl::SetHousekeepingInterval(0);
  FaultFileSystem host;
  container_->Close();
  container_->SetHostFileSystem(&host);
  container_->Open();
  auto giveContainerUp = [this] {
    container_->Impl()->HousekeepingTick();
    ASSERT_EQ(container_->Impl()->PhysicalLockType(), pltNone);
  };
  table_ = open(u"Halott.tdbt");
  ASSERT_EQ(append(*table_, 1), 1);
  table_.reset();
  ASSERT_NO_FATAL_FAILURE(giveContainerUp());
  {
    HelperProcess w;
    ASSERT_EQ(w.call(helperOpen("Halott.tdbt", 1)), "ok 0");
    ASSERT_EQ(w.call("beginwrite 1"), "ok 0");
    ASSERT_EQ(w.call("append 500"), "ok 2");
    for (const char* step : {"endwrite", "endread", "unlock"}) ASSERT_EQ(w.call(step), "ok 0") << step;
    w.send("die");
    ASSERT_TRUE(w.waitExit(10000));
  }
  const String logName = u"Kozos!Halott.tdbr";
  ASSERT_TRUE(container_->FileExists(logName));
  table_ = std::make_unique<TVuvBaseTable>(&services_);
  table_->SetFileName(u"Halott.tdbt");
  table_->SetRights(0x0F);
  ASSERT_EQ(table_->Open(false), 0) << rtl::toUtf8(services_.LastErrorMsg());
  ASSERT_NO_FATAL_FAILURE(giveContainerUp());
  host.addFault(FaultOp::Lock).mode(testsupport::FaultMode::Busy).times(kEveryLater).onFile(u"Kozos.tdbd");
  EXPECT_EQ(table_->Setup(false), 0) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_GT(host.hits(FaultOp::Lock), 0);
  host.clearFaults();
  EXPECT_TRUE(container_->FileExists(logName));
  // A read meanwhile takes the table's news in: the write lock that follows meets no change
  // of its own to look for a log by.
  ASSERT_EQ(table_->BeginRead(true), 0) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_EQ(table_->EndRead(), 0);
  ASSERT_EQ(table_->BeginWrite(true), 0) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_EQ(table_->EndWrite(), 0);
  EXPECT_FALSE(container_->FileExists(logName));
  EXPECT_EQ(values(*table_), (std::vector<std::int32_t>{1}));
  table_.reset();
  container_->Close();  // before the host goes
  ZazCompoundFileImpl::SetHousekeepingInterval(interval);
  EXPECT_EQ(ZazCompoundFileIntf(name_).PerformCheck(), 0);
}

TEST_F(ContainerSessionTest, ADirtyReadWritersOwnReadLockNeverKeepsItFromItsWriteLock) {
  create(u"Piszkos.tdbt");
  writeAgainOverOwnReadLock(
      [this](int Station, int Isolation) {
        return "open Piszkos.tdbt " + std::to_string(Station) + " " + std::to_string(Isolation) + " " +
               rtl::toUtf8(name_);
      },
      dir_ / "Kozos!Piszkos.tdbl");
}

}  // namespace
