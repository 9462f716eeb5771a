// Editing through the dataset component: inserting, editing, posting, cancelling and deleting
// records through the table handle; key editing; blob, memo and wide-memo values read lazily
// into the buffer's blob cache and written with the record; linked blobs (a file beside the
// database); link and enumeration values; and the relation columns, whose lists of links are
// kept per buffer and written into the record's relation table with the record.
//
// Every post runs through InternalPost. A failed post raises and changes nothing of the
// buffer, its cached blobs or its relation lists, so that the dataset stays in edit or insert
// state with what was typed and a retry writes it all again.

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvRecordCodec.h"
#include "engine/storage/ZazMemory.h"
#include "engine/storage/ZazUtils.h"
#include "platform/rtl/CodePages.h"

namespace client {

namespace {

// Counted in characters without the closing zero, so buffers of this length are declared one
// longer.
constexpr std::int32_t kLinkTextLength = 255;

// Wider than edit and insert: key buffers, calculated fields and filter evaluation also write into
// record buffers. LinkBlob does not use this test and insists on dsEdit or dsInsert.
bool allowsFieldWrites(TDataSetState S) {
  return S == dsEdit || S == dsInsert || S == dsSetKey || S == dsCalcFields || S == dsFilter || S == dsNewValue ||
         S == dsInternalCalc;
}

// The characters of a text from the first one that is not a blank.
String withoutLeadingBlanks(const String& Text) {
  // Only the space character counts as a blank. A text made of spaces alone gives an empty string,
  // which setRelationText skips.
  const auto first = Text.find_first_not_of(u' ');
  return first == String::npos ? String() : Text.substr(first);
}

}  // namespace

// ---- Records -------------------------------------------------------------------------------------------------

void TVuvDataSet::InternalInsert() {
  // Opens a new record in the engine, then copies it into the buffer, so the user starts from
  // whatever the engine put into it.
  std::int16_t r;
  if (FCopyBaseRecordNo <= 0) {
    r = VuvTableAppend(FTableHdl);
  } else {
    // FCopyBaseRecordNo is above 0 only while AppendCopy runs. The handle has to stand on the
    // record to be copied before the duplicate is made.
    VuvTableSetRecNo(FTableHdl, FCopyBaseRecordNo);
    r = VuvTableAppendDuplicate(FTableHdl);
  }
  if (r < 0) RaiseEngineErrorFmt(SessionHdl(), u"Inserting record into dataset %s", {Name()}, r);
  TRecordBuffer b = ActiveBuffer();
  CheckEngineResult(VuvTableGetRecord(FTableHdl, b, FRecordSize), SessionHdl(), u"Inserting record into dataset %s",
                    {Name()});
  // The new record has no place in the table yet. Record number 0 says so, and InternalCancel
  // tests for it when choosing where to return.
  setSequenceNo(b, 0);
  setRecordNo(b, 0);
  setDeletedMark(b, false);
  // Calculated fields come last because they work from the values just read.
  GetCalcFields(b);
}

void TVuvDataSet::InternalEdit() {
  TRecordBuffer b = ActiveBuffer();
  if (deletedMark(b)) DatabaseError(u"This record has been deleted", this);
  // The table handle may stand on another record than the buffer shows, so it is moved before the
  // engine opens the edit.
  VuvTableSetRecNo(FTableHdl, recordNoOf(b));
  const std::int16_t r = VuvTableEdit(FTableHdl);
  if (r < 0) RaiseEngineError(SessionHdl(), u"Entering record", r);
  // The edit starts from the stored record, and its blobs are read again.
  GetRecord(b, gmCurrent, true);
  // Blob values cached while browsing could be older than the stored record. Giving up the slot
  // makes GetBlobBytes load them afresh.
  releaseBlobSlot(b);
}

// Hands the buffer, the modified blobs and the relation changes to the engine without confirming
// the record. InternalPost confirms afterwards; BeginStoredProcedure uses it without confirming.
void TVuvDataSet::WriteRecord() {
  CheckEngineResult(VuvTableSetRecord(FTableHdl, ActiveBuffer(), FRecordSize), SessionHdl(),
                    u"Writing record to dataset %s", {Name()});
  writeBlobs();
  writeRelations();
}

void TVuvDataSet::InternalPost() {
  TDataSet::InternalPost();
  // The count may change with the record, as an edit can move it into or out of the filter. It is
  // dropped before writing, so it is also gone if the post fails.
  FFilteredRecordCount = -1;
  if (State() == dsEdit) {
    // An edit goes back to its own record first. The insert branch must not move the handle,
    // because its record has no number to go to.
    CheckEngineResult(VuvTableSetRecNo(FTableHdl, recordNoOf(ActiveBuffer())), SessionHdl(),
                      u"Writing record to dataset %s", {Name()});
    WriteRecord();
    CheckEngineResult(VuvTableEditConfirm(FTableHdl), SessionHdl(), u"Writing record to dataset %s", {Name()});
  } else {
    WriteRecord();
    CheckEngineResult(VuvTableAppendConfirm(FTableHdl), SessionHdl(), u"Appending record to dataset %s", {Name()});
    // A record now exists under the handle, so an earlier position outside the table no longer
    // applies.
    FOutOfTableState = ootNone;
  }
}

void TVuvDataSet::InternalCancel() {
  if (State() == dsEdit) {
    CheckEngineResult(VuvTableEditCancel(FTableHdl), SessionHdl(), u"Cancelling record");
  } else if (State() == dsInsert) {
    // The buffer is still needed after the append is cancelled: its bookmark flag and record
    // number decide where the handle goes next.
    TRecordBuffer b = ActiveBuffer();
    VuvTableSetRecord(FTableHdl, b, FRecordSize);
    CheckEngineResult(VuvTableAppendCancel(FTableHdl), SessionHdl(), u"Cancelling Record");
    FOutOfTableState = ootNone;
    const TBookmarkFlag flag = GetBookmarkFlag(b);
    // A usable record number leads back to that record. Number 0, as InternalInsert sets it, or a
    // begin or end flag sends the handle to the last record instead.
    if (flag != bfBOF && flag != bfEOF && recordNoOf(b) != 0) {
      const std::int32_t recNo = recordNoOf(b);
      InternalGotoBookmark(&recNo);
    } else if (VuvTableLast(FTableHdl) < 0) {
      // A negative result means there was no last record to stand on, so the position is noted as
      // past the end.
      FOutOfTableState = ootEOT;
    }
  }
}

void TVuvDataSet::InternalDelete() {
  if (!FCanModify) DatabaseError(u"Cannot modify a read-only dataset", this);
  if (deletedMark(ActiveBuffer())) DatabaseError(u"This record has been deleted", this);
  // An open edit is given up before the delete; its changes would be lost with the record anyway.
  if (State() == dsEdit) VuvTableEditCancel(FTableHdl);
  const std::int16_t r = VuvTableDeleteRecord(FTableHdl);
  if (r < 0) RaiseEngineError(SessionHdl(), u"Deleting record", r);
  // After the last record has gone, no record is left to stand on.
  if (VuvTableGetRecordCount(FTableHdl) == 0) FOutOfTableState = ootEOT;
}

// The record is always appended; the buffer cannot overwrite the new record's automatic number.
void TVuvDataSet::InternalAddRecord(TRecordBuffer Buffer, bool /*Append*/) {
  CheckEngineResult(VuvTableAppend(FTableHdl), SessionHdl(), u"Adding record");
  // The number is saved before the buffer overwrites the record and put back afterwards. If the
  // engine gave 12 and the buffer holds 5, the record is stored with 12.
  const std::int32_t id = VuvTableGetAutoNo(FTableHdl);
  VuvTableSetRecord(FTableHdl, Buffer, FRecordSize);
  VuvTableSetAutoNo(FTableHdl, id);
  CheckEngineResult(VuvTableAppendConfirm(FTableHdl), SessionHdl(), u"Adding record");
  FOutOfTableState = ootNone;
}

// The base record number acts as a hidden argument to InternalInsert. It is reset on success and
// on failure, or the next plain append would turn into a duplicate.
void TVuvDataSet::AppendCopy() {
  FCopyBaseRecordNo = VuvTableGetRecNo(FTableHdl);
  try {
    Append();
    // The copy counts as changed although nothing has been typed yet.
    SetModified(true);
  } catch (...) {
    FCopyBaseRecordNo = 0;
    throw;
  }
  FCopyBaseRecordNo = 0;
}

void TVuvDataSet::Invalidate() { SetModified(true); }

void TVuvDataSet::BeginStoredProcedure() {
  CheckActive();
  // The engine works at the handle's position, so the handle is put on the active record first.
  // Pending values are then written but not confirmed, leaving the edit or insert open.
  InternalSetToRecord(GetActiveRecBuf());
  if (State() == dsEdit || State() == dsInsert) WriteRecord();
}

// ---- Key editing ----------------------------------------------------------------------------------------------

void TVuvDataSet::Post() {
  // The state is tested after the base call: a key edit still open at that point ends by returning
  // to browse state.
  TDataSet::Post();
  if (State() == dsSetKey) EndKeyEditing();
}

void TVuvDataSet::Cancel() {
  TDataSet::Cancel();
  if (State() == dsSetKey) EndKeyEditing();
}

// Clear empties the chosen key buffer; without it the values of an earlier key edit are kept and
// can be changed further. CheckBrowseMode comes first so that a pending edit is settled before the
// state changes.
void TVuvDataSet::BeginKeyEditing(TKeyIndex KeyIndex, bool Clear) {
  CheckBrowseMode();
  FCurrentKeyIndex = KeyIndex;
  if (Clear) ClearRecord(KeyBuffer(KeyIndex));
  SetState(dsSetKey);
  DataEvent(deDataSetChange, 0);
}

void TVuvDataSet::EndKeyEditing() {
  // Sent while the state is still dsSetKey, so listeners can deliver pending input into the key
  // buffer before it closes.
  DataEvent(deCheckBrowseMode, 0);
  SetState(dsBrowse);
  DataEvent(deDataSetChange, 0);
}

// ---- Blobs -------------------------------------------------------------------------------------------------------

TVuvDataType TVuvDataSet::ColumnKind(const TField* Field) const {
  // FColumns is indexed by field number and its entry 0 is not used. Fields without a table
  // column, numbered below 1, give dtUnknown. Any other answer shows that the number is a valid
  // index, which the link methods rely on.
  const int no = Field->FieldNo();
  if (no < 1 || no >= static_cast<int>(FColumns.size())) return dtUnknown;
  return FColumns[static_cast<std::size_t>(no)].Type;
}

// Reading is allowed in any state; writing needs a state that accepts field values. The field must
// really be a TBlobField, as the stream is built on that class.
std::unique_ptr<TStream> TVuvDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  if (Mode != bmRead && !allowsFieldWrites(State())) DatabaseError(u"Dataset not in edit or insert mode", this);
  auto* blob = dynamic_cast<TBlobField*>(Field);
  if (blob == nullptr) DatabaseErrorFmt(u"Field '%s' is not a blob field", {Field->DisplayName()}, this);
  return std::make_unique<TVuvBlobStream>(blob, Mode);
}

