#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/OsError.h"
#include "platform/os/OsFile.h"
#include "platform/os/OsFileScatter.h"
#include "platform/os/OsNames.h"
#include "platform/os/OsPath.h"
#include "ChildProcess.h"
#include "ProcessHelper.h"
#include "tests/support/ForkedStep.h"
#include "tests/support/TestWorkDir.h"
#include "platform/rtl/SyncObjs.h"

namespace fs = std::filesystem;
using namespace os;

namespace {

class OsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::testDir("os_");
  }
  void TearDown() override { fs::remove_all(dir_); }

  String path(const std::string& name) const { return rtl::fromUtf8((dir_ / name).string()); }
  std::string native(const std::string& name) const { return (dir_ / name).string(); }
  void writeFile(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  std::string readFile(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  fs::path dir_;
};

TEST(OsError, ErrnoMapsToTheEngineNumbers) {
  const struct {
    int err;
    int code;
  } cases[] = {{ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5},  {EPERM, 5},   {EBADF, 6},          {EEXIST, 183},
               {ENOSPC, 112}, {EAGAIN, 33}, {ENOLCK, 1000}, {EISDIR, 5}, {ENOTEMPTY, 145}, {ENAMETOOLONG, 206}};
  for (const auto& c : cases) EXPECT_EQ(errorFromErrno(c.err), c.code) << "errno " << c.err;
}

TEST(OsError, LastErrorIsPerThreadAndEveryCodeHasAText) {
  setLastError(32);
  int other = -1;
  std::thread([&] { other = lastError(); }).join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(lastError(), 32);
  for (int code : {2, 3, 5, 6, 32, 33, 80, 112, 183})
    EXPECT_EQ(errorText(code).find(u"Unknown"), String::npos) << code;
  EXPECT_EQ(errorText(999), u"Unknown error (999).");
}

TEST_F(OsFileTest, PositionalReadWriteAndEndOfFile) {
  const int h = fileCreate(path("a.dat"));
  ASSERT_GE(h, 0);
  EXPECT_EQ(fileWrite(h, 10, "hello", 5), 5);
  EXPECT_EQ(fileSize(h), 15);
  char buf[8] = "xxxxxxx";
  EXPECT_EQ(fileRead(h, 10, buf, 7), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  char untouched[4] = {'q', 'q', 'q', 'q'};
  EXPECT_EQ(fileRead(h, 100, untouched, 4), 0);
  EXPECT_EQ(untouched[0], 'q');
  EXPECT_TRUE(fileTruncate(h, 12));
  EXPECT_EQ(fileSize(h), 12);
  EXPECT_TRUE(fileClose(h));
  EXPECT_FALSE(fileClose(h));
  EXPECT_EQ(lastError(), errInvalidHandle);
  EXPECT_EQ(fileRead(h, 0, buf, 1), -1);
  EXPECT_EQ(lastError(), errInvalidHandle);
}

// A gathered write lands as the pieces joined would: empty pieces, more pieces than one call
// takes, at an offset beyond the end.
TEST_F(OsFileTest, AGatheredWriteWritesThePiecesJoined) {
  const int h = fileCreate(path("g.dat"));
  ASSERT_GE(h, 0);
  std::vector<std::string> texts;
  for (int i = 0; i < 700; ++i) texts.push_back(i % 7 == 3 ? std::string() : std::string(1 + i % 13, char('a' + i % 26)));
  std::vector<WritePiece> pieces;
  std::string joined;
  for (const std::string& t : texts) {
    pieces.push_back({t.data(), static_cast<int64_t>(t.size())});
    joined += t;
  }
  EXPECT_EQ(fileWriteGather(h, 5, pieces.data(), static_cast<int>(pieces.size())), static_cast<int64_t>(joined.size()));
  EXPECT_EQ(lastError(), 0);
  EXPECT_EQ(fileWriteGather(h, 0, pieces.data(), 0), 0);
  fileClose(h);
  EXPECT_EQ(readFile("g.dat"), std::string(5, '\0') + joined);
  // Refusals as for a single write.
  const int r = fileOpen(path("g.dat"), fmOpenRead | fmShareDenyNone);
  ASSERT_GE(r, 0);
  EXPECT_EQ(fileWriteGather(r, 0, pieces.data(), 1), -1);
  EXPECT_EQ(lastError(), errAccessDenied);
  fileClose(r);
  EXPECT_EQ(fileWriteGather(r, 0, pieces.data(), 1), -1);
  EXPECT_EQ(lastError(), errInvalidHandle);
}

// A scattered read fills the pieces as a read of them joined would: empty pieces, more pieces
// than one call takes, a read stopped by the end of the file inside a piece.
TEST_F(OsFileTest, AScatteredReadFillsThePiecesAsOneReadOfThemJoined) {
  std::string content;
  for (int i = 0; i < 3000; ++i) content += char('a' + i % 26);
  writeFile("s.dat", content);
  const int h = fileOpen(path("s.dat"), fmOpenRead | fmShareDenyNone);
  ASSERT_GE(h, 0);
  std::vector<std::string> buffers;
  for (int i = 0; i < 700; ++i) buffers.emplace_back(i % 7 == 3 ? 0 : 1 + i % 13, '#');
  std::vector<ReadPiece> pieces;
  for (std::string& b : buffers) pieces.push_back({b.data(), static_cast<int64_t>(b.size())});
  EXPECT_EQ(fileReadScatter(h, 7, pieces.data(), static_cast<int>(pieces.size())), 2993);
  EXPECT_EQ(lastError(), 0);
  std::string joined;
  for (const std::string& b : buffers) joined += b;
  ASSERT_GE(joined.size(), 2993u);
  EXPECT_EQ(joined.substr(0, 2993), content.substr(7));
  EXPECT_EQ(joined.substr(2993), std::string(joined.size() - 2993, '#'));
  EXPECT_EQ(fileReadScatter(h, 6000, pieces.data(), 3), 0);
  EXPECT_EQ(fileReadScatter(h, 0, pieces.data(), 0), 0);
  fileClose(h);
  // Refusals as for a single read.
  const int w = fileOpen(path("s.dat"), fmOpenWrite | fmShareDenyNone);
  ASSERT_GE(w, 0);
  EXPECT_EQ(fileReadScatter(w, 0, pieces.data(), 1), -1);
  EXPECT_EQ(lastError(), errAccessDenied);
  fileClose(w);
  EXPECT_EQ(fileReadScatter(w, 0, pieces.data(), 1), -1);
  EXPECT_EQ(lastError(), errInvalidHandle);
}

TEST_F(OsFileTest, AccessModeIsEnforced) {
  writeFile("a.dat", "abc");
  const int r = fileOpen(path("a.dat"), fmOpenRead | fmShareDenyNone);
  ASSERT_GE(r, 0);
  EXPECT_EQ(fileWrite(r, 0, "x", 1), -1);
  EXPECT_EQ(lastError(), errAccessDenied);
  fileClose(r);
  EXPECT_EQ(readFile("a.dat"), "abc");
}

TEST_F(OsFileTest, OpenErrorsNameTheMissingPart) {
  EXPECT_EQ(fileOpen(path("none.dat"), 0x40), -1);
  EXPECT_EQ(lastError(), errFileNotFound);
  EXPECT_EQ(fileOpen(path("nodir/none.dat"), 0x40), -1);
  EXPECT_EQ(lastError(), errPathNotFound);
  EXPECT_EQ(fileCreate(path("nodir/none.dat")), -1);
  EXPECT_EQ(lastError(), errPathNotFound);
  fs::create_directory(dir_ / "sub");
  EXPECT_EQ(fileOpen(path("sub"), 0x40), -1);
  EXPECT_EQ(lastError(), errAccessDenied);
}

TEST_F(OsFileTest, ShareModesOfTwoOpens) {
  writeFile("s.dat", "x");
  const struct {
    int first, second;
    bool secondOpens;
  } cases[] = {
      {0x40, 0x40, true},  {0x42, 0x42, true},  {0x40, 0x42, true},  {0x10, 0x40, false}, {0x40, 0x10, false},
      {0x12, 0x42, false}, {0x42, 0x12, false}, {0x10, 0x10, false}, {0x20, 0x40, true},  {0x20, 0x42, false},
      {0x42, 0x20, false}, {0x40, 0x20, true},  {0x00, 0x40, false}, {0x30, 0x41, true},  {0x30, 0x40, false},
  };
  for (const auto& c : cases) {
    const int a = fileOpen(path("s.dat"), c.first);
    ASSERT_GE(a, 0) << std::hex << c.first;
    const int b = fileOpen(path("s.dat"), c.second);
    EXPECT_EQ(b >= 0, c.secondOpens) << std::hex << c.first << " then " << c.second;
    if (b < 0) {
      EXPECT_EQ(lastError(), errSharingViolation);
    }
    if (b >= 0) fileClose(b);
    fileClose(a);
  }
  // Closing gives the file free again.
  const int x = fileOpen(path("s.dat"), 0x12);
  ASSERT_GE(x, 0);
  fileClose(x);
  const int y = fileOpen(path("s.dat"), 0x12);
  EXPECT_GE(y, 0);
  fileClose(y);
}

TEST_F(OsFileTest, CreateOverAnOpenFileIsRefusedAndKeepsTheData) {
  writeFile("c.dat", "precious");
  const int a = fileOpen(path("c.dat"), 0x40);
  ASSERT_GE(a, 0);
  EXPECT_EQ(fileCreate(path("c.dat")), -1);
  EXPECT_EQ(lastError(), errSharingViolation);
  fileClose(a);
  EXPECT_EQ(readFile("c.dat"), "precious");
  const int c = fileCreate(path("c.dat"));
  ASSERT_GE(c, 0);
  EXPECT_EQ(fileSize(c), 0);
  fileClose(c);
}

TEST_F(OsFileTest, TwoOpensInOneProcessConflictOnLocks) {
  writeFile("l.dat", "");
  const int a = fileOpen(path("l.dat"), 0x42);
  const int b = fileOpen(path("l.dat"), 0x42);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_TRUE(lockRange(a, 100, 10));
  EXPECT_FALSE(lockRange(b, 105, 1));
  EXPECT_EQ(lastError(), errLockViolation);
  EXPECT_TRUE(lockRange(b, 110, 5));  // adjacent bytes are free
  EXPECT_TRUE(unlockRange(a, 100, 10));
  EXPECT_TRUE(lockRange(b, 105, 1));
  fileClose(a);
  fileClose(b);
}

TEST_F(OsFileTest, OneOpenFileCannotLockARangeTwiceAndUnlocksExactRanges) {
  writeFile("l.dat", "");
  const int a = fileOpen(path("l.dat"), 0x42);
  const int b = fileOpen(path("l.dat"), 0x42);
  ASSERT_TRUE(lockRange(a, 0, 4));
  EXPECT_FALSE(lockRange(a, 0, 4));
  EXPECT_EQ(lastError(), errLockViolation);
  EXPECT_FALSE(lockRange(a, 3, 1));
  // The refused request freed nothing: the other open still meets the lock.
  EXPECT_FALSE(lockRange(b, 0, 1));
  EXPECT_FALSE(unlockRange(a, 0, 2));
  EXPECT_EQ(lastError(), errNotLocked);
  EXPECT_FALSE(lockRange(b, 1, 1));
  EXPECT_TRUE(unlockRange(a, 0, 4));
  EXPECT_FALSE(unlockRange(a, 0, 4));
  EXPECT_TRUE(lockRange(b, 0, 4));
  fileClose(a);
  fileClose(b);
}

TEST_F(OsFileTest, OneUnlockOfASpanReleasesTheRangesWithinIt) {
  writeFile("l.dat", "");
  const int a = fileOpen(path("l.dat"), 0x42);
  const int b = fileOpen(path("l.dat"), 0x42);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_TRUE(lockRange(a, 0, 4));
  ASSERT_TRUE(lockRange(a, 85, 1));
  ASSERT_TRUE(lockRange(a, 200, 10));
  // Bytes between the ranges that the other open holds stay its own.
  ASSERT_TRUE(lockRange(b, 30, 5));
  // A span that cuts a held range releases nothing.
  EXPECT_FALSE(unlockSpan(a, 0, 205));
  EXPECT_EQ(lastError(), errInvalidParameter);
  EXPECT_FALSE(lockRange(b, 0, 1));
  EXPECT_FALSE(lockRange(b, 85, 1));
  // A span without any held range releases nothing either.
  EXPECT_FALSE(unlockSpan(a, 100, 50));
  EXPECT_EQ(lastError(), errNotLocked);
  EXPECT_TRUE(unlockSpan(a, 0, 86));
  EXPECT_TRUE(lockRange(b, 0, 4));
  EXPECT_TRUE(lockRange(b, 85, 1));
  EXPECT_FALSE(lockRange(a, 30, 1));  // the other open's lock inside the span is kept
  EXPECT_FALSE(lockRange(b, 205, 1));  // the range outside the span is still held
  // The released ranges are forgotten: unlocking them again fails, the one outside still goes.
  EXPECT_FALSE(unlockRange(a, 0, 4));
  EXPECT_FALSE(unlockRange(a, 85, 1));
  EXPECT_TRUE(unlockRange(a, 200, 10));
  EXPECT_TRUE(lockRange(b, 205, 1));
  fileClose(a);
  fileClose(b);
}

TEST_F(OsFileTest, LockRangesStayBelowTheReservedRange) {
  writeFile("l.dat", "");
  const int a = fileOpen(path("l.dat"), 0x42);
  EXPECT_FALSE(lockRange(a, 0, 0));
  EXPECT_EQ(lastError(), errInvalidParameter);
  EXPECT_FALSE(lockRange(a, kShareRangeStart - 1, 2));
  EXPECT_EQ(lastError(), errInvalidParameter);
  EXPECT_TRUE(lockRange(a, int64_t(5) << 32, 1));  // above 4 GiB is fine
  fileClose(a);
}

TEST_F(OsFileTest, ClosingAHandleKeepsTheLocksOfAnotherOpen) {
  writeFile("l.dat", "");
  const int a = fileOpen(path("l.dat"), 0x42);
  const int b = fileOpen(path("l.dat"), 0x42);
  const int c = fileOpen(path("l.dat"), 0x42);
  ASSERT_TRUE(lockRange(a, 0, 1));
  fileClose(b);  // a classic record lock would vanish here
  EXPECT_FALSE(lockRange(c, 0, 1));
  fileClose(a);
  EXPECT_TRUE(lockRange(c, 0, 1));
  fileClose(c);
}

TEST_F(OsFileTest, DeleteAndRenameWaitForTheLastClose) {
  writeFile("d.dat", "x");
  const int a = fileOpen(path("d.dat"), 0x40);
  EXPECT_FALSE(deleteFile(path("d.dat")));
  EXPECT_EQ(lastError(), errSharingViolation);
  EXPECT_FALSE(renameFile(path("d.dat"), path("e.dat")));
  EXPECT_EQ(lastError(), errSharingViolation);
  fileClose(a);
  EXPECT_TRUE(renameFile(path("d.dat"), path("e.dat")));
  EXPECT_TRUE(deleteFile(path("E.DAT")));
  EXPECT_FALSE(fs::exists(dir_ / "e.dat"));
  EXPECT_FALSE(deleteFile(path("e.dat")));
  EXPECT_EQ(lastError(), errFileNotFound);
  EXPECT_FALSE(deleteFile(path("nodir/e.dat")));
  EXPECT_EQ(lastError(), errPathNotFound);
}

TEST_F(OsFileTest, LinksAreDeletedThemselvesAndReadOnlyMarksClear) {
  fs::create_directory(dir_ / "target");
  writeFile("target/keep.dat", "k");
  fs::create_directory_symlink(dir_ / "target", dir_ / "to-folder");
  fs::create_symlink(dir_ / "gone.dat", dir_ / "dangling");
  EXPECT_TRUE(deleteFile(path("to-folder")));
  EXPECT_TRUE(deleteFile(path("dangling")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "to-folder")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "dangling")));
  EXPECT_EQ(readFile("target/keep.dat"), "k");
  writeFile("ro.dat", "r");
  fs::permissions(dir_ / "ro.dat", fs::perms::none);
  EXPECT_TRUE(clearReadOnly(path("RO.DAT")));
  EXPECT_EQ(fs::status(dir_ / "ro.dat").permissions() & fs::perms::owner_write, fs::perms::owner_write);
  EXPECT_FALSE(clearReadOnly(path("missing.dat")));
  EXPECT_EQ(lastError(), errFileNotFound);
}

