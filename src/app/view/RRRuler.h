// The scale of the rulers along the top and left edge of the technical drawing: which part of
// the layout the top view shows, the step between ticks and where each tick goes.
#pragma once

#include <cstdint>
#include <vector>

#include "KXMath.h"

namespace RRRuler {
inline constexpr int32_t Thickness = 20;  // pixels of each strip across
inline constexpr int32_t MinorTick = 3;
inline constexpr int32_t MediumTick = 5;
inline constexpr int32_t MajorTick = 8;
}  // namespace RRRuler

struct TRRRulerTick {
  int32_t Pixel = 0;   // along the strip
  int64_t Value = 0;   // in display units
  int32_t Length = 0;  // minor, medium or major
  bool Labelled = false;
};

struct TRRRulerScale {
  int64_t Step = 0;  // display units between ticks; 0 when nothing is drawn
  float PixelsPerStep = 0;
  std::vector<TRRRulerTick> Top;
  std::vector<TRRRulerTick> Left;
};

// The view's top-left, top-right and bottom-left corners unprojected at depth 0 (in a top view:
// where they lie on the layout, in world cm). False when a corner is not finite (matrices that
// cannot be inverted).
bool ViewCorners(int32_t width, int32_t height, const TMatrix& projection, const TMatrix& view,
                 TVector3& topLeft, TVector3& topRight, TVector3& bottomLeft);

// The visible part of the ground in display units (world cm × factor): x0 and z0 at the view's
// top-left corner, W its width, H its height (world z falls down the screen). False when the
// matrices cannot be inverted.
bool RulerSpans(int32_t width, int32_t height, const TMatrix& projection, const TMatrix& view,
                float factor, float& x0, float& w, float& z0, float& h);

// The ticks of both strips: topPixels wide and leftPixels high. Spans that are not positive give
// no ticks.
TRRRulerScale RulerTicks(float x0, float w, int32_t topPixels, float z0, float h,
                         int32_t leftPixels);
