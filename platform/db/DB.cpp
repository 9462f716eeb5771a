/*
 * Keeps a sliding ring of record buffers over a database cursor and tells data-aware controls when
 * it changes. Events travel from a dataset to its sources, from there to their links, and a link
 * shows a window of the ring, whose size follows the link that wants the most rows. The ring and
 * the cursor are separate: before the cursor is used it must be moved to the record a buffer
 * holds. Edits follow one path, in which pending work is settled, the concrete dataset's Internal
 * method runs, the state changes and the ring is rebuilt. A connection tells its registered
 * clients and datasets when it opens or closes.
 */
#include "platform/db/DB.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

// Typing a search key counts as editing too, so controls may write their values in dsSetKey.
bool IsEditState(TDataSetState State) { return State == dsEdit || State == dsInsert || State == dsSetKey; }

namespace {

// Strips spaces and tabs at both ends; a blank name comes back empty, which GetFieldList skips.
String trimName(const String& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == u' ' || s[b] == u'\t')) ++b;
  while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t')) --e;
  return s.substr(b, e - b);
}

// A copy of a list of sources or links to go through while its members are told of an event
// (one may leave the list meanwhile). The usual few are copied into the object itself; only a
// longer list takes a vector. A dataset tells its sources at every move, so the copy is made
// very often.
template <typename T>
class ListCopy {
 public:
  // Eight pointers still fit inline; a ninth sends the whole list to the vector.
  explicit ListCopy(const std::vector<T*>& From) : FSize(From.size()) {
    if (FSize <= kInline) std::copy(From.begin(), From.end(), FInline.begin());
    else FLong = From;
  }
  T* const* begin() const { return FSize <= kInline ? FInline.data() : FLong.data(); }
  T* const* end() const { return begin() + FSize; }

 private:
  static constexpr std::size_t kInline = 8;
  std::size_t FSize;
  std::array<T*, kInline> FInline{};
  std::vector<T*> FLong;
};

}  // namespace

// =======================================================================================
// TDataSet

TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner), FFields(this), FFieldDefs(this), FConstraints(this) {}

TDataSet::~TDataSet() {
  // With csDestroying set, UpdateBufferCount returns at once, so detaching the sources below reads
  // no records.
  Destroying();
  // The concrete dataset has closed itself; only what needs no virtual call is left.
  FState = dsInactive;
  while (!FDataSources.empty()) RemoveDataSource(FDataSources.back());
}

// While the form is being read the wish to open is only stored, since other properties may not be
// set yet; Loaded acts on it.
void TDataSet::SetActive(bool Value) {
  if (FComponentState.Contains(csReading)) {
    FStreamedActive = Value;
    return;
  }
  if (Active() == Value) return;
  if (Value) {
    DoBeforeOpen();
    try {
      OpenCursor(false);
    } catch (...) {
      // Whatever failed (the cursor, the first records), the dataset stays closed and the
      // open's own failure is the one reported.
      FInternalOpenComplete = false;
      try {
        OpenCursorComplete();
      } catch (...) {
      }
      throw;
    }
    // A dataset still in dsOpening has not finished, so completion is left for later.
    if (FState != dsOpening) OpenCursorComplete();
  } else {
    // A dataset being destroyed still closes its cursor but fires no close events.
    bool destroying = FComponentState.Contains(csDestroying);
    if (!destroying) DoBeforeClose();
    // The links are made inactive before CloseCursor frees the buffers they show.
    SetState(dsInactive);
    CloseCursor();
    if (!destroying) DoAfterClose();
  }
}

// With InfoQuery only the field definitions are read; no records are fetched and the open is not
// marked complete.
void TDataSet::OpenCursor(bool InfoQuery) {
  if (InfoQuery)
    InternalInitFieldDefs();
  else if (FState != dsOpening)
    DoInternalOpen();
}

void TDataSet::DoInternalOpen() {
  // Noted before InternalOpen, which may create fields itself: fields that were absent here belong
  // to this open and are destroyed by CloseCursor.
  FDefaultFields = FFields.Count() == 0;
  InternalOpen();
  FInternalOpenComplete = true;
  // Sizes the ring for the attached links and, as the state is not yet dsBrowse, reads the first
  // records into it.
  UpdateBufferCount();
  // Reading the first record cleared the flag, yet the dataset does stand at its start.
  FBOF = true;
}

// Finishes an open either way: on success it enters browse mode and fires the events, otherwise it
// goes back to closed and releases what was opened. AfterScroll is fired only if there is a record
// to stand on.
void TDataSet::OpenCursorComplete() {
  if (FInternalOpenComplete) {
    SetState(dsBrowse);
    DoAfterOpen();
    if (!IsEmpty()) DoAfterScroll();
  } else {
    SetState(dsInactive);
    CloseCursor();
  }
}

// Clears the modified marks of blob fields once an edit has ended or the cursor closes, so that
// they do not carry over to the next record.
void TDataSet::FreeFieldBuffers() {
  if (!FFields.HasBlobFields()) return;
  for (int i = 0; i < FFields.Count(); ++i)
    // Only blob fields say they are blobs; the check spares a type look-up per field and post.
    if (FFields[i]->IsBlob()) static_cast<TBlobField*>(FFields[i])->SetModified(false);
}

// The buffers are released while the cursor is still open, then the cursor is closed, and last the
// fields made by the open are destroyed. Fields that existed before the open stay.
void TDataSet::CloseCursor() {
  FInternalOpenComplete = false;
  FreeFieldBuffers();
  ClearBuffers();
  SetBufListSize(0);
  FBufferCount = 0;
  InternalClose();
  if (FDefaultFields) DestroyFields();
  FDefaultFields = false;
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(u"Cannot perform this operation on a closed dataset", this);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(u"Cannot perform this operation on an open dataset", this);
}

void TDataSet::CheckCanModify() {
  if (!GetCanModify()) DatabaseError(u"Cannot modify a read-only dataset", this);
}

void TDataSet::Loaded() {
  TComponent::Loaded();
  if (FStreamedActive) {
    // Cleared first, so the stored wish is used once even if opening fails.
    FStreamedActive = false;
    SetActive(true);
  }
}

void TDataSet::Notification(TComponent* AComponent, TOperation Operation) { TComponent::Notification(AComponent, Operation); }

// --- State and events -------------------------------------------------------------------

void TDataSet::SetState(TDataSetState Value) {
  // Entering a new state also forgets FModified; setting the present state again does nothing and
  // keeps the flag.
  if (FState != Value) {
    FState = Value;
    FModified = false;
    DataEvent(deUpdateState, 0);
  }
}

// Switches the state without telling the sources and holds back their events through
// FDisableCount. The caller must hand the returned state to RestoreState, also when an exception
// passes, or the controls stay disabled.
TDataSetState TDataSet::SetTempState(TDataSetState Value) {
  TDataSetState old = FState;
  FState = Value;
  ++FDisableCount;
  return old;
}

// Unlike EnableControls, this sends no catch-up event when the count reaches zero.
void TDataSet::RestoreState(TDataSetState Value) {
  FState = Value;
  --FDisableCount;
}

