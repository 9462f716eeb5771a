#pragma once
// The process-wide page cache. Every paged file of the engine is opened once per process as
// a storage, whatever number of tables and sessions use it; its tiles (the file system's
// page size) are cached in entries, kept modified until a client flushes them, enciphered on
// their way to the file and deciphered on their way in. A file's user sees it through a
// client storage: pages of the client's page size, reached through page cursors.
//
// One re-entrant lock guards the manager's lists, every storage's chains and counts and every
// entry's lock count and client handle. Reads and writes through a cursor that holds a valid
// entry take no lock; the table layer keeps other threads off a storage while it is flushed,
// undone or invalidated. Between processes only the files are shared.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/storage/VuvPageJournal.h"
#include "engine/storage/ZazCryptor.h"
#include "engine/storage/ZazFileSystem.h"
#include "engine/storage/ZazUtils.h"
#include "platform/rtl/RtlString.h"
#include "platform/rtl/SysUtils.h"

class TVuvPageManager;
class TVuvClientStorage;

// The manager's lock: exclusive, and re-entrant for the thread that holds it. Most processes
// reach the cache from one thread, so the lock is biased: the first thread that takes it gets
// the bias, and takes and leaves it afterwards with plain stores and loads, with no atomic
// read-modify-write and no call into the system. The first time another thread asks for it,
// that thread takes the bias away for good: it clears the flag, makes every running thread of
// the process pass a full memory barrier (membarrier), and waits until the biased thread is
// outside; from then on every thread takes the lock with one compare-and-swap and leaves it
// with one store. A thread that finds it held spins a little, then yields and sleeps in short
// steps until it is free (the holder wakes nobody). Where the system offers no such barrier,
// the lock is never biased.
class TVuvCacheLock {
 public:
  void lock() {
    const std::uintptr_t me = self();
    if (FOwner.load(std::memory_order_relaxed) == me) {
      ++FDepth;
      return;
    }
    if (FBiasOwner.load(std::memory_order_relaxed) == me && enterBiased()) {
      FOwner.store(me, std::memory_order_relaxed);
      FDepth = 1;
      return;
    }
    lockShared(me);
    FOwner.store(me, std::memory_order_relaxed);
    FDepth = 1;
  }
  void unlock() {
    VUV_INVARIANT(FDepth > 0 && FOwner.load(std::memory_order_relaxed) == self());
    if (--FDepth > 0) return;
    FOwner.store(0, std::memory_order_relaxed);
    if (FHeldBiased) {
      FHeldBiased = false;
      FBiasedInside.store(false, std::memory_order_release);
    } else {
      FState.store(0, std::memory_order_release);
    }
  }

