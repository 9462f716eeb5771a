#include "engine/tables/VuvLockFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/VuvErrors.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "platform/os/OsFile.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/SyncObjs.h"
#include "tests/engine/tables/HelperProcess.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> readBytes(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TVuvTableLockData headerOf(const fs::path& Path) {
  TVuvTableLockData h;
  const auto bytes = readBytes(Path);
  if (bytes.size() >= 30) h.Decode(bytes.data());
  return h;
}

class LockFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::testDir("lf_");
    base_ = (dir_ / "Iktkonyv").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<TVuvLockFile> session(std::int64_t Id, const String& Name = u"Conn") {
    auto lf = std::make_unique<TVuvLockFile>(fsys_);
    lf->SetSessionId(Id);
    lf->SetSessionName(Name);
    lf->LogIn(rtl::fromUtf8(base_), 6, false);
    return lf;
  }
  fs::path lockPath() const { return base_ + ".tdbl"; }
  fs::path movePath() const { return base_ + ".tdbv"; }
  std::string login(HelperProcess& P, int Station) {
    return P.call("login " + base_ + " 6 0 " + std::to_string(Station) + " helper" + std::to_string(Station));
  }
  // A log-in of the other process on the operating system's files, as a table's lock file is
  // opened: a folder of this machine that it keeps the names of.
  std::string loginAsTable(HelperProcess& P, int Station) {
    return P.call("login " + base_ + " 6 0 " + std::to_string(Station) + " helper" + std::to_string(Station) + " os");
  }

  ZazOSFileSystem fsys_;
  fs::path dir_;
  std::string base_;
};

TEST(LockFileNames, ByLevelAndKind) {
  struct Case {
    std::int16_t level;
    bool rel;
    const char16_t* lock;
    const char16_t* move;
  } cases[] = {
      {6, false, u"/d/T.tdbl", u"/d/T.tdbv"},
      {6, true, u"/d/T.tdbl", u"/d/T.tdbv"},
      {4, false, u"/d/T.net", u"/d/T.mov"},
      {2, true, u"/d/T.rnt", u"/d/T.rmv"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TVuvLockFile::LockFileNameOf(u"/d/T", c.level, c.rel), c.lock);
    EXPECT_EQ(TVuvLockFile::MoveFileNameOf(u"/d/T", c.level, c.rel), c.move);
  }
}

TEST_F(LockFileTest, FirstSessionWritesExactFormatAndLastLogOutDeletesBoth) {
  // 45 characters with ő and ű: stored as 40 bytes of code page 1250.
  const String name = u"Kovács Ödön ügyintéző, Győr, iktató ablak 45.";
  auto a = session(0x0102030405060708LL, name);
  EXPECT_EQ(a->SessionSlot(), 0);

  std::vector<std::uint8_t> expected = {0x55, 0xCF, 0x4B, 0x83, 7, 0,     // tag, version
                                        0, 0, 0, 0, 0, 0, 0, 0,           // change count
                                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // index count, locks, waiters
                                        1, 0, 1, 0,                       // slots, sessions
                                        8, 7, 6, 5, 4, 3, 2, 1, 40};      // id, name length
  const AnsiString ansi = rtl::stringToAnsi(name).substr(0, 40);
  expected.insert(expected.end(), ansi.begin(), ansi.end());
  expected.insert(expected.end(), {0, 0, 0, 0, 0, 0, 255});  // locks, edited record, sign of life
  EXPECT_EQ(readBytes(lockPath()), expected);
  EXPECT_EQ(static_cast<std::uint8_t>(ansi[20]), 0xF5);  // ő in 1250
  a->AddRecordMove(7, 2);
  ASSERT_TRUE(fs::exists(movePath()));
  EXPECT_EQ(readBytes(movePath()), (std::vector<std::uint8_t>{2, 0, 0, 0, 7, 0, 0, 0}));  // to, from

  a->LogOut();
  EXPECT_FALSE(fs::exists(lockPath()));
  EXPECT_FALSE(fs::exists(movePath()));
  a->LogOut();  // a second log-out does nothing
}

TEST_F(LockFileTest, SessionsTakeFreeSlotsBeforeAppendingAndCountInOneProcess) {
  auto a = session(1);
  auto b = session(2);
  EXPECT_EQ(b->SessionSlot(), 1);
  EXPECT_EQ(headerOf(lockPath()).SessionCount, 2);
  a->LogOut();
  EXPECT_EQ(headerOf(lockPath()).SessionCount, 1);
  auto c = session(3);
  EXPECT_EQ(c->SessionSlot(), 0);
  const TVuvTableLockData h = headerOf(lockPath());
  EXPECT_EQ(h.ItemCount, 2);
  EXPECT_EQ(h.SessionCount, 2);
  b.reset();
  c.reset();
  EXPECT_FALSE(fs::exists(lockPath()));
}

TEST_F(LockFileTest, SessionsInTwoProcessesSeeEachOther) {
  HelperProcess p;
  EXPECT_EQ(login(p, 7), "ok 0");
  auto a = session(1, u"Local");
  EXPECT_EQ(a->SessionSlot(), 1);
  auto usage = std::make_unique<TVuvTableUsage>();
  a->GetLockInfo(*usage);
  EXPECT_EQ(usage->UserCount, 2);
  EXPECT_EQ(usage->ItemCount, 2);
  EXPECT_EQ(usage->UserInfo[0].SessionId, 7);
  EXPECT_EQ(std::string(usage->UserInfo[0].Name.begin() + 1, usage->UserInfo[0].Name.begin() + 8), "helper7");
  EXPECT_TRUE(usage->UserInfo[1].InUse);
  EXPECT_EQ(p.call("info").substr(0, 10), "ok users=2");
  EXPECT_EQ(p.call("logout"), "ok");
  EXPECT_TRUE(fs::exists(lockPath()));  // the local session is still logged in
  EXPECT_EQ(a->ReadLockWaiters(), 0);
  EXPECT_EQ(a->SessionCount(), 1);
}

