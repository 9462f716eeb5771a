/*
 * Checks who deletes the items of an object list. An owning list deletes them on removal,
 * replacement, shrinking, clearing and its own destruction, but hands them over on extraction; a
 * non-owning list leaves them alone. The items write their id to a log as they die, so the order
 * of deletions is compared too. The last test has four threads work on one synchronized list.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/storage/ZazObjectList.h"

namespace {

// Counts destructions so that ownership can be checked exactly.
struct Tracked : TObject {
  Tracked(int id, std::vector<int>* log) : id(id), log(log) {}
  ~Tracked() override { log->push_back(id); }
  int id;
  std::vector<int>* log;
};

TEST(ZazObjectList, OwningListDestroysOnEveryWayOut) {
  // Declared first so that it outlives extractedAt, whose item still writes its id here when the
  // test ends.
  std::vector<int> destroyed;
  auto make = [&](int id) { return std::make_unique<Tracked>(id, &destroyed); };
  struct Step {
    const char* what;
    std::function<void(ZazObjectList<Tracked>&)> action;
    std::vector<int> expected;  // destroyed so far
  };
  ZazObjectList<Tracked> list(true);
  for (int i = 0; i < 8; ++i) list.Add(make(i));
  Tracked* extracted = nullptr;
  std::unique_ptr<Tracked> extractedAt;
  // Each step works on what the one before left. After ExtractAt the list holds 4, 5, 6, 7;
  // SetItem makes it 10, 5, 6, 7; lowering the count to 2 deletes from the end, 7 before 6, and
  // Clear does the same with 5 and 10.
  const Step steps[] = {
      {"Delete", [](auto& l) { l.Delete(0); }, {0}},
      {"Remove", [](auto& l) { EXPECT_EQ(l.Remove(l[0]), 0); }, {0, 1}},
      {"Remove of a stranger", [&](auto& l) {
         // The stranger dies when this step ends, so it needs its own log to keep 99 out of the
         // compared one.
         std::vector<int> ownLog;
         Tracked stranger(99, &ownLog);
         EXPECT_EQ(l.Remove(&stranger), -1);
         EXPECT_EQ(l.Count(), 6);
         EXPECT_TRUE(ownLog.empty());
       }, {0, 1}},
      {"Extract", [&](auto& l) { extracted = l.Extract(l[0]); }, {0, 1}},
      {"ExtractAt", [&](auto& l) { extractedAt.reset(l.ExtractAt(0)); }, {0, 1}},
      {"SetItem with the same item", [](auto& l) { l.SetItem(0, l[0]); }, {0, 1}},
      {"SetItem", [&](auto& l) { l.SetItem(0, make(10)); }, {0, 1, 4}},
      {"Count lower", [](auto& l) { l.SetCount(2); }, {0, 1, 4, 7, 6}},
      {"Count higher", [](auto& l) { l.SetCount(4); EXPECT_EQ(l[3], nullptr); }, {0, 1, 4, 7, 6}},
      {"Clear", [](auto& l) { l.Clear(); EXPECT_EQ(l.Count(), 0); }, {0, 1, 4, 7, 6, 5, 10}},
  };
  for (const auto& step : steps) {
    step.action(list);
    EXPECT_EQ(destroyed, step.expected) << step.what;
  }
  ASSERT_NE(extracted, nullptr);
  EXPECT_EQ(extracted->id, 2);
  EXPECT_EQ(extractedAt->id, 3);
  delete extracted;
  {
    ZazObjectList<Tracked> last(true);
    last.Add(make(20));
    last.Add(nullptr);  // a nil item is never destroyed
  }
  EXPECT_EQ(destroyed.back(), 20);
}

TEST(ZazObjectList, NonOwningListLeavesItemsAlive) {
  std::vector<int> destroyed;
  // These live on the stack, so a list that deleted one would corrupt the test as well as fail it.
  Tracked a(1, &destroyed), b(2, &destroyed);
  {
    ZazObjectList<Tracked> list(false);
    list.Add(&a);
    list.Insert(0, &b);
    EXPECT_EQ(list.IndexOf(&a), 1);
    list.Exchange(0, 1);
    EXPECT_EQ(list[0], &a);
    list.Delete(0);
    list.SetItem(0, &a);
    list.Clear();
    list.Add(&b);
  }
  EXPECT_TRUE(destroyed.empty());
  ZazObjectList<Tracked> list(false);
  try {
    list.GetItem(0);
    ADD_FAILURE();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), u"List index out of bounds (0)");
  }
}

TEST(ZazSynchronizedObjectList, ThreadsShareOneList) {
  std::vector<int> destroyed;
  std::mutex logMutex;
  struct Item : TObject {};
  {
    ZazSynchronizedObjectList<Item> list;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 500; ++i) {
          list.Add(std::make_unique<Item>());
          if (i % 2 == 0) {
            list.Acquire();  // several operations as one
            if (list.Count() > 0) list.Delete(list.Count() - 1);
            list.Release();
          }
        }
      });
    for (auto& t : threads) t.join();
    // 4 threads add 500 items each and delete 250 each: 2000 - 1000 = 1000.
    EXPECT_EQ(list.Count(), 1000);
    EXPECT_TRUE(list.OwnsObjects());
    Item* first = list.GetItem(0);
    EXPECT_EQ(list.Extract(first), first);
    delete first;
    EXPECT_EQ(list.Count(), 999);
  }
}

}  // namespace
