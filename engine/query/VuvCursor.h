#pragma once
// The table cursor behind every open table handle of the flat interface: one object per
// handle, bound to one relation of one local session. It owns an accessor on that relation
// and adds what the flat interface needs above it: a handle in the process-wide slot table,
// navigation with the flat result codes, record copies in and out of caller buffers, blob and
// memo transfer, the choice of order (record number, marks or an index), the filters (a
// condition tested record by record, or records collected once into a list), full-text word
// filters, the marks and user ranges on the current index.
//
// Results follow the flat interface: 0 or a positive value for success, a negative code of
// the flat error table (flat:: in VuvEngErrors.h) for failure. Engine errors caught on the way
// are recorded as the session's last error.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/query/TplBase.h"
#include "engine/storage/VuvBookmarkList.h"
#include "engine/storage/VuvCommonTypes.h"
#include "engine/storage/VuvDefinitions.h"
#include "engine/storage/VuvIndexFile.h"
#include "engine/storage/ZazCriticalSection.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvAccessorSet.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvRelation.h"
#include "platform/rtl/RtlString.h"

// The kinds of filter of a cursor.
enum TVuvFilterKind : std::uint8_t {
  tfkNone = 0,         // no filter
  tfkIncremental = 1,  // the condition is the accessor's filter, tested as records are read
  tfkStatic = 2,       // the records that meet the condition and/or the words, collected once
  tfkBookmarks = 3,    // a given list of record numbers (the marks)
};

// Called when a record of the cursor's relation is deleted: (session handle, table handle,
// deleted record number, number of the record that moved into its place or 0).
using TVuvTableCallback =
    std::function<void(std::int16_t SessHdl, std::int16_t TableHdl, std::int32_t DeletedRecNo, std::int32_t MovedRecNo)>;

// Column numbers of an export: entry i - 1 names the source column that fills destination
// column i; 0 or less leaves that column empty.
using TColumnList = std::vector<std::int16_t>;

class TVuvCursor;
class TVuvQueryExecutionPlan;
// What a cursor keeps of its last master/detail link evaluation (VuvCursorLinks.cpp).
struct TVuvLinkMemo;

// Slots 1 to 255 of the process-wide table of cursors; a table handle is its slot number.
constexpr std::int16_t kMaxTableCursors = 255;

// The cursor of a local table handle; none for 0, negative handles, handles above 255 and
// empty slots.
TVuvCursor* TableCursors(std::int16_t TableHdl);
// The lock held while a free slot is searched and filled.
ZazCriticalSection& CursorSlotLock();
// Start-up: every slot empty.
void InitTableCursors();
// Shut-down: closes and frees every cursor still in a slot, slots 1 to 255 in order.
void CloseAllCursors();

class TVuvCursor : public TObject {
 public:
  // Bookmark-list operations of the mark modes.
  static constexpr std::int16_t kOpReplace = 1;
  static constexpr std::int16_t kOpRemoveMatches = 3;
  static constexpr std::int16_t kOpKeepMatches = 6;
  static constexpr std::int16_t kOpAddVisibleMatches = 7;
  static constexpr std::int16_t kOpIncremental = 15;
  // The initial capacity of a marks list.
  static constexpr std::int32_t kMarksCapacity = 10000;

  TVuvCursor(std::int16_t ATableHdl, TVuvLocalSession* Session, TVuvRltnIdx RltnIdx, const String& Name);
  // Not supported: raises engine error 187.
  static std::unique_ptr<TVuvCursor> CreateClone(std::int16_t ATableHdl, const TVuvCursor* Source);
  ~TVuvCursor() override;
  TVuvCursor(const TVuvCursor&) = delete;
  TVuvCursor& operator=(const TVuvCursor&) = delete;

  // ---- Handles ----------------------------------------------------------------------------
  // Stores the cursor in the first empty slot, which owns it from then on, and answers the
  // handle; 0 (the caller keeps the cursor) when all 255 slots are taken.
  static std::int16_t RegisterHandle(std::unique_ptr<TVuvCursor>& Cursor);
  // Empties the cursor's slot and hands the cursor back to the caller.
  std::unique_ptr<TVuvCursor> UnregisterHandle();

