// Dragging, turning and nudging the selection, with snapping and one history entry per drag.
#include "view/RRTransformationModifier.h"

#include <cmath>

#include "KXMathUtils.h"
#include "KXNode.h"
#include "core/RRCommand.h"
#include "core/RREntityManager.h"
#include "scenery/RRPanel.h"
#include "view/RRTransformationGizmo.h"

namespace {

// Largest difference per coordinate that still counts as the same place. EndDrag records nothing
// within it, and UpdateDrag skips the move.
constexpr float PositionTolerance = 0.01f;
// Applies to each quaternion component. One pixel of ring drag turns by 0.01 radians, which
// changes at least one component by more than 0.002, so even that counts as a change.
constexpr float RotationTolerance = 0.001f;
constexpr float NudgeStep = 0.1f;

bool SamePlacement(const TVector3& p1, const TQuaternion& q1, const TVector3& p2,
                   const TQuaternion& q2) {
  return std::fabs(p1.x - p2.x) <= PositionTolerance &&
         std::fabs(p1.y - p2.y) <= PositionTolerance &&
         std::fabs(p1.z - p2.z) <= PositionTolerance &&
         std::fabs(q1.x - q2.x) <= RotationTolerance &&
         std::fabs(q1.y - q2.y) <= RotationTolerance &&
         std::fabs(q1.z - q2.z) <= RotationTolerance && std::fabs(q1.w - q2.w) <= RotationTolerance;
}

// The forced update comes last, because callers read WorldPosition, WorldMatrix and WorldBounds
// straight afterwards and need them to match the new placement.
void PlaceWorld(TRREntity& entity, const TVector3& position, const TQuaternion& orientation) {
  entity.SetWorldPosition(position);
  entity.SetWorldOrientation(orientation);
  entity.Update(true);
}

// One answer of the snap query: the entity that would snap and how the whole tree must move.
struct TSnapAnswer {
  TRREntity* Entity = nullptr;
  TVector3 Translation{};
  TQuaternion Rotation = IdentityQuaternion();
  float Distance = 0;
};

// Replaces best when this entity's snap needs a shorter move. On equal distances winsTies decides:
// with best at 4 and a new answer of 4, a child is turned away, while the dragged entity itself
// takes over.
void Consider(TRREntity& entity, TSnapAnswer& best, bool winsTies) {
  bool found = false;
  TVector3 position;
  TQuaternion rotation = IdentityQuaternion();
  entity.FindSnap(found, position, rotation);
  if (!found) return;
  const TVector3 translation = position - entity.WorldPosition;
  // Left squared, since distances are only compared with each other.
  const float distance = LengthSquared(translation);
  if (best.Entity && (winsTies ? distance > best.Distance : distance >= best.Distance)) return;
  best.Entity = &entity;
  best.Translation = translation;
  // The world rotation from the present orientation to the snapped one: the inverse undoes the
  // present one, then the snap's is applied. As a difference it can turn the whole tree, not just
  // this entity.
  best.Rotation = D3DXQuaternionNormalize(
      D3DXQuaternionMultiply(D3DXQuaternionInverse(entity.WorldOrientation), rotation));
  best.Distance = distance;
}

// Goes to the deepest entities first. A child that is not a TRREntity is passed over together with
// everything below it.
void SnapChildren(TRREntity& entity, TSnapAnswer& best) {
  for (int32_t i = 0; i < entity.ChildCount(); ++i)
    if (auto* child = dynamic_cast<TRREntity*>(entity.Child(i))) {
      SnapChildren(*child, best);
      Consider(*child, best, false);
    }
}

}  // namespace

bool TRRTransformationModifier::AutoTerrainAlign = false;

TRRTransformationModifier::TRRTransformationModifier(TRREntity* entity,
                                                     TRRTransformationContext context)
    : TRREntityModifier(entity), FContext(std::move(context)) {}

