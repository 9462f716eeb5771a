#include "engine/tables/VuvLockFile.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/VuvErrors.h"
#include "engine/storage/ZazMemory.h"
#include "engine/storage/ZazNameLook.h"
#include "engine/storage/ZazUtils.h"
#include "platform/os/OsError.h"
#include "platform/rtl/CodePages.h"

namespace {

constexpr std::int32_t kHeaderSize = TVuvTableLockData::StoredSize;
constexpr std::int32_t kSlotSize = TVuvSessionLockData::StoredSize;
constexpr std::int32_t kOpenShared = 0x42;  // read-write, deny none
constexpr std::int32_t kMoveEntrySize = 8;
// The header and this session's slot are read (or written) with one transfer while the slot
// lies within this many bytes of the start.
constexpr std::int32_t kJoinedTransferLimit = 4096;
// A lock wait looks for an orphaned write lock at its first retry and every so many after.
constexpr std::int32_t kOrphanLookInterval = 64;

std::int64_t slotOffset(std::int32_t Index) { return kHeaderSize + std::int64_t(kSlotSize) * Index; }

// The stored bytes of slots 0 to Count - 1, read with one transfer while they lie within
// this many bytes of the start; empty beyond it (the caller then reads slot by slot).
constexpr std::int64_t kJoinedSlotsLimit = std::int64_t(kJoinedTransferLimit) * 16;
std::vector<std::uint8_t> readSlotBytes(ZazFileSystemStream& File, std::int32_t Count) {
  std::vector<std::uint8_t> b;
  if (Count <= 0 || slotOffset(Count) > kJoinedSlotsLimit) return b;
  b.assign(static_cast<std::size_t>(std::int64_t(kSlotSize) * Count), 0);
  File.Seek(kHeaderSize, soFromBeginning);
  File.Read(b.data(), static_cast<std::int64_t>(b.size()));  // a short file reads as zeros
  return b;
}

// A slot decoded from such bytes as ReadSlot decodes it: its sign of life is not taken from
// the file.
void decodeSlot(const std::uint8_t* Bytes, TVuvSessionLockData& Slot) {
  const std::uint8_t vital = Slot.VitalSign;
  Slot.Decode(Bytes);
  Slot.VitalSign = vital;
}

}  // namespace

// --- Stored forms ---------------------------------------------------------------------------

void TVuvTableLockData::Encode(std::uint8_t* B) const {
  ZazMemory::WriteInt32(B, 0, static_cast<std::int32_t>(Tag));
  ZazMemory::WriteInt16(B, 4, Version);
  ZazMemory::WriteInt64(B, 6, ChangeCount);
  ZazMemory::WriteInt16(B, 14, IndexCount);
  ZazMemory::WriteInt16(B, 16, ReadLocks);
  ZazMemory::WriteInt16(B, 18, UpgradeLocks);
  ZazMemory::WriteInt16(B, 20, WriteLocks);
  ZazMemory::WriteInt16(B, 22, LockWaiters);
  ZazMemory::WriteInt16(B, 24, WriteWaiters);
  ZazMemory::WriteInt16(B, 26, ItemCount);
  ZazMemory::WriteInt16(B, 28, SessionCount);
}

void TVuvTableLockData::Decode(const std::uint8_t* B) {
  Tag = static_cast<std::uint32_t>(ZazMemory::ReadInt32(B, 0));
  Version = ZazMemory::ReadInt16(B, 4);
  ChangeCount = ZazMemory::ReadInt64(B, 6);
  IndexCount = ZazMemory::ReadInt16(B, 14);
  ReadLocks = ZazMemory::ReadInt16(B, 16);
  UpgradeLocks = ZazMemory::ReadInt16(B, 18);
  WriteLocks = ZazMemory::ReadInt16(B, 20);
  LockWaiters = ZazMemory::ReadInt16(B, 22);
  WriteWaiters = ZazMemory::ReadInt16(B, 24);
  ItemCount = ZazMemory::ReadInt16(B, 26);
  SessionCount = ZazMemory::ReadInt16(B, 28);
}

void TVuvSessionLockData::Encode(std::uint8_t* B) const {
  ZazMemory::WriteInt64(B, 0, Id);
  std::memcpy(B + 8, Name.data(), Name.size());
  ZazMemory::WriteUInt8(B, 49, TableLock);
  ZazMemory::WriteUInt8(B, 50, DesiredLock);
  ZazMemory::WriteInt32(B, 51, EditRecNo);
  ZazMemory::WriteUInt8(B, 55, VitalSign);
}

void TVuvSessionLockData::Decode(const std::uint8_t* B) {
  Id = ZazMemory::ReadInt64(B, 0);
  std::memcpy(Name.data(), B + 8, Name.size());
  TableLock = static_cast<TVuvTableLockType>(ZazMemory::ReadUInt8(B, 49));
  DesiredLock = static_cast<TVuvTableLockType>(ZazMemory::ReadUInt8(B, 50));
  EditRecNo = ZazMemory::ReadInt32(B, 51);
  VitalSign = ZazMemory::ReadUInt8(B, 55);
}

// --- Header mutex ---------------------------------------------------------------------------

// Holds the header mutex for a scope; Leave runs on every way out.
class TVuvLockFile::Mutex {
 public:
  explicit Mutex(TVuvLockFile& Owner) : FOwner(Owner) { FOwner.Enter(); }
  ~Mutex() {
    if (FHeld) FOwner.Leave();
  }
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void Leave() {
    if (FHeld) FOwner.Leave();
    FHeld = false;
  }
  void Enter() {
    if (!FHeld) FOwner.Enter();
    FHeld = true;
  }
  // The scope ends without leaving: the mutex stays taken (exclusive locking).
  void Keep() { FHeld = false; }
  // The mutex was let go otherwise (together with other ranges): the scope leaves nothing.
  void Dismiss() { FHeld = false; }

 private:
  TVuvLockFile& FOwner;
  bool FHeld = true;
};

void TVuvLockFile::WaitOnce() {
  SleepMilliseconds(static_cast<std::uint32_t>(Random(LockWaitUnit)) + LockWaitUnit / 2);
}

void TVuvLockFile::Enter() {
  if (FEntered == 0) {
    // Bounded like every other lock wait: a session that holds the mutex and does not let
    // go (a stopped process, a frozen workstation) must not hang every other one.
    for (std::int32_t tries = 1; !FNetFile->LockRange(0, 4, true); ++tries) {
      if (tries >= LockRetries) throw EVuvEngine(engine::errTableLocked);
      WaitOnce();
    }
    try {
      if (FSessionDataPos >= 0) {
        // An edit lock granted in memory alone is newer than the slot in the file.
        const std::int32_t edit = FSessionLockData.EditRecNo;
        ReadHeaderAndSlot();
        if (FEditUnwritten) FSessionLockData.EditRecNo = edit;
      } else {
        ReadHeader();
      }
    } catch (...) {
      FNetFile->UnlockRange(0, 4, true);
      throw;
    }
  }
  ++FEntered;
}

