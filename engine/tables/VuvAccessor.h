#pragma once
// The engine's record cursor: one object on one relation that keeps a position on an access
// path (record order, an index, or a bookmark list), a current record buffer read lazily and a
// work record buffer for appending and editing. It registers with its relation as a listener
// and follows deletions, moves, changes, emptying and index removal. Field values, memos and
// blobs (whole or in chunks), ranges, filters, bookmark operations and record copying between
// accessors work on the same object.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "engine/storage/VuvBookmarkList.h"
#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvDefinitions.h"
#include "engine/storage/ZazObjectWithInterfaces.h"
#include "engine/tables/VuvFulltextResult.h"
#include "engine/tables/VuvRelation.h"

enum TVuvEditState : std::uint8_t { esBrowse, esAppend, esEdit };
enum TVuvTakeOverMode : std::uint8_t { tomIgnore, tomMove, tomCopy };

// Pairs of field numbers: pair k copies source field FieldNos[0][k - 1] into destination
// field FieldNos[1][k - 1].
struct TVuvTransferVector {
  std::uint16_t Size = 0;
  std::int16_t FieldNos[2][1000] = {};
};

class TVuvAccessor;
using TVuvRecordDeletedEvent =
    std::function<void(TVuvAccessor* Sender, std::int32_t DeletedRecordNo, std::int32_t MovedRecordNo)>;
using TVuvRelationChangedEvent = std::function<void()>;
using TVuvRelationEmptiedEvent = std::function<void()>;

class TVuvAccessor : public ZazObjectWithInterfaces, public IRelationListener {
 public:
  // Counts above this many records are not walked under a filter or a range (-1 instead).
  static constexpr std::int32_t kMaxCountedRecords = 10000;
  static constexpr TVuvIndexNo kNoIndex = -1;

  TVuvAccessor(TVuvRelation* Relation, const String& Tag);
  // A new accessor on the other's relation, at BoT in record order, without a bookmark list.
  static std::unique_ptr<TVuvAccessor> CreateClone(TVuvAccessor* Accessor);
  // Unregisters; a pending edit or append is cancelled first (the edit lock and a reserved
  // record id are given back).
  ~TVuvAccessor() override;
  TVuvAccessor(const TVuvAccessor&) = delete;
  TVuvAccessor& operator=(const TVuvAccessor&) = delete;

  // ---- Properties -----------------------------------------------------------------------
  TVuvRelation* Relation() const { return FRelation; }
  TVuvServices* Services() const { return FRelation->Services(); }
  const String& Name() const { return FName; }
  void SetName(const String& Value) { FName = Value; }
  TVuvAccessType AccessType() const { return FCurrentAccessType; }
  TVuvIndexNo CurrentIndexNo() const { return FCurrentIndexNo; }
  bool Reverse() const { return FReverse; }
  std::int32_t RecordNo() const { return FCurrentRecordNo; }
  std::int32_t SequenceNo();
  TVuvEditState EditState() const { return FCurrentEditState; }
  PVuvLongIndexInfo CurrentIndexInfoPtr() { return info(FCurrentIndexInfo); }
  std::int32_t IndexInfoSize();
  bool ReadOnly() { return FRelation->ReadOnly(); }
  bool IsSequenced() const { return true; }
  bool IsUnidirectional() const { return false; }
  TVuvRltnIdx RltnIdx() const { return FRelation->RltnIdx(); }
  TVuvSortDef* CurrentSortDef();
  std::int32_t RecordCount();
  bool IsFiltered() const { return FFilter != nullptr; }
  TVuvCondition* Filter() const { return FFilter.get(); }
  TVuvBookmarkList* Bookmarks() const { return FBookmarks; }
  TVuvFulltextResult* FullTextResult() const { return FFullTextResult.get(); }
  TVuvBlobDataList& PendingBlobs() { return FPendingBlobs; }
  const TVuvDataType* GetDataType(std::int16_t ColumnNo) const { return FRelation->GetColumnDef(ColumnNo)->DataType; }
  // The value of field FieldNo (1-based): bound to the current buffer except for long columns.
  TVuvDataValue* GetField(std::int16_t FieldNo) { return &FFields[static_cast<std::size_t>(FieldNo - 1)]; }
  PVuvLongIndexInfo GetIndexWorkInfo(int Index);
  std::int32_t WorkRecordNo() const { return FWorkRecordNo; }

