// Export of a table cursor's records into delimited text, dBase, XML and engine tables, and
// import of external rows into the cursor's relation in every batch mode.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/client/VuvEng.h"
#include "engine/tables/VuvAccessor.h"
#include "platform/rtl/SyncObjs.h"
#include "tests/engine/client/FlatFixture.h"
#include "tests/engine/tables/HelperProcess.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/IdleLocks.h"
#include "tests/support/TableMaker.h"

using namespace flattest;
using flat::errExportFailed;
using flat::errImportFailed;
using flat::errTableReadOnly;

namespace {

using Calls = std::vector<std::pair<std::int32_t, std::int32_t>>;

// Records each progress call; answers 1 (stop) at call number StopAt (1-based), never when 0.
TVuvProgressFunc recorder(Calls& Into, std::size_t StopAt = 0) {
  return [&Into, StopAt](std::int32_t Pos, std::int32_t Total) -> std::int16_t {
    Into.emplace_back(Pos, Total);
    return StopAt != 0 && Into.size() == StopAt ? 1 : 0;
  };
}

std::string readFile(const std::filesystem::path& P) {
  std::ifstream in(P, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::filesystem::path& P, const std::string& Text) {
  std::ofstream out(P, std::ios::binary);
  out << Text;
}

class FlatExport : public FlatFixture {
 protected:
  void SetUp() override {
    FlatFixture::SetUp();
    rltn_ = makeTable();
    hdl_ = VuvTableCreate(rltn_, u"");
    ASSERT_GT(hdl_, 0) << lastError();
  }
  void TearDown() override {
    if (hdl_ > 0) VuvTableDelete(hdl_);
    FlatFixture::TearDown();
  }

  void fill(int Count) {
    for (int i = 1; i <= Count; ++i) ASSERT_EQ(add(hdl_, "K" + std::to_string(i), "N" + std::to_string(i), i), 0) << lastError();
  }

  // Every record of a handle as "Azon|Kod|Nev|Szam|Jegyzet|Szoveg", in record order.
  static std::vector<std::string> rows(std::int16_t Hdl, bool WithId = false) {
    std::vector<std::string> out;
    TVuvCursor* c = TableCursors(Hdl);
    for (std::int32_t r = VuvTableFirst(Hdl); r >= 0; r = VuvTableMoveBy(Hdl, 1)) {
      std::string row;
      for (std::int16_t f : {std::int16_t(1), kKod, kNev, kSzam, kJegyzet, std::int16_t(7)}) {
        if (f == 1 && !WithId) continue;
        String v;
        c->Accessor()->GetAsString(f, v);
        if (!row.empty()) row += '|';
        row += rtl::toUtf8(v);
      }
      out.push_back(row);
    }
    return out;
  }

  std::int16_t lastCode() const {
    std::int16_t code = 0;
    char16_t msg[256];
    VuvSessGetLastError(sess_, code, msg, 255);
    return code;
  }
  std::string errorLine() const {
    char16_t line[256];
    VuvSessGetLastErrorPos(sess_, line, 255);
    return rtl::toUtf8(line);
  }

  std::filesystem::path file(const std::string& Name) const { return db_.parent_path() / Name; }

  std::int32_t exportText(const std::filesystem::path& P, const char16_t* Condition, const TVuvProgressFunc& Prog) {
    return VuvTableExportToText(hdl_, u16(P).c_str(), '"', ';', false, tcsAnsi, {0, 1, 2, 3, 4, 0, 5}, Condition,
                                Prog);
  }

  std::int32_t importText(const std::filesystem::path& P, TVuvBatchMode Mode, const TColumnList& Sources,
                          bool KeepIds, std::int32_t& Problems, const TVuvProgressFunc& Prog = nullptr) {
    return VuvTableImportFromText(hdl_, u16(P).c_str(), Mode, '"', ';', false, tcsAnsi, Sources, nullptr, false,
                                  KeepIds, Prog, Problems);
  }

  std::int16_t rltn_ = 0;
  std::int16_t hdl_ = 0;
};

// The export fixture, with the table's files read and written through a file system that can
// make reads fail.
class FlatExportFaults : public FlatExport {
 protected:
  void SetUp() override {
    FlatFixture::SetUp();
    auto owned = std::make_unique<testsupport::FaultFileSystem>();
    files_ = owned.get();
    files_->SetBaseDirectory(u16(db_) + u"/");
    session()->Services()->SetDataFileSystem(std::move(owned));
    rltn_ = makeTable();
    hdl_ = VuvTableCreate(rltn_, u"");
    ASSERT_GT(hdl_, 0) << lastError();
  }

  // Appends a record with a code and a memo.
  std::int16_t addWithMemo(const String& Kod, const String& Memo) {
    std::int16_t r = VuvTableAppend(hdl_);
    if (r != 0) return r;
    TVuvAccessor* a = TableCursors(hdl_)->Accessor();
    a->SetAsStringW(kKod, Kod, false);
    a->SetAsStringW(kJegyzet, Memo, false);
    return VuvTableAppendConfirm(hdl_);
  }

  // Closes the table and opens it again, so that nothing of its files stays in the page cache.
  void reopen() {
    VuvTableDelete(hdl_);
    hdl_ = 0;
    ASSERT_EQ(VuvRltnClose(rltn_), 0) << lastError();
    rltn_ = VuvSessOpenTable(sess_, u"Irat", u"", 15, true, false);
    ASSERT_GT(rltn_, 0) << lastError();
    hdl_ = VuvTableCreate(rltn_, u"");
    ASSERT_GT(hdl_, 0) << lastError();
  }

  testsupport::FaultFileSystem* files_ = nullptr;
};

}  // namespace

TEST_F(FlatExport, AnEmptyTableExportsNothingAndReportsProgressTwice) {
  Calls calls;
  const auto p = file("ures.txt");
  EXPECT_EQ(exportText(p, nullptr, recorder(calls)), 0) << lastError();
  EXPECT_EQ(calls, (Calls{{0, 0}, {0, 0}}));
  ASSERT_TRUE(std::filesystem::exists(p));
  EXPECT_EQ(std::filesystem::file_size(p), 0u);
}

TEST_F(FlatExport, ProgressEveryHundredthPartAndABreakThatStopsAfterTheFirstStep) {
  fill(250);
  Calls calls;
  EXPECT_EQ(exportText(file("a.txt"), nullptr, recorder(calls)), 250) << lastError();
  Calls expected{{0, 250}};
  for (int i = 2; i <= 250; i += 2) expected.emplace_back(i, 250);
  expected.emplace_back(250, 250);
  EXPECT_EQ(calls, expected);

  // The first call inside the walk (after two records) stops it.
  calls.clear();
  EXPECT_EQ(exportText(file("b.txt"), nullptr, recorder(calls, 2)), 2);
  EXPECT_EQ(lastCode(), -114);
  EXPECT_NE(lastError().find("Operation canceled"), std::string::npos);
  std::istringstream lines(readFile(file("b.txt")));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) ++count;
  EXPECT_EQ(count, 2);
  // The break does not outlive the export.
  EXPECT_EQ(exportText(file("c.txt"), nullptr, nullptr), 250);
}

