#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/VuvPageJournal.h"
#include "engine/storage/VuvPageMan.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/storage/dwCompoundFile.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/storage/ZazMemory.h"
#include "engine/storage/ZazUtils.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/RtlString.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/TestRelation.h"
#include "tests/engine/storage/TestExpressions.h"
#include "tests/engine/tables/TableTestServices.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RoundFiles.h"
#include "tests/support/TableMaker.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;

namespace {

// Rounds of a writer killed at its Kill-th write, Kill = 1, 2, ... below Limit: Restore puts the
// files back, a child process runs Writer(Kill) (its answer the child's exit code, 0 when it ran
// to the end), then Check(finished) looks at what it left. Ends after the round whose writer
// finished, or at a failure; answers the last Kill.
int killAtEachWrite(int Limit, const std::function<void()>& Restore, const std::function<int(int)>& Writer,
                    const std::function<void(bool)>& Check) {
  for (int kill = 1;; ++kill) {
    SCOPED_TRACE("killed at write " + std::to_string(kill));
    EXPECT_LT(kill, Limit);
    if (kill >= Limit) return kill;
    Restore();
    const pid_t pid = fork();
    EXPECT_GE(pid, 0);
    if (pid < 0) return kill;
    if (pid == 0) _exit(Writer(kill));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    EXPECT_TRUE(finished || WIFSIGNALED(status)) << "child ended with " << WEXITSTATUS(status);
    Check(finished);
    if (finished || ::testing::Test::HasFailure()) return kill;
  }
}

// Column numbers of the test table.
constexpr std::int16_t kId = 1, kKod = 2, kNev = 3, kSzam = 4, kJegyzet = 5, kAdat = 6;

// What a test expects of one record.
struct Row {
  std::string kod, nev;
  std::int32_t szam = 0;
  std::string jegyzet, adat;
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << r.kod << "," << r.nev << "," << r.szam << ",memo " << r.jegyzet.size() << ",blob "
            << r.adat.size() << "}";
}

// How a writer goes about the transfers of ATransferKilledAtAnyWrite... tests.
struct TransferVariant {
  int transfers;  // in one transaction
  enum { AtCommit, EachStep, Lowered, Chosen } flush;  // the pages flushed at the commit, after
                                                       // every step, the write lock lowered
                                                       // after every step by a writer at the
                                                       // dirty-read level that ends its reads,
                                                       // or the pages flushed after the steps
                                                       // of the mask below
  bool takeOver;  // a session open all along takes the dead writer's lock over, else a new one opens
  const char* name;
  // Chosen: bit n set flushes the pages after step n (from 0, four steps a transfer), as a
  // session's write window does after whichever operation ends late enough.
  std::uint32_t after = 0;
};

class ChangesTest : public ::testing::TestWithParam<bool> {
 protected:
  void transferKills(const std::vector<TransferVariant>& Variants);
  void SetUp() override {
    dir_ = testsupport::testDir("chg_");
    GetPageManager()->RegisterClient(1, 4096);
    services_.SetOSFileSystem(&files_);
    services_.SetLockFileSystem(std::make_unique<ZazOSFileSystem>());
    services_.SetDataFileSystem(std::make_unique<ZazOSFileSystem>());
    services_.SetStationId(1);
    services_.SetStationName(u"Teszt");
  }
  void TearDown() override {
    report_.reset();
    table_.reset();
    GetPageManager()->UnregisterClient(1, 4096);
  }

  // A table's path: in the test folder, or by its bare name inside the container once the
  // test uses one (a name with a folder stays outside it).
  String path(const std::string& Name) const {
    if (container_ && Name.find('/') == std::string::npos) return rtl::fromUtf8(Name);
    return rtl::fromUtf8((dir_ / Name).string());
  }
  // The test's tables live in the single-file database "Kozos.tdbd" from now on (its host the
  // fault-injecting file system, its lock files beside it).
  void useContainer() {
    container_ = true;
    ZazCompoundFileIntf(rtl::fromUtf8((dir_ / "Kozos.tdbd").string())).NewFile();
    auto locks = std::make_unique<ZazOSFileSystem>();
    locks->SetBaseDirectory(rtl::fromUtf8(dir_.string()) + u"/");
    services_.SetLockFileSystem(std::move(locks));
    services_.SetDatabaseType(dbtSingleFile);
    openContainer();
  }
  // Opens this process's own interface on the container (a forked child's inherited one
  // belongs to its parent), or closes it; nothing without a container.
  void openContainer() {
    if (!container_) return;
    auto c = std::make_unique<ZazCompoundFileIntf>(rtl::fromUtf8((dir_ / "Kozos.tdbd").string()));
    c->SetHostFileSystem(&files_);
    c->Open();
    services_.SetDataFileSystem(std::move(c));
  }
  void closeContainer() {
    if (container_) services_.SetDataFileSystem(std::make_unique<ZazOSFileSystem>());
  }
  bool tree() const { return GetParam(); }

  // A level-6 table with a record id, a unique code, a name, a number, a memo and a blob, and
  // indexes on the code (unique) and the name; a tree data file when the first column is
  // "_XXX", a heap file otherwise. Opened again with the lock file.
  void makeTable(const std::string& Name = "Tabla.tdbt") {
    ASSERT_NO_FATAL_FAILURE(testsupport::createTable(services_, container_ ? services_.DataFileSystem() : &files_,
                                                     container_ ? fs::path(Name) : dir_ / Name, 6,
                                                     {{tree() ? u"_XXX" : u"Azon", ctRecordId, 1},
                                                      {u"Kod", ctString, 10},
                                                      {u"Nev", ctString, 30},
                                                      {u"Szam", ctInteger},
                                                      {u"Jegyzet", ctMemo},
                                                      {u"Adat", ctBlob}},
                                                     {{u"ByKod", u"Kod", true}, {u"ByNev", u"Nev"}}));
    table_ = openTable(Name);
  }
  std::unique_ptr<TVuvBaseTable> openTable(const std::string& Name, std::uint16_t Rights = 0x0F) {
    auto t = std::make_unique<TVuvBaseTable>(&services_);
    t->SetFileName(path(Name));
    t->SetRights(Rights);
    std::int16_t r = t->Open(false);
    if (r >= 0) r = t->Setup(false);
    EXPECT_GE(r, 0) << rtl::toUtf8(services_.LastErrorMsg());
    return t;
  }
  // The table that receives the check's findings.
  TVuvBaseTable& report() {
    if (!report_) {
      report_ = std::make_unique<TVuvBaseTable>(&services_);
      // In a folder of its own, apart from the files of the table under test.
      fs::create_directories(dir_ / "report");
      report_->SetFileName(path("report/CheckResults.tdbt"));
      report_->SetLevel(6);
      EXPECT_EQ(report_->AddColumn(u"TableName", 1, 40, 0, u"", u""), 0);
      EXPECT_EQ(report_->AddColumn(u"Kind", 16, 0, 0, u"", u""), 0);
      EXPECT_EQ(report_->AddColumn(u"ObjectName", 1, 40, 0, u"", u""), 0);
      EXPECT_EQ(report_->AddColumn(u"Severity", 16, 0, 0, u"", u""), 0);
      EXPECT_EQ(report_->AddColumn(u"Message", 1, 80, 0, u"", u""), 0);
      EXPECT_EQ(report_->NewFile(&files_, nullptr, nullptr, nullptr), 0);
    }
    return *report_;
  }
  // The rows the check wrote since the report was emptied, as "object: severity message".
  std::vector<std::string> checkRows(TVuvBaseTable& T) {
    TVuvBaseTable& rep = report();
    EXPECT_GE(rep.ClearDat(), 0);
    EXPECT_EQ(T.Check(&rep, nullptr), 0);
    std::vector<std::string> rows;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(rep.RecordSize()));
    for (std::int32_t r = rep.GetFirstRecordNo(); r > 0; r = rep.GetNextRecordNo(r)) {
      EXPECT_EQ(rep.ReadRecord(r, buf.data()), 0);
      String obj, sev, msg;
      rep.GetAsStringW(buf.data(), 3, obj);
      rep.GetAsStringW(buf.data(), 4, sev);
      rep.GetAsStringW(buf.data(), 5, msg);
      rows.push_back(rtl::toUtf8(obj) + ": " + rtl::toUtf8(sev) + " " + rtl::toUtf8(msg));
    }
    return rows;
  }

  std::vector<std::uint8_t> recordOf(TVuvBaseTable& T, const Row& R, TVuvBlobDataList& Blobs) {
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(T.RecordSize()));
    EXPECT_EQ(T.InitRecord(rec.data(), false), 0);
    T.SetAsStringA(rec.data(), kKod, R.kod, false);
    T.SetAsStringA(rec.data(), kNev, R.nev, false);
    T.SetInt32(rec.data(), kSzam, R.szam, false);
    Blobs.clear();
    Blobs.push_back({kJegyzet, R.jegyzet, String()});
    Blobs.push_back({kAdat, R.adat, String()});
    return rec;
  }
  Row rowOf(TVuvBaseTable& T, const std::uint8_t* Rec) {
    Row r;
    T.GetAnsiString(Rec, kKod, r.kod);
    T.GetAnsiString(Rec, kNev, r.nev);
    T.GetInt32(Rec, kSzam, r.szam);
    std::int32_t idx = 0;
    T.GetBlockIdx(Rec, kJegyzet, idx);
    EXPECT_GE(T.ReadMemoString(kJegyzet, idx, -1, false, r.jegyzet), 0);
    T.GetBlockIdx(Rec, kAdat, idx);
    EXPECT_GE(T.ReadBlobData(kAdat, idx, r.adat), 0);
    return r;
  }
  std::int32_t append(TVuvBaseTable& T, const Row& R) {
    TVuvBlobDataList blobs;
    auto rec = recordOf(T, R, blobs);
    return T.AppendRecord(rec.data(), blobs);
  }
  // Opens Tabla.tdbt in T for reading and writing and sets it up: false when either fails
  // (a child process then exits with its own code).
  bool openTabla(TVuvBaseTable& T) {
    T.SetFileName(path("Tabla.tdbt"));
    T.SetRights(0x0F);
    return T.Open(false) >= 0 && T.Setup(false) >= 0;
  }
  // Opens Tabla.tdbt in T and, in one transaction, deletes the second record (a heap moves the
  // last one into its place), appends Appended and gives the third record Values; the
  // transaction's pages are then flushed to the files, as a lowered lock leaves them. 0, or the
  // number of the step that failed (2-7), for a child's exit code.
  int changeInTransaction(TVuvBaseTable& T, const Row& Appended, TVuvBlobDataList Values) {
    if (!openTabla(T)) return 2;
    services_.SetIsolationLevel(tilReadCommited);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(T.RecordSize()));
    std::vector<std::int32_t> nos = recordNos(T);
    if (T.ReadRecord(nos[1], rec.data()) != 0 || T.DeleteRecord(rec.data(), nos[1]) != 0) return 3;
    if (append(T, Appended) <= 0) return 4;
    nos = recordNos(T);
    if (T.ReadRecord(nos[2], rec.data()) != 0) return 5;
    const std::vector<std::uint8_t> orig = rec;
    if (T.ReplaceRecord(rec.data(), orig.data(), Values, nos[2]) != 0) return 6;
    if (T.Flush(1) < 0) return 7;
    services_.SetIsolationLevel(tilNone);
    return 0;
  }

  std::vector<std::int32_t> recordNos(TVuvBaseTable& T) {
    std::vector<std::int32_t> nos;
    for (std::int32_t r = T.GetFirstRecordNo(); r > 0; r = T.GetNextRecordNo(r)) nos.push_back(r);
    return nos;
  }
  // Every record by native order, keyed by its code.
  std::map<std::string, Row> contents(TVuvBaseTable& T) {
    std::map<std::string, Row> rows;
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(T.RecordSize()));
    for (std::int32_t no : recordNos(T)) {
      EXPECT_EQ(T.ReadRecord(no, rec.data()), 0);
      Row r = rowOf(T, rec.data());
      EXPECT_TRUE(rows.emplace(r.kod, r).second) << "code twice: " << r.kod;
    }
    return rows;
  }
  // The model agrees with the native walk and with a full walk by every index, and the
  // check finds nothing.
  void expectModel(TVuvBaseTable& T, const std::map<std::string, Row>& Model) {
    EXPECT_EQ(T.RecordCount(), static_cast<std::int32_t>(Model.size()));
    EXPECT_EQ(contents(T), Model);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(T.RecordSize()));
    for (TVuvIndexNo i = T.FirstIndexNo(); i <= T.LastIndexNo(); ++i) {
      TVuvIndexFile* f = T.GetIndexFile(i);
      if (!f) continue;
      SCOPED_TRACE(rtl::toUtf8(f->Name()));
      ASSERT_TRUE(T.CheckIndexOpen(i, true));
      storage::IndexInfoPtr item = f->CreateLongIndexInfo();
      std::map<std::string, Row> walked;
      // The key each index sorts by: the code, the name, or (the record-id index) the id.
      std::vector<std::string> order;
      std::vector<std::int32_t> ids;
      for (std::int16_t r = f->Erster_Index(item.get()); r == 0; r = f->Naechster_Index(item.get())) {
        ASSERT_EQ(T.ReadRecord(item->DateiVerweis, rec.data()), 0);
        Row row = rowOf(T, rec.data());
        if (f->Name() == u"ByKod" || f->Name() == u"ByNev") order.push_back(f->Name() == u"ByKod" ? row.kod : row.nev);
        std::int32_t id = 0;
        T.GetRecordId(rec.data(), id);
        ids.push_back(id);
        walked.emplace(row.kod, row);
      }
      EXPECT_EQ(walked, Model);
      EXPECT_EQ(ids.size(), Model.size());
      EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
      if (order.empty()) {
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
      }
    }
    EXPECT_EQ(checkRows(T), std::vector<std::string>{});
  }

  fs::path dir_;
  bool container_ = false;  // the tables live in a single-file database
  testsupport::FaultFileSystem files_;
  TVuvServices services_{1};
  std::unique_ptr<TVuvBaseTable> table_;
  std::unique_ptr<TVuvBaseTable> report_;
};

