// The table-cursor procedures of the flat interface: creating and deleting the cursor of a
// table handle, and the operations that pass on to it.

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>
#include <mutex>

#include "engine/client/VuvEng.h"
#include "engine/client/VuvRemSess.h"
#include "engine/query/VuvCursor.h"
#include "engine/storage/VuvErrors.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvRelation.h"
#include "engine/tables/VuvSessions.h"

using namespace flat;

namespace {

// Only VuvTableCreate answers this, for a remote relation handle whose session is no longer there.
constexpr std::int16_t kRemoteAnswer = errNotSupportedByServer;

// As WithCursor; an engine error Work raises is stored as the last error of the cursor's
// session and answered with -100.
template <class Work>
auto withCursorCaught(std::int16_t TableHdl, Work&& W) -> decltype(W(std::declval<TVuvCursor&>())) {
  // The answer has the type Work returns, so errEngine must convert to it; the return type is
  // spelled out because the two return statements may differ in type. Exceptions other than
  // EVuvEngine pass through.
  return WithCursor(TableHdl, [&](TVuvCursor& C) -> decltype(W(C)) {
    try {
      return W(C);
    } catch (const EVuvEngine& E) {
      C.Session()->Services()->SetLastError(E);
      return errEngine;
    }
  });
}

// The table handle of the record each relation-table cursor belongs to (0: none), by the
// cursor's table handle; set by VuvTableCreateRelTable, cleared when a slot is taken or freed.
std::int16_t& relTablePrimary(std::int16_t TableHdl) {
  // Indexed by the handle itself, so element 0 stays unused and the array has one element more
  // than there are cursors. The handle is not checked here: callers pass one that was just
  // registered or that WithCursor has accepted. The reference serves for reading and for writing.
  static std::array<std::int16_t, kMaxTableCursors + 1> primaries{};
  return primaries[static_cast<std::size_t>(TableHdl)];
}

// The number of a named index of the relation whose file can be opened; -1.
TVuvIndexNo findIndex(TVuvRelation& R, const String& Name) {
  if (Name.empty()) return -1;
  const std::int16_t no = R.GetIndexNo(Name);
  // An index that exists but cannot be opened counts as missing, so a caller that gets a number
  // can go straight on to GetIndexFile.
  return no >= 0 && R.CheckIndexOpen(no, true) ? no : -1;
}

// As findIndex, for a search by key, which names its index at every call: the number the
// thread last found for a name is taken again while the relation and the owner of its index
// files keep their definitions (their serials change with every change of the index list or
// of an index's name). The system names are not kept: the indexes they stand for may change
// with the table's opening alone.
TVuvIndexNo findKeySearchIndex(TVuvRelation& R, const char16_t* Name) {
  // The two relation pointers are only compared, never followed, so an entry may outlive its
  // relation. The serials are read from the live objects and compared with the stored ones.
  struct Found {
    const TVuvRelation* Relation = nullptr;
    std::uint64_t Serial = 0;
    const TVuvRelation* Owner = nullptr;
    std::uint64_t OwnerSerial = 0;
    String Name;
    TVuvIndexNo No = -1;
  };
  // One entry for each thread, so no lock is needed. A search with another name or relation
  // replaces it; a thread alternating between two indexes looks the name up each time.
  thread_local Found last;
  TVuvRelation* owner = R.IndexFileOwner();
  // A view on the caller's text, so a hit builds no String. A null name reads as empty and ends in
  // -1 below.
  const std::u16string_view name = Name != nullptr ? std::u16string_view(Name) : std::u16string_view();
  // The relation and the owner of its index files are both compared because they can be two
  // objects, and a change to either makes the number stale. The text comparison comes last, after
  // the cheap tests.
  if (last.No >= 0 && last.Relation == &R && last.Serial == R.DefinitionSerial() && last.Owner == owner &&
      last.OwnerSerial == owner->DefinitionSerial() && name == last.Name)
    return R.CheckIndexOpen(last.No, true) ? last.No : -1;
  const String text(name);
  if (text.empty()) return -1;
  const std::int16_t no = R.GetIndexNo(text);
  // A name that is not found is not remembered, so an index created later is found at the next
  // call.
  if (no < 0) return -1;
  if (no != R.PrimIndexNo() && no != R.IdIndexNo() && no != R.InrIndexNo()) {
    last.Relation = &R;
    last.Serial = R.DefinitionSerial();
    last.Owner = owner;
    last.OwnerSerial = owner->DefinitionSerial();
    last.Name = text;
    last.No = no;
  }
  // The number is stored before the file is tried: a failed opening answers -1 now, and the next
  // hit tries the opening again.
  return R.CheckIndexOpen(no, true) ? no : -1;
}

}  // namespace

std::int16_t VuvTableCreate(std::int16_t RltnHdl, const char16_t* Name) {
  // The handle is classified once: a remote one goes to its session (when there still is
  // one), an invalid one is refused.
  switch (ClassifyRltnHdl(RltnHdl)) {
    case THandleKind::Invalid:
      return errInvalidRelationHandle;
    case THandleKind::Remote:
      if (TVuvRemoteSession* remote = GetRemoteSession(TRelationList::GetSessionHandle(RltnHdl)))
        return remote->VuvTableCreate(RltnHdl, Name);
      return kRemoteAnswer;
    case THandleKind::Local:
      break;
  }
  // Only a local handle gets here. The session is kept in a variable because errors must still be
  // stored in it after the cursor has failed.
  TVuvLocalSession* session = GetLocalSession(TRelationList::GetSessionHandle(RltnHdl));
  // The slot search, the creation and the opening run under the slot lock; the guard leaves
  // it on every path, and a cursor that fails to open gives its slot back.
  std::lock_guard<ZazCriticalSection> guard(CursorSlotLock());
  std::unique_ptr<TVuvCursor> cursor;
  try {
    // The cursor starts with handle 0 and gets its real one from RegisterHandle. If the
    // constructor throws there is no slot to give back yet, so storing the error is enough.
    cursor = std::make_unique<TVuvCursor>(0, session, TRelationList::GetRltnIdx(RltnHdl), ArgText(Name));
  } catch (const EVuvEngine& E) {
    session->Services()->SetLastError(E);
    return errEngine;
  }
  // The slot table takes the cursor over here. An answer of 0 or less means that no slot was
  // given, and no handle leaves the procedure.
  const std::int16_t handle = TVuvCursor::RegisterHandle(cursor);
  if (handle <= 0) return errOutOfMemory;
  TVuvCursor* registered = TableCursors(handle);
  std::int16_t r = 0;
  // Opening can fail in three ways, and each must free the slot. An engine error is stored and
  // answered with -100, any other exception is passed on, and a negative answer is returned as it
  // is.
  try {
    r = registered->Open();
  } catch (const EVuvEngine& E) {
    // UnregisterHandle hands the ownership back, and the cursor is destroyed when this variable
    // goes out of scope. Without it the slot would stay taken by a cursor nobody has a handle for.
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
  // Handles are used again: a value left from an earlier cursor would make VuvTableAppend link new
  // records to a stranger. VuvTableCreateRelTable therefore sets its value after this procedure
  // has returned.
  relTablePrimary(handle) = 0;
  return handle;
}

std::int16_t VuvTableDelete(std::int16_t TableHdl) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvTableDelete(TableHdl);
  return WithCursor(TableHdl, [TableHdl](TVuvCursor& C) -> std::int16_t {
    relTablePrimary(TableHdl) = 0;
    // Session, relation and the temporary flag are fetched now because the cursor is gone by the
    // time they are needed.
    TVuvLocalSession* session = C.Session();
    TVuvRelation* relation = C.Relation();
    const bool temporary = relation != nullptr && relation->Temporary;
    // The slot is freed first, so the handle no longer leads to the cursor while it closes. C
    // refers to the object now held by this variable and must not be used after the reset.
    std::unique_ptr<TVuvCursor> owned = C.UnregisterHandle();
    owned->Close();
    owned.reset();
    // Comes after the cursor is destroyed, so that it no longer counts as a user of the temporary
    // relation. For other relations the catalog is left alone.
    if (temporary && session->Catalog()->IsOpen()) session->Catalog()->CloseUnneededTables(true, false);
    return 0;
  });
}

