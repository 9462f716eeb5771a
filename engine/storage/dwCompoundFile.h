#pragma once
// The single-file database container: a tree of directories and files stored in 8192-byte
// tiles of one container file (".tdbd"), chained through a table of successors, offered to
// the engine as a file system (ZazCompoundFileIntf).
//
// Layout (little-endian): tile 0 starts with the header (magic, version, tile size, tile
// count, root-directory size, free-list head, change counter; the lock bytes at 768 to 777),
// the chain table (one Int32 successor per tile) starts at byte 1024; the header and the
// chain table form the master file (tile 0 and further chained tiles). The root directory
// starts at tile 1. A directory is a sequence of 109-byte entries.
//
// One ZazCompoundFileImpl exists per container file and process; every interface that opens
// the file with shared access joins it. Processes take turns through byte-range locks on
// the lock bytes: a reader holds one of them, a writer all ten. A change counter in the
// header, raised once per physical write lock, tells a process that its cached tiles are
// stale. Modified tiles reach the container file when the process gives its physical write
// lock up: the housekeeping thread does that about 50 ms after the last client write lock
// of the process ended, or at the close of a file's last handle or of the container.
// An operation that cannot take the container's lock within its tries, another process
// keeping it, fails with the last error 33 (os::errLockViolation): busy, a later try may
// succeed. An open refused by another open's share mode fails with 32, as on the disk.
//
// A commit is all-or-nothing: the tiles it writes are gathered first, written to a journal
// beside the container ("<container>.tdbj": Int32 magic, Int32 count, count times Int32 tile
// and the tile's bytes, Int32 magic xor count), and only then into the container; the
// journal goes once they are there. A process killed in the middle leaves either an
// incomplete journal (the container untouched) or a complete one, which the next process
// that takes a physical lock writes into the container again before it reads anything.
// A durable commit (flushFile) syncs the journal before the container is written and the
// container before the journal goes.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/storage/ZazCriticalSection.h"
#include "engine/storage/ZazFileSystem.h"

constexpr std::uint32_t kCompoundFileMagic = 0x39E47581;
constexpr std::uint32_t kCompoundFileVersion = 1;
constexpr std::int32_t kCompoundTileSize = 8192;
constexpr std::int32_t kCompoundDirEntrySize = 109;
constexpr std::int32_t kCompoundNameMax = 79;  // ANSI characters of a name
constexpr std::int32_t kCompoundNoTile = -1;
constexpr std::int32_t kCompoundDeletedTile = INT32_MIN;
constexpr std::int64_t kCompoundLockStart = 768;
constexpr std::int64_t kCompoundLockCount = 10;
// Share marks of the files inside the container, as lock bytes of the container file far
// above the header's: a mutex byte at kCompoundShareStart, then one group of four blocks
// (read access, write access, deny read, deny write) of kCompoundShareSlots bytes per file,
// chosen by a hash of the file's path. A process holds one byte of a block for a mark that
// one of its opens of the file holds.
constexpr std::int64_t kCompoundShareStart = std::int64_t(1) << 61;
constexpr std::int64_t kCompoundShareSlots = 256;
constexpr std::int64_t kCompoundShareGroups = std::int64_t(1) << 48;
// The length of a new container file.
constexpr std::int64_t kCompoundNewFileSize = kCompoundTileSize + kCompoundDirEntrySize;

// Raised by the container for its own conditions (code 0).
class EdwCompoundFileError : public Exception {
 public:
  EdwCompoundFileError(std::int16_t ACode, String Message) : Exception(std::move(Message)), FCode(ACode) {}
  static EdwCompoundFileError CreateVuvFmt(std::int16_t ACode, std::u16string_view Msg,
                                           std::initializer_list<FormatArg> Args) {
    return EdwCompoundFileError(ACode, Format(Msg, Args));
  }
  std::int16_t Code() const { return FCode; }

 private:
  std::int16_t FCode;
};

// Called for every defect the consistency check finds: the owner's path and the message.
using ZazCompoundFileDefectEvent = std::function<void(const String& FilePath, const String& Msg)>;

enum ZazPhysicalLockType { pltNone, pltRead, pltWrite };

enum ZazFilePageFlag : std::uint8_t {
  fpfUnused = 1,
  fpfNew = 2,       // no tile allocated yet
  fpfModified = 4,
  fpfLocked = 8,    // never discarded
};

