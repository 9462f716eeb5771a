#include "engine/storage/VuvBTree.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/VuvBPlusTree.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;

namespace {

// Keys of the tests: KeySize bytes compared bytewise, the first four a big-endian number.
constexpr int KeySize = 16;
using Key = std::array<std::uint8_t, KeySize>;

Key makeKey(std::uint32_t n) {
  Key k{};
  k[0] = static_cast<std::uint8_t>(n >> 24);
  k[1] = static_cast<std::uint8_t>(n >> 16);
  k[2] = static_cast<std::uint8_t>(n >> 8);
  k[3] = static_cast<std::uint8_t>(n);
  for (int i = 4; i < KeySize; ++i) k[i] = static_cast<std::uint8_t>(n * 7 + i);
  return k;
}

bool keyLess(const void* X, const void* Y, const void*, const void*, bool&) {
  return std::memcmp(X, Y, KeySize) < 0;
}

class VuvBTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::testDir("bt_");
    fsys_.SetBaseDirectory(rtl::fromUtf8(dir_.string()));
    manager_.RegisterClient(1, 4 * 1024 * 1024);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<TVuvClientStorage> storage(bool create) {
    auto c = std::make_unique<TVuvClientStorage>(&manager_, &fsys_, 1);
    c->SetName(u"tree.idx");
    if (create)
      c->NewStorage();
    else
      c->Open(false, false);
    return c;
  }
  std::unique_ptr<TVuvBTree> newTree(TVuvClientStorage* s, std::uint16_t version, std::int32_t pageSize) {
    auto t = std::make_unique<TVuvBTree>(s, version, 0, keyLess);
    t->SetItemSize(KeySize);
    t->New(pageSize, nullptr);
    EXPECT_EQ(t->TreeError(), 0);
    return t;
  }

  // A tree file of either kind: the classic tree of the case's version, or the B+ tree.
  struct TreeCase {
    const char* name;
    bool plus;
    std::uint16_t version;
  };
  static std::unique_ptr<TVuvTreeBase> makeTree(TVuvClientStorage* s, const TreeCase& c) {
    if (c.plus) return std::make_unique<TVuvBPlusTree>(s, 6, 0, keyLess);
    auto t = std::make_unique<TVuvBTree>(s, c.version, 0, keyLess);
    t->SetItemSize(KeySize);
    return t;
  }
  // The case's file with pages of PageSize bytes through Manager: made new when Create, else
  // opened as it is.
  std::unique_ptr<TVuvClientStorage> caseStorage(TVuvPageManager& manager, const TreeCase& c,
                                                 std::int32_t PageSize, bool Create) {
    auto s = std::make_unique<TVuvClientStorage>(&manager, &fsys_, 1);
    s->SetName(rtl::fromUtf8(c.name));
    s->SetPageSize(PageSize);
    if (Create)
      s->NewStorage();
    else
      s->Open(false, false);
    return s;
  }
  // Makes the case's file new with Keys in it, through the test's own cache; answers the
  // tree's height.
  int writeCaseFile(const TreeCase& c, std::int32_t PageSize, const std::vector<Key>& Keys) {
    auto s = caseStorage(manager_, c, PageSize, true);
    auto t = makeTree(s.get(), c);
    t->New(PageSize, nullptr);
    for (const Key& k : Keys) t->Insert(k.data(), KeySize);
    const int height = t->Height();
    t->Flush();
    t->Close();
    return height;
  }
  // Another process opens the case's tree through a cache of its own, makes Change, flushes and
  // closes it; it must end well.
  void changeInOtherProcess(const TreeCase& c, std::int32_t PageSize,
                            const std::function<void(TVuvTreeBase&)>& Change) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int code = 1;
      try {
        TVuvPageManager manager;
        manager.RegisterClient(1, 16 * 1024 * 1024);
        auto cs = caseStorage(manager, c, PageSize, false);
        auto ct = makeTree(cs.get(), c);
        ct->Open(nullptr);
        Change(*ct);
        ct->Flush();
        ct->Close();
        code = 0;
      } catch (...) {
        code = 2;
      }
      _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }
  // The tree's own check counts Expected items and finds none out of place.
  static void expectSound(TVuvTreeBase& t, std::size_t Expected) {
    std::int32_t count = -1, wrong = -1;
    t.Check(count, wrong);
    EXPECT_EQ(count, static_cast<std::int32_t>(Expected));
    EXPECT_EQ(wrong, 0);
  }

  // Flushes and closes the tree and its storage, opens the tree again from its file and compares
  // it with the model.
  void expectSameReopened(std::unique_ptr<TVuvBTree>& t, std::unique_ptr<TVuvClientStorage>& s,
                          std::uint16_t version, const std::set<Key>& model, std::mt19937& rng) {
    t->Flush();
    t->Close();
    t.reset();
    s.reset();
    auto s2 = storage(false);
    TVuvBTree t2(s2.get(), version, 0, keyLess);
    t2.SetItemSize(KeySize);
    t2.Open(nullptr);
    ASSERT_EQ(t2.TreeError(), 0);
    expectSame(t2, model, rng);
  }

  // Compares every query of the tree with the model.
  void expectSame(TVuvBTree& t, const std::set<Key>& model, std::mt19937& rng) {
    std::int32_t count = -1, wrong = -1;
    t.Check(count, wrong);
    ASSERT_EQ(count, static_cast<std::int32_t>(model.size()));
    ASSERT_EQ(wrong, 0);
    Key k{}, n{};
    std::vector<Key> walked;
    if (t.FindFirst(k.data(), KeySize) == 0) {
      walked.push_back(k);
      while (t.FindNext(k.data(), n.data(), KeySize) == 0) {
        walked.push_back(n);
        k = n;
      }
    }
    ASSERT_EQ(walked, std::vector<Key>(model.begin(), model.end()));
    walked.clear();
    if (t.FindLast(k.data(), KeySize) == 0) {
      walked.push_back(k);
      while (t.FindPrev(k.data(), n.data(), KeySize) == 0) {
        walked.push_back(n);
        k = n;
      }
    }
    ASSERT_EQ(walked, std::vector<Key>(model.rbegin(), model.rend()));
    for (int i = 0; i < 200; ++i) {
      Key probe = makeKey(rng() % 6000);
      auto it = model.lower_bound(probe);
      std::int16_t r = t.Find(probe.data(), k.data(), KeySize);
      if (it == model.end()) {
        EXPECT_NE(r, 0);
      } else {
        ASSERT_EQ(r, 0);
        EXPECT_EQ(k, *it);
        // A step on from the item found (through the path the search remembered).
        const auto next = std::next(it);
        const std::int16_t step = t.FindNext(k.data(), n.data(), KeySize);
        if (next == model.end()) {
          EXPECT_EQ(step, 1);
        } else {
          ASSERT_EQ(step, 0);
          EXPECT_EQ(n, *next);
        }
      }
      if (!model.count(probe)) {
        EXPECT_EQ(t.FindNext(probe.data(), n.data(), KeySize), -1);
      }
    }
    if (!model.empty()) {
      for (int i = 0; i < 20; ++i) {
        auto it = model.begin();
        std::size_t rank = rng() % model.size();
        std::advance(it, static_cast<long>(rank));
        EXPECT_EQ(t.CalcItemSequenceNo(it->data()), static_cast<std::int32_t>(rank + 1));
      }
    }
  }

  fs::path dir_;
  ZazOSFileSystem fsys_;
  TVuvPageManager manager_;
};

