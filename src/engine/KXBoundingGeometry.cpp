// Bounding boxes, spheres and frusta with the ray, merge and overlap tests of the scene graph.
#include "KXBoundingGeometry.h"

#include <cmath>
#include <cstddef>

#include "KXMathUtils.h"

namespace {

// Corners of the twelve box triangles, wound so that (B - A) × (C - A) points out of the box:
// two per face in the order -z, +x, +z, -x, +y, -y.
constexpr int kBoxTriangles[12][3] = {{0, 4, 1}, {4, 5, 1}, {1, 5, 2}, {5, 6, 2},
                                      {2, 6, 3}, {6, 7, 3}, {3, 7, 0}, {7, 4, 0},
                                      {4, 7, 5}, {7, 6, 5}, {3, 0, 2}, {0, 1, 2}};

// Corner triples of the six frustum planes; see TKXFrustum for the resulting order.
constexpr int kFrustumPlanes[6][3] = {{3, 7, 4}, {1, 5, 6}, {4, 7, 6},
                                      {3, 0, 1}, {0, 4, 5}, {2, 6, 7}};

// The twelve edges of a volume in box numbering.
constexpr int kFrustumEdges[12][2] = {{0, 1}, {4, 5}, {3, 2}, {7, 6}, {0, 4}, {1, 5},
                                      {2, 6}, {3, 7}, {0, 3}, {1, 2}, {4, 7}, {5, 6}};

TKXProjection ProjectPoints(const TVector3 (&points)[8], const TVector3& axis) {
  TKXProjection result{Dot(axis, points[0]), Dot(axis, points[0])};
  for (int i = 1; i < 8; ++i) {
    const float d = Dot(axis, points[i]);
    if (d < result.Min) result.Min = d;
    if (d > result.Max) result.Max = d;
  }
  return result;
}

bool Separates(const TKXFrustum& frustum, const TKXBoundingBox& box, const TVector3& axis) {
  const TKXProjection f = ProjectOnAxis(frustum, axis);
  const TKXProjection b = ProjectOnAxis(box, axis);
  return f.Min > b.Max || b.Min > f.Max;
}

bool Within(float value, float low, float high) {
  return value >= low && value <= high;
}

}  // namespace

void SetFromMinMax(TKXBoundingBox& box, const TVector3& min, const TVector3& max) {
  box.Empty = false;
  box.Corners[0] = {min.x, min.y, min.z};
  box.Corners[1] = {max.x, min.y, min.z};
  box.Corners[2] = {max.x, min.y, max.z};
  box.Corners[3] = {min.x, min.y, max.z};
  box.Corners[4] = {min.x, max.y, min.z};
  box.Corners[5] = {max.x, max.y, min.z};
  box.Corners[6] = {max.x, max.y, max.z};
  box.Corners[7] = {min.x, max.y, max.z};
  box.Center = min + (max - min) * 0.5f;
}

TKXBoundingBox Transform(const TKXBoundingBox& box, const TMatrix& matrix) {
  TKXBoundingBox result;
  result.Empty = box.Empty;
  for (int i = 0; i < 8; ++i) result.Corners[i] = D3DXVec3TransformCoord(box.Corners[i], matrix);
  result.Center = D3DXVec3TransformCoord(box.Center, matrix);
  return result;
}

namespace {

// One output component of TransformAligned's fast path: the smallest and largest sum of one term
// per input axis, added in the order D3DXVec3TransformCoord adds them.
[[gnu::always_inline]] inline void AlignedAxis(const TVector3& lo, const TVector3& hi, float m1,
                                               float m2, float m3, float m4, float& low,
                                               float& high) {
  const float ax = lo.x * m1, bx = hi.x * m1;
  const float ay = lo.y * m2, by = hi.y * m2;
  const float az = lo.z * m3, bz = hi.z * m3;
  low = (ax < bx ? ax : bx) + (ay < by ? ay : by) + (az < bz ? az : bz) + m4;
  high = (ax > bx ? ax : bx) + (ay > by ? ay : by) + (az > bz ? az : bz) + m4;
}

}  // namespace