TEST_F(FlatExport, ConditionsChooseTheRowsAndABadOneFailsTheExport) {
  fill(20);
  EXPECT_EQ(exportText(file("a.txt"), u"Szam > 100", nullptr), 0) << lastError();
  EXPECT_EQ(exportText(file("b.txt"), u"Szam <= 5 OR Kod = 'K20'", nullptr), 6) << lastError();
  EXPECT_EQ(exportText(file("c.txt"), u"Szam >>> 5", nullptr), errExportFailed);
  EXPECT_EQ(lastCode(), -25) << lastError();
  EXPECT_EQ(errorLine(), "Erfolgreich exportiert: 0");
}

TEST_F(FlatExport, TextRowsCarryTheTargetColumnsAndTrimmedNumbers) {
  // Texts are given in code page 1250.
  ASSERT_EQ(add(hdl_, "\xF5\xFB", "Kov\xE1" "cs", 7), 0);
  const auto p = file("t.txt");
  ASSERT_EQ(VuvTableExportToText(hdl_, u16(p).c_str(), 0, ';', true, tcsAnsi, {0, 1, 2, 3}, nullptr, nullptr), 1)
      << lastError();
  // The column names in the header row, the Hungarian letters in code page 1250.
  EXPECT_EQ(readFile(p), "Kod;Nev;Szam\r\n\xF5\xFB;Kov\xE1" "cs;7\r\n");
}

TEST_F(FlatExport, XmlPacketsAndDBaseTablesAreWritten) {
  fill(3);
  const auto x = file("x.xml");
  EXPECT_EQ(VuvTableExportToXml(hdl_, u16(x).c_str(), {0, 1, 2, 3}, nullptr, nullptr), 3) << lastError();
  const std::string xml = readFile(x);
  EXPECT_NE(xml.find("K3"), std::string::npos) << xml;
  const auto d = file("d.dbf");
  EXPECT_EQ(VuvTableExportToDBase(hdl_, u16(d).c_str(), tcsAnsi, {1, 2, 3, 4, 5, 6, 7}, nullptr, nullptr), 3)
      << lastError();
  EXPECT_TRUE(std::filesystem::exists(d));
}

