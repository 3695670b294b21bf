// Route geometry, contacts, connection lookup and the walk along connected routes.
#include "track/RRTrackRoute.h"

#include "KXRenderer.h"
#include "core/RREntityManager.h"
#include "track/RRTrackGeometry.h"
#include "track/RRTrackServices.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "KXException.h"
#include "KXMathUtils.h"
#include "core/RREntityDescription.h"
#include "core/RREntityManager.h"
#include "track/RRContactIndex.h"
#include "track/RRTrack.h"

namespace {

// One box shared by all routes, in units that each route multiplies by its GaugeScale. It is
// created on first use, so it is ready however early a route asks for it.
TKXBoundingBox& BedBox() {
  static TKXBoundingBox box = [] {
    TKXBoundingBox b;
    SetFromMinMax(b, {-2.2f, 0, 0}, {2.2f, 0.6f, 1});
    return b;
  }();
  return box;
}

// The angle turns about the vertical from +Z towards +X: 0 gives (0, 0, 1), a quarter turn (1, 0,
// 0).
TVector3 Heading(float angle) {
  return {std::sin(angle), 0, std::cos(angle)};
}

TVector3 Direction(const TFlexPoint& p) {
  return {p.Sine, 0, p.Cosine};
}

// Builds names such as "Route0:L1", the form DescribedRouteField takes apart; the two have to
// change together.
std::string Key(int32_t route, const char* name) {
  return "Route" + std::to_string(route) + ":" + name;
}

// The search of one piece: a switch's active route first, then its other routes (reported as
// inactive); any other piece in route order. Contacts 0 then 1, connectable ones only.
TRRTrackRouteContact* SearchPiece(const TRRTrack& piece, const TVector3& position,
                                  float toleranceSquared, bool& viaInactive) {
  // Returns the first contact within the tolerance, not the nearest one.
  auto probe = [&](const TRRTrackRoute& route) -> TRRTrackRouteContact* {
    for (const auto& contact : route.Contacts)
      if (contact->Connectable &&
          DistanceSquared(position, contact->WorldPosition()) < toleranceSquared)
        return contact.get();
    return nullptr;
  };
  // For a piece that is no switch, first stays -1, so the loop below skips no route.
  const int32_t first = piece.IsSwitch ? piece.ActiveRoute : -1;
  if (first >= 0 && first < piece.RouteCount())
    if (auto* hit = probe(piece.Route(first))) {
      viaInactive = false;
      return hit;
    }
  for (int32_t i = 0; i < piece.RouteCount(); ++i) {
    if (i == first) continue;
    if (auto* hit = probe(piece.Route(i))) {
      // On a switch, only routes other than the active one get this far, so a hit means the switch
      // is set against it.
      viaInactive = piece.IsSwitch;
      return hit;
    }
  }
  // viaInactive is left unwritten when nothing is found; the caller has to preset it.
  return nullptr;
}

}  // namespace

TKXBoundingBox TrackBedBounds() {
  return BedBox();
}

// Routes that already have a shape keep their bounds and pick boxes until their next ShapeChanged,
// which reads the new box.
void SetTrackBedBounds(const TVector3& min, const TVector3& max) {
  SetFromMinMax(BedBox(), min, max);
}

// --- markers

TRRContactLine::TRRContactLine(TRRTrackRouteContact& contact, TKXSceneNode* node)
    : TKXSceneObject(node), Contact(contact) {
  Enabled = false;
}

// The gauge scale comes first, then the contact's frame, then the track's world matrix. In this
// order the scale enlarges the marker but not its offset from the track's origin.
TMatrix TRRContactLine::MarkerMatrix() const {
  const float g = Contact.Route.GaugeScale;
  TMatrix frame = MatrixFromAxes(Contact.LocalSide(), Contact.LocalUp(), Contact.LocalDirection());
  const TVector3 p = Contact.LocalPosition();
  frame.m41 = p.x;
  frame.m42 = p.y;
  frame.m43 = p.z;
  return D3DXMatrixMultiply(D3DXMatrixMultiply(D3DXMatrixScaling(g, g, g), frame),
                            Contact.Route.Track.WorldMatrix);
}

// --- contacts

TRRTrackRouteContact::TRRTrackRouteContact(TRRTrackRoute& route, int32_t index,
                                           int32_t lastConnection)
    : Route(route),
      Index(index),
      LastConnection(lastConnection),
      FLine(*this, &route.Track),
      Marker(&FLine) {}

TRRTrackRouteContact::~TRRTrackRouteContact() = default;

TRRTrackRouteContact& TRRTrackRouteContact::Partner() const {
  return *Route.Contacts[1 - Index];
}

// Derived from the current length on every call, so contact 1 follows the route's end when the
// shape changes.
float TRRTrackRouteContact::RouteDistance() const {
  return Index == 0 ? 0 : Route.Length();
}

TVector3 TRRTrackRouteContact::LocalPosition() const {
  return Route.PositionAt(RouteDistance());
}

// Points out of the route at either end, so the tangent, which runs from contact 0 to contact 1,
// is negated at contact 0.
TVector3 TRRTrackRouteContact::LocalDirection() const {
  const TVector3 t = Route.TangentAt(RouteDistance());
  return Index == 0 ? -t : t;
}

// Negated together with the direction at contact 0; turning only one of them would mirror the
// contact's frame.
TVector3 TRRTrackRouteContact::LocalSide() const {
  const TVector3 s = Route.SideAt(RouteDistance());
  return Index == 0 ? -s : s;
}