  // ---- Open and close (virtual slots 0 and 1) -------------------------------------------------
  virtual std::int16_t Open();
  virtual std::int16_t Close();
  void AttachTable();
  void RestoreTable(TVuvAccessorSet* Context);

  // ---- Editing (virtual slots 2 to 11) -----------------------------------------------------------
  virtual std::int16_t Append();
  virtual std::int16_t AppendDuplicate();
  // Appends a record whose link columns take the values of the current record of the cursor
  // PrimaryHdl (converted to the link columns' types): 0; -25 when the append is refused,
  // -19 for a handle without a cursor.
  virtual std::int16_t AppendLinked(std::int16_t PrimaryHdl);
  // Appends a record whose record-id index columns come from IdInfo, the key levels separated
  // by ",": 0; -25 when the append is refused or the text is no key of that index.
  virtual std::int16_t AppendWithIdInfo(const String& IdInfo);
  virtual std::int16_t AppendConfirm();
  virtual std::int16_t AppendCancel();
  virtual std::int16_t Edit();
  virtual std::int16_t EditConfirm();
  virtual std::int16_t EditCancel();
  virtual std::int16_t DeleteRecord();
  bool CanModify();
  bool IsEditingRecord(TVuvRltnIdx ARltnIdx, std::int32_t ARecordNo);

  // ---- Navigation ---------------------------------------------------------------------------------
  std::int16_t First();
  std::int16_t Last();
  std::int16_t MoveBy(std::int32_t Delta);
  std::int16_t Next() { return MoveBy(1); }
  std::int32_t SetRecordNo(std::int32_t ARecordNo);
  std::int32_t GetSequenceNo();
  std::int32_t SetSequenceNo(std::int32_t SequenceNo);
  bool IsSequenced();
  std::int32_t GetRecordNo();
  std::int32_t GetPhysicalRecordNo();
  std::int32_t GetRowCount();
  std::int32_t GetRecordCount();
  // 1 when the filters were recomputed, 0 when the cursor was not dirty, -31 when the records
  // of a static filter could not be collected (the filter keeps its list and stays dirty).
  std::int16_t Refresh(bool CheckNet);
  std::int16_t CheckModifications();

  // ---- Records and fields -------------------------------------------------------------------------
  std::int16_t GetRecord(std::uint8_t* ARecordPtr);
  std::int16_t SetRecord(const std::uint8_t* ARecordPtr);
  std::uint8_t* GetRecordPtr();
  std::int32_t GetRecordField(const std::uint8_t* ARecordPtr, std::int32_t AFieldNo, std::int16_t ADataType,
                              void* Buffer, std::int32_t BufferLength, std::int32_t& Indicator);
  std::int16_t SetFieldAsString(std::uint8_t* ARecordPtr, const String& AFieldName, const AnsiString& AString);
  std::int16_t SetFieldAsStringW(std::uint8_t* ARecordPtr, const String& AFieldName, const String& AString);
  std::int16_t GetCountFields();
  std::int32_t GetRecordSize();
  std::int16_t GetDataType(std::int16_t AFieldNo);
  String GetFieldName(std::int16_t AFieldNo);
  String GetPhysicalColumnName(std::int16_t AFieldNo);
  std::int16_t GetBaseField(std::int16_t AFieldNo, String& TableName, String& ColumnName);
  std::int32_t GetEnumValue(std::int16_t AFieldNo, const String& AEnumStr);
  std::int16_t GetFieldSpec(std::int16_t AFieldNo, TVuvFieldSpec& AFieldSpec);
  std::int16_t GetLinkInfo(std::int16_t FieldNo, std::int32_t RecordId, String& Str);
  const TVuvRltnIdxSet& GetBrowseFiles() const { return TableBrowseFiles; }
  bool RecordFieldsEqual(const std::uint8_t*, const std::uint8_t*) { return false; }

