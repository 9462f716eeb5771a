// The dataset component's record buffers: their layout (engine record, calculated fields,
// cache slots, record information), how the dataset finds its database, opens and closes
// its table handle, builds its field definitions, moves over the records, and how every
// field value is decoded from and encoded into the engine record.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "engine/storage/VuvDates.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvRecordCodec.h"
#include "engine/storage/VuvTextUtils.h"
#include "engine/storage/ZazMemory.h"
#include "platform/rtl/CodePages.h"

namespace client {

namespace {

// Lengths of link and relation texts in UTF-16 units, without the closing 0 unit. They become the
// sizes of the link and relation field definitions, and readDataField clamps to them again, so the
// stack array of a link text needs one unit more than this.
constexpr std::int32_t kLinkTextLength = 255;
constexpr std::int32_t kRelationTextLength = 8192;

// Holds the list's lock while the dataset looks for its database.
class ListLock {
 public:
  // The list pointer is fetched once and kept, so the destructor releases the very list that was
  // acquired. With no list nothing is locked and Count gives 0, so a loop bounded by Count never
  // reaches Item, which has no null check of its own.
  ListLock() : FList(DatabaseList()) {
    if (FList != nullptr) FList->Acquire();
  }
  ~ListLock() {
    if (FList != nullptr) FList->Release();
  }
  // Copying is ruled out because two copies would release one acquired lock twice.
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;
  int Count() const { return FList != nullptr ? FList->Count() : 0; }
  TVuvDatabase* Item(int Index) const { return FList->GetItem(Index); }

