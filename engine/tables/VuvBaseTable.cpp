#include "engine/tables/VuvBaseTable.h"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "engine/storage/VuvBPlusDataFile.h"
#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvHeapDataFile.h"
#include "engine/storage/VuvPageJournal.h"
#include "engine/storage/VuvRecordCodec.h"
#include "engine/storage/VuvValues.h"
#include "engine/storage/ZazNameLook.h"
#include "engine/storage/ZazUtils.h"
#include "engine/storage/dwCompoundFile.h"
#include "engine/tables/VuvRelationNames.h"
#include "engine/tables/VuvRuleGeneration.h"
#include "engine/tables/VuvSessions.h"
#include "platform/os/OsError.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/SysUtils.h"

// What a table's index file reports goes to the session's last error (VuvRelation.cpp).
TVuvErrorFunction indexFileErrorReport(TVuvServices* Services);

namespace {

constexpr std::int16_t kMaxColumns = 1000;
// The page size of both kinds of data file (heap and B+-tree).
constexpr std::int32_t kDataPageSize = TVuvBPlusDataFile::kTreePageSize;

String withSlash(String Dir) {
  if (Dir.empty() || Dir.back() != u'/') Dir += u'/';
  return Dir;
}

String slashed(const String& Path) {
  String p = Path;
  std::replace(p.begin(), p.end(), u'\\', u'/');
  return p;
}

// In a single-file database the names of a table's lock file and redo log begin with the
// container's name (without folder and extension) and "!", so that the tables of two
// containers in one folder never share a lock file. Empty when the tables live in no container.
String containerPrefix(TVuvServices* Services) {
  if (Services->DatabaseType() != dbtSingleFile) return String();
  auto* container = dynamic_cast<ZazCompoundFileIntf*>(Services->DataFileSystem());
  if (!container) return String();
  return ChangeFileExt(ExtractFileName(slashed(container->FileName())), u"") + u"!";
}

// The container a table's files live in; null for a folder table. Asked on every commit: whether
// a file system is a container follows from its class alone, so the answer of the cast is kept
// for the class last asked about (its type object, which lives as long as the program).
ZazCompoundFileImpl* containerOf(TVuvDataFile* DataFile) {
  ZazFileSystem* files = DataFile ? DataFile->FileSystem() : nullptr;
  if (files == nullptr) return nullptr;
  struct Known {
    const std::type_info* Type = nullptr;
    bool Container = false;
  };
  thread_local Known known;
  const std::type_info* type = &typeid(*files);
  if (type != known.Type) known = Known{type, dynamic_cast<ZazCompoundFileIntf*>(files) != nullptr};
  return known.Container ? static_cast<ZazCompoundFileIntf*>(files)->Impl() : nullptr;
}

}  // namespace


TVuvBaseTable::TVuvBaseTable(TVuvServices* Services)
    : TVuvRelation(Services), FCryptor(std::make_unique<ZazCryptor>()), FLock(*this) {}

TVuvBaseTable::~TVuvBaseTable() {
  try {
    if (Active()) CloseRelationFiles();
  } catch (...) {
    // A destructor must not throw; the lock file's slot is cleared by the next session.
  }
  CloseFiles();
  FLockFile.reset();
}

void TVuvBaseTable::EnterLocking() {
  FLockingMutex.Enter();
  ++FLockingMutexCounter;
}

void TVuvBaseTable::LeaveLocking() {
  --FLockingMutexCounter;
  FLockingMutex.Leave();
}

// ---- Names ------------------------------------------------------------------------------

void TVuvBaseTable::SetFileName(const String& Value) {
  String fileName = slashed(Value);
  const bool changed = fileName != FFileName;
  FFileName = std::move(fileName);
  FStdName = CalcStdTableName(FFileName);
  // A table is found by its file name's folder and ending too (IsSameTableName). A table no
  // catalog holds is found by no name (holding it moves the stamp).
  if (changed && RltnIdx() != 0) RelationNamesChanged();
}

String TVuvBaseTable::FullName() { return ExtractFileName(FFileName); }

String TVuvBaseTable::Name() { return ExtractFileBaseName(FFileName); }

String TVuvBaseTable::TableFileName(const String& Extension) const { return ChangeFileExt(FFileName, Extension); }

void TVuvBaseTable::SetCollationName(const String& Value) {
  FCollationName = SameText(Value, u"ZuzudEV") ? String() : Value;
}

String TVuvBaseTable::GetCollationName() const { return FCollationName.empty() ? String(u"ZuzudEV") : FCollationName; }

void TVuvBaseTable::SetEncryptionMethod(TVuvEncryptionMethod Value) {
  // A method this engine does not know is kept as a refusal: the table must never be
  // written or read without the cipher that was asked for.
  FBadEncryptionMethod = (Value & 0x7F) > temRijndael;
  if (Value == temClassic && FLevel < 5)
    FCryptor->SetEncryptionMethod(emClassic1);
  else
    FCryptor->SetEncryptionMethod(EncryptionMethodFromVuv(Value));
}

TVuvEncryptionMethod TVuvBaseTable::EncryptionMethod() const {
  return EncryptionMethodToVuv(FCryptor->EncryptionMethod());
}

bool TVuvBaseTable::MakeCryptor() {
  if (FBadEncryptionMethod) return false;
  if (FCryptor->EncryptionMethod() == emNone) return true;
  return FCryptor->Initialize() && FCryptor->Encryption() != nullptr;
}

String TVuvBaseTable::PhysicalDirectory() {
  if (FServices->DatabaseType() == dbtSingleFile && FServices->LockFileSystem())
    return withSlash(FServices->LockFileSystem()->BaseDirectory());
  const String dir = ExtractFilePath(FFileName);
  ZazFileSystem* fs = FServices->DetermineFileSystem(dir);
  return withSlash(fs ? fs->ExpandFileName(dir) : dir);
}

String TVuvBaseTable::LockFileBaseName() { return PhysicalDirectory() + containerPrefix(FServices) + Name(); }

String TVuvBaseTable::RedoLogBaseName() {
  if (FServices->DatabaseType() != dbtSingleFile) return PhysicalDirectory() + Name();
  // A table named with a folder lives outside the container, and its log beside it; the
  // log of a table inside the container lives in the container's root.
  if (!ExtractFilePath(slashed(FFileName)).empty()) return ChangeFileExt(FFileName, u"");
  return containerPrefix(FServices) + Name();
}

String TVuvBaseTable::GetFileFolder(TVuvIndexKind) { return ExtractFilePath(FFileName); }

ZazFileSystem* TVuvBaseTable::GetIndexFileSystem(TVuvIndexKind) {
  if (FDataFile) return FDataFile->FileSystem();
  return FServices->DetermineFileSystem(ExtractFilePath(FFileName));
}

String TVuvBaseTable::GetBlobBaseDir(std::int16_t) { return PhysicalDirectory(); }

bool TVuvBaseTable::IsSameTableName(const String& TableName) {
  if (!TVuvRelation::IsSameTableName(TableName)) return false;
  const String dir = ExtractFilePath(slashed(TableName));
  if (!dir.empty() && CollateCompareNames(dir, ExtractFilePath(FFileName)) != 0) return false;
  const String ext = ExtractFileExt(TableName);
  if (!ext.empty() && CollateCompareNames(ext, ExtractFileExt(FFileName)) != 0) return false;
  return true;
}

std::int32_t TVuvBaseTable::RecordSize() {
  const int n = FColumnDefs.Count();
  if (n == 0) return 0;
  const TVuvColumnDef* last = FColumnDefs[n - 1];
  return last->Position + last->Size;
}

TVuvCheckDef* TVuvBaseTable::GetConstraint(int Index) { return static_cast<TVuvCheckDef*>(FChecks.Items(Index)); }

TVuvForeignKeyDef* TVuvBaseTable::GetIntegrityRule(int Index) {
  return static_cast<TVuvForeignKeyDef*>(FForeignKeyDefs.Items(Index));
}

void TVuvBaseTable::GetFileNames(TStringList& FileList) {
  FileList.Add(FFileName);
  for (TVuvIndexNo i = FirstIndexNo(); i <= LastIndexNo(); ++i)
    if (TVuvIndexFile* f = GetIndexFile(i)) FileList.Add(f->FileName());
  for (const auto& ft : FFullTextIndexes)
    if (ft) FileList.Add(ft->FileName());
  if (FHasMemo) FileList.Add(TableFileName(FLevel >= 6 ? u".tdbm" : u".mmo"));
  if (FHasBlob) FileList.Add(TableFileName(FLevel >= 6 ? u".tdbb" : u".blb"));
}

bool TVuvBaseTable::HasRelTable(const String& RelTableName) {
  for (std::int16_t f = 1; f <= ColumnCount(); ++f)
    if (GetColumnDef(f)->ColumnType() == ctRelation &&
        SameText(ExtractFileName(CalcRelTableFileName(GetColumnDef(f)->Name)), ExtractFileName(RelTableName)))
      return true;
  return false;
}

std::int16_t TVuvBaseTable::DecodeAccessName(const String& Access) {
  if (Access == u"Markierung") return -2;
  if (Access == u"Nummer") return -1;
  return GetIndexNo(Access);
}

std::int16_t TVuvBaseTable::OpenForTranslate() {
  const std::int16_t r = TVuvRelation::OpenForTranslate();
  RebuildNativeOrder();
  return r;
}

void TVuvBaseTable::RemoveListener(const TVuvRecordChangeEvent& Listener) {
  // Methods cannot be compared once wrapped: a listener is known by its target's address.
  using Fn = void (*)(TVuvRelation*, std::int32_t);
  const Fn* target = Listener.target<Fn>();
  for (auto it = FListeners.begin(); it != FListeners.end(); ++it) {
    const Fn* other = it->target<Fn>();
    if ((target && other && *target == *other) || (!target && !other && it->target_type() == Listener.target_type())) {
      FListeners.erase(it);
      return;
    }
  }
}

void TVuvBaseTable::ResetColumnDefs() {
  FKeyDefs.Clear();
  FChecks.Clear();
  FForeignKeyDefs.Clear();
  TVuvRelation::ResetColumnDefs();
}

std::unique_ptr<TVuvClientStorage> TVuvBaseTable::NewStorage(ZazFileSystem* FileSystem, const String& Name,
                                                             ZazCryptor* Cryptor) {
  auto s = std::make_unique<TVuvClientStorage>(GetPageManager(), FileSystem, FServices->SessionHdl(), Cryptor);
  s->SetName(Name);
  return s;
}

void TVuvBaseTable::RebuildNativeOrder() {
  FNativeSortDef.reset();
  AnalyzeColumnDefs();
  FNativeSortDef = std::make_unique<TVuvSortDef>(u"Table_Default");
}

// ---- Creating ---------------------------------------------------------------------------

std::int16_t TVuvBaseTable::NewFile(ZazFileSystem* FileSystem, const TVuvNamedDefs* CheckDefs,
                                    const TVuvNamedDefs* KeyDefs, const TVuvNamedDefs* ForeignKeyDefs) {
  if (!MakeCryptor()) return SetLastError(engine::errInvalidPassword);
  auto copy = [](const TVuvNamedDefs* From, TVuvNamedDefs& To) {
    To.Clear();
    if (From)
      for (int i = 0; i < From->Count(); ++i) To.Add(From->Items(i)->Clone());
  };
  copy(CheckDefs, FChecks);
  copy(KeyDefs, FKeyDefs);
  copy(ForeignKeyDefs, FForeignKeyDefs);
  AnalyzeColumnDefs();
  // A table whose deletion was cut off after its data file went left its other files behind:
  // they go before a new table of the name is made (its indexes would find them in the way,
  // its memos and blobs would start on an old file). From level 6 a table's own files are its
  // memo and blob files and the "<table>!<index>" files.
  if (FLevel >= 6 && FileSystem && !FileSystem->FileExists(FFileName)) {
    const String dir = ExtractFilePath(FFileName);
    std::vector<String> leftovers{TableFileName(u".tdbm"), TableFileName(u".tdbb")};
    for (const String& name : OwnIndexFileNames(*FileSystem, dir, ExtractFileBaseName(FFileName)))
      leftovers.push_back(dir + name);
    bool any = false;
    for (const String& file : leftovers)
      if (FileSystem->FileExists(file)) any = FileSystem->DeleteFile(file) || any;
    if (any) FileSystem->syncFolderOf(FFileName);
  }
  const bool bplus = FLevel >= 6 && FColumnDefs.Count() > 0 && FColumnDefs[0]->ColumnType() == ctRecordId &&
                     FColumnDefs[0]->Name == u"_XXX" && RecordSize() <= TVuvBPlusDataFile::MaxRecordSize();
  auto storage = NewStorage(FileSystem, FFileName);
  if (bplus)
    FDataFile = std::make_unique<TVuvBPlusDataFile>(FServices, std::move(storage));
  else
    FDataFile = std::make_unique<TVuvHeapDataFile>(FServices, std::move(storage));
  // The data file reads a capacity below 1 as a damaged header: never write one.
  if (FCapacity < 1) FCapacity = 1;
  std::int16_t result = 0;
  try {
    result = FDataFile->NewFile(FLevel, FCryptor.get(), FCapacity, GetCollationName(), nullptr, &FColumnDefs,
                                &FChecks, &FKeyDefs, &FForeignKeyDefs);
  } catch (const EVuvEngine& e) {
    result = FServices->SetLastError(e);
  }
  FRights = 0x10F;
  if (result >= 0) AttachPageJournal(true);
  if (result >= 0 && FHasMemo) {
    FMemo = std::make_unique<TVuvMemoFile>(NewStorage(FileSystem, TableFileName(FLevel >= 6 ? u".tdbm" : u".mmo")));
    PrepareChainFile(*FMemo);
    const std::int16_t r = FMemo->NewFile();
    if (r < 0) result = SetLastError(static_cast<std::int16_t>(-r), {Name()});
  }
  if (result >= 0 && FHasBlob) {
    FBlob = std::make_unique<TVuvBlobFile>(NewStorage(FileSystem, TableFileName(FLevel >= 6 ? u".tdbb" : u".blb")));
    PrepareChainFile(*FBlob);
    FBlob->SetBlockSize(FServices->DefBlobBlockSize);
    const std::int16_t r = FBlob->NewFile();
    if (r < 0) result = SetLastError(static_cast<std::int16_t>(-r), {Name()});
  }
  if (result < 0) {
    CloseFiles();
    return result;
  }
  RebuildNativeOrder();
  return Flush(1);
}