namespace {

// Every corner of the box from lo to hi transformed, in the box numbering's order.
[[gnu::noinline]] void TransformCorners(const TVector3& lo, const TVector3& hi,
                                        const TMatrix& matrix, TVector3& outMin, TVector3& outMax) {
  const TVector3 corners[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, lo.y, hi.z},
                               {lo.x, lo.y, hi.z}, {lo.x, hi.y, lo.z}, {hi.x, hi.y, lo.z},
                               {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
  TVector3 low = D3DXVec3TransformCoord(corners[0], matrix);
  TVector3 high = low;
  for (int i = 1; i < 8; ++i) {
    const TVector3 p = D3DXVec3TransformCoord(corners[i], matrix);
    low = D3DXVec3Minimize(low, p);
    high = D3DXVec3Maximize(high, p);
  }
  outMin = low;
  outMax = high;
}

}  // namespace

void TransformAligned(const TVector3& min, const TVector3& max, const TMatrix& matrix,
                      TVector3& outMin, TVector3& outMax) {
  // An affine matrix: each output component is a sum of one term per input axis, and rounded
  // sums grow with their terms, so picking the smaller (or larger) term per axis gives exactly
  // the smallest (largest) of the eight transformed corners, summed in the same order, for a
  // quarter of the work. Anything else takes every corner.
  if (matrix.m14 == 0 && matrix.m24 == 0 && matrix.m34 == 0 && matrix.m44 == 1) {
    TVector3 low;
    TVector3 high;
    AlignedAxis(min, max, matrix.m11, matrix.m21, matrix.m31, matrix.m41, low.x, high.x);
    AlignedAxis(min, max, matrix.m12, matrix.m22, matrix.m32, matrix.m42, low.y, high.y);
    AlignedAxis(min, max, matrix.m13, matrix.m23, matrix.m33, matrix.m43, low.z, high.z);
    // A finite result means every product was finite too, so w was exactly 1 at each corner.
    if (std::isfinite(low.x) && std::isfinite(low.y) && std::isfinite(low.z) &&
        std::isfinite(high.x) && std::isfinite(high.y) && std::isfinite(high.z)) {
      outMin = low;
      outMax = high;
      return;
    }
  }
  TransformCorners(TVector3(min), TVector3(max), matrix, outMin, outMax);
}

TKXBoundingBox TransformAligned(const TKXBoundingBox& box, const TMatrix& matrix) {
  // The corners of an empty box are meaningless; transforming them would invent a point box.
  if (box.Empty) return {};
  const TVector3& lo = box.Corners[0];
  const TVector3& hi = box.Corners[6];
  TVector3 min;
  TVector3 max;
  // A box as SetFromMinMax lays it out has its corners in the order the two corners give them.
  if (box.Corners[1] == TVector3{hi.x, lo.y, lo.z} &&
      box.Corners[2] == TVector3{hi.x, lo.y, hi.z} &&
      box.Corners[3] == TVector3{lo.x, lo.y, hi.z} &&
      box.Corners[4] == TVector3{lo.x, hi.y, lo.z} &&
      box.Corners[5] == TVector3{hi.x, hi.y, lo.z} &&
      box.Corners[7] == TVector3{lo.x, hi.y, hi.z}) {
    TransformAligned(lo, hi, matrix, min, max);
  } else {
    min = D3DXVec3TransformCoord(box.Corners[0], matrix);
    max = min;
    for (int i = 1; i < 8; ++i) {
      const TVector3 p = D3DXVec3TransformCoord(box.Corners[i], matrix);
      min = D3DXVec3Minimize(min, p);
      max = D3DXVec3Maximize(max, p);
    }
  }
  TKXBoundingBox result;
  SetFromMinMax(result, min, max);
  return result;
}

void Merge(TKXBoundingBox& box, const TKXBoundingBox& other) {
  if (other.Empty) return;
  if (box.Empty) {
    SetFromMinMax(box, other.Corners[0], other.Corners[6]);
    return;
  }
  SetFromMinMax(box, D3DXVec3Minimize(box.Corners[0], other.Corners[0]),
                D3DXVec3Maximize(box.Corners[6], other.Corners[6]));
}

bool ContainsPoint(const TKXBoundingBox& box, const TVector3& p) {
  if (box.Empty) return false;
  const TVector3& min = box.Corners[0];
  const TVector3& max = box.Corners[6];
  return Within(p.x, min.x, max.x) && Within(p.y, min.y, max.y) && Within(p.z, min.z, max.z);
}

TKXProjection ProjectOnAxis(const TKXBoundingBox& box, const TVector3& axis) {
  return ProjectPoints(box.Corners, axis);
}

TKXProjection ProjectOnAxis(const TKXFrustum& frustum, const TVector3& axis) {
  return ProjectPoints(frustum.Corners, axis);
}

TKXBoundingSphere SphereFromBox(const TKXBoundingBox& box) {
  TKXBoundingSphere sphere;
  sphere.Empty = box.Empty;
  sphere.Center = box.Center;
  sphere.Radius = Length(box.Corners[6] - box.Corners[0]) * 0.5f;
  return sphere;
}

bool SpheresIntersect(const TKXBoundingSphere& a, const TKXBoundingSphere& b) {
  if (a.Empty || b.Empty) return false;
  const float reach = a.Radius + b.Radius;
  return DistanceSquared(a.Center, b.Center) <= reach * reach;
}

TKXFrustum FrustumFromCorners(std::span<const TVector3, 8> corners) {
  TKXFrustum frustum;
  frustum.Empty = false;
  for (int i = 0; i < 8; ++i) frustum.Corners[i] = corners[i];
  for (int i = 0; i < 6; ++i) {
    const int* t = kFrustumPlanes[i];
    frustum.Planes[i] = D3DXPlaneFromPoints(corners[t[0]], corners[t[1]], corners[t[2]]);
  }
  return frustum;
}

TKXFrustum FrustumFromRays(std::span<const TVector3, 4> origins,
                           std::span<const TVector3, 4> directions, float length) {
  TVector3 corners[8];
  for (size_t i = 0; i < 4; ++i) {
    corners[i] = origins[i];
    corners[i + 4] = origins[i] + directions[i] * length;
  }
  return FrustumFromCorners(corners);
}

bool RayIntersectAligned(const TKXBoundingBox& box, const TVector3& origin,
                         const TVector3& direction, TVector3& normal, TVector3& point) {
  if (box.Empty) return false;
  const TVector3& min = box.Corners[0];
  const TVector3& max = box.Corners[6];
  struct TFace {
    TVector3 Normal;
    float Distance;  // plane: Normal · p + Distance = 0
  };
  const TFace faces[6] = {{{0, 0, 1}, -max.z}, {{0, 0, -1}, min.z}, {{0, 1, 0}, -max.y},
                          {{0, -1, 0}, min.y}, {{1, 0, 0}, -max.x}, {{-1, 0, 0}, min.x}};
  for (int i = 0; i < 6; ++i) {
    const TFace& face = faces[i];
    const auto hit = RayPlaneIntersect(origin, direction, face.Normal, face.Distance, true);
    if (!hit) continue;
    const TVector3& p = hit->Point;
    // The coordinate along the face normal is on the plane by construction; test the others.
    const bool inside = (face.Normal.x != 0 || Within(p.x, min.x, max.x)) &&
                        (face.Normal.y != 0 || Within(p.y, min.y, max.y)) &&
                        (face.Normal.z != 0 || Within(p.z, min.z, max.z));
    if (!inside) continue;
    normal = face.Normal;
    point = p;
    return true;
  }
  return false;
}

bool RayIntersectOriented(const TKXBoundingBox& box, const TVector3& origin,
                          const TVector3& direction, TVector3& normal, TVector3& point) {
  if (box.Empty) return false;
  for (const auto& t : kBoxTriangles) {
    const TVector3& a = box.Corners[t[0]];
    const TVector3& b = box.Corners[t[1]];
    const TVector3& c = box.Corners[t[2]];
    const auto hit = RayTriangleIntersect(origin, direction, a, b, c, true);
    if (!hit) continue;
    normal = Cross(b - a, c - a);
    point = hit->Point;
    return true;
  }
  return false;
}

bool FrustumIntersectsBox(const TKXFrustum& frustum, const TKXBoundingBox& box) {
  if (frustum.Empty || box.Empty) return false;
  const TVector3 boxX = box.Corners[1] - box.Corners[0];
  const TVector3 boxY = box.Corners[4] - box.Corners[0];
  const TVector3 boxZ = box.Corners[3] - box.Corners[0];
  // A parallel edge pair gives a zero axis; both projections are then {0, 0} and overlap, so
  // such an axis never separates and needs no special case.
  for (const auto& e : kFrustumEdges) {
    const TVector3 edge = D3DXVec3Normalize(frustum.Corners[e[1]] - frustum.Corners[e[0]]);
    if (Separates(frustum, box, Cross(boxZ, edge))) return false;
    if (Separates(frustum, box, Cross(boxY, edge))) return false;
    if (Separates(frustum, box, Cross(boxX, edge))) return false;
  }
  if (Separates(frustum, box, boxZ)) return false;
  if (Separates(frustum, box, boxY)) return false;
  if (Separates(frustum, box, boxX)) return false;
  // The sixth plane is tested last: in a perspective volume it is not parallel to any other, and
  // without it a turned box beyond that face passes as intersecting.
  for (const TPlane& p : frustum.Planes) {
    if (Separates(frustum, box, {p.a, p.b, p.c})) return false;
  }
  return true;
}
