/*
 * Keeps a set of bits in a byte buffer that is either owned or borrowed from a caller. The byte
 * count bounds what is read and written, while the bit length decides which bits count; a mask per
 * byte settles the difference where the last bytes are only partly used. Setting or clearing a
 * single bit may first grow the array, but the operations on two arrays work byte by byte and
 * resize neither. A process-wide table of sixteen slots holds saved copies that can later be
 * loaded into another array.
 */
#include "engine/storage/VuvBitArray.h"

#include <array>
#include <bit>
#include <cstring>

#include "platform/rtl/SysUtils.h"

namespace {

// The saved bit arrays of ToSysBits and FromSysBits; empty at start, never freed before exit.
std::array<std::unique_ptr<TVuvBitArray>, 16>& sysBits() {
  // Built on the first call, so the table also exists for code that runs during static
  // initialisation. Nothing locks the slots themselves.
  static std::array<std::unique_ptr<TVuvBitArray>, 16> table;
  return table;
}

// Rounds up to whole bytes: 8 bits take 1 byte, 9 bits take 2. The sum is made in 64 bits because
// adding 7 to a length near INT32_MAX would overflow.
std::int32_t bytesFor(std::int32_t Length) {
  if (Length <= 0) return 0;
  return static_cast<std::int32_t>((static_cast<std::int64_t>(Length) + 7) / 8);
}

}  // namespace

TVuvBitArray::TVuvBitArray(std::int32_t ALength, bool AAutoGrow) : FAutoGrow(AAutoGrow) {
  FLength = ALength < 0 ? 0 : ALength;
  FByteCount = bytesFor(FLength);
  if (FByteCount > 0) {
    FOwned = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(FByteCount));  // zeroed
    FData = FOwned.get();
  }
}

std::unique_ptr<TVuvBitArray> TVuvBitArray::CreateWrapper(std::int32_t ALength, PBitArrayData AData) {
  std::unique_ptr<TVuvBitArray> result(new TVuvBitArray());
  result->FWrapper = true;
  result->FLength = ALength < 0 ? 0 : ALength + 1;
  // Room for ALength + 1 bits: a highest index of 15 gives 2 bytes, 16 gives 3.
  result->FByteCount = ALength < 0 ? 0 : static_cast<std::int32_t>((static_cast<std::int64_t>(ALength) + 8) / 8);
  result->FData = AData;
  return result;
}

std::unique_ptr<TVuvBitArray> TVuvBitArray::CreateCopy(const TVuvBitArray& Source) {
  std::unique_ptr<TVuvBitArray> result(new TVuvBitArray());
  result->FAutoGrow = Source.FAutoGrow;
  result->FLength = Source.FLength;
  result->FByteCount = Source.FByteCount;
  if (Source.FWrapper) {
    result->FWrapper = true;
    // Both arrays now use the same borrowed memory, so a bit changed through one shows in the
    // other.
    result->FData = Source.FData;
  } else if (Source.FByteCount > 0) {
    result->FOwned = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(Source.FByteCount));
    std::memcpy(result->FOwned.get(), Source.FData, static_cast<std::size_t>(Source.FByteCount));
    result->FData = result->FOwned.get();
  }
  return result;
}

TVuvBitArray::~TVuvBitArray() = default;

void TVuvBitArray::SetLength(std::int32_t Value) {
  if (Value < 0) Value = 0;
  const std::int32_t needed = bytesFor(Value);
  if (needed > FByteCount) {
    if (FWrapper) {
      // A view cannot be reallocated: its length stays within the caller's memory.
      Value = FByteCount * 8;
    } else {
      auto grown = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(needed));  // zeroed
      // The old bytes must be copied before FOwned is replaced, because FData still points into
      // the old buffer.
      if (FByteCount > 0) std::memcpy(grown.get(), FData, static_cast<std::size_t>(FByteCount));
      FOwned = std::move(grown);
      FData = FOwned.get();
      FByteCount = needed;
    }
  }
  // A view is left alone here: shortening it changes no byte of the caller's memory.
  if (Value < FLength && !FWrapper) {
    // Clear the bits from the new length to the end of the storage.
    const std::int32_t firstByte = Value / 8;
    if (firstByte < FByteCount) {
      // Shortening to 10 bits gives byte 1 and the mask 3, which keeps bits 8 and 9. A multiple of
      // 8 gives the mask 0 and clears the whole byte.
      FData[firstByte] &= static_cast<std::uint8_t>((1u << (Value % 8)) - 1u);
      std::memset(FData + firstByte + 1, 0, static_cast<std::size_t>(FByteCount - firstByte - 1));
    }
  }
  FLength = Value;
}

bool TVuvBitArray::GetBit(std::int32_t Index) const {
  const std::uint32_t byteIndex = static_cast<std::uint32_t>(Index) / 8;
  if (byteIndex >= static_cast<std::uint32_t>(FByteCount)) return false;
  return (FData[byteIndex] >> (static_cast<std::uint32_t>(Index) % 8)) & 1u;
}

