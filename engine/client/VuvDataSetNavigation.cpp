// The dataset's filters and searches: filter properties carried to the table cursor as
// condition texts with a mode word, record numbers and counts, records found and located by
// condition, and selections (marked records) of the table cursor.

#include <cstdio>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "engine/storage/VuvTextUtils.h"
#include "platform/rtl/DateUtils.h"

namespace client {

namespace {

// Mode words of the cursor's condition operations: the low four bits choose the operation,
// the higher ones the comparison.
constexpr std::int16_t kModeStaticFilter = 0x01;
// The operation codes exclude each other and are never OR-ed together: 0x01 | 0x06, for instance,
// would read as 0x07, a different operation.
constexpr std::int16_t kModeRemoveFromSelection = 0x03;
constexpr std::int16_t kModeLocate = 0x04;
constexpr std::int16_t kModeLocateAndMove = 0x05;
constexpr std::int16_t kModeIntersectSelection = 0x06;
constexpr std::int16_t kModeAddToSelection = 0x07;
constexpr std::int16_t kModeIncrementalFilter = 0x0F;
// From here on each value is a single bit above the operation code, so these can be OR-ed onto any
// operation and onto each other.
constexpr std::int16_t kModeCaseInsensitive = 0x10;
constexpr std::int16_t kModePartial = 0x20;
constexpr std::int16_t kModeFilterProperty = 0x40;

// Apostrophes are doubled so that one inside the text does not end the literal: O'Brien becomes
// 'O''Brien'.
String quoted(const String& Text) { return u"'" + ReplaceAllText(Text, u"'", u"''") + u"'"; }

// Pads with leading zeros to at least Width characters, so 7 in width 2 gives 07; a longer number
// is not cut.
String digits(int Value, int Width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", Width, Value);
  return rtl::fromUtf8(text);
}

// Dates and times in the condition syntax's own form, "." between the parts of a date and
// ":" between those of a time, whatever the user's locale says.
String dateLiteral(double Value) {
  // 5 March 2024 gives 05.03.2024, day first.
  std::uint16_t y, m, d;
  DecodeDate(Value, y, m, d);
  return digits(d, 2) + u"." + digits(m, 2) + u"." + digits(y, 4);
}

// The result is 12 characters for any time of day, such as 14:05:09.250; VariantToSqlLiteral
// relies on these fixed positions when it cuts the text to a column's precision.
String timeLiteral(double Value) {
  std::uint16_t h, n, s, ms;
  DecodeTime(Value, h, n, s, ms);
  return digits(h, 2) + u":" + digits(n, 2) + u":" + digits(s, 2) + u"." + digits(ms, 3);
}

// Splits at semicolons and trims each name. The loop runs while from <= size, so an empty list
// yields one empty name and a trailing semicolon yields an empty last one.
std::vector<String> fieldNames(const String& KeyFields) {
  std::vector<String> names;
  std::size_t from = 0;
  while (from <= KeyFields.size()) {
    std::size_t to = KeyFields.find(u';', from);
    if (to == String::npos) to = KeyFields.size();
    names.push_back(Trim(KeyFields.substr(from, to - from)));
    from = to + 1;
  }
  return names;
}

}  // namespace

// ---- Filters ------------------------------------------------------------------------------------------------

std::int16_t TVuvDataSet::CursorFilterMode(const TFilterOptions& Options) const {
  // A static filter with no options set gives 0x40 | 0x01 | 0x20 = 0x61; an incremental one with
  // both options set gives 0x40 | 0x0F | 0x10 = 0x5F.
  std::int16_t mode = kModeFilterProperty |
                      (FFilterMethod == tfeIncremental ? kModeIncrementalFilter : kModeStaticFilter);
  if (Options.Contains(foCaseInsensitive)) mode |= kModeCaseInsensitive;
  // The option is negative while the mode bit is positive, so partial comparison is on unless the
  // option forbids it.
  if (!Options.Contains(foNoPartialCompare)) mode |= kModePartial;
  return mode;
}

// Takes the new texts and options as parameters because the property setters call it before they
// store them. Until it returns, FFilterW, FWordFilter and FilterOptions() may still describe the
// previous filter.
void TVuvDataSet::SetCursorFilter(const String& FilterText, const String& WordFilter, const TFilterOptions& Options) {
  const std::int16_t mode = CursorFilterMode(Options);
  // The test uses the stored texts, since the filter to switch off is the one in force so far, not
  // the one being set.
  if (Filtered() && (!FFilterW.empty() || !FWordFilter.empty())) VuvTableActivateFilter(FTableHdl, false);
  const std::int16_t r = VuvTableSetSQLFilter(FTableHdl, FilterText.c_str(), mode, true);
  if (r >= 0 && !WordFilter.empty()) {
    try {
      // The word filter is applied after the condition, and only if the engine accepted the
      // condition.
      SetCursorWordFilter(FilterText, WordFilter);
    } catch (...) {
      // The cursor keeps the filter state it had, switched on as the properties say.
      if (Filtered() && !FilterText.empty()) VuvTableActivateFilter(FTableHdl, true);
      throw;
    }
  }
  if (Filtered() && (!FilterText.empty() || !WordFilter.empty())) VuvTableActivateFilter(FTableHdl, true);
  // The result is checked only now, so that a rejected condition raises its error after the filter
  // has been switched on again, not while it is off.
  CheckEngineResult(r, SessionHdl(), u"Setting filter");
  // Reached only on success; after an exception the flag keeps its former value.
  FFilterUpdated = true;
}

void TVuvDataSet::PSReset() {
  // Opening a dataset that is already open does not move it, so First is needed to bring it back
  // to the start.
  Open();
  First();
}

void TVuvDataSet::ApplyFilterIfNeeded() {
  // FFilterUpdated is false while the properties hold a filter the cursor has not received. The
  // setters leave it so when filtering is off, and the work is done here once the filter is
  // needed.
  if (!FFilterUpdated) SetCursorFilter(FFilterW, FWordFilter, FilterOptions());
}

void TVuvDataSet::SetFilterText(const String& Value) { SetFilterW(Value); }

void TVuvDataSet::SetFilterW(const String& Value) {
  // The cursor gets the new text before the properties do, so a condition the engine rejects
  // raises here and leaves the old text in place.
  if (Active()) {
    CheckBrowseMode();
    if (Value != FFilterW) {
      if (Filtered())
        SetCursorFilter(Value, FWordFilter, FilterOptions());
      else
        FFilterUpdated = false;
    }
  }
  TDataSet::SetFilterText(Value);
  // The text is kept twice, in the base class and in FFilterW; the two must change together, as
  // some methods read Filter() and others FFilterW.
  FFilterW = Value;
  // The record that was active may not satisfy the new filter, so the dataset goes to the first
  // one that does.
  if (Active() && Filtered()) First();
}

void TVuvDataSet::SetWordFilter(const String& Value) {
  // Same order as in SetFilterW: cursor first, property second, then back to the first record.
  if (Active()) {
    CheckBrowseMode();
    if (Value != FWordFilter) {
      if (Filtered())
        SetCursorFilter(Filter(), Value, FilterOptions());
      else
        FFilterUpdated = false;
    }
  }
  FWordFilter = Value;
  if (Active() && Filtered()) First();
}

void TVuvDataSet::SetFilterOptions(const TFilterOptions& Value) {
  if (Active()) {
    CheckBrowseMode();
    // The options end up in the mode word, so a change of options alone means the condition has to
    // be set again with the same text.
    if (!(Value == FilterOptions())) {
      if (Filtered())
        SetCursorFilter(Filter(), FWordFilter, Value);
      else
        FFilterUpdated = false;
    }
  }
  TDataSet::SetFilterOptions(Value);
  if (Active() && Filtered()) First();
}

void TVuvDataSet::SetFiltered(bool Value) {
  // With no cursor open, only the property is stored.
  if (!Active()) {
    TDataSet::SetFiltered(Value);
    return;
  }
  CheckBrowseMode();
  if (Value == Filtered()) return;
  if (Value) {
    // A negative count means not known; GetRecordCount then counts again.
    FFilteredRecordCount = -1;
    // The cursor must have the current condition before it is activated, otherwise an outdated
    // filter would be switched on.
    ApplyFilterIfNeeded();
  }
  CheckEngineResult(VuvTableActivateFilter(FTableHdl, Value), SessionHdl(), u"Setting filter");
  // Stored after the engine's answer, so a failed activation leaves the property as it was.
  TDataSet::SetFiltered(Value);
  First();
}

void TVuvDataSet::SetOnFilterRecord(const TFilterRecordEvent& Value) {
  if (!Active()) {
    TDataSet::SetOnFilterRecord(Value);
    return;
  }
  CheckBrowseMode();
  TDataSet::SetOnFilterRecord(Value);
  // The cached count belongs to the previous handler. With filtering off nothing is reset here,
  // because SetFiltered drops the count when it is switched on.
  if (Filtered()) {
    FFilteredRecordCount = -1;
    First();
  }
}

// ---- Record numbers and the record count ------------------------------------------------------------------------

void TVuvDataSet::SetRecNo(int Value) {
  // A sequence number is a position in the cursor's current order; without sequencing the value is
  // taken as the table's record number instead.
  if (!IsSequenced()) {
    SetRecordNo(Value);
    return;
  }
  CheckBrowseMode();
  DoBeforeScroll();
  const std::int32_t r = VuvTableSetSequenceNo(FTableHdl, Value);
  // The engine answers with the number it reached: a negative one is an error code, any other
  // mismatch means there is no such record. Both raise, so the lines below run only on success.
  if (r != Value) {
    if (r < 0) RaiseEngineErrorFmt(SessionHdl(), u"Setting to record number %d", {Value}, r);
    DatabaseErrorFmt(u"Record %d not found", {Value});
  }
  // The cursor now stands on a record, so a before-first or after-last state left from earlier
  // moves must go.
  FOutOfTableState = ootNone;
  Resync({rmCenter});
  DoAfterScroll();
}

void TVuvDataSet::SetRecordNo(std::int32_t Value) {
  CheckBrowseMode();
  DoBeforeScroll();
  const std::int32_t r = VuvTableSetRecNo(FTableHdl, Value);
  if (r != Value) {
    if (r < 0) RaiseEngineErrorFmt(SessionHdl(), u"Setting to record number %d", {Value}, r);
    DatabaseErrorFmt(u"Record %d not found", {Value});
  }
  FOutOfTableState = ootNone;
  Resync({rmCenter});
  DoAfterScroll();
}

int TVuvDataSet::GetRecordCount() {
  CheckActive();
  // Without a handler the engine can count by itself. A handler's decisions are unknown to it, so
  // that case needs the walk below.
  if (!Filtered() || !FOnFilterRecord) return VuvTableGetRecordCount(FTableHdl);
  if (FFilteredRecordCount >= 0) return FFilteredRecordCount;
  // Counted through the handler: the cursor walks from the start and comes back.
  TRecordBuffer buffer = AllocRecordBuffer();
  const std::int32_t recordNo = VuvTableGetRecNo(FTableHdl);
  const TOutOfTableState state = FOutOfTableState;
  // Marks the cursor as before the first record, so the first gmNext starts at the beginning
  // wherever the cursor stood.
  FOutOfTableState = ootBOT;
  int count = 0;
  try {
    while (GetRecord(buffer, gmNext, true) == grOK) ++count;
  } catch (...) {
    // Position, state and buffer are given back on this path too, and no count is cached, since a
    // partial one would be wrong.
    VuvTableSetRecNo(FTableHdl, recordNo);
    FOutOfTableState = state;
    FreeRecordBuffer(buffer);
    throw;
  }
  VuvTableSetRecNo(FTableHdl, recordNo);
  FOutOfTableState = state;
  FreeRecordBuffer(buffer);
  FFilteredRecordCount = count;
  return count;
}

// ---- Finding and locating -------------------------------------------------------------------------------------------

bool TVuvDataSet::acceptedByHandler(TRecordBuffer Buffer) {
  // A handler that leaves the argument untouched accepts the record.
  bool accept = true;
  const TDataSetState old = SetTempState(dsFilter);
  // The buffer and the dsFilter state must both be set before the handler runs, as it judges this
  // record and not the active one.
  FFilterBuffer = Buffer;
  try {
    FOnFilterRecord(this, accept);
  } catch (...) {
    RestoreState(old);
    throw;
  }
  RestoreState(old);
  return accept;
}

std::int32_t TVuvDataSet::MoveWithFilter(std::int32_t Delta, bool Restart, bool UseMarks) {
  // Repeats the step until the handler accepts a record or the cursor runs out. If records 1 and 2
  // are rejected after a restart with Delta 1, it does First, then two moves by 1, and returns on
  // record 3.
  for (;;) {
    std::int32_t r;
    if (UseMarks)
      r = VuvTableGotoMark(FTableHdl, Delta, Restart);
    else if (Restart)
      r = Delta < 1 ? VuvTableLast(FTableHdl) : VuvTableFirst(FTableHdl);
    else
      r = VuvTableMoveBy(FTableHdl, Delta);
    // Only the first step may restart; otherwise a rejected first record would be offered again
    // without end.
    Restart = false;
    // A negative result, be it the end of the records or an error, goes to the caller unchanged.
    // Without a handler the first record reached is the answer.
    if (r < 0 || !FOnFilterRecord) return r;
    TRecordBuffer buffer = TempBuffer();
    ReadRecord(buffer);
    if (acceptedByHandler(buffer)) return r;
  }
}

bool TVuvDataSet::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  // The search is relative to the active record, so the cursor is brought to it first.
  UpdateCursorPos();
  CursorPosChanged();
  // Needed even with filtering off: the condition then marks the matching records, and
  // MoveWithFilter walks those marks.
  ApplyFilterIfNeeded();
  const bool useMarks = !FFilterW.empty() || !FWordFilter.empty();
  bool found;
  if (Filtered()) {
    if (Restart) {
      if (GoForward)
        InternalFirst();
      else
        InternalLast();
    }
    // With filtering on, GetRecord already passes over records that do not qualify, so a plain
    // step is enough. After a restart the cursor is at the edge, and the step yields the first or
    // last record.
    found = GetRecord(TempBuffer(), GoForward ? gmNext : gmPrior, true) == grOK;
  } else {
    const std::int32_t r = MoveWithFilter(GoForward ? 1 : -1, Restart, useMarks);
    if (r < 0) FOutOfTableState = GoForward ? ootEOT : ootBOT;
    found = r >= 0;
  }
  if (found) {
    FOutOfTableState = ootNone;
    Resync({rmExact, rmCenter});
    SetFound(true);
  } else if (!IsEmpty()) {
    // The failed search has moved the cursor, so it returns to the record the dataset still shows.
    InternalSetToRecord(ActiveBuffer());
  }
  DoAfterScroll();
  return found;
}

