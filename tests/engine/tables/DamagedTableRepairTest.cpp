// Tables with one file damaged on purpose, then checked and repaired as the program repairs a
// table (restructured with its own definitions): the repair either reports success and leaves
// a table that checks clean, holds every record, keeps every value and every index the damage
// did not reach and lists what it could not keep, or it fails with the engine's error and
// leaves the table as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "tests/support/FileBytes.h"
#include "tests/support/LocalSession.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;

namespace {

using testsupport::LocalSession;

constexpr std::int16_t kKod = 2, kNev = 3, kJegyzet = 4, kAdat = 5;
constexpr int kRows = 40;

// One record as text: code, name, memo and blob (the answer of each read with its value).
std::string rowText(TVuvAccessor& A) {
  AnsiString kod, nev, memo, blob;
  A.GetAsString(kKod, kod);
  A.GetAsString(kNev, nev);
  const std::int16_t m = A.GetMemo(kJegyzet, memo, -1);
  const std::int16_t b = A.GetBlob(kAdat, blob, -1);
  return kod + "|" + nev + "|" + std::to_string(m) + ":" + memo + "|" + std::to_string(b) + ":" +
         std::to_string(blob.size());
}

// What a session finds in the table: its records (sorted), the names of its indexes and what
// its check reports.
struct Found {
  bool opened = false;
  std::vector<std::string> rows;
  std::vector<std::string> indexes;
  std::vector<std::string> findings;
};

Found look(TVuvCatalog& C, TVuvRltnIdx Idx, const LocalSession& S) {
  Found f;
  auto* t = dynamic_cast<TVuvBaseTable*>(C.GetRelation(Idx));
  if (!t || !t->Active()) return f;
  f.opened = true;
  TVuvAccessor& a = *C.GetAccessor(Idx);
  a.SetAccess(kNativeSortNo, false);
  for (std::int16_t r = a.First(); r == 0 && f.rows.size() < 1000; r = a.Next()) f.rows.push_back(rowText(a));
  std::sort(f.rows.begin(), f.rows.end());
  for (TVuvIndexNo i = t->FirstIndexNo(); i <= t->LastIndexNo(); ++i)
    if (TVuvIndexFile* file = t->GetIndexFile(i)) f.indexes.push_back(rtl::toUtf8(file->Name()));
  f.findings = testsupport::checkFindings(S, C, Idx);
  return f;
}

// The table as the program repairs it: restructured with its own columns, each to itself
// (Progress asked as the records go over).
std::int16_t repair(TVuvCatalog& C, TVuvRltnIdx Idx, const TVuvProgressFunc& Progress = nullptr) {
  auto* t = dynamic_cast<TVuvBaseTable*>(C.GetRelation(Idx));
  TVuvColumnDefs defs;
  TVuvTransferVector transfer;
  for (std::int16_t c = 1; c <= t->ColumnCount(); ++c) {
    defs.Add(t->ColumnDefs()[c - 1]->Clone());
    transfer.FieldNos[0][transfer.Size] = c;
    transfer.FieldNos[1][transfer.Size] = c;
    ++transfer.Size;
  }
  return C.AlterTable(Idx, t->GetCollationName(), temDefault, String(), t->Level(), t->GetCapacity(), defs, nullptr,
                      nullptr, nullptr, transfer, Progress);
}

class DamagedTableRepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::testDir("repair_");
    LocalSession s;
    ASSERT_EQ(s->CreateDatabase(dbtDbDirectory, location(), tmlUnmanaged, temNone, u""), 0) << s.error();
    s->Catalog()->SetLocation(location());
    ASSERT_EQ(s->OpenDb(), 0) << s.error();
    TVuvCatalog& c = *s->Catalog();
    TVuvColumnDefs columns;
    auto id = std::make_unique<TVuvRecordIdColumnDef>(u"Azon", TVuvDataType::GetDataType(ctRecordId, false, 6), 0, u"");
    id->StartValue = 1;
    columns.Add(std::move(id));
    columns.Add(TVuvColumnDef::CreateStringColumnDef(u"Kod", TVuvDataType::GetStringType(1, false, 10, u"", 6), 0, u""));
    columns.Add(TVuvColumnDef::CreateStringColumnDef(u"Nev", TVuvDataType::GetStringType(1, false, 30, u"", 6), 0, u""));
    columns.Add(TVuvColumnDef::CreateStringColumnDef(u"Jegyzet", TVuvDataType::GetStringType(ctMemo, true, 0, u"", 6),
                                                     coNullable, u""));
    columns.Add(u"Adat", TVuvDataType::GetDataType(ctBlob, true, 6), coNullable);
    ASSERT_EQ(c.CreateTable(u"Tabla", u"", temNone, u"", 6, 1000, columns, nullptr, nullptr, nullptr, nullptr, rfmAll), 0)
        << s.error();
    const TVuvRltnIdx idx = c.OpenTable(u"Tabla", u"", 15, true, false, false);
    ASSERT_GT(idx, 0) << s.error();
    auto* t = dynamic_cast<TVuvBaseTable*>(c.GetRelation(idx));
    ASSERT_GE(t->CreateUserIndex(u"ByKod", u"Kod", true, 0, nullptr), 0) << s.error();
    ASSERT_GE(t->CreateUserIndex(u"ByNev", u"Nev", false, 0, nullptr), 0) << s.error();
    TVuvAccessor& a = *c.GetAccessor(idx);
    for (int i = 1; i <= kRows; ++i) {
      ASSERT_EQ(a.Append(), 0);
      a.SetAsStringA(kKod, "K" + std::to_string(i), false);
      a.SetAsStringA(kNev, std::string(1 + i % 7, static_cast<char>('a' + i % 26)), false);
      if (i % 3 != 0) a.SetMemo(kJegyzet, std::string(static_cast<std::size_t>(50 + i * 37 % 900), 'm'));
      if (i % 4 != 0) a.SetBlob(kAdat, std::string(static_cast<std::size_t>(100 + i * 131 % 5000), static_cast<char>(i)));
      ASSERT_EQ(a.Post(), 0) << s.error();
    }
    ASSERT_EQ(s->CloseDb(), 0);
  }

  String location() const { return rtl::fromUtf8((dir_ / "Iktato").string()); }
  fs::path file(const std::string& Name) const { return dir_ / "Iktato" / Name; }

  fs::path dir_;
};

