#include "engine/storage/VuvPageMan.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/storage/VuvCollation.h"
#include "engine/storage/ZazMemory.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "tests/support/TestWorkDir.h"
#include "tests/support/FaultFileSystem.h"

namespace fs = std::filesystem;

namespace {

class VuvPageManTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::testDir("pm_");
    fsys_.SetBaseDirectory(rtl::fromUtf8(dir_.string()));
    manager_.RegisterClient(1, 40960);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<TVuvClientStorage> client(const String& name, std::int32_t hdl = 1, ZazCryptor* cryptor = nullptr) {
    auto c = std::make_unique<TVuvClientStorage>(&manager_, &fsys_, hdl, cryptor);
    c->SetName(name);
    return c;
  }
  std::string fileBytes(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void writeFile(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  // A file of Tiles tiles of 8192 bytes whose Int32 at the start of tile t is t + 1.
  void writeTiles(const std::string& name, int tiles) {
    std::string content(static_cast<std::size_t>(tiles) * 8192, '\0');
    for (int t = 0; t < tiles; ++t) content[static_cast<std::size_t>(t) * 8192] = static_cast<char>(t + 1);
    writeFile(name, content);
  }

  fs::path dir_;
  testsupport::FaultFileSystem fsys_;
  TVuvPageManager manager_;
};

std::string exceptionText(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "no exception";
}

TEST_F(VuvPageManTest, SmallPagesShareATile) {
  writeTiles("a.dat", 2);
  auto c = client(u"a.dat");
  c->SetPageSize(4096);
  c->Open(false, false);
  EXPECT_EQ(c->PageSize(), 4096);
  EXPECT_EQ(c->PageCount(), 4);
  auto p0 = c->ReadPage(0);
  auto p1 = c->ReadPage(1);
  EXPECT_EQ(p0->StorageTile(), p1->StorageTile());
  EXPECT_EQ(p1->Memory() - p0->Memory(), 4096);
  EXPECT_EQ(p0->StorageTile()->FMemorySize, 8192);
  EXPECT_EQ(p0->ReadInt32(0), 1);
  auto p2 = c->ReadPage(2);
  EXPECT_EQ(p2->StorageTile()->FTileNo, 1);
  EXPECT_EQ(p2->ReadInt32(0), 2);
}

TEST_F(VuvPageManTest, LargePagesSpanTwoTiles) {
  writeTiles("a.dat", 4);
  auto c = client(u"a.dat");
  c->SetPageSize(16384);
  c->Open(false, false);
  EXPECT_EQ(c->PageCount(), 2);
  auto p1 = c->ReadPage(1);
  EXPECT_EQ(p1->StorageTile()->FTileNo, 2);
  EXPECT_EQ(p1->StorageTile()->FMemorySize, 16384);
  EXPECT_EQ(p1->ReadInt32(0), 3);
  EXPECT_EQ(p1->ReadInt32(8192), 4);
}

TEST_F(VuvPageManTest, WritesReachTheFileOnlyAtFlush) {
  auto c = client(u"new.dat");
  c->NewStorage();
  EXPECT_EQ(c->PageSize(), 8192);
  auto p = c->NewPage(1);
  EXPECT_EQ(p->ReadInt32(100), 0);  // a new page starts zeroed
  p->WriteInt32(100, 0x12345678);
  p->WriteInt16(200, -2);
  EXPECT_EQ(c->PageCount(), 2);
  EXPECT_EQ(fileBytes("new.dat").size(), 0u);
  c->Flush();
  const std::string bytes = fileBytes("new.dat");
  ASSERT_EQ(bytes.size(), 16384u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[8192 + 100]), 0x78);
  EXPECT_EQ(p->StorageTile()->FClientHdl, 0);
  p.reset();
  c->Close();
  auto again = client(u"new.dat");
  again->Open(true, false);
  EXPECT_EQ(again->ReadPage(1)->ReadInt32(100), 0x12345678);
  EXPECT_EQ(again->ReadPage(1)->ReadInt16(200), -2);
}

TEST_F(VuvPageManTest, StringsWithTheAdvancingForm) {
  auto c = client(u"s.dat");
  c->NewStorage();
  auto p = c->NewPage(0);
  std::int32_t offset = 10;
  p->WriteWPWideString(u"őrű", offset);
  EXPECT_EQ(offset, 18);
  EXPECT_EQ(p->ReadWPWideString(10), u"őrű");
  p->WriteWPAnsiString(AnsiString("abc"), offset);
  EXPECT_EQ(offset, 23);
  EXPECT_EQ(p->ReadWPAnsiString(18), "abc");
  p->Copy(18, 40, 5);
  EXPECT_EQ(p->ReadWPAnsiString(40), "abc");
  char out[3];
  p->CopyTo(20, out, 0, 3);
  EXPECT_EQ(std::string(out, 3), "abc");
}

TEST_F(VuvPageManTest, LoadingThePageCountRaises) {
  writeTiles("a.dat", 1);
  auto c = client(u"a.dat");
  c->Open(false, false);
  auto site = c->CreatePageSite();
  EXPECT_EQ(exceptionText([&] { site->LoadPage(1); }), "Loading page 1 of storage \"a.dat\": Page no is invalid");
  EXPECT_THROW(site->LoadPage(-1), EVuvPageManager);
}

TEST_F(VuvPageManTest, SetPageCount) {
  writeTiles("a.dat", 3);
  auto c = client(u"a.dat");
  c->Open(false, false);
  auto p = c->ReadPage(2);
  const std::int32_t reads = c->ReadCount();
  c->SetPageCount(3);  // unchanged: the entry stays valid
  EXPECT_EQ(p->StorageTile()->FClientHdl, 0);
  EXPECT_EQ(p->ReadInt32(0), 3);
  EXPECT_EQ(c->ReadCount(), reads);
  c->SetPageCount(0);
  EXPECT_EQ(c->PageCount(), 1);  // one tile is kept
  EXPECT_EQ(c->Size(), 8192);
  EXPECT_EQ(p->StorageTile()->FClientHdl, -1);  // held beyond the end: obsolete
  c->Flush();
  EXPECT_EQ(fileBytes("a.dat").size(), 8192u);
}

// Counts the questions for a file's size and the size changes.
class SizeCountingFileSystem : public ZazOSFileSystem {
 public:
  std::int64_t GetFileSize(std::int32_t Handle) override {
    ++Sizes;
    return ZazOSFileSystem::GetFileSize(Handle);
  }
  void SetFileSize(std::int32_t Handle, std::int64_t Size) override {
    ++Cuts;
    ZazOSFileSystem::SetFileSize(Handle, Size);
  }
  int Sizes = 0;
  int Cuts = 0;
};

TEST_F(VuvPageManTest, AFlushCutsTheFileOnlyWhenItMayHoldMoreTilesThanTheCache) {
  writeTiles("a.dat", 3);
  SizeCountingFileSystem files;
  files.SetBaseDirectory(rtl::fromUtf8(dir_.string()));
  TVuvClientStorage c(&manager_, &files, 1, nullptr);
  c.SetName(u"a.dat");
  c.Open(false, false);
  auto grow = [&](std::int32_t PageNo, std::int32_t Value) {
    auto p = PageNo < c.PageCount() ? c.ReadPage(PageNo) : c.NewPage(PageNo);
    p->WriteInt32(0, Value);
  };
  // Changed pages inside the file, and a new page behind it: the file only grows.
  const int cutsBefore = files.Cuts;
  grow(1, 20);
  c.Flush();
  grow(3, 40);
  c.Flush();
  EXPECT_EQ(files.Cuts, cutsBefore);
  EXPECT_EQ(fileBytes("a.dat").size(), 4u * 8192);
  // Fewer pages: the next flush cuts the file, once.
  c.SetPageCount(2);
  c.Flush();
  c.Flush();
  EXPECT_EQ(files.Cuts, cutsBefore + 1);
  EXPECT_EQ(fileBytes("a.dat").size(), 2u * 8192);
  // A direct write behind the cached pages is cut away again by the next flush.
  const std::string tail(100, 'x');
  EXPECT_EQ(c.WriteDirect(5 * 8192, tail.data(), static_cast<std::int32_t>(tail.size())), 100);
  c.Flush();
  EXPECT_EQ(fileBytes("a.dat").size(), 2u * 8192);
  // Invalidating reads the size from the file: another writer's pages are kept.
  writeTiles("a.dat", 5);
  c.Invalidate();
  EXPECT_EQ(c.PageCount(), 5);
  grow(4, 50);
  c.Flush();
  EXPECT_EQ(fileBytes("a.dat").size(), 5u * 8192);
  // Pages a flush added count too: shrinking below them later cuts the file.
  for (std::int32_t page = 5; page < 8; ++page) grow(page, page);
  c.Flush();
  EXPECT_EQ(fileBytes("a.dat").size(), 8u * 8192);
  c.SetPageCount(6);
  c.Flush();
  EXPECT_EQ(fileBytes("a.dat").size(), 6u * 8192);
  c.Close();
}

TEST_F(VuvPageManTest, JoinRules) {
  writeTiles("a.dat", 1);
  ZazCryptor fast;
  fast.SetEncryptionMethod(emBlowfish);
  fast.SetKey(u"one");
  ASSERT_TRUE(fast.Initialize());
  ZazCryptor other;
  other.SetEncryptionMethod(emBlowfish);
  other.SetKey(u"two");
  ASSERT_TRUE(other.Initialize());
  ZazCryptor same;
  same.SetEncryptionMethod(emBlowfish);
  same.SetKey(u"one");
  ASSERT_TRUE(same.Initialize());

  auto first = client(u"a.dat", 1, &fast);
  first->Open(false, false);
  EXPECT_EQ(exceptionText([&] { client(u"a.dat", 2, &other)->Open(false, false); }), "Wrong encryption");
  EXPECT_EQ(exceptionText([&] { client(u"A.DAT", 2)->Open(false, false); }), "Wrong encryption");
  EXPECT_EQ(exceptionText([&] { client(u"a.dat", 2, &same)->Open(false, true); }),
            "Cannot open storage \"a.dat\": May not be opened twice if one is exclusive");
  auto second = client(u"a.dat", 2, &same);
  second->Open(false, false);
  EXPECT_EQ(second->StorageHdl(), first->StorageHdl());
  auto a = first->ReadPage(0);
  auto b = second->ReadPage(0);
  EXPECT_EQ(a->StorageTile(), b->StorageTile());  // shared cached tile

  writeTiles("plain.dat", 1);
  auto plain = client(u"plain.dat");
  plain->Open(false, true);
  EXPECT_EQ(exceptionText([&] { client(u"plain.dat", 2)->Open(true, false); }),
            "Cannot open storage \"plain.dat\": May not be opened twice if one is exclusive");
  EXPECT_EQ(exceptionText([&] { client(u"plain.dat", 2, &same)->Open(false, false); }),
            "Cannot open storage \"plain.dat\": May not be opened twice if one is exclusive");
  EXPECT_THROW(client(u"missing.dat")->Open(false, false), EVuvPMStorageNotFound);
  EXPECT_EQ(exceptionText([&] { client(u"missing.dat")->Open(false, false); }), "Storage \"missing.dat\" not found");
}

// A name finds an open storage under the names' comparison (case and accents ignored, a
// sharp s read as "ss"), whatever the lengths of the two names: the storage is shared exactly
// when the comparison calls the names equal.
TEST_F(VuvPageManTest, ANameFindsTheOpenStorageTheNamesComparisonCallsEqual) {
  writeTiles(rtl::toUtf8(u"Maß.dat"), 1);
  writeTiles(rtl::toUtf8(u"Strasse.dat"), 1);
  writeTiles("Ab.dat", 1);
  auto sharp = client(u"Maß.dat");
  sharp->Open(false, false);
  auto plain = client(u"Strasse.dat");
  plain->Open(false, false);
  auto shortName = client(u"Ab.dat");
  shortName->Open(false, false);
  const struct {
    const char16_t* name;
    const TVuvClientStorage* open;  // the storage the name must find, none for a file of its own
  } cases[] = {
      {u"MASS.DAT", sharp.get()},      {u"mass.dat", sharp.get()},     {u"Maß.dat", sharp.get()},
      {u"STRAßE.DAT", plain.get()},    {u"straße.dat", plain.get()},   {u"strasse.dat", plain.get()},
      {u"AB.DAT", shortName.get()},    {u"Abc.dat", nullptr},          {u"Aß.dat", nullptr},
      {u"Mas.dat", nullptr},           {u"Strase.dat", nullptr},       {u"Straßee.dat", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(rtl::toUtf8(c.name));
    const bool equal = [&] {
      for (const TVuvClientStorage* o : {sharp.get(), plain.get(), shortName.get()})
        if (CollateCompareNames(o->Name(), c.name) == 0) return o == c.open;
      return c.open == nullptr;
    }();
    EXPECT_TRUE(equal);  // the table of cases agrees with the comparison itself
    auto asked = client(c.name, 2);
    if (c.open) {
      asked->Open(false, false);
      EXPECT_EQ(asked->StorageHdl(), c.open->StorageHdl());
    } else {
      EXPECT_THROW(asked->Open(false, false), EVuvPMStorageNotFound);  // no such file of its own
    }
  }
}

// A storage is shared only through the file-system object that opened it. One left open after
// its file system went must not serve a new file system of another folder that was given the
// same address: the newcomer reads its own file, while one file system opening a name twice
// still shares the storage.
TEST_F(VuvPageManTest, ANewFileSystemAtAGoneOnesAddressSharesNoStorageWithIt) {
  fs::create_directories(dir_ / "one");
  fs::create_directories(dir_ / "two");
  writeTiles("one/A.tdbt", 3);
  writeTiles("two/A.tdbt", 1);
  writeFile("two/A.tdbt", std::string(1, '\x2A') + std::string(8191, '\0'));
  // Both file systems live in one place, so the second has exactly the address of the first.
  alignas(ZazOSFileSystem) unsigned char place[sizeof(ZazOSFileSystem)];
  auto* first = new (place) ZazOSFileSystem;
  first->SetBaseDirectory(rtl::fromUtf8((dir_ / "one").string()));
  TVuvClientStorage left(&manager_, first, 1);
  left.SetName(u"A.tdbt");
  left.Open(false, false);
  EXPECT_EQ(left.ReadPage(0)->ReadInt32(0), 1);
  const std::uint64_t firstSerial = first->Serial();
  first->~ZazOSFileSystem();

  auto* second = new (place) ZazOSFileSystem;
  second->SetBaseDirectory(rtl::fromUtf8((dir_ / "two").string()));
  EXPECT_NE(second->Serial(), firstSerial);
  TVuvClientStorage fresh(&manager_, second, 1);
  fresh.SetName(u"A.tdbt");
  fresh.Open(false, false);
  EXPECT_NE(fresh.StorageHdl(), left.StorageHdl());
  EXPECT_EQ(fresh.PageCount(), 1);
  EXPECT_EQ(fresh.ReadPage(0)->ReadInt32(0), 0x2A);
  EXPECT_EQ(manager_.OpenStorageCount(second), 1);

  TVuvClientStorage again(&manager_, second, 2);
  again.SetName(u"a.TDBT");
  again.Open(false, false);
  EXPECT_EQ(again.StorageHdl(), fresh.StorageHdl());
  EXPECT_EQ(manager_.OpenStorageCount(second), 1);
  again.Close();
  fresh.Close();
  EXPECT_EQ(manager_.OpenStorageCount(second), 0);
  // The storage left behind closes its handle through the object now in the place (its
  // handle is the operating system's, which any such file system closes).
  left.Close();
  second->~ZazOSFileSystem();
}

// Every cipher: the cache holds plain bytes, the file the cipher text.
TEST_F(VuvPageManTest, PlainInMemoryCipherOnDisk) {
  const struct {
    ZazEncryptionMethod method;
    const char16_t* key;
  } cases[] = {{emFast, u"k;secret"}, {emClassic1, u"pw;4711"}, {emBlowfish, u"secret"}, {emRijndael, u"secret"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.method));
    ZazCryptor cryptor;
    cryptor.SetEncryptionMethod(c.method);
    cryptor.SetKey(c.key);
    ASSERT_TRUE(cryptor.Initialize());
    const String name = u"enc" + IntToStr(++n) + u".dat";
    auto s = client(name, 1, &cryptor);
    s->NewStorage();
    auto p = s->NewPage(0);
    const AnsiString text = "plain text of a page";
    p->WriteWPAnsiString(0, text);
    s->Flush();
    EXPECT_EQ(p->ReadWPAnsiString(0), text);  // still plain after the flush
    const std::string disk = fileBytes(rtl::toUtf8(name));
    ASSERT_EQ(disk.size(), 8192u);
    EXPECT_EQ(disk.find("plain text"), std::string::npos);
    std::string expected(8192, '\0');
    expected[0] = static_cast<char>(text.size());
    expected.replace(2, text.size(), text);
    auto e = cryptor.CreateEncryption();
    e->EncryptBlock(expected.data(), 8192);
    EXPECT_EQ(disk, expected);
    p.reset();
    s->Close();
    auto r = client(name, 1, &cryptor);
    r->Open(true, false);
    EXPECT_EQ(r->ReadPage(0)->ReadWPAnsiString(0), text);
  }
}

TEST_F(VuvPageManTest, UndoDiscardsEveryClientsChanges) {
  writeTiles("a.dat", 2);
  auto c1 = client(u"a.dat", 1);
  c1->Open(false, false);
  auto c2 = client(u"a.dat", 2);
  c2->Open(false, false);
  auto a = c1->ReadPage(0);
  auto b = c2->ReadPage(1);
  a->WriteInt32(0, 100);
  b->WriteInt32(0, 200);
  auto extra = c2->NewPage(2);
  extra->WriteInt32(0, 300);
  c1->Undo();
  // The cursors still hold the undone entries and read the file's version.
  EXPECT_EQ(a->ReadInt32(0), 1);
  EXPECT_EQ(b->ReadInt32(0), 2);
  EXPECT_EQ(c1->PageCount(), 2);
  c1->Flush();
  EXPECT_EQ(fileBytes("a.dat").size(), 16384u);
  EXPECT_EQ(fileBytes("a.dat")[0], 1);
}

TEST_F(VuvPageManTest, FlushWritesEveryClientsEntries) {
  writeTiles("a.dat", 2);
  auto c1 = client(u"a.dat", 1);
  c1->Open(false, false);
  auto c2 = client(u"a.dat", 2);
  c2->Open(false, false);
  c1->ReadPage(0)->WriteInt32(4, 11);
  c2->ReadPage(1)->WriteInt32(4, 22);
  c2->Flush();
  const std::string bytes = fileBytes("a.dat");
  EXPECT_EQ(bytes[4], 11);
  EXPECT_EQ(bytes[8192 + 4], 22);
  EXPECT_EQ(manager_.Storage(c1->StorageHdl())->FFirstModifiedPage, nullptr);
}

TEST_F(VuvPageManTest, InvalidateRereadsTheFile) {
  writeTiles("a.dat", 1);
  auto c = client(u"a.dat");
  c->Open(false, false);
  auto p = c->ReadPage(0);
  EXPECT_EQ(p->ReadInt32(0), 1);
  writeTiles("a.dat", 2);
  EXPECT_EQ(p->ReadInt32(0), 1);  // cached
  c->Invalidate();
  EXPECT_EQ(c->PageCount(), 2);
  std::string content(16384, '\0');
  content[0] = 9;
  writeFile("a.dat", content);
  EXPECT_EQ(p->ReadInt32(0), 9);
}

// A pooled entry once held another file's bytes: a new page and the tail of a short read
// are zero, and nothing of the other file reaches this one.
TEST_F(VuvPageManTest, ReusedMemoryIsZeroed) {
  writeFile("secret.dat", std::string(8192, 'S'));
  {
    auto s = client(u"secret.dat");
    s->Open(true, false);
    EXPECT_EQ(s->ReadPage(0)->ReadInt8(5), 'S');
  }
  EXPECT_EQ(manager_.PoolCount(), 1);
  writeFile("short.dat", std::string(100, 'x'));
  auto c = client(u"short.dat");
  c->Open(false, false);
  auto p = c->ReadPage(0);
  EXPECT_EQ(p->ReadInt8(99), 'x');
  EXPECT_EQ(p->ReadInt8(100), 0);
  EXPECT_EQ(p->ReadInt8(8191), 0);
  p.reset();
  c->Close();
  auto n = client(u"n.dat");
  n->NewStorage();
  auto q = n->NewPage(0);
  q->WriteInt8(0, 1);
  n->Flush();
  EXPECT_EQ(fileBytes("n.dat"), std::string(1, '\1') + std::string(8191, '\0'));
}

TEST_F(VuvPageManTest, ShortWriteRaises) {
  auto c = client(u"w.dat");
  c->NewStorage();
  c->NewPage(0)->WriteInt32(0, 5);
  fsys_.addFault(testsupport::FaultOp::Write).times(testsupport::kEveryLater).mode(testsupport::FaultMode::Short);
  EXPECT_EQ(exceptionText([&] { c->Flush(); }), "Saving tile: Cannot write tile to storage");
  EXPECT_NE(manager_.Storage(c->StorageHdl())->FFirstModifiedPage, nullptr);  // still to be written
  fsys_.clearFaults();
  c->Flush();
  EXPECT_EQ(fileBytes("w.dat")[0], 5);
}

// Keeps the first tile and the piece count of every gathered write, then writes it.
class RunRecordingFileSystem : public ZazOSFileSystem {
 public:
  std::int64_t fileWriteRun(std::int32_t Handle, std::int64_t Pos, const WritePiece* Pieces,
                            std::int32_t Count) override {
    Runs.emplace_back(static_cast<int>(Pos / 8192), Count);
    std::int64_t bytes = 0;
    for (std::int32_t k = 0; k < Count; ++k) bytes += Pieces[k].Count;
    Spans.emplace_back(Pos, bytes);
    return ZazOSFileSystem::fileWriteRun(Handle, Pos, Pieces, Count);
  }
  std::vector<std::pair<int, int>> Runs;
  // The file position and the byte count of every gathered write.
  std::vector<std::pair<std::int64_t, std::int64_t>> Spans;
};

// Modified pages of neighbouring tiles reach the file with one write, in the order of their
// tiles, and the first tile (every table file's header) still goes last; encrypted pages go
// enciphered and stay plain in memory.
TEST_F(VuvPageManTest, AFlushWritesNeighbouringTilesTogetherAndTheFirstLast) {
  ZazCryptor cryptor;
  cryptor.SetEncryptionMethod(emBlowfish);
  cryptor.SetKey(u"secret");
  ASSERT_TRUE(cryptor.Initialize());
  for (ZazCryptor* crypt : {static_cast<ZazCryptor*>(nullptr), &cryptor}) {
    SCOPED_TRACE(crypt ? "enciphered" : "plain");
    RunRecordingFileSystem files;
    files.SetBaseDirectory(rtl::fromUtf8(dir_.string()));
    const String name = crypt ? u"runs2.dat" : u"runs1.dat";
    TVuvClientStorage c(&manager_, &files, 1, crypt);
    c.SetName(name);
    c.NewStorage();
    for (std::int32_t t = 0; t < 80; ++t) c.NewPage(t)->WriteInt32(100, t);
    files.Runs.clear();
    c.Flush();
    EXPECT_EQ(files.Runs, (std::vector<std::pair<int, int>>{{1, 64}, {65, 15}, {0, 1}}));
    // Modified out of order, with gaps at tiles 4 and 7 and more tiles than one write takes.
    std::vector<std::int32_t> tiles = {6, 2, 0, 5, 1, 3};
    for (std::int32_t t = 79; t >= 8; --t) tiles.push_back(t);
    for (std::int32_t t : tiles) c.ReadPage(t)->WriteInt32(100, t + 1000);
    files.Runs.clear();
    c.Flush();
    EXPECT_EQ(files.Runs, (std::vector<std::pair<int, int>>{{1, 3}, {5, 2}, {8, 64}, {72, 8}, {0, 1}}));
    EXPECT_EQ(manager_.Storage(c.StorageHdl())->FFirstModifiedPage, nullptr);
    auto expected = [](std::int32_t t) { return t == 4 || t == 7 ? t : t + 1000; };
    for (std::int32_t t = 0; t < 80; ++t) ASSERT_EQ(c.ReadPage(t)->ReadInt32(100), expected(t)) << t;
    // Nothing modified: nothing written.
    files.Runs.clear();
    c.Flush();
    EXPECT_TRUE(files.Runs.empty());
    c.Close();
    if (!crypt) {
      const std::string disk = fileBytes(rtl::toUtf8(name));
      ASSERT_EQ(disk.size(), 80u * 8192);
      for (std::int32_t t = 0; t < 80; ++t)
        EXPECT_EQ(ZazMemory::ReadInt32(disk.data() + static_cast<std::size_t>(t) * 8192, 100), expected(t));
    }
    TVuvClientStorage r(&manager_, &files, 1, crypt);
    r.SetName(name);
    r.Open(true, false);
    for (std::int32_t t = 0; t < 80; ++t) ASSERT_EQ(r.ReadPage(t)->ReadInt32(100), expected(t)) << t;
  }
}

// A write that fails inside a run leaves clean what reached the file before it; the rest is
// written by the next flush.
TEST_F(VuvPageManTest, AFailureInsideARunKeepsTheRestModified) {
  auto c = client(u"run.dat");
  c->NewStorage();
  for (std::int32_t t = 0; t < 4; ++t) c->NewPage(t)->WriteInt32(0, t + 10);
  fsys_.addFault(testsupport::FaultOp::Write, 2);
  EXPECT_EQ(exceptionText([&] { c->Flush(); }), "Saving tile: Cannot write tile to storage");
  EXPECT_EQ(fsys_.hits(testsupport::FaultOp::Write), 1);
  int modified = 0;
  for (TVuvStoragePage* e = manager_.Storage(c->StorageHdl())->FFirstModifiedPage; e; e = e->FNextModified) ++modified;
  EXPECT_EQ(modified, 3);  // tiles 2 and 3, and the first tile that goes last
  fsys_.clearFaults();
  const int writes = fsys_.calls(testsupport::FaultOp::Write);
  c->Flush();
  EXPECT_EQ(fsys_.calls(testsupport::FaultOp::Write) - writes, 3);
  const std::string disk = fileBytes("run.dat");
  for (std::int32_t t = 0; t < 4; ++t) EXPECT_EQ(disk[static_cast<std::size_t>(t) * 8192], t + 10);
}

// A flush writes a page read from the file from its first changed 4 KB block to its last,
// whichever way the page was changed and in how many places; the file then holds the page as
// the cache does. A page made in memory, one that the file ends inside and an enciphered one
// are written whole.
TEST_F(VuvPageManTest, AFlushWritesTheChangedBlocksOfAPageReadFromTheFile) {
  std::string pattern(3 * 8192 + 100, '\0');
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 31 + 7);
  const AnsiString text = "szoveg";
  const std::vector<std::uint8_t> source(300, 0x5A);
  using Change = std::function<void(TVuvClientStorage&, TVuvStoragePageSite&)>;
  struct Case {
    const char* Name;
    Change Apply;
    std::int64_t Pos, Bytes;  // of the one write of tile 1
    bool Cipher = false;
  };
  const Case cases[] = {
      {"int32 in the first block", [](auto&, auto& P) { P.WriteInt32(100, -5); }, 8192, 4096},
      {"int16 at the end", [](auto&, auto& P) { P.WriteInt16(8190, 9); }, 8192 + 4096, 4096},
      {"int8 and int32 in both blocks", [](auto&, auto& P) { P.WriteInt8(100, 1), P.WriteInt32(6000, 2); }, 8192, 8192},
      {"int32 across the blocks", [](auto&, auto& P) { P.WriteInt32(4094, 7); }, 8192, 8192},
      {"copy within the page", [](auto&, auto& P) { P.Copy(0, 5000, 200); }, 8192 + 4096, 4096},
      {"copy from memory across the blocks", [&](auto&, auto& P) { P.CopyFrom(source.data(), 0, 4000, 300); }, 8192, 8192},
      {"copy from another page", [](auto& C, auto& P) { P.CopyFrom(*C.ReadPage(2), 10, 7000, 50); }, 8192 + 4096, 4096},
      {"ansi string", [&](auto&, auto& P) { P.WriteWPAnsiString(4200, text); }, 8192 + 4096, 4096},
      {"wide string", [](auto&, auto& P) { P.WriteWPWideString(10, u"ab"); }, 8192, 4096},
      {"through the write address", [](auto&, auto& P) { std::memset(P.WriteAddress(7000, 16), 3, 16); }, 8192 + 4096, 4096},
      {"marked modified", [](auto&, auto& P) { P.Modify(); }, 8192, 8192},
      {"changed again after a flush", [](auto& C, auto& P) { P.WriteInt32(100, 1), C.Flush(), P.WriteInt32(5000, 2); },
       8192 + 4096, 4096},
      {"enciphered", [](auto&, auto& P) { P.WriteInt32(100, -5); }, 8192, 8192, true},
  };
  ZazCryptor cryptor;
  cryptor.SetEncryptionMethod(emBlowfish);
  cryptor.SetKey(u"secret");
  ASSERT_TRUE(cryptor.Initialize());
  RunRecordingFileSystem files;
  files.SetBaseDirectory(rtl::fromUtf8(dir_.string()));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    std::string image = pattern.substr(0, 3 * 8192);
    if (k.Cipher) {
      // The file is made through the cipher: its tiles hold the pattern once deciphered.
      TVuvClientStorage w(&manager_, &files, 1, &cryptor);
      w.SetName(u"c.dat");
      w.NewStorage();
      for (std::int32_t t = 0; t < 3; ++t) w.NewPage(t)->CopyFrom(pattern.data(), t * 8192, 0, 8192);
      w.Flush();
    } else {
      writeFile("c.dat", image);
    }
    TVuvClientStorage c(&manager_, &files, 1, k.Cipher ? &cryptor : nullptr);
    c.SetName(u"c.dat");
    c.Open(false, false);
    auto page = c.ReadPage(1);
    files.Spans.clear();
    k.Apply(c, *page);
    c.Flush();
    ASSERT_FALSE(files.Spans.empty());
    EXPECT_EQ(files.Spans.back(), std::make_pair(k.Pos, k.Bytes));
    image.replace(8192, 8192, reinterpret_cast<const char*>(page->Memory()), 8192);
    page.reset();
    c.Close();
    if (!k.Cipher) {
      EXPECT_EQ(fileBytes("c.dat"), image);
    }
    // Read again from the file: the page as it was changed, its neighbours as they were.
    TVuvClientStorage r(&manager_, &files, 1, k.Cipher ? &cryptor : nullptr);
    r.SetName(u"c.dat");
    r.Open(true, false);
    for (std::int32_t t = 0; t < 3; ++t) {
      EXPECT_EQ(std::memcmp(r.ReadPage(t)->Memory(), image.data() + t * 8192, 8192), 0) << t;
    }
  }
  // Made in memory beyond the file's end, or read from a file that ends inside it: whole.
  writeFile("n.dat", pattern);
  TVuvClientStorage c(&manager_, &files, 1);
  c.SetName(u"n.dat");
  c.Open(false, false);
  files.Spans.clear();
  c.ReadPage(3)->WriteInt32(0, 11);
  c.NewPage(4)->WriteInt32(0, 12);
  c.Flush();
  EXPECT_EQ(files.Spans, (std::vector<std::pair<std::int64_t, std::int64_t>>{{3 * 8192, 2 * 8192}}));
  c.Close();
  const std::string disk = fileBytes("n.dat");
  ASSERT_EQ(disk.size(), 5u * 8192);
  EXPECT_EQ(disk.substr(0, 3 * 8192 + 4), pattern.substr(0, 3 * 8192) + std::string("\x0b\0\0\0", 4));
  EXPECT_EQ(disk.substr(3 * 8192 + 100), std::string(8192 - 100, '\0') + std::string("\x0c\0\0\0", 4) +
                                             std::string(8192 - 4, '\0'));
}

