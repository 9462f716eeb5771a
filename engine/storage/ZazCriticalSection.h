#pragma once
// The engine's lock object: an exclusive lock that the holding thread may enter again.
// ForWriting has no effect; it documents what the caller intends.
//
// A table enters its lock around nearly every step a cursor takes (a record read between
// operations, each read lock's begin and end), nearly always free of other threads: taking the
// free lock is one compare-and-swap on the lock word and leaving it one exchange, both inline;
// a thread that enters again only counts. A thread that finds the lock taken marks the word
// contended and sleeps on it; the thread that leaves a contended lock wakes one sleeper.

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/rtl/SyncObjs.h"

class ZazCriticalSection : public TObject {
 public:
  void Enter(bool ForWriting = false) {
    (void)ForWriting;
    const std::thread::id self = std::this_thread::get_id();
    if (FOwner.load(std::memory_order_relaxed) == self) {
      ++FDepth;
      return;
    }
    int free = kFree;
    if (!FState.compare_exchange_strong(free, kTaken, std::memory_order_acquire, std::memory_order_relaxed))
      waitAndTake();
    FOwner.store(self, std::memory_order_relaxed);
    FDepth = 1;
  }
  // True when the lock was entered.
  bool TryEnter(bool ForWriting = false);
  void Leave(bool ForWriting = false) {
    (void)ForWriting;
    if (--FDepth > 0) return;
    FOwner.store(std::thread::id(), std::memory_order_relaxed);
    if (FState.exchange(kFree, std::memory_order_release) == kContended) wakeOne();
  }

  void lock() { Enter(); }
  void unlock() { Leave(); }

 private:
  // The lock word: free, taken with no thread asleep on it, or taken with sleepers possible.
  static constexpr int kFree = 0;
  static constexpr int kTaken = 1;
  static constexpr int kContended = 2;

  void waitAndTake();
  void wakeOne();

  std::atomic<int> FState{kFree};
  // The holding thread (none: the id of no thread). Only the thread that stored its own id can
  // read it back, so the unordered read tells the holder alone apart.
  std::atomic<std::thread::id> FOwner{std::thread::id()};
  // How often the holder entered; read and written by the holder alone.
  std::int32_t FDepth = 0;
};
