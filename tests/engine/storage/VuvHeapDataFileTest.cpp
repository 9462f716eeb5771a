// Heap data files: creating, filling, closing and reopening tables of every level with
// every column kind, keys, checks and foreign keys; ciphers on disk; wrong passwords and
// damaged headers; record access by number; short files; definitions that do not fit the
// packed headers of the older levels; a second process appending to an open table.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvHeapDataFile.h"
#include "tests/engine/storage/DataFileFixture.h"
#include "tests/support/FileBytes.h"

using namespace datafiletest;

namespace {

void addConstraints(Definition& d, const String& StringColumn, const String& NumberColumn, const String& LinkColumn) {
  d.keys.Add(std::make_unique<TVuvCandidateKeyDef>(u"Primary", u"_XXX", true));
  d.keys.Add(std::make_unique<TVuvCandidateKeyDef>(u"NameTown", StringColumn + u"," + NumberColumn, false));
  d.checks.Add(std::make_unique<TVuvCheckDef>(
      u"AtLeastFive", std::make_unique<testexpr::CompareColumnCondition>(tesVudavIRA, NumberColumn + u" >= 5", nullptr)));
  d.checks.Add(std::make_unique<TVuvCheckDef>(
      u"InPecs", std::make_unique<testexpr::CompareColumnCondition>(tesRezivUZ, StringColumn + u" = 'Pécs'", nullptr)));
  d.foreignKeys.Add(
      TVuvForeignKeyDef::CreateStr(u"OrderKey", LinkColumn, u"Orders", u"_XXX", traCascade, traSetNull));
}

// Columns a level 2 to 4 table may hold: names of identifier characters, no column
// collations, times of minute precision below level 4, and a value range on one column.
std::unique_ptr<TVuvColumnDefs> oldLevelColumns(std::int16_t Level) {
  auto d = std::make_unique<TVuvColumnDefs>();
  auto add = [&](const String& Name, const TVuvDataType* Type, std::uint32_t Options) {
    return addColumn(*d, Name, Type, Options);
  };
  addRecordIdColumn(*d, Level)->StartValue = 100;
  add(u"Mark", TVuvDataType::GetDataType(ctChar, Level >= 4, Level), Level >= 4 ? coNullable : 0);
  add(u"Name", TVuvDataType::GetStringType(ctString, Level >= 4, 30, String(), Level), Level >= 4 ? coNullable : 0);
  add(u"Price", TVuvDataType::GetFloatType(ctFloat, true, 2, Level), coNullable | 2);
  add(u"Age", TVuvDataType::GetDataType(ctByte, true, Level), coNullable);
  add(u"Done", TVuvDataType::GetDataType(ctBoolean, true, Level), coNullable);
  add(u"Dated", TVuvDataType::GetDateTimeType(ctDate, true, 0, Level), coNullable);
  add(u"Note", TVuvDataType::GetStringType(ctMemo, true, 0, String(), Level), coNullable);
  d->Add(std::make_unique<TVuvEnumColumnDef>(u"Colour", u"Red,Green,Blue", coNullable, Level));
  auto* link = static_cast<TVuvAdlColumnDef*>(add(u"Ordered", TVuvDataType::GetDataType(ctLink, true, Level), coNullable));
  link->LinkedTable = u"Orders";
  add(u"Picture", TVuvDataType::GetDataType(ctBlob, true, Level), coNullable);
  auto* rel = static_cast<TVuvAdlColumnDef*>(add(u"Items", TVuvDataType::GetDataType(ctRelation, true, Level), coNullable));
  rel->LinkedTable = u"Lines";
  add(u"At", TVuvDataType::GetDateTimeType(ctTime, true, Level >= 4 ? 3 : 2, Level), coNullable);
  add(u"Small", TVuvDataType::GetDataType(ctSmallInt, true, Level), coNullable);
  auto* calc = add(u"Copy", TVuvDataType::GetDataType(ctSmallInt, true, Level), coNullable | coCalculated);
  calc->SetCalculation(std::make_unique<testexpr::CopyColumnCalculation>(tesRezivUZ, u"Small", nullptr));
  if (Level >= 3) add(u"Count", TVuvDataType::GetDataType(ctInteger, true, Level), coNullable);
  return d;
}

// A record whose bytes name its number, so that records can be told apart and found in
// the file's bytes.
std::vector<std::uint8_t> makeRecord(std::size_t Size, int No) {
  std::vector<std::uint8_t> r(Size);
  for (std::size_t i = 0; i < Size; ++i) r[i] = static_cast<std::uint8_t>((No * 31 + i * 7) & 0xFF);
  const std::string text = "PLAINRECORD#" + std::to_string(No);
  std::memcpy(r.data(), text.data(), std::min(text.size(), Size));
  return r;
}

using testsupport::fileBytes;
using testsupport::patchFile;
using testsupport::readFile;

class HeapDataFileTest : public DataFileTestBase {
 protected:
  std::unique_ptr<TVuvHeapDataFile> file(const String& Name = u"Cases.tdbt") {
    return std::make_unique<TVuvHeapDataFile>(&services_, storage(Name));
  }

  // A small table: a record id and one string of 96 characters (a 101-byte record).
  void smallDefinition(Definition& D, std::int16_t Level) {
    D.capacity = 1000;
    D.collation = u"ZuzudEV";
    D.columns.Add(TVuvColumnDef::CreateColumnDef(u"_XXX", TVuvDataType::GetDataType(ctRecordId, false, Level), 0));
    D.columns.Add(TVuvColumnDef::CreateColumnDef(u"Text", TVuvDataType::GetStringType(ctString, false, 96, String(), Level), 0));
  }

  // Appends records 1 to Count; each insert gives the caller's buffer back plain.
  static void insertRecords(TVuvDataFile& F, int Count) {
    for (int i = 1; i <= Count; ++i) {
      auto r = makeRecord(F.RecordSize(), i);
      const auto copy = r;
      ASSERT_EQ(F.InsertRecord(r.data()), i);
      EXPECT_EQ(r, copy);
    }
  }
  // The file holds records 1 to Count as inserted.
  static void expectRecords(TVuvDataFile& F, int Count) {
    ASSERT_EQ(F.RecordCount(), Count);
    std::vector<std::uint8_t> buffer(F.RecordSize());
    for (int i = 1; i <= Count; ++i) {
      ASSERT_EQ(F.ReadRecord(i, buffer.data()), 0);
      EXPECT_EQ(buffer, makeRecord(F.RecordSize(), i)) << "record " << i;
    }
  }