TEST_F(VuvPageManTest, SetPageSizeWritesModifiedEntriesFirst) {
  writeTiles("a.dat", 2);
  auto c = client(u"a.dat");
  c->Open(false, false);
  c->ReadPage(1)->WriteInt32(0, 77);
  c->SetPageSize(16384);
  EXPECT_EQ(fileBytes("a.dat")[8192], 77);
  EXPECT_EQ(c->ReadPage(0)->ReadInt32(8192), 77);
}

TEST_F(VuvPageManTest, CacheLimitIs64Bit) {
  for (int i = 0; i < 60; ++i) manager_.RegisterClient(i + 2, 40960);
  EXPECT_EQ(manager_.CacheLimit(), 61LL * 40960 * 1024);
  for (int i = 0; i < 61; ++i) manager_.UnregisterClient(i + 1, 40960);
  EXPECT_EQ(manager_.CacheLimit(), 0);
  manager_.UnregisterClient(1, 40960);
  EXPECT_EQ(manager_.CacheLimit(), 0);
}

TEST_F(VuvPageManTest, LimitZeroTrimsEverything) {
  manager_.UnregisterClient(1, 40960);
  writeTiles("a.dat", 4);
  auto c = client(u"a.dat");
  c->Open(false, false);
  auto held = c->ReadPage(0);
  c->ReadPage(1);
  c->ReadPage(2);
  {
    auto modified = c->ReadPage(3);
    modified->WriteInt32(0, 5);
  }
  c->ReadPage(1);  // trims: the pool is emptied, clean unheld entries go and are freed
  EXPECT_EQ(manager_.PoolCount(), 0);
  EXPECT_EQ(manager_.CacheSize(), 3 * 8192);  // held, modified and the one just read
  EXPECT_EQ(held->ReadInt32(0), 1);
  c->Flush();
  EXPECT_EQ(fileBytes("a.dat")[3 * 8192], 5);
}

