// Tests for bounding boxes, spheres and frusta: corner numbering, merging, ray and overlap tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "KXBoundingGeometry.h"
#include "KXMath.h"

[[maybe_unused]] static void PrintTo(const TVector3& v, std::ostream* os) {
  *os << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kSqrt2 = std::numbers::sqrt2_v<float>;
constexpr float kTolerance = 1e-5f;

::testing::AssertionResult Near(const TVector3& a, const TVector3& e, float tol = kTolerance) {
  if (std::fabs(a.x - e.x) <= tol && std::fabs(a.y - e.y) <= tol && std::fabs(a.z - e.z) <= tol) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << ::testing::PrintToString(a) << " differs from " << ::testing::PrintToString(e);
}

TKXBoundingBox Box(const TVector3& min, const TVector3& max) {
  TKXBoundingBox box;
  SetFromMinMax(box, min, max);
  return box;
}

// The eight corners of a box in the documented numbering, written out.
std::array<TVector3, 8> BoxCorners(const TVector3& m, const TVector3& M) {
  return {{{m.x, m.y, m.z},
           {M.x, m.y, m.z},
           {M.x, m.y, M.z},
           {m.x, m.y, M.z},
           {m.x, M.y, m.z},
           {M.x, M.y, m.z},
           {M.x, M.y, M.z},
           {m.x, M.y, M.z}}};
}

// ---- boxes --------------------------------------------------------------------------------------

TEST(KXBoundingBox, DefaultIsEmptyAndMinMaxGivesTheNumberedCorners) {
  EXPECT_TRUE(TKXBoundingBox().Empty);

  const TKXBoundingBox box = Box({1, 2, 3}, {4, 5, 6});
  EXPECT_FALSE(box.Empty);
  const TVector3 expected[8] = {{1, 2, 3}, {4, 2, 3}, {4, 2, 6}, {1, 2, 6},
                                {1, 5, 3}, {4, 5, 3}, {4, 5, 6}, {1, 5, 6}};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(box.Corners[i], expected[i]) << "corner " << i;
  EXPECT_EQ(box.Center, (TVector3{2.5f, 3.5f, 4.5f}));
}

TEST(KXBoundingBox, RotationKeepsCornersWithTransformAndGrowsWithTransformAligned) {
  // A quarter turn about y takes +z to +x, so an eighth turn takes corner 1 (1, -1, -1) to
  // (0, -1, -√2) and corner 2 (1, -1, 1) to (√2, -1, 0).
  const TKXBoundingBox cube = Box({-1, -1, -1}, {1, 1, 1});
  const TMatrix turn =
      D3DXMatrixMultiply(D3DXMatrixRotationY(kPi / 4), D3DXMatrixTranslation(10, 0, 0));

  const TKXBoundingBox oriented = Transform(cube, turn);
  EXPECT_FALSE(oriented.Empty);
  EXPECT_TRUE(Near(oriented.Corners[0], {10 - kSqrt2, -1, 0}));
  EXPECT_TRUE(Near(oriented.Corners[1], {10, -1, -kSqrt2}));
  EXPECT_TRUE(Near(oriented.Corners[2], {10 + kSqrt2, -1, 0}));
  EXPECT_TRUE(Near(oriented.Corners[6], {10 + kSqrt2, 1, 0}));
  EXPECT_TRUE(Near(oriented.Center, {10, 0, 0}));

  const TKXBoundingBox aligned = TransformAligned(cube, turn);
  EXPECT_FALSE(aligned.Empty);
  EXPECT_TRUE(Near(aligned.Corners[0], {10 - kSqrt2, -1, -kSqrt2}));
  EXPECT_TRUE(Near(aligned.Corners[6], {10 + kSqrt2, 1, kSqrt2}));
  EXPECT_TRUE(Near(aligned.Corners[3], {10 - kSqrt2, -1, kSqrt2}));
  EXPECT_TRUE(Near(aligned.Center, {10, 0, 0}));

  // An empty box stays empty; in particular the translation does not turn it into a point.
  EXPECT_TRUE(Transform(TKXBoundingBox(), turn).Empty);
  EXPECT_TRUE(TransformAligned(TKXBoundingBox(), turn).Empty);
}

// The aligned box must be exactly the extremes of the eight transformed corners, whichever way it
// is worked out: for affine matrices of every kind, a projection, and corners that are not a box.
TEST(KXBoundingBox, TransformAlignedIsExactlyTheExtremesOfTheCorners) {
  auto corners = [](const TKXBoundingBox& box, const TMatrix& m) {
    TVector3 min = D3DXVec3TransformCoord(box.Corners[0], m);
    TVector3 max = min;
    for (const TVector3& c : box.Corners) {
      min = D3DXVec3Minimize(min, D3DXVec3TransformCoord(c, m));
      max = D3DXVec3Maximize(max, D3DXVec3TransformCoord(c, m));
    }
    return std::pair{min, max};
  };
  // The last of these overflows to infinity on the larger boxes, which the short way refuses.
  std::vector<TMatrix> matrices = {IdentityMatrix(), D3DXMatrixScaling(-2, 0, 3.5f),
                                   D3DXMatrixPerspectiveFovLH(1, 1.3f, 1, 100),
                                   D3DXMatrixScaling(1e38f, -1, 2)};
  for (int i = 0; i < 40; ++i) {
    const float f = static_cast<float>(i);
    matrices.push_back(D3DXMatrixMultiply(
        D3DXMatrixMultiply(D3DXMatrixScaling(0.3f + 0.1f * f, 1.7f - 0.05f * f, i % 3 ? 1 : -1),
                           D3DXMatrixRotationYawPitchRoll(0.37f * f, 0.11f * f, -0.23f * f)),
        D3DXMatrixTranslation(1000.1f * f - 7, -3.3f * f, 0.7f)));
  }
  TKXBoundingBox skewed = Box({-1, -2, -3}, {4, 5, 6});
  skewed.Corners[5] = {9, -9, 0.5f};
  const std::vector<TKXBoundingBox> boxes = {
      Box({-1, -2, -3}, {4, 5, 6}), Box({0.1f, 0.1f, 0.1f}, {0.1f, 0.1f, 0.1f}),
      Box({-1e6f, -0.001f, 3}, {1e-3f, 7e5f, 3.25f}), skewed};
  for (size_t b = 0; b < boxes.size(); ++b)
    for (size_t m = 0; m < matrices.size(); ++m) {
      const auto [min, max] = corners(boxes[b], matrices[m]);
      const TKXBoundingBox aligned = TransformAligned(boxes[b], matrices[m]);
      EXPECT_EQ(aligned.Corners[0], min) << "box " << b << ", matrix " << m;
      EXPECT_EQ(aligned.Corners[6], max) << "box " << b << ", matrix " << m;
      if (b == boxes.size() - 1) continue;  // the skewed one is no box of a minimum and maximum
      // From the two corners alone: the very same bits.
      TVector3 low{7, 7, 7}, high{7, 7, 7};
      TransformAligned(boxes[b].Corners[0], boxes[b].Corners[6], matrices[m], low, high);
      EXPECT_EQ(std::memcmp(&low, &aligned.Corners[0], sizeof low), 0) << "box " << b << ", " << m;
      EXPECT_EQ(std::memcmp(&high, &aligned.Corners[6], sizeof high), 0)
          << "box " << b << ", " << m;
    }
}

TEST(KXBoundingBox, MergeTable) {
  const TKXBoundingBox empty;
  const TKXBoundingBox a = Box({0, 0, 0}, {1, 1, 1});
  const TKXBoundingBox b = Box({-2, 0.5f, 0.25f}, {0.5f, 3, 0.75f});
  struct Case {
    const char* name;
    TKXBoundingBox box, other;
    bool empty;
    TVector3 min, max;
  };
  const Case cases[] = {
      {"empty with empty", empty, empty, true, {}, {}},
      {"empty takes the other", empty, b, false, {-2, 0.5f, 0.25f}, {0.5f, 3, 0.75f}},
      {"empty other changes nothing", a, empty, false, {0, 0, 0}, {1, 1, 1}},
      {"overlapping", a, b, false, {-2, 0, 0}, {1, 3, 1}},
      {"overlapping, other order", b, a, false, {-2, 0, 0}, {1, 3, 1}},
      {"contained", a, Box({0.2f, 0.2f, 0.2f}, {0.8f, 0.8f, 0.8f}), false, {0, 0, 0}, {1, 1, 1}},
      {"disjoint", a, Box({5, 6, 7}, {8, 9, 10}), false, {0, 0, 0}, {8, 9, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKXBoundingBox box = c.box;
    Merge(box, c.other);
    ASSERT_EQ(box.Empty, c.empty);
    if (c.empty) continue;
    const auto corners = BoxCorners(c.min, c.max);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(box.Corners[i], corners[i]) << "corner " << i;
    EXPECT_TRUE(Near(box.Center, (c.min + c.max) * 0.5f));
  }
}

TEST(KXBoundingBox, ContainsPointIncludesTheBoundary) {
  const TKXBoundingBox box = Box({0, 0, 0}, {1, 2, 3});
  struct Case {
    const char* name;
    TVector3 p;
    bool inside;
  };
  const Case cases[] = {
      {"centre", {0.5f, 1, 1.5f}, true},      {"minimum corner", {0, 0, 0}, true},
      {"maximum corner", {1, 2, 3}, true},    {"on a face", {1, 1, 1}, true},
      {"beyond x", {1.001f, 1, 1}, false},    {"below y", {0.5f, -0.001f, 1}, false},
      {"beyond z", {0.5f, 1, 3.001f}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ContainsPoint(box, c.p), c.inside) << c.name;
  EXPECT_FALSE(ContainsPoint(TKXBoundingBox(), {0, 0, 0}));
}

TEST(KXBoundingBox, ProjectOnAxisSpansTheCorners) {
  const TKXBoundingBox box = Box({0, 0, 0}, {1, 2, 3});
  struct Case {
    TVector3 axis;
    float min, max;
  };
  const Case cases[] = {
      {{1, 1, 1}, 0, 6}, {{-1, 0, 0}, -1, 0}, {{0, 2, 0}, 0, 4}, {{1, -1, 0}, -2, 1}};
  for (const Case& c : cases) {
    const TKXProjection p = ProjectOnAxis(box, c.axis);
    EXPECT_FLOAT_EQ(p.Min, c.min) << ::testing::PrintToString(c.axis);
    EXPECT_FLOAT_EQ(p.Max, c.max) << ::testing::PrintToString(c.axis);
  }
  const TKXFrustum frustum = FrustumFromCorners(BoxCorners({0, 0, 0}, {1, 2, 3}));
  const TKXProjection f = ProjectOnAxis(frustum, {1, -1, 0});
  EXPECT_FLOAT_EQ(f.Min, -2);
  EXPECT_FLOAT_EQ(f.Max, 1);
}

// ---- spheres ------------------------------------------------------------------------------------

TEST(KXBoundingSphere, FromBoxAndIntersection) {
  const TKXBoundingSphere s = SphereFromBox(Box({1, 1, 1}, {3, 5, 5}));
  EXPECT_FALSE(s.Empty);
  EXPECT_EQ(s.Center, (TVector3{2, 3, 3}));
  EXPECT_FLOAT_EQ(s.Radius, 3);  // half of |(2, 4, 4)|
  EXPECT_TRUE(SphereFromBox(TKXBoundingBox()).Empty);

  auto sphere = [](TVector3 centre, float radius) {
    return TKXBoundingSphere{false, centre, radius};
  };
  struct Case {
    const char* name;
    TKXBoundingSphere a, b;
    bool meet;
  };
  const Case cases[] = {
      {"overlapping", sphere({0, 0, 0}, 2), sphere({3, 0, 0}, 2), true},
      {"touching", sphere({0, 0, 0}, 1), sphere({0, 3, 0}, 2), true},
      {"apart", sphere({0, 0, 0}, 1), sphere({0, 0, 3.01f}, 2), false},
      {"one inside the other", sphere({0, 0, 0}, 5), sphere({1, 1, 1}, 0.5f), true},
      {"an empty sphere", TKXBoundingSphere(), sphere({0, 0, 0}, 1), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SpheresIntersect(c.a, c.b), c.meet) << c.name;
    EXPECT_EQ(SpheresIntersect(c.b, c.a), c.meet) << c.name << ", other order";
  }
}

// ---- rays ---------------------------------------------------------------------------------------

TEST(KXBoundingBox, RayIntersectAlignedTable) {
  const TKXBoundingBox box = Box({0, 0, 0}, {1, 2, 3});
  struct Case {
    const char* name;
    TVector3 origin, direction;
    bool hit;
    TVector3 normal, point;
  };
  const Case cases[] = {
      {"from +z", {0.5f, 1, 10}, {0, 0, -1}, true, {0, 0, 1}, {0.5f, 1, 3}},
      {"from -z", {0.5f, 1, -10}, {0, 0, 2}, true, {0, 0, -1}, {0.5f, 1, 0}},
      {"from +y", {0.5f, 5, 1}, {0, -1, 0}, true, {0, 1, 0}, {0.5f, 2, 1}},
      {"from -y", {0.5f, -5, 1}, {0, 1, 0}, true, {0, -1, 0}, {0.5f, 0, 1}},
      {"from +x", {5, 1, 1}, {-1, 0, 0}, true, {1, 0, 0}, {1, 1, 1}},
      {"from -x, oblique", {-1, 0, 0}, {1, 1, 1}, true, {-1, 0, 0}, {0, 1, 1}},
      // Points on a rectangle's border count, and where faces meet the order decides.
      {"along a face's border", {0, 1, 10}, {0, 0, -1}, true, {0, 0, 1}, {0, 1, 3}},
      {"edge of +z and +x: +z first", {2, 1, 4}, {-1, 0, -1}, true, {0, 0, 1}, {1, 1, 3}},
      {"edge of -z and +y: -z first", {0.5f, 3, -1}, {0, -1, 1}, true, {0, 0, -1}, {0.5f, 2, 0}},
      {"edge of +y and -x: +y first", {-1, 3, 1}, {1, -1, 0}, true, {0, 1, 0}, {0, 2, 1}},
      {"corner: +z first", {2, 3, 4}, {-1, -1, -1}, true, {0, 0, 1}, {1, 2, 3}},
      {"passing beside", {1.01f, 1, 10}, {0, 0, -1}, false, {}, {}},
      {"pointing away", {0.5f, 1, 10}, {0, 0, 1}, false, {}, {}},
      {"from inside", {0.5f, 1, 1}, {0, 0, 1}, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVector3 normal{7, 7, 7};
    TVector3 point{7, 7, 7};
    ASSERT_EQ(RayIntersectAligned(box, c.origin, c.direction, normal, point), c.hit);
    if (c.hit) {
      EXPECT_EQ(normal, c.normal);
      EXPECT_TRUE(Near(point, c.point));
    } else {
      EXPECT_EQ(normal, (TVector3{7, 7, 7}));
      EXPECT_EQ(point, (TVector3{7, 7, 7}));
    }
  }
  TVector3 normal, point;
  EXPECT_FALSE(RayIntersectAligned(TKXBoundingBox(), {0, 0, -10}, {0, 0, 1}, normal, point));
}

TEST(KXBoundingBox, RayIntersectOrientedTable) {
  // The cube of half-size 1 turned by an eighth about y: its +x face (before the turn) now lies
  // on x - z = √2 and faces (1, 0, -1); a triangle of it has the unnormalised normal
  // (2√2, 0, -2√2).
  const TKXBoundingBox turned =
      Transform(Box({-1, -1, -1}, {1, 1, 1}), D3DXMatrixRotationY(kPi / 4));
  const TKXBoundingBox aligned = Box({0, 0, 0}, {1, 1, 1});
  const float n = 2 * kSqrt2;
  const TVector3 onFace{kSqrt2 - 0.5f, 0, -0.5f};
  struct Case {
    const char* name;
    const TKXBoundingBox& box;
    TVector3 origin, direction;
    bool hit;
    TVector3 normal, point;
  };
  const Case cases[] = {
      {"turned face", turned, {5, 0, -0.5f}, {-1, 0, 0}, true, {n, 0, -n}, onFace},
      {"turned top", turned, {0.3f, 5, 0.1f}, {0, -1, 0}, true, {0, 4, 0}, {0.3f, 1, 0.1f}},
      {"turned, passing beside", turned, {5, 0, -1.5f}, {-1, 0, 0}, false, {}, {}},
      {"turned, from inside", turned, {0, 0, 0}, {1, 0, 0}, false, {}, {}},
      {"aligned -y", aligned, {0.25f, -3, 0.5f}, {0, 1, 0}, true, {0, -1, 0}, {0.25f, 0, 0.5f}},
      // On the edge shared by the -z and +x faces the -z triangles come first.
      {"edge of -z and +x", aligned, {2, 0.5f, -1}, {-1, 0, 1}, true, {0, 0, -1}, {1, 0.5f, 0}},
      {"pointing away", aligned, {0.5f, 0.5f, -1}, {0, 0, -1}, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVector3 normal, point;
    ASSERT_EQ(RayIntersectOriented(c.box, c.origin, c.direction, normal, point), c.hit);
    if (!c.hit) continue;
    EXPECT_TRUE(Near(normal, c.normal));
    EXPECT_TRUE(Near(point, c.point));
  }
  TVector3 normal, point;
  EXPECT_FALSE(RayIntersectOriented(TKXBoundingBox(), {0, 0, -10}, {0, 0, 1}, normal, point));
}

// ---- frusta -------------------------------------------------------------------------------------

TEST(KXBoundingFrustum, PlanesFromCornersFaceOutwardForBoxNumberingAndInwardWhenMirrored) {
  const auto corners = BoxCorners({0, 0, 0}, {1, 2, 3});
  const TKXFrustum frustum = FrustumFromCorners(corners);
  EXPECT_FALSE(frustum.Empty);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(frustum.Corners[i], corners[i]);
  // -x, +x, +y, -y, -z, +z.
  const TPlane expected[6] = {{-1, 0, 0, 0}, {1, 0, 0, -1}, {0, 1, 0, -2},
                              {0, -1, 0, 0}, {0, 0, -1, 0}, {0, 0, 1, -3}};
  for (int i = 0; i < 6; ++i) {
    const TPlane& p = frustum.Planes[i];
    EXPECT_TRUE(Near({p.a, p.b, p.c}, {expected[i].a, expected[i].b, expected[i].c})) << i;
    EXPECT_NEAR(p.d, expected[i].d, kTolerance) << i;
  }

  // A truncated pyramid, numbered like a box and then mirrored in x: every plane flips to face
  // the inside, and each still passes through the four corners of its face.
  std::array<TVector3, 8> pyramid = BoxCorners({-1, 0, -1}, {1, 4, 1});
  for (int i = 4; i < 8; ++i) pyramid[i] = {pyramid[i].x * 3, pyramid[i].y, pyramid[i].z * 2};
  std::array<TVector3, 8> mirrored = pyramid;
  for (TVector3& c : mirrored) c.x = -c.x;
  const TVector3 inside{0, 2, 0};
  const int faces[6][4] = {{0, 3, 4, 7}, {1, 2, 5, 6}, {4, 5, 6, 7},
                           {0, 1, 2, 3}, {0, 1, 4, 5}, {2, 3, 6, 7}};
  for (const auto& [corners8, sign] : {std::pair{pyramid, -1.0f}, std::pair{mirrored, 1.0f}}) {
    const TKXFrustum f = FrustumFromCorners(corners8);
    for (int i = 0; i < 6; ++i) {
      EXPECT_GT(D3DXPlaneDotCoord(f.Planes[i], inside) * sign, 0) << "plane " << i;
      for (int k : faces[i]) {
        EXPECT_NEAR(D3DXPlaneDotCoord(f.Planes[i], corners8[k]), 0, 1e-5f) << i << ", " << k;
      }
    }
  }
}

TEST(KXBoundingFrustum, FromRaysUsesOriginsAsNearAndLengthAlongDirectionsAsFar) {
  const TVector3 origins[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  const TVector3 directions[4] = {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}};
  const TKXFrustum f = FrustumFromRays(origins, directions, 10);
  EXPECT_FALSE(f.Empty);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(f.Corners[i], origins[i]);
    EXPECT_EQ(f.Corners[i + 4], origins[i] + directions[i] * 10);
  }
  // Plane 3 goes through the origins (z = 0), plane 2 through the far ends (z = 10).
  EXPECT_NEAR(std::fabs(D3DXPlaneDotCoord(f.Planes[3], {0, 0, 0})), 0, kTolerance);
  EXPECT_NEAR(std::fabs(D3DXPlaneDotCoord(f.Planes[2], {0, 0, 10})), 0, kTolerance);
}

// A pyramid of view along +z from z = 1 to z = 9, widening from ±1 to ±9 (45° each side).
TKXFrustum ViewFrustum() {
  const TVector3 origins[4] = {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}};
  const TVector3 directions[4] = {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}};
  return FrustumFromRays(origins, directions, 8);
}

TEST(KXBoundingFrustum, IntersectsBoxTable) {
  const TKXFrustum view = ViewFrustum();
  const TKXBoundingBox cubeBox = Box({-1, -1, -1}, {1, 1, 1});
  const TKXFrustum cube = FrustumFromCorners(BoxCorners({-1, -1, -1}, {1, 1, 1}));
  struct Case {
    const char* name;
    const TKXFrustum& frustum;
    TKXBoundingBox box;
    bool meets;
  };
  const Case cases[] = {
      {"inside", view, Box({-1, -1, 4}, {1, 1, 5}), true},
      {"containing the frustum", view, Box({-20, -20, -20}, {20, 20, 20}), true},
      {"straddling a side plane", view, Box({4, -1, 4}, {6, 1, 5}), true},
      {"straddling the near plane", view, Box({-0.5f, -0.5f, 0}, {0.5f, 0.5f, 2}), true},
      {"behind the near plane", view, Box({-0.5f, -0.5f, -2}, {0.5f, 0.5f, 0.9f}), false},
      {"beyond the far plane", view, Box({-1, -1, 9.1f}, {1, 1, 12}), false},
      {"beside a slanted side", view, Box({5.5f, -1, 3}, {6.5f, 1, 4}), false},
      {"touching a face", cube, Box({1, -1, -1}, {2, 1, 1}), true},
      {"turned, overlapping", cube, Transform(cubeBox, D3DXMatrixRotationY(kPi / 4)), true},
      // Its circumscribed sphere (radius √3) lies wholly beyond the last plane, y = z, at a
      // distance of 3/√2; no other plane and no edge pair separates it.
      {"turned, beyond the last plane", view,
       Transform(cubeBox, D3DXMatrixMultiply(D3DXMatrixRotationYawPitchRoll(0.3f, 0.3f, 0.3f),
                                             D3DXMatrixTranslation(0, 7, 4))),
       false},
      {"empty box", view, TKXBoundingBox(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(FrustumIntersectsBox(c.frustum, c.box), c.meets) << c.name;
  EXPECT_FALSE(FrustumIntersectsBox(TKXFrustum(), Box({-1, -1, 4}, {1, 1, 5})));
}

TEST(KXBoundingFrustum, OnlyAnEdgeCrossProductSeparates) {
  // The cube [-1, 1]³ and a cube of side 2 whose edges run along u = (1, -1, 0)/√2,
  // v = (1/2, 1/2, 1/√2) and w = (-1/2, -1/2, 1/√2), placed just beyond the cube's edge at
  // x = y = 1 in the direction n = (1, 1, 0)/√2 = z × u. Neither cube's faces separate them,
  // only n does. u is made the turned box's x, y and z edge in turn, since each of the three
  // cross products per frustum edge has to find it.
  const TKXFrustum cube = FrustumFromCorners(BoxCorners({-1, -1, -1}, {1, 1, 1}));
  const float h = 1 / kSqrt2;
  const TVector3 u{h, -h, 0}, v{0.5f, 0.5f, h}, w{-0.5f, -0.5f, h}, n{h, h, 0};
  const float gap = 0.2f;
  const TVector3 centre = n * (kSqrt2 + kSqrt2 + gap);  // the reach of each along n is √2
  struct Case {
    const char* name;
    TVector3 x, y, z;  // edge directions 0→1, 0→4, 0→3
  };
  const Case cases[] = {
      {"u as x edge", u, v, w}, {"u as y edge", w, u, v}, {"u as z edge", v, w, u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKXBoundingBox turned;
    turned.Empty = false;
    turned.Center = centre;
    const TVector3 c0 = centre - c.x - c.y - c.z;
    const TVector3 offsets[8] = {{},      c.x * 2,         (c.x + c.z) * 2,       c.z * 2,
                                 c.y * 2, (c.x + c.y) * 2, (c.x + c.y + c.z) * 2, (c.y + c.z) * 2};
    for (int i = 0; i < 8; ++i) turned.Corners[i] = c0 + offsets[i];

    // The oracle: n separates, and none of the six face normals does.
    auto overlaps = [&](const TVector3& axis) {
      const TKXProjection a = ProjectOnAxis(cube, axis);
      const TKXProjection b = ProjectOnAxis(turned, axis);
      return !(a.Min > b.Max || b.Min > a.Max);
    };
    ASSERT_FALSE(overlaps(n));
    for (const TVector3& axis :
         {TVector3{1, 0, 0}, TVector3{0, 1, 0}, TVector3{0, 0, 1}, u, v, w}) {
      ASSERT_TRUE(overlaps(axis)) << ::testing::PrintToString(axis);
    }
    EXPECT_FALSE(FrustumIntersectsBox(cube, turned));

    // Moved 0.7 towards the cube, the cube's point (1, 1, 0) lies inside the turned box.
    for (TVector3& corner : turned.Corners) corner = corner - n * (gap + 0.5f);
    EXPECT_TRUE(FrustumIntersectsBox(cube, turned));
  }
}

}  // namespace
