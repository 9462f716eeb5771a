// Behaviour every kind of data file shares, checked on the heap and the B+-tree data file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/VuvBPlusDataFile.h"
#include "engine/storage/VuvHeapDataFile.h"
#include "tests/engine/storage/DataFileFixture.h"

using namespace datafiletest;

namespace {

struct FileKind {
  const char* label;
  std::function<std::unique_ptr<TVuvDataFile>(TVuvServices*, std::unique_ptr<TVuvClientStorage>)> make;
};

const FileKind kKinds[] = {
    {"heap",
     [](TVuvServices* S, std::unique_ptr<TVuvClientStorage> St) -> std::unique_ptr<TVuvDataFile> {
       return std::make_unique<TVuvHeapDataFile>(S, std::move(St));
     }},
    {"B+-tree",
     [](TVuvServices* S, std::unique_ptr<TVuvClientStorage> St) -> std::unique_ptr<TVuvDataFile> {
       return std::make_unique<TVuvBPlusDataFile>(S, std::move(St));
     }},
};

class DataFileKindsTest : public DataFileTestBase {
 protected:
  std::unique_ptr<TVuvDataFile> file(const FileKind& Kind, const String& Name) {
    return Kind.make(&services_, storage(Name));
  }

  // A record id and a number.
  static std::unique_ptr<TVuvColumnDefs> columns() {
    auto d = std::make_unique<TVuvColumnDefs>();
    addRecordIdColumn(*d, 6);
    addColumn(*d, u"Szám", TVuvDataType::GetDataType(ctInteger, true, 6), coNullable);
    return d;
  }

  // A table of every list a definition has: a record id, a text, a number and a link column,
  // two keys, two checks and one foreign key (level 6 also a user type).
  static void fill(Definition& D, std::int16_t Level) {
    D.capacity = 10;
    D.collation = u"ZuzudEV";
    if (Level >= 6) D.types.Add(std::make_unique<TVuvTypeDef>(u"Pénz", ctFloat, ctFloat));
    addRecordIdColumn(D.columns, Level);
    addColumn(D.columns, u"Town", TVuvDataType::GetStringType(ctString, true, 20, String(), Level), coNullable);
    addColumn(D.columns, u"Amount", TVuvDataType::GetDataType(ctInteger, true, Level), coNullable);
    static_cast<TVuvAdlColumnDef*>(
        addColumn(D.columns, u"Ordered", TVuvDataType::GetDataType(ctLink, true, Level), coNullable))
        ->LinkedTable = u"Orders";
    D.keys.Add(std::make_unique<TVuvCandidateKeyDef>(u"Primary", u"_XXX", true));
    D.keys.Add(std::make_unique<TVuvCandidateKeyDef>(u"TownAmount", u"Town,Amount", false));
    D.checks.Add(std::make_unique<TVuvCheckDef>(
        u"AtLeastFive", std::make_unique<testexpr::CompareColumnCondition>(tesVudavIRA, u"Amount >= 5", nullptr)));
    D.checks.Add(std::make_unique<TVuvCheckDef>(
        u"InPecs", std::make_unique<testexpr::CompareColumnCondition>(tesRezivUZ, u"Town = 'Pécs'", nullptr)));
    D.foreignKeys.Add(TVuvForeignKeyDef::CreateStr(u"OrderLinkKey", u"Ordered", u"Orders", u"_XXX", traCascade,
                                                   traSetNull));
  }