  // ---- Blobs and memos -------------------------------------------------------------------------------
  std::int32_t InitGetBlob(std::int16_t FieldNo, std::int32_t MaxSize, std::uint16_t& BlobType);
  std::int16_t GetBlobChunk(std::int32_t Start, std::int32_t Size, void* Blob);
  std::int16_t PerformGetBlob(void* Blob, std::int32_t Size);
  void DoneGetBlob();
  std::int16_t InitSetBlob(std::int16_t FieldNo, std::int32_t Size);
  std::int16_t SetBlobChunk(std::int32_t Start, std::int32_t Size, const void* Blob);
  void DoneSetBlob();
  std::int16_t SetBlob(std::int16_t FieldNo, const void* Blob, std::int32_t Size);

  // ---- Order --------------------------------------------------------------------------------------------
  std::int16_t SetAccess(const String& Name, bool SwitchMarks);
  std::int16_t SetIndex(const String& IndexName, bool Reverse);
  std::int16_t SetSortOrder(const String& SortOrder);

  // ---- Filters ----------------------------------------------------------------------------------------------
  // A filter by condition text: Mode's low four bits select the operation (1 static filter,
  // 15 incremental filter, 3, 6 and 7 marking), bits 4 to 6 the prepare options (16
  // case-insensitive, 32 jokers, 64 local formats and native jokers). An empty text means no
  // condition. A text that cannot be made into a condition raises its engine error (25 with
  // the parser's message for a syntax error; 187 for the procedural syntax, which filters do
  // not offer yet) and leaves the filters unchanged.
  void SetUserSqlFilter(const String& FilterExpression, TVuvExpressionSyntax Syntax, std::int16_t Mode,
                        bool Background);
  // The same operations with a condition that the caller made: it is prepared here for the
  // cursor's relation; a condition that cannot be prepared raises and leaves the filters
  // unchanged. None means no condition.
  void SetUserFilter(std::unique_ptr<TVuvContextCondition> Condition, std::int16_t Mode, bool Background);
  // A condition made from a filter text and prepared for the cursor's relation with Options.
  // It reads through a context of its own over one accessor: the cursor's own for an
  // incremental filter (tested as the cursor reads), else the catalog's default accessor of
  // the relation. Context and accessor set are freed with the condition. None for an empty
  // text; a text that cannot be made or prepared raises, with nothing left behind.
  std::unique_ptr<TVuvContextCondition> PrepareFilterCondition(const String& FilterExpression,
                                                               TVuvExpressionSyntax Syntax,
                                                               TVuvPrepareOptions Options, bool Incremental);
  // Condition, with a context of its own over one accessor (Reader, lent: the condition's record
  // buffer is the one Reader stands on), prepared for the cursor's relation with Options.
  // Raises what the preparation raises, with nothing left behind.
  std::unique_ptr<TVuvContextCondition> PrepareReadingThrough(std::unique_ptr<TVuvContextCondition> Condition,
                                                              TVuvAccessor* Reader, TVuvPrepareOptions Options);
  // The prepare options of a filter's mode bits.
  static TVuvPrepareOptions FilterOptions(std::int16_t Mode);
  // A full-text word filter (Mode is not used).
  void SetWordFilter(const String& AFilter, std::int16_t Mode, bool Background);
  std::int16_t ActivateFilter();
  void DeactivateFilter();
  void ClearUserFilter();
  TVuvFilterKind ActiveFilterKind() const { return FActiveFilterKind; }
  TVuvFilterKind UserFilterKind() const { return FUserFilterKind; }

  // ---- Marks --------------------------------------------------------------------------------------------------
  void AddMark(std::int32_t RecNo);
  void RemoveMark(std::int32_t RecNo);
  std::int16_t ToggleMark(std::int32_t RecNo);
  std::int16_t Unmark();
  void ClearMarks();
  bool IsMarked(std::int32_t RecNo);
  std::int32_t GetCountMarks();
  std::int32_t GetMarks(std::int32_t* Buffer);
  void GetMarks(TVuvBookmarkList& Bookmarks);
  std::int32_t GotoMark(std::int32_t Delta, bool Restart);
  std::int16_t SortMarks(const String& SortOrder);
  void ExchangeMarks(TVuvAccessor* Accessor);
  std::int16_t DeleteMarkedRecords(const TVuvProgressFunc& ProgressFunc, bool Transaction);
  // Not supported: raises engine error 187.
  std::int32_t Mark(const String& Expression, std::int16_t Mode, const TVuvProgressFunc& ProgressFunc);

