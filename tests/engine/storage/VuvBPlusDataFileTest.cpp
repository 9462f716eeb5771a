/*
 * Exercises a data file that keeps records in a tree ordered by record id, behind a header and a
 * definition block, through creation, changes, flushing, reopening and deliberate damage. Several
 * tests apply each change to a std::map as well and let expectSame compare the two, often through
 * a second object that open() builds on the same bytes. Others read header fields at their
 * offsets, or overwrite bytes and expect an engine error. Changes have to be flushed before a test
 * looks at the bytes on disk or opens the file again.
 */
#include "engine/storage/VuvBPlusDataFile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/ZazMemory.h"
#include "tests/engine/storage/DataFileFixture.h"
#include "tests/support/FileBytes.h"

using namespace datafiletest;

namespace {

using Record = std::vector<std::uint8_t>;

using testsupport::fileBytes;

// The definition block as it lies in the file: its length and the enciphered stream.
std::string definitionBlock(const std::string& Bytes) {
  // The stored length does not count its own four bytes, hence 4 + length below. Bytes must reach
  // past the length field; substr shortens the result if the stream itself is cut off.
  std::uint32_t length = 0;
  std::memcpy(&length, Bytes.data() + TVuvBPlusDataFile::kDefinitionOffset, 4);
  return Bytes.substr(TVuvBPlusDataFile::kDefinitionOffset, 4 + length);
}

// The helpers share one default file name, so create() and a later open() meet on the same file.
// Tests that loop over cases must therefore release their file object and remove the file before
// the next round.
class BPlusDataFileTest : public DataFileTestBase {
 protected:
  // Only builds the object on its storage; the caller still has to call NewFile or Open before
  // using records.
  std::unique_ptr<TVuvBPlusDataFile> file(const String& Name = u"Iratok.tdbt") {
    return std::make_unique<TVuvBPlusDataFile>(&services_, storage(Name));
  }

  // A record id, a number and a text of StringLength characters.
  static std::unique_ptr<TVuvColumnDefs> columns(std::int32_t StringLength = 40) {
    auto d = std::make_unique<TVuvColumnDefs>();
    // The record id has to be the first column, as NewFile refuses any other order. The 1 in its
    // specification is the first id handed out.
    d->Add(std::make_unique<TVuvRecordIdColumnDef>(u"_XXX", TVuvDataType::GetDataType(ctRecordId, false, 6), 0, u"$1"));
    d->Add(u"Szám", TVuvDataType::GetDataType(ctInteger, true, 6), coNullable);
    d->Add(TVuvColumnDef::CreateStringColumnDef(
        u"Tárgy", TVuvDataType::GetStringType(ctString, true, StringLength, u"ZuzudEV", 6), coNullable, String()));
    return d;
  }

  std::unique_ptr<TVuvBPlusDataFile> create(ZazCryptor* Cryptor, const TVuvColumnDefs& Columns,
                                            const String& Name = u"Iratok.tdbt") {
    auto f = file(Name);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. After a failure here the test goes on with an unusable file.
    EXPECT_EQ(f->NewFile(6, Cryptor, 1000, u"ZuzudEV", nullptr, &Columns, nullptr, nullptr, nullptr), 0);
    return f;
  }

  // Keeps the file together with what Open filled in, so a single reset() releases both before a
  // test removes the file.
  struct Opened {
    std::unique_ptr<TVuvBPlusDataFile> file;
    TVuvColumnDefs columns;
    TVuvNamedDefs types, checks, keys, foreignKeys;
    std::int32_t capacity = 0;
    String collation;
  };
  std::unique_ptr<Opened> open(ZazCryptor* Cryptor, const String& Name = u"Iratok.tdbt") {
    auto o = std::make_unique<Opened>();
    o->file = file(Name);
    // Open reports failure by throwing EVuvEngine, so there is no result to check; in tests that
    // do not catch it, the exception fails the test.
    o->file->Open(false, false, Cryptor, o->capacity, o->collation, &o->types, &o->columns, &o->checks, &o->keys,
                  &o->foreignKeys);
    return o;
  }

  // The id goes into the first four bytes, where the record id column lies, and random bytes fill
  // the rest, so the record is compared as raw bytes and not as column values. Size must be at
  // least 4. Each record draws Size - 4 numbers from Rng, so equal records need the same generator
  // state, size and order of calls.
  static Record makeRecord(std::int32_t Id, std::size_t Size, std::mt19937& Rng) {
    Record r(Size);
    std::memcpy(r.data(), &Id, 4);
    for (std::size_t i = 4; i < Size; ++i) r[i] = static_cast<std::uint8_t>(Rng());
    return r;
  }

