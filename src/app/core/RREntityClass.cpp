// The class registry. Constructors are bound here, one line per class built, rather than by
// self-registering objects, which a static library would drop unseen.
#include "core/RREntityClass.h"

#include <array>

#include "KXHashString.h"
#include "view/RRCameraTarget.h"
#include "scenery/RRCatenary.h"
#include "core/RREntityGroup.h"
#include "scenery/RRLight.h"
#include "scenery/RRModel.h"
#include "scenery/RRPanel.h"
#include "scenery/RRPrimitive.h"
#include "operation/RRSignal.h"
#include "operation/RRTrackVehicle.h"
#include "scenery/RRVehicleBuilding.h"
#include "track/RRTrack.h"

namespace {

namespace N = RREntityClassName;

struct TRegistry {
  std::array<TRREntityClass, 23> Classes;

  TRegistry() {
    const std::string_view names[23] = {N::Light,
                                        N::Camera,
                                        N::CameraTarget,
                                        N::StaticGroup,
                                        N::SelectionGroup,
                                        N::Panel,
                                        N::Model,
                                        N::TrackVehicle,
                                        N::Vegetation,
                                        N::Catenary,
                                        N::Barrier,
                                        N::VehicleBuilding,
                                        N::LinearTrack,
                                        N::CurveTrack,
                                        N::FlexibleTrack,
                                        N::SwitchTrack,
                                        N::ThreeWaySwitchTrack,
                                        N::CrossTrack,
                                        N::CrossSwitchTrack,
                                        N::StopTrack,
                                        N::TurntableTrack,
                                        N::Signal,
                                        N::Primitive};
    for (size_t i = 0; i < Classes.size(); ++i)
      Classes[i] = {names[i], StringHash(names[i]), nullptr};
    Bind(N::CameraTarget, &ConstructEntity<TRRCameraTarget>);
    Bind(N::StaticGroup, &ConstructEntity<TRRStaticGroup>);
    Bind(N::SelectionGroup, &ConstructEntity<TRRSelectionGroup>);
    Bind(N::Light, &ConstructEntity<TRRLight>);
    Bind(N::Panel, &ConstructEntity<TRRPanel>);
    Bind(N::Model, &ConstructEntity<TRRModel>);
    Bind(N::Vegetation, &ConstructEntity<TRRVegetation>);
    Bind(N::Barrier, &ConstructEntity<TRRBarrier>);
    Bind(N::Catenary, &ConstructEntity<TRRCatenary>);
    Bind(N::VehicleBuilding, &ConstructEntity<TRRVehicleBuilding>);
    Bind(N::Primitive, &ConstructEntity<TRRPrimitive>);
    Bind(N::Signal, &ConstructEntity<TRRSignal>);
    Bind(N::TrackVehicle, &ConstructEntity<TRRTrackVehicle>);
    Bind(N::LinearTrack, &ConstructEntity<TRRLinearTrack>);
    Bind(N::CurveTrack, &ConstructEntity<TRRCurveTrack>);
    Bind(N::FlexibleTrack, &ConstructEntity<TRRFlexibleTrack>);
    Bind(N::SwitchTrack, &ConstructEntity<TRRSwitchTrack>);
    Bind(N::ThreeWaySwitchTrack, &ConstructEntity<TRRThreeWaySwitchTrack>);
    Bind(N::CrossTrack, &ConstructEntity<TRRCrossTrack>);
    Bind(N::CrossSwitchTrack, &ConstructEntity<TRRCrossSwitchTrack>);
    Bind(N::StopTrack, &ConstructEntity<TRRStopTrack>);
    Bind(N::TurntableTrack, &ConstructEntity<TRRTurntableTrack>);
  }

  void Bind(std::string_view name, TRREntityConstructor construct) {
    for (TRREntityClass& entityClass : Classes)
      if (entityClass.Name == name) entityClass.Construct = construct;
  }
};

const TRegistry& Registry() {
  static const TRegistry registry;
  return registry;
}

}  // namespace

std::span<const TRREntityClass> EntityClasses() {
  return Registry().Classes;
}

const TRREntityClass* FindEntityClass(uint32_t hash) {
  for (const TRREntityClass& entityClass : Registry().Classes)
    if (entityClass.Hash == hash) return &entityClass;
  return nullptr;
}

const TRREntityClass* FindEntityClass(std::string_view name) {
  for (const TRREntityClass& entityClass : Registry().Classes)
    if (entityClass.Name == name) return &entityClass;
  return nullptr;
}