 private:
  // A number that tells the calling thread apart from every other running thread.
  static std::uintptr_t self() {
    static thread_local char tag;
    return reinterpret_cast<std::uintptr_t>(&tag);
  }
  // The biased thread's way in: announce itself, then look whether the bias still holds. The
  // store may pass the load only in the processor, never in the compiler; the barrier of a
  // thread that takes the bias away orders the two (either that thread sees the announcement
  // and waits, or this one sees the bias gone and takes the shared way).
  bool enterBiased() {
    FBiasedInside.store(true, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (FBiased.load(std::memory_order_relaxed)) {
      FHeldBiased = true;
      return true;
    }
    FBiasedInside.store(false, std::memory_order_release);
    return false;
  }
  // The shared way in: the compare-and-swap, then the bias taken away (another thread had it)
  // or given to this thread (nobody ever had it).
  void lockShared(std::uintptr_t Me);
  void lockContended();
  void revokeBias();

  // 0 free, 1 held (the shared way).
  std::atomic<int> FState{0};
  std::atomic<std::uintptr_t> FOwner{0};
  int FDepth = 0;
  // The thread holding the bias (0: none yet; 1: taken away, never given again), whether the
  // bias holds, and whether the biased thread is inside or on its way in.
  std::atomic<std::uintptr_t> FBiasOwner{0};
  std::atomic<bool> FBiased{false};
  std::atomic<bool> FBiasedInside{false};
  // Whether the holder came in the biased way; read and written by the holder only.
  bool FHeldBiased = false;
};

// Errors of the page cache: a context, ": " and a reason.
class EVuvPageManager : public Exception {
 public:
  using Exception::Exception;
};
class EVuvPMStorageNotFound : public EVuvPageManager {
 public:
  using EVuvPageManager::EVuvPageManager;
};
class EVuvPMStorageAccessDenied : public EVuvPageManager {
 public:
  using EVuvPageManager::EVuvPageManager;
};

// A named file system registered with the manager; owns the file system.
struct TVuvFileSystemEntry {
  String FName;
  std::unique_ptr<ZazFileSystem> FFileSystem;
  std::int32_t FReferenceCounter = 0;
};

// The memory of cache entries: taken from blocks of many entries of one size and given back
// for the next entry of that size, so that a new page costs no call of the general allocator
// (whose large requests first sort every small block freed since the last one). Memory given
// back stays for reuse; the cache limit counts the entries that hold it.
struct TVuvTileMemoryDeleter {
  std::int32_t Size = 0;
  void operator()(std::uint8_t* Memory) const;
};
std::unique_ptr<std::uint8_t[], TVuvTileMemoryDeleter> takeTileMemory(std::int32_t Size);

// One cache entry: the plain bytes of U consecutive tiles of one storage.
class TVuvStoragePage {
 public:
  // The unit in which a modified entry keeps track of its changes: the memory page of the
  // operating system, so that a flush that writes only some blocks of an entry writes whole
  // pages of the system's file cache.
  static constexpr std::int32_t kChangeBlockShift = 12;
  static constexpr std::int32_t kChangeBlock = 1 << kChangeBlockShift;
  // Notes that the bytes From..From+Count-1 of the entry change (at least the block of From).
  void NoteChange(std::int32_t From, std::int32_t Count) {
    const auto first = static_cast<std::uint32_t>(From) >> kChangeBlockShift;
    const auto last = static_cast<std::uint32_t>(From + std::max(Count, 1) - 1) >> kChangeBlockShift;
    if (last >= 64) {
      FChangedBlocks = ~std::uint64_t{0};
      return;
    }
    FChangedBlocks |= ((std::uint64_t{2} << last) - 1) & ~((std::uint64_t{1} << first) - 1);
  }

  TVuvPageManager* FPageManager = nullptr;
  std::unique_ptr<std::uint8_t[], TVuvTileMemoryDeleter> FMemory;
  std::int32_t FMemorySize = 0;
  std::int32_t FStorageHdl = 0;
  std::int32_t FTileNo = 0;
  // 0 clean; a positive client handle: modified by that client; -1 obsolete.
  std::int32_t FClientHdl = 0;
  std::int32_t FLocks = 0;
  TVuvStoragePage* FNextInHash = nullptr;
  TVuvStoragePage* FNextModified = nullptr;
  // The manager's list of entries that may have become clean and free of cursors since the
  // last recount (see TVuvPageManager::noteFreeable).
  TVuvStoragePage* FPrevFreeable = nullptr;
  TVuvStoragePage* FNextFreeable = nullptr;
  bool FFreeableListed = false;
  // The blocks of kChangeBlock bytes changed since the entry was last clean (bit k: the block
  // at k * kChangeBlock; the last bit stands for every block from there on). A flush writes
  // the entry from its first changed block to its last: the bytes around them are the file's.
  std::uint64_t FChangedBlocks = 0;
  // Whether the entry's bytes may differ from the file's where it changed nothing: it was
  // made in memory, or read from a file that ended inside it. Its next write is whole.
  bool FUnlikeFile = false;
};

// One open file of the process.
class TVuvStorage {
 public:
  String FName;
  // CollateNameHash of FName: an opener passes over storages of other hashes unasked.
  std::uint64_t FNameHash = 0;
  ZazFileSystem* FFileSystem = nullptr;
  // The serial number of the file system (ZazFileSystem::Serial): a storage is shared only
  // with an opener of the same name through the very same file-system object.
  std::uint64_t FFileSystemSerial = 0;
  bool FReadOnly = false;
  bool FExclusive = false;
  std::int32_t FFileHdl = -1;
  std::unique_ptr<TVuvEncryption> FEncryption;
  // Whether FEncryption changes the bytes: tiles are enciphered on their way to the file and
  // deciphered on their way in only then.
  bool FEnciphered = false;
  std::int32_t FTileCount = 0;
  // No more tiles than this are on the disk (-1: not known). A flush cuts the file only when
  // this storage itself put tiles there beyond FTileCount (it lowered the count, or wrote past
  // it directly), so that flushing a file that did not shrink does not ask the file system for
  // its size, and a count that fell behind the file (another process grew it, and this one
  // could not read the size again) never cuts that process's tiles.
  std::int32_t FTilesAtMost = -1;
  // The file's length in bytes when its tiles were last counted from it (-1: not known). The
  // engine writes whole tiles only: a length that ends inside a tile tells of a file cut short,
  // whose missing bytes read as zeros.
  std::int64_t FFileBytes = -1;
  std::int32_t FPageSize = 0;
  std::int32_t FRefCounter = 0;
  // The tile hash: a power of two of chains, at least 64, an entry starting at tile n in chain
  // n mod length. It grows fourfold when it holds more than two entries a chain, so that a
  // look-up stays short however large the file grows in the cache.
  std::vector<TVuvStoragePage*> FCachedPages;
  // The chain of tile TileNo: n mod length, taken as a mask since the length is a power of two.
  std::size_t chainOf(std::int32_t TileNo) const {
    return static_cast<std::uint32_t>(TileNo) & (FCachedPages.size() - 1);
  }
  std::int32_t FEntryCount = 0;
  // The next miss on the first entry reads ahead as a forward walk from there would (see
  // TVuvClientStorage::ReadOnFromStart); cleared by that miss.
  bool FReadOnFromStart = false;
  TVuvStoragePage* FFirstModifiedPage = nullptr;
  // The page journal of the file (see TVuvPageJournal); none: a flush writes in place only.
  std::unique_ptr<TVuvPageJournal> FJournal;
};

class TVuvPageManager {
 public:
  TVuvPageManager();
  ~TVuvPageManager();
  TVuvPageManager(const TVuvPageManager&) = delete;
  TVuvPageManager& operator=(const TVuvPageManager&) = delete;

