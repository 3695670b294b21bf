// Routes through track pieces: the path geometry, the contacts where pieces join, and the walk of a
// position from route to route that vehicles use.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "KXBoundingGeometry.h"
#include "KXMath.h"
#include "KXNode.h"
#include "KXRenderPrimitive.h"

struct TRRFixedRouteShape;
class TRREntityDescription;
class TRREntityProperty;
class TRRTrack;
class TRRTrackRoute;
class TRRTrackRouteContact;

// One point of a flexible route, also its stored form (16 bytes): the heading as sine and cosine
// (measured from +z towards +x) and the position in the track frame (y = 0).
struct TFlexPoint {
  float Sine = 0;
  float Cosine = 1;
  float X = 0;
  float Z = 0;
};
static_assert(sizeof(TFlexPoint) == 16);

// How a walk along the routes ended.
enum : int32_t {
  rsFree = 0,          // on a route, the walk went on
  rsEnd = 1,           // stopped at an open end
  rsSwitchAgainst = 2  // stopped at a switch set the other way
};

// Where a walk along the routes ended.
struct TRoutePosition {
  TRRTrackRoute* Route = nullptr;
  float Distance = 0;       // s on Route
  int32_t Direction = 0;    // 0 facing increasing s, 1 facing decreasing s
  int32_t Status = rsFree;  // rsFree, rsEnd or rsSwitchAgainst
};

// The bed box of one track segment in mesh units (one unit = one GaugeScale). It comes from the bed
// mesh once that is loaded; until then a box of the usual bed proportions stands in, so that pick
// boxes, bounds and the rail height exist without any content.
TKXBoundingBox TrackBedBounds();
void SetTrackBedBounds(const TVector3& min, const TVector3& max);

// Values shared by every contact marker.
namespace RRContactLine {
inline constexpr std::string_view Effect = "Game:\\Effekte\\ContactLine.fx";
inline constexpr std::string_view ColourParameter = "LineColor";
inline constexpr TVector3 LineStart{-4.5f, 0.23f, 0};
inline constexpr TVector3 LineEnd{4.5f, 0.23f, 0};
inline constexpr TVector3 ConnectedColour{0, 1, 0};
inline constexpr TVector3 OpenColour{1, 0, 0};
}  // namespace RRContactLine

// The line drawn across the track at a contact in drawing mode. It keeps what drawing needs as
// data; its render primitive is added with the track drawing. Owned by its contact, attached to the
// track's node; hidden (disabled) unless markers are shown.
class TRRContactLine : public TKXSceneObject {
 public:
  TRRContactLine(TRRTrackRouteContact& contact, TKXSceneNode* node);

  // Scaling by GaugeScale, the contact frame, the track's world matrix.
  TMatrix MarkerMatrix() const;
  const TVector3& Colour() const {
    return Connected ? RRContactLine::ConnectedColour : RRContactLine::OpenColour;
  }

  TRRTrackRouteContact& Contact;
  bool Connected = false;  // as found at the last connection check
};

// One end of a route. Connections are not stored: two contacts are joined while their world
// positions coincide; LastConnection only remembers where to look first.
class TRRTrackRouteContact {
 public:
  TRRTrackRouteContact(TRRTrackRoute& route, int32_t index, int32_t lastConnection);
  ~TRRTrackRouteContact();
  TRRTrackRouteContact(const TRRTrackRouteContact&) = delete;
  TRRTrackRouteContact& operator=(const TRRTrackRouteContact&) = delete;

  TRRTrackRouteContact& Partner() const;
  // 0 for contact 0, the route length for contact 1.
  float RouteDistance() const;

  // Track frame; direction and side point away from the route.
  TVector3 LocalPosition() const;
  TVector3 LocalDirection() const;
  TVector3 LocalSide() const;
  TVector3 LocalUp() const;
  // Through the track's world matrix; directions normalised.
  TVector3 WorldPosition() const;
  TVector3 WorldDirection() const;
  TVector3 WorldSide() const;
  TVector3 WorldUp() const;

  float DistanceSquaredTo(const TRRTrackRouteContact& other) const;
  // Both connectable, equal gauge and closer than 0.2 cm (unscaled): the snapping test.
  bool Coincides(const TRRTrackRouteContact& other) const;
  // A ray from above meets the contact's ground plane within 1.5·GaugeScale of it.
  bool HitByRay(const TVector3& origin, const TVector3& direction) const;
  // The contact another piece joins here, or null. viaInactive: found on a route of a switch that
  // is not its active route. Recolours the markers and updates LastConnection on a hit.
  TRRTrackRouteContact* FindConnection(bool& viaInactive);