// Doubles the length so that bits set in ascending order do not reallocate each time. From length
// 100, index 150 gives 200, while index 500 gives 501 because doubling is not enough.
void TVuvBitArray::growFor(std::int32_t Index) {
  if (Index < FLength || !FAutoGrow || FWrapper) return;
  std::int64_t newLength = static_cast<std::int64_t>(FLength) * 2;
  if (newLength <= Index) newLength = static_cast<std::int64_t>(Index) + 1;
  if (newLength > INT32_MAX) newLength = INT32_MAX;
  SetLength(static_cast<std::int32_t>(newLength));
}

void TVuvBitArray::AssignBit(std::int32_t Index, bool Value) {
  if (Index < 0) return;
  growFor(Index);
  const std::int32_t byteIndex = Index / 8;
  // The test is against the storage, not Length: with 10 bits in 2 bytes, index 12 is still
  // written, into the padding.
  if (byteIndex >= FByteCount) return;
  const auto bit = static_cast<std::uint8_t>(1u << (Index % 8));
  if (Value)
    FData[byteIndex] |= bit;
  else
    FData[byteIndex] &= static_cast<std::uint8_t>(~bit);
}

void TVuvBitArray::Clear() {
  if (FByteCount > 0) std::memset(FData, 0, static_cast<std::size_t>(FByteCount));
}

// With a length of 10, byte 0 gives 0xFF, byte 1 gives 3 and byte 2 gives 0.
std::uint8_t TVuvBitArray::lengthMask(std::int32_t ByteIndex) const {
  const std::int64_t firstBit = static_cast<std::int64_t>(ByteIndex) * 8;
  if (firstBit + 8 <= FLength) return 0xFF;
  if (firstBit >= FLength) return 0;
  return static_cast<std::uint8_t>((1u << (FLength - firstBit)) - 1u);
}

void TVuvBitArray::Fill() {
  for (std::int32_t i = 0; i < FByteCount; ++i) FData[i] = lengthMask(i);
}

void TVuvBitArray::InvertBits() {
  for (std::int32_t i = 0; i < FByteCount; ++i) FData[i] ^= lengthMask(i);
}

std::int32_t TVuvBitArray::nBits() const {
  std::int32_t count = 0;
  // The mask is needed because single-bit writes and byte-wise copies can leave set bits in the
  // padding.
  for (std::int32_t i = 0; i < FByteCount; ++i) count += std::popcount(static_cast<std::uint8_t>(FData[i] & lengthMask(i)));
  return count;
}

void TVuvBitArray::AssignBitArray(TVuvBitArray& DestArray, const TVuvBitArray& SrcArray) {
  const std::int32_t n = std::min(DestArray.FByteCount, SrcArray.FByteCount);
  // Two views may overlap in memory, which memmove allows and memcpy does not.
  if (n > 0 && DestArray.FData != SrcArray.FData) std::memmove(DestArray.FData, SrcArray.FData, static_cast<std::size_t>(n));
}

void TVuvBitArray::AndBitArray(TVuvBitArray& B1, const TVuvBitArray& B2) {
  for (std::int32_t i = 0; i < B1.FByteCount; ++i) B1.FData[i] &= i < B2.FByteCount ? B2.FData[i] : 0;
}

void TVuvBitArray::OrBitArray(TVuvBitArray& B1, const TVuvBitArray& B2) {
  const std::int32_t n = std::min(B1.FByteCount, B2.FByteCount);
  for (std::int32_t i = 0; i < n; ++i) B1.FData[i] |= B2.FData[i];
}

void TVuvBitArray::AndNotBitArray(TVuvBitArray& B1, const TVuvBitArray& B2) {
  const std::int32_t n = std::min(B1.FByteCount, B2.FByteCount);
  for (std::int32_t i = 0; i < n; ++i) B1.FData[i] &= static_cast<std::uint8_t>(~B2.FData[i]);
}

void TVuvBitArray::OrNotBitArray(TVuvBitArray& B1, const TVuvBitArray& B2) {
  for (std::int32_t i = 0; i < B1.FByteCount; ++i) {
    const std::uint8_t other = i < B2.FByteCount ? B2.FData[i] : 0;
    B1.FData[i] |= static_cast<std::uint8_t>(~other & B1.lengthMask(i));
  }
}

void TVuvBitArray::ToSysBits(std::int32_t n) const {
  // The remainder of a negative number is negative in C++, so 16 is added: -1 goes to slot 15.
  const std::int32_t slot = ((n % 16) + 16) % 16;
  auto saved = std::make_unique<TVuvBitArray>(FLength, false);
  AssignBitArray(*saved, *this);
  sysBits()[static_cast<std::size_t>(slot)] = std::move(saved);
}

void TVuvBitArray::FromSysBits(std::int32_t n) {
  if (n < 0 || n > 15 || !sysBits()[static_cast<std::size_t>(n)])
    throw EListError(u"No saved bit array in slot " + IntToStr(n));
  // Length stays as it was: loading 100 saved bits into an array of 3 bytes copies only those 3
  // bytes.
  AssignBitArray(*this, *sysBits()[static_cast<std::size_t>(n)]);
}
