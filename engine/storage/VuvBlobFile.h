#pragma once
// Memo and blob files: the side files of a table that hold values too large for a record.
// A record keeps only the number of the first block of its value's chain (0: no value).
//
// File format (little-endian). Block n lies at byte n × block size; the storage's page size
// is the block size.
//   block 0, plain:       Int32 NextBlock (head of the free list), Int32 LastBlock (highest
//                         block in use), Int32 BlockSize (0 is read as 4096), zeros.
//   first blob block:     Int32 link, Int32 BlobSize, then block size − 8 bytes of the blob.
//   any other block:      Int32 link, then block size − 4 bytes of data.
// Every block but block 0 is enciphered as a whole with the table's cipher. A chain's blocks
// link forward and its last block holds −1. Free blocks form a list from NextBlock through
// their links that ends with a link to LastBlock + 1, where the file grows.
//
// Memo files use 256-byte blocks: 252 bytes of 8-bit text per block, line ends stored as one
// carriage return, the text ended by a zero byte. Blob files use a block size chosen at
// creation: a power of two from 256 to 65,536.
//
// A damaged file never hangs a reader or makes it read outside the file: every chain walk
// accepts only links from 1 to LastBlock and never visits a block twice, and a stored blob
// length must be one the chain can hold. Damage is remembered; writes are then refused with
// -113 until the table is repaired and opened again.

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "engine/storage/VuvPageMan.h"
#include "engine/storage/ZazCryptor.h"
#include "platform/rtl/RtlString.h"
#include "platform/rtl/SysUtils.h"

namespace storage {

// A set of block numbers, kept for a chain walk so that a chain that runs into itself is
// caught. Most chains are short: their numbers are kept inline and searched in turn, and only
// a longer chain moves them into a hash set.
class BlockNumberSet {
 public:
  // False when Block is in the set already.
  bool insert(std::int32_t Block);

 private:
  static constexpr std::size_t kInline = 32;
  std::array<std::int32_t, kInline> FInline;
  std::size_t FCount = 0;
  std::unordered_set<std::int32_t> FMore;
};

}  // namespace storage

// One entry of the block list of a table check.
struct TBlobBlockListItem {
  std::int32_t BlobSize;
  std::int32_t NextBlockNo;
  std::int32_t RecordNo;
  std::int32_t FieldNo;
  bool IsLast;
};
static_assert(sizeof(TBlobBlockListItem) == 20);

// A view of one block image (see the format at the top of this file).
class TBlobBlock {
 public:
  static constexpr std::int32_t NextBlockOffset = 0;
  static constexpr std::int32_t LastBlockOffset = 4;
  static constexpr std::int32_t BlockSizeOffset = 8;
  static constexpr std::int32_t BlobSizeOffset = 4;
  static constexpr std::int32_t BlobOffset = 8;
  static constexpr std::int32_t DataOffset = 4;

  explicit TBlobBlock(std::uint8_t* Memory) : FMemory(Memory) {}

  std::int32_t NextBlock() const { return get(NextBlockOffset); }
  void SetNextBlock(std::int32_t Value) { set(NextBlockOffset, Value); }
  // Header fields of block 0.
  std::int32_t LastBlock() const { return get(LastBlockOffset); }
  void SetLastBlock(std::int32_t Value) { set(LastBlockOffset, Value); }
  std::int32_t BlockSize() const { return get(BlockSizeOffset); }
  void SetBlockSize(std::int32_t Value) { set(BlockSizeOffset, Value); }
  // Fields of the first block of a blob chain.
  std::int32_t BlobSize() const { return get(BlobSizeOffset); }
  void SetBlobSize(std::int32_t Value) { set(BlobSizeOffset, Value); }
  std::uint8_t* Blob() const { return FMemory + BlobOffset; }
  // The data area of any other chain block.
  std::uint8_t* Data() const { return FMemory + DataOffset; }

 private:
  std::int32_t get(std::int32_t Offset) const;
  void set(std::int32_t Offset, std::int32_t Value);
  std::uint8_t* FMemory;
};

