#include "engine/storage/VuvPageMan.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <bit>
#include <chrono>
#include <thread>
#include <typeinfo>
#include <utility>

#include "engine/storage/VuvCollation.h"
#include "engine/storage/ZazMemory.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "platform/os/OsFileScatter.h"

namespace {

using Lock = std::lock_guard<TVuvCacheLock>;

constexpr std::int32_t kMinChains = 64;

String quoted(const String& Name) { return u"\"" + Name + u"\""; }

// Tiles per entry for tile size T and page size P.
std::int32_t tilesPerEntry(std::int32_t T, std::int32_t P) { return T >= P ? 1 : P / T; }

// A forward walk's read-ahead: a miss on an entry whose entry before it is cached (a cursor
// walking the file forward has just left it) reads up to this many entries after it in the
// same call, as far as they are neither cached nor beyond the file's tiles, and as many as
// the cache has room for. The file is then read in a few large calls instead of one per
// page; what is read ahead is what a read of those pages would find at that moment.
constexpr std::int32_t kReadAheadEntries = 15;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lock

namespace {

// Whether this process may make its running threads pass a memory barrier (registered once;
// a forked child keeps the registration, a new program image starts without lock state).
bool heavyBarrierAvailable() {
  static const bool available =
      syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
  return available;
}

// Makes every running thread of the process pass a full memory barrier.
void heavyBarrier() {
  if (syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0) return;
  // The registration a bias needs was made and is kept by forked children; register again
  // should it be missing, and never go on without the barrier.
  if (syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0 &&
      syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0)
    return;
  std::fprintf(stderr, "page cache lock: the memory barrier of the biased lock failed\n");
  std::abort();
}

// Waits a little longer each round: spinning, then yielding, then sleeping in 20 µs steps (a
// holder may be reading the file).
void backOff(std::uint32_t Round) {
  if (Round < 100)
    __builtin_ia32_pause();
  else if (Round < 120)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::microseconds(20));
}

constexpr std::uintptr_t kBiasTakenAway = 1;

}  // namespace

void TVuvCacheLock::lockShared(std::uintptr_t Me) {
  int expected = 0;
  if (!FState.compare_exchange_strong(expected, 1, std::memory_order_acquire)) lockContended();
  if (FBiased.load(std::memory_order_relaxed)) {
    revokeBias();
  } else if (FBiasOwner.load(std::memory_order_relaxed) == 0 && heavyBarrierAvailable()) {
    // Nobody ever had the bias: this thread gets it for its next entries (this one holds the
    // shared way and leaves it so). Whoever asks next takes the shared way, sees the flag and
    // takes the bias away.
    FBiasOwner.store(Me, std::memory_order_relaxed);
    FBiased.store(true, std::memory_order_relaxed);
  }
}

void TVuvCacheLock::revokeBias() {
  FBiased.store(false, std::memory_order_relaxed);
  FBiasOwner.store(kBiasTakenAway, std::memory_order_relaxed);
  heavyBarrier();
  // The biased thread either announced itself before the barrier (seen here: wait until it
  // leaves) or looks at the flag after it (sees the bias gone and takes the shared way).
  for (std::uint32_t round = 0; FBiasedInside.load(std::memory_order_acquire); ++round) backOff(round);
}

void TVuvCacheLock::lockContended() {
  for (std::uint32_t round = 0;; ++round) {
    int expected = 0;
    if (FState.load(std::memory_order_relaxed) == 0 &&
        FState.compare_exchange_weak(expected, 1, std::memory_order_acquire))
      return;
    backOff(round);
  }
}

// ---------------------------------------------------------------------------------------------
// Page manager

TVuvPageManager::TVuvPageManager() = default;

TVuvPageManager::~TVuvPageManager() {
  for (auto& storage : FStorages)
    if (storage && storage->FFileHdl >= 0) storage->FFileSystem->CloseFile(storage->FFileHdl);
}

void TVuvPageManager::SetLog(std::function<void(const String& Message)> Log) {
  Lock lock(FCriticalSection);
  FLog = std::move(Log);
}

void TVuvPageManager::raise(const String& Context, const String& Reason) {
  if (FLog) FLog(Context);
  throw EVuvPageManager(Context + u": " + Reason);
}

TVuvPageManager* GetPageManager() {
  static TVuvPageManager manager;
  return &manager;
}

void TVuvPageManager::RegisterClient(std::int32_t /*ClientHdl*/, std::int32_t CacheSize) {
  Lock lock(FCriticalSection);
  FCacheLimit += static_cast<std::int64_t>(CacheSize) * 1024;
}

void TVuvPageManager::UnregisterClient(std::int32_t /*ClientHdl*/, std::int32_t CacheSize) {
  Lock lock(FCriticalSection);
  FCacheLimit -= static_cast<std::int64_t>(CacheSize) * 1024;
  if (FCacheLimit < 0) FCacheLimit = 0;
  trimCache();
}

bool TVuvPageManager::AddFileSystem(const String& Name, std::unique_ptr<ZazFileSystem> FileSystem) {
  Lock lock(FCriticalSection);
  for (auto& entry : FFileSystems)
    if (CollateCompareNames(entry->FName, Name) == 0) return false;
  auto entry = std::make_unique<TVuvFileSystemEntry>();
  entry->FName = Name;
  entry->FFileSystem = std::move(FileSystem);
  FFileSystems.push_back(std::move(entry));
  return true;
}

ZazFileSystem* TVuvPageManager::GetFileSystem(const String& Name) {
  Lock lock(FCriticalSection);
  for (auto& entry : FFileSystems)
    if (CollateCompareNames(entry->FName, Name) == 0) {
      ++entry->FReferenceCounter;
      return entry->FFileSystem.get();
    }
  return nullptr;
}

void TVuvPageManager::ReleaseFileSystem(ZazFileSystem* FileSystem) {
  Lock lock(FCriticalSection);
  for (auto it = FFileSystems.begin(); it != FFileSystems.end(); ++it) {
    if ((*it)->FFileSystem.get() != FileSystem) continue;
    if (--(*it)->FReferenceCounter < 1) {
      // The entry leaves the registry even when closing its file system fails.
      std::unique_ptr<TVuvFileSystemEntry> gone = std::move(*it);
      FFileSystems.erase(it);
      gone->FFileSystem->Close();
    }
    return;
  }
  raise(u"Releasing file system",
          u"File system " + quoted(FileSystem ? FileSystem->BaseDirectory() : String()) + u" not fond");
}

TVuvStorage* TVuvPageManager::Storage(std::int32_t StorageHdl) const {
  if (StorageHdl < 1 || StorageHdl > static_cast<std::int32_t>(FStorages.size())) return nullptr;
  return FStorages[static_cast<std::size_t>(StorageHdl - 1)].get();
}

std::int32_t TVuvPageManager::OpenStorageCount(const ZazFileSystem* FileSystem) {
  Lock lock(FCriticalSection);
  std::int32_t n = 0;
  for (const auto& storage : FStorages)
    if (storage && storage->FFileSystemSerial == FileSystem->Serial()) ++n;
  return n;
}

std::int32_t TVuvPageManager::PoolCount() const {
  std::size_t n = 0;
  for (auto& [size, list] : FTileCaches) n += list.size();
  return static_cast<std::int32_t>(n);
}

