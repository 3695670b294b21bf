// texgen: paints the ground, floor and drawing-raster textures from fixed-seed noise at build time.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "ContentGen.h"
#include "KXImage.h"

namespace fs = std::filesystem;

namespace {

using ContentGen::Hash;
using ContentGen::Lerp;
using ContentGen::Random01;
using ContentGen::Wrap;
using ContentGen::WriteIfChanged;

// ---------------------------------------------------------------------------------------------
// Noise. Every field takes u, v in tile units and repeats after one tile in both directions, so
// the textures painted from them tile without seams. Nothing depends on the clock: the same
// program writes the same bytes.

constexpr float PI = 3.14159265358979f;

float SmoothStep(float edge0, float edge1, float x) {
  const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// Quintic ease, so that the lattice does not show as creases.
float Fade(float t) {
  return t * t * t * (t * (t * 6 - 15) + 10);
}

// Smooth noise in [0, 1] with cellsX × cellsY lattice cells across one tile.
float ValueNoise(float u, float v, int cellsX, int cellsY, uint32_t seed) {
  const float x = u * static_cast<float>(cellsX), y = v * static_cast<float>(cellsY);
  const float fx = std::floor(x), fy = std::floor(y);
  const int x0 = Wrap(static_cast<int>(fx), cellsX), y0 = Wrap(static_cast<int>(fy), cellsY);
  const int x1 = (x0 + 1) % cellsX, y1 = (y0 + 1) % cellsY;
  const float tx = Fade(x - fx), ty = Fade(y - fy);
  return Lerp(Lerp(Random01(x0, y0, seed), Random01(x1, y0, seed), tx),
              Lerp(Random01(x0, y1, seed), Random01(x1, y1, seed), tx), ty);
}

// Octaves of value noise, each twice as fine as the one before and gain times as strong; the
// sum is scaled back to [0, 1].
float FbmXY(float u, float v, int cellsX, int cellsY, int octaves, uint32_t seed,
            float gain = 0.5f) {
  float sum = 0, amplitude = 1, total = 0;
  for (int octave = 0; octave < octaves; ++octave) {
    sum += amplitude * ValueNoise(u, v, cellsX << octave, cellsY << octave,
                                  seed + static_cast<uint32_t>(octave) * 7919u);
    total += amplitude;
    amplitude *= gain;
  }
  return sum / total;
}

float Fbm(float u, float v, int cells, int octaves, uint32_t seed, float gain = 0.5f) {
  return FbmXY(u, v, cells, cells, octaves, seed, gain);
}

// Cellular noise: one jittered point per cell of a cells × cells grid. Distances are in cell
// widths; Dx, Dy lead from the nearest point to the sample (for shading a stone around its
// centre); Id tells the cells apart, for a colour per stone.
struct TCellSample {
  float F1 = 1e9f, F2 = 1e9f;
  float Dx = 0, Dy = 0;
  uint32_t Id = 0;
};

TCellSample Cellular(float u, float v, int cells, uint32_t seed, float jitter) {
  const float x = u * static_cast<float>(cells), y = v * static_cast<float>(cells);
  const int cx = static_cast<int>(std::floor(x)), cy = static_cast<int>(std::floor(y));
  TCellSample result;
  for (int j = cy - 1; j <= cy + 1; ++j)
    for (int i = cx - 1; i <= cx + 1; ++i) {
      const int wi = Wrap(i, cells), wj = Wrap(j, cells);
      const float px = static_cast<float>(i) + 0.5f + jitter * (Random01(wi, wj, seed) - 0.5f);
      const float py = static_cast<float>(j) + 0.5f + jitter * (Random01(wi, wj, seed + 1) - 0.5f);
      const float d = std::hypot(x - px, y - py);
      if (d < result.F1) {
        result.F2 = result.F1;
        result.F1 = d;
        result.Dx = x - px;
        result.Dy = y - py;
        result.Id = Hash(static_cast<uint32_t>(wi), static_cast<uint32_t>(wj), seed + 2);
      } else if (d < result.F2) {
        result.F2 = d;
      }
    }
  return result;
}

float IdRandom(uint32_t id, uint32_t salt) {
  return static_cast<float>(Hash(id, salt, 0x51u) >> 8) * (1.0f / 16777216.0f);
}

// ---------------------------------------------------------------------------------------------
// Colours and painting

struct TRgb {
  float R, G, B;
};

TRgb Mix(TRgb a, TRgb b, float t) {
  return {Lerp(a.R, b.R, t), Lerp(a.G, b.G, t), Lerp(a.B, b.B, t)};
}

TRgb Scale(TRgb c, float f) {
  return {c.R * f, c.G * f, c.B * f};
}

TRgb Add(TRgb c, float d) {
  return {c.R + d, c.G + d, c.B + d};
}

// One pixel to paint: its centre in tile units and its integer position for per-pixel grain.
struct TSample {
  float U, V;
  int X, Y;
};

using TPainter = TRgb (*)(const TSample&);

uint8_t ToByte(float value) {
  return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 255.0f)));
}

