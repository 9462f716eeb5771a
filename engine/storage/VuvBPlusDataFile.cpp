#include "engine/storage/VuvBPlusDataFile.h"

#include <algorithm>
#include <cstring>

namespace {

// Orders records by their first four bytes, the record id.
bool recordIdLess(const void* X, const void* Y, const void*, const void*, bool&) {
  std::int32_t x, y;
  std::memcpy(&x, X, 4);
  std::memcpy(&y, Y, 4);
  return x < y;
}

constexpr int kHeadSize = 11;

}  // namespace

TVuvBPlusDataFile::TVuvBPlusDataFile(TVuvServices* Services, std::unique_ptr<TVuvClientStorage> Storage)
    : TVuvDataFile(Services, std::move(Storage)),
      FTree(std::make_unique<TVuvBPlusTree>(FStorage.get(), 6, kTreeHeaderOffset, recordIdLess)) {
  // A record is compared by its id and read whole: an item shorter than a record is damaged.
  FTree->SetItemSizeFunction(
      [this](const std::uint8_t*, std::int32_t) { return std::max<std::int32_t>(4, FRecordSize); });
}

TVuvBPlusDataFile::~TVuvBPlusDataFile() { Close(); }

bool TVuvBPlusDataFile::IsOpen() { return FTree->IsOpen(); }

std::int64_t TVuvBPlusDataFile::StorageSize() {
  if (!IsOpen()) return 0;
  std::int32_t pageCount = 0;
  CheckNonCritical(ReadBytes(&pageCount, 4, false, kTreeHeaderOffset));
  return static_cast<std::int64_t>(FTree->PageSize()) * pageCount;
}

std::int32_t TVuvBPlusDataFile::RecordCount() { return IsOpen() ? FTree->ItemCount() : 0; }

std::int16_t TVuvBPlusDataFile::Open(bool ReadOnly, bool Exclusive, ZazCryptor* Cryptor, std::int32_t& Capacity,
                                     String& CollationName, TVuvNamedDefs* Types, TVuvColumnDefs* ColumnDefs,
                                     TVuvNamedDefs* CheckDefs, TVuvNamedDefs* KeyDefs, TVuvNamedDefs* ForeignKeyDefs) {
  FCryptor = Cryptor;
  FTempItemId = kNoRecord;
  try {
    FStorage->SetPageSize(kTreePageSize);
    FStorage->Open(ReadOnly, Exclusive);
    FPage = FStorage->CreatePageSite();
    if (FStorage->Size() < kDefinitionOffset + 4) throw EVuvEngine(engine::errUnknownTableVersion);
    std::uint8_t head[kHeadSize];
    CheckNonCritical(ReadBytes(head, kHeadSize, false, 0));
    std::int32_t magic;
    std::int16_t level;
    std::memcpy(&magic, head, 4);
    std::memcpy(&level, head + 4, 2);
    if (magic != kMagic || level > 6 || level < 1) throw EVuvEngine(engine::errUnknownTableVersion);
    FLevel = level;
    std::memcpy(&FNextRecordId, head + 6, 4);
    if (!IsValidNextRecordId(FNextRecordId)) throw EVuvEngine(engine::errUnknownTableVersion);
    if (!Cryptor) throw EVuvEngine(engine::errInvalidCredentials);
    Cryptor->Reset();
    Cryptor->SetEncryptionMethod(EncryptionMethodFromVuv(head[10]));
    if (!Cryptor->Initialize()) throw EVuvEngine(engine::errInvalidCredentials);
    CheckNonCritical(ReadIndexNameArea());
    std::int64_t at = kDefinitionOffset;
    ReadTableDefinition(at, Capacity, ForeignKeyDefs, KeyDefs, CheckDefs, ColumnDefs, Types, CollationName);
    // Records are ordered by the record id in their first four bytes.
    if (ColumnDefs && (ColumnDefs->Count() == 0 || (*ColumnDefs)[0]->ColumnType() != ctRecordId))
      throw EVuvEngine(engine::errUnknownTableVersion);
    const auto firstTreePage = static_cast<std::int32_t>(at / kTreePageSize);
    FTree->SetFirstPageNo(firstTreePage);
    FTree->Open(nullptr);
    // A tree whose pages would overlap the definition block, or of another page size, is not ours.
    std::int32_t pageCount = 0;
    CheckNonCritical(ReadBytes(&pageCount, 4, false, kTreeHeaderOffset));
    if (FTree->PageSize() != kTreePageSize || pageCount < firstTreePage || !FTree->IsHeaderSound())
      throw EVuvEngine(engine::errUnknownTableVersion);
    FTempItemPtr.assign(static_cast<std::size_t>(std::max<std::int32_t>(FRecordSize, MaxRecordSize())), 0);
  } catch (...) {
    FTree->Close();
    FPage.reset();
    FStorage->Close();
    FIndexNames.Clear();
    FLevel = -1;
    clearDefinitionLists(Types, ColumnDefs, CheckDefs, KeyDefs, ForeignKeyDefs);
    throw;
  }
  return 0;
}