namespace {

// Free entry memory by size, and the blocks it is carved from. One for the process: page
// managers come and go (tests make their own), their entries' memory serves the next one.
class TileMemoryPool {
 public:
  std::uint8_t* take(std::int32_t Size) {
    std::lock_guard<std::mutex> guard(FMutex);
    std::vector<std::uint8_t*>& free = FFree[Size];
    if (free.empty()) {
      // A block above the allocator's own threshold comes straight from the system.
      const std::int32_t count = std::max<std::int32_t>(1, kBlockBytes / Size);
      FBlocks.emplace_back(new std::uint8_t[static_cast<std::size_t>(count) * static_cast<std::size_t>(Size)]);
      std::uint8_t* block = FBlocks.back().get();
      for (std::int32_t i = count - 1; i >= 0; --i) {
        std::uint8_t* memory = block + static_cast<std::ptrdiff_t>(i) * Size;
        ASAN_POISON_MEMORY_REGION(memory, static_cast<std::size_t>(Size));
        free.push_back(memory);
      }
    }
    std::uint8_t* memory = free.back();
    free.pop_back();
    ASAN_UNPOISON_MEMORY_REGION(memory, static_cast<std::size_t>(Size));
    return memory;
  }
  void give(std::uint8_t* Memory, std::int32_t Size) {
    std::lock_guard<std::mutex> guard(FMutex);
    // Poisoned until taken again, so that a use after the entry went is still caught.
    ASAN_POISON_MEMORY_REGION(Memory, static_cast<std::size_t>(Size));
    FFree[Size].push_back(Memory);
  }

 private:
  static constexpr std::int32_t kBlockBytes = 256 * 1024;
  std::mutex FMutex;
  std::map<std::int32_t, std::vector<std::uint8_t*>> FFree;
  std::vector<std::unique_ptr<std::uint8_t[]>> FBlocks;
};

// Never destroyed: entries of a page manager that outlives static destruction give back.
TileMemoryPool& tileMemoryPool() {
  static TileMemoryPool* pool = new TileMemoryPool;
  return *pool;
}

}  // namespace

void TVuvTileMemoryDeleter::operator()(std::uint8_t* Memory) const {
  if (Memory) tileMemoryPool().give(Memory, Size);
}

std::unique_ptr<std::uint8_t[], TVuvTileMemoryDeleter> takeTileMemory(std::int32_t Size) {
  return std::unique_ptr<std::uint8_t[], TVuvTileMemoryDeleter>(tileMemoryPool().take(Size),
                                                                 TVuvTileMemoryDeleter{Size});
}

TVuvStoragePage* TVuvPageManager::takeFromPool(std::int32_t Size) {
  // The pool is kept by exact entry size, so an entry taken always has the size asked for.
  auto& list = FTileCaches[Size];
  if (!list.empty()) {
    TVuvStoragePage* entry = list.back();
    list.pop_back();
    return entry;
  }
  auto entry = std::make_unique<TVuvStoragePage>();
  entry->FPageManager = this;
  entry->FMemory = takeTileMemory(Size);
  entry->FMemorySize = Size;
  TVuvStoragePage* raw = entry.get();
  FEntries.emplace(raw, std::move(entry));
  FCacheSize += Size;
  return raw;
}

void TVuvPageManager::noteFreeable(TVuvStoragePage* Entry) {
  if (Entry->FFreeableListed) return;
  Entry->FFreeableListed = true;
  Entry->FPrevFreeable = nullptr;
  Entry->FNextFreeable = FFreeableList;
  if (FFreeableList) FFreeableList->FPrevFreeable = Entry;
  FFreeableList = Entry;
}

void TVuvPageManager::unlistFreeable(TVuvStoragePage* Entry) {
  if (!Entry->FFreeableListed) return;
  if (Entry->FPrevFreeable)
    Entry->FPrevFreeable->FNextFreeable = Entry->FNextFreeable;
  else
    FFreeableList = Entry->FNextFreeable;
  if (Entry->FNextFreeable) Entry->FNextFreeable->FPrevFreeable = Entry->FPrevFreeable;
  Entry->FPrevFreeable = Entry->FNextFreeable = nullptr;
  Entry->FFreeableListed = false;
}

void TVuvPageManager::returnToPool(TVuvStoragePage* Entry) {
  // Nobody holds an entry that goes back to the pool, and it is on no modified chain. A pooled
  // entry may be freed, so it leaves the list of entries to give back.
  VUV_INVARIANT(Entry->FLocks <= 0);
  unlistFreeable(Entry);
  Entry->FStorageHdl = 0;
  Entry->FTileNo = 0;
  Entry->FClientHdl = 0;
  Entry->FLocks = 0;
  Entry->FNextInHash = nullptr;
  Entry->FNextModified = nullptr;
  Entry->FChangedBlocks = 0;
  Entry->FUnlikeFile = false;
  FTileCaches[Entry->FMemorySize].push_back(Entry);
}

void TVuvPageManager::freePoolEntries() {
  const std::int64_t target = FCacheLimit * 7 / 10;
  while (FCacheSize >= target) {
    std::vector<TVuvStoragePage*>* largest = nullptr;
    for (auto& [size, list] : FTileCaches)
      if (largest == nullptr || list.size() > largest->size()) largest = &list;
    if (largest == nullptr || largest->empty()) return;
    const std::size_t keep = largest->size() / 2;
    while (largest->size() > keep) {
      TVuvStoragePage* entry = largest->back();
      largest->pop_back();
      FCacheSize -= entry->FMemorySize;
      FEntries.erase(entry);
    }
  }
}

bool TVuvPageManager::OverLimit() {
  Lock lock(FCriticalSection);
  return FCacheSize >= FCacheLimit;
}

void TVuvPageManager::trimCache() {
  if (FCacheSize < FCacheLimit) return;
  freePoolEntries();
  if (FCacheSize < FCacheLimit) return;
  if (FFreeableList == nullptr) {
    // No entry can have become clean and free since the last recount: it would find nothing.
    if (FLog) FLog(Format(u"Cache size is over limit (%d) but cannot be reduced", {FCacheSize}));
    return;
  }
  // Recount: the listed entries that are still clean and held by nobody go to the pool (an
  // entry modified or taken by a cursor since it was listed stays; it is listed again when it
  // becomes free). Every other clean entry that nobody holds went at an earlier recount.
  while (TVuvStoragePage* e = FFreeableList) {
    unlistFreeable(e);
    if (e->FClientHdl != 0 || e->FLocks > 0) continue;
    // A clean entry nobody holds lies in the hash of its open storage.
    TVuvStorage* storage = Storage(e->FStorageHdl);
    VUV_INVARIANT(storage != nullptr);
    if (storage) unlinkFromHash(*storage, e);
    returnToPool(e);
  }
  freePoolEntries();
  // Still over the limit: entries in use are never evicted, so work goes on over the limit.
  if (FCacheSize >= FCacheLimit && FLog)
    FLog(Format(u"Cache size is over limit (%d) but cannot be reduced", {FCacheSize}));
}

void TVuvPageManager::linkInHash(TVuvStorage& Storage, TVuvStoragePage* Entry) {
  if (++Storage.FEntryCount > 2 * static_cast<std::int64_t>(Storage.FCachedPages.size())) {
    // More entries than the chains keep short: four times the chains, every entry moved to its
    // new chain in the order it had.
    std::vector<TVuvStoragePage*> old(Storage.FCachedPages.size() * 4, nullptr);
    old.swap(Storage.FCachedPages);
    std::vector<TVuvStoragePage**> tails(Storage.FCachedPages.size());
    for (std::size_t i = 0; i < tails.size(); ++i) tails[i] = &Storage.FCachedPages[i];
    for (TVuvStoragePage* head : old)
      while (TVuvStoragePage* e = head) {
        head = e->FNextInHash;
        e->FNextInHash = nullptr;
        auto& tail = tails[Storage.chainOf(e->FTileNo)];
        *tail = e;
        tail = &e->FNextInHash;
      }
  }
  auto& head = Storage.FCachedPages[Storage.chainOf(Entry->FTileNo)];
  Entry->FNextInHash = nullptr;
  TVuvStoragePage** link = &head;
  while (*link) link = &(*link)->FNextInHash;
  *link = Entry;
}