 private:
  TVuvDatabaseList* FList;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in one-byte characters.
void guidToText(const TGUID& G, char* Out) {
  // The text has 38 characters, and 39 leaves room for the closing zero byte, so Out must hold at
  // least 39 bytes. D1 to D3 are printed as whole numbers with the highest digit first, the order
  // in which textToGuid puts them together again.
  std::snprintf(Out, 39, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", G.D1, G.D2, G.D3, G.D4[0], G.D4[1],
                G.D4[2], G.D4[3], G.D4[4], G.D4[5], G.D4[6], G.D4[7]);
}

// The value 0 to 15 of a hexadecimal digit in either case, or -1 for another character, which lets
// the caller tell a bad digit from the digit 0.
int hexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// The GUID of a text with braces; EConvertError for anything else.
TGUID textToGuid(const char* Text) {
  const std::string text(Text);
  std::uint8_t bytes[16] = {};
  // The length is tested before anything is indexed. The loop then walks positions 1 to 36, so
  // reading text[i + 1] stays inside the 38 characters.
  bool ok = text.size() == 38 && text.front() == '{' && text.back() == '}';
  int n = 0;
  for (std::size_t i = 1; ok && i < 37;) {
    // With the opening brace at 0, the dashes stand at 9, 14, 19 and 24. A dash moves on by one
    // position, a digit pair by two, and 32 digits fill the 16 bytes.
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      ok = text[i] == '-';
      ++i;
      continue;
    }
    const int h = hexDigit(text[i]), l = hexDigit(text[i + 1]);
    ok = h >= 0 && l >= 0 && n < 16;
    if (ok) bytes[n++] = static_cast<std::uint8_t>(h * 16 + l);
    i += 2;
  }
  if (!ok || n != 16) throw EConvertError(Format(u"'%s' is not a valid GUID value", {rtl::ansiToString(text)}));
  TGUID g{};
  // The first three parts are read with the highest byte first: a text starting "{00112233-4455"
  // gives D1 = 0x00112233 and D2 = 0x4455, whatever the byte order of the machine. The last eight
  // bytes are copied in the order of the text.
  g.D1 = (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
         (static_cast<std::uint32_t>(bytes[2]) << 8) | bytes[3];
  g.D2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  g.D3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  std::memcpy(g.D4, bytes + 8, 8);
  return g;
}

// Copies at most Max UTF-16 units of a text and ends them with a 0 unit.
void putWide(void* Buffer, const char16_t* Chars, std::size_t Length, std::size_t Max) {
  // Max does not count the closing unit, so Buffer must have room for Max + 1 units. With Max 3
  // the text "abcde" is stored as "abc" and a 0 in the fourth unit.
  const std::size_t n = std::min(Length, Max);
  auto* out = static_cast<char16_t*>(Buffer);
  std::memcpy(out, Chars, n * sizeof(char16_t));
  out[n] = 0;
}

// Reads a field's wide text up to its first 0 unit. Buffer must not be null, which is why the
// callers test for a null value first.
String wideArg(const void* Buffer) { return String(static_cast<const char16_t*>(Buffer)); }

bool isWriteState(TDataSetState S) {
  return S == dsEdit || S == dsInsert || S == dsSetKey || S == dsCalcFields || S == dsFilter || S == dsNewValue ||
         S == dsInternalCalc;
}

}  // namespace

// ---- Life ------------------------------------------------------------------------------------------------

// The blob and relation caches get their slots when a record first takes one (a dataset
// without blob or relation columns never does).
TVuvDataSet::TVuvDataSet(TComponent* AOwner)
    : TDataSet(AOwner),
      FFieldDefsVuv(std::make_unique<TVuvFieldDefs>(this)),
      FForeignKeyDefs(std::make_unique<TVuvForeignKeyDefs>(this)) {}

// The dataset is closed while this class is still whole, because a virtual call made from the base
// destructor would no longer reach InternalClose here. Closing uses the database and the field
// definitions, so both are let go afterwards.
TVuvDataSet::~TVuvDataSet() {
  Destroying();
  Close();
  forgetDatabase();
  FForeignKeyDefs.reset();
  FFieldDefsVuv.reset();
}

// Cuts the tie from both ends: the dataset leaves the database's FAttached list and drops its own
// pointer. It neither closes nor frees the database, and calling it when nothing is attached does
// nothing.
void TVuvDataSet::forgetDatabase() {
  if (FDatabase == nullptr) return;
  auto& attached = FDatabase->FAttached;
  attached.erase(std::remove(attached.begin(), attached.end(), this), attached.end());
  FDatabase = nullptr;
}

// Another dataset of any kind hands over whether it is filtered; the database name, events,
// foreign keys and filter settings follow when the source is of this class too. A source that is
// no dataset is left to the base class.
void TVuvDataSet::Assign(TPersistent* Source) {
  auto* ds = dynamic_cast<TDataSet*>(Source);
  if (ds == nullptr) {
    TDataSet::Assign(Source);
    return;
  }
  SetFiltered(ds->Filtered());
  if (auto* vuv = dynamic_cast<TVuvDataSet*>(Source)) {
    SetDatabaseName(vuv->FDatabaseName);
    FCacheBlobs = vuv->FCacheBlobs;
    FForeignKeyDefs->Assign(vuv->FForeignKeyDefs.get());
    OnResolveLink = vuv->OnResolveLink;
    OnWriteFieldError = vuv->OnWriteFieldError;
    OnProgress = vuv->OnProgress;
    FResolveAlways = vuv->FResolveAlways;
    FWordFilter = vuv->FWordFilter;
    FFilterMethod = vuv->FFilterMethod;
  }
}

String TVuvDataSet::Version() const {
  const int v = VuvGetVersion();
  return Format(u"%d.%d.%d/%d.%d.%d", {6, 1, 8, v / 1000, (v % 1000) / 100, v % 10});
}

// ---- The database ----------------------------------------------------------------------------------------

void TVuvDataSet::SetDatabaseName(const String& Value) {
  String name = Value;
  // One closing slash is cut so that both spellings of a directory count as one name: "C:\data\"
  // becomes "C:\data". The length test keeps a name that is nothing but a slash.
  if (name.size() > 1 && (name.back() == u'\\' || name.back() == u'/')) name.pop_back();
  if (name == FDatabaseName) return;
  // An open dataset is closed under the old name and opened again under the new one. While the
  // component is being loaded neither is done, but the name is still changed and the old database
  // forgotten.
  const bool loading = ComponentState().Contains(csLoading);
  const bool wasActive = Active();
  if (wasActive && !loading) Close();
  forgetDatabase();
  FDatabaseName = name;
  if (wasActive && !loading) Open();
}

void TVuvDataSet::AttachDatabase() {
  if (FDatabase == nullptr) {
    // The lock covers the search alone. The block ends before a database is created or opened, so
    // the list is not held during a connection attempt.
    ListLock list;
    TVuvDatabase* found = nullptr;
    for (int i = 0; i < list.Count(); ++i) {
      TVuvDatabase* db = list.Item(i);
      // A name spelt alike is the same without regard to case too; only others are compared so.
      if (db->DatabaseName() != FDatabaseName && !AnsiSameText(db->DatabaseName(), FDatabaseName)) continue;
      // The search goes on after the first match so that a second database of the same name is
      // noticed. The dataset is not attached until the loop has ended, so this error leaves it
      // without a database.
      if (found != nullptr) DatabaseErrorFmt(u"Database name \"%s\" is not unique", {FDatabaseName});
      found = db;
    }
    if (found != nullptr) {
      FDatabase = found;
      found->FAttached.push_back(this);
    }
  }
  if (FDatabase == nullptr) {
    // No listed database has the name, so the dataset makes an automatic one and takes the name as
    // its location too. The unique_ptr frees it if one of the setters throws; after the release it
    // is reached through FDatabase and its list of attached datasets.
    auto db = std::make_unique<TVuvDatabase>(nullptr);
    db->SetDatabaseName(FDatabaseName);
    db->SetLocation(FDatabaseName);
    db->SetAutomatic(true);
    FDatabase = db.release();
    FDatabase->FAttached.push_back(this);
  }
  try {
    FDatabase->Open();
  } catch (...) {
    // An automatic database that could not connect and serves nobody is not kept.
    if (FDatabase != nullptr && FDatabase->Automatic() && FDatabase->DataSetCount() == 0) {
      // The pointer is kept in a local because forgetDatabase clears FDatabase. Forgetting comes
      // before the delete, as it still edits the database's FAttached list, and it leaves the
      // dataset with no pointer to a freed object.
      TVuvDatabase* db = FDatabase;
      forgetDatabase();
      delete db;
    }
    throw;
  }
}

// Asking for the database has effects: it may create an automatic one and it opens the connection,
// so it can throw. GetDatabaseLocation is the way to look without attaching.
TVuvDatabase* TVuvDataSet::Database() {
  AttachDatabase();
  return FDatabase;
}

String TVuvDataSet::GetDatabaseLocation() {
  TVuvDatabase* db = FDatabase;
  // Looks the database up without attaching or opening it. If none is found, or the one found has
  // no name, the dataset's own database name serves as the location.
  if (db == nullptr) {
    ListLock list;
    for (int i = 0; i < list.Count() && db == nullptr; ++i)
      if (AnsiSameText(list.Item(i)->DatabaseName(), FDatabaseName)) db = list.Item(i);
  }
  if (db == nullptr || db->DatabaseName().empty()) return FDatabaseName;
  if (db->DatabaseType() == dbtSingleFile) return u"\\";
  return db->Location();
}

// ---- Record information ------------------------------------------------------------------------------------

std::int32_t TVuvDataSet::sequenceNoOf(TRecordBuffer Buffer) const {
  // The sequence number is the record's position as GetRecNo reports it. ClearRecord stores -1 for
  // a blank buffer, ReadRecord stores 0 for "not worked out yet", and GetRecNo replaces the zeros
  // when a position is asked for.
  return ZazMemory::ReadInt32(Buffer, FRecInfoOfs + kRecInfoSequenceNo);
}

void TVuvDataSet::setSequenceNo(TRecordBuffer Buffer, std::int32_t Value) {
  ZazMemory::WriteInt32(Buffer, FRecInfoOfs + kRecInfoSequenceNo, Value);
}

std::int32_t TVuvDataSet::recordNoOf(TRecordBuffer Buffer) const {
  // The record number identifies the record in the table. It doubles as the bookmark, since
  // GetBookmarkData and SetBookmarkData copy these same four bytes; -1 stands in a cleared buffer.
  return ZazMemory::ReadInt32(Buffer, FRecInfoOfs + kRecInfoRecordNo);
}

void TVuvDataSet::setRecordNo(TRecordBuffer Buffer, std::int32_t Value) {
  ZazMemory::WriteInt32(Buffer, FRecInfoOfs + kRecInfoRecordNo, Value);
}

bool TVuvDataSet::deletedMark(TRecordBuffer Buffer) const { return Buffer[FRecInfoOfs + kRecInfoDeleted] != 0; }

void TVuvDataSet::setDeletedMark(TRecordBuffer Buffer, bool Value) {
  Buffer[FRecInfoOfs + kRecInfoDeleted] = Value ? 1 : 0;
}

TBookmarkFlag TVuvDataSet::GetBookmarkFlag(TRecordBuffer Buffer) {
  return static_cast<TBookmarkFlag>(Buffer[FRecInfoOfs + kRecInfoBookmarkFlag]);
}

void TVuvDataSet::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
  Buffer[FRecInfoOfs + kRecInfoBookmarkFlag] = static_cast<std::uint8_t>(Value);
}

void TVuvDataSet::GetBookmarkData(TRecordBuffer Buffer, void* Data) {
  // A bookmark is the plain four-byte record number, which is why InternalOpen sets BookmarkSize
  // to 4. Data must have room for four bytes.
  std::memcpy(Data, Buffer + FRecInfoOfs + kRecInfoRecordNo, 4);
}

void TVuvDataSet::SetBookmarkData(TRecordBuffer Buffer, const void* Data) {
  // Without data the buffer keeps the record number it has.
  if (Data != nullptr) std::memcpy(Buffer + FRecInfoOfs + kRecInfoRecordNo, Data, 4);
}

// ---- Buffers and caches --------------------------------------------------------------------------------------

std::int32_t TVuvDataSet::blobSlot(TRecordBuffer Buffer) const { return ZazMemory::ReadInt32(Buffer, FBlobCacheOfs); }

// The slot number is an index into FRelationInfoList, or -1 when this buffer has taken none. The
// number lives in the buffer, the lists themselves outside it, so a buffer copied byte by byte
// would share its slot with the original.
std::int32_t TVuvDataSet::relationSlot(TRecordBuffer Buffer) const {
  return ZazMemory::ReadInt32(Buffer, FRelationsOfs);
}

TRecordBuffer TVuvDataSet::AllocRecordBuffer() {
  // The buffer starts zeroed, but 0 is a valid slot number, so both cache slots must be set to -1.
  // Otherwise a new buffer would appear to own slot 0 and empty it when it is released.
  // InternalOpen must have set the sizes and offsets before.
  auto* buffer = new std::uint8_t[FRecBufSize]();
  ZazMemory::WriteInt32(buffer, FBlobCacheOfs, -1);
  ZazMemory::WriteInt32(buffer, FRelationsOfs, -1);
  return buffer;
}

void TVuvDataSet::FreeRecordBuffer(TRecordBuffer& Buffer) {
  if (Buffer == nullptr) return;
  // The slots are given back first, as their numbers are stored in the memory about to be freed.
  // The caller's pointer is cleared, so a second call does nothing.
  releaseBlobSlot(Buffer);
  releaseRelationSlot(Buffer);
  delete[] Buffer;
  Buffer = nullptr;
}

void TVuvDataSet::releaseBlobSlot(TRecordBuffer Buffer) {
  if (!FCacheBlobs) return;
  const std::int32_t slot = blobSlot(Buffer);
  if (slot >= 0 && slot < static_cast<std::int32_t>(FBlobInfoList.size()))
    FBlobInfoList[static_cast<std::size_t>(slot)].clear();
  ZazMemory::WriteInt32(Buffer, FBlobCacheOfs, -1);
}

// Clearing the entry destroys the relation lists loaded for this buffer and marks the slot as
// free, since a free slot is recognised by being empty. Pointers handed out by GetRelations for
// this buffer end here.
void TVuvDataSet::releaseRelationSlot(TRecordBuffer Buffer) {
  const std::int32_t slot = relationSlot(Buffer);
  if (slot >= 0 && slot < static_cast<std::int32_t>(FRelationInfoList.size()))
    FRelationInfoList[static_cast<std::size_t>(slot)].clear();
  ZazMemory::WriteInt32(Buffer, FRelationsOfs, -1);
}

std::int32_t TVuvDataSet::takeBlobSlot(TRecordBuffer Buffer) {
  std::int32_t slot = blobSlot(Buffer);
  if (slot >= 0) return slot;
  const auto free = std::find_if(FBlobInfoList.begin(), FBlobInfoList.end(), [](const auto& S) { return S.empty(); });
  // The index is worked out before the list grows, because resizing makes the iterator invalid.
  // When no entry is free, it equals the old size, which is the first of the new entries.
  slot = static_cast<std::int32_t>(free - FBlobInfoList.begin());
  if (free == FBlobInfoList.end()) FBlobInfoList.resize(FBlobInfoList.size() + kCacheGrowth);
  // The entry gets at least one element even with no blob columns, since an empty entry would
  // count as free and could be given to a second buffer.
  FBlobInfoList[static_cast<std::size_t>(slot)].resize(static_cast<std::size_t>(std::max(1, BlobFieldCount())));
  ZazMemory::WriteInt32(Buffer, FBlobCacheOfs, slot);
  return slot;
}

std::int32_t TVuvDataSet::takeRelationSlot(TRecordBuffer Buffer, int FieldNo) {
  std::int32_t slot = relationSlot(Buffer);
  if (slot < 0) {
    const auto free =
        std::find_if(FRelationInfoList.begin(), FRelationInfoList.end(), [](const auto& S) { return S.empty(); });
    slot = static_cast<std::int32_t>(free - FRelationInfoList.begin());
    if (free == FRelationInfoList.end()) FRelationInfoList.resize(FRelationInfoList.size() + kCacheGrowth);
    ZazMemory::WriteInt32(Buffer, FRelationsOfs, slot);
  }
  auto& lists = FRelationInfoList[static_cast<std::size_t>(slot)];
  // The entry is indexed by field number, so it must reach at least FieldNo. Field 3 on a new slot
  // makes 13 elements, and a later call for field 20 enlarges it to 30. Being non-empty is also
  // what marks the slot as taken.
  if (FieldNo >= static_cast<int>(lists.size())) lists.resize(static_cast<std::size_t>(FieldNo) + 10);
  return slot;
}

void TVuvDataSet::ClearRecord(TRecordBuffer Buffer) {
  // Clears the engine record and the calculated fields but leaves the cache slot numbers to the
  // two release functions, which need the old numbers to empty the entries. Wiping the whole
  // buffer at once would lose them.
  std::memset(Buffer, 0, FRecordSize);
  ClearCalcFields(Buffer);
  releaseBlobSlot(Buffer);
  releaseRelationSlot(Buffer);
  setSequenceNo(Buffer, -1);
  SetBookmarkFlag(Buffer, bfEOF);
  setRecordNo(Buffer, -1);
  setDeletedMark(Buffer, false);
}

void TVuvDataSet::InternalInitRecord(TRecordBuffer Buffer) { ClearRecord(Buffer); }

void TVuvDataSet::ClearCalcFields(TRecordBuffer Buffer) {
  // Each calculated value begins with a byte that says whether it is set, so zeroing the area
  // makes them all null.
  std::memset(Buffer + FRecordSize, 0, static_cast<std::size_t>(CalcFieldsSize()));
}

TRecordBuffer TVuvDataSet::GetActiveRecBuf() {
  switch (State()) {
    case dsBrowse: {
      TRecordBuffer b = ActiveBuffer();
      // With no records the active buffer may still hold old bytes; it is blanked so that the
      // fields do not show values of a record that is gone.
      if (b != nullptr && IsEmpty()) ClearRecord(b);
      return b;
    }
    case dsEdit:
    case dsInsert:
      return ActiveBuffer();
    case dsSetKey:
      // Outside browsing and editing, field access is steered to another buffer: the current
      // search key, the record being calculated, or the record a filter is testing. Since reads
      // and writes of fields ask here, the same field objects work on whichever buffer the state
      // calls for.
      return KeyBuffer(FCurrentKeyIndex);
    case dsCalcFields:
      return CalcBuffer();
    case dsFilter:
      return FFilterBuffer;
    default:
      return nullptr;
  }
}

// ---- Open and close ----------------------------------------------------------------------------------------

void TVuvDataSet::OpenCursor(bool InfoQuery) {
  // An info query wants just the field definitions, and InternalInitFieldDefs reads them through
  // the table handle, so the handle has to exist first. One that is already open is used again.
  if (InfoQuery && FTableHdl <= 0) OpenHandle();
  TDataSet::OpenCursor(InfoQuery);
}

void TVuvDataSet::InternalOpen() {
  OpenHandle();
  if (FTableHdl <= 0) DatabaseError(u"No table handle was opened", this);
  FCanModify = VuvTableCanModify(FTableHdl) > 0;
  VuvTableSetOnChange(FTableHdl, &TVuvDatabase::TableChangeCallback);
  if (FDatabase == nullptr) AttachDatabase();
  FDatabase->RegisterClient(this);
  BookmarkSize = 4;
  // The definitions are marked as out of date so that Update reads them anew from the handle just
  // opened. Fields are created from them and bound before the buffer is laid out, because the
  // layout depends on the size of the calculated fields.
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  FTableLevel = VuvTableGetRltnVersion(FTableHdl);
  FRecordSize = static_cast<std::uint16_t>(VuvTableGetRecordSize(FTableHdl));
  // The buffer holds the engine record, the calculated fields, two four-byte slot numbers and 16
  // bytes of record information. With a record of 100 bytes and 20 bytes of calculated fields, the
  // slots are at 120 and 124, the information at 128, and the buffer has 144 bytes.
  FBlobCacheOfs = static_cast<std::uint16_t>(FRecordSize + CalcFieldsSize());
  FRelationsOfs = static_cast<std::uint16_t>(FBlobCacheOfs + 4);
  FRecInfoOfs = static_cast<std::uint16_t>(FBlobCacheOfs + 8);
  FRecBufSize = static_cast<std::uint16_t>(FBlobCacheOfs + 24);
  // The engine facts of the fields, by field number, for decoding without a search.
  // Field numbers usually run 1 to the count: the room for them is made at once.
  FColumns.reserve(static_cast<std::size_t>(FFieldDefsVuv->Count()) + 1);
  // Field numbers start at 1, so element 0 is a placeholder and a column is found at its own
  // number. Assigning rather than adding also drops the columns of an earlier opening.
  FColumns.assign(1, ColumnInfo{});
  for (int i = 0; i < FFieldDefsVuv->Count(); ++i) {
    TVuvFieldDef* def = FFieldDefsVuv->Items(i);
    const TFieldDef* base = def->BaseFieldDef();
    const int no = base->FieldNo();
    if (no < 1) continue;
    // A number beyond the end enlarges the table, and numbers skipped over keep a default entry,
    // so the definitions may come in any order.
    if (no >= static_cast<int>(FColumns.size())) FColumns.resize(static_cast<std::size_t>(no) + 1);
    ColumnInfo& c = FColumns[static_cast<std::size_t>(no)];
    c.Type = static_cast<TVuvDataType>(def->DataTypeVuv() & 0x7F);
    c.BufPosition = def->BufPosition();
    c.BufSize = def->BufSize();
    c.NullByte = (def->Options() & TVuvFieldDef::kOptionNullByte) != 0;
    c.Size = base->Size();
    c.Precision = base->Precision();
    c.Spec = def->Specification();
    c.EnumItems.clear();
    if (c.Type == dtEnum) {
      // The enumeration's texts are split once here, so that reading a field is an index access.
      // The engine counts values from 1, the list from 0: "red,green" puts value 2, "green", at
      // index 1.
      TStringList items;
      SplitToStringList(c.Spec, u',', 0, items);
      for (int k = 0; k < items.Count(); ++k) c.EnumItems.push_back(items[k]);
    }
  }
  FFilterUpdated = false;
  FOutOfTableState = ootBOT;
  // The filter properties reach the cursor (a cursor just opened has no filter to remove).
  if (!FFilterW.empty() || !FWordFilter.empty() || Filtered())
    ApplyFilterIfNeeded();
  else
    FFilterUpdated = true;
}

void TVuvDataSet::InternalClose() {
  if (FDatabase != nullptr) {
    TVuvDatabase* db = FDatabase;
    // An automatic database frees itself when its last dataset leaves: it is forgotten first.
    if (db->Automatic()) forgetDatabase();
    db->UnRegisterClient(this);
  }
  for (auto& slot : FRelationInfoList) slot.clear();
  // Key buffers are freed while the offsets of this opening still apply, since freeing one reads
  // its slot numbers. The table handle goes last, and setting it to 0 stops KeyBuffer from
  // allocating new buffers on a closed table.
  for (TRecordBuffer& key : FKeyBuffers) FreeRecordBuffer(key);
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  forgetCompiledCondition();
  if (FTableHdl > 0) {
    VuvTableDelete(FTableHdl);
    FTableHdl = 0;
  }
}

TRecordBuffer TVuvDataSet::KeyBuffer(TKeyIndex KeyIndex) {
  // A key buffer is made when it is first asked for and kept until InternalClose. On a closed
  // table the result may be null.
  TRecordBuffer& key = FKeyBuffers[KeyIndex];
  if (key == nullptr && FTableHdl > 0) key = AllocRecordBuffer();
  return key;
}

void TVuvDataSet::InternalInitFieldDefs() {
  FFieldDefsVuv->Clear();
  const std::int16_t n = VuvTableGetNumFields(FTableHdl);
  // The result is either the number of fields or an engine error, so it is checked before it
  // bounds the loop.
  CheckEngineResult(n, SessionHdl(), u"Reading field definitions");
  for (std::int16_t no = 1; no <= n; ++no) {
    TVuvFieldSpec spec{};
    CheckEngineResult(VuvTableGetFieldSpec(FTableHdl, no, spec), SessionHdl(), u"Reading field definitions");
    const TVuvDataType type = ColumnTypeToDataType(spec.FldType);
    TVuvFieldDef* def = FFieldDefsVuv->Add(spec.Name, type, 0);
    // The platform definition's properties are set on it directly (the companion's setters
    // each find it first).
    TFieldDef* base = def->BaseFieldDef();
    base->SetFieldNo(no);
    const bool calculated = (spec.Options & TVuvFieldDef::kOptionCalculated) != 0;
    base->SetInternalCalcField(calculated);
    TFieldAttributes attributes;
    if (calculated) attributes.Include(faReadonly);
    def->SetInitialFieldNo(no);
    // The engine flags say when a column may be empty, so a column without that flag is required.
    // For an auto-increment column a different flag decides, as its value is normally supplied by
    // the engine.
    const bool required = type == dtAutoInc ? (spec.Options & TVuvFieldDef::kOptionSpecial) != 0
                                            : (spec.Options & TVuvFieldDef::kOptionMayBeEmpty) == 0;
    if (required) attributes.Include(faRequired);
    def->SetBufPosition(spec.InternalPosition);
    def->SetBufSize(spec.InternalSize);
    def->SetOptions(spec.Options);
    switch (type) {
      case dtString:
      case dtWideString:
        // Param means different things by type: the length of a text column, but the precision of
        // a number or time column. Types not named in this switch take neither from it.
        base->SetSize(spec.Param);
        def->SetSpecification(spec.SelectOrLink);
        break;
      case dtFloat:
      case dtTime:
        base->SetPrecision(spec.Param);
        break;
      case dtEnum:
        def->SetSpecification(spec.SelectOrLink);
        // An enumeration is shown as text, so its field needs a text size. Longer items are cut to
        // this size when readDataField copies them.
        base->SetSize(40);
        break;
      case dtAutoInc: {
        TStringList items;
        // The items arrive separated by commas, with quotes around those that need them, and are
        // stored joined by semicolons. Splitting with the quote sign keeps a comma inside quotes
        // from ending an item.
        SplitToStringList(spec.SelectOrLink, u',', u'"', items);
        def->SetSpecification(JoinStringList(items, u';', 0));
        attributes.Include(faReadonly);
        break;
      }
      case dtLink:
        base->SetSize(kLinkTextLength);
        def->SetSpecification(spec.SelectOrLink);
        break;
      case dtRelation:
        base->SetSize(kRelationTextLength);
        def->SetSpecification(spec.SelectOrLink);
        break;
      case dtGuid:
        // 38 is the length of a GUID text with braces and dashes; the closing zero byte is not
        // counted.
        base->SetSize(38);
        break;
      default:
        break;
    }
    base->SetAttributes(attributes);
    def->SetCalcExpression(spec.RangeOrFormula);
  }
}

TFieldClass TVuvDataSet::GetFieldClass(TFieldType FieldType) {
  switch (FieldType) {
    case ftString: return &db::makeField<TVuvStringField>;
    case ftWideString: return &db::makeField<TVuvWideStringField>;
    case ftLargeint: return &db::makeField<TVuvLargeIntField>;
    case ftBlob: return &db::makeField<TVuvBlobField>;
    default: return TDataSet::GetFieldClass(FieldType);
  }
}

// ---- Moving over the records ---------------------------------------------------------------------------------

void TVuvDataSet::InternalFirst() {
  VuvTableFirst(FTableHdl);
  // Besides moving the cursor, this notes that the dataset stands before the first record. The
  // next fetch with gmNext then goes to the first record again instead of stepping past it.
  FOutOfTableState = ootBOT;
}

void TVuvDataSet::InternalLast() {
  if (State() == dsBrowse || State() == dsBlockRead)
    VuvTableLast(FTableHdl);
  else if (State() == dsInsert)
    VuvTableSetRecNo(FTableHdl, 0);
  FOutOfTableState = ootEOT;
}

TGetResult TVuvDataSet::FetchRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) {
  std::int32_t r;
  switch (GetMode) {
    // Moving by 0 asks the engine to settle on the current record again, so one that has
    // disappeared is reported through the result.
    case gmCurrent:
      r = VuvTableMoveBy(FTableHdl, 0);
      break;
    case gmNext:
      // From before the start, "next" means the first record; likewise "prior" from past the end
      // means the last one. A relative move there would miss that record.
      r = FOutOfTableState == ootBOT ? VuvTableFirst(FTableHdl) : VuvTableMoveBy(FTableHdl, 1);
      break;
    default:
      r = FOutOfTableState == ootEOT ? VuvTableLast(FTableHdl) : VuvTableMoveBy(FTableHdl, -1);
      break;
  }
  return takeFetched(r, Buffer, GetMode, DoCheck);
}