TEST_F(OsFileTest, RenameRefusesAnExistingTargetButChangesCase) {
  writeFile("a.dat", "a");
  writeFile("b.dat", "b");
  EXPECT_FALSE(renameFile(path("a.dat"), path("B.DAT")));
  EXPECT_EQ(lastError(), errAlreadyExists);
  EXPECT_EQ(readFile("b.dat"), "b");
  EXPECT_TRUE(renameFile(path("a.dat"), path("A.Dat")));
  EXPECT_TRUE(fs::exists(dir_ / "A.Dat"));
  EXPECT_FALSE(fs::exists(dir_ / "a.dat"));
}

TEST_F(OsFileTest, ExistingNamesAreFoundWhateverTheirCase) {
  fs::create_directory(dir_ / "Könyvek");
  writeFile("Könyvek/Iktkonyv.dat", "data");
  const int h = fileOpen(path("KÖNYVEK/IKTKONYV.DAT"), 0x40);
  ASSERT_GE(h, 0);
  char buf[4];
  EXPECT_EQ(fileRead(h, 0, buf, 4), 4);
  fileClose(h);
  // Creating under another case replaces the existing file and keeps its name.
  const int c = fileCreate(path("könyvek/iktkonyv.DAT"));
  ASSERT_GE(c, 0);
  fileClose(c);
  EXPECT_EQ(readFile("Könyvek/Iktkonyv.dat"), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "Könyvek"), fs::directory_iterator()), 1);
  EXPECT_TRUE(fileExists(path("KÖNYVEK\\iktkonyv.dat")));
  EXPECT_TRUE(directoryExists(path("könyvek")));
}

TEST_F(OsFileTest, OpenAlwaysCreatesAMissingFileAndKeepsAnExistingOne) {
  // Missing: made empty, under the name as given.
  const int made = fileOpenAlways(path("Uj.tdbl"), 0x42);
  ASSERT_GE(made, 0);
  EXPECT_EQ(fileSize(made), 0);
  EXPECT_EQ(fileWrite(made, 0, "abc", 3), 3);
  // A second open of the same kind shares it and sees what the first one wrote.
  const int shared = fileOpenAlways(path("Uj.tdbl"), 0x42);
  ASSERT_GE(shared, 0);
  EXPECT_EQ(fileSize(shared), 3);
  fileClose(shared);
  fileClose(made);
  // Existing, in another case: opened with its content, no second file made.
  const int again = fileOpenAlways(path("UJ.TDBL"), 0x42);
  ASSERT_GE(again, 0);
  EXPECT_EQ(fileSize(again), 3);
  // Its share mode counts like any other open's.
  EXPECT_EQ(fileOpenAlways(path("Uj.tdbl"), 0x12), -1);
  EXPECT_EQ(lastError(), errSharingViolation);
  fileClose(again);
  EXPECT_EQ(readFile("Uj.tdbl"), "abc");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  // A missing folder is no place to make it in.
  EXPECT_EQ(fileOpenAlways(path("nincs/Uj.tdbl"), 0x42), -1);
  EXPECT_EQ(lastError(), errPathNotFound);
}

