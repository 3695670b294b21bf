// The gizmo's handle states, placement and hit test.
#include "view/RRTransformationGizmo.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "KXBoundingGeometry.h"
#include "KXEffect.h"
#include "KXMaterial.h"
#include "KXMathUtils.h"
#include "KXRenderQueue.h"
#include "scenery/RRSceneryResources.h"

namespace {

// Indexed by handle - 1. Line, letter and ring of one axis share a colour: 1, 4 and 7 red, 2, 5
// and 8 green, 3, 6 and 9 blue. The disc is a faint white.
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
  // Clips the ray against each axis in turn: tNear is the latest entry, tFar the earliest exit.
  // From (-2, 0.5, 0.5) along +x into the box 0 to 1, x gives 2 and 3, so the point is (0, 0.5,
  // 0.5) and the normal (-1, 0, 0).
  float tNear = -1e30f, tFar = 1e30f;
  int32_t axis = -1;
  float sign = 0;
  const float o[3] = {origin.x, origin.y, origin.z};
  const float d[3] = {direction.x, direction.y, direction.z};
  const float lo[3] = {min.x, min.y, min.z};
  const float hi[3] = {max.x, max.y, max.z};
  for (int32_t i = 0; i < 3; ++i) {
    // A ray parallel to these faces would divide by zero. It lies between them along its whole
    // length or misses the box.
    if (std::fabs(d[i]) < 1e-12f) {
      if (o[i] < lo[i] || o[i] > hi[i]) return false;
      continue;
    }
    float t1 = (lo[i] - o[i]) / d[i];
    float t2 = (hi[i] - o[i]) / d[i];
    // Entry is through the low face, whose normal is negative, unless the ray runs down the axis
    // and the two distances swap.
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
  // Rejects a box wholly behind the origin, and a direction with no usable component.
  if (tFar < 0 || axis < 0) return false;
  // For an origin inside the box the point is the origin itself, while the normal stays that of
  // the face behind it.
  const float t = std::max(tNear, 0.0f);
  point = origin + direction * t;
  normal = {axis == 0 ? sign : 0, axis == 1 ? sign : 0, axis == 2 ? sign : 0};
  return true;
}

}  // namespace

// --- drawing

namespace {

// The 121 positions of the handles: axis lines, letters, three circles.
std::vector<uint8_t> GizmoVertices() {
  // Vertices 0 to 5 are the lines along X, Z and Y. The letters follow as stroke pairs: 6 to 9
  // draw an X, 10 to 15 a Y and 16 to 21 a Z. The drawn Y belongs to handle 5 on world Z, the
  // drawn Z to handle 6 on world Y.
  std::vector<TVector3> v = {
      {0, 0, 0},         {0.75f, 0, 0},    {0, 0, 0},        {0, 0, 0.75f},     {0, 0, 0},
      {0, 0.75f, 0},     {-0.5f, 0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, -0.5f, 0}, {0.5f, 0.5f, 0},
      {-0.5f, 0.5f, 0},  {0, 0, 0},        {0.5f, 0.5f, 0},  {0, 0, 0},         {0, 0, 0},
      {0, -0.5f, 0},     {-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0},  {0.5f, 0.5f, 0},   {-0.5f, -0.5f, 0},
      {-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}};
  const float pi = 3.14159265358979f;
  // One circle each about X, Z and Y, starting at vertices 22, 55 and 88 for handles 7, 8 and 9.
  // The order must match the Shapes table.
  for (int32_t circle = 0; circle < 3; ++circle)
    for (int32_t i = 0; i <= 32; ++i) {
      // The modulo makes the 33rd point equal the first exactly, which closes the line strip.
      const float a = -2 * pi * static_cast<float>(i % 32) / 32;
      const float c = std::cos(a), s = std::sin(a);
      v.push_back(circle == 0   ? TVector3{0, s, c}
                  : circle == 1 ? TVector3{c, s, 0}
                                : TVector3{c, 0, s});
    }
  std::vector<uint8_t> bytes(v.size() * sizeof(TVector3));
  std::memcpy(bytes.data(), v.data(), bytes.size());
  return bytes;
}

// Text picks the letter material over the line material. The disc has no vertices of its own: it
// reuses the circle at 55 as a fan, which fills it because a circle is convex.
struct THandleShape {
  int32_t First, Count, Type;
  bool Text;
};
// Vertex ranges and primitive types (2 line list, 3 line strip, 6 triangle fan) of handles 1–10.
constexpr THandleShape Shapes[RRGizmo::HandleCount] = {
    {0, 2, 2, false},   {2, 2, 2, false},  {4, 2, 2, false},   {6, 4, 2, true},
    {10, 6, 2, true},   {16, 6, 2, true},  {22, 33, 3, false}, {55, 33, 3, false},
    {88, 33, 3, false}, {55, 33, 6, false}};
// Letter offsets (handles 4–6) in gizmo units.
constexpr TVector3 LetterOffsets[3] = {{0.85f, 0, 0}, {0, 0, 0.85f}, {0, 0.85f, 0}};

// A negative handle means the effect has no such parameter, and the value is skipped. The size is
// in bytes.
void SetVector(TKXEffect& effect, const char* name, const void* data, int32_t size) {
  if (const int32_t h = effect.HandleOf(name); h >= 0)
    effect.SetValue(h, static_cast<const uint8_t*>(data), size);
}

}  // namespace