TVector3 TRRTrackRouteContact::LocalUp() const {
  return Route.UpAt(RouteDistance());
}

TVector3 TRRTrackRouteContact::WorldPosition() const {
  return D3DXVec3TransformCoord(LocalPosition(), Route.Track.WorldMatrix);
}

// Normalised again because a scale in the world matrix would change the length.
TVector3 TRRTrackRouteContact::WorldDirection() const {
  return D3DXVec3Normalize(D3DXVec3TransformNormal(LocalDirection(), Route.Track.WorldMatrix));
}

TVector3 TRRTrackRouteContact::WorldSide() const {
  return D3DXVec3Normalize(D3DXVec3TransformNormal(LocalSide(), Route.Track.WorldMatrix));
}

TVector3 TRRTrackRouteContact::WorldUp() const {
  return D3DXVec3Normalize(D3DXVec3TransformNormal(LocalUp(), Route.Track.WorldMatrix));
}

float TRRTrackRouteContact::DistanceSquaredTo(const TRRTrackRouteContact& other) const {
  return DistanceSquared(WorldPosition(), other.WorldPosition());
}

// The limit is a squared distance, so the ends may be up to 0.2 world units apart: 0.15 gives
// 0.0225 and passes, 0.25 gives 0.0625 and fails.
bool TRRTrackRouteContact::Coincides(const TRRTrackRouteContact& other) const {
  return Connectable && other.Connectable &&
         std::fabs(Route.GaugeScale - other.Route.GaugeScale) <= 0.001f &&
         DistanceSquaredTo(other) < 0.04f;
}

// Cuts the ray with the plane through the contact at right angles to its up vector and accepts
// hits in a disc of 1.5 gauge scales. With the origin 10 above the contact and the ray straight
// down, approach is -1, the dot product -10 and t is 10.
bool TRRTrackRouteContact::HitByRay(const TVector3& origin, const TVector3& direction) const {
  const TVector3 up = WorldUp();
  const TVector3 centre = WorldPosition();
  const float approach = Dot(direction, up);
  // Also turns away a ray parallel to the plane, which would divide by zero below.
  if (approach >= 0) return false;  // only from above
  const float t = Dot(centre - origin, up) / approach;
  // The plane lies behind the ray's origin.
  if (t <= 0) return false;
  const TVector3 hit = origin + direction * t;
  const float reach = 1.5f * Route.GaugeScale;
  return DistanceSquared(hit, centre) < reach * reach;
}

// Tries the piece remembered in LastConnection first and asks the contact index only when that
// fails. Besides returning the neighbour it updates the remembered ID and the markers of both
// ends, so callers such as RefreshConnections use it for these effects alone.
TRRTrackRouteContact* TRRTrackRouteContact::FindConnection(bool& viaInactive) {
  viaInactive = false;
  TRRTrack& own = Route.Track;
  TRRTrackRouteContact* found = nullptr;
  // A closed end joins nothing from its own side either: it ends the line for vehicles.
  if (own.Manager && Connectable) {
    // The tolerance grows with the gauge scale and is squared once, so that candidates can be
    // compared without a root.
    const float tolerance = 0.2f * Route.GaugeScale;
    const float toleranceSquared = tolerance * tolerance;
    const TVector3 position = WorldPosition();
    // An ID of 0 means nothing is remembered. A remembered piece that was deleted, moved away or
    // is no track leaves found null, and the index is asked.
    if (LastConnection != 0)
      if (auto* hint = dynamic_cast<TRRTrack*>(own.Manager->EntityByID(LastConnection));
          hint && hint != &own)
        found = SearchPiece(*hint, position, toleranceSquared, viaInactive);
    if (!found)
      if (const TRRContactIndex* index = TRRContactIndex::Of(own.Manager))
        found = index->Find(own, position, toleranceSquared, viaInactive);
  }
  // The remembered ID is replaced only on success, so an end that lost its neighbour still tries
  // that piece first later.
  if (found) {
    LastConnection = found->Route.Track.ID;
    found->Marker->Connected = true;
  }
  // Only this contact's own marker can be switched off here; the neighbour's goes off when its own
  // lookup fails.
  Marker->Connected = found != nullptr;
  return found;
}

// --- routes