// The size an open saw stays what it was while the file changes through other opens (the
// current size is fileSize's answer), for every way of opening.
TEST_F(OsFileTest, TheSizeAtOpenIsTheOneTheOpenSaw) {
  writeFile("Meret.dat", std::string(5000, 'x'));
  const struct {
    const char* what;
    std::function<int()> open;
    int64_t size;
  } cases[] = {
      {"open", [&] { return fileOpen(path("Meret.dat"), 0x42); }, 5000},
      {"open always, existing", [&] { return fileOpenAlways(path("Meret.dat"), 0x42); }, 5000},
      {"open always, missing", [&] { return fileOpenAlways(path("Uj.dat"), 0x42); }, 0},
      {"open in another case", [&] { return fileOpen(path("MERET.DAT"), 0x40); }, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int h = c.open();
    ASSERT_GE(h, 0);
    EXPECT_EQ(fileSizeAtOpen(h), c.size);
    EXPECT_EQ(fileSize(h), c.size);
    const int other = fileOpen(path(c.size == 0 ? "Uj.dat" : "Meret.dat"), 0x42);
    ASSERT_GE(other, 0);
    ASSERT_EQ(fileWrite(other, c.size, "grow", 4), 4);
    EXPECT_EQ(fileSize(h), c.size + 4);
    EXPECT_EQ(fileSizeAtOpen(h), c.size);
    ASSERT_TRUE(fileTruncate(other, c.size));
    fileClose(other);
    fileClose(h);
  }
  // A new file is empty whatever stood there; an open made afresh sees the size of that moment.
  const int made = fileCreate(path("Meret.dat"));
  ASSERT_GE(made, 0);
  EXPECT_EQ(fileSizeAtOpen(made), 0);
  ASSERT_EQ(fileWrite(made, 0, "abcdef", 6), 6);
  const int again = fileReopen(made);
  ASSERT_EQ(again, made);
  EXPECT_EQ(fileSizeAtOpen(made), 6);
  fileClose(made);
  EXPECT_EQ(fileSizeAtOpen(made), -1);
  EXPECT_EQ(lastError(), errInvalidHandle);
}

TEST_F(OsFileTest, NamesMatchInAnyCaseWithAndWithoutLettersBeyondAscii) {
  fs::create_directory(dir_ / "Mappa");
  writeFile("Mappa/Tabla.tdbt", "a");
  writeFile("Mappa/Árvíztűrő.tdbt", "b");
  writeFile("Mappa/Tablak.tdbt", "c");
  const struct {
    const char* asked;
    const char* found;  // nullptr: no such file
  } cases[] = {
      {"Mappa/TABLA.TDBT", "Mappa/Tabla.tdbt"},       {"mappa/tabla.tdbt", "Mappa/Tabla.tdbt"},
      {"Mappa/ÁRVÍZTŰRŐ.TDBT", "Mappa/Árvíztűrő.tdbt"}, {"MAPPA/árvíztűrő.tdbt", "Mappa/Árvíztűrő.tdbt"},
      {"Mappa/TABLAK.tdbt", "Mappa/Tablak.tdbt"},     {"Mappa/TABL.tdbt", nullptr},
      {"Mappa/Tabla.tdb", nullptr},                   {"Mappa/Arvizturo.tdbt", nullptr},
      {"Nincs/Tabla.tdbt", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fileExists(path(c.asked)), c.found != nullptr) << c.asked;
    if (c.found) {
      EXPECT_EQ(resolveCase(native(c.asked)), native(c.found)) << c.asked;
    }
  }
}

using testsupport::inOtherProcess;

TEST_F(OsFileTest, AnAnswerOfNoSuchNameFollowsWhatOtherProcessesDoInTheFolder) {
  // The same folder asked again and again, as a table's optional files are: every answer
  // must see what another process did just before, in whatever case it spelled the name.
  fs::create_directories(dir_ / "Felso" / "Mappa");
  writeFile("Felso/Mappa/Tabla.tdbt", "a");
  const std::string upperLog = native("Felso/Mappa/TABLA.TDBR");
  const std::string renamedLog = native("Felso/Mappa/Tabla.Masik");
  const std::string wide = native("Felso/Mappa/ÁRVÍZ.TDBT");
  const std::string felso = native("Felso");
  const std::string regi = native("Regi");
  const std::string newMappa = native("Felso/Mappa");
  const struct {
    const char* step;
    std::function<bool()> change;  // in the other process
    const char* asked;
    const char* found;  // nullptr: no such name
  } cases[] = {
      {"nothing yet", [] { return true; }, "Felso/Mappa/tabla.tdbr", nullptr},
      {"made", [&] { return ::close(::open(upperLog.c_str(), O_CREAT | O_WRONLY, 0644)) == 0; },
       "Felso/Mappa/tabla.tdbr", "Felso/Mappa/TABLA.TDBR"},
      {"renamed", [&] { return ::rename(upperLog.c_str(), renamedLog.c_str()) == 0; }, "Felso/mappa/TABLA.MASIK",
       "Felso/Mappa/Tabla.Masik"},
      {"renamed away", [] { return true; }, "Felso/Mappa/tabla.tdbr", nullptr},
      {"removed", [&] { return ::unlink(renamedLog.c_str()) == 0; }, "Felso/Mappa/tabla.masik", nullptr},
      {"beyond ASCII", [&] { return ::close(::open(wide.c_str(), O_CREAT | O_WRONLY, 0644)) == 0; },
       "Felso/Mappa/árvíz.tdbt", "Felso/Mappa/ÁRVÍZ.TDBT"},
      // The folder above is renamed and the path made again: no notice reaches the folder
      // asked before, yet the path names another folder now.
      {"folder above replaced",
       [&] {
         return ::rename(felso.c_str(), regi.c_str()) == 0 && ::mkdir(felso.c_str(), 0755) == 0 &&
                ::mkdir(newMappa.c_str(), 0755) == 0 &&
                ::close(::open(upperLog.c_str(), O_CREAT | O_WRONLY, 0644)) == 0;
       },
       "Felso/Mappa/tabla.tdbr", "Felso/Mappa/TABLA.TDBR"},
      {"old folder gone from the path", [] { return true; }, "Felso/Mappa/tabla.tdbt", nullptr},
  };
  for (const auto& c : cases) {
    inOtherProcess(c.change);
    EXPECT_EQ(fileExists(path(c.asked)), c.found != nullptr) << c.step;
    if (c.found) {
      EXPECT_EQ(resolveCase(native(c.asked)), native(c.found)) << c.step;
    }
  }
  // This process's own changes through the file layer are seen the same way.
  const int made = fileOpenAlways(path("Felso/Mappa/Uj.tdbl"), 0x42);
  ASSERT_GE(made, 0);
  fileClose(made);
  EXPECT_EQ(resolveCase(native("Felso/Mappa/UJ.TDBL")), native("Felso/Mappa/Uj.tdbl"));
  ASSERT_TRUE(deleteFile(path("Felso/Mappa/UJ.TDBL")));
  EXPECT_FALSE(fileExists(path("Felso/Mappa/uj.tdbl")));
  // A name made in another case by a second open-always is the file already there.
  const int first = fileOpenAlways(path("Felso/Mappa/Zar.tdbl"), 0x42);
  ASSERT_GE(first, 0);
  const int second = fileOpenAlways(path("Felso/Mappa/ZAR.TDBL"), 0x42);
  ASSERT_GE(second, 0);
  fileClose(second);
  fileClose(first);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "Felso" / "Mappa"), fs::directory_iterator()), 2);
}

// An open that may create asks a folder whose names are kept (after a first question) without
// looking at the path itself: it must still open what another process made or removed just
// before, in whatever case, and take the name as spelled when two differ in case alone.
TEST_F(OsFileTest, ACreatingOpenInAKeptFolderFollowsWhatOtherProcessesDid) {
  fs::create_directories(dir_ / "Mappa");
  EXPECT_FALSE(fileExists(path("Mappa/Nincs.tdbt")));  // the folder's names are kept from now on
  const std::string upper = native("Mappa/ZAR.TDBL");
  const std::string small = native("Mappa/kis.tdbl");
  const std::string big = native("Mappa/KIS.TDBL");
  auto make = [](const std::string& Path, const char* Text) {
    const int fd = ::open(Path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    const auto n = static_cast<ssize_t>(std::strlen(Text));
    return fd >= 0 && ::write(fd, Text, static_cast<size_t>(n)) == n && ::close(fd) == 0;
  };
  const struct {
    const char* step;
    std::function<bool()> change;  // in the other process
    const char* opened;             // asked by the creating open
    std::int64_t size;              // of the file it opened
  } cases[] = {
      {"made in another case", [&] { return make(upper, "xy"); }, "Mappa/Zar.tdbl", 2},
      {"removed", [&] { return ::unlink(upper.c_str()) == 0; }, "Mappa/zar.tdbl", 0},
      {"two that differ in case alone", [&] { return make(small, "a") && make(big, "bbb"); }, "Mappa/KIS.TDBL", 3},
      {"the other spelling", [] { return true; }, "Mappa/kis.tdbl", 1},
      {"made as spelled", [&] { return make(native("Mappa/Uj.tdbl"), "abcd"); }, "Mappa/Uj.tdbl", 4},
  };
  for (const auto& c : cases) {
    inOtherProcess(c.change);
    const int fd = fileOpenAlways(path(c.opened), 0x42);
    ASSERT_GE(fd, 0) << c.step;
    EXPECT_EQ(fileSize(fd), c.size) << c.step;
    fileClose(fd);
  }
  // "zar.tdbl" made as spelled once "ZAR.TDBL" was gone; no other file beside the four.
  EXPECT_TRUE(fs::exists(dir_ / "Mappa" / "zar.tdbl"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_ / "Mappa")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"KIS.TDBL", "Uj.tdbl", "kis.tdbl", "zar.tdbl"}));
}

