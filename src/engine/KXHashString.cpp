// StringHash over a table built once at start.
#include "KXHashString.h"

#include <array>

namespace {

// Hashes byte strings to 32 bits with one table step per byte, from a table computed at compile
// time.
constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> Table = MakeTable();

}  // namespace

uint32_t StringHash(std::string_view bytes) {
  // Starts at 0 and is not inverted at the end, so a standard CRC-32 routine gives different
  // values.
  uint32_t h = 0;
  for (unsigned char b : bytes) h = Table[(h ^ b) & 255] ^ (h >> 8);
  return h;
}

std::string AsciiLowerCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}
