// The camera controllers and the carrier-picking tool.
#include "view/RRCameraModifier.h"

#include <algorithm>
#include <cmath>

#include "KXCamera.h"
#include "KXMathUtils.h"
#include "KXNode.h"
#include "core/RREntityManager.h"
#include "core/RRPropertyPages.h"
#include "view/RRCamera.h"

namespace {

// Virtual keys of the camera keys.
constexpr uint32_t NumpadPlus = 107;
constexpr uint32_t NumpadMinus = 109;
constexpr uint32_t KeyA = 'A';
constexpr uint32_t KeyY = 'Y';
constexpr uint32_t KeyQ = 'Q';
constexpr uint32_t KeyW = 'W';

constexpr float TurnStep = 0.03f;        // rad per key press
constexpr float OrbitPerPixel = 0.002f;  // rad per pixel of middle drag
constexpr TVector3 Up{0, 1, 0};

int64_t PressCount(TRREntity* camera) {
  return camera && camera->Manager ? camera->Manager->Host().FrameCount() + 1 : 1;
}

TVector3 WorldAxis(const TKXNode& node, int32_t row) {
  return D3DXVec3Normalize(
      {node.WorldMatrix(row, 0), node.WorldMatrix(row, 1), node.WorldMatrix(row, 2)});
}

// The axis laid flat onto the ground; a nearly vertical axis gives way to the camera's Y axis
// laid flat (looking straight down, screen up is then forward).
TVector3 HorizontalAxis(const TKXNode& node, int32_t row) {
  for (const int32_t r : {row, 1}) {
    const TVector3 a = WorldAxis(node, r);
    const TVector3 flat{a.x, 0, a.z};
    if (Length(flat) >= 0.01f) return D3DXVec3Normalize(flat);
  }
  return {};
}

void MoveCamera(TRRCamera& camera, const TVector3& delta) {
  camera.SetWorldPosition(camera.WorldPosition + delta);
  camera.Update(false);
}

// Turns the camera about the axis through pivot: its place goes round, its view turns alike.
void TurnCamera(TRRCamera& camera, const TVector3& axis, float angle, const TVector3& pivot) {
  if (Length(axis) < 0.5f || angle == 0) return;
  const TQuaternion q = D3DXQuaternionRotationAxis(axis, angle);
  camera.SetWorldPosition(pivot + RotateVector(q, camera.WorldPosition - pivot));
  camera.SetWorldOrientation(
      D3DXQuaternionNormalize(D3DXQuaternionMultiply(camera.WorldOrientation, q)));
  camera.Update(false);
}

void Capture(IRRRenderView* context, bool on) {
  if (context) context->CaptureMouse(on);
}

}  // namespace

// --- the free camera

TRRFreeCameraModifier::TRRFreeCameraModifier(TRRCamera* camera) : TRREntityModifier(camera) {
  // The keys turn about what is in view from the start, not about the origin.
  UpdateOrbitPoint();
}

TRRCamera& TRRFreeCameraModifier::Camera() const {
  return static_cast<TRRCamera&>(*Entity);
}

void TRRFreeCameraModifier::UpdateOrbitPoint() {
  const TRRCamera& camera = Camera();
  const TVector3 axis = WorldAxis(camera, 2);
  if (std::fabs(axis.y) < 1e-6f) return;  // parallel to the ground
  const float t = -camera.WorldPosition.y / axis.y;
  if (t < 0) return;  // the ground lies behind the camera
  OrbitPoint = camera.WorldPosition + axis * t;
}

bool TRRFreeCameraModifier::RightActs() const {
  if (!MiddlePressed) return true;
  if (!RightPressed) return false;
  return RightPressed > MiddlePressed || (RightPressed == MiddlePressed && FRightLater);
}

