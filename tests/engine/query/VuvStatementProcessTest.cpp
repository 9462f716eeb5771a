// A statement beside a second session in another process (the table helper): a table the
// other session holds under its write lock.

#include <gtest/gtest.h>

#include "engine/query/VuvStatement.h"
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