  // Creating a table of D at Level answers Result with its error recorded. A refused table
  // leaves no file; an accepted one reopens with the same columns, keys, checks and foreign keys.
  void expectCreation(std::int16_t Level, Definition& D, std::int16_t Result) {
    auto f = file();
    services_.ClearLastError();
    EXPECT_EQ(create(*f, Level, nullptr, D), Result);
    EXPECT_EQ(services_.LastErrorCode(), -Result);
    EXPECT_EQ(fs::exists(path("Cases.tdbt")), Result == 0);
    if (Result == 0) {
      f->Close();
      Definition in;
      ASSERT_EQ(open(*f, nullptr, in), 0);
      expectSameColumns(D.columns, in.columns, false);
      expectSameConstraints(D, in, Level >= 5);  // one expression syntax below level 5
      f->Close();
    }
    fs::remove(path("Cases.tdbt"));
  }

  // Creates a small table holding Count records and closes it; answers the record size.
  std::size_t makeFilledTable(std::int16_t Level, int Count, ZazCryptor* Cryptor = nullptr) {
    Definition d;
    smallDefinition(d, Level);
    auto f = file();
    EXPECT_EQ(create(*f, Level, Cryptor, d), 0);
    insertRecords(*f, Count);
    EXPECT_EQ(f->Flush(), 0);
    const std::size_t size = f->RecordSize();
    f->Close();
    return size;
  }
};

// ---- Levels 5 and 6 ----------------------------------------------------------------------

TEST_F(HeapDataFileTest, EveryColumnKindTableKeepsDefinitionsAndRecordsAcrossReopening) {
  const LevelCipherCase cases[] = {
      {6, emNone, u""},         {6, emBlowfish, u"árvíztűrő"}, {6, emRijndael, u"jelszó"}, {6, emFast, u"gyors"},
      {5, emNone, u""},         {5, emProtection, u"Őrség"},   {5, emBlowfish, u"kulcs"},
  };
  constexpr int kRecords = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " method " << int(c.method));
    Definition out;
    out.capacity = 5000;
    out.collation = u"ZuzudEV";
    auto columns = everyColumnKind(c.level, out.collation);
    addClones(out.columns, *columns);
    addConstraints(out, u"Város", u"Db", u"Rendelés");
    {
      auto cryptor = makeCryptor(c.method, c.key);
      auto f = file();
      ASSERT_EQ(create(*f, c.level, cryptor.get(), out), 0);
      EXPECT_EQ(f->RecordSize(), out.columns.RecordSize());
      ASSERT_NO_FATAL_FAILURE(insertRecords(*f, kRecords));
      ASSERT_EQ(f->Flush(), 0);
      f->Close();
    }
    const std::string bytes = fileBytes(path("Cases.tdbt"));
    const bool plainOnDisk = bytes.find("PLAINRECORD#17") != std::string::npos;
    EXPECT_EQ(plainOnDisk, c.method == emNone || c.method == emProtection);

    Definition in;
    auto cryptor = makeCryptor(emNone, c.key);  // the method comes from the file
    auto f = file();
    ASSERT_EQ(open(*f, cryptor.get(), in), 0);
    EXPECT_EQ(cryptor->EncryptionMethod(), c.method);
    EXPECT_EQ(f->Level(), c.level);
    EXPECT_EQ(in.capacity, out.capacity);
    EXPECT_EQ(in.collation, out.collation);
    expectSameColumns(out.columns, in.columns, false);
    expectSameConstraints(out, in);
    EXPECT_EQ(in.types.Count(), 0);
    ASSERT_NO_FATAL_FAILURE(expectRecords(*f, kRecords));
    f->Close();
    fs::remove(path("Cases.tdbt"));
  }
}

TEST_F(HeapDataFileTest, WrongPasswordIsRefusedWithInvalidCredentials) {
  const LevelCipherCase cases[] = {{6, emBlowfish, u"helyes"}, {6, emRijndael, u"helyes"}, {6, emProtection, u"helyes"},
                             {5, emFast, u"helyes"},     {4, emBlowfish, u"helyes"},  {4, emProtection, u"helyes"},
                             {3, emProtection, u"helyes"}, {3, emClassic1, u"helyes;1234"},
                             {3, emProtection, u"hel;yes"}, {2, emProtection, u"a;1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " method " << int(c.method));
    auto right = makeCryptor(c.method, c.key);
    makeFilledTable(c.level, 3, right.get());
    auto wrong = makeCryptor(c.method, c.method == emClassic1 ? u"hamis;4321" : u"hamis");
    Definition in;
    auto f = file();
    EXPECT_EQ(engineCode([&] { open(*f, wrong.get(), in); }), 38);
    EXPECT_FALSE(f->IsOpen());
    EXPECT_EQ(in.columns.Count(), 0);  // no column is built for a wrong password
    Definition again;
    auto g = file();
    ASSERT_EQ(open(*g, right.get(), again), 0);
    EXPECT_EQ(right->EncryptionMethod(), c.method);
    ASSERT_NO_FATAL_FAILURE(expectRecords(*g, 3));
    g->Close();
    fs::remove(path("Cases.tdbt"));
  }
}

TEST_F(HeapDataFileTest, DamagedCountsAndLevelsAreCorruptHeaders) {
  struct Case {
    const char* label;
    std::int16_t level;
    std::int64_t offset;
    std::int32_t value;
    int bytes;
  };
  const Case cases[] = {
      {"negative record count", 6, 7, -5, 4},
      {"level above 6", 6, 4, 7, 2},
      {"level 0", 5, 4, 0, 2},
      {"level 3 column count 0", 3, 16, 0, 2},
      {"level 3 column count 1001", 3, 16, 1001, 2},
      {"level 4 record size 0", 4, 14, 0, 2},
      {"level 4 capacity 0", 4, 18, 0, 4},
      {"level 2 record count negative", 2, 6, -1, 4},
      {"level 4 record size mismatch", 4, 14, 50, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    makeFilledTable(c.level, 2);
    if (c.bytes == 2)
      patchFile(path("Cases.tdbt"), c.offset, static_cast<std::int16_t>(c.value));
    else
      patchFile(path("Cases.tdbt"), c.offset, c.value);
    Definition in;
    auto f = file();
    EXPECT_EQ(engineCode([&] { open(*f, nullptr, in); }), 134);
    EXPECT_FALSE(f->IsOpen());
    fs::remove(path("Cases.tdbt"));
  }
}

TEST_F(HeapDataFileTest, LevelOneAndFilesWithoutTheMagicAreOldTables) {
  makeFilledTable(6, 1);
  patchFile(path("Cases.tdbt"), 4, std::int16_t{1});
  Definition a;
  auto f = file();
  EXPECT_EQ(engineCode([&] { open(*f, nullptr, a); }), 124);
  patchFile(path("Cases.tdbt"), 0, std::uint32_t{0x12345678});
  patchFile(path("Cases.tdbt"), 4, std::int16_t{6});
  Definition b;
  EXPECT_EQ(engineCode([&] { open(*f, nullptr, b); }), 124);
  fs::remove(path("Cases.tdbt"));

  // Level-1 files are not written.
  Definition d;
  smallDefinition(d, 2);
  auto g = file();
  EXPECT_EQ(create(*g, 1, nullptr, d), -117);
  EXPECT_FALSE(fs::exists(path("Cases.tdbt")));
}

TEST_F(HeapDataFileTest, RecordsStartBehindTheDefinitionBlockAndTheFileGrowsByWholePages) {
  Definition d;
  smallDefinition(d, 6);
  auto f = file();
  ASSERT_EQ(create(*f, 6, nullptr, d), 0);
  EXPECT_EQ(f->FileOffset(), 16384);  // a definition stream of about 100 bytes
  EXPECT_EQ(f->StorageSize(), 16384);
  EXPECT_EQ(f->Storage()->Size(), 16384);
  for (int i = 1; i <= 100; ++i) {
    auto r = makeRecord(f->RecordSize(), i);
    ASSERT_EQ(f->InsertRecord(r.data()), i);
    const std::int64_t end = 16384 + static_cast<std::int64_t>(i) * f->RecordSize();
    ASSERT_EQ(f->StorageSize(), end);
    // Whole pages of 4096 bytes cover the end; the file system stores whole tiles of them.
    const std::int64_t pages = (end - 1) / 4096 + 1;
    const std::int64_t tile = fsys_.PageSize();
    ASSERT_EQ(f->Storage()->Size(), (pages * 4096 + tile - 1) / tile * tile) << "after record " << i;
  }
  ASSERT_EQ(f->Flush(), 0);
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(path("Cases.tdbt"))), f->Storage()->Size());
  f->Close();

  // A definition stream of 3,663 bytes or more moves the records to 24,576.
  Definition big;
  big.capacity = 10;
  big.collation = u"ZuzudEV";
  for (int i = 0; i < 120; ++i)
    big.columns.Add(TVuvColumnDef::CreateColumnDef(u"Column" + IntToStr(1000 + i),
                                                   TVuvDataType::GetDataType(ctInteger, true, 6), coNullable));
  auto g = file(u"Big.tdbt");
  ASSERT_EQ(create(*g, 6, nullptr, big), 0);
  EXPECT_EQ(g->FileOffset(), 24576);
}