// Gives the mouse back if the modifier is destroyed in the middle of a drag.
TRRTransformationModifier::~TRRTransformationModifier() {
  ReleaseCapture();
}

void TRRTransformationModifier::Activate() {
  if (FContext.ShowGizmo) FContext.ShowGizmo(Entity, true);
}

void TRRTransformationModifier::Deactivate() {
  // The entity may be on its way out: the drag just ends, nothing is placed or recorded.
  DragMode = RRDragMode::None;
  Command.reset();
  ReleaseCapture();
  if (FContext.ShowGizmo) FContext.ShowGizmo(Entity, false);
}

// Without a cursor callback both values stay 0, so a ring drag sees no travel and does not turn
// the entity.
void TRRTransformationModifier::CurrentCursor(int32_t& x, int32_t& y) const {
  x = y = 0;
  if (FContext.Cursor) FContext.Cursor(x, y);
}

bool TRRTransformationModifier::PickRay(TVector3& origin, TVector3& direction) const {
  // Asked afresh: the manager's pick is kept for a whole frame, a drag follows every message.
  if (!Entity || !Entity->Manager || !Entity->Manager->RenderWindow) return false;
  return Entity->Manager->RenderWindow->GetPickRay(origin, direction);
}

// Clearing FCaptured makes repeated calls harmless; Deactivate and the destructor may both come
// here.
void TRRTransformationModifier::ReleaseCapture() {
  if (FCaptured) FCaptured->CaptureMouse(false);
  FCaptured = nullptr;
}

// Lets go of the earlier view first, so this modifier holds at most one. A null view only
// releases.
void TRRTransformationModifier::Capture(IRRRenderView* view) {
  ReleaseCapture();
  FCaptured = view;
  if (FCaptured) FCaptured->CaptureMouse(true);
}

void TRRTransformationModifier::BeginDrag(int32_t mode, const TVector3& point, bool record,
                                          const TVector3& normal) {
  if (!Entity) return;
  // The start placement and the grab offset are read from the world values next, so these must be
  // current.
  Entity->Update(true);
  // Keeps the entity from jumping to the cursor. Grabbed at x = 12 with the entity at 10, the
  // offset is 2; a cursor at 15 then gives 13.
  GrabOffset = point - Entity->WorldPosition;
  // The plane through the grabbed point stays fixed for the whole drag; UpdateDrag cuts each new
  // pick ray with it.
  DragPlane = D3DXPlaneFromPointNormal(point, normal);
  StartPosition = Entity->WorldPosition;
  StartOrientation = Entity->WorldOrientation;
  CurrentCursor(StartCursorX, StartCursorY);
  // Practically unlimited, for an entity without a manager or a scene whose bounds are empty.
  SceneMin = {-1e9f, -1e9f, -1e9f};
  SceneMax = {1e9f, 1e9f, 1e9f};
  if (TRREntityManager* manager = Entity->Manager) {
    TKXSceneNode* root = manager->Root().Scene ? manager->Root().Scene->Root() : &manager->Root();
    if (!root->WorldBounds.Empty) {
      SceneMin = root->WorldBounds.Corners[0];
      SceneMax = root->WorldBounds.Corners[6];
    }
    // Lets an entity be lifted as high as the camera even where the scene is flat: with a scene
    // top of 50 and the camera at 300, the limit is 300.
    if (manager->ActiveCamera)
      SceneMax.y = std::max(SceneMax.y, manager->ActiveCamera->WorldPosition.y);
  }
  DragMode = mode;
  Command.reset();
  // Must be made before the first move, while the entity still has its start placement; EndDrag
  // completes it with CaptureAfter.
  if (record) Command = std::make_unique<TRRTransformCommand>(*Entity);
  if (TRRTransformationGizmo* gizmo = FContext.Gizmo) {
    const int32_t active = TRRTransformationGizmo::HandleOfMode(mode);
    // Handles 4 to 6 keep their state. Once the drag is over, Update sets all handles back to
    // normal.
    for (int32_t handle = 1; handle <= RRGizmo::HandleCount; ++handle)
      if (handle <= 3 || handle >= 7)
        gizmo->SetHandleState(handle,
                              handle == active ? RRGizmo::StateHighlight : RRGizmo::StateDimmed);
  }
}

