// Track vehicles: placing, running, coupling and sounding.
#include "operation/RRTrackVehicle.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>

#include "KXBoundingGeometry.h"
#include "KXEngine.h"
#include "KXMathUtils.h"
#include "KXSound.h"
#include "core/RREntityDescription.h"
#include "core/RREntityManager.h"
#include "scenery/RRLight.h"
#include "track/RRTrack.h"

namespace {

// Runs vehicles along track routes. A vehicle's place is its track ID, route index, distance and
// direction; CurrentRoute checks that place or searches for a new one, and PlaceOnTrack turns it
// into a world pose. Each frame Animate eases the speed towards its target and calls Move, which
// gathers the train through FindCoupled and GapTo, looks at what lies ahead, then shifts each
// vehicle with MoveOnTrack and reports the tracks entered and left. No train is stored: its
// members are found again from their positions on every move.
constexpr float Pi = 3.14159265358979f;
// Couplings closer than this along the track hold together.
constexpr float CouplingTolerance = 0.1f;
// A train moves in steps no longer than this, so every vehicle follows its own route through
// switches.
constexpr float MaxStep = 0.5f;

std::string Upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char above 127 can be.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Matches regardless of case and goes on below a match, so a matching node nested in another is
// listed as well and turns in addition to its parent.
void CollectWheels(TKXNode& node, std::vector<TKXNode*>& wheels) {
  for (int32_t i = 0; i < node.ChildCount(); ++i) {
    TKXNode& child = *node.Child(i);
    if (Upper(child.Name).find("RADANIM") != std::string::npos) wheels.push_back(&child);
    CollectWheels(child, wheels);
  }
}

// The rotation whose rows are the given axes.
TQuaternion FromAxes(const TVector3& x, const TVector3& y, const TVector3& z) {
  // D3DX transforms row vectors, so unit X, Y and Z land on x, y and z. The three must be
  // perpendicular unit vectors for the result to be a pure rotation.
  TMatrix m = IdentityMatrix();
  m.m11 = x.x, m.m12 = x.y, m.m13 = x.z;
  m.m21 = y.x, m.m22 = y.y, m.m23 = y.z;
  m.m31 = z.x, m.m32 = z.y, m.m33 = z.z;
  return D3DXQuaternionNormalize(D3DXQuaternionRotationMatrix(m));
}

TVector3 Turned(const TVector3& v, const TQuaternion& q) {
  return D3DXVec3TransformNormal(v, D3DXMatrixRotationQuaternion(q));
}

}  // namespace

TRRSoundSettings& SoundSettings(TRREntityManager& manager) {
  return manager.Service<TRRSoundSettings>();
}

float RunningSoundVolume(float distance, float volume) {
  // At 50 cm and volume 100 the factor is 1 - 0.25, giving 75. The clamp keeps the result from
  // going negative beyond 200 cm.
  return (1 - std::clamp(distance * 0.005f, 0.0f, 1.0f)) * volume;
}

// --- couplings

TRRVehicleSocket& TRRVehicleSocket::Other() const {
  return Vehicle->Socket(1 - Side);
}

TRoutePosition TRRVehicleSocket::TrackPosition() const {
  TRRTrackRoute* route = Vehicle->CurrentRoute();
  if (!route) return {};
  // Direction 0 runs towards growing distance, 1 against it. The back coupling looks the opposite
  // way to its vehicle: with RouteDirection 1 it faces 0.
  const int32_t facing = Side == 0 ? Vehicle->RouteDirection : 1 - Vehicle->RouteDirection;
  // The advance can cross onto a neighbouring route, so the returned route and direction may
  // differ from the vehicle's own.
  return route->Advance(facing, Offset * Vehicle->Scale(), Vehicle->RoutePosition);
}

// --- creation