INSTANTIATE_TEST_SUITE_P(DataFiles, ChangesTest, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "Tree" : "Heap"; });

// ---- Appending, replacing and deleting against a model -------------------------------------------

TEST_P(ChangesTest, EveryOperationKeepsRecordsIndexesAndChainsAsTheModelSays) {
  makeTable();
  TVuvBaseTable& t = *table_;
  std::map<std::string, Row> model;
  std::mt19937 rng(23);
  auto text = [&](std::size_t MaxLength) {
    std::string s(rng() % (MaxLength + 1), 'a');
    for (char& c : s) c = static_cast<char>('a' + rng() % 26);
    return s;
  };
  auto newRow = [&]() {
    Row r;
    r.kod = "K" + std::to_string(rng() % 60);
    r.nev = text(12);
    r.szam = static_cast<std::int32_t>(rng() % 1000);
    r.jegyzet = text(rng() % 4 == 0 ? 700 : 40);
    r.adat = text(rng() % 4 == 0 ? 9000 : 30);
    return r;
  };
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()));
  for (int step = 0; step < 120; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const std::vector<std::int32_t> nos = recordNos(t);
    const unsigned op = nos.empty() ? 0 : rng() % 3;
    if (op == 0) {
      Row r = newRow();
      const std::int32_t no = append(t, r);
      if (model.count(r.kod)) {
        EXPECT_EQ(no, -30);
      } else {
        EXPECT_GT(no, 0);
        model[r.kod] = r;
      }
    } else {
      const std::int32_t no = nos[rng() % nos.size()];
      ASSERT_EQ(t.ReadRecord(no, rec.data()), 0);
      const Row old = rowOf(t, rec.data());
      if (op == 1) {
        Row r = newRow();
        if (rng() % 2) r.kod = old.kod;  // the record's own key is no duplicate
        TVuvBlobDataList blobs;
        std::vector<std::uint8_t> orig = rec;
        t.SetAsStringA(rec.data(), kKod, r.kod, false);
        t.SetAsStringA(rec.data(), kNev, r.nev, false);
        t.SetInt32(rec.data(), kSzam, r.szam, false);
        if (rng() % 2) {
          blobs.push_back({kJegyzet, r.jegyzet, String()});
          blobs.push_back({kAdat, r.adat, String()});
        } else {
          r.jegyzet = old.jegyzet;
          r.adat = old.adat;
        }
        const std::int16_t result = t.ReplaceRecord(rec.data(), orig.data(), blobs, no);
        if (r.kod != old.kod && model.count(r.kod)) {
          EXPECT_EQ(result, -30);
        } else {
          EXPECT_EQ(result, 0) << rtl::toUtf8(services_.LastErrorMsg());
          model.erase(old.kod);
          model[r.kod] = r;
        }
      } else {
        EXPECT_EQ(t.DeleteRecord(rec.data(), no), 0);
        model.erase(old.kod);
      }
    }
    expectModel(t, model);
    if (HasFailure()) return;
  }
  // The same after opening the table again.
  table_.reset();
  table_ = openTable("Tabla.tdbt");
  expectModel(*table_, model);
}

// Deleting from a table whose indexes span many pages: a heap moves its last record into the
// gap, and the moved record's index items take its new number, whether they lie inside a page
// (rewritten in place) or at a page's edge (deleted and added); names repeat, so the name
// index holds runs of equal keys ordered by record number.
TEST_P(ChangesTest, DeletesFromManyIndexPagesKeepEveryIndexItemOnItsRecord) {
  makeTable();
  TVuvBaseTable& t = *table_;
  std::map<std::string, Row> model;
  for (int i = 0; i < 600; ++i) {
    Row r{"K" + std::to_string(100000 + (i * 7919) % 1000), "nev" + std::to_string(i % 9), i, "", ""};
    ASSERT_GT(append(t, r), 0);
    model[r.kod] = r;
  }
  std::mt19937 rng(5);
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()));
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int d = 0; d < 40; ++d) {
      // A tree file numbers its records by id, with the gaps of the records deleted.
      const std::vector<std::int32_t> nos = recordNos(t);
      const std::int32_t no = nos[rng() % nos.size()];
      ASSERT_EQ(t.ReadRecord(no, rec.data()), 0);
      const Row old = rowOf(t, rec.data());
      ASSERT_EQ(t.DeleteRecord(rec.data(), no), 0) << rtl::toUtf8(services_.LastErrorMsg());
      model.erase(old.kod);
    }
    expectModel(t, model);
    if (HasFailure()) return;
  }
  t.CheckUnlock(TickCount() + 1000);
  table_.reset();
  table_ = openTable("Tabla.tdbt");
  expectModel(*table_, model);
}

// A heap record may be shorter than a record id: one nullable SmallInt is three bytes. Its
// append reads and writes nothing beyond them (the sanitizer watches the exact-size buffer).
// A heap table of one nullable SmallInt (three bytes a record: no room for a record id), in a
// session of its own.
class ShortRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    GetPageManager()->RegisterClient(1, 4096);
    services_.SetOSFileSystem(&files_);
    services_.SetLockFileSystem(std::make_unique<ZazOSFileSystem>());
    services_.SetDataFileSystem(std::make_unique<ZazOSFileSystem>());
    services_.SetStationId(1);
    services_.SetStationName(u"Teszt");
  }
  void TearDown() override { GetPageManager()->UnregisterClient(1, 4096); }
  // Makes the table and opens it as t.
  void open(TVuvBaseTable& t) {
    const fs::path dir = testsupport::testDir("short_");
    ASSERT_NO_FATAL_FAILURE(testsupport::createTable(services_, &files_, dir / "Kicsi.tdbt", 6,
                                                     {{u"Szam", ctSmallInt, 0, u"", 0x20}}));
    t.SetFileName(rtl::fromUtf8((dir / "Kicsi.tdbt").string()));
    t.SetRights(0x0F);
    ASSERT_GE(t.Open(false), 0) << rtl::toUtf8(services_.LastErrorMsg());
    ASSERT_GE(t.Setup(false), 0) << rtl::toUtf8(services_.LastErrorMsg());
  }
  ZazOSFileSystem files_;
  TVuvServices services_{1};
};

TEST_F(ShortRecords, AHeapRecordShorterThanARecordIdIsAppendedWithinItsBytes) {
  {
    TVuvBaseTable t(&services_);
    ASSERT_NO_FATAL_FAILURE(open(t));
    ASSERT_LT(t.RecordSize(), 4);
    TVuvBlobDataList none;
    for (std::uint8_t v : {7, 9}) {
      std::vector<std::uint8_t> record(static_cast<std::size_t>(t.RecordSize()), v);
      EXPECT_GT(t.AppendRecord(record.data(), none), 0) << rtl::toUtf8(services_.LastErrorMsg());
      EXPECT_EQ(record, std::vector<std::uint8_t>(record.size(), v)) << "the caller's record is left as it was";
    }
    std::vector<std::uint8_t> back(static_cast<std::size_t>(t.RecordSize()));
    ASSERT_EQ(t.ReadRecord(2, back.data()), 0);
    EXPECT_EQ(back, std::vector<std::uint8_t>(back.size(), 9));
    t.Close();
  }
}

// A heap whose records carry no record id can hold two records alike to the byte. The rollback of
// a delete whose gap its twin filled puts both back: the record at the gap being the deleted
// one's twin does not mean that the delete never reached the table.
TEST_F(ShortRecords, TheRollbackOfADeleteWhoseTwinFilledTheGapBringsBothBack) {
  {
    TVuvBaseTable t(&services_);
    ASSERT_NO_FATAL_FAILURE(open(t));
    const auto size = static_cast<std::size_t>(t.RecordSize());
    TVuvBlobDataList none;
    for (std::uint8_t v : {7, 9, 7}) {
      std::vector<std::uint8_t> record(size, v);
      ASSERT_GT(t.AppendRecord(record.data(), none), 0) << rtl::toUtf8(services_.LastErrorMsg());
    }
    services_.SetIsolationLevel(tilReadCommited);
    std::vector<std::uint8_t> rec(size);
    ASSERT_EQ(t.ReadRecord(1, rec.data()), 0);
    ASSERT_EQ(t.DeleteRecord(rec.data(), 1), 0);  // the last record, its twin, fills the gap
    ASSERT_EQ(t.RecordCount(), 2);
    services_.SetIsolationLevel(tilNone);
    EXPECT_EQ(t.UndoModifications(), 0) << rtl::toUtf8(services_.LastErrorMsg());
    ASSERT_EQ(t.RecordCount(), 3);
    for (std::int32_t n = 1; n <= 3; ++n) {
      ASSERT_EQ(t.ReadRecord(n, rec.data()), 0);
      EXPECT_EQ(rec, std::vector<std::uint8_t>(size, n == 2 ? 9 : 7)) << "record " << n;
    }
    t.Close();
  }
}

TEST_P(ChangesTest, RecordNumbersOutsideTheTableAreNotFound) {
  makeTable();
  TVuvBaseTable& t = *table_;
  const std::int32_t first = append(t, {"A", "a", 1, "", ""});
  ASSERT_GT(first, 0);
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()));
  for (std::int32_t no : {0, -1, first + 1, 1000}) {
    SCOPED_TRACE(no);
    EXPECT_EQ(t.DeleteRecord(rec.data(), no), -19);
    TVuvBlobDataList none;
    EXPECT_EQ(t.ReplaceRecord(rec.data(), rec.data(), none, no), -19);
  }
  expectModel(t, {{"A", {"A", "a", 1, "", ""}}});
}

TEST_P(ChangesTest, TreeRecordsAreNumberedByIdWithGaps) {
  makeTable();
  TVuvBaseTable& t = *table_;
  std::vector<std::int32_t> nos;
  for (int i = 0; i < 5; ++i) nos.push_back(append(t, {"K" + std::to_string(i), "n", i, "m", "b"}));
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()));
  ASSERT_EQ(t.ReadRecord(nos[1], rec.data()), 0);
  ASSERT_EQ(t.DeleteRecord(rec.data(), nos[1]), 0);
  std::map<std::string, Row> model;
  for (int i : {0, 2, 3, 4}) model["K" + std::to_string(i)] = {"K" + std::to_string(i), "n", i, "m", "b"};
  expectModel(t, model);
  if (tree()) {
    // The numbers are the ids: the deleted one stays a gap, the others keep theirs.
    EXPECT_EQ(recordNos(t), (std::vector<std::int32_t>{nos[0], nos[2], nos[3], nos[4]}));
    EXPECT_EQ(t.DeleteRecord(rec.data(), nos[1]), -19);
  } else {
    // The last record filled the gap.
    EXPECT_EQ(recordNos(t), (std::vector<std::int32_t>{1, 2, 3, 4}));
    ASSERT_EQ(t.ReadRecord(2, rec.data()), 0);
    EXPECT_EQ(rowOf(t, rec.data()).kod, "K4");
  }
}

TEST_P(ChangesTest, ATreeRecordWhoseIdChangesMovesToItsNewNumber) {
  if (!tree()) GTEST_SKIP() << "heap records are not numbered by id";
  makeTable();
  TVuvBaseTable& t = *table_;
  const std::int32_t a = append(t, {"A", "a", 1, "ma", "ba"});
  const std::int32_t b = append(t, {"B", "b", 2, "mb", "bb"});
  ASSERT_GT(b, a);
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()));
  ASSERT_EQ(t.ReadRecord(a, rec.data()), 0);
  std::vector<std::uint8_t> orig = rec;
  TVuvBlobDataList none;
  // Another record's id is refused and changes nothing.
  t.SetRecordId(rec.data(), b);
  EXPECT_EQ(t.ReplaceRecord(rec.data(), orig.data(), none, a), -30);
  // A free id moves the record there.
  const std::int32_t moved = b + 100;
  t.SetRecordId(rec.data(), moved);
  ASSERT_EQ(t.ReplaceRecord(rec.data(), orig.data(), none, a), 0);
  EXPECT_EQ(recordNos(t), (std::vector<std::int32_t>{b, moved}));
  expectModel(t, {{"A", {"A", "a", 1, "ma", "ba"}}, {"B", {"B", "b", 2, "mb", "bb"}}});
}

