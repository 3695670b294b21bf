// Cameras, viewports and render targets.
#include <cmath>

#include "KXGLContext.h"
#include "KXMathUtils.h"
#include "KXRenderer.h"

// Keeps a camera's view and projection matrices, their product and six culling planes in step with
// the node's world pose and the lens settings, and turns viewport rectangles into pixels. The
// camera setters only store values and mark the projection stale; the matrix getters and the box
// test go through UpdateMatrices, which rebuilds what changed. Viewports hold fractions of their
// render target's size, and a target owns its viewports and child targets.
TKXCamera::TKXCamera(TKXSceneNode* node) : TKXSceneCamera(node) {}

// Resets scale and offset, so SetScale and SetOffset must come after this call to have an effect;
// Aspect is kept.
void TKXCamera::SetPerspective(float fieldOfView, float nearPlane, float farPlane) {
  Perspective = true;
  FieldOfView = fieldOfView;
  NearPlane = nearPlane;
  FarPlane = farPlane;
  ScaleX = ScaleY = 1;
  OffsetX = OffsetY = 0;
  FProjectionDirty = true;
}

void TKXCamera::SetOrthographic(float nearPlane, float farPlane, float height) {
  Perspective = false;
  NearPlane = nearPlane;
  FarPlane = farPlane;
  OrthoHeight = height;
  ScaleX = ScaleY = 1;
  OffsetX = OffsetY = 0;
  FProjectionDirty = true;
}

void TKXCamera::SetAspect(float width, float height) {
  // A zero height is taken as 1, which avoids dividing by zero.
  const float aspect = width / (height == 0 ? 1 : height);
  if (aspect == Aspect) return;
  Aspect = aspect;
  FProjectionDirty = true;
}

void TKXCamera::SetFieldOfView(float value) {
  if (value == FieldOfView) return;
  FieldOfView = value;
  FProjectionDirty = true;
}

void TKXCamera::SetOrthoHeight(float value) {
  if (value == OrthoHeight) return;
  OrthoHeight = value;
  FProjectionDirty = true;
}

void TKXCamera::SetScale(float x, float y) {
  ScaleX = x;
  ScaleY = y;
  FProjectionDirty = true;
}

void TKXCamera::SetOffset(float x, float y) {
  OffsetX = x;
  OffsetY = y;
  FProjectionDirty = true;
}

void TKXCamera::UpdateMatrices() {
  bool changed = false;
  const TVector3 position = Node ? Node->WorldPosition : TVector3{};
  const TQuaternion orientation = Node ? Node->WorldOrientation : IdentityQuaternion();
  // The pose is compared by value, so a moved node is noticed here without having to notify the
  // camera.
  if (FViewDirty || !(position == FLastPosition) || !(orientation == FLastOrientation)) {
    FLastPosition = position;
    FLastOrientation = orientation;
    if (Node) {
      // The inverse rotation, then the position brought into the rotated axes.
      const TQuaternion inverse{orientation.x, orientation.y, orientation.z, -orientation.w};
      // Negating only w gives minus the conjugate, and q and -q describe the same rotation, so
      // this inverts a unit quaternion.
      FView = D3DXMatrixRotationQuaternion(inverse);
      const TVector3 c1{FView.m11, FView.m21, FView.m31};
      const TVector3 c2{FView.m12, FView.m22, FView.m32};
      const TVector3 c3{FView.m13, FView.m23, FView.m33};
      // Moves the camera's position to the view origin: unrotated at (0, 0, -10) it gives m43 =
      // 10, so the world origin lies at view z 10.
      FView.m41 = -Dot(position, c1);
      FView.m42 = -Dot(position, c2);
      FView.m43 = -Dot(position, c3);
      FView.m44 = 1;
    } else {
      FView = IdentityMatrix();
    }
    FViewDirty = false;
    changed = true;
  }
  if (FProjectionDirty) {
    FProjection = Perspective
                      ? D3DXMatrixPerspectiveFovLH(FieldOfView, Aspect, NearPlane, FarPlane)
                      : D3DXMatrixOrthoLH(Aspect * OrthoHeight, OrthoHeight, NearPlane, FarPlane);
    FProjection.m11 *= ScaleX;
    FProjection.m22 *= ScaleY;
    // In perspective w equals view z, so the divide turns this into a constant shift: 0.5 moves
    // the image a quarter of the viewport width.
    FProjection.m31 = OffsetX;
    FProjection.m32 = OffsetY;
    FProjectionDirty = false;
    changed = true;
  }
  if (!changed) return;
  ++Rebuilds;
  FViewProjection = D3DXMatrixMultiply(FView, FProjection);
  const TMatrix& m = FViewProjection;
  const TVector4 c1{m.m11, m.m21, m.m31, m.m41};
  const TVector4 c2{m.m12, m.m22, m.m32, m.m42};
  const TVector4 c3{m.m13, m.m23, m.m33, m.m43};
  const TVector4 c4{m.m14, m.m24, m.m34, m.m44};
  // With row vectors, c4 + c1 yields w + x, which is negative beyond the left edge. Negating makes
  // the normals point outward, as IsBoxVisible expects.
  auto plane = [](const TVector4& v) { return D3DXPlaneNormalize(TPlane{-v.x, -v.y, -v.z, -v.w}); };
  FPlanes[0] = plane(c4 + c1);  // left
  FPlanes[1] = plane(c4 - c1);  // right
  FPlanes[2] = plane(c4 - c2);  // top
  FPlanes[3] = plane(c4 + c2);  // bottom
  FPlanes[4] = plane(c4 + c3);  // near
  FPlanes[5] = plane(c4 - c3);  // far
}