// Several names of one folder asked together (a table's note and file candidates) are answered
// missing exactly where a search of each name alone finds nothing, after whatever another
// process did in the folder or above it; and a name is never answered missing while a search
// finds it. A name is answered there as a regular file only where a search finds that file
// as spelled: for entries the read of the folder showed (an entry made later is of a kind the
// notices do not tell).
TEST_F(OsFileTest, NamesOfOneFolderAskedTogetherAreMissingExactlyWhenASearchFindsNothing) {
  fs::create_directories(dir_ / "Felso" / "Mappa");
  fs::create_directories(dir_ / "Felso" / "Mappa" / "Alatta.tdbt");
  writeFile("Felso/Mappa/Tabla.tdbt", "a");
  writeFile("Felso/Mappa/TABLA.DAT", "b");
  const std::string made = native("Felso/Mappa/~~TABLA.ALT");
  const std::string felso = native("Felso");
  const std::string regi = native("Regi");
  const std::string newMappa = native("Felso/Mappa");
  const std::string wide = native("Felso/Mappa/ÁRVÍZ.dat");
  const std::vector<std::string> asked = {"~~Tabla.alt", "Tabla.dat", "Tabla.tdbt", "Nincs.tdbt",
                                          "Alatta.tdbt", "árvíz.DAT", ".rejtett"};
  const struct {
    const char* step;
    std::function<bool()> change;  // in the other process
    const char* absent;            // per asked name: 1 surely missing, 0 there in some case
    const char* present;           // per asked name: 1 surely there as a regular file as spelled
  } cases[] = {
      {"as made", [] { return true; }, "1001011", "0010000"},
      {"note made in another case", [&] { return ::close(::open(made.c_str(), O_CREAT | O_WRONLY, 0644)) == 0; },
       "0001011", "0010000"},
      {"beyond ASCII", [&] { return ::close(::open(wide.c_str(), O_CREAT | O_WRONLY, 0644)) == 0; }, "0001001",
       "0010000"},
      {"note removed", [&] { return ::unlink(made.c_str()) == 0; }, "1001001", "0010000"},
      {"missing file made as spelled", [&] { return ::close(::open(native("Felso/Mappa/Nincs.tdbt").c_str(),
                                                                   O_CREAT | O_WRONLY, 0644)) == 0; },
       "1000001", "0010000"},
      {"file removed and made again", [&] {
         return ::unlink(native("Felso/Mappa/Nincs.tdbt").c_str()) == 0 &&
                ::unlink(native("Felso/Mappa/Tabla.tdbt").c_str()) == 0 &&
                ::close(::open(native("Felso/Mappa/Tabla.tdbt").c_str(), O_CREAT | O_WRONLY, 0644)) == 0;
       },
       "1001001", "0000000"},
      // The folder above is renamed and the path made again with one file: no notice reaches
      // the folder asked before, yet the path names another folder now.
      {"folder above replaced",
       [&] {
         return ::rename(felso.c_str(), regi.c_str()) == 0 && ::mkdir(felso.c_str(), 0755) == 0 &&
                ::mkdir(newMappa.c_str(), 0755) == 0 && ::close(::open(made.c_str(), O_CREAT | O_WRONLY, 0644)) == 0;
       },
       "0111111", "0000000"},
  };
  for (const auto& c : cases) {
    inOtherProcess(c.change);
    std::vector<String> paths;
    for (const auto& n : asked) paths.push_back(path("Felso/Mappa/" + n));
    bool absent[7], present[7];
    std::fill(std::begin(absent), std::end(absent), false);
    std::fill(std::begin(present), std::end(present), true);
    ASSERT_TRUE(namesSurelyAbsent(paths.data(), paths.size(), absent, present)) << c.step;
    for (size_t i = 0; i < asked.size(); ++i) {
      SearchRec rec;
      const bool found = findFirst(paths[i], faDirectory | faHidden, rec);
      findClose(rec);
      EXPECT_EQ(absent[i], c.absent[i] == '1') << c.step << ": " << asked[i];
      EXPECT_EQ(absent[i], !found) << c.step << ": " << asked[i];
      EXPECT_EQ(present[i], c.present[i] == '1') << c.step << ": " << asked[i];
      if (present[i]) {
        EXPECT_EQ(fileExistsAsSearched(paths[i]), 1) << c.step << ": " << asked[i];
      }
    }
  }
  // Nothing is answered for names that a folder's kept names cannot settle.
  bool absent[2] = {false, false};
  const String elsewhere[] = {path("Felso/Mappa/Nincs.dat"), path("Felso/Nincs.dat")};
  EXPECT_FALSE(namesSurelyAbsent(elsewhere, 2, absent));
  // A path that goes on below the first one's folder is not a name of that folder.
  const String below[] = {path("Felso/Mappa/Nincs.dat"), path("Felso/Mappa/Alatta.tdbt/Nincs.dat")};
  EXPECT_FALSE(namesSurelyAbsent(below, 2, absent));
  // The same folder written with the other separator is the same folder.
  String other = path("Felso/Mappa/Nincs.dat");
  other[other.rfind(u'/')] = u'\\';
  const String sameFolder[] = {path("Felso/Mappa/Tabla.tdbt"), other};
  EXPECT_TRUE(namesSurelyAbsent(sameFolder, 2, absent));
  EXPECT_TRUE(absent[0] && absent[1]);
  absent[0] = absent[1] = false;
  const String relative[] = {u"Nincs.dat"};
  EXPECT_FALSE(namesSurelyAbsent(relative, 1, absent));
  const String noFolder[] = {path("Sehol/Nincs.dat")};
  EXPECT_FALSE(namesSurelyAbsent(noFolder, 1, absent));
  const String pattern[] = {path("Felso/Mappa/*.dat"), path("Felso/Mappa/Nincs.")};
  EXPECT_FALSE(namesSurelyAbsent(pattern, 1, absent));
  EXPECT_FALSE(namesSurelyAbsent(pattern + 1, 1, absent));
  EXPECT_FALSE(absent[0] || absent[1]);
  // The same checks hold for a later name of the first one's folder: a pattern of either
  // kind or a name ending in "." is no name; a folder of the same length differing in one
  // character, or a name going on below the folder with the other separator, is no name of
  // the folder.
  for (const char* later : {"Felso/Mappa/N?ncs.dat", "Felso/Mappa/Nincs*", "Felso/Mappa/Nincs.", "Felso/Mappb/Nincs.dat",
                            "Felso/Mappa/Alatta.tdbt\\Nincs.dat"}) {
    const String two[] = {path("Felso/Mappa/Tabla.tdbt"), path(later)};
    EXPECT_FALSE(namesSurelyAbsent(two, 2, absent)) << later;
  }
  const String three[] = {path("Felso/Mappa/Tabla.tdbt"), path("Felso/Mappa/Tabla.dat"), path("Felso/Mappa/Tabla.tdbv")};
  bool absentThree[3] = {false, false, false};
  EXPECT_TRUE(namesSurelyAbsent(three, 3, absentThree));
  EXPECT_TRUE(absentThree[0] && absentThree[1] && absentThree[2]);
}

// While a FolderHold is held, the notices of changes another process makes inside the folder
// are heard before every answer; which folder the path names is taken from the first question
// (a folder above replaced meanwhile goes unseen) until the outermost hold ends, and the
// first question after it sees the replacement.
TEST_F(OsFileTest, AHeldFolderHearsItsChangesAndIsLookedUpAgainOnceTheHoldEnds) {
  fs::create_directories(dir_ / "Felso" / "Mappa");
  const std::string felso = native("Felso"), regi = native("Regi"), mappa = native("Felso/Mappa");
  const String asked[] = {path("Felso/Mappa/Uj.tdbl"), path("Felso/Mappa/Masik.tdbl")};
  auto absentNow = [&] {
    bool absent[2] = {false, false};
    EXPECT_TRUE(namesSurelyAbsent(asked, 2, absent));
    return std::string{absent[0] ? '1' : '0', absent[1] ? '1' : '0'};
  };
  {
    const FolderHold outer;
    EXPECT_EQ(absentNow(), "11");
    inOtherProcess([&] { return ::close(::open(native("Felso/Mappa/Uj.tdbl").c_str(), O_CREAT | O_WRONLY, 0644)) == 0; });
    EXPECT_EQ(absentNow(), "01");
    inOtherProcess([&] {
      return ::rename(felso.c_str(), regi.c_str()) == 0 && ::mkdir(felso.c_str(), 0755) == 0 &&
             ::mkdir(mappa.c_str(), 0755) == 0 &&
             ::close(::open(native("Felso/Mappa/Masik.tdbl").c_str(), O_CREAT | O_WRONLY, 0644)) == 0;
    });
    {
      const FolderHold inner;
      EXPECT_EQ(absentNow(), "01");
    }
    EXPECT_EQ(absentNow(), "01");
  }
  EXPECT_EQ(absentNow(), "10");
}

// Notices of more changes than one read takes are all heard before the answer: a name made or
// removed last, after many others, by another process is answered as a search finds it.
TEST_F(OsFileTest, NamesAskedAfterManyChangesOfAnotherProcessAreAnsweredAsSearched) {
  fs::create_directories(dir_ / "Sok");
  const std::string folder = native("Sok");
  auto name = [](int I) { return "Egy_meglehetosen_hosszu_nev_hogy_sok_ertesites_legyen_" + std::to_string(I) + ".tdbl"; };
  constexpr int kMany = 1500;
  const std::vector<std::string> asked = {name(0), name(kMany / 2), name(kMany - 1), "Nincs.tdbl"};
  std::vector<String> paths;
  for (const auto& n : asked) paths.push_back(path("Sok/" + n));
  bool absent[4] = {false, false, false, false};
  ASSERT_TRUE(namesSurelyAbsent(paths.data(), paths.size(), absent));  // the folder is kept from now on
  EXPECT_TRUE(absent[0] && absent[1] && absent[2] && absent[3]);
  const struct {
    const char* step;
    std::function<bool()> change;  // in the other process
    const char* absent;
  } cases[] = {
      {"many made",
       [&] {
         for (int i = 0; i < kMany; ++i) {
           const std::string p = folder + "/" + name(i);
           if (::close(::open(p.c_str(), O_CREAT | O_WRONLY, 0644)) != 0) return false;
         }
         return true;
       },
       "0001"},
      {"all but the last removed",
       [&] {
         for (int i = 0; i + 1 < kMany; ++i)
           if (::unlink((folder + "/" + name(i)).c_str()) != 0) return false;
         return true;
       },
       "1101"},
  };
  for (const auto& c : cases) {
    inOtherProcess(c.change);
    std::fill(std::begin(absent), std::end(absent), true);
    ASSERT_TRUE(namesSurelyAbsent(paths.data(), paths.size(), absent)) << c.step;
    for (size_t i = 0; i < asked.size(); ++i) {
      SearchRec rec;
      const bool found = findFirst(paths[i], 0, rec);
      findClose(rec);
      EXPECT_EQ(absent[i], c.absent[i] == '1') << c.step << ": " << asked[i];
      EXPECT_EQ(absent[i], !found) << c.step << ": " << asked[i];
    }
  }
}

// An entry made after its folder's names were kept is answered there as a regular file only
// once a stat found it one (the notice of its making does not tell its kind), and from then on
// until a change of it is heard: a link or a folder put under its name is no regular file.
TEST_F(OsFileTest, AnEntryAStatFoundARegularFileIsAnsweredThereUntilItChanges) {
  fs::create_directories(dir_ / "Kesobb");
  const std::string folder = native("Kesobb");
  const std::vector<std::string> asked = {"Uj.tdbt", "Masik.tdbt", "Nincs.tdbt"};
  std::vector<String> paths;
  for (const auto& n : asked) paths.push_back(path("Kesobb/" + n));
  bool absent[3], present[3];
  ASSERT_TRUE(namesSurelyAbsent(paths.data(), paths.size(), absent));  // the folder is kept from now on
  const auto make = [&](const std::string& Name) {
    return ::close(::open((folder + "/" + Name).c_str(), O_CREAT | O_WRONLY, 0644)) == 0;
  };
  const struct {
    const char* step;
    std::function<bool()> change;  // in the other process
    const char* stat;              // per asked name: 1 asked with fileExistsAsSearched first
    int found;                     // what that stat answers
    const char* absent;            // per asked name: 1 surely missing
    const char* present;           // per asked name: 1 surely there as a regular file
  } cases[] = {
      {"files made", [&] { return make("Uj.tdbt") && make("Masik.tdbt"); }, "000", 1, "001", "000"},
      {"one found by a stat", [] { return true; }, "100", 1, "001", "100"},
      {"the other found by a stat", [] { return true; }, "010", 1, "001", "110"},
      {"one replaced by a link",
       [&] {
         return ::unlink((folder + "/Uj.tdbt").c_str()) == 0 &&
                ::symlink((folder + "/Masik.tdbt").c_str(), (folder + "/Uj.tdbt").c_str()) == 0;
       },
       "000", 1, "001", "010"},
      {"the link asked by a stat", [] { return true; }, "100", 1, "001", "010"},
      {"the other replaced by a folder",
       [&] {
         return ::unlink((folder + "/Masik.tdbt").c_str()) == 0 && ::mkdir((folder + "/Masik.tdbt").c_str(), 0755) == 0;
       },
       "010", -1, "001", "000"},
      {"a missing name asked by a stat", [] { return true; }, "001", 0, "001", "000"},
  };
  for (const auto& c : cases) {
    inOtherProcess(c.change);
    for (size_t i = 0; i < asked.size(); ++i)
      if (c.stat[i] == '1') {
        EXPECT_EQ(fileExistsAsSearched(paths[i]), c.found) << c.step << ": " << asked[i];
      }
    std::fill(std::begin(absent), std::end(absent), false);
    std::fill(std::begin(present), std::end(present), true);
    ASSERT_TRUE(namesSurelyAbsent(paths.data(), paths.size(), absent, present)) << c.step;
    for (size_t i = 0; i < asked.size(); ++i) {
      EXPECT_EQ(absent[i], c.absent[i] == '1') << c.step << ": " << asked[i];
      EXPECT_EQ(present[i], c.present[i] == '1') << c.step << ": " << asked[i];
      struct stat st;
      if (present[i]) {
        EXPECT_TRUE(::lstat((folder + "/" + asked[i]).c_str(), &st) == 0 && S_ISREG(st.st_mode)) << c.step;
      }
    }
  }
}