TEST_F(FlatExport, RoundTripsThroughTextDBaseAndAnEngineTableKeepTheRows) {
  // Texts are given in code page 1250.
  ASSERT_EQ(add(hdl_, "\xD5r", "\xC1rv\xEDzt\xFBr\xF5", -12), 0);
  ASSERT_EQ(add(hdl_, "B", "t\xFCk\xF6rf\xFAr\xF3g\xE9p", 0), 0);
  ASSERT_EQ(add(hdl_, "C", "", 99999), 0);
  // Memo and wide memo values.
  TVuvCursor* c = TableCursors(hdl_);
  ASSERT_GE(VuvTableFirst(hdl_), 0);
  ASSERT_EQ(VuvTableEdit(hdl_), 0);
  c->Accessor()->SetAsStringW(kJegyzet, u"jegyzet \u0151", false);
  c->Accessor()->SetAsStringW(7, u"sz\u00F6veg \u0171", false);
  ASSERT_EQ(VuvTableEditConfirm(hdl_), 0) << lastError();
  const std::vector<std::string> original = rows(hdl_);

  struct Case {
    const char* what;
    std::function<std::int32_t(std::int16_t)> exportTo;
    std::function<std::int32_t(std::int16_t, std::int32_t&)> importFrom;
  } cases[] = {
      {"text",
       [&](std::int16_t H) {
         return VuvTableExportToText(H, u16(file("r.txt")).c_str(), '"', ';', true, tcsAnsi, {1, 2, 3, 4, 5, 6, 7},
                                     nullptr, nullptr);
       },
       [&](std::int16_t H, std::int32_t& P) {
         return VuvTableImportFromText(H, u16(file("r.txt")).c_str(), tbmAppend, '"', ';', true, tcsAnsi,
                                       {1, 2, 3, 4, 5, 6, 7}, nullptr, false, false, nullptr, P);
       }},
      {"dBase",
       [&](std::int16_t H) {
         return VuvTableExportToDBase(H, u16(file("r.dbf")).c_str(), tcsOem, {1, 2, 3, 4, 5, 6, 7}, nullptr, nullptr);
       },
       [&](std::int16_t H, std::int32_t& P) {
         return VuvTableImportFromDBase(H, u16(file("r.dbf")).c_str(), tbmAppend, tcsOem, {1, 2, 3, 4, 5, 6, 7},
                                        nullptr, false, false, nullptr, P);
       }},
      {"engine table",
       [&](std::int16_t H) { return VuvTableExportToVuv(H, u"Masolat", {1, 2, 3, 4, 5, 6, 7}, nullptr, nullptr); },
       [&](std::int16_t H, std::int32_t& P) {
         return VuvTableImportFromVuv(H, u"Masolat", u"", u"", tbmAppend, {1, 2, 3, 4, 5, 6, 7}, nullptr, false,
                                      false, nullptr, P);
       }},
  };
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(k.exportTo(hdl_), 3) << lastError();
    const String copyName = u"Masik" + IntToStr(++n);
    const std::int16_t copyRltn = makeTable(copyName);
    ASSERT_GT(copyRltn, 0);
    const std::int16_t copy = VuvTableCreate(copyRltn, u"");
    ASSERT_GT(copy, 0);
    std::int32_t problems = -1;
    EXPECT_EQ(k.importFrom(copy, problems), 3) << lastError();
    EXPECT_EQ(problems, 0);
    EXPECT_EQ(rows(copy), original);
    VuvTableDelete(copy);
  }
}

