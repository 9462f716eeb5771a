#pragma once
// The lazy lock of a table in one session. The session counts its own read, upgrade, write
// and exclusive locks in memory and asks the lock file only when it needs a stronger lock
// than the one it holds there. Ending a lock only counts down and stamps the time; the lock
// held in the lock file is lowered later, once the table has idled (or when another lock
// needs the way cleared), never in the middle of an operation. Lowering a write lock first
// makes the session's writes durable; when that fails the write lock is kept.
//
// The lazy lock decides; the lock file and the table's files are reached through a gate, so
// that the decisions can be followed on their own. Time comes from the engine's clock.

#include <atomic>
#include <cstdint>

#include "engine/storage/VuvCommonTypes.h"
#include "engine/storage/VuvServices.h"

// What a lazy lock asks of the lock file and of the table it locks.
class IVuvLockGate {
 public:
  virtual ~IVuvLockGate() = default;
  // Whether the table has a lock file; a table without one locks in memory only.
  virtual bool HasLockFile() = 0;
  // Takes ToLock in the lock file in place of FromLock; false when it is refused.
  virtual bool LockTable(TVuvTableLockType FromLock, TVuvTableLockType ToLock, bool Immediate) = 0;
  virtual void UnlockTable(TVuvTableLockType FromLock, TVuvTableLockType ToLock) = 0;
  // Takes the table for this session alone; false when others use it.
  virtual bool LockExclusive() = 0;
  // Writes the session's changes and syncs them to the disk before its write lock goes;
  // false when that failed.
  virtual bool WriteDurably() = 0;
};

class TVuvLazyLock {
 public:
  // Idle time after which the lock held in the lock file may be lowered.
  static constexpr std::uint32_t kUnlockDelay = 10;

  // The answer of an Acquire: refused; granted from what the session holds already (or
  // without a lock file); or taken anew in the lock file, so that others may have written
  // meanwhile and the table looks for their changes.
  enum class Grant { Refused, Granted, TakenAnew };

  explicit TVuvLazyLock(IVuvLockGate& Gate) : FGate(Gate) {}
  TVuvLazyLock(const TVuvLazyLock&) = delete;
  TVuvLazyLock& operator=(const TVuvLazyLock&) = delete;

  // ---- Beginning: Acquire settles the lock file, Begun counts the lock -------------------
  // A read lock needs the lock file only when the session holds nothing at all.
  Grant AcquireRead(bool Wait);
  // An upgrade or write lock is refused while the session reads without one inside an
  // operation (it would wait for itself). From a read lock held in the lock file it is tried
  // at once; when that fails the read lock is lowered first, so that two readers never wait
  // for each other. A read lock that a transaction keeps between operations (no operation
  // runs) is the session's own and stands in no way of its lock: it is raised in place, and
  // never lowered for it.
  Grant AcquireUpgrade(bool Wait);
  // An upgrade lock that a write lock follows at once (a record change): when the session
  // holds nothing in the lock file and the write lock is free right now, the write lock is
  // taken in its place with one visit to the lock file, and the AcquireWrite that follows
  // answers TakenAnew without another. Otherwise it is AcquireUpgrade(Wait).
  Grant AcquireUpgradeForWrite(bool Wait);
  // From a kept read lock that cannot become the write lock at once, the write lock is waited
  // for from the upgrade lock, taken at once in its place (refused when another session holds
  // it); a refused wait lowers the upgrade lock back to the read lock.
  Grant AcquireWrite(bool Wait);
  // The exclusive lock: only the lock file's exclusive lock is taken here.
  Grant AcquireExclusive();
  // Counts a granted lock of the kind, and an operation (a Begin whose End has not come).
  void BeginRead() { ++FReadLocks, ++FOperations; }
  void BeginUpgrade() { ++FUpgradeLocks, ++FOperations; }
  void BeginWrite() { ++FWriteLocks, ++FOperations; }
  // The first exclusive lock stops the idle lowering (until the last one ends) and lowers the
  // lock held in the lock file to what the counts need.
  void BeginExclusive();
  // Takes a counted write lock and its operation back (a write that could not start).
  void UndoBeginWrite() {
    if (FWriteLocks > 0) --FWriteLocks;
    if (FOperations > 0) --FOperations;
  }