void TRRGizmoPrimitive::GetWorldMatrices(const TMatrix*& matrices, int32_t& count) {
  // With no owner or node the count stays 0 and matrices is left unset, so callers must check the
  // count first. Otherwise the pointer leads into the owner's data and is not a copy.
  count = 0;
  if (!Owner || !Owner->Node) return;
  matrices = Handle == 10 ? &Owner->Gizmo.FacingMatrix : &Owner->Node->WorldMatrix;
  count = 1;
}

void TRRGizmoPrimitive::SetEffectParameters(TKXEffect& effect) {
  if (!Owner) return;
  const TVector4 color = Owner->Gizmo.Color(Handle);
  SetVector(effect, "Color", &color, 16);
  if (Handle >= 4 && Handle <= 6) {
    SetVector(effect, "Offset", &LetterOffsets[Handle - 4], 12);
    SetVector(effect, "UpVector", &Owner->UpVector, 12);
    SetVector(effect, "RightVector", &Owner->RightVector, 12);
  } else {
    // The axis lines stay in front of everything; rings and disc hide behind each other.
    const int32_t zEnable = Handle >= 7 ? 1 : 0;
    SetVector(effect, "ZEnable", &zEnable, 4);
  }
}

TRRGizmoObject::TRRGizmoObject(TKXSceneNode* node, TRRTransformationGizmo& gizmo,
                               TKXResourceManager* resources)
    : TKXSceneObject(node), Gizmo(gizmo) {
  InPass1 = InPass2 = InPass3 = false;
  // In gizmo units, before the node's scaling: the rings have radius 1, and 1.1 is also the outer
  // limit of their hit test.
  SetFromMinMax(LocalBounds, {-1.1f, -1.1f, -1.1f}, {1.1f, 1.1f, 1.1f});
  Vertices = std::make_shared<TKXBuffer>(GizmoVertices(), KXUsageWriteOnly, KXPoolManaged);
  const auto layout = RRScenery::MakeLayout({{0, dtFloat3, duPosition}});
  std::shared_ptr<TKXMaterial> lines, text;
  if (resources) {
    lines = RRScenery::MakeMaterial(
        resources, "TransformationGizmo",
        RRScenery::LoadEffect(resources, RRGizmoContent::LineEffect, Error));
    text = RRScenery::MakeMaterial(
        resources, "GizmoText",
        RRScenery::LoadEffect(resources, RRGizmoContent::TextEffect, Error));
  }
  // Handles count from 1, the arrays from 0. Each primitive keeps pointers to this object and to
  // its own Range, so the object must stay at its address.
  for (int32_t i = 0; i < RRGizmo::HandleCount; ++i) {
    TRRGizmoPrimitive& p = Primitives[i];
    p.Owner = this;
    p.Handle = i + 1;
    p.Range.StartVertex = Shapes[i].First;
    p.Range.VertexCount = Shapes[i].Count;
    p.Range.Layout = layout;
    p.Range.VertexBuffers.push_back(Vertices);
    p.Range.Strides.push_back(12);
    p.VertexGeometry = &p.Range;
    p.PrimitiveType = Shapes[i].Type;
    p.Material = Shapes[i].Text ? text : lines;
  }
  if (Node) Node->Invalidate();
}

void TRRGizmoObject::AddToRenderQueue(TKXSceneCamera&, TKXRenderQueue& queue) {
  if (!Gizmo.Shown) return;
  // Drawn back to front by these keys: disc, rings, lines, letters.
  for (int32_t handle = 1; handle <= RRGizmo::HandleCount; ++handle) {
    // The same list as in HandleEnabled; the two must agree, or a handle could react without being
    // drawn.
    if (Gizmo.DrawingMode &&
        !(handle == 1 || handle == 2 || handle == 4 || handle == 5 || handle == 9))
      continue;
    const float key = handle == 10 ? 3.0f : handle >= 7 ? 2.0f : handle <= 3 ? 1.0f : 0.0f;
    queue.Add(&Primitives[handle - 1], key);
  }
}

TRRTransformationGizmo::TRRTransformationGizmo() = default;