TGetResult TVuvDataSet::takeFetched(std::int32_t R, TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) {
  TGetResult result = grOK;
  if (R >= 0) {
    FOutOfTableState = ootNone;
  } else if (R == flat::errRecordDoesNotExist) {
    if (GetMode == gmCurrent)
      result = FOutOfTableState == ootBOT ? grBOF : grEOF;
    else
      result = GetMode == gmNext ? grEOF : grBOF;
  } else {
    result = grError;
  }
  if (result != grOK) {
    // A failed fetch still leaves a defined buffer: it is blanked, so it does not keep the record
    // it held before.
    if (Buffer != nullptr) ClearRecord(Buffer);
  } else if (Buffer != nullptr) {
    ReadRecord(Buffer);
  }
  if (DoCheck && result == grError) RaiseEngineError(SessionHdl(), u"Fetching record", R);
  return result;
}

void TVuvDataSet::ReadRecord(TRecordBuffer Buffer) {
  // The caches belong to the record that was in the buffer until now. They are emptied before the
  // new one is read, or its relation fields would show the links of the old record.
  releaseBlobSlot(Buffer);
  releaseRelationSlot(Buffer);
  CheckEngineResult(VuvTableGetRecord(FTableHdl, Buffer, FRecordSize), SessionHdl(), u"Fetching records");
  const std::int32_t r = VuvTableGetRecNo(FTableHdl);
  // A position of 0 marks the number as unknown. Working it out asks the engine, so that is put
  // off until GetRecNo is called.
  setSequenceNo(Buffer, 0);
  TBookmarkFlag flag = bfCurrent;
  if (FOutOfTableState == ootBOT)
    flag = bfBOF;
  else if (FOutOfTableState == ootEOT)
    flag = bfEOF;
  else if (r == 0)
    flag = bfInserted;
  SetBookmarkFlag(Buffer, flag);
  setRecordNo(Buffer, r);
  setDeletedMark(Buffer, false);
  // The calculated fields come last because they may be worked out from the record bytes and the
  // record information set above.
  GetCalcFields(Buffer);
}