void TVuvPageManager::unlinkFromHash(TVuvStorage& Storage, TVuvStoragePage* Entry) {
  auto& head = Storage.FCachedPages[Storage.chainOf(Entry->FTileNo)];
  for (TVuvStoragePage** link = &head; *link; link = &(*link)->FNextInHash)
    if (*link == Entry) {
      *link = Entry->FNextInHash;
      Entry->FNextInHash = nullptr;
      --Storage.FEntryCount;
      return;
    }
}

template <typename Rule>
void TVuvPageManager::sweep(TVuvStorage& Storage, Rule Keep) {
  std::vector<TVuvStoragePage*> returned;
  for (auto& head : Storage.FCachedPages) {
    TVuvStoragePage** link = &head;
    while (*link) {
      TVuvStoragePage* entry = *link;
      if (Keep(entry)) {
        link = &entry->FNextInHash;
      } else {
        *link = entry->FNextInHash;
        entry->FClientHdl = 0;
        --Storage.FEntryCount;
        returned.push_back(entry);
      }
    }
  }
  // Entries no longer modified leave the modified list; the others keep their order.
  TVuvStoragePage** link = &Storage.FFirstModifiedPage;
  while (*link) {
    TVuvStoragePage* entry = *link;
    if (entry->FClientHdl <= 0) {
      *link = entry->FNextModified;
      entry->FNextModified = nullptr;
    } else {
      link = &entry->FNextModified;
    }
  }
  for (TVuvStoragePage* entry : returned) returnToPool(entry);
}

void TVuvPageManager::releaseEntry(TVuvStoragePage* Entry) {
  VUV_INVARIANT(Entry->FLocks > 0);
  --Entry->FLocks;
  if (Entry->FLocks <= 0 && Entry->FClientHdl == 0) noteFreeable(Entry);
  if (Entry->FLocks <= 0 && Entry->FClientHdl == -1) {
    if (TVuvStorage* storage = Storage(Entry->FStorageHdl)) unlinkFromHash(*storage, Entry);
    returnToPool(Entry);
  }
}

void TVuvPageManager::tileCountFromFile(TVuvStorage& Storage, bool JustOpened) {
  const std::int64_t T = Storage.FFileSystem->PageSize();
  std::int64_t size = JustOpened ? Storage.FFileSystem->sizeAtOpen(Storage.FFileHdl) : -1;
  if (size < 0) size = Storage.FFileSystem->GetFileSize(Storage.FFileHdl);
  if (size < 0) {
    // A size that cannot be read (a container whose lock another process kept for all the
    // tries) is not an empty file: taken for one, the next flush would cut the file to nothing.
    // The count stays as it was, marked unconfirmed, and the caller learns that it failed.
    Storage.FTilesAtMost = -1;
    Storage.FFileBytes = -1;
    raise(u"Reading the size of storage " + quoted(Storage.FName),
          u"Error " + IntToStr(Storage.FFileSystem->GetLastError()));
  }
  Storage.FTileCount = size == 0 ? 0 : static_cast<std::int32_t>((size + T - 1) / T);
  Storage.FTilesAtMost = Storage.FTileCount;
  Storage.FFileBytes = size;
}

TVuvStoragePage* TVuvPageManager::ReadStorageTile(std::int32_t /*ClientHdl*/, std::int32_t StorageHdl,
                                                  std::int32_t TileNo, std::int32_t TileCount) {
  Lock lock(FCriticalSection);
  TVuvStoragePage* entry = fetchTile(*Storage(StorageHdl), StorageHdl, TileNo, TileCount);
  // The caller holds no cursor on it.
  if (entry->FClientHdl == 0 && entry->FLocks <= 0) noteFreeable(entry);
  return entry;
}

TVuvStoragePage* TVuvPageManager::fetchTile(TVuvStorage& storage, std::int32_t StorageHdl, std::int32_t TileNo,
                                            std::int32_t TileCount) {
  if (TVuvStoragePage* e = findCached(storage, TileNo)) return e;
  trimCache();
  const std::int32_t T = storage.FFileSystem->PageSize();
  const std::int32_t size = TileCount * T;
  // The entries read ahead with this one (kReadAheadEntries).
  std::int32_t ahead = 0;
  const bool fromStart = TileNo == 0 && std::exchange(storage.FReadOnFromStart, false);
  if (fromStart || (TileNo >= TileCount && findCached(storage, TileNo - TileCount))) {
    const std::int64_t most = std::clamp<std::int64_t>((FCacheLimit - FCacheSize) / size - 1, 0, kReadAheadEntries);
    while (ahead < most) {
      const std::int32_t next = TileNo + (ahead + 1) * TileCount;
      if (next > storage.FTileCount - TileCount || findCached(storage, next)) break;
      ++ahead;
    }
  }
  const auto fill = [&](TVuvStoragePage* Entry, std::int32_t EntryTileNo, std::int32_t Read) {
    if (storage.FEnciphered) {
      // Each tile is a block of its own; tiles the file does not reach hold nothing to decipher.
      for (std::int32_t i = 0; i < TileCount && i * T < Read; ++i)
        storage.FEncryption->DecryptBlock(Entry->FMemory.get() + static_cast<std::ptrdiff_t>(i) * T, T);
    }
    // The unread tail must not keep bytes of whatever file the pooled memory served before;
    // the file does not hold those zeros, so the entry's next write is whole.
    if (Read < size) std::memset(Entry->FMemory.get() + Read, 0, static_cast<std::size_t>(size - Read));
    Entry->FStorageHdl = StorageHdl;
    Entry->FTileNo = EntryTileNo;
    Entry->FClientHdl = 0;
    Entry->FChangedBlocks = 0;
    Entry->FUnlikeFile = Read < size;
    linkInHash(storage, Entry);
  };
  TVuvStoragePage* entry = takeFromPool(size);
  if (ahead == 0) {
    const std::int32_t read = storage.FFileSystem->FileRead(storage.FFileHdl, static_cast<std::int64_t>(TileNo) * T,
                                                            entry->FMemory.get(), size);
    if (read < 0) {
      returnToPool(entry);
      raise(u"Loading tile", u"Cannot read tile from storage");
    }
    fill(entry, TileNo, read);
    return entry;
  }
  // One read for this entry and those ahead. The operating system's files are read straight
  // into the entries' memory with one scattered read; any other file system (a container, or
  // one that stands in for the operating system's) gets one FileRead into a buffer, copied out.
  // An entry ahead that the read did not fill whole (a file shorter than its tile count says)
  // is not kept.
  TVuvStoragePage* entries[kReadAheadEntries + 1] = {entry};
  for (std::int32_t k = 1; k <= ahead; ++k) entries[k] = takeFromPool(size);
  const std::int64_t at = static_cast<std::int64_t>(TileNo) * T;
  std::int64_t read;
  if (typeid(*storage.FFileSystem) == typeid(ZazOSFileSystem)) {
    os::ReadPiece pieces[kReadAheadEntries + 1];
    for (std::int32_t k = 0; k <= ahead; ++k) pieces[k] = {entries[k]->FMemory.get(), size};
    read = os::fileReadScatter(storage.FFileHdl, at, pieces, ahead + 1);
  } else {
    static thread_local std::vector<std::uint8_t> buffer;
    const std::int32_t total = (ahead + 1) * size;
    if (buffer.size() < static_cast<std::size_t>(total)) buffer.resize(static_cast<std::size_t>(total));
    read = storage.FFileSystem->FileRead(storage.FFileHdl, at, buffer.data(), total);
    for (std::int32_t k = 0; k <= ahead && read > static_cast<std::int64_t>(k) * size; ++k)
      std::memcpy(entries[k]->FMemory.get(), buffer.data() + static_cast<std::ptrdiff_t>(k) * size,
                  static_cast<std::size_t>(std::min<std::int64_t>(read - static_cast<std::int64_t>(k) * size, size)));
  }
  if (read < 0) {
    for (std::int32_t k = 0; k <= ahead; ++k) returnToPool(entries[k]);
    raise(u"Loading tile", u"Cannot read tile from storage");
  }
  fill(entry, TileNo, static_cast<std::int32_t>(std::min<std::int64_t>(read, size)));
  for (std::int32_t k = 1; k <= ahead; ++k) {
    TVuvStoragePage* next = entries[k];
    if (read - static_cast<std::int64_t>(k) * size < size) {
      returnToPool(next);
      continue;
    }
    fill(next, TileNo + k * TileCount, size);
    // Held by nobody: a recount may give it back before it is used.
    noteFreeable(next);
  }
  return entry;
}

