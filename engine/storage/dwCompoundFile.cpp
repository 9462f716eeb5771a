/*
 * Keeps a tree of files and directories inside one host file that is cut into fixed-size tiles,
 * with a table of successor numbers linking the tiles of each file into a chain. A call on
 * ZazCompoundFileIntf takes a client lock, resolves its path through directory files to a
 * ZazVirtualFile and works on that file's cached tile slots; on a miss the ZazMasterFile, itself a
 * chained file that starts at tile 0, finds the tile to read. A commit goes through the objects
 * deepest first, gathers their changed tiles in FPendingTiles and sends these through a journal to
 * the host file. Clients of one process share a ZazCompoundFileImpl under its critical section,
 * while processes exclude each other by byte-range locks. The physical lock outlives the client
 * locks until the housekeeping thread commits and gives it up. Whoever takes it again must call
 * Refresh before relying on cached tiles.
 */
#include "engine/storage/dwCompoundFile.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <utility>

#include <unistd.h>

#include "engine/storage/ZazOSFileSystem.h"
#include "engine/storage/ZazUtils.h"
#include "platform/os/OsError.h"
#include "platform/os/OsPath.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/DateUtils.h"

namespace {

constexpr std::int32_t T = kCompoundTileSize;
// Byte offsets of the 32-bit fields at the start of tile 0. The root directory's size stands among
// them because the root has no directory entry that could hold it; its start needs no field, since
// it is tile 1 in every container.
constexpr int kHdrMagic = 0;
constexpr int kHdrVersion = 4;
constexpr int kHdrTileSize = 8;
constexpr int kHdrTileCount = 12;
constexpr int kHdrRootSize = 16;
// First tile of the chain of free tiles; a negative value means that none is free.
constexpr int kHdrFreeHead = 20;
// Raised once for each physical write lock. Refresh compares the value in the file with the cached
// one to learn whether another process has written in between.
constexpr int kHdrCounter = 24;
// The successor table begins here in the master file, behind the header fields and the lock bytes.
// The entry of tile n lies at 1024 + 4 * n, so tile 5 has its entry at 1044.
constexpr std::int64_t kChainStart = 1024;
// Slots a file keeps cached at most; beyond it the oldest clean slot is reused.
constexpr std::int32_t kMaxSlotsPerFile = 1024;
// With pauses of 10 to 19 ms between the tries, a lock is given up as busy after roughly one to
// two seconds.
constexpr int kLockTries = 100;
// The last error of an operation that could not take the container's lock because another
// process kept it for all the tries: the container is busy, a later try may succeed. Kept
// apart from the share conflict of a file inside (32), which no retry cures while the file's
// other user lives.
constexpr std::int32_t kBusy = os::errLockViolation;

// Milliseconds between the rounds of the housekeeping threads, one value for the whole process.
// Zero or less switches the timed rounds off, and then only Tick causes one. It is atomic because
// the threads read it without a common lock.
std::atomic<std::int32_t> gHousekeepingInterval{50};

// Copied rather than cast, since p need not be aligned; a directory entry, for one, has fields at
// odd offsets. The number is stored in the byte order of the machine, here and in putInt32.
std::int32_t getInt32(const std::uint8_t* p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void putInt32(std::uint8_t* p, std::int32_t v) { std::memcpy(p, &v, 4); }

// Length of the master file: the header area and one 4-byte table entry per tile. A new container
// with 2 tiles gives 1024 + 8 = 1032.
std::int64_t masterLength(std::int32_t TileCount) { return kChainStart + 4 * std::int64_t(TileCount); }

// Rounds up: size 0 needs no tile, sizes 1 to T need one, and T + 1 needs two.
std::int32_t tilesFor(std::int64_t Size) { return static_cast<std::int32_t>((Size + T - 1) / T); }

bool isDelim(char16_t c) { return c == u'\\' || c == u'/'; }

// The components of a path ("\a\b" and "a/b" alike); empty components are dropped.
std::vector<String> components(const String& Path) {
  std::vector<String> parts;
  String cur;
  for (char16_t c : Path) {
    if (isDelim(c)) {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// Folds the letters a to z only; any other byte, such as an accented letter in the ANSI code page,
// must match exactly. MarkGroupOf folds the same letters, and the two must stay alike, or two
// spellings of one name could lead to different share marks.
bool sameNameIgnoringCase(const AnsiString& a, const AnsiString& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Packs a date as DOS does, with the years since 1980 on top and the seconds halved at the bottom,
// so odd seconds are lost. 2000-01-01 00:00:00 becomes (20 << 25) | (1 << 21) | (1 << 16) =
// 0x28210000. Dates before 1980 cannot be expressed and give 0.
std::int32_t dosDateTimeOf(double When) {
  if (When < 29221.0 /* 1980-01-01 */ || When > 2958465.0) return 0;
  std::uint16_t y, mo, d, h, mi, s, ms;
  DecodeDateTime(When, y, mo, d, h, mi, s, ms);
  return ((y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5) | (s / 2);
}

// Throws the stored error once more to learn its type. Error must not be null, which both callers
// test beforehand.
String messageOf(std::exception_ptr Error) {
  try {
    std::rethrow_exception(Error);
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return rtl::ansiToString(e.what());
  } catch (...) {
    return u"Unknown error";
  }
}

// Serves every container that was given no host of its own. As a function-local static it is built
// on first use, even when several threads arrive together.
ZazFileSystem& plainFileSystem() {
  static ZazOSFileSystem fs;
  return fs;
}

// Waits 10 to 19 ms at random, so that processes that collided do not go on trying in step. Each
// thread has its own generator and needs no lock for it.
void sleepBetweenTries() {
  thread_local std::minstd_rand rng(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  SleepMilliseconds(10 + rng() % 10);
}

// The open container objects of the process (shared access only).
std::mutex& openListMutex() {
  static std::mutex m;
  return m;
}
// Holds bare pointers: ZazCompoundFileIntf::Open puts an object in, and the Close of its last
// client takes it out and deletes it. Both do so with openListMutex held.
std::vector<ZazCompoundFileImpl*>& openList() {
  static std::vector<ZazCompoundFileImpl*> list;
  return list;
}

}  // namespace

// --- ZazVirtualFile ---------------------------------------------------------------------------

ZazVirtualFile::ZazVirtualFile(ZazCompoundFileImpl* CompoundFile, ZazVirtualDirectory* Directory,
                               std::int32_t DirIndex, std::int32_t StartPageNo, std::int64_t Size, int Depth,
                               const String& Path)
    : FCompoundFile(CompoundFile),
      FDirectory(Directory),
      FDirIndex(DirIndex),
      FStartPageNo(StartPageNo),
      FSize(Size),
      FDepth(Depth),
      FPath(Path) {}

ZazVirtualFile::~ZazVirtualFile() = default;

// A negative FSize means that start and size are not known yet, as for an object fresh from
// ObjectOf. They are then taken from the directory entry. An entry that is no longer in use yields
// an empty file without tiles.
void ZazVirtualFile::LoadSize() {
  if (FSize >= 0) return;
  // The root and the master file have no entry. Refresh, Open and ReadHeaderTile set their sizes
  // from the header instead.
  if (!FDirectory) return;
  const ZazDirEntry e = FDirectory->ReadEntry(FDirIndex);
  std::int32_t start = e.used() ? e.StartTile : kCompoundNoTile;
  if (start == kCompoundDeletedTile) start = kCompoundNoTile;
  const std::int64_t size = e.used() ? e.Size : 0;
  // A size beyond the container's tiles is damage as well: no chain holds it, and its tile
  // count would not even fit a tile number.
  const std::int32_t tiles = FCompoundFile->TileCount();
  // In a container of 10 tiles a size may reach 10 * T and a start must lie in 0 to 9. A size
  // above zero without a start tile is refused too, because CalcTileNo would have no place to
  // begin.
  if (size < 0 || size > std::int64_t(tiles) * T || (start != kCompoundNoTile && (start < 0 || start >= tiles)) ||
      (size > 0 && start == kCompoundNoTile))
    FCompoundFile->Damaged(Format(u"bad directory entry of \"%s\"", {FPath}));
  FStartPageNo = start;
  FSize = size;
  // The remembered chain position may belong to the former chain, and CalcTileNo would go on from
  // it.
  ResetLookup();
}

std::int64_t ZazVirtualFile::Size() {
  LoadSize();
  return FSize;
}

std::int32_t ZazVirtualFile::StartPageNo() {
  LoadSize();
  return FStartPageNo;
}

// Slots are spread over kHashChains lists by tile index and linked through Other. StartPos has to
// be the start of a tile, as an offset inside a tile matches no slot. The result is good only
// until the slot is discarded or reused.
ZazTileSlot* ZazVirtualFile::FindSlot(std::int64_t StartPos) const {
  for (ZazTileSlot* s = FPageSlotHashList[(StartPos / T) % kHashChains]; s; s = s->Other)
    if (s->StartPos == StartPos) return s;
  return nullptr;
}

// Walks along the pointers to the slots rather than the slots themselves, so that removing the
// first of a list and a later one are the same step. Call it before StartPos changes, since
// StartPos picks the list.
void ZazVirtualFile::Unhash(ZazTileSlot* Slot) {
  ZazTileSlot** link = &FPageSlotHashList[(Slot->StartPos / T) % kHashChains];
  while (*link && *link != Slot) link = &(*link)->Other;
  if (*link) *link = Slot->Other;
  Slot->Other = nullptr;
}

// Drops the contents without writing them, so the caller must have committed the slot or mean to
// lose it. The object and its buffer stay in FSlots, where TakeSlot finds them by fpfUnused.
void ZazVirtualFile::DiscardSlot(ZazTileSlot* Slot) {
  Unhash(Slot);
  if (Slot->Prev) Slot->Prev->Next = Slot->Next; else FFirstPageSlot = Slot->Next;
  if (Slot->Next) Slot->Next->Prev = Slot->Prev; else FLastPageSlot = Slot->Prev;
  Slot->Next = Slot->Prev = nullptr;
  Slot->Flags = fpfUnused;
  Slot->TileNo = kCompoundDeletedTile;
  --FSlotsInUse;
}

// Returns a slot for a position that has none yet: an unused one if there is any, then the oldest
// unmodified one once the limit is reached, else a new one. When every slot is modified or locked
// the cache grows past the limit. The buffer may still hold bytes of another tile, so the caller
// has to fill it completely.
ZazTileSlot* ZazVirtualFile::TakeSlot(std::int64_t StartPos) {
  ZazTileSlot* slot = nullptr;
  for (auto& s : FSlots)
    if (s->Flags & fpfUnused) {
      slot = s.get();
      break;
    }
  if (!slot && FSlotsInUse >= kMaxSlotsPerFile) {
    // Changed slots are passed over because their data exists nowhere else yet, and the locked one
    // because the header is expected to stay. Oldest means taken first: FindSlot does not move a
    // slot when it is used.
    for (ZazTileSlot* s = FFirstPageSlot; s; s = s->Next)
      if ((s->Flags & (fpfNew | fpfModified | fpfLocked)) == 0) {
        DiscardSlot(s);
        slot = s;
        break;
      }
  }
  if (!slot) {
    FSlots.push_back(std::make_unique<ZazTileSlot>());
    slot = FSlots.back().get();
    slot->Data = std::make_unique<std::uint8_t[]>(T);
  }
  slot->StartPos = StartPos;
  slot->Flags = 0;
  slot->TileNo = kCompoundDeletedTile;
  ZazTileSlot*& head = FPageSlotHashList[(StartPos / T) % kHashChains];
  slot->Other = head;
  head = slot;
  // Added at the end, so that CommitSlots meets the slots in the order in which they were taken.
  slot->Prev = FLastPageSlot;
  slot->Next = nullptr;
  if (FLastPageSlot) FLastPageSlot->Next = slot; else FFirstPageSlot = slot;
  FLastPageSlot = slot;
  ++FSlotsInUse;
  return slot;
}

ZazTileSlot* ZazVirtualFile::LoadSlot(std::int64_t StartPos) {
  // The tile is looked up before a slot is taken, so a damaged chain throws without leaving a
  // half-made slot. For the master file the lookup may come back to LoadSlot for another tile of
  // the table.
  const std::int32_t tile = FCompoundFile->Master().CalcTileNo(*this, StartPos / T);
  ZazTileSlot* slot = TakeSlot(StartPos);
  try {
    FCompoundFile->ReadTile(tile, slot->Data.get(), FStartPageNo);
  } catch (...) {
    // Without this the slot would stay findable by its position, and the next read would serve its
    // stale bytes.
    DiscardSlot(slot);
    throw;
  }
  slot->TileNo = tile;
  return slot;
}

// Forgets the cached tiles without writing them; unwritten changes are lost with them. The locked
// header slot stays, since Header expects to find it and ReadHeaderTile refills it in place.
void ZazVirtualFile::DropSlots() {
  for (ZazTileSlot* s = FFirstPageSlot; s;) {
    ZazTileSlot* next = s->Next;
    if (!(s->Flags & fpfLocked)) DiscardSlot(s);
    s = next;
  }
  ResetLookup();
}

// Looks at the slots only. Tiles already gathered in FPendingTiles do not count, which is how
// Commit can settle before anything reaches the host file.
bool ZazVirtualFile::HasPendingWrites() const {
  for (ZazTileSlot* s = FFirstPageSlot; s; s = s->Next)
    if (s->Flags & (fpfNew | fpfModified)) return true;
  return false;
}

// Clips the request to the file's size and serves it tile by tile. Reading 30 bytes at T - 10
// copies 10 bytes from the end of tile 0 and 20 from the start of tile 1. At or beyond the end the
// result is 0; damage and read errors throw.
std::int32_t ZazVirtualFile::Read(std::int64_t Pos, void* Data, std::int32_t Count) {
  const std::int64_t size = Size();
  if (Pos < 0 || Pos >= size || Count <= 0) return 0;
  const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(Count, size - Pos));
  auto* out = static_cast<std::uint8_t*>(Data);
  std::int32_t done = 0;
  while (done < n) {
    const std::int64_t p = Pos + done;
    const std::int64_t start = p - p % T;
    const auto off = static_cast<std::int32_t>(p - start);
    const std::int32_t piece = std::min(n - done, T - off);
    ZazTileSlot* slot = FindSlot(start);
    if (!slot) slot = LoadSlot(start);
    std::memcpy(out + done, slot->Data.get() + off, piece);
    done += piece;
  }
  return n;
}

// Changes cached slots and FSize only. A new tile gets its number in WriteSlot, and the directory
// entry learns the new size in Commit.
std::int32_t ZazVirtualFile::Write(std::int64_t Pos, const void* Data, std::int32_t Count) {
  if (Count <= 0) return 0;
  if (Pos < 0 || Pos > Size()) return 0;  // files grow only at their end
  const auto* in = static_cast<const std::uint8_t*>(Data);
  std::int32_t done = 0;
  while (done < Count) {
    const std::int64_t p = Pos + done;
    const std::int64_t start = p - p % T;
    const auto off = static_cast<std::int32_t>(p - start);
    const std::int32_t piece = std::min(Count - done, T - off);
    ZazTileSlot* slot = FindSlot(start);
    if (!slot) {
      // Just at the end and on a tile border the chain has no tile to load. In the other cases the
      // tile exists and must be loaded first, since the piece may cover only a part of it.
      if (p == FSize && off == 0) {
        // A new tile: what is pending gets its tiles first, so that the new one follows them.
        CommitSlots(true);
        slot = TakeSlot(start);
        slot->Flags = fpfNew;
        std::memset(slot->Data.get(), 0, T);
      } else {
        slot = LoadSlot(start);
      }
    }
    std::memcpy(slot->Data.get() + off, in + done, piece);
    slot->Flags |= fpfModified;
    done += piece;
    // Has to grow with every piece, since the next turn compares p with it to recognise a new
    // tile. Writing T + 5 bytes to an empty file sets it to T, sees the second piece at p == T as
    // a new tile, and ends at T + 5.
    if (p + piece > FSize) FSize = p + piece;
  }
  return Count;
}

// Gives a new slot its tile and links it behind the tile before it, or makes it the start of the
// file. The earlier tiles must be in the chain already, or CalcTileNo finds no predecessor.
// Allocating changes the master file, so that must be committed afterwards.
void ZazVirtualFile::WriteSlot(ZazTileSlot* Slot) {
  if (Slot->Flags & fpfNew) {
    const std::int64_t index = Slot->StartPos / T;
    const std::int32_t tile = FCompoundFile->AllocateTile();
    if (index == 0) {
      FStartPageNo = tile;
    } else {
      const std::int32_t last = FCompoundFile->Master().CalcTileNo(*this, index - 1);
      FCompoundFile->Master().SetSuccessor(last, tile);
    }
    Slot->TileNo = tile;
    // Cleared before the write: the tile is part of the chain now, and a further commit after a
    // failed write must not allocate a second one.
    Slot->Flags &= ~fpfNew;
  }
  FCompoundFile->WriteTile(Slot->TileNo, Slot->Data.get(), FStartPageNo);
  Slot->Flags &= ~fpfModified;
}

// Hands the changed slots to the gathered tiles of the container. A nested call on the same object
// returns at once, so the list is not walked again while a slot is in the middle of being written.
void ZazVirtualFile::CommitSlots(bool Discard) {
  if (FCommitting) return;
  FCommitting = true;
  try {
    for (ZazTileSlot* s = FFirstPageSlot; s; s = s->Next)
      if (s->Flags & (fpfNew | fpfModified)) WriteSlot(s);
  } catch (...) {
    // Reset on an error too, or later commits of this object would return without doing anything.
    FCommitting = false;
    throw;
  }
  FCommitting = false;
  // Nothing is lost here: the changes have been gathered in FPendingTiles above, and ReadTile
  // serves them from there until they are in the host file.
  if (Discard)
    for (ZazTileSlot* s = FFirstPageSlot; s;) {
      ZazTileSlot* next = s->Next;
      if (!(s->Flags & fpfLocked)) DiscardSlot(s);
      s = next;
    }
}

void ZazVirtualFile::Commit() {
  if (FSize < 0) return;  // never loaded since the last refresh: nothing of it is cached
  CommitSlots(false);
  // Comes after CommitSlots, which may only now have set FStartPageNo. The update is itself a
  // write to the directory, which is why directories are committed after what they contain.
  if (FDirectory) FDirectory->UpdateEntry(FDirIndex, FStartPageNo, FSize);
}

// Changes the chain at once, in both directions, and updates the entry. Shrinking from 3 * T to T
// + 1 bytes keeps need = 2 tiles: the tile at index 1 becomes the end of the chain and the third
// goes to the free list. NewSize must not be negative.
void ZazVirtualFile::SetSize(std::int64_t NewSize) {
  const std::int64_t oldSize = Size();
  if (NewSize == oldSize) return;
  CommitSlots(false);  // every cached tile has its place in the chain now
  const std::int32_t have = tilesFor(oldSize);
  const std::int32_t need = tilesFor(NewSize);
  // Slots past the new end go, because a later write through one of them would land in a tile that
  // may belong to another file by then.
  for (ZazTileSlot* s = FFirstPageSlot; s;) {
    ZazTileSlot* next = s->Next;
    if (s->StartPos >= std::int64_t(need) * T && !(s->Flags & fpfLocked)) DiscardSlot(s);
    s = next;
  }
  ZazMasterFile& master = FCompoundFile->Master();
  if (need < have) {
    if (need == 0) {
      FCompoundFile->FreeChain(FStartPageNo);
      FStartPageNo = kCompoundNoTile;
    } else {
      const std::int32_t last = master.CalcTileNo(*this, need - 1);
      // Read before the next line overwrites the link; afterwards the rest of the chain could not
      // be found.
      const std::int32_t rest = master.Successor(last);
      master.SetSuccessor(last, kCompoundNoTile);
      FCompoundFile->FreeChain(rest);
    }
    // The remembered position may lie in the part that was just freed.
    ResetLookup();
  } else {
    // An earlier cut inside this tile leaves the old bytes behind the end as they are, so they
    // have to be cleared when the file grows over them again.
    if (NewSize > oldSize && oldSize % T != 0) {
      // The rest of the last tile reads as zeros, as an extended file does.
      const std::int64_t start = oldSize - oldSize % T;
      ZazTileSlot* slot = FindSlot(start);
      if (!slot) slot = LoadSlot(start);
      std::memset(slot->Data.get() + (oldSize - start), 0, T - (oldSize - start));
      slot->Flags |= fpfModified;
    }
    for (std::int32_t k = have; k < need; ++k) {
      const std::int32_t tile = FCompoundFile->AllocateTile();
      // Each added tile is linked to the one before it, which this loop or the existing chain has
      // already put in place.
      if (k == 0) FStartPageNo = tile; else master.SetSuccessor(master.CalcTileNo(*this, k - 1), tile);
      ZazTileSlot* slot = TakeSlot(std::int64_t(k) * T);
      slot->TileNo = tile;
      std::memset(slot->Data.get(), 0, T);
      // Marked modified but not new: the slot has its tile, and fpfNew would make WriteSlot
      // allocate and link another one.
      slot->Flags = fpfModified;
    }
  }
  FSize = NewSize;
  if (FDirectory) FDirectory->UpdateEntry(FDirIndex, FStartPageNo, FSize);
}

// --- ZazMasterFile ----------------------------------------------------------------------------

ZazMasterFile::ZazMasterFile(ZazCompoundFileImpl* CompoundFile)
    : ZazVirtualFile(CompoundFile, nullptr, -1, 0, kChainStart + 8, -1, u"<FAT>") {}

// Points into the buffer of slot 0, which ReadHeaderTile must have loaded and locked. Changes made
// through the pointer need MarkHeaderModified to be committed.
std::uint8_t* ZazMasterFile::Header() {
  ZazTileSlot* slot = FindSlot(0);
  if (!slot) FCompoundFile->Damaged(u"header tile not held");
  return slot->Data.get();
}

void ZazMasterFile::MarkHeaderModified() { FindSlot(0)->Flags |= fpfModified; }

std::int32_t ZazMasterFile::HeaderInt(int Offset) { return getInt32(Header() + Offset); }

// Changes the cached header only. Other processes see the value after a commit.
void ZazMasterFile::SetHeaderInt(int Offset, std::int32_t Value) {
  putInt32(Header() + Offset, Value);
  MarkHeaderModified();
}

// Refills slot 0 and checks the header before any field is used. The length of the master file and
// the number of its tiles are then worked out from the tile count, as neither is stored.
void ZazMasterFile::ReadHeaderTile() {
  ZazTileSlot* slot = FindSlot(0);
  if (!slot) {
    slot = TakeSlot(0);
    slot->TileNo = 0;
  }
  // Locked, the slot is passed over by TakeSlot, DropSlots and SetSize. The assignment also clears
  // fpfModified, because the contents are about to be replaced.
  slot->Flags = fpfLocked;
  FCompoundFile->ReadTile(0, slot->Data.get(), 0);
  const std::uint8_t* h = slot->Data.get();
  if (static_cast<std::uint32_t>(getInt32(h + kHdrMagic)) != kCompoundFileMagic)
    throw EInOutError(Format(u"File %s is not a valid Vantrel Compound file.", {FCompoundFile->FileName()}));
  const std::uint32_t version = static_cast<std::uint32_t>(getInt32(h + kHdrVersion));
  if (version > kCompoundFileVersion)
    throw EInOutError(Format(u"Do not support Vantrel Compound file version %d (%s).",
                             {static_cast<std::int64_t>(version), FCompoundFile->FileName()}));
  const std::int32_t count = getInt32(h + kHdrTileCount);
  // The smallest container has two tiles: tile 0 with the header and the first part of the table,
  // and tile 1 with the root directory.
  if (count < 2) FCompoundFile->Damaged(u"tile count below 2");
  // The header reaches the file after every tile it counts, so the file holds them all.
  const std::int64_t length = FCompoundFile->Host().GetFileSize(FCompoundFile->Handle());
  // The last tile may be there in part only, so the length is rounded up: a count of 10 needs a
  // file that reaches into its tenth tile. A negative length, from a query that failed, skips the
  // test.
  if (length >= 0 && count > (length + T - 1) / T) FCompoundFile->Damaged(u"tile count beyond the end of the file");
  const std::int32_t rootSize = getInt32(h + kHdrRootSize);
  if (rootSize < 0) FCompoundFile->Damaged(u"negative root size");
  FSize = masterLength(count);
  FMasterTiles = tilesFor(FSize);
  FStartPageNo = 0;
}

std::int64_t ZazMasterFile::AllocatedLength() { return std::int64_t(FMasterTiles) * T; }

// Finds the tile that holds the Index-th piece of a file by following successors. In the chain 3,
// 7, 9 index 2 takes two steps to tile 9; index 3 then goes on from 9 instead of starting at 3.
// Reading forward therefore costs one step per tile, while going back starts over at the first.
std::int32_t ZazMasterFile::CalcTileNo(ZazVirtualFile& File, std::int64_t Index) {
  const std::int32_t start = File.StartPageNo();
  const std::int32_t count = FCompoundFile->TileCount();
  if (start < 0 || start >= count) FCompoundFile->Damaged(Format(u"no tiles for \"%s\"", {File.FPath}));
  // No chain can be longer than the file has tiles. The test also bounds the walk below if a
  // damaged chain runs in a circle.
  if (Index >= count) FCompoundFile->Damaged(Format(u"chain of \"%s\" too long", {File.FPath}));
  if (Index == 0) return start;
  std::int64_t i = 0;
  std::int32_t t = start;
  // The remembered position helps only for the same or a later index, since the links lead
  // forward.
  if (File.FLookupIndex >= 0 && File.FLookupIndex <= Index) {
    i = File.FLookupIndex;
    t = File.FLookupTile;
  }
  while (i < Index) {
    t = Successor(t);
    ++FChainSteps;
    if (t < 0 || t >= count) FCompoundFile->Damaged(Format(u"chain of \"%s\" ends early", {File.FPath}));
    ++i;
  }
  // Stored only after the walk, which runs on locals: for the master file, Successor may load a
  // table tile, enter this method again and move these two fields meanwhile.
  File.FLookupIndex = i;
  File.FLookupTile = t;
  return t;
}

// Reads one table entry through the master file's own cache. The value comes back as stored,
// either kCompoundNoTile at the end of a chain or possibly a damaged number, so callers check its
// range before they use it.
std::int32_t ZazMasterFile::Successor(std::int32_t Tile) {
  const std::int64_t pos = kChainStart + 4 * std::int64_t(Tile);
  const std::int64_t start = pos - pos % T;
  if (Tile < 0 || start / T >= FMasterTiles) FCompoundFile->Damaged(Format(u"tile %d outside the table", {Tile}));
  ZazTileSlot* slot = FindSlot(start);
  if (!slot) slot = LoadSlot(start);
  return getInt32(slot->Data.get() + (pos - start));
}

// Changes the entry in the cached table tile only. Whoever replaces a link must first save the old
// successor if it is still needed.
void ZazMasterFile::SetSuccessor(std::int32_t Tile, std::int32_t Next) {
  const std::int64_t pos = kChainStart + 4 * std::int64_t(Tile);
  const std::int64_t start = pos - pos % T;
  if (Tile < 0 || start / T >= FMasterTiles) FCompoundFile->Damaged(Format(u"tile %d outside the table", {Tile}));
  ZazTileSlot* slot = FindSlot(start);
  if (!slot) slot = LoadSlot(start);
  putInt32(slot->Data.get() + (pos - start), Next);
  slot->Flags |= fpfModified;
}

// Adds one tile to the table when the next entry would not fit. The new table tile takes the next
// number at the end of the container and does not come from the free list.
void ZazMasterFile::Grow() {
  const std::int32_t count = FCompoundFile->TileCount();
  // Found before anything changes, while the chain and FMasterTiles still agree.
  const std::int32_t last = CalcTileNo(*this, FMasterTiles - 1);
  const std::int32_t tile = count;
  SetHeaderInt(kHdrTileCount, count + 1);
  FSize = masterLength(count + 1);
  ZazTileSlot* slot = TakeSlot(std::int64_t(FMasterTiles) * T);
  slot->TileNo = tile;
  std::memset(slot->Data.get(), 0, T);
  slot->Flags = fpfModified;
  // Raised before SetSuccessor, which refuses positions at or past FMasterTiles: the entry for the
  // new tile lies inside the new tile itself.
  ++FMasterTiles;
  SetSuccessor(last, tile);
  SetSuccessor(tile, kCompoundNoTile);
}

// There is no entry to update, as the length follows from the tile count in the header.
void ZazMasterFile::Commit() { CommitSlots(false); }

// --- ZazVirtualDirectory ------------------------------------------------------------------------

std::int32_t ZazVirtualDirectory::EntryCount() {
  // Deleted entries count as well, since they keep their place in the directory.
  return static_cast<std::int32_t>(std::min<std::int64_t>(Size() / kCompoundDirEntrySize, INT32_MAX));
}

// An entry is packed without gaps: 80 bytes of name, the flags at 80, the size at 81, the two
// times at 89 and 97 and the start tile at 105. The numbers are therefore unaligned and must be
// copied out. WriteEntry has to use the same offsets.
ZazDirEntry ZazVirtualDirectory::ReadEntry(std::int32_t Index) {
  std::uint8_t raw[kCompoundDirEntrySize];
  if (Read(std::int64_t(Index) * kCompoundDirEntrySize, raw, kCompoundDirEntrySize) != kCompoundDirEntrySize)
    FCompoundFile->Damaged(Format(u"entry %d of \"%s\" missing", {Index, FPath}));
  ZazDirEntry e;
  // The name ends at its first zero byte; one that fills all 80 bytes has none, and is then cut to
  // kCompoundNameMax.
  const auto* end = static_cast<const std::uint8_t*>(std::memchr(raw, 0, 80));
  e.Name.assign(reinterpret_cast<const char*>(raw), end ? end - raw : 80);
  if (e.Name.size() > std::size_t(kCompoundNameMax)) e.Name.resize(kCompoundNameMax);
  e.Flags = raw[80];
  std::memcpy(&e.Size, raw + 81, 8);
  std::memcpy(&e.Created, raw + 89, 8);
  std::memcpy(&e.Changed, raw + 97, 8);
  std::memcpy(&e.StartTile, raw + 105, 4);
  return e;
}

// An Index equal to EntryCount appends an entry, because Write accepts a position just at the end.
// A higher one writes nothing and is reported as damage. The zeroed buffer pads the name, which
// ReadEntry relies on to find its end.
void ZazVirtualDirectory::WriteEntry(std::int32_t Index, const ZazDirEntry& Entry) {
  std::uint8_t raw[kCompoundDirEntrySize] = {};
  std::memcpy(raw, Entry.Name.data(), std::min<std::size_t>(Entry.Name.size(), kCompoundNameMax));
  raw[80] = Entry.Flags;
  std::memcpy(raw + 81, &Entry.Size, 8);
  std::memcpy(raw + 89, &Entry.Created, 8);
  std::memcpy(raw + 97, &Entry.Changed, 8);
  std::memcpy(raw + 105, &Entry.StartTile, 4);
  if (Write(std::int64_t(Index) * kCompoundDirEntrySize, raw, kCompoundDirEntrySize) != kCompoundDirEntrySize)
    FCompoundFile->Damaged(Format(u"cannot write entry %d of \"%s\"", {Index, FPath}));
}

// Serves three searches: an empty Pattern finds the first unused entry, Wildcards matches a mask,
// and otherwise the name must be equal apart from case. Because of the first, a caller looking for
// a name must rule out an empty one beforehand. Returns -1 if nothing matches from From on.
std::int32_t ZazVirtualDirectory::FindEntry(const AnsiString& Pattern, std::int32_t From, bool Wildcards) {
  const std::int32_t n = EntryCount();
  const String wide = Wildcards ? rtl::ansiToString(Pattern) : String();
  for (std::int32_t i = std::max(From, 0); i < n; ++i) {
    const ZazDirEntry e = ReadEntry(i);
    if (Pattern.empty()) {
      if (!e.used()) return i;
      continue;
    }
    if (!e.used()) continue;
    if (Wildcards ? os::matchesMask(rtl::ansiToString(e.Name), wide) : sameNameIgnoringCase(e.Name, Pattern))
      return i;
  }
  return -1;
}

// Reuses the place of a deleted entry before the directory grows: with entry 1 of 3 unused the
// result is 1, with all in use it is 3. It does not look for a duplicate name, so callers search
// for the name first.
std::int32_t ZazVirtualDirectory::AddEntry(const ZazDirEntry& Entry) {
  std::int32_t index = FindEntry(AnsiString());
  if (index < 0) index = EntryCount();
  WriteEntry(index, Entry);
  return index;
}

// Blanks the entry in place instead of closing the gap. Objects keep the index of their entry and
// searches continue by index, so the others must not move. The tiles of the file have to be freed
// separately.
void ZazVirtualDirectory::DeleteEntry(std::int32_t Index) {
  ZazDirEntry e;
  e.StartTile = kCompoundDeletedTile;
  WriteEntry(Index, e);
}

// An entry that already has these values is left alone. That keeps its time of change, and it lets
// the passes of Commit come to an end, since writing it would modify the directory each time.
void ZazVirtualDirectory::UpdateEntry(std::int32_t Index, std::int32_t StartTile, std::int64_t NewSize) {
  ZazDirEntry e = ReadEntry(Index);
  if (e.StartTile == StartTile && e.Size == NewSize) return;
  e.StartTile = StartTile;
  e.Size = NewSize;
  e.Changed = Now();
  WriteEntry(Index, e);
}

bool ZazVirtualDirectory::HasUsedEntries() {
  const std::int32_t n = EntryCount();
  for (std::int32_t i = 0; i < n; ++i)
    if (ReadEntry(i).used()) return true;
  return false;
}

// For the root the size goes to the header. This happens before the master file's turn in the same
// pass, and only on a difference, so an unchanged root does not modify the header tile over and
// over.
void ZazVirtualDirectory::Commit() {
  if (!FDirectory && FSize >= 0) {
    ZazMasterFile& master = FCompoundFile->Master();
    if (master.HeaderInt(kHdrRootSize) != static_cast<std::int32_t>(FSize))
      master.SetHeaderInt(kHdrRootSize, static_cast<std::int32_t>(FSize));
  }
  ZazVirtualFile::Commit();
}

// --- ZazCompoundFileThread ----------------------------------------------------------------------

ZazCompoundFileThread::ZazCompoundFileThread(ZazCompoundFileImpl* CompoundFile)
    : FCompoundFile(CompoundFile), FThread([this] { Run(); }) {}

ZazCompoundFileThread::~ZazCompoundFileThread() { Stop(); }

// The flag is set under the mutex so that the thread cannot miss it between its test and its wait.
// A second call finds nothing to join. Joining waits for a round that is still running.
void ZazCompoundFileThread::Stop() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FStop = true;
  }
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
}

// Asks for a round and waits until one that began after the request is over. With four requests so
// far, this one is the fifth, and a round already running serves only four, so the wait goes on to
// the next. It also ends when the thread does, as no round would follow.
void ZazCompoundFileThread::Tick() {
  std::unique_lock<std::mutex> lock(FMutex);
  if (FFinished) return;
  const std::uint64_t target = ++FRequested;
  FWake.notify_all();
  FDone.wait(lock, [&] { return FRounds >= target || FFinished; });
}

// Runs a round at each interval or request until Stop. An error ends the thread; it is kept in
// FError, and RaiseThreadError hands it to the next client that begins a lock.
void ZazCompoundFileThread::Run() {
  std::unique_lock<std::mutex> lock(FMutex);
  for (;;) {
    const std::int32_t interval = ZazCompoundFileImpl::HousekeepingInterval();
    auto ready = [&] { return FStop || FRequested > FRounds; };
    if (interval > 0) FWake.wait_for(lock, std::chrono::milliseconds(interval), ready);
    else FWake.wait(lock, ready);
    if (FStop) break;
    // Noted before the mutex is let go, so that requests arriving during the round are not taken
    // for served.
    const std::uint64_t serving = FRequested;
    // The round runs without the mutex, since Tick and Stop need it meanwhile.
    lock.unlock();
    try {
      FCompoundFile->HousekeepingRound();
    } catch (...) {
      lock.lock();
      FError = std::current_exception();
      FFinished = true;
      // Wakes the callers of Tick, who would otherwise wait for a round that will not come.
      FDone.notify_all();
      return;
    }
    lock.lock();
    FRounds = std::max(FRounds, serving);
    FDone.notify_all();
  }
  FFinished = true;
  FDone.notify_all();
}

// --- ZazCompoundFileImpl ------------------------------------------------------------------------

void ZazCompoundFileImpl::SetHousekeepingInterval(std::int32_t Milliseconds) { gHousekeepingInterval = Milliseconds; }
std::int32_t ZazCompoundFileImpl::HousekeepingInterval() { return gHousekeepingInterval; }

// Only stores the settings; the host file is opened in Open. The process id is kept so that an
// object inherited through fork can be told from one made in this process.
ZazCompoundFileImpl::ZazCompoundFileImpl(const String& FileName, bool ReadOnly, bool Exclusive, ZazFileSystem* Host)
    : FProcessId(::getpid()),
      FFileName(FileName),
      FHost(Host ? Host : &plainFileSystem()),
      FReadOnly(ReadOnly),
      FExclusive(Exclusive) {}

ZazCompoundFileImpl::~ZazCompoundFileImpl() {
  // An object is closed by its last client; one still open here is closed without commit.
  if (IsOpen()) {
    // The thread calls into this object, so it has to end before anything is taken down. Its error
    // is dropped here, as a destructor must not throw.
    StopThread(false);
    if (FPhysicalLockType != pltNone) GiveUpPhysicalLock();
    CloseFile();
  }
}

// Returns the read and write counts of a client. Handles count from 1, so 0 is invalid, and a
// negative read count marks a place that is free. The reference is lost when RegisterClient
// enlarges the vector.
std::pair<std::int16_t, std::int16_t>& ZazCompoundFileImpl::Slot(std::int32_t ClientHdl) {
  if (ClientHdl < 1 || ClientHdl > static_cast<std::int32_t>(FLocks.size()) || FLocks[ClientHdl - 1].first < 0)
    throw EdwCompoundFileError::CreateVuvFmt(0, u"Invalid compound file client %d.", {ClientHdl});
  return FLocks[ClientHdl - 1];
}

std::int32_t ZazCompoundFileImpl::RegisterClient() {
  std::lock_guard<ZazCriticalSection> lock(FCriticalSection);
  for (std::size_t i = 0; i < FLocks.size(); ++i)
    if (FLocks[i].first < 0) {
      FLocks[i] = {0, 0};
      return static_cast<std::int32_t>(i + 1);
    }
  const std::size_t first = FLocks.size();
  // Grows by ten places at a time, marked free. The first client ever makes the vector ten long
  // and gets handle 1; the next nine find a free place in the loop above.
  FLocks.resize(first + 10, {-1, -1});
  FLocks[first] = {0, 0};
  return static_cast<std::int32_t>(first + 1);
}

// Returns true when no client is left, which makes the caller responsible for closing and deleting
// the object. A client that still counts two read locks and one write lock leaves the section
// three times here, so the call belongs on the thread that took them.
bool ZazCompoundFileImpl::UnregisterClient(std::int32_t ClientHdl) {
  std::lock_guard<ZazCriticalSection> lock(FCriticalSection);
  if (ClientHdl >= 1 && ClientHdl <= static_cast<std::int32_t>(FLocks.size())) {
    auto& s = FLocks[ClientHdl - 1];
    // Client locks the client never gave back leave the section it entered for them.
    for (int i = 0; i < std::max<int>(s.first, 0) + std::max<int>(s.second, 0); ++i) FCriticalSection.Leave();
    s = {-1, -1};
  }
  return ClientCount() == 0;
}

std::int32_t ZazCompoundFileImpl::ClientCount() const {
  return static_cast<std::int32_t>(std::count_if(FLocks.begin(), FLocks.end(), [](auto& s) { return s.first >= 0; }));
}

bool ZazCompoundFileImpl::AnyClientWrite() const {
  return std::any_of(FLocks.begin(), FLocks.end(), [](auto& s) { return s.second > 0; });
}
bool ZazCompoundFileImpl::AnyClientRead() const {
  return std::any_of(FLocks.begin(), FLocks.end(), [](auto& s) { return s.first > 0; });
}
bool ZazCompoundFileImpl::AnyClientLock() const { return AnyClientRead() || AnyClientWrite(); }

std::int32_t ZazCompoundFileImpl::TileCount() { return FMasterFile->HeaderInt(kHdrTileCount); }

// Does not return. Callers rely on the exception and go on without a test of their own, as if the
// value had passed.
void ZazCompoundFileImpl::Damaged(const String& What) {
  throw EdwCompoundFileError::CreateVuvFmt(0, u"Compound file %s is damaged: %s.", {FFileName, What});
}

void ZazCompoundFileImpl::CheckTile(std::int32_t Tile, const ZazVirtualFile* File) {
  if (Tile < 0 || Tile >= TileCount())
    Damaged(Format(u"tile %d of \"%s\" outside the file", {Tile, File ? File->Path() : String()}));
}

// Fetches one tile, from the gathered ones if it is there, as these are newer than the host file
// until WriteThrough is done. StartTile serves only the error message. The second part of tile 0
// is read only if the first was complete.
void ZazCompoundFileImpl::ReadTile(std::int32_t Tile, std::uint8_t* Data, std::int32_t StartTile) {
  if (auto pending = FPendingTiles.find(Tile); pending != FPendingTiles.end()) {
    std::memcpy(Data, pending->second.Data.get(), T);
    return;
  }
  const std::int64_t pos = std::int64_t(Tile) * T;
  std::int32_t got;
  if (Tile == 0) {
    // The lock bytes are never read as data.
    got = FHost->FileRead(FHandle, 0, Data, static_cast<std::int32_t>(kCompoundLockStart));
    std::memset(Data + kCompoundLockStart, 0, kChainStart - kCompoundLockStart);
    if (got == kCompoundLockStart) {
      const std::int32_t rest = FHost->FileRead(FHandle, kChainStart, Data + kChainStart, T - kChainStart);
      // A failure stays negative for the test below; otherwise the count is taken from the start
      // of the tile, so 100 bytes read behind the gap make 1124.
      got = rest < 0 ? rest : static_cast<std::int32_t>(kChainStart + rest);
    }
  } else {
    got = FHost->FileRead(FHandle, pos, Data, T);
  }
  if (got < 0)
    throw EdwCompoundFileError::CreateVuvFmt(
        0, u"Fatal compound file error: Cannot read page %d for file starting at page %d: %s",
        {Tile, StartTile, ZazFileSystem::GetErrorMessage(FHost->GetLastError())});
  // Tiles beyond the end of the container file read short; the rest is zeros.
  if (got < T) std::memset(Data + got, 0, T - got);
}

// Copies the tile into FPendingTiles, and nothing reaches the host file yet. Writing the same tile
// again replaces the gathered bytes, so each tile goes out once, in its last state.
void ZazCompoundFileImpl::WriteTile(std::int32_t Tile, const std::uint8_t* Data, std::int32_t StartTile) {
  if (FTileSize < kCompoundTileSize)
    throw EdwCompoundFileError(0, u"Fatal compound file error: Memory corruption on variable FTileSize detected.");
  if (Tile == 0 && Data[0] == 0)
    throw EdwCompoundFileError(0, u"Fatal compound file error: Writing corrupted header tile.");
  CheckTile(Tile, nullptr);
  // Gathered until the commit goes through, as one piece.
  PendingTile& pending = FPendingTiles[Tile];
  if (!pending.Data) pending.Data = std::make_unique<std::uint8_t[]>(T);
  pending.StartTile = StartTile;
  std::memcpy(pending.Data.get(), Data, T);
}

namespace {
constexpr std::uint32_t kJournalMagic = 0x39E4758Au;
}  // namespace

// The journal lies beside the container under the same base name, "data.xyz" giving "data.tdbj",
// so every process that opens the container under that name finds it.
String ZazCompoundFileImpl::JournalName() const { return ChangeFileExt(FFileName, u".tdbj"); }

// Writes the gathered tiles in two steps: all of them into the journal first, then each into its
// place in the container. If the process ends during the second step, the next RecoverJournal
// finishes it from the journal. Durable adds a sync of the journal and its folder before the
// container is touched, and one of the container before the journal goes. The physical write lock
// must be held.
void ZazCompoundFileImpl::WriteThrough(bool Durable) {
  if (FPendingTiles.empty()) return;
  auto fail = [this](std::int32_t Tile, std::int32_t StartTile) {
    throw EdwCompoundFileError::CreateVuvFmt(
        0, u"Fatal compound file error: Cannot commit page %d for file starting at page %d: %s",
        {Tile, StartTile, ZazFileSystem::GetErrorMessage(FHost->GetLastError())});
  };
  // Named in the error messages for failures that do not belong to one tile.
  const std::int32_t firstTile = FPendingTiles.begin()->first;
  const std::int32_t firstStart = FPendingTiles.begin()->second.StartTile;
  const String journal = JournalName();
  const std::int32_t h = FHost->CreateFile(journal);
  if (h < 0) fail(firstTile, firstStart);
  const auto count = static_cast<std::uint32_t>(FPendingTiles.size());
  bool written = true;
  {
    std::vector<std::uint8_t> buffer(8);
    putInt32(buffer.data(), static_cast<std::int32_t>(kJournalMagic));
    putInt32(buffer.data() + 4, static_cast<std::int32_t>(count));
    std::int64_t pos = 0;
    // After the first failure the remaining pieces are skipped, and the result is looked at once,
    // at the end.
    auto put = [&](const std::uint8_t* Bytes, std::int32_t N) {
      if (written && FHost->FileWrite(h, pos, Bytes, N) != N) written = false;
      pos += N;
    };
    put(buffer.data(), 8);
    std::vector<std::uint8_t> entry(4 + T);
    for (const auto& [tile, pending] : FPendingTiles) {
      putInt32(entry.data(), tile);
      std::memcpy(entry.data() + 4, pending.Data.get(), T);
      put(entry.data(), 4 + T);
    }
    // The closing mark repeats the count mixed with the magic number. RecoverJournal takes a
    // journal without it as incomplete.
    putInt32(buffer.data(), static_cast<std::int32_t>(kJournalMagic ^ count));
    put(buffer.data(), 4);
  }
  // The folder is synced too, because a file that is itself on disk can still be lost if its name
  // is not.
  if (written && Durable) written = FHost->flushFile(h) && FHost->syncFolderOf(journal);
  FHost->CloseFile(h);
  // The container has not been touched at this point, so the partial journal can go. The tiles
  // stay gathered for another commit.
  if (!written) {
    FHost->DeleteFile(journal);
    fail(firstTile, firstStart);
  }
  // A failure from here on leaves the journal in place, as the container may now hold some of the
  // tiles and not others.
  for (const auto& [tile, pending] : FPendingTiles)
    if (FHost->FileWrite(FHandle, std::int64_t(tile) * T, pending.Data.get(), T) != T) fail(tile, pending.StartTile);
  // Tells SyncToDisk that the container holds data not yet synced; a durable write clears it
  // again.
  FUnsynced = true;
  if (Durable) {
    if (!FHost->flushFile(FHandle)) fail(firstTile, firstStart);
    FUnsynced = false;
  }
  // Forgotten only when the container has them all; until then ReadTile has to find them here.
  FPendingTiles.clear();
  FHost->DeleteFile(journal);
}

// Completes a commit that was interrupted while it wrote to the container. It runs right after a
// physical lock was taken and before the header is read, so that the counter and the tile count
// already show the finished commit. Replaying is repeatable: whole tiles go to fixed places.
void ZazCompoundFileImpl::RecoverJournal() {
  const String journal = JournalName();
  if (!FHost->FileExists(journal)) return;
  const std::int32_t h = FHost->OpenFile(journal, fmOpenRead | fmShareDenyNone);
  if (h < 0) return;  // another process is recovering it right now
  const std::int64_t size = FHost->GetFileSize(h);
  std::uint8_t head[8] = {};
  bool complete = size >= 12 && FHost->FileRead(h, 0, head, 8) == 8 &&
                  static_cast<std::uint32_t>(getInt32(head)) == kJournalMagic;
  const auto count = static_cast<std::uint32_t>(getInt32(head + 4));
  // Head and closing mark take 12 bytes and each tile 4 + T, so a journal of 3 tiles must be
  // exactly 12 + 3 * (4 + T) long. Any other length means that writing it was interrupted.
  if (complete) complete = size == 12 + std::int64_t(count) * (4 + T);
  if (complete) {
    std::uint8_t tail[4] = {};
    complete = FHost->FileRead(h, size - 4, tail, 4) == 4 &&
               static_cast<std::uint32_t>(getInt32(tail)) == (kJournalMagic ^ count);
  }
  if (complete && !FReadOnly) {
    std::vector<std::uint8_t> entry(4 + T);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (FHost->FileRead(h, 8 + std::int64_t(i) * (4 + T), entry.data(), 4 + T) != 4 + T ||
          FHost->FileWrite(FHandle, std::int64_t(getInt32(entry.data())) * T, entry.data() + 4, T) != T) {
        // The journal is kept on an error, so a later lock can start the recovery afresh.
        FHost->CloseFile(h);
        throw EdwCompoundFileError::CreateVuvFmt(0, u"Fatal compound file error: Cannot recover %s: %s",
                                                 {journal, ZazFileSystem::GetErrorMessage(FHost->GetLastError())});
      }
    }
    // Synced before the journal is deleted, since the journal is what could restore these tiles.
    FHost->flushFile(FHandle);
  }
  FHost->CloseFile(h);
  // An incomplete journal never reached the container: it is dropped. A read-only process
  // leaves a complete one to the next writer.
  if (!complete || !FReadOnly) FHost->DeleteFile(journal);
}

// Does nothing unless this process has the physical write lock; ReleaseIdleLock commits before it
// lets that lock go, so without it there is nothing left to write.
void ZazCompoundFileImpl::CommitPending() {
  std::lock_guard<ZazCriticalSection> lock(FCriticalSection);
  if (IsOpen() && FPhysicalLockType == pltWrite) Commit(false);
}

bool ZazCompoundFileImpl::SyncToDisk() {
  std::lock_guard<ZazCriticalSection> lock(FCriticalSection);
  if (!IsOpen()) return false;
  try {
    if (FPhysicalLockType == pltWrite) Commit(true);
  } catch (const Exception&) {
    return false;
  }
  // What earlier commits wrote without a sync is synced now.
  if (!FUnsynced) return true;
  if (!FHost->flushFile(FHandle)) return false;
  // Cleared only after a sync that succeeded, so after a failure the next call tries again.
  FUnsynced = false;
  return true;
}

// Takes the first free tile if there is one, else adds a tile at the end. With the free list 7, 4
// it returns 7 and makes 4 the head. The tile comes back as a chain of its own with whatever bytes
// it held; the caller links it and fills it.
std::int32_t ZazCompoundFileImpl::AllocateTile() {
  ZazMasterFile& master = *FMasterFile;
  const std::int32_t head = master.HeaderInt(kHdrFreeHead);
  if (head >= 0) {
    CheckTile(head, nullptr);
    const std::int32_t next = master.Successor(head);
    // The next tile is checked before it becomes the head, so that a damaged link is not written
    // into the header.
    if (next != kCompoundNoTile) CheckTile(next, nullptr);
    master.SetHeaderInt(kHdrFreeHead, next < 0 ? kCompoundDeletedTile : next);
    master.SetSuccessor(head, kCompoundNoTile);
    return head;
  }
  // The chain table must hold an entry for the new tile before the tile exists.
  while (masterLength(TileCount() + 1) > master.AllocatedLength()) master.Grow();
  // Counted anew, because Grow takes numbers as well: from a count of 300 the table tile becomes
  // 300 and the tile asked for 301.
  const std::int32_t tile = TileCount();
  if (tile == INT32_MAX) Damaged(u"no tile numbers left");
  master.SetHeaderInt(kHdrTileCount, tile + 1);
  master.FSize = masterLength(tile + 1);
  master.SetSuccessor(tile, kCompoundNoTile);
  return tile;
}

// Puts a whole chain in front of the free list by changing one link and the head. Freeing 9, 12
// with the list 7, 4 gives 9, 12, 7, 4. The caller must drop its own reference to the chain. A
// negative First, from a file without tiles, is ignored.
void ZazCompoundFileImpl::FreeChain(std::int32_t First) {
  if (First < 0) return;
  ZazMasterFile& master = *FMasterFile;
  const std::int32_t count = TileCount();
  CheckTile(First, nullptr);
  std::int32_t last = First;
  for (std::int32_t steps = 0;; ++steps) {
    const std::int32_t next = master.Successor(last);
    if (next == kCompoundNoTile) break;
    // More steps than the file has tiles means that the chain runs in a circle.
    if (next < 0 || next >= count || steps > count) Damaged(u"free chain runs outside the file");
    last = next;
  }
  const std::int32_t head = master.HeaderInt(kHdrFreeHead);
  master.SetSuccessor(last, head < 0 ? kCompoundNoTile : head);
  master.SetHeaderInt(kHdrFreeHead, First);
}

// Lowers the tile count as long as the head of the free list is the last tile. With 10 tiles and
// the free list 9, 8, 5 it drops 9 and 8 and stops at 8 tiles. A last tile that stands further
// down the list is not found and stays.
void ZazCompoundFileImpl::TrimFreeTail() {
  ZazMasterFile& master = *FMasterFile;
  for (;;) {
    const std::int32_t count = TileCount();
    const std::int32_t head = master.HeaderInt(kHdrFreeHead);
    // Tiles 0 and 1 hold the header and the root directory and always remain.
    if (count <= 2 || head != count - 1) break;
    const std::int32_t next = master.Successor(head);
    master.SetHeaderInt(kHdrFreeHead, next < 0 ? kCompoundDeletedTile : next);
    // Back to 0, the value that entries of unused tiles have in a fresh table.
    master.SetSuccessor(head, 0);
    master.SetHeaderInt(kHdrTileCount, count - 1);
    master.FSize = masterLength(count - 1);
  }
}

// The lower tile count must be in the file before the file is cut. In the other order an
// interruption would leave a header that counts tiles past the end, which ReadHeaderTile reports
// as damage.
void ZazCompoundFileImpl::SettleAfterCut() {
  TrimFreeTail();
  Commit();
  // The tiles past the new end may still be in use in the committed container.
  if (FTransactionHolds > 0) {
    FCutWaits = true;
    return;
  }
  FHost->SetFileSize(FHandle, std::int64_t(TileCount()) * T);
}

// While a hold lasts, Commit only gathers tiles and ReleaseIdleLock keeps the physical lock. Holds
// nest, and the last EndTransactionHold brings all the changes into the container as one journal.
void ZazCompoundFileImpl::BeginTransactionHold() {
  std::lock_guard<ZazCriticalSection> lock(FCriticalSection);
  ++FTransactionHolds;
}

// Of two nested holds the first end only lowers the count; the second makes the durable commit. An
// end without a begin has no effect. False means that the commit failed.
bool ZazCompoundFileImpl::EndTransactionHold() {
  std::lock_guard<ZazCriticalSection> lock(FCriticalSection);
  if (FTransactionHolds <= 0 || --FTransactionHolds > 0) return true;
  if (!IsOpen() || FPhysicalLockType != pltWrite) return true;
  try {
    Commit(true);
    // A cut put off by SettleAfterCut is made up for only now, when the committed header no longer
    // counts those tiles.
    if (std::exchange(FCutWaits, false)) FHost->SetFileSize(FHandle, std::int64_t(TileCount()) * T);
  } catch (const Exception&) {
    return false;
  }
  return true;
}

void ZazCompoundFileImpl::Commit(bool Durable) {
  // Children before the directories that hold their entries, the master file last; an entry
  // update or a tile allocation can modify an object committed already, so repeat until
  // nothing is pending.
  for (int pass = 0;; ++pass) {
    std::vector<ZazVirtualFile*> order;
    for (auto& f : FVirtualFiles)
      if (f) order.push_back(f.get());
    // The master file has depth -1 and the root 0, and an object lies one deeper than its
    // directory, so sorting downwards gives the order needed. The physical write lock must be
    // held.
    std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->Depth() > b->Depth(); });
    for (ZazVirtualFile* f : order) f->Commit();
    if (std::none_of(order.begin(), order.end(), [](auto* f) { return f->HasPendingWrites(); })) break;
    if (pass >= 16) Damaged(u"commit does not settle");
  }
  // Held for a transaction: the tiles wait, gathered, for the commit that ends the hold.
  if (FTransactionHolds > 0) return;
  WriteThrough(Durable);
  // The counter in the file is now the one this process has written, so this normally ends after
  // one short read.
  Refresh();
}

// Finds out whether another process has written since this one last held the lock. The counter is
// read straight from the host file, past all caches: with 7 cached and 8 in the file, everything
// cached is dropped. If both are equal the cached tiles are still right and stay.
void ZazCompoundFileImpl::Refresh() {
  std::uint8_t raw[4];
  if (FHost->FileRead(FHandle, kHdrCounter, raw, 4) != 4)
    throw EdwCompoundFileError::CreateVuvFmt(0, u"Cannot read compound file %s: %s",
                                             {FFileName, ZazFileSystem::GetErrorMessage(FHost->GetLastError())});
  const std::int32_t counter = getInt32(raw);
  if (counter == FMasterFile->HeaderInt(kHdrCounter)) return;
  for (auto& f : FVirtualFiles)
    if (f) f->DropSlots();
  // Comes after the slots are dropped, and brings the new tile count, against which starts and
  // sizes are checked from here on.
  FMasterFile->ReadHeaderTile();
  FRootDir->FSize = FMasterFile->HeaderInt(kHdrRootSize);
  FRootDir->FStartPageNo = 1;
  // Idle objects may describe entries another process changed: let them go; open ones read
  // their start and size again from their entries.
  for (std::size_t i = FVirtualFiles.size(); i-- > 2;) {
    ZazVirtualFile* f = FVirtualFiles[i].get();
    if (f && f->FRefCount == 0 && f->FChildren == 0) FreeObject(f);
  }
  for (std::size_t i = 2; i < FVirtualFiles.size(); ++i)
    if (FVirtualFiles[i]) FVirtualFiles[i]->Invalidate();
}

// A writer locks the whole range of lock bytes, a reader any single one. Several processes can so
// read at a time, while a writer needs them all gone. An exclusive container needs no byte locks.
// Returns 0, or -kBusy when the tries are used up.
std::int32_t ZazCompoundFileImpl::TakePhysicalLock(ZazPhysicalLockType Type) {
  if (FExclusive) return 0;
  int tries = 0;
  if (Type == pltWrite) {
    for (;;) {
      if (FHost->LockFile(FHandle, kCompoundLockStart, kCompoundLockStart + kCompoundLockCount, true) == 1) return 0;
      if (++tries >= kLockTries) return -kBusy;
      sleepBetweenTries();
    }
  }
  // Starts with the byte that worked last time, which is often free again.
  std::int32_t pos = FLockPosition;
  for (;;) {
    if (FHost->LockFile(FHandle, pos, pos + 1, true) == 1) {
      FLockPosition = pos;
      return 0;
    }
    if (++pos >= kCompoundLockStart + kCompoundLockCount) {
      pos = static_cast<std::int32_t>(kCompoundLockStart);
      // Counted once per run to the end of the range, so a reader tries other bytes before it
      // pauses.
      if (++tries >= kLockTries) return -kBusy;
      sleepBetweenTries();
    }
  }
}

// Writes what is gathered, but does not commit changes still in slots; a caller that wants to keep
// those must commit first, as ReleaseIdleLock does.
void ZazCompoundFileImpl::GiveUpPhysicalLock() {
  // Nothing gathered may stay behind the lock: another process writes next.
  if (FPhysicalLockType == pltWrite && !FPendingTiles.empty()) WriteThrough(false);
  if (!FExclusive) {
    if (FPhysicalLockType == pltWrite)
      FHost->UnlockFile(FHandle, kCompoundLockStart, kCompoundLockStart + kCompoundLockCount, true);
    else if (FPhysicalLockType == pltRead)
      FHost->UnlockFile(FHandle, FLockPosition, FLockPosition + 1, true);
  }
  FPhysicalLockType = pltNone;
}

void ZazCompoundFileImpl::RaiseThreadError() {
  if (!FCompoundFileThread || !FCompoundFileThread->Finished()) return;
  // The housekeeping thread ended with an error: start it again, so that idle locks are
  // given up and commits go on, and report its error to this caller.
  std::exception_ptr error = FCompoundFileThread->Error();
  // The error was copied above, because the thread object that holds it is replaced next.
  FCompoundFileThread->Stop();
  FCompoundFileThread = std::make_unique<ZazCompoundFileThread>(this);
  if (error) throw EdwCompoundFileError(0, messageOf(error));
}

// On success the caller stays inside the critical section until EndRead; on false or an exception
// it has been left again. Locks of one client nest and are counted. A physical lock this process
// still holds is used as it is, since nobody else can have written under it.
bool ZazCompoundFileImpl::BeginRead(std::int32_t ClientHdl) {
  FCriticalSection.Enter();
  try {
    RaiseThreadError();
    auto& s = Slot(ClientHdl);
    if (s.first > 0 || s.second > 0) {
      ++s.first;
      return true;
    }
    // A client lock keeps the section, so another client's write lock is met here only on the same
    // thread. Other threads still wait in Enter.
    if (AnyClientWrite()) {
      FCriticalSection.Leave();
      return false;
    }
    if (FPhysicalLockType != pltNone) {
      ++s.first;
      return true;
    }
    if (TakePhysicalLock(pltRead) != 0) {
      FCriticalSection.Leave();
      return false;
    }
    FPhysicalLockType = pltRead;
    ++s.first;
    try {
      // Recovery first, so that Refresh compares the counter of the finished commit.
      RecoverJournal();
      Refresh();
    } catch (...) {
      // The count must be back at zero, or the client would seem to hold a lock and later calls
      // would merely nest.
      --s.first;
      GiveUpPhysicalLock();
      throw;
    }
    return true;
  } catch (...) {
    FCriticalSection.Leave();
    throw;
  }
}

// Like BeginRead it keeps the section on success. A client that only reads may move up to writing,
// but not while any other client has a lock. False means that the lock is refused or busy.
bool ZazCompoundFileImpl::BeginWrite(std::int32_t ClientHdl) {
  FCriticalSection.Enter();
  try {
    RaiseThreadError();
    auto& s = Slot(ClientHdl);
    if (s.second > 0) {
      ++s.second;
      return true;
    }
    for (std::size_t i = 0; i < FLocks.size(); ++i)
      if (static_cast<std::int32_t>(i + 1) != ClientHdl && (FLocks[i].first > 0 || FLocks[i].second > 0)) {
        FCriticalSection.Leave();
        return false;
      }
    // Still held from an earlier write, so neither Refresh nor a new counter value is needed.
    if (FPhysicalLockType == pltWrite) {
      ++s.second;
      return true;
    }
    // Given up rather than widened, so another process may write in between. Refresh catches up
    // below, but what the client read before the change of lock may be outdated afterwards.
    if (FPhysicalLockType == pltRead) GiveUpPhysicalLock();
    if (TakePhysicalLock(pltWrite) != 0) {
      // A client that still reads keeps its read lock: take the byte again and catch up.
      if (s.first > 0) {
        if (TakePhysicalLock(pltRead) != 0)
          throw EdwCompoundFileError(0, u"Could not downgrade compound file locking");
        FPhysicalLockType = pltRead;
        Refresh();
      }
      FCriticalSection.Leave();
      return false;
    }
    FPhysicalLockType = pltWrite;
    ++s.second;
    try {
      RecoverJournal();
      Refresh();
      // Raised after Refresh, which may reload the header and would overwrite the new value.
      // Adding as unsigned lets the counter wrap without overflow; Refresh tests only whether the
      // values differ.
      const auto next = static_cast<std::uint32_t>(FMasterFile->HeaderInt(kHdrCounter)) + 1u;
      FMasterFile->SetHeaderInt(kHdrCounter, static_cast<std::int32_t>(next));
    } catch (...) {
      --s.second;
      throw;
    }
    return true;
  } catch (...) {
    FCriticalSection.Leave();
    throw;
  }
}

// The physical lock is not given back here. ReleaseIdleLock does that later, so a run of short
// client locks does not lock the host file each time.
void ZazCompoundFileImpl::EndRead(std::int32_t ClientHdl) {
  auto& s = Slot(ClientHdl);
  if (s.first <= 0) throw EdwCompoundFileError(0, u"EndRead without BeginRead called.");
  --s.first;
  FCriticalSection.Leave();
}

// Does not commit: the changes stay in the slots until a commit, and other processes see them once
// the physical lock has changed hands.
void ZazCompoundFileImpl::EndWrite(std::int32_t ClientHdl) {
  auto& s = Slot(ClientHdl);
  if (s.second <= 0) throw EdwCompoundFileError(0, u"EndWrite without BeginWrite called.");
  --s.second;
  FCriticalSection.Leave();
}

// Gives up or lowers the physical lock when the client locks no longer need it. The caller must be
// inside the critical section. The commit comes before the lock goes, or another process would
// write over a state it cannot see.
void ZazCompoundFileImpl::ReleaseIdleLock() {
  // A transaction's hold keeps the write lock and what waits under it.
  if (FTransactionHolds > 0) return;
  if (FPhysicalLockType == pltWrite && !AnyClientWrite()) {
    Commit();
    GiveUpPhysicalLock();
    if (AnyClientRead()) {
      if (TakePhysicalLock(pltRead) != 0) throw EdwCompoundFileError(0, u"Could not downgrade compound file locking");
      FPhysicalLockType = pltRead;
      // Another process may have written between the two locks, so the remaining readers need a
      // fresh look.
      Refresh();
    }
  } else if (FPhysicalLockType == pltRead && !AnyClientLock()) {
    GiveUpPhysicalLock();
  }
}

void ZazCompoundFileImpl::HousekeepingRound() {
  // Tries instead of waiting: while a client holds a lock on its thread the section is taken and
  // the round is simply left out. The thread can thus be joined without waiting for a client.
  if (!FCriticalSection.TryEnter()) return;
  try {
    if (IsOpen() && FHeldCommits.load() == 0) ReleaseIdleLock();
  } catch (...) {
    FCriticalSection.Leave();
    throw;
  }
  FCriticalSection.Leave();
}

void ZazCompoundFileImpl::HousekeepingTick() {
  if (FCompoundFileThread) FCompoundFileThread->Tick();
}

void ZazCompoundFileImpl::StartThread() { FCompoundFileThread = std::make_unique<ZazCompoundFileThread>(this); }

// The error is read after the thread has ended, so none can follow it. Raise is false for the
// destructor, which must not throw.
void ZazCompoundFileImpl::StopThread(bool Raise) {
  if (!FCompoundFileThread) return;
  FCompoundFileThread->Stop();
  std::exception_ptr error = FCompoundFileThread->Error();
  FCompoundFileThread.reset();
  if (error && Raise) throw EdwCompoundFileError(0, messageOf(error));
}

// Deletes all objects with their slots and writes nothing. Changes to be kept must be committed
// before.
void ZazCompoundFileImpl::CloseFile() {
  for (std::size_t i = FVirtualFiles.size(); i-- > 0;) FVirtualFiles[i].reset();
  FVirtualFiles.clear();
  FMasterFile = nullptr;
  FRootDir = nullptr;
  if (FHandle >= 0) FHost->CloseFile(FHandle);
  FHandle = -1;
}

// The client must be registered already. Header and root are read under a physical read lock, so
// that no process writes them meanwhile. The lock is given back before the method returns; the
// first client lock takes it again and Refresh looks for changes made since.
void ZazCompoundFileImpl::Open(std::int32_t ClientHdl) {
  std::int32_t mode = FReadOnly ? fmOpenRead : fmOpenReadWrite;
  if (!FExclusive) mode |= fmShareDenyNone;
  FHandle = FHost->OpenFile(FFileName, mode);
  if (FHandle < 0) throw EInOutError(Format(u"Cannot open file %s.", {FFileName}), FHost->GetLastError());
  try {
    auto& s = Slot(ClientHdl);
    if (TakePhysicalLock(pltRead) != 0) throw EInOutError(Format(u"Cannot lock file %s.", {FFileName}));
    FPhysicalLockType = pltRead;
    s.first = 1;
    try {
      RecoverJournal();
      auto master = std::make_unique<ZazMasterFile>(this);
      FMasterFile = master.get();
      // The master file comes first and the root second; the loops over ordinary objects depend on
      // this and begin at index 2.
      FVirtualFiles.push_back(std::move(master));
      FMasterFile->ReadHeaderTile();
      auto root = std::make_unique<ZazVirtualDirectory>(this, nullptr, -1, 1, FMasterFile->HeaderInt(kHdrRootSize), 0,
                                                        String());
      FRootDir = root.get();
      FVirtualFiles.push_back(std::move(root));
    } catch (...) {
      s.first = 0;
      GiveUpPhysicalLock();
      throw;
    }
    s.first = 0;
    GiveUpPhysicalLock();
    // Started last, because from here on the thread uses the object at any time.
    StartThread();
  } catch (...) {
    CloseFile();
    throw;
  }
}

// Everything is closed before any error is reported, so a failed commit leaves neither the file
// nor its lock open. Of several errors the thread's comes first, then that of the release, then
// the complaint about a client lock still held.
void ZazCompoundFileImpl::Close(std::int32_t) {
  if (!IsOpen()) return;
  std::exception_ptr threadError;
  try {
    StopThread(true);
  } catch (...) {
    threadError = std::current_exception();
  }
  std::exception_ptr releaseError;
  bool stillLocked = false;
  {
    std::lock_guard<ZazCriticalSection> lock(FCriticalSection);
    try {
      ReleaseIdleLock();
    } catch (...) {
      releaseError = std::current_exception();
    }
    stillLocked = FPhysicalLockType != pltNone;
    if (stillLocked) GiveUpPhysicalLock();
    CloseFile();
  }
  if (threadError) std::rethrow_exception(threadError);
  if (releaseError) std::rethrow_exception(releaseError);
  if (stillLocked) throw EInOutError(u"Closing compound file with active lock.");
}

// Follows a path from the root, one directory per component; an empty path is the root itself.
// Returns null when a component is missing or is a file. Call it under a client lock and do not
// keep the result past that lock, as Refresh may delete idle objects.
ZazVirtualDirectory* ZazCompoundFileImpl::ResolveDir(const String& DirPath) {
  ZazVirtualDirectory* dir = FRootDir;
  for (const String& part : components(DirPath)) {
    const AnsiString name = rtl::stringToAnsi(part);
    const std::int32_t index = dir->FindEntry(name);
    if (index < 0) return nullptr;
    if (!dir->ReadEntry(index).isDirectory()) return nullptr;
    dir = static_cast<ZazVirtualDirectory*>(ObjectOf(dir, index));
  }
  return dir;
}

// The test of Dir keeps the root and the master file out, whose directory is null.
ZazVirtualFile* ZazCompoundFileImpl::FindObject(ZazVirtualDirectory* Dir, std::int32_t Index) const {
  for (auto& f : FVirtualFiles)
    if (f && f->Directory() == Dir && f->DirIndex() == Index && Dir) return f.get();
  return nullptr;
}

// Returns the one object for an entry and makes it on first use. Two objects for one file would
// cache its tiles twice and disagree. The reference is not counted: AddHandle does that, and until
// then Refresh treats the object as idle.
ZazVirtualFile* ZazCompoundFileImpl::ObjectOf(ZazVirtualDirectory* Dir, std::int32_t Index) {
  if (ZazVirtualFile* f = FindObject(Dir, Index)) return f;
  const ZazDirEntry e = Dir->ReadEntry(Index);
  const String path = Dir->Path() + u"\\" + rtl::ansiToString(e.Name);
  std::unique_ptr<ZazVirtualFile> obj;
  if (e.isDirectory())
    obj = std::make_unique<ZazVirtualDirectory>(this, Dir, Index, kCompoundNoTile, -1, Dir->Depth() + 1, path);
  else
    obj = std::make_unique<ZazVirtualFile>(this, Dir, Index, kCompoundNoTile, -1, Dir->Depth() + 1, path);
  obj->FIsDirectory = e.isDirectory();
  // Loaded while the object is still owned here, so a damaged entry throws before the vector or
  // the child count has changed.
  obj->LoadSize();
  ++Dir->FChildren;
  ZazVirtualFile* result = obj.get();
  for (std::size_t i = 2; i < FVirtualFiles.size(); ++i)
    if (!FVirtualFiles[i]) {
      FVirtualFiles[i] = std::move(obj);
      return result;
    }
  FVirtualFiles.push_back(std::move(obj));
  return result;
}

// Unwritten slots are lost with the object, so callers either check HasPendingWrites or have just
// cut the file to nothing. The object must have no children, since these point to it.
void ZazCompoundFileImpl::FreeObject(ZazVirtualFile* File) {
  for (std::size_t i = 2; i < FVirtualFiles.size(); ++i)
    if (FVirtualFiles[i].get() == File) {
      if (File->Directory()) --File->Directory()->FChildren;
      FVirtualFiles[i].reset();
      while (FVirtualFiles.size() > 2 && !FVirtualFiles.back()) FVirtualFiles.pop_back();
      return;
    }
}

void ZazCompoundFileImpl::ReleaseObject(ZazVirtualFile* File) {
  if (--File->FRefCount > 0) return;
  ReleaseIdleLock();
  // Another client still writes: this file's tiles must not go with its object.
  if (File->HasPendingWrites() && FPhysicalLockType == pltWrite) File->Commit();
  // A directory with living children stays, because they use it to reach their entries.
  if (File->FChildren == 0 && !File->HasPendingWrites()) FreeObject(File);
}

bool ZazCompoundFileImpl::HasOpenFiles() const {
  for (std::size_t i = 2; i < FVirtualFiles.size(); ++i)
    if (FVirtualFiles[i] && FVirtualFiles[i]->FRefCount > 0) return true;
  return false;
}

namespace {

// The number of the bit is also the index into FMarkBytes and FMarkCounts, and the number of the
// mark's block within a group: 0 read access, 1 write access, 2 deny read, 3 deny write.
constexpr std::uint8_t kMarkReadAccess = 1, kMarkWriteAccess = 2, kMarkDenyRead = 4, kMarkDenyWrite = 8;
constexpr std::int64_t kShareGroupSize = 4 * kCompoundShareSlots;

// The marks of other opens that an open holding Marks cannot stand beside.
std::uint8_t conflictingMarks(std::uint8_t Marks) {
  // An open that reads and denies writing has the marks 1 + 8 = 9. It conflicts with deny read (4)
  // and write access (2), so the result is 6.
  std::uint8_t c = 0;
  if (Marks & kMarkReadAccess) c |= kMarkDenyRead;
  if (Marks & kMarkWriteAccess) c |= kMarkDenyWrite;
  if (Marks & kMarkDenyRead) c |= kMarkReadAccess;
  if (Marks & kMarkDenyWrite) c |= kMarkWriteAccess;
  return c;
}

}  // namespace

// Translates an open mode into marks. Reading and writing with exclusive sharing sets all four,
// 15, as CreateFile uses. A mode that denies nothing gets only its access marks.
std::uint8_t ZazCompoundFileImpl::ShareMarksOf(std::int32_t Mode) {
  const std::int32_t access = Mode & 3, share = Mode & 0x70;
  std::uint8_t marks = 0;
  if (access == fmOpenRead || access == fmOpenReadWrite) marks |= kMarkReadAccess;
  if (access == fmOpenWrite || access == fmOpenReadWrite) marks |= kMarkWriteAccess;
  if (share == fmShareExclusive || share == fmShareDenyRead) marks |= kMarkDenyRead;
  if (share == fmShareExclusive || share == fmShareDenyWrite) marks |= kMarkDenyWrite;
  return marks;
}

std::int64_t ZazCompoundFileImpl::MarkGroupOf(const String& Path) {
  // FNV-1a over the path with ASCII letters in upper case (names compare so), the leading
  // delimiters left out: two names of one file give one group, and two files of a container
  // meet in one group only by a 1 in 2^48 chance (an open refused for nothing).
  std::uint64_t h = 14695981039346656037ull;
  bool leading = true;
  for (char16_t c : Path) {
    if (isDelim(c)) {
      if (leading) continue;
      c = u'\\';
    }
    leading = false;
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    h = (h ^ static_cast<std::uint64_t>(c)) * 1099511628211ull;
  }
  // The stretch before the first group stays free, as TakeShareMarks uses its first byte as a
  // mutex.
  return kCompoundShareStart + kShareGroupSize + static_cast<std::int64_t>(h % kCompoundShareGroups) * kShareGroupSize;
}

// Asks by trying to lock. The own byte is left out, because the trial ends with an unlock that
// would give it up: with Own at Block + 3 the spans are the three bytes before it and everything
// after it. Another process asking at the same moment can look like a holder, which is one reason
// for the second attempt in TakeShareMarks.
bool ZazCompoundFileImpl::OthersHoldMark(std::int64_t Block, std::int64_t Own) {
  // Each span nobody else holds a byte of locks at once and is given back.
  auto heldIn = [this](std::int64_t From, std::int64_t To) {
    if (From >= To) return false;
    if (FHost->LockFile(FHandle, From, To, true) != 1) return true;
    FHost->UnlockFile(FHandle, From, To, true);
    return false;
  };
  const std::int64_t end = Block + kCompoundShareSlots;
  if (Own < 0) return heldIn(Block, end);
  return heldIn(Block, Own) || heldIn(Own + 1, end);
}

// Takes one byte in the block of every mark asked for, then looks for conflicting marks of other
// processes. A block without a free byte refuses the open.
bool ZazCompoundFileImpl::TryShareMarks(ZazVirtualFile* File, std::uint8_t Marks) {
  const std::int64_t group = MarkGroupOf(File->Path());
  // The marks first, then the question about others' conflicting ones: of two opens that
  // conflict, the later question sees the other's marks, so both are never admitted.
  std::uint8_t taken = 0;
  bool ok = true;
  // Processes start at different places, so they seldom compete for the same byte. With 64 slots,
  // process 130 would begin at 2.
  const std::int64_t first = ::getpid() % kCompoundShareSlots;
  for (int m = 0; m < 4 && ok; ++m) {
    // A mark this process already holds for the file is not taken twice; FMarkCounts counts its
    // users.
    if (!(Marks & (1 << m)) || File->FMarkBytes[m] >= 0) continue;
    const std::int64_t block = group + m * kCompoundShareSlots;
    ok = false;
    for (std::int64_t i = 0; i < kCompoundShareSlots && !ok; ++i) {
      const std::int64_t at = block + (first + i) % kCompoundShareSlots;
      if (FHost->LockFile(FHandle, at, at + 1, true) != 1) continue;
      File->FMarkBytes[m] = at;
      taken |= static_cast<std::uint8_t>(1 << m);
      ok = true;
    }
  }
  const std::uint8_t conflicts = conflictingMarks(Marks);
  for (int m = 0; m < 4 && ok; ++m)
    if ((conflicts & (1 << m)) && OthersHoldMark(group + m * kCompoundShareSlots, File->FMarkBytes[m])) ok = false;
  if (ok) return true;
  // Only what this call took is given back. Bytes from earlier opens of the same file must stay.
  for (int m = 0; m < 4; ++m)
    if (taken & (1 << m)) {
      FHost->UnlockFile(FHandle, File->FMarkBytes[m], File->FMarkBytes[m] + 1, true);
      File->FMarkBytes[m] = -1;
    }
  return false;
}

// Checks the opens of this process first, by their counts, then those of other processes, by the
// locked bytes. If one handle reads and denies writing, its count for mark 3 is 1, so a second
// open for writing is refused in the first loop.
bool ZazCompoundFileImpl::TakeShareMarks(ZazVirtualFile* File, std::uint8_t Marks) {
  const std::uint8_t conflicts = conflictingMarks(Marks);
  for (int m = 0; m < 4; ++m)
    if ((conflicts & (1 << m)) && File->FMarkCounts[m] > 0) return false;
  // A container open exclusively has no other process to ask.
  if (!FExclusive && !TryShareMarks(File, Marks)) {
    // Two opens that met may both have backed out: once more, one at a time under the mutex
    // byte (tried, never waited for in the kernel).
    int tries = 0;
    while (FHost->LockFile(FHandle, kCompoundShareStart, kCompoundShareStart + 1, true) != 1) {
      if (++tries >= kLockTries) return false;
      sleepBetweenTries();
    }
    const bool ok = TryShareMarks(File, Marks);
    FHost->UnlockFile(FHandle, kCompoundShareStart, kCompoundShareStart + 1, true);
    if (!ok) return false;
  }
  // Counted only after success, so a refusal needs no undoing here.
  for (int m = 0; m < 4; ++m)
    if (Marks & (1 << m)) ++File->FMarkCounts[m];
  return true;
}

void ZazCompoundFileImpl::GiveShareMarks(ZazVirtualFile* File, std::uint8_t Marks) {
  for (int m = 0; m < 4; ++m) {
    // The byte is unlocked only when the last handle with this mark goes. With a count of 2 the
    // first close lowers it to 1 and leaves the byte locked.
    if (!(Marks & (1 << m)) || File->FMarkCounts[m] <= 0 || --File->FMarkCounts[m] > 0) continue;
    if (File->FMarkBytes[m] >= 0 && IsOpen())
      FHost->UnlockFile(FHandle, File->FMarkBytes[m], File->FMarkBytes[m] + 1, true);
    File->FMarkBytes[m] = -1;
  }
}

bool ZazCompoundFileImpl::OpenElsewhere(const String& Path) {
  if (FExclusive) return false;
  const std::int64_t group = MarkGroupOf(Path);
  // Every open holds an access mark; this process holds none of the file's when it asks.
  return OthersHoldMark(group, -1) || OthersHoldMark(group + kCompoundShareSlots, -1);
}

void ZazCompoundFileImpl::ExportFile(const String& FilePath, const String& Target, std::int32_t ClientHdl) {
  if (!BeginRead(ClientHdl)) throw EInOutError(u"Sharing violation in export");
  // Gives the client lock back on every way out. Declared first, it is destroyed last, after the
  // target is closed and the file object released.
  struct Ender {
    ZazCompoundFileImpl* impl;
    std::int32_t client;
    ~Ender() { impl->EndRead(client); }
  } ender{this, ClientHdl};
  const auto parts = components(FilePath);
  const String dirPath = parts.empty() ? String() : FilePath.substr(0, FilePath.find_last_of(u"\\/") == String::npos ? 0 : FilePath.find_last_of(u"\\/"));
  ZazVirtualDirectory* dir = ResolveDir(dirPath);
  const std::int32_t index = (dir && !parts.empty()) ? dir->FindEntry(rtl::stringToAnsi(parts.back())) : -1;
  if (index < 0 || dir->ReadEntry(index).isDirectory())
    throw EInOutError(Format(u"File %s not found.", {FilePath}), os::errFileNotFound);
  // Read through the cache, so that what this process wrote and has not committed yet is
  // exported too.
  ZazVirtualFile* file = ObjectOf(dir, index);
  ++file->FRefCount;
  struct Releaser {
    ZazCompoundFileImpl* impl;
    ZazVirtualFile* file;
    ~Releaser() {
      if (--file->FRefCount == 0 && file->FChildren == 0 && !file->HasPendingWrites()) impl->FreeObject(file);
    }
  } releaser{this, file};
  const std::int32_t out = FHost->CreateFile(Target);
  if (out < 0) throw EInOutError(Format(u"Cannot create file %s.", {Target}), FHost->GetLastError());
  struct Closer {
    ZazFileSystem* fs;
    std::int32_t h;
    ~Closer() { fs->CloseFile(h); }
  } closer{FHost, out};
  std::vector<std::uint8_t> buffer(T);
  const std::int64_t size = file->Size();
  for (std::int64_t pos = 0; pos < size;) {
    const std::int32_t got = file->Read(pos, buffer.data(), T);
    // Without progress the loop would never end, so a short read is treated as damage.
    if (got <= 0) Damaged(Format(u"\"%s\" reads short", {FilePath}));
    if (FHost->FileWrite(out, pos, buffer.data(), got) != got)
      throw EInOutError(Format(u"Cannot write file %s.", {Target}), FHost->GetLastError());
    pos += got;
  }
}

void ZazCompoundFileImpl::ExportFiles(const String& Mask, const String& DirName, bool, std::int32_t ClientHdl) {
  if (!BeginRead(ClientHdl)) return;
  struct Ender {
    ZazCompoundFileImpl* impl;
    std::int32_t client;
    ~Ender() { impl->EndRead(client); }
  } ender{this, ClientHdl};
  // Splits at the last delimiter: "\docs\*.txt" becomes the directory "\docs" and the pattern
  // "*.txt". Without a delimiter the root is searched.
  const auto cut = Mask.find_last_of(u"\\/");
  const String dirPath = cut == String::npos ? String() : Mask.substr(0, cut);
  const String pattern = cut == String::npos ? Mask : Mask.substr(cut + 1);
  ZazVirtualDirectory* dir = ResolveDir(dirPath);
  if (!dir) throw EInOutError(Format(u"Directory \"%s\" not found.", {dirPath}), os::errPathNotFound);
  const AnsiString ansiPattern = rtl::stringToAnsi(pattern);
  for (std::int32_t i = dir->FindEntry(ansiPattern, 0, true); i >= 0; i = dir->FindEntry(ansiPattern, i + 1, true)) {
    const ZazDirEntry e = dir->ReadEntry(i);
    if (e.isDirectory()) continue;
    const String name = rtl::ansiToString(e.Name);
    // DirName is put straight before the name, so it must end with a delimiter. The nested
    // BeginRead of ExportFile only raises this client's count.
    ExportFile(dirPath + u"\\" + name, DirName + name, ClientHdl);
  }
}

// Compares the chains in the table with the start tiles and sizes in the directories, reports each
// difference and changes nothing. Each start tile is given an owner, each tile its predecessor,
// and then every chain is followed from its head. Returns the number of defects.
std::int32_t ZazCompoundFileImpl::PerformCheck(const ZazCompoundFileDefectEvent& OnCompoundFileDefect,
                                               std::int32_t ClientHdl) {
  if (!BeginRead(ClientHdl)) throw EInOutError(Format(u"Cannot lock file %s.", {FFileName}));
  struct Ender {
    ZazCompoundFileImpl* impl;
    std::int32_t client;
    ~Ender() { impl->EndRead(client); }
  } ender{this, ClientHdl};
  const std::int32_t count = TileCount();
  struct TileRec {
    std::int32_t Successor = kCompoundDeletedTile;
    std::int32_t Predecessor = -1;
    bool Owned = false;
    String Owner;
    std::int64_t Size = 0;
    bool Visited = false;
  };
  std::vector<TileRec> tiles(count);
  std::int32_t defects = 0;
  auto report = [&](const String& path, const String& msg) {
    ++defects;
    if (OnCompoundFileDefect) OnCompoundFileDefect(path, msg);
  };
  for (std::int32_t t = 0; t < count; ++t) {
    const std::int32_t next = FMasterFile->Successor(t);
    if (next != kCompoundNoTile && (next < 0 || next >= count)) {
      report(String(), Format(u"Tile %d has the successor %d outside the file.", {t, next}));
      // Treated as the end of a chain, so the passes below can use any successor as an index
      // without testing it.
      tiles[t].Successor = kCompoundNoTile;
    } else {
      tiles[t].Successor = next;
    }
  }
  // Notes that a file starts at this tile. A second claim on the same tile is reported and returns
  // false, and walk then does not enter that directory.
  auto own = [&](std::int32_t tile, const String& owner, std::int64_t size) {
    if (tile < 0 || tile >= count) return false;
    if (tiles[tile].Owned) {
      report(String(), u"Two directory entries use the same start page.");
      return false;
    }
    tiles[tile].Owned = true;
    tiles[tile].Owner = owner;
    tiles[tile].Size = size;
    return true;
  };
  own(0, u"<FAT>", masterLength(count));
  own(1, u"\\", FRootDir->Size());
  const std::int32_t freeHead = FMasterFile->HeaderInt(kHdrFreeHead);
  if (freeHead >= 0) own(freeHead, u"<Free list>", 0);
  // Directories depth first; a directory whose start tile is taken already is not entered
  // again, so that a damaged tree cannot loop.
  std::vector<std::pair<std::int32_t, String>> pending;  // start tile, path
  std::function<void(ZazVirtualDirectory*, const String&)> walk = [&](ZazVirtualDirectory* dir, const String& path) {
    const std::int32_t n = dir->EntryCount();
    for (std::int32_t i = 0; i < n; ++i) {
      const ZazDirEntry e = dir->ReadEntry(i);
      if (!e.used() || e.StartTile < 0) continue;
      const String full = path + u"\\" + rtl::ansiToString(e.Name);
      if (!own(e.StartTile, full, e.Size)) continue;
      if (e.isDirectory()) {
        // A temporary object outside FVirtualFiles, with start and size straight from the entry.
        // The check thus adds no objects to the container, and the cached tiles go when the
        // directory has been walked.
        ZazVirtualDirectory sub(this, dir, i, e.StartTile, e.Size, dir->Depth() + 1, full);
        walk(&sub, full);
      }
    }
  };
  walk(FRootDir, String());
  // Follows each link once; Visited stops at circles and where chains meet. The first tile to
  // point at another becomes its predecessor. If 4 and 6 both lead to 9, then 9 keeps 4, and the
  // walk along the chain of 6 notices the difference.
  for (std::int32_t t = 0; t < count; ++t) {
    for (std::int32_t cur = t; cur != kCompoundNoTile && !tiles[cur].Visited;) {
      tiles[cur].Visited = true;
      const std::int32_t next = tiles[cur].Successor;
      if (next != kCompoundNoTile && tiles[next].Predecessor < 0) tiles[next].Predecessor = cur;
      cur = next;
    }
  }
  auto headOf = [&](std::int32_t tile) {
    // The limit on the steps ends the search if the predecessors form a circle.
    for (std::int32_t steps = 0; tiles[tile].Predecessor >= 0 && steps <= count; ++steps) tile = tiles[tile].Predecessor;
    return tile;
  };
  std::int32_t unassigned = 0;
  for (std::int32_t t = 0; t < count; ++t) {
    if (tiles[t].Predecessor >= 0) continue;
    if (!tiles[t].Owned) {
      tiles[t].Owned = true;
      tiles[t].Owner = Format(u"<UnassignedFile%d>", {++unassigned});
      report(tiles[t].Owner, Format(u"Tile chain starting at tile no %d has no corresponding directory entry.", {t}));
    }
    // Counts the tiles of the chain from its head t. The bound by count keeps a damaged chain from
    // being followed for ever.
    std::int64_t length = 1;
    for (std::int32_t cur = t; length <= count; ++length) {
      const std::int32_t next = tiles[cur].Successor;
      if (next == kCompoundNoTile) break;
      if (tiles[next].Predecessor != cur) {
        report(tiles[t].Owner, Format(u"File shares tile %d with file %s.", {next, tiles[headOf(next)].Owner}));
        break;
      }
      cur = next;
    }
    // The free list has no size to compare. For the others the size must need exactly this many
    // tiles: a chain of 3 fits sizes from 2 * T + 1 to 3 * T.
    if (tiles[t].Owner != u"<Free list>") {
      const std::int64_t size = tiles[t].Size;
      if (!((length - 1) * T < size && size <= length * T))
        report(tiles[t].Owner,
               Format(u"File size is different for directory (%d) and FAT (%d).", {size, length * T}));
    }
  }
  // A start tile that is also some other tile's successor lies in the middle of a chain.
  for (std::int32_t t = 0; t < count; ++t)
    if (tiles[t].Predecessor >= 0 && tiles[t].Owned)
      report(tiles[t].Owner, Format(u"File starts within file %s.", {tiles[headOf(t)].Owner}));
  return defects;
}

// --- ZazCompoundFileIntf -------------------------------------------------------------------------

namespace {

// A client lock of an interface, given back at the end of the scope.
struct ClientLock {
  ZazCompoundFileIntf& intf;
  bool write;
  bool ok;
  // The lock may be refused, so users test ok before they touch the container. The destructor
  // gives back only a lock that was obtained.
  ClientLock(ZazCompoundFileIntf& i, bool w) : intf(i), write(w), ok(w ? i.BeginWrite() : i.BeginRead()) {}
  ~ClientLock() {
    if (!ok) return;
    if (write) intf.EndWrite(); else intf.EndRead();
  }
};

}  // namespace

namespace {

// The error code of the last failed operation, kept per thread as errno is: the sessions of a
// process share one interface from several threads, and each asks for its own last error.
std::int32_t& lastError() {
  thread_local std::int32_t code = 0;
  return code;
}

}  // namespace

void ZazCompoundFileIntf::SetLastErrorCode(std::int32_t Code) { lastError() = Code; }

ZazCompoundFileIntf::~ZazCompoundFileIntf() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report: the container object is gone either way.
  }
}

