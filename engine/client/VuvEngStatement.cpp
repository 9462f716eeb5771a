// The statement procedures of the flat interface: the process-wide statement list, creating
// and deleting statements, their text and parameters, preparing, executing, and opening a
// statement's result as a table handle.

#include <memory>
#include <mutex>

#include "engine/client/VuvEng.h"
#include "engine/client/VuvRemSess.h"
#include "engine/query/VuvCursor.h"
#include "engine/query/VuvStatement.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/ZazObjectList.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvRelation.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/SyncObjs.h"

using namespace flat;

namespace {

// Answered for a handle that classifies as remote although no remote session was found for it. The
// statement procedures ask for that session first and pass the whole call on when there is one, so
// the classification below is reached only without one.
constexpr std::int16_t kRemoteAnswer = errNotSupportedByServer;

// The statement list: position p - 1 holds the statement of handle p (or nothing once it is
// deleted); at most kMaxStatements positions, as a handle of 256 or more is a remote one.
ZazObjectList<TVuvStatement>& statements() {
  // Constructed at the first call, so the list is ready whichever procedure is used first.
  static ZazObjectList<TVuvStatement> list(true);
  return list;
}

// The local statement of a handle; none for an empty or missing position.
TVuvStatement* localStatement(std::int16_t StmtHdl) {
  // Tested before the lock is taken, so a handle out of range costs no locking. The second bound
  // below depends on the list: with three positions, handle 3 reads item 2 and handle 4 gives
  // nothing.
  if (StmtHdl < 1 || StmtHdl > kMaxStatements) return nullptr;
  std::lock_guard<ZazCriticalSection> guard(StatementListLock());
  ZazObjectList<TVuvStatement>& list = statements();
  return StmtHdl <= list.Count() ? list.GetItem(StmtHdl - 1) : nullptr;
}

// Runs Work on the local statement of the handle: -104 for an invalid handle, the remote
// answer for a remote one.
template <class Result, class Work>
Result withStatement(std::int16_t StmtHdl, Work&& W) {
  switch (ClassifyStmtHdl(StmtHdl)) {
    case THandleKind::Invalid:
      return errInvalidStatementHandle;
    case THandleKind::Remote:
      return kRemoteAnswer;
    case THandleKind::Local:
      break;
  }
  // Reached for a local handle only. The pointer is used without a test, which relies on
  // ClassifyStmtHdl answering Local just for a position that holds a statement.
  return W(*localStatement(StmtHdl));
}

// Runs Work; any exception becomes engine message 123 with its message as the last error of
// the statement's session and the answer -102.
template <class Result, class Work>
Result catchingAll(TVuvStatement& S, Work&& W) {
  // Exception comes first so that its own message is taken as it stands, while the text of a
  // std::exception is converted from UTF-8. Anything else thrown passes through to the caller.
  try {
    return W();
  } catch (const Exception& E) {
    S.Catalog()->Services()->SetLastError(engine::errException, {E.Message()});
  } catch (const std::exception& E) {
    S.Catalog()->Services()->SetLastError(engine::errException, {rtl::fromUtf8(E.what())});
  }
  return errEngineException;
}

}  // namespace

namespace flat {

ZazCriticalSection& StatementListLock() {
  static ZazCriticalSection lock;
  return lock;
}

bool IsLocalStatement(std::int16_t StmtHdl) { return localStatement(StmtHdl) != nullptr; }

// The list keeps ownership: the pointer is good only until the position is emptied by
// VuvStmtDelete, DeleteStatementsOf or DeleteAllStatements.
TVuvStatement* LocalStatement(std::int16_t StmtHdl) { return localStatement(StmtHdl); }

void DeleteStatementsOf(std::int16_t SessHdl) {
  std::lock_guard<ZazCriticalSection> guard(StatementListLock());
  ZazObjectList<TVuvStatement>& list = statements();
  for (int i = 0; i < list.Count(); ++i) {
    TVuvStatement* s = list.GetItem(i);
    // The position is emptied, not removed, because a handle is its position plus one. If a
    // session owns handles 1 and 3, handle 2 of another session must still find its statement
    // afterwards.
    if (s != nullptr && s->Catalog()->Handle() == SessHdl) list.SetItem(i, nullptr);
  }
}

void DeleteAllStatements() {
  std::lock_guard<ZazCriticalSection> guard(StatementListLock());
  // Clears the list itself instead of emptying single positions, so no statement handle given out
  // before may be used afterwards.
  statements().Clear();
}

std::int32_t StatementCount() {
  std::lock_guard<ZazCriticalSection> guard(StatementListLock());
  // Counts occupied positions, not the length of the list: three positions with the middle one
  // deleted count as 2.
  std::int32_t n = 0;
  ZazObjectList<TVuvStatement>& list = statements();
  for (int i = 0; i < list.Count(); ++i)
    if (list.GetItem(i) != nullptr) ++n;
  return n;
}

}  // namespace flat

