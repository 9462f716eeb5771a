// The fault-injecting file system the engine tests share: which calls its rules hit and
// what a hit call answers.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/os/OsError.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;
using testsupport::FaultFileSystem;
using testsupport::FaultMode;
using testsupport::FaultOp;
using testsupport::kEveryLater;

namespace {

// Names resolve against dir_, the folder content() reads directly, so a test can compare what a
// call answered with what reached the disk.
class FaultFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::testDir("ff_");
    fsys_.SetBaseDirectory(rtl::fromUtf8(dir_.string()));
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::int32_t create(const String& name) {
    const std::int32_t h = fsys_.CreateFile(name);
    EXPECT_TRUE(ZazFileSystem::IsValidHandle(h));
    return h;
  }
  // Reads through std::ifstream and not fsys_, so no rule can hit it and it adds nothing to the
  // call counts. A file that cannot be opened gives an empty string.
  std::string content(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  fs::path dir_;
  FaultFileSystem fsys_;
};

TEST_F(FaultFileSystemTest, WritesFailFromTheNthForTheGivenTimes) {
  const std::int32_t h = create(u"a.dat");
  fsys_.addFault(FaultOp::Write, 2).times(2);
  // Calls 1..5 of the rule: the 2nd and 3rd fail and write nothing.
  const int expected[] = {1, -1, -1, 1, 1};
  for (int i = 0; i < 5; ++i) {
    const char c = static_cast<char>('a' + i);
    EXPECT_EQ(fsys_.FileWrite(h, i, &c, 1), expected[i]) << "write " << i + 1;
    if (expected[i] < 0) {
      EXPECT_EQ(fsys_.GetLastError(), os::errWriteFault);
    }
  }
  fsys_.CloseFile(h);
  // The failed writes left offsets 1 and 2 untouched and the write at offset 3 went past them, so
  // they read as zero bytes. The length 5 is spelled out because the literal contains NULs.
  EXPECT_EQ(content("a.dat"), std::string("a\0\0de", 5));
  EXPECT_EQ(fsys_.calls(FaultOp::Write), 5);
  EXPECT_EQ(fsys_.hits(FaultOp::Write), 2);
}

TEST_F(FaultFileSystemTest, ShortAndFailedReadsAndWritesUntilCleared) {
  const std::int32_t h = create(u"b.dat");
  ASSERT_EQ(fsys_.FileWrite(h, 0, "0123456789", 10), 10);
  // This rule starts at the first write and stays until clearFaults. A short call handles half the
  // bytes: 10 become 5, 2 become 1.
  fsys_.addFault(FaultOp::Write).times(kEveryLater).mode(FaultMode::Short);
  EXPECT_EQ(fsys_.FileWrite(h, 0, "abcdefghij", 10), 5);
  EXPECT_EQ(fsys_.FileWrite(h, 5, "XY", 2), 1);
  fsys_.addFault(FaultOp::Read).mode(FaultMode::Short);
  // Both read rules count the same calls: the first read is cut short, the second fails with the
  // error given here.
  fsys_.addFault(FaultOp::Read, 2).error(os::errDiskFull);
  char buf[10] = {};
  EXPECT_EQ(fsys_.FileRead(h, 0, buf, 10), 5);
  EXPECT_EQ(std::string(buf, 5), "abcde");
  EXPECT_EQ(fsys_.FileRead(h, 0, buf, 10), -1);
  EXPECT_EQ(fsys_.GetLastError(), os::errDiskFull);
  fsys_.clearFaults();
  EXPECT_EQ(fsys_.FileRead(h, 0, buf, 10), 10);
  // The first short write left abcde and the second X; Y was dropped, so 6789 still stands from
  // the full write.
  EXPECT_EQ(std::string(buf, 10), "abcdeX6789");
  fsys_.CloseFile(h);
}

TEST_F(FaultFileSystemTest, LocksAndFlushesFailOrAreHeldAndRulesKeepToTheirFile) {
  const std::int32_t a = create(u"Tabla.dat");
  const std::int32_t b = create(u"other.dat");
  // The name matches without its folder and in any case; calls on other files do not count.
  fsys_.addFault(FaultOp::Lock).mode(FaultMode::Busy).onFile(u"sub/TABLA.DAT");
  fsys_.addFault(FaultOp::Lock, 2).onFile(u"tabla.dat");
  fsys_.addFault(FaultOp::Flush).onFile(u"other.dat");
  EXPECT_EQ(fsys_.LockFile(b, 0, 1, true), 1);
  EXPECT_EQ(fsys_.LockFile(a, 0, 1, true), 0);
  // The answers differ by outcome: 1 for a lock taken, 0 for a busy one, the negated error code
  // for a failure.
  EXPECT_EQ(fsys_.LockFile(a, 0, 1, true), -os::errGeneralFailure);
  EXPECT_EQ(fsys_.GetLastError(), os::errGeneralFailure);
  EXPECT_EQ(fsys_.LockFile(a, 0, 1, true), 1);
  EXPECT_TRUE(fsys_.flushFile(a));
  EXPECT_FALSE(fsys_.flushFile(b));
  EXPECT_EQ(fsys_.GetLastError(), os::errWriteFault);
  EXPECT_TRUE(fsys_.flushFile(b));
  // The totals span files: three locks on a and one on b make 4 calls, 2 of them hit.
  EXPECT_EQ(fsys_.calls(FaultOp::Lock), 4);
  EXPECT_EQ(fsys_.hits(FaultOp::Lock), 2);
  fsys_.CloseFile(a);
  fsys_.CloseFile(b);
}

}  // namespace