  // ---- Ending: counts down; a transaction keeps some locks until it ends -------------------
  // Under repeatable read the last read lock stays; the last upgrade lock leaves a read lock.
  void EndRead(TVuvIsolationLevel Isolation);
  void EndUpgrade(TVuvIsolationLevel Isolation);
  // Under read committed and repeatable read the last write lock stays; under dirty read it
  // leaves a read lock.
  void EndWrite(TVuvIsolationLevel Isolation);
  void EndExclusive() {
    if (FExclusiveLocks > 0) --FExclusiveLocks;
  }
  // Counts an operation as ended (an End without its Begin ends none). True when no
  // operation runs any more while the session holds the write lock in the lock file.
  bool EndOperation();
  // Stamps the time of the last use, once no operation is going on.
  void Stamp();

  // ---- Lowering ------------------------------------------------------------------------
  // The lock the counts need.
  TVuvTableLockType Needed() const;
  // Lowers the lock held in the lock file to the one the counts need; a write lock is
  // lowered only after the gate wrote durably. False when that failed (the lock is kept).
  bool Lower();
  // Whether the idle lowering is on and the table was last used kUnlockDelay ms or more
  // before Ticks (wrap-safe). Read without the table's locking mutex.
  bool IdleAt(std::uint32_t Ticks) const;
  // Whether an idle lowering has anything to do now (under the table's locking mutex): the
  // lowering is on, a lock is held in the lock file and no operation runs.
  bool LowerableWhenIdle() const { return FIdleLowering && FHeld != tltNone && FOperations == 0; }
  void SetIdleLowering(bool On) { FIdleLowering = On; }
  // Forgets every count (opening and closing the table); the held lock stays.
  void ResetCounts() {
    FReadLocks = FUpgradeLocks = FWriteLocks = 0;
    FOperations = 0;
  }
  // Forgets the held lock (the lock file was given up as a whole).
  void ForgetHeld() {
    FHeld = tltNone;
    FWriteTakenAhead = false;
    FWritePinned = false;
  }
  // The lock file granted Lock together with the log-in of a table being opened: it is held
  // as if it had been acquired, so that the first acquire finds it.
  void HeldSinceLogIn(TVuvTableLockType Lock) { FHeld = Lock; }
  // A pinned write lock is not lowered (Lower keeps it and answers false): it was taken over
  // from a dead session, and goes only once that session's transaction is undone.
  void SetWritePinned(bool Value) { FWritePinned = Value; }
  // Forgets every count, the exclusive ones too, and the held lock (a table being opened).
  void ForgetAll() {
    ResetCounts();
    FExclusiveLocks = 0;
    FHeld = tltNone;
    FWriteTakenAhead = false;
    FWritePinned = false;
  }

  std::int32_t ReadLocks() const { return FReadLocks; }
  std::int32_t UpgradeLocks() const { return FUpgradeLocks; }
  std::int32_t WriteLocks() const { return FWriteLocks; }
  std::int32_t ExclusiveLocks() const { return FExclusiveLocks; }
  std::int32_t Operations() const { return FOperations; }
  // The lock this session holds in the lock file (tltNone without one).
  TVuvTableLockType Held() const { return FHeld; }

 private:
  // The session reads inside an operation and holds no upgrade or write lock.
  bool ReadingWithoutWrite() const {
    return FReadLocks > 0 && FUpgradeLocks == 0 && FWriteLocks == 0 && FOperations > 0;
  }

  IVuvLockGate& FGate;
  std::int32_t FReadLocks = 0;
  std::int32_t FUpgradeLocks = 0;
  std::int32_t FWriteLocks = 0;
  std::int32_t FExclusiveLocks = 0;
  // Begin calls whose End has not come yet: the table's own thread is inside an operation
  // and may be using its files. Locks a transaction keeps after the End are not counted.
  std::int32_t FOperations = 0;
  TVuvTableLockType FHeld = tltNone;
  // The held write lock was taken by AcquireUpgradeForWrite and no AcquireWrite has used it yet.
  bool FWriteTakenAhead = false;
  bool FWritePinned = false;
  // Read by the unlock thread before it tries the table's locking mutex.
  std::atomic<bool> FIdleLowering{false};
  std::atomic<std::uint32_t> FLastUse{0};
};