void TVuvLockFile::Leave() {
  if (FEntered <= 0) return;
  if (--FEntered == 0) FNetFile->UnlockRange(0, 4, true);
}

void TVuvLockFile::ReadHeader() {
  std::uint8_t b[kHeaderSize] = {};
  // A short file reads as zeros: a wrong tag. What the read moved is kept: nothing at all
  // from the start of the file means an empty file.
  FHeaderBytesRead = FFileSystem->FileRead(FNetFile->Handle(), 0, b, kHeaderSize);
  FTableLockData.Decode(b);
}

void TVuvLockFile::ReadHeaderAndSlot() {
  const std::int64_t end = slotOffset(FSessionDataPos) + TVuvSessionLockData::RewrittenSize;
  if (end > kJoinedTransferLimit) {
    ReadHeader();
    ReadSlot(FSessionDataPos, FSessionLockData);
    return;
  }
  // One read from the start of the file through this session's slot (the slots before it
  // come along unused).
  // Only the bytes read and the slot's sign-of-life byte after them (decoded, then replaced)
  // are zeroed first, not the whole buffer: a short file reads as zeros.
  std::uint8_t b[kJoinedTransferLimit + 1];
  std::memset(b, 0, static_cast<std::size_t>(end) + 1);
  FNetFile->Seek(0, soFromBeginning);
  FNetFile->Read(b, end);
  FTableLockData.Decode(b);
  const std::uint8_t vital = FSessionLockData.VitalSign;
  FSessionLockData.Decode(b + slotOffset(FSessionDataPos));
  FSessionLockData.VitalSign = vital;
}

void TVuvLockFile::WriteOwnSlotAndHeader() {
  if (FSessionDataPos != 0) {
    WriteSlot(FSessionDataPos, FSessionLockData);
    WriteHeader();
    return;
  }
  // The first slot follows the header directly: both go with one write.
  std::uint8_t b[kHeaderSize + TVuvSessionLockData::StoredSize];
  FTableLockData.Encode(b);
  FSessionLockData.Encode(b + kHeaderSize);
  constexpr std::int32_t size = kHeaderSize + TVuvSessionLockData::RewrittenSize;
  FNetFile->Seek(0, soFromBeginning);
  if (FNetFile->Write(b, size) != size)
    throw EVuvEngine(engine::errLogin, ZazFileSystem::GetErrorMessage(FFileSystem->GetLastError()));
  FEditUnwritten = false;
}

void TVuvLockFile::WriteHeader() {
  std::uint8_t b[kHeaderSize];
  FTableLockData.Encode(b);
  FNetFile->Seek(0, soFromBeginning);
  if (FNetFile->Write(b, kHeaderSize) != kHeaderSize)
    throw EVuvEngine(engine::errLogin, ZazFileSystem::GetErrorMessage(FFileSystem->GetLastError()));
}

void TVuvLockFile::ReadSlot(std::int32_t Index, TVuvSessionLockData& Slot) {
  std::uint8_t b[kSlotSize] = {};
  FNetFile->Seek(slotOffset(Index), soFromBeginning);
  FNetFile->Read(b, TVuvSessionLockData::RewrittenSize);
  const std::uint8_t vital = Slot.VitalSign;
  Slot.Decode(b);
  Slot.VitalSign = vital;
}

void TVuvLockFile::WriteSlot(std::int32_t Index, const TVuvSessionLockData& Slot) {
  std::uint8_t b[kSlotSize];
  Slot.Encode(b);
  FNetFile->Seek(slotOffset(Index), soFromBeginning);
  if (FNetFile->Write(b, TVuvSessionLockData::RewrittenSize) != TVuvSessionLockData::RewrittenSize)
    throw EVuvEngine(engine::errLogin, ZazFileSystem::GetErrorMessage(FFileSystem->GetLastError()));
  if (Index == FSessionDataPos && Slot.EditRecNo == FSessionLockData.EditRecNo) FEditUnwritten = false;
}

// --- Sweep of dead sessions -----------------------------------------------------------------

bool TVuvLockFile::Sweep() {
  std::int16_t reads = 0, upgrades = 0, writes = 0, waiters = 0, writeWaiters = 0, sessions = 0;
  std::int32_t orphan = -1;
  bool cleared = false;
  std::int16_t items = FTableLockData.ItemCount;
  const std::int64_t size = FNetFile->GetSize();
  // The whole slots the file holds are read at once, as ReadSlot reads each.
  std::int32_t whole = FTableLockData.ItemCount;
  while (whole > 0 && size < slotOffset(whole)) --whole;
  const std::vector<std::uint8_t> bytes = readSlotBytes(*FNetFile, whole);
  for (std::int32_t i = 0; i < FTableLockData.ItemCount; ++i) {
    if (size < slotOffset(i + 1)) {
      // A file cut short within a slot: the slots from there on are gone.
      items = static_cast<std::int16_t>(std::max<std::int64_t>(0, (size - kHeaderSize) / kSlotSize));
      FFileSystem->SetFileSize(FNetFile->Handle(), slotOffset(items));
      break;
    }
    TVuvSessionLockData slot;
    if (bytes.empty())
      ReadSlot(i, slot);
    else
      decodeSlot(bytes.data() + std::int64_t(kSlotSize) * i, slot);
    if (slot.Id == 0) continue;
    if (i == FSessionDataPos || FNetFile->IsRangeLocked(slotOffset(i) + kSlotSize - 1, 1)) {
      ++sessions;
      if (slot.DesiredLock != tltNone) ++waiters;
      if (slot.DesiredLock == tltWrite) ++writeWaiters;
      switch (slot.TableLock) {
        case tltRead:
          if (writes > 0) throw EVuvEngine(engine::errUnknownNetwork, u"net file contains read and write locks");
          ++reads;
          break;
        case tltUpgrade:
          if (upgrades > 0 || writes > 0)
            throw EVuvEngine(engine::errUnknownNetwork, u"net file contains upgrade and write locks");
          ++upgrades;
          break;
        case tltWrite:
          if (reads > 0 || upgrades > 0 || writes > 0)
            throw EVuvEngine(engine::errUnknownNetwork, u"net file contains read and write locks");
          ++writes;
          break;
        default:
          break;
      }
    } else if (slot.TableLock == tltWrite && FKeepsDeadWriters) {
      // The session ended holding the write lock: its transaction may be in the files. The
      // slot stays, and its write lock with it, until a session that can undo the
      // transaction takes it over.
      if (orphan < 0) orphan = i;
    } else {
      // The session ended without logging out: its sign of life went with its handle.
      if (slot.TableLock == tltWrite) FDeadWriter = true;
      WriteSlot(i, TVuvSessionLockData());
      cleared = true;
    }
  }
  FOrphanSlot = orphan;
  FLiveLocks = static_cast<std::int16_t>(reads + upgrades + writes);
  if (orphan >= 0 && writes == 0) writes = 1;
  TVuvTableLockData& h = FTableLockData;
  if (h.ReadLocks != reads || h.UpgradeLocks != upgrades || h.WriteLocks != writes || h.LockWaiters != waiters ||
      h.WriteWaiters != writeWaiters || h.SessionCount != sessions || h.ItemCount != items) {
    h.ReadLocks = reads;
    h.UpgradeLocks = upgrades;
    h.WriteLocks = writes;
    h.LockWaiters = waiters;
    h.WriteWaiters = writeWaiters;
    h.SessionCount = sessions;
    h.ItemCount = items;
    WriteHeader();
  }
  if (cleared && FOnHijack) FOnHijack();
  return cleared;
}

