// The D3DX-style math operations on the engine's vector, quaternion, matrix and plane types.
#include "KXMath.h"

#include <array>
#include <bit>
#include <limits>

namespace {

using TCells = std::array<float, 16>;

// Gives the matrix as 16 floats where row r and column c, counted from 0, sit at r * 4 + c, so m23
// is cell 6. The functions here treat vectors as rows multiplied from the left: translation sits
// in row 4, and in a product the left matrix acts first. Angles are in radians, and the
// projections map depth to 0..1.
TCells Cells(const TMatrix& m) {
  return std::bit_cast<TCells>(m);
}
TMatrix FromCells(const TCells& c) {
  return std::bit_cast<TMatrix>(c);
}

// The 2×2 minors shared by the determinant and the inverse (Laplace expansion along the first two
// rows against the last two). Evaluated in double: projection chains lose too much in float.
struct TMinors {
  // The cells widened to double. D3DXMatrixInverse reuses them together with the minors.
  std::array<double, 16> a;
  double s0, s1, s2, s3, s4, s5;  // from rows 1 and 2
  double c0, c1, c2, c3, c4, c5;  // from rows 3 and 4
  double det;

  explicit TMinors(const TMatrix& m) {
    const TCells f = Cells(m);
    for (size_t i = 0; i < 16; ++i) a[i] = f[i];
    // The suffixes 0 to 5 stand for the column pairs 12, 13, 14, 23, 24 and 34, in the s and the c
    // minors alike.
    s0 = a[0] * a[5] - a[4] * a[1];
    s1 = a[0] * a[6] - a[4] * a[2];
    s2 = a[0] * a[7] - a[4] * a[3];
    s3 = a[1] * a[6] - a[5] * a[2];
    s4 = a[1] * a[7] - a[5] * a[3];
    s5 = a[2] * a[7] - a[6] * a[3];
    c5 = a[10] * a[15] - a[14] * a[11];
    c4 = a[9] * a[15] - a[13] * a[11];
    c3 = a[9] * a[14] - a[13] * a[10];
    c2 = a[8] * a[15] - a[12] * a[11];
    c1 = a[8] * a[14] - a[12] * a[10];
    c0 = a[8] * a[13] - a[12] * a[9];
    // Each s minor meets the c minor of the two other columns, so the suffixes add up to 5. For
    // the identity only s0 * c5 = 1 remains.
    det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
  }
};

// Stands in for the inverse of a singular chain, so that unprojected points come out as NaN and
// not as plausible but wrong positions.
TMatrix NaNMatrix() {
  TCells c;
  c.fill(std::numeric_limits<float>::quiet_NaN());
  return FromCells(c);
}

// Screen point to normalised device coordinates, then back through an inverted matrix chain.
TVector3 UnprojectWith(const TVector3& v, const TViewport& vp, const TMatrix& inverse) {
  // In a viewport with X = 0 and Width = 800, x = 600 becomes 600 / 800 * 2 - 1 = 0.5. Y is
  // flipped because screen rows grow downwards while device y grows upwards. Width, Height and
  // MaxZ - MinZ are divisors and must not be zero.
  const TVector3 ndc{(v.x - static_cast<float>(vp.X)) / static_cast<float>(vp.Width) * 2 - 1,
                     1 - (v.y - static_cast<float>(vp.Y)) / static_cast<float>(vp.Height) * 2,
                     (v.z - vp.MinZ) / (vp.MaxZ - vp.MinZ)};
  return D3DXVec3TransformCoord(ndc, inverse);
}

// Inverts the combined chain once instead of three matrices. The order world, view, projection
// must match D3DXVec3Project, or unprojecting would not undo projecting.
TMatrix InverseChain(const TMatrix& projection, const TMatrix& view, const TMatrix& world) {
  const auto inverse =
      D3DXMatrixInverse(D3DXMatrixMultiply(D3DXMatrixMultiply(world, view), projection));
  return inverse ? *inverse : NaNMatrix();
}

}  // namespace

