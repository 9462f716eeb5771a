#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/VuvIndexFile.h"
#include "engine/storage/VuvPageMan.h"
#include "engine/storage/VuvServices.h"
#include "engine/storage/ZazMemory.h"
#include "engine/storage/dwCompoundFile.h"
#include "platform/os/OsError.h"
#include "platform/rtl/CodePages.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;

namespace {

String str(const fs::path& p) { return rtl::fromUtf8(p.string()); }

std::string fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::int32_t int32At(const std::string& bytes, std::size_t pos) {
  std::int32_t v;
  std::memcpy(&v, bytes.data() + pos, 4);
  return v;
}

std::vector<char> pattern(std::size_t n, int seed) {
  std::vector<char> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<char>((i * 31 + seed * 7 + i / 8192) % 251);
  return v;
}

// Restores the housekeeping interval a test changed.
struct IntervalScope {
  std::int32_t saved = ZazCompoundFileImpl::HousekeepingInterval();
  explicit IntervalScope(std::int32_t ms) { ZazCompoundFileImpl::SetHousekeepingInterval(ms); }
  ~IntervalScope() { ZazCompoundFileImpl::SetHousekeepingInterval(saved); }
};

class CompoundFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::testDir("cf_");
    path_ = dir_ / "db.tdbd";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<ZazCompoundFileIntf> make(bool create = false, bool shared = true) {
    auto c = std::make_unique<ZazCompoundFileIntf>(str(path_));
    if (create) c->NewFile();
    c->SetSharedAccess(shared);
    c->Open();
    return c;
  }
  static void put(ZazCompoundFileIntf& c, const String& name, const std::vector<char>& data) {
    const std::int32_t h = c.CreateFile(name);
    ASSERT_GE(h, 32);
    ASSERT_EQ(c.FileWrite(h, 0, data.data(), static_cast<std::int32_t>(data.size())),
              static_cast<std::int32_t>(data.size()));
    c.CloseFile(h);
  }
  static std::vector<char> get(ZazCompoundFileIntf& c, const String& name) {
    const std::int32_t h = c.OpenFile(name, 0);
    if (h < 0) return {};
    std::vector<char> data(static_cast<std::size_t>(c.GetFileSize(h)));
    EXPECT_EQ(c.FileRead(h, 0, data.data(), static_cast<std::int32_t>(data.size())),
              static_cast<std::int32_t>(data.size()));
    c.CloseFile(h);
    return data;
  }
  static std::set<std::u16string> find(ZazCompoundFileIntf& c, const String& mask) {
    std::set<std::u16string> names;
    ZazFindFileRec rec;
    for (bool ok = c.FindFirstFile(mask, os::faAnyFile, rec); ok; ok = c.FindNextFile(rec)) names.insert(rec.Name);
    c.FindFileClose(rec);
    return names;
  }
  std::int32_t check() {
    ZazCompoundFileIntf c(str(path_));
    return c.PerformCheck();
  }
  // A new container holding Data as file Name.
  void makeWith(const String& Name, const std::vector<char>& Data) {
    auto c = make(true);
    put(*c, Name, Data);
    c->Close();
  }
  // The container opened through Host, whose rules can make its lock bytes look held.
  std::unique_ptr<ZazCompoundFileIntf> openThrough(testsupport::FaultFileSystem& Host) {
    auto c = std::make_unique<ZazCompoundFileIntf>(str(path_));
    c->SetHostFileSystem(&Host);
    c->Open();
    return c;
  }
  // Opens Storage on file Name of C at the container's tile size; C then gives its lock up,
  // as between uses.
  static void openIdle(TVuvClientStorage& Storage, ZazCompoundFileIntf& C, const String& Name) {
    Storage.SetName(Name);
    Storage.SetPageSize(C.PageSize());
    Storage.Open(false, false);
    C.Impl()->HousekeepingTick();
    EXPECT_EQ(C.Impl()->PhysicalLockType(), pltNone);
  }
  // From now on another process seems to hold the container's lock bytes for longer than the
  // tries.
  static void keepLockElsewhere(testsupport::FaultFileSystem& Host) {
    Host.addFault(testsupport::FaultOp::Lock).mode(testsupport::FaultMode::Busy).times(testsupport::kEveryLater);
  }

  fs::path dir_, path_;
};

TEST_F(CompoundFileTest, NewContainerIsExactly8301BytesWithItsHeader) {
  ZazCompoundFileIntf c(str(path_));
  c.NewFile();
  const std::string b = fileBytes(path_);
  ASSERT_EQ(b.size(), 8301u);
  EXPECT_EQ(static_cast<std::uint32_t>(int32At(b, 0)), 0x39E47581u);
  EXPECT_EQ(int32At(b, 4), 1);
  EXPECT_EQ(int32At(b, 8), 8192);
  EXPECT_EQ(int32At(b, 12), 2);
  EXPECT_EQ(int32At(b, 16), 109);
  EXPECT_EQ(static_cast<std::uint32_t>(int32At(b, 20)), 0x80000000u);
  EXPECT_EQ(int32At(b, 24), 0);
  EXPECT_EQ(int32At(b, 1024), -1);
  EXPECT_EQ(int32At(b, 1028), -1);
  EXPECT_EQ(int32At(b, 8192 + 105), -1);
  for (std::size_t i = 28; i < 8301; ++i) {
    if ((i >= 1024 && i < 1032) || i >= 8192 + 105) continue;
    ASSERT_EQ(b[i], 0) << "byte " << i;
  }
  c.Open();
  EXPECT_EQ(c.PageCount(), 2);
  EXPECT_EQ(c.FreePagesCount(), 0);
  EXPECT_EQ(c.FileMode(), 2 | 0x40);
  EXPECT_TRUE(find(c, u"*").empty());
  c.Close();
  EXPECT_EQ(check(), 0);
}

TEST_F(CompoundFileTest, IsCompoundFileAndRefusedFiles) {
  EXPECT_TRUE(ZazCompoundFileIntf::IsCompoundFile(str(dir_ / "missing.tdbd")));
  std::ofstream(dir_ / "three", std::ios::binary) << "abc";
  EXPECT_FALSE(ZazCompoundFileIntf::IsCompoundFile(str(dir_ / "three")));
  std::ofstream(dir_ / "other", std::ios::binary) << std::string(9000, 'x');
  EXPECT_FALSE(ZazCompoundFileIntf::IsCompoundFile(str(dir_ / "other")));
  ZazCompoundFileIntf c(str(path_));
  c.NewFile();
  EXPECT_TRUE(ZazCompoundFileIntf::IsCompoundFile(str(path_)));

  ZazCompoundFileIntf bad(str(dir_ / "other"));
  try {
    bad.Open();
    FAIL();
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(), u"File " + str(dir_ / "other") + u" is not a valid Vantrel Compound file.");
  }
  {  // a higher version is refused with the file name
    std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
    const std::int32_t v = 2;
    f.seekp(4);
    f.write(reinterpret_cast<const char*>(&v), 4);
  }
  try {
    c.Open();
    FAIL();
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(), u"Do not support Vantrel Compound file version 2 (" + str(path_) + u").");
  }
  ZazCompoundFileIntf missing(str(dir_ / "none.tdbd"));
  EXPECT_THROW(missing.Open(), EInOutError);
  EXPECT_THROW(missing.CreateFile(u"x"), EInOutError);  // "not open"
}