TEST_P(ChangesTest, DeletingFromAHeapMovesTheLastRecordAndTellsTheListeners) {
  if (tree()) GTEST_SKIP() << "only a heap fills gaps";
  makeTable();
  TVuvBaseTable& t = *table_;
  for (int i = 1; i <= 10; ++i) ASSERT_EQ(append(t, {"K" + std::to_string(i), "n", i, "", ""}), i);
  tabletest::RecordingListener listener;
  t.AddAccessor(&listener);
  // Another session of the table follows the move through the record-move file.
  t.CheckUnlock(TickCount() + 1000);
  std::unique_ptr<TVuvBaseTable> other = openTable("Tabla.tdbt");
  ASSERT_EQ(other->WaitRead(), 0);
  other->EndRead();
  other->CheckUnlock(TickCount() + 1000);
  tabletest::RecordingListener otherListener;
  other->AddAccessor(&otherListener);
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()));
  ASSERT_EQ(t.ReadRecord(3, rec.data()), 0);
  ASSERT_EQ(t.DeleteRecord(rec.data(), 3), 0);
  ASSERT_EQ(t.ReadRecord(9, rec.data()), 0);
  ASSERT_EQ(t.DeleteRecord(rec.data(), 9), 0);
  EXPECT_EQ(listener.events, (std::vector<std::string>{"deleted 3 10", "deleted 9 0"}));
  ASSERT_EQ(t.ReadRecord(3, rec.data()), 0);
  EXPECT_EQ(rowOf(t, rec.data()).kod, "K10");
  t.CheckUnlock(TickCount() + 1000);  // the write lock goes, the files are written
  ASSERT_EQ(other->WaitRead(), 0);
  other->EndRead();
  EXPECT_NE(std::find(otherListener.events.begin(), otherListener.events.end(), "deleted 3 10"),
            otherListener.events.end());
  other->RemoveAccessor(&otherListener);
  t.RemoveAccessor(&listener);
}

TEST_P(ChangesTest, AUniqueKeyIsRefusedBeforeAnythingIsWritten) {
  makeTable();
  TVuvBaseTable& t = *table_;
  ASSERT_GT(append(t, {"A", "a", 1, "memo", "blob"}), 0);
  const auto memoSize = t.GetMemoStorageSize();
  const auto blobSize = t.GetBlobStorageSize();
  EXPECT_EQ(append(t, {"A", "b", 2, "other memo", "other blob"}), -30);
  EXPECT_NE(rtl::toUtf8(services_.LastErrorMsg()).find("Kod"), std::string::npos);
  EXPECT_EQ(t.GetMemoStorageSize(), memoSize);
  EXPECT_EQ(t.GetBlobStorageSize(), blobSize);
  expectModel(t, {{"A", {"A", "a", 1, "memo", "blob"}}});
}

// ---- Calculated columns and record initialisation ------------------------------------------------

TEST_F(ChangesTest, CalculatedColumnsSettleAcrossPassesAndRefuseNullWhereNotAccepted) {
  TVuvBaseTable t(&services_);
  t.SetFileName(path("Szamolt.tdbt"));
  ASSERT_EQ(t.AddColumn(u"Alap", 16, 0, 0x20, u"", u""), 0);   // nullable
  ASSERT_EQ(t.AddColumn(u"Masodik", 16, 0, 0, u"", u""), 0);  // copies Harmadik
  ASSERT_EQ(t.AddColumn(u"Harmadik", 16, 0, 0, u"", u""), 0); // copies Alap
  ASSERT_EQ(t.AddColumn(u"Datum", 6, 0, 0, u"", u""), 0);
  ASSERT_EQ(t.AddColumn(u"Lejarat", 6, 0, 0x20, u"", u""), 0);  // nullable
  const testexpr::ColumnsOf columns = [&t](TVuvRltnIdx) { return &t.ColumnDefs(); };
  for (auto [no, source] : {std::pair{1, u"Harmadik"}, std::pair{2, u"Alap"}}) {
    TVuvColumnDef* c = t.ColumnDefs()[no];
    c->SetCalculation(std::make_unique<testexpr::CopyColumnCalculation>(tesRezivUZ, source, columns));
    c->Options |= coCalculated;
  }
  t.AnalyzeColumnDefs();
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()));
  ASSERT_EQ(t.InitRecord(rec.data(), false), 0);
  std::int32_t date = 0;
  std::memcpy(&date, rec.data() + t.ColumnDefs()[3]->Position, 4);
  EXPECT_EQ(date, 545);  // year 1, month 1, day 1
  // A nullable date is left without a value (the null row of an outer join shows no date).
  std::int32_t open = -1;
  EXPECT_FALSE(t.GetInt32(rec.data(), 5, open));
  EXPECT_EQ(open, 0);
  t.SetInt32(rec.data(), 1, 5, false);
  // Nothing to compute for the purpose of initialisation.
  EXPECT_EQ(t.BerechneFormeln(rec.data(), 1u << clpInitialization), 0);
  std::int32_t second = -1;
  t.GetInt32(rec.data(), 2, second);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(t.BerechneFormeln(rec.data(), 1u << clpUpdating), 0);
  std::int32_t third = -1;
  t.GetInt32(rec.data(), 2, second);
  t.GetInt32(rec.data(), 3, third);
  EXPECT_EQ(second, 5);
  EXPECT_EQ(third, 5);
  t.SetInt32(rec.data(), 1, 0, true);
  EXPECT_EQ(t.BerechneFormeln(rec.data(), 1u << clpUpdating), -47);
}

TEST_P(ChangesTest, AutoNumbersAreHandedOutGivenBackAndFollowTheRecords) {
  makeTable();
  TVuvBaseTable& t = *table_;
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()));
  auto idOf = [&]() {
    std::int32_t id = 0;
    t.GetRecordId(rec.data(), id);
    return id;
  };
  ASSERT_EQ(t.InitRecord(rec.data(), true), 0);
  const std::int32_t first = idOf();
  ASSERT_EQ(t.SetAutoNum(rec.data()), 0);
  EXPECT_EQ(idOf(), first + 1);
  t.CancelAutoNum(first + 1);  // the last id handed out comes back
  EXPECT_EQ(t.ReadNextRecordId(), first + 1);
  t.SetRecordId(rec.data(), 500);
  EXPECT_EQ(t.AdjustRecordId(rec.data()), 0);
  EXPECT_EQ(t.ReadNextRecordId(), 501);
  // Records with ids 10 and 20; the counter follows the highest id of the record-id index.
  for (std::int32_t id : {10, 20}) {
    TVuvBlobDataList blobs;
    rec = recordOf(t, {"K" + std::to_string(id), "n", id, "", ""}, blobs);
    t.SetRecordId(rec.data(), id);
    ASSERT_GT(t.AppendRecord(rec.data(), blobs), 0);
  }
  t.RecalcAutoInc();
  EXPECT_EQ(t.ReadNextRecordId(), 21);
  String table, column;
  EXPECT_EQ(t.GetBaseField(kKod, table, column), 0);
  EXPECT_EQ(table + u"." + column, u"Tabla.Kod");
  // Without the append right no id is handed out; a table without a record-id column has none.
  table_.reset();
  table_ = openTable("Tabla.tdbt", tarEdit | tarDelete);
  EXPECT_EQ(table_->SetAutoNum(rec.data()), -160);
  TVuvBaseTable plain(&services_);
  plain.SetFileName(path("Sima.tdbt"));
  ASSERT_EQ(plain.AddColumn(u"Nev", 1, 10, 0, u"", u""), 0);
  ASSERT_EQ(plain.NewFile(&files_, nullptr, nullptr, nullptr), 0);
  std::vector<std::uint8_t> other(static_cast<std::size_t>(plain.RecordSize()));
  EXPECT_EQ(plain.SetAutoNum(other.data()), -64);
}

TEST_F(ChangesTest, AFailingCheckRefusesTheRecordWithItsText) {
  TVuvBaseTable t(&services_);
  t.SetFileName(path("Ellenorzott.tdbt"));
  ASSERT_EQ(t.AddColumn(u"Nev", 1, 10, 0, u"", u""), 0);
  ASSERT_EQ(t.AddColumn(u"Szam", 16, 0, 0, u"", u""), 0);
  const testexpr::ColumnsOf columns = [&t](TVuvRltnIdx) { return &t.ColumnDefs(); };
  TVuvNamedDefs checks;
  checks.Add(std::make_unique<TVuvCheckDef>(
      u"Pozitiv", std::make_unique<testexpr::CompareColumnCondition>(tesRezivUZ, u"Szam >= 0", columns)));
  ASSERT_EQ(t.NewFile(&files_, &checks, nullptr, nullptr), 0);
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()));
  TVuvBlobDataList none;
  ASSERT_EQ(t.InitRecord(rec.data(), false), 0);
  t.SetInt32(rec.data(), 2, -1, false);
  EXPECT_EQ(t.AppendRecord(rec.data(), none), -167);
  EXPECT_NE(rtl::toUtf8(services_.LastErrorMsg()).find("Szam >= 0"), std::string::npos);
  EXPECT_EQ(t.RecordCount(), 0);
  t.SetInt32(rec.data(), 2, 3, false);
  ASSERT_EQ(t.AppendRecord(rec.data(), none), 1);
  std::vector<std::uint8_t> orig = rec;
  t.SetInt32(rec.data(), 2, -5, false);
  EXPECT_EQ(t.ReplaceRecord(rec.data(), orig.data(), none, 1), -167);
  ASSERT_EQ(t.ReadRecord(1, rec.data()), 0);
  std::int32_t szam = 0;
  t.GetInt32(rec.data(), 2, szam);
  EXPECT_EQ(szam, 3);
}

// ---- Failures half-way ----------------------------------------------------------------------------

// Runs Op on a table holding Before, failing the Nth write (or read) for every N that the
// operation and the writing of its pages make, each time from the same files: afterwards
// (the fault gone, the table opened again) the check finds nothing and the table holds
// Before or After.
TEST_P(ChangesTest, AFailingWriteOrReadAnywhereLeavesTheOldOrTheNewTable) {
  makeTable();
  std::map<std::string, Row> before;
  for (int i = 0; i < 12; ++i) {
    Row r{"K" + std::to_string(i), "n" + std::to_string(i % 5), i, std::string(100 + 40 * i, 'm'), std::string(3000, 'b')};
    ASSERT_GT(append(*table_, r), 0);
    before[r.kod] = r;
  }
  table_.reset();
  const fs::path saved = dir_ / "saved";
  fs::create_directory(saved);
  for (const auto& e : fs::directory_iterator(dir_))
    if (e.is_regular_file()) fs::copy_file(e.path(), saved / e.path().filename());
  auto restore = [&]() {
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.is_regular_file()) fs::remove(e.path());
    for (const auto& e : fs::directory_iterator(saved)) fs::copy_file(e.path(), dir_ / e.path().filename());
  };
  struct Case {
    const char* label;
    std::function<std::int32_t(TVuvBaseTable&)> op;
    std::map<std::string, Row> after;
  };
  std::vector<Case> cases;
  {
    auto after = before;
    Row r{"UJ", "uj", 99, std::string(900, 'u'), std::string(7000, 'v')};
    after[r.kod] = r;
    cases.push_back({"append", [this, r](TVuvBaseTable& T) { return append(T, r); }, after});
  }
  auto numberOf = [this](TVuvBaseTable& T, const std::string& Kod) {
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(T.RecordSize()));
    for (std::int32_t no : recordNos(T)) {
      T.ReadRecord(no, rec.data());
      std::string kod;
      T.GetAnsiString(rec.data(), kKod, kod);
      if (kod == Kod) return no;
    }
    return 0;
  };
  {
    auto after = before;
    after.erase("K3");
    Row r{"K3X", "masik", 33, std::string(600, 'x'), std::string(5000, 'y')};
    after[r.kod] = r;
    cases.push_back({"replace",
                     [this, r, numberOf](TVuvBaseTable& T) {
                       const std::int32_t no = numberOf(T, "K3");
                       std::vector<std::uint8_t> rec(static_cast<std::size_t>(T.RecordSize()));
                       T.ReadRecord(no, rec.data());
                       std::vector<std::uint8_t> orig = rec;
                       T.SetAsStringA(rec.data(), kKod, r.kod, false);
                       T.SetAsStringA(rec.data(), kNev, r.nev, false);
                       T.SetInt32(rec.data(), kSzam, r.szam, false);
                       TVuvBlobDataList blobs{{kJegyzet, r.jegyzet, String()}, {kAdat, r.adat, String()}};
                       return static_cast<std::int32_t>(T.ReplaceRecord(rec.data(), orig.data(), blobs, no));
                     },
                     after});
  }
  {
    auto after = before;
    after.erase("K4");
    cases.push_back({"delete",
                     [numberOf](TVuvBaseTable& T) {
                       const std::int32_t no = numberOf(T, "K4");
                       std::vector<std::uint8_t> rec(static_cast<std::size_t>(T.RecordSize()));
                       T.ReadRecord(no, rec.data());
                       return static_cast<std::int32_t>(T.DeleteRecord(rec.data(), no));
                     },
                     after});
  }
  for (const testsupport::FaultOp op : {testsupport::FaultOp::Write, testsupport::FaultOp::Read})
    for (const Case& c : cases) {
      const char* opName = op == testsupport::FaultOp::Write ? "write " : "read ";
      SCOPED_TRACE(std::string(opName) + c.label);
      // The calls the operation makes, up to its pages being written when the write lock
      // goes; a failing read makes the change fail half-way (an index or a chain that
      // cannot be read), a failing write its pages reach the disk half.
      restore();
      table_ = openTable("Tabla.tdbt");
      const int start = files_.calls(op);
      ASSERT_GE(c.op(*table_), 0);
      table_->CheckUnlock(TickCount() + 1000);
      const int calls = files_.calls(op) - start;
      table_.reset();
      ASSERT_GT(calls, 0);
      for (int n = 1; n <= calls; ++n) {
        SCOPED_TRACE(std::to_string(n) + " of " + std::to_string(calls));
        restore();
        table_ = openTable("Tabla.tdbt");
        files_.addFault(op, n);
        c.op(*table_);
        table_->CheckUnlock(TickCount() + 1000);
        files_.clearFaults();
        table_.reset();
        table_ = openTable("Tabla.tdbt");
        const std::map<std::string, Row> now = contents(*table_);
        EXPECT_TRUE(now == before || now == c.after) << now.size() << " records";
        std::vector<std::string> rows = checkRows(*table_);
        if (now == c.after) {
          // A completed change frees the chains it replaced last of all, once its records are
          // on the disk; when that cannot read them or write the free list, their blocks stay
          // unused outside the free list (a warning, no damage).
          std::erase(rows, "Memo: 1 Unused block not in freelist");
          std::erase(rows, "Blob: 1 Unused block not in freelist");
        }
        EXPECT_EQ(rows, std::vector<std::string>{});
        table_.reset();
        if (HasFailure()) return;
      }
    }
}