// A cached tile of one virtual file.
struct ZazTileSlot {
  std::int32_t TileNo = kCompoundDeletedTile;
  std::int64_t StartPos = 0;
  std::uint8_t Flags = fpfUnused;
  std::unique_ptr<std::uint8_t[]> Data;
  ZazTileSlot* Next = nullptr;   // towards newer slots
  ZazTileSlot* Prev = nullptr;   // towards older slots
  ZazTileSlot* Other = nullptr;  // hash chain
};

// One directory entry as held in memory.
struct ZazDirEntry {
  AnsiString Name;
  std::uint8_t Flags = 0;
  std::int64_t Size = 0;
  double Created = 0;
  double Changed = 0;
  std::int32_t StartTile = kCompoundNoTile;
  bool used() const { return !Name.empty(); }
  bool isDirectory() const { return (Flags & 1) != 0; }
};

class ZazCompoundFileImpl;
class ZazVirtualDirectory;

// One open file or directory of the container, with its cached tiles.
class ZazVirtualFile {
 public:
  static constexpr int kHashChains = 100;
  ZazVirtualFile(ZazCompoundFileImpl* CompoundFile, ZazVirtualDirectory* Directory, std::int32_t DirIndex,
                 std::int32_t StartPageNo, std::int64_t Size, int Depth, const String& Path);
  virtual ~ZazVirtualFile();
  ZazVirtualFile(const ZazVirtualFile&) = delete;
  ZazVirtualFile& operator=(const ZazVirtualFile&) = delete;

  std::int64_t Size();
  std::int32_t StartPageNo();
  // Reads up to Count bytes at Pos, never past the size; 0 for a position outside it.
  std::int32_t Read(std::int64_t Pos, void* Data, std::int32_t Count);
  // Writes Count bytes at Pos into cached tiles; 0 for a position beyond the size.
  std::int32_t Write(std::int64_t Pos, const void* Data, std::int32_t Count);
  // Cuts or extends the chain to Size (the physical write lock is held).
  void SetSize(std::int64_t Size);
  // Writes new and modified tiles, oldest first, then the directory entry.
  virtual void Commit();
  bool HasPendingWrites() const;
  // Drops every cached tile (except locked ones) and the tile position cache.
  void DropSlots();
  // Start tile and size are to be read again from the directory entry.
  void Invalidate() { FSize = -1; ResetLookup(); }
  void ResetLookup() { FLookupIndex = -1; FLookupTile = kCompoundNoTile; }

  ZazVirtualDirectory* Directory() const { return FDirectory; }
  std::int32_t DirIndex() const { return FDirIndex; }
  int Depth() const { return FDepth; }
  const String& Path() const { return FPath; }
  std::int32_t FRefCount = 0;  // open handles
  // The share marks of this process's opens: how many opens hold each mark (read access,
  // write access, deny read, deny write) and the container file's lock byte the process
  // holds for it (-1: none).
  std::int32_t FMarkCounts[4] = {};
  std::int64_t FMarkBytes[4] = {-1, -1, -1, -1};
  std::int32_t FChildren = 0;  // open objects whose entries this directory holds
  bool FIsDirectory = false;

 protected:
  friend class ZazMasterFile;
  friend class ZazCompoundFileImpl;
  ZazTileSlot* FindSlot(std::int64_t StartPos) const;
  // The slot of the existing tile at StartPos (read from the container when not cached).
  ZazTileSlot* LoadSlot(std::int64_t StartPos);
  ZazTileSlot* TakeSlot(std::int64_t StartPos);
  void DiscardSlot(ZazTileSlot* Slot);
  void Unhash(ZazTileSlot* Slot);
  void WriteSlot(ZazTileSlot* Slot);
  // Writes every new or modified slot; with Discard, drops the unlocked slots afterwards.
  void CommitSlots(bool Discard);
  void LoadSize();

  ZazCompoundFileImpl* FCompoundFile;
  ZazVirtualDirectory* FDirectory;
  std::int32_t FDirIndex;
  std::int32_t FStartPageNo;
  std::int64_t FSize;
  int FDepth;
  String FPath;
  ZazTileSlot* FLastPageSlot = nullptr;  // newest
  ZazTileSlot* FFirstPageSlot = nullptr;  // oldest
  ZazTileSlot* FPageSlotHashList[kHashChains] = {};
  std::vector<std::unique_ptr<ZazTileSlot>> FSlots;
  std::int32_t FSlotsInUse = 0;
  bool FCommitting = false;
  // The last tile looked up by position: the chain index and its tile, so that reading a
  // file from its start to its end follows each link once.
  std::int64_t FLookupIndex = -1;
  std::int32_t FLookupTile = kCompoundNoTile;
};

