/*
 * Exercises the header code shared by the data files: level, index names, record-id counter and
 * table definition. HeaderFile supplies the fixed offsets and the order of the steps, and the
 * tests mostly write a header with one object, let it close, and open the same path with a fresh
 * one to compare what comes back. Other tests patch the stored bytes or inject disk faults between
 * these steps and expect a particular error code. Since an existing file is refused on creation,
 * loops that reuse a name delete the file after each case.
 */
#include "engine/storage/VuvDataFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "engine/storage/VuvValues.h"
#include "platform/rtl/SyncObjs.h"
#include "tests/engine/storage/DataFileFixture.h"

using namespace datafiletest;

namespace {

// A data file that holds only a header: a level at byte 4, the record-id counter at 15, the
// index-name area at 23 and the definition block at 4525. It reaches the shared header code
// the way the concrete files do.
class HeaderFile : public TVuvDataFile {
 public:
  // Start of the definition block. A 4-byte length comes first, so the definition stream itself
  // begins at 4529.
  static constexpr std::int64_t kBlockAt = 4525;
  using TVuvDataFile::TVuvDataFile;
  // Closes here because, once a base class destructor runs, virtual calls no longer reach the
  // overrides of this class.
  ~HeaderFile() override { Close(); }

  bool CanDelete() override { return false; }
  bool IsOpen() override { return FStorage->IsOpen(); }
  std::int64_t StorageSize() override { return FStorage->Size(); }
  std::int32_t RecordCount() override { return 0; }
  std::int32_t IndexNameAreaOffset() override { return 23; }
  std::int32_t RecordCountOffset() override { return 7; }
  std::int32_t NextRecordIdOffset() override { return 15; }
  std::int16_t Open(bool ReadOnly, bool Exclusive, ZazCryptor* Cryptor, std::int32_t& Capacity, String& CollationName,
                    TVuvNamedDefs* Types, TVuvColumnDefs* ColumnDefs, TVuvNamedDefs* CheckDefs, TVuvNamedDefs* KeyDefs,
                    TVuvNamedDefs* ForeignKeyDefs) override {
    // Has to be set before ReadTableDefinition, which is not given a cryptor of its own. The same
    // holds for NewFile and WriteTableDefinition.
    FCryptor = Cryptor;
    FStorage->Open(ReadOnly, Exclusive);
    FStorage->SetPageSize(4096);
    // The level is read unenciphered and before the definition, whose content depends on it: user
    // types, for one, exist only from level 6 on.
    CheckNonCritical(ReadBytes(&FLevel, 2, false, 4));
    CheckNonCritical(ReadIndexNameArea());
    // Passed by reference: it goes in as the start of the block and comes out as its end, which is
    // kept in BlockEnd.
    std::int64_t at = kBlockAt;
    ReadTableDefinition(at, Capacity, ForeignKeyDefs, KeyDefs, CheckDefs, ColumnDefs, Types, CollationName);
    BlockEnd = at;
    return 0;
  }
  std::int16_t NewFile(std::int16_t Level, ZazCryptor* Cryptor, std::int32_t Capacity, const String& CollationName,
                       const TVuvNamedDefs* Types, const TVuvColumnDefs* ColumnDefs, const TVuvNamedDefs* CheckDefs,
                       const TVuvNamedDefs* KeyDefs, const TVuvNamedDefs* ForeignKeyDefs) override {
    FLevel = Level;
    FCryptor = Cryptor;
    // A negative result leaves before anything is written, so a file that already exists keeps its
    // contents.
    if (std::int16_t r = CreateNewStorage(); r < 0) return r;
    std::int16_t level = Level;
    if (WriteBytes(&level, 2, false, 4) < 0) return ReportError(3, {FormatArg(FStorage->Name())});
    if (std::int16_t r = WriteIndexNameArea(); r < 0) return r;
    std::int64_t at = kBlockAt;
    WriteTableDefinition(at, Capacity, ForeignKeyDefs, KeyDefs, CheckDefs, ColumnDefs, Types, CollationName);
    BlockEnd = at;
    return 0;
  }
  std::int16_t Clear() override { return 0; }
  void Invalidate() override {}
  bool CanAppend() override { return false; }
  std::int32_t GetFirstRecordNo() override { return kNoRecord; }
  std::int32_t GetNextRecordNo(std::int32_t) override { return kNoRecord; }
  std::int32_t GetPrevRecordNo(std::int32_t) override { return kNoRecord; }
  std::int32_t GetLastRecordNo() override { return kNoRecord; }
  // There is no record area, so record access reports error 19 and the navigation calls above
  // answer kNoRecord.
  std::int16_t ReadRecord(std::int32_t, void*) override { return ReportError(19); }
  std::int16_t WriteRecord(std::int32_t, void*) override { return ReportError(19); }
  std::int32_t InsertRecord(void*) override { return ReportError(19); }
  std::int16_t DeleteRecord(std::int32_t) override { return ReportError(19); }
  std::int16_t ReadIndexNames() override { return ReadIndexNameArea(); }
  std::int16_t WriteIndexNames() override { return WriteIndexNameArea(); }
  // Index numbers start at 1, list positions at 0.
  void DeleteIndexName(TVuvIndexNo IndexNo) override { FIndexNames.Delete(IndexNo - 1); }

