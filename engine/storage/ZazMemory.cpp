/*
 * Allocates raw blocks and converts between byte buffers and numbers, GUIDs and strings. The
 * conversions go through load and store, or through a plain byte copy at the offset, so an odd
 * offset works as well as an aligned one. The string forms mark their end either by a length in
 * front or by a zero behind; cutLength settles that length for the writers that store one.
 */
#include "engine/storage/ZazMemory.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "platform/rtl/SysUtils.h"

void* ZazMemory::AllocMemory(std::int32_t Size, bool Init) {
  if (Size <= 0) return nullptr;
  void* p = Init ? std::calloc(static_cast<std::size_t>(Size), 1) : std::malloc(static_cast<std::size_t>(Size));
  if (!p) throw std::bad_alloc();
  return p;
}

// The result of realloc goes to a local first: when it fails, Ptr still names the old, intact
// block, which the caller must still free. Bytes added by growth are not cleared.
void ZazMemory::ReallocMemory(void*& Ptr, std::int32_t Size) {
  if (Size <= 0) {
    std::free(Ptr);
    Ptr = nullptr;
    return;
  }
  void* p = std::realloc(Ptr, static_cast<std::size_t>(Size));
  if (!p) throw std::bad_alloc();
  Ptr = p;
}

void ZazMemory::FreeMemory(void*& Ptr) { std::free(Ptr); }

// The 48-bit real: byte 0 the exponent biased by 129 (0 = the value 0), bytes 1 to 5 a
// 40-bit little-endian word holding the 39-bit fraction below an implicit leading 1 and
// the sign in its top bit.
double ZazMemory::ReadReal48(const void* Ptr, std::int32_t Offset) {
  const std::uint8_t* p = at(Ptr, Offset);
  if (p[0] == 0) return 0.0;
  std::uint64_t word = 0;
  for (int i = 5; i >= 1; --i) word = (word << 8) | p[i];
  const std::uint64_t sign = word >> 39;
  const std::uint64_t fraction = word & ((std::uint64_t{1} << 39) - 1);
  // Moves the exponent bias from 129 to the double's 1023: byte 129 gives 1023, the exponent of
  // 1.0. Byte 1 wraps below zero in unsigned arithmetic, but adding 1023 brings it back to 895.
  const std::uint64_t exponent = static_cast<std::uint64_t>(p[0]) - 129 + 1023;
  return std::bit_cast<double>((sign << 63) | (exponent << 52) | (fraction << 13));
}

// Works on the bits of the double. For -2.5 the sign is 1, the exponent 1024 becomes 130 and the
// fraction is a quarter of 2^39, so byte 0 is 0x82, bytes 1 to 4 are 0 and byte 5 is 0xA0. Both
// overflow checks come before the buffer is touched.
void ZazMemory::WriteReal48(void* Ptr, std::int32_t Offset, double Value) {
  std::uint8_t* p = at(Ptr, Offset);
  if (!std::isfinite(Value)) throw EOverflow(u"Floating point overflow");
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(Value);
  const std::uint64_t sign = bits >> 63;
  const int doubleExponent = static_cast<int>((bits >> 52) & 0x7FF);
  if (doubleExponent == 0) {  // zero or subnormal: far below the smallest 48-bit real
    std::fill(p, p + 6, 0);
    return;
  }
  int exponent = doubleExponent - 1023 + 129;
  // Round the 52-bit fraction to 39 bits, ties to even; a carry bumps the exponent.
  const std::uint64_t fraction52 = bits & ((std::uint64_t{1} << 52) - 1);
  std::uint64_t fraction = fraction52 >> 13;
  const std::uint64_t rest = fraction52 & 0x1FFF;
  // The 13 dropped bits are exactly half a unit at 0x1000: there an odd 5 goes up to 6 and an even
  // 4 stays.
  if (rest > 0x1000 || (rest == 0x1000 && (fraction & 1))) ++fraction;
  if (fraction >> 39) {
    fraction = 0;
    ++exponent;
  }
  // Tested after the rounding, so a value just under 2^-128 that rounds up to it is kept.
  if (exponent <= 0) {
    std::fill(p, p + 6, 0);
    return;
  }
  if (exponent > 255) throw EOverflow(u"Floating point overflow");
  const std::uint64_t word = (sign << 39) | fraction;
  p[0] = static_cast<std::uint8_t>(exponent);
  for (int i = 1; i <= 5; ++i) p[i] = static_cast<std::uint8_t>(word >> (8 * (i - 1)));
}

TGUID ZazMemory::ReadGuid(const void* Ptr, std::int32_t Offset) {
  TGUID g;
  g.D1 = load<std::uint32_t>(Ptr, Offset);
  g.D2 = load<std::uint16_t>(Ptr, Offset + 4);
  g.D3 = load<std::uint16_t>(Ptr, Offset + 6);
  std::memcpy(g.D4, at(Ptr, Offset + 8), 8);
  return g;
}