TKXImage Paint(int size, TPainter painter) {
  TKXImage image;
  image.Width = image.Height = size;
  std::vector<uint8_t>& pixels = image.Levels.emplace_back();
  pixels.reserve(static_cast<size_t>(size) * static_cast<size_t>(size) * 4);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const TSample sample{(static_cast<float>(x) + 0.5f) / static_cast<float>(size),
                           (static_cast<float>(y) + 0.5f) / static_cast<float>(size), x, y};
      const TRgb c = painter(sample);
      pixels.insert(pixels.end(), {ToByte(c.R), ToByte(c.G), ToByte(c.B), 255});
    }
  GenerateMipChain(image);
  return image;
}

// Per-pixel grain in [-1, 1].
float Grain(const TSample& s, uint32_t seed) {
  return Random01(s.X, s.Y, seed) * 2 - 1;
}

// ---------------------------------------------------------------------------------------------
// Ground textures

constexpr int GROUND = 256;  // pixels per tile; the board and cobble layouts count in pixels

TRgb Gras(const TSample& s) {
  const float patches = SmoothStep(0.3f, 0.7f, Fbm(s.U, s.V, 4, 4, 101));
  TRgb c = Mix({64, 100, 36}, {90, 130, 46}, patches);
  c = Mix(c, {104, 120, 48}, 0.35f * SmoothStep(0.55f, 0.8f, Fbm(s.U, s.V, 3, 3, 102)));
  // Blades: short streaks, finer than the patches, plus a little grain.
  const float blades = FbmXY(s.U, s.V, 96, 32, 2, 103) - 0.5f;
  return Scale(c, 1 + 0.32f * blades + 0.05f * Grain(s, 104));
}

TRgb Wiese(const TSample& s) {
  const float patches = SmoothStep(0.25f, 0.75f, Fbm(s.U, s.V, 4, 4, 201));
  TRgb c = Mix({128, 150, 62}, {170, 176, 88}, patches);
  const float dry = SmoothStep(0.55f, 0.75f, Fbm(s.U, s.V, 3, 4, 202));
  c = Mix(c, {186, 178, 104}, 0.5f * dry);
  const float blades = FbmXY(s.U, s.V, 128, 40, 2, 203) - 0.5f;
  c = Scale(c, 1 + 0.26f * blades + 0.04f * Grain(s, 204));
  // A few small flowers, one per 8 × 8 block at most, never on the block edge (stays tileable).
  const int bx = s.X / 8, by = s.Y / 8;
  if (Random01(bx, by, 205) < 0.12f) {
    const int fx = bx * 8 + 2 + static_cast<int>(Random01(bx, by, 206) * 4);
    const int fy = by * 8 + 2 + static_cast<int>(Random01(bx, by, 207) * 4);
    const int dx = s.X - fx, dy = s.Y - fy;
    if (dx * dx + dy * dy <= 1) {
      const bool white = Random01(bx, by, 208) < 0.4f;
      const TRgb flower = white ? TRgb{236, 234, 220} : TRgb{238, 212, 72};
      return Mix(c, flower, dx == 0 && dy == 0 ? 0.9f : 0.5f);
    }
  }
  return c;
}