  using TVuvDataFile::AddColumnDef;
  using TVuvDataFile::MakeColumnDef;
  using TVuvDataFile::ReadBytes;
  using TVuvDataFile::WriteBytes;
  // File position just behind the definition block, set by both Open and NewFile; 0 until one of
  // them has succeeded.
  std::int64_t BlockEnd = 0;
};

// Adds two user types, two keys, two checks and one foreign key. Accented names exercise
// characters outside ASCII, and the foreign key gets two different actions so that they can be
// told apart.
void fillConstraints(Definition& d) {
  d.types.Add(std::make_unique<TVuvTypeDef>(u"Pénz", ctFloat, ctFloat));
  d.types.Add(std::make_unique<TVuvTypeDef>(u"Irányítószám", ctString, -1));
  d.keys.Add(std::make_unique<TVuvCandidateKeyDef>(u"Elsődleges", u"_XXX", true));
  d.keys.Add(std::make_unique<TVuvCandidateKeyDef>(u"NévVáros", u"Név,Város", false));
  d.checks.Add(std::make_unique<TVuvCheckDef>(
      u"LegalábbÖt", std::make_unique<testexpr::CompareColumnCondition>(tesVudavIRA, u"Db >= 5", nullptr)));
  d.checks.Add(std::make_unique<TVuvCheckDef>(
      u"Pécsi", std::make_unique<testexpr::CompareColumnCondition>(tesRezivUZ, u"Város = 'Pécs'", nullptr)));
  d.foreignKeys.Add(TVuvForeignKeyDef::CreateStr(u"RendelésKulcs", u"Rendelés", u"Orders", u"_XXX", traCascade,
                                                 traSetNull));
}

class DataFileHeaderTest : public DataFileTestBase {
 protected:
  // Each call makes a new object on the same path, which is how tests reopen what an earlier
  // object wrote.
  std::unique_ptr<HeaderFile> file(const String& Name = u"Ügyek.tdbt") {
    return std::make_unique<HeaderFile>(&services_, storage(Name));
  }