TRRTrackVehicle::TRRTrackVehicle(TKXNode* parent, int32_t id, TRREntityManager* manager,
                                 const TRREntityDescription* description)
    : TRRModel(RREntityClassName::TrackVehicle, parent, id, manager, description),
      ModelAlign(D3DXQuaternionRotationAxis({0, 1, 0}, -Pi / 2)) {
  // The offsets start at 0 here; TakeGeometry measures them from the model's bounds.
  FrontCoupling = {this, 0, 0};
  BackCoupling = {this, 1, 0};
  // The vehicle drives its controller by its speed.
  HasAnimation = false;
  if (AnimationController) {
    AnimationController->SetEndFrame(20);
    AnimationController->SetSecondsPerFrame(0.04f);
    AnimationController->Looping = false;
  }
  TakeGeometry();
  if (description) {
    const TRREntityDescription& d = *description;
    // The stored place is taken unchecked. CurrentRoute tests it on each use and searches nearby
    // if the track, index or distance does not fit.
    if (const auto* p = d.Find<TRREntityIDProperty>("TrackID")) TrackID = p->Value();
    if (const auto* p = d.Find<TRREntityIntegerProperty>("RouteIndex")) RouteIndex = p->Value();
    if (const auto* p = d.Find<TRREntitySingleProperty>("RoutePosition"))
      RoutePosition = p->Value();
    // Forced to 0 or 1 because the opposite direction is computed as 1 - RouteDirection
    // throughout.
    if (const auto* p = d.Find<TRREntityIntegerProperty>("RouteDirection"))
      RouteDirection = p->Value() == 0 ? 0 : 1;
    if (const auto* p = d.Find<TRREntityBooleanProperty>("HasEngine")) HasEngine = p->Value();
    if (const auto* p = d.Find<TRREntityBooleanProperty>("ChangeDirection"))
      ChangeDirection = p->Value();
    if (const auto* p = d.Find<TRREntityBooleanProperty>("UnlockSwitchs"))
      UnlockSwitchs = p->Value();
    if (const auto* p = d.Find<TRREntitySingleProperty>("TargetSpeed")) SetTargetSpeed(p->Value());
    // The bound is wider than the target's 100 because a downhill run can add 90 % to the set
    // speed: 100 + 90 = 190 still fits.
    if (const auto* p = d.Find<TRREntitySingleProperty>("CurrentSpeed"))
      CurrentSpeed = std::isfinite(p->Value()) ? std::clamp(p->Value(), -200.0f, 200.0f) : 0;
    // The file name has to be set before the sound is enabled, since SetSoundEnabled loads that
    // file at once.
    if (HasEngine) {
      if (const auto* p = d.Find<TRREntityStringProperty>("SoundFilename"))
        SoundFilename = p->Value();
      if (const auto* p = d.Find<TRREntityBooleanProperty>("SoundEnabled"))
        SetSoundEnabled(p->Value());
    }
  }
  // If the stored place proves unusable, CurrentRoute picks the running direction from this
  // rotation, so it starts as the loaded pose.
  LastRotation = WorldOrientation;
}

TRRTrackVehicle::~TRRTrackVehicle() = default;

void TRRTrackVehicle::TakeGeometry() {
  if (!ModelNode) return;
  // Only the model's own frame is read below: its subtree alone is brought up to date.
  Update(false);
  auto* front = dynamic_cast<TKXSceneNode*>(ModelNode->FindNode("Rad0"));
  auto* back = dynamic_cast<TKXSceneNode*>(ModelNode->FindNode("Rad1"));
  // Both bogies are taken or neither, so testing Bogies[0] alone is enough everywhere else.
  if (front && back) {
    Bogies[0] = front;
    Bogies[1] = back;
  }
  CollectWheels(*ModelNode, WheelNodes);
  for (int32_t i = 0; i < 2; ++i) {
    LightNodes[i] = ModelNode->FindNode("LK" + std::to_string(i));
    if (auto* lamp = dynamic_cast<TKXSceneNode*>(LightNodes[i])) lamp->SetVisible(false);
  }
  const TKXBoundingBox& box = ModelNode->LocalBounds;
  // Corner 0 is used as the minimum and corner 6 as the maximum. An empty box counts as a point at
  // the origin, which leaves all measures below at zero.
  const TVector3 min = box.Empty ? TVector3{} : box.Corners[0];
  const TVector3 max = box.Empty ? TVector3{} : box.Corners[6];
  const TVector3 middle = (min + max) * 0.5f;
  if (Bogies[0]) {
    // Each bogie's bottom centre, in the model root's frame.
    TVector3 foot[2];
    for (int32_t i = 0; i < 2; ++i) {
      TKXBoundingBox b = Bogies[i]->LocalBounds;
      if (b.Empty) SetFromMinMax(b, {}, {});
      // Going through the world and back by the root's inverse cancels the vehicle's own placement
      // and scale, so the feet stay in model units.
      b = TransformAligned(
          b, D3DXMatrixMultiply(Bogies[i]->WorldMatrix, ModelNode->InverseWorldMatrix));
      foot[i] = {b.Center.x, b.Corners[0].y, b.Center.z};
    }
    Centre = (foot[0] + foot[1]) * 0.5f;
    HalfLength = Length(foot[0] - foot[1]) * 0.5f;
  } else {
    Centre = {middle.x, min.y, middle.z};
    // Without bogies the support points are assumed 80 % of the length apart: a model 20 long gets
    // 8 on each side of the centre.
    HalfLength = 0.4f * (max.x - min.x);
  }
  // Measured from the support centre, not the box middle, so the two ends can differ: a body from
  // -10 to 10 with its centre at x = 1 gives 9 in front and 11 behind.
  FrontCoupling.Offset = Length(TVector3{max.x, Centre.y, middle.z} - Centre);
  BackCoupling.Offset = Length(TVector3{min.x, Centre.y, middle.z} - Centre);
  Pivot = {Centre.x, middle.y, Centre.z};
}

