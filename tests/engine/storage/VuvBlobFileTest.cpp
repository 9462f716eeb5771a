/*
 * Checks the block-chained value files for memos (text) and blobs (bytes) through real files in a
 * directory made for the test. A value is written with WriteString, which returns its first block
 * number or a negative error code, and later calls read, replace or free it by that number. Block
 * 0 is the header, and freed blocks form a list that later values use up before the file grows.
 * Many cases flush and close a file, change a few bytes on disk, reopen it and check which error
 * comes back and whether the file counts as damaged. The flush has to come first, because values
 * pass through a page cache.
 */
#include "engine/storage/VuvBlobFile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/ZazMemory.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "platform/rtl/CodePages.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;

namespace {

// A text of Length letters that differ from block to block.
AnsiString letters(std::size_t Length) {
  AnsiString s(Length, ' ');
  // Letters only: no line ends, zero bytes or 0x1A, which memo storage would convert or cut at, so
  // the stored length equals Length. The i / 13 term shifts the 26-letter cycle as the text goes
  // on.
  for (std::size_t i = 0; i < Length; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return s;
}

// Bytes of every value from 0 to 255 over Length bytes.
AnsiString bytes(std::size_t Length, unsigned Seed = 1) {
  AnsiString s(Length, '\0');
  // i * 31 alone repeats after 256 bytes, and swapped blocks could then go unnoticed. Adding i /
  // 256 makes the bytes of each following stretch of 256 one higher.
  for (std::size_t i = 0; i < Length; ++i) s[i] = static_cast<char>((i * 31 + Seed * 17 + i / 256) & 0xFF);
  return s;
}

class VuvBlobFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::testDir("blob_");
    fsys_.SetBaseDirectory(rtl::fromUtf8(dir_.string()));
    // The id 1 registered here is the one storage() hands to its clients; both must change
    // together.
    manager_.RegisterClient(1, 40960);
  }
  // The files a test holds in local pointers are already destroyed here, since the test body ends
  // before TearDown runs.
  void TearDown() override { fs::remove_all(dir_); }

  // The storage is given the addresses of manager_ and fsys_, so keep it inside the test body. The
  // name is resolved against the base directory set in SetUp.
  std::unique_ptr<TVuvClientStorage> storage(const std::string& name) {
    auto c = std::make_unique<TVuvClientStorage>(&manager_, &fsys_, 1);
    c->SetName(rtl::fromUtf8(name));
    return c;
  }
  // Level and cipher are set before NewFile creates the file. The cipher is passed as a plain
  // pointer that the file keeps, so the caller's cipher object has to outlive the returned file. A
  // failing NewFile is recorded, but the file object is still returned.
  std::unique_ptr<TVuvMemoFile> newMemo(const std::string& name, std::int16_t level = 6,
                                        TVuvEncryption* cipher = nullptr) {
    auto f = std::make_unique<TVuvMemoFile>(storage(name));
    f->SetVersion(level);
    f->SetEncryption(cipher);
    EXPECT_EQ(f->NewFile(), 0);
    return f;
  }
  std::unique_ptr<TVuvBlobFile> newBlob(const std::string& name, std::int32_t blockSize = 512, std::int16_t level = 6,
                                        TVuvEncryption* cipher = nullptr) {
    auto f = std::make_unique<TVuvBlobFile>(storage(name));
    f->SetVersion(level);
    // The block size must be known before NewFile, which writes it into the header at byte 8. A
    // size it refuses fails the expectation below.
    f->SetBlockSize(blockSize);
    f->SetEncryption(cipher);
    EXPECT_EQ(f->NewFile(), 0);
    return f;
  }
  template <typename File>
  std::unique_ptr<File> reopen(const std::string& name, std::int16_t level = 6, TVuvEncryption* cipher = nullptr) {
    // No block size is set here: a reopened file takes it from its header. Level and cipher come
    // from the caller and should match those the file was written with.
    auto f = std::make_unique<File>(storage(name));
    f->SetVersion(level);
    f->SetEncryption(cipher);
    EXPECT_EQ(f->Open(false, false), 0);
    return f;
  }

  std::string fileBytes(const std::string& name) { return testsupport::fileBytes(dir_ / name); }
  void writeFile(const std::string& name, const std::string& content) {
    testsupport::writeFileBytes(dir_ / name, content);
  }
  // Positions used by the callers: in the header, byte 0 holds NextBlock, byte 4 LastBlock and
  // byte 8 the block size. Block n starts at n * block size with the link to its successor, and
  // the first block of a blob has the value's length at byte 4 after it.
  std::int32_t int32At(const std::string& content, std::size_t pos) {
    return ZazMemory::ReadInt32(content.data(), static_cast<std::int32_t>(pos));
  }
  // Overwrites the Int32 at byte Pos of a closed, unenciphered file.
  void patchInt32(const std::string& name, std::size_t pos, std::int32_t value) {
    // The whole file is read, changed and written back past the page cache, so an open file object
    // would not reliably see the change.
    std::string content = fileBytes(name);
    ASSERT_LE(pos + 4, content.size());
    ZazMemory::WriteInt32(content.data(), static_cast<std::int32_t>(pos), value);
    writeFile(name, content);
  }
  void patchByte(const std::string& name, std::size_t pos, char value) {
    std::string content = fileBytes(name);
    ASSERT_LT(pos, content.size());
    content[pos] = value;
    writeFile(name, content);
  }
  // The links of the chain at First as the block list states them.
  std::vector<std::int32_t> chain(TVuvBlockedBinaryFile& f, std::int32_t first) {
    std::vector<TBlobBlockListItem> list;
    std::int32_t count = 0, freeHead = 0;
    EXPECT_GE(f.CreateBlockList(list, count, freeHead), 0);
    std::vector<std::int32_t> blocks;
    // Blocks count from 1, so block b is at index b - 1. The size bound ends the walk on a looping
    // chain: with a count of 3 it stops after four entries, one more than a sound chain could
    // have.
    for (std::int32_t b = first; b >= 1 && b <= count && blocks.size() <= static_cast<std::size_t>(count);
         b = list[static_cast<std::size_t>(b - 1)].NextBlockNo)
      blocks.push_back(b);
    return blocks;
  }
  // The free list from the head to the end of the file.
  std::vector<std::int32_t> freeList(TVuvBlockedBinaryFile& f) {
    std::vector<TBlobBlockListItem> list;
    std::int32_t count = 0, freeHead = 0;
    EXPECT_GE(f.CreateBlockList(list, count, freeHead), 0);
    std::vector<std::int32_t> blocks;
    // The last free block links to the number after the last block, which is above count and ends
    // the walk. With no free block the head itself is that number, and the result is empty.
    for (std::int32_t b = freeHead; b >= 1 && b <= count && blocks.size() <= static_cast<std::size_t>(count);
         b = list[static_cast<std::size_t>(b - 1)].NextBlockNo)
      blocks.push_back(b);
    return blocks;
  }

  fs::path dir_;
  ZazOSFileSystem fsys_;
  TVuvPageManager manager_;
};

// ---------------------------------------------------------------------------------------------
// Memo values

