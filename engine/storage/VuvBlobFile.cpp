/*
 * Stores values of varying length as chains of equal blocks in a paged file whose block 0 is the
 * header. The header names the head of a free list, the last block and the block size; writing
 * takes blocks from that list or appends, and freeing puts a whole chain in front of it. The base
 * class handles links and header, while memo text ends at a terminator byte and a blob at the size
 * kept in its first block. Errors come back as negative codes, and structural ones also set a flag
 * that refuses new values. Work and temporary blocks are shared scratch space between calls.
 */
#include "engine/storage/VuvBlobFile.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <unordered_set>
#include <utility>

#include "engine/storage/ZazMemory.h"

namespace {

// The blocks a chain walk has passed, so that a chain that runs into itself is caught.
class ChainVisits {
 public:
  // False when Block was visited before.
  bool first(std::int32_t Block) { return FSeen.insert(Block); }

 private:
  storage::BlockNumberSet FSeen;
};

// Memo texts end at a zero byte or at byte 26.
bool isTerminator(std::uint8_t C) { return C == 0 || C == 26; }

// Links of memo blocks are taken in their low 28 bits.
constexpr std::int32_t kMemoLinkMask = 0x0FFFFFFF;

// Returned negated, so that zero and positive results stay free for success, lengths and block
// numbers.
constexpr std::int16_t kReadError = 2;
constexpr std::int16_t kWriteError = 3;
constexpr std::int16_t kValueOutOfRange = 43;
constexpr std::int16_t kMemoDamaged = 112;
constexpr std::int16_t kStorageDamaged = 113;
constexpr std::int16_t kStorageFull = 156;

}  // namespace

// The first kInline numbers stay in a small array that is searched linearly, so short chains need
// no hash set. A non-empty FMore marks that the set has moved there.
bool storage::BlockNumberSet::insert(std::int32_t Block) {
  if (FMore.empty()) {
    for (std::size_t i = 0; i < FCount; ++i)
      if (FInline[i] == Block) return false;
    if (FCount < kInline) {
      FInline[FCount++] = Block;
      return true;
    }
    // The inline numbers must move along, because from now on only FMore is searched.
    FMore.insert(FInline.begin(), FInline.end());
  }
  return FMore.insert(Block).second;
}

// ---------------------------------------------------------------------------------------------
// Block images

std::int32_t TBlobBlock::get(std::int32_t Offset) const { return ZazMemory::ReadInt32(FMemory, Offset); }

void TBlobBlock::set(std::int32_t Offset, std::int32_t Value) { ZazMemory::WriteInt32(FMemory, Offset, Value); }

// ---------------------------------------------------------------------------------------------
// The block-chained file

TVuvBlockedBinaryFile::TVuvBlockedBinaryFile(std::unique_ptr<TVuvClientStorage> Storage)
    : FStorage(std::move(Storage)) {}

TVuvBlockedBinaryFile::~TVuvBlockedBinaryFile() { Close(); }

void TVuvBlockedBinaryFile::SetEncryption(TVuvEncryption* Value) {
  FEncryption = Value;
  // Plain blocks let a link be read or changed directly in the page, without decrypting and
  // encrypting the whole block.
  FPlainBlocks = Value == nullptr || dynamic_cast<TVuvNoEncryption*>(Value) != nullptr;
}

// Takes over settings and the damage state, but not the storage, the free list head, the last
// block or the buffers. Those come from NewFile or Open.
void TVuvBlockedBinaryFile::Assign(const TVuvBlockedBinaryFile& Other) {
  SetEncryption(Other.FEncryption);
  FFixedBlockSize = Other.FFixedBlockSize;
  FBlockSize = Other.FBlockSize;
  FDamaged = Other.FDamaged;
  FCutAt = Other.FCutAt;
}

// A power of two has a single bit set, so Size & (Size - 1) is 0: 512 & 511 gives 0, but 768 & 767
// gives 512.
bool TVuvBlockedBinaryFile::IsValidBlockSize(std::int32_t Size) {
  return Size >= MinBlockSize && Size <= MaxBlockSize && (Size & (Size - 1)) == 0;
}

// Filled buffers also serve as a sign that the file is ready: reading and writing blocks refuse to
// work while FWorkBlock is empty.
void TVuvBlockedBinaryFile::allocateBlocks() {
  FWorkBlock.assign(static_cast<std::size_t>(FBlockSize), 0);
  FTempBlock.assign(static_cast<std::size_t>(FBlockSize), 0);
}

// Lets a caller set the flag and return the error in one statement. The flag stays set until
// NewFile or Open clears it, or Assign copies another file's.
std::int16_t TVuvBlockedBinaryFile::markDamaged(std::int16_t Code) {
  FDamaged = true;
  return static_cast<std::int16_t>(-Code);
}

std::int16_t TVuvBlockedBinaryFile::NewFile() {
  if (FBlockSize == 0) FBlockSize = DefaultBlockSize;
  if (!IsValidBlockSize(FBlockSize)) return -kValueOutOfRange;
  try {
    FPage.reset();
    FStorage->SetPageSize(FBlockSize);
    FStorage->NewStorage();
    FPage = FStorage->CreatePageSite();
    // A free list head one above the last block means an empty list, so the first write appends
    // block 1.
    FNextBlock = 1;
    FLastBlock = 0;
    FDamaged = false;
    FHeldChains.clear();
    allocateBlocks();
    return writeHeader();
  } catch (const std::exception&) {
    return -kWriteError;
  }
}