// Finds the cache entry of one field in one buffer, making slot and entry when missing. The
// reference holds only until the cache grows again, so it must not be kept across calls that may
// add entries.
TBlobInfo& TVuvDataSet::blobInfo(TField* Field, TRecordBuffer Buffer) {
  const std::int32_t slot = takeBlobSlot(Buffer);
  std::vector<TBlobInfo>& infos = FBlobInfoList[static_cast<std::size_t>(slot)];
  const auto index = static_cast<std::size_t>(std::max(0, Field->Offset()));
  if (index >= infos.size()) infos.resize(index + 1);
  return infos[index];
}

// Loads the value on first use and answers from the cache afterwards. An edited value is marked
// loaded as well, so it is never replaced by the stored one here.
std::vector<std::uint8_t>& TVuvDataSet::GetBlobBytes(TField* Field, TRecordBuffer Buffer) {
  TBlobInfo* info = &blobInfo(Field, Buffer);
  if (!info->Loaded) {
    std::vector<std::uint8_t> value = ReadBlob(Field, Buffer);
    SetBlobBytes(Field, Buffer, std::move(value));
    // Reading may have moved the cache's arrays: the entry is looked up again.
    info = &blobInfo(Field, Buffer);
  }
  return info->Data;
}

// Modified is left alone, so a value merely loaded from the table is not written back. Callers
// that change data also call SetBlobModified.
void TVuvDataSet::SetBlobBytes(TField* Field, TRecordBuffer Buffer, std::vector<std::uint8_t> Data) {
  TBlobInfo& info = blobInfo(Field, Buffer);
  info.Data = std::move(Data);
  info.Loaded = true;
}