std::int16_t VuvTableGetRltnHdl(std::int16_t TableHdl) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvTableGetRltnHdl(TableHdl);
  return WithCursor(TableHdl, [](TVuvCursor& C) { return C.DFNo(); });
}

std::int16_t VuvTableGetRltnVersion(std::int16_t TableHdl) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvTableGetRltnVersion(TableHdl);
  return WithCursor(TableHdl, [](TVuvCursor& C) { return C.Relation()->Level(); });
}

std::uint64_t VuvTableGetDefinitionSerial(std::int16_t TableHdl) {
  // A handle of 256 or more is remote or none (see ClassifyTableHdl).
  if (TableHdl >= 256) return 0;
  TVuvCursor* cursor = TableCursors(TableHdl);
  // An unused handle answers 0, the same as no serial, and not an error code: the result is
  // unsigned and has no room for one.
  if (cursor == nullptr) return 0;
  TVuvRelation* relation = cursor->Relation();
  // A relation that borrows its index files answers 0, because its own serial would not show a
  // change to the owner's indexes. findKeySearchIndex compares both serials for the same reason.
  return relation != nullptr && relation->IndexFileOwner() == relation ? relation->DefinitionSerial() : 0;
}

std::int16_t VuvTableCanModify(std::int16_t TableHdl) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvGenericInt16(3093, TableHdl);
  // The flag becomes 1 or 0, which leaves the negative values for errors.
  return WithCursor(TableHdl, [](TVuvCursor& C) -> std::int16_t { return C.CanModify() ? 1 : 0; });
}

// ---- Navigation ---------------------------------------------------------------------------------

std::int32_t VuvTableFirst(std::int16_t TableHdl) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvGenericInt32(3019, TableHdl);
  return WithCursor(TableHdl, [](TVuvCursor& C) -> std::int32_t { return C.First(); });
}

std::int32_t VuvTableLast(std::int16_t TableHdl) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvGenericInt32(3020, TableHdl);
  return WithCursor(TableHdl, [](TVuvCursor& C) -> std::int32_t { return C.Last(); });
}

std::int32_t VuvTableMoveBy(std::int16_t TableHdl, std::int32_t Delta) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvTableMoveBy(TableHdl, Delta);
  return WithCursor(TableHdl, [&](TVuvCursor& C) -> std::int32_t { return C.MoveBy(Delta); });
}

std::int32_t VuvTableGetRecNo(std::int16_t TableHdl) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvGenericInt32(3022, TableHdl);
  return WithCursor(TableHdl, [](TVuvCursor& C) -> std::int32_t { return C.GetRecordNo(); });
}

std::int32_t VuvTableSetRecNo(std::int16_t TableHdl, std::int32_t RecNo) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvTableSetRecNo(TableHdl, RecNo);
  // The answer is the record number reached: VuvTableCompareBookmarks treats any answer other than
  // the number it asked for as a record that cannot be reached.
  return WithCursor(TableHdl, [&](TVuvCursor& C) -> std::int32_t { return C.SetRecordNo(RecNo); });
}

std::int32_t VuvTableGetSequenceNo(std::int16_t TableHdl) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvGenericInt32(3110, TableHdl);
  return WithCursor(TableHdl, [](TVuvCursor& C) -> std::int32_t { return C.GetSequenceNo(); });
}

std::int32_t VuvTableSetSequenceNo(std::int16_t TableHdl, std::int32_t SequenceNo) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl))
    return remote->VuvTableSetSequenceNo(TableHdl, SequenceNo);
  return WithCursor(TableHdl, [&](TVuvCursor& C) -> std::int32_t { return C.SetSequenceNo(SequenceNo); });
}

std::int16_t VuvTableIsSequenced(std::int16_t TableHdl) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvGenericInt16(3098, TableHdl);
  return WithCursor(TableHdl, [](TVuvCursor& C) -> std::int16_t { return C.IsSequenced() ? 1 : 0; });
}

std::int32_t VuvTableGetRecordCount(std::int16_t TableHdl) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvGenericInt32(3015, TableHdl);
  return WithCursor(TableHdl, [](TVuvCursor& C) -> std::int32_t { return C.GetRowCount(); });
}

std::int16_t VuvTableRefresh(std::int16_t TableHdl, bool CheckNet) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvTableRefresh(TableHdl, CheckNet);
  return WithCursor(TableHdl, [&](TVuvCursor& C) { return C.Refresh(CheckNet); });
}

// ---- Records and editing --------------------------------------------------------------------------

std::int16_t VuvTableGetRecord(std::int16_t TableHdl, std::uint8_t* Buffer, std::int32_t RecBufSize) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl))
    return remote->VuvTableGetRecord(TableHdl, Buffer, RecBufSize);
  // The size goes to a remote session only. Here the cursor gets just the pointer, so the caller
  // must provide room for a whole record.
  return withCursorCaught(TableHdl, [&](TVuvCursor& C) { return C.GetRecord(Buffer); });
}

std::int16_t VuvTableSetRecord(std::int16_t TableHdl, const std::uint8_t* Buffer, std::int32_t RecBufSize) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl))
    return remote->VuvTableSetRecord(TableHdl, Buffer, RecBufSize);
  // As with VuvTableGetRecord, the cursor does not learn the size: the buffer must hold a complete
  // record image.
  return WithCursor(TableHdl, [&](TVuvCursor& C) { return C.SetRecord(Buffer); });
}

std::int32_t VuvTableGetRecordSize(std::int16_t TableHdl) {
  // The remote answer comes as 16 bits and is widened to the 32 bits this procedure returns.
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvGenericInt16(3085, TableHdl);
  return WithCursor(TableHdl, [](TVuvCursor& C) -> std::int32_t { return C.GetRecordSize(); });
}