TEST_F(CompoundFileTest, TilesChainsAndTheFreeList) {
  auto c = make(true);
  const auto data = pattern(20000, 1);
  put(*c, u"a.dat", data);
  EXPECT_EQ(c->PageCount(), 5);  // 20,000 bytes take three tiles
  const std::int32_t first = c->GetFirstPageNo(u"a.dat");
  EXPECT_EQ(first, 2);
  EXPECT_EQ(c->GetSuccessorPage(2), 3);
  EXPECT_EQ(c->GetSuccessorPage(4), -1);
  const std::int32_t h = c->OpenFile(u"\\a.dat", 0);
  c->SetFileSize(h, 8192);
  EXPECT_EQ(c->GetFileSize(h), 8192);
  EXPECT_EQ(c->FreePagesCount(), 2);
  EXPECT_EQ(c->GetFreeListPage(), 3);
  EXPECT_EQ(c->GetSuccessorPage(2), -1);
  c->CloseFile(h);
  put(*c, u"b.dat", pattern(10, 2));
  EXPECT_EQ(c->GetFirstPageNo(u"b.dat"), 3);  // the head of the free list
  EXPECT_EQ(c->FreePagesCount(), 1);
  // Extending reads zeros beyond the old end, also in the old last tile.
  const std::int32_t hb = c->OpenFile(u"b.dat", 0);
  c->SetFileSize(hb, 9000);
  std::vector<char> tail(8990, 'x');
  EXPECT_EQ(c->FileRead(hb, 10, tail.data(), 8990), 8990);
  EXPECT_EQ(std::count(tail.begin(), tail.end(), 0), 8990);
  c->CloseFile(hb);
  c->Close();
  c = make();
  EXPECT_EQ(get(*c, u"a.dat"), std::vector<char>(data.begin(), data.begin() + 8192));
  EXPECT_EQ(get(*c, u"b.dat").size(), 9000u);
  // A freed tile at the end of the container leaves it.
  put(*c, u"tail", pattern(10, 3));
  EXPECT_EQ(c->PageCount(), 6);
  EXPECT_TRUE(c->DeleteFile(u"tail"));
  EXPECT_EQ(c->PageCount(), 5);
  EXPECT_EQ(c->FreePagesCount(), 0);
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(path_)), 8192 * 5);
  // Freed tiles elsewhere stay on the free list.
  EXPECT_TRUE(c->DeleteFile(u"b.dat"));
  EXPECT_EQ(c->PageCount(), 5);
  EXPECT_EQ(c->FreePagesCount(), 2);
  c->Close();
  EXPECT_EQ(check(), 0);
}

TEST_F(CompoundFileTest, WritesGrowFilesOnlyAtTheirEnd) {
  auto c = make(true);
  const std::int32_t h = c->CreateFile(u"f");
  const auto data = pattern(8192, 3);
  EXPECT_EQ(c->FileWrite(h, 1, data.data(), 10), 0);  // past the end: nothing
  EXPECT_EQ(c->FileWrite(h, -1, data.data(), 10), 0);
  EXPECT_EQ(c->GetFileSize(h), 0);
  EXPECT_EQ(c->FileWrite(h, 0, data.data(), 8192), 8192);
  const std::int32_t pages = c->PageCount();
  EXPECT_EQ(c->FileWrite(h, 8192, data.data(), 5), 5);  // exactly at a tile boundary: a new tile
  EXPECT_EQ(c->PageCount(), pages + 1);  // the first tile was committed before the new one
  EXPECT_EQ(c->GetFileSize(h), 8197);
  char buf[20];
  EXPECT_EQ(c->FileRead(h, 8190, buf, 20), 7);
  EXPECT_EQ(c->FileRead(h, 9000, buf, 20), 0);
  EXPECT_EQ(c->FileRead(h, -5, buf, 20), 0);
  EXPECT_TRUE(c->EndOfFile(h, 8197));
  EXPECT_FALSE(c->EndOfFile(h, 8196));
  EXPECT_TRUE(c->EndOfFile(31, 0));
  // Handles start at 32; anything else is invalid with 6.
  EXPECT_EQ(h, 32);
  EXPECT_EQ(c->FileRead(31, 0, buf, 1), -1);
  EXPECT_EQ(c->GetLastError(), os::errInvalidHandle);
  EXPECT_EQ(c->GetLastError(), 0);
  EXPECT_EQ(c->FileWrite(40, 0, buf, 1), -1);
  EXPECT_EQ(c->GetLastError(), os::errInvalidHandle);
  EXPECT_EQ(c->GetFileSize(33), -1);
  c->CloseFile(h);
}

// One interface serves the sessions of a process in several threads: each thread asks for the
// error of its own failed operation, which another thread's failure does not overwrite.
TEST_F(CompoundFileTest, LastErrorsBelongToTheirThread) {
  auto c = make(true);
  std::promise<void> failedThere, failedHere;
  std::int32_t there = -1;
  std::thread other([&] {
    EXPECT_EQ(c->OpenFile(u"nincs", 0), -1);
    failedThere.set_value();
    failedHere.get_future().wait();
    there = c->GetLastError();
  });
  failedThere.get_future().wait();
  std::uint8_t byte = 0;
  EXPECT_EQ(c->FileRead(99, 0, &byte, 1), -1);
  failedHere.set_value();
  other.join();
  EXPECT_EQ(there, os::errFileNotFound);
  EXPECT_EQ(c->GetLastError(), os::errInvalidHandle);
  EXPECT_EQ(c->GetLastError(), 0);  // asked once, the code is cleared
}