// ---- vectors ------------------------------------------------------------------------------------

TVector2 D3DXVec2Normalize(const TVector2& v) {
  // Only an exactly zero length is caught, to avoid dividing by zero; the zero vector stays zero.
  const float len = Length(v);
  return len == 0 ? TVector2{} : v / len;
}

TVector3 D3DXVec3Normalize(const TVector3& v) {
  const float len = Length(v);
  return len == 0 ? TVector3{} : v / len;
}

// Sets w to 1 so that translation applies. The result keeps its own w, and the caller divides by
// it where needed.
TVector4 D3DXVec3Transform(const TVector3& v, const TMatrix& m) {
  return D3DXVec4Transform({v.x, v.y, v.z, 1}, m);
}

// Leaves out row 4, so directions are not translated. The result is not renormalised, and surface
// normals under non-uniform scaling need the inverse transpose as m.
TVector3 D3DXVec3TransformNormal(const TVector3& v, const TMatrix& m) {
  return {v.x * m.m11 + v.y * m.m21 + v.z * m.m31, v.x * m.m12 + v.y * m.m22 + v.z * m.m32,
          v.x * m.m13 + v.y * m.m23 + v.z * m.m33};
}

TVector3 D3DXVec3Project(const TVector3& v, const TViewport& viewport, const TMatrix& projection,
                         const TMatrix& view, const TMatrix& world) {
  // The exact counterpart of UnprojectWith: for X = 0 and Width = 800, a device x of 0.5 lands at
  // 1.5 * 800 / 2 = 600.
  const TMatrix chain = D3DXMatrixMultiply(D3DXMatrixMultiply(world, view), projection);
  const TVector3 ndc = D3DXVec3TransformCoord(v, chain);
  return {static_cast<float>(viewport.X) + (1 + ndc.x) * static_cast<float>(viewport.Width) / 2,
          static_cast<float>(viewport.Y) + (1 - ndc.y) * static_cast<float>(viewport.Height) / 2,
          viewport.MinZ + ndc.z * (viewport.MaxZ - viewport.MinZ)};
}

TVector3 D3DXVec3Unproject(const TVector3& v, const TViewport& viewport, const TMatrix& projection,
                           const TMatrix& view, const TMatrix& world) {
  return UnprojectWith(v, viewport, InverseChain(projection, view, world));
}

std::vector<TVector3> D3DXVec3UnprojectArray(std::span<const TVector3> points,
                                             const TViewport& viewport, const TMatrix& projection,
                                             const TMatrix& view, const TMatrix& world) {
  // The inverse is the costly part and the same for all points, so it is computed once. Results
  // keep the order of the input.
  const TMatrix inverse = InverseChain(projection, view, world);
  std::vector<TVector3> result;
  result.reserve(points.size());
  for (const TVector3& p : points) result.push_back(UnprojectWith(p, viewport, inverse));
  return result;
}

TVector3 D3DXVec3Hermite(const TVector3& p1, const TVector3& t1, const TVector3& p2,
                         const TVector3& t2, float s) {
  const float s2 = s * s;
  const float s3 = s2 * s;
  // The weights are 1, 0, 0, 0 at s = 0 and 0, 0, 1, 0 at s = 1, so the curve meets both end
  // points. At s = 0.5 they are 0.5, 0.125, 0.5 and -0.125. s is not clamped.
  return p1 * (2 * s3 - 3 * s2 + 1) + t1 * (s3 - 2 * s2 + s) + p2 * (-2 * s3 + 3 * s2) +
         t2 * (s3 - s2);
}

// ---- quaternions --------------------------------------------------------------------------------

TQuaternion D3DXQuaternionRotationAxis(const TVector3& axis, float angle) {
  // The quaternion holds half the angle: 90 degrees about z gives (0, 0, 0.7071, 0.7071). The axis
  // may have any length except zero.
  const TVector3 n = D3DXVec3Normalize(axis) * std::sin(angle / 2);
  return {n.x, n.y, n.z, std::cos(angle / 2)};
}