TEST_F(OsFileTest, FindOfAMissingSpellingAnswersTheEntryInAnotherCase) {
  fs::create_directory(dir_ / "Mappa");
  writeFile("Mappa/Tabla.tdbt", "abc");
  writeFile("Mappa/Árvíztűrő.tdbt", "b");
  fs::create_directory(dir_ / "Mappa" / "Kesz.tdbt");
  writeFile("Mappa/KESZ.TDBT", "12");
  const struct {
    const char* asked;
    int attr;
    std::vector<std::string> found;  // in the order found; the first one's size is checked
    int size;
    int error;  // the last error of a search that finds nothing
  } cases[] = {
      {"Mappa/TABLA.TDBT", 0, {"Tabla.tdbt"}, 3, 0},
      {"MAPPA/tabla.tdbt", 0, {"Tabla.tdbt"}, 3, 0},  // the folder in another case too
      {"Mappa/árvíztűrő.TDBT", 0, {"Árvíztűrő.tdbt"}, 1, 0},
      {"Mappa/kesz.tdbt", 0, {"KESZ.TDBT"}, 2, 0},  // the folder of that name is not a file
      {"Mappa/tabl.tdbt", 0, {}, 0, errFileNotFound},
      {"Nincs/tabla.tdbt", 0, {}, 0, errPathNotFound},
  };
  for (const auto& c : cases) {
    std::vector<std::string> found;
    SearchRec rec;
    bool ok = findFirst(path(c.asked), c.attr, rec);
    if (!ok) {
      EXPECT_EQ(lastError(), c.error) << c.asked;
    } else {
      EXPECT_EQ(rec.Size, c.size) << c.asked;
    }
    for (; ok; ok = findNext(rec)) found.push_back(rtl::toUtf8(rec.Name));
    findClose(rec);
    EXPECT_EQ(found, c.found) << c.asked;
  }
  // Asked for folders too, both entries of the name are found, each once.
  std::set<std::string> both;
  SearchRec rec;
  for (bool ok = findFirst(path("Mappa/kesz.TDBT"), faDirectory, rec); ok; ok = findNext(rec))
    both.insert(rtl::toUtf8(rec.Name));
  findClose(rec);
  EXPECT_EQ(both, (std::set<std::string>{"Kesz.tdbt", "KESZ.TDBT"}));
}

TEST_F(OsFileTest, HandleNoticesThatItsFileWasReplaced) {
  writeFile("n.dat", "x");
  const int h = fileOpen(path("n.dat"), 0x42);
  ASSERT_GE(h, 0);
  EXPECT_TRUE(handleNamesFile(h));
  ::unlink(native("n.dat").c_str());  // behind the layer's back, as another system could
  EXPECT_FALSE(handleNamesFile(h));
  writeFile("n.dat", "y");
  EXPECT_FALSE(handleNamesFile(h));
  fileClose(h);
}

TEST(OsPath, WildcardMasks) {
  const struct {
    const char16_t* name;
    const char16_t* mask;
    bool match;
  } cases[] = {
      {u"a.txt", u"*.*", true},     {u"abc", u"*.*", true},        {u"abc", u"*", true},
      {u"Tabla.TDBT", u"*.tdbt", true}, {u"tabla.tdbi", u"*.tdbt", false}, {u"abc", u"abc.*", true},
      {u"abc.d", u"abc.*", true},   {u"abcd", u"abc.*", false},    {u"abc", u"*.", true},
      {u"abc.d", u"*.", false},     {u"ab", u"a?", true},          {u"a", u"a?", true},
      {u"abc", u"a?", false},       {u"a.t", u"a??.t", true},      {u"ab.t", u"a?.t", true},
      {u"t!idx.tdbi", u"t!*.tdbi", true}, {u"ŐSZ.dat", u"ősz.*", true}, {u"x", u"y", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(matchesMask(c.name, c.mask), c.match) << rtl::toUtf8(c.name) << " ~ " << rtl::toUtf8(c.mask);
}

TEST_F(OsFileTest, FindOfAnExactNameGivesItFirstAndThenItsOtherSpellings) {
  writeFile("Tabla.tdbt", "123");
  writeFile("TABLA.TDBT", "1");
  writeFile("other.tdbt", "");
  fs::create_directory(dir_ / "Sub");
  auto names = [&](const std::string& mask, int attr) {
    std::vector<std::string> found;
    SearchRec rec;
    for (bool ok = findFirst(path(mask), attr, rec); ok; ok = findNext(rec)) found.push_back(rtl::toUtf8(rec.Name));
    findClose(rec);
    return found;
  };
  // The name as spelled comes first, the other spelling after it, each once.
  EXPECT_EQ(names("Tabla.tdbt", 0), (std::vector<std::string>{"Tabla.tdbt", "TABLA.TDBT"}));
  EXPECT_EQ(names("TABLA.TDBT", 0), (std::vector<std::string>{"TABLA.TDBT", "Tabla.tdbt"}));
  const std::vector<std::string> lower = names("tabla.tdbt", 0);
  EXPECT_EQ(std::set<std::string>(lower.begin(), lower.end()), (std::set<std::string>{"Tabla.tdbt", "TABLA.TDBT"}));
  EXPECT_EQ(lower.size(), 2u);
  // Names beyond ASCII go on past the first answer the same way.
  writeFile("Árvíz.tdbt", "");
  writeFile("ÁRVÍZ.TDBT", "");
  EXPECT_EQ(names("Árvíz.tdbt", 0), (std::vector<std::string>{"Árvíz.tdbt", "ÁRVÍZ.TDBT"}));
  EXPECT_EQ(names("ÁRVÍZ.TDBT", 0), (std::vector<std::string>{"ÁRVÍZ.TDBT", "Árvíz.tdbt"}));
  // Its size and attributes are the file's; a folder is found only when asked for.
  SearchRec rec;
  ASSERT_TRUE(findFirst(path("Tabla.tdbt"), 0, rec));
  EXPECT_EQ(rec.Size, 3);
  EXPECT_EQ(rec.Attr & faDirectory, 0);
  findClose(rec);
  EXPECT_EQ(names("Sub", 0), std::vector<std::string>{});
  EXPECT_EQ(names("Sub", faDirectory), std::vector<std::string>{"Sub"});
  EXPECT_EQ(names("sub", faDirectory), std::vector<std::string>{"Sub"});
}

TEST_F(OsFileTest, FindHonoursTheAttributeMask) {
  writeFile("a.dat", "12345");
  writeFile("b.txt", "");
  writeFile(".hidden", "");
  fs::create_directory(dir_ / "sub.dat");
  auto names = [&](const std::string& mask, int attr) {
    std::set<std::string> found;
    SearchRec rec;
    for (bool ok = findFirst(path(mask), attr, rec); ok; ok = findNext(rec)) found.insert(rtl::toUtf8(rec.Name));
    findClose(rec);
    return found;
  };
  EXPECT_EQ(names("*.dat", 0), (std::set<std::string>{"a.dat"}));
  EXPECT_EQ(names("*.dat", faDirectory), (std::set<std::string>{"a.dat", "sub.dat"}));
  EXPECT_EQ(names("*.*", faAnyFile), (std::set<std::string>{"a.dat", "b.txt", ".hidden", "sub.dat"}));
  EXPECT_EQ(names("*", 0), (std::set<std::string>{"a.dat", "b.txt"}));
  SearchRec rec;
  ASSERT_TRUE(findFirst(path("A.DAT"), 0, rec));
  EXPECT_EQ(rec.Name, u"a.dat");
  EXPECT_EQ(rec.Size, 5);
  EXPECT_EQ(rec.Attr & faDirectory, 0);
  EXPECT_NE(rec.Time, 0);
  findClose(rec);
  EXPECT_FALSE(findFirst(path("*.zzz"), 0, rec));
  EXPECT_EQ(lastError(), errFileNotFound);
  findClose(rec);
  EXPECT_FALSE(findFirst(path("nodir/*.*"), 0, rec));
  EXPECT_EQ(lastError(), errPathNotFound);
  findClose(rec);
}

TEST_F(OsFileTest, FoldersAreCreatedAndRemoved) {
  EXPECT_TRUE(createDir(path("d1")));
  EXPECT_FALSE(createDir(path("D1")));
  EXPECT_EQ(lastError(), errAlreadyExists);
  EXPECT_FALSE(createDir(path("x/y")));
  EXPECT_EQ(lastError(), errPathNotFound);
  writeFile("d1/f", "");
  EXPECT_FALSE(removeDir(path("d1")));
  EXPECT_EQ(lastError(), errDirNotEmpty);
  fs::remove(dir_ / "d1" / "f");
  EXPECT_TRUE(removeDir(path("D1")));
}

TEST_F(OsFileTest, ResolvedPathFollowsLinksAndDots) {
  writeFile("real.dat", "x");
  fs::create_directory(dir_ / "sub");
  fs::create_symlink(dir_ / "real.dat", dir_ / "sub" / "link.dat");
  const String real = rtl::fromUtf8(fs::canonical(dir_ / "real.dat").string());
  EXPECT_EQ(resolvedPath(path("sub/../sub/link.dat")), real);
  EXPECT_EQ(resolvedPath(path("sub\\..\\REAL.DAT")), real);  // "\" and any case
  EXPECT_EQ(resolvedPath(path("missing.dat")), u"");
  EXPECT_EQ(lastError(), errFileNotFound);
}

TEST(OsPath, DosTime) {
  struct tm t {};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 15;
  t.tm_hour = 13;
  t.tm_min = 45;
  t.tm_sec = 30;
  t.tm_isdst = -1;
  const int32_t packed = dosDateTime(mktime(&t));
  EXPECT_EQ(static_cast<uint32_t>(packed) >> 16, (44u << 9) | (3u << 5) | 15u);
  EXPECT_EQ(packed & 0xFFFF, (13 << 11) | (45 << 5) | 15);
}

// --- Separate processes ---------------------------------------------------------------

TEST_F(OsFileTest, AnotherProcessSeesALockAndGetsError33) {
  writeFile("m.dat", "");
  const int a = fileOpen(path("m.dat"), 0x42);
  ASSERT_TRUE(lockRange(a, 40, 4));
  HelperProcess p({"try-lock", native("m.dat"), "42", "1"});
  EXPECT_EQ(p.answer(), "err 33");
  HelperProcess q({"try-lock", native("m.dat"), "44", "1"});
  EXPECT_EQ(q.answer(), "ok");
  fileClose(a);
}

TEST_F(OsFileTest, ALockIsFreedWhenItsHolderIsKilled) {
  writeFile("k.dat", "");
  HelperProcess holder({"hold-lock", native("k.dat"), "0", "4"});
  ASSERT_EQ(holder.answer(), "ok");
  const int a = fileOpen(path("k.dat"), 0x42);
  ASSERT_GE(a, 0);
  EXPECT_FALSE(lockRange(a, 2, 1));
  EXPECT_EQ(lastError(), errLockViolation);
  holder.kill();
  EXPECT_TRUE(lockRange(a, 0, 4));
  fileClose(a);
}

TEST_F(OsFileTest, AnExclusiveOpenRefusesOtherProcesses) {
  writeFile("x.dat", "");
  {
    HelperProcess holder({"hold-open", native("x.dat"), "0x12"});
    ASSERT_EQ(holder.answer(), "ok");
    EXPECT_EQ(fileOpen(path("x.dat"), 0x40), -1);
    EXPECT_EQ(lastError(), errSharingViolation);
    EXPECT_FALSE(deleteFile(path("x.dat")));
    holder.finish();
    const int h = fileOpen(path("x.dat"), 0x40);
    EXPECT_GE(h, 0);
    fileClose(h);
  }
  const int mine = fileOpen(path("x.dat"), 0x12);
  ASSERT_GE(mine, 0);
  HelperProcess other({"try-open", native("x.dat"), "0x40"});
  EXPECT_EQ(other.answer(), "err 32");
  fileClose(mine);
  HelperProcess again({"try-open", native("x.dat"), "0x42"});
  EXPECT_EQ(again.answer(), "ok");
}

}  // namespace

namespace {

// A child forked while a handle is open shares its open file. The parent's close gives back
// the record locks the handle held (a caller may leave a mutex to the close), though the
// child's copy keeps the open file; the child's close of its copy leaves them to the parent,
// also when another child came and went since the open.
TEST_F(OsFileTest, ACloseGivesBackTheLocksOfAHandleAForkedChildShares) {
  writeFile("f.dat", "");
  for (const bool parentCloses : {true, false}) {
    for (const bool earlierChild : {false, true}) {
      SCOPED_TRACE(std::string(parentCloses ? "the parent closes" : "the child closes") +
                   (earlierChild ? ", after an earlier child" : ""));
      const int a = fileOpen(path("f.dat"), 0x42);
      ASSERT_GE(a, 0);
      ASSERT_TRUE(lockRange(a, 0, 4));
      ASSERT_TRUE(lockRange(a, 85, 1));
      if (earlierChild) {
        const pid_t gone = ::fork();
        ASSERT_GE(gone, 0);
        if (gone == 0) ::_exit(0);
        ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
      }
      int ready[2], go[2];
      ASSERT_EQ(::pipe(ready), 0);
      ASSERT_EQ(::pipe(go), 0);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // Holds its copy until told to end, or closes it first.
        if (!parentCloses) fileClose(a);
        char c = 1;
        if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(2);
        ::_exit(0);
      }
      char c = 0;
      ASSERT_EQ(::read(ready[0], &c, 1), 1);
      if (parentCloses) {
        ASSERT_TRUE(fileClose(a));
      }
      const int b = fileOpen(path("f.dat"), 0x42);
      ASSERT_GE(b, 0);
      EXPECT_EQ(lockRange(b, 0, 4), parentCloses);
      EXPECT_EQ(lockRange(b, 85, 1), parentCloses);
      fileClose(b);
      ASSERT_EQ(::write(go[1], &c, 1), 1);
      int status = -1;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      if (!parentCloses) fileClose(a);
      for (const int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    }
  }
}

// One process creates and deletes a file over and over while this one opens it: every open
// that succeeds must be on the file its name shows, never on one deleted meanwhile.
TEST_F(OsFileTest, AnOpenNeverEndsOnAFileDeletedMeanwhile) {
  const String name = path("churn.dat");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int i = 0; i < 3000; ++i) {
      const int h = fileCreate(name);
      if (h >= 0) fileClose(h);
      deleteFile(name);
    }
    ::_exit(0);
  }
  // At least 3000 tries, and more while the other process runs and no open has succeeded yet:
  // a race without a single open would prove nothing.
  int opened = 0, stale = 0;
  bool childDone = false;
  for (int i = 0; i < 3000 || (opened == 0 && !childDone); ++i) {
    if (!childDone) childDone = ::waitpid(child, nullptr, WNOHANG) == child;
    const int h = fileOpen(name, 0x42);
    if (h < 0) continue;
    ++opened;
    if (!handleNamesFile(h)) ++stale;
    fileClose(h);
  }
  if (!childDone) ::waitpid(child, nullptr, 0);
  EXPECT_GT(opened, 0);
  EXPECT_EQ(stale, 0) << "of " << opened << " opens";
}

}  // namespace

