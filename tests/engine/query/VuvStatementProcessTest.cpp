// A statement beside a second session in another process (the table helper): a table the
// other session holds under its write lock, a join that waits for it, and selections beside
// a writer of batches, and a sub-query that reads what the other session changed.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/query/VuvStatement.h"
#include "engine/tables/VuvAccessor.h"
#include "tests/support/IdleLocks.h"
#include "platform/rtl/SyncObjs.h"
#include "tests/engine/query/CursorFixture.h"
#include "tests/engine/tables/HelperProcess.h"

using namespace cursortest;

namespace {

// A command that reads the relation and answers the relation's lock counts while it runs.
class LockProbeCommand : public TVuvDmlCommand {
 public:
  LockProbeCommand(TVuvCatalog* Catalog, TVuvRltnIdx Reads)
      : TVuvDmlCommand(Catalog, std::make_unique<TVuvSqlDropCommand>(Catalog)), FReads(Reads) {}
  std::int16_t OpenTables() override {
    makeContext();
    return 0;
  }
  std::int32_t Execute() override {
    ++Runs;
    ReadLocksSeen = FCatalog->GetRelation(FReads)->CountReadLocks();
    return 1;
  }
  void GetTouchedRelations(TVuvTouchedList& Read, TVuvTouchedList& Write, TVuvTouchedList& Managed) override {
    TVuvCommand::GetTouchedRelations(Read, Write, Managed);
    Read.Add(FReads);
  }
  int Runs = 0;
  std::int16_t ReadLocksSeen = -1;

 private:
  TVuvRltnIdx FReads;
};

class StatementProcess : public CursorFixture {
 protected:
  // Lets this session's idle locks go, so that the other session can have the table.
  void lowerLocks() {
    auto* t = dynamic_cast<TVuvBaseTable*>(session_->Catalog()->GetRelation(idx_));
    t->CheckUnlock(TickCount() + TVuvBaseTable::kUnlockDelay + 1);
  }
  TVuvRltnIdx idx_ = 0;
};

}  // namespace

TEST_F(StatementProcess, AnotherSessionsWriteLockRefusesTheExecutionAndLeavesNoLock) {
  idx_ = makeTable();
  TVuvCatalog* catalog = session_->Catalog();
  TVuvStatement stmt(catalog);
  auto owned = std::make_unique<LockProbeCommand>(catalog, idx_);
  LockProbeCommand* probe = owned.get();
  stmt.Commands()->AddCommand(std::move(owned));
  ASSERT_EQ(stmt.Prepare(), 0) << lastError();
  services()->SetLockingTimeout(0);
  lowerLocks();
  HelperProcess other;
  ASSERT_EQ(other.call("dbopen " + db_.string()).substr(0, 2), "ok");
  ASSERT_EQ(other.call("cursor Irat"), "ok 0");
  ASSERT_EQ(other.call("cursorwrite"), "ok 0");
  {
    // The waits for the lock run on an injected clock.
    rtl::ManualClock clock;
    rtl::ClockOverride guard(clock);
    EXPECT_EQ(stmt.Execute(), flat::errTableLocked);
  }
  EXPECT_EQ(probe->Runs, 0);
  EXPECT_EQ(catalog->GetRelation(idx_)->CountReadLocks(), 0);
  EXPECT_EQ(catalog->GetRelation(idx_)->CountWriteLocks(), 0);
  // Once the other session ends its write, the same prepared statement runs.
  ASSERT_EQ(other.call("cursorendwrite"), "ok 0");
  EXPECT_EQ(stmt.Execute(), 1) << lastError();
  EXPECT_EQ(probe->Runs, 1);
  EXPECT_GE(probe->ReadLocksSeen, 1);
  EXPECT_EQ(catalog->GetRelation(idx_)->CountReadLocks(), 0);
  EXPECT_EQ(other.call("dbclose"), "ok");
}

namespace {

// A clock whose first sleep on the test's thread lets the other session end its write and
// lower its locks: the statement's lock wait sees the table free on its next try. The unlock
// thread sleeps on the clock in force too; its sleeps only pass, so that the answers are read
// by the thread that waits for them.
class ReleasingClock : public rtl::ManualClock {
 public:
  explicit ReleasingClock(HelperProcess& Other) : other_(Other) {}
  void sleep(uint32_t Milliseconds) override {
    if (!released_ && std::this_thread::get_id() == owner_) {
      released_ = true;
      EndWrite = other_.call("cursorendwrite");
      Unlock = other_.call("cursorunlock");
    }
    rtl::ManualClock::sleep(Milliseconds);
  }
  std::string EndWrite, Unlock;

