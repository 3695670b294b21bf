// Tests for the engine's math types, the D3DX-style operations and the geometry helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>

#include "KXMath.h"
#include "KXMathUtils.h"

// Readable failure output for the math records (gtest would dump their bytes otherwise).
[[maybe_unused]] static void PrintTo(const TVector2& v, std::ostream* os) {
  *os << "(" << v.x << ", " << v.y << ")";
}
[[maybe_unused]] static void PrintTo(const TVector4& v, std::ostream* os) {
  *os << "(" << v.x << ", " << v.y << ", " << v.z << ", " << v.w << ")";
}
[[maybe_unused]] static void PrintTo(const TVector3& v, std::ostream* os) {
  *os << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}
[[maybe_unused]] static void PrintTo(const TQuaternion& q, std::ostream* os) {
  *os << "(" << q.x << ", " << q.y << ", " << q.z << ", " << q.w << ")";
}
[[maybe_unused]] static void PrintTo(const TPlane& p, std::ostream* os) {
  *os << "(" << p.a << ", " << p.b << ", " << p.c << ", " << p.d << ")";
}
[[maybe_unused]] static void PrintTo(const TMatrix& m, std::ostream* os) {
  for (int r = 0; r < 4; ++r) {
    *os << (r == 0 ? "[" : " ");
    for (int c = 0; c < 4; ++c) *os << m(r, c) << (c < 3 ? ", " : r < 3 ? ";" : "]");
  }
}

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kHalfSqrt2 = 0.70710678f;
constexpr float kTolerance = 1e-5f;
// Fixed so that failures reproduce; printed with every failure of a randomised test.
constexpr uint32_t kSeed = 20240611;

template <typename T>
std::string Show(const T& value) {
  return ::testing::PrintToString(value);
}

bool Close(float actual, float expected, float tolerance) {
  return std::fabs(actual - expected) <= tolerance * std::max(1.0f, std::fabs(expected));
}