  TVuvRecordDeletedEvent OnRecordDeleted;
  TVuvRelationChangedEvent OnRelationChanged;
  TVuvRelationEmptiedEvent OnRelationEmptied;

  // ---- Navigation --------------------------------------------------------------------------
  void ToBoT();
  std::int16_t First();
  std::int16_t Last();
  std::int16_t Next();
  std::int16_t Prior();
  std::int16_t MoveBy(std::int32_t Delta);
  std::int32_t GotoRecord(std::int32_t RecordNo);
  std::int32_t GotoSequenceNo(std::int32_t SequenceNo);
  bool IsValidRecord();
  bool IsValidRecord(std::int32_t RecordNo, const std::uint8_t* RecBuffer, const TVuvLongIndexInfo* IndexBuffer);
  std::int16_t LocateRecord(TVuvIndexNo IndexNo, const String& IndexString, char16_t Separator);
  std::int32_t LocateRecord2(TVuvIndexNo IndexNo, const TVuvLongIndexInfo* IndexInfo, std::int16_t IndexItemCount,
                             bool& Exact);
  bool FindFirstCommonRecord(TVuvAccessor* Accessor, bool Move);
  void SetAccess(TVuvSortNo AccessId, bool Reverse);
  void SetAccess(TVuvAccessType AccessType, TVuvIndexNo IndexNo, bool Reverse);
  void Reset();

  // ---- Record buffers ----------------------------------------------------------------------
  std::uint8_t* RecordPtr();
  std::uint8_t* RecordPtrExc();
  void GetRecord(std::uint8_t* RecBuffer);
  void SetRecord(const std::uint8_t* RecBuffer);
  std::int16_t UpdateRecBuf();
  void InvalidateRecBuf() { FCurrentRecBufUpdated = false; }
  bool RecBufUpdated() const { return FCurrentRecBufUpdated; }
  std::uint8_t* SwitchRecBuffer(std::uint8_t* RecBuffer);
  void UnswitchRecBuffer(std::uint8_t* RecBuffer);
  // Reading from the index entries: while on, a record reached through index IndexNo is not
  // read; the buffer takes the bytes of the index's columns from the entry the path stands on
  // and its other columns keep whatever they held. For a reader that reads no other column.
  // Only an index of fixed-size, uncut, non-text columns of its table qualifies: false (and
  // off) otherwise. kNoIndex turns it off.
  bool SetKeyOnlyReading(TVuvIndexNo IndexNo);

  // ---- Editing -----------------------------------------------------------------------------
  std::int16_t Append();
  std::int16_t Edit();
  std::int16_t Post();
  void Cancel();
  std::int16_t InitRecord(bool Preset);
  std::int16_t AppendRecord();
  std::int16_t ReplaceRecord(const std::uint8_t* OrigRecBuffer);
  std::int16_t DeleteRecord();
  std::int16_t WriteTo(std::int32_t RecordNo);

  // ---- Saving and copying a position -------------------------------------------------------
  void Push();
  void Pop();
  void TakeOver(TVuvAccessor* Accessor, TVuvTakeOverMode Mode);

  // ---- Listener ------------------------------------------------------------------------------
  String GetTag() override { return FTag; }
  void RecordDeleted(std::int32_t DeletedRecordNo, std::int32_t MovedRecordNo) override;
  void RecordChanged(std::int32_t RecordNo) override;
  void RelationChanged() override;
  void RelationEmptied() override;
  void CanRemoveIndex(TVuvIndexNo IndexNo, bool& Allowed) override;
  void IndexRemoved(TVuvIndexNo IndexNo) override;
  bool IsEditing(std::int32_t RecordNo) override;