TVuvStoragePage* TVuvPageManager::NewStorageTile(std::int32_t /*ClientHdl*/, std::int32_t StorageHdl,
                                                 std::int32_t TileNo, std::int32_t TileCount) {
  Lock lock(FCriticalSection);
  TVuvStorage& storage = *Storage(StorageHdl);
  // A stale entry of this tile (left beyond the end by an undo) must not be found later.
  std::vector<TVuvStoragePage*> stale;
  for (TVuvStoragePage* e = storage.FCachedPages[storage.chainOf(TileNo)]; e;
       e = e->FNextInHash)
    if (e->FTileNo == TileNo && e->FClientHdl != -1) stale.push_back(e);
  if (!stale.empty())
    sweep(storage, [&](TVuvStoragePage* e) {
      if (std::find(stale.begin(), stale.end(), e) == stale.end()) return true;
      if (e->FLocks > 0) {
        e->FClientHdl = -1;
        return true;
      }
      return false;
    });
  trimCache();
  const std::int32_t size = TileCount * storage.FFileSystem->PageSize();
  TVuvStoragePage* entry = takeFromPool(size);
  // A new page starts zeroed: pooled memory may hold bytes of another file.
  std::memset(entry->FMemory.get(), 0, static_cast<std::size_t>(size));
  entry->FStorageHdl = StorageHdl;
  entry->FTileNo = TileNo;
  entry->FClientHdl = 0;
  // Made in memory: the file may hold other bytes there, or none.
  entry->FChangedBlocks = 0;
  entry->FUnlikeFile = true;
  linkInHash(storage, entry);
  if (TileNo >= storage.FTileCount) storage.FTileCount = TileNo + TileCount;
  return entry;
}

void TVuvPageManager::UpdateStorageDir(std::int32_t StorageHdl) {
  Lock lock(FCriticalSection);
  TVuvStorage& storage = *Storage(StorageHdl);
  // The storage's own mode, so that an exclusive storage stays exclusive and a read-only one
  // read-only; the new handle is open before the old one closes, so the file is never let go
  // and its locks stay. A failure keeps the old handle and is reported.
  const std::int32_t mode = (storage.FExclusive ? 0x10 : 0x40) | (storage.FReadOnly ? 0 : 0x02);
  ZazFileSystem& fileSystem = *storage.FFileSystem;
  const std::int32_t handle = fileSystem.reopenFile(storage.FFileHdl, storage.FName, mode);
  if (!ZazFileSystem::IsValidHandle(handle))
    raise(u"Updating storage " + quoted(storage.FName), fileSystem.GetErrorMessage(fileSystem.GetLastError()));
  storage.FFileHdl = handle;
}

bool TVuvPageManager::needsJournal(const TVuvStorage& Storage, std::int32_t T) const {
  if (!Storage.FJournal || FFlushOrder.empty()) return false;
  // One page of the file system is written whole or not at all, even by a process killed
  // during the write; more are not, nor is a page whose file is cut before it.
  std::int64_t bytes = 0;
  for (const TVuvStoragePage* e : FFlushOrder) bytes += e->FMemorySize;
  const bool cuts = Storage.FTilesAtMost > Storage.FTileCount;
  return bytes > std::max<std::int64_t>(T, TVuvPageJournal::kImageAlign) || cuts;
}

void TVuvPageManager::cipherOrder(TVuvStorage& Storage, std::int32_t T, std::int32_t U, bool Encipher) {
  for (TVuvStoragePage* entry : FFlushOrder) {
    const std::int32_t blocks = std::min(U, entry->FMemorySize / T);
    for (std::int32_t i = 0; i < blocks; ++i) {
      std::uint8_t* block = entry->FMemory.get() + static_cast<std::ptrdiff_t>(i) * T;
      if (Encipher)
        Storage.FEncryption->EncryptBlock(block, T);
      else
        Storage.FEncryption->DecryptBlock(block, T);
    }
  }
}

void TVuvPageManager::flushStorage(TVuvStorage& Storage) {
  const std::int32_t T = Storage.FFileSystem->PageSize();
  const std::int32_t U = tilesPerEntry(T, Storage.FPageSize);
  // The entry of the file's first page (the header of every table file: record count, tree
  // root, free list) goes last, after the pages it points to: a process killed in between
  // leaves a header that still describes pages on the disk. The others go in the order of
  // their tiles, neighbours joined into one write.
  std::vector<TVuvStoragePage*>& order = FFlushOrder;
  order.clear();
  TVuvStoragePage* header = nullptr;
  for (TVuvStoragePage* e = Storage.FFirstModifiedPage; e;) {
    TVuvStoragePage* next = e->FNextModified;
    e->FNextModified = nullptr;
    // Entries made clean or obsolete meanwhile, and entries too small for a page, leave the
    // list unwritten.
    if (e->FClientHdl > 0 && e->FMemorySize >= Storage.FPageSize) {
      if (e->FTileNo == 0 && header == nullptr)
        header = e;
      else
        order.push_back(e);
    }
    e = next;
  }
  Storage.FFirstModifiedPage = nullptr;
  std::sort(order.begin(), order.end(),
            [](const TVuvStoragePage* a, const TVuvStoragePage* b) { return a->FTileNo < b->FTileNo; });
  if (header) order.push_back(header);
  // With a journal, the images of all the pages go into it with one write before any of them
  // is written in place (enciphered once, for both writes); a journal left live by a flush
  // that failed is finished before anything else is written, so that it is never replayed
  // over what comes later.
  const bool journal = !Storage.FReadOnly && needsJournal(Storage, T);
  const bool encipher = Storage.FEnciphered && !journal;
  if (journal && Storage.FEnciphered) cipherOrder(Storage, T, U, true);
  std::size_t next = 0;  // the first entry not yet written
  try {
    if (journal) {
      TVuvPageJournal& j = *Storage.FJournal;
      j.Begin(T, static_cast<std::int64_t>(Storage.FTileCount) * T);
      for (const TVuvStoragePage* e : order) j.Add(e->FTileNo, e->FMemory.get(), e->FMemorySize);
      if (!j.Write()) raise(u"Saving page journal " + quoted(j.FileName()), u"Cannot write the journal");
    } else if (Storage.FJournal && Storage.FJournal->Live() && !Storage.FJournal->Finish()) {
      raise(u"Saving page journal " + quoted(Storage.FJournal->FileName()), u"Cannot finish the journal");
    }
    // A file that shrinks is cut only after its pages, the header among them, are written: a
    // process killed before the cut leaves tiles the header no longer counts, never a header
    // that counts tiles the file lost.
    const bool cuts = !Storage.FReadOnly && Storage.FTilesAtMost > Storage.FTileCount;
    if (!Storage.FReadOnly && !cuts) settleFileSize(Storage, T, !order.empty());
    writeOrder(Storage, header, T, U, encipher, next);
    if (cuts) settleFileSize(Storage, T, !order.empty());
    if (journal && !Storage.FJournal->Finish())
      raise(u"Saving page journal " + quoted(Storage.FJournal->FileName()), u"Cannot finish the journal");
  } catch (...) {
    if (journal && Storage.FEnciphered) cipherOrder(Storage, T, U, false);
    // What was not written stays modified.
    for (std::size_t k = next; k < order.size(); ++k) {
      order[k]->FNextModified = Storage.FFirstModifiedPage;
      Storage.FFirstModifiedPage = order[k];
    }
    order.clear();
    throw;
  }
  if (journal && Storage.FEnciphered) cipherOrder(Storage, T, U, false);
  order.clear();
}

