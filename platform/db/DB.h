#pragma once
// The dataset framework: datasets, data sources, data links and connections.
//
// TDataSet is the abstract dataset: the state machine (inactive, browse, edit, insert,
// key editing, calculating, filtering), navigation, editing with its before/after events
// and error events, bookmarks, calculated and lookup fields, filters, searches, and a ring
// of record buffers around the active record that data links (grids, edits, master/detail
// links) look into. A concrete dataset (a table, a query, an in-memory list) supplies the
// records through the protected Internal* operations and the record-buffer operations.
//
// The record-buffer ring: Buffers(0 .. RecordCount()-1) hold consecutive records, the
// active record is Buffers(ActiveRecord()); the ring is as large as the largest
// BufferCount of the data links attached through data sources (at least 1), so that a
// grid showing ten rows sees ten consecutive records while the dataset scrolls.
//
// A descendant must call Close() (after Destroying()) in its own destructor: closing
// calls the descendant's operations, which no longer exist in the base destructor.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/db/DbError.h"
#include "platform/db/DbFields.h"
#include "platform/db/DbVariant.h"

class TDataSource;
class TDataLink;

enum TDataSetState {
  dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue,
  dsOldValue, dsCurValue, dsBlockRead, dsInternalCalc, dsOpening
};

enum TDataEvent {
  deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange,
  deUpdateRecord, deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange,
  deFocusControl, deParentScroll, deConnectChange, deReconcileError, deDisabledStateChange
};

enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : std::uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TResyncModeItem { rmExact, rmCenter };
using TResyncMode = rtl::Set<TResyncModeItem>;
enum TDataAction { daFail, daAbort, daRetry };
enum TLocateOption { loCaseInsensitive, loPartialKey };
using TLocateOptions = rtl::Set<TLocateOption>;
enum TFilterOption { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = rtl::Set<TFilterOption>;

using TRecordBuffer = std::uint8_t*;
// A bookmark: the dataset's identification of a record; empty = none.
using TBookmark = std::vector<std::uint8_t>;

using TDataSetNotifyEvent = std::function<void(TDataSet* DataSet)>;
using TDataSetErrorEvent = std::function<void(TDataSet* DataSet, EDatabaseError& E, TDataAction& Action)>;
using TFilterRecordEvent = std::function<void(TDataSet* DataSet, bool& Accept)>;

// Is the state one in which the active record is being changed (edit, insert, key editing)?
bool IsEditState(TDataSetState State);

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* AOwner);
  ~TDataSet() override;
  String ClassName() const override { return u"TDataSet"; }

  // --- Opening and closing
  bool Active() const { return FState != dsInactive && FState != dsOpening; }
  // While loading only remembers the value (Loaded opens).
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return FState; }
  // Raises "Cannot perform this operation on a closed dataset" / "... on an open dataset".
  void CheckActive() const;
  void CheckInactive() const;

  // --- Navigation
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves Distance records (negative: backwards); answers how many it moved.
  int MoveBy(int Distance);
  bool Bof() const { return FBOF; }
  bool Eof() const { return FEOF; }
  bool IsEmpty() const { return FActiveRecord >= FRecordCount; }
  // Re-reads the records from the current one (Refresh keeps the current record).
  void Refresh();
  // Rebuilds the buffer ring around the cursor's record: rmExact insists that the record
  // still exists ("Record not found"), rmCenter puts it in the middle of the ring.
  void Resync(TResyncMode Mode);

  // --- Editing
  void Insert();
  void Append();
  void Edit();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Insert (Append) a record with Values for the first fields, then Post.
  void InsertRecord(const std::vector<Variant>& Values);
  void AppendRecord(const std::vector<Variant>& Values);
  // Assigns Values to the first fields (unassigned values are left alone).
  void SetFields(const std::vector<Variant>& Values);
  void ClearFields();
  // Posts a modified record or cancels an unmodified one.
  void CheckBrowseMode();
  // Lets data-aware controls write their pending edits into the record.
  void UpdateRecord();
  bool Modified() const { return FModified; }
  bool CanModify() const { return const_cast<TDataSet*>(this)->GetCanModify(); }

  // --- Bookmarks
  TBookmark GetBookmark() const;
  TBookmark Bookmark() const { return GetBookmark(); }
  void SetBookmark(const TBookmark& Value) { GotoBookmark(Value); }
  void GotoBookmark(const TBookmark& Bookmark);
  void FreeBookmark(TBookmark& Bookmark) { Bookmark.clear(); }
  bool BookmarkAvailable() const;
  virtual bool BookmarkValid(const TBookmark& Bookmark);
  // -1, 0 or 1; the empty bookmark sorts after any other (nil/nil: 0).
  virtual int CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2);

  // --- Numbers
  int RecNo() { return GetRecNo(); }
  virtual void SetRecNo(int Value);
  int RecordCount() { return GetRecordCount(); }
  virtual bool IsSequenced() { return false; }

  // --- Fields
  TFields& Fields() { return FFields; }
  const TFields& Fields() const { return FFields; }
  int FieldCount() const { return FFields.Count(); }
  TFieldDefs& FieldDefs() { return FFieldDefs; }
  TCheckConstraints& Constraints() { return FConstraints; }
  TField* FieldByName(const String& FieldName) const { return FFields.FieldByName(FieldName); }
  TField* FindField(const String& FieldName) const { return FFields.FindField(FieldName); }
  TField* FieldByNumber(int FieldNo) const { return FFields.FieldByNumber(FieldNo); }
  // The fields named in a ";"-separated list, each raising when unknown.
  void GetFieldList(std::vector<TField*>& List, const String& FieldNames) const;
  std::vector<String> GetFieldNames() const;
  // The value of one field, or an array of the values of several ";"-separated fields.
  Variant FieldValues(const String& FieldName) const;
  void SetFieldValues(const String& FieldName, const Variant& Value);
  bool DefaultFields() const { return FDefaultFields; }
  // Brings the field definitions up to date (InternalInitFieldDefs, opening the cursor
  // for information only when the dataset is closed).
  virtual void InitFieldDefs();
  bool AutoCalcFields = true;

  // --- Searching
  virtual bool Locate(const String& KeyFields, const Variant& KeyValues, const TLocateOptions& Options);
  virtual Variant Lookup(const String& KeyFields, const Variant& KeyValues, const String& ResultFields);
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool Found() const { return FFound; }

  // --- Filters
  const String& Filter() const { return FFilterText; }
  void SetFilter(const String& Value) { SetFilterText(Value); }
  virtual void SetFilterText(const String& Value);
  bool Filtered() const { return FFiltered; }
  virtual void SetFiltered(bool Value);
  const TFilterOptions& FilterOptions() const { return FFilterOptions; }
  virtual void SetFilterOptions(const TFilterOptions& Value);
  const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
  virtual void SetOnFilterRecord(const TFilterRecordEvent& Value);

  // --- Data-aware controls
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount != 0; }
  // Sends a data event to the data sources (and so to their links); see TDataEvent.
  virtual void DataEvent(TDataEvent Event, std::intptr_t Info);
  // The data source this dataset follows (a detail's master), or nullptr.
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // Is this dataset, following data sources, linked to DataSource?
  bool IsLinkedTo(const TDataSource* DataSource) const;

  // --- Record values (used by fields)
  virtual bool GetFieldData(TField* Field, void* Buffer);
  virtual bool GetFieldData(TField* Field, void* Buffer, bool NativeFormat);
  virtual void SetFieldData(TField* Field, const void* Buffer);
  virtual void SetFieldData(TField* Field, const void* Buffer, bool NativeFormat);
  // Writes the value of an 8-bit text field, given as wide text, into the active record
  // without the field's converted copy, where the dataset can do so with the same effect as
  // SetFieldData of that copy; answers false where it cannot (the field then converts the
  // text and calls SetFieldData).
  virtual bool SetFieldText(TField* Field, const String& Text);
  // A stream over a blob field's value of the active record (the dataset's own kind).
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode);
  // Copies the current record into Buffer; answers whether there is one.
  virtual bool GetCurrentRecord(TRecordBuffer Buffer);
  // Moves the cursor to the active record / forgets where the cursor is.
  void UpdateCursorPos();
  void CursorPosChanged() { FCurrentRecord = -1; }

  // --- Events
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh, OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnDeleteError, OnEditError, OnPostError;

  // --- The buffer ring, as data links see it
  int BufferCount() const { return FBufferCount; }
  int BufferRecordCount() const { return FRecordCount; }
  int ActiveRecord() const { return FActiveRecord; }
  TRecordBuffer ActiveBuffer() const { return FActiveRecord < static_cast<int>(FBuffers.size()) ? FBuffers[static_cast<size_t>(FActiveRecord)] : nullptr; }

 protected:
  // --- Operations of the concrete dataset
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& Buffer) = 0;
  virtual void GetBookmarkData(TRecordBuffer Buffer, void* Data) = 0;
  virtual void SetBookmarkData(TRecordBuffer Buffer, const void* Data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) = 0;
  // Fills Buffer with the current (gmCurrent), next or prior record and moves the cursor.
  virtual TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) = 0;
  virtual int GetRecordSize() { return 0; }
  virtual void InternalAddRecord(TRecordBuffer Buffer, bool Append) = 0;
  virtual void InternalClose() = 0;
  virtual void InternalDelete() = 0;
  virtual void InternalFirst() = 0;
  // Moves the cursor to the first record and fills Buffer with it, as First does: InternalFirst
  // and then GetRecord(Buffer, gmNext, DoCheck). A dataset whose move to the start reaches the
  // first record at once overrides it to move once.
  virtual TGetResult GetFirstRecord(TRecordBuffer Buffer, bool DoCheck);
  virtual void InternalLast() = 0;
  virtual void InternalGotoBookmark(const void* Bookmark) = 0;
  virtual void InternalHandleException() {}
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalInitRecord(TRecordBuffer Buffer) = 0;
  virtual void InternalOpen() = 0;
  // The base checks required fields ("Field '%s' must have a value").
  virtual void InternalPost();
  virtual void InternalSetToRecord(TRecordBuffer Buffer) = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalCancel() {}
  virtual void InternalRefresh() {}
  virtual void ClearCalcFields(TRecordBuffer Buffer) { (void)Buffer; }
  virtual bool GetCanModify() { return true; }
  virtual TFieldClass GetFieldClass(TFieldType FieldType);
  virtual int GetRecordCount() { return -1; }
  virtual int GetRecNo() { return -1; }
  virtual bool FindRecord(bool Restart, bool GoForward);
  virtual void RefreshInternalCalcFields(TRecordBuffer Buffer) { (void)Buffer; }
  virtual void UpdateIndexDefs() {}
  // A definition collection of this dataset (field or index definitions) was changed
  // from outside (not while the dataset itself was reading them).
  virtual void DefChanged(TObject* Sender) { (void)Sender; }
  virtual void OpenCursor(bool InfoQuery = false);
  virtual void CloseCursor();

  virtual void DoBeforeOpen() { fire(BeforeOpen); }
  virtual void DoAfterOpen() { fire(AfterOpen); }
  virtual void DoBeforeClose() { fire(BeforeClose); }
  virtual void DoAfterClose() { fire(AfterClose); }
  virtual void DoBeforeInsert() { fire(BeforeInsert); }
  virtual void DoAfterInsert() { fire(AfterInsert); }
  virtual void DoBeforeEdit() { fire(BeforeEdit); }
  virtual void DoAfterEdit() { fire(AfterEdit); }
  virtual void DoBeforePost() { fire(BeforePost); }
  virtual void DoAfterPost() { fire(AfterPost); }
  virtual void DoBeforeCancel() { fire(BeforeCancel); }
  virtual void DoAfterCancel() { fire(AfterCancel); }
  virtual void DoBeforeDelete() { fire(BeforeDelete); }
  virtual void DoAfterDelete() { fire(AfterDelete); }
  virtual void DoBeforeScroll() { fire(BeforeScroll); }
  virtual void DoAfterScroll() { fire(AfterScroll); }
  virtual void DoOnCalcFields() { fire(OnCalcFields); }
  virtual void DoOnNewRecord() { fire(OnNewRecord); }

  // --- Helpers for concrete datasets
  void SetState(TDataSetState Value);
  // Switches the state without notifying links (filtering, calculating); answers the old one.
  TDataSetState SetTempState(TDataSetState Value);
  void RestoreState(TDataSetState Value);
  void SetModified(bool Value) { FModified = Value; }
  // Raises "Cannot modify a read-only dataset".
  void CheckCanModify();
  void InitRecord(TRecordBuffer Buffer);
  // Computes the calculated (and lookup) fields of Buffer in the calculate-fields state.
  void GetCalcFields(TRecordBuffer Buffer);
  virtual void CalculateFields(TRecordBuffer Buffer);
  void CreateFields();
  void DestroyFields();
  void BindFields(bool Binding);
  void CheckRequiredFields();
  // What DataEvent does for deFieldChange of Field, called by the field writes of datasets
  // without the event's dispatch: a data field makes the dataset modified, the field's change
  // event runs, calculated fields are worked out again, the data sources are told.
  void FieldChanged(TField* Field);
  // Forgets per-record field state (the blob fields' modified marks).
  void FreeFieldBuffers();
  TRecordBuffer Buffers(int Index) const { return FBuffers[static_cast<size_t>(Index)]; }
  int CurrentRecord() const { return FCurrentRecord; }
  // The spare buffer after the records in the ring.
  TRecordBuffer TempBuffer() const { return FBuffers[static_cast<size_t>(FRecordCount)]; }
  TRecordBuffer CalcBuffer() const { return FCalcBuffer; }
  int CalcFieldsSize() const { return FCalcFieldsSize; }
  int BlobFieldCount() const { return FBlobFieldCount; }
  void SetFound(bool Value) { FFound = Value; }
  void ClearBuffers();
  void ActivateBuffers();
  void SetCurrentRecord(int Index);
  bool GetNextRecord();
  // Takes the record GetRecord read into the buffer after the last one (Ok) into the ring.
  bool TakeNextRecord(bool Ok);
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  void MoveBuffer(int CurIndex, int NewIndex);
  void UpdateBufferCount();
  void SetBufferCount(int Value);
  int BookmarkSize = 0;
  TFilterRecordEvent FOnFilterRecord;

  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TDataSource;
  friend class TDataLink;
  friend class TField;
  friend class TFields;
  friend class TFieldDef;
  friend class TIndexDefs;
  friend class TDefCollection;
  using TDataOperation = void (TDataSet::*)();
  void fire(const TDataSetNotifyEvent& Event) {
    if (Event) Event(this);
  }
  void CheckOperation(TDataOperation Operation, const TDataSetErrorEvent& ErrorEvent);
  void BeginInsertAppend();
  void EndInsertAppend();
  void DoInternalOpen();
  void OpenCursorComplete();
  void SetBufListSize(int Value);
  void UpdateCalcFields();
  void AddDataSource(TDataSource* DataSource);
  void RemoveDataSource(TDataSource* DataSource);
  void callInternalPost() { InternalPost(); }
  void callInternalEdit() { InternalEdit(); }
  void callInternalDelete() { InternalDelete(); }

  TDataSetState FState = dsInactive;
  TFields FFields;
  TFieldDefs FFieldDefs;
  TCheckConstraints FConstraints;
  std::vector<TDataSource*> FDataSources;
  // Tells the data sources of a data event (DataEvent's part for a dataset with sources).
  void notifySources(TDataEvent Event, std::intptr_t Info);
  TDataLink* FFirstDataLink = nullptr;
  std::vector<TRecordBuffer> FBuffers;  // FBufferCount + 1 while open
  int FBufferCount = 0;
  int FRecordCount = 0;
  int FActiveRecord = 0;
  int FCurrentRecord = -1;
  TRecordBuffer FCalcBuffer = nullptr;
  int FCalcFieldsSize = 0;
  int FBlobFieldCount = 0;
  bool FInternalCalcFields = false;
  bool FBOF = true;
  bool FEOF = true;
  bool FModified = false;
  bool FStreamedActive = false;
  bool FInternalOpenComplete = false;
  bool FDefaultFields = false;
  bool FFound = false;
  int FDisableCount = 0;
  TDataSetState FDisableState = dsInactive;
  TDataEvent FEnableEvent = deDataSetChange;
  String FFilterText;
  bool FFiltered = false;
  TFilterOptions FFilterOptions;
};

