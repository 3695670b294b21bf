// Ruler scale and ticks.
#include "view/RRRuler.h"

#include <cmath>

namespace {

// The smallest power of ten whose step is more than three pixels long on the strip.
int64_t StepFor(float span, int32_t pixels) {
  // With span 1000 and 500 pixels, step 1 gives 0.5 pixels per step and step 10 gives 5, so 10 is
  // returned. The negated test keeps looping on NaN, and the limit then ends it at 10^12.
  int64_t s = 1;
  while (s < 1000000000000LL && !(static_cast<float>(pixels) / (span / static_cast<float>(s)) > 3))
    s *= 10;
  return s;
}

// Judges the value, not the tick's index, so a tick keeps its length as the origin moves. With
// step 10, 200 is major, 150 medium and 130 minor.
int32_t LengthOf(int64_t value, int64_t step) {
  if (value % (10 * step) == 0) return RRRuler::MajorTick;
  if (value % (5 * step) == 0) return RRRuler::MediumTick;
  return RRRuler::MinorTick;
}

std::vector<TRRRulerTick> Ticks(float origin, float span, int32_t pixels, int64_t step, float p,
                                bool descending) {
  std::vector<TRRRulerTick> ticks;
  const auto s = static_cast<float>(step);
  // The remainder has the origin's sign, so n starts at the multiple of step next to the origin
  // towards zero. With origin 37, step 10 and p 5, r is 7 and n is 30: ascending starts at -3.5,
  // off the strip, then puts 40 at 1.5; descending puts 30 at 3.5.
  const float r = origin - s * std::trunc(origin / s);
  auto n = static_cast<int64_t>(std::lround(origin - r));
  float at = (descending ? r : -r) / s * p;
  const auto count = static_cast<int64_t>(std::lround(span / s));
  for (int64_t i = 0; i < count; ++i, at += p, n += descending ? -step : step) {
    const auto pixel = static_cast<int32_t>(std::lround(at));
    if (pixel < 0 || pixel >= pixels) continue;
    const int32_t length = LengthOf(n, step);
    ticks.push_back({pixel, n, length, length == RRRuler::MajorTick});
  }
  return ticks;
}

}  // namespace

bool ViewCorners(int32_t width, int32_t height, const TMatrix& projection, const TMatrix& view,
                 TVector3& topLeft, TVector3& topRight, TVector3& bottomLeft) {
  const TViewport viewport{0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 0, 1};
  topLeft = D3DXVec3Unproject({0, 0, 0}, viewport, projection, view);
  topRight = D3DXVec3Unproject({static_cast<float>(width), 0, 0}, viewport, projection, view);
  bottomLeft = D3DXVec3Unproject({0, static_cast<float>(height), 0}, viewport, projection, view);
  // Tests just the four components that RulerSpans goes on to use.
  return std::isfinite(topLeft.x) && std::isfinite(topLeft.z) && std::isfinite(topRight.x) &&
         std::isfinite(bottomLeft.z);
}

bool RulerSpans(int32_t width, int32_t height, const TMatrix& projection, const TMatrix& view,
                float factor, float& x0, float& w, float& z0, float& h) {
  TVector3 a, b, c;
  if (!ViewCorners(width, height, projection, view, a, b, c)) return false;
  x0 = a.x * factor;
  w = (b.x - a.x) * factor;
  z0 = a.z * factor;
  h = (a.z - c.z) * factor;
  return true;
}

TRRRulerScale RulerTicks(float x0, float w, int32_t topPixels, float z0, float h,
                         int32_t leftPixels) {
  TRRRulerScale scale;
  // Written as negations so that a NaN span also returns the empty scale.
  if (!(w > 0) || !(h > 0) || topPixels <= 0 || leftPixels <= 0) return scale;
  // Both strips share the coarser step and the top strip's pixels per step, so the left ticks fit
  // only if the view has the same scale both ways.
  scale.Step = std::max(StepFor(w, topPixels), StepFor(h, leftPixels));
  scale.PixelsPerStep = static_cast<float>(topPixels) / (w / static_cast<float>(scale.Step));
  scale.Top = Ticks(x0, w, topPixels, scale.Step, scale.PixelsPerStep, false);
  scale.Left = Ticks(z0, h, leftPixels, scale.Step, scale.PixelsPerStep, true);
  return scale;
}