void TVuvPageManager::settleFileSize(TVuvStorage& Storage, std::int32_t T, bool Writes) {
  const std::int64_t bytes = static_cast<std::int64_t>(Storage.FTileCount) * T;
  ZazFileSystem& fileSystem = *Storage.FFileSystem;
  // A size that cannot be set fails the flush, the tile counts as they were: a cut still
  // owed is made by a later flush.
  auto setSize = [&] {
    try {
      fileSystem.SetFileSize(Storage.FFileHdl, bytes);
    } catch (const Exception& e) {
      raise(u"Setting the size of storage " + quoted(Storage.FName), e.Message());
    }
  };
  if (Storage.FTilesAtMost > Storage.FTileCount) {
    // This storage put the tiles beyond its count there itself (it lowered the count, or wrote
    // past it directly): they go.
    setSize();
    Storage.FTilesAtMost = Storage.FTileCount;
  } else if (!fileSystem.setFileSizeOnlyCuts() && Storage.FTilesAtMost < Storage.FTileCount &&
             (Writes || Storage.FTilesAtMost >= 0)) {
    // A container's file grows only through its size: made as long as the count, so that the
    // pages written lie inside it. A file that is longer already (another process grew it
    // beyond a count this storage could not read again) keeps its tiles.
    const std::int64_t size = fileSystem.GetFileSize(Storage.FFileHdl);
    if (size < 0)
      raise(u"Reading the size of storage " + quoted(Storage.FName), u"Error " + IntToStr(fileSystem.GetLastError()));
    if (size < bytes) setSize();
    Storage.FTilesAtMost = size <= bytes ? Storage.FTileCount : -1;
  } else if (Storage.FTilesAtMost >= 0) {
    // The pages written lie inside the count, though they may take the file up to it.
    Storage.FTilesAtMost = Storage.FTileCount;
  }
  // A count not confirmed (the size could not be read) stays so, and a flush with nothing
  // to write leaves the size alone: neither cuts tiles this storage does not know of.
  Storage.FFileBytes = -1;
}

void TVuvPageManager::writeOrder(TVuvStorage& Storage, const TVuvStoragePage* Header, std::int32_t T,
                                 std::int32_t U, bool Encipher, std::size_t& Next) {
  const std::vector<TVuvStoragePage*>& order = FFlushOrder;
  while (Next < order.size()) {
    std::size_t end = Next + 1;
    if (order[Next] != Header)
      while (end < order.size() && order[end] != Header && end - Next < kRunEntries &&
             order[end]->FTileNo == order[end - 1]->FTileNo + order[end - 1]->FMemorySize / T)
        ++end;
    writeRun(Storage, &order[Next], end - Next, T, U, Encipher, Next);
  }
}

void TVuvPageManager::changedBytes(const TVuvStorage& Storage, const TVuvStoragePage& Entry, std::int32_t T,
                                   std::int32_t& From, std::int32_t& To) {
  From = 0;
  To = Entry.FMemorySize;
  // Only plain bytes are written in part (a tile goes to the file enciphered as one block),
  // and only in blocks that start where the file's pages do.
  const std::uint64_t changed = Entry.FChangedBlocks;
  if (Entry.FUnlikeFile || Storage.FEnciphered || T % TVuvStoragePage::kChangeBlock != 0 || changed == 0) return;
  From = std::countr_zero(changed) << TVuvStoragePage::kChangeBlockShift;
  // The last bit stands for every block from there on.
  if (changed >> 63 == 0) To = std::min(To, (64 - std::countl_zero(changed)) << TVuvStoragePage::kChangeBlockShift);
  From = std::min(From, To);
}

void TVuvPageManager::writeRun(TVuvStorage& Storage, TVuvStoragePage* const* Entries, std::size_t Count,
                               std::int32_t T, std::int32_t U, bool Encipher, std::size_t& Next) {
  ZazFileSystem::WritePiece* const pieces = FRunPieces.data();
  // The run goes from the first changed byte of its first entry to the last changed byte of
  // its last one: what lies outside is on the file as it is in the entries.
  std::int32_t from = 0, to = 0, unused = 0;
  changedBytes(Storage, *Entries[0], T, from, to);
  if (Count > 1) changedBytes(Storage, *Entries[Count - 1], T, unused, to);
  std::int64_t want = 0;
  for (std::size_t k = 0; k < Count; ++k) {
    TVuvStoragePage* entry = Entries[k];
    if (Encipher) {
      const std::int32_t blocks = std::min(U, entry->FMemorySize / T);
      for (std::int32_t i = 0; i < blocks; ++i)
        Storage.FEncryption->EncryptBlock(entry->FMemory.get() + static_cast<std::ptrdiff_t>(i) * T, T);
    }
    const std::int32_t begin = k == 0 ? from : 0, end = k + 1 == Count ? to : entry->FMemorySize;
    pieces[k] = {entry->FMemory.get() + begin, end - begin};
    want += end - begin;
  }
  const std::int64_t written =
      Storage.FFileSystem->fileWriteRun(Storage.FFileHdl, static_cast<std::int64_t>(Entries[0]->FTileNo) * T + from,
                                        pieces, static_cast<std::int32_t>(Count));
  if (Encipher)
    for (std::size_t k = 0; k < Count; ++k) {
      TVuvStoragePage* entry = Entries[k];
      const std::int32_t blocks = std::min(U, entry->FMemorySize / T);
      for (std::int32_t i = 0; i < blocks; ++i)
        Storage.FEncryption->DecryptBlock(entry->FMemory.get() + static_cast<std::ptrdiff_t>(i) * T, T);
    }
  // The entries that reached the file whole are clean; a short write loses the tail of an
  // entry: it fails like any other write error.
  std::int64_t at = 0;
  for (std::size_t k = 0; k < Count; ++k) {
    at += pieces[k].Count;
    if (at > written) raise(u"Saving tile", u"Cannot write tile to storage");
    Entries[k]->FClientHdl = 0;
    Entries[k]->FChangedBlocks = 0;
    Entries[k]->FUnlikeFile = false;
    if (Entries[k]->FLocks <= 0) noteFreeable(Entries[k]);
    ++Next;
  }
  if (written != want) raise(u"Saving tile", u"Cannot write tile to storage");
}

void TVuvPageManager::invalidateStorage(TVuvStorage& Storage) {
  sweep(Storage, [](TVuvStoragePage* e) {
    if (e->FLocks > 0) {
      e->FClientHdl = -1;
      return true;
    }
    return false;
  });
}

// ---------------------------------------------------------------------------------------------
// Client storage

TVuvClientStorage::TVuvClientStorage(TVuvPageManager* APageManager, ZazFileSystem* AFileSystem,
                                     std::int32_t AClientHdl, ZazCryptor* ACryptor)
    : FPageManager(APageManager), FFileSystem(AFileSystem), FCryptor(ACryptor), FPageManClientHdl(AClientHdl) {}

TVuvClientStorage::~TVuvClientStorage() { Close(); }