// The block-chained file with its free list, common to memo and blob files.
class TVuvBlockedBinaryFile : public TObject {
 public:
  // The highest block number a file may reach.
  static constexpr std::int32_t MaxBlockNo = 0x0FFFFFFF;
  static constexpr std::int32_t MinBlockSize = 256;
  static constexpr std::int32_t MaxBlockSize = 65536;
  // The block size that a stored size of 0 stands for.
  static constexpr std::int32_t DefaultBlockSize = 4096;

  // Takes the client storage of the file (the storage's own cryptor must be none: the file
  // enciphers its blocks itself).
  explicit TVuvBlockedBinaryFile(std::unique_ptr<TVuvClientStorage> Storage);
  ~TVuvBlockedBinaryFile() override;
  TVuvBlockedBinaryFile(const TVuvBlockedBinaryFile&) = delete;
  TVuvBlockedBinaryFile& operator=(const TVuvBlockedBinaryFile&) = delete;

  // Takes over cipher, fixed flag, block size and damage flag.
  void Assign(const TVuvBlockedBinaryFile& Other);
  std::int32_t BlockSize() const { return FBlockSize; }
  void SetBlockSize(std::int32_t Value) { FBlockSize = Value; }
  TVuvEncryption* Encryption() const { return FEncryption; }
  void SetEncryption(TVuvEncryption* Value);
  // The table level: below 5 chains are freed by their content, from 5 on by their links.
  std::int16_t Version() const { return FVersion; }
  void SetVersion(std::int16_t Value) { FVersion = Value; }
  bool Damaged() const { return FDamaged; }
  std::int32_t NextBlock() const { return FNextBlock; }
  std::int32_t LastBlock() const { return FLastBlock; }
  TVuvClientStorage* Storage() const { return FStorage.get(); }

  // Whether Size is a block size this engine writes and reads.
  static bool IsValidBlockSize(std::int32_t Size);

  // Creates the file with an empty header. -43 for a block size that is not a power of two
  // from 256 to 65,536 (nothing is created); -3 for any other failure.
  std::int16_t NewFile();
  // Opens the file and reads its header. A stated block size that this engine does not
  // write, or a header that contradicts itself or the file's size, opens the file as
  // damaged. -2 when the file cannot be opened or its header read (the storage is closed).
  std::int16_t Open(bool ReadOnly, bool Exclusive);
  // Drops every value: an empty header, written to the file at once, and then a file of one
  // block. 0 or -3.
  std::int16_t Empty();
  void Close();
  void Flush();
  // Drops the storage's unwritten changes and reads the header again; 0 or -2.
  std::int16_t Undo();
  // Drops the cached pages and reads the header again (after another process wrote); 0 or -2.
  std::int16_t Update();
  void UpdateDir();
  bool IsOpen() const;
  std::int64_t FileSize() const;

  // Salvaging, for a rollback that cannot trust the free list (a process died while the
  // file's pages were written): chains are never freed and new ones always go at the end of
  // the file, so that nothing reads or follows a link of the free list. RebuildFreeList then
  // frees every block that no chain holds. Only files of level 5 on (chains linked to -1).
  bool CanSalvage() const { return FVersion >= 5 && IsOpen() && !FDamaged; }
  void SetSalvaging(bool Value) { FSalvaging = Value; }
  // Holding freed chains, for files beside a data file that is written after them: a chain
  // freed now may still be the value of a record as the data file on the disk has it, so its
  // blocks must not take a new value before that record is written over. A freed chain is
  // then only noted, and ReleaseHeldChains puts the noted ones on the free list once the
  // records are on the disk. Only files of level 5 on (chains linked to -1).
  void SetHoldingFreedChains(bool Value) { FHoldFreed = Value; }
  // The first blocks of the chains freed and held since the last release.
  const std::vector<std::int32_t>& HeldChains() const { return FHeldChains; }
  // Frees the held chains: 0 or the first negative engine error (the chain it met stays
  // out of the free list).
  std::int16_t ReleaseHeldChains();
  // Marks the blocks of the chain at FirstBlock in Owned (which grows to LastBlock + 1
  // entries): 0, or -2 for a chain that leaves the file or runs into a marked block (the
  // blocks met before stay marked).
  std::int16_t MarkChain(std::int32_t FirstBlock, std::vector<std::uint8_t>& Owned);
  // Makes the free list every block from 1 to LastBlock that Owned does not mark, in
  // ascending order; only links that differ are written. 0 or a negative engine error.
  std::int16_t RebuildFreeList(std::vector<std::uint8_t>& Owned);