TEST_P(ChangesTest, AFullHeapRefusesAnAppendBeforeAnyTest) {
  if (tree()) GTEST_SKIP() << "a tree data file has no record limit";
  makeTable();
  ASSERT_GT(append(*table_, {"A", "a", 1, "", ""}), 0);
  const std::int64_t recordSize = table_->RecordSize();
  const std::int64_t size = table_->StorageSize();
  table_->CheckUnlock(TickCount() + 1000);
  table_.reset();
  // The largest record count a heap holds, in a sparse file long enough for it.
  const fs::path data = dir_ / "Tabla.tdbt";
  const std::int32_t full = 2147483647;
  fs::resize_file(data, static_cast<std::uintmax_t>(size - recordSize + full * recordSize));
  {
    std::FILE* f = std::fopen(data.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 7, SEEK_SET);
    std::fwrite(&full, 4, 1, f);
    std::fclose(f);
  }
  table_ = openTable("Tabla.tdbt");
  ASSERT_EQ(table_->RecordCount(), full);
  // Even a record that would break a unique key gets the capacity error first.
  EXPECT_EQ(append(*table_, {"A", "b", 2, "", ""}), -171);
  EXPECT_EQ(services_.LastErrorCode(), 171);
  table_.reset();
  fs::remove(data);
}

// ---- Transactions ----------------------------------------------------------------------------------

TEST_P(ChangesTest, ARolledBackTransactionLeavesThePreviousRecordsValuesAndIndexes) {
  makeTable();
  TVuvBaseTable& t = *table_;
  std::map<std::string, Row> before;
  for (int i = 1; i <= 5; ++i) {
    Row r{"K" + std::to_string(i), "n" + std::to_string(i), i, std::string(300 * i, 'm'), std::string(5000, 'b')};
    ASSERT_GT(append(t, r), 0);
    before[r.kod] = r;
  }
  const std::vector<std::int32_t> numbersBefore = recordNos(t);
  services_.SetIsolationLevel(tilReadCommited);
  ASSERT_GT(append(t, {"N1", "uj", 7, "uj memo", "uj blob"}), 0);
  ASSERT_GT(append(t, {"N2", "uj", 8, "", ""}), 0);
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()));
  // A memo update of record 2 and the deletes of the second and the last of the first five.
  const std::int32_t second = numbersBefore[1];
  ASSERT_EQ(t.ReadRecord(second, rec.data()), 0);
  std::vector<std::uint8_t> orig = rec;
  TVuvBlobDataList memo{{kJegyzet, "changed", String()}};
  ASSERT_EQ(t.ReplaceRecord(rec.data(), orig.data(), memo, second), 0);
  ASSERT_EQ(t.ReadRecord(numbersBefore[1], rec.data()), 0);
  ASSERT_EQ(t.DeleteRecord(rec.data(), numbersBefore[1]), 0);
  ASSERT_EQ(t.ReadRecord(numbersBefore[4], rec.data()), 0);
  ASSERT_EQ(t.DeleteRecord(rec.data(), numbersBefore[4]), 0);
  const String log = t.RedoLog()->FileName();
  EXPECT_TRUE(files_.FileExists(log));
  services_.SetIsolationLevel(tilNone);
  EXPECT_EQ(t.UndoModifications(), 0);
  EXPECT_FALSE(files_.FileExists(log));
  EXPECT_EQ(recordNos(t), numbersBefore);
  expectModel(t, before);
  // Each record is back at its own number.
  for (std::size_t i = 0; i < numbersBefore.size(); ++i) {
    ASSERT_EQ(t.ReadRecord(numbersBefore[i], rec.data()), 0);
    EXPECT_EQ(rowOf(t, rec.data()).kod, "K" + std::to_string(i + 1));
  }
}

TEST_P(ChangesTest, ATransactionOfAKilledProcessIsRolledBackByTheNextOpen) {
  makeTable();
  std::map<std::string, Row> before;
  for (int i = 1; i <= 6; ++i) {
    Row r{"K" + std::to_string(i), "n", i, std::string(50 * i, 'm'), std::string(2000, 'b')};
    ASSERT_GT(append(*table_, r), 0);
    before[r.kod] = r;
  }
  table_.reset();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child changes the table inside a transaction, writes its pages and dies.
    TVuvBaseTable t(&services_);
    if (!openTabla(t)) _exit(2);
    services_.SetIsolationLevel(tilReadCommited);
    for (int i = 0; i < 20; ++i)
      if (append(t, {"N" + std::to_string(i), "uj", i, "uj memo", "uj blob"}) <= 0) _exit(3);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()));
    const std::vector<std::int32_t> nos = recordNos(t);
    t.ReadRecord(nos[1], rec.data());
    std::vector<std::uint8_t> orig = rec;
    TVuvBlobDataList memo{{kJegyzet, "megvaltozott", String()}};
    if (t.ReplaceRecord(rec.data(), orig.data(), memo, nos[1]) != 0) _exit(4);
    t.ReadRecord(nos[2], rec.data());
    if (t.DeleteRecord(rec.data(), nos[2]) != 0) _exit(5);
    if (t.Flush(1) < 0) _exit(6);
    raise(SIGKILL);
    _exit(7);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << WEXITSTATUS(status);
  table_ = openTable("Tabla.tdbt");
  expectModel(*table_, before);
  EXPECT_FALSE(fs::exists(dir_ / "Tabla.tdbr"));
}

// A writer posting without a pause keeps its write lock; it is killed at a random moment,
// round after round (VELORIN_KILL_ROUNDS rounds, a few by default). Every post that its write
// window had written before the kill is in the table, which opens and checks clean; nothing
// but whole posts is there.
TEST_P(ChangesTest, AWriterKilledWhilePostingWithoutAPauseKeepsWhatItsWindowWrote) {
  makeTable();
  table_.reset();
  const char* env = std::getenv("VELORIN_KILL_ROUNDS");
  const int rounds = env && std::atoi(env) > 0 ? std::atoi(env) : 3;
  std::random_device seed;
  std::mt19937 rng(seed());
  struct Confirmed {
    std::int32_t key;
    std::uint32_t windows;
  };
  std::set<std::int32_t> kept;  // every post known to be in the table
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const std::int32_t base = round * 100000;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipeFds[0]);
      services_.SetStationId(100 + round);
      TVuvBaseTable t(&services_);
      if (!openTabla(t)) _exit(2);
      for (std::int32_t key = base;; ++key) {
        if (append(t, {"K" + std::to_string(key), "n", key, "", ""}) <= 0) _exit(3);
        const Confirmed c{key, t.WindowWrites()};
        if (::write(pipeFds[1], &c, sizeof c) != static_cast<ssize_t>(sizeof c)) _exit(4);
      }
    }
    ::close(pipeFds[1]);
    // The kill comes after a random number of confirmed posts (read from the pipe).
    const int before = static_cast<int>(rng() % 3000) + 1;
    std::vector<Confirmed> confirmed;
    Confirmed c{};
    while (static_cast<int>(confirmed.size()) < before && ::read(pipeFds[0], &c, sizeof c) == sizeof c)
      confirmed.push_back(c);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended with " << WEXITSTATUS(status);
    while (::read(pipeFds[0], &c, sizeof c) == sizeof c) confirmed.push_back(c);
    ::close(pipeFds[0]);
    // A window that wrote at the end of a post wrote that post and every one before it.
    std::int32_t written = base - 1;
    std::uint32_t windows = 0;
    for (const Confirmed& each : confirmed) {
      if (each.windows > windows) written = each.key;
      windows = each.windows;
    }
    for (std::int32_t key = base; key <= written; ++key) kept.insert(key);

    table_ = openTable("Tabla.tdbt");
    ASSERT_TRUE(table_->Active());
    EXPECT_EQ(checkRows(*table_), std::vector<std::string>{});
    const std::map<std::string, Row> rows = contents(*table_);
    std::set<std::int32_t> present;
    for (const auto& [kod, row] : rows) {
      EXPECT_EQ(kod, "K" + std::to_string(row.szam));
      EXPECT_EQ(row.nev, "n");
      present.insert(row.szam);
    }
    for (std::int32_t key : kept) EXPECT_TRUE(present.count(key)) << "post " << key << " lost";
    // Nothing but posts the writer made: at most one more than it confirmed, in order.
    const std::int32_t last = confirmed.empty() ? base - 1 : confirmed.back().key;
    for (std::int32_t key : present) {
      if (key < base) EXPECT_TRUE(kept.count(key)) << key;
      else EXPECT_LE(key, last + 1);
      if (key >= base) kept.insert(key);
    }
    table_.reset();
  }
}