bool TVuvLockFile::OrphanAlone() const { return FTakesOver && FOrphanSlot >= 0 && FLiveLocks == 0; }

void TVuvLockFile::ClaimOrphan(TVuvSessionLockData& Mine) {
  WriteSlot(FOrphanSlot, TVuvSessionLockData());
  FOrphanSlot = -1;
  Mine.TableLock = tltWrite;
  FTableLockData.WriteLocks = 1;
  FOwesUndo = true;
  FDeadWriter = true;
  FOtherEditsKnown = false;
}

bool TVuvLockFile::TakeOverDeadWriter() {
  if (!LoggedIn() || FTableLock != tltNone) return false;
  Mutex mutex(*this);
  Sweep();
  if (!OrphanAlone()) return false;
  ClaimOrphan(FSessionLockData);
  FSessionLockData.DesiredLock = tltNone;
  WriteOwnSlotAndHeader();
  FTableLock = tltWrite;
  FUntouchedSinceLook = false;
  NoteOtherEdits();
  if (FOnHijack) FOnHijack();
  return true;
}

bool TVuvLockFile::LeaveOrphaned() {
  if (!LoggedIn() || !FOwesUndo || FTableLock != tltWrite) return false;
  Mutex mutex(*this);
  std::int32_t slot = FTableLockData.ItemCount;
  for (std::int32_t i = 0; i < FTableLockData.ItemCount; ++i) {
    if (i == FSessionDataPos) continue;
    TVuvSessionLockData other;
    ReadSlot(i, other);
    if (other.Id == 0) {
      slot = i;
      break;
    }
  }
  TVuvSessionLockData orphan = FSessionLockData;
  orphan.TableLock = tltWrite;
  orphan.DesiredLock = tltNone;
  orphan.EditRecNo = 0;
  // Written whole, sign-of-life byte included: a slot at the end makes the file that long.
  std::uint8_t b[TVuvSessionLockData::StoredSize];
  orphan.Encode(b);
  FNetFile->Seek(slotOffset(slot), soFromBeginning);
  if (FNetFile->Write(b, sizeof b) != static_cast<std::int64_t>(sizeof b))
    throw EVuvEngine(engine::errLogin, ZazFileSystem::GetErrorMessage(FFileSystem->GetLastError()));
  if (slot == FTableLockData.ItemCount) ++FTableLockData.ItemCount;
  // The write lock stays counted in the header: it is the orphan's now.
  FSessionLockData.TableLock = tltNone;
  FSessionLockData.DesiredLock = tltNone;
  WriteOwnSlotAndHeader();
  FOrphanSlot = slot;
  FTableLock = tltNone;
  FOwesUndo = false;
  return true;
}

// --- Life cycle -----------------------------------------------------------------------------

TVuvLockFile::TVuvLockFile(ZazFileSystem& FileSystem) : FFileSystem(&FileSystem) {}

TVuvLockFile::~TVuvLockFile() {
  try {
    LogOut();
  } catch (...) {
    // The slot is cleared by the next session's sweep.
  }
}

String TVuvLockFile::LockFileNameOf(const String& BaseFileName, std::int16_t TableLevel, bool IsRelTable) {
  if (TableLevel >= 6) return BaseFileName + u".tdbl";
  return BaseFileName + (IsRelTable ? u".rnt" : u".net");
}

String TVuvLockFile::MoveFileNameOf(const String& BaseFileName, std::int16_t TableLevel, bool IsRelTable) {
  const String ext = TableLevel >= 6 ? u".tdbv" : (IsRelTable ? u".rmv" : u".mov");
  return ChangeFileExt(BaseFileName, ext);
}

void TVuvLockFile::OpenLockFile() {
  const String& name = FLockFileName;
  bool wait = false;
  for (std::int32_t tries = 0;; ++tries) {
    if (tries >= LockRetries) throw EVuvEngine(engine::errLogin, Format(u"Cannot open lock file \"%s\"", {name}));
    if (wait) WaitOnce();
    wait = true;
    // Opened, or made empty when missing: the first session to hold the header mutex writes
    // the header of an empty file (see LogIn).
    const std::int32_t handle = FFileSystem->openOrCreateFile(name, kOpenShared);
    if (ZazFileSystem::IsValidHandle(handle)) {
      FNetFile = ZazFileSystemStream::CreateFromHandle(handle, *FFileSystem);
      return;
    }
    const std::int32_t error = FFileSystem->GetLastError();
    if (error == os::errSharingViolation) continue;  // held unshared for a moment
    const String dir = ExtractFilePath(name);
    if (!dir.empty() && !FFileSystem->DirectoryExists(dir)) {
      FFileSystem->ForcePath(dir);
      wait = false;
      if (FFileSystem->DirectoryExists(dir)) continue;
    }
    if (FFileSystem->FileExists(name))
      throw EVuvEngine(engine::errLogin, ZazFileSystem::GetErrorMessage(error));
    throw EVuvEngine(engine::errNoWriteAccess, name);
  }
}

void TVuvLockFile::OpenMoveFile(bool Late) {
  FMovFile = std::make_unique<ZazFileSystemVuvStream>(*FFileSystem);
  for (std::int32_t tries = 0;; ++tries) {
    if (tries >= LockRetries) {
      if (!Late)
        throw EVuvEngine(engine::errLogin, Format(u"Cannot open record-move file \"%s\"", {FMoveFileName}));
      // Asked again by the next move to record or to read.
      FMovFile.reset();
      throw EVuvEngine(engine::errWriteFile, FMoveFileName);
    }
    if (tries > 0) WaitOnce();
    if (FMovFile->OpenOrCreate(FMoveFileName, kOpenShared) == 0) break;
  }
  // A file that was missing at the log-in holds only moves made since: all are read.
  if (Late) return;
  // The size right after the open: the one the open saw, when the file system kept it.
  std::int64_t size = FFileSystem->sizeAtOpen(FMovFile->Handle());
  if (size < 0) size = FMovFile->Size();
  FMovePos = size > 0 ? size : 0;
}