void TRRTrackVehicle::WriteKindProperties(TRREntityDescription& d) const {
  d.Add<TRREntityIDRefProperty>("TrackID", TrackID);
  d.Add<TRREntityIntegerProperty>("RouteIndex", RouteIndex);
  d.Add<TRREntitySingleProperty>("RoutePosition", RoutePosition);
  d.Add<TRREntityIntegerProperty>("RouteDirection", RouteDirection);
  d.Add<TRREntityBooleanProperty>("HasEngine", HasEngine);
  d.Add<TRREntityBooleanProperty>("ChangeDirection", ChangeDirection);
  d.Add<TRREntityBooleanProperty>("UnlockSwitchs", UnlockSwitchs);
  d.Add<TRREntitySingleProperty>("TargetSpeed", TargetSpeed);
  d.Add<TRREntitySingleProperty>("CurrentSpeed", CurrentSpeed);
  if (HasEngine) {
    d.Add<TRREntityStringProperty>("SoundFilename", SoundFilename);
    d.Add<TRREntityBooleanProperty>("SoundEnabled", SoundEnabled);
  }
}

bool TRRTrackVehicle::GetMenuClass(int32_t index, std::string_view& menuClass) const {
  if (index == 0) {
    menuClass = RRMenuClass::TrackVehicle;
    return true;
  }
  if (index == 1) {
    menuClass = RRMenuClass::Transformation;
    return true;
  }
  return false;
}

// --- the track

TRRTrack* TRRTrackVehicle::TrackByID(int32_t id) const {
  // An ID of 0 means no track. Null also comes back when the entity is of another kind, and
  // CurrentRoute then searches by position.
  return Manager && id > 0 ? dynamic_cast<TRRTrack*>(Manager->EntityByID(id)) : nullptr;
}

TVector3 TRRTrackVehicle::WorldCentre() const {
  return D3DXVec3TransformCoord(Centre, ModelNode ? ModelNode->WorldMatrix : WorldMatrix);
}

TVector3 TRRTrackVehicle::Facing() const {
  return D3DXVec3Normalize(D3DXVec3TransformNormal({1, 0, 0}, WorldMatrix));
}

// Compares the vehicle's centre with the rail top in each track's own frame. The output s is
// written only when a route qualifies, so callers set it beforehand.
TRRTrackRoute* TRRTrackVehicle::FindNearestRoute(float factor, float& s) {
  if (!Manager) return nullptr;
  const TVector3 p = WorldCentre();
  TRRTrackRoute* best = nullptr;
  float bestDistance = 1e10f;
  for (int32_t i = 0; i < Manager->Tracks.Count; ++i) {
    auto* track = dynamic_cast<TRRTrack*>(Manager->Tracks.Items[i]);
    if (!track || track->WorldBounds.Empty) continue;
    const TKXBoundingBox& box = track->WorldBounds;
    const float radius2 = DistanceSquared(box.Center, box.Corners[6]);
    if (DistanceSquared(p, box.Center) - radius2 > factor * factor) continue;
    const TVector3 local = D3DXVec3TransformCoord(p, track->InverseWorldMatrix);
    for (const auto& route : track->Routes) {
      const float at = route->ClosestDistance(local);
      if (at >= TRRTrackRoute::Unreachable) continue;
      const float d2 = DistanceSquared(local, route->RailTopAt(at));
      // The strict comparison keeps the first of several equally near routes.
      if (d2 < factor * factor * track->GaugeScale() && d2 < bestDistance) {
        bestDistance = d2;
        best = route.get();
        s = at;
      }
    }
  }
  return best;
}

