/*
 * Pins down the byte layout that the memory accessors read and write, since stored data depends on
 * it. Most tests write a value at an offset, compare the raw bytes with a literal list, then read
 * the value back; a round trip alone would miss a writer and reader that are wrong in the same
 * way. The rest cover length limits of the string forms, range errors of the 48-bit real, and
 * block allocation, copying and filling.
 */
#include "engine/storage/ZazMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/rtl/SysUtils.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Pairs a value with the bytes expected in memory, lowest address first; the length of the list is
// the width being tested.
template <typename T>
struct IntCase {
  T value;
  Bytes stored;
};

// Every integer width, both signs and the extremes, at an odd offset.
TEST(ZazMemory, IntegersRoundTripLittleEndianAtAnyOffset) {
  // Offset 3 is a multiple of neither 2, 4 nor 8, so the wider accesses are not aligned to their
  // size relative to the buffer. The 0xCC filler in front exposes a write that starts too early.
  const int offset = 3;
  Bytes buf(offset + 8, 0xCC);
  for (const auto& c : std::vector<IntCase<std::int8_t>>{{0, {0}}, {-1, {0xFF}}, {127, {0x7F}}, {-128, {0x80}}}) {
    ZazMemory::WriteInt8(buf.data(), offset, c.value);
    EXPECT_EQ(Bytes(buf.begin() + offset, buf.begin() + offset + 1), c.stored);
    EXPECT_EQ(ZazMemory::ReadInt8(buf.data(), offset), c.value);
  }
  ZazMemory::WriteUInt8(buf.data(), offset, 200);
  EXPECT_EQ(ZazMemory::ReadUInt8(buf.data(), offset), 200);
  // The same byte read as signed: 200 - 256 = -56.
  EXPECT_EQ(ZazMemory::ReadInt8(buf.data(), offset), -56);
  for (const auto& c : std::vector<IntCase<std::int16_t>>{
           {0x1234, {0x34, 0x12}}, {-2, {0xFE, 0xFF}}, {32767, {0xFF, 0x7F}}, {-32768, {0x00, 0x80}}}) {
    ZazMemory::WriteInt16(buf.data(), offset, c.value);
    EXPECT_EQ(Bytes(buf.begin() + offset, buf.begin() + offset + 2), c.stored);
    EXPECT_EQ(ZazMemory::ReadInt16(buf.data(), offset), c.value);
  }
  for (const auto& c : std::vector<IntCase<std::int32_t>>{{-2, {0xFE, 0xFF, 0xFF, 0xFF}},
                                                           {0x12345678, {0x78, 0x56, 0x34, 0x12}},
                                                           {INT32_MIN, {0, 0, 0, 0x80}},
                                                           {INT32_MAX, {0xFF, 0xFF, 0xFF, 0x7F}}}) {
    ZazMemory::WriteInt32(buf.data(), offset, c.value);
    EXPECT_EQ(Bytes(buf.begin() + offset, buf.begin() + offset + 4), c.stored);
    EXPECT_EQ(ZazMemory::ReadInt32(buf.data(), offset), c.value);
  }
  for (const auto& c : std::vector<IntCase<std::int64_t>>{
           {-2, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
           {0x0102030405060708, {8, 7, 6, 5, 4, 3, 2, 1}},
           {INT64_MIN, {0, 0, 0, 0, 0, 0, 0, 0x80}}}) {
    ZazMemory::WriteInt64(buf.data(), offset, c.value);
    EXPECT_EQ(Bytes(buf.begin() + offset, buf.begin() + offset + 8), c.stored);
    EXPECT_EQ(ZazMemory::ReadInt64(buf.data(), offset), c.value);
  }
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + offset), Bytes(offset, 0xCC)) << "bytes before the offset untouched";
}

