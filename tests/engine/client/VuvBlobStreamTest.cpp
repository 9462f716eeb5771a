// Blob, memo and wide-memo values through the dataset component on a real table: the blob
// stream's layout (header, picture format, linked name), its bounds, the refusals of writing,
// wide memos, linked blobs (a file beside the database) and a value of 50 MB streamed in and
// out with the memory the value itself needs.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "engine/storage/VuvDataTypes.h"
#include "tests/engine/client/ComponentFixture.h"

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's allocator hooks (its header is not installed with the compiler).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*MallocHook)(const volatile void*, std::size_t),
                                              void (*FreeHook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* Ptr);
int __sanitizer_get_ownership(const volatile void* Ptr);
}
#define VELORIN_HEAP_TRACKING 1
#endif

using namespace comptest;
using client::TVuvBlobStream;
using client::TVuvDatabase;

namespace {

constexpr std::uint16_t kNullable = 0x20;
using Bytes = std::vector<std::uint8_t>;

std::string message(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const Exception& E) {
    return rtl::toUtf8(E.Message());
  }
  return "no exception";
}

Bytes bytesOf(const std::string& Text) { return Bytes(Text.begin(), Text.end()); }

// Everything a stream reads from its position on.
Bytes readAll(TStream& S) {
  Bytes out;
  std::uint8_t chunk[4096];
  for (std::int64_t n; (n = S.Read(chunk, sizeof chunk)) > 0;) out.insert(out.end(), chunk, chunk + n);
  return out;
}

#ifdef VELORIN_HEAP_TRACKING
// The bytes the process holds on its heap, and the most it held since the last reset.
std::atomic<std::int64_t> heapNow{0}, heapPeak{0};
void onMalloc(const volatile void*, std::size_t Size) {
  const std::int64_t now = heapNow.fetch_add(static_cast<std::int64_t>(Size)) + static_cast<std::int64_t>(Size);
  std::int64_t peak = heapPeak.load();
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
  }
}
void onFree(const volatile void* Ptr) {
  if (Ptr != nullptr && __sanitizer_get_ownership(Ptr))
    heapNow.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(Ptr)));
}
void trackHeap() {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
  ASSERT_TRUE(installed);
}
std::int64_t resetPeak() {
  heapPeak.store(heapNow.load());
  return heapNow.load();
}
#endif

class BlobDataSet : public TableDataSet {
 public:
  using TableDataSet::ReadBlob;
  TBlobField* Blob(const String& Name) { return dynamic_cast<TBlobField*>(FieldByName(Name)); }
};

class DataSetBlobs : public ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    makeTable("Dokumentum.tdbt", {{u"Azon", ctRecordId, 1},
                                  {u"Nev", ctString, 20, u"", kNullable},
                                  {u"Jegyzet", ctMemo, 0, u"", kNullable},
                                  {u"Szoveg", ctWideMemo, 0, u"", kNullable},
                                  {u"Adat", ctBlob, 0, u"", kNullable},
                                  {u"Meret", ctBigInt, 0, u"", kNullable}});
    db_ = std::make_unique<TVuvDatabase>(nullptr, u"Db");
    db_->SetDatabaseName(u"Iktato");
    db_->SetLocation(u16(dir_));
    db_->Open();
    ds_ = open();
    ds_->Append();
    ds_->FieldByName(u"Nev")->SetAsString(u"első");
    ds_->Post();
  }
  void TearDown() override {
    ds_.reset();
    db_.reset();
  }

  std::unique_ptr<BlobDataSet> open() {
    auto ds = std::make_unique<BlobDataSet>();
    ds->SetName(u"Dokumentum");
    ds->SetDatabaseName(u"Iktato");
    ds->TableName = u"Dokumentum";
    ds->Open();
    return ds;
  }
  void reopen() {
    ds_.reset();
    ds_ = open();
    ds_->First();
  }
  // Puts a stored value as it is into the record's blob field.
  void store(const String& Field, const Bytes& Value) {
    ds_->Edit();
    TBlobField* f = ds_->Blob(Field);
    ds_->SetBlobBytes(f, ds_->GetActiveRecBuf(), Value);
    ds_->SetBlobModified(f, ds_->GetActiveRecBuf());
    ds_->Post();
  }
  Bytes cached(const String& Field) { return ds_->GetBlobBytes(ds_->Blob(Field), ds_->GetActiveRecBuf()); }

  std::unique_ptr<TVuvDatabase> db_;
  std::unique_ptr<BlobDataSet> ds_;
};

