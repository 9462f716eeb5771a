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
#include "engine/storage/VuvCommonTypes.h"
#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvDefinitions.h"
#include "engine/storage/VuvIndexFile.h"
#include "engine/storage/VuvServices.h"
#include "engine/storage/ZazCryptor.h"
#include "engine/storage/ZazFileSystem.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/RtlString.h"

// An access path of a relation: an index number (0 to 50), or 100 and above for paths that are
// not index files (100 the native record order, 101 bookmarks); -1 none.
using TVuvSortNo = std::int16_t;
constexpr TVuvSortNo kNativeSortNo = 100;
constexpr TVuvSortNo kBookmarkSortNo = 101;

// Access types of ranges: by index, or by record number.
enum TVuvAccessType : std::uint8_t { tatIndex, tatRecordNo, tatBookmarks };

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
  virtual std::int16_t FindSortInfo(TVuvSortNo AccessId, const TVuvLongIndexInfo* SearchInfo,
                                    PVuvLongIndexInfo FoundInfo);
  virtual std::int16_t GetNativeSortInfo(std::int32_t RecordNo, PVuvLongIndexInfo SortInfo);
  // Navigation in native order; a number of 0 or less means none.
  virtual std::int32_t GetFirstRecordNo() = 0;
  virtual std::int32_t GetNextRecordNo(std::int32_t RecNo) = 0;
  virtual std::int32_t GetPrevRecordNo(std::int32_t RecNo) = 0;
  virtual std::int32_t GetLastRecordNo() = 0;
  virtual std::int16_t SetAutoNum(std::uint8_t* RecBuffer) = 0;
  virtual std::int16_t AdjustRecordId(std::uint8_t* RecBuffer) = 0;
  virtual void CancelAutoNum(std::int32_t RecordId) = 0;
  // A positive result is an engine error code.
  virtual std::int16_t ReadRecord(std::int32_t RecNo, std::uint8_t* RecBuffer) = 0;
  virtual std::int16_t InitRecord(std::uint8_t* RecBuffer, bool Preset) = 0;
  // The new record number, or a negative code.
  virtual std::int32_t AppendRecord(std::uint8_t* RecBuffer, TVuvBlobDataList& Blobs) = 0;
  virtual std::int16_t ReplaceRecord(std::uint8_t* RecBuffer, const std::uint8_t* OrigRecBuffer,
                                     TVuvBlobDataList& Blobs, std::int32_t RecNo);
  virtual std::int16_t DeleteRecord(std::uint8_t* RecBuffer, std::int32_t RecNo) = 0;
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
  const KeyColumn& keyColumn(std::int16_t ColumnNo);
  void forgetKeyColumns() { FKeyColumns.clear(); }
  std::vector<KeyColumn> FKeyColumns;

 private:
  // Sends a notification to a copy of the listener list, so that a listener that removes
  // itself (or another) meanwhile is neither skipped wrongly nor called after its removal.
  template <typename Send>
  void notifyListeners(Send send);
};
