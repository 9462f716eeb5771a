// Files damaged on purpose: each test builds a valid file with the engine, changes a few of its
// bytes and shows that the engine answers with its error instead of reading or writing outside
// a buffer (the Debug build runs these under AddressSanitizer and UBSan).

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/storage/VuvBPlusDataFile.h"
#include "engine/storage/VuvBPlusTree.h"
#include "engine/storage/VuvBlobFile.h"
#include "engine/storage/VuvHeapDataFile.h"
#include "engine/storage/VuvIndexFile.h"
#include "engine/storage/ZazMemory.h"
#include "tests/engine/storage/DataFileFixture.h"
#include "tests/support/FileBytes.h"

using namespace datafiletest;

namespace {

using Bytes = std::vector<std::uint8_t>;

using testsupport::patchFile;
using testsupport::readFile;

// Index items: the record number, then the key. A fixed-size key is text padded with zeros; a
// variable-size key is a length byte and the text, which the compare reads by that length.
bool itemLess(const void* X, const void* Y, const void* Z, const void*, bool&) {
  const auto* def = static_cast<const TVuvSortDef*>(Z);
  const auto* x = static_cast<const std::uint8_t*>(X);
  const auto* y = static_cast<const std::uint8_t*>(Y);
  int c;
  if (def->IsVarSize) {
    c = std::memcmp(x + 5, y + 5, std::min(x[4], y[4]));
    if (c == 0) c = x[4] - y[4];
  } else {
    c = std::memcmp(x + 4, y + 4, static_cast<std::size_t>(def->Size() - 4));
  }
  if (c != 0) return c < 0;
  return ZazMemory::ReadInt32(x, 0) < ZazMemory::ReadInt32(y, 0);
}

// The bytes of a variable-size item that itemLess reads.
std::int32_t varItemSize(const std::uint8_t* Item, std::int32_t Size) { return Size < 5 ? 5 : 5 + Item[4]; }

std::unique_ptr<TVuvSortDef> fixedDef() {
  auto d = std::make_unique<TVuvSortDef>(u"ByCode");
  d->LevelCount = 1;
  d->Items[0] = TVuvSortLevel{1, 2, 13, false};
  d->SetSize(4 + 13);
  return d;
}

std::unique_ptr<TVuvSortDef> varDef() {
  auto d = std::make_unique<TVuvSortDef>(u"ByName");
  d->LevelCount = 1;
  d->Items[0] = TVuvSortLevel{1, 2, 21, false};
  d->IsVarSize = true;
  d->SetSize(4 + 21);
  return d;
}

Bytes makeItem(std::int32_t RecNo, const TVuvSortDef& Def) {
  const std::string key = "key" + std::to_string(RecNo * 7919 % 100003);
  Bytes b(static_cast<std::size_t>(Def.Size()), 0);
  ZazMemory::WriteInt32(b.data(), 0, RecNo);
  if (Def.IsVarSize) {
    b[4] = static_cast<std::uint8_t>(key.size());
    std::memcpy(b.data() + 5, key.data(), key.size());
  } else {
    std::memcpy(b.data() + 4, key.data(), key.size());
  }
  return b;
}

class DamagedFilesTest : public DataFileTestBase {
 protected:
  static constexpr std::int32_t kPage = 4096;

  std::unique_ptr<TVuvIndexFile> indexFile(std::uint16_t Version) {
    auto f = std::make_unique<TVuvIndexFile>(&services_, Version, storage(u"Ix.tdbi"));
    f->SetName(u"Ix");
    f->SetFileName(u"Ix.tdbi");
    f->SetCompareFunction(itemLess);
    // Fixed-size items are read whole; variable-size ones by their length byte.
    f->SetItemSizeFunction([p = f.get()](const std::uint8_t* Item, std::int32_t Size) {
      return p->IndexDef() && !p->IndexDef()->IsVarSize ? Size : varItemSize(Item, Size);
    });
    f->SetOnError([](std::int16_t, const FormatArgs&) -> std::int16_t { return 0; });
    return f;
  }