  // ---- Ranges ----------------------------------------------------------------------------------------------------
  std::int16_t SetUserRange(const std::uint8_t* RangeLower, const std::uint8_t* RangeUpper,
                            std::int32_t FieldCountStart, std::int32_t FieldCountEnd);
  void ClearUserRange();
  void ApplyUserRange();

  // ---- Locate -------------------------------------------------------------------------------------------------------
  // Looks for the first record that meets the condition and that the cursor shows (its order,
  // filter and range), walking the condition's best path. Mode's bits 4 to 6 are prepare
  // options (16 case-insensitive, 32 jokers, 64 local formats); when its low four bits are 5
  // the cursor stays on the record found, otherwise it returns to its record. 1 found, 0 not,
  // -44 when preparing or evaluating raised (an engine error is recorded). Never raises.
  std::int16_t Locate(const String& FilterExpression, TVuvExpressionSyntax Syntax, std::int16_t Mode);
  // The same with a condition that the caller made (prepared here).
  std::int16_t Locate(std::unique_ptr<TVuvCondition> Condition, std::int16_t Mode);

  // ---- Master/detail links -------------------------------------------------------------------------------
  // Makes this cursor the detail of the cursor ParentHdl: it shows the records linked to the
  // master's record ParentRecNo, through StaticLink ("Detail[columns]=Master[columns]"; "[]"
  // marks a relation column; empty: the link the link model has between the tables), in the
  // order of SortBy (an index specification; empty: the link's order). ParentHdl 0 removes the
  // link. 0, or the negated code of the engine error recorded.
  std::int16_t SetLink(std::int16_t ParentHdl, std::int32_t ParentRecNo, const String& StaticLink,
                       const String& SortBy);
  // The record id that IdInfo names in the table behind the link or relation column FieldNo;
  // MatchKind 2 for an exact key, 1 for the nearest one. -10 for another column (error 49), -1
  // when the table is not open (error 88), -11 when nothing is found.
  std::int32_t FindLinkedRecordId(std::int16_t FieldNo, const String& IdInfo, std::int16_t& MatchKind);
  std::int16_t ParentTableHdl() const { return FParentTableHdl; }
  std::int32_t ParentRecNo() const { return FParentRecNo; }
  // The master's handle while the link model makes the master the detail's direct parent.
  std::int16_t PrimaryTableHdl() const { return FPrimaryTableHdl; }

  // ---- Search and replace, export ---------------------------------------------------------------------------
  // Runs the statement block ReplacementText (procedural language) on every record of the
  // relation that meets ConditionText (every record without one). The matching records are
  // fixed first, so that each is changed once whatever the block changes. ProgressFunc sees
  // (count mod 10000, 10000) after every 1000 records (a non-zero answer stops before the next
  // record) and (10000, 10000) at the end. The number of records changed; lock, read, edit, post
  // and block failures raise after the write lock is released. Transaction is not used.
  std::int32_t SearchAndReplace(const String& ConditionText, const String& ReplacementText,
                                const TVuvProgressFunc& ProgressFunc, bool Transaction);
  // Appends the records the cursor shows, in its order, to Destination (Mode 1): destination
  // column i receives source column SourceColumns[i - 1] converted to its type (memos and blobs
  // whole); entries of 0 or less and record-id columns stay as appended. The number of records
  // copied; a negative code for a lock, read, append or post failure. A break (the session's
  // cancel flag, the user break, or a non-zero answer of ProgressFunc at the start) stops before
  // the next record with error 114 recorded and answers the number copied. Other modes raise
  // engine error 187. Selection and Transaction are not used.
  std::int32_t ExportInto(TVuvAccessor* Destination, const String& Selection, const TColumnList& SourceColumns,
                          std::int32_t Mode, bool Transaction, const TVuvProgressFunc& ProgressFunc);