// ---- Opening ----------------------------------------------------------------------------

bool TVuvBaseTable::FirstRecordIsSound(const std::uint8_t* Record) {
  for (int i = 0; i < FColumnDefs.Count(); ++i) {
    const TVuvColumnDef* c = FColumnDefs[i];
    const bool nb = c->HasNullByte();
    switch (c->ColumnType()) {
      case ctString: {
        const char* chars = nullptr;
        std::int32_t len = 0;
        const auto* text = dynamic_cast<const TVuvTextColumnDef*>(c);
        if (text && ReadAnsiStringFieldRef(Record, c->Position, c->Size, FLevel, nb, chars, len) && len > text->MaxLen())
          return false;
        break;
      }
      case 18: {
        const char16_t* chars = nullptr;
        std::int32_t len = 0;
        const auto* text = dynamic_cast<const TVuvTextColumnDef*>(c);
        if (text && ReadWideStringFieldRef(Record, c->Position, c->Size, FLevel, nb, chars, len) && len > text->MaxLen())
          return false;
        break;
      }
      case ctRecordId:
      case 10: {
        if (ZazMemory::ReadInt32(Record, storage::fieldValueOffset(c->Position, FLevel, nb && c->ColumnType() == ctRecordId)) < 0)
          return false;
        break;
      }
      case 13: {
        std::int64_t ticks = 0;
        if (ReadTimeField(Record, c->Position, c->Size, FLevel, nb, ticks) && ticks < 0) return false;
        break;
      }
      case 17: {
        TVuvTimeStamp ts;
        if (ReadTimeStampField(Record, c->Position, c->Size, FLevel, nb, ts) && (ts.Date < 0 || ts.Time < 0))
          return false;
        break;
      }
      default:
        break;
    }
  }
  return true;
}

bool TVuvBaseTable::InContainer() const { return containerOf(FDataFile.get()) != nullptr; }

void TVuvBaseTable::PrepareChainFile(TVuvBlockedBinaryFile& File) {
  File.SetVersion(FLevel);
  File.SetEncryption(FCryptor->Encryption());
  // A folder table's files reach the disk one after the other: a chain freed by a change stays
  // out of use until the records are on the disk (see WriteDurably). A container commits
  // every file of the table at once.
  File.SetHoldingFreedChains(!InContainer());
}

std::int16_t TVuvBaseTable::OpenMemoAndBlob(bool Force) {
  ZazFileSystem* fs = FDataFile->FileSystem();
  if (FHasMemo) {
    const String name = TableFileName(FLevel >= 6 ? u".tdbm" : u".mmo");
    FMemo = std::make_unique<TVuvMemoFile>(NewStorage(fs, name));
    PrepareChainFile(*FMemo);
    if (FMemo->Open(ReadOnly(), Exclusive()) < 0) {
      FMemo.reset();
      if (!Force) throw EVuvEngine(engine::errCannotOpenMemoFile, name);
    }
  }
  if (FHasBlob) {
    const String name = TableFileName(FLevel >= 6 ? u".tdbb" : u".blb");
    FBlob = std::make_unique<TVuvBlobFile>(NewStorage(fs, name));
    PrepareChainFile(*FBlob);
    if (FBlob->Open(ReadOnly(), Exclusive()) < 0) {
      FBlob.reset();
      if (!Force) {
        if (FMemo) FMemo->Close();
        FMemo.reset();
        throw EVuvEngine(engine::errCannotOpenBlobStorage, name);
      }
    }
  }
  return 0;
}

namespace {

// The messages of the data file's header errors have no place for a name: the file follows
// them, as the other file errors name theirs.
void nameFileInHeaderError(TVuvServices* Services, std::int16_t Result, const String& FileName) {
  if (Result != -engine::errOldTableVersion && Result != -engine::errUnknownTableVersion) return;
  if (Services->LastErrorCode() != -Result || Services->LastErrorMsg().find(FileName) != String::npos) return;
  Services->SetLastError(
      EVuvEngine::CreateMsg(static_cast<std::int16_t>(-Result), Services->LastErrorMsg() + u": \"" + FileName + u"\""));
}

}  // namespace

std::int16_t TVuvBaseTable::OpenRelationFiles(bool Force) {
  ZazFileSystem* fs = FServices->DetermineFileSystem(ExtractFilePath(FFileName));
  const bool found = std::exchange(FFileJustFound, false);
  if (!fs || (!found && !fs->FileExists(FFileName)))
    return SetLastError(engine::errFileNotFoundOrAccessDenied, {FFileName});
  if (!MakeCryptor()) return SetLastError(engine::errInvalidPassword);

  const String ext = ExtractFileExt(FFileName);
  bool readingSinceLogIn = false;
  if ((FRights & (kRightExclusive | kRightNoLockFile)) == 0) {
    if (FServices->StationId() == 0) return SetLastError(engine::errInvalidConnectionId);
    if (FServices->StationName().empty())
      FServices->SetStationName(Format(u"Conn%d", {Random(999) + 1}));
    FLockFile = std::make_unique<TVuvLockFile>(*FServices->LockFileSystem());
    // The sweep that cleared a dead session runs inside the lock file: its log is rolled
    // back once this session holds a write lock (or at set-up), not from inside the sweep.
    FLockFile->SetOnHijack([this] {
      FLeftoverLogPending = true;
      if (FLockFile && FLockFile->TakeDeadWriter()) FRepairPending = true;
    });
    // A writer that dies leaves its write lock to be taken over by a session that undoes its
    // transaction; a session that can write takes it over as it logs in.
    FLockFile->SetKeepsDeadWriters(true);
    FLockFile->SetTakesOverDeadWriters(!ReadOnly());
    FLockFile->SetSessionId(FServices->StationId());
    FLockFile->SetSessionName(FServices->StationName());
    if (SameText(ext, u".tdbt")) FLockFile->SetSideFile(fs, ChangeFileExt(FFileName, u".tdbp"));
    const std::int16_t level = SameText(ext, u".tdbt") ? 6 : (SameText(ext, u".dat") || SameText(ext, u".rel")) ? 2 : 0;
    try {
      // The read lock the opening reads under comes with the log-in when it is free.
      readingSinceLogIn = FLockFile->LogIn(LockFileBaseName(), level, SameText(ext, u".rel"), true);
      // Until the set-up is done a lock wait does not stop for an orphaned write lock.
      FLockFile->SetTakesOverDeadWriters(false);
    } catch (const EVuvEngine& e) {
      FLockFile.reset();
      if (e.Code() == engine::errWriteFile) return SetLastError(engine::errNoWriteAccess, {FFileName});
      return FServices->SetLastError(e);
    }
  }

  FChecks.Clear();
  FForeignKeyDefs.Clear();
  Locking locking(*this);
  FLock.ForgetAll();
  try {
    HoldLockOfLogIn(readingSinceLogIn);
    // The data file is opened once: its first four bytes tell which kind it is, and the
    // kind's own opening goes on with the storage as it is. Both kinds have pages of
    // kDataPageSize bytes: the bytes are read from the first page through the cache, where
    // the kind's opening finds its header again without a second read of the file.
    auto storage = NewStorage(fs, FFileName);
    const bool cachedHeader = storage->HoldsPageSize(kDataPageSize);
    if (cachedHeader) storage->SetPageSize(kDataPageSize);
    try {
      storage->Open(ReadOnly(), Exclusive());
    } catch (const EVuvPMStorageAccessDenied&) {
      throw EVuvEngine(engine::errNoWriteAccess, FFileName);
    } catch (const EVuvPMStorageNotFound&) {
      throw EVuvEngine(engine::errFileNotFoundOrAccessDenied, FFileName);
    } catch (const EVuvPageManager&) {
      throw EVuvEngine(engine::errCannotOpenFile, FFileName);
    }
    std::int32_t magic = 0;
    if (cachedHeader && storage->PageSize() == kDataPageSize) {
      // A file shorter than the bytes reads as zeros, as a failed read does here (the kind's
      // opening meets the failure again); the next pages, which it reads on into, come along.
      storage->ReadOnFromStart();
      try {
        if (storage->Size() > 0) magic = storage->ReadPage(0)->ReadInt32(0);
      } catch (const EVuvPageManager&) {
        magic = 0;
      }
    } else if (storage->ReadDirect(0, &magic, 4) != 4) {
      magic = 0;
    }
    if (magic == TVuvBPlusDataFile::kMagic)
      FDataFile = std::make_unique<TVuvBPlusDataFile>(FServices, std::move(storage));
    else
      FDataFile = std::make_unique<TVuvHeapDataFile>(FServices, std::move(storage));
    // A writer that died between the page writes of a flush left its journal: its pages go
    // in place before anything of the file is read (nobody writes under this read lock). One
    // that the log-in's look showed missing, the read lock coming with it, is missing still.
    AttachPageJournal(false);
    if (!readingSinceLogIn || !FLockFile || !FLockFile->TakeSideFileAbsentAtLogIn())
      ReplayPageJournal();
    else if (!FPageJournalName.empty())
      fs->SetLastErrorCode(os::errFileNotFound);
    String collation;
    if (FDataFile->Open(ReadOnly(), Exclusive(), FCryptor.get(), FCapacity, collation, nullptr, &FColumnDefs, &FChecks,
                        &FKeyDefs, &FForeignKeyDefs) < 0)
      RaiseEngineError(kNonCriticalError);
    SetCollationName(collation);
    FLevel = FDataFile->Level();
    forgetKeyColumns();
    IsRelFile = FLevel < 6 ? SameText(ext, u".rel") : FFileName.find(u"!rel_") != String::npos;
    RebuildNativeOrder();
    FBaseRelations = TVuvRltnIdxSet{};
    IncludeRltnIdx(FBaseRelations, FRltnIdx);
    AllocRecBuffer(RecordSize());
    if (FDataFile->RecordCount() > 0) {
      const std::int32_t first = FDataFile->GetFirstRecordNo();
      if (first > 0) {
        // A failed read is its own error; only a record that reads but cannot be right
        // tells of a wrong key.
        std::int16_t read = 0;
        try {
          read = FDataFile->ReadRecord(first, FRecBuffer.data());
        } catch (const EVuvPageManager&) {
          throw EVuvEngine(engine::errReadFile, FFileName);
        }
        if (read < 0) RaiseEngineError(kNonCriticalError);
        if (!FirstRecordIsSound(FRecBuffer.data())) throw EVuvEngine(engine::errInvalidCredentials);
      }
    }
    OpenMemoAndBlob(Force);
    EndRead();
    // When the set-up follows at once, its index openings read under the same lock-file lock;
    // otherwise the lock goes now.
    if (!std::exchange(FSetupFollows, false)) ApplyPendingLowerLock();
    FLock.Stamp();
    FLock.SetIdleLowering(true);
  } catch (const Exception& e) {
    // Whatever went wrong, the table ends closed and logged out, with the error recorded.
    std::int16_t result = 0;
    if (const auto* engineError = dynamic_cast<const EVuvEngine*>(&e))
      result = engineError->Code() == kNonCriticalError ? static_cast<std::int16_t>(-FServices->LastErrorCode())
                                                        : FServices->SetLastError(*engineError);
    else
      result = SetLastError(engine::errCannotOpenFile, {FFileName});
    nameFileInHeaderError(FServices, result, FFileName);
    FSetupFollows = false;
    FLock.ResetCounts();
    try {
      ApplyPendingLowerLock();
    } catch (...) {
    }
    CloseFiles();
    if (FLockFile) {
      try {
        FLockFile->LogOut();
      } catch (...) {
      }
      FLockFile.reset();
    }
    FLock.ForgetHeld();
    FLock.SetIdleLowering(false);
    return result < 0 ? result : static_cast<std::int16_t>(-kNonCriticalError);
  }
  return 0;
}

