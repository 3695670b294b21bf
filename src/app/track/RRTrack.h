// Track pieces: the gauge table, the common track entity and its nine kinds.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/RREntity.h"
#include "core/RREventSink.h"
#include "track/RRContactIndex.h"
#include "track/RRTrackRoute.h"

// The track widths (gauges). A piece stores the index; catalogs and the tree use the name. The
// scale is relative to H0 and scales everything belonging to a piece; the key must agree too
// before two pieces may join.
struct TRRTrackWidth {
  std::string_view Name;
  float Scale;
  float Key;
};
inline constexpr int32_t DefaultTrackWidth = 3;  // H0
inline constexpr std::array<TRRTrackWidth, 8> TrackWidths{{
    {"Z", 87.0f / 220, 0},
    {"N", 87.0f / 160, 0},
    {"TT", 87.0f / 120, 0},
    {"H0", 1.0f, 0},
    {"0", 87.0f / 45, 0},
    {"1", 87.0f / 32, 0},
    {"Ilm", 87.0f / 22.5f, 9.4f},
    {"G", 87.0f / 22.5f, 9.4f},
}};
// The index of the exactly matching name; H0 for any other name.
int32_t TrackWidthIndex(std::string_view name);
// Indices outside the table read as H0, so a damaged stored byte cannot read past it.
std::string_view TrackWidthName(int32_t index);
float TrackWidthScale(int32_t index);
float TrackWidthKey(int32_t index);

// The track property page.
namespace RRMenuClass {
inline constexpr std::string_view Track = "TTrackMenu";
}

// Route colours by highlight state: normal, taking part in the track tool, in the chain being bent.
inline constexpr std::array<TVector4, 3> HighlightColours{{
    {1, 1, 1, 1},
    {1, 1, 0.5f, 1},
    {0.5f, 1, 0.5f, 1},
}};

// A route of a piece, built inside the piece.
using TRRRoutePointer = TRRPlacedPointer<TRRTrackRoute>;

// A piece's routes, side by side in the room the piece gives them, read as a list of pointers
// without a list of its own to allocate. It destroys the routes it made (clear, or with itself),
// never their room.
class TRRTrackRouteList {
 public:
  class TIterator {
   public:
    explicit TIterator(TRRTrackRoute* at) : FAt(at) {}
    TRRRoutePointer operator*() const { return TRRRoutePointer(FAt); }
    TIterator& operator++() {
      ++FAt;
      return *this;
    }
    bool operator==(const TIterator& other) const = default;

   private:
    TRRTrackRoute* FAt;
  };

  TRRTrackRouteList() = default;
  TRRTrackRouteList(const TRRTrackRouteList&) = delete;
  TRRTrackRouteList& operator=(const TRRTrackRouteList&) = delete;
  ~TRRTrackRouteList() { clear(); }

  size_t size() const { return FCount; }
  bool empty() const { return FCount == 0; }
  TRRRoutePointer operator[](size_t index) const { return TRRRoutePointer(FRoom + index); }
  TIterator begin() const { return TIterator(FRoom); }
  TIterator end() const { return TIterator(FRoom + FCount); }
  // Destroys the routes, first to last.
  void clear() {
    for (size_t i = 0; i < FCount; ++i) FRoom[i].~TRRTrackRoute();
    FCount = 0;
  }
  // Where the routes are made; set before the first one is.
  void SetRoom(TRRTrackRoute* room) { FRoom = room; }
  // Makes the next route in the room, which must have space for it.
  template <class... TArgs>
  TRRTrackRoute& emplace_back(TArgs&&... args) {
    TRRTrackRoute* route = new (FRoom + FCount) TRRTrackRoute(std::forward<TArgs>(args)...);
    ++FCount;
    return *route;
  }

 private:
  TRRTrackRoute* FRoom = nullptr;
  size_t FCount = 0;
};

class TRRTrack : public TRREntity, public IRRSwitchable {
 public:
  // className: the kind's registered class; isSwitch: whether the active route can be chosen.
  TRRTrack(std::string_view className, bool isSwitch, TKXNode* parent, int32_t id,
           TRREntityManager* manager, const TRREntityDescription* description);
  TRRTrack(const TRREntityClass* entityClass, bool isSwitch, TKXNode* parent, int32_t id,
           TRREntityManager* manager, const TRREntityDescription* description);
  ~TRRTrack() override;

