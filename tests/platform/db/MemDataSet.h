/*
 * Keeps rows in a vector in display order and serves them to the framework through record buffers.
 * FCursor is an index into that vector, from -1 (before the first row) to RowCount() (after the
 * last). Opening computes the byte layout from the field definitions; GetRecord then moves
 * FCursor, copies a row with readRow and lets acceptRecord judge it. Field access goes through
 * activeRecBuf, which picks a buffer by dataset state, and edits stay in that buffer and in
 * FBlobCache until a post copies them back with writeRow. Filters and searches switch the state to
 * dsFilter and point FFilterBuffer at the row under test, so the ordinary field accessors serve
 * them too.
 */
#pragma once
// A small in-memory dataset for tests: an array of rows behind the dataset framework.
// It overrides exactly the operations that the engine's dataset components override
// (record buffers, bookmarks, fetching, positioning, editing, filters, searches, blob
// streams), so that the framework's state machine, buffer ring and links can be proved
// without an engine. Tests of the data-aware controls and reports use it too: include
// "tests/platform/db/MemDataSet.h".
//
// Rows have stable ids (the bookmark, 4 bytes). A row's bytes hold, per field
// definition, one has-value byte followed by the field's native value; blob values are
// kept beside the row. A record buffer holds a row's bytes, then the calculated-field
// area (a has-value byte and the value per calculated field), then the record
// information: the row id (int32) and the bookmark flag (one byte).
//
// Master/detail: with MasterSource and MasterFields (and DetailFields, which default to
// MasterFields) the dataset shows only the rows whose detail fields equal the master's
// current values, starts again at its first row when the master moves, and gives new
// rows the master's values. A master that is not active leaves all rows visible.

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/db/DB.h"

namespace dbtest {

class MemDataSet : public TDataSet {
 public:
  explicit MemDataSet(TComponent* AOwner = nullptr) : TDataSet(AOwner), FMasterLink(this) {
    // Both events share one handler: when the master is disabled masterActive() turns false, and
    // going to the first row again brings back the rows that the link had hidden.
    FMasterLink.OnMasterChange = [this](TObject*) { masterChanged(); };
    FMasterLink.OnMasterDisable = [this](TObject*) { masterChanged(); };
  }
  ~MemDataSet() override {
    // Closing must happen here: once the base destructor runs, virtual calls no longer reach
    // InternalClose and FreeRecordBuffer of this class. Destroying comes first, so that
    // masterChanged ignores a master event that arrives during teardown.
    Destroying();
    Close();
  }
  String ClassName() const override { return u"MemDataSet"; }

  // Failure injection: called before a post, an edit or a delete reaches the rows; a
  // test throws EDatabaseError from it to simulate a locked record.
  std::function<void()> OnWrite;
  std::function<void()> OnEnterEdit;
  std::function<void()> OnRemove;
  std::function<void()> OnRead;  // before a row is read into a record buffer
  bool ReadOnlyData = false;

  int RowCount() const { return static_cast<int>(FRows.size()); }
  // How many rows were read into record buffers so far (a grid must not read them all).
  int FetchCount = 0;

  void SetMasterSource(TDataSource* Value) {
    // Checked before the link is touched, so a refused source leaves the previous master in place.
    if (Value != nullptr && IsLinkedTo(Value)) DatabaseError(u"Circular datalinks are not allowed", this);
    FMasterLink.SetDataSource(Value);
    masterChanged();
  }
  TDataSource* MasterSource() const { return FMasterLink.DataSource(); }
  void SetMasterFields(const String& Value) {
    FMasterLink.SetFieldNames(Value);
    masterChanged();
  }
  void SetDetailFields(const String& Value) {
    FDetailFields = Value;
    masterChanged();
  }
  TDataSource* GetDataSource() const override { return FMasterLink.DataSource(); }
  // The id of the row at a position, and the value of a field of a row (raw access that
  // does not move the dataset).
  int RowId(int Index) const { return FRows[static_cast<size_t>(Index)]->Id; }

  // The row id behind a record buffer (the visible rows of a data link).
  int BufferRowId(int BufferIndex) const {
    std::int32_t id;
    // Copied with memcpy because the record information follows fields of arbitrary length, so the
    // id may sit at an unaligned address.
    std::memcpy(&id, Buffers(BufferIndex) + infoOfs(), 4);
    return id;
  }