template <size_t N>
::testing::AssertionResult AllClose(const std::array<float, N>& actual,
                                    const std::array<float, N>& expected, float tolerance,
                                    const std::string& shownActual,
                                    const std::string& shownExpected) {
  for (size_t i = 0; i < N; ++i) {
    if (!Close(actual[i], expected[i], tolerance)) {
      return ::testing::AssertionFailure()
             << shownActual << " differs from " << shownExpected << " at component " << i;
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Near(const TVector3& a, const TVector3& e, float tol = kTolerance) {
  return AllClose<3>({a.x, a.y, a.z}, {e.x, e.y, e.z}, tol, Show(a), Show(e));
}
::testing::AssertionResult Near(const TQuaternion& a, const TQuaternion& e,
                                float tol = kTolerance) {
  return AllClose<4>({a.x, a.y, a.z, a.w}, {e.x, e.y, e.z, e.w}, tol, Show(a), Show(e));
}
::testing::AssertionResult Near(const TPlane& a, const TPlane& e, float tol = kTolerance) {
  return AllClose<4>({a.a, a.b, a.c, a.d}, {e.a, e.b, e.c, e.d}, tol, Show(a), Show(e));
}
::testing::AssertionResult Near(const TMatrix& a, const TMatrix& e, float tol = kTolerance) {
  std::array<float, 16> x{}, y{};
  for (int i = 0; i < 16; ++i) {
    x[i] = a(i / 4, i % 4);
    y[i] = e(i / 4, i % 4);
  }
  return AllClose<16>(x, y, tol, Show(a), Show(e));
}
// q and -q are the same rotation.
::testing::AssertionResult SameRotation(const TQuaternion& a, const TQuaternion& e,
                                        float tol = kTolerance) {
  if (Near(a, e, tol) || Near(a, TQuaternion{-e.x, -e.y, -e.z, -e.w}, tol)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << Show(a) << " is not the rotation " << Show(e);
}

TQuaternion RandomRotation(std::mt19937& rng) {
  std::normal_distribution<float> n;
  for (;;) {
    const TQuaternion q{n(rng), n(rng), n(rng), n(rng)};
    if (Length(q) > 0.1f) return D3DXQuaternionNormalize(q);
  }
}

TVector3 RandomVector(std::mt19937& rng, float range = 10) {
  std::uniform_real_distribution<float> u(-range, range);
  return {u(rng), u(rng), u(rng)};
}

TMatrix RandomAffine(std::mt19937& rng) {
  std::uniform_real_distribution<float> scale(0.5f, 3);
  return D3DXMatrixMultiply(
      D3DXMatrixMultiply(D3DXMatrixScaling(TVector3{scale(rng), scale(rng), scale(rng)}),
                         D3DXMatrixRotationQuaternion(RandomRotation(rng))),
      D3DXMatrixTranslation(RandomVector(rng)));
}

::testing::Message SeedTrace(int index) {
  return ::testing::Message() << "seed " << kSeed << ", case " << index;
}

// ---- types --------------------------------------------------------------------------------------

TEST(KXMathTypes, MatrixIsSixteenRowMajorFloats) {
  TMatrix m{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(m(r, c), static_cast<float>(r * 4 + c + 1));
  }
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m.data()[i], static_cast<float>(i + 1));
  m(3, 0) = 99;
  EXPECT_EQ(m.m41, 99);
  EXPECT_EQ(IdentityMatrix(), (TMatrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
}

TEST(KXMathTypes, VectorArithmetic) {
  const TVector3 a{1, 2, 3};
  const TVector3 b{4, -5, 6};
  EXPECT_EQ(a + b, (TVector3{5, -3, 9}));
  EXPECT_EQ(a - b, (TVector3{-3, 7, -3}));
  EXPECT_EQ(-a, (TVector3{-1, -2, -3}));
  EXPECT_EQ(a * 2, (TVector3{2, 4, 6}));
  EXPECT_EQ(2 * a, a * 2);
  EXPECT_EQ(b / 2, (TVector3{2, -2.5f, 3}));
  TVector3 c = a;
  c += b;
  c -= a;
  c *= 3;
  EXPECT_EQ(c, (TVector3{12, -15, 18}));
  EXPECT_EQ(Dot(a, b), 12);
  EXPECT_EQ(Cross(a, b), (TVector3{27, 6, -13}));
  EXPECT_EQ(Cross(TVector3{1, 0, 0}, TVector3{0, 1, 0}), (TVector3{0, 0, 1}));
  EXPECT_EQ(LengthSquared(TVector3{2, 3, 6}), 49);
  EXPECT_EQ(Length(TVector3{2, 3, 6}), 7);
  EXPECT_EQ(Length(TVector2{3, 4}), 5);
  EXPECT_EQ(Length(TVector4{1, 1, 1, 1}), 2);
  EXPECT_EQ((TVector2{1, 2} + TVector2{3, 4}), (TVector2{4, 6}));
  EXPECT_EQ((TVector4{1, 2, 3, 4} * 2 - TVector4{1, 1, 1, 1}), (TVector4{1, 3, 5, 7}));
}

// ---- vectors ------------------------------------------------------------------------------------

TEST(KXMathVectors, Normalize) {
  EXPECT_TRUE(Near(D3DXVec3Normalize({3, 0, 4}), {0.6f, 0, 0.8f}));
  EXPECT_TRUE(Near(D3DXVec3Normalize({0, -2, 0}), {0, -1, 0}));
  EXPECT_EQ(D3DXVec3Normalize({0, 0, 0}), (TVector3{0, 0, 0}));
  EXPECT_EQ(D3DXVec2Normalize({0, -5}), (TVector2{0, -1}));
}

TEST(KXMathVectors, TransformCoordDividesByWAndNormalIgnoresTranslation) {
  // Scale first, then move: row vectors read left to right.
  const TMatrix m = D3DXMatrixMultiply(D3DXMatrixScaling(2, 3, 4), D3DXMatrixTranslation(1, 2, 3));
  EXPECT_TRUE(Near(D3DXVec3TransformCoord({1, 1, 1}, m), {3, 5, 7}));
  EXPECT_TRUE(Near(D3DXVec3TransformNormal({1, 1, 1}, m), {2, 3, 4}));

  TMatrix projective = IdentityMatrix();  // w' = z
  projective.m34 = 1;
  projective.m44 = 0;
  EXPECT_TRUE(Near(D3DXVec3TransformCoord({2, 4, 2}, projective), {1, 2, 1}));

  const TMatrix move = D3DXMatrixTranslation(10, 20, 30);
  EXPECT_EQ(D3DXVec4Transform({1, 2, 3, 4}, move), (TVector4{41, 82, 123, 4}));
  EXPECT_EQ(D3DXVec3Transform({1, 2, 3}, move), (TVector4{11, 22, 33, 1}));
  EXPECT_EQ(D3DXVec3Minimize({1, 5, -2}, {3, -1, 0}), (TVector3{1, -1, -2}));
  EXPECT_EQ(D3DXVec3Maximize({1, 5, -2}, {3, -1, 0}), (TVector3{3, 5, 0}));
}

TEST(KXMathVectors, HermiteCurve) {
  const TVector3 p1{0, 0, 0}, t1{0, 4, 0}, p2{2, 0, 0}, t2{0, -4, 0};
  EXPECT_TRUE(Near(D3DXVec3Hermite(p1, t1, p2, t2, 0), p1));
  EXPECT_TRUE(Near(D3DXVec3Hermite(p1, t1, p2, t2, 1), p2));
  // Basis weights at s = 0.5 are 1/2, 1/8, 1/2, -1/8.
  EXPECT_TRUE(Near(D3DXVec3Hermite(p1, t1, p2, t2, 0.5f), {1, 1, 0}));
  // Matching unit tangents on a unit segment give the straight line at uniform speed.
  EXPECT_TRUE(
      Near(D3DXVec3Hermite({0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, 0.3f), {0.3f, 0, 0}));
}

// ---- matrices -----------------------------------------------------------------------------------

TEST(KXMathMatrices, ElementaryTransformsMoveKnownPoints) {
  const TQuaternion diagonalThird = D3DXQuaternionRotationAxis({1, 1, 1}, 2 * kPi / 3);
  struct Case {
    const char* name;
    TMatrix m;
    TVector3 in, out;
  };
  const Case cases[] = {
      {"x quarter turn", D3DXMatrixRotationX(kPi / 2), {0, 1, 0}, {0, 0, 1}},
      {"y quarter turn, z", D3DXMatrixRotationY(kPi / 2), {0, 0, 1}, {1, 0, 0}},
      {"y quarter turn, x", D3DXMatrixRotationY(kPi / 2), {1, 0, 0}, {0, 0, -1}},
      {"z quarter turn", D3DXMatrixRotationZ(kPi / 2), {1, 0, 0}, {0, 1, 0}},
      {"y 30 degrees", D3DXMatrixRotationY(kPi / 6), {1, 0, 0}, {0.8660254f, 0, -0.5f}},
      {"axis long y", D3DXMatrixRotationAxis({0, 5, 0}, kPi / 2), {1, 0, 0}, {0, 0, -1}},
      {"axis -x", D3DXMatrixRotationAxis({-1, 0, 0}, kPi / 2), {0, 1, 0}, {0, 0, -1}},
      {"axis diagonal", D3DXMatrixRotationAxis({1, 1, 1}, 2 * kPi / 3), {1, 0, 0}, {0, 1, 0}},
      {"quaternion z",
       D3DXMatrixRotationQuaternion(D3DXQuaternionRotationAxis({0, 0, 1}, kPi / 2)),
       {1, 0, 0},
       {0, 1, 0}},
      {"quaternion diagonal", D3DXMatrixRotationQuaternion(diagonalThird), {0, 1, 0}, {0, 0, 1}},
      {"yaw pitch roll", D3DXMatrixRotationYawPitchRoll(kPi / 2, kPi / 2, 0), {0, 1, 0}, {1, 0, 0}},
      {"translation", D3DXMatrixTranslation(1, 2, 3), {1, 1, 1}, {2, 3, 4}},
      {"translation vector", D3DXMatrixTranslation(TVector3{-1, 0, 5}), {1, 1, 1}, {0, 1, 6}},
      {"scaling", D3DXMatrixScaling(2, 3, 4), {1, 1, 1}, {2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Near(D3DXVec3TransformCoord(c.in, c.m), c.out));
  }
}

TEST(KXMathMatrices, MultiplyAppliesFirstOperandFirst) {
  const TMatrix shearA{1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const TMatrix shearB{1, 0, 0, 0, 3, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(D3DXMatrixMultiply(shearA, shearB),
            (TMatrix{7, 2, 0, 0, 3, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
  EXPECT_EQ(D3DXMatrixMultiply(shearB, shearA),
            (TMatrix{1, 2, 0, 0, 3, 7, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));

  const TMatrix move = D3DXMatrixTranslation(1, 0, 0);
  const TMatrix turn = D3DXMatrixRotationZ(kPi / 2);
  EXPECT_TRUE(Near(D3DXVec3TransformCoord({0, 0, 0}, D3DXMatrixMultiply(move, turn)), {0, 1, 0}));
  EXPECT_TRUE(Near(D3DXVec3TransformCoord({0, 0, 0}, D3DXMatrixMultiply(turn, move)), {1, 0, 0}));

  std::mt19937 rng(kSeed);
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(SeedTrace(i));
    const TMatrix a = RandomAffine(rng);
    const TMatrix b = RandomAffine(rng);
    const TVector3 v = RandomVector(rng);
    EXPECT_TRUE(Near(D3DXVec3TransformCoord(v, D3DXMatrixMultiply(a, b)),
                     D3DXVec3TransformCoord(D3DXVec3TransformCoord(v, a), b), 1e-4f));
  }
}

TEST(KXMathMatrices, TransposeAndDeterminant) {
  const TMatrix m{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(D3DXMatrixTranspose(m),
            (TMatrix{1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16}));

  const TMatrix swapXY{0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const TMatrix dense{2, 1, 0, 3, 1, 3, 2, 0, 0, 1, 4, 1, 5, 0, 1, 2};
  EXPECT_FLOAT_EQ(D3DXMatrixDeterminant(D3DXMatrixScaling(2, 3, 4)), 24);
  EXPECT_FLOAT_EQ(D3DXMatrixDeterminant(swapXY), -1);
  EXPECT_FLOAT_EQ(D3DXMatrixDeterminant(dense), -136);
  EXPECT_NEAR(D3DXMatrixDeterminant(D3DXMatrixRotationAxis({1, 2, 3}, 0.7f)), 1, kTolerance);
  EXPECT_EQ(D3DXMatrixDeterminant(m), 0);
}

TEST(KXMathMatrices, InverseUndoesTheMatrix) {
  struct Case {
    const char* name;
    TMatrix m;
  };
  const Case cases[] = {
      {"scale rotate move",
       D3DXMatrixMultiply(D3DXMatrixMultiply(D3DXMatrixScaling(2, 0.5f, 3), D3DXMatrixRotationY(1)),
                          D3DXMatrixTranslation(4, -5, 6))},
      {"perspective", D3DXMatrixPerspectiveFovLH(kPi / 4, 1.5f, 0.1f, 500)},
      {"look at", D3DXMatrixLookAtLH({3, 4, -5}, {1, 1, 1}, {0, 1, 0})},
      {"dense", {2, 1, 0, 3, 1, 3, 2, 0, 0, 1, 4, 1, 5, 0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto inverse = D3DXMatrixInverse(c.m);
    ASSERT_TRUE(inverse.has_value());
    EXPECT_TRUE(Near(D3DXMatrixMultiply(c.m, *inverse), IdentityMatrix(), 1e-4f));
    EXPECT_TRUE(Near(D3DXMatrixMultiply(*inverse, c.m), IdentityMatrix(), 1e-4f));
  }
  EXPECT_TRUE(
      Near(*D3DXMatrixInverse(D3DXMatrixScaling(2, 4, 8)), D3DXMatrixScaling(0.5f, 0.25f, 0.125f)));
  EXPECT_TRUE(
      Near(*D3DXMatrixInverse(D3DXMatrixTranslation(1, 2, 3)), D3DXMatrixTranslation(-1, -2, -3)));
}

TEST(KXMathMatrices, SingularMatrixHasNoInverse) {
  struct Case {
    const char* name;
    TMatrix m;
  };
  const Case cases[] = {
      {"flattened", D3DXMatrixScaling(0, 1, 1)},
      {"equal rows", {1, 2, 3, 4, 1, 2, 3, 4, 0, 0, 1, 0, 0, 0, 0, 1}},
      {"zero", TMatrix{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(D3DXMatrixInverse(c.m).has_value());
  }
}

TEST(KXMathMatrices, DecomposeRecoversTheParts) {
  struct Case {
    const char* name;
    TVector3 scale;
    TQuaternion rotation;
    TVector3 translation;
  };
  const Case cases[] = {
      {"identity", {1, 1, 1}, IdentityQuaternion(), {0, 0, 0}},
      {"uniform", {2, 2, 2}, D3DXQuaternionRotationAxis({0, 1, 0}, 0.5f), {1, 2, 3}},
      {"non-uniform", {0.5f, 3, 7}, D3DXQuaternionRotationAxis({1, -2, 0.5f}, 2.5f), {-4, 0, 9}},
      {"half turn", {1, 2, 1}, D3DXQuaternionRotationAxis({0, 0, 1}, kPi), {0, 0, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TMatrix m = D3DXMatrixMultiply(
        D3DXMatrixMultiply(D3DXMatrixScaling(c.scale), D3DXMatrixRotationQuaternion(c.rotation)),
        D3DXMatrixTranslation(c.translation));
    const auto parts = D3DXMatrixDecompose(m);
    ASSERT_TRUE(parts.has_value());
    EXPECT_TRUE(Near(parts->Scale, c.scale));
    EXPECT_TRUE(SameRotation(parts->Rotation, c.rotation));
    EXPECT_EQ(parts->Translation, c.translation);
  }

  // A mirror comes back as a negative scale that recomposes to the same matrix.
  const TMatrix mirrored =
      D3DXMatrixMultiply(D3DXMatrixMultiply(D3DXMatrixScaling(1, -2, 1), D3DXMatrixRotationY(0.4f)),
                         D3DXMatrixTranslation(1, 1, 1));
  const auto parts = D3DXMatrixDecompose(mirrored);
  ASSERT_TRUE(parts.has_value());
  EXPECT_LT(parts->Scale.x * parts->Scale.y * parts->Scale.z, 0);
  EXPECT_NEAR(Length(parts->Rotation), 1, kTolerance);
  EXPECT_TRUE(
      Near(D3DXMatrixMultiply(D3DXMatrixMultiply(D3DXMatrixScaling(parts->Scale),
                                                 D3DXMatrixRotationQuaternion(parts->Rotation)),
                              D3DXMatrixTranslation(parts->Translation)),
           mirrored));

  EXPECT_FALSE(D3DXMatrixDecompose(D3DXMatrixScaling(1, 0, 1)).has_value());
}

TEST(KXMathMatrices, LookAtPutsTheTargetOnThePositiveZAxis) {
  struct Case {
    const char* name;
    TVector3 eye, at, up, world, view;
  };
  const Case cases[] = {
      {"from -z, eye", {0, 0, -10}, {0, 0, 0}, {0, 1, 0}, {0, 0, -10}, {0, 0, 0}},
      {"from -z, target", {0, 0, -10}, {0, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 10}},
      {"from -z, right and up", {0, 0, -10}, {0, 0, 0}, {0, 1, 0}, {1, 2, -10}, {1, 2, 0}},
      // Looking along -x with y up, left-handed: +z is to the right.
      {"from +x, target", {10, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 10}},
      {"from +x, right", {10, 0, 0}, {0, 0, 0}, {0, 1, 0}, {10, 0, 1}, {1, 0, 0}},
      {"from +x, long up", {10, 0, 0}, {0, 0, 0}, {0, 3, 0}, {10, 1, 0}, {0, 1, 0}},
      // Looking straight down with z as up: +x stays to the right.
      {"from above, right", {0, 10, 0}, {0, 0, 0}, {0, 0, 1}, {1, 10, 0}, {1, 0, 0}},
      {"from above, up", {0, 10, 0}, {0, 0, 0}, {0, 0, 1}, {0, 10, 1}, {0, 1, 0}},
      {"off origin", {1, 1, 1}, {4, 5, 1}, {0, 0, 1}, {4, 5, 1}, {0, 0, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TMatrix view = D3DXMatrixLookAtLH(c.eye, c.at, c.up);
    EXPECT_TRUE(Near(D3DXVec3TransformCoord(c.world, view), c.view));
  }
}

TEST(KXMathMatrices, PerspectiveMapsTheFrustumToTheUnitBox) {
  const TMatrix m = D3DXMatrixPerspectiveFovLH(kPi / 2, 2, 1, 101);
  EXPECT_TRUE(Near(m, {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.01f, 1, 0, 0, -1.01f, 0}));
  struct Case {
    const char* name;
    TVector3 view, device;
  };
  const Case cases[] = {
      {"near centre", {0, 0, 1}, {0, 0, 0}},           {"far centre", {0, 0, 101}, {0, 0, 1}},
      {"near lower left", {-2, -1, 1}, {-1, -1, 0}},   {"top edge", {0, 50, 50}, {0, 1, 0.9898f}},
      {"right edge at far", {202, 0, 101}, {1, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Near(D3DXVec3TransformCoord(c.view, m), c.device));
  }
}

TEST(KXMathMatrices, OrthographicMapsTheBoxToTheUnitBox) {
  const TMatrix centred = D3DXMatrixOrthoLH(4, 2, 1, 3);
  const TMatrix offCentre = D3DXMatrixOrthoOffCenterLH(0, 8, -1, 3, 2, 6);
  struct Case {
    const char* name;
    const TMatrix& m;
    TVector3 view, device;
  };
  const Case cases[] = {
      {"centred near corner", centred, {2, 1, 1}, {1, 1, 0}},
      {"centred far corner", centred, {-2, -1, 3}, {-1, -1, 1}},
      {"centred middle", centred, {0, 0, 2}, {0, 0, 0.5f}},
      {"off centre near corner", offCentre, {0, -1, 2}, {-1, -1, 0}},
      {"off centre far corner", offCentre, {8, 3, 6}, {1, 1, 1}},
      {"off centre middle", offCentre, {4, 1, 4}, {0, 0, 0.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Near(D3DXVec3TransformCoord(c.view, c.m), c.device));
  }
  EXPECT_TRUE(Near(D3DXMatrixOrthoOffCenterLH(-2, 2, -1, 1, 1, 3), centred));
}

// ---- projection to the screen and back ----------------------------------------------------------

TEST(KXMathProjection, IdentityChainMapsDeviceSpaceToPixels) {
  const TViewport vp{0, 0, 800, 600, 0, 1};
  const TMatrix id = IdentityMatrix();
  EXPECT_TRUE(Near(D3DXVec3Project({0, 0, 0.5f}, vp, id, id), {400, 300, 0.5f}));
  EXPECT_TRUE(Near(D3DXVec3Project({1, 1, 0}, vp, id, id), {800, 0, 0}));
  EXPECT_TRUE(Near(D3DXVec3Project({-1, -1, 1}, vp, id, id), {0, 600, 1}));
  EXPECT_TRUE(Near(D3DXVec3Unproject({400, 150, 0.25f}, vp, id, id), {0, 0.5f, 0.25f}));
}

TEST(KXMathProjection, UnprojectInvertsAManualProjection) {
  const TViewport vp{100, 50, 800, 600, 0.2f, 0.9f};
  const TMatrix projection = D3DXMatrixPerspectiveFovLH(kPi / 3, 4.0f / 3, 1, 1000);
  const TMatrix view = D3DXMatrixLookAtLH({5, 3, -20}, {0, 0, 0}, {0, 1, 0});
  const TMatrix world =
      D3DXMatrixMultiply(D3DXMatrixRotationY(0.3f), D3DXMatrixTranslation(2, 0, 1));
  const std::array<TVector3, 4> points = {TVector3{0, 0, 0}, TVector3{1, 2, 3}, TVector3{-4, 1, 10},
                                          TVector3{3, -2, -8}};
  for (const TVector3& p : points) {
    SCOPED_TRACE(Show(p));
    // One stage at a time, then the viewport mapping written out.
    const TVector3 device = D3DXVec3TransformCoord(
        D3DXVec3TransformCoord(D3DXVec3TransformCoord(p, world), view), projection);
    const TVector3 screen{100 + (1 + device.x) * 400, 50 + (1 - device.y) * 300,
                          0.2f + device.z * 0.7f};
    EXPECT_TRUE(Near(D3DXVec3Project(p, vp, projection, view, world), screen, 1e-4f));
    EXPECT_TRUE(Near(D3DXVec3Unproject(screen, vp, projection, view, world), p, 1e-3f));
  }
  const auto all = D3DXVec3UnprojectArray(points, vp, projection, view, world);
  ASSERT_EQ(all.size(), points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(all[i], D3DXVec3Unproject(points[i], vp, projection, view, world));
  }
}

TEST(KXMathProjection, SingularChainUnprojectsToNaN) {
  const TViewport vp{0, 0, 640, 480, 0, 1};
  const TVector3 r =
      D3DXVec3Unproject({10, 10, 0.5f}, vp, D3DXMatrixScaling(1, 0, 1), IdentityMatrix());
  EXPECT_TRUE(std::isnan(r.x) && std::isnan(r.y) && std::isnan(r.z));
}

TEST(KXMathProjection, ScreenToRayWithIdentityView) {
  // 90° vertical field of view, 4:3: the near plane at z = 1 spans x ±4/3 and y ±1.
  const TViewport vp{0, 0, 800, 600, 0, 1};
  const TMatrix projection = D3DXMatrixPerspectiveFovLH(kPi / 2, 4.0f / 3, 1, 100);
  struct Case {
    const char* name;
    int32_t x, y;
    TVector3 origin;
  };
  const Case cases[] = {
      {"centre", 400, 300, {0, 0, 1}},
      {"top left", 0, 0, {-4.0f / 3, 1, 1}},
      {"bottom right", 800, 600, {4.0f / 3, -1, 1}},
      {"right middle", 800, 300, {4.0f / 3, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TRay ray = ScreenToRay(c.x, c.y, vp, IdentityMatrix(), projection);
    EXPECT_TRUE(Near(ray.Origin, c.origin, 1e-4f));
    // From the eye at the origin through the near-plane point.
    EXPECT_TRUE(Near(ray.Direction, c.origin / Length(c.origin), 1e-4f));
  }
}

TEST(KXMathProjection, ScreenToRayThroughTheCentreLooksAlongTheView) {
  const TVector3 eye{3, 4, -5};
  const TVector3 at{1, 1, 1};
  const TVector3 forward = D3DXVec3Normalize(at - eye);
  const TMatrix view = D3DXMatrixLookAtLH(eye, at, {0, 1, 0});
  const TViewport vp{100, 50, 640, 480, 0, 1};

  const TRay perspective =
      ScreenToRay(420, 290, vp, view, D3DXMatrixPerspectiveFovLH(kPi / 4, 4.0f / 3, 0.5f, 200));
  EXPECT_TRUE(Near(perspective.Direction, forward, 1e-4f));
  EXPECT_TRUE(Near(perspective.Origin, eye + forward * 0.5f, 1e-4f));

  // Orthographic rays are parallel: a corner pixel looks the same way, from the near plane's
  // corner.
  const TRay ortho = ScreenToRay(100, 50, vp, view, D3DXMatrixOrthoLH(64, 48, 2, 50));
  EXPECT_TRUE(Near(ortho.Direction, forward, 1e-4f));
  EXPECT_TRUE(Near(D3DXVec3TransformCoord(ortho.Origin, view), {-32, 24, 2}, 1e-4f));
}

// ---- quaternions --------------------------------------------------------------------------------

TEST(KXMathQuaternions, RotationAxisAndYawPitchRollKnownValues) {
  EXPECT_TRUE(Near(D3DXQuaternionRotationAxis({0, 2, 0}, kPi / 2), {0, kHalfSqrt2, 0, kHalfSqrt2}));
  EXPECT_TRUE(Near(D3DXQuaternionRotationAxis({1, 0, 0}, kPi), {1, 0, 0, 0}));

  struct Case {
    const char* name;
    float yaw, pitch, roll;
    TVector3 in, out;
  };
  const Case cases[] = {
      {"yaw", kPi / 2, 0, 0, {0, 0, 1}, {1, 0, 0}},
      {"pitch", 0, kPi / 2, 0, {0, 1, 0}, {0, 0, 1}},
      {"roll", 0, 0, kPi / 2, {1, 0, 0}, {0, 1, 0}},
      {"pitch then yaw", kPi / 2, kPi / 2, 0, {0, 1, 0}, {1, 0, 0}},
      {"roll, pitch, yaw on x", kPi / 2, kPi / 2, kPi / 2, {1, 0, 0}, {1, 0, 0}},
      {"roll, pitch, yaw on y", kPi / 2, kPi / 2, kPi / 2, {0, 1, 0}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TQuaternion q = D3DXQuaternionRotationYawPitchRoll(c.yaw, c.pitch, c.roll);
    EXPECT_TRUE(Near(RotateVector(q, c.in), c.out));
    EXPECT_TRUE(
        Near(D3DXVec3TransformNormal(c.in, D3DXMatrixRotationYawPitchRoll(c.yaw, c.pitch, c.roll)),
             c.out));
  }
}

TEST(KXMathQuaternions, MultiplyAppliesFirstOperandFirst) {
  const TQuaternion aboutX = D3DXQuaternionRotationAxis({1, 0, 0}, kPi / 2);
  const TQuaternion aboutY = D3DXQuaternionRotationAxis({0, 1, 0}, kPi / 2);
  // x first: +y → +z → +x. y first: +y stays, then → +z.
  const TQuaternion xThenY = D3DXQuaternionMultiply(aboutX, aboutY);
  const TQuaternion yThenX = D3DXQuaternionMultiply(aboutY, aboutX);
  EXPECT_TRUE(Near(xThenY, {0.5f, 0.5f, -0.5f, 0.5f}));
  EXPECT_TRUE(Near(yThenX, {0.5f, 0.5f, 0.5f, 0.5f}));
  EXPECT_TRUE(Near(RotateVector(xThenY, {0, 1, 0}), {1, 0, 0}));
  EXPECT_TRUE(Near(RotateVector(yThenX, {0, 1, 0}), {0, 0, 1}));
}

TEST(KXMathQuaternions, AgreeWithMatricesOnRandomRotations) {
  std::mt19937 rng(kSeed);
  std::uniform_real_distribution<float> angle(-kPi, kPi);
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(SeedTrace(i));
    const TQuaternion q1 = RandomRotation(rng);
    const TQuaternion q2 = RandomRotation(rng);
    const TVector3 v = RandomVector(rng);
    const TMatrix m1 = D3DXMatrixRotationQuaternion(q1);
    EXPECT_TRUE(Near(RotateVector(q1, v), D3DXVec3TransformNormal(v, m1), 1e-4f));
    EXPECT_TRUE(Near(D3DXMatrixRotationQuaternion(D3DXQuaternionMultiply(q1, q2)),
                     D3DXMatrixMultiply(m1, D3DXMatrixRotationQuaternion(q2))));

    const TVector3 axis = RandomVector(rng);
    const float a = angle(rng);
    EXPECT_TRUE(Near(D3DXMatrixRotationQuaternion(D3DXQuaternionRotationAxis(axis, a)),
                     D3DXMatrixRotationAxis(axis, a)));

    const float yaw = angle(rng), pitch = angle(rng), roll = angle(rng);
    EXPECT_TRUE(SameRotation(
        D3DXQuaternionRotationYawPitchRoll(yaw, pitch, roll),
        D3DXQuaternionRotationMatrix(D3DXMatrixRotationYawPitchRoll(yaw, pitch, roll))));
  }
}

TEST(KXMathQuaternions, MatrixRoundTripCoversEveryBranch) {
  struct Case {
    const char* name;
    TQuaternion q;
  };
  const Case named[] = {
      {"identity", IdentityQuaternion()},
      {"small turn (trace positive)", D3DXQuaternionRotationAxis({1, 2, 3}, 0.1f)},
      {"half turn about x", D3DXQuaternionRotationAxis({1, 0, 0}, kPi)},
      {"half turn about y", D3DXQuaternionRotationAxis({0, 1, 0}, kPi)},
      {"half turn about z", D3DXQuaternionRotationAxis({0, 0, 1}, kPi)},
      {"half turn about x = y", D3DXQuaternionRotationAxis({1, 1, 0}, kPi)},
      {"near half turn, mostly z", D3DXQuaternionRotationAxis({0.2f, -0.3f, 1}, 3)},
      {"near half turn, mostly y", D3DXQuaternionRotationAxis({0.1f, -1, 0.3f}, -2.9f)},
  };
  auto check = [](const TQuaternion& q) {
    const TMatrix m = D3DXMatrixRotationQuaternion(q);
    const TQuaternion back = D3DXQuaternionRotationMatrix(m);
    EXPECT_TRUE(SameRotation(back, q));
    EXPECT_TRUE(Near(D3DXMatrixRotationQuaternion(back), m));
  };
  for (const Case& c : named) {
    SCOPED_TRACE(c.name);
    check(c.q);
  }
  std::mt19937 rng(kSeed);
  for (int i = 0; i < 500; ++i) {
    SCOPED_TRACE(SeedTrace(i));
    check(RandomRotation(rng));
  }
}

TEST(KXMathQuaternions, InverseAndNormalize) {
  EXPECT_TRUE(
      Near(D3DXQuaternionInverse({1, 2, 3, 4}), {-1.0f / 30, -2.0f / 30, -3.0f / 30, 4.0f / 30}));
  const TQuaternion q{0.3f, -1, 2, 0.5f};
  EXPECT_TRUE(Near(D3DXQuaternionMultiply(q, D3DXQuaternionInverse(q)), IdentityQuaternion()));
  EXPECT_TRUE(Near(D3DXQuaternionMultiply(D3DXQuaternionInverse(q), q), IdentityQuaternion()));

  EXPECT_EQ(D3DXQuaternionNormalize({0, 0, 0, 2}), IdentityQuaternion());
  EXPECT_EQ(D3DXQuaternionNormalize({1, 1, 1, 1}), (TQuaternion{0.5f, 0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(D3DXQuaternionNormalize({}), TQuaternion{});
}

TEST(KXMathQuaternions, Slerp) {
  const TQuaternion id = IdentityQuaternion();
  const TQuaternion quarterY = D3DXQuaternionRotationAxis({0, 1, 0}, kPi / 2);
  const TQuaternion eighthY{0, 0.38268343f, 0, 0.92387953f};
  const TQuaternion tiny = D3DXQuaternionRotationAxis({0, 1, 0}, 1e-4f);
  struct Case {
    const char* name;
    TQuaternion q1, q2;
    float t;
    TQuaternion expected;
  };
  const Case cases[] = {
      {"start", id, quarterY, 0, id},
      {"end", id, quarterY, 1, quarterY},
      {"halfway", id, quarterY, 0.5f, eighthY},
      {"constant speed",
       id,
       D3DXQuaternionRotationAxis({0, 0, 1}, 2 * kPi / 3),
       0.25f,
       {0, 0, 0.25881905f, 0.96592583f}},
      {"opposite hemisphere takes the short way",
       id,
       {0, -kHalfSqrt2, 0, -kHalfSqrt2},
       0.5f,
       eighthY},
      {"perpendicular", id, {1, 0, 0, 0}, 0.5f, {kHalfSqrt2, 0, 0, kHalfSqrt2}},
      {"identical", quarterY, quarterY, 0.3f, quarterY},
      {"nearly equal", tiny, D3DXQuaternionRotationAxis({0, 1, 0}, 3e-4f), 0.5f,
       D3DXQuaternionRotationAxis({0, 1, 0}, 2e-4f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Near(D3DXQuaternionSlerp(c.q1, c.q2, c.t), c.expected, 1e-6f));
  }
}

// ---- planes -------------------------------------------------------------------------------------

TEST(KXMathPlanes, ConstructionAndNormalization) {
  struct Case {
    const char* name;
    TPlane plane, expected;
  };
  const Case cases[] = {
      {"point and normal", D3DXPlaneFromPointNormal({0, 5, 0}, {0, 1, 0}), {0, 1, 0, -5}},
      {"normal kept as given", D3DXPlaneFromPointNormal({1, 2, 3}, {0, 0, 2}), {0, 0, 2, -6}},
      {"points facing up", D3DXPlaneFromPoints({0, 0, 0}, {0, 0, 10}, {10, 0, 0}), {0, 1, 0, 0}},
      {"points facing down", D3DXPlaneFromPoints({0, 2, 0}, {1, 2, 0}, {0, 2, 1}), {0, -1, 0, 2}},
      {"tilted points",
       D3DXPlaneFromPoints({1, 0, 0}, {0, 0, 0}, {0, 1, 1}),
       {0, kHalfSqrt2, -kHalfSqrt2, 0}},
      {"normalize", D3DXPlaneNormalize({0, 3, 4, 10}), {0, 0.6f, 0.8f, 2}},
      {"normalize zero", D3DXPlaneNormalize({}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Near(c.plane, c.expected));
  }
  const TPlane p = D3DXPlaneNormalize({0, 3, 4, 10});
  EXPECT_FLOAT_EQ(D3DXPlaneDotCoord(p, {1, 4, 3}), 6.8f);
  EXPECT_FLOAT_EQ(D3DXPlaneDotNormal(p, {1, 4, 3}), 4.8f);
}

// ---- intersections ------------------------------------------------------------------------------

TEST(KXMathIntersect, IntersectTriTable) {
  const TVector3 p0{0, 0, 0}, p1{1, 0, 0}, p2{0, 1, 0};
  struct Case {
    const char* name;
    TVector3 origin, direction;
    bool hit;
    float u, v, dist;
  };
  const Case cases[] = {
      {"inside", {0.25f, 0.5f, -5}, {0, 0, 1}, true, 0.25f, 0.5f, 5},
      {"long direction", {0.25f, 0.5f, -5}, {0, 0, 2}, true, 0.25f, 0.5f, 2.5f},
      {"from the other side", {0.25f, 0.25f, 5}, {0, 0, -1}, true, 0.25f, 0.25f, 5},
      {"oblique", {0, 0, -1}, {0.25f, 0.25f, 1}, true, 0.25f, 0.25f, 1},
      {"on a corner", {1, 0, -1}, {0, 0, 1}, true, 1, 0, 1},
      {"on the long edge", {0.5f, 0.5f, -1}, {0, 0, 1}, true, 0.5f, 0.5f, 1},
      {"beyond the long edge", {0.6f, 0.6f, -1}, {0, 0, 1}, false, 0, 0, 0},
      {"left of the triangle", {-0.1f, 0.5f, -1}, {0, 0, 1}, false, 0, 0, 0},
      {"below the triangle", {0.5f, -0.1f, -1}, {0, 0, 1}, false, 0, 0, 0},
      {"behind the origin", {0.25f, 0.25f, 5}, {0, 0, 1}, false, 0, 0, 0},
      {"parallel", {0.25f, 0.25f, 1}, {1, 0, 0}, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = D3DXIntersectTri(p0, p1, p2, c.origin, c.direction);
    ASSERT_EQ(r.has_value(), c.hit);
    if (!c.hit) continue;
    EXPECT_NEAR(r->U, c.u, kTolerance);
    EXPECT_NEAR(r->V, c.v, kTolerance);
    EXPECT_NEAR(r->Dist, c.dist, kTolerance);
  }
}

TEST(KXMathUtils, Distances) {
  EXPECT_EQ(DistanceSquared(TVector3{1, 2, 3}, TVector3{4, 6, 3}), 25);
  EXPECT_EQ(DistanceSquared(TVector2{0, 0}, TVector2{3, -4}), 25);
  EXPECT_EQ(DistanceSquaredMinus({1, 2, 3}, {4, 6, 3}, 9), 16);
  EXPECT_EQ(DistanceSquaredMinus({0, 0, 0}, {1, 0, 0}, 4), -3);
}

TEST(KXMathUtils, SegmentDistanceSquared) {
  struct Case {
    const char* name;
    TVector3 p, a, b;
    float distSq, t;
  };
  const Case cases[] = {
      {"beside the middle", {3, 4, 0}, {0, 0, 0}, {10, 0, 0}, 16, 0.3f},
      {"on the segment", {5, 0, 0}, {0, 0, 0}, {10, 0, 0}, 0, 0.5f},
      {"before A", {-3, 4, 0}, {0, 0, 0}, {10, 0, 0}, 25, 0},
      {"past B", {13, 4, 0}, {0, 0, 0}, {10, 0, 0}, 25, 1},
      {"on B", {10, 0, 0}, {0, 0, 0}, {10, 0, 0}, 0, 1},
      {"slanted segment", {0, 2, 0}, {-1, 0, 0}, {1, 2, 0}, 0.5f, 0.75f},
      {"A equals B", {1, 4, 5}, {1, 1, 1}, {1, 1, 1}, 25, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TSegmentDistance r = SegmentDistanceSquared(c.p, c.a, c.b);
    EXPECT_NEAR(r.DistanceSquared, c.distSq, kTolerance);
    EXPECT_NEAR(r.T, c.t, kTolerance);
  }
}

TEST(KXMathUtils, RayPlaneIntersect) {
  // The plane y = 2 with its normal pointing up.
  const TVector3 normal{0, 1, 0};
  const float distance = -2;
  struct Case {
    const char* name;
    TVector3 origin, direction;
    bool cull, hit;
    TVector3 point;
  };
  const Case cases[] = {
      {"from above", {1, 5, 1}, {0, -1, 0}, false, true, {1, 2, 1}},
      {"from above, culled", {1, 5, 1}, {0, -1, 0}, true, true, {1, 2, 1}},
      {"from below", {0, 0, 0}, {0, 1, 0}, false, true, {0, 2, 0}},
      {"from below, culled: leaves through the front", {0, 0, 0}, {0, 1, 0}, true, false, {}},
      {"long direction", {0, 5, 0}, {0, -2, 0}, false, true, {0, 2, 0}},
      {"slanted", {0, 5, 0}, {1, -1, 2}, true, true, {3, 2, 6}},
      {"starting on the plane", {4, 2, 0}, {0, -1, 0}, true, true, {4, 2, 0}},
      {"parallel", {0, 5, 0}, {1, 0, 0}, false, false, {}},
      {"plane behind the origin", {0, 5, 0}, {0, 1, 0}, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto byNormal = RayPlaneIntersect(c.origin, c.direction, normal, distance, c.cull);
    const auto byPlane = RayPlaneIntersect(c.origin, c.direction,
                                           D3DXPlaneFromPointNormal({0, 2, 0}, normal), c.cull);
    ASSERT_EQ(byNormal.has_value(), c.hit);
    ASSERT_EQ(byPlane.has_value(), c.hit);
    if (!c.hit) continue;
    EXPECT_TRUE(Near(byNormal->Point, c.point));
    EXPECT_TRUE(Near(byPlane->Point, c.point));
    EXPECT_TRUE(Near(c.origin + c.direction * byNormal->Dist, c.point));
  }
}

TEST(KXMathUtils, RayTriangleIntersectCullsBackFaces) {
  // (B - A) × (C - A) points up.
  const TVector3 a{0, 0, 0}, b{0, 0, 1}, c{1, 0, 0};
  struct Case {
    const char* name;
    TVector3 origin, direction;
    bool cull, hit;
    float dist;
  };
  const Case cases[] = {
      {"front, culled", {0.25f, 3, 0.25f}, {0, -1, 0}, true, true, 3},
      {"front", {0.25f, 3, 0.25f}, {0, -1, 0}, false, true, 3},
      {"back, culled", {0.25f, -3, 0.25f}, {0, 1, 0}, true, false, 0},
      {"back", {0.25f, -3, 0.25f}, {0, 1, 0}, false, true, 3},
      {"long direction", {0.25f, 3, 0.25f}, {0, -4, 0}, true, true, 0.75f},
      {"outside", {0.75f, 3, 0.75f}, {0, -1, 0}, false, false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = RayTriangleIntersect(k.origin, k.direction, a, b, c, k.cull);
    ASSERT_EQ(r.has_value(), k.hit);
    if (!k.hit) continue;
    EXPECT_NEAR(r->Dist, k.dist, kTolerance);
    EXPECT_TRUE(Near(r->Point, {0.25f, 0, 0.25f}));
  }
}

TEST(KXMathUtils, RaySphereIntersect) {
  const TVector3 centre{0, 0, 10};
  const float radius = 2;
  struct Case {
    const char* name;
    TVector3 origin, direction;
    bool hit;
    TVector3 point;
  };
  const Case cases[] = {
      {"from outside: entry point", {0, 0, 0}, {0, 0, 1}, true, {0, 0, 8}},
      {"long direction", {0, 0, 0}, {0, 0, 4}, true, {0, 0, 8}},
      {"from the centre: exit point", {0, 0, 10}, {0, 0, 1}, true, {0, 0, 12}},
      {"from inside, backwards: exit point", {0, 0, 9}, {0, 0, -1}, true, {0, 0, 8}},
      {"touching", {0, 2, 0}, {0, 0, 1}, true, {0, 2, 10}},
      {"on the surface, going in", {0, 0, 8}, {0, 0, 1}, true, {0, 0, 12}},
      {"on the surface, going out", {0, 0, 12}, {0, 0, 1}, false, {}},
      {"sphere behind the origin", {0, 0, 20}, {0, 0, 1}, false, {}},
      {"passing beside", {0, 3, 0}, {0, 0, 1}, false, {}},
      {"no direction", {0, 0, 0}, {0, 0, 0}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = RaySphereIntersect(c.origin, c.direction, centre, radius);
    ASSERT_EQ(r.has_value(), c.hit);
    if (!c.hit) continue;
    EXPECT_TRUE(Near(r->Point, c.point));
    EXPECT_TRUE(Near(c.origin + c.direction * r->Dist, c.point));
  }
}

// ---- frames and rotations -----------------------------------------------------------------------

TEST(KXMathUtils, FramesFromAxes) {
  // The frame of a quarter turn about y: x goes to -z, z goes to +x.
  const TVector3 x{0, 0, -1}, y{0, 1, 0}, z{1, 0, 0};
  EXPECT_EQ(MatrixFromAxes(x, y, z), (TMatrix{0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_TRUE(Near(MatrixFromAxes(x, y, z), D3DXMatrixRotationY(kPi / 2)));
  EXPECT_TRUE(SameRotation(QuaternionFromAxes(x, y, z), {0, kHalfSqrt2, 0, kHalfSqrt2}));
  EXPECT_TRUE(SameRotation(QuaternionFromAxes({1, 0, 0}, {0, 0, 1}, {0, -1, 0}),
                           {kHalfSqrt2, 0, 0, kHalfSqrt2}));
  EXPECT_TRUE(SameRotation(QuaternionFromAxes({-1, 0, 0}, {0, -1, 0}, {0, 0, 1}), {0, 0, 1, 0}));
}

TEST(KXMathUtils, QuaternionDeltaTakesAToB) {
  const TQuaternion b = D3DXQuaternionRotationAxis({1, 2, 3}, 1.2f);
  EXPECT_TRUE(Near(QuaternionDelta(IdentityQuaternion(), b), b));
  EXPECT_TRUE(Near(QuaternionDelta(b, b), IdentityQuaternion()));

  std::mt19937 rng(kSeed);
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(SeedTrace(i));
    const TQuaternion from = RandomRotation(rng);
    const TQuaternion to = RandomRotation(rng);
    EXPECT_TRUE(SameRotation(D3DXQuaternionMultiply(from, QuaternionDelta(from, to)), to));
  }
}

TEST(KXMathUtils, HermiteTangentIsTheCurveDerivative) {
  const TVector3 p1{0, 0, 0}, t1{3, 4, 0}, p2{5, 1, -2}, t2{-1, 0, 6};
  EXPECT_TRUE(Near(HermiteTangent(p1, t1, p2, t2, 0), t1));
  EXPECT_TRUE(Near(HermiteTangent(p1, t1, p2, t2, 1), t2));
  const float h = 1e-2f;
  for (float s : {0.1f, 0.35f, 0.5f, 0.8f}) {
    SCOPED_TRACE(s);
    const TVector3 difference =
        (D3DXVec3Hermite(p1, t1, p2, t2, s + h) - D3DXVec3Hermite(p1, t1, p2, t2, s - h)) / (2 * h);
    EXPECT_TRUE(Near(HermiteTangent(p1, t1, p2, t2, s), difference, 5e-3f));
  }
}

TEST(KXMathUtils, GreatestCommonDivisor) {
  struct Case {
    int32_t a, b, gcd;
  };
  const Case cases[] = {
      {12, 18, 6},       {-12, 18, 6}, {12, -18, 6}, {-12, -18, 6},
      {0, 5, 5},         {-5, 0, 5},   {0, 0, 0},    {17, 5, 1},
      {1920, 1080, 120}, {7, 7, 7},    {1, -1, 1},   {std::numeric_limits<int32_t>::min(), 6, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a << ", " << c.b);
    EXPECT_EQ(GreatestCommonDivisor(c.a, c.b), c.gcd);
  }
}

}  // namespace