  // Adds CacheSize KB to the cache limit.
  void RegisterClient(std::int32_t ClientHdl, std::int32_t CacheSize);
  // Subtracts CacheSize KB (not below 0) and trims the cache.
  void UnregisterClient(std::int32_t ClientHdl, std::int32_t CacheSize);

  bool AddFileSystem(const String& Name, std::unique_ptr<ZazFileSystem> FileSystem);
  ZazFileSystem* GetFileSystem(const String& Name);
  void ReleaseFileSystem(ZazFileSystem* FileSystem);

  TVuvStoragePage* ReadStorageTile(std::int32_t ClientHdl, std::int32_t StorageHdl, std::int32_t TileNo,
                                   std::int32_t TileCount);
  TVuvStoragePage* NewStorageTile(std::int32_t ClientHdl, std::int32_t StorageHdl, std::int32_t TileNo,
                                  std::int32_t TileCount);
  // Opens the storage's file afresh with the storage's own mode, keeping its locks; raises
  // EVuvPageManager ("Updating storage ...") and keeps the old handle when that fails.
  void UpdateStorageDir(std::int32_t StorageHdl);
  // Attaches a message log that receives the context of every error raised and the note of
  // a cache that stays over its limit; none is attached unless set.
  void SetLog(std::function<void(const String& Message)> Log);

  std::int64_t CacheLimit() const { return FCacheLimit; }
  std::int64_t CacheSize() const { return FCacheSize; }
  // Whether the cache holds its limit or more although it gives back what it can: what is
  // left over is modified or held, so only a flush makes room.
  bool OverLimit();
  // The number of entries in the free pool.
  std::int32_t PoolCount() const;
  TVuvCacheLock& CriticalSection() { return FCriticalSection; }
  TVuvStorage* Storage(std::int32_t StorageHdl) const;
  // The number of storages open through the file system (a check that a session left none
  // open behind it).
  std::int32_t OpenStorageCount(const ZazFileSystem* FileSystem);

 private:
  friend class TVuvClientStorage;
  friend class TVuvStoragePageSite;