TEST_F(DataSetBlobs, AValueNeverWrittenReadsEmpty) {
  for (const char16_t* name : {u"Jegyzet", u"Szoveg", u"Adat"}) {
    TVuvBlobStream s(ds_->Blob(name), bmRead);
    EXPECT_EQ(s.Size(), 0) << rtl::toUtf8(name);
    std::uint8_t b[4];
    EXPECT_EQ(s.Read(b, 4), 0);
    EXPECT_TRUE(ds_->FieldByName(name)->IsNull());
  }
}

TEST_F(DataSetBlobs, TenBytesWrittenAreStoredAfterAHeaderAndReadFromItsEnd) {
  ds_->Edit();
  {
    std::unique_ptr<TStream> w = ds_->CreateBlobStream(ds_->Blob(u"Adat"), bmWrite);
    EXPECT_EQ(w->Write("0123456789", 10), 10);
    EXPECT_TRUE(ds_->Blob(u"Adat")->Modified());
  }
  ds_->Post();
  reopen();
  const Bytes stored = cached(u"Adat");
  EXPECT_EQ(stored, bytesOf(std::string("\0\0" "0123456789", 12)));

  TVuvBlobStream s(ds_->Blob(u"Adat"), bmRead);
  EXPECT_EQ(s.Format(), client::tbfUnknown);
  EXPECT_TRUE(s.Embedded());
  EXPECT_EQ(s.Seek(0, 2), 10);
  EXPECT_EQ(s.Seek(0, 0), 0);
  EXPECT_EQ(readAll(s), bytesOf("0123456789"));
  // A position before the data stops at its start; one past the end reads nothing.
  EXPECT_EQ(s.Seek(-5, 0), 0);
  EXPECT_EQ(s.Seek(3, 1), 3);
  EXPECT_EQ(readAll(s), bytesOf("3456789"));
  EXPECT_EQ(s.Seek(-100, 1), 0);
  EXPECT_EQ(s.Seek(5, 2), 15);
  std::uint8_t b[8];
  EXPECT_EQ(s.Read(b, 8), 0);
  // The size is the written value's.
  s.SetSize(3);
  s.SetSize(std::int64_t{40});
  EXPECT_EQ(s.Size(), 10);
  EXPECT_EQ(ds_->Blob(u"Adat")->AsBytes(), bytesOf("0123456789"));
}

// Values in the cache: the header gives the format and whether the data is embedded; a name
// length beyond the bytes there leaves nothing to read.
TEST_F(DataSetBlobs, TheHeaderPlacesTheData) {
  struct Case {
    std::string stored;
    client::TVuvBlobFormat format;
    bool embedded;
    std::string data;
  } cases[] = {
      {std::string("\x03\x00\x05\x00" "abcde" "XYZ", 12), client::tbfPCX, false, "XYZ"},
      {std::string("\x0c\x00" "kep", 5), client::tbfJPG, true, "kep"},
      {std::string("\x09\x00" "gif", 5), client::tbfGIF, false, ""},
      {std::string("\x03\x00\x32\x00" "abc", 7), client::tbfPCX, false, ""},
      {std::string("\x03\x00\x01", 3), client::tbfPCX, false, ""},
      {std::string("\x01", 1), client::tbfUnknown, true, ""},
  };
  ds_->Edit();
  for (const Case& c : cases) {
    ds_->SetBlobBytes(ds_->Blob(u"Adat"), ds_->GetActiveRecBuf(), bytesOf(c.stored));
    TVuvBlobStream s(ds_->Blob(u"Adat"), bmRead);
    EXPECT_EQ(s.Format(), c.format) << c.data;
    EXPECT_EQ(s.Embedded(), c.embedded) << c.data;
    EXPECT_EQ(s.Size(), static_cast<std::int64_t>(c.data.size()));
    EXPECT_EQ(readAll(s), bytesOf(c.data));
  }
  ds_->Cancel();
}

