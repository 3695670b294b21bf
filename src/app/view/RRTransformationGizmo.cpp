// The gizmo's handle states, placement and hit test.
#include "view/RRTransformationGizmo.h"

#include <cmath>
#include <optional>

#include "KXBoundingGeometry.h"
#include "KXMathUtils.h"

namespace {

constexpr TVector4 NormalColors[RRGizmo::HandleCount] = {
    {1, 0, 0, 1}, {0, 0.9f, 0, 1}, {0, 0, 1, 1},    {1, 0, 0, 1}, {0, 0.9f, 0, 1},
    {0, 0, 1, 1}, {1, 0, 0, 1},    {0, 0.9f, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 0.1f}};

// World axis of handles 1–3 and 7–9.
TVector3 HandleAxis(int32_t handle) {
  switch (handle) {
    case 1:
    case 7:
      return {1, 0, 0};
    case 2:
    case 8:
      return {0, 0, 1};
    default:
      return {0, 1, 0};
  }
}

// Ray against an axis-aligned box; the entry point and the outward normal of the face entered.
bool RayBox(const TVector3& origin, const TVector3& direction, const TVector3& min,
            const TVector3& max, TVector3& point, TVector3& normal) {
  float tNear = -1e30f, tFar = 1e30f;
  int32_t axis = -1;
  float sign = 0;
  const float o[3] = {origin.x, origin.y, origin.z};
  const float d[3] = {direction.x, direction.y, direction.z};
  const float lo[3] = {min.x, min.y, min.z};
  const float hi[3] = {max.x, max.y, max.z};
  for (int32_t i = 0; i < 3; ++i) {
    if (std::fabs(d[i]) < 1e-12f) {
      if (o[i] < lo[i] || o[i] > hi[i]) return false;
      continue;
    }
    float t1 = (lo[i] - o[i]) / d[i];
    float t2 = (hi[i] - o[i]) / d[i];
    float faceSign = -1;
    if (t1 > t2) {
      std::swap(t1, t2);
      faceSign = 1;
    }
    if (t1 > tNear) {
      tNear = t1;
      axis = i;
      sign = faceSign;
    }
    tFar = std::min(tFar, t2);
    if (tNear > tFar) return false;
  }
  if (tFar < 0 || axis < 0) return false;
  const float t = std::max(tNear, 0.0f);
  point = origin + direction * t;
  normal = {axis == 0 ? sign : 0, axis == 1 ? sign : 0, axis == 2 ? sign : 0};
  return true;
}

}  // namespace

TRRTransformationGizmo::TRRTransformationGizmo() = default;

void TRRTransformationGizmo::SetHandleState(int32_t handle, int32_t state) {
  if (handle < 1 || handle > RRGizmo::HandleCount) return;
  FStates[handle - 1] = state;
  if (handle <= 3) FStates[handle + 2] = state;
}

int32_t TRRTransformationGizmo::HandleState(int32_t handle) const {
  return handle >= 1 && handle <= RRGizmo::HandleCount ? FStates[handle - 1] : 0;
}

bool TRRTransformationGizmo::HandleEnabled(int32_t handle) const {
  if (!DrawingMode) return true;
  return handle == 1 || handle == 2 || handle == 4 || handle == 5 || handle == 9;
}

int32_t TRRTransformationGizmo::DragModeOf(int32_t handle) {
  switch (handle) {
    case 1:
      return 2;
    case 2:
      return 4;
    case 3:
      return 3;
    case 7:
      return 5;
    case 8:
      return 7;
    case 9:
      return 6;
    default:
      return 0;
  }
}

int32_t TRRTransformationGizmo::HandleOfMode(int32_t mode) {
  switch (mode) {
    case 2:
      return 1;
    case 3:
      return 3;
    case 4:
      return 2;
    case 5:
      return 7;
    case 6:
      return 9;
    case 7:
      return 8;
    default:
      return 0;
  }
}

TVector4 TRRTransformationGizmo::Color(int32_t handle) const {
  if (handle < 1 || handle > RRGizmo::HandleCount) return {};
  const TVector4 normal = NormalColors[handle - 1];
  switch (HandleState(handle)) {
    case RRGizmo::StateHighlight:
      return handle == 10 ? TVector4{1, 1, 1, 0.2f} : TVector4{1, 1, 0, 1};
    case RRGizmo::StateDimmed:
      return {normal.x, normal.y, normal.z, normal.w * 0.2f};
    default:
      return normal;
  }
}

void TRRTransformationGizmo::Place(const TVector3& pivot, const TVector3& cameraPosition) {
  Position = pivot;
  CameraPosition = cameraPosition;
  Size = 0.1f * Length(pivot - cameraPosition);
  AxisMatrix =
      D3DXMatrixMultiply(D3DXMatrixScaling(Size, Size, Size), D3DXMatrixTranslation(pivot));
  TVector3 z = DrawingMode ? TVector3{0, -1, 0} : pivot - cameraPosition;
  if (LengthSquared(z) < 1e-12f) z = {0, 0, 1};
  z = D3DXVec3Normalize(z);
  TVector3 x = Cross({0, 1, 0}, z);
  // Looking straight down the vertical: any horizontal direction will do.
  x = LengthSquared(x) < 1e-12f ? TVector3{1, 0, 0} : D3DXVec3Normalize(x);
  const TVector3 y = Cross(z, x);
  FacingMatrix = D3DXMatrixMultiply(
      D3DXMatrixMultiply(D3DXMatrixScaling(Size, Size, Size), MatrixFromAxes(x, y, z)),
      D3DXMatrixTranslation(pivot));
}

bool TRRTransformationGizmo::HitTest(const TVector3& origin, const TVector3& direction,
                                     TRRGizmoHit& hit) const {
  if (!Shown) return false;
  const float s = Size;
  const TVector3 p = Position;
  const float w = 0.03f * s;
  for (int32_t handle : {1, 2, 3}) {
    if (!HandleEnabled(handle)) continue;
    const TVector3 axis = HandleAxis(handle);
    const TVector3 across = TVector3{w, w, w} - axis * w;
    const TVector3 min = p - across;
    const TVector3 max = p + axis * (0.75f * s) + across;
    if (RayBox(origin, direction, min, max, hit.Point, hit.Normal)) {
      hit.Handle = handle;
      return true;
    }
  }
  for (int32_t handle : {7, 8, 9}) {
    if (!HandleEnabled(handle)) continue;
    const TVector3 axis = HandleAxis(handle);
    if (!DrawingMode)
      if (const auto sphere = RaySphereIntersect(origin, direction, p, s)) {
        if (std::fabs(Dot(sphere->Point - p, axis)) <= 0.05f * s) {
          hit = {handle, sphere->Point, D3DXVec3Normalize(sphere->Point - p)};
          return true;
        }
      }
    // The ring's plane, turned towards the ray's origin.
    TVector3 normal = Dot(origin - p, axis) >= 0 ? axis : -axis;
    const auto cut =
        RayPlaneIntersect(origin, direction, D3DXPlaneFromPointNormal(p, normal), false);
    if (!cut) continue;
    if (!DrawingMode) {
      const TVector3 facing = CameraPosition - p;
      if (Dot(cut->Point - p, facing) < 0) continue;
    }
    const float distance = Length(cut->Point - p);
    if (distance >= 0.9f * s && distance <= 1.1f * s) {
      hit = {handle, cut->Point, normal};
      return true;
    }
  }
  return false;
}