std::int16_t VuvSessCreateStatement(std::int16_t SessHdl) {
  if (TVuvRemoteSession* remote = RemoteOfSessHdl(SessHdl)) return remote->VuvSessCreateStatement(SessHdl);
  switch (ClassifySessHdl(SessHdl)) {
    case THandleKind::Invalid:
      return errInvalidSessionHandle;
    case THandleKind::Remote:
      return kRemoteAnswer;
    case THandleKind::Local:
      break;
  }
  // Tested before GetLocalSession, since the session is dereferenced below without a test.
  if (!IsValidSessionHdl(SessHdl)) return errInvalidSessionHandle;
  TVuvLocalSession* session = GetLocalSession(SessHdl);
  // Held from the search to the insertion; otherwise two threads could pick the same free
  // position.
  std::lock_guard<ZazCriticalSection> guard(StatementListLock());
  ZazObjectList<TVuvStatement>& list = statements();
  // Takes the lowest free position. With items A, empty, C the search stops at 1 and the handle is
  // 2; with three occupied positions it stops at 3, the statement is appended and the handle is 4.
  int position = 0;
  while (position < list.Count() && list.GetItem(position) != nullptr) ++position;
  // A 256th statement would get a handle that reads as a remote one.
  if (position >= kMaxStatements) return errOutOfMemory;
  // Built before the list is touched, so a constructor that throws leaves the list as it was.
  auto statement = std::make_unique<TVuvStatement>(session->Catalog());
  if (position < list.Count())
    list.SetItem(position, std::move(statement));
  else
    list.Add(std::move(statement));
  return static_cast<std::int16_t>(position + 1);
}

std::int16_t VuvStmtDelete(std::int16_t StmtHdl) {
  if (TVuvRemoteSession* remote = RemoteOfStmtHdl(StmtHdl)) return remote->VuvStmtDelete(StmtHdl);
  return withStatement<std::int16_t>(StmtHdl, [StmtHdl](TVuvStatement&) -> std::int16_t {
    std::lock_guard<ZazCriticalSection> guard(StatementListLock());
    // Emptying the position keeps the other handles valid. The next creation may fill it again, so
    // a deleted handle can later name a different statement.
    statements().SetItem(StmtHdl - 1, nullptr);
    return 0;
  });
}

std::int16_t VuvStmtSetSqlText(std::int16_t StmtHdl, const char16_t* SqlText) {
  if (TVuvRemoteSession* remote = RemoteOfStmtHdl(StmtHdl)) return remote->VuvStmtSetSqlText(StmtHdl, SqlText);
  return withStatement<std::int16_t>(StmtHdl, [&](TVuvStatement& S) {
    return catchingAll<std::int16_t>(S, [&] { return S.SetText(ArgText(SqlText)); });
  });
}

std::int16_t VuvStmtAddParam(std::int16_t StmtHdl, const char16_t* ParamName, std::int16_t ParamType,
                             std::int32_t ParamSpec) {
  if (TVuvRemoteSession* remote = RemoteOfStmtHdl(StmtHdl))
    return remote->VuvStmtAddParam(StmtHdl, ParamName, ParamType, ParamSpec);
  return withStatement<std::int16_t>(StmtHdl, [&](TVuvStatement& S) -> std::int16_t {
    // The type arrives as 16 bits and is narrowed to 8, so only codes from -128 to 127 reach the
    // statement unchanged.
    S.AddParameter(ArgText(ParamName), static_cast<std::int8_t>(ParamType), ParamSpec);
    return 0;
  });
}

std::int16_t VuvStmtClearParams(std::int16_t StmtHdl) {
  if (TVuvRemoteSession* remote = RemoteOfStmtHdl(StmtHdl)) return remote->VuvStmtClearParams(StmtHdl);
  return withStatement<std::int16_t>(StmtHdl, [](TVuvStatement& S) -> std::int16_t {
    S.ClearParams();
    return 0;
  });
}