TEST_F(FlatExport, ImportModesOverOneTextFile) {
  const auto p = file("be.txt");
  writeFile(p, "B;uj B;20\r\nC;uj C;30\r\n");
  struct Case {
    TVuvBatchMode mode;
    std::int32_t result;
    std::vector<std::string> after;
  } cases[] = {
      {tbmUpdate, 1, {"A|a|1||", "B|uj B|20||"}},
      {tbmAppendUpdate, 2, {"A|a|1||", "B|uj B|20||", "C|uj C|30||"}},
      {tbmCopy, 2, {"B|uj B|20||", "C|uj C|30||"}},
      {tbmDelete, 1, {"A|a|1||"}},
      // B is already there: its unique key refuses the first row.
      {tbmAppend, errImportFailed, {"A|a|1||", "B|b|2||"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    ASSERT_EQ(VuvTableEmpty(hdl_), 0);
    ASSERT_EQ(add(hdl_, "A", "a", 1), 0);
    ASSERT_EQ(add(hdl_, "B", "b", 2), 0);
    ASSERT_EQ(VuvTableSetIndex(hdl_, u"ByKod", false), 0);
    std::int32_t problems = -1;
    Calls calls;
    EXPECT_EQ(importText(p, c.mode, {0, 1, 2, 3}, false, problems, recorder(calls)), c.result) << lastError();
    EXPECT_EQ(problems, c.result < 0 ? 1 : 0);
    if (c.result >= 0) {
      EXPECT_EQ(calls.back(), std::make_pair(100, 100));
    }
    EXPECT_EQ(rows(hdl_), c.after);
    ASSERT_EQ(VuvTableSetIndex(hdl_, u"", false), 0);
  }
  // Copying an empty file empties the table.
  writeFile(p, "");
  std::int32_t problems = -1;
  EXPECT_EQ(importText(p, tbmCopy, {0, 1, 2, 3}, false, problems), 0) << lastError();
  EXPECT_TRUE(rows(hdl_).empty());
}

TEST_F(FlatExport, RecordIdsFromTheRowsOnlyWithKeepIds) {
  const auto p = file("id.txt");
  writeFile(p, "10;X;x;1\r\n20;Y;y;2\r\n");
  std::int32_t problems = -1;
  ASSERT_EQ(importText(p, tbmCopy, {1, 2, 3, 4}, true, problems), 2) << lastError();
  EXPECT_EQ(rows(hdl_, true), (std::vector<std::string>{"10|X|x|1||", "20|Y|y|2||"}));
  // The counter follows the ids taken over.
  ASSERT_EQ(add(hdl_, "Z", "z", 3), 0);
  EXPECT_EQ(rows(hdl_, true).back(), "21|Z|z|3||");

  ASSERT_EQ(importText(p, tbmCopy, {1, 2, 3, 4}, false, problems), 2) << lastError();
  const auto fresh = rows(hdl_, true);
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_NE(fresh[0].substr(0, 3), "10|");
  EXPECT_NE(fresh[1].substr(0, 3), "20|");
}

TEST_F(FlatExport, TheFirstRefusedRowEndsTheImportAndKeepsTheRowsBeforeIt) {
  const auto p = file("hibas.txt");
  writeFile(p, "A;a;1\r\nB;b;2\r\nC;c;3\r\nD;d;4\r\nE;e;abc\r\nF;f;6\r\n");
  std::int32_t problems = -1;
  EXPECT_EQ(importText(p, tbmAppend, {0, 1, 2, 3}, false, problems), errImportFailed);
  EXPECT_EQ(problems, 1);
  EXPECT_EQ(errorLine(), "Erfolgreich importiert: 4, Feld: abc");
  EXPECT_EQ(rows(hdl_).size(), 4u);
}

// Every index of a relation as its items in order (key bytes and record number), each index
// checked as a tree against its count.
std::vector<std::vector<std::vector<std::uint8_t>>> indexItems(TVuvRelation* Rel) {
  std::vector<std::vector<std::vector<std::uint8_t>>> out;
  // Read under the table's read lock, as the engine's own readers do: between operations the
  // unlock thread may flush the files and move the trees' page cursors.
  EXPECT_EQ(Rel->BeginRead(true), 0);
  for (TVuvIndexNo i = Rel->FirstIndexNo(); i <= Rel->LastIndexNo(); ++i) {
    TVuvIndexFile* f = Rel->GetIndexFile(i);
    if (!f) continue;
    EXPECT_TRUE(Rel->CheckIndexOpen(i, true));
    std::vector<std::vector<std::uint8_t>> items;
    storage::IndexInfoPtr item = f->CreateLongIndexInfo();
    const auto size = static_cast<std::size_t>(f->IndSize());
    for (std::int16_t r = f->Erster_Index(item.get()); r == 0; r = f->Naechster_Index(item.get())) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(item.get());
      items.emplace_back(p, p + size);
    }
    std::int32_t count = 0, wrong = 0;
    f->BTree->Check(count, wrong);
    EXPECT_EQ(count, static_cast<std::int32_t>(items.size()));
    EXPECT_EQ(wrong, 0);
    out.push_back(std::move(items));
  }
  Rel->EndRead();
  return out;
}

// An append into an empty table builds its indexes once at the end; an append-or-update of
// rows that match nothing appends record by record. Both end alike: the same rows, ids and
// index items, and at a repeated unique key the same refusal of the same row.
TEST_F(FlatExport, AnImportIntoAnEmptyTableEndsAsOneAppendingRecordByRecord) {
  const std::int16_t other = VuvTableCreate(makeTable(u"Masik"), u"");
  ASSERT_GT(other, 0) << lastError();
  std::vector<int> order(400);
  for (int i = 0; i < 400; ++i) order[static_cast<std::size_t>(i)] = (i * 157) % 400;
  auto text = [&order](int Repeat, int Of) {
    std::string t;
    for (int i = 0; i < 400; ++i) {
      const int k = order[static_cast<std::size_t>(i == Repeat ? Of : i)];
      t += "K" + std::to_string(k) + ";nev " + std::to_string(k % 7) + ";" + std::to_string(i) + "\r\n";
    }
    return t;
  };
  struct Case {
    const char* what;
    int repeat, of;  // row Repeat takes the code of row Of
    std::int32_t imported;
  } cases[] = {{"no key repeated", -1, 0, 400},
               {"row 250 repeats row 17", 250, 17, 250},
               {"the last row repeats the first", 399, 0, 399}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto p = file("be.txt");
    writeFile(p, text(c.repeat, c.of));
    ASSERT_EQ(VuvTableEmpty(hdl_), 0);
    ASSERT_EQ(VuvTableEmpty(other), 0);
    std::int32_t problemsBulk = -1, problemsOne = -1;
    const std::int32_t bulk = importText(p, tbmAppend, {0, 1, 2, 3}, false, problemsBulk);
    const std::int16_t codeBulk = lastCode();
    const std::string lineBulk = errorLine();
    const std::int32_t one = VuvTableImportFromText(other, u16(p).c_str(), tbmAppendUpdate, '"', ';', false, tcsAnsi,
                                                    {0, 1, 2, 3}, nullptr, false, false, nullptr, problemsOne);
    EXPECT_EQ(bulk, one);
    EXPECT_EQ(bulk, c.repeat < 0 ? c.imported : errImportFailed);
    EXPECT_EQ(problemsBulk, problemsOne);
    EXPECT_EQ(codeBulk, lastCode());
    EXPECT_EQ(lineBulk, errorLine());
    if (c.repeat >= 0) {
      EXPECT_EQ(codeBulk, -30);
      EXPECT_EQ(lineBulk,
                "Erfolgreich importiert: " + std::to_string(c.imported) + ", Feld: " + std::to_string(c.repeat));
    }
    EXPECT_EQ(rows(hdl_, true).size(), static_cast<std::size_t>(c.imported));
    EXPECT_EQ(rows(hdl_, true), rows(other, true));
    EXPECT_EQ(indexItems(TableCursors(hdl_)->Relation()), indexItems(TableCursors(other)->Relation()));
    EXPECT_EQ(TableCursors(hdl_)->Relation()->ReadNextRecordId(), TableCursors(other)->Relation()->ReadNextRecordId());
  }
  VuvTableDelete(other);
}

TEST_F(FlatExport, AReadOnlyCursorImportsNothing) {
  VuvTableDelete(hdl_);
  hdl_ = 0;
  ASSERT_EQ(VuvRltnClose(rltn_), 0);
  const std::int16_t ro = VuvSessOpenTable(sess_, u"Irat", u"", 0, true, false);
  ASSERT_GT(ro, 0) << lastError();
  hdl_ = VuvTableCreate(ro, u"");
  ASSERT_GT(hdl_, 0);
  const auto p = file("ro.txt");
  writeFile(p, "A;a;1\r\n");
  std::int32_t problems = -1;
  EXPECT_EQ(importText(p, tbmAppend, {0, 1, 2, 3}, false, problems), errTableReadOnly);
  EXPECT_EQ(lastCode(), -34);
}

namespace {

// Two integer columns, as the helper's transaction loop fills them.
std::int16_t makeRowTable(FlatFixture& F, TVuvLocalSession* S, std::int16_t Sess) {
  TVuvServices* services = S->Services();
  {
    TVuvBaseTable t(services);
    t.SetFileName(u"Sor.tdbt");
    t.SetLevel(6);
    EXPECT_EQ(t.AddColumn(u"N", 16, 0, 0, u"", u""), 0);
    EXPECT_EQ(t.AddColumn(u"M", 16, 0, 0, u"", u""), 0);
    EXPECT_EQ(t.NewFile(services->DataFileSystem(), nullptr, nullptr, nullptr), 0);
    t.Close();
  }
  (void)F;
  return VuvSessOpenTable(Sess, u"Sor", u"", 15, true, false);
}

}  // namespace

TEST_F(FlatExport, ExportsWhileAnotherProcessAppendsSeeWholeTransactions) {
  const std::int16_t rltn = makeRowTable(*this, session(), sess_);
  ASSERT_GT(rltn, 0) << lastError();
  const std::int16_t h = VuvTableCreate(rltn, u"");
  ASSERT_GT(h, 0);
  auto lower = [&] { testsupport::lowerIdleLocks(*dynamic_cast<TVuvBaseTable*>(TableCursors(h)->Relation())); };
  lower();
  HelperProcess other;
  ASSERT_EQ(other.call("dbopen " + db_.string()).substr(0, 2), "ok");
  ASSERT_EQ(other.call("cursor Sor"), "ok 0");
  other.send("dbtxloop Sor 1 12 10");
  std::string line;
  int exports = 0;
  // An export, then the helper's next commit, and again: each export runs while the helper
  // appends or commits.
  do {
    const std::int32_t n =
        VuvTableExportToText(h, u16(file("sor.txt")).c_str(), 0, ';', false, tcsAnsi, {1, 2}, nullptr, nullptr);
    ASSERT_GE(n, 0) << lastError();
    EXPECT_EQ(n % 10, 0) << "an export saw part of a transaction: " << n;
    ++exports;
    lower();
    do line = other.answer();
    while (line.rfind("r ", 0) == 0 || line.rfind("a ", 0) == 0);
  } while (line.rfind("c ", 0) == 0);
  EXPECT_EQ(line, "ok 12");
  EXPECT_EQ(VuvTableExportToText(h, u16(file("sor.txt")).c_str(), 0, ';', false, tcsAnsi, {1, 2}, nullptr, nullptr),
            120);
  EXPECT_GE(exports, 1);
  EXPECT_EQ(other.call("dbclose"), "ok");
  VuvTableDelete(h);
}

TEST_F(FlatExport, AnExportWithoutItsReadLockReadsNothing) {
  fill(3);
  session()->Services()->SetLockingTimeout(0);
  testsupport::lowerIdleLocks(*dynamic_cast<TVuvBaseTable*>(TableCursors(hdl_)->Relation()));
  HelperProcess other;
  ASSERT_EQ(other.call("dbopen " + db_.string()).substr(0, 2), "ok");
  ASSERT_EQ(other.call("cursor Irat"), "ok 0");
  ASSERT_EQ(other.call("cursorwrite"), "ok 0");
  const auto p = file("zarolt.txt");
  {
    // The waits for the lock run on an injected clock. It outlives the test: the catalog's
    // unlock thread may still be inside a call on it when the override ends.
    static rtl::ManualClock clock;
    rtl::ClockOverride guard(clock);
    EXPECT_EQ(exportText(p, nullptr, nullptr), errExportFailed);
  }
  EXPECT_LT(lastCode(), 0) << "the lock error is the last error";
  EXPECT_EQ(errorLine(), "Erfolgreich exportiert: 0");
  EXPECT_FALSE(std::filesystem::exists(p));
  ASSERT_EQ(other.call("cursorendwrite"), "ok 0");
  ASSERT_EQ(other.call("cursorunlock"), "ok");
  EXPECT_EQ(exportText(p, nullptr, nullptr), 3) << lastError();
  EXPECT_EQ(other.call("dbclose"), "ok");
}

TEST_F(FlatExport, ImportModesWithAndWithoutKeptIdsSetRowsIdsAndTheCounter) {
  const auto p = file("azon.txt");
  // Row 1 meets record B on the non-unique BySzam order, row 2 meets nothing.
  writeFile(p, "5;B2;uj;2\r\n9;C;uj C;30\r\n");
  struct Case {
    TVuvBatchMode mode;
    bool keepIds;
    std::int32_t result;
    std::vector<std::string> after;  // "Azon|Kod|Nev|Szam|Jegyzet|Szoveg"
    std::int32_t nextId;             // the id the next appended record gets
  } cases[] = {
      {tbmAppend, false, 2, {"1|A|a|1||", "2|B|b|2||", "3|B2|uj|2||", "4|C|uj C|30||"}, 5},
      {tbmAppend, true, 2, {"1|A|a|1||", "2|B|b|2||", "5|B2|uj|2||", "9|C|uj C|30||"}, 10},
      // A replaced record keeps its id unless the row's id is kept. Without kept ids every row
      // read takes the counter's next id, also one that replaces or deletes a record.
      {tbmUpdate, false, 1, {"1|A|a|1||", "2|B2|uj|2||"}, 5},
      {tbmUpdate, true, 1, {"1|A|a|1||", "5|B2|uj|2||"}, 6},
      {tbmAppendUpdate, false, 2, {"1|A|a|1||", "2|B2|uj|2||", "4|C|uj C|30||"}, 5},
      {tbmAppendUpdate, true, 2, {"1|A|a|1||", "5|B2|uj|2||", "9|C|uj C|30||"}, 10},
      {tbmCopy, true, 2, {"5|B2|uj|2||", "9|C|uj C|30||"}, 10},
      // The counter is recalculated from the records that remain when ids are kept.
      {tbmDelete, false, 1, {"1|A|a|1||"}, 5},
      {tbmDelete, true, 1, {"1|A|a|1||"}, 2},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.keepIds ? " keeping ids" : ""));
    // A fresh table each time, so that every case starts from the same counter.
    VuvTableDelete(hdl_);
    rltn_ = makeTable(u"Azon" + IntToStr(++n));
    hdl_ = VuvTableCreate(rltn_, u"");
    ASSERT_GT(hdl_, 0) << lastError();
    ASSERT_EQ(add(hdl_, "A", "a", 1), 0);
    ASSERT_EQ(add(hdl_, "B", "b", 2), 0);
    ASSERT_EQ(VuvTableSetIndex(hdl_, u"BySzam", false), 0);
    std::int32_t problems = -1;
    EXPECT_EQ(importText(p, c.mode, {1, 2, 3, 4}, c.keepIds, problems), c.result) << lastError();
    EXPECT_EQ(problems, 0);
    ASSERT_EQ(VuvTableSetIndex(hdl_, u"", false), 0);
    EXPECT_EQ(rows(hdl_, true), c.after);
    ASSERT_EQ(add(hdl_, "uj", "n", 0), 0);
    EXPECT_EQ(rows(hdl_, true).back(), std::to_string(c.nextId) + "|uj|n|0||");
  }
}

