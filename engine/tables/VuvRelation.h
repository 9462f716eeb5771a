#pragma once
// The engine's abstract table: everything that can be read record by record through a record
// buffer. A relation fixes the interface that the base table, the alias relation and the query
// layer's result sets implement (properties, index management, table locks, memo and blob
// access, navigation by record number, reading and writing records, formulas, full-text search,
// change checks and record edit locks), and supplies to all of them the typed field access on
// record buffers, the computation and comparison of index keys, the management of index files,
// the names of a table and its files, and the list of listeners (accessors and alias relations)
// with the notifications sent to them.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/storage/VuvBookmarkList.h"
#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvCommonTypes.h"
#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvDefinitions.h"
#include "engine/storage/VuvIndexFile.h"
#include "engine/storage/VuvServices.h"
#include "engine/storage/ZazCryptor.h"
#include "engine/storage/ZazFileSystem.h"
#include "engine/tables/VuvIndexBuilder.h"
#include "engine/tables/VuvKeySearch.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/RtlString.h"

// An access path of a relation: an index number (0 to 50), or 100 and above for paths that are
// not index files (100 the native record order, 101 bookmarks); -1 none.
using TVuvSortNo = std::int16_t;
constexpr TVuvSortNo kNativeSortNo = 100;
constexpr TVuvSortNo kBookmarkSortNo = 101;

// Access types of ranges: by index, or by record number.
// tatNone: no path at all (an accessor that cannot navigate).
enum TVuvAccessType : std::uint8_t { tatIndex, tatRecordNo, tatBookmarks, tatNone };

// The column numbers of a full-text search.
using TVuvColumnArray = std::vector<std::int16_t>;

// The right bit that allows removing indexes other than temporary ones.
constexpr std::uint16_t kRightRemoveIndex = 8;

// A column value as the older generic access delivers it (GetRecordField).
enum : std::int16_t {
  gftNative = 0,
  gftInt32 = 1,
  gftDouble = 2,
  gftPChar = 3,
  gftShortString = 4,
  gftWideChar = 5,
  gftInt64 = 6,
};

class TVuvRelation;
class TVuvFulltextResult;

// A column's description for the flat interface.
struct TVuvFieldSpec {
  std::int16_t No = 0;
  String Name;              // up to 40 characters
  std::uint8_t Options = 0;
  String RangeOrFormula;    // up to 255 characters
  String SelectOrLink;      // up to 2000 characters
  std::int16_t FldType = 0;
  std::int32_t Param = 0;
  std::int16_t InternalPosition = 0;
  std::int16_t InternalSize = 0;
};

// What a relation tells the accessors and alias relations that work on it.
class IRelationListener {
 public:
  virtual ~IRelationListener() = default;
  virtual String GetTag() = 0;
  // Record RecNo was deleted; MovedRecNo, when not 0, is the record that now has number RecNo.
  virtual void RecordDeleted(std::int32_t RecNo, std::int32_t MovedRecNo) = 0;
  virtual void RecordChanged(std::int32_t RecNo) = 0;
  virtual void RelationChanged() = 0;
  virtual void RelationEmptied() = 0;
  // Clears Allowed when the listener uses the index.
  virtual void CanRemoveIndex(TVuvIndexNo IndexNo, bool& Allowed) = 0;
  // The index was removed: listeners renumber the indexes above it.
  virtual void IndexRemoved(TVuvIndexNo IndexNo) = 0;
  virtual bool IsEditing(std::int32_t RecNo) = 0;
};

using TVuvCheckReferentialIntegrityEvent =
    std::function<std::int16_t(TVuvRelation* Relation, TVuvForeignKeyDef* Rule, const std::uint8_t* NewRecBuffer)>;
using TVuvExecuteIntegrityRulesEvent =
    std::function<std::int16_t(TVuvRelation* Relation, const std::uint8_t* NewRecBuffer,
                               const std::uint8_t* OrigRecBuffer, bool Before)>;

class TVuvRelation : public TObject {
 public:
  explicit TVuvRelation(TVuvServices* Services);
  ~TVuvRelation() override;
  TVuvRelation(const TVuvRelation&) = delete;
  TVuvRelation& operator=(const TVuvRelation&) = delete;