  TRRTrackRoute& Route;
  const int32_t Index;
  bool Connectable = true;  // false only for the closed end of a buffer stop
  int32_t LastConnection = 0;

 private:
  // Built with the contact, in the same block: a large layout has tens of thousands of contacts.
  TRRContactLine FLine;

 public:
  TRRContactLine* const Marker;
};

// A part built inside its owner (a large layout has tens of thousands), reached as through the
// owning pointer it once had.
template <class T>
class TRRPlacedPointer {
 public:
  explicit TRRPlacedPointer(T* part) : FPart(part) {}
  T* get() const { return FPart; }
  T* operator->() const { return FPart; }
  T& operator*() const { return *FPart; }
  explicit operator bool() const { return FPart != nullptr; }

 private:
  T* FPart;
};

// A route's contact, built inside the route.
using TRRContactPointer = TRRPlacedPointer<TRRTrackRouteContact>;

// The properties one route reads from a track's description: for each of its names
// "Route<index>:<name>", the first property so called, whatever its kind (null: none).
struct TRRDescribedRoute {
  // The fields by number, as DescribedRouteField tells them.
  enum : int32_t {
    fLastConnection0,
    fLastConnection1,
    fFlexL,
    fL1,
    fAngle,
    fRadius,
    fL2,
    fRotation,
    fFlexOffset,
    fFlexPoints
  };
  const TRREntityProperty*& Slot(int32_t field) {
    switch (field) {
      case fLastConnection0:
        return LastConnection[0];
      case fLastConnection1:
        return LastConnection[1];
      case fFlexL:
        return FlexL;
      case fL1:
        return L1;
      case fAngle:
        return Angle;
      case fRadius:
        return Radius;
      case fL2:
        return L2;
      case fRotation:
        return Rotation;
      case fFlexOffset:
        return FlexOffset;
      default:
        return FlexPoints;
    }
  }

  const TRREntityProperty* LastConnection[2] = {};
  const TRREntityProperty* FlexL = nullptr;
  const TRREntityProperty* L1 = nullptr;
  const TRREntityProperty* Angle = nullptr;
  const TRREntityProperty* Radius = nullptr;
  const TRREntityProperty* L2 = nullptr;
  const TRREntityProperty* Rotation = nullptr;
  const TRREntityProperty* FlexOffset = nullptr;
  const TRREntityProperty* FlexPoints = nullptr;
};

// For a name "Route<index>:<field>" (the index as std::to_string writes it) of a field a route
// reads: the field's number, with index set; -1 for any other name.
int32_t DescribedRouteField(std::string_view name, int64_t& index);

// Every route's properties of a description in one pass over its properties, for count routes;
// a piece with several routes would otherwise build each key and search the list for it.
std::vector<TRRDescribedRoute> DescribedRoutes(const TRREntityDescription& description,
                                               int32_t count);

// A route's pick boxes, oriented in the track frame. Read-only for the route's readers; routes of
// one shape share one list, since a layout repeats its catalog pieces thousands of times.
class TRRPickBoxes {
 public:
  using TList = std::vector<TKXBoundingBox>;
  size_t size() const { return FList ? FList->size() : 0; }
  bool empty() const { return size() == 0; }
  const TKXBoundingBox& operator[](size_t index) const { return (*FList)[index]; }
  TList::const_iterator begin() const { return FList ? FList->begin() : TList::const_iterator(); }
  TList::const_iterator end() const { return FList ? FList->end() : TList::const_iterator(); }
  const std::shared_ptr<const TList>& Shared() const { return FList; }
  void Assign(std::shared_ptr<const TList> list) { FList = std::move(list); }

 private:
  std::shared_ptr<const TList> FList;
};

class TRRTrackRoute : public TKXSceneObject {
 public:
  enum : uint8_t { rkFixed = 0, rkFlexible = 1 };
  // The distance ClosestDistance reports for a place inside the hidden span.
  static constexpr float Unreachable = 99999997952.0f;

  // Route index from its properties as DescribedRoutes found them in the track's description
  // (null: a fixed route of length 0). Attaches to the track's node. Raises EInvalidArgument for
  // a flexible route too short for one segment.
  TRRTrackRoute(TRRTrack& track, int32_t index, const TRRDescribedRoute* described);
  ~TRRTrackRoute() override;

  // Adds the route's keys to a description, in the stored order.
  void WriteTo(TRREntityDescription& description) const;