// A writer killed at any single write of a flush that splits leaves and the root of a tree
// data file: the next open finds the records as before that flush or as after it, with clean
// indexes and a clean check. Every write of the flush is hit in turn, those of the data file
// and those of the page journal beside it (which goes whole before the data file's first
// page: a kill among the data file's pages leaves it complete, so the flush is finished).
TEST_P(ChangesTest, AWriterKilledAtAnyWriteOfAFlushLeavesTheTableAsBeforeOrAfterIt) {
  if (!tree()) GTEST_SKIP() << "a heap data file orders its writes instead";
  makeTable();
  std::map<std::string, Row> before;
  for (int i = 0; i < 30; ++i) {
    const Row r{"A" + std::to_string(1000 + i), "n" + std::to_string(i % 7), i, "", ""};
    ASSERT_GT(append(*table_, r), 0);
    before[r.kod] = r;
  }
  table_.reset();
  ASSERT_FALSE(fs::exists(dir_ / "Tabla.tdbp"));
  std::vector<Row> added;
  std::map<std::string, Row> after = before;
  for (int i = 0; i < 200; ++i) {
    added.push_back({"B" + std::to_string(1000 + i), "m" + std::to_string(i % 5), i, "", ""});
    after[added.back().kod] = added.back();
  }
  // The table's files before the flush, put back before every round.
  const fs::path saved = dir_ / "saved";
  fs::create_directories(saved);
  for (const auto& e : fs::directory_iterator(dir_))
    if (e.is_regular_file()) fs::copy_file(e.path(), saved / e.path().filename());
  auto restore = [&] {
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.is_regular_file()) fs::remove(e.path());
    for (const auto& e : fs::directory_iterator(saved)) fs::copy_file(e.path(), dir_ / e.path().filename());
  };
  const String data = u"Tabla.tdbt", journal = u"Tabla.tdbp";
  // One writer: it appends the new records on a clock that stands still (no write window
  // comes between), then flushes them all at once; the Nth write of File from the flush on
  // kills it (none when Nth is 0: it sends how many writes each file got and ends).
  auto writer = [&](const String& File, int Nth, int Pipe) {
    rtl::ManualClock still;
    rtl::ClockOverride clock(still);
    services_.SetStationId(200 + Nth);
    TVuvBaseTable t(&services_);
    if (!openTabla(t)) _exit(2);
    for (const Row& r : added)
      if (append(t, r) <= 0) _exit(3);
    files_.record(true);
    if (Nth > 0) files_.addFault(testsupport::FaultOp::Write, Nth).mode(testsupport::FaultMode::Kill).onFile(File);
    if (t.Flush(1) < 0) _exit(4);
    int counts[2] = {0, 0};
    for (const testsupport::FaultCall& c : files_.recorded())
      if (c.Op == testsupport::FaultOp::Write) {
        counts[0] += c.FileName == data;
        counts[1] += c.FileName == journal;
      }
    if (::write(Pipe, counts, sizeof counts) != static_cast<ssize_t>(sizeof counts)) _exit(5);
    _exit(0);
  };
  // The writes of the flush, counted by a writer that is not killed.
  int counts[2] = {0, 0};
  {
    restore();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      writer(data, 0, fds[1]);
    }
    ::close(fds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer ended with " << status;
    ASSERT_EQ(::read(fds[0], counts, sizeof counts), static_cast<ssize_t>(sizeof counts));
    ::close(fds[0]);
  }
  // The flush writes the header, the leaves split from the first one and the new root.
  ASSERT_GE(counts[0], 4);
  struct Case {
    String file;
    int nth;
    bool finished;  // the flush counts as done: the table holds the new records
  };
  std::vector<Case> cases;
  for (int n = 1; n <= counts[0]; ++n) cases.push_back({data, n, true});
  // The journal's last write marks it finished, after the data file's pages.
  for (int n = 1; n <= counts[1]; ++n) cases.push_back({journal, n, n == counts[1]});
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::toUtf8(c.file) + " write " + std::to_string(c.nth));
    restore();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) writer(c.file, c.nth, -1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "writer ended with " << status;
    table_ = openTable("Tabla.tdbt");
    ASSERT_TRUE(table_->Active());
    const std::vector<std::string> findings = checkRows(*table_);
    EXPECT_EQ(findings, std::vector<std::string>{});
    const std::map<std::string, Row> rows = contents(*table_);
    // Whole: the records before the flush or after it, nothing in between.
    ASSERT_TRUE(rows == before || rows == after)
        << rows.size() << " records, neither the " << before.size() << " before nor the " << after.size() << " after";
    EXPECT_EQ(rows == after, c.finished) << rows.size() << " records";
    expectModel(*table_, rows == after ? after : before);
    table_.reset();
    // The last session leaves no finished journal behind.
    EXPECT_FALSE(fs::exists(dir_ / "Tabla.tdbp"));
  }
}

// A tree table's page journal on the operating system's files, with the lock files on a file
// system of their own, the table named by its full path (the folder's file system) or by its
// name in a data folder: a complete journal that another process left is replayed by the next
// open (the replay marks it finished), and a journal that another session's flush made while
// this one was logged in is deleted by this one when it leaves last. Both journals are made
// after this process last read the folder's names.
TEST_P(ChangesTest, APageJournalMadeByAnotherProcessIsReplayedAtOpenAndTidiedByTheLastSession) {
  if (!tree()) GTEST_SKIP() << "only a tree data file writes through a page journal";
  makeTable();
  table_.reset();
  const fs::path journal = dir_ / "Tabla.tdbp", data = dir_ / "Tabla.tdbt";
  auto magicOf = [](const fs::path& File) {
    std::uint32_t magic = 0xFFFFFFFF;
    std::ifstream in(File, std::ios::binary);
    in.read(reinterpret_cast<char*>(&magic), 4);
    return in ? magic : 0xFFFFFFFF;
  };
  // Runs Body in a child process and waits for its end; the child's exit code is the answer.
  auto inChild = [](const std::function<int()>& Body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(Body());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  };
  struct Naming {
    const char* what;
    bool fullPath;
    const char* prefix;  // of the codes this round appends
  };
  std::int32_t records = 0;
  for (const Naming& n : {Naming{"full path", true, "F"}, Naming{"name in the data folder", false, "N"}}) {
    SCOPED_TRACE(n.what);
    ZazOSFileSystem osFiles;
    TVuvServices services{1};
    testsupport::useFolderDatabase(services, dir_, &osFiles);
    const String name = n.fullPath ? path("Tabla.tdbt") : String(u"Tabla.tdbt");
    auto openAs = [&](std::int64_t Station) {
      services.SetStationId(Station);
      auto t = std::make_unique<TVuvBaseTable>(&services);
      t->SetFileName(name);
      t->SetRights(0x0F);
      std::int16_t r = t->Open(false);
      if (r >= 0) r = t->Setup(false);
      EXPECT_GE(r, 0) << rtl::toUtf8(services.LastErrorMsg());
      return t;
    };
    // An open and close first: this process reads the folder's names before the journals.
    openAs(1).reset();
    ASSERT_FALSE(fs::exists(journal));
    const std::string dataBefore = testsupport::fileBytes(data);

    // A writer that died after its journal was complete: the journal holds the first page of
    // the data file as it is, so a replay changes nothing but the journal's mark.
    ASSERT_EQ(inChild([&] {
                ZazOSFileSystem files;
                TVuvPageJournal j(files, rtl::fromUtf8(journal.string()));
                j.Begin(8192, static_cast<std::int64_t>(dataBefore.size()));
                j.Add(0, reinterpret_cast<const std::uint8_t*>(dataBefore.data()), 8192);
                return j.Write() ? 0 : 1;
              }),
              0);
    ASSERT_EQ(magicOf(journal), TVuvPageJournal::kMagic);
    {
      auto t = openAs(1);
      ASSERT_TRUE(t->Active());
      EXPECT_EQ(magicOf(journal), 0u) << "the open replays the complete journal";
      EXPECT_EQ(t->RecordCount(), records);
    }
    EXPECT_FALSE(fs::exists(journal)) << "the last session deletes the finished journal";
    EXPECT_EQ(testsupport::fileBytes(data), dataBefore);

    // Another session writes (through the journal) while this one is logged in, and leaves
    // first; this one leaves last.
    {
      auto t = openAs(1);
      ASSERT_TRUE(t->Active());
      t->CheckUnlock(TickCount() + 1000);
      ASSERT_EQ(inChild([&] {
                  auto w = openAs(2);
                  if (!w->Active()) return 2;
                  for (int i = 0; i < 200; ++i)
                    if (append(*w, {n.prefix + std::to_string(i), "n", i, "", ""}) <= 0) return 3;
                  w.reset();
                  return 0;
                }),
                0);
      ASSERT_TRUE(fs::exists(journal)) << "the writer's flushes went through the journal, and it was not last";
      EXPECT_EQ(magicOf(journal), 0u);
      records += 200;
    }
    EXPECT_FALSE(fs::exists(journal)) << "the last session deletes the journal made while it was logged in";
  }
  table_ = openTable("Tabla.tdbt");
  EXPECT_EQ(table_->RecordCount(), records);
  EXPECT_EQ(checkRows(*table_), std::vector<std::string>{});
}

TEST_P(ChangesTest, TwoProcessesAppendTenThousandRecordsEach) {
  makeTable();
  table_.reset();
  constexpr int kEach = 10000;
  std::vector<pid_t> children;
  for (int p = 1; p <= 2; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      services_.SetStationId(p + 1);
      TVuvBaseTable t(&services_);
      if (!openTabla(t)) _exit(2);
      for (int i = 0; i < kEach; ++i) {
        const Row r{"P" + std::to_string(p) + "-" + std::to_string(i), "n" + std::to_string(i % 97), i, "", ""};
        std::int32_t no = append(t, r);
        for (int tries = 0; no == -104 && tries < 100; ++tries) no = append(t, r);
        if (no <= 0) _exit(3);
        // What the catalog's unlock thread does: the lock goes when the table idles.
        if (i % 50 == 49) t.CheckUnlock(TickCount() + 1000);
      }
      t.Close();
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }
  table_ = openTable("Tabla.tdbt");
  std::map<std::string, Row> model;
  for (int p = 1; p <= 2; ++p)
    for (int i = 0; i < kEach; ++i) {
      const Row r{"P" + std::to_string(p) + "-" + std::to_string(i), "n" + std::to_string(i % 97), i, "", ""};
      model[r.kod] = r;
    }
  expectModel(*table_, model);
}

TEST_P(ChangesTest, AFailingUndoStepKeepsTheRestOfTheLogForTheNextOpen) {
  makeTable();
  ASSERT_GT(append(*table_, {"A", "a", 1, "", ""}), 0);
  services_.SetIsolationLevel(tilReadCommited);
  std::vector<std::int32_t> added;
  for (const char* kod : {"N1", "N2", "N3"}) added.push_back(append(*table_, {kod, "n", 2, "m", "b"}));
  services_.SetIsolationLevel(tilNone);
  // Another accessor edits N2: its insert cannot be undone now.
  tabletest::RecordingListener editor;
  editor.editing = added[1];
  table_->AddAccessor(&editor);
  const String log = table_->RedoLog()->FileName();
  EXPECT_EQ(table_->UndoModifications(), -105);
  table_->RemoveAccessor(&editor);
  EXPECT_EQ(contents(*table_).size(), 3u);  // A, N1 and N2: N3 was undone
  ASSERT_TRUE(files_.FileExists(log));
  // The next open undoes what is left, N2 and N1, and only that.
  table_.reset();
  table_ = openTable("Tabla.tdbt");
  EXPECT_FALSE(files_.FileExists(log));
  expectModel(*table_, {{"A", {"A", "a", 1, "", ""}}});
}

TEST_P(ChangesTest, AFailingRuleAfterADeleteIsReported) {
  makeTable();
  ASSERT_GT(append(*table_, {"A", "a", 1, "", ""}), 0);
  ASSERT_GT(append(*table_, {"B", "b", 2, "", ""}), 0);
  std::vector<bool> calls;
  table_->FOnExecuteDeleteIntegrityRules = [&](TVuvRelation* R, const std::uint8_t*, const std::uint8_t*, bool Before) {
    calls.push_back(Before);
    return Before ? std::int16_t(0) : R->Services()->SetLastError(52, {String(u"cascade")});
  };
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(table_->RecordSize()));
  const std::int32_t no = recordNos(*table_)[0];
  ASSERT_EQ(table_->ReadRecord(no, rec.data()), 0);
  EXPECT_EQ(table_->DeleteRecord(rec.data(), no), -52);
  EXPECT_EQ(calls, (std::vector<bool>{true, false}));
  table_->FOnExecuteDeleteIntegrityRules = nullptr;
  expectModel(*table_, {{"B", {"B", "b", 2, "", ""}}});
}

TEST_P(ChangesTest, ACommittedTransactionKeepsItsChangesAndDropsTheLog) {
  makeTable();
  TVuvBaseTable& t = *table_;
  services_.SetIsolationLevel(tilReadCommited);
  ASSERT_GT(append(t, {"A", "a", 1, "m", "b"}), 0);
  const String log = t.RedoLog()->FileName();
  services_.SetIsolationLevel(tilNone);
  EXPECT_EQ(t.CommitModifications(), 0);
  EXPECT_FALSE(files_.FileExists(log));
  expectModel(t, {{"A", {"A", "a", 1, "m", "b"}}});
}

// ---- Emptying, checking and repair ------------------------------------------------------------------

TEST_P(ChangesTest, ClearDatEmptiesRecordsValuesAndEveryIndexWhateverTheIndexRight) {
  makeTable();
  for (int i = 0; i < 20; ++i) ASSERT_GT(append(*table_, {"K" + std::to_string(i), "n", i, "memo", "blob"}), 0);
  table_.reset();
  table_ = openTable("Tabla.tdbt", tarAppend | tarEdit | tarDelete);  // without the index right
  tabletest::RecordingListener listener;
  table_->AddAccessor(&listener);
  EXPECT_EQ(table_->ClearDat(), 20);
  EXPECT_EQ(listener.events, std::vector<std::string>{"emptied"});
  table_->RemoveAccessor(&listener);
  expectModel(*table_, {});
  // The next record gets record id 1.
  TVuvBlobDataList blobs;
  Row r{"X", "x", 1, "", ""};
  auto rec = recordOf(*table_, r, blobs);
  ASSERT_EQ(table_->SetAutoNum(rec.data()), 0);
  std::int32_t id = 0;
  table_->GetRecordId(rec.data(), id);
  EXPECT_EQ(id, 1);
}