std::int16_t TVuvBlockedBinaryFile::Open(bool ReadOnly, bool Exclusive) {
  FDamaged = false;
  FHeldChains.clear();
  try {
    FPage.reset();
    FStorage->Open(ReadOnly, Exclusive);
    FPage = FStorage->CreatePageSite();
    // A fixed block size is kept and not taken from the header. A damaged header is no failure
    // here: the file opens with the flag set, so it can still be examined.
    if (readHeader(!FFixedBlockSize) < 0) {
      Close();
      return -kReadError;
    }
    if (IsValidBlockSize(FBlockSize)) allocateBlocks();
    return 0;
  } catch (const std::exception&) {
    Close();
    return -kReadError;
  }
}

// Loads the free list head and the last block, and the block size only when asked. Undo and Update
// pass false because the size is already known. Doubtful values set the damage flag but still
// answer 0; only an exception gives an error.
std::int16_t TVuvBlockedBinaryFile::readHeader(bool ReadBlockSize) {
  try {
    if (FStorage->Size() == 0) {
      // An empty file has lost its header and every chain with it: it opens as damaged,
      // like a file whose header tells nothing, so that its table can be opened, checked and
      // repaired. Nothing is ever written into it.
      if (ReadBlockSize || !IsValidBlockSize(FBlockSize)) FBlockSize = DefaultBlockSize;
      if (FStorage->PageSize() != FBlockSize) FStorage->SetPageSize(FBlockSize);
      FNextBlock = 0;
      FLastBlock = 0;
      FDamaged = true;
      return 0;
    }
    const std::int64_t bytes = FStorage->FileBytes();
    const std::int64_t tile = FStorage->FileSystem() ? FStorage->FileSystem()->PageSize() : 0;
    // A file that does not end on a page boundary has been cut; -1 means it has not. With pages of
    // 4096 bytes, a file of 10000 bytes leaves a remainder of 1808, so the cut is noted at 10000.
    FCutAt = bytes > 0 && tile > 0 && bytes % tile != 0 ? bytes : -1;
    if (FCutAt >= 0) FDamaged = true;
    FPage->LoadPage(0);
    FNextBlock = FPage->ReadInt32(TBlobBlock::NextBlockOffset);
    FLastBlock = FPage->ReadInt32(TBlobBlock::LastBlockOffset);
    if (ReadBlockSize) {
      FBlockSize = FPage->ReadInt32(TBlobBlock::BlockSizeOffset);
      if (FBlockSize == 0) FBlockSize = DefaultBlockSize;
    }
    if (!IsValidBlockSize(FBlockSize)) {
      // The size is not one this engine writes: no block can be located.
      FDamaged = true;
      return 0;
    }
    // Page 0 was loaded with the page size known so far, as the real one stands in the header
    // itself. Once the size is set, the page is loaded again to match it.
    if (FStorage->PageSize() != FBlockSize) FStorage->SetPageSize(FBlockSize);
    FPage->UnloadPage();
    FPage->LoadPage(0);
    // A negative head means no free list, and a head of last + 1 an empty one. With last block 10,
    // head 11 is accepted if the file has at least 11 pages (0 to 10), while head 12 is damage, as
    // is head 0, the header itself.
    if (FLastBlock < 0 || FLastBlock > MaxBlockNo || FNextBlock == 0 ||
        (FNextBlock > 0 && FNextBlock - 1 > FLastBlock) || FStorage->PageCount() < FNextBlock)
      FDamaged = true;
    return 0;
  } catch (const std::exception&) {
    return -kReadError;
  }
}

std::int16_t TVuvBlockedBinaryFile::writeHeader() {
  try {
    FPage->InitPage(0);
    FPage->WriteInt32(TBlobBlock::NextBlockOffset, FNextBlock);
    FPage->WriteInt32(TBlobBlock::LastBlockOffset, FLastBlock);
    FPage->WriteInt32(TBlobBlock::BlockSizeOffset, FBlockSize);
    return 0;
  } catch (const std::exception&) {
    return -kWriteError;
  }
}

std::int16_t TVuvBlockedBinaryFile::Empty() {
  if (!IsOpen() || !IsValidBlockSize(FBlockSize)) return -kWriteError;
  try {
    FPage->InitPage(0);
    // The whole page is zeroed first, so nothing of the old header remains around the three fields
    // that writeHeader sets.
    std::vector<std::uint8_t> zeros(static_cast<std::size_t>(FBlockSize), 0);
    FPage->CopyFrom(zeros.data(), 0, 0, FBlockSize);
    FPage->UnloadPage();
    FNextBlock = 1;
    FLastBlock = 0;
    FHeldChains.clear();
    if (const std::int16_t rc = writeHeader(); rc < 0) return rc;
    // The empty header reaches the file before the file is cut: a file cut under its old
    // header reads as damaged, while blocks beyond the last one a header states are ignored.
    FPage->UnloadPage();
    FStorage->Flush();
    FStorage->SetPageCount(1);
    return 0;
  } catch (const std::exception&) {
    return -kWriteError;
  }
}