std::int16_t VuvTableAppend(std::int16_t TableHdl) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvGenericInt16(3002, TableHdl);
  // The primary handle is read only after WithCursor has accepted the handle, because
  // relTablePrimary does not check its argument. A value of 0 means an ordinary cursor, which
  // appends by itself.
  return WithCursor(TableHdl, [TableHdl](TVuvCursor& C) -> std::int16_t {
    // A relation table's cursor opened for a record appends entries linked to that record.
    const std::int16_t primary = relTablePrimary(TableHdl);
    if (primary > 0) return VuvTableAppendLinked(TableHdl, primary);
    return C.Append();
  });
}

std::int16_t VuvTableAppendDuplicate(std::int16_t TableHdl) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvTableAppendDuplicate(TableHdl);
  return WithCursor(TableHdl, [](TVuvCursor& C) { return C.AppendDuplicate(); });
}

std::int16_t VuvTableAppendConfirm(std::int16_t TableHdl) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvGenericInt16(3003, TableHdl);
  return WithCursor(TableHdl, [](TVuvCursor& C) { return C.AppendConfirm(); });
}

std::int16_t VuvTableAppendCancel(std::int16_t TableHdl) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvGenericInt16(3004, TableHdl);
  return WithCursor(TableHdl, [](TVuvCursor& C) { return C.AppendCancel(); });
}

std::int16_t VuvTableEdit(std::int16_t TableHdl) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvGenericInt16(3006, TableHdl);
  return WithCursor(TableHdl, [](TVuvCursor& C) { return C.Edit(); });
}

std::int16_t VuvTableEditConfirm(std::int16_t TableHdl) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvGenericInt16(3007, TableHdl);
  return WithCursor(TableHdl, [](TVuvCursor& C) { return C.EditConfirm(); });
}

std::int16_t VuvTableEditCancel(std::int16_t TableHdl) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvGenericInt16(3008, TableHdl);
  return WithCursor(TableHdl, [](TVuvCursor& C) { return C.EditCancel(); });
}

std::int16_t VuvTableDeleteRecord(std::int16_t TableHdl) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvGenericInt16(3005, TableHdl);
  return WithCursor(TableHdl, [](TVuvCursor& C) { return C.DeleteRecord(); });
}

std::int16_t VuvTableEmpty(std::int16_t TableHdl) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvTableEmpty(TableHdl);
  return withCursorCaught(TableHdl, [](TVuvCursor& C) -> std::int16_t {
    // Refused before anything is cleared, with a code of its own and no entry in the session's
    // last error.
    if (!C.CanModify()) return errTableReadOnly;
    const std::int32_t r = C.Relation()->ClearDat();
    // A negative answer is an engine message number with its sign turned: -57 would be stored as
    // message 57, with the relation's name as its argument, while the caller sees only -100.
    if (r < 0) {
      C.Session()->Services()->SetLastError(static_cast<std::int16_t>(-r), C.Relation()->StdName());
      return errEngine;
    }
    return 0;
  });
}

// ---- Columns ------------------------------------------------------------------------------------------

std::int16_t VuvTableGetNumFields(std::int16_t TableHdl) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvTableGetNumFields(TableHdl);
  return WithCursor(TableHdl, [](TVuvCursor& C) { return C.GetCountFields(); });
}

std::int16_t VuvTableGetDataType(std::int16_t TableHdl, std::int16_t FieldNo) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvTableGetDataType(TableHdl, FieldNo);
  return WithCursor(TableHdl, [&](TVuvCursor& C) { return C.GetDataType(FieldNo); });
}

std::int16_t VuvTableGetFieldSpec(std::int16_t TableHdl, std::int16_t Index, TVuvFieldSpec& FieldSpec) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl))
    return remote->VuvTableGetFieldSpec(TableHdl, Index, FieldSpec);
  return WithCursor(TableHdl, [&](TVuvCursor& C) { return C.GetFieldSpec(Index, FieldSpec); });
}

std::int16_t VuvTableGetFieldNo(std::int16_t TableHdl, const char16_t* Name) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvTableGetFieldNo(TableHdl, Name);
  return WithCursor(TableHdl, [&](TVuvCursor& C) -> std::int16_t {
    const String name = ArgText(Name);
    // A name with a dot is not taken as a column of this table and answers 0, the same as an
    // unknown name.
    if (name.find(u'.') != String::npos) return 0;
    const std::int16_t no = C.Relation()->FindColumn(name, C.Session()->Services()->FCaseSensitive);
    // Column numbers start at 1, so whatever FindColumn answers below that becomes 0 and callers
    // need one test for a missing column. Negative answers remain for a bad handle.
    return no > 0 ? no : 0;
  });
}

// ---- Blobs and memos -------------------------------------------------------------------------------

std::int32_t VuvTableInitGetBlob(std::int16_t TableHdl, std::int16_t FieldNo, std::int32_t MaxSize,
                                 std::uint16_t& BlobType) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl))
    return remote->VuvTableInitGetBlob(TableHdl, FieldNo, MaxSize, BlobType);
  // Reading a blob takes two calls. This one names the column and the maximum size;
  // VuvTablePerformGetBlob names neither and works on what the cursor kept from here, so the two
  // must follow each other on the same handle.
  return WithCursor(TableHdl, [&](TVuvCursor& C) { return C.InitGetBlob(FieldNo, MaxSize, BlobType); });
}

std::int16_t VuvTablePerformGetBlob(std::int16_t TableHdl, void* BlobBuffer, std::int32_t Size) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl))
    return remote->VuvTablePerformGetBlob(TableHdl, BlobBuffer, Size);
  // Carries no column number: which blob is meant was settled by the last VuvTableInitGetBlob on
  // this cursor.
  return WithCursor(TableHdl, [&](TVuvCursor& C) { return C.PerformGetBlob(BlobBuffer, Size); });
}

std::int16_t VuvTableSetBlob(std::int16_t TableHdl, std::int16_t FieldNo, const void* Blob, std::int32_t Size) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl))
    return remote->VuvTableSetBlob(TableHdl, FieldNo, Blob, Size);
  return WithCursor(TableHdl, [&](TVuvCursor& C) { return C.SetBlob(FieldNo, Blob, Size); });
}

// ---- Order and ranges ---------------------------------------------------------------------------------

std::int16_t VuvTableSetIndex(std::int16_t TableHdl, const char16_t* IndexName, bool Reverse) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl))
    return remote->VuvTableSetIndex(TableHdl, IndexName, Reverse);
  return WithCursor(TableHdl, [&](TVuvCursor& C) { return C.SetIndex(ArgText(IndexName), Reverse); });
}

std::int16_t VuvTableSetRange(std::int16_t TableHdl, const std::uint8_t* RangeLower, const std::uint8_t* RangeUpper,
                              std::int32_t BufferSize, std::int32_t FieldCountStart, std::int32_t FieldCountEnd) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl))
    return remote->VuvTableSetRange(TableHdl, RangeLower, RangeUpper, BufferSize, FieldCountStart, FieldCountEnd);
  return WithCursor(TableHdl, [&](TVuvCursor& C) {
    // Both bounds are record images, each with its own count of fields that matter.
    // VuvTableCreateRelTable passes the same record twice with counts 1 and 1 to keep the entries
    // of one owner. BufferSize is used by a remote session only.
    return C.SetUserRange(RangeLower, RangeUpper, FieldCountStart, FieldCountEnd);
  });
}