ZazFileSystem& ZazCompoundFileIntf::host() { return FHost ? *FHost : plainFileSystem(); }

bool ZazCompoundFileIntf::IsCompoundFile(const String& FileName) { return IsCompoundFile(FileName, plainFileSystem()); }

bool ZazCompoundFileIntf::IsCompoundFile(const String& FileName, ZazFileSystem& Host) {
  const std::int32_t h = Host.OpenFile(FileName, fmOpenRead | fmShareDenyNone);
  if (h < 0) return true;
  std::uint8_t raw[4] = {};
  const std::int32_t got = Host.FileRead(h, 0, raw, 4);
  Host.CloseFile(h);
  return got == 4 && static_cast<std::uint32_t>(getInt32(raw)) == kCompoundFileMagic;
}

void ZazCompoundFileIntf::SetSharedAccess(bool Value) {
  // Open decides by this value whether the container object goes into the common list, so it must
  // not change in between.
  if (IsOpen()) throw EInOutError(u"Compound file is already open.");
  FSharedAccess = Value;
}

// Builds the smallest container in memory and writes it in one piece: tile 0 with the header and
// table, tile 1 with a root directory of one unused entry.
void ZazCompoundFileIntf::NewFile() {
  ZazFileSystem& fs = host();
  std::vector<std::uint8_t> raw(kCompoundNewFileSize, 0);
  putInt32(raw.data() + kHdrMagic, static_cast<std::int32_t>(kCompoundFileMagic));
  putInt32(raw.data() + kHdrVersion, kCompoundFileVersion);
  putInt32(raw.data() + kHdrTileSize, T);
  putInt32(raw.data() + kHdrTileCount, 2);
  putInt32(raw.data() + kHdrRootSize, kCompoundDirEntrySize);
  putInt32(raw.data() + kHdrFreeHead, kCompoundDeletedTile);
  putInt32(raw.data() + kHdrCounter, 0);
  // Tiles 0 and 1 are each a chain of a single tile. The start tile of the unused root entry, at
  // offset 105 in tile 1, is marked empty as well.
  putInt32(raw.data() + kChainStart, kCompoundNoTile);
  putInt32(raw.data() + kChainStart + 4, kCompoundNoTile);
  putInt32(raw.data() + T + 105, kCompoundNoTile);
  const std::int32_t h = fs.CreateFile(FFileName);
  if (h < 0) throw EInOutError(Format(u"Cannot create file %s.", {FFileName}), fs.GetLastError());
  const std::int32_t put = fs.FileWrite(h, 0, raw.data(), static_cast<std::int32_t>(raw.size()));
  // Fetched before the file is closed, because closing may change the host's last error.
  const std::int32_t code = fs.GetLastError();
  fs.CloseFile(h);
  if (put != static_cast<std::int32_t>(raw.size()))
    throw EInOutError(Format(u"Cannot create file %s.", {FFileName}), code);
}