// The header and the chain table.
class ZazMasterFile : public ZazVirtualFile {
 public:
  explicit ZazMasterFile(ZazCompoundFileImpl* CompoundFile);
  // The tile holding chain index Index of File (following the chain from its start).
  std::int32_t CalcTileNo(ZazVirtualFile& File, std::int64_t Index);
  std::int32_t Successor(std::int32_t Tile);
  void SetSuccessor(std::int32_t Tile, std::int32_t Next);
  std::uint8_t* Header();
  void MarkHeaderModified();
  std::int32_t HeaderInt(int Offset);
  void SetHeaderInt(int Offset, std::int32_t Value);
  // Appends a tile at the end of the container to the master file's own chain.
  void Grow();
  std::int64_t AllocatedLength();
  void Commit() override;
  void ReadHeaderTile();
  std::int32_t FMasterTiles = 1;  // tiles of the master file's own chain
  std::int64_t FChainSteps = 0;   // links followed by CalcTileNo (for inspection)
};

class ZazVirtualDirectory : public ZazVirtualFile {
 public:
  using ZazVirtualFile::ZazVirtualFile;
  std::int32_t EntryCount();
  ZazDirEntry ReadEntry(std::int32_t Index);
  void WriteEntry(std::int32_t Index, const ZazDirEntry& Entry);
  // The index of the first entry from From whose name matches Pattern (wildcards "*" and
  // "?", ASCII case ignored; the empty pattern finds a free entry); -1 when none does.
  std::int32_t FindEntry(const AnsiString& Pattern, std::int32_t From = 0, bool Wildcards = false);
  // Puts Entry into the first free entry or appends it; its index.
  std::int32_t AddEntry(const ZazDirEntry& Entry);
  void DeleteEntry(std::int32_t Index);
  // Rewrites start tile and size (with the change time) when either differs.
  void UpdateEntry(std::int32_t Index, std::int32_t StartTile, std::int64_t Size);
  bool HasUsedEntries();
  void Commit() override;
};

class ZazCompoundFileImpl;

// The thread that gives idle physical locks up.
class ZazCompoundFileThread {
 public:
  explicit ZazCompoundFileThread(ZazCompoundFileImpl* CompoundFile);
  ~ZazCompoundFileThread();
  void Stop();
  // Wakes the thread for one round and waits until it has run it (or has ended).
  void Tick();
  bool Finished() const { return FFinished; }
  std::exception_ptr Error() const { return FError; }

 private:
  void Run();
  ZazCompoundFileImpl* FCompoundFile;
  std::mutex FMutex;
  std::condition_variable FWake;
  std::condition_variable FDone;
  bool FStop = false;
  std::uint64_t FRequested = 0;
  std::uint64_t FRounds = 0;
  std::atomic<bool> FFinished{false};
  std::exception_ptr FError;
  std::thread FThread;
};

class ZazCompoundFileImpl {
 public:
  ZazCompoundFileImpl(const String& FileName, bool ReadOnly, bool Exclusive, ZazFileSystem* Host);
  ~ZazCompoundFileImpl();
  ZazCompoundFileImpl(const ZazCompoundFileImpl&) = delete;
  ZazCompoundFileImpl& operator=(const ZazCompoundFileImpl&) = delete;

  // The wait between two rounds of every housekeeping thread started afterwards; 0 or less:
  // rounds run only when asked for (HousekeepingTick). 50 ms unless changed.
  static void SetHousekeepingInterval(std::int32_t Milliseconds);
  static std::int32_t HousekeepingInterval();

  std::int32_t RegisterClient();
  // Gives the client number back; answers true when it was the last one.
  bool UnregisterClient(std::int32_t ClientHdl);
  void Open(std::int32_t ClientHdl);
  void Close(std::int32_t ClientHdl);
  bool IsOpen() const { return FHandle >= 0; }