  // Writes a header of every column kind and reads it back into a second definition.
  void expectRoundTrip(std::int16_t Level, ZazCryptor& Cryptor) {
    Definition out;
    out.capacity = 25000;
    out.collation = u"Hungarian_CS_AS";
    // Kept apart as the reference for the comparisons; the file gets clones, so nothing it does to
    // its own definitions can alter the expected values.
    auto columns = everyColumnKind(Level, out.collation);
    fillConstraints(out);
    {
      auto f = file();
      // The names must be in the list before the file is created, because NewFile writes the
      // index-name area from it.
      f->IndexNames().Add(u"Ügyek!Név");
      f->IndexNames().Add(u"Ügyek!Város");
      addClones(out.columns, *columns);
      ASSERT_EQ(create(*f, Level, &Cryptor, out), 0);
      // The block is padded so that what follows it starts at a multiple of 8192.
      EXPECT_EQ(f->BlockEnd % 8192, 0);
      EXPECT_EQ(f->RecordSize(), columns->RecordSize());
      ASSERT_EQ(f->Flush(), 0);
    }
    Definition in;
    auto f = file();
    // Taken just before opening, so that the difference below counts only the calculations made
    // while the definition is read.
    const int calculationsBefore = calculationsMade_;
    ASSERT_EQ(open(*f, &Cryptor, in), 0);
    EXPECT_EQ(f->Level(), Level);
    EXPECT_EQ(in.capacity, out.capacity);
    EXPECT_EQ(in.collation, out.collation);
    ASSERT_EQ(f->IndexNames().Count(), 2);
    EXPECT_EQ(f->IndexNames()[1], u"Ügyek!Város");
    EXPECT_EQ(f->RecordSize(), columns->RecordSize());

    expectSameColumns(*columns, in.columns, true);
    EXPECT_EQ(calculationsMade_ - calculationsBefore, 1);

    if (Level >= 6) {
      ASSERT_EQ(in.types.Count(), out.types.Count());
      // Compared position by position, so the order of the types has to survive as well.
      for (int i = 0; i < out.types.Count(); ++i) {
        auto* a = static_cast<TVuvTypeDef*>(out.types.Items(i));
        auto* b = static_cast<TVuvTypeDef*>(in.types.Items(i));
        EXPECT_EQ(b->Name(), a->Name());
        EXPECT_EQ(b->TypeCode(), a->TypeCode());
        EXPECT_EQ(b->SuperTypeCode(), a->SuperTypeCode());
      }
    } else {
      EXPECT_EQ(in.types.Count(), 0);  // user types exist from level 6 on
    }
    ASSERT_EQ(in.foreignKeys.Count(), 1);
    expectSameConstraints(out, in);
  }

  // Writes the header of a level-6 table of Columns and flushes it.
  void writeHeader(ZazCryptor* Cryptor, const TVuvColumnDefs& Columns, const String& Name = u"Ügyek.tdbt") {
    // The object is destroyed on return, which closes the file and lets the caller read, patch or
    // reopen it.
    auto f = file(Name);
    ASSERT_EQ(create(*f, 6, Cryptor, Columns), 0);
    ASSERT_EQ(f->Flush(), 0);
  }