  // ---- Virtual operations ---------------------------------------------------------------
  virtual void ResetColumnDefs();
  // The folder (with a trailing separator) of files of an index kind; empty here.
  virtual String GetFileFolder(TVuvIndexKind Kind);
  virtual TVuvEncryption* GetEncryption();
  virtual bool Active() = 0;
  virtual bool ReadOnly() = 0;
  virtual bool Exclusive() = 0;
  virtual String FullName() = 0;
  virtual String Name() = 0;
  virtual std::int16_t Level() = 0;
  virtual std::int32_t RecordSize() = 0;
  virtual std::int32_t RecordCount() = 0;
  virtual std::int32_t ConstraintCount() = 0;
  virtual TVuvCheckDef* GetConstraint(int Index) = 0;
  virtual std::int32_t IntegrityRuleCount() = 0;
  virtual TVuvForeignKeyDef* GetIntegrityRule(int Index) = 0;
  virtual void IndexListChanged(TVuvIndexNo IndexNo);
  // The physical open: files, column definitions and record buffer.
  virtual std::int16_t OpenRelationFiles(bool Force) = 0;
  virtual void AnalyzeColumnDefs();
  virtual std::int16_t CloseRelationFiles();
  virtual std::int16_t InitIndex(const String& IndexName, TVuvSortDef* IndexDef) = 0;
  virtual std::int16_t FirstIndexNo();
  virtual std::int16_t LastIndexNo();
  virtual std::int16_t IndexCount();
  virtual TVuvIndexFile* GetIndexFile(TVuvIndexNo Index) = 0;
  virtual std::int16_t BeginRead(bool Wait) = 0;
  virtual std::int16_t BeginUpgrade(bool Wait) = 0;
  virtual std::int16_t BeginWrite(bool Wait) = 0;
  virtual std::int16_t BeginExclusive() = 0;
  // Waits until no other session of the table builds an automatic index and keeps the others
  // from doing so until EndIndexBuild. Nests. A relation without other sessions has nothing
  // to wait for.
  virtual void BeginIndexBuild() {}
  virtual void EndIndexBuild() {}
  // Creates an index and fills it; -22 or -23 when the name is taken.
  virtual std::int16_t NewIndex(const String& IndexName, TVuvSortDef* IndexDef, std::int32_t Capacity,
                                const TVuvProgressFunc& ProgFun) = 0;
  // Forgets an index; its file is deleted by the caller.
  virtual void RemoveInd(TVuvIndexNo IndexNo) = 0;
  virtual String CalcIndexFileName(const String& IndexName);
  virtual void IndexAdded();
  virtual ZazFileSystem* GetIndexFileSystem(TVuvIndexKind Kind);
  virtual std::int32_t GetBlobLength(std::int16_t FieldNo, std::int32_t BlockIdx) = 0;
  virtual std::int32_t GetMemoLength(std::int16_t FieldNo, std::int32_t BlockIdx) = 0;
  virtual std::int16_t ReadMemoString(std::int16_t FieldNo, std::int32_t BlockIdx, std::int32_t MaxLen,
                                      bool SupressCrLf, AnsiString& MemoStr) = 0;
  virtual std::int16_t GetBlobType(std::int16_t FieldNo, std::int32_t BlockIdx) = 0;
  virtual std::int16_t ReadBlobData(std::int16_t FieldNo, std::int32_t BlockIdx, AnsiString& BlobData) = 0;
  virtual std::int16_t ReadBlobDataWide(std::int16_t FieldNo, std::int32_t BlockIdx, String& BlobData) = 0;
  // The order in which record numbers run.
  virtual TVuvSortDef* GetNativeSortDef() = 0;
  virtual bool IsSameTableName(const String& TableName);
  virtual std::int16_t Check(TVuvRelation* ReportRelation, const TVuvProgressFunc& ProgFun) = 0;
  // True when deleting removes a record physically, so that its number may then hold another.
  virtual bool CanRealDelete() = 0;
  virtual std::int16_t OpenForTranslate();
  virtual std::int16_t Setup(bool Force);
  virtual std::int16_t Close();
  virtual std::int16_t CloseForTranslate();
  virtual std::int32_t ClearDat() = 0;
  virtual std::int16_t Flush(std::int32_t NewFileSize) = 0;
  virtual void Undo() = 0;
  virtual String GetBlobBaseDir(std::int16_t FieldNo) = 0;
  virtual std::int16_t GetBaseField(std::int16_t AFieldNo, String& TableName, String& ColumnName) = 0;
  virtual std::int32_t GetCapacity() = 0;
  // The number of the first column named S; 0 when none.
  virtual std::int16_t FindColumn(const String& S, bool CaseSensitive);
  virtual String CalcRelTableFileName(const String& RelFieldName);
  virtual String GetPhysicalColumnName(std::int16_t AFieldNo);
  virtual PVuvLongIndexInfo GetIndexWorkInfo(TVuvSortNo AccessId, int WorkInfoIndex);
  virtual void MoveIndex(TVuvIndexNo IndexNoFrom, TVuvIndexNo IndexNoTo) = 0;
  virtual std::int16_t FindFirstIndexInfo(TVuvIndexNo IndexNo, PVuvLongIndexInfo Value);
  virtual std::int16_t FindNextIndexInfo(TVuvIndexNo IndexNo, PVuvLongIndexInfo Value);
  virtual std::int16_t FindLastIndexInfo(TVuvIndexNo IndexNo, PVuvLongIndexInfo Value);
  virtual std::int16_t FindPrevIndexInfo(TVuvIndexNo IndexNo, PVuvLongIndexInfo Value);
  // Index items read ahead by a walk forward (see FindNextIndexRun): valid while both numbers
  // stay as they were when the items were read. Lock 0: none may be kept now.
  struct TIndexRunStamp {
    std::uint64_t Lock = 0;
    std::uint64_t Tree = 0;
    bool operator==(const TIndexRunStamp&) const = default;
  };
  // Up to MaxCount items of index IndexNo that follow Value, into Dest (the index's item size
  // each, ItemSize bytes): what as many FindNextIndexInfo steps would answer now. Given only while this
  // session holds a lock of the table that no other session can write under; answers how many,
  // 0 when none can be given so (the caller steps with FindNextIndexInfo), or a negative error.
  virtual std::int32_t FindNextIndexRun(TVuvIndexNo IndexNo, const TVuvLongIndexInfo* Value, std::uint8_t* Dest,
                                        std::int32_t ItemSize, std::int32_t MaxCount, TIndexRunStamp& Stamp);
  // The numbers that items read ahead of index IndexNo were read under, as they are now.
  virtual TIndexRunStamp IndexRunStamp(TVuvIndexNo IndexNo);
  virtual std::int16_t FindSortInfo(TVuvSortNo AccessId, const TVuvLongIndexInfo* SearchInfo,
                                    PVuvLongIndexInfo FoundInfo);
  virtual std::int16_t GetNativeSortInfo(std::int32_t RecordNo, PVuvLongIndexInfo SortInfo);
  // Navigation in native order; a number of 0 or less means none.
  virtual std::int32_t GetFirstRecordNo() = 0;
  virtual std::int32_t GetNextRecordNo(std::int32_t RecNo) = 0;
  virtual std::int32_t GetPrevRecordNo(std::int32_t RecNo) = 0;
  virtual std::int32_t GetLastRecordNo() = 0;
  // Whether a record of that number is stored: 1 to RecordCount here; a table whose record
  // numbers are ids answers whether the id exists.
  virtual bool RecordExists(std::int32_t RecNo) { return RecNo >= 1 && RecNo <= RecordCount(); }
  // The first stored record number at or above RecNo (RecNo itself when it exists); 0 or less
  // when there is none.
  virtual std::int32_t FindRecordNo(std::int32_t RecNo) {
    if (RecNo < 1) RecNo = 1;
    return RecNo <= RecordCount() ? RecNo : 0;
  }
  virtual std::int16_t SetAutoNum(std::uint8_t* RecBuffer) = 0;
  virtual std::int16_t AdjustRecordId(std::uint8_t* RecBuffer) = 0;
  virtual void CancelAutoNum(std::int32_t RecordId) = 0;
  // A positive result is an engine error code.
  virtual std::int16_t ReadRecord(std::int32_t RecNo, std::uint8_t* RecBuffer) = 0;
  virtual std::int16_t InitRecord(std::uint8_t* RecBuffer, bool Preset) = 0;
  // The new record number, or a negative code.
  virtual std::int32_t AppendRecord(std::uint8_t* RecBuffer, TVuvBlobDataList& Blobs) = 0;
  // OrigIsStored: OrigRecBuffer holds the record exactly as it is stored now (the caller read
  // it and nothing has changed it since), so that the change need not read it again.
  virtual std::int16_t ReplaceRecord(std::uint8_t* RecBuffer, const std::uint8_t* OrigRecBuffer,
                                     TVuvBlobDataList& Blobs, std::int32_t RecNo, bool OrigIsStored = false);
  virtual std::int16_t DeleteRecord(std::uint8_t* RecBuffer, std::int32_t RecNo) = 0;
  // DeleteRecord with RecBuffer holding the record exactly as it is stored at RecNo (the caller
  // read it under the lock it holds for the delete), so that the delete need not read it again.
  virtual std::int16_t DeleteStoredRecord(std::uint8_t* RecBuffer, std::int32_t RecNo) {
    return DeleteRecord(RecBuffer, RecNo);
  }
  virtual std::int16_t BerechneFormeln(std::uint8_t* ARecordPtr, TVuvCalculationPurposes Purposes) = 0;
  virtual std::int32_t ReadNextRecordId() = 0;
  virtual std::int16_t WriteMemoString(std::uint8_t* ARecordPtr, std::int16_t FieldNo, const AnsiString& MemoStr) = 0;
  virtual std::int16_t WriteBlobData(std::uint8_t* ARecordPtr, std::int16_t FieldNo, const AnsiString& BlobData) = 0;
  virtual std::int16_t WriteBlobDataWide(std::uint8_t* ARecordPtr, std::int16_t FieldNo, const String& BlobData) = 0;
  // The identification text of the record with that id.
  virtual std::int16_t DoGetLinkString(std::int32_t RecordId, String& Str) = 0;
  // 100 when tifoIncludeSpecial is given and the native order serves the definition, else -1.
  virtual TVuvSortNo FindIndex(const TVuvSortDef* IndexDef, TVuvIndexFindOptions Options, bool& Reverse);
  virtual std::int16_t FindFtIndexNo(const TVuvColumnNoList& ColumnNos) = 0;
  virtual String GetRealIndexName(const String& IndexName) = 0;
  virtual std::int16_t GetFullTextIndexNo(const String& IndexName) = 0;
  virtual std::int16_t SearchFullText(const TVuvColumnArray& Columns, const String& SearchExpression,
                                      TVuvFulltextResult* FulltextResult, std::int16_t Mode,
                                      const TVuvProgressFunc& ProgressFun) = 0;
  virtual std::int16_t NetUsers() = 0;
  virtual std::int16_t CountReadLocks() = 0;
  virtual std::int16_t CountWriteLocks() = 0;
  // Reloads when another session changed the table.
  virtual std::int16_t CheckUpdate() = 0;
  virtual std::int16_t EndRead() = 0;
  virtual std::int16_t EndUpgrade() = 0;
  virtual std::int16_t EndWrite() = 0;
  virtual std::int16_t EndExclusive() = 0;
  virtual std::int16_t CheckEdit(std::int32_t RecordNo, IRelationListener* ExcludedAccessor) = 0;
  virtual std::int16_t SwitchEdit(std::int32_t RecNoFrom, std::int32_t RecNoTo) = 0;
  virtual std::int16_t EndEdit(std::int32_t RecordNo) = 0;
  virtual void UpdateTable(std::int64_t TableChangeCount, std::int32_t RecordCount, std::int16_t IndexCount) = 0;

