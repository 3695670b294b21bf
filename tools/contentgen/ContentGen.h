// contentgen: helpers the build-time content generators share: tiling noise basics and writing
// outputs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace ContentGen {

// Inline, as the painters call these for every pixel. Nothing here depends on the clock: the same
// program writes the same bytes.

// A well-mixed 32-bit hash of a lattice point and a seed.
inline uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = seed * 0x9E3779B9u ^ x * 0x85EBCA6Bu ^ y * 0xC2B2AE35u;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}

// A value in [0, 1) for a lattice point; the top 24 bits, which a float holds exactly.
inline float Random01(int x, int y, uint32_t seed) {
  return static_cast<float>(Hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y), seed) >> 8) *
         (1.0f / 16777216.0f);
}

// i modulo n in [0, n), also for negative i, so that lattices repeat after one tile.
inline int Wrap(int i, int n) {
  const int r = i % n;
  return r < 0 ? r + n : r;
}

inline float Lerp(float a, float b, float t) {
  return a + (b - a) * t;
}

// Writes data to path, creating its folders, unless the file already holds the same bytes: a
// relinked generator then leaves its outputs alone and the build packs nothing again. The bytes
// go to a temporary file renamed into place, so that a failed run leaves no half-written file.
void WriteIfChanged(const std::filesystem::path& path, const std::vector<uint8_t>& data);

}  // namespace ContentGen
