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
// the last error alone; a remote handle is passed on to its session (TVuvRemoteSession, made
// for a location naming a server, "Data@Srv1"), whose answer is returned unchanged (-107 where
// the server has no such request); a local one is served here.
//
// Engine errors caught by a local procedure are stored as the session's last error and
// answered with -100 unless the procedure names another code. Buffers are filled with at
// most the given maximum length of characters and always terminated with a 0 unit, so a
// buffer holds the maximum length plus one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "engine/client/VuvExtTable.h"
#include "engine/query/VuvCursor.h"
#include "engine/query/VuvEngErrors.h"
#include "engine/storage/VuvCommonTypes.h"
#include "engine/storage/VuvDefinitions.h"
#include "engine/storage/VuvIndexFile.h"
#include "engine/storage/VuvServices.h"
#include "engine/tables/VuvRelation.h"
#include "platform/rtl/RtlString.h"

class TVuvLocalSession;
class TVuvRemoteSession;
class TVuvCursor;
class TVuvStatement;
struct TVuvIntegrityRuleSpec;

namespace flat {

// What a handle names: nothing usable, something served in this process, or something of a
// remote session.
enum class THandleKind : std::uint8_t { Invalid, Local, Remote };

THandleKind ClassifySessHdl(std::int16_t SessHdl);
THandleKind ClassifyRltnHdl(std::int16_t RltnHdl);
THandleKind ClassifyTableHdl(std::int16_t TableHdl);
THandleKind ClassifyStmtHdl(std::int16_t StmtHdl);

// The remote session that serves a handle classified remote; none for any other handle.
TVuvRemoteSession* RemoteOfSessHdl(std::int16_t SessHdl);
TVuvRemoteSession* RemoteOfRltnHdl(std::int16_t RltnHdl);
TVuvRemoteSession* RemoteOfTableHdl(std::int16_t TableHdl);
TVuvRemoteSession* RemoteOfStmtHdl(std::int16_t StmtHdl);

// The session a table handle belongs to: TableHdl div 256 for 256 and more, otherwise the
// session of the cursor's relation; 0 when the handle names nothing.
std::int16_t SessionOfTableHdl(std::int16_t TableHdl);

// The column definition a flat column record describes (by its FldType), for a table of Level
// whose default collation is Language; none for the type codes without columns (0, 14, 15,
// negative and above 21). A formula becomes the column's calculation through the session's
// calculation factory (engine error 187 while none is registered).
std::unique_ptr<TVuvColumnDef> FieldSpecToColumnDef(const TVuvFieldSpec& Spec, std::int16_t Level,
                                                   const String& Language, TVuvServices* Services);

// Candidate keys and foreign keys from their flat records (column lists as "A, $B, {C D}").
void AddKeyDefs(TVuvNamedDefs& Keys, std::int16_t Count, const TVuvKeySpec* Specs);
void AddForeignKeyDefs(TVuvNamedDefs& ForeignKeys, std::int16_t Count, const TVuvIntegrityRuleSpec* Specs);
// A check condition's text for a table that changes level: column brackets "{...}" below level
// 5 become "[...]" from level 5 on, and back; characters inside quoted literals stay.
String AdaptCheckBraces(const String& Condition, std::int16_t OldLevel, std::int16_t NewLevel);

// The text of a fixed character array: up to its first 0 unit, at most N characters.
template <std::size_t N>
String FixedText(const char16_t (&Text)[N]) {
  std::size_t n = 0;
  while (n < N && Text[n] != u'\0') ++n;
  return String(Text, n);
}

// Copies at most MaxLen characters of Text into Buffer and terminates it with a 0 unit
// (nothing is written for a null buffer or a negative maximum). Answers the characters copied.
std::int32_t CopyText(const String& Text, char16_t* Buffer, std::int32_t MaxLen);
// A caller's string argument: empty for a null pointer.
String ArgText(const char16_t* Text);

// Runs Work on the cursor of a local table handle: -101 for an invalid handle, -107 (not
// supported by the server) for a remote one.
template <class Work>
auto WithCursor(std::int16_t TableHdl, Work&& W) -> decltype(W(std::declval<TVuvCursor&>())) {
  // A handle below 256 is a local cursor slot or none (see ClassifyTableHdl): its slot is read
  // once, for the answer and the work.
  if (TableHdl < 256) {
    TVuvCursor* cursor = TableCursors(TableHdl);
    if (cursor == nullptr) return errInvalidTableHandle;
    return W(*cursor);
  }
  return ClassifyTableHdl(TableHdl) == THandleKind::Remote ? errNotSupportedByServer : errInvalidTableHandle;
}

// Statement handles 1..kMaxStatements are positions of the process-wide statement list.
constexpr std::int16_t kMaxStatements = 255;
// The lock under which statement positions are given out and emptied.
ZazCriticalSection& StatementListLock();
// Whether a statement lies at the position of a handle from 1 to kMaxStatements.
bool IsLocalStatement(std::int16_t StmtHdl);
// The statement at the position of a local handle; none when the position is empty.
TVuvStatement* LocalStatement(std::int16_t StmtHdl);
// Deletes the statements on the catalog of a session (its database closes).
void DeleteStatementsOf(std::int16_t SessHdl);
// Deletes every statement of the process (shut-down).
void DeleteAllStatements();
// The number of statements the list holds.
std::int32_t StatementCount();

// Start-up and shut-down of the unit's process-wide state, counted: only the first start-up
// and the last shut-down do the work. Start-up seeds the random generator (station numbers
// draw from it) and empties every table slot; shut-down deletes the statements left and closes
// the cursors still open.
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
static_assert(sizeof(TVuvDatabaseInfo) == 4 && offsetof(TVuvDatabaseInfo, EncryptionMethod) == 2);

// ---- Records of the flat interface ----------------------------------------------------------
// Character arrays hold UTF-16 text terminated by a 0 unit, at most their length minus one
// characters. The records a server exchanges as raw bytes keep these layouts exactly (the
// static_asserts pin them); the others travel field by field.

// A table's storage facts, for creating a table.
struct TVuvTableInfo {
  char16_t FileName[256];
  std::int16_t Level;
  char16_t Language[41];
  TVuvEncryptionMethod EncryptionMethod;
  std::int32_t Capacity;
};

// A check constraint: its name and its condition's text.
struct TVuvCheckSpec {
  std::int16_t ConstraintType;
  char16_t Name[41];
  char16_t SearchCondition[256];
};
static_assert(sizeof(TVuvCheckSpec) == 596 && offsetof(TVuvCheckSpec, Name) == 2 &&
              offsetof(TVuvCheckSpec, SearchCondition) == 84);

// A foreign key: the master table with its column list, the child's column list and the
// actions (values of TVuvReferentialAction). Read back, InsertAction carries the update action.
struct TVuvIntegrityRuleSpec {
  char16_t Name[41];
  char16_t MasterTable[45];
  char16_t MasterIndexSpec[256];
  char16_t IndexSpec[256];
  std::int16_t InsertAction;
  std::int16_t UpdateAction;
  std::int16_t DeleteAction;
};

struct TVuvIndexInfoBlock {
  char16_t Name[45];
  std::uint16_t KeySize;
  std::uint16_t Order;
  std::uint16_t Height;
  std::int64_t Cap;
  std::int32_t PageSize;
};

struct TVuvRltnInfo {
  std::int32_t nRecs;
  std::uint16_t nFields;
  std::uint16_t RecSize;
  std::int32_t FSize;
  std::int32_t TotalSize;
  bool MemoOkay;
  bool BlobOkay;
};
static_assert(sizeof(TVuvRltnInfo) == 20 && offsetof(TVuvRltnInfo, nFields) == 4 &&
              offsetof(TVuvRltnInfo, RecSize) == 6 && offsetof(TVuvRltnInfo, FSize) == 8 &&
              offsetof(TVuvRltnInfo, TotalSize) == 12 && offsetof(TVuvRltnInfo, MemoOkay) == 16 &&
              offsetof(TVuvRltnInfo, BlobOkay) == 17);

// A full-text index of the older kind, built through a relation column.
struct TVuvFullTextDefinition {
  char16_t IndexTable[45];
  char16_t Relation[41];
  char16_t FieldList[256];
  char16_t ExtendedCharSet[256];
  char16_t ContraIndex[256];
  bool ContraIndexIsAnsi;
  char16_t MaskField[41];
  std::int32_t MaxReference;
  std::int32_t WorkStep;
  bool UseExistingIndexTable;
  bool IncludeNewWords;
  bool ScanHtml;
  bool ScanRTF;
  bool MinimalMode;
  std::int32_t RecordsRead;
  std::int32_t SizeOfIndexTable;
  std::int32_t SizeOfRelTable;
};
static_assert(sizeof(TVuvFullTextDefinition) == 1820 && offsetof(TVuvFullTextDefinition, Relation) == 90 &&
              offsetof(TVuvFullTextDefinition, FieldList) == 172 &&
              offsetof(TVuvFullTextDefinition, ExtendedCharSet) == 684 &&
              offsetof(TVuvFullTextDefinition, ContraIndex) == 1196 &&
              offsetof(TVuvFullTextDefinition, ContraIndexIsAnsi) == 1708 &&
              offsetof(TVuvFullTextDefinition, MaskField) == 1710 &&
              offsetof(TVuvFullTextDefinition, MaxReference) == 1792 &&
              offsetof(TVuvFullTextDefinition, WorkStep) == 1796 &&
              offsetof(TVuvFullTextDefinition, UseExistingIndexTable) == 1800 &&
              offsetof(TVuvFullTextDefinition, MinimalMode) == 1804 &&
              offsetof(TVuvFullTextDefinition, RecordsRead) == 1808 &&
              offsetof(TVuvFullTextDefinition, SizeOfIndexTable) == 1812 &&
              offsetof(TVuvFullTextDefinition, SizeOfRelTable) == 1816);

struct TVuvFullTextIndexSpec {
  char16_t Name[41];
  char16_t Fields[1024];
  char16_t Separators[1024];
  char16_t Dictionary[41];
};

// A full-text search: the words (Expression) and what the server side of a search needs.
struct TVuvFullTextSearch {
  char16_t IndexTable[45];
  char16_t RelationList[256];
  char16_t Expression[256];
  char16_t ExtendedCharSet[256];
  char16_t Operators[4];
  std::int16_t Mask;
};
static_assert(sizeof(TVuvFullTextSearch) == 1636 && offsetof(TVuvFullTextSearch, RelationList) == 90 &&
              offsetof(TVuvFullTextSearch, Expression) == 602 &&
              offsetof(TVuvFullTextSearch, ExtendedCharSet) == 1114 &&
              offsetof(TVuvFullTextSearch, Operators) == 1626 && offsetof(TVuvFullTextSearch, Mask) == 1634);

static_assert(sizeof(TVuvTableUsage) == 276032 && offsetof(TVuvTableUsage, UserInfo) == 32);

// The flat column record is the relation's TVuvFieldSpec (Name up to 40, RangeOrFormula up to
// 255, SelectOrLink up to 2000 characters); it travels field by field.

using TVuvProgressFunc2 = std::function<std::int16_t(std::int32_t Position, std::int32_t Total, void* Param)>;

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
// Creates a table from flat records (columns, keys, checks, foreign keys) and opens and
// closes it once: 0, or -14 when it could not be created (the engine's message is the last
// error). No table stays open.
std::int16_t VuvSessCreateTable(std::int16_t SessHdl, const TVuvTableInfo& TableInfo, const char16_t* Password,
                                std::int16_t AFieldCount, const TVuvFieldSpec* AFieldSpecs, std::int16_t AKeyCount,
                                const TVuvKeySpec* AKeySpecs, std::int16_t ACheckCount,
                                const TVuvCheckSpec* ACheckSpecs, std::int16_t AIntegrityRuleCount,
                                const TVuvIntegrityRuleSpec* AIntegrityRuleSpecs);
// Checks a relation (0: every registered one) into a result table: a table handle on the
// results, named "CheckDatabase_Result"; -100 when the check answers 0 or less.
std::int16_t VuvSessCheckTable(std::int16_t SessHdl, std::int16_t RltnHdl, const TVuvProgressFunc& ProgFun);

// ---- Table cursors ----------------------------------------------------------------------------
// A cursor on an open relation in the first free slot: the table handle; -17 for an invalid
// relation handle, -2 when all 255 slots are taken, or the cursor's code when it cannot open
// (the slot is free again in every failing case).
std::int16_t VuvTableCreate(std::int16_t RltnHdl, const char16_t* Name);
std::int16_t VuvTableDelete(std::int16_t TableHdl);
std::int16_t VuvTableGetRltnHdl(std::int16_t TableHdl);
std::int16_t VuvTableGetRltnVersion(std::int16_t TableHdl);
// The definition serial of the cursor's relation: a number that changes whenever the relation's
// columns, table level or index list are (re)loaded or changed, and that no other definition of
// any relation in the process shares, so what a caller worked out from them (an index's
// description) may be kept by it. Served in this process only: 0 for a remote handle or an
// invalid one, and for a relation whose index files are another's (nothing can be kept then).
std::uint64_t VuvTableGetDefinitionSerial(std::int16_t TableHdl);
std::int16_t VuvTableCanModify(std::int16_t TableHdl);
std::int16_t VuvTableGetRltnName(std::int16_t TableHdl, char16_t* RltnName, std::int32_t MaxLen, bool FullName);
// The table's usage as its lock file tells it (one user and no counts without a lock file).
std::int16_t VuvTableGetUsage(std::int16_t TableHdl, TVuvTableUsage& TableUsage);
// Served in this process only: a remote handle answers -101.
std::int16_t VuvTableSetOnChange(std::int16_t TableHdl, TVuvTableCallback Callback);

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
// Two record numbers in the cursor's order: 0 the first comes first, 1 equal, 2 the second
// comes first; -16 for an unknown index. In index order (IndexName, or the current index when
// empty) a first record the cursor cannot reach answers 0, a second one 2. The cursor stays on
// its record.
std::int16_t VuvTableCompareBookmarks(std::int16_t TableHdl, const char16_t* IndexName, std::int32_t Bookmark1,
                                      std::int32_t Bookmark2);

// Records and editing.
std::int16_t VuvTableGetRecord(std::int16_t TableHdl, std::uint8_t* Buffer, std::int32_t RecBufSize);
std::int16_t VuvTableSetRecord(std::int16_t TableHdl, const std::uint8_t* Buffer, std::int32_t RecBufSize);
std::int32_t VuvTableGetRecordSize(std::int16_t TableHdl);
// On a cursor of a relation table opened for a record (VuvTableCreateRelTable), appends an
// entry linked to that record (VuvTableAppendLinked); otherwise a plain append.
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
std::int16_t VuvTableAppendLinked(std::int16_t LinkedHdl, std::int16_t PrimaryHdl);
// A cursor on the relation table of the relation column AFieldName, showing the entries of one
// record (RecordBuf, or the cursor's current record): the new table handle, whose appends
// take the record's link; -22 for a table without record ids, -10 for a column that is no
// relation column; 0 or less from creating the cursor.
std::int16_t VuvTableCreateRelTable(std::int16_t TableHdl, const std::uint8_t* RecordBuf, const char16_t* AFieldName);
// One entry (PrimAutoNo, OldAutoNo) of the relation table under TableHdl: added when OldAutoNo
// is 0 or less, changed to NewAutoNo, or removed when NewAutoNo is 0 or less. 0, the table's
// negative result, or -11 when the entry does not exist.
std::int16_t VuvTableChangeRelEntry(std::int16_t TableHdl, std::int32_t PrimAutoNo, std::int32_t OldAutoNo,
                                    std::int32_t NewAutoNo);
// Record ids: the cursor's current record buffer; the next id the table gives.
std::int16_t VuvTableSetAutoNo(std::int16_t TableHdl, std::int32_t AutoNo);
std::int32_t VuvTableGetAutoNo(std::int16_t TableHdl);
std::int16_t VuvTableSetNextRecordId(std::int16_t TableHdl, std::int16_t FieldNo, std::int32_t RecordId);

// Columns.
std::int16_t VuvTableGetNumFields(std::int16_t TableHdl);
std::int16_t VuvTableGetDataType(std::int16_t TableHdl, std::int16_t FieldNo);
std::int16_t VuvTableGetFieldSpec(std::int16_t TableHdl, std::int16_t Index, TVuvFieldSpec& FieldSpec);
std::int16_t VuvTableGetEnumValue(std::int16_t TableHdl, std::int16_t FieldNo, const char16_t* EnumStr);
std::int32_t VuvTableFindLinkedRecordId(std::int16_t TableHdl, std::int16_t FieldNo, const char16_t* IdInfo,
                                        std::int16_t& MatchKind);
// The display text of a linked record, cut at MaxLen characters.
std::int16_t VuvTableGetLinkInfo1(std::int16_t TableHdl, std::int16_t FieldNo, std::int32_t RecordId,
                                  char16_t* LinkInfo, std::int32_t MaxLen);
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
std::int16_t VuvTableSetSortOrder(std::int16_t TableHdl, const char16_t* SortOrder);
// The name of the order in force: "Nummer" (record numbers), "Markierung" (a list of
// records), or the index's name.
std::int16_t VuvTableGetAccess(std::int16_t TableHdl, char16_t* AccessName, std::int32_t TextLen);

// Filters and marks.
// A filter condition in SQL syntax (a null or empty text clears the user filter); Mode as
// the cursor's filters take it. 0; -44 with the engine's error as the last error.
std::int16_t VuvTableSetSQLFilter(std::int16_t TableHdl, const char16_t* SQLFilter, std::int16_t Mode, bool Background);
// The first record the cursor shows that meets the condition (SQL syntax): 1 found, 0 not,
// -44 for a condition that cannot be made.
std::int16_t VuvTableLocateRec3(std::int16_t TableHdl, const char16_t* SearchCondition, std::int16_t Mode);
std::int16_t VuvTableActivateFilter(std::int16_t TableHdl, bool Active);
std::int16_t VuvTableAddMark(std::int16_t TableHdl, std::int32_t RecordNo);
std::int16_t VuvTableRemoveMark(std::int16_t TableHdl, std::int32_t RecordNo);
std::int16_t VuvTableIsMarked(std::int16_t TableHdl, std::int32_t RecNo);
std::int16_t VuvTableUnmark(std::int16_t TableHdl);
std::int32_t VuvTableGotoMark(std::int16_t TableHdl, std::int32_t Delta, bool Restart);
std::int16_t VuvTableDeleteMarkedRecs(std::int16_t TableHdl, const TVuvProgressFunc& Prog, bool DoTrans);
// Full-text words as the cursor's filter: prepared (and worked out in the background) when no
// filter is in force, else in force at once. 0; -44 with the engine's error as the last error.
std::int16_t VuvTableSetWordFilter(std::int16_t TableHdl, const char16_t* FulltextIndexName, const char16_t* Words,
                                   std::int16_t Mode);
std::int32_t VuvTableMarkFullText(std::int16_t TableHdl, const TVuvFullTextSearch& FullTextSearch,
                                  std::uint16_t AndMarks, const TVuvProgressFunc& ProgressFunc);
// Positions the cursor on the record whose key on the index (the key of RecordBuffer, its
// first IndexItemCount levels) is found: the record number; 0 or less when not found (with
// ExactMatch false the nearest key counts); -16 for an unknown index.
std::int32_t VuvTableLocateRec2(std::int16_t TableHdl, const char16_t* IndexName, const std::uint8_t* RecordBuffer,
                                std::int32_t IndexItemCount, bool& ExactMatch);
std::int32_t VuvTableReplace(std::int16_t TableHdl, const char16_t* Selection, const char16_t* Replacement,
                             const TVuvProgressFunc& Prog, bool DoTrans);
std::int16_t VuvTableCheckReplacement(std::int16_t TableHdl, const char16_t* Replacement);
std::int16_t VuvTableLink(std::int16_t TableHdl, std::int16_t MasterTableHdl, std::int32_t RecNo,
                          const char16_t* AStaticLink, const char16_t* ASortBy);

// Locks: LockType 1 a read lock, any other a write lock; a TimeOut with non-zero low 16 bits
// waits as the table's lock policy allows, 0 tries once. 0, or -47 when refused.
std::int16_t VuvTableLock(std::int16_t TableHdl, std::int16_t LockType, std::int32_t TimeOut);
std::int16_t VuvTableUnlock(std::int16_t TableHdl, std::int16_t LockType);

// ---- Statements --------------------------------------------------------------------------------
// Statement procedures answer -104 for an invalid statement handle.
// A new statement on the session's open database at the first empty position of the statement
// list: its handle; -105 without an open database; -2 when all 255 positions are taken.
std::int16_t VuvSessCreateStatement(std::int16_t SessHdl);
// Deletes the statement; its position is given to the next statement created.
std::int16_t VuvStmtDelete(std::int16_t StmtHdl);
// The statement's text: 0; -59 for a syntax error (its row and column kept for
// VuvStmtGetErrorPos); -102 when an exception was raised (engine message 123 recorded).
std::int16_t VuvStmtSetSqlText(std::int16_t StmtHdl, const char16_t* SqlText);
// Declares a parameter with an engine column type code and a size: 0.
std::int16_t VuvStmtAddParam(std::int16_t StmtHdl, const char16_t* ParamName, std::int16_t ParamType,
                             std::int32_t ParamSpec);
std::int16_t VuvStmtClearParams(std::int16_t StmtHdl);
// A parameter's value from its text (ParamSize -1: null): 0; -43 for an unknown name or a
// text that does not convert.
std::int16_t VuvStmtSetParam(std::int16_t StmtHdl, const char16_t* ParamName, const char16_t* ParamValue,
                             std::int32_t ParamSize);
// Prepares with a cursor type (0 static, 1 key set, 2 live result; another value keeps the
// type asked before): 0; -64 when the statement cannot be prepared; -102 on an exception
// (engine message 123 recorded).
std::int16_t VuvStmtPrepare(std::int16_t StmtHdl, std::int16_t CursorType);
// Executes the prepared statement: the rows affected or a negative code; -102 on an exception
// (engine message 123 recorded).
std::int32_t VuvStmtExecute(std::int16_t StmtHdl);
std::int16_t VuvStmtUnprepare(std::int16_t StmtHdl);
// The row and column of the statement's last SQL error: 0.
std::int16_t VuvStmtGetErrorPos(std::int16_t StmtHdl, std::int32_t& Row, std::int32_t& Col);
// A table handle on the statement's result, in the order of the result's index when it has
// one; 0 when the statement has no result; a cursor's refusal as it is.
std::int16_t VuvStmtCreateResultTableHdl(std::int16_t StmtHdl);

// ---- Procedural programs and expressions ---------------------------------------------------------
// A token buffer holds compiled p-code: a 32-bit length n, then the n bytes; it must hold
// n + 4 bytes. The compiling procedures never write a buffer that cannot hold the code.
// Table handle lists name the tables whose columns a text may use (the first one's table
// primary); an empty list makes every table of the session's database available.

// Compiles an expression of the procedural language (for the context class) into Tokens:
// the column type of its value; -103 when the buffer of Size bytes cannot hold the code;
// -7 with the compiler's error (unit, line and position) as the last error; -101 for a list
// naming no local table; -105 without an open database.
std::int16_t VuvSessTokenize(std::int16_t SessHdl, std::int32_t ContextClassId,
                             const std::vector<std::int16_t>& TableHdls, std::uint8_t* Tokens,
                             const char16_t* Source, std::int32_t Size);
// Compiles a condition into Tokens: 0 (an empty text gives an empty buffer); -100 with the
// compiler's error as the last error; -103 when the buffer cannot hold the code; -101; -105.
std::int16_t VuvSessTokenizeSelection(std::int16_t SessionHdl, const std::vector<std::int16_t>& TableHdls,
                                      std::int32_t ContextClassId, std::uint8_t* Tokens, const char16_t* Source,
                                      std::int32_t BufferSize);
// A token buffer's code, when its length prefix is neither negative nor beyond the Size bytes
// of the buffer.
namespace flat {
bool ReadTokens(const std::uint8_t* Tokens, std::int32_t Size, AnsiString& Code);
}  // namespace flat
// Kept for the callers of the original interface: they have no effect.
void VuvSessLoadProgram(std::int16_t SessHdl, const char16_t* ProgramName);
void VuvSessSetContextClass(std::int16_t SessHdl, std::int32_t ContextClassId);
void VuvSessAddModule(std::int16_t SessHdl, const char16_t* ModuleName);

// ---- Relations ----------------------------------------------------------------------------------
// The open tables of a session's catalog by relation handle: -17 for an invalid handle (-105
// for VuvRltnActivateEditLocks); procedures that need a physical table answer -17 for any
// other relation.
std::int16_t VuvRltnClose(std::int16_t RltnHdl);
std::int16_t VuvRltnGetName(std::int16_t RltnHdl, char16_t* Name, std::int32_t TextLen, bool FullName);
std::int16_t VuvRltnGetTableInfo(std::int16_t RltnHdl, TVuvTableInfo& TableInfo);
// The record count; 0 when the relation answers a negative one.
std::int32_t VuvRltnRecordCount(std::int16_t RltnHdl);
std::int16_t VuvRltnGetRelationTableName(std::int16_t RltnHdl, const char16_t* FieldName, char16_t* TableName,
                                         std::int32_t MaxLen);
std::int16_t VuvRltnActivateEditLocks(std::int16_t RltnHdl, bool Value);
std::int16_t VuvRltnRecalcAutoInc(std::int16_t RltnHdl);
// The names of the index files, joined with ",".
std::int16_t VuvRltnGetIndexNames(std::int16_t RltnHdl, char16_t* Names, std::int32_t MaxLen);
// The index's description: 2 for the primary index, 1 for another unique one, 0 otherwise;
// -16 for an unknown name, -32 when its file cannot be opened.
std::int16_t VuvRltnGetIndexDesc(std::int16_t RltnHdl, const char16_t* Name, char16_t* Desc, std::int32_t MaxLen,
                                 bool Readable, bool IncludeLen);
std::int16_t VuvRltnGetRealIndexName(std::int16_t RltnHdl, const char16_t* IndexName, char16_t* RealIndexName,
                                     std::int32_t MaxLen);
// 0; -18 when the index could not be made (the engine's error is the last error).
std::int16_t VuvRltnCreateIndex(std::int16_t RltnHdl, const char16_t* Name, const char16_t* Desc, bool MustBeUnique,
                                std::int32_t Capacity, const TVuvProgressFunc& ProgFun);
// 0; -16 for an unknown name (no last error); -48 when the deletion fails.
std::int16_t VuvRltnDeleteIndex(std::int16_t RltnHdl, const char16_t* Name);
// Builds one index (or, for a null name, every index and those of the open relation tables)
// anew from the records: 0; -16; -100.
std::int16_t VuvRltnRefreshIndex(std::int16_t RltnHdl, const char16_t* IndexName, const TVuvProgressFunc& ProgFun);
std::int16_t VuvRltnGetCheckCount(std::int16_t RltnHdl);
// Index from 0; -16 outside.
std::int16_t VuvRltnGetCheckSpec(std::int16_t RltnHdl, std::int16_t Index, TVuvCheckSpec& CheckSpec);
std::int16_t VuvRltnGetIntegrityRuleCount(std::int16_t RltnHdl);
// Index from 1; -10 outside.
std::int16_t VuvRltnGetIntegrityRuleSpec(std::int16_t RltnHdl, std::int16_t Index,
                                         TVuvIntegrityRuleSpec& IntegrityRuleSpec);
// Changes a table's structure, level, collation, encryption, key and capacity in place: the
// columns from the flat records (No above 0 carries the old column of that number over), keys,
// checks (their brackets follow the level) and foreign keys. 0; -21 when refused (a level of 3
// or below with keys, checks or foreign keys: message 117; more columns than the map holds) or
// when the change fails; the table is unchanged then.
std::int16_t VuvRltnRestructure(std::int16_t RltnHdl, const TVuvTableInfo& TableInfo, const char16_t* NewKey,
                                std::int16_t AFieldCount, const TVuvFieldSpec* AFieldSpecs, std::int16_t AKeyCount,
                                const TVuvKeySpec* AKeySpecs, std::int16_t ACheckCount,
                                const TVuvCheckSpec* ACheckSpecs, std::int16_t AIntegrityRuleCount,
                                const TVuvIntegrityRuleSpec* AIntegrityRuleSpecs, const TVuvProgressFunc& ProgFun);

// Full-text indexes of a table (numbered from 1): their count; one's name, fields, dictionary
// and separators (-16 outside the count, -32 with only the name when its file cannot be
// opened); creating one (the table's result: 0, -18 or -32); refilling one (0; -16; -100 when
// the refill fails); deleting one (0; -16; -48; -105 for an invalid handle).
std::int16_t VuvRltnGetFullTextIndexCount(std::int16_t RltnHdl);
std::int16_t VuvRltnGetFulltextIndexSpec(std::int16_t RltnHdl, std::int16_t IndexNo,
                                         TVuvFullTextIndexSpec& FulltextSpec);
std::int16_t VuvRltnCreateFullTextIndex2(std::int16_t RltnHdl, const char16_t* Name, const char16_t* Fields,
                                         const char16_t* Dictionary, const char16_t* Separators,
                                         const TVuvProgressFunc2& ProgressFunc, void* ProgressParam);
std::int16_t VuvRltnRefreshFullTextIndex(std::int16_t RltnHdl, const char16_t* IndexName,
                                         const TVuvProgressFunc2& ProgressFunc, void* ProgressParam);
std::int16_t VuvRltnDeleteFulltextIndex(std::int16_t RltnHdl, const char16_t* IndexName);
// A full-text index of the older kind: the keywords of FieldList go into the keyword table
// IndexTable (an open relation of the session, else -17), linked through the relation column
// Relation (-10 with engine message 50 when it is missing or leads elsewhere; -17 when its
// relation table is not open). The sizes and the records read are filled in; the cursors on
// the keyword table move to their first record. 0; -100 when the build fails.
std::int16_t VuvRltnCreateFullTextIndex(std::int16_t RltnHdl, TVuvFullTextDefinition& FullTextDefinition,
                                        const TVuvProgressFunc& Progress);
// The keyword tables behind the relation columns (names without extension), each followed by
// a 0 unit, the list ended by another; cut at MaxLen with its last unit 0.
std::int16_t VuvRltnFullTextIndexGetIndexNames(std::int16_t RltnHdl, char16_t* Names, std::int32_t MaxLen);
// The relation columns that lead to the keyword table IndexHdl, each followed by a 0 unit.
std::int16_t VuvRltnFullTextIndexGetRelationNames(std::int16_t RltnHdl, std::int16_t IndexHdl, char16_t* Names,
                                                  std::int32_t MaxLen);

// The relation's parent in the catalog's link model, with the fields that link them (index
// descriptions, or the name of the relation column when the link goes through its relation
// table): the parent's relation handle; 0 without a parent; -103 when a text is longer than
// its maximum (nothing is copied then).
std::int16_t VuvRltnGetParentRltn(std::int16_t RltnHdl, char16_t* ParentFields, char16_t* ChildFields,
                                  std::int32_t ParentMaxLen, std::int32_t ChildMaxLen);
// The relation's link to MasterRltnHdl, asked with the master as the link model's primary
// relation (the former primary relation is restored on every path): 2 when the master is its
// parent, 1 for another parent, else the parent search's answer (0 or less); -105 for an
// invalid handle.
std::int16_t VuvRltnGetMasterLink(std::int16_t RltnHdl, std::int16_t MasterRltnHdl, char16_t* ParentIndexDesc,
                                  char16_t* ChildIndexDesc, std::int32_t ParentMaxLen, std::int32_t ChildMaxLen);

// ---- Export and import between a table cursor and an external table -----------------------------
// Column lists (TColumnList, the cursor's): entry i - 1 belongs to the cursor relation's column
// i. For an export it is the external table's column (from 1) that receives the column, for an
// import the one that supplies it; 0 or less leaves the column out.

enum TVuvBatchMode : std::uint8_t { tbmAppend = 0, tbmUpdate = 1, tbmAppendUpdate = 2, tbmCopy = 3, tbmDelete = 4 };

// Exports the records the cursor shows (those meeting Condition, in the table level's syntax,
// when one is given) into a new external table: the number exported. A break by the progress
// function answers the number exported so far with "Operation canceled" as the last error; -204
// when the condition cannot be made, the read locks cannot be had, a value cannot be read or the
// external table fails (the last error says why, its error line "Erfolgreich exportiert: <n>").
// The engine table is created on the session's catalog with the relation's level and columns.
std::int32_t VuvTableExportToVuv(std::int16_t TableHdl, const char16_t* PathName, const TColumnList& TargetColumns,
                                 const char16_t* Condition, const TVuvProgressFunc& ProgFun);
std::int32_t VuvTableExportToText(std::int16_t TableHdl, const char16_t* PathName, char Quote, char Separator,
                                  bool ColumnRow, TVuvCharSet CharSet, const TColumnList& TargetColumns,
                                  const char16_t* Condition, const TVuvProgressFunc& ProgFun);
std::int32_t VuvTableExportToDBase(std::int16_t TableHdl, const char16_t* PathName, TVuvCharSet CharSet,
                                   const TColumnList& TargetColumns, const char16_t* Condition,
                                   const TVuvProgressFunc& ProgFun);
std::int32_t VuvTableExportToXml(std::int16_t TableHdl, const char16_t* PathName, const TColumnList& TargetColumns,
                                 const char16_t* Condition, const TVuvProgressFunc& ProgFun);
// Imports every row of an external table into the cursor's relation in Mode: the number of
// records appended, replaced or deleted. The first row that fails ends the import (the rows
// before it stay) with ProblemCount 1 and -205, the last error's line "Erfolgreich importiert:
// <n>, Feld: <last value read>"; a break answers -205 with "Operation canceled"; -30 when the
// cursor may not modify its table. With KeepIds the record ids are taken from the rows.
std::int32_t VuvTableImportFromVuv(std::int16_t TableHdl, const char16_t* PathName, const char16_t* Key,
                                   const char16_t* Reserved, TVuvBatchMode Mode, const TColumnList& SourceColumns,
                                   const char16_t* Condition, bool ReservedFlag, bool KeepIds,
                                   const TVuvProgressFunc& ProgFun, std::int32_t& ProblemCount);
std::int32_t VuvTableImportFromText(std::int16_t TableHdl, const char16_t* PathName, TVuvBatchMode Mode, char Quote,
                                    char Separator, bool ColumnRow, TVuvCharSet CharSet,
                                    const TColumnList& SourceColumns, const char16_t* Condition, bool ReservedFlag,
                                    bool KeepIds, const TVuvProgressFunc& ProgFun, std::int32_t& ProblemCount);
std::int32_t VuvTableImportFromDBase(std::int16_t TableHdl, const char16_t* PathName, TVuvBatchMode Mode,
                                     TVuvCharSet CharSet, const TColumnList& SourceColumns, const char16_t* Condition,
                                     bool ReservedFlag, bool KeepIds, const TVuvProgressFunc& ProgFun,
                                     std::int32_t& ProblemCount);