String TVuvDataSet::VariantToSqlLiteral(const Variant& Value, TField* Field) {
  const int no = Field != nullptr ? Field->FieldNo() : 0;
  // FColumns is indexed by field number from 1, so entry 0 is not used. A field without a table
  // column falls out of this range and gets dtUnknown.
  const bool known = no >= 1 && no < static_cast<int>(FColumns.size());
  const TVuvDataType kind = known ? FColumns[static_cast<std::size_t>(no)].Type : dtUnknown;
  switch (kind) {
    case dtString:
    case dtMemo:
    case dtWideString:
    case dtWideMemo:
    case dtGuid:
      return quoted(Value.AsString());
    case dtFloat:
      return FloatToInvariantStr(Value.AsDouble());
    case dtBoolean:
      return Value.AsBoolean() ? u"True" : u"False";
    case dtDate:
      return dateLiteral(Value.AsDateTime());
    case dtTime: {
      // Lengths for precisions 1 to 4: 14:05:09.250 is cut to 14, 14:05, 14:05:09 or kept whole.
      // Any other precision keeps the whole text.
      static constexpr std::size_t kLengths[] = {2, 5, 8, 12};
      const int precision = FColumns[static_cast<std::size_t>(no)].Precision;
      const String text = timeLiteral(Value.AsDateTime());
      return precision >= 1 && precision <= 4 ? text.substr(0, kLengths[precision - 1]) : text;
    }
    case dtDateTime:
      // Date and time are joined by an underscore, as in 05.03.2024_14:05:09.250.
      return dateLiteral(Value.AsDateTime()) + u"_" + timeLiteral(Value.AsDateTime());
    default:
      // Written without quotes. Enumeration values do not come this way from LocateCondition,
      // which quotes them itself.
      return Value.AsString();
  }
}

