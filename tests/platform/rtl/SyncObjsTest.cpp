/*
 * Exercises the lock, the thread class, the replaceable clock and the random source with real
 * threads. The thread tests follow one path: Start, wait until a counter shows that Execute is
 * running, Terminate, then WaitFor. The clock is shared by the whole process, so a test that
 * replaces it must put the old one back before its own clock is destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/rtl/SyncObjs.h"

namespace {

TEST(TCriticalSection, IsReentrantAndExclusive) {
  TCriticalSection cs;
  cs.Enter();
  cs.Enter();  // the holder may enter again
  std::atomic<bool> otherGotIn{false};
  // The attempt must come from another thread, since the holder itself would be let in again.
  std::thread other([&] { otherGotIn = cs.TryEnter(); });
  other.join();
  EXPECT_FALSE(otherGotIn);
  cs.Leave();
  cs.Leave();
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        std::lock_guard<TCriticalSection> g(cs);
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
}

class CountingThread : public TThread {
 public:
  // Waiting here, and not only in the base class, matters because rounds is destroyed right after
  // this body and Execute still uses it.
  ~CountingThread() override { WaitFor(); }
  std::atomic<int> rounds{0};

 protected:
  void Execute() override {
    while (!Terminated()) {
      ++rounds;
      Sleep(1);
    }
  }
};

class FailingThread : public TThread {
 protected:
  void Execute() override { throw EInvalidOperation(u"boom"); }
};

TEST(TThread, RunsUntilTerminatedAndKeepsItsException) {
  CountingThread t;
  t.Start();
  while (t.rounds < 3) Sleep(1);
  t.Terminate();
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
  int after = t.rounds;
  Sleep(5);
  EXPECT_EQ(t.rounds, after);

  FailingThread f;
  f.Start();
  f.WaitFor();
  EXPECT_TRUE(f.HasFatalException());
  // The exception thrown inside Execute is kept and raised again in the calling thread, with its
  // type intact.
  EXPECT_THROW(f.RaiseFatalException(), EInvalidOperation);
}

// A thread that sleeps in long steps until it is stopped, counting the steps it began.
class LongSleeper : public TThread {
 public:
  explicit LongSleeper(uint32_t Step) : FStep(Step) {}
  ~LongSleeper() override { WaitFor(); }
  std::atomic<int> steps{0};
  std::atomic<bool> endedEarly{false};

 protected:
  void Execute() override {
    while (!Terminated()) {
      ++steps;
      // A true answer means the sleep was cut short by Terminate; the loop condition then ends
      // Execute.
      if (SleepUnlessTerminated(FStep)) endedEarly = true;
    }
  }

 private:
  uint32_t FStep;
};

TEST(TThread, StoppingEndsASleepAtOnce) {
  // An hour's sleep on the system clock: WaitFor returns only because Terminate woke it.
  LongSleeper t(3600u * 1000u);
  t.Start();
  while (t.steps < 1) std::this_thread::yield();
  t.Terminate();
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
  EXPECT_EQ(t.steps, 1);
  EXPECT_TRUE(t.endedEarly);
}

TEST(TThread, SleepsOnATestClockAsEverywhere) {
  rtl::ManualClock manual(1000);
  rtl::ClockOverride override(manual);
  // Declared after the clock and the override, so it is destroyed first: no thread can still be
  // sleeping on the manual clock when that goes away.
  LongSleeper t(250);
  t.Start();
  while (manual.sleepCalls() < 4) std::this_thread::yield();
  t.Terminate();
  t.WaitFor();
  EXPECT_GE(manual.sleptMilliseconds(), 4u * 250u);
  EXPECT_EQ(manual.sleptMilliseconds(), manual.sleepCalls() * 250u);
  EXPECT_EQ(manual.tickCount(), 1000u + manual.sleptMilliseconds());
}

TEST(Clock, TickCountFollowsTheMonotonicClock) {
  uint32_t a = GetTickCount();
  Sleep(20);
  uint32_t elapsed = GetTickCount() - a;
  EXPECT_GE(elapsed, 20u);
  EXPECT_LT(elapsed, 5000u);
}

TEST(Clock, ManualClockReplacesTheSourceOfTime) {
  // Sleeping 40 ms takes the counter from 0xFFFFFFF0 past zero to 24; the unsigned difference is
  // still 40.
  rtl::ManualClock manual(0xFFFFFFF0u);  // just before the wrap
  {
    rtl::ClockOverride use(manual);
    uint32_t start = rtl::clock().tickCount();
    rtl::clock().sleep(40);
    EXPECT_EQ(static_cast<uint32_t>(rtl::clock().tickCount() - start), 40u);  // wrap-safe
    EXPECT_EQ(manual.sleptMilliseconds(), 40u);
  }
  // The override has ended: calls reach the system clock again, not the manual one.
  rtl::clock().sleep(1);
  EXPECT_EQ(manual.sleepCalls(), 1u);
}

// A clock whose sleep holds its caller until the test opens a gate.
class GatedClock : public rtl::Clock {
 public:
  // The fixed 7 lets the test tell which clock is answering.
  uint32_t tickCount() override { return 7; }
  void sleep(uint32_t) override {
    std::unique_lock<std::mutex> l(FMutex);
    FAsleep = true;
    FChanged.notify_all();
    FChanged.wait(l, [&] { return FOpen; });
    FOverrideEndedDuringSleep = FOverrideEnded.load();
  }
  void waitAsleep() {
    std::unique_lock<std::mutex> l(FMutex);
    FChanged.wait(l, [&] { return FAsleep; });
  }
  void open() {
    std::lock_guard<std::mutex> g(FMutex);
    FOpen = true;
    FChanged.notify_all();
  }
  std::atomic<bool> FOverrideEnded{false};
  // Starts as true so that the test also fails if sleep never gets as far as recording the real
  // value.
  bool FOverrideEndedDuringSleep = true;

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  bool FAsleep = false;
  bool FOpen = false;
};

TEST(Clock, AnOverrideEndsOnlyAfterTheCallsStillRunningOnItsClock) {
  auto gated = std::make_unique<GatedClock>();
  rtl::Clock* previous = rtl::setClock(gated.get());
  std::thread sleeper([] { rtl::clock().sleep(5); });
  // The sleeper must already be inside the gated clock before the swap; otherwise there would be
  // no running call for setClock to wait for.
  gated->waitAsleep();
  std::thread ender([&] {
    rtl::setClock(previous);
    gated->FOverrideEnded = true;
  });
  // Once calls reach the system clock again the ender has swapped the clocks; it must still
  // wait for the sleeper before it may answer (and its caller destroy the clock).
  while (rtl::clock().tickCount() == 7) std::this_thread::yield();
  // Gives the ender time to set its flag too early, if setClock returned without waiting for the
  // sleeper.
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  gated->open();
  sleeper.join();
  ender.join();
  EXPECT_FALSE(gated->FOverrideEndedDuringSleep);
  EXPECT_TRUE(gated->FOverrideEnded);
  gated.reset();
  rtl::clock().sleep(0);
}

TEST(Random, SeededSourceRepeatsAndStaysInRange) {
  SetRandSeed(12345);
  std::vector<int32_t> first;
  for (int i = 0; i < 100; ++i) first.push_back(Random(999));
  SetRandSeed(12345);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(Random(999), first[i]);
  int histogram[4] = {};
  for (int i = 0; i < 40000; ++i) {
    int32_t r = Random(4);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 4);
    ++histogram[r];
  }
  // The spread expected of a fair source is about 87 per bucket, so 600 leaves ample room.
  for (int h : histogram) EXPECT_NEAR(h, 10000, 600);
  for (int i = 0; i < 1000; ++i) {
    double d = Random();
    ASSERT_GE(d, 0.0);
    ASSERT_LT(d, 1.0);
  }
  EXPECT_EQ(Random(0), 0);
}

}  // namespace