TGetResult TVuvDataSet::GetFirstRecord(TRecordBuffer Buffer, bool DoCheck) {
  // What InternalFirst and GetRecord's first fetch at the start do, with the one move to the start.
  FOutOfTableState = ootBOT;
  const TGetResult result = takeFetched(VuvTableFirst(FTableHdl), Buffer, gmNext, DoCheck);
  // If the filter handler turns down the first record, the search goes on from there with gmNext.
  // The state is no longer ootBOT by then, so the first record is not fetched a second time.
  if (result != grOK || !Filtered() || !FOnFilterRecord || acceptedByHandler(Buffer)) return result;
  return GetRecord(Buffer, gmNext, DoCheck);
}

TGetResult TVuvDataSet::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) {
  for (;;) {
    TGetResult result = FetchRecord(Buffer, GetMode, DoCheck);
    if (result != grOK || !Filtered() || !FOnFilterRecord) return result;
    if (acceptedByHandler(Buffer)) return grOK;
    // A rejected record makes the loop move on in the same direction until one is accepted or the
    // table ends. With gmCurrent there is no other record to move to, and repeating would go on
    // for ever, so it is reported as an error.
    if (GetMode == gmCurrent) return grError;
  }
}

// Tries a short relative move before an absolute one. The distance comes from the buffer
// positions: with the cursor at buffer 2 and the active record at 5, it moves by 3. The guess is
// then checked against the record number, and a mismatch, perhaps because records have changed
// meanwhile, falls back to VuvTableSetRecNo.
void TVuvDataSet::GotoRecordNo(std::int32_t RecordNo) {
  if (VuvTableGetRecNo(FTableHdl) == RecordNo) return;
  if (RecordNo == 0) {
    VuvTableSetRecNo(FTableHdl, 0);
  } else {
    int d;
    if (CurrentRecord() < 0)
      d = ActiveRecord();
    else if (CurrentRecord() >= BufferRecordCount())
      d = ActiveRecord() - BufferRecordCount();
    else
      d = ActiveRecord() - CurrentRecord();
    const std::int32_t moved = VuvTableMoveBy(FTableHdl, d);
    if (moved < 0 || VuvTableGetRecNo(FTableHdl) != RecordNo) VuvTableSetRecNo(FTableHdl, RecordNo);
  }
  // If the record could not be reached, the cursor counts as standing past the end, so a following
  // gmPrior starts from the last record.
  FOutOfTableState = VuvTableGetRecNo(FTableHdl) == RecordNo ? ootNone : ootEOT;
}

