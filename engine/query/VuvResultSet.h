#pragma once
// The relation a query produces. Each row is the list of the
// record numbers that the execution plan stood on when it found the row, one per table of the
// plan, and reading a row puts every table's accessor back on its record and computes the
// row's columns from them (data columns copied from their base columns, calculated columns
// calculated). A sort order sorts the rows once; a top count cuts the list. A full sort of
// narrow rows copied from the plan's tables also keeps each row's bytes as the sort found them,
// and reads the rows from those while no plan table changed (see ReadsCarriedRows). A result
// over one table can be edited as its table allows; a result over a join is read-only.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/query/VuvQueryExecPlan.h"
#include "engine/storage/DoubleLinkedList.h"
#include "engine/tables/VuvRelation.h"

class TVuvAccessorSet;
class TVuvCatalog;
class TVuvCalculation;
class TVuvSqlSortSpecificationList;
class TVuvSqlVariableList;

enum TCursorColumnKind : std::uint8_t {
  // A column copied from a table.
  qckData = 0,
  // A column computed by a calculation.
  qckCalculated = 1,
  // An aggregate filled by the grouping.
  qckAggregate = 2,
};

class TVuvColumnOrigin : public TObject {
 public:
  explicit TVuvColumnOrigin(TCursorColumnKind AKind, std::unique_ptr<TVuvCalculation> ACalculation = nullptr);
  ~TVuvColumnOrigin() override;

  TCursorColumnKind Kind;
  std::unique_ptr<TVuvCalculation> Calculation;
};

using TVuvColumnOrigins = std::vector<std::unique_ptr<TVuvColumnOrigin>>;

class TVuvResultSet : public TVuvRelation {
 public:
  // The sort number of reading by position, the only access path a result has.
  static constexpr TVuvSortNo kPositionSortNo = 100;
  // The largest number of rows a result answers to GetCapacity.
  static constexpr std::int32_t kCapacity = 100000;
  // A full sort carries the rows' bytes along with their keys when a row takes at most this
  // many bytes and the rows together at most kCarriedBytes (see ReadsCarriedRows).
  static constexpr std::int32_t kCarriedRowBytes = 256;
  static constexpr std::int64_t kCarriedBytes = std::int64_t{64} << 20;

  // The name is taken over: a temporary name made for the result is not copied.
  TVuvResultSet(TVuvCatalog* Catalog, String Name);
  ~TVuvResultSet() override;

  // ---- Set-up, in this order: variables, schema, accessors, sort order, plan, top count,
  // ---- then Open and Recalc ----
  void SetVariables(const TVuvSqlVariableList* Variables);
  // Engine error 117 for a calculated memo, blob or wide-memo column. The result takes both
  // lists; the columns are laid out packed.
  void SetSchema(std::vector<std::unique_ptr<TVuvColumnDef>> ColumnDefs, TVuvColumnOrigins ColumnOrigins);
  // The accessor set the plan reads through, owned until taken back (a set still held when
  // the result goes is freed with it).
  void SetAccessors(std::unique_ptr<TVuvAccessorSet> Accessors);
  // Hands the accessor set back; whoever takes it keeps it until the result is gone.
  std::unique_ptr<TVuvAccessorSet> TakeAccessors();
  // Items separated by ",", each an optional "-" (descending) and "$", optionally in braces:
  // a result column, a base column of a data column, "Table.Column", or a column number.
  // 0, or -50 with "Unknown identifier" recorded.
  std::int16_t SetSortOrder(const String& SortOrder);
  // The same order from a statement's sort items, each a column as SortItemColumn finds it.
  std::int16_t SetSortOrder(const TVuvSqlSortSpecificationList& Order);
  // The column one item of a sort order names (without its "-", "$" and braces), as
  // SetSortOrder finds it; 0 when none.
  std::int16_t SortItemColumn(const String& Item);
  // The plan (owned); every plan accessor reports its deletions to the result.
  void SetQueryExecutionPlan(std::unique_ptr<TVuvQueryExecutionPlan> Plan);
  void SetTopCount(std::int32_t Value) { FTopCount = Value; }
  void UpdateVariableValues(const TVuvSqlVariableList* Variables);
  void SetFullTextResult(TVuvRltnIdx RltnIdx, std::unique_ptr<TVuvFulltextResult> FullTextResult);