// A stored header 3 (a picture of format 2, not embedded) with a name of 5 characters: the name
// is the linked file beside the database, whose contents are the data, from offset 9.
TEST_F(DataSetBlobs, ANotEmbeddedValueReadsItsDataAfterTheName) {
  std::ofstream(dir_ / "abcde", std::ios::binary) << "XYZ";
  store(u"Adat", bytesOf(std::string("\x03\x00\x05\x00" "abcde", 9)));
  reopen();
  EXPECT_EQ(cached(u"Adat"), bytesOf(std::string("\x03\x00\x05\x00" "abcde" "XYZ", 12)));
  TVuvBlobStream s(ds_->Blob(u"Adat"), bmRead);
  EXPECT_EQ(s.Format(), client::tbfPCX);
  EXPECT_FALSE(s.Embedded());
  EXPECT_EQ(s.Seek(0, 2), 3);
  EXPECT_EQ(s.Seek(0, 0), 0);
  EXPECT_EQ(readAll(s), bytesOf("XYZ"));
  EXPECT_EQ(ds_->GetLinkedBlobFileName(ds_->Blob(u"Adat")), u"abcde");
}

TEST_F(DataSetBlobs, WritingIsRefusedOutsideEditingAndOnReadOnlyFields) {
  store(u"Jegyzet", bytesOf("megmarad"));
  reopen();
  TBlobField* memo = ds_->Blob(u"Jegyzet");
  EXPECT_EQ(message([&] { ds_->CreateBlobStream(memo, bmWrite); }), "Dokumentum: Dataset not in edit or insert mode");
  EXPECT_EQ(message([&] { TVuvBlobStream s(memo, bmReadWrite); }), "Dokumentum: Dataset not in edit or insert mode");
  EXPECT_EQ(memo->AsString(), u"megmarad");
  ds_->Edit();
  memo->SetReadOnly(true);
  EXPECT_EQ(message([&] { TVuvBlobStream s(memo, bmWrite); }), "Field 'Jegyzet' cannot be modified");
  EXPECT_EQ(memo->AsString(), u"megmarad");
  // A stream opened for reading writes nothing.
  TVuvBlobStream r(memo, bmRead);
  EXPECT_EQ(r.Write("x", 1), 0);
  ds_->Cancel();
}

TEST_F(DataSetBlobs, MemosAndWideMemosKeepTheirTexts) {
  ds_->Edit();
  ds_->FieldByName(u"Jegyzet")->SetAsString(u"Tisztelt Ügyfél! őű");
  ds_->FieldByName(u"Szoveg")->SetAsString(u"Ωmega ∑ őű");
  ds_->Post();
  reopen();
  EXPECT_EQ(ds_->FieldByName(u"Jegyzet")->AsString(), u"Tisztelt Ügyfél! őű");
  EXPECT_EQ(ds_->FieldByName(u"Szoveg")->AsString(), u"Ωmega ∑ őű");
  // The memo is stored in the system ANSI code page.
  EXPECT_EQ(cached(u"Jegyzet").back(), 0xFB);

  // An edit reads the stored values again; a cancelled change is gone.
  ds_->Edit();
  ds_->FieldByName(u"Jegyzet")->SetAsString(u"elvetett");
  ds_->Cancel();
  EXPECT_EQ(ds_->FieldByName(u"Jegyzet")->AsString(), u"Tisztelt Ügyfél! őű");
}

TEST_F(DataSetBlobs, AWideMemoOfOddLengthIsRefusedWhenPosted) {
  ds_->Edit();
  {
    std::unique_ptr<TStream> w = ds_->CreateBlobStream(ds_->Blob(u"Szoveg"), bmWrite);
    w->WriteBuffer("1234567", 7);
  }
  EXPECT_EQ(message([&] { ds_->Post(); }), "Wide memo \"Szoveg\" is invalid, must have even number of bytes.");
  EXPECT_EQ(ds_->State(), dsEdit);
  ds_->FieldByName(u"Szoveg")->SetAsString(u"páros");
  ds_->Post();
  reopen();
  EXPECT_EQ(ds_->FieldByName(u"Szoveg")->AsString(), u"páros");
}

TEST_F(DataSetBlobs, ReadWideStringCopiesAtMostTheStoredBytes) {
  store(u"Szoveg", bytesOf(std::string("a\0b\0c\0", 6)));
  reopen();
  TVuvBlobStream s(ds_->Blob(u"Szoveg"), bmRead);
  String text;
  EXPECT_EQ(s.ReadWideString(text, 100), 3);
  EXPECT_EQ(text, u"abc");
  EXPECT_EQ(s.ReadWideString(text, 3), 2);
  // Three bytes: the second character has its low byte only.
  EXPECT_EQ(text, u"ab");
  EXPECT_EQ(s.ReadWideString(text, 0), 0);
}

