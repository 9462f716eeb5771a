/*
 * Builds, verifies and replays the side file that lets an interrupted flush be completed. A flush
 * calls Begin, Add for each image and Write, then writes its pages in place and calls Finish. Add
 * keeps only pointers to the images, so the header, directory and images meet for the first time
 * in the single write that Write makes. Replay and DiscardIfFinished both rely on readComplete,
 * which accepts a journal only when its magic, sizes and checksum all agree. The handle opened by
 * the first call that needs it is shared by the later ones until the object goes.
 */
#include "engine/storage/VuvPageJournal.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "engine/storage/VuvPageMan.h"
#include "engine/storage/ZazMemory.h"

namespace {

// Read-write, shared: the journal is written only under the table's write lock, and every
// session that takes it may have to read a dead writer's journal.
constexpr std::int32_t kOpenShared = 0x42;
// Begin and readComplete must start from the same value, or no stored journal would verify.
constexpr std::uint64_t kSeed = 0x6A09E667F3BCC909ull;

// Rounds the end of the directory up to the image alignment: 3 images end at 32 + 24 = 56 and give
// 4096, 508 end exactly at 4096 and stay there, 509 end at 4104 and give 8192.
std::int64_t imageStart(std::int32_t Count) {
  const std::int64_t directoryEnd = TVuvPageJournal::kHeaderSize + 8 * static_cast<std::int64_t>(Count);
  return (directoryEnd + TVuvPageJournal::kImageAlign - 1) / TVuvPageJournal::kImageAlign *
         TVuvPageJournal::kImageAlign;
}

}  // namespace

TVuvPageJournal::TVuvPageJournal(ZazFileSystem& FileSystem, const String& FileName)
    : FFileSystem(&FileSystem), FFileName(FileName) {}

TVuvPageJournal::~TVuvPageJournal() {
  if (FHandle >= 0) FFileSystem->CloseFile(FHandle);
}

// Mixes eight bytes at a time, then the remainder singly. Chained calls therefore equal one call
// over the joined bytes only if every part but the last is a multiple of 8 long; Add sums image by
// image while readComplete sums them in one go, so image sizes must keep to that.
std::uint64_t TVuvPageJournal::Checksum(std::uint64_t Seed, const std::uint8_t* Data, std::size_t Count) {
  std::uint64_t h = Seed;
  std::size_t i = 0;
  for (; i + 8 <= Count; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, Data + i, 8);
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 32;
  }
  for (; i < Count; ++i) {
    h = (h ^ Data[i]) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 32;
  }
  return h;
}

bool TVuvPageJournal::open(bool Create) {
  if (FHandle >= 0) return true;
  const std::int32_t handle =
      Create ? FFileSystem->openOrCreateFile(FFileName, kOpenShared) : FFileSystem->OpenFile(FFileName, kOpenShared);
  if (!ZazFileSystem::IsValidHandle(handle)) return false;
  FHandle = handle;
  return true;
}

void TVuvPageJournal::Begin(std::int32_t TileSize, std::int64_t FileSize) {
  FHead.assign(kHeaderSize, 0);
  ZazMemory::WriteInt32(FHead.data(), 8, TileSize);
  std::memcpy(FHead.data() + 16, &FileSize, 8);
  FPieces.clear();
  FPieces.push_back({nullptr, 0});  // the header and directory, filled in by Write
  FCount = 0;
  FImageBytes = 0;
  FImageSum = kSeed;
}

// The sum is taken now but the bytes are written later, so an image altered in between would make
// the journal fail verification.
void TVuvPageJournal::Add(std::int32_t TileNo, const std::uint8_t* Data, std::int32_t Bytes) {
  std::uint8_t entry[8];
  ZazMemory::WriteInt32(entry, 0, TileNo);
  ZazMemory::WriteInt32(entry, 4, Bytes);
  FHead.insert(FHead.end(), entry, entry + 8);
  FPieces.push_back({Data, Bytes});
  FImageSum = Checksum(FImageSum, Data, static_cast<std::size_t>(Bytes));
  FImageBytes += Bytes;
  ++FCount;
}

bool TVuvPageJournal::Write() {
  if (!open(true)) return false;
  // Whatever reaches the file from here on may leave a complete journal behind.
  FLive = true;
  ZazMemory::WriteInt32(FHead.data(), 0, static_cast<std::int32_t>(kMagic));
  ZazMemory::WriteInt32(FHead.data(), 4, FCount);
  // The directory is padded with zeros up to the images.
  FHead.resize(static_cast<std::size_t>(imageStart(FCount)), 0);
  // Bytes 24 to 31 are left out because they receive the sum itself.
  std::uint64_t sum = Checksum(FImageSum, FHead.data(), 24);
  sum = Checksum(sum, FHead.data() + kHeaderSize, FHead.size() - kHeaderSize);
  std::memcpy(FHead.data() + 24, &sum, 8);
  // The pointer is taken only after the resize above, which may move the buffer.
  FPieces[0] = {FHead.data(), static_cast<std::int32_t>(FHead.size())};
  const std::int64_t want = static_cast<std::int64_t>(FHead.size()) + FImageBytes;
  return FFileSystem->fileWriteRun(FHandle, 0, FPieces.data(), static_cast<std::int32_t>(FPieces.size())) == want;
}