std::int16_t TVuvBPlusDataFile::NewFile(std::int16_t Level, ZazCryptor* Cryptor, std::int32_t Capacity,
                                        const String& CollationName, const TVuvNamedDefs* Types,
                                        const TVuvColumnDefs* ColumnDefs, const TVuvNamedDefs* CheckDefs,
                                        const TVuvNamedDefs* KeyDefs, const TVuvNamedDefs* ForeignKeyDefs) {
  const String name = FStorage->Name();
  if (!ColumnDefs || ColumnDefs->Count() == 0 || (*ColumnDefs)[0]->ColumnType() != ctRecordId) {
    ReportError(engine::errFeatureNotSupportedByLevel,
                {FormatArg(name), FormatArg(String(u"First column must be a record id"))});
    return -kNonCriticalError;
  }
  FTempItemId = kNoRecord;
  // A record is one tree item: larger records would not fit a page.
  if (ColumnDefs->RecordSize() > MaxRecordSize())
    return ReportError(engine::errFeatureNotSupportedByLevel,
                       {FormatArg(name), FormatArg(u"Records larger than " + IntToStr(MaxRecordSize()) +
                                                   u" bytes in a B+-tree data file")});
  // A negative start value would be stored as a counter that no open accepts.
  if (auto* id = dynamic_cast<const TVuvRecordIdColumnDef*>((*ColumnDefs)[0]); id && !IsValidNextRecordId(id->StartValue))
    return ReportError(engine::errValueOutOfRange, {FormatArg(name)});
  // The cipher is checked before anything is created.
  if (Cryptor && !Cryptor->Encryption() && !Cryptor->Initialize()) throw EVuvEngine(engine::errInvalidPassword);
  FLevel = Level;
  FCryptor = Cryptor;
  if (std::int16_t r = CreateNewStorage(); r < 0) {
    FLevel = -1;
    return r;
  }
  try {
    std::uint8_t head[kHeadSize] = {};
    const std::int32_t magic = kMagic, nextId = 0;
    std::memcpy(head, &magic, 4);
    std::memcpy(head + 4, &Level, 2);
    std::memcpy(head + 6, &nextId, 4);
    head[10] = EncryptionMethodToVuv(Cryptor ? Cryptor->EncryptionMethod() : emNone);
    if (WriteBytes(head, kHeadSize, false, 0) < 0) RaiseEngineError(engine::errWriteFile, name);
    if (std::int16_t r = WriteIndexNameArea(); r < 0) {
      discardNewFile();
      return r;
    }
    std::int64_t at = kDefinitionOffset;
    WriteTableDefinition(at, Capacity, ForeignKeyDefs, KeyDefs, CheckDefs, ColumnDefs, Types, CollationName);
    // The tree's pages begin where the definition block ends.
    FTree->SetFirstPageNo(static_cast<std::int32_t>(at / kTreePageSize));
    FTree->New(kTreePageSize, nullptr);
    if (auto* id = dynamic_cast<const TVuvRecordIdColumnDef*>((*ColumnDefs)[0])) {
      WriteNextRecordId(id->StartValue);
      FNextRecordId = id->StartValue;
    }
    FTempItemPtr.assign(static_cast<std::size_t>(MaxRecordSize()), 0);
  } catch (const EVuvEngine& e) {
    discardNewFile();
    return FServices->SetLastError(e);
  } catch (const Exception&) {
    discardNewFile();
    return ReportError(engine::errWriteFile, {FormatArg(name)});
  }
  return 0;
}

