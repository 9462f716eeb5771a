#pragma once
// The platform's GUID: sixteen bytes in memory order, D1 32-bit, D2 and D3 16-bit and
// D4 eight bytes, laid out exactly as stored (little-endian numbers on this platform).

#include <cstdint>

struct TGUID {
  std::uint32_t D1;
  std::uint16_t D2;
  std::uint16_t D3;
  std::uint8_t D4[8];

  friend bool operator==(const TGUID&, const TGUID&) = default;
};

static_assert(sizeof(TGUID) == 16, "a GUID is sixteen bytes");