void TVuvClientStorage::updateGeometry() {
  FTileSize = FFileSystem->PageSize();
  const std::int32_t T = FTileSize, P = FPageSize;
  FTilesPerEntry = tilesPerEntry(T, P);
  FEntrySize = FTilesPerEntry * T;
  FPagesPerTile = P > 0 && T >= P && T % P == 0 ? T / P : 0;
  FPageShift = -1;
  if (FPagesPerTile > 0 && (FPagesPerTile & (FPagesPerTile - 1)) == 0) FPageShift = std::countr_zero(static_cast<std::uint32_t>(FPagesPerTile));
}

bool TVuvClientStorage::ReadOnly() const { return IsOpen() && storage().FReadOnly; }
bool TVuvClientStorage::Exclusive() const { return IsOpen() && storage().FExclusive; }

void TVuvClientStorage::makeStorage(std::int32_t FileHdl, bool ReadOnly, bool Exclusive, std::int32_t Chains) {
  auto storage = std::make_unique<TVuvStorage>();
  storage->FName = FName;
  storage->FNameHash = CollateNameHash(FName);
  storage->FFileSystem = FFileSystem;
  storage->FFileSystemSerial = FFileSystem->Serial();
  storage->FReadOnly = ReadOnly;
  storage->FExclusive = Exclusive;
  storage->FFileHdl = FileHdl;
  if (FCryptor) storage->FEncryption = FCryptor->CreateEncryption();
  // A cipher that leaves the bytes as they are (a password without encryption) is not called.
  storage->FEnciphered = storage->FEncryption && typeid(*storage->FEncryption) != typeid(TVuvNoEncryption);
  storage->FCachedPages.assign(static_cast<std::size_t>(Chains), nullptr);
  storage->FRefCounter = 1;
  FStorageObj = storage.get();
  FStorageHdl = FPageManager->placeStorage(std::move(storage));
}

std::int32_t TVuvPageManager::placeStorage(std::unique_ptr<TVuvStorage> Storage) {
  // An empty slot takes it, so that opening and closing files again and again never
  // lengthens the list.
  std::size_t slot = FStorages.size();
  if (FEmptyStorageSlots.empty()) {
    FStorages.push_back(nullptr);
  } else {
    slot = FEmptyStorageSlots.back();
    FEmptyStorageSlots.pop_back();
  }
  FStorageSlotsOfHash.emplace(Storage->FNameHash, slot);
  FStorages[slot] = std::move(Storage);
  return static_cast<std::int32_t>(slot + 1);
}

void TVuvPageManager::dropStorage(std::int32_t StorageHdl) {
  const auto slot = static_cast<std::size_t>(StorageHdl - 1);
  const auto [first, last] = FStorageSlotsOfHash.equal_range(FStorages[slot]->FNameHash);
  for (auto it = first; it != last; ++it)
    if (it->second == slot) {
      FStorageSlotsOfHash.erase(it);
      break;
    }
  FStorages[slot].reset();
  FEmptyStorageSlots.push_back(slot);
}

void TVuvClientStorage::Open(bool ReadOnly, bool Exclusive) {
  if (IsOpen()) return;
  Lock lock(FPageManager->FCriticalSection);
  auto& list = FPageManager->FStorages;
  std::int32_t found = 0;
  // The file system is told by its serial number, not its address: a storage left open
  // through a file system that is gone must not pass for a file of a new one that happens to
  // lie at the same address (its cached pages are those of another file).
  const std::uint64_t serial = FFileSystem->Serial();
  // Names the comparison finds equal have equal hashes: only the storages of the name's hash
  // are compared, and of several that match (a file made anew while an older storage of its
  // name stayed open) the one of the lowest handle is shared.
  const std::uint64_t nameHash = CollateNameHash(FName);
  const auto [first, last] = FPageManager->FStorageSlotsOfHash.equal_range(nameHash);
  for (auto it = first; it != last; ++it) {
    const TVuvStorage& s = *list[it->second];
    const auto hdl = static_cast<std::int32_t>(it->second + 1);
    if ((found == 0 || hdl < found) && s.FFileSystemSerial == serial && CollateCompareNames(s.FName, FName) == 0)
      found = hdl;
  }
  if (found == 0) {
    const std::int32_t mode = (Exclusive ? 0x10 : 0x40) | (ReadOnly ? 0 : 0x02);
    const std::int32_t handle = FFileSystem->OpenFile(FName, mode);
    // Whether the file is there is asked only when the open fails.
    if (handle < 0) {
      const std::int32_t error = FFileSystem->GetLastError();
      if (!FFileSystem->FileExists(FName)) throw EVuvPMStorageNotFound(u"Storage " + quoted(FName) + u" not found");
      FFileSystem->SetLastErrorCode(error);
      throw EVuvPMStorageAccessDenied(u"Cannot open storage " + quoted(FName) + u": " +
                                      FFileSystem->GetErrorMessage(error));
    }
    // The hash chains are made once, in the number the file's size asks for.
    makeStorage(handle, ReadOnly, Exclusive, 0);
    TVuvStorage& s = this->storage();
    try {
      FPageManager->tileCountFromFile(s, true);
    } catch (const EVuvPageManager&) {
      // Nothing is cached yet: the storage goes again with its handle.
      s.FFileSystem->CloseFile(s.FFileHdl);
      FPageManager->dropStorage(FStorageHdl);
      FStorageHdl = 0;
      FStorageObj = nullptr;
      throw;
    }
    s.FCachedPages.assign(std::bit_ceil(static_cast<std::size_t>(std::max(kMinChains, s.FTileCount / 10))), nullptr);
  } else {
    TVuvStorage& s = *list[static_cast<std::size_t>(found - 1)];
    if (Exclusive || s.FExclusive)
      throw EVuvPMStorageAccessDenied(u"Cannot open storage " + quoted(FName) +
                                      u": May not be opened twice if one is exclusive");
    const bool mine = FCryptor != nullptr;
    const bool theirs = s.FEncryption != nullptr;
    if (mine != theirs || (mine && !FCryptor->IsCorrectEncryption(s.FEncryption.get())))
      throw EVuvPMStorageAccessDenied(u"Wrong encryption");
    ++s.FRefCounter;
    FStorageHdl = found;
    FStorageObj = &s;
  }
  TVuvStorage& s = storage();
  if (s.FPageSize != 0)
    FPageSize = s.FPageSize;
  else if (FPageSize != 0)
    s.FPageSize = FPageSize;
  else
    FPageSize = s.FPageSize = FFileSystem->PageSize();
  updateGeometry();
  FWorkPage = std::make_unique<TVuvStoragePageSite>(this);
}

void TVuvClientStorage::NewStorage() {
  if (IsOpen()) Close();
  Lock lock(FPageManager->FCriticalSection);
  const std::int32_t handle = FFileSystem->CreateFile(FName);
  if (handle < 0)
    FPageManager->raise(u"Cannot create storage " + FName, u"Error " + IntToStr(FFileSystem->GetLastError()));
  if (FPageSize == 0) FPageSize = FFileSystem->PageSize();
  makeStorage(handle, false, false, kMinChains);
  storage().FPageSize = FPageSize;
  storage().FTilesAtMost = 0;  // created empty
  updateGeometry();
  FWorkPage = std::make_unique<TVuvStoragePageSite>(this);
}

void TVuvClientStorage::Close() {
  FWorkPage.reset();
  if (!IsOpen()) return;
  Lock lock(FPageManager->FCriticalSection);
  TVuvStorage& s = storage();
  if (--s.FRefCounter <= 0) {
    s.FFirstModifiedPage = nullptr;
    for (auto& head : s.FCachedPages) {
      while (TVuvStoragePage* e = head) {
        head = e->FNextInHash;
        if (e->FLocks > 0) {
          // A cursor of a closed client still holds it: it goes to the pool when released.
          e->FClientHdl = -1;
          e->FStorageHdl = 0;
          e->FNextInHash = nullptr;
          e->FNextModified = nullptr;
        } else {
          FPageManager->returnToPool(e);
        }
      }
    }
    s.FFileSystem->CloseFile(s.FFileHdl);
    FPageManager->dropStorage(FStorageHdl);
  }
  FStorageHdl = 0;
  FStorageObj = nullptr;
}

