#include "engine/tables/VuvLazyLock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/SyncObjs.h"

namespace {

using Grant = TVuvLazyLock::Grant;

// A gate that records what the lock asks of it and answers as the test says.
class RecordingGate : public IVuvLockGate {
 public:
  bool LockFile = true;
  bool GrantImmediate = true;  // LockTable(..., Immediate = true)
  bool GrantWaiting = true;    // LockTable(..., Immediate = false)
  bool Alone = true;
  bool Durable = true;
  std::vector<std::string> Calls;
  std::vector<std::string> Refused;  // calls refused whatever the flags say

  bool HasLockFile() override { return LockFile; }
  bool LockTable(TVuvTableLockType FromLock, TVuvTableLockType ToLock, bool Immediate) override {
    Calls.push_back("lock " + name(FromLock) + ">" + name(ToLock) + (Immediate ? " now" : " wait"));
    for (const std::string& r : Refused)
      if (r == Calls.back()) return false;
    return Immediate ? GrantImmediate : GrantWaiting;
  }
  void UnlockTable(TVuvTableLockType FromLock, TVuvTableLockType ToLock) override {
    Calls.push_back("unlock " + name(FromLock) + ">" + name(ToLock));
  }
  bool LockExclusive() override {
    Calls.push_back("exclusive");
    return Alone;
  }
  bool WriteDurably() override {
    Calls.push_back("durable");
    return Durable;
  }

