// Plain records shared across the engine's binary formats.
#pragma once

#include <cstdint>
#include <cstring>

// A Windows-style GUID as binary formats store it: 16 bytes, little-endian integer parts.
struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};

  friend bool operator==(const TGUID& a, const TGUID& b) {
    return a.D1 == b.D1 && a.D2 == b.D2 && a.D3 == b.D3 && std::memcmp(a.D4, b.D4, 8) == 0;
  }
};