TEST_F(VuvPageManTest, MovePageCopiesTheWholePage) {
  writeTiles("a.dat", 2);
  auto c = client(u"a.dat");
  c->Open(false, false);
  auto p = c->ReadPage(1);
  p->MovePage(3);
  EXPECT_EQ(p->PageNo(), 3);
  EXPECT_EQ(p->ReadInt32(0), 2);
  c->Flush();
  EXPECT_EQ(fileBytes("a.dat").size(), 4u * 8192);
  EXPECT_EQ(fileBytes("a.dat")[3 * 8192], 2);
}

TEST_F(VuvPageManTest, FileSystemRegistry) {
  auto osfs = std::make_unique<ZazOSFileSystem>();
  ZazFileSystem* raw = osfs.get();
  EXPECT_TRUE(manager_.AddFileSystem(u"Main", std::move(osfs)));
  EXPECT_FALSE(manager_.AddFileSystem(u"MAIN", std::make_unique<ZazOSFileSystem>()));
  EXPECT_EQ(manager_.GetFileSystem(u"main"), raw);
  manager_.ReleaseFileSystem(raw);
  EXPECT_EQ(manager_.GetFileSystem(u"Main"), nullptr);
  ZazOSFileSystem stray;
  stray.SetBaseDirectory(u"/x");
  EXPECT_EQ(exceptionText([&] { manager_.ReleaseFileSystem(&stray); }),
            "Releasing file system: File system \"/x\" not fond");
}