  static std::string name(TVuvTableLockType Lock) {
    switch (Lock) {
      case tltNone: return "none";
      case tltRead: return "read";
      case tltUpgrade: return "upgrade";
      case tltWrite: return "write";
    }
    return "?";
  }
};

using Calls = std::vector<std::string>;

TEST(LazyLock, FirstReadTakesTheLockFileOnceAndEndingKeepsIt) {
  RecordingGate gate;
  TVuvLazyLock lock(gate);
  EXPECT_EQ(lock.AcquireRead(true), Grant::TakenAnew);
  lock.BeginRead();
  EXPECT_EQ(lock.AcquireRead(true), Grant::Granted);
  lock.BeginRead();
  EXPECT_EQ(gate.Calls, (Calls{"lock none>read wait"}));
  lock.EndRead(tilNone);
  EXPECT_FALSE(lock.EndOperation());
  lock.EndRead(tilNone);
  EXPECT_FALSE(lock.EndOperation());
  // Ending only counts down: the lock file's read lock stays until the table idles.
  EXPECT_EQ(lock.ReadLocks(), 0);
  EXPECT_EQ(lock.Held(), tltRead);
  EXPECT_EQ(lock.Needed(), tltNone);
  EXPECT_EQ(gate.Calls.size(), 1u);
  EXPECT_TRUE(lock.Lower());
  EXPECT_EQ(lock.Held(), tltNone);
  EXPECT_EQ(gate.Calls.back(), "unlock read>none");
  // Held nothing any more: the next read asks the lock file again.
  EXPECT_EQ(lock.AcquireRead(false), Grant::TakenAnew);
  EXPECT_EQ(gate.Calls.back(), "lock none>read now");
}

TEST(LazyLock, RefusalsLeaveTheCountsAndTheHeldLockAlone) {
  RecordingGate gate;
  gate.GrantImmediate = gate.GrantWaiting = false;
  gate.Alone = false;
  TVuvLazyLock lock(gate);
  EXPECT_EQ(lock.AcquireRead(true), Grant::Refused);
  EXPECT_EQ(lock.AcquireWrite(true), Grant::Refused);
  EXPECT_EQ(lock.AcquireExclusive(), Grant::Refused);
  EXPECT_EQ(lock.Held(), tltNone);
  EXPECT_EQ(lock.ReadLocks() + lock.WriteLocks() + lock.ExclusiveLocks() + lock.Operations(), 0);
  EXPECT_EQ(gate.Calls, (Calls{"lock none>read wait", "lock none>write wait", "exclusive"}));
}

TEST(LazyLock, UpgradeOrWriteWhileOnlyReadingIsRefusedWithoutAskingTheLockFile) {
  RecordingGate gate;
  TVuvLazyLock lock(gate);
  lock.AcquireRead(true);
  lock.BeginRead();
  gate.Calls.clear();
  EXPECT_EQ(lock.AcquireUpgrade(true), Grant::Refused);
  EXPECT_EQ(lock.AcquireWrite(true), Grant::Refused);
  EXPECT_TRUE(gate.Calls.empty());
  EXPECT_EQ(lock.Held(), tltRead);
}

// A read lock that a dirty-read transaction keeps after its write, lowered to while the table
// idled, is the session's own: the next write raises it in place. Others' read locks are
// waited for only from the upgrade lock, and the kept read lock is never given up for it.
TEST(LazyLock, AReadLockKeptByATransactionIsRaisedInPlaceForTheNextWrite) {
  struct Case {
    const char* Name;
    bool ForWrite;  // an upgrade for a write comes first, as a record change takes it
    bool Wait;
    Calls Refuse;
    Grant Expected;
    TVuvTableLockType Held;
    Calls Asked;
  };
  const Case cases[] = {
      {"alone", false, true, {}, Grant::TakenAnew, tltWrite, {"lock read>write now"}},
      {"others read", false, true, {"lock read>write now"}, Grant::TakenAnew, tltWrite,
       {"lock read>write now", "lock read>upgrade now", "lock upgrade>write wait"}},
      {"others read on", false, true, {"lock read>write now", "lock upgrade>write wait"}, Grant::Refused, tltRead,
       {"lock read>write now", "lock read>upgrade now", "lock upgrade>write wait", "unlock upgrade>read"}},
      {"another upgrades", false, true, {"lock read>write now", "lock read>upgrade now"}, Grant::Refused, tltRead,
       {"lock read>write now", "lock read>upgrade now"}},
      {"no wait", false, false, {"lock read>write now"}, Grant::Refused, tltRead, {"lock read>write now"}},
      {"record change", true, true, {}, Grant::Granted, tltUpgrade, {"lock read>upgrade now"}},
      {"record change refused", true, true, {"lock read>upgrade now"}, Grant::Refused, tltRead,
       {"lock read>upgrade now"}},
  };
  for (const Case& c : cases) {
    RecordingGate gate;
    TVuvLazyLock lock(gate);
    ASSERT_EQ(lock.AcquireWrite(true), Grant::TakenAnew);
    lock.BeginWrite();
    lock.EndWrite(tilDirtyRead);
    lock.EndOperation();
    ASSERT_TRUE(lock.Lower());
    ASSERT_EQ(lock.Held(), tltRead);
    gate.Calls.clear();
    gate.Refused = c.Refuse;
    const Grant g = c.ForWrite ? lock.AcquireUpgradeForWrite(c.Wait) : lock.AcquireWrite(c.Wait);
    EXPECT_EQ(g, c.Expected) << c.Name;
    EXPECT_EQ(lock.Held(), c.Held) << c.Name;
    EXPECT_EQ(gate.Calls, c.Asked) << c.Name;
    EXPECT_EQ(lock.Needed(), tltRead) << c.Name;  // the kept read lock is still counted
  }
  // Inside an operation a read lock still refuses the write without asking the lock file.
  RecordingGate gate;
  TVuvLazyLock lock(gate);
  lock.AcquireWrite(true);
  lock.BeginWrite();
  lock.EndWrite(tilDirtyRead);
  lock.EndOperation();
  lock.Lower();
  ASSERT_EQ(lock.AcquireRead(true), Grant::Granted);
  lock.BeginRead();
  gate.Calls.clear();
  EXPECT_EQ(lock.AcquireWrite(true), Grant::Refused);
  EXPECT_EQ(lock.AcquireUpgrade(true), Grant::Refused);
  EXPECT_TRUE(gate.Calls.empty());
}

TEST(LazyLock, WriteFromAHeldReadLockTriesAtOnceThenLowersAndWaits) {
  struct Case {
    bool Immediate;
    bool Wait;
    Grant Expected;
    Calls Asked;
  };
  const Case cases[] = {
      // Taken at once: the read lock held kept others from writing, nothing to look for.
      {true, true, Grant::TakenAnew, {"lock read>write now"}},
      // Refused at once: the read lock goes first, so two readers never wait for each other.
      {false, true, Grant::TakenAnew, {"lock read>write now", "unlock read>none", "lock none>write wait"}},
      {false, false, Grant::Refused, {"lock read>write now", "unlock read>none", "lock none>write now"}},
  };
  for (const Case& c : cases) {
    RecordingGate gate;
    TVuvLazyLock lock(gate);
    lock.AcquireRead(true);
    lock.BeginRead();
    lock.EndRead(tilNone);
    lock.EndOperation();
    gate.Calls.clear();
    gate.GrantImmediate = c.Immediate;
    gate.GrantWaiting = c.Wait;
    EXPECT_EQ(lock.AcquireWrite(c.Wait), c.Expected) << c.Immediate << c.Wait;
    EXPECT_EQ(gate.Calls, c.Asked) << c.Immediate << c.Wait;
    EXPECT_EQ(lock.Held(), c.Expected == Grant::Refused ? tltNone : tltWrite);
  }
}

TEST(LazyLock, AnUpgradeForAWriteTakesAFreeWriteLockAtOnceAndTheWriteAsksNoMore) {
  RecordingGate gate;
  TVuvLazyLock lock(gate);
  EXPECT_EQ(lock.AcquireUpgradeForWrite(true), Grant::TakenAnew);
  lock.BeginUpgrade();
  EXPECT_EQ(lock.Held(), tltWrite);
  // The write that follows was taken anew for it (the table looks for others' changes).
  EXPECT_EQ(lock.AcquireWrite(true), Grant::TakenAnew);
  lock.BeginWrite();
  EXPECT_EQ(gate.Calls, (Calls{"lock none>write now"}));
  lock.EndWrite(tilNone);
  lock.EndUpgrade(tilNone);
  EXPECT_FALSE(lock.EndOperation());
  EXPECT_TRUE(lock.EndOperation());
  // A later write under the same held lock is no new one.
  EXPECT_EQ(lock.AcquireWrite(true), Grant::Granted);
  lock.BeginWrite();
  lock.EndWrite(tilNone);
  EXPECT_TRUE(lock.EndOperation());
  EXPECT_TRUE(lock.Lower());
  EXPECT_EQ(gate.Calls, (Calls{"lock none>write now", "durable", "unlock write>none"}));
}

TEST(LazyLock, AnUpgradeForAWriteGoesTheUsualWayWhenTheWriteLockIsNotFreeOrALockIsHeld) {
  const struct {
    const char* name;
    bool grantNow;
    bool holdRead;
    Grant upgrade;
    Calls calls;
  } cases[] = {
      // Busy right now: the upgrade lock is waited for, then the write lock from it.
      {"busy", false, false, Grant::TakenAnew, {"lock none>write now", "lock none>upgrade wait"}},
      // A read lock held in the lock file: the upgrade goes from it as ever.
      {"reading", true, true, Grant::Granted, {"lock none>read wait", "lock read>upgrade now"}},
  };
  for (const auto& c : cases) {
    RecordingGate gate;
    gate.GrantImmediate = c.grantNow;
    TVuvLazyLock lock(gate);
    if (c.holdRead) {
      lock.AcquireRead(true);
      lock.BeginRead();
      lock.EndRead(tilNone);
      lock.EndOperation();
    }
    EXPECT_EQ(lock.AcquireUpgradeForWrite(true), c.upgrade) << c.name;
    lock.BeginUpgrade();
    EXPECT_EQ(lock.Held(), tltUpgrade) << c.name;
    EXPECT_EQ(gate.Calls, c.calls) << c.name;
    gate.GrantImmediate = true;
    EXPECT_EQ(lock.AcquireWrite(true), Grant::TakenAnew) << c.name;
    EXPECT_EQ(gate.Calls.back(), "lock upgrade>write wait") << c.name;
  }
  // Without waiting nothing is taken ahead (the usual refusal stands).
  RecordingGate gate;
  TVuvLazyLock lock(gate);
  EXPECT_EQ(lock.AcquireUpgradeForWrite(false), Grant::Refused);
  EXPECT_EQ(gate.Calls, Calls{});
}

TEST(LazyLock, UpgradeWithoutWaitingIsRefusedByALockFile) {
  RecordingGate gate;
  TVuvLazyLock lock(gate);
  EXPECT_EQ(lock.AcquireUpgrade(false), Grant::Refused);
  EXPECT_TRUE(gate.Calls.empty());
  EXPECT_EQ(lock.AcquireUpgrade(true), Grant::TakenAnew);
  EXPECT_EQ(gate.Calls, (Calls{"lock none>upgrade wait"}));
  lock.BeginUpgrade();
  EXPECT_EQ(lock.AcquireWrite(true), Grant::TakenAnew);
  EXPECT_EQ(gate.Calls.back(), "lock upgrade>write wait");
}

TEST(LazyLock, LoweringAWriteLockWritesDurablyFirstAndKeepsTheLockWhenThatFails) {
  RecordingGate gate;
  TVuvLazyLock lock(gate);
  ASSERT_EQ(lock.AcquireWrite(true), Grant::TakenAnew);
  lock.BeginWrite();
  lock.EndWrite(tilNone);
  EXPECT_TRUE(lock.EndOperation());  // no operation runs under the held write lock
  gate.Calls.clear();
  gate.Durable = false;
  EXPECT_FALSE(lock.Lower());
  EXPECT_EQ(gate.Calls, (Calls{"durable"}));
  EXPECT_EQ(lock.Held(), tltWrite);
  gate.Durable = true;
  EXPECT_TRUE(lock.Lower());
  EXPECT_EQ(gate.Calls, (Calls{"durable", "durable", "unlock write>none"}));
  EXPECT_EQ(lock.Held(), tltNone);
}

TEST(LazyLock, TransactionsKeepLocksByIsolationLevel) {
  struct Case {
    TVuvIsolationLevel Isolation;
    std::int32_t Reads;
    std::int32_t Writes;
    TVuvTableLockType Needed;
  };
  const Case cases[] = {
      {tilNone, 0, 0, tltNone},
      {tilDirtyRead, 1, 0, tltRead},
      {tilReadCommited, 0, 1, tltWrite},
      {tilRepeatableRead, 0, 1, tltWrite},
  };
  for (const Case& c : cases) {
    RecordingGate gate;
    TVuvLazyLock lock(gate);
    lock.AcquireWrite(true);
    lock.BeginWrite();
    lock.EndWrite(c.Isolation);
    EXPECT_EQ(lock.ReadLocks(), c.Reads) << int(c.Isolation);
    EXPECT_EQ(lock.WriteLocks(), c.Writes) << int(c.Isolation);
    EXPECT_EQ(lock.Needed(), c.Needed) << int(c.Isolation);
  }
  // Without a lock file nothing is kept.
  RecordingGate alone;
  alone.LockFile = false;
  TVuvLazyLock lock(alone);
  EXPECT_EQ(lock.AcquireRead(true), Grant::Granted);
  lock.BeginRead();
  lock.EndRead(tilRepeatableRead);
  EXPECT_EQ(lock.ReadLocks(), 0);
  EXPECT_TRUE(alone.Calls.empty());
  // The last read lock stays under repeatable read; an ended upgrade leaves one there.
  RecordingGate gate;
  TVuvLazyLock kept(gate);
  kept.AcquireRead(true);
  kept.BeginRead();
  kept.EndRead(tilRepeatableRead);
  EXPECT_EQ(kept.ReadLocks(), 1);
  TVuvLazyLock upgraded(gate);
  upgraded.AcquireUpgrade(true);
  upgraded.BeginUpgrade();
  upgraded.EndUpgrade(tilRepeatableRead);
  EXPECT_EQ(upgraded.UpgradeLocks(), 0);
  EXPECT_EQ(upgraded.ReadLocks(), 1);
  EXPECT_EQ(upgraded.Needed(), tltRead);
}

TEST(LazyLock, ExclusiveLockStopsTheIdleLoweringAndLowersTheHeldLock) {
  RecordingGate gate;
  TVuvLazyLock lock(gate);
  lock.SetIdleLowering(true);
  lock.AcquireWrite(true);
  lock.BeginWrite();
  lock.EndWrite(tilNone);
  lock.EndOperation();
  gate.Calls.clear();
  EXPECT_EQ(lock.AcquireExclusive(), Grant::TakenAnew);
  lock.BeginExclusive();
  EXPECT_EQ(gate.Calls, (Calls{"exclusive", "durable", "unlock write>none"}));
  EXPECT_FALSE(lock.LowerableWhenIdle());
  EXPECT_EQ(lock.AcquireExclusive(), Grant::Granted);
  lock.BeginExclusive();
  EXPECT_EQ(lock.ExclusiveLocks(), 2);
  EXPECT_EQ(gate.Calls.size(), 3u);
}

TEST(LazyLock, IdleLoweringWaitsForTheDelayOnTheEnginesClock) {
  rtl::ManualClock clock(0xFFFFFFF0u);  // the tick count wraps during the test
  rtl::ClockOverride useClock(clock);
  RecordingGate gate;
  TVuvLazyLock lock(gate);
  lock.AcquireRead(true);
  lock.BeginRead();
  lock.EndRead(tilNone);
  lock.EndOperation();
  lock.Stamp();
  const std::uint32_t stamped = clock.tickCount();
  EXPECT_FALSE(lock.IdleAt(stamped + TVuvLazyLock::kUnlockDelay)) << "the idle lowering is off";
  lock.SetIdleLowering(true);
  EXPECT_FALSE(lock.IdleAt(stamped));
  EXPECT_FALSE(lock.IdleAt(stamped + TVuvLazyLock::kUnlockDelay - 1));
  EXPECT_TRUE(lock.IdleAt(stamped + TVuvLazyLock::kUnlockDelay));
  // A clock read before the last use (by a sweep that began before it) finds the table busy.
  EXPECT_FALSE(lock.IdleAt(stamped - 1));
  EXPECT_FALSE(lock.IdleAt(stamped - TVuvLazyLock::kUnlockDelay));
  EXPECT_TRUE(lock.LowerableWhenIdle());
  // A use stamps the time again: the delay starts over.
  clock.advance(25);
  lock.Stamp();
  EXPECT_FALSE(lock.IdleAt(clock.tickCount() + TVuvLazyLock::kUnlockDelay - 1));
  EXPECT_TRUE(lock.IdleAt(clock.tickCount() + TVuvLazyLock::kUnlockDelay));
}

TEST(LazyLock, OnlyTheEndOfTheLastOperationStampsTheTime) {
  rtl::ManualClock clock(1000);
  rtl::ClockOverride useClock(clock);
  RecordingGate gate;
  TVuvLazyLock lock(gate);
  lock.SetIdleLowering(true);
  lock.AcquireRead(true);
  lock.BeginRead();  // the outer operation (a statement's read lock)
  lock.EndRead(tilNone);
  lock.EndOperation();
  lock.Stamp();
  const std::uint32_t first = clock.tickCount();
  lock.AcquireRead(true);
  lock.BeginRead();
  for (int step = 0; step < 3; ++step) {  // nested operations inside it
    clock.advance(40);
    lock.AcquireRead(true);
    lock.BeginRead();
    lock.EndRead(tilNone);
    lock.EndOperation();
    lock.Stamp();
    EXPECT_FALSE(lock.LowerableWhenIdle()) << "the outer operation still runs";
  }
  // The nested ends left the stamp where the last idle moment put it ...
  EXPECT_TRUE(lock.IdleAt(first + TVuvLazyLock::kUnlockDelay));
  lock.EndRead(tilNone);
  lock.EndOperation();
  lock.Stamp();
  // ... and the outer end starts the delay afresh.
  EXPECT_FALSE(lock.IdleAt(clock.tickCount() + TVuvLazyLock::kUnlockDelay - 1));
  EXPECT_TRUE(lock.IdleAt(clock.tickCount() + TVuvLazyLock::kUnlockDelay));
  EXPECT_TRUE(lock.LowerableWhenIdle());
}

TEST(LazyLock, NothingIsLoweredWhileAnOperationRunsOrNothingIsHeld) {
  RecordingGate gate;
  TVuvLazyLock lock(gate);
  lock.SetIdleLowering(true);
  EXPECT_FALSE(lock.LowerableWhenIdle()) << "nothing held";
  lock.AcquireWrite(true);
  lock.BeginWrite();
  EXPECT_FALSE(lock.LowerableWhenIdle()) << "an operation runs";
  lock.EndWrite(tilReadCommited);  // the transaction keeps its write lock, the operation ends
  EXPECT_TRUE(lock.EndOperation());
  EXPECT_TRUE(lock.LowerableWhenIdle());
  // An End without its Begin ends no operation.
  EXPECT_TRUE(lock.EndOperation());
  EXPECT_EQ(lock.Operations(), 0);
  lock.ResetCounts();
  EXPECT_EQ(lock.Held(), tltWrite);
  lock.ForgetAll();
  EXPECT_EQ(lock.Held(), tltNone);
  EXPECT_FALSE(lock.LowerableWhenIdle());
}

}  // namespace