  // Writes the value at BlockIdx of Source as a new chain here: the new first block (0 for
  // no value) or a negative engine error.
  std::int32_t CopyFrom(TVuvBlockedBinaryFile& Source, std::int32_t BlockIdx);
  // The facts of every block for the table check: CountBlocks is the number of blocks the
  // file holds behind the header, but at most LastBlock; BlockList[n - 1] describes block n.
  // 1 when the file holds fewer blocks than LastBlock, 0 when not, or a negative error
  // (the list is then empty).
  std::int16_t CreateBlockList(std::vector<TBlobBlockListItem>& BlockList, std::int32_t& CountBlocks,
                               std::int32_t& FirstFreeBlock);

  // The value at BlockIdx (0: empty). 0 or a negative engine error.
  virtual std::int16_t ReadString(std::int32_t BlockIdx, AnsiString& S) = 0;
  // Frees the chain at BlockIdx (when positive) and writes S as a new chain: its first
  // block, 0 for an empty value, or a negative engine error.
  virtual std::int32_t WriteString(std::int32_t BlockIdx, const AnsiString& S) = 0;
  virtual std::int16_t Check() = 0;

 protected:
  // Finds the last block of the chain at FirstBlock by its content (files below level 5):
  // the block number or a negative engine error.
  virtual std::int32_t lastBlockByContent(std::int32_t FirstBlock) = 0;
  // Fills BlobSize and IsLast of Item from the work block.
  virtual void blockFacts(TBlobBlockListItem& Item) = 0;
  // The error number of a broken chain of this kind of file.
  virtual std::int16_t brokenChainError() const = 0;

  // Sets the damage flag and answers -Code.
  std::int16_t markDamaged(std::int16_t Code);
  // Reads and deciphers block BlockNo into Buffer: 0 or -2.
  std::int16_t readBlock(std::int32_t BlockNo, std::uint8_t* Buffer);
  // Enciphers and writes Buffer as block BlockNo (Buffer keeps its plain bytes): 0 or -3.
  std::int16_t writeBlock(std::int32_t BlockNo, std::uint8_t* Buffer);
  // The link of block BlockNo: 0 or -2. Blocks stored as they are give it straight from the
  // cached page; enciphered ones are read whole into the temporary block.
  std::int16_t readLink(std::int32_t BlockNo, std::int32_t& Link);
  // Whether blocks are stored as they are (no cipher, or one that leaves the bytes alone), so
  // that single fields may be read and written in the cached page.
  bool plainBlocks() const { return FPlainBlocks; }
  std::int16_t writeHeader();
  // Reads NextBlock, LastBlock and (when ReadBlockSize) the block size from block 0 and
  // checks them; 0 or -2.
  std::int16_t readHeader(bool ReadBlockSize);
  // Remembers the free list before a chain is written and restores it when the write fails,
  // so that the blocks taken return to the list; collects the blocks the chain took, so that
  // a free list that runs into itself cannot hand out one block twice.
  struct ChainStart {
    std::int32_t NextBlock;
    std::int32_t LastBlock;
    storage::BlockNumberSet Taken;
  };
  ChainStart beginChain() const { return {FNextBlock, FLastBlock, {}}; }
  std::int32_t failChain(const ChainStart& Start, std::int32_t Error);
  // Writes Block as the next block of the chain begun at Start and sets its link: the
  // block's number or a negative engine error.
  std::int32_t writeChainBlock(ChainStart& Start, std::uint8_t* Block, bool IsLastBlock);
  // Puts the chain at FirstBlock in front of the free list (or holds it, see
  // SetHoldingFreedChains): 0 or a negative engine error.
  std::int16_t freeChain(std::int32_t FirstBlock);
  // Puts the chain at FirstBlock in front of the free list at once.
  std::int16_t unlinkChain(std::int32_t FirstBlock);
  // Whether Block may be reached through a chain.
  bool isChainBlock(std::int32_t Block) const { return Block >= 1 && Block <= FLastBlock; }
  // Whether block BlockNo reaches past the end of a file cut inside a tile.
  bool pastCut(std::int32_t BlockNo) const;