namespace {

// A table with a column of every type a table may have whose values are the record's own: all
// but links and relation columns (which name records of other tables) and blobs (an export
// writes them empty). Size is a text's characters or a float's precision.
std::int16_t makeEveryTypeTable(TVuvLocalSession* S, std::int16_t Sess, const std::filesystem::path& dir,
                                const String& Name) {
  TVuvServices& services = *S->Services();
  testsupport::createTable(services, services.DataFileSystem(), dir / rtl::toUtf8(Name + u".tdbt"), 6,
                           {{u"Azon", ctRecordId, 1},
                            {u"Szoveg", ctString, 30, u"", 0x20},
                            {u"Kicsi", ctSmallInt, 0, u"", 0x20},
                            {u"Valos", ctFloat, 2, u"", 0x20},
                            {u"Bajt", ctByte, 0, u"", 0x20},
                            {u"Logikai", ctBoolean, 0, u"", 0x20},
                            {u"Datum", ctDate, 0, u"", 0x20},
                            {u"Jegyzet", ctMemo, 0, u"", 0x20},
                            {u"Fajta", ctEnum, 0, u"egy,ketto,harom", 0x20},
                            {u"Ido", ctTime, 2, u"", 0x20},
                            {u"Egesz", ctInteger, 0, u"", 0x20},
                            {u"Belyeg", ctTimeStamp, 0, u"", 0x20},
                            {u"Szeles", ctWideString, 30, u"", 0x20},
                            {u"SzelesJegyzet", ctWideMemo, 0, u"", 0x20},
                            {u"Nagy", ctBigInt, 0, u"", 0x20},
                            {u"Azonosito", ctGuid, 0, u"", 0x20}});
  return VuvSessOpenTable(Sess, Name.c_str(), u"", 15, true, false);
}

// Every column's text of every record, in record order.
std::vector<std::string> everyColumn(std::int16_t Hdl) {
  std::vector<std::string> out;
  TVuvCursor* c = TableCursors(Hdl);
  const std::int16_t n = c->Relation()->ColumnCount();
  for (std::int32_t r = VuvTableFirst(Hdl); r >= 0; r = VuvTableMoveBy(Hdl, 1)) {
    std::string row;
    for (std::int16_t f = 1; f <= n; ++f) {
      String v;
      c->Accessor()->GetAsString(f, v);
      row += rtl::toUtf8(v) + "|";
    }
    out.push_back(row);
  }
  return out;
}

}  // namespace