void TVuvBaseTable::HoldLockOfLogIn(bool Reading) {
  auto hold = [this](bool Read) {
    if (Read) {
      // As a read lock just taken in the lock file: changes of others are looked for.
      FLock.HeldSinceLogIn(tltRead);
      if (ChangeTest()) ReloadAfterChange();
    } else if (FLockFile && FLockFile->OwesUndo()) {
      // The write lock of a dead session came with the log-in: the table is opened under it,
      // and the set-up undoes the dead session's transaction before anything else may.
      ++FLockEpoch;
      FLock.HeldSinceLogIn(tltWrite);
      FLock.SetWritePinned(true);
      if (ChangeTest()) ReloadAfterChange();
    }
  };
  hold(Reading);
  // A writer that dies after this session's log-in and before its first read leaves its write
  // lock orphaned: the opening's wait stops for it, takes it over as the log-in would have,
  // and reads under it; the set-up undoes the transaction before anything else.
  const bool mayTakeOver = FLockFile && !Reading && !FLockFile->OwesUndo() && !ReadOnly();
  if (mayTakeOver) FLockFile->SetTakesOverDeadWriters(true);
  std::int16_t r = BeginRead(true);
  if (r < 0 && mayTakeOver && FLockFile->TakeOverDeadWriter()) {
    FServices->ClearLastError();
    hold(false);
    r = BeginRead(true);
  }
  if (mayTakeOver) FLockFile->SetTakesOverDeadWriters(false);
  if (r < 0) RaiseEngineError(kNonCriticalError);
}

void TVuvBaseTable::RepairAfterDeadWriter() {
  if (!FRepairPending || !Active() || ReadOnly() || (FRights & tarIndex) == 0) return;
  FRepairPending = false;
  // The rebuild takes the write lock, which must not start the rollback of a leftover log
  // in the middle of it: that comes afterwards, on whole indexes.
  const bool logPending = std::exchange(FLeftoverLogPending, false);
  RegenIndex(nullptr);
  RemoveUnnamedIndexFiles();
  // The writer may have died between the pages of a memo or blob file, or before the chains
  // its records no longer hold were put back on the free list.
  RebuildChainFreeLists();
  FFullTextRefillPending = HasFullTextIndexes();
  RefillAfterDeadWriter();
  FLeftoverLogPending = FLeftoverLogPending || logPending;
}

std::vector<String> TVuvBaseTable::OwnIndexFileNames(ZazFileSystem& Fs, const String& Dir, const String& Stem) {
  const String prefix = Stem + u"!";
  std::vector<String> names;
  ZazFindFileRec rec;
  if (Fs.FindFirstFile(Dir + prefix + u"*", 0, rec)) {
    do {
      if (rec.Name.size() <= prefix.size() || rec.Name.find(u'!', prefix.size()) != String::npos) continue;
      const String ext = ExtractFileExt(rec.Name);
      if (SameText(ext, u".tdbi") || SameText(ext, u".tdbf")) names.push_back(rec.Name);
    } while (Fs.FindNextFile(rec));
  }
  Fs.FindFileClose(rec);
  return names;
}

void TVuvBaseTable::RemoveUnnamedIndexFiles() {
  // An index is built under the write lock, its file made first and its name written into the
  // data file once it is whole: a dead writer may have left the file of an index nobody knows,
  // which would refuse the index when it is made again. From level 6 an index file's name
  // holds its table's ("<table>!<index>.tdbi", full text ".tdbf"; a further "!" names a file of
  // a relation table), so the files of this table that none of its indexes names go. Nobody
  // else builds now: this session holds a lock that keeps writers out.
  if (FLevel < 6 || !FDataFile) return;
  ZazFileSystem* fs = GetIndexFileSystem(tikUser);
  if (!fs) return;
  const String dir = ExtractFilePath(FFileName);
  std::vector<String> named;
  for (TVuvIndexNo i = FirstIndexNo(); i <= LastIndexNo(); ++i)
    if (TVuvIndexFile* f = GetIndexFile(i)) named.push_back(ExtractFileName(f->FileName()));
  for (const auto& ft : FFullTextIndexes)
    if (ft) named.push_back(ExtractFileName(FullTextIndexFileName(ft->Name())));
  std::vector<String> unnamed;
  for (const String& name : OwnIndexFileNames(*fs, dir, ExtractFileBaseName(FFileName)))
    if (std::none_of(named.begin(), named.end(), [&](const String& N) { return SameText(N, name); }))
      unnamed.push_back(dir + name);
  for (const String& file : unnamed) fs->DeleteFile(file);
  if (!unnamed.empty()) fs->syncFolderOf(unnamed.front());
}

void TVuvBaseTable::AttachPageJournal(bool NewFile) {
  FPageJournalName.clear();
  FPageJournalFs = nullptr;
  // Inside a container the container's own journal makes a commit all or nothing; a heap
  // data file orders its writes so that a cut leaves it whole.
  if (!FDataFile || ReadOnly() || !dynamic_cast<TVuvBPlusDataFile*>(FDataFile.get()) || containerOf(FDataFile.get()))
    return;
  TVuvClientStorage* storage = FDataFile->Storage();
  ZazFileSystem* fs = FDataFile->FileSystem();
  if (!storage || !storage->IsOpen() || !fs) return;
  const String name = ChangeFileExt(FFileName, u".tdbp");
  // A journal of an earlier table of this name must never reach the new file.
  if (NewFile) fs->DeleteFile(name);
  storage->SetJournal(name);
  FPageJournalName = name;
  FPageJournalFs = fs;
  if (FLockFile) FLockFile->SetOnLastLogOut([fs, name] { TVuvPageJournal::DiscardIfFinished(*fs, name); });
}

bool TVuvBaseTable::ReplayPageJournal() {
  if (FPageJournalName.empty() || !FDataFile || !FDataFile->Storage()) return false;
  try {
    if (!FDataFile->Storage()->ReplayJournal()) return false;
  } catch (const EVuvPageManager&) {
    // The pages stay as the dead writer left them; the next write lock tries again.
    FWriteError = engine::errWriteFile;
    return false;
  }
  // The dead writer's index pages may be half written too.
  FRepairPending = true;
  return true;
}

void TVuvBaseTable::DiscardPageJournal() {
  if (FPageJournalName.empty()) return;
  const String name = std::exchange(FPageJournalName, String());
  ZazFileSystem* fs = std::exchange(FPageJournalFs, nullptr);
  // With a lock file the last session of the table discards it as it logs out; without one
  // this session had the table alone.
  if (FLockFile || !fs) return;
  try {
    TVuvPageJournal::DiscardIfFinished(*fs, name);
  } catch (const Exception&) {
  }
}

std::int16_t TVuvBaseTable::RollBackLeftoverLog() {
  // The caller's look into the folder serves only the first set-up after the opening, and
  // only while no dead session was cleared since: such a session's log may have come later.
  const bool absentAtOpen = std::exchange(FLogAbsentAtOpen, false) && !FLeftoverLogPending;
  if (!Active() || FRedoLog || ReadOnly()) return 0;
  FLeftoverLogPending = false;
  ZazFileSystem& fs = *FDataFile->FileSystem();
  if (absentAtOpen) {
    fs.SetLastErrorCode(os::errFileNotFound);
    return 0;
  }
  const String logBase = RedoLogBaseName() + ExtractFileExt(FFileName);
  // Mostly there is no log: the folder's kept names tell so without trying to open it (the
  // failed open would leave the same error), and without making the log's object.
  const String logName = TVuvRedoLog::FileNameOf(logBase, FLevel, IsRelFile);
  bool absent = false;
  if (ZazNamesSurelyAbsent(fs, &logName, 1, &absent) && absent) {
    fs.SetLastErrorCode(os::errFileNotFound);
    return 0;
  }
  // The undo runs under the write lock, taken here when the caller holds none: before-images
  // must never land on work that others commit meanwhile.
  struct HeldWrite {
    TVuvBaseTable& T;
    bool Held = false;
    bool Lower = false;
    ~HeldWrite() {
      if (!Held) return;
      T.FLock.EndWrite(tilNone);
      T.EndOperation();
      if (Lower && T.FLock.Operations() == 0) T.ApplyPendingLowerLock();
    }
  } held{*this};
  if (FLockFile && FLock.Held() != tltWrite) {
    // Only for a log whose writer is gone: a live writer keeps its log open unshared, and
    // waiting for the write lock behind its transaction would hold this set-up up for nothing.
    // A container too busy to tell leaves the question to the next write lock.
    {
      TVuvRedoLog probe(fs, logBase, FLevel, IsRelFile, RecordSize());
      const std::int16_t opened = probe.Open();
      if (opened == TVuvRedoLog::kBusy) {
        FLeftoverLogPending = true;
        return 0;
      }
      if (opened < 0 && opened != TVuvRedoLog::kUnreadable && opened != TVuvRedoLog::kHeaderless) return 0;
      probe.Close();
    }
    // Holding a read lock, the write lock is only tried: two sessions waiting for it, each
    // behind the other's read lock, would wait out their retries. The next write lock looks
    // again.
    const TVuvLazyLock::Grant grant = FLock.AcquireWrite(FLock.Held() == tltNone);
    if (grant == TVuvLazyLock::Grant::Refused) {
      // The next write lock looks again.
      FLeftoverLogPending = true;
      return 0;
    }
    FLock.BeginWrite();
    held.Held = true;
    if (grant == TVuvLazyLock::Grant::TakenAnew) {
      held.Lower = true;
      ++FLockEpoch;
      ReplayPageJournal();
      if (ChangeTest()) ReloadAfterChange();
    }
  }
  auto log = std::make_unique<TVuvRedoLog>(fs, logBase, FLevel, IsRelFile, RecordSize());
  // A live session keeps its log open unshared, so only a log whose writer is gone opens.
  // One that opens and cannot be read stays, with its transaction not undone: a failure. So
  // is a container too busy to open it: a log of this session's made meanwhile would empty it.
  if (const std::int16_t opened = log->Open(); opened < 0) {
    // A log its writer was stopped in before the header went: nothing to undo, and no other
    // session makes its log under this write lock, so it goes.
    if (opened == TVuvRedoLog::kHeaderless) log->Erase();
    if (opened != TVuvRedoLog::kUnreadable && opened != TVuvRedoLog::kBusy) return 0;
    FLeftoverLogPending = true;
    return SetLastError(engine::errReadFile, {log->FileName()});
  }
  const TVuvIsolationLevel level = FServices->IsolationLevel();
  FServices->SetIsolationLevel(tilNone);
  FRedoLog = std::move(log);
  std::int16_t result = 0;
  try {
    // Actions an earlier rollback undid for good are neither checked nor undone again.
    SkipUndoneActions();
    if (RedoLogIsSound()) {
      // The log's writer (or an earlier rollback of it) may have died while pages were
      // written: the memo and blob files' free lists may be torn, and are rebuilt from the
      // records.
      FSalvageChains = true;
      result = UndoModifications();
    } else {
      // Nothing of a damaged log reaches the table; the log stays for whoever repairs it, and
      // every later write is refused with the same error.
      const String logName = FRedoLog->FileName();
      FRedoLog->Close();
      FRedoLog.reset();
      FSalvageChains = false;
      FLeftoverLogPending = true;
      result = SetLastError(engine::errReadFile, {logName});
    }
  } catch (...) {
    FServices->SetIsolationLevel(level);
    throw;
  }
  FServices->SetIsolationLevel(level);
  return result;
}

namespace {

// Holds a relation's index-build lock for a scope.
class HeldIndexBuild {
 public:
  explicit HeldIndexBuild(TVuvRelation& Relation) : FRelation(Relation) { FRelation.BeginIndexBuild(); }
  ~HeldIndexBuild() { FRelation.EndIndexBuild(); }
  HeldIndexBuild(const HeldIndexBuild&) = delete;
  HeldIndexBuild& operator=(const HeldIndexBuild&) = delete;

 private:
  TVuvRelation& FRelation;
};

}  // namespace