// Roll acts first, then pitch, then yaw. D3DXMatrixRotationYawPitchRoll uses the same order, and
// the two must stay in step.
TQuaternion D3DXQuaternionRotationYawPitchRoll(float yaw, float pitch, float roll) {
  const TQuaternion qRoll = D3DXQuaternionRotationAxis({0, 0, 1}, roll);
  const TQuaternion qPitch = D3DXQuaternionRotationAxis({1, 0, 0}, pitch);
  const TQuaternion qYaw = D3DXQuaternionRotationAxis({0, 1, 0}, yaw);
  return D3DXQuaternionMultiply(D3DXQuaternionMultiply(qRoll, qPitch), qYaw);
}

TQuaternion D3DXQuaternionRotationMatrix(const TMatrix& m) {
  // Pick the largest of w, x, y, z to divide by, so the square root never sees a value near zero.
  TQuaternion q;
  // For a pure rotation the trace is 4w² - 1, so a positive trace means |w| > 0.5 and the root
  // below yields 2|w|. Scale must be removed beforehand, as D3DXMatrixDecompose does.
  const float trace = m.m11 + m.m22 + m.m33;
  if (trace > 0) {
    const float s = std::sqrt(trace + 1) * 2;  // 4w
    q = {(m.m23 - m.m32) / s, (m.m31 - m.m13) / s, (m.m12 - m.m21) / s, s / 4};
  } else if (m.m11 >= m.m22 && m.m11 >= m.m33) {
    // From here on w² is at most 1/4, so the largest of x², y² and z² is at least 1/4 and s at
    // least 2. A half turn about x has the diagonal 1, -1, -1, which gives s = 4 and x = 1.
    const float s = std::sqrt(1 + m.m11 - m.m22 - m.m33) * 2;  // 4x
    q = {s / 4, (m.m12 + m.m21) / s, (m.m13 + m.m31) / s, (m.m23 - m.m32) / s};
  } else if (m.m22 >= m.m33) {
    const float s = std::sqrt(1 + m.m22 - m.m11 - m.m33) * 2;  // 4y
    q = {(m.m12 + m.m21) / s, s / 4, (m.m23 + m.m32) / s, (m.m31 - m.m13) / s};
  } else {
    const float s = std::sqrt(1 + m.m33 - m.m11 - m.m22) * 2;  // 4z
    q = {(m.m13 + m.m31) / s, (m.m23 + m.m32) / s, s / 4, (m.m12 - m.m21) / s};
  }
  // Slightly non-orthonormal input (accumulated rounding) would otherwise give a non-unit result.
  return D3DXQuaternionNormalize(q);
}

// The argument order matches D3DXMatrixMultiply, so quaternion and matrix chains can be written
// alike. Lengths multiply, so unit inputs give a unit result up to rounding.
TQuaternion D3DXQuaternionMultiply(const TQuaternion& q1, const TQuaternion& q2) {
  // Hamilton product q2·q1, so that q1 acts first.
  return {q2.w * q1.x + q2.x * q1.w + q2.y * q1.z - q2.z * q1.y,
          q2.w * q1.y - q2.x * q1.z + q2.y * q1.w + q2.z * q1.x,
          q2.w * q1.z + q2.x * q1.y - q2.y * q1.x + q2.z * q1.w,
          q2.w * q1.w - q2.x * q1.x - q2.y * q1.y - q2.z * q1.z};
}

// Dividing by the squared length makes this correct for non-unit quaternions too; for unit ones it
// equals the conjugate. The input must not be zero.
TQuaternion D3DXQuaternionInverse(const TQuaternion& q) {
  const float lenSq = LengthSquared(q);
  const TQuaternion c = D3DXQuaternionConjugate(q);
  return {c.x / lenSq, c.y / lenSq, c.z / lenSq, c.w / lenSq};
}