TEST_F(CompoundFileTest, FindPatternsAreWildcards) {
  auto c = make(true);
  for (const char16_t* n : {u"Alpha.tdbt", u"beta.TDBT", u"alpha.tdbi", u"gamma.tdbm", u"x"}) put(*c, n, pattern(5, 1));
  ASSERT_TRUE(c->CreateDir(u"sub"));
  EXPECT_EQ(find(*c, u"*.tdbt"), (std::set<std::u16string>{u"Alpha.tdbt", u"beta.TDBT"}));
  EXPECT_EQ(find(*c, u"\\ALPHA.*"), (std::set<std::u16string>{u"Alpha.tdbt", u"alpha.tdbi"}));
  EXPECT_EQ(find(*c, u"?eta.tdb?"), (std::set<std::u16string>{u"beta.TDBT"}));
  EXPECT_EQ(find(*c, u"*").size(), 6u);
  EXPECT_EQ(find(*c, u"*.*").size(), 6u);
  EXPECT_TRUE(find(*c, u"*.none").empty());
  EXPECT_TRUE(find(*c, u"missing\\*").empty());
  EXPECT_EQ(c->GetLastError(), os::errPathNotFound);
  ZazFindFileRec rec;
  ASSERT_TRUE(c->FindFirstFile(u"sub", 0, rec));
  EXPECT_EQ(rec.Attr, os::faDirectory);
  ASSERT_TRUE(c->FindFirstFile(u"x", 0, rec));
  EXPECT_EQ(rec.Size, 5);
  EXPECT_NE(rec.Time, 0);
  // The root itself is reported only for the directory attribute.
  ASSERT_TRUE(c->FindFirstFile(u"\\", os::faDirectory, rec));
  EXPECT_EQ(rec.Attr, os::faDirectory);
  EXPECT_FALSE(c->FindFirstFile(u"\\", 0, rec));
  c->FindFileClose(rec);
  EXPECT_TRUE(c->FileExists(u"x"));
  EXPECT_TRUE(c->DirectoryExists(u"sub"));
  EXPECT_FALSE(c->FileExists(u"sub"));
}

TEST_F(CompoundFileTest, NamesRenamesAndDeletes) {
  auto c = make(true);
  const String n79(79, u'n'), n80(80, u'n'), n100(100, u'm');
  put(*c, n79, pattern(3, 1));
  EXPECT_EQ(find(*c, u"*"), (std::set<std::u16string>{n79}));
  // Longer names are refused, never cut.
  EXPECT_EQ(c->CreateFile(n100), -1);
  EXPECT_EQ(c->GetLastError(), os::errFilenameTooLong);
  EXPECT_FALSE(c->CreateDir(n80));
  EXPECT_FALSE(c->RenameFile(n79, n100));
  EXPECT_EQ(c->GetLastError(), os::errFilenameTooLong);
  EXPECT_EQ(find(*c, u"*"), (std::set<std::u16string>{n79}));

  put(*c, u"a", pattern(3, 2));
  put(*c, u"b", pattern(4, 3));
  EXPECT_FALSE(c->RenameFile(u"a", u"B"));  // onto an existing entry
  EXPECT_EQ(c->GetLastError(), os::errAlreadyExists);
  EXPECT_EQ(get(*c, u"b"), pattern(4, 3));
  EXPECT_TRUE(c->RenameFile(u"a", u"A"));  // the same entry in another case
  EXPECT_TRUE(c->RenameFile(u"A", u"c"));
  EXPECT_EQ(get(*c, u"c"), pattern(3, 2));
  ASSERT_TRUE(c->CreateDir(u"d"));
  EXPECT_FALSE(c->RenameFile(u"c", u"d\\c"));  // other directory
  EXPECT_FALSE(c->CreateDir(u"d"));
  EXPECT_EQ(c->GetLastError(), os::errAlreadyExists);
  EXPECT_FALSE(c->CreateDir(u"nope\\e"));

  // CreateFile of an open file fails with 32; of a closed one empties it.
  const std::int32_t h = c->OpenFile(u"c", 0);
  EXPECT_EQ(c->CreateFile(u"c"), -1);
  EXPECT_EQ(c->GetLastError(), os::errSharingViolation);
  EXPECT_FALSE(c->DeleteFile(u"c"));
  EXPECT_EQ(c->GetLastError(), os::errSharingViolation);
  EXPECT_FALSE(c->RenameFile(u"c", u"e"));
  c->CloseFile(h);
  const std::int32_t h2 = c->CreateFile(u"c");
  EXPECT_EQ(c->GetFileSize(h2), 0);
  c->CloseFile(h2);
  EXPECT_FALSE(c->DeleteFile(u"zz"));
  EXPECT_EQ(c->GetLastError(), os::errFileNotFound);
  EXPECT_EQ(c->OpenFile(u"zz", 0), -1);
  EXPECT_EQ(c->GetLastError(), os::errFileNotFound);
  EXPECT_EQ(c->OpenFile(u"d", 0), -1);  // a directory
  EXPECT_EQ(c->CreateFile(u"nope\\f"), -1);
  EXPECT_EQ(c->GetLastError(), os::errPathNotFound);

  put(*c, u"d\\inner", pattern(9000, 4));
  EXPECT_FALSE(c->RemoveDir(u"d"));  // not empty
  EXPECT_TRUE(c->DeleteFile(u"\\d\\inner"));
  EXPECT_TRUE(c->RemoveDir(u"d\\"));
  EXPECT_FALSE(c->DirectoryExists(u"d"));
  // Freed entries are used again.
  put(*c, u"again", pattern(1, 5));
  c->Close();
  EXPECT_EQ(check(), 0);
}

TEST_F(CompoundFileTest, NestedTreesAndLargeFilesSurviveReopening) {
  IntervalScope manual(0);
  auto c = make(true);
  ASSERT_TRUE(c->CreateDir(u"a"));
  ASSERT_TRUE(c->CreateDir(u"a\\b"));
  ASSERT_TRUE(c->CreateDir(u"a\\b\\c"));
  // Over 75 entries make the directory longer than a tile; 15 MB make the chain table
  // longer than its first tile, so a commit changes the table again while it runs.
  for (int i = 0; i < 90; ++i) put(*c, u"a\\b\\c\\f" + rtl::fromUtf8(std::to_string(i)), pattern(100 + i, i));
  const auto big = pattern(15 * 1024 * 1024 + 17, 9);
  put(*c, u"a\\big", big);
  c->Close();
  EXPECT_EQ(check(), 0);
  c = make();
  EXPECT_GT(c->PageCount(), 1792);
  for (int i = 0; i < 90; i += 7) EXPECT_EQ(get(*c, u"a\\b\\c\\f" + rtl::fromUtf8(std::to_string(i))), pattern(100 + i, i));
  // Reading the large file from start to end follows each link of its chain once.
  const std::int64_t before = c->Impl()->Master().FChainSteps;
  const std::int32_t h = c->OpenFile(u"a\\big", 0);
  std::vector<char> back(big.size());
  for (std::size_t pos = 0; pos < big.size(); pos += 4096)
    ASSERT_EQ(c->FileRead(h, pos, back.data() + pos, 4096), static_cast<std::int32_t>(std::min<std::size_t>(4096, big.size() - pos)));
  c->CloseFile(h);
  EXPECT_EQ(back, big);
  EXPECT_LT(c->Impl()->Master().FChainSteps - before, 2 * static_cast<std::int64_t>(big.size() / 8192) + 10);
}