// May be called repeatedly, and also after a failed open. Chains still held are forgotten, not
// freed, so ReleaseHeldChains must come first if their blocks are to return to the free list.
void TVuvBlockedBinaryFile::Close() {
  FHeldChains.clear();
  FWorkBlock.clear();
  FTempBlock.clear();
  FPage.reset();
  if (FStorage && FStorage->IsOpen()) FStorage->Close();
}

void TVuvBlockedBinaryFile::Flush() { FStorage->Flush(); }

std::int16_t TVuvBlockedBinaryFile::Undo() {
  if (!IsOpen()) return 0;
  // The chains held were freed by changes that are dropped now.
  FHeldChains.clear();
  FPage->UnloadPage();
  FStorage->Undo();
  // The head and last block in memory may describe changes just dropped, so they are read again
  // from the header.
  return readHeader(false);
}

// Drops the pages in memory and reads the header again, so that the head and last block match what
// the file now says. Held chains are forgotten, because their links may have changed.
std::int16_t TVuvBlockedBinaryFile::Update() {
  if (!IsOpen()) return 0;
  FHeldChains.clear();
  FPage->UnloadPage();
  FStorage->Invalidate();
  return readHeader(false);
}

void TVuvBlockedBinaryFile::UpdateDir() { FStorage->UpdateDir(); }

bool TVuvBlockedBinaryFile::IsOpen() const { return FStorage && FStorage->IsOpen(); }

std::int64_t TVuvBlockedBinaryFile::FileSize() const { return FStorage->Size(); }

// A block counts as lost when its end lies beyond the cut. With a cut at 10000 and blocks of 4096
// bytes, block 1 ends at 8192 and is readable, block 2 ends at 12288 and is not. The product is
// made in 64 bits, as it can exceed 32.
bool TVuvBlockedBinaryFile::pastCut(std::int32_t BlockNo) const {
  return FCutAt >= 0 && (static_cast<std::int64_t>(BlockNo) + 1) * FBlockSize > FCutAt;
}

// Buffer must hold FBlockSize bytes and receives the decrypted block. A block past the cut marks
// the file as damaged; a failed page access only returns an error.
std::int16_t TVuvBlockedBinaryFile::readBlock(std::int32_t BlockNo, std::uint8_t* Buffer) {
  if (!IsOpen() || !IsValidBlockSize(FBlockSize) || FWorkBlock.empty()) return -kReadError;
  if (pastCut(BlockNo)) return markDamaged(brokenChainError());
  try {
    FPage->LoadPage(BlockNo);
    FPage->CopyTo(0, Buffer, 0, FBlockSize);
  } catch (const std::exception&) {
    return -kReadError;
  }
  if (FEncryption) FEncryption->DecryptBlock(Buffer, FBlockSize);
  return 0;
}

std::int16_t TVuvBlockedBinaryFile::writeBlock(std::int32_t BlockNo, std::uint8_t* Buffer) {
  if (!IsOpen() || !IsValidBlockSize(FBlockSize) || FWorkBlock.empty()) return -kWriteError;
  // Encryption works in place on the caller's buffer, which is why it is decrypted again below
  // even when the write fails: callers go on using the plain content.
  if (FEncryption) FEncryption->EncryptBlock(Buffer, FBlockSize);
  std::int16_t result = 0;
  try {
    // A block above the last one is a new page with nothing to load. Callers therefore raise
    // FLastBlock only after the write has succeeded.
    if (BlockNo > FLastBlock)
      FPage->InitPage(BlockNo);
    else
      FPage->LoadPage(BlockNo);
    FPage->CopyFrom(Buffer, 0, 0, FBlockSize);
  } catch (const std::exception&) {
    result = -kWriteError;
  }
  if (FEncryption) FEncryption->DecryptBlock(Buffer, FBlockSize);
  return result;
}

// With encryption the whole block is read and stays decrypted in FTempBlock; unlinkChain and
// RebuildFreeList rely on that to change the link and write the block back. With plain blocks
// FTempBlock is not touched.
std::int16_t TVuvBlockedBinaryFile::readLink(std::int32_t BlockNo, std::int32_t& Link) {
  if (!FPlainBlocks) {
    const std::int16_t rc = readBlock(BlockNo, FTempBlock.data());
    if (rc == 0) Link = TBlobBlock(FTempBlock.data()).NextBlock();
    return rc;
  }
  if (!IsOpen() || !IsValidBlockSize(FBlockSize) || FWorkBlock.empty()) return -kReadError;
  if (pastCut(BlockNo)) return markDamaged(brokenChainError());
  try {
    FPage->LoadPage(BlockNo);
    Link = FPage->ReadInt32(TBlobBlock::NextBlockOffset);
    return 0;
  } catch (const std::exception&) {
    return -kReadError;
  }
}