std::int16_t VuvTableClearRange(std::int16_t TableHdl) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvTableClearRange(TableHdl);
  return WithCursor(TableHdl, [](TVuvCursor& C) -> std::int16_t {
    // Clearing reports nothing, so the answer is 0 whether or not a range was set.
    C.ClearUserRange();
    return 0;
  });
}

// ---- Filters and marks ------------------------------------------------------------------------------------

std::int16_t VuvTableActivateFilter(std::int16_t TableHdl, bool Active) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvTableActivateFilter(TableHdl, Active);
  return WithCursor(TableHdl, [&](TVuvCursor& C) -> std::int16_t {
    // Only switching on can fail, so only that branch returns an answer of the cursor; switching
    // off answers 0.
    if (Active) return C.ActivateFilter();
    C.DeactivateFilter();
    return 0;
  });
}

std::int16_t VuvTableAddMark(std::int16_t TableHdl, std::int32_t RecordNo) {
  // There is no remote branch here, nor in VuvTableRemoveMark: what a remote handle gets is
  // decided by WithCursor. AddMark returns nothing, so a failure shows only as an engine error,
  // answered with -100.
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
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvTableIsMarked(TableHdl, RecNo);
  return WithCursor(TableHdl, [&](TVuvCursor& C) -> std::int16_t { return C.IsMarked(RecNo) ? 1 : 0; });
}

std::int16_t VuvTableUnmark(std::int16_t TableHdl) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvTableUnmark(TableHdl);
  return WithCursor(TableHdl, [](TVuvCursor& C) { return C.Unmark(); });
}

std::int32_t VuvTableGotoMark(std::int16_t TableHdl, std::int32_t Delta, bool Restart) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvTableGotoMark(TableHdl, Delta, Restart);
  return WithCursor(TableHdl, [&](TVuvCursor& C) { return C.GotoMark(Delta, Restart); });
}

// ---- Locks --------------------------------------------------------------------------------------------------

std::int16_t VuvTableLock(std::int16_t TableHdl, std::int16_t LockType, std::int32_t TimeOut) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvTableLock(TableHdl, LockType, TimeOut);
  return WithCursor(TableHdl, [&](TVuvCursor& C) -> std::int16_t {
    TVuvRelation* relation = C.Relation();
    // Only the low 16 bits count, and they decide just whether to wait, not how long: 5000 waits,
    // 0 does not, and 65536 does not either because its low 16 bits are 0.
    const bool wait = (TimeOut & 0xFFFF) != 0;
    std::int16_t r = 0;
    try {
      // Type 1 is a read lock and every other value a write lock; VuvTableUnlock draws the same
      // line, so a lock must be released with the type it was taken with.
      if (LockType == 1)
        r = wait ? relation->WaitRead() : relation->CheckRead();
      else
        r = wait ? relation->WaitWrite() : relation->CheckWrite();
    } catch (const EVuvEngine&) {
      // An engine error counts like a refused lock. It is not stored as the session's last error,
      // so errTableLocked is all the caller learns.
      r = -1;
    }
    return r < 0 ? errTableLocked : 0;
  });
}

std::int16_t VuvTableUnlock(std::int16_t TableHdl, std::int16_t LockType) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvTableUnlock(TableHdl, LockType);
  return WithCursor(TableHdl, [&](TVuvCursor& C) -> std::int16_t {
    TVuvRelation* relation = C.Relation();
    // The count is tested first, so an unlock without a lock does nothing and still answers 0. One
    // call ends one lock: after two read locks, two calls are needed.
    if (LockType == 1) {
      if (relation->CountReadLocks() > 0) relation->EndRead();
    } else if (relation->CountWriteLocks() > 0) {
      relation->EndWrite();
    }
    return 0;
  });
}

// ---- Handle information ---------------------------------------------------------------------------------

std::int16_t VuvTableGetRltnName(std::int16_t TableHdl, char16_t* RltnName, std::int32_t MaxLen, bool FullName) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl))
    return remote->VuvTableGetRltnName(TableHdl, RltnName, MaxLen, FullName);
  return WithCursor(TableHdl, [&](TVuvCursor& C) -> std::int16_t {
    TVuvRelation* relation = C.Relation();
    // MaxLen limits what is written to the caller's buffer, and a longer name is cut without an
    // error.
    CopyText(FullName ? relation->FullName() : relation->Name(), RltnName, MaxLen);
    return 0;
  });
}

std::int16_t VuvTableGetUsage(std::int16_t TableHdl, TVuvTableUsage& TableUsage) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvTableGetUsage(TableHdl, TableUsage);
  return withCursorCaught(TableHdl, [&](TVuvCursor& C) -> std::int16_t {
    // Only a base table can tell its usage. Other relations answer a fresh structure with one
    // user, so nothing the caller had in it before remains.
    if (auto* table = dynamic_cast<TVuvBaseTable*>(C.Relation())) return table->GetUsage(TableUsage);
    TableUsage = TVuvTableUsage();
    TableUsage.UserCount = 1;
    return 0;
  });
}

std::int16_t VuvTableSetOnChange(std::int16_t TableHdl, TVuvTableCallback Callback) {
  // Served only in this process: a remote handle is no handle here.
  if (ClassifyTableHdl(TableHdl) != THandleKind::Local) return errInvalidTableHandle;
  // The callback is moved into the cursor and outlives this call, so whatever it refers to must
  // live as long as the cursor keeps it.
  TableCursors(TableHdl)->SetOnChangeProc(std::move(Callback));
  return 0;
}

// ---- Record ids ---------------------------------------------------------------------------------------------

std::int16_t VuvTableSetAutoNo(std::int16_t TableHdl, std::int32_t AutoNo) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvTableSetAutoNo(TableHdl, AutoNo);
  return WithCursor(TableHdl, [&](TVuvCursor& C) -> std::int16_t {
    TVuvRelation* relation = C.Relation();
    // Only the record of a base table may be given an id; other relations are refused as a wrong
    // handle.
    if (dynamic_cast<TVuvBaseTable*>(relation) == nullptr) return errInvalidTableHandle;
    // Writes into the cursor's current record bytes, not into the table's counter, which is the
    // business of VuvTableSetNextRecordId. A table without a record id answers 0 with nothing
    // written.
    if (relation->HasRecordId()) relation->SetRecordId(C.GetRecordPtr(), AutoNo);
    return 0;
  });
}

std::int32_t VuvTableGetAutoNo(std::int16_t TableHdl) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvTableGetAutoNo(TableHdl);
  return withCursorCaught(TableHdl, [&](TVuvCursor& C) -> std::int32_t {
    TVuvRelation* relation = C.Relation();
    // 0 stands for no id: it is answered for a table without a record id column, and it is also
    // what remains if GetRecordId leaves its result untouched.
    if (!relation->HasRecordId()) return 0;
    std::int32_t id = 0;
    relation->GetRecordId(C.GetRecordPtr(), id);
    return id;
  });
}