TEST_P(ChangesTest, CheckReportsIndexesThatDisagreeWithTheRecords) {
  makeTable();
  TVuvBaseTable& t = *table_;
  for (int i = 0; i < 6; ++i) ASSERT_GT(append(t, {"K" + std::to_string(i), "n" + std::to_string(i), i, "", ""}), 0);
  // Take one item out of the name index behind the table's back.
  const std::int16_t byNev = t.GetIndexNo(u"ByNev");
  ASSERT_TRUE(t.CheckIndexOpen(byNev, true));
  TVuvIndexFile* f = t.GetIndexFile(byNev);
  storage::IndexInfoPtr item = f->CreateLongIndexInfo();
  ASSERT_EQ(f->Erster_Index(item.get()), 0);
  ASSERT_EQ(t.BeginWrite(true), 0);
  ASSERT_GE(f->Loesche_Index(item.get()), 0);
  t.EndWrite();
  EXPECT_EQ(checkRows(t), (std::vector<std::string>{"ByNev: 2 Index has wrong number of items",
                                                    "ByNev: 1 Index does not include all table records"}));
  // Repair: every index built again from the records.
  EXPECT_EQ(t.RegenIndex(nullptr), 0);
  EXPECT_EQ(checkRows(t), std::vector<std::string>{});
}

TEST_P(ChangesTest, CheckFindsAFreeListCycleAndAChainUsedTwice) {
  makeTable();
  TVuvBaseTable& t = *table_;
  for (int i = 0; i < 4; ++i) ASSERT_GT(append(t, {"K" + std::to_string(i), "n", i, std::string(600, 'm'), ""}), 0);
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()));
  std::vector<std::int32_t> nos = recordNos(t);
  ASSERT_EQ(t.ReadRecord(nos[3], rec.data()), 0);
  ASSERT_EQ(t.DeleteRecord(rec.data(), nos[3]), 0);  // its memo chain goes to the free list
  EXPECT_EQ(checkRows(t), std::vector<std::string>{});
  EXPECT_EQ(t.CheckBlockedBinaryFile(nullptr, 7, t.Memo()), 0);
  // Record 2 names the chain of record 1 (its own chain is left unused).
  ASSERT_EQ(t.ReadRecord(nos[0], rec.data()), 0);
  std::int32_t chain = 0;
  t.GetBlockIdx(rec.data(), kJegyzet, chain);
  ASSERT_EQ(t.ReadRecord(nos[1], rec.data()), 0);
  t.SetBlockIdx(rec.data(), kJegyzet, chain);
  ASSERT_EQ(t.BeginWrite(true), 0);
  ASSERT_EQ(t.DataFile()->WriteRecord(nos[1], rec.data()), 0);
  t.EndWrite();
  std::vector<std::string> rows = checkRows(t);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], "Memo: 2 Record " + std::to_string(nos[1]) + ", field Jegyzet - Block is used twice.");
  EXPECT_EQ(t.CheckBlockedBinaryFile(nullptr, 7, t.Memo()), 7);
  // The head of the free list linked to itself (memo blocks of 256 bytes, not enciphered).
  t.CheckUnlock(TickCount() + 1000);
  table_.reset();
  const fs::path memo = dir_ / "Tabla.tdbm";
  std::int32_t head = 0;
  {
    std::FILE* f = std::fopen(memo.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(&head, 4, 1, f), 1u);
    ASSERT_GT(head, 0);
    std::fseek(f, head * 256L, SEEK_SET);
    std::fwrite(&head, 4, 1, f);
    std::fclose(f);
  }
  table_ = openTable("Tabla.tdbt");
  rows = checkRows(*table_);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "Memo: 1 Freelist contains cycles"), 1);
  // A table without memo or blob columns counts only its index steps and writes no storage rows.
  TVuvBaseTable plain(&services_);
  plain.SetFileName(path("Sima.tdbt"));
  ASSERT_EQ(plain.AddColumn(u"Nev", 1, 10, 0, u"", u""), 0);
  ASSERT_EQ(plain.NewFile(&files_, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(plain.CheckBlockedBinaryFile(&report(), 7, nullptr), 2);
  EXPECT_EQ(checkRows(plain), std::vector<std::string>{});
}

TEST_P(ChangesTest, CheckStopsWhenTheProgressFunctionSaysSo) {
  makeTable();
  TVuvBaseTable& t = *table_;
  TVuvBaseTable& rep = report();
  std::vector<std::pair<int, int>> calls;
  EXPECT_EQ(t.Check(&rep,
                    [&](std::int32_t Done, std::int32_t Total) -> std::int16_t {
                      calls.emplace_back(Done, Total);
                      return Done == 2 ? 1 : 0;
                    }),
            0);
  // Memo, blob and one step per index; the second one (the blob) stops the check.
  int steps = 2;
  for (TVuvIndexNo i = t.FirstIndexNo(); i <= t.LastIndexNo(); ++i) steps += t.GetIndexFile(i) ? 1 : 0;
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, steps}, {2, steps}}));
  ASSERT_EQ(rep.RecordCount(), 1);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(rep.RecordSize()));
  ASSERT_EQ(rep.ReadRecord(1, row.data()), 0);
  String obj, sev, msg;
  rep.GetAsStringW(row.data(), 3, obj);
  rep.GetAsStringW(row.data(), 4, sev);
  rep.GetAsStringW(row.data(), 5, msg);
  EXPECT_EQ(obj + u" " + sev + u" " + msg, u"Blob 0 user terminated table analysis");
}

TEST_P(ChangesTest, CreateUserIndexRefusesSystemAndTemporaryNames) {
  makeTable();
  for (const char16_t* name : {u"sys_Valami", u"tmp001"}) {
    EXPECT_EQ(table_->CreateUserIndex(name, u"Nev", false, 0, nullptr), -176);
  }
  EXPECT_GE(table_->CreateUserIndex(u"BySzam.tdbi", u"Szam", false, 0, nullptr), 0);
  EXPECT_GE(table_->GetIndexNo(u"BySzam"), 0);
}

}  // namespace

namespace {

// A log that a session left, damaged in one value: it is checked whole before anything of it
// is undone; the table does not open, the error (2) names the log, and nothing reached the
// table (without the log it opens as it was).
TEST_P(ChangesTest, ADamagedLeftoverLogIsNotAppliedAndNamesTheLog) {
  makeTable();
  std::map<std::string, Row> before;
  for (int i = 1; i <= 3; ++i) {
    Row r{"K" + std::to_string(i), "n" + std::to_string(i), i, "", ""};
    ASSERT_GT(append(*table_, r), 0);
    before[r.kod] = r;
  }
  // One update in a transaction: the log holds the action (kind, record number, image) at 8.
  services_.SetIsolationLevel(tilReadCommited);
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(table_->RecordSize()));
  const std::int32_t second = recordNos(*table_)[1];
  ASSERT_EQ(table_->ReadRecord(second, rec.data()), 0);
  std::vector<std::uint8_t> orig = rec;
  table_->SetAsStringA(rec.data(), kNev, "masik", false);
  TVuvBlobDataList none;
  ASSERT_EQ(table_->ReplaceRecord(rec.data(), orig.data(), none, second), 0);
  const String log = table_->RedoLog()->FileName();
  // The log's actions wait in memory until the table's pages are written; written now.
  ASSERT_TRUE(table_->RedoLog()->syncToDisk());
  std::string logBytes;
  {
    std::ifstream in(rtl::toUtf8(log), std::ios::binary);
    logBytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  services_.SetIsolationLevel(tilNone);
  ASSERT_EQ(table_->UndoModifications(), 0);
  const TVuvColumnDef* nev = table_->GetColumnDef(kNev);
  const std::size_t lengthAt = 13 + static_cast<std::size_t>(nev->Position) + (nev->HasNullByte() ? 1 : 0);
  ASSERT_EQ(logBytes[8], 1);
  ASSERT_EQ(logBytes[lengthAt], 2);  // "n2"
  table_.reset();
  struct Damage {
    const char* what;
    std::size_t at;
    std::int32_t value;
    int width;
  } damages[] = {{"a text length of 229 in a column of 30", lengthAt, 229, 1},
                 {"a record number beyond the file", 9, 1000, 4}};
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::string damaged = logBytes;
    std::memcpy(damaged.data() + d.at, &d.value, static_cast<std::size_t>(d.width));
    std::ofstream(rtl::toUtf8(log), std::ios::binary | std::ios::trunc) << damaged;
    auto t = std::make_unique<TVuvBaseTable>(&services_);
    t->SetFileName(path("Tabla.tdbt"));
    t->SetRights(0x0F);
    services_.ClearLastError();
    std::int16_t r = t->Open(false);
    if (r >= 0) r = t->Setup(false);
    EXPECT_EQ(r, -2);
    EXPECT_EQ(services_.LastErrorCode(), 2);
    EXPECT_NE(services_.LastErrorMsg().find(log), String::npos) << rtl::toUtf8(services_.LastErrorMsg());
    t.reset();
    EXPECT_TRUE(files_.FileExists(log));
    ASSERT_TRUE(files_.DeleteFile(log));
    table_ = openTable("Tabla.tdbt");
    expectModel(*table_, before);
    table_.reset();
  }
}

// The rollback writes and syncs the undone pages before it deletes the log: a crash at the
// first write of the data file after the rollback began leaves the log, and the next open
// rolls the transaction back again.
TEST_P(ChangesTest, ACrashWhileARollbackWritesItsPagesLeavesTheLogForTheNextOpen) {
  makeTable();
  std::map<std::string, Row> before;
  for (int i = 1; i <= 4; ++i) {
    Row r{"K" + std::to_string(i), "n", i, "memo", "blob"};
    ASSERT_GT(append(*table_, r), 0);
    before[r.kod] = r;
  }
  table_.reset();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    TVuvBaseTable t(&services_);
    if (!openTabla(t)) _exit(2);
    services_.SetIsolationLevel(tilReadCommited);
    for (int i = 0; i < 30; ++i)
      if (append(t, {"N" + std::to_string(i), "uj", i, "uj memo", "uj blob"}) <= 0) _exit(3);
    // The transaction's pages are on the disk, as a lowered lock leaves them.
    if (t.Flush(1) < 0) _exit(4);
    services_.SetIsolationLevel(tilNone);
    // The first write of the data file's pages: a tree's flush of several pages begins with
    // its page journal.
    files_.addFault(testsupport::FaultOp::Write)
        .mode(testsupport::FaultMode::Kill)
        .onFile(tree() ? u"Tabla.tdbp" : u"Tabla.tdbt");
    t.UndoModifications();
    t.Close();
    _exit(5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << WEXITSTATUS(status);
  table_ = openTable("Tabla.tdbt");
  expectModel(*table_, before);
  EXPECT_FALSE(fs::exists(dir_ / "Tabla.tdbr"));
}

// A rollback whose undone pages reached the disk, but whose process died before it deleted the
// log: the next open finds the log again and must not undo the same actions a second time (a
// heap's deleted record appended twice, the record moved in its place deleted as if inserted).
TEST_P(ChangesTest, ACrashAfterARollbackSyncedItsPagesDoesNotUndoItTwice) {
  makeTable();
  std::map<std::string, Row> before;
  for (int i = 1; i <= 6; ++i) {
    Row r{"K" + std::to_string(i), "n" + std::to_string(i), i, std::string(40 * i, 'm'), std::string(900, 'b')};
    ASSERT_GT(append(*table_, r), 0);
    before[r.kod] = r;
  }
  const std::vector<std::int32_t> numbersBefore = recordNos(*table_);
  table_.reset();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    TVuvBaseTable t(&services_);
    // A new memo for the third record.
    if (const int failed = changeInTransaction(t, {"N1", "uj", 7, "uj memo", "uj blob"},
                                               {{kJegyzet, "megvaltozott", String()}}))
      _exit(failed);
    // The rollback writes and syncs its pages; the process dies as it deletes the log.
    files_.addFault(testsupport::FaultOp::Delete).mode(testsupport::FaultMode::Kill).onFile(u"Tabla.tdbr");
    t.UndoModifications();
    _exit(8);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << WEXITSTATUS(status);
  ASSERT_TRUE(fs::exists(dir_ / "Tabla.tdbr"));
  table_ = openTable("Tabla.tdbt");
  expectModel(*table_, before);
  EXPECT_EQ(recordNos(*table_), numbersBefore);
  EXPECT_FALSE(fs::exists(dir_ / "Tabla.tdbr"));
}

// A writer killed at its log's first write, the header, leaves a file too short to be a log.
// The next open finds nothing to undo in it and deletes it, as the session that proved its
// writer gone; the records are as before and a later transaction makes its log anew.
TEST_P(ChangesTest, ALogKilledAtItsHeaderIsDeletedByTheNextOpen) {
  makeTable();
  std::map<std::string, Row> before;
  for (int i = 1; i <= 3; ++i) {
    Row r{"K" + std::to_string(i), "n" + std::to_string(i), i, "memo", ""};
    ASSERT_GT(append(*table_, r), 0);
    before[r.kod] = r;
  }
  table_.reset();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    TVuvBaseTable t(&services_);
    if (!openTabla(t)) _exit(2);
    services_.SetIsolationLevel(tilReadCommited);
    files_.addFault(testsupport::FaultOp::Write).mode(testsupport::FaultMode::Kill).onFile(u"Tabla.tdbr");
    append(t, {"N1", "uj", 9, "", ""});
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << WEXITSTATUS(status);
  ASSERT_TRUE(fs::exists(dir_ / "Tabla.tdbr"));
  ASSERT_LT(fs::file_size(dir_ / "Tabla.tdbr"), 8u);
  table_ = openTable("Tabla.tdbt");
  EXPECT_FALSE(fs::exists(dir_ / "Tabla.tdbr"));
  expectModel(*table_, before);
  services_.SetIsolationLevel(tilReadCommited);
  ASSERT_GT(append(*table_, {"N2", "uj", 10, "", ""}), 0);
  EXPECT_TRUE(fs::exists(dir_ / "Tabla.tdbr"));
  EXPECT_EQ(table_->CommitModifications(), 0);
  services_.SetIsolationLevel(tilNone);
  EXPECT_FALSE(fs::exists(dir_ / "Tabla.tdbr"));
  before["N2"] = {"N2", "uj", 10, "", ""};
  expectModel(*table_, before);
}

// A rollback killed at any one of its writes (the log's mark, the memo, blob, data and index
// files, in whatever order they go): the next open undoes what is left, and the table holds
// the records and values it held before the transaction, with every block of the memo and blob
// files either in a chain or free (the check finds nothing). The transaction deletes, appends
// and replaces values, reusing blocks that an earlier delete freed.
TEST_P(ChangesTest, ARollbackKilledAtAnyOfItsWritesIsCompletedByTheNextOpen) {
  makeTable();
  std::map<std::string, Row> before;
  for (int i = 1; i <= 6; ++i) {
    Row r{"K" + std::to_string(i), "n" + std::to_string(i), i, std::string(300 * i, 'm'), std::string(700 * i, 'b')};
    ASSERT_GT(append(*table_, r), 0);
    before[r.kod] = r;
  }
  {
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(table_->RecordSize()));
    const std::int32_t last = recordNos(*table_).back();
    ASSERT_EQ(table_->ReadRecord(last, rec.data()), 0);
    ASSERT_EQ(table_->DeleteRecord(rec.data(), last), 0);
    before.erase("K6");
  }
  table_.reset();
  // The files as the transaction finds them, put back before every round.
  const std::function<void()> restore = testsupport::keepFilesForRounds(dir_);
  const int lastKill = killAtEachWrite(
      2000, restore,
      [&](int kill) -> int {
        TVuvBaseTable t(&services_);
        if (const int failed = changeInTransaction(t, {"N1", "uj", 7, std::string(900, 'u'), std::string(5000, 'v')},
                                                   {{kJegyzet, std::string(1200, 'x'), String()},
                                                    {kAdat, std::string(3000, 'y'), String()}}))
          _exit(failed);
        files_.addFault(testsupport::FaultOp::Write, kill).mode(testsupport::FaultMode::Kill);
        _exit(t.UndoModifications() == 0 ? 0 : 8);
      },
      [&](bool) {
        table_ = openTable("Tabla.tdbt");
        expectModel(*table_, before);
        table_.reset();
        EXPECT_FALSE(fs::exists(dir_ / "Tabla.tdbr"));
        // The rollback wrote everything before the rule's write came.
      });
  EXPECT_GT(lastKill, 5);
}