// Which lock another process may take, for every lock this session holds (all immediate).
TEST_F(LockFileTest, CompatibilityTableAcrossProcesses) {
  struct Case {
    TVuvTableLockType held;
    int wanted;
    const char* granted;
  } cases[] = {
      {tltNone, 1, "ok 1"},    {tltNone, 2, "ok 1"},    {tltNone, 3, "ok 1"},
      {tltRead, 1, "ok 1"},    {tltRead, 2, "ok 1"},    {tltRead, 3, "ok 0"},
      {tltUpgrade, 1, "ok 1"}, {tltUpgrade, 2, "ok 0"}, {tltUpgrade, 3, "ok 0"},
      {tltWrite, 1, "ok 0"},   {tltWrite, 2, "ok 0"},   {tltWrite, 3, "ok 0"},
  };
  HelperProcess p;
  ASSERT_EQ(login(p, 9), "ok 0");
  auto a = session(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.held) + " then " + std::to_string(c.wanted));
    if (c.held != tltNone) {
      ASSERT_TRUE(a->LockTable(tltNone, c.held, true));
    }
    const std::string got = p.call("lock 0 " + std::to_string(c.wanted) + " 1");
    EXPECT_EQ(got, c.granted);
    if (got == "ok 1") {
      EXPECT_EQ(p.call("unlock " + std::to_string(c.wanted) + " 0"), "ok");
    }
    if (c.held != tltNone) a->UnlockTable(c.held, tltNone);
    const TVuvTableLockData h = headerOf(lockPath());
    EXPECT_EQ(h.ReadLocks + h.UpgradeLocks + h.WriteLocks, 0);
  }
}

TEST_F(LockFileTest, UpgradesNeedTheOthersToLetGo) {
  auto a = session(1);
  auto b = session(2);
  ASSERT_TRUE(a->LockTable(tltNone, tltRead, true));
  ASSERT_TRUE(b->LockTable(tltNone, tltRead, true));
  EXPECT_FALSE(a->LockTable(tltRead, tltWrite, true));
  EXPECT_EQ(a->TableLock(), tltRead);
  ASSERT_TRUE(b->LockTable(tltRead, tltUpgrade, true));  // an upgrade lock lets readers be
  EXPECT_FALSE(a->LockTable(tltRead, tltUpgrade, true));
  EXPECT_FALSE(b->LockTable(tltUpgrade, tltWrite, true));  // a still reads
  a->UnlockTable(tltRead, tltNone);
  ASSERT_TRUE(b->LockTable(tltUpgrade, tltWrite, true));
  EXPECT_EQ(b->TableLock(), tltWrite);
  const TVuvTableLockData h = headerOf(lockPath());
  EXPECT_EQ(h.WriteLocks, 1);
  EXPECT_EQ(h.UpgradeLocks, 0);
  EXPECT_EQ(h.ReadLocks, 0);
  EXPECT_EQ(h.ChangeCount, 1);  // releasing the upgrade lock counted as a change
  EXPECT_FALSE(a->LockTable(tltNone, tltNone, true));  // no lock to take
}

TEST_F(LockFileTest, WaitingWriterKeepsNewReadersOut) {
  auto a = session(1);
  auto b = session(2);
  HelperProcess p;
  ASSERT_EQ(login(p, 3), "ok 2");
  ASSERT_TRUE(a->LockTable(tltNone, tltRead, true));
  p.send("lockannounced 0 3 0");  // waits for the write lock
  // The other process counts itself in the lock file as a waiter before its first sleep, and
  // says "waiting" at that sleep.
  ASSERT_EQ(p.answer(), "waiting");
  const TVuvTableLockData waiting = headerOf(lockPath());
  EXPECT_EQ(waiting.WriteWaiters, 1);
  EXPECT_EQ(waiting.LockWaiters, 1);
  EXPECT_EQ(waiting.WriteLocks, 0);
  EXPECT_FALSE(b->LockTable(tltNone, tltRead, true));  // nobody writes, yet the reader yields
  EXPECT_TRUE(a->UnlockTableIfRequired(tltRead, tltNone));
  EXPECT_EQ(p.answer(), "ok 1");
  const TVuvTableLockData granted = headerOf(lockPath());
  EXPECT_EQ(granted.WriteLocks, 1);
  EXPECT_EQ(granted.WriteWaiters, 0);
  EXPECT_EQ(granted.LockWaiters, 0);
  EXPECT_FALSE(a->UnlockTableIfRequired(tltNone, tltNone));  // nobody waits
  EXPECT_FALSE(b->LockTable(tltNone, tltRead, true));
  EXPECT_FALSE(b->CheckUpdate());
  EXPECT_EQ(p.call("unlock 3 0"), "ok");
  EXPECT_TRUE(b->CheckUpdate());  // the other process released a write lock
  EXPECT_TRUE(b->LockTable(tltNone, tltRead, true));
}

TEST_F(LockFileTest, ChangeCountTellsOthersButNotTheWriter) {
  auto a = session(1);
  auto b = session(2);
  ASSERT_TRUE(a->LockTable(tltNone, tltWrite, true));
  a->UnlockTable(tltWrite, tltRead);
  EXPECT_EQ(a->SessionChangeCount(), 1);
  EXPECT_FALSE(a->CheckUpdate());
  EXPECT_TRUE(b->CheckUpdate());
  EXPECT_EQ(b->TableChangeCount(), 1);
  b->SetSessionChangeCount(b->TableChangeCount());
  EXPECT_FALSE(b->CheckUpdate());
  a->UnlockTable(tltRead, tltNone);  // a read lock is no change
  EXPECT_FALSE(b->CheckUpdate());
}