std::int16_t VuvTableSetNextRecordId(std::int16_t TableHdl, std::int16_t FieldNo, std::int32_t RecordId) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl))
    return remote->VuvTableSetNextRecordId(TableHdl, FieldNo, RecordId);
  return withCursorCaught(TableHdl, [&](TVuvCursor& C) -> std::int16_t {
    auto* table = dynamic_cast<TVuvBaseTable*>(C.Relation());
    // The next id belongs to a base table's own data, so other relations are refused. FieldNo
    // plays no part in this process; it is passed on to a remote session only.
    if (table == nullptr) return errInvalidRelationHandle;
    return table->SetNextRecordId(RecordId);
  });
}

// ---- Columns and links ------------------------------------------------------------------------------------------

std::int16_t VuvTableGetEnumValue(std::int16_t TableHdl, std::int16_t FieldNo, const char16_t* EnumStr) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl))
    return remote->VuvTableGetEnumValue(TableHdl, FieldNo, EnumStr);
  return WithCursor(TableHdl, [&](TVuvCursor& C) -> std::int16_t {
    return static_cast<std::int16_t>(C.GetEnumValue(FieldNo, ArgText(EnumStr)));
  });
}

std::int32_t VuvTableFindLinkedRecordId(std::int16_t TableHdl, std::int16_t FieldNo, const char16_t* IdInfo,
                                        std::int16_t& MatchKind) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl))
    return remote->VuvTableFindLinkedRecordId(TableHdl, FieldNo, IdInfo, MatchKind);
  return withCursorCaught(TableHdl, [&](TVuvCursor& C) -> std::int32_t {
    // Two results come back: the record id as the answer and the kind of match through MatchKind.
    // An engine error during the search gives -100.
    return C.FindLinkedRecordId(FieldNo, ArgText(IdInfo), MatchKind);
  });
}

std::int16_t VuvTableGetLinkInfo1(std::int16_t TableHdl, std::int16_t FieldNo, std::int32_t RecordId,
                                  char16_t* LinkInfo, std::int32_t MaxLen) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl))
    return remote->VuvTableGetLinkInfo1(TableHdl, FieldNo, RecordId, LinkInfo, MaxLen);
  return withCursorCaught(TableHdl, [&](TVuvCursor& C) -> std::int16_t {
    // Collected in a String first, so the caller's buffer is written only when the cursor answers
    // 0 and stays untouched on an error.
    String text;
    const std::int16_t r = C.GetLinkInfo(FieldNo, RecordId, text);
    // The text is cut at the caller's maximum, never written past it.
    if (r == 0) CopyText(text, LinkInfo, MaxLen);
    return r;
  });
}

// ---- Order ---------------------------------------------------------------------------------------------------------

std::int16_t VuvTableSetSortOrder(std::int16_t TableHdl, const char16_t* SortOrder) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl)) return remote->VuvTableSetSortOrder(TableHdl, SortOrder);
  return WithCursor(TableHdl, [&](TVuvCursor& C) { return C.SetSortOrder(ArgText(SortOrder)); });
}

std::int16_t VuvTableGetAccess(std::int16_t TableHdl, char16_t* AccessName, std::int32_t TextLen) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl))
    return remote->VuvTableGetAccess(TableHdl, AccessName, TextLen);
  return WithCursor(TableHdl, [&](TVuvCursor& C) -> std::int16_t {
    TVuvAccessor* accessor = C.Accessor();
    String name;
    // Names the order the cursor moves in: a fixed word for marks or record numbers, the index's
    // name for an index. If the index file is missing the text stays empty, and the answer is
    // still 0.
    switch (accessor->AccessType()) {
      case tatBookmarks: name = u"Markierung"; break;
      case tatIndex:
        if (TVuvIndexFile* f = C.Relation()->GetIndexFile(accessor->CurrentIndexNo())) name = f->Name();
        break;
      default: name = u"Nummer"; break;
    }
    CopyText(name, AccessName, TextLen);
    return 0;
  });
}

// ---- Word filters -----------------------------------------------------------------------------------------------

namespace {

// A word filter: with no filter in force it becomes the prepared filter (worked out in the
// background), with one in force it replaces it at once. An engine error answers -44.
std::int16_t setWords(TVuvCursor& C, const String& Words, std::int16_t Mode) {
  try {
    // The last argument is true only while no filter is active. It is worked out at every call, so
    // the same words can be prepared once and replace a filter the next time.
    C.SetWordFilter(Words, Mode, C.ActiveFilterKind() == tfkNone);
  } catch (const EVuvEngine& E) {
    C.Session()->Services()->SetLastError(E);
    return errInvalidSearchCondition;
  }
  return 0;
}

}  // namespace

std::int16_t VuvTableSetWordFilter(std::int16_t TableHdl, const char16_t* FulltextIndexName, const char16_t* Words,
                                   std::int16_t Mode) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl))
    return remote->VuvTableSetWordFilter(TableHdl, FulltextIndexName, Words, Mode);
  // The index name matters to a remote session only; here the words and the mode alone determine
  // the filter.
  return WithCursor(TableHdl, [&](TVuvCursor& C) { return setWords(C, ArgText(Words), Mode); });
}

std::int32_t VuvTableMarkFullText(std::int16_t TableHdl, const TVuvFullTextSearch& FullTextSearch,
                                  std::uint16_t AndMarks, const TVuvProgressFunc& /*ProgressFunc*/) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl))
    return remote->VuvTableMarkFullText(TableHdl, FullTextSearch, AndMarks);
  return WithCursor(TableHdl, [&](TVuvCursor& C) -> std::int32_t {
    // Expression is an array of fixed size that may be filled to its end without a closing zero,
    // so the count stops at the array's size as well as at the first zero.
    std::size_t n = 0;
    while (n < std::size(FullTextSearch.Expression) && FullTextSearch.Expression[n] != u'\0') ++n;
    // In this process the search is set as a word filter with mode 1, so the answer is 0 or an
    // error and not a number of records. AndMarks is passed on to a remote session only.
    return setWords(C, String(FullTextSearch.Expression, n), 1);
  });
}

// ---- Locate and bookmarks -----------------------------------------------------------------------------------

