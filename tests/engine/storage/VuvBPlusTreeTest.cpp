#include "engine/storage/VuvBPlusTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvTiedKeyOrder.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;

namespace {

// Items of the tests: a length byte, a big-endian number and filler up to the length.
// They sort by number, then by length.
using Item = std::vector<std::uint8_t>;

Item makeItem(std::uint32_t n, std::uint8_t len) {
  Item it(len);
  it[0] = len;
  it[1] = static_cast<std::uint8_t>(n >> 24);
  it[2] = static_cast<std::uint8_t>(n >> 16);
  it[3] = static_cast<std::uint8_t>(n >> 8);
  it[4] = static_cast<std::uint8_t>(n);
  for (int i = 5; i < len; ++i) it[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n + i);
  return it;
}

bool itemLess(const void* X, const void* Y) {
  const auto* x = static_cast<const std::uint8_t*>(X);
  const auto* y = static_cast<const std::uint8_t*>(Y);
  const int c = std::memcmp(x + 1, y + 1, 4);
  if (c != 0) return c < 0;
  return x[0] < y[0];
}

bool compare(const void* X, const void* Y, const void*, const void*, bool&) { return itemLess(X, Y); }

struct ModelLess {
  bool operator()(const Item& a, const Item& b) const { return itemLess(a.data(), b.data()); }
};
using Model = std::multiset<Item, ModelLess>;

class VuvBPlusTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::testDir("bp_");
    fsys_.SetBaseDirectory(rtl::fromUtf8(dir_.string()));
    manager_.RegisterClient(1, 4 * 1024 * 1024);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<TVuvClientStorage> storage(bool create) {
    auto c = std::make_unique<TVuvClientStorage>(&manager_, &fsys_, 1);
    c->SetName(u"tree.bpi");
    c->SetPageSize(256);
    if (create)
      c->NewStorage();
    else
      c->Open(false, false);
    return c;
  }

  // The leaf chain from the leftmost leaf: every next leaf points back to its predecessor.
  void expectLinks(TVuvClientStorage& s) {
    auto h = s.ReadPage(0);
    const int height = h->ReadInt16(4);
    if (height == 0) return;
    std::int32_t page = h->ReadInt32(6);
    for (int l = 0; l + 1 < height; ++l) page = s.ReadPage(page)->ReadInt32(0);
    std::int32_t prev = 0;
    while (page != 0) {
      auto p = s.ReadPage(page);
      ASSERT_EQ(p->ReadInt32(0), prev) << "leaf " << page;
      prev = page;
      page = p->ReadInt32(4);
    }
  }

  // Flushes and closes the tree and its storage, opens the tree again from its file and compares
  // it with the model.
  void expectSameReopened(std::unique_ptr<TVuvBPlusTree>& t, std::unique_ptr<TVuvClientStorage>& s,
                          const Model& model, std::mt19937& rng) {
    t->Flush();
    t->Close();
    t.reset();
    s.reset();
    auto s2 = storage(false);
    TVuvBPlusTree t2(s2.get(), 6, 0, compare);
    t2.Open(nullptr);
    expectSame(t2, *s2, model, rng);
  }

  void expectSame(TVuvBPlusTree& t, TVuvClientStorage& s, const Model& model, std::mt19937& rng) {
    std::vector<Item> unique;
    for (const Item& it : model)
      if (unique.empty() || itemLess(unique.back().data(), it.data())) unique.push_back(it);
    std::int32_t count = -1, wrong = -1;
    t.Check(count, wrong);
    ASSERT_EQ(count, static_cast<std::int32_t>(model.size()));
    ASSERT_EQ(wrong, static_cast<std::int32_t>(model.size() - unique.size()));  // equal neighbours
    ASSERT_EQ(t.ItemCount(), static_cast<std::int32_t>(model.size()));
    expectLinks(s);
    std::uint8_t a[256], b[256];
    std::vector<Item> walked;
    if (t.FindFirst(a, 0) == 0) {
      walked.emplace_back(a, a + a[0]);
      while (t.FindNext(a, b, 0) == 0) {
        walked.emplace_back(b, b + b[0]);
        std::memcpy(a, b, b[0]);
      }
    }
    ASSERT_EQ(walked.size(), unique.size());
    for (std::size_t i = 0; i < unique.size(); ++i) ASSERT_EQ(walked[i], unique[i]) << "position " << i;
    for (std::size_t i = 0; i < unique.size(); ++i) {
      const std::int16_t r = t.FindPrev(unique[i].data(), b, 0);
      if (model.count(unique[i]) > 1) {
        ASSERT_EQ(r, 0);
        ASSERT_EQ(Item(b, b + b[0]), unique[i]);
      } else if (i == 0) {
        ASSERT_EQ(r, 1);
      } else {
        ASSERT_EQ(r, 0);
        ASSERT_EQ(Item(b, b + b[0]), unique[i - 1]);
      }
    }
    if (t.FindLast(a, 0) == 0) {
      EXPECT_EQ(Item(a, a + a[0]), unique.back());
    }
    for (int i = 0; i < 200; ++i) {
      Item probe = makeItem(rng() % 3000, static_cast<std::uint8_t>(5 + rng() % 36));
      auto it = model.lower_bound(probe);
      const std::int16_t r = t.Find(probe.data(), a, 0);
      if (it == model.end()) {
        EXPECT_NE(r, 0);
      } else {
        ASSERT_EQ(r, 0);
        EXPECT_EQ(Item(a, a + a[0]), *it);
      }
      if (!model.count(probe)) {
        EXPECT_EQ(t.FindNext(probe.data(), b, 0), -1);
        EXPECT_EQ(t.CalcItemSequenceNo(probe.data()), 0);
      }
    }
    for (int i = 0; i < 20 && !model.empty(); ++i) {
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
      const auto below = std::distance(model.begin(), model.lower_bound(*it));
      EXPECT_EQ(t.CalcItemSequenceNo(it->data()), static_cast<std::int32_t>(below + 1));
    }
  }

  fs::path dir_;
  ZazOSFileSystem fsys_;
  TVuvPageManager manager_;
};

class VuvBPlusTreeModelTest : public VuvBPlusTreeTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(VuvBPlusTreeModelTest, RandomInsertsAndDeletesMatchAMultiset) {
  std::mt19937 rng(GetParam());
  Model model;
  auto s = storage(true);
  auto t = std::make_unique<TVuvBPlusTree>(s.get(), 6, 0, compare);
  t->New(256, nullptr);
  int maxHeight = 0;
  for (int batch = 0; batch < 10; ++batch) {
    for (int i = 0; i < 1000; ++i) {
      const std::uint32_t n = rng() % 3000;
      Item it = makeItem(n, static_cast<std::uint8_t>(5 + n % 36));
      const bool insert = (rng() % 100) < (batch < 6 ? 75u : 30u);
      if (insert) {
        t->Insert(it.data(), static_cast<std::int32_t>(it.size()));
        model.insert(it);
      } else {
        auto found = model.find(it);
        const bool present = found != model.end();
        if (present) model.erase(found);
        ASSERT_EQ(t->Delete(it.data()), present);
      }
    }
    maxHeight = std::max<int>(maxHeight, t->Height());
    SCOPED_TRACE(batch);
    expectSame(*t, *s, model, rng);
    if (HasFatalFailure()) return;
  }
  EXPECT_GE(maxHeight, 3);
  t->Flush();
  t->Close();
  t.reset();
  s.reset();
  auto s2 = storage(false);
  TVuvBPlusTree t2(s2.get(), 6, 0, compare);
  t2.Open(nullptr);
  expectSame(t2, *s2, model, rng);
  if (HasFatalFailure()) return;
  // Deleting everything frees the root: an empty tree again.
  std::size_t done = 0;
  for (const Item& it : model) {
    ASSERT_TRUE(t2.Delete(it.data())) << "delete " << done << " of " << model.size() << " height " << t2.Height();
    ++done;
  }
  EXPECT_EQ(t2.Height(), 0);
  EXPECT_EQ(t2.ItemCount(), 0);
  std::uint8_t a[256];
  EXPECT_EQ(t2.FindFirst(a, 0), 1);
}

INSTANTIATE_TEST_SUITE_P(Seeds, VuvBPlusTreeModelTest, ::testing::Values(11u, 12u));