// Writes one block of a new chain and answers its number. The link to the next block is set before
// that block is written, which works because the next call takes exactly that number. With free
// list 4, 7, 11 and last block 10, three calls reuse 4 and 7 and then append 11.
std::int32_t TVuvBlockedBinaryFile::writeChainBlock(ChainStart& Start, std::uint8_t* Block, bool IsLastBlock) {
  TBlobBlock block(Block);
  if (FNextBlock > MaxBlockNo) return -kStorageFull;
  // While salvaging, blocks are only appended, so free blocks keep their content until
  // RebuildFreeList has settled which ones are in use.
  if (FSalvaging || FNextBlock < 0 || FNextBlock > FLastBlock) {
    // Append at the end of the file.
    if (FLastBlock >= MaxBlockNo) return -kStorageFull;
    const std::int32_t blockNo = FLastBlock + 1;
    // The flush sets the file's size before it writes a page and writes the header last, so
    // the header's last block lies within the file. A last block beyond the file is a count
    // the file cannot hold: the file may still be read (the check reports the wrong count),
    // but appending there would leave a hole of blocks never written, gigabytes for a count
    // of millions.
    if (blockNo > FStorage->PageCount()) return markDamaged(kStorageDamaged);
    block.SetNextBlock(IsLastBlock ? -1 : blockNo + 1);
    if (const std::int16_t rc = writeBlock(blockNo, Block); rc < 0) return rc;
    FLastBlock = blockNo;
    FNextBlock = blockNo + 1;
    return blockNo;
  }
  // Reuse the head of the free list.
  const std::int32_t blockNo = FNextBlock;
  // Taken remembers the blocks this chain has already used, so a free list that runs in a circle
  // cannot overwrite the value being written.
  if (blockNo == 0 || !Start.Taken.insert(blockNo)) return markDamaged(kStorageDamaged);
  std::int32_t link = 0;
  // The link must be read before the write below, which replaces it with the chain's own link.
  if (const std::int16_t rc = readLink(blockNo, link); rc < 0) return rc;
  // A free block beyond the end of the file was never written: the list is damaged.
  if (link < 1 || link > FLastBlock + 1 || link > FStorage->PageCount()) {
    // The broken list is given up: the head moves to the end of the file, where it means an empty
    // list.
    FNextBlock = FLastBlock + 1;
    return markDamaged(kStorageDamaged);
  }
  block.SetNextBlock(IsLastBlock ? -1 : link);
  if (const std::int16_t rc = writeBlock(blockNo, Block); rc < 0) return rc;
  FNextBlock = link;
  return blockNo;
}

std::int32_t TVuvBlockedBinaryFile::failChain(const ChainStart& Start, std::int32_t Error) {
  // The blocks written so far kept the links of the free list (or lie above the restored
  // end of the file), so restoring the head and the end gives every one of them back.
  if (!FDamaged) {
    // Done only for an undamaged file; otherwise the header is left as it stands.
    FNextBlock = Start.NextBlock;
    FLastBlock = Start.LastBlock;
    writeHeader();
  }
  return Error;
}

std::int16_t TVuvBlockedBinaryFile::freeChain(std::int32_t FirstBlock) {
  // A salvaging rollback leaves the chain where it is: RebuildFreeList frees it once no
  // record holds it.
  if (FSalvaging) return 0;
  if (!isChainBlock(FirstBlock)) return markDamaged(brokenChainError());
  // A held chain keeps its blocks out of reuse until ReleaseHeldChains, so the old value stays
  // readable until then. Versions below 5 free at once.
  if (FHoldFreed && FVersion >= 5) {
    FHeldChains.push_back(FirstBlock);
    return 0;
  }
  return unlinkChain(FirstBlock);
}

std::int16_t TVuvBlockedBinaryFile::ReleaseHeldChains() {
  std::int16_t result = 0;
  // The exchange empties the member before the loop. A chain that fails does not stop the others,
  // and the first error is the one returned.
  for (const std::int32_t first : std::exchange(FHeldChains, {}))
    if (const std::int16_t rc = unlinkChain(first); rc < 0 && result == 0) result = rc;
  return result;
}

// Frees a whole chain by changing one link and the header: the chain's last block is pointed at
// the current head, and its first block becomes the new head. With chain 5, 6, 9 and head 12,
// block 9 links to 12 and the head becomes 5.
std::int16_t TVuvBlockedBinaryFile::unlinkChain(std::int32_t FirstBlock) {
  std::int32_t last = FirstBlock;
  if (FVersion >= 5) {
    ChainVisits visits;
    visits.first(FirstBlock);
    for (;;) {
      std::int32_t link = 0;
      if (const std::int16_t rc = readLink(last, link); rc < 0) return rc;
      if (link == -1) break;
      if (!isChainBlock(link) || !visits.first(link)) return markDamaged(brokenChainError());
      last = link;
    }
  } else {
    // Older versions do not rely on a final link of -1, so the content decides where the chain
    // ends. The search leaves that last block in FTempBlock, as the encrypted branch below needs.
    last = lastBlockByContent(FirstBlock);
    if (last < 0) return static_cast<std::int16_t>(last);
  }
  if (FPlainBlocks) {
    // Only the last block's link changes.
    try {
      FPage->LoadPage(last);
      FPage->WriteInt32(TBlobBlock::NextBlockOffset, FNextBlock);
    } catch (const std::exception&) {
      return -kWriteError;
    }
  } else {
    // The temporary block holds the chain's last block, read whole by the walk.
    TBlobBlock(FTempBlock.data()).SetNextBlock(FNextBlock);
    if (const std::int16_t rc = writeBlock(last, FTempBlock.data()); rc < 0) return rc;
  }
  // The head changes only after the last block's link is written, so the list never starts with a
  // chain that does not lead on to the rest.
  FNextBlock = FirstBlock;
  return writeHeader();
}