// --- Races between processes and failing system calls -----------------------------------
//
// Each race runs a few thousand rounds by default; VELORIN_RACE_ROUNDS sets another count for
// long runs.

namespace {

struct HolderRace {
  std::atomic<int> done{0};
  std::atomic<int> held{0};
  std::atomic<int> lost{0};
};

// Two processes remove a file over and over (by deleting it, or by renaming it away and
// deleting the new name) while a third creates it and holds it: a removal must never take
// away the file the holder has open (a remover that opened an older file of that name, or
// found none for a moment, would otherwise remove the newer one).
TEST_F(OsFileTest, RemovalsNeverTakeAwayAFileAnotherProcessHolds) {
  const int rounds = raceRounds(1000);
  const String name = path("lock.dat");
  for (const bool byRename : {false, true}) {
    Shared<HolderRace> race;
    pid_t removers[2];
    for (int r = 0; r < 2; ++r) {
      const String away = path("away" + std::to_string(r) + ".dat");
      removers[r] = forkChild([&] {
        while (!race->done.load()) {
          if (!byRename)
            deleteFile(name);
          else if (renameFile(name, away))
            deleteFile(away);
        }
        return 0;
      });
    }
    const pid_t holder = forkChild([&] {
      for (int i = 0; i < rounds; ++i) {
        const int h = fileCreate(name);
        if (h < 0) continue;
        race->held.fetch_add(1);
        bool named = handleNamesFile(h);
        ::sched_yield();
        named = named && handleNamesFile(h);
        if (!named) race->lost.fetch_add(1);
        fileClose(h);
      }
      race->done.store(1);
      return 0;
    });
    EXPECT_EQ(waitChild(holder), 0);
    race->done.store(1);
    for (pid_t r : removers) EXPECT_EQ(waitChild(r), 0);
    std::printf("%s, %d rounds: %d files held, %d lost\n", byRename ? "renames" : "deletes", rounds,
                race->held.load(), race->lost.load());
    EXPECT_EQ(race->lost.load(), 0) << (byRename ? "renames" : "deletes");
    EXPECT_GT(race->held.load(), rounds / 10);
  }
}

// Closing a handle with a delete takes the file only from a name nobody else has open: the
// file stays (32) while another open of this process or of another process has it, or when
// the name was given to another file meanwhile (2). The handle is closed in every case.
TEST_F(OsFileTest, ClosingWithADeleteTakesTheFileOnlyWhenNoOtherOpenHasIt) {
  const String name = path("kozos.dat");
  const int shared = fmOpenReadWrite | fmShareDenyNone;
  struct Case {
    const char* what;
    std::function<void()> meanwhile;  // done while the handle is open
    std::function<void()> after;      // undone once the close has answered
    bool deleted;
    int error;
  };
  int other = -1;
  pid_t holder = -1;
  int ready[2] = {-1, -1}, release[2] = {-1, -1};
  const Case cases[] = {
      {"alone", [] {}, [] {}, true, errSuccess},
      {"another open here", [&] { other = fileOpen(name, shared); ASSERT_GE(other, 0); },
       [&] { EXPECT_TRUE(fileClose(other)); }, false, errSharingViolation},
      {"another process",
       [&] {
         ASSERT_EQ(::pipe(ready), 0);
         ASSERT_EQ(::pipe(release), 0);
         holder = forkChild([&] {
           const int h = fileOpen(name, shared);
           const char c = h >= 0 ? 'y' : 'n';
           if (::write(ready[1], &c, 1) != 1) return 2;
           char done;
           if (::read(release[0], &done, 1) != 1) return 3;
           return h >= 0 && fileClose(h) ? 0 : 1;
         });
         char c = 0;
         ASSERT_EQ(::read(ready[0], &c, 1), 1);
         ASSERT_EQ(c, 'y');
       },
       [&] {
         const char go = 'g';
         EXPECT_EQ(::write(release[1], &go, 1), 1);
         EXPECT_EQ(waitChild(holder), 0);
         for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
       },
       false, errSharingViolation},
      {"name given to another file",
       [&] {
         writeFile("masik.dat", "masik");
         ASSERT_EQ(::rename(native("masik.dat").c_str(), native("kozos.dat").c_str()), 0);
       },
       [] {}, false, errFileNotFound},
  };
  // The same, deleting through the handle and closing it only afterwards: the handle stays
  // open and reads its file either way. After a delete the name is free for a new file; after
  // a refusal the removing mark is given back, so the name opens again at once.
  for (const bool keepOpen : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(keepOpen ? "kept open, " : "closed, ") + c.what);
      fs::remove(dir_ / "kozos.dat");
      const int h = fileOpenAlways(name, shared);
      ASSERT_GE(h, 0);
      ASSERT_EQ(fileWrite(h, 0, "adat", 4), 4);
      c.meanwhile();
      const bool deleted = keepOpen ? fileDeleteKeepingOpen(h) : fileCloseDeleting(h);
      const int error = lastError();
      if (keepOpen) {
        EXPECT_TRUE(isOpenHandle(h));
        char back[4] = {};
        EXPECT_EQ(fileRead(h, 0, back, 4), 4);
        EXPECT_EQ(std::string(back, 4), "adat");
        const int again = fileOpenAlways(name, shared);
        EXPECT_GE(again, 0);
        if (again >= 0) {
          // A new file after the delete; the same one (or the name's new file) after a refusal.
          EXPECT_EQ(fileSize(again), c.deleted ? 0 : c.error == errFileNotFound ? 5 : 4);
          EXPECT_TRUE(fileClose(again));
        }
        if (c.deleted) fs::remove(dir_ / "kozos.dat");
        EXPECT_TRUE(fileClose(h));
      }
      c.after();
      EXPECT_EQ(deleted, c.deleted);
      EXPECT_EQ(error, c.error);
      EXPECT_FALSE(isOpenHandle(h));
      EXPECT_EQ(fs::exists(dir_ / "kozos.dat"), !c.deleted);
      if (!c.deleted) {
        EXPECT_EQ(readFile("kozos.dat"), c.error == errFileNotFound ? "masik" : "adat");
      }
    }
  }
  EXPECT_FALSE(fileCloseDeleting(12345));
  EXPECT_EQ(lastError(), errInvalidHandle);
  EXPECT_FALSE(fileDeleteKeepingOpen(12345));
  EXPECT_EQ(lastError(), errInvalidHandle);
}