// This lookup can change the vehicle: when the stored place fails, it overwrites track, index,
// distance and direction with what the search finds.
TRRTrackRoute* TRRTrackVehicle::CurrentRoute() {
  if (TRRTrack* track = TrackByID(TrackID))
    if (RouteIndex >= 0 && RouteIndex < track->RouteCount()) {
      TRRTrackRoute& route = track->Route(RouteIndex);
      if (RoutePosition >= 0 && RoutePosition <= route.Length()) return &route;
    }
  float s = 0;
  TRRTrackRoute* route = FindNearestRoute(1, s);
  if (!route) {
    // Clearing the ID makes the next call search again, so a vehicle off the track keeps looking.
    TrackID = 0;
    return nullptr;
  }
  TrackID = route->Track.ID;
  RouteIndex = route->Index;
  RoutePosition = s;
  // The model's length runs along X. If that axis points against the route's tangent, the dot
  // product is negative and the direction becomes 1; a vehicle exactly across the rails gets 0.
  const TVector3 facing = Turned({1, 0, 0}, LastRotation);
  RouteDirection = Dot(facing, route->WorldTangentAt(s)) >= 0 ? 0 : 1;
  return route;
}

void TRRTrackVehicle::PlaceOnTrack() {
  TRRTrackRoute* route = CurrentRoute();
  if (!route) {
    LastRotation = WorldOrientation;
    return;
  }
  const float g = route->Track.GaugeScale();
  // The vehicle takes on its track's scale first, because the support distances and the centre
  // below are all multiplied by it.
  SetScale({g, g, g});
  Update(false);
  const float s = RoutePosition;
  const int32_t facing = RouteDirection;
  // The body rests on two points. With HalfLength 5, scale 1, s = 20 and direction 0 they lie at
  // 25 and 15, possibly on neighbouring routes.
  const TRoutePosition f = route->Advance(facing, HalfLength * g, s);
  const TRoutePosition r = route->Advance(1 - facing, HalfLength * g, s);
  TVector3 c, d;
  // Both points must be on free track and apart, or there is no line to align to; then the tangent
  // at the centre is used instead. On a curve the body lies on the chord, so its middle leaves the
  // rail's line.
  if (f.Route && r.Route && f.Status == rsFree && r.Status == rsFree && HalfLength > 0) {
    const TVector3 a = f.Route->WorldRailTopAt(f.Distance), b = r.Route->WorldRailTopAt(r.Distance);
    d = D3DXVec3Normalize(a - b);
    c = (a + b) * 0.5f;
  } else {
    c = route->WorldRailTopAt(s);
    d = route->WorldTangentAt(s);
    if (facing == 1) d = -d;
  }
  TVector3 up = route->WorldUpAt(s);
  // The route's up need not be perpendicular to the chord. Taking side from up and d, then up
  // again from d and side, gives three perpendicular axes.
  const TVector3 side = D3DXVec3Normalize(Cross(up, d));
  up = Cross(d, side);
  // ModelAlign comes first and turns the model's X axis onto Z; the second rotation carries Z onto
  // d, so the front looks along d.
  const TQuaternion rotation = D3DXQuaternionMultiply(ModelAlign, FromAxes(side, up, d));
  SetWorldOrientation(rotation);
  LastRotation = rotation;
  // Rotation and scale act about the node's origin, so the turned centre is subtracted to bring
  // the support centre onto c. With Centre (1, 0, 0), scale 2 and no rotation, c.x = 10 puts the
  // origin at 8.
  SetWorldPosition(c - Turned(Centre * g, rotation));
  // The bogies' parents must carry the new pose before their world orientation is read below; the
  // last Update then passes on the turned bogies.
  Update(true);
  for (int32_t i = 0; i < 2 && Bogies[0]; ++i) {
    const TRoutePosition& place = i == 0 ? f : r;
    TKXSceneNode& bogie = *Bogies[i];
    // A bogie without free track under it stays straight with its parent rather than keeping an
    // old angle.
    if (!place.Route || place.Status != rsFree) {
      bogie.SetOrientation(IdentityQuaternion());
      continue;
    }
    TVector3 tangent = place.Route->WorldTangentAt(place.Distance);
    if (Dot(tangent, d) < 0) tangent = -tangent;  // a bogie faces the way its body does
    TVector3 bogieUp = place.Route->WorldUpAt(place.Distance);
    const TVector3 bogieSide = D3DXVec3Normalize(Cross(bogieUp, tangent));
    bogieUp = Cross(tangent, bogieSide);
    const TQuaternion world =
        D3DXQuaternionMultiply(ModelAlign, FromAxes(bogieSide, bogieUp, tangent));
    // Into the bogie's parent's frame.
    TQuaternion parent = IdentityQuaternion();
    if (bogie.Parent) parent = bogie.Parent->WorldOrientation;
    // The local rotation is applied before the parent's, so multiplying by the parent's inverse
    // leaves exactly the wanted world rotation.
    bogie.SetOrientation(D3DXQuaternionMultiply(world, D3DXQuaternionInverse(parent)));
  }
  Update(false);
}