// Two processes on one file: the second sees the first one's flushed tile after Invalidate.
TEST_F(VuvPageManTest, TwoProcessesShareOnlyTheFile) {
  writeTiles("a.dat", 1);
  auto b = client(u"a.dat");
  b->Open(false, false);
  auto page = b->ReadPage(0);
  ASSERT_EQ(page->ReadInt32(0), 1);
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int code = 1;
    try {
      TVuvPageManager manager;
      ZazOSFileSystem fsys;
      fsys.SetBaseDirectory(rtl::fromUtf8(dir_.string()));
      TVuvClientStorage a(&manager, &fsys, 1);
      a.SetName(u"a.dat");
      a.Open(false, false);
      auto p = a.ReadPage(0);
      p->WriteInt32(0, 4242);
      auto q = a.NewPage(1);
      q->WriteInt32(0, 77);
      a.Flush();
      code = 0;
    } catch (...) {
    }
    char c = static_cast<char>(code);
    (void)!write(toParent[1], &c, 1);
    _exit(code);
  }
  char c = 1;
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(c, 0);
  EXPECT_EQ(page->ReadInt32(0), 1);  // the cache does not know yet
  b->Invalidate();
  EXPECT_EQ(page->ReadInt32(0), 4242);
  EXPECT_EQ(b->PageCount(), 2);
  EXPECT_EQ(b->ReadPage(1)->ReadInt32(0), 77);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

}  // namespace