bool TVuvLockFile::MoveFileSurelyAbsent() {
  bool absent = false;
  return ZazNamesSurelyAbsent(*FFileSystem, &FMoveFileName, 1, &absent) && absent;
}

bool TVuvLockFile::MoveAndSideFileSurelyAbsent(bool Move, bool& MoveAbsent, bool& SideAbsent) {
  MoveAbsent = SideAbsent = false;
  if (FSideFileName.empty() || !FSideFileSystem) return false;
  ZazFileSystem* const systems[2] = {FSideFileSystem, FFileSystem};
  const String names[2] = {FSideFileName, Move ? FMoveFileName : String()};
  bool absent[2] = {false, false};
  if (!ZazNamesSurelyAbsentAcross(systems, names, Move ? 2 : 1, absent)) return false;
  SideAbsent = absent[0];
  MoveAbsent = Move && absent[1];
  return true;
}

bool TVuvLockFile::MoveFileAtHand() {
  if (FMovFile) return true;
  if (!LoggedIn() || MoveFileSurelyAbsent()) return false;
  OpenMoveFile(true);
  return true;
}

bool TVuvLockFile::LogIn(const String& BaseFileName, std::int16_t TableLevel, bool IsRelTable, bool TakeReadLock) {
  if (LoggedIn()) return false;
  bool reading = false;
  FSideAbsentAtLogIn = false;
  FUntouchedSinceLook = false;
  FLockFileName = LockFileNameOf(BaseFileName, TableLevel, IsRelTable);
  FMoveFileName = MoveFileNameOf(BaseFileName, TableLevel, IsRelTable);
  for (std::int32_t tries = 0;; ++tries) {
    if (tries >= LockRetries)
      throw EVuvEngine(engine::errLogin, Format(u"Cannot open lock file \"%s\"", {FLockFileName}));
    OpenLockFile();
    Mutex mutex(*this);
    // The last session may have deleted the file between our open and our lock (not where
    // an open file keeps its name).
    if (!FFileSystem->keepsNamesOfOpenFiles() && !FNetFile->handleNamesFile()) {
      mutex.Leave();
      FNetFile.reset();
      continue;
    }
    // A file just made empty (by this session or by another that has not held the mutex
    // yet): the first holder of the mutex writes the header, together with its own slot.
    // The header read when the mutex was taken tells it without asking for the size (a read
    // that failed asks).
    const bool fresh = FHeaderBytesRead == 0 || (FHeaderBytesRead < 0 && FNetFile->GetSize() == 0);
    FOrphanSlot = -1;
    if (fresh) {
      FTableLockData = TVuvTableLockData();
      FTableLockData.Tag = LockFileTag;
      FTableLockData.Version = LockFileVersion;
    }
    if (FTableLockData.Tag != LockFileTag || FTableLockData.Version != LockFileVersion) {
      mutex.Leave();
      FNetFile.reset();
      throw EVuvEngine(engine::errInvalidLockFile, FLockFileName);
    }
    try {
      if (!fresh) Sweep();  // an empty file has no slots to sweep
      std::int32_t slot = FTableLockData.ItemCount;
      const std::vector<std::uint8_t> bytes = readSlotBytes(*FNetFile, FTableLockData.ItemCount);
      for (std::int32_t i = 0; i < FTableLockData.ItemCount; ++i) {
        TVuvSessionLockData other;
        if (bytes.empty())
          ReadSlot(i, other);
        else
          decodeSlot(bytes.data() + std::int64_t(kSlotSize) * i, other);
        if (other.Id == 0) {
          slot = i;
          break;
        }
      }
      if (slot == FTableLockData.ItemCount) ++FTableLockData.ItemCount;
      TVuvSessionLockData mine;
      mine.Id = FSessionId;
      AnsiString name = rtl::stringToAnsi(FSessionName);
      if (name.size() > 40) name.resize(40);
      mine.Name[0] = static_cast<std::uint8_t>(name.size());
      std::memcpy(mine.Name.data() + 1, name.data(), name.size());
      mine.VitalSign = 255;
      ++FTableLockData.SessionCount;
      // The read lock is granted as TryLock grants it: while nobody writes or waits to.
      reading = TakeReadLock && FTableLockData.WriteLocks <= 0 && FTableLockData.WriteWaiters <= 0;
      if (reading) {
        mine.TableLock = tltRead;
        ++FTableLockData.ReadLocks;
      }
      // An orphaned write lock alone is taken over with the log-in by a session that undoes.
      const bool takingOver = !fresh && OrphanAlone();
      const std::int32_t orphanSlot = FOrphanSlot;
      TVuvSessionLockData orphanData;
      if (takingOver) {
        ReadSlot(orphanSlot, orphanData);
        ClaimOrphan(mine);
      }
      // What goes back into the file when the slot cannot be written or held.
      auto undoCounts = [&] {
        --FTableLockData.SessionCount;
        if (reading) --FTableLockData.ReadLocks;
        if (takingOver) {
          WriteSlot(orphanSlot, orphanData);
          FOwesUndo = false;
          FDeadWriter = false;
        }
      };
      if (slot == 0) {
        // The first slot follows the header directly: both go with one write.
        std::uint8_t b[kHeaderSize + kSlotSize];
        FTableLockData.Encode(b);
        mine.Encode(b + kHeaderSize);
        FNetFile->Seek(0, soFromBeginning);
        if (FNetFile->Write(b, sizeof b) != static_cast<std::int64_t>(sizeof b)) {
          undoCounts();
          throw EVuvEngine(engine::errLogin, ZazFileSystem::GetErrorMessage(FFileSystem->GetLastError()));
        }
      } else {
        std::uint8_t b[kSlotSize];
        mine.Encode(b);
        FNetFile->Seek(slotOffset(slot), soFromBeginning);
        if (FNetFile->Write(b, kSlotSize) != kSlotSize) {
          undoCounts();
          throw EVuvEngine(engine::errLogin, ZazFileSystem::GetErrorMessage(FFileSystem->GetLastError()));
        }
        WriteHeader();
      }
      if (!FNetFile->LockRange(slotOffset(slot) + kSlotSize - 1, 1, true)) {
        WriteSlot(slot, TVuvSessionLockData());
        undoCounts();
        WriteHeader();
        throw EVuvEngine(engine::errLogin,
                         Format(u"Slot %d of \"%s\" is held by another session", {slot, FLockFileName}));
      }
      FSessionDataPos = slot;
      FSessionLockData = mine;
      FTableLock = reading ? tltRead : (takingOver ? tltWrite : tltNone);
      FChangeCount = 0;
      FMovePos = 0;
      FOwnMoves.clear();
      FOtherEditsKnown = false;
      FEditUnwritten = false;
      FKeptMoves.clear();
      if (takingOver) {
        NoteOtherEdits();
        if (FOnHijack) FOnHijack();
      }
    } catch (...) {
      mutex.Leave();
      FNetFile.reset();
      throw;
    }
    break;
  }
  try {
    // A record-move file that its folder shows missing (in any case) is left so: the first
    // session that records a move makes it (see OpenMoveFile), and one that logged in
    // before reads it from its start, since all it holds was moved after this look. The
    // look comes after the slot was written, as the open did, so that the moves read are
    // exactly those made after the log-in.
    // The table's side file is looked for in the same look; its answer holds while the read
    // lock taken with the slot is held.
    bool moveAbsent = false, sideAbsent = false;
    if (!MoveAndSideFileSurelyAbsent(true, moveAbsent, sideAbsent)) moveAbsent = MoveFileSurelyAbsent();
    FSideAbsentAtLogIn = reading && sideAbsent;
    // The header was read under the mutex that the log-in held: slot 0 of one slot means
    // nobody else was logged in then. A session that logs in later takes another slot, and
    // the count of slots never falls while this one is held (only a file cut short loses
    // slots), so the same count at the log-out shows that nobody came in between.
    FUntouchedSinceLook = moveAbsent && sideAbsent && FSessionDataPos == 0 && FTableLockData.ItemCount == 1 &&
                          FTableLock != tltWrite;
    if (!moveAbsent) OpenMoveFile(false);
  } catch (...) {
    LogOut();
    throw;
  }
  return reading;
}

