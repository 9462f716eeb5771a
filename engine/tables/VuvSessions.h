#pragma once
// The two process-wide registries that turn the small numbers clients hold back into objects:
// the session list (session handles 1 to 100, owning the sessions) and the relation list (every
// relation handle of every session to its relation, not owning them), with the arithmetic
// between a session handle, a catalog's relation index and a relation handle:
// handle = (session handle - 1) x 256 + relation index.

#include <array>
#include <cstdint>
#include <memory>

#include "engine/storage/VuvCommonTypes.h"
#include "engine/storage/ZazCriticalSection.h"
#include "engine/storage/ZazObjectList.h"

class TVuvRelation;

// The abstract session; the local session and the remote session implement it.
class TVuvSession : public TObject {
 public:
  // True while a database is open in the session.
  virtual bool GetIsOpen() = 0;
  bool IsOpen() { return GetIsOpen(); }
  // Binds the session to its handle and builds its engine objects; 0 or a negative code.
  virtual std::int16_t Initialize(std::int16_t SessionHdl) = 0;
  // Releases everything the session built.
  virtual void Uninitialize() = 0;

  std::int32_t ConnectionId() const { return FConnectionId; }
  void SetConnectionId(std::int32_t Value) { FConnectionId = Value; }

 protected:
  std::int32_t FConnectionId = 0;
};

constexpr std::int16_t kMaxSessions = 100;
// The highest relation handle: session 100 at relation index 255.
constexpr std::int16_t kMaxRltnHdl = (kMaxSessions - 1) * 256 + 255;

class TRelationList : public TObject {
 public:
  static std::int16_t CalcRltnHdl(std::int16_t SessHdl, TVuvRltnIdx RltnIdx);
  static TVuvRltnIdx GetRltnIdx(std::int16_t RltnHdl);
  static std::int16_t GetSessionHandle(std::int16_t RltnHdl);
  static std::int16_t GetTemporaryHandle(std::int16_t SessHdl) { return CalcRltnHdl(SessHdl, 254); }

  // The relation in the slot; none when the slot is empty or the handle out of range.
  TVuvRelation* GetRelation(std::int16_t RltnHdl) const;
  TVuvRelation* GetSessionRelation(std::int16_t SessHdl, TVuvRltnIdx RltnIdx) const {
    return GetRelation(CalcRltnHdl(SessHdl, RltnIdx));
  }
  // The handle lies between 1 and the highest handle, its slot holds a relation and that
  // relation is active.
  bool IsValidRltnHdl(std::int16_t RltnHdl) const;
  bool IsValidRelation(std::int16_t SessHdl, TVuvRltnIdx RltnIdx) const {
    return IsValidRltnHdl(CalcRltnHdl(SessHdl, RltnIdx));
  }
  // Only the catalog fills and clears slots; a handle out of range changes nothing.
  void SetRelation(std::int16_t RltnHdl, TVuvRelation* Relation);
  void RemoveRelation(std::int16_t RltnHdl) { SetRelation(RltnHdl, nullptr); }

 private:
  std::array<TVuvRelation*, 25602> FRelations{};
};

class TSessionList : public TObject {
 public:
  TSessionList() = default;
  ~TSessionList() override;
  TSessionList(const TSessionList&) = delete;
  TSessionList& operator=(const TSessionList&) = delete;

  // Stores the session in the first free entry (appending while fewer than 100 exist) and
  // owns it from then on; answers its handle, or -1 (the caller keeps the session) when all
  // 100 entries are used.
  std::int16_t AddSession(std::unique_ptr<TVuvSession>& Session);
  // Uninitializes and destroys the session of the handle; a handle naming nothing is ignored.
  void DeleteSession(std::int16_t SessHdl);
  bool ExistsSessionHdl(std::int16_t SessHdl);
  // The session of the handle; none for a freed handle or one out of range.
  TVuvSession* GetSession(std::int16_t SessHdl);
  bool ValidSessionHdl(std::int16_t SessHdl);
  // Entries, used or free.
  int Count();

 private:
  ZazCriticalSection FCriticalSection;
  ZazObjectList<TVuvSession> FSessions{true};
};

// The single instances of the process.
TRelationList& RelationList();
TSessionList& SessionList();

bool SessionHdlExists(std::int16_t SessHdl);
TVuvSession* GetSessionOfHdl(std::int16_t SessHdl);
bool IsValidSessionHdl(std::int16_t SessHdl);