// A damage of one file of the table, and what the repair of the damaged table must do.
struct Damage {
  const char* label;
  const char* file;
  std::function<void(const fs::path&)> apply;
  // The index the damage takes (its definition was in its file alone), or nullptr.
  const char* lostIndex;
};

void emptyFile(const fs::path& P) { testsupport::writeFileBytes(P, ""); }
void zeroFill(const fs::path& P) {
  testsupport::writeFileBytes(P, std::string(testsupport::fileBytes(P).size(), '\0'));
}

TEST_F(DamagedTableRepairTest, RepairLeavesACleanTableWithEverythingTheDamageDidNotReach) {
  Found intact;
  {
    LocalSession s;
    s->Catalog()->SetLocation(location());
    ASSERT_EQ(s->OpenDb(), 0) << s.error();
    const TVuvRltnIdx idx = s->Catalog()->OpenTable(u"Tabla", u"", 15, true, false, false);
    ASSERT_GT(idx, 0) << s.error();
    intact = look(*s->Catalog(), idx, s);
    ASSERT_EQ(intact.rows.size(), static_cast<std::size_t>(kRows));
    ASSERT_TRUE(intact.findings.empty()) << intact.findings.front();
    ASSERT_EQ(s->CloseDb(), 0);
  }
  const fs::path pristine = dir_ / "pristine";
  fs::copy(dir_ / "Iktato", pristine);
  const Damage damages[] = {
      {"user index emptied", "Tabla!ByKod.tdbi", emptyFile, "ByKod"},
      {"user index zero-filled", "Tabla!ByNev.tdbi", zeroFill, "ByNev"},
      {"user index replaced by the data file", "Tabla!ByNev.tdbi",
       [&](const fs::path& P) { fs::copy_file(file("Tabla.tdbt"), P, fs::copy_options::overwrite_existing); }, "ByNev"},
      {"record-id index emptied", "Tabla!sys_Inr.tdbi", emptyFile, nullptr},
      {"record-id index zero-filled", "Tabla!sys_Inr.tdbi", zeroFill, nullptr},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.label);
    fs::remove_all(dir_ / "Iktato");
    fs::copy(pristine, dir_ / "Iktato");
    d.apply(file(d.file));
    std::vector<std::string> expectedIndexes = intact.indexes;
    if (d.lostIndex) std::erase(expectedIndexes, std::string(d.lostIndex));
    {
      LocalSession s;
      s->Catalog()->SetLocation(location());
      ASSERT_EQ(s->OpenDb(), 0) << s.error();
      const TVuvRltnIdx idx = s->Catalog()->OpenTable(u"Tabla", u"", 15, true, false, false);
      ASSERT_GT(idx, 0) << s.error();
      EXPECT_EQ(repair(*s->Catalog(), idx), 0) << s.error();
      // The index left out is named among the repair's losses; nothing else is.
      std::vector<std::string> losses;
      for (const TVuvAlterLoss& loss : s->Catalog()->AlterLosses()) {
        losses.push_back(rtl::toUtf8(loss.Object));
        EXPECT_EQ(loss.RecordNo, 0);
        EXPECT_NE(rtl::toUtf8(loss.Message).find(std::string("\"") + rtl::toUtf8(loss.Object) + "\""), std::string::npos)
            << rtl::toUtf8(loss.Message);
      }
      EXPECT_EQ(losses, d.lostIndex ? std::vector<std::string>{d.lostIndex} : std::vector<std::string>{});
      const Found repaired = look(*s->Catalog(), idx, s);
      EXPECT_EQ(repaired.rows, intact.rows);
      EXPECT_EQ(repaired.indexes, expectedIndexes);
      EXPECT_TRUE(repaired.findings.empty()) << repaired.findings.front();
      ASSERT_EQ(s->CloseDb(), 0);
    }
    LocalSession s;
    s->Catalog()->SetLocation(location());
    ASSERT_EQ(s->OpenDb(), 0) << s.error();
    const TVuvRltnIdx idx = s->Catalog()->OpenTable(u"Tabla", u"", 15, true, false, false);
    ASSERT_GT(idx, 0) << s.error();
    const Found reopened = look(*s->Catalog(), idx, s);
    EXPECT_EQ(reopened.rows, intact.rows);
    EXPECT_EQ(reopened.indexes, expectedIndexes);
    EXPECT_TRUE(reopened.findings.empty()) << reopened.findings.front();
    EXPECT_FALSE(fs::exists(file(d.file)) && d.lostIndex) << "the left-out index's file stays";
    ASSERT_EQ(s->CloseDb(), 0);
  }
}