 protected:
  struct Row {
    std::int32_t Id = 0;
    std::vector<std::uint8_t> Data;
    // One entry per blob field, in the order that FBlobIndex gives them; an empty entry reads as
    // null.
    std::vector<std::vector<std::uint8_t>> Blobs;
  };

  // --- Buffers
  TRecordBuffer AllocRecordBuffer() override {
    // The trailing parentheses zero the buffer, so every has-value byte starts as null. The blob
    // values of the buffer are cached under its address, which is why FreeRecordBuffer erases the
    // entry too: a later allocation may return the same address.
    auto* b = new std::uint8_t[static_cast<size_t>(bufSize())]();
    FBlobCache[b] = std::vector<std::vector<std::uint8_t>>(FBlobCount);
    return b;
  }
  void FreeRecordBuffer(TRecordBuffer& Buffer) override {
    FBlobCache.erase(Buffer);
    delete[] Buffer;
    Buffer = nullptr;
  }
  int GetRecordSize() override { return FRecordSize; }
  void GetBookmarkData(TRecordBuffer Buffer, void* Data) override { std::memcpy(Data, Buffer + infoOfs(), 4); }
  void SetBookmarkData(TRecordBuffer Buffer, const void* Data) override { std::memcpy(Buffer + infoOfs(), Data, 4); }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override { return static_cast<TBookmarkFlag>(Buffer[infoOfs() + 4]); }
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override { Buffer[infoOfs() + 4] = Value; }
  // Clears the stored fields and their blobs but not the calculated area, which ClearCalcFields
  // handles. Id 0 belongs to no row, since ids start at 1, so indexOfId returns -1 for a fresh
  // record.
  void InternalInitRecord(TRecordBuffer Buffer) override {
    std::memset(Buffer, 0, static_cast<size_t>(FRecordSize));
    std::int32_t none = 0;
    std::memcpy(Buffer + infoOfs(), &none, 4);
    FBlobCache[Buffer] = std::vector<std::vector<std::uint8_t>>(FBlobCount);
  }
  void ClearCalcFields(TRecordBuffer Buffer) override {
    std::memset(Buffer + FRecordSize, 0, static_cast<size_t>(CalcFieldsSize()));
  }

  // --- Opening
  void InternalInitFieldDefs() override {}
  bool IsCursorOpen() const override { return FOpen; }
  // Lays the fields out one after another. With an ftInteger followed by an ftString of size 30
  // the offsets are 0 and 5, and the record size is 5 + 1 + 31 = 37. A blob field takes only its
  // has-value byte there and gets the next number in FBlobIndex; other fields get -1.
  void InternalOpen() override {
    if (FieldDefs().Count() == 0) DatabaseError(u"No fields defined", this);
    FOffsets.clear();
    FBlobIndex.clear();
    FRecordSize = 0;
    FBlobCount = 0;
    for (int i = 0; i < FieldDefs().Count(); ++i) {
      TFieldDef* d = FieldDefs().Items(i);
      // Field numbers start at 1, so FieldNo() - 1 indexes FOffsets and FBlobIndex; the accessors
      // treat a number below 1 as a field of the calculated area.
      d->SetFieldNo(i + 1);
      FOffsets.push_back(FRecordSize);
      FBlobIndex.push_back(IsBlobFieldType(d->DataType()) ? FBlobCount++ : -1);
      FRecordSize += 1 + nativeSize(*d);
    }
    if (DefaultFields()) CreateFields();
    BindFields(true);
    BookmarkSize = 4;
    FCursor = -1;
    // Rows stay in FRows while the dataset is closed, so each opening sizes them to the layout
    // just computed. Bytes added here are zero, which reads as null.
    for (auto& r : FRows) r->Data.resize(static_cast<size_t>(FRecordSize)), r->Blobs.resize(FBlobCount);
    FOpen = true;
  }
  void InternalClose() override {
    FOpen = false;
    BindFields(false);
  }

  // --- Positioning
  void InternalFirst() override { FCursor = -1; }
  // One past the last row, so that the next gmPrior lands on the last one; InternalFirst mirrors
  // this with -1 and gmNext.
  void InternalLast() override { FCursor = RowCount(); }
  void InternalSetToRecord(TRecordBuffer Buffer) override {
    int i = indexOfId(idOf(Buffer));
    // A buffer whose id is no longer among the rows leaves the cursor where it is, unlike
    // InternalGotoBookmark, which raises an error.
    if (i >= 0) FCursor = i;
  }
  void InternalGotoBookmark(const void* Bookmark) override {
    std::int32_t id;
    std::memcpy(&id, Bookmark, 4);
    int i = indexOfId(id);
    if (i < 0) DatabaseError(u"Record not found", this);
    FCursor = i;
  }