void ZazCompoundFileIntf::Open() {
  if (IsOpen()) return;
  // Held until the new object is in the list, so that two threads opening the same file cannot
  // each make one.
  std::lock_guard<std::mutex> lock(openListMutex());
  ZazCompoundFileImpl* impl = nullptr;
  const String key = AnsiUpperCase(::ExpandFileName(FFileName));
  // With shared access an object for the same expanded path, compared without case, is joined. One
  // with another process id was inherited through fork and still belongs to the parent.
  if (FSharedAccess)
    for (ZazCompoundFileImpl* o : openList())
      if (o->FProcessId == ::getpid() && AnsiUpperCase(::ExpandFileName(o->FileName())) == key) impl = o;
  if (impl) {
    // A joined object keeps the mode of its first opener, which is why CheckOpen asks the object,
    // too, whether it is read-only.
    FClientHdl = impl->RegisterClient();
  } else {
    auto made = std::make_unique<ZazCompoundFileImpl>(FFileName, FReadOnly, FExclusive || FPhysicallyExclusive, &host());
    FClientHdl = made->RegisterClient();
    try {
      made->Open(FClientHdl);
    } catch (...) {
      made->UnregisterClient(FClientHdl);
      FClientHdl = 0;
      throw;
    }
    // Released only after a successful open. From now on the clients own the object, and the Close
    // of the last one deletes it.
    impl = made.release();
    if (FSharedAccess) openList().push_back(impl);
  }
  FCompoundFileImpl = impl;
  FPageSize = impl->TileSize();
}