int32_t DescribedRouteField(std::string_view name, int64_t& index) {
  // "Route", the index as std::to_string writes it, ":", the field.
  if (name.size() < 8 || !name.starts_with("Route")) return -1;
  size_t at = 5;
  constexpr size_t digits = 5;
  int64_t number = 0;
  // At most ten digits are read, so number cannot overflow. An eleventh digit then stands where
  // the colon is expected and the name is rejected.
  while (at < name.size() && at - digits < 10 && name[at] >= '0' && name[at] <= '9')
    number = number * 10 + (name[at++] - '0');
  if (at == digits || at >= name.size() || name[at] != ':') return -1;
  // std::to_string writes no leading zeros, so "Route00:L1" is no route field while "Route0:L1"
  // is.
  if (name[digits] == '0' && at - digits > 1) return -1;
  const std::string_view field = name.substr(at + 1);
  int32_t result = -1;
  // By length first: most names are told apart by it, and every property name passes here.
  switch (field.size()) {
    case 2:
      if (field == "L1")
        result = TRRDescribedRoute::fL1;
      else if (field == "L2")
        result = TRRDescribedRoute::fL2;
      break;
    case 5:
      if (field == "FlexL")
        result = TRRDescribedRoute::fFlexL;
      else if (field == "Angle")
        result = TRRDescribedRoute::fAngle;
      break;
    case 6:
      if (field == "Radius") result = TRRDescribedRoute::fRadius;
      break;
    case 8:
      if (field == "Rotation") result = TRRDescribedRoute::fRotation;
      break;
    case 10:
      if (field == "FlexOffset")
        result = TRRDescribedRoute::fFlexOffset;
      else if (field == "FlexPoints")
        result = TRRDescribedRoute::fFlexPoints;
      break;
    case 15:
      if (field == "LastConnection0")
        result = TRRDescribedRoute::fLastConnection0;
      else if (field == "LastConnection1")
        result = TRRDescribedRoute::fLastConnection1;
      break;
    default:
      break;
  }
  // index is written only for a known field. "Route12:FlexL" gives number 12 and the field
  // "FlexL", so index becomes 12 and fFlexL is returned; "Route12:Foo" leaves index alone.
  if (result >= 0) index = number;
  return result;
}

// One pass over the properties fills the slots of all routes, instead of one search by name per
// field and route. The slots hold pointers, not copies, so the properties must outlive the result.
std::vector<TRRDescribedRoute> DescribedRoutes(const TRREntityDescription& description,
                                               int32_t count) {
  std::vector<TRRDescribedRoute> routes(static_cast<size_t>(std::max(count, 0)));
  for (int32_t i = 0; i < description.PropertyCount(); ++i) {
    const TRREntityProperty* property = description.Property(i);
    int64_t index = 0;
    const int32_t field = DescribedRouteField(property->Name(), index);
    // The index comes from the stored name and may be any number; it has to be checked before it
    // selects a route. With a negative count every index is turned away.
    if (field < 0 || index >= count) continue;
    const TRREntityProperty*& slot = routes[static_cast<size_t>(index)].Slot(field);
    if (!slot) slot = property;  // the first of a name counts, as a search finds it
  }
  return routes;
}

namespace {

int32_t LastConnectionOf(const TRRDescribedRoute* described, int32_t contact) {
  const TRREntityProperty* stored = described ? described->LastConnection[contact] : nullptr;
  // Stored as references to other pieces; any ID property is read alike.
  const auto* p = stored ? stored->As<TRREntityIDProperty>() : nullptr;
  return p ? p->Value() : 0;
}

}  // namespace

// Rebuilds a route from its stored fields, the counterpart of WriteTo. Without a description all
// values read as 0, which gives a fixed route without length.
TRRTrackRoute::TRRTrackRoute(TRRTrack& track, int32_t index, const TRRDescribedRoute* described)
    : TKXSceneObject(&track),
      Track(track),
      GaugeScale(track.GaugeScale()),
      Index(index),
      Contacts{TRRContactPointer(&FContact0), TRRContactPointer(&FContact1)},
      FContact0(*this, 0, LastConnectionOf(described, 0)),
      FContact1(*this, 1, LastConnectionOf(described, 1)) {
  // A field that is absent or of another type reads as 0.
  auto single = [&](const TRREntityProperty* TRRDescribedRoute::*field) {
    const TRREntityProperty* stored = described ? described->*field : nullptr;
    const auto* p = stored ? stored->As<TRREntitySingleProperty>() : nullptr;
    return p ? p->Value() : 0.0f;
  };
  // The length decides the kind: a practically zero FlexL means a fixed route, and WriteTo stores
  // the field for flexible routes only. It also means that described is not null past the return
  // below.
  const float flexL = single(&TRRDescribedRoute::FlexL);
  if (std::fabs(flexL) <= 1e-4f) {
    SetFixedShape(single(&TRRDescribedRoute::L1), single(&TRRDescribedRoute::Angle),
                  single(&TRRDescribedRoute::Radius), single(&TRRDescribedRoute::L2),
                  single(&TRRDescribedRoute::Rotation));
    return;
  }
  // Has to precede AssignFlexShape, which throws for a fixed route.
  Kind = rkFlexible;
  // Also needed before AssignFlexShape, whose segment count depends on the step, GaugeScale plus
  // FlexOffset.
  FlexOffset = single(&TRRDescribedRoute::FlexOffset);
  std::vector<TFlexPoint> points;
  if (const auto* p =
          described->FlexPoints ? described->FlexPoints->As<TRREntityMemoryProperty>() : nullptr) {
    // A block with a torn last record keeps only its whole records.
    points.resize(static_cast<size_t>(p->Size()) / sizeof(TFlexPoint));
    if (!points.empty()) std::memcpy(points.data(), p->Data(), points.size() * sizeof(TFlexPoint));
  }
  // Without stored points this lays a straight route of length flexL; with flexL too short for one
  // segment it throws out of the constructor. The last argument lets equal routes share one
  // computed shape.
  AssignFlexShape(points, flexL, true);
}

TRRTrackRoute::~TRRTrackRoute() = default;