String TVuvDataSet::LocateCondition(const String& KeyFields, const Variant& KeyValues, const TLocateOptions& Options) {
  // City;Zip with the values Ulm and 89073, a string and an integer column, gives $City='Ulm' and
  // $Zip=89073; with loPartialKey the first part becomes $City like 'Ulm%'.
  const std::vector<String> names = fieldNames(KeyFields);
  String condition;
  for (std::size_t i = 0; i < names.size(); ++i) {
    TField* field = FieldByName(names[i]);
    // A value that is not an array is compared with every field named; an array supplies one
    // element per name, in the same order.
    const Variant value = KeyValues.IsArray() ? KeyValues.Element(static_cast<int>(i)) : KeyValues;
    const int no = field->FieldNo();
    const TVuvDataType kind =
        no >= 1 && no < static_cast<int>(FColumns.size()) ? FColumns[static_cast<std::size_t>(no)].Type : dtUnknown;
    String part;
    // Tested before the column type, because an absent value needs "is null" and has no literal to
    // compare with.
    if (value.IsNull() || value.IsEmpty())
      part = u" " + field->FieldName() + u" is null";
    else if (kind == dtEnum)
      // An enumeration value is a text like any other: its apostrophes are doubled.
      part = u" " + field->FieldName() + u" = " + quoted(value.AsString());
    else if ((kind == dtString || kind == dtWideString) && Options.Contains(loPartialKey))
      part = u"$" + field->FieldName() + u" like " + quoted(value.AsString() + u"%");
    else
      part = u"$" + field->FieldName() + u"=" + VariantToSqlLiteral(value, field);
    if (i > 0) condition += u" and ";
    condition += part;
  }
  return condition;
}