  // Every record of the file, walked by record number and read by id, equals the model.
  static void expectSame(TVuvBPlusDataFile& F, const std::map<std::int32_t, Record>& Model) {
    // A fatal assertion leaves only this helper, not the test that called it. Callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE to stop there too.
    ASSERT_EQ(F.RecordCount(), static_cast<std::int32_t>(Model.size()));
    // A walk that reads every record it steps to.
    std::vector<std::int32_t> walked;
    Record buffer(F.RecordSize());
    for (std::int32_t n = F.GetFirstRecordNo(); n != TVuvDataFile::kNoRecord; n = F.GetNextRecordNo(n)) {
      walked.push_back(n);
      ASSERT_EQ(F.ReadRecord(n, buffer.data()), 0) << n;
      auto it = Model.find(n);
      ASSERT_TRUE(it != Model.end()) << n;
      ASSERT_EQ(buffer, it->second) << n;
    }
    // The way back steps without reading, so the stepping has to work on its own. Inserting at the
    // front turns the descending walk into ascending order for the comparison.
    std::vector<std::int32_t> backwards;
    for (std::int32_t n = F.GetLastRecordNo(); n != TVuvDataFile::kNoRecord; n = F.GetPrevRecordNo(n))
      backwards.insert(backwards.begin(), n);
    std::vector<std::int32_t> ids;
    // A std::map iterates by ascending key, which is the order the walk has to follow.
    for (const auto& [id, rec] : Model) ids.push_back(id);
    ASSERT_EQ(walked, ids);
    ASSERT_EQ(backwards, ids);
    // These reads have no step just before them, so the lookup by id is checked separately from
    // reading the record a walk stands on.
    for (const auto& [id, rec] : Model) {
      ASSERT_EQ(F.ReadRecord(id, buffer.data()), 0) << id;
      ASSERT_EQ(buffer, rec) << id;
    }
  }
};

TEST_F(BPlusDataFileTest, DeletedAndMissingIdsAreNotFound) {
  auto none = makeCryptor(emNone, u"");
  auto cols = columns();
  auto f = create(none.get(), *cols);
  std::mt19937 rng(7);
  // The ids leave a gap at 3 and 4, and deleting 2 widens it, so a step from 1 has to land on 5.
  for (std::int32_t id : {1, 2, 5}) {
    Record r = makeRecord(id, f->RecordSize(), rng);
    EXPECT_EQ(f->InsertRecord(r.data()), id);
  }
  EXPECT_EQ(f->DeleteRecord(2), 0);
  EXPECT_EQ(f->GetNextRecordNo(1), 5);
  EXPECT_EQ(f->RecordCount(), 2);
  // Stepping starts from a stored record: from the unused id 3 there is no next one, although 5
  // lies beyond it.
  EXPECT_EQ(f->GetNextRecordNo(3), TVuvDataFile::kNoRecord);
  EXPECT_EQ(f->GetPrevRecordNo(5), 1);
  EXPECT_EQ(f->GetPrevRecordNo(1), TVuvDataFile::kNoRecord);
  EXPECT_EQ(f->GetNextRecordNo(5), TVuvDataFile::kNoRecord);
  EXPECT_EQ(f->GetFirstRecordNo(), 1);
  EXPECT_EQ(f->GetLastRecordNo(), 5);

  // Reading, replacing or deleting an id that is not stored fails; nothing else is answered.
  Record buffer(f->RecordSize(), 0xEE);
  const Record untouched = buffer;
  // One id of each kind: 2 was deleted, 3 was never stored, 0 lies below the first record and 6
  // above the last.
  for (std::int32_t missing : {2, 3, 0, 6}) {
    SCOPED_TRACE(missing);
    services_.ClearLastError();
    // The call answers the negated code while services_ keeps the positive one. The error is
    // cleared at the top of each round so that an earlier round cannot satisfy the check.
    EXPECT_EQ(f->ReadRecord(missing, buffer.data()), -19);
    EXPECT_EQ(services_.LastErrorCode(), 19);
    // The buffer was filled with 0xEE, so even a partly copied record would show.
    EXPECT_EQ(buffer, untouched);
    EXPECT_EQ(f->DeleteRecord(missing), -19);
    // The replacement carries the missing id itself, so the refusal comes from the absent target
    // and not from a change of id.
    Record replacement = makeRecord(missing, f->RecordSize(), rng);
    EXPECT_EQ(f->WriteRecord(missing, replacement.data()), -19);
  }
  EXPECT_EQ(f->RecordCount(), 2);

  // A record just stepped to and then changed or removed is read as it is now.
  ASSERT_EQ(f->GetNextRecordNo(1), 5);
  Record changed = makeRecord(5, f->RecordSize(), rng);
  ASSERT_EQ(f->WriteRecord(5, changed.data()), 0);
  ASSERT_EQ(f->ReadRecord(5, buffer.data()), 0);
  EXPECT_EQ(buffer, changed);
  ASSERT_EQ(f->GetFirstRecordNo(), 1);
  ASSERT_EQ(f->DeleteRecord(1), 0);
  EXPECT_EQ(f->ReadRecord(1, buffer.data()), -19);
}

TEST_F(BPlusDataFileTest, EmptyFileHasNoRecordNumbers) {
  auto none = makeCryptor(emNone, u"");
  auto cols = columns();
  auto f = create(none.get(), *cols);
  EXPECT_EQ(f->RecordCount(), 0);
  EXPECT_EQ(f->GetFirstRecordNo(), TVuvDataFile::kNoRecord);
  EXPECT_EQ(f->GetLastRecordNo(), TVuvDataFile::kNoRecord);
  // Stepping from an id in an empty file ends the walk in the same way as running past the last
  // record.
  EXPECT_EQ(f->GetNextRecordNo(1), TVuvDataFile::kNoRecord);
}

TEST_F(BPlusDataFileTest, FirstColumnMustBeARecordId) {
  auto none = makeCryptor(emNone, u"");
  TVuvColumnDefs cols;
  cols.Add(u"Szám", TVuvDataType::GetDataType(ctInteger, true, 6), coNullable);
  cols.Add(u"_XXX", TVuvDataType::GetDataType(ctRecordId, false, 6), 0);
  auto f = file(u"Rossz.tdbt");
  // The answer here is -9999 and not the negated code; the code 117 and the text naming the rule
  // and the file are found in services_.
  EXPECT_EQ(f->NewFile(6, none.get(), 10, u"ZuzudEV", nullptr, &cols, nullptr, nullptr, nullptr), -9999);
  EXPECT_EQ(services_.LastErrorCode(), 117);
  EXPECT_NE(services_.LastErrorMsg().find(u"First column must be a record id"), String::npos);
  EXPECT_NE(services_.LastErrorMsg().find(u"Rossz.tdbt"), String::npos);
  // A refused definition must leave no file behind and the object closed.
  EXPECT_FALSE(fs::exists(path("Rossz.tdbt")));
  EXPECT_FALSE(f->IsOpen());
}

TEST_F(BPlusDataFileTest, RecordsMustFitHalfATreePage) {
  // A nullable string of more than 255 characters takes its length + 3 bytes.
  const struct {
    std::int32_t recordSize;
    std::int16_t result;
  } cases[] = {{TVuvBPlusDataFile::MaxRecordSize(), 0}, {TVuvBPlusDataFile::MaxRecordSize() + 1, -117}};
  auto none = makeCryptor(emNone, u"");
  std::mt19937 rng(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recordSize);
    TVuvColumnDefs cols;
    cols.Add(std::make_unique<TVuvRecordIdColumnDef>(u"_XXX", TVuvDataType::GetDataType(ctRecordId, false, 6), 0, u"$1"));
    // The text length is what remains after 4 bytes for the id and 3 that the column adds to its
    // text. For a record of 2000 bytes that is 1993, and 1993 + 3 + 4 gives 2000 again. The
    // assertion below confirms the sum before the limit is tested.
    cols.Add(TVuvColumnDef::CreateStringColumnDef(
        u"Szöveg", TVuvDataType::GetStringType(ctString, true, c.recordSize - 4 - 3, u"ZuzudEV", 6), coNullable,
        String()));
    ASSERT_EQ(cols.RecordSize(), c.recordSize);
    services_.ClearLastError();
    auto f = file(u"Nagy.tdbt");
    EXPECT_EQ(f->NewFile(6, none.get(), 10, u"ZuzudEV", nullptr, &cols, nullptr, nullptr, nullptr), c.result);
    if (c.result != 0) {
      EXPECT_EQ(services_.LastErrorCode(), -c.result);
      EXPECT_FALSE(fs::exists(path("Nagy.tdbt")));
      continue;
    }
    std::map<std::int32_t, Record> model;
    // Records of the largest size fill a page after very few, so 40 of them spread over many pages
    // and the walks have to cross from leaf to leaf.
    for (std::int32_t id = 1; id <= 40; ++id) {
      model[id] = makeRecord(id, f->RecordSize(), rng);
      ASSERT_EQ(f->InsertRecord(model[id].data()), id);
    }
    expectSame(*f, model);
    f.reset();
    fs::remove(path("Nagy.tdbt"));
  }
}