  // Patches bytes of the plain definition stream of a file written without a cipher.
  void patchStream(const std::string& Name, std::int64_t StreamOffset, const void* Bytes, std::size_t Size) {
    // Opening for both input and output keeps the existing contents; output alone would truncate
    // the file.
    std::fstream f(path(Name), std::ios::in | std::ios::out | std::ios::binary);
    // Skips the length field: stream offset 180 lies at file position 4525 + 4 + 180 = 4709.
    f.seekp(HeaderFile::kBlockAt + 4 + StreamOffset);
    f.write(static_cast<const char*>(Bytes), static_cast<std::streamsize>(Size));
  }
};

TEST_F(DataFileHeaderTest, DefinitionBlockRoundTripsEveryColumnKindKeyCheckAndForeignKey) {
  // The same definition goes through both levels and several ciphers, with passwords that partly
  // contain accented letters.
  const LevelCipherCase cases[] = {
      {6, emNone, u""},           {6, emProtection, u"Titok"}, {6, emBlowfish, u"árvíztűrő"},
      {6, emRijndael, u"jelszó"}, {6, emFast, u"gyors"},       {5, emProtection, u"Őrség"},
      {5, emRijndael, u"kulcs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " method " << int(c.method));
    auto cryptor = makeCryptor(c.method, c.key);
    expectRoundTrip(c.level, *cryptor);
    std::filesystem::remove(path("Ügyek.tdbt"));
  }
}

TEST_F(DataFileHeaderTest, EncipheredStreamIsNotPlainOnDisk) {
  auto cryptor = makeCryptor(emBlowfish, u"titok");
  Definition d;
  auto columns = everyColumnKind(6);
  ASSERT_NO_FATAL_FAILURE(writeHeader(cryptor.get(), *columns));
  std::ifstream in(path("Ügyek.tdbt"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The column name "Megjegyzés" as UTF-16LE must not appear.
  const String name = u"Megjegyzés";
  // Two bytes per character, taken straight from memory in the machine's byte order.
  const std::string needle(reinterpret_cast<const char*>(name.data()), name.size() * 2);
  EXPECT_EQ(bytes.find(needle), std::string::npos);
}

TEST_F(DataFileHeaderTest, BlockLengthEndsOnWholeMultipleOf8192) {
  struct Case {
    std::int64_t position, stream;
    std::uint32_t length;
    std::int64_t recordsAt;
  };
  // The neighbouring stream sizes straddle a boundary. From 4525, a stream of 3662 ends at 8191
  // and needs 8193 bytes of padding to reach 16384. With 3663 it ends at 8192, where 8192 bytes
  // would be too few, so the block runs on to 24576.
  const Case cases[] = {
      {4525, 100, 11855, 16384}, {4525, 3662, 11855, 16384}, {4525, 3663, 20047, 24576}, {4535, 3652, 11845, 16384},
      {4535, 3653, 20037, 24576},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream);
    const std::uint32_t l = TVuvDataFile::DefinitionBlockLength(c.position, c.stream);
    EXPECT_EQ(l, c.length);
    // The length does not count its own 4 bytes, so they are added to reach the first record.
    EXPECT_EQ(c.position + 4 + l, c.recordsAt);
    const std::int64_t padding = l - c.stream;
    // The range from 8193 to 16384 has exactly 8192 values, so for a given position and stream
    // just one length both fits it and ends on the boundary.
    EXPECT_GE(padding, 8193);
    EXPECT_LE(padding, 16384);
  }
}

TEST_F(DataFileHeaderTest, WrongPasswordIsRefusedBeforeAnyColumnIsRead) {
  const struct {
    ZazEncryptionMethod method;
    const char16_t *written, *read;
  } cases[] = {{emProtection, u"egyik", u"másik"}, {emBlowfish, u"egyik", u"másik"}, {emFast, u"egyik", u"másik"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.method));
    auto right = makeCryptor(c.method, c.written);
    auto wrong = makeCryptor(c.method, c.read);
    auto columns = everyColumnKind(6);
    ASSERT_NO_FATAL_FAILURE(writeHeader(right.get(), *columns));
    Definition in;
    auto f = file();
    // Read after the header has been written, so that only the attempt to open can change the
    // counter.
    const int before = calculationsMade_;
    // The refusal comes as an engine error with code 38 rather than as a return value, and the
    // checks below show that it happens before a column or calculation is built.
    EXPECT_EQ(engineCode([&] { open(*f, wrong.get(), in); }), 38);
    EXPECT_EQ(in.columns.Count(), 0);
    EXPECT_EQ(calculationsMade_, before);
    // Gives up the file before it is deleted; the next case has to create it anew.
    f.reset();
    std::filesystem::remove(path("Ügyek.tdbt"));
  }
}

TEST_F(DataFileHeaderTest, ImpossibleCountsAndSizesAreCorruptHeaders) {
  // Offsets in the plain stream of a table with collation "ZuzudEV", a record-id key
  // description "$1" and no user types: marker 82, password 82, collation 16, capacity,
  // reserved, record size, reserved, key description 6 + its byte, type count 2, then the
  // column count.
  constexpr std::int64_t kCapacity = 82 + 82 + 16;
  // Capacity lies at 82 + 82 + 16 = 180. It and the reserved field after it take 4 bytes each, so
  // the record size is at 188 and the column count at 188 + 4 + 7 + 2 = 201.
  constexpr std::int64_t kRecordSize = kCapacity + 8;
  constexpr std::int64_t kColumnCount = kRecordSize + 4 + 7 + 2;
  // Most values are out of range by themselves. The record size of 17 is a possible number, but it
  // contradicts the columns that follow, so it is found only by comparing the two.
  const struct {
    const char* label;
    std::int64_t offset;
    std::int32_t value;
    int size;
  } cases[] = {
      {"no columns", kColumnCount, 0, 2},       {"1001 columns", kColumnCount, 1001, 2},
      {"negative columns", kColumnCount, -3, 2}, {"record size 0", kRecordSize, 0, 2},
      {"record size 32768", kRecordSize, 32768, 2}, {"capacity 0", kCapacity, 0, 4},
      {"wrong record size", kRecordSize, 17, 2},
  };
  auto none = makeCryptor(emNone, u"");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto columns = everyColumnKind(6);
    ASSERT_NO_FATAL_FAILURE(writeHeader(none.get(), *columns, u"t.tdbt"));
    // The unpatched field holds what the writer stored, so the offsets are the right ones.
    std::ifstream check(path("t.tdbt"), std::ios::binary);
    check.seekg(HeaderFile::kBlockAt + 4 + kColumnCount);
    std::int16_t stored = 0;
    check.read(reinterpret_cast<char*>(&stored), 2);
    ASSERT_EQ(stored, columns->Count());
    // Only the first bytes of the 32-bit value are written, which are the low ones on a
    // little-endian machine: 1001 goes out as E9 03.
    patchStream("t.tdbt", c.offset, &c.value, static_cast<std::size_t>(c.size));
    Definition in;
    auto f = file(u"t.tdbt");
    EXPECT_EQ(engineCode([&] { open(*f, none.get(), in); }), 134);
    f.reset();
    std::filesystem::remove(path("t.tdbt"));
  }
}

TEST_F(DataFileHeaderTest, LinkedTableKeepsOnlyTheFileNameWithoutDataExtension) {
  // For a link, the directory is dropped and the extensions .tdbt and .dat go, whatever their
  // case. Other extensions, such as .txt, and the lone @ stay. A ctRelation column keeps its text
  // unchanged.
  const struct {
    std::int16_t type;
    const char16_t *stored, *read;
  } cases[] = {
      {ctLink, u"Orders.tdbt", u"Orders"},       {ctLink, u"Orders.TDBT", u"Orders"},
      {ctLink, u"Régi.dat", u"Régi"},            {ctLink, u"adat/Orders.tdbt", u"Orders"},
      {ctLink, u"@", u"@"},                      {ctLink, u"Orders.txt", u"Orders.txt"},
      {ctRelation, u"Orders.tdbt", u"Orders.tdbt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(rtl::toUtf8(c.stored));
    TVuvColumnDefs defs;
    auto def = HeaderFile::MakeColumnDef(u"L", c.type, u"ZuzudEV", 6, c.stored, coNullable, 0, 4);
    // Checked before the definition is moved into the list, which then owns it.
    ASSERT_NE(def, nullptr);
    HeaderFile::AddColumnDef(defs, std::move(def));
    ASSERT_EQ(defs.Count(), 1);
    EXPECT_EQ(static_cast<TVuvAdlColumnDef*>(defs[0])->LinkedTable, c.read);
  }
}

TEST_F(DataFileHeaderTest, LinkColumnStoredWithExtensionReadsBackWithout) {
  auto none = makeCryptor(emNone, u"");
  auto columns = everyColumnKind(6);
  // Sets the field directly and so bypasses the shortening in MakeColumnDef; the extension has to
  // be gone after a full write and read.
  static_cast<TVuvAdlColumnDef*>((*columns)[columns->Find(u"Rendelés")])->LinkedTable = u"Orders.tdbt";
  ASSERT_NO_FATAL_FAILURE(writeHeader(none.get(), *columns));
  Definition in;
  auto f = file();
  open(*f, none.get(), in);
  EXPECT_EQ(static_cast<TVuvAdlColumnDef*>(in.columns[in.columns.Find(u"Rendelés")])->LinkedTable, u"Orders");
}

TEST_F(DataFileHeaderTest, RevokeGivesBackOnlyTheLastTakenId) {
  // Three ids taken from 1 are 1, 2 and 3, so the counter stands at 4. Revoking 3 puts it back to
  // 3. Revoking 2 leaves it at 4, because going back would hand out 3 a second time. An id that
  // was never taken changes nothing, and the call still returns 0.
  const struct {
    const char* label;
    int taken;  // ids taken from a counter that starts at 1
    std::int32_t revoked;
    std::int32_t next;
  } cases[] = {
      {"last one", 3, 3, 3}, {"an earlier one", 3, 2, 4}, {"never taken", 3, 7, 4}, {"none taken", 0, 5, 1},
  };
  auto none = makeCryptor(emNone, u"");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto columns = everyColumnKind(6);
    auto f = file(u"ids.tdbt");
    ASSERT_EQ(create(*f, 6, none.get(), *columns), 0);
    // NewFile has no step of its own for the counter, so its starting value is stored here.
    f->WriteNextRecordId(1);
    for (int i = 0; i < c.taken; ++i) EXPECT_EQ(f->ObtainNewRecordId(), i + 1);
    EXPECT_EQ(f->RevokeRecordId(c.revoked), 0);
    EXPECT_EQ(f->ReadNextRecordId(), c.next);
    EXPECT_EQ(f->SetNextRecordId(40), 0);
    EXPECT_EQ(f->NextRecordId(), 40);
    EXPECT_EQ(f->ReadNextRecordId(), c.next);  // SetNextRecordId touches only the field
    f.reset();
    std::filesystem::remove(path("ids.tdbt"));
  }
}

TEST_F(DataFileHeaderTest, IndexNamesThatDoNotFitAreRefusedWhole) {
  // At most 50 names of at most 44 characters are accepted. The area from 23 up to the block at
  // 4525 has 4502 bytes, of which 50 such names take 4400 for their two-byte characters alone.
  const struct {
    const char* label;
    int count;
    std::size_t length;
    std::int16_t result;
  } cases[] = {
      {"50 names of 44", 50, 44, 0}, {"51 names", 51, 10, -67}, {"a name of 45", 3, 45, -58}, {"no names", 0, 0, 0},
  };
  auto none = makeCryptor(emNone, u"");
  auto columns = everyColumnKind(6);
  auto f = file();
  ASSERT_EQ(create(*f, 6, none.get(), *columns), 0);
  f->IndexNames().Add(u"Ügyek!Régi");
  ASSERT_EQ(f->WriteIndexNames(), 0);
  // Holds the list last written with success, which is what the file should contain at any point
  // of the loop.
  TStringList stored = f->IndexNames();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Without this, the code left by a refused case would still be there when a successful one
    // expects 0.
    services_.ClearLastError();
    f->IndexNames().Clear();
    for (int i = 0; i < c.count; ++i) {
      String name = u"I" + IntToStr(i);
      // Fills up with a letter outside ASCII, so the limit is tested in characters. The larger of
      // the two sizes is used so that the number, which makes the names distinct, is never cut
      // off.
      name.resize(std::max(c.length, name.size()), u'ő');
      f->IndexNames().Add(name);
    }
    TStringList written = f->IndexNames();
    EXPECT_EQ(f->WriteIndexNames(), c.result);
    EXPECT_EQ(services_.LastErrorCode(), -c.result);
    // After a refusal the expected list stays as it was: the case of 51 names must read back the
    // 50 names of the case before it, which shows that no part of the new list was written.
    if (c.result == 0) stored = written;
    ASSERT_EQ(f->ReadIndexNames(), 0);
    ASSERT_EQ(f->IndexNames().Count(), stored.Count());
    for (int i = 0; i < stored.Count(); ++i) EXPECT_EQ(f->IndexNames()[i], stored[i]);
  }
}