 private:
  HelperProcess& other_;
  const std::thread::id owner_ = std::this_thread::get_id();
  bool released_ = false;
};

// The rows of a statement's result, column Kod of each.
std::vector<std::string> kodsOf(TVuvCatalog* Catalog, TVuvStatement& Stmt) {
  std::vector<std::string> out;
  TVuvRelation* r = Catalog->GetRelation(Stmt.ResultRltnIdx());
  if (r == nullptr) return out;
  TVuvAccessor reader(r, u"Test");
  std::vector<TVuvRelation*> locked;
  for (TVuvRltnIdx i = 1; i <= Catalog->MaxRltnIdx(); ++i)
    if (TVuvRelation* t = Catalog->GetRelation(i); t != nullptr && t->BeginRead(true) >= 0) locked.push_back(t);
  for (std::int16_t s = reader.First(); s == 0; s = reader.Next()) {
    String text;
    reader.GetAsString(1, text);
    out.push_back(rtl::toUtf8(text));
  }
  for (TVuvRelation* t : locked) t->EndRead();
  return out;
}

}  // namespace

TEST_F(StatementProcess, AJoinWaitsForAnotherSessionsWriteLockThenGivesItsRows) {
  idx_ = makeTable();
  const TVuvRltnIdx other = makeTable(u"Masik");
  TVuvCatalog* catalog = session_->Catalog();
  for (auto [table, kod, szam] : {std::tuple{idx_, "a1", "1"}, {idx_, "a2", "2"}, {idx_, "a3", "3"},
                                  {other, "b1", "1"}, {other, "b3", "3"}}) {
    TVuvAccessor* a = catalog->GetAccessor(table);
    ASSERT_GE(a->Append(), 0);
    ASSERT_GE(a->SetAsStringA(2, kod, false), 0);
    ASSERT_GE(a->SetAsStringA(4, szam, false), 0);
    ASSERT_GE(a->Post(), 0) << lastError();
  }
  TVuvStatement stmt(catalog);
  ASSERT_EQ(stmt.SetText(u"SELECT Irat.Kod, Masik.Kod FROM Irat, Masik WHERE Irat.Szam = Masik.Szam ORDER BY Irat.Kod"), 0);
  ASSERT_EQ(stmt.Prepare(), 0) << lastError();
  lowerLocks();
  testsupport::lowerIdleLocks(*dynamic_cast<TVuvBaseTable*>(catalog->GetRelation(other)));
  HelperProcess writer;
  ASSERT_EQ(writer.call("dbopen " + db_.string()).substr(0, 2), "ok");
  ASSERT_EQ(writer.call("cursor Masik"), "ok 0");
  ASSERT_EQ(writer.call("cursorwrite"), "ok 0");
  {
    // The statement waits for the joined table; while it waits, the writer lets it go.
    ReleasingClock clock(writer);
    rtl::ClockOverride guard(clock);
    EXPECT_EQ(stmt.Execute(), 0) << lastError();
    EXPECT_EQ(clock.EndWrite, "ok 0");
    EXPECT_EQ(clock.Unlock, "ok");
    EXPECT_GT(clock.sleepCalls(), 0u);
  }
  EXPECT_EQ(kodsOf(catalog, stmt), (std::vector<std::string>{"a1", "a3"}));
  // No lock of the statement is left.
  for (TVuvRltnIdx t : {idx_, other}) {
    EXPECT_EQ(catalog->GetRelation(t)->CountReadLocks(), 0);
    EXPECT_EQ(catalog->GetRelation(t)->CountWriteLocks(), 0);
  }
  // A write lock held to the end of the retries refuses the join and leaves no lock.
  ASSERT_EQ(writer.call("cursorwrite"), "ok 0");
  {
    rtl::ManualClock clock;
    rtl::ClockOverride guard(clock);
    EXPECT_EQ(stmt.Execute(), flat::errTableLocked);
  }
  for (TVuvRltnIdx t : {idx_, other}) {
    EXPECT_EQ(catalog->GetRelation(t)->CountReadLocks(), 0);
    EXPECT_EQ(catalog->GetRelation(t)->CountWriteLocks(), 0);
  }
  EXPECT_EQ(writer.call("cursorendwrite"), "ok 0");
  EXPECT_EQ(writer.call("dbclose"), "ok");
}

