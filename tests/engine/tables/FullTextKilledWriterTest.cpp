// Full-text indexes after a writer killed in the middle: a forked writer kills itself at its Nth
// file step (write, flush, rename, delete through the fault-injecting file system), for N = 1,
// 2, ... until its operation runs to the end. After each kill a fresh catalog opens the table:
// it checks clean, and every search answers exactly the records that hold the word. In a folder
// database and in a single-file one.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/ZazOSFileSystem.h"
#include "engine/storage/dwCompoundFile.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvFulltextResult.h"
#include "platform/rtl/RtlString.h"
#include "tests/engine/tables/TableTestServices.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/LocalSession.h"
#include "tests/support/RoundFiles.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;
using testsupport::FaultFileSystem;
using testsupport::FaultOp;

namespace {

enum class DbKind { Directory, SingleFile };

constexpr std::int16_t kKod = 2, kNev = 3;
const char* const kWords[] = {"alma", "korte", "szilva", "barack", "meggy"};

std::string kodOf(int I) { return "K" + std::to_string(100 + I); }
std::string nevOf(int I) { return std::string(kWords[I % 5]) + " " + kWords[I / 5 % 5] + " n" + std::to_string(I); }

// The writer's file steps over all its file systems; at the step chosen it kills itself.
int gKillAt = 0;
int gSteps = 0;
void countStep() {
  if (++gSteps == gKillAt) ::raise(SIGKILL);
}

class FullTextKilledWriterTest : public ::testing::TestWithParam<DbKind> {
 protected:
  void SetUp() override {
    dir_ = testsupport::testDir("ftkill_");
    single_ = GetParam() == DbKind::SingleFile;
    if (single_) {
      ZazCompoundFileIntf(rtl::fromUtf8((dir_ / "Kozos.tdbd").string())).NewFile();
      auto locks = std::make_unique<ZazOSFileSystem>();
      locks->SetBaseDirectory(rtl::fromUtf8(dir_.string()) + u"/");
      services_.SetLockFileSystem(std::move(locks));
    } else {
      data_ = testsupport::useFolderFiles<FaultFileSystem>(services_, dir_);
    }
    testsupport::useTestStation(services_, &files_);
    testsupport::findRelationsIn(services_, catalog_);
  }
  void TearDown() override { close(); }

  // The catalog, on this process's own interface of the container (a forked child's inherited
  // one belongs to its parent), the container file on Host when given.
  TVuvCatalog& open(ZazFileSystem* Host = nullptr) {
    if (single_) {
      auto c = std::make_unique<ZazCompoundFileIntf>(rtl::fromUtf8((dir_ / "Kozos.tdbd").string()));
      if (Host) c->SetHostFileSystem(Host);
      c->Open();
      services_.SetDataFileSystem(std::move(c));
      services_.SetDatabaseType(dbtSingleFile);
    }
    catalog_ = std::make_unique<TVuvCatalog>(&services_);
    catalog_->SetLocation(rtl::fromUtf8(single_ ? (dir_ / "Kozos.tdbd").string() : dir_.string()));
    catalog_->Open();
    return *catalog_;
  }
  // Closes the catalog and the container: no thread of this process runs when it forks.
  void close() {
    if (catalog_) catalog_->Close();
    catalog_.reset();
    if (single_) services_.SetDataFileSystem(nullptr);
  }
  String path(const std::string& Name) const {
    return rtl::fromUtf8(single_ ? Name : (dir_ / Name).string());
  }
  ZazFileSystem* tableFiles() { return single_ ? services_.DataFileSystem() : static_cast<ZazFileSystem*>(&files_); }
  TVuvBaseTable& table(const std::string& Name) {
    TVuvRltnIdx idx = catalog_->FindRltnIdx(rtl::fromUtf8(Name));
    if (idx <= 0) idx = catalog_->OpenTable(path(Name + ".tdbt"), u"", 15, true, false, false);
    EXPECT_GT(idx, 0) << Name << ": " << error();
    return *dynamic_cast<TVuvBaseTable*>(catalog_->GetRelation(idx));
  }
  std::string error() { return rtl::toUtf8(services_.LastErrorMsg()); }