  int32_t RouteCount() const override { return static_cast<int32_t>(Routes.size()); }
  TRRTrackRoute& Route(int32_t index) const { return *Routes[index]; }
  int32_t ActiveRouteIndex() const override { return ActiveRoute; }
  // Nothing for a non-switch or an unchanged (clamped) index; otherwise turns, refreshes biases
  // and colours and reports the change once, to the manager's events.
  void SetActiveRoute(int32_t index) override;
  void SetHighlight(uint8_t state);
  void SetHasBed(bool flag);
  void UpdateRouteColours();
  // Pivot = the mean of the route mid-points (origin without routes).
  void UpdatePivot();
  float GaugeScale() const { return TrackWidthScale(TrackWidth); }
  // Called by a route whose shape changed.
  void RouteShapeChanged();

  // Keeps the scale at 1 and the contact index in step with the transform.
  bool Update(bool force) override;
  bool HandleKey(IRRRenderView* context, const TRRInputMessage& message) override;
  void UpdateDrawingMode(bool drawingMode) override;
  void RefreshDrawingMarks() override;
  std::unique_ptr<TRREntityDescription> CreateDescription() const override;
  bool GetMenuClass(int32_t index, std::string_view& menuClass) const override;
  bool IsScalable() const override { return false; }
  bool IntersectsVolume(const TKXFrustum& volume) override;
  // The pose that puts the nearest own contact onto an open or joined contact of a compatible
  // piece within 2·GaugeScale; pieces of the same outermost group are left out.
  bool FindSnap(bool& found, TVector3& position, TQuaternion& rotation) override;

  virtual void UpdateDepthBias();
  virtual void BedChanged(bool) {}
  virtual void ActiveRouteChanged(TRRTrackRoute&) {}

 private:
  // Room for every route of the piece, side by side: one allocation for a piece's routes with
  // their contacts instead of three per route, and none for the one or two routes most pieces
  // have, which live inside the piece. Declared before Routes, so it outlives them.
  struct TRouteBlock {
    static constexpr size_t InlineCount = 2;
    alignas(TRRTrackRoute) unsigned char Inline[InlineCount * sizeof(TRRTrackRoute)];
    TRRTrackRoute* Heap = nullptr;
    size_t Count = 0;
    TRouteBlock() = default;
    TRouteBlock(const TRouteBlock&) = delete;
    TRouteBlock& operator=(const TRouteBlock&) = delete;
    ~TRouteBlock() {
      if (Heap) std::allocator<TRRTrackRoute>().deallocate(Heap, Count);
    }
    // Room for count routes, made once.
    TRRTrackRoute* Allocate(size_t count) {
      if (count <= InlineCount) return reinterpret_cast<TRRTrackRoute*>(Inline);
      Heap = std::allocator<TRRTrackRoute>().allocate(count);
      Count = count;
      return Heap;
    }
  };
  TRouteBlock FRouteBlock;

 public:
  TRRTrackRouteList Routes;
  int32_t ActiveRoute = 0;
  std::string Manufacturer;
  std::string TrackSystem;
  uint8_t TrackWidth = DefaultTrackWidth;
  bool HasBed = true;
  const bool IsSwitch;
  uint8_t Highlight = 0;

 protected:
  // Attached model nodes (owned by the node tree) that picking by volume also tests.
  std::vector<TKXSceneNode*> Models;

 private:
  friend class TRRContactIndex;

  // Set once the constructor has made every route: until then a route's shape change leaves the
  // pivot and the contact index to the constructor.
  bool FRoutesMade = false;
  // Kept by the manager's contact index while the piece is in it.
  TRRContactIndex::TPiece FContactPiece;
};

// The world pose of own's piece that puts own onto target, facing it: own's outward direction
// and side become the opposite of target's; the piece keeps its own tilt about the new side axis.
struct TSnapPose {
  TQuaternion Rotation;
  TVector3 Position;
};
TSnapPose SnapTransform(const TRRTrackRouteContact& own, const TRRTrackRouteContact& target);

