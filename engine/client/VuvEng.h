#pragma once
// The engine's flat procedural interface: plain procedures that take 16-bit handles,
// integers, booleans and null-terminated UTF-16 buffers with a maximum length, and answer a
// value (zero or positive) or a negative code of the flat error table (VuvEngErrors.h).
// The dataset components reach the engine only through these procedures.
//
// Four kinds of handle, all signed 16-bit:
//   session   1..100: the position in the process-wide session list;
//   relation  (session - 1) x 256 + relation index (1..254 within the session's catalog);
//   table     1..255: the slot of the cursor table; a remote session's tables are
//             session x 256 + the server's table handle (always 256 or more);
//   statement 1..255: the position in the statement list; remote ones session x 256 + ...
// Every procedure classifies its handle first: an invalid handle answers the group's
// invalid-handle code (sessions -105, relations -17, tables -101, statements -104) and leaves
// the last error alone; a remote handle is passed on to its session (no remote session
// exists in this build: a location naming a server answers -107); a local one is served here.
//
// Engine errors caught by a local procedure are stored as the session's last error and
// answered with -100 unless the procedure names another code. Buffers are filled with at
// most the given maximum length of characters and always terminated with a 0 unit, so a
// buffer holds the maximum length plus one.

#include <cstdint>
#include <functional>

#include "engine/query/VuvEngErrors.h"
#include "engine/storage/VuvServices.h"
#include "platform/rtl/RtlString.h"

class TVuvLocalSession;
class TVuvCursor;

namespace flat {

// What a handle names: nothing usable, something served in this process, or something of a
// remote session.
enum class THandleKind : std::uint8_t { Invalid, Local, Remote };

THandleKind ClassifySessHdl(std::int16_t SessHdl);
THandleKind ClassifyRltnHdl(std::int16_t RltnHdl);
THandleKind ClassifyTableHdl(std::int16_t TableHdl);
THandleKind ClassifyStmtHdl(std::int16_t StmtHdl);

// The session a table handle belongs to: TableHdl div 256 for 256 and more, otherwise the
// session of the cursor's relation; 0 when the handle names nothing.
std::int16_t SessionOfTableHdl(std::int16_t TableHdl);

// Copies at most MaxLen characters of Text into Buffer and terminates it with a 0 unit
// (nothing is written for a null buffer or a negative maximum). Answers the characters copied.
std::int32_t CopyText(const String& Text, char16_t* Buffer, std::int32_t MaxLen);
// A caller's string argument: empty for a null pointer.
String ArgText(const char16_t* Text);

// Start-up and shut-down of the unit's process-wide state, counted: only the first start-up
// and the last shut-down do the work. Start-up seeds the random generator (station numbers
// draw from it) and empties every table slot; shut-down closes the cursors still open.
void VuvEngStartUp();
void VuvEngShutDown();

}  // namespace flat

// ---- Network identity of a session --------------------------------------------------------
struct TVuvNetParams {
  char16_t NetDirs[256];
  char16_t PrivateDir[256];
  std::uint32_t StationNo;
  char16_t StationName[41];
  char16_t ReadOnlyDirs[256];
  std::int32_t ServerTimeout;
};

struct TVuvDatabaseInfo {
  std::int16_t ManagementLevel;
  std::int16_t EncryptionMethod;
};

// ---- Module procedures (no handle) --------------------------------------------------------
std::int16_t VuvGetErrorMsg(std::int32_t VuvError, char16_t* ErrorMsg, std::int32_t MaxLen);
std::int16_t VuvGetVersion();
std::int16_t VuvGetDefaultTableLevel();

// ---- Sessions and settings ----------------------------------------------------------------
std::int16_t VuvCreateSession(const char16_t* Location);
std::int16_t VuvSessDelete(std::int16_t SessHdl);
std::int16_t VuvSessSetNetParams(std::int16_t SessHdl, const TVuvNetParams& NetParams);
std::int16_t VuvSessGetDefaultNetParams(std::int16_t SessHdl, TVuvNetParams& NetParams);
std::int16_t VuvSessSetSettings(std::int16_t SessHdl, bool CaseSensitive, bool CaretSwitch, bool AutoCreateIndexes,
                                std::int32_t LockingTimeout);