TEST_F(FlatExport, RoundTripsOfEveryColumnTypeThroughTextDBaseAndAnEngineTable) {
  const std::int16_t rltn = makeEveryTypeTable(session(), sess_, db_, u"Minden");
  ASSERT_GT(rltn, 0) << lastError();
  const std::int16_t h = VuvTableCreate(rltn, u"");
  ASSERT_GT(h, 0);
  // Values each format can carry: a time stamp at midnight and a time in minutes (a dBase
  // date column holds no time of day; its time column holds hours and minutes).
  const std::vector<std::vector<String>> values = {
      {u"\u00C1rv\u00EDzt\u0171r\u0151 t\u00FCk\u00F6rf\u00FAr\u00F3g\u00E9p", u"-12", u"3.25", u"7", u"True",
       u"2026-12-13", u"jegyzet \u0171", u"ketto", u"08:30", u"-100000", u"2026-12-13 00:00:00", u"sz\u00E9les \u0150",
       u"hossz\u00FA \u0170", u"9000000000", u"{01234567-89AB-CDEF-0123-456789ABCDEF}"},
      // Nulls travel as empty values (a dBase logical column holds no null: "False" here).
      {u"a", u"", u"", u"", u"False", u"", u"", u"", u"", u"", u"", u"", u"", u"", u""},
  };
  TVuvCursor* c = TableCursors(h);
  for (const auto& row : values) {
    ASSERT_EQ(VuvTableAppend(h), 0) << lastError();
    for (std::size_t i = 0; i < row.size(); ++i)
      if (!row[i].empty()) {
        ASSERT_GE(c->Accessor()->SetAsStringW(static_cast<std::int16_t>(i + 2), row[i], false), 0)
            << i << " " << lastError();
      }
    ASSERT_EQ(VuvTableAppendConfirm(h), 0) << lastError();
  }
  const std::vector<std::string> original = everyColumn(h);
  ASSERT_EQ(original.size(), 2u);
  TColumnList all;
  for (std::int16_t i = 1; i <= c->Relation()->ColumnCount(); ++i) all.push_back(i);

  struct Case {
    const char* what;
    std::function<std::int32_t()> exportTo;
    std::function<std::int32_t(std::int16_t, std::int32_t&)> importFrom;
  } cases[] = {
      {"text",
       [&] {
         return VuvTableExportToText(h, u16(file("minden.txt")).c_str(), '"', ';', true, tcsAnsi, all, nullptr, nullptr);
       },
       [&](std::int16_t H, std::int32_t& P) {
         return VuvTableImportFromText(H, u16(file("minden.txt")).c_str(), tbmAppend, '"', ';', true, tcsAnsi, all,
                                       nullptr, false, true, nullptr, P);
       }},
      {"dBase",
       [&] { return VuvTableExportToDBase(h, u16(file("minden.dbf")).c_str(), tcsAnsi, all, nullptr, nullptr); },
       [&](std::int16_t H, std::int32_t& P) {
         return VuvTableImportFromDBase(H, u16(file("minden.dbf")).c_str(), tbmAppend, tcsAnsi, all, nullptr, false,
                                        true, nullptr, P);
       }},
      {"engine table",
       [&] { return VuvTableExportToVuv(h, u"MindenMasolat", all, nullptr, nullptr); },
       [&](std::int16_t H, std::int32_t& P) {
         return VuvTableImportFromVuv(H, u"MindenMasolat", u"", u"", tbmAppend, all, nullptr, false, true, nullptr, P);
       }},
  };
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(k.exportTo(), 2) << lastError();
    const std::int16_t copyRltn = makeEveryTypeTable(session(), sess_, db_, u"MindenUj" + IntToStr(++n));
    ASSERT_GT(copyRltn, 0) << lastError();
    const std::int16_t copy = VuvTableCreate(copyRltn, u"");
    ASSERT_GT(copy, 0);
    std::int32_t problems = -1;
    EXPECT_EQ(k.importFrom(copy, problems), 2) << lastError();
    EXPECT_EQ(problems, 0);
    EXPECT_EQ(everyColumn(copy), original);
    VuvTableDelete(copy);
  }
  VuvTableDelete(h);
}