void TVuvDataSet::StoreBlobPart(TField* Field, TRecordBuffer Buffer, std::int64_t Count, const void* Source,
                                std::int64_t SourceOffset, std::int64_t TargetOffset) {
  TBlobInfo& info = blobInfo(Field, Buffer);
  // The value ends where this part ends. Count 3 at TargetOffset 4 gives 7 bytes: a former 10-byte
  // value keeps its first four and loses its tail, while a 2-byte one has its gap filled with
  // zeros.
  info.Data.resize(static_cast<std::size_t>(Count + TargetOffset));
  info.Loaded = true;
  if (Count > 0)
    std::memcpy(info.Data.data() + TargetOffset, static_cast<const std::uint8_t*>(Source) + SourceOffset,
                static_cast<std::size_t>(Count));
}

bool TVuvDataSet::IsBlobModified(TField* Field, TRecordBuffer Buffer) {
  // Tested first because blobInfo would take a slot just to answer the question. A buffer without
  // a slot has no changed blobs.
  if (blobSlot(Buffer) < 0) return false;
  return blobInfo(Field, Buffer).Modified;
}

void TVuvDataSet::SetBlobModified(TField* Field, TRecordBuffer Buffer) { blobInfo(Field, Buffer).Modified = true; }

// A single-file database is located by its file, so the folder around it is the base; otherwise
// the location itself serves. Without a database the base is empty.
String TVuvDataSet::linkedBlobBase() {
  if (FDatabase == nullptr) return String();
  if (FDatabase->DatabaseType() == dbtSingleFile) return ExtractDirectory(FDatabase->Location());
  return FDatabase->Location();
}