void TDataSet::DataEvent(TDataEvent Event, std::intptr_t Info) {
  // A field change takes its own way through FieldChanged and skips the disabled check below.
  if (Event == deFieldChange) {
    FieldChanged(reinterpret_cast<TField*>(Info));
    return;
  }
  bool notify = !(ControlsDisabled() || FState == dsBlockRead);
  switch (Event) {
    case dePropertyChange:
      FFieldDefs.SetUpdated(false);
      break;
    case deLayoutChange:
      // Remembered so that EnableControls sends a layout change in place of the milder data
      // change.
      if (ControlsDisabled()) FEnableEvent = deLayoutChange;
      break;
    case deUpdateState:
      if (ControlsDisabled()) {
        // Opening and closing must reach the sources even while controls are disabled, so the
        // event is turned into one that carries just open (1) or closed (0).
        Event = deDisabledStateChange;
        Info = FState != dsInactive ? 1 : 0;
        notify = true;
        FEnableEvent = deLayoutChange;
      }
      break;
    default:
      break;
  }
  // A dataset with no sources (a dataset driven by code) has no one to tell.
  if (notify && !FDataSources.empty()) notifySources(Event, Info);
}

void TDataSet::notifySources(TDataEvent Event, std::intptr_t Info) {
  // The sources are gone through as a copy, since one may leave the list while it is told.
  const ListCopy<TDataSource> sources(FDataSources);
  // The search compares pointers without using them, so a source that was removed, even destroyed,
  // by an earlier one is skipped.
  for (TDataSource* s : sources)
    if (std::find(FDataSources.begin(), FDataSources.end(), s) != FDataSources.end()) s->DataEvent(Event, Info);
}

void TDataSet::DisableControls() {
  // Calls nest: the outermost one records the state to compare with later and picks the default
  // catch-up event.
  if (FDisableCount == 0) {
    FDisableState = FState;
    FEnableEvent = deDataSetChange;
  }
  ++FDisableCount;
}

void TDataSet::EnableControls() {
  // A call without a matching DisableControls is ignored. When the last one ends, a changed state
  // is announced first, then the pending event, the latter only if the dataset was open before and
  // still is.
  if (FDisableCount != 0 && --FDisableCount == 0) {
    if (FDisableState != FState) DataEvent(deUpdateState, 0);
    if (FDisableState != dsInactive && FState != dsInactive) DataEvent(FEnableEvent, 0);
  }
}

// Climbs from a source to its dataset and on to that dataset's own master source, until this
// dataset turns up or the chain ends.
bool TDataSet::IsLinkedTo(const TDataSource* DataSource) const {
  while (DataSource != nullptr) {
    TDataSet* ds = DataSource->DataSet();
    if (ds == nullptr) break;
    if (ds == this) return true;
    DataSource = ds->GetDataSource();
  }
  return false;
}

void TDataSet::AddDataSource(TDataSource* DataSource) {
  FDataSources.push_back(DataSource);
  // The back pointer is set and the ring enlarged before UpdateState, which activates the links
  // and lets them place their windows in the ring.
  DataSource->FDataSet = this;
  UpdateBufferCount();
  DataSource->UpdateState();
}

void TDataSet::RemoveDataSource(TDataSource* DataSource) {
  // Detached first, so UpdateState finds no dataset and turns the source and its links inactive;
  // after that the ring can shrink without regard to them.
  DataSource->FDataSet = nullptr;
  FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), DataSource), FDataSources.end());
  DataSource->UpdateState();
  UpdateBufferCount();
}

// --- The buffer ring ------------------------------------------------------------------

void TDataSet::SetBufListSize(int Value) {
  // One buffer more than the visible count is kept as a spare for the next read: 5 rows take 6
  // buffers, while 0 frees them all.
  size_t want = Value > 0 ? static_cast<size_t>(Value) + 1 : 0;
  while (FBuffers.size() > want) {
    TRecordBuffer b = FBuffers.back();
    // Taken off the list before it is freed, so the ring holds no pointer to a released buffer.
    FBuffers.pop_back();
    FreeRecordBuffer(b);
  }
  // The ring's room is made at once rather than grown buffer by buffer.
  if (FBuffers.capacity() < want) FBuffers.reserve(want);
  while (FBuffers.size() < want) FBuffers.push_back(AllocRecordBuffer());
}

// Chains the links of all sources through FNext and sets the ring to the largest buffer count
// among them, at least 1. Walking both lists backwards while putting links at the head leaves the
// chain in forward order.
void TDataSet::UpdateBufferCount() {
  if (FComponentState.Contains(csDestroying) || !IsCursorOpen()) return;
  int maxCount = 1;
  FFirstDataLink = nullptr;
  for (auto s = FDataSources.rbegin(); s != FDataSources.rend(); ++s)
    for (auto l = (*s)->FDataLinks.rbegin(); l != (*s)->FDataLinks.rend(); ++l) {
      (*l)->FNext = FFirstDataLink;
      FFirstDataLink = *l;
      maxCount = std::max(maxCount, (*l)->FBufferCount);
    }
  SetBufferCount(maxCount);
}

// Resizes the ring while keeping the active record. Shrinking first slides the rows worth keeping
// to the front; afterwards free room is filled with following records, then with preceding ones.
void TDataSet::SetBufferCount(int Value) {
  // Shifts the windows of active links together with the rows, so they keep showing the same
  // records.
  auto adjustFirstRecord = [this](int delta) {
    if (delta == 0) return;
    for (TDataLink* l = FFirstDataLink; l != nullptr; l = l->FNext)
      if (l->FActive) l->FFirstRecord += delta;
  };
  if (FBufferCount == Value) return;
  if (FBufferCount > Value && FRecordCount > 0) {
    // Keep the active record and the records of the remaining links' windows.
    int delta = FActiveRecord;
    for (TDataLink* l = FFirstDataLink; l != nullptr; l = l->FNext)
      if (l->FActive && l->FFirstRecord < delta) delta = l->FFirstRecord;
    // The active record must stay inside the smaller ring. With 3 rows wanted, active 7 and the
    // lowest window at 4, delta 4 would put it at 3, just outside; delta becomes 5, rows 5 to 7
    // are kept and active becomes 2.
    if (FActiveRecord - delta >= Value) delta = FActiveRecord - Value + 1;
    // Moving whole buffers one by one pushes the unwanted ones to the tail, where SetBufListSize
    // frees them.
    for (int i = 0; i < Value && i + delta < static_cast<int>(FBuffers.size()); ++i) MoveBuffer(i + delta, i);
    FActiveRecord -= delta;
    if (FCurrentRecord != -1) FCurrentRecord -= delta;
    FRecordCount = std::max(0, std::min(FRecordCount - delta, Value));
    // The cursor's record is no longer among the rows, so the next SetCurrentRecord has to move
    // the cursor.
    if (FCurrentRecord >= FRecordCount) FCurrentRecord = -1;
    adjustFirstRecord(-delta);
  }
  SetBufListSize(Value);
  // Set before the reads below, whose loops run until FRecordCount reaches it.
  FBufferCount = Value;
  // During an edit or insert no records are read, as that would move the cursor away from the row
  // being changed.
  if (!FComponentState.Contains(csDestroying) && (FState == dsBrowse || FState == dsInactive || FState == dsOpening)) {
    GetNextRecords();
    // Records added in front push the others down by their number, so the windows follow by the
    // same amount.
    adjustFirstRecord(GetPriorRecords());
  }
}