TQuaternion D3DXQuaternionNormalize(const TQuaternion& q) {
  const float len = Length(q);
  if (len == 0) return {};
  return {q.x / len, q.y / len, q.z / len, q.w / len};
}

// Expects unit quaternions; t = 0 gives q1, and t = 1 gives q2 or its negative, which is the same
// rotation. t is not clamped.
TQuaternion D3DXQuaternionSlerp(const TQuaternion& q1, const TQuaternion& q2, float t) {
  // In double: acos near 1 is badly conditioned, and the fallback threshold can then be tight.
  double cosOmega = static_cast<double>(Dot(q1, q2));
  double sign = 1;
  if (cosOmega < 0) {  // q2 and -q2 are the same rotation; the other one is the shorter way
    cosOmega = -cosOmega;
    sign = -1;
  }
  // Plain linear weights, kept when the quaternions nearly coincide, where sin(omega) would
  // approach zero as a divisor. The limit corresponds to an omega of about 0.0014. A dot product
  // rounded above 1 stays on this path too, so acos never receives it.
  double k1 = 1 - t;
  double k2 = t;
  if (cosOmega < 1 - 1e-6) {
    const double omega = std::acos(cosOmega);
    const double sinOmega = std::sin(omega);
    // With omega at 45 degrees and t = 0.5, both weights are 0.3827 / 0.7071 = 0.541.
    k1 = std::sin((1 - t) * omega) / sinOmega;
    k2 = std::sin(t * omega) / sinOmega;
  }
  k2 *= sign;
  return {static_cast<float>(k1 * q1.x + k2 * q2.x), static_cast<float>(k1 * q1.y + k2 * q2.y),
          static_cast<float>(k1 * q1.z + k2 * q2.z), static_cast<float>(k1 * q1.w + k2 * q2.w)};
}

// ---- matrices -----------------------------------------------------------------------------------

TMatrix D3DXMatrixTranslation(float x, float y, float z) {
  // With row vectors the offset belongs in row 4, where w = 1 picks it up and w = 0 ignores it.
  TMatrix m = IdentityMatrix();
  m.m41 = x;
  m.m42 = y;
  m.m43 = z;
  return m;
}

TMatrix D3DXMatrixScaling(float sx, float sy, float sz) {
  // Only the diagonal is written, so this relies on a default TMatrix being all zeros. The
  // projection functions below do too.
  TMatrix m;
  m.m11 = sx;
  m.m22 = sy;
  m.m33 = sz;
  m.m44 = 1;
  return m;
}

TMatrix D3DXMatrixRotationX(float angle) {
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  TMatrix m = IdentityMatrix();
  m.m22 = c;
  // The sine is positive above the diagonal, the transpose of the column-vector form. A quarter
  // turn takes +y to +z.
  m.m23 = s;
  m.m32 = -s;
  m.m33 = c;
  return m;
}

TMatrix D3DXMatrixRotationY(float angle) {
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  TMatrix m = IdentityMatrix();
  m.m11 = c;
  // The signs are swapped compared with the X and Z rotations, because the cycle here runs from z
  // to x: a quarter turn takes +z to +x.
  m.m13 = -s;
  m.m31 = s;
  m.m33 = c;
  return m;
}

TMatrix D3DXMatrixRotationZ(float angle) {
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  TMatrix m = IdentityMatrix();
  m.m11 = c;
  m.m12 = s;
  m.m21 = -s;
  m.m22 = c;
  return m;
}