TRgb Erde(const TSample& s) {
  const float tone = Fbm(s.U, s.V, 4, 5, 301);
  TRgb c = Mix({84, 60, 41}, {126, 95, 65}, SmoothStep(0.25f, 0.75f, tone));
  // Crumbly lumps lit from the upper left, with small stones here and there.
  const TCellSample lump = Cellular(s.U, s.V, 40, 302, 0.9f);
  c = Scale(c, 0.96f + 0.12f * std::clamp(-0.7f * (lump.Dx + lump.Dy), -1.0f, 1.0f) *
                           (1 - std::min(lump.F1 * 1.6f, 1.0f)));
  const float crumbs = Fbm(s.U, s.V, 64, 2, 303) - 0.5f;
  c = Scale(c, 1 + 0.22f * crumbs + 0.07f * Grain(s, 304));
  const TCellSample pebble = Cellular(s.U, s.V, 24, 305, 0.8f);
  if (IdRandom(pebble.Id, 1) < 0.12f) {
    const float size = 0.16f + 0.08f * IdRandom(pebble.Id, 2);
    const TRgb stone = Scale(Mix({104, 96, 86}, {150, 140, 126}, IdRandom(pebble.Id, 3)),
                             1 - 0.5f * (pebble.Dx + pebble.Dy));
    c = Mix(c, stone, SmoothStep(size + 0.04f, size - 0.04f, pebble.F1));
  }
  return c;
}

TRgb Sand(const TSample& s) {
  const float tone = Fbm(s.U, s.V, 4, 5, 401);
  TRgb c = Mix({190, 166, 120}, {220, 200, 156}, SmoothStep(0.2f, 0.8f, tone));
  // Low wind ripples: whole numbers of waves per tile keep them seamless.
  const float warp = Fbm(s.U, s.V, 4, 3, 402);
  const float ripple = std::sin(2 * PI * (3 * s.U + 11 * s.V + 1.5f * warp));
  c = Scale(c, 1 + 0.03f * ripple);
  // Grains: mostly fine, a few darker ones.
  const float grain = Grain(s, 403);
  float shade = 1 + 0.07f * grain + 0.05f * (Fbm(s.U, s.V, 128, 1, 404) - 0.5f);
  if (Random01(s.X, s.Y, 405) < 0.02f) shade -= 0.18f;
  return Scale(c, shade);
}

// Loose stones: one stone per cell of a cell pattern, each of its own size and shade, lit from
// the upper left like a dome. Where the stones do not reach, finer and darker stones fill the
// ground between them. Stones larger than their cell are cut by their neighbours' borders, which
// makes them angular.
struct TStoneBed {
  int Cells;
  uint32_t Seed;
  TRgb Dark, Light;            // the range of stone shades
  TRgb Ground;                 // between the stones
  float MinRadius, MaxRadius;  // in cell widths
  float Gap;                   // dark seam where two stones meet, in cell widths
};

