// Geometry helpers on top of the math types: distances, ray casts, frames from axes, picking rays.
#include "KXMathUtils.h"

#include <array>
#include <cmath>

// q must be of unit length, or the result is scaled as well as rotated. A quarter turn about z, q
// = (0, 0, 0.707, 0.707), takes v = (1, 0, 0) to t = (0, 1.414, 0), and v + (0, 1, 0) + (-1, 0, 0)
// gives (0, 1, 0).
TVector3 RotateVector(const TQuaternion& q, const TVector3& v) {
  // Expanded q·v·q⁻¹ for a unit quaternion: two cross products instead of two full products.
  const TVector3 u{q.x, q.y, q.z};
  const TVector3 t = Cross(u, v) * 2;
  return v + t * q.w + Cross(u, t);
}

TSegmentDistance SegmentDistanceSquared(const TVector3& p, const TVector3& a, const TVector3& b) {
  const TVector3 e = b - a;
  const float lenSq = Dot(e, e);
  if (lenSq != 0) {
    // Projection of p onto the line as a fraction of a..b: with a = (0, 0, 0), b = (4, 0, 0), p =
    // (1, 3, 0), t is 4 / 16 = 0.25 and the squared distance 9.
    const float t = Dot(e, p - a) / lenSq;
    if (t >= 0 && t <= 1) return {DistanceSquared(p, a + e * t), t};
  }
  // Reached when the projection falls outside the segment or a equals b; a tie reports the b end,
  // t = 1.
  const float toA = DistanceSquared(p, a);
  const float toB = DistanceSquared(p, b);
  if (toA >= toB) return {toB, 1};
  return {toA, 0};
}

std::optional<TRayHit> RayPlaneIntersect(const TVector3& origin, const TVector3& direction,
                                         const TVector3& normal, float distance, bool cull) {
  const float denominator = Dot(direction, normal);
  // Culling drops rays that travel along the normal, so only the side it points to can be hit.
  if (denominator == 0 || (cull && denominator > 0)) return std::nullopt;
  // Solves normal·(origin + t·direction) + distance = 0; t counts lengths of direction, which need
  // not be unit.
  const float t = -(Dot(normal, origin) + distance) / denominator;
  if (t < 0) return std::nullopt;
  return TRayHit{t, origin + direction * t};
}

std::optional<TRayHit> RayPlaneIntersect(const TVector3& origin, const TVector3& direction,
                                         const TPlane& plane, bool cull) {
  return RayPlaneIntersect(origin, direction, {plane.a, plane.b, plane.c}, plane.d, cull);
}

std::optional<TRayHit> RayTriangleIntersect(const TVector3& origin, const TVector3& direction,
                                            const TVector3& a, const TVector3& b, const TVector3& c,
                                            bool cull) {
  // The winding a, b, c sets the front through this normal; 0 means the ray is parallel or the
  // triangle has no area.
  if (cull && Dot(Cross(b - a, c - a), direction) >= 0) return std::nullopt;
  const auto hit = D3DXIntersectTri(a, b, c, origin, direction);
  if (!hit) return std::nullopt;
  return TRayHit{hit->Dist, origin + direction * hit->Dist};
}

std::optional<TRayHit> RaySphereIntersect(const TVector3& origin, const TVector3& direction,
                                          const TVector3& centre, float radius) {
  const TVector3 oc = origin - centre;
  const float a = Dot(direction, direction);
  if (a == 0) return std::nullopt;  // no direction, no ray
  const float b = 2 * Dot(direction, oc);
  const float c = Dot(oc, oc) - radius * radius;
  const float disc = b * b - 4 * a * c;
  if (disc < 0) return std::nullopt;
  const float root = std::sqrt(disc);
  const float t1 = (-b - root) / (2 * a);
  const float t2 = (-b + root) / (2 * a);
  float t = t1 < t2 ? t1 : t2;
  // From the centre of a sphere of radius 2 with a unit direction, the roots are -2 and 2, and 2
  // is returned.
  if (t <= 0) t = t1 < t2 ? t2 : t1;  // origin inside: the far root is the exit
  if (t <= 0) return std::nullopt;
  return TRayHit{t, origin + direction * t};
}

// With row vectors the axes go in as rows, so (1, 0, 0)·M gives xAxis.
TMatrix MatrixFromAxes(const TVector3& xAxis, const TVector3& yAxis, const TVector3& zAxis) {
  return {xAxis.x, xAxis.y, xAxis.z, 0, yAxis.x, yAxis.y, yAxis.z, 0,
          zAxis.x, zAxis.y, zAxis.z, 0, 0,       0,       0,       1};
}

// The axes must be orthonormal, as the matrix conversion requires.
TQuaternion QuaternionFromAxes(const TVector3& xAxis, const TVector3& yAxis,
                               const TVector3& zAxis) {
  return D3DXQuaternionRotationMatrix(MatrixFromAxes(xAxis, yAxis, zAxis));
}

// The rotation that, applied after a, gives b.
TQuaternion QuaternionDelta(const TQuaternion& a, const TQuaternion& b) {
  return D3DXQuaternionMultiply(D3DXQuaternionInverse(a), b);
}

// Derivative of the Hermite curve by s, not normalised: t1 at s = 0, t2 at s = 1.
TVector3 HermiteTangent(const TVector3& p1, const TVector3& t1, const TVector3& p2,
                        const TVector3& t2, float s) {
  const float s2 = s * s;
  return p1 * (6 * s2 - 6 * s) + t1 * (3 * s2 - 4 * s + 1) + p2 * (-6 * s2 + 6 * s) +
         t2 * (3 * s2 - 2 * s);
}

int32_t GreatestCommonDivisor(int32_t a, int32_t b) {
  // In 64 bits so that negating INT32_MIN is defined.
  int64_t x = a;
  int64_t y = b;
  while (y != 0) {
    const int64_t r = x % y;
    x = y;
    y = r;
  }
  return static_cast<int32_t>(x < 0 ? -x : x);
}

TRay ScreenToRay(int32_t x, int32_t y, const TViewport& viewport, const TMatrix& view,
                 const TMatrix& projection) {
  const float sx = static_cast<float>(x);
  const float sy = static_cast<float>(y);
  // Depth 0 comes first so that the difference below points into the scene.
  const std::array<TVector3, 2> screen = {TVector3{sx, sy, 0}, TVector3{sx, sy, 1}};
  const auto world = D3DXVec3UnprojectArray(screen, viewport, projection, view);
  return {world[0], D3DXVec3Normalize(world[1] - world[0])};
}
