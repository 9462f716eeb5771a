#include "engine/storage/ZazCriticalSection.h"

bool ZazCriticalSection::TryEnter(bool) {
  const std::thread::id self = std::this_thread::get_id();
  if (FOwner.load(std::memory_order_relaxed) == self) {
    ++FDepth;
    return true;
  }
  int free = kFree;
  if (!FState.compare_exchange_strong(free, kTaken, std::memory_order_acquire, std::memory_order_relaxed))
    return false;
  FOwner.store(self, std::memory_order_relaxed);
  FDepth = 1;
  return true;
}

void ZazCriticalSection::waitAndTake() {
  // The word is marked contended before each sleep, so the holder's leave wakes a sleeper;
  // the thread that takes the lock this way keeps the mark (another may still sleep), which
  // costs at most one wake-up too many.
  while (FState.exchange(kContended, std::memory_order_acquire) != kFree)
    FState.wait(kContended, std::memory_order_relaxed);
}

void ZazCriticalSection::wakeOne() { FState.notify_one(); }