void TRRTransformationModifier::EndDrag() {
  DragMode = RRDragMode::None;
  if (!Command || !Entity) return;
  // Taken out of the member first, so that Command is empty on every way out. A drag that changed
  // nothing destroys it unrecorded.
  std::unique_ptr<TRRTransformCommand> command = std::move(Command);
  Entity->Update(true);
  if (SamePlacement(Entity->WorldPosition, Entity->WorldOrientation, StartPosition,
                    StartOrientation))
    return;
  command->CaptureAfter();
  if (Entity->Manager) Entity->Manager->Host().RecordCommand(std::move(command));
}

void TRRTransformationModifier::CancelDrag() {
  DragMode = RRDragMode::None;
  Command.reset();
  if (!Entity) return;
  // Placed directly instead of through ApplyTransform, which could snap the entity away from its
  // start placement.
  PlaceWorld(*Entity, StartPosition, StartOrientation);
  Entity->TransformFinished();
}

bool TRRTransformationModifier::HandleMouse(IRRRenderView* context, const TRRInputMessage& message,
                                            bool hit) {
  if (!Entity || !Entity->Manager) return false;
  // Stored for every message, because Update also runs UpdateDrag between mouse messages and needs
  // the latest state.
  CtrlHeld = (message.Keys & RRShift::Ctrl) != 0;
  TRREntityManager& manager = *Entity->Manager;
  if (message.Message == RRMessage::LButtonDown) {
    // With hit set the gizmo is not tested. Otherwise its handles come before the entity's own
    // body, which is dragged freely on a horizontal plane.
    if (hit) {
      if (manager.HoveredEntity == Entity)
        BeginDrag(RRDragMode::Free, manager.PickPoint, true, {0, 1, 0});
    } else {
      TRRGizmoHit gizmoHit;
      TVector3 origin, direction;
      if (FContext.Gizmo && PickRay(origin, direction) &&
          FContext.Gizmo->HitTest(origin, direction, gizmoHit))
        BeginDrag(TRRTransformationGizmo::DragModeOf(gizmoHit.Handle), gizmoHit.Point, true,
                  gizmoHit.Normal);
      else if (manager.HoveredEntity == Entity)
        BeginDrag(RRDragMode::Free, manager.PickPoint, true, {0, 1, 0});
    }
    // No drag means the click was not for this entity, and the message is left to others. A drag
    // already running, such as one from PlaceAtCursor, passes this check too.
    if (DragMode == RRDragMode::None) return false;
    Capture(context ? context : manager.RenderWindow);
    return true;
  }
  if (DragMode == RRDragMode::None) return false;
  if (message.Message == RRMessage::MouseMove) {
    // The drag follows the cursor at once; the frame's update would follow it one frame later.
    UpdateDrag();
    return true;
  }
  if (message.Message == RRMessage::LButtonUp) {
    // Takes in the release position before EndDrag compares and records. After EndDrag the mode is
    // None and UpdateDrag would do nothing.
    UpdateDrag();
    EndDrag();
    ReleaseCapture();
    return true;
  }
  return false;
}