TEST_F(DataFileHeaderTest, CreatingAnExistingFileIsRefused) {
  // The temporary stream closes at the end of the statement, so its single byte is on disk before
  // the creation is tried. The size check at the end shows that the refusal did not touch it.
  std::ofstream(path("Van.tdbt")) << "x";
  auto none = makeCryptor(emNone, u"");
  auto columns = everyColumnKind(6);
  auto f = file(u"Van.tdbt");
  EXPECT_EQ(create(*f, 6, none.get(), *columns), -72);
  EXPECT_EQ(services_.LastErrorCode(), 72);
  EXPECT_NE(services_.LastErrorMsg().find(u"Van.tdbt"), String::npos);
  EXPECT_EQ(std::filesystem::file_size(path("Van.tdbt")), 1u);
}

TEST_F(DataFileHeaderTest, FailedReadsAndWritesRecordTheirErrorsNamingTheFile) {
  auto none = makeCryptor(emNone, u"");
  auto columns = everyColumnKind(6);
  ASSERT_NO_FATAL_FAILURE(writeHeader(none.get(), *columns));
  Definition in;
  auto f = file();
  open(*f, none.get(), in);
  f->Invalidate();
  // HeaderFile's own Invalidate does nothing, so the storage is told directly. The read fault
  // below can only be met if the page is fetched from disk again.
  f->Storage()->Invalidate();

  // Reading past the end of the file.
  std::uint8_t buffer[8];
  EXPECT_EQ(f->ReadBytes(buffer, 8, false, f->StorageSize() + 100), -2);
  EXPECT_EQ(services_.LastErrorCode(), 2);
  EXPECT_NE(services_.LastErrorMsg().find(u"Ügyek.tdbt"), String::npos);

  // Writing the index names over pages that cannot be read.
  services_.ClearLastError();
  fsys_.addFault(testsupport::FaultOp::Read).times(testsupport::kEveryLater);
  f->IndexNames().Add(u"Ügyek!Név");
  // The failure happens while reading a page, but it is reported as the write error 3, since
  // writing was what the caller asked for.
  EXPECT_EQ(f->WriteIndexNames(), -3);
  EXPECT_EQ(services_.LastErrorCode(), 3);
  EXPECT_NE(services_.LastErrorMsg().find(u"Ügyek.tdbt"), String::npos);
  fsys_.clearFaults();

  // A flush that cannot write.
  services_.ClearLastError();
  // Succeeds before the write fault is set, because the change is held back until Flush, where the
  // fault then strikes.
  ASSERT_EQ(f->WriteIndexNames(), 0);
  fsys_.addFault(testsupport::FaultOp::Write).times(testsupport::kEveryLater);
  EXPECT_EQ(f->Flush(), -3);
  EXPECT_EQ(services_.LastErrorCode(), 3);
  EXPECT_NE(services_.LastErrorMsg().find(u"Ügyek.tdbt"), String::npos);
  fsys_.clearFaults();
  f->Undo();
}