  // Runs the plan, sorts and cuts the rows: 0, or the negated code of the recorded error (the
  // rows are then empty).
  std::int16_t Recalc();
  // Runs the plan under the same read locks as Recalc without keeping any row: for every row
  // found, with the plan's accessors on it and its columns computed into Buffer (RecordSize()
  // bytes), OnRow is called; an answer of false ends the run early. OnEnd follows the last
  // row (also after an early end), still under the read locks. 0, or the negated code of the
  // recorded error when an accessor failed (OnEnd is then not called).
  std::int16_t StreamRows(std::uint8_t* Buffer, const std::function<bool()>& OnRow,
                          const std::function<void()>& OnEnd);
  // True when rows arrive with equal Key values side by side: the plan reads one table
  // through an index whose leading levels are the base columns of Key's levels (each a data
  // column of this result) in Key's order.
  bool ReadsGroupedBy(const TVuvSortDef* Key) const;
  // The table of a one-table plan that reads it through an index, with that index; nil otherwise.
  TVuvAccessor* IndexedLeaf(TVuvIndexNo& IndexNo) const;
  // True when every column is copied from one of the columns Fields of Accessor's table.
  bool CopiesOnly(const TVuvAccessor* Accessor, const std::vector<std::int16_t>& Fields) const;
  // The record number of every plan table's current row, in the plan's order.
  void CurrentRow(std::vector<std::int32_t>& Row) const;
  // Puts every plan accessor back on the row's record (before its first for 0).
  void PositionOnRow(const std::vector<std::int32_t>& Row) { positionOn(Row.data()); }

  TVuvColumnOrigin* GetColumnOrigin(std::int16_t FieldNo) const;
  TVuvAccessor* GetAccessor(TVuvRltnIdx RltnIdx) const;
  TVuvAccessorSet* GetAccessorSet() const { return FAccessors.get(); }
  TVuvRelation* GetPrimaryBaseRelation() const;
  TVuvQueryExecutionPlan* Plan() const { return FQEP.get(); }
  TVuvSqlVariableList* Variables() const { return FVariables.get(); }
  std::int32_t TopCount() const { return FTopCount; }
  const TVuvSortDef* SortDef() const { return FIndexDef.get(); }
  // True when the result can be edited and reads one table.
  bool IsLive();
  // True when the rows are read from the bytes the last sort carried with their keys, not
  // from their tables: the sort was a full one (no top count), every column a copy of a
  // column of one of the plan's tables (no calculation, no memo or blob), the rows within
  // the limits, and since the sort began no row of the result was added or dropped and none
  // of those tables told its listeners of a change (a write, a deletion, an append, emptying,
  // or taking in another session's writes): after any, the rows are read from the tables.
  bool ReadsCarriedRows() const;
  // The limits of carrying (kCarriedRowBytes and kCarriedBytes; lowered by tests only).
  void SetCarryLimits(std::int32_t RowBytes, std::int64_t TotalBytes);
  // Whether a full sort may carry the rows at all (by default it may). Off for a result whose
  // reader reads the plan's tables where each row read left them (a grouping's selection,
  // whose aggregates are calculated from the tables): reading a carried row moves no table.
  void SetRowsCarried(bool Allowed) { FRowsCarried = Allowed; }

