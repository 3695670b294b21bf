// The transformation gizmo: three axis lines with their letters, three rings and a disc facing the
// camera, drawn at the pivot of the selected entity. Its size follows the camera's distance, so
// the handles keep their size on screen; the hit test here is what the drag modes start from.
#pragma once

#include <array>
#include <cstdint>

#include "KXMath.h"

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