// The long values of one record as a session reads them: the answer of each read with the
// value read.
struct LongValues {
  std::int16_t memoAnswer = 0, blobAnswer = 0;
  std::string memo, blob;
};

std::map<std::int32_t, LongValues> longValuesById(TVuvCatalog& C, TVuvRltnIdx Idx) {
  std::map<std::int32_t, LongValues> values;
  TVuvAccessor& a = *C.GetAccessor(Idx);
  a.SetAccess(kNativeSortNo, false);
  for (std::int16_t r = a.First(); r == 0 && values.size() < 1000; r = a.Next()) {
    LongValues v;
    v.memoAnswer = a.GetMemo(kJegyzet, v.memo, -1);
    v.blobAnswer = a.GetBlob(kAdat, v.blob, -1);
    values[a.GetRecordId()] = v;
  }
  return values;
}

// A memo or blob file damaged in any way does not stop the repair: every record goes over,
// each value whose chain could not be read is left empty in it and listed by record and
// column among the repair's losses, every value that could be read stays. An empty file is a
// damaged one: its table opens, checks as damaged and is repaired like the others.
TEST_F(DamagedTableRepairTest, RepairCopiesEveryRecordAndListsEachValueItCouldNotRead) {
  std::map<std::int32_t, LongValues> intact;
  {
    LocalSession s;
    s->Catalog()->SetLocation(location());
    ASSERT_EQ(s->OpenDb(), 0) << s.error();
    const TVuvRltnIdx idx = s->Catalog()->OpenTable(u"Tabla", u"", 15, true, false, false);
    ASSERT_GT(idx, 0) << s.error();
    intact = longValuesById(*s->Catalog(), idx);
    ASSERT_EQ(intact.size(), static_cast<std::size_t>(kRows));
    ASSERT_EQ(s->CloseDb(), 0);
  }
  const fs::path pristine = dir_ / "pristine";
  fs::copy(dir_ / "Iktato", pristine);
  auto firstPart = [](double Share) {
    return [Share](const fs::path& P) {
      const std::string b = testsupport::fileBytes(P);
      testsupport::writeFileBytes(P, b.substr(0, static_cast<std::size_t>(static_cast<double>(b.size()) * Share)));
    };
  };
  struct Case {
    const char* label;
    const char* file;
    std::function<void(const fs::path&)> apply;
    const char* column;
    bool someKept;  // values of the damaged kind that can still be read
  };
  const Case cases[] = {
      {"memo zero-filled", "Tabla.tdbm", zeroFill, "Jegyzet", false},
      {"memo emptied", "Tabla.tdbm", emptyFile, "Jegyzet", false},
      {"memo cut in half", "Tabla.tdbm", firstPart(0.5), "Jegyzet", true},
      {"memo cut at three quarters", "Tabla.tdbm", firstPart(0.75), "Jegyzet", true},
      {"blob zero-filled", "Tabla.tdbb", zeroFill, "Adat", false},
      {"blob emptied", "Tabla.tdbb", emptyFile, "Adat", false},
      {"blob cut in half", "Tabla.tdbb", firstPart(0.5), "Adat", true},
      {"blob cut at three quarters", "Tabla.tdbb", firstPart(0.75), "Adat", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dir_ / "Iktato");
    fs::copy(pristine, dir_ / "Iktato");
    c.apply(file(c.file));
    const bool memo = std::string(c.column) == "Jegyzet";
    LocalSession s;
    s->Catalog()->SetLocation(location());
    ASSERT_EQ(s->OpenDb(), 0) << s.error();
    TVuvCatalog& cat = *s->Catalog();
    const TVuvRltnIdx idx = cat.OpenTable(u"Tabla", u"", 15, true, false, false);
    ASSERT_GT(idx, 0) << s.error();
    const Found before = look(cat, idx, s);
    ASSERT_EQ(before.rows.size(), static_cast<std::size_t>(kRows));
    ASSERT_FALSE(before.findings.empty());
    const std::map<std::int32_t, LongValues> was = longValuesById(cat, idx);
    ASSERT_EQ(was.size(), static_cast<std::size_t>(kRows));
    // The values the damage took: those whose read fails.
    std::set<std::int32_t> unreadable;
    std::size_t kept = 0;
    for (const auto& [id, v] : was) {
      // A value either reads as it was written or its read fails: never another value.
      const std::int16_t answer = memo ? v.memoAnswer : v.blobAnswer;
      if (answer < 0) unreadable.insert(id);
      else if (!(memo ? v.memo : v.blob).empty()) ++kept;
      if (answer >= 0) {
        EXPECT_EQ(memo ? v.memo : v.blob, memo ? intact.at(id).memo : intact.at(id).blob) << id;
      }
      // The other kind is whole.
      EXPECT_GE(memo ? v.blobAnswer : v.memoAnswer, 0) << id;
      EXPECT_EQ(memo ? v.blob : v.memo, memo ? intact.at(id).blob : intact.at(id).memo) << id;
    }
    ASSERT_FALSE(unreadable.empty());
    EXPECT_EQ(kept > 0, c.someKept) << kept;

    s->Services()->ClearLastError();
    ASSERT_EQ(repair(cat, idx), 0) << s.error();
    std::set<std::int32_t> listed;
    for (const TVuvAlterLoss& loss : cat.AlterLosses()) {
      EXPECT_EQ(rtl::toUtf8(loss.Table), "Tabla");
      EXPECT_EQ(rtl::toUtf8(loss.Object), c.column);
      EXPECT_GT(loss.RecordNo, 0);
      EXPECT_TRUE(listed.insert(loss.RecordId).second) << loss.RecordId;
      const std::string message = rtl::toUtf8(loss.Message);
      EXPECT_NE(message.find("id " + std::to_string(loss.RecordId) + ":"), std::string::npos) << message;
      EXPECT_NE(message.find(std::string("\"") + c.column + "\""), std::string::npos) << message;
    }
    EXPECT_EQ(listed, unreadable);

    auto expectSalvaged = [&](const char* When) {
      SCOPED_TRACE(When);
      const Found after = look(cat, idx, s);
      EXPECT_TRUE(after.findings.empty()) << after.findings.front();
      EXPECT_EQ(after.indexes, before.indexes);
      const std::map<std::int32_t, LongValues> now = longValuesById(cat, idx);
      ASSERT_EQ(now.size(), was.size());
      for (const auto& [id, v] : was) {
        ASSERT_EQ(now.count(id), 1u) << id;
        const LongValues& n = now.at(id);
        EXPECT_GE(n.memoAnswer, 0) << id;
        EXPECT_GE(n.blobAnswer, 0) << id;
        const LongValues& w = intact.at(id);
        if (unreadable.count(id)) {
          EXPECT_TRUE((memo ? n.memo : n.blob).empty()) << id;
          EXPECT_EQ(memo ? n.blob : n.memo, memo ? w.blob : w.memo) << id;
        } else {
          EXPECT_EQ(n.memo, w.memo) << id;
          EXPECT_EQ(n.blob, w.blob) << id;
        }
      }
    };
    expectSalvaged("repaired");
    ASSERT_EQ(s->CloseDb(), 0);
    LocalSession r;
    r->Catalog()->SetLocation(location());
    ASSERT_EQ(r->OpenDb(), 0) << r.error();
    const TVuvRltnIdx reopened = r->Catalog()->OpenTable(u"Tabla", u"", 15, true, false, false);
    ASSERT_GT(reopened, 0) << r.error();
    const Found after = look(*r->Catalog(), reopened, r);
    EXPECT_TRUE(after.findings.empty()) << after.findings.front();
    EXPECT_EQ(after.rows.size(), was.size());
    ASSERT_EQ(r->CloseDb(), 0);
    for (const auto& e : fs::directory_iterator(dir_ / "Iktato"))
      EXPECT_EQ(e.path().filename().string().find('~'), std::string::npos) << e.path();
  }
}