TEST_F(StatementProcess, SelectsBesideAWriterOfBatchesSeeWholeBatches) {
  idx_ = makeTable();
  TVuvCatalog* catalog = session_->Catalog();
  TVuvStatement stmt(catalog);
  ASSERT_EQ(stmt.SetText(u"SELECT * FROM Irat"), 0);
  ASSERT_EQ(stmt.Prepare(), 0) << lastError();
  lowerLocks();
  HelperProcess writer;
  ASSERT_EQ(writer.call("dbopen " + db_.string()).substr(0, 2), "ok");
  int key = 1;
  std::int32_t last = 0;
  for (int round = 0; round < 200; ++round) {
    // The writer's batch of 10 and the statement run at the same time.
    writer.send("dbbatch Irat 2 " + std::to_string(key) + " 10");
    key += 10;
    ASSERT_EQ(stmt.Execute(), 0) << lastError();
    const std::int32_t count = catalog->GetRelation(stmt.ResultRltnIdx())->RecordCount();
    ASSERT_EQ(count % 10, 0) << "round " << round;
    ASSERT_GE(count, last);
    last = count;
    lowerLocks();
    ASSERT_EQ(writer.answer(), "ok " + std::to_string(10 * (round + 1)));
  }
  ASSERT_EQ(stmt.Execute(), 0) << lastError();
  EXPECT_EQ(catalog->GetRelation(stmt.ResultRltnIdx())->RecordCount(), 2000);
  EXPECT_EQ(writer.call("dbclose"), "ok");
}

// A grouping read through the index of its column counts every row another session wrote
// before the execution: each execution takes the table's read lock anew, and the index is
// stepped under that one lock. A caller's own read lock held over two executions gives the
// same counts.
TEST_F(StatementProcess, AGroupingThroughAnIndexCountsWhatAnotherSessionWroteBeforeEachExecution) {
  {
    // One integer column and its index, which may hold a value many times.
    TVuvBaseTable t(services());
    t.SetFileName(u"Stat.tdbt");
    t.SetLevel(6);
    ASSERT_EQ(t.AddColumn(u"Szam", 16, 0, 0, u"", u""), 0);
    ASSERT_EQ(t.NewFile(services()->DataFileSystem(), nullptr, nullptr, nullptr), 0) << lastError();
    ASSERT_GE(t.CreateIndex(u"BySzam", u"Szam", false, 0, nullptr), 0) << lastError();
    t.Close();
  }
  TVuvCatalog* catalog = session_->Catalog();
  idx_ = catalog->OpenTable(u"Stat", u"", 15, true, false, false);
  ASSERT_GT(idx_, 0) << lastError();
  TVuvStatement stmt(catalog);
  ASSERT_EQ(stmt.AddParameter(u"Kezd", ctInteger, 0), 0);
  ASSERT_EQ(stmt.AddParameter(u"Zar", ctInteger, 0), 0);
  ASSERT_EQ(stmt.SetText(u"SELECT Szam, COUNT(Szam) AS CS FROM Stat WHERE (Szam >= :Kezd) AND (Szam <= :Zar) GROUP BY Szam"), 0);
  ASSERT_EQ(stmt.Prepare(), 0) << lastError();
  ASSERT_EQ(stmt.SetParamValue(u"Kezd", u"3", 1), 0);
  ASSERT_EQ(stmt.SetParamValue(u"Zar", u"7", 1), 0);
  // The groups of the result as "value:count".
  auto groups = [&] {
    std::vector<std::string> out;
    TVuvRelation* r = catalog->GetRelation(stmt.ResultRltnIdx());
    if (r == nullptr) return out;
    TVuvAccessor reader(r, u"Test");
    if (stmt.ResultIndexNo() >= 0) reader.SetAccess(tatIndex, stmt.ResultIndexNo(), false);
    for (std::int16_t s = reader.First(); s == 0; s = reader.Next()) {
      String value, count;
      reader.GetAsString(1, value);
      reader.GetAsString(2, count);
      out.push_back(rtl::toUtf8(value) + ":" + rtl::toUtf8(count));
    }
    return out;
  };
  auto expected = [](int Rounds) {
    std::vector<std::string> out;
    for (int v = 3; v <= 7; ++v) out.push_back(std::to_string(v) + ":" + std::to_string(Rounds));
    return out;
  };
  ASSERT_EQ(stmt.Execute(), 0) << lastError();
  EXPECT_TRUE(groups().empty());
  lowerLocks();
  HelperProcess writer;
  ASSERT_EQ(writer.call("dbopen " + db_.string()).substr(0, 2), "ok");
  for (int round = 1; round <= 4; ++round) {
    // Values 1 to 10 once more, written and unlocked by the other session before the execution.
    ASSERT_EQ(writer.call("dbbatch Stat 1 1 10"), "ok " + std::to_string(10 * round));
    ASSERT_EQ(stmt.Execute(), 0) << lastError();
    EXPECT_EQ(groups(), expected(round)) << "round " << round;
    lowerLocks();
  }
  TVuvRelation* table = catalog->GetRelation(idx_);
  ASSERT_EQ(table->BeginRead(true), 0);
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(stmt.Execute(), 0) << lastError();
    EXPECT_EQ(groups(), expected(4)) << "run " << run;
  }
  EXPECT_EQ(table->CountReadLocks(), 1);
  table->EndRead();
  EXPECT_EQ(table->CountReadLocks(), 0);
  EXPECT_EQ(writer.call("dbclose"), "ok");
}