TRgb Stones(const TSample& s, const TStoneBed& bed) {
  const float cells = static_cast<float>(bed.Cells);
  // A slight warp keeps the stones from looking like a cell diagram.
  const float wu = s.U + 0.3f / cells * (Fbm(s.U, s.V, 8, 2, bed.Seed) - 0.5f);
  const float wv = s.V + 0.3f / cells * (Fbm(s.U, s.V, 8, 2, bed.Seed + 1) - 0.5f);

  const auto shade = [](const TCellSample& cell, float radius) {
    // Normal of a flattened dome over the stone; light from the upper left and above.
    const float nx = std::clamp(cell.Dx / radius, -1.0f, 1.0f);
    const float ny = std::clamp(cell.Dy / radius, -1.0f, 1.0f);
    const float nz = std::sqrt(std::max(0.0f, 1 - 0.6f * (nx * nx + ny * ny)));
    return std::clamp(0.55f + 0.5f * (-0.45f * nx - 0.45f * ny + 0.77f * nz) - 0.1f, 0.4f, 1.15f);
  };

  const TCellSample cell = Cellular(wu, wv, bed.Cells, bed.Seed + 2, 0.85f);
  const float radius = Lerp(bed.MinRadius, bed.MaxRadius, IdRandom(cell.Id, 4));
  TRgb stone = Mix(bed.Dark, bed.Light, IdRandom(cell.Id, 1));
  // Some stones lean warm, some cool.
  const float tint = (IdRandom(cell.Id, 2) - 0.5f) * 16;
  stone = {stone.R + tint, stone.G + tint * 0.3f, stone.B - tint * 0.6f};
  stone =
      Scale(stone, shade(cell, radius) * (1 + 0.1f * (Fbm(s.U, s.V, 96, 1, bed.Seed + 3) - 0.5f)));
  const float inside = SmoothStep(radius + 0.05f, radius - 0.05f, cell.F1) *
                       SmoothStep(bed.Gap * 0.5f, bed.Gap * 1.5f, cell.F2 - cell.F1);

  // The ground: small stones in a darker bed.
  const TCellSample grit = Cellular(s.U, s.V, bed.Cells * 5 / 2, bed.Seed + 5, 0.85f);
  TRgb ground = Scale(Mix(bed.Dark, bed.Light, IdRandom(grit.Id, 1)), 0.7f * shade(grit, 0.45f));
  ground = Mix(bed.Ground, ground, SmoothStep(0.5f, 0.4f, grit.F1));
  // Stones cast a little shadow to the lower right.
  const TCellSample shadowCell =
      Cellular(wu - 0.12f / cells, wv - 0.12f / cells, bed.Cells, bed.Seed + 2, 0.85f);
  const float shadowRadius = Lerp(bed.MinRadius, bed.MaxRadius, IdRandom(shadowCell.Id, 4));
  ground = Scale(ground,
                 1 - 0.35f * SmoothStep(shadowRadius + 0.05f, shadowRadius - 0.05f, shadowCell.F1));
  return Scale(Mix(ground, stone, inside), 1 + 0.05f * Grain(s, bed.Seed + 6));
}

TRgb Kies(const TSample& s) {
  return Stones(s, {32, 501, {122, 120, 116}, {196, 192, 184}, {96, 90, 82}, 0.3f, 0.46f, 0.08f});
}

TRgb Schotter(const TSample& s) {
  return Stones(s, {20, 601, {60, 58, 56}, {118, 112, 106}, {28, 26, 24}, 0.55f, 0.8f, 0.1f});
}

// Rock: a warped, layered grey broken into facets of their own brightness, with rough grain and
// thin dark joints between the facets.
TRgb Rock(const TSample& s) {
  const float wu = s.U + 0.05f * (Fbm(s.U, s.V, 4, 3, 701) - 0.5f);
  const float wv = s.V + 0.05f * (Fbm(s.U, s.V, 4, 3, 702) - 0.5f);
  const float tone = Fbm(wu, wv, 4, 6, 703, 0.6f);
  TRgb c = Mix({92, 91, 88}, {168, 165, 158}, SmoothStep(0.25f, 0.75f, tone));
  const TCellSample facet = Cellular(wu, wv, 12, 705, 0.9f);
  c = Scale(c, 0.88f + 0.22f * IdRandom(facet.Id, 1) -
                   0.1f * (1 - SmoothStep(0.0f, 0.05f, facet.F2 - facet.F1)));
  // Rough surface: ridged fine noise.
  const float rough = 1 - std::abs(2 * Fbm(s.U, s.V, 32, 3, 707) - 1);
  return Scale(c, 0.94f + 0.12f * rough + 0.05f * Grain(s, 706));
}