// Rodrigues' formula in row-vector form. For the axis (0, 0, 1) it reduces to D3DXMatrixRotationZ:
// m11 = c, m12 = s, m33 = c + (1 - c) = 1. The axis must not be zero.
TMatrix D3DXMatrixRotationAxis(const TVector3& axis, float angle) {
  const TVector3 n = D3DXVec3Normalize(axis);
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  const float k = 1 - c;
  TMatrix m = IdentityMatrix();
  m.m11 = c + k * n.x * n.x;
  m.m12 = k * n.x * n.y + s * n.z;
  m.m13 = k * n.x * n.z - s * n.y;
  m.m21 = k * n.x * n.y - s * n.z;
  m.m22 = c + k * n.y * n.y;
  m.m23 = k * n.y * n.z + s * n.x;
  m.m31 = k * n.x * n.z + s * n.y;
  m.m32 = k * n.y * n.z - s * n.x;
  m.m33 = c + k * n.z * n.z;
  return m;
}

// Valid for unit quaternions only, since the diagonal uses x² + y² + z² + w² = 1. For (0, 0,
// 0.7071, 0.7071), zz and wz are 0.5, giving m11 = 0 and m12 = 1, a quarter turn about z.
TMatrix D3DXMatrixRotationQuaternion(const TQuaternion& q) {
  const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
  const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
  const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
  TMatrix m = IdentityMatrix();
  m.m11 = 1 - 2 * (yy + zz);
  m.m12 = 2 * (xy + wz);
  m.m13 = 2 * (xz - wy);
  m.m21 = 2 * (xy - wz);
  m.m22 = 1 - 2 * (xx + zz);
  m.m23 = 2 * (yz + wx);
  m.m31 = 2 * (xz + wy);
  m.m32 = 2 * (yz - wx);
  m.m33 = 1 - 2 * (xx + yy);
  return m;
}

TMatrix D3DXMatrixRotationYawPitchRoll(float yaw, float pitch, float roll) {
  return D3DXMatrixMultiply(
      D3DXMatrixMultiply(D3DXMatrixRotationZ(roll), D3DXMatrixRotationX(pitch)),
      D3DXMatrixRotationY(yaw));
}

// The transformation in m1 acts first on a row vector, so swapping the arguments changes the
// result.
TMatrix D3DXMatrixMultiply(const TMatrix& m1, const TMatrix& m2) {
  const TCells a = Cells(m1);
  const TCells b = Cells(m2);
  TCells r;
  for (size_t row = 0; row < 4; ++row) {
    for (size_t col = 0; col < 4; ++col) {
      r[row * 4 + col] = a[row * 4] * b[col] + a[row * 4 + 1] * b[4 + col] +
                         a[row * 4 + 2] * b[8 + col] + a[row * 4 + 3] * b[12 + col];
    }
  }
  return FromCells(r);
}

TMatrix D3DXMatrixTranspose(const TMatrix& m) {
  const TCells a = Cells(m);
  TCells r;
  for (size_t row = 0; row < 4; ++row) {
    for (size_t col = 0; col < 4; ++col) r[row * 4 + col] = a[col * 4 + row];
  }
  return FromCells(r);
}

float D3DXMatrixDeterminant(const TMatrix& m) {
  return static_cast<float>(TMinors(m).det);
}

// Applies the same exact test as D3DXMatrixInverse, so the two agree. D3DXMatrixDeterminant may
// still return 0 for such a matrix: scaling by 1e-16 on three axes gives 1e-48, which a float
// cannot hold.
bool IsInvertible(const TMatrix& m) {
  return TMinors(m).det != 0;
}