bool TVuvDataSet::LocateRecord(const String& KeyFields, const Variant& KeyValues, const TLocateOptions& Options,
                               bool SyncCursor) {
  CheckBrowseMode();
  CursorPosChanged();
  const String condition = LocateCondition(KeyFields, KeyValues, Options);
  // The engine's own locate knows nothing of the handler, so a record it finds might be one the
  // handler hides. That case takes the slower path over marks.
  const bool throughHandler = Filtered() && FOnFilterRecord;
  std::int16_t mode = throughHandler ? kModeStaticFilter : (SyncCursor ? kModeLocateAndMove : kModeLocate);
  if (Options.Contains(loPartialKey)) mode |= kModePartial;
  if (Options.Contains(loCaseInsensitive)) mode |= kModeCaseInsensitive;
  bool found;
  if (!throughHandler) {
    const std::int16_t r = VuvTableLocateRec3(FTableHdl, condition.c_str(), mode);
    if (r < 0) RaiseEngineErrorFmt(SessionHdl(), u"Locating in dataset %s", {Name()}, r);
    // Here the locate condition temporarily takes the place of the user's filter on the cursor,
    // which is why restoreFilterAfterLocate follows both a completed walk and one ended by an
    // exception.
    found = r > 0;
  } else {
    // The condition marks the records; the walk over the marks offers them to the handler.
    const std::int16_t r = VuvTableSetSQLFilter(FTableHdl, condition.c_str(), mode, true);
    if (r < 0) RaiseEngineErrorFmt(SessionHdl(), u"Locating in dataset %s", {Name()}, r);
    std::int32_t moved;
    try {
      moved = MoveWithFilter(1, true, true);
    } catch (...) {
      // Zero stands for no record to return to; only the filter is put back.
      restoreFilterAfterLocate(0);
      throw;
    }
    found = moved >= 0;
    // The user's filter comes back in place of the locate condition; the cursor stays on the
    // record found.
    restoreFilterAfterLocate(found ? VuvTableGetRecNo(FTableHdl) : 0);
  }
  if (SyncCursor && found) FOutOfTableState = ootNone;
  return found;
}