std::int32_t VuvTableLocateRec2(std::int16_t TableHdl, const char16_t* IndexName, const std::uint8_t* RecordBuffer,
                                std::int32_t IndexItemCount, bool& ExactMatch) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl))
    return remote->VuvTableLocateRec2(TableHdl, IndexName, RecordBuffer, IndexItemCount, ExactMatch);
  return withCursorCaught(TableHdl, [&](TVuvCursor& C) -> std::int32_t {
    TVuvRelation* relation = C.Relation();
    // Searching by key is often repeated with the same index, hence the lookup that remembers its
    // last name.
    const TVuvIndexNo no = findKeySearchIndex(*relation, IndexName);
    if (no < 0) return errIndexDoesNotExist;
    TVuvIndexFile* file = relation->GetIndexFile(no);
    const TVuvSortDef* def = file->IndexDef();
    // A key cannot be compared on more levels than the index has: a request for 5 on an index of
    // three levels becomes 3, while a request for 2 stays 2.
    const std::int16_t count = static_cast<std::int16_t>(std::min<std::int32_t>(IndexItemCount, def->LevelCount));
    // Building the key clears the index's key bytes first: the buffer needs no clearing. The
    // thread keeps one buffer of the largest key size between searches, so that a search
    // allocates none; a search begun inside another one's (from a calculation or an event)
    // takes a buffer of its own.
    static thread_local std::unique_ptr<std::uint8_t[]> kept;
    // True while a search on this thread works in the kept buffer. An inner search that took the
    // same buffer would overwrite the key the outer one is still comparing with.
    static thread_local bool keptInUse = false;
    std::unique_ptr<std::uint8_t[]> own;
    std::uint8_t* buffer;
    // Both allocations happen before the flag is set below, so one that throws cannot leave the
    // buffer marked as in use.
    if (keptInUse) {
      own = std::make_unique_for_overwrite<std::uint8_t[]>(sizeof(TVuvLongIndexInfo));
      buffer = own.get();
    } else {
      if (!kept) kept = std::make_unique_for_overwrite<std::uint8_t[]>(sizeof(TVuvLongIndexInfo));
      buffer = kept.get();
    }
    // Clears the flag on every way out, exceptions included. Only the search that took the kept
    // buffer does so: an inner search has its own buffer and must leave the outer one's flag
    // standing.
    struct InUse {
      bool Taken;
      explicit InUse(bool T) : Taken(T) {
        if (Taken) keptInUse = true;
      }
      ~InUse() {
        if (Taken) keptInUse = false;
      }
    } inUse(own == nullptr);
    auto* info = reinterpret_cast<PVuvLongIndexInfo>(buffer);
    // The key is built from the caller's record image, so the columns of the index must be filled
    // in it. A key that cannot be built is reported like a missing index.
    if (relation->CalcIndexInfo(RecordBuffer, def, 0, info) < 0) return errIndexDoesNotExist;
    return C.Accessor()->LocateRecord2(no, info, count, ExactMatch);
  });
}

std::int16_t VuvTableCompareBookmarks(std::int16_t TableHdl, const char16_t* IndexName, std::int32_t Bookmark1,
                                      std::int32_t Bookmark2) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl))
    return remote->VuvTableCompareBookmarks(TableHdl, IndexName, Bookmark1, Bookmark2);
  // The answer is 0 when the first comes before the second, 1 when they are equal and 2 when it
  // comes after: 3 and 7 give 0, 7 and 3 give 2. Errors are negative and cannot be confused with
  // these.
  auto order = [](auto A, auto B) -> std::int16_t { return A < B ? 0 : (A == B ? 1 : 2); };
  return withCursorCaught(TableHdl, [&](TVuvCursor& C) -> std::int16_t {
    TVuvAccessor* accessor = C.Accessor();
    TVuvRelation* relation = C.Relation();
    switch (accessor->AccessType()) {
      case tatBookmarks: {
        const TVuvBookmarkList& list = *accessor->Bookmarks();
        // In mark order the places in the list are compared, not the record numbers: if the list
        // holds 9, 4, then 9 comes before 4.
        return order(list.Find(Bookmark1), list.Find(Bookmark2));
      }
      case tatRecordNo: return order(Bookmark1, Bookmark2);
      case tatIndex: break;
      default: return errIndexDoesNotExist;
    }
    const String name = ArgText(IndexName);
    // An empty name means the index the cursor is using now.
    const TVuvIndexNo no = name.empty() ? accessor->CurrentIndexNo() : findIndex(*relation, name);
    // The opening is tested again because the current index, unlike one from findIndex, has not
    // been tested yet.
    if (no < 0 || !relation->CheckIndexOpen(no, true)) return errIndexDoesNotExist;
    const TVuvSortDef* def = relation->GetIndexFile(no)->IndexDef();
    // Two separate buffers, since building the second key must leave the first intact for the
    // comparison.
    std::vector<std::uint8_t> first(sizeof(TVuvLongIndexInfo)), second(sizeof(TVuvLongIndexInfo));
    auto* key1 = reinterpret_cast<PVuvLongIndexInfo>(first.data());
    auto* key2 = reinterpret_cast<PVuvLongIndexInfo>(second.data());
    // The cursor goes back to its record on every path.
    const std::int32_t saved = C.GetRecordNo();
    // Needed because the keys are computed from the cursor's own record, so the cursor is moved to
    // both bookmarks in turn. The old number is read before the first move, and the destructor
    // goes back to it.
    struct Restore {
      TVuvCursor& C;
      std::int32_t RecNo;
      ~Restore() { C.SetRecordNo(RecNo); }
    } restore{C, saved};
    // A bookmark that cannot be reached, or has no key, still gets a place: a missing first one
    // answers 0, as if it came before, and a missing second one answers 2.
    if (C.SetRecordNo(Bookmark1) != Bookmark1) return 0;
    if (relation->CalcIndexInfo(C.GetRecordPtr(), def, 0, key1) < 0) return 0;
    if (C.SetRecordNo(Bookmark2) != Bookmark2) return 2;
    if (relation->CalcIndexInfo(C.GetRecordPtr(), def, 0, key2) < 0) return 2;
    // IndexLess reports through unique as well, so it is set again before the second call. Less
    // counts only while unique stays true. The keys are compared both ways: first below second
    // gives 0, second below first gives 2, and neither gives 1.
    bool unique = true;
    if (relation->IndexLess(key1, key2, def, 0, unique) && unique) return 0;
    unique = true;
    if (relation->IndexLess(key2, key1, def, 0, unique) && unique) return 2;
    return 1;
  });
}

// ---- Marks, replacing and links --------------------------------------------------------------------------------

std::int16_t VuvTableDeleteMarkedRecs(std::int16_t TableHdl, const TVuvProgressFunc& Prog, bool DoTrans) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl))
    return remote->VuvTableDeleteMarkedRecs(TableHdl, DoTrans);
  // The progress function is called in this process only; the remote call does not carry it.
  return WithCursor(TableHdl, [&](TVuvCursor& C) { return C.DeleteMarkedRecords(Prog, DoTrans); });
}

std::int32_t VuvTableReplace(std::int16_t TableHdl, const char16_t* Selection, const char16_t* Replacement,
                             const TVuvProgressFunc& Prog, bool DoTrans) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl))
    return remote->VuvTableReplace(TableHdl, Selection, Replacement, DoTrans);
  return WithCursor(TableHdl, [&](TVuvCursor& C) -> std::int32_t {
    try {
      // The answer of SearchAndReplace is returned as it is. An engine error is caught here and
      // not by withCursorCaught because it is to read as a statement that cannot be executed
      // instead of -100.
      return C.SearchAndReplace(ArgText(Selection), ArgText(Replacement), Prog, DoTrans);
    } catch (const EVuvEngine& E) {
      C.Session()->Services()->SetLastError(E);
      return errCannotExecuteSql;
    }
  });
}