void ZazCompoundFileIntf::Close() {
  if (!FCompoundFileImpl) return;
  if (FCompoundFileImpl->FProcessId != ::getpid()) {
    // A copy inherited through fork: the container object, its cached tiles and its locks
    // belong to the parent, which goes on using them; this process only forgets them.
    FCompoundFileImpl = nullptr;
    FFileHandles.clear();
    FHandleMarks.clear();
    FClientHdl = 0;
    return;
  }
  // Handles are closed while FCompoundFileImpl is still set, since CloseFile needs it.
  for (std::size_t i = 0; i < FFileHandles.size(); ++i)
    if (FFileHandles[i]) CloseFile(static_cast<std::int32_t>(i + 32));
  FFileHandles.clear();
  FHandleMarks.clear();
  ZazCompoundFileImpl* impl = FCompoundFileImpl;
  FCompoundFileImpl = nullptr;
  std::unique_ptr<ZazCompoundFileImpl> last;
  {
    // Leaving the object and taking it off the list happen under one lock, or another thread could
    // join an object that is about to be closed.
    std::lock_guard<std::mutex> lock(openListMutex());
    if (impl->UnregisterClient(FClientHdl)) {
      auto& list = openList();
      list.erase(std::remove(list.begin(), list.end(), impl), list.end());
      last.reset(impl);
    }
  }
  FClientHdl = 0;
  // Outside the mutex, since it joins the housekeeping thread and writes to disk. The unique_ptr
  // deletes the object even if Close throws.
  if (last) last->Close(0);
}