  // Whether this session already holds at least a read lock of the table inside an operation
  // that has not ended (a Begin whose End has not come): a single index step taken then needs
  // no lock of its own, since nothing can lower the held lock before that End. False where it
  // is not known.
  virtual bool ReadLockHeld() { return false; }
  // Whether this session holds the table's write lock inside an operation that has not ended:
  // a change made then needs no upgrade lock of its own (it would only be counted), and
  // nothing another session does can come in before that End. False where it is not known.
  virtual bool WriteLockHeld() { return false; }
  // A number that changes whenever this session takes a lock of the table anew from the lock
  // file (others may have written before) or reloads what others wrote; 0 where not known.
  virtual std::uint64_t LockEpoch() { return 0; }

  // ---- Lock shortcuts -------------------------------------------------------------------
  std::int16_t CheckRead() { return BeginRead(false); }
  std::int16_t CheckUpgrade() { return BeginUpgrade(false); }
  std::int16_t CheckWrite() { return BeginWrite(false); }
  std::int16_t CheckExclusive() { return BeginExclusive(); }
  std::int16_t WaitRead() { return BeginRead(true); }
  std::int16_t WaitUpgrade() { return BeginUpgrade(true); }
  std::int16_t WaitWrite() { return BeginWrite(true); }

  // ---- Opening, names, listeners --------------------------------------------------------
  std::int16_t Open(bool Force);
  void SetRights(std::uint16_t Rights) { FRights = Rights; }
  void SetRltnIdx(TVuvRltnIdx RltnIdx) { FRltnIdx = RltnIdx; }
  TVuvRltnIdx RltnIdx() const { return FRltnIdx; }
  // The relation handle of (session handle, relation index).
  std::int16_t GetRltnHdl() const;
  std::int16_t ActivateEditLocks(bool Value);
  void AddAccessor(IRelationListener* Accessor);
  void RemoveAccessor(IRelationListener* Accessor);
  std::int32_t GetCountAccessors() const { return static_cast<std::int32_t>(FClientAccessors.size()); }
  IRelationListener* GetClientAccessor(int Idx) const;
  // False counts one disable up; True counts one down (when above 0), and reaching 0 tells
  // every listener RelationChanged.
  void EnableNotifications(bool Enabled);
  bool NotificationsEnabled() const { return FNotificationDisableCount <= 0; }
  void NotifyClientAccessors(std::int32_t RecNo, std::int32_t MovedRecNo);
  void NotifyRecordChanged(std::int32_t RecNo);
  void NotifyRelationChanged();
  void NotifyRelationEmptied();
  // The file name without folder, without its extension when that is ".dat" or ".tdbt".
  static String CalcStdTableName(const String& TableName);
  // The same name as a view into TableName, which must outlive it: look-ups by name make it
  // for every name they are given.
  static std::u16string_view StdTableNameView(const String& TableName);
  // From level 6: name without extension + "!rel_" + column + ".tdbt"; below: column + ".rel".
  static String CalcRelTableFileName(const String& TableStdName, const String& RelationColumnName,
                                     std::int16_t Level);
  void ColumnDefChanged();

