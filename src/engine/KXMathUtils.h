// Geometry helpers on top of the math types: distances, ray casts, frames from axes, picking rays.
#pragma once

#include <cstdint>
#include <optional>

#include "KXMath.h"

// v rotated by the unit quaternion q.
TVector3 RotateVector(const TQuaternion& q, const TVector3& v);

constexpr float DistanceSquared(const TVector2& a, const TVector2& b) {
  return LengthSquared(a - b);
}
constexpr float DistanceSquared(const TVector3& a, const TVector3& b) {
  return LengthSquared(a - b);
}
// Squared distance minus k; with k = r² the sign tells inside (< 0) from outside (> 0).
constexpr float DistanceSquaredMinus(const TVector3& a, const TVector3& b, float k) {
  return DistanceSquared(a, b) - k;
}

struct TSegmentDistance {
  float DistanceSquared = 0;
  float T = 0;  // nearest point is A + T·(B - A), 0 ≤ T ≤ 1
};
// Squared distance from p to the segment a..b. When the perpendicular foot lies outside the
// segment (or the segment is a point) the nearer end wins, B on a tie.
TSegmentDistance SegmentDistanceSquared(const TVector3& p, const TVector3& a, const TVector3& b);

// Where a ray hits something: Point = origin + Dist·direction (Dist is in units of the
// direction's length).
struct TRayHit {
  float Dist = 0;
  TVector3 Point;
};

// Ray against the plane N·p + d = 0. With cull set, a ray travelling along the normal (leaving
// through the front side) misses. Hits behind the origin do not count.
std::optional<TRayHit> RayPlaneIntersect(const TVector3& origin, const TVector3& direction,
                                         const TVector3& normal, float distance, bool cull);
std::optional<TRayHit> RayPlaneIntersect(const TVector3& origin, const TVector3& direction,
                                         const TPlane& plane, bool cull);

// Ray against triangle a, b, c. With cull set, the triangle is seen only from the side that
// (b - a) × (c - a) points to.
std::optional<TRayHit> RayTriangleIntersect(const TVector3& origin, const TVector3& direction,
                                            const TVector3& a, const TVector3& b, const TVector3& c,
                                            bool cull);

// Ray against a sphere: the nearest hit in front of the origin, which is the exit point when the
// origin lies inside.
std::optional<TRayHit> RaySphereIntersect(const TVector3& origin, const TVector3& direction,
                                          const TVector3& centre, float radius);

// Matrix whose rows 1 to 3 are the given axes, without translation.
TMatrix MatrixFromAxes(const TVector3& xAxis, const TVector3& yAxis, const TVector3& zAxis);
// Rotation of an orthonormal frame given by its axes.
TQuaternion QuaternionFromAxes(const TVector3& xAxis, const TVector3& yAxis, const TVector3& zAxis);
// The rotation that, applied after orientation a, gives orientation b.
TQuaternion QuaternionDelta(const TQuaternion& a, const TQuaternion& b);

// Derivative with respect to s of D3DXVec3Hermite(p1, t1, p2, t2, s).
TVector3 HermiteTangent(const TVector3& p1, const TVector3& t1, const TVector3& p2,
                        const TVector3& t2, float s);

// Greatest common divisor, never negative; 0 for (0, 0). The one value int32 cannot hold,
// 2^31 (from INT32_MIN with 0 or INT32_MIN), wraps to INT32_MIN.
int32_t GreatestCommonDivisor(int32_t a, int32_t b);

struct TRay {
  TVector3 Origin;
  TVector3 Direction;  // unit length
};
// Pick ray through the screen pixel (x, y): starts on the near plane, points into the scene.
TRay ScreenToRay(int32_t x, int32_t y, const TViewport& viewport, const TMatrix& view,
                 const TMatrix& projection);
