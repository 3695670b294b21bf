// What the track pieces of one entity manager share: the drawing caches, the model loader with the
// models that failed, and the contact index. One per manager, so a preview's pieces never meet
// the project's.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "KXBoundingGeometry.h"
#include "KXMath.h"
#include "core/RREntityManager.h"
#include "track/RRContactIndex.h"
#include "track/RRTrackGeometry.h"

class TKXSceneNode;
class TRRTrack;

// What a route's shape decides on its own: the turn, the swept bounds and the pick boxes.
// A layout repeats the same catalog pieces thousands of times, so the pieces of one manager share
// these per distinct shape instead of sweeping the bed along every route.
struct TRRFixedRouteShape {
  TMatrix RotationMatrix;
  TKXBoundingBox Bounds;
  std::shared_ptr<const std::vector<TKXBoundingBox>> PickBoxes;
};

// Everything the fixed shape is computed from, compared bit for bit.
struct TRRFixedRouteKey {
  float Values[15];
  bool operator==(const TRRFixedRouteKey& other) const;
};

struct TRRFixedRouteKeyHash {
  size_t operator()(const TRRFixedRouteKey& key) const;
};

class TRRTrackServices : public IRRManagerService, public IRRTrackDrawing {
 public:
  explicit TRRTrackServices(TRREntityManager& manager) : Manager(manager) {}

  // The manager's service, made on first use.
  static TRRTrackServices& Of(TRREntityManager& manager) {
    return manager.Service<TRRTrackServices>();
  }
  // Null without a manager or while none of its pieces asked for the service.
  static TRRTrackServices* Find(const TRREntityManager* manager) {
    return manager ? manager->FindService<TRRTrackServices>() : nullptr;
  }

  // The shared track drawing objects, made on first use from the manager's content; null when
  // the content is missing (the failure is remembered, not retried every frame).
  TRRTrackGeometry* TrackGeometry(TRRTrackGeometryKind kind) override;
  TRRTrackEffect* TrackEffect(TRRTrackEffectKind kind) override;
  bool DrawingMode() const override { return Manager.DrawingMode(); }

  // Loads a model file as a child node of the track; unset while no models are available (the
  // pieces that carry models then simply go without). LoadTrackModel is the usual one.
  using TModelLoader = std::function<TKXSceneNode*(TRRTrack& track, std::string_view path)>;
  TModelLoader ModelLoader;
  TKXSceneNode* LoadModel(TRRTrack& track, std::string_view path) {
    return ModelLoader ? ModelLoader(track, path) : nullptr;
  }
  // Why the last track content failed to load, for reporting.
  std::string TrackContentError;
  // Track models that could not be read: not tried again for every further piece.
  std::set<std::string, std::less<>> MissingTrackModels;
  // The contact grid of the manager's pieces; null while it has none.
  std::unique_ptr<TRRContactIndex> Contacts;

  // The shapes of the fixed routes already built, by everything they depend on.
  std::unordered_map<TRRFixedRouteKey, TRRFixedRouteShape, TRRFixedRouteKeyHash> FixedRouteShapes;
  // The same for flexible routes as descriptions gave them (the catalog's flexible pieces
  // repeated), by the bytes of everything they depend on; bent routes are not kept.
  std::unordered_map<std::string, TRRFixedRouteShape> FlexRouteShapes;

  TRREntityManager& Manager;

 private:
  std::array<std::unique_ptr<TRRTrackGeometry>, 3> FGeometries;
  std::array<std::unique_ptr<TRRTrackEffect>, 6> FEffects;
  std::array<bool, 3> FGeometryFailed{};
  std::array<bool, 6> FEffectFailed{};
};
