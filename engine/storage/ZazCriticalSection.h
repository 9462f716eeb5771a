#pragma once
// The engine's lock object: an exclusive lock that the holding thread may enter again.
// ForWriting has no effect; it documents what the caller intends.

#include "platform/rtl/SyncObjs.h"

class ZazCriticalSection : public TObject {
 public:
  void Enter(bool ForWriting = false);
  // True when the lock was entered.
  bool TryEnter(bool ForWriting = false);
  void Leave(bool ForWriting = false);

  void lock() { Enter(); }
  void unlock() { Leave(); }

 private:
  TCriticalSection FCriticalSection;
};