namespace {

// Operations on a client storage that is not open do nothing instead of touching a storage.
TEST_F(VuvPageManTest, ClosedClientStorageIsHarmless) {
  auto c = client(u"a.dat");
  c->Flush();
  c->Undo();
  c->Invalidate();
  c->SetPageCount(3);
  EXPECT_EQ(c->PageCount(), 0);
  EXPECT_THROW(c->CreatePageSite()->LoadPage(0), EVuvPageManager);
  writeTiles("a.dat", 2);
  c->Open(false, false);
  c->SetPageCount(-4);  // like 0: one tile
  EXPECT_EQ(c->PageCount(), 1);
}

}  // namespace

namespace {

TEST_F(VuvPageManTest, CreateFailureAndTheLog) {
  std::vector<std::string> logged;
  manager_.SetLog([&](const String& m) { logged.push_back(rtl::toUtf8(m)); });
  auto c = client(u"nodir/a.dat");
  const std::string text = exceptionText([&] { c->NewStorage(); });
  EXPECT_EQ(text, "Cannot create storage nodir/a.dat: Error " + std::to_string(fsys_.GetLastError()));
  EXPECT_NE(fsys_.GetLastError(), 0);
  EXPECT_FALSE(c->IsOpen());
  writeTiles("a.dat", 1);
  auto ok = client(u"a.dat");
  ok->Open(false, false);
  EXPECT_THROW(ok->ReadPage(3), EVuvPageManager);
  EXPECT_EQ(logged, (std::vector<std::string>{"Cannot create storage nodir/a.dat",
                                              "Loading page 3 of storage \"a.dat\""}));
  // A limit of 0 with an entry held: the cache cannot get below it and says so.
  manager_.UnregisterClient(1, 40960);
  auto held = ok->ReadPage(0);
  logged.clear();
  manager_.UnregisterClient(1, 0);
  EXPECT_EQ(logged, (std::vector<std::string>{"Cache size is over limit (8192) but cannot be reduced"}));
}

}  // namespace