// A repair that fails for another reason (here: stopped by its caller) lists no losses and
// leaves the damaged table as it was.
TEST_F(DamagedTableRepairTest, StoppedRepairOfADamagedStorageListsNothingAndKeepsTheTable) {
  zeroFill(file("Tabla.tdbm"));
  const std::string damaged = testsupport::fileBytes(file("Tabla.tdbm"));
  LocalSession s;
  s->Catalog()->SetLocation(location());
  ASSERT_EQ(s->OpenDb(), 0) << s.error();
  TVuvCatalog& cat = *s->Catalog();
  const TVuvRltnIdx idx = cat.OpenTable(u"Tabla", u"", 15, true, false, false);
  ASSERT_GT(idx, 0) << s.error();
  const Found before = look(cat, idx, s);
  // Stopped once half the records went over, past the first lost values.
  const std::int16_t r = repair(cat, idx, [](std::int32_t Done, std::int32_t Total) -> std::int16_t {
    return Done >= Total / 2 && Done > 0 ? 1 : 0;
  });
  EXPECT_EQ(r, -114) << s.error();
  EXPECT_TRUE(cat.AlterLosses().empty());
  const Found after = look(cat, idx, s);
  EXPECT_EQ(after.rows, before.rows);
  EXPECT_EQ(after.findings, before.findings);
  ASSERT_EQ(s->CloseDb(), 0);
  EXPECT_EQ(testsupport::fileBytes(file("Tabla.tdbm")), damaged);
}

