// The table-cursor procedures of the flat interface: creating and deleting the cursor of a
// table handle, and the operations that pass on to it.

#include <memory>
#include <mutex>

#include "engine/client/VuvEng.h"
#include "engine/query/VuvCursor.h"
#include "engine/storage/VuvErrors.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvRelation.h"
#include "engine/tables/VuvSessions.h"

using namespace flat;

namespace {

constexpr std::int16_t kRemoteAnswer = errNotSupportedByServer;

// Runs Work on the cursor of a local table handle: -101 for an invalid handle, the remote
// answer for a remote one.
template <class Work>
auto withCursor(std::int16_t TableHdl, Work&& W) -> decltype(W(std::declval<TVuvCursor&>())) {
  switch (ClassifyTableHdl(TableHdl)) {
    case THandleKind::Invalid:
      return errInvalidTableHandle;
    case THandleKind::Remote:
      return kRemoteAnswer;
    case THandleKind::Local:
      break;
  }
  return W(*TableCursors(TableHdl));
}

// As withCursor; an engine error Work raises is stored as the last error of the cursor's
// session and answered with -100.
template <class Work>
auto withCursorCaught(std::int16_t TableHdl, Work&& W) -> decltype(W(std::declval<TVuvCursor&>())) {
  return withCursor(TableHdl, [&](TVuvCursor& C) -> decltype(W(C)) {
    try {
      return W(C);
    } catch (const EVuvEngine& E) {
      C.Session()->Services()->SetLastError(E);
      return errEngine;
    }
  });
}

}  // namespace

std::int16_t VuvTableCreate(std::int16_t RltnHdl, const char16_t* Name) {
  switch (ClassifyRltnHdl(RltnHdl)) {
    case THandleKind::Invalid:
      return errInvalidRelationHandle;
    case THandleKind::Remote:
      return kRemoteAnswer;
    case THandleKind::Local:
      break;
  }
  TVuvLocalSession* session = GetLocalSession(TRelationList::GetSessionHandle(RltnHdl));
  // The slot search, the creation and the opening run under the slot lock; the guard leaves
  // it on every path, and a cursor that fails to open gives its slot back.
  std::lock_guard<ZazCriticalSection> guard(CursorSlotLock());
  std::unique_ptr<TVuvCursor> cursor;
  try {
    cursor = std::make_unique<TVuvCursor>(0, session, TRelationList::GetRltnIdx(RltnHdl), ArgText(Name));
  } catch (const EVuvEngine& E) {
    session->Services()->SetLastError(E);
    return errEngine;
  }
  const std::int16_t handle = TVuvCursor::RegisterHandle(cursor);
  if (handle <= 0) return errOutOfMemory;
  TVuvCursor* registered = TableCursors(handle);
  std::int16_t r = 0;
  try {
    r = registered->Open();
  } catch (const EVuvEngine& E) {
    std::unique_ptr<TVuvCursor> released = registered->UnregisterHandle();
    session->Services()->SetLastError(E);
    return errEngine;
  } catch (...) {
    std::unique_ptr<TVuvCursor> released = registered->UnregisterHandle();
    throw;
  }
  if (r < 0) {
    std::unique_ptr<TVuvCursor> released = registered->UnregisterHandle();
    return r;
  }
  return handle;
}

std::int16_t VuvTableDelete(std::int16_t TableHdl) {
  return withCursor(TableHdl, [](TVuvCursor& C) -> std::int16_t {
    TVuvLocalSession* session = C.Session();
    TVuvRelation* relation = C.Relation();
    const bool temporary = relation != nullptr && relation->Temporary;
    std::unique_ptr<TVuvCursor> owned = C.UnregisterHandle();
    owned->Close();
    owned.reset();
    if (temporary && session->Catalog()->IsOpen()) session->Catalog()->CloseUnneededTables(true, false);
    return 0;
  });
}

std::int16_t VuvTableGetRltnHdl(std::int16_t TableHdl) {
  return withCursor(TableHdl, [](TVuvCursor& C) { return C.DFNo(); });
}

std::int16_t VuvTableGetRltnVersion(std::int16_t TableHdl) {
  return withCursor(TableHdl, [](TVuvCursor& C) { return C.Relation()->Level(); });
}

std::int16_t VuvTableCanModify(std::int16_t TableHdl) {
  return withCursor(TableHdl, [](TVuvCursor& C) -> std::int16_t { return C.CanModify() ? 1 : 0; });
}

// ---- Navigation ---------------------------------------------------------------------------------

std::int32_t VuvTableFirst(std::int16_t TableHdl) {
  return withCursor(TableHdl, [](TVuvCursor& C) -> std::int32_t { return C.First(); });
}

std::int32_t VuvTableLast(std::int16_t TableHdl) {
  return withCursor(TableHdl, [](TVuvCursor& C) -> std::int32_t { return C.Last(); });
}

std::int32_t VuvTableMoveBy(std::int16_t TableHdl, std::int32_t Delta) {
  return withCursor(TableHdl, [&](TVuvCursor& C) -> std::int32_t { return C.MoveBy(Delta); });
}

