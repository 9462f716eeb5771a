#pragma once
// Lowering a table's idle locks from a test, as the catalog's unlock thread would.

#include "engine/tables/VuvBaseTable.h"
#include "engine/storage/ZazUtils.h"

namespace testsupport {

// Lowers the idle locks of Table (writing its changes) and returns only when that is done. The
// unlock thread may be lowering the same table at this moment, holding its locking mutex while it
// writes; the engine's own call then gives up after three tries, which on a loaded machine can
// come before the other thread has finished writing. Here the mutex is tried until it is free, so
// whoever lowered the lock has finished when this returns.
inline void lowerIdleLocks(TVuvBaseTable& Table) {
  constexpr int kTriesUntilTheMutexIsFree = 1 << 20;
  Table.CheckUnlock(TickCount() + TVuvBaseTable::kUnlockDelay + 1, kTriesUntilTheMutexIsFree);
}

}  // namespace testsupport
