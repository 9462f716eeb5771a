/*
 * Times three ways of sorting the same array of key and record-number pairs: the engine's sorter,
 * std::stable_sort on a vector and the engine's linked list. A generator with a constant seed
 * fills the array before the timed loop, so the three work on identical input. Each iteration
 * loads the unsorted items again, so the cost of copying or inserting them is part of the measured
 * time.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/storage/DoubleLinkedList.h"
#include "engine/storage/VuvSorter.h"

namespace {
struct Key {
  int32_t key;
  int32_t recno;
};

// The unsigned draw becomes a signed key, so about half the keys are negative: 4294967295 turns
// into -1. recno keeps the item's position before sorting.
std::vector<Key> keys(size_t n) {
  std::mt19937 rng(42);
  std::vector<Key> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = {static_cast<int32_t>(rng()), static_cast<int32_t>(i)};
  return v;
}
}  // namespace

// The sorter as an index build uses it: fill, sort, read back, against std::stable_sort on
// a vector of the same items (the peer).
static void BM_VuvSorter(benchmark::State& state) {
  auto data = keys(static_cast<size_t>(state.range(0)));
  TVuvStack stack;
  TVuvSorter sorter(&stack);
  Key out;
  for (auto _ : state) {
    sorter.InitSort();
    for (const auto& k : data) sorter.ToSort(&k, sizeof k);
    sorter.SortStart(
        [](const void* x, const void* y, void*, uint16_t, bool&) {
          return static_cast<const Key*>(x)->key < static_cast<const Key*>(y)->key;
        },
        0);
    while (!sorter.SortEmpty()) sorter.FromSort(&out);
    sorter.ExitSort();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VuvSorter)->Arg(100000);

static void BM_VuvSorterPeerStableSort(benchmark::State& state) {
  auto data = keys(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // Sorting is in place, so without a fresh copy the second iteration would sort sorted data.
    std::vector<Key> v(data);
    std::stable_sort(v.begin(), v.end(), [](const Key& a, const Key& b) { return a.key < b.key; });
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VuvSorterPeerStableSort)->Arg(100000);

static void BM_DoubleLinkedListSort(benchmark::State& state) {
  auto data = keys(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    TDoubleLinkedList l(sizeof(Key));
    for (const auto& k : data) l.Insert(&k);
    // True means the first key is greater, the opposite sense of the two "less" comparators above.
    l.Sort([](const void* a, const void* b) {
      return static_cast<const Key*>(a)->key > static_cast<const Key*>(b)->key;
    });
    benchmark::DoNotOptimize(l.Data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DoubleLinkedListSort)->Arg(100000);