TEST_F(BPlusDataFileTest, RandomInsertsReplacesAndDeletesMatchAModelAcrossReopen) {
  const CipherCase cases[] = {{"plain", emNone, u""}, {"Blowfish", emBlowfish, u"árvíztűrő tükörfúrógép"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto cryptor = makeCryptor(c.method, c.key);
    auto cols = columns();
    std::string blockAtCreation;
    std::map<std::int32_t, Record> model;
    std::mt19937 rng(20260);
    {
      auto f = create(cryptor.get(), *cols);
      ASSERT_EQ(f->Flush(), 0);
      // Taken before the first record is stored, so that the comparison after closing shows
      // whether record changes ever touched the block.
      blockAtCreation = definitionBlock(fileBytes(path("Iratok.tdbt")));
      for (int op = 0; op < 10000; ++op) {
        const unsigned dice = rng() % 100;
        // Of 100 throws, 55 insert, 30 delete and 15 replace, so the file gains about 25 records
        // per 100 operations and ends near 2500. An empty model forces an insert, because the
        // modulo below would otherwise divide by zero.
        if (model.empty() || dice < 55) {
          const std::int32_t id = f->ObtainNewRecordId();
          Record r = makeRecord(id, f->RecordSize(), rng);
          const Record copy = r;
          ASSERT_EQ(f->InsertRecord(r.data()), id);
          ASSERT_EQ(r, copy);  // the caller's buffer is plain again
          model[id] = r;
        } else {
          auto it = model.begin();
          std::advance(it, static_cast<long>(rng() % model.size()));
          if (dice < 85) {
            // The iterator supplies the id first and is erased afterwards; the other way round it
            // would be invalid when read.
            ASSERT_EQ(f->DeleteRecord(it->first), 0);
            model.erase(it);
          } else {
            Record r = makeRecord(it->first, f->RecordSize(), rng);
            ASSERT_EQ(f->WriteRecord(it->first, r.data()), 0);
            it->second = r;
          }
        }
        // True at operations 2499, 4999, 7499 and 9999, so damage shows up near where it arose
        // without a full comparison after each step.
        if (op % 2500 == 2499) {
          ASSERT_NO_FATAL_FAILURE(expectSame(*f, model));
        }
      }
      ASSERT_EQ(f->Flush(), 0);
      // The file holds the pages in use, in whole tiles of the file system.
      const std::int64_t tile = fsys_.PageSize();
      // The expected size is the storage size rounded up to a whole tile: with tiles of 4096,
      // 10000 bytes give 14095 / 4096 = 3 tiles, or 12288 bytes.
      EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(path("Iratok.tdbt"))),
                (f->StorageSize() + tile - 1) / tile * tile);
      EXPECT_EQ(f->Close(), 0);
    }
    const std::string bytes = fileBytes(path("Iratok.tdbt"));
    EXPECT_EQ(definitionBlock(bytes), blockAtCreation);

    auto o = open(cryptor.get());
    ASSERT_TRUE(o->file->IsOpen());
    // The counts must agree before the loop, which indexes both lists by the same number.
    ASSERT_EQ(o->columns.Count(), cols->Count());
    for (int i = 0; i < cols->Count(); ++i) {
      EXPECT_EQ(o->columns[i]->Name, (*cols)[i]->Name);
      // DataType is a pointer, so this asks for the very same type object after reopening and not
      // merely an equal one.
      EXPECT_EQ(o->columns[i]->DataType, (*cols)[i]->DataType);
    }
    EXPECT_EQ(o->capacity, 1000);
    EXPECT_EQ(static_cast<TVuvRecordIdColumnDef*>(o->columns[0])->IndexSpec(), u"$1");
    ASSERT_NO_FATAL_FAILURE(expectSame(*o->file, model));
    // The tree's pages lie behind the definition block.
    const std::int64_t blockEnd = TVuvBPlusDataFile::kDefinitionOffset + static_cast<std::int64_t>(blockAtCreation.size());
    // Ending on a multiple of 8192 puts the block's end on a tree page boundary too. With pages of
    // 4096, a block ending at 8192 makes page 2 the first one of the tree.
    EXPECT_EQ(blockEnd % 8192, 0);
    EXPECT_EQ(o->file->Tree()->FirstPageNo(), blockEnd / TVuvBPlusDataFile::kTreePageSize);
    std::int32_t root = 0;
    // The tree header starts with a page count of four bytes and a height of two, so the root's
    // page number begins 6 bytes in.
    std::memcpy(&root, bytes.data() + TVuvBPlusDataFile::kTreeHeaderOffset + 6, 4);
    EXPECT_GE(root, o->file->Tree()->FirstPageNo());
    o.reset();
    fs::remove(path("Iratok.tdbt"));
  }
}