// Processes open a shared file (making it when missing) and close it with a delete, over and
// over, as sessions log in and out of a lock file: a close that deletes must never take away
// the file another process has open, and every round of every process finds its file named.
TEST_F(OsFileTest, ClosesThatDeleteNeverTakeAwayAFileAnotherProcessHolds) {
  const int rounds = raceRounds(1000);
  const String name = path("zar.dat");
  Shared<HolderRace> race;
  pid_t children[3];
  for (pid_t& child : children)
    child = forkChild([&] {
      for (int i = 0; i < rounds; ++i) {
        const int h = fileOpenAlways(name, fmOpenReadWrite | fmShareDenyNone);
        if (h < 0) continue;
        race->held.fetch_add(1);
        bool named = handleNamesFile(h);
        ::sched_yield();
        named = named && handleNamesFile(h);
        if (!named) race->lost.fetch_add(1);
        fileCloseDeleting(h);
      }
      return 0;
    });
  for (pid_t child : children) EXPECT_EQ(waitChild(child), 0);
  std::printf("%d rounds: %d files held, %d lost\n", rounds, race->held.load(), race->lost.load());
  EXPECT_EQ(race->lost.load(), 0);
  EXPECT_GT(race->held.load(), rounds);
  EXPECT_FALSE(fs::exists(dir_ / "zar.dat"));  // the last one out deleted it
}

// Two processes racing for the same open or lock, round after round, without the right to
// override file permissions. Each child runs Setup once (0 when it went well), then in every
// round Try together with the other child (true when granted) and Release when granted.
struct GrantRace {
  ProcessBarrier barrier;
  ChildFailure failure[2];
  std::atomic<int> granted[2]{};
  std::atomic<int> both{0};
  std::atomic<int> one{0};
  std::atomic<int> none{0};
};

template <typename Setup, typename Try, typename Release>
int runGrantRounds(GrantRace& race, int me, int rounds, Setup& setup, Try& tryGrant, Release& release) {
  ChildFailure& failure = race.failure[me];
  CHILD_CHECK(failure, loseFileWriteOverride());
  int state = -1;
  if (const int status = setup(me, state, failure)) return status;
  for (int i = 0; i < rounds; ++i) {
    CHILD_CHECK(failure, race.barrier.wait(2));
    const bool ok = tryGrant(state);
    race.granted[me].store(ok ? 1 : 0);
    CHILD_CHECK(failure, race.barrier.wait(2));
    if (me == 0) {
      const int n = race.granted[0].load() + race.granted[1].load();
      (n == 2 ? race.both : n == 1 ? race.one : race.none).fetch_add(1);
    }
    if (ok) release(state);
    CHILD_CHECK(failure, race.barrier.wait(2));
  }
  return 0;
}

template <typename Setup, typename Try, typename Release>
void runGrantRace(GrantRace& race, int rounds, Setup setup, Try tryGrant, Release release) {
  pid_t children[2];
  for (int me = 0; me < 2; ++me)
    children[me] = forkChild([&, me] {
      const int status = runGrantRounds(race, me, rounds, setup, tryGrant, release);
      if (status != 0) race.barrier.abort();
      return status;
    });
  for (int me = 0; me < 2; ++me) EXPECT_EQ(waitChild(children[me]), 0) << race.failure[me].text;
  std::printf("%d rounds: both granted %d, one %d, none %d\n", rounds, race.both.load(), race.one.load(),
              race.none.load());
}

// A file this process may only read is opened with a read-only descriptor, which cannot take
// the open mutex: two exclusive opens at once must still never both be granted.
TEST_F(OsFileTest, TwoExclusiveOpensOfAReadOnlyFileAreNeverBothGranted) {
  writeFile("ro.dat", "read only");
  ::chmod(native("ro.dat").c_str(), 0444);
  const int rounds = raceRounds(3000);
  const String name = path("ro.dat");
  const std::string file = native("ro.dat");
  Shared<GrantRace> race;
  runGrantRace(
      *race, rounds,
      [&](int, int&, ChildFailure& failure) {
        CHILD_CHECK(failure, ::access(file.c_str(), W_OK) != 0);
        return 0;
      },
      [&](int& h) {
        h = fileOpen(name, fmOpenRead | fmShareExclusive);
        return h >= 0;
      },
      [](int& h) { fileClose(h); });
  EXPECT_EQ(race->both.load(), 0) << race->one.load() << " rounds granted one, " << race->none.load() << " none";
  EXPECT_GT(race->one.load(), 0);
}

// Two processes open one file at once, each for writing, in modes that exclude each other:
// every round exactly one of them is granted the open. Never both (each takes its marks
// before it looks for the other's), and never neither: an open that meets the other's marks
// takes its own again under the open mutex, and the first to hold the mutex is refused only
// by marks the other gives back before it takes its turn.
TEST_F(OsFileTest, TwoWritersOpeningInModesThatExcludeEachOtherAreGrantedExactlyOne) {
  writeFile("w.dat", "writers");
  const int rounds = raceRounds(1000);
  const String name = path("w.dat");
  const struct {
    int modes[2];
  } cases[] = {
      {{fmOpenReadWrite | fmShareExclusive, fmOpenReadWrite | fmShareExclusive}},
      {{fmOpenReadWrite | fmShareDenyWrite, fmOpenReadWrite | fmShareDenyNone}},
      {{fmOpenWrite | fmShareDenyNone, fmOpenReadWrite | fmShareDenyWrite}},
      {{fmOpenReadWrite | fmShareDenyRead, fmOpenReadWrite | fmShareDenyNone}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.modes[0]) + " against " + std::to_string(c.modes[1]));
    // A child's state is its mode in the low byte and, while it holds the file, its handle above.
    Shared<GrantRace> race;
    runGrantRace(
        *race, rounds,
        [&](int me, int& state, ChildFailure&) {
          state = c.modes[me];
          return 0;
        },
        [&](int& state) {
          const int h = fileOpen(name, state & 0xff);
          if (h < 0) return false;
          state = (h << 8) | (state & 0xff);
          return true;
        },
        [](int& state) {
          fileClose(state >> 8);
          state &= 0xff;
        });
    EXPECT_EQ(race->both.load(), 0);
    EXPECT_EQ(race->none.load(), 0);
    EXPECT_EQ(race->one.load(), rounds);
  }
  EXPECT_EQ(readFile("w.dat"), "writers");
}

// An exclusive lock through a read-only descriptor is never granted to two at once, neither
// to two opens of one process nor to two processes racing for it.
TEST_F(OsFileTest, ALockThroughAReadOnlyDescriptorIsExclusive) {
  writeFile("rl.dat", "read only");
  ::chmod(native("rl.dat").c_str(), 0444);
  const int rounds = raceRounds(3000);
  const String name = path("rl.dat");
  Shared<GrantRace> race;
  runGrantRace(
      *race, rounds,
      [&](int me, int& h, ChildFailure& failure) {
        h = fileOpen(name, fmOpenRead | fmShareDenyNone);
        CHILD_CHECK(failure, h >= 0);
        if (me == 0) {
          const int other = fileOpen(name, fmOpenRead | fmShareDenyNone);
          CHILD_CHECK(failure, other >= 0);
          CHILD_CHECK(failure, lockRange(h, 0, 4));
          CHILD_CHECK(failure, !lockRange(other, 3, 1) && lastError() == errLockViolation);
          CHILD_CHECK(failure, unlockRange(h, 0, 4));
          CHILD_CHECK(failure, lockRange(other, 0, 1));
          CHILD_CHECK(failure, fileClose(other));
        }
        return 0;
      },
      [](int& h) { return lockRange(h, 0, 1); }, [](int& h) { unlockRange(h, 0, 1); });
  EXPECT_EQ(race->both.load(), 0) << race->one.load() << " rounds granted one, " << race->none.load() << " none";
  EXPECT_GT(race->one.load(), 0);
}

