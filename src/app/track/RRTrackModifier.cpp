// Reshaping laid track with the mouse, the chain solver, and terrain adaptation under tracks.
#include "track/RRTrackModifier.h"

#include <algorithm>
#include <cmath>

#include "KXBoundingGeometry.h"
#include "KXMathUtils.h"
#include "core/RREntityGroup.h"
#include "core/RREntityManager.h"
#include "track/RRTrack.h"

namespace {

// Lets the mouse reshape laid track and fits terrain to it. A modifier collects the single-route
// tracks of its entity; pressing the button picks a contact, builds the chain of pieces behind it
// and fixes a drag plane, and each Update then bends or raises the pieces towards the point where
// the pick ray meets that plane. The chain modes start every step from the transforms saved at the
// press, and bending gets its joint angles from TRRTrackIKSolver. AdaptTerrain works separately
// and sets grid heights from boxes laid along the routes.
bool IsTurntable(const TRRTrack& track) {
  return dynamic_cast<const TRRTurntableTrack*>(&track) != nullptr;
}

// Walks depth first through groups only. A track ends the descent, so its own children are not
// searched, and turntables are left out.
void CollectInto(TRREntity& entity, std::vector<TRRTrack*>& tracks) {
  if (auto* track = dynamic_cast<TRRTrack*>(&entity)) {
    if (!IsTurntable(*track)) tracks.push_back(track);
    return;
  }
  if (!dynamic_cast<TRREntityGroup*>(&entity)) return;
  for (int32_t i = 0; i < entity.ChildCount(); ++i)
    if (auto* child = dynamic_cast<TRREntity*>(entity.Child(i))) CollectInto(*child, tracks);
}

// Where the ray meets the ground plane of the contact; false from below or behind.
bool HitOnContactPlane(const TRRTrackRouteContact& contact, const TVector3& origin,
                       const TVector3& direction, TVector3& hit) {
  const TVector3 up = contact.WorldUp();
  // Negative when the ray runs against the up direction. Rejecting zero as well keeps the division
  // below valid for a ray parallel to the plane.
  const float approach = Dot(direction, up);
  if (approach >= 0) return false;
  // From 10 above the plane straight down this is -10 / -1 = 10; a negative value means the plane
  // lies behind the origin.
  const float t = Dot(contact.WorldPosition() - origin, up) / approach;
  if (t <= 0) return false;
  hit = origin + direction * t;
  return true;
}

void RotateWorld(TRRTrack& track, const TVector3& axis, float angle, const TVector3& pivot) {
  // An axis of no length has no direction to turn about; this happens in RaiseChain when a piece
  // stands upright.
  if (LengthSquared(axis) < 1e-12f || angle == 0) return;
  track.RotateAround(D3DXQuaternionRotationAxis(axis, angle), pivot, tsWorld);
  // Updated at once, because callers go on to read contact positions that depend on this turn.
  track.Update(false);
}

}  // namespace

std::vector<TRRTrack*> CollectTracks(TRREntity& entity) {
  std::vector<TRRTrack*> tracks;
  CollectInto(entity, tracks);
  return tracks;
}

// --- solver

void TRRTrackIKSolver::Setup(const std::vector<TRRTrackRouteContact*>& chain,
                             const TVector3& axis) {
  Joints.clear();
  Axis = D3DXVec3Normalize(axis);
  if (chain.empty()) return;
  TVector3 previous{};
  // The chain runs from the grabbed piece to the anchor, the joints the other way: Joints[0] is
  // the last chain entry. BendChain has to reverse the index for this reason.
  for (auto k = chain.size(); k-- > 0;) {
    const TVector3 p = chain[k]->WorldPosition();
    TJoint joint;
    // The first offset is a world position, the others are steps from the joint before. With all
    // angles at zero the joints therefore land on the real contacts.
    joint.Offset = Joints.empty() ? p : p - previous;
    joint.Position = p;
    Joints.push_back(joint);
    previous = p;
  }
  Effector = {};
  // The front entry is the far end of the grabbed piece, so its partner is the grabbed contact
  // itself, the point that has to reach the target.
  Effector.Offset = chain.front()->Partner().WorldPosition() - previous;
  GaugeScale = chain.front()->Route.GaugeScale;
  ForwardKinematics();
}