TEST_F(VuvBlobFileTest, MemoValuesAroundBlockBoundaries) {
  // 252 characters fill a block, so the zero byte after them takes a second one.
  struct Case {
    std::size_t length;
    std::int32_t blocks;
  };
  // The block count is length / 252 + 1: 251 letters and the zero byte fill one block exactly, 252
  // spill into a second, and 1000 give 3 + 1 = 4. Length 0 is the exception and takes no block.
  const Case cases[] = {{0, 0}, {1, 1}, {251, 1}, {252, 2}, {253, 2}, {504, 3}, {505, 3}, {1000, 4}};
  auto memo = newMemo("m.tdbm");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::int32_t lastBefore = memo->LastBlock();
    const AnsiString text = letters(c.length);
    // The first argument is the first block of the value to be replaced; 0 means that there is
    // none. The result is the new value's first block, or 0 for an empty value.
    const std::int32_t first = memo->WriteString(0, text);
    EXPECT_EQ(memo->LastBlock() - lastBefore, c.blocks);
    if (c.length == 0) {
      EXPECT_EQ(first, 0);
      continue;
    }
    EXPECT_EQ(first, lastBefore + 1);
    EXPECT_EQ(chain(*memo, first).size(), static_cast<std::size_t>(c.blocks));
    AnsiString back;
    EXPECT_EQ(memo->ReadString(first, back), 0);
    EXPECT_EQ(back, text);
    EXPECT_EQ(memo->CalcMemoLength(first), static_cast<std::int32_t>(back.size()));
  }
  // The old content shows that reading block 0 clears the buffer instead of leaving it as it was.
  AnsiString none = "x";
  EXPECT_EQ(memo->ReadString(0, none), 0);
  EXPECT_EQ(none, "");
  EXPECT_EQ(memo->CalcMemoLength(0), 0);
}

TEST_F(VuvBlobFileTest, MemoLineEndsAreStoredAsOneCarriageReturn) {
  struct Case {
    AnsiString written;
    AnsiString stored;  // the bytes of the block's text area up to the zero byte
    AnsiString read;
    AnsiString readSupressed;
  };
  // A "\r\n", a lone "\n" and a lone "\r" each become one stored "\r" and read back as "\r\n". In
  // "x\n\r\ny" the first "\n" is a line end of its own, so two are stored. Byte 0x1A or a zero
  // byte ends the text. The literal with \x1A is split because the following "cd" would otherwise
  // be read as further hex digits.
  const Case cases[] = {
      {"a\r\nb", "a\rb", "a\r\nb", "a b"},
      {"a\nb", "a\rb", "a\r\nb", "a b"},
      {"a\rb", "a\rb", "a\r\nb", "a b"},
      {"\r\n\r\n", "\r\r", "\r\n\r\n", "  "},
      {"x\n\r\ny", "x\r\ry", "x\r\n\r\ny", "x  y"},
      {"ab\x1A" "cd", "ab", "ab", "ab"},
      {AnsiString("ab\0cd", 5), "ab", "ab", "ab"},
  };
  {
    auto memo = newMemo("m.tdbm");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.written);
      const std::int32_t first = memo->WriteString(0, c.written);
      ASSERT_GT(first, 0);
      AnsiString back;
      EXPECT_EQ(memo->ReadString(first, back), 0);
      EXPECT_EQ(back, c.read);
      // -1 sets no length limit, and the last argument turns each line end into one blank.
      EXPECT_EQ(memo->ReadMemo(first, back, -1, true), 0);
      EXPECT_EQ(back, c.readSupressed);
      // The length is that of the text as read, not as stored: "a\rb" takes three bytes in the
      // block but counts as 4.
      EXPECT_EQ(memo->CalcMemoLength(first), static_cast<std::int32_t>(c.read.size()));
    }
    memo->Flush();
  }
  const std::string file = fileBytes("m.tdbm");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The file is new and each text fits in one block, so case i lies in block i + 1, after the
    // header block. The 4 skips the link.
    const std::string area = file.substr((i + 1) * 256 + 4, 252);
    EXPECT_EQ(area.substr(0, area.find('\0')), cases[i].stored) << i;
  }
}

TEST_F(VuvBlobFileTest, ReadMemoStopsAtMaxLenAndDropsASplitLineEnd) {
  auto memo = newMemo("m.tdbm");
  const std::int32_t first = memo->WriteString(0, "ab\r\ncd");
  struct Case {
    std::int32_t maxLen;
    bool supress;
    AnsiString read;
  };
  // maxLen counts characters of the result, and a line end is taken whole or not at all: with 3,
  // the "\r\n" after "ab" does not fit and is dropped. As a blank it needs one place, so 3 then
  // gives "ab ".
  const Case cases[] = {{-1, false, "ab\r\ncd"}, {0, false, ""},       {1, false, "a"},      {2, false, "ab"},
                        {3, false, "ab"},        {4, false, "ab\r\n"}, {5, false, "ab\r\nc"}, {100, false, "ab\r\ncd"},
                        {3, true, "ab "},        {4, true, "ab c"},    {-1, true, "ab cd"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxLen);
    AnsiString back = "old";
    EXPECT_EQ(memo->ReadMemo(first, back, c.maxLen, c.supress), 0);
    EXPECT_EQ(back, c.read);
  }
}

TEST_F(VuvBlobFileTest, StoredLineFeedReadsAsBlank) {
  std::int32_t first;
  {
    auto memo = newMemo("m.tdbm");
    first = memo->WriteString(0, "aXb");
    memo->Flush();
  }
  // Writing turns a line feed into a carriage return, so a stored one can only be made on disk.
  // Byte 5 of the block is the second character, after the 4-byte link, and replaces the X.
  patchByte("m.tdbm", static_cast<std::size_t>(first) * 256 + 5, '\n');
  auto memo = reopen<TVuvMemoFile>("m.tdbm");
  AnsiString back;
  EXPECT_EQ(memo->ReadString(first, back), 0);
  EXPECT_EQ(back, "a b");
  EXPECT_EQ(memo->CalcMemoLength(first), 3);
}

// ---------------------------------------------------------------------------------------------
// Blob values

TEST_F(VuvBlobFileTest, BlobSizesAroundTheBlockSize) {
  // 512-byte blocks: the first holds 504 bytes, every further one 508.
  struct Case {
    std::int32_t size;
    std::int32_t blocks;
  };
  // The first block loses 8 bytes to link and length, the others 4 to the link. 1012 = 504 + 508
  // still fits in two blocks and 1013 needs a third; 100000 leaves 99496 after the first block,
  // which is 196 further blocks, 197 in all.
  const Case cases[] = {{0, 0}, {1, 1}, {504, 1}, {505, 2}, {1012, 2}, {1013, 3}, {100000, 197}};
  auto blob = newBlob("b.tdbb", 512);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(TVuvBlobFile::BlocksForSize(c.size, 512), c.blocks);
    const std::int32_t lastBefore = blob->LastBlock();
    const AnsiString value = bytes(static_cast<std::size_t>(c.size), static_cast<unsigned>(c.size));
    const std::int32_t first = blob->WriteString(0, value);
    EXPECT_EQ(blob->LastBlock() - lastBefore, c.blocks);
    if (c.size == 0) {
      EXPECT_EQ(first, 0);
      continue;
    }
    EXPECT_EQ(chain(*blob, first).size(), static_cast<std::size_t>(c.blocks));
    EXPECT_EQ(blob->CalcBlobLength(first), c.size);
    AnsiString back;
    EXPECT_EQ(blob->ReadString(first, back), 0);
    EXPECT_EQ(back, value);
  }
}