bool TRRFreeCameraModifier::HandleKey(IRRRenderView*, const TRRInputMessage& message) {
  if (message.Message != RRMessage::KeyDown) return false;
  TRRCamera& camera = Camera();
  const float h = camera.WorldPosition.y;
  const float along = std::clamp(h * 0.07f, 0.1f, 50.0f);
  const float across = std::clamp(h * 0.015f, 0.02f, 10.0f);
  switch (message.Keys) {
    case NumpadPlus:
      MoveCamera(camera, WorldAxis(camera, 2) * along);
      return true;
    case NumpadMinus:
      MoveCamera(camera, WorldAxis(camera, 2) * -along);
      return true;
    case RRKey::Left:
      MoveCamera(camera, HorizontalAxis(camera, 0) * -across);
      return true;
    case RRKey::Right:
      MoveCamera(camera, HorizontalAxis(camera, 0) * across);
      return true;
    case RRKey::Up:
      MoveCamera(camera, HorizontalAxis(camera, 2) * across);
      return true;
    case RRKey::Down:
      MoveCamera(camera, HorizontalAxis(camera, 2) * -across);
      return true;
    case KeyA:
      TurnCamera(camera, HorizontalAxis(camera, 0), TurnStep, OrbitPoint);
      return true;
    case KeyY:
      TurnCamera(camera, HorizontalAxis(camera, 0), -TurnStep, OrbitPoint);
      return true;
    case KeyQ:
      TurnCamera(camera, Up, TurnStep, OrbitPoint);
      return true;
    case KeyW:
      TurnCamera(camera, Up, -TurnStep, OrbitPoint);
      return true;
    default:
      return false;
  }
}

bool TRRFreeCameraModifier::HandleMouse(IRRRenderView* context, const TRRInputMessage& message,
                                        bool) {
  const TRRCursorPoint cursor{message.X(), message.Y()};
  TRRCamera& camera = Camera();
  switch (message.Message) {
    case RRMessage::RButtonDown:
      RightPressed = PressCount(Entity);
      FRightLater = true;
      LastCursor = cursor;
      Capture(context, true);
      return true;
    case RRMessage::MButtonDown:
      MiddlePressed = PressCount(Entity);
      FRightLater = false;
      LastCursor = cursor;
      UpdateOrbitPoint();
      Capture(context, true);
      return true;
    case RRMessage::RButtonUp:
      if (!RightPressed) return false;
      RightPressed = 0;
      LastCursor = cursor;
      // The orbit goes on from what the pan brought into view.
      if (MiddlePressed)
        UpdateOrbitPoint();
      else
        Capture(context, false);
      return true;
    case RRMessage::MButtonUp:
      if (!MiddlePressed) return false;
      MiddlePressed = 0;
      LastCursor = cursor;
      if (!RightPressed) Capture(context, false);
      return true;
    case RRMessage::MouseMove: {
      const TRRCursorPoint last = LastCursor;
      LastCursor = cursor;
      if (!RightPressed && !MiddlePressed) return false;
      const float dx = static_cast<float>(cursor.X - last.X);
      const float dy = static_cast<float>(cursor.Y - last.Y);
      if (RightActs()) {
        const float step = std::clamp(camera.WorldPosition.y * 0.0015f, 0.002f, 1.0f);
        MoveCamera(camera, HorizontalAxis(camera, 0) * (dx * step) +
                               HorizontalAxis(camera, 2) * (-dy * step));
      } else {
        TurnCamera(camera, Up, -dx * OrbitPerPixel, OrbitPoint);
        TurnCamera(camera, HorizontalAxis(camera, 0), -dy * OrbitPerPixel, OrbitPoint);
      }
      return true;
    }
    case RRMessage::MouseWheel: {
      if (MiddlePressed) return false;
      const float step = std::clamp(camera.WorldPosition.y * 0.0007f, 0.001f, 0.5f);
      MoveCamera(camera, WorldAxis(camera, 2) * (static_cast<float>(message.WheelDelta()) * step));
      return true;
    }
    default:
      return false;
  }
}

// --- the top views

TRR2DCameraModifier::TRR2DCameraModifier(TRRCamera* camera) : TRREntityModifier(camera) {
  // The two top views are the manager's second and third cameras (a new project makes them so):
  // the one switched to takes the place of the other.
  if (TRREntityManager* manager = camera->Manager; manager && manager->Cameras.Count > 2) {
    auto* plan = dynamic_cast<TRRCamera*>(manager->Cameras[1]);
    auto* drawing = dynamic_cast<TRRCamera*>(manager->Cameras[2]);
    TRRCamera* other = camera == plan ? drawing : camera == drawing ? plan : nullptr;
    if (plan && drawing && other) camera->SetWorldPosition(other->WorldPosition);
  }
  LookDown();
}