// --- speed and sound

void TRRTrackVehicle::SetTargetSpeed(float speed) {
  // Clamping lets NaN through, hence the separate finite test, which turns NaN and infinity into
  // 0.
  TargetSpeed = std::isfinite(speed) ? std::clamp(speed, -100.0f, 100.0f) : 0;
}

void TRRTrackVehicle::Stop() {
  TargetSpeed = 0;
  CurrentSpeed = 0;
}

void TRRTrackVehicle::Reverse() {
  // Only the sign of the target flips; the vehicle and its route direction stay as they are. The
  // speed starts again from zero and builds up the other way.
  TargetSpeed = -TargetSpeed;
  CurrentSpeed = 0;
}

void TRRTrackVehicle::SetSoundEnabled(bool on) {
  if (on == SoundEnabled) return;
  // The flag becomes true again only after a sound has loaded. Without an engine, media core,
  // manager, file name or resource it stays false, and a later call can try again.
  SoundEnabled = false;
  // The sound is shared, so dropping the pointer need not destroy it; it is stopped explicitly
  // first.
  if (Sound) Sound->Stop();
  Sound.reset();
  if (!on) return;
  TKXEngine* engine = TKXEngine::Instance();
  if (!engine || !engine->MediaCore() || !Manager || SoundFilename.empty()) return;
  try {
    TKXResourceManager* resources = Manager->ContentResources();
    if (!resources) return;
    auto sound = resources->Get<IKXSound>(KXResourceType::Sound, SoundFilename);
    if (!sound) return;
    sound->Load();
    Sound = std::move(sound);
    SoundEnabled = true;
  } catch (const std::exception&) {
    // A sound that cannot be read leaves the vehicle silent.
    Sound.reset();
  }
}

// --- every frame

void TRRTrackVehicle::Animate(bool animationsOn, float dt) {
  TRRModel::Animate(animationsOn, dt);
  auto* light = Manager ? dynamic_cast<TRRLight*>(Manager->Light) : nullptr;
  const bool lamps = light && light->Spotlights() && !(Manager && Manager->DrawingMode());
  // Lamps and sound are handled before the animation check, so they still follow their settings
  // while animations are off.
  for (TKXNode* lamp : LightNodes)
    if (auto* node = dynamic_cast<TKXSceneNode*>(lamp)) node->SetVisible(lamps);
  if (Sound) {
    const TRRSoundSettings defaults;
    const TRRSoundSettings& settings = Manager ? SoundSettings(*Manager) : defaults;
    if (SoundEnabled && settings.Enabled) {
      float distance = 0;
      if (Manager && Manager->ActiveCamera)
        distance = Length(Manager->ActiveCamera->WorldPosition - WorldPosition);
      Sound->SetVolume(RunningSoundVolume(distance, settings.Volume));
      Sound->Play();
    } else {
      Sound->Stop();
    }
  }
  if (!animationsOn) return;
  if (AnimationController) {
    TKXAnimationController& run = *AnimationController;
    // The controller follows the set speed, not the current one: it runs to its end once a speed
    // is set and back to its start once the target is zero, even while the vehicle still rolls.
    if (std::fabs(TargetSpeed) > 0.001f && run.CurrentTime < run.Duration)
      run.Advance(dt);
    else if (std::fabs(TargetSpeed) <= 0.001f && run.CurrentTime > 0)
      run.Advance(-dt);
  }
  if (!CurrentRoute()) {
    TargetSpeed = CurrentSpeed = 0;
    return;
  }
  // Uphill slower, downhill faster, never by more than 90 % of the set speed.
  float slope = -Facing().y * 500;
  // With a target of 50, a facing y of 0.02 gives a slope of -10 and a speed of 40; a y of 0.2
  // gives -100, cut to -45, leaving 5. A target of 0 makes the limit 0, so a standing vehicle does
  // not roll away.
  const float limit = 0.9f * std::fabs(TargetSpeed);
  if (std::fabs(slope) > limit) slope = std::copysign(limit, slope);
  const float target = TargetSpeed + slope;
  // The speed changes by 10 per second, and min and max stop it exactly at the target: from 0 to
  // 40 takes four seconds.
  const float change = 10 * dt;
  CurrentSpeed = CurrentSpeed < target ? std::min(CurrentSpeed + change, target)
                                       : std::max(CurrentSpeed - change, target);
  // A car with no speed of its own skips this and is carried along by the Move of a vehicle
  // coupled to it.
  if (CurrentSpeed != 0) Move(nullptr, CurrentSpeed * dt);
}