TEST_F(LockFileTest, KilledWriterIsClearedByTheNextLogIn) {
  int hijacks = 0;
  {
    HelperProcess p;
    ASSERT_EQ(login(p, 5), "ok 0");
    ASSERT_EQ(p.call("lock 0 3 1"), "ok 1");
    p.send("die");
    ASSERT_TRUE(p.waitExit(10000));
  }
  EXPECT_EQ(headerOf(lockPath()).WriteLocks, 1);
  auto a = std::make_unique<TVuvLockFile>(fsys_);
  a->SetSessionId(1);
  a->SetOnHijack([&] { ++hijacks; });
  a->LogIn(rtl::fromUtf8(base_), 6, false);
  EXPECT_EQ(hijacks, 1);
  const TVuvTableLockData h = headerOf(lockPath());
  EXPECT_EQ(h.WriteLocks, 0);
  EXPECT_EQ(h.SessionCount, 1);
  EXPECT_EQ(a->SessionSlot(), 0);  // the dead session's slot was freed and taken
  EXPECT_TRUE(a->LockTable(tltNone, tltWrite, true));
  a.reset();
  EXPECT_FALSE(fs::exists(lockPath()));
}

TEST_F(LockFileTest, KilledSessionIsClearedByTheLastRetryOfAWaitingLock) {
  auto a = session(1);
  int hijacks = 0;
  a->SetOnHijack([&] { ++hijacks; });
  {
    HelperProcess p;
    ASSERT_EQ(login(p, 5), "ok 1");
    ASSERT_EQ(p.call("lock 0 3 1"), "ok 1");
    p.kill();
  }
  rtl::ManualClock clock;
  rtl::ClockOverride guard(clock);
  EXPECT_TRUE(a->LockTable(tltNone, tltRead, false));
  EXPECT_EQ(hijacks, 1);
  EXPECT_EQ(clock.sleepCalls(), 4000u);
  EXPECT_GE(clock.sleptMilliseconds(), 4000u * 2);
  EXPECT_LE(clock.sleptMilliseconds(), 4000u * 6);
  const TVuvTableLockData h = headerOf(lockPath());
  EXPECT_EQ(h.ReadLocks, 1);
  EXPECT_EQ(h.WriteLocks, 0);
  EXPECT_EQ(h.LockWaiters, 0);
  EXPECT_EQ(h.SessionCount, 1);
}

TEST_F(LockFileTest, WaitGivesUpAfterAllRetriesAndRestoresTheWaiterCounts) {
  auto a = session(1);
  auto b = session(2);
  ASSERT_TRUE(b->LockTable(tltNone, tltWrite, true));
  rtl::ManualClock clock;
  rtl::ClockOverride guard(clock);
  EXPECT_FALSE(a->LockTable(tltNone, tltRead, false));
  EXPECT_EQ(clock.sleepCalls(), 4000u);
  const TVuvTableLockData h = headerOf(lockPath());
  EXPECT_EQ(h.LockWaiters, 0);
  EXPECT_EQ(h.WriteWaiters, 0);
  EXPECT_EQ(h.WriteLocks, 1);
  EXPECT_EQ(a->TableLock(), tltNone);
}

TEST_F(LockFileTest, KilledSessionIsClearedByExclusiveLock) {
  auto a = session(1);
  {
    HelperProcess p;
    ASSERT_EQ(login(p, 5), "ok 1");
    p.kill();
  }
  EXPECT_EQ(headerOf(lockPath()).SessionCount, 2);
  ASSERT_TRUE(a->LockExclusive());
  a->UnlockExclusive();
  EXPECT_EQ(headerOf(lockPath()).SessionCount, 1);
}

TEST_F(LockFileTest, ExclusiveLockOnlyForTheSoleSessionAndItBlocksOthers) {
  auto a = session(1);
  HelperProcess p;
  ASSERT_EQ(login(p, 2), "ok 1");
  EXPECT_FALSE(a->LockExclusive());
  EXPECT_EQ(p.call("logout"), "ok");
  ASSERT_TRUE(a->LockExclusive());
  p.send("login " + base_ + " 6 0 2 again");
  EXPECT_EQ(p.answer(300), "timeout");  // the header mutex is kept
  a->UnlockExclusive();
  EXPECT_EQ(p.answer(), "ok 1");
}

TEST_F(LockFileTest, RecordEditLocks) {
  auto a = session(1);
  auto b = session(2);
  EXPECT_TRUE(a->LockRecord(5));
  EXPECT_EQ(a->GetLockedRecord(), 5);
  EXPECT_FALSE(b->LockRecord(5));
  EXPECT_TRUE(b->LockRecord(6));
  b->SwitchRecordLock(5, 7);  // moves a's edited record
  EXPECT_FALSE(b->LockRecord(7));
  EXPECT_TRUE(b->LockRecord(5));
  a->UnlockRecord(7);
  EXPECT_TRUE(b->LockRecord(7));
  ASSERT_TRUE(b->LockTable(tltNone, tltWrite, true));
  EXPECT_FALSE(a->LockRecord(9));  // another session writes
  EXPECT_TRUE(b->LockRecord(9));   // the writer itself may
}

TEST_F(LockFileTest, RecordMovesOfOthersOnlyAndOnlyWhenComplete) {
  auto a = session(1);
  a->AddRecordMove(10, 3);  // before b logged in: b never sees it
  auto b = session(2);
  std::int32_t from = 0, to = 0;
  EXPECT_FALSE(b->ReadRecordMove(from, to));
  b->AddRecordMove(20, 4);
  a->AddRecordMove(30, 5);
  b->AddRecordMove(40, 6);
  ASSERT_TRUE(a->ReadRecordMove(from, to));
  EXPECT_EQ(std::make_pair(from, to), std::make_pair(20, 4));
  ASSERT_TRUE(a->ReadRecordMove(from, to));
  EXPECT_EQ(std::make_pair(from, to), std::make_pair(40, 6));
  EXPECT_FALSE(a->ReadRecordMove(from, to));
  ASSERT_TRUE(b->ReadRecordMove(from, to));  // b skips its own two, not a's move between them
  EXPECT_EQ(std::make_pair(from, to), std::make_pair(30, 5));
  EXPECT_FALSE(b->ReadRecordMove(from, to));
  {
    std::ofstream half(movePath(), std::ios::binary | std::ios::app);
    half.write("\x07\x00\x00\x00", 4);  // half an entry, still being written
  }
  EXPECT_FALSE(b->ReadRecordMove(from, to));
  {
    std::ofstream rest(movePath(), std::ios::binary | std::ios::app);
    rest.write("\x09\x00\x00\x00", 4);
  }
  ASSERT_TRUE(b->ReadRecordMove(from, to));
  EXPECT_EQ(std::make_pair(from, to), std::make_pair(9, 7));
  EXPECT_EQ(fs::file_size(movePath()), 5u * 8u);
}

