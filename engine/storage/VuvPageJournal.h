#pragma once
// The page journal of a paged file: the after-images of the pages one flush writes, put into a
// side file in one write before any of them is written in place, and marked finished once all
// of them are there. A process killed between the in-place writes leaves a complete journal:
// whoever writes the images in place again (they are whole pages, so twice is as once) finds
// the file as the flush left it. A process killed while writing the journal leaves an
// incomplete one, which is passed over: the file was not touched yet. Either way the file is
// as before the flush or as after it, never a mix of both.
//
// Layout (little-endian):
//   0   UInt32  magic (0 once finished)
//   4   Int32   image count n
//   8   Int32   tile size: the unit of the tile numbers below
//   12  Int32   reserved, 0
//   16  Int64   the file's size after the flush
//   24  UInt64  checksum of bytes 0..23 and of every byte after 32
//   32          n times Int32 tile number, Int32 image bytes
//               images, from the first multiple of 4096 after the directory, in its order
// The images hold the bytes as they go to the file (enciphered when the file is).

#include <cstdint>
#include <vector>

#include "engine/storage/ZazFileSystem.h"
#include "platform/rtl/RtlString.h"

class TVuvPageJournal {
 public:
  static constexpr std::uint32_t kMagic = 0x4A504456;
  static constexpr std::int32_t kHeaderSize = 32;
  static constexpr std::int32_t kImageAlign = 4096;

  TVuvPageJournal(ZazFileSystem& FileSystem, const String& FileName);
  ~TVuvPageJournal();
  TVuvPageJournal(const TVuvPageJournal&) = delete;
  TVuvPageJournal& operator=(const TVuvPageJournal&) = delete;

  const String& FileName() const { return FFileName; }
  // Whether a journal written by this object may still be complete in the file: written, and
  // not marked finished since.
  bool Live() const { return FLive; }

  // Starts the journal of one flush: the images added next, the unit of their tile numbers,
  // and the size the file has after the flush.
  void Begin(std::int32_t TileSize, std::int64_t FileSize);
  // One image: Bytes bytes at Data, written in place at tile TileNo. Data must stay as it is
  // until Write.
  void Add(std::int32_t TileNo, const std::uint8_t* Data, std::int32_t Bytes);
  // Writes the journal begun last into the side file (made when missing) with one write of
  // the file system; false when that fails.
  bool Write();
  // Marks the journal finished: its magic is overwritten. False when that fails (the journal
  // then stays live, and the next flush tries again before it writes anything).
  bool Finish();

  // Looks for a complete journal in the side file; when there is one, writes its images into
  // the file of DataHandle (through FileSystem), sets that file's size, marks the journal
  // finished and answers true. A missing, finished or incomplete journal answers false and
  // changes nothing. Raises EVuvPageManager when the images cannot be written.
  bool Replay(std::int32_t DataHandle);

  // Deletes the side file FileName of FileSystem unless it holds a complete journal (which
  // must wait for someone to replay it). Nobody may have it open.
  static void DiscardIfFinished(ZazFileSystem& FileSystem, const String& FileName);

  // The checksum of the header's first 24 bytes and of Count bytes at Data, continuing Seed.
  static std::uint64_t Checksum(std::uint64_t Seed, const std::uint8_t* Data, std::size_t Count);

 private:
  // Opens the side file (Create: made when missing); false when it cannot be opened.
  bool open(bool Create);
  // Reads the whole journal of the open side file into Bytes when it is complete.
  bool readComplete(std::vector<std::uint8_t>& Bytes);

  ZazFileSystem* FFileSystem;
  String FFileName;
  std::int32_t FHandle = -1;
  bool FLive = false;
  // The journal being put together: header and directory (kept from flush to flush, so that
  // a flush allocates nothing once it has seen its largest), and the images' memory.
  std::vector<std::uint8_t> FHead;
  std::vector<ZazFileSystem::WritePiece> FPieces;
  std::int32_t FCount = 0;
  std::int64_t FImageBytes = 0;
  std::uint64_t FImageSum = 0;
};