  // Steps the cursor until a row is accepted or an end is reached. With three rows and FCursor at
  // 2, gmNext moves it to 3 and returns grEOF; a following gmPrior returns to 2 and reads the last
  // row. Rejected rows are read into Buffer as well, so after grEOF or grBOF it may hold one of
  // them.
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override {
    (void)DoCheck;
    for (;;) {
      TGetResult r = grOK;
      switch (GetMode) {
        case gmNext:
          // The guard keeps repeated calls at the end from pushing the cursor beyond RowCount();
          // gmPrior likewise stops at -1.
          if (FCursor < RowCount()) ++FCursor;
          if (FCursor >= RowCount()) r = grEOF;
          break;
        case gmPrior:
          if (FCursor >= 0) --FCursor;
          if (FCursor < 0) r = grBOF;
          break;
        case gmCurrent:
          if (FCursor < 0) r = grBOF;
          if (FCursor >= RowCount()) r = grEOF;
          break;
      }
      if (r != grOK) return r;
      readRow(Buffer, *FRows[static_cast<size_t>(FCursor)]);
      if (!acceptRecord(Buffer)) {
        // gmCurrent does not move the cursor, so continuing would test the same rejected row
        // forever.
        if (GetMode == gmCurrent) return grError;
        continue;
      }
      return grOK;
    }
  }

  // --- Field values
  bool GetFieldData(TField* Field, void* Buffer) override {
    TRecordBuffer rb = activeRecBuf();
    if (rb == nullptr) return false;
    if (Field->FieldNo() < 1) {
      if (!(State() == dsBrowse || State() == dsEdit || State() == dsInsert || State() == dsCalcFields ||
            State() == dsFilter))
        return false;
      std::uint8_t* p = rb + FRecordSize + Field->Offset();
      if (p[0] == 0) return false;
      if (Buffer != nullptr) std::memcpy(Buffer, p + 1, static_cast<size_t>(Field->DataSize()));
      return true;
    }
    size_t i = static_cast<size_t>(Field->FieldNo() - 1);
    // For a blob this tells only whether it has content; the bytes themselves are reached through
    // CreateBlobStream.
    if (FBlobIndex[i] >= 0) return !FBlobCache[rb][static_cast<size_t>(FBlobIndex[i])].empty();
    std::uint8_t* p = rb + FOffsets[i];
    if (p[0] == 0) return false;
    if (Buffer != nullptr) std::memcpy(Buffer, p + 1, static_cast<size_t>(Field->DataSize()));
    return true;
  }

  void SetFieldData(TField* Field, const void* Buffer) override {
    TDataSetState s = State();
    if (!(s == dsEdit || s == dsInsert || s == dsSetKey || s == dsCalcFields || s == dsFilter || s == dsNewValue))
      DatabaseError(u"Dataset not in edit or insert mode", this);
    TRecordBuffer rb = activeRecBuf();
    if (Field->FieldNo() < 1) {
      std::uint8_t* p = rb + FRecordSize + Field->Offset();
      p[0] = Buffer != nullptr ? 1 : 0;
      if (Buffer != nullptr) std::memcpy(p + 1, Buffer, static_cast<size_t>(Field->DataSize()));
    } else {
      // While calculated fields are being computed, only the calculated area may be written; a
      // stored field is refused.
      if (s == dsCalcFields) DatabaseError(u"Dataset not in edit or insert mode", this);
      if (Field->ReadOnly() && s != dsSetKey && s != dsFilter)
        DatabaseErrorFmt(u"Field '%s' cannot be modified", {Field->DisplayName()}, this);
      // Validation comes before the buffer is touched, so a value rejected by an exception leaves
      // the old one intact.
      Field->Validate(Buffer);
      size_t i = static_cast<size_t>(Field->FieldNo() - 1);
      std::uint8_t* p = rb + FOffsets[i];
      p[0] = Buffer != nullptr ? 1 : 0;
      // Zeroed first, so that setting a field to null leaves no bytes of the old value behind the
      // cleared has-value byte.
      std::memset(p + 1, 0, static_cast<size_t>(Field->DataSize()));
      if (Buffer != nullptr) std::memcpy(p + 1, Buffer, static_cast<size_t>(Field->DataSize()));
    }
    // In dsCalcFields and dsFilter the buffer written is the one being calculated or judged, which
    // need not be the record on display, so no field change is announced.
    if (s != dsCalcFields && s != dsFilter && s != dsNewValue)
      DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(Field));
  }

