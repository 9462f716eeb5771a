/*
 * Checks the storage helpers for paths, files, GUIDs, numbers, clocks, streams and locale texts,
 * and the invariant macro of debug builds. Tests of pure functions compare tables of inputs with
 * literal results, while the file tests build real trees below the test work directory and inspect
 * the disk afterwards. A scoped lock makes one folder refuse deletions so that the error path can
 * be reached, and it must be gone before the tree can be cleared.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/storage/ZazMemoryStream.h"
#include "engine/storage/ZazUtils.h"
#include "platform/rtl/SyncObjs.h"
#include "tests/support/TestWorkDir.h"

namespace {

String workDir() {
  return rtl::fromUtf8(testsupport::workDir().string());
}

// Creates an empty file if there is none. A failed assertion here leaves this helper but does not
// stop the calling test.
void touch(const String& path) {
  int fd = ::open(rtl::toUtf8(path).c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
}

// Leading ./ and ../ steps are resolved against the base, and steps above the root stay at the
// root: three ../ from /db/books give /t.tdbt. A lone dot or double dot has no separator after it
// and is appended like a name, as is a name such as ..x that merely starts with dots. An absolute
// name ignores the base, and backslashes become slashes.
TEST(ZazUtils, PathHelpers) {
  struct {
    const char16_t* base;
    const char16_t* name;
    const char16_t* expected;
  } expand[] = {
      {u"/db/books", u"", u"/db/books/"},
      {u"/db/books", u"t.tdbt", u"/db/books/t.tdbt"},
      {u"/db/books/", u"t.tdbt", u"/db/books/t.tdbt"},
      {u"/db/books", u"./t.tdbt", u"/db/books/t.tdbt"},
      {u"/db/books", u"../t.tdbt", u"/db/t.tdbt"},
      {u"/db/books", u"../../../t.tdbt", u"/t.tdbt"},
      {u"/db/books", u"sub\\t.tdbt", u"/db/books/sub/t.tdbt"},
      {u"\\db\\books", u"..\\t.tdbt", u"/db/t.tdbt"},
      {u"/db/books", u"/abs/t.tdbt", u"/abs/t.tdbt"},
      {u"/db/books", u"\\abs\\t.tdbt", u"/abs/t.tdbt"},
      {u"", u"t.tdbt", u"t.tdbt"},
      {u"", u"sub\\t.tdbt", u"sub/t.tdbt"},
      {u"", u"./t.tdbt", u"t.tdbt"},
      {u"\\db\\books\\", u"sub\\t.tdbt", u"/db/books/sub/t.tdbt"},
      {u"/db/books", u".hidden", u"/db/books/.hidden"},
      {u"/db/books", u"..x\\t.tdbt", u"/db/books/..x/t.tdbt"},
      {u"/db/books", u".\\t.tdbt", u"/db/books/t.tdbt"},
      {u"/db/books", u"..", u"/db/books/.."},
      {u"/db/books", u".", u"/db/books/."},
      {u"/db/books", u"./../t.tdbt", u"/db/t.tdbt"},
  };
  for (const auto& c : expand)
    EXPECT_EQ(ExpandPathRelativeTo(c.base, c.name), c.expected) << rtl::toUtf8(c.base) << " + " << rtl::toUtf8(c.name);

  // A file directly below the root has the directory "/", which keeps it distinct from a bare file
  // name with an empty one. A drive prefix does not make a path absolute here.
  struct {
    const char16_t* path;
    const char16_t* dir;
    bool absolute;
  } dirs[] = {
      {u"/dir/file", u"/dir", true}, {u"/file", u"/", true},     {u"\\dir\\file", u"/dir", true},
      {u"rel/file", u"rel", false},  {u"file", u"", false},      {u"", u"", false},
      {u"../x/y", u"../x", false},   {u"C:\\file", u"C:", false},
  };
  for (const auto& c : dirs) {
    EXPECT_EQ(ExtractDirectory(c.path), c.dir) << rtl::toUtf8(c.path);
    EXPECT_EQ(IsAbsolutePath(c.path), c.absolute) << rtl::toUtf8(c.path);
  }

  String dir, base, ext;
  // The directory keeps its closing slash and the extension its dot, so joining the three parts
  // gives the path again.
  SplitFileName(u"/db/Iktkonyv.tdbt", dir, base, ext);
  EXPECT_EQ(dir, u"/db/");
  EXPECT_EQ(base, u"Iktkonyv");
  EXPECT_EQ(ext, u".tdbt");
  SplitFileName(u"..\\noext", dir, base, ext);
  EXPECT_EQ(dir, u"../");
  EXPECT_EQ(base, u"noext");
  EXPECT_EQ(ext, u"");
  // The last dot of the name starts the extension; the dot in the directory a.b does not count.
  EXPECT_EQ(ExtractFileBaseName(u"/a.b/c.d.e"), u"c.d");
  EXPECT_EQ(BuildFileName(u"/db", u"/elsewhere/Partner.dat", u".tdbt"), u"/db/Partner.tdbt");
  EXPECT_EQ(BuildFileName(u"", u"Partner", u".tdbl"), u"Partner.tdbl");
}

TEST(ZazUtils, FilesAndDirectories) {
  String root = workDir() + u"/utils";
  ASSERT_TRUE(ForcePathExists(root + u"/a/b/c"));
  EXPECT_TRUE(IsExistingDirectory(root + u"\\a\\b"));
  // A path that already exists counts as success, even the root, which has nothing to create.
  EXPECT_TRUE(ForcePathExists(u"/"));
  touch(root + u"/a/Iktkonyv.tdbt");
  EXPECT_TRUE(IsExistingFile(root + u"/a/IKTKONYV.TDBT"));  // the case of a name does not matter
  EXPECT_FALSE(IsExistingFile(root + u"/a"));
  EXPECT_FALSE(IsExistingDirectory(root + u"/a/Iktkonyv.tdbt"));
}

TEST(ZazUtils, DeleteDirectoryTreeRefusesTheRootAndRelativePaths) {
  String tree = workDir() + u"/tree";
  ASSERT_TRUE(ForcePathExists(tree + u"/sub/deeper"));
  touch(tree + u"/one.txt");
  touch(tree + u"/.hidden");
  touch(tree + u"/sub/two.txt");
  touch(tree + u"/sub/deeper/three.txt");
  String outside = workDir() + u"/outside";
  ASSERT_TRUE(ForcePathExists(outside));
  touch(outside + u"/keep.txt");
  ASSERT_EQ(::symlink(rtl::toUtf8(outside).c_str(), rtl::toUtf8(tree + u"/link").c_str()), 0);

  // Several of these reach the root only once their dots or repeated slashes are resolved, so
  // comparing the text with "/" would not catch them. A refusal is a false result, not an
  // exception.
  for (const char16_t* refused : {u"", u"/", u"\\", u"//", u"/..", u"/./", u"/tmp/..", u"C:\\", u"C:", u"relative/dir",
                                  u"/no/such/directory"}) {
    EXPECT_FALSE(DeleteDirectoryTree(refused, true)) << rtl::toUtf8(refused);
  }
  // This names the tree itself by way of sub, which therefore has to exist still when the path is
  // used.
  String viaDots = tree + u"/sub/..";
  EXPECT_TRUE(DeleteDirectoryTree(tree + u"/sub/deeper", false));
  EXPECT_FALSE(IsExistingFile(tree + u"/sub/deeper/three.txt"));
  EXPECT_TRUE(DeleteDirectoryTree(viaDots, false));  // files only
  EXPECT_FALSE(IsExistingFile(tree + u"/one.txt"));
  EXPECT_TRUE(IsExistingFile(tree + u"/sub/two.txt"));
  EXPECT_TRUE(DeleteDirectoryTree(tree, true));
  EXPECT_TRUE(IsExistingDirectory(tree));  // the directory itself stays
  EXPECT_FALSE(IsExistingDirectory(tree + u"/sub"));
  EXPECT_TRUE(IsExistingFile(tree + u"/.hidden"));       // hidden entries are not listed
  EXPECT_TRUE(IsExistingFile(outside + u"/keep.txt"));   // a link is removed, not followed
  // lstat asks about the link itself, where stat would answer for the directory it points to.
  struct stat st;
  EXPECT_NE(::lstat(rtl::toUtf8(tree + u"/link").c_str(), &st), 0);
}

// Makes a folder refuse the deletion of its entries: without write permission for an
// ordinary user, with the immutable flag for the superuser (who ignores permissions).
class LockedFolder {
 public:
  // Failure does not throw: locked() stays false, and the caller has to ask before relying on the
  // protection.
  explicit LockedFolder(const std::string& path) : FPath(path) {
    if (::geteuid() != 0) {
      FLocked = ::chmod(path.c_str(), 0555) == 0;
      return;
    }
    FFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
    // The current flags are read first because the set call replaces them all; the added bit must
    // not drop the others.
    int flags = 0;
    if (FFd >= 0 && ::ioctl(FFd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      FLocked = ::ioctl(FFd, FS_IOC_SETFLAGS, &flags) == 0;
    }
  }
  // An open descriptor means the flag was the means of locking, so the flag is cleared through it;
  // otherwise the permissions are restored. Without this the test could not delete the folder
  // afterwards.
  ~LockedFolder() {
    if (FFd >= 0) {
      int flags = 0;
      if (::ioctl(FFd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(FFd, FS_IOC_SETFLAGS, &flags);
      }
      ::close(FFd);
    } else {
      ::chmod(FPath.c_str(), 0755);
    }
  }
  bool locked() const { return FLocked; }

 private:
  std::string FPath;
  int FFd = -1;
  bool FLocked = false;
};

TEST(ZazUtils, DeleteDirectoryTreeReportsWhatItCannotDelete) {
  String tree = workDir() + u"/locked";
  ASSERT_TRUE(ForcePathExists(tree + u"/ro/inner"));
  touch(tree + u"/ro/f.txt");
  {
    // The inner block ends the lock before the second deletion below, which must succeed on the
    // same tree. Skipping returns from the test and unlocks as well.
    LockedFolder lock(rtl::toUtf8(tree + u"/ro"));
    if (!lock.locked()) GTEST_SKIP() << "this file system cannot protect a folder";
    try {
      DeleteDirectoryTree(tree, true);
      ADD_FAILURE();
    } catch (const Exception& e) {
      // Entries come in directory order: whichever is met first is reported.
      EXPECT_TRUE(e.Message() == u"Cannot delete file \"" + tree + u"/ro/f.txt\"." ||
                  e.Message() == u"Cannot remove directory \"" + tree + u"/ro/inner\".")
          << rtl::toUtf8(e.Message());
    }
  }
  EXPECT_TRUE(DeleteDirectoryTree(tree, true));
  EXPECT_FALSE(IsExistingDirectory(tree + u"/ro"));
}

TEST(ZazUtils, GuidsOrderAndDoubles) {
  TGUID a, b;
  SetNullGuid(a);
  SetMaxGuid(b);
  EXPECT_EQ(CompareGuids(a, b), -1);
  EXPECT_EQ(CompareGuids(b, a), 1);
  EXPECT_EQ(CompareGuids(a, a), 0);
  // D4 holds bytes 8 to 15, so D4[2] is byte 10 and D4[7] is byte 15. Each case below changes a
  // copy of x, to show which bytes outweigh others.
  TGUID x{0x01020304, 5, 6, {7, 8, 9, 10, 11, 12, 13, 14}};
  TGUID y = x;
  y.D4[2] = 200;  // byte 10 larger...
  y.D4[7] = 1;    // ...but byte 15 smaller, and byte 15 decides first
  EXPECT_EQ(CompareGuids(x, y), 1);
  y = x;
  y.D4[0] = 0;
  y.D4[1] = 9;  // bytes 8 and 9 form one little-endian value: 0x0900 > 0x0807
  EXPECT_EQ(CompareGuids(x, y), -1);
  y = x;
  // With bytes 8 to 15 equal, the difference in D1 decides.
  y.D1 = 0x01020305;
  EXPECT_EQ(CompareGuids(x, y), -1);

  EXPECT_TRUE(SameDoubleWithin(6, 1.0, 1.0000005));
  EXPECT_FALSE(SameDoubleWithin(6, 1.0, 1.00001));
  // Zero needs its own cases: a tolerance relative to the values alone would reject 1e-7 against
  // 0.0.
  EXPECT_TRUE(SameDoubleWithin(6, 0.0, 1e-7));
  EXPECT_FALSE(SameDoubleWithin(6, 0.0, 1e-3));
  EXPECT_EQ(NegativeOrZero(5), 0);
  EXPECT_EQ(NegativeOrZero(-5), -5);
  EXPECT_NO_THROW(CheckPrecondition(true, u"fine"));
  try {
    CheckPrecondition(false, u"time stamps differ in kind");
    ADD_FAILURE();
  } catch (const EdwPreconditionFailed& e) {
    EXPECT_EQ(e.Message(), u"time stamps differ in kind");
  }
}

TEST(ZazUtils, TickCountAndSleepFollowTheClockInForce) {
  // Time moves here only through the two waits, 1000 + 5 + 7 = 1012, so the test does not really
  // sleep.
  rtl::ManualClock clock(1000);
  rtl::ClockOverride use(clock);
  EXPECT_EQ(TickCount(), 1000u);
  EXPECT_EQ(CoarseTickCount(), 1000u);
  SleepMilliseconds(5);
  WaitMilliseconds(7);
  EXPECT_EQ(TickCount(), 1012u);
  EXPECT_EQ(clock.sleepCalls(), 2u);
}

TEST(ZazUtils, CoarseTickCountIsNeverAheadAndLagsLessThanATimerPeriod) {
  for (int i = 0; i < 100; ++i) {
    const uint32_t before = TickCount();
    const uint32_t coarse = CoarseTickCount();
    const uint32_t after = TickCount();
    EXPECT_GE(static_cast<int32_t>(after - coarse), 0);  // wrap-safe
    // The coarse value is read after before and may be newer by a tick. The signed difference is
    // then slightly negative and passes, where an unsigned one would be huge.
    EXPECT_LT(static_cast<int32_t>(before - coarse), 100) << "no timer interrupt comes this rarely";
  }
}

TEST(ZazUtils, LengthPrefixedTextsInStreams) {
  ZazMemoryStream m;
  WriteStreamByte(m, 0xAB);
  WriteStreamWord(m, 0x1234);
  WriteStreamInt32(m, -2);
  WriteStreamText16(m, u"ő");
  WriteStreamText16(m, u"");
  WriteStreamText32(m, u"ab");
  WriteStreamFixedText(m, u"xy", 5);
  WriteStreamFixedText(m, u"toolong", 3);
  // Counts are in characters, not bytes, and numbers are little-endian: ő is U+0151, stored as 01
  // 00 51 01. A fixed text fills its whole width whatever its length, so "xy" in 5 places takes 2
  // + 5 * 2 = 12 bytes with zeros behind it, and "toolong" in 3 is cut to "too" with count 3.
  const uint8_t expected[] = {0xAB, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x51, 0x01, 0x00, 0x00,
                              0x02, 0x00, 0x00, 0x00, 'a',  0,    'b',  0,    0x02, 0x00, 'x',  0,    'y',
                              0,    0,    0,    0,    0,    0,    0,    0x03, 0x00, 't',  0,    'o',  0,    'o', 0};
  ASSERT_EQ(m.Size(), static_cast<int64_t>(sizeof expected));
  EXPECT_EQ(std::memcmp(m.Memory(), expected, sizeof expected), 0);
  m.SetPosition(1);
  EXPECT_EQ(ReadStreamWord(m), 0x1234);
  // The byte, the word and the 32-bit number take 1 + 2 + 4 = 7 bytes, so the first text starts
  // here.
  m.SetPosition(7);
  EXPECT_EQ(ReadStreamText16(m), u"ő");
  EXPECT_EQ(ReadStreamText16(m), u"");
  EXPECT_EQ(ReadStreamText32(m), u"ab");
  // The width must match the one written, or the next read would start inside the padding.
  EXPECT_EQ(ReadStreamFixedText(m, 5), u"xy");
  EXPECT_EQ(ReadStreamFixedText(m, 3), u"too");
  // Ending exactly at the size shows that the reads consumed what the writes produced, padding
  // included.
  EXPECT_EQ(m.Position(), m.Size());
  // A damaged count never makes the reader allocate or read past the end.
  ZazMemoryStream bad;
  WriteStreamInt32(bad, 0x7FFFFFFF);
  bad.SetPosition(0);
  EXPECT_THROW(ReadStreamText32(bad), EReadError);
  bad.SetPosition(0);
  // Overwrites the count in place. A negative count reads as an empty text, which leaves the
  // position at the end, so the word read after it fails.
  WriteStreamInt32(bad, -5);
  bad.SetPosition(0);
  EXPECT_EQ(ReadStreamText32(bad), u"");
  EXPECT_THROW(ReadStreamWord(bad), EReadError);
}

TEST(ZazUtils, LocaleFormats) {
  EXPECT_EQ(CurrentDecimalSeparator(), u',');
  // Days count from 1 for Sunday to 7 for Saturday, and 0 gives an empty name; the month array
  // below starts at index 0.
  EXPECT_EQ(SystemLongDayName(1), u"vasárnap");
  EXPECT_EQ(SystemLongDayName(7), u"szombat");
  EXPECT_EQ(SystemLongDayName(0), u"");
  EXPECT_EQ(SystemShortDateFormat(), u"yyyy.MM.dd.");
  EXPECT_EQ(SystemLongTimeFormat(), u"H:mm:ss");
  EXPECT_EQ(LocaleFormatSettings(1033).DecimalSeparator, u'.');
  EXPECT_EQ(LocaleFormatSettings(1038).LongMonthNames[0], u"január");
}

}  // namespace

#ifndef NDEBUG
TEST(ZazUtilsDeathTest, ABrokenInvariantAbortsWithItsPlaceInDebugBuilds) {
  // This style starts the test program afresh for the dying child instead of continuing in a bare
  // fork, which would carry over just the calling thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int count = 3;
  VUV_INVARIANT(count == 3);  // a kept invariant costs nothing else
  // The pattern accepts any line number, so moving this test does not break it, but the file name
  // and the condition's text must appear.
  EXPECT_DEATH(VUV_INVARIANT(count < 0), "ZazUtilsTest.cpp:[0-9]+: engine invariant broken: count < 0");
}
#endif