// One transaction deletes every other record (a heap fills each gap with its last record),
// its pages written after each delete as a writer's write window leaves them; the writer is
// killed at its Nth write, for every N until the commit ends. A kill in the middle of a write
// of pages may leave a gap filled while the count still holds the record moved into it (two
// records of one code): the next opening undoes the transaction all the same, with whole
// indexes and a clean check.
TEST_P(ChangesTest, ManyDeletesOfATransactionKilledAtAnyWriteAreAllUndoneOrAllDone) {
  makeTable();
  std::map<std::string, Row> before, after;
  auto code = [](int I) { return "K" + std::string(I < 10 ? "0" : "") + std::to_string(I); };
  for (int i = 1; i <= 10; ++i) {
    const Row r{code(i), "nev " + std::to_string(i % 5), i, i % 4 == 0 ? std::string(300, 'm') : "", ""};
    ASSERT_GT(append(*table_, r), 0);
    before[r.kod] = r;
    if (i % 2 == 0) after[r.kod] = r;
  }
  table_.reset();
  const std::function<void()> restore = testsupport::keepFilesForRounds(dir_);
  const int lastKill = killAtEachWrite(
      2000, restore,
      [&](int kill) -> int {
        TVuvBaseTable t(&services_);
        if (!openTabla(t)) _exit(2);
        files_.addFault(testsupport::FaultOp::Write, kill).mode(testsupport::FaultMode::Kill);
        services_.SetIsolationLevel(tilReadCommited);
        std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()));
        for (int i = 1; i <= 10; i += 2) {
          std::int32_t no = 0;
          for (const std::int32_t n : recordNos(t)) {
            AnsiString kod;
            if (t.ReadRecord(n, rec.data()) != 0) _exit(3);
            t.GetAnsiString(rec.data(), kKod, kod);
            if (kod == code(i)) no = n;
          }
          if (no == 0 || t.ReadRecord(no, rec.data()) != 0 || t.DeleteRecord(rec.data(), no) != 0) _exit(4);
          if (t.Flush(1) < 0) _exit(5);
        }
        if (t.CommitModifications() != 0) _exit(6);
        services_.SetIsolationLevel(tilNone);
        _exit(0);
      },
      [&](bool finished) {
        table_ = openTable("Tabla.tdbt");
        ASSERT_TRUE(table_->Active()) << rtl::toUtf8(services_.LastErrorMsg());
        const bool done = contents(*table_) == after;
        EXPECT_TRUE(done || !finished);
        expectModel(*table_, done ? after : before);
        table_.reset();
      });
  EXPECT_GT(lastKill, 10);
}

// A writer that gives records new memo and blob values, empties some, deletes one and appends
// others (outside a transaction, or inside one it commits), or that empties the table, is
// killed at each write of its files in turn, until it runs to the end. The freed chains of the
// old values lie beside the new ones in the same files: the next session finds every record it
// did not touch with its own values, each one it touched as before or as after (a committed
// transaction or an emptying: the whole table), a clean check, and free lists that the next
// value is written through without harm.
TEST_P(ChangesTest, MemoAndBlobWritesKilledAtAnyWriteLeaveEveryRecordWithItsOwnValues) {
  makeTable();
  auto old = [](int I) {
    return Row{"K" + std::to_string(10 + I), "n" + std::to_string(I), I, std::string(200 + 90 * I, static_cast<char>('a' + I)),
               I % 3 == 0 ? std::string() : std::string(1500 * I, static_cast<char>('A' + I))};
  };
  auto changed = [](int I) {
    return Row{"K" + std::to_string(10 + I), "n" + std::to_string(I), 100 + I, std::string(1400 + I, 'm'),
               std::string(9000 + I, static_cast<char>('B' + I))};
  };
  std::map<std::string, Row> before;
  for (int i = 1; i <= 10; ++i) {
    ASSERT_GT(append(*table_, old(i)), 0);
    before[old(i).kod] = old(i);
  }
  table_.reset();
  // What the writer does: bigger values for K12, K15 and K18, none for K13, K14 deleted (a heap
  // moves the last record into its place), K21 and K22 appended.
  const std::set<int> replaced{2, 5, 8};
  const Row emptied{"K13", "n3", 3, "", ""};
  const std::vector<Row> appended{{"K21", "uj", 21, std::string(700, 'u'), std::string(6000, 'v')},
                                  {"K22", "uj", 22, "rovid", std::string(300, 'w')}};
  std::map<std::string, Row> after = before;
  for (int i : replaced) after[changed(i).kod] = changed(i);
  after["K13"] = emptied;
  after.erase("K14");
  for (const Row& r : appended) after[r.kod] = r;
  auto write = [&](TVuvBaseTable& T) {
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(T.RecordSize()));
    auto numberOf = [&](const std::string& Kod) {
      for (std::int32_t no : recordNos(T))
        if (T.ReadRecord(no, rec.data()) == 0 && rowOf(T, rec.data()).kod == Kod) return no;
      return 0;
    };
    // The code and the name stay, and so does a tree record's id.
    auto replace = [&](const Row& R) {
      const std::int32_t no = numberOf(R.kod);
      std::vector<std::uint8_t> next = rec;
      T.SetInt32(next.data(), kSzam, R.szam, false);
      TVuvBlobDataList blobs{{kJegyzet, R.jegyzet, String()}, {kAdat, R.adat, String()}};
      return no > 0 && T.ReplaceRecord(next.data(), rec.data(), blobs, no) == 0;
    };
    for (int i : replaced)
      if (!replace(changed(i))) return false;
    if (!replace(emptied)) return false;
    const std::int32_t gone = numberOf("K14");
    if (gone <= 0 || T.DeleteRecord(rec.data(), gone) != 0) return false;
    for (const Row& r : appended)
      if (append(T, r) <= 0) return false;
    return true;
  };
  const std::function<void()> restore = testsupport::keepFilesForRounds(dir_);
  struct Case {
    const char* name;
    bool transaction;
    std::function<bool(TVuvBaseTable&)> change;
    std::map<std::string, Row> after;
    bool whole;  // the table as before or as after, not record by record
  };
  const std::vector<Case> cases{{"outside a transaction", false, write, after, false},
                                {"in a committed transaction", true, write, after, true},
                                {"emptied", false, [](TVuvBaseTable& T) { return T.ClearDat() >= 0; }, {}, true}};
  for (const Case& c : cases) {
    // The rollback of a heap's append whose pages never reached the file cannot tell the
    // appended record from the one that the transaction's delete moved away from its place.
    if (c.transaction && !tree()) continue;
    SCOPED_TRACE(c.name);
    const int lastKill = killAtEachWrite(
        300, restore,
        [&](int kill) -> int {
          // The clock stands still: no write window comes between, the pages go as the table
          // closes (or at the commit).
          rtl::ManualClock still;
          rtl::ClockOverride clock(still);
          auto t = std::make_unique<TVuvBaseTable>(&services_);
          if (!openTabla(*t)) _exit(2);
          files_.addFault(testsupport::FaultOp::Write, kill).mode(testsupport::FaultMode::Kill);
          if (c.transaction) services_.SetIsolationLevel(tilReadCommited);
          if (!c.change(*t)) _exit(3);
          services_.SetIsolationLevel(tilNone);
          if (c.transaction && t->CommitModifications() != 0) _exit(4);
          t.reset();
          _exit(0);
        },
        [&](bool finished) {
          table_ = openTable("Tabla.tdbt");
          ASSERT_TRUE(table_->Active());
          EXPECT_EQ(checkRows(*table_), std::vector<std::string>{});
          std::map<std::string, Row> found = contents(*table_);
          if (finished || c.whole) {
            EXPECT_TRUE(found == c.after || (!finished && found == before))
                << found.size() << " records, " << (finished ? "not as after" : "neither as before nor as after");
          } else {
            for (const auto& [kod, row] : found)
              EXPECT_TRUE((before.count(kod) && row == before.at(kod)) || (c.after.count(kod) && row == c.after.at(kod)))
                  << row;
            for (const auto& [kod, row] : before)
              EXPECT_TRUE(found.count(kod) || !c.after.count(kod)) << kod << " lost";
          }
          // The free lists hold: the next value goes in beside every other one.
          const Row next{"K30", "kovetkezo", 30, std::string(3000, 'k'), std::string(20000, 'l')};
          ASSERT_GT(append(*table_, next), 0);
          found[next.kod] = next;
          expectModel(*table_, found);
          table_.reset();
        });
    EXPECT_GT(lastKill, 3);
  }
}

// A process killed while it builds an index (the index file made, the table's list of its
// indexes not yet written) leaves a file no index of the table names. The next session repairs
// the table after the dead writer: the file goes, so that the index can be made again.
TEST_P(ChangesTest, TheFileOfAnIndexWhoseBuildWasKilledGivesWayToTheIndexMadeAgain) {
  makeTable();
  std::map<std::string, Row> model;
  for (int i = 1; i <= 30; ++i) {
    const Row r{"K" + std::to_string(i), "n" + std::to_string(i % 7), i * 3 % 11, "", ""};
    ASSERT_GT(append(*table_, r), 0);
    model[r.kod] = r;
  }
  table_.reset();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    TVuvBaseTable t(&services_);
    if (!openTabla(t)) _exit(2);
    files_.addFault(testsupport::FaultOp::Write).mode(testsupport::FaultMode::Kill).onFile(u"Tabla!BySzam.tdbi");
    t.CreateUserIndex(u"BySzam", u"Szam", false, 0, nullptr);
    _exit(3);  // only when the kill never came
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  ASSERT_TRUE(fs::exists(dir_ / "Tabla!BySzam.tdbi"));
  table_ = openTable("Tabla.tdbt");
  EXPECT_LT(table_->GetIndexNo(u"BySzam"), 0);
  ASSERT_GE(table_->CreateUserIndex(u"BySzam", u"Szam", false, 0, nullptr), 0)
      << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_EQ(contents(*table_), model);
  EXPECT_EQ(checkRows(*table_), std::vector<std::string>{});
  table_.reset();
}