bool ZazCompoundFileIntf::HasOpenFiles() const { return FCompoundFileImpl && FCompoundFileImpl->HasOpenFiles(); }

bool ZazCompoundFileIntf::BeginRead() { return FCompoundFileImpl && FCompoundFileImpl->BeginRead(FClientHdl); }
bool ZazCompoundFileIntf::BeginWrite() { return FCompoundFileImpl && FCompoundFileImpl->BeginWrite(FClientHdl); }
void ZazCompoundFileIntf::EndRead() {
  if (FCompoundFileImpl) FCompoundFileImpl->EndRead(FClientHdl);
}
void ZazCompoundFileIntf::EndWrite() {
  if (FCompoundFileImpl) FCompoundFileImpl->EndWrite(FClientHdl);
}

// The handle is ignored: tiles of all files share one commit, so the whole container is synced.
bool ZazCompoundFileIntf::flushFile(std::int32_t) {
  return FCompoundFileImpl && FCompoundFileImpl->SyncToDisk();
}

bool ZazCompoundFileIntf::syncFolderOf(const String&) {
  return FCompoundFileImpl && FCompoundFileImpl->SyncToDisk();
}

void ZazCompoundFileIntf::CheckOpen(bool ForWriting) {
  if (!FCompoundFileImpl) throw EInOutError(Format(u"Compound file \"%s\" not open.", {FFileName}));
  if (ForWriting && (FReadOnly || FCompoundFileImpl->ReadOnly()))
    throw EInOutError(Format(u"Compound file \"%s\" not open for writing.", {FFileName}));
}

