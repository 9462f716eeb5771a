#pragma once
// Typed reads and writes at byte offsets of raw buffers (record and key buffers, pages,
// file headers). Every value is stored little-endian and without alignment, so every
// access copies the bytes. No operation checks its buffer: the caller guarantees that
// the buffer holds the bytes accessed.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/rtl/Guid.h"
#include "platform/rtl/RtlString.h"

class ZazMemory {
 public:
  ZazMemory() = delete;

  // The longest text a word-prefixed form holds: its 16-bit length reads as a signed value.
  static constexpr std::int32_t MaxWPLength = 32767;
  // The longest text a byte-prefixed form holds.
  static constexpr std::int32_t MaxBPLength = 255;

  // A new block of Size bytes, zero-filled when Init (raises std::bad_alloc when the
  // memory is exhausted; Size 0 gives nullptr).
  static void* AllocMemory(std::int32_t Size, bool Init);
  // Resizes the block, keeping its bytes; Size 0 frees it and sets Ptr to nullptr.
  static void ReallocMemory(void*& Ptr, std::int32_t Size);
  // Frees the block (the variable keeps its value).
  static void FreeMemory(void*& Ptr);

  // Copies Size bytes; the ranges may overlap.
  static void Copy(const void* SrcPtr, std::int32_t SrcOffset, void* DstPtr, std::int32_t DstOffset,
                   std::int32_t Size) {
    std::memmove(at(DstPtr, DstOffset), at(SrcPtr, SrcOffset), static_cast<std::size_t>(Size));
  }
  // Copies Size bytes of Source from SrcOffset to the start of DstPtr.
  static void Copy(std::span<const std::uint8_t> Source, std::int32_t SrcOffset, void* DstPtr,
                   std::int32_t Size) {
    std::memmove(DstPtr, Source.data() + SrcOffset, static_cast<std::size_t>(Size));
  }
  static void Fill(void* Ptr, std::int32_t Offset, std::int32_t Size, std::uint8_t Value) {
    std::memset(at(Ptr, Offset), Value, static_cast<std::size_t>(Size));
  }

  static std::int8_t ReadInt8(const void* Ptr, std::int32_t Offset) { return load<std::int8_t>(Ptr, Offset); }
  static std::uint8_t ReadUInt8(const void* Ptr, std::int32_t Offset) { return load<std::uint8_t>(Ptr, Offset); }
  static std::int16_t ReadInt16(const void* Ptr, std::int32_t Offset) { return load<std::int16_t>(Ptr, Offset); }
  static std::int32_t ReadInt32(const void* Ptr, std::int32_t Offset) { return load<std::int32_t>(Ptr, Offset); }
  static std::int64_t ReadInt64(const void* Ptr, std::int32_t Offset) { return load<std::int64_t>(Ptr, Offset); }
  static double ReadDouble(const void* Ptr, std::int32_t Offset) {
    return std::bit_cast<double>(load<std::uint64_t>(Ptr, Offset));
  }
  // The 48-bit real converted to a double (exact: every 48-bit real is a double).
  static double ReadReal48(const void* Ptr, std::int32_t Offset);
  static TGUID ReadGuid(const void* Ptr, std::int32_t Offset);

  static void WriteInt8(void* Ptr, std::int32_t Offset, std::int8_t Value) { store(Ptr, Offset, Value); }
  static void WriteUInt8(void* Ptr, std::int32_t Offset, std::uint8_t Value) { store(Ptr, Offset, Value); }
  static void WriteInt16(void* Ptr, std::int32_t Offset, std::int16_t Value) { store(Ptr, Offset, Value); }
  static void WriteInt32(void* Ptr, std::int32_t Offset, std::int32_t Value) { store(Ptr, Offset, Value); }
  static void WriteInt64(void* Ptr, std::int32_t Offset, std::int64_t Value) { store(Ptr, Offset, Value); }
  static void WriteDouble(void* Ptr, std::int32_t Offset, double Value) {
    store(Ptr, Offset, std::bit_cast<std::uint64_t>(Value));
  }
  // Stores the value rounded to the nearest 48-bit real. A value too small for the form
  // (below 2^-128 in magnitude) is stored as 0; one too large (2^127 and above), an
  // infinity or NaN raises EOverflow, since no 48-bit real holds it.
  static void WriteReal48(void* Ptr, std::int32_t Offset, double Value);
  static void WriteGuid(void* Ptr, std::int32_t Offset, const TGUID& Value);

  // A length byte L, then L 8-bit characters.
  static AnsiString ReadBPAnsiString(const void* Ptr, std::int32_t Offset);
  // A 16-bit length L read as signed (32768 and more read as empty), then L characters.
  static AnsiString ReadWPAnsiString(const void* Ptr, std::int32_t Offset);
  // A 16-bit count L read as signed (32768 and more read as empty), then L UTF-16 units.
  static String ReadWPWideString(const void* Ptr, std::int32_t Offset);
  // The characters up to the zero byte / zero code unit (Offset counts bytes).
  static AnsiString ReadZTAnsiString(const void* Ptr, std::int32_t Offset);
  static String ReadZTWideString(const void* Ptr, std::int32_t Offset);

  // Writes the length byte and L = min(length, MaxLen) characters; a negative MaxLen
  // means 255, and no MaxLen lets more than 255 characters through.
  static void WriteBPAnsiString(void* Ptr, std::int32_t Offset, std::string_view Value, std::int32_t MaxLen);
  // Writes the 16-bit length and L = min(length, MaxLen) characters; a negative MaxLen
  // means 32767, the most that reads back, and no MaxLen lets more through.
  static void WriteWPAnsiString(void* Ptr, std::int32_t Offset, std::string_view Value, std::int32_t MaxLen);
  // Writes the 16-bit count and L code units: the count cut to MaxLen when MaxLen is not
  // negative, and never beyond 32767, the most that reads back.
  static void WriteWPWideString(void* Ptr, std::int32_t Offset, std::u16string_view Value, std::int32_t MaxLen);
  // Writes min(MaxLen, length) characters and a terminator; a negative MaxLen writes all.
  static void WriteZTAnsiString(void* Ptr, std::int32_t Offset, std::string_view Value, std::int32_t MaxLen);
  static void WriteZTWideString(void* Ptr, std::int32_t Offset, std::u16string_view Value, std::int32_t MaxLen);

 private:
  static std::uint8_t* at(void* p, std::int32_t offset) { return static_cast<std::uint8_t*>(p) + offset; }
  static const std::uint8_t* at(const void* p, std::int32_t offset) {
    return static_cast<const std::uint8_t*>(p) + offset;
  }

  template <typename T>
  static T byteSwapped(T v) {
    if constexpr (std::endian::native == std::endian::little || sizeof(T) == 1) {
      return v;
    } else if constexpr (sizeof(T) == 2) {
      return static_cast<T>(__builtin_bswap16(static_cast<std::uint16_t>(v)));
    } else if constexpr (sizeof(T) == 4) {
      return static_cast<T>(__builtin_bswap32(static_cast<std::uint32_t>(v)));
    } else {
      return static_cast<T>(__builtin_bswap64(static_cast<std::uint64_t>(v)));
    }
  }

  template <typename T>
  static T load(const void* p, std::int32_t offset) {
    T v;
    std::memcpy(&v, at(p, offset), sizeof(T));
    return byteSwapped(v);
  }

  template <typename T>
  static void store(void* p, std::int32_t offset, T v) {
    v = byteSwapped(v);
    std::memcpy(at(p, offset), &v, sizeof(T));
  }
};
