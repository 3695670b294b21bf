// Binds every entity kind of the model to its stored class name, one line per class built, rather
// than by self-registering objects, which a static library would drop unseen. It lives at the top
// of the model because it is the one place that knows every kind.
#include "core/RREntityClass.h"
#include "core/RREntityGroup.h"
#include "operation/RRSignal.h"
#include "operation/RRTrackVehicle.h"
#include "scenery/RRCatenary.h"
#include "scenery/RRLight.h"
#include "scenery/RRModel.h"
#include "scenery/RRPanel.h"
#include "scenery/RRPrimitive.h"
#include "scenery/RRVehicleBuilding.h"
#include "track/RRTrack.h"
#include "view/RRCamera.h"
#include "view/RRCameraTarget.h"

void BindEntityConstructors(const TRREntityClassBinder& bind) {
  namespace N = RREntityClassName;
  bind(N::Camera, &ConstructEntity<TRRCamera>);
  bind(N::CameraTarget, &ConstructEntity<TRRCameraTarget>);
  bind(N::StaticGroup, &ConstructEntity<TRRStaticGroup>);
  bind(N::SelectionGroup, &ConstructEntity<TRRSelectionGroup>);
  bind(N::Light, &ConstructEntity<TRRLight>);
  bind(N::Panel, &ConstructEntity<TRRPanel>);
  bind(N::Model, &ConstructEntity<TRRModel>);
  bind(N::Vegetation, &ConstructEntity<TRRVegetation>);
  bind(N::Barrier, &ConstructEntity<TRRBarrier>);
  bind(N::Catenary, &ConstructEntity<TRRCatenary>);
  bind(N::VehicleBuilding, &ConstructEntity<TRRVehicleBuilding>);
  bind(N::Primitive, &ConstructEntity<TRRPrimitive>);
  bind(N::Signal, &ConstructEntity<TRRSignal>);
  bind(N::TrackVehicle, &ConstructEntity<TRRTrackVehicle>);
  bind(N::LinearTrack, &ConstructEntity<TRRLinearTrack>);
  bind(N::CurveTrack, &ConstructEntity<TRRCurveTrack>);
  bind(N::FlexibleTrack, &ConstructEntity<TRRFlexibleTrack>);
  bind(N::SwitchTrack, &ConstructEntity<TRRSwitchTrack>);
  bind(N::ThreeWaySwitchTrack, &ConstructEntity<TRRThreeWaySwitchTrack>);
  bind(N::CrossTrack, &ConstructEntity<TRRCrossTrack>);
  bind(N::CrossSwitchTrack, &ConstructEntity<TRRCrossSwitchTrack>);
  bind(N::StopTrack, &ConstructEntity<TRRStopTrack>);
  bind(N::TurntableTrack, &ConstructEntity<TRRTurntableTrack>);
}
