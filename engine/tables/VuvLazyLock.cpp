#include "engine/tables/VuvLazyLock.h"

#include "engine/storage/ZazUtils.h"

TVuvLazyLock::Grant TVuvLazyLock::AcquireRead(bool Wait) {
  if (FReadLocks != 0 || FUpgradeLocks != 0 || FWriteLocks != 0 || FHeld != tltNone) return Grant::Granted;
  Grant grant = Grant::Granted;
  if (FGate.HasLockFile()) {
    if (!FGate.LockTable(tltNone, tltRead, !Wait)) return Grant::Refused;
    grant = Grant::TakenAnew;
  }
  FHeld = tltRead;
  return grant;
}

TVuvLazyLock::Grant TVuvLazyLock::AcquireUpgrade(bool Wait) {
  if (ReadingWithoutWrite()) return Grant::Refused;
  if (FUpgradeLocks != 0 || FWriteLocks != 0 || FHeld > tltRead) return Grant::Granted;
  Grant grant = Grant::Granted;
  if (FGate.HasLockFile()) {
    bool granted = false;
    if (Wait && FHeld == tltRead) {
      granted = FGate.LockTable(tltRead, tltUpgrade, true);
      if (!granted) Lower();
    }
    if (!granted && Wait && FHeld != tltRead) {
      granted = FGate.LockTable(FHeld, tltUpgrade, false);
      if (granted) grant = Grant::TakenAnew;
    }
    if (!granted) return Grant::Refused;
  }
  FHeld = tltUpgrade;
  return grant;
}

TVuvLazyLock::Grant TVuvLazyLock::AcquireUpgradeForWrite(bool Wait) {
  if (Wait && FHeld == tltNone && FReadLocks == 0 && FUpgradeLocks == 0 && FWriteLocks == 0 && FGate.HasLockFile() &&
      FGate.LockTable(tltNone, tltWrite, true)) {
    FHeld = tltWrite;
    FWriteTakenAhead = true;
    return Grant::TakenAnew;
  }
  return AcquireUpgrade(Wait);
}

TVuvLazyLock::Grant TVuvLazyLock::AcquireWrite(bool Wait) {
  if (ReadingWithoutWrite()) return Grant::Refused;
  if (FWriteLocks != 0) return Grant::Granted;
  if (FHeld == tltWrite && FWriteTakenAhead) {
    // Taken for this write by the upgrade before it: the lock file was visited anew.
    FWriteTakenAhead = false;
    return Grant::TakenAnew;
  }
  Grant grant = Grant::Granted;
  if (FHeld != tltWrite && FGate.HasLockFile()) {
    bool granted = false;
    if (FHeld == tltRead) {
      granted = FGate.LockTable(tltRead, tltWrite, true);
      if (!granted) Lower();
    }
    // A read lock that the transaction keeps is not lowered: other sessions could write over
    // the changes it protects. It waits for the others' read locks only as the upgrade lock,
    // which one session holds at a time, so two sessions never wait behind each other's read
    // lock; a refused wait goes back to the read lock.
    bool raised = false;
    if (!granted && FHeld == tltRead) {
      if (!Wait || !FGate.LockTable(tltRead, tltUpgrade, true)) return Grant::Refused;
      FHeld = tltUpgrade;
      raised = true;
    }
    if (!granted) granted = FGate.LockTable(FHeld, tltWrite, !Wait);
    if (!granted) {
      if (raised) Lower();
      return Grant::Refused;
    }
    grant = Grant::TakenAnew;
  }
  FHeld = tltWrite;
  return grant;
}

TVuvLazyLock::Grant TVuvLazyLock::AcquireExclusive() {
  if (FExclusiveLocks != 0) return Grant::Granted;
  Grant grant = Grant::Granted;
  if (FGate.HasLockFile()) {
    if (!FGate.LockExclusive()) return Grant::Refused;
    grant = Grant::TakenAnew;
  }
  return grant;
}

void TVuvLazyLock::BeginExclusive() {
  if (FExclusiveLocks++ > 0) return;
  FIdleLowering = false;
  Lower();
}

void TVuvLazyLock::EndRead(TVuvIsolationLevel Isolation) {
  const bool keep = FReadLocks == 1 && FWriteLocks == 0 && FGate.HasLockFile() && Isolation == tilRepeatableRead;
  if (!keep && FReadLocks > 0) --FReadLocks;
}

void TVuvLazyLock::EndUpgrade(TVuvIsolationLevel Isolation) {
  if (FUpgradeLocks == 1 && FWriteLocks == 0 && FGate.HasLockFile() && Isolation == tilRepeatableRead) ++FReadLocks;
  if (FUpgradeLocks > 0) --FUpgradeLocks;
}

void TVuvLazyLock::EndWrite(TVuvIsolationLevel Isolation) {
  bool keep = false;
  if (FWriteLocks == 1 && FGate.HasLockFile()) {
    if (Isolation == tilDirtyRead) ++FReadLocks;
    keep = Isolation == tilReadCommited || Isolation == tilRepeatableRead;
  }
  if (!keep && FWriteLocks > 0) --FWriteLocks;
}

bool TVuvLazyLock::EndOperation() {
  if (FOperations > 0) --FOperations;
  return FOperations == 0 && FHeld == tltWrite;
}

void TVuvLazyLock::Stamp() {
  // A table between a Begin and its End is never idle, whatever the stamp says, and the End
  // of its last operation stamps it: nested operations (every index step under a statement's
  // read lock) need not read the clock. The stamp is taken at every use, so it reads the
  // cheap coarse tick: the idle time measured against a precise sweep is then at most one
  // timer interrupt longer than the table actually idled.
  if (FOperations == 0) FLastUse = CoarseTickCount();
}

TVuvTableLockType TVuvLazyLock::Needed() const {
  if (FWriteLocks >= 1) return tltWrite;
  if (FUpgradeLocks >= 1) return tltUpgrade;
  if (FReadLocks > 0) return tltRead;
  return tltNone;
}

bool TVuvLazyLock::Lower() {
  const TVuvTableLockType needed = Needed();
  if (FWritePinned && FHeld == tltWrite && needed < tltWrite) return false;
  // Other sessions may read the table as soon as the write lock is gone: everything this
  // session wrote must be on the disk first. A failure keeps the write lock, so that the
  // next attempt writes again.
  if (FHeld == tltWrite && needed < tltWrite && !FGate.WriteDurably()) return false;
  if (needed < FHeld && FGate.HasLockFile()) FGate.UnlockTable(FHeld, needed);
  if (needed < tltWrite) FWriteTakenAhead = false;
  FHeld = needed;
  return true;
}

bool TVuvLazyLock::IdleAt(std::uint32_t Ticks) const {
  // The difference is read as signed: a use stamped after Ticks was read (the unlock thread
  // reads the clock once for its sweep, the table's thread stamps meanwhile) is recent, not
  // four billion milliseconds old.
  return FIdleLowering && static_cast<std::int32_t>(Ticks - FLastUse) >= static_cast<std::int32_t>(kUnlockDelay);
}