TEST_F(BPlusDataFileTest, EncipheredRecordBodiesAreNotPlainOnDisk) {
  const struct {
    CipherCase cipher;
    bool plainOnDisk;
  } cases[] = {{{"plain", emNone, u""}, true},
               {{"protected only", emProtection, u"jelszó"}, true},
               {{"Blowfish", emBlowfish, u"titok"}, false},
               {{"Rijndael", emRijndael, u"titok"}, false},
               {{"fast", emFast, u"titok"}, false}};
  const std::string marker = "IKTATOTT-IRAT-TARGYA";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cipher.label);
    auto cryptor = makeCryptor(c.cipher.method, c.cipher.key);
    auto cols = columns();
    std::map<std::int32_t, Record> model;
    {
      auto f = create(cryptor.get(), *cols);
      for (std::int32_t id = 1; id <= 60; ++id) {
        Record r(f->RecordSize(), 0);
        std::memcpy(r.data(), &id, 4);
        // The 20 marker bytes start at offset 10, clear of the id in the first four; the rest of
        // the record stays zero.
        std::memcpy(r.data() + 10, marker.data(), marker.size());
        ASSERT_EQ(f->InsertRecord(r.data()), id);
        model[id] = r;
      }
      ASSERT_EQ(f->Flush(), 0);
    }
    const std::string bytes = fileBytes(path("Iratok.tdbt"));
    // The check works both ways. The marker must be found in the plain and protection-only files,
    // which proves that the search can find it at all, and must be absent under the other three
    // ciphers.
    EXPECT_EQ(bytes.find(marker) != std::string::npos, c.plainOnDisk);
    auto o = open(cryptor.get());
    // Whatever lies on disk, the reopened file has to hand out plain records.
    ASSERT_NO_FATAL_FAILURE(expectSame(*o->file, model));
    o.reset();
    fs::remove(path("Iratok.tdbt"));
  }
}

