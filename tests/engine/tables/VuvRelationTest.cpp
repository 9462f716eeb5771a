/*
 * Checks how a table relation derives names, analyses its columns on open, looks columns up,
 * builds its handle and tells listeners about changes. The fixture gives each test a new relation
 * with five columns, which tests open with openOver() when they need the analysed state. Return
 * codes, with 0 for success, are forced through failOpen and failClose. Listener tests write to
 * one shared log, so a single comparison proves both who was told and in which order. The last
 * test covers the defaults of the base class.
 */
#include "engine/tables/VuvRelation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/tables/VuvSessions.h"
#include "tests/support/TestRelation.h"

namespace {

using tabletest::RecordingListener;
using tabletest::TestRelation;
using Log = std::vector<std::string>;

class VuvRelationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order of these calls fixes the 1-based column numbers the tests expect: Name 1, Id 2,
    // Note 3, Town 4, Picture 5. The record id, memo and blob columns each feed one of the flags
    // checked after opening.
    rel.addColumn(u"Name", TVuvDataType::GetStringType(ctString, true, 20, u"ZuzudEV", 6), coNullable);
    rel.addColumn(u"Id", TVuvDataType::GetDataType(ctRecordId, false, 6));
    rel.addColumn(u"Note", TVuvDataType::GetStringType(ctMemo, true, 0, u"ZuzudEV", 6), coNullable);
    // The cast is unchecked and relies on a ctLink column being created as a TVuvAdlColumnDef. The
    // link target is given with folder and upper-case suffix so that opening has something to
    // reduce.
    auto* link = static_cast<TVuvAdlColumnDef*>(rel.addColumn(u"Town", TVuvDataType::GetDataType(ctLink, true, 6)));
    link->LinkedTable = u"/data/Towns.TDBT";
    rel.addColumn(u"Picture", TVuvDataType::GetDataType(ctBlob, true, 6), coNullable);
  }
  // Declared before rel, which receives its address: members are built in this order and destroyed
  // in reverse, so services outlives the relation.
  TVuvServices services{3};
  TestRelation rel{&services, 6, u"Orders.tdbt"};
};

TEST_F(VuvRelationTest, NamesOfTablesAndPairTables) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  };
  // The folder goes first, at either kind of slash, so the dot in "dir.x/Orders" plays no part.
  // Then one trailing .tdbt or .dat is cut in any letter case: "a.tdbt.dat" keeps its inner suffix
  // and becomes "a.tdbt". Other endings such as .dbf or .datx stay, and a bare suffix or folder
  // leaves an empty name.
  for (const Case& c : {Case{u"/db/sub/Orders.TDBT", u"Orders"}, Case{u"orders.dbf", u"orders.dbf"},
                        Case{u"Orders.dat", u"Orders"}, Case{u"a\\b/Orders.tdbt", u"Orders"}, Case{u"Orders", u"Orders"},
                        Case{u"x.y.tdbt", u"x.y"}, Case{u"Orders.DaT", u"Orders"}, Case{u"Orders.tdb", u"Orders.tdb"},
                        Case{u"Orders.datx", u"Orders.datx"}, Case{u"a.tdbt.dat", u"a.tdbt"}, Case{u"dir.x/Orders", u"Orders"},
                        Case{u"dir/.tdbt", u""}, Case{u"dir\\", u""}, Case{u"", u""}, Case{u"Ördög.TDBT", u"Ördög"}}) {
    EXPECT_EQ(TVuvRelation::CalcStdTableName(c.in), String(c.out)) << rtl::toUtf8(c.in);
  }
  // At level 6 the pair table's name joins both standard names, so the suffix on the first
  // argument makes no difference. At level 5 only the second table's name is used, with .rel.
  EXPECT_EQ(TVuvRelation::CalcRelTableFileName(u"Orders.tdbt", u"Towns", 6), u"Orders!rel_Towns.tdbt");
  EXPECT_EQ(TVuvRelation::CalcRelTableFileName(u"Orders", u"Towns", 6), u"Orders!rel_Towns.tdbt");
  EXPECT_EQ(TVuvRelation::CalcRelTableFileName(u"Orders.tdbt", u"Towns", 5), u"Towns.rel");
}