// Writes only the fields of the route's kind. The flex points go out as raw memory, so the layout
// of TFlexPoint is part of the stored format.
void TRRTrackRoute::WriteTo(TRREntityDescription& d) const {
  using S = TRREntitySingleProperty;
  if (Kind == rkFixed) {
    d.Add<S>(Key(Index, "L1"), L1);
    d.Add<S>(Key(Index, "Radius"), Radius);
    d.Add<S>(Key(Index, "Angle"), Angle);
    d.Add<S>(Key(Index, "L2"), L2);
    d.Add<S>(Key(Index, "Rotation"), Rotation);
  } else {
    d.Add<S>(Key(Index, "FlexL"), FlexL);
    if (!FlexPoints.empty()) {
      std::vector<uint8_t> bytes(FlexPoints.size() * sizeof(TFlexPoint));
      std::memcpy(bytes.data(), FlexPoints.data(), bytes.size());
      d.Add<TRREntityMemoryProperty>(Key(Index, "FlexPoints"), std::move(bytes));
    }
    d.Add<S>(Key(Index, "FlexOffset"), FlexOffset);
  }
  d.Add<TRREntityIDRefProperty>(Key(Index, "LastConnection0"), Contacts[0]->LastConnection);
  d.Add<TRREntityIDRefProperty>(Key(Index, "LastConnection1"), Contacts[1]->LastConnection);
}

// A fixed route is straight, arc, straight, with the arc's length as angle in radians times
// radius: L1 1, Angle 0.5, Radius 4 and L2 2 give 5. A flexible route has one gap fewer than
// points, so 11 points at step 1 give 10.
float TRRTrackRoute::Length() const {
  if (Kind == rkFixed) return Angle * Radius + L1 + L2;
  return static_cast<float>(static_cast<int32_t>(FlexPoints.size()) - 1) * SegmentStep();
}

// FlexOffset is the share of the leftover length that BendFlex adds to each gap.
float TRRTrackRoute::SegmentStep() const {
  return Kind == rkFixed ? GaugeScale : GaugeScale + FlexOffset;
}

// Rounds to the nearest whole number of steps: a length of 10.4 at step 1 gives 10 segments, and
// anything up to half a step gives none.
int32_t TRRTrackRoute::SegmentCount(float length) const {
  const float step = SegmentStep();
  // Written as a negation so that a step that is not a number is rejected too.
  if (!(step > 0)) return 0;
  const float count = std::nearbyint(length / step);
  // Negative or absurd lengths give no segments rather than an overflowing count.
  if (!(count > 0)) return 0;
  // The limit is applied before the cast, because converting a float too large for int32_t is
  // undefined.
  return count > static_cast<float>(MaxSegmentCount) ? MaxSegmentCount
                                                     : static_cast<int32_t>(count);
}

// The step stretched or shrunk so that whole segments fill the length: 10.4 in 10 segments gives
// 1.04.
float TRRTrackRoute::SegmentSize(float length) const {
  const int32_t count = SegmentCount(length);
  return count == 0 ? 0 : length / static_cast<float>(count);
}

// The route starts at the origin heading along +Z and is continued in a straight line beyond both
// ends. With L1 1, Angle a quarter turn and Radius 2, the arc's end lies at s = 1 + pi and gives
// (2, 0, 3). FrameAt repeats the fixed branch, so a change here belongs there as well.
TVector3 TRRTrackRoute::UnrotatedPositionAt(float s) const {
  if (Kind == rkFixed) {
    const float arc = Angle * Radius;
    if (s <= L1) return {0, 0, s};
    // The test for a positive arc keeps a straight route from dividing by zero; it goes on to the
    // end formula, which then yields (0, 0, s).
    if (arc > 0 && s <= L1 + arc) {
      const float phi = Angle * (s - L1) / arc;
      return {Radius - Radius * std::cos(phi), 0, Radius * std::sin(phi) + L1};
    }
    const TVector3 end{Radius - Radius * std::cos(Angle), 0, Radius * std::sin(Angle) + L1};
    return end + Heading(Angle) * (s - arc - L1);
  }
  const int32_t n = static_cast<int32_t>(FlexPoints.size());
  if (n == 0) return {0, 0, s};
  auto at = [&](int32_t k) { return TVector3{FlexPoints[k].X, 0, FlexPoints[k].Z}; };
  if (s <= 0) return at(0) + Direction(FlexPoints[0]) * s;
  const float length = Length();
  // A route with a single point has length 0 and always returns by here, so at least two points
  // remain for the interpolation below.
  if (s >= length) return at(n - 1) + Direction(FlexPoints[n - 1]) * (s - length);
  const float u = s / SegmentStep();
  // Points are joined by straight chords: s 2.3 at step 1 gives k 2 and t 0.3. The clamp keeps k +
  // 1 a valid index when rounding lifts u to the last point.
  const int32_t k = std::clamp(static_cast<int32_t>(std::floor(u)), 0, n - 2);
  const float t = u - std::floor(u);
  return at(k) + (at(k + 1) - at(k)) * t;
}

// On a flexible route the direction is not interpolated: each point's heading holds up to the next
// point. Beyond the ends the first or last heading applies.
TVector3 TRRTrackRoute::UnrotatedTangentAt(float s) const {
  if (Kind == rkFixed) {
    const float arc = Angle * Radius;
    if (s <= L1) return {0, 0, 1};
    if (arc > 0 && s <= L1 + arc) return Heading(Angle * (s - L1) / arc);
    return Heading(Angle);
  }
  const int32_t n = static_cast<int32_t>(FlexPoints.size());
  if (n == 0) return {0, 0, 1};
  const float step = SegmentStep();
  const int32_t k = s <= 0 || !(step > 0) ? 0 : static_cast<int32_t>(std::floor(s / step));
  return Direction(FlexPoints[std::clamp(k, 0, n - 1)]);
}