void TVuvLockFile::LogOut() {
  if (!FNetFile) return;
  bool last = false;
  // Set when this session leaves the file alone and deletes it before writing its leave.
  bool deletesFirst = false;
  if (FSessionDataPos >= 0) {
    try {
      Mutex mutex(*this);
      try {
        WriteKeptMoves();
      } catch (const EVuvEngine&) {
        // Leaving goes on: the moves are lost only for readers that lose this session too.
        FKeptMoves.clear();
      }
      const std::int32_t slot = FSessionDataPos;
      // The slot's sign of life goes together with the header mutex, at the end, with one
      // request where the file system can: both are asked for only under the mutex.
      const std::int64_t signOfLife = slotOffset(slot) + kSlotSize - 1;
      const bool lastEntry = FEntered == 1;
      if (!lastEntry) FNetFile->UnlockRange(signOfLife, 1, true);
      FSessionDataPos = -1;
      --FTableLockData.SessionCount;
      // A read lock still held goes with the slot: the header is written without it at once.
      if (FTableLock == tltRead) Release(tltRead);
      // A write lock taken over from a dead session whose transaction is not undone yet stays
      // with the slot, orphaned again: the next session that can undo it takes it over.
      const bool orphaned = FOwesUndo && FTableLock == tltWrite;
      // The only session of a file of one slot leaves it last: the file is deleted through
      // its handle before its cleared slot and header are written, and these are written (at
      // the end, still under the mutex) only when the delete is refused. A deleted file is
      // read by nobody: an open that got it before the delete meets the removing mark, or
      // finds the name gone, and starts again with a file of its own.
      deletesFirst = !orphaned && slot == 0 && lastEntry && FTableLockData.ItemCount == 1 &&
                     FTableLockData.SessionCount <= 0 && FFileSystem->deletesOpenFiles();
      if (deletesFirst) {
        // Written below if the file stays.
      } else if (orphaned) {
        FSessionLockData.DesiredLock = tltNone;
        WriteSlot(slot, FSessionLockData);
        WriteHeader();
      } else if (slot == 0) {
        // The first slot follows the header directly: both go with one write.
        std::uint8_t b[kHeaderSize + kSlotSize];
        FTableLockData.Encode(b);
        TVuvSessionLockData().Encode(b + kHeaderSize);
        constexpr std::int32_t size = kHeaderSize + TVuvSessionLockData::RewrittenSize;
        FNetFile->Seek(0, soFromBeginning);
        if (FNetFile->Write(b, size) != size)
          throw EVuvEngine(engine::errLogin, ZazFileSystem::GetErrorMessage(FFileSystem->GetLastError()));
      } else {
        WriteSlot(slot, TVuvSessionLockData());
        WriteHeader();
      }
      if (orphaned) {
        // Nothing else changed: the orphaned slot keeps the files in place.
      } else if (FTableLockData.ItemCount == 1 && slot == 0) {
        // The only slot is the one just cleared: a sweep would find nobody and set every
        // count to zero, which needs no read of the file.
        TVuvTableLockData& h = FTableLockData;
        if (h.ReadLocks != 0 || h.UpgradeLocks != 0 || h.WriteLocks != 0 || h.LockWaiters != 0 ||
            h.WriteWaiters != 0 || h.SessionCount != 0) {
          h.ReadLocks = h.UpgradeLocks = h.WriteLocks = h.LockWaiters = h.WriteWaiters = h.SessionCount = 0;
          if (!deletesFirst) WriteHeader();
        }
        FOrphanSlot = -1;
      } else {
        Sweep();
      }
      // An orphaned write lock keeps the lock file: it is the sign of the transaction to undo.
      last = FTableLockData.SessionCount <= 0 && !orphaned && FOrphanSlot < 0;
      // A record-move file made after this session looked (by a session gone since) is
      // deleted by the last one under the header mutex: no session can log in meanwhile and
      // open it, and none is left that could be making it. Outside the mutex a newcomer's
      // file (made after it looked for one) could be the one deleted.
      // The side file that the tidying below looks for is asked in the same look.
      // A session that was alone throughout and wrote nothing finds the files as its log-in's
      // look left them: missing.
      const bool untouched = FUntouchedSinceLook && slot == 0 && FTableLockData.ItemCount == 1;
      const bool lookForMove = last && !FMovFile && !untouched;
      const bool tidy = last && FOnLastLogOut && !untouched;
      bool moveAbsent = false, sideAbsent = false;
      if (!(tidy && MoveAndSideFileSurelyAbsent(lookForMove, moveAbsent, sideAbsent)) && lookForMove)
        moveAbsent = MoveFileSurelyAbsent();
      if (lookForMove && !moveAbsent) FFileSystem->DeleteFile(FMoveFileName);
      if (tidy && !sideAbsent) {
        try {
          FOnLastLogOut();
        } catch (const Exception&) {
          // A side file left behind is tidied by a later last session.
        }
      }
      if (lastEntry && last && FFileSystem->closeDropsLocks()) {
        // The deleting close below drops the mutex and the sign of life with the file's other
        // locks (the operating system's close does; after a fork that may share the file, it
        // releases them itself first): a newcomer that has the file open already waits for
        // the mutex until then, and finds our slot cleared as it would have a moment earlier.
        FEntered = 0;
        mutex.Dismiss();
      } else if (lastEntry) {
        if (FNetFile->UnlockSpan(0, signOfLife + 1)) {
          FEntered = 0;
          mutex.Dismiss();
        } else {
          FNetFile->UnlockRange(signOfLife, 1, true);
        }
      }
    } catch (...) {
      FSessionDataPos = -1;
      FEntered = 0;
      FMovFile.reset();
      FNetFile.reset();
      throw;
    }
  }
  FEntered = 0;
  FTableLock = tltNone;
  FOwesUndo = false;
  FSessionLockData = TVuvSessionLockData();
  // The last session deletes both files through its own handles, which closes them; a
  // newcomer that has a file open already keeps it (the delete is refused).
  if (FMovFile) {
    const std::int32_t handle = FMovFile->ReleaseHandle();
    FMovFile.reset();
    if (last)
      FFileSystem->closeAndDeleteFile(handle, FMoveFileName);
    else if (ZazFileSystem::IsValidHandle(handle))
      FFileSystem->CloseFile(handle);
  }
  const bool leaveUnwritten = deletesFirst && !DeleteOrWriteLeave();
  const std::int32_t error = leaveUnwritten ? FFileSystem->GetLastError() : 0;
  const std::int32_t netHandle = FNetFile->ReleaseHandle();
  FNetFile.reset();
  if (last && !deletesFirst)
    FFileSystem->closeAndDeleteFile(netHandle, FLockFileName);
  else if (ZazFileSystem::IsValidHandle(netHandle))
    FFileSystem->CloseFile(netHandle);
  FOwnMoves.clear();
  FOtherEditsKnown = false;
  FEditUnwritten = false;
  FKeptMoves.clear();
  // The slot's sign of life went with the close: the next session's sweep frees the slot.
  if (leaveUnwritten) throw EVuvEngine(engine::errLogin, ZazFileSystem::GetErrorMessage(error));
}