// Handles begin at 32, so handle 32 is index 0. Null means closed or out of range. The subtraction
// is done in 64 bits, as an extreme negative handle would overflow in 32.
ZazVirtualFile* ZazCompoundFileIntf::FileOf(std::int32_t Handle) {
  // The sessions of a process share one interface: another thread may be adding a handle.
  std::lock_guard<ZazCriticalSection> lock(FCompoundFileImpl->CriticalSection());
  const std::int64_t i = std::int64_t(Handle) - 32;
  if (i < 0 || i >= static_cast<std::int64_t>(FFileHandles.size())) return nullptr;
  return FFileHandles[i];
}

// Counts the reference that keeps the object alive until CloseFile. FHandleMarks runs in parallel
// and remembers what to give back. Numbers of closed handles are used again. The caller must be
// inside the critical section.
std::int32_t ZazCompoundFileIntf::AddHandle(ZazVirtualFile* File, std::uint8_t Marks) {
  ++File->FRefCount;
  for (std::size_t i = 0; i < FFileHandles.size(); ++i)
    if (!FFileHandles[i]) {
      FFileHandles[i] = File;
      FHandleMarks[i] = Marks;
      return static_cast<std::int32_t>(i + 32);
    }
  FFileHandles.push_back(File);
  FHandleMarks.push_back(Marks);
  return static_cast<std::int32_t>(FFileHandles.size() - 1 + 32);
}