TEST_F(CompoundFileTest, ClientLocksAndTheirMessages) {
  auto c = make(true);
  try {
    c->EndRead();
    FAIL();
  } catch (const EdwCompoundFileError& e) {
    EXPECT_EQ(e.Message(), u"EndRead without BeginRead called.");
  }
  EXPECT_THROW(c->EndWrite(), EdwCompoundFileError);
  ZazCompoundFileIntf second(str(path_));
  second.Open();  // joins the same container object
  EXPECT_EQ(second.Impl(), c->Impl());
  EXPECT_NE(second.ClientHdl(), c->ClientHdl());
  EXPECT_THROW(second.SetSharedAccess(false), EInOutError);
  ASSERT_TRUE(c->BeginRead());
  EXPECT_FALSE(second.BeginWrite());  // another client reads
  EXPECT_TRUE(second.BeginRead());
  second.EndRead();
  c->EndRead();
  // A client write lock of one thread keeps another thread's reads waiting until EndWrite.
  ASSERT_TRUE(c->BeginWrite());
  std::atomic<bool> read{false};
  std::thread other([&] {
    EXPECT_TRUE(second.BeginRead());
    read = true;
    second.EndRead();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(read);
  c->EndWrite();
  other.join();
  EXPECT_TRUE(read);
}

TEST_F(CompoundFileTest, ProcessesTakeLockBytesAndGiveUp) {
  make(true)->Close();
  // Separate container objects lock like separate processes.
  std::vector<std::unique_ptr<ZazCompoundFileIntf>> readers;
  std::set<std::int32_t> bytes;
  for (int i = 0; i < 11; ++i) readers.push_back(make(false, false));
  auto eleventh = std::move(readers.back());
  readers.pop_back();
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(readers[i]->BeginRead());
    bytes.insert(readers[i]->Impl()->LockPosition());
  }
  EXPECT_EQ(bytes.size(), 10u);
  EXPECT_EQ(*bytes.begin(), 768);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(eleventh->BeginRead());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));  // 100 waits of 10-19 ms
  EXPECT_EQ(eleventh->OpenFile(u"x", 0), -1);
  EXPECT_EQ(eleventh->GetLastError(), os::errLockViolation);
  for (int i = 1; i < 10; ++i) readers[i]->EndRead(), readers[i]->Impl()->HousekeepingTick();
  // A client that still reads after a failed write attempt keeps reading.
  auto writer = make(false, false);
  ASSERT_TRUE(writer->BeginRead());
  EXPECT_FALSE(writer->BeginWrite());
  EXPECT_EQ(writer->Impl()->PhysicalLockType(), pltRead);
  EXPECT_NE(writer->Impl()->LockPosition(), 768);
  EXPECT_FALSE(writer->FindFirstFile(u"*", 0, *std::make_unique<ZazFindFileRec>()));
  EXPECT_NE(writer->GetLastError(), os::errLockViolation);
  writer->EndRead();
  readers[0]->EndRead();
  readers[0]->Impl()->HousekeepingTick();
  EXPECT_TRUE(writer->BeginWrite());
  writer->EndWrite();
}

TEST_F(CompoundFileTest, ChangesReachOtherProcessesThroughTheCounter) {
  IntervalScope manual(0);
  auto a = make(true, false);
  auto b = make(false, false);
  EXPECT_TRUE(find(*b, u"*").empty());
  b->Impl()->HousekeepingTick();
  put(*a, u"f", pattern(9000, 1));
  // Committed once the writer's housekeeping gave the write lock up.
  EXPECT_EQ(a->Impl()->PhysicalLockType(), pltNone);  // closing the file's last handle released it
  EXPECT_EQ(int32At(fileBytes(path_), 24), 1);
  EXPECT_EQ(get(*b, u"f"), pattern(9000, 1));
  b->Impl()->HousekeepingTick();
  // While the writer holds its write lock, nothing reaches the file.
  const std::int32_t h = a->OpenFile(u"f", 0);
  const auto more = pattern(100, 2);
  ASSERT_EQ(a->FileWrite(h, 0, more.data(), 100), 100);
  EXPECT_EQ(a->Impl()->PhysicalLockType(), pltWrite);
  EXPECT_EQ(int32At(fileBytes(path_), 24), 1);
  a->Impl()->HousekeepingTick();
  EXPECT_EQ(a->Impl()->PhysicalLockType(), pltNone);
  EXPECT_EQ(int32At(fileBytes(path_), 24), 2);
  auto got = get(*b, u"f");
  EXPECT_TRUE(std::equal(more.begin(), more.end(), got.begin()));
  a->CloseFile(h);
}

TEST_F(CompoundFileTest, ExclusiveContainersTakeNoLockBytes) {
  testsupport::FaultFileSystem host;
  {
    auto c = make(true);
    c->Close();
  }
  ZazCompoundFileIntf c(str(path_));
  c.SetHostFileSystem(&host);
  c.SetExclusive(true);
  c.Open();
  EXPECT_EQ(c.FileMode(), 2);
  put(c, u"f", pattern(20000, 1));
  EXPECT_EQ(get(c, u"f"), pattern(20000, 1));
  c.Close();
  EXPECT_EQ(host.calls(testsupport::FaultOp::Lock), 0);
  EXPECT_EQ(check(), 0);
}

TEST_F(CompoundFileTest, DeadHousekeepingDoesNotStopCommits) {
  IntervalScope manual(0);
  make(true)->Close();
  testsupport::FaultFileSystem host;
  ZazCompoundFileIntf c(str(path_));
  c.SetHostFileSystem(&host);
  c.Open();
  ASSERT_TRUE(c.BeginWrite());
  const std::int32_t h = c.CreateFile(u"f");
  const auto data = pattern(3000, 4);
  ASSERT_EQ(c.FileWrite(h, 0, data.data(), 3000), 3000);
  c.EndWrite();
  host.addFault(testsupport::FaultOp::Write).times(testsupport::kEveryLater);
  c.Impl()->HousekeepingTick();  // the commit fails: the thread ends
  try {
    c.BeginRead();
    FAIL();
  } catch (const EdwCompoundFileError& e) {
    EXPECT_NE(e.Message().find(u"Fatal compound file error: Cannot commit page"), String::npos);
  }
  host.clearFaults();
  c.Impl()->HousekeepingTick();  // running again: commits
  EXPECT_EQ(c.Impl()->PhysicalLockType(), pltNone);
  c.CloseFile(h);
  c.Close();
  EXPECT_EQ(check(), 0);
  auto again = make();
  EXPECT_EQ(get(*again, u"f"), data);
}