// RotationMatrix is the identity without a rotation, so the multiplication is skipped.
TVector3 TRRTrackRoute::PositionAt(float s) const {
  const TVector3 p = UnrotatedPositionAt(s);
  return Rotation != 0 ? D3DXVec3TransformCoord(p, RotationMatrix) : p;
}

TVector3 TRRTrackRoute::TangentAt(float s) const {
  const TVector3 t = UnrotatedTangentAt(s);
  return Rotation != 0 ? D3DXVec3TransformNormal(t, RotationMatrix) : t;
}

// The order of the factors fixes the side: up (0, 1, 0) and tangent (0, 0, 1) give (1, 0, 0).
TVector3 TRRTrackRoute::SideAt(float s) const {
  return Cross(UpAt(s), TangentAt(s));
}

TVector3 TRRTrackRoute::RailTopAt(float s) const {
  return PositionAt(s) + UpAt(s) * (TrackBedBounds().Corners[6].y * GaugeScale);
}

// The rows of the result are side, up, tangent and position, so a point of the bed's cross-section
// multiplied by it lands at s on the route.
TMatrix TRRTrackRoute::FrameAt(float s) const {
  TVector3 tangent, p;
  if (Kind == rkFixed) {
    // PositionAt and TangentAt of a fixed route in one, term for term, with the turn's sine and
    // cosine taken once: sweeping the bed along a route asks for a frame at every segment.
    const float arc = Angle * Radius;
    if (s <= L1) {
      p = {0, 0, s};
      tangent = {0, 0, 1};
    } else if (arc > 0 && s <= L1 + arc) {
      const float phi = Angle * (s - L1) / arc;
      const float sine = std::sin(phi), cosine = std::cos(phi);
      p = {Radius - Radius * cosine, 0, Radius * sine + L1};
      tangent = {sine, 0, cosine};
    } else {
      const TVector3 end{Radius - Radius * std::cos(Angle), 0, Radius * std::sin(Angle) + L1};
      tangent = Heading(Angle);
      p = end + tangent * (s - arc - L1);
    }
    if (Rotation != 0) {
      p = D3DXVec3TransformCoord(p, RotationMatrix);
      tangent = D3DXVec3TransformNormal(tangent, RotationMatrix);
    }
  } else {
    tangent = TangentAt(s);
    p = PositionAt(s);
  }
  // SideAt's cross product, from the one tangent.
  const TVector3 up = UpAt(s);
  TMatrix m = MatrixFromAxes(Cross(up, tangent), up, tangent);
  m.m41 = p.x;
  m.m42 = p.y;
  m.m43 = p.z;
  return m;
}

TVector3 TRRTrackRoute::WorldRailTopAt(float s) const {
  return D3DXVec3TransformCoord(RailTopAt(s), Track.WorldMatrix);
}

TVector3 TRRTrackRoute::WorldUpAt(float s) const {
  return D3DXVec3Normalize(D3DXVec3TransformNormal(UpAt(s), Track.WorldMatrix));
}

TVector3 TRRTrackRoute::WorldTangentAt(float s) const {
  return D3DXVec3Normalize(D3DXVec3TransformNormal(TangentAt(s), Track.WorldMatrix));
}

// Returns the place along the route nearest to p, not how far away p is; p is in the track's
// space. Each chord is tested in turn: at step 1, the fourth chord (i 3) with T 0.4 gives 3.4. A
// route without segments answers 0.
float TRRTrackRoute::ClosestDistance(const TVector3& p) const {
  const float length = Length();
  const int32_t n = SegmentCount(length);
  if (n == 0) return 0;
  const float step = length / static_cast<float>(n);
  float best = 0, bestDistance = 0;
  for (int32_t i = 0; i < n; ++i) {
    const float s = static_cast<float>(i) * step;
    const TSegmentDistance d = SegmentDistanceSquared(p, PositionAt(s), PositionAt(s + step));
    if (i == 0 || d.DistanceSquared < bestDistance) {
      bestDistance = d.DistanceSquared;
      best = s + step * d.T;
    }
  }
  // A span counts as hidden only when both limits are above zero. If the nearest place falls
  // inside it, the whole query fails rather than moving to the span's edge.
  if (HiddenStart > 0 && HiddenEnd > 0 && HiddenStart < best && best < HiddenEnd)
    return Unreachable;
  return best;
}

// The shape itself is untouched, so only the primitives are marked for rebuilding, which happens
// at the next AddToRenderQueue.
void TRRTrackRoute::SetHiddenSpan(float start, float end) {
  HiddenStart = start;
  HiddenEnd = end;
  Dirty = true;
}

// All values are stored before the single ShapeChanged, since the length and the turning point
// depend on them together.
void TRRTrackRoute::SetFixedShape(float l1, float angle, float radius, float l2, float rotation) {
  if (Kind != rkFixed) throw EInvalidArgument("A flexible route has no fixed shape");
  L1 = l1;
  Angle = angle;
  Radius = radius;
  L2 = l2;
  Rotation = rotation;
  ShapeChanged();
}

void TRRTrackRoute::SetFlexShape(const std::vector<TFlexPoint>& points, float flexL) {
  AssignFlexShape(points, flexL, false);
}

