#include "platform/rtl/SyncObjs.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <thread>

// ---------------------------------------------------------------------------------------
// TThread

TThread::~TThread() {
  Terminate();
  WaitFor();
}

void TThread::Start() {
  if (FThread.joinable() || FFinished.load()) return;
  FThread = std::thread([this] {
    try {
      Execute();
    } catch (...) {
      FFatalException = std::current_exception();
    }
    FFinished.store(true, std::memory_order_release);
  });
}

void TThread::Terminate() {
  {
    // Taken so that a sleeper between its test of the flag and its wait cannot miss the signal.
    std::lock_guard<std::mutex> guard(FSleepMutex);
    FTerminated.store(true, std::memory_order_release);
  }
  FSleepEnd.notify_all();
}

bool TThread::SleepUnlessTerminated(uint32_t Milliseconds) {
  if (!rtl::systemClockInForce()) {
    if (!Terminated()) rtl::clock().sleep(Milliseconds);
    return Terminated();
  }
  std::unique_lock<std::mutex> guard(FSleepMutex);
  return FSleepEnd.wait_for(guard, std::chrono::milliseconds(Milliseconds), [this] { return Terminated(); });
}

void TThread::WaitFor() {
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TThread::RaiseFatalException() {
  if (FFatalException) std::rethrow_exception(FFatalException);
}

// ---------------------------------------------------------------------------------------
// Time

void Sleep(uint32_t Milliseconds) {
  if (Milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

uint32_t GetTickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

namespace rtl {

namespace {
class SystemClock : public Clock {
 public:
  uint32_t tickCount() override { return GetTickCount(); }
  void sleep(uint32_t milliseconds) override { Sleep(milliseconds); }
};

std::atomic<Clock*>& currentClock() {
  static std::atomic<Clock*> current{&systemClock()};
  return current;
}

// Calls on the clock in force are counted by the epoch in which they began, so that ending
// an override can wait for the calls still running on the clock it ends: a test's clock may
// be destroyed right after its override, while a background thread (a catalog's unlock
// thread, a lock retry) is in the middle of a sleep on it. Two counters suffice because each
// change of clock waits until the counter of the epoch it closes has drained.
std::atomic<std::uint64_t> gClockEpoch{0};
std::atomic<std::int64_t> gClockCalls[2]{};
std::mutex gClockChange;

class ClockCall {
 public:
  ClockCall() {
    for (;;) {
      FEpoch = gClockEpoch.load();
      gClockCalls[FEpoch & 1].fetch_add(1);
      if (gClockEpoch.load() == FEpoch) break;
      gClockCalls[FEpoch & 1].fetch_sub(1);
    }
  }
  ~ClockCall() { gClockCalls[FEpoch & 1].fetch_sub(1); }
  ClockCall(const ClockCall&) = delete;
  ClockCall& operator=(const ClockCall&) = delete;

 private:
  std::uint64_t FEpoch;
};

// What clock() answers: every call goes to the clock in force at the moment of the call.
// The system clock lives as long as the process, so a call that finds it in force goes to it
// without being counted (the tick count is read on every lock of a table).
class ClockInForce : public Clock {
 public:
  uint32_t tickCount() override {
    if (Clock* c = currentClock().load(std::memory_order_acquire); c == &systemClock()) return c->tickCount();
    ClockCall call;
    return currentClock().load()->tickCount();
  }
  void sleep(uint32_t milliseconds) override {
    if (Clock* c = currentClock().load(std::memory_order_acquire); c == &systemClock()) return c->sleep(milliseconds);
    ClockCall call;
    currentClock().load()->sleep(milliseconds);
  }
};
}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

bool systemClockInForce() { return currentClock().load(std::memory_order_acquire) == &systemClock(); }

Clock& clock() {
  static ClockInForce inForce;
  return inForce;
}

Clock* setClock(Clock* clock) {
  std::lock_guard<std::mutex> serialized(gClockChange);
  Clock* previous = currentClock().exchange(clock ? clock : &systemClock());
  const std::uint64_t closed = gClockEpoch.fetch_add(1);
  // The system clock lives as long as the process: its callers need not be waited for.
  if (previous != &systemClock()) {
    while (gClockCalls[closed & 1].load() != 0) std::this_thread::yield();
  }
  return previous;
}

void ManualClock::sleep(uint32_t milliseconds) {
  FSleeps.fetch_add(1);
  FSlept.fetch_add(milliseconds);
  FTicks.fetch_add(milliseconds);
  std::this_thread::yield();
}

}  // namespace rtl

// ---------------------------------------------------------------------------------------
// Random numbers

namespace {
std::atomic<uint32_t> gRandSeed{0};

uint32_t nextSeed() {
  uint32_t seed = gRandSeed.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    next = seed * 0x08088405u + 1u;
  } while (!gRandSeed.compare_exchange_weak(seed, next, std::memory_order_relaxed));
  return next;
}
}  // namespace

int32_t Random(int32_t Range) {
  if (Range <= 0) return 0;
  return static_cast<int32_t>((static_cast<uint64_t>(nextSeed()) * static_cast<uint64_t>(Range)) >> 32);
}

double Random() { return static_cast<double>(nextSeed()) / 4294967296.0; }

void Randomize() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  SetRandSeed(static_cast<uint32_t>(ts.tv_sec * 1000003u) ^ static_cast<uint32_t>(ts.tv_nsec) ^
              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&ts)));
}

uint32_t RandSeed() { return gRandSeed.load(); }
void SetRandSeed(uint32_t Seed) { gRandSeed.store(Seed); }