TRRCamera& TRR2DCameraModifier::Camera() const {
  return static_cast<TRRCamera&>(*Entity);
}

void TRR2DCameraModifier::LookDown() {
  // Viewing axis -y, screen up +z, screen right +x: a quarter turn about x.
  Camera().SetWorldOrientation(D3DXQuaternionRotationAxis({1, 0, 0}, 1.5707963f));
  Camera().Update(false);
}

void TRR2DCameraModifier::Update() {
  LookDown();
}

void TRR2DCameraModifier::MoveBy(const TVector3& delta, bool clampHeight) {
  TRRCamera& camera = Camera();
  TVector3 position = camera.WorldPosition + delta;
  if (clampHeight) position.y = std::clamp(position.y, MinHeight, MaxHeight);
  camera.SetWorldPosition(position);
  // The node update makes the view height follow the height.
  camera.Update(false);
}

bool TRR2DCameraModifier::HandleKey(IRRRenderView*, const TRRInputMessage& message) {
  if (message.Message != RRMessage::KeyDown) return false;
  const float h = Camera().WorldPosition.y;
  const float vertical = h * 0.04f + 0.01f;
  const float across = (h * 0.3f + 2) * 0.1f;
  // The camera always looks straight down, so its side axis is world x: the arrows go along
  // the world axes.
  switch (message.Keys) {
    case NumpadPlus:
      MoveBy({0, -vertical, 0}, true);
      return true;
    case NumpadMinus:
      MoveBy({0, vertical, 0}, true);
      return true;
    case RRKey::Left:
      MoveBy({-across, 0, 0}, false);
      return true;
    case RRKey::Right:
      MoveBy({across, 0, 0}, false);
      return true;
    case RRKey::Up:
      MoveBy({0, 0, across}, false);
      return true;
    case RRKey::Down:
      MoveBy({0, 0, -across}, false);
      return true;
    default:
      return false;
  }
}

bool TRR2DCameraModifier::HandleMouse(IRRRenderView* context, const TRRInputMessage& message,
                                      bool) {
  const TRRCursorPoint cursor{message.X(), message.Y()};
  switch (message.Message) {
    case RRMessage::RButtonDown:
      RightPressed = PressCount(Entity);
      LastCursor = cursor;
      Capture(context, true);
      return true;
    case RRMessage::RButtonUp:
      if (!RightPressed) return false;
      RightPressed = 0;
      LastCursor = cursor;
      Capture(context, false);
      return true;
    case RRMessage::MouseMove: {
      const TRRCursorPoint last = LastCursor;
      LastCursor = cursor;
      if (!RightPressed) return false;
      const float step = (Camera().WorldPosition.y * 0.3f + 2) * 0.01f;
      MoveBy({static_cast<float>(cursor.X - last.X) * step, 0,
              static_cast<float>(last.Y - cursor.Y) * step},
             false);
      return true;
    }
    case RRMessage::MouseWheel: {
      const float step = Camera().WorldPosition.y * 0.0004f + 0.0001f;
      MoveBy({0, -static_cast<float>(message.WheelDelta()) * step, 0}, true);
      return true;
    }
    default:
      return false;
  }
}

// --- choosing the carrier

TRRCameraLinkModifier::TRRCameraLinkModifier(TRRCamera* camera) : TRREntityModifier(camera) {}

bool TRRCameraLinkModifier::HandleMouse(IRRRenderView*, const TRRInputMessage& message, bool) {
  if (message.Message != RRMessage::LButtonDown && message.Message != RRMessage::LButtonDblClk)
    return false;
  auto* camera = static_cast<TRRCamera*>(Entity);
  TRREntityManager* manager = camera ? camera->Manager : nullptr;
  if (!manager || !manager->PickObject) return true;
  // The innermost entity: a camera on a wagon of a group rides on the wagon.
  TRREntity* carrier = nullptr;
  for (TKXNode* node = manager->PickObject->Node; node && !carrier; node = node->Parent)
    carrier = dynamic_cast<TRREntity*>(node);
  if (!carrier || carrier == camera) return true;
  camera->SetLink(carrier);
  // The camera page lets this tool go when it hears of the carrier: nothing of it is used after.
  manager->NotifyPages(RRPageMessage::CarrierChosen);
  return true;
}