bool TRRTransformationModifier::HandleKey(IRRRenderView*, const TRRInputMessage& message) {
  if (!Entity) return false;
  const uint32_t key = message.Keys;
  if (message.Message == RRMessage::KeyUp && key == RRKey::Shift) {
    if (FContext.ShowGizmo) FContext.ShowGizmo(Entity, true);
    return true;
  }
  if (message.Message != RRMessage::KeyDown) return false;
  // Only a running drag uses up Escape; otherwise the key falls through to the switch and is
  // reported as unhandled.
  if (key == RRKey::Escape && DragMode != RRDragMode::None) {
    CancelDrag();
    ReleaseCapture();
    return true;
  }
  if (key == RRKey::Shift) {
    if (FContext.ShowGizmo) FContext.ShowGizmo(Entity, false);
    return true;
  }
  // Steps run along the world axes, however the entity is turned.
  TVector3 step{};
  switch (key) {
    case 'W':
      step = {0, 0, NudgeStep};
      break;
    case 'S':
      step = {0, 0, -NudgeStep};
      break;
    case 'A':
      step = {-NudgeStep, 0, 0};
      break;
    case 'D':
      step = {NudgeStep, 0, 0};
      break;
    case 'Q':
      step = {0, NudgeStep, 0};
      break;
    case 'Y':
      step = {0, -NudgeStep, 0};
      break;
    default:
      return false;
  }
  Entity->Update(true);
  // Not clamped to the scene: SceneMin and SceneMax are zero until the first BeginDrag, and
  // clamping would pull the entity to the origin. Snapping still applies.
  ApplyTransform(Entity->WorldPosition + step, Entity->WorldOrientation);
  return true;
}

void TRRTransformationModifier::Update() {
  if (!Entity || !Active) return;
  if (DragMode != RRDragMode::None) {
    // Also run once per frame, so the entity follows when the camera moves under a resting cursor.
    // Returning here keeps the handle states set by BeginDrag.
    UpdateDrag();
    return;
  }
  TRRTransformationGizmo* gizmo = FContext.Gizmo;
  if (!gizmo) return;
  for (int32_t handle = 1; handle <= RRGizmo::HandleCount; ++handle)
    gizmo->SetHandleState(handle, RRGizmo::StateNormal);
  TVector3 origin, direction;
  TRRGizmoHit hit;
  if (PickRay(origin, direction) && gizmo->HitTest(origin, direction, hit))
    gizmo->SetHandleState(hit.Handle, RRGizmo::StateHighlight);
}

void TRRTransformationModifier::UpdateDrag() {
  if (!Entity || DragMode == RRDragMode::None) return;
  // Each update starts again from the start placement instead of adding to the last one, so
  // neither rounding nor earlier snaps build up.
  TVector3 position = StartPosition;
  TQuaternion orientation = StartOrientation;
  // Relies on the order in RRDragMode: the three turning modes have the highest values.
  if (DragMode >= RRDragMode::AboutX) {
    int32_t x = 0, y = 0;
    CurrentCursor(x, y);
    // Turning about Y follows sideways travel, the other two axes follow vertical travel.
    const float pixels =
        static_cast<float>(DragMode == RRDragMode::AboutY ? x - StartCursorX : y - StartCursorY);
    // 0.01 radians per pixel: 50 pixels give -0.5, about 29 degrees.
    const float angle = -0.01f * pixels;
    const TVector3 axis = DragMode == RRDragMode::AboutX   ? TVector3{1, 0, 0}
                          : DragMode == RRDragMode::AboutY ? TVector3{0, 1, 0}
                                                           : TVector3{0, 0, 1};
    // Turned from the start placement about the pivot; the entity itself is put back, because
    // only ApplyTransform changes it.
    const TVector3 currentPosition = Entity->WorldPosition;
    const TQuaternion currentOrientation = Entity->WorldOrientation;
    PlaceWorld(*Entity, StartPosition, StartOrientation);
    const TVector3 pivot = Entity->TransformPoint(Entity->Pivot, tsWorld);
    Entity->RotateAround(D3DXQuaternionRotationAxis(axis, angle), pivot, tsWorld);
    Entity->Update(true);
    position = Entity->WorldPosition;
    orientation = Entity->WorldOrientation;
    PlaceWorld(*Entity, currentPosition, currentOrientation);
  } else {
    TVector3 origin, direction;
    // Without a ray, or without a cut below, the entity keeps its last placement.
    if (!PickRay(origin, direction)) return;
    const auto cut = RayPlaneIntersect(origin, direction, DragPlane, false);
    if (!cut) return;
    if (DragMode == RRDragMode::Free) {
      // The cursor's point is clamped here and the entity's position again below. With a limit of
      // 100, a cut at 130 and an offset of 5, this gives 95; clamping only the position would give
      // 100 and lose the grab offset.
      position = ClampToScene(cut->Point) - GrabOffset;
      // True when exactly one of the two is set, so Ctrl turns alignment on when the switch is off
      // and off when it is on.
      if (CtrlHeld != AutoTerrainAlign) AlignToTerrain(position, orientation);
    } else {
      // Only the dragged axis is taken from the cursor. From a start of (10, 0, 5), AlongX with
      // moved at (14, 2, 9) gives (14, 0, 5).
      const TVector3 moved = cut->Point - GrabOffset;
      if (DragMode == RRDragMode::AlongX) position.x = moved.x;
      if (DragMode == RRDragMode::AlongY) position.y = moved.y;
      if (DragMode == RRDragMode::AlongZ) position.z = moved.z;
    }
  }
  position = ClampToScene(position);
  if (SamePlacement(position, orientation, Entity->WorldPosition, Entity->WorldOrientation)) return;
  ApplyTransform(position, orientation);
}