TEST_F(VuvBlobFileTest, BlobBlockSizesFromSmallestToLargest) {
  for (const std::int32_t size : {256, 1024, 4096, 65536}) {
    SCOPED_TRACE(size);
    const std::string name = "b" + std::to_string(size) + ".tdbb";
    // Link and length fields use 16 bytes over the first three blocks, so three block sizes plus 5
    // bytes leave 21 bytes for a fourth block at each size tried.
    const AnsiString value = bytes(static_cast<std::size_t>(size) * 3 + 5);
    std::int32_t first;
    {
      auto blob = newBlob(name, size);
      first = blob->WriteString(0, value);
      EXPECT_EQ(blob->LastBlock(), TVuvBlobFile::BlocksForSize(static_cast<std::int64_t>(value.size()), size));
      blob->Flush();
    }
    const std::string file = fileBytes(name);
    EXPECT_EQ(int32At(file, 8), size);
    // The value's length is stored in its first block, right after the 4-byte link.
    EXPECT_EQ(int32At(file, static_cast<std::size_t>(first) * size + 4), static_cast<std::int32_t>(value.size()));
    auto blob = reopen<TVuvBlobFile>(name);
    EXPECT_EQ(blob->BlockSize(), size);
    EXPECT_FALSE(blob->Damaged());
    AnsiString back;
    EXPECT_EQ(blob->ReadString(first, back), 0);
    EXPECT_EQ(back, value);
  }
}

TEST_F(VuvBlobFileTest, ReadBlobTypeGivesTheFirstTwoBytes) {
  auto blob = newBlob("b.tdbb");
  // The two bytes are combined low byte first: 0x25 and 0x50 give 0x5025. A value shorter than two
  // bytes has no type and answers 0, as does block 0. The explicit length 6 counts the two escapes
  // and "rest".
  const std::int32_t pdf = blob->WriteString(0, AnsiString("\x25\x50rest", 6));
  const std::int32_t one = blob->WriteString(0, "x");
  EXPECT_EQ(blob->ReadBlobType(pdf), 0x5025);
  EXPECT_EQ(blob->ReadBlobType(one), 0);
  EXPECT_EQ(blob->ReadBlobType(0), 0);
}

// ---------------------------------------------------------------------------------------------
// Free list

TEST_F(VuvBlobFileTest, ReplacingAValueReusesTheOldChainFromTheFront) {
  auto blob = newBlob("b.tdbb", 512);
  const std::int32_t a = blob->WriteString(0, bytes(1400, 1));  // three blocks
  const std::int32_t b = blob->WriteString(0, bytes(10, 2));
  const std::vector<std::int32_t> oldChain = chain(*blob, a);
  ASSERT_EQ(oldChain.size(), 3u);
  const std::int32_t last = blob->LastBlock();

  // Two blocks of the freed three carry the new value, the third heads the free list.
  const std::int32_t a2 = blob->WriteString(a, bytes(900, 3));
  EXPECT_EQ(a2, a);
  EXPECT_EQ(chain(*blob, a2), std::vector<std::int32_t>(oldChain.begin(), oldChain.begin() + 2));
  EXPECT_EQ(blob->LastBlock(), last);
  EXPECT_EQ(freeList(*blob), std::vector<std::int32_t>{oldChain[2]});

  // A longer value takes that block, then grows the file.
  const std::int32_t c = blob->WriteString(0, bytes(600, 4));
  EXPECT_EQ(chain(*blob, c), (std::vector<std::int32_t>{oldChain[2], last + 1}));
  EXPECT_EQ(blob->NextBlock(), last + 2);

  AnsiString back;
  EXPECT_EQ(blob->ReadString(a2, back), 0);
  EXPECT_EQ(back, bytes(900, 3));
  EXPECT_EQ(blob->ReadString(b, back), 0);
  EXPECT_EQ(back, bytes(10, 2));
  EXPECT_EQ(blob->ReadString(c, back), 0);
  EXPECT_EQ(back, bytes(600, 4));
}

// Writing, replacing and dropping values of one to 45 blocks gives the same chains whether
// the blocks are stored as they are (no cipher, or the one that leaves bytes alone) or
// enciphered: the plain files are byte for byte the same, and each enciphered block
// deciphers to the plain file's block.
TEST_F(VuvBlobFileTest, ValuesReplacedAndDroppedTakeTheSameBlocksWhateverTheCipher) {
  TVuvNoEncryption none;
  TVuvRijndaelEncryption aes(u"kulcs");
  struct Variant {
    const char* name;
    TVuvEncryption* cipher;
  };
  const Variant variants[] = {{"n.tdbb", nullptr}, {"p.tdbb", &none}, {"a.tdbb", &aes}};
  std::vector<AnsiString> values(40);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = bytes(1 + (i * 977) % 22000, static_cast<unsigned>(i));
  std::vector<std::vector<std::int32_t>> firsts;
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    std::vector<std::int32_t> first(values.size());
    {
      auto blob = newBlob(v.name, 512, 6, v.cipher);
      for (std::size_t i = 0; i < values.size(); ++i) first[i] = blob->WriteString(0, values[i]);
      // Replacing the even entries with other lengths breaks the chains up, so later values run
      // over scattered blocks.
      for (std::size_t i = 0; i < values.size(); i += 2) {
        values[i] = bytes((i * 1311) % 21000 + 3, static_cast<unsigned>(i + 100));
        first[i] = blob->WriteString(first[i], values[i]);
      }
      // Writing an empty value over an existing one frees its chain and returns 0, the number that
      // stands for no value.
      for (std::size_t i = 3; i < values.size(); i += 7) {
        EXPECT_EQ(blob->WriteString(first[i], ""), 0);
        first[i] = 0;
        values[i].clear();
      }
      blob->Flush();
    }
    auto blob = reopen<TVuvBlobFile>(v.name, 6, v.cipher);
    EXPECT_FALSE(blob->Damaged());
    AnsiString back;
    for (std::size_t i = 0; i < values.size(); ++i) {
      // An error code would be negative and useless as a block number, so the round stops here.
      ASSERT_GE(first[i], 0);
      EXPECT_EQ(blob->ReadString(first[i], back), 0);
      EXPECT_EQ(back, values[i]) << i;
    }
    firsts.push_back(first);
    // values is shared by the three rounds. The entries replaced or dropped above get their first
    // content back, or the next file would be written with other lengths and its block numbers
    // could not be compared.
    for (std::size_t i = 0; i < values.size(); i += 2) values[i] = bytes(1 + (i * 977) % 22000, static_cast<unsigned>(i));
    for (std::size_t i = 3; i < values.size(); i += 7) values[i] = bytes(1 + (i * 977) % 22000, static_cast<unsigned>(i));
  }
  EXPECT_EQ(firsts[0], firsts[1]);
  EXPECT_EQ(firsts[0], firsts[2]);
  const std::string plain = fileBytes("n.tdbb"), enciphered = fileBytes("a.tdbb");
  EXPECT_EQ(fileBytes("p.tdbb"), plain);
  ASSERT_EQ(enciphered.size(), plain.size());
  EXPECT_EQ(enciphered.substr(0, 512), plain.substr(0, 512));
  // A separate cipher object with the same password deciphers each block by itself, so the result
  // depends neither on the object that wrote it nor on the blocks before it.
  TVuvRijndaelEncryption other(u"kulcs");
  // Blocks up to the last one in use were written; the rest of the last tile is zeros in both.
  const auto end = static_cast<std::size_t>(int32At(plain, 4) + 1) * 512;
  ASSERT_LE(end, plain.size());
  EXPECT_EQ(enciphered.substr(end), plain.substr(end));
  for (std::size_t pos = 512; pos < end; pos += 512) {
    std::string block = enciphered.substr(pos, 512);
    other.DecryptBlock(block.data(), 512);
    ASSERT_EQ(block, plain.substr(pos, 512)) << pos / 512;
  }
}