// Both checks come before any change, so a throw leaves the route as it was. Given points are
// taken over unchanged; flexL then only has to be long enough for one segment.
void TRRTrackRoute::AssignFlexShape(const std::vector<TFlexPoint>& points, float flexL,
                                    bool shareFlex) {
  if (Kind != rkFlexible) throw EInvalidArgument("A fixed route has no flexible shape");
  const int32_t count = SegmentCount(flexL);
  if (count <= 0) throw EInvalidArgument("A flexible route needs at least one segment");
  if (points.empty()) {
    const float size = SegmentSize(flexL);
    std::vector<TFlexPoint> straight(static_cast<size_t>(count) + 1);
    // A straight line along +Z: heading sine 0 and cosine 1, with one point more than there are
    // segments.
    for (int32_t i = 0; i <= count; ++i) straight[i] = {0, 1, 0, static_cast<float>(i) * size};
    FlexPoints = std::move(straight);
  } else {
    FlexPoints = points;
  }
  FlexL = flexL;
  ShapeChanged(shareFlex);
}

// Every change of shape ends here. It fixes the turning point, takes the computed shape from the
// manager's shared store or builds it, and only then announces the change.
void TRRTrackRoute::ShapeChanged(bool shareFlex) {
  const TKXBoundingBox bed = TrackBedBounds();
  const TVector3 bmin = bed.Corners[0] * GaugeScale, bmax = bed.Corners[6] * GaugeScale;
  // Routes other than 0 read the shape of route 0 for this point, so route 0 has to be shaped
  // before them.
  TVector3 m{};
  if (Kind == rkFixed && Rotation != 0)
    // The whole route turns about the mid-point of route 0 (its own, unrotated, for route 0).
    m = Index == 0 || Track.RouteCount() == 0
            ? UnrotatedPositionAt(Length() / 2)
            : Track.Route(0).PositionAt(Track.Route(0).Length() / 2);
  if (Kind == rkFixed && Track.Manager) {
    TRRTrackServices& services = TRRTrackServices::Of(*Track.Manager);
    // The key must hold every value BuildShape depends on for a fixed route. One left out would
    // hand a route the shape of another that differs only in that value.
    const TRRFixedRouteKey key{{L1, Angle, Radius, L2, Rotation, GaugeScale, bmin.x, bmin.y, bmin.z,
                                bmax.x, bmax.y, bmax.z, m.x, m.y, m.z}};
    // An existing entry is left as it is; added tells UseShape whether this route has to fill it.
    auto [it, added] = services.FixedRouteShapes.try_emplace(key);
    UseShape(it->second, added, m, bmin, bmax);
  } else if (Kind == rkFlexible && shareFlex && Track.Manager) {
    // Everything the flexible shape is computed from, bit for bit: the step, the bed box and the
    // points (the turning point stays at the origin).
    const float values[8] = {GaugeScale, FlexOffset, bmin.x, bmin.y,
                             bmin.z,     bmax.x,     bmax.y, bmax.z};
    std::string key(sizeof(values) + FlexPoints.size() * sizeof(TFlexPoint), '\0');
    std::memcpy(key.data(), values, sizeof(values));
    if (!FlexPoints.empty())
      std::memcpy(key.data() + sizeof(values), FlexPoints.data(),
                  FlexPoints.size() * sizeof(TFlexPoint));
    TRRTrackServices& services = TRRTrackServices::Of(*Track.Manager);
    auto [it, added] = services.FlexRouteShapes.try_emplace(std::move(key));
    UseShape(it->second, added, m, bmin, bmax);
  } else {
    // Reached without a manager, which leaves no shared store, or for a flexible shape that is not
    // to be shared.
    BuildShape(m, bmin, bmax);
  }
  Dirty = true;
  if (Node) Node->Invalidate();
  // Called last, so whatever the track reads from this route already belongs to the new shape.
  Track.RouteShapeChanged();
}

// The first route with a key builds the shape and stores it, later ones take it over. The pick
// boxes are shared through a pointer, so a list must be replaced as BuildShape does, never edited
// in place.
void TRRTrackRoute::UseShape(TRRFixedRouteShape& shape, bool added, const TVector3& m,
                             const TVector3& bmin, const TVector3& bmax) {
  if (added) {
    BuildShape(m, bmin, bmax);
    shape.RotationMatrix = RotationMatrix;
    shape.Bounds = LocalBounds;
    shape.PickBoxes = PickBoxes.Shared();
  } else {
    RotationMatrix = shape.RotationMatrix;
    LocalBounds = shape.Bounds;
    PickBoxes.Assign(shape.PickBoxes);
  }
}