// Recomputes all positions from the angles, from the anchor outwards. A joint's angle turns what
// follows it but does not move the joint itself, since its offset is applied in the frame of the
// joints before it.
void TRRTrackIKSolver::ForwardKinematics() {
  TMatrix accumulated = IdentityMatrix();
  auto place = [&](TJoint& joint) {
    const TMatrix local = D3DXMatrixMultiply(D3DXMatrixRotationAxis(Axis, joint.Angle),
                                             D3DXMatrixTranslation(joint.Offset));
    accumulated = D3DXMatrixMultiply(local, accumulated);
    joint.Position = {accumulated.m41, accumulated.m42, accumulated.m43};
  };
  for (TJoint& joint : Joints) place(joint);
  Effector.Angle = 0;
  place(Effector);
}

// Cyclic coordinate descent: one joint at a time is turned so that the effector points at the
// target, beginning next to the effector and going towards the anchor, then round again. If
// MaxIterations runs out, the angles reached so far stay.
void TRRTrackIKSolver::Solve(const TVector3& target) {
  if (Joints.empty()) return;
  // Squared to match DistanceSquared: at gauge scale 1 a distance of 0.2 is close enough, compared
  // as 0.04.
  const float tolerance = 0.2f * GaugeScale * (0.2f * GaugeScale);
  size_t current = Joints.size() - 1;
  for (int32_t iteration = 0; iteration < MaxIterations; ++iteration) {
    const TVector3 e = Effector.Position;
    if (DistanceSquared(target, e) <= tolerance) return;
    TJoint& joint = Joints[current];
    const TVector3 u = D3DXVec3Normalize(e - joint.Position);
    const TVector3 w = D3DXVec3Normalize(target - joint.Position);
    const float c = Dot(u, w);
    if (c < 1) {
      // Rounding can push the cosine slightly below -1, where acos has no result.
      const float theta = std::acos(std::max(c, -1.0f));
      const TVector3 n = D3DXVec3Normalize(Cross(u, w));
      // If both directions lie on one line, the cross product gives no axis and the joint is
      // skipped for this round.
      if (LengthSquared(n) > 0.1f) {
        // theta has no sign, so the side is taken from whether the turn runs with or against Axis.
        joint.Angle += Dot(n, Axis) >= 0 ? theta : -theta;
        // The limit applies to the joint's total angle, not to a single correction.
        joint.Angle = std::clamp(joint.Angle, -AngleLimit, AngleLimit);
        ForwardKinematics();
      }
    }
    current = current == 0 ? Joints.size() - 1 : current - 1;
  }
}

// --- modifier

TRRTrackModifier::TRRTrackModifier(TRREntity* entity, uint8_t mode)
    : TRREntityModifier(entity), Mode(mode) {
  if (mode != mdNone) LastMode = mode;
  if (!entity) return;
  // The rest of the modifier works on Route(0) alone, so only tracks with exactly one route take
  // part.
  for (TRRTrack* track : CollectTracks(*entity))
    if (track->RouteCount() == 1) EligiblePieces.push_back(track);
  FOnOwnPiece = dynamic_cast<TRRTrack*>(entity) != nullptr;
}

TRRTrackModifier::~TRRTrackModifier() {
  // Leaving the stack here still reaches Deactivate, which clears the highlights.
  if (Entity) Entity->RemoveModifier(this);
  // A modifier destroyed during a drag must give the mouse back, as it will not see the button
  // come up.
  if (Dragging && FCaptureView) FCaptureView->CaptureMouse(false);
}

