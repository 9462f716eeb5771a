/*
 * Checks the growable bit set and the integer list with holes, and the conversions between them.
 * Bit set cases compare the logical side (Length, nBits) with the raw bytes behind Data(), because
 * the spare bits of the last byte must stay out of counts and fills. List cases look at a list
 * through two helpers: slots shows a hole as 0, while liveEntries has the list write out its
 * entries without the holes. Arrays saved with ToSysBits can be read back by another bit set, so
 * they are state outside the single object.
 */
#include "engine/storage/VuvBitArray.h"
#include "engine/storage/VuvBookmarkList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/rtl/SysUtils.h"

namespace {

std::vector<std::int32_t> liveEntries(const TVuvBookmarkList& list) {
  // Sized by Count, not Size: for the slots {4, 8, 0, 6} WriteTo fills three places.
  std::vector<std::int32_t> out(static_cast<std::size_t>(list.Count()));
  if (!out.empty()) list.WriteTo(out.data());
  return out;
}

std::vector<std::int32_t> slots(const TVuvBookmarkList& list) {
  std::vector<std::int32_t> out;
  for (std::int32_t i = 0; i < list.Size(); ++i) out.push_back(list.GetItem(i));
  return out;
}

TEST(VuvBitArray, FillSetsOnlyTheBitsBelowTheLength) {
  TVuvBitArray bits(10);
  EXPECT_EQ(bits.MaxBytes(), 2);
  bits.Fill();
  EXPECT_EQ(bits.Data()[0], 0xFF);
  // Ten bits are the eight of byte 0 and the two lowest of byte 1, hence 0x03.
  EXPECT_EQ(bits.Data()[1], 0x03);
  EXPECT_EQ(bits.nBits(), 10);
}

TEST(VuvBitArray, ReadsBeyondTheStorageAnswerFalse) {
  TVuvBitArray bits(10);
  bits.Fill();
  EXPECT_TRUE(bits.TestBit(9));
  EXPECT_FALSE(bits.TestBit(16));
  EXPECT_FALSE(bits.TestBit(-1));
}

TEST(VuvBitArray, GrowingArrayDoublesOrReachesTheIndex) {
  TVuvBitArray bits(10, true);
  bits.SetBit(15);
  // Doubling 10 to 20 already covers index 15, and 20 bits take 3 bytes. For index 100 below,
  // doubling gives 40, which is too short, so the length becomes 100 + 1.
  EXPECT_EQ(bits.Length(), 20);
  EXPECT_EQ(bits.MaxBytes(), 3);
  EXPECT_TRUE(bits.GetBit(15));
  bits.SetBit(100);
  EXPECT_EQ(bits.Length(), 101);
  EXPECT_EQ(bits.MaxBytes(), 13);
  EXPECT_TRUE(bits.GetBit(100));
  EXPECT_TRUE(bits.GetBit(15));
  EXPECT_EQ(bits.nBits(), 2);
}

TEST(VuvBitArray, NonGrowingArrayKeepsItsLength) {
  TVuvBitArray bits(10);
  bits.SetBit(12);  // within the storage: allowed, a padding bit
  bits.SetBit(40);  // beyond the storage: ignored
  EXPECT_EQ(bits.Length(), 10);
  EXPECT_EQ(bits.MaxBytes(), 2);
  EXPECT_FALSE(bits.GetBit(40));
  EXPECT_EQ(bits.nBits(), 0);  // the padding bit is not a member of the set
}

// Inverting and counting concern the bits below the length only: the padding of the last
// byte is neither turned on nor counted.
TEST(VuvBitArray, InvertAndCountIgnoreThePadding) {
  TVuvBitArray bits(10);
  bits.InvertBits();
  EXPECT_EQ(bits.nBits(), 10);
  EXPECT_EQ(bits.Data()[1], 0x03);
  bits.InvertBits();
  EXPECT_EQ(bits.nBits(), 0);
}

TEST(VuvBitArray, LoweringTheLengthForgetsTheBitsBeyondIt) {
  TVuvBitArray bits(24);
  bits.Fill();
  bits.SetLength(10);
  EXPECT_EQ(bits.MaxBytes(), 3);  // the storage never shrinks
  EXPECT_EQ(bits.nBits(), 10);
  // Raising the length again brings bits 10 to 23 back into view; the count of 10 proves that they
  // were cleared, not just hidden.
  bits.SetLength(24);
  EXPECT_EQ(bits.nBits(), 10);
  EXPECT_FALSE(bits.GetBit(20));
}

TEST(VuvBitArray, WrapperViewsCallerMemory) {
  std::vector<std::uint8_t> data(13, 0);
  // Bit 99 lies in byte 12 (99 / 8) at position 3 (99 % 8), mask 0x08. CreateWrapper takes the
  // highest index, so 99 gives a length of 100.
  data[12] = 0x08;
  {
    auto view = TVuvBitArray::CreateWrapper(99, data.data());
    EXPECT_EQ(view->Length(), 100);
    EXPECT_EQ(view->MaxBytes(), 13);
    EXPECT_TRUE(view->GetBit(99));
    view->SetBit(0);
    // Cloning a wrapper yields another view of the same bytes, unlike CreateCopy, whose result has
    // its own.
    auto copy = view->Clone();
    EXPECT_TRUE(copy->IsWrapper());
    EXPECT_EQ(copy->Data(), data.data());
  }
  EXPECT_EQ(data[0], 0x01);  // written through, and still alive after the views are gone
}

TEST(VuvBitArray, CopyOwnsItsBytes) {
  TVuvBitArray bits(20, true);
  bits.SetBit(3);
  auto copy = TVuvBitArray::CreateCopy(bits);
  bits.ResetBit(3);
  EXPECT_TRUE(copy->GetBit(3));
  EXPECT_TRUE(copy->AutoGrow());
  EXPECT_EQ(copy->Length(), 20);
}

struct BinaryCase {
  const char* name;
  void (*op)(TVuvBitArray&, const TVuvBitArray&);
  std::uint8_t common;  // B1 byte 0 after the operation: 0b1100 op 0b1010
  std::uint8_t beyond;  // B1 byte 1 (0b0101 before), where B2 has no storage
};

// B1 has 16 bits, B2 only 8: the byte B2 lacks counts as 0.
TEST(VuvBitArray, BinaryOperationsTreatMissingBytesAsZero) {
  // The complement covers the whole byte: ~0b1010 is 0b11110101, so "or not" gives 0b1100 |
  // 0b11110101 = 0b11111101. The byte B2 lacks counts as 0 and complements to 0xFF.
  const BinaryCase cases[] = {
      {"and", TVuvBitArray::AndBitArray, 0b1000, 0x00},
      {"or", TVuvBitArray::OrBitArray, 0b1110, 0b0101},
      {"and not", TVuvBitArray::AndNotBitArray, 0b0100, 0b0101},
      {"or not", TVuvBitArray::OrNotBitArray, 0b11111101, 0xFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TVuvBitArray b1(16);
    TVuvBitArray b2(8);
    b1.Data()[0] = 0b1100;
    b1.Data()[1] = 0b0101;
    b2.Data()[0] = 0b1010;
    c.op(b1, b2);
    EXPECT_EQ(b1.Data()[0], c.common);
    EXPECT_EQ(b1.Data()[1], c.beyond);
  }
}

TEST(VuvBitArray, OrNotSetsNoPaddingBits) {
  TVuvBitArray b1(10);
  TVuvBitArray b2(3);
  TVuvBitArray::OrNotBitArray(b1, b2);
  EXPECT_EQ(b1.Data()[0], 0xFF);
  EXPECT_EQ(b1.Data()[1], 0x03);
  EXPECT_EQ(b1.nBits(), 10);
}

TEST(VuvBitArray, AssignCopiesTheCommonBytes) {
  TVuvBitArray dest(24);
  dest.Fill();
  TVuvBitArray src(8);
  src.SetBit(1);
  // Byte 0 is the one both sides have. Byte 1 keeps 0xFF, so a byte the source lacks is left alone
  // here, not taken as zero as in the binary operations.
  TVuvBitArray::AssignBitArray(dest, src);
  EXPECT_EQ(dest.Data()[0], 0x02);
  EXPECT_EQ(dest.Data()[1], 0xFF);
}

TEST(VuvBitArray, SysBitsSaveAndRestore) {
  TVuvBitArray bits(12);
  bits.SetBit(11);
  bits.ToSysBits(19);  // slot 3
  bits.Clear();
  bits.SetBit(11);
  bits.SetBit(0);
  bits.ToSysBits(3);  // replaces the saved array
  TVuvBitArray other(12);
  other.FromSysBits(3);
  EXPECT_TRUE(other.GetBit(0));
  EXPECT_TRUE(other.GetBit(11));
  EXPECT_EQ(other.nBits(), 2);
  EXPECT_THROW(other.FromSysBits(16), EListError);
  // Saved slots are shared between objects, so this holds only while no other test in the same
  // process saves into slot 14.
  EXPECT_THROW(other.FromSysBits(14), EListError);  // never filled
}

TEST(VuvBookmarkList, FirstStorageIsAlways1024SlotsAndDoubles) {
  TVuvBookmarkList list(5000);
  // No storage until the first slot is written.
  EXPECT_EQ(list.Capacity(), 0);
  EXPECT_EQ(list.Find(1), -1);
  EXPECT_EQ(list.FindFirst(), -1);
  list.Compress();
  list.Sort();
  EXPECT_EQ(list.Capacity(), 0);
  for (int i = 1; i <= 1024; ++i) list.Append(i);
  EXPECT_EQ(list.Capacity(), 1024);
  list.Append(1025);
  EXPECT_EQ(list.Capacity(), 2048);
  EXPECT_EQ(list.GetItem(1024), 1025);
  EXPECT_EQ(list.GetItem(0), 1);
  // With storage in place the requested capacity is taken exactly; a request made before the first
  // write gives way to 1024 slots.
  list.SetCapacity(3000);
  EXPECT_EQ(list.Capacity(), 3000);
  list.Shrink();
  EXPECT_EQ(list.Capacity(), 1025);
  EXPECT_EQ(list.GetItem(1024), 1025);
}

TEST(VuvBookmarkList, AListWithoutStorageTakesItsFirst1024SlotsAtItsFirstWrite) {
  // Each row: the first write (append, insert, or storage asked for first), the capacity then.
  enum class First { Append, Insert, Capacity3000, Capacity10 };
  for (First f : {First::Append, First::Insert, First::Capacity3000, First::Capacity10}) {
    TVuvBookmarkList list(7);
    if (f == First::Capacity3000) list.SetCapacity(3000);
    if (f == First::Capacity10) list.SetCapacity(10);
    if (f == First::Insert) list.InsertAt(0, 1);
    else list.Append(1);
    EXPECT_EQ(list.Capacity(), 1024);
    for (int i = 2; i <= 1500; ++i) list.InsertAt(0, i);
    EXPECT_EQ(list.Count(), 1500);
    EXPECT_EQ(list.GetItem(0), 1500);
    EXPECT_EQ(list.GetItem(1499), 1);
    EXPECT_EQ(list.Capacity(), 2048);
  }
  TVuvBookmarkList empty;
  empty.Shrink();
  EXPECT_EQ(empty.Capacity(), 0);
  TVuvBookmarkList copy;
  copy.CopyFrom(empty);
  EXPECT_EQ(copy.Count(), 0);
}

TEST(VuvBookmarkList, DeletionLeavesHolesAndTrimsTheTail) {
  TVuvBookmarkList list;
  for (int r : {5, 7, 9}) list.Append(r);
  list.DeleteAt(1);
  EXPECT_EQ(slots(list), (std::vector<std::int32_t>{5, 0, 9}));
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Size(), 3);
  // 9 sits in slot 2 but is the second live entry, so its zero-based sequence is 1.
  EXPECT_EQ(list.FindSequence(9), 1);
  EXPECT_EQ(list.Find(0), -1);
  EXPECT_EQ(list.FindNext(0), 2);
  EXPECT_EQ(list.FindPrev(2), 0);
  list.DeleteAt(1);  // a hole: ignored
  EXPECT_EQ(list.Count(), 2);
  // Removing the last entry also trims the hole before it: {5, 0, 9} without its middle entry
  // becomes {5}, and Size drops from 3 to 1.
  list.DeleteAt(2);
  EXPECT_EQ(list.Size(), 1);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.FindLast(), 0);
  list.DeleteAt(5);
  list.DeleteAt(-1);
  EXPECT_EQ(list.Count(), 1);
}