// A data file whose header cannot be read as one fails to open with the header's error,
// whose message names the file.
TEST_F(DamagedTableRepairTest, DamagedHeaderErrorNamesTheDataFile) {
  const fs::path pristine = dir_ / "pristine";
  fs::copy(dir_ / "Iktato", pristine);
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> apply;
    std::int16_t code;
  };
  const Case cases[] = {
      {"no magic", [](const fs::path& P) { testsupport::patchFile<std::uint32_t>(P, 0, 0); }, 124},
      {"zero-filled", zeroFill, 124},
      {"level 9", [](const fs::path& P) { testsupport::patchFile<std::int16_t>(P, 4, 9); }, 134},
      {"negative record count", [](const fs::path& P) { testsupport::patchFile<std::int32_t>(P, 7, -5); }, 134},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dir_ / "Iktato");
    fs::copy(pristine, dir_ / "Iktato");
    c.apply(file("Tabla.tdbt"));
    LocalSession s;
    s->Catalog()->SetLocation(location());
    ASSERT_EQ(s->OpenDb(), 0) << s.error();
    EXPECT_EQ(s->Catalog()->OpenTable(u"Tabla", u"", 15, true, false, false), -c.code) << s.error();
    EXPECT_EQ(s->Services()->LastErrorCode(), c.code);
    const std::string message = rtl::toUtf8(s->Services()->LastErrorMsg());
    EXPECT_EQ(message.rfind(rtl::toUtf8(EngineMessage(c.code)), 0), 0u) << message;
    EXPECT_NE(message.find("Tabla.tdbt\""), std::string::npos) << message;
    ASSERT_EQ(s->CloseDb(), 0);
  }
}