inline void TDataSet::FieldChanged(TField* Field) {
  // Whether the sources are told is decided before the field's change event runs.
  const bool notify = !(ControlsDisabled() || FState == dsBlockRead);
  if (Field != nullptr) {
    if (Field->FieldKind() == fkData || Field->FieldKind() == fkInternalCalc) FModified = true;
    Field->Change();
  }
  // Comes with every field write: only a dataset with calculated fields has work for them.
  if (FInternalCalcFields || FCalcFieldsSize != 0) UpdateCalcFields();
  // A dataset with no sources (a dataset driven by code) has no one to tell.
  if (notify && !FDataSources.empty()) notifySources(deFieldChange, reinterpret_cast<std::intptr_t>(Field));
}

// ---------------------------------------------------------------------------------------
// Data sources and data links

using TDataChangeEvent = std::function<void(TObject* Sender, TField* Field)>;

// The go-between of one dataset and any number of data links (controls, detail
// datasets): it passes the dataset's data events on to its links.
class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* AOwner);
  ~TDataSource() override;
  String ClassName() const override { return u"TDataSource"; }

  TDataSet* DataSet() const { return FDataSet; }
  // Raises "Circular datalinks are not allowed" when ADataSet follows this data source.
  void SetDataSet(TDataSet* ADataSet);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  // Controls may put the dataset into edit state by themselves (default true).
  bool AutoEdit = true;
  TDataSetState State() const { return FState; }
  // Puts the dataset into edit state when AutoEdit allows it and it is browsing.
  void Edit();
  // Does ADataSet, following data sources, lead back to this data source?
  bool IsLinkedTo(const TDataSet* ADataSet) const;

  int DataLinkCount() const { return static_cast<int>(FDataLinks.size()); }
  TDataLink* DataLinks(int Index) const { return FDataLinks[static_cast<size_t>(Index)]; }

  TNotifyEvent OnStateChange;
  TDataChangeEvent OnDataChange;
  TNotifyEvent OnUpdateData;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent Event, std::intptr_t Info);
  void NotifyDataLinks(TDataEvent Event, std::intptr_t Info);
  void SetState(TDataSetState Value);
  void UpdateState();
  void AddDataLink(TDataLink* DataLink);
  void RemoveDataLink(TDataLink* DataLink);

  TDataSet* FDataSet = nullptr;
  bool FEnabled = true;
  TDataSetState FState = dsInactive;
  std::vector<TDataLink*> FDataLinks;
};