TEST_F(CompoundFileTest, ClosingTheLastHandleKeepsTilesOfAnotherWriter) {
  IntervalScope manual(0);
  auto c = make(true);
  ZazCompoundFileIntf other(str(path_));
  other.Open();
  ASSERT_TRUE(c->BeginWrite());
  put(*c, u"f", pattern(20000, 6));  // its last handle closes under the write lock
  c->EndWrite();
  c->Close();
  other.Close();
  EXPECT_EQ(check(), 0);
  EXPECT_EQ(get(*make(), u"f"), pattern(20000, 6));
}

TEST_F(CompoundFileTest, ExportReadsWhatIsNotCommittedYet) {
  IntervalScope manual(0);
  auto c = make(true);
  put(*c, u"t1.tdbt", pattern(10000, 1));
  put(*c, u"t2.tdbt", pattern(20, 2));
  put(*c, u"t2.tdbi", pattern(30, 3));
  const std::int32_t h = c->OpenFile(u"t1.tdbt", 0);
  const auto fresh = pattern(50, 7);
  ASSERT_EQ(c->FileWrite(h, 0, fresh.data(), 50), 50);  // still cached
  c->ExportFile(u"t1.tdbt", str(dir_ / "t1.out"));
  auto expect = pattern(10000, 1);
  std::copy(fresh.begin(), fresh.end(), expect.begin());
  EXPECT_EQ(fileBytes(dir_ / "t1.out"), std::string(expect.begin(), expect.end()));
  c->CloseFile(h);
  fs::create_directory(dir_ / "out");
  c->ExportFiles(u"\\*.tdbt", str(dir_ / "out") + u"/", false);
  EXPECT_TRUE(fs::exists(dir_ / "out" / "t2.tdbt"));
  EXPECT_FALSE(fs::exists(dir_ / "out" / "t2.tdbi"));
  EXPECT_EQ(fs::file_size(dir_ / "out" / "t1.tdbt"), 10000u);
  try {
    c->ExportFile(u"none", str(dir_ / "x"));
    FAIL();
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(), u"File none not found.");
  }
  EXPECT_THROW(c->ExportFiles(u"nodir\\*", str(dir_), false), EInOutError);
}

// A file system whose renames of one name fail.
class RenameFaults : public testsupport::FaultFileSystem {
 public:
  String failFrom;
  bool RenameFile(const String& OldName, const String& NewName) override {
    if (!failFrom.empty() && OldName == failFrom) {
      SetLastErrorCode(os::errSharingViolation);
      return false;
    }
    return FaultFileSystem::RenameFile(OldName, NewName);
  }
};

TEST_F(CompoundFileTest, CompressDropsFreeTilesAndKeepsABackup) {
  IntervalScope manual(0);
  RenameFaults host;
  ZazCompoundFileIntf c(str(path_));
  c.SetHostFileSystem(&host);
  c.NewFile();
  c.Open();
  ASSERT_TRUE(c.CreateDir(u"d"));
  for (int i = 0; i < 6; ++i) put(c, u"d\\f" + rtl::fromUtf8(std::to_string(i)), pattern(30000, i));
  for (int i = 0; i < 6; i += 2) ASSERT_TRUE(c.DeleteFile(u"d\\f" + rtl::fromUtf8(std::to_string(i))));
  const std::int32_t h = c.OpenFile(u"d\\f1", 0);
  EXPECT_THROW(c.Compress(), EdwCompoundFileError);  // a file is open
  c.CloseFile(h);
  c.Close();
  c.Open();
  const auto oldSize = fs::file_size(path_);
  const std::string oldBytes = fileBytes(path_);
  c.Compress();
  EXPECT_TRUE(c.IsOpen());
  EXPECT_LT(fs::file_size(path_), oldSize);
  EXPECT_EQ(fileBytes(dir_ / "db.bak.tdbd"), oldBytes);
  EXPECT_FALSE(fs::exists(dir_ / "db.tmp.tdbd"));
  EXPECT_EQ(c.FreePagesCount(), 0);
  for (int i = 1; i < 6; i += 2) EXPECT_EQ(get(c, u"d\\f" + rtl::fromUtf8(std::to_string(i))), pattern(30000, i));
  // When the new container cannot take the name, the old one is back under it.
  const std::string current = fileBytes(path_);
  host.failFrom = str(dir_ / "db.tmp.tdbd");
  EXPECT_THROW(c.Compress(), EdwCompoundFileError);
  EXPECT_TRUE(c.IsOpen());
  EXPECT_EQ(fileBytes(path_), current);
  EXPECT_FALSE(fs::exists(dir_ / "db.tmp.tdbd"));
  EXPECT_EQ(get(c, u"d\\f3"), pattern(30000, 3));
  c.Close();
  EXPECT_EQ(check(), 0);
}

TEST_F(CompoundFileTest, CheckFindsDefects) {
  auto c = make(true);
  put(*c, u"f", pattern(8192, 1));
  put(*c, u"g", pattern(100, 2));
  EXPECT_THROW(c->PerformCheck(), EInOutError);  // open
  c->Close();
  EXPECT_EQ(check(), 0);
  std::vector<std::pair<String, String>> found;
  auto collect = [&](const String& p, const String& m) { found.emplace_back(p, m); };
  {  // "f" claims one byte more than its chain holds
    std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
    const std::int64_t size = 8193;
    f.seekp(8192 + 81);
    f.write(reinterpret_cast<const char*>(&size), 8);
  }
  ZazCompoundFileIntf checker(str(path_));
  EXPECT_EQ(checker.PerformCheck(collect), 1);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].first, u"\\f");
  EXPECT_EQ(found[0].second, u"File size is different for directory (8193) and FAT (8192).");
  found.clear();
  {  // "g" now starts on the tile of "f"; its own tile is left without an entry
    std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
    const std::int32_t start = 2;
    f.seekp(8192 + 109 + 105);
    f.write(reinterpret_cast<const char*>(&start), 4);
  }
  EXPECT_GE(checker.PerformCheck(collect), 3);
  std::set<String> messages;
  for (auto& m : found) messages.insert(m.second);
  EXPECT_TRUE(messages.count(u"Two directory entries use the same start page."));
  EXPECT_TRUE(messages.count(u"Tile chain starting at tile no 3 has no corresponding directory entry."));
}