std::int16_t TVuvBaseTable::Setup(bool Force) {
  if (TVuvRelation::Setup(Force) < 0) return static_cast<std::int16_t>(-kNonCriticalError);
  try {
    FLastIndexNo = -1;
    for (auto& f : FIndexFiles) f.reset();
    RegisterIndexNames();
    for (TVuvIndexNo i = FirstIndexNo(); i <= LastIndexNo(); ++i)
      if (GetIndexFile(i)) CheckIndexOpen(i, true);
    InitSystemIndexes();
    auto openAutomaticIndexes = [this, Force] {
      // Each automatic index is opened under the read lock and then the index-build lock. Both
      // are taken here once for all of them instead of once per index (each opening only nests
      // in them); without the read lock each opening asks for its own, as it would alone.
      bool closed = false;
      for (TVuvIndexNo i = FirstIndexNo(); i <= LastIndexNo() && !closed; ++i)
        if (TVuvIndexFile* f = GetIndexFile(i)) closed = f->IsAutomatic() && !f->IsOpen;
      if (!closed) return;
      std::optional<TVuvHeldRead> read;
      std::optional<HeldIndexBuild> build;
      if (WaitRead() >= 0) {
        read.emplace(*this);
        build.emplace(*this);
      }
      for (TVuvIndexNo i = FirstIndexNo(); i <= LastIndexNo(); ++i) {
        TVuvIndexFile* f = GetIndexFile(i);
        if (!f || !f->IsAutomatic() || f->IsOpen) continue;
        // An automatic index whose file is missing or unreadable is built again as it is
        // opened, by one session of the table at a time: a session that finds another one
        // building waits and opens the file that one built.
        f->IsLost = false;
        if (CheckIndexOpen(i, true)) continue;
        if (i == FIdIndexNo && Force) {
          FIdIndexNo = FInrIndexNo;
          continue;
        }
        RaiseEngineError(kNonCriticalError);
      }
    };
    openAutomaticIndexes();
    if (!Force) ResolveForeignKeys();
    // A session that died writing may have left its last pages half written: the indexes
    // are built again from the records. A transaction it left behind is undone afterwards,
    // now that every index is registered, open and whole, so that its undo keeps them too.
    if (FLockFile && FLockFile->OwesUndo()) {
      if (UndoTakenOverWrite(false) < 0) RaiseEngineError(kNonCriticalError);
    } else {
      RepairAfterDeadWriter();
      if (RollBackLeftoverLog() < 0) RaiseEngineError(kNonCriticalError);
    }
  } catch (const EVuvEngine& e) {
    return FServices->SetLastError(e);
  }
  FUndoesDeadWriters = FLockFile && !ReadOnly();
  if (FUndoesDeadWriters) FLockFile->SetTakesOverDeadWriters(true);
  return 0;
}

std::int16_t TVuvBaseTable::UndoTakenOverWrite(bool FreshLock) {
  // The undo's own write operations nest in this one: none of them makes a log of its own.
  FLock.BeginWrite();
  std::int16_t result = 0;
  try {
    if (FreshLock) {
      // As after any write lock taken anew: a dead writer's pages go in place, and what this
      // session has cached of the table is read again.
      ReplayPageJournal();
      if (ChangeTest() || FRepairPending) ReloadAfterChange();
    }
    RepairAfterDeadWriter();
    result = RollBackLeftoverLog();
  } catch (...) {
    FLock.EndWrite(tilNone);
    EndOperation();
    throw;
  }
  FLock.EndWrite(tilNone);
  EndOperation();
  // A log that could not be undone keeps the lock pinned: nobody reads over it, and the
  // session's log-out leaves the lock orphaned again for the next one.
  if (result >= 0 && !FLeftoverLogPending) {
    FLockFile->SetUndone();
    FLock.SetWritePinned(false);
    if (FLock.Operations() == 0) ApplyPendingLowerLock();
  }
  return result;
}

bool TVuvBaseTable::UndoDeadWriter() {
  if (!FUndoesDeadWriters || FLock.Held() != tltNone || FLock.Operations() != 0 || FRollingBack) return false;
  if (!FLockFile->TakeOverDeadWriter()) return false;
  ++FLockEpoch;
  FLock.HeldSinceLogIn(tltWrite);
  FLock.SetWritePinned(true);
  try {
    UndoTakenOverWrite(true);
  } catch (const EVuvEngine& e) {
    FServices->SetLastError(e);
  } catch (const EVuvPageManager&) {
    // A file that failed in the cache below the engine's own errors fails the undo as well.
    FServices->SetLastError(engine::errWriteFile, {FFileName});
  }
  // Undone: the caller asks for its own lock again.
  if (!FLockFile->OwesUndo()) return true;
  // The undo failed (its error recorded for the refused lock to report). Nothing this session
  // has cached of the half-undone files is kept, and the lock goes back orphaned, so that the
  // next session that can undo (this one too, at its next lock) tries again; nobody reads over
  // the transaction meanwhile, and this session does not hold the table for good.
  FUndoFailed = true;
  Undo();
  FWriteError = 0;
  FLockFile->LeaveOrphaned();
  FLock.ForgetHeld();
  return false;
}

std::int16_t TVuvBaseTable::LockRefused() {
  if (std::exchange(FUndoFailed, false) && FServices->LastErrorCode() != 0)
    return static_cast<std::int16_t>(-FServices->LastErrorCode());
  return SetLastError(engine::errTableLocked, {FStdName});
}

TVuvIndexNo TVuvBaseTable::RegisterSystemIndex(const String& Name, std::unique_ptr<TVuvSortDef> Def) {
  for (TVuvIndexNo i = FirstIndexNo(); i <= LastIndexNo(); ++i)
    if (TVuvIndexFile* f = GetIndexFile(i); f && SameText(f->Name(), Name)) return i;
  const TVuvSortNo found = FindIndex(Def.get(), (1u << tifoNoOpen) | (1u << tifoNoReverse));
  if (found >= 0 && found < kNativeSortNo) return found;
  Def->SetName(Name);
  const std::int16_t no = InitIndex(Name, Def.get());
  if (no < 0) RaiseEngineError(kNonCriticalError);
  return no;
}

void TVuvBaseTable::InitSystemIndexes() {
  FPrimIndexNo = FInrIndexNo = FIdIndexNo = -1;
  for (int i = 0; i < FKeyDefs.Count(); ++i) {
    auto* key = dynamic_cast<TVuvCandidateKeyDef*>(FKeyDefs.Items(i));
    if (!key) continue;
    String name = key->Name();
    if (name.empty()) name = key->IsPrimaryKey() ? String(u"sys_Primary") : u"sys_Unique" + IntToStr(i);
    std::unique_ptr<TVuvSortDef> def;
    if (CalcIndexDefinition(key->ColumnNamesStr(), true, def) < 0) RaiseEngineError(kNonCriticalError);
    const TVuvIndexNo no = RegisterSystemIndex(name, std::move(def));
    if (key->IsPrimaryKey()) {
      FPrimIndexNo = no;
      GetIndexFile(no)->SetPrimary();
    } else {
      GetIndexFile(no)->SetUnique();
    }
  }
  if (HasAuto()) {
    if (auto def = CalcSysIndexDefinition(-1)) FInrIndexNo = RegisterSystemIndex(CalcSysIndexName(-1), std::move(def));
    if (auto def = CalcSysIndexDefinition(-2))
      FIdIndexNo = RegisterSystemIndex(CalcSysIndexName(-2), std::move(def));
    else
      FIdIndexNo = FPrimIndexNo >= 0 ? FPrimIndexNo : FInrIndexNo;
  }
  for (std::int16_t n = 1; n <= 9; ++n)
    if (auto def = CalcSysIndexDefinition(n)) RegisterSystemIndex(CalcSysIndexName(n), std::move(def));
  for (int i = 0; i < FForeignKeyDefs.Count(); ++i) {
    auto* fk = static_cast<TVuvForeignKeyDef*>(FForeignKeyDefs.Items(i));
    std::unique_ptr<TVuvSortDef> def;
    if (CalcIndexDefinition(fk->ColumnNamesStr(), false, def) < 0) RaiseEngineError(kNonCriticalError);
    RegisterSystemIndex(u"sys_FK" + fk->Name(), std::move(def));
  }
}

void TVuvBaseTable::ResolveForeignKeys() {
  const TVuvIndexFindOptions notReversed = 1u << tifoNoReverse;
  for (int i = 0; i < FForeignKeyDefs.Count(); ++i) {
    auto* fk = static_cast<TVuvForeignKeyDef*>(FForeignKeyDefs.Items(i));
    std::unique_ptr<TVuvSortDef> def;
    if (CalcIndexDefinition(fk->ColumnNamesStr(), false, def) < 0) RaiseEngineError(kNonCriticalError);
    TVuvSortNo child = FindIndex(def.get(), notReversed);
    if (child < 0 || child >= kNativeSortNo) {
      def->SetName(u"IR_" + fk->Name());
      if (CreateIndex(def.get(), FCapacity, nullptr) >= 0) child = FindIndex(def.get(), notReversed);
      if (child < 0 || child >= kNativeSortNo) throw EVuvEngine(engine::errNoSuitableIndex, fk->ColumnNamesStr());
    }
    TVuvRltnIdx parentIdx = FServices->FindRltnIdx(fk->ParentTableName());
    // A parent that is not open yet is opened through the catalog.
    if (!IsValidRltnIdx(parentIdx) && FParentTableOpener) parentIdx = FParentTableOpener(fk->ParentTableName());
    TVuvRelation* parent =
        IsValidRltnIdx(parentIdx) ? RelationList().GetSessionRelation(FServices->SessionHdl(), parentIdx) : nullptr;
    if (!parent) throw EVuvEngine(engine::errParentTableNotFound, fk->ParentTableName());
    std::unique_ptr<TVuvSortDef> parentDef;
    if (parent->CalcIndexDefinition(fk->ParentColumnNamesStr(), false, parentDef) < 0)
      RaiseEngineError(kNonCriticalError);
    const TVuvSortNo parentIndex = parent->FindIndex(parentDef.get(), notReversed);
    if (parentIndex < 0 || parentIndex >= kNativeSortNo)
      throw EVuvEngine(engine::errNoSuitableIndex, fk->ParentTableName() + u"." + fk->ParentColumnNamesStr());
    fk->FChildIndexNo = child;
    fk->FParentRltnIdx = parentIdx;
    fk->FParentIndexNo = parentIndex;
    // The parent's catalog may hold that no rule names it: it looks again.
    vuv_rules::RulesMayHaveChanged();
  }
}

void TVuvBaseTable::RegisterIndexNames() {
  TStringList& names = FDataFile->IndexNames();
  for (int i = 0; i < names.Count(); ++i) {
    String name = names[i];
    const String ext = ExtractFileExt(name);
    if (SameText(ext, u".ift") || SameText(ext, u".tdbf")) {
      const String ftName = ChangeFileExt(name, u"");
      if (GetFullTextIndexNo(ftName) == 0) RegisterFullTextIndex(ftName);
      continue;
    }
    if (SameText(ext, u".ind") || SameText(ext, u".tdbi")) name = ChangeFileExt(name, u"");
    const TVuvIndexKind kind = GetIndexKind(name);
    if (kind != tikUser && kind != tikTemporary) continue;
    bool known = false;
    for (TVuvIndexNo n = FirstIndexNo(); n <= LastIndexNo() && !known; ++n)
      if (TVuvIndexFile* f = GetIndexFile(n)) known = SameText(f->Name(), name);
    if (known) continue;
    const std::int16_t r = InitIndex(name, nullptr);
    if (r < 0) RaiseEngineError(kNonCriticalError);
    names.Put(i, name);
  }
}

// ---- Closing ----------------------------------------------------------------------------

void TVuvBaseTable::CloseFiles() {
  if (FMemo) FMemo->Close();
  FMemo.reset();
  if (FBlob) FBlob->Close();
  FBlob.reset();
  for (auto& f : FIndexFiles) {
    if (f) f->Close(false);
    f.reset();
  }
  FLastIndexNo = -1;
  for (auto& ft : FFullTextIndexes) {
    if (ft) ft->Close();
  }
  FFullTextIndexes.clear();
  if (FDataFile) FDataFile->Close();
  FDataFile.reset();
  DiscardPageJournal();
}

void TVuvBaseTable::RemoveUnusedTempIndexes() {
  for (TVuvIndexNo i = LastIndexNo(); i >= FirstIndexNo(); --i) {
    TVuvIndexFile* f = GetIndexFile(i);
    if (!f || f->Kind() != tikTemporary || CheckIndexRemovable(i) < 0) continue;
    DropIndex(i);
    IndexListChanged(i);
  }
}

std::int16_t TVuvBaseTable::CloseRelationFiles() {
  if (Active()) {
    // Temporary indexes nobody uses any more go with the table, under the exclusive lock;
    // a table without any needs no trip to the lock file for it.
    bool temporaries = false;
    for (TVuvIndexNo i = FirstIndexNo(); i <= LastIndexNo() && !temporaries; ++i)
      if (TVuvIndexFile* f = GetIndexFile(i)) temporaries = f->Kind() == tikTemporary;
    if (temporaries && (ReadOnly() || BeginExclusive() >= 0)) {
      RemoveUnusedTempIndexes();
      if (!ReadOnly()) {
        FDataFile->Truncate();
        EndExclusive();
      }
    }
    Locking locking(*this);
    FLock.SetIdleLowering(false);
    // A read lock still held in the lock file (and nothing else to undo there) goes with the
    // log-out below, in its one visit to the lock file: lowering it first would rewrite the
    // slot that the log-out clears a moment later. A read lock changes nothing another
    // session can read; until the slot is cleared it only keeps writers waiting, as it did
    // until the lowering.
    const bool readGoesWithLogOut = FLockFile && FLock.Held() == tltRead && FLock.ExclusiveLocks() == 0 &&
                                    !(FEditLocks > 0 && FUseEditLocks);
    if (!readGoesWithLogOut) ApplyPendingLowerLock();
    if (FEditLocks > 0 && FLockFile && FUseEditLocks) FLockFile->UnlockRecord(0);
    FEditLocks = 0;
    while (FLock.ExclusiveLocks() > 0) EndExclusive();
    FLock.ResetCounts();
    FIndexBuilds = 0;
    if (readGoesWithLogOut)
      FLock.ForgetHeld();
    else
      ApplyPendingLowerLock();
  }
  CloseFiles();
  if (FLockFile) {
    try {
      FLockFile->LogOut();
    } catch (const EVuvEngine&) {
      // The next session's sweep frees the slot.
    }
    FLockFile.reset();
  }
  FCryptor->Reset();
  FLogAbsentAtOpen = false;
  FUndoesDeadWriters = false;
  return 0;
}

