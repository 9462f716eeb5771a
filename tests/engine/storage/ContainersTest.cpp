/*
 * Checks the storage containers, the lock and the interface lookup through their public calls.
 * Most tests are one continuous scenario, so a later expectation depends on the state that earlier
 * calls left behind. The sorting tests feed seeded random records to the container and to
 * std::stable_sort, then compare the two results. The lock tests use extra threads, because a
 * thread that already holds the lock can enter it again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "engine/storage/DoubleLinkedList.h"
#include "engine/storage/DynArray.h"
#include "engine/storage/VuvSorter.h"
#include "engine/storage/VuvStack.h"
#include "engine/storage/ZazCriticalSection.h"
#include "engine/storage/ZazMemoryStream.h"
#include "engine/storage/ZazObjectWithInterfaces.h"

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's count of the bytes the program holds.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

// Bytes the program holds allocated right now.
std::size_t allocatedBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

struct Rec {
  int32_t key;
  int32_t seq;  // order of arrival, to check stability
};

// Keys run from 0 to keyRange inclusive, so a small range forces ties and a large one makes them
// rare. The fixed seed makes a failing run repeatable.
std::vector<Rec> randomRecords(size_t n, uint32_t seed, int keyRange) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dist(0, keyRange);
  std::vector<Rec> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = {dist(rng), static_cast<int32_t>(i)};
  return v;
}

TEST(ZazMemoryStream, GrowsInPagesAndReadsToTheEnd) {
  ZazMemoryStream m;
  EXPECT_EQ(m.Capacity(), 0);
  m.WriteBuffer("abc", 3);
  EXPECT_EQ(m.Capacity(), 4096);
  std::vector<char> big(4094, 'x');
  // The position stands at 3, so this write ends at 3 + 4094 = 4097, one byte past the first 4096
  // page, and forces a second page.
  m.WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
  EXPECT_EQ(m.Size(), 4097);
  EXPECT_EQ(m.Capacity(), 8192);
  char buf[8];
  EXPECT_EQ(m.Read(buf, 8), 0);
  EXPECT_EQ(m.Seek(-10, soFromBeginning), -10);  // not clamped
  EXPECT_EQ(m.Write("z", 1), 0);                  // but nothing is written before the block
  EXPECT_EQ(m.Read(buf, 1), 0);
  m.SetSize(2);
  EXPECT_EQ(m.Capacity(), 8192);  // never shrinks
  m.SetPosition(0);
  EXPECT_EQ(m.Read(buf, 8), 2);
  EXPECT_EQ(std::string(buf, 2), "ab");
  ZazMemoryBlock block = m.DetachMemory();
  EXPECT_EQ(m.Memory(), nullptr);
  EXPECT_EQ(m.Size(), 0);
  // The new stream takes over the block and counts only the 2 bytes named here as both size and
  // capacity, although the block had grown to 8192. The "ab" already in it must survive the append
  // below.
  ZazMemoryStream adopted(std::move(block), 2);
  EXPECT_EQ(adopted.Size(), 2);
  EXPECT_EQ(adopted.Capacity(), 2);
  adopted.Seek(0, soFromEnd);
  adopted.WriteBuffer("c", 1);
  EXPECT_EQ(std::memcmp(adopted.Memory(), "abc", 3), 0);
}

TEST(TDynArray, DoublesWhenFullAndSearches) {
  TDynArray a(4, sizeof(int32_t));
  // Append returns the index of the new element, which GetItemAddr turns into the address to fill.
  // The array becomes 0, 10, 20, 30.
  for (int32_t i = 0; i < 4; ++i) *static_cast<int32_t*>(a.GetItemAddr(a.Append())) = i * 10;
  EXPECT_EQ(a.Capacity(), 4);
  a.Append();
  EXPECT_EQ(a.Capacity(), 8);
  // Removes the fifth element, which was appended only to force growth and never given a value, so
  // it cannot disturb the searches.
  a.Delete(4);
  a.SetCompareProc([](const void* s, const void* p) {
    return *static_cast<const int32_t*>(s) - *static_cast<const int32_t*>(p);
  });
  int32_t probe = 20, index = -1;
  EXPECT_EQ(a.IndexOf(&probe), 2);
  probe = 25;
  EXPECT_FALSE(a.FindItem(index, &probe));
  // In an unsorted array a miss reports the count, here 4, as the index.
  EXPECT_EQ(index, 4);
  a.SetSortOrder(dasoAscending);
  EXPECT_FALSE(a.FindItem(index, &probe));
  // Once sorted, a miss reports the insertion point: 25 belongs between 20 at index 2 and 30 at
  // index 3.
  EXPECT_EQ(index, 3);
  a.Insert(&probe);
  probe = 20;
  EXPECT_TRUE(a.FindItem(index, &probe));
  EXPECT_EQ(index, 2);
  // Caught by hand instead of with EXPECT_THROW so that the message can be checked too.
  // ADD_FAILURE reports the case where nothing is thrown.
  try {
    a.Insert(&probe);
    ADD_FAILURE();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), u"Duplicates not allowed.");
  }
  a.SetDuplicates(true);
  a.Insert(&probe);
  std::vector<int32_t> got(a.Count());
  for (int32_t i = 0; i < a.Count(); ++i) a.GetItem(i, &got[i]);
  EXPECT_EQ(got, (std::vector<int32_t>{0, 10, 20, 20, 25, 30}));
  a.InsertAt(0, &probe);
  a.Clear();
  EXPECT_EQ(a.Count(), 0);
  // Seven elements were held before Clear, which drops them but keeps the capacity.
  EXPECT_EQ(a.Capacity(), 8);
}

TEST(ZazStack, PushGrowsInsteadOfWritingPastTheEnd) {
  ZazStack s(2, sizeof(int64_t));
  for (int64_t i = 0; i < 100; ++i) {
    // Push only makes room for an entry; the value is written through Top, which is asked for anew
    // after each Push because the stack starts at capacity 2 and must grow on the way.
    s.Push();
    *static_cast<int64_t*>(s.Top()) = i;
  }
  EXPECT_EQ(s.Count(), 100);
  EXPECT_GE(s.Capacity(), 100);
  for (int64_t i = 99; i >= 0; --i) {
    EXPECT_EQ(*static_cast<int64_t*>(s.Top()), i);
    s.Pop();
  }
  EXPECT_EQ(s.Top(), nullptr);
  EXPECT_THROW(s.Pop(), EListError);
}

TEST(TDoubleLinkedList, CurrentPositionWrapsThroughNoCurrentNode) {
  TDoubleLinkedList l(sizeof(int32_t));
  // With no current node Insert appends, so the list reads 1, 2, 3 and the position stays equal to
  // the count.
  for (int32_t v : {1, 2, 3}) l.Insert(&v);
  EXPECT_EQ(l.Position(), 3);
  EXPECT_EQ(l.Data(), nullptr);
  l.Last();
  l.Next();
  EXPECT_EQ(l.Data(), nullptr);
  EXPECT_EQ(l.Position(), 3);
  l.Next();
  EXPECT_EQ(*static_cast<int32_t*>(l.Data()), 1);
  l.Previous();
  EXPECT_EQ(l.Data(), nullptr);
  l.Previous();
  EXPECT_EQ(*static_cast<int32_t*>(l.Data()), 3);
  l.SetPosition(1);
  // Position 1 holds 2, so the list becomes 1, 9, 2, 3 and the node holding 2 moves to position 2.
  int32_t v = 9;
  l.Insert(&v);  // before the current node, which stays current
  EXPECT_EQ(l.Position(), 2);
  EXPECT_EQ(*static_cast<int32_t*>(l.Data()), 2);
  l.Delete();  // the successor becomes current
  EXPECT_EQ(*static_cast<int32_t*>(l.Data()), 3);
  l.Delete();
  EXPECT_EQ(l.Data(), nullptr);
  EXPECT_EQ(l.Position(), l.Count());
  EXPECT_THROW(l.Delete(), EListError);
  std::vector<int32_t> all;
  // Stepping past the last node leaves no current node, so Data returns null and the loop ends
  // before another Next would wrap to the start.
  for (l.First(); l.Data(); l.Next()) all.push_back(*static_cast<int32_t*>(l.Data()));
  EXPECT_EQ(all, (std::vector<int32_t>{1, 9}));
  l.Clear();
  EXPECT_TRUE(l.Empty());
}

TEST(TDoubleLinkedList, SortIsStableLikeStdStableSort) {
  // Covers empty, single and tiny lists as well as a length just above a power of two. With only
  // 51 possible keys, the lists of 1000 and 4097 must contain ties.
  for (size_t n : {0u, 1u, 2u, 7u, 1000u, 4097u}) {
    auto recs = randomRecords(n, static_cast<uint32_t>(n) + 1, 50);
    TDoubleLinkedList l(sizeof(Rec));
    for (const auto& r : recs) l.Insert(&r);
    // Returns true when a must come after b. Equal keys give false, which lets ties keep their
    // order of arrival.
    l.Sort([](const void* a, const void* b) {
      return static_cast<const Rec*>(a)->key > static_cast<const Rec*>(b)->key;
    });
    std::stable_sort(recs.begin(), recs.end(), [](const Rec& a, const Rec& b) { return a.key < b.key; });
    std::vector<Rec> got;
    EXPECT_EQ(l.Position(), 0);
    for (; l.Data(); l.Next()) got.push_back(*static_cast<Rec*>(l.Data()));
    ASSERT_EQ(got.size(), recs.size());
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(got[i].key, recs[i].key);
      EXPECT_EQ(got[i].seq, recs[i].seq);
    }
    // Walking back from the last node sees the same order reversed.
    l.Last();
    for (size_t i = n; i-- > 0; l.Previous()) ASSERT_EQ(static_cast<Rec*>(l.Data())->seq, recs[i].seq);
  }
}

TEST(TVuvStack, PushPopTextsAndUnwind) {
  TVuvStack s;
  int32_t x = 42;
  s.Push(&x, sizeof x);
  // Taken after x is pushed, so unwinding to it later drops the texts, including the "abc" still
  // on the stack, and leaves x on top.
  const void* mark = s.GetStackPosition();
  s.PushAnsiStr("abc");
  // A text takes 4 bytes beyond its characters: 4 + 3 here, and 4 + 2 * 2 for the two wide
  // characters below.
  EXPECT_EQ(s.StackGetTopSize(), 7);
  s.PushStringW(u"őz");
  EXPECT_EQ(s.StackGetTopSize(), 8);
  String w;
  s.PopString(w);
  EXPECT_EQ(w, u"őz");
  s.PushStringW(u"dropped");
  s.PushAnsiStr("dropped too");
  s.UnwindStack(mark);
  int32_t y = 0;
  s.Pop(&y, sizeof y);
  EXPECT_EQ(y, 42);
  EXPECT_TRUE(s.Empty());
  EXPECT_THROW(s.Pop(), EListError);
  s.Push(&x, sizeof x);
  EXPECT_THROW(s.PopString(w), EListError);  // not a text
}

TEST(TVuvStack, DestructionFreesWhatIsLeft) {
  const std::size_t before = allocatedBytes();
  auto s = std::make_unique<TVuvStack>();
  for (int i = 0; i < 100; ++i) s->PushStringW(u"left behind");
  // Each text has 11 wide characters, so an entry needs at least 4 + 22 = 26 bytes. This is a
  // lower bound because the allocator may use more.
  EXPECT_GE(allocatedBytes(), before + 100 * (4 + 2 * 11));  // the entries are held
  s.reset();
  EXPECT_EQ(allocatedBytes(), before);  // and all given back
}

TEST(TVuvSorter, SortsRandomDataLikeStdStableSortByKey) {
  TVuvStack stack;
  TVuvSorter sorter(&stack);
  for (size_t n : {0u, 1u, 3u, 1000u, 5000u}) {
    // Only keys are compared below, so the order of records with equal keys is not checked here.
    auto recs = randomRecords(n, static_cast<uint32_t>(n) * 7 + 3, 1 << 20);
    sorter.InitSort();
    for (const auto& r : recs) sorter.ToSort(&r, sizeof r);
    sorter.SortStart(
        [](const void* x, const void* y, void*, uint16_t, bool&) {
          return static_cast<const Rec*>(x)->key < static_cast<const Rec*>(y)->key;
        },
        0);
    std::stable_sort(recs.begin(), recs.end(), [](const Rec& a, const Rec& b) { return a.key < b.key; });
    std::vector<int32_t> keys;
    Rec r;
    while (!sorter.SortEmpty()) {
      ASSERT_EQ(sorter.FromSort(&r), static_cast<int32_t>(sizeof r));
      keys.push_back(r.key);
    }
    ASSERT_EQ(keys.size(), n);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(keys[i], recs[i].key);
    EXPECT_FALSE(sorter.Error());
    // Reading past the end returns -1 and sets the error flag, which draining exactly n records
    // had left clear.
    EXPECT_EQ(sorter.FromSort(&r), -1);
    EXPECT_TRUE(sorter.Error());
    sorter.ExitSort();
  }
  EXPECT_TRUE(stack.Empty());
}

TEST(TVuvSorter, NestedSortRestoresTheOuterOneWithItsPosition) {
  TVuvSorter sorter(nullptr);  // a stack of its own
  // A text entry starts with a 16-bit character count followed by the characters. The options
  // value comes from the second argument of SortStart: 1 reverses the order, 0 keeps it ascending.
  auto less = [](const void* x, const void* y, void* z, uint16_t options, bool&) {
    EXPECT_NE(z, nullptr);
    String a, b;
    uint16_t na, nb;
    std::memcpy(&na, x, 2);
    std::memcpy(&nb, y, 2);
    a.assign(reinterpret_cast<const char16_t*>(static_cast<const uint8_t*>(x) + 2), na);
    b.assign(reinterpret_cast<const char16_t*>(static_cast<const uint8_t*>(y) + 2), nb);
    return options == 1 ? b < a : a < b;
  };
  sorter.InitSort();
  for (const char16_t* s : {u"körte", u"alma", u"szilva"}) sorter.WStrToSort(s);
  sorter.SortStart(less, 0);
  String w;
  sorter.WStrFromSort(w);
  EXPECT_EQ(w, u"alma");
  // Opens a second sort while "körte" and "szilva" are still unread in the first. It starts empty,
  // and ExitSort brings the outer one back at its next text, "körte".
  sorter.InitSort();
  EXPECT_TRUE(sorter.SortEmpty());
  for (const char16_t* s : {u"b", u"c", u"a"}) sorter.WStrToSort(s);
  sorter.SortStart(less, 1);
  sorter.WStrFromSort(w);
  EXPECT_EQ(w, u"c");
  sorter.ExitSort();
  sorter.WStrFromSort(w);
  EXPECT_EQ(w, u"körte");
  sorter.ToStart();
  sorter.WStrFromSort(w);
  EXPECT_EQ(w, u"alma");
  sorter.ExitSort();
}

TEST(ZazCriticalSection, ReentrantForTheHolder) {
  ZazCriticalSection cs;
  cs.Enter(true);
  EXPECT_TRUE(cs.TryEnter(false));
  bool other = true;
  // The attempt must come from another thread, since this one would be let in again. Starting
  // other at true shows that the false was really written, and the join makes it safe to read.
  std::thread t([&] { other = cs.TryEnter(); });
  t.join();
  EXPECT_FALSE(other);
  cs.Leave();
  cs.Leave();
}

// Threads that enter the lock (once and again inside) around an unguarded count: every
// increment survives, so no two threads were inside at once, and each thread that had to wait
// was woken when the lock was left. After all leave, another thread takes it at once.
TEST(ZazCriticalSection, OneThreadInsideAtATimeAndWaitersWoken) {
  ZazCriticalSection cs;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::int64_t count = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        cs.Enter();
        cs.Enter(true);
        // Read and write are separate steps, so two threads inside together could lose an
        // increment and leave the total below 4 * 20000 = 80000.
        const std::int64_t seen = count;
        count = seen + 1;
        // Gives up the processor while the lock is still held twice, so that other threads get a
        // chance to run into it and wait.
        if (i % 1000 == 0) std::this_thread::yield();
        cs.Leave(true);
        cs.Leave();
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(count, std::int64_t{kThreads} * kRounds);
  bool other = false;
  std::thread t([&] {
    other = cs.TryEnter();
    if (other) cs.Leave();
  });
  t.join();
  EXPECT_TRUE(other);
}

struct IProbe {
  virtual int answer() = 0;

 protected:
  // Protected and not virtual, so an object cannot be deleted through an IProbe pointer.
  ~IProbe() = default;
};
constexpr TGUID IID_Probe{0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

class Probe : public ZazObjectWithInterfaces, public IProbe {
 public:
  int answer() override { return 42; }

 protected:
  std::span<const InterfaceEntry> GetInterfaceTable() const override {
    // Static because the returned span only points at the table, which must outlive the call.
    static const InterfaceEntry table[] = {
        {IID_Probe, [](ZazObjectWithInterfaces* self) -> void* {
           // Goes down to Probe first and then up to IProbe, so the pointer is adjusted to the
           // IProbe part. The caller casts the void pointer straight back to IProbe, which is
           // valid only if it was one before.
           return static_cast<IProbe*>(static_cast<Probe*>(self));
         }}};
    return table;
  }
};

TEST(ZazObjectWithInterfaces, TableLookupWithoutReferenceCounting) {
  Probe p;
  void* obj = nullptr;
  ASSERT_EQ(p.QueryInterface(IID_Probe, &obj), S_OK);
  EXPECT_EQ(static_cast<IProbe*>(obj)->answer(), 42);
  TGUID other = IID_Probe;
  other.D1 = 0;
  EXPECT_EQ(p.QueryInterface(other, &obj), E_NOINTERFACE);
  // A failed lookup overwrites the pointer left by the earlier success with null.
  EXPECT_EQ(obj, nullptr);
  // Both calls return -1 rather than a count, and p is a local object whose lifetime ends with the
  // scope.
  EXPECT_EQ(p._AddRef(), -1);
  EXPECT_EQ(p._Release(), -1);
}

}  // namespace