void ZazMemory::WriteGuid(void* Ptr, std::int32_t Offset, const TGUID& Value) {
  store(Ptr, Offset, Value.D1);
  store(Ptr, Offset + 4, Value.D2);
  store(Ptr, Offset + 6, Value.D3);
  std::memcpy(at(Ptr, Offset + 8), Value.D4, 8);
}

AnsiString ZazMemory::ReadBPAnsiString(const void* Ptr, std::int32_t Offset) {
  const std::uint8_t len = load<std::uint8_t>(Ptr, Offset);
  return AnsiString(reinterpret_cast<const char*>(at(Ptr, Offset + 1)), len);
}

AnsiString ZazMemory::ReadWPAnsiString(const void* Ptr, std::int32_t Offset) {
  const std::int16_t len = load<std::int16_t>(Ptr, Offset);
  if (len <= 0) return AnsiString();
  return AnsiString(reinterpret_cast<const char*>(at(Ptr, Offset + 2)), static_cast<std::size_t>(len));
}

String ZazMemory::ReadWPWideString(const void* Ptr, std::int32_t Offset) {
  const std::int16_t len = load<std::int16_t>(Ptr, Offset);
  if (len <= 0) return String();
  String s(static_cast<std::size_t>(len), u'\0');
  for (std::int16_t i = 0; i < len; ++i) s[i] = static_cast<char16_t>(load<std::uint16_t>(Ptr, Offset + 2 + 2 * i));
  return s;
}

AnsiString ZazMemory::ReadZTAnsiString(const void* Ptr, std::int32_t Offset) {
  return AnsiString(reinterpret_cast<const char*>(at(Ptr, Offset)));
}

String ZazMemory::ReadZTWideString(const void* Ptr, std::int32_t Offset) {
  String s;
  // Only a zero unit ends the loop, so the buffer must hold one at an even distance from Offset.
  for (std::int32_t pos = Offset;; pos += 2) {
    const char16_t c = static_cast<char16_t>(load<std::uint16_t>(Ptr, pos));
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

namespace {

// A negative maxLen leaves only the form's limit. With length 300 and limit 255, a maxLen of -1 or
// 1000 gives 255 and one of 10 gives 10. The minimum is taken as size_t, so a huge length is cut
// before it is narrowed.
std::int32_t cutLength(std::size_t length, std::int32_t maxLen, std::int32_t limit) {
  const std::int32_t cap = maxLen < 0 ? limit : std::min(maxLen, limit);
  return static_cast<std::int32_t>(std::min<std::size_t>(length, static_cast<std::size_t>(cap)));
}

}  // namespace

void ZazMemory::WriteBPAnsiString(void* Ptr, std::int32_t Offset, std::string_view Value, std::int32_t MaxLen) {
  const std::int32_t len = cutLength(Value.size(), MaxLen, MaxBPLength);
  store(Ptr, Offset, static_cast<std::uint8_t>(len));
  // An empty view may have a null data pointer, which memcpy must not be given.
  if (len > 0) std::memcpy(at(Ptr, Offset + 1), Value.data(), static_cast<std::size_t>(len));
}

void ZazMemory::WriteWPAnsiString(void* Ptr, std::int32_t Offset, std::string_view Value, std::int32_t MaxLen) {
  const std::int32_t len = cutLength(Value.size(), MaxLen, MaxWPLength);
  store(Ptr, Offset, static_cast<std::int16_t>(len));
  if (len > 0) std::memcpy(at(Ptr, Offset + 2), Value.data(), static_cast<std::size_t>(len));
}

void ZazMemory::WriteWPWideString(void* Ptr, std::int32_t Offset, std::u16string_view Value, std::int32_t MaxLen) {
  const std::int32_t len = cutLength(Value.size(), MaxLen, MaxWPLength);
  store(Ptr, Offset, static_cast<std::int16_t>(len));
  for (std::int32_t i = 0; i < len; ++i) store(Ptr, Offset + 2 + 2 * i, static_cast<std::uint16_t>(Value[i]));
}

void ZazMemory::WriteZTAnsiString(void* Ptr, std::int32_t Offset, std::string_view Value, std::int32_t MaxLen) {
  const std::size_t len = MaxLen < 0 ? Value.size() : std::min<std::size_t>(Value.size(), MaxLen);
  if (len > 0) std::memcpy(at(Ptr, Offset), Value.data(), len);
  // The terminator comes on top of MaxLen: ten characters with MaxLen 8 take nine bytes.
  store(Ptr, Offset + static_cast<std::int32_t>(len), std::uint8_t{0});
}

// MaxLen counts code units, not bytes: MaxLen 4 can fill ten bytes, the terminator included.
void ZazMemory::WriteZTWideString(void* Ptr, std::int32_t Offset, std::u16string_view Value, std::int32_t MaxLen) {
  const std::size_t len = MaxLen < 0 ? Value.size() : std::min<std::size_t>(Value.size(), MaxLen);
  for (std::size_t i = 0; i < len; ++i) {
    store(Ptr, Offset + static_cast<std::int32_t>(2 * i), static_cast<std::uint16_t>(Value[i]));
  }
  store(Ptr, Offset + static_cast<std::int32_t>(2 * len), std::uint16_t{0});
}