  // ---- Index files -----------------------------------------------------------------------
  // Opens the index file of the number on demand; true when it is open afterwards.
  bool CheckIndexOpen(TVuvIndexNo IndexNo, bool CheckSize);
  // The same; raises EVuvEngine 9999 when the file is not open afterwards.
  void CheckIndexOpen(TVuvIndexNo IndexNo);
  TVuvIndexKind GetIndexKind(const String& IndexName);
  // The index number of a name; -36 (recorded) when there is none.
  std::int16_t GetIndexNo(const String& IndexName);
  // -3 primary, -2 identification, -1 record ids, 1 to 9 the n-th link column; 0 none.
  TVuvIndexNo GetSysIndexNo(std::int16_t IndexType);
  String CalcSysIndexName(std::int16_t IndexType);
  // The system index type a name stands for; -9999 for other names.
  std::int16_t GetSysIndexType(const String& IndexName);
  // The definition of a system index type; none where the table has nothing to index.
  std::unique_ptr<TVuvSortDef> CalcSysIndexDefinition(std::int16_t IndexType);
  String CalcTempIndexName(int N);
  // The number of a temporary index name; 0 for other names.
  int GetTempIndexNumber(const String& IndexName);
  std::int16_t CreateIndex(const String& IndexName, const String& IndexText, bool Unique, std::int32_t Capacity,
                           const TVuvProgressFunc& ProgFun);
  std::int16_t CreateIndex(TVuvSortDef* IndexDef, std::int32_t Capacity, const TVuvProgressFunc& ProgFun);
  std::int16_t CreateTempIndex(std::unique_ptr<TVuvSortDef> IndexDef);
  // Builds an index file from all records: a new file, or (Repair) the open one cleared.
  std::int16_t ErzeugeIndexFile(TVuvIndexNo IndexNo, std::int32_t Capacity, bool Repair, const TVuvProgressFunc& ProgFun);
  TVuvSortNo FindIndex(const TVuvSortDef* IndexDef, TVuvIndexFindOptions Options) {
    bool reverse = false;
    return FindIndex(IndexDef, Options, reverse);
  }
  // The index that serves a sort order text: -6 (no last error) when none does.
  std::int16_t FindIndex(const String& SortOrder, TVuvIndexFindOptions Options, bool Check, bool& Reverse);
  TVuvSortNo FindIndex(const String& SortOrder, TVuvIndexFindOptions Options, bool& Reverse);
  TVuvSortNo FindIndex(const String& SortOrder, TVuvIndexFindOptions Options) {
    bool reverse = false;
    return FindIndex(SortOrder, Options, reverse);
  }
  std::int32_t LocateRecord(const std::uint8_t* RecBuffer, TVuvIndexNo IndexNo);
  std::int32_t FindRecordId(std::int32_t RecordId);
  // MatchKind: 2 exact, 1 nearest key, 0 nothing found.
  std::int32_t FindIdInfo(const String& IdInfo, std::int16_t& MatchKind);
  std::int16_t SortBookmarks(const String& IndexExpression, TVuvBookmarkList& Bookmarks);
  void InsertRecordIntoBookmarks(std::int32_t RecNo, TVuvBookmarkList& Bookmarks, TVuvIndexNo IndexNo);
  std::int16_t CheckIndexRemovable(TVuvIndexNo IndexNo);
  void DropIndex(TVuvIndexNo IndexNo);
  bool PurgeUnusedIndexes();
  // Items of an index build are sorted in chunks of at most this many bytes.
  static constexpr std::int32_t kIndexChunkBytes = 41943040;

  // ---- Definition serial and column roles ------------------------------------------------
  // A number that changes whenever this relation's columns, their layout, its table level or
  // its index list are (re)loaded or changed (opening, closing, restructuring, adding a column,
  // adding or removing an index). Every serial is taken from one counter of the process, so no
  // two definitions of any relations share one: a cache of what follows from the definitions
  // keys on (relation, serial). An alias relation's index files are its base's: their changes
  // show in IndexFileOwner()'s serial.
  std::uint64_t DefinitionSerial() const { return FDefinitionSerial; }
  // The columns that per-record work looks for, gathered once per definition serial (in
  // column order, numbers from 1).
  struct TColumnRoles {
    std::uint64_t Serial = 0;
    // Columns with a calculation (whatever its purposes).
    std::vector<std::int16_t> Calculated;
    // Memo, blob and wide memo columns: their values are chains of blocks.
    std::vector<std::int16_t> Long;
    // Date and time-stamp columns that cannot be null: a new record gives them the first day.
    std::vector<std::int16_t> FixedDates;
  };
  const TColumnRoles& ColumnRoles() {
    if (FColumnRoles.Serial != FDefinitionSerial) gatherColumnRoles();
    return FColumnRoles;
  }