bool TVuvLockFile::DeleteOrWriteLeave() {
  if (!ZazFileSystem::IsValidHandle(FNetFile->Handle()) ||
      FFileSystem->deleteOpenFile(FNetFile->Handle(), FLockFileName))
    return true;
  // Somebody has the file open (or its name went to another file): it is kept, and whoever
  // reads it next finds this session gone, as after any other log-out.
  std::uint8_t b[kHeaderSize + kSlotSize];
  FTableLockData.Encode(b);
  TVuvSessionLockData().Encode(b + kHeaderSize);
  constexpr std::int32_t size = kHeaderSize + TVuvSessionLockData::RewrittenSize;
  FNetFile->Seek(0, soFromBeginning);
  return FNetFile->Write(b, size) == size;
}

bool TVuvLockFile::filesStillNamed() {
  // A record-move file not made yet (or not opened since it was) has no name to lose.
  return FNetFile && FNetFile->handleNamesFile() &&
         (!FMovFile || (FMovFile->IsOpen() && FFileSystem->handleNamesFile(FMovFile->Handle())));
}

// --- Table locks ----------------------------------------------------------------------------

void TVuvLockFile::Release(TVuvTableLockType Lock) {
  TVuvTableLockData& h = FTableLockData;
  switch (Lock) {
    case tltRead:
      --h.ReadLocks;
      break;
    case tltUpgrade:
      h.UpgradeLocks = 0;
      FChangeCount = ++h.ChangeCount;
      break;
    case tltWrite:
      h.WriteLocks = 0;
      FChangeCount = ++h.ChangeCount;
      FOtherEditsKnown = false;
      break;
    default:
      return;
  }
  FSessionLockData.TableLock = tltNone;
  FTableLock = tltNone;
}

bool TVuvLockFile::TryLock(TVuvTableLockType FromLock, TVuvTableLockType ToLock) {
  TVuvTableLockData& h = FTableLockData;
  switch (ToLock) {
    case tltRead:
      if (h.WriteLocks > 0 || h.WriteWaiters > 0) return false;
      FSessionLockData.TableLock = tltRead;
      ++h.ReadLocks;
      return true;
    case tltUpgrade:
      if (FromLock == tltRead) {
        if (h.UpgradeLocks + h.WriteLocks > 0) return false;
        Release(tltRead);
      } else if (FromLock != tltNone) {
        return false;
      }
      if (h.UpgradeLocks > 0 || h.WriteLocks > 0) return false;
      FSessionLockData.TableLock = tltUpgrade;
      h.UpgradeLocks = 1;
      return true;
    case tltWrite:
      if (FromLock == tltRead || FromLock == tltUpgrade) {
        if (h.ReadLocks + h.UpgradeLocks + h.WriteLocks > 1) return false;
        Release(FromLock);
      } else if (FromLock != tltNone) {
        return false;
      }
      if (h.ReadLocks > 0 || h.UpgradeLocks > 0 || h.WriteLocks > 0) return false;
      FSessionLockData.TableLock = tltWrite;
      h.WriteLocks = 1;
      FOtherEditsKnown = false;
      return true;
    default:
      return false;
  }
}

bool TVuvLockFile::LockTable(TVuvTableLockType FromLock, TVuvTableLockType ToLock, bool Immediate) {
  Mutex mutex(*this);
  auto attempt = [&] {
    if (!TryLock(FromLock, ToLock)) return false;
    WriteOwnSlotAndHeader();
    return true;
  };
  bool granted = attempt();
  if (!granted && !Immediate) {
    FSessionLockData.DesiredLock = ToLock;
    WriteSlot(FSessionDataPos, FSessionLockData);
    ++FTableLockData.LockWaiters;
    if (ToLock == tltWrite) ++FTableLockData.WriteWaiters;
    WriteHeader();
    // A session that undoes transactions of dead writers looks now and then whether the
    // write lock it waits behind is orphaned: it stops waiting then, to take it over.
    auto orphanSeen = [&] {
      if (!FTakesOver || FTableLockData.WriteLocks <= 0) return false;
      Sweep();
      return OrphanAlone();
    };
    try {
      bool seen = false;
      for (std::int32_t i = 0; i < LockRetries && !granted && !seen; ++i) {
        mutex.Leave();
        WaitOnce();
        mutex.Enter();
        granted = attempt();
        seen = !granted && i % kOrphanLookInterval == 0 && orphanSeen();
      }
      if (!granted && !seen && Sweep()) granted = attempt();
      FDeadWriterSeen = !granted && OrphanAlone();
    } catch (...) {
      // The waiter counts are restored whatever happened in between.
      try {
        mutex.Enter();
        FSessionLockData.DesiredLock = tltNone;
        WriteSlot(FSessionDataPos, FSessionLockData);
        if (ToLock == tltWrite) --FTableLockData.WriteWaiters;
        --FTableLockData.LockWaiters;
        WriteHeader();
      } catch (...) {
      }
      throw;
    }
    FSessionLockData.DesiredLock = tltNone;
    WriteSlot(FSessionDataPos, FSessionLockData);
    if (ToLock == tltWrite) --FTableLockData.WriteWaiters;
    --FTableLockData.LockWaiters;
    WriteHeader();
  }
  if (granted) {
    FTableLock = ToLock;
    if (ToLock != tltRead) FUntouchedSinceLook = false;
    // Under the write lock no other session can take an edit lock: the ones held now are
    // all there will be until it goes, so edit locks are granted and moved in memory.
    if (ToLock == tltWrite) NoteOtherEdits();
  }
  return granted;
}