  // ---- Properties --------------------------------------------------------------------------------------------------
  std::int16_t TableHdl() const { return FTableHdl; }
  TVuvRltnIdx RltnIdx() const { return FRltnIdx; }
  std::int16_t DFNo() const { return FDFNo; }
  TVuvLocalSession* Session() const { return FSession; }
  TVuvAccessor* Accessor() const { return FAccessor.get(); }
  TVuvRelation* Relation() const { return FAccessor->Relation(); }
  const String& Sorting() const { return FSorting; }
  bool Dirty() const { return FDirtyFlag; }
  TVuvBookmarkList& Marks() { return *FUserBookmarks; }
  void SetOnChangeProc(TVuvTableCallback Value) { FOnChangeProc = std::move(Value); }

  TVuvRltnIdxSet TableSelFiles{};
  TVuvRltnIdxSet TableBrowseFiles{};
  bool IsRelTable = false;
  TVuvRltnIdxSet LockedFiles{};

 private:
  TVuvServices* services() const { return FSession->Services(); }
  TVuvCatalog* catalog() const { return FSession->Catalog(); }
  TVuvAccessor* defaultAccessor() const;
  bool validField(std::int32_t FieldNo) const;
  // Records the exception as the session's last error and answers its negated code.
  std::int16_t recordError(const EVuvEngine& E);
  [[noreturn]] void raiseRecorded(std::int16_t Result);

  // Accessor events.
  void RecordDeleted(TVuvAccessor* Sender, std::int32_t DeletedRecordNo, std::int32_t MovedRecordNo);
  void RelationChanged();
  void RelationEmptied();