const TMatrix* TKXCamera::GetView() {
  UpdateMatrices();
  return &FView;
}

const TMatrix* TKXCamera::GetProjection() {
  UpdateMatrices();
  return &FProjection;
}

const TMatrix* TKXCamera::GetViewProjection() {
  UpdateMatrices();
  return &FViewProjection;
}

const TPlane* TKXCamera::FrustumPlanes() {
  UpdateMatrices();
  return FPlanes;
}

bool TKXCamera::IsBoxVisible(const TKXBoundingBox& box) {
  if (box.Empty) return true;
  UpdateMatrices();
  const TVector3& lo = box.Corners[0];
  const TVector3& hi = box.Corners[6];
  for (const TPlane& p : FPlanes) {
    // The corner lying farthest against the outward normal.
    const TVector3 corner{p.a > 0 ? lo.x : hi.x, p.b > 0 ? lo.y : hi.y, p.c > 0 ? lo.z : hi.z};
    // If even this corner is outside, the whole box is. A box outside the frustum but not wholly
    // beyond any single plane still counts as visible.
    if (p.a * corner.x + p.b * corner.y + p.c * corner.z + p.d > 0) return false;
  }
  return true;
}

// --- viewports and targets

TKXViewport::TKXViewport(TKXRenderTarget* target, float left, float top, float width, float height)
    : Target(target), Left(left), Top(top), Width(width), Height(height) {
  UpdatePixels();
}

void TKXViewport::SetRect(float left, float top, float width, float height) {
  Left = left;
  Top = top;
  Width = width;
  Height = height;
  UpdatePixels();
}

void TKXViewport::UpdatePixels() {
  const int32_t w = Target ? Target->Width : 0;
  const int32_t h = Target ? Target->Height : 0;
  auto round = [](double v) { return static_cast<int32_t>(std::nearbyint(v)); };
  PixelX = round(w * static_cast<double>(Left));
  PixelY = round(h * static_cast<double>(Top));
  PixelWidth = round(w * static_cast<double>(Width));
  PixelHeight = round(h * static_cast<double>(Height));
  // Trims the part past the right edge: with w = 800, Left = 0.75 and Width = 0.5, 400 pixels
  // starting at 600 become 200.
  if (PixelX + PixelWidth > w) PixelWidth = std::max(0, w - PixelX);
  if (PixelY + PixelHeight > h) PixelHeight = std::max(0, h - PixelY);
}

TKXRenderTarget::~TKXRenderTarget() {
  while (!Viewports.empty()) Viewports.pop_back();
  while (!Children.empty()) Children.pop_back();
}

TKXViewport* TKXRenderTarget::AddViewport(float left, float top, float width, float height) {
  // The list holds pointers, so the returned viewport keeps its address when the list grows.
  Viewports.push_back(std::make_unique<TKXViewport>(this, left, top, width, height));
  return Viewports.back().get();
}

void TKXRenderTarget::AddChild(std::unique_ptr<TKXRenderTarget> child) {
  // Must precede the move, which leaves child null; a null child is not allowed.
  child->Parent = this;
  Children.push_back(std::move(child));
}