void TRRTrackModifier::Activate() {
  // All pieces first, then the chain, because chain pieces are usually eligible too and would
  // otherwise lose their highlight of 2.
  for (TRRTrack* track : EligiblePieces) track->SetHighlight(1);
  for (TRRTrackRouteContact* entry : Chain) entry->Route.Track.SetHighlight(2);
}

void TRRTrackModifier::Deactivate() {
  // A track being destroyed clears its tools from the entity part of its destructor, when it is
  // no longer a track that could be recoloured.
  if (FOnOwnPiece && !dynamic_cast<TRRTrack*>(Entity)) return;
  for (TRRTrack* track : EligiblePieces) track->SetHighlight(0);
}

// Returns false and leaves both outputs untouched when the manager has no usable pick ray.
bool TRRTrackModifier::PickRay(TVector3& origin, TVector3& direction) const {
  const TRREntityManager* manager = Entity ? Entity->Manager : nullptr;
  if (!manager || manager->PickCount < 0 || LengthSquared(manager->PickDirection) == 0)
    return false;
  origin = manager->PickOrigin;
  direction = manager->PickDirection;
  return true;
}

// Among the contacts the ray hits, takes the one nearest to where the ray meets that contact's own
// plane. Joints between two eligible pieces are passed over, so only the outer ends can be
// grabbed.
TRRTrackRouteContact* TRRTrackModifier::ChooseContact(const TVector3& origin,
                                                      const TVector3& direction) const {
  TRRTrackRouteContact* best = nullptr;
  float bestDistance = 0;
  for (TRRTrack* track : EligiblePieces) {
    for (const auto& contact : track->Route(0).Contacts) {
      if (!contact->HitByRay(origin, direction)) continue;
      bool viaInactive = false;
      if (const TRRTrackRouteContact* joined = contact->FindConnection(viaInactive))
        if (std::find(EligiblePieces.begin(), EligiblePieces.end(), &joined->Route.Track) !=
            EligiblePieces.end())
          continue;  // an inner joint of the selection
      TVector3 hit;
      if (!HitOnContactPlane(*contact, origin, direction, hit)) continue;
      const float d = DistanceSquared(hit, contact->WorldPosition());
      if (!best || d < bestDistance) {
        best = contact.get();
        bestDistance = d;
      }
    }
  }
  return best;
}

// Returns the first connectable contact within one gauge scale, in the manager's track order, and
// not necessarily the nearest. The grabbed track is skipped so that it cannot snap to itself.
TRRTrackRouteContact* TRRTrackModifier::SnapTarget(const TVector3& p) const {
  const TRREntityManager* manager = Entity ? Entity->Manager : nullptr;
  if (!manager) return nullptr;
  const TRRTrack* grabbed = GrabbedContact ? &GrabbedContact->Route.Track : nullptr;
  for (int32_t i = 0; i < manager->Tracks.Count; ++i) {
    auto* track = dynamic_cast<TRRTrack*>(manager->Tracks[i]);
    if (!track || track == grabbed) continue;
    for (const auto& route : track->Routes)
      for (const auto& contact : route->Contacts)
        if (contact->Connectable &&
            DistanceSquared(contact->WorldPosition(), p) < route->GaugeScale * route->GaugeScale)
          return contact.get();
  }
  return nullptr;
}