TEST(ZazMemory, DoubleIsLittleEndianBinary64) {
  Bytes buf(9);
  ZazMemory::WriteDouble(buf.data(), 1, 1.0);
  EXPECT_EQ(Bytes(buf.begin() + 1, buf.end()), (Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  for (double v : {0.0, -0.0, 3.141592653589793, -1e300, std::numeric_limits<double>::denorm_min()}) {
    ZazMemory::WriteDouble(buf.data(), 1, v);
    // Compared as bits because 0.0 == -0.0 holds for doubles, so a lost sign would go unnoticed.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(ZazMemory::ReadDouble(buf.data(), 1)), std::bit_cast<std::uint64_t>(v));
  }
}

struct Real48Case {
  double value;
  Bytes stored;
};

TEST(ZazMemory, Real48StoredFormAndRoundTrip) {
  // Exponent byte biased by 129, 39-bit fraction, sign in the top bit of byte 5.
  const Real48Case cases[] = {
      {0.0, {0, 0, 0, 0, 0, 0}},
      {1.0, {0x81, 0, 0, 0, 0, 0}},
      {-1.0, {0x81, 0, 0, 0, 0, 0x80}},
      {2.0, {0x82, 0, 0, 0, 0, 0}},
      {0.5, {0x80, 0, 0, 0, 0, 0}},
      {1.5, {0x81, 0, 0, 0, 0, 0x40}},
      {-10.0, {0x84, 0, 0, 0, 0, 0xA0}},
  };
  Bytes buf(7);
  for (const Real48Case& c : cases) {
    ZazMemory::WriteReal48(buf.data(), 1, c.value);
    EXPECT_EQ(Bytes(buf.begin() + 1, buf.end()), c.stored) << c.value;
    EXPECT_EQ(ZazMemory::ReadReal48(buf.data(), 1), c.value);
  }
  // Values with more precision than 39 bits come back to within the form's precision.
  for (double v : {3.141592653589793, -123456.789, 1e30, -1e-30, 0.1}) {
    ZazMemory::WriteReal48(buf.data(), 0, v);
    // One unit in the last of the 39 fraction bits is at most |v| * 2^-39, so the tolerance grows
    // with the value and accepts rounding as well as cutting off.
    EXPECT_NEAR(ZazMemory::ReadReal48(buf.data(), 0), v, std::fabs(v) * std::ldexp(1.0, -39)) << v;
  }
  // Six zero bytes are 0; a value below the smallest real is stored as 0.
  EXPECT_EQ(ZazMemory::ReadReal48(Bytes(6, 0).data(), 0), 0.0);
  // The smallest exponent byte above zero stands for 2^-128, about 2.9e-39, so 1e-60 is far below
  // the range. Underflow is silent, unlike the overflow that follows.
  ZazMemory::WriteReal48(buf.data(), 0, 1e-60);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 6), Bytes(6, 0));
  // A value no 48-bit real holds is an overflow, not a wrong number.
  EXPECT_THROW(ZazMemory::WriteReal48(buf.data(), 0, 1e60), EOverflow);
  EXPECT_THROW(ZazMemory::WriteReal48(buf.data(), 0, std::numeric_limits<double>::infinity()), EOverflow);
}