// ---- Renaming ---------------------------------------------------------------------------

std::int16_t TVuvBaseTable::Rename(const String& NewName) {
  const String oldFileName = FFileName;
  const String dir = ExtractFilePath(oldFileName);
  const String oldName = Name();
  const String newName = ExtractFileBaseName(slashed(NewName));
  ZazFileSystem* fs = FDataFile ? FDataFile->FileSystem() : FServices->DetermineFileSystem(dir);
  std::vector<std::pair<String, String>> indexFiles;
  const String oldStd = FStdName;
  // Temporary indexes nobody uses would go with the close below: they go first, so that
  // every index left is renamed with its file.
  if (Active()) RemoveUnusedTempIndexes();
  for (TVuvIndexNo i = FirstIndexNo(); i <= LastIndexNo(); ++i) {
    TVuvIndexFile* f = GetIndexFile(i);
    if (!f) continue;
    // Temporary and system index names hold the table's name below level 4: they are made
    // again under the new name; other indexes keep theirs.
    const int tempNo = f->Kind() == tikTemporary ? GetTempIndexNumber(f->Name()) : 0;
    const std::int16_t sysType = f->Kind() == tikAdl ? GetSysIndexType(f->Name()) : std::int16_t(-9999);
    FFileName = dir + newName + ExtractFileExt(oldFileName);
    FStdName = CalcStdTableName(FFileName);
    if (RltnIdx() != 0) RelationNamesChanged();
    String indexName = f->Name();
    if (tempNo > 0) indexName = CalcTempIndexName(tempNo);
    else if (sysType != -9999) indexName = CalcSysIndexName(sysType);
    const String to = CalcIndexFileName(indexName);
    FFileName = oldFileName;
    FStdName = oldStd;
    if (RltnIdx() != 0) RelationNamesChanged();
    indexFiles.emplace_back(f->FileName(), to);
    f->SetName(indexName);
    f->SetFileName(to);
  }
  // The indexes may have new names.
  definitionsChanged();
  // The data file's list of index names as it was, to be written back when a file cannot be
  // renamed: below level 4 it names temporary indexes after the table.
  // Full-text index files follow the table's new name; their entries in the list keep theirs.
  for (const auto& ft : FFullTextIndexes) {
    if (!ft) continue;
    FFileName = dir + newName + ExtractFileExt(oldFileName);
    const String to = FullTextIndexFileName(ft->Name());
    FFileName = oldFileName;
    indexFiles.emplace_back(ft->FileName(), to);
  }
  TStringList oldIndexNames;
  if (FDataFile) {
    oldIndexNames.Assign(FDataFile->IndexNames());
    WriteIndNames(false);
    Flush(1);
  }
  Close();
  // Every file is renamed or none: a failed rename moves back what was renamed already.
  std::vector<std::pair<String, String>> plan;
  const String ext = ExtractFileExt(oldFileName);
  plan.emplace_back(dir + oldName + ext, dir + newName + ext);
  for (const char16_t* e : {u".tdbm", u".mmo", u".tdbb", u".blb"}) {
    const String from = dir + oldName + e;
    if (fs->FileExists(from)) plan.emplace_back(from, dir + newName + e);
  }
  for (auto& p : indexFiles)
    if (fs->FileExists(p.first)) plan.push_back(p);
  std::size_t done = 0;
  std::int16_t result = 0;
  for (; done < plan.size(); ++done) {
    if (!fs->RenameFile(plan[done].first, plan[done].second)) {
      result = SetLastError(engine::errWriteFile, {plan[done].second});
      break;
    }
    fs->syncFolderOf(plan[done].second);
  }
  if (result < 0) {
    while (done-- > 0) fs->RenameFile(plan[done].second, plan[done].first);
    SetFileName(oldFileName);
  } else {
    SetFileName(dir + newName + ext);
  }
  const std::int16_t opened = Open(false);
  if (opened < 0) return result < 0 ? result : opened;
  if (result < 0 && FDataFile && !ReadOnly() && FDataFile->IndexNames().Text() != oldIndexNames.Text()) {
    FDataFile->IndexNames().Assign(oldIndexNames);
    FDataFile->WriteIndexNames();
    Flush(1);
  }
  const std::int16_t setup = Setup(false);
  if (result < 0) return result;
  return setup < 0 ? setup : 0;
}

// ---- Columns and checks -----------------------------------------------------------------