void TVuvBPlusDataFile::discardNewFile() {
  const String name = FStorage->Name();
  FTree->Close();
  FPage.reset();
  try {
    FStorage->Undo();
  } catch (const EVuvPageManager&) {
    // The file goes all the same: its modified pages are dropped, its size is not needed.
  }
  FStorage->Close();
  FStorage->FileSystem()->DeleteFile(name);
  FIndexNames.Clear();
  FLevel = -1;
}

std::int16_t TVuvBPlusDataFile::Close() {
  FTempItemId = kNoRecord;
  FTree->Close();
  FTempItemPtr.clear();
  return TVuvDataFile::Close();
}

std::int16_t TVuvBPlusDataFile::Clear() {
  if (!IsOpen()) return reportNotOpen(true);
  FTempItemId = kNoRecord;
  FTree->Clear();
  return 0;
}

std::int16_t TVuvBPlusDataFile::Flush() {
  // The tree flushes the storage and keeps the file at the tree's page count.
  try {
    if (FTree->IsOpen()) FTree->Flush();
  } catch (const EVuvPageManager&) {
    return ReportError(engine::errWriteFile, {FormatArg(FStorage->Name())});
  }
  return TVuvDataFile::Flush();
}

void TVuvBPlusDataFile::Undo() {
  FTempItemId = kNoRecord;
  FTree->Undo();
}

void TVuvBPlusDataFile::Invalidate() {
  FTempItemId = kNoRecord;
  // A file that is not open has no tree pages to re-read.
  if (IsOpen()) FTree->Update();
}
void TVuvBPlusDataFile::UpdateDir() { FTree->UpdateDir(); }

// ---- Records ---------------------------------------------------------------------------

std::int32_t TVuvBPlusDataFile::idOf(const std::uint8_t* Item) const {
  std::int32_t id;
  std::memcpy(&id, Item, 4);
  return id;
}

std::int32_t TVuvBPlusDataFile::answer(std::int16_t Result) {
  FTempItemId = Result == 0 ? idOf(FTempItemPtr.data()) : kNoRecord;
  return FTempItemId;
}

void TVuvBPlusDataFile::encipherBody(void* Record) {
  if (TVuvEncryption* cipher = Cipher(); cipher && FRecordSize > 4)
    cipher->EncryptBlock(static_cast<std::uint8_t*>(Record) + 4, FRecordSize - 4);
}

void TVuvBPlusDataFile::decipherBody(void* Record) {
  if (TVuvEncryption* cipher = Cipher(); cipher && FRecordSize > 4)
    cipher->DecryptBlock(static_cast<std::uint8_t*>(Record) + 4, FRecordSize - 4);
}

std::int32_t TVuvBPlusDataFile::GetFirstRecordNo() {
  if (!IsOpen()) return reportNotOpen(false);
  return answer(FTree->FindFirst(FTempItemPtr.data(), static_cast<std::int32_t>(FTempItemPtr.size())));
}

std::int32_t TVuvBPlusDataFile::GetLastRecordNo() {
  if (!IsOpen()) return reportNotOpen(false);
  return answer(FTree->FindLast(FTempItemPtr.data(), static_cast<std::int32_t>(FTempItemPtr.size())));
}

std::int32_t TVuvBPlusDataFile::GetNextRecordNo(std::int32_t RecNo) {
  if (!IsOpen()) return reportNotOpen(false);
  return answer(FTree->FindNext(&RecNo, FTempItemPtr.data(), static_cast<std::int32_t>(FTempItemPtr.size())));
}