TEST(VuvBookmarkList, FlipInsertCompressSort) {
  TVuvBookmarkList list;
  for (int r : {8, 3, 6}) list.Flip(r);
  list.Flip(3);  // present: removed
  list.InsertAt(0, 4);
  EXPECT_EQ(slots(list), (std::vector<std::int32_t>{4, 8, 0, 6}));
  EXPECT_EQ(liveEntries(list), (std::vector<std::int32_t>{4, 8, 6}));
  list.Compress();
  EXPECT_EQ(slots(list), (std::vector<std::int32_t>{4, 8, 6}));
  // Delete takes a value, not a slot. The hole it leaves is gone after Sort, which orders just the
  // live entries.
  list.Delete(4);
  list.Append(1);
  list.Sort();
  EXPECT_EQ(slots(list), (std::vector<std::int32_t>{1, 6, 8}));
  EXPECT_EQ(list.FindFirst(), 0);
}

TEST(VuvBookmarkList, ConversionsWithBitArrays) {
  TVuvBitArray bits(6);
  bits.SetBit(0);
  bits.SetBit(2);
  TVuvBookmarkList list;
  list.CopyFromBitArray(bits);
  EXPECT_EQ(slots(list), (std::vector<std::int32_t>{1, 3}));

  TVuvBookmarkList other;
  for (int r : {3, 2, 1, 9}) other.Append(r);
  // Bit n stands for entry n + 1, so bits 0 and 2 keep 1 and 3. Entry 2 meets a clear bit, and 9
  // asks for bit 8, beyond the single byte of storage.
  other.IntersectWithBitArray(bits);
  EXPECT_EQ(other.Count(), 2);
  EXPECT_EQ(liveEntries(other), (std::vector<std::int32_t>{3, 1}));

  TVuvBookmarkList copy;
  copy.Append(77);
  copy.CopyFrom(other);
  EXPECT_EQ(slots(copy), (std::vector<std::int32_t>{3, 1}));
}

}  // namespace