TEST_F(HeapDataFileTest, RecordNumbersOutsideTheFileAreNotFound) {
  makeFilledTable(6, 10);
  Definition d;
  auto f = file();
  ASSERT_EQ(open(*f, nullptr, d), 0);
  std::vector<std::uint8_t> buffer(f->RecordSize());
  for (std::int32_t recNo : {0, -1, 11, 1000000}) {
    SCOPED_TRACE(recNo);
    services_.ClearLastError();
    EXPECT_EQ(f->ReadRecord(recNo, buffer.data()), -19);
    EXPECT_EQ(services_.LastErrorCode(), 19);
  }
  auto r = makeRecord(f->RecordSize(), 5);
  EXPECT_EQ(f->WriteRecord(0, r.data()), -3);

  // Navigation walks 1 to the count.
  EXPECT_EQ(f->GetFirstRecordNo(), 1);
  EXPECT_EQ(f->GetLastRecordNo(), 10);
  EXPECT_EQ(f->GetNextRecordNo(9), 10);
  EXPECT_EQ(f->GetNextRecordNo(10), -19);
  EXPECT_EQ(f->GetPrevRecordNo(2), 1);
  EXPECT_EQ(f->GetPrevRecordNo(1), -19);

  // Deleting removes the last record only: record 5 of 10 leaves 1 to 9.
  ASSERT_EQ(f->DeleteRecord(5), 0);
  EXPECT_EQ(f->RecordCount(), 9);
  EXPECT_EQ(f->GetLastRecordNo(), 9);
  ASSERT_EQ(f->ReadRecord(5, buffer.data()), 0);
  EXPECT_EQ(buffer, makeRecord(f->RecordSize(), 5));
  ASSERT_EQ(f->ReadRecord(9, buffer.data()), 0);
  EXPECT_EQ(buffer, makeRecord(f->RecordSize(), 9));
  EXPECT_EQ(f->ReadRecord(10, buffer.data()), -19);

  // Rewriting a record changes it in place.
  auto changed = makeRecord(f->RecordSize(), 77);
  ASSERT_EQ(f->WriteRecord(3, changed.data()), 0);
  ASSERT_EQ(f->ReadRecord(3, buffer.data()), 0);
  EXPECT_EQ(buffer, changed);
  ASSERT_EQ(f->Flush(), 0);
  f->Close();

  Definition again;
  ASSERT_EQ(open(*f, nullptr, again), 0);
  EXPECT_EQ(f->RecordCount(), 9);
  ASSERT_EQ(f->ReadRecord(3, buffer.data()), 0);
  EXPECT_EQ(buffer, changed);
  ASSERT_EQ(f->Clear(), 0);
  EXPECT_EQ(f->GetFirstRecordNo(), -19);
  EXPECT_EQ(f->DeleteRecord(1), -19);
  ASSERT_EQ(f->Flush(), 0);
  f->Close();
  Definition cleared;
  ASSERT_EQ(open(*f, nullptr, cleared), 0);
  EXPECT_EQ(f->RecordCount(), 0);
}

// A record is read in one copy when it lies on one page and piece by piece when it crosses a
// page boundary. Records of 101 bytes cross a boundary every few dozen records: read from a
// cold cache in descending order (each page fetched after the one behind it) and ascending,
// plain and enciphered, every record is the one written, and the walk meets boundaries.
TEST_F(HeapDataFileTest, RecordsOnOnePageAndAcrossPageBoundariesReadAsWritten) {
  constexpr int kRecords = 300;
  for (const CipherCase& c : {CipherCase{"none", emNone, u""}, CipherCase{"fast", emFast, u"gyors"}}) {
    SCOPED_TRACE(c.label);
    auto cryptor = makeCryptor(c.method, c.key);
    const std::size_t size = makeFilledTable(6, kRecords, cryptor.get());
    Definition d;
    auto reader = makeCryptor(emNone, c.key);
    auto f = file();
    ASSERT_EQ(open(*f, reader.get(), d), 0);
    ASSERT_EQ(f->RecordCount(), kRecords);
    const std::int64_t page = f->Storage()->PageSize();
    int crossing = 0;
    std::vector<std::uint8_t> buffer(size);
    for (int i = kRecords; i >= 1; --i) {
      const std::int64_t from = f->FileOffset() + static_cast<std::int64_t>(i - 1) * static_cast<std::int64_t>(size);
      crossing += from / page != (from + static_cast<std::int64_t>(size) - 1) / page;
      ASSERT_EQ(f->ReadRecord(i, buffer.data()), 0);
      EXPECT_EQ(buffer, makeRecord(size, i)) << "record " << i;
    }
    EXPECT_GE(crossing, 5);
    ASSERT_NO_FATAL_FAILURE(expectRecords(*f, kRecords));
    f->Close();
    fs::remove(path("Cases.tdbt"));
  }
}