TVector3 TRRTransformationModifier::ClampToScene(const TVector3& v) const {
  // std::clamp requires low <= high; the inner max keeps that true if the limits are reversed, and
  // the low limit then wins.
  return {std::clamp(v.x, SceneMin.x, std::max(SceneMin.x, SceneMax.x)),
          std::clamp(v.y, SceneMin.y, std::max(SceneMin.y, SceneMax.y)),
          std::clamp(v.z, SceneMin.z, std::max(SceneMin.z, SceneMax.z))};
}

void TRRTransformationModifier::ApplyTransform(const TVector3& position,
                                               const TQuaternion& orientation) {
  if (!Entity) return;
  // The entity must already stand at the requested place, since FindSnap is asked from there.
  PlaceWorld(*Entity, position, orientation);
  // Each child entity (depth first) and then the entity itself say where they would snap; the
  // smallest move wins and the whole tree follows it rigidly. Every answer here allows the move.
  TSnapAnswer best;
  SnapChildren(*Entity, best);
  Consider(*Entity, best, true);
  if (best.Entity) {
    // Move first, then turn about the snapping entity's new position, so that it stays on its snap
    // point while the rest swings around it. For a child at x = 8 snapping to 10, the tree moves
    // by 2 and then turns about 10.
    Entity->Translate(best.Translation, tsWorld);
    Entity->Update(true);
    const TVector3 about = best.Entity->WorldPosition;
    Entity->RotateAround(best.Rotation, about, tsWorld);
    Entity->Update(true);
  }
  Entity->TransformFinished();
}