// Counts routes as the descriptions do: route i exists while some property name contains
// "Route<i>"; counting stops at the first missing i.
int32_t CountDescribedRoutes(const TRREntityDescription& description);

// What a piece reads from its description, found in one walk over its properties (a layout opens
// thousands of pieces): its own properties, the first of each name whatever its kind (the reader
// tests the kind), and its routes, counted as CountDescribedRoutes counts them, with their
// properties as DescribedRoutes finds them.
class TRRDescribedTrack {
 public:
  explicit TRRDescribedTrack(const TRREntityDescription& description);

  const TRREntityProperty* Manufacturer = nullptr;
  const TRREntityProperty* TrackSystem = nullptr;
  const TRREntityProperty* TrackWidth = nullptr;
  const TRREntityProperty* ActiveRoute = nullptr;
  const TRREntityProperty* HasBed = nullptr;
  int32_t RouteCount = 0;
  // index below RouteCount.
  const TRRDescribedRoute& Route(int32_t index) const;

 private:
  // Most pieces have a few routes; they need no allocation.
  static constexpr int32_t InlineRoutes = 4;
  TRRDescribedRoute FInline[InlineRoutes];
  std::vector<TRRDescribedRoute> FMore;  // used instead with more routes
};

#define RR_TRACK_KIND(Kind)                                      \
  class Kind : public TRRTrack {                                 \
   public:                                                       \
    Kind(TKXNode* parent, int32_t id, TRREntityManager* manager, \
         const TRREntityDescription* description);               \
  };
RR_TRACK_KIND(TRRLinearTrack)
RR_TRACK_KIND(TRRCurveTrack)
RR_TRACK_KIND(TRRFlexibleTrack)
RR_TRACK_KIND(TRRSwitchTrack)
RR_TRACK_KIND(TRRThreeWaySwitchTrack)
RR_TRACK_KIND(TRRCrossTrack)
RR_TRACK_KIND(TRRCrossSwitchTrack)
#undef RR_TRACK_KIND

namespace RRStopTrackModel {
inline constexpr std::string_view WithBed =
    "Game:\\Modelle\\Eisenbahnobjekte\\Prellbock\\Prellbock_mb.kxmodel";
inline constexpr std::string_view WithoutBed =
    "Game:\\Modelle\\Eisenbahnobjekte\\Prellbock\\Prellbock_ob.kxmodel";
}  // namespace RRStopTrackModel

// Buffer stop: contact 0 of route 0 is closed; a buffer model for each bed state.
class TRRStopTrack : public TRRTrack {
 public:
  TRRStopTrack(TKXNode* parent, int32_t id, TRREntityManager* manager,
               const TRREntityDescription* description);
  void BedChanged(bool flag) override;

  TKXSceneNode* BufferWithBed = nullptr;  // null without models
  TKXSceneNode* BufferWithoutBed = nullptr;
};

namespace RRTurntableModel {
inline constexpr std::string_view File =
    "Game:\\Modelle\\Eisenbahnobjekte\\Drehscheibe\\Drehscheibe.kxmodel";
inline constexpr std::string_view Bridge = "Rad";
inline constexpr std::string_view House = "Haus";
// The model's bridge length at scale 1.
inline constexpr float BridgeLength = 26;
}  // namespace RRTurntableModel

// Turntable: every route crosses the pit; only the route under the bridge is whole.
class TRRTurntableTrack : public TRRTrack {
 public:
  TRRTurntableTrack(TKXNode* parent, int32_t id, TRREntityManager* manager,
                    const TRREntityDescription* description);
  void UpdateDepthBias() override;
  void ActiveRouteChanged(TRRTrackRoute& route) override;
  // The span of a route that the pit hides while the bridge points elsewhere.
  void HideInPit(TRRTrackRoute& route) const;

  float BridgeScale = 1;
  int32_t BridgeRoute = 0;
  TKXSceneNode* Model = nullptr;  // null without models
  TKXNode* BridgeNode = nullptr;
};
