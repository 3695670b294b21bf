// The transformation gizmo: three axis lines with their letters, three rings and a disc facing the
// camera, drawn at the pivot of the selected entity. Its size follows the camera's distance, so
// the handles keep their size on screen; the hit test here is what the drag modes start from.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "KXMath.h"
#include "KXMesh.h"
#include "KXNode.h"
#include "KXRenderPrimitive.h"

class TKXEffect;
class TKXResourceManager;

namespace RRGizmo {
// Handles 1–3: lines along world X, Z and Y; 4–6 their letters; 7–9 the rings about world X, Z
// and Y; 10 the disc.
inline constexpr int32_t HandleCount = 10;
inline constexpr int32_t StateNormal = 0;
inline constexpr int32_t StateHighlight = 1;
inline constexpr int32_t StateDimmed = 2;
}  // namespace RRGizmo

struct TRRGizmoHit {
  int32_t Handle = 0;
  TVector3 Point{};
  TVector3 Normal{};
};

namespace RRGizmoContent {
inline constexpr std::string_view LineEffect = "Game:\\Effekte\\Overlay\\TransformationGizmo.fx";
inline constexpr std::string_view TextEffect = "Game:\\Effekte\\Overlay\\GizmoText.fx";
}  // namespace RRGizmoContent

class TRRTransformationGizmo;
class TRRGizmoObject;

// One handle's drawing: its range of the shared vertex buffer, its colour by state.
class TRRGizmoPrimitive : public TKXRenderPrimitive {
 public:
  TRRGizmoPrimitive() = default;
  void GetWorldMatrices(const TMatrix*& matrices, int32_t& count) override;
  void SetEffectParameters(TKXEffect& effect) override;

  TRRGizmoObject* Owner = nullptr;
  int32_t Handle = 0;
  TKXVertexGeometry Range;
};

// The gizmo as the overlay's scene draws it: a scene object on the node "Gizmo", which the overlay
// places at the pivot and scales with the gizmo's size.
class TRRGizmoObject : public TKXSceneObject {
 public:
  // Loading failures leave the gizmo undrawn (error tells why); it still reacts.
  TRRGizmoObject(TKXSceneNode* node, TRRTransformationGizmo& gizmo, TKXResourceManager* resources);

  bool RayTest(const TVector3&, const TVector3&, TVector3&, TVector3&) override { return false; }
  void AddToRenderQueue(TKXSceneCamera& camera, TKXRenderQueue& queue) override;

  TRRTransformationGizmo& Gizmo;
  std::array<TRRGizmoPrimitive, RRGizmo::HandleCount> Primitives;
  std::shared_ptr<TKXBuffer> Vertices;
  // The camera's right and up vectors (the letters face the viewer).
  TVector3 RightVector{1, 0, 0};
  TVector3 UpVector{0, 1, 0};
  std::string Error;
};

class TRRTransformationGizmo {
 public:
  TRRTransformationGizmo();

  // For handles 1–3 the line and its letter together.
  void SetHandleState(int32_t handle, int32_t state);
  int32_t HandleState(int32_t handle) const;
  // In drawing mode only the X and "Y" lines (with their letters) and the vertical ring react.
  bool HandleEnabled(int32_t handle) const;
  // The drag mode a handle starts (0 for the letters and the disc).
  static int32_t DragModeOf(int32_t handle);
  // The handle a drag mode highlights (0 for a free move).
  static int32_t HandleOfMode(int32_t mode);
  // The colour a handle is drawn with in its current state (r, g, b, a).
  TVector4 Color(int32_t handle) const;

  // Puts the gizmo at pivot, sized by the camera's distance, with the disc facing the camera.
  void Place(const TVector3& pivot, const TVector3& cameraPosition);
  // The first handle the ray hits, in the order 1, 2, 3, 7, 8, 9; false while hidden.
  bool HitTest(const TVector3& origin, const TVector3& direction, TRRGizmoHit& hit) const;

  bool Shown = false;
  bool DrawingMode = false;
  TVector3 Position{};
  float Size = 1;
  TVector3 CameraPosition{};
  TMatrix AxisMatrix = IdentityMatrix();
  TMatrix FacingMatrix = IdentityMatrix();

 private:
  std::array<int32_t, RRGizmo::HandleCount> FStates{};
};