TEST_F(BPlusDataFileTest, DamagedOrForeignHeadersAreRefused) {
  // Each case overwrites bytes from offset at, low byte first. Height 1 with root 1 points at page
  // 1, which starts at byte 4096 inside the definition block; 0x7530 makes the height 30000, and
  // 0x1000 claims 4096 pages.
  const struct {
    const char* label;
    std::size_t at;
    std::string bytes;
    bool wrongKey;
    std::int16_t code;
  } cases[] = {
      {"no magic", 0, std::string("\x64\xAA\x57\xFF", 4), false, 134},
      {"level 7", 4, std::string("\x07\x00", 2), false, 134},
      {"wrong password", 0, std::string(), true, 38},
      {"definition length past the end", TVuvBPlusDataFile::kDefinitionOffset, std::string("\xFF\xFF\x00\x00", 4), false,
       134},
      // The tree header at 11: page count, height at 15, root at 17.
      {"tree root inside the definition block", 15, std::string("\x01\x00\x01\x00\x00\x00", 6), false, 134},
      {"tree higher than its pages", 15, std::string("\x30\x75", 2), false, 134},
      {"tree page count past the file", 11, std::string("\x00\x10\x00\x00", 4), false, 134},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto right = makeCryptor(emProtection, u"egyik");
    auto cols = columns();
    {
      auto f = create(right.get(), *cols);
      ASSERT_EQ(f->Flush(), 0);
    }
    // No bytes means that the file stays intact, as in the wrong password case, where only the key
    // differs.
    if (!c.bytes.empty()) {
      // Opening for both reading and writing keeps the existing content; output mode alone would
      // truncate the file.
      std::fstream io(path("Iratok.tdbt"), std::ios::in | std::ios::out | std::ios::binary);
      io.seekp(static_cast<std::streamoff>(c.at));
      io.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
    }
    auto wrong = makeCryptor(emProtection, u"másik");
    auto f = file();
    TVuvColumnDefs got;
    std::int32_t capacity = 0;
    String collation;
    try {
      f->Open(false, false, c.wrongKey ? wrong.get() : right.get(), capacity, collation, nullptr, &got, nullptr,
              nullptr, nullptr);
      ADD_FAILURE() << "opened";
    } catch (const EVuvEngine& e) {
      EXPECT_EQ(e.Code(), c.code);
    }
    // A failed Open must also close the storage beneath, not just report the object as closed.
    EXPECT_FALSE(f->IsOpen());
    EXPECT_FALSE(f->Storage()->IsOpen());
    f.reset();
    fs::remove(path("Iratok.tdbt"));
  }
}

