#include "engine/tables/VuvLocalSession.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/RtlString.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;

namespace {

String u16(const fs::path& p) { return String(p.u16string()); }

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void touch(const fs::path& p, const std::string& text = "x") { std::ofstream(p, std::ios::binary) << text; }

// Draws Count station numbers in a forked child (whose run-time Random is seeded with the
// same value as every other child's) and hands them back through a pipe.
std::vector<std::uint32_t> drawInChild(int Count) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    SetRandSeed(12345);
    for (int i = 0; i < Count; ++i) {
      std::uint32_t n = tables::drawStationNumber();
      if (::write(fds[1], &n, sizeof n) != sizeof n) ::_exit(2);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::vector<std::uint32_t> numbers(Count);
  std::size_t want = numbers.size() * sizeof(std::uint32_t), got = 0;
  auto* bytes = reinterpret_cast<char*>(numbers.data());
  while (got < want) {
    ssize_t n = ::read(fds[0], bytes + got, want - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(got, want);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return numbers;
}

TEST(LocalSessionStation, NumbersAreInRangeAndNeverZero) {
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 20000; ++i) {
    std::uint32_t n = tables::drawStationNumber();
    ASSERT_GE(n, 1u);
    ASSERT_LE(n, 2147483646u);
    seen.insert(n);
  }
  // 20,000 draws out of 2^31 numbers: a repeat is possible but more than a handful is not.
  EXPECT_GT(seen.size(), 19990u);
}

TEST(LocalSessionStation, ProcessesDrawTheirOwnSequencesWhateverTheRuntimeSeed) {
  // The parent draws first, so each forked child inherits a generator that is already
  // seeded; both must still walk sequences of their own.
  tables::drawStationNumber();
  std::vector<std::uint32_t> a = drawInChild(8);
  std::vector<std::uint32_t> b = drawInChild(8);
  std::vector<std::uint32_t> parent;
  for (int i = 0; i < 8; ++i) parent.push_back(tables::drawStationNumber());
  EXPECT_NE(a, b);
  EXPECT_NE(a, parent);
  EXPECT_NE(b, parent);
  // Seeding the run-time library's generator does not touch the station numbers.
  SetRandSeed(12345);
  std::uint32_t first = tables::drawStationNumber();
  SetRandSeed(12345);
  std::uint32_t second = tables::drawStationNumber();
  EXPECT_NE(first, second);
}

TEST(LocalSessionUserBreak, HookIsAskedAndDefaultIsNoBreak) {
  tables::UserBreakHook before = tables::setUserBreakHook({});
  EXPECT_FALSE(tables::userBreakRequested());
  int asked = 0;
  bool answer = true;
  tables::setUserBreakHook([&] {
    ++asked;
    return answer;
  });
  EXPECT_TRUE(tables::userBreakRequested());
  answer = false;
  EXPECT_FALSE(tables::userBreakRequested());
  EXPECT_EQ(asked, 2);
  // A hook that removes itself while it is asked (the lock is not held around the call).
  tables::setUserBreakHook([] {
    tables::setUserBreakHook({});
    return true;
  });
  EXPECT_TRUE(tables::userBreakRequested());
  EXPECT_FALSE(tables::userBreakRequested());
  tables::setUserBreakHook(before);
}

TEST(LocalSessionFolder, ControlFileNames) {
  struct Case {
    const char16_t* folder;
    const char16_t* expected;
  } cases[] = {
      {u"/data/Iktato", u"/data/Iktato/Iktato.tdbd"},
      {u"/data/Iktato/", u"/data/Iktato/Iktato.tdbd"},
      {u"/data/db.v2", u"/data/db.v2/db.tdbd"},
      {u"\\data\\Iktato", u"/data/Iktato/Iktato.tdbd"},
  };
  for (const Case& c : cases) EXPECT_EQ(tables::controlFilePath(c.folder), String(c.expected));
}

TEST(LocalSessionFolder, ControlFileWrittenOnceWithItsExactText) {
  fs::path dir = testsupport::testDir("ls_");
  fs::path db = dir / "Iktato";
  ASSERT_EQ(tables::createDatabaseFolder(u16(db)), 0);
  ASSERT_TRUE(tables::ensureControlFile(u16(db)));
  fs::path control = db / "Iktato.tdbd";
  std::string text = readAll(control);
  EXPECT_EQ(text, "ZuzudEV database control file for directory-based database");
  EXPECT_EQ(text.size(), 58u);
  // A second open leaves an existing file alone, whatever it holds.
  touch(control, "kept");
  ASSERT_TRUE(tables::ensureControlFile(u16(db)));
  EXPECT_EQ(readAll(control), "kept");
  // A folder that does not exist: no control file.
  EXPECT_FALSE(tables::ensureControlFile(u16(dir / "missing")));
}

TEST(LocalSessionFolder, CreatingTheFolder) {
  fs::path dir = testsupport::testDir("ls_");
  EXPECT_EQ(tables::createDatabaseFolder(u16(dir / "a" / "b" / "db")), 0);
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "db"));
  EXPECT_EQ(tables::createDatabaseFolder(u16(dir / "a" / "b" / "db")), 0);
  touch(dir / "plain");
  EXPECT_EQ(tables::createDatabaseFolder(u16(dir / "plain" / "db")), -54);
  EXPECT_EQ(tables::createDatabaseFolder(u16(dir / "plain")), -54);
}

TEST(LocalSessionFolder, DeletingKeepsEveryFileThatIsNotTheDatabases) {
  fs::path db = testsupport::testDir("ls_") / "Reg";
  fs::create_directories(db / "sub");
  ASSERT_TRUE(tables::ensureControlFile(u16(db)));
  for (const char* name : {"Iktkonyv.tdbt", "Iktkonyv.tdbm", "Iktkonyv!sys_Primary.tdbi", "Partner.tdbt"})
    touch(db / name);
  for (const char* name : {"notes.txt", "Other.tdbt", "sub/Iktkonyv.tdbt", ".hidden"}) touch(db / name);
  TStringList files;
  for (const char16_t* name : {u"Iktkonyv.tdbt", u"Iktkonyv.tdbm", u"Iktkonyv!sys_Primary.tdbi", u"Partner.tdbt",
                               u"Partner.tdbm"})
    files.Add(name);
  files.Add(u16(db / "Partner.tdbb"));  // absolute names too; neither of the last two exists
  EXPECT_TRUE(tables::deleteDatabaseFiles(u16(db), files));
  std::set<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(db)) left.insert(fs::relative(e.path(), db).string());
  EXPECT_EQ(left, (std::set<std::string>{"notes.txt", "Other.tdbt", "sub", "sub/Iktkonyv.tdbt", ".hidden"}));
}

}  // namespace