// An item replaced in place sorts between the items around the old one, and every search
// and walk finds it there; a refused replacement leaves the tree as it was (the caller then
// deletes and inserts).
TEST_P(VuvBPlusTreeModelTest, ReplacedItemsKeepTheTreeEqualToTheModel) {
  std::mt19937 rng(GetParam());
  Model model;
  auto s = storage(true);
  auto t = std::make_unique<TVuvBPlusTree>(s.get(), 6, 0, compare);
  t->New(256, nullptr);
  int inPlace = 0, refused = 0;
  for (int batch = 0; batch < 6; ++batch) {
    for (int i = 0; i < 600; ++i) {
      const std::uint32_t n = rng() % 3000;
      Item it = makeItem(n, static_cast<std::uint8_t>(5 + n % 36));
      if (model.size() < 50 || rng() % 3 == 0) {
        t->Insert(it.data(), static_cast<std::int32_t>(it.size()));
        model.insert(it);
        continue;
      }
      auto old = model.begin();
      std::advance(old, static_cast<long>(rng() % model.size()));
      const Item from = *old;
      // A new number near the old one, and now and then another length.
      const std::int64_t moved = static_cast<std::int64_t>(n % 7) - 3 + ((std::int64_t{from[1]} << 24) | (from[2] << 16) | (from[3] << 8) | from[4]);
      const std::uint8_t len = rng() % 10 == 0 ? static_cast<std::uint8_t>(from[0] == 40 ? 39 : from[0] + 1) : from[0];
      const Item to = makeItem(static_cast<std::uint32_t>(std::max<std::int64_t>(moved, 0)), len);
      if (t->Replace(from.data(), to.data(), static_cast<std::int32_t>(to.size()))) {
        ++inPlace;
        ASSERT_EQ(to.size(), from.size());
        // The items that sort before and after every copy of the old one bound the new one
        // strictly (the walk in expectSame shows the order of all the others).
        const auto lo = model.lower_bound(from), hi = model.upper_bound(from);
        ASSERT_NE(lo, hi);
        if (lo != model.begin()) {
          ASSERT_TRUE(itemLess(std::prev(lo)->data(), to.data()));
        }
        if (hi != model.end()) {
          ASSERT_TRUE(itemLess(to.data(), hi->data()));
        }
        model.erase(lo);
        model.insert(to);
      } else {
        ++refused;
        ASSERT_TRUE(t->Delete(from.data()));
        model.erase(model.find(from));
        t->Insert(to.data(), static_cast<std::int32_t>(to.size()));
        model.insert(to);
      }
    }
    SCOPED_TRACE(batch);
    expectSame(*t, *s, model, rng);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(inPlace, 100);
  EXPECT_GT(refused, 100);
  // What was replaced reaches the file like any other change.
  expectSameReopened(t, s, model, rng);
}

// A search leaves its path behind; an insert or delete right after it goes there only when its
// item sorts into the place the search ended at, and descends otherwise. Items next to the
// probe (the same number, another length) and items anywhere else, inserted and deleted after
// searches, keep the tree equal to the model.
TEST_P(VuvBPlusTreeModelTest, ChangesAfterASearchLandWhereADescentWould) {
  std::mt19937 rng(GetParam());
  Model model;
  auto s = storage(true);
  auto t = std::make_unique<TVuvBPlusTree>(s.get(), 6, 0, compare);
  t->New(256, nullptr);
  std::uint8_t found[256];
  for (int batch = 0; batch < 6; ++batch) {
    for (int i = 0; i < 800; ++i) {
      const std::uint32_t n = rng() % 3000;
      const Item probe = makeItem(n, 5);
      t->Find(probe.data(), found, 0);
      const int what = static_cast<int>(rng() % 10);
      if (what < 4) {
        // Next to the probe: where the search ended (or beside an equal number stored).
        const Item it = makeItem(n, static_cast<std::uint8_t>(5 + rng() % 36));
        t->Insert(it.data(), static_cast<std::int32_t>(it.size()));
        model.insert(it);
      } else if (what < 7 || model.empty()) {
        // Anywhere: the place the search left is not this item's.
        const std::uint32_t m = rng() % 3000;
        const Item it = makeItem(m, static_cast<std::uint8_t>(5 + m % 36));
        t->Insert(it.data(), static_cast<std::int32_t>(it.size()));
        model.insert(it);
      } else {
        auto victim = model.begin();
        std::advance(victim, static_cast<long>(rng() % model.size()));
        const Item gone = *victim;
        ASSERT_TRUE(t->Delete(gone.data()));
        model.erase(model.find(gone));
        // A key not stored, after a search: nothing is deleted.
        t->Find(probe.data(), found, 0);
        const Item absent = makeItem(n, 41);
        if (!model.count(absent)) {
          ASSERT_FALSE(t->Delete(absent.data()));
        }
      }
    }
    SCOPED_TRACE(batch);
    expectSame(*t, *s, model, rng);
    if (HasFatalFailure()) return;
  }
  EXPECT_GE(t->Height(), 3);
}

// Searches and inserts of keys that come in ascending runs (the finger stays in the leaf of
// the last descent) answer as a descent would: runs of new keys, runs of keys already stored
// (copies of one key over several leaves among them), a search and then the insert of its key,
// runs that start again lower down, and deletes between them.
TEST_P(VuvBPlusTreeModelTest, AscendingRunsOfSearchesAndInsertsLandWhereADescentWould) {
  std::mt19937 rng(GetParam());
  Model model;
  auto s = storage(true);
  auto t = std::make_unique<TVuvBPlusTree>(s.get(), 6, 0, compare);
  t->New(256, nullptr);
  std::uint8_t found[256];
  const auto expectFound = [&](const Item& probe) {
    const auto it = model.lower_bound(probe);
    const std::int16_t r = t->Find(probe.data(), found, 0);
    if (it == model.end()) {
      ASSERT_NE(r, 0);
    } else {
      ASSERT_EQ(r, 0);
      ASSERT_EQ(Item(found, found + found[0]), *it);
    }
  };
  for (int batch = 0; batch < 8; ++batch) {
    for (int run = 0; run < 12; ++run) {
      std::uint32_t n = rng() % 3000;
      const int kind = static_cast<int>(rng() % 4);
      for (int i = 0; i < 60; ++i) {
        n += rng() % (kind == 3 ? 2 : 9);
        // Kind 3 stores many copies of few keys: equal items run over several leaves.
        const Item it = makeItem(n, kind == 3 ? 12 : static_cast<std::uint8_t>(5 + n % 36));
        expectFound(it);
        if (HasFatalFailure()) return;
        if (kind == 0 || (kind == 1 && !model.count(it)) || kind == 3) {
          t->Insert(it.data(), static_cast<std::int32_t>(it.size()));
          model.insert(it);
        } else if (kind == 2 && !model.empty() && rng() % 4 == 0) {
          auto victim = model.lower_bound(it);
          if (victim == model.end()) victim = model.begin();
          const Item gone = *victim;
          ASSERT_TRUE(t->Delete(gone.data()));
          model.erase(model.find(gone));
        }
        // A search of a key already stored, ahead of the run or behind it.
        if (rng() % 8 == 0 && !model.empty()) {
          auto other = model.begin();
          std::advance(other, static_cast<long>(rng() % model.size()));
          expectFound(*other);
          if (HasFatalFailure()) return;
        }
      }
    }
    SCOPED_TRACE(batch);
    expectSame(*t, *s, model, rng);
    if (HasFatalFailure()) return;
  }
  EXPECT_GE(t->Height(), 3);
  // Inserts alone in ascending order, behind every stored item and then among them.
  for (std::uint32_t n = 3000; n < 3600; ++n) {
    const Item it = makeItem(n, static_cast<std::uint8_t>(5 + n % 36));
    t->Insert(it.data(), static_cast<std::int32_t>(it.size()));
    model.insert(it);
  }
  for (std::uint32_t n = 1; n < 3000; n += 7) {
    const Item it = makeItem(n, 41);
    t->Insert(it.data(), static_cast<std::int32_t>(it.size()));
    model.insert(it);
  }
  expectSame(*t, *s, model, rng);
}

// Deletes and replacements come in runs of neighbouring items, as those of an index range and
// of the last records moved into the gaps do: a run of deletes going up (every item, or with
// gaps), interleaved with a run of replacements going down, with inserts into the leaves they
// work in, searches, deletes of items never stored and flushes. Every answer and the tree stay
// the model's.
TEST_P(VuvBPlusTreeModelTest, DeletesAndReplacementsInRunsOfNeighboursKeepTheTreeEqualToTheModel) {
  std::mt19937 rng(GetParam() + 80);
  Model model;
  auto s = storage(true);
  auto t = std::make_unique<TVuvBPlusTree>(s.get(), 6, 0, compare);
  t->New(256, nullptr);
  // Even numbers only: an odd number is never stored unless inserted below.
  const auto lengthOf = [](std::uint32_t N) { return static_cast<std::uint8_t>(5 + N % 12); };
  for (std::uint32_t n = 0; n < 3000; ++n) {
    const Item it = makeItem(2 * n, lengthOf(2 * n));
    t->Insert(it.data(), static_cast<std::int32_t>(it.size()));
    model.insert(it);
  }
  ASSERT_GE(t->Height(), 3);
  const auto number = [](const Item& I) {
    return (static_cast<std::uint32_t>(I[1]) << 24) | (static_cast<std::uint32_t>(I[2]) << 16) |
           (static_cast<std::uint32_t>(I[3]) << 8) | I[4];
  };
  std::uint8_t found[256];
  int deleted = 0, inPlace = 0, refused = 0;
  for (int batch = 0; batch < 8; ++batch) {
    for (int run = 0; run < 12 && model.size() > 300; ++run) {
      Item down = *std::next(model.begin(), static_cast<long>(model.size() / 2 + rng() % (model.size() / 2)));
      Item up = *std::next(model.begin(), static_cast<long>(rng() % (model.size() / 2)));
      const int length = 5 + static_cast<int>(rng() % 60);
      const bool gaps = rng() % 3 == 0;
      for (int i = 0; i < length; ++i) {
        auto at = model.lower_bound(up);
        for (int skip = gaps ? static_cast<int>(rng() % 3) : 0; skip > 0 && at != model.end(); --skip) ++at;
        if (at == model.end()) break;
        up = *at;
        ASSERT_TRUE(t->Delete(up.data()));
        model.erase(model.find(up));
        ++deleted;
        // The replacement: the item below the last one replaced gets the same number with the
        // same length (in place) and now and then another length (refused: another size).
        auto from = model.lower_bound(down);
        if (from == model.begin()) break;
        --from;
        down = *from;
        const std::uint8_t len = rng() % 8 == 0 ? static_cast<std::uint8_t>(down[0] + 1) : down[0];
        Item to = makeItem(number(down), len);
        if (len > 5) to[len - 1] ^= 0x5A;  // other bytes beside the compared ones
        if (len == down[0] ? model.count(down) == 1 : model.count(to) == 0) {
          if (t->Replace(down.data(), to.data(), static_cast<std::int32_t>(to.size()))) {
            ++inPlace;
            ASSERT_EQ(to.size(), down.size());
          } else {
            ++refused;
            ASSERT_TRUE(t->Delete(down.data()));
            t->Insert(to.data(), static_cast<std::int32_t>(to.size()));
          }
          model.erase(model.find(down));
          model.insert(to);
          down = to;
        }
        switch (rng() % 12) {
          case 0: {
            // An item that was never stored, right beside the run: nothing is deleted.
            const Item absent = makeItem(number(up) + 1, 5);
            if (!model.count(absent)) {
              ASSERT_FALSE(t->Delete(absent.data()));
            }
            break;
          }
          case 1: {
            // A new item inside the run's leaf (a split now and then).
            const Item it = makeItem(number(up) + 3, static_cast<std::uint8_t>(5 + rng() % 36));
            if (model.count(it) == 0) {
              t->Insert(it.data(), static_cast<std::int32_t>(it.size()));
              model.insert(it);
            }
            break;
          }
          case 2:
            t->Find(makeItem(rng() % 6000, 5).data(), found, 0);
            break;
          case 3:
            t->Flush();
            break;
          case 4:
            // The item just replaced is deleted again (as a record moved twice).
            ASSERT_TRUE(t->Delete(down.data()));
            model.erase(model.find(down));
            break;
          default:
            break;
        }
      }
    }
    SCOPED_TRACE(batch);
    expectSame(*t, *s, model, rng);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(deleted, 1000);
  EXPECT_GT(inPlace, 300);
  EXPECT_GT(refused, 20);
  expectSameReopened(t, s, model, rng);
}

// Deletes and replacements that walk through the items with steps of one to four items,
// upward and downward, some items stored twice: each item is looked for next to the slot where
// the last one of its kind was found before its leaf is searched, and must be found there only
// when it is that item. Every delete and replacement reaches its own item, and the tree stays
// the model's.
TEST_P(VuvBPlusTreeModelTest, ChangesStepByStepFromTheLastChangedItemReachTheirOwnItems) {
  std::mt19937 rng(GetParam() + 160);
  Model model;
  auto s = storage(true);
  auto t = std::make_unique<TVuvBPlusTree>(s.get(), 6, 0, compare);
  t->New(256, nullptr);
  const auto add = [&](const Item& It) {
    t->Insert(It.data(), static_cast<std::int32_t>(It.size()));
    model.insert(It);
  };
  for (std::uint32_t n = 0; n < 2500; ++n) {
    const Item it = makeItem(4 * n, static_cast<std::uint8_t>(5 + n % 9));
    add(it);
    if (n % 7 == 0) add(it);  // a copy
  }
  ASSERT_GE(t->Height(), 3);
  int deleted = 0, inPlace = 0, refused = 0, steps[2] = {0, 0};
  for (int batch = 0; batch < 6; ++batch) {
    for (int run = 0; run < 25; ++run) {
      const bool down = rng() % 2 == 0, replace = rng() % 2 == 0;
      const int step = 1 + static_cast<int>(rng() % 4), length = 5 + static_cast<int>(rng() % 40);
      auto at = std::next(model.begin(), static_cast<long>(rng() % model.size()));
      for (int i = 0; i < length && at != model.end(); ++i) {
        // The item step items on from this one (none at either end).
        auto next = at;
        bool more = true;
        for (int k = 0; k < step && more; ++k) {
          if (down) {
            more = next != model.begin();
            if (more) --next;
          } else {
            more = ++next != model.end();
          }
        }
        const Item item = *at;
        if (replace) {
          // The same key with other bytes behind the compared ones, for an item stored once.
          Item to = item;
          to[to.size() - 1] ^= static_cast<std::uint8_t>(1 + rng() % 200);
          if (item.size() > 5 && model.count(item) == 1) {
            if (t->Replace(item.data(), to.data(), static_cast<std::int32_t>(to.size()))) {
              ++inPlace;
              model.erase(at);
              model.insert(to);
            } else {
              ++refused;
            }
          }
        } else {
          ASSERT_TRUE(t->Delete(item.data())) << "run " << run << " item " << i;
          ++deleted;
          model.erase(at);
        }
        ++steps[down ? 1 : 0];
        if (!more) break;
        at = next;
        if (rng() % 16 == 0) t->Flush();
      }
      // New items anywhere keep the tree about its size (copies only of items alike byte by
      // byte, so that any copy deleted leaves the same items).
      for (int i = 0; i < length / 2; ++i) {
        const std::uint32_t n = rng() % 10000;
        const Item it = makeItem(n, static_cast<std::uint8_t>(5 + n % 9));
        if (model.count(it) == 0) add(it);
      }
    }
    SCOPED_TRACE(batch);
    expectSame(*t, *s, model, rng);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(deleted, 500);
  EXPECT_GT(inPlace, 300);
  EXPECT_GT(steps[0], 500);
  EXPECT_GT(steps[1], 500);
  expectSameReopened(t, s, model, rng);
}

TEST_F(VuvBPlusTreeTest, ReplaceRefusesWhatWouldLeaveItsPlace) {
  auto s = storage(true);
  TVuvBPlusTree t(s.get(), 6, 0, compare);
  t.New(256, nullptr);
  EXPECT_FALSE(t.Replace(makeItem(10, 8).data(), makeItem(11, 8).data(), 8));  // an empty tree
  for (std::uint32_t n = 0; n < 40; n += 2) t.Insert(makeItem(n, 8).data(), 8);  // 0, 2, ..., 38
  ASSERT_EQ(t.Height(), 1);
  struct Case {
    std::uint32_t From, To;
    std::uint8_t ToLen;
    bool Done;
  };
  const Case cases[] = {
      {10, 11, 8, true},   // between 8 and 12
      {11, 10, 8, true},   // and back
      {10, 9, 8, true},    // still between 8 and 12
      {9, 10, 8, true},
      {10, 12, 8, false},  // equal to its successor
      {10, 13, 8, false},  // beyond its successor
      {10, 7, 8, false},   // before its predecessor
      {10, 11, 9, false},  // another size
      {11, 13, 8, false},  // not stored
      {0, 1, 8, false},    // the first item of its leaf
      {38, 37, 8, false},  // the last one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.From << " -> " << c.To);
    const Item from = makeItem(c.From, 8), to = makeItem(c.To, c.ToLen);
    EXPECT_EQ(t.Replace(from.data(), to.data(), static_cast<std::int32_t>(to.size())), c.Done);
    std::uint8_t found[64];
    if (c.Done) {
      ASSERT_EQ(t.Find(to.data(), found, 0), 0);
      EXPECT_EQ(Item(found, found + found[0]), to);
    }
    std::int32_t count = 0, wrong = 0;
    t.Check(count, wrong);
    EXPECT_EQ(count, 20);
    EXPECT_EQ(wrong, 0);
  }
  // The item kept its last number, 10, and nothing else moved.
  std::uint8_t a[64] = {}, b[64] = {};
  std::vector<std::uint32_t> walked;
  for (std::int16_t r = t.FindFirst(a, 0); r == 0; r = t.FindNext(a, b, 0), std::memcpy(a, b, sizeof b))
    walked.push_back((std::uint32_t(a[1]) << 24) | (a[2] << 16) | (a[3] << 8) | a[4]);
  std::vector<std::uint32_t> expected;
  for (std::uint32_t n = 0; n < 40; n += 2) expected.push_back(n);
  EXPECT_EQ(walked, expected);
}

TEST_F(VuvBPlusTreeTest, RefusesItemsAboveHalfAPage) {
  auto s = storage(true);
  TVuvBPlusTree t(s.get(), 6, 0, compare);
  t.New(256, nullptr);
  EXPECT_EQ(t.MaxItemSize(), 120);
  Item ok = makeItem(1, 120), big = makeItem(2, 121);
  t.Insert(ok.data(), 120);
  try {
    t.Insert(big.data(), 121);
    FAIL() << "no exception";
  } catch (const EVuvEngine& e) {
    EXPECT_EQ(e.Code(), 11);
  }
  // Large items at the end of a page split with an item on each side.
  for (std::uint32_t n = 3; n < 40; ++n) t.Insert(makeItem(n, 120).data(), 120);
  std::int32_t count = 0, wrong = 0;
  t.Check(count, wrong);
  EXPECT_EQ(count, 38);
  EXPECT_EQ(wrong, 0);
}

// Items arriving in ascending order (record ids) leave every page but the last of each level
// full: the last page splits before its last item instead of in the middle, keeping all but
// one of the items that fit and giving the last one to the new page with the new item. Items arriving
// out of order still split in the middle. Every item stays findable either way.
TEST_F(VuvBPlusTreeTest, AscendingInsertsFillThePagesAndOtherOrdersSplitInTheMiddle) {
  for (const bool ascending : {true, false}) {
    SCOPED_TRACE(ascending ? "ascending" : "descending");
    auto s = storage(true);
    TVuvBPlusTree t(s.get(), 6, 0, compare);
    t.New(256, nullptr);
    constexpr std::uint32_t kCount = 600;
    for (std::uint32_t i = 0; i < kCount; ++i) t.Insert(makeItem(ascending ? i : kCount - i, 20).data(), 20);
    // Leaves from the leftmost: 11 items of 20 bytes fit a leaf (8 bytes of links, 2 of count,
    // 22 per item), so a full leaf that splits keeps 10.
    auto h = s->ReadPage(0);
    const int height = h->ReadInt16(4);
    std::int32_t page = h->ReadInt32(6);
    for (int l = 0; l + 1 < height; ++l) page = s->ReadPage(page)->ReadInt32(0);
    std::vector<std::int32_t> counts;
    for (; page != 0; page = s->ReadPage(page)->ReadInt32(4)) counts.push_back(s->ReadPage(page)->ReadInt16(254));
    counts.pop_back();  // the last leaf holds what is left
    for (const std::int32_t c : counts) {
      if (ascending)
        EXPECT_EQ(c, 10);
      else
        EXPECT_LE(c, 6);  // the middle of a full leaf
    }
    std::uint8_t a[32];
    for (std::uint32_t i = 0; i < kCount; i += 37) {
      const Item it = makeItem(ascending ? i : kCount - i, 20);
      ASSERT_EQ(t.Find(it.data(), a, 0), 0);
      EXPECT_EQ(Item(a, a + 20), it);
    }
    std::int32_t count = 0, wrong = 0;
    t.Check(count, wrong);
    EXPECT_EQ(count, static_cast<std::int32_t>(kCount));
    EXPECT_EQ(wrong, 0);
    expectLinks(*s);
    t.Close();
    s->Close();
    fs::remove(dir_ / "tree.bpi");
  }
}

TEST_F(VuvBPlusTreeTest, FirstInsertMakesPageOneTheRootAndLastPageFreeShrinksTheFile) {
  auto s = storage(true);
  TVuvBPlusTree t(s.get(), 6, 0, compare);
  t.New(256, nullptr);
  Item it = makeItem(7, 10);
  t.Insert(it.data(), 10);
  auto h = s->ReadPage(0);
  EXPECT_EQ(h->ReadInt32(0), 2);  // page count
  EXPECT_EQ(h->ReadInt32(6), 1);  // root
  t.Insert(it.data(), 10);        // a second copy
  EXPECT_EQ(t.ItemCount(), 2);
  EXPECT_TRUE(t.Delete(it.data()));
  EXPECT_TRUE(t.Delete(it.data()));
  EXPECT_FALSE(t.Delete(it.data()));
  EXPECT_EQ(h->ReadInt32(0), 1);
  EXPECT_EQ(h->ReadInt16(4), 0);
  EXPECT_EQ(h->ReadInt32(6), 0);
}

}  // namespace

namespace {

TEST_F(VuvBPlusTreeTest, ClearEmptiesTheTreeAndCutsTheFile) {
  auto s = storage(true);
  TVuvBPlusTree t(s.get(), 6, 0, compare);
  t.New(256, nullptr);
  for (std::uint32_t n = 0; n < 500; ++n) t.Insert(makeItem(n, 20).data(), 20);
  t.Flush();
  EXPECT_GT(s->PageCount(), 32);
  t.Clear();
  t.Flush();
  EXPECT_EQ(t.Height(), 0);
  EXPECT_EQ(t.ItemCount(), 0);
  EXPECT_EQ(s->PageCount(), fsys_.PageSize() / 256);  // one cache tile
  std::uint8_t a[256];
  EXPECT_EQ(t.FindFirst(a, 0), 1);
  Item it = makeItem(3, 9);
  t.Insert(it.data(), 9);
  t.Flush();
  t.Update();  // re-reads the written pages
  ASSERT_EQ(t.Find(it.data(), a, 0), 0);
  EXPECT_EQ(Item(a, a + 9), it);
}

}  // namespace

namespace {

// The page objects on their own: items packed upward from the item area, the directory of end
// offsets growing down from the count at the page's end, the room rules of both kinds, the
// child links of inner pages and the leaf links that a split and a merge keep.
TEST_F(VuvBPlusTreeTest, PageObjectsKeepTheSlottedLayoutAndTheLinks) {
  auto s = storage(true);
  const std::int32_t ps = 256;
  const Item a = makeItem(10, 7), b = makeItem(20, 12), c = makeItem(30, 5);
  auto raw = [&](std::int32_t page) { return s->ReadPage(page); };

  struct Case {
    bool leaf;
    std::int32_t itemOffset, extra;  // item area start; bytes stored behind each key
  };
  for (const Case k : {Case{true, 8, 0}, Case{false, 4, 4}}) {
    SCOPED_TRACE(k.leaf ? "leaf" : "inner");
    std::unique_ptr<TVuvBPlusPage> page;
    if (k.leaf)
      page = std::make_unique<TVuvBPlusLeafPage>(s->CreatePageSite(), compare, nullptr, 0);
    else
      page = std::make_unique<TVuvBPlusInnerPage>(s->CreatePageSite(), compare, nullptr);
    page->CreatePage(1);
    const std::int32_t children[] = {101, 102, 103};
    // Inserted out of order; positions keep them sorted.
    page->InsertKey(0, c.data(), &children[2], 5);
    page->InsertKey(0, a.data(), &children[0], 7);
    page->InsertKey(1, b.data(), &children[1], 12);
    {
      auto p = raw(1);
      ASSERT_EQ(p->ReadInt16(ps - 2), 3);
      std::int32_t end = k.itemOffset;
      const Item* items[] = {&a, &b, &c};
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(std::memcmp(p->GetAddress(end), items[i]->data(), items[i]->size()), 0) << i;
        end += static_cast<std::int32_t>(items[i]->size());
        if (!k.leaf) {
          EXPECT_EQ(p->ReadInt32(end), children[i]);
        }
        end += k.extra;
        EXPECT_EQ(p->ReadInt16(ps - 2 - 2 * (i + 1)), end) << i;
        EXPECT_EQ(page->GetKeySize(i), items[i]->size());
      }
      const std::int32_t free = ps - 2 * 3 - end - 2;
      EXPECT_EQ(page->FreeSpace(), free);
      const std::int32_t perItem = 2 + k.extra;  // directory entry and child link
      EXPECT_TRUE(page->CanInsert(free - perItem));
      EXPECT_FALSE(page->CanInsert(free - perItem + 1));
    }
    EXPECT_EQ(page->UpperBound(b.data()), 2);
    std::uint8_t out[64];
    EXPECT_EQ(page->GetItem(1, out, sizeof out), 12 + k.extra);
    EXPECT_EQ(Item(out, out + 12), b);
    page->DeleteKey(1);
    EXPECT_EQ(page->Count(), 2);
    EXPECT_EQ(page->GetItem(1, out, sizeof out), 5 + k.extra);
    EXPECT_EQ(Item(out, out + 5), c);
    EXPECT_EQ(raw(1)->ReadInt16(ps - 6), k.itemOffset + 7 + k.extra + 5 + k.extra);  // end of the last item

    if (!k.leaf) {
      auto& inner = static_cast<TVuvBPlusInnerPage&>(*page);
      inner.SetChildPageNo(100);
      EXPECT_EQ(inner.GetChildPageNo(0), 100);
      EXPECT_EQ(inner.GetChildPageNo(1), 101);
      EXPECT_EQ(inner.GetChildPageNo(2), 103);
      // Child i holds the items not less than separator i - 1.
      for (auto [probe, child] : std::vector<std::pair<Item, std::int32_t>>{
               {makeItem(5, 9), 100}, {a, 101}, {b, 101}, {c, 103}, {makeItem(40, 9), 103}})
        EXPECT_EQ(inner.FindFollowUpPage(probe.data()), child);
    }
  }

  // Split of leaf 1 (next: leaf 4) into a new leaf 3, then the merge back.
  TVuvBPlusLeafPage left(s->CreatePageSite(), compare, nullptr, 0), right(s->CreatePageSite(), compare, nullptr, 0);
  TVuvBPlusLeafPage after(s->CreatePageSite(), compare, nullptr, 0);
  after.CreatePage(4);
  after.SetPrevPageNo(1);
  left.CreatePage(1);
  left.SetNextPageNo(4);
  for (std::uint32_t n = 0; n < 6; ++n) left.InsertKey(static_cast<std::int32_t>(n), makeItem(n, 9).data(), nullptr, 9);
  right.CreatePage(3);
  left.MoveKeys(4, right);
  EXPECT_EQ(left.Count(), 4);
  ASSERT_EQ(right.Count(), 2);
  std::uint8_t key[16];
  EXPECT_EQ(right.GetKey(0, key), 9);
  EXPECT_EQ(Item(key, key + 9), makeItem(4, 9));
  EXPECT_EQ(left.NextPageNo(), 3);
  EXPECT_EQ(right.PrevPageNo(), 1);
  EXPECT_EQ(right.NextPageNo(), 4);
  EXPECT_EQ(raw(4)->ReadInt32(0), 3);

  auto site = s->CreatePageSite();
  site->LoadPage(3);
  EXPECT_TRUE(left.CanMerge(0, *site));
  left.AppendKeys(*site);
  EXPECT_EQ(left.Count(), 6);
  EXPECT_EQ(left.NextPageNo(), 4);
  EXPECT_EQ(raw(4)->ReadInt32(0), 1);
  for (std::int32_t i = 0; i < 6; ++i) {
    left.GetKey(i, key);
    EXPECT_EQ(Item(key, key + 9), makeItem(static_cast<std::uint32_t>(i), 9));
  }
}

}  // namespace

namespace {

// Inserts and deletes at every position of a page, leaf and inner, with items of unequal
// sizes: after each one the directory holds the running ends of the items in page order, and
// every item's bytes (and an inner item's child) lie between its neighbours' ends.
TEST_F(VuvBPlusTreeTest, DirectoryEndsFollowInsertsAndDeletesAtEveryPosition) {
  auto s = storage(true);
  const std::int32_t ps = 256;
  std::mt19937 rng(4711);
  for (const bool leaf : {true, false}) {
    SCOPED_TRACE(leaf ? "leaf" : "inner");
    const std::int32_t start = leaf ? 8 : 4, extra = leaf ? 0 : 4;
    std::unique_ptr<TVuvBPlusPage> page;
    if (leaf)
      page = std::make_unique<TVuvBPlusLeafPage>(s->CreatePageSite(), compare, nullptr, 0);
    else
      page = std::make_unique<TVuvBPlusInnerPage>(s->CreatePageSite(), compare, nullptr);
    page->CreatePage(1);
    std::vector<std::pair<Item, std::int32_t>> model;  // item and child, in page order
    auto expectModel = [&](int Step) {
      auto p = s->ReadPage(1);
      ASSERT_EQ(p->ReadInt16(ps - 2), static_cast<std::int16_t>(model.size())) << Step;
      ASSERT_EQ(page->Count(), static_cast<std::int32_t>(model.size())) << Step;
      std::int32_t end = start;
      for (std::size_t i = 0; i < model.size(); ++i) {
        const Item& it = model[i].first;
        ASSERT_EQ(std::memcmp(p->GetAddress(end), it.data(), it.size()), 0) << Step << " item " << i;
        end += static_cast<std::int32_t>(it.size());
        if (!leaf) {
          ASSERT_EQ(p->ReadInt32(end), model[i].second) << Step << " item " << i;
        }
        end += extra;
        ASSERT_EQ(static_cast<std::uint16_t>(p->ReadInt16(ps - 4 - 2 * static_cast<std::int32_t>(i))), end)
            << Step << " entry " << i;
      }
    };
    std::uint32_t next = 0;
    for (int step = 0; step < 400; ++step) {
      const auto n = static_cast<std::int32_t>(model.size());
      const Item it = makeItem(next, static_cast<std::uint8_t>(5 + rng() % 12));
      const bool insert = n == 0 || (rng() % 3 != 0 && page->CanInsert(static_cast<std::int32_t>(it.size())));
      if (insert) {
        // The first, the last and any position between.
        const std::int32_t at = step % 5 == 0 ? 0 : step % 5 == 1 ? n : static_cast<std::int32_t>(rng() % (n + 1));
        const std::int32_t child = 1000 + static_cast<std::int32_t>(next++);
        page->InsertKey(at, it.data(), &child, static_cast<std::int32_t>(it.size()));
        model.insert(model.begin() + at, {it, child});
      } else {
        const std::int32_t at = step % 5 == 2 ? 0 : step % 5 == 3 ? n - 1 : static_cast<std::int32_t>(rng() % n);
        page->DeleteKey(at);
        model.erase(model.begin() + at);
      }
      expectModel(step);
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(VuvBPlusTreeTest, PagesBeforeTheFirstPageBelongToTheOwner) {
  auto s = storage(true);
  // The owner's pages 1 and 2 hold its own bytes.
  for (std::int32_t p = 1; p <= 2; ++p) {
    auto site = s->NewPage(p);
    for (std::int32_t i = 0; i < 256; i += 4) site->WriteInt32(i, 1000 * p + i);
  }
  TVuvBPlusTree t(s.get(), 6, 0, compare);
  t.SetFirstPageNo(3);
  t.New(256, nullptr);
  EXPECT_EQ(s->ReadPage(0)->ReadInt32(0), 3);  // page count
  for (std::uint32_t n = 0; n < 300; ++n) t.Insert(makeItem(n, 20).data(), 20);
  EXPECT_GE(s->ReadPage(0)->ReadInt32(6), 3);  // root
  t.Clear();
  t.Flush();
  EXPECT_EQ(s->ReadPage(0)->ReadInt32(0), 3);
  t.Insert(makeItem(5, 20).data(), 20);
  EXPECT_EQ(s->ReadPage(0)->ReadInt32(6), 3);  // the first page the tree allocates
  t.Flush();
  for (std::int32_t p = 1; p <= 2; ++p) {
    auto site = s->ReadPage(p);
    for (std::int32_t i = 0; i < 256; i += 4) ASSERT_EQ(site->ReadInt32(i), 1000 * p + i) << p << " " << i;
  }
}

}  // namespace

// Copies of one item fill several leaves under equal separators; copies of a smaller item
// then split the first of those leaves between the two. Its new right page must follow it among the parent's children
// as it follows it in the leaf chain, or searches miss the items there.
TEST_F(VuvBPlusTreeTest, SplitBesideEqualSeparatorsKeepsTheChildrenInChainOrder) {
  auto s = storage(true);
  TVuvBPlusTree t(s.get(), 6, 0, compare);
  t.New(256, nullptr);
  Model model;
  const Item copy = makeItem(700, 13);
  for (int i = 0; i < 60; ++i) {
    t.Insert(copy.data(), 13);
    model.insert(copy);
  }
  for (int i = 0; i < 40; ++i) {
    const Item it = makeItem(100, 13);
    t.Insert(it.data(), 13);
    model.insert(it);
  }
  std::int32_t count = 0, wrong = 0;
  t.Check(count, wrong);
  EXPECT_EQ(count, static_cast<std::int32_t>(model.size()));
  // The leaves from left to right through the inner pages, and through the chain.
  std::vector<std::int32_t> byTree, byChain;
  auto h = s->ReadPage(0);
  const int height = h->ReadInt16(4);
  ASSERT_GE(height, 2);
  std::vector<std::int32_t> level{h->ReadInt32(6)};
  for (int l = 0; l + 1 < height; ++l) {
    std::vector<std::int32_t> below;
    for (const std::int32_t page : level) {
      auto p = s->ReadPage(page);
      below.push_back(p->ReadInt32(0));
      const int c = p->ReadInt16(254);
      for (int k = 0; k < c; ++k) below.push_back(p->ReadInt32(static_cast<std::uint16_t>(p->ReadInt16(252 - 2 * k)) - 4));
    }
    level = below;
  }
  byTree = level;
  for (std::int32_t page = byTree.front(); page != 0; page = s->ReadPage(page)->ReadInt32(4)) byChain.push_back(page);
  EXPECT_EQ(byTree, byChain);
  std::uint8_t a[256];
  for (const Item& it : model) {
    ASSERT_EQ(t.Find(it.data(), a, 0), 0);
    ASSERT_EQ(Item(a, a + a[0]), it);
  }
  for (const Item& it : model) ASSERT_TRUE(t.Delete(it.data()));
  EXPECT_EQ(t.Height(), 0);
}

namespace {

// What a walk step must answer, from the model: FindNext gives the first item greater than
// Item, FindPrev the item before the last copy of Item; -1 when Item is not stored, 1 at the end.
std::int16_t modelNext(const Model& M, const Item& X, Item& Out) {
  if (M.count(X) == 0) return -1;
  auto it = M.upper_bound(X);
  if (it == M.end()) return 1;
  Out = *it;
  return 0;
}

std::int16_t modelPrev(const Model& M, const Item& X, Item& Out) {
  const auto n = M.count(X);
  if (n == 0) return -1;
  if (n > 1) {
    Out = X;
    return 0;
  }
  auto it = M.lower_bound(X);
  if (it == M.begin()) return 1;
  Out = *std::prev(it);
  return 0;
}

}  // namespace

class VuvBPlusTreeWalkTest : public VuvBPlusTreeTest, public ::testing::WithParamInterface<std::uint32_t> {};

// A walk goes on from the item it last answered while items are inserted and deleted just
// before and just after it, pages splitting and merging under it; every step answers what
// the model answers.
TEST_P(VuvBPlusTreeWalkTest, StepsAnswerTheSameAsASearchWhileTheTreeChanges) {
  std::mt19937 rng(GetParam());
  Model model;
  auto s = storage(true);
  TVuvBPlusTree t(s.get(), 6, 0, compare);
  t.New(256, nullptr);
  // With a measure of items, a step from an item handed back unchanged knows it without a
  // compare; without one it compares: both must answer as the model.
  if (GetParam() % 2 != 0) {
    t.SetItemSizeFunction([](const std::uint8_t* I, std::int32_t) { return std::int32_t{I[0]}; });
    t.SetStepItemsWhole(true);
  }
  auto add = [&](std::uint32_t n) {
    Item it = makeItem(n, static_cast<std::uint8_t>(6 + n % 30));
    t.Insert(it.data(), static_cast<std::int32_t>(it.size()));
    model.insert(it);
  };
  for (std::uint32_t n = 0; n < 1200; n += 2) {
    add(n);
    if (rng() % 5 == 0) add(n);  // some items twice
  }
  std::uint8_t a[256];
  ASSERT_EQ(t.FindFirst(a, 0), 0);
  Item cur(a, a + a[0]);
  bool forward = true;
  int steps = 0, merges = 0;
  for (int round = 0; round < 4000; ++round) {
    const std::uint32_t at = (static_cast<std::uint32_t>(cur[1]) << 24 | static_cast<std::uint32_t>(cur[2]) << 16 |
                              static_cast<std::uint32_t>(cur[3]) << 8 | cur[4]);
    switch (rng() % 6) {
      case 0:  // an item just before or just after the walk's item, or a copy of it
        add(at + rng() % 7 - 3);
        break;
      case 1:
      case 2: {  // a run of items on one side, enough to empty or merge the pages there
        const std::uint32_t from = at + (rng() % 2 ? 1 : -40u), len = rng() % 40;
        // A merge frees a page: the header's free list (at 10) or the page count changes.
        auto freed = [&] { return std::pair(s->ReadPage(0)->ReadInt32(10), s->PageCount()); };
        const auto before = freed();
        for (auto it = model.lower_bound(makeItem(from, 5)); it != model.end() && len > 0;) {
          if (!itemLess(it->data(), makeItem(from + len, 5).data())) break;
          if (!itemLess(it->data(), cur.data()) && !itemLess(cur.data(), it->data())) {
            ++it;
            continue;
          }
          ASSERT_TRUE(t.Delete(it->data()));
          it = model.erase(it);
        }
        if (freed() != before) ++merges;
        break;
      }
      default:
        break;
    }
    if (rng() % 50 == 0) forward = !forward;
    Item want;
    const std::int16_t expected = forward ? modelNext(model, cur, want) : modelPrev(model, cur, want);
    // The item stepped from lies in a buffer as large as the answer's, as the tree is told.
    std::uint8_t from[sizeof a] = {};
    std::copy(cur.begin(), cur.end(), from);
    const std::int16_t r = forward ? t.FindNext(from, a, sizeof a) : t.FindPrev(from, a, sizeof a);
    ASSERT_EQ(r, expected) << "round " << round << (forward ? " next" : " prev");
    ++steps;
    if (r == 0) {
      ASSERT_EQ(Item(a, a + a[0]), want) << "round " << round << (forward ? " next" : " prev");
      cur = want;
    } else {
      ASSERT_EQ(forward ? t.FindLast(a, 0) : t.FindFirst(a, 0), 0);
      cur.assign(a, a + a[0]);
      forward = !forward;
    }
    if (model.size() < 300)
      for (std::uint32_t n = 0; n < 300; ++n) add(rng() % 1200);
  }
  EXPECT_GT(merges, 10);
  std::int32_t count = 0, wrong = 0;
  t.Check(count, wrong);
  EXPECT_EQ(count, static_cast<std::int32_t>(model.size()));
}

INSTANTIATE_TEST_SUITE_P(Seeds, VuvBPlusTreeWalkTest, ::testing::Values(21u, 22u, 23u));

// ---- Bulk loading ---------------------------------------------------------------------------

namespace {

// Every item of the leaf chain from the leftmost leaf, copies included, in chain order.
std::vector<Item> leafChain(TVuvClientStorage& s) {
  std::vector<Item> out;
  auto h = s.ReadPage(0);
  const int height = h->ReadInt16(4);
  if (height == 0) return out;
  std::int32_t page = h->ReadInt32(6);
  for (int l = 0; l + 1 < height; ++l) page = s.ReadPage(page)->ReadInt32(0);
  const std::int32_t size = s.PageSize();
  while (page != 0) {
    auto p = s.ReadPage(page);
    const std::int32_t c = p->ReadInt16(size - 2);
    std::int32_t begin = 8;
    for (std::int32_t k = 0; k < c; ++k) {
      const std::int32_t end = static_cast<std::uint16_t>(p->ReadInt16(size - 4 - 2 * k));
      Item it(static_cast<std::size_t>(end - begin));
      p->CopyTo(begin, it.data(), 0, end - begin);
      out.push_back(it);
      begin = end;
    }
    page = p->ReadInt32(4);
  }
  return out;
}

// A source over Items, from the first to the last.
TVuvBulkItemSource sourceOf(const std::vector<Item>& Items, std::size_t& Taken) {
  Taken = 0;
  return [&Items, &Taken](const void*& At, std::int32_t& Size) {
    if (Taken == Items.size()) return false;
    At = Items[Taken].data();
    Size = static_cast<std::int32_t>(Items[Taken].size());
    ++Taken;
    return true;
  };
}

}  // namespace

// Items of 20 bytes: eleven fill a leaf of 256 bytes (8 bytes of links, 22 per item with its
// directory entry, 2 for the count), so the counts sit on and around page boundaries.
TEST_F(VuvBPlusTreeTest, BulkLoadEqualsItemByItemInsertsAndPassesTheCheck) {
  struct Case {
    const char* name;
    std::uint32_t count;
    std::uint32_t copies;  // every number this many times
    bool varying;          // lengths from 5 to 40 instead of 20
  };
  const Case cases[] = {
      {"empty", 0, 1, false},          {"one item", 1, 1, false},
      {"one full leaf", 11, 1, false}, {"one past a leaf", 12, 1, false},
      {"two full leaves", 22, 1, false}, {"full inner page", 121, 1, false},
      {"three levels", 3000, 1, false}, {"varying lengths", 2500, 1, true},
      {"copies in pairs", 400, 2, false}, {"runs longer than a leaf", 300, 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Item> items;
    Model model;
    for (std::uint32_t n = 0; items.size() < c.count; ++n) {
      for (std::uint32_t k = 0; k < c.copies && items.size() < c.count; ++k) {
        items.push_back(makeItem(n * 7, static_cast<std::uint8_t>(c.varying ? 5 + (n * 13) % 36 : 20)));
        model.insert(items.back());
      }
    }
    auto oneByOneStorage = std::make_unique<TVuvClientStorage>(&manager_, &fsys_, 1);
    oneByOneStorage->SetName(u"one.bpi");
    oneByOneStorage->SetPageSize(256);
    oneByOneStorage->NewStorage();
    TVuvBPlusTree oneByOne(oneByOneStorage.get(), 6, 0, compare);
    oneByOne.New(256, nullptr);
    for (const Item& it : items) oneByOne.Insert(it.data(), static_cast<std::int32_t>(it.size()));

    auto s = storage(true);
    auto t = std::make_unique<TVuvBPlusTree>(s.get(), 6, 0, compare);
    t->New(256, nullptr);
    std::size_t taken = 0;
    t->BulkInsert(sourceOf(items, taken));
    EXPECT_EQ(taken, items.size());
    EXPECT_TRUE(t->IsHeaderSound());
    std::mt19937 rng(c.count);
    if (c.count == 0) {
      EXPECT_EQ(t->Height(), 0);
      EXPECT_EQ(t->ItemCount(), 0);
    } else {
      expectSame(*t, *s, model, rng);
    }
    if (HasFatalFailure()) return;
    EXPECT_EQ(leafChain(*s), leafChain(*oneByOneStorage));
    EXPECT_EQ(leafChain(*s), std::vector<Item>(model.begin(), model.end()));
    if (c.count >= 3000) {
      EXPECT_GE(t->Height(), 3);
    }

    // The loaded tree goes on working: items inserted and deleted in any order, after a reopen.
    t->Flush();
    t.reset();
    s.reset();
    auto s2 = storage(false);
    TVuvBPlusTree t2(s2.get(), 6, 0, compare);
    t2.Open(nullptr);
    for (int i = 0; i < 600; ++i) {
      Item it = makeItem(rng() % (c.count * 7 + 10), 20);
      if (rng() % 2 == 0) {
        t2.Insert(it.data(), static_cast<std::int32_t>(it.size()));
        model.insert(it);
      } else if (!model.empty()) {
        auto at = model.begin();
        std::advance(at, static_cast<long>(rng() % model.size()));
        const Item gone = *at;
        model.erase(at);
        ASSERT_TRUE(t2.Delete(gone.data()));
      }
    }
    expectSame(t2, *s2, model, rng);
    if (HasFatalFailure()) return;
    t2.Close();
    s2.reset();
    oneByOne.Close();
    oneByOneStorage.reset();
    fs::remove(dir_ / "tree.bpi");
    fs::remove(dir_ / "one.bpi");
  }
}

TEST_F(VuvBPlusTreeTest, BulkLoadTakesItemsOutOfOrderAndIntoAFilledTreeOneByOne) {
  std::mt19937 rng(5);
  struct Case {
    const char* name;
    std::uint32_t already;  // items inserted before the load
    std::uint32_t sorted;   // ascending items at the start of the load
    std::uint32_t shuffled; // items in any order behind them
  };
  const Case cases[] = {
      {"sorted then shuffled", 0, 900, 900},
      {"shuffled from the second item", 0, 1, 1500},
      {"into a tree that holds items", 400, 900, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model model;
    auto s = storage(true);
    TVuvBPlusTree t(s.get(), 6, 0, compare);
    t.New(256, nullptr);
    for (std::uint32_t i = 0; i < c.already; ++i) {
      Item it = makeItem(rng() % 3000, static_cast<std::uint8_t>(5 + rng() % 36));
      t.Insert(it.data(), static_cast<std::int32_t>(it.size()));
      model.insert(it);
    }
    std::vector<Item> items;
    for (std::uint32_t i = 0; i < c.sorted; ++i)
      items.push_back(makeItem(rng() % 3000, static_cast<std::uint8_t>(5 + rng() % 36)));
    std::sort(items.begin(), items.end(), ModelLess());
    for (std::uint32_t i = 0; i < c.shuffled; ++i)
      items.push_back(makeItem(rng() % 3000, static_cast<std::uint8_t>(5 + rng() % 36)));
    for (const Item& it : items) model.insert(it);
    std::size_t taken = 0;
    t.BulkInsert(sourceOf(items, taken));
    EXPECT_EQ(taken, items.size());
    expectSame(t, *s, model, rng);
    if (HasFatalFailure()) return;
    t.Close();
    s.reset();
    fs::remove(dir_ / "tree.bpi");
  }
}

TEST_F(VuvBPlusTreeTest, BulkLoadRefusingAnItemKeepsTheItemsBeforeIt) {
  auto s = storage(true);
  TVuvBPlusTree t(s.get(), 6, 0, compare);
  t.New(256, nullptr);
  std::vector<Item> items;
  Model model;
  for (std::uint32_t n = 0; n < 500; ++n) {
    items.push_back(makeItem(n, 20));
    model.insert(items.back());
  }
  Item tooLarge(static_cast<std::size_t>(t.MaxItemSize() + 1), 0);
  tooLarge[0] = 0xFF;
  tooLarge[1] = 0xFF;
  items.push_back(tooLarge);
  items.push_back(makeItem(9999, 20));
  std::size_t taken = 0;
  try {
    t.BulkInsert(sourceOf(items, taken));
    FAIL() << "an item above half a page was taken";
  } catch (const EVuvEngine& e) {
    EXPECT_EQ(e.Code(), engine::errIndexDataTooLarge);
  }
  EXPECT_EQ(taken, 501u);
  EXPECT_TRUE(t.IsHeaderSound());
  std::mt19937 rng(3);
  expectSame(t, *s, model, rng);
}

// A run read ahead from the item a search or step answered holds what as many FindNext steps
// answer: the items after it on its leaf, ending before a copy of the item before it, before an
// item larger than the room for one, and at the leaf's end. A walk by runs, stepping where a
// run answers none, meets every distinct item once, in order.
TEST_F(VuvBPlusTreeTest, ARunReadAheadAnswersWhatTheStepsAnswer) {
  auto s = storage(true);
  TVuvBPlusTree t(s.get(), 6, 0, compare);
  t.New(256, nullptr);
  Model model;
  std::mt19937 rng(11);
  for (std::uint32_t n = 0; n < 300; ++n) {
    // Items of several sizes, a few stored twice; sizes above 24 bytes do not fit a run's room.
    const Item it = makeItem(n, static_cast<std::uint8_t>(8 + rng() % 20));
    const int copies = n % 17 == 5 ? 2 : 1;
    for (int c = 0; c < copies; ++c) {
      t.Insert(it.data(), static_cast<std::int32_t>(it.size()));
      model.insert(it);
    }
  }
  ASSERT_GE(t.Height(), 2);
  std::vector<Item> unique;
  for (const Item& it : model)
    if (unique.empty() || itemLess(unique.back().data(), it.data())) unique.push_back(it);

  constexpr std::int32_t kRoom = 24, kMax = 6;
  std::vector<Item> walked;
  std::uint8_t at[64] = {}, next[64] = {};
  std::uint8_t run[kRoom * kMax];
  int runs = 0, stepped = 0;
  std::uint64_t stamp = t.ChangeStamp();
  EXPECT_NE(stamp, 0u);
  for (std::int16_t r = t.FindFirst(at, 0); r == 0;) {
    walked.emplace_back(at, at + at[0]);
    const std::int32_t n = at[0] <= kRoom ? t.FindNextRun(at, run, kRoom, kMax) : 0;
    ASSERT_GE(n, 0);
    ASSERT_LE(n, kMax);
    if (n == 0) {
      ++stepped;
      std::memset(next, 0, sizeof next);
      r = t.FindNext(at, next, 0);
      std::memcpy(at, next, sizeof at);
      continue;
    }
    ++runs;
    for (std::int32_t i = 0; i < n; ++i) {
      const std::uint8_t* item = run + i * kRoom;
      ASSERT_LE(item[0], kRoom);
      // Each item is zero past its length, as a step's answer in a zeroed buffer is.
      for (std::int32_t b = item[0]; b < kRoom; ++b) ASSERT_EQ(item[b], 0) << "run item " << i;
      // It is what a step from the one before answers.
      const std::uint8_t* before = i == 0 ? at : run + (i - 1) * kRoom;
      std::uint8_t step[64] = {};
      TVuvBPlusTree probe(s.get(), 6, 0, compare);
      probe.Open(nullptr);
      ASSERT_EQ(probe.FindNext(before, step, 0), 0);
      ASSERT_EQ(Item(step, step + step[0]), Item(item, item + item[0]));
      if (i + 1 < n) walked.emplace_back(item, item + item[0]);
    }
    // The walk goes on from the run's last item, which the tree remembers.
    std::memset(at, 0, sizeof at);
    std::memcpy(at, run + (n - 1) * kRoom, kRoom);
    EXPECT_EQ(t.ChangeStamp(), stamp);
  }
  EXPECT_GT(runs, 0);
  EXPECT_GT(stepped, 0);
  ASSERT_EQ(walked.size(), unique.size());
  for (std::size_t i = 0; i < unique.size(); ++i) ASSERT_EQ(walked[i], unique[i]) << "position " << i;

  // A change gives the tree a stamp it had not, and another tree has one of its own; a run
  // asked from an item no search or step answered since gives none.
  t.Insert(makeItem(1000, 8).data(), 8);
  EXPECT_NE(t.ChangeStamp(), stamp);
  TVuvBPlusTree other(s.get(), 6, 0, compare);
  other.Open(nullptr);
  EXPECT_NE(other.ChangeStamp(), t.ChangeStamp());
  EXPECT_EQ(t.FindNextRun(unique[3].data(), run, kRoom, kMax), 0);
}

namespace {

// Items of an index: a record number, then eight key bytes. Equal keys order by their record
// numbers. The order counts its calls; told so, it lets the tree order items of the same key
// bytes by their record numbers alone.
constexpr std::int32_t kNumberedSize = 12;
using Numbered = std::array<std::uint8_t, kNumberedSize>;

Numbered numbered(std::int32_t Record, std::uint32_t Key) {
  Numbered it{};
  std::memcpy(it.data(), &Record, 4);
  for (int b = 0; b < 8; ++b) it[static_cast<std::size_t>(4 + b)] = static_cast<std::uint8_t>(Key >> (b < 4 ? 8 * (3 - b) : 0));
  return it;
}

bool numberedLess(const void* X, const void* Y) {
  const auto* x = static_cast<const std::uint8_t*>(X);
  const auto* y = static_cast<const std::uint8_t*>(Y);
  const int c = std::memcmp(x + 4, y + 4, 8);
  if (c != 0) return c < 0;
  std::int32_t a, b;
  std::memcpy(&a, x, 4);
  std::memcpy(&b, y, 4);
  return a < b;
}

struct CountingNumberedOrder : TVuvTiedKeyOrder {
  explicit CountingNumberedOrder(bool Tied) : TVuvTiedKeyOrder(&less) { Ties = Tied; }
  static bool less(const TVuvKeyOrder& Order, const void* X, const void* Y, bool&) {
    ++static_cast<const CountingNumberedOrder&>(Order).calls;
    return numberedLess(X, Y);
  }
  mutable long calls = 0;
};

}  // namespace

// A run read ahead along the items of one key: an order that lets items of the same key bytes
// tie by their record numbers is not asked about such neighbours, and the runs answer the same
// items either way, ending before a copy of the item before (same bytes, same number).
TEST_F(VuvBPlusTreeTest, ARunOrdersNeighboursOfOneKeyByTheirNumbersWhereTheOrderAllows) {
  std::vector<Numbered> expected;
  long runCalls[2] = {0, 0};
  int runItems[2] = {0, 0};
  for (const bool ties : {false, true}) {
    SCOPED_TRACE(ties ? "ties by number" : "key compare only");
    auto s = storage(true);
    TVuvBPlusTree t(s.get(), 6, 0, [](const void* X, const void* Y, const void*, const void*, bool&) {
      return numberedLess(X, Y);
    });
    t.New(256, nullptr);
    CountingNumberedOrder order(ties);
    t.SetKeyOrder(&order);
    std::vector<Numbered> items;
    for (std::uint32_t key = 0; key < 40; ++key)
      for (std::int32_t rec = 1; rec <= 6; ++rec) items.push_back(numbered(rec * 100 + static_cast<std::int32_t>(key), key * 7));
    std::mt19937 rng(5);
    std::shuffle(items.begin(), items.end(), rng);
    for (const Numbered& it : items) t.Insert(it.data(), kNumberedSize);
    // A copy of one item: a run stops before it, and a step goes past it.
    t.Insert(numbered(303, 21).data(), kNumberedSize);
    ASSERT_GE(t.Height(), 2);
    std::sort(items.begin(), items.end(), [](const Numbered& A, const Numbered& B) { return numberedLess(A.data(), B.data()); });

    constexpr std::int32_t kMax = 8;
    std::vector<Numbered> walked;
    Numbered at{}, next{};
    std::uint8_t run[kNumberedSize * kMax];
    for (std::int16_t r = t.FindFirst(at.data(), 0); r == 0;) {
      walked.push_back(at);
      const long before = order.calls;
      const std::int32_t n = t.FindNextRun(at.data(), run, kNumberedSize, kMax);
      runCalls[ties] += order.calls - before;
      runItems[ties] += n;
      ASSERT_GE(n, 0);
      if (n == 0) {
        r = t.FindNext(at.data(), next.data(), 0);
        at = next;
        continue;
      }
      for (std::int32_t i = 0; i + 1 < n; ++i) {
        Numbered it;
        std::memcpy(it.data(), run + i * kNumberedSize, kNumberedSize);
        walked.push_back(it);
      }
      std::memcpy(at.data(), run + (n - 1) * kNumberedSize, kNumberedSize);
    }
    ASSERT_EQ(walked.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) ASSERT_EQ(walked[i], items[i]) << "position " << i;
    if (expected.empty()) expected = walked;
    EXPECT_EQ(walked, expected);
  }
  EXPECT_GT(runItems[true], 100);
  EXPECT_EQ(runItems[true], runItems[false]);
  // Without the ties every run item is compared with the one before; with them only those that
  // start a key (one in six) and each run's first.
  EXPECT_GE(runCalls[false], runItems[false]);
  EXPECT_LT(runCalls[true] * 2, runCalls[false]);
}
