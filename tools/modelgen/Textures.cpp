// modelgen: painting the model textures. Every field repeats after one tile, so they tile
// without seams, and nothing depends on the clock: the same program paints the same pixels.
#include "Textures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ContentGen.h"

namespace ModelTextures {

namespace {

using ContentGen::Lerp;
using ContentGen::Random01;
using ContentGen::Wrap;

// Texture edge in pixels. The row, tile, brick, strip and board sizes below divide it, and rows
// and courses come out even in number, so the stagger also continues across the edge.
constexpr int SIZE = 64;

// Channels run on a 0..255 scale but stay unclamped floats until Paint writes them.
struct TRgb {
  float R, G, B;
};

TRgb Mix(const TRgb& a, const TRgb& b, float t) {
  return {Lerp(a.R, b.R, t), Lerp(a.G, b.G, t), Lerp(a.B, b.B, t)};
}

TRgb Scale(const TRgb& c, float f) {
  return {c.R * f, c.G * f, c.B * f};
}

// Smooth noise in [0, 1] with cellsX × cellsY lattice cells across one tile (x, y in pixels).
float Noise(float x, float y, int cellsX, int cellsY, uint32_t seed) {
  const float gx = x / SIZE * static_cast<float>(cellsX),
              gy = y / SIZE * static_cast<float>(cellsY);
  // Floor, not a plain cast: Needles passes negative coordinates, and truncating towards zero
  // would give a wrong cell and a negative fraction there.
  const float fx = std::floor(gx), fy = std::floor(gy);
  const int x0 = Wrap(static_cast<int>(fx), cellsX), y0 = Wrap(static_cast<int>(fy), cellsY);
  // The last cell's neighbour is cell 0 again, which closes the seam.
  const int x1 = (x0 + 1) % cellsX, y1 = (y0 + 1) % cellsY;
  // The slope is zero at both ends, so no creases show along the lattice lines; 0.25 becomes about
  // 0.16.
  auto fade = [](float t) { return t * t * (3 - 2 * t); };
  const float tx = fade(gx - fx), ty = fade(gy - fy);
  return Lerp(Lerp(Random01(x0, y0, seed), Random01(x1, y0, seed), tx),
              Lerp(Random01(x0, y1, seed), Random01(x1, y1, seed), tx), ty);
}

// Three layers of doubling fineness weighted 4, 2 and 1; dividing by their sum, 7, keeps the
// result in [0, 1].
float Fbm(float x, float y, int cells, uint32_t seed) {
  return (Noise(x, y, cells, cells, seed) * 4 + Noise(x, y, cells * 2, cells * 2, seed + 1) * 2 +
          Noise(x, y, cells * 4, cells * 4, seed + 2)) /
         7;
}

// Calls the painter once per pixel, row by row, and stores four bytes each, with alpha always
// opaque, in a single level.
template <class Painter>
TKXImage Paint(Painter painter) {
  TKXImage image;
  image.Width = image.Height = SIZE;
  std::vector<uint8_t>& pixels = image.Levels.emplace_back();
  pixels.reserve(SIZE * SIZE * 4);
  for (int y = 0; y < SIZE; ++y)
    for (int x = 0; x < SIZE; ++x) {
      const TRgb c = painter(x, y);
      // Clamped before the cast, since a value outside 0..255 would not fit the byte.
      for (float channel : {c.R, c.G, c.B})
        pixels.push_back(static_cast<uint8_t>(std::lround(std::clamp(channel, 0.0f, 255.0f))));
      pixels.push_back(255);
    }
  return image;
}

}  // namespace

TKXImage Foliage() {
  return Paint([](int x, int y) {
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    // Leaf clusters: bright where the fine noise is high, dark holes where it is low.
    const float cluster = Noise(fx, fy, 16, 16, 11) * 0.6f + Noise(fx, fy, 32, 32, 12) * 0.4f;
    const float tone = Fbm(fx, fy, 4, 13);
    TRgb c = Mix({58, 92, 34}, {104, 140, 52}, tone);
    c = Scale(c, 0.55f + 0.8f * cluster);
    // A deliberate step rather than a fade: just below 0.3 the brightness factor drops from 0.79
    // to about 0.47, which gives the holes a hard edge.
    if (cluster < 0.3f) c = Scale(c, 0.6f);
    return Scale(c, 0.94f + 0.12f * Random01(x, y, 14));
  });
}

// The slanted lookup still tiles because one texture width moves it by whole cells: 32 in x and -3
// in y. One height moves it by 16 and 6. Other cell counts or slopes must keep these whole.
TKXImage Needles() {
  return Paint([](int x, int y) {
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    TRgb c = Mix({30, 58, 40}, {52, 84, 54}, Fbm(fx, fy, 4, 21));
    // Strokes slanting down and outwards: noise stretched along the diagonal.
    const float stroke = Noise(fx + fy * 0.5f, fy - fx * 0.5f, 32, 6, 22);
    c = Scale(c, 0.7f + 0.6f * stroke);
    return Scale(c, 0.92f + 0.16f * Random01(x, y, 23));
  });
}

TKXImage Bark() {
  return Paint([](int x, int y) {
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    // The inner noise pushes x by up to 6 pixels so that the furrows wander. It repeats with the
    // tile itself, so the seam stays closed.
    const float furrow = Noise(fx + 6 * Noise(fx, fy, 4, 2, 31), fy, 12, 3, 32);
    TRgb c = Mix({70, 58, 48}, {118, 104, 90}, furrow);
    return Scale(c, 0.9f + 0.2f * Random01(x, y, 33));
  });
}

TKXImage Plaster() {
  return Paint([](int x, int y) {
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    const float blotch = Fbm(fx, fy, 4, 41);
    const float value = 228 + 22 * (blotch - 0.5f) + 10 * (Random01(x, y, 42) - 0.5f);
    return TRgb{value, value, value};
  });
}

TKXImage RoofTiles() {
  constexpr int ROW = 8, TILE = 8;
  return Paint([](int x, int y) {
    const int row = y / ROW, inRow = y % ROW;
    const int shifted = x + (row % 2) * TILE / 2;
    // Wrapping joins the tile cut by the right edge: in an odd row x = 60..63 gives column 8,
    // which becomes 0, the same tone as x = 0..3.
    const int column = Wrap(shifted / TILE, SIZE / TILE), inTile = Wrap(shifted, TILE);
    const float tone = Random01(column, row, 51);
    TRgb c = Mix({140, 52, 34}, {178, 78, 48}, tone);
    // Lit at the top, shaded where the next row overlaps; a dark gap between tiles.
    c = Scale(c, 1.08f - 0.06f * static_cast<float>(inRow));
    if (inRow == ROW - 1) c = Scale(c, 0.55f);
    if (inTile == 0) c = Scale(c, 0.7f);
    return Scale(c, 0.95f + 0.1f * Random01(x, y, 52));
  });
}

TKXImage Brick() {
  constexpr int COURSE = 4, LENGTH = 16;
  return Paint([](int x, int y) {
    const int course = y / COURSE;
    const int shifted = x + (course % 2) * LENGTH / 2;
    const int brick = Wrap(shifted / LENGTH, SIZE / LENGTH);
    // The last line of each course and the first column of each brick are mortar, leaving a face
    // of 15 × 3 pixels.
    const bool joint = y % COURSE == COURSE - 1 || Wrap(shifted, LENGTH) == 0;
    if (joint) {
      const float value = 150 + 20 * Random01(x, y, 61);
      return TRgb{value, value * 0.96f, value * 0.9f};
    }
    // Keyed by brick and course, not by pixel, so a whole brick shares one tone.
    const float tone = Random01(brick, course, 62);
    TRgb c = Mix({128, 52, 36}, {170, 84, 56}, tone);
    if (Random01(brick, course, 63) < 0.1f) c = Scale(c, 0.72f);  // a few burnt bricks
    return Scale(c, 0.93f + 0.14f * Random01(x, y, 64));
  });
}

TKXImage TarPaper() {
  constexpr int STRIP = 16;
  return Paint([](int x, int y) {
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    float value = 62 + 14 * (Fbm(fx, fy, 4, 71) - 0.5f) + 8 * (Random01(x, y, 72) - 0.5f);
    const int inStrip = x % STRIP;
    if (inStrip == 0) value *= 1.35f;  // the seam catches the light
    if (inStrip == 1) value *= 0.75f;
    return TRgb{value, value, value * 1.04f};
  });
}

TKXImage Boards() {
  constexpr int BOARD = 8;
  return Paint([](int x, int y) {
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    const int board = x / BOARD;
    // A seed per board breaks the grain at each board's edge, including the texture's own, where
    // the dark gap column lies.
    const float grain = Noise(fx, fy, 16, 2, 81 + static_cast<uint32_t>(board));
    float value = 205 + 30 * (Random01(board, 0, 82) - 0.5f) + 24 * (grain - 0.5f);
    if (x % BOARD == 0) value *= 0.55f;
    return TRgb{value, value, value};
  });
}

}  // namespace ModelTextures