  bool BeginRead(std::int32_t ClientHdl);
  bool BeginWrite(std::int32_t ClientHdl);
  void EndRead(std::int32_t ClientHdl);
  void EndWrite(std::int32_t ClientHdl);
  // One housekeeping round, run by the thread (and waited for).
  void HousekeepingTick();
  // The round itself: gives an idle physical lock up when the lock can be entered at once.
  void HousekeepingRound();

  // The share marks (bit 0 read access, 1 write access, 2 deny read, 3 deny write) of an open
  // with Mode, the platform's access and share bits. Share mode 0 (compatibility) denies
  // nothing here: the engine names the share mode of every file it keeps open in a container,
  // and the container's own copies and checks open files with 0 beside other opens.
  static std::uint8_t ShareMarksOf(std::int32_t Mode);
  // Takes the marks of a new open of File (under a client lock): false, with nothing taken,
  // when an open of this process or of another one conflicts with them.
  bool TakeShareMarks(ZazVirtualFile* File, std::uint8_t Marks);
  void GiveShareMarks(ZazVirtualFile* File, std::uint8_t Marks);
  // Whether another process has the file of Path open (under a client lock).
  bool OpenElsewhere(const String& Path);

  void ExportFile(const String& FilePath, const String& Target, std::int32_t ClientHdl);
  void ExportFiles(const String& Mask, const String& DirName, bool Recurse, std::int32_t ClientHdl);
  std::int32_t PerformCheck(const ZazCompoundFileDefectEvent& OnCompoundFileDefect, std::int32_t ClientHdl);

  const String& FileName() const { return FFileName; }
  bool ReadOnly() const { return FReadOnly; }
  bool Exclusive() const { return FExclusive; }
  ZazPhysicalLockType PhysicalLockType() const { return FPhysicalLockType; }
  std::int32_t LockPosition() const { return FLockPosition; }
  std::int32_t ClientCount() const;

  // --- used by the interface, under a client lock ---
  ZazFileSystem& Host() { return *FHost; }
  std::int32_t Handle() const { return FHandle; }
  ZazMasterFile& Master() { return *FMasterFile; }
  ZazVirtualDirectory& Root() { return *FRootDir; }
  ZazCriticalSection& CriticalSection() { return FCriticalSection; }
  // The directory of Path (its components from the root); null when unresolved.
  ZazVirtualDirectory* ResolveDir(const String& DirPath);
  // The object of entry Index of Dir (made when not open yet).
  ZazVirtualFile* ObjectOf(ZazVirtualDirectory* Dir, std::int32_t Index);
  ZazVirtualFile* FindObject(ZazVirtualDirectory* Dir, std::int32_t Index) const;
  void ReleaseObject(ZazVirtualFile* File);
  void FreeObject(ZazVirtualFile* File);
  bool HasOpenFiles() const;
  std::int32_t AllocateTile();
  void FreeChain(std::int32_t First);
  void TrimFreeTail();
  // After a chain was cut: trailing free tiles leave the container, everything pending is
  // committed and the container file is cut to the tiles in use.
  void SettleAfterCut();
  // Writes everything pending into the container, all or nothing (see the journal above);
  // Durable also syncs it to the disk.
  void Commit(bool Durable = false);
  // Commits what this process holds under its physical write lock and syncs the container
  // file to the disk: false when that fails.
  bool SyncToDisk();
  // Commits what this process holds under its physical write lock, without a sync.
  void CommitPending();
  // While held (counted), the housekeeping thread commits nothing: a table writing its pages
  // into the container holds it from the first page to its own commit, so that no commit
  // takes half of them. Takes no lock (the page cache's lock may be held meanwhile).
  void HoldCommits() { FHeldCommits.fetch_add(1); }
  void ReleaseCommits() { FHeldCommits.fetch_sub(1); }
  // While a transaction over several tables commits, every commit of this process waits
  // (counted): the tables' pages and the deletes of their logs reach the container in one
  // commit, made when the last hold ends, so a crash leaves all of them or none. The physical
  // write lock, once taken, is kept meanwhile. EndTransactionHold answers false when that
  // commit failed.
  void BeginTransactionHold();
  bool EndTransactionHold();
  void Refresh();
  void ReadTile(std::int32_t Tile, std::uint8_t* Data, std::int32_t StartTile);
  void WriteTile(std::int32_t Tile, const std::uint8_t* Data, std::int32_t StartTile);
  std::int32_t TileCount();
  void CheckTile(std::int32_t Tile, const ZazVirtualFile* File);
  [[noreturn]] void Damaged(const String& What);
  std::int32_t TileSize() const { return FTileSize; }
  String FDelimiter = u"\\";
  int FProcessId;  // the process that made the object (a forked child never joins it)