TEST_F(VuvBlobFileTest, FreedChainsJoinTheFrontOfTheFreeList) {
  auto memo = newMemo("m.tdbm");
  const std::int32_t a = memo->WriteString(0, letters(300));  // blocks 1, 2
  const std::int32_t b = memo->WriteString(0, letters(600));  // blocks 3, 4, 5
  const std::int32_t c = memo->WriteString(0, letters(10));   // block 6
  const std::vector<std::int32_t> chainA = chain(*memo, a), chainB = chain(*memo, b);
  EXPECT_EQ(memo->WriteString(a, ""), 0);
  EXPECT_EQ(memo->NextBlock(), a);
  EXPECT_EQ(memo->WriteString(b, ""), 0);
  EXPECT_EQ(memo->NextBlock(), b);
  // The chain freed last comes first and keeps its inner order: 3, 4, 5 and then 1, 2.
  std::vector<std::int32_t> expected = chainB;
  expected.insert(expected.end(), chainA.begin(), chainA.end());
  EXPECT_EQ(freeList(*memo), expected);
  EXPECT_EQ(memo->Check(), 0);
  EXPECT_EQ(memo->LastBlock(), c);

  // Everything survives closing and opening again.
  memo->Flush();
  memo.reset();
  memo = reopen<TVuvMemoFile>("m.tdbm");
  EXPECT_FALSE(memo->Damaged());
  EXPECT_EQ(memo->NextBlock(), b);
  EXPECT_EQ(memo->LastBlock(), c);
  EXPECT_EQ(freeList(*memo), expected);
  AnsiString back;
  EXPECT_EQ(memo->ReadString(c, back), 0);
  EXPECT_EQ(back, letters(10));
  // The next value takes the freed blocks in list order.
  const std::int32_t d = memo->WriteString(0, letters(1200));
  std::vector<std::int32_t> used = chain(*memo, d);
  EXPECT_EQ(used, expected);
}

TEST_F(VuvBlobFileTest, OldLevelsFreeChainsByTheirContent) {
  // The last block of a chain links back to its first: from level 5 the walk along the links
  // reports the loop, below level 5 the content (terminator, stored length) ends the chain.
  struct Case {
    bool memo;
    std::int16_t level;
    std::int32_t freeResult;
  };
  // A broken chain gives -112 in a memo file and -113 in a blob file; 0 means that the chain could
  // be freed.
  const Case cases[] = {{true, 4, 0}, {true, 5, -112}, {false, 4, 0}, {false, 5, -113}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.memo) + " level " + std::to_string(c.level));
    const std::string name = c.memo ? "m" + std::to_string(c.level) + ".tdbm" : "b" + std::to_string(c.level) + ".tdbb";
    const std::int32_t blockSize = c.memo ? 256 : 512;
    std::int32_t first;
    {
      std::unique_ptr<TVuvBlockedBinaryFile> f;
      if (c.memo)
        f = newMemo(name, c.level);
      else
        f = newBlob(name, 512, c.level);
      first = f->WriteString(0, c.memo ? letters(600) : bytes(1400));
      EXPECT_EQ(f->WriteString(0, c.memo ? letters(5) : bytes(5)), 4);  // a fourth block after the chain
      f->Flush();
    }
    // Both values fill three blocks (600 letters, 1400 bytes), so first + 2 is the last one of the
    // chain. Its link sits at the start of the block.
    patchInt32(name, static_cast<std::size_t>(first + 2) * blockSize, first);  // the last block links back to the first
    std::unique_ptr<TVuvBlockedBinaryFile> f;
    if (c.memo)
      f = reopen<TVuvMemoFile>(name, c.level);
    else
      f = reopen<TVuvBlobFile>(name, c.level);
    EXPECT_EQ(f->WriteString(first, ""), c.freeResult);
    EXPECT_EQ(f->Damaged(), c.freeResult != 0);
    if (c.freeResult == 0) {
      EXPECT_EQ(f->NextBlock(), first);
      // The list ends after the third block, so freeing has replaced the patched link back to the
      // first block.
      EXPECT_EQ(freeList(*f), (std::vector<std::int32_t>{first, first + 1, first + 2}));
    }
  }
}

TEST_F(VuvBlobFileTest, EmptyDropsEveryValue) {
  auto blob = newBlob("b.tdbb");
  blob->WriteString(0, bytes(3000));
  ASSERT_GT(blob->LastBlock(), 1);
  EXPECT_EQ(blob->Empty(), 0);
  // These are the counters of a new file: the next value goes to block 1 and no block is in use
  // yet.
  EXPECT_EQ(blob->NextBlock(), 1);
  EXPECT_EQ(blob->LastBlock(), 0);
  EXPECT_LE(blob->FileSize(), fsys_.PageSize());  // the page cache keeps whole tiles
  EXPECT_EQ(blob->WriteString(0, "v"), 1);
}

TEST_F(VuvBlobFileTest, UndoForgetsUnflushedValues) {
  auto blob = newBlob("b.tdbb");
  const std::int32_t kept = blob->WriteString(0, bytes(700, 1));
  blob->Flush();
  // This value goes to blocks 3 to 6 without a flush. Undo also takes the counters back: 700 bytes
  // had used two blocks, so LastBlock is 2 and NextBlock 3 again.
  blob->WriteString(0, bytes(2000, 2));
  EXPECT_EQ(blob->Undo(), 0);
  EXPECT_EQ(blob->LastBlock(), 2);
  EXPECT_EQ(blob->NextBlock(), 3);
  AnsiString back;
  EXPECT_EQ(blob->ReadString(kept, back), 0);
  EXPECT_EQ(back, bytes(700, 1));
}

// ---------------------------------------------------------------------------------------------
// Copies and block lists

TEST_F(VuvBlobFileTest, CopyFromWritesANewChain) {
  TVuvFastEncryption sourceKey(1234), targetKey(98765);
  auto memoA = newMemo("a.tdbm", 6, &sourceKey);
  auto memoB = newMemo("b.tdbm", 6, &targetKey);
  auto blobA = newBlob("a.tdbb", 256);
  auto blobB = newBlob("b.tdbb", 1024);
  // Occupies block 1 of the target, so the copy starts at block 2 while the source value starts at
  // block 1. The test would otherwise miss a copy that keeps the source's number.
  memoB->WriteString(0, "taken");
  const AnsiString text = rtl::stringToAnsi(u"első sor\r\nmásodik ő és ű ") + letters(400);
  const std::int32_t m = memoA->WriteString(0, text);
  // The two files have different keys, so the text must be deciphered with the source's cipher and
  // enciphered with the target's.
  const std::int32_t copy = memoB->CopyFrom(*memoA, m);
  EXPECT_EQ(copy, 2);
  AnsiString back;
  EXPECT_EQ(memoB->ReadString(copy, back), 0);
  EXPECT_EQ(back, text);

  const std::int32_t b = blobA->WriteString(0, bytes(5000));
  // Blocks cannot be carried over one for one here: 5000 bytes take 20 blocks of 256 bytes but 5
  // of 1024, so the chain is built anew.
  const std::int32_t blobCopy = blobB->CopyFrom(*blobA, b);
  EXPECT_EQ(blobCopy, 1);
  EXPECT_EQ(blobB->LastBlock(), TVuvBlobFile::BlocksForSize(5000, 1024));
  EXPECT_EQ(blobB->ReadString(blobCopy, back), 0);
  EXPECT_EQ(back, bytes(5000));
  EXPECT_EQ(blobB->CopyFrom(*blobA, 0), 0);
}