void TRRTrackModifier::BuildChain() {
  // The pieces of the previous chain go back to the plain highlight before they are forgotten.
  for (TRRTrackRouteContact* entry : Chain) entry->Route.Track.SetHighlight(1);
  Chain.clear();
  SavedTransforms.clear();
  if (!GrabbedContact) return;
  TRRTrack* grabbed = &GrabbedContact->Route.Track;
  // Each entry is the contact of its piece that faces the anchor. The first is therefore the far
  // end of the grabbed piece, and the last is the point that stays fixed.
  Chain.push_back(&GrabbedContact->Partner());
  if (Mode == mdBendChain || Mode == mdRaiseChain) {
    // Each pass adds one piece that touches the current end, until none fits.
    for (bool extended = true; extended;) {
      extended = false;
      const TRRTrackRouteContact& last = *Chain.back();
      for (TRRTrack* track : EligiblePieces) {
        if (track == grabbed) continue;
        for (const auto& contact : track->Route(0).Contacts) {
          // A piece already in the chain is not taken again, so a closed ring of track ends the
          // search too.
          const bool inChain = std::any_of(Chain.begin(), Chain.end(), [&](const auto* entry) {
            return &entry->Route == &contact->Route;
          });
          if (inChain || !contact->Coincides(last)) continue;
          Chain.push_back(&contact->Partner());
          extended = true;
          break;
        }
        if (extended) break;
      }
    }
  }
  for (TRRTrackRouteContact* entry : Chain) {
    TRRTrack& track = entry->Route.Track;
    track.SetHighlight(2);
    // Saved in chain order, so SavedTransforms[k] belongs to Chain[k].
    SavedTransforms.push_back({track.WorldPosition, track.WorldOrientation, track.WorldScale});
  }
}

// Undoes the previous drag step, so that each step is computed from the pose at the press and
// errors do not add up over a drag.
void TRRTrackModifier::RestoreChain() {
  for (size_t k = 0; k < Chain.size(); ++k) {
    TRRTrack& track = Chain[k]->Route.Track;
    const TPose& pose = SavedTransforms[k];
    track.SetWorldPosition(pose.Position);
    track.SetWorldOrientation(pose.Rotation);
    track.SetWorldScale(pose.Scale);
    track.Update(false);
  }
}

bool TRRTrackModifier::HandleMouse(IRRRenderView* context, const TRRInputMessage& message, bool) {
  if (message.Message == RRMessage::LButtonUp) {
    // A release is claimed only if this modifier was dragging; otherwise it is left to others.
    if (!Dragging) return false;
    Dragging = false;
    if (FCaptureView) FCaptureView->CaptureMouse(false);
    FCaptureView = nullptr;
    return true;
  }
  if (message.Message != RRMessage::LButtonDown) return false;
  TVector3 origin, direction;
  GrabbedContact = PickRay(origin, direction) ? ChooseContact(origin, direction) : nullptr;
  BuildChain();
  // The chain is empty exactly when no contact was grabbed, so GrabbedContact can be used below.
  if (Chain.empty()) return false;
  const TVector3 at = GrabbedContact->WorldPosition();
  if (Mode == mdRaiseChain) {
    TVector3 view = direction;
    if (context) context->GetCameraDirection(view);
    // Without its vertical part the view gives an upright plane facing the camera, on which the
    // mouse can move up and down.
    view.y = 0;
    // Looking straight down leaves no facing: the upright plane along the grabbed end serves.
    if (LengthSquared(view) < 1e-8f) {
      view = GrabbedContact->WorldSide();
      view.y = 0;
    }
    DragPlane = D3DXPlaneFromPointNormal(at, -D3DXVec3Normalize(view));
  } else {
    DragPlane = D3DXPlaneFromPointNormal(at, GrabbedContact->WorldUp());
  }
  if (Mode == mdBendFlex) {
    // Kept from the press on, because bending changes the route and its contacts while the drag
    // goes on.
    const TRRTrackRouteContact& fixed = GrabbedContact->Partner();
    FixedEndPosition = fixed.WorldPosition();
    FixedEndDirection = fixed.WorldDirection();
  }
  Dragging = true;
  // The view that started the drag holds the mouse until the button comes up.
  FCaptureView = context;
  if (FCaptureView) FCaptureView->CaptureMouse(true);
  return true;
}

