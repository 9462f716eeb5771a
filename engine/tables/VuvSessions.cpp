/*
 * Keeps sessions and relations reachable by number. Sessions sit in an owning list at position
 * handle minus one, and its methods work under one critical section. Relations sit in a plain
 * array of borrowed pointers indexed by relation handle, read and written without a lock here. The
 * free functions at the end forward to the single session list.
 */
#include "engine/tables/VuvSessions.h"

#include <mutex>

#include "engine/tables/VuvRelation.h"

std::int16_t TRelationList::CalcRltnHdl(std::int16_t SessHdl, TVuvRltnIdx RltnIdx) {
  // Zero and negative indexes come back unchanged, without the session mixed in.
  if (RltnIdx <= 0) return RltnIdx;
  // Session 3 with index 7 gives 2 x 256 + 7 = 519; GetRltnIdx masks 519 back to 7, and
  // GetSessionHandle shifts it to 2 and adds 1. An index above 255 would run into the next
  // session's range.
  return static_cast<std::int16_t>((SessHdl - 1) * 256 + RltnIdx);
}

TVuvRltnIdx TRelationList::GetRltnIdx(std::int16_t RltnHdl) { return static_cast<TVuvRltnIdx>(RltnHdl & 255); }

std::int16_t TRelationList::GetSessionHandle(std::int16_t RltnHdl) {
  return static_cast<std::int16_t>((RltnHdl >> 8) + 1);
}

TVuvRelation* TRelationList::GetRelation(std::int16_t RltnHdl) const {
  if (RltnHdl < 1 || RltnHdl > kMaxRltnHdl) return nullptr;
  return FRelations[RltnHdl];
}

bool TRelationList::IsValidRltnHdl(std::int16_t RltnHdl) const {
  if (RltnHdl < 1 || RltnHdl > kMaxRltnHdl) return false;
  TVuvRelation* r = FRelations[RltnHdl];
  return r != nullptr && r->Active();
}

void TRelationList::SetRelation(std::int16_t RltnHdl, TVuvRelation* Relation) {
  if (RltnHdl < 1 || RltnHdl > kMaxRltnHdl) return;
  FRelations[RltnHdl] = Relation;
}

TSessionList::~TSessionList() {
  std::lock_guard<ZazCriticalSection> g(FCriticalSection);
  // Every session is uninitialized before the first is destroyed, so none shuts down with others
  // already gone.
  for (int i = 0; i < FSessions.Count(); ++i)
    if (TVuvSession* s = FSessions.GetItem(i)) s->Uninitialize();
  // The sessions go in handle order too.
  for (int i = 0; i < FSessions.Count(); ++i) FSessions.SetItem(i, nullptr);
  FSessions.Clear();
}

std::int16_t TSessionList::AddSession(std::unique_ptr<TVuvSession>& Session) {
  std::lock_guard<ZazCriticalSection> g(FCriticalSection);
  for (int i = 0; i < FSessions.Count(); ++i) {
    // A freed entry is reused first, so a deleted session's handle can later name a new one.
    if (FSessions.GetItem(i) == nullptr) {
      FSessions.SetItem(i, std::move(Session));
      return static_cast<std::int16_t>(i + 1);
    }
  }
  // Session has not been moved from here, so the caller still owns it.
  if (FSessions.Count() >= kMaxSessions) return -1;
  FSessions.Add(std::move(Session));
  return static_cast<std::int16_t>(FSessions.Count());
}

void TSessionList::DeleteSession(std::int16_t SessHdl) {
  std::lock_guard<ZazCriticalSection> g(FCriticalSection);
  if (SessHdl < 1 || SessHdl > FSessions.Count()) return;
  if (TVuvSession* s = FSessions.GetItem(SessHdl - 1)) {
    s->Uninitialize();
    // The entry is emptied rather than removed, which keeps the handles of later sessions
    // unchanged.
    FSessions.SetItem(SessHdl - 1, nullptr);
  }
}

bool TSessionList::ExistsSessionHdl(std::int16_t SessHdl) {
  std::lock_guard<ZazCriticalSection> g(FCriticalSection);
  return SessHdl > 0 && SessHdl <= FSessions.Count() && FSessions.GetItem(SessHdl - 1) != nullptr;
}

TVuvSession* TSessionList::GetSession(std::int16_t SessHdl) {
  std::lock_guard<ZazCriticalSection> g(FCriticalSection);
  if (SessHdl < 1 || SessHdl > FSessions.Count()) return nullptr;
  return FSessions.GetItem(SessHdl - 1);
}

bool TSessionList::ValidSessionHdl(std::int16_t SessHdl) {
  std::lock_guard<ZazCriticalSection> g(FCriticalSection);
  // ExistsSessionHdl enters the same critical section again, so the lock must be re-entrant on one
  // thread.
  if (!ExistsSessionHdl(SessHdl)) return false;
  return FSessions.GetItem(SessHdl - 1)->IsOpen();
}

int TSessionList::Count() {
  std::lock_guard<ZazCriticalSection> g(FCriticalSection);
  return FSessions.Count();
}

TRelationList& RelationList() {
  static TRelationList list;
  return list;
}

TSessionList& SessionList() {
  static TSessionList list;
  return list;
}

bool SessionHdlExists(std::int16_t SessHdl) { return SessionList().ExistsSessionHdl(SessHdl); }
TVuvSession* GetSessionOfHdl(std::int16_t SessHdl) { return SessionList().GetSession(SessHdl); }
bool IsValidSessionHdl(std::int16_t SessHdl) { return SessionList().ValidSessionHdl(SessHdl); }
