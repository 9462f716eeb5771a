/*
 * Checks the arithmetic that packs a session number and a relation index into one 16-bit handle,
 * and the two lists addressed by such numbers. The relation list stores relations by handle and
 * calls a handle valid only while its relation is active. The session list owns its sessions,
 * gives out handles from 1 to 100 and reuses freed ones. FakeSession logs its calls and its
 * destruction, which makes ownership and teardown order visible.
 */
#include "engine/tables/VuvSessions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestRelation.h"

namespace {

using tabletest::TestRelation;

// A session that records its calls into a shared log.
class FakeSession : public TVuvSession {
 public:
  // The log is only borrowed and the destructor writes to it, so it must outlive the session.
  // Tests therefore declare the log before the list.
  FakeSession(int Id, std::vector<std::string>* Log, bool Open = false) : id(Id), log(Log), open(Open) {}
  bool GetIsOpen() override { return open; }
  std::int16_t Initialize(std::int16_t SessionHdl) override {
    log->push_back("init " + std::to_string(id) + " as " + std::to_string(SessionHdl));
    return 0;
  }
  void Uninitialize() override { log->push_back("uninit " + std::to_string(id)); }
  ~FakeSession() override { log->push_back("destroyed " + std::to_string(id)); }

  int id;
  std::vector<std::string>* log;
  bool open;
};

// AddSession takes the pointer by reference and empties it only on success. If it fails, the
// session is destroyed here when s goes out of scope.
std::int16_t add(TSessionList& list, int id, std::vector<std::string>* log, bool open = false) {
  std::unique_ptr<TVuvSession> s = std::make_unique<FakeSession>(id, log, open);
  return list.AddSession(s);
}

TEST(VuvSessions, HandleArithmetic) {
  struct Case {
    std::int16_t sess, idx, hdl;
  };
  // The handle is (session - 1) * 256 + index, so session 100 with index 255 gives 99 * 256 + 255
  // = 25599. An index of 0 or below comes back unchanged, without the session part.
  for (const Case& c : std::vector<Case>{{1, 1, 1},
                                         {1, 255, 255},
                                         {2, 1, 257},
                                         {100, 1, 25345},
                                         {100, 64, 25408},
                                         {100, 254, 25598},
                                         {100, 255, 25599},
                                         {3, 0, 0},
                                         {3, -94, -94}}) {
    EXPECT_EQ(TRelationList::CalcRltnHdl(c.sess, c.idx), c.hdl) << c.sess << "/" << c.idx;
  }
  // Every handle of every session leads back to its session and relation index.
  for (std::int16_t s = 1; s <= 100; ++s)
    for (std::int16_t i = 1; i <= 255; ++i) {
      const std::int16_t h = TRelationList::CalcRltnHdl(s, i);
      ASSERT_EQ(TRelationList::GetSessionHandle(h), s);
      ASSERT_EQ(TRelationList::GetRltnIdx(h), i);
    }
  // The temporary handle is index 254 of the session: 254 for the first, 256 + 254 = 510 for the
  // second.
  EXPECT_EQ(TRelationList::GetTemporaryHandle(1), 254);
  EXPECT_EQ(TRelationList::GetTemporaryHandle(2), 510);
}

TEST(VuvSessions, RelationHandleValidity) {
  TVuvServices services(100);
  // Only the first relation gets opened; the idle one shows that being stored and being valid are
  // different things.
  TestRelation active(&services, 6), idle(&services, 6);
  active.addColumn(u"A", TVuvDataType::GetDataType(ctInteger, false, 6));
  ASSERT_EQ(active.openOver(), 0);
  auto list = std::make_unique<TRelationList>();
  // Every slot of the 100th session is usable, up to relation index 255.
  for (std::int16_t h : {std::int16_t(1), std::int16_t(25408), std::int16_t(25409), std::int16_t(25599)}) {
    list->SetRelation(h, &active);
    EXPECT_TRUE(list->IsValidRltnHdl(h)) << h;
    EXPECT_EQ(list->GetRelation(h), &active);
    list->RemoveRelation(h);
    EXPECT_FALSE(list->IsValidRltnHdl(h)) << h;
    EXPECT_EQ(list->GetRelation(h), nullptr);
  }
  // Stored under handle 25409 and then looked up by session and index, which must reach the same
  // slot.
  list->SetRelation(TRelationList::CalcRltnHdl(100, 65), &active);
  EXPECT_TRUE(list->IsValidRelation(100, 65));
  EXPECT_EQ(list->GetSessionRelation(100, 65), &active);
  // A stored relation that is not active is no valid handle, yet it is found.
  list->SetRelation(300, &idle);
  EXPECT_FALSE(list->IsValidRltnHdl(300));
  EXPECT_EQ(list->GetRelation(300), &idle);
  // Handles outside the range name nothing and change nothing.
  for (std::int16_t h : {std::int16_t(0), std::int16_t(-1), std::int16_t(25600), std::int16_t(32767)}) {
    list->SetRelation(h, &active);
    EXPECT_FALSE(list->IsValidRltnHdl(h)) << h;
    EXPECT_EQ(list->GetRelation(h), nullptr) << h;
  }
}

TEST(VuvSessions, SessionListReusesFreedHandles) {
  std::vector<std::string> log;
  {
    TSessionList list;
    EXPECT_EQ(add(list, 1, &log), 1);
    EXPECT_EQ(add(list, 2, &log), 2);
    EXPECT_EQ(add(list, 3, &log, true), 3);
    list.DeleteSession(2);
    // The three additions left no entry, so AddSession itself does not call Initialize. Deleting
    // uninitializes the session before destroying it.
    EXPECT_EQ(log, (std::vector<std::string>{"uninit 2", "destroyed 2"}));
    EXPECT_FALSE(list.ExistsSessionHdl(2));
    EXPECT_EQ(list.GetSession(2), nullptr);
    // The freed slot still counts, so the handles of later sessions do not shift. The next session
    // fills the gap at 2 instead of getting 4.
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(add(list, 4, &log), 2);
    EXPECT_EQ(static_cast<FakeSession*>(list.GetSession(2))->id, 4);
    // Only a session with an open database is valid.
    EXPECT_FALSE(list.ValidSessionHdl(1));
    EXPECT_TRUE(list.ValidSessionHdl(3));
    // Handles out of range answer none instead of raising.
    for (std::int16_t h : {std::int16_t(0), std::int16_t(-5), std::int16_t(4), std::int16_t(101)}) {
      EXPECT_FALSE(list.ExistsSessionHdl(h)) << h;
      EXPECT_FALSE(list.ValidSessionHdl(h)) << h;
      EXPECT_EQ(list.GetSession(h), nullptr) << h;
      list.DeleteSession(h);
    }
    // Cleared so that only the entries from the list's destructor remain to be compared.
    log.clear();
  }
  // Destruction uninitializes the remaining sessions in handle order.
  EXPECT_EQ(log, (std::vector<std::string>{"uninit 1", "uninit 4", "uninit 3", "destroyed 1", "destroyed 4",
                                           "destroyed 3"}));
}

TEST(VuvSessions, HundredSessionsAtMost) {
  std::vector<std::string> log;
  TSessionList list;
  for (int i = 1; i <= 100; ++i) ASSERT_EQ(add(list, i, &log), i);
  std::unique_ptr<TVuvSession> extra = std::make_unique<FakeSession>(101, &log);
  // A full list answers -1 and leaves the pointer alone, so the same session can be offered again
  // once a handle is free.
  EXPECT_EQ(list.AddSession(extra), -1);
  ASSERT_NE(extra, nullptr);  // the caller still owns it
  EXPECT_EQ(list.Count(), 100);
  list.DeleteSession(100);
  EXPECT_EQ(list.AddSession(extra), 100);
  EXPECT_EQ(extra, nullptr);
}

TEST(VuvSessions, ProcessWideLists) {
  std::vector<std::string> log;
  // This list is shared by the whole process, so the test assumes only a positive handle, not a
  // particular one.
  const std::int16_t h = add(SessionList(), 7, &log, true);
  ASSERT_GT(h, 0);
  EXPECT_TRUE(SessionHdlExists(h));
  EXPECT_TRUE(IsValidSessionHdl(h));
  EXPECT_EQ(static_cast<FakeSession*>(GetSessionOfHdl(h))->id, 7);
  // Needed because the list outlives this test: a session left in it would keep a pointer to the
  // local log and write to it when destroyed.
  SessionList().DeleteSession(h);
  EXPECT_FALSE(SessionHdlExists(h));
  // Equal addresses show that each call returns the same list, not a new one.
  EXPECT_EQ(&RelationList(), &RelationList());
}

}  // namespace