void TRRTrackModifier::Update() {
  TVector3 origin, direction;
  if (!PickRay(origin, direction)) return;
  if (!Dragging) {
    // Without a drag only the contact under the mouse is tracked; chain and highlights wait for
    // the press.
    GrabbedContact = ChooseContact(origin, direction);
    return;
  }
  if (Chain.empty()) return;
  const auto hit = RayPlaneIntersect(origin, direction, DragPlane, false);
  if (!hit) return;
  switch (Mode) {
    case mdBendFlex:
      BendFlexible(hit->Point);
      break;
    case mdBendChain:
      BendChain(hit->Point);
      // The pieces have moved inside the selection, so the group has to be brought up to date
      // after them.
      RefreshGroup();
      break;
    case mdRaiseChain:
      RaiseChain(hit->Point);
      RefreshGroup();
      break;
    default:
      break;
  }
}

void TRRTrackModifier::BendFlexible(const TVector3& hit) {
  TRRTrack& track = GrabbedContact->Route.Track;
  TRRTrackRoute& route = GrabbedContact->Route;
  const TRRTrackRouteContact* snap = SnapTarget(hit);
  const TVector3 target = snap ? snap->WorldPosition() : hit;
  TVector3 s = D3DXVec3Normalize(hit - FixedEndPosition);
  // When snapping, the end takes the reverse of the other contact's direction, so that the two
  // face each other.
  if (snap) s = -snap->WorldDirection();
  // Contact 1 is the end of the route. Its start stays where it is, and bending the route is
  // enough.
  if (GrabbedContact->Index == 1) {
    route.BendFlex(FixedEndPosition, FixedEndDirection, s, target);
    return;
  }
  // The route starts at the track's origin, so the piece moves to the grabbed end first.
  const TVector3 position = track.Position;
  const TQuaternion rotation = track.Orientation;
  track.SetWorldPosition(target);
  track.SetOrientation(IdentityQuaternion());
  track.Update(false);
  // The grabbed end is the start here, so the ends are passed the other way round. If the route
  // refuses the shape, the track returns to the pose saved above.
  if (!route.BendFlex(target, s, FixedEndDirection, FixedEndPosition)) {
    track.SetPosition(position);
    track.SetOrientation(rotation);
    track.Update(false);
  }
}

void TRRTrackModifier::BendChain(const TVector3& hit) {
  const TRRTrackRouteContact* snap = SnapTarget(hit);
  const TVector3 target = snap ? snap->WorldPosition() : hit;
  // Has to come before Setup, which reads the contact positions as the solver's starting pose.
  RestoreChain();
  const TVector3 axis{DragPlane.a, DragPlane.b, DragPlane.c};
  Solver.Setup(Chain, axis);
  Solver.Solve(target);
  const auto n = static_cast<int32_t>(Chain.size());
  // Goes from the anchor to the grabbed piece. With three pieces, k = 2 takes joint 0 and turns
  // all three, while k = 0 takes joint 2 and turns only the grabbed one.
  for (int32_t k = n - 1; k >= 0; --k) {
    const float angle = Solver.JointAngle(n - 1 - k);
    // Read inside the loop because the turns before have already moved this contact.
    const TVector3 pivot = Chain[static_cast<size_t>(k)]->WorldPosition();
    for (int32_t j = 0; j <= k; ++j)
      RotateWorld(Chain[static_cast<size_t>(j)]->Route.Track, Solver.Axis, angle, pivot);
  }
}