std::int16_t VuvSessSetSystemSettings(std::int16_t SessHdl, std::int32_t IndPageSize, std::int32_t BlobBlockSize);
std::int16_t VuvSessSetLogLevel(std::int16_t SessHdl, std::int16_t Value);
std::int16_t VuvSessSetPasswordCallback(std::int16_t SessHdl, TVuvPasswordCallback Callback);
std::int16_t VuvSessGetIsolationLevel(std::int16_t SessHdl);
std::int16_t VuvSessGetLastError(std::int16_t SessHdl, std::int16_t& ErrCode, char16_t* ErrMsg, std::int32_t MaxLen);
std::int16_t VuvSessGetLastErrorPos(std::int16_t SessHdl, char16_t* ErrMsg, std::int32_t MaxLen);

// ---- Databases and transactions -------------------------------------------------------------
// Attributes: bit 0 read-only, bit 1 exclusive, bit 2 secure flush, bit 3 shared read-only.
std::int16_t VuvSessOpenDb(std::int16_t SessHdl, const char16_t* Location, const char16_t* UserName,
                           const char16_t* Password, std::int32_t CacheSize, std::int16_t Attributes);
std::int16_t VuvSessCloseDb(std::int16_t SessHdl);
std::int16_t VuvSessCreateDatabase(std::int16_t SessHdl, std::int16_t DbType, const char16_t* DbName,
                                   std::int16_t ManagementLevel, std::int16_t SecurityLevel, const char16_t* Key);
std::int16_t VuvSessDeleteDatabase(std::int16_t SessHdl, const char16_t* DbName, const char16_t* Key);
std::int16_t VuvSessBackupDatabase(std::int16_t SessHdl, std::int16_t DbType, const char16_t* BackupPath);
std::int16_t VuvSessCompressDatabase(std::int16_t SessHdl);
std::int16_t VuvSessGetDbInfo(std::int16_t SessHdl, TVuvDatabaseInfo& DbInfo);
std::int16_t VuvSessIsSingleFile(std::int16_t SessHdl);
std::int16_t VuvSessBeginTransaction(std::int16_t SessHdl);
std::int16_t VuvSessEndTransaction(std::int16_t SessHdl);
std::int16_t VuvSessCancelTransaction(std::int16_t SessHdl);
std::int16_t VuvSessRegisterModifications(std::int16_t SessHdl);

// ---- Tables of the database -----------------------------------------------------------------
// Rights: bits 0-3 access rights, 0x100 exclusive use, 0x200 secure flushing.
std::int16_t VuvSessAddTable(std::int16_t SessHdl, const char16_t* TablePath);
std::int16_t VuvSessOpenTable(std::int16_t SessHdl, const char16_t* TableName, const char16_t* Key,
                              std::uint16_t Rights, bool WithRelTables, bool Force);
std::int16_t VuvSessFindRltnHdl(std::int16_t SessHdl, const char16_t* Name);
std::int16_t VuvSessExistsTable(std::int16_t SessHdl, const char16_t* TableName);
// The length of the comma text of the table names; with MaxLen above 0 that text, every ","
// replaced by ";", is copied.
std::int32_t VuvSessGetTableNames(std::int16_t SessHdl, char16_t* TableNames, std::int32_t MaxLen);
std::int16_t VuvSessRemoveTable(std::int16_t SessHdl, const char16_t* TableName);
std::int16_t VuvSessRenameTable(std::int16_t SessHdl, const char16_t* OldTableName, const char16_t* NewTableName,
                                const char16_t* Key);
std::int16_t VuvSessDeleteTable(std::int16_t SessHdl, const char16_t* APathName, const char16_t* AKey);
std::int16_t VuvSessCloseUnneededTables(std::int16_t SessHdl);

// ---- Table cursors ----------------------------------------------------------------------------
// A cursor on an open relation in the first free slot: the table handle; -17 for an invalid
// relation handle, -2 when all 255 slots are taken, or the cursor's code when it cannot open
// (the slot is free again in every failing case).
std::int16_t VuvTableCreate(std::int16_t RltnHdl, const char16_t* Name);
std::int16_t VuvTableDelete(std::int16_t TableHdl);
std::int16_t VuvTableGetRltnHdl(std::int16_t TableHdl);
std::int16_t VuvTableGetRltnVersion(std::int16_t TableHdl);
std::int16_t VuvTableCanModify(std::int16_t TableHdl);