// Returns nothing for a determinant of exactly zero; nearly singular matrices are still inverted.
// For a translation by 5 along x, c1 is -5 and the determinant 1, so cell 12 becomes a[5] * c1 =
// -5.
std::optional<TMatrix> D3DXMatrixInverse(const TMatrix& m) {
  const TMinors k(m);
  if (k.det == 0) return std::nullopt;
  const auto& a = k.a;
  // Adjugate (transposed cofactors) divided by the determinant.
  const std::array<double, 16> adj = {
      a[5] * k.c5 - a[6] * k.c4 + a[7] * k.c3,     -a[1] * k.c5 + a[2] * k.c4 - a[3] * k.c3,
      a[13] * k.s5 - a[14] * k.s4 + a[15] * k.s3,  -a[9] * k.s5 + a[10] * k.s4 - a[11] * k.s3,
      -a[4] * k.c5 + a[6] * k.c2 - a[7] * k.c1,    a[0] * k.c5 - a[2] * k.c2 + a[3] * k.c1,
      -a[12] * k.s5 + a[14] * k.s2 - a[15] * k.s1, a[8] * k.s5 - a[10] * k.s2 + a[11] * k.s1,
      a[4] * k.c4 - a[5] * k.c2 + a[7] * k.c0,     -a[0] * k.c4 + a[1] * k.c2 - a[3] * k.c0,
      a[12] * k.s4 - a[13] * k.s2 + a[15] * k.s0,  -a[8] * k.s4 + a[9] * k.s2 - a[11] * k.s0,
      -a[4] * k.c3 + a[5] * k.c1 - a[6] * k.c0,    a[0] * k.c3 - a[1] * k.c1 + a[2] * k.c0,
      -a[12] * k.s3 + a[13] * k.s1 - a[14] * k.s0, a[8] * k.s3 - a[9] * k.s1 + a[10] * k.s0};
  const double invDet = 1 / k.det;
  TCells r;
  // Narrowing to float only here keeps the products and the division in double.
  for (size_t i = 0; i < 16; ++i) r[i] = static_cast<float>(adj[i] * invDet);
  return FromCells(r);
}

// Assumes scaling, then rotation, then translation, so the length of each of the first three rows
// is that axis's scale. Shear is not detected, and column 4 is ignored.
std::optional<TMatrixParts> D3DXMatrixDecompose(const TMatrix& m) {
  const TVector3 rows[3] = {{m.m11, m.m12, m.m13}, {m.m21, m.m22, m.m23}, {m.m31, m.m32, m.m33}};
  TVector3 scale{Length(rows[0]), Length(rows[1]), Length(rows[2])};
  if (scale.x == 0 || scale.y == 0 || scale.z == 0) return std::nullopt;
  // A mirror cannot be a rotation: move the reflection into one scale factor.
  if (Dot(Cross(rows[0], rows[1]), rows[2]) < 0) scale.x = -scale.x;
  const TVector3 x = rows[0] / scale.x;
  const TVector3 y = rows[1] / scale.y;
  const TVector3 z = rows[2] / scale.z;
  const TMatrix rotation{x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, 0, 0, 0, 1};
  return TMatrixParts{scale, D3DXQuaternionRotationMatrix(rotation), {m.m41, m.m42, m.m43}};
}

// The camera axes form the columns, which inverts their rotation, and row 4 moves the eye to the
// origin. With the eye at (0, 0, -5) looking at the origin, m43 is 5, the origin's depth. The
// target must differ from the eye, and up must not be parallel to the view direction.
TMatrix D3DXMatrixLookAtLH(const TVector3& eye, const TVector3& at, const TVector3& up) {
  const TVector3 z = D3DXVec3Normalize(at - eye);
  const TVector3 x = D3DXVec3Normalize(Cross(up, z));
  const TVector3 y = Cross(z, x);
  return {x.x, y.x, z.x, 0, x.y,          y.y,          z.y,          0,
          x.z, y.z, z.z, 0, -Dot(x, eye), -Dot(y, eye), -Dot(z, eye), 1};
}

TMatrix D3DXMatrixPerspectiveFovLH(float fovy, float aspect, float zn, float zf) {
  const float yScale = 1 / std::tan(fovy / 2);
  TMatrix m;
  m.m11 = yScale / aspect;
  m.m22 = yScale;
  m.m33 = zf / (zf - zn);
  m.m34 = 1;
  m.m43 = -zn * zf / (zf - zn);
  return m;
}