  // Rebuilds order, filters, range and position from a reset accessor; raises engine errors.
  void RebuildAccess();
  // Fills the accessor's bookmark list with the detail records of the master's record ParentRecNo
  // (or, when the link model gives this relation no parent, chooses the SortBy index). Whatever
  // it sets up (temporary links, the model's primary relation, an alias, positions, read locks)
  // is undone on every way out. 0, or the negated code of the error recorded.
  std::int16_t EvaluateLink(std::int16_t ParentHdl, std::int32_t ParentRecNo, const String& SortBy,
                            const String& StaticLink);
  // Appends the two temporary links of the relation column ColumnText ("$" allowed) of Relation:
  // the relation's record id to the pair table's first column, the pair table's second column to
  // the related table's record id. 0, or -154 (recorded) for a column that is no relation column.
  std::int16_t AddRelationColumnLinks(TVuvRelation* Relation, const String& ColumnText);
  // EvaluateLink's work. Kept: on entry whether the link memo's answer may serve; set false
  // (nothing done) when the kept plan no longer fits under the read locks.
  std::int16_t evaluateLink(std::int16_t ParentHdl, std::int32_t ParentRecNo, const String& SortBy,
                            const String& StaticLink, bool& Kept);
  // The link's records of the master's record into List (read locks already held), through
  // Plan: built from the link model when empty, else run again as it was built.
  std::int16_t collectLinked(TVuvCursor* Master, TVuvRltnIdx MasterRltnIdx, std::int32_t ParentRecNo,
                             const TVuvSortDef* SortDef, TVuvBookmarkList& List,
                             std::unique_ptr<TVuvQueryExecutionPlan>& Plan);
  // Puts a filter in force (or none, kind tfkNone); with SaveActive the filter in force goes
  // to the user slot first. The record list is that of a static or bookmark filter.
  void ApplyFilter(TVuvFilterKind Kind, std::unique_ptr<TVuvContextCondition> Condition, bool SaveActive,
                   std::unique_ptr<TVuvBookmarkList> RecordList, const TVuvColumnNoList& Columns, const String& Words);
  // Recomputes the list of the static user filter (the marks) or of the active static filter;
  // 0, or a negative engine code when the records could not be collected (the list is kept
  // and the cursor stays dirty).
  std::int16_t RefreshUserFilter();
  std::int16_t RefreshActiveFilter();
  // The records of a static filter into List: Operation 1 starts from an empty list, 6 keeps
  // only the entries that match. Visible, when given, is the accessor whose records count.
  std::int16_t fillFilterList(TVuvCondition* Condition, const String& Words, const TVuvColumnNoList& Columns,
                              std::int16_t Operation, TVuvAccessor* Visible, TVuvBookmarkList& List);
  // Appends the records that meet the condition (every record without one) through the
  // catalog's default accessor (and, with Visible, that Visible can see); 0 or a negative
  // engine code.
  std::int16_t collectMatches(TVuvCondition* Condition, TVuvAccessor* Visible, TVuvBookmarkList& Into);
  // Keeps (Keep) or removes the entries of List that meet the condition.
  std::int16_t thinMatches(TVuvCondition* Condition, bool Keep, TVuvBookmarkList& List);
  void ApplyWordFilter(const String& Words, const TVuvColumnNoList& Columns, std::int16_t Operation,
                       TVuvBookmarkList& List);
  std::int16_t sortList(TVuvBookmarkList& List);
  void FollowPostedRecord(bool Edited);
  void InsertIntoFilterList(TVuvBookmarkList& List, bool Edited, std::int32_t RecNo);
  void RemoveFromFilterList(TVuvBookmarkList& List, bool Move, std::int32_t RecNo);
  bool meets(TVuvCondition* Condition);
  // After a confirmed append or edit: the next, else the previous, else the first record, else
  // before the first, when the accessor stands on no valid record.
  void repositionAfterPost();
  void prepareCondition(TVuvCondition* Condition, std::int16_t Mode);
  // The operation of a prepared condition (SetUserSqlFilter and SetUserFilter alike).
  void applyUserFilter(std::unique_ptr<TVuvContextCondition> Condition, std::int16_t Mode, bool Background);
  // Looks for the first shown record that meets a prepared condition.
  std::int16_t locatePrepared(std::unique_ptr<TVuvCondition> Condition, std::int16_t Mode);
  // An incremental filter's condition handed back by the accessor.
  static std::unique_ptr<TVuvContextCondition> contextCondition(std::unique_ptr<TVuvCondition> Condition);
  TVuvColumnNoList wordFilterColumns();

  TVuvLocalSession* FSession;
  TVuvRltnIdx FRltnIdx;
  std::int16_t FDFNo;
  std::unique_ptr<TVuvAccessor> FAccessor;
  TVuvTableCallback FOnChangeProc;
  bool FDirtyFlag = false;
  std::int16_t FTableHdl;
  std::int16_t FParentTableHdl = 0;
  std::int16_t FPrimaryTableHdl = 0;
  std::int32_t FParentRecNo = 0;
  String FStaticLink;
  String FSorting;
  TVuvFilterKind FActiveFilterKind = tfkNone;
  std::unique_ptr<TVuvContextCondition> FActiveCondition;
  String FActiveWordFilter;
  TVuvColumnNoList FActiveWordFilterColumns;
  TVuvFilterKind FUserFilterKind = tfkNone;
  std::unique_ptr<TVuvContextCondition> FUserCondition;
  String FUserWordFilter;
  TVuvColumnNoList FUserWordFilterColumns;
  std::unique_ptr<TVuvBookmarkList> FUserBookmarks;
  // The sort key of a linked record, kept between links (a key buffer is large).
  storage::IndexInfoPtr FLinkSortKey;
  // The link model's answer and the plan of the last link evaluation, with what they were made
  // from (shared only to keep the type private to the link code).
  std::shared_ptr<TVuvLinkMemo> FLinkMemo;
  // The list of the link before, emptied, kept with its storage for the next evaluation's
  // list (a detail following its master makes one at every move).
  std::unique_ptr<TVuvBookmarkList> FSpareLinkMarks;
  storage::IndexInfoPtr FUserRangeLower;
  storage::IndexInfoPtr FUserRangeUpper;
  TVuvRltnIdxSet FBaseFiles{};
};