std::int16_t VuvTableCheckReplacement(std::int16_t TableHdl, const char16_t* Replacement) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl))
    return remote->VuvTableCheckReplacement(TableHdl, Replacement);
  // A replacement text is not checked in this process.
  return WithCursor(TableHdl, [](TVuvCursor&) -> std::int16_t { return 0; });
}

std::int16_t VuvTableLink(std::int16_t TableHdl, std::int16_t MasterTableHdl, std::int32_t RecNo,
                          const char16_t* AStaticLink, const char16_t* ASortBy) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl))
    return remote->VuvTableLink(TableHdl, MasterTableHdl, RecNo, AStaticLink, ASortBy);
  return WithCursor(TableHdl, [&](TVuvCursor& C) -> std::int16_t {
    // A detail that follows its master passes the same texts at every move: the thread's two
    // texts keep their storage from call to call. SetLink copies them before it does anything
    // else, so that a call made meanwhile on this thread cannot change what it works on.
    // A text equal to the one kept (compared as bytes) is not copied again.
    thread_local String link, sortBy;
    // A null text counts as empty, so passing null after a real text clears the one kept. The
    // sizes are compared first, so memcmp reads no further than both texts reach.
    const auto keep = [](String& Kept, const char16_t* Text) {
      const std::u16string_view text = Text != nullptr ? std::u16string_view(Text) : std::u16string_view();
      if (Kept.size() != text.size() || std::memcmp(Kept.data(), text.data(), text.size() * sizeof(char16_t)) != 0)
        Kept.assign(text);
    };
    keep(link, AStaticLink);
    keep(sortBy, ASortBy);
    // Whatever negative answer SetLink gives becomes the one code for an invalid join; any other
    // answer becomes 0.
    return C.SetLink(MasterTableHdl, RecNo, link, sortBy) < 0 ? errInvalidEquateJoin : 0;
  });
}

std::int16_t VuvTableAppendLinked(std::int16_t LinkedHdl, std::int16_t PrimaryHdl) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(LinkedHdl))
    return remote->VuvTableAppendLinked(LinkedHdl, PrimaryHdl);
  // Only the linked handle decides where the call runs. The primary handle is passed on as a
  // number, for the cursor to look up. VuvTableAppend comes here too, for a cursor made by
  // VuvTableCreateRelTable.
  return WithCursor(LinkedHdl, [&](TVuvCursor& C) { return C.AppendLinked(PrimaryHdl); });
}

// ---- Filters and locating by condition texts -------------------------------------------------------------

std::int16_t VuvTableSetSQLFilter(std::int16_t TableHdl, const char16_t* SQLFilter, std::int16_t Mode, bool Background) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl))
    return remote->VuvTableSetSQLFilter(TableHdl, SQLFilter, Mode, Background);
  return WithCursor(TableHdl, [&](TVuvCursor& C) -> std::int16_t {
    try {
      // A condition that cannot be used is reported by an exception. The caller gets the code for
      // an invalid search condition and finds the details in the session's last error.
      C.SetUserSqlFilter(ArgText(SQLFilter), tesVudavIRA, Mode, Background);
    } catch (const EVuvEngine& E) {
      C.Session()->Services()->SetLastError(E);
      return errInvalidSearchCondition;
    }
    return 0;
  });
}

std::int16_t VuvTableLocateRec3(std::int16_t TableHdl, const char16_t* SearchCondition, std::int16_t Mode) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl))
    return remote->VuvTableLocateRec3(TableHdl, SearchCondition, Mode);
  return WithCursor(TableHdl,
                    [&](TVuvCursor& C) { return C.Locate(ArgText(SearchCondition), tesVudavIRA, Mode); });
}

// ---- Relation tables ---------------------------------------------------------------------------------------

namespace {

// A relation table's entry: its first column links the owning record, its second the record
// it is related to.
constexpr std::int16_t kOwnerColumn = 1, kRelatedColumn = 2;

// Writes one entry under the relation's write lock: Work's result, or the lock's failure.
template <class Work>
std::int16_t underWriteLock(TVuvRelation& R, Work&& W) {
  const std::int16_t r = R.WaitWrite();
  // Without the lock Work does not run, and there is nothing to release.
  if (r < 0) return r;
  std::int16_t result = 0;
  try {
    result = W();
  } catch (...) {
    // An exception must not leave the table locked, so the lock is released before the error goes
    // on. Together with the release below, each way out ends the lock exactly once.
    R.EndWrite();
    throw;
  }
  R.EndWrite();
  return result;
}

// The record number of the entry (PrimAutoNo, OldAutoNo), found on the index of the owner
// column from record reference 0 on; 0 when there is none.
std::int32_t findRelEntry(TVuvRelation& R, std::int32_t PrimAutoNo, std::int32_t OldAutoNo) {
  // Column numbers start at 1 and the definitions at 0, hence the subtraction. If the column is no
  // link or names no index, system index 1 is used instead.
  auto* owner = dynamic_cast<TVuvAdlColumnDef*>(R.ColumnDefs()[kOwnerColumn - 1]);
  const TVuvIndexNo index = owner != nullptr && owner->LinkIndexNo >= 0 ? owner->LinkIndexNo : R.GetSysIndexNo(1);
  // Thrown rather than answered with 0, because 0 means that the entry does not exist. The caller
  // runs under withCursorCaught, which stores the error and answers -100.
  if (index < 0 || !R.CheckIndexOpen(index, true)) throw EVuvEngine(engine::errIndexCorrupt);
  TVuvIndexFile* file = R.GetIndexFile(index);
  const TVuvSortDef* def = file->IndexDef();
  // An otherwise empty record with just the owner filled in, needed only to compute the search
  // key. The same buffer later takes the entries read in the loop.
  std::vector<std::uint8_t> record(static_cast<std::size_t>(R.RecordSize()));
  R.InitRecord(record.data(), false);
  R.SetInt32(record.data(), kOwnerColumn, PrimAutoNo, false);
  std::vector<std::uint8_t> wanted(sizeof(TVuvLongIndexInfo));
  auto* search = reinterpret_cast<PVuvLongIndexInfo>(wanted.data());
  if (R.CalcIndexInfo(record.data(), def, 0, search) < 0) throw EVuvEngine(engine::errIndexCorrupt);
  // The read lock covers the whole walk, so that the index and the records read through it stay in
  // step.
  if (R.WaitRead() < 0) throw EVuvEngine(kNonCriticalError);
  std::int32_t found = 0;
  try {
    // The index's work key moves from entry to entry, while search stays as it is to tell when the
    // owner changes. That is why the search key is copied and not used directly.
    PVuvLongIndexInfo key = file->GetWorkInfo(1);
    CopyIndexInfo(key, search, file->IndSize());
    // Walks the entries of one owner until one matches. If owner 7 is related to 3, 9 and 12 and 9
    // is wanted, the first entry is read and passed over and the second ends the loop.
    for (std::int16_t r = file->Suche_Index(key); r == 0 && found == 0; r = file->Naechster_Index(key)) {
      // A difference already on the first level means that the entries of this owner are over; a
      // reference below 1 names no record.
      if (R.FindSortKeyDiff(key, search, def) < 1 || key->DateiVerweis < 1) break;
      std::int32_t related = 0;
      // An entry that cannot be read, or has no number in the second column, is passed over and
      // the walk goes on.
      if (R.ReadRecord(key->DateiVerweis, record.data()) == 0 && R.GetInt32(record.data(), kRelatedColumn, related) &&
          related == OldAutoNo)
        found = key->DateiVerweis;
    }
  } catch (...) {
    R.EndRead();
    throw;
  }
  R.EndRead();
  return found;
}

}  // namespace