std::int16_t VuvStmtSetParam(std::int16_t StmtHdl, const char16_t* ParamName, const char16_t* ParamValue,
                             std::int32_t ParamSize) {
  if (TVuvRemoteSession* remote = RemoteOfStmtHdl(StmtHdl))
    return remote->VuvStmtSetParam(StmtHdl, ParamName, ParamValue, ParamSize);
  // The value goes on as the raw pointer with its size, not through ArgText as the name does, so
  // how it is read is up to SetParamValue.
  return withStatement<std::int16_t>(
      StmtHdl, [&](TVuvStatement& S) { return S.SetParamValue(ArgText(ParamName), ParamValue, ParamSize); });
}

std::int16_t VuvStmtPrepare(std::int16_t StmtHdl, std::int16_t CursorType) {
  if (TVuvRemoteSession* remote = RemoteOfStmtHdl(StmtHdl)) return remote->VuvStmtPrepare(StmtHdl, CursorType);
  return withStatement<std::int16_t>(StmtHdl, [&](TVuvStatement& S) {
    return catchingAll<std::int16_t>(S, [&]() -> std::int16_t {
      // The cursor type must be requested before Prepare runs. A value other than 0, 1 or 2 is no
      // error: it leaves the type requested earlier in force.
      switch (CursorType) {
        case 0:
          S.SetRequestedCursorType(tctStatic);
          break;
        case 1:
          S.SetRequestedCursorType(tctKeySet);
          break;
        case 2:
          S.SetRequestedCursorType(tctLiveResult);
          break;
        default:
          break;
      }
      // Any negative answer becomes the one code for a failed preparation and any other becomes 0,
      // while an exception ends in catchingAll with -102.
      return S.Prepare() < 0 ? errCannotPrepareSql : 0;
    });
  });
}

std::int32_t VuvStmtExecute(std::int16_t StmtHdl) {
  if (TVuvRemoteSession* remote = RemoteOfStmtHdl(StmtHdl)) return remote->VuvStmtExecute(StmtHdl);
  return withStatement<std::int32_t>(StmtHdl, [](TVuvStatement& S) {
    return catchingAll<std::int32_t>(S, [&] { return S.Execute(); });
  });
}

std::int16_t VuvStmtUnprepare(std::int16_t StmtHdl) {
  if (TVuvRemoteSession* remote = RemoteOfStmtHdl(StmtHdl)) return remote->VuvStmtUnprepare(StmtHdl);
  return withStatement<std::int16_t>(StmtHdl, [](TVuvStatement& S) -> std::int16_t {
    S.Unprepare();
    return 0;
  });
}

std::int16_t VuvStmtGetErrorPos(std::int16_t StmtHdl, std::int32_t& Row, std::int32_t& Col) {
  if (TVuvRemoteSession* remote = RemoteOfStmtHdl(StmtHdl)) return remote->VuvStmtGetErrorPos(StmtHdl, Row, Col);
  // Cleared before the handle is looked at, so an invalid handle leaves 0 and 0, not the caller's
  // old values.
  Row = 0;
  Col = 0;
  return withStatement<std::int16_t>(StmtHdl, [&](TVuvStatement& S) -> std::int16_t {
    Row = S.LastErrorRow();
    Col = S.LastErrorCol();
    return 0;
  });
}

std::int16_t VuvStmtCreateResultTableHdl(std::int16_t StmtHdl) {
  if (TVuvRemoteSession* remote = RemoteOfStmtHdl(StmtHdl)) return remote->VuvStmtCreateResultTableHdl(StmtHdl);
  return withStatement<std::int16_t>(StmtHdl, [](TVuvStatement& S) -> std::int16_t {
    const TVuvRltnIdx result = S.ResultRltnIdx();
    // No result relation: 0 is neither a handle, which starts at 1, nor an error, which is
    // negative.
    if (result <= 0) return 0;
    // Creates a table cursor of its own on the result relation, which the caller gives back with
    // VuvTableDelete.
    const std::int16_t tableHdl = VuvTableCreate(TRelationList::CalcRltnHdl(S.Catalog()->Handle(), result), u"ResultTable");
    if (tableHdl < 1) return tableHdl;
    const std::int8_t indexNo = S.ResultIndexNo();
    // A negative number means the result has no index to follow. If the index cannot be opened,
    // the handle is still returned, just without that order.
    if (indexNo >= 0) {
      TVuvRelation* relation = TableCursors(tableHdl)->Relation();
      TVuvIndexFile* index = relation->CheckIndexOpen(indexNo, true) ? relation->GetIndexFile(indexNo) : nullptr;
      if (index != nullptr) VuvTableSetIndex(tableHdl, index->Name().c_str(), false);
    }
    return tableHdl;
  });
}