// A view of a data source's dataset: a window of BufferCount records of the buffer ring
// (a grid sets it to its visible rows) and the notifications that the dataset sends.
class TDataLink : public TPersistent {
 public:
  TDataLink();
  ~TDataLink() override;
  String ClassName() const override { return u"TDataLink"; }

  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* ADataSource);
  TDataSet* DataSet() const { return FDataSource != nullptr ? FDataSource->DataSet() : nullptr; }
  bool Active() const { return FActive; }
  bool Editing() const { return FEditing; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  // Detail links (master/detail) are told of events before visual controls.
  bool VisualControl = false;

  int BufferCount() const { return FBufferCount; }
  void SetBufferCount(int Value);
  // The active record's position in this link's window, and how many records it shows.
  int ActiveRecord() const;
  void SetActiveRecord(int Value);
  int RecordCount() const;
  // The dataset's buffer index of the first record of the window.
  int FirstRecord() const { return FFirstRecord; }
  bool Bof() const;
  bool Eof() const;

  // Puts the dataset into edit state through the data source; answers Editing.
  bool Edit();
  // Asks the link to write its pending changes (UpdateData) into the record.
  void UpdateRecord();
  int MoveBy(int Distance);

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int Distance) { (void)Distance; DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField** Field) { (void)Field; }
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* Field) { (void)Field; }
  virtual void UpdateData() {}
  virtual TDataSet* GetDetailDataSet() { return nullptr; }

 private:
  friend class TDataSource;
  friend class TDataSet;
  void DataEvent(TDataEvent Event, std::intptr_t Info);
  void SetActive(bool Value);
  void SetEditing(bool Value);
  void UpdateRange();
  void UpdateState();

  TDataSource* FDataSource = nullptr;
  TDataLink* FNext = nullptr;
  int FBufferCount = 1;
  int FFirstRecord = 0;
  bool FActive = false;
  bool FEditing = false;
  bool FReadOnly = false;
  bool FUpdating = false;
};