  // ---- Column metadata (field numbers from 1) ---------------------------------------------
  TVuvColumnDef* GetColumnDef(std::int16_t ColumnNo) const { return FColumnDefs[ColumnNo - 1]; }
  std::int16_t GetDataType(std::int16_t FieldNo) const { return GetColumnDef(FieldNo)->ColumnType(); }
  String GetFieldName(std::int16_t FieldNo) const { return GetColumnDef(FieldNo)->Name; }
  std::int32_t GetFieldPos(std::int16_t FieldNo) const { return GetColumnDef(FieldNo)->Position; }
  std::int32_t GetFieldSize(std::int16_t FieldNo) const { return GetColumnDef(FieldNo)->Size; }
  bool IsOptionSet(std::int16_t FieldNo, std::uint32_t Option) const {
    return (GetColumnDef(FieldNo)->Options & Option) != 0;
  }
  bool GetHasNullByte(std::int16_t FieldNo) const { return IsOptionSet(FieldNo, coHasNullByte); }
  bool GetCalculated(std::int16_t FieldNo) const { return IsOptionSet(FieldNo, coCalculated); }
  void GetFieldSpec(std::int16_t FieldNo, TVuvFieldSpec& FieldSpec);
  // Fills FieldSpec from the column and then clears option bit 0x02 of the column itself.
  static void ConvertColumnDefToFieldSpec(std::int16_t FieldNo, TVuvColumnDef* ColumnDef, std::int16_t TableLevel,
                                          TVuvFieldSpec& FieldSpec);
  // The name of enumeration value Value (1 to the item count); empty otherwise.
  String GetEnumString(std::int16_t FieldNo, std::int32_t Value) const;
  // The value of an enumeration name; 0 when unknown.
  std::int32_t GetEnumValue(std::int16_t FieldNo, const String& Str) const;
  // The linked (link column) or related (relation column) table's name; empty for other types.
  String GetLinkedTableName(std::int16_t FieldNo) const;

  // ---- Typed access: getters answer whether the value is assigned; setters store null when
  // Undefined is true ------------------------------------------------------------------------
  bool GetBoolean(const std::uint8_t* Buffer, std::int16_t FieldNo, bool& Value);
  void SetBoolean(std::uint8_t* Buffer, std::int16_t FieldNo, bool Value, bool Undefined);
  bool GetUInt8(const std::uint8_t* Buffer, std::int16_t FieldNo, std::uint8_t& Value);
  void SetUInt8(std::uint8_t* Buffer, std::int16_t FieldNo, std::uint8_t Value, bool Undefined);
  bool GetInt16(const std::uint8_t* Buffer, std::int16_t FieldNo, std::int16_t& Value);
  void SetInt16(std::uint8_t* Buffer, std::int16_t FieldNo, std::int16_t Value, bool Undefined);
  bool GetInt32(const std::uint8_t* Buffer, std::int16_t FieldNo, std::int32_t& Value);
  void SetInt32(std::uint8_t* Buffer, std::int16_t FieldNo, std::int32_t Value, bool Undefined);
  bool GetInt64(const std::uint8_t* Buffer, std::int16_t FieldNo, std::int64_t& Value);
  void SetInt64(std::uint8_t* Buffer, std::int16_t FieldNo, std::int64_t Value, bool Undefined);
  bool GetDouble(const std::uint8_t* Buffer, std::int16_t FieldNo, double& Value);
  void SetDouble(std::uint8_t* Buffer, std::int16_t FieldNo, double Value, bool Undefined);
  // Ticks of 100 ns (stored as minutes, milliseconds or ticks by the field's size).
  bool GetTicks(const std::uint8_t* Buffer, std::int16_t FieldNo, std::int64_t& Value);
  void SetTicks(std::uint8_t* Buffer, std::int16_t FieldNo, std::int64_t Value, bool Undefined);
  bool GetTimeStamp(const std::uint8_t* Buffer, std::int16_t FieldNo, TVuvTimeStamp& Value);
  void SetTimeStamp(std::uint8_t* Buffer, std::int16_t FieldNo, const TVuvTimeStamp& Value, bool Undefined);
  // A link is stored without null byte at every level, 0 for null.
  bool GetLink(const std::uint8_t* Buffer, std::int16_t FieldNo, std::int32_t& Value);
  void SetLink(std::uint8_t* Buffer, std::int16_t FieldNo, std::int32_t Value, bool Undefined);
  bool GetGuid(const std::uint8_t* Buffer, std::int16_t FieldNo, TGUID& Value);
  void SetGuid(std::uint8_t* Buffer, std::int16_t FieldNo, const TGUID& Value, bool Undefined);
  // Char and string columns; a char column holds the first character of the text (a blank
  // for an empty one).
  bool GetAnsiString(const std::uint8_t* Buffer, std::int16_t FieldNo, AnsiString& Value);
  void SetAnsiString(std::uint8_t* Buffer, std::int16_t FieldNo, const AnsiString& Value, bool Undefined);
  bool GetWideString(const std::uint8_t* Buffer, std::int16_t FieldNo, String& Value);
  void SetWideString(std::uint8_t* Buffer, std::int16_t FieldNo, const String& Value, bool Undefined);

  // ---- Block indexes, memos and blobs of a record ------------------------------------------
  std::int32_t GetBlockIdx(const std::uint8_t* Buffer, std::int16_t FieldNo, std::int32_t& BlockIdx);
  std::int32_t SetBlockIdx(std::uint8_t* Buffer, std::int16_t FieldNo, std::int32_t BlockIdx);
  std::int32_t GetMemoLength(const std::uint8_t* ARecordPtr, std::int16_t FieldNo);
  std::int16_t ReadMemoString(const std::uint8_t* ARecordPtr, std::int16_t FieldNo, AnsiString& MemoStr,
                              std::int32_t MaxLen, bool SupressCrLf);
  std::int32_t GetBlobLength(const std::uint8_t* ARecordPtr, std::int16_t FieldNo);
  std::int16_t GetBlobType(const std::uint8_t* ARecordPtr, std::int16_t FieldNo);
  std::int16_t ReadBlobData(const std::uint8_t* ARecordPtr, std::int16_t FieldNo, AnsiString& BlobData);
  std::int16_t ReadBlobDataWide(const std::uint8_t* ARecordPtr, std::int16_t FieldNo, String& BlobData);

  // ---- Record ids ----------------------------------------------------------------------
  // Without a record-id column: RecordId = the smallest Int32, -1; else 4.
  std::int32_t GetRecordId(const std::uint8_t* Buffer, std::int32_t& RecordId);
  // Without a record-id column -1; else 0 (null for ids below 1).
  std::int32_t SetRecordId(std::uint8_t* Buffer, std::int32_t RecordId);
  std::int32_t ReadRecordId(std::int32_t RecordNo);