  // The dictionary Szotar, and Irat with records 1..Rows (a record id, a code, a name) and the
  // full-text index Szoveg on the name when asked for.
  void makeTables(int Rows, bool FullText) {
    open();
    {
      TVuvBaseTable t(&services_);
      t.SetFileName(path("Szotar.tdbt"));
      ASSERT_EQ(t.AddColumn(u"Szo", ctWideString, 60, 0, u"", u""), 0);
      ASSERT_EQ(t.AddColumn(u"Azon", ctRecordId, 1, 0, u"", u""), 0);
      ASSERT_EQ(t.NewFile(tableFiles(), nullptr, nullptr, nullptr), 0) << error();
      ASSERT_GE(t.CreateIndex(u"BySzo", u"Szo", false, 0, nullptr), 0) << error();
      t.Close();
    }
    {
      TVuvBaseTable t(&services_);
      t.SetFileName(path("Irat.tdbt"));
      ASSERT_EQ(t.AddColumn(u"Azon", ctRecordId, 1, 0, u"", u""), 0);
      ASSERT_EQ(t.AddColumn(u"Kod", ctString, 10, 0, u"", u""), 0);
      ASSERT_EQ(t.AddColumn(u"Nev", ctString, 40, 0, u"", u""), 0);
      ASSERT_EQ(t.NewFile(tableFiles(), nullptr, nullptr, nullptr), 0) << error();
      ASSERT_GE(t.CreateIndex(u"ByKod", u"Kod", true, 0, nullptr), 0) << error();
      t.Close();
    }
    table("Szotar");
    for (int i = 1; i <= Rows; ++i) ASSERT_GT(append(table("Irat"), i), 0) << error();
    if (FullText) {
      ASSERT_EQ(table("Irat").CreateFullTextIndex(u"Szoveg", u"Nev", u"Szotar", u"", nullptr), 0) << error();
    }
    close();
  }
  static std::int32_t append(TVuvBaseTable& T, int I) {
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(T.RecordSize()));
    T.InitRecord(rec.data(), false);
    T.SetAsStringA(rec.data(), kKod, kodOf(I), false);
    T.SetAsStringA(rec.data(), kNev, nevOf(I), false);
    TVuvBlobDataList none;
    return T.AppendRecord(rec.data(), none);
  }

  // Runs Operation in a forked writer killed at its Kill-th file step, after Prepare (a nonzero
  // answer ends the writer with it). Answers whether the operation ran to its end.
  bool runKilledAt(int Kill, const std::function<int()>& Prepare, const std::function<int()>& Operation) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      FaultFileSystem host;
      open(&host);
      if (const int failed = Prepare()) ::_exit(failed);
      gKillAt = Kill;
      gSteps = 0;
      for (FaultFileSystem* f : {&host, &files_, data_})
        if (f)
          for (FaultOp op : {FaultOp::Write, FaultOp::Flush, FaultOp::Rename, FaultOp::Delete})
            f->addFault(op).times(testsupport::kEveryLater).call(countStep);
      const int result = Operation();
      // What the writer still holds goes to the files as it closes: those steps count too.
      close();
      ::_exit(result);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    EXPECT_TRUE(finished || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
        << "the writer ended with " << WEXITSTATUS(status);
    return finished;
  }
  // Irat's records by code, with their numbers.
  static std::map<std::string, std::int32_t> records(TVuvBaseTable& T) {
    std::map<std::string, std::int32_t> found;
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(T.RecordSize()));
    for (std::int32_t n = T.GetFirstRecordNo(); n > 0; n = T.GetNextRecordNo(n)) {
      EXPECT_EQ(T.ReadRecord(n, rec.data()), 0);
      AnsiString kod;
      T.GetAnsiString(rec.data(), kKod, kod);
      found[kod] = n;
    }
    return found;
  }
  // Every word's search in Irat answers exactly the records whose name holds it.
  void expectSearchesAsTheRecords(TVuvBaseTable& T) {
    const std::map<std::string, std::int32_t> rows = records(T);
    for (const char* word : kWords) {
      std::set<std::int32_t> expected;
      for (const auto& [kod, no] : rows)
        if (nevOf(std::stoi(kod.substr(1)) - 100).find(word) != std::string::npos) expected.insert(no);
      TVuvFulltextResult result(1);
      ASSERT_EQ(T.SearchFullText({}, rtl::fromUtf8(word), &result, 0, nullptr), 0) << word << ": " << error();
      std::set<std::int32_t> found;
      for (std::int32_t i = 1; i <= result.MaxRecordCount(); ++i)
        if (result.IsIncluded(i)) found.insert(i);
      EXPECT_EQ(found, expected) << word;
    }
  }

  // The writer's preparation: the dictionary and Irat open (2 when one does not).
  std::function<int()> openBoth() {
    return [this] {
      table("Szotar");
      table("Irat");
      return HasFailure() ? 2 : 0;
    };
  }
  // Kills the writer at every file step of Operation in turn. After each round a fresh catalog
  // opens the dictionary and Irat (in that order when DictionaryFirst) and hands Irat to Verify
  // with whether the operation ran to its end.
  void killAtEveryStep(const std::function<int()>& Prepare, const std::function<int()>& Operation,
                       bool DictionaryFirst, const std::function<void(TVuvBaseTable&, bool)>& Verify) {
    const std::function<void()> restore = testsupport::keepFilesForRounds(dir_);
    int kill = 1;
    for (;; ++kill) {
      SCOPED_TRACE("killed at step " + std::to_string(kill));
      ASSERT_LT(kill, 400);
      restore();
      const bool finished = runKilledAt(kill, Prepare, Operation);
      if (HasFailure()) break;
      open();
      if (DictionaryFirst) table("Szotar");
      TVuvBaseTable& irat = table("Irat");
      if (!DictionaryFirst) table("Szotar");
      EXPECT_EQ(testsupport::checkFindings(services_, *catalog_, catalog_->FindRltnIdx(u"Irat")),
                std::vector<std::string>{});
      Verify(irat, finished);
      close();
      if (finished || HasFailure()) break;
    }
    EXPECT_GT(kill, 3);
  }

  fs::path dir_;
  bool single_ = false;
  FaultFileSystem files_;             // the station's files (full paths)
  FaultFileSystem* data_ = nullptr;  // the data file system of a folder database
  TVuvServices services_{1};
  std::unique_ptr<TVuvCatalog> catalog_;
};