// Records are lent in place only as the page the file's cursor holds has them: whole, plain
// and within the record count, with the first and last such record of that page; every
// other record is read by copying.
TEST_F(HeapDataFileTest, RecordsAreLentInPlaceOnlyWholeOnTheHeldPageAndWithoutACipher) {
  constexpr int kRecords = 300;
  for (const CipherCase& c : {CipherCase{"none", emNone, u""}, CipherCase{"fast", emFast, u"gyors"}}) {
    SCOPED_TRACE(c.label);
    auto cryptor = makeCryptor(c.method, c.key);
    const std::size_t size = makeFilledTable(6, kRecords, cryptor.get());
    Definition d;
    auto reader = makeCryptor(emNone, c.key);
    auto f = file();
    ASSERT_EQ(open(*f, reader.get(), d), 0);
    const bool plain = c.method == emNone;
    const std::int64_t page = f->Storage()->PageSize();
    const auto bytes = static_cast<std::int64_t>(size);
    auto pageOf = [&](std::int64_t Byte) { return Byte / page; };
    auto firstByte = [&](int No) { return f->FileOffset() + static_cast<std::int64_t>(No - 1) * bytes; };
    auto whole = [&](int No) { return pageOf(firstByte(No)) == pageOf(firstByte(No) + bytes - 1); };
    std::int32_t first = 0, last = 0;
    auto lent = [&](int No) { return f->RecordsInPlace(No, first, last); };
    std::vector<std::uint8_t> buffer(size);
    int lentCount = 0, crossing = 0;
    for (int i = 1; i <= kRecords; ++i) {
      ASSERT_EQ(f->ReadRecord(i, buffer.data()), 0);
      const std::uint8_t* held = lent(i);
      if (!plain || !whole(i)) {
        EXPECT_EQ(held, nullptr) << "record " << i;
        crossing += whole(i) ? 0 : 1;
        continue;
      }
      ASSERT_NE(held, nullptr) << "record " << i;
      ++lentCount;
      // First and Last are the records whole on record i's page, and each lies where told.
      ASSERT_LE(first, i);
      ASSERT_GE(last, i);
      EXPECT_TRUE(first == 1 || pageOf(firstByte(first - 1)) < pageOf(firstByte(i))) << "record " << i;
      EXPECT_TRUE(last == kRecords || pageOf(firstByte(last + 1) + bytes - 1) > pageOf(firstByte(i))) << "record " << i;
      for (int k = first; k <= last; ++k) {
        EXPECT_TRUE(whole(k) && pageOf(firstByte(k)) == pageOf(firstByte(i))) << "record " << k;
        const std::uint8_t* at = held + static_cast<std::ptrdiff_t>(k - first) * bytes;
        EXPECT_EQ(std::vector<std::uint8_t>(at, at + size), makeRecord(size, k)) << "record " << k;
      }
    }
    EXPECT_EQ(lentCount, plain ? kRecords - crossing : 0);
    EXPECT_GE(crossing, 5);
    // Behind the last record the held page goes on, but no record lies there.
    ASSERT_EQ(pageOf(firstByte(kRecords + 1)), pageOf(firstByte(kRecords + 1) + bytes - 1));
    ASSERT_EQ(pageOf(firstByte(kRecords + 1)), pageOf(firstByte(kRecords)));
    EXPECT_EQ(lent(kRecords + 1), nullptr);
    EXPECT_EQ(lent(0), nullptr);
    if (plain) {
      EXPECT_EQ(last, kRecords);
      // Once the cursor went to another page, a record of the page it left is not lent.
      ASSERT_EQ(f->ReadRecord(1, buffer.data()), 0);
      EXPECT_NE(lent(1), nullptr);
      EXPECT_EQ(first, 1);
      EXPECT_EQ(lent(kRecords), nullptr);
    }
    f->Close();
    EXPECT_EQ(lent(1), nullptr);
    fs::remove(path("Cases.tdbt"));
  }
}

TEST_F(HeapDataFileTest, ShortFileIsRepairedWhenWritableAndLeftAloneWhenReadOnly) {
  for (std::int16_t level : {6, 5, 4, 3, 2}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    const std::size_t recordSize = makeFilledTable(level, 60);
    std::int64_t offset;
    {
      Definition d;
      auto f = file();
      ASSERT_EQ(open(*f, nullptr, d), 0);
      offset = f->FileOffset();
      f->Close();
    }
    const std::int32_t countAt = level == 2 ? 6 : level <= 4 ? 10 : 7;
    // Cut the file in the middle of record 24.
    fs::resize_file(path("Cases.tdbt"), static_cast<std::uintmax_t>(offset + 23 * recordSize + recordSize / 2));
    const std::string before = fileBytes(path("Cases.tdbt"));
    {
      Definition d;
      auto f = file();
      ASSERT_EQ(open(*f, nullptr, d, true), 0);
      EXPECT_EQ(f->RecordCount(), 23);
      std::vector<std::uint8_t> buffer(recordSize);
      ASSERT_EQ(f->ReadRecord(23, buffer.data()), 0);
      EXPECT_EQ(buffer, makeRecord(recordSize, 23));
      f->Close();
    }
    EXPECT_EQ(fileBytes(path("Cases.tdbt")), before);  // read-only: nothing written
    EXPECT_EQ(readFile<std::int32_t>(path("Cases.tdbt"), countAt), 60);
    {
      Definition d;
      auto f = file();
      ASSERT_EQ(open(*f, nullptr, d), 0);
      EXPECT_EQ(f->RecordCount(), 23);
      ASSERT_EQ(f->Flush(), 0);
      f->Close();
    }
    EXPECT_EQ(readFile<std::int32_t>(path("Cases.tdbt"), countAt), 23);
    fs::remove(path("Cases.tdbt"));
  }
}