void TRRTransformationGizmo::SetHandleState(int32_t handle, int32_t state) {
  if (handle < 1 || handle > RRGizmo::HandleCount) return;
  FStates[handle - 1] = state;
  // Index handle + 2 is the letter, handle + 3: setting handle 2 also sets handle 5. Setting 4 to
  // 6 directly changes the letter alone.
  if (handle <= 3) FStates[handle + 2] = state;
}

int32_t TRRTransformationGizmo::HandleState(int32_t handle) const {
  return handle >= 1 && handle <= RRGizmo::HandleCount ? FStates[handle - 1] : 0;
}

bool TRRTransformationGizmo::HandleEnabled(int32_t handle) const {
  if (!DrawingMode) return true;
  return handle == 1 || handle == 2 || handle == 4 || handle == 5 || handle == 9;
}

// HandleOfMode is the exact inverse for these six handles, so both switches must change together.
// Modes don't follow handle order: handle 2 starts mode 4, handle 3 mode 3, handle 8 mode 7 and
// handle 9 mode 6.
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
      // Only alpha falls, to a fifth: a line goes from 1 to 0.2, the disc from 0.1 to 0.02.
      return {normal.x, normal.y, normal.z, normal.w * 0.2f};
    default:
      return normal;
  }
}

// Needed before HitTest, which works from the Position, Size and CameraPosition stored here, and
// again whenever the pivot or camera moves.
void TRRTransformationGizmo::Place(const TVector3& pivot, const TVector3& cameraPosition) {
  Position = pivot;
  CameraPosition = cameraPosition;
  // A tenth of the distance: 50 units away gives a size of 5.
  Size = 0.1f * Length(pivot - cameraPosition);
  // Scaling comes first in the product; the other way round, the pivot's position would be scaled
  // too.
  AxisMatrix =
      D3DXMatrixMultiply(D3DXMatrixScaling(Size, Size, Size), D3DXMatrixTranslation(pivot));
  // In drawing mode the disc lies flat whatever the camera does.
  TVector3 z = DrawingMode ? TVector3{0, -1, 0} : pivot - cameraPosition;
  // A camera exactly at the pivot gives no direction to normalize, so a fixed one stands in.
  if (LengthSquared(z) < 1e-12f) z = {0, 0, 1};
  z = D3DXVec3Normalize(z);
  TVector3 x = Cross({0, 1, 0}, z);
  // Looking straight down the vertical: any horizontal direction will do.
  x = LengthSquared(x) < 1e-12f ? TVector3{1, 0, 0} : D3DXVec3Normalize(x);
  // Already unit length, since z and x are perpendicular unit vectors.
  const TVector3 y = Cross(z, x);
  FacingMatrix = D3DXMatrixMultiply(
      D3DXMatrixMultiply(D3DXMatrixScaling(Size, Size, Size), MatrixFromAxes(x, y, z)),
      D3DXMatrixTranslation(pivot));
}

// The first handle in test order wins, not the nearest, so lines take precedence over rings. A
// miss leaves hit unchanged.
bool TRRTransformationGizmo::HitTest(const TVector3& origin, const TVector3& direction,
                                     TRRGizmoHit& hit) const {
  if (!Shown) return false;
  const float s = Size;
  const TVector3 p = Position;
  const float w = 0.03f * s;
  for (int32_t handle : {1, 2, 3}) {
    if (!HandleEnabled(handle)) continue;
    const TVector3 axis = HandleAxis(handle);
    // Zero along the axis and w on the other two. With s 10, handle 1 gets a box from 0 to 7.5 in
    // x and 0.3 to each side in y and z, matching the drawn line's 0.75.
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
        // The rings lie on a sphere of radius s, so a point on it within 0.05 s of the ring's
        // plane counts: 0.5 for s 10. The normal then points outward from the pivot.
        if (std::fabs(Dot(sphere->Point - p, axis)) <= 0.05f * s) {
          hit = {handle, sphere->Point, D3DXVec3Normalize(sphere->Point - p)};
          return true;
        }
      }
    // The ring's plane, turned towards the ray's origin.
    TVector3 normal = Dot(origin - p, axis) >= 0 ? axis : -axis;
    // Reached when the sphere gave no hit near the ring, as when the ring is seen flat and the ray
    // passes just outside the sphere.
    const auto cut =
        RayPlaneIntersect(origin, direction, D3DXPlaneFromPointNormal(p, normal), false);
    if (!cut) continue;
    if (!DrawingMode) {
      const TVector3 facing = CameraPosition - p;
      // Drops points on the half turned away from the camera.
      if (Dot(cut->Point - p, facing) < 0) continue;
    }
    const float distance = Length(cut->Point - p);
    // Accepts a tenth of the radius to either side: distances 9 to 11 for s 10.
    if (distance >= 0.9f * s && distance <= 1.1f * s) {
      hit = {handle, cut->Point, normal};
      return true;
    }
  }
  return false;
}