  // Creates an index file of Version holding items 1 to Count and closes it.
  void makeIndex(std::uint16_t Version, std::unique_ptr<TVuvSortDef> Def, int Count) {
    auto f = indexFile(Version);
    ASSERT_EQ(f->SetIndexDefinition(std::move(Def)), 0);
    ASSERT_EQ(f->NewStorage(Version, kPage), 0);
    for (int i = 1; i <= Count; ++i) {
      const Bytes item = makeItem(i, *f->IndexDef());
      ASSERT_EQ(f->Add_Index(reinterpret_cast<const TVuvLongIndexInfo*>(item.data()),
                             static_cast<std::int32_t>(item.size())),
                0);
    }
    ASSERT_EQ(f->Flush(), 0);
    f->Close(false);
  }

  // Opens the index file; fails the test when it cannot be opened.
  std::unique_ptr<TVuvIndexFile> openIndex(std::uint16_t Version) {
    auto f = indexFile(Version);
    EXPECT_EQ(f->Open(), 0);
    return f;
  }

  // Walks the index forward; answers the last result (1 at a whole walk's end).
  static std::int16_t walk(TVuvIndexFile& F) {
    auto key = F.CreateLongIndexInfo();
    std::int16_t r = F.Erster_Index(key.get());
    while (r == 0) r = F.Naechster_Index(key.get());
    return r;
  }