// Reading the code clears it, so a second call returns 0.
std::int32_t ZazCompoundFileIntf::GetLastError() {
  const std::int32_t code = lastError();
  lastError() = 0;
  return code;
}

// "\a\b\c" gives the directory of "\a\b" and the name "c"; without a delimiter it is the root. A
// path ending in a delimiter leaves Name empty, which callers must refuse before they search.
// Returns null if the directory does not exist.
ZazVirtualDirectory* ZazCompoundFileIntf::SplitPath(const String& Path, AnsiString& Name) {
  const auto cut = Path.find_last_of(u"\\/");
  const String dirPath = cut == String::npos ? String() : Path.substr(0, cut);
  Name = rtl::stringToAnsi(cut == String::npos ? Path : Path.substr(cut + 1));
  return FCompoundFileImpl->ResolveDir(dirPath);
}

std::int32_t ZazCompoundFileIntf::CreateFile(const String& FilePath) {
  CheckOpen(true);
  ClientLock lock(*this, true);
  if (!lock.ok) {
    lastError() = kBusy;
    return -1;
  }
  AnsiString name;
  ZazVirtualDirectory* dir = SplitPath(FilePath, name);
  if (!dir || name.empty()) {
    lastError() = os::errPathNotFound;
    return -1;
  }
  if (name.size() > std::size_t(kCompoundNameMax)) {
    lastError() = os::errFilenameTooLong;
    return -1;
  }
  ZazCompoundFileImpl& impl = *FCompoundFileImpl;
  // The new file is open unshared for reading and writing, as a created file of the operating
  // system is; an existing one is replaced only while nobody has it open.
  const std::uint8_t marks = ZazCompoundFileImpl::ShareMarksOf(fmOpenReadWrite | fmShareExclusive);
  std::int32_t index = dir->FindEntry(name);
  ZazVirtualFile* file;
  if (index < 0) {
    ZazDirEntry e;
    e.Name = name;
    e.Created = e.Changed = Now();
    index = dir->AddEntry(e);
    file = impl.ObjectOf(dir, index);
    // Other processes can hold marks even for a new name, as different paths may share a group.
    // The entry just added is then taken back.
    if (!impl.TakeShareMarks(file, marks)) {
      impl.FreeObject(file);
      dir->DeleteEntry(index);
      lastError() = os::errSharingViolation;
      return -1;
    }
  } else {
    if (dir->ReadEntry(index).isDirectory()) {
      lastError() = os::errAccessDenied;
      return -1;
    }
    file = impl.FindObject(dir, index);
    if (file && file->FRefCount > 0) {
      lastError() = os::errSharingViolation;
      return -1;
    }
    file = impl.ObjectOf(dir, index);
    if (!impl.TakeShareMarks(file, marks)) {
      if (file->FChildren == 0 && !file->HasPendingWrites()) impl.FreeObject(file);
      lastError() = os::errSharingViolation;
      return -1;
    }
    // The old contents go only after the marks are held, so a refused call leaves them as they
    // were.
    if (file->Size() != 0) {
      file->SetSize(0);
      impl.SettleAfterCut();
    }
  }
  return AddHandle(file, marks);
}

std::int32_t ZazCompoundFileIntf::OpenFile(const String& FilePath, std::int32_t Mode) {
  CheckOpen(false);
  ClientLock lock(*this, false);
  if (!lock.ok) {
    lastError() = kBusy;
    return -1;
  }
  AnsiString name;
  ZazVirtualDirectory* dir = SplitPath(FilePath, name);
  if (!dir) {
    lastError() = os::errPathNotFound;
    return -1;
  }
  const std::int32_t index = name.empty() ? -1 : dir->FindEntry(name);
  if (index < 0 || dir->ReadEntry(index).isDirectory()) {
    lastError() = os::errFileNotFound;
    return -1;
  }
  // The share mode holds against every other open of the file, in this process or another.
  ZazCompoundFileImpl& impl = *FCompoundFileImpl;
  ZazVirtualFile* file = impl.ObjectOf(dir, index);
  const std::uint8_t marks = ZazCompoundFileImpl::ShareMarksOf(Mode);
  if (!impl.TakeShareMarks(file, marks)) {
    // Removes an object that ObjectOf made just for this attempt. One in use through another
    // handle has a reference count and stays.
    if (file->FRefCount == 0 && file->FChildren == 0 && !file->HasPendingWrites()) impl.FreeObject(file);
    lastError() = os::errSharingViolation;
    return -1;
  }
  return AddHandle(file, marks);
}

std::int32_t ZazCompoundFileIntf::FileRead(std::int32_t Handle, std::int64_t Pos, void* Data, std::int32_t Count) {
  CheckOpen(false);
  ZazVirtualFile* file = FileOf(Handle);
  if (!file) {
    lastError() = os::errInvalidHandle;
    return -1;
  }
  ClientLock lock(*this, false);
  if (!lock.ok) {
    lastError() = kBusy;
    return -1;
  }
  return file->Read(Pos, Data, Count);
}

std::int32_t ZazCompoundFileIntf::FileWrite(std::int32_t Handle, std::int64_t Pos, const void* Data,
                                            std::int32_t Count) {
  CheckOpen(true);
  ZazVirtualFile* file = FileOf(Handle);
  if (!file) {
    lastError() = os::errInvalidHandle;
    return -1;
  }
  ClientLock lock(*this, true);
  if (!lock.ok) {
    lastError() = kBusy;
    return -1;
  }
  // Returns when the data is in the cached slots; the host file gets it with a later commit.
  return file->Write(Pos, Data, Count);
}

std::int64_t ZazCompoundFileIntf::GetFileSize(std::int32_t Handle) {
  CheckOpen(false);
  ZazVirtualFile* file = FileOf(Handle);
  if (!file) {
    lastError() = os::errInvalidHandle;
    return -1;
  }
  ClientLock lock(*this, false);
  if (!lock.ok) {
    lastError() = kBusy;
    return -1;
  }
  return file->Size();
}

void ZazCompoundFileIntf::SetFileSize(std::int32_t Handle, std::int64_t Size) {
  CheckOpen(true);
  // A size that could not be set throws, as on the disk: a cut the caller took for made
  // would leave the tiles it dropped in the file.
  ZazVirtualFile* file = FileOf(Handle);
  // A bad handle is reported before a bad size, and 0 clears an older error of this thread.
  lastError() = !file ? os::errInvalidHandle : Size < 0 ? os::errInvalidParameter : 0;
  if (lastError() != 0) throw EInOutError(u"Cannot set end of file", lastError());
  ClientLock lock(*this, true);
  if (!lock.ok) {
    lastError() = kBusy;
    throw EInOutError(u"Cannot set end of file", kBusy);
  }
  if (file->Size() == Size) return;
  const bool shrinks = Size < file->Size();
  file->SetSize(Size);
  // Only a cut can free tiles at the end of the container; growth is left to the next commit.
  if (shrinks) FCompoundFileImpl->SettleAfterCut();
}

// Also true for an unknown handle or a busy container, so a loop that reads to the end stops.
bool ZazCompoundFileIntf::EndOfFile(std::int32_t Handle, std::int64_t Pos) {
  ZazVirtualFile* file = FCompoundFileImpl ? FileOf(Handle) : nullptr;
  if (!file) return true;
  ClientLock lock(*this, false);
  if (!lock.ok) return true;
  return Pos >= file->Size();
}

void ZazCompoundFileIntf::CloseFile(std::int32_t Handle) {
  CheckOpen(false);
  ZazVirtualFile* file = FileOf(Handle);
  if (!file) return;
  std::lock_guard<ZazCriticalSection> lock(FCompoundFileImpl->CriticalSection());
  // The number is cleared and the marks are given back before ReleaseObject, which may delete the
  // file object.
  FFileHandles[Handle - 32] = nullptr;
  FCompoundFileImpl->GiveShareMarks(file, std::exchange(FHandleMarks[Handle - 32], 0));
  FCompoundFileImpl->ReleaseObject(file);
}

// Ignores the byte range and locks the whole container for this client. Returns 1, 0 when refused
// and -1 for a bad handle. Each success needs an UnlockFile with the same WriteLock, on the same
// thread, since the critical section stays entered.
std::int32_t ZazCompoundFileIntf::LockFile(std::int32_t Handle, std::int64_t, std::int64_t, bool WriteLock) {
  if (!FCompoundFileImpl || !FileOf(Handle)) return -1;
  return (WriteLock ? BeginWrite() : BeginRead()) ? 1 : 0;
}