// A transfer as a workstation writes it on one table, inside one transaction: the sender's
// record replaced, the receiver's copy appended under a spare code, the receiver deleted (a
// heap moves the copy, its last record, into the gap) and the copy given the receiver's code
// back; a second transfer between two other records may follow; then the commit. The writer
// is killed at its Nth write for every N up to the write that would come after the commit,
// with its pages flushed once at the commit, after every step, or as a dirty-read writer
// lowers its write lock after every step. The next open finds the records as before the
// transaction or as after it, with clean indexes and a clean check.
void ChangesTest::transferKills(const std::vector<TransferVariant>& Variants) {
  ASSERT_NO_FATAL_FAILURE(makeTable());
  std::map<std::string, Row> before;
  auto code = [](int I) { return "K" + std::string(I < 10 ? "0" : "") + std::to_string(I); };
  for (int i = 1; i <= 40; ++i) {
    const Row r{code(i), "Ugyfel " + std::to_string(i), 1000, i % 3 == 0 ? std::string(200, 'm') : "", ""};
    ASSERT_GT(append(*table_, r), 0);
    before[r.kod] = r;
  }
  table_.reset();
  // Senders and receivers of the transfers: the second sender has a memo.
  const std::pair<std::string, std::string> pairs[] = {{"K05", "K10"}, {"K15", "K20"}};
  closeContainer();  // everything it holds in the file
  const std::function<void()> restore = testsupport::keepFilesForRounds(dir_);
  // The record of the given code, read into Rec: its number, or 0.
  auto find = [this](TVuvBaseTable& T, const std::string& Kod, std::vector<std::uint8_t>& Rec) {
    for (std::int32_t no : recordNos(T)) {
      if (T.ReadRecord(no, Rec.data()) != 0) return 0;
      AnsiString k;
      T.GetAnsiString(Rec.data(), kKod, k);
      if (k == Kod) return no;
    }
    return 0;
  };
  // The writer's steps; its exit code names the step that failed.
  auto transfer = [&](TVuvBaseTable& T, const TransferVariant& V, int Kill) -> int {
    if (!openTabla(T)) return 2;
    if (Kill > 0) files_.addFault(testsupport::FaultOp::Write, Kill).mode(testsupport::FaultMode::Kill);
    services_.SetIsolationLevel(V.flush == TransferVariant::Lowered ? tilDirtyRead : tilReadCommited);
    int step = 0;
    auto flushed = [&] {
      const bool chosen = V.flush == TransferVariant::Chosen && (V.after >> step++ & 1u) != 0;
      if (V.flush == TransferVariant::EachStep || chosen) return T.Flush(1) >= 0;
      // The reads a dirty-read write leaves end, and the lock is lowered as the unlock thread
      // lowers an idle table's lock (pages written and synced): the transaction goes on
      // without any lock of the table, its log open.
      if (V.flush == TransferVariant::Lowered) {
        while (T.CountReadLocks() > 0) T.EndRead();
        T.CheckUnlock(TickCount() + TVuvBaseTable::kUnlockDelay + 1);
        if (T.UnlockAction() != tltNone) return false;
      }
      return true;
    };
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(T.RecordSize()));
    TVuvBlobDataList none;
    for (int i = 0; i < V.transfers; ++i) {
      const Row& sender = before.at(pairs[i].first);
      const Row& receiver = before.at(pairs[i].second);
      const std::string spare = "S" + receiver.kod.substr(1);
      std::int32_t no = find(T, sender.kod, rec);
      if (no <= 0) return 3;
      std::vector<std::uint8_t> orig = rec;
      T.SetInt32(rec.data(), kSzam, sender.szam - 100, false);
      if (T.ReplaceRecord(rec.data(), orig.data(), none, no) != 0 || !flushed()) return 4;
      if (append(T, {spare, receiver.nev, receiver.szam + 100, std::string(700, 'j'), receiver.adat}) <= 0 || !flushed())
        return 5;
      no = find(T, receiver.kod, rec);
      if (no <= 0 || T.DeleteRecord(rec.data(), no) != 0 || !flushed()) return 6;
      no = find(T, spare, rec);
      if (no <= 0) return 7;
      orig = rec;
      T.SetAsStringA(rec.data(), kKod, receiver.kod, false);
      if (T.ReplaceRecord(rec.data(), orig.data(), none, no) != 0 || !flushed()) return 8;
    }
    if (T.CommitModifications() != 0) return 9;
    services_.SetIsolationLevel(tilNone);
    return 0;
  };
  for (const TransferVariant& v : Variants) {
    std::map<std::string, Row> after = before;
    for (int i = 0; i < v.transfers; ++i) {
      after[pairs[i].first].szam -= 100;
      after[pairs[i].second].szam += 100;
      after[pairs[i].second].jegyzet = std::string(700, 'j');
    }
    int kill = 1;
    for (;; ++kill) {
      SCOPED_TRACE(std::string(v.name) + ", killed at write " + std::to_string(kill));
      ASSERT_LT(kill, 3000);
      // No thread of the container may run while the process forks (the child opens its
      // own), nor may the container be open while its file is put back.
      closeContainer();
      restore();
      if (v.takeOver) {
        table_ = openTable("Tabla.tdbt");
        table_->CheckUnlock(TickCount() + 1000);  // its open's lock goes: the writer may write
      }
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        openContainer();
        TVuvBaseTable t(&services_);
        _exit(transfer(t, v, kill));
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      openContainer();
      const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      ASSERT_TRUE(finished || WIFSIGNALED(status)) << "writer ended with " << WEXITSTATUS(status);
      if (v.takeOver) {
        rtl::ManualClock clock;  // the wait for the dead writer's lock runs on an injected clock
        rtl::ClockOverride guard(clock);
        ASSERT_EQ(table_->BeginWrite(true), 0) << rtl::toUtf8(services_.LastErrorMsg());
        table_->EndWrite();
      } else {
        table_ = openTable("Tabla.tdbt");
      }
      const std::map<std::string, Row> rows = contents(*table_);
      std::string codes;
      for (const auto& [kod, row] : rows)
        if (!before.count(kod)) codes += " " + kod;
      EXPECT_TRUE(rows == before || rows == after) << rows.size() << " records, codes not there before:" << codes;
      expectModel(*table_, finished || rows == after ? after : before);
      table_.reset();
      if (finished || HasFailure()) break;
    }
    EXPECT_GT(kill, 5);
    // The variants after a failed one would only stop at their first kill.
    if (HasFailure()) return;
  }
}

TEST_P(ChangesTest, ATransferKilledAtAnyWriteLeavesTheRecordsAsBeforeOrAfterIt) {
  transferKills({{1, TransferVariant::AtCommit, false, "flushed at the commit, opened anew"},
                 {1, TransferVariant::EachStep, false, "flushed after every step, opened anew"},
                 {1, TransferVariant::EachStep, true, "flushed after every step, taken over"},
                 {2, TransferVariant::Lowered, false, "two transfers lowering the lock, opened anew"}});
}

// The pages of a transaction may reach the files after any of its steps, not only after each or
// none: a writer that works on without a pause writes them whenever an operation ends late
// enough. Every choice of the steps of one transfer after which the pages are written for a
// heap, whose undo of a delete must tell whether the record moved into the gap is still at the
// end; a single step for a tree, which files every record under its id.
TEST_P(ChangesTest, ATransferKilledAtAnyWriteWithItsPagesWrittenAfterAnyOfItsStepsLeavesTheRecordsAsBeforeOrAfterIt) {
  std::vector<TransferVariant> variants;
  static const char* const kNames[] = {
      "",  "after step 0", "after step 1", "after steps 0, 1", "after step 2", "after steps 0, 2",
      "after steps 1, 2", "after steps 0, 1, 2", "after step 3", "after steps 0, 3", "after steps 1, 3",
      "after steps 0, 1, 3", "after steps 2, 3", "after steps 0, 2, 3", "after steps 1, 2, 3"};
  for (std::uint32_t mask = 1; mask < 15; ++mask)
    if (!tree() || (mask & (mask - 1)) == 0) variants.push_back({1, TransferVariant::Chosen, false, kNames[mask], mask});
  transferKills(variants);
}

// The same inside a single-file database, whose commits go through the container's journal:
// the writer is killed at every write of the container and its journal.
TEST_P(ChangesTest, ATransferKilledAtAnyWriteInsideASingleFileDatabaseLeavesTheRecordsAsBeforeOrAfterIt) {
  useContainer();
  transferKills({{2, TransferVariant::Lowered, false, "two transfers lowering the lock, opened anew"}});
}

// An index whose stored item count is damaged: a count below one cannot include the item of
// the record that changes key, a count at the largest number cannot take one item more. The
// change fails with the index error and changes nothing.
TEST_P(ChangesTest, AnIndexItemCountThatCannotChangeByOneRefusesTheChange) {
  struct Case {
    std::int32_t count;
    bool append;  // else a record's name is replaced
  };
  const Case cases[] = {{INT32_MIN, false}, {0, false}, {INT32_MAX, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const std::string name = "Tabla" + std::to_string(++n) + ".tdbt";
    makeTable(name);
    for (int i = 1; i <= 3; ++i)
      ASSERT_GT(append(*table_, {"K" + std::to_string(i), "n" + std::to_string(i), i, "", ""}), 0);
    table_.reset();
    const fs::path index = dir_ / ("Tabla" + std::to_string(n) + "!ByNev.tdbi");
    constexpr std::int64_t kCountAt = 28;
    ASSERT_EQ(ZazMemory::ReadInt32(testsupport::fileBytes(index).data(), kCountAt), 3);
    testsupport::patchFile(index, kCountAt, c.count);
    table_ = openTable(name);
    TVuvBaseTable& t = *table_;
    const std::vector<std::int32_t> before = recordNos(t);
    services_.ClearLastError();
    if (c.append) {
      EXPECT_LT(append(t, {"K9", "n9", 9, "", ""}), 0);
    } else {
      std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()));
      ASSERT_EQ(t.ReadRecord(before[1], rec.data()), 0);
      std::vector<std::uint8_t> orig = rec;
      t.SetAsStringA(rec.data(), kNev, "uj nev", false);
      TVuvBlobDataList none;
      EXPECT_EQ(t.ReplaceRecord(rec.data(), orig.data(), none, before[1]), -5);
      EXPECT_EQ(services_.LastErrorCode(), 5);
    }
    EXPECT_EQ(recordNos(t), before);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()));
    ASSERT_EQ(t.ReadRecord(before[1], rec.data()), 0);
    EXPECT_EQ(rowOf(t, rec.data()).nev, "n2");
    TVuvIndexFile* f = nullptr;
    for (TVuvIndexNo i = t.FirstIndexNo(); i <= t.LastIndexNo(); ++i)
      if (t.GetIndexFile(i) && t.GetIndexFile(i)->Name() == u"ByNev" && t.CheckIndexOpen(i, true)) f = t.GetIndexFile(i);
    ASSERT_NE(f, nullptr);
    std::int32_t items = 0, wrong = 0;
    f->BTree->Check(items, wrong);
    EXPECT_EQ(items, 3);
    table_.reset();
  }
}

// An index that lacks the item of a record (a damaged index or record): changing the record's
// key fails with error 5 and changes nothing, rather than leave the new item beside a stale one.
TEST_P(ChangesTest, AReplaceWhoseOldIndexItemIsMissingFailsAndChangesNothing) {
  makeTable();
  for (int i = 1; i <= 3; ++i) ASSERT_GT(append(*table_, {"K" + std::to_string(i), "n" + std::to_string(i), i, "", ""}), 0);
  TVuvBaseTable& t = *table_;
  const std::int32_t second = recordNos(t)[1];
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()));
  ASSERT_EQ(t.ReadRecord(second, rec.data()), 0);
  TVuvIndexNo byNev = -1;
  for (TVuvIndexNo i = t.FirstIndexNo(); i <= t.LastIndexNo(); ++i)
    if (t.GetIndexFile(i) && t.GetIndexFile(i)->Name() == u"ByNev") byNev = i;
  ASSERT_GE(byNev, 0);
  ASSERT_TRUE(t.CheckIndexOpen(byNev, true));
  TVuvIndexFile* f = t.GetIndexFile(byNev);
  storage::IndexInfoPtr item = f->CreateLongIndexInfo();
  ASSERT_GE(t.CalcIndexInfo(rec.data(), f->IndexDef(), second, item.get()), 0);
  ASSERT_EQ(f->Loesche_Index(item.get()), 0);
  const std::int32_t items = f->ItemCount();
  std::vector<std::uint8_t> orig = rec;
  t.SetAsStringA(rec.data(), kNev, "uj nev", false);
  TVuvBlobDataList none;
  services_.ClearLastError();
  EXPECT_EQ(t.ReplaceRecord(rec.data(), orig.data(), none, second), -5);
  EXPECT_EQ(services_.LastErrorCode(), 5);
  EXPECT_EQ(f->ItemCount(), items);
  ASSERT_EQ(t.ReadRecord(second, rec.data()), 0);
  EXPECT_EQ(rowOf(t, rec.data()).nev, "n2");
}

}  // namespace
