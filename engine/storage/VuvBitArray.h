#pragma once
// A set of bit positions, one bit per record (bit i stands for record number i + 1 wherever
// record sets are converted). Bit i lives in byte i div 8 at position i mod 8, the least
// significant bit being position 0. The storage never shrinks, so it can hold more bytes than
// the length needs; the bits at and beyond Length (the padding) are never counted, inverted
// or filled. Not thread-safe: one owner creates, uses and frees an array.

#include <cstdint>
#include <memory>

using PBitArrayData = std::uint8_t*;

class TVuvBitArray {
 public:
  // Owned storage of (ALength + 7) div 8 zero bytes.
  explicit TVuvBitArray(std::int32_t ALength, bool AAutoGrow = false);
  // A view of caller-owned memory: ALength is the highest bit index, so the array has
  // ALength + 1 bits in (ALength + 8) div 8 bytes. It never grows and never frees AData.
  static std::unique_ptr<TVuvBitArray> CreateWrapper(std::int32_t ALength, PBitArrayData AData);
  // Same length and growth; a copy of a wrapper views the same memory, any other copy owns
  // new storage holding the source's bytes.
  static std::unique_ptr<TVuvBitArray> CreateCopy(const TVuvBitArray& Source);
  std::unique_ptr<TVuvBitArray> Clone() const { return CreateCopy(*this); }
  ~TVuvBitArray();

  TVuvBitArray(const TVuvBitArray&) = delete;
  TVuvBitArray& operator=(const TVuvBitArray&) = delete;

  std::int32_t Length() const { return FLength; }
  // Grows the storage (zero-filled) when the new length needs more bytes. Lowering the length
  // clears the bits beyond it, so that raising it again brings back no stale bits.
  void SetLength(std::int32_t Value);
  std::int32_t MaxBytes() const { return FByteCount; }
  bool AutoGrow() const { return FAutoGrow; }
  bool IsWrapper() const { return FWrapper; }
  PBitArrayData Data() const { return FData; }

  // True when the bit is set; false when its byte lies beyond the storage (a negative index
  // is taken as unsigned and so reads false).
  bool GetBit(std::int32_t Index) const;
  bool TestBit(std::int32_t Index) const { return GetBit(Index); }
  bool Bits(std::int32_t Index) const { return GetBit(Index); }
  // Grow when needed (see SetLength), then set or clear the bit. A non-growing array needs
  // Index < 8 x MaxBytes; an index beyond the storage is ignored instead of writing past it.
  void SetBit(std::int32_t Index) { AssignBit(Index, true); }
  void ResetBit(std::int32_t Index) { AssignBit(Index, false); }
  void AssignBit(std::int32_t Index, bool Value);

  // Every byte of the storage 0.
  void Clear();
  // Every bit below Length set, every bit beyond it clear.
  void Fill();
  // Every bit below Length complemented; the padding stays as it is.
  void InvertBits();
  // The number of set bits below Length.
  std::int32_t nBits() const;

  // Copies the first min(byte counts) bytes of SrcArray over DestArray; DestArray's further
  // bytes keep their values.
  static void AssignBitArray(TVuvBitArray& DestArray, const TVuvBitArray& SrcArray);
  // B1 := B1 op B2 byte by byte over B1's storage; a byte that B2's storage lacks counts as
  // 0, so AND clears and OR-NOT sets B1's bits there (OR-NOT only below B1's Length).
  static void AndBitArray(TVuvBitArray& B1, const TVuvBitArray& B2);
  static void OrBitArray(TVuvBitArray& B1, const TVuvBitArray& B2);
  static void AndNotBitArray(TVuvBitArray& B1, const TVuvBitArray& B2);
  static void OrNotBitArray(TVuvBitArray& B1, const TVuvBitArray& B2);

  // Saves a non-growing copy of this array in slot n mod 16 of the process-wide table,
  // freeing what the slot held.
  void ToSysBits(std::int32_t n) const;
  // Copies the array saved in slot n (0 to 15) into this one (AssignBitArray). An empty slot
  // or a number outside 0 to 15 raises EListError instead of reading nothing.
  void FromSysBits(std::int32_t n);

 private:
  TVuvBitArray() = default;
  void growFor(std::int32_t Index);
  // The mask of the bits of byte ByteIndex that lie below Length.
  std::uint8_t lengthMask(std::int32_t ByteIndex) const;

  bool FAutoGrow = false;
  std::int32_t FLength = 0;
  PBitArrayData FData = nullptr;
  std::int32_t FByteCount = 0;
  bool FWrapper = false;
  std::unique_ptr<std::uint8_t[]> FOwned;
};