// The catalog's check keeps the kind of each finding in its enumeration column: 3 "Index",
// 4 "Blob" (the memo's findings too), and writing its rows records no error of its own.
TEST_F(DamagedTableRepairTest, CatalogCheckNamesTheKindOfEachFinding) {
  zeroFill(file("Tabla.tdbb"));
  emptyFile(file("Tabla!ByNev.tdbi"));
  const std::string memo = testsupport::fileBytes(file("Tabla.tdbm"));
  testsupport::writeFileBytes(file("Tabla.tdbm"), memo.substr(0, memo.size() / 2));
  LocalSession s;
  s->Catalog()->SetLocation(location());
  ASSERT_EQ(s->OpenDb(), 0) << s.error();
  TVuvCatalog& c = *s->Catalog();
  const TVuvRltnIdx idx = c.OpenTable(u"Tabla", u"", 15, true, false, false);
  ASSERT_GT(idx, 0) << s.error();
  s->Services()->ClearLastError();
  const std::int16_t results = c.CheckTable(idx, nullptr);
  ASSERT_GT(results, 0) << s.error();
  // The last error is the damaged index's, not one of writing the rows.
  EXPECT_EQ(s->Services()->LastErrorCode(), 95) << s.error();
  EXPECT_NE(s.error().find("ByNev"), std::string::npos) << s.error();
  TVuvRelation& report = *c.GetRelation(results);
  std::vector<std::string> rows;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(report.RecordSize()));
  for (std::int32_t n = report.GetFirstRecordNo(); n > 0; n = report.GetNextRecordNo(n)) {
    report.ReadRecord(n, row.data());
    String kind, object;
    AnsiString severity;
    report.GetAsStringW(row.data(), 2, kind);
    report.GetAsStringW(row.data(), 3, object);
    report.GetAsStringA(row.data(), 4, severity);
    rows.push_back(rtl::toUtf8(kind) + " " + rtl::toUtf8(object) + " " + severity);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"Blob Memo 2", "Blob Blob 2", "Index ByNev 1"}));
  ASSERT_EQ(s->CloseDb(), 0);
}

}  // namespace