// A holder that keeps the open mutex (a stalled or stopped process) makes opens, deletes and
// renames give up after a while with 32 instead of waiting for it in the kernel.
TEST_F(OsFileTest, AStalledOpenMutexEndsInASharingViolation) {
  writeFile("m.dat", "x");
  const int raw = ::open(native("m.dat").c_str(), O_RDWR);
  ASSERT_GE(raw, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareRangeStart + 8;  // the open mutex
  fl.l_len = 1;
  ASSERT_EQ(::fcntl(raw, F_OFD_SETLK, &fl), 0);
  {
    rtl::ManualClock clock;
    rtl::ClockOverride useClock(clock);
    EXPECT_EQ(fileOpen(path("m.dat"), 0x42), -1);
    EXPECT_EQ(lastError(), errSharingViolation);
    EXPECT_GE(clock.sleptMilliseconds(), 1000u);
    EXPECT_FALSE(deleteFile(path("m.dat")));
    EXPECT_EQ(lastError(), errSharingViolation);
    EXPECT_FALSE(renameFile(path("m.dat"), path("n.dat")));
    EXPECT_EQ(lastError(), errSharingViolation);
  }
  ::close(raw);
  EXPECT_TRUE(fs::exists(dir_ / "m.dat"));
  const int h = fileOpen(path("m.dat"), 0x42);
  EXPECT_GE(h, 0);
  fileClose(h);
}

// On a share mounted without lock support every lock call fails: files still open, but a
// lock, a delete or a rename, which cannot learn whether the file is open, is refused with
// 1000 and leaves the file where it was.
TEST_F(OsFileTest, WithoutLockSupportDeleteAndRenameAreRefused) {
  writeFile("a.dat", "a");
  writeFile("b.dat", "b");
  Shared<ChildFailure> failure;
  const pid_t child = forkChild([&] {
    CHILD_CHECK(*failure, failSyscall(SYS_fcntl, ENOLCK, F_OFD_GETLK, F_OFD_SETLKW));
    const int h = fileOpen(path("a.dat"), 0x42);
    CHILD_CHECK(*failure, h >= 0);
    CHILD_CHECK(*failure, !lockRange(h, 0, 1) && lastError() == errNoLockingSupport);
    CHILD_CHECK(*failure, fileClose(h));
    CHILD_CHECK(*failure, !deleteFile(path("a.dat")) && lastError() == errNoLockingSupport);
    CHILD_CHECK(*failure, !renameFile(path("b.dat"), path("c.dat")) && lastError() == errNoLockingSupport);
    return 0;
  });
  EXPECT_EQ(waitChild(child), 0) << failure->text;
  EXPECT_EQ(readFile("a.dat"), "a");
  EXPECT_EQ(readFile("b.dat"), "b");
  EXPECT_FALSE(fs::exists(dir_ / "c.dat"));
}

// Where the kernel refuses a rename that must not replace its target (as the network file
// system's client does), renames still work and still refuse an existing target.
TEST_F(OsFileTest, RenameWithoutTheNoReplaceFlagStillRefusesAnExistingTarget) {
  writeFile("a.dat", "a");
  writeFile("b.dat", "b");
  Shared<ChildFailure> failure;
  const pid_t child = forkChild([&] {
    CHILD_CHECK(*failure, failSyscall(SYS_renameat2, EINVAL));
    CHILD_CHECK(*failure, renameFile(path("a.dat"), path("c.dat")));
    CHILD_CHECK(*failure, !renameFile(path("c.dat"), path("B.DAT")) && lastError() == errAlreadyExists);
    CHILD_CHECK(*failure, !renameFile(path("none.dat"), path("d.dat")) && lastError() == errFileNotFound);
    return 0;
  });
  EXPECT_EQ(waitChild(child), 0) << failure->text;
  EXPECT_FALSE(fs::exists(dir_ / "a.dat"));
  EXPECT_EQ(readFile("c.dat"), "a");
  EXPECT_EQ(readFile("b.dat"), "b");
  EXPECT_FALSE(fs::exists(dir_ / "d.dat"));
}

// The descriptors this process has open on files in Dir.
int descriptorsOpenIn(const fs::path& dir) {
  const std::string prefix = fs::canonical(dir).string() + "/";
  int n = 0;
  std::error_code gone;  // the descriptor of the listing itself is gone when it is asked
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const fs::path target = fs::read_symlink(entry.path(), gone);
    if (!gone && target.string().compare(0, prefix.size(), prefix) == 0) ++n;
  }
  return n;
}

// Handles are used by other threads while their owners close, reopen and delete them: every
// call on a handle closed meanwhile answers 6, one on a handle open answers what the open file
// holds, and a close waits for the calls that still use the handle's record (the address
// sanitizer sees any use of a freed one). The owners' own calls are never disturbed.
TEST_F(OsFileTest, CallsOnAHandleThatAnotherThreadClosesMeanwhileStaySafe) {
  constexpr int kOwners = 3;
  constexpr int kStrangers = 3;
  constexpr int64_t kSize = 512;
  const int rounds = raceRounds(600);
  std::string content(kSize, '\0');
  for (int64_t i = 0; i < kSize; ++i) content[i] = static_cast<char>('a' + i % 26);
  for (int o = 0; o < kOwners; ++o) writeFile("own" + std::to_string(o) + ".dat", content);

  std::atomic<int> published[kOwners];
  for (auto& p : published) p.store(-1);
  std::atomic<int> ownersLeft{kOwners};
  std::string failures[kOwners + kStrangers];
  long strangerCalls[kStrangers] = {};

  auto owner = [&](int o) {
    std::string& failure = failures[o];
    const String name = path("own" + std::to_string(o) + ".dat");
    char buf[kSize];
    for (int i = 0; i < rounds && failure.empty(); ++i) {
      int h = fileOpen(name, fmOpenReadWrite | fmShareExclusive);
      if (h < 0) {
        failure = "open failed with " + std::to_string(lastError());
        break;
      }
      published[o].store(h);
      if (fileWrite(h, 0, content.data(), kSize) != kSize) failure = "write";
      if (!lockRange(h, 0, 10)) failure = "lock " + std::to_string(lastError());
      if (fileRead(h, 0, buf, kSize) != kSize || std::string(buf, kSize) != content) failure = "read";
      if (fileSizeAtOpen(h) != kSize || fileSize(h) != kSize) failure = "size";
      if (!handleNamesFile(h)) failure = "name";
      if (i % 8 == 3 && fileReopen(h) != h) failure = "reopen " + std::to_string(lastError());
      if (!unlockRange(h, 0, 10)) failure = "unlock " + std::to_string(lastError());
      if (i % 16 == 7) {
        // The file goes with the close and comes back with the same bytes.
        if (!fileCloseDeleting(h)) failure = "close deleting " + std::to_string(lastError());
        h = fileCreate(name);
        if (h < 0 || fileWrite(h, 0, content.data(), kSize) != kSize) failure = "create";
      }
      if (h >= 0 && !fileClose(h)) failure = "close " + std::to_string(lastError());
    }
    ownersLeft.fetch_sub(1);
  };
  // Strangers use whatever handle an owner published last, open or closed by now, and lock
  // only ranges of their own, far from the owners' ones.
  auto stranger = [&](int k) {
    std::string& failure = failures[kOwners + k];
    const int64_t mine = 1000 + k;
    char buf[kSize];
    for (int i = 0; ownersLeft.load() > 0 && failure.empty(); ++i) {
      const int h = published[i % kOwners].load();
      if (h < 0) continue;
      ++strangerCalls[k];
      const int64_t r = fileRead(h, 0, buf, kSize);
      if (r < 0 ? lastError() != errInvalidHandle : std::string(buf, r) != content.substr(0, r))
        failure = "read answered " + std::to_string(r) + " with " + std::to_string(lastError());
      if (lockRange(h, mine, 1)) {
        if (!unlockRange(h, mine, 1) && lastError() != errInvalidHandle && lastError() != errNotLocked)
          failure = "unlock answered " + std::to_string(lastError());
      } else if (lastError() != errInvalidHandle) {
        failure = "lock answered " + std::to_string(lastError());
      }
      const int64_t atOpen = fileSizeAtOpen(h);
      if (atOpen != kSize && atOpen != 0 && !(atOpen == -1 && lastError() == errInvalidHandle))
        failure = "size at open " + std::to_string(atOpen);
      if (!handleNamesFile(h) && lastError() != errInvalidHandle && lastError() != errSuccess)
        failure = "name answered " + std::to_string(lastError());
      isOpenHandle(h);
    }
  };
  std::vector<std::thread> threads;
  for (int o = 0; o < kOwners; ++o) threads.emplace_back(owner, o);
  for (int k = 0; k < kStrangers; ++k) threads.emplace_back(stranger, k);
  for (auto& t : threads) t.join();

  for (int t = 0; t < kOwners + kStrangers; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  for (int k = 0; k < kStrangers; ++k) EXPECT_GT(strangerCalls[k], 0) << "stranger " << k;
  // Every close closed its descriptor, and no lock outlived its open.
  EXPECT_EQ(descriptorsOpenIn(dir_), 0);
  for (int o = 0; o < kOwners; ++o) {
    const int h = fileOpen(path("own" + std::to_string(o) + ".dat"), fmOpenReadWrite | fmShareExclusive);
    ASSERT_GE(h, 0);
    EXPECT_TRUE(lockRange(h, 0, 4096));
    EXPECT_EQ(readFile("own" + std::to_string(o) + ".dat"), content);
    EXPECT_TRUE(fileClose(h));
  }
}

// A handle numbered far beyond the first ones behaves as any other, and a number that no open
// ever had is no handle.
TEST_F(OsFileTest, HandlesOfHighNumbersWorkAsLowOnes) {
  for (const int never : {-1, -7, 1 << 20, (1 << 30) + 5, 0x7FFFFFFF}) {
    EXPECT_FALSE(isOpenHandle(never)) << never;
    char c;
    EXPECT_EQ(fileRead(never, 0, &c, 1), -1);
    EXPECT_EQ(lastError(), errInvalidHandle);
    EXPECT_FALSE(lockRange(never, 0, 1));
    EXPECT_EQ(lastError(), errInvalidHandle);
    EXPECT_FALSE(fileClose(never));
    EXPECT_EQ(lastError(), errInvalidHandle);
  }
  writeFile("high.dat", "high numbers");
  const String name = path("high.dat");
  Shared<ChildFailure> failure;
  const pid_t child = forkChild([&] {
    // The child fills every number below 2100 so that its open gets a higher one.
    struct rlimit limit;
    CHILD_CHECK(*failure, ::getrlimit(RLIMIT_NOFILE, &limit) == 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 4096) return 2;  // cannot be tried here
    limit.rlim_cur = 4096;
    CHILD_CHECK(*failure, ::setrlimit(RLIMIT_NOFILE, &limit) == 0);
    const int base = ::open("/dev/null", O_RDONLY);
    CHILD_CHECK(*failure, base >= 0);
    for (int n = 0; n < 2100; ++n) ::fcntl(base, F_DUPFD, n);
    const int h = fileOpen(name, fmOpenReadWrite | fmShareDenyNone);
    CHILD_CHECK(*failure, h >= 2100);
    CHILD_CHECK(*failure, isOpenHandle(h) && !isOpenHandle(h - 1) && !isOpenHandle(h - 1024));
    char buf[12];
    CHILD_CHECK(*failure, fileRead(h, 0, buf, 12) == 12 && std::string(buf, 12) == "high numbers");
    CHILD_CHECK(*failure, fileWrite(h, 0, "HIGH", 4) == 4);
    CHILD_CHECK(*failure, lockRange(h, 0, 4) && !lockRange(h, 2, 1) && lastError() == errLockViolation);
    CHILD_CHECK(*failure, unlockRange(h, 0, 4));
    CHILD_CHECK(*failure, fileSizeAtOpen(h) == 12 && fileReopen(h) == h);
    CHILD_CHECK(*failure, fileClose(h) && !isOpenHandle(h) && !fileClose(h));
    return 0;
  });
  const int status = waitChild(child);
  if (status == 2) GTEST_SKIP() << "the descriptor limit is below 4096";
  EXPECT_EQ(status, 0) << failure->text;
  EXPECT_EQ(readFile("high.dat"), "HIGH numbers");
}

}  // namespace