  fs::path ix() const { return path("Ix.tdbi"); }
};

// ---- Record ids -------------------------------------------------------------------------

TEST_F(DamagedFilesTest, RecordIdCounterOutsideItsRangeIsRefused) {
  auto none = makeCryptor(emNone, u"");
  struct Case {
    const char* label;
    std::int16_t level;  // 0: B+-tree data file
  };
  for (const Case& c : {Case{"heap level 6", 6}, Case{"heap level 3", 3}, Case{"B+-tree data file", 0}}) {
    SCOPED_TRACE(c.label);
    const std::int16_t level = c.level == 0 ? 6 : c.level;
    auto makeFile = [&]() -> std::unique_ptr<TVuvDataFile> {
      if (c.level == 0) return std::make_unique<TVuvBPlusDataFile>(&services_, storage(u"Ids.tdbt"));
      return std::make_unique<TVuvHeapDataFile>(&services_, storage(u"Ids.tdbt"));
    };
    TVuvColumnDefs columns;
    addRecordIdColumn(columns, level)->StartValue = 1;
    addColumn(columns, u"Db", TVuvDataType::GetDataType(ctInteger, true, level), coNullable);
    std::int32_t offset;
    {
      auto f = makeFile();
      ASSERT_EQ(create(*f, level, none.get(), columns), 0);
      offset = f->NextRecordIdOffset();
      f->Close();
    }
    // The last id: it cannot be followed, so it is refused and the counter stays.
    patchFile(path("Ids.tdbt"), offset, std::int32_t{INT_MAX});
    {
      auto f = makeFile();
      Definition in;
      ASSERT_EQ(open(*f, none.get(), in), 0);
      EXPECT_EQ(f->NextRecordId(), INT_MAX);
      EXPECT_EQ(engineCode([&] { f->ObtainNewRecordId(); }), 171);
      EXPECT_EQ(f->RevokeRecordId(INT_MAX), 0);
      EXPECT_EQ(f->ReadNextRecordId(), INT_MAX);
    }
    // A negative counter is a damaged header.
    for (const std::int32_t bad : {-1, INT_MIN}) {
      patchFile(path("Ids.tdbt"), offset, bad);
      auto f = makeFile();
      Definition in;
      EXPECT_EQ(engineCode([&] { open(*f, none.get(), in); }), 134) << bad;
      EXPECT_FALSE(f->IsOpen());
    }
    fs::remove(path("Ids.tdbt"));
  }
  // A start value that would be stored as such a counter is refused before any file is made.
  TVuvColumnDefs columns;
  addRecordIdColumn(columns, 6)->StartValue = -5;
  TVuvHeapDataFile f(&services_, storage(u"Ids.tdbt"));
  EXPECT_EQ(create(f, 6, none.get(), columns), -43);
  EXPECT_FALSE(fs::exists(path("Ids.tdbt")));
}

TEST_F(DamagedFilesTest, ItemCountsAtTheirEndsStayInRange) {
  // A B+-tree data file whose tree counts 2,147,483,647 items refuses another; one that counts
  // none counts no further down.
  auto none = makeCryptor(emNone, u"");
  constexpr std::int64_t kCount = TVuvBPlusDataFile::kTreeHeaderOffset + 18;
  TVuvColumnDefs columns;
  addRecordIdColumn(columns, 6)->StartValue = 1;
  addColumn(columns, u"Db", TVuvDataType::GetDataType(ctInteger, true, 6), coNullable);
  {
    TVuvBPlusDataFile f(&services_, storage(u"Ids.tdbt"));
    ASSERT_EQ(create(f, 6, none.get(), columns), 0);
    for (std::int32_t id = 1; id <= 3; ++id) {
      Bytes r(f.RecordSize(), 0);
      std::memcpy(r.data(), &id, 4);
      ASSERT_EQ(f.InsertRecord(r.data()), id);
    }
    ASSERT_EQ(f.Flush(), 0);
  }
  for (const std::int32_t stored : {INT_MAX, 0}) {
    SCOPED_TRACE(stored);
    patchFile(path("Ids.tdbt"), kCount, stored);
    TVuvBPlusDataFile f(&services_, storage(u"Ids.tdbt"));
    Definition in;
    ASSERT_EQ(open(f, none.get(), in), 0);
    Bytes r(f.RecordSize(), 0);
    const std::int32_t id = 9;
    std::memcpy(r.data(), &id, 4);
    EXPECT_EQ(engineCode([&] { f.InsertRecord(r.data()); }), stored == INT_MAX ? 171 : 0);
    EXPECT_EQ(f.DeleteRecord(2), 0);
    EXPECT_EQ(f.RecordCount(), stored == INT_MAX ? INT_MAX - 1 : 0);
  }
  // An index file's stored count likewise stays between 0 and 2,147,483,647.
  constexpr std::int64_t kIndexCount = 30;
  for (const std::int32_t stored : {INT_MAX, 0}) {
    SCOPED_TRACE(stored);
    makeIndex(4, fixedDef(), 3);
    patchFile(ix(), kIndexCount, stored);
    auto f = openIndex(4);
    Bytes item = makeItem(stored == INT_MAX ? 4 : 2, *f->IndexDef());
    if (stored == INT_MAX)
      EXPECT_EQ(f->Add_Index(reinterpret_cast<const TVuvLongIndexInfo*>(item.data()), f->IndSize()), 0);
    else
      EXPECT_EQ(f->Loesche_Index(reinterpret_cast<PVuvLongIndexInfo>(item.data())), 0);
    EXPECT_EQ(f->ItemCount(), stored);
    f.reset();
    fs::remove(ix());
  }
}

TEST_F(DamagedFilesTest, MemoCheckOfAHeaderWithTheLargestLastBlockAnswersAnError) {
  {
    TVuvMemoFile f(storage(u"Notes.tdbm"));
    f.SetVersion(6);
    ASSERT_EQ(f.NewFile(), 0);
    ASSERT_GT(f.WriteString(0, "short note"), 0);
    f.Flush();
    f.Close();
  }
  patchFile(path("Notes.tdbm"), TBlobBlock::LastBlockOffset, std::int32_t{INT_MAX});
  TVuvMemoFile f(storage(u"Notes.tdbm"));
  f.SetVersion(6);
  ASSERT_EQ(f.Open(false, false), 0);
  EXPECT_TRUE(f.Damaged());
  EXPECT_LT(f.Check(), 0);
  EXPECT_EQ(f.WriteString(0, "more"), -113);
}

// ---- B-tree index files -----------------------------------------------------------------

TEST_F(DamagedFilesTest, PageSizesTheCacheCannotHoldAreRefused) {
  struct Case {
    const char* label;
    std::uint16_t version;
    std::int64_t pageSizeAt, pageCountAt;
    std::int32_t pageSize;
    bool wide;
  };
  const Case cases[] = {
      {"two tiles and a bit, no node pages", 4, 6, 16, 16640, true},
      {"not dividing a tile", 5, 6, 16, 3000, true},
      {"old form, one and a half tiles", 3, 0, 8, 12288, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    makeIndex(c.version, fixedDef(), 3);
    if (c.wide) {
      patchFile(ix(), c.pageSizeAt, c.pageSize);
      patchFile(ix(), c.pageCountAt, std::int32_t{0});
    } else {
      patchFile(ix(), c.pageSizeAt, static_cast<std::uint16_t>(c.pageSize));
      patchFile(ix(), c.pageCountAt, std::uint16_t{0});
    }
    auto f = indexFile(c.version);
    EXPECT_EQ(f->Open(), -28);
    EXPECT_TRUE(f->IsLost);
    fs::remove(ix());
  }
  // The cache itself refuses such a page size.
  auto s = storage(u"Any.dat");
  EXPECT_THROW(s->SetPageSize(16640), EVuvPageManager);
  EXPECT_THROW(s->SetPageSize(3000), EVuvPageManager);
  EXPECT_NO_THROW(s->SetPageSize(512));
  EXPECT_NO_THROW(s->SetPageSize(32768));
}

TEST_F(DamagedFilesTest, NodePagesWithoutItemsAreDamagedButAnEmptyRootIsNot) {
  // Two levels: the root and leaf pages 2 to page count.
  makeIndex(4, fixedDef(), 600);
  const auto pages = readFile<std::int32_t>(ix(), 6 + 10);
  ASSERT_EQ(readFile<std::int16_t>(ix(), 6 + 8), 2);
  for (std::int32_t p = 2; p <= pages; ++p) patchFile(ix(), std::int64_t{p} * kPage + 4, std::int16_t{0});
  {
    auto f = openIndex(4);
    EXPECT_EQ(walk(*f), -91);
    Bytes item = makeItem(5, *f->IndexDef());
    EXPECT_EQ(f->Loesche_Index(reinterpret_cast<PVuvLongIndexInfo>(item.data())), -90);
    std::int32_t count = -1, wrong = -1;
    f->BTree->Check(count, wrong);  // the damaged pages are left out
    EXPECT_EQ(wrong, 0);
  }
  // A one-level tree whose last item was deleted keeps an empty root that works on.
  makeIndex(4, fixedDef(), 1);
  {
    auto f = openIndex(4);
    Bytes item = makeItem(1, *f->IndexDef());
    ASSERT_EQ(f->Loesche_Index(reinterpret_cast<PVuvLongIndexInfo>(item.data())), 0);
    ASSERT_EQ(f->Flush(), 0);
  }
  ASSERT_EQ(readFile<std::int16_t>(ix(), kPage + 4), 0);
  {
    auto f = openIndex(4);
    EXPECT_EQ(walk(*f), 1);
    Bytes item = makeItem(2, *f->IndexDef());
    EXPECT_EQ(f->Add_Index(reinterpret_cast<const TVuvLongIndexInfo*>(item.data()), f->IndSize()), 0);
    EXPECT_EQ(walk(*f), 1);
  }
}

TEST_F(DamagedFilesTest, FreePageChainLinksOutsideTheTreeAreRefused) {
  // Deleting most items of a two-level tree frees leaf pages into the chain.
  auto shrink = [&](TVuvIndexFile& f, int From, int To) {
    for (int i = From; i <= To; ++i) {
      Bytes item = makeItem(i, *f.IndexDef());
      ASSERT_EQ(f.Loesche_Index(reinterpret_cast<PVuvLongIndexInfo>(item.data())), 0);
    }
  };
  struct Case {
    const char* label;
    bool inPage;  // the link in the first freed page, else the header's first free page
    std::int32_t value;
  };
  for (const Case& c : {Case{"head at INT_MIN", false, INT_MIN}, Case{"head beyond the pages", false, 100000},
                        Case{"head negative", false, -3}, Case{"link at INT_MIN", true, INT_MIN},
                        Case{"link naming a page beyond", true, -100000}}) {
    SCOPED_TRACE(c.label);
    makeIndex(4, fixedDef(), 1200);
    {
      auto f = openIndex(4);
      shrink(*f, 1, 1000);
      ASSERT_EQ(f->Flush(), 0);
    }
    const auto head = readFile<std::int32_t>(ix(), 6 + 18);
    ASSERT_GT(head, 0);
    if (c.inPage)
      patchFile(ix(), std::int64_t{head} * kPage, c.value);
    else
      patchFile(ix(), 6 + 18, c.value);
    auto f = openIndex(4);
    // Growing takes pages from the chain (a damaged link refuses the insert); shrinking
    // frees pages into it (a damaged head refuses the delete).
    std::vector<std::int16_t> answers;
    for (int i = 1; i <= 1000; ++i) {
      Bytes item = makeItem(i, *f->IndexDef());
      answers.push_back(f->Add_Index(reinterpret_cast<const TVuvLongIndexInfo*>(item.data()), f->IndSize()));
    }
    for (int i = 1001; i <= 1200; ++i) {
      Bytes item = makeItem(i, *f->IndexDef());
      answers.push_back(f->Loesche_Index(reinterpret_cast<PVuvLongIndexInfo>(item.data())));
    }
    EXPECT_NE(std::find(answers.begin(), answers.end(), -90), answers.end());
    for (std::int16_t a : answers) EXPECT_TRUE(a == 0 || a == -90) << a;
    f.reset();
    fs::remove(ix());
  }
}

TEST_F(DamagedFilesTest, HeightsOutsideThePathAreRefused) {
  for (const std::int16_t height : {std::int16_t{-32768}, std::int16_t{-1}, std::int16_t{31}}) {
    SCOPED_TRACE(height);
    makeIndex(4, fixedDef(), 50);
    patchFile(ix(), 6 + 8, height);
    auto f = indexFile(4);
    EXPECT_EQ(f->Open(), -28);
    fs::remove(ix());
  }
  // A height damaged after the file was opened is refused when the pages are read again.
  makeIndex(4, fixedDef(), 50);
  auto f = openIndex(4);
  patchFile(ix(), 6 + 8, std::int16_t{-32768});
  f->Update();
  auto key = f->CreateLongIndexInfo();
  EXPECT_EQ(f->Erster_Index(key.get()), -91);
  EXPECT_EQ(f->Letzter_Index(key.get()), -91);
  Bytes item = makeItem(7, *f->IndexDef());
  std::memcpy(key.get(), item.data(), item.size());
  EXPECT_EQ(f->Suche_Index(key.get()), -91);
  EXPECT_EQ(f->Loesche_Index(key.get()), -90);
  EXPECT_EQ(f->Add_Index(key.get(), f->IndSize()), -90);
}

// ---- B+-tree ------------------------------------------------------------------------------

TEST_F(DamagedFilesTest, ItemsWhoseStoredKeyLengthRunsPastTheirSlotAreDamaged) {
  // The first item of the root leaf (page 1): its length byte, and its end in the directory.
  constexpr std::int64_t kLengthByte = kPage + 8 + 4, kFirstEnd = kPage + kPage - 4;
  struct Case {
    const char* label;
    std::int64_t at;
    std::uint16_t value;
    bool word;
  };
  for (const Case& c : {Case{"length byte 255", kLengthByte, 255, false},
                        Case{"item cut to 9 bytes", kFirstEnd, 8 + 9, true}}) {
    SCOPED_TRACE(c.label);
    makeIndex(6, varDef(), 20);
    if (c.word)
      patchFile(ix(), c.at, c.value);
    else
      patchFile(ix(), c.at, static_cast<std::uint8_t>(c.value));
    auto f = openIndex(6);
    EXPECT_EQ(walk(*f), -91);
    std::int32_t count = 0, wrong = 0;
    EXPECT_EQ(engineCode([&] { f->BTree->Check(count, wrong); }), 95);
    f.reset();
    fs::remove(ix());
  }
}

TEST_F(DamagedFilesTest, CheckHandsTheCompareWholeItems) {
  // A compare that reads 25 bytes of every item, over items of 9 bytes and no measure: Check
  // must not hand it a 9-byte copy.
  auto s = storage(u"Plain.tdbi");
  s->SetPageSize(kPage);
  s->NewStorage();
  TVuvBPlusTree t(s.get(), 6, 0, [](const void* X, const void* Y, const void*, const void*, bool&) {
    return std::memcmp(X, Y, 25) < 0;
  });
  t.New(kPage, nullptr);
  std::vector<std::uint8_t> item(25, 0);
  for (std::uint8_t i = 0; i < 200; ++i) {
    item[0] = i;
    t.Insert(item.data(), 9);
  }
  std::int32_t count = 0, wrong = -1;
  t.Check(count, wrong);
  EXPECT_EQ(count, 200);
  EXPECT_EQ(wrong, 0);
  t.Close();
}

}  // namespace