std::int16_t TVuvBaseTable::AddColumn(const String& Name, std::int8_t ColumnType, std::int32_t Size,
                                      std::uint16_t Options, const String& ColumnText,
                                      const String& RangeOrFormula) {
  if (FColumnDefs.Count() >= kMaxColumns) return SetLastError(engine::errRecordTooLarge);
  auto isLetter = [](char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'Ä' || c == u'Ö' || c == u'Ü' ||
           c == u'ä' || c == u'ö' || c == u'ü' || c == u'ß';
  };
  bool validName = !Name.empty();
  for (std::size_t i = 0; i < Name.size() && validName; ++i) {
    const char16_t c = Name[i];
    if (c < 32 || c > 255) validName = false;
    if (FLevel < 4 && validName) {
      if (i == 0)
        validName = isLetter(c);
      else
        validName = isLetter(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'@' || c == u'_';
    }
  }
  if (!validName) return SetLastError(engine::errInvalidIdentifier, {Name});
  const bool nullable = (Options & coNullable) != 0;
  if (ColumnType == ctChar || ColumnType == 14 || ColumnType == 15 || ColumnType > 21 || ColumnType < 0)
    return SetLastError(engine::errFeatureNotSupportedByLevel, {Name, String(u"Data type")});
  if (nullable && !TVuvColumnDef::MayBeNullable(ColumnType, FLevel)) return SetLastError(engine::errFeatureNotSupportedByLevel, {Name, String(u"Nullable")});
  const bool textual = ColumnType == ctString || ColumnType == ctMemo || ColumnType == ctWideString || ColumnType == ctWideMemo;
  if (textual && !ColumnText.empty()) {
    if (FLevel < 6) return SetLastError(engine::errFeatureNotSupportedByLevel, {Name, String(u"Collation")});
    std::uint32_t locale = 0;
    TStrCmpOptions opts{};
    if (!ParseCollationName(ColumnText, locale, opts)) return SetLastError(engine::errCollationNotFound, {ColumnText});
  }
  if (ColumnType >= ctInteger && ColumnType <= ctGuid && FLevel <= 2) return SetLastError(engine::errFeatureNotSupportedByLevel, {Name, String(u"Data type")});
  if (ColumnType == ctLink) {
    int indexedLinks = 0;
    for (int i = 0; i < FColumnDefs.Count(); ++i)
      if (FColumnDefs[i]->ColumnType() == ctLink && (FColumnDefs[i]->Options & 0x40) == 0) ++indexedLinks;
    if (indexedLinks >= 9) return SetLastError(engine::errTooManyIndexedLinkFields, {Name});
  }
  if (FindColumn(Name, false) > 0) return SetLastError(engine::errDuplicateIdentifier, {Name});
  if (!RangeOrFormula.empty()) {
    if (FLevel < 4 && (Options & coCalculated) == 0) return SetLastError(engine::errFeatureNotSupportedByLevel, {Name, String(u"Default value")});
    if ((Options & 2) == 0 && (ColumnType == ctMemo || ColumnType == ctBlob || ColumnType == ctRelation || ColumnType == ctWideMemo))
      return SetLastError(engine::errFeatureNotSupportedByLevel, {Name, String(u"Default value")});
  }
  const TVuvDataType* type = nullptr;
  try {
    switch (ColumnType) {
      case ctString:
        if (Size <= 0) return SetLastError(engine::errFieldSizeZero, {Name});
        if (Size >= 32765 || (FLevel < 4 && Size > 255)) return SetLastError(engine::errFeatureNotSupportedByLevel, {Name, String(u"String length")});
        type = TVuvDataType::GetStringType(ctString, nullable, Size, ColumnText.empty() ? GetCollationName() : ColumnText,
                                           FLevel);
        break;
      case ctWideString:
        if (Size <= 0) return SetLastError(engine::errFieldSizeZero, {Name});
        if (Size >= 16383) return SetLastError(engine::errFeatureNotSupportedByLevel, {Name, String(u"String length")});
        type = TVuvDataType::GetStringType(ctWideString, nullable, Size, ColumnText.empty() ? GetCollationName() : ColumnText,
                                           FLevel);
        break;
      case ctFloat:
        type = TVuvDataType::GetFloatType(ctFloat, nullable, static_cast<std::int16_t>(Size), FLevel);
        break;
      case ctEnum: {
        TStringList values;
        values.SetCommaText(ColumnText);
        const int maxCount = FLevel < 6 ? 15 : 255;
        const int maxLength = FLevel < 6 ? 20 : 40;
        if (values.Count() > maxCount) return SetLastError(engine::errFeatureNotSupportedByLevel, {Name, String(u"Enum value count")});
        for (int i = 0; i < values.Count(); ++i)
          if (static_cast<int>(values[i].size()) > maxLength) {
            if (FLevel < 6) return SetLastError(engine::errFeatureNotSupportedByLevel, {Name, String(u"Enum value length")});
            return SetLastError(engine::errInvalidIdentifier, {values[i]});
          }
        type = static_cast<const TVuvDataType*>(TVuvDataType::GetEnumType(nullable, false, ColumnText, u',', u'"', FLevel));
        break;
      }
      case ctRecordId:
        type = TVuvDataType::GetDataType(ctRecordId, false, FLevel);
        break;
      case ctTime: {
        std::int16_t precision = Size == 0 ? (FLevel >= 4 ? 3 : 2) : Size <= 2 ? 2 : Size == 3 ? 3 : 4;
        if (FLevel < 4 && precision != 2) return SetLastError(engine::errFeatureNotSupportedByLevel, {Name, String(u"Time precision")});
        type = TVuvDataType::GetDateTimeType(ctTime, nullable, precision, FLevel);
        break;
      }
      default:
        type = TVuvDataType::GetDataType(ColumnType, nullable, FLevel);
        break;
    }
  } catch (const EVuvEngine& e) {
    return FServices->SetLastError(e);
  }
  if (!type) return SetLastError(engine::errFeatureNotSupportedByLevel, {Name, String(u"Data type")});
  std::unique_ptr<TVuvColumnDef> def;
  if (ColumnType == ctRecordId) {
    if (Size < 1) return SetLastError(engine::errFeatureNotSupportedByLevel, {Name, String(u"Start value")});
    auto id = std::make_unique<TVuvRecordIdColumnDef>(Name, type, Options, ColumnText);
    id->StartValue = Size;
    def = std::move(id);
  } else if (textual) {
    def = TVuvColumnDef::CreateStringColumnDef(Name, type, Options, ColumnText);
  } else {
    def = TVuvColumnDef::CreateColumnDef(Name, type, Options);
  }
  if (!def) return SetLastError(engine::errFeatureNotSupportedByLevel, {Name, String(u"Data type")});
  if (ColumnType == ctLink || ColumnType == ctRelation) {
    if (ColumnText.empty()) return SetLastError(engine::errLinkTableNotFound, {Name});
    if (auto* adl = dynamic_cast<TVuvAdlColumnDef*>(def.get())) adl->LinkedTable = ColumnText;
  }
  def->SetTableLevel(FLevel);
  if ((Options & 2) == 0 && !RangeOrFormula.empty()) {
    try {
      def->SetCalculation(FServices->CreateCalculation(RangeOrFormula, FLevel));
    } catch (const EVuvEngine& e) {
      return FServices->SetLastError(e);
    }
  }
  if (RecordSize() + def->Size >= 32768) return SetLastError(engine::errRecordTooLarge);
  FColumnDefs.Add(std::move(def));
  FColumnDefs.ColumnDefChanged();
  AnalyzeColumnDefs();
  return 0;
}

void TVuvBaseTable::AddCheck(std::unique_ptr<TVuvCheckDef> Check) { FChecks.Add(std::move(Check)); }

std::int16_t TVuvBaseTable::AddIndex(const TVuvSortDef& IndexDef) {
  auto copy = IndexDef.CloneSortDef();
  return InitIndex(IndexDef.Name(), copy.get());
}

// ---- Writing and syncing ----------------------------------------------------------------

std::int16_t TVuvBaseTable::Flush(std::int32_t NewFileSize) {
  Locking locking(*this);
  (void)NewFileSize;  // what is written does not depend on it
  if (!FDataFile) return 0;
  // Every failure ends the same way, whether a file answered a negative code or raised: error 3
  // naming the table is recorded and kept for the next Begin. A code is never turned into an
  // exception on the way.
  auto failed = [this] {
    FWriteError = engine::errWriteFile;
    SetLastError(engine::errWriteFile, {FStdName});
    return static_cast<std::int16_t>(-engine::errWriteFile);
  };
  // The actions of the redo log go to its file before the pages they undo.
  if (FRedoLog && !FRedoLog->WritePending()) return failed();
  try {
    // The memo and blob files go first: a record on the disk points at chains on the disk.
    // Outside a container, whose commit takes every file at once, they are synced before the
    // records follow.
    bool chainsWritten = false;
    for (TVuvBlockedBinaryFile* file : ChainFiles()) {
      if (!file || !file->IsOpen() || !file->Storage()->Modified()) continue;
      file->Flush();
      chainsWritten = true;
    }
    if (chainsWritten && !FDisposable && !InContainer())
      for (TVuvBlockedBinaryFile* file : ChainFiles())
        if (file && !SyncStorage(file->Storage())) return failed();
    // The data file and the index files answer a failure code; the others raise.
    const bool flushed = ForEachFile([](auto& File) {
      if constexpr (std::is_same_v<decltype(File.Flush()), std::int16_t>) {
        return File.Flush() >= 0;
      } else {
        File.Flush();
        return true;
      }
    });
    if (!flushed) return failed();
    if ((FRights & kRightWriteDirectory) != 0 || FFlushCounter >= 1000) {
      ForEachFile([](auto& File) { File.UpdateDir(); });
      FFlushCounter = 0;
    } else {
      ++FFlushCounter;
    }
  } catch (const Exception&) {
    return failed();
  }
  FWriteError = 0;
  FUnwritten = false;
  return 0;
}

void TVuvBaseTable::WriteWindow() {
  ZazCompoundFileImpl* container = containerOf(FDataFile.get());
  if (container) container->HoldCommits();
  // The log of a transaction is written as it goes, always ahead of these pages.
  const bool written = Flush(1) >= 0;
  if (written && container) {
    try {
      container->CommitPending();
    } catch (const Exception&) {
      FWriteError = engine::errWriteFile;
    }
  }
  if (container) container->ReleaseCommits();
  if (written && FWriteError == 0) ++FWindowWrites;
}

bool TVuvBaseTable::SyncStorage(TVuvClientStorage* Storage) {
  if (!Storage || !Storage->IsOpen()) return true;
  TVuvPageManager* pm = GetPageManager();
  // The list of storages grows when any session of the process opens a file, so it is read
  // under the page manager's lock (the unlock thread syncs while other tables open files);
  // the sync itself runs outside it.
  ZazFileSystem* fs = nullptr;
  std::int32_t handle = -1;
  {
    std::lock_guard<TVuvCacheLock> lock(pm->CriticalSection());
    if (const TVuvStorage* st = pm->Storage(Storage->StorageHdl())) {
      fs = st->FFileSystem;
      handle = st->FFileHdl;
    }
  }
  return !fs || handle < 0 || fs->flushFile(handle);
}

bool TVuvBaseTable::SyncFiles() {
  // Every file is synced, even after one failed.
  bool ok = true;
  ForEachFile([&](auto& File) { ok = SyncStorage(File.Storage()) && ok; });
  return ok;
}

void TVuvBaseTable::Undo() {
  // Every file drops its modified pages, even after another one failed. A file that could not
  // read its size again (its container kept locked elsewhere) keeps a count it could not
  // confirm: what this session has cached of the table is read again at its next lock.
  bool unconfirmed = false;
  ForEachFile([&unconfirmed](auto& File) {
    try {
      File.Undo();
    } catch (const EVuvPageManager&) {
      unconfirmed = true;
    }
  });
  if (unconfirmed && FLockFile) FLockFile->SetSessionChangeCount(-1);
}

// ---- Lazy table locks -------------------------------------------------------------------

bool TVuvBaseTable::HasLockFile() { return FLockFile != nullptr; }

bool TVuvBaseTable::LockTable(TVuvTableLockType FromLock, TVuvTableLockType ToLock, bool Immediate) {
  try {
    if (FLockFile->LockTable(FromLock, ToLock, Immediate)) return true;
    // The wait stopped at a dead session's orphaned write lock: its transaction is undone
    // first, then the lock is asked for again.
    if (!FLockFile->TakeDeadWriterSeen() || !UndoDeadWriter()) return false;
    return FLockFile->LockTable(FromLock, ToLock, Immediate);
  } catch (const EVuvEngine&) {
    // The lock file could not be entered or written: the lock is refused like any other,
    // with the engine's lock error.
    return false;
  }
}

void TVuvBaseTable::UnlockTable(TVuvTableLockType FromLock, TVuvTableLockType ToLock) {
  FLockFile->UnlockTable(FromLock, ToLock);
}

bool TVuvBaseTable::LockExclusive() {
  try {
    if (FLockFile->LockExclusive()) return true;
    if (!FLockFile->TakeDeadWriterSeen() || !UndoDeadWriter()) return false;
    return FLockFile->LockExclusive();
  } catch (const EVuvEngine&) {
    // The header mutex stayed taken by another session (a bounded wait).
    return false;
  }
}

bool TVuvBaseTable::WriteDurably() {
  // Inside a single-file database the table's pages go into the container's tiles: its
  // housekeeping commits nothing from the first page to the sync, so it never writes half
  // of them, and the sync commits them all at once. A failure is reported by the next Begin
  // of any kind.
  ZazCompoundFileImpl* container = containerOf(FDataFile.get());
  if (container) container->HoldCommits();
  // The words the full-text items refer to go first: once the write lock is gone, a writer
  // killed in the middle leaves nothing the next one would know to build again.
  bool written = FDisposable ? Flush(1) >= 0
                             : (!FRedoLog || FRedoLog->syncToDisk()) && WriteDictionaries() && Flush(1) >= 0 &&
                                   SyncFiles();
  // The records are on the disk: the chains their changes freed may take new values now.
  if (written) written = ReleaseHeldChains();
  if (container) container->ReleaseCommits();
  if (!written) FWriteError = engine::errWriteFile;
  return written;
}

bool TVuvBaseTable::ReleaseHeldChains() {
  for (TVuvBlockedBinaryFile* file : ChainFiles()) {
    if (!file || file->HeldChains().empty()) continue;
    // A chain that cannot be walked stays out of the free list; the table check reports it.
    file->ReleaseHeldChains();
    try {
      file->Flush();
    } catch (const Exception&) {
      return false;
    }
  }
  return true;
}

void TVuvBaseTable::ApplyPendingLowerLock() { FLock.Lower(); }

bool TVuvBaseTable::ChangeTest() {
  if (!FLockFile) return false;
  return FLockFile->TableChangeCount() > FLockFile->SessionChangeCount() ||
         FLockFile->TableIndexCount() > LastIndexNo() - FirstIndexNo() + 1;
}

void TVuvBaseTable::ReloadAfterChange() {
  if (FLockFile) UpdateTable(FLockFile->TableChangeCount(), 0, FLockFile->TableIndexCount());
}

bool TVuvBaseTable::EnsureRedoLog() {
  if (FServices->IsolationLevel() == tilNone || Temporary || FRedoLog || !FDataFile) return true;
  auto log = std::make_unique<TVuvRedoLog>(*FDataFile->FileSystem(), RedoLogBaseName() + ExtractFileExt(FFileName),
                                           FLevel, IsRelFile, RecordSize());
  if (log->NewFile() < 0) return false;
  // The actions go to the file with the pages they undo (Flush writes them first).
  log->SetBatched(true);
  FRedoLog = std::move(log);
  return true;
}

std::int16_t TVuvBaseTable::TakeWriteError() {
  if (FWriteError <= 0) return 0;
  const std::int16_t code = FWriteError;
  FWriteError = 0;
  return SetLastError(code, {FStdName});
}

std::int16_t TVuvBaseTable::BeginRead(bool Wait) {
  Locking locking(*this);
  if (const std::int16_t r = TakeWriteError(); r < 0) return r;
  const TVuvLazyLock::Grant grant = FLock.AcquireRead(Wait);
  if (grant == TVuvLazyLock::Grant::TakenAnew) ++FLockEpoch;
  if (grant == TVuvLazyLock::Grant::Refused) return LockRefused();
  const bool reload = grant == TVuvLazyLock::Grant::TakenAnew && ChangeTest();
  FLock.BeginRead();
  if (reload) ReloadAfterChange();
  return 0;
}

std::int16_t TVuvBaseTable::BeginUpgrade(bool Wait) { return BeginUpgradeAs(Wait, false); }

std::int16_t TVuvBaseTable::WaitUpgradeForWrite() { return BeginUpgradeAs(true, true); }

std::int16_t TVuvBaseTable::BeginUpgradeAs(bool Wait, bool WriteFollows) {
  Locking locking(*this);
  if (const std::int16_t r = TakeWriteError(); r < 0) return r;
  const TVuvLazyLock::Grant grant = WriteFollows ? FLock.AcquireUpgradeForWrite(Wait) : FLock.AcquireUpgrade(Wait);
  if (grant == TVuvLazyLock::Grant::TakenAnew) ++FLockEpoch;
  if (grant == TVuvLazyLock::Grant::Refused) return LockRefused();
  const bool reload = grant == TVuvLazyLock::Grant::TakenAnew && ChangeTest();
  FLock.BeginUpgrade();
  if (reload) ReloadAfterChange();
  return 0;
}

std::int16_t TVuvBaseTable::BeginWrite(bool Wait) {
  Locking locking(*this);
  if (const std::int16_t r = TakeWriteError(); r < 0) return r;
  const TVuvLazyLock::Grant grant = FLock.AcquireWrite(Wait);
  if (grant == TVuvLazyLock::Grant::TakenAnew) ++FLockEpoch;
  if (grant == TVuvLazyLock::Grant::Refused) return LockRefused();
  // A writer that died between the page writes of a flush left a complete journal (a live
  // writer finishes its journal before it gives the write lock up): its pages go in place.
  if (grant == TVuvLazyLock::Grant::TakenAnew) ReplayPageJournal();
  // A writer that died wrote pages without counting a change: what this session has
  // cached of the table is read again before it repairs, undoes or writes anything.
  const bool reload = grant == TVuvLazyLock::Grant::TakenAnew && (ChangeTest() || FRepairPending);
  FLock.BeginWrite();
  if (reload) ReloadAfterChange();
  // Every write lock taken anew looks for a log whose writer is gone (a live writer keeps its
  // log open unshared) and undoes it before this session makes its own under the same name.
  // A session alone at the table (by the header read as the lock was granted) has nobody's
  // log to find unless the table changed since its last lock: its own set-up undid the log it
  // found at the opening, and a session that died since is counted until a sweep. A writer
  // that lowered its lock inside its transaction, died, and was swept away by a session gone
  // since is counted no more, but its writes left the change that is seen here.
  if (grant == TVuvLazyLock::Grant::TakenAnew && FLockFile && (FLockFile->SessionCount() > 1 || reload))
    FLeftoverLogPending = true;
  if (FLock.WriteLocks() == 1 && !FRollingBack) {
    if (FRepairPending) RepairAfterDeadWriter();
    if (FLeftoverLogPending) {
      if (const std::int16_t r = RollBackLeftoverLog(); r < 0) {
        EndWrite();
        return r;
      }
    }
  }
  // The log is made only now that this session holds the write lock (a refused writer never
  // touches the log of the session that writes), and only after the log a dead session left
  // is undone: both go by the table's one log name, and a new log would empty the old one.
  if (FLock.WriteLocks() == 1 && !EnsureRedoLog()) {
    FLock.UndoBeginWrite();
    ApplyPendingLowerLock();
    return SetLastError(engine::errWriteFile, {RedoLogBaseName() + ExtractFileExt(FFileName)});
  }
  return 0;
}

std::int16_t TVuvBaseTable::BeginExclusive() {
  Locking locking(*this);
  if (const std::int16_t r = TakeWriteError(); r < 0) return r;
  const TVuvLazyLock::Grant grant = FLock.AcquireExclusive();
  if (grant == TVuvLazyLock::Grant::TakenAnew) ++FLockEpoch;
  if (grant == TVuvLazyLock::Grant::Refused) return SetLastError(engine::errTableInUse, {FStdName});
  const bool replayed = grant == TVuvLazyLock::Grant::TakenAnew && ReplayPageJournal();
  const bool reload = grant == TVuvLazyLock::Grant::TakenAnew && (ChangeTest() || replayed);
  FLock.BeginExclusive();
  if (reload) ReloadAfterChange();
  return 0;
}

std::int16_t TVuvBaseTable::EndRead() {
  Locking locking(*this);
  FLock.EndRead(FServices->IsolationLevel());
  EndOperation();
  if (Random(3000) == 0) YieldToWaiters();
  FLock.Stamp();
  return 0;
}

void TVuvBaseTable::EndOperation() {
  // A session that keeps its write lock without a pause writes its pages every window.
  if (FLock.EndOperation() && FUnwritten && TickCount() - FUnwrittenSince >= kWriteWindow) WriteWindow();
}

void TVuvBaseTable::YieldToWaiters() {
  // A table used without a pause never lets the unlock thread in: now and then it gives its
  // lock-file lock up, but only when another session waits for one.
  if (!FLockFile || FLock.Needed() >= FLock.Held() || FLockFile->ReadLockWaiters() <= 0) return;
  ApplyPendingLowerLock();
  SleepMilliseconds(TVuvLockFile::LockWaitUnit);
}

std::int16_t TVuvBaseTable::EndUpgrade() {
  Locking locking(*this);
  FLock.EndUpgrade(FServices->IsolationLevel());
  EndOperation();
  if (FLock.WriteLocks() > 0) {
    WriteWhileHeld();
  } else if (Random(3000) == 0) {
    if (FLock.UpgradeLocks() > 0)
      Flush(0);
    else
      YieldToWaiters();
  }
  FLock.Stamp();
  return 0;
}

std::int16_t TVuvBaseTable::EndWrite() {
  Locking locking(*this);
  FLock.EndWrite(FServices->IsolationLevel());
  if (!FUnwritten) {
    FUnwritten = true;
    FUnwrittenSince = TickCount();
  }
  EndOperation();
  if (FLock.WriteLocks() > 0)
    WriteWhileHeld();
  else if (Random(3000) == 0)
    YieldToWaiters();
  FLock.Stamp();
  return 0;
}

void TVuvBaseTable::WriteWhileHeld() {
  if (!FUnwritten || (++FHeldChanges & 63u) != 0) return;
  if (TickCount() - FUnwrittenSince >= kWriteWindow) WriteWindow();
}

void TVuvBaseTable::EndNestedChange() {
  // Nothing else of an End applies: the counts come back to what they were, the operation
  // around this change is still running (no stamp, no lowering), and the write lock stays.
  if (!FUnwritten) {
    Locking locking(*this);
    FUnwritten = true;
    FUnwrittenSince = TickCount();
    return;
  }
  if (((FHeldChanges + 1) & 63u) != 0) {
    ++FHeldChanges;
    return;
  }
  Locking locking(*this);
  WriteWhileHeld();
}

std::int16_t TVuvBaseTable::EndExclusive() {
  Locking locking(*this);
  if (FLock.ExclusiveLocks() == 1) {
    Flush(1);
    if (FLockFile) FLockFile->UnlockExclusive();
    FLock.Stamp();
    FLock.SetIdleLowering(true);
  }
  FLock.EndExclusive();
  return 0;
}

void TVuvBaseTable::BeginIndexBuild() {
  if (FIndexBuilds++ > 0) return;
  // The other session's build runs for as long as its table is large; a session that dies
  // meanwhile loses the lock with its process. The wait sleeps outside the locking mutex and
  // is bounded like every lock wait: a session that stopped while building (a stopped
  // process, a frozen workstation) must not hang the others. Giving up raises the engine's
  // lock error.
  for (std::int32_t tries = 1;; ++tries) {
    {
      Locking locking(*this);
      if (!FLockFile || FLockFile->TryLockIndexBuild()) return;
    }
    if (tries >= TVuvLockFile::LockRetries) {
      --FIndexBuilds;
      throw EVuvEngine(engine::errTableLocked);
    }
    SleepMilliseconds(static_cast<std::uint32_t>(Random(TVuvLockFile::LockWaitUnit)) + TVuvLockFile::LockWaitUnit / 2);
  }
}

void TVuvBaseTable::EndIndexBuild() {
  if (FIndexBuilds <= 0 || --FIndexBuilds > 0) return;
  Locking locking(*this);
  if (FLockFile) FLockFile->UnlockIndexBuild();
}

void TVuvBaseTable::CheckUnlock(std::uint32_t Ticks, int Tries) {
  if (!FLock.IdleAt(Ticks)) return;  // used less than 10 ms ago
  for (int attempt = 0; attempt < Tries; ++attempt) {
    if (attempt > 0) SleepMilliseconds(TVuvLockFile::LockWaitUnit);
    if (!FLockingMutex.TryEnter()) continue;
    ++FLockingMutexCounter;
    try {
      // Looked at again inside the mutex: the table may have been closed or used meanwhile.
      // A table between a Begin and its End is not idle, however long the operation takes:
      // its own thread may be reading the files that a lowering flushes, and those file
      // objects serve one thread at a time. Locks a transaction keeps between operations do
      // not count, so a kept read lock still lets a write lock be lowered to it.
      // A caller on the table's own thread may hold the locking already, in the middle of a
      // read between operations: entered before, the locking is as busy as another thread's.
      if (FLockingMutexCounter == 1 && FLock.LowerableWhenIdle()) ApplyPendingLowerLock();
    } catch (...) {
      LeaveLocking();
      throw;
    }
    LeaveLocking();
    return;
  }
}

std::int16_t TVuvBaseTable::CheckUpdate() {
  if (!FLockFile) return 0;
  Locking locking(*this);
  // Under a lock held in the lock file the header read when it was taken still tells all:
  // a cursor that checks before every move makes no system call then.
  if (FLock.Held() == tltNone) {
    // Without a lock the header may not yet tell of a change another session has made: its
    // count goes up only when that session gives its write lock up. A read lock waits for
    // that, and taking it anew brings the change in.
    const std::int64_t before = FLockFile->SessionChangeCount();
    if (BeginRead(true) >= 0) {
      EndRead();
      return FLockFile->SessionChangeCount() != before ? 1 : 0;
    }
  }
  if (!(FLock.Held() != tltNone ? FLockFile->ChangedAsLastRead() : FLockFile->CheckUpdate())) return 0;
  UpdateTable(FLockFile->TableChangeCount(), 0, FLockFile->TableIndexCount());
  return 1;
}

void TVuvBaseTable::UpdateTable(std::int64_t TableChangeCount, std::int32_t, std::int16_t IndexCount) {
  if (!Active() || FUpdating) return;
  ++FLockEpoch;
  FUpdating = true;
  if (BeginRead(true) < 0) {
    FUpdating = false;
    return;
  }
  try {
    FDataFile->Invalidate();
    if (FDataFile->IndexNames().Count() < IndexCount) {
      FDataFile->ReadIndexNames();
      RegisterIndexNames();
    }
    // The data file was invalidated above.
    ForEachFile([](auto& File) {
      if constexpr (!std::is_same_v<std::decay_t<decltype(File)>, TVuvDataFile>) File.Update();
    });
    if (FLockFile) {
      FLockFile->SetSessionChangeCount(TableChangeCount);
      std::int32_t from = 0, to = 0;
      while (FLockFile->ReadRecordMove(from, to)) {
        if (from <= 0 || to <= 0) throw EVuvEngine(engine::errUnknown, u"record move");
        NotifyClientAccessors(to, from);
      }
    }
    NotifyRelationChanged();
  } catch (const EVuvEngine& e) {
    FServices->SetLastError(e);
  } catch (const EVuvPageManager&) {
    // A file whose size could not be read again (its container kept locked elsewhere) is a
    // failed read; the read lock goes as after any other failure.
    FServices->SetLastError(engine::errReadFile, {FFileName});
  }
  EndRead();
  FUpdating = false;
}

// ---- Record edit locks and usage --------------------------------------------------------
// The edit locks live in the lock file, which the unlock thread also works on when it lowers
// the table's lock: between operations they hold the table's locking for that. Inside an
// operation (an edit takes its read lock first; a change under a write lock held) the unlock
// thread keeps off anyway, and the locking is not taken again for every record edited.

std::int16_t TVuvBaseTable::CheckEdit(std::int32_t RecordNo, IRelationListener* ExcludedAccessor) {
  if (!FUseEditLocks) {
    ++FEditLocks;
    return 0;
  }
  for (IRelationListener* l : FClientAccessors)
    if (l != ExcludedAccessor && l->IsEditing(RecordNo)) return SetLastError(engine::errRecordBeingEdited);
  if (FLockFile) {
    LockingBetweenOperations locking(*this);
    if (FEditLocks > 0) {
      if (FLockFile->GetLockedRecord() != RecordNo) return SetLastError(engine::errRecordBeingEdited);
    } else if (!FLockFile->LockRecord(RecordNo)) {
      return SetLastError(engine::errRecordBeingEdited);
    }
  }
  ++FEditLocks;
  return 0;
}

std::int16_t TVuvBaseTable::TestEdit(std::int32_t RecordNo, IRelationListener* ExcludedAccessor) {
  if (!FUseEditLocks) return 0;
  for (IRelationListener* l : FClientAccessors)
    if (l != ExcludedAccessor && l->IsEditing(RecordNo)) return SetLastError(engine::errRecordBeingEdited);
  if (FLockFile) {
    LockingBetweenOperations locking(*this);
    if (FEditLocks > 0) {
      if (FLockFile->GetLockedRecord() != RecordNo) return SetLastError(engine::errRecordBeingEdited);
    } else if (!FLockFile->RecordFreeOfOthers(RecordNo)) {
      return SetLastError(engine::errRecordBeingEdited);
    }
  }
  return 0;
}

std::int16_t TVuvBaseTable::EndEdit(std::int32_t RecordNo) {
  if (FEditLocks == 1 && FUseEditLocks && FLockFile) {
    LockingBetweenOperations locking(*this);
    FLockFile->UnlockRecord(RecordNo);
  }
  if (FEditLocks > 0) --FEditLocks;
  return 0;
}

std::int16_t TVuvBaseTable::SwitchEdit(std::int32_t RecNoFrom, std::int32_t RecNoTo) {
  if (FLockFile) {
    LockingBetweenOperations locking(*this);
    FLockFile->SwitchRecordLock(RecNoFrom, RecNoTo);
  }
  return 0;
}

std::int16_t TVuvBaseTable::NetUsers() {
  if (!FLockFile) return 0;
  auto usage = std::make_unique<TVuvTableUsage>();
  GetUsage(*usage);
  return static_cast<std::int16_t>(usage->UserCount);
}

std::int16_t TVuvBaseTable::GetUsage(TVuvTableUsage& TableUsage) {
  if (!FLockFile) {
    TableUsage = TVuvTableUsage();
    TableUsage.UserCount = 1;
    return 0;
  }
  Locking locking(*this);
  FLockFile->GetLockInfo(TableUsage);
  return 0;
}

// ---- Index files ------------------------------------------------------------------------

TVuvIndexFile* TVuvBaseTable::GetIndexFile(TVuvIndexNo Index) {
  if (Index < -1 || Index > kMaxIndexNo) return nullptr;
  return FIndexFiles[static_cast<std::size_t>(Index + 1)].get();
}

std::int16_t TVuvBaseTable::FreeIndexNo() {
  for (TVuvIndexNo i = FirstIndexNo(); i <= MaxIndexNo(); ++i)
    if (!GetIndexFile(i)) return i;
  return -1;
}

std::int16_t TVuvBaseTable::InitIndex(const String& IndexName, TVuvSortDef* IndexDef) {
  std::unique_ptr<TVuvSortDef> def;
  if (IndexDef) {
    def = IndexDef->CloneSortDef();
    def->SetSize(CalcIndexInfoSize(def.get(), FLevel));
  }
  const std::int16_t no = FreeIndexNo();
  if (no < 0) return SetLastError(engine::errTooManyIndexes);
  // The index's kind and file name follow from its name and the table's name and level: each
  // is worked out once for the storage and the index file.
  const TVuvIndexKind kind = GetIndexKind(IndexName);
  const String fileName = CalcIndexFileName(IndexName);
  ZazFileSystem* fs = GetIndexFileSystem(kind);
  // Index files of the older levels are never enciphered.
  auto storage = NewStorage(fs, fileName, FLevel >= 6 ? FCryptor.get() : nullptr);
  auto file = std::make_unique<TVuvIndexFile>(FServices, static_cast<std::uint16_t>(FLevel), std::move(storage));
  file->SetName(IndexName);
  file->SetKind(kind);
  file->SetFileName(fileName);
  file->SetReadOnly(ReadOnly() && file->Kind() != tikTemporary);
  file->SetExclusive(Exclusive());
  if (def) {
    const std::int16_t r = file->SetIndexDefinition(std::move(def));
    if (r < 0) return SetLastError(static_cast<std::int16_t>(-r), {IndexName});
    file->SetCompareFunction(IndexCompareFunction(file->IndexDef()));
    file->SetKeyOrder(BindKeyOrder(file->IndexDef()));
  }
  // A stored text length read beyond its level makes the item's page damaged.
  file->SetItemSizeFunction(IndexItemSizeFunction(file.get()));
  file->SetOnError(indexFileErrorReport(FServices));
  FIndexFiles[static_cast<std::size_t>(no + 1)] = std::move(file);
  if (no > FLastIndexNo) FLastIndexNo = no;
  definitionsChanged();
  return no;
}

void TVuvBaseTable::RemoveInd(TVuvIndexNo IndexNo) {
  if (IndexNo < -1 || IndexNo > kMaxIndexNo) return;
  auto& f = FIndexFiles[static_cast<std::size_t>(IndexNo + 1)];
  if (f) f->Close(false);
  f.reset();
  while (FLastIndexNo >= 0 && !GetIndexFile(FLastIndexNo)) --FLastIndexNo;
  definitionsChanged();
}

void TVuvBaseTable::MoveIndex(TVuvIndexNo IndexNoFrom, TVuvIndexNo IndexNoTo) {
  if (IndexNoFrom == IndexNoTo || IndexNoFrom < 0 || IndexNoTo < 0 || IndexNoFrom > kMaxIndexNo ||
      IndexNoTo > kMaxIndexNo)
    return;
  auto first = FIndexFiles.begin() + 1;
  if (IndexNoFrom < IndexNoTo)
    std::rotate(first + IndexNoFrom, first + IndexNoFrom + 1, first + IndexNoTo + 1);
  else
    std::rotate(first + IndexNoTo, first + IndexNoFrom, first + IndexNoFrom + 1);
  FLastIndexNo = -1;
  for (TVuvIndexNo i = 0; i <= kMaxIndexNo; ++i)
    if (GetIndexFile(i)) FLastIndexNo = i;
  definitionsChanged();
}

std::int16_t TVuvBaseTable::WriteIndNames(bool) {
  if (!FDataFile) return 0;
  TStringList& names = FDataFile->IndexNames();
  names.Clear();
  for (TVuvIndexNo i = FirstIndexNo(); i <= LastIndexNo(); ++i) {
    TVuvIndexFile* f = GetIndexFile(i);
    if (f && (f->Kind() == tikUser || f->Kind() == tikTemporary)) names.Add(f->Name());
  }
  for (const auto& ft : FFullTextIndexes)
    if (ft) names.Add(ft->Name() + (FLevel >= 6 ? u".tdbf" : u".ift"));
  return FDataFile->WriteIndexNames();
}

void TVuvBaseTable::IndexAdded() {
  TVuvRelation::IndexAdded();
  if (ReadOnly()) return;
  WriteIndNames(false);
  if (FLockFile) {
    Locking locking(*this);
    FLockFile->WriteIndexCount(static_cast<std::int16_t>(FDataFile->IndexNames().Count()));
  }
}

void TVuvBaseTable::IndexListChanged(TVuvIndexNo IndexNo) {
  if (!ReadOnly()) WriteIndNames(false);
  for (IRelationListener* l : std::vector<IRelationListener*>(FClientAccessors)) l->IndexRemoved(IndexNo);
}

std::int16_t TVuvBaseTable::NewIndex(const String& IndexName, TVuvSortDef* IndexDef, std::int32_t Capacity,
                                     const TVuvProgressFunc& ProgFun) {
  const TVuvIndexKind kind = GetIndexKind(IndexName);
  if (kind != tikTemporary && (FRights & tarIndex) == 0) return SetLastError(engine::errCreateIndexDenied, {IndexName});
  if (FreeIndexNo() < 0 && (!PurgeUnusedIndexes() || FreeIndexNo() < 0)) return SetLastError(engine::errTooManyIndexes);
  if (IndexDef && !CheckIndexDefinition(IndexDef)) return -kNonCriticalError;
  for (TVuvIndexNo i = FirstIndexNo(); i <= LastIndexNo(); ++i)
    if (TVuvIndexFile* f = GetIndexFile(i); f && SameText(f->Name(), IndexName)) return SetLastError(engine::errIndexAlreadyOpen, {IndexName});
  const String fileName = CalcIndexFileName(IndexName);
  if (GetIndexFileSystem(kind)->FileExists(fileName)) return SetLastError(engine::errIndexFileExists, {fileName});
  std::int16_t result = WaitWrite();
  if (result < 0) return result;
  result = InitIndex(IndexName, IndexDef);
  if (result < 0) {
    result = SetLastError(static_cast<std::int16_t>(-result), {IndexName});
  } else {
    const TVuvIndexNo no = result;
    if (IndexDef && IndexDef->IsUnique) GetIndexFile(no)->SetUnique();
    const std::int16_t built = ErzeugeIndexFile(no, Capacity, false, ProgFun);
    if (built < 0) {
      DropIndex(no);
      result = built;
    } else {
      IndexAdded();
      result = no;
    }
  }
  EndWrite();
  return result;
}

std::int16_t TVuvBaseTable::DeleteIndex(TVuvIndexNo IndexNo) {
  TVuvIndexFile* f = GetIndexFile(IndexNo);
  const String name = f ? f->Name() : IntToStr(IndexNo);
  const std::int16_t removable = CheckIndexRemovable(IndexNo);
  if (removable < 0) return SetLastError(static_cast<std::int16_t>(-removable), {name});
  std::int16_t r = BeginExclusive();
  if (r < 0) return r;
  const String fileName = f->FileName();
  ZazFileSystem* fs = GetIndexFileSystem(f->Kind());
  // The data file's list loses the index, on the disk, before the index file goes, under the
  // write lock: a process killed in between leaves a file no index names, which the repair
  // after a dead writer deletes, never a table naming an index whose file is gone.
  r = WaitWrite();
  if (r < 0) {
    EndExclusive();
    return r;
  }
  if (f->IsOpen) {
    try {
      f->Undo();
    } catch (const EVuvPageManager&) {
      // The index goes all the same: its modified pages are dropped.
    }
  }
  RemoveInd(IndexNo);
  IndexListChanged(IndexNo);
  const bool listed = Flush(1) >= 0 && SyncFiles();
  if (listed && fs && !fileName.empty()) {
    fs->DeleteFile(fileName);
    fs->syncFolderOf(fileName);
  }
  EndWrite();
  EndExclusive();
  return listed ? 0 : SetLastError(engine::errWriteFile, {FStdName});
}

TVuvSortNo TVuvBaseTable::FindIndex(const TVuvSortDef* IndexDef, TVuvIndexFindOptions Options, bool& Reverse) {
  auto has = [Options](TVuvIndexFindOption O) { return (Options & (1u << O)) != 0; };
  Reverse = false;
  if (has(tifoIncludeSpecial)) {
    const TVuvSortNo native = TVuvRelation::FindIndex(IndexDef, Options, Reverse);
    if (native >= 0) return native;
  }
  for (TVuvIndexNo i = FirstIndexNo(); i <= LastIndexNo(); ++i) {
    TVuvIndexFile* f = GetIndexFile(i);
    if (!f) continue;
    if (!f->IsOpen && !has(tifoNoOpen)) CheckIndexOpen(i, true);
    if (!f->IndexDef()) continue;
    bool reverse = false;
    const bool match = has(tifoExact) ? f->IndexDef()->Equals(IndexDef, !has(tifoNoReverse), reverse)
                                      : f->IndexDef()->Covers(IndexDef, !has(tifoNoReverse), reverse);
    if (match) {
      Reverse = reverse;
      return i;
    }
  }
  if (has(tifoCreate) && !ReadOnly()) {
    const std::int16_t r = CreateTempIndex(IndexDef->CloneSortDef());
    return r < 0 ? TVuvSortNo(-1) : r;
  }
  return -1;
}

std::int16_t TVuvBaseTable::RenameIndex(TVuvIndexNo IndexNo, const String& NewName) {
  TVuvIndexFile* f = GetIndexFile(IndexNo);
  if (!f) return SetLastError(engine::errIndexDoesNotMatchTable, {NewName});
  std::int16_t r = BeginExclusive();
  if (r < 0) return r;
  f->Close(false);
  f->IsOpen = false;
  const String to = CalcIndexFileName(NewName);
  ZazFileSystem* fs = GetIndexFileSystem(f->Kind());
  if (fs->RenameFile(f->FileName(), to)) {
    fs->syncFolderOf(to);
    f->SetName(NewName);
    f->SetFileName(to);
    f->Storage()->SetName(to);
    // What is known of the index list by name is known no more.
    definitionsChanged();
    WriteIndNames(false);
    r = 0;
  } else {
    r = SetLastError(engine::errWriteFile, {to});
  }
  EndExclusive();
  return r;
}

String TVuvBaseTable::GetRealIndexName(const String& IndexName) {
  const TVuvIndexKind kind = GetIndexKind(IndexName);
  auto nameOf = [this](TVuvIndexNo No) {
    TVuvIndexFile* f = (No >= 0 && No <= kMaxIndexNo) ? GetIndexFile(No) : nullptr;
    return f ? f->Name() : String();
  };
  if (kind == tikAdl) {
    if (SameText(IndexName, u"sys_Primary")) return nameOf(FPrimIndexNo);
    if (SameText(IndexName, u"sys_Id")) return nameOf(FIdIndexNo);
    if (SameText(IndexName, u"sys_Inr")) return nameOf(FInrIndexNo);
    return String();
  }
  if (kind == tikConstraint && SameText(IndexName, u"sys_Primary")) return nameOf(FPrimIndexNo);
  return IndexName;
}

// ---- Record access through the data file ------------------------------------------------

// The table's own thread also reads the data file between operations (a cursor stepping in
// record order, a browse reading its record). Such a read holds the table's locking for its
// length: a lowering of the lock flushes the data file, and the flush of a tree file moves the
// tree's page cursors and may cut its storage, which must never happen in the middle of a
// search on the same tree. Inside an operation the unlock thread keeps off anyway.
std::int32_t TVuvBaseTable::GetFirstRecordNo() {
  if (!FDataFile) return -engine::errRecordNotFound;
  LockingBetweenOperations locking(*this);
  return FDataFile->GetFirstRecordNo();
}
// Inside an operation a walk's step and read (once per record each) go straight to the file;
// the locking around them otherwise, and the missing file, out of line: the straight way then
// keeps no frame of its own.
std::int32_t TVuvBaseTable::GetNextRecordNo(std::int32_t RecNo) {
  if (FDataFile && FLock.Operations() != 0) [[likely]]
    return FDataFile->GetNextRecordNo(RecNo);
  return [this, RecNo]() __attribute__((noinline)) -> std::int32_t {
    if (!FDataFile) return -engine::errRecordNotFound;
    Locking locking(*this);
    return FDataFile->GetNextRecordNo(RecNo);
  }();
}
std::int32_t TVuvBaseTable::GetPrevRecordNo(std::int32_t RecNo) {
  if (FDataFile && FLock.Operations() != 0) [[likely]]
    return FDataFile->GetPrevRecordNo(RecNo);
  return [this, RecNo]() __attribute__((noinline)) -> std::int32_t {
    if (!FDataFile) return -engine::errRecordNotFound;
    Locking locking(*this);
    return FDataFile->GetPrevRecordNo(RecNo);
  }();
}
std::int32_t TVuvBaseTable::GetLastRecordNo() {
  if (!FDataFile) return -engine::errRecordNotFound;
  LockingBetweenOperations locking(*this);
  return FDataFile->GetLastRecordNo();
}
std::int16_t TVuvBaseTable::ReadRecord(std::int32_t RecNo, std::uint8_t* RecBuffer) {
  if (FDataFile && FLock.Operations() != 0) [[likely]]
    return FDataFile->ReadRecord(RecNo, RecBuffer);
  return [this, RecNo, RecBuffer]() __attribute__((noinline)) -> std::int16_t {
    if (!FDataFile) return SetLastError(engine::errReadFile, {FFileName});
    Locking locking(*this);
    return FDataFile->ReadRecord(RecNo, RecBuffer);
  }();
}
bool TVuvBaseTable::CanRealDelete() { return FDataFile && FDataFile->CanDelete(); }
std::int32_t TVuvBaseTable::ReadNextRecordId() {
  if (!FDataFile) return 0;
  LockingBetweenOperations locking(*this);
  return FDataFile->ReadNextRecordId();
}

std::int32_t TVuvBaseTable::GetBlobLength(std::int16_t, std::int32_t BlockIdx) {
  return FBlob ? FBlob->CalcBlobLength(BlockIdx) : 0;
}
std::int32_t TVuvBaseTable::GetMemoLength(std::int16_t, std::int32_t BlockIdx) {
  return FMemo ? FMemo->CalcMemoLength(BlockIdx) : 0;
}
std::int16_t TVuvBaseTable::ReadMemoString(std::int16_t, std::int32_t BlockIdx, std::int32_t MaxLen, bool SupressCrLf,
                                           AnsiString& MemoStr) {
  if (!FMemo) return SetLastError(engine::errCannotOpenMemoFile, {TableFileName(FLevel >= 6 ? u".tdbm" : u".mmo")});
  const std::int16_t r = FMemo->ReadMemo(BlockIdx, MemoStr, MaxLen, SupressCrLf);
  return r < 0 ? ChainReadFailed(r, true) : r;
}
std::int16_t TVuvBaseTable::GetBlobType(std::int16_t, std::int32_t BlockIdx) {
  return FBlob ? static_cast<std::int16_t>(FBlob->ReadBlobType(BlockIdx)) : 0;
}
std::int16_t TVuvBaseTable::ReadBlobData(std::int16_t, std::int32_t BlockIdx, AnsiString& BlobData) {
  if (!FBlob) return SetLastError(engine::errCannotOpenBlobStorage, {FStdName});
  const std::int16_t r = FBlob->ReadString(BlockIdx, BlobData);
  return r < 0 ? ChainReadFailed(r, false) : r;
}
std::int16_t TVuvBaseTable::ReadBlobDataWide(std::int16_t, std::int32_t BlockIdx, String& BlobData) {
  if (!FBlob) return SetLastError(engine::errCannotOpenBlobStorage, {FStdName});
  AnsiString bytes;
  const std::int16_t r = FBlob->ReadString(BlockIdx, bytes);
  if (r < 0) return ChainReadFailed(r, false);
  BlobData.assign(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
  return r;
}