// A link whose target is a dataset that follows the data source (a detail dataset).
class TDetailDataLink : public TDataLink {
 public:
  String ClassName() const override { return u"TDetailDataLink"; }
  TDataSet* DetailDataSet() { return GetDetailDataSet(); }
};

// The link of a detail dataset to its master: it keeps the master's fields named in
// FieldNames and calls OnMasterChange when the master moves to another record or one of
// those fields changes, OnMasterDisable when the master closes or the fields are gone.
class TMasterDataLink : public TDetailDataLink {
 public:
  explicit TMasterDataLink(TDataSet* ADataSet);
  String ClassName() const override { return u"TMasterDataLink"; }
  TDataSet* Detail() const { return FDataSet; }
  const String& FieldNames() const { return FFieldNames; }
  void SetFieldNames(const String& Value);
  const std::vector<TField*>& Fields() const { return FFields; }
  TNotifyEvent OnMasterChange;
  TNotifyEvent OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override;
  void RecordChanged(TField* Field) override;
  TDataSet* GetDetailDataSet() override { return FDataSet; }

 private:
  TDataSet* FDataSet;
  String FFieldNames;
  std::vector<TField*> FFields;
};

// ---------------------------------------------------------------------------------------
// Connections

using TConnectChangeEvent = std::function<void(TObject* Sender, bool Connecting)>;

// A connection to a database that datasets register with: Open/Close or Connected drive
// DoConnect and DoDisconnect between the before/after events.
class TCustomConnection : public TComponent {
 public:
  explicit TCustomConnection(TComponent* AOwner);
  ~TCustomConnection() override;
  String ClassName() const override { return u"TCustomConnection"; }

  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  bool Connected() { return GetConnected(); }
  // While loading only remembers the value (Loaded connects).
  void SetConnected(bool Value);
  int DataSetCount() const { return static_cast<int>(FDataSets.size()); }
  TDataSet* DataSets(int Index) const { return FDataSets[static_cast<size_t>(Index)]; }
  virtual void RegisterClient(TObject* Client, TConnectChangeEvent Event = nullptr);
  virtual void UnRegisterClient(TObject* Client);

  TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

 protected:
  virtual void DoConnect() {}
  virtual void DoDisconnect() {}
  virtual bool GetConnected() { return false; }
  void Loaded() override;
  void SendConnectEvent(bool Connecting);
  bool FStreamedConnected = false;

 private:
  struct Client {
    TObject* Object;
    TConnectChangeEvent Event;
  };
  std::vector<Client> FClients;
  std::vector<TDataSet*> FDataSets;
};