  // ---- The relation ----------------------------------------------------------------------
  void ResetColumnDefs() override;
  bool Active() override { return FUsingRowList; }
  bool ReadOnly() override { return (FRights & 7) == 0; }
  bool Exclusive() override { return (FRights & 256) != 0; }
  String FullName() override { return FName; }
  String Name() override { return FName; }
  std::int16_t Level() override { return FTableLevel; }
  std::int32_t RecordSize() override;
  std::int32_t RecordCount() override { return FRowList->Count(); }
  std::int32_t ConstraintCount() override;
  TVuvCheckDef* GetConstraint(int Index) override;
  std::int32_t IntegrityRuleCount() override { return 0; }
  TVuvForeignKeyDef* GetIntegrityRule(int) override { return nullptr; }
  std::int16_t OpenRelationFiles(bool Force) override;
  void AnalyzeColumnDefs() override;
  std::int16_t CloseRelationFiles() override;
  std::int16_t InitIndex(const String& IndexName, TVuvSortDef* IndexDef) override;
  TVuvIndexFile* GetIndexFile(TVuvIndexNo Index) override;
  std::int16_t BeginRead(bool Wait) override;
  std::int16_t BeginUpgrade(bool Wait) override;
  std::int16_t BeginWrite(bool Wait) override;
  std::int16_t BeginExclusive() override;
  std::int16_t NewIndex(const String& IndexName, TVuvSortDef* IndexDef, std::int32_t Capacity,
                        const TVuvProgressFunc& ProgFun) override;
  void RemoveInd(TVuvIndexNo IndexNo) override;
  std::int32_t GetBlobLength(std::int16_t FieldNo, std::int32_t BlockIdx) override;
  std::int32_t GetMemoLength(std::int16_t FieldNo, std::int32_t BlockIdx) override;
  std::int16_t ReadMemoString(std::int16_t FieldNo, std::int32_t BlockIdx, std::int32_t MaxLen, bool SupressCrLf,
                              AnsiString& MemoStr) override;
  std::int16_t GetBlobType(std::int16_t FieldNo, std::int32_t BlockIdx) override;
  std::int16_t ReadBlobData(std::int16_t FieldNo, std::int32_t BlockIdx, AnsiString& BlobData) override;
  std::int16_t ReadBlobDataWide(std::int16_t FieldNo, std::int32_t BlockIdx, String& BlobData) override;
  TVuvSortDef* GetNativeSortDef() override { return FIndexDef.get(); }
  std::int16_t Check(TVuvRelation*, const TVuvProgressFunc&) override { return 0; }
  bool CanRealDelete() override { return true; }
  std::int16_t OpenForTranslate() override { return 0; }
  std::int16_t CloseForTranslate() override { return 0; }
  std::int16_t Setup(bool) override { return 0; }
  // Deletes the base records of every row (the last record number first); the count, or the
  // first failure (also after some rows were deleted).
  std::int32_t ClearDat() override;
  std::int16_t Flush(std::int32_t NewFileSize) override;
  void Undo() override;
  String GetBlobBaseDir(std::int16_t FieldNo) override;
  std::int16_t GetBaseField(std::int16_t AFieldNo, String& TableName, String& ColumnName) override;
  std::int32_t GetCapacity() override { return kCapacity; }
  // "", a number, "$Name", "Table.Column" (Table a base table's name, with or without the
  // extension of its file); -10 when nothing matches.
  std::int16_t FindColumn(const String& S, bool CaseSensitive) override;
  String GetPhysicalColumnName(std::int16_t AFieldNo) override;
  PVuvLongIndexInfo GetIndexWorkInfo(TVuvSortNo AccessId, int WorkInfoIndex) override;
  void MoveIndex(TVuvIndexNo, TVuvIndexNo) override;
  // 0 without rows; else the row found by binary search over the sorted rows with its key in
  // FoundInfo: 2 when its key equals the searched one, 1 otherwise.
  std::int16_t FindSortInfo(TVuvSortNo AccessId, const TVuvLongIndexInfo* SearchInfo,
                            PVuvLongIndexInfo FoundInfo) override;
  std::int16_t GetNativeSortInfo(std::int32_t RecordNo, PVuvLongIndexInfo SortInfo) override;
  std::int32_t GetFirstRecordNo() override;
  std::int32_t GetNextRecordNo(std::int32_t RecNo) override;
  std::int32_t GetPrevRecordNo(std::int32_t RecNo) override;
  std::int32_t GetLastRecordNo() override;
  std::int16_t SetAutoNum(std::uint8_t* RecBuffer) override;
  std::int16_t AdjustRecordId(std::uint8_t* RecBuffer) override;
  void CancelAutoNum(std::int32_t RecordId) override;
  std::int16_t ReadRecord(std::int32_t RecNo, std::uint8_t* RecBuffer) override;
  std::int16_t InitRecord(std::uint8_t* RecBuffer, bool Preset) override;
  std::int32_t AppendRecord(std::uint8_t* RecBuffer, TVuvBlobDataList& Blobs) override;
  std::int16_t ReplaceRecord(std::uint8_t* RecBuffer, const std::uint8_t* OrigRecBuffer, TVuvBlobDataList& Blobs,
                             std::int32_t RecNo, bool OrigIsStored = false) override;
  std::int16_t DeleteRecord(std::uint8_t* RecBuffer, std::int32_t RecNo) override;
  std::int16_t BerechneFormeln(std::uint8_t* ARecordPtr, TVuvCalculationPurposes Purposes) override;
  std::int32_t ReadNextRecordId() override { return 0; }
  std::int16_t WriteMemoString(std::uint8_t* ARecordPtr, std::int16_t FieldNo, const AnsiString& MemoStr) override;
  std::int16_t WriteBlobData(std::uint8_t* ARecordPtr, std::int16_t FieldNo, const AnsiString& BlobData) override;
  std::int16_t WriteBlobDataWide(std::uint8_t* ARecordPtr, std::int16_t FieldNo, const String& BlobData) override;
  std::int16_t DoGetLinkString(std::int32_t RecordId, String& Str) override;
  // A copy of IndexDef becomes the sort of a result without one (the rows are sorted again);
  // otherwise the sort must cover it. 100 (reading by position), or -1.
  TVuvSortNo FindIndex(const TVuvSortDef* IndexDef, TVuvIndexFindOptions Options, bool& Reverse) override;
  std::int16_t FindFtIndexNo(const TVuvColumnNoList&) override { return 0; }
  String GetRealIndexName(const String&) override { return String(); }
  std::int16_t GetFullTextIndexNo(const String&) override { return 0; }
  std::int16_t SearchFullText(const TVuvColumnArray& Columns, const String& SearchExpression,
                              TVuvFulltextResult* FulltextResult, std::int16_t Mode,
                              const TVuvProgressFunc& ProgressFun) override;
  std::int16_t NetUsers() override;
  std::int16_t CountReadLocks() override;
  std::int16_t CountWriteLocks() override;
  // Asks every relation of the plan once: 1 when one of them reloaded, a negative answer at once.
  std::int16_t CheckUpdate() override;
  std::int16_t EndRead() override;
  std::int16_t EndUpgrade() override;
  std::int16_t EndWrite() override;
  std::int16_t EndExclusive() override;
  std::int16_t CheckEdit(std::int32_t RecordNo, IRelationListener* ExcludedAccessor) override;
  std::int16_t SwitchEdit(std::int32_t RecNoFrom, std::int32_t RecNoTo) override;
  std::int16_t EndEdit(std::int32_t RecordNo) override;
  void UpdateTable(std::int64_t TableChangeCount, std::int32_t RecordCount, std::int16_t IndexCount) override;