  float Length() const;
  float SegmentStep() const;
  // Segments of one step each, at most MaxSegmentCount: a longer (damaged) length is cut into
  // that many longer segments, so that its shape, boxes and drawing stay small.
  int32_t SegmentCount(float length) const;
  // 100 m of H0 track in one route; no piece or flexible track comes near it.
  static constexpr int32_t MaxSegmentCount = 10000;
  float SegmentSize(float length) const;

  // Track frame; s may lie outside 0..Length (the route then continues straight).
  TVector3 PositionAt(float s) const;
  TVector3 TangentAt(float s) const;
  TVector3 UpAt(float) const { return {0, 1, 0}; }
  TVector3 SideAt(float s) const;
  TVector3 RailTopAt(float s) const;
  // Rows side, up, tangent; translation the position.
  TMatrix FrameAt(float s) const;
  TVector3 WorldRailTopAt(float s) const;
  TVector3 WorldUpAt(float s) const;
  TVector3 WorldTangentAt(float s) const;
  // The s nearest to p (track frame); Unreachable inside the hidden span.
  float ClosestDistance(const TVector3& p) const;
  void SetHiddenSpan(float start, float end);

  // Shape changes. Each validates first (EInvalidArgument, nothing changed), then rebuilds the
  // rotation, bounds and pick boxes, the track's pivot and its contact positions.
  void SetFixedShape(float l1, float angle, float radius, float l2, float rotation);
  void SetFlexShape(const std::vector<TFlexPoint>& points, float flexL);
  // Re-shapes a flexible route as a Hermite curve between world points; d0 points out of the
  // route at p0, d1 along travel at p1. False (route unchanged) when the ends are closer than ten
  // segments, the curve turns too sharply, or the route is not flexible.
  bool BendFlex(const TVector3& p0, const TVector3& d0, const TVector3& d1, const TVector3& p1);

  TRoutePosition Advance(int32_t direction, float ds, float s);
  TRoutePosition StepToNextRoute(int32_t direction, float s, float& distanceToEnd);

  void ShowMarkers(bool on);
  void RefreshConnections();

  // Builds the primitives when the shape changed, chooses their drawing for the bed and the
  // drawing mode, and queues them (the route is not drawn when the track content is missing).
  void AddToRenderQueue(TKXSceneCamera& camera, TKXRenderQueue& queue) override;

  // The inherited box test, then the pick boxes (track space).
  bool RayTest(const TVector3& origin, const TVector3& direction, TVector3& normal,
               TVector3& point) override;

  TRRTrack& Track;
  float GaugeScale = 1;
  int32_t Index = 0;
  uint8_t Kind = rkFixed;
  float L1 = 0;
  float Angle = 0;
  float Radius = 0;
  float L2 = 0;
  float FlexL = 0;
  std::vector<TFlexPoint> FlexPoints;
  float FlexOffset = 0;
  float HiddenStart = 0;
  float HiddenEnd = 0;
  float Rotation = 0;
  TMatrix RotationMatrix = IdentityMatrix();
  // Contacts 0 and 1, at s = 0 and s = Length.
  const std::array<TRRContactPointer, 2> Contacts;
  TRRPickBoxes PickBoxes;
  bool Dirty = true;
  // Built from the shape by the track drawing; none yet.
  std::vector<std::unique_ptr<TKXRenderPrimitive>> Primitives;
  float DepthBias = 0;
  TVector4 Colour{1, 1, 1, 1};

 private:
  TVector3 UnrotatedPositionAt(float s) const;
  TVector3 UnrotatedTangentAt(float s) const;
  // shareFlex: a flexible route's shape may come from (and go to) the manager's shapes of
  // flexible routes; only for shapes read from a description, so that bending a route while it
  // is dragged does not keep every step.
  void ShapeChanged(bool shareFlex = false);
  void AssignFlexShape(const std::vector<TFlexPoint>& points, float flexL, bool shareFlex);
  // Rotation, bounds and pick boxes from the shape; m is the turning point, bmin and bmax the
  // scaled bed box.
  void BuildShape(const TVector3& m, const TVector3& bmin, const TVector3& bmax);
  // A shape shared by routes of the same parameters: built and filed when just added, else taken.
  void UseShape(TRRFixedRouteShape& shape, bool added, const TVector3& m, const TVector3& bmin,
                const TVector3& bmax);

  // After Track: a contact's marker attaches to the track's node, after the route.
  TRRTrackRouteContact FContact0;
  TRRTrackRouteContact FContact1;
};