// A table this session opens exclusively is measured on disk too: its count is lowered to
// the records the file really holds.
TEST_F(HeapDataFileTest, ShortFileOpenedExclusivelyIsMeasuredOnDisk) {
  struct Case {
    std::int16_t level;
    bool readOnly;
  };
  for (const Case c : {Case{6, false}, Case{6, true}, Case{4, false}, Case{2, true}}) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << (c.readOnly ? " read-only" : " read-write"));
    const std::size_t recordSize = makeFilledTable(c.level, 60);
    std::int64_t offset;
    {
      Definition d;
      auto f = file();
      ASSERT_EQ(open(*f, nullptr, d), 0);
      offset = f->FileOffset();
      f->Close();
    }
    // Cut the file in the middle of record 24, inside the last tile of the cache.
    fs::resize_file(path("Cases.tdbt"), static_cast<std::uintmax_t>(offset + 23 * recordSize + recordSize / 2));
    Definition d;
    auto f = file();
    ASSERT_EQ(open(*f, nullptr, d, c.readOnly, true), 0);
    EXPECT_EQ(f->RecordCount(), 23);
    std::vector<std::uint8_t> buffer(recordSize);
    ASSERT_EQ(f->ReadRecord(23, buffer.data()), 0);
    EXPECT_EQ(buffer, makeRecord(recordSize, 23));
    EXPECT_EQ(f->ReadRecord(24, buffer.data()), -19);
    f->Close();
    fs::remove(path("Cases.tdbt"));
  }
}

TEST_F(HeapDataFileTest, CiphersThatALevelCannotHoldAreRefusedWithoutAFile) {
  const LevelCipherCase cases[] = {{3, emBlowfish, u"kulcs"}, {2, emFast, u"kulcs"},        {3, emRijndael, u"kulcs"},
                             {4, emClassic1, u"a;12"},  {6, emClassic5, u"jel;szó"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " method " << int(c.method));
    Definition d;
    smallDefinition(d, c.level);
    auto cryptor = makeCryptor(c.method, c.key);
    auto f = file();
    EXPECT_EQ(create(*f, c.level, cryptor.get(), d), -117);
    EXPECT_EQ(services_.LastErrorCode(), 117);
    EXPECT_FALSE(fs::exists(path("Cases.tdbt")));
  }
}

// The header is written from the column list: creating without one is refused at every level.
TEST_F(HeapDataFileTest, CreationWithoutAColumnListIsRefusedWithoutAFile) {
  for (std::int16_t level : {6, 5, 4, 2}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    auto f = file();
    services_.ClearLastError();
    EXPECT_EQ(f->NewFile(level, nullptr, 10, u"ZuzudEV", nullptr, nullptr, nullptr, nullptr, nullptr), -134);
    EXPECT_EQ(services_.LastErrorCode(), 134);
    EXPECT_FALSE(f->IsOpen());
    EXPECT_FALSE(fs::exists(path("Cases.tdbt")));
  }
}

TEST_F(HeapDataFileTest, CreationThatCannotWriteItsHeaderLeavesNoFile) {
  for (std::int16_t level : {6, 4, 2}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    Definition d;
    smallDefinition(d, level);
    auto f = file();
    fsys_.addFault(testsupport::FaultOp::Write).times(testsupport::kEveryLater);
    services_.ClearLastError();
    EXPECT_EQ(create(*f, level, nullptr, d), -3);
    fsys_.clearFaults();
    EXPECT_EQ(services_.LastErrorCode(), 3);
    EXPECT_FALSE(f->IsOpen());
    EXPECT_FALSE(fs::exists(path("Cases.tdbt")));
    // The same object creates the file once writes succeed.
    ASSERT_EQ(create(*f, level, nullptr, d), 0);
    f->Close();
    fs::remove(path("Cases.tdbt"));
  }
}

TEST_F(HeapDataFileTest, IndexNamesRoundTripAndNamesThatDoNotFitAreRefusedWhole) {
  struct Case {
    std::int16_t level;
    int limit;
  };
  for (const Case c : {Case{6, 50}, Case{4, 50}, Case{3, 15}, Case{2, 15}}) {
    SCOPED_TRACE(testing::Message() << "level " << c.level);
    makeFilledTable(c.level, 4);
    {
      Definition d;
      auto f = file();
      ASSERT_EQ(open(*f, nullptr, d), 0);
      for (int i = 0; i < c.limit; ++i) f->IndexNames().Add(u"Cases!Ix" + IntToStr(i));
      ASSERT_EQ(f->WriteIndexNames(), 0);
      f->IndexNames().Add(u"Cases!OneTooMany");
      EXPECT_EQ(f->WriteIndexNames(), -67);
      f->IndexNames().Delete(c.limit);
      f->IndexNames().Delete(c.limit - 1);
      f->IndexNames().Add(String(45, u'N'));
      EXPECT_EQ(f->WriteIndexNames(), -58);
      f->DeleteIndexName(static_cast<TVuvIndexNo>(c.limit));  // the long name
      f->DeleteIndexName(1);
      ASSERT_EQ(f->WriteIndexNames(), 0);
      ASSERT_EQ(f->Flush(), 0);
      f->Close();
    }
    Definition d;
    auto f = file();
    ASSERT_EQ(open(*f, nullptr, d), 0);
    ASSERT_EQ(f->IndexNames().Count(), c.limit - 2);
    EXPECT_EQ(f->IndexNames()[0], u"Cases!Ix1");
    EXPECT_EQ(f->IndexNames()[c.limit - 3], u"Cases!Ix" + IntToStr(c.limit - 2));
    EXPECT_EQ(f->RecordCount(), 4);  // the names do not touch the records
    std::vector<std::uint8_t> buffer(f->RecordSize());
    ASSERT_EQ(f->ReadRecord(4, buffer.data()), 0);
    EXPECT_EQ(buffer, makeRecord(f->RecordSize(), 4));
    f->Close();
    fs::remove(path("Cases.tdbt"));
  }
}