 private:
  friend class ZazCompoundFileThread;
  std::int32_t TakePhysicalLock(ZazPhysicalLockType Type);
  // The first lock byte of the share-mark group of the file of Path.
  static std::int64_t MarkGroupOf(const String& Path);
  // Whether another process holds a byte of the block of marks at Block; Own is the byte
  // this process holds there (-1: none), left out of the question.
  bool OthersHoldMark(std::int64_t Block, std::int64_t Own);
  // One attempt at TakeShareMarks' cross-process part: true when taken.
  bool TryShareMarks(ZazVirtualFile* File, std::uint8_t Marks);
  void GiveUpPhysicalLock();
  void ReleaseIdleLock();
  bool AnyClientWrite() const;
  bool AnyClientRead() const;
  bool AnyClientLock() const;
  void RaiseThreadError();
  void StartThread();
  void StopThread(bool Raise);
  void CloseFile();
  std::pair<std::int16_t, std::int16_t>& Slot(std::int32_t ClientHdl);
  String JournalName() const;
  // Writes the gathered tiles through the journal into the container.
  void WriteThrough(bool Durable);
  // A journal left by a process that died while committing is written into the container
  // (complete) or dropped (incomplete); called with a physical lock just taken.
  void RecoverJournal();

  String FFileName;
  ZazFileSystem* FHost;
  std::int32_t FHandle = -1;
  std::int32_t FTileSize = kCompoundTileSize;
  bool FReadOnly;
  bool FExclusive;
  ZazMasterFile* FMasterFile = nullptr;
  ZazVirtualDirectory* FRootDir = nullptr;
  std::vector<std::unique_ptr<ZazVirtualFile>> FVirtualFiles;
  std::vector<std::pair<std::int16_t, std::int16_t>> FLocks;
  std::int32_t FLockPosition = static_cast<std::int32_t>(kCompoundLockStart);
  ZazPhysicalLockType FPhysicalLockType = pltNone;
  std::int32_t FCounter = 0;  // the change counter the cached tiles belong to
  std::unique_ptr<ZazCompoundFileThread> FCompoundFileThread;
  ZazCriticalSection FCriticalSection;
  std::exception_ptr FPendingThreadError;
  // Tiles written since the last commit went through, by tile number: reads see them first.
  struct PendingTile {
    std::unique_ptr<std::uint8_t[]> Data;
    std::int32_t StartTile = 0;  // of the file it belongs to (for messages)
  };
  std::map<std::int32_t, PendingTile> FPendingTiles;
  // The container file was written since it was last synced to the disk.
  bool FUnsynced = false;
  std::atomic<int> FHeldCommits{0};
  // Transaction holds (under the critical section), and whether a cut of the container file
  // waits for the commit that ends them.
  int FTransactionHolds = 0;
  bool FCutWaits = false;
};

// The container as a file system: one per user of the container.
class ZazCompoundFileIntf : public ZazFileSystem {
 public:
  ZazCompoundFileIntf() = default;
  explicit ZazCompoundFileIntf(const String& FileName) : FFileName(FileName) {}
  ~ZazCompoundFileIntf() override;

  // Whether FileName is a container: true also when it cannot be opened.
  static bool IsCompoundFile(const String& FileName);
  static bool IsCompoundFile(const String& FileName, ZazFileSystem& Host);
  // The operating-system file system the container file lives in (the process's plain one
  // unless set; set before Open).
  void SetHostFileSystem(ZazFileSystem* Host) { FHost = Host; }

  void NewFile();
  void Open() override;
  void Close() override;
  bool HasOpenFiles() const;

  bool BeginRead();
  bool BeginWrite();
  void EndRead();
  void EndWrite();

  void Compress();
  void ExportFile(const String& FilePath, const String& Target);
  void ExportFiles(const String& Mask, const String& DirName, bool Recurse);
  std::int32_t PerformCheck(const ZazCompoundFileDefectEvent& OnCompoundFileDefect = nullptr);