// Tree pages that no tree wrote raise engine error 95 naming the file; the tree never
// takes the definition block or bytes outside a page for records.
TEST_F(BPlusDataFileTest, DamagedTreePagesAreRefused) {
  auto none = makeCryptor(emNone, u"");
  auto cols = columns();
  std::mt19937 rng(7);
  {
    auto f = create(none.get(), *cols);
    for (std::int32_t id = 1; id <= 300; ++id) {
      Record r = makeRecord(id, f->RecordSize(), rng);
      ASSERT_EQ(f->InsertRecord(r.data()), id);
    }
    // Height 2 means a root directly above the leaves. The offsets computed below rely on it,
    // because they take the root's leftmost child to be a leaf.
    ASSERT_EQ(f->Tree()->Height(), 2);
    ASSERT_EQ(f->Flush(), 0);
  }
  const std::string good = fileBytes(path("Iratok.tdbt"));
  // The root's leftmost child at its page's start; that leaf's item count in its last two bytes.
  const std::int32_t root = ZazMemory::ReadInt32(good.data(), 11 + 6) * 4096;
  const std::int32_t leaf = ZazMemory::ReadInt32(good.data(), root) * 4096;
  // A wide value is written as four bytes, the others as two. Page 1 lies in the definition block.
  // The item ends are stored backwards from the item count, so leaf + 4092 holds the end of the
  // first item, and 0xFFF0 is 65520, far beyond the 4096 bytes of the page.
  const struct {
    const char* what;
    std::int32_t at;
    std::int32_t value;
    bool wide;
  } cases[] = {
      {"leftmost child inside the definition block", root, 1, true},
      {"leaf item count past the page", leaf + 4094, 20000, false},
      {"leaf item ending past the page", leaf + 4092, 0xFFF0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts again from the undamaged image, so the damages do not add up.
    std::string b = good;
    if (c.wide)
      ZazMemory::WriteInt32(b.data(), c.at, c.value);
    else
      ZazMemory::WriteInt16(b.data(), c.at, static_cast<std::int16_t>(c.value));
    // The temporary stream is destroyed at the end of this statement, so the bytes are written out
    // before the file is opened.
    std::ofstream(path("Iratok.tdbt"), std::ios::binary | std::ios::trunc) << b;
    auto o = open(none.get());
    // Opening succeeds because the header is intact; the damage is noticed when a tree page is
    // used.
    ASSERT_TRUE(o->file->IsOpen());
    Record buffer(o->file->RecordSize());
    // Both ways in reach the leftmost leaf, one by walking to the first record and the other by
    // searching for id 1, so each must run into the damage.
    const std::vector<std::function<void()>> steps = {
        [&] { o->file->GetFirstRecordNo(); },
        [&] { o->file->ReadRecord(1, buffer.data()); },
    };
    for (const auto& step : steps) {
      try {
        step();
        ADD_FAILURE() << "the damaged page was used";
      } catch (const EVuvEngine& e) {
        EXPECT_EQ(e.Code(), 95);
        EXPECT_NE(rtl::toUtf8(e.Message()).find("Iratok.tdbt"), std::string::npos);
      }
    }
  }
}

// A leaf chain that leads back to an earlier leaf: a walk by record number answers an id that is
// not past the one it stepped from. That is damage, reported as such; the walk never goes round.
TEST_F(BPlusDataFileTest, WalkThatStepsBackIsCorrupt) {
  auto none = makeCryptor(emNone, u"");
  auto cols = columns();
  std::mt19937 rng(7);
  {
    auto f = create(none.get(), *cols);
    for (std::int32_t id = 1; id <= 300; ++id) {
      Record r = makeRecord(id, f->RecordSize(), rng);
      ASSERT_EQ(f->InsertRecord(r.data()), id);
    }
    // With height 2 the root's leftmost child is a leaf, which the link offsets below depend on.
    ASSERT_EQ(f->Tree()->Height(), 2);
    ASSERT_EQ(f->Flush(), 0);
  }
  const std::string good = fileBytes(path("Iratok.tdbt"));
  // The first leaf is the root's leftmost child; the second one its next link.
  const std::int32_t root = ZazMemory::ReadInt32(good.data(), 11 + 6);
  const std::int32_t first = ZazMemory::ReadInt32(good.data(), root * 4096);
  // A leaf starts with the page number of its previous leaf, followed at offset 4 by that of the
  // next.
  const std::int32_t second = ZazMemory::ReadInt32(good.data(), first * 4096 + 4);
  ASSERT_GT(second, 0);
  // The third item of the first leaf (record 3) begins where the second one ends.
  const std::int32_t third = first * 4096 + static_cast<std::uint16_t>(ZazMemory::ReadInt16(good.data(), first * 4096 + 4096 - 6));
  // An item starts with its record id, so finding 3 here confirms the offset before it is
  // overwritten.
  ASSERT_EQ(ZazMemory::ReadInt32(good.data(), third), 3);
  // The direction matches the damage: a wrong next link shows up going forward, a wrong previous
  // link going backward. With record 3 renamed to 2 the leaf holds id 2 twice, so a step back from
  // 2 can arrive at 2 again.
  const struct {
    const char* what;
    std::int32_t at;
    std::int32_t value;
    bool forward;
  } cases[] = {
      {"second leaf's next link back to the first", second * 4096 + 4, first, true},
      {"second leaf's previous link to itself", second * 4096, second, false},
      {"record 3 stored with the id 2, a walk backwards", third, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string b = good;
    ZazMemory::WriteInt32(b.data(), c.at, c.value);
    std::ofstream(path("Iratok.tdbt"), std::ios::binary | std::ios::trunc) << b;
    auto o = open(none.get());
    ASSERT_TRUE(o->file->IsOpen());
    std::int32_t steps = 0;
    // The starting bounds 0 and 301 lie just outside the stored ids 1 to 300, so the first record
    // passes the check in either direction.
    std::int32_t previous = c.forward ? 0 : 301;
    try {
      for (std::int32_t n = c.forward ? o->file->GetFirstRecordNo() : o->file->GetLastRecordNo();
           n != TVuvDataFile::kNoRecord;
           n = c.forward ? o->file->GetNextRecordNo(n) : o->file->GetPrevRecordNo(n)) {
        // Ids must strictly rise going forward and fall going backward. The break keeps the test
        // itself from circling if the file hands out a repeated id.
        if (c.forward ? n <= previous : n >= previous) {
          ADD_FAILURE() << "stepped from " << previous << " to " << n;
          break;
        }
        previous = n;
        ++steps;
      }
      ADD_FAILURE() << "the walk ended without noticing the damage after " << steps << " steps";
    } catch (const EVuvEngine& e) {
      EXPECT_EQ(e.Code(), 95);
      EXPECT_NE(rtl::toUtf8(e.Message()).find("Iratok.tdbt"), std::string::npos);
    }
  }
}

TEST_F(BPlusDataFileTest, ClearKeepsTheDefinitionBlock) {
  auto cryptor = makeCryptor(emRijndael, u"kulcs");
  auto cols = columns();
  std::mt19937 rng(11);
  std::string block;
  std::map<std::int32_t, Record> model;
  {
    auto f = create(cryptor.get(), *cols);
    ASSERT_EQ(f->Flush(), 0);
    block = definitionBlock(fileBytes(path("Iratok.tdbt")));
    // Enough records to spread over many pages, so that the size check after Clear has something
    // to measure.
    for (std::int32_t id = 1; id <= 500; ++id) {
      Record r = makeRecord(id, f->RecordSize(), rng);
      ASSERT_EQ(f->InsertRecord(r.data()), id);
    }
    ASSERT_EQ(f->Flush(), 0);
    EXPECT_EQ(f->Clear(), 0);
    ASSERT_EQ(f->Flush(), 0);
    EXPECT_EQ(f->RecordCount(), 0);
    // With no tree pages left, the file ends exactly where the definition block ends.
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(path("Iratok.tdbt"))),
              TVuvBPlusDataFile::kDefinitionOffset + static_cast<std::int64_t>(block.size()));
    // The emptied tree has to accept records again, and this one must survive the reopening below.
    model[501] = makeRecord(501, f->RecordSize(), rng);
    ASSERT_EQ(f->InsertRecord(model[501].data()), 501);
    ASSERT_EQ(f->Flush(), 0);
  }
  EXPECT_EQ(definitionBlock(fileBytes(path("Iratok.tdbt"))), block);
  auto o = open(cryptor.get());
  EXPECT_EQ(o->columns.Count(), cols->Count());
  ASSERT_NO_FATAL_FAILURE(expectSame(*o->file, model));
}