bool TVuvClientStorage::HoldsPageSize(std::int32_t APageSize) const {
  const std::int32_t T = FFileSystem->PageSize();
  if (APageSize <= 0 || T <= 0) return false;
  return APageSize <= T ? T % APageSize == 0 : APageSize % T == 0;
}

void TVuvClientStorage::SetPageSize(std::int32_t APageSize) {
  if (!HoldsPageSize(APageSize))
    FPageManager->raise(u"Setting page size " + IntToStr(APageSize) + u" of storage " + quoted(FName),
                        u"Page size does not fit the tiles of " + IntToStr(FFileSystem->PageSize()) + u" bytes");
  if (IsOpen()) {
    Lock lock(FPageManager->FCriticalSection);
    TVuvStorage& s = storage();
    const std::int32_t T = FFileSystem->PageSize();
    if (tilesPerEntry(T, APageSize) != tilesPerEntry(T, s.FPageSize)) {
      // Entries of the old size are dropped: write the modified ones first.
      FPageManager->flushStorage(s);
      FPageManager->invalidateStorage(s);
    }
    s.FPageSize = APageSize;
  }
  FPageSize = APageSize;
  if (IsOpen()) updateGeometry();
}

std::int64_t TVuvClientStorage::Size() const {
  if (!IsOpen()) return 0;
  return static_cast<std::int64_t>(storage().FTileCount) * FFileSystem->PageSize();
}

std::int64_t TVuvClientStorage::FileBytes() const { return IsOpen() ? storage().FFileBytes : -1; }

std::int32_t TVuvClientStorage::PageCount() const {
  if (FPageSize <= 0) return 0;
  return static_cast<std::int32_t>((Size() + FPageSize - 1) / FPageSize);
}

void TVuvClientStorage::SetPageCount(std::int32_t APageCount) {
  if (!IsOpen()) return;
  if (APageCount < 0) APageCount = 0;
  Lock lock(FPageManager->FCriticalSection);
  TVuvStorage& s = storage();
  const std::int64_t T = FFileSystem->PageSize();
  const std::int64_t bytes = static_cast<std::int64_t>(APageCount) * FPageSize - 1;
  const auto tiles = static_cast<std::int32_t>(bytes / T + 1);  // truncates toward zero: 0 pages keep one tile
  if (tiles == s.FTileCount) return;
  // Tiles this storage counted and now drops are its own to cut at the next flush, even
  // where the file's size is not known.
  if (tiles < s.FTileCount && s.FTilesAtMost < 0) s.FTilesAtMost = s.FTileCount;
  s.FTileCount = tiles;
  if (FWorkPage) FWorkPage->UnloadPage();
  FPageManager->sweep(s, [tiles](TVuvStoragePage* e) {
    if (e->FTileNo < tiles) return true;
    if (e->FLocks > 0 || e->FClientHdl > 0) {
      e->FClientHdl = -1;
      return true;
    }
    return false;
  });
}

void TVuvClientStorage::Flush() {
  if (!IsOpen()) return;
  Lock lock(FPageManager->FCriticalSection);
  FPageManager->flushStorage(storage());
}

bool TVuvClientStorage::Modified() const {
  if (!IsOpen()) return false;
  Lock lock(FPageManager->FCriticalSection);
  return storage().FFirstModifiedPage != nullptr;
}

void TVuvClientStorage::SetJournal(const String& JournalName) {
  if (!IsOpen()) return;
  Lock lock(FPageManager->FCriticalSection);
  TVuvStorage& s = storage();
  if (!s.FJournal) s.FJournal = std::make_unique<TVuvPageJournal>(*s.FFileSystem, JournalName);
}

bool TVuvClientStorage::Journaled() const { return IsOpen() && storage().FJournal != nullptr; }

bool TVuvClientStorage::ReplayJournal() {
  if (!IsOpen()) return false;
  Lock lock(FPageManager->FCriticalSection);
  TVuvStorage& s = storage();
  if (!s.FJournal || s.FReadOnly || !s.FJournal->Replay(s.FFileHdl)) return false;
  // The file changed under the cache: every page is read again, the file's size with them.
  FPageManager->invalidateStorage(s);
  FPageManager->tileCountFromFile(s);
  return true;
}

void TVuvClientStorage::Undo() {
  if (!IsOpen()) return;
  Lock lock(FPageManager->FCriticalSection);
  TVuvStorage& s = storage();
  FPageManager->sweep(s, [](TVuvStoragePage* e) {
    if (e->FClientHdl <= 0) return true;
    if (e->FLocks > 0) {
      e->FClientHdl = -1;
      return true;
    }
    return false;
  });
  s.FFirstModifiedPage = nullptr;
  FPageManager->tileCountFromFile(s);
}

void TVuvClientStorage::Invalidate() {
  if (!IsOpen()) return;
  Lock lock(FPageManager->FCriticalSection);
  TVuvStorage& s = storage();
  FPageManager->invalidateStorage(s);
  FPageManager->tileCountFromFile(s);
}

void TVuvClientStorage::UpdateDir() {
  if (!IsOpen()) return;
  Lock lock(FPageManager->FCriticalSection);
  FPageManager->UpdateStorageDir(FStorageHdl);
}

std::unique_ptr<TVuvStoragePageSite> TVuvClientStorage::CreatePageSite() {
  return std::make_unique<TVuvStoragePageSite>(this);
}

void TVuvClientStorage::ReadOnFromStart() {
  if (!IsOpen()) return;
  Lock lock(FPageManager->FCriticalSection);
  // A first entry cached already (the file is open beside) meets no miss the hint could serve.
  TVuvStorage& s = storage();
  s.FReadOnFromStart = FPageManager->findCached(s, 0) == nullptr;
}

std::unique_ptr<TVuvStoragePageSite> TVuvClientStorage::ReadPage(std::int32_t PageNo) {
  auto site = CreatePageSite();
  site->LoadPage(PageNo);
  return site;
}

std::unique_ptr<TVuvStoragePageSite> TVuvClientStorage::NewPage(std::int32_t PageNo) {
  auto site = CreatePageSite();
  site->InitPage(PageNo);
  return site;
}

std::int32_t TVuvClientStorage::ReadDirect(std::int64_t Pos, void* Buffer, std::int32_t Size) {
  return FFileSystem->FileRead(storage().FFileHdl, Pos, Buffer, Size);
}

std::int32_t TVuvClientStorage::WriteDirect(std::int64_t Pos, const void* Buffer, std::int32_t Size) {
  // A direct write may reach beyond the cached tiles: the next flush cuts what it put there.
  {
    Lock lock(FPageManager->FCriticalSection);
    TVuvStorage& s = storage();
    const std::int64_t T = FFileSystem->PageSize();
    if (s.FTilesAtMost >= 0 && Size > 0)
      s.FTilesAtMost = std::max(s.FTilesAtMost, static_cast<std::int32_t>((Pos + Size + T - 1) / T));
    s.FFileBytes = -1;
  }
  return FFileSystem->FileWrite(storage().FFileHdl, Pos, Buffer, Size);
}

std::unique_ptr<TVuvClientStorage> TVuvClientStorage::CreateSibling() const {
  return std::make_unique<TVuvClientStorage>(FPageManager, FFileSystem, FPageManClientHdl, FCryptor);
}

// ---------------------------------------------------------------------------------------------
// Page cursor

TVuvStoragePageSite::TVuvStoragePageSite(TVuvClientStorage* AClientStorage) : FClientStorage(AClientStorage) {}