std::int16_t VuvTableCreateRelTable(std::int16_t TableHdl, const std::uint8_t* RecordBuf, const char16_t* AFieldName) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl))
    return remote->VuvTableCreateRelTable(TableHdl, RecordBuf, AFieldName);
  const std::int16_t relHdl = withCursorCaught(TableHdl, [&](TVuvCursor& C) -> std::int16_t {
    TVuvRelation* relation = C.Relation();
    // The entries refer to their owner by record id, so a table without one cannot own any.
    if (!relation->HasRecordId()) return errNoRecordIdColumn;
    const std::int16_t fieldNo = relation->FindColumn(ArgText(AFieldName), C.Session()->Services()->FCaseSensitive);
    // The name must be that of a relation column; a column of another type is answered like an
    // unknown one.
    if (fieldNo <= 0 || relation->GetDataType(fieldNo) != ctRelation) return errUnknownColumn;
    auto* column = dynamic_cast<TVuvAdlColumnDef*>(relation->ColumnDefs()[fieldNo - 1]);
    if (column == nullptr) return errUnknownColumn;
    // Without a buffer from the caller, the cursor's current record is the owner.
    const std::uint8_t* record = RecordBuf != nullptr ? RecordBuf : C.Accessor()->RecordPtr();
    std::int32_t recordId = 0;
    relation->GetRecordId(record, recordId);
    // The linked table is opened through the ordinary procedure, in the same session, so the new
    // handle is deleted with VuvTableDelete like any other.
    const std::int16_t handle =
        VuvTableCreate(TRelationList::CalcRltnHdl(C.Session()->Handle(), column->LinkedRltnIdx), u"RelTable_Access");
    if (handle <= 0) return handle;
    // The entries of this record, in the order of the column's link index.
    TVuvCursor& rel = *TableCursors(handle);
    rel.IsRelTable = true;
    // From now on VuvTableAppend on the new handle links its records to the record of TableHdl.
    // This must follow VuvTableCreate, which sets the value to 0.
    relTablePrimary(handle) = TableHdl;
    TVuvRelation* relTable = rel.Relation();
    // Set in advance, so a missing link index leads to the failure branch below without a case of
    // its own.
    std::int16_t r = errIndexDoesNotExist;
    if (TVuvIndexFile* linkIndex = relTable->GetIndexFile(column->LinkIndexNo)) r = rel.SetIndex(linkIndex->Name(), false);
    if (r == 0) {
      // One record serves as both bounds, with the owner column alone compared: for record id 42
      // only entries with 42 in the first column remain. The range comes after SetIndex because
      // its bounds apply to the order just set.
      std::vector<std::uint8_t> bound(static_cast<std::size_t>(relTable->RecordSize()));
      relTable->InitRecord(bound.data(), false);
      relTable->SetInt32(bound.data(), kOwnerColumn, recordId, false);
      r = rel.SetUserRange(bound.data(), bound.data(), 1, 1);
    }
    // The cursor is already registered, so it must be deleted here: the caller gets the error
    // instead of a handle and could not do it.
    if (r < 0) {
      VuvTableDelete(handle);
      return r;
    }
    // Moves to the first entry inside the new range, so the caller starts on an entry of this
    // record if there is one.
    rel.First();
    return handle;
  });
  return relHdl;
}

std::int16_t VuvTableChangeRelEntry(std::int16_t TableHdl, std::int32_t PrimAutoNo, std::int32_t OldAutoNo,
                                    std::int32_t NewAutoNo) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl))
    return remote->VuvTableChangeRelEntry(TableHdl, PrimAutoNo, OldAutoNo, NewAutoNo);
  return withCursorCaught(TableHdl, [&](TVuvCursor& C) -> std::int16_t {
    // Nothing to change: answered before the table is read, so it is also 0 when no such entry
    // exists.
    if (OldAutoNo == NewAutoNo) return 0;
    TVuvRelation& rel = *C.Relation();
    std::vector<std::uint8_t> record(static_cast<std::size_t>(rel.RecordSize()));
    // The two numbers select the action, with 0 or less meaning none: 0 and 5 append an entry for
    // 5, 5 and 8 turn the entry for 5 into 8, and 5 and 0 delete it. The handle must be that of
    // the relation table itself, as columns 1 and 2 of its records are written.
    if (OldAutoNo <= 0) {
      rel.InitRecord(record.data(), false);
      rel.SetInt32(record.data(), kOwnerColumn, PrimAutoNo, false);
      rel.SetInt32(record.data(), kRelatedColumn, NewAutoNo, false);
      TVuvBlobDataList blobs;
      const std::int16_t r = underWriteLock(rel, [&]() -> std::int16_t {
        const std::int32_t n = rel.AppendRecord(record.data(), blobs);
        // AppendRecord answers the new record's number, which may not fit into 16 bits. Only a
        // negative answer is passed on, and success becomes 0.
        return n < 0 ? static_cast<std::int16_t>(n) : std::int16_t{0};
      });
      return r < 0 ? r : 0;
    }
    const std::int32_t recNo = findRelEntry(rel, PrimAutoNo, OldAutoNo);
    if (recNo < 1) return errRecordDoesNotExist;
    if (NewAutoNo > 0) {
      return underWriteLock(rel, [&]() -> std::int16_t {
        std::int16_t r = rel.ReadRecord(recNo, record.data());
        // ReadRecord can also fail with a positive code, which is negated so that the caller sees
        // every failure as a negative number.
        if (r > 0) return static_cast<std::int16_t>(-r);
        if (r < 0) return r;
        // Copied before the columns change, because ReplaceRecord needs the record as it was read
        // as well as the new one.
        const std::vector<std::uint8_t> original = record;
        rel.SetInt32(record.data(), kOwnerColumn, PrimAutoNo, false);
        rel.SetInt32(record.data(), kRelatedColumn, NewAutoNo, false);
        TVuvBlobDataList blobs;
        return rel.ReplaceRecord(record.data(), original.data(), blobs, recNo);
      });
    }
    // Deleted through an accessor of its own in record-number order, which the cursor's range
    // does not restrict.
    TVuvAccessor accessor(&rel, u"RelTable_Change");
    // Any answer other than 0 means the accessor is not on the entry, and deleting then could hit
    // a different record.
    if (accessor.GotoRecord(recNo) != 0) return errRecordDoesNotExist;
    return accessor.DeleteRecord();
  });
}
