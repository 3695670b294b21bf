// The camera of the catalog's preview: it orbits the previewed entity, turned by dragging with the
// left button and brought nearer or farther by the wheel, and eases towards the wheel's distance.
#pragma once

#include "KXNode.h"

class TKXCamera;
class TRREntity;
struct TRRInputMessage;

class TRRPreviewCamera : public TKXSceneNode {
 public:
  // Just short of looking straight down: the orbit's upper limit, and a track piece's pitch.
  static constexpr float SteepestPitch = 1.5407963267948965f;
  static constexpr float FlattestPitch = 0.03f;
  // Radians per pixel dragged; centimetres per wheel unit.
  static constexpr float DragRate = 0.01f;
  static constexpr float WheelRate = 0.01f;
  static constexpr float FieldOfView = 0.6283185f;

  explicit TRRPreviewCamera(TKXNode* parent);

  // Frames entity (or none): its half diagonal r bounds the distance to r … 6 r.
  void SetTarget(TRREntity* entity);
  // Left-button drags turn the orbit (positions in screen pixels), the wheel changes the distance
  // aimed at. True when the message was one of these.
  bool HandleMouse(const TRRInputMessage& message);
  // Each frame with a target: half the remaining way to the distance aimed at, then the pose and
  // the projection around the target's current bounds.
  void Update();
  using TKXSceneNode::Update;

  TKXCamera* Camera = nullptr;  // owned as a child
  TRREntity* Target = nullptr;
  bool Dragging = false;
  int32_t DragStartX = 0, DragStartY = 0;
  float StartPitch = 0, StartYaw = 0;
  float Pitch = 0, Yaw = 0;
  float Distance = 0, TargetDistance = 0;
  float MinDistance = 0, MaxDistance = 0;
  float AspectWidth = 1, AspectHeight = 1;
};