TEST_F(VuvRelationTest, OpenAnalysesColumnsAndClose) {
  // Set beforehand so the check after opening proves that open resets the flag.
  rel.IsRelFile = true;
  ASSERT_EQ(rel.openOver(), 0);
  EXPECT_FALSE(rel.IsRelFile);
  EXPECT_EQ(rel.StdName(), u"Orders");
  // Field numbers start at 1 and 0 means no record id, as seen after Close(). ColumnDefs() is
  // indexed from 0, so Town is column 4 but entry 3.
  EXPECT_EQ(rel.RecordIdFieldNo(), 2);
  EXPECT_TRUE(rel.HasRecordId());
  EXPECT_TRUE(rel.HasMemo());
  EXPECT_TRUE(rel.HasBlob());
  EXPECT_NE(rel.RecBuffer(), nullptr);
  // Linked tables are known by their standard names once open.
  EXPECT_EQ(static_cast<TVuvAdlColumnDef*>(rel.ColumnDefs()[3])->LinkedTable, u"Towns");
  // The comparison ignores folder, suffix and case, but needs the whole name: "Order" is only a
  // prefix of "Orders".
  EXPECT_TRUE(rel.IsSameTableName(u"/elsewhere/ORDERS.tdbt"));
  EXPECT_FALSE(rel.IsSameTableName(u"Order"));
  EXPECT_EQ(rel.CalcRelTableFileName(u"Items"), u"Orders!rel_Items.tdbt");
  EXPECT_EQ(rel.GetPhysicalColumnName(4), u"Town");

  // A failing close keeps columns and buffer.
  rel.failClose = -10;
  EXPECT_EQ(rel.Close(), -10);
  EXPECT_EQ(rel.ColumnCount(), 5);
  EXPECT_NE(rel.RecBuffer(), nullptr);
  rel.failClose = 0;
  EXPECT_EQ(rel.Close(), 0);
  EXPECT_EQ(rel.ColumnCount(), 0);
  EXPECT_EQ(rel.RecBuffer(), nullptr);
  EXPECT_FALSE(rel.HasMemo());
  EXPECT_EQ(rel.RecordIdFieldNo(), 0);
}

TEST_F(VuvRelationTest, FailedOpenClosesAgain) {
  // The error code must reach the caller unchanged, while the columns and standard name are gone
  // afterwards.
  rel.failOpen = -2;
  EXPECT_EQ(rel.openOver(), -2);
  EXPECT_EQ(rel.ColumnCount(), 0);
  EXPECT_TRUE(rel.StdName().empty());
}

TEST_F(VuvRelationTest, FindColumn) {
  // The second argument asks for an exact match of case. Results are 1-based, leaving 0 free for
  // "not found".
  EXPECT_EQ(rel.FindColumn(u"NAME", false), 1);
  EXPECT_EQ(rel.FindColumn(u"NAME", true), 0);
  EXPECT_EQ(rel.FindColumn(u"Name", true), 1);
  EXPECT_EQ(rel.FindColumn(u"town", false), 4);
  EXPECT_EQ(rel.FindColumn(u"Nothing", false), 0);
}

TEST_F(VuvRelationTest, HandleOfTheRelation) {
  rel.SetRltnIdx(5);
  // The fixture's services stand for session 3, so index 5 gives (3 - 1) * 256 + 5 = 517. Index 0
  // gives handle 0, without the session part.
  EXPECT_EQ(rel.GetRltnHdl(), 2 * 256 + 5);
  rel.SetRltnIdx(0);
  EXPECT_EQ(rel.GetRltnHdl(), 0);
}

TEST_F(VuvRelationTest, NotificationsReachListenersInOrder) {
  Log shared;
  RecordingListener a("a"), b("b");
  // One log for both listeners records how their calls interleave, which separate logs could not
  // show.
  a.shared = b.shared = &shared;
  rel.AddAccessor(&a);
  rel.AddAccessor(&b);
  EXPECT_EQ(rel.GetCountAccessors(), 2);
  // Positions count from 0 in order of adding; one past the end answers null.
  EXPECT_EQ(rel.GetClientAccessor(1), &b);
  EXPECT_EQ(rel.GetClientAccessor(2), nullptr);
  rel.NotifyClientAccessors(4, 9);
  rel.NotifyRecordChanged(3);
  rel.NotifyRelationEmptied();
  rel.NotifyRelationChanged();
  EXPECT_EQ(shared, (Log{"a: deleted 4 9", "b: deleted 4 9", "a: changed 3", "b: changed 3", "a: emptied", "b: emptied",
                         "a: relation changed", "b: relation changed"}));
  rel.RemoveAccessor(&a);
  // Removing a listener that is no longer registered does nothing.
  rel.RemoveAccessor(&a);
  shared.clear();
  rel.NotifyRecordChanged(1);
  EXPECT_EQ(shared, (Log{"b: changed 1"}));
}

TEST_F(VuvRelationTest, DisabledNotificationsAreCountedAndEndWithOneChange) {
  RecordingListener a;
  rel.AddAccessor(&a);
  rel.EnableNotifications(false);
  rel.EnableNotifications(false);
  rel.NotifyRecordChanged(1);
  rel.NotifyClientAccessors(1, 0);
  // Two disables need two enables. This one only brings the count from 2 to 1, so nothing is sent
  // yet and the two suppressed notifications stay unsent.
  rel.EnableNotifications(true);
  EXPECT_TRUE(a.events.empty());
  EXPECT_FALSE(rel.NotificationsEnabled());
  rel.EnableNotifications(true);
  EXPECT_EQ(a.events, (Log{"relation changed"}));
  // Enabling when already enabled sends no further change and must not build up credit, or the
  // next disable would have no effect.
  rel.EnableNotifications(true);
  rel.EnableNotifications(true);
  EXPECT_EQ(a.events.size(), 1u);
  // After surplus enables one disable still suppresses.
  rel.EnableNotifications(false);
  rel.NotifyRecordChanged(2);
  EXPECT_EQ(a.events.size(), 1u);
}