  std::unique_ptr<TVuvClientStorage> FStorage;
  std::unique_ptr<TVuvStoragePageSite> FPage;
  TVuvEncryption* FEncryption = nullptr;
  bool FPlainBlocks = true;
  bool FFixedBlockSize = false;
  std::int32_t FBlockSize = 0;
  std::int16_t FVersion = 0;
  std::int32_t FNextBlock = 0;
  std::int32_t FLastBlock = 0;
  bool FDamaged = false;
  // The length of a file cut inside a tile (the engine writes whole tiles), -1 for a whole
  // file: a block reaching past it reads as a broken chain, not as the zeros the cache gives.
  std::int64_t FCutAt = -1;
  bool FSalvaging = false;
  bool FHoldFreed = false;
  std::vector<std::int32_t> FHeldChains;
  std::vector<std::uint8_t> FWorkBlock;
  std::vector<std::uint8_t> FTempBlock;

 private:
  void allocateBlocks();
};

// The memo file: 8-bit texts in 256-byte blocks.
class TVuvMemoFile : public TVuvBlockedBinaryFile {
 public:
  static constexpr std::int32_t MemoBlockSize = 256;

  explicit TVuvMemoFile(std::unique_ptr<TVuvClientStorage> Storage);

  // The whole text with its line ends as carriage return plus line feed.
  std::int16_t ReadString(std::int32_t BlockIdx, AnsiString& S) override;
  // At most MaxLen characters (negative: no limit). A stored carriage return reads as
  // carriage return plus line feed, or as one blank when SupressCrLf; a stored line feed
  // reads as a blank. A line end that does not fit whole ends the text.
  std::int16_t ReadMemo(std::int32_t BlockIdx, AnsiString& Memo, std::int32_t MaxLen, bool SupressCrLf);
  // Carriage return plus line feed and a lone line feed are stored as one carriage return.
  // The text ends at its first zero byte or byte 26, since a reader stops there.
  std::int32_t WriteString(std::int32_t BlockIdx, const AnsiString& S) override;
  // The length ReadString gives, or a negative engine error.
  std::int32_t CalcMemoLength(std::int32_t BlockIdx);
  // Walks the free list: 0 when it ends where the file grows, else -112 (the file is marked
  // damaged).
  std::int16_t Check() override;

 protected:
  std::int32_t lastBlockByContent(std::int32_t FirstBlock) override;
  void blockFacts(TBlobBlockListItem& Item) override;
  std::int16_t brokenChainError() const override { return 112; }

 private:
  // Visits the stored characters of the chain at BlockIdx up to the terminator, block by
  // block; Visit answers false to stop. 0 or a negative engine error.
  template <typename Visitor>
  std::int16_t walkText(std::int32_t BlockIdx, Visitor Visit);
};

// The blob file: byte strings with their length.
class TVuvBlobFile : public TVuvBlockedBinaryFile {
 public:
  explicit TVuvBlobFile(std::unique_ptr<TVuvClientStorage> Storage);

  std::int16_t ReadString(std::int32_t BlockIdx, AnsiString& S) override;
  std::int32_t WriteString(std::int32_t BlockIdx, const AnsiString& S) override;
  std::int32_t WriteData(std::int32_t BlockIdx, const void* Data, std::int32_t Size);
  // The stored length of the value, or -113 for a length the chain cannot hold.
  std::int32_t CalcBlobLength(std::int32_t BlockIdx);
  // The first two bytes of the value as a number, 0 for a value shorter than two bytes.
  std::int32_t ReadBlobType(std::int32_t BlockIdx);
  std::int16_t Check() override { return 0; }

  // The number of blocks a value of Size bytes takes in blocks of BlockSize bytes.
  static std::int64_t BlocksForSize(std::int64_t Size, std::int32_t BlockSize);

 protected:
  std::int32_t lastBlockByContent(std::int32_t FirstBlock) override;
  void blockFacts(TBlobBlockListItem& Item) override;
  std::int16_t brokenChainError() const override { return 113; }

 private:
  // Reads the first block of the value at BlockIdx into the temporary block and checks its
  // stored length: the length or a negative engine error.
  std::int32_t readFirstBlock(std::int32_t BlockIdx);
};
