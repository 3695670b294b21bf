// The entity class registry: the 23 stored class names, their hashes and the constructors of the
// classes this build knows (bound from above the core, which knows no kind).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

class TKXNode;
class TRREntity;
class TRREntityDescription;
class TRREntityManager;

// The virtual constructor of an entity class: builds the entity under parent, registers it with
// manager under id and reads its fields from description (may be null).
using TRREntityConstructor = TRREntity* (*)(TKXNode* parent, int32_t id, TRREntityManager* manager,
                                            const TRREntityDescription* description);

// The constructor of class T as a registry entry.
template <class T>
TRREntity* ConstructEntity(TKXNode* parent, int32_t id, TRREntityManager* manager,
                           const TRREntityDescription* description) {
  return new T(parent, id, manager, description);
}

struct TRREntityClass {
  std::string_view Name;
  uint32_t Hash;  // StringHash of Name: what files store
  // Null while the class is not built: its descriptions become placeholder entities.
  TRREntityConstructor Construct;
};

// Names of the registered classes, one constant each so that every user spells them alike.
namespace RREntityClassName {
inline constexpr std::string_view Light = "TRRLight";
inline constexpr std::string_view Camera = "TRRCamera";
inline constexpr std::string_view CameraTarget = "TRRCameraTarget";
inline constexpr std::string_view StaticGroup = "TRRStaticGroup";
inline constexpr std::string_view SelectionGroup = "TRRSelectionGroup";
inline constexpr std::string_view Panel = "TRRPanel";
inline constexpr std::string_view Model = "TRRModel";
inline constexpr std::string_view TrackVehicle = "TRRTrackVehicle";
inline constexpr std::string_view Vegetation = "TRRVegetation";
inline constexpr std::string_view Catenary = "TRRCatenary";
inline constexpr std::string_view Barrier = "TRRBarrier";
inline constexpr std::string_view VehicleBuilding = "TRRVehicleBuilding";
inline constexpr std::string_view LinearTrack = "TRRLinearTrack";
inline constexpr std::string_view CurveTrack = "TRRCurveTrack";
inline constexpr std::string_view FlexibleTrack = "TRRFlexibleTrack";
inline constexpr std::string_view SwitchTrack = "TRRSwitchTrack";
inline constexpr std::string_view ThreeWaySwitchTrack = "TRRThreeWaySwitchTrack";
inline constexpr std::string_view CrossTrack = "TRRCrossTrack";
inline constexpr std::string_view CrossSwitchTrack = "TRRCrossSwitchTrack";
inline constexpr std::string_view StopTrack = "TRRStopTrack";
inline constexpr std::string_view TurntableTrack = "TRRTurntableTrack";
inline constexpr std::string_view Signal = "TRRSignal";
inline constexpr std::string_view Primitive = "TRRPrimitive";
}  // namespace RREntityClassName

// The registry in its fixed order (light first, primitive last).
std::span<const TRREntityClass> EntityClasses();
// Null when no registered class has that hash or name.
const TRREntityClass* FindEntityClass(uint32_t hash);
const TRREntityClass* FindEntityClass(std::string_view name);

// Binds the constructor of every class this build makes, one call of bind per class. Defined by
// the model's top unit (project/RREntityKinds.cpp), called once when the registry is first used.
using TRREntityClassBinder = std::function<void(std::string_view name, TRREntityConstructor)>;
void BindEntityConstructors(const TRREntityClassBinder& bind);
