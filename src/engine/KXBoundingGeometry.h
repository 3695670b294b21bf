// Bounding boxes, spheres and frusta with the ray, merge and overlap tests of the scene graph.
#pragma once

#include <span>

#include "KXMath.h"

// Eight corners, so that a transformed box can stay oriented. A box built from a minimum m and a
// maximum M numbers its corners
//   0 (m.x, m.y, m.z)  1 (M.x, m.y, m.z)  2 (M.x, m.y, M.z)  3 (m.x, m.y, M.z)
//   4 (m.x, M.y, m.z)  5 (M.x, M.y, m.z)  6 (M.x, M.y, M.z)  7 (m.x, M.y, M.z)
// so corner 0 is the minimum and corner 6 the maximum while the box is axis-aligned. Every
// operation that needs an axis-aligned box (Merge, ContainsPoint, RayIntersectAligned) reads
// only those two corners. A default-constructed box is empty.
struct TKXBoundingBox {
  bool Empty = true;
  TVector3 Corners[8];
  TVector3 Center;
};

struct TKXBoundingSphere {
  bool Empty = true;
  TVector3 Center;
  float Radius = 0;
};

// A convex volume of eight corners (numbered like a box's) and the six planes through its faces,
// in the order -x, +x, +y, -y, -z, +z of the box numbering. The planes face outward when the
// corners follow the box numbering of a right-way-round box, inward when the numbering is
// mirrored; nothing here depends on which, only the orientation tests of the caller do.
struct TKXFrustum {
  bool Empty = true;
  TPlane Planes[6];
  TVector3 Corners[8];
};

// The interval a set of points covers along an axis (dot products, so in units of the axis's
// length).
struct TKXProjection {
  float Min = 0;
  float Max = 0;
};

// Makes box the axis-aligned box from min to max (not empty).
void SetFromMinMax(TKXBoundingBox& box, const TVector3& min, const TVector3& max);

// The eight corners and the centre transformed as points: an oriented box. Emptiness is kept.
TKXBoundingBox Transform(const TKXBoundingBox& box, const TMatrix& matrix);
// The axis-aligned box around the eight transformed corners. An empty box stays empty.
TKXBoundingBox TransformAligned(const TKXBoundingBox& box, const TMatrix& matrix);
// TransformAligned of the box SetFromMinMax makes from min and max, as the minimum and maximum
// it would set (outMin and outMax may be min and max), without building either box: for the
// scene graph's own boxes, which are always laid out that way.
void TransformAligned(const TVector3& min, const TVector3& max, const TMatrix& matrix,
                      TVector3& outMin, TVector3& outMax);

// Grows box to the axis-aligned box over both. An empty other changes nothing; an empty box
// takes other's corners 0 and 6. Both are read as axis-aligned boxes.
void Merge(TKXBoundingBox& box, const TKXBoundingBox& other);

// Corner 0 ≤ p ≤ corner 6 in every component; false for an empty box.
bool ContainsPoint(const TKXBoundingBox& box, const TVector3& p);

// Minimum and maximum of axis · corner over the eight corners.
TKXProjection ProjectOnAxis(const TKXBoundingBox& box, const TVector3& axis);
TKXProjection ProjectOnAxis(const TKXFrustum& frustum, const TVector3& axis);

// Centre = the box's centre, radius = half the distance between corners 0 and 6.
TKXBoundingSphere SphereFromBox(const TKXBoundingBox& box);
// Whether the spheres touch or overlap; an empty sphere meets nothing.
bool SpheresIntersect(const TKXBoundingSphere& a, const TKXBoundingSphere& b);

// The volume with these eight corners (box numbering); the planes go through the corner triples
// (3, 7, 4), (1, 5, 6), (4, 7, 6), (3, 0, 1), (0, 4, 5), (2, 6, 7).
TKXFrustum FrustumFromCorners(std::span<const TVector3, 8> corners);
// The volume swept by four rays: corners 0 to 3 are the origins, corners 4 to 7 the points
// length · direction further on.
TKXFrustum FrustumFromRays(std::span<const TVector3, 4> origins,
                           std::span<const TVector3, 4> directions, float length);

// Ray against an axis-aligned box (corners 0 and 6), seen from outside only: the faces are tried
// in the order +z, -z, +y, -y, +x, -x, a face counts only for a ray travelling against its
// outward normal, its rectangle includes its edges, and the first face hit wins. On a hit,
// normal is that face's outward unit normal and point the hit point; on a miss both are left
// as they were. An empty box is never hit.
bool RayIntersectAligned(const TKXBoundingBox& box, const TVector3& origin,
                         const TVector3& direction, TVector3& normal, TVector3& point);
// Ray against the twelve outward-facing triangles of a possibly oriented box, seen from outside
// only; the first triangle hit wins. normal is that triangle's unnormalised (B - A) × (C - A).
// An empty box is never hit.
bool RayIntersectOriented(const TKXBoundingBox& box, const TVector3& origin,
                          const TVector3& direction, TVector3& normal, TVector3& point);

// Separating-axis test of a frustum against a possibly oriented box (touching counts as
// intersecting). The axes, in order: for each frustum edge (0-1, 4-5, 3-2, 7-6, 0-4, 1-5, 2-6,
// 3-7, 0-3, 1-2, 4-7, 5-6) its cross products with the box's z, y and x edges; the box's z, y and
// x edges; the six plane normals. An empty frustum or box intersects nothing.
bool FrustumIntersectsBox(const TKXFrustum& frustum, const TKXBoundingBox& box);