  TVuvStoragePage* takeFromPool(std::int32_t Size);
  void returnToPool(TVuvStoragePage* Entry);
  void freePoolEntries();
  void trimCache();
  void linkInHash(TVuvStorage& Storage, TVuvStoragePage* Entry);
  void unlinkFromHash(TVuvStorage& Storage, TVuvStoragePage* Entry);
  // Visits every entry of the storage; Keep answers whether it stays (else it goes to the
  // pool). Afterwards entries with a client handle of 0 or below leave the modified list.
  template <typename Rule>
  void sweep(TVuvStorage& Storage, Rule Keep);
  // Releases a cursor's hold on an entry; an obsolete entry that nobody holds goes to the pool.
  void releaseEntry(TVuvStoragePage* Entry);
  // Lists a cached entry that has just become clean and held by no cursor (its last cursor
  // left it, a flush wrote it, or it was fetched for a caller that holds no cursor). Every
  // such entry is on the list, so a recount visits the list instead of every entry of every
  // storage; an entry modified or taken again meanwhile stays listed and is passed over.
  void noteFreeable(TVuvStoragePage* Entry);
  void unlistFreeable(TVuvStoragePage* Entry);
  // The cached entry of tile TileNo (not obsolete), or none. Under the lock.
  TVuvStoragePage* findCached(TVuvStorage& Storage, std::int32_t TileNo) {
    for (TVuvStoragePage* e = Storage.FCachedPages[Storage.chainOf(TileNo)]; e; e = e->FNextInHash)
      if (e->FTileNo == TileNo && e->FClientHdl != -1) return e;
    return nullptr;
  }
  // ReadStorageTile under a lock the caller holds.
  TVuvStoragePage* fetchTile(TVuvStorage& Storage, std::int32_t StorageHdl, std::int32_t TileNo,
                             std::int32_t TileCount);
  void flushStorage(TVuvStorage& Storage);
  // The file's size at a flush before its pages are written (Writes: there are some): cut to
  // the tile count after this storage's own truncation, grown to it where the file system
  // grows files only through their size, else left alone. Raises EVuvPageManager when a size
  // to grow from cannot be read.
  void settleFileSize(TVuvStorage& Storage, std::int32_t T, bool Writes);
  // Writes the entries of FFlushOrder from the first one on (Next) in runs of neighbours;
  // Next counts the entries written.
  void writeOrder(TVuvStorage& Storage, const TVuvStoragePage* Header, std::int32_t T, std::int32_t U,
                  bool Encipher, std::size_t& Next);
  // Writes the Count modified entries (of consecutive tiles) with one write of the file
  // system, from the first entry's first changed block to the last entry's last one (see
  // changedBytes); each entry whose bytes of the write reached the file becomes clean and
  // counts on Next. Raises
  // EVuvPageManager when not all of them did. Encipher: the entries hold plain bytes, which
  // are enciphered for the write and deciphered after it (else they are enciphered already).
  void writeRun(TVuvStorage& Storage, TVuvStoragePage* const* Entries, std::size_t Count, std::int32_t T,
                std::int32_t U, bool Encipher, std::size_t& Next);
  // The bytes From..To-1 of a modified entry that its write takes: from its first changed
  // block to its last, or all of them (its bytes may differ from the file's elsewhere, or go
  // to the file enciphered).
  static void changedBytes(const TVuvStorage& Storage, const TVuvStoragePage& Entry, std::int32_t T,
                           std::int32_t& From, std::int32_t& To);
  // Enciphers (or deciphers) the entries of FFlushOrder in place, each tile a block.
  void cipherOrder(TVuvStorage& Storage, std::int32_t T, std::int32_t U, bool Encipher);
  // Whether the flush of FFlushOrder goes through the storage's page journal: it writes more
  // than one page of the file system, or it cuts the file besides writing a page.
  bool needsJournal(const TVuvStorage& Storage, std::int32_t T) const;
  // The most entries one write takes.
  static constexpr std::size_t kRunEntries = 64;
  void invalidateStorage(TVuvStorage& Storage);
  // The tile count from the file's size; JustOpened: the file was opened this moment, so the
  // size its open saw serves when the file system kept it.
  void tileCountFromFile(TVuvStorage& Storage, bool JustOpened = false);
  // Raises EVuvPageManager "Context: Reason", giving the context to the log.
  [[noreturn]] void raise(const String& Context, const String& Reason);

