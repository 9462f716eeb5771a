// UPDATE and DELETE beside a second session in another process (the table helper) that edits
// one of the records they would change.

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/rtl/SyncObjs.h"
#include "tests/engine/query/WriteCommandFixture.h"
#include "tests/engine/tables/HelperProcess.h"

using namespace writetest;

namespace {

class WriteCommandProcess : public WriteCommandFixture {
 protected:
  void SetUp() override {
    WriteCommandFixture::SetUp();
    tetel_ = makeTetel();
    for (int i = 1; i <= 4; ++i)
      add(tetel_, {{u"Kod", rtl::fromUtf8("k" + std::to_string(i))}, {u"A", rtl::fromUtf8(std::to_string(i))}});
  }
  // Lets this session's idle locks go, so that the other session can have the table.
  void lowerLocks() {
    auto* t = dynamic_cast<TVuvBaseTable*>(relation(tetel_));
    t->CheckUnlock(TickCount() + TVuvBaseTable::kUnlockDelay + 1);
  }
  // The other session edits record RecNo and keeps its edit lock, its other locks lowered.
  void otherEdits(HelperProcess& Other, int RecNo) {
    ASSERT_EQ(Other.call("dbopen " + db_.string()).substr(0, 2), "ok");
    ASSERT_EQ(Other.call("cursor Tetel"), "ok 0");
    ASSERT_EQ(Other.call("cursoredit " + std::to_string(RecNo)), "ok 0");
    ASSERT_EQ(Other.call("cursorunlock"), "ok");
  }
  std::vector<std::string> column(std::int16_t Field) {
    std::vector<std::string> out;
    for (const auto& row : rows(tetel_)) out.push_back(row[static_cast<std::size_t>(Field - 1)]);
    return out;
  }
  TVuvRltnIdx tetel_ = 0;
};

}  // namespace

TEST_F(WriteCommandProcess, UpdateStopsAtTheRecordAnotherSessionEdits) {
  TVuvStatement s(catalog());
  ASSERT_EQ(s.SetText(u"UPDATE Tetel SET B = A * 10"), 0);
  ASSERT_EQ(s.Prepare(), 0) << lastError();
  services()->SetLockingTimeout(0);
  lowerLocks();
  HelperProcess other;
  otherEdits(other, 3);
  {
    // The edit's retries run on an injected clock.
    rtl::ManualClock clock;
    rtl::ClockOverride guard(clock);
    EXPECT_EQ(s.Execute(), flat::errCannotExecuteSql);
    EXPECT_NE(services()->LastErrorCode(), 0);
    // The records before it stay changed; it and those after it are untouched.
    EXPECT_EQ(column(kB), (std::vector<std::string>{"10", "20", "NULL", "NULL"}));
    // The command itself says that the table could not be reached.
    EXPECT_EQ(s.Commands()->GetCommand(0)->Execute(), flat::errTableNotAccessible);
  }
  EXPECT_EQ(relation(tetel_)->CountWriteLocks(), 0);
  // Once the other session lets the record go, the same prepared statement changes them all.
  ASSERT_EQ(other.call("cursorcancel"), "ok 0");
  ASSERT_EQ(other.call("cursorunlock"), "ok");
  EXPECT_EQ(s.Execute(), 4) << lastError();
  EXPECT_EQ(column(kB), (std::vector<std::string>{"10", "20", "30", "40"}));
  EXPECT_EQ(other.call("dbclose"), "ok");
}

TEST_F(WriteCommandProcess, DeleteLeavingAnEditedRecordFails) {
  TVuvStatement s(catalog());
  ASSERT_EQ(s.SetText(u"DELETE FROM Tetel WHERE A >= 2"), 0);
  ASSERT_EQ(s.Prepare(), 0) << lastError();
  services()->SetLockingTimeout(0);
  lowerLocks();
  HelperProcess other;
  otherEdits(other, 3);
  {
    rtl::ManualClock clock;
    rtl::ClockOverride guard(clock);
    services()->ClearLastError();
    EXPECT_EQ(s.Execute(), flat::errCannotExecuteSql);
    EXPECT_NE(services()->LastErrorCode(), 0);
  }
  // The other matching records are gone; the edited one stays.
  std::vector<std::string> kods = column(kKod);
  std::sort(kods.begin(), kods.end());
  EXPECT_EQ(kods, (std::vector<std::string>{"k1", "k3"}));
  EXPECT_EQ(relation(tetel_)->CountWriteLocks(), 0);
  ASSERT_EQ(other.call("cursorcancel"), "ok 0");
  ASSERT_EQ(other.call("cursorunlock"), "ok");
  EXPECT_EQ(s.Execute(), 1) << lastError();
  EXPECT_EQ(column(kKod), (std::vector<std::string>{"k1"}));
  EXPECT_EQ(other.call("dbclose"), "ok");
}