TEST_F(FlatExportFaults, AMemoThatCannotBeReadFailsTheExportAfterTheWholeRowsBeforeIt) {
  // The third record's memo runs past the memo file's first cached page (8 KB of 256-byte
  // blocks), so reading it needs the file once the table is open; the others lie in that page.
  const String longMemo(10000, u'm');
  ASSERT_EQ(addWithMemo(u"K1", u"egy"), 0) << lastError();
  ASSERT_EQ(addWithMemo(u"K2", u"kett\u0151"), 0) << lastError();
  ASSERT_EQ(addWithMemo(u"K3", longMemo), 0) << lastError();
  ASSERT_EQ(addWithMemo(u"K4", u"n\u00E9gy"), 0) << lastError();
  reopen();
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  files_->addFault(testsupport::FaultOp::Read).times(testsupport::kEveryLater).onFile(u"Irat.tdbm");

  const auto p = file("jegyzet.txt");
  EXPECT_EQ(exportText(p, nullptr, nullptr), errExportFailed);
  EXPECT_GT(files_->hits(testsupport::FaultOp::Read), 0);
  const std::int16_t code = lastCode();
  EXPECT_LT(code, 0);
  EXPECT_NE(code, errExportFailed) << "the read error, not the export's own code, is the last error";
  EXPECT_EQ(errorLine(), "Erfolgreich exportiert: 2");
  // The file holds the two whole rows before the memo, and nothing of the third record.
  std::vector<std::string> lines;
  {
    std::istringstream in(readFile(p));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 2u) << readFile(p);
  EXPECT_NE(lines[0].find("K1"), std::string::npos);
  EXPECT_NE(lines[0].find("egy"), std::string::npos);
  EXPECT_NE(lines[1].find("K2"), std::string::npos);
  EXPECT_NE(lines[1].find("kett\xF5"), std::string::npos) << "the memo in code page 1250";
  EXPECT_EQ(readFile(p).find("K3"), std::string::npos);

  // With the file readable again, the same export writes every row, the long memo whole.
  files_->clearFaults();
  EXPECT_EQ(exportText(p, nullptr, nullptr), 4) << lastError();
  const std::string all = readFile(p);
  EXPECT_NE(all.find("K4"), std::string::npos);
  EXPECT_NE(all.find(std::string(10000, 'm')), std::string::npos);
}