// The older levels hold linked and parent tables, enumeration values and index names in the
// ANSI code page: text it cannot hold is refused, never stored as "?"; Hungarian text is kept.
TEST_F(HeapDataFileTest, OlderLevelTextsOutsideTheCodePageAreRefused) {
  struct Case {
    const char* label;
    std::int16_t level;
    std::function<void(Definition&)> change;
    std::int16_t result;
  };
  auto link = [](Definition& d, const String& Table) {
    auto* l = static_cast<TVuvAdlColumnDef*>(
        addColumn(d.columns, u"Ordered", TVuvDataType::GetDataType(ctLink, true, 4), coNullable));
    l->LinkedTable = Table;
  };
  const Case cases[] = {
      {"linked table", 4, [&](Definition& d) { link(d, u"Заказы"); }, -58},
      {"enumeration value", 4,
       [](Definition& d) {
         d.columns.Add(std::make_unique<TVuvEnumColumnDef>(u"Colour", u"Piros,Красный", coNullable, 4));
       },
       -117},
      {"parent table", 4,
       [](Definition& d) {
         d.foreignKeys.Add(TVuvForeignKeyDef::CreateStr(u"OrderKey", u"_XXX", u"Заказы", u"_XXX", traCascade, traSetNull));
       },
       -58},
      {"Hungarian texts", 4,
       [&](Definition& d) {
         addColumn(d.columns, u"Town", TVuvDataType::GetDataType(ctByte, true, 4), coNullable);
         link(d, u"Rendelések");
         d.columns.Add(std::make_unique<TVuvEnumColumnDef>(u"Colour", u"Piros,Zöld,Kék", coNullable, 4));
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Definition out;
    smallDefinition(out, c.level);
    c.change(out);
    expectCreation(c.level, out, c.result);
  }

  // Index names are file names: one the code page cannot hold would name another file.
  for (std::int16_t level : {4, 2}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    makeFilledTable(level, 1);
    Definition d;
    auto f = file();
    ASSERT_EQ(open(*f, nullptr, d), 0);
    f->IndexNames().Add(u"Cases!Név");
    ASSERT_EQ(f->WriteIndexNames(), 0);
    f->IndexNames().Add(u"Cases!Имя");
    services_.ClearLastError();
    EXPECT_EQ(f->WriteIndexNames(), -58);
    EXPECT_EQ(services_.LastErrorCode(), 58);
    ASSERT_EQ(f->ReadIndexNames(), 0);
    ASSERT_EQ(f->IndexNames().Count(), 1);
    EXPECT_EQ(f->IndexNames()[0], u"Cases!Név");
    f->Close();
    fs::remove(path("Cases.tdbt"));
  }
}

// A text longer than its count field can say (65,535 characters in the definition block,
// 32,767 in the level-4 header) is refused and leaves no file; the longest that fits is kept.
TEST_F(HeapDataFileTest, TextsLongerThanTheirCountFieldAreRefusedWithoutAFile) {
  struct Case {
    std::int16_t level;
    bool check;  // a check condition, else a calculation
    std::size_t length;
    std::int16_t result;
  };
  const Case cases[] = {{6, false, 65536, -117}, {6, false, 65535, 0}, {5, true, 65536, -117},
                        {4, true, 32768, -117},  {4, true, 32767, 0},   {4, false, 32768, -117}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << (c.check ? " check " : " calculation ") << c.length);
    Definition out;
    smallDefinition(out, c.level);
    const String source = u"Text" + String(c.length - 4, u' ');
    if (c.check) {
      out.checks.Add(std::make_unique<TVuvCheckDef>(
          u"Long", std::make_unique<testexpr::CompareColumnCondition>(tesVudavIRA, source, nullptr)));
    } else {
      addColumn(out.columns, u"Copy", TVuvDataType::GetDataType(ctInteger, true, c.level), coNullable | coCalculated)
          ->SetCalculation(std::make_unique<testexpr::CopyColumnCalculation>(tesVudavIRA, source, nullptr));
    }
    expectCreation(c.level, out, c.result);
  }
}

// Another process opens "Cases.tdbt", finds Count records in it, appends records First to
// Last, flushes and closes; the test goes on when it has ended and reported success.
void appendInAnotherProcess(const std::filesystem::path& Dir, int Count, int First, int Last) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TVuvPageManager manager;
    manager.RegisterClient(1, 1024 * 1024);
    ZazOSFileSystem fsys;
    fsys.SetBaseDirectory(rtl::fromUtf8(Dir.string()));
    TVuvServices services(1);
    auto s = std::make_unique<TVuvClientStorage>(&manager, &fsys, 1);
    s->SetName(u"Cases.tdbt");
    TVuvHeapDataFile other(&services, std::move(s));
    Definition od;
    int status = 0;
    try {
      if (other.Open(false, false, nullptr, od.capacity, od.collation, &od.types, &od.columns, &od.checks, &od.keys,
                     &od.foreignKeys) != 0 ||
          other.RecordCount() != Count)
        status = 1;
      for (int i = First; status == 0 && i <= Last; ++i) {
        auto r = makeRecord(other.RecordSize(), i);
        if (other.InsertRecord(r.data()) != i) status = 2;
      }
      if (status == 0 && other.Flush() != 0) status = 3;
      other.Close();
    } catch (...) {
      status = 4;
    }
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

// A second process appends to the table while this one has it open; Invalidate shows the
// new records.
TEST_F(HeapDataFileTest, InvalidateSeesRecordsAppendedByAnotherProcess) {
  makeFilledTable(6, 5);
  Definition d;
  auto f = file();
  ASSERT_EQ(open(*f, nullptr, d), 0);
  std::vector<std::uint8_t> buffer(f->RecordSize());
  ASSERT_EQ(f->ReadRecord(5, buffer.data()), 0);

  appendInAnotherProcess(dir_, 5, 6, 8);

  EXPECT_EQ(f->RecordCount(), 5);
  f->Invalidate();
  ASSERT_EQ(f->RecordCount(), 8);
  ASSERT_EQ(f->ReadRecord(8, buffer.data()), 0);
  EXPECT_EQ(buffer, makeRecord(f->RecordSize(), 8));
}

// An append writes its record and the record count, which lies on the first page. This process
// appends and writes its pages; a second process then appends to the same file. Once this one
// looks again (Invalidate) its next append counts on from the other's count, and reaches the
// file; the same object closed and opened again appends after all of them.
TEST_F(HeapDataFileTest, AppendsAfterAnotherProcessAppendedCountOnFromItsCount) {
  makeFilledTable(6, 5);
  Definition d;
  auto f = file();
  ASSERT_EQ(open(*f, nullptr, d), 0);
  auto six = makeRecord(f->RecordSize(), 6);
  ASSERT_EQ(f->InsertRecord(six.data()), 6);
  ASSERT_EQ(f->Flush(), 0);

  appendInAnotherProcess(dir_, 6, 7, 9);

  f->Invalidate();
  ASSERT_EQ(f->RecordCount(), 9);
  auto ten = makeRecord(f->RecordSize(), 10);
  ASSERT_EQ(f->InsertRecord(ten.data()), 10);
  ASSERT_EQ(f->Flush(), 0);
  f->Close();
  Definition again;
  ASSERT_EQ(open(*f, nullptr, again), 0);
  expectRecords(*f, 10);
  auto eleven = makeRecord(f->RecordSize(), 11);
  ASSERT_EQ(f->InsertRecord(eleven.data()), 11);
  ASSERT_EQ(f->Flush(), 0);
  f->Close();

  auto reread = file();
  Definition last;
  ASSERT_EQ(open(*reread, nullptr, last), 0);
  expectRecords(*reread, 11);
}

// Appends whose pages cannot be written are given up: the cache drops them (the count's page
// among them) and the count is read from the file again. The next append takes the first
// free number, and its count reaches the file.
TEST_F(HeapDataFileTest, AppendsThatCouldNotBeWrittenAreDroppedAndTheCountReadFromTheFile) {
  makeFilledTable(6, 5);
  Definition d;
  auto f = file();
  ASSERT_EQ(open(*f, nullptr, d), 0);
  for (int i = 6; i <= 7; ++i) {
    auto r = makeRecord(f->RecordSize(), i);
    ASSERT_EQ(f->InsertRecord(r.data()), i);
  }
  fsys_.addFault(testsupport::FaultOp::Write).times(testsupport::kEveryLater);
  services_.ClearLastError();
  EXPECT_LT(f->Flush(), 0);
  fsys_.clearFaults();
  f->Undo();
  f->Invalidate();
  ASSERT_EQ(f->RecordCount(), 5);
  auto six = makeRecord(f->RecordSize(), 6);
  ASSERT_EQ(f->InsertRecord(six.data()), 6);
  ASSERT_EQ(f->Flush(), 0);
  f->Close();

  auto reread = file();
  Definition again;
  ASSERT_EQ(open(*reread, nullptr, again), 0);
  expectRecords(*reread, 6);
}

// Records read one after another come from the page the file's cursor stands on. A second
// process rewrites records on that very page (and on the next one) while this one has read
// them; once the cache is dropped (the storage's alone, or the file's Invalidate) every record
// reads as the other process wrote it, and until then as it was.
TEST_F(HeapDataFileTest, RecordsRewrittenByAnotherProcessOnTheHeldPageAreReadAfterInvalidate) {
  constexpr int kRecords = 60;  // 101 bytes each: the first page and a part of the next
  makeFilledTable(6, kRecords);
  Definition d;
  auto f = file();
  ASSERT_EQ(open(*f, nullptr, d), 0);
  const std::size_t size = f->RecordSize();
  std::vector<std::uint8_t> buffer(size);
  for (int i = 1; i <= kRecords; ++i) {
    ASSERT_EQ(f->ReadRecord(i, buffer.data()), 0);
    ASSERT_EQ(buffer, makeRecord(size, i)) << "record " << i;
  }
  // The cursor stands on the page of the last record; the first ones lie on the page before.
  const std::int64_t page = f->Storage()->PageSize();
  const auto pageOf = [&](int I) { return (f->FileOffset() + static_cast<std::int64_t>(I - 1) * static_cast<std::int64_t>(size)) / page; };
  ASSERT_NE(pageOf(1), pageOf(kRecords));
  ASSERT_EQ(pageOf(kRecords - 1), pageOf(kRecords));
  const int rewritten[] = {1, 2, kRecords - 2, kRecords - 1, kRecords};
  const auto changed = [](int I) { return I + 1000; };

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TVuvPageManager manager;
    manager.RegisterClient(1, 1024 * 1024);
    ZazOSFileSystem fsys;
    fsys.SetBaseDirectory(rtl::fromUtf8(dir_.string()));
    TVuvServices services(1);
    auto s = std::make_unique<TVuvClientStorage>(&manager, &fsys, 1);
    s->SetName(u"Cases.tdbt");
    TVuvHeapDataFile other(&services, std::move(s));
    Definition od;
    int status = 0;
    try {
      if (other.Open(false, false, nullptr, od.capacity, od.collation, &od.types, &od.columns, &od.checks, &od.keys,
                     &od.foreignKeys) != 0)
        status = 1;
      for (const int i : rewritten) {
        auto r = makeRecord(other.RecordSize(), changed(i));
        if (status == 0 && other.WriteRecord(i, r.data()) != 0) status = 2;
      }
      if (status == 0 && other.Flush() != 0) status = 3;
      other.Close();
    } catch (...) {
      status = 4;
    }
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // Not yet asked to look again: the records of the held page are as they were read.
  ASSERT_EQ(f->ReadRecord(kRecords - 1, buffer.data()), 0);
  EXPECT_EQ(buffer, makeRecord(size, kRecords - 1));
  // The storage's cache dropped while the cursor stays on the page: its records are read anew.
  f->Storage()->Invalidate();
  for (const int i : {kRecords - 1, kRecords - 2, kRecords - 3}) {
    ASSERT_EQ(f->ReadRecord(i, buffer.data()), 0);
    EXPECT_EQ(buffer, makeRecord(size, i == kRecords - 3 ? i : changed(i))) << "record " << i;
  }
  f->Invalidate();
  for (int i = kRecords; i >= 1; --i) {
    const bool wasRewritten = std::find(std::begin(rewritten), std::end(rewritten), i) != std::end(rewritten);
    ASSERT_EQ(f->ReadRecord(i, buffer.data()), 0);
    EXPECT_EQ(buffer, makeRecord(size, wasRewritten ? changed(i) : i)) << "record " << i;
  }
}

}  // namespace