TEST_F(BPlusDataFileTest, DuplicateIdsAreRefusedAndLoseNothing) {
  auto none = makeCryptor(emNone, u"");
  auto cols = columns();
  auto f = create(none.get(), *cols);
  std::mt19937 rng(5);
  std::map<std::int32_t, Record> model;
  for (std::int32_t id : {1, 2}) {
    model[id] = makeRecord(id, f->RecordSize(), rng);
    ASSERT_EQ(f->InsertRecord(model[id].data()), id);
  }
  Record again = makeRecord(2, f->RecordSize(), rng);
  // Refused with -30, and the comparison below shows that the record already stored under 2 was
  // not overwritten.
  EXPECT_EQ(f->InsertRecord(again.data()), -30);
  EXPECT_EQ(f->WriteRecord(1, again.data()), -30);  // would turn record 1 into a second 2
  ASSERT_NO_FATAL_FAILURE(expectSame(*f, model));
  // A replace that changes the id to a free one moves the record.
  Record moved = makeRecord(9, f->RecordSize(), rng);
  EXPECT_EQ(f->WriteRecord(1, moved.data()), 0);
  model.erase(1);
  model[9] = moved;
  ASSERT_NO_FATAL_FAILURE(expectSame(*f, model));
}

TEST_F(BPlusDataFileTest, RecordIdsAndIndexNamesLiveInTheHeader) {
  auto none = makeCryptor(emNone, u"");
  auto cols = columns();
  {
    auto f = create(none.get(), *cols);
    EXPECT_EQ(f->NextRecordId(), 1);  // the record-id column's start value
    EXPECT_EQ(f->ObtainNewRecordId(), 1);
    EXPECT_EQ(f->ObtainNewRecordId(), 2);
    EXPECT_EQ(f->ObtainNewRecordId(), 3);
    // Revoking the id handed out last takes the counter back, so 3 is the next id again, both in
    // the header and after reopening.
    EXPECT_EQ(f->RevokeRecordId(3), 0);
    f->IndexNames().Add(u"Iratok!Tárgy");
    f->IndexNames().Add(u"Iratok!Szám");
    // The names are placed in the header by this call and reach the disk with the flush that
    // follows.
    ASSERT_EQ(f->WriteIndexNames(), 0);
    ASSERT_EQ(f->Flush(), 0);
  }
  // Reading the raw bytes pins the layout: magic at 0, level at 4, next record id at 6 and the
  // number of index names at 33.
  const std::string bytes = fileBytes(path("Iratok.tdbt"));
  std::int32_t magic = 0, next = 0;
  std::int16_t level = 0, names = 0;
  std::memcpy(&magic, bytes.data(), 4);
  std::memcpy(&level, bytes.data() + 4, 2);
  std::memcpy(&next, bytes.data() + 6, 4);
  std::memcpy(&names, bytes.data() + 33, 2);
  EXPECT_EQ(magic, TVuvBPlusDataFile::kMagic);
  EXPECT_EQ(level, 6);
  EXPECT_EQ(next, 3);
  EXPECT_EQ(names, 2);
  auto o = open(none.get());
  EXPECT_EQ(o->file->NextRecordId(), 3);
  ASSERT_EQ(o->file->IndexNames().Count(), 2);
  EXPECT_EQ(o->file->IndexNames()[0], u"Iratok!Tárgy");
  EXPECT_EQ(o->file->IndexNames()[1], u"Iratok!Szám");
}