std::int32_t VuvTableGetRecNo(std::int16_t TableHdl) {
  return withCursor(TableHdl, [](TVuvCursor& C) -> std::int32_t { return C.GetRecordNo(); });
}

std::int32_t VuvTableSetRecNo(std::int16_t TableHdl, std::int32_t RecNo) {
  return withCursor(TableHdl, [&](TVuvCursor& C) -> std::int32_t { return C.SetRecordNo(RecNo); });
}

std::int32_t VuvTableGetSequenceNo(std::int16_t TableHdl) {
  return withCursor(TableHdl, [](TVuvCursor& C) -> std::int32_t { return C.GetSequenceNo(); });
}

std::int32_t VuvTableSetSequenceNo(std::int16_t TableHdl, std::int32_t SequenceNo) {
  return withCursor(TableHdl, [&](TVuvCursor& C) -> std::int32_t { return C.SetSequenceNo(SequenceNo); });
}

std::int16_t VuvTableIsSequenced(std::int16_t TableHdl) {
  return withCursor(TableHdl, [](TVuvCursor& C) -> std::int16_t { return C.IsSequenced() ? 1 : 0; });
}

std::int32_t VuvTableGetRecordCount(std::int16_t TableHdl) {
  return withCursor(TableHdl, [](TVuvCursor& C) -> std::int32_t { return C.GetRowCount(); });
}

std::int16_t VuvTableRefresh(std::int16_t TableHdl, bool CheckNet) {
  return withCursor(TableHdl, [&](TVuvCursor& C) { return C.Refresh(CheckNet); });
}

// ---- Records and editing --------------------------------------------------------------------------

std::int16_t VuvTableGetRecord(std::int16_t TableHdl, std::uint8_t* Buffer, std::int32_t /*RecBufSize*/) {
  return withCursorCaught(TableHdl, [&](TVuvCursor& C) { return C.GetRecord(Buffer); });
}

std::int16_t VuvTableSetRecord(std::int16_t TableHdl, const std::uint8_t* Buffer, std::int32_t /*RecBufSize*/) {
  return withCursor(TableHdl, [&](TVuvCursor& C) { return C.SetRecord(Buffer); });
}

std::int32_t VuvTableGetRecordSize(std::int16_t TableHdl) {
  return withCursor(TableHdl, [](TVuvCursor& C) -> std::int32_t { return C.GetRecordSize(); });
}

std::int16_t VuvTableAppend(std::int16_t TableHdl) {
  return withCursor(TableHdl, [](TVuvCursor& C) { return C.Append(); });
}

std::int16_t VuvTableAppendDuplicate(std::int16_t TableHdl) {
  return withCursor(TableHdl, [](TVuvCursor& C) { return C.AppendDuplicate(); });
}

std::int16_t VuvTableAppendConfirm(std::int16_t TableHdl) {
  return withCursor(TableHdl, [](TVuvCursor& C) { return C.AppendConfirm(); });
}

std::int16_t VuvTableAppendCancel(std::int16_t TableHdl) {
  return withCursor(TableHdl, [](TVuvCursor& C) { return C.AppendCancel(); });
}

std::int16_t VuvTableEdit(std::int16_t TableHdl) {
  return withCursor(TableHdl, [](TVuvCursor& C) { return C.Edit(); });
}

std::int16_t VuvTableEditConfirm(std::int16_t TableHdl) {
  return withCursor(TableHdl, [](TVuvCursor& C) { return C.EditConfirm(); });
}

std::int16_t VuvTableEditCancel(std::int16_t TableHdl) {
  return withCursor(TableHdl, [](TVuvCursor& C) { return C.EditCancel(); });
}

std::int16_t VuvTableDeleteRecord(std::int16_t TableHdl) {
  return withCursor(TableHdl, [](TVuvCursor& C) { return C.DeleteRecord(); });
}

std::int16_t VuvTableEmpty(std::int16_t TableHdl) {
  return withCursorCaught(TableHdl, [](TVuvCursor& C) -> std::int16_t {
    if (!C.CanModify()) return errTableReadOnly;
    const std::int32_t r = C.Relation()->ClearDat();
    if (r < 0) {
      C.Session()->Services()->SetLastError(static_cast<std::int16_t>(-r), C.Relation()->StdName());
      return errEngine;
    }
    return 0;
  });
}

// ---- Columns ------------------------------------------------------------------------------------------

std::int16_t VuvTableGetNumFields(std::int16_t TableHdl) {
  return withCursor(TableHdl, [](TVuvCursor& C) { return C.GetCountFields(); });
}

std::int16_t VuvTableGetDataType(std::int16_t TableHdl, std::int16_t FieldNo) {
  return withCursor(TableHdl, [&](TVuvCursor& C) { return C.GetDataType(FieldNo); });
}

std::int16_t VuvTableGetFieldSpec(std::int16_t TableHdl, std::int16_t Index, TVuvFieldSpec& FieldSpec) {
  return withCursor(TableHdl, [&](TVuvCursor& C) { return C.GetFieldSpec(Index, FieldSpec); });
}