  std::string readFile(const std::string& Name) {
    std::ifstream in(path(Name), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void writeFile(const std::string& Name, const std::string& Bytes) {
    std::ofstream out(path(Name), std::ios::binary | std::ios::trunc);
    out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  }

  static std::vector<std::uint8_t> record(const TVuvDataFile& F, std::int32_t Id) {
    std::vector<std::uint8_t> r(F.RecordSize(), 0);
    std::memcpy(r.data(), &Id, 4);
    return r;
  }
};

// A data file that is not open, never opened or closed again, answers every walk and record
// operation with a recorded read or write error naming the file and leaves the file as it is.
TEST_F(DataFileKindsTest, RecordOperationsOfAFileThatIsNotOpenAreRefused) {
  struct Operation {
    const char* label;
    std::function<std::int32_t(TVuvDataFile&, std::vector<std::uint8_t>&)> run;
    bool writing;
  };
  const Operation operations[] = {
      {"GetFirstRecordNo", [](TVuvDataFile& F, auto&) { return F.GetFirstRecordNo(); }, false},
      {"GetLastRecordNo", [](TVuvDataFile& F, auto&) { return F.GetLastRecordNo(); }, false},
      {"GetNextRecordNo", [](TVuvDataFile& F, auto&) { return F.GetNextRecordNo(1); }, false},
      {"GetPrevRecordNo", [](TVuvDataFile& F, auto&) { return F.GetPrevRecordNo(2); }, false},
      {"ReadRecord", [](TVuvDataFile& F, auto& B) { return F.ReadRecord(1, B.data()); }, false},
      {"WriteRecord", [](TVuvDataFile& F, auto& B) { return F.WriteRecord(1, B.data()); }, true},
      {"InsertRecord", [](TVuvDataFile& F, auto& B) { return F.InsertRecord(B.data()); }, true},
      {"DeleteRecord", [](TVuvDataFile& F, auto&) { return F.DeleteRecord(1); }, true},
      {"Clear", [](TVuvDataFile& F, auto&) { return F.Clear(); }, true},
  };
  auto none = makeCryptor(emNone, u"");
  auto cols = columns();
  int fileNo = 0;
  for (const FileKind& kind : kKinds) {
    for (const bool wasOpen : {false, true}) {
      SCOPED_TRACE(std::string(kind.label) + (wasOpen ? ", closed after use" : ", never opened"));
      const String name = u"Kinds" + IntToStr(++fileNo) + u".tdbt";
      {
        auto f = file(kind, name);
        ASSERT_EQ(create(*f, 6, none.get(), *cols), 0);
        for (std::int32_t id : {1, 2}) {
          auto r = record(*f, id);
          ASSERT_GT(f->InsertRecord(r.data()), 0);
        }
        ASSERT_EQ(f->Flush(), 0);
        f->Close();
      }
      Definition d;
      auto f = file(kind, name);
      if (wasOpen) {
        ASSERT_EQ(open(*f, none.get(), d), 0);
        f->Close();
      }
      ASSERT_FALSE(f->IsOpen());
      for (const Operation& op : operations) {
        SCOPED_TRACE(op.label);
        services_.ClearLastError();
        std::vector<std::uint8_t> buffer(4096, 0);  // larger than any record of the table
        std::int32_t id = 3;
        std::memcpy(buffer.data(), &id, 4);
        const std::int16_t code = op.writing ? 3 : 2;
        EXPECT_EQ(op.run(*f, buffer), -code);
        EXPECT_EQ(services_.LastErrorCode(), code);
        EXPECT_EQ(services_.LastErrorMsg(), String(op.writing ? u"Error while writing to file \""
                                                              : u"Error while reading from file \"") +
                                                name + u"\"");
      }
      // Re-reading, undoing and writing out a file that is not open have nothing to do.
      f->Invalidate();
      f->Undo();
      f->UpdateDir();
      EXPECT_EQ(f->Flush(), 0);
      EXPECT_FALSE(f->IsOpen());
      EXPECT_EQ(f->RecordCount(), 0);
      // Nothing was changed: both records are there when the file is opened again.
      Definition again;
      auto g = file(kind, name);
      ASSERT_EQ(open(*g, none.get(), again), 0);
      EXPECT_EQ(g->RecordCount(), 2);
      std::vector<std::int32_t> walked;
      for (std::int32_t n = g->GetFirstRecordNo(); n > 0; n = g->GetNextRecordNo(n)) walked.push_back(n);
      EXPECT_EQ(walked, (std::vector<std::int32_t>{1, 2}));
      g->Close();
    }
  }
}

// An Open that fails on a damaged header after it has built columns, types, keys, checks or
// foreign keys leaves every list of the caller empty, as a wrong key does.
TEST_F(DataFileKindsTest, FailedOpenLeavesEveryListEmpty) {
  // The foreign key's name as the header stores it: UTF-16 from level 5, ANSI below.
  const std::string wideName = [] {
    std::string b;
    for (char c : std::string("OrderLinkKey")) b += std::string{c, '\0'};
    return b;
  }();
  const std::string ansiName = "OrderLinkKey";
  struct Case {
    const char* label;
    const FileKind* kind;
    std::int16_t level;
    // Damages the file's bytes behind the definitions the reader builds first.
    std::function<void(std::string&)> damage;
    std::int16_t code;
    int storedTypes;  // heap files keep no user types
  };
  // Level 5 and 6 store the foreign-key count just before the first name's length: a count
  // far beyond the block makes the reader run out of the block in the middle of the list.
  auto foreignKeyCountBeyondTheBlock = [&](std::string& B) {
    const std::size_t at = B.find(wideName);
    ASSERT_NE(at, std::string::npos);
    const std::int16_t count = 30000;
    std::memcpy(&B[at - 4], &count, 2);
  };
  // An older header read from the file: the file ends just behind the foreign key's name.
  auto cutBehindTheForeignKeyName = [&](std::string& B) {
    const std::size_t at = B.find(ansiName);
    ASSERT_NE(at, std::string::npos);
    B.resize(at + ansiName.size());
  };
  const Case cases[] = {
      {"heap level 6, foreign-key count", &kKinds[0], 6, foreignKeyCountBeyondTheBlock, 134, 0},
      {"heap level 5, foreign-key count", &kKinds[0], 5, foreignKeyCountBeyondTheBlock, 134, 0},
      {"B+-tree level 6, foreign-key count", &kKinds[1], 6, foreignKeyCountBeyondTheBlock, 134, 1},
      {"heap level 4, file cut in the header", &kKinds[0], 4, cutBehindTheForeignKeyName, 134, 0},
  };
  auto none = makeCryptor(emNone, u"");
  int fileNo = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = "Broken" + std::to_string(++fileNo) + ".tdbt";
    {
      Definition d;
      fill(d, c.level);
      auto f = file(*c.kind, rtl::fromUtf8(name));
      ASSERT_EQ(create(*f, c.level, none.get(), d), 0);
      f->Close();
    }
    // The undamaged file opens with every list filled.
    {
      Definition in;
      auto f = file(*c.kind, rtl::fromUtf8(name));
      ASSERT_EQ(open(*f, none.get(), in), 0);
      EXPECT_EQ(in.types.Count(), c.storedTypes);
      EXPECT_EQ(in.columns.Count(), 4);
      EXPECT_EQ(in.keys.Count(), 2);
      EXPECT_EQ(in.checks.Count(), 2);
      EXPECT_EQ(in.foreignKeys.Count(), 1);
      f->Close();
    }
    std::string bytes = readFile(name);
    ASSERT_NO_FATAL_FAILURE(c.damage(bytes));
    writeFile(name, bytes);
    Definition in;
    auto f = file(*c.kind, rtl::fromUtf8(name));
    EXPECT_EQ(engineCode([&] { open(*f, none.get(), in); }), c.code);
    EXPECT_FALSE(f->IsOpen());
    EXPECT_EQ(in.types.Count(), 0);
    EXPECT_EQ(in.columns.Count(), 0);
    EXPECT_EQ(in.keys.Count(), 0);
    EXPECT_EQ(in.checks.Count(), 0);
    EXPECT_EQ(in.foreignKeys.Count(), 0);
  }
}

}  // namespace

// Writing a record of an enciphered table stores ciphertext but leaves the caller's buffer
// exactly as it was given, and the record reads back plain.
TEST_F(DataFileKindsTest, WritersLeaveTheCallersRecordPlain) {
  auto blowfish = makeCryptor(emBlowfish, u"titok");
  auto cols = columns();
  int fileNo = 0;
  for (const FileKind& kind : kKinds) {
    SCOPED_TRACE(kind.label);
    auto f = file(kind, u"Plain" + IntToStr(++fileNo) + u".tdbt");
    ASSERT_EQ(create(*f, 6, blowfish.get(), *cols), 0);
    auto r = record(*f, 7);
    const std::int32_t number = 123456789;
    std::memcpy(r.data() + r.size() - 4, &number, 4);
    const auto given = r;
    ASSERT_EQ(f->InsertRecord(r.data()), kind.label == std::string("heap") ? 1 : 7);
    EXPECT_EQ(r, given);
    const std::int32_t recNo = f->GetFirstRecordNo();
    ASSERT_EQ(f->WriteRecord(recNo, r.data()), 0);
    EXPECT_EQ(r, given);
    ASSERT_EQ(f->Flush(), 0);
    std::vector<std::uint8_t> back(r.size(), 0xEE);
    ASSERT_EQ(f->ReadRecord(f->GetFirstRecordNo(), back.data()), 0);
    EXPECT_EQ(back, given);
    f->Close();
  }
}