TEST_F(VuvRelationTest, ListenersRemovedDuringANotification) {
  Log shared;
  auto a = std::make_unique<RecordingListener>("a");
  auto b = std::make_unique<RecordingListener>("b");
  auto c = std::make_unique<RecordingListener>("c");
  for (auto* l : {a.get(), b.get(), c.get()}) {
    l->shared = &shared;
    rel.AddAccessor(l);
  }
  // a removes itself and destroys b; the round goes on with c only.
  a->onEvent = [&] {
    // The round is still running when b is destroyed, so it must check that a listener is still
    // registered before calling it through a pointer noted earlier.
    rel.RemoveAccessor(a.get());
    rel.RemoveAccessor(b.get());
    b.reset();
  };
  rel.NotifyRecordChanged(7);
  EXPECT_EQ(shared, (Log{"a: changed 7", "c: changed 7"}));
  EXPECT_EQ(rel.GetCountAccessors(), 1);
  // A listener that adds another during a round: the newcomer hears from the next round on.
  RecordingListener d("d");
  d.shared = &shared;
  c->onEvent = [&] {
    // The count is 1 only while c is alone, so d is added once although c gets two events.
    if (rel.GetCountAccessors() == 1) rel.AddAccessor(&d);
  };
  shared.clear();
  rel.NotifyRelationChanged();
  EXPECT_EQ(shared, (Log{"c: relation changed"}));
  rel.NotifyRelationEmptied();
  EXPECT_EQ(shared, (Log{"c: relation changed", "c: emptied", "d: emptied"}));
}

// More listeners than a round notes on the stack: the round still goes to those registered
// when it started, without the ones an earlier listener removed, and not to one added.
TEST_F(VuvRelationTest, ManyListenersRemovedAndAddedDuringANotification) {
  Log shared;
  std::vector<std::unique_ptr<RecordingListener>> all;
  for (int i = 0; i < 12; ++i) {
    all.push_back(std::make_unique<RecordingListener>("l" + std::to_string(i)));
    all.back()->shared = &shared;
    rel.AddAccessor(all.back().get());
  }
  RecordingListener late("late");
  late.shared = &shared;
  // The third removes the tenth and the first and adds a newcomer.
  all[2]->onEvent = [&] {
    rel.RemoveAccessor(all[9].get());
    rel.RemoveAccessor(all[0].get());
    rel.AddAccessor(&late);
    all[2]->onEvent = nullptr;
  };
  rel.NotifyRecordChanged(4);
  // l0 is still expected because it was called before l2 removed it; l9 was removed before its
  // turn. The newcomer is missing from this round.
  Log expected;
  for (int i = 0; i < 12; ++i)
    if (i != 9) expected.push_back("l" + std::to_string(i) + ": changed 4");
  EXPECT_EQ(shared, expected);
  shared.clear();
  rel.NotifyClientAccessors(3, 8);
  expected.clear();
  // Now l0 is gone too, and the newcomer comes last because it was added last.
  for (int i = 1; i < 12; ++i)
    if (i != 9) expected.push_back("l" + std::to_string(i) + ": deleted 3 8");
  expected.push_back("late: deleted 3 8");
  EXPECT_EQ(shared, expected);
}

TEST_F(VuvRelationTest, BaseBehaviours) {
  // The qualified name calls the base version directly, even where TestRelation overrides the
  // method.
  EXPECT_TRUE(rel.TVuvRelation::GetFileFolder(tikUser).empty());
  EXPECT_EQ(rel.GetEncryption(), nullptr);
  // First 0 and last -1 make a loop from first to last run zero times when there are no indexes.
  EXPECT_EQ(rel.FirstIndexNo(), 0);
  EXPECT_EQ(rel.LastIndexNo(), -1);
  EXPECT_EQ(rel.IndexCount(), 0);
  EXPECT_EQ(rel.GetNativeSortInfo(1, nullptr), -187);
  TVuvBlobDataList blobs;
  EXPECT_EQ(rel.TVuvRelation::ReplaceRecord(nullptr, nullptr, blobs, 1), 0);
  EXPECT_EQ(rel.ActivateEditLocks(false), 0);
  EXPECT_FALSE(rel.UseEditLocks());
  EXPECT_EQ(rel.Setup(false), 0);
  EXPECT_EQ(rel.CloseForTranslate(), 0);
  EXPECT_EQ(rel.OpenForTranslate(), 0);
  // This test never calls openOver(), yet the standard name is available at this point.
  EXPECT_EQ(rel.StdName(), u"Orders");
}

}  // namespace