// ---- Levels 2 to 4 -----------------------------------------------------------------------

namespace {

TEST_F(HeapDataFileTest, OlderLevelHeadersKeepDefinitionsRangesAndRecords) {
  const LevelCipherCase cases[] = {
      {2, emNone, u""},       {2, emProtection, u"titok"},     {3, emNone, u""},
      {3, emClassic1, u"jelszo;1234"}, {4, emNone, u""},       {4, emProtection, u"Titkos"},
      {4, emBlowfish, u"árvíztűrő"},  {4, emRijndael, u"kulcs"}, {4, emFast, u"gyors"},
  };
  constexpr int kRecords = 25;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " method " << int(c.method));
    Definition out;
    out.capacity = 777;
    out.collation = u"ZuzudEV";
    auto columns = oldLevelColumns(c.level);
    addClones(out.columns, *columns);
    if (c.level == 4) addConstraints(out, u"Name", u"Age", u"Ordered");
    const int priceNo = out.columns.Find(u"Price") + 1;
    {
      auto cryptor = makeCryptor(c.method, c.key);
      auto f = file();
      f->FBerList.Add(TRangeBounds{static_cast<std::int16_t>(priceNo), -12.5, 999.75});
      ASSERT_EQ(create(*f, c.level, cryptor.get(), out), 0);
      EXPECT_EQ(f->NextRecordId(), 100);  // the record id's start value
      EXPECT_EQ(f->ObtainNewRecordId(), 100);
      ASSERT_NO_FATAL_FAILURE(insertRecords(*f, kRecords));
      ASSERT_EQ(f->Flush(), 0);
      f->Close();
    }
    const bool plainOnDisk = fileBytes(path("Cases.tdbt")).find("PLAINRECORD#17") != std::string::npos;
    EXPECT_EQ(plainOnDisk, c.method == emNone || c.method == emProtection);