TRgb FelsMitMoos(const TSample& s) {
  const TRgb rock = Rock(s);
  const float cover = Fbm(s.U, s.V, 3, 5, 801) + 0.12f * (Fbm(s.U, s.V, 32, 2, 802) - 0.5f);
  const float mask = SmoothStep(0.5f, 0.6f, cover);
  const TRgb moss =
      Scale(Mix({54, 78, 28}, {108, 130, 46}, Fbm(s.U, s.V, 24, 3, 803)), 1 + 0.1f * Grain(s, 804));
  return Mix(rock, moss, mask);
}

TRgb Asphalt(const TSample& s) {
  TRgb c{74, 75, 78};
  c = Add(c, 10 * (Fbm(s.U, s.V, 4, 4, 901) - 0.5f) + 12 * (Fbm(s.U, s.V, 128, 1, 902) - 0.5f));
  const float r = Random01(s.X, s.Y, 903);
  if (r > 0.985f) c = Add(c, 34 * (r - 0.985f) / 0.015f + 8);  // light chippings
  if (r < 0.03f) c = Add(c, -16);
  return Add(c, 5 * Grain(s, 904));
}

// Cobbles in rows of eight, every other row shifted by half a stone; each stone a rounded
// square with a crowned top and its own shade, set in a sandy joint.
TRgb Pflaster(const TSample& s) {
  constexpr float STONE = GROUND / 8;  // pixels
  const float px = s.U * GROUND + 3.2f * (Fbm(s.U, s.V, 16, 2, 1001) - 0.5f);
  const float py = s.V * GROUND + 3.2f * (Fbm(s.U, s.V, 16, 2, 1002) - 0.5f);
  const int row = static_cast<int>(std::floor(py / STONE));
  const float shift = (Wrap(row, 8) % 2) * STONE * 0.5f;
  const int column = static_cast<int>(std::floor((px + shift) / STONE));
  const uint32_t id =
      Hash(static_cast<uint32_t>(Wrap(column, 8)), static_cast<uint32_t>(Wrap(row, 8)), 1003);
  const float lx = std::abs(px + shift - (static_cast<float>(column) + 0.5f) * STONE);
  const float ly = std::abs(py - (static_cast<float>(row) + 0.5f) * STONE);
  const float half = STONE * 0.5f - 1.2f - 1.0f * IdRandom(id, 1), radius = 7;
  const float qx = lx - (half - radius), qy = ly - (half - radius);
  const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) +
                        std::min(std::max(qx, qy), 0.0f) - radius;

  TRgb stone = Mix({112, 108, 102}, {168, 162, 152}, IdRandom(id, 2));
  const float tint = (IdRandom(id, 3) - 0.5f) * 18;
  stone = {stone.R + tint, stone.G + tint * 0.2f, stone.B - tint * 0.5f};
  const float crown = SmoothStep(0.0f, 5.0f, -outside);
  stone = Scale(stone, (0.8f + 0.2f * crown) * (1 + 0.12f * (Fbm(s.U, s.V, 48, 2, 1004) - 0.5f)));
  const TRgb joint = Scale(TRgb{96, 90, 78}, 1 + 0.2f * (Fbm(s.U, s.V, 64, 2, 1005) - 0.5f));
  const TRgb c = Mix(joint, stone, SmoothStep(0.5f, -0.8f, outside));
  return Scale(c, 1 + 0.05f * Grain(s, 1006));
}

TRgb Schnee(const TSample& s) {
  const float drift = SmoothStep(0.35f, 0.85f, Fbm(s.U, s.V, 3, 5, 1101));
  TRgb c = Mix({250, 252, 255}, {200, 214, 238}, 0.85f * drift);
  c = Scale(c, 1 + 0.04f * (Fbm(s.U, s.V, 32, 3, 1102) - 0.5f) + 0.015f * Grain(s, 1103));
  if (Random01(s.X, s.Y, 1104) > 0.996f) c = Mix(c, {255, 255, 255}, 0.8f);  // glints
  return c;
}