TEST_F(DataSetBlobs, ALinkedBlobStoresItsRelativeNameAndReadsItsFile) {
  std::filesystem::create_directories(dir_ / "Mellekletek");
  const auto file = dir_ / "Mellekletek" / "level.txt";
  std::ofstream(file) << "a csatolt levél";
  ds_->Edit();
  EXPECT_EQ(message([&] { ds_->LinkBlob(ds_->Blob(u"Adat"), u""); }),
            "Dokumentum: Blob file name to link must not be empty");
  ds_->LinkBlob(ds_->Blob(u"Adat"), u16(file));
  EXPECT_EQ(cached(u"Adat"), bytesOf(std::string("\x01\x00\x15\x00" "Mellekletek/level.txt", 25)));
  EXPECT_EQ(ds_->GetLinkedBlobFileName(ds_->Blob(u"Adat")), u"Mellekletek/level.txt");
  ds_->Post();
  reopen();
  EXPECT_EQ(ds_->Blob(u"Adat")->AsBytes(), bytesOf("a csatolt levél"));
  EXPECT_EQ(ds_->GetLinkedBlobFileName(ds_->Blob(u"Adat")), u"Mellekletek/level.txt");

  // A name another workstation wrote with "\" finds the same file.
  store(u"Adat", bytesOf(std::string("\x01\x00\x15\x00" "Mellekletek\\level.txt", 25)));
  reopen();
  EXPECT_EQ(ds_->Blob(u"Adat")->AsBytes(), bytesOf("a csatolt levél"));

  // A missing file: the error names it, and the value is empty.
  std::filesystem::remove(file);
  reopen();
  EXPECT_EQ(message([&] { ds_->Blob(u"Adat")->AsBytes(); }),
            "Linked blob file \"" + (dir_ / "Mellekletek" / "level.txt").string() + "\" does not exist.");
  EXPECT_TRUE(ds_->Blob(u"Adat")->AsBytes().empty());
  EXPECT_EQ(ds_->GetLinkedBlobFileName(ds_->Blob(u"Adat")), u"");
}