void TVuvDataSet::InternalSetToRecord(TRecordBuffer Buffer) { GotoRecordNo(recordNoOf(Buffer)); }

void TVuvDataSet::InternalGotoBookmark(const void* Bookmark) {
  std::int32_t recNo;
  std::memcpy(&recNo, Bookmark, 4);
  CheckEngineResult(VuvTableSetRecNo(FTableHdl, recNo), SessionHdl(), u"Going to bookmark");
  FOutOfTableState = ootNone;
}

bool TVuvDataSet::BookmarkValid(const TBookmark& Bookmark) {
  if (Bookmark.size() < 4 || FTableHdl <= 0) return false;
  std::int32_t recNo;
  std::memcpy(&recNo, Bookmark.data(), 4);
  if (recNo < 1) return false;
  // This tests that the number lies between 1 and the record count. It does not tell whether the
  // record passes the current filter.
  return recNo <= VuvRltnRecordCount(VuvTableGetRltnHdl(FTableHdl));
}

int TVuvDataSet::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
  // An empty bookmark sorts after any other, and two empty ones are equal.
  if (Bookmark1.empty() && Bookmark2.empty()) return 0;
  if (Bookmark1.empty()) return 1;
  if (Bookmark2.empty()) return -1;
  std::int32_t a, b;
  std::memcpy(&a, Bookmark1.data(), 4);
  std::memcpy(&b, Bookmark2.data(), 4);
  const std::int16_t r = VuvTableCompareBookmarks(FTableHdl, u"", a, b);
  CheckEngineResult(r, SessionHdl(), u"Comparing bookmarks");
  // The engine answers 0, 1 or 2 for less, equal and greater; taking away 1 turns that into the
  // usual -1, 0 and 1. Negative results are errors and have to be caught before.
  return r - 1;
}

bool TVuvDataSet::IsSequenced() { return VuvTableIsSequenced(FTableHdl) == 1; }

int TVuvDataSet::GetRecNo() {
  TRecordBuffer active = GetActiveRecBuf();
  if (active == nullptr) return -1;
  bool outdated = false;
  // One buffer with position 0 is enough to number them all again. Blank buffers hold -1 and do
  // not trigger it.
  for (int i = 0; i < BufferRecordCount() && !outdated; ++i) outdated = sequenceNoOf(Buffers(i)) == 0;
  if (outdated) {
    if (!IsSequenced()) {
      for (int i = 0; i < BufferRecordCount(); ++i) setSequenceNo(Buffers(i), recordNoOf(Buffers(i)));
    } else {
      UpdateCursorPos();
      // The engine is asked once, for the active record, and the others are counted from it. If
      // the active record is in buffer 2 and has position 50, buffers 0 to 3 get 48, 49, 50 and
      // 51. UpdateCursorPos must come first, so that the engine's cursor stands on the active
      // record.
      const std::int32_t s = VuvTableGetSequenceNo(FTableHdl);
      for (int i = 0; i < BufferRecordCount(); ++i) setSequenceNo(Buffers(i), s + i - ActiveRecord());
    }
  }
  return sequenceNoOf(active);
}

std::int32_t TVuvDataSet::RecordNo() {
  // A record being inserted has no number yet and gives 0; -1 means there is no record at all.
  if (State() == dsInsert) return 0;
  if (IsEmpty()) return -1;
  TRecordBuffer active = GetActiveRecBuf();
  return active == nullptr ? -1 : recordNoOf(active);
}

void TVuvDataSet::InternalRefresh() { VuvTableRefresh(FTableHdl, true); }

bool TVuvDataSet::GetCurrentRecord(TRecordBuffer Buffer) {
  // Copies just the engine record, without calculated fields or record information, so Buffer
  // needs FRecordSize bytes. A blank or inserted record is refused, as the engine has no stored
  // copy to read.
  if (IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  UpdateCursorPos();
  return VuvTableGetRecord(FTableHdl, Buffer, FRecordSize) == 0;
}

// Keeps the buffered records in step when a deletion makes another record take over the freed
// number. If record 7 is deleted and record 20 moves into its place, a buffer holding 7 is marked
// as deleted and one holding 20 is renumbered to 7. MovedRecordNo 0 means nothing moved.
void TVuvDataSet::TableChanged(std::int32_t DeletedRecordNo, std::int32_t MovedRecordNo) {
  if (FRecBufSize == 0) return;
  const bool sequenced = IsSequenced();
  // The loop takes in the buffer just after the counted records too, but never goes beyond
  // BufferCount.
  for (int i = 0; i <= BufferRecordCount() && i <= BufferCount(); ++i) {
    TRecordBuffer b = Buffers(i);
    if (b == nullptr) continue;
    const std::int32_t r = recordNoOf(b);
    if (r == DeletedRecordNo) {
      setDeletedMark(b, true);
    } else if (MovedRecordNo != 0 && r == MovedRecordNo) {
      setRecordNo(b, DeletedRecordNo);
      // On an unsequenced table the position shown is the record number itself, so it has to
      // change with it.
      if (!sequenced) setSequenceNo(b, DeletedRecordNo);
    }
  }
}

// ---- Field values ---------------------------------------------------------------------------------------------------

bool TVuvDataSet::GetFieldData(TField* Field, void* Buffer) {
  TRecordBuffer rb = GetActiveRecBuf();
  if (rb == nullptr) return false;
  // A field number below 1 means the column is not in the engine record. Its value lies in the
  // calculated area at the field's offset: one byte saying whether it is set, then the value.
  // Without a Buffer the call just tells whether there is a value.
  if (Field->FieldNo() < 1) {
    const TDataSetState s = State();
    if (s != dsBrowse && s != dsEdit && s != dsInsert && s != dsCalcFields && s != dsBlockRead) return false;
    const std::uint8_t* p = rb + FRecordSize + Field->Offset();
    if (p[0] == 0) return false;
    if (Buffer != nullptr) std::memcpy(Buffer, p + 1, static_cast<std::size_t>(Field->DataSize()));
    return true;
  }
  return readDataField(Field, rb, Buffer);
}

bool TVuvDataSet::GetFieldData(TField* Field, void* Buffer, bool NativeFormat) {
  if (Field->DataType() == ftWideString) return GetFieldData(Field, Buffer);
  return TDataSet::GetFieldData(Field, Buffer, NativeFormat);
}

// Fields hand values over in the dataset's own format whatever NativeFormat says (the general
// form passes every value on unchanged too), so each value goes straight to the write.
void TVuvDataSet::SetFieldData(TField* Field, const void* Buffer, bool /*NativeFormat*/) {
  SetFieldData(Field, Buffer);
}

int TVuvDataSet::StringFieldText(const TField& Field, std::string_view& Text) {
  // As GetFieldData with readDataField's 8-bit text, for a data field of a column.
  const int no = Field.FieldNo();
  // The results are -1 when this shortcut does not apply and the caller must read the field the
  // general way, 0 for a null, and 1 with Text set. Text is a view and not a copy, so it must be
  // used before the record buffer changes.
  if (no < 1 || no >= static_cast<int>(FColumns.size()) || Field.DataType() == ftWideString) return -1;
  const ColumnInfo& c = FColumns[static_cast<std::size_t>(no)];
  if (c.Type != dtString) return -1;
  TRecordBuffer rb = GetActiveRecBuf();
  if (rb == nullptr) return 0;
  const char* chars = nullptr;
  std::int32_t length = 0;
  if (!ReadAnsiStringFieldRef(rb, c.BufPosition, c.BufSize, static_cast<std::int16_t>(FTableLevel), c.NullByte, chars,
                              length))
    return 0;
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(length, 0)),
                                        static_cast<std::size_t>(std::max(0, Field.Size())));
  // The field reads its copy up to the first zero byte.
  if (const void* zero = n > 0 ? std::memchr(chars, 0, n) : nullptr) n = static_cast<std::size_t>(static_cast<const char*>(zero) - chars);
  Text = std::string_view(chars, n);
  return 1;
}