namespace {

// Threads of one process share the cache: each works through a client storage of its own on
// the same file, loading pages of every tile (entries taken and left under the manager's lock,
// fetched from the file and trimmed under a small limit) and re-entering the lock through
// nested calls. Every page answers its own tile, and once every cursor is gone no entry is
// still held.
TEST_F(VuvPageManTest, ThreadsShareTheCacheUnderOneLock) {
  constexpr int kTiles = 96;
  writeTiles("shared.dat", kTiles);
  manager_.UnregisterClient(1, 40960);
  manager_.RegisterClient(1, 8 * 64);  // 64 tiles: below the file, so fetches trim the cache
  auto first = client(u"shared.dat");
  first->Open(false, false);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      auto own = first->CreateSibling();
      own->SetName(u"shared.dat");
      own->Open(false, false);
      auto a = own->CreatePageSite(), b = own->CreatePageSite();
      for (int i = 0; i < 4000; ++i) {
        const int pa = (i * 7 + t * 13) % kTiles, pb = (i * 11 + t) % kTiles;
        a->LoadPage(pa);
        b->LoadPage(pb);
        if (static_cast<std::uint8_t>(a->ReadInt8(0)) != pa + 1 || static_cast<std::uint8_t>(b->ReadInt8(0)) != pb + 1)
          ++wrong;
        std::lock_guard<TVuvCacheLock> outer(manager_.CriticalSection());
        a->UnloadPage();  // takes the lock again inside
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  TVuvStorage* s = manager_.Storage(first->StorageHdl());
  ASSERT_NE(s, nullptr);
  int entries = 0;
  for (TVuvStoragePage* head : s->FCachedPages)
    for (TVuvStoragePage* e = head; e; e = e->FNextInHash, ++entries) EXPECT_EQ(e->FLocks, 0) << "tile " << e->FTileNo;
  EXPECT_GT(entries, 0);
}

}  // namespace

namespace {

// UpdateDir opens the storage's file afresh with the storage's own mode, never letting go of
// it: an exclusive storage stays exclusive, a read-only one read-only, and the locks taken
// through its handle stay held (for another process too). A reopen that fails raises and
// leaves the storage on its old handle.
TEST_F(VuvPageManTest, UpdateDirKeepsModeAndLocksAndFailsLoudly) {
  for (const char* name : {"x.dat", "s.dat", "r.dat", "g.dat"}) writeTiles(name, 1);
  auto x = client(u"x.dat");
  x->Open(false, true);
  auto s = client(u"s.dat");
  s->Open(false, false);
  auto r = client(u"r.dat");
  r->Open(true, false);
  auto handleOf = [&](TVuvClientStorage& c) { return manager_.Storage(c.StorageHdl())->FFileHdl; };
  ASSERT_EQ(fsys_.LockFile(handleOf(*s), 100, 104, true), 1);
  for (auto* c : {x.get(), s.get(), r.get()}) c->UpdateDir();

  ZazOSFileSystem other;
  other.SetBaseDirectory(fsys_.BaseDirectory());
  EXPECT_EQ(other.OpenFile(u"x.dat", 0x40), -1);
  EXPECT_EQ(other.GetLastError(), 32);
  const char byte = 'z';
  EXPECT_EQ(r->WriteDirect(0, &byte, 1), -1);
  EXPECT_EQ(s->WriteDirect(0, &byte, 1), 1);
  EXPECT_EQ(x->WriteDirect(0, &byte, 1), 1);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ZazOSFileSystem fsys;
    fsys.SetBaseDirectory(rtl::fromUtf8(dir_.string()));
    const std::int32_t h = fsys.OpenFile(u"s.dat", 0x42);
    _exit(h >= 0 && fsys.LockFile(h, 102, 103, true) == 0 && fsys.LockFile(h, 104, 105, true) == 1 ? 0 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lock did not stay held";
  fsys_.UnlockFile(handleOf(*s), 100, 104, true);
  const std::int32_t o = other.OpenFile(u"s.dat", 0x42);
  EXPECT_EQ(other.LockFile(o, 100, 104, true), 1);
  other.CloseFile(o);

  auto g = client(u"g.dat");
  g->Open(false, false);
  auto page = g->ReadPage(0);
  page->WriteInt32(0, 99);
  fs::rename(dir_ / "g.dat", dir_ / "h.dat");  // behind the engine's back
  EXPECT_EQ(exceptionText([&] { g->UpdateDir(); }), "Updating storage \"g.dat\": The file was not found.");
  EXPECT_GE(handleOf(*g), 0);
  EXPECT_NO_THROW(g->Flush());
  EXPECT_EQ(fileBytes("h.dat").substr(0, 1), std::string(1, '\x63'));
}

}  // namespace

namespace {

// Every entry of a storage lies in chain (first tile mod chain count); counts the entries.
int checkedEntries(TVuvStorage& S) {
  int n = 0;
  for (std::size_t i = 0; i < S.FCachedPages.size(); ++i)
    for (TVuvStoragePage* e = S.FCachedPages[i]; e; e = e->FNextInHash, ++n)
      EXPECT_EQ(static_cast<std::size_t>(e->FTileNo) % S.FCachedPages.size(), i) << "tile " << e->FTileNo;
  return n;
}

// An opened file starts with a chain for about every ten of its tiles, rounded up to a power
// of two (at least 64), and every tile read is found in its chain.
TEST_F(VuvPageManTest, AnOpenedFileGetsAPowerOfTwoOfChains) {
  const struct {
    int tiles;
    std::size_t chains;
  } cases[] = {{8, 64}, {640, 64}, {650, 128}, {1290, 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tiles);
    writeTiles("open.dat", c.tiles);
    auto f = client(u"open.dat");
    f->Open(true, false);
    TVuvStorage& s = *manager_.Storage(f->StorageHdl());
    EXPECT_EQ(s.FCachedPages.size(), c.chains);
    auto site = f->CreatePageSite();
    for (int p = c.tiles - 1; p >= 0; p -= 3) {
      site->LoadPage(p);
      ASSERT_EQ(static_cast<std::uint8_t>(site->ReadInt8(0)), static_cast<std::uint8_t>(p + 1)) << p;
    }
    EXPECT_EQ(checkedEntries(s), s.FEntryCount);
  }
}

// A new storage starts with 64 chains; as it caches more tiles the hash grows so that chains
// stay short, every entry moving to its chain, and every page is still found with its bytes,
// also after tiles were dropped by an undo and fetched again.
TEST_F(VuvPageManTest, TheTileHashGrowsWithTheCachedTiles) {
  auto c = client(u"grow.dat");
  c->NewStorage();
  TVuvStorage& s = *manager_.Storage(c->StorageHdl());
  EXPECT_EQ(s.FCachedPages.size(), 64u);
  constexpr int kTiles = 700;
  {
    auto site = c->CreatePageSite();
    for (int p = 0; p < kTiles; ++p) {
      site->InitPage(p);
      site->WriteInt32(0, p * 3 + 1);
    }
  }
  c->Flush();
  EXPECT_EQ(checkedEntries(s), kTiles);
  EXPECT_EQ(s.FEntryCount, kTiles);
  EXPECT_GE(s.FCachedPages.size() * 2, static_cast<std::size_t>(kTiles));
  // Pages written after the flush are undone: their entries leave the hash.
  {
    auto site = c->CreatePageSite();
    for (int p = 0; p < kTiles; p += 2) {
      site->LoadPage(p);
      site->WriteInt32(0, -1);
    }
  }
  c->Undo();
  EXPECT_EQ(checkedEntries(s), kTiles / 2);
  EXPECT_EQ(s.FEntryCount, kTiles / 2);
  auto site = c->CreatePageSite();
  for (int p = kTiles - 1; p >= 0; --p) {
    site->LoadPage(p);
    ASSERT_EQ(site->ReadInt32(0), p * 3 + 1) << p;
  }
  EXPECT_EQ(checkedEntries(s), kTiles);
  EXPECT_EQ(s.FEntryCount, kTiles);
}

}  // namespace

namespace {

// A cache over its limit with nothing it may give back (every entry modified) keeps working;
// once a flush has made the entries clean, or the cursor holding one has left it, the next
// fetch gives them back again.
TEST_F(VuvPageManTest, EntriesFreedByAFlushOrACursorAreTrimmedAgain) {
  manager_.UnregisterClient(1, 40960);
  manager_.RegisterClient(1, 8 * 4);  // four tiles
  writeTiles("other.dat", 3);
  auto other = client(u"other.dat");
  other->Open(false, false);
  auto c = client(u"over.dat");
  c->NewStorage();
  auto held = c->NewPage(0);
  held->WriteInt32(0, 1);
  {
    auto site = c->CreatePageSite();
    for (int p = 1; p < 12; ++p) {
      site->InitPage(p);
      site->WriteInt32(0, p + 1);
    }
  }
  EXPECT_EQ(manager_.CacheSize(), 12 * 8192);  // nothing could be given back
  c->Flush();
  auto site = other->ReadPage(0);  // the fetch trims: the written entries, now clean, go
  EXPECT_EQ(manager_.CacheSize(), 2 * 8192);  // the one held and the one fetched
  EXPECT_EQ(site->ReadInt32(0), 1);
  {
    auto more = c->CreatePageSite();
    for (int p = 12; p < 15; ++p) {
      more->InitPage(p);  // over the limit again, with nothing to give back
      more->WriteInt32(0, p + 1);
    }
  }
  EXPECT_EQ(manager_.CacheSize(), 5 * 8192);
  held.reset();  // clean, and now held by no cursor
  site->LoadPage(1);  // leaves tile 0 too
  EXPECT_EQ(manager_.CacheSize(), 4 * 8192);  // both given back, the fetched one added
  EXPECT_EQ(site->ReadInt32(0), 2);
  EXPECT_EQ(c->ReadPage(0)->ReadInt32(0), 1);
}

// A cursor walking a file forward has its next pages read ahead with the page it misses: fewer
// reads of the file, and every page as a read page by page finds it. A page modified in the
// cache and not yet written keeps its bytes; a page already cached stops the read ahead.
TEST_F(VuvPageManTest, AForwardWalkReadsAheadWhatAReadPageByPageFinds) {
  constexpr int kTiles = 40;
  std::string content(static_cast<std::size_t>(kTiles) * 8192, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7 + i / 8192) % 251);
  writeFile("walk.dat", content);
  const auto fileInt = [&](int Tile, int At) {
    std::int32_t v = 0;
    std::memcpy(&v, content.data() + static_cast<std::size_t>(Tile) * 8192 + At, 4);
    return v;
  };
  auto c = client(u"walk.dat");
  c->Open(false, false);
  c->ReadPage(9)->WriteInt32(100, -9);  // modified, not written
  EXPECT_EQ(c->ReadPage(25)->ReadInt32(8000), fileInt(25, 8000));
  const int before = fsys_.calls(testsupport::FaultOp::Read);
  {
    auto site = c->CreatePageSite();
    for (int t = 0; t < kTiles; ++t) {
      site->LoadPage(t);
      for (const int at : {0, 100, 4096, 8188})
        ASSERT_EQ(site->ReadInt32(at), t == 9 && at == 100 ? -9 : fileInt(t, at)) << "tile " << t << " at " << at;
    }
  }
  const int reads = fsys_.calls(testsupport::FaultOp::Read) - before;
  // Tile 0; tile 1 with 2 to 8 (9 is cached); 10 with 11 to 24 (up to 15 ahead; 25 is cached);
  // 26 with the rest. Page by page it would take 38.
  EXPECT_EQ(reads, 4);
  c->Flush();
  EXPECT_EQ(fileBytes("walk.dat").substr(9 * 8192 + 100, 4), std::string("\xF7\xFF\xFF\xFF", 4));
  // Walked back (no read ahead), the same bytes.
  c->Invalidate();
  auto site = c->CreatePageSite();
  for (int t = kTiles - 1; t >= 0; --t) {
    site->LoadPage(t);
    ASSERT_EQ(site->ReadInt32(100), t == 9 ? -9 : fileInt(t, 100)) << "tile " << t;
  }
}

// An opener that reads on from the file's start (a data file's header, then its definitions)
// has the entries after the first read with it, as a forward walk reaching the second entry
// would have them: one read fewer, the same bytes. Once only, and only for a first entry not
// cached yet: the next miss on the first entry (after an invalidation) reads it alone again.
TEST_F(VuvPageManTest, AnOpenerReadingOnFromTheStartHasTheEntriesAfterTheFirstReadWithIt) {
  constexpr int kTiles = 20;
  writeTiles("start.dat", kTiles);
  const struct {
    const char* name;
    bool readOn;
    bool firstCached;  // read before the hint
    int reads;         // for the walk over every tile after the open
  } cases[] = {
      {"reading on", true, false, 2},                          // tiles 0 to 15; 16 with the rest
      {"reading on, first entry cached", true, true, 2},       // 1 with 2 to 16; 17 with the rest
      {"not told", false, false, 3},                           // tile 0; 1 with 2 to 16; 17 with the rest
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = client(u"start.dat");
    c->Open(true, false);
    std::unique_ptr<TVuvStoragePageSite> first;
    if (k.firstCached) first = c->ReadPage(0);
    if (k.readOn) c->ReadOnFromStart();
    first.reset();
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "after the open" : "after an invalidation");
      const int before = fsys_.calls(testsupport::FaultOp::Read);
      {
        auto site = c->CreatePageSite();
        for (int t = 0; t < kTiles; ++t) {
          site->LoadPage(t);
          ASSERT_EQ(site->ReadInt32(0), t + 1) << "tile " << t;
        }
      }
      EXPECT_EQ(fsys_.calls(testsupport::FaultOp::Read) - before, round == 0 ? k.reads : 3);
      c->Invalidate();
    }
    c->Close();
  }
}

}  // namespace