// --- moving trains

bool TRRTrackVehicle::MoveOnTrack(float distance) {
  TRRTrackRoute* route = CurrentRoute();
  if (!route) return false;
  const TRoutePosition r = route->Advance(RouteDirection, distance, RoutePosition);
  // Tested before anything is stored, so a refused step leaves the vehicle where it was.
  if (r.Status != rsFree || !r.Route) return false;
  TrackID = r.Route->Track.ID;
  RouteIndex = r.Route->Index;
  // The direction is taken over too, because the next route may be laid the opposite way.
  RouteDirection = static_cast<uint8_t>(r.Direction);
  RoutePosition = r.Distance;
  PlaceOnTrack();
  // The angle is in radians, as for a wheel of radius 0.5: a step of 0.5 turns it by 1. A negative
  // distance turns it back.
  for (TKXNode* wheel : WheelNodes)
    wheel->Rotate(D3DXQuaternionRotationAxis({0, 0, 1}, -2 * distance), tsLocal);
  return true;
}

void TRRTrackVehicle::Report(TRRConditionKind kind, TRRTrackRoute* route) {
  if (route && Manager && Manager->Events) Manager->Events->Fire(kind, route->Track.ID, 0);
}

void TRRTrackVehicle::Move(const TRRVehicleSocket* excluded, float x) {
  if (x == 0 || !std::isfinite(x)) return;
  // The train: this vehicle's front coupling, the far couplings of the vehicles in front, then
  // the far couplings of the vehicles behind.
  std::vector<TRRVehicleSocket*> couplings{&FrontCoupling};
  // Both lists grow together: couplings[i] is the outward-looking coupling of vehicles[i], which
  // the stepping loop relies on.
  std::vector<TRRTrackVehicle*> vehicles{this};
  auto walk = [&](TRRVehicleSocket* from) {
    for (;;) {
      float gap = 0;
      TRRVehicleSocket* found = nullptr;
      if (!from->Vehicle->FindCoupled(from->Side, CouplingTolerance, gap, found)) return;
      // Stopping at a vehicle already listed ends the walk when a train closes into a ring. The
      // excluded coupling keeps a vehicle being joined from moving along.
      if (found == excluded ||
          std::find(vehicles.begin(), vehicles.end(), found->Vehicle) != vehicles.end())
        return;
      // The coupling found faces back to where the walk came from, so the walk goes on from the
      // vehicle's far end.
      from = &found->Other();
      couplings.push_back(from);
      vehicles.push_back(found->Vehicle);
    }
  };
  walk(&FrontCoupling);
  // With one vehicle in front and two behind, the list is own front, front car, first and second
  // rear car: frontEnd is 1 and the rearmost is entry 3.
  const size_t frontEnd = couplings.size() - 1;
  walk(&BackCoupling);
  // The own back coupling is not in the list, so it is used when nothing hangs behind.
  TRRVehicleSocket* backMost = couplings.size() > frontEnd + 1 ? couplings.back() : &BackCoupling;
  TRRVehicleSocket* leading = x >= 0 ? couplings[frontEnd] : backMost;
  TRRVehicleSocket* trailing = x >= 0 ? backMost : couplings[frontEnd];
  TRRTrackRoute* leadingBefore = leading->TrackPosition().Route;
  TRRTrackRoute* trailingBefore = trailing->TrackPosition().Route;

  // What lies ahead of the leading coupling within the move.
  const float reach = std::fabs(x);
  float gap = 0;
  TRRVehicleSocket* ahead = nullptr;
  if (leading->Vehicle->FindCoupled(leading->Side, reach, gap, ahead)) {
    // The move ends at contact: a reach of 2 with a gap of 0.5 moves 0.5. An overlap gives a
    // negative gap, which is clamped to 0 so the train stands still instead of being pushed back.
    x = std::copysign(std::clamp(gap, 0.0f, reach), x);
  } else {
    const TRoutePosition start = leading->TrackPosition();
    const TRoutePosition end = start.Route
                                   ? start.Route->Advance(start.Direction, reach, start.Distance)
                                   : TRoutePosition{};
    if (!end.Route || end.Status == rsEnd || end.Status == rsSwitchAgainst) {
      if (end.Route && end.Status == rsSwitchAgainst && UnlockSwitchs) {
        // The switch turns to the route the train comes from; the train goes on next frame.
        end.Route->Track.SetActiveRoute(end.Route->Index);
      } else if (ChangeDirection) {
        Reverse();
      } else {
        Stop();
      }
      return;
    }
    TRRTrack& piece = end.Route->Track;
    // A piece with several routes that is not a switch counts as a crossing. The return below
    // leaves the speed alone, so the train waits and tries again next frame.
    if (!piece.IsSwitch && piece.RouteCount() >= 2 && Manager) {
      // A crossing: occupied while a vehicle of another train stands on it.
      for (int32_t i = 0; i < Manager->Vehicles.Count; ++i) {
        auto* other = dynamic_cast<TRRTrackVehicle*>(Manager->Vehicles.Items[i]);
        if (other && other->TrackID == piece.ID &&
            std::find(vehicles.begin(), vehicles.end(), other) == vehicles.end())
          return;
      }
    }
  }
  // Pieces are reported step by step: a long frame (a stall, a fast train) may cross several
  // pieces, and each of them fires its own entering and leaving.
  while (x != 0) {
    const float step = std::clamp(x, -MaxStep, MaxStep);
    for (size_t i = 0; i < couplings.size(); ++i) {
      // Tells whether a vehicle faces the same way as this one. In the front part the outward
      // coupling is a front (side 0) if it does; in the rear part it is a back. A car turned round
      // gets the step negated.
      const bool forward = (couplings[i]->Side == 0) == (i <= frontEnd);
      vehicles[i]->MoveOnTrack(forward ? step : -step);
    }
    // The last step sets x to exactly 0, so no rounding remainder keeps the loop going: 1.2 is run
    // as 0.5, 0.5 and 0.2.
    x = std::fabs(x) <= MaxStep ? 0 : x - step;
    TRRTrackRoute* const leadingNow = leading->TrackPosition().Route;
    // Entering follows the leading coupling and leaving the trailing one, so a piece is reported
    // left only when the train's far end has moved off it.
    if (leadingNow != leadingBefore) {
      Report(ckTrackEnter, leadingNow);
      leadingBefore = leadingNow;
    }
    TRRTrackRoute* const trailingNow = trailing->TrackPosition().Route;
    if (trailingNow != trailingBefore) {
      Report(ckTrackExit, trailingBefore);
      trailingBefore = trailingNow;
    }
  }
}