namespace {
// Writes into Buffer (of Size characters) the text a link field of column No of table
// TableHdl shows for link Id: the linked record's text, or the number in brackets when the
// link column has gone from the table. The result is the engine's failure (below 0), or 0.
std::int16_t putLinkText(std::int16_t TableHdl, int No, std::int32_t Id, int Size, void* Buffer) {
  const std::size_t max = static_cast<std::size_t>(std::clamp(Size, 0, kLinkTextLength));
  char16_t text[kLinkTextLength + 1] = {};
  const std::int16_t r = VuvTableGetLinkInfo1(TableHdl, static_cast<std::int16_t>(No), Id, text, kLinkTextLength);
  // This result is tested before the general failure check, because a missing link column is meant
  // to show the bare number, such as "(42)", and not to raise an error.
  if (r == flat::errUnknownColumn) {
    const String gone = u"(" + IntToStr(Id) + u")";
    putWide(Buffer, gone.data(), gone.size(), max);
    return 0;
  }
  if (r < 0) return r;
  putWide(Buffer, text, std::char_traits<char16_t>::length(text), max);
  return 0;
}
}  // namespace

bool TVuvDataSet::readDataField(TField* Field, TRecordBuffer RecBuf, void* Buffer) {
  const int no = Field->FieldNo();
  // A field number the open table does not have reads as null.
  if (no >= static_cast<int>(FColumns.size())) return false;
  const ColumnInfo& c = FColumns[static_cast<std::size_t>(no)];
  const auto level = static_cast<std::int16_t>(FTableLevel);
  const std::int32_t pos = c.BufPosition, size = c.BufSize;
  const bool nb = c.NullByte;
  switch (c.Type) {
    case dtString: {
      const char* chars = nullptr;
      std::int32_t length = 0;
      if (!ReadAnsiStringFieldRef(RecBuf, pos, size, level, nb, chars, length)) return false;
      if (Buffer != nullptr) {
        // The engine keeps 8-bit texts in the system ANSI code page, as the field does.
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length),
                                                    static_cast<std::size_t>(std::max(0, Field->Size())));
        std::memcpy(Buffer, chars, n);
        static_cast<char*>(Buffer)[n] = 0;
      }
      return true;
    }
    case dtInteger:
    case dtAutoInc: {
      std::int32_t v;
      const bool assigned = ReadInt32Field(RecBuf, pos, size, level, nb, v);
      if (assigned && Buffer != nullptr) std::memcpy(Buffer, &v, 4);
      return assigned;
    }
    case dtSmallInt: {
      std::int16_t v;
      const bool assigned = ReadInt16Field(RecBuf, pos, size, level, nb, v);
      if (assigned && Buffer != nullptr) std::memcpy(Buffer, &v, 2);
      return assigned;
    }
    case dtFloat: {
      double v;
      const bool assigned = ReadDoubleField(RecBuf, pos, size, level, nb, v);
      if (assigned && Buffer != nullptr) std::memcpy(Buffer, &v, 8);
      return assigned;
    }
    case dtByte:
    case dtBoolean: {
      // The field is a 16-bit small integer: the whole of it is written, so no byte of an
      // earlier value stays behind.
      std::uint8_t v;
      const bool assigned = ReadByteField(RecBuf, pos, size, level, nb, v);
      if (assigned && Buffer != nullptr) {
        const std::int16_t wide = v;
        std::memcpy(Buffer, &wide, 2);
      }
      return assigned;
    }
    case dtDate: {
      std::int32_t packed;
      const bool assigned = ReadInt32Field(RecBuf, pos, size, level, nb, packed);
      // A packed date of 0 or less counts as no date, even if the column is not marked as null.
      if (!assigned || packed <= 0) return false;
      if (Buffer != nullptr) {
        const std::int32_t days = EngineDaysToSysDays(PackedDateToDays(packed));
        std::memcpy(Buffer, &days, 4);
      }
      return true;
    }
    case dtMemo:
    case dtBlob:
    case dtWideMemo: {
      std::int32_t ref;
      // For blob columns the record holds just a reference. This tells whether there is content
      // and copies nothing into Buffer.
      return ReadInt32Field(RecBuf, pos, size, level, nb, ref) && ref != 0;
    }
    case dtEnum: {
      std::int8_t n;
      const bool assigned = ReadEnumField(RecBuf, pos, size, level, nb, n);
      if (assigned && Buffer != nullptr) {
        // Values count from 1, so value 2 takes the item at index 1. A number outside the list
        // gives an empty text, yet the field still counts as assigned.
        const String* item = n >= 1 && n <= static_cast<int>(c.EnumItems.size())
                                 ? &c.EnumItems[static_cast<std::size_t>(n - 1)]
                                 : nullptr;
        if (item != nullptr)
          putWide(Buffer, item->data(), item->size(), static_cast<std::size_t>(std::max(0, Field->Size())));
        else
          static_cast<char16_t*>(Buffer)[0] = 0;
      }
      return assigned;
    }
    case dtLink: {
      std::int32_t id;
      ReadLinkField(RecBuf, pos, true, id);
      // An id of 0 or less means no link, so the engine is not asked for a text.
      if (id <= 0) return false;
      if (Buffer != nullptr) {
        if (const std::int16_t r = putLinkText(FTableHdl, no, id, Field->Size(), Buffer); r < 0)
          RaiseEngineError(SessionHdl(), u"Reading Data", r);
      }
      return true;
    }
    case dtTime: {
      std::int64_t ticks;
      const bool assigned = ReadTimeField(RecBuf, pos, size, level, nb, ticks);
      if (assigned && Buffer != nullptr) {
        // The engine's ticks are finer than the field's milliseconds; the division drops what is
        // left over.
        const auto ms = static_cast<std::int32_t>(ticks / TicksPerMillisecond);
        std::memcpy(Buffer, &ms, 4);
      }
      return assigned;
    }
    case dtRelation: {
      // Reading a relation field is not a plain look at the bytes: the first read for a buffer
      // takes a cache slot and loads the links from the engine. Even a call without Buffer does
      // so, since the field is null exactly when the joined text is empty.
      const String text = GetRelations(Field, RecBuf)->Text();
      if (Buffer != nullptr)
        putWide(Buffer, text.data(), text.size(),
                static_cast<std::size_t>(std::clamp(Field->Size(), 0, kRelationTextLength)));
      return !text.empty();
    }
    case dtDateTime: {
      TVuvTimeStamp stamp;
      if (!ReadTimeStampField(RecBuf, pos, size, level, nb, stamp)) return false;
      const TSysTimeStamp sys = VuvTimeStampToSys(stamp);
      // The field's value is one count of milliseconds, date and time together. Negative counts
      // are treated as null and hand over 0.
      double ms = static_cast<double>(sys.Date) * MsPerDay + sys.Time;
      const bool assigned = ms >= 0;
      if (!assigned) ms = 0;
      if (Buffer != nullptr) std::memcpy(Buffer, &ms, 8);
      return assigned;
    }
    case dtWideString: {
      const char16_t* chars = nullptr;
      std::int32_t length = 0;
      if (!ReadWideStringFieldRef(RecBuf, pos, size, level, nb, chars, length)) return false;
      if (Buffer != nullptr)
        putWide(Buffer, chars, static_cast<std::size_t>(std::max(0, length)),
                static_cast<std::size_t>(std::max(0, Field->Size())));
      return true;
    }
    case dtLargeInt: {
      std::int64_t v;
      const bool assigned = ReadInt64Field(RecBuf, pos, size, level, nb, v);
      if (assigned && Buffer != nullptr) std::memcpy(Buffer, &v, 8);
      return assigned;
    }
    case dtGuid: {
      TGUID g;
      const bool assigned = ReadGuidField(RecBuf, pos, size, level, nb, g);
      if (assigned && Buffer != nullptr) guidToText(g, static_cast<char*>(Buffer));
      return assigned;
    }
    default:
      return false;
  }
}

namespace {
// Raises the error of a field write, named by the field; kept apart, so that the write itself
// builds no message arguments.
[[noreturn, gnu::cold, gnu::noinline]] void fieldError(const char16_t* Message, TField* Field) {
  DatabaseErrorFmt(Message, {Field->DisplayName()});
}

// The value a field's buffer holds, or zero for a null (no buffer).
template <class T>
T bufferValue(const void* Buffer) {
  // The value is copied byte by byte because the buffer need not be aligned for T. It must hold at
  // least as many bytes as T has.
  T v{};
  if (Buffer != nullptr) std::memcpy(&v, Buffer, sizeof v);
  return v;
}
}  // namespace

