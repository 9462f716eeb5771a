#pragma once
// Locks, threads, the tick count, sleeping and the process-wide random source.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/rtl/SysUtils.h"

// The base of the synchronisation objects: something a thread acquires and releases.
class TSynchroObject : public TObject {
 public:
  virtual void Acquire() {}
  virtual void Release() {}
};

// A lock that the thread holding it may enter again (it must leave as often as it entered).
class TCriticalSection : public TSynchroObject {
 public:
  void Acquire() override { FMutex.lock(); }
  void Release() override { FMutex.unlock(); }
  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  bool TryEnter() { return FMutex.try_lock(); }
  // For std::lock_guard / std::unique_lock.
  void lock() { FMutex.lock(); }
  void unlock() { FMutex.unlock(); }
  bool try_lock() { return FMutex.try_lock(); }

 private:
  std::recursive_mutex FMutex;
};

// A thread that runs Execute once Start is called. Execute watches Terminated() and returns
// when it becomes true. A derived class must call WaitFor (or Terminate and WaitFor) in its
// own destructor, because the thread may still be using the derived object's members; the
// destructor here does the same as a last resort for classes without members of their own.
class TThread : public TObject {
 public:
  TThread() = default;
  ~TThread() override;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts the thread; a second call does nothing.
  void Start();
  // Asks the thread to stop: Terminated() becomes true, and a sleep in
  // SleepUnlessTerminated ends at once.
  void Terminate();
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
  // Waits until Execute has returned.
  void WaitFor();
  bool Finished() const { return FFinished.load(std::memory_order_acquire); }
  // An exception that escaped Execute, re-raised by RaiseFatalException (nothing when none).
  bool HasFatalException() const { return static_cast<bool>(FFatalException); }
  void RaiseFatalException();

 protected:
  virtual void Execute() = 0;
  // Sleeps Milliseconds on the clock in force, ending early when the thread is asked to
  // stop; true when it was. On the system clock the sleep waits on a condition that
  // Terminate signals, so stopping a thread never waits out the rest of its sleep; another
  // clock (a test's) sleeps as it does everywhere.
  bool SleepUnlessTerminated(uint32_t Milliseconds);

 private:
  std::thread FThread;
  std::atomic<bool> FTerminated{false};
  std::mutex FSleepMutex;
  std::condition_variable FSleepEnd;
  std::atomic<bool> FFinished{false};
  std::exception_ptr FFatalException;
};

// Suspends the calling thread for Milliseconds (0 yields the processor).
void Sleep(uint32_t Milliseconds);
// Milliseconds since the system started (CLOCK_MONOTONIC), wrapping at 2^32. Compare two
// ticks only by unsigned subtraction: uint32_t(now - then) >= wait.
uint32_t GetTickCount();

namespace rtl {

// The source of time for code that waits or expires: the engine's retry loops, idle
// timers and threads take their tick count and their sleeping from clock(), so that tests
// can run them on a clock of their own.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint32_t tickCount() = 0;
  virtual void sleep(uint32_t milliseconds) = 0;
};

// The operating system's clock.
Clock& systemClock();
// Whether the system clock is the one in force (no test replaced it).
bool systemClockInForce();
// The clock now in force (the system clock unless a test replaced it). The answer forwards
// each call to the clock in force at that moment, so a caller may keep it across a loop.
Clock& clock();
// Replaces the clock in force; nullptr restores the system clock. Answers the previous one,
// once no call that began on it is still running (it may be destroyed right afterwards).
Clock* setClock(Clock* clock);

// A clock for tests: time stands still until sleep or advance moves it on; sleep yields
// the processor so that other threads make progress.
class ManualClock : public Clock {
 public:
  explicit ManualClock(uint32_t start = 0) : FTicks(start) {}
  uint32_t tickCount() override { return FTicks.load(); }
  void sleep(uint32_t milliseconds) override;
  void advance(uint32_t milliseconds) { FTicks.fetch_add(milliseconds); }
  uint64_t sleptMilliseconds() const { return FSlept.load(); }
  uint64_t sleepCalls() const { return FSleeps.load(); }

 private:
  std::atomic<uint32_t> FTicks;
  std::atomic<uint64_t> FSlept{0};
  std::atomic<uint64_t> FSleeps{0};
};

// Puts a clock in force for the lifetime of the guard.
class ClockOverride {
 public:
  explicit ClockOverride(Clock& clock) : FPrevious(setClock(&clock)) {}
  ~ClockOverride() { setClock(FPrevious); }
  ClockOverride(const ClockOverride&) = delete;
  ClockOverride& operator=(const ClockOverride&) = delete;

 private:
  Clock* FPrevious;
};

}  // namespace rtl

// The process-wide random source (a 32-bit linear congruential generator, safe to call from
// several threads). Random(Range) answers 0 <= r < Range (0 when Range <= 0); Random()
// answers 0 <= r < 1. Randomize seeds it from the clock; tests seed it with SetRandSeed.
int32_t Random(int32_t Range);
double Random();
void Randomize();
uint32_t RandSeed();
void SetRandSeed(uint32_t Seed);