    Definition in;
    auto cryptor = makeCryptor(emNone, c.key);
    auto f = file();
    ASSERT_EQ(open(*f, cryptor.get(), in), 0);
    EXPECT_EQ(cryptor->EncryptionMethod(), c.method);
    EXPECT_EQ(f->Level(), c.level);
    EXPECT_EQ(in.capacity, c.level == 4 ? 777 : 10000000);  // no capacity field below level 4
    EXPECT_EQ(LanguageNameToLocale(in.collation.empty() ? String(u"ZuzudEV") : in.collation), 512u);
    expectSameColumns(out.columns, in.columns, false);
    expectSameConstraints(out, in, false);  // one expression syntax below level 5
    EXPECT_EQ(f->NextRecordId(), 101);
    ASSERT_EQ(f->FBerList.Count(), 1);
    const TRangeBounds* range = f->FBerList.Find(static_cast<std::int16_t>(priceNo));
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->B_von, -12.5);
    EXPECT_EQ(range->B_bis, 999.75);
    ASSERT_NO_FATAL_FAILURE(expectRecords(*f, kRecords));
    f->Close();
    fs::remove(path("Cases.tdbt"));
  }
}

// The offset of the first column's name field: magic and level, collation (levels 3 and
// 4), count, record size, column count, capacity (level 4), the index-name area.
std::int64_t firstDescriptorAt(std::int16_t Level) {
  return Level == 2 ? 14 + 677 : 18 + 677;
}

TEST_F(HeapDataFileTest, StoredNamesAreCutToIdentifiersAndRepeatedNamesNumbered) {
  // Level 2: "Name_" and three blanks read back as Name.
  {
    Definition d;
    d.capacity = 10;
    d.columns.Add(TVuvColumnDef::CreateColumnDef(u"Namexxxx", TVuvDataType::GetDataType(ctSmallInt, true, 2), coNullable));
    d.columns.Add(TVuvColumnDef::CreateColumnDef(u"Other", TVuvDataType::GetDataType(ctByte, true, 2), coNullable));
    auto f = file();
    ASSERT_EQ(create(*f, 2, nullptr, d), 0);
    f->Close();
    const char stored[] = "Name_   ";
    std::fstream s(path("Cases.tdbt"), std::ios::in | std::ios::out | std::ios::binary);
    s.seekp(firstDescriptorAt(2) + 3);
    s.write(stored, 8);
    s.close();
    Definition in;
    ASSERT_EQ(open(*f, nullptr, in), 0);
    ASSERT_EQ(in.columns.Count(), 2);
    EXPECT_EQ(in.columns[0]->Name, u"Name");
    EXPECT_EQ(in.columns[1]->Name, u"Other");
    f->Close();
    fs::remove(path("Cases.tdbt"));
  }
  // Level 3: two columns named Text read back as Text and Text_2; a third as Text_3.
  {
    Definition d;
    d.capacity = 10;
    for (int i = 0; i < 3; ++i)
      d.columns.Add(TVuvColumnDef::CreateColumnDef(u"Text", TVuvDataType::GetDataType(ctInteger, true, 3), coNullable));
    auto f = file();
    ASSERT_EQ(create(*f, 3, nullptr, d), 0);
    f->Close();
    Definition in;
    ASSERT_EQ(open(*f, nullptr, in), 0);
    ASSERT_EQ(in.columns.Count(), 3);
    EXPECT_EQ(in.columns[0]->Name, u"Text");
    EXPECT_EQ(in.columns[1]->Name, u"Text_2");
    EXPECT_EQ(in.columns[2]->Name, u"Text_3");
  }
}

TEST_F(HeapDataFileTest, OlderLevelDefinitionsThatDoNotFitAreRefusedWithoutAFile) {
  struct Case {
    const char* label;
    std::int16_t level;
    std::function<void(Definition&)> change;
    std::int16_t result;
  };
  auto addEnum = [](Definition& d, const String& Values, std::int16_t Level) {
    d.columns.Add(std::make_unique<TVuvEnumColumnDef>(u"Kind", Values, coNullable, Level));
  };
  String sixteen;
  for (int i = 0; i < 16; ++i) sixteen += (i ? u"," : u"") + String(u"V") + IntToStr(i);
  const Case cases[] = {
      {"enumeration value of 21 characters", 4, [&](Definition& d) { addEnum(d, u"Short," + String(21, u'x'), 4); }, -117},
      {"16 enumeration values", 3, [&](Definition& d) { addEnum(d, sixteen, 3); }, -117},
      {"column name of 41 characters", 3,
       [](Definition& d) {
         d.columns.Add(TVuvColumnDef::CreateColumnDef(String(41, u'C'), TVuvDataType::GetDataType(ctByte, true, 3), coNullable));
       },
       -58},
      {"column name that is no identifier", 4,
       [](Definition& d) {
         d.columns.Add(TVuvColumnDef::CreateColumnDef(u"Két szó", TVuvDataType::GetDataType(ctByte, true, 4), coNullable));
       },
       -58},
      {"link name too long at level 2", 2,
       [](Definition& d) {
         auto def = TVuvColumnDef::CreateColumnDef(u"Reference", TVuvDataType::GetDataType(ctLink, true, 2), coNullable);
         static_cast<TVuvAdlColumnDef*>(def.get())->LinkedTable = String(30, u'T');
         d.columns.Add(std::move(def));
       },
       -58},
      {"collation that the field cannot hold", 3, [](Definition& d) { d.collation = u"Hungarian_CI_AI"; }, -117},
      {"type code above 15 at level 2", 2,
       [](Definition& d) {
         d.columns.Add(TVuvColumnDef::CreateColumnDef(u"Big", TVuvDataType::GetDataType(ctInteger, true, 3), coNullable));
       },
       -117},
      {"keys below level 4", 3,
       [](Definition& d) { d.keys.Add(std::make_unique<TVuvCandidateKeyDef>(u"Primary", u"_XXX", true)); }, -117},
      {"seconds below level 4", 3,
       [](Definition& d) {
         d.columns.Add(TVuvColumnDef::CreateColumnDef(u"At", TVuvDataType::GetDateTimeType(ctTime, true, 3, 3), coNullable));
       },
       -117},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Definition d;
    smallDefinition(d, c.level);
    c.change(d);
    expectCreation(c.level, d, c.result);
  }
}

}  // namespace