void TVuvDataSet::SetFieldData(TField* Field, const void* Buffer) {
  const TDataSetState s = State();
  // The usual write, a value (not null) of a whole-number, number, date or Boolean column
  // while a record is edited or inserted, by a data field without a check of its own (neither
  // read-only nor validated), is written in one step, which cannot fail; everything else
  // takes the general path below.
  if ((s == dsEdit || s == dsInsert) && Buffer != nullptr) {
    const bool written = [this](TField* Field, const void* Buffer) {
      // Returning false here has changed nothing yet, so the general path can start afresh. A null
      // never gets this far, which is why the required check is not needed.
      const int no = Field->FieldNo();
      if (no < 1 || no >= static_cast<int>(FColumns.size()) || Field->ReadOnly() || Field->OnValidate ||
          Field->FieldKind() != fkData)
        return false;
      const ColumnInfo& c = FColumns[static_cast<std::size_t>(no)];
      TRecordBuffer rb = ActiveBuffer();
      const auto level = static_cast<std::int16_t>(FTableLevel);
      const std::int32_t pos = c.BufPosition, size = c.BufSize;
      const bool nb = c.NullByte;
      switch (c.Type) {
        case dtInteger:
        case dtAutoInc:
          WriteInt32Field(rb, pos, size, level, nb, false, bufferValue<std::int32_t>(Buffer));
          return true;
        case dtSmallInt:
          WriteInt16Field(rb, pos, size, level, nb, false, bufferValue<std::int16_t>(Buffer));
          return true;
        case dtFloat:
          WriteDoubleField(rb, pos, size, level, nb, false, bufferValue<double>(Buffer));
          return true;
        case dtBoolean:
          WriteByteField(rb, pos, size, level, nb, false,
                         static_cast<std::uint8_t>(bufferValue<std::int16_t>(Buffer)));
          return true;
        case dtDate:
          // The field counts days in the system's way, the record stores a packed engine date.
          // This is the reverse of the two conversions in readDataField, and the pairs must stay
          // matched.
          WriteInt32Field(rb, pos, size, level, nb, false,
                          DaysToPackedDate(SysDaysToEngineDays(bufferValue<std::int32_t>(Buffer))));
          return true;
        case dtLargeInt:
          WriteInt64Field(rb, pos, size, level, nb, false, bufferValue<std::int64_t>(Buffer));
          return true;
        default:
          return false;
      }
    }(Field, Buffer);
    if (written) {
      FieldChanged(Field);
      return;
    }
  }
  if (!isWriteState(s)) DatabaseError(u"Dataset not in edit or insert mode", this);
  // Editing and inserting (nearly every write) work on the active record itself.
  TRecordBuffer rb = s == dsEdit || s == dsInsert ? ActiveBuffer() : GetActiveRecBuf();
  if (Field->FieldNo() < 1) {
    std::uint8_t* p = rb + FRecordSize + Field->Offset();
    // The leading byte is written for nulls too; the old value bytes then stay but are not read,
    // as GetFieldData looks at this byte first.
    p[0] = Buffer != nullptr ? 1 : 0;
    if (Buffer != nullptr) std::memcpy(p + 1, Buffer, static_cast<std::size_t>(Field->DataSize()));
  } else {
    if (s == dsCalcFields) DatabaseError(u"Dataset not in edit or insert mode", this);
    if (Field->Required() && Buffer == nullptr) [[unlikely]]
      fieldError(u"Field '%s' must have a value", Field);
    // Read-only fields may still be filled in a search key or a filter, because those buffers are
    // not written to the table as records.
    if (Field->ReadOnly() && s != dsSetKey && s != dsFilter) [[unlikely]]
      fieldError(u"Field '%s' cannot be modified", Field);
    if (Field->OnValidate) Field->Validate(Buffer);
    if (Field->FieldKind() != fkInternalCalc) {
      // A handler decides what becomes of a failed write: daFail passes the error on, daAbort ends
      // the operation through Abort, and anything else goes on as if the write had been done,
      // FieldChanged included. Without a handler the error reaches the caller.
      try {
        writeDataField(Field, rb, Buffer);
      } catch (Exception& E) {
        if (!OnWriteFieldError) throw;
        TDataAction action = daFail;
        OnWriteFieldError(this, Field, E, action);
        if (action == daFail) throw;
        if (action == daAbort) Abort();
        // daRetry: the field keeps its former value.
      }
    }
  }
  if (s != dsCalcFields && s != dsFilter && s != dsNewValue) FieldChanged(Field);
}

bool TVuvDataSet::SetFieldText(TField* Field, const String& Text) {
  // The usual write of a text column while a record is edited or inserted, by a field that
  // has no check of its own: the text is converted into a buffer on the stack and written
  // into the record as SetFieldData writes the field's converted copy (cut to the field's
  // size, and at a character that converts to a zero byte). Everything else, the errors
  // included, takes the general path.
  const TDataSetState s = State();
  // A result of false means nothing was written and the caller has to take the general path; true
  // means the text is in the record and the change has been announced.
  if (s != dsEdit && s != dsInsert) return false;
  const int no = Field->FieldNo();
  if (no < 1 || no >= static_cast<int>(FColumns.size()) || Field->ReadOnly() || Field->OnValidate ||
      Field->FieldKind() != fkData)
    return false;
  const ColumnInfo& c = FColumns[static_cast<std::size_t>(no)];
  constexpr std::size_t kRoom = 255;
  const std::size_t size = static_cast<std::size_t>(Field->Size());
  if (c.Type != dtString || size > kRoom) return false;
  char bytes[kRoom];
  // The limit is the field's size in bytes, not characters, and it has been checked against the
  // stack buffer above. In a double-byte code page a text may therefore hold fewer characters than
  // the size says.
  std::size_t length = rtl::wideToAnsiBuffer(Text.data(), Text.size(), bytes, size);
  if (const void* zero = std::memchr(bytes, 0, length); zero != nullptr)
    length = static_cast<std::size_t>(static_cast<const char*>(zero) - bytes);
  WriteAnsiStringField(ActiveBuffer(), c.BufPosition, c.BufSize, static_cast<std::int16_t>(FTableLevel), c.NullByte,
                       false, std::string_view(bytes, length));
  FieldChanged(Field);
  return true;
}

// Gives the links of one relation field for one buffer, loading them from the engine on first use.
// The list belongs to the cache slot and lives until the slot is released, so callers must neither
// free nor keep it.
TRelations* TVuvDataSet::GetRelations(TField* Field, TRecordBuffer Buffer) {
  const int no = Field->FieldNo();
  const std::int32_t slot = takeRelationSlot(Buffer, no);
  std::unique_ptr<TRelations>& list = FRelationInfoList[static_cast<std::size_t>(slot)][static_cast<std::size_t>(no)];
  if (list != nullptr) return list.get();
  const std::int16_t rel = VuvTableCreateRelTable(FTableHdl, Buffer, Field->FieldName().c_str());
  if (rel <= 0) RaiseEngineError(SessionHdl(), u"Creating access to relations", rel);
  auto loaded = std::make_unique<TRelations>();
  // The whole record is read (the engine fills as many bytes as the record has); its second
  // Int32 is the linked record's id.
  std::vector<std::uint8_t> record(static_cast<std::size_t>(std::max<std::int32_t>(8, VuvTableGetRecordSize(rel))));
  try {
    // Starts at the first related record and steps on by one until the engine's answer is neither
    // 0 nor 1, which is how the end of the table or an error ends the loop.
    for (std::int32_t r = VuvTableFirst(rel); r == 0 || r == 1; r = VuvTableMoveBy(rel, 1)) {
      if (VuvTableGetRecord(rel, record.data(), static_cast<std::int32_t>(record.size())) != 0) break;
      const std::int32_t id = ZazMemory::ReadInt32(record.data(), 4);
      char16_t text[kLinkTextLength + 1] = {};
      const int index = loaded->Count();
      if (VuvTableGetLinkInfo1(rel, 2, id, text, kLinkTextLength) == flat::errUnknownColumn)
        loaded->SetLink(index, id, u"(" + IntToStr(id) + u")");
      else
        loaded->SetLink(index, id, text);
      // The id as loaded is remembered beside the current one, so that a link changed later can be
      // told from one still as stored.
      loaded->Items(index)->OldRecordId = id;
    }
  } catch (...) {
    VuvTableDelete(rel);
    throw;
  }
  VuvTableDelete(rel);
  // The list enters the cache only after loading has finished. If loading throws, the relation
  // table handle is freed and the entry stays empty, so the next read tries again.
  list = std::move(loaded);
  return list.get();
}