std::vector<std::uint8_t> TVuvDataSet::ReadBlob(TField* Field, TRecordBuffer Buffer) {
  const auto no = static_cast<std::int16_t>(Field->FieldNo());
  const std::int16_t type = VuvTableGetDataType(FTableHdl, no);
  // Reading moves the shared table handle to the buffer's record. The old position is restored on
  // both the normal and the failing path, so a blob read does not shift the cursor.
  const std::int32_t remembered = VuvTableGetRecNo(FTableHdl);
  std::vector<std::uint8_t> value;
  String missing;
  try {
    InternalSetToRecord(Buffer);
    std::uint16_t blobType = 0;
    const std::int32_t n = VuvTableInitGetBlob(FTableHdl, no, -1, blobType);
    // The first call yields the size and blob type, the second fetches the data. Size 0 skips both
    // branches below and gives an empty value.
    if (n < 0) RaiseEngineError(SessionHdl(), u"Reading blob", n);
    if (n > 0 && (type == ctMemo || type == ctWideMemo)) {
      value.resize(static_cast<std::size_t>(n));
      const std::int16_t r = VuvTablePerformGetBlob(FTableHdl, value.data(), n);
      if (r < 0) RaiseEngineError(SessionHdl(), u"Reading memo", r);
    } else if (n > 0 && type == ctBlob) {
      // Binary blobs are kept with their type in the first two bytes, memos without it. A 10-byte
      // blob therefore takes 12 bytes in the cache.
      value.resize(static_cast<std::size_t>(n) + 2);
      ZazMemory::WriteInt16(value.data(), 0, static_cast<std::int16_t>(blobType));
      const std::int16_t r = VuvTablePerformGetBlob(FTableHdl, value.data() + 2, n);
      if (r < 0) RaiseEngineError(SessionHdl(), u"Reading blob", r);
      if ((blobType & 1) != 0) {
        // A linked blob: a file name relative to the database, whose file holds the data. The
        // name may have been written with "\" by another workstation.
        const std::size_t stored = value.size() - 2;
        // The name length sits in bytes 2 and 3, and the name starts at byte 4. It is limited to
        // what was stored: with 10 stored bytes and a length of 50, 8 bytes are used. Fewer than 2
        // stored bytes give length 0.
        const std::size_t length =
            stored >= 2 ? std::min<std::size_t>(static_cast<std::uint16_t>(ZazMemory::ReadInt16(value.data(), 2)),
                                                stored - 2)
                        : 0;
        const String name = rtl::ansiToString(
            std::string_view(reinterpret_cast<const char*>(value.data()) + 4, stored >= 2 ? length : 0));
        const String file = ExpandPathRelativeTo(linkedBlobBase(), name);
        // The failure is only noted here and raised after the handle has been moved back.
        if (name.empty() || !IsExistingFile(file)) {
          value.clear();
          missing = file;
        } else {
          // Header and name stay in front and the file's content follows. A 5-byte name and a
          // 100-byte file give 109 bytes, with the data starting at byte 9.
          value.resize(4 + length);
          TFileStream stream(file, fmOpenRead | fmShareDenyNone);
          const std::int64_t size = stream.Size();
          value.resize(4 + length + static_cast<std::size_t>(size));
          if (size > 0) stream.ReadBuffer(value.data() + 4 + length, size);
        }
      }
    }
  } catch (...) {
    GotoRecordNo(remembered);
    throw;
  }
  GotoRecordNo(remembered);
  if (!missing.empty()) {
    // The value reads as empty from now on; the missing file is reported once.
    SetBlobBytes(Field, Buffer, {});
    DatabaseErrorFmt(u"Linked blob file \"%s\" does not exist.", {missing});
  }
  return value;
}