TEST_F(DataFileHeaderTest, BytesCrossPagesAndAreEncipheredOnlyWhenAsked) {
  auto cryptor = makeCryptor(emBlowfish, u"titok");
  auto columns = everyColumnKind(6);
  auto f = file();
  ASSERT_EQ(create(*f, 6, cryptor.get(), *columns), 0);
  std::vector<std::uint8_t> data(10000);
  // The values wrap at 256, for instance 255 at index 36 and 6 at index 37, and repeat only after
  // 256 bytes, so a shifted or swapped piece would be noticed.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const std::vector<std::uint8_t> original = data;
  const std::int64_t at = f->BlockEnd + 4000;  // spans three pages, the last beyond the end
  ASSERT_EQ(f->WriteBytes(data.data(), 10000, true, at), 0);
  EXPECT_EQ(data, original);  // the source is plain again
  std::vector<std::uint8_t> raw(10000), plain(10000);
  // Reading without deciphering shows the bytes as stored, which must differ from the source; the
  // read after it deciphers the same range and must give the source back.
  ASSERT_EQ(f->ReadBytes(raw.data(), 10000, false, at), 0);
  EXPECT_NE(raw, original);
  ASSERT_EQ(f->ReadBytes(plain.data(), 10000, true, at), 0);
  EXPECT_EQ(plain, original);
}

}  // namespace