// NOT IN over a sub-query, prepared once, reads the sub-query's table as it stands at each
// execution: rows another session appended or deleted, and rows another statement of this
// session wrote, a null among them, between the executions.
TEST_F(StatementProcess, NotInOverASubQuerySeesEachChangeOfItsTableBetweenExecutions) {
  TVuvCatalog* catalog = session_->Catalog();
  std::vector<TVuvBaseTable*> tables;
  for (const char16_t* name : {u"Kulso", u"Stat"}) {
    TVuvBaseTable t(services());
    t.SetFileName(String(name) + u".tdbt");
    t.SetLevel(6);
    ASSERT_EQ(t.AddColumn(u"Szam", 16, 0, 0x20, u"", u""), 0);
    ASSERT_EQ(t.NewFile(services()->DataFileSystem(), nullptr, nullptr, nullptr), 0) << lastError();
    ASSERT_GE(t.CreateIndex(u"BySzam", u"Szam", false, 0, nullptr), 0) << lastError();
    t.Close();
    const TVuvRltnIdx idx = catalog->OpenTable(name, u"", 15, true, false, false);
    ASSERT_GT(idx, 0) << lastError();
    tables.push_back(dynamic_cast<TVuvBaseTable*>(catalog->GetRelation(idx)));
  }
  auto change = [&](const String& Text) {
    TVuvStatement s(catalog);
    ASSERT_EQ(s.SetText(Text), 0) << lastError();
    ASSERT_EQ(s.Prepare(), 0) << lastError();
    ASSERT_GE(s.Execute(), 0) << lastError();
  };
  for (int v = 1; v <= 6; ++v) change(u"INSERT INTO Kulso (Szam) VALUES (" + rtl::fromUtf8(std::to_string(v)) + u")");
  TVuvStatement stmt(catalog);
  ASSERT_EQ(stmt.SetText(u"SELECT k.Szam FROM Kulso k WHERE k.Szam NOT IN (SELECT s.Szam FROM Stat s)"), 0);
  ASSERT_EQ(stmt.Prepare(), 0) << lastError();
  // The rows of an execution, in order, the locks lowered after it for the other session.
  auto rows = [&] {
    std::string out;
    if (stmt.Execute() != 0) return "error: " + lastError();
    TVuvRelation* r = catalog->GetRelation(stmt.ResultRltnIdx());
    TVuvAccessor reader(r, u"Test");
    std::vector<int> values;
    for (std::int16_t s = reader.First(); s == 0; s = reader.Next()) {
      String text;
      reader.GetAsString(1, text);
      values.push_back(std::stoi(rtl::toUtf8(text)));
    }
    std::sort(values.begin(), values.end());
    for (int v : values) out += (out.empty() ? "" : " ") + std::to_string(v);
    for (TVuvBaseTable* t : tables) testsupport::lowerIdleLocks(*t);
    return out;
  };
  EXPECT_EQ(rows(), "1 2 3 4 5 6");
  HelperProcess other;
  ASSERT_EQ(other.call("dbopen " + db_.string()).substr(0, 2), "ok");
  ASSERT_EQ(other.call("dbbatch Stat 1 2 3"), "ok 3");
  EXPECT_EQ(rows(), "1 5 6");
  ASSERT_EQ(other.call("dbdelete Stat 1 3").substr(0, 2), "ok");
  ASSERT_EQ(other.call("dbunlock"), "ok");
  EXPECT_EQ(rows(), "1 3 5 6");
  change(u"INSERT INTO Stat (Szam) VALUES (6)");
  EXPECT_EQ(rows(), "1 3 5");
  // A null in the sub-query's rows leaves every other value unknown.
  change(u"UPDATE Stat SET Szam = NULL WHERE Stat.Szam = 6");
  EXPECT_EQ(rows(), "");
  change(u"DELETE FROM Stat WHERE Stat.Szam IS NULL");
  EXPECT_EQ(rows(), "1 3 5 6");
  ASSERT_EQ(other.call("dbbatch Stat 1 1 1"), "ok 3");
  EXPECT_EQ(rows(), "3 5 6");
  EXPECT_EQ(other.call("dbclose"), "ok");
}