std::int32_t TVuvBPlusDataFile::FindRecordNo(std::int32_t RecNo) {
  if (!IsOpen()) return reportNotOpen(false);
  return answer(FTree->Find(&RecNo, FTempItemPtr.data(), static_cast<std::int32_t>(FTempItemPtr.size())));
}

std::int32_t TVuvBPlusDataFile::GetPrevRecordNo(std::int32_t RecNo) {
  if (!IsOpen()) return reportNotOpen(false);
  const std::int32_t id =
      answer(FTree->FindPrev(&RecNo, FTempItemPtr.data(), static_cast<std::int32_t>(FTempItemPtr.size())));
  // Ids are unique: a step back to the same id is a second copy of it, and a walk would stay.
  if (id != kNoRecord && id >= RecNo) {
    FTempItemId = kNoRecord;
    throw EVuvEngine(engine::errIndexCorrupt, {FormatArg(FStorage->Name())});
  }
  return id;
}

std::int16_t TVuvBPlusDataFile::ReadRecord(std::int32_t RecNo, void* Buffer) {
  if (!IsOpen()) return reportNotOpen(false);
  if (RecNo != FTempItemId || RecNo == kNoRecord) {
    // Find answers the next greater record when RecNo is missing: that is not this record.
    FTempItemId = kNoRecord;
    if (FTree->Find(&RecNo, FTempItemPtr.data(), static_cast<std::int32_t>(FTempItemPtr.size())) != 0 ||
        idOf(FTempItemPtr.data()) != RecNo)
      return ReportError(engine::errRecordNotFound);
    FTempItemId = RecNo;
  }
  std::memcpy(Buffer, FTempItemPtr.data(), FRecordSize);
  decipherBody(Buffer);
  return 0;
}

std::int32_t TVuvBPlusDataFile::InsertRecord(void* RecBuffer) {
  if (!IsOpen()) return reportNotOpen(true);
  FTempItemId = kNoRecord;
  const std::int32_t id = idOf(static_cast<const std::uint8_t*>(RecBuffer));
  // A second record with the same id could never be told apart from the first.
  if (FTree->Find(&id, FTempItemPtr.data(), static_cast<std::int32_t>(FTempItemPtr.size())) == 0 &&
      idOf(FTempItemPtr.data()) == id)
    return ReportError(engine::errNotUnique, {FormatArg(FStorage->Name())});
  // An enciphered table stores the ciphertext of a copy (the navigation buffer, free again
  // after the search), so the caller's record stays plain without deciphering it back.
  const void* item = RecBuffer;
  if (Cipher()) {
    std::memcpy(FTempItemPtr.data(), RecBuffer, FRecordSize);
    encipherBody(FTempItemPtr.data());
    item = FTempItemPtr.data();
  }
  FTree->Insert(item, FRecordSize);
  return id;
}

std::int16_t TVuvBPlusDataFile::WriteRecord(std::int32_t RecNo, void* Buffer) {
  if (!IsOpen()) return reportNotOpen(true);
  FTempItemId = kNoRecord;
  const std::int32_t id = idOf(static_cast<const std::uint8_t*>(Buffer));
  // Refused before anything is removed, so a failed replace loses nothing.
  if (id != RecNo && FTree->Find(&id, FTempItemPtr.data(), static_cast<std::int32_t>(FTempItemPtr.size())) == 0 &&
      idOf(FTempItemPtr.data()) == id)
    return ReportError(engine::errNotUnique, {FormatArg(FStorage->Name())});
  if (!FTree->Delete(&RecNo)) return ReportError(engine::errRecordNotFound);
  const std::int32_t r = InsertRecord(Buffer);
  return r < 0 ? static_cast<std::int16_t>(r) : 0;
}

std::int16_t TVuvBPlusDataFile::DeleteRecord(std::int32_t RecNo) {
  if (!IsOpen()) return reportNotOpen(true);
  FTempItemId = kNoRecord;
  if (!FTree->Delete(&RecNo)) return ReportError(engine::errRecordNotFound);
  return 0;
}