  // ---- Field values --------------------------------------------------------------------------
  std::int16_t GetValue(std::int16_t FieldNo, TVuvDataValue& DataValue, const TVuvDataType* DataType);
  std::int16_t GetLongValue(std::int16_t FieldNo, TVuvDataValue& DataValue, const TVuvDataType* DataType);
  std::int16_t SetValue(std::int16_t FieldNo, const TVuvDataValue& DataValue, const TVuvDataType* DataType);
  std::int16_t SetLongValue(std::int16_t FieldNo, const TVuvDataValue& DataValue, const TVuvDataType* DataType);
  std::int16_t PutFieldValue(std::int16_t FieldNo, const TVuvDataValue& Value, const TVuvDataType* DataType);
  std::int16_t GetFieldValue(std::int16_t Test, std::int16_t FieldNo, TVuvDataValue& Value);
  std::int16_t GetAsString(std::int16_t FieldNo, AnsiString& S);
  std::int16_t GetAsString(std::int16_t FieldNo, String& S);
  std::int16_t SetAsStringA(std::int16_t FieldNo, const AnsiString& S, bool Undefined);
  std::int16_t SetAsStringW(std::int16_t FieldNo, const String& S, bool Undefined);
  bool ReadInt32(std::int16_t FieldNo, std::int32_t& Value);
  void WriteInt32(std::int16_t FieldNo, std::int32_t Value, bool IsNull);
  std::int32_t GetRecordId();
  std::int16_t GetRecordId(std::int32_t& RecordId);
  void SetRecordId(std::int32_t RecordId);

  // ---- Memos and blobs -------------------------------------------------------------------------
  std::int16_t GetMemo(std::int16_t FieldNo, AnsiString& Memo, std::int32_t MaxLen);
  std::int16_t GetBlob(std::int16_t FieldNo, AnsiString& Data, std::int32_t MaxLen);
  std::int16_t GetWideMemo(std::int16_t FieldNo, String& Memo, std::int32_t MaxLen);
  std::int16_t SetMemo(std::int16_t FieldNo, const AnsiString& Memo);
  std::int16_t SetBlob(std::int16_t FieldNo, const AnsiString& Data) { return SetMemo(FieldNo, Data); }
  std::int16_t SetWideMemo(std::int16_t FieldNo, const String& Memo);
  // The value's size in bytes (a blob's data after its type), or a negative code.
  std::int32_t InitGetBlob(std::int16_t FieldNo, std::int32_t MaxSize, std::int16_t& BlobType);
  // 0, or -19 (nothing copied) when the chunk lies outside the value or no read is going on.
  std::int16_t GetBlobChunk(std::int32_t Start, std::int32_t Size, void* Data);
  void DoneGetBlob();
  std::int16_t InitSetBlob(std::int16_t FieldNo, std::int32_t Size);
  // 0, or -19 (nothing copied) when the chunk lies outside the value or no write is going on.
  std::int16_t SetBlobChunk(std::int32_t Start, std::int32_t Size, const void* Data);
  void DoneSetBlob();
  std::int64_t GetBlobSize(std::int16_t FieldNo);
  std::int16_t GetBlobType(std::int16_t FieldNo);
  bool HasPendingBlob(std::int16_t FieldNo);

  // ---- Ranges -----------------------------------------------------------------------------------
  void SetRange(TVuvIndexNo IndexNo, const TVuvLongIndexInfo* LowerBound, const TVuvLongIndexInfo* UpperBound);
  std::int16_t SetRange(TVuvIndexNo IndexNo, const String& LowerBound, const String& UpperBound, char16_t Separator);
  void ClearRange();
  bool HasRange();
  // Copies both bounds (the path's key size each) into the caller's buffers.
  void GetRange(PVuvLongIndexInfo LowerBound, PVuvLongIndexInfo UpperBound);

