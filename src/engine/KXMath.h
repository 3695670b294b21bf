// The engine's math types and the D3DX-style operations on them (left-handed, row vectors).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

// Conventions used throughout: a point is a row vector and transforms as v' = v·M, so a chain of
// transforms reads left to right; translation lives in m41, m42, m43; projections map depth to
// 0..1. Function names and argument orders follow the D3DX library this code replaces, but results
// are returned instead of written through out-pointers.

struct TVector2 {
  float x = 0, y = 0;

  friend bool operator==(const TVector2&, const TVector2&) = default;
};

struct TVector3 {
  float x = 0, y = 0, z = 0;

  friend bool operator==(const TVector3&, const TVector3&) = default;
};

struct TVector4 {
  float x = 0, y = 0, z = 0, w = 0;

  friend bool operator==(const TVector4&, const TVector4&) = default;
};

// A rotation; (0, 0, 0, 1) is the identity. Zero-initialised by default like the other records,
// so use IdentityQuaternion() for "no rotation".
struct TQuaternion {
  float x = 0, y = 0, z = 0, w = 0;

  friend bool operator==(const TQuaternion&, const TQuaternion&) = default;
};

// 4×4 matrix stored row by row. The layout is exactly 16 packed floats so that it can be handed to
// OpenGL unchanged; GLSL's `M * v` on the untransposed upload equals v·M here.
struct TMatrix {
  float m11 = 0, m12 = 0, m13 = 0, m14 = 0;
  float m21 = 0, m22 = 0, m23 = 0, m24 = 0;
  float m31 = 0, m32 = 0, m33 = 0, m34 = 0;
  float m41 = 0, m42 = 0, m43 = 0, m44 = 0;

  // Element access by zero-based row and column: (3, 0) is m41.
  float& operator()(int row, int col);
  float operator()(int row, int col) const;

  // The 16 floats in row order, for uploading.
  const float* data() const { return &m11; }

  friend bool operator==(const TMatrix&, const TMatrix&) = default;
};

static_assert(sizeof(TMatrix) == 64 && offsetof(TMatrix, m44) == 60);
static_assert(std::is_standard_layout_v<TMatrix> && std::is_trivially_copyable_v<TMatrix>);
static_assert(sizeof(TVector3) == 12 && sizeof(TVector4) == 16 && sizeof(TQuaternion) == 16);

namespace kx_detail {
// Member pointers keep the indexed access free of pointer arithmetic across members.
inline constexpr float TMatrix::*kMatrixCells[16] = {
    &TMatrix::m11, &TMatrix::m12, &TMatrix::m13, &TMatrix::m14, &TMatrix::m21, &TMatrix::m22,
    &TMatrix::m23, &TMatrix::m24, &TMatrix::m31, &TMatrix::m32, &TMatrix::m33, &TMatrix::m34,
    &TMatrix::m41, &TMatrix::m42, &TMatrix::m43, &TMatrix::m44};
}  // namespace kx_detail

inline float& TMatrix::operator()(int row, int col) {
  return this->*kx_detail::kMatrixCells[row * 4 + col];
}
inline float TMatrix::operator()(int row, int col) const {
  return this->*kx_detail::kMatrixCells[row * 4 + col];
}

// The points p with a·p.x + b·p.y + c·p.z + d = 0; (a, b, c) is the normal.
struct TPlane {
  float a = 0, b = 0, c = 0, d = 0;

  friend bool operator==(const TPlane&, const TPlane&) = default;
};

// Screen rectangle and depth range that projected points map to, as Direct3D 9 describes it.
struct TViewport {
  uint32_t X = 0, Y = 0, Width = 0, Height = 0;
  float MinZ = 0, MaxZ = 1;
};

constexpr TMatrix IdentityMatrix() {
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}
constexpr TQuaternion IdentityQuaternion() {
  return {0, 0, 0, 1};
}

// ---- vector arithmetic -------------------------------------------------------------------------