  std::vector<std::unique_ptr<TVuvFileSystemEntry>> FFileSystems;
  std::vector<std::unique_ptr<TVuvStorage>> FStorages;
  // The slots of FStorages in use (their indexes) by the name hash of their storage, so that
  // an opener asks only the storages it could share instead of every file open in the
  // process; and the empty slots, taken before the list grows.
  std::unordered_multimap<std::uint64_t, std::size_t> FStorageSlotsOfHash;
  std::vector<std::size_t> FEmptyStorageSlots;
  // Puts a storage into an empty slot (the list grows only when none is) and answers its handle.
  std::int32_t placeStorage(std::unique_ptr<TVuvStorage> Storage);
  // Frees the slot of the storage of handle StorageHdl.
  void dropStorage(std::int32_t StorageHdl);
  // The free pool by entry size, the most recently returned last.
  std::map<std::int32_t, std::vector<TVuvStoragePage*>> FTileCaches;
  // Owner of every entry, pooled or in use.
  std::unordered_map<TVuvStoragePage*, std::unique_ptr<TVuvStoragePage>> FEntries;
  std::int32_t FLastGeneration = 0;
  TVuvCacheLock FCriticalSection;
  std::int64_t FCacheLimit = 0;
  std::int64_t FCacheSize = 0;
  std::function<void(const String& Message)> FLog;
  // Head of the list of entries that may be given back (see noteFreeable); while it is empty,
  // a recount would find nothing to return.
  TVuvStoragePage* FFreeableList = nullptr;
  // The entries a flush writes, in order (kept to spare an allocation per flush).
  std::vector<TVuvStoragePage*> FFlushOrder;
  // The pieces of one write of a flush (kept, so that a write does not clear a run's worth of
  // pieces when it fills only those of its entries).
  std::array<ZazFileSystem::WritePiece, kRunEntries> FRunPieces{};
};

// The process-wide manager, made on first call.
TVuvPageManager* GetPageManager();

class TVuvStoragePageSite;

class TVuvClientStorage {
 public:
  TVuvClientStorage(TVuvPageManager* APageManager, ZazFileSystem* AFileSystem, std::int32_t AClientHdl,
                    ZazCryptor* ACryptor = nullptr);
  ~TVuvClientStorage();
  TVuvClientStorage(const TVuvClientStorage&) = delete;
  TVuvClientStorage& operator=(const TVuvClientStorage&) = delete;

  void Open(bool ReadOnly, bool Exclusive);
  void NewStorage();
  void Close();
  bool IsOpen() const { return FStorageHdl != 0; }
  // Tells the cache (open) that the pages after the first entry are read right after it, as
  // a data file's open reads on from its header into its definitions: the next miss on the
  // first entry reads the entries after it in the same call, as a forward walk reaching the
  // second entry would.
  void ReadOnFromStart();
  bool ReadOnly() const;
  bool Exclusive() const;
  const String& Name() const { return FName; }
  void SetName(const String& Value) { FName = Value; }
  std::int32_t ClientHdl() const { return FPageManClientHdl; }
  TVuvPageManager* PageManager() const { return FPageManager; }
  ZazFileSystem* FileSystem() const { return FFileSystem; }
  std::int32_t StorageHdl() const { return FStorageHdl; }
  std::int32_t ReadCount() const { return FReadCount; }

  std::int32_t PageSize() const { return FPageSize; }
  // Raises EVuvPageManager for a page size that the cache's entries cannot hold (see
  // HoldsPageSize): such pages would be read and written past their entry.
  void SetPageSize(std::int32_t APageSize);
  // Whether pages of APageSize bytes fit the cache's entries: at most one tile of the file
  // system and dividing it, or a whole number of tiles.
  bool HoldsPageSize(std::int32_t APageSize) const;
  std::int64_t Size() const;
  std::int32_t PageCount() const;
  void SetPageCount(std::int32_t APageCount);
  // The length of the file in bytes when its tiles were last counted from it (at the open,
  // after an invalidation), -1 when not known. Size() counts whole tiles.
  std::int64_t FileBytes() const;

  void Flush();
  // Whether pages of the storage wait for a flush.
  bool Modified() const;
  void Undo();
  void Invalidate();
  void UpdateDir();

  // Gives the open storage a page journal in the side file JournalName of the storage's file
  // system, unless it has one: from now on every flush that writes more than one page puts
  // their images into the journal first (see TVuvPageJournal). The journal stays with the
  // storage while it is open in this process.
  void SetJournal(const String& JournalName);
  bool Journaled() const;
  // Replays a complete journal found in the storage's side file (a writer died between the
  // writes of a flush): its pages are written in place again, the file gets its size after
  // that flush, and the cached pages of the storage are dropped. Answers whether it did.
  // Only for a storage without modified pages, by a session that no live writer can be
  // flushing beside (it holds a table lock that excludes writers, or the write lock).
  bool ReplayJournal();