namespace {

bool cachesTile(TVuvStorage& S, std::int32_t Tile) {
  for (TVuvStoragePage* head : S.FCachedPages)
    for (TVuvStoragePage* e = head; e; e = e->FNextInHash)
      if (e->FTileNo == Tile && e->FClientHdl != -1) return true;
  return false;
}

// A recount gives back the entries that became clean and free of cursors; one that was left
// free but has since been modified, or taken by a cursor again, stays with its bytes, and
// goes at a later recount once it is free again.
TEST_F(VuvPageManTest, ARecountKeepsEntriesModifiedOrTakenAgainSinceTheyWereLeft) {
  manager_.UnregisterClient(1, 40960);
  manager_.RegisterClient(1, 8 * 4);  // four tiles
  writeTiles("t.dat", 8);
  auto c = client(u"t.dat");
  c->Open(false, false);
  TVuvStorage& s = *manager_.Storage(c->StorageHdl());
  auto walker = c->ReadPage(0);
  walker->LoadPage(1);
  walker->LoadPage(2);  // tiles 0 and 1 left free
  c->ReadPage(0)->WriteInt32(4, 99);  // tile 0 modified after it was left
  auto holder = c->ReadPage(1);  // tile 1 taken again
  auto fetcher = c->ReadPage(3);
  fetcher->LoadPage(4);  // over the limit: only tile 3 can go
  EXPECT_EQ(manager_.CacheSize(), 4 * 8192);
  EXPECT_FALSE(cachesTile(s, 3));
  EXPECT_TRUE(cachesTile(s, 0));
  EXPECT_TRUE(cachesTile(s, 1));
  EXPECT_EQ(holder->ReadInt32(0), 2);
  holder.reset();  // tile 1 free again
  fetcher->LoadPage(5);  // leaves tile 4 free too
  EXPECT_EQ(manager_.CacheSize(), 3 * 8192);  // tiles 0, 2 and 5
  EXPECT_FALSE(cachesTile(s, 1));
  EXPECT_FALSE(cachesTile(s, 4));
  EXPECT_TRUE(cachesTile(s, 0));
  EXPECT_TRUE(cachesTile(s, 2));
  EXPECT_EQ(c->ReadPage(0)->ReadInt32(4), 99);
  c->Flush();
  EXPECT_EQ(fileBytes("t.dat")[4], 99);
  EXPECT_EQ(walker->ReadInt32(0), 3);
  EXPECT_EQ(fetcher->ReadInt32(0), 6);
}

}  // namespace