constexpr TVector2 operator+(const TVector2& a, const TVector2& b) {
  return {a.x + b.x, a.y + b.y};
}
constexpr TVector2 operator-(const TVector2& a, const TVector2& b) {
  return {a.x - b.x, a.y - b.y};
}
constexpr TVector2 operator-(const TVector2& a) {
  return {-a.x, -a.y};
}
constexpr TVector2 operator*(const TVector2& a, float s) {
  return {a.x * s, a.y * s};
}
constexpr TVector2 operator*(float s, const TVector2& a) {
  return a * s;
}
constexpr TVector2 operator/(const TVector2& a, float s) {
  return {a.x / s, a.y / s};
}

constexpr TVector3 operator+(const TVector3& a, const TVector3& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
constexpr TVector3 operator-(const TVector3& a, const TVector3& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
constexpr TVector3 operator-(const TVector3& a) {
  return {-a.x, -a.y, -a.z};
}
constexpr TVector3 operator*(const TVector3& a, float s) {
  return {a.x * s, a.y * s, a.z * s};
}
constexpr TVector3 operator*(float s, const TVector3& a) {
  return a * s;
}
constexpr TVector3 operator/(const TVector3& a, float s) {
  return {a.x / s, a.y / s, a.z / s};
}

constexpr TVector4 operator+(const TVector4& a, const TVector4& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}
constexpr TVector4 operator-(const TVector4& a, const TVector4& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}
constexpr TVector4 operator-(const TVector4& a) {
  return {-a.x, -a.y, -a.z, -a.w};
}
constexpr TVector4 operator*(const TVector4& a, float s) {
  return {a.x * s, a.y * s, a.z * s, a.w * s};
}
constexpr TVector4 operator*(float s, const TVector4& a) {
  return a * s;
}
constexpr TVector4 operator/(const TVector4& a, float s) {
  return {a.x / s, a.y / s, a.z / s, a.w / s};
}

template <typename V>
requires std::is_same_v<V, TVector2> || std::is_same_v<V, TVector3> || std::is_same_v<V, TVector4>
constexpr V& operator+=(V& a, const V& b) {
  return a = a + b;
}
template <typename V>
requires std::is_same_v<V, TVector2> || std::is_same_v<V, TVector3> || std::is_same_v<V, TVector4>
constexpr V& operator-=(V& a, const V& b) {
  return a = a - b;
}
template <typename V>
requires std::is_same_v<V, TVector2> || std::is_same_v<V, TVector3> || std::is_same_v<V, TVector4>
constexpr V& operator*=(V& a, float s) {
  return a = a * s;
}

constexpr float Dot(const TVector2& a, const TVector2& b) {
  return a.x * b.x + a.y * b.y;
}
constexpr float Dot(const TVector3& a, const TVector3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
constexpr float Dot(const TVector4& a, const TVector4& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}
constexpr float Dot(const TQuaternion& a, const TQuaternion& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}
constexpr TVector3 Cross(const TVector3& a, const TVector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
constexpr float LengthSquared(const TVector2& v) {
  return Dot(v, v);
}
constexpr float LengthSquared(const TVector3& v) {
  return Dot(v, v);
}
constexpr float LengthSquared(const TVector4& v) {
  return Dot(v, v);
}
constexpr float LengthSquared(const TQuaternion& q) {
  return Dot(q, q);
}
inline float Length(const TVector2& v) {
  return std::sqrt(LengthSquared(v));
}
inline float Length(const TVector3& v) {
  return std::sqrt(LengthSquared(v));
}
inline float Length(const TVector4& v) {
  return std::sqrt(LengthSquared(v));
}
inline float Length(const TQuaternion& q) {
  return std::sqrt(LengthSquared(q));
}

// ---- vectors ------------------------------------------------------------------------------------

// v divided by its length; the zero vector stays zero instead of turning into NaNs.
TVector2 D3DXVec2Normalize(const TVector2& v);
TVector3 D3DXVec3Normalize(const TVector3& v);
constexpr TVector3 D3DXVec3Lerp(const TVector3& a, const TVector3& b, float s) {
  return a + (b - a) * s;
}
// Component-wise minimum and maximum, for bounding boxes.
constexpr TVector3 D3DXVec3Minimize(const TVector3& a, const TVector3& b) {
  return {a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z};
}
constexpr TVector3 D3DXVec3Maximize(const TVector3& a, const TVector3& b) {
  return {a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z};
}

// (x, y, z, w)·M. In line with the point transform below: sweeping a track bed and placing a
// layout's boxes transform many points.
inline TVector4 D3DXVec4Transform(const TVector4& v, const TMatrix& m) {
  return {v.x * m.m11 + v.y * m.m21 + v.z * m.m31 + v.w * m.m41,
          v.x * m.m12 + v.y * m.m22 + v.z * m.m32 + v.w * m.m42,
          v.x * m.m13 + v.y * m.m23 + v.z * m.m33 + v.w * m.m43,
          v.x * m.m14 + v.y * m.m24 + v.z * m.m34 + v.w * m.m44};
}
// (x, y, z, 1)·M.
TVector4 D3DXVec3Transform(const TVector3& v, const TMatrix& m);
// (x, y, z, 1)·M divided by the resulting w.
inline TVector3 D3DXVec3TransformCoord(const TVector3& v, const TMatrix& m) {
  const TVector4 r = D3DXVec4Transform({v.x, v.y, v.z, 1}, m);
  return {r.x / r.w, r.y / r.w, r.z / r.w};
}
// (x, y, z, 0)·M: rotation and scale only, no translation.
TVector3 D3DXVec3TransformNormal(const TVector3& v, const TMatrix& m);

// World point through world, view and projection to the viewport: x and y in pixels (y down), z
// in MinZ..MaxZ.
TVector3 D3DXVec3Project(const TVector3& v, const TViewport& viewport, const TMatrix& projection,
                         const TMatrix& view, const TMatrix& world = IdentityMatrix());
// The inverse of D3DXVec3Project: screen point (x, y in pixels, z in MinZ..MaxZ) back to world
// space. A singular world·view·projection gives NaN components.
TVector3 D3DXVec3Unproject(const TVector3& v, const TViewport& viewport, const TMatrix& projection,
                           const TMatrix& view, const TMatrix& world = IdentityMatrix());
// D3DXVec3Unproject for many points, inverting the matrix chain only once.
std::vector<TVector3> D3DXVec3UnprojectArray(std::span<const TVector3> points,
                                             const TViewport& viewport, const TMatrix& projection,
                                             const TMatrix& view,
                                             const TMatrix& world = IdentityMatrix());

// Cubic Hermite curve from p1 (tangent t1) at s = 0 to p2 (tangent t2) at s = 1.
TVector3 D3DXVec3Hermite(const TVector3& p1, const TVector3& t1, const TVector3& p2,
                         const TVector3& t2, float s);

// ---- quaternions --------------------------------------------------------------------------------

constexpr TQuaternion D3DXQuaternionConjugate(const TQuaternion& q) {
  return {-q.x, -q.y, -q.z, q.w};
}
// Rotation by angle (radians) about axis; the axis need not be of unit length.
TQuaternion D3DXQuaternionRotationAxis(const TVector3& axis, float angle);
// Roll about z, then pitch about x, then yaw about y.
TQuaternion D3DXQuaternionRotationYawPitchRoll(float yaw, float pitch, float roll);
// The rotation of the upper 3×3 of m, which must be orthonormal.
TQuaternion D3DXQuaternionRotationMatrix(const TMatrix& m);
// The rotation q1 followed by q2 (q2·q1 in mathematical order).
TQuaternion D3DXQuaternionMultiply(const TQuaternion& q1, const TQuaternion& q2);
// Conjugate divided by the squared length.
TQuaternion D3DXQuaternionInverse(const TQuaternion& q);
// q scaled to length 1; the zero quaternion stays zero.
TQuaternion D3DXQuaternionNormalize(const TQuaternion& q);
// Spherical interpolation from q1 (t = 0) to q2 (t = 1) along the shorter arc.
TQuaternion D3DXQuaternionSlerp(const TQuaternion& q1, const TQuaternion& q2, float t);

// ---- matrices -----------------------------------------------------------------------------------

TMatrix D3DXMatrixTranslation(float x, float y, float z);
inline TMatrix D3DXMatrixTranslation(const TVector3& v) {
  return D3DXMatrixTranslation(v.x, v.y, v.z);
}
TMatrix D3DXMatrixScaling(float sx, float sy, float sz);
inline TMatrix D3DXMatrixScaling(const TVector3& s) {
  return D3DXMatrixScaling(s.x, s.y, s.z);
}
// Rotations by angle (radians) about the coordinate axes: a quarter turn about x takes +y to +z,
// about y takes +z to +x, about z takes +x to +y.
TMatrix D3DXMatrixRotationX(float angle);
TMatrix D3DXMatrixRotationY(float angle);
TMatrix D3DXMatrixRotationZ(float angle);
// The axis need not be of unit length.
TMatrix D3DXMatrixRotationAxis(const TVector3& axis, float angle);
// q must be of unit length.
TMatrix D3DXMatrixRotationQuaternion(const TQuaternion& q);
// Roll about z, then pitch about x, then yaw about y.
TMatrix D3DXMatrixRotationYawPitchRoll(float yaw, float pitch, float roll);

// m1·m2: m1 is applied first.
TMatrix D3DXMatrixMultiply(const TMatrix& m1, const TMatrix& m2);
TMatrix D3DXMatrixTranspose(const TMatrix& m);
float D3DXMatrixDeterminant(const TMatrix& m);
// Whether D3DXMatrixInverse finds an inverse (its determinant, taken the same way, is not 0).
bool IsInvertible(const TMatrix& m);
// General 4×4 inverse; none for a singular matrix.
std::optional<TMatrix> D3DXMatrixInverse(const TMatrix& m);

struct TMatrixParts {
  TVector3 Scale;
  TQuaternion Rotation;
  TVector3 Translation;
};
// Splits an affine matrix into Scaling(Scale)·RotationQuaternion(Rotation)·Translation(
// Translation). A mirroring matrix gets a negative x scale. None when a scale is zero.
std::optional<TMatrixParts> D3DXMatrixDecompose(const TMatrix& m);

// View matrix of an eye at `eye` looking at `at`, with `up` giving the upward direction.
TMatrix D3DXMatrixLookAtLH(const TVector3& eye, const TVector3& at, const TVector3& up);
// Perspective projection from the vertical field of view (radians); depth maps zn..zf to 0..1.
TMatrix D3DXMatrixPerspectiveFovLH(float fovy, float aspect, float zn, float zf);
// Orthographic projection of a w × h box centred on the view axis; depth maps zn..zf to 0..1.
TMatrix D3DXMatrixOrthoLH(float w, float h, float zn, float zf);
// Orthographic projection of the box l..r, b..t; depth maps zn..zf to 0..1.
TMatrix D3DXMatrixOrthoOffCenterLH(float l, float r, float b, float t, float zn, float zf);

// ---- planes -------------------------------------------------------------------------------------

// Plane through point with the given normal (used as it is, not normalised).
TPlane D3DXPlaneFromPointNormal(const TVector3& point, const TVector3& normal);
// Plane through three points with the unit normal (p2 - p1) × (p3 - p1).
TPlane D3DXPlaneFromPoints(const TVector3& p1, const TVector3& p2, const TVector3& p3);
// Plane scaled so that (a, b, c) has length 1; a zero normal gives the zero plane.
TPlane D3DXPlaneNormalize(const TPlane& p);
// a·x + b·y + c·z + d: the signed distance for a normalised plane.
constexpr float D3DXPlaneDotCoord(const TPlane& p, const TVector3& v) {
  return p.a * v.x + p.b * v.y + p.c * v.z + p.d;
}
constexpr float D3DXPlaneDotNormal(const TPlane& p, const TVector3& v) {
  return p.a * v.x + p.b * v.y + p.c * v.z;
}

// ---- intersection -------------------------------------------------------------------------------

// Where a ray meets a triangle: the hit point is p0 + U·(p1 - p0) + V·(p2 - p0), which equals
// origin + Dist·direction.
struct TIntersectTri {
  float U = 0, V = 0, Dist = 0;
};
// Ray (origin, direction) against triangle p0, p1, p2 from either side, edges included; none for
// hits behind the origin or rays parallel to the triangle.
std::optional<TIntersectTri> D3DXIntersectTri(const TVector3& p0, const TVector3& p1,
                                              const TVector3& p2, const TVector3& rayPos,
                                              const TVector3& rayDir);