void TRRTrackRoute::BuildShape(const TVector3& m, const TVector3& bmin, const TVector3& bmax) {
  // Set before anything else, because FrameAt below already turns its results by this matrix.
  RotationMatrix = IdentityMatrix();
  if (Kind == rkFixed && Rotation != 0)
    RotationMatrix = D3DXMatrixMultiply(
        D3DXMatrixMultiply(D3DXMatrixTranslation(-m), D3DXMatrixRotationY(Rotation)),
        D3DXMatrixTranslation(m));

  const float length = Length();
  const int32_t n = SegmentCount(length);
  // The bed's cross-section swept along the route; min and max kept as points, boxes made once
  // (a layout of thousands of pieces runs this for every route while it opens).
  TVector3 low = bmin, high = bmax;
  const float step = n > 0 ? length / static_cast<float>(n) : 0;
  // The four corners of the bed's near end face; moving them along the route covers its length.
  const TVector3 corners[4] = {
      bmin, {bmax.x, bmin.y, bmin.z}, {bmax.x, bmax.y, bmin.z}, {bmin.x, bmax.y, bmin.z}};
  // Runs to n inclusive so that the far end of the route is covered too.
  for (int32_t i = 0; i <= n; ++i) {
    const TMatrix frame = FrameAt(static_cast<float>(i) * step);
    for (const TVector3& c : corners) {
      const TVector3 p = D3DXVec3TransformCoord(c, frame);
      low = D3DXVec3Minimize(low, p);
      high = D3DXVec3Maximize(high, p);
    }
  }
  TKXBoundingBox bounds;
  SetFromMinMax(bounds, low, high);
  LocalBounds = bounds;

  // Pick boxes follow the route's direction and fit closer than LocalBounds, which a curve leaves
  // mostly empty.
  auto boxes = std::make_shared<TRRPickBoxes::TList>();
  auto addBox = [&](const TVector3& max, float s) {
    TKXBoundingBox box;
    SetFromMinMax(box, bmin, max);
    boxes->push_back(Transform(box, FrameAt(s)));
  };
  if (Kind == rkFixed) {
    const float arc = Angle * Radius;
    const int32_t arcCount = SegmentCount(arc);
    boxes->reserve(static_cast<size_t>(arcCount) + 2);
    // One long box covers a straight, however long; a straight that rounds to no segment gets
    // none.
    if (SegmentCount(L1) > 0) addBox({bmax.x, bmax.y, L1}, 0);
    // With L1 2, an arc of 3 and gauge scale 1 there are three boxes, starting at 2, 3 and 4, each
    // turned to the heading at its start.
    for (int32_t j = 0; j < arcCount; ++j)
      addBox(bmax, L1 + static_cast<float>(j) * arc / static_cast<float>(arcCount));
    if (SegmentCount(L2) > 0) addBox({bmax.x, bmax.y, L2}, L1 + arc);
  } else {
    boxes->reserve(static_cast<size_t>(n));
    for (int32_t j = 0; j < n; ++j) addBox(bmax, static_cast<float>(j) * step);
  }
  PickBoxes.Assign(std::move(boxes));
}

// Lays the route along a Hermite curve from p0 to p1 and places points on it at equal distances.
// The first pass counts the points and checks the turns, the second places them with the remainder
// spread out. When it returns false the route is unchanged.
bool TRRTrackRoute::BendFlex(const TVector3& p0World, const TVector3& d0World,
                             const TVector3& d1World, const TVector3& p1World) {
  if (Kind != rkFlexible) return false;
  const TMatrix& toTrack = Track.InverseWorldMatrix;
  const TVector3 p0 = D3DXVec3TransformCoord(p0World, toTrack);
  const TVector3 p1 = D3DXVec3TransformCoord(p1World, toTrack);
  const TVector3 d0 = D3DXVec3TransformNormal(d0World, toTrack);
  const TVector3 d1 = D3DXVec3TransformNormal(d1World, toTrack);
  // The global Length is meant; the member of that name would hide it.
  const float span = ::Length(p1 - p0);
  if (span <= 10 * GaugeScale) return false;
  // The direction at the start points out of the route, so it is negated to lead into the curve;
  // the one at the end already points the way the curve runs.
  const TVector3 m0 = d0 * (-1.5f * span);
  const TVector3 m1 = d1 * (1.5f * span);
  constexpr float dt = 0.00002f;
  // The parameter is computed from the index instead of being summed up, so rounding errors do not
  // build up over the 50000 steps to t = 1.
  auto at = [&](int64_t i) { return static_cast<float>(static_cast<double>(i) * dt); };

  // First pass: how many points fit at the current spacing, and whether any turn is too sharp.
  const float spacing = GaugeScale + FlexOffset;
  int32_t count = 0;
  TVector3 last{}, lastTangent{};
  for (int64_t i = 0; at(i) < 1; ++i) {
    const float t = at(i);
    const TVector3 h = D3DXVec3Hermite(p0, m0, p1, m1, t);
    // The start is always taken; after it a point counts as soon as it is one spacing away from
    // the last one taken.
    if (i != 0 && ::Length(h - last) < spacing) continue;
    const TVector3 tangent = D3DXVec3Normalize(HermiteTangent(p0, m0, p1, m1, t));
    // A cosine below 0.99 means neighbouring points differ by more than about 8 degrees.
    if (count > 0 && std::fabs(Dot(tangent, lastTangent)) < 0.99f) return false;
    last = h;
    lastTangent = tangent;
    ++count;
  }
  // At least one gap is needed, as the remainder is divided by count - 1.
  if (count < 2) return false;
  // The remainder to the end is spread over the gaps. It is added to the spacing the pass used,
  // so that a route bent before (with an offset already) still reaches its end point.
  const float offset = FlexOffset + ::Length(D3DXVec3Hermite(p0, m0, p1, m1, 1) - last) /
                                        static_cast<float>(count - 1);
  // With gauge scale 1, no offset yet, 11 points and 0.5 left over, the offset becomes 0.05 and
  // ten gaps of 1.05 reach 10.5.
  const float newSpacing = GaugeScale + offset;

  // Second pass at the new spacing; it may run a little past t = 1 to collect every point.
  std::vector<TFlexPoint> points;
  points.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; static_cast<int32_t>(points.size()) < count && at(i) < 4; ++i) {
    const float t = at(i);
    const TVector3 h = D3DXVec3Hermite(p0, m0, p1, m1, t);
    if (i != 0 && ::Length(h - last) < newSpacing) continue;
    const TVector3 tangent = D3DXVec3Normalize(HermiteTangent(p0, m0, p1, m1, t));
    points.push_back({tangent.x, tangent.z, h.x, h.z});
    last = h;
  }
  // Checked before the members are touched, so a failed bend keeps the old points and offset.
  if (static_cast<int32_t>(points.size()) < count) return false;
  // Offset and points belong together, because Length and the lookups multiply the number of
  // points by the step.
  FlexOffset = offset;
  FlexPoints = std::move(points);
  ShapeChanged();
  return true;
}