void TVuvDataSet::restoreFilterAfterLocate(std::int32_t RecordNo) {
  // Clearing the flag forces ApplyFilterIfNeeded to set the filter again, though the properties
  // themselves have not changed.
  FFilterUpdated = false;
  ApplyFilterIfNeeded();
  // Comes after the filter is set, so that the position found is the one that remains. The caller
  // reads the number before the filter changes.
  if (RecordNo > 0) VuvTableSetRecNo(FTableHdl, RecordNo);
}

bool TVuvDataSet::Locate(const String& KeyFields, const Variant& KeyValues, const TLocateOptions& Options) {
  DoBeforeScroll();
  const bool found = LocateRecord(KeyFields, KeyValues, Options, true);
  // When nothing is found, the buffers are not reloaded and the after-scroll event does not fire,
  // although the before-scroll one has.
  if (found) {
    Resync({rmExact, rmCenter});
    DoAfterScroll();
  }
  return found;
}

Variant TVuvDataSet::Lookup(const String& KeyFields, const Variant& KeyValues, const String& ResultFields) {
  Variant result = Variant::Null();
  // The cursor has to move to the record, because GetRecord with gmCurrent below reads from where
  // it stands. There is no Resync, so the dataset's buffers keep showing the active record.
  if (!LocateRecord(KeyFields, KeyValues, TLocateOptions(), true)) return result;
  const TDataSetState old = SetTempState(dsCalcFields);
  try {
    // The record goes into the spare buffer, which the fields read while it is calculated.
    GetRecord(TempBuffer(), gmCurrent, true);
    CalculateFields(TempBuffer());
    // The values must be taken before the state is restored, while fields still read the spare
    // buffer.
    result = FieldValues(ResultFields);
  } catch (...) {
    RestoreState(old);
    throw;
  }
  RestoreState(old);
  return result;
}

