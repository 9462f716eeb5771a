#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvRedoLog.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/storage/dwCompoundFile.h"
#include "platform/os/OsError.h"
#include "tests/support/TestWorkDir.h"
#include "tests/support/FaultFileSystem.h"

namespace fs = std::filesystem;

namespace {

class VuvRedoLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::testDir("rl_");
    fsys_.SetBaseDirectory(rtl::fromUtf8(dir_.string()));
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string readFile(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void writeFile(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  static std::vector<std::uint8_t> record(int size, std::uint8_t seed) {
    std::vector<std::uint8_t> r(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) r[static_cast<size_t>(i)] = static_cast<std::uint8_t>(seed + i);
    return r;
  }
  static TVuvBlobData blob(int fieldNo, AnsiString ansi, String wide = String()) {
    TVuvBlobData b;
    b.FieldNo = fieldNo;
    b.AnsiData = std::move(ansi);
    b.WideData = std::move(wide);
    return b;
  }

  fs::path dir_;
  testsupport::FaultFileSystem fsys_;
};

TEST_F(VuvRedoLogTest, FileNamesFollowTheTableLevel) {
  const struct {
    const char16_t* table;
    std::int16_t level;
    bool rel;
    const char16_t* name;
  } cases[] = {
      {u"Iktkonyv", 6, false, u"Iktkonyv.tdbr"}, {u"Iktkonyv.tdbt", 6, true, u"Iktkonyv.tdbr"},
      {u"kapcs.rel", 5, true, u"kapcs.rtr"},     {u"tabla.dat", 4, false, u"tabla.tra"},
  };
  for (const auto& c : cases) EXPECT_EQ(TVuvRedoLog(fsys_, c.table, c.level, c.rel, 10).FileName(), c.name);
  EXPECT_FALSE(fs::exists(dir_ / "Iktkonyv.tdbr"));  // making the object touches no file
}

TEST_F(VuvRedoLogTest, HeaderOnlyAndActionSizes) {
  TVuvRedoLog log(fsys_, u"t", 6, false, 100);
  ASSERT_EQ(log.NewFile(), 0);
  EXPECT_EQ(readFile("t.tdbr"), std::string("\xB0\xC0\xD0\xE0\0\0\0\0", 8));
  log.LogInsert(7);
  EXPECT_EQ(fs::file_size(dir_ / "t.tdbr"), 8u + 9u);
  const auto rec = record(100, 1);
  log.LogUpdate(7, rec.data(), {});
  EXPECT_EQ(fs::file_size(dir_ / "t.tdbr"), 8u + 9u + 109u);
  log.Close();

  TVuvRedoLog empty(fsys_, u"e", 6, false, 100);
  ASSERT_EQ(empty.NewFile(), 0);
  empty.Close();
  ASSERT_EQ(empty.Open(), 0);
  EXPECT_FALSE(empty.ReadPriorAction());
}

TEST_F(VuvRedoLogTest, TheBytesOfAnUpdateWithItsBlobEntries) {
  TVuvRedoLog log(fsys_, u"b", 6, false, 3);
  ASSERT_EQ(log.NewFile(), 0);
  const std::uint8_t rec[3] = {0xAA, 0xBB, 0xCC};
  log.LogUpdate(0x01020304, rec, {blob(2, "xy"), blob(0, "ignored"), blob(5, "", u"ő")});
  log.Close();
  const std::string expected = std::string("\xB0\xC0\xD0\xE0\0\0\0\0", 8) +
                               std::string("\x01\x04\x03\x02\x01\xAA\xBB\xCC\x08\0\0\0", 12) +
                               std::string("\x03\x02\0\0\0xy\x07\0\0\0", 11) +
                               std::string("\x04\x05\0\0\0\x51\x01\x07\0\0\0", 11);
  EXPECT_EQ(readFile("b.tdbr"), expected);
}

TEST_F(VuvRedoLogTest, ActionsComeBackInReverseWithTheirOwnBlobs) {
  const int size = 16;
  const auto before1 = record(size, 10), before2 = record(size, 50), deleted = record(size, 90);
  {
    TVuvRedoLog log(fsys_, u"Tabla", 6, false, size);
    ASSERT_EQ(log.NewFile(), 0);
    log.LogInsert(1);
    log.LogUpdate(2, before1.data(), {blob(3, "régi memó")});
    log.LogUpdate(4, before2.data(), {blob(0, "free"), blob(1, "", u"széles"), blob(2, "")});
    log.LogInsert(5);
    log.LogDelete(6, deleted.data(), {blob(1, "a"), blob(2, std::string("\0b", 2)), blob(3, "", u"w")});
  }  // destroying the object leaves the file
  TVuvRedoLog log(fsys_, u"TABLA", 6, false, size);
  ASSERT_EQ(log.Open(), 0);

  ASSERT_TRUE(log.ReadPriorAction());
  EXPECT_EQ(log.LastActionKind(), takDelete);
  EXPECT_EQ(log.LastActionRecordNo(), 6);
  EXPECT_EQ(std::vector<std::uint8_t>(log.LastActionRecBuffer(), log.LastActionRecBuffer() + size), deleted);
  ASSERT_EQ(log.LastActionBlobs().size(), 3u);
  EXPECT_EQ(log.LastActionBlobs()[0].AnsiData, "a");
  EXPECT_EQ(log.LastActionBlobs()[1].AnsiData, std::string("\0b", 2));
  EXPECT_EQ(log.LastActionBlobs()[2].WideData, u"w");
  EXPECT_EQ(log.LastActionBlobs()[2].FieldNo, 3);

  ASSERT_TRUE(log.ReadPriorAction());
  EXPECT_EQ(log.LastActionKind(), takInsert);
  EXPECT_EQ(log.LastActionRecordNo(), 5);
  EXPECT_TRUE(log.LastActionBlobs().empty());

  ASSERT_TRUE(log.ReadPriorAction());
  EXPECT_EQ(log.LastActionKind(), takUpdate);
  EXPECT_EQ(log.LastActionRecordNo(), 4);
  EXPECT_EQ(std::vector<std::uint8_t>(log.LastActionRecBuffer(), log.LastActionRecBuffer() + size), before2);
  ASSERT_EQ(log.LastActionBlobs().size(), 2u);
  EXPECT_EQ(log.LastActionBlobs()[0].FieldNo, 1);
  EXPECT_EQ(log.LastActionBlobs()[0].WideData, u"széles");
  EXPECT_EQ(log.LastActionBlobs()[1].FieldNo, 2);  // an empty memo: kind 3 without data
  EXPECT_TRUE(log.LastActionBlobs()[1].AnsiData.empty());
  EXPECT_TRUE(log.LastActionBlobs()[1].WideData.empty());

  ASSERT_TRUE(log.ReadPriorAction());
  EXPECT_EQ(log.LastActionKind(), takUpdate);
  EXPECT_EQ(log.LastActionRecordNo(), 2);
  ASSERT_EQ(log.LastActionBlobs().size(), 3u);
  EXPECT_EQ(log.LastActionBlobs()[0].FieldNo, 0);  // columns without logged data stay empty
  EXPECT_EQ(log.LastActionBlobs()[1].FieldNo, 0);
  EXPECT_EQ(log.LastActionBlobs()[2].AnsiData, "régi memó");

  ASSERT_TRUE(log.ReadPriorAction());
  EXPECT_EQ(log.LastActionKind(), takInsert);
  EXPECT_EQ(log.LastActionRecordNo(), 1);
  EXPECT_FALSE(log.ReadPriorAction());
  EXPECT_FALSE(log.ReadPriorAction());

  log.Erase();
  EXPECT_FALSE(fs::exists(dir_ / "Tabla.tdbr"));
}

TEST_F(VuvRedoLogTest, LogsThatAreNotWholeAreRefused) {
  {
    TVuvRedoLog log(fsys_, u"good", 6, false, 4);
    ASSERT_EQ(log.NewFile(), 0);
    const std::uint8_t rec[4] = {1, 2, 3, 4};
    log.LogInsert(1);
    log.LogDelete(2, rec, {blob(1, "memo")});
  }
  const std::string good = readFile("good.tdbr");
  std::string wrongMagic = good;
  wrongMagic[0] = 'X';
  std::string badTrailer = good;
  badTrailer[good.size() - 4] = 100;  // a trailer longer than the file
  std::string unknownKind = good;
  unknownKind[8 + 9] = 7;
  // A file too short for the header is told apart: its writer died before the header went.
  const struct {
    const char* what;
    std::string content;
    std::int16_t answer;
  } cases[] = {
      {"empty", "", TVuvRedoLog::kHeaderless},
      {"short header", good.substr(0, 6), TVuvRedoLog::kHeaderless},
      {"wrong magic", wrongMagic, -1},
      {"foreign text", "This is not a log at all, just a few words of text.", -1},
      {"cut off by one byte", good.substr(0, good.size() - 1), -1},
      {"cut inside the first action", good.substr(0, 12), -1},
      {"trailer beyond the start", badTrailer, -1},
      {"unknown kind", unknownKind, -1},
      {"blob entries without their action", good.substr(0, 8) + good.substr(8 + 9 + 13), -1},
  };
  for (const auto& c : cases) {
    writeFile("bad.tdbr", c.content);
    TVuvRedoLog log(fsys_, u"bad", 6, false, 4);
    EXPECT_EQ(log.Open(), c.answer) << c.what;
    log.Close();
    EXPECT_EQ(readFile("bad.tdbr"), c.content) << "a refused log is left alone: " << c.what;
  }
  TVuvRedoLog missing(fsys_, u"missing", 6, false, 4);
  EXPECT_EQ(missing.Open(), -1);
  // A log of another record size does not fit either.
  writeFile("other.tdbr", good);
  TVuvRedoLog other(fsys_, u"other", 6, false, 5);
  EXPECT_EQ(other.Open(), -1);
}

// A log whose size cannot be read (its file system could not tell it) may hold a transaction
// to undo: it is unreadable, neither short nor foreign, and stays as it is for a later try.
TEST_F(VuvRedoLogTest, ALogWhoseSizeCannotBeReadIsUnreadableAndStays) {
  {
    TVuvRedoLog log(fsys_, u"T.dat", 6, false, 4);
    ASSERT_EQ(log.NewFile(), 0);
    log.LogInsert(7);
  }
  const std::string written = readFile("T.tdbr");
  fsys_.addFault(testsupport::FaultOp::Size).onFile(u"T.tdbr");
  TVuvRedoLog log(fsys_, u"T.dat", 6, false, 4);
  EXPECT_EQ(log.Open(), TVuvRedoLog::kUnreadable);
  log.Close();
  EXPECT_EQ(readFile("T.tdbr"), written);
  ASSERT_EQ(log.Open(), 0);
  ASSERT_TRUE(log.ReadPriorAction());
  EXPECT_EQ(log.LastActionRecordNo(), 7);
  log.Erase();
}

// A rollback's mark lies behind the actions: it comes back with the log, is no action, and
// the position it names must be where an action begins.
TEST_F(VuvRedoLogTest, TheMarkOfARollbackComesBackAndNamesTheStartOfAnAction) {
  {
    TVuvRedoLog log(fsys_, u"t", 6, false, 4);
    ASSERT_EQ(log.NewFile(), 0);
    const std::uint8_t rec[4] = {1, 2, 3, 4};
    log.LogInsert(1);                          // 8 .. 17
    log.LogDelete(2, rec, {blob(1, "memo")});  // 17 .. 30, its blob entry 30 .. 43
    log.LogInsert(3);                          // 43 .. 52
  }
  const std::string actions = readFile("t.tdbr");
  ASSERT_EQ(actions.size(), 52u);
  {
    TVuvRedoLog log(fsys_, u"t", 6, false, 4);
    ASSERT_EQ(log.Open(), 0);
    EXPECT_EQ(log.Mark(), nullptr);
    ASSERT_EQ(log.WriteMark({17, 0x1122334455667788ull, {2, 7, 40}}), 0);
    // A later mark takes the place of the earlier one, also when it is shorter.
    ASSERT_EQ(log.WriteMark({17, 0x8877665544332211ull, {9}}), 0);
    EXPECT_EQ(fs::file_size(dir_ / "t.tdbr"), 52u + 21u + 4u + 4u);
  }
  {
    TVuvRedoLog log(fsys_, u"t", 6, false, 4);
    ASSERT_EQ(log.Open(), 0);
    ASSERT_NE(log.Mark(), nullptr);
    EXPECT_EQ(log.Mark()->From, 17);
    EXPECT_EQ(log.Mark()->Fingerprint, 0x8877665544332211ull);
    EXPECT_EQ(log.Mark()->RecordNos, std::vector<std::int32_t>{9});
    // Reading goes from the end of the actions.
    ASSERT_TRUE(log.ReadPriorAction());
    EXPECT_EQ(log.LastActionKind(), takInsert);
    EXPECT_EQ(log.LastActionRecordNo(), 3);
    log.ForgetMark();
    EXPECT_EQ(log.Mark(), nullptr);
    // Cutting the log at an action drops the mark with the actions behind it.
    ASSERT_EQ(log.Cut(17), 0);
  }
  EXPECT_EQ(readFile("t.tdbr"), actions.substr(0, 17));

  const struct {
    const char* what;
    std::int64_t from;
    int opened;
  } cases[] = {
      {"every action undone", 8, 0},
      {"the last action undone", 43, 0},
      {"nothing undone", 52, 0},
      {"between an action and its blob entry", 30, -1},
      {"inside an action", 20, -1},
      {"inside the header", 4, -1},
      {"behind the mark", 60, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("m.tdbr", actions);
    {
      TVuvRedoLog log(fsys_, u"m", 6, false, 4);
      ASSERT_EQ(log.Open(), 0);
      ASSERT_EQ(log.WriteMark({c.from, 1, {1}}), 0);
    }
    TVuvRedoLog log(fsys_, u"m", 6, false, 4);
    EXPECT_EQ(log.Open(), c.opened);
    if (c.opened == 0) {
      ASSERT_NE(log.Mark(), nullptr);
      EXPECT_EQ(log.Mark()->From, c.from);
    }
  }
}

TEST_F(VuvRedoLogTest, ALogInUseCannotBeOpenedAgain) {
  TVuvRedoLog writer(fsys_, u"busy", 6, false, 4);
  ASSERT_EQ(writer.NewFile(), 0);
  writer.LogInsert(3);
  TVuvRedoLog reader(fsys_, u"busy", 6, false, 4);
  EXPECT_EQ(reader.Open(), -1);
  writer.Close();
  EXPECT_EQ(reader.Open(), 0);
  EXPECT_TRUE(reader.ReadPriorAction());
}

TEST_F(VuvRedoLogTest, AFailedWriteFailsTheModificationAndKeepsTheLogWhole) {
  TVuvRedoLog log(fsys_, u"full", 6, false, 4);
  ASSERT_EQ(log.NewFile(), 0);
  log.LogInsert(1);
  fsys_.addFault(testsupport::FaultOp::Write).times(testsupport::kEveryLater).error(os::errDiskFull);
  const std::uint8_t rec[4] = {9, 9, 9, 9};
  try {
    log.LogUpdate(2, rec, {blob(1, "x")});
    FAIL() << "the failed write was not reported";
  } catch (const EVuvEngine& e) {
    EXPECT_EQ(e.Code(), 3);
    EXPECT_EQ(e.Message(), u"Error while writing to file \"full.tdbr\"");
  }
  fsys_.clearFaults();
  log.LogInsert(3);
  log.Close();
  ASSERT_EQ(log.Open(), 0);
  ASSERT_TRUE(log.ReadPriorAction());
  EXPECT_EQ(log.LastActionRecordNo(), 3);
  ASSERT_TRUE(log.ReadPriorAction());
  EXPECT_EQ(log.LastActionRecordNo(), 1);
  EXPECT_FALSE(log.ReadPriorAction());
}

// Batched, the actions wait in memory: a rollback reads them back from there, and once
// written they are the very bytes the unbatched log writes action by action.
TEST_F(VuvRedoLogTest, BatchedActionsAreReadBackWaitingAndWrittenAsTheSameBytes) {
  const int size = 16;
  const auto before = record(size, 10), deleted = record(size, 90);
  auto logActions = [&](TVuvRedoLog& Log) {
    Log.LogInsert(1);
    Log.LogUpdate(2, before.data(), {blob(3, "régi memó"), blob(1, "", u"széles")});
    Log.LogDelete(3, deleted.data(), {blob(2, std::string("\0b", 2))});
  };
  TVuvRedoLog plain(fsys_, u"Egyenkent", 6, false, size);
  ASSERT_EQ(plain.NewFile(), 0);
  logActions(plain);
  plain.Close();

  TVuvRedoLog log(fsys_, u"Kotegben", 6, false, size);
  ASSERT_EQ(log.NewFile(), 0);
  log.SetBatched(true);
  const int writes = fsys_.calls(testsupport::FaultOp::Write);
  logActions(log);
  EXPECT_EQ(fsys_.calls(testsupport::FaultOp::Write), writes);
  EXPECT_EQ(fs::file_size(dir_ / "Kotegben.tdbr"), 8u);
  const std::int64_t end = log.Position();
  EXPECT_EQ(end, static_cast<std::int64_t>(fs::file_size(dir_ / "Egyenkent.tdbr")));
  ASSERT_TRUE(log.ReadPriorAction());
  EXPECT_EQ(log.LastActionKind(), takDelete);
  EXPECT_EQ(std::vector<std::uint8_t>(log.LastActionRecBuffer(), log.LastActionRecBuffer() + size), deleted);
  ASSERT_TRUE(log.ReadPriorAction());
  EXPECT_EQ(log.LastActionRecordNo(), 2);
  ASSERT_EQ(log.LastActionBlobs().size(), 3u);
  EXPECT_EQ(log.LastActionBlobs()[2].AnsiData, "régi memó");
  EXPECT_EQ(log.LastActionBlobs()[0].WideData, u"széles");
  ASSERT_TRUE(log.ReadPriorAction());
  EXPECT_EQ(log.LastActionKind(), takInsert);
  EXPECT_FALSE(log.ReadPriorAction());
  log.SetPosition(end);
  EXPECT_TRUE(log.syncToDisk());
  EXPECT_EQ(fsys_.calls(testsupport::FaultOp::Write), writes + 1);  // all of them with one write
  EXPECT_EQ(readFile("Kotegben.tdbr"), readFile("Egyenkent.tdbr"));
  // Read back from the file now, the same.
  ASSERT_TRUE(log.ReadPriorAction());
  EXPECT_EQ(log.LastActionRecordNo(), 3);
}

// A failed write of the waiting actions keeps them waiting and the file as it was; an action
// that finds too many waiting and cannot write them is refused, the ones before it kept.
TEST_F(VuvRedoLogTest, BatchedActionsThatCannotBeWrittenKeepWaiting) {
  const int size = 4000;
  const auto rec = record(size, 3);
  TVuvRedoLog log(fsys_, u"Tele", 6, false, size);
  ASSERT_EQ(log.NewFile(), 0);
  log.SetBatched(true);
  log.LogInsert(1);
  ASSERT_TRUE(log.WritePending());
  log.LogInsert(2);
  fsys_.addFault(testsupport::FaultOp::Write).times(testsupport::kEveryLater).mode(testsupport::FaultMode::Short);
  EXPECT_FALSE(log.WritePending());
  EXPECT_FALSE(log.syncToDisk());
  EXPECT_EQ(fs::file_size(dir_ / "Tele.tdbr"), 8u + 9u);
  // Updates until more than the limit waits: the one that finds the write failing is refused.
  std::int32_t logged = 0;
  bool refused = false;
  while (!refused && logged < 1000) {
    try {
      log.LogUpdate(100 + logged, rec.data(), {});
      ++logged;
    } catch (const EVuvEngine& e) {
      EXPECT_EQ(e.Code(), 3);
      refused = true;
    }
  }
  ASSERT_TRUE(refused);
  EXPECT_EQ(logged, static_cast<std::int32_t>(TVuvRedoLog::kPendingLimit / (size + 9)));
  fsys_.clearFaults();
  ASSERT_TRUE(log.syncToDisk());
  log.Close();
  ASSERT_EQ(log.Open(), 0);
  std::vector<std::int32_t> numbers;
  while (log.ReadPriorAction()) numbers.push_back(log.LastActionRecordNo());
  ASSERT_EQ(numbers.size(), static_cast<std::size_t>(logged) + 2);
  EXPECT_EQ(numbers.front(), 100 + logged - 1);
  EXPECT_EQ(numbers[numbers.size() - 2], 2);
  EXPECT_EQ(numbers.back(), 1);
}

// A cut inside the waiting actions keeps those before it waiting; a cut before them drops
// them all and cuts the file.
TEST_F(VuvRedoLogTest, CutsReachIntoTheWaitingActions) {
  for (const bool intoFile : {false, true}) {
    SCOPED_TRACE(intoFile ? "into the file" : "into the waiting actions");
    TVuvRedoLog log(fsys_, intoFile ? u"Vag2" : u"Vag1", 6, false, 4);
    ASSERT_EQ(log.NewFile(), 0);
    log.SetBatched(true);
    log.LogInsert(1);
    const std::int64_t afterFirst = log.Position();
    log.LogInsert(2);
    ASSERT_TRUE(log.WritePending());
    log.LogInsert(3);
    const std::int64_t afterThird = log.Position();
    log.LogInsert(4);
    ASSERT_EQ(log.Cut(intoFile ? afterFirst : afterThird), 0);
    EXPECT_EQ(log.Position(), intoFile ? afterFirst : afterThird);
    log.LogInsert(5);
    log.Close();
    ASSERT_EQ(log.Open(), 0);
    std::vector<std::int32_t> numbers;
    while (log.ReadPriorAction()) numbers.push_back(log.LastActionRecordNo());
    EXPECT_EQ(numbers, intoFile ? (std::vector<std::int32_t>{5, 1}) : (std::vector<std::int32_t>{5, 3, 2, 1}));
  }
}

TEST_F(VuvRedoLogTest, WritingWithoutAFileIsAnError) {
  TVuvRedoLog log(fsys_, u"nodir/t", 6, false, 4);
  EXPECT_LT(log.NewFile(), 0);
  EXPECT_THROW(log.LogInsert(1), EVuvEngine);
}

// A file system of either kind that runs a step of the test at the moments a log (".tdbr") may
// stand open to others: the first touch after its creation (an open of it or the first write),
// and its deletion by name. A deletion through the open handle runs no step.
template <class Base>
class WatchedLogFileSystem : public Base {
 public:
  using Base::Base;
  std::function<void(const char*)> Step;

  std::int32_t CreateFile(const String& Path) override {
    const std::int32_t handle = Base::CreateFile(Path);
    if (isLog(Path) && ZazFileSystem::IsValidHandle(handle)) FCreated = true;
    return handle;
  }
  std::int32_t OpenFile(const String& Path, std::int32_t Mode) override {
    if (isLog(Path)) firstTouch("opened again after its creation");
    return Base::OpenFile(Path, Mode);
  }
  std::int32_t FileWrite(std::int32_t Handle, std::int64_t Pos, const void* Data, std::int32_t Count) override {
    firstTouch("written first after its creation");
    return Base::FileWrite(Handle, Pos, Data, Count);
  }
  bool DeleteFile(const String& Name) override {
    if (isLog(Name) && !FDeletingHeld) Step("deleted by its name");
    return Base::DeleteFile(Name);
  }
  bool closeAndDeleteFile(std::int32_t Handle, const String& Name) override {
    FDeletingHeld = true;
    const bool deleted = Base::closeAndDeleteFile(Handle, Name);
    FDeletingHeld = false;
    return deleted;
  }

 private:
  static bool isLog(const String& Path) { return Path.size() > 5 && Path.substr(Path.size() - 5) == u".tdbr"; }
  void firstTouch(const char* What) {
    if (std::exchange(FCreated, false)) Step(What);
  }
  bool FCreated = false;
  bool FDeletingHeld = false;
};

// What another process's unshared open of the file answers: 'r' refused as in use, 'o' opened,
// 'm' missing, 'e' another error.
char openElsewhere(const std::function<std::unique_ptr<ZazFileSystem>()>& Make, const String& Name) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    char answer = 'e';
    try {
      std::unique_ptr<ZazFileSystem> fs = Make();
      const std::int32_t h = fs->OpenFile(Name, fmOpenReadWrite | fmShareExclusive);
      const std::int32_t error = fs->GetLastError();
      if (ZazFileSystem::IsValidHandle(h)) {
        answer = 'o';
        fs->CloseFile(h);
      } else if (error == os::errSharingViolation) {
        answer = 'r';
      } else if (error == os::errFileNotFound) {
        answer = 'm';
      }
      fs->Close();
    } catch (...) {
    }
    ::_exit(answer);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? static_cast<char>(WEXITSTATUS(status)) : '?';
}

// A log is open unshared from its creation to its deletion, so another process never opens it
// while its writer lives: not between the creation and the header, not between the close and
// the delete. Such an open would take the log for a dead writer's (one without its header for
// an empty one), and the rollback under it would undo or delete a live transaction. Both kinds
// of database: a folder of files, and files inside a container.
TEST_F(VuvRedoLogTest, AnotherProcessNeverOpensALiveLog) {
  // The container's housekeeping runs only when asked, so that no thread of this process is
  // busy (in the allocator, whose locks the child would inherit held) when it forks: each
  // question first has a round give the container's idle lock up, as the thread would.
  const std::int32_t interval = ZazCompoundFileImpl::HousekeepingInterval();
  ZazCompoundFileImpl::SetHousekeepingInterval(0);
  struct Restore {
    std::int32_t interval;
    ~Restore() { ZazCompoundFileImpl::SetHousekeepingInterval(interval); }
  } restore{interval};
  const String dir = rtl::fromUtf8(dir_.string());
  const String container = rtl::fromUtf8((dir_ / "db.cdb").string());
  using Plain = WatchedLogFileSystem<ZazOSFileSystem>;
  using Inside = WatchedLogFileSystem<ZazCompoundFileIntf>;
  const struct {
    const char* kind;
    std::function<std::unique_ptr<ZazFileSystem>(bool Watched)> make;
  } kinds[] = {
      {"folder",
       [&](bool Watched) -> std::unique_ptr<ZazFileSystem> {
         std::unique_ptr<ZazOSFileSystem> fs = Watched ? std::make_unique<Plain>() : std::make_unique<ZazOSFileSystem>();
         fs->SetBaseDirectory(dir);
         return fs;
       }},
      {"container",
       [&](bool Watched) -> std::unique_ptr<ZazFileSystem> {
         std::unique_ptr<ZazCompoundFileIntf> fs =
             Watched ? std::make_unique<Inside>(container) : std::make_unique<ZazCompoundFileIntf>(container);
         if (Watched) fs->NewFile();
         fs->SetSharedAccess(true);
         fs->Open();
         return fs;
       }},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    std::unique_ptr<ZazFileSystem> fs = k.make(true);
    std::vector<std::pair<std::string, char>> seen;
    const auto elsewhere = [&] {
      if (auto* container = dynamic_cast<ZazCompoundFileIntf*>(fs.get())) container->Impl()->HousekeepingTick();
      return openElsewhere([&] { return k.make(false); }, u"T.tdbr");
    };
    const auto step = [&](const char* What) { seen.emplace_back(What, elsewhere()); };
    if (auto* plain = dynamic_cast<Plain*>(fs.get())) plain->Step = step;
    if (auto* inside = dynamic_cast<Inside*>(fs.get())) inside->Step = step;
    {
      TVuvRedoLog log(*fs, u"T.dat", 6, false, 4);
      ASSERT_EQ(log.NewFile(), 0);
      EXPECT_EQ(elsewhere(), 'r') << "while the writer logs";
      log.LogInsert(1);
      ASSERT_TRUE(log.syncToDisk());
      log.Erase();
    }
    ASSERT_FALSE(seen.empty()) << "the log's creation was not seen";
    for (const auto& [what, answer] : seen) EXPECT_EQ(answer, 'r') << "the log " << what;
    EXPECT_EQ(elsewhere(), 'm') << "the log is gone";
    fs->Close();
  }
}

// A read or write of the log that fails leaves it open: the step that wanted it fails, and the
// log, with the transaction's actions, stays the writer's, never open to another process.
TEST_F(VuvRedoLogTest, AFailedReadOrWriteLeavesTheLogOpen) {
  const String dir = rtl::fromUtf8(dir_.string());
  const auto plain = [&]() -> std::unique_ptr<ZazFileSystem> {
    auto fs = std::make_unique<ZazOSFileSystem>();
    fs->SetBaseDirectory(dir);
    return fs;
  };
  for (const testsupport::FaultOp op : {testsupport::FaultOp::Write, testsupport::FaultOp::Read}) {
    const bool write = op == testsupport::FaultOp::Write;
    SCOPED_TRACE(write ? "write" : "read");
    TVuvRedoLog log(fsys_, u"T.dat", 6, false, 4);
    ASSERT_EQ(log.NewFile(), 0);
    log.LogInsert(1);
    log.LogInsert(2);
    fsys_.addFault(op).onFile(u"T.tdbr");
    if (write)
      EXPECT_THROW(log.LogInsert(3), EVuvEngine);
    else
      EXPECT_THROW(log.ReadPriorAction(), EVuvEngine);
    EXPECT_EQ(openElsewhere(plain, u"T.tdbr"), 'r');
    fsys_.clearFaults();
    log.LogInsert(4);
    log.Close();
    ASSERT_EQ(log.Open(), 0);
    std::vector<std::int32_t> numbers;
    while (log.ReadPriorAction()) numbers.push_back(log.LastActionRecordNo());
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{4, 2, 1}));
    log.Erase();
  }
}

}  // namespace