// A table's record-move file is made by the first move a session records (a write lock keeps
// its moves until it goes): a table whose records are never moved has none. A session that
// logged in before it was made reads every move in it; one that logs in later reads only the
// moves made after it logged in.
TEST_F(LockFileTest, TheFirstMoveMakesTheMoveFileAndEarlierSessionsReadItFromItsStart) {
  HelperProcess p1, p2, p3;
  ASSERT_EQ(loginAsTable(p1, 1), "ok 0");
  ASSERT_EQ(loginAsTable(p2, 2), "ok 1");
  EXPECT_TRUE(fs::exists(lockPath()));
  EXPECT_FALSE(fs::exists(movePath()));
  EXPECT_EQ(p1.call("readmove"), "ok 0");
  EXPECT_FALSE(fs::exists(movePath()));  // looking for moves makes no file
  ASSERT_EQ(p2.call("lock 0 3 1"), "ok 1");
  ASSERT_EQ(p2.call("addmove 10 3"), "ok");
  EXPECT_FALSE(fs::exists(movePath()));  // kept while the write lock is held
  ASSERT_EQ(p2.call("unlock 3 0"), "ok");
  ASSERT_TRUE(fs::exists(movePath()));
  EXPECT_EQ(fs::file_size(movePath()), 8u);
  EXPECT_EQ(p1.call("readmove"), "ok 1 10 3");
  EXPECT_EQ(p1.call("readmove"), "ok 0");
  EXPECT_EQ(p2.call("readmove"), "ok 0");  // its own move
  ASSERT_EQ(loginAsTable(p3, 3), "ok 2");
  EXPECT_EQ(p1.call("addmove 20 4"), "ok");
  EXPECT_EQ(p3.call("readmove"), "ok 1 20 4");  // the move made before it logged in is no news
  EXPECT_EQ(p3.call("readmove"), "ok 0");
  EXPECT_EQ(p2.call("readmove"), "ok 1 20 4");
  EXPECT_EQ(p1.call("readmove"), "ok 0");
  // A session of this process, logging in after the file was made, reads alike.
  auto a = session(4);
  EXPECT_EQ(p2.call("addmove 30 5"), "ok");
  std::int32_t from = 0, to = 0;
  ASSERT_TRUE(a->ReadRecordMove(from, to));
  EXPECT_EQ(std::make_pair(from, to), std::make_pair(30, 5));
  EXPECT_FALSE(a->ReadRecordMove(from, to));
  a.reset();
  for (HelperProcess* p : {&p2, &p3}) ASSERT_EQ(p->call("logout"), "ok");
  EXPECT_TRUE(fs::exists(movePath()));
  ASSERT_EQ(p1.call("logout"), "ok");
  EXPECT_FALSE(fs::exists(movePath()));
  EXPECT_FALSE(fs::exists(lockPath()));
}

// Moves kept under the write lock are written when the lock goes only while another session
// is logged in: a session alone at the table makes no record-move file, and one that logs in
// later reads just the moves made after its log-in.
TEST_F(LockFileTest, MovesOfASessionAloneAreWrittenNowhere) {
  HelperProcess p1, p2;
  ASSERT_EQ(loginAsTable(p1, 1), "ok 0");
  ASSERT_EQ(p1.call("lock 0 3 1"), "ok 1");
  ASSERT_EQ(p1.call("addmove 10 3"), "ok");
  ASSERT_EQ(p1.call("unlock 3 0"), "ok");
  EXPECT_FALSE(fs::exists(movePath()));
  ASSERT_EQ(loginAsTable(p2, 2), "ok 1");
  EXPECT_EQ(p2.call("readmove"), "ok 0");
  ASSERT_EQ(p1.call("lock 0 3 1"), "ok 1");
  ASSERT_EQ(p1.call("addmove 11 4"), "ok");
  ASSERT_EQ(p1.call("unlock 3 0"), "ok");
  ASSERT_TRUE(fs::exists(movePath()));
  EXPECT_EQ(fs::file_size(movePath()), 8u);
  EXPECT_EQ(p2.call("readmove"), "ok 1 11 4");
  EXPECT_EQ(p2.call("readmove"), "ok 0");
  // Alone again: neither letting go of the write lock nor logging out adds a move.
  ASSERT_EQ(p2.call("logout"), "ok");
  ASSERT_EQ(p1.call("lock 0 3 1"), "ok 1");
  ASSERT_EQ(p1.call("addmove 12 5"), "ok");
  ASSERT_EQ(p1.call("unlock 3 0"), "ok");
  EXPECT_EQ(fs::file_size(movePath()), 8u);
  ASSERT_EQ(p1.call("lock 0 3 1"), "ok 1");
  ASSERT_EQ(p1.call("addmove 13 6"), "ok");
  auto a = session(3);  // logs in while p1 keeps a move: that move is written for it
  ASSERT_EQ(p1.call("logout"), "ok");
  EXPECT_EQ(fs::file_size(movePath()), 16u);
  std::int32_t from = 0, to = 0;
  ASSERT_TRUE(a->ReadRecordMove(from, to));
  EXPECT_EQ(std::make_pair(from, to), std::make_pair(13, 6));
  EXPECT_FALSE(a->ReadRecordMove(from, to));
}