bool TRRTrackVehicle::GapTo(int32_t side, TRRTrackVehicle& other, float max, float& gap,
                            TRRVehicleSocket*& otherSocket) {
  TRRTrackRoute* route = CurrentRoute();
  TRRTrackRoute* target = other.CurrentRoute();
  if (!route || !target) return false;
  int32_t direction = side == 0 ? RouteDirection : 1 - RouteDirection;
  float s = RoutePosition;
  float sum = 0;
  // The distance check normally ends the walk; the hop count bounds it even where the sum hardly
  // grows.
  for (int32_t hops = 0; hops < 10000; ++hops) {
    if (route == target) {
      // Matters on the starting route, where the other vehicle may stand behind this side. Equal
      // positions count as ahead.
      const bool ahead = direction == 0 ? other.RoutePosition >= s : other.RoutePosition <= s;
      if (!ahead) return false;
      sum += std::fabs(other.RoutePosition - s);
      break;
    }
    float toEnd = 0;
    const TRoutePosition next = route->StepToNextRoute(direction, s, toEnd);
    sum += toEnd;
    if (next.Status != rsFree || !next.Route || sum > 1.1f * max) return false;
    route = next.Route;
    s = next.Distance;
    direction = next.Direction;
  }
  if (route != target) return false;
  // The other's coupling that faces this way: its back when it runs the way we walk.
  otherSocket = &other.Socket(direction == other.RouteDirection ? 1 : 0);
  // The sum runs from centre to centre. Centres 30 apart with scaled offsets of 12 and 15 leave a
  // gap of 3; overlapping vehicles give a negative one.
  gap = sum - Socket(side).Offset * Scale() - otherSocket->Offset * other.Scale();
  return gap <= max;
}