TVuvStoragePageSite::~TVuvStoragePageSite() {
  if (FStorageTile) {
    Lock lock(FClientStorage->FPageManager->FCriticalSection);
    dropEntry();
  }
}

void TVuvStoragePageSite::dropEntry() {
  if (!FStorageTile) return;
  FClientStorage->FPageManager->releaseEntry(FStorageTile);
  FStorageTile = nullptr;
}

void TVuvStoragePageSite::moveTo(std::int32_t PageNo, std::int32_t tile, std::int32_t offset, bool AsNew) {
  TVuvClientStorage& client = *FClientStorage;
  TVuvPageManager& manager = *client.FPageManager;
  Lock lock(manager.FCriticalSection);
  if (TVuvStoragePage* held = FStorageTile) {
    FStorageTile = nullptr;
    if (--held->FLocks <= 0) {
      // A clean entry left by its last cursor is one a recount may give back; a modified one
      // becomes so only when a flush writes it.
      if (held->FClientHdl == 0) manager.noteFreeable(held);
      if (held->FClientHdl == -1) {
        ++held->FLocks;
        manager.releaseEntry(held);
      }
    }
  }
  FPageNo = -1;
  TVuvStorage& s = client.storage();
  if (tile < s.FTileCount) {
    // A cached entry is found in its hash chain; only a miss reads the file.
    TVuvStoragePage* e = manager.findCached(s, tile);
    FStorageTile = e ? e : manager.fetchTile(s, client.FStorageHdl, tile, client.FTilesPerEntry);
    ++client.FReadCount;
  } else if (AsNew) {
    FStorageTile = manager.NewStorageTile(client.FPageManClientHdl, client.FStorageHdl, tile, client.FTilesPerEntry);
  } else {
    return;
  }
  ++FStorageTile->FLocks;
  FTileOffset = offset;
  FPageNo = PageNo;
}

void TVuvStoragePageSite::invalidPage(std::int32_t PageNo) {
  FClientStorage->FPageManager->raise(u"Loading page " + IntToStr(PageNo) + u" of storage " + quoted(FClientStorage->Name()),
            u"Page no is invalid");
}

void TVuvStoragePageSite::InitPage(std::int32_t PageNo) { position(PageNo, true); }

void TVuvStoragePageSite::UnloadPage() {
  if (FStorageTile) {
    Lock lock(FClientStorage->FPageManager->FCriticalSection);
    dropEntry();
  }
  FPageNo = -1;
}

void TVuvStoragePageSite::refresh() {
  if (FPageNo < 0) FClientStorage->FPageManager->raise(u"Loading page -1 of storage " + quoted(FClientStorage->Name()), u"Page no is invalid");
  position(FPageNo, true);
}

void TVuvStoragePageSite::MovePage(std::int32_t PageNo) {
  if (PageNo == FPageNo) return;
  Lock lock(FClientStorage->FPageManager->FCriticalSection);
  TVuvStoragePageSite& work = *FClientStorage->FWorkPage;
  const std::int32_t from = FPageNo;
  work.LoadPage(from);
  InitPage(PageNo);
  CopyFrom(work, 0, 0, PageSize());
}

void TVuvStoragePageSite::Modify() {
  if (FStorageTile == nullptr || FStorageTile->FClientHdl == -1) refresh();
  FStorageTile->NoteChange(FTileOffset, PageSize());
  modify();
}

void TVuvStoragePageSite::modify() {
  TVuvStoragePage* e = FStorageTile;
  if (e->FClientHdl != 0) return;
  Lock lock(FClientStorage->FPageManager->FCriticalSection);
  if (e->FClientHdl != 0) return;
  TVuvStorage& s = FClientStorage->storage();
  e->FClientHdl = FClientStorage->FPageManClientHdl;
  e->FNextModified = s.FFirstModifiedPage;
  s.FFirstModifiedPage = e;
}


void TVuvStoragePageSite::WriteInt8(std::int32_t Offset, std::int8_t Value) {
  ZazMemory::WriteInt8(writeAddress(Offset, 1), 0, Value);
}
void TVuvStoragePageSite::WriteInt16(std::int32_t Offset, std::int16_t Value) {
  ZazMemory::WriteInt16(writeAddress(Offset, 2), 0, Value);
}
void TVuvStoragePageSite::WriteInt32(std::int32_t Offset, std::int32_t Value) {
  ZazMemory::WriteInt32(writeAddress(Offset, 4), 0, Value);
}

AnsiString TVuvStoragePageSite::ReadWPAnsiString(std::int32_t Offset) {
  const std::uint8_t* p = readAddress(Offset);
  const auto count = static_cast<std::uint16_t>(ZazMemory::ReadInt16(p, 0));
  return AnsiString(reinterpret_cast<const char*>(p + 2), count);
}

String TVuvStoragePageSite::ReadWPWideString(std::int32_t Offset) {
  const std::uint8_t* p = readAddress(Offset);
  const auto count = static_cast<std::uint16_t>(ZazMemory::ReadInt16(p, 0));
  String result(count, u'\0');
  for (std::uint16_t i = 0; i < count; ++i)
    result[i] = static_cast<char16_t>(static_cast<std::uint16_t>(ZazMemory::ReadInt16(p, 2 + 2 * i)));
  return result;
}

void TVuvStoragePageSite::WriteWPAnsiString(std::int32_t Offset, const AnsiString& Value) {
  std::uint8_t* p = writeAddress(Offset, 2 + static_cast<std::int32_t>(Value.size()));
  ZazMemory::WriteInt16(p, 0, static_cast<std::int16_t>(Value.size()));
  std::memcpy(p + 2, Value.data(), Value.size());
}

void TVuvStoragePageSite::WriteWPWideString(std::int32_t Offset, const String& Value) {
  std::uint8_t* p = writeAddress(Offset, 2 + 2 * static_cast<std::int32_t>(Value.size()));
  ZazMemory::WriteInt16(p, 0, static_cast<std::int16_t>(Value.size()));
  for (std::size_t i = 0; i < Value.size(); ++i)
    ZazMemory::WriteInt16(p, static_cast<std::int32_t>(2 + 2 * i), static_cast<std::int16_t>(Value[i]));
}

void TVuvStoragePageSite::WriteWPAnsiString(const AnsiString& Value, std::int32_t& Offset) {
  WriteWPAnsiString(Offset, Value);
  Offset += 2 + static_cast<std::int32_t>(Value.size());
}

void TVuvStoragePageSite::WriteWPWideString(const String& Value, std::int32_t& Offset) {
  WriteWPWideString(Offset, Value);
  Offset += 2 + 2 * static_cast<std::int32_t>(Value.size());
}

void TVuvStoragePageSite::Copy(std::int32_t OffsetFrom, std::int32_t OffsetTo, std::int32_t Count) {
  std::uint8_t* to = writeAddress(OffsetTo, Count);
  std::memmove(to, readAddress(OffsetFrom), static_cast<std::size_t>(Count));
}

void TVuvStoragePageSite::CopyFrom(const void* Source, std::int32_t OffsetFrom, std::int32_t OffsetTo,
                                   std::int32_t Count) {
  std::memmove(writeAddress(OffsetTo, Count), static_cast<const std::uint8_t*>(Source) + OffsetFrom,
               static_cast<std::size_t>(Count));
}

void TVuvStoragePageSite::CopyFrom(TVuvStoragePageSite& Source, std::int32_t OffsetFrom, std::int32_t OffsetTo,
                                   std::int32_t Count) {
  const std::uint8_t* from = Source.readAddress(OffsetFrom);
  std::memmove(writeAddress(OffsetTo, Count), from, static_cast<std::size_t>(Count));
}


std::unique_ptr<TVuvStoragePageSite> TVuvStoragePageSite::CreateSibling() const {
  return std::make_unique<TVuvStoragePageSite>(FClientStorage);
}