// w stays 1, so depth is linear. The reversed difference in m43 supplies the minus sign that maps
// zn to 0.
TMatrix D3DXMatrixOrthoLH(float w, float h, float zn, float zf) {
  TMatrix m;
  m.m11 = 2 / w;
  m.m22 = 2 / h;
  m.m33 = 1 / (zf - zn);
  m.m43 = zn / (zn - zf);
  m.m44 = 1;
  return m;
}

// Row 4 shifts the box's centre to the origin. With l = 0 and r = 800, m11 is 0.0025 and m41 is
// -1, so x = 800 maps to 1. Passing b = 600 and t = 0 makes y run downwards, as pixels do.
TMatrix D3DXMatrixOrthoOffCenterLH(float l, float r, float b, float t, float zn, float zf) {
  TMatrix m;
  m.m11 = 2 / (r - l);
  m.m22 = 2 / (t - b);
  m.m33 = 1 / (zf - zn);
  m.m41 = (l + r) / (l - r);
  m.m42 = (t + b) / (b - t);
  m.m43 = zn / (zn - zf);
  m.m44 = 1;
  return m;
}

// ---- planes -------------------------------------------------------------------------------------

TPlane D3DXPlaneFromPointNormal(const TVector3& point, const TVector3& normal) {
  // Points on the plane satisfy ax + by + cz + d = 0. The normal is used as given, so the
  // expression is a true distance only for a unit normal.
  return {normal.x, normal.y, normal.z, -Dot(point, normal)};
}

// The order of the points fixes the side: (0,0,0), (1,0,0), (0,1,0) gives a normal along +z.
// Collinear points have no normal and leave all coefficients zero.
TPlane D3DXPlaneFromPoints(const TVector3& p1, const TVector3& p2, const TVector3& p3) {
  return D3DXPlaneFromPointNormal(p1, D3DXVec3Normalize(Cross(p2 - p1, p3 - p1)));
}

TPlane D3DXPlaneNormalize(const TPlane& p) {
  // The length comes from the normal alone, yet d is divided as well, so the plane itself stays
  // put: (0, 0, 2, -10) becomes (0, 0, 1, -5).
  const float len = Length(TVector3{p.a, p.b, p.c});
  if (len == 0) return {};
  return {p.a / len, p.b / len, p.c / len, p.d / len};
}

// ---- intersection -------------------------------------------------------------------------------

std::optional<TIntersectTri> D3DXIntersectTri(const TVector3& p0, const TVector3& p1,
                                              const TVector3& p2, const TVector3& rayPos,
                                              const TVector3& rayDir) {
  // Solve origin + t·dir = p0 + u·e1 + v·e2 by Cramer's rule with triple products.
  const TVector3 e1 = p1 - p0;
  const TVector3 e2 = p2 - p0;
  const TVector3 p = Cross(rayDir, e2);
  // The sign depends on the side the ray comes from. It is not tested, so triangles are hit from
  // both sides.
  const float det = Dot(e1, p);
  if (det == 0) return std::nullopt;  // ray parallel to the triangle's plane
  const float invDet = 1 / det;
  const TVector3 s = rayPos - p0;
  const float u = Dot(s, p) * invDet;
  // The negated form also rejects NaN, for which every comparison is false.
  if (!(u >= 0 && u <= 1)) return std::nullopt;
  const TVector3 q = Cross(s, e1);
  const float v = Dot(rayDir, q) * invDet;
  if (!(v >= 0 && u + v <= 1)) return std::nullopt;
  // Measured in lengths of rayDir, so it is a distance only for a unit direction. Hits behind the
  // origin are negative and are dropped.
  const float dist = Dot(e2, q) * invDet;
  if (!(dist >= 0)) return std::nullopt;
  // The hit point weighs p1 by u, p2 by v and p0 by 1 - u - v. For the triangle (0,0,0), (1,0,0),
  // (0,1,0) and a ray from (0.25, 0.5, -2) along +z, det is -1 and the result is 0.25, 0.5 and
  // distance 2.
  return TIntersectTri{u, v, dist};
}