TEST_F(VuvBlobFileTest, BlockListStatesEveryBlock) {
  auto memo = newMemo("m.tdbm");
  const std::int32_t a = memo->WriteString(0, letters(300));
  const std::int32_t b = memo->WriteString(0, letters(20));
  memo->WriteString(a, "");
  std::vector<TBlobBlockListItem> list;
  std::int32_t count = -1, freeHead = -1;
  EXPECT_EQ(memo->CreateBlockList(list, count, freeHead), 0);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(freeHead, a);
  EXPECT_EQ(list[0].NextBlockNo, 2);  // block 1 -> 2, the freed chain
  EXPECT_FALSE(list[0].IsLast);
  EXPECT_EQ(list[1].NextBlockNo, 4);  // block 2 ends the free list at the file's end
  EXPECT_TRUE(list[1].IsLast);
  // The end of a chain in use shows as link -1, unlike the end of the free list, which names the
  // block after the last one.
  EXPECT_EQ(list[b - 1].NextBlockNo, -1);
  EXPECT_TRUE(list[b - 1].IsLast);
  for (const auto& item : list) {
    // Memo blocks store no length, so the list gives -1; record and field numbers stay 0 here.
    EXPECT_EQ(item.BlobSize, -1);
    EXPECT_EQ(item.RecordNo, 0);
    EXPECT_EQ(item.FieldNo, 0);
  }

  auto blob = newBlob("b.tdbb", 512);
  const std::int32_t v = blob->WriteString(0, bytes(600));
  EXPECT_EQ(blob->CreateBlockList(list, count, freeHead), 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(list[v - 1].BlobSize, 600);
  EXPECT_EQ(list[v - 1].NextBlockNo, 2);
  EXPECT_EQ(list[1].NextBlockNo, -1);
  // In this blob chain the end shows in the link -1 alone; IsLast stays false, whereas the memo's
  // last block above had it set.
  EXPECT_FALSE(list[1].IsLast);
  // With no block freed, the head is the number after the last block: 2 + 1.
  EXPECT_EQ(freeHead, 3);
}

TEST_F(VuvBlobFileTest, BlockListReportsAFileShorterThanItsLastBlock) {
  {
    auto blob = newBlob("b.tdbb", 512);
    blob->WriteString(0, bytes(600));
    blob->Flush();
  }
  patchInt32("b.tdbb", 4, 40);  // LastBlock 40 in a file of 16 blocks
  auto blob = reopen<TVuvBlobFile>("b.tdbb");
  EXPECT_FALSE(blob->Damaged());
  std::vector<TBlobBlockListItem> list;
  std::int32_t count = 0, freeHead = 0;
  // The positive result tells of a wrong block count without marking an error. The list covers the
  // 15 blocks that exist besides the header, not the 40 claimed.
  EXPECT_EQ(blob->CreateBlockList(list, count, freeHead), 1);
  EXPECT_EQ(count, 15);
  EXPECT_EQ(list.size(), 15u);
}

TEST_F(VuvBlobFileTest, ALastBlockBeyondTheFileTakesNoBlockPastItsEnd) {
  // The header claims millions of blocks in a file of a few: the file opens and reads (the
  // check reports the wrong count), but neither an append after the claimed last block nor
  // a free block whose link points beyond the file may write there.
  constexpr std::int32_t kClaimed = 16777228;
  struct Case {
    const char* what;
    bool memo;
    bool freeLinkBeyond;  // else the header's free list is empty (the next value appends)
  };
  const Case cases[] = {{"memo, append", true, false},
                        {"blob, append", false, false},
                        {"memo, free link beyond the file", true, true},
                        {"blob, free link beyond the file", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = c.memo ? "m.tdbm" : "b.tdbb";
    const std::int32_t blockSize = c.memo ? 256 : 512;
    std::int32_t kept = 0;
    {
      std::unique_ptr<TVuvBlockedBinaryFile> f;
      if (c.memo)
        f = newMemo(name);
      else
        f = newBlob(name, blockSize);
      kept = f->WriteString(0, c.memo ? letters(20) : bytes(20));
      // Freeing the middle one of three values makes block 2 the free list's head, so its link can
      // be patched below.
      const std::int32_t freed = f->WriteString(0, c.memo ? letters(20) : bytes(20));
      ASSERT_EQ(f->WriteString(0, c.memo ? letters(20) : bytes(20)), 3);
      ASSERT_EQ(f->WriteString(freed, ""), 0);
      ASSERT_EQ(f->NextBlock(), freed);
      f->Flush();
    }
    patchInt32(name, 4, kClaimed);
    if (c.freeLinkBeyond)
      patchInt32(name, static_cast<std::size_t>(2) * blockSize, kClaimed - 100);  // block 2, the free one
    else
      patchInt32(name, 0, -1);  // no free block: the next value goes after the last block
    const auto sizeBefore = fs::file_size(dir_ / name);
    std::unique_ptr<TVuvBlockedBinaryFile> f;
    if (c.memo)
      f = reopen<TVuvMemoFile>(name);
    else
      f = reopen<TVuvBlobFile>(name);
    EXPECT_FALSE(f->Damaged());
    AnsiString back;
    EXPECT_EQ(f->ReadString(kept, back), 0);
    EXPECT_EQ(back, c.memo ? letters(20) : bytes(20));
    std::vector<TBlobBlockListItem> list;
    std::int32_t count = 0, freeHead = 0;
    EXPECT_EQ(f->CreateBlockList(list, count, freeHead), 1);
    EXPECT_EQ(count, static_cast<std::int32_t>(sizeBefore / blockSize) - 1);

    // Two values: the first may take the free block inside the file, none goes beyond it.
    std::int32_t written = 0;
    // Each value needs two blocks. Where block 2 is free it can serve as the first, but the second
    // would then have to come from beyond the file. The loop stops at the first negative result,
    // so written keeps it.
    for (int i = 0; i < 2 && written >= 0; ++i) written = f->WriteString(0, c.memo ? letters(300) : bytes(700));
    EXPECT_EQ(written, -113);
    EXPECT_TRUE(f->Damaged());
    f->Flush();
    f.reset();
    // Measured after flush and close, so that a block written beyond the end would show as a grown
    // file.
    EXPECT_EQ(fs::file_size(dir_ / name), sizeBefore);
  }
}

// ---------------------------------------------------------------------------------------------
// Block sizes and damage

TEST_F(VuvBlobFileTest, NewFileAcceptsOnlyPowersOfTwoFrom256To65536) {
  struct Case {
    std::int32_t size;
    std::int16_t result;
    std::int32_t stored;
  };
  // 0 asks for the default of 4096. 300 and 1000 lie in the range but are no powers of two; 128
  // and 131072 are powers of two outside it.
  const Case cases[] = {{256, 0, 256},   {512, 0, 512},    {65536, 0, 65536}, {0, 0, 4096},    {128, -43, 0},
                        {300, -43, 0},   {1000, -43, 0},   {70000, -43, 0},   {131072, -43, 0}, {-512, -43, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string name = "n" + std::to_string(c.size) + ".tdbb";
    auto blob = std::make_unique<TVuvBlobFile>(storage(name));
    blob->SetBlockSize(c.size);
    EXPECT_EQ(blob->NewFile(), c.result);
    blob->Flush();
    blob.reset();
    // A refused size must leave no file behind, even though Flush is called on the object.
    EXPECT_EQ(fs::exists(dir_ / name), c.result == 0);
    if (c.result == 0) {
      EXPECT_EQ(int32At(fileBytes(name), 8), c.stored);
    }
  }
}

TEST_F(VuvBlobFileTest, StatedBlockSizeOutsideTheRangeMarksTheFileDamaged) {
  struct Case {
    std::int32_t stated;
    bool damaged;
    std::int32_t blockSize;
  };
  // The same rule as for new files, now applied to a size read from the header: 0 again stands for
  // 4096. A bad size does not make Open fail; the file opens as damaged and refuses reads and
  // writes.
  const Case cases[] = {{70000, true, 0},    {1000, true, 0}, {-512, true, 0},    {128, true, 0},
                        {131072, true, 0},   {0, false, 4096}, {256, false, 256}, {65536, false, 65536}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stated);
    std::string header(8192, '\0');
    ZazMemory::WriteInt32(header.data(), 0, 1);
    ZazMemory::WriteInt32(header.data(), 4, 0);
    ZazMemory::WriteInt32(header.data(), 8, c.stated);
    // The header takes up a whole block, so for this size the file must be 65536 bytes long; 8192
    // would not hold even block 0.
    if (c.stated == 65536) header.resize(65536, '\0');
    writeFile("s.tdbb", header);
    auto blob = reopen<TVuvBlobFile>("s.tdbb");
    EXPECT_EQ(blob->Damaged(), c.damaged);
    if (c.damaged) {
      EXPECT_EQ(blob->WriteString(0, "value"), -113);
      EXPECT_EQ(blob->WriteData(0, "v", 1), -113);
      AnsiString back;
      EXPECT_EQ(blob->ReadString(1, back), -113);
    } else {
      EXPECT_EQ(blob->BlockSize(), c.blockSize);
      // A value as long as the block does not fit in the first block, which has 8 bytes less for
      // data, so it takes a second one.
      const std::int32_t first = blob->WriteString(0, bytes(static_cast<std::size_t>(c.blockSize)));
      EXPECT_EQ(first, 1);
      AnsiString back;
      EXPECT_EQ(blob->ReadString(first, back), 0);
      EXPECT_EQ(back, bytes(static_cast<std::size_t>(c.blockSize)));
    }
  }
}

TEST_F(VuvBlobFileTest, HeadersThatContradictTheFileMarkItDamaged) {
  struct Case {
    const char* what;
    std::int32_t nextBlock;
    std::int32_t lastBlock;
  };
  // In the first case the two fields agree with each other (40 = 39 + 1), but the file has only
  // blocks 0 to 15. Head 0 would be the header itself, and with last block 3 the head may be at
  // most 4.
  const Case cases[] = {{"free list beyond the file", 40, 39},
                        {"free head 0", 0, 3},
                        {"free head past the end", 6, 3},
                        {"negative last block", 1, -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string header(8192, '\0');  // 16 blocks of 512 bytes
    ZazMemory::WriteInt32(header.data(), 0, c.nextBlock);
    ZazMemory::WriteInt32(header.data(), 4, c.lastBlock);
    ZazMemory::WriteInt32(header.data(), 8, 512);
    writeFile("h.tdbb", header);
    auto blob = reopen<TVuvBlobFile>("h.tdbb");
    EXPECT_TRUE(blob->Damaged());
    EXPECT_EQ(blob->WriteString(0, "value"), -113);
  }
}

// A missing file does not open; an empty one has lost its header and every chain: it opens as
// damaged, so that its table can be checked and repaired, and nothing reads or writes in it.
TEST_F(VuvBlobFileTest, OpenFailsOnAMissingFileAndTakesAnEmptyOneAsDamaged) {
  auto missing = std::make_unique<TVuvBlobFile>(storage("none.tdbb"));
  EXPECT_EQ(missing->Open(false, false), -2);
  EXPECT_FALSE(missing->IsOpen());
  writeFile("empty.tdbb", "");
  auto empty = std::make_unique<TVuvBlobFile>(storage("empty.tdbb"));
  EXPECT_EQ(empty->Open(false, false), 0);
  EXPECT_TRUE(empty->Damaged());
  AnsiString back;
  EXPECT_EQ(empty->ReadString(1, back), -113);
  EXPECT_TRUE(back.empty());
  EXPECT_EQ(empty->WriteString(0, "value"), -113);
  writeFile("empty.tdbm", "");
  auto memo = std::make_unique<TVuvMemoFile>(storage("empty.tdbm"));
  EXPECT_EQ(memo->Open(false, false), 0);
  EXPECT_TRUE(memo->Damaged());
  // Memo reads answer -112 and blob reads -113, but a write to a damaged file gives -113 for both
  // kinds.
  EXPECT_EQ(memo->ReadString(1, back), -112);
  EXPECT_EQ(memo->WriteString(0, "text"), -113);
}

TEST_F(VuvBlobFileTest, AFileThatIsNotOpenAnswersErrors) {
  TVuvMemoFile memo(storage("closed.tdbm"));
  TVuvBlobFile blob(storage("closed.tdbb"));
  AnsiString back;
  // Writing checks for an open file and gives -3. Reading fails differently: no block number can
  // be valid, so the code for a bad chain comes back.
  EXPECT_EQ(memo.WriteString(0, "text"), -3);
  EXPECT_EQ(blob.WriteString(0, "data"), -3);
  EXPECT_EQ(memo.ReadString(1, back), -112);  // no block is in use
  EXPECT_EQ(blob.ReadString(1, back), -113);
  EXPECT_EQ(blob.Empty(), -3);
  std::vector<TBlobBlockListItem> list;
  std::int32_t count = 0, freeHead = 0;
  EXPECT_LT(memo.CreateBlockList(list, count, freeHead), 0);
  EXPECT_FALSE(fs::exists(dir_ / "closed.tdbm"));
}

TEST_F(VuvBlobFileTest, DamagedChainsAreReportedNotFollowed) {
  // Memo: a 600-character text in blocks 1, 2, 3; blob: 1400 bytes in blocks 1, 2, 3 of 512.
  enum Op { read, length, rewrite };
  struct Case {
    const char* what;
    bool memo;
    std::size_t patchPos;
    std::int32_t patchValue;
    Op op;
    std::int32_t result;
  };
  // Position n * block size is the link of block n, and + 4 in a blob's first block is its length.
  // Link 4 is the smallest bad one, as block 3 is the last. Length 2000 is bad because the three
  // blocks hold at most 504 + 2 * 508 = 1520 bytes.
  const Case cases[] = {
      {"memo cycle read", true, 2 * 256, 1, read, -112},
      {"memo cycle length", true, 2 * 256, 1, length, -112},
      {"memo cycle free", true, 2 * 256, 1, rewrite, -112},
      {"memo link beyond the last block", true, 1 * 256, 4, read, -112},
      {"memo link beyond the last block, length", true, 1 * 256, 900, length, -112},
      {"memo link negative, free", true, 1 * 256, -7, rewrite, -112},
      {"blob cycle read", false, 2 * 512, 1, read, -113},
      {"blob cycle free", false, 2 * 512, 2, rewrite, -113},
      {"blob link beyond the last block", false, 1 * 512, 99, read, -113},
      {"blob size absurd, read", false, 1 * 512 + 4, 0x7FFFFFFF, read, -113},
      {"blob size absurd, length", false, 1 * 512 + 4, 2000, length, -113},
      {"blob size negative, length", false, 1 * 512 + 4, -5, length, -113},
      {"blob size negative, read", false, 1 * 512 + 4, -5, read, -113},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = c.memo ? "d.tdbm" : "d.tdbb";
    const AnsiString value = c.memo ? letters(600) : bytes(1400);
    {
      std::unique_ptr<TVuvBlockedBinaryFile> f;
      if (c.memo)
        f = newMemo(name);
      else
        f = newBlob(name, 512);
      ASSERT_EQ(f->WriteString(0, value), 1);
      ASSERT_EQ(f->LastBlock(), 3);
      f->Flush();
    }
    patchInt32(name, c.patchPos, c.patchValue);
    std::unique_ptr<TVuvBlockedBinaryFile> f;
    if (c.memo)
      f = reopen<TVuvMemoFile>(name);
    else
      f = reopen<TVuvBlobFile>(name);
    // Opening judges the header, not the chains, so the patch goes unnoticed until an operation
    // walks into it.
    ASSERT_FALSE(f->Damaged());
    std::int32_t result = 0;
    AnsiString back = "old";
    switch (c.op) {
      case read:
        result = f->ReadString(1, back);
        // On failure the caller gets an empty value, neither the old content nor the part read
        // before the fault.
        EXPECT_EQ(back, "");
        break;
      case length:
        result = c.memo ? static_cast<TVuvMemoFile&>(*f).CalcMemoLength(1) : static_cast<TVuvBlobFile&>(*f).CalcBlobLength(1);
        break;
      case rewrite:
        // The old chain must be freed before the new value is written, so the fault in it is what
        // the call reports.
        result = f->WriteString(1, "new");
        break;
    }
    EXPECT_EQ(result, c.result);
    EXPECT_TRUE(f->Damaged());
    // Once damage is found, even a new value that would not touch the bad chain is refused.
    EXPECT_EQ(f->WriteString(0, "more"), -113);
  }
}

// A header may state a last block far beyond the file's end (the block list reports such a
// file); a stored length is still judged by the blocks the file really holds, so a damaged
// length never makes a reader allocate for blocks that are not there.
TEST_F(VuvBlobFileTest, BlobLengthBeyondTheFileIsDamage) {
  enum Op { read, length };
  for (const Op op : {read, length}) {
    SCOPED_TRACE(op == read ? "read" : "length");
    {
      auto blob = newBlob("far.tdbb", 512);
      ASSERT_EQ(blob->WriteString(0, bytes(1400)), 1);  // blocks 1 to 3
      blob->Flush();
    }
    patchInt32("far.tdbb", 4, 0x0FFFFFF0);          // LastBlock
    patchInt32("far.tdbb", 1 * 512 + 4, 100000000);  // BlobSize of the value: 195,000 blocks
    auto blob = reopen<TVuvBlobFile>("far.tdbb");
    ASSERT_FALSE(blob->Damaged());
    AnsiString back = "old";
    EXPECT_EQ(op == read ? blob->ReadString(1, back) : blob->CalcBlobLength(1), -113);
    // CalcBlobLength is not given this buffer, so "old" is still in it for that operation.
    EXPECT_TRUE(back == "old" || back.empty());
    EXPECT_TRUE(blob->Damaged());
  }
}

TEST_F(VuvBlobFileTest, BrokenFreeListIsReportedOnReuse) {
  // Values in blocks 1, 2 and 3; freeing the first two gives the free list 2 -> 1 -> 4.
  struct Case {
    const char* what;
    std::int32_t link;  // the new link of free block 1
  };
  // 77 lies past the blocks of the file. Link 2 makes the list run 2, 1, 2 and so on, which would
  // hand out the same block twice.
  const Case cases[] = {{"link beyond the file's end", 77}, {"list runs into itself", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto memo = newMemo("f.tdbm");
      ASSERT_EQ(memo->WriteString(0, letters(10)), 1);
      ASSERT_EQ(memo->WriteString(0, letters(11)), 2);
      ASSERT_EQ(memo->WriteString(0, letters(12)), 3);
      memo->WriteString(1, "");
      memo->WriteString(2, "");
      ASSERT_EQ(freeList(*memo), (std::vector<std::int32_t>{2, 1}));
      memo->Flush();
    }
    patchInt32("f.tdbm", 256, c.link);
    auto memo = reopen<TVuvMemoFile>("f.tdbm");
    EXPECT_EQ(memo->Check(), -112);
    // Opened afresh, so the write below meets the broken list itself and does not depend on
    // anything Check noted in the object.
    memo = reopen<TVuvMemoFile>("f.tdbm");
    // The list gives blocks 2 and 1; the third block would have to come from the patched link, and
    // there the write fails.
    EXPECT_EQ(memo->WriteString(0, letters(600)), -113);  // three blocks wanted
    EXPECT_TRUE(memo->Damaged());
    AnsiString back;
    // Values already stored can still be read after the damage was found; only their own chain
    // matters.
    EXPECT_EQ(memo->ReadString(3, back), 0);
    EXPECT_EQ(back, letters(12));
  }
}

TEST_F(VuvBlobFileTest, FileReachingTheHighestBlockNumberRefusesMore) {
  // A sparse file whose free list starts just above the highest block number.
  const std::int64_t blocks = std::int64_t{TVuvBlockedBinaryFile::MaxBlockNo} + 1;
  {
    std::string header(256, '\0');
    ZazMemory::WriteInt32(header.data(), 0, TVuvBlockedBinaryFile::MaxBlockNo + 1);
    ZazMemory::WriteInt32(header.data(), 4, TVuvBlockedBinaryFile::MaxBlockNo);
    ZazMemory::WriteInt32(header.data(), 8, 256);
    writeFile("full.tdbm", header);
    // The length counts the header block too, hence MaxBlockNo + 1 blocks. Without it the header
    // would name blocks beyond the file, which counts as damage.
    fs::resize_file(dir_ / "full.tdbm", static_cast<std::uintmax_t>(blocks * 256));
  }
  auto memo = reopen<TVuvMemoFile>("full.tdbm");
  ASSERT_FALSE(memo->Damaged());
  // Running out of block numbers has its own code, -156, and is not damage: the counters keep
  // their values and the file stays usable.
  EXPECT_EQ(memo->WriteString(0, "one more"), -156);
  EXPECT_EQ(memo->NextBlock(), TVuvBlockedBinaryFile::MaxBlockNo + 1);
  EXPECT_EQ(memo->LastBlock(), TVuvBlockedBinaryFile::MaxBlockNo);
  EXPECT_FALSE(memo->Damaged());
}

TEST_F(VuvBlobFileTest, AFailedWriteGivesItsBlocksBack) {
  // Two free blocks at the top of the numbering, then the file would have to grow past it.
  const std::int32_t top = TVuvBlockedBinaryFile::MaxBlockNo;
  {
    std::string header(256, '\0');
    ZazMemory::WriteInt32(header.data(), 0, top - 1);
    ZazMemory::WriteInt32(header.data(), 4, top);
    ZazMemory::WriteInt32(header.data(), 8, 256);
    writeFile("top.tdbm", header);
    fs::resize_file(dir_ / "top.tdbm", static_cast<std::uintmax_t>((std::int64_t{top} + 1) * 256));
    std::fstream f(dir_ / "top.tdbm", std::ios::binary | std::ios::in | std::ios::out);
    // Block top - 1 links to top, and top links to top + 1, the number after the last block, which
    // ends the free list.
    const std::int32_t links[2] = {top, top + 1};
    // The position is computed in 64 bits, as the block number times 256 would not fit in 32.
    f.seekp(static_cast<std::streamoff>(std::int64_t{top - 1} * 256));
    f.write(reinterpret_cast<const char*>(&links[0]), 4);
    f.seekp(static_cast<std::streamoff>(std::int64_t{top} * 256));
    f.write(reinterpret_cast<const char*>(&links[1]), 4);
  }
  auto memo = reopen<TVuvMemoFile>("top.tdbm");
  ASSERT_FALSE(memo->Damaged());
  EXPECT_EQ(memo->WriteString(0, letters(600)), -156);  // needs three blocks
  // The two blocks already taken are back at the head of the free list and the last block is
  // unchanged, so a shorter value can use them.
  EXPECT_EQ(memo->NextBlock(), top - 1);
  EXPECT_EQ(memo->LastBlock(), top);
  EXPECT_EQ(memo->WriteString(0, letters(400)), top - 1);  // two blocks fit
  AnsiString back;
  EXPECT_EQ(memo->ReadString(top - 1, back), 0);
  EXPECT_EQ(back, letters(400));
}

// ---------------------------------------------------------------------------------------------
// Encryption

TEST_F(VuvBlobFileTest, EncipheredFilesHidePlainTextButNotTheHeader) {
  TVuvRijndaelEncryption aes(u"titkos jelszó");
  const AnsiString secret = "Ez egy titkos feljegyzés a nyilvántartásból, " + letters(300);
  const AnsiString data = "BINARY-SECRET-" + bytes(700);
  std::int32_t m, b;
  {
    auto memo = newMemo("e.tdbm", 6, &aes);
    auto blob = newBlob("e.tdbb", 512, 6, &aes);
    m = memo->WriteString(0, secret);
    b = blob->WriteString(0, data);
    memo->Flush();
    blob->Flush();
  }
  const std::string memoFile = fileBytes("e.tdbm"), blobFile = fileBytes("e.tdbb");
  EXPECT_EQ(memoFile.find("titkos"), std::string::npos);
  EXPECT_EQ(blobFile.find("BINARY-SECRET"), std::string::npos);
  // Header fields plain in block 0.
  EXPECT_EQ(int32At(memoFile, 0), 3);
  EXPECT_EQ(int32At(memoFile, 4), 2);
  EXPECT_EQ(int32At(memoFile, 8), 256);
  EXPECT_EQ(int32At(blobFile, 8), 512);
  // Every other block is the cipher of the whole plain block image.
  std::string plain(256, '\0');
  // The expected plain image: the link to block 2, then the first 252 bytes of the text,
  // enciphered as one 256-byte unit with the link included. The text has no line ends, so its
  // stored bytes equal the original.
  ZazMemory::WriteInt32(plain.data(), 0, 2);
  std::memcpy(plain.data() + 4, secret.data(), 252);
  TVuvRijndaelEncryption other(u"titkos jelszó");
  other.EncryptBlock(plain.data(), 256);
  EXPECT_EQ(memoFile.substr(static_cast<std::size_t>(m) * 256, 256), plain);
  std::string firstBlob(512, '\0');
  ZazMemory::WriteInt32(firstBlob.data(), 0, 2);
  ZazMemory::WriteInt32(firstBlob.data(), 4, static_cast<std::int32_t>(data.size()));
  // A blob's first block has its length after the link, so the data starts at byte 8 and 504 bytes
  // of it fit.
  std::memcpy(firstBlob.data() + 8, data.data(), 504);
  other.EncryptBlock(firstBlob.data(), 512);
  EXPECT_EQ(blobFile.substr(static_cast<std::size_t>(b) * 512, 512), firstBlob);

  auto memo = reopen<TVuvMemoFile>("e.tdbm", 6, &aes);
  auto blob = reopen<TVuvBlobFile>("e.tdbb", 6, &aes);
  AnsiString back;
  EXPECT_EQ(memo->ReadString(m, back), 0);
  EXPECT_EQ(back, secret);
  EXPECT_EQ(blob->ReadString(b, back), 0);
  EXPECT_EQ(back, data);
}

TEST_F(VuvBlobFileTest, AssignTakesCipherBlockSizeAndDamage) {
  TVuvFastEncryption cipher(4711);
  auto model = newBlob("model.tdbb", 2048, 6, &cipher);
  auto copy = std::make_unique<TVuvBlobFile>(storage("copy.tdbb"));
  // Must come before NewFile, which then creates the copy with the block size taken from the
  // model. The cipher is shared by pointer, not duplicated.
  copy->Assign(*model);
  EXPECT_EQ(copy->BlockSize(), 2048);
  EXPECT_EQ(copy->Encryption(), &cipher);
  ASSERT_EQ(copy->NewFile(), 0);
  const std::int32_t first = copy->WriteString(0, "PLAIN-WORDS " + bytes(3000));
  copy->Flush();
  copy.reset();
  EXPECT_EQ(fileBytes("copy.tdbb").find("PLAIN-WORDS"), std::string::npos);
  EXPECT_EQ(int32At(fileBytes("copy.tdbb"), 8), 2048);
  auto reader = reopen<TVuvBlobFile>("copy.tdbb", 6, &cipher);
  AnsiString back;
  EXPECT_EQ(reader->ReadString(first, back), 0);
  EXPECT_EQ(back, "PLAIN-WORDS " + bytes(3000));

  // A damaged file hands its damage on.
  std::string header(8192, '\0');
  ZazMemory::WriteInt32(header.data(), 0, 1);
  ZazMemory::WriteInt32(header.data(), 8, 70000);
  writeFile("bad.tdbb", header);
  auto bad = reopen<TVuvBlobFile>("bad.tdbb");
  ASSERT_TRUE(bad->Damaged());
  // The reader was sound until now; taking over the damage makes it refuse writes as well.
  reader->Assign(*bad);
  EXPECT_TRUE(reader->Damaged());
  EXPECT_EQ(reader->WriteString(0, "x"), -113);
}

// ---------------------------------------------------------------------------------------------
// Several processes

TEST_F(VuvBlobFileTest, UpdateSeesAValueAnotherProcessWrote) {
  std::int32_t mine;
  {
    auto created = newBlob("shared.tdbb", 512);
    mine = created->WriteString(0, bytes(300, 1));
    created->Flush();
  }
  auto blob = reopen<TVuvBlobFile>("shared.tdbb");  // shared from here on

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Assertions made in the child would not reach the parent's test result, so the exit code
    // carries the outcome: it stays 1 unless opening, writing and the expected block number 2 all
    // work out.
    int code = 1;
    {
      // The child builds its own file system and page manager, so its write goes through the file
      // and not through its copy of the parent's cache.
      ZazOSFileSystem fsys;
      fsys.SetBaseDirectory(rtl::fromUtf8(dir_.string()));
      TVuvPageManager manager;
      manager.RegisterClient(1, 1024);
      auto c = std::make_unique<TVuvClientStorage>(&manager, &fsys, 1);
      c->SetName(u"shared.tdbb");
      TVuvBlobFile other(std::move(c));
      other.SetVersion(6);
      if (other.Open(false, false) == 0 && other.WriteString(0, bytes(1500, 2)) == 2) {
        other.Flush();
        code = 0;
      }
      other.Close();
    }
    // _exit leaves the child without returning to the test runner, which would otherwise run
    // TearDown and delete the directory the parent still uses. The inner scope has already closed
    // the file.
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // The parent keeps its own view of the header until Update reads it again. The child's 1500
  // bytes took three blocks, 2 to 4, so the last block then moves from 1 to 4.
  EXPECT_EQ(blob->LastBlock(), 1);
  EXPECT_EQ(blob->Update(), 0);
  EXPECT_EQ(blob->LastBlock(), 4);
  AnsiString back;
  EXPECT_EQ(blob->ReadString(2, back), 0);
  EXPECT_EQ(back, bytes(1500, 2));
  EXPECT_EQ(blob->ReadString(mine, back), 0);
  EXPECT_EQ(back, bytes(300, 1));
}

}  // namespace