void ZazCompoundFileIntf::UnlockFile(std::int32_t Handle, std::int64_t, std::int64_t, bool WriteLock) {
  if (!FCompoundFileImpl || !FileOf(Handle)) return;
  if (WriteLock) EndWrite(); else EndRead();
}

bool ZazCompoundFileIntf::CreateDir(const String& DirPath) {
  CheckOpen(true);
  ClientLock lock(*this, true);
  if (!lock.ok) {
    lastError() = kBusy;
    return false;
  }
  String path = DirPath;
  while (!path.empty() && isDelim(path.back())) path.pop_back();
  AnsiString name;
  ZazVirtualDirectory* dir = SplitPath(path, name);
  if (!dir || name.empty()) {
    lastError() = os::errPathNotFound;
    return false;
  }
  if (name.size() > std::size_t(kCompoundNameMax)) {
    lastError() = os::errFilenameTooLong;
    return false;
  }
  if (dir->FindEntry(name) >= 0) {
    lastError() = os::errAlreadyExists;
    return false;
  }
  ZazDirEntry e;
  e.Name = name;
  e.Flags = 1;
  e.Created = e.Changed = Now();
  dir->AddEntry(e);
  return true;
}

bool ZazCompoundFileIntf::RemoveDir(const String& DirPath) {
  CheckOpen(true);
  ClientLock lock(*this, true);
  if (!lock.ok) {
    lastError() = kBusy;
    return false;
  }
  String path = DirPath;
  while (!path.empty() && isDelim(path.back())) path.pop_back();
  AnsiString name;
  ZazVirtualDirectory* dir = SplitPath(path, name);
  const std::int32_t index = (dir && !name.empty()) ? dir->FindEntry(name) : -1;
  if (index < 0 || !dir->ReadEntry(index).isDirectory()) {
    lastError() = os::errPathNotFound;
    return false;
  }
  ZazCompoundFileImpl& impl = *FCompoundFileImpl;
  auto* sub = static_cast<ZazVirtualDirectory*>(impl.ObjectOf(dir, index));
  if (sub->HasUsedEntries()) {
    lastError() = os::errDirNotEmpty;
    return false;
  }
  // An idle directory can still have child objects, and these would be left pointing to a deleted
  // one.
  if (sub->FRefCount > 0 || sub->FChildren > 0) {
    lastError() = os::errSharingViolation;
    return false;
  }
  // Frees the tiles through the object, then drops the object, then blanks the entry. If the
  // object outlived the blanking, its next Commit would write a start and size into the entry
  // again.
  sub->SetSize(0);
  impl.FreeObject(sub);
  dir->DeleteEntry(index);
  impl.SettleAfterCut();
  return true;
}

bool ZazCompoundFileIntf::DeleteFile(const String& FileName) {
  CheckOpen(true);
  ClientLock lock(*this, true);
  if (!lock.ok) {
    lastError() = kBusy;
    return false;
  }
  AnsiString name;
  ZazVirtualDirectory* dir = SplitPath(FileName, name);
  if (!dir) {
    lastError() = os::errPathNotFound;
    return false;
  }
  const std::int32_t index = name.empty() ? -1 : dir->FindEntry(name);
  if (index < 0) {
    lastError() = os::errFileNotFound;
    return false;
  }
  if (dir->ReadEntry(index).isDirectory()) {
    lastError() = os::errAccessDenied;
    return false;
  }
  ZazCompoundFileImpl& impl = *FCompoundFileImpl;
  ZazVirtualFile* file = impl.FindObject(dir, index);
  // Refused while any process has the file open (opens wait behind this write lock).
  if ((file && file->FRefCount > 0) || impl.OpenElsewhere(dir->Path() + u"\\" + rtl::ansiToString(dir->ReadEntry(index).Name))) {
    lastError() = os::errSharingViolation;
    return false;
  }
  // Made even if nobody had the file open, because cutting the chain goes through the object.
  file = impl.ObjectOf(dir, index);
  file->SetSize(0);
  impl.FreeObject(file);
  dir->DeleteEntry(index);
  impl.SettleAfterCut();
  return true;
}

bool ZazCompoundFileIntf::closeAndDeleteFile(std::int32_t Handle, const String& FileName) {
  CheckOpen(true);
  // Taken before the handle is closed, so that no one else can open the file between closing and
  // deleting. DeleteFile takes its own lock nested in this one.
  ClientLock lock(*this, true);
  if (IsValidHandle(Handle)) CloseFile(Handle);
  if (!lock.ok) {
    lastError() = kBusy;
    return false;
  }
  return DeleteFile(FileName);
}

// Renames within one directory by writing a new name into the same entry; tiles and index stay as
// they are. Another directory is refused.
bool ZazCompoundFileIntf::RenameFile(const String& OldName, const String& NewName) {
  CheckOpen(true);
  // Brings both directories to one form: no leading delimiters, backslashes only, upper case.
  // "/a/x" and "\A\y" both give "A".
  auto dirOf = [](const String& p) {
    const auto cut = p.find_last_of(u"\\/");
    String d = cut == String::npos ? String() : p.substr(0, cut);
    while (!d.empty() && isDelim(d.front())) d.erase(0, 1);
    for (auto& c : d)
      if (c == u'/') c = u'\\';
    return AnsiUpperCase(d);
  };
  if (dirOf(OldName) != dirOf(NewName)) {
    lastError() = os::errNotSameDevice;
    return false;
  }
  ClientLock lock(*this, true);
  if (!lock.ok) {
    lastError() = kBusy;
    return false;
  }
  AnsiString oldName, newName;
  ZazVirtualDirectory* dir = SplitPath(OldName, oldName);
  SplitPath(NewName, newName);
  const std::int32_t index = (dir && !oldName.empty()) ? dir->FindEntry(oldName) : -1;
  if (index < 0) {
    lastError() = os::errFileNotFound;
    return false;
  }
  if (newName.empty() || newName.size() > std::size_t(kCompoundNameMax)) {
    lastError() = newName.empty() ? os::errBadPathName : os::errFilenameTooLong;
    return false;
  }
  const std::int32_t other = dir->FindEntry(newName);
  // Finding the entry itself is allowed, so a name can change in case only, from "abc" to "ABC".
  if (other >= 0 && other != index) {
    lastError() = os::errAlreadyExists;
    return false;
  }
  ZazCompoundFileImpl& impl = *FCompoundFileImpl;
  ZazDirEntry e = dir->ReadEntry(index);
  ZazVirtualFile* file = impl.FindObject(dir, index);
  if ((file && (file->FRefCount > 0 || file->FChildren > 0)) ||
      (!e.isDirectory() && impl.OpenElsewhere(dir->Path() + u"\\" + rtl::ansiToString(e.Name)))) {
    lastError() = os::errSharingViolation;
    return false;
  }
  if (file) impl.FreeObject(file);  // its path names the old name
  e.Name = newName;
  dir->WriteEntry(index, e);
  return true;
}

bool ZazCompoundFileIntf::FindFrom(ZazVirtualDirectory* Dir, const AnsiString& Pattern, std::int32_t From,
                                   ZazFindFileRec& Rec) {
  // Must be caught here, as FindEntry would take an empty pattern as a search for an unused entry.
  if (Pattern.empty()) return false;
  const std::int32_t index = Dir->FindEntry(Pattern, From, true);
  if (index < 0) {
    lastError() = os::errNoMoreFiles;
    return false;
  }
  const ZazDirEntry e = Dir->ReadEntry(index);
  Rec.Time = dosDateTimeOf(e.Changed);
  Rec.Size = e.Size;
  Rec.Attr = e.isDirectory() ? os::faDirectory : 0;
  Rec.Name = rtl::ansiToString(e.Name);
  // FindNextFile continues behind this index.
  Rec.DirIndex = index;
  Rec.VirtDir = Dir;
  return true;
}

bool ZazCompoundFileIntf::FindFirstFile(const String& Path, std::int32_t Attr, ZazFindFileRec& FindFileRec) {
  CheckOpen(false);
  ClientLock lock(*this, false);
  if (!lock.ok) {
    lastError() = kBusy;
    return false;
  }
  // The root has no entry to find, so it is described directly. The emptied PathPattern makes a
  // following FindNextFile end at once.
  if (Path.empty() || (Path.size() == 1 && isDelim(Path[0]))) {
    if (!(Attr & os::faDirectory)) return false;
    FindFileRec.Time = 0;
    FindFileRec.Size = FCompoundFileImpl->Root().Size();
    FindFileRec.Attr = os::faDirectory;
    FindFileRec.Name.clear();
    FindFileRec.DirIndex = -1;
    FindFileRec.VirtDir = nullptr;
    FindFileRec.PathPattern.clear();
    return true;
  }
  AnsiString pattern;
  ZazVirtualDirectory* dir = SplitPath(Path, pattern);
  if (!dir) {
    lastError() = os::errPathNotFound;
    return false;
  }
  // The directory is found again by its path at every step, since its object may go
  // between the calls.
  FindFileRec.PathPattern = Path.substr(0, 255);
  return FindFrom(dir, pattern, 0, FindFileRec);
}

bool ZazCompoundFileIntf::FindNextFile(ZazFindFileRec& FindFileRec) {
  CheckOpen(false);
  if (FindFileRec.PathPattern.empty()) return false;
  ClientLock lock(*this, false);
  if (!lock.ok) {
    lastError() = kBusy;
    return false;
  }
  AnsiString pattern;
  ZazVirtualDirectory* dir = SplitPath(FindFileRec.PathPattern, pattern);
  if (!dir) {
    lastError() = os::errPathNotFound;
    return false;
  }
  return FindFrom(dir, pattern, FindFileRec.DirIndex + 1, FindFileRec);
}

void ZazCompoundFileIntf::FindFileClose(ZazFindFileRec& FindFileRec) {
  FindFileRec.VirtDir = nullptr;
  FindFileRec.PathPattern.clear();
}

String ZazCompoundFileIntf::ExpandFileName(const String& FileName) {
  // A bare name is placed in the root, "a.txt" becoming "\a.txt"; a name with any delimiter is
  // returned unchanged.
  if (FileName.find_first_of(u"\\/") != String::npos) return FileName;
  return u"\\" + FileName;
}

std::int32_t ZazCompoundFileIntf::PageCount() {
  CheckOpen(false);
  ClientLock lock(*this, false);
  return FCompoundFileImpl->TileCount();
}

std::int32_t ZazCompoundFileIntf::FreePagesCount() {
  CheckOpen(false);
  ClientLock lock(*this, false);
  ZazCompoundFileImpl& impl = *FCompoundFileImpl;
  const std::int32_t count = impl.TileCount();
  std::int32_t n = 0;
  // Offset 20 is kHdrFreeHead. The comparison with count ends the walk if a damaged list runs in a
  // circle.
  for (std::int32_t t = impl.Master().HeaderInt(20); t >= 0 && n <= count; t = impl.Master().Successor(t)) {
    impl.CheckTile(t, nullptr);
    ++n;
  }
  return n;
}

// Data must have room for a whole tile. Changes still in slots are not seen, while gathered tiles
// are.
void ZazCompoundFileIntf::GetPageData(std::int32_t PageNo, void* Data) {
  CheckOpen(false);
  ClientLock lock(*this, false);
  ZazCompoundFileImpl& impl = *FCompoundFileImpl;
  impl.CheckTile(PageNo, nullptr);
  impl.ReadTile(PageNo, static_cast<std::uint8_t*>(Data), PageNo);
}

std::int32_t ZazCompoundFileIntf::GetFirstPageNo(const String& FilePath) {
  CheckOpen(false);
  ClientLock lock(*this, false);
  AnsiString name;
  ZazVirtualDirectory* dir = SplitPath(FilePath, name);
  const std::int32_t index = (dir && !name.empty()) ? dir->FindEntry(name) : -1;
  if (index < 0) return kCompoundNoTile;
  // A living object is asked first, since its start may be newer than the entry until the next
  // commit.
  if (ZazVirtualFile* f = FCompoundFileImpl->FindObject(dir, index)) return f->StartPageNo();
  return dir->ReadEntry(index).StartTile;
}

std::int32_t ZazCompoundFileIntf::GetFreeListPage() {
  CheckOpen(false);
  ClientLock lock(*this, false);
  return FCompoundFileImpl->Master().HeaderInt(20);
}

std::int32_t ZazCompoundFileIntf::GetSuccessorPage(std::int32_t PageNo) {
  CheckOpen(false);
  ClientLock lock(*this, false);
  FCompoundFileImpl->CheckTile(PageNo, nullptr);
  return FCompoundFileImpl->Master().Successor(PageNo);
}

// --- maintenance --------------------------------------------------------------------------------

void ZazCompoundFileIntf::ExportFile(const String& FilePath, const String& Target) {
  CheckOpen(false);
  FCompoundFileImpl->ExportFile(FilePath, Target, FClientHdl);
}

void ZazCompoundFileIntf::ExportFiles(const String& Mask, const String& DirName, bool Recurse) {
  CheckOpen(false);
  FCompoundFileImpl->ExportFiles(Mask, DirName, Recurse, FClientHdl);
}

std::int32_t ZazCompoundFileIntf::PerformCheck(const ZazCompoundFileDefectEvent& OnCompoundFileDefect) {
  if (IsOpen()) throw EInOutError(Format(u"Compound file %s must not be open in order to perform check.", {FFileName}));
  // Opened exclusively, so that no other process changes tiles during the check. The object is not
  // in the common list, so no other interface can join it.
  ZazCompoundFileImpl impl(FFileName, FReadOnly, true, &host());
  const std::int32_t client = impl.RegisterClient();
  impl.Open(client);
  std::int32_t defects = 0;
  try {
    defects = impl.PerformCheck(OnCompoundFileDefect, client);
  } catch (...) {
    impl.UnregisterClient(client);
    impl.Close(client);
    throw;
  }
  impl.UnregisterClient(client);
  impl.Close(client);
  return defects;
}

// Copies the contents into a new container, which leaves the free tiles behind, and puts that in
// the place of the old one. For "data.xyz" the copy is "data.tmp.xyz", and the old container
// remains as "data.bak.xyz".
void ZazCompoundFileIntf::Compress() {
  CheckOpen(true);
  if (HasOpenFiles()) throw EdwCompoundFileError(0, u"Cannot compress with open files.");
  const String ext = ExtractFileExt(FFileName);
  const String tmpName = ChangeFileExt(FFileName, u".tmp" + ext);
  const String bakName = ChangeFileExt(FFileName, u".bak" + ext);
  ZazFileSystem& fs = host();
  bool closed = false;
  try {
    {
      ZazCompoundFileIntf copy(tmpName);
      copy.SetHostFileSystem(&fs);
      copy.SetPhysicallyExclusive(true);
      copy.NewFile();
      copy.Open();
      copy.CopyFrom(*this, u"\\", u"\\");
      // Closed before the renaming, so that all of the copy is written and the temporary name is
      // no longer in use.
      copy.Close();
    }
    fs.DeleteFile(bakName);
    // The container has to be closed before its file can change its name; closed then tells the
    // handler below to open it again after a failure.
    Close();
    closed = true;
    if (!fs.RenameFile(FFileName, bakName))
      throw EdwCompoundFileError::CreateVuvFmt(0, u"Cannot rename compound file \"%s\".", {bakName});
    if (!fs.RenameFile(tmpName, FFileName)) {
      // Never leave the container only under its backup name.
      fs.RenameFile(bakName, FFileName);
      throw EdwCompoundFileError::CreateVuvFmt(0, u"Cannot rename compound file \"%s\".", {FFileName});
    }
    Open();
  } catch (...) {
    fs.DeleteFile(tmpName);
    if (closed && !IsOpen()) Open();
    throw;
  }
}