TEST_F(CompoundFileTest, DamagedContainersRaiseInsteadOfRunningAway) {
  auto c = make(true);
  put(*c, u"f", pattern(30000, 1));
  c->Close();
  {  // a chain that loops back onto itself
    std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
    const std::int32_t loop = 2;
    f.seekp(1024 + 4 * 3);
    f.write(reinterpret_cast<const char*>(&loop), 4);
  }
  c = make();
  const std::int32_t h = c->OpenFile(u"f", 0);
  std::vector<char> buf(30000);
  EXPECT_NO_THROW(c->FileRead(h, 0, buf.data(), 30000));  // loops stay within the tile count
  c->CloseFile(h);
  c->Close();
  EXPECT_GT(check(), 0);
  {  // a successor far outside the file
    std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
    const std::int32_t far = 1 << 30;
    f.seekp(1024 + 4 * 2);
    f.write(reinterpret_cast<const char*>(&far), 4);
  }
  c = make();
  const std::int32_t h2 = c->OpenFile(u"f", 0);
  EXPECT_THROW(c->FileRead(h2, 0, buf.data(), 30000), EdwCompoundFileError);
  c->CloseFile(h2);
}

TEST_F(CompoundFileTest, AFileSizeBeyondTheContainerIsDamageNotATileNumber) {
  auto c = make(true);
  put(*c, u"f", pattern(30000, 1));
  put(*c, u"g", pattern(100, 2));
  c->Close();
  // The size of "f", the root directory's first entry (tile 1, 109 bytes an entry), set to
  // sizes no tile chain of the container can hold: one byte more than its tiles, and one
  // whose tile count does not fit a tile number.
  const std::int32_t tiles = int32At(fileBytes(path_), 12);
  for (const std::int64_t size : {std::int64_t(tiles) * 8192 + 1, std::int64_t(1) << 56}) {
    {
      std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(8192 + 81);
      f.write(reinterpret_cast<const char*>(&size), 8);
    }
    c = make();
    EXPECT_THROW(c->DeleteFile(u"f"), EdwCompoundFileError) << size;
    EXPECT_THROW(c->OpenFile(u"f", 0), EdwCompoundFileError) << size;
    // The other file reads as before.
    EXPECT_EQ(get(*c, u"g"), pattern(100, 2)) << size;
    c->Close();
  }
}

bool keyLess(const void* X, const void* Y, const void*, const void*, bool&) {
  const auto* x = static_cast<const std::uint8_t*>(X);
  const auto* y = static_cast<const std::uint8_t*>(Y);
  const int c = std::memcmp(x + 4, y + 4, 21);
  if (c != 0) return c < 0;
  return ZazMemory::ReadInt32(x, 0) < ZazMemory::ReadInt32(y, 0);
}

std::vector<std::uint8_t> keyItem(std::int32_t RecNo) {
  std::vector<std::uint8_t> b(25, 0);
  ZazMemory::WriteInt32(b.data(), 0, RecNo);
  const std::string key = "k" + std::to_string(RecNo * 7919 % 100003);
  std::memcpy(b.data() + 4, key.data(), key.size());
  return b;
}

// The page cache reaches files inside the container like operating-system files.
TEST_F(CompoundFileTest, IndexFilesLiveInsideTheContainer) {
  IntervalScope manual(50);
  TVuvServices services{1};
  auto openIndex = [&](ZazCompoundFileIntf& c, TVuvPageManager& manager) {
    auto storage = std::make_unique<TVuvClientStorage>(&manager, &c, 1);
    storage->SetName(u"d\\by-name.tdbi");
    auto f = std::make_unique<TVuvIndexFile>(&services, 6, std::move(storage));
    f->SetName(u"ByName");
    f->SetFileName(u"d\\by-name.tdbi");
    f->SetCompareFunction(keyLess);
    return f;
  };
  constexpr int kItems = 4000;
  {
    auto c = make(true);
    ASSERT_TRUE(c->CreateDir(u"d"));
    TVuvPageManager manager;
    manager.RegisterClient(1, 1024);
    auto f = openIndex(*c, manager);
    auto def = std::make_unique<TVuvSortDef>(u"ByName");
    def->LevelCount = 1;
    def->Items[0] = TVuvSortLevel{1, 2, 21, false};
    def->SetSize(25);
    f->SetIndexDefinition(std::move(def));
    ASSERT_EQ(f->NewStorage(6, 1024), 0);
    for (int i = 1; i <= kItems; ++i) {
      const auto item = keyItem(i);
      f->Add_Index(reinterpret_cast<const TVuvLongIndexInfo*>(item.data()), 25);
    }
    f->Flush();
    f->Close(false);
  }
  EXPECT_EQ(check(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "d"));  // nothing outside the container
  auto c = make();
  EXPECT_GT(c->PageCount(), 10);
  TVuvPageManager manager;
  manager.RegisterClient(1, 1024);
  auto f = openIndex(*c, manager);
  ASSERT_EQ(f->Open(), 0);
  std::vector<std::uint8_t> key(300, 0);
  auto* k = reinterpret_cast<PVuvLongIndexInfo>(key.data());
  int n = 0;
  for (std::int16_t r = f->Erster_Index(k); r == 0; r = f->Naechster_Index(k)) ++n;
  EXPECT_EQ(n, kItems);
  f->Close(false);
}

// A storage that cannot learn its file's size (the container's lock stayed with another
// process for all the tries) does not take the file for empty: nothing it writes afterwards,
// not even a flush with no page to write, cuts the file.
TEST_F(CompoundFileTest, AStorageThatCannotReadItsSizeDoesNotCutItsFile) {
  IntervalScope manual(0);
  const std::vector<char> data = pattern(3 * 8192, 9);  // whole tiles, as a storage's file has
  makeWith(u"t", data);
  testsupport::FaultFileSystem host;
  auto owned = openThrough(host);
  ZazCompoundFileIntf& c = *owned;
  TVuvPageManager manager;
  manager.RegisterClient(1, 1024);
  {
    TVuvClientStorage storage(&manager, &c, 1);
    openIdle(storage, c, u"t");
    const std::int64_t size = storage.Size();
    ASSERT_EQ(size, static_cast<std::int64_t>(data.size()));
    keepLockElsewhere(host);
    bool refused = false;
    try {
      storage.Invalidate();
    } catch (const EVuvPageManager&) {
      refused = true;
    }
    host.clearFaults();
    EXPECT_TRUE(refused || storage.Size() == size) << storage.Size();
    storage.Flush();
    storage.Close();
  }
  c.Close();
  EXPECT_EQ(check(), 0);
  auto again = make();
  EXPECT_EQ(get(*again, u"t"), data);
}

// A flush that cannot cut the tiles its storage dropped (the container's lock stays with
// another process for all the tries) fails instead of taking the cut for made, and the next
// flush makes it.
TEST_F(CompoundFileTest, ACutTheContainerCannotMakeFailsTheFlushAndIsMadeByTheNext) {
  IntervalScope manual(0);
  const std::vector<char> data = pattern(3 * 8192, 9);
  makeWith(u"t", data);
  testsupport::FaultFileSystem host;
  auto owned = openThrough(host);
  ZazCompoundFileIntf& c = *owned;
  TVuvPageManager manager;
  manager.RegisterClient(1, 1024);
  {
    TVuvClientStorage storage(&manager, &c, 1);
    openIdle(storage, c, u"t");
    storage.SetPageCount(1);
    keepLockElsewhere(host);
    EXPECT_THROW(storage.Flush(), EVuvPageManager);
    host.clearFaults();
    storage.Flush();
    storage.Close();
  }
  c.Close();
  EXPECT_EQ(check(), 0);
  auto again = make();
  EXPECT_EQ(get(*again, u"t"), std::vector<char>(data.begin(), data.begin() + 8192));
}