// The live flag drops only once the zero is written, so a failed call can be repeated.
bool TVuvPageJournal::Finish() {
  if (!FLive) return true;
  if (!open(false)) return false;
  const std::uint32_t zero = 0;
  if (FFileSystem->FileWrite(FHandle, 0, &zero, 4) != 4) return false;
  FLive = false;
  return true;
}

bool TVuvPageJournal::readComplete(std::vector<std::uint8_t>& Bytes) {
  std::uint8_t head[kHeaderSize];
  if (FFileSystem->FileRead(FHandle, 0, head, kHeaderSize) != kHeaderSize) return false;
  if (static_cast<std::uint32_t>(ZazMemory::ReadInt32(head, 0)) != kMagic) return false;
  const std::int32_t count = ZazMemory::ReadInt32(head, 4);
  const std::int64_t size = FFileSystem->GetFileSize(FHandle);
  // The count is checked against the real file length before it decides how much memory to
  // allocate.
  if (count <= 0 || size < imageStart(count)) return false;
  // The directory first, to learn how long the journal is; then the whole of it.
  const std::int64_t start = imageStart(count);
  Bytes.resize(static_cast<std::size_t>(start));
  if (FFileSystem->FileRead(FHandle, 0, Bytes.data(), static_cast<std::int32_t>(start)) != start) return false;
  std::int64_t total = start;
  for (std::int32_t k = 0; k < count; ++k) {
    const std::int32_t bytes = ZazMemory::ReadInt32(Bytes.data(), kHeaderSize + 8 * k + 4);
    if (bytes <= 0 || ZazMemory::ReadInt32(Bytes.data(), kHeaderSize + 8 * k) < 0) return false;
    total += bytes;
  }
  // The 64-bit total is bounded here because the read below takes a 32-bit length.
  if (total > size || total > INT32_MAX) return false;
  Bytes.resize(static_cast<std::size_t>(total));
  if (FFileSystem->FileRead(FHandle, start, Bytes.data() + start, static_cast<std::int32_t>(total - start)) !=
      total - start)
    return false;
  // Same order as in Write: images, header start, then directory with its padding.
  std::uint64_t sum = Checksum(kSeed, Bytes.data() + start, static_cast<std::size_t>(total - start));
  sum = Checksum(sum, Bytes.data(), 24);
  sum = Checksum(sum, Bytes.data() + kHeaderSize, static_cast<std::size_t>(start - kHeaderSize));
  std::uint64_t stored;
  std::memcpy(&stored, Bytes.data() + 24, 8);
  return sum == stored;
}

bool TVuvPageJournal::Replay(std::int32_t DataHandle) {
  if (!open(false)) return false;
  std::vector<std::uint8_t> bytes;
  if (!readComplete(bytes)) return false;
  const std::int32_t count = ZazMemory::ReadInt32(bytes.data(), 4);
  // Held in 64 bits so that tile offsets don't overflow: tile 600000 of 4096 bytes lies at
  // 2457600000.
  const std::int64_t tileSize = ZazMemory::ReadInt32(bytes.data(), 8);
  std::int64_t fileSize;
  std::memcpy(&fileSize, bytes.data() + 16, 8);
  std::int64_t at = imageStart(count);
  for (std::int32_t k = 0; k < count; ++k) {
    const std::int32_t tile = ZazMemory::ReadInt32(bytes.data(), kHeaderSize + 8 * k);
    const std::int32_t size = ZazMemory::ReadInt32(bytes.data(), kHeaderSize + 8 * k + 4);
    // A failure here leaves the magic in place, so a later replay can start over from the first
    // image.
    if (FFileSystem->FileWrite(DataHandle, tile * tileSize, bytes.data() + at, size) != size)
      throw EVuvPageManager(u"Replaying page journal \"" + FFileName + u"\": Cannot write tile to storage");
    at += size;
  }
  FFileSystem->SetFileSize(DataHandle, fileSize);
  // Finish does nothing unless the flag is set, and this object may not have written the journal
  // itself.
  FLive = true;
  if (!Finish())
    throw EVuvPageManager(u"Replaying page journal \"" + FFileName + u"\": Cannot mark the journal finished");
  return true;
}

void TVuvPageJournal::DiscardIfFinished(ZazFileSystem& FileSystem, const String& FileName) {
  TVuvPageJournal journal(FileSystem, FileName);
  if (!journal.open(false)) return;
  std::vector<std::uint8_t> bytes;
  const bool complete = journal.readComplete(bytes);
  // Taking the handle out of the object keeps its destructor from closing it a second time.
  const std::int32_t handle = std::exchange(journal.FHandle, -1);
  if (complete)
    FileSystem.CloseFile(handle);
  else
    FileSystem.closeAndDeleteFile(handle, FileName);
}