bool TVuvDataSet::tryResolveLink(int FieldNo, const String& Text, std::int32_t& RecordId) {
  std::int16_t match = 0;
  RecordId = VuvTableFindLinkedRecordId(FTableHdl, static_cast<std::int16_t>(FieldNo), Text.c_str(), match);
  // Not finding a record is no failure here, as the handler may still supply one; other negative
  // results are raised.
  if (RecordId < 0 && RecordId != flat::errRecordDoesNotExist)
    RaiseEngineError(SessionHdl(), u"Finding linked record", RecordId);
  bool cancel = false;
  // A match of 2 or more is taken as it is unless FResolveAlways is set. Otherwise the text counts
  // as refused until OnResolveLink says differently, so without a handler a weaker match is
  // rejected.
  if (match < 2 || FResolveAlways) {
    cancel = true;
    if (OnResolveLink) OnResolveLink(this, FieldNo, Text, RecordId, cancel);
  }
  return !cancel;
}

std::int32_t TVuvDataSet::ResolveLink(int FieldNo, const String& Text, const String& FieldName) {
  std::int32_t id = 0;
  if (!tryResolveLink(FieldNo, Text, id))
    throw EConvertError(Format(u"\"%s\" is no valid entry for field \"%s\"", {Text, FieldName}));
  return id;
}

void TVuvDataSet::writeDataField(TField* Field, TRecordBuffer RecBuf, const void* Buffer) {
  const int no = Field->FieldNo();
  if (no >= static_cast<int>(FColumns.size())) return;
  const ColumnInfo& c = FColumns[static_cast<std::size_t>(no)];
  const auto level = static_cast<std::int16_t>(FTableLevel);
  const std::int32_t pos = c.BufPosition, size = c.BufSize;
  const bool nb = c.NullByte;
  const bool isNull = Buffer == nullptr;
  // The kinds nearly every record has are written here; the others, which ask the engine or
  // build texts, in a function of their own, so that these run in a small frame.
  switch (c.Type) {
    case dtString: {
      const char* chars = isNull ? "" : static_cast<const char*>(Buffer);
      const std::size_t max = static_cast<std::size_t>(std::max(0, Field->DataSize()));
      // strnlen stops at the first zero byte or at the field's data size, so a buffer filled to
      // its end without a zero is not read beyond it.
      WriteAnsiStringField(RecBuf, pos, size, level, nb, isNull, std::string_view(chars, strnlen(chars, max)));
      return;
    }
    case dtInteger:
    case dtAutoInc:
      WriteInt32Field(RecBuf, pos, size, level, nb, isNull, bufferValue<std::int32_t>(Buffer));
      return;
    case dtSmallInt:
      WriteInt16Field(RecBuf, pos, size, level, nb, isNull, bufferValue<std::int16_t>(Buffer));
      return;
    case dtFloat:
      WriteDoubleField(RecBuf, pos, size, level, nb, isNull, bufferValue<double>(Buffer));
      return;
    case dtByte: {
      // A byte column takes just the first byte of the buffer, whereas a Boolean is read as a
      // 16-bit value and then narrowed.
      const std::uint8_t v = isNull ? 0 : *static_cast<const std::uint8_t*>(Buffer);
      WriteByteField(RecBuf, pos, size, level, nb, isNull, v);
      return;
    }
    case dtBoolean:
      WriteByteField(RecBuf, pos, size, level, nb, isNull,
                     static_cast<std::uint8_t>(bufferValue<std::int16_t>(Buffer)));
      return;
    case dtDate:
      WriteInt32Field(RecBuf, pos, size, level, nb, isNull,
                      isNull ? 0 : DaysToPackedDate(SysDaysToEngineDays(bufferValue<std::int32_t>(Buffer))));
      return;
    case dtLargeInt:
      WriteInt64Field(RecBuf, pos, size, level, nb, isNull, bufferValue<std::int64_t>(Buffer));
      return;
    default:
      break;
  }
  // Its arguments are passed on rather than captured, so that nothing of this frame has to
  // stay in memory for it.
  [this](TField* Field, TRecordBuffer RecBuf, const void* Buffer) __attribute__((noinline)) {
    const int no = Field->FieldNo();
    const ColumnInfo& c = FColumns[static_cast<std::size_t>(no)];
    const auto level = static_cast<std::int16_t>(FTableLevel);
    const std::int32_t pos = c.BufPosition, size = c.BufSize;
    const bool nb = c.NullByte;
    const bool isNull = Buffer == nullptr;
    switch (c.Type) {
      case dtEnum: {
        const String text = isNull ? String() : wideArg(Buffer);
        if (text.empty()) {
          // An empty text is stored as null, because no enumeration value stands for it. Other
          // texts are turned into their number by the engine, and an unknown one raises an error
          // before the record is touched.
          WriteByteField(RecBuf, pos, size, level, nb, true, 0);
          break;
        }
        const std::int16_t n = VuvTableGetEnumValue(FTableHdl, static_cast<std::int16_t>(no), text.c_str());
        if (n <= 0) DatabaseErrorFmt(u"'%s' is not a valid enumeration value for this field", {text});
        WriteByteField(RecBuf, pos, size, level, nb, false, static_cast<std::uint8_t>(n));
        break;
      }
      case dtLink: {
        const String text = isNull ? String() : wideArg(Buffer);
        // An empty text removes the link without asking the engine, by way of id 0. Otherwise
        // ResolveLink finds the id or throws, and the old link stays in the record.
        const std::int32_t id = text.empty() ? 0 : ResolveLink(no, text, Field->DisplayName());
        WriteLinkField(RecBuf, pos, id == 0, id);
        break;
      }
      case dtTime: {
        if (isNull) {
          WriteTimeField(RecBuf, pos, size, level, nb, true, 0);
          break;
        }
        std::int32_t ms;
        std::memcpy(&ms, Buffer, 4);
        std::int64_t ticks = static_cast<std::int64_t>(ms) * TicksPerMillisecond;
        // The precision is read from the field's definition, which its owner may have set.
        std::int32_t precision = c.Precision;
        for (int i = 0; i < FFieldDefsVuv->Count(); ++i)
          if (FFieldDefsVuv->Items(i)->FieldNo() == no) precision = FFieldDefsVuv->Items(i)->Precision();
        std::int64_t unit;
        switch (precision) {
          case 2: unit = TicksPerMinute; break;
          case 3: unit = TicksPerSecond; break;
          case 4: unit = TicksPerMillisecond; break;
          default: DatabaseError(u"This precision is not allowed for a ZuzudEV time field");
        }
        // Rounds to the nearest unit by adding half of one before dividing. With minutes, 12:34:31
        // becomes 12:35. A time such as 23:59:45 would round up to 24:00, so the remainder by a
        // day brings it back to 0:00.
        ticks = ((ticks + unit / 2) / unit * unit) % TicksPerDay;
        WriteTimeField(RecBuf, pos, size, level, nb, false, ticks);
        break;
      }
      case dtRelation:
        // The links are kept in the buffer's list and written to the relation table with the
        // record; no text leaves the list as it is.
        if (!isNull) setRelationText(Field, RecBuf, wideArg(Buffer));
        break;
      case dtDateTime: {
        if (isNull) {
          WriteTimeStampField(RecBuf, pos, size, level, nb, true, TVuvTimeStamp{});
          break;
        }
        double value;
        std::memcpy(&value, Buffer, 8);
        // Rounds to whole milliseconds away from zero at the half, since the conversion alone
        // would cut the fraction off. The quotient is the date and the remainder the time:
        // 86400001.6 becomes 86400002, which is day 1 and 2 milliseconds.
        const auto ms = static_cast<std::int64_t>(value >= 0 ? value + 0.5 : value - 0.5);
        TSysTimeStamp sys;
        sys.Date = static_cast<std::int32_t>(ms / MsPerDay);
        sys.Time = static_cast<std::int32_t>(ms % MsPerDay);
        WriteTimeStampField(RecBuf, pos, size, level, nb, false, SysTimeStampToVuv(sys, false));
        break;
      }
      case dtWideString: {
        const String text = isNull ? String() : wideArg(Buffer);
        WriteWideStringField(RecBuf, pos, size, level, nb, isNull, text);
        break;
      }
      case dtGuid: {
        const char* text = static_cast<const char*>(Buffer);
        // An empty text counts as null. Any other text must be a complete GUID with braces, or
        // textToGuid throws before anything is written.
        if (isNull || text[0] == 0) {
          WriteGuidField(RecBuf, pos, size, level, nb, true, TGUID{});
          break;
        }
        WriteGuidField(RecBuf, pos, size, level, nb, false, textToGuid(text));
        break;
      }
      default:
        break;
    }
  }(Field, RecBuf, Buffer);
}

}  // namespace client