std::int16_t VuvTableGetFieldNo(std::int16_t TableHdl, const char16_t* Name) {
  return withCursor(TableHdl, [&](TVuvCursor& C) -> std::int16_t {
    const String name = ArgText(Name);
    if (name.find(u'.') != String::npos) return 0;
    const std::int16_t no = C.Relation()->FindColumn(name, C.Session()->Services()->FCaseSensitive);
    return no > 0 ? no : 0;
  });
}

// ---- Blobs and memos -------------------------------------------------------------------------------

std::int32_t VuvTableInitGetBlob(std::int16_t TableHdl, std::int16_t FieldNo, std::int32_t MaxSize,
                                 std::uint16_t& BlobType) {
  return withCursor(TableHdl, [&](TVuvCursor& C) { return C.InitGetBlob(FieldNo, MaxSize, BlobType); });
}

std::int16_t VuvTablePerformGetBlob(std::int16_t TableHdl, void* BlobBuffer, std::int32_t Size) {
  return withCursor(TableHdl, [&](TVuvCursor& C) { return C.PerformGetBlob(BlobBuffer, Size); });
}

std::int16_t VuvTableSetBlob(std::int16_t TableHdl, std::int16_t FieldNo, const void* Blob, std::int32_t Size) {
  return withCursor(TableHdl, [&](TVuvCursor& C) { return C.SetBlob(FieldNo, Blob, Size); });
}

// ---- Order and ranges ---------------------------------------------------------------------------------

std::int16_t VuvTableSetIndex(std::int16_t TableHdl, const char16_t* IndexName, bool Reverse) {
  return withCursor(TableHdl, [&](TVuvCursor& C) { return C.SetIndex(ArgText(IndexName), Reverse); });
}

std::int16_t VuvTableSetRange(std::int16_t TableHdl, const std::uint8_t* RangeLower, const std::uint8_t* RangeUpper,
                              std::int32_t /*BufferSize*/, std::int32_t FieldCountStart, std::int32_t FieldCountEnd) {
  return withCursor(TableHdl, [&](TVuvCursor& C) {
    return C.SetUserRange(RangeLower, RangeUpper, FieldCountStart, FieldCountEnd);
  });
}

std::int16_t VuvTableClearRange(std::int16_t TableHdl) {
  return withCursor(TableHdl, [](TVuvCursor& C) -> std::int16_t {
    C.ClearUserRange();
    return 0;
  });
}

// ---- Filters and marks ------------------------------------------------------------------------------------

std::int16_t VuvTableActivateFilter(std::int16_t TableHdl, bool Active) {
  return withCursor(TableHdl, [&](TVuvCursor& C) -> std::int16_t {
    if (Active) return C.ActivateFilter();
    C.DeactivateFilter();
    return 0;
  });
}

std::int16_t VuvTableAddMark(std::int16_t TableHdl, std::int32_t RecordNo) {
  return withCursorCaught(TableHdl, [&](TVuvCursor& C) -> std::int16_t {
    C.AddMark(RecordNo);
    return 0;
  });
}

std::int16_t VuvTableRemoveMark(std::int16_t TableHdl, std::int32_t RecordNo) {
  return withCursorCaught(TableHdl, [&](TVuvCursor& C) -> std::int16_t {
    C.RemoveMark(RecordNo);
    return 0;
  });
}

std::int16_t VuvTableIsMarked(std::int16_t TableHdl, std::int32_t RecNo) {
  return withCursor(TableHdl, [&](TVuvCursor& C) -> std::int16_t { return C.IsMarked(RecNo) ? 1 : 0; });
}

std::int16_t VuvTableUnmark(std::int16_t TableHdl) {
  return withCursor(TableHdl, [](TVuvCursor& C) { return C.Unmark(); });
}

std::int32_t VuvTableGotoMark(std::int16_t TableHdl, std::int32_t Delta, bool Restart) {
  return withCursor(TableHdl, [&](TVuvCursor& C) { return C.GotoMark(Delta, Restart); });
}

// ---- Locks --------------------------------------------------------------------------------------------------

std::int16_t VuvTableLock(std::int16_t TableHdl, std::int16_t LockType, std::int32_t TimeOut) {
  return withCursor(TableHdl, [&](TVuvCursor& C) -> std::int16_t {
    TVuvRelation* relation = C.Relation();
    const bool wait = (TimeOut & 0xFFFF) != 0;
    std::int16_t r = 0;
    try {
      if (LockType == 1)
        r = wait ? relation->WaitRead() : relation->CheckRead();
      else
        r = wait ? relation->WaitWrite() : relation->CheckWrite();
    } catch (const EVuvEngine&) {
      r = -1;
    }
    return r < 0 ? errTableLocked : 0;
  });
}

std::int16_t VuvTableUnlock(std::int16_t TableHdl, std::int16_t LockType) {
  return withCursor(TableHdl, [&](TVuvCursor& C) -> std::int16_t {
    TVuvRelation* relation = C.Relation();
    if (LockType == 1) {
      if (relation->CountReadLocks() > 0) relation->EndRead();
    } else if (relation->CountWriteLocks() > 0) {
      relation->EndWrite();
    }
    return 0;
  });
}