bool TRRTrackVehicle::FindCoupled(int32_t side, float tolerance, float& gap,
                                  TRRVehicleSocket*& socket) {
  if (!Manager || WorldBounds.Empty) return false;
  const float reach = 1.5f * tolerance;
  const TKXBoundingSphere own = SphereFromBox(WorldBounds);
  bool found = false;
  for (int32_t i = 0; i < Manager->Vehicles.Count; ++i) {
    auto* other = dynamic_cast<TRRTrackVehicle*>(Manager->Vehicles.Items[i]);
    if (!other || other == this || other->WorldBounds.Empty) continue;
    const TKXBoundingSphere theirs = SphereFromBox(other->WorldBounds);
    const float apart = own.Radius + reach + theirs.Radius;
    // Comparing bounding spheres is cheap and spares most distant vehicles the walk along the
    // routes.
    if (DistanceSquared(own.Center, theirs.Center) > apart * apart) continue;
    float g = 0;
    TRRVehicleSocket* candidate = nullptr;
    // GapTo limits a distance between centres, so the offsets of both vehicles are added to the
    // reach. The gap itself is then held to the tolerance separately.
    const float max =
        reach + FrontCoupling.Offset * Scale() + other->FrontCoupling.Offset * other->Scale();
    if (!GapTo(side, *other, max, g, candidate) || g > tolerance) continue;
    // Keeps the smallest gap; gap and socket are written only for an accepted candidate.
    if (found && g >= gap) continue;
    found = true;
    gap = g;
    socket = candidate;
  }
  return found;
}

// --- the user's hand

void TRRTrackVehicle::TransformFinished() {
  TRRModel::TransformFinished();
  // An ID of 0 makes CurrentRoute drop the old place and search around the new position, even if
  // the old place is still valid.
  TrackID = 0;
  // The way the user turned the vehicle decides which way it faces on the track.
  LastRotation = WorldOrientation;
  PlaceOnTrack();
  for (int32_t side = 0; side < 2; ++side) {
    float gap = 0;
    TRRVehicleSocket* socket = nullptr;
    // The reach of 1.5 is far wider than the tolerance that holds a train together. If the other's
    // back faces this side with a gap of 1.2, its train moves by -1.2, backwards onto this
    // vehicle; a negative gap moves it away.
    if (!FindCoupled(side, 1.5f, gap, socket)) continue;
    // The other train closes the gap towards this vehicle, so the two couple.
    socket->Vehicle->Move(&Socket(side), socket->Side == 0 ? gap : -gap);
  }
}

bool TRRTrackVehicle::FindSnap(bool& found, TVector3& position, TQuaternion& rotation) {
  found = false;
  float s = 0;
  // Searches with factor 3, wider than the 1 used for placing, so the vehicle is drawn in before
  // it would count as standing on the track.
  TRRTrackRoute* route = FindNearestRoute(3, s);
  if (!route) return true;
  // A track under the same outermost entity as the vehicle is no snap target.
  if (route->Track.OutermostEntity() == OutermostEntity()) return true;
  found = true;
  // Snapping only shifts the vehicle and keeps the user's rotation; turning it along the rails is
  // left to PlaceOnTrack.
  rotation = WorldOrientation;
  position = route->WorldRailTopAt(s) - Turned(Centre * Scale(), WorldOrientation);
  return true;
}