namespace {

// The manager's lock excludes: the thread that took it first (and takes it afterwards the
// biased way) and a second thread that arrives while the first keeps taking it never hold it
// at once, on a fresh lock each round so that the bias is taken away every time. Counts kept
// under the lock with plain additions come out exact, and a nested entry counts too.
TEST(VuvCacheLockTest, TwoThreadsNeverHoldItAtOnceWhenTheBiasIsTakenAway) {
  constexpr int kRounds = 200, kEach = 2000;
  for (int round = 0; round < kRounds; ++round) {
    TVuvCacheLock lock;
    long counter = 0;
    { std::lock_guard<TVuvCacheLock> first(lock); }  // this thread gets the bias
    std::atomic<bool> started{false};
    std::thread other([&] {
      started = true;
      for (int i = 0; i < kEach; ++i) {
        std::lock_guard<TVuvCacheLock> g(lock);
        const long seen = counter;
        counter = seen + 1;
      }
    });
    while (!started) std::this_thread::yield();
    for (int i = 0; i < kEach; ++i) {
      std::lock_guard<TVuvCacheLock> g(lock);
      std::lock_guard<TVuvCacheLock> nested(lock);
      const long seen = counter;
      counter = seen + 1;
    }
    other.join();
    std::lock_guard<TVuvCacheLock> g(lock);
    ASSERT_EQ(counter, 2L * kEach) << "round " << round;
  }
}

}  // namespace