  // --- Blobs: a stream over the active record's cached value.
  class BlobStream : public TStream {
   public:
    // The stream works directly on the vector inside FBlobCache, without a copy of its own. It
    // must therefore be gone before its buffer is freed or loaded with another row.
    BlobStream(MemDataSet* ds, TField* field, std::vector<std::uint8_t>& data, bool write)
        : FDataSet(ds), FField(field), FData(data), FWrite(write) {}
    // The change is announced once, when the stream is destroyed, however many writes there were.
    // Controls hear of new content only after the caller has let go of the stream.
    ~BlobStream() override {
      if (!FModified) return;
      if (auto* b = dynamic_cast<TBlobField*>(FField)) b->SetModified(true);
      FDataSet->DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(FField));
    }
    int64_t Read(void* Buffer, int64_t Count) override {
      // A position beyond the end makes the remaining count negative; the outer max turns that
      // into a read of 0 bytes.
      int64_t n = std::max<int64_t>(0, std::min<int64_t>(Count, static_cast<int64_t>(FData.size()) - FPos));
      if (n > 0) std::memcpy(Buffer, FData.data() + FPos, static_cast<size_t>(n));
      FPos += n;
      return n;
    }
    int64_t Write(const void* Buffer, int64_t Count) override {
      if (!FWrite || Count <= 0) return 0;
      // Writing past the end grows the value and fills any gap with zeros: with 3 bytes stored,
      // position 5 and Count 2, the size becomes 7 and bytes 3 and 4 are zero.
      if (FPos + Count > static_cast<int64_t>(FData.size())) FData.resize(static_cast<size_t>(FPos + Count));
      std::memcpy(FData.data() + FPos, Buffer, static_cast<size_t>(Count));
      FPos += Count;
      FModified = true;
      return Count;
    }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
      int64_t base = Origin == soFromBeginning ? 0 : Origin == soFromCurrent ? FPos : static_cast<int64_t>(FData.size());
      // Limited at the start only; a position beyond the end is allowed, and Read and Write each
      // deal with it.
      FPos = std::max<int64_t>(0, base + Offset);
      return FPos;
    }
    int64_t GetSize() override { return static_cast<int64_t>(FData.size()); }
    void SetSize(int64_t NewSize) override {
      if (!FWrite) return;
      FData.resize(static_cast<size_t>(std::max<int64_t>(0, NewSize)));
      FModified = true;
    }

   private:
    MemDataSet* FDataSet;
    TField* FField;
    std::vector<std::uint8_t>& FData;
    bool FWrite;
    bool FModified = false;
    int64_t FPos = 0;
  };

 public:
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override {
    if (Field->FieldNo() < 1 || FBlobIndex[static_cast<size_t>(Field->FieldNo() - 1)] < 0)
      DatabaseErrorFmt(u"Field '%s' is not a blob field", {Field->DisplayName()}, this);
    bool write = Mode != bmRead;
    if (write && State() != dsEdit && State() != dsInsert) DatabaseError(u"Dataset not in edit or insert mode", this);
    if (write && Field->ReadOnly()) DatabaseErrorFmt(u"Field '%s' cannot be modified", {Field->DisplayName()}, this);
    TRecordBuffer rb = activeRecBuf();
    // Browsing an empty dataset has no active buffer, so the caller gets an empty read-only stream
    // instead of an error.
    if (rb == nullptr) return std::make_unique<BlobStream>(this, Field, FNoBlob, false);
    auto& data = FBlobCache[rb][static_cast<size_t>(FBlobIndex[static_cast<size_t>(Field->FieldNo() - 1)])];
    auto stream = std::make_unique<BlobStream>(this, Field, data, write);
    // bmWrite starts from an empty value, while the other writing mode keeps the content.
    // SetSize(0) also marks the stream as modified, so that destroying it without a single write
    // still announces the cleared blob.
    if (Mode == bmWrite) {
      data.clear();
      stream->SetSize(0);
    }
    return stream;
  }

 protected:
  // --- Editing
  bool GetCanModify() override { return !ReadOnlyData; }
  void InternalEdit() override {
    if (OnEnterEdit) OnEnterEdit();
  }
  // The base class and the OnWrite hook run before any row changes, so an exception from either
  // leaves FRows and FLastId as they were.
  void InternalPost() override {
    TDataSet::InternalPost();
    if (OnWrite) OnWrite();
    TRecordBuffer b = ActiveBuffer();
    if (State() == dsEdit) {
      // The edited row is found by the id in its buffer, not by FCursor, because filling other
      // buffers may have moved the cursor since the edit began.
      int i = indexOfId(idOf(b));
      if (i < 0) DatabaseError(u"Record not found", this);
      writeRow(*FRows[static_cast<size_t>(i)], b);
      FCursor = i;
    } else {
      auto row = std::make_unique<Row>();
      row->Id = ++FLastId;
      row->Data.resize(static_cast<size_t>(FRecordSize));
      writeRow(*row, b);
      int at = RowCount();
      // A buffer flagged bfEOF is appended. Otherwise the new row goes before the row whose id the
      // buffer carries: with ids 1, 2, 3 and a buffer carrying 2, the order becomes 1, 4, 2, 3. If
      // that id is not found, the cursor position is used, clamped because it may be -1.
      if (GetBookmarkFlag(b) != bfEOF) {
        int before = indexOfId(idOf(b));
        at = before >= 0 ? before : std::clamp(FCursor, 0, RowCount());
      }
      FRows.insert(FRows.begin() + at, std::move(row));
      FCursor = at;
      // The buffer takes the new row's id, so that GetRecNo, a later edit or a delete finds the
      // row just inserted.
      std::memcpy(b + infoOfs(), &FLastId, 4);
      SetBookmarkFlag(b, bfCurrent);
    }
  }
  void InternalAddRecord(TRecordBuffer Buffer, bool Append) override {
    auto row = std::make_unique<Row>();
    row->Id = ++FLastId;
    row->Data.resize(static_cast<size_t>(FRecordSize));
    writeRow(*row, Buffer);
    // Without Append the row goes in at the cursor; the clamp turns -1, before the first row, into
    // 0.
    int at = Append ? RowCount() : std::clamp(FCursor, 0, RowCount());
    FRows.insert(FRows.begin() + at, std::move(row));
    FCursor = at;
  }
  void InternalDelete() override {
    if (OnRemove) OnRemove();
    int i = indexOfId(idOf(ActiveBuffer()));
    if (i < 0) DatabaseError(u"Record not found", this);
    FRows.erase(FRows.begin() + i);
    // The index now names the row after the deleted one. If the last row was deleted it equals
    // RowCount(), which gmCurrent reports as grEOF.
    FCursor = i;
  }
  void InternalCancel() override {}

  // --- Numbers and bookmarks
  int GetRecordCount() override {
    CheckActive();
    if (!filtering()) return RowCount();
    // Under a filter or an active master link each call reads all rows again, which also raises
    // FetchCount and calls OnRead and the filter handler.
    return countAccepted(RowCount());
  }
  // Numbers start at 1, and -1 stands for no current row, such as a record not yet posted. With
  // rows hidden it counts the accepted rows up to and including this one: if only the second and
  // fourth of four rows pass, the fourth is record 2.
  int GetRecNo() override {
    TRecordBuffer b = activeRecBuf();
    if (b == nullptr || GetBookmarkFlag(b) != bfCurrent) return -1;
    int i = indexOfId(idOf(b));
    if (i < 0) return -1;
    return filtering() ? countAccepted(i + 1) : i + 1;
  }
  // How many of the first Rows rows pass the filter and the master link.
  int countAccepted(int Rows) {
    int n = 0;
    std::vector<std::uint8_t> tmp(static_cast<size_t>(bufSize()));
    // The scratch buffer does not come from AllocRecordBuffer, so its blob entry is made here and
    // erased on both ways out; otherwise the map would keep a key to freed memory.
    FBlobCache[tmp.data()] = std::vector<std::vector<std::uint8_t>>(FBlobCount);
    try {
      for (int r = 0; r < Rows && r < RowCount(); ++r) {
        readRow(tmp.data(), *FRows[static_cast<size_t>(r)]);
        if (acceptRecord(tmp.data())) ++n;
      }
    } catch (...) {
      FBlobCache.erase(tmp.data());
      throw;
    }
    FBlobCache.erase(tmp.data());
    return n;
  }

 public:
  void SetRecNo(int Value) override {
    CheckBrowseMode();
    if (Value < 1 || Value > RowCount()) DatabaseErrorFmt(u"Record %d not found", {Value}, this);
    DoBeforeScroll();
    // The cursor is set directly, record 1 being index 0, and Resync then refills the buffers
    // around it.
    FCursor = Value - 1;
    Resync({rmExact, rmCenter});
    DoAfterScroll();
  }
  // A record number is a plain position in FRows only while no filter or master link hides rows.
  bool IsSequenced() override { return !filtering(); }
  bool BookmarkValid(const TBookmark& Bookmark) override {
    if (Bookmark.size() != 4) return false;
    std::int32_t id;
    std::memcpy(&id, Bookmark.data(), 4);
    return indexOfId(id) >= 0;
  }
  // Orders by current position, not by id, because an inserted row can have a higher id than the
  // rows after it. A bookmark whose row is gone has position -1 and sorts before the existing
  // ones.
  int CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) override {
    if (Bookmark1.empty() || Bookmark2.empty()) return TDataSet::CompareBookmarks(Bookmark1, Bookmark2);
    std::int32_t a, b;
    std::memcpy(&a, Bookmark1.data(), 4);
    std::memcpy(&b, Bookmark2.data(), 4);
    int ia = indexOfId(a), ib = indexOfId(b);
    return ia < ib ? -1 : ia > ib ? 1 : 0;
  }

  // --- Filters: applied at once on an active dataset.
  void SetFiltered(bool Value) override {
    if (!Active()) {
      TDataSet::SetFiltered(Value);
      return;
    }
    CheckBrowseMode();
    if (Filtered() == Value) return;
    TDataSet::SetFiltered(Value);
    // The current row may not pass the changed filter, so the dataset starts again at the first
    // row that does.
    First();
  }
  void SetOnFilterRecord(const TFilterRecordEvent& Value) override {
    if (Active()) CheckBrowseMode();
    TDataSet::SetOnFilterRecord(Value);
    if (Active() && Filtered()) First();
  }

  // --- Searching
  bool Locate(const String& KeyFields, const Variant& KeyValues, const TLocateOptions& Options) override {
    CheckBrowseMode();
    DoBeforeScroll();
    int at = findRow(KeyFields, KeyValues, Options);
    // A failed search returns before FCursor is assigned, so the current record stays;
    // BeforeScroll has been called by then, AfterScroll is not.
    if (at < 0) return false;
    FCursor = at;
    Resync({rmExact, rmCenter});
    DoAfterScroll();
    return true;
  }
  // Reads the found row into a temporary buffer and evaluates the result fields there, so neither
  // the cursor nor the displayed record moves. No match gives Null.
  Variant Lookup(const String& KeyFields, const Variant& KeyValues, const String& ResultFields) override {
    CheckBrowseMode();
    int at = findRow(KeyFields, KeyValues, TLocateOptions());
    if (at < 0) return Variant::Null();
    TRecordBuffer tmp = TempBuffer();
    readRow(tmp, *FRows[static_cast<size_t>(at)]);
    TDataSetState old = SetTempState(dsFilter);
    FFilterBuffer = tmp;
    Variant v;
    try {
      v = FieldValues(ResultFields);
    } catch (...) {
      RestoreState(old);
      throw;
    }
    RestoreState(old);
    return v;
  }

 protected:
  bool FindRecord(bool Restart, bool GoForward) override {
    CheckBrowseMode();
    DoBeforeScroll();
    SetFound(false);
    // Filling the buffers may have left FCursor away from the active record, so it is brought back
    // before stepping. CursorPosChanged then tells the framework that its idea of the position no
    // longer holds.
    UpdateCursorPos();
    CursorPosChanged();
    if (Restart) {
      if (GoForward)
        InternalFirst();
      else
        InternalLast();
    }
    // Makes OnFilterRecord count even while Filtered is off, so matching rows can be visited in an
    // unfiltered dataset. It is cleared before Resync, which therefore fills the buffers by the
    // normal rules.
    FForceFilter = true;
    bool found;
    try {
      found = GetRecord(TempBuffer(), GoForward ? gmNext : gmPrior, true) == grOK;
    } catch (...) {
      FForceFilter = false;
      throw;
    }
    FForceFilter = false;
    if (found) {
      Resync({rmExact, rmCenter});
      SetFound(true);
    } else if (ActiveBuffer() != nullptr && !IsEmpty()) {
      // A search without a hit has run the cursor to one end; this puts it back on the active
      // record.
      InternalSetToRecord(ActiveBuffer());
    }
    DoAfterScroll();
    return found;
  }

  // The record buffer that field values are read from and written to in each state.
  TRecordBuffer activeRecBuf() const {
    switch (State()) {
      case dsBrowse:
        // A null buffer makes fields read as null while an empty dataset is browsed.
        return IsEmpty() ? nullptr : ActiveBuffer();
      case dsEdit:
      case dsInsert:
        return ActiveBuffer();
      case dsCalcFields:
        return CalcBuffer();
      case dsFilter:
        return FFilterBuffer;
      default:
        return nullptr;
    }
  }

  int infoOfs() const { return FRecordSize + CalcFieldsSize(); }
  // The record information takes 5 bytes. With a record size of 37 and no calculated fields it
  // starts at 37, and the buffer is 42 bytes long.
  int bufSize() const { return infoOfs() + 5; }
  std::int32_t idOf(TRecordBuffer b) const {
    std::int32_t id;
    std::memcpy(&id, b + infoOfs(), 4);
    return id;
  }
  int indexOfId(std::int32_t id) const {
    for (size_t i = 0; i < FRows.size(); ++i)
      if (FRows[i]->Id == id) return static_cast<int>(i);
    return -1;
  }
  // Text sizes include the terminator: size 30 gives 31 bytes for ftString and 62 for
  // ftWideString. Types not listed, blobs among them, take no bytes in the record.
  static int nativeSize(const TFieldDef& d) {
    switch (d.DataType()) {
      case ftString: case ftFixedChar: return d.Size() + 1;
      case ftGuid: return 39;
      case ftWideString: case ftFixedWideChar: return (d.Size() + 1) * 2;
      case ftSmallint: case ftWord: case ftBoolean: return 2;
      case ftInteger: case ftAutoInc: case ftDate: case ftTime: return 4;
      case ftLargeint: case ftFloat: case ftCurrency: case ftDateTime: return 8;
      default: return 0;
    }
  }

  // The hook runs first, so an exception from it leaves the buffer untouched. GetCalcFields comes
  // last because calculations read the stored values just copied. Scans by findRow and
  // countAccepted pass through here and raise FetchCount as well.
  void readRow(TRecordBuffer Buffer, const Row& row) {
    if (OnRead) OnRead();
    ++FetchCount;
    std::memcpy(Buffer, row.Data.data(), static_cast<size_t>(FRecordSize));
    FBlobCache[Buffer] = row.Blobs;
    std::memcpy(Buffer + infoOfs(), &row.Id, 4);
    SetBookmarkFlag(Buffer, bfCurrent);
    GetCalcFields(Buffer);
  }
  // Copies only the stored part; calculated values are not kept. row.Data must already have
  // FRecordSize bytes.
  void writeRow(Row& row, TRecordBuffer Buffer) {
    std::memcpy(row.Data.data(), Buffer, static_cast<size_t>(FRecordSize));
    row.Blobs = FBlobCache[Buffer];
  }
  bool masterActive() const { return FMasterLink.Active() && !FMasterLink.Fields().empty(); }
  // A forced or enabled filter counts only when a handler is set, whereas an active master link
  // restricts the rows by itself.
  bool filtering() const { return ((Filtered() || FForceFilter) && OnFilterRecord()) || masterActive(); }
  void masterChanged() {
    if (Active() && !ComponentState().Contains(csDestroying)) {
      // A pending edit is settled before moving, since First would otherwise leave the record in
      // the middle of it.
      CheckBrowseMode();
      First();
    }
  }
  // The detail fields of this dataset paired with the master link's fields.
  std::vector<std::pair<TField*, TField*>> masterPairs() const {
    std::vector<TField*> detail;
    GetFieldList(detail, FDetailFields.empty() ? FMasterLink.FieldNames() : FDetailFields);
    const std::vector<TField*>& master = FMasterLink.Fields();
    std::vector<std::pair<TField*, TField*>> r;
    // Fields are paired by position and surplus ones are ignored: details A;B with the single
    // master field X give just the pair A, X.
    for (size_t i = 0; i < detail.size() && i < master.size(); ++i) r.push_back({detail[i], master[i]});
    return r;
  }
  // Judges the row in Buffer, which must have been filled by readRow. The master link is tested
  // first, so the handler sees only rows that belong to the current master. A handler that leaves
  // its flag alone keeps the row, and the previous state is restored even when the handler throws.
  bool acceptRecord(TRecordBuffer Buffer) {
    if (!filtering()) return true;
    bool accept = true;
    TDataSetState old = SetTempState(dsFilter);
    FFilterBuffer = Buffer;
    try {
      if (masterActive())
        for (auto& [d, m] : masterPairs())
          if (!(d->Value() == m->Value())) accept = false;
      if (accept && (Filtered() || FForceFilter) && OnFilterRecord()) OnFilterRecord()(this, accept);
    } catch (...) {
      RestoreState(old);
      throw;
    }
    RestoreState(old);
    return accept;
  }
  void DoOnNewRecord() override {
    if (masterActive())
      for (auto& [d, m] : masterPairs()) d->SetValue(m->Value());
    TDataSet::DoOnNewRecord();
  }

  // The position of the first row (passing the filter) whose key fields match.
  int findRow(const String& KeyFields, const Variant& KeyValues, const TLocateOptions& Options) {
    std::vector<TField*> fields;
    GetFieldList(fields, KeyFields);
    std::vector<std::uint8_t> tmp(static_cast<size_t>(bufSize()));
    FBlobCache[tmp.data()] = {};
    int found = -1;
    TDataSetState old = SetTempState(dsFilter);
    try {
      for (size_t r = 0; r < FRows.size() && found < 0; ++r) {
        readRow(tmp.data(), *FRows[r]);
        FFilterBuffer = tmp.data();
        bool match = true;
        for (size_t k = 0; k < fields.size() && match; ++k) {
          // An array gives one value per key field; a single value is compared with every field. A
          // byte array counts as one value, not as a list of keys.
          Variant key = KeyValues.IsArray() && !KeyValues.IsByteArray() ? KeyValues.Element(static_cast<int>(k)) : KeyValues;
          match = matches(fields[k], key, Options);
        }
        // The key is compared before the filter is asked, so the handler runs only for rows that
        // already match.
        if (match) {
          RestoreState(old);
          bool accepted = acceptRecord(tmp.data());
          old = SetTempState(dsFilter);
          if (accepted) found = static_cast<int>(r);
        }
      }
    } catch (...) {
      RestoreState(old);
      FBlobCache.erase(tmp.data());
      throw;
    }
    RestoreState(old);
    FBlobCache.erase(tmp.data());
    return found;
  }
  static bool matches(TField* f, const Variant& key, const TLocateOptions& Options) {
    // A null or empty key finds null fields only, and a null field matches no other key.
    if (key.IsNull() || key.IsEmpty()) return f->IsNull();
    if (f->IsNull()) return false;
    if (f->DataType() == ftString || f->DataType() == ftWideString || f->DataType() == ftMemo) {
      String have = f->AsString(), want = key.AsString();
      if (Options.Contains(loCaseInsensitive)) {
        have = AnsiUpperCase(have);
        want = AnsiUpperCase(want);
      }
      // A partial key must be the beginning of the text: Fa finds Fax, but ax does not. This
      // applies to each text field of the key.
      if (Options.Contains(loPartialKey)) return have.compare(0, want.size(), want) == 0;
      return have == want;
    }
    return f->Value() == key;
  }

  std::vector<std::unique_ptr<Row>> FRows;
  std::vector<int> FOffsets;
  std::vector<int> FBlobIndex;
  size_t FBlobCount = 0;
  // Blob values of each record buffer, keyed by its address. Blob edits live here until writeRow
  // stores them, so cancelling an edit leaves the row's own blobs unchanged.
  std::map<TRecordBuffer, std::vector<std::vector<std::uint8_t>>> FBlobCache;
  int FRecordSize = 0;
  int FCursor = -1;
  std::int32_t FLastId = 0;
  bool FOpen = false;
  bool FForceFilter = false;
  // Meaningful only in state dsFilter; afterwards it may point to a buffer that no longer exists,
  // and activeRecBuf does not look at it in other states.
  TRecordBuffer FFilterBuffer = nullptr;
  std::vector<std::uint8_t> FNoBlob;
  TMasterDataLink FMasterLink;
  String FDetailFields;
};

}  // namespace dbtest