 private:
  // The row at a position (1-based) as its record numbers; none outside.
  const std::int32_t* rowAt(std::int32_t RecNo);
  // Puts every plan accessor on the row's record (before its first for none).
  void positionOn(const std::int32_t* Row);
  // Computes the current combination into the buffer (with Only, just the columns it marks,
  // numbered from 1): 0, or the negated code of the last calculation error (the column then
  // stays null).
  std::int16_t computeRow(std::uint8_t* RecBuffer, const std::vector<bool>* Only = nullptr);
  // How computeRow fills each column when every column is a copy of a table column (or an
  // aggregate, left alone), as its general loop would: found once from the definitions, and
  // found again when this result's, a source table's or the plan's definitions changed.
  enum TColumnCopyMode : std::uint8_t {
    ccmZero,     // no table or no column: null (zero bytes)
    ccmBytes,    // the stored bytes as they are
    ccmInteger,  // an integer that differs only in its null byte, moved as stored
    ccmValue,    // through a value of the column's type
  };
  struct TColumnCopy {
    TVuvAccessor* Accessor;
    std::int32_t To, Size, From, FromSize;
    std::int16_t FieldNo, BaseFieldNo;
    TColumnCopyMode Mode;
    bool FromNullByte, ToNullByte;
  };
  struct TCopySource {
    TVuvAccessor* Accessor;
    TVuvRelation* Relation;
    std::uint64_t Serial;
  };
  // Whether the column copies still hold: the same definitions of this result, its plan and
  // the tables they read.
  bool columnCopiesHold() const;
  // Finds the column copies (FColumnCopiesUsable false when a column is calculated).
  void findColumnCopies();
  // computeRow's work by the column copies (with Only, just the columns it marks).
  std::int16_t copyColumns(std::uint8_t* RecBuffer, const std::vector<bool>* Only);
  // Makes the column copies be found again.
  void forgetColumnCopies() { FColumnCopiesSerial = 0; }
  // Copies the primary table's columns and the blobs into the primary accessor's record.
  std::int16_t copyToPrimary(const std::uint8_t* RecBuffer, TVuvBlobDataList& Blobs);
  std::int16_t refuseWrite();
  void attachDeletionReports(bool Attach);
  void recordDeleted(std::int32_t Pos, std::int32_t DeletedRecordNo, std::int32_t MovedRecordNo);
  std::int32_t rowSize() const { return FRowList->ItemSize(); }
  std::int32_t leafCount() const;
  TVuvAccessor* primaryAccessor() const;
  TVuvRelation* primaryRelation() const;
  TVuvRelation* baseRelation(std::int16_t FieldNo) const;
  std::int16_t runPlan(std::vector<std::int32_t>& Row);
  // The one table of the plan when everything the plan's run reads of its rows (the search
  // condition's columns and, with KeyColumns, those columns of the result) is held by the
  // index it is read through, in a form its entries give as the stored bytes: the run can
  // answer it from the entries with key-only reading on. Nil otherwise (a second table, a
  // filter, outer references, a function, a full-text or subquery predicate, a column the
  // index lacks).
  TVuvAccessor* entryAnsweredLeaf(const std::vector<bool>* KeyColumns) const;
  // Recalc's frame: plan initialised, read locks taken, Body run, errors recorded, locks given
  // back and the accessors left on their native order.
  std::int16_t underReadLocks(const std::function<std::int16_t(std::vector<std::int32_t>&)>& Body);
  // The negated code of a failed accessor move (recorded when it is not yet the last error).
  std::int16_t planError();
  void layOut();
  // Adds the level of one sort item to Def: 0, 1 when Def has every level it can hold (the
  // item is not added), or -50 with "Unknown identifier" recorded.
  std::int16_t addSortLevel(TVuvSortDef& Def, const String& Item, bool Descending);
  // Makes Def, complete, the result's order.
  void takeSortDef(std::unique_ptr<TVuvSortDef> Def);
  std::int32_t sortKeySize() const;
  // Whether a full sort may carry the rows (the conditions of ReadsCarriedRows on the
  // columns and the row's size).
  bool mayCarryRows();
  // Notes the plan's tables and their definitions as a sort that carries its rows begins, and
  // listens to those tables from then on.
  void noteCarrySources();
  // Keeps Count carried rows in their order (none for nil).
  void keepCarriedRows(std::unique_ptr<std::uint8_t[]> Rows, std::int32_t Count);
  // Drops the carried rows and stops listening to the plan's tables.
  void forgetCarriedRows();
  // A plan table told of a change: the carried rows go (the listening stays until forgotten).
  void carryBroken();
  // The carried bytes of the row at a position (from 1) while they still are the row's; nil
  // otherwise.
  const std::uint8_t* carriedRow(std::int32_t RecNo) const;
  void freeWorkInfos() { FIndexWorkInfos.clear(); }