  // ---- Values --------------------------------------------------------------------------
  std::int16_t GetValue(const std::uint8_t* Buffer, std::int16_t FieldNo, TVuvDataValue& Value,
                        const TVuvDataType* DataType);
  std::int16_t SetValue(std::uint8_t* Buffer, std::int16_t FieldNo, const TVuvDataValue& Value,
                        const TVuvDataType* DataType);
  // The store with the null, link, enumeration and conversion handling of the layers above.
  std::int16_t PutValue(std::uint8_t* Buffer, std::int16_t FieldNo, const TVuvDataValue& DataValue,
                        const TVuvDataType* DataType);
  std::int16_t CopyField(const std::uint8_t* FromRecordPtr, const TVuvColumnDef* FromColumnDef,
                         std::int16_t FromTableLevel, std::uint8_t* ToRecordPtr, std::int16_t ToFieldNo);
  bool RecordFieldsEqual(const std::uint8_t* RecordPtr1, const std::uint8_t* RecordPtr2);

  // ---- Texts: a missing text (none) stores null -----------------------------------------
  std::int16_t GetAsStringA(const std::uint8_t* Buffer, std::int16_t FieldNo, AnsiString& S);
  std::int16_t GetAsStringW(const std::uint8_t* Buffer, std::int16_t FieldNo, String& S);
  std::int16_t SetAsStringA(std::uint8_t* Buffer, std::int16_t FieldNo, const char* S, bool Undefined);
  std::int16_t SetAsStringA(std::uint8_t* Buffer, std::int16_t FieldNo, const AnsiString& S, bool Undefined) {
    return SetAsStringA(Buffer, FieldNo, S.c_str(), Undefined);
  }
  std::int16_t SetAsStringW(std::uint8_t* Buffer, std::int16_t FieldNo, const char16_t* S, bool Undefined);
  std::int16_t SetAsStringW(std::uint8_t* Buffer, std::int16_t FieldNo, const String& S, bool Undefined) {
    return SetAsStringW(Buffer, FieldNo, S.c_str(), Undefined);
  }

  // The older generic access: the field in one of the forms gftNative to gftInt64 in the
  // caller's buffer; Indicator 1 when assigned, 0 when null; -14 for a form the type lacks.
  std::int16_t GetRecordField(const std::uint8_t* ARecordPtr, std::int16_t FieldNo, std::int16_t GenericType,
                              void* Buffer, std::int32_t BufferLength, std::int16_t& Indicator);

  // ---- Link and relation columns --------------------------------------------------------
  std::int16_t GetLinkInfo(std::int16_t FieldNo, std::int32_t RecordId, String& LinkInfo);
  // Links to the record of the linked table whose identification key equals the text,
  // appending such a record when none matches exactly; the record id, or a negative code.
  std::int32_t SetLinkFromText(std::uint8_t* Buffer, std::int16_t FieldNo, const String* Str);
  // Links the record to the related records named by a "/"-separated text through the pair
  // table; 0, or the recorded error's negated code.
  std::int16_t SetRelationFromText(std::uint8_t* Buffer, std::int16_t FieldNo, const String* Text);

  // ---- Index definitions and items ------------------------------------------------------
  // Limits by table level: levels per definition, key size, length of an index expression.
  static std::int16_t GetMaxIndLevelCount(std::int16_t TableLevel) { return TableLevel >= 4 ? 256 : 10; }
  static std::int32_t GetMaxIndSize(std::int16_t TableLevel) { return TableLevel >= 4 ? 32767 : 512; }
  static std::int32_t GetMaxIndexExpressionLength(std::int16_t TableLevel) { return TableLevel >= 4 ? 255 : 40; }
  static bool CanIndexColumnType(std::int16_t ColumnType) {
    return ColumnType != ctMemo && ColumnType != ctBlob && ColumnType != ctRelation && ColumnType != ctWideMemo;
  }
  // The type under which a calculation's result is indexed at a table level; none when it
  // cannot be indexed.
  static const TVuvDataType* IndexableType(const TVuvDataType* ResultType, std::int16_t TableLevel);
  // A new definition from a text ("(...)" for a calculated one); a negative result frees it.
  std::int16_t CalcIndexDefinition(const String& IndexSpecification, bool Unique, std::unique_ptr<TVuvSortDef>& IndexDef);
  // Fills the levels of a definition from its source text.
  std::int16_t CalcIndexDefinition(TVuvSortDef* IndexDef);
  bool CheckIndexDefinition(TVuvSortDef* IndexDefinition);
  String CalcIndexSpecification(const TVuvSortDef* IndexDef, bool Readable, bool FieldNumbers, int WithSize,
                                bool Reverse) const;
  String GetIndexSpecification(TVuvIndexNo IndexNo, bool Readable, bool FieldNumbers, int WithSize, bool Reverse);
  // The item of a record: the key length in bytes, or negative.
  std::int32_t CalcIndexInfo(const std::uint8_t* RecBuffer, const TVuvSortDef* IndexDef, std::int32_t RecordNo,
                             PVuvLongIndexInfo IndexInfo);
  std::int32_t CalcIndexInfoC(const std::uint8_t* RecBuffer, const TVuvSortDef* IndexDef, std::int32_t RecordNo,
                              PVuvLongIndexInfo IndexInfo);
  std::int32_t CalcIndexInfoH(const std::uint8_t* RecBuffer, const TVuvSortDef* IndexDef, std::int32_t RecordNo,
                              PVuvLongIndexInfo IndexInfo);
  std::int16_t CalcRecordIdIndexInfo(std::int32_t RecordId, std::int32_t RecordNo, PVuvLongIndexInfo IndexInfo);
  // An item from a text of key values split at Separator; missing values sort first (or last)
  // among their equals.
  std::int16_t StringToIndex(TVuvIndexNo IndexNo, const String& Str, std::int32_t RecordNo, char16_t Separator,
                             PVuvLongIndexInfo IndexInfo);
  // A range bound: 0, -28 when the index cannot be opened, or 46 (no last error) for a
  // record number that is not an integer.
  std::int16_t CalcRangeInfo(TVuvAccessType AccessType, TVuvIndexNo IndexNo, const String& IndStr,
                             PVuvLongIndexInfo IndexInfo, char16_t Separator, bool First);
  // The lowest (Upper false) or highest item with the first LevelCount levels of the item.
  void CompleteIndexInfo(PVuvLongIndexInfo IndexInfo, TVuvIndexNo IndexNo, std::int16_t LevelCount, bool Upper);
  // Writes the key's values back into the columns of a record buffer.
  void WriteIndexInfo(TVuvIndexNo IndexNo, const TVuvLongIndexInfo* IndexInfo, std::uint8_t* Buffer);
  void IndString(const std::uint8_t* RecBuffer, TVuvIndexNo IndexNo, String& Str);
  bool GetValueFromIndex(TVuvIndexNo IndexNo, const TVuvLongIndexInfo* IndexInfo, std::int16_t FieldNo,
                         TVuvDataValue& Value);
  // The first level on FieldNo that holds the whole column (1-based), with Pos its offset in
  // the key: walked over IndexInfo's key when given, over the level sizes otherwise; -1.
  std::int16_t FindIndexField(std::int16_t FieldNo, TVuvIndexNo IndexNo, std::int32_t& Pos,
                              const TVuvLongIndexInfo* IndexInfo = nullptr);
  bool IsSortInfoNull(const std::uint8_t* RecordPtr, const TVuvSortDef* SortDef);
  // A SmallInt level on no column of the relation: the 16-bit mask that the fast link index
  // of a pair table keeps behind the linked record's number (compared as a SmallInt, 0 when
  // computed from a pair record, which has no mask).
  bool IsLinkMaskLevel(const TVuvSortLevel& Lv) const {
    return Lv.ColumnType == ctSmallInt && (Lv.ColumnNo < 1 || Lv.ColumnNo > ColumnCount());
  }