void TVuvLockFile::UnlockTable(TVuvTableLockType FromLock, TVuvTableLockType ToLock) {
  Mutex mutex(*this);
  // The moves of this write lock are in the file before any other session can read it.
  WriteKeptMoves();
  Release(FromLock);
  if (ToLock == tltRead) {
    FSessionLockData.TableLock = tltRead;
    ++FTableLockData.ReadLocks;
  } else if (ToLock == tltUpgrade) {
    FSessionLockData.TableLock = tltUpgrade;
    FTableLockData.UpgradeLocks = 1;
  }
  WriteOwnSlotAndHeader();
  FTableLock = ToLock == tltRead || ToLock == tltUpgrade ? ToLock : tltNone;
}

bool TVuvLockFile::UnlockTableIfRequired(TVuvTableLockType FromLock, TVuvTableLockType ToLock) {
  Mutex mutex(*this);
  if (FTableLockData.LockWaiters <= 0) return false;
  UnlockTable(FromLock, ToLock);
  return true;
}

bool TVuvLockFile::LockExclusive() {
  Mutex mutex(*this);
  bool alone = false;
  try {
    Sweep();
    // An orphaned write lock keeps the table from being had alone until it is taken over.
    alone = FTableLockData.SessionCount == 1 && FOrphanSlot < 0;
    if (OrphanAlone()) FDeadWriterSeen = true;
  } catch (const EVuvEngine&) {
    alone = false;
  }
  if (alone) {
    mutex.Keep();
    FUntouchedSinceLook = false;
  }
  return alone;
}

void TVuvLockFile::UnlockExclusive() { Leave(); }

namespace {
// Far beyond the slots of any number of sessions, below the ranges the OS layer reserves.
constexpr std::int64_t kIndexBuildLockPos = std::int64_t(1) << 40;
}  // namespace

bool TVuvLockFile::TryLockIndexBuild() { return FNetFile && FNetFile->LockRange(kIndexBuildLockPos, 1, true); }

void TVuvLockFile::UnlockIndexBuild() {
  if (FNetFile) FNetFile->UnlockRange(kIndexBuildLockPos, 1, true);
}

// --- Record edit locks ----------------------------------------------------------------------

bool TVuvLockFile::TryLockRecord(std::int32_t RecordNo) {
  if (FTableLockData.WriteLocks != 0 && FSessionLockData.TableLock != tltWrite) return false;
  NoteOtherEdits();
  for (std::int32_t edit : FOtherEdits)
    if (edit == RecordNo) return false;
  FSessionLockData.EditRecNo = RecordNo;
  WriteSlot(FSessionDataPos, FSessionLockData);
  return true;
}

// Reads the records the other sessions have edit-locked (under the header mutex).
void TVuvLockFile::NoteOtherEdits() {
  FOtherEdits.clear();
  const std::int32_t count = FTableLockData.ItemCount;
  if (count == 1 && FSessionDataPos == 0) {
    // The only slot is this session's own.
  } else if (count > 0 && slotOffset(count) <= kJoinedTransferLimit * 16) {
    // Every slot with one read.
    std::vector<std::uint8_t> b(static_cast<std::size_t>(slotOffset(count) - kHeaderSize), 0);
    FNetFile->Seek(kHeaderSize, soFromBeginning);
    FNetFile->Read(b.data(), static_cast<std::int64_t>(b.size()));  // a short file reads as zeros
    for (std::int32_t i = 0; i < count; ++i) {
      if (i == FSessionDataPos) continue;
      TVuvSessionLockData other;
      other.Decode(b.data() + std::int64_t(kSlotSize) * i);
      if (other.Id != 0 && other.EditRecNo != 0) FOtherEdits.push_back(other.EditRecNo);
    }
  } else {
    for (std::int32_t i = 0; i < count; ++i) {
      if (i == FSessionDataPos) continue;
      TVuvSessionLockData other;
      ReadSlot(i, other);
      if (other.Id != 0 && other.EditRecNo != 0) FOtherEdits.push_back(other.EditRecNo);
    }
  }
  FOtherEditsKnown = FTableLock == tltWrite && FSessionLockData.TableLock == tltWrite;
}

bool TVuvLockFile::EditLockedByNoOther(std::int32_t RecordNo) {
  if (!FOtherEditsKnown || FTableLock != tltWrite || FSessionDataPos < 0) return false;
  for (std::int32_t edit : FOtherEdits)
    if (edit == RecordNo) return false;
  return true;
}

bool TVuvLockFile::LockRecord(std::int32_t RecordNo) {
  if (EditLockedByNoOther(RecordNo)) {
    FSessionLockData.EditRecNo = RecordNo;
    FEditUnwritten = true;
    return true;
  }
  Mutex mutex(*this);
  bool locked = TryLockRecord(RecordNo);
  if (!locked) {
    mutex.Leave();
    WaitOnce();
    mutex.Enter();
    locked = TryLockRecord(RecordNo);
    if (!locked && Sweep()) locked = TryLockRecord(RecordNo);
  }
  return locked;
}

bool TVuvLockFile::RecordFreeOfOthers(std::int32_t RecordNo) {
  // Known free in memory (see EditLockedByNoOther); a record noted as edited is asked again.
  if (EditLockedByNoOther(RecordNo)) return true;
  Mutex mutex(*this);
  auto test = [&] {
    if (FTableLockData.WriteLocks != 0 && FSessionLockData.TableLock != tltWrite) return false;
    NoteOtherEdits();
    return std::find(FOtherEdits.begin(), FOtherEdits.end(), RecordNo) == FOtherEdits.end();
  };
  bool free = test();
  if (!free) {
    mutex.Leave();
    WaitOnce();
    mutex.Enter();
    free = test();
    if (!free && Sweep()) free = test();
  }
  return free;
}

