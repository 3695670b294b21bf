// The preview's orbiting camera.
#include "view/RRPreviewCamera.h"

#include <algorithm>
#include <cmath>

#include "KXCamera.h"
#include "core/RREntity.h"
#include "core/RRInput.h"
#include "track/RRTrack.h"

namespace {

// Half the diagonal of the bounds and their centre.
float HalfDiagonal(const TKXBoundingBox& box, TVector3& centre) {
  // Corners 0 and 6 are taken as the two ends of one diagonal. Corners (0, 0, 0) and (2, 4, 4)
  // give the centre (1, 2, 2) and half of 6, so 3.
  centre = (box.Corners[0] + box.Corners[6]) * 0.5f;
  return Length(box.Corners[6] - box.Corners[0]) * 0.5f;
}

}  // namespace

TRRPreviewCamera::TRRPreviewCamera(TKXNode* parent) : TKXSceneNode("PreviewCamera", parent) {
  Camera = new TKXCamera(this);
}

// Starts a new orbit at once: Distance and TargetDistance end up equal, so nothing eases in from
// the previous entity. With null, Update does nothing and the old pose stays.
void TRRPreviewCamera::SetTarget(TRREntity* entity) {
  Target = entity;
  Dragging = false;
  if (!entity) return;
  TVector3 centre;
  float r = HalfDiagonal(entity->WorldBounds, centre);
  // An entity without extent (or with broken bounds) is looked at from a centimetre away.
  if (!(r > 0) || !std::isfinite(r)) r = 1;
  // A half diagonal of 10 allows distances 10 to 60 and starts at 35, or at 33 for a track, which
  // is seen from nearly straight above.
  MinDistance = r;
  MaxDistance = 6 * r;
  if (dynamic_cast<TRRTrack*>(entity)) {
    Pitch = SteepestPitch;
    Yaw = 0;
    Distance = 3.3f * r;
  } else {
    Pitch = 0.4f;
    Yaw = 0.4f;
    Distance = 3.5f * r;
  }
  TargetDistance = Distance;
}

bool TRRPreviewCamera::HandleMouse(const TRRInputMessage& message) {
  switch (message.Message) {
    case RRMessage::LButtonDown:
      Dragging = true;
      DragStartX = message.X();
      DragStartY = message.Y();
      StartPitch = Pitch;
      StartYaw = Yaw;
      return true;
    case RRMessage::MouseMove:
      if (!Dragging) return false;
      // Angles are counted from the button press, not from the last move, so rounding does not add
      // up. From pitch 0.4, 50 pixels down give 0.9; 200 pixels would give 2.4 and stop at
      // SteepestPitch.
      Pitch = std::clamp(StartPitch + static_cast<float>(message.Y() - DragStartY) * DragRate,
                         FlattestPitch, SteepestPitch);
      Yaw = StartYaw + static_cast<float>(message.X() - DragStartX) * DragRate;
      return true;
    case RRMessage::LButtonUp:
      Dragging = false;
      return true;
    case RRMessage::MouseWheel:
      // Only the distance aimed at changes here; Update moves the camera. A delta of 120 brings
      // the aim 1.2 nearer.
      TargetDistance =
          std::clamp(TargetDistance - static_cast<float>(message.WheelDelta()) * WheelRate,
                     MinDistance, MaxDistance);
      return true;
    default:
      return false;
  }
}

void TRRPreviewCamera::Update() {
  if (!Target) return;
  // The step is per call and not per second: from 35 towards 15 the distance goes 25, 20, 17.5.
  Distance += (TargetDistance - Distance) * 0.5f;
  TVector3 c;
  float e = HalfDiagonal(Target->WorldBounds, c);
  // With bounds that are not finite the last pose and projection stay, though the distance has
  // already eased.
  if (!std::isfinite(e) || !std::isfinite(c.x + c.y + c.z)) return;
  e = std::max(e, 0.0f);
  // The depth range follows the distance: at distance 35 with a half diagonal of 10 it runs from
  // 25.1 to 45. The added 0.1 keeps the near plane above zero when Distance equals MinDistance.
  Camera->SetPerspective(FieldOfView, Distance - MinDistance + 0.1f, Distance + e);
  Camera->SetAspect(AspectWidth, AspectHeight);
  // Pitch about x, then yaw about y, about the target's centre a distance ahead: an orbit.
  const TQuaternion pitch = D3DXQuaternionRotationAxis({1, 0, 0}, Pitch);
  const TQuaternion yaw = D3DXQuaternionRotationAxis({0, 1, 0}, Yaw);
  SetTransform(TVector3{c.x, c.y, c.z - Distance}, D3DXQuaternionMultiply(pitch, yaw), std::nullopt,
               TVector3{0, 0, Distance});
  TKXSceneNode::Update(false);
}