  String BaseDirectory() const override { return u"\\"; }
  std::int32_t PageSize() const override { return FPageSize; }
  void SetPageSize(std::int32_t Value) override { FPageSize = Value; }
  void SetLastErrorCode(std::int32_t Code) override;
  bool SupportsExclusiveFiles() override { return false; }
  std::int32_t GetLastError() override;
  std::int32_t CreateFile(const String& FilePath) override;
  std::int32_t OpenFile(const String& FilePath, std::int32_t Mode) override;
  std::int32_t FileRead(std::int32_t Handle, std::int64_t Pos, void* Data, std::int32_t Count) override;
  std::int32_t FileWrite(std::int32_t Handle, std::int64_t Pos, const void* Data, std::int32_t Count) override;
  std::int64_t GetFileSize(std::int32_t Handle) override;
  void SetFileSize(std::int32_t Handle, std::int64_t Size) override;
  bool EndOfFile(std::int32_t Handle, std::int64_t Pos) override;
  void CloseFile(std::int32_t Handle) override;
  std::int32_t LockFile(std::int32_t Handle, std::int64_t StartPos, std::int64_t EndPos, bool WriteLock) override;
  void UnlockFile(std::int32_t Handle, std::int64_t StartPos, std::int64_t EndPos, bool WriteLock) override;
  bool CreateDir(const String& DirPath) override;
  bool RemoveDir(const String& DirPath) override;
  bool FindFirstFile(const String& Path, std::int32_t Attr, ZazFindFileRec& FindFileRec) override;
  bool FindNextFile(ZazFindFileRec& FindFileRec) override;
  void FindFileClose(ZazFindFileRec& FindFileRec) override;
  bool DeleteFile(const String& FileName) override;
  // Closes and deletes under the container's write lock, which the opens of other processes
  // wait behind: none of them opens the file between the close and the delete.
  bool closeAndDeleteFile(std::int32_t Handle, const String& FileName) override;
  std::int32_t Clear() override { return 0; }
  bool RenameFile(const String& OldName, const String& NewName) override;
  String ExpandFileName(const String& FileName) override;
  bool ForcePath(const String&) override { return true; }

  // Inspection.
  std::int32_t PageCount();
  std::int32_t FreePagesCount();
  std::int32_t FileMode() const { return (FReadOnly ? 0 : 2) | (FExclusive ? 0 : 0x40); }
  bool IsOpen() const { return FCompoundFileImpl != nullptr; }
  void GetPageData(std::int32_t PageNo, void* Data);
  std::int32_t GetFirstPageNo(const String& FilePath);
  std::int32_t GetFreeListPage();
  std::int32_t GetSuccessorPage(std::int32_t PageNo);

  const String& FileName() const { return FFileName; }
  void SetFileName(const String& Value) { FFileName = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool SharedAccess() const { return FSharedAccess; }
  void SetSharedAccess(bool Value);
  const String& Delimiter() const { return FDelimiter; }
  ZazCompoundFileImpl* Impl() const { return FCompoundFileImpl; }
  // Commits the tiles of the container and syncs the container file (the handle is not
  // looked at: the container is one file underneath).
  bool flushFile(std::int32_t Handle) override;
  // A create, rename or delete inside the container is made durable the same way.
  bool syncFolderOf(const String& FileName) override;
  std::int32_t ClientHdl() const { return FClientHdl; }

 private:
  ZazFileSystem& host();
  void CheckOpen(bool ForWriting);
  ZazVirtualFile* FileOf(std::int32_t Handle);
  std::int32_t AddHandle(ZazVirtualFile* File, std::uint8_t Marks);
  // Splits a path into its directory and name; the directory object, null when missing.
  ZazVirtualDirectory* SplitPath(const String& Path, AnsiString& Name);
  bool FindFrom(ZazVirtualDirectory* Dir, const AnsiString& Pattern, std::int32_t From, ZazFindFileRec& Rec);

  ZazCompoundFileImpl* FCompoundFileImpl = nullptr;
  std::int32_t FClientHdl = 0;
  bool FReadOnly = false;
  bool FExclusive = false;
  bool FSharedAccess = true;
  std::vector<ZazVirtualFile*> FFileHandles;
  std::vector<std::uint8_t> FHandleMarks;  // the share marks each handle holds
  std::int32_t FPageSize = kCompoundTileSize;
  String FFileName;
  String FDelimiter = u"\\";
  ZazFileSystem* FHost = nullptr;
};