// Boards along x, four to a tile, each with two butt joints that split it into two lengths of
// their own shade. The grain runs along the boards and bends with a slow warp.
TRgb Holz(const TSample& s) {
  constexpr int BOARD = GROUND / 4;
  const int board = s.Y / BOARD, inBoard = s.Y % BOARD;
  const int joint1 = static_cast<int>(Random01(board, 0, 1201) * GROUND);
  const int joint2 =
      (joint1 + GROUND * 3 / 8 + static_cast<int>(Random01(board, 1, 1201) * GROUND / 4)) % GROUND;
  const bool second =
      joint1 < joint2 ? (s.X >= joint1 && s.X < joint2) : (s.X >= joint1 || s.X < joint2);
  const uint32_t piece = static_cast<uint32_t>(board * 2 + (second ? 1 : 0));
  const uint32_t seed = 1210 + piece * 16;

  TRgb c = Mix({128, 84, 50}, {176, 126, 78}, Random01(static_cast<int>(piece), 0, 1202));
  const float warp = 10 * FbmXY(s.U, s.V, 3, 2, 2, seed);
  const float ring = 0.5f + 0.5f * std::sin(2 * PI * (static_cast<float>(s.Y) + warp) / 7.0f +
                                            Random01(static_cast<int>(piece), 1, 1202) * 6);
  const float streaks = FbmXY(s.U, s.V, 4, 64, 3, seed + 1) - 0.5f;
  c = Scale(c, 1 - 0.16f * ring * ring * ring + 0.22f * streaks + 0.03f * Grain(s, 1203));
  // Slightly darker board edges, dark gaps between boards and at the joints.
  if (inBoard == 0) return Scale(c, 0.5f);
  if (inBoard == 1 || inBoard == BOARD - 1) c = Scale(c, 0.85f);
  if (s.X == joint1 || s.X == joint2) return Scale(c, 0.55f);
  return c;
}

// ---------------------------------------------------------------------------------------------
// Track

// The track segments' texture, in columns across u (the segment meshes pick them): ballast,
// sleeper layer, rail sides, rail heads. v runs along the track, once per segment (one sleeper).
TRgb DefaultTrack(const TSample& s) {
  const auto ballast = [&] {
    const TSample fine{s.U * 3, s.V, s.X, s.Y};
    return Stones(fine, {20, 611, {70, 67, 63}, {142, 136, 128}, {40, 37, 34}, 0.55f, 0.8f, 0.1f});
  };
  if (s.U < 0.5f) return ballast();
  if (s.U < 0.75f) {
    if (s.V < 0.35f || s.V > 0.65f) return Scale(ballast(), 0.85f);
    // Oiled wooden sleeper, the grain running across the track, darker at its edges.
    const float grain = FbmXY(s.U, s.V, 48, 4, 3, 621) - 0.5f;
    const float edge = std::min(s.V - 0.35f, 0.65f - s.V) / 0.3f;
    TRgb c = Scale({92, 68, 50}, 1 + 0.35f * grain + 0.04f * Grain(s, 622));
    return Scale(c, edge < 0.08f ? 0.7f : 1.0f);
  }
  if (s.U < 0.875f) {
    // Rusty rail sides.
    const float rust = Fbm(s.U, s.V, 16, 3, 631);
    return Scale(Mix({88, 58, 40}, {126, 80, 52}, rust), 1 + 0.05f * Grain(s, 632));
  }
  // Polished running surface.
  return Scale({182, 182, 186}, 1 + 0.06f * (Fbm(s.U, s.V, 32, 2, 641) - 0.5f));
}

// ---------------------------------------------------------------------------------------------
// Floor

TRgb Floor(const TSample& s) {
  TRgb c =
      Mix({194, 188, 176}, {210, 205, 194}, SmoothStep(0.25f, 0.75f, Fbm(s.U, s.V, 4, 5, 1301)));
  return Scale(c, 1 + 0.025f * (Fbm(s.U, s.V, 128, 2, 1302) - 0.5f) + 0.012f * Grain(s, 1303));
}