// ---- Selections ----------------------------------------------------------------------------------------------------

void TVuvDataSet::AddToSelection(std::int32_t RecordNo) {
  CheckActive();
  CheckEngineResult(VuvTableAddMark(FTableHdl, RecordNo), SessionHdl(), u"Adding to selection");
}

void TVuvDataSet::AddToSelection(const String& Filter) {
  CheckActive();
  // The mode carries neither comparison bit, so FilterOptions has no influence on what is
  // selected; the other condition-based selection calls work the same way.
  CheckEngineResult(VuvTableSetSQLFilter(FTableHdl, Filter.c_str(), kModeAddToSelection, true), SessionHdl(),
                    u"Adding to selection");
}

void TVuvDataSet::RemoveFromSelection(std::int32_t RecordNo) {
  CheckActive();
  CheckEngineResult(VuvTableRemoveMark(FTableHdl, RecordNo), SessionHdl(), u"Removing record from selection");
}

void TVuvDataSet::RemoveFromSelection(const String& Filter) {
  CheckActive();
  CheckEngineResult(VuvTableSetSQLFilter(FTableHdl, Filter.c_str(), kModeRemoveFromSelection, true), SessionHdl(),
                    u"Removing from selection");
}

void TVuvDataSet::IntersectSelection(const String& Filter) {
  CheckActive();
  // Only records that are already marked and also satisfy the condition stay marked.
  CheckEngineResult(VuvTableSetSQLFilter(FTableHdl, Filter.c_str(), kModeIntersectSelection, true), SessionHdl(),
                    u"Intersecting selection");
}

bool TVuvDataSet::IsSelected(std::int32_t RecordNo) {
  CheckActive();
  // One result carries both answer and error: negative is an error code, zero not marked, positive
  // marked.
  const std::int16_t r = VuvTableIsMarked(FTableHdl, RecordNo);
  CheckEngineResult(r, SessionHdl(), u"Testing selection");
  return r > 0;
}

void TVuvDataSet::ClearSelection() {
  CheckActive();
  CheckEngineResult(VuvTableUnmark(FTableHdl), SessionHdl(), u"Clearing selection");
}

void TVuvDataSet::ActivateSelection() {
  CheckActive();
  // SetFiltered returns at once when the property is already true, so in that case the cursor is
  // activated directly and the dataset moved to the first record here.
  if (Filtered()) {
    CheckEngineResult(VuvTableActivateFilter(FTableHdl, true), SessionHdl(), u"Activating selection");
    First();
  } else {
    SetFiltered(true);
  }
}

}  // namespace client
