/*
 * Drives ZazFileSystemVuvStream against real files in a test directory: opening, transfers at
 * given offsets, encryption, and the lock on the file. Transfers and opens return 0 or the negated
 * error code, and Error() holds the positive code; Lock returns 1 when it has the lock. The lock
 * tests open one file through two streams, or in a second process, because a lock is observed from
 * another stream. Where a lock has to wait, the clock is replaced, so the waits are counted or
 * used to trigger the release.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/VuvStream.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "platform/rtl/SyncObjs.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;

namespace {

// Gives every test a directory of its own and a file system based on it, so streams take bare
// names such as "r.dat" while the helpers reach the same file through dir_. Streams are locals of
// the test body and are therefore gone before TearDown removes the directory.
class VuvStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::testDir("vs_");
    fsys_.SetBaseDirectory(rtl::fromUtf8(dir_.string()));
  }
  void TearDown() override { fs::remove_all(dir_); }

  void writeFile(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  std::string readFile(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  fs::path dir_;
  ZazOSFileSystem fsys_;
};

TEST_F(VuvStreamTest, OpeningAndCreating) {
  ZazFileSystemVuvStream s(fsys_);
  EXPECT_FALSE(s.IsOpen());
  EXPECT_EQ(s.Close(), 0);  // closing a closed stream changes nothing
  // Resetting a missing file is error 1, whereas creating one in a missing directory is error 3.
  EXPECT_EQ(s.Reset(u"none.dat", 0x42), -1);
  EXPECT_EQ(s.Error(), 1);
  EXPECT_EQ(s.Size(), -1);
  EXPECT_EQ(s.Rewrite(u"nodir/x.dat", 0x42, lfrUserAndGroup), -3);
  EXPECT_EQ(s.Error(), 3);
  writeFile("old.dat", "old contents");
  EXPECT_EQ(s.Rewrite(u"old.dat", 0x42, lfrUserAndGroup), 0);
  EXPECT_TRUE(s.IsOpen());
  EXPECT_EQ(s.FileMode(), 0x42);
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Close(), 0);
  EXPECT_FALSE(s.IsOpen());
  // The name matches although the file on disk is called old.dat: lookup ignores case.
  EXPECT_EQ(s.Reset(u"OLD.DAT", 0x40), 0);
}

TEST_F(VuvStreamTest, AFailedReadClosesAndTheNextCallReopens) {
  writeFile("r.dat", "0123456789");
  ZazFileSystemVuvStream s(fsys_);
  ASSERT_EQ(s.Reset(u"r.dat", 0x42), 0);
  char buf[8] = {};
  // Only two of the four bytes asked for exist after offset 8 of this ten-byte file. A short read
  // counts as a failure and closes the stream.
  EXPECT_EQ(s.ReadNBytes(8, 4, buf, false), -2);
  EXPECT_EQ(s.Error(), 2);
  EXPECT_FALSE(s.IsOpen());
  // The stream remembers its name and mode, so this call opens the file again by itself before it
  // reads.
  EXPECT_EQ(s.ReadNBytes(2, 3, buf, false), 0);
  EXPECT_TRUE(s.IsOpen());
  EXPECT_EQ(std::string(buf, 3), "234");
}

TEST_F(VuvStreamTest, WritesCutsAndErases) {
  ZazFileSystemVuvStream s(fsys_);
  ASSERT_EQ(s.Rewrite(u"w.dat", 0x12, lfrUserAndGroup), 0);
  // Writing beyond the end extends the file: offset 4 plus 3 bytes gives a size of 7.
  EXPECT_EQ(s.WriteNBytes(4, 3, "abc", false), 0);
  EXPECT_EQ(s.Size(), 7);
  EXPECT_EQ(s.Cut(5), 0);
  EXPECT_EQ(s.Size(), 5);
  EXPECT_EQ(s.Cut(50), 0);  // cutting never lengthens
  EXPECT_EQ(s.Size(), 5);
  // The stream's own open is no obstacle: the file goes through it, and the stream is closed.
  EXPECT_EQ(s.Erase(), 0);
  EXPECT_FALSE(s.IsOpen());
  EXPECT_FALSE(fs::exists(dir_ / "w.dat"));
  EXPECT_EQ(s.Erase(), -3);  // nothing left to delete
  ZazFileSystemVuvStream ro(fsys_);
  writeFile("ro.dat", "x");
  ASSERT_EQ(ro.Reset(u"ro.dat", 0x40), 0);
  // Mode 0x40 opens for reading only. With no lock held, the failed write closes the stream as a
  // failed read does.
  EXPECT_EQ(ro.WriteNBytes(0, 1, "y", false), -3);
  EXPECT_FALSE(ro.IsOpen());
}

TEST_F(VuvStreamTest, EncryptedTransfersUseTheCipherAndTestNBytesDoesNot) {
  // Declared before the stream, so it is destroyed after it; the stream is handed only a pointer.
  TVuvFastEncryption cipher(4711);
  ZazFileSystemVuvStream s(fsys_);
  s.SetEncryption(&cipher);
  ASSERT_EQ(s.Rewrite(u"e.dat", 0x12, lfrUserAndGroup), 0);
  const std::string plain = "confidential";
  std::string v = plain;
  EXPECT_EQ(s.WriteNBytes(0, 12, v.data(), true), 0);
  EXPECT_EQ(v, plain);  // the caller's bytes stay plain
  // This call writes its bytes as they are, even with a cipher set, which is why "open" is
  // readable on disk after the twelve encrypted bytes.
  EXPECT_EQ(s.TestNBytes(12, 4, "open"), 0);
  s.Close();
  const std::string onDisk = readFile("e.dat");
  EXPECT_NE(onDisk.substr(0, 12), plain);
  EXPECT_EQ(onDisk.substr(12), "open");
  char buf[12];
  ASSERT_EQ(s.Reset(u"e.dat", 0x40), 0);
  EXPECT_EQ(s.ReadNBytes(0, 12, buf, true), 0);
  EXPECT_EQ(std::string(buf, 12), plain);
  // Without the flag the read delivers the stored bytes, even though the cipher is still set.
  EXPECT_EQ(s.ReadNBytes(0, 12, buf, false), 0);
  EXPECT_EQ(std::string(buf, 12), onDisk.substr(0, 12));
}

TEST_F(VuvStreamTest, NestedLocksCountAndLockOnce) {
  writeFile("l.dat", "x");
  ZazFileSystemVuvStream a(fsys_), b(fsys_);
  ASSERT_EQ(a.Reset(u"l.dat", 0x42), 0);
  ASSERT_EQ(b.Reset(u"l.dat", 0x42), 0);
  // Only the first Lock takes the lock in the file and only the matching last Unlock gives it
  // back; the calls between just move the count.
  EXPECT_EQ(a.Lock(), 1);
  EXPECT_EQ(a.Lock(), 1);
  EXPECT_EQ(a.LockCount(), 2);
  EXPECT_TRUE(b.IsRangeLocked(0, 1));
  a.Unlock();
  EXPECT_TRUE(b.IsRangeLocked(0, 1));
  a.Unlock();
  EXPECT_FALSE(b.IsRangeLocked(0, 1));
  a.Unlock();  // an unmatched unlock does nothing
  EXPECT_EQ(a.LockCount(), 0);
}

TEST_F(VuvStreamTest, LockGivesUpAfterAThousandWaits) {
  writeFile("l.dat", "x");
  ZazFileSystemVuvStream a(fsys_), b(fsys_);
  ASSERT_EQ(a.Reset(u"l.dat", 0x42), 0);
  ASSERT_EQ(b.Reset(u"l.dat", 0x42), 0);
  // Holds the same byte that Lock needs, without going through the lock count of a.
  ASSERT_TRUE(a.LockRange(0, 1, true));
  rtl::ManualClock clock;
  rtl::ClockOverride use(clock);
  EXPECT_EQ(b.Lock(), -9);
  EXPECT_EQ(b.Error(), 9);
  EXPECT_EQ(clock.sleepCalls(), 1000u);
  // Each of the 1000 waits lasts from 100 to 199 milliseconds, which gives the two bounds on the
  // total.
  EXPECT_GE(clock.sleptMilliseconds(), 100u * 1000);
  EXPECT_LE(clock.sleptMilliseconds(), 199u * 1000);
  // Callers therefore have to pair Unlock even with a Lock that failed.
  b.Unlock();  // the failed lock left the count raised
  EXPECT_EQ(b.LockCount(), 0);
}

// Releases a lock after a few waits of the stream that is retrying.
class ReleasingClock : public rtl::Clock {
 public:
  // Keeps only a reference, so the holding stream must outlive the clock.
  ReleasingClock(ZazFileSystemVuvStream& holder, int after) : FHolder(holder), FAfter(after) {}
  std::uint32_t tickCount() override { return 0; }
  // The release happens inside the wait itself, so the attempt that follows it succeeds. With a
  // limit of 3, two waits change nothing and the third frees the byte, leaving FCalls at 3.
  void sleep(std::uint32_t) override {
    if (++FCalls == FAfter) FHolder.UnlockRange(0, 1, true);
  }
  int FCalls = 0;

 private:
  ZazFileSystemVuvStream& FHolder;
  int FAfter;
};

TEST_F(VuvStreamTest, LockWaitsUntilTheHolderLetsGo) {
  writeFile("l.dat", "x");
  ZazFileSystemVuvStream a(fsys_), b(fsys_);
  ASSERT_EQ(a.Reset(u"l.dat", 0x42), 0);
  ASSERT_EQ(b.Reset(u"l.dat", 0x42), 0);
  ASSERT_TRUE(a.LockRange(0, 1, true));
  ReleasingClock clock(a, 3);
  rtl::ClockOverride use(clock);
  EXPECT_EQ(b.Lock(), 1);
  EXPECT_EQ(clock.FCalls, 3);
  // Byte 0 is locked again, now by b, as the unlock below confirms.
  EXPECT_TRUE(a.IsRangeLocked(0, 1));
  b.Unlock();
  EXPECT_FALSE(a.IsRangeLocked(0, 1));
}

TEST_F(VuvStreamTest, AnotherProcessHoldingTheFileLock) {
  writeFile("p.dat", "x");
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child builds its own file system and stream, so the lock is taken by the child process
    // and not inherited from the parent.
    ZazOSFileSystem own;
    own.SetBaseDirectory(rtl::fromUtf8(dir_.string()));
    ZazFileSystemVuvStream holder(own);
    const char answer = holder.Reset(u"p.dat", 0x42) == 0 && holder.Lock() == 1 ? 'y' : 'n';
    (void)!::write(ready[1], &answer, 1);
    // Nothing is written to this pipe, so the child stays blocked here and keeps its lock until it
    // is killed.
    char c;
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  // Waiting for the answer guarantees that the child already holds the lock before the parent
  // tries for it.
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');
  ZazFileSystemVuvStream s(fsys_);
  ASSERT_EQ(s.Reset(u"p.dat", 0x42), 0);
  {
    rtl::ManualClock clock;
    rtl::ClockOverride use(clock);
    EXPECT_EQ(s.Lock(), -9);
    // Takes back the count raised by the failed attempt, so the later Lock starts from zero.
    s.Unlock();
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The system drops the locks of a process when it ends, and the child has been waited for, so
  // the lock is free by now.
  EXPECT_EQ(s.Lock(), 1);
  s.Unlock();
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST_F(VuvStreamTest, AFailedWriteUnderTheFileLockKeepsTheLock) {
  writeFile("k.dat", "x");
  ZazFileSystemVuvStream s(fsys_), other(fsys_);
  ASSERT_EQ(s.Reset(u"k.dat", 0x40), 0);
  ASSERT_EQ(other.Reset(u"k.dat", 0x40), 0);
  ASSERT_EQ(s.Lock(), 1);
  EXPECT_EQ(s.WriteNBytes(0, 1, "y", false), -3);  // read-only open
  // Without a lock this failure would close the stream. Under the lock it stays open, and other
  // streams still see the byte as locked.
  EXPECT_TRUE(s.IsOpen());
  EXPECT_TRUE(other.IsRangeLocked(0, 1));
  s.Unlock();
  EXPECT_FALSE(other.IsRangeLocked(0, 1));
}

TEST_F(VuvStreamTest, RangeLocks) {
  writeFile("g.dat", "");
  ZazFileSystemVuvStream a(fsys_), b(fsys_);
  ASSERT_EQ(a.Reset(u"g.dat", 0x42), 0);
  ASSERT_EQ(b.Reset(u"g.dat", 0x42), 0);
  // Ranges may lie past the end of the file, which is empty here. This one covers bytes 100 to
  // 109, so 105 and 109 collide and 110 is free.
  EXPECT_TRUE(a.LockRange(100, 10, false));
  EXPECT_FALSE(b.LockRange(105, 1, true));
  EXPECT_TRUE(a.IsRangeLocked(100, 10));  // own range: reported locked, and kept
  EXPECT_TRUE(b.IsRangeLocked(109, 1));
  EXPECT_FALSE(b.IsRangeLocked(110, 1));
  a.UnlockRange(100, 10, false);
  EXPECT_TRUE(b.LockRange(105, 1, true));
}

}  // namespace