// The first three fields are integers and appear low byte first, while the last eight bytes keep
// their order. This is the struct's own memory image, so the expected list holds on a
// little-endian machine.
TEST(ZazMemory, GuidIsCopiedInMemoryOrder) {
  const TGUID g{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  Bytes buf(17);
  ZazMemory::WriteGuid(buf.data(), 1, g);
  EXPECT_EQ(Bytes(buf.begin() + 1, buf.end()), (Bytes{4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(ZazMemory::ReadGuid(buf.data(), 1), g);
}

TEST(ZazMemory, ByteAndWordPrefixedStrings) {
  // Room for the prefix and all 40000 two-byte characters, so a writer that ignored its limit
  // would fail a check instead of running past the buffer.
  Bytes buf(2 + 2 * 40000, 0xCC);
  const std::string long300(300, 'x');
  // A limit of -1 means the whole string, still capped by what the prefix can hold: 300 characters
  // become 255. A smaller limit, such as 4 below, cuts the text further.
  ZazMemory::WriteBPAnsiString(buf.data(), 0, long300, -1);
  EXPECT_EQ(buf[0], 255);
  EXPECT_EQ(ZazMemory::ReadBPAnsiString(buf.data(), 0), std::string(255, 'x'));
  ZazMemory::WriteBPAnsiString(buf.data(), 0, "abcdef", 4);
  EXPECT_EQ(ZazMemory::ReadBPAnsiString(buf.data(), 0), "abcd");

  // The word-prefixed writers stop at 32767 characters, the most that reads back.
  const std::string long40k(40000, 'y');
  ZazMemory::WriteWPAnsiString(buf.data(), 0, long40k, -1);
  EXPECT_EQ(ZazMemory::ReadInt16(buf.data(), 0), 32767);
  EXPECT_EQ(ZazMemory::ReadWPAnsiString(buf.data(), 0), std::string(32767, 'y'));
  ZazMemory::WriteWPAnsiString(buf.data(), 0, long40k, 65535);
  EXPECT_EQ(ZazMemory::ReadWPAnsiString(buf.data(), 0).size(), 32767u);
  ZazMemory::WriteWPWideString(buf.data(), 0, String(40000, u'ő'), -1);
  EXPECT_EQ(ZazMemory::ReadWPWideString(buf.data(), 0), String(32767, u'ő'));
  ZazMemory::WriteWPWideString(buf.data(), 0, u"Kőrös", 3);
  // The prefix counts characters and not bytes: 3 is stored for 6 bytes of text. The letter ő is
  // U+0151, hence 0x51, 0x01.
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 8), (Bytes{3, 0, 'K', 0, 0x51, 0x01, 'r', 0}));
  EXPECT_EQ(ZazMemory::ReadWPWideString(buf.data(), 0), u"Kőr");
  ZazMemory::WriteWPWideString(buf.data(), 0, u"", -1);
  EXPECT_EQ(ZazMemory::ReadInt16(buf.data(), 0), 0);
  EXPECT_EQ(ZazMemory::ReadWPWideString(buf.data(), 0), u"");
  // A stored length of 32768 or more reads as empty.
  ZazMemory::WriteInt16(buf.data(), 0, -32768);
  EXPECT_EQ(ZazMemory::ReadWPAnsiString(buf.data(), 0), "");
  EXPECT_EQ(ZazMemory::ReadWPWideString(buf.data(), 0), u"");
}

TEST(ZazMemory, ZeroTerminatedStrings) {
  Bytes buf(20, 0xCC);
  // The limit counts characters without the terminator, so a limit of 3 writes 4 bytes and the
  // buffer needs room for one more. In the wide form the terminator takes two bytes, and a limit
  // of 0 writes the terminator alone.
  ZazMemory::WriteZTAnsiString(buf.data(), 1, "abcdef", 3);
  EXPECT_EQ(Bytes(buf.begin() + 1, buf.begin() + 5), (Bytes{'a', 'b', 'c', 0}));
  EXPECT_EQ(ZazMemory::ReadZTAnsiString(buf.data(), 1), "abc");
  ZazMemory::WriteZTWideString(buf.data(), 2, u"űx", -1);
  EXPECT_EQ(Bytes(buf.begin() + 2, buf.begin() + 8), (Bytes{0x71, 0x01, 'x', 0, 0, 0}));
  EXPECT_EQ(ZazMemory::ReadZTWideString(buf.data(), 2), u"űx");
  ZazMemory::WriteZTWideString(buf.data(), 2, u"abc", 0);
  EXPECT_EQ(ZazMemory::ReadZTWideString(buf.data(), 2), u"");
}

TEST(ZazMemory, BlocksCopiesAndFills) {
  void* p = ZazMemory::AllocMemory(16, true);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(ZazMemory::ReadInt64(p, 8), 0);
  ZazMemory::WriteInt64(p, 0, 0x0102030405060708);
  // The pointer is passed by reference because the block may move; other copies of the old address
  // are invalid afterwards. The old content survives the growth.
  ZazMemory::ReallocMemory(p, 4096);
  EXPECT_EQ(ZazMemory::ReadInt64(p, 0), 0x0102030405060708);
  // Overlapping copy moves the bytes as if through a temporary.
  ZazMemory::Copy(p, 0, p, 2, 8);
  EXPECT_EQ(ZazMemory::ReadInt16(p, 0), 0x0708);
  EXPECT_EQ(ZazMemory::ReadInt64(p, 2), 0x0102030405060708);
  ZazMemory::Fill(p, 1, 3, 0xAB);
  EXPECT_EQ(ZazMemory::ReadInt32(p, 0), static_cast<std::int32_t>(0xABABAB08));
  const Bytes source{1, 2, 3, 4, 5};
  // Takes 3 bytes from index 2 of the vector, that is 3, 4 and 5, to the start of the block; byte
  // 3 keeps the 0xAB of the fill, giving 0xAB050403.
  ZazMemory::Copy(source, 2, p, 3);
  EXPECT_EQ(ZazMemory::ReadInt32(p, 0), static_cast<std::int32_t>(0xAB050403));
  // Resizing to 0 releases the block and sets the pointer to null, so no FreeMemory follows for p.
  ZazMemory::ReallocMemory(p, 0);
  EXPECT_EQ(p, nullptr);
  void* q = ZazMemory::AllocMemory(8, false);
  ZazMemory::FreeMemory(q);
}

}  // namespace