TEST_F(BPlusDataFileTest, UndoDropsWhatWasNotFlushedAndFailedFlushIsAWriteError) {
  auto cryptor = makeCryptor(emBlowfish, u"titok");
  auto cols = columns();
  auto f = create(cryptor.get(), *cols);
  std::mt19937 rng(17);
  std::map<std::int32_t, Record> model;
  for (std::int32_t id = 1; id <= 200; ++id) {
    model[id] = makeRecord(id, f->RecordSize(), rng);
    ASSERT_EQ(f->InsertRecord(model[id].data()), id);
  }
  // This is the state Undo goes back to; model stops following the file from here on.
  ASSERT_EQ(f->Flush(), 0);
  for (std::int32_t id = 201; id <= 400; ++id) {
    Record r = makeRecord(id, f->RecordSize(), rng);
    ASSERT_EQ(f->InsertRecord(r.data()), id);
  }
  // Deleting a flushed record means that Undo has to bring something back as well as drop the 200
  // new records.
  ASSERT_EQ(f->DeleteRecord(7), 0);
  f->Undo();
  ASSERT_NO_FATAL_FAILURE(expectSame(*f, model));

  Record r = makeRecord(401, f->RecordSize(), rng);
  // Leaves a change pending, so that the flush below has something to write and meets the failing
  // writes.
  ASSERT_EQ(f->InsertRecord(r.data()), 401);
  services_.ClearLastError();
  fsys_.addFault(testsupport::FaultOp::Write).times(testsupport::kEveryLater);
  EXPECT_EQ(f->Flush(), -3);
  // The rule would go on hitting each later write, so it is lifted before the file is used again.
  fsys_.clearFaults();
  EXPECT_EQ(services_.LastErrorCode(), 3);
  EXPECT_NE(services_.LastErrorMsg().find(u"Iratok.tdbt"), String::npos);
  // Drops record 401, which could not be written, before f is destroyed.
  f->Undo();
}

TEST_F(BPlusDataFileTest, RecordsWrittenByAnotherProcessAreSeenAfterInvalidate) {
  auto none = makeCryptor(emNone, u"");
  auto cols = columns();
  std::map<std::int32_t, Record> model;
  std::mt19937 rng(99);
  {
    auto f = create(none.get(), *cols);
    for (std::int32_t id = 1; id <= 10; ++id) {
      model[id] = makeRecord(id, f->RecordSize(), rng);
      ASSERT_EQ(f->InsertRecord(model[id].data()), id);
    }
    ASSERT_EQ(f->Flush(), 0);
  }
  auto o = open(none.get());
  // Reading everything once means that whatever this object keeps in memory dates from before the
  // other process writes.
  ASSERT_NO_FATAL_FAILURE(expectSame(*o->file, model));

  // The records the other process will write, from the same generator state.
  std::mt19937 childRng = rng;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The exit status tells the parent what happened: 0 for success, 2 when a call answered
    // wrongly, 3 for an exception.
    int status = 1;
    try {
      // The child sets up its own file system, page manager and services and does not touch the
      // inherited ones, so the two processes meet only in the file.
      testsupport::FaultFileSystem fsys;
      fsys.SetBaseDirectory(rtl::fromUtf8(dir_.string()));
      TVuvPageManager manager;
      manager.RegisterClient(1, 1024);
      TVuvServices services(1);
      // A cryptor with no method or key set has to read this file, which was created with emNone.
      ZazCryptor cryptor;
      auto s = std::make_unique<TVuvClientStorage>(&manager, &fsys, 1);
      s->SetName(u"Iratok.tdbt");
      TVuvBPlusDataFile f(&services, std::move(s));
      TVuvColumnDefs got;
      std::int32_t capacity = 0;
      String collation;
      f.Open(false, false, &cryptor, capacity, collation, nullptr, &got, nullptr, nullptr, nullptr);
      bool ok = f.DeleteRecord(4) == 0;
      for (std::int32_t id = 11; id <= 400; ++id) {
        Record r = makeRecord(id, f.RecordSize(), childRng);
        // Once a call has failed, ok stays false and skips the remaining inserts and the flush.
        ok = ok && f.InsertRecord(r.data()) == id;
      }
      ok = ok && f.Flush() == 0;
      status = ok ? 0 : 2;
    } catch (...) {
      status = 3;
    }
    // Ends the child without running exit handlers or returning into the test framework it
    // inherited. The child's file object has already been destroyed at the end of the try block.
    _exit(status);
  }
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The exit status means something only after a normal exit, so a child killed by a signal is
  // ruled out first.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  model.erase(4);
  for (std::int32_t id = 11; id <= 400; ++id) model[id] = makeRecord(id, o->file->RecordSize(), rng);
  // Tells the open file to forget what it read earlier; the comparison then has to find the
  // deletion of 4 and the 390 new records.
  o->file->Invalidate();
  ASSERT_NO_FATAL_FAILURE(expectSame(*o->file, model));
}

}  // namespace
