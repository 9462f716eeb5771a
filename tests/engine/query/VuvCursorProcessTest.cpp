// The table cursor beside a second session in another process (the table helper): record
// edit locks, posts and deletions of the other session, and its write lock.

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/rtl/SyncObjs.h"
#include "tests/engine/query/CursorFixture.h"
#include "tests/engine/tables/HelperProcess.h"
#include "tests/support/IdleLocks.h"

using namespace cursortest;

namespace {

class CursorProcess : public CursorFixture {
 protected:
  TVuvCursor& filled(int Count) {
    idx_ = makeTable();
    TVuvCursor& c = open(idx_);
    for (int i = 1; i <= Count; ++i) EXPECT_EQ(add(c, "K" + std::to_string(i), "N", i * 10), 0) << lastError();
    return c;
  }
  // Lets this session's idle locks go, so that the other session can have the table.
  void lowerLocks() {
    auto* t = dynamic_cast<TVuvBaseTable*>(session_->Catalog()->GetRelation(idx_));
    testsupport::lowerIdleLocks(*t);
  }
  TVuvRltnIdx idx_ = 0;
};

}  // namespace

TEST_F(CursorProcess, AnotherSessionsEditLockRefusesTheEdit) {
  TVuvCursor& c = filled(3);
  services()->SetLockingTimeout(0);
  lowerLocks();
  HelperProcess other;
  ASSERT_EQ(other.call("dbopen " + db_.string()).substr(0, 2), "ok");
  ASSERT_EQ(other.call("cursor Irat"), "ok 0");
  ASSERT_EQ(other.call("cursoredit 2"), "ok 0");
  ASSERT_EQ(c.SetRecordNo(2), 2);
  EXPECT_EQ(c.Edit(), flat::errTableNotAccessible);
  ASSERT_EQ(c.SetRecordNo(3), 3);
  ASSERT_EQ(c.Edit(), 0);
  ASSERT_EQ(c.EditCancel(), 0);
  lowerLocks();
  ASSERT_EQ(other.call("cursorcancel"), "ok 0");
  ASSERT_EQ(c.SetRecordNo(2), 2);
  EXPECT_EQ(c.Edit(), 0);
  EXPECT_EQ(c.EditCancel(), 0);
  EXPECT_EQ(other.call("dbclose"), "ok");
}

TEST_F(CursorProcess, AnotherSessionsPostReachesAStaticFilterAtTheNextFirst) {
  TVuvCursor& c = filled(4);
  c.SetUserFilter(szamAtLeast(idx_, 25), TVuvCursor::kOpReplace, false);
  ASSERT_EQ(walk(c), (std::vector<std::string>{"K3", "K4"}));
  lowerLocks();
  HelperProcess other;
  ASSERT_EQ(other.call("dbopen " + db_.string()).substr(0, 2), "ok");
  ASSERT_EQ(other.call("cursor Irat"), "ok 0");
  ASSERT_EQ(other.call("dbappend Irat 2 K5 M 50"), "ok 0");
  ASSERT_EQ(other.call("dbappend Irat 2 K6 M 1"), "ok 0");
  // Its changes reach the files when its write lock is lowered.
  ASSERT_EQ(other.call("cursorunlock"), "ok");
  EXPECT_EQ(walk(c), (std::vector<std::string>{"K3", "K4", "K5"}));
  EXPECT_EQ(other.call("dbclose"), "ok");
}

TEST_F(CursorProcess, AnotherSessionsDeletionRenamesAMovedMarkAndCallsTheCallback) {
  TVuvCursor& c = filled(5);
  c.AddMark(5);
  c.AddMark(3);
  std::vector<std::pair<std::int32_t, std::int32_t>> calls;
  c.SetOnChangeProc([&](std::int16_t S, std::int16_t T, std::int32_t Deleted, std::int32_t Moved) {
    EXPECT_EQ(S, handle_);
    EXPECT_EQ(T, c.TableHdl());
    calls.emplace_back(Deleted, Moved);
  });
  lowerLocks();
  HelperProcess other;
  ASSERT_EQ(other.call("dbopen " + db_.string()).substr(0, 2), "ok");
  ASSERT_EQ(other.call("cursor Irat"), "ok 0");
  // Record 5 (the last) moves into the place of record 2.
  ASSERT_EQ(other.call("dbdelete Irat 2 K2"), "ok 0");
  ASSERT_EQ(other.call("cursorunlock"), "ok");
  EXPECT_EQ(c.First(), 1);
  EXPECT_EQ(calls, (std::vector<std::pair<std::int32_t, std::int32_t>>{{2, 5}}));
  std::vector<std::int32_t> m(static_cast<std::size_t>(c.GetCountMarks()));
  c.GetMarks(m.data());
  std::sort(m.begin(), m.end());
  EXPECT_EQ(m, (std::vector<std::int32_t>{2, 3}));
  ASSERT_EQ(c.SetRecordNo(2), 2);
  EXPECT_EQ(kod(c), "K5");
  EXPECT_EQ(other.call("dbclose"), "ok");
}

TEST_F(CursorProcess, WhileAnotherSessionWritesAStaticFilterKeepsItsListAndMarksStay) {
  TVuvCursor& c = filled(6);
  c.SetUserFilter(szamAtLeast(idx_, 40), TVuvCursor::kOpReplace, false);
  ASSERT_EQ(walk(c), (std::vector<std::string>{"K4", "K5", "K6"}));
  c.AddMark(1);
  c.AddMark(2);
  // A change of this session makes the cursor dirty: its list is due to be collected again.
  TVuvAccessor& mine = *session_->Catalog()->GetAccessor(idx_);
  ASSERT_EQ(mine.GotoRecord(1), 0);
  ASSERT_EQ(mine.Edit(), 0);
  ASSERT_EQ(mine.SetAsStringA(kSzam, "70", false), 0);
  ASSERT_EQ(mine.Post(), 0);
  ASSERT_TRUE(c.Dirty());
  lowerLocks();
  HelperProcess other;
  ASSERT_EQ(other.call("dbopen " + db_.string()).substr(0, 2), "ok");
  ASSERT_EQ(other.call("cursor Irat"), "ok 0");
  ASSERT_EQ(other.call("cursorwrite"), "ok 0");
  {
    // The waits for the locks run on an injected clock.
    rtl::ManualClock clock;
    rtl::ClockOverride guard(clock);
    EXPECT_EQ(c.First(), flat::errTableNotAccessible);
    EXPECT_EQ(c.Last(), flat::errTableNotAccessible);
    EXPECT_TRUE(c.Dirty());
    EXPECT_EQ(c.GetRecordCount(), 3);  // the list as it was
    EXPECT_EQ(c.DeleteMarkedRecords(nullptr, false), flat::errTableNotAccessible);
    EXPECT_EQ(c.GetCountMarks(), 2);
    // Marking by a condition cannot collect its records either: it raises, the marks stay.
    EXPECT_THROW(c.SetUserFilter(szamAtLeast(idx_, 10), TVuvCursor::kOpAddVisibleMatches, true), EVuvEngine);
    EXPECT_EQ(c.GetCountMarks(), 2);
  }
  ASSERT_EQ(other.call("cursorendwrite"), "ok 0");
  ASSERT_EQ(other.call("dbclose"), "ok");
  EXPECT_EQ(walk(c), (std::vector<std::string>{"K1", "K4", "K5", "K6"}));
  EXPECT_FALSE(c.Dirty());
  EXPECT_EQ(c.DeleteMarkedRecords(nullptr, false), 0) << lastError();
  EXPECT_EQ(c.GetCountMarks(), 0);
}