void TRRTrackModifier::RaiseChain(const TVector3& hit) {
  const TRRTrackRouteContact* snap = SnapTarget(hit);
  const TVector3 target = snap ? snap->WorldPosition() : hit;
  RestoreChain();
  // Taken from the restored pose, so the direction of the search does not change while the angle
  // grows.
  const float startY = GrabbedContact->WorldPosition().y;
  const size_t n = Chain.size();
  float angle = 0;
  float best = 1e10f;
  // Tries ever larger angles in steps of 0.0001 radians, each time from the saved pose. Every
  // piece turns by the same angle relative to its saved slope, which spreads the climb over the
  // chain.
  for (;;) {
    RestoreChain();
    // About the axis used below a positive angle lowers the far end, so it is chosen when the
    // target lies below the start.
    angle += startY > target.y ? 0.0001f : -0.0001f;
    for (size_t k = n; k-- > 0;) {
      TRRTrackRouteContact& entry = *Chain[k];
      TRRTrack& track = entry.Route.Track;
      // The piece at the anchor has no neighbour to follow and only turns.
      if (k + 1 < n) {
        // The piece follows its neighbour towards the anchor, which has already turned.
        track.Translate(Chain[k + 1]->Partner().WorldPosition() - entry.WorldPosition(), tsWorld);
        track.Update(false);
      }
      const TVector3 pivot = entry.WorldPosition();
      // Level and at right angles to the piece, so the turn changes its slope and not its heading.
      const TVector3 axis = Cross(TVector3{0, 1, 0}, entry.Partner().WorldPosition() - pivot);
      RotateWorld(track, axis, angle, pivot);
    }
    const float d = DistanceSquared(target, GrabbedContact->WorldPosition());
    // Ends within 0.01 of the target (0.0001 squared), beyond 0.15 radians, which takes about 1500
    // steps, or as soon as a step brings the end no closer.
    if (d < 0.0001f || std::fabs(angle) > 0.15f || d >= best) break;
    best = d;
  }
}

void TRRTrackModifier::RefreshGroup() {
  if (auto* group = dynamic_cast<TRRSelectionGroup*>(Entity)) group->Recompute();
}

// --- terrain

void AdaptTerrain(const std::vector<TRRTrack*>& tracks, const std::vector<IRRTerrain*>& terrains) {
  // The boxes are gathered in world space once for all tracks and then used for every terrain.
  std::vector<TKXBoundingBox> boxes;
  for (const TRRTrack* track : tracks) {
    const float g = track->GaugeScale();
    const TKXBoundingBox bed = TrackBedBounds();
    // Corners 0 and 6 serve as the minimum and maximum of the box.
    TVector3 min = bed.Corners[0] * g;
    TVector3 max = bed.Corners[6] * g;
    // Wide enough that the ground falls away beside the bed, and overlapping the next segment.
    min.x *= 7;
    max.x *= 7;
    max.z *= 1.5f;
    TKXBoundingBox box;
    SetFromMinMax(box, min, max);
    for (const auto& route : track->Routes) {
      const int32_t count = route->SegmentCount(route->Length());
      for (int32_t k = 0; k < count; ++k)
        boxes.push_back(Transform(box, D3DXMatrixMultiply(route->FrameAt(static_cast<float>(k) * g),
                                                          track->WorldMatrix)));
    }
  }
  for (IRRTerrain* terrain : terrains) {
    const TMatrix& world = terrain->TerrainWorldMatrix();
    // A world matrix that cannot be inverted is replaced by the identity.
    const TMatrix toLocal = D3DXMatrixInverse(world).value_or(IdentityMatrix());
    const TVector3 up = D3DXVec3Normalize(D3DXVec3TransformNormal({0, 1, 0}, world));
    const float spacing = terrain->GridSpacing();
    for (int32_t row = 0; row < terrain->RowCount(); ++row)
      for (int32_t column = 0; column < terrain->ColumnCount(); ++column) {
        // Rows run towards negative z: row 3, column 2 at a spacing of 5 lies at (10, 0, -15).
        const TVector3 local{static_cast<float>(column) * spacing, 0,
                             -static_cast<float>(row) * spacing};
        const TVector3 origin = D3DXVec3TransformCoord(local, world);
        for (const TKXBoundingBox& box : boxes) {
          TVector3 normal, point;
          // The ray starts at the grid point's zero height and goes along the terrain's up
          // direction. Points that meet no box keep their height.
          if (!RayIntersectOriented(box, origin, up, normal, point)) continue;
          // The hit is taken back into terrain space, so that the height is free of the terrain's
          // own scale. The first box hit decides, in the order of the tracks.
          terrain->SetHeight(row, column, Length(D3DXVec3TransformCoord(point, toLocal) - local));
          break;
        }
      }
    // Once per terrain after all heights are set, and not for each point.
    terrain->RebuildSurface();
  }
}