// Moves ds along the line from s, across as many routes as it takes; direction 0 counts s upwards,
// 1 downwards. From s 8 on a route of length 10, a ds of 5 leaves by contact 1 with 3 over.
// Entering the next route at contact 0 gives 3; entering one of length 20 at contact 1 flips the
// direction and gives 17.
TRoutePosition TRRTrackRoute::Advance(int32_t direction, float ds, float s) {
  TRRTrackRoute* route = this;
  // A ring of routes without length would pass the overshoot round for ever; such a walk stops.
  for (int32_t hops = 0; hops < 100000; ++hops) {
    const float d = direction == 0 ? s + ds : s - ds;
    const float length = route->Length();
    if (d >= 0 && d <= length) return {route, d, direction, rsFree};
    TRRTrackRouteContact& exit = *route->Contacts[d < 0 ? 0 : 1];
    bool viaInactive = false;
    TRRTrackRouteContact* found = exit.FindConnection(viaInactive);
    // The line ends here, so the walk stops at the contact and the rest of the distance is
    // dropped.
    if (!found) return {route, exit.RouteDistance(), direction, rsEnd};
    float g = exit.Index == 1 ? d - length : -d;
    const float f = found->RouteDistance();
    // Two ends with the same index mean that the routes run against each other, so the same way
    // ahead has the opposite direction there.
    if (exit.Index == found->Index) direction = 1 - direction;
    // Stops at the contact of the route that the switch is not set to.
    if (viaInactive) return {&found->Route, f, direction, rsSwitchAgainst};
    // Needed for a negative ds: from s 2 with direction 0 and ds -5, the walk leaves by contact 0
    // with 3 over and enters at contact 1, where ds must be -3 to go on backwards.
    if ((direction == 0 && found->Index == 1) || (direction == 1 && found->Index == 0)) g = -g;
    route = &found->Route;
    ds = g;
    s = f;
  }
  return {route, s, direction, rsEnd};
}

// Looks only at the next joint. When it can be passed, the result is the neighbour's entry,
// heading into it. At an end of the line or a switch set against the route, it is this route's own
// exit, heading back, with the status telling which.
TRoutePosition TRRTrackRoute::StepToNextRoute(int32_t direction, float s, float& distanceToEnd) {
  TRRTrackRouteContact* contact = Contacts[direction == 1 ? 0 : 1].get();
  distanceToEnd = direction == 1 ? s : Length() - s;
  bool viaInactive = false;
  int32_t status = rsFree;
  if (TRRTrackRouteContact* found = contact->FindConnection(viaInactive); !found)
    status = rsEnd;
  else if (viaInactive)
    status = rsSwitchAgainst;
  else
    contact = found;
  // Contact 1 lies at the full length, so a route entered there is travelled with falling s.
  if (contact->Index == 1) return {&contact->Route, contact->Route.Length(), 1, status};
  return {&contact->Route, 0, 0, status};
}

void TRRTrackRoute::ShowMarkers(bool on) {
  for (const auto& contact : Contacts) contact->Marker->SetEnabled(on && contact->Connectable);
}

// The found contacts are dropped; the calls are made for the markers and remembered IDs they
// update.
void TRRTrackRoute::RefreshConnections() {
  bool viaInactive = false;
  for (const auto& contact : Contacts) contact->FindConnection(viaInactive);
}

// The inherited test comes first as a coarse filter, then the oriented boxes decide. The first box
// hit in list order sets normal and point, even if another lies nearer to the origin.
bool TRRTrackRoute::RayTest(const TVector3& origin, const TVector3& direction, TVector3& normal,
                            TVector3& point) {
  if (!TKXSceneObject::RayTest(origin, direction, normal, point)) return false;
  for (const TKXBoundingBox& box : PickBoxes)
    if (RayIntersectOriented(box, origin, direction, normal, point)) return true;
  return false;
}

void TRRTrackRoute::AddToRenderQueue(TKXSceneCamera&, TKXRenderQueue& queue) {
  if (!Track.Manager) return;
  IRRTrackDrawing* drawing = &TRRTrackServices::Of(*Track.Manager);
  // Primitives are rebuilt only when the route is about to be drawn, so several changes in between
  // cost one rebuild.
  if (Dirty) BuildTrackPrimitives(*this);
  for (auto& primitive : Primitives) {
    // The cast is unchecked: Primitives may hold nothing but TRRTrackPrimitive objects.
    auto* track = static_cast<TRRTrackPrimitive*>(primitive.get());
    if (track->Choose(*drawing)) queue.Add(track, 0);
  }
}