// Moves one buffer pointer and shifts those between; the record data is not copied. With buffers a
// b c d, moving 3 to 0 gives d a b c, and moving 0 to 3 gives b c d a.
void TDataSet::MoveBuffer(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  TRecordBuffer b = FBuffers[static_cast<size_t>(CurIndex)];
  if (CurIndex < NewIndex)
    std::move(FBuffers.begin() + CurIndex + 1, FBuffers.begin() + NewIndex + 1, FBuffers.begin() + CurIndex);
  else
    std::move_backward(FBuffers.begin() + NewIndex, FBuffers.begin() + CurIndex, FBuffers.begin() + CurIndex + 1);
  FBuffers[static_cast<size_t>(NewIndex)] = b;
}

// The state of an empty ring: both ends reached at once, and -1 because the cursor matches no
// buffer.
void TDataSet::ClearBuffers() {
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
}

// Starts the ring with the one record just placed in buffer 0, which is both the active row and
// the cursor's position.
void TDataSet::ActivateBuffers() {
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  FBOF = false;
  FEOF = false;
}

// Moves the underlying cursor to the record a buffer holds, unless it is there already. A row
// inserted at either end has no record to go to, so its flag sends the cursor to the start or end
// instead.
void TDataSet::SetCurrentRecord(int Index) {
  if (FCurrentRecord == Index) return;
  TRecordBuffer b = FBuffers[static_cast<size_t>(Index)];
  switch (GetBookmarkFlag(b)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(b);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  // Stored after the move, so a failed move does not leave a false position behind.
  FCurrentRecord = Index;
}

void TDataSet::UpdateCursorPos() {
  // An empty ring has no active record, and the cursor stays where it is.
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

// Reads the record after the last row into the spare buffer at index FRecordCount, which exists
// even when the ring is full.
bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (FRecordCount > 0) {
    SetCurrentRecord(FRecordCount - 1);
    // When the last row is the one being inserted and its flag is bfCurrent, the record at the
    // cursor itself is fetched rather than the one beyond it.
    if (FState == dsInsert && FCurrentRecord == FActiveRecord && GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
      mode = gmCurrent;
  }
  return TakeNextRecord(GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], mode, true) == grOK);
}

// Takes a record just read into the buffer at FRecordCount into the ring. A full ring drops its
// oldest row: a b c with d in the spare becomes b c d, and a's buffer is the new spare. The active
// index does not change, so in that case the active record becomes the next one.
bool TDataSet::TakeNextRecord(bool Ok) {
  if (Ok) {
    if (FRecordCount == 0)
      ActivateBuffers();
    else if (FRecordCount < FBufferCount)
      ++FRecordCount;
    else
      MoveBuffer(0, FRecordCount);
    FCurrentRecord = FRecordCount - 1;
  } else {
    // A failed read may have moved the cursor past the end, so its match with a buffer is given
    // up.
    CursorPosChanged();
  }
  return Ok;
}

TGetResult TDataSet::GetFirstRecord(TRecordBuffer Buffer, bool DoCheck) {
  InternalFirst();
  return GetRecord(Buffer, gmNext, DoCheck);
}

// Mirror of GetNextRecord: the record before the first row is read into the spare and moved to the
// front.
bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0) SetCurrentRecord(0);
  bool ok = GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], gmPrior, true) == grOK;
  if (ok) {
    if (FRecordCount == 0) {
      ActivateBuffers();
    } else {
      MoveBuffer(FRecordCount, 0);
      if (FRecordCount < FBufferCount) {
        ++FRecordCount;
        // The ring grew at the front, so the active index moves along with its record. In a full
        // ring it stays, and the record before becomes active.
        ++FActiveRecord;
      }
    }
    FCurrentRecord = 0;
  } else {
    CursorPosChanged();
  }
  return ok;
}

// Fills the free room with following records and returns how many were read; it stops at the first
// failure.
int TDataSet::GetNextRecords() {
  int n = 0;
  while (FRecordCount < FBufferCount && GetNextRecord()) ++n;
  return n;
}

int TDataSet::GetPriorRecords() {
  int n = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord()) ++n;
  return n;
}