// The last session to log out deletes a record-move file made after it logged in, which it
// never opened: made by a session that logged out, by one killed with -9, or left empty by
// one killed between making it and writing the move.
TEST_F(LockFileTest, TheLastSessionDeletesAMoveFileMadeAfterItLoggedIn) {
  const std::string loggedOut = "logged out", killed = "killed", killedBeforeWriting = "killed before writing";
  for (const std::string& maker : {loggedOut, killed, killedBeforeWriting}) {
    SCOPED_TRACE(maker);
    HelperProcess p1;
    ASSERT_EQ(loginAsTable(p1, 1), "ok 0");
    {
      HelperProcess p2;
      ASSERT_EQ(loginAsTable(p2, 2), "ok 1");
      ASSERT_FALSE(fs::exists(movePath()));
      if (maker == killedBeforeWriting) {
        ASSERT_TRUE(std::ofstream(movePath(), std::ios::binary).good());  // made, nothing written
      } else {
        ASSERT_EQ(p2.call("addmove 10 3"), "ok");
      }
      if (maker == loggedOut) {
        ASSERT_EQ(p2.call("logout"), "ok");
      } else {
        p2.send("die");
        ASSERT_TRUE(p2.waitExit(10000));
      }
    }
    ASSERT_TRUE(fs::exists(movePath()));
    EXPECT_TRUE(fs::exists(lockPath()));
    // An empty file holds no move; the others are left unopened until the log-out.
    if (maker == killedBeforeWriting) {
      EXPECT_EQ(p1.call("readmove"), "ok 0");
    }
    ASSERT_EQ(p1.call("logout"), "ok");
    EXPECT_FALSE(fs::exists(movePath()));
    EXPECT_FALSE(fs::exists(lockPath()));
  }
}

// The record a slot of the file shows as edited.
std::int32_t editedIn(const fs::path& Path, int Slot) {
  const auto bytes = readBytes(Path);
  const std::size_t at = 30 + static_cast<std::size_t>(Slot) * 56;
  if (bytes.size() < at + 56) return -1;
  TVuvSessionLockData d;
  d.Decode(bytes.data() + at);
  return d.EditRecNo;
}

TEST_F(LockFileTest, WriterKeepsItsEditLocksAndMovesUntilItLetsGoAndStillSeesTheOthers) {
  auto a = session(1);
  HelperProcess p;
  ASSERT_EQ(login(p, 2), "ok 1");  // slot 1
  ASSERT_EQ(p.call("lockrec 5"), "ok 1");  // taken before a writes
  ASSERT_TRUE(a->LockTable(tltNone, tltWrite, true));
  EXPECT_FALSE(a->LockRecord(5));  // the other session's edit lock holds
  ASSERT_TRUE(a->LockRecord(6));
  EXPECT_FALSE(a->LockRecord(5));
  EXPECT_EQ(p.call("lockrec 6"), "ok 0");  // nobody takes an edit lock while a writes
  a->UnlockRecord(6);
  ASSERT_TRUE(a->LockRecord(8));
  a->SwitchRecordLock(8, 3);  // a's own edit moves with its record
  EXPECT_EQ(a->GetLockedRecord(), 3);
  a->SwitchRecordLock(5, 4);  // the other's edit moves in the file
  EXPECT_EQ(editedIn(lockPath(), 1), 4);
  EXPECT_FALSE(a->LockRecord(4));
  a->AddRecordMove(10, 2);
  a->AddRecordMove(11, 7);
  EXPECT_EQ(fs::file_size(movePath()), 0u);  // kept while a holds the write lock
  // Letting go writes the moves and a's edit lock before anybody can read them.
  a->UnlockTable(tltWrite, tltNone);
  EXPECT_EQ(fs::file_size(movePath()), 16u);
  EXPECT_EQ(editedIn(lockPath(), 0), 3);
  EXPECT_EQ(p.call("readmove"), "ok 1 10 2");
  EXPECT_EQ(p.call("readmove"), "ok 1 11 7");
  EXPECT_EQ(p.call("readmove"), "ok 0");
  EXPECT_EQ(p.call("lockrec 3"), "ok 0");  // a still edits record 3
  std::int32_t from = 0, to = 0;
  EXPECT_FALSE(a->ReadRecordMove(from, to));  // its own moves are not news to a
  // The other session lets go of record 4 while a writes again: a may take it now.
  ASSERT_TRUE(a->LockTable(tltNone, tltWrite, true));
  a->UnlockRecord(3);
  ASSERT_EQ(p.call("unlockrec"), "ok");
  EXPECT_TRUE(a->LockRecord(4));
  a->UnlockRecord(4);
  // Moves kept at log-out are written for the sessions that stay.
  a->AddRecordMove(12, 1);
  a->LogOut();
  EXPECT_EQ(p.call("readmove"), "ok 1 12 1");
}

