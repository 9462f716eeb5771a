/*
 * Checks the file system layer and its streams against real files in a temporary folder, so name
 * matching, sharing, locks and error codes come from actual system calls. Most cases run on a
 * fixture whose file system resolves names below that folder, while helpers using the standard
 * library prepare and read the files independently of the code under test. Where the fast route
 * and the general one must agree, the same question is put to both and the answers compared. A
 * second file system object on the same folder plays the other user for sharing, and one with
 * injected faults makes lock calls fail.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/ZazFileSystem.h"
#include "engine/storage/ZazNameLook.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "platform/os/OsError.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own base directory, so relative names such as "t.dat" land in dir_ and
// nothing depends on the process's working directory. Tests reach the same file both ways: through
// fsys_ by relative name, and through dir_ with the standard library.
class ZazOSFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::testDir("fs_");
    fsys_.SetBaseDirectory(rtl::fromUtf8(dir_.string()));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary stream closes at the end of the statement, so the content is in the file and no
  // handle is open when the code under test looks at it. An existing file is truncated first.
  void writeFile(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  std::string readFile(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The period of 23 does not divide common block sizes, so a block copied to the wrong place
  // shows up: byte 0 is 'a', but byte 4096 is 'c', since 4096 % 23 = 2.
  static std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
    return s;
  }

  fs::path dir_;
  ZazOSFileSystem fsys_;
};

TEST(ZazOSFileSystem, ErrorMessages) {
  EXPECT_EQ(ZazFileSystem::GetErrorMessage(1000), u"No locking support");
  EXPECT_EQ(ZazFileSystem::GetErrorMessage(1001), u"Unknown reason");
  // Codes other than the layer's own get the operating system's text.
  EXPECT_EQ(ZazFileSystem::GetErrorMessage(2), os::errorText(2));
}

TEST(ZazOSFileSystem, PathsResolveAgainstTheBaseDirectory) {
  ZazOSFileSystem f;
  EXPECT_EQ(f.BaseDirectory(), u"");
  // Without a base directory the name comes back as given.
  EXPECT_EQ(f.ExpandFileName(u"x.dat"), u"x.dat");
  f.SetBaseDirectory(u"/a/b");
  EXPECT_EQ(f.BaseDirectory(), u"/a/b");
  const struct {
    const char16_t* name;
    const char16_t* resolved;
  } cases[] = {
      {u"..\\x", u"/a/x"},     {u"\\abs\\t.dat", u"/abs/t.dat"}, {u"/abs", u"/abs"}, {u".\\t.dat", u"/a/b/t.dat"},
      {u"t.dat", u"/a/b/t.dat"}, {u"", u"/a/b/"},                  {u"../../y", u"/y"}, {u"sub\\t", u"/a/b/sub/t"},
  };
  // Both slash kinds separate folders and the result uses forward ones. A rooted name ignores the
  // base, ".." is folded away textually ("/a/b" with "..\x" gives "/a/x"), and the empty name
  // gives the base with a trailing slash. None of these folders has to exist.
  for (const auto& c : cases) EXPECT_EQ(f.ExpandFileName(c.name), c.resolved) << rtl::toUtf8(c.name);
  f.SetBaseDirectory(u"C:\\data\\");
  EXPECT_EQ(f.ExpandFileName(u"t"), u"C:/data/t");
}

TEST(ZazOSFileSystem, FixedAnswers) {
  ZazOSFileSystem f;
  EXPECT_EQ(f.PageSize(), 8192);
  f.SetPageSize(4096);
  // The page size set just before has no effect; callers get 8192 regardless.
  EXPECT_EQ(f.PageSize(), 8192);
  EXPECT_TRUE(f.SupportsExclusiveFiles());
  EXPECT_EQ(f.Clear(), 0);
  f.SetLastErrorCode(112);
  EXPECT_EQ(f.GetLastError(), 112);
  EXPECT_EQ(f.LastError(), 112);
}

// The operating system's files answer FileExists without a search record where the search
// would settle it at once: every kind of entry gives the answer (and the last error) of the
// search itself, which a derived file system still makes.
TEST_F(ZazOSFileSystemTest, FileExistsAnswersAsTheSearch) {
  testsupport::FaultFileSystem searched;  // a derived class: FileExists goes through the search
  searched.SetBaseDirectory(rtl::fromUtf8(dir_.string()));
  writeFile("Tabla.tdbt", "a");
  writeFile(".rejtett", "b");
  writeFile("MASIK.DAT", "c");
  writeFile("Kettő.dat", "d");
  writeFile("KETTŐ.DAT", "e");
  // Entries that must not count as files: a plain folder, a folder whose name looks like a file's,
  // and below them a link to a folder and a pipe. "ALMA.DAT.x" is there so that a mere prefix
  // match on "Alma.dat" would give a wrong yes.
  fs::create_directory(dir_ / "Mappa");
  fs::create_directory(dir_ / "Alma.dat");
  writeFile("ALMA.DAT.x", "");
  fs::create_symlink(dir_ / "Tabla.tdbt", dir_ / "Link.tdbt");
  // The target is never created, so this link dangles. The table still expects it to exist,
  // because the search lists the entry itself; a check that only follows links would answer no.
  fs::create_symlink(dir_ / "Nincs.tdbt", dir_ / "Torott.tdbt");
  fs::create_symlink(dir_ / "Mappa", dir_ / "MappaLink");
  ASSERT_EQ(::mkfifo((dir_ / "Cso").c_str(), 0644), 0);
  const struct {
    const char16_t* name;
    bool exists;
  } cases[] = {
      {u"Tabla.tdbt", true},   {u"tabla.TDBT", true},  {u"masik.dat", true},   {u"MASIK.DAT", true},
      {u"Kettő.dat", true},    {u"kettő.dat", true},   {u"Nincs.dat", false},  {u"Mappa", false},
      {u"Alma.dat", false},    {u".rejtett", false},   {u"Link.tdbt", true},   {u"Torott.tdbt", true},
      {u"MappaLink", false},   {u"Cso", false},        {u"Tabla.*", true},     {u"Tabla.", false},
      {u"Nincs/Tabla.tdbt", false}, {u"mappa/../Tabla.tdbt", true}, {u"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(rtl::toUtf8(c.name));
    // The last error is set to an arbitrary marker before both calls. If one route sets an error
    // and the other leaves it alone, the codes differ and the comparison below catches it.
    os::setLastError(1234);
    const bool general = searched.FileExists(c.name);
    const std::int32_t generalError = os::lastError();
    os::setLastError(1234);
    EXPECT_EQ(fsys_.FileExists(c.name), general);
    EXPECT_EQ(os::lastError(), generalError);
    EXPECT_EQ(general, c.exists);
  }
}

// Names asked together give the answer each gets alone, whichever way their folder is
// written; a name a search would find is never answered missing.
TEST_F(ZazOSFileSystemTest, NamesAskedTogetherAreAnsweredAsEachAlone) {
  fs::create_directory(dir_ / "Mappa");
  fs::create_directory(dir_ / "Mapp2");
  writeFile("Kint.dat", "a");
  writeFile("Mappa/Benne.dat", "b");
  writeFile("Mapp2/Masik.dat", "c");
  const String here = rtl::fromUtf8(dir_.string());
  const String up = u"../" + rtl::fromUtf8(dir_.filename().string()) + u"/";
  // Each set puts one folder spelling to the test: backslashes, a leading "./", "..", a way up and
  // back down, an absolute path, or mixed folders. Mappa and Mapp2 have names of equal length, so
  // a shortcut that compares only the length of the folder part would mix up their files.
  const std::vector<std::vector<String>> sets = {
      {u"Mappa/Nincs.dat", u"Mappa/Benne.dat", u"Mappa/benne.DAT", u"Mappa/Masik.dat"},
      {u"Mapp2/Nincs.dat", u"Mappa/Masik.dat", u"Mapp2/Masik.dat"},  // another folder, same length
      {u"Mappa\\Benne.dat", u"Mappa\\Nincs.dat", u"Mappa/Kint.dat"},
      {u"./Mappa/Nincs", u"./Mappa/BENNE.dat"},
      {u"Mappa/../Kint.dat", u"Mappa/../Nincs.dat", u"Mappa/../Benne.dat"},
      {up + u"Kint.dat", up + u"Nincs.dat", up + u"KINT.dat"},
      {u"Kint.dat", u"NINCS.dat", u"kint.DAT", u"Benne.dat"},
      {here + u"/Mappa/Benne.dat", here + u"/Mappa/Kint.dat", u"Mappa/Kint.dat"},
      {u"Mappa/Benne.dat", u"Mappa/Sub/Benne.dat"},
  };
  int answered = 0;
  for (const auto& names : sets) {
    SCOPED_TRACE(rtl::toUtf8(names[0]) + " / " + rtl::toUtf8(names[1]));
    // Filled with 2, which is neither false nor true, so a refusal that has already written some
    // answers is visible. It holds char because std::vector<bool> has no array of bool to pass on.
    std::vector<char> together(names.size(), 2);
    if (!ZazNamesSurelyAbsent(fsys_, names.data(), names.size(), reinterpret_cast<bool*>(together.data()))) {
      EXPECT_EQ(together, std::vector<char>(names.size(), 2));  // untouched
      continue;
    }
    ++answered;
    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(rtl::toUtf8(names[i]));
      bool alone = false, present = false;
      ASSERT_TRUE(ZazNamesSurelyAbsent(fsys_, &names[i], 1, &alone, &present));
      EXPECT_EQ(together[i] != 0, alone);
      // The implication runs one way: a name reported absent must not exist, but a name not
      // reported absent may still be missing, and the caller then has to search.
      if (alone) {
        EXPECT_FALSE(fsys_.FileExists(names[i]));
      }
      // Answered there only as FileExists finds it; the files made before the folder was
      // first looked at, spelt as asked, are answered there.
      EXPECT_EQ(present, fsys_.FileExists(names[i]) && (names[i].ends_with(u"Benne.dat") || names[i].ends_with(u"Kint.dat") ||
                                                         names[i].ends_with(u"Masik.dat")));
    }
  }
  // Refusing is allowed, so without this floor the test would pass even if all nine sets were
  // turned down.
  EXPECT_GE(answered, 6);
  // Present names are never answered missing.
  const String found[] = {u"Mappa/Benne.dat", u"Mappa/BENNE.DAT"};
  // The starting values are the opposite of the expected ones, so an answer that is never written
  // fails the checks.
  bool absent[2] = {true, true}, present[2] = {false, true};
  ASSERT_TRUE(ZazNamesSurelyAbsent(fsys_, found, 2, absent, present));
  EXPECT_FALSE(absent[0]);
  EXPECT_FALSE(absent[1]);
  // Only the spelling of the file itself is answered there: the other one is searched.
  EXPECT_TRUE(present[0]);
  EXPECT_FALSE(present[1]);
}

// A forked child lets go of the names its parent kept (their notices go to the parent) and
// answers from its own: a file it makes after the fork is never answered missing.
TEST_F(ZazOSFileSystemTest, AForkedChildAnswersNamesFromItsOwnLook) {
  writeFile("Regi.dat", "a");
  const String names[] = {u"Regi.dat", u"Uj.dat"};
  bool absent[2] = {false, false};
  ASSERT_TRUE(ZazNamesSurelyAbsent(fsys_, names, 2, absent));  // the folder is kept now
  ASSERT_FALSE(absent[0]);
  ASSERT_TRUE(absent[1]);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports only through its exit code and leaves with _exit, which skips the parent's
  // inherited exit handlers and the fixture's TearDown. Otherwise it would delete the folder the
  // parent still uses. Code 1 means a present file was called missing; declining to answer counts
  // as correct.
  if (child == 0) {
    writeFile("Uj.dat", "b");
    bool seen[2] = {true, true};
    const bool answered = ZazNamesSurelyAbsent(fsys_, names, 2, seen);
    ::_exit(answered && (seen[0] || seen[1]) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child answered a present file missing";
}

// Success here says nothing about the folder being there, so a caller that needs it must create it
// with CreateDir.
TEST_F(ZazOSFileSystemTest, ForcePathCreatesNothing) {
  EXPECT_TRUE(fsys_.ForcePath(u"new\\folder"));
  EXPECT_FALSE(fs::exists(dir_ / "new"));
}

// Reads past the end or at a negative offset return 0 and leave the buffer alone, and a read
// across the end is cut short: 4 bytes asked at offset 8 of 10 give 2. SetFileSize only shrinks,
// so asking for 50 leaves 10 while 4 truncates. Asking the size of a closed handle raises instead
// of returning a value.
TEST_F(ZazOSFileSystemTest, ReadsWritesSizesAndEnd) {
  const int h = fsys_.CreateFile(u"t.dat");
  ASSERT_GE(h, 0);
  EXPECT_EQ(fsys_.FileWrite(h, 0, "0123456789", 10), 10);
  char buf[4] = {'q', 'q', 'q', 'q'};
  EXPECT_EQ(fsys_.FileRead(h, 20, buf, 4), 0);
  EXPECT_EQ(buf[0], 'q');
  EXPECT_EQ(fsys_.FileRead(h, -1, buf, 4), 0);
  EXPECT_EQ(fsys_.FileRead(h, 8, buf, 4), 2);
  EXPECT_FALSE(fsys_.EndOfFile(h, 9));
  EXPECT_TRUE(fsys_.EndOfFile(h, 10));
  fsys_.SetFileSize(h, 50);
  EXPECT_EQ(fsys_.GetFileSize(h), 10);
  fsys_.SetFileSize(h, 4);
  EXPECT_EQ(fsys_.GetFileSize(h), 4);
  fsys_.CloseFile(h);
  fsys_.CloseFile(-1);  // ignored
  try {
    fsys_.GetFileSize(h);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Windows cannot determine file size (6).");
  }
}

TEST_F(ZazOSFileSystemTest, PhysicallyExclusiveOpensWithoutSharingWhateverTheMode) {
  writeFile("t.dat", "x");
  fsys_.SetPhysicallyExclusive(true);
  // A separate object on the same folder shows that the exclusion holds between file systems and
  // not just inside the one that has the setting.
  ZazOSFileSystem other;
  other.SetBaseDirectory(fsys_.BaseDirectory());
  // Every share mode becomes exclusive; the access asked for stays.
  const struct {
    int mode;
    bool writes;
  } cases[] = {{0x00, false}, {0x01, true}, {0x02, true}, {0x10, false}, {0x12, true}, {0x20, false},
               {0x21, true},  {0x22, true}, {0x30, false}, {0x32, true}, {0x40, false}, {0x42, true}};
  for (const auto& c : cases) {
    const int h = fsys_.OpenFile(u"t.dat", c.mode);
    ASSERT_GE(h, 0) << std::hex << c.mode;
    for (int second : {0x40, 0x41, 0x42}) {
      EXPECT_EQ(other.OpenFile(u"t.dat", second), -1) << std::hex << c.mode << " then " << second;
      EXPECT_EQ(other.GetLastError(), 32);
    }
    // A one-byte write reveals the access that was granted: modes ending in 0 must fail with -1,
    // those ending in 1 or 2 must write. The handle is closed in each round, as it would shut out
    // the next open.
    EXPECT_EQ(fsys_.FileWrite(h, 0, "y", 1), c.writes ? 1 : -1) << std::hex << c.mode;
    fsys_.CloseFile(h);
  }
  // With the setting off, the share part of the mode counts again and two opens of the same file
  // live side by side.
  fsys_.SetPhysicallyExclusive(false);
  const int a = fsys_.OpenFile(u"t.dat", 0x42);
  const int b = other.OpenFile(u"t.dat", 0x40);
  EXPECT_GE(a, 0);
  EXPECT_GE(b, 0);
  fsys_.CloseFile(a);
  other.CloseFile(b);
}

// syncFolderOf takes the name of a file and syncs the folder that holds it, which is what makes a
// new or renamed entry durable; flushFile covers the content alone. Both report failure by
// returning false and leaving the reason in the last error, here for a closed handle and for a
// missing folder.
TEST_F(ZazOSFileSystemTest, FlushAndFolderSyncReachTheDisk) {
  const int h = fsys_.CreateFile(u"d.dat");
  ASSERT_GE(h, 0);
  ASSERT_EQ(fsys_.FileWrite(h, 0, "data", 4), 4);
  EXPECT_TRUE(fsys_.flushFile(h));
  EXPECT_TRUE(fsys_.syncFolderOf(u"d.dat"));
  fsys_.CloseFile(h);
  ASSERT_TRUE(fsys_.RenameFile(u"d.dat", u"e.dat"));
  EXPECT_TRUE(fsys_.syncFolderOf(u"e.dat"));
  EXPECT_EQ(readFile("e.dat"), "data");
  EXPECT_FALSE(fsys_.flushFile(h));
  EXPECT_EQ(fsys_.GetLastError(), os::errInvalidHandle);
  EXPECT_FALSE(fsys_.syncFolderOf(u"nodir\\x.dat"));
  EXPECT_EQ(fsys_.GetLastError(), os::errPathNotFound);
}

// The result has three outcomes: 1 for granted, 0 for refused by an overlapping lock, and the
// negated error code for a failed call. Ranges are offset and length, so bytes 0 to 3 held by a
// collide with b's request for 3 to 7 on byte 3 alone. Testing the result merely for non-zero
// would take an error for a granted lock.
TEST_F(ZazOSFileSystemTest, LockFileAnswersOneZeroOrAnError) {
  writeFile("l.dat", "");
  const int a = fsys_.OpenFile(u"l.dat", 0x42);
  const int b = fsys_.OpenFile(u"l.dat", 0x42);
  EXPECT_EQ(fsys_.LockFile(a, 0, 4, true), 1);
  EXPECT_EQ(fsys_.LockFile(b, 3, 5, false), 0);
  EXPECT_EQ(fsys_.LockFile(a, 2, 3, true), 0);  // the same open file cannot lock twice
  EXPECT_EQ(fsys_.LockFile(999999, 0, 1, true), -os::errInvalidHandle);
  fsys_.UnlockFile(a, 0, 4, true);
  EXPECT_EQ(fsys_.LockFile(b, 3, 5, false), 1);
  fsys_.CloseFile(a);
  fsys_.CloseFile(b);
}

// The inner block closes the stream before the file is read back. Seek returns the new position,
// so -5 from the end of 11 bytes gives 6, and a read of 8 from there returns the 5 bytes left.
TEST_F(ZazOSFileSystemTest, StreamReadsWritesAndSeeks) {
  {
    ZazFileSystemStream s(u"s.dat", fmCreate, fsys_);
    EXPECT_EQ(s.FileName(), u"s.dat");
    EXPECT_EQ(s.Write("hello world", 11), 11);
    EXPECT_EQ(s.Seek(-5, soFromEnd), 6);
    char buf[8] = {};
    EXPECT_EQ(s.Read(buf, 8), 5);
    EXPECT_EQ(std::string(buf, 5), "world");
    EXPECT_EQ(s.Seek(0, soFromCurrent), 11);
    EXPECT_EQ(s.Read(buf, 8), 0);
    EXPECT_EQ(s.Size(), 11);
  }
  EXPECT_EQ(readFile("s.dat"), "hello world");
  // The stream owns a handle it was given and closes it.
  const int h = fsys_.OpenFile(u"s.dat", 0x12);
  { auto s = ZazFileSystemStream::CreateFromHandle(h, fsys_); }
  // Mode 0x12 lets nobody else in, as the busy.dat case in the next test shows, so this open works
  // only if the stream has closed h.
  const int again = fsys_.OpenFile(u"s.dat", 0x12);
  EXPECT_GE(again, 0);
  fsys_.CloseFile(again);
}

TEST_F(ZazOSFileSystemTest, StreamConstructorsRaiseTheRightErrors) {
  const std::string full = (dir_ / "none.dat").string();
  try {
    ZazFileSystemStream s(u"none.dat", 0x40, fsys_);
    FAIL();
  } catch (const EdwFileNotFoundError& e) {
    EXPECT_EQ(e.Message(), u"Cannot open file \"" + rtl::fromUtf8(full) + u"\". " + os::errorText(2));
  }
  // The message names the file by its full path below the base directory.
  try {
    ZazFileSystemStream s(u"nodir/x.dat", fmCreate, fsys_);
    // Handlers are tried in order, so the narrower type stands first: a wrong already-exists error
    // is then reported instead of being accepted as a plain create error.
    FAIL();
  } catch (const EdwFileAlreadyExistsError&) {
    FAIL() << "not an already-exists case";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), u"Cannot create file \"" + rtl::fromUtf8((dir_ / "nodir/x.dat").string()) + u"\". " + os::errorText(3));
  }
  // The holder keeps the file open for the rest of the test, so the second open fails on sharing
  // (32). That must surface as an open error, since callers may treat not-found as leave to create
  // the file.
  writeFile("busy.dat", "");
  ZazFileSystemStream holder(u"busy.dat", 0x12, fsys_);
  try {
    ZazFileSystemStream s(u"busy.dat", 0x40, fsys_);
    FAIL();
  } catch (const EdwFileNotFoundError&) {
    FAIL() << "the file exists";
  } catch (const EFOpenError& e) {
    EXPECT_NE(e.Message().find(os::errorText(32)), String::npos);
  }
}

// The locked range is bytes 10 to 14, so a probe of byte 12 alone finds it held. LockRange returns
// false when another stream holds the range but raises when the call itself fails, as with the
// zero length here; the message carries the negative result of the lock call.
TEST_F(ZazOSFileSystemTest, StreamLocksAndProbes) {
  writeFile("n.dat", "");
  ZazFileSystemStream a(u"n.dat", 0x42, fsys_);
  ZazFileSystemStream b(u"n.dat", 0x42, fsys_);
  // A probe of a free range leaves no lock behind.
  EXPECT_FALSE(a.IsRangeLocked(10, 5));
  EXPECT_TRUE(b.LockRange(10, 5, true));
  EXPECT_TRUE(a.IsRangeLocked(12, 1));
  // A probe of a range the caller holds reports it locked and keeps the lock.
  EXPECT_TRUE(b.IsRangeLocked(10, 5));
  EXPECT_FALSE(a.LockRange(10, 1, true));
  b.UnlockRange(10, 5, true);
  EXPECT_TRUE(a.LockRange(10, 1, true));
  try {
    a.LockRange(20, 0, true);
    FAIL();
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), u"Cannot lock storage \"n.dat\"; error code = -87");
  }
}

// Where the lock calls fail (a share without lock support), nobody can learn whether a range
// is free: a probe reports it held (a caller that deletes a file only when nobody holds it
// leaves it alone) and a lock request raises with the error.
TEST_F(ZazOSFileSystemTest, FailingLockCallsNeverReportARangeFree) {
  writeFile("n.dat", "");
  testsupport::FaultFileSystem faults;
  faults.SetBaseDirectory(fsys_.BaseDirectory());
  ZazFileSystemStream a(u"n.dat", 0x42, faults);
  faults.addFault(testsupport::FaultOp::Lock).times(testsupport::kEveryLater).error(os::errNoLockingSupport);
  EXPECT_TRUE(a.IsRangeLocked(0, 4));
  try {
    a.LockRange(0, 4, true);
    FAIL();
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), u"Cannot lock storage \"n.dat\"; error code = -1000");
  }
  // One hit belongs to the probe and one to the lock request: neither retries after a failure.
  EXPECT_EQ(faults.hits(testsupport::FaultOp::Lock), 2);
  EXPECT_EQ(ZazFileSystem::GetErrorMessage(faults.GetLastError()), u"No locking support");
}

// Removing an open file on a POSIX system takes away only its name. The stream's handle keeps
// working on the old file, so handleNamesFile is the way to learn that the name no longer leads to
// it.
TEST_F(ZazOSFileSystemTest, StreamNoticesThatItsFileWasReplaced) {
  writeFile("r.dat", "");
  ZazFileSystemStream s(u"r.dat", 0x42, fsys_);
  EXPECT_TRUE(s.handleNamesFile());
  fs::remove(dir_ / "r.dat");
  EXPECT_FALSE(s.handleNamesFile());
}

// Each round overwrites the dst.dat left by the one before. When the target is a folder, the copy
// goes into it under the source's own name. A missing source gives error 2 and a missing target
// folder error 3.
TEST_F(ZazOSFileSystemTest, CopyFileOfEmptyExactAndLargerFiles) {
  for (size_t size : {size_t(0), size_t(4096), size_t(5000)}) {
    writeFile("src.dat", pattern(size));
    ASSERT_TRUE(fsys_.CopyFile(u"src.dat", u"dst.dat")) << size;
    EXPECT_EQ(readFile("dst.dat"), pattern(size));
  }
  fs::create_directory(dir_ / "into");
  EXPECT_TRUE(fsys_.CopyFile(u"src.dat", u"into"));
  EXPECT_EQ(readFile("into/src.dat"), pattern(5000));
  EXPECT_FALSE(fsys_.CopyFile(u"missing.dat", u"x.dat"));
  EXPECT_EQ(fsys_.GetLastError(), 2);
  EXPECT_FALSE(fsys_.CopyFile(u"src.dat", u"nodir/x.dat"));
  EXPECT_EQ(fsys_.GetLastError(), 3);  // the error of the copy, not of closing the source
}

// The contents of src go straight into dst, without a src level between, and empty files are
// carried over too. The target folder exists beforehand, whereas its subfolders must not.
TEST_F(ZazOSFileSystemTest, CopyFromCopiesATree) {
  fs::create_directories(dir_ / "src/sub/deeper");
  writeFile("src/big.dat", pattern(40000));
  writeFile("src/sub/small.dat", "x");
  writeFile("src/sub/deeper/empty.dat", "");
  fs::create_directory(dir_ / "dst");
  ZazOSFileSystem source;
  source.SetBaseDirectory(rtl::fromUtf8(dir_.string()));
  fsys_.CopyFrom(source, u"src", u"dst");
  EXPECT_EQ(readFile("dst/big.dat"), pattern(40000));
  EXPECT_EQ(readFile("dst/sub/small.dat"), "x");
  EXPECT_TRUE(fs::exists(dir_ / "dst/sub/deeper/empty.dat"));
  // A second copy meets the directories it made and cannot create them.
  try {
    fsys_.CopyFrom(source, u"src", u"dst");
    FAIL();
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(), u"Cannot create directory \"dst\\sub\".");
  }
}

// Names match without regard to case in every part of the path, for changes as well as lookups:
// "UJ/T2.TDBT" deletes uj/t2.tdbt. The search reports the name as stored, and its record is closed
// even after FindNextFile has found nothing more. The file is deleted before RemoveDir so that the
// folder is empty.
TEST_F(ZazOSFileSystemTest, ExistenceAndSearchThroughTheFileSystem) {
  writeFile("Tabla.tdbt", "1234");
  fs::create_directory(dir_ / "Mappa");
  EXPECT_TRUE(fsys_.FileExists(u"TABLA.TDBT"));
  EXPECT_FALSE(fsys_.FileExists(u"Mappa"));
  EXPECT_TRUE(fsys_.DirectoryExists(u"mappa\\"));
  EXPECT_FALSE(fsys_.DirectoryExists(u"Tabla.tdbt"));
  ZazFindFileRec rec;
  ASSERT_TRUE(fsys_.FindFirstFile(u"*.tdbt", 0, rec));
  EXPECT_EQ(rec.Name, u"Tabla.tdbt");
  EXPECT_EQ(rec.Size, 4);
  EXPECT_FALSE(fsys_.FindNextFile(rec));
  fsys_.FindFileClose(rec);
  EXPECT_TRUE(fsys_.CreateDir(u"uj"));
  EXPECT_TRUE(fsys_.RenameFile(u"tabla.tdbt", u"uj\\t2.tdbt"));
  EXPECT_TRUE(fs::exists(dir_ / "uj/t2.tdbt"));
  EXPECT_TRUE(fsys_.DeleteFile(u"UJ/T2.TDBT"));
  EXPECT_TRUE(fsys_.RemoveDir(u"uj"));
  EXPECT_FALSE(fs::exists(dir_ / "uj"));
}

}  // namespace