  std::unique_ptr<TVuvStoragePageSite> CreatePageSite();
  std::unique_ptr<TVuvStoragePageSite> ReadPage(std::int32_t PageNo);
  std::unique_ptr<TVuvStoragePageSite> NewPage(std::int32_t PageNo);
  TVuvStoragePageSite* WorkPage() const { return FWorkPage.get(); }

  std::int32_t ReadDirect(std::int64_t Pos, void* Buffer, std::int32_t Size);
  std::int32_t WriteDirect(std::int64_t Pos, const void* Buffer, std::int32_t Size);

  std::unique_ptr<TVuvClientStorage> CreateSibling() const;

 private:
  friend class TVuvStoragePageSite;
  TVuvStorage& storage() const { return *FStorageObj; }
  void makeStorage(std::int32_t FileHdl, bool ReadOnly, bool Exclusive, std::int32_t Chains);
  // Takes the file system's tile size and works out how pages map onto entries.
  void updateGeometry();
  // The first tile of the entry holding page PageNo and the page's offset in it.
  void locate(std::int32_t PageNo, std::int32_t& Tile, std::int32_t& Offset) const {
    if (FPageShift >= 0) {
      Tile = PageNo >> FPageShift;
      Offset = (PageNo & ((1 << FPageShift) - 1)) * FPageSize;
    } else if (FPagesPerTile > 0) {
      Tile = PageNo / FPagesPerTile;
      Offset = PageNo % FPagesPerTile * FPageSize;
    } else {
      const std::int64_t bytePos = static_cast<std::int64_t>(PageNo) * FPageSize;
      Tile = static_cast<std::int32_t>(bytePos / FTileSize / FTilesPerEntry * FTilesPerEntry);
      Offset = FTileSize >= FPageSize ? static_cast<std::int32_t>(bytePos % FTileSize) : 0;
    }
  }
  // Whether page PageNo lies within the storage (0 <= PageNo < PageCount()).
  bool hasPage(std::int32_t PageNo) const {
    if (PageNo < 0 || FStorageObj == nullptr) return false;
    if (FPagesPerTile > 0) return PageNo < static_cast<std::int64_t>(FStorageObj->FTileCount) * FPagesPerTile;
    return PageNo < PageCount();
  }

  TVuvPageManager* FPageManager;
  ZazFileSystem* FFileSystem;
  ZazCryptor* FCryptor;
  std::int32_t FPageSize = 0;
  std::int32_t FPageManClientHdl;
  std::int32_t FStorageHdl = 0;
  String FName;
  std::unique_ptr<TVuvStoragePageSite> FWorkPage;
  std::int32_t FReadCount = 0;
  // The open storage (none when closed) and the page geometry of this client: the tile size
  // T, tiles per entry U, entry bytes, pages per tile when the page size divides the tile
  // size (else 0) and its binary logarithm when that is a power of two (else -1).
  TVuvStorage* FStorageObj = nullptr;
  std::int32_t FTileSize = 0;
  std::int32_t FTilesPerEntry = 1;
  std::int32_t FEntrySize = 0;
  std::int32_t FPagesPerTile = 0;
  std::int32_t FPageShift = -1;
};

// A page cursor: holds the cache entry of its page while positioned on it.
class TVuvStoragePageSite {
 public:
  explicit TVuvStoragePageSite(TVuvClientStorage* AClientStorage);
  ~TVuvStoragePageSite();
  TVuvStoragePageSite(const TVuvStoragePageSite&) = delete;
  TVuvStoragePageSite& operator=(const TVuvStoragePageSite&) = delete;

  void LoadPage(std::int32_t PageNo) {
    if (!FClientStorage->hasPage(PageNo)) invalidPage(PageNo);
    position(PageNo, false);
  }
  // Positions on a page that may lie beyond the end; a new entry is zero-filled.
  void InitPage(std::int32_t PageNo);
  void UnloadPage();
  void MovePage(std::int32_t PageNo);
  // Marks the page modified as a whole: a flush writes all of it.
  void Modify();

  // The page's bytes from Offset on, to be read. A change goes through the writing calls
  // below or through WriteAddress, which note what they change.
  const std::uint8_t* GetAddress(std::int32_t Offset) { return readAddress(Offset); }
  const std::uint8_t* Memory() { return GetAddress(0); }
  // The address of the Count bytes at Offset, which the caller is about to change: the page
  // is modified, and the flush writes those bytes.
  std::uint8_t* WriteAddress(std::int32_t Offset, std::int32_t Count) { return writeAddress(Offset, Count); }
  std::int32_t PageNo() const { return FPageNo; }
  std::int32_t PageSize() const { return FClientStorage->PageSize(); }
  TVuvStoragePage* StorageTile() const { return FStorageTile; }