// A name looked for while another process keeps the container's lock for all the tries is not
// reported missing: taken for a missing file, a create would replace the file, and an open
// would report it lost. A storage's open then fails as refused, not as a missing file.
TEST_F(CompoundFileTest, AFileThatCannotBeLookedForIsNotReportedMissing) {
  IntervalScope manual(0);
  makeWith(u"t", pattern(8192, 2));
  testsupport::FaultFileSystem host;
  auto owned = openThrough(host);
  ZazCompoundFileIntf& c = *owned;
  ASSERT_TRUE(c.FileExists(u"t"));
  c.Impl()->HousekeepingTick();  // the container's lock is given up between uses
  ASSERT_EQ(c.Impl()->PhysicalLockType(), pltNone);
  keepLockElsewhere(host);
  EXPECT_TRUE(c.FileExists(u"t"));
  EXPECT_EQ(c.GetLastError(), os::errLockViolation);
  TVuvPageManager manager;
  manager.RegisterClient(1, 1024);
  TVuvClientStorage storage(&manager, &c, 1);
  storage.SetName(u"t");
  EXPECT_THROW(storage.Open(false, false), EVuvPMStorageAccessDenied);
  host.clearFaults();
  EXPECT_FALSE(c.FileExists(u"u"));
  storage.Open(false, false);
  EXPECT_EQ(storage.Size(), 8192);
  storage.Close();
  c.Close();
}

// --- real processes --------------------------------------------------------------------------------

// Runs Body in a child process; the child exits 0 when Body returns true.
pid_t spawn(const std::function<bool()>& Body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    bool ok = false;
    try {
      ok = Body();
    } catch (...) {
    }
    ::_exit(ok ? 0 : 1);
  }
  return pid;
}

int waitExit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A storage whose tile count fell behind its file (another process appended tiles after the
// count was read, and this one did not read the size again, or could not: the container's
// lock stayed elsewhere for all the tries) flushes without cutting that process's tiles:
// neither a flush with nothing to write nor one that writes a page inside the count sets the
// file shorter.
TEST_F(CompoundFileTest, AStaleTileCountDoesNotCutTilesAnotherProcessAppended) {
  IntervalScope manual(0);
  const struct {
    bool readFails, writes;
  } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.readFails ? "size unread" : "size not asked") + (k.writes ? ", a page written" : ""));
    const auto data = pattern(3 * 8192, 9);
    const auto more = pattern(2 * 8192, 4);
    makeWith(u"t", data);
    testsupport::FaultFileSystem host;
    auto owned = openThrough(host);
    ZazCompoundFileIntf& c = *owned;
    TVuvPageManager manager;
    manager.RegisterClient(1, 1024);
    {
      TVuvClientStorage storage(&manager, &c, 1);
      openIdle(storage, c, u"t");
      ASSERT_EQ(storage.PageCount(), 3);
      const pid_t child = spawn([&] {
        ZazCompoundFileIntf other(str(path_));
        other.Open();
        const std::int32_t h = other.OpenFile(u"t", fmOpenReadWrite | fmShareDenyNone);
        const bool appended = h >= 32 && other.FileWrite(h, static_cast<std::int64_t>(data.size()), more.data(),
                                                         static_cast<std::int32_t>(more.size())) ==
                                             static_cast<std::int32_t>(more.size());
        other.CloseFile(h);
        other.Close();
        return appended;
      });
      ASSERT_EQ(waitExit(child), 0);
      if (k.readFails) {
        keepLockElsewhere(host);
        EXPECT_THROW(storage.Invalidate(), EVuvPageManager);
        host.clearFaults();
      }
      ASSERT_EQ(storage.PageCount(), 3);
      if (k.writes) storage.ReadPage(1)->WriteInt32(0, 77);
      storage.Flush();
      storage.Close();
    }
    c.Close();
    EXPECT_EQ(check(), 0);
    auto expected = data;
    expected.insert(expected.end(), more.begin(), more.end());
    if (k.writes) {
      const std::int32_t value = 77;
      std::memcpy(expected.data() + 8192, &value, 4);
    }
    auto again = make();
    EXPECT_EQ(get(*again, u"t"), expected);
    again->Close();
  }
}