// Rebuilds the ring around the present cursor position, so callers place the cursor first. With
// rmExact the record there must exist; otherwise the next one, then the prior one, may stand in
// for it, as after a delete.
void TDataSet::Resync(TResyncMode Mode) {
  if (Mode.Contains(rmExact)) {
    CursorPosChanged();
    if (GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], gmCurrent, true) != grOK)
      DatabaseError(u"Record not found", this);
  } else if (GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], gmCurrent, false) != grOK &&
             GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], gmNext, false) != grOK &&
             GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], gmPrior, false) != grOK) {
    // No record can be read in either direction, so the dataset is shown as empty.
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // The number of rows wanted above the record: half the ring when centering, for example 5 of 11,
  // else as many as before, so the record keeps its place on screen.
  int count = Mode.Contains(rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
  MoveBuffer(FRecordCount, 0);
  ActivateBuffers();
  try {
    while (count > 0 && GetPriorRecord()) --count;
    // Room left below is filled next; if the data ends there, more prior records use up what
    // remains.
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    // The old rows are gone even if a read fails, so the controls must be told before the error
    // goes on.
    DataEvent(deDataSetChange, 0);
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

// --- Navigation -------------------------------------------------------------------------

void TDataSet::First() {
  // Posts or cancels a pending edit, which must be over before the ring is emptied.
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    // The ring is empty: the first record is read into its first buffer.
    TakeNextRecord(GetFirstRecord(FBuffers[0], true) == grOK);
    GetNextRecords();
  } catch (...) {
    FBOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  // Set at the end because storing the first record cleared it.
  FBOF = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    // InternalLast leaves the cursor behind the last record, so reading backwards yields that
    // record first. Those read after it go in front, and the active index follows the last one.
    GetPriorRecord();
    GetPriorRecords();
  } catch (...) {
    FEOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FEOF = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

// Moves the active record and returns the signed distance really covered, which is shorter at an
// end. It moves inside the ring while it can and reads one record at a time at the edge.
int TDataSet::MoveBy(int Distance) {
  CheckBrowseMode();
  int result = 0;
  DoBeforeScroll();
  if ((Distance > 0 && !FEOF) || (Distance < 0 && !FBOF)) {
    // An end flag is set again only when a read beyond that end fails, not on merely reaching the
    // last or first record.
    FBOF = false;
    FEOF = false;
    int scrollCount = 0;
    try {
      while (Distance > 0) {
        if (FActiveRecord < FRecordCount - 1) {
          ++FActiveRecord;
        } else {
          // Taken before the read, which may fill the ring. A full ring shifts its rows by one,
          // and scrollCount adds these shifts up for the links.
          int shift = FRecordCount < FBufferCount ? 0 : 1;
          if (GetNextRecord()) {
            scrollCount -= shift;
            // Needed when the ring grew; after a shift the active row is already the new last one.
            // In a full ring of 3 with active 2, moving by 2 gives scrollCount -2, active still 2
            // and result 2.
            if (FActiveRecord < FRecordCount - 1) ++FActiveRecord;
          } else {
            FEOF = true;
            break;
          }
        }
        --Distance;
        ++result;
      }
      while (Distance < 0) {
        if (FActiveRecord > 0) {
          --FActiveRecord;
        } else {
          int shift = FRecordCount < FBufferCount ? 0 : 1;
          if (GetPriorRecord()) {
            scrollCount += shift;
            // In a growing ring GetPriorRecord raised the active index to 1, and this brings it to
            // the new first row.
            if (FActiveRecord > 0) --FActiveRecord;
          } else {
            FBOF = true;
            break;
          }
        }
        ++Distance;
        --result;
      }
    } catch (...) {
      // Rows may have shifted before the failure, so the links still learn how far.
      DataEvent(deDataSetScroll, scrollCount);
      throw;
    }
    DataEvent(deDataSetScroll, scrollCount);
    DoAfterScroll();
  }
  return result;
}

void TDataSet::Refresh() {
  if (BeforeRefresh) BeforeRefresh(this);
  CheckBrowseMode();
  // The cursor may be at another row after earlier reads; the refresh is to start from the active
  // one.
  UpdateCursorPos();
  InternalRefresh();
  Resync(TResyncMode());
  if (AfterRefresh) AfterRefresh(this);
}

// --- Editing ----------------------------------------------------------------------------

void TDataSet::CheckOperation(TDataOperation Operation, const TDataSetErrorEvent& ErrorEvent) {
  // Runs one edit step until it succeeds or the error handler gives up. Without a handler the
  // action stays daFail and the error goes on; other kinds of exceptions are not caught here.
  for (;;) {
    try {
      // Repeated for a retry too, since the failed attempt or the handler may have moved the
      // cursor.
      UpdateCursorPos();
      (this->*Operation)();
      return;
    } catch (EDatabaseError& e) {
      TDataAction action = daFail;
      if (ErrorEvent) ErrorEvent(this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) Abort();
      // daRetry: once more
    }
  }
}

// The pending edit is settled before the right to modify is checked, and both come before the
// events, so a refused insert fires neither of them.
void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeInsert();
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  // The state comes first so that the new-record handler can already write to fields.
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // A failing handler takes the new row away again and returns to browse mode at the cursor's
    // record.
    UpdateCursorPos();
    SetState(dsBrowse);
    Resync(TResyncMode());
    throw;
  }
  // Defaults set by the handler do not count as changes, so CheckBrowseMode cancels a new row
  // nobody has touched instead of posting it.
  FModified = false;
  DataEvent(deDataSetChange, 0);
  DoAfterInsert();
  DoAfterScroll();
}

void TDataSet::InitRecord(TRecordBuffer Buffer) {
  InternalInitRecord(Buffer);
  ClearCalcFields(Buffer);
  // Marks the row as new; Insert and Append replace the flag when the row stands at an end.
  SetBookmarkFlag(Buffer, bfInserted);
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // Taken before the ring is changed, while the active buffer still holds the record the new row
  // will precede.
  TBookmark oldCurrent = GetBookmark();
  // The spare goes in at the active index and the rows from there on move down. With a b c, active
  // 1 and spare s, the order becomes a s b c; in a ring of 3, c then lies in the spare place.
  MoveBuffer(FRecordCount, FActiveRecord);
  TRecordBuffer b = ActiveBuffer();
  InitRecord(b);
  // In an empty dataset the row stands for the start. Otherwise it borrows the old record's
  // bookmark, which tells the concrete dataset where the insert belongs.
  if (FRecordCount == 0)
    SetBookmarkFlag(b, bfBOF);
  else if (!oldCurrent.empty())
    SetBookmarkData(b, oldCurrent.data());
  if (FRecordCount < FBufferCount) ++FRecordCount;
  try {
    InternalInsert();
  } catch (...) {
    // The ring is rebuilt around the cursor: the failed insert leaves nothing behind.
    Resync(TResyncMode());
    throw;
  }
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  // Appending shows the end of the data, so the present rows are dropped and read again from
  // there.
  ClearBuffers();
  TRecordBuffer b = FBuffers[0];
  InitRecord(b);
  // The flag makes SetCurrentRecord go to the end, from which GetPriorRecords fills the rows above
  // the new one.
  SetBookmarkFlag(b, bfEOF);
  FRecordCount = 1;
  FBOF = false;
  try {
    GetPriorRecords();
    InternalInsert();
  } catch (...) {
    Resync(TResyncMode());
    throw;
  }
  EndInsertAppend();
}

// Does nothing if an edit or insert is already under way. An empty dataset has no record to edit,
// so a new one is inserted instead.
void TDataSet::Edit() {
  if (FState == dsEdit || FState == dsInsert) return;
  if (FRecordCount == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeEdit();
  CheckOperation(&TDataSet::callInternalEdit, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  // Info 0 means no single field: the links refresh the whole record.
  DataEvent(deRecordChange, 0);
  DoAfterEdit();
}

// The base version only checks required fields; a concrete dataset that stores records can call it
// first.
void TDataSet::InternalPost() { CheckRequiredFields(); }

void TDataSet::CheckRequiredFields() {
  for (int i = 0; i < FFields.Count(); ++i) {
    TField* f = FFields[i];
    // Only writable data fields are checked. The first empty one gets the focus and stops the
    // post.
    if (f->Required() && !f->ReadOnly() && f->FieldKind() == fkData && f->IsNull()) {
      f->FocusControl();
      DatabaseErrorFmt(u"Field '%s' must have a value", {f->DisplayName()}, this);
    }
  }
}

void TDataSet::Post() {
  // Lets controls write values still being typed into the fields, and throws if the dataset is in
  // no edit state.
  UpdateRecord();
  if (FState == dsEdit || FState == dsInsert) {
    // Makes detail datasets settle their own edits before the master record is posted.
    DataEvent(deCheckBrowseMode, 0);
    DoBeforePost();
    // If this throws, the lines below are skipped and the dataset stays in its edit state, with
    // the values kept for correction.
    CheckOperation(&TDataSet::callInternalPost, OnPostError);
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync(TResyncMode());
    DoAfterPost();
  }
}

void TDataSet::Cancel() {
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeCancel();
  // Noted before the state changes. Cancelling an insert moves to another record and so counts as
  // a scroll; cancelling an edit does not.
  bool scrollEvents = FState == dsInsert;
  if (scrollEvents) DoBeforeScroll();
  UpdateCursorPos();
  InternalCancel();
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(TResyncMode());
  DoAfterCancel();
  if (scrollEvents) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  // A row not yet stored has nothing to delete, so dropping it is enough.
  if (FState == dsInsert || FState == dsSetKey) {
    Cancel();
    return;
  }
  if (FRecordCount == 0) DatabaseError(u"Cannot perform this operation on an empty dataset", this);
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeDelete();
  DoBeforeScroll();
  CheckOperation(&TDataSet::callInternalDelete, OnDeleteError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  // The deleted record cannot be read any more, so the following one becomes active, or the one
  // before if it was the last.
  Resync(TResyncMode());
  DoAfterDelete();
  DoAfterScroll();
}

// Values go to fields by position, and an empty variant leaves its field alone: 1, empty, 3 sets
// fields 0 and 2. This differs from Null, which is assigned.
void TDataSet::SetFields(const std::vector<Variant>& Values) {
  for (size_t i = 0; i < Values.size(); ++i) {
    if (Values[i].IsEmpty()) continue;
    FFields.Fields(static_cast<int>(i))->SetAsVariant(Values[i]);
  }
}

void TDataSet::InsertRecord(const std::vector<Variant>& Values) {
  Insert();
  try {
    SetFields(Values);
  } catch (...) {
    // A value that cannot be set removes the new row. A failing Post is outside this guard and
    // leaves the row in insert mode.
    Cancel();
    throw;
  }
  Post();
}

void TDataSet::AppendRecord(const std::vector<Variant>& Values) {
  Append();
  try {
    SetFields(Values);
  } catch (...) {
    Cancel();
    throw;
  }
  Post();
}

void TDataSet::ClearFields() {
  if (!IsEditState(FState)) DatabaseError(u"Dataset not in edit or insert mode", this);
  DataEvent(deCheckBrowseMode, 0);
  InternalInitRecord(ActiveBuffer());
  if (FState != dsSetKey) GetCalcFields(ActiveBuffer());
  DataEvent(deRecordChange, 0);
}

// Brings the dataset back to browsing before an operation that needs it: a changed record is
// posted, an unchanged one cancelled. Either may throw, which stops the caller's operation.
void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  switch (FState) {
    case dsEdit:
    case dsInsert:
      // Comes before the test because values written by the controls may be what sets FModified.
      UpdateRecord();
      if (FModified)
        Post();
      else
        Cancel();
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::UpdateRecord() {
  if (!IsEditState(FState)) DatabaseError(u"Dataset not in edit or insert mode", this);
  DataEvent(deUpdateRecord, 0);
}

// --- Bookmarks --------------------------------------------------------------------------

bool TDataSet::BookmarkAvailable() const {
  // Only a stored record can be marked; the flag rules out a row just being inserted.
  return (FState == dsBrowse || FState == dsEdit || FState == dsInsert) && !IsEmpty() &&
         const_cast<TDataSet*>(this)->GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

// Returns an empty bookmark when there is no record to mark; GotoBookmark treats that as nothing
// to do.
TBookmark TDataSet::GetBookmark() const {
  if (!BookmarkAvailable() || BookmarkSize <= 0) return {};
  TBookmark b(static_cast<size_t>(BookmarkSize));
  const_cast<TDataSet*>(this)->GetBookmarkData(ActiveBuffer(), b.data());
  return b;
}

void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
  if (Bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(Bookmark.data());
  // The marked record must still exist, or Resync throws; it is shown in the middle of the ring.
  Resync({rmExact, rmCenter});
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

// An empty bookmark sorts after a filled one. Filled ones compare by content, which need not match
// the order of the records, so a concrete dataset with a real order has to supply its own
// comparison.
int TDataSet::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
  if (Bookmark1.empty() && Bookmark2.empty()) return 0;
  if (Bookmark1.empty()) return 1;
  if (Bookmark2.empty()) return -1;
  if (Bookmark1 == Bookmark2) return 0;
  return Bookmark1 < Bookmark2 ? -1 : 1;
}

void TDataSet::SetRecNo(int) {}

// --- Fields -----------------------------------------------------------------------------

TFieldClass TDataSet::GetFieldClass(TFieldType FieldType) {
  // Maps a column type to the function that makes its field object; types without one give null.
  switch (FieldType) {
    case ftString: case ftFixedChar: return &db::makeField<TStringField>;
    case ftWideString: case ftFixedWideChar: return &db::makeField<TWideStringField>;
    case ftSmallint: return &db::makeField<TSmallintField>;
    case ftInteger: return &db::makeField<TIntegerField>;
    case ftWord: return &db::makeField<TWordField>;
    case ftAutoInc: return &db::makeField<TAutoIncField>;
    case ftLargeint: return &db::makeField<TLargeintField>;
    case ftFloat: return &db::makeField<TFloatField>;
    case ftCurrency: return &db::makeField<TCurrencyField>;
    case ftBoolean: return &db::makeField<TBooleanField>;
    case ftDate: return &db::makeField<TDateField>;
    case ftTime: return &db::makeField<TTimeField>;
    case ftDateTime: return &db::makeField<TDateTimeField>;
    case ftGuid: return &db::makeField<TGuidField>;
    case ftBlob: case ftTypedBinary: return &db::makeField<TBlobField>;
    case ftMemo: case ftFmtMemo: return &db::makeField<TMemoField>;
    case ftWideMemo: return &db::makeField<TWideMemoField>;
    case ftGraphic: return &db::makeField<TGraphicField>;
    default: return nullptr;
  }
}

// Reads the definitions from an open cursor directly; otherwise opens just far enough to get them
// and closes again, also on failure.
void TDataSet::InitFieldDefs() {
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
    return;
  }
  try {
    OpenCursor(true);
  } catch (...) {
    CloseCursor();
    throw;
  }
  CloseCursor();
}

void TDataSet::CreateFields() {
  // Into an empty list the fields come with the definitions' names, which their collection
  // keeps apart without regard to case: no field can clash with one before it, so each joins
  // the list without the look-up by name that SetDataSet makes (and without building the
  // name index for it; the first look-up by name builds it).
  if (FFields.Count() != 0 || FFieldDefs.Count() == 0) {
    for (int i = 0; i < FFieldDefs.Count(); ++i) {
      TFieldDef* def = FFieldDefs.Items(i);
      // Columns of unknown type and hidden columns get no field.
      if (def->DataType() != ftUnknown && !def->Attributes().Contains(faHiddenCol)) def->CreateField(this);
    }
    return;
  }
  for (int i = 0; i < FFieldDefs.Count(); ++i) {
    TFieldDef* def = FFieldDefs.Items(i);
    if (def->DataType() == ftUnknown || def->Attributes().Contains(faHiddenCol)) continue;
    // The definitions are this dataset's own.
    TField* f = def->newField(this, this);
    try {
      // As SetDataSet: the dataset must be closed (opening, it is).
      CheckInactive();
      FFields.Add(f);
    } catch (...) {
      // Until Add has succeeded the list does not hold the field, so it is freed here.
      delete f;
      throw;
    }
  }
}

void TDataSet::DestroyFields() { FFields.Clear(); }

void TDataSet::BindFields(bool Binding) {
  // The totals are built up anew, so binding twice does not add up. With Binding false only this
  // reset happens.
  FCalcFieldsSize = 0;
  FBlobFieldCount = 0;
  FInternalCalcFields = false;
  for (int i = 0; i < FFields.Count(); ++i) {
    TField* f = FFields[i];
    if (!Binding) continue;
    if (f->FieldKind() == fkCalculated || f->FieldKind() == fkLookup) {
      f->FFieldNo = -1;
      // Computed fields have no column, hence number -1, and lie one after another with one extra
      // byte each: sizes 4 and 8 get offsets 0 and 5, 14 bytes in all.
      f->FOffset = FCalcFieldsSize;
      FCalcFieldsSize += f->DataSize() + 1;
    } else {
      // Default fields stand in the order of their definitions: the definition at the field's
      // position, spelt alike, is the one the search would find (no two definitions have
      // names equal without regard to case).
      TFieldDef* def = i < FFieldDefs.Count() ? FFieldDefs.Items(i) : nullptr;
      if (def == nullptr || f->FieldName().empty() || def->Name() != f->FieldName())
        def = FFieldDefs.Find(f->FieldName());
      if (def == nullptr) DatabaseErrorFmt(u"Field '%s' not found", {f->DisplayName()}, this);
      // Besides equal types, a few close pairs are accepted in one direction: a fixed-length
      // column may feed a plain string field, not the reverse. Blob types are interchangeable.
      bool compatible = def->DataType() == f->DataType() ||
                        (def->DataType() == ftFixedChar && f->DataType() == ftString) ||
                        (def->DataType() == ftFixedWideChar && f->DataType() == ftWideString) ||
                        (def->DataType() == ftAutoInc && f->DataType() == ftInteger) ||
                        (IsBlobFieldType(def->DataType()) && IsBlobFieldType(f->DataType()));
      if (!compatible)
        DatabaseErrorFmt(u"Type mismatch for field '%s', expecting: %s actual: %s",
                         {f->DisplayName(), FieldTypeName(f->DataType()), FieldTypeName(def->DataType())}, this);
      f->FFieldNo = def->FieldNo();
      if (def->InternalCalcField()) FInternalCalcFields = true;
      // For a blob the offset is its running number among the blobs, not a byte position.
      if (f->IsBlob()) f->FOffset = FBlobFieldCount++;
    }
  }
}

// Splits names at semicolons and appends the fields to List without clearing it first. Blank parts
// are skipped, so "A; ;B" gives A and B.
void TDataSet::GetFieldList(std::vector<TField*>& List, const String& FieldNames) const {
  size_t pos = 0;
  while (pos <= FieldNames.size()) {
    size_t end = FieldNames.find(u';', pos);
    if (end == String::npos) end = FieldNames.size();
    String name = trimName(FieldNames.substr(pos, end - pos));
    if (!name.empty()) List.push_back(FieldByName(name));
    // Steps past the separator; after the last name this exceeds the size and ends the loop.
    pos = end + 1;
  }
}

std::vector<String> TDataSet::GetFieldNames() const {
  std::vector<String> r;
  for (int i = 0; i < FFields.Count(); ++i) r.push_back(FFields[i]->FieldName());
  return r;
}

Variant TDataSet::FieldValues(const String& FieldName) const {
  std::vector<TField*> list;
  GetFieldList(list, FieldName);
  // A single name gives the plain value, several give an array in the order of the names.
  // SetFieldValues takes the same two shapes.
  if (list.size() == 1) return list[0]->Value();
  std::vector<Variant> values;
  for (TField* f : list) values.push_back(f->Value());
  return Variant(std::move(values));
}

void TDataSet::SetFieldValues(const String& FieldName, const Variant& Value) {
  std::vector<TField*> list;
  GetFieldList(list, FieldName);
  if (list.size() == 1) {
    list[0]->SetValue(Value);
    return;
  }
  for (size_t i = 0; i < list.size(); ++i) list[i]->SetValue(Value.Element(static_cast<int>(i)));
}

// Runs the calculation in a temporary state set directly, so no state event goes out and FModified
// is kept. The old state returns even if a handler throws.
void TDataSet::GetCalcFields(TRecordBuffer Buffer) {
  if (FCalcFieldsSize > 0 || FInternalCalcFields) {
    TDataSetState save = FState;
    FState = dsCalcFields;
    try {
      CalculateFields(Buffer);
    } catch (...) {
      FState = save;
      throw;
    }
    FState = save;
  }
}

void TDataSet::CalculateFields(TRecordBuffer Buffer) {
  // Tells field access which buffer the computed values belong to, since it need not be the active
  // one.
  FCalcBuffer = Buffer;
  // Computed fields are cleared first, so a lookup that is skipped below leaves its field empty
  // rather than stale. Lookups are filled before the event, whose handler can then use them.
  if (FState != dsInternalCalc) {
    ClearCalcFields(Buffer);
    for (int i = 0; i < FFields.Count(); ++i) {
      TField* f = FFields[i];
      if (f->FieldKind() != fkLookup) continue;
      TDataSet* lookup = f->LookupDataSet();
      if (lookup == nullptr || !lookup->Active() || f->KeyFields().empty()) continue;
      Variant key = FieldValues(f->KeyFields());
      f->SetAsVariant(lookup->Lookup(f->LookupKeyFields(), key, f->LookupResultField()));
    }
  }
  DoOnCalcFields();
}

void TDataSet::UpdateCalcFields() {
  // Assigning a field inside the calculation would lead back here, and this stops the recursion.
  if (FState == dsSetKey || FState == dsCalcFields) return;
  if (FInternalCalcFields && FState != dsInternalCalc) RefreshInternalCalcFields(ActiveBuffer());
  if (FCalcFieldsSize != 0 && AutoCalcFields) GetCalcFields(ActiveBuffer());
}

// The base class has no storage, so reading reports no value; a concrete dataset overrides this.
bool TDataSet::GetFieldData(TField*, void*) { return false; }

bool TDataSet::GetFieldData(TField* Field, void* Buffer, bool) { return GetFieldData(Field, Buffer); }

void TDataSet::SetFieldData(TField*, const void*) {}

void TDataSet::SetFieldData(TField* Field, const void* Buffer, bool) { SetFieldData(Field, Buffer); }

bool TDataSet::SetFieldText(TField*, const String&) { return false; }

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode) { return nullptr; }

bool TDataSet::GetCurrentRecord(TRecordBuffer) { return false; }

// --- Searching and filters ------------------------------------------------------------------

bool TDataSet::Locate(const String&, const Variant&, const TLocateOptions&) { return false; }

// The base class cannot search, so lookup fields over such a dataset become Null.
Variant TDataSet::Lookup(const String&, const Variant&, const String&) { return Variant::Null(); }

bool TDataSet::FindRecord(bool, bool) { return false; }

// The platform's filter properties only store their values: a concrete dataset applies
// them (its setters do the work and then call these).
void TDataSet::SetFilterText(const String& Value) { FFilterText = Value; }

void TDataSet::SetFiltered(bool Value) { FFiltered = Value; }

void TDataSet::SetFilterOptions(const TFilterOptions& Value) { FFilterOptions = Value; }

void TDataSet::SetOnFilterRecord(const TFilterRecordEvent& Value) { FOnFilterRecord = Value; }

// =======================================================================================
// TDataSource

TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner) {}

TDataSource::~TDataSource() {
  Destroying();
  while (!FDataLinks.empty()) FDataLinks.back()->SetDataSource(nullptr);
  if (FDataSet != nullptr) FDataSet->RemoveDataSource(this);
}

void TDataSource::SetDataSet(TDataSet* ADataSet) {
  if (ADataSet == FDataSet) return;
  // Checked before anything is changed: a dataset whose master chain leads back to this source
  // would pass events round in a circle.
  if (IsLinkedTo(ADataSet)) DatabaseError(u"Circular datalinks are not allowed", this);
  if (FDataSet != nullptr) {
    RemoveFreeNotification(FDataSet);
    FDataSet->RemoveDataSource(this);
  }
  if (ADataSet != nullptr) {
    // Asks to be told when the dataset is destroyed; Notification then detaches from it.
    FreeNotification(ADataSet);
    ADataSet->AddDataSource(this);
  }
}

// A disabled source reports dsInactive whatever its dataset does, which blanks its links.
void TDataSource::SetEnabled(bool Value) {
  FEnabled = Value;
  UpdateState();
}

void TDataSource::Edit() {
  if (AutoEdit && FState == dsBrowse && FDataSet != nullptr) FDataSet->Edit();
}

// Follows the chain of masters upwards from a dataset and reports whether this source is on it.
bool TDataSource::IsLinkedTo(const TDataSet* ADataSet) const {
  while (ADataSet != nullptr) {
    TDataSource* s = ADataSet->GetDataSource();
    if (s == nullptr) break;
    if (s == this) return true;
    ADataSet = s->DataSet();
  }
  return false;
}

void TDataSource::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FDataSet && FDataSet != nullptr) FDataSet->RemoveDataSource(this);
}

void TDataSource::SetState(TDataSetState Value) {
  if (FState == Value) return;
  TDataSetState prior = FState;
  FState = Value;
  // The links are brought up to date before the event handlers run, so a handler sees controls in
  // the new state.
  NotifyDataLinks(deUpdateState, 0);
  if (!FComponentState.Contains(csDestroying)) {
    if (OnStateChange) OnStateChange(this);
    // Coming to life makes a record visible, which counts as a data change as well.
    if (prior == dsInactive && OnDataChange) OnDataChange(this, nullptr);
  }
}

void TDataSource::UpdateState() {
  SetState(FEnabled && FDataSet != nullptr ? FDataSet->State() : dsInactive);
}

void TDataSource::NotifyDataLinks(TDataEvent Event, std::intptr_t Info) {
  // Detail links first, then the controls.
  for (int pass = 0; pass < 2; ++pass) {
    // Copied anew for the second pass, since the first may have added or removed links.
    const ListCopy<TDataLink> links(FDataLinks);
    for (auto it = links.end(); it != links.begin();) {
      TDataLink* l = *--it;
      if (std::find(FDataLinks.begin(), FDataLinks.end(), l) == FDataLinks.end()) continue;
      // Links without a visual control run in pass 0 and visual ones in pass 1, so controls draw
      // after the details have followed the master.
      if (l->VisualControl == (pass == 1)) l->DataEvent(Event, Info);
    }
  }
}

void TDataSource::DataEvent(TDataEvent Event, std::intptr_t Info) {
  if (Event == deUpdateState) {
    UpdateState();
    return;
  }
  if (Event == deDisabledStateChange) {
    bool active = Info != 0;
    // Sent while controls are disabled: only the step between closed and open matters, and a
    // change among the open states is passed over.
    if (!active)
      SetState(dsInactive);
    else if (FState == dsInactive)
      UpdateState();
    return;
  }
  // A closed or disabled source passes nothing on.
  if (FState == dsInactive) return;
  NotifyDataLinks(Event, Info);
  switch (Event) {
    case deFieldChange:
      if (OnDataChange) OnDataChange(this, reinterpret_cast<TField*>(Info));
      break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(this);
      break;
    default:
      break;
  }
}

void TDataSource::AddDataLink(TDataLink* DataLink) {
  FDataLinks.push_back(DataLink);
  DataLink->FDataSource = this;
  // The ring must be large enough before the link turns active and places its window in it.
  if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
  DataLink->UpdateState();
}

void TDataSource::RemoveDataLink(TDataLink* DataLink) {
  DataLink->FDataSource = nullptr;
  FDataLinks.erase(std::remove(FDataLinks.begin(), FDataLinks.end(), DataLink), FDataLinks.end());
  DataLink->UpdateState();
  if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
}

// =======================================================================================
// TDataLink

TDataLink::TDataLink() = default;

TDataLink::~TDataLink() {
  if (FDataSource != nullptr) FDataSource->RemoveDataLink(this);
}

void TDataLink::SetDataSource(TDataSource* ADataSource) {
  if (FDataSource == ADataSource) return;
  if (FDataSource != nullptr) FDataSource->RemoveDataLink(this);
  if (ADataSource != nullptr) ADataSource->AddDataLink(this);
}

void TDataLink::SetReadOnly(bool Value) {
  if (FReadOnly != Value) {
    FReadOnly = Value;
    UpdateState();
  }
}

// At least one row is kept. An inactive link just stores the number, which counts when the ring is
// next sized.
void TDataLink::SetBufferCount(int Value) {
  if (Value < 1) Value = 1;
  if (FBufferCount == Value) return;
  FBufferCount = Value;
  if (FActive) {
    // The window is fitted around the active record first, because shrinking the ring looks at its
    // start; the second call fits it to the ring's new size.
    UpdateRange();
    if (TDataSet* ds = DataSet()) ds->UpdateBufferCount();
    UpdateRange();
  }
}

// The active row counted within this link's window: ring index 7 with the window starting at 5
// gives 2. A search key is a single row, so the answer is 0 then.
int TDataLink::ActiveRecord() const {
  if (FDataSource == nullptr || DataSet() == nullptr) return 0;
  if (FDataSource->State() == dsSetKey) return 0;
  return DataSet()->FActiveRecord - FFirstRecord;
}

// Points the shared active index at another row of the window without any event, so that its
// fields can be read. The caller must put the old value back; a row outside the ring is ignored.
void TDataLink::SetActiveRecord(int Value) {
  if (FDataSource == nullptr || DataSet() == nullptr || FDataSource->State() == dsSetKey) return;
  TDataSet* ds = DataSet();
  int target = Value + FFirstRecord;
  if (target >= 0 && target < ds->FRecordCount) ds->FActiveRecord = target;
}

int TDataLink::RecordCount() const {
  if (FDataSource == nullptr || DataSet() == nullptr) return 0;
  if (FDataSource->State() == dsSetKey) return 1;
  // Rows from the window's start to the end of the data: 10 records with the window at 8 leave 2,
  // even if the window holds 5.
  int n = DataSet()->FRecordCount - FFirstRecord;
  return std::max(0, std::min(n, FBufferCount));
}

bool TDataLink::Bof() const { return DataSet() != nullptr && DataSet()->Bof(); }

bool TDataLink::Eof() const { return DataSet() != nullptr && DataSet()->Eof(); }

// Starting the edit changes the dataset's state, which comes back through UpdateState and sets
// FEditing, so the result tells whether editing really began.
bool TDataLink::Edit() {
  if (!FReadOnly && FDataSource != nullptr) FDataSource->Edit();
  return FEditing;
}

void TDataLink::UpdateRecord() {
  // While a control writes its value, the resulting field change must not come back and reload the
  // control.
  FUpdating = true;
  try {
    UpdateData();
  } catch (...) {
    FUpdating = false;
    throw;
  }
  FUpdating = false;
}

int TDataLink::MoveBy(int Distance) { return DataSet() != nullptr ? DataSet()->MoveBy(Distance) : 0; }

// Slides the window as little as needed to hold the active record and stay in the ring. For a
// window of 5, active 7 and a ring of 10 the start must lie from 3 to 5: a start of 0 becomes 3,
// and 9 becomes 5.
void TDataLink::UpdateRange() {
  TDataSet* ds = DataSet();
  if (ds == nullptr) return;
  int minFirst = std::max(0, ds->FActiveRecord - FBufferCount + 1);
  int maxFirst = std::max(0, ds->FBufferCount - FBufferCount);
  maxFirst = std::min(maxFirst, ds->FActiveRecord);
  if (FFirstRecord < minFirst) FFirstRecord = minFirst;
  if (FFirstRecord > maxFirst) FFirstRecord = maxFirst;
  if (FFirstRecord < 0) FFirstRecord = 0;
}

void TDataLink::SetActive(bool Value) {
  if (FActive == Value) return;
  FActive = Value;
  // The window is set before ActiveChanged, whose override may already ask for rows.
  if (Value)
    UpdateRange();
  else
    FFirstRecord = 0;
  ActiveChanged();
}

void TDataLink::SetEditing(bool Value) {
  if (FEditing == Value) return;
  FEditing = Value;
  EditingChanged();
}

void TDataLink::UpdateState() {
  // Active is settled before editing, so a control learns of its data before it may change it.
  SetActive(FDataSource != nullptr && FDataSource->State() != dsInactive);
  SetEditing(FDataSource != nullptr && IsEditState(FDataSource->State()) && !FReadOnly);
}

void TDataLink::DataEvent(TDataEvent Event, std::intptr_t Info) {
  if (Event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!FActive) return;
  switch (Event) {
    case deFieldChange:
    case deRecordChange:
      if (!FUpdating) RecordChanged(reinterpret_cast<TField*>(Info));
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      // Info is the shift of the rows, and taking it into account gives the distance on screen.
      // One step forward in a full ring sends -1; with the window still at 0, first is -1 and the
      // distance is 1.
      int first = FFirstRecord + (Event == deDataSetScroll ? static_cast<int>(Info) : 0);
      UpdateRange();
      int distance = FFirstRecord - first;
      if (Event == deDataSetChange)
        DataSetChanged();
      else if (Event == deDataSetScroll)
        DataSetScrolled(distance);
      else
        LayoutChanged();
      break;
    }
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case deFocusControl:
      FocusControl(reinterpret_cast<TField**>(Info));
      break;
    default:
      break;
  }
}

// =======================================================================================
// TMasterDataLink

TMasterDataLink::TMasterDataLink(TDataSet* ADataSet) : FDataSet(ADataSet) {}

void TMasterDataLink::SetFieldNames(const String& Value) {
  if (FFieldNames != Value) {
    FFieldNames = Value;
    ActiveChanged();
  }
}

// Finds the master fields again by name, then tells the detail dataset. FDataSet is the detail,
// while DataSet() is the master reached through the source.
void TMasterDataLink::ActiveChanged() {
  FFields.clear();
  if (Active()) {
    try {
      DataSet()->GetFieldList(FFields, FFieldNames);
    } catch (...) {
      FFields.clear();
      throw;
    }
  }
  if (FDataSet->Active() && !FDataSet->ComponentState().Contains(csDestroying)) {
    // Without an active master or without link fields the detail is told to run unlinked. A detail
    // that is closed or being destroyed hears nothing.
    if (Active() && !FFields.empty()) {
      if (OnMasterChange) OnMasterChange(this);
    } else if (OnMasterDisable) {
      OnMasterDisable(this);
    }
  }
}

// Passes the master's request on, so that detail edits are settled while the master still stands
// on their record.
void TMasterDataLink::CheckBrowseMode() {
  if (FDataSet->Active()) FDataSet->CheckBrowseMode();
}

void TMasterDataLink::LayoutChanged() { ActiveChanged(); }

void TMasterDataLink::RecordChanged(TField* Field) {
  // A null Field means the whole record changed; a single field matters only if it is one of the
  // link fields.
  if (DataSource()->State() != dsSetKey && FDataSet->Active() && !FFields.empty() &&
      (Field == nullptr || std::find(FFields.begin(), FFields.end(), Field) != FFields.end()) && OnMasterChange)
    OnMasterChange(this);
}

// =======================================================================================
// TCustomConnection

TCustomConnection::TCustomConnection(TComponent* AOwner) : TComponent(AOwner) {}

TCustomConnection::~TCustomConnection() {
  // The clients are dropped without an event.
  Destroying();
  FClients.clear();
  FDataSets.clear();
}

void TCustomConnection::SetConnected(bool Value) {
  // Only connecting is put off until loading ends; a request to disconnect is handled at once.
  if (FComponentState.Contains(csReading) && Value) {
    FStreamedConnected = true;
    return;
  }
  if (Value == GetConnected()) return;
  if (Value) {
    if (BeforeConnect) BeforeConnect(this);
    DoConnect();
    // Clients hear of a connection once it stands, and of its end while it still works, so they
    // can use it in both cases.
    SendConnectEvent(true);
    if (AfterConnect) AfterConnect(this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(this);
    SendConnectEvent(false);
    DoDisconnect();
    if (AfterDisconnect) AfterDisconnect(this);
  }
}

void TCustomConnection::Loaded() {
  TComponent::Loaded();
  if (FStreamedConnected) {
    FStreamedConnected = false;
    SetConnected(true);
  }
}

// A dataset is listed once for events, while each registration adds its own callback entry.
void TCustomConnection::RegisterClient(TObject* Client, TConnectChangeEvent Event) {
  if (auto* ds = dynamic_cast<TDataSet*>(Client))
    if (std::find(FDataSets.begin(), FDataSets.end(), ds) == FDataSets.end()) FDataSets.push_back(ds);
  FClients.push_back({Client, std::move(Event)});
}

void TCustomConnection::UnRegisterClient(TObject* Client) {
  if (auto* ds = dynamic_cast<TDataSet*>(Client)) FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), ds), FDataSets.end());
  for (auto it = FClients.begin(); it != FClients.end(); ++it)
    if (it->Object == Client) {
      FClients.erase(it);
      break;
    }
}

void TCustomConnection::SendConnectEvent(bool Connecting) {
  // Copies are used because a client may register or unregister during its callback. The callbacks
  // run first, and the datasets are copied after them, so changes made there count.
  std::vector<Client> clients = FClients;
  for (auto& c : clients)
    if (c.Event) c.Event(this, Connecting);
  std::vector<TDataSet*> sets = FDataSets;
  for (TDataSet* ds : sets) ds->DataEvent(deConnectChange, Connecting ? 1 : 0);
}