void TVuvLockFile::UnlockRecord(std::int32_t) {
  if (FEditUnwritten && FTableLock == tltWrite) {
    FSessionLockData.EditRecNo = 0;
    return;
  }
  Mutex mutex(*this);
  FSessionLockData.EditRecNo = 0;
  WriteSlot(FSessionDataPos, FSessionLockData);
}

void TVuvLockFile::SwitchRecordLock(std::int32_t FromRecNo, std::int32_t ToRecNo) {
  if (EditLockedByNoOther(FromRecNo) && (FEditUnwritten || FSessionLockData.EditRecNo != FromRecNo)) {
    if (FSessionLockData.EditRecNo == FromRecNo) FSessionLockData.EditRecNo = ToRecNo;
    return;
  }
  Mutex mutex(*this);
  for (std::int32_t i = 0; i < FTableLockData.ItemCount; ++i) {
    TVuvSessionLockData slot;
    if (i == FSessionDataPos)
      slot = FSessionLockData;
    else
      ReadSlot(i, slot);
    if (slot.EditRecNo != FromRecNo) continue;
    slot.EditRecNo = ToRecNo;
    WriteSlot(i, slot);
    if (i == FSessionDataPos) FSessionLockData.EditRecNo = ToRecNo;
  }
  // The others' edit locks as noted under the write lock move with their records.
  for (std::int32_t& edit : FOtherEdits)
    if (edit == FromRecNo) edit = ToRecNo;
}

// --- Queries --------------------------------------------------------------------------------

bool TVuvLockFile::CheckUpdate() {
  Mutex mutex(*this);
  return FChangeCount < FTableLockData.ChangeCount;
}

void TVuvLockFile::GetLockInfo(TVuvTableUsage& U) {
  Mutex mutex(*this);
  const TVuvTableLockData& h = FTableLockData;
  U.ItemCount = h.ItemCount;
  U.UserCount = h.SessionCount;
  U.ReadCount = h.ReadLocks;
  U.UpgradeCount = h.UpgradeLocks;
  U.WriteCount = h.WriteLocks;
  U.WaitCount = h.LockWaiters;
  U.WaitWriteCount = h.WriteWaiters;
  U.UpdateCount = static_cast<std::int32_t>(static_cast<std::uint32_t>(h.ChangeCount));
  const std::int32_t n = std::clamp<std::int32_t>(h.ItemCount, 0, static_cast<std::int32_t>(U.UserInfo.size()));
  for (std::int32_t i = 0; i < n; ++i) {
    TVuvSessionLockData slot;
    ReadSlot(i, slot);
    TVuvUserInfo& info = U.UserInfo[static_cast<std::size_t>(i)];
    info = TVuvUserInfo();
    const std::uint8_t len = std::min<std::uint8_t>(slot.Name[0], 40);
    info.Name[0] = len;
    std::memcpy(info.Name.data() + 1, slot.Name.data() + 1, len);
    info.SessionId = static_cast<std::int32_t>(static_cast<std::uint64_t>(slot.Id) & 0xFFFFFFFFu);
    info.InUse = slot.Id != 0;
    info.Lock = slot.TableLock == tltWrite ? -1 : static_cast<std::int32_t>(slot.TableLock);
    info.Reserved = 0;
    info.EditRecNo = slot.EditRecNo;
  }
}

void TVuvLockFile::WriteIndexCount(std::int16_t IndexCount) {
  Mutex mutex(*this);
  FTableLockData.IndexCount = IndexCount;
  WriteHeader();
}

std::int16_t TVuvLockFile::ReadLockWaiters() {
  Mutex mutex(*this);
  return FTableLockData.LockWaiters;
}

// --- Record moves ---------------------------------------------------------------------------

void TVuvLockFile::AddRecordMove(std::int32_t FromRecNo, std::int32_t ToRecNo) {
  if (!FMovFile && !LoggedIn()) return;
  std::uint8_t b[kMoveEntrySize];
  ZazMemory::WriteInt32(b, 0, ToRecNo);
  ZazMemory::WriteInt32(b, 4, FromRecNo);
  if (FTableLock == tltWrite) {
    FKeptMoves.insert(FKeptMoves.end(), b, b + kMoveEntrySize);
    return;
  }
  if (!FMovFile) OpenMoveFile(true);
  const std::int64_t pos = FMovFile->Size();
  if (pos < 0 || FMovFile->WriteNBytes(pos, kMoveEntrySize, b, false) != 0)
    throw EVuvEngine(engine::errWriteFile, FMoveFileName);
  FOwnMoves.push_back(pos);
}

void TVuvLockFile::WriteKeptMoves() {
  // Called under the header mutex, with the header read when it was taken: a session alone
  // at the table writes no moves, since every session that logs in later reads only the
  // moves made after its log-in (and none can log in while the mutex is held).
  if (FKeptMoves.empty() || (!FMovFile && !LoggedIn()) || FTableLockData.SessionCount <= 1) {
    FKeptMoves.clear();
    return;
  }
  if (!FMovFile) OpenMoveFile(true);
  const std::int64_t pos = FMovFile->Size();
  const auto bytes = static_cast<std::int32_t>(FKeptMoves.size());
  if (pos < 0 || FMovFile->WriteNBytes(pos, bytes, FKeptMoves.data(), false) != 0)
    throw EVuvEngine(engine::errWriteFile, FMoveFileName);
  for (std::int64_t at = pos; at < pos + bytes; at += kMoveEntrySize) FOwnMoves.push_back(at);
  FKeptMoves.clear();
}

bool TVuvLockFile::ReadRecordMove(std::int32_t& FromRecNo, std::int32_t& ToRecNo) {
  if (!MoveFileAtHand()) return false;
  const std::int64_t size = FMovFile->Size();
  while (FMovePos + kMoveEntrySize <= size) {
    while (!FOwnMoves.empty() && FOwnMoves.front() < FMovePos) FOwnMoves.erase(FOwnMoves.begin());
    if (!FOwnMoves.empty() && FOwnMoves.front() == FMovePos) {
      FOwnMoves.erase(FOwnMoves.begin());
      FMovePos += kMoveEntrySize;
      continue;
    }
    std::uint8_t b[kMoveEntrySize];
    if (FMovFile->ReadNBytes(FMovePos, kMoveEntrySize, b, false) != 0) return false;
    ToRecNo = ZazMemory::ReadInt32(b, 0);
    FromRecNo = ZazMemory::ReadInt32(b, 4);
    FMovePos += kMoveEntrySize;
    return true;
  }
  return false;
}