bool TRRTransformationModifier::AlignToTerrain(TVector3& position, TQuaternion& orientation) {
  if (!Entity || !Entity->Manager || dynamic_cast<TRRPanel*>(Entity)) return false;
  TRREntityManager& manager = *Entity->Manager;
  const TVector3 keptPosition = Entity->WorldPosition;
  const TQuaternion keptOrientation = Entity->WorldOrientation;
  // Only a trial: the entity is placed to measure bounds and pivot, and put back at the end. The
  // result leaves through the two parameters.
  PlaceWorld(*Entity, position, orientation);
  const TVector3 pivot = Entity->TransformPoint(Entity->Pivot, tsWorld);
  // Starting 1000 above the pivot also finds plates the entity has sunk into. The plate nearest to
  // this origin is the highest one under it.
  const TVector3 origin = pivot + TVector3{0, 1000, 0};
  const TVector3 down{0, -1, 0};
  float best = 1e10f;
  TVector3 bestNormal{};
  bool found = false;
  for (int32_t i = 0; i < manager.Panels.Count; ++i) {
    TRREntity* plate = manager.Panels[i];
    if (!plate || plate == Entity) continue;
    TVector3 normal, point;
    TKXSceneObject* object = nullptr;
    plate->Pick(origin, down, normal, point, object);
    if (!object) continue;
    const float d = DistanceSquared(point, origin);
    if (d < best) {
      best = d;
      bestNormal = normal;
      found = true;
    }
  }
  if (found && LengthSquared(bestNormal) > 1e-12f) {
    const TVector3 n = D3DXVec3Normalize(bestNormal);
    const TMatrix& world = Entity->WorldMatrix;
    // The third matrix row is the entity's own Z axis in the world; it carries the heading that
    // the tilt should keep.
    const TVector3 f = D3DXVec3Normalize({world.m31, world.m32, world.m33});
    // Builds axes with the plate's normal as up. For n = (0, 1, 0) and f = (0, 0, 1), side is (1,
    // 0, 0) and z is again (0, 0, 1). If f is parallel to n there is no heading to keep, and only
    // the height changes.
    const TVector3 side = Cross(n, f);
    if (LengthSquared(side) > 1e-12f) {
      const TVector3 x = D3DXVec3Normalize(side);
      const TVector3 z = D3DXVec3Normalize(Cross(x, n));
      Entity->SetWorldOrientation(QuaternionFromAxes(x, n, z));
      Entity->Update(true);
    }
    // Read again, because turning the entity can move its pivot.
    const TVector3 tilted = Entity->TransformPoint(Entity->Pivot, tsWorld);
    const float lowest = Entity->WorldBounds.Empty ? tilted.y : Entity->WorldBounds.Corners[0].y;
    const float h = tilted.y - lowest;
    // Rests the lowest point on the plate. With the pivot at 20 before and after the tilt, the
    // plate at 15 and h = 3, the ray is 1005 long, the move is 3 - 5 = -2, and the lowest point
    // goes from 17 to 15.
    Entity->Translate({0, h - (std::sqrt(best) - 1000), 0}, tsWorld);
    Entity->Update(true);
    position = Entity->WorldPosition;
    orientation = Entity->WorldOrientation;
  }
  PlaceWorld(*Entity, keptPosition, keptOrientation);
  return found;
}

void TRRTransformationModifier::PlaceAtCursor() {
  if (!Entity) return;
  auto* plate = dynamic_cast<TRRPanel*>(Entity);
  // A panel's bottom goes its thickness below zero, other entities stand at zero.
  const float height = plate ? -plate->Params.Thickness : 0.0f;
  TVector3 origin, direction;
  if (!PickRay(origin, direction)) return;
  TVector3 cut;
  if (const auto hit = RayPlaneIntersect(
          origin, direction, D3DXPlaneFromPointNormal({0, height, 0}, {0, 1, 0}), false)) {
    cut = hit->Point;
  } else {
    // Above the horizon: a point a metre along the ray, not below the ground.
    cut = origin + D3DXVec3Normalize(direction) * 100.0f;
    cut.y = std::max(cut.y, height);
  }
  Entity->Update(true);
  const float bottom = Entity->LocalBounds.Empty ? 0.0f : Entity->LocalBounds.Corners[0].y;
  // Transformed as a direction, so without the entity's position: the offset from its origin to
  // the point at the bottom below the pivot. With an offset of (0, -3, 0) and a cut at (50, 0,
  // 20), the entity goes to (50, 3, 20).
  const TVector3 foot =
      D3DXVec3TransformNormal({Entity->Pivot.x, bottom, Entity->Pivot.z}, Entity->WorldMatrix);
  PlaceWorld(*Entity, cut - foot, Entity->WorldOrientation);
  BeginDrag(RRDragMode::Free, cut, false, {0, 1, 0});
}