TEST_F(LockFileTest, ForeignOrOldLockFileIsRefused) {
  for (int version : {7, 6}) {
    std::vector<std::uint8_t> bytes(30, 0);
    TVuvTableLockData h;
    h.Tag = version == 7 ? 0x12345678u : TVuvLockFile::LockFileTag;
    h.Version = static_cast<std::int16_t>(version);
    h.Encode(bytes.data());
    std::ofstream(lockPath(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 30);
    TVuvLockFile lf(fsys_);
    try {
      lf.LogIn(rtl::fromUtf8(base_), 6, false);
      ADD_FAILURE() << "logged in";
    } catch (const EVuvEngine& e) {
      EXPECT_EQ(e.Code(), 185);
      EXPECT_NE(e.Message().find(rtl::fromUtf8(lockPath().string())), String::npos);
    }
    EXPECT_FALSE(lf.LoggedIn());
    EXPECT_EQ(readBytes(lockPath()), bytes);  // left alone
  }
}

TEST_F(LockFileTest, FileCutWithinASlotLosesThatSlot) {
  std::vector<std::uint8_t> bytes(30 + 56 + 20, 0);
  TVuvTableLockData h;
  h.Tag = TVuvLockFile::LockFileTag;
  h.Version = 7;
  h.ItemCount = 3;
  h.SessionCount = 2;
  h.Encode(bytes.data());
  bytes[30] = 99;  // slot 0 belongs to a dead session
  std::ofstream(lockPath(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  auto a = session(1);
  EXPECT_EQ(a->SessionSlot(), 0);
  EXPECT_EQ(fs::file_size(lockPath()), 30u + 56u);
  const TVuvTableLockData after = headerOf(lockPath());
  EXPECT_EQ(after.ItemCount, 1);
  EXPECT_EQ(after.SessionCount, 1);
}

TEST_F(LockFileTest, ContradictingLocksAreReportedAndLeaveTheHeader) {
  auto a = session(1);
  auto b = session(2);
  ASSERT_TRUE(a->LockTable(tltNone, tltWrite, true));
  // Make b's slot claim a read lock beside a's write lock.
  {
    std::fstream f(lockPath(), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(30 + 56 + 49);
    f.put(1);
  }
  const auto before = readBytes(lockPath());
  EXPECT_FALSE(a->LockExclusive());
  try {
    auto c = session(3);
    ADD_FAILURE() << "no error";
  } catch (const EVuvEngine& e) {
    EXPECT_EQ(e.Code(), 109);
    EXPECT_EQ(e.Message(), u"Unknown network error");
  }
  EXPECT_EQ(readBytes(lockPath()), before);
}

TEST_F(LockFileTest, LogInGivesUpWithAnEngineErrorWhenTheFileStaysLocked) {
  // Another program keeps the lock file open without sharing.
  ASSERT_TRUE(std::ofstream(lockPath()).good());
  const int handle = os::fileOpen(rtl::fromUtf8(lockPath().string()), os::fmOpenReadWrite | os::fmShareExclusive);
  ASSERT_GE(handle, 0);
  rtl::ManualClock clock;
  rtl::ClockOverride guard(clock);
  TVuvLockFile lf(fsys_);
  try {
    lf.LogIn(rtl::fromUtf8(base_), 6, false);
    ADD_FAILURE() << "logged in";
  } catch (const EVuvEngine& e) {
    EXPECT_EQ(e.Code(), 106);
  }
  EXPECT_EQ(clock.sleepCalls(), 3999u);
  os::fileClose(handle);
}

TEST_F(LockFileTest, MoveFileThatCannotBeMadeEndsTheLogIn) {
  fs::create_directories(movePath());  // a folder where the record-move file belongs
  rtl::ManualClock clock;
  rtl::ClockOverride guard(clock);
  TVuvLockFile lf(fsys_);
  try {
    lf.LogIn(rtl::fromUtf8(base_), 6, false);
    ADD_FAILURE() << "logged in";
  } catch (const EVuvEngine& e) {
    EXPECT_EQ(e.Code(), 106);
  }
  EXPECT_EQ(clock.sleepCalls(), 3999u);
  EXPECT_FALSE(lf.LoggedIn());
  EXPECT_FALSE(fs::exists(lockPath()));  // its slot was given back and the file removed
}

// On a share whose lock calls fail (no lock support), the last session cannot learn that it
// is the last one: its log-out fails and deletes neither the lock nor the record-move file.
TEST_F(LockFileTest, FailingLockCallsDeleteNothing) {
  testsupport::FaultFileSystem faults;
  TVuvLockFile lf(faults);
  lf.SetSessionId(1);
  lf.SetSessionName(u"Conn");
  lf.LogIn(rtl::fromUtf8(base_), 6, false);
  faults.addFault(testsupport::FaultOp::Lock).times(testsupport::kEveryLater).error(os::errNoLockingSupport);
  EXPECT_THROW(lf.LogOut(), Exception);
  EXPECT_GT(faults.hits(testsupport::FaultOp::Lock), 0);
  EXPECT_TRUE(fs::exists(lockPath()));
  EXPECT_TRUE(fs::exists(movePath()));
}

TEST_F(LockFileTest, LockFileThatCannotBeCreatedGives115) {
  std::ofstream(dir_ / "plain").put('x');
  TVuvLockFile lf(fsys_);
  try {
    lf.LogIn(rtl::fromUtf8((dir_ / "plain" / "T").string()), 6, false);
    ADD_FAILURE() << "logged in";
  } catch (const EVuvEngine& e) {
    EXPECT_EQ(e.Code(), 115);
  }
}

// Sessions of two processes log in and out as fast as they can: a newcomer must never be
// left on a lock or record-move file that the last session deleted.
// A log-in that asks for the read lock gets it exactly when LockTable(tltNone, tltRead) right
// after the log-in would, and another process meets it as it meets any read lock.
TEST_F(LockFileTest, LogInTakesTheReadLockOnlyWhenLockTableWouldGrantIt) {
  struct Case {
    int otherHolds;  // the lock the other process holds during the log-in
    bool granted;
  } cases[] = {{0, true}, {1, true}, {2, true}, {3, false}};
  HelperProcess p;
  ASSERT_EQ(login(p, 9), "ok 0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.otherHolds);
    if (c.otherHolds != 0) {
      ASSERT_EQ(p.call("lock 0 " + std::to_string(c.otherHolds) + " 1"), "ok 1");
    }
    TVuvLockFile a(fsys_);
    a.SetSessionId(1);
    a.SetSessionName(u"Local");
    EXPECT_EQ(a.LogIn(rtl::fromUtf8(base_), 6, false, true), c.granted);
    EXPECT_EQ(a.TableLock(), c.granted ? tltRead : tltNone);
    const TVuvTableLockData h = headerOf(lockPath());
    EXPECT_EQ(h.SessionCount, 2);
    EXPECT_EQ(h.ReadLocks, (c.granted ? 1 : 0) + (c.otherHolds == 1 ? 1 : 0));
    if (c.otherHolds == 0) {
      // Held in the file: the other process cannot write until it goes.
      EXPECT_EQ(p.call("lock 0 3 1"), "ok 0");
      a.UnlockTable(tltRead, tltNone);
      EXPECT_EQ(p.call("lock 0 3 1"), "ok 1");
      EXPECT_EQ(p.call("unlock 3 0"), "ok");
    } else {
      EXPECT_EQ(p.call("unlock " + std::to_string(c.otherHolds) + " 0"), "ok");
      if (!c.granted) {
        EXPECT_TRUE(a.LockTable(tltNone, tltRead, true));  // now it is free
      }
    }
    a.LogOut();
    const TVuvTableLockData after = headerOf(lockPath());
    EXPECT_EQ(after.SessionCount, 1);
    EXPECT_EQ(after.ReadLocks + after.UpgradeLocks + after.WriteLocks, 0);
  }
}

TEST_F(LockFileTest, LogInLeavesTheReadLockToAWaitingWriter) {
  auto b = session(2);
  HelperProcess p;
  ASSERT_EQ(login(p, 3), "ok 1");
  ASSERT_TRUE(b->LockTable(tltNone, tltRead, true));
  p.send("lockannounced 0 3 0");
  ASSERT_EQ(p.answer(), "waiting");
  TVuvLockFile a(fsys_);
  a.SetSessionId(1);
  EXPECT_FALSE(a.LogIn(rtl::fromUtf8(base_), 6, false, true));
  EXPECT_EQ(a.TableLock(), tltNone);
  EXPECT_EQ(headerOf(lockPath()).ReadLocks, 1);  // b's alone
  EXPECT_TRUE(b->UnlockTableIfRequired(tltRead, tltNone));
  EXPECT_EQ(p.answer(), "ok 1");
  EXPECT_EQ(p.call("unlock 3 0"), "ok");
}

// A session that logs out holding the read lock gives it up with its slot: the header that
// the log-out writes counts neither, and another process writes at once.
TEST_F(LockFileTest, LogOutGivesUpAHeldReadLock) {
  for (const bool firstSlot : {true, false}) {
    SCOPED_TRACE(firstSlot);
    HelperProcess p;
    std::unique_ptr<TVuvLockFile> a;
    if (firstSlot) {
      a = session(1);
      ASSERT_EQ(login(p, 9), "ok 1");
    } else {
      ASSERT_EQ(login(p, 9), "ok 0");
      a = session(1);
    }
    ASSERT_EQ(a->SessionSlot(), firstSlot ? 0 : 1);
    ASSERT_TRUE(a->LockTable(tltNone, tltRead, true));
    EXPECT_EQ(p.call("lock 0 3 1"), "ok 0");
    a->LogOut();
    const TVuvTableLockData h = headerOf(lockPath());
    EXPECT_EQ(h.SessionCount, 1);
    EXPECT_EQ(h.ReadLocks, 0);
    EXPECT_EQ(a->TableLock(), tltNone);
    EXPECT_EQ(p.call("lock 0 3 1"), "ok 1");
    EXPECT_EQ(p.call("unlock 3 0"), "ok");
    EXPECT_EQ(p.call("logout"), "ok");
    EXPECT_FALSE(fs::exists(lockPath()));
  }
}

// The last session's log-out sets stale counts of the header right even though it reads no
// slot: a newcomer that has the file open already keeps the file, and finds it sound.
TEST_F(LockFileTest, LastLogOutLeavesAKeptFileWithoutStaleCounts) {
  auto a = session(1);
  {
    // Counts that no slot backs, as a session that died while its counts were written leaves.
    std::fstream f(lockPath(), std::ios::binary | std::ios::in | std::ios::out);
    std::vector<std::uint8_t> bytes(30);
    f.read(reinterpret_cast<char*>(bytes.data()), 30);
    TVuvTableLockData h;
    h.Decode(bytes.data());
    h.ReadLocks = 3;
    h.WriteWaiters = 1;
    h.LockWaiters = 2;
    h.Encode(bytes.data());
    f.seekp(0);
    f.write(reinterpret_cast<const char*>(bytes.data()), 30);
  }
  HelperProcess p;
  ASSERT_EQ(p.call("lockrange " + lockPath().string() + " 100000 1"), "ok");  // holds the file open
  a->LogOut();
  ASSERT_TRUE(fs::exists(lockPath()));
  const TVuvTableLockData h = headerOf(lockPath());
  EXPECT_EQ(h.SessionCount, 0);
  EXPECT_EQ(h.ItemCount, 1);
  EXPECT_EQ(h.ReadLocks, 0);
  EXPECT_EQ(h.WriteWaiters, 0);
  EXPECT_EQ(h.LockWaiters, 0);
  EXPECT_EQ(p.call("unlockrange"), "ok");
  // The next session takes the free slot and the read lock.
  TVuvLockFile c(fsys_);
  c.SetSessionId(3);
  EXPECT_TRUE(c.LogIn(rtl::fromUtf8(base_), 6, false, true));
  EXPECT_EQ(c.SessionSlot(), 0);
  EXPECT_EQ(headerOf(lockPath()).ReadLocks, 1);
}

// The only session of a file leaves it by deleting it first: its cleared slot and header are
// written only when the delete is refused, and then after it, before the close. Whoever has
// the file then finds the session gone.
TEST_F(LockFileTest, TheOnlySessionWritesItsLeaveOnlyIntoAFileThatStays) {
  const String lockName = rtl::fromUtf8(lockPath().filename().string());
  struct Case {
    const char* what;
    std::function<void(testsupport::FaultFileSystem&, HelperProcess&)> before;  // before the log-out
    bool stays;
  };
  const std::vector<Case> cases = {
      {"alone", [](testsupport::FaultFileSystem&, HelperProcess&) {}, false},
      {"the delete fails",
       [&](testsupport::FaultFileSystem& F, HelperProcess&) { F.addFault(testsupport::FaultOp::Delete).onFile(lockName); },
       true},
      {"another process has the file open",
       [&](testsupport::FaultFileSystem&, HelperProcess& P) {
         ASSERT_EQ(P.call("lockrange " + lockPath().string() + " 100000 1"), "ok");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::FaultFileSystem files;
    HelperProcess p;
    TVuvLockFile a(files);
    a.SetSessionId(1);
    ASSERT_TRUE(a.LogIn(rtl::fromUtf8(base_), 6, false, true));
    ASSERT_EQ(headerOf(lockPath()).SessionCount, 1);
    c.before(files, p);
    files.record(true);
    a.LogOut();
    std::vector<testsupport::FaultOp> onLockFile;
    for (const testsupport::FaultCall& call : files.recorded())
      if (call.FileName == lockName && (call.Op == testsupport::FaultOp::Write || call.Op == testsupport::FaultOp::Delete))
        onLockFile.push_back(call.Op);
    EXPECT_EQ(fs::exists(lockPath()), c.stays);
    if (c.stays) {
      EXPECT_EQ(onLockFile, (std::vector<testsupport::FaultOp>{testsupport::FaultOp::Delete, testsupport::FaultOp::Write}));
      const auto bytes = readBytes(lockPath());
      ASSERT_GE(bytes.size(), 30u);
      const TVuvTableLockData h = headerOf(lockPath());
      EXPECT_EQ(h.SessionCount, 0);
      EXPECT_EQ(h.ItemCount, 1);
      EXPECT_EQ(h.ReadLocks, 0);
      // The next session takes the cleared slot.
      EXPECT_EQ(p.call("unlockrange"), "ok");
      TVuvLockFile b(fsys_);
      b.SetSessionId(2);
      EXPECT_TRUE(b.LogIn(rtl::fromUtf8(base_), 6, false, true));
      EXPECT_EQ(b.SessionSlot(), 0);
      EXPECT_EQ(headerOf(lockPath()).SessionCount, 1);
      b.LogOut();
    } else {
      EXPECT_EQ(onLockFile, (std::vector<testsupport::FaultOp>{testsupport::FaultOp::Delete}));
    }
    EXPECT_FALSE(fs::exists(lockPath()));
  }
}

// The last session tidies the table's side file and deletes a record-move file whenever one
// may have been made since its log-in looked: by another session that was logged in
// meanwhile, by its own write, upgrade or exclusive lock, or one there already at the look.
TEST_F(LockFileTest, TheLastSessionTidiesWhatCouldBeMadeSinceItsLogIn) {
  const fs::path side = base_ + ".tdbp";
  auto make = [](const fs::path& Path) { ASSERT_TRUE(std::ofstream(Path, std::ios::binary).good()); };
  struct Case {
    const char* name;
    // Runs while session A is logged in; B is another session to log in (and out) with.
    std::function<void(TVuvLockFile& A, const std::function<std::unique_ptr<TVuvLockFile>()>& B)> during;
    bool sideBefore;
  };
  const std::vector<Case> cases = {
      {"another session made both files and logged out",
       [&](TVuvLockFile&, const auto& B) {
         auto b = B();
         make(side);
         make(movePath());
         b->LogOut();
       },
       false},
      {"another session came and went, the files were made after it",
       [&](TVuvLockFile&, const auto& B) {
         B()->LogOut();
         make(side);
         make(movePath());
       },
       false},
      {"this session's write lock",
       [&](TVuvLockFile& A, const auto&) {
         ASSERT_TRUE(A.LockTable(tltNone, tltWrite, true));
         make(side);
         A.UnlockTable(tltWrite, tltNone);
       },
       false},
      {"this session's upgrade lock",
       [&](TVuvLockFile& A, const auto&) {
         ASSERT_TRUE(A.LockTable(tltNone, tltUpgrade, true));
         make(side);
         A.UnlockTable(tltUpgrade, tltNone);
       },
       false},
      {"this session's exclusive lock",
       [&](TVuvLockFile& A, const auto&) {
         ASSERT_TRUE(A.LockExclusive());
         make(side);
         A.UnlockExclusive();
       },
       false},
      {"the side file was there at the log-in", [&](TVuvLockFile&, const auto&) {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.sideBefore) make(side);
    int tidied = 0;
    auto start = [&](std::int64_t Id) {
      auto lf = std::make_unique<TVuvLockFile>(fsys_);
      lf->SetSessionId(Id);
      lf->SetSideFile(&fsys_, rtl::fromUtf8(side.string()));
      lf->SetOnLastLogOut([&] {
        ++tidied;
        fs::remove(side);
      });
      lf->LogIn(rtl::fromUtf8(base_), 6, false);
      return lf;
    };
    auto a = start(1);
    c.during(*a, [&] { return start(2); });
    EXPECT_EQ(tidied, 0);  // only the last session tidies
    a->LogOut();
    EXPECT_EQ(tidied, 1);
    EXPECT_FALSE(fs::exists(side));
    EXPECT_FALSE(fs::exists(movePath()));
    EXPECT_FALSE(fs::exists(lockPath()));
    fs::remove(side);
    fs::remove(movePath());
  }
}

TEST_F(LockFileTest, NewcomerNeverEndsOnADeletedFile) {
  HelperProcess p, q;
  p.send("churn " + base_ + " 1000");
  q.send("churn " + base_ + " 1000");
  EXPECT_EQ(p.answer(120000), "ok 0");
  EXPECT_EQ(q.answer(120000), "ok 0");
  EXPECT_FALSE(fs::exists(lockPath()));
  EXPECT_FALSE(fs::exists(movePath()));
}

}  // namespace