// Marks each block of a chain in Owned, which is indexed by block number. A block already marked,
// by another chain or by this one running in a circle, gives a read error, and marks made up to
// then stay. The chain must end with link -1.
std::int16_t TVuvBlockedBinaryFile::MarkChain(std::int32_t FirstBlock, std::vector<std::uint8_t>& Owned) {
  if (Owned.size() < static_cast<std::size_t>(FLastBlock) + 1) Owned.resize(static_cast<std::size_t>(FLastBlock) + 1, 0);
  for (std::int32_t block = FirstBlock; block != -1;) {
    if (!isChainBlock(block) || Owned[static_cast<std::size_t>(block)] != 0) return -kReadError;
    Owned[static_cast<std::size_t>(block)] = 1;
    // The number goes in by value and the link comes back into the same variable, which moves the
    // loop on.
    if (const std::int16_t rc = readLink(block, block); rc < 0) return rc;
  }
  return 0;
}

// Links together every block not marked in Owned. With last block 5 and blocks 2 and 4 owned, 5
// links to 6, 3 to 5, 1 to 3, and the head becomes 1. The last block stays the same, so the file
// does not shrink.
std::int16_t TVuvBlockedBinaryFile::RebuildFreeList(std::vector<std::uint8_t>& Owned) {
  if (!IsOpen() || !IsValidBlockSize(FBlockSize) || FWorkBlock.empty()) return -kWriteError;
  if (Owned.size() < static_cast<std::size_t>(FLastBlock) + 1) Owned.resize(static_cast<std::size_t>(FLastBlock) + 1, 0);
  // Built from the end, so that the list runs in ascending order and ends where the file grows.
  std::int32_t head = FLastBlock + 1;
  for (std::int32_t block = FLastBlock; block >= 1; --block) {
    if (Owned[static_cast<std::size_t>(block)] != 0) continue;
    std::int32_t link = 0;
    if (const std::int16_t rc = readLink(block, link); rc < 0) return rc;
    // Blocks that already link correctly are not written again.
    if (link != head) {
      try {
        if (FPlainBlocks) {
          FPage->LoadPage(block);
          FPage->WriteInt32(TBlobBlock::NextBlockOffset, head);
        } else {
          // readLink left the whole block in the temporary block.
          TBlobBlock(FTempBlock.data()).SetNextBlock(head);
          if (const std::int16_t rc = writeBlock(block, FTempBlock.data()); rc < 0) return rc;
        }
      } catch (const std::exception&) {
        return -kWriteError;
      }
    }
    head = block;
  }
  FNextBlock = head;
  // The chains held are free now, whatever their links said.
  FHeldChains.clear();
  return writeHeader();
}

// The value passes through memory decrypted, so the two files may differ in block size and
// encryption. It always gets a new chain here; 0 stands for no value on both sides.
std::int32_t TVuvBlockedBinaryFile::CopyFrom(TVuvBlockedBinaryFile& Source, std::int32_t BlockIdx) {
  if (BlockIdx == 0) return 0;
  AnsiString value;
  if (const std::int16_t rc = Source.ReadString(BlockIdx, value); rc < 0) return rc;
  return WriteString(0, value);
}

