// The frame of the flat interface: handle classification, text copies into caller buffers,
// the module procedures and the unit's start-up and shut-down.

#include "engine/client/VuvEng.h"

#include "engine/client/VuvRemSess.h"

#include <algorithm>
#include <mutex>

#include "engine/query/VuvCursor.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/SyncObjs.h"

namespace flat {

namespace {

// Guards gStartUpCount and stays held while the start-up or shut-down work runs, so a caller
// arriving at the same time returns only after that work is done.
std::mutex gStartUpMutex;
int gStartUpCount = 0;

// A registered session that is not served in this process.
bool isRemoteSession(TVuvSession* Session) {
  // Any registered session that is not a TVuvLocalSession counts as remote. Null answers false, so
  // the classifiers can pass a failed lookup straight in and end up at Invalid.
  return Session != nullptr && dynamic_cast<TVuvLocalSession*>(Session) == nullptr;
}

}  // namespace

THandleKind ClassifySessHdl(std::int16_t SessHdl) {
  TVuvSession* session = GetSessionOfHdl(SessHdl);
  if (session == nullptr) return THandleKind::Invalid;
  return isRemoteSession(session) ? THandleKind::Remote : THandleKind::Local;
}

THandleKind ClassifyRltnHdl(std::int16_t RltnHdl) {
  if (RltnHdl < 0) return THandleKind::Invalid;
  // The high byte counts sessions from 0, hence the + 1: handle 515 gives 515 >> 8 = 2, so session
  // 3, with relation index 3 in the low byte.
  const std::int16_t sessHdl = static_cast<std::int16_t>((RltnHdl >> 8) + 1);
  TVuvSession* session = GetSessionOfHdl(sessHdl);
  // A closed session makes its relation handles invalid, although ClassifySessHdl still classifies
  // the session itself.
  if (session == nullptr || !session->IsOpen()) return THandleKind::Invalid;
  if (isRemoteSession(session)) return THandleKind::Remote;
  // Only a local handle has its relation looked up; a remote one was answered above from its
  // session alone.
  return RelationList().IsValidRltnHdl(RltnHdl) ? THandleKind::Local : THandleKind::Invalid;
}

THandleKind ClassifyTableHdl(std::int16_t TableHdl) {
  if (TableHdl < 256) return TableCursors(TableHdl) != nullptr ? THandleKind::Local : THandleKind::Invalid;
  // Table handles carry the session number itself, without the relation handles' offset of 1: 770
  // / 256 = 3 is session 3. A local session's number here gives Invalid, as local cursors lie
  // below 256.
  return isRemoteSession(GetSessionOfHdl(static_cast<std::int16_t>(TableHdl / 256))) ? THandleKind::Remote
                                                                                       : THandleKind::Invalid;
}

THandleKind ClassifyStmtHdl(std::int16_t StmtHdl) {
  if (StmtHdl >= 256) {
    TVuvSession* session = GetSessionOfHdl(static_cast<std::int16_t>(StmtHdl / 256));
    // isRemoteSession is false for null, so it must stay ahead of the IsOpen call.
    return isRemoteSession(session) && session->IsOpen() ? THandleKind::Remote : THandleKind::Invalid;
  }
  return IsLocalStatement(StmtHdl) ? THandleKind::Local : THandleKind::Invalid;
}

TVuvRemoteSession* RemoteOfSessHdl(std::int16_t SessHdl) {
  return ClassifySessHdl(SessHdl) == THandleKind::Remote ? GetRemoteSession(SessHdl) : nullptr;
}

TVuvRemoteSession* RemoteOfRltnHdl(std::int16_t RltnHdl) {
  return ClassifyRltnHdl(RltnHdl) == THandleKind::Remote ? GetRemoteSession(static_cast<std::int16_t>((RltnHdl >> 8) + 1))
                                                          : nullptr;
}

TVuvRemoteSession* RemoteOfTableHdl(std::int16_t TableHdl) {
  // A handle below 256 is a local cursor slot or none (see ClassifyTableHdl): never remote, so
  // the slot is not looked up here as well as by the call that goes on to use it.
  if (TableHdl < 256) return nullptr;
  return ClassifyTableHdl(TableHdl) == THandleKind::Remote ? GetRemoteSession(static_cast<std::int16_t>(TableHdl / 256))
                                                            : nullptr;
}

TVuvRemoteSession* RemoteOfStmtHdl(std::int16_t StmtHdl) {
  return ClassifyStmtHdl(StmtHdl) == THandleKind::Remote ? GetRemoteSession(static_cast<std::int16_t>(StmtHdl / 256))
                                                          : nullptr;
}

std::int16_t SessionOfTableHdl(std::int16_t TableHdl) {
  // Pure arithmetic: the session number is answered without checking that such a session is
  // registered.
  if (TableHdl >= 256) return static_cast<std::int16_t>(TableHdl / 256);
  TVuvCursor* cursor = TableCursors(TableHdl);
  return cursor != nullptr ? cursor->Session()->Handle() : 0;
}

std::int32_t CopyText(const String& Text, char16_t* Buffer, std::int32_t MaxLen) {
  // The negative test must come before the cast below, which would turn -1 into a huge unsigned
  // length.
  if (Buffer == nullptr || MaxLen < 0) return 0;
  const std::size_t n = std::min(Text.size(), static_cast<std::size_t>(MaxLen));
  Text.copy(Buffer, n);
  // With MaxLen 5 and a text of 8 characters, n is 5 and the 0 unit lands in Buffer[5], the sixth
  // unit. A MaxLen of 0 writes just the terminator.
  Buffer[n] = u'\0';
  return static_cast<std::int32_t>(n);
}

String ArgText(const char16_t* Text) { return Text != nullptr ? String(Text) : String(); }

void VuvEngStartUp() {
  std::lock_guard<std::mutex> guard(gStartUpMutex);
  // The count rises even when the work is skipped, so each start-up needs its own shut-down.
  if (gStartUpCount++ > 0) return;
  Randomize();
  InitTableCursors();
}

void VuvEngShutDown() {
  std::lock_guard<std::mutex> guard(gStartUpMutex);
  // Testing for 0 first keeps an unmatched shut-down from driving the count negative.
  if (gStartUpCount == 0 || --gStartUpCount > 0) return;
  DeleteAllStatements();
  CloseAllCursors();
}

}  // namespace flat

std::int16_t VuvGetErrorMsg(std::int32_t VuvError, char16_t* ErrorMsg, std::int32_t MaxLen) {
  flat::CopyText(EngErrorText(VuvError), ErrorMsg, MaxLen);
  return 0;
}

std::int16_t VuvGetVersion() { return 8102; }

std::int16_t VuvGetDefaultTableLevel() { return 6; }