void TVuvDataSet::writeBlobs() {
  TRecordBuffer b = ActiveBuffer();
  // No slot means no blob of this buffer was touched, so there is nothing to write.
  if (blobSlot(b) < 0) return;
  for (int i = 0; i < Fields().Count(); ++i) {
    TField* f = Fields()[i];
    // Unmodified blobs are skipped, which leaves their stored values alone and avoids loading them
    // merely to write them back.
    if (!f->IsBlob() || f->FieldNo() < 1 || !IsBlobModified(f, b)) continue;
    const auto no = static_cast<std::int16_t>(f->FieldNo());
    const std::int16_t type = VuvTableGetDataType(FTableHdl, no);
    if (type != ctMemo && type != ctBlob && type != ctWideMemo) continue;
    const std::vector<std::uint8_t>& value = GetBlobBytes(f, b);
    // Wide memo text consists of two-byte characters, so an odd count would cut one in half.
    if (type == ctWideMemo && value.size() % 2 != 0)
      DatabaseErrorFmt(u"Wide memo \"%s\" is invalid, must have even number of bytes.", {f->FieldName()});
    const std::int16_t r = VuvTableSetBlob(FTableHdl, no, value.data(), static_cast<std::int32_t>(value.size()));
    if (r < 0) RaiseEngineError(SessionHdl(), u"Writing blob", r);
  }
}