  // ---- Filter -------------------------------------------------------------------------------------
  void SetFilter(std::unique_ptr<TVuvCondition> Filter);
  std::unique_ptr<TVuvCondition> ExchangeFilter(std::unique_ptr<TVuvCondition> Filter);
  void SetBestAccess(TVuvCondition* Condition);

  // ---- Bookmarks ------------------------------------------------------------------------------------
  void SetBookmarks(std::unique_ptr<TVuvBookmarkList> Bookmarks);
  std::unique_ptr<TVuvBookmarkList> ExchangeBookmarks(std::unique_ptr<TVuvBookmarkList> Bookmarks);
  void BookmarksChanged();
  std::int16_t SortBookmarks(const String& SortOrder);
  void AppendBookmarks(TVuvCondition* Condition, TVuvAccessor* ReferenceAccessor, TVuvBookmarkList& Bookmarks);
  void RemoveBookmarks(TVuvCondition* Condition, TVuvBookmarkList& Bookmarks);
  void IntersectBookmarks(TVuvCondition* Condition, TVuvBookmarkList& Bookmarks);

  // ---- Full-text result -------------------------------------------------------------------------------
  void AddFullTextResult(std::unique_ptr<TVuvFulltextResult> FullTextResult);
  void ClearFullTextResults() { FFullTextResult.reset(); }

  // ---- Records from another accessor -------------------------------------------------------------------
  std::int16_t AssignFieldFrom(std::int16_t FieldNo, TVuvAccessor* Source, std::int16_t SourceFieldNo);
  std::int16_t AssignRecordFrom(TVuvAccessor* Source, bool CopyRecordId);
  std::int16_t AssignRecordFrom(TVuvAccessor* Source, const TVuvTransferVector& Mapping, bool CopyRecordId);
  std::int16_t TransferRecordFrom(TVuvAccessor* Source, const TVuvTransferVector& Mapping);
  std::int16_t AppendDuplicate();

 private:
  struct CloneTag {};
  TVuvAccessor(TVuvRelation* Relation, const String& Tag, CloneTag);
  void init();

  using KeyBuffer = std::vector<std::uint8_t>;
  static PVuvLongIndexInfo info(KeyBuffer& B) { return reinterpret_cast<PVuvLongIndexInfo>(B.data()); }
  static std::int32_t& recOf(KeyBuffer& B) { return info(B)->DateiVerweis; }
  TVuvLongIndexInfo* boundOrNull(KeyBuffer& B) { return recOf(B) != 0 ? info(B) : nullptr; }

  std::int16_t PathFirst();
  std::int16_t PathLast();
  std::int16_t PathNext();
  std::int16_t PathPrior();
  std::int16_t TestFilter();
  std::int16_t TestRange(const TVuvLongIndexInfo* Key);
  std::int32_t CalcSequenceNo();
  void AdjustKeyBuffers();
  void BindFields();
  void UnbindFields();
  void InitEmptyRecord(std::uint8_t* Buffer);
  std::int16_t InitDefaultRecord(std::uint8_t* Buffer);
  void DropWorkRecord();
  // The key of the current record on an index path (from RecordPtr), and in record order on a
  // relation with a native sort order (from RecordPtrExc).
  void rebuildCurrentKey(bool Raise);
  // Fills the current buffer from the current index entry under key-only reading: false when
  // that does not apply to the current record.
  bool fillFromKey();
  // One step of a bookmark path from the current entry (Forward: next).
  std::int16_t bookmarkStep(bool Forward);
  // Positions on the entry at Index of the bookmark list (a record > 0), or -19.
  std::int16_t positionOn(std::int32_t RecNo);
  TVuvIndexFile* pathIndexFile();
  // Whether key X sorts before key Y on the path's index (options 0): through the index's
  // bound order when it has one, else as the relation's IndexLess.
  bool pathLess(const TVuvLongIndexInfo* X, const TVuvLongIndexInfo* Y);
  bool recordExists(std::int32_t RecNo);