// The key of number N with another tail, as the item of a new record beside the key a search
// for N (with a zero tail) looked for.
Key withTailAfterSearch(const Key& K, std::uint8_t Tail) {
  Key k = K;
  for (int i = 4; i < KeySize; ++i) k[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(Tail + 1 + i);
  return k;
}

struct ModelCase {
  std::uint16_t version;
  std::uint32_t seed;
};

class VuvBTreeModelTest : public VuvBTreeTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(VuvBTreeModelTest, RandomInsertsAndDeletesMatchASet) {
  const ModelCase c = GetParam();
  std::mt19937 rng(c.seed);
  std::set<Key> model;
  auto s = storage(true);
  auto t = newTree(s.get(), c.version, 256);
  int maxHeight = 0;
  for (int batch = 0; batch < 10; ++batch) {
    for (int i = 0; i < 1000; ++i) {
      Key k = makeKey(rng() % 6000);
      // Inserts outweigh deletes early, deletes later, so that the tree grows and shrinks.
      const bool insert = (rng() % 100) < (batch < 6 ? 75u : 30u);
      if (insert) {
        t->Insert(k.data(), KeySize);
        model.insert(k);
      } else {
        EXPECT_EQ(t->Delete(k.data()), model.erase(k) == 1);
      }
    }
    maxHeight = std::max<int>(maxHeight, t->Height());
    expectSame(*t, model, rng);
    if (HasFatalFailure()) return;
  }
  EXPECT_GE(maxHeight, 3);
  t->Flush();
  EXPECT_EQ(t->TreeError(), 0);
  t->Close();
  t.reset();
  s.reset();
  auto s2 = storage(false);
  TVuvBTree t2(s2.get(), c.version, 0, keyLess);
  t2.Open(nullptr);
  ASSERT_EQ(t2.TreeError(), 0);
  expectSame(t2, model, rng);
  // Emptying keeps an empty root leaf at height 1.
  for (const Key& k : model) ASSERT_TRUE(t2.Delete(k.data()));
  Key k{};
  EXPECT_EQ(t2.Height(), 1);
  EXPECT_EQ(t2.FindFirst(k.data(), KeySize), 1);
  EXPECT_EQ(t2.FindLast(k.data(), KeySize), 1);
  EXPECT_EQ(t2.Find(makeKey(5).data(), k.data(), KeySize), 1);
  std::int32_t count = -1, wrong = -1;
  t2.Check(count, wrong);
  EXPECT_EQ(count, 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, VuvBTreeModelTest,
                         ::testing::Values(ModelCase{4, 1}, ModelCase{6, 2}, ModelCase{3, 3}, ModelCase{1, 4},
                                           ModelCase{2, 5}));

// An insert right after a search takes the search's path only when its key sorts into the
// place the search ended at: keys next to the probe (the same number, another tail) and keys
// anywhere else, inserted after searches, and keys already stored, keep the tree equal to the
// model.
TEST_P(VuvBTreeModelTest, InsertsAfterASearchLandWhereASearchForTheirKeyWould) {
  const ModelCase c = GetParam();
  std::mt19937 rng(c.seed + 40);
  std::set<Key> model;
  auto s = storage(true);
  auto t = newTree(s.get(), c.version, 256);
  Key found{};
  for (int batch = 0; batch < 6; ++batch) {
    for (int i = 0; i < 800; ++i) {
      const std::uint32_t n = rng() % 6000;
      Key probe = makeKey(n);
      for (int b = 4; b < KeySize; ++b) probe[static_cast<std::size_t>(b)] = 0;
      t->Find(probe.data(), found.data(), KeySize);
      const int what = static_cast<int>(rng() % 10);
      Key k = what < 5 ? withTailAfterSearch(makeKey(n), static_cast<std::uint8_t>(rng() % 4))
              : what < 8 ? makeKey(rng() % 6000)
                         : (model.empty() ? makeKey(n) : *std::next(model.begin(), static_cast<long>(rng() % model.size())));
      t->Insert(k.data(), KeySize);
      ASSERT_EQ(t->TreeError(), 0);
      EXPECT_EQ(t->InsertStored(), model.insert(k).second);
      if (rng() % 8 == 0) {
        const Key gone = makeKey(rng() % 6000);
        EXPECT_EQ(t->Delete(gone.data()), model.erase(gone) == 1);
      }
    }
    SCOPED_TRACE(batch);
    expectSame(*t, model, rng);
    if (HasFatalFailure()) return;
  }
  EXPECT_GE(t->Height(), 3);
}

// Each tree keeps the place of its own last search: two trees searched and changed in turn (a
// search in the one, a search in the other, then an insert into each right beside or away from
// its probe) stay equal to their models, as do both after one of them was changed in between.
TEST_P(VuvBTreeModelTest, InsertsAfterSearchesOfTwoTreesInTurnLandWhereASearchWould) {
  const ModelCase c = GetParam();
  std::mt19937 rng(c.seed + 60);
  std::set<Key> models[2];
  auto s0 = storage(true);
  auto s1 = std::make_unique<TVuvClientStorage>(&manager_, &fsys_, 1);
  s1->SetName(u"tree2.idx");
  s1->NewStorage();
  std::unique_ptr<TVuvBTree> trees[2] = {newTree(s0.get(), c.version, 256), newTree(s1.get(), c.version, 256)};
  Key found{};
  for (int batch = 0; batch < 4; ++batch) {
    for (int i = 0; i < 600; ++i) {
      std::uint32_t n[2];
      for (int t = 0; t < 2; ++t) {
        n[t] = rng() % 6000;
        Key probe = makeKey(n[t]);
        for (int b = 4; b < KeySize; ++b) probe[static_cast<std::size_t>(b)] = 0;
        trees[t]->Find(probe.data(), found.data(), KeySize);
      }
      // Now and then the first tree changes between its search and its insert.
      if (rng() % 6 == 0) {
        const Key gone = makeKey(rng() % 6000);
        EXPECT_EQ(trees[0]->Delete(gone.data()), models[0].erase(gone) == 1);
      }
      for (int t = 0; t < 2; ++t) {
        const Key k = rng() % 4 != 0 ? withTailAfterSearch(makeKey(n[t]), static_cast<std::uint8_t>(rng() % 4))
                                     : makeKey(rng() % 6000);
        trees[t]->Insert(k.data(), KeySize);
        ASSERT_EQ(trees[t]->TreeError(), 0);
        EXPECT_EQ(trees[t]->InsertStored(), models[t].insert(k).second);
      }
    }
    for (int t = 0; t < 2; ++t) {
      SCOPED_TRACE(testing::Message() << "batch " << batch << " tree " << t);
      expectSame(*trees[t], models[t], rng);
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GE(trees[0]->Height(), 3);
}

// A key with the number N and another tail (as an index item whose record number changed).
Key withTail(const Key& K, std::uint8_t Tail) {
  Key k = K;
  for (int i = 4; i < KeySize; ++i) k[i] = static_cast<std::uint8_t>(Tail + i);
  return k;
}

// An item replaced in place sorts between the items around the old one, and every search,
// walk and count finds it there, also after the file is read again; a refused replacement
// leaves the tree as it was (the caller then deletes and inserts).
TEST_P(VuvBTreeModelTest, ReplacedItemsKeepTheTreeEqualToTheModel) {
  const ModelCase c = GetParam();
  std::mt19937 rng(c.seed);
  std::set<Key> model;
  auto s = storage(true);
  auto t = newTree(s.get(), c.version, 256);
  int inPlace = 0, refused = 0;
  for (int batch = 0; batch < 6; ++batch) {
    for (int i = 0; i < 800; ++i) {
      if (model.size() < 50 || rng() % 3 == 0) {
        const Key k = makeKey(rng() % 6000);
        t->Insert(k.data(), KeySize);
        model.insert(k);
        continue;
      }
      auto old = model.begin();
      std::advance(old, static_cast<long>(rng() % model.size()));
      const Key from = *old;
      // Mostly the same number with another tail; now and then a neighbouring number.
      const Key to = rng() % 4 == 0 ? makeKey(((static_cast<std::uint32_t>(from[2]) << 8) | from[3]) + 1)
                                    : withTail(from, static_cast<std::uint8_t>(rng()));
      if (model.count(to)) continue;
      if (t->Replace(from.data(), to.data(), KeySize)) {
        ++inPlace;
        const auto at = model.find(from);
        ASSERT_NE(at, model.end());
        if (at != model.begin()) {
          ASSERT_LT(*std::prev(at), to);
        }
        if (std::next(at) != model.end()) {
          ASSERT_LT(to, *std::next(at));
        }
        model.erase(at);
        model.insert(to);
      } else {
        ++refused;
        ASSERT_TRUE(t->Delete(from.data()));
        model.erase(from);
        t->Insert(to.data(), KeySize);
        model.insert(to);
      }
    }
    SCOPED_TRACE(batch);
    expectSame(*t, model, rng);
    if (HasFatalFailure()) return;
  }
  EXPECT_GE(t->Height(), 2);
  EXPECT_GT(inPlace, 100);
  EXPECT_GT(refused, 100);
  expectSameReopened(t, s, c.version, model, rng);
}

// Deletes and replacements come in runs of neighbouring items, as those of an index range and
// of the last records moved into the gaps do: a run of deletes going up (every item, or with
// gaps), interleaved with a run of replacements going down, with inserts into the leaves they
// work in, searches, deletes of items never stored and flushes. Every answer and the tree stay
// the model's.
TEST_P(VuvBTreeModelTest, DeletesAndReplacementsInRunsOfNeighboursKeepTheTreeEqualToTheModel) {
  const ModelCase c = GetParam();
  std::mt19937 rng(c.seed + 80);
  std::set<Key> model;
  auto s = storage(true);
  auto t = newTree(s.get(), c.version, 256);
  // Even numbers only: an odd number is never stored unless inserted below.
  for (std::uint32_t n = 0; n < 3000; ++n) {
    const Key k = makeKey(2 * n);
    t->Insert(k.data(), KeySize);
    model.insert(k);
  }
  ASSERT_GE(t->Height(), 3);
  const auto number = [](const Key& K) {
    return (static_cast<std::uint32_t>(K[0]) << 24) | (static_cast<std::uint32_t>(K[1]) << 16) |
           (static_cast<std::uint32_t>(K[2]) << 8) | K[3];
  };
  Key found{};
  int deleted = 0, inPlace = 0, refused = 0;
  for (int batch = 0; batch < 8; ++batch) {
    for (int run = 0; run < 12 && model.size() > 300; ++run) {
      Key down = *std::next(model.begin(), static_cast<long>(model.size() / 2 + rng() % (model.size() / 2)));
      Key up = *std::next(model.begin(), static_cast<long>(rng() % (model.size() / 2)));
      const int length = 5 + static_cast<int>(rng() % 60);
      const bool gaps = rng() % 3 == 0;
      for (int i = 0; i < length; ++i) {
        auto at = model.lower_bound(up);
        for (int skip = gaps ? static_cast<int>(rng() % 3) : 0; skip > 0 && at != model.end(); --skip) ++at;
        if (at == model.end()) break;
        up = *at;
        ASSERT_TRUE(t->Delete(up.data()));
        model.erase(at);
        ++deleted;
        // The replacement: the item below the last one replaced gets another tail.
        auto from = model.lower_bound(down);
        if (from == model.begin()) break;
        --from;
        down = *from;
        const Key to = withTail(down, static_cast<std::uint8_t>(rng()));
        if (!model.count(to)) {
          if (t->Replace(down.data(), to.data(), KeySize)) {
            ++inPlace;
          } else {
            ++refused;
            ASSERT_TRUE(t->Delete(down.data()));
            t->Insert(to.data(), KeySize);
          }
          model.erase(down);
          model.insert(to);
          down = to;
        }
        switch (rng() % 12) {
          case 0: {
            // An item that was never stored, right beside the run: nothing is deleted.
            const Key absent = makeKey(number(up) + 1);
            if (!model.count(absent)) {
              ASSERT_FALSE(t->Delete(absent.data()));
            }
            break;
          }
          case 1: {
            // A new item inside the run's leaf (a split now and then).
            const Key k = makeKey(number(up) + 3);
            t->Insert(k.data(), KeySize);
            model.insert(k);
            break;
          }
          case 2:
            t->Find(makeKey(rng() % 6000).data(), found.data(), KeySize);
            break;
          case 3:
            t->Flush();
            ASSERT_EQ(t->TreeError(), 0);
            break;
          case 4: {
            // The item just replaced is deleted again (as a record moved twice).
            ASSERT_TRUE(t->Delete(down.data()));
            model.erase(down);
            break;
          }
          default:
            break;
        }
      }
    }
    SCOPED_TRACE(batch);
    expectSame(*t, model, rng);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(deleted, 1000);
  EXPECT_GT(inPlace, 300);
  EXPECT_GT(refused, 20);
  expectSameReopened(t, s, c.version, model, rng);
}

TEST_F(VuvBTreeTest, ReplaceRefusesWhatWouldLeaveItsPlace) {
  auto s = storage(true);
  auto t = newTree(s.get(), 6, 256);
  EXPECT_FALSE(t->Replace(makeKey(10).data(), makeKey(11).data(), KeySize));  // an empty tree
  // Keys 0, 10, ..., 990: a tree of more than one level.
  for (std::uint32_t n = 0; n < 1000; n += 10) t->Insert(makeKey(n).data(), KeySize);
  ASSERT_GE(t->Height(), 2);
  int done = 0, refused = 0;
  for (std::uint32_t n = 10; n < 990; n += 10) {
    SCOPED_TRACE(n);
    const Key from = makeKey(n);
    // Beyond a neighbour, or equal to one: always refused, the tree unchanged.
    EXPECT_FALSE(t->Replace(from.data(), makeKey(n + 15).data(), KeySize));
    EXPECT_FALSE(t->Replace(from.data(), makeKey(n - 10).data(), KeySize));
    EXPECT_FALSE(t->Replace(makeKey(n + 5).data(), makeKey(n + 6).data(), KeySize));  // not stored
    // Between the neighbours: done in place, or refused at a leaf's edge or in an inner node.
    const Key to = makeKey(n + 1);
    if (t->Replace(from.data(), to.data(), KeySize)) {
      ++done;
      Key found{};
      ASSERT_EQ(t->Find(to.data(), found.data(), KeySize), 0);
      EXPECT_EQ(found, to);
      ASSERT_TRUE(t->Replace(to.data(), from.data(), KeySize));  // and back
    } else {
      ++refused;
    }
    std::int32_t count = 0, wrong = 0;
    t->Check(count, wrong);
    ASSERT_EQ(count, 100);
    ASSERT_EQ(wrong, 0);
  }
  EXPECT_GT(done, 40);
  EXPECT_GT(refused, 0);
  Key k{};
  EXPECT_FALSE(t->Replace(makeKey(0).data(), makeKey(1).data(), KeySize));  // the first key of all
  ASSERT_EQ(t->FindFirst(k.data(), KeySize), 0);
  EXPECT_EQ(k, makeKey(0));
}

TEST_F(VuvBTreeTest, RootStaysOnPageOneAndDuplicatesAreIgnored) {
  auto s = storage(true);
  auto t = newTree(s.get(), 4, 256);
  Key k{};
  EXPECT_EQ(t->Find(makeKey(1).data(), k.data(), KeySize), -1);  // never held an item
  std::int32_t n = 0;
  while (t->Height() < 2) t->Insert(makeKey(static_cast<std::uint32_t>(n++)).data(), KeySize);
  // The root split moved the old root away: page 1 is the root holding one separator.
  auto page = s->ReadPage(1);
  EXPECT_EQ(page->ReadInt16(4), 1);
  EXPECT_NE(page->ReadInt32(0), 0);
  std::int32_t count = 0, wrong = 0;
  t->Insert(makeKey(0).data(), KeySize);
  t->Check(count, wrong);
  EXPECT_EQ(count, n);
  EXPECT_EQ(wrong, 0);
}

TEST_F(VuvBTreeTest, VersionThreeReusesFreedPagesAndFlushCutsTheFile) {
  auto s = storage(true);
  auto t = newTree(s.get(), 3, 256);
  for (std::uint32_t i = 0; i < 400; ++i) t->Insert(makeKey(i).data(), KeySize);
  t->Flush();
  const std::int32_t pagesFull = s->PageCount();
  for (std::uint32_t i = 0; i < 400; i += 2) ASSERT_TRUE(t->Delete(makeKey(i).data()));
  auto header = s->ReadPage(0);
  const std::int32_t freeHead = header->ReadInt16(256 - 2);
  EXPECT_NE(freeHead, 0);
  // The next page needed comes from the free chain, not from the end of the file.
  const std::int32_t before = static_cast<std::uint16_t>(header->ReadInt16(8));
  for (std::uint32_t i = 0; i < 400; i += 2) t->Insert(makeKey(i).data(), KeySize);
  EXPECT_EQ(static_cast<std::uint16_t>(header->ReadInt16(8)), before);
  t->Flush();
  // The file is cut to page count + 1 pages, rounded up to whole cache tiles.
  const std::int32_t perTile = fsys_.PageSize() / 256;
  auto tiled = [perTile](std::int32_t pages) { return (pages + perTile - 1) / perTile * perTile; };
  EXPECT_EQ(s->PageCount(), tiled(before + 1));
  EXPECT_LE(s->PageCount(), pagesFull);
  t->Clear();
  t->Flush();
  EXPECT_EQ(s->PageCount(), tiled(1));
}

std::vector<Key> walkAll(TVuvTreeBase& t) {
  std::vector<Key> r;
  Key k{}, n{};
  if (t.FindFirst(k.data(), KeySize) != 0) return r;
  r.push_back(k);
  while (t.FindNext(k.data(), n.data(), KeySize) == 0) {
    r.push_back(n);
    k = n;
  }
  return r;
}

// The old formats: the 16-bit header at offset 0 on disk; versions 1 and 2 keep no free-page
// chain (freed pages are left behind and the file grows again), version 3 reuses them.
TEST_F(VuvBTreeTest, OldFormatsRoundTripWithTheirHeaderAndFreePageRule) {
  struct Case {
    std::uint16_t version;
    bool keepsFreeChain;
  };
  for (const Case c : {Case{1, false}, Case{2, false}, Case{3, true}}) {
    SCOPED_TRACE(c.version);
    const std::string name = "old" + std::to_string(c.version) + ".idx";
    auto s = std::make_unique<TVuvClientStorage>(&manager_, &fsys_, 1);
    s->SetName(rtl::fromUtf8(name));
    s->NewStorage();
    auto t = newTree(s.get(), c.version, 256);
    EXPECT_EQ(t->HeaderSize(), 14);
    for (std::uint32_t i = 0; i < 400; ++i) t->Insert(makeKey(i).data(), KeySize);
    for (std::uint32_t i = 0; i < 400; i += 2) ASSERT_TRUE(t->Delete(makeKey(i).data()));
    t->Flush();
    ASSERT_EQ(t->TreeError(), 0);

    std::ifstream in(dir_ / name, std::ios::binary);
    std::vector<unsigned char> page0(256);
    in.read(reinterpret_cast<char*>(page0.data()), 256);
    ASSERT_TRUE(in.good());
    auto u16 = [&](int at) { return page0[static_cast<std::size_t>(at)] | page0[static_cast<std::size_t>(at) + 1] << 8; };
    const int order = (256 - 4) / (KeySize + 2) / 2;
    EXPECT_EQ(u16(0), 256);
    EXPECT_EQ(u16(2), KeySize);
    EXPECT_EQ(u16(4), KeySize + 2);
    EXPECT_EQ(u16(6), t->Height());
    EXPECT_EQ(u16(10), order);
    EXPECT_EQ(u16(12), 2 * order);
    const int pagesAfterDeletes = u16(8);
    EXPECT_GE(static_cast<std::int64_t>(fs::file_size(dir_ / name)) / 256, pagesAfterDeletes + 1);
    EXPECT_EQ(u16(254) != 0, c.keepsFreeChain);  // the first free page

    for (std::uint32_t i = 0; i < 400; i += 2) t->Insert(makeKey(i).data(), KeySize);
    auto header = s->ReadPage(0);
    const int pagesAfterInserts = static_cast<std::uint16_t>(header->ReadInt16(8));
    header.reset();
    if (c.keepsFreeChain)
      EXPECT_EQ(pagesAfterInserts, pagesAfterDeletes);
    else
      EXPECT_GT(pagesAfterInserts, pagesAfterDeletes);
    t->Flush();
    t->Close();
    t.reset();
    s.reset();

    auto s2 = std::make_unique<TVuvClientStorage>(&manager_, &fsys_, 1);
    s2->SetName(rtl::fromUtf8(name));
    s2->Open(false, false);
    TVuvBTree again(s2.get(), c.version, 0, keyLess);
    again.Open(nullptr);
    ASSERT_EQ(again.TreeError(), 0);
    EXPECT_EQ(again.PageSize(), 256);
    std::vector<Key> all;
    for (std::uint32_t i = 0; i < 400; ++i) all.push_back(makeKey(i));
    EXPECT_EQ(walkAll(again), all);
    std::int32_t count = -1, wrong = -1;
    again.Check(count, wrong);
    EXPECT_EQ(count, 400);
    EXPECT_EQ(wrong, 0);
  }
}

// Both trees: Preload puts every page into the cache, so the tree goes on answering from it
// while another process changes the file; Update forgets the cache and shows the changes.
TEST_F(VuvBTreeTest, PreloadedPagesServeUntilUpdateShowsAnotherProcessesItems) {
  constexpr std::int32_t PageSize = 8192;  // one page per cache tile: nothing comes along by chance
  constexpr std::uint32_t N = 3000;
  for (const TreeCase c : {TreeCase{"v1.idx", false, 1}, TreeCase{"v2.idx", false, 2},
                           TreeCase{"v4.idx", false, 4}, TreeCase{"plus.idx", true, 6}}) {
    SCOPED_TRACE(c.name);
    std::vector<Key> even, all;
    for (std::uint32_t i = 0; i < 2 * N; ++i) {
      all.push_back(makeKey(i));
      if (i % 2 == 0) even.push_back(makeKey(i));
    }
    ASSERT_GE(writeCaseFile(c, PageSize, even), 2);

    // A cache of its own that has seen nothing of the file yet.
    TVuvPageManager cold;
    cold.RegisterClient(1, 16 * 1024 * 1024);
    auto s = caseStorage(cold, c, PageSize, false);
    auto t = makeTree(s.get(), c);
    t->Open(nullptr);
    t->Preload();

    ASSERT_NO_FATAL_FAILURE(changeInOtherProcess(c, PageSize, [&](TVuvTreeBase& ct) {
      for (std::uint32_t i = 1; i < 2 * N; i += 2) ct.Insert(makeKey(i).data(), KeySize);
    }));

    EXPECT_EQ(walkAll(*t), even);
    t->Update();
    EXPECT_EQ(walkAll(*t), all);
    expectSound(*t, all.size());
    t->Close();
  }
}

// Both trees: runs of deletes and of replacements committed one by one (a flush after each)
// go on in the leaf where the last one found its item, flush or not; once another process has
// changed the file, Update makes the tree forget those leaves. The other process empties the
// items below both runs, so that the runs' leaves merge into their neighbours and may be freed
// with their old items still in them: a change that still went there would touch a copy that
// the tree no longer holds.
TEST_F(VuvBTreeTest, RunsCommittedOneByOneFollowAnotherProcessesChangesAfterUpdate) {
  constexpr std::int32_t PageSize = 256;
  constexpr std::uint32_t N = 3000;
  // The same number with other bytes behind it: it sorts between the neighbours of the number.
  auto moved = [](std::uint32_t n) {
    Key k = makeKey(n);
    k[KeySize - 1] ^= 0xA5;
    return k;
  };
  for (const TreeCase c : {TreeCase{"v4.idx", false, 4}, TreeCase{"plus.idx", true, 6}}) {
    SCOPED_TRACE(c.name);
    std::vector<Key> keys;
    for (std::uint32_t i = 0; i < N; ++i) keys.push_back(makeKey(i));
    std::set<Key> model(keys.begin(), keys.end());
    ASSERT_GE(writeCaseFile(c, PageSize, keys), 3);
    TVuvPageManager own;
    own.RegisterClient(1, 16 * 1024 * 1024);
    auto s = caseStorage(own, c, PageSize, false);
    auto t = makeTree(s.get(), c);
    t->Open(nullptr);
    // Deletes one item and replaces another, each change committed on its own.
    auto step = [&](std::uint32_t Deleted, std::uint32_t Replaced) {
      ASSERT_TRUE(t->Delete(makeKey(Deleted).data())) << Deleted;
      model.erase(makeKey(Deleted));
      t->Flush();
      const Key to = moved(Replaced);
      if (!t->Replace(makeKey(Replaced).data(), to.data(), KeySize)) {
        ASSERT_TRUE(t->Delete(makeKey(Replaced).data())) << Replaced;
        t->Insert(to.data(), KeySize);
      }
      model.erase(makeKey(Replaced));
      model.insert(to);
      t->Flush();
    };
    // Several places, so that the runs' leaves are merged away in some of them whatever the
    // leaves' bounds.
    for (std::uint32_t at = 300; at + 300 < N; at += 300) {
      SCOPED_TRACE(at);
      for (std::uint32_t n = at; n < at + 3; ++n) {
        step(n, n + 100);
        if (HasFatalFailure()) return;
      }
      ASSERT_NO_FATAL_FAILURE(changeInOtherProcess(c, PageSize, [&](TVuvTreeBase& ct) {
        for (std::uint32_t i = at - 120; i < at; ++i) ct.Delete(makeKey(i).data());
        for (std::uint32_t i = at + 40; i < at + 100; ++i) ct.Delete(makeKey(i).data());
      }));
      for (std::uint32_t i = at - 120; i < at; ++i) model.erase(makeKey(i));
      for (std::uint32_t i = at + 40; i < at + 100; ++i) model.erase(makeKey(i));
      t->Update();
      // The runs go on where the other process left them.
      for (std::uint32_t n = at + 3; n < at + 8; ++n) {
        step(n, n + 100);
        if (HasFatalFailure()) return;
      }
      EXPECT_FALSE(t->Delete(makeKey(at - 1).data()));
      EXPECT_FALSE(t->Delete(makeKey(at + 99).data()));
      t->Flush();
    }
    EXPECT_EQ(walkAll(*t), std::vector<Key>(model.begin(), model.end()));
    expectSound(*t, model.size());
    t->Close();
  }
}

TEST_F(VuvBTreeTest, NewRefusesBadPageSizes) {
  auto s = storage(true);
  for (auto [version, size] : std::vector<std::pair<std::uint16_t, std::int32_t>>{{3, 255}, {3, 16385}, {4, 255}}) {
    TVuvBTree t(s.get(), version, 0, keyLess);
    t.SetItemSize(KeySize);
    t.New(size, nullptr);
    EXPECT_EQ(t.TreeError(), 98) << version << " " << size;
  }
  TVuvBTree big(s.get(), 4, 0, keyLess);
  big.SetItemSize(300);
  big.New(256, nullptr);
  EXPECT_EQ(big.TreeError(), 98);  // not one item fits
}

TEST_F(VuvBTreeTest, CalcPageSizeExamples) {
  struct Case {
    std::uint16_t version;
    std::int32_t key, capacity, expected;
  };
  for (const Case& c : std::vector<Case>{{4, 10, 100000, 4096}, {4, 200, 1000, 8192}, {3, 10, 20000000, 8192}}) {
    EXPECT_EQ(TVuvBTree::CalcPageSizeFor(c.version, c.key, c.capacity), c.expected) << c.key;
  }
}

TEST_F(VuvBTreeTest, RefusesToGrowBeyondThirtyLevels) {
  // A hand-made path of 30 full nodes (two items each) down the leftmost children.
  constexpr int Key2 = 120;
  auto s = storage(true);
  auto big = [](const void* X, const void* Y, const void*, const void*, bool&) {
    return std::memcmp(X, Y, Key2) < 0;
  };
  TVuvBTree t(s.get(), 4, 0, big);
  t.SetItemSize(Key2);
  t.New(256, nullptr);
  ASSERT_EQ(t.TreeError(), 0);
  ASSERT_EQ(t.FOrder, 1);
  {
    auto h = s->ReadPage(0);
    h->WriteInt16(8, 30);
    h->WriteInt32(10, 30);
    for (int p = 1; p <= 30; ++p) {
      auto pg = s->NewPage(p);
      pg->WriteInt32(0, p < 30 ? p + 1 : 0);
      pg->WriteInt16(4, 2);
      std::vector<std::uint8_t> k(Key2, 0xF0);
      pg->CopyFrom(k.data(), 0, 6 + 4, Key2);
      k[0] = 0xF1;
      pg->CopyFrom(k.data(), 0, 6 + 124 + 4, Key2);
    }
  }
  std::vector<std::uint8_t> item(Key2, 0x01);
  try {
    t.Insert(item.data(), Key2);
    FAIL() << "no exception";
  } catch (const EVuvEngine& e) {
    EXPECT_EQ(e.Code(), 171);
  }
  EXPECT_EQ(t.Height(), 30);
}

}  // namespace

namespace {

TEST_F(VuvBTreeTest, SequenceNumberIsEstimatedAboveAThousandNodePages) {
  auto s = storage(true);
  auto t = newTree(s.get(), 4, 256);
  for (std::uint32_t i = 0; i < 9000; ++i) t->Insert(makeKey(i).data(), KeySize);
  auto header = s->ReadPage(0);
  const std::int32_t pages = header->ReadInt32(10);
  ASSERT_GT(pages, 1000);
  auto root = s->ReadPage(1);
  const std::int32_t c = root->ReadInt16(4);
  for (std::uint32_t n : {0u, 4500u, 8999u}) {
    const Key probe = makeKey(n);
    std::int32_t r = 0;  // root items not greater than the probe
    for (std::int32_t k = 1; k <= c; ++k)
      if (std::memcmp(root->GetAddress(6 + (k - 1) * (KeySize + 4) + 4), probe.data(), KeySize) <= 0) r = k;
    const double x = static_cast<double>(pages) * 1.5 * t->FOrder * r / c;
    EXPECT_EQ(t->CalcItemSequenceNo(probe.data()), static_cast<std::int32_t>(std::nearbyint(x)) + 1) << n;
  }
  EXPECT_EQ(t->CalcItemSequenceNo(makeKey(0).data()), 1);
}

}  // namespace

namespace {

// What a walk step must answer, from the model: FindNext the item after Item, FindPrev the one
// before it; -1 when Item is not stored, 1 at the end.
std::int16_t modelStep(const std::set<Key>& M, const Key& X, bool Forward, Key& Out) {
  auto it = M.find(X);
  if (it == M.end()) return -1;
  if (Forward) {
    if (++it == M.end()) return 1;
  } else {
    if (it == M.begin()) return 1;
    --it;
  }
  Out = *it;
  return 0;
}

std::uint32_t keyNumber(const Key& K) {
  return static_cast<std::uint32_t>(K[0]) << 24 | static_cast<std::uint32_t>(K[1]) << 16 |
         static_cast<std::uint32_t>(K[2]) << 8 | K[3];
}

}  // namespace

class VuvBTreeWalkTest : public VuvBTreeTest, public ::testing::WithParamInterface<ModelCase> {};

// A walk goes on from the item it last answered while runs of items are inserted and deleted
// just before and just after it, nodes splitting, merging and pages being reused under it;
// every step answers what the model answers.
TEST_P(VuvBTreeWalkTest, StepsAnswerTheSameAsASearchWhileTheTreeChanges) {
  std::mt19937 rng(GetParam().seed);
  auto s = storage(true);
  auto t = newTree(s.get(), GetParam().version, 256);
  std::set<Key> model;
  auto add = [&](std::uint32_t n) {
    const Key k = makeKey(n);
    t->Insert(k.data(), KeySize);
    model.insert(k);
  };
  for (std::uint32_t n = 0; n < 2400; n += 2) add(n);
  Key cur{}, got{}, want{};
  ASSERT_EQ(t->FindFirst(cur.data(), KeySize), 0);
  bool forward = true;
  int heightChanges = 0;
  for (int round = 0; round < 4000; ++round) {
    const std::uint32_t at = keyNumber(cur);
    const std::int16_t height = t->Height();
    switch (rng() % 6) {
      case 0:  // one item just before or just after the walk's item
        add(at + rng() % 7 - 3);
        break;
      case 1: {  // a run on one side, enough to split nodes there
        const std::uint32_t from = rng() % 2 ? at + 1 : at - 30;
        for (std::uint32_t n = from, len = rng() % 30; len > 0; --len, ++n)
          if (n != at) add(n);
        break;
      }
      case 2:
      case 3: {  // a run of deletes on one side, enough to merge nodes there
        const std::uint32_t from = rng() % 2 ? at + 1 : at - 40;
        for (std::uint32_t n = from, len = rng() % 40; len > 0; --len, ++n) {
          const Key k = makeKey(n);
          if (n == at) continue;
          ASSERT_EQ(t->Delete(k.data()), model.erase(k) == 1);
        }
        break;
      }
      default:
        break;
    }
    if (t->Height() != height) ++heightChanges;
    if (rng() % 50 == 0) forward = !forward;
    const std::int16_t expected = modelStep(model, cur, forward, want);
    const std::int16_t r = forward ? t->FindNext(cur.data(), got.data(), KeySize)
                                   : t->FindPrev(cur.data(), got.data(), KeySize);
    ASSERT_EQ(r, expected) << "round " << round << (forward ? " next" : " prev");
    if (r == 0) {
      ASSERT_EQ(got, want) << "round " << round << (forward ? " next" : " prev");
      cur = got;
    } else {
      ASSERT_EQ(forward ? t->FindLast(cur.data(), KeySize) : t->FindFirst(cur.data(), KeySize), 0);
      forward = !forward;
    }
    if (model.size() < 300)
      for (int n = 0; n < 600; ++n) add(rng() % 2400);
  }
  EXPECT_GT(heightChanges, 0);
  std::int32_t count = 0, wrong = 0;
  t->Check(count, wrong);
  EXPECT_EQ(count, static_cast<std::int32_t>(model.size()));
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, VuvBTreeWalkTest,
                         ::testing::Values(ModelCase{3, 31u}, ModelCase{4, 32u}, ModelCase{6, 33u}));

// Every stored item in turn is found, an item right before or after it is inserted (in later
// passes deleted again) and the walk steps on from the found item, towards the change or away
// from it: nodes on its path split up to the root and merge down again between the search and
// the step.
TEST_P(VuvBTreeWalkTest, StepAfterAChangeRightBesideTheWalkItem) {
  auto s = storage(true);
  auto t = newTree(s.get(), GetParam().version, 256);
  std::set<Key> model;
  for (std::uint32_t n = 10; n < 800; n += 10) {
    const Key k = makeKey(n);
    t->Insert(k.data(), KeySize);
    model.insert(k);
  }
  const std::vector<Key> walkItems(model.begin(), model.end());
  const std::int16_t startHeight = t->Height();
  // Items 1 to the side are new ones; 10 to the side the stored neighbours, every second
  // item walking (Parity) while the others are deleted and inserted again.
  struct Pass {
    bool insert;
    int side;
    bool forward;
    int parity;
  };
  const Pass passes[] = {{true, 1, true, -1},   {true, -1, false, -1},  {false, 1, false, -1}, {false, -1, true, -1},
                         {true, -1, true, -1},  {true, 1, false, -1},   {false, -1, false, -1}, {false, 1, true, -1},
                         {false, 10, true, 0},  {true, 10, false, 0},   {false, -10, false, 1}, {true, -10, true, 1},
                         {false, 10, false, 0}, {true, 10, true, 0},    {false, -10, true, 1},  {true, -10, false, 1}};
  int grew = 0;
  for (const Pass& pass : passes) {
    for (std::size_t i = 0; i < walkItems.size(); ++i) {
      if (pass.parity >= 0 && static_cast<int>(i % 2) != pass.parity) continue;
      const Key& at = walkItems[i];
      const bool edge = (i == 0 && pass.side < 0) || (i + 1 == walkItems.size() && pass.side > 0);
      if (pass.parity >= 0 && edge) continue;
      Key got{}, want{};
      ASSERT_EQ(t->Find(at.data(), got.data(), KeySize), 0);
      const Key beside = makeKey(keyNumber(at) + static_cast<std::uint32_t>(pass.side));
      if (pass.insert) {
        t->Insert(beside.data(), KeySize);
        model.insert(beside);
      } else {
        ASSERT_TRUE(t->Delete(beside.data()));
        model.erase(beside);
      }
      const std::int16_t expected = modelStep(model, at, pass.forward, want);
      const std::int16_t r = pass.forward ? t->FindNext(at.data(), got.data(), KeySize)
                                          : t->FindPrev(at.data(), got.data(), KeySize);
      ASSERT_EQ(r, expected) << keyNumber(at) << (pass.forward ? " next" : " prev");
      if (r == 0) {
        ASSERT_EQ(got, want) << keyNumber(at) << (pass.forward ? " next" : " prev");
      }
    }
    if (t->Height() > startHeight) ++grew;
  }
  EXPECT_GT(grew, 0);
  EXPECT_EQ(t->Height(), startHeight);
  EXPECT_EQ(model.size(), walkItems.size());
}

// A bulk load inserts every key the source answers, in any order, copies kept once.
TEST_F(VuvBTreeTest, BulkInsertTakesEveryKeyOfTheSourceOnce) {
  std::mt19937 rng(8);
  for (const bool sorted : {true, false}) {
    SCOPED_TRACE(sorted ? "sorted" : "shuffled");
    std::vector<Key> keys;
    std::set<Key> model;
    for (int i = 0; i < 3000; ++i) {
      keys.push_back(makeKey(rng() % 6000));
      model.insert(keys.back());
    }
    if (sorted) std::sort(keys.begin(), keys.end());
    auto s = storage(true);
    auto t = newTree(s.get(), 6, 512);
    std::size_t taken = 0;
    t->BulkInsert([&](const void*& At, std::int32_t& Size) {
      if (taken == keys.size()) return false;
      At = keys[taken++].data();
      Size = KeySize;
      return true;
    });
    EXPECT_EQ(taken, keys.size());
    EXPECT_EQ(t->TreeError(), 0);
    expectSame(*t, model, rng);
    if (HasFatalFailure()) return;
    t->Close();
    t.reset();
    s.reset();
    fs::remove(dir_ / "tree.idx");
  }
}

namespace {

// Keys in ascending order fill the pages one after the other: for every count around the
// points where a page or a level fills, the tree holds every key, each page but the root
// holds at least the order's items, fewer pages are used than by inserting the keys one by
// one, and the tree takes changes and a reopen as any other.
TEST_F(VuvBTreeTest, AscendingBulkLoadsFillPagesAndKeepTheTreeSound) {
  std::mt19937 rng(41);
  for (const std::uint16_t version : {1, 3, 4, 6}) {
    std::int32_t capacity = 0;
    {
      auto s = storage(true);
      capacity = 2 * newTree(s.get(), version, 256)->FOrder;
    }
    fs::remove(dir_ / "tree.idx");
    const std::int32_t rootFull = (capacity + 1) * capacity + capacity;  // two levels, all full
    for (const std::int32_t n : {0, 1, capacity, capacity + 1, 2 * capacity + 1, 2 * capacity + 2, rootFull,
                                 rootFull + 1, rootFull + 2, 3000}) {
      SCOPED_TRACE("version " + std::to_string(version) + ", " + std::to_string(n) + " keys");
      std::vector<Key> keys;
      for (std::int32_t i = 0; i < n; ++i) keys.push_back(makeKey(static_cast<std::uint32_t>(2 * i)));
      std::set<Key> model(keys.begin(), keys.end());
      auto s = storage(true);
      auto t = newTree(s.get(), version, 256);
      std::size_t taken = 0;
      t->BulkInsert([&](const void*& At, std::int32_t& Size) {
        if (taken == keys.size()) return false;
        At = keys[taken++].data();
        Size = KeySize;
        return true;
      });
      ASSERT_EQ(t->TreeError(), 0);
      EXPECT_EQ(t->BulkStored(), n);
      expectSame(*t, model, rng);
      if (HasFatalFailure()) return;
      // Every node page but the root holds at least the order's items.
      const bool old = version <= 3;
      const std::int32_t pages = old ? static_cast<std::uint16_t>(s->ReadPage(0)->ReadInt16(8))
                                     : s->ReadPage(0)->ReadInt32(10);
      for (std::int32_t p = 2; p <= pages; ++p)
        ASSERT_GE(s->ReadPage(p)->ReadInt16(old ? 2 : 4), t->FOrder) << "page " << p;
      if (n > 2 * capacity) {
        // Inserting the same keys one by one splits pages in halves and needs as many pages
        // or (once there are several levels) more.
        const fs::path other = dir_ / "tree.idx";
        t->Flush();
        t->Close();
        t.reset();
        s.reset();
        fs::remove(other);
        auto s1 = storage(true);
        auto t1 = newTree(s1.get(), version, 256);
        for (const Key& k : keys) t1->Insert(k.data(), KeySize);
        const std::int32_t onePages = old ? static_cast<std::uint16_t>(s1->ReadPage(0)->ReadInt16(8))
                                          : s1->ReadPage(0)->ReadInt32(10);
        EXPECT_LE(pages, onePages);
        if (n >= rootFull) {
          EXPECT_LT(pages, onePages);
        }
        t1->Close();
        t1.reset();
        s1.reset();
        fs::remove(other);
        s = storage(true);
        t = newTree(s.get(), version, 256);
        taken = 0;
        t->BulkInsert([&](const void*& At, std::int32_t& Size) {
          if (taken == keys.size()) return false;
          At = keys[taken++].data();
          Size = KeySize;
          return true;
        });
      }
      // Later inserts (between and beyond the loaded keys) and deletes keep it sound.
      for (int i = 0; i < 400; ++i) {
        const Key k = makeKey(static_cast<std::uint32_t>(rng() % (2 * n + 40)));
        if (rng() % 2) {
          t->Insert(k.data(), KeySize);
          model.insert(k);
        } else {
          EXPECT_EQ(t->Delete(k.data()), model.erase(k) == 1);
        }
      }
      expectSame(*t, model, rng);
      if (HasFatalFailure()) return;
      t->Flush();
      t->Close();
      t.reset();
      s.reset();
      auto s2 = storage(false);
      TVuvBTree t2(s2.get(), version, 0, keyLess);
      t2.Open(nullptr);
      ASSERT_EQ(t2.TreeError(), 0);
      expectSame(t2, model, rng);
      t2.Close();
      s2.reset();
      fs::remove(dir_ / "tree.idx");
    }
  }
}

// A key out of order ends the page-by-page load: it and the rest go in one by one, and a
// tree that already holds items takes every key one by one.
TEST_F(VuvBTreeTest, BulkLoadsOutOfOrderOrIntoAFilledTreeKeepEveryKey) {
  std::mt19937 rng(42);
  std::vector<Key> keys;
  for (int i = 0; i < 500; ++i) keys.push_back(makeKey(static_cast<std::uint32_t>(3 * i)));
  // Ascending, then one step back, then ascending again with a copy of a stored key.
  keys.push_back(makeKey(10));
  keys.push_back(makeKey(3 * 499 + 7));
  keys.push_back(makeKey(3 * 499 + 7));
  keys.push_back(makeKey(3));
  std::set<Key> model(keys.begin(), keys.end());
  auto s = storage(true);
  auto t = newTree(s.get(), 4, 256);
  std::size_t taken = 0;
  const auto source = [&](const void*& At, std::int32_t& Size) {
    if (taken == keys.size()) return false;
    At = keys[taken++].data();
    Size = KeySize;
    return true;
  };
  t->BulkInsert(source);
  EXPECT_EQ(taken, keys.size());
  EXPECT_EQ(t->BulkStored(), static_cast<std::int32_t>(model.size()));
  expectSame(*t, model, rng);
  if (HasFatalFailure()) return;
  // A second load into the filled tree.
  keys.clear();
  for (int i = 0; i < 300; ++i) keys.push_back(makeKey(static_cast<std::uint32_t>(3 * i + 2)));
  taken = 0;
  t->BulkInsert(source);
  for (const Key& k : keys) model.insert(k);
  EXPECT_EQ(t->BulkStored(), 300);
  expectSame(*t, model, rng);
}

}  // namespace