void TVuvDataSet::LinkBlob(TBlobField* Field, const String& FileName) {
  if (FileName.empty()) DatabaseError(u"Blob file name to link must not be empty", this);
  TRecordBuffer b = GetActiveRecBuf();
  if (b == nullptr || (State() != dsEdit && State() != dsInsert))
    DatabaseError(u"Dataset not in edit or insert mode", this);
  // The name is kept relative to the folder a reader resolves it against.
  const std::filesystem::path file(rtl::toUtf8(ExpandPathRelativeTo(linkedBlobBase(), FileName)));
  // With base /data/db, the file /data/db/img/a.png is kept as img/a.png and /data/pics/a.png as
  // ../pics/a.png. When no relative path exists, as between different drives, the full path is
  // kept.
  const std::filesystem::path base(rtl::toUtf8(linkedBlobBase()));
  std::filesystem::path relative = file.lexically_relative(base);
  if (relative.empty()) relative = file;
  const AnsiString name = rtl::stringToAnsi(rtl::fromUtf8(relative.generic_string()));
  // The length has to fit the two-byte field of the header.
  const std::size_t length = std::min<std::size_t>(name.size(), 0xFFFF);
  std::vector<std::uint8_t> value(4 + length);
  // Type 1 sets the lowest bit, by which ReadBlob and GetLinkedBlobFileName recognise a linked
  // blob.
  ZazMemory::WriteInt16(value.data(), 0, 1);
  // Lengths above 32767 turn negative in the signed field; readers cast back to unsigned. 40000 is
  // stored as -25536 and read as 40000.
  ZazMemory::WriteInt16(value.data(), 2, static_cast<std::int16_t>(static_cast<std::uint16_t>(length)));
  std::memcpy(value.data() + 4, name.data(), length);
  // The cached value holds header and name only. The file's content joins it when ReadBlob next
  // loads the stored blob.
  SetBlobBytes(Field, b, std::move(value));
  Field->SetModified(true);
  SetBlobModified(Field, b);
  DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(Field));
}

String TVuvDataSet::GetLinkedBlobFileName(TBlobField* Field) {
  TRecordBuffer b = GetActiveRecBuf();
  if (b == nullptr) return String();
  const std::vector<std::uint8_t>& value = GetBlobBytes(Field, b);
  // Four bytes are header alone, so a name needs at least a fifth. The result is the name as
  // stored, not expanded to a full path.
  if (value.size() <= 4 || (ZazMemory::ReadInt16(value.data(), 0) & 1) == 0) return String();
  const std::size_t length =
      std::min<std::size_t>(static_cast<std::uint16_t>(ZazMemory::ReadInt16(value.data(), 2)), value.size() - 4);
  return rtl::ansiToString(std::string_view(reinterpret_cast<const char*>(value.data()) + 4, length));
}

// ---- Links and enumerations ---------------------------------------------------------------------------------------

std::int32_t TVuvDataSet::GetLinkData(TField* Field) {
  // The kind check also guarantees that the field number is a valid index into FColumns below.
  if (ColumnKind(Field) != dtLink) DatabaseErrorFmt(u"Field %s is not a link field", {Field->FieldName()}, this);
  TRecordBuffer b = GetActiveRecBuf();
  if (b == nullptr) return 0;
  std::int32_t id = 0;
  ReadLinkField(b, FColumns[static_cast<std::size_t>(Field->FieldNo())].BufPosition, true, id);
  return id;
}

void TVuvDataSet::SetLinkData(TField* Field, std::int32_t RecordId) {
  if (ColumnKind(Field) != dtLink) DatabaseErrorFmt(u"Field %s is not a link field", {Field->FieldName()}, this);
  if (!allowsFieldWrites(State())) DatabaseError(u"Dataset not in edit or insert mode", this);
  TRecordBuffer b = GetActiveRecBuf();
  // Record ID 0 stands for no link, matching what GetLinkData returns when there is nothing to
  // read.
  WriteLinkField(b, FColumns[static_cast<std::size_t>(Field->FieldNo())].BufPosition, RecordId == 0, RecordId);
  DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(Field));
}

std::int32_t TVuvDataSet::GetEnumValue(std::int32_t FieldNo, const String& EnumStr) {
  const std::int16_t r = VuvTableGetEnumValue(FTableHdl, static_cast<std::int16_t>(FieldNo), EnumStr.c_str());
  // Results share one number range with error codes: below 0 is an error, the rest is the
  // enumeration value.
  if (r < 0) RaiseEngineErrorFmt(SessionHdl(), u"Retrieving enumeration value %s", {EnumStr}, r);
  return r;
}

// ---- Relation columns -------------------------------------------------------------------------------------------