  std::int32_t FindPendingBlob(std::int16_t FieldNo) const;
  std::int32_t ObtainPendingBlob(std::int16_t FieldNo);
  void freeTransferEntry();
  // Walks the path from First, calling Visit for each record whose condition evaluates true;
  // the accessor returns to record order afterwards.
  void conditionWalk(TVuvCondition* Condition, const std::function<void()>& Visit);
  bool evaluate(TVuvCondition* Condition);

  TVuvRelation* FRelation;
  String FName;
  String FTag;
  TVuvAccessType FCurrentAccessType = tatRecordNo;
  TVuvIndexNo FCurrentIndexNo = kNoIndex;
  bool FReverse = false;
  std::unique_ptr<TVuvCondition> FFilter;
  // The list the bookmark path walks: the accessor's own, or a caller's while it is thinned.
  TVuvBookmarkList* FBookmarks = nullptr;
  std::unique_ptr<TVuvBookmarkList> FOwnBookmarks;
  std::unique_ptr<TVuvFulltextResult> FFullTextResult;
  KeyBuffer FRangeLowerBound;
  KeyBuffer FRangeUpperBound;
  std::int32_t FCurrentRecordNo = -1;
  std::int32_t FCurrentSequenceNo = -1;
  bool FCurrentRecBufUpdated = false;
  // The number whose record (the current one, or the one being edited) was deleted while
  // another one moved into it: standing on it, Edit, Post and Delete answer 19 until the
  // record is read again, so that nothing acts on a record its user never saw. -1: none.
  std::int32_t FReplacedRecordNo = -1;
  bool CurrentReplaced() const { return FReplacedRecordNo > 0 && FReplacedRecordNo == FCurrentRecordNo; }
  std::vector<std::uint8_t> FCurrentRecBuf;
  std::uint8_t* FCurrentRecPtr = nullptr;  // the current buffer, or one lent by SwitchRecBuffer
  std::vector<TVuvDataValue> FFields;
  std::int32_t FWorkRecordNo = -1;
  std::int32_t FWorkRecordId = 0;
  std::vector<std::uint8_t> FWorkRecBuf;
  std::uint8_t* FWorkRecPtr = nullptr;
  TVuvBlobDataList FPendingBlobs;
  std::int32_t FSavedRecordNo = -1;
  TVuvEditState FCurrentEditState = esBrowse;
  KeyBuffer FCurrentIndexInfo;
  std::vector<KeyBuffer> FSortInfoWorkBuffers;
  std::int16_t FBlobTransferFieldNo = 0;
  bool FBlobTransferWriting = false;
  bool FBlobTransferTransient = false;
  std::int32_t FPathKeySize = 0;
  // Key-only reading: the index, and where each of its levels lies in the entry and the record.
  struct KeyPiece {
    std::int32_t KeyPos;
    std::int32_t RecordPos;
    std::int32_t Size;
  };
  TVuvIndexNo FKeyOnlyIndexNo = kNoIndex;
  std::vector<KeyPiece> FKeyOnlyPieces;
  // A forward walk's read-ahead: items of index FRunIndexNo that follow one another, read in
  // one call under a lock held around the walk. Item FRunNext - 1 is the one the path last
  // stood on; the rest are handed out while the path still stands there and the relation's
  // stamp is as it was when they were read.
  std::int16_t nextIndexItem(PVuvLongIndexInfo Key);
  static constexpr std::int32_t kRunItems = 64;
  std::vector<std::uint8_t> FRun;
  std::int32_t FRunCount = 0;
  std::int32_t FRunNext = 0;
  std::int32_t FRunItemSize = 0;
  TVuvIndexNo FRunIndexNo = kNoIndex;
  TVuvRelation::TIndexRunStamp FRunStamp;
};