  TVuvCatalog* FCatalog;
  String FName;
  std::int16_t FTableLevel = 6;
  std::int32_t FTopCount = 0;
  TVuvColumnOrigins FColumnOrigins;
  std::unique_ptr<TVuvAccessorSet> FAccessors;
  std::unique_ptr<TVuvSqlVariableList> FVariables;
  std::unique_ptr<TVuvQueryExecutionPlan> FQEP;
  // The accessors of the plan's tables in the plan's order.
  std::vector<TVuvAccessor*> FLeaves;
  std::unique_ptr<TVuvSortDef> FIndexDef;
  std::vector<std::vector<std::uint8_t>> FIndexWorkInfos;
  bool FUsingRowList = false;
  // Each row one Int32 record number per plan table, in the plan's order.
  std::unique_ptr<TDoubleLinkedList> FRowList;
  TVuvRltnIdxSet FReadLockRelations{};
  std::vector<std::uint8_t> FWorkRecord;
  std::vector<std::uint8_t> FWorkKey;
  // The column copies, found at this result's definition serial FColumnCopiesSerial (0: not
  // found) for plan FColumnCopiesPlan, with the tables they read at their serials.
  std::vector<TColumnCopy> FColumnCopies;
  std::vector<TCopySource> FCopySources;
  std::uint64_t FColumnCopiesSerial = 0;
  const TVuvQueryExecutionPlan* FColumnCopiesPlan = nullptr;
  bool FColumnCopiesUsable = false;
  // The rows of the last full sort in their order, FCarriedSize bytes each (FCarriedCount 0:
  // none), taken at the result's definition serial FCarriedDefinition from the plan's tables
  // FCarrySources (in the plan's order) at their definition serials. FCarryWatch listens to
  // those tables (FWatched) while the rows are kept; FCarryIntact stays true until one of them
  // tells of a change.
  struct TCarrySource {
    const TVuvRelation* Relation;
    std::uint64_t Definition;
  };
  class TCarryWatch : public IRelationListener {
   public:
    explicit TCarryWatch(TVuvResultSet& Owner) : FOwner(Owner) {}
    String GetTag() override { return u"CarriedRows"; }
    void RecordDeleted(std::int32_t, std::int32_t) override { FOwner.carryBroken(); }
    void RecordChanged(std::int32_t) override { FOwner.carryBroken(); }
    void RelationChanged() override { FOwner.carryBroken(); }
    void RelationEmptied() override { FOwner.carryBroken(); }
    void CanRemoveIndex(TVuvIndexNo, bool&) override {}
    void IndexRemoved(TVuvIndexNo) override {}
    bool IsEditing(std::int32_t) override { return false; }

   private:
    TVuvResultSet& FOwner;
  };
  TCarryWatch FCarryWatch{*this};
  std::vector<TVuvRelation*> FWatched;
  bool FCarryIntact = false;
  bool FRowsCarried = true;
  std::unique_ptr<std::uint8_t[]> FCarried;
  std::int32_t FCarriedCount = 0;
  std::size_t FCarriedSize = 0;
  std::uint64_t FCarriedDefinition = 0;
  std::vector<TCarrySource> FCarrySources;
  std::int32_t FCarryRowBytes = kCarriedRowBytes;
  std::int64_t FCarryBytes = kCarriedBytes;
};