  // ---- Key comparison --------------------------------------------------------------------
  // Compares two stored values of a column type at this relation's table level: negative,
  // 0 or positive. DataSize1 and DataSize2 are the bytes each value occupies (null byte
  // included), FieldSize the column's size.
  std::int32_t CompareFields(const std::uint8_t* Value1, const std::uint8_t* Value2, std::int16_t DataType,
                             std::int32_t DataSize1, std::int32_t DataSize2, std::int32_t FieldSize,
                             bool HasNullByte, std::uint32_t LocaleId, TStrCmpOptions Options);
  // True when item X sorts before item Y; equal keys clear Unique and order by record number.
  bool IndexLess(const void* X, const void* Y, const TVuvSortDef* SortDef, TStrCmpOptions Options, bool& Unique);
  // The number of leading levels on which the keys of two items are equal.
  std::int32_t FindSortKeyDiff(const TVuvLongIndexInfo* Value1, const TVuvLongIndexInfo* Value2,
                               const TVuvSortDef* SortDef);
  bool IsSameIndexKey(const TVuvLongIndexInfo* Value1, const TVuvLongIndexInfo* Value2, const TVuvSortDef* IndexDef);
  // All levels equal and Value2 is a found item (its record number is not 0).
  bool IsSameIndexInfo(const TVuvLongIndexInfo* Value1, const TVuvLongIndexInfo* Value2, const TVuvSortDef* IndexDef);
  // 1 when the item lies outside the range (a missing bound is not tested), else 0.
  std::int16_t TestFilterRange(TVuvIndexNo IndexNo, const TVuvLongIndexInfo* RangeLowerIndexInfo,
                               const TVuvLongIndexInfo* RangeUpperIndexInfo, const TVuvLongIndexInfo* TestIndexInfo,
                               TStrCmpOptions Options);
  // The compare callback of the data files: the signed Int32 at each key's offset.
  static std::int16_t DataFileOnCompareKeys(const void* Key1, std::int32_t Offset1, const void* Key2,
                                            std::int32_t Offset2, const void* CompareInfo);
  // The compare callback of full-text trees: the word-prefixed text ignoring case, then the Int32 after it.
  static std::int16_t CompareFTKeys(const void* Key1, std::int32_t Offset1, const void* Key2, std::int32_t Offset2,
                                    const void* CompareInfo);
  // The tree and sorter callback comparing items of SortDef with IndexLess.
  TVglFun IndexCompareFunction(const TVuvSortDef* SortDef);
  std::unique_ptr<TVuvKeyOrder> BindKeyOrder(const TVuvSortDef* SortDef) { return FKeySearch.BindKeyOrder(SortDef); }
  // The relation whose index files these are (an alias reads those of its base).
  virtual TVuvRelation* IndexFileOwner() { return this; }
  // The bytes of an item of Size bytes that a comparison under SortDef reads (record number
  // included), by the text lengths stored in it; Size + 1 when a stored length claims more
  // than its level holds (a damaged item).
  std::int32_t IndexItemMeasure(const std::uint8_t* Item, std::int32_t Size, const TVuvSortDef* SortDef);
  // A byte prefix of an item whose order agrees with IndexLess (see TVuvKeySearch).
  bool IndexSortPrefix(const TVuvLongIndexInfo* Item, const TVuvSortDef* SortDef, std::uint8_t* Out) {
    return FKeySearch.IndexSortPrefix(Item, SortDef, Out);
  }
  // Whether every text of a record keeps within its column (its stored length claims no more
  // than the column holds).
  bool RecordTextsFit(const std::uint8_t* Record);
  // That measure for the items of an index file, by the definition the file holds at the time.
  TVuvItemSizeFunc IndexItemSizeFunction(TVuvIndexFile* File);

  // ---- Fields as properties -------------------------------------------------------------
  TVuvServices* Services() const { return FServices; }
  const String& StdName() const { return FStdName; }
  std::uint16_t Rights() const { return FRights; }
  bool HasMemo() const { return FHasMemo; }
  bool HasBlob() const { return FHasBlob; }
  std::int16_t RecordIdFieldNo() const { return FRecordIdFieldNo; }
  bool HasAuto() const { return FRecordIdFieldNo > 0; }
  bool HasRecordId() const { return FRecordIdFieldNo > 0; }
  const TVuvRltnIdxSet& BaseRelations() const { return FBaseRelations; }
  TVuvIndexNo InrIndexNo() const { return FInrIndexNo; }
  TVuvIndexNo IdIndexNo() const { return FIdIndexNo; }
  TVuvIndexNo PrimIndexNo() const { return FPrimIndexNo; }
  TVuvCalculationPurposes CalculationPurposes() const { return FCalculationPurposes; }
  bool UseEditLocks() const { return FUseEditLocks; }
  // The relation's own work buffer of RecordSize bytes; none while closed.
  std::uint8_t* RecBuffer() { return FRecBuffer.empty() ? nullptr : FRecBuffer.data(); }
  TVuvColumnDefs& ColumnDefs() { return FColumnDefs; }
  const TVuvColumnDefs& ColumnDefs() const { return FColumnDefs; }
  std::int16_t ColumnCount() const { return static_cast<std::int16_t>(FColumnDefs.Count()); }
  // The identification-index expression of the record-id column; empty without one.
  String IdIndexExpression() const;
  bool IdUnique() const;
  TVuvIndexFile* IndFiles(TVuvIndexNo Index) { return GetIndexFile(Index); }