void TVuvDataSet::setRelationText(TField* Field, TRecordBuffer Buffer, const String& Text) {
  TRelations* list = GetRelations(Field, Buffer);
  // The old list goes before the new text is resolved, so an empty text clears the relation.
  list->RemoveAllLinks();
  const int no = Field->FieldNo();
  int index = 0;
  std::size_t from = 0;
  // The text is cut at slashes. For "A/ B" the first item is "A", the second "B" without its
  // blank, and from then becomes 5, past the length of 4. Empty items use up no index.
  while (from <= Text.size()) {
    std::size_t to = Text.find(u'/', from);
    if (to == String::npos) to = Text.size();
    const String item = withoutLeadingBlanks(Text.substr(from, to - from));
    from = to + 1;
    if (item.empty()) continue;
    std::int32_t id = 0;
    // The first item that stays unresolved ends the list.
    if (!tryResolveLink(no, item, id)) break;
    char16_t text[kLinkTextLength + 1] = {};
    const std::int16_t r = VuvTableGetLinkInfo1(FTableHdl, static_cast<std::int16_t>(no), id, text, kLinkTextLength);
    // An unknown column here only means there is no text to show, so the link is kept and
    // displayed by its number, such as "(17)". Other errors are raised.
    if (r < 0 && r != flat::errUnknownColumn) RaiseEngineError(SessionHdl(), u"Finding linked record", r);
    list->SetLink(index++, id, r < 0 ? u"(" + IntToStr(id) + u")" : String(text));
  }
}

void TVuvDataSet::writeRelations() {
  TRecordBuffer b = ActiveBuffer();
  const std::int32_t slot = relationSlot(b);
  // Without a slot, no relation list was opened for this buffer and the stored links stay as they
  // are.
  if (slot < 0) return;
  // The record's automatic number: the value of its auto-increment field.
  std::int32_t autoNo = 0;
  // The search stops at the first auto-increment column. Its value identifies this record in the
  // relation entries; without such a column it stays 0.
  for (std::size_t no = 1; no < FColumns.size(); ++no) {
    const ColumnInfo& c = FColumns[no];
    if (c.Type != dtAutoInc) continue;
    ReadInt32Field(b, c.BufPosition, c.BufSize, static_cast<std::int16_t>(FTableLevel), c.NullByte, autoNo);
    break;
  }
  for (int i = 0; i < Fields().Count(); ++i) {
    TField* f = Fields()[i];
    const int no = f->FieldNo();
    if (ColumnKind(f) != dtRelation) continue;
    auto& lists = FRelationInfoList[static_cast<std::size_t>(slot)];
    // Lists are made on demand, so a missing one means this relation was not looked at or changed.
    if (no >= static_cast<int>(lists.size()) || lists[static_cast<std::size_t>(no)] == nullptr) continue;
    TRelations& list = *lists[static_cast<std::size_t>(no)];
    // A positive result is a table handle owned by this loop pass. It is released on both the
    // normal and the failing path below.
    const std::int16_t rel = VuvTableCreateRelTable(FTableHdl, b, f->FieldName().c_str());
    if (rel <= 0) RaiseEngineError(SessionHdl(), u"Creating access to relations", rel);
    try {
      for (int k = 0; k < list.Count(); ++k) {
        TRelation* item = list.Items(k);
        // A link neither stored nor wanted, or one that stays as stored, needs no change.
        if (item == nullptr || (item->OldRecordId <= 0 && item->NewRecordId <= 0) ||
            item->OldRecordId == item->NewRecordId)
          continue;
        // The old and new IDs together describe the change: 0 and 5 add a link, 5 and 0 remove it,
        // 5 and 7 replace it.
        const std::int16_t r = VuvTableChangeRelEntry(rel, autoNo, item->OldRecordId, item->NewRecordId);
        if (r < 0) RaiseEngineError(SessionHdl(), u"Writing relations", r);
        item->OldRecordId = item->NewRecordId;
      }
    } catch (...) {
      VuvTableDelete(rel);
      throw;
    }
    VuvTableDelete(rel);
  }
}

}  // namespace client