// A document of 50 MB goes in from its file and comes back through a stream: the dataset
// holds the value once (its cache), the engine once more while it transfers it, and nothing
// is copied per layer in between.
TEST_F(DataSetBlobs, AFiftyMegabyteFileIsStoredAndReadBackWithBoundedMemory) {
  constexpr std::int64_t kSize = 50 * 1024 * 1024;
  const auto file = testsupport::testDir("blob50") / "dokumentum.bin";
  {
    std::ofstream out(file, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    std::uint32_t x = 12345;
    for (std::int64_t written = 0; written < kSize; written += static_cast<std::int64_t>(chunk.size())) {
      for (char& c : chunk) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
#ifdef VELORIN_HEAP_TRACKING
  trackHeap();
  const std::int64_t before = resetPeak();
#endif
  ds_->Edit();
  ds_->Blob(u"Adat")->LoadFromFile(u16(file));
  ds_->Post();
#ifdef VELORIN_HEAP_TRACKING
  const std::int64_t storing = heapPeak.load() - before;
#endif
  reopen();
#ifdef VELORIN_HEAP_TRACKING
  const std::int64_t beforeReading = resetPeak();
#endif
  TVuvBlobStream s(ds_->Blob(u"Adat"), bmRead);
  ASSERT_EQ(s.Size(), kSize);
  std::ifstream in(file, std::ios::binary);
  std::vector<char> expected(1 << 20);
  std::vector<std::uint8_t> got(1 << 20);
  bool same = true;
  for (std::int64_t done = 0; done < kSize && same; done += static_cast<std::int64_t>(got.size())) {
    in.read(expected.data(), static_cast<std::streamsize>(expected.size()));
    ASSERT_EQ(s.Read(got.data(), static_cast<std::int64_t>(got.size())), static_cast<std::int64_t>(got.size()));
    same = std::memcmp(expected.data(), got.data(), got.size()) == 0;
  }
  EXPECT_TRUE(same);
  std::uint8_t b;
  EXPECT_EQ(s.Read(&b, 1), 0);
#ifdef VELORIN_HEAP_TRACKING
  const std::int64_t reading = heapPeak.load() - beforeReading;
  std::printf("heap peak: storing %.1f MB, reading %.1f MB for a value of %.1f MB\n", storing / 1048576.0,
              reading / 1048576.0, kSize / 1048576.0);
  // Storing: the cache (grown by doubling, so old and new block at once) and the engine's copy
  // for the transfer. Reading: the engine's copy while it hands the value over, and the cache.
  EXPECT_LT(storing, 3 * kSize + kSize / 2);
  EXPECT_LT(reading, 2 * kSize + kSize / 4);
#endif
}

// A blob field of the dataset's own class on a wide memo reads and writes UTF-16 text; a large
// integer field takes any variant.
TEST_F(DataSetBlobs, TheDatasetsFieldClassesReadWideMemosAndTakeAnyVariant) {
  {
    BlobDataSet own;
    own.SetName(u"Sajat");
    own.SetDatabaseName(u"Iktato");
    own.TableName = u"Dokumentum";
    auto* wide = new client::TVuvBlobField(&own);
    wide->SetFieldName(u"Szoveg");
    wide->SetDataSet(&own);
    own.Open();
    own.First();
    EXPECT_TRUE(wide->AsVariant().IsNull());
    own.Edit();
    wide->SetAsString(u"Ωmega őű");
    EXPECT_EQ(wide->AsString(), u"Ωmega őű");
    own.Post();
    EXPECT_EQ(wide->AsVariant().AsString(), u"Ωmega őű");
    own.Edit();
    wide->SetValue(Variant(String(u"változó ∑")));
    own.Post();
    EXPECT_EQ(wide->AsWideString(), u"változó ∑");
  }
  reopen();
  EXPECT_EQ(ds_->FieldByName(u"Szoveg")->AsString(), u"változó ∑");

  TField* meret = ds_->FieldByName(u"Meret");
  EXPECT_EQ(meret->ClassName(), u"TVuvLargeIntField");
  EXPECT_EQ(ds_->FieldByName(u"Adat")->ClassName(), u"TVuvBlobField");
  ds_->Edit();
  meret->SetValue(Variant(String(u"123456789012")));
  EXPECT_EQ(meret->AsLargeInt(), 123456789012);
  meret->SetValue(Variant(std::int64_t{-5}));
  ds_->Post();
  EXPECT_EQ(meret->AsLargeInt(), -5);
}

// Reading a value of the active buffer puts the cursor on its record and back where it was,
// also when the read fails.
TEST_F(DataSetBlobs, ReadingAValueKeepsTheCursorWhereItWas) {
  std::ofstream(dir_ / "melleklet.txt") << "tartalom";
  for (const char16_t* name : {u"második", u"harmadik"}) {
    ds_->Append();
    ds_->FieldByName(u"Nev")->SetAsString(name);
    ds_->FieldByName(u"Jegyzet")->SetAsString(String(u"jegyzet: ") + name);
    ds_->LinkBlob(ds_->Blob(u"Adat"), u16(dir_ / "melleklet.txt"));
    ds_->Post();
  }
  std::filesystem::remove(dir_ / "melleklet.txt");
  reopen();
  ds_->Last();
  ASSERT_EQ(ds_->FieldByName(u"Nev")->AsString(), u"harmadik");
  ASSERT_GE(VuvTableSetRecNo(ds_->Handle(), 1), 0);
  EXPECT_EQ(ds_->FieldByName(u"Jegyzet")->AsString(), u"jegyzet: harmadik");
  EXPECT_EQ(VuvTableGetRecNo(ds_->Handle()), 1);
  EXPECT_NE(message([&] { ds_->Blob(u"Adat")->AsBytes(); }).find("does not exist"), std::string::npos);
  EXPECT_EQ(VuvTableGetRecNo(ds_->Handle()), 1);
}

// The list of a relation column's links: empty positions and removed links show no text.
TEST(RelationLinks, TheTextJoinsTheLiveLinksInOrder) {
  client::TRelations links;
  links.SetLink(2, 30, u"harmadik");
  links.SetLink(0, 10, u"első");
  EXPECT_EQ(links.Count(), 3);
  EXPECT_EQ(links.Items(1), nullptr);
  EXPECT_EQ(links.Items(0)->OldRecordId, -1);
  EXPECT_EQ(links.Text(), u"első/harmadik");
  links.SetLink(1, 0, u"eltávolított");
  links.SetLink(3, 40, u"");
  EXPECT_EQ(links.Text(), u"első/harmadik");
  links.RemoveAllLinks();
  EXPECT_EQ(links.Text(), u"");
  EXPECT_EQ(links.Items(2)->NewRecordId, 0);
  links.Clear();
  EXPECT_EQ(links.Count(), 4);
  EXPECT_EQ(links.Items(0), nullptr);
}

}  // namespace