  TVuvCheckReferentialIntegrityEvent FOnCheckReferentialIntegrity;
  TVuvExecuteIntegrityRulesEvent FOnExecuteInsertIntegrityRules;
  TVuvExecuteIntegrityRulesEvent FOnExecuteUpdateIntegrityRules;
  TVuvExecuteIntegrityRulesEvent FOnExecuteDeleteIntegrityRules;

  // The relation is the pair table of a relation column; cleared by Open.
  bool IsRelFile = false;
  bool HasLinkField = false;
  bool Temporary = false;
  TVuvRltnIdxSet DirectLinkSet{};

 protected:
  // Allocates the relation's work buffer of RecordSize bytes (zeroed).
  void AllocRecBuffer(std::int32_t Size);
  void FreeRecBuffer();
  // The relation of the same session with that relation index; none when there is none.
  TVuvRelation* SessionRelation(TVuvRltnIdx RltnIdx) const;
  // Writes a value of a data type into a column by the column's storage type (0 or -81).
  std::int16_t storeValue(std::uint8_t* Buffer, std::int16_t FieldNo, const TVuvDataValue& Value,
                          const TVuvDataType* DataType);
  // Records Code with its arguments as the session's last error; answers -Code.
  std::int16_t SetLastError(std::int16_t Code, std::initializer_list<FormatArg> Args = {});

  std::int32_t FNotificationDisableCount = 0;
  std::vector<IRelationListener*> FClientAccessors;
  TVuvServices* FServices;
  String FStdName;
  TVuvColumnDefs FColumnDefs;
  std::uint16_t FRights = 0;
  bool FUseEditLocks = true;
  std::int16_t FRecordIdFieldNo = 0;
  bool FHasMemo = false;
  bool FHasBlob = false;
  TVuvCalculationPurposes FCalculationPurposes = 0;
  std::vector<std::uint8_t> FRecBuffer;
  TVuvIndexNo FInrIndexNo = -1;
  TVuvIndexNo FIdIndexNo = -1;
  TVuvIndexNo FPrimIndexNo = -1;
  std::int16_t FLastIndexNo = -1;
  TVuvRltnIdxSet FBaseRelations{};
  bool FUpdating = false;
  TVuvRltnIdx FRltnIdx = 0;

  // What key comparison needs of a column, gathered once per column list.
  struct KeyColumn {
    std::int16_t Type;
    std::int32_t Size;
    bool HasNullByte;
    std::uint32_t LocaleId;
    TStrCmpOptions Options;
  };
  const KeyColumn& keyColumn(std::int16_t ColumnNo) {
    if (FKeyColumns.size() != static_cast<std::size_t>(FColumnDefs.Count())) gatherKeyColumns();
    return FKeyColumns[static_cast<std::size_t>(ColumnNo - 1)];
  }
  void gatherKeyColumns();
  static constexpr KeyColumn kLinkMaskColumn{ctSmallInt, 2, false, BuiltInLocaleId, 0};
  // Called whenever the columns or the level change; bound key orders see it by the stamp,
  // caches of the definitions by the serial.
  void forgetKeyColumns() {
    FKeyColumns.clear();
    ++FKeyStamp;
    definitionsChanged();
  }
  // Takes a new definition serial (see DefinitionSerial).
  void definitionsChanged() { FDefinitionSerial = nextDefinitionSerial(); }
  static std::uint64_t nextDefinitionSerial();
  void gatherColumnRoles();
  std::uint64_t FDefinitionSerial = nextDefinitionSerial();
  TColumnRoles FColumnRoles;
  std::vector<KeyColumn> FKeyColumns;
  std::uint32_t FKeyStamp = 0;
  // The chunk limit of index builds (kIndexChunkBytes; lowered by tests only).
  std::int32_t FIndexChunkBytes = kIndexChunkBytes;

  // Key comparison and search, and index definitions, items and index files: the relation's
  // operations of those kinds forward to these two, which reach back into the relation.
  friend class TVuvKeySearch;
  friend class TVuvIndexBuilder;
  TVuvKeySearch FKeySearch;
  TVuvIndexBuilder FIndexBuilder;

 private:
  // Sends a notification to a copy of the listener list, so that a listener that removes
  // itself (or another) meanwhile is neither skipped wrongly nor called after its removal.
  template <typename Send>
  void notifyListeners(Send send);
};

// A read lock for one short step (an index step, a search): taken only when the session does
// not hold one inside a running operation already. Result() is the negative answer of a lock
// that could not be taken, else 0.
class TVuvStepRead {
 public:
  explicit TVuvStepRead(TVuvRelation& Relation) : FRelation(Relation), FOwn(!Relation.ReadLockHeld()) {
    if (FOwn) FResult = Relation.WaitRead();
  }
  ~TVuvStepRead() {
    if (FOwn && FResult >= 0) FRelation.EndRead();
  }
  TVuvStepRead(const TVuvStepRead&) = delete;
  TVuvStepRead& operator=(const TVuvStepRead&) = delete;
  std::int16_t Result() const { return FResult; }

 private:
  TVuvRelation& FRelation;
  bool FOwn;
  std::int16_t FResult = 0;
};

// Ends a read lock of a relation when it goes, on every path.
class TVuvHeldRead {
 public:
  explicit TVuvHeldRead(TVuvRelation& Relation) : FRelation(Relation) {}
  ~TVuvHeldRead() { FRelation.EndRead(); }
  TVuvHeldRead(const TVuvHeldRead&) = delete;
  TVuvHeldRead& operator=(const TVuvHeldRead&) = delete;

 private:
  TVuvRelation& FRelation;
};