// Navigation: the cursor's results widened to 32 bits (-101 for an invalid handle).
std::int32_t VuvTableFirst(std::int16_t TableHdl);
std::int32_t VuvTableLast(std::int16_t TableHdl);
std::int32_t VuvTableMoveBy(std::int16_t TableHdl, std::int32_t Delta);
std::int32_t VuvTableGetRecNo(std::int16_t TableHdl);
std::int32_t VuvTableSetRecNo(std::int16_t TableHdl, std::int32_t RecNo);
std::int32_t VuvTableGetSequenceNo(std::int16_t TableHdl);
std::int32_t VuvTableSetSequenceNo(std::int16_t TableHdl, std::int32_t SequenceNo);
std::int16_t VuvTableIsSequenced(std::int16_t TableHdl);
std::int32_t VuvTableGetRecordCount(std::int16_t TableHdl);
std::int16_t VuvTableRefresh(std::int16_t TableHdl, bool CheckNet);

// Records and editing.
std::int16_t VuvTableGetRecord(std::int16_t TableHdl, std::uint8_t* Buffer, std::int32_t RecBufSize);
std::int16_t VuvTableSetRecord(std::int16_t TableHdl, const std::uint8_t* Buffer, std::int32_t RecBufSize);
std::int32_t VuvTableGetRecordSize(std::int16_t TableHdl);
std::int16_t VuvTableAppend(std::int16_t TableHdl);
std::int16_t VuvTableAppendDuplicate(std::int16_t TableHdl);
std::int16_t VuvTableAppendConfirm(std::int16_t TableHdl);
std::int16_t VuvTableAppendCancel(std::int16_t TableHdl);
std::int16_t VuvTableEdit(std::int16_t TableHdl);
std::int16_t VuvTableEditConfirm(std::int16_t TableHdl);
std::int16_t VuvTableEditCancel(std::int16_t TableHdl);
std::int16_t VuvTableDeleteRecord(std::int16_t TableHdl);
// Removes every record of the table: 0; -30 when the cursor may not modify; -100 when the
// table could not be cleared (the engine's message is the last error).
std::int16_t VuvTableEmpty(std::int16_t TableHdl);

// Columns.
std::int16_t VuvTableGetNumFields(std::int16_t TableHdl);
std::int16_t VuvTableGetDataType(std::int16_t TableHdl, std::int16_t FieldNo);
// 0 for a qualified name ("T.Name") or an unknown one.
std::int16_t VuvTableGetFieldNo(std::int16_t TableHdl, const char16_t* Name);

// Blobs and memos.
std::int32_t VuvTableInitGetBlob(std::int16_t TableHdl, std::int16_t FieldNo, std::int32_t MaxSize,
                                 std::uint16_t& BlobType);
std::int16_t VuvTablePerformGetBlob(std::int16_t TableHdl, void* BlobBuffer, std::int32_t Size);
std::int16_t VuvTableSetBlob(std::int16_t TableHdl, std::int16_t FieldNo, const void* Blob, std::int32_t Size);

// Order and ranges.
std::int16_t VuvTableSetIndex(std::int16_t TableHdl, const char16_t* IndexName, bool Reverse);
std::int16_t VuvTableSetRange(std::int16_t TableHdl, const std::uint8_t* RangeLower, const std::uint8_t* RangeUpper,
                              std::int32_t BufferSize, std::int32_t FieldCountStart, std::int32_t FieldCountEnd);
std::int16_t VuvTableClearRange(std::int16_t TableHdl);

// Filters and marks.
std::int16_t VuvTableActivateFilter(std::int16_t TableHdl, bool Active);
std::int16_t VuvTableAddMark(std::int16_t TableHdl, std::int32_t RecordNo);
std::int16_t VuvTableRemoveMark(std::int16_t TableHdl, std::int32_t RecordNo);
std::int16_t VuvTableIsMarked(std::int16_t TableHdl, std::int32_t RecNo);
std::int16_t VuvTableUnmark(std::int16_t TableHdl);
std::int32_t VuvTableGotoMark(std::int16_t TableHdl, std::int32_t Delta, bool Restart);

// Locks: LockType 1 a read lock, any other a write lock; a TimeOut with non-zero low 16 bits
// waits as the table's lock policy allows, 0 tries once. 0, or -47 when refused.
std::int16_t VuvTableLock(std::int16_t TableHdl, std::int16_t LockType, std::int32_t TimeOut);
std::int16_t VuvTableUnlock(std::int16_t TableHdl, std::int16_t LockType);
