// Behaviour every kind of data file shares, checked on the heap and the B+-tree data file.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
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

}  // namespace