// A file inside the container that another process has open keeps that open's share mode:
// an open whose access the other's denies, or which denies the other's access, is refused with
// 32, as are deleting, renaming and creating the file anew; once the other process has closed
// it, all of them are admitted.
TEST_F(CompoundFileTest, SharesModesHoldAgainstOpensOfAnotherProcess) {
  make(true)->Close();
  {
    auto c = make();
    put(*c, u"f", pattern(100, 1));
    c->Close();
  }
  constexpr int R = fmOpenRead, W = fmOpenWrite, RW = fmOpenReadWrite;
  const struct {
    int held, asked;
    bool admitted;
  } cases[] = {{RW | fmShareExclusive, R | fmShareDenyNone, false},
               {R | fmShareDenyNone, RW | fmShareExclusive, false},
               {R | fmShareDenyWrite, R | fmShareDenyWrite, true},
               {R | fmShareDenyWrite, RW | fmShareDenyNone, false},
               {W | fmShareDenyNone, R | fmShareDenyWrite, false},
               {RW | fmShareDenyNone, RW | fmShareDenyNone, true},
               {R | fmShareDenyRead, W | fmShareDenyNone, true},
               {R | fmShareDenyRead, R | fmShareDenyNone, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE("held " + std::to_string(k.held) + ", asked " + std::to_string(k.asked));
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = spawn([&] {
      auto c = make();
      const std::int32_t h = c->OpenFile(u"f", k.held);
      const char answer = h >= 32 ? 'y' : 'n';
      if (::write(ready[1], &answer, 1) != 1) return false;
      char go = 0;
      if (::read(done[0], &go, 1) != 1) return false;
      c->CloseFile(h);
      c->Close();
      return true;
    });
    ASSERT_GT(child, 0);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    {
      auto c = make();
      const std::int32_t h = c->OpenFile(u"f", k.asked);
      const std::int32_t error = c->GetLastError();
      EXPECT_EQ(h >= 32, k.admitted);
      if (h >= 32) c->CloseFile(h); else EXPECT_EQ(error, 32);
      // The file is open elsewhere: it keeps its name and contents.
      EXPECT_FALSE(c->DeleteFile(u"f"));
      EXPECT_EQ(c->GetLastError(), 32);
      EXPECT_FALSE(c->RenameFile(u"f", u"g"));
      EXPECT_EQ(c->GetLastError(), 32);
      EXPECT_EQ(c->CreateFile(u"f"), -1);
      EXPECT_EQ(c->GetLastError(), 32);
      c->Close();
    }
    ASSERT_EQ(::write(done[1], "x", 1), 1);
    EXPECT_EQ(waitExit(child), 0);
    auto c = make();
    EXPECT_EQ(get(*c, u"f"), pattern(100, 1));
    c->Close();
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  }
  auto c = make();
  const std::int32_t h = c->OpenFile(u"f", RW | fmShareExclusive);
  ASSERT_GE(h, 32);
  // In the process itself an exclusive open stands alone as well.
  EXPECT_EQ(c->OpenFile(u"f", R | fmShareDenyNone), -1);
  EXPECT_EQ(c->GetLastError(), 32);
  c->CloseFile(h);
  EXPECT_TRUE(c->RenameFile(u"f", u"g"));
  EXPECT_TRUE(c->DeleteFile(u"g"));
  c->Close();
  EXPECT_EQ(check(), 0);
}

// A process killed in the middle of a commit leaves a container that checks clean and holds
// either everything the commit wrote or nothing of it: killed while the journal is written,
// the container keeps its old state; killed while the tiles go into the container, the next
// process to open it writes them again from the journal.
TEST_F(CompoundFileTest, AProcessKilledInTheMiddleOfACommitLeavesAWholeContainer) {
  const auto before = pattern(30000, 1);
  const auto after = pattern(40000, 9);
  const struct {
    const char16_t* file;
    int nth;
    bool committed;
  } kills[] = {{u"db.tdbj", 1, false}, {u"db.tdbj", 3, false}, {u"db.tdbd", 1, true},
               {u"db.tdbd", 3, true},  {u"db.tdbd", 6, true}};
  for (const auto& k : kills) {
    SCOPED_TRACE(rtl::toUtf8(k.file) + " write " + std::to_string(k.nth));
    {
      auto c = make(true);
      put(*c, u"f", before);
      put(*c, u"g", before);
    }
    const pid_t pid = spawn([&] {
      ZazCompoundFileImpl::SetHousekeepingInterval(0);
      testsupport::FaultFileSystem host;
      ZazCompoundFileIntf c(str(path_));
      c.SetHostFileSystem(&host);
      c.Open();
      host.addFault(testsupport::FaultOp::Write, k.nth).mode(testsupport::FaultMode::Kill).onFile(k.file);
      if (!c.BeginWrite()) return false;
      const std::int32_t h = c.OpenFile(u"f", 2);
      c.FileWrite(h, 0, after.data(), static_cast<std::int32_t>(after.size()));
      c.CloseFile(h);
      c.DeleteFile(u"g");
      c.EndWrite();
      c.flushFile(0);
      return false;  // the kill came too late
    });
    EXPECT_EQ(waitExit(pid), -1);
    EXPECT_EQ(check(), 0);
    auto c = make();
    EXPECT_EQ(get(*c, u"f"), k.committed ? after : before);
    EXPECT_EQ(c->FileExists(u"g"), !k.committed);
    c->Close();
    EXPECT_FALSE(fs::exists(dir_ / "db.tdbj"));
  }
}

TEST_F(CompoundFileTest, AProcessKilledHoldingTheWriteLockLeavesACleanContainer) {
  {
    auto c = make(true);
    put(*c, u"kept", pattern(50000, 1));
    ASSERT_TRUE(c->CreateDir(u"d"));
  }
  for (int round = 0; round < 2; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = spawn([&] {
      ZazCompoundFileImpl::SetHousekeepingInterval(50);
      ZazCompoundFileIntf c(str(path_));
      c.Open();
      if (!c.BeginWrite()) return false;
      // Enough to commit tiles of the new file while the lock is held, and to change the
      // kept file and the directory in the cache.
      const std::int32_t h = c.CreateFile(u"d\\new" + rtl::fromUtf8(std::to_string(round)));
      const auto data = pattern(100000, 5);
      c.FileWrite(h, 0, data.data(), static_cast<std::int32_t>(data.size()));
      const std::int32_t k = c.OpenFile(u"kept", 0);
      c.SetFileSize(k, round == 0 ? 10 : 70000);
      c.FileWrite(k, 0, data.data(), 10);
      const char byte = 1;
      [[maybe_unused]] auto n = ::write(ready[1], &byte, 1);
      for (;;) ::pause();
    });
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::kill(pid, SIGKILL);
    EXPECT_EQ(waitExit(pid), -1);
    ::close(ready[0]);
    ::close(ready[1]);
    std::vector<String> defects;
    ZazCompoundFileIntf checker(str(path_));
    EXPECT_EQ(checker.PerformCheck([&](const String& p, const String& m) { defects.push_back(p + u": " + m); }), 0)
        << (defects.empty() ? std::string() : rtl::toUtf8(defects[0]));
    auto c = make();
    const auto kept = get(*c, u"kept");
    EXPECT_TRUE(kept.size() == 50000 || kept.size() == 10 || kept.size() == 70000) << kept.size();
    put(*c, u"after", pattern(20000, 2));  // the container takes writes again
    EXPECT_EQ(get(*c, u"after"), pattern(20000, 2));
  }
  EXPECT_EQ(check(), 0);
}

TEST_F(CompoundFileTest, TwoProcessesShareTheContainer) {
  make(true)->Close();
  auto c = make();
  ASSERT_TRUE(c->BeginRead());
  EXPECT_EQ(c->Impl()->LockPosition(), 768);
  // The child reads beside us on its own byte, and cannot write while we read.
  const pid_t reader = spawn([&] {
    ZazCompoundFileIntf other(str(path_));
    other.Open();
    if (!other.BeginRead()) return false;
    const bool ownByte = other.Impl()->LockPosition() == 769;
    other.EndRead();
    return ownByte && !other.BeginWrite();
  });
  EXPECT_EQ(waitExit(reader), 0);
  c->EndRead();
  c->Impl()->HousekeepingTick();
  // A write of the child is seen here at our next client lock.
  const pid_t writer = spawn([&] {
    ZazCompoundFileIntf other(str(path_));
    other.Open();
    const auto data = pattern(40000, 3);
    const std::int32_t h = other.CreateFile(u"from-child");
    if (other.FileWrite(h, 0, data.data(), 40000) != 40000) return false;
    other.CloseFile(h);
    other.Close();
    return true;
  });
  EXPECT_EQ(waitExit(writer), 0);
  EXPECT_EQ(get(*c, u"from-child"), pattern(40000, 3));
}

}  // namespace