// Bright under the layout, darker towards the edges; not tiled, stretched over the whole floor.
TRgb FloorLightmap(const TSample& s) {
  const float dx = s.U * 2 - 1, dy = s.V * 2 - 1;
  const float r = std::min(std::hypot(dx, dy), 1.0f);
  // Falling with r² keeps a broad bright middle.
  const float t = SmoothStep(0.0f, 1.0f, r * r);
  const float value = Lerp(255, 90, t);
  return {value, value, value};
}

// ---------------------------------------------------------------------------------------------
// Drawing raster of a plate: one tile is one metre, a fine line every 10 cm and a stronger line
// along the tile border, which doubles to two pixels where tiles meet.

TKXImage Raster() {
  constexpr int SIZE = 200, STEP = 20;
  TKXImage image;
  image.Width = image.Height = SIZE;
  std::vector<uint8_t>& pixels = image.Levels.emplace_back(static_cast<size_t>(SIZE * SIZE * 4), 0);
  for (int y = 0; y < SIZE; ++y)
    for (int x = 0; x < SIZE; ++x) {
      const bool border = x == 0 || y == 0 || x == SIZE - 1 || y == SIZE - 1;
      const bool fine = x % STEP == 0 || y % STEP == 0;
      if (!border && !fine) continue;
      uint8_t* p = pixels.data() + (static_cast<size_t>(y) * SIZE + static_cast<size_t>(x)) * 4;
      p[0] = p[1] = p[2] = 48;
      p[3] = border ? 220 : 110;
    }
  return image;
}

// ---------------------------------------------------------------------------------------------
// Output

struct TTexture {
  // Below the output folder; the first folder names the package. The build lists the same
  // files in content/CMakeLists.txt.
  const char* Path;
  int Size;
  TPainter Painter;
};

const TTexture TEXTURES[] = {
    {"Texturen/Bodentexturen/Gras.dds", GROUND, Gras},
    {"Texturen/Bodentexturen/Wiese.dds", GROUND, Wiese},
    {"Texturen/Bodentexturen/Erde.dds", GROUND, Erde},
    {"Texturen/Bodentexturen/Sand.dds", GROUND, Sand},
    {"Texturen/Bodentexturen/Kies.dds", GROUND, Kies},
    {"Texturen/Bodentexturen/Schotter.dds", GROUND, Schotter},
    {"Texturen/Bodentexturen/Fels.dds", GROUND, Rock},
    {"Texturen/Bodentexturen/Fels mit Moos.dds", GROUND, FelsMitMoos},
    {"Texturen/Bodentexturen/Asphalt.dds", GROUND, Asphalt},
    {"Texturen/Bodentexturen/Pflaster.dds", GROUND, Pflaster},
    {"Texturen/Bodentexturen/Schnee.dds", GROUND, Schnee},
    {"Texturen/Bodentexturen/Holz.dds", GROUND, Holz},
    {"Texturen/Floor.dds", 512, Floor},
    {"Texturen/FloorLightmap.dds", 256, FloorLightmap},
    {"Modelle/Eisenbahnobjekte/Gleise/DefaultTrack.dds", 256, DefaultTrack},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs(
        "Aufruf: texgen <Ordner>\n"
        "  Schreibt die Boden-, Fußboden- und Rastertexturen in den Ordner\n"
        "  (Texturen/..., Modelle/...); unveränderte Dateien bleiben unberührt.\n",
        stderr);
    return 2;
  }
  const fs::path root = argv[1];
  try {
    for (const TTexture& texture : TEXTURES)
      WriteIfChanged(root / texture.Path, EncodeDDS(Paint(texture.Size, texture.Painter)));
    WriteIfChanged(root / "Modelle/Bodenraster.png", EncodePNG(Raster()));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "texgen: %s\n", error.what());
    return 1;
  }
  return 0;
}