  std::int8_t ReadInt8(std::int32_t Offset) { return static_cast<std::int8_t>(*readAddress(Offset)); }
  std::int16_t ReadInt16(std::int32_t Offset) {
    std::int16_t v;
    std::memcpy(&v, readAddress(Offset), sizeof v);
    return v;
  }
  std::int32_t ReadInt32(std::int32_t Offset) {
    std::int32_t v;
    std::memcpy(&v, readAddress(Offset), sizeof v);
    return v;
  }
  void WriteInt8(std::int32_t Offset, std::int8_t Value);
  void WriteInt16(std::int32_t Offset, std::int16_t Value);
  void WriteInt32(std::int32_t Offset, std::int32_t Value);
  AnsiString ReadWPAnsiString(std::int32_t Offset);
  String ReadWPWideString(std::int32_t Offset);
  void WriteWPAnsiString(std::int32_t Offset, const AnsiString& Value);
  void WriteWPWideString(std::int32_t Offset, const String& Value);
  void WriteWPAnsiString(const AnsiString& Value, std::int32_t& Offset);
  void WriteWPWideString(const String& Value, std::int32_t& Offset);
  void Copy(std::int32_t OffsetFrom, std::int32_t OffsetTo, std::int32_t Count);
  void CopyFrom(const void* Source, std::int32_t OffsetFrom, std::int32_t OffsetTo, std::int32_t Count);
  void CopyFrom(TVuvStoragePageSite& Source, std::int32_t OffsetFrom, std::int32_t OffsetTo, std::int32_t Count);
  void CopyTo(std::int32_t OffsetFrom, void* Dest, std::int32_t OffsetTo, std::int32_t Count) {
    std::memmove(static_cast<std::uint8_t*>(Dest) + OffsetTo, readAddress(OffsetFrom), static_cast<std::size_t>(Count));
  }

  std::unique_ptr<TVuvStoragePageSite> CreateSibling() const;

 private:
  friend class TVuvClientStorage;
  friend class TVuvPageManager;
  // Positions on page PageNo: only the offset changes while the held entry holds the page.
  void position(std::int32_t PageNo, bool AsNew) {
    const TVuvClientStorage& client = *FClientStorage;
    std::int32_t tile, offset;
    client.locate(PageNo, tile, offset);
    const TVuvStoragePage* e = FStorageTile;
    if (e && e->FClientHdl != -1 && e->FTileNo == tile && e->FMemorySize == client.FEntrySize &&
        e->FStorageHdl == client.FStorageHdl) {
      FTileOffset = offset;
      FPageNo = PageNo;
      return;
    }
    moveTo(PageNo, tile, offset, AsNew);
  }
  // Takes the entry of the tile under the manager's lock, leaving the one held.
  void moveTo(std::int32_t PageNo, std::int32_t Tile, std::int32_t Offset, bool AsNew);
  [[noreturn]] void invalidPage(std::int32_t PageNo);
  // The page's address for reading; an obsolete entry is fetched again first.
  std::uint8_t* readAddress(std::int32_t Offset) {
    if (FStorageTile == nullptr || FStorageTile->FClientHdl == -1) refresh();
    // The cursor holds its entry, and the address lies within it.
    VUV_INVARIANT(FStorageTile->FLocks > 0);
    VUV_INVARIANT(Offset >= 0 && FTileOffset + Offset <= FStorageTile->FMemorySize);
    return FStorageTile->FMemory.get() + FTileOffset + Offset;
  }
  std::uint8_t* writeAddress(std::int32_t Offset, std::int32_t Count) {
    std::uint8_t* p = readAddress(Offset);
    if (FStorageTile->FClientHdl == 0) modify();
    FStorageTile->NoteChange(FTileOffset + Offset, Count);
    return p;
  }
  // Puts the held entry on the modified list of its storage (the changes are noted apart).
  void modify();
  void refresh();
  void dropEntry();

  TVuvClientStorage* FClientStorage;
  std::int32_t FPageNo = -1;
  std::int32_t FTileOffset = 0;
  TVuvStoragePage* FStorageTile = nullptr;
};