std::int16_t TVuvBlockedBinaryFile::CreateBlockList(std::vector<TBlobBlockListItem>& BlockList,
                                                    std::int32_t& CountBlocks, std::int32_t& FirstFreeBlock) {
  BlockList.clear();
  CountBlocks = 0;
  FirstFreeBlock = FNextBlock;
  if (!IsOpen() || !IsValidBlockSize(FBlockSize)) return -kStorageDamaged;
  // One block is taken off for the header: 40960 bytes with blocks of 4096 give 9. The count is
  // then limited to what the header states and never falls below 0, even if the header holds a
  // negative last block.
  const std::int64_t held = FileSize() / FBlockSize - 1;
  CountBlocks = static_cast<std::int32_t>(std::max<std::int64_t>(0, std::min<std::int64_t>(held, FLastBlock)));
  BlockList.assign(static_cast<std::size_t>(CountBlocks), TBlobBlockListItem{0, 0, 0, 0, false});
  for (std::int32_t n = 1; n <= CountBlocks; ++n) {
    if (const std::int16_t rc = readBlock(n, FWorkBlock.data()); rc < 0) {
      BlockList.clear();
      return rc;
    }
    TBlobBlockListItem& item = BlockList[static_cast<std::size_t>(n - 1)];
    item.NextBlockNo = TBlobBlock(FWorkBlock.data()).NextBlock();
    // Works on FWorkBlock, which must still hold block n at this point.
    blockFacts(item);
  }
  // 1 tells that the file holds fewer blocks than its header states; the list then covers the
  // blocks that exist.
  return held < FLastBlock ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Memo file

TVuvMemoFile::TVuvMemoFile(std::unique_ptr<TVuvClientStorage> Storage) : TVuvBlockedBinaryFile(std::move(Storage)) {
  // Makes Open keep this size instead of taking one from the header.
  FFixedBlockSize = true;
  FBlockSize = MemoBlockSize;
}

// Passes the text of a memo byte by byte to Visit until a terminator comes or Visit answers false.
// The terminator ends the text, not the link, so a chain that leads outside the file or into
// itself before one is found counts as damaged.
template <typename Visitor>
std::int16_t TVuvMemoFile::walkText(std::int32_t BlockIdx, Visitor Visit) {
  if (BlockIdx == 0) return 0;
  if (!IsValidBlockSize(FBlockSize)) return -kStorageDamaged;
  ChainVisits visits;
  std::int32_t blockNo = BlockIdx;
  for (;;) {
    if (!isChainBlock(blockNo) || !visits.first(blockNo)) return markDamaged(kMemoDamaged);
    if (const std::int16_t rc = readBlock(blockNo, FWorkBlock.data()); rc < 0) return rc;
    for (std::int32_t i = TBlobBlock::DataOffset; i < FBlockSize; ++i) {
      const std::uint8_t c = FWorkBlock[static_cast<std::size_t>(i)];
      if (isTerminator(c) || !Visit(c)) return 0;
    }
    blockNo = TBlobBlock(FWorkBlock.data()).NextBlock() & kMemoLinkMask;
  }
}

std::int16_t TVuvMemoFile::ReadString(std::int32_t BlockIdx, AnsiString& S) { return ReadMemo(BlockIdx, S, -1, false); }

// MaxLen counts characters of the result; a negative value means no limit and 0 reads nothing. On
// an error the text read so far is dropped.
std::int16_t TVuvMemoFile::ReadMemo(std::int32_t BlockIdx, AnsiString& Memo, std::int32_t MaxLen, bool SupressCrLf) {
  Memo.clear();
  if (MaxLen == 0) return 0;
  const auto limit = MaxLen < 0 ? AnsiString::npos : static_cast<std::size_t>(MaxLen);
  const std::int16_t rc = walkText(BlockIdx, [&](std::uint8_t c) {
    if (Memo.size() >= limit) return false;
    if (c == 13) {
      if (SupressCrLf) {
        Memo += ' ';
      } else {
        // A line end is never split by the limit: with MaxLen 5, "abcd" followed by a carriage
        // return gives just "abcd".
        if (Memo.size() + 2 > limit) return false;
        Memo += "\r\n";
      }
    } else if (c == 10) {
      Memo += ' ';
    } else {
      Memo += static_cast<char>(c);
    }
    return true;
  });
  if (rc < 0) Memo.clear();
  return rc;
}

std::int32_t TVuvMemoFile::CalcMemoLength(std::int32_t BlockIdx) {
  std::int32_t length = 0;
  const std::int16_t rc = walkText(BlockIdx, [&](std::uint8_t c) {
    // A carriage return counts as two, because ReadMemo expands it to a pair. The result is the
    // length ReadMemo gives without a limit and without suppressed line ends.
    length += c == 13 ? 2 : 1;
    return true;
  });
  return rc < 0 ? rc : length;
}

std::int32_t TVuvMemoFile::WriteString(std::int32_t BlockIdx, const AnsiString& S) {
  if (FDamaged) return -kStorageDamaged;
  if (!IsOpen() || FWorkBlock.empty()) return -kWriteError;
  // The old chain goes first, so its blocks can serve the new text unless they are held. A text
  // that turns out empty then simply answers 0.
  if (BlockIdx > 0)
    if (const std::int16_t rc = freeChain(BlockIdx); rc < 0) return rc;
  // The stored text: line ends as one carriage return, cut at the first terminator.
  AnsiString text;
  text.reserve(S.size());
  for (std::size_t i = 0; i < S.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(S[i]);
    if (isTerminator(c)) break;
    // A pair becomes one carriage return and a lone line feed becomes one too, so "a\r\nb\nc" is
    // stored as three letters with single carriage returns between them.
    if (c == 13 && i + 1 < S.size() && S[i + 1] == '\n') {
      text += '\r';
      ++i;
    } else if (c == 10) {
      text += '\r';
    } else {
      text += static_cast<char>(c);
    }
  }
  if (text.empty()) return 0;

  ChainStart start = beginChain();
  const std::int32_t capacity = FBlockSize - TBlobBlock::DataOffset;
  std::uint8_t* work = FWorkBlock.data();
  std::int32_t first = 0;
  std::size_t pos = 0;
  // Every block but the last is full; the zero byte after the text gets a block of its own
  // when the text fills its last block exactly.
  for (;;) {
    // Without this, bytes of the previous block would follow the text, and the zero that ends it
    // would be missing.
    std::fill(FWorkBlock.begin(), FWorkBlock.end(), 0);
    const std::size_t n = std::min(text.size() - pos, static_cast<std::size_t>(capacity));
    std::memcpy(work + TBlobBlock::DataOffset, text.data() + pos, n);
    pos += n;
    // If a block held 500 characters, a text of 1000 would take three blocks, the third holding
    // only zeros.
    const bool isLast = n < static_cast<std::size_t>(capacity);
    const std::int32_t blockNo = writeChainBlock(start, work, isLast);
    if (blockNo < 0) return failChain(start, blockNo);
    if (first == 0) first = blockNo;
    if (isLast) break;
  }
  if (const std::int16_t rc = writeHeader(); rc < 0) return rc;
  return first;
}

// The last block is the first one with a terminator in its data. It stays in FTempBlock for
// unlinkChain.
std::int32_t TVuvMemoFile::lastBlockByContent(std::int32_t FirstBlock) {
  ChainVisits visits;
  std::int32_t blockNo = FirstBlock;
  for (;;) {
    if (!isChainBlock(blockNo) || !visits.first(blockNo)) return markDamaged(kMemoDamaged);
    if (const std::int16_t rc = readBlock(blockNo, FTempBlock.data()); rc < 0) return rc;
    if (std::any_of(FTempBlock.begin() + TBlobBlock::DataOffset, FTempBlock.end(), isTerminator)) return blockNo;
    blockNo = TBlobBlock(FTempBlock.data()).NextBlock() & kMemoLinkMask;
  }
}

void TVuvMemoFile::blockFacts(TBlobBlockListItem& Item) {
  // Memo blocks carry no size, which -1 expresses.
  Item.BlobSize = -1;
  Item.IsLast = std::any_of(FWorkBlock.begin() + TBlobBlock::DataOffset, FWorkBlock.end(), isTerminator);
}

// Follows only the free list, not the memos. The list is sound when it arrives at last block + 1:
// with last block 10, the links 3, 5, 11 end properly, while a jump out of range or a circle is
// damage.
std::int16_t TVuvMemoFile::Check() {
  if (!IsOpen() || !IsValidBlockSize(FBlockSize)) return markDamaged(kMemoDamaged);
  if (FNextBlock < 0) return 0;  // no free block: the next write appends
  ChainVisits visits;
  std::int32_t blockNo = FNextBlock;
  // The end is taken in 64 bits: a damaged header may state any last block.
  const std::int64_t end = std::int64_t{FLastBlock} + 1;
  while (blockNo != end) {
    if (!isChainBlock(blockNo) || !visits.first(blockNo)) return markDamaged(kMemoDamaged);
    if (const std::int16_t rc = readBlock(blockNo, FTempBlock.data()); rc < 0) return rc;
    blockNo = TBlobBlock(FTempBlock.data()).NextBlock();
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Blob file

TVuvBlobFile::TVuvBlobFile(std::unique_ptr<TVuvClientStorage> Storage) : TVuvBlockedBinaryFile(std::move(Storage)) {}

// The first block holds less because the size is stored there too. If it held 100 bytes and the
// others 120, then 340 bytes would take 3 blocks and 341 would take 4.
std::int64_t TVuvBlobFile::BlocksForSize(std::int64_t Size, std::int32_t BlockSize) {
  const std::int64_t first = BlockSize - TBlobBlock::BlobOffset;
  const std::int64_t other = BlockSize - TBlobBlock::DataOffset;
  if (Size <= 0) return 0;
  if (Size <= first) return 1;
  return 1 + (Size - first + other - 1) / other;
}

// Answers the size stated in a value's first block and leaves that block in FTempBlock, from which
// the callers take data and link. The size is checked against the blocks the file has before
// ReadString allocates memory for it.
std::int32_t TVuvBlobFile::readFirstBlock(std::int32_t BlockIdx) {
  if (!IsValidBlockSize(FBlockSize) || !isChainBlock(BlockIdx)) return markDamaged(kStorageDamaged);
  if (const std::int16_t rc = readBlock(BlockIdx, FTempBlock.data()); rc < 0) return rc;
  const std::int32_t size = TBlobBlock(FTempBlock.data()).BlobSize();
  // A chain never holds more blocks than the file: neither more than LastBlock nor more than
  // the blocks behind the header that the file really has (its header may state more).
  const std::int64_t held = std::min<std::int64_t>(FLastBlock, FStorage->PageCount() - 1);
  if (size < 0 || BlocksForSize(size, FBlockSize) > held) return markDamaged(kStorageDamaged);
  return size;
}

std::int16_t TVuvBlobFile::ReadString(std::int32_t BlockIdx, AnsiString& S) {
  S.clear();
  if (BlockIdx == 0) return 0;
  try {
    const std::int32_t size = readFirstBlock(BlockIdx);
    // Failures of any kind, a failed page read included, are reported as storage damage by this
    // method.
    if (size < 0) return markDamaged(kStorageDamaged);
    S.resize(static_cast<std::size_t>(size));
    const std::int32_t firstPart = std::min(size, FBlockSize - TBlobBlock::BlobOffset);
    std::memcpy(S.data(), TBlobBlock(FTempBlock.data()).Blob(), static_cast<std::size_t>(firstPart));
    std::int32_t pos = firstPart;
    std::int32_t link = TBlobBlock(FTempBlock.data()).NextBlock();
    ChainVisits visits;
    visits.first(BlockIdx);
    // The size ends the loop, so the link of the last block is never followed.
    while (pos < size) {
      if (!isChainBlock(link) || !visits.first(link)) {
        S.clear();
        return markDamaged(kStorageDamaged);
      }
      const std::int32_t part = std::min(size - pos, FBlockSize - TBlobBlock::DataOffset);
      if (FPlainBlocks) {
        // Straight from the cached page; a page that cannot be read raises.
        FPage->LoadPage(link);
        FPage->CopyTo(TBlobBlock::DataOffset, S.data(), pos, part);
        link = FPage->ReadInt32(TBlobBlock::NextBlockOffset);
      } else {
        // This overwrites FTempBlock, which is why the link was taken from it beforehand.
        if (readBlock(link, FTempBlock.data()) < 0) {
          S.clear();
          return markDamaged(kStorageDamaged);
        }
        std::memcpy(S.data() + pos, TBlobBlock(FTempBlock.data()).Data(), static_cast<std::size_t>(part));
        link = TBlobBlock(FTempBlock.data()).NextBlock();
      }
      pos += part;
    }
    return 0;
  } catch (const std::exception&) {
    S.clear();
    return markDamaged(kStorageDamaged);
  }
}

std::int32_t TVuvBlobFile::WriteString(std::int32_t BlockIdx, const AnsiString& S) {
  // Checked before the cast below, which could otherwise turn a large size into a negative or
  // smaller one.
  if (S.size() > static_cast<std::size_t>(INT32_MAX)) return -kValueOutOfRange;
  return WriteData(BlockIdx, S.data(), static_cast<std::int32_t>(S.size()));
}

std::int32_t TVuvBlobFile::WriteData(std::int32_t BlockIdx, const void* Data, std::int32_t Size) {
  if (FDamaged) return -kStorageDamaged;
  if (!IsOpen() || FWorkBlock.empty()) return -kWriteError;
  if (Size < 0) return -kValueOutOfRange;
  if (BlockIdx > 0)
    if (const std::int16_t rc = freeChain(BlockIdx); rc < 0) return rc;
  if (Size == 0) return 0;

  // Begun after the old chain was freed: a write that fails later rolls back to this point and
  // does not bring the old value back.
  ChainStart start = beginChain();
  const auto* bytes = static_cast<const std::uint8_t*>(Data);
  std::uint8_t* work = FWorkBlock.data();
  TBlobBlock block(work);
  std::int32_t first = 0;
  std::int32_t pos = 0;
  while (pos < Size) {
    // Link (set by writeChainBlock), the length in the first block, the bytes, and zeros after
    // them in the last block.
    std::int32_t offset;
    if (pos == 0) {
      block.SetBlobSize(Size);
      offset = TBlobBlock::BlobOffset;
    } else {
      offset = TBlobBlock::DataOffset;
    }
    const std::int32_t part = std::min(Size - pos, FBlockSize - offset);
    std::memcpy(work + offset, bytes + pos, static_cast<std::size_t>(part));
    if (offset + part < FBlockSize)
      std::memset(work + offset + part, 0, static_cast<std::size_t>(FBlockSize - offset - part));
    pos += part;
    // pos already includes this part, so the final part is marked as last. Unlike a memo, a blob
    // that fills its last block exactly needs no further block, because its size tells the end.
    const std::int32_t blockNo = writeChainBlock(start, work, pos == Size);
    if (blockNo < 0) return failChain(start, blockNo);
    if (first == 0) first = blockNo;
  }
  // The header follows once the whole chain is written, so its head and last block describe a
  // finished value.
  if (const std::int16_t rc = writeHeader(); rc < 0) return rc;
  return first;
}

std::int32_t TVuvBlobFile::CalcBlobLength(std::int32_t BlockIdx) {
  // 0 stands for no value, so no block is read. Otherwise the size in the first block is enough,
  // without walking the chain.
  if (BlockIdx == 0) return 0;
  return readFirstBlock(BlockIdx);
}

std::int32_t TVuvBlobFile::ReadBlobType(std::int32_t BlockIdx) {
  if (BlockIdx == 0) return 0;
  const std::int32_t size = readFirstBlock(BlockIdx);
  if (size < 0) return size;
  if (size < 2) return 0;
  // The first two data bytes are taken as an unsigned number. Without the mask, a stored 0xFFFE
  // would come back as -2 and look like an error instead of 65534.
  return ZazMemory::ReadInt16(FTempBlock.data(), TBlobBlock::BlobOffset) & 0xFFFF;
}

std::int32_t TVuvBlobFile::lastBlockByContent(std::int32_t FirstBlock) {
  const std::int32_t size = readFirstBlock(FirstBlock);
  if (size < 0) return size;
  // An empty value still occupies one block, so at least one is counted; the loop then follows one
  // link fewer than there are blocks.
  std::int64_t remaining = std::max<std::int64_t>(1, BlocksForSize(size, FBlockSize)) - 1;
  ChainVisits visits;
  visits.first(FirstBlock);
  std::int32_t blockNo = FirstBlock;
  while (remaining-- > 0) {
    // FTempBlock holds the block reached so far: first from readFirstBlock, then from the read at
    // the end of each pass. After the loop it holds the last block, as unlinkChain expects.
    const std::int32_t link = TBlobBlock(FTempBlock.data()).NextBlock();
    if (!isChainBlock(link) || !visits.first(link)) return markDamaged(kStorageDamaged);
    blockNo = link;
    if (const std::int16_t rc = readBlock(blockNo, FTempBlock.data()); rc < 0) return rc;
  }
  return blockNo;
}

void TVuvBlobFile::blockFacts(TBlobBlockListItem& Item) {
  // The field is read from every block, but it is a size only in the first block of a value;
  // elsewhere the same bytes are data. A single block does not show whether it ends its chain, so
  // IsLast stays false.
  Item.BlobSize = TBlobBlock(FWorkBlock.data()).BlobSize();
  Item.IsLast = false;
}
