// The thread's kept blocks of the syntax-tree nodes: a freed node's block serves the next node
// of its size class, large enough for any size of the class, at most 64 kept per class, and
// the nodes of the expression classes take their blocks from there.

#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "engine/query/VuvExpression.h"
#include "engine/storage/VuvBlockPool.h"
#include "tests/engine/query/AllocationCount.h"

namespace {

using storage::TBlockPool;

// Gives back a block taken for 100 bytes and takes one for 112, the same 16-byte class: this
// thread must hand out that very block, and it must hold all 112 bytes. Answers the block,
// taken for 112.
void* giveAt100AndTakeAt112(void* Block) {
  // The blocks this thread kept of the class before (earlier tests leave some, up to the
  // class's limit, which would refuse the block) are taken out for the check and given back
  // after it.
  std::vector<void*> before;
  while (TBlockPool::KeptFor(100) > 0) before.push_back(TBlockPool::Take(100));
  TBlockPool::Give(Block, 100);
  EXPECT_EQ(TBlockPool::KeptFor(112), 1);
  void* again = TBlockPool::Take(112);
  EXPECT_EQ(again, Block);
  EXPECT_GE(malloc_usable_size(again), 112u);
  std::memset(again, 0xA5, 112);
  EXPECT_EQ(TBlockPool::KeptFor(112), 0);
  for (void* b : before) TBlockPool::Give(b, 100);
  return again;
}

TEST(BlockPool, AFreedBlockServesEverySizeOfItsClass) {
  // 100 and 112 bytes are one class of 16-byte steps: the block kept after a 100-byte object
  // must hold 112 bytes.
  void* first = TBlockPool::Take(100);
  EXPECT_GE(malloc_usable_size(first), 112u);
  std::memset(first, 0x5A, 100);
  void* second = giveAt100AndTakeAt112(first);
  TBlockPool::Give(second, 112);
  // Sizes of another class neither take nor count that block.
  void* other = TBlockPool::Take(120);
  EXPECT_NE(other, second);
  std::memset(other, 0x11, 120);
  TBlockPool::Give(other, 120);
}

TEST(BlockPool, AClassKeepsAtMostItsLimitAndLargeBlocksNone) {
  std::vector<void*> blocks;
  for (int i = 0; i < 80; ++i) blocks.push_back(TBlockPool::Take(200));
  for (void* b : blocks) TBlockPool::Give(b, 200);
  EXPECT_EQ(TBlockPool::KeptFor(200), 64);
  // Taking them again empties the class; the 16 beyond the limit were given back.
  blocks.clear();
  for (int i = 0; i < 64; ++i) blocks.push_back(TBlockPool::Take(200));
  EXPECT_EQ(TBlockPool::KeptFor(200), 0);
  for (void* b : blocks) TBlockPool::Give(b, 200);

  void* large = TBlockPool::Take(600);
  std::memset(large, 0, 600);
  TBlockPool::Give(large, 600);
  EXPECT_EQ(TBlockPool::KeptFor(600), 0);
}

TEST(BlockPool, EveryThreadKeepsItsOwnBlocks) {
  const int here = TBlockPool::KeptFor(48);
  int there = -1;
  std::thread t([&there] {
    void* b = TBlockPool::Take(48);
    TBlockPool::Give(b, 48);
    there = TBlockPool::KeptFor(48);
    // The thread's kept block goes back to the system as the thread ends (the leak checker
    // of the sanitized build would report it otherwise).
  });
  t.join();
  EXPECT_EQ(there, 1);
  EXPECT_EQ(TBlockPool::KeptFor(48), here);
}

// A thread's key values are destroyed after its thread-local objects, the kept lists among
// them: what the key's destructor takes comes while the thread ends.
void takeWhileTheThreadEnds(void* Out) { *static_cast<void**>(Out) = TBlockPool::Take(100); }

TEST(BlockPool, ABlockMadeWhileItsThreadEndsServesEverySizeOfItsClassElsewhere) {
  void* made = nullptr;
  pthread_key_t key;
  ASSERT_EQ(pthread_key_create(&key, takeWhileTheThreadEnds), 0);
  std::thread t([&made, key] {
    TBlockPool::Give(TBlockPool::Take(16), 16);  // the thread's lists are in use
    pthread_setspecific(key, &made);
  });
  t.join();
  pthread_key_delete(key);
  ASSERT_NE(made, nullptr);
  // Freed here, the block is kept by this thread and handed out for 112 bytes.
  TBlockPool::Give(giveAt100AndTakeAt112(made), 112);
}

TEST(BlockPool, ExpressionNodesAreMadeFromTheBlocksOfFreedOnes) {
  // One of each freed first: the next of each takes a kept block and allocates nothing (their
  // constructors allocate nothing of their own).
  auto makeAll = [] {
    std::vector<std::unique_ptr<TObject>> nodes;
    nodes.push_back(std::make_unique<TVuvExpression>());
    nodes.push_back(std::make_unique<TVuvTerm>());
    nodes.push_back(std::make_unique<TVuvBooleanFactor>());
    nodes.push_back(std::make_unique<TVuvBooleanTerm>());
    return nodes;
  };
  std::vector<std::unique_ptr<TObject>> nodes;
  nodes.reserve(8);
  nodes = makeAll();
  nodes.clear();
  std::vector<std::unique_ptr<TObject>> again;
  again.reserve(8);
  const std::uint64_t before = querytest::allocations.load();
  again.push_back(std::make_unique<TVuvExpression>());
  again.push_back(std::make_unique<TVuvTerm>());
  again.push_back(std::make_unique<TVuvBooleanFactor>());
  again.push_back(std::make_unique<TVuvBooleanTerm>());
  EXPECT_EQ(querytest::allocations.load() - before, 0u);
  // A factor's block: a simple factor made after one was freed.
  auto factor = TVuvSimpleFactor::CreateLiteral(u"1", ctInteger);
  factor.reset();
  const std::uint64_t beforeFactor = querytest::allocations.load();
  auto next = std::make_unique<TVuvSimpleFactor>();
  EXPECT_EQ(querytest::allocations.load() - beforeFactor, 0u);
}

}  // namespace