INSTANTIATE_TEST_SUITE_P(Kinds, FullTextKilledWriterTest, ::testing::Values(DbKind::Directory, DbKind::SingleFile),
                         [](const auto& Info) { return Info.param == DbKind::SingleFile ? "SingleFile" : "Directory"; });

// A refill empties the dictionary and the index and fills them again: killed in between, the
// next opening of the table fills the index again (here before its dictionary is open: on the
// first search).
TEST_P(FullTextKilledWriterTest, ARefillKilledAtAnyStepIsCompletedByTheNextOpening) {
  ASSERT_NO_FATAL_FAILURE(makeTables(30, true));
  killAtEveryStep(openBoth(),
                  [this] { return table("Irat").RefreshFullTextIndex(1, nullptr) == 0 ? 0 : 3; }, false,
                  [this](TVuvBaseTable& Irat, bool) {
                    EXPECT_EQ(records(Irat).size(), 30u);
                    expectSearchesAsTheRecords(Irat);
                  });
}

// Records appended one by one, each adding its words to the dictionary and its items to the
// index: whichever of them are there after a kill, the searches find exactly those.
TEST_P(FullTextKilledWriterTest, AppendsKilledAtAnyStepLeaveSearchesFindingExactlyTheRecords) {
  ASSERT_NO_FATAL_FAILURE(makeTables(20, true));
  killAtEveryStep(openBoth(),
                  [this] {
                    for (int i = 21; i <= 24; ++i)
                      if (append(table("Irat"), i) <= 0) return 3;
                    return 0;
                  },
                  true,
                  [this](TVuvBaseTable& Irat, bool Finished) {
                    const std::map<std::string, std::int32_t> rows = records(Irat);
                    EXPECT_GE(rows.size(), 20u);
                    if (Finished) {
                      EXPECT_EQ(rows.size(), 24u);
                    }
                    expectSearchesAsTheRecords(Irat);
                  });
}

// The index made on a table that has records: killed before its name is in the table, it can
// be made again; after, it finds what the records hold.
TEST_P(FullTextKilledWriterTest, AnIndexWhoseCreationWasKilledIsWholeOrCanBeMadeAgain) {
  ASSERT_NO_FATAL_FAILURE(makeTables(30, false));
  auto create = [](TVuvBaseTable& Irat) { return Irat.CreateFullTextIndex(u"Szoveg", u"Nev", u"Szotar", u"", nullptr); };
  killAtEveryStep(openBoth(),
                  [this, create] { return create(table("Irat")) == 0 ? 0 : 3; }, true,
                  [this, create](TVuvBaseTable& Irat, bool Finished) {
                    if (Irat.GetFullTextIndexNo(u"Szoveg") == 0) {
                      EXPECT_FALSE(Finished);
                      ASSERT_EQ(create(Irat), 0) << error();
                    }
                    expectSearchesAsTheRecords(Irat);
                  });
}

}  // namespace
